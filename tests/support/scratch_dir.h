// Test helper: a fresh empty folder under the system's temporary folder,
// removed with everything in it when the helper goes.
#pragma once

#include <string>

class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& Path() const { return path_; }
  // The path of a name inside the folder, as UTF-8 and as wide text.
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  std::u16string WideFile(const std::string& name) const;

 private:
  std::string path_;
};

// Whole contents of a file as bytes ("" when it cannot be read).
std::string ReadBytes(const std::string& path);
// Replaces a file's contents with bytes.
void WriteBytes(const std::string& path, const std::string& bytes);
