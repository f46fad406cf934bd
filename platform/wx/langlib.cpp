#include "langlib.h"

#include <dlfcn.h>

#include <cstdlib>
#include <map>

#include "langres.h"
#include "restable.h"

namespace {

// Language and territory to the Windows abbreviated language name.
const std::map<std::string, std::string>& TerritoryNames() {
  static const std::map<std::string, std::string> table = {
      {"de_DE", "DEU"}, {"de_AT", "DEA"}, {"de_CH", "DES"}, {"de_LU", "DEL"}, {"de_LI", "DEC"},
      {"en_US", "ENU"}, {"en_GB", "ENG"}, {"en_AU", "ENA"}, {"en_CA", "ENC"}, {"en_NZ", "ENZ"},
      {"en_IE", "ENI"}, {"en_ZA", "ENS"}, {"fr_FR", "FRA"}, {"fr_BE", "FRB"}, {"fr_CA", "FRC"},
      {"fr_CH", "FRS"}, {"fr_LU", "FRL"}, {"it_IT", "ITA"}, {"it_CH", "ITS"}, {"es_ES", "ESN"},
      {"es_MX", "ESM"}, {"es_AR", "ESS"}, {"nl_NL", "NLD"}, {"nl_BE", "NLB"}, {"pt_BR", "PTB"},
      {"pt_PT", "PTG"}, {"sv_SE", "SVE"}, {"sv_FI", "SVF"}, {"da_DK", "DAN"}, {"fi_FI", "FIN"},
      {"nb_NO", "NOR"}, {"nn_NO", "NON"}, {"pl_PL", "PLK"}, {"cs_CZ", "CSY"}, {"sk_SK", "SKY"},
      {"hu_HU", "HUN"}, {"ru_RU", "RUS"}, {"tr_TR", "TRK"}, {"ja_JP", "JPN"}, {"ko_KR", "KOR"},
      {"zh_CN", "CHS"}, {"zh_TW", "CHT"}, {"zh_HK", "ZHH"}, {"zh_SG", "ZHI"}, {"el_GR", "ELL"},
      {"sl_SI", "SLV"}, {"hr_HR", "HRV"}, {"ro_RO", "ROM"}, {"bg_BG", "BGR"}, {"uk_UA", "UKR"},
  };
  return table;
}

// A language without a listed territory takes its main territory's name.
const std::map<std::string, std::string>& LanguageNames() {
  static const std::map<std::string, std::string> table = {
      {"de", "DEU"}, {"en", "ENU"}, {"fr", "FRA"}, {"it", "ITA"}, {"es", "ESN"}, {"nl", "NLD"},
      {"pt", "PTB"}, {"sv", "SVE"}, {"da", "DAN"}, {"fi", "FIN"}, {"nb", "NOR"}, {"no", "NOR"},
      {"pl", "PLK"}, {"cs", "CSY"}, {"sk", "SKY"}, {"hu", "HUN"}, {"ru", "RUS"}, {"tr", "TRK"},
      {"ja", "JPN"}, {"ko", "KOR"}, {"zh", "CHS"}, {"el", "ELL"}, {"sl", "SLV"}, {"hr", "HRV"},
      {"ro", "ROM"}, {"bg", "BGR"}, {"uk", "UKR"},
  };
  return table;
}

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

std::string LangAbbrevFromLocaleName(const std::string& localeName) {
  // "ll_TT.codeset@modifier": only language and territory matter.
  const std::string base = localeName.substr(0, localeName.find_first_of(".@"));
  if (base.empty() || base == "C" || base == "POSIX") return "ENU";
  const auto territory = TerritoryNames().find(base);
  if (territory != TerritoryNames().end()) return territory->second;
  const auto language = LanguageNames().find(base.substr(0, base.find('_')));
  return language != LanguageNames().end() ? language->second : std::string();
}

std::string LangAbbrevFromEnvironment() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value && *value) return LangAbbrevFromLocaleName(value);
  }
  return LangAbbrevFromLocaleName("C");
}

void* LangLibraryLoad(const std::string& abbrev, const std::string& programFolder) {
  if (abbrev.empty()) return nullptr;
  const std::string name = "Postwright" + abbrev + ".so";
  if (!programFolder.empty()) {
    std::string folder = programFolder;
    if (folder.back() != '/') folder += '/';
    if (void* library = TryOpen(folder + name)) return library;
  }
  return TryOpen(name);
}

void LangLibraryFree(void* library) {
  if (!library) return;
  ResSetLibraryTable(nullptr);
  dlclose(library);
}
