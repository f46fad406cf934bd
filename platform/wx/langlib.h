// The language resource library: chosen by the three-letter abbreviation of
// the user's locale, named "Postwright" + abbreviation + ".so", looked for
// beside the program and then on the library path.
#pragma once

#include <string>

// The abbreviation (as the Windows locale names it: de_DE DEU, en_US ENU,
// fr_FR FRA) of a POSIX locale name such as "de_DE.UTF-8"; "C" and "POSIX"
// give ENU; an unknown language gives the empty text.
std::string LangAbbrevFromLocaleName(const std::string& localeName);
// From the first of LC_ALL, LC_MESSAGES and LANG that is set and not empty.
std::string LangAbbrevFromEnvironment();

// Loads the library for the abbreviation and makes it the resource source;
// null (built-in texts stay, nothing is reported) when it is missing or holds
// no resource table.
void* LangLibraryLoad(const std::string& abbrev, const std::string& programFolder);
// Frees a loaded library and returns to the built-in resources.
void LangLibraryFree(void* library);
