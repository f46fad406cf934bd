// Helpers of the fuzz targets: the input taken apart into choices and a
// body, streams over bytes (seekable in memory, or a pipe that cannot seek),
// a folder of the process for files that readers open by name, and the
// check that stops a run with a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>

// The input: leading bytes chosen one at a time (0 once they run out), the
// rest the body handed to the reader.
class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // The next byte, or 0 when none is left.
  uint8_t TakeByte() {
    if (size_ == 0) return 0;
    --size_;
    return *data_++;
  }
  // One of count choices, from the next byte.
  uint32_t TakeChoice(uint32_t count) { return TakeByte() % count; }
  std::string_view Rest() const { return {reinterpret_cast<const char*>(data_), size_}; }

 private:
  const uint8_t* data_;
  size_t size_;
};

// A read stream over the bytes: in memory (it seeks and tells), or the read
// end of a pipe fed by a thread (it cannot seek). Closed with the object.
class FuzzStream {
 public:
  enum class Kind { kMemory, kPipe };
  FuzzStream(std::string_view bytes, Kind kind);
  ~FuzzStream();
  FuzzStream(const FuzzStream&) = delete;
  FuzzStream& operator=(const FuzzStream&) = delete;

  FILE* Get() const { return file_; }

 private:
  std::string bytes_;
  FILE* file_ = nullptr;
  std::thread feeder_;
};

// What write(file) puts into a stream in memory.
template <class Write>
std::string FuzzBytesWritten(Write write) {
  char* buffer = nullptr;
  size_t size = 0;
  FILE* file = open_memstream(&buffer, &size);
  if (file == nullptr) return {};
  write(file);
  std::fclose(file);
  std::string bytes(buffer, size);
  std::free(buffer);
  return bytes;
}

// The process's own folder (in memory where the system has one), removed at
// exit; the path of a file in it, as UTF-8 and as wide text.
const std::string& FuzzFolder();
std::string FuzzFile(const char* name);
std::u16string FuzzWideFile(const char* name);
// Replaces the file's contents with the bytes; every byte of a file.
void FuzzWriteFile(const std::string& path, std::string_view bytes);
std::string FuzzReadFile(const std::string& path);

// Stops the run with the message when the condition does not hold: what
// was read broke a promise its users rely on.
void FuzzCheck(bool condition, const char* message);
