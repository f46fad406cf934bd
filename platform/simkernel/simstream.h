// The kernel's byte stream: a head of magic "TXSK", version, payload kind and
// payload length (all little-endian), then the payload. The stream carries its
// own length, so that a file may go on after it.
#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

inline constexpr uint32_t kSimStreamVersion = 1;
inline constexpr size_t kSimStreamHeadBytes = 20;

enum class SimPayloadKind : uint32_t { GridStock = 1, VolumeStock = 2, Environment = 3 };

void SimPutU32(std::string* out, uint32_t value);
void SimPutU64(std::string* out, uint64_t value);
void SimPutF64(std::string* out, double value);

// Bytes of the kernel's stream on their way to a string or to a file; a file
// gets them a block at a time, through one buffer, with no copy of a whole
// stock made first (BM_SnapshotSave).
class SimWriter {
 public:
  explicit SimWriter(std::string* text) : text_(text) {}
  explicit SimWriter(FILE* file) : file_(file) {}
  // Room for bytes more in a string (a file needs none).
  void Reserve(uint64_t bytes);
  void Put(const void* bytes, size_t count);
  void U32(uint32_t value);
  void U64(uint64_t value);
  void F64(double value);
  // The head of a frame whose payload of length bytes follows.
  void Head(SimPayloadKind kind, uint64_t length);
  // Writes out what is gathered: false when any write failed.
  [[nodiscard]] bool Flush();

 private:
  std::string* text_ = nullptr;
  FILE* file_ = nullptr;
  std::string block_;
  bool failed_ = false;
};

// Reads little-endian values from a byte range; a read past its end sets
// failed and gives 0.
class SimReader {
 public:
  SimReader(const char* data, size_t size) : data_(data), size_(size) {}
  explicit SimReader(std::string_view bytes) : SimReader(bytes.data(), bytes.size()) {}
  uint32_t U32();
  uint64_t U64();
  double F64();
  // Advances over count bytes and gives where they start (null past the end).
  const char* Bytes(size_t count);
  bool Failed() const { return failed_; }
  size_t Left() const { return size_ - at_; }

 private:
  const char* data_;
  size_t size_;
  size_t at_ = 0;
  bool failed_ = false;
};

// Bytes of a stream passed over by a source, read by their place among them
// from any thread: those the source held in memory are copied, the others
// go straight from the file into place (a read into one buffer and a copy
// from there to where the bytes belong crossed memory twice, on one thread:
// BM_SnapshotRestore).
class SimSpan {
 public:
  // Fills the pieces in order from the span's bytes at the place at; false
  // when the span or the file ends first. The pieces may be changed.
  [[nodiscard]] bool Read(uint64_t at, iovec* pieces, size_t count) const;

 private:
  friend class SimSource;
  const char* memory_ = nullptr;  // the span's first bytes, in memory
  uint64_t memoryBytes_ = 0;
  int descriptor_ = -1;  // the file holding the rest from offset on
  int64_t offset_ = 0;
  uint64_t size_ = 0;
  std::unique_ptr<char[]> copy_;  // the span read whole, from a file without a position
};

// Bytes of the kernel's stream read in order from a byte range or from a
// file a block at a time, straight into where they belong: a snapshot read
// whole first cost an allocation of its size and a copy (BM_SnapshotRestore).
// A file source reads no further than the length it is given, so that a file
// may go on after the stream. A read past the end sets failed.
class SimSource {
 public:
  explicit SimSource(std::string_view bytes) : data_(bytes.data()), left_(bytes.size()) {}
  SimSource(FILE* file, uint64_t length) : file_(file), left_(length), fileLeft_(length) {}
  // Copies count bytes to the destination; false when fewer are left.
  bool Take(void* destination, size_t count);
  // Passes over the next count bytes, handing them to a span to be read
  // later in any order and from any thread; false when fewer are left.
  // The span is valid until the source's next take.
  bool TakeSpan(uint64_t count, SimSpan* span);
  uint32_t U32();
  uint64_t U64();
  double F64();
  bool Failed() const { return failed_; }
  uint64_t Left() const { return left_; }
  // Holds the source to the next length bytes (at most what is left) and
  // gives the bytes beyond them; Widen with that count lifts the hold.
  uint64_t Narrow(uint64_t length);
  void Widen(uint64_t beyond) { left_ += beyond; }

 private:
  bool Fill();
  const char* data_ = nullptr;  // the byte range, or the file's block
  FILE* file_ = nullptr;
  uint64_t left_ = 0;           // bytes of the stream still to be taken
  uint64_t fileLeft_ = 0;       // bytes of the file still to be read into the block
  size_t blockAt_ = 0, blockSize_ = 0;
  size_t blockBytes_ = 0;  // the block's room
  std::unique_ptr<char[]> block_;
  bool failed_ = false;
};

// Checks the kSimStreamHeadBytes of a frame's head for the expected kind: SIM_OK with
// the payload's length, else SIM_BAD_STREAM.
[[nodiscard]] int32_t SimStreamCheckHead(const char* head, SimPayloadKind kind, uint64_t* length);
// Reads and checks the head of a frame of the expected kind at the file's
// position: SIM_OK with the payload's length, which lies within the file;
// SIM_BAD_STREAM as SimStreamReadFile.
[[nodiscard]] int32_t SimStreamReadHead(FILE* file, SimPayloadKind kind, uint64_t* length);

// The head and payload as one byte string.
std::string SimStreamFrame(SimPayloadKind kind, const std::string& payload);
// Writes the framed payload to an open file: SIM_OK or SIM_IO.
[[nodiscard]] int32_t SimStreamWriteFile(FILE* file, SimPayloadKind kind, const std::string& payload);
// Reads one framed payload of the expected kind from the file's position.
// SIM_BAD_STREAM for a wrong magic or kind, a newer version or a length
// beyond the file; the file position is then left after whatever was read.
[[nodiscard]] int32_t SimStreamReadFile(FILE* file, SimPayloadKind kind, std::string* payload);
// The same over bytes in memory; consumed gets the frame's length.
[[nodiscard]] int32_t SimStreamReadBytes(const std::string& bytes, SimPayloadKind kind, std::string* payload,
                                         size_t* consumed);
// The same, the payload left where it lies within bytes.
[[nodiscard]] int32_t SimStreamViewBytes(std::string_view bytes, SimPayloadKind kind, std::string_view* payload,
                                         size_t* consumed);
