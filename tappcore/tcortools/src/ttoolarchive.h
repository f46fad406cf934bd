// Turning-tool records. They go to and come from the C stream itself with
// fwrite and fread, never through an archive redirect. Layout, little-endian,
// unpadded, texts as 16-bit units (5310 bytes):
//      0 int32 id                    2850 notes, 1024 units
//      4 name, 129 units             4898 float64 noseRadius, icSize, thickness,
//    262 text, 1024 units                 grooveWidth, grooveDepth, width, length,
//   2310 int32 extra1                     threadHeight, insertAngle, rotation,
//   2314 int32 customCode                 holderAngle, frontAngle
//   2318 int32 insertCode            4994 int32 adjustRegister, cutcomRegister,
//   2322 int32 number                     orientation, referenceSide
//   2326 int32 extra2                5010 float64 zOffset
//   2330 comment, 258 units          5018 24 float64 reserved, 0
//   2846 int32 coolant               5210 25 int32 reserved, 0
// The older 8-bit layout (2952 bytes, read only): 97 bytes skipped, the
// fields from id to referenceSide with name, text, comment and notes as one
// byte a character (129, 1024, 258, 1024), no zOffset, then 23 float64 and
// 24 int32 skipped.
//
// The readers re-derive the tool through TToolSet with the values read, so
// its outline is rebuilt, and keep the stored id. Texts read without a
// terminator end at the field.
#pragma once

#include <cstdint>
#include <cstdio>

#include "ttool.h"

inline constexpr int32_t TTOOL_RECORD_BYTES = 5310;
inline constexpr int32_t TTOOL_NARROW_RECORD_BYTES = 2952;

// 0, also for a null tool (nothing written); -2 null file; -17 short write.
[[nodiscard]] int32_t TToolWrite(FILE* file, const TURNTOOL_t* tool);
// *tool = a new tool read from the record; version is not used. 0; -2 null
// file or out pointer; -7; -18 short read or a corrupt id; TToolSet's codes.
// *tool is set only on success.
[[nodiscard]] int32_t TToolRead(double version, FILE* file, TURNTOOL_t** tool);
// The same for the 8-bit layout; the tool's zOffset is 0.
[[nodiscard]] int32_t TToolReadNarrow(double version, FILE* file, TURNTOOL_t** tool);
