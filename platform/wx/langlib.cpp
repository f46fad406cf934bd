/*
 * Finds the language library for the user's locale and makes its table the resource source,
 * handing the dlopen handle to the caller, who gives it back to LangLibraryFree. A file that lacks
 * the table symbol is closed again and treated like a missing one.
 */
#include "langlib.h"

#include <dlfcn.h>

#include "langres.h"
#include "restable.h"
#include "winnls.h"

namespace {

void* TryOpen(const std::string& path) {
  void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) return nullptr;
  const auto* table = static_cast<const LangResEntry_t*>(dlsym(library, LANGRES_SYMBOL));
  if (!table) {
    dlclose(library);
    return nullptr;
  }
  ResSetLibraryTable(table);
  return library;
}

}  // namespace

std::string LangAbbrevFromEnvironment() {
  // Room for three letters and the terminator; the fourth is always cleared.
  char16_t letters[4] = {};
  GetLocaleInfoW(GetUserDefaultLCID(), LOCALE_SABBREVLANGNAME, letters, 4);
  letters[3] = u'\0';
  std::string abbrev;
  for (const char16_t* ch = letters; *ch; ++ch) abbrev.push_back(static_cast<char>(*ch));
  return abbrev;
}

void* LangLibraryLoad(const std::string& abbrev, const std::string& programFolder) {
  if (abbrev.empty()) return nullptr;
  const std::string name = "Postwright" + abbrev + ".so";
  if (!programFolder.empty()) {
    std::string folder = programFolder;
    if (folder.back() != '/') folder += '/';
    if (void* library = TryOpen(folder + name)) return library;
  }
  // Without a slash in the name, dlopen searches the library path.
  return TryOpen(name);
}

void LangLibraryFree(void* library) {
  if (!library) return;
  // The table lies in the library's memory, so it must be detached before dlclose unmaps it.
  ResSetLibraryTable(nullptr);
  dlclose(library);
}
