/*
 * Moves archive fields between memory and a byte stream in a fixed little-endian layout, whatever
 * the byte order of the machine. Typed readers and writers turn each value into bytes and pass
 * them to the byte helpers, which call the four stream wrappers; these choose between the C stream
 * and the process-wide redirect on each call. Text, reserved runs and skipped bytes go through a
 * small stack buffer, so a stored length alone costs no heap memory. Counts and sizes from the
 * stream can be compared with the bytes left before memory is taken for them. Counted lists need
 * their begin and end calls in pairs around the entries.
 */
#include "archive.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <climits>

#include "alloc.h"
#include "error.h"
#include "uid.h"

namespace {
// Shared by all threads. Each wrapper loads it once into a local, so the null test and the call
// use the same pointer even if it is swapped in between.
std::atomic<CStreamRedirect*> g_redirect{nullptr};

// Shifting the value instead of copying its memory makes the result independent of the host's byte
// order: 0x1234 as 16 bits goes out as 34 12. Only unsigned types are used, so the shift brings in
// no sign bits.
template <class Unsigned>
int32_t WriteLittleEndian(Unsigned value, FILE* stream) {
  uint8_t bytes[sizeof(Unsigned)];
  for (size_t i = 0; i < sizeof(Unsigned); ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  return ArchiveWriteBytes(bytes, sizeof(bytes), stream);
}

// Assembles the value in a local and stores it last, so a short read leaves the caller's value
// alone. Bytes 34 12 give 0x34 | 0x12 << 8 = 0x1234.
template <class Unsigned>
int32_t ReadLittleEndian(Unsigned* value, FILE* stream) {
  uint8_t bytes[sizeof(Unsigned)];
  ERR_PASS(ArchiveReadBytes(bytes, sizeof(bytes), stream));
  Unsigned result = 0;
  for (size_t i = 0; i < sizeof(Unsigned); ++i) result |= static_cast<Unsigned>(bytes[i]) << (8 * i);
  *value = result;
  return 0;
}

// Reads the same-width unsigned pattern and converts it, which keeps the two's complement value:
// FF FF FF FF becomes -1.
template <class Signed, class Unsigned>
int32_t ReadSigned(Signed* value, FILE* stream) {
  Unsigned raw = 0;
  ERR_PASS(ReadLittleEndian(&raw, stream));
  *value = static_cast<Signed>(raw);
  return 0;
}
}  // namespace

size_t ArchiveRead(void* buffer, size_t size, size_t count, FILE* stream) {
  if (CStreamRedirect* redirect = g_redirect.load()) return redirect->Read(buffer, size, count);
  return fread(buffer, size, count, stream);
}

size_t ArchiveWrite(const void* buffer, size_t size, size_t count, FILE* stream) {
  if (CStreamRedirect* redirect = g_redirect.load()) return redirect->Write(buffer, size, count);
  return fwrite(buffer, size, count, stream);
}

int32_t ArchiveSeek(FILE* stream, int32_t offset, int32_t whence) {
  if (CStreamRedirect* redirect = g_redirect.load()) return redirect->Seek(offset, whence);
  return fseek(stream, offset, whence);
}

// Positions are 32-bit here, so one beyond INT32_MAX is answered as a failure rather than cut off.
// Remaining bytes then count as unknown, and a counted list cannot be started there.
int32_t ArchiveTell(FILE* stream) {
  if (CStreamRedirect* redirect = g_redirect.load()) return redirect->Tell();
  const long position = ftell(stream);
  return (position < 0 || position > INT32_MAX) ? -1 : static_cast<int32_t>(position);
}

CStreamRedirect* ArchiveGetRedirect() { return g_redirect.load(); }

void ArchiveSetRedirect(CStreamRedirect* redirect) { g_redirect.store(redirect); }

bool ArchiveStreamUsable(FILE* stream) { return stream != nullptr || g_redirect.load() != nullptr; }

// Measures by seeking to the end and back: at position 100 of a 356-byte stream it gives 256. The
// unknown value is set first, so each way out without a measurement leaves it in place.
int32_t ArchiveRemainingBytes(FILE* stream, int64_t* remaining) {
  *remaining = ARCHIVE_BYTES_UNKNOWN;
  const int32_t here = ArchiveTell(stream);
  // A stream that cannot tell or seek is no error; the caller just goes without the size check.
  if (here < 0 || ArchiveSeek(stream, 0, SEEK_END) != 0) return 0;
  const int32_t end = ArchiveTell(stream);
  // This failure is an error because the stream may now stand at its end, and later reads would
  // not continue where the caller left off.
  if (ArchiveSeek(stream, here, SEEK_SET) != 0) ERR_RETURN(ERR_BINARY_READ);
  if (end >= here) *remaining = end - here;
  return 0;
}

// An item size of 1 makes the returned count a byte count, so a partial transfer is noticed. A
// count of 0 succeeds.
int32_t ArchiveWriteBytes(const void* bytes, size_t count, FILE* stream) {
  if (ArchiveWrite(bytes, 1, count, stream) < count) ERR_RETURN(ERR_BINARY_WRITE);
  return 0;
}

int32_t ArchiveReadBytes(void* bytes, size_t count, FILE* stream) {
  if (ArchiveRead(bytes, 1, count, stream) < count) ERR_RETURN(ERR_BINARY_READ);
  return 0;
}

int32_t ArchiveWriteUInt8(uint8_t value, FILE* stream) { return ArchiveWriteBytes(&value, 1, stream); }

int32_t ArchiveReadUInt8(uint8_t* value, FILE* stream) { return ReadLittleEndian(value, stream); }

int32_t ArchiveWriteInt16(int16_t value, FILE* stream) {
  return WriteLittleEndian(static_cast<uint16_t>(value), stream);
}

int32_t ArchiveReadInt16(int16_t* value, FILE* stream) { return ReadSigned<int16_t, uint16_t>(value, stream); }

int32_t ArchiveWriteInt32(int32_t value, FILE* stream) {
  return WriteLittleEndian(static_cast<uint32_t>(value), stream);
}

int32_t ArchiveReadInt32(int32_t* value, FILE* stream) { return ReadSigned<int32_t, uint32_t>(value, stream); }

int32_t ArchiveWriteUInt32(uint32_t value, FILE* stream) { return WriteLittleEndian(value, stream); }

int32_t ArchiveReadUInt32(uint32_t* value, FILE* stream) { return ReadLittleEndian(value, stream); }

int32_t ArchiveWriteInt64(int64_t value, FILE* stream) {
  return WriteLittleEndian(static_cast<uint64_t>(value), stream);
}

int32_t ArchiveReadInt64(int64_t* value, FILE* stream) { return ReadSigned<int64_t, uint64_t>(value, stream); }

// Stores the bit pattern, not a rounded text form, so the value comes back exactly, including
// negative zero.
int32_t ArchiveWriteDouble(double value, FILE* stream) {
  return WriteLittleEndian(std::bit_cast<uint64_t>(value), stream);
}

int32_t ArchiveReadDouble(double* value, FILE* stream) {
  uint64_t raw = 0;
  ERR_PASS(ReadLittleEndian(&raw, stream));
  *value = std::bit_cast<double>(raw);
  return 0;
}

int32_t ArchiveReadUid(int32_t* id, FILE* stream) {
  int32_t read = 0;
  ERR_PASS(ArchiveReadInt32(&read, stream));
  // The counter must pass a loaded id; one it cannot pass was never handed out.
  if (read > UID_LAST) ERR_RETURN(ERR_BINARY_READ);
  // Loading id 41 asks for a next id of at least 42. The check above also keeps read + 1 from
  // overflowing.
  if (read >= 0) UidRaiseNext(read + 1);
  *id = read;
  return 0;
}

namespace {
// Texts and reserved runs move through a small buffer, a chunk at a time.
constexpr size_t kChunkBytes = 512;
}  // namespace

// Writes all length units, including those behind a terminator, so the text must really hold that
// many. A text of 600 units goes out in chunks of 256, 256 and 88.
int32_t ArchiveWriteWideText(const char16_t* text, int32_t length, FILE* stream) {
  uint8_t bytes[kChunkBytes];
  for (int32_t done = 0; done < length;) {
    const int32_t units = std::min<int32_t>(length - done, kChunkBytes / 2);
    for (int32_t i = 0; i < units; ++i) {
      bytes[2 * i] = static_cast<uint8_t>(text[done + i] & 0xFF);
      bytes[2 * i + 1] = static_cast<uint8_t>(text[done + i] >> 8);
    }
    ERR_PASS(ArchiveWriteBytes(bytes, 2 * static_cast<size_t>(units), stream));
    done += units;
  }
  return 0;
}

namespace {

// count stored units as they lie, nothing terminated.
int32_t ReadWideUnits(char16_t* text, int32_t count, FILE* stream) {
  uint8_t bytes[kChunkBytes];
  for (int32_t done = 0; done < count;) {
    const int32_t units = std::min<int32_t>(count - done, kChunkBytes / 2);
    ERR_PASS(ArchiveReadBytes(bytes, 2 * static_cast<size_t>(units), stream));
    for (int32_t i = 0; i < units; ++i) {
      text[done + i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    }
    done += units;
  }
  return 0;
}

// count stored bytes, each the code unit of its character, zeros from the
// first stored 0 on.
int32_t ReadNarrowUnits(char16_t* text, int32_t count, FILE* stream) {
  uint8_t bytes[kChunkBytes];
  // Kept outside the chunk loop, so a terminator found in one chunk also blanks the characters of
  // the following ones.
  bool ended = false;
  for (int32_t done = 0; done < count;) {
    const int32_t units = std::min<int32_t>(count - done, kChunkBytes);
    ERR_PASS(ArchiveReadBytes(bytes, static_cast<size_t>(units), stream));
    for (int32_t i = 0; i < units; ++i) {
      ended = ended || bytes[i] == 0;
      text[done + i] = ended ? 0 : static_cast<char16_t>(bytes[i]);
    }
    done += units;
  }
  return 0;
}

using UnitReader = int32_t (*)(char16_t*, int32_t, FILE*);

// Common part of the two field readers; unitBytes must match what read takes per unit, or the skip
// leaves the stream out of step. With a field of 4 and 6 stored units, 4 are read, the last is
// overwritten by 0 and 2 are skipped. With 2 stored units, the last two places are zeroed.
int32_t ReadField(UnitReader read, size_t unitBytes, char16_t* field, int32_t fieldLength, int32_t storedLength,
                  FILE* stream) {
  // Checked before any byte is read. A negative stored length would otherwise turn into a huge
  // count in the size_t cast below.
  if (field == nullptr || fieldLength < 1 || storedLength < 0) ERR_RETURN(ERR_BAD_ARGUMENT);
  const int32_t kept = std::min(fieldLength, storedLength);
  ERR_PASS(read(field, kept, stream));
  std::fill(field + kept, field + fieldLength, char16_t{0});
  field[fieldLength - 1] = 0;
  ERR_PASS(ArchiveSkipBytes(unitBytes * static_cast<size_t>(storedLength - kept), stream));
  return 0;
}

}  // namespace

// Units behind a stored terminator stay as they were read, unlike in the narrow reader.
int32_t ArchiveReadWideText(char16_t* text, int32_t length, FILE* stream) {
  ERR_PASS(ReadWideUnits(text, length, stream));
  if (length > 0) text[length - 1] = 0;
  return 0;
}

int32_t ArchiveReadNarrowText(char16_t* text, int32_t length, FILE* stream) {
  ERR_PASS(ReadNarrowUnits(text, length, stream));
  if (length > 0) text[length - 1] = 0;
  return 0;
}

int32_t ArchiveReadWideField(char16_t* field, int32_t fieldLength, int32_t storedLength, FILE* stream) {
  ERR_PASS(ReadField(ReadWideUnits, 2, field, fieldLength, storedLength, stream));
  return 0;
}

int32_t ArchiveReadNarrowField(char16_t* field, int32_t fieldLength, int32_t storedLength, FILE* stream) {
  ERR_PASS(ReadField(ReadNarrowUnits, 1, field, fieldLength, storedLength, stream));
  return 0;
}

int32_t ArchiveReadText(ArchiveText layout, char16_t* text, int32_t length, FILE* stream) {
  if (layout == ArchiveText::Narrow) {
    ERR_PASS(ArchiveReadNarrowText(text, length, stream));
  } else {
    ERR_PASS(ArchiveReadWideText(text, length, stream));
  }
  return 0;
}

int32_t ArchiveWriteZeros(size_t count, FILE* stream) {
  const uint8_t zeros[kChunkBytes] = {};
  for (size_t done = 0; done < count;) {
    const size_t chunk = std::min(count - done, kChunkBytes);
    ERR_PASS(ArchiveWriteBytes(zeros, chunk, stream));
    done += chunk;
  }
  return 0;
}

// Reads instead of seeking, so it also works on a pipe and reports a stream that ends too early.
int32_t ArchiveSkipBytes(size_t count, FILE* stream) {
  uint8_t bytes[kChunkBytes];
  for (size_t done = 0; done < count;) {
    const size_t chunk = std::min(count - done, kChunkBytes);
    ERR_PASS(ArchiveReadBytes(bytes, chunk, stream));
    done += chunk;
  }
  return 0;
}

int32_t ArchiveWriteDoubles(std::initializer_list<double> values, FILE* stream) {
  for (double value : values) ERR_PASS(ArchiveWriteDouble(value, stream));
  return 0;
}

// Values before the failing one have already been overwritten, so after an error the set may be a
// mix of old and new. Points read through this behave the same.
int32_t ArchiveReadDoubles(std::initializer_list<double*> values, FILE* stream) {
  for (double* value : values) ERR_PASS(ArchiveReadDouble(value, stream));
  return 0;
}

int32_t ArchiveWritePoint(const POINT3_t& point, FILE* stream) {
  ERR_PASS(ArchiveWriteDoubles({point.x, point.y, point.z}, stream));
  return 0;
}

int32_t ArchiveReadPoint(POINT3_t* point, FILE* stream) {
  ERR_PASS(ArchiveReadDoubles({&point->x, &point->y, &point->z}, stream));
  return 0;
}

int32_t ArchiveWriteInt32s(std::initializer_list<int32_t> values, FILE* stream) {
  for (int32_t value : values) ERR_PASS(ArchiveWriteInt32(value, stream));
  return 0;
}

int32_t ArchiveReadInt32s(std::initializer_list<int32_t*> values, FILE* stream) {
  for (int32_t* value : values) ERR_PASS(ArchiveReadInt32(value, stream));
  return 0;
}

// Calls the raw wrapper and decodes by hand because ArchiveReadBytes would report a short read
// with the read code instead of the one list readers return.
int32_t ArchiveReadListCount(int32_t* count, FILE* stream) {
  uint8_t bytes[4];
  if (ArchiveRead(bytes, 1, sizeof(bytes), stream) != sizeof(bytes)) ERR_RETURN(ERR_BINARY_WRITE);
  uint32_t raw = 0;
  for (size_t i = 0; i < sizeof(bytes); ++i) raw |= static_cast<uint32_t>(bytes[i]) << (8 * i);
  *count = static_cast<int32_t>(raw);
  return 0;
}

int32_t ArchiveCheckBytesLeft(int64_t remaining, int64_t needed) {
  if (remaining != ARCHIVE_BYTES_UNKNOWN && needed > remaining) ERR_RETURN(ERR_BINARY_READ);
  return 0;
}

// Stops at 0 because going lower could hit -1, which means unknown and would switch later checks
// off: 10 left less 12 used gives 0.
void ArchiveTakeBytes(int64_t* remaining, int64_t used) {
  if (*remaining != ARCHIVE_BYTES_UNKNOWN) *remaining = used > *remaining ? 0 : *remaining - used;
}

int32_t ArchiveCheckCount(FILE* stream, int64_t count, int64_t entryBytes) {
  if (count <= 0) return 0;
  int64_t remaining = ARCHIVE_BYTES_UNKNOWN;
  ERR_PASS(ArchiveRemainingBytes(stream, &remaining));
  // An entry size of 0 or below gives no bound, and leaving here also avoids a division by zero.
  // With 100 bytes left and 8-byte entries, 100 / 8 = 12 entries pass and 13 fail.
  if (remaining == ARCHIVE_BYTES_UNKNOWN || entryBytes <= 0) return 0;
  // Divided, not multiplied: a stored 64-bit count times the entry size can
  // overflow.
  if (count > remaining / entryBytes) ERR_RETURN(ERR_BINARY_READ);
  return 0;
}

namespace {
// Growth step of a byte string read from a stream of unknown size: a corrupt
// size then costs at most this much before the short read shows.
constexpr size_t kByteStringChunk = 64 * 1024;
}  // namespace

// The block belongs to a local holder until the last byte has arrived, so an early return frees it
// and the caller's pointer changes only on success.
int32_t ArchiveReadByteString(int32_t size, FILE* stream, uint8_t** bytes) {
  if (bytes == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (size < 0) ERR_RETURN(ERR_BINARY_READ);
  if (size == 0) {
    *bytes = nullptr;
    return 0;
  }
  int64_t remaining = ARCHIVE_BYTES_UNKNOWN;
  ERR_PASS(ArchiveRemainingBytes(stream, &remaining));
  ERR_PASS(ArchiveCheckBytesLeft(remaining, size));
  const size_t total = static_cast<size_t>(size);
  AllocPtr<uint8_t> block;
  // The size is already known to fit in the stream, so a single allocation is enough.
  if (remaining != ARCHIVE_BYTES_UNKNOWN) {
    block.reset(static_cast<uint8_t*>(AllocZeroed(total, 1)));
    if (!block) ERR_RETURN(ERR_OUT_OF_MEMORY);
    ERR_PASS(ArchiveReadBytes(block.get(), total, stream));
  } else {
    size_t done = 0;
    // A size of 150000 grows the block to 65536, 131072 and then 150000 bytes, each step only
    // after the previous chunk was read in full. The first resize starts from an empty holder,
    // where realloc acts as malloc.
    while (done < total) {
      const size_t chunk = std::min(total - done, kByteStringChunk);
      if (!AllocResizeOwned(done + chunk, &block)) ERR_RETURN(ERR_OUT_OF_MEMORY);
      ERR_PASS(ArchiveReadBytes(block.get() + done, chunk, stream));
      done += chunk;
    }
  }
  *bytes = block.release();
  return 0;
}

// The first three fields are numbers and need the byte order conversion; Data4 is a plain byte
// array and goes out as it lies.
int32_t ArchiveWriteGuid(const GUID& guid, FILE* stream) {
  ERR_PASS(ArchiveWriteUInt32(guid.Data1, stream));
  ERR_PASS(WriteLittleEndian(guid.Data2, stream));
  ERR_PASS(WriteLittleEndian(guid.Data3, stream));
  ERR_PASS(ArchiveWriteBytes(guid.Data4, sizeof(guid.Data4), stream));
  return 0;
}

int32_t ArchiveReadGuid(GUID* guid, FILE* stream) {
  // Filled completely before it is copied out, so a failure halfway leaves no mixed GUID.
  GUID read{};
  ERR_PASS(ArchiveReadUInt32(&read.Data1, stream));
  ERR_PASS(ReadLittleEndian(&read.Data2, stream));
  ERR_PASS(ReadLittleEndian(&read.Data3, stream));
  ERR_PASS(ArchiveReadBytes(read.Data4, sizeof(read.Data4), stream));
  *guid = read;
  return 0;
}

// The position is taken before the placeholder is written, so it points at the count itself. A
// stream that cannot tell its position fails before anything is written.
int32_t ArchiveBeginCount(FILE* stream, int32_t* position) {
  const int32_t here = ArchiveTell(stream);
  if (here < 0) ERR_RETURN(ERR_BINARY_WRITE);
  ERR_PASS(ArchiveWriteInt32(0, stream));
  *position = here;
  return 0;
}

// Expects the stream to stand behind the last entry, since that position is restored after the
// count is patched. The chain stops at the first step that fails. The new count has the same four
// bytes as the placeholder, so the entries behind it are untouched.
int32_t ArchiveEndCount(FILE* stream, int32_t position, int32_t result, int32_t count) {
  const int32_t end = ArchiveTell(stream);
  const bool patched = end >= 0 && ArchiveSeek(stream, position, SEEK_SET) == 0 &&
                       ArchiveWriteInt32(result < 0 ? 0 : count, stream) == 0 &&
                       ArchiveSeek(stream, end, SEEK_SET) == 0;
  // The error from writing the entries comes first, so a failed patch does not hide the original
  // cause.
  if (result < 0) ERR_RETURN(result);
  if (!patched) ERR_RETURN(ERR_BINARY_WRITE);
  return 0;
}
