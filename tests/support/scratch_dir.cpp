/*
 * Ties mkdtemp and recursive removal to the lifetime of an object, with plain byte reading and
 * writing for files placed in the folder.
 */
#include "scratch_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

ScratchDir::ScratchDir() {
  const std::string pattern = (std::filesystem::temp_directory_path() / "txtest-XXXXXX").string();
  std::string buffer = pattern;
  // mkdtemp writes the chosen name over the X characters in place, hence the writable copy; on
  // failure path_ stays empty and the destructor removes nothing.
  if (mkdtemp(buffer.data())) path_ = buffer;
}

ScratchDir::~ScratchDir() {
  std::error_code ignored;
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

std::u16string ScratchDir::WideFile(const std::string& name) const {
  const std::string narrow = File(name);
  // Test names are ASCII.
  return std::u16string(narrow.begin(), narrow.end());
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
