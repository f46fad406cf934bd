// The language resource library: chosen by the three-letter abbreviation of
// the user's locale, named "Postwright" + abbreviation + ".so", looked for
// beside the program and then on the library path.
#pragma once

#include <string>

// The three-letter abbreviated language name of the user's default locale
// (DEU, ENU, FRA, ...; from LC_ALL, LC_MESSAGES or LANG).
std::string LangAbbrevFromEnvironment();

// Loads the library for the abbreviation and makes it the resource source;
// null (built-in texts stay, nothing is reported) when it is missing or holds
// no resource table.
void* LangLibraryLoad(const std::string& abbrev, const std::string& programFolder);
// Frees a loaded library and returns to the built-in resources.
void LangLibraryFree(void* library);
