/*
 * Reads the program's own path from the /proc/self/exe link anew on each call, cuts folder and
 * name out of it, and picks the file argument from the command line.
 */
#include "appbase.h"

#include <unistd.h>

#include <climits>

#include "pathsplit.h"
#include "textconv.h"
#include "wxtext.h"

std::u16string AppProgramPath() {
  char buffer[PATH_MAX];
  // readlink writes no terminator, so the returned length bounds the text.
  const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) return std::u16string();
  return TextConvUtf8ToWide(std::string(buffer, static_cast<size_t>(length)));
}

std::u16string AppProgramFolder() { return PathSplit(AppProgramPath()).folder; }

std::u16string AppName() { return PathSplit(AppProgramPath()).name; }

std::u16string AppFirstFileArgument(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    if (!argv[i] || argv[i][0] == '-') continue;
    return TextConvUtf8ToWide(argv[i]);
  }
  return std::u16string();
}
