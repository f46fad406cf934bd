// Simulation metadata of a machining operation: the colour in which the cut
// simulation paints the operation's cuts and two flags, the simulation flag
// and the clash flag that the holder and shank check sets.
//
// Record (little-endian): int32 version (2 when written); r, g, b, one byte
// each; int32 flags. Version 1 holds the colour bytes alone.
#pragma once

#include <cstdint>
#include <cstdio>

#include "color.h"
#include "owned.h"

// Bits of MOPSIMMETA_t::simFlags.
inline constexpr uint32_t SIMMETA_FLAG = 0x1;   // the simulation flag
inline constexpr uint32_t SIMMETA_CLASH = 0x2;  // a clash of the holder or shank was found

struct MOPSIMMETA_t {
  COLOR_t color;
  uint32_t simFlags;
};

// A zeroed record into *meta. 0; -2 for a null address; -7.
[[nodiscard]] int32_t SimMetaCreate(MOPSIMMETA_t** meta);
// Frees the record and clears *meta; null allowed.
void SimMetaFree(MOPSIMMETA_t** meta);
using SimMetaPtr = Owned<MOPSIMMETA_t, SimMetaFree>;

// The colour (black for null) and bit 0 set to the flag; the other bits stay.
void SimMetaInit(MOPSIMMETA_t* meta, const COLOR_t* color, bool flag);
// Colour 0, flags 0.
void SimMetaClear(MOPSIMMETA_t* meta);
// Colour and flags of source.
void SimMetaCopy(MOPSIMMETA_t* destination, const MOPSIMMETA_t* source);
bool SimMetaGetFlag(const MOPSIMMETA_t* meta);
void SimMetaSetFlag(MOPSIMMETA_t* meta, bool flag);
bool SimMetaGetClash(const MOPSIMMETA_t* meta);
void SimMetaSetClash(MOPSIMMETA_t* meta, bool clash);
// The colour packed as r + g * 256 + b * 65536; 0 for null (no metadata).
uint32_t SimMetaGetPackedColor(const MOPSIMMETA_t* meta);

// Writes the version 2 record. 0; -2 for a null record or file; -17.
[[nodiscard]] int32_t SimMetaWrite(const MOPSIMMETA_t* meta, FILE* file);
// Reads the version, then the record of that version (version 1 keeps the
// flags). 0; -2; -1 for another version (nothing more read); -18. A failed
// read leaves the record as it was.
[[nodiscard]] int32_t SimMetaRead(MOPSIMMETA_t* meta, FILE* file);
// The three colour bytes alone. 0; -2; -18 (the record as it was).
[[nodiscard]] int32_t SimMetaReadColor(MOPSIMMETA_t* meta, FILE* file);
// The version 2 record without its version. 0; -2; -18 (the record as it was).
[[nodiscard]] int32_t SimMetaReadBody(MOPSIMMETA_t* meta, FILE* file);
