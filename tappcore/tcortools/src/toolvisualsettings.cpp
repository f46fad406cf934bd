/*
 * Sets, copies and archives a display colour. ToolColorRead accepts only the version that
 * ToolColorWrite puts before the three colour bytes, so a change of the layout must be made in
 * both.
 */
#include "toolvisualsettings.h"

#include "archive.h"
#include "error.h"

namespace {
constexpr int32_t kColorVersion = 1;
}  // namespace

void ToolColorInit(COLOR_t* color) { *color = COLOR_t{0, 0, 0}; }

void ToolColorCopy(COLOR_t* target, const COLOR_t* source) { *target = *source; }

void ToolColorAssign(COLOR_t* target, const COLOR_t* source) { *target = *source; }

int32_t ToolColorWrite(const COLOR_t* color, FILE* file) {
  if (color == nullptr || !ArchiveStreamUsable(file)) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ArchiveWriteInt32(kColorVersion, file));
  const uint8_t bytes[3] = {color->r, color->g, color->b};
  ERR_PASS(ArchiveWriteBytes(bytes, sizeof(bytes), file));
  return 0;
}

int32_t ToolColorRead(COLOR_t* color, FILE* file) {
  if (color == nullptr || !ArchiveStreamUsable(file)) ERR_RETURN(ERR_BAD_ARGUMENT);
  int32_t version = 0;
  ERR_PASS(ArchiveReadInt32(&version, file));
  if (version != kColorVersion) ERR_RETURN(ERR_FAILED);
  uint8_t bytes[3];
  // The bytes go to a local array first, so that a short read cannot leave the caller's colour
  // half replaced.
  ERR_PASS(ArchiveReadBytes(bytes, sizeof(bytes), file));
  *color = COLOR_t{bytes[0], bytes[1], bytes[2]};
  return 0;
}
