/*
 * Builds and picks apart little-endian record bytes, and feeds such bytes to code that expects a
 * file, a pipe or an archive. The field helpers shift values byte by byte, so the layout does not
 * depend on the host's byte order. The pipe needs a thread of its own to fill it, and the memory
 * archive keeps one position that seeking, reading and writing share.
 */
#include "record_bytes.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <utility>

// The unsigned cast makes the shifts work on the bit pattern: 258 gives 02 01 00 00 and -2 gives
// FE FF FF FF.
void PutInt32(std::string& out, int32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(static_cast<uint32_t>(value) >> (8 * i)));
}

void PutDouble(std::string& out, double value) {
  uint64_t raw = 0;
  std::memcpy(&raw, &value, sizeof(raw));
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(raw >> (8 * i)));
}

void PutFloat(std::string& out, float value) {
  uint32_t raw = 0;
  std::memcpy(&raw, &value, sizeof(raw));
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(raw >> (8 * i)));
}

void PutByte(std::string& out, uint8_t value) { out.push_back(static_cast<char>(value)); }

void PutInt16(std::string& out, int16_t value) {
  for (int i = 0; i < 2; ++i) out.push_back(static_cast<char>(static_cast<uint16_t>(value) >> (8 * i)));
}

void PutInt64(std::string& out, int64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(static_cast<uint64_t>(value) >> (8 * i)));
}

// The field takes exactly length units: "AB" with length 3 gives 41 00 42 00 00 00. Longer text is
// cut, and then no zero ends it.
void PutText(std::string& out, const std::u16string& text, size_t length, bool narrow) {
  for (size_t i = 0; i < length; ++i) {
    const char16_t unit = i < text.size() ? text[i] : 0;
    out.push_back(static_cast<char>(unit & 0xFF));
    if (!narrow) out.push_back(static_cast<char>(unit >> 8));
  }
}

void PutZeros(std::string& out, size_t count) { out.append(count, '\0'); }

std::string WithInt32At(std::string bytes, size_t at, int32_t value) {
  std::string field;
  PutInt32(field, value);
  // The offset must leave room for four bytes; nearer the end the replacement would lengthen the
  // record.
  bytes.replace(at, field.size(), field);
  return bytes;
}

int32_t Int32At(const std::string& bytes, size_t at) {
  uint32_t raw = 0;
  // Without the uint8_t cast a byte of 0x80 or more could be sign-extended and set the higher bits
  // as well. Reading past the end throws, since at() checks the range.
  for (int i = 0; i < 4; ++i) raw |= static_cast<uint32_t>(static_cast<uint8_t>(bytes.at(at + i))) << (8 * i);
  int32_t value = 0;
  std::memcpy(&value, &raw, sizeof(value));
  return value;
}

double DoubleAt(const std::string& bytes, size_t at) {
  uint64_t raw = 0;
  for (int i = 0; i < 8; ++i) raw |= static_cast<uint64_t>(static_cast<uint8_t>(bytes.at(at + i))) << (8 * i);
  double value = 0;
  std::memcpy(&value, &raw, sizeof(value));
  return value;
}

uint8_t ByteAt(const std::string& bytes, size_t at) { return static_cast<uint8_t>(bytes.at(at)); }

std::u16string TextAt(const std::string& bytes, size_t at, size_t length) {
  std::u16string text;
  for (size_t i = 0; i < length; ++i) {
    const char16_t unit = static_cast<char16_t>(static_cast<uint8_t>(bytes.at(at + 2 * i)) |
                                                (static_cast<uint8_t>(bytes.at(at + 2 * i + 1)) << 8));
    if (unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

FILE* FileWith(const std::string& bytes) {
  FILE* file = std::tmpfile();
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::rewind(file);
  return file;
}

PipeWith::PipeWith(std::string bytes) : bytes_(std::move(bytes)) {
  // A reader that stops early closes the pipe under the feeder: its write
  // then fails instead of raising SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  int ends[2];
  // Close-on-exec keeps a child process from inheriting the write end, which would hold back the
  // reader's end of file.
  if (pipe2(ends, O_CLOEXEC) != 0) return;
  file_ = fdopen(ends[0], "rb");
  if (file_ == nullptr) {
    close(ends[0]);
    close(ends[1]);
    return;
  }
  // A pipe holds a limited amount, so writing larger input on the reader's own thread would block
  // for good. One write may take just part of the bytes, hence the loop; closing the write end
  // gives the reader its end of file.
  feeder_ = std::thread([this, input = ends[1]] {
    size_t written = 0;
    while (written < bytes_.size()) {
      const ssize_t count = write(input, bytes_.data() + written, bytes_.size() - written);
      if (count <= 0) break;
      written += static_cast<size_t>(count);
    }
    close(input);
  });
}

PipeWith::~PipeWith() {
  // The read end closes before the join: a feeder blocked on a full pipe then gets an error and
  // ends, while joining first could wait forever.
  if (file_ != nullptr) std::fclose(file_);
  if (feeder_.joinable()) feeder_.join();
}

std::string ReadAll(FILE* file) {
  std::rewind(file);
  std::string bytes;
  // The int result keeps a byte of 0xFF apart from EOF.
  for (int c; (c = std::fgetc(file)) != EOF;) bytes.push_back(static_cast<char>(c));
  return bytes;
}

ScopedMemoryArchive::ScopedMemoryArchive(std::string bytes, size_t capacity)
    : bytes_(std::move(bytes)), capacity_(capacity) {
  ArchiveSetRedirect(this);
}

// Removes the redirect without restoring an earlier one, so the lifetimes of two archives must not
// overlap.
ScopedMemoryArchive::~ScopedMemoryArchive() { ArchiveSetRedirect(nullptr); }

int32_t ScopedMemoryArchive::Seek(int32_t offset, int32_t whence) {
  const int64_t base = whence == SEEK_SET   ? 0
                       : whence == SEEK_CUR ? static_cast<int64_t>(position_)
                                            : static_cast<int64_t>(bytes_.size());
  // A target before the start fails and leaves the position alone; one past the end is accepted.
  if (base + offset < 0) return -1;
  position_ = static_cast<size_t>(base + offset);
  return 0;
}

int32_t ScopedMemoryArchive::Tell() { return static_cast<int32_t>(position_); }

size_t ScopedMemoryArchive::Read(void* buffer, size_t size, size_t count) {
  const size_t available = position_ < bytes_.size() ? bytes_.size() - position_ : 0;
  // Whole items are counted: with 10 bytes left, 5 items of 4 bytes give 2 items and leave 2 bytes
  // unread.
  const size_t items = size == 0 ? 0 : std::min(count, available / size);
  std::memcpy(buffer, bytes_.data() + position_, items * size);
  position_ += items * size;
  return items;
}

size_t ScopedMemoryArchive::Write(const void* buffer, size_t size, size_t count) {
  const size_t room = position_ < capacity_ ? capacity_ - position_ : 0;
  const size_t items = size == 0 ? 0 : std::min(count, room / size);
  // Grows the contents just as far as needed, so overwriting in the middle keeps the tail, and a
  // gap left by seeking past the end is filled with zeros.
  if (bytes_.size() < position_ + items * size) bytes_.resize(position_ + items * size);
  std::memcpy(bytes_.data() + position_, buffer, items * size);
  position_ += items * size;
  return items;
}
