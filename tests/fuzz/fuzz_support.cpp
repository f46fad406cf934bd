/*
 * Turns fuzz input into stdio streams and scratch files, and aborts the process when a check
 * fails. A stream keeps its own copy of the bytes, which fmemopen reads directly or a thread
 * pushes through a pipe. The scratch folder is made on first use, and file paths are built on it.
 */
#include "fuzz_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>

#include "textconv.h"

FuzzStream::FuzzStream(std::string_view bytes, Kind kind) : bytes_(bytes) {
  if (kind == Kind::kMemory) {
    // fmemopen may refuse a size of zero, so empty input reads from /dev/null.
    file_ = bytes_.empty() ? std::fopen("/dev/null", "rb") : fmemopen(bytes_.data(), bytes_.size(), "rb");
    FuzzCheck(file_ != nullptr, "no stream in memory");
    return;
  }
  // A reader that stops early closes the pipe under the feeder: its write
  // fails instead of raising SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  int ends[2];
  FuzzCheck(pipe2(ends, O_CLOEXEC) == 0, "no pipe");
  file_ = fdopen(ends[0], "rb");
  FuzzCheck(file_ != nullptr, "no stream over the pipe");
  // A pipe holds a limited amount: writing a large input on this thread would block before anyone
  // could read.
  feeder_ = std::thread([this, input = ends[1]] {
    size_t written = 0;
    while (written < bytes_.size()) {
      const ssize_t count = write(input, bytes_.data() + written, bytes_.size() - written);
      if (count <= 0) break;
      written += static_cast<size_t>(count);
    }
    // The reader meets end of file only once this end is closed.
    close(input);
  });
}

FuzzStream::~FuzzStream() {
  // Closing the read end first makes a blocked write fail, so the join cannot hang.
  if (file_ != nullptr) std::fclose(file_);
  if (feeder_.joinable()) feeder_.join();
}

// Kept for the life of the process: the exit handler that removes it runs
// after the static objects are gone.
const std::string& FuzzFolder() {
  static const std::string* folder = [] {
    const char* base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : P_tmpdir;
    auto* path = new std::string(std::string(base) + "/txfuzz-XXXXXX");
    // mkdtemp replaces the X's in place, so path then holds the real name.
    FuzzCheck(mkdtemp(path->data()) != nullptr, "no folder of the process");
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(*folder, ignored);
    });
    return path;
  }();
  return *folder;
}

std::string FuzzFile(const char* name) { return FuzzFolder() + "/" + name; }

std::u16string FuzzWideFile(const char* name) { return TextConvUtf8ToWide(FuzzFile(name)); }

void FuzzWriteFile(const std::string& path, std::string_view bytes) {
  FILE* file = std::fopen(path.c_str(), "wb");
  FuzzCheck(file != nullptr, "cannot write a file of the process");
  FuzzCheck(bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size(), "short write");
  std::fclose(file);
}

std::string FuzzReadFile(const std::string& path) {
  FILE* file = std::fopen(path.c_str(), "rb");
  FuzzCheck(file != nullptr, "cannot read a file of the process");
  std::string bytes;
  char buffer[4096];
  // A file of 5000 bytes arrives as 4096, then 904, then 0, which ends the loop.
  for (size_t count; (count = std::fread(buffer, 1, sizeof buffer, file)) > 0;) bytes.append(buffer, count);
  std::fclose(file);
  return bytes;
}

void FuzzCheck(bool condition, const char* message) {
  if (condition) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", message);
  std::abort();
}
