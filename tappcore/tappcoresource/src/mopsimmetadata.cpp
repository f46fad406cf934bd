/*
 * Keeps one colour and a word of flag bits for a machining operation and moves them to and from a
 * binary stream. The flag setters share one bit helper. The reader takes a version number first
 * and hands over to a body reader or a colour-only reader, and both decode the three colour bytes
 * through the same helper. An error code from a stream call travels up through ERR_PASS and ends
 * the read or write at that step.
 */
#include "mopsimmetadata.h"

#include "alloc.h"
#include "archive.h"
#include "error.h"

namespace {

constexpr int32_t SIMMETA_VERSION = 2;
constexpr int32_t SIMMETA_VERSION_COLOR_ONLY = 1;

void SetBit(MOPSIMMETA_t* meta, uint32_t bit, bool on) {
  if (meta == nullptr) return;
  // The other bits survive: with simFlags 3, switching bit 1 off gives 3 & ~1 = 2, so a recorded
  // clash outlives a change of the simulation flag.
  meta->simFlags = on ? (meta->simFlags | bit) : (meta->simFlags & ~bit);
}

int32_t ReadColorBytes(COLOR_t* color, FILE* file) {
  uint8_t bytes[3] = {};
  // The bytes land in a local array first, so a short read returns before *color is touched.
  ERR_PASS(ArchiveReadBytes(bytes, sizeof bytes, file));
  *color = COLOR_t{bytes[0], bytes[1], bytes[2]};
  return 0;
}

}  // namespace

int32_t SimMetaCreate(MOPSIMMETA_t** meta) {
  if (meta == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  auto* created = static_cast<MOPSIMMETA_t*>(AllocZeroed(1, sizeof(MOPSIMMETA_t)));
  if (created == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  *meta = created;
  return 0;
}

void SimMetaFree(MOPSIMMETA_t** meta) {
  if (meta == nullptr) return;
  AllocFree(*meta);
  *meta = nullptr;
}

void SimMetaInit(MOPSIMMETA_t* meta, const COLOR_t* color, bool flag) {
  if (meta == nullptr) return;
  meta->color = color != nullptr ? *color : COLOR_t{};
  SetBit(meta, SIMMETA_FLAG, flag);
}

void SimMetaClear(MOPSIMMETA_t* meta) {
  if (meta != nullptr) *meta = MOPSIMMETA_t{};
}

void SimMetaCopy(MOPSIMMETA_t* destination, const MOPSIMMETA_t* source) {
  if (destination == nullptr || source == nullptr) return;
  destination->color = source->color;
  destination->simFlags = source->simFlags;
}

bool SimMetaGetFlag(const MOPSIMMETA_t* meta) { return meta != nullptr && (meta->simFlags & SIMMETA_FLAG) != 0; }
void SimMetaSetFlag(MOPSIMMETA_t* meta, bool flag) { SetBit(meta, SIMMETA_FLAG, flag); }
bool SimMetaGetClash(const MOPSIMMETA_t* meta) { return meta != nullptr && (meta->simFlags & SIMMETA_CLASH) != 0; }
void SimMetaSetClash(MOPSIMMETA_t* meta, bool clash) { SetBit(meta, SIMMETA_CLASH, clash); }

uint32_t SimMetaGetPackedColor(const MOPSIMMETA_t* meta) {
  return meta == nullptr ? 0 : ColorToPacked(&meta->color);
}

int32_t SimMetaWrite(const MOPSIMMETA_t* meta, FILE* file) {
  if (meta == nullptr || !ArchiveStreamUsable(file)) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ArchiveWriteInt32(SIMMETA_VERSION, file));
  const uint8_t color[3] = {meta->color.r, meta->color.g, meta->color.b};
  ERR_PASS(ArchiveWriteBytes(color, sizeof color, file));
  ERR_PASS(ArchiveWriteUInt32(meta->simFlags, file));
  return 0;
}

int32_t SimMetaRead(MOPSIMMETA_t* meta, FILE* file) {
  if (meta == nullptr || !ArchiveStreamUsable(file)) ERR_RETURN(ERR_BAD_ARGUMENT);
  int32_t version = 0;
  ERR_PASS(ArchiveReadInt32(&version, file));
  if (version == SIMMETA_VERSION) ERR_PASS(SimMetaReadBody(meta, file));
  else if (version == SIMMETA_VERSION_COLOR_ONLY) ERR_PASS(SimMetaReadColor(meta, file));
  else ERR_RETURN(ERR_FAILED);
  return 0;
}

int32_t SimMetaReadColor(MOPSIMMETA_t* meta, FILE* file) {
  if (meta == nullptr || !ArchiveStreamUsable(file)) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ReadColorBytes(&meta->color, file));
  return 0;
}

int32_t SimMetaReadBody(MOPSIMMETA_t* meta, FILE* file) {
  if (meta == nullptr || !ArchiveStreamUsable(file)) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Colour and flags are gathered in a temporary and assigned together, so a stream that ends
  // between them cannot leave a new colour beside old flags.
  MOPSIMMETA_t read{};
  ERR_PASS(ReadColorBytes(&read.color, file));
  ERR_PASS(ArchiveReadUInt32(&read.simFlags, file));
  *meta = read;
  return 0;
}
