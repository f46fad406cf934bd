#include "simstream.h"

#include <limits.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "simtool.h"

namespace {

constexpr char kMagic[4] = {'T', 'X', 'S', 'K'};

}  // namespace

int32_t SimStreamCheckHead(const char* head, SimPayloadKind kind, uint64_t* length) {
  SimReader reader(head, kSimStreamHeadBytes);
  const char* magic = reader.Bytes(4);
  const uint32_t version = reader.U32();
  const uint32_t payloadKind = reader.U32();
  *length = reader.U64();
  if (reader.Failed() || std::memcmp(magic, kMagic, 4) != 0 || version == 0 || version > kSimStreamVersion ||
      payloadKind != static_cast<uint32_t>(kind))
    return SIM_BAD_STREAM;
  return SIM_OK;
}

void SimPutU32(std::string* out, uint32_t value) {
  for (int32_t i = 0; i < 4; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

void SimPutU64(std::string* out, uint64_t value) {
  for (int32_t i = 0; i < 8; ++i) out->push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

void SimPutF64(std::string* out, double value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  SimPutU64(out, bits);
}

namespace {

constexpr size_t kBlockBytes = size_t{1} << 20;

}  // namespace

void SimWriter::Reserve(uint64_t bytes) {
  if (text_ != nullptr) text_->reserve(text_->size() + bytes);
}

void SimWriter::Put(const void* bytes, size_t count) {
  if (text_ != nullptr) {
    text_->append(static_cast<const char*>(bytes), count);
    return;
  }
  if (file_ == nullptr) {
    failed_ = true;
    return;
  }
  if (block_.size() + count > kBlockBytes && !Flush()) return;
  if (count >= kBlockBytes) {
    failed_ = failed_ || std::fwrite(bytes, 1, count, file_) != count;
    return;
  }
  if (block_.capacity() < kBlockBytes) block_.reserve(kBlockBytes);
  block_.append(static_cast<const char*>(bytes), count);
}

void SimWriter::U32(uint32_t value) {
  char bytes[4];
  for (int32_t i = 0; i < 4; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xff);
  Put(bytes, 4);
}

void SimWriter::U64(uint64_t value) {
  char bytes[8];
  for (int32_t i = 0; i < 8; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xff);
  Put(bytes, 8);
}

void SimWriter::F64(double value) {
  uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  U64(bits);
}

void SimWriter::Head(SimPayloadKind kind, uint64_t length) {
  Put(kMagic, 4);
  U32(kSimStreamVersion);
  U32(static_cast<uint32_t>(kind));
  U64(length);
}

bool SimWriter::Flush() {
  if (file_ != nullptr && !block_.empty()) {
    failed_ = failed_ || std::fwrite(block_.data(), 1, block_.size(), file_) != block_.size();
    block_.clear();
  }
  return !failed_;
}

const char* SimReader::Bytes(size_t count) {
  if (failed_ || count > size_ - at_) {
    failed_ = true;
    return nullptr;
  }
  const char* start = data_ + at_;
  at_ += count;
  return start;
}

uint32_t SimReader::U32() {
  const char* bytes = Bytes(4);
  if (bytes == nullptr) return 0;
  uint32_t value = 0;
  for (int32_t i = 0; i < 4; ++i) value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
  return value;
}

uint64_t SimReader::U64() {
  const char* bytes = Bytes(8);
  if (bytes == nullptr) return 0;
  uint64_t value = 0;
  for (int32_t i = 0; i < 8; ++i) value |= static_cast<uint64_t>(static_cast<unsigned char>(bytes[i])) << (8 * i);
  return value;
}

double SimReader::F64() {
  const uint64_t bits = U64();
  double value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

namespace {

// A file source's block: large enough that a snapshot takes few reads, small
// enough to stay in the cache between the read and the copy out of it.
constexpr size_t kSourceBlockBytes = size_t{1} << 18;
// The first block is a page, each later one twice the last up to a full
// block: a stream's heads come first and a stock's bulk goes from the file
// straight into place, which a full first block passed through a copy on
// one thread (BM_SnapshotRestore).
constexpr size_t kFirstBlockBytes = size_t{1} << 12;
// Takes at least this large go from the file straight into place once the
// block is spent: a copy through the block cost as much as the read.
constexpr size_t kDirectBytes = size_t{1} << 16;

}  // namespace

bool SimSource::Fill() {
  const size_t block = blockBytes_ == 0 ? kFirstBlockBytes : std::min(2 * blockBytes_, kSourceBlockBytes);
  const size_t want = static_cast<size_t>(std::min<uint64_t>(fileLeft_, block));
  if (want == 0) return false;
  if (block != blockBytes_) {
    block_.reset(new char[block]);  // no zero fill: the read overwrites it
    blockBytes_ = block;
  }
  const size_t got = std::fread(block_.get(), 1, want, file_);
  fileLeft_ -= got;
  data_ = block_.get();
  blockAt_ = 0;
  blockSize_ = got;
  return got > 0;
}

bool SimSource::Take(void* destination, size_t count) {
  if (failed_ || count > left_) {
    failed_ = true;
    return false;
  }
  char* to = static_cast<char*>(destination);
  if (file_ == nullptr) {
    if (count > 0) std::memcpy(to, data_, count);
    data_ += count;
    left_ -= count;
    return true;
  }
  size_t wanted = count;
  while (wanted > 0) {
    if (blockAt_ == blockSize_ && wanted >= kDirectBytes) {
      // What is left of the stream lies in the file, never beyond it.
      const size_t got = wanted <= fileLeft_ ? std::fread(to, 1, wanted, file_) : 0;
      fileLeft_ -= got;
      if (got != wanted) {
        failed_ = true;
        return false;
      }
      break;
    }
    if (blockAt_ == blockSize_ && !Fill()) {
      failed_ = true;
      return false;
    }
    const size_t piece = std::min(wanted, blockSize_ - blockAt_);
    std::memcpy(to, data_ + blockAt_, piece);
    blockAt_ += piece;
    to += piece;
    wanted -= piece;
  }
  left_ -= count;
  return true;
}

namespace {

// Fills the pieces from the file at the offset, as many pieces a read as the
// system takes, the file's own position untouched: false when the file ends
// or fails first.
bool ReadPieces(int descriptor, off_t offset, iovec* pieces, size_t count) {
  while (count > 0) {
    const ssize_t got = preadv(descriptor, pieces, static_cast<int>(std::min<size_t>(count, IOV_MAX)), offset);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    offset += got;
    size_t filled = static_cast<size_t>(got);
    for (; count > 0 && filled >= pieces->iov_len; ++pieces, --count) filled -= pieces->iov_len;
    if (count > 0) {
      pieces->iov_base = static_cast<char*>(pieces->iov_base) + filled;
      pieces->iov_len -= filled;
    }
  }
  return true;
}

}  // namespace

bool SimSpan::Read(uint64_t at, iovec* pieces, size_t count) const {
  uint64_t total = 0;
  for (size_t n = 0; n < count; ++n) total += pieces[n].iov_len;
  if (at > size_ || total > size_ - at) return false;
  size_t n = 0;
  while (n < count && (descriptor_ < 0 || at < memoryBytes_)) {
    const size_t piece =
        descriptor_ < 0 ? pieces[n].iov_len : static_cast<size_t>(std::min<uint64_t>(pieces[n].iov_len, memoryBytes_ - at));
    if (piece > 0) std::memcpy(pieces[n].iov_base, memory_ + at, piece);
    at += piece;
    pieces[n].iov_base = static_cast<char*>(pieces[n].iov_base) + piece;
    pieces[n].iov_len -= piece;
    if (pieces[n].iov_len == 0) ++n;
  }
  return n == count || ReadPieces(descriptor_, offset_ + static_cast<int64_t>(at - memoryBytes_), pieces + n, count - n);
}

bool SimSource::TakeSpan(uint64_t count, SimSpan* span) {
  if (failed_ || count > left_) {
    failed_ = true;
    return false;
  }
  *span = SimSpan();
  span->size_ = count;
  if (file_ == nullptr) {
    span->memory_ = data_;
    span->memoryBytes_ = count;
    data_ += count;
    left_ -= count;
    return true;
  }
  // What the block still holds comes first; the rest lies in the file where
  // its stream stands, past which the file is moved (dropping what stdio
  // held of it).
  const uint64_t held = std::min<uint64_t>(count, blockSize_ - blockAt_);
  const uint64_t rest = count - held;
  const int descriptor = fileno(file_);
  const off_t at = descriptor >= 0 && rest > 0 ? ftello(file_) : -1;
  if (rest == 0 || (at >= 0 && rest <= fileLeft_ && fseeko(file_, at + static_cast<off_t>(rest), SEEK_SET) == 0)) {
    span->memory_ = data_ + blockAt_;
    span->memoryBytes_ = held;
    span->descriptor_ = descriptor;
    span->offset_ = at;
    blockAt_ += held;
    fileLeft_ -= rest;
    left_ -= count;
    return true;
  }
  // A stream without a position (a pipe, say) is read whole now.
  span->copy_ = std::make_unique_for_overwrite<char[]>(count);
  if (!Take(span->copy_.get(), count)) return false;
  span->memory_ = span->copy_.get();
  span->memoryBytes_ = count;
  return true;
}

uint32_t SimSource::U32() {
  unsigned char bytes[4];
  if (!Take(bytes, 4)) return 0;
  uint32_t value = 0;
  for (int32_t i = 0; i < 4; ++i) value |= static_cast<uint32_t>(bytes[i]) << (8 * i);
  return value;
}

uint64_t SimSource::U64() {
  unsigned char bytes[8];
  if (!Take(bytes, 8)) return 0;
  uint64_t value = 0;
  for (int32_t i = 0; i < 8; ++i) value |= static_cast<uint64_t>(bytes[i]) << (8 * i);
  return value;
}

double SimSource::F64() {
  const uint64_t bits = U64();
  double value = 0;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

uint64_t SimSource::Narrow(uint64_t length) {
  const uint64_t held = std::min(length, left_);
  const uint64_t beyond = left_ - held;
  left_ = held;
  return beyond;
}

std::string SimStreamFrame(SimPayloadKind kind, const std::string& payload) {
  std::string out(kMagic, 4);
  SimPutU32(&out, kSimStreamVersion);
  SimPutU32(&out, static_cast<uint32_t>(kind));
  SimPutU64(&out, payload.size());
  out += payload;
  return out;
}

int32_t SimStreamWriteFile(FILE* file, SimPayloadKind kind, const std::string& payload) {
  if (file == nullptr) return SIM_BAD_ARGUMENT;
  const std::string frame = SimStreamFrame(kind, payload);
  if (std::fwrite(frame.data(), 1, frame.size(), file) != frame.size()) return SIM_IO;
  return SIM_OK;
}

int32_t SimStreamReadHead(FILE* file, SimPayloadKind kind, uint64_t* length) {
  if (file == nullptr || length == nullptr) return SIM_BAD_ARGUMENT;
  char head[kSimStreamHeadBytes];
  if (std::fread(head, 1, sizeof head, file) != sizeof head) return SIM_BAD_STREAM;
  if (const int32_t status = SimStreamCheckHead(head, kind, length); status != SIM_OK) return status;
  // The length must lie within the file before anything that large is
  // allocated. A plain file's size comes from the system: a seek to the end
  // and back read its last block and its first again (BM_SnapshotRestore).
  const off_t here = ftello(file);
  if (here < 0) return SIM_IO;
  off_t end = -1;
  struct stat status {};
  const int descriptor = fileno(file);
  if (descriptor >= 0 && fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)) {
    end = status.st_size;
  } else {
    if (fseeko(file, 0, SEEK_END) != 0) return SIM_IO;
    end = ftello(file);
    if (end < 0 || fseeko(file, here, SEEK_SET) != 0) return SIM_IO;
  }
  if (end < here) return SIM_IO;
  if (*length > static_cast<uint64_t>(end - here)) return SIM_BAD_STREAM;
  return SIM_OK;
}

int32_t SimStreamReadFile(FILE* file, SimPayloadKind kind, std::string* payload) {
  if (file == nullptr || payload == nullptr) return SIM_BAD_ARGUMENT;
  uint64_t length = 0;
  if (const int32_t status = SimStreamReadHead(file, kind, &length); status != SIM_OK) return status;
  std::string bytes(length, '\0');
  if (length > 0 && std::fread(bytes.data(), 1, length, file) != length) return SIM_BAD_STREAM;
  *payload = std::move(bytes);
  return SIM_OK;
}

int32_t SimStreamReadBytes(const std::string& bytes, SimPayloadKind kind, std::string* payload, size_t* consumed) {
  if (payload == nullptr) return SIM_BAD_ARGUMENT;
  std::string_view view;
  if (const int32_t status = SimStreamViewBytes(bytes, kind, &view, consumed); status != SIM_OK) return status;
  payload->assign(view);
  return SIM_OK;
}

int32_t SimStreamViewBytes(std::string_view bytes, SimPayloadKind kind, std::string_view* payload, size_t* consumed) {
  if (payload == nullptr) return SIM_BAD_ARGUMENT;
  if (bytes.size() < kSimStreamHeadBytes) return SIM_BAD_STREAM;
  uint64_t length = 0;
  if (const int32_t status = SimStreamCheckHead(bytes.data(), kind, &length); status != SIM_OK) return status;
  if (length > bytes.size() - kSimStreamHeadBytes) return SIM_BAD_STREAM;
  *payload = bytes.substr(kSimStreamHeadBytes, length);
  if (consumed != nullptr) *consumed = kSimStreamHeadBytes + length;
  return SIM_OK;
}
