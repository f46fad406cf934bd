/*
 * Copies the hole-making settings object and moves it to and from a binary stream as a version
 * number followed by five 4-byte values. Write and Read must keep the same field order and widths,
 * because the record holds no names or lengths. Both check the stream first and stop at the first
 * archive call that fails.
 */
#include "typedmopdata.h"

#include <bit>
#include <new>

#include "archive.h"
#include "error.h"

namespace {

constexpr int32_t HOLE_MAKING_VERSION = 1;
constexpr uint64_t LOW_HALF = 0xFFFFFFFFu;

}  // namespace

CTypedMOpData* CHoleMakingMOpData::Clone() const {
  auto* copy = new (std::nothrow) CHoleMakingMOpData(*this);
  if (copy == nullptr) ErrorReport(ERR_OUT_OF_MEMORY, __FILE__, __LINE__);
  return copy;
}

int32_t CHoleMakingMOpData::Write(FILE* file) const {
  if (!ArchiveStreamUsable(file)) ERR_RETURN(ERR_FILE_OPEN);
  const auto setting4Low = static_cast<uint32_t>(std::bit_cast<uint64_t>(setting4) & LOW_HALF);
  ERR_PASS(ArchiveWriteInt32(HOLE_MAKING_VERSION, file));
  ERR_PASS(ArchiveWriteInt32(setting1, file));
  ERR_PASS(ArchiveWriteInt32(setting2 ? 1 : 0, file));
  ERR_PASS(ArchiveWriteInt32(setting3, file));
  ERR_PASS(ArchiveWriteUInt32(setting4Low, file));
  ERR_PASS(ArchiveWriteInt32(setting5 ? 1 : 0, file));
  return 0;
}

int32_t CHoleMakingMOpData::Read(FILE* file) {
  if (!ArchiveStreamUsable(file)) ERR_RETURN(ERR_FILE_OPEN);
  int32_t version = 0;
  ERR_PASS(ArchiveReadInt32(&version, file));
  if (version != HOLE_MAKING_VERSION) ERR_RETURN(ERR_BINARY_READ);
  // Each value lands in a temporary first: a 4-byte value never goes over a
  // 1-byte field, and a short read leaves every field as it was.
  int32_t value1 = 0;
  uint32_t flag2 = 0;
  int32_t value3 = 0;
  uint32_t setting4Low = 0;
  uint32_t flag5 = 0;
  ERR_PASS(ArchiveReadInt32(&value1, file));
  ERR_PASS(ArchiveReadUInt32(&flag2, file));
  ERR_PASS(ArchiveReadInt32(&value3, file));
  ERR_PASS(ArchiveReadUInt32(&setting4Low, file));
  ERR_PASS(ArchiveReadUInt32(&flag5, file));
  setting1 = value1;
  // Only the low byte decides: 0x00000100 reads as false, 0x00000001 as true.
  setting2 = (flag2 & 0xFF) != 0;
  setting3 = value3;
  // The default 3.0 has the bit pattern 0x4008000000000000, so Write stores 0 for it, and reading
  // that 0 into a fresh object gives 3.0 again.
  setting4 = std::bit_cast<double>((std::bit_cast<uint64_t>(setting4) & ~LOW_HALF) | setting4Low);
  setting5 = (flag5 & 0xFF) != 0;
  return 0;
}
