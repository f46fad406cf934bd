// The G-code text of a machining operation with its change stamp.
//
// Record (little-endian): int32 version 1; int32 stamp; int64 n, the number
// of characters + 1; n UTF-16 units, the text and its terminating 0. The
// body is the same without the version.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

struct MOPGCODE_t {
  std::u16string text;
  int32_t stamp = 0;  // UidGetNext
};

// A new object with an empty text and a new stamp into *gcode. 0; -2 for a
// null address; -7.
[[nodiscard]] int32_t GcodeDataCreate(MOPGCODE_t** gcode);
// Frees the object and clears *gcode; null allowed.
void GcodeDataFree(MOPGCODE_t** gcode);

// Empty text, stamp = UidGetNext.
void GcodeDataInit(MOPGCODE_t* gcode);
// Text and stamp of the source.
void GcodeDataCopyInit(MOPGCODE_t* gcode, const MOPGCODE_t* source);
// The source's text; the destination gets a new stamp (UidGetNext).
void GcodeDataAssign(MOPGCODE_t* destination, const MOPGCODE_t* source);

// Writes the record. 0; -2 for a null object or file; -17.
[[nodiscard]] int32_t GcodeDataWrite(const MOPGCODE_t* gcode, FILE* file);
// Reads the record: the version, then the body. 0; -2; -1 for another
// version (nothing more read); -18. A failed read leaves the object as it was.
[[nodiscard]] int32_t GcodeDataRead(MOPGCODE_t* gcode, FILE* file);
// Reads the body. The text is the units before the first 0 of the n read
// (all n when none is 0). A count below 0, or more units than the rest of the
// stream holds, is -18 before anything is allocated for it. 0; -2; -18.
[[nodiscard]] int32_t GcodeDataReadBody(MOPGCODE_t* gcode, FILE* file);
