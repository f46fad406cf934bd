/*
 * Cuts path texts at the last separator without asking the file system; the three parts from
 * PathSplit, joined in order, give the path back.
 */
#include "pathsplit.h"

namespace {

size_t LastSeparator(const std::u16string& path) { return path.find_last_of(u"/\\"); }

}  // namespace

PathParts_t PathSplit(const std::u16string& path) {
  PathParts_t parts;
  const size_t separator = LastSeparator(path);
  const size_t nameStart = separator == std::u16string::npos ? 0 : separator + 1;
  parts.folder = path.substr(0, nameStart);
  const std::u16string fileName = path.substr(nameStart);
  // Searched in the file name only, so the dot in "a.b/c" starts no extension.
  const size_t dot = fileName.rfind(u'.');
  if (dot == std::u16string::npos) {
    parts.name = fileName;
  } else {
    parts.name = fileName.substr(0, dot);
    // The dot stays with the extension: "part.nc" gives "part" and ".nc", ".profile" an empty
    // name.
    parts.extension = fileName.substr(dot);
  }
  return parts;
}

std::u16string PathFileName(const std::u16string& path) {
  const size_t separator = LastSeparator(path);
  return separator == std::u16string::npos ? path : path.substr(separator + 1);
}

bool PathEndsInSeparator(const std::u16string& path) {
  return !path.empty() && (path.back() == u'/' || path.back() == u'\\');
}
