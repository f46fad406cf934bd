// Test helpers for binary records: building the bytes a record should have
// from its offset table, reading fields back at offsets, and moving bytes
// through temporary files. Written from the tables alone, never through the
// production readers and writers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

#include "archive.h"

// Little-endian fields appended to out.
void PutInt32(std::string& out, int32_t value);
void PutDouble(std::string& out, double value);
void PutFloat(std::string& out, float value);
void PutByte(std::string& out, uint8_t value);
void PutInt16(std::string& out, int16_t value);
void PutInt64(std::string& out, int64_t value);
// A text field of length characters: 16-bit units, or one byte a character
// when narrow; zeros behind the text.
void PutText(std::string& out, const std::u16string& text, size_t length, bool narrow = false);
void PutZeros(std::string& out, size_t count);
// The bytes with the int32 field at an offset replaced by value.
std::string WithInt32At(std::string bytes, size_t at, int32_t value);

// Fields of bytes at an offset.
int32_t Int32At(const std::string& bytes, size_t at);
double DoubleAt(const std::string& bytes, size_t at);
uint8_t ByteAt(const std::string& bytes, size_t at);
// A 16-bit text field of length units, up to its first 0.
std::u16string TextAt(const std::string& bytes, size_t at, size_t length);

// A temporary file holding bytes, positioned at its start (close with fclose).
FILE* FileWith(const std::string& bytes);
// Every byte of the file from its start.
std::string ReadAll(FILE* file);
// The read end of a pipe fed with bytes by a thread: a stream that can
// neither seek nor tell its size. Closed with the object.
class PipeWith {
 public:
  explicit PipeWith(std::string bytes);
  ~PipeWith();
  PipeWith(const PipeWith&) = delete;
  PipeWith& operator=(const PipeWith&) = delete;
  FILE* Get() const { return file_; }

 private:
  std::string bytes_;
  FILE* file_ = nullptr;
  std::thread feeder_;
};
// read(stream) on a pipe holding bytes; its result.
template <class Read>
int32_t ReadFromPipe(const std::string& bytes, Read read) {
  PipeWith pipe(bytes);
  return read(pipe.Get());
}
// What write(file) puts into an empty temporary file; *status gets its result.
template <class Write>
std::string BytesWritten(Write write, int32_t* status = nullptr) {
  FILE* file = std::tmpfile();
  const int32_t result = write(file);
  if (status != nullptr) *status = result;
  std::string bytes = ReadAll(file);
  std::fclose(file);
  return bytes;
}
// read(file) on a temporary file holding bytes; its result.
template <class Read>
int32_t ReadFromBytes(const std::string& bytes, Read read) {
  FILE* file = FileWith(bytes);
  const int32_t result = read(file);
  std::fclose(file);
  return result;
}

// An archive in memory that stands for every stream while it lives (it is
// installed as the archive redirect): reads come from the given bytes,
// writes stop after capacity bytes.
class ScopedMemoryArchive : public CStreamRedirect {
 public:
  explicit ScopedMemoryArchive(std::string bytes = {}, size_t capacity = SIZE_MAX);
  ~ScopedMemoryArchive() override;
  ScopedMemoryArchive(const ScopedMemoryArchive&) = delete;
  ScopedMemoryArchive& operator=(const ScopedMemoryArchive&) = delete;

  int32_t Seek(int32_t offset, int32_t whence) override;
  int32_t Tell() override;
  size_t Read(void* buffer, size_t size, size_t count) override;
  size_t Write(const void* buffer, size_t size, size_t count) override;
  const std::string& Contents() const { return bytes_; }

 private:
  std::string bytes_;
  size_t capacity_;
  size_t position_ = 0;
};
