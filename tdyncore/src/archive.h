// Archive streams: every binary reader and writer moves its bytes through
// these wrappers. They go to the C stream they are given unless a process-wide
// redirect is installed, which then stands for the one archive being read or
// written (for example a buffer in memory) and the stream is not touched.
//
// Fields are stored little-endian, one by one; a short count is a failure:
// ERR_BINARY_READ (-18) for a read, ERR_BINARY_WRITE (-17) for a write. The
// typed helpers below do the byte order and turn short counts into those codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <initializer_list>

#include "mathutil.h"
#include "winguid.h"

class CStreamRedirect {
 public:
  virtual ~CStreamRedirect() = default;
  // As fseek: 0 on success, nonzero on failure.
  virtual int32_t Seek(int32_t offset, int32_t whence) = 0;
  virtual int32_t Tell() = 0;
  // Whole items read / written.
  virtual size_t Read(void* buffer, size_t size, size_t count) = 0;
  virtual size_t Write(const void* buffer, size_t size, size_t count) = 0;
};

// Whole items read / written.
size_t ArchiveRead(void* buffer, size_t size, size_t count, FILE* stream);
size_t ArchiveWrite(const void* buffer, size_t size, size_t count, FILE* stream);
// whence is SEEK_SET, SEEK_CUR or SEEK_END; 0 on success, nonzero on failure.
[[nodiscard]] int32_t ArchiveSeek(FILE* stream, int32_t offset, int32_t whence);
// The position, -1 on failure.
int32_t ArchiveTell(FILE* stream);
CStreamRedirect* ArchiveGetRedirect();
// Installs a redirect (not owned), or goes back to the streams with null.
void ArchiveSetRedirect(CStreamRedirect* redirect);
// Bytes left when the stream cannot tell (a pipe): counts go unchecked.
inline constexpr int64_t ARCHIVE_BYTES_UNKNOWN = -1;
// *remaining = bytes from the current position to the end of the stream, or
// ARCHIVE_BYTES_UNKNOWN; readers check a stored count against it before they
// allocate. 0; -18 when the position cannot be restored after looking.
[[nodiscard]] int32_t ArchiveRemainingBytes(FILE* stream, int64_t* remaining);
// Whether the wrappers may be given the stream: a null stream only while a
// redirect stands for the archive (the C library must never get null).
bool ArchiveStreamUsable(FILE* stream);

// Little-endian fields. 0; -17 / -18 on a short write / read (reported). A
// failed read leaves *value as it was.
[[nodiscard]] int32_t ArchiveWriteBytes(const void* bytes, size_t count, FILE* stream);
[[nodiscard]] int32_t ArchiveReadBytes(void* bytes, size_t count, FILE* stream);
[[nodiscard]] int32_t ArchiveWriteUInt8(uint8_t value, FILE* stream);
[[nodiscard]] int32_t ArchiveReadUInt8(uint8_t* value, FILE* stream);
[[nodiscard]] int32_t ArchiveWriteInt16(int16_t value, FILE* stream);
[[nodiscard]] int32_t ArchiveReadInt16(int16_t* value, FILE* stream);
[[nodiscard]] int32_t ArchiveWriteInt32(int32_t value, FILE* stream);
[[nodiscard]] int32_t ArchiveReadInt32(int32_t* value, FILE* stream);
[[nodiscard]] int32_t ArchiveWriteUInt32(uint32_t value, FILE* stream);
[[nodiscard]] int32_t ArchiveReadUInt32(uint32_t* value, FILE* stream);
[[nodiscard]] int32_t ArchiveWriteInt64(int64_t value, FILE* stream);
[[nodiscard]] int32_t ArchiveReadInt64(int64_t* value, FILE* stream);
[[nodiscard]] int32_t ArchiveWriteDouble(double value, FILE* stream);
[[nodiscard]] int32_t ArchiveReadDouble(double* value, FILE* stream);
// An object id read back from an archive: also raises the id counter past it
// (UidRaiseNext), so objects made after loading never repeat a loaded id.
// An id the counter cannot pass (INT32_MAX) is corrupt: -18, *id unchanged.
// Negative ids (no object) are read and leave the counter alone.
[[nodiscard]] int32_t ArchiveReadUid(int32_t* id, FILE* stream);

// Fixed-length text fields of length characters (length >= 1): 16-bit units,
// low byte first, or one byte a character (codes 0..255). A text read is
// always terminated in its last unit, so a stored text without a terminator
// ends at the field; a narrow text is zero-filled behind its terminator.
// 0; -17 / -18 on a short write / read (the text is then partly read).
[[nodiscard]] int32_t ArchiveWriteWideText(const char16_t* text, int32_t length, FILE* stream);
[[nodiscard]] int32_t ArchiveReadWideText(char16_t* text, int32_t length, FILE* stream);
[[nodiscard]] int32_t ArchiveReadNarrowText(char16_t* text, int32_t length, FILE* stream);
// A stored text of storedLength units (16-bit, or bytes when narrow) into a
// field of fieldLength units: what fits is kept and the rest of the stored
// text read and dropped, so the stream stays in step; the field is zero
// behind what was kept and always ends in 0 in its last unit. Nothing is
// allocated by the stored length. 0; -2 for a null field, fieldLength < 1
// or storedLength < 0; -18 on a short read.
[[nodiscard]] int32_t ArchiveReadWideField(char16_t* field, int32_t fieldLength, int32_t storedLength, FILE* stream);
[[nodiscard]] int32_t ArchiveReadNarrowField(char16_t* field, int32_t fieldLength, int32_t storedLength, FILE* stream);
// The text layouts records have had: 16-bit units or one byte a character.
enum class ArchiveText { Wide, Narrow };
// ArchiveReadWideText or ArchiveReadNarrowText by layout.
[[nodiscard]] int32_t ArchiveReadText(ArchiveText layout, char16_t* text, int32_t length, FILE* stream);
// count zero bytes written / count bytes read and dropped (reserved fields).
// 0; -17 / -18.
[[nodiscard]] int32_t ArchiveWriteZeros(size_t count, FILE* stream);
[[nodiscard]] int32_t ArchiveSkipBytes(size_t count, FILE* stream);

// Runs of fields in the given order; the first failure stops (-17 / -18).
[[nodiscard]] int32_t ArchiveWriteDoubles(std::initializer_list<double> values, FILE* stream);
[[nodiscard]] int32_t ArchiveReadDoubles(std::initializer_list<double*> values, FILE* stream);
[[nodiscard]] int32_t ArchiveWriteInt32s(std::initializer_list<int32_t> values, FILE* stream);
[[nodiscard]] int32_t ArchiveReadInt32s(std::initializer_list<int32_t*> values, FILE* stream);
// A point or vector: x, y, z as three doubles. 0; -17 / -18.
[[nodiscard]] int32_t ArchiveWritePoint(const POINT3_t& point, FILE* stream);
[[nodiscard]] int32_t ArchiveReadPoint(POINT3_t* point, FILE* stream);
// The int32 count (or kind) that leads a list's entry: the list readers have
// always answered a short read of it with -17, which this returns.
[[nodiscard]] int32_t ArchiveReadListCount(int32_t* count, FILE* stream);

// Stored counts are checked against the bytes the stream still holds
// (ArchiveRemainingBytes), so that a corrupt count fails before anything is
// allocated for it.
// 0 when needed bytes fit in remaining (or remaining is unknown); else -18.
[[nodiscard]] int32_t ArchiveCheckBytesLeft(int64_t remaining, int64_t needed);
// Lowers a known remaining count by used bytes (not below 0).
void ArchiveTakeBytes(int64_t* remaining, int64_t used);
// A stored count of entries, each at least entryBytes long: -18 (reported)
// when the stream holds fewer than count x entryBytes bytes, 0 otherwise (and
// when the stream cannot tell its size). Counts of 0 or below pass.
[[nodiscard]] int32_t ArchiveCheckCount(FILE* stream, int64_t count, int64_t entryBytes);
// A stored byte string of size bytes into a new block (AllocBytes, the
// caller frees it with AllocFree; null for size 0). A negative size or one
// beyond what the stream holds is -18 before anything is allocated; a stream
// that cannot tell its size (a pipe) gets the block grown as the bytes
// arrive, in chunks of at most 64 KiB. 0; -2 for a null output; -7; -18 on a
// short read (nothing handed out, *bytes unchanged).
[[nodiscard]] int32_t ArchiveReadByteString(int32_t size, FILE* stream, uint8_t** bytes);

// A GUID field by field: Data1 uint32, Data2 and Data3 uint16, Data4 8 bytes.
// 0; -17 / -18 (a failed read leaves *guid as it was).
[[nodiscard]] int32_t ArchiveWriteGuid(const GUID& guid, FILE* stream);
[[nodiscard]] int32_t ArchiveReadGuid(GUID* guid, FILE* stream);

// Counted lists written before their count is known: ArchiveBeginCount
// writes a placeholder count of 0 and gives its position; ArchiveEndCount
// seeks back, writes the count there and returns to the end. After a failed
// write of the entries (result < 0) it sets the count back to 0 and passes
// result on. 0; -17 (also for a stream that cannot seek).
[[nodiscard]] int32_t ArchiveBeginCount(FILE* stream, int32_t* position);
[[nodiscard]] int32_t ArchiveEndCount(FILE* stream, int32_t position, int32_t result, int32_t count);
