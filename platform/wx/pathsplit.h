// Splitting of file paths into folder, name and extension, the stand-in of
// the platform's path splitter. '/' and '\\' both separate folders.
#pragma once

#include <string>

struct PathParts_t {
  std::u16string folder;     // up to and including the last separator; empty when none
  std::u16string name;       // the file name without its extension
  std::u16string extension;  // from the last '.' of the file name, empty when none
};

PathParts_t PathSplit(const std::u16string& path);
// The text after the last separator (the whole path when there is none).
std::u16string PathFileName(const std::u16string& path);
// True when the text ends in a folder separator.
bool PathEndsInSeparator(const std::u16string& path);
