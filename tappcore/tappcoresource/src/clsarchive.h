// The binary toolpath archive: the stored form of one toolpath inside the
// operation files, a header, a record count and the records in ring order,
// each a type number followed by its payload's fields. It carries no magic
// and no version: the caller knows the version from its own file format.
// Written in version 5; read in versions 1 to 5 (16-bit texts) and in the
// narrow layouts of the oldest operation files (one byte a character).
//
// Fields are little-endian, one after the other without padding. A text read
// always ends inside its field: a stored text that fills the field loses its
// last unit to the terminator, one wider than the field is cut to it.
//
// Readers hand over a new toolpath (the stored id kept) only on success, and
// leave the stream just after the archive; on failure nothing read stays
// allocated and *out is untouched. The MOTION/START text record is not
// stored: a reader puts exactly one right before the first motion record.
#pragma once

#include <cstdint>
#include <cstdio>

#include "cls.h"

// Writes the toolpath in version 5: records of the types without a layout
// (FEDSET, STKBOX, TLCHPT, DWELL, THREAD, ROTABL, type 16, EXTRUSION and
// unknown numbers) and MOTION/START text records are left out and not
// counted; the count is filled in once the records are written. 0 (nothing
// written for a null toolpath); -2 for a stream that cannot be used; -17 on
// a short write (the count then stays 0 and the caller discards the file);
// the code of MopInfoWrite.
[[nodiscard]] int32_t ClsWriteArchive(const CLS_t* toolpath, FILE* stream);
// A CYCLE record's expanded motion: a count, then its GOTO, GOTO with tool
// axis, GOTO4AX/GOTO5AX and COLOR records in version-5 layout; the count 0
// for a null toolpath. 0; -2 as above; -17.
[[nodiscard]] int32_t ClsWriteNestedArchive(FILE* stream, const CLS_t* nested);

// The reader of the version: 2 to 5 their own, any other value version 1.
[[nodiscard]] int32_t ClsReadArchive(FILE* stream, int32_t version, CLS_t** out);
// 0; -2 for a null out or a stream that cannot be used; -7; -18 on a short
// read; the code of a nested read, of the MOTION/START append or of
// MopInfoRead. Unknown type numbers read nothing more and make no record.
[[nodiscard]] int32_t ClsReadArchiveV1(FILE* stream, CLS_t** out);
[[nodiscard]] int32_t ClsReadArchiveV2(FILE* stream, CLS_t** out);
[[nodiscard]] int32_t ClsReadArchiveV3(FILE* stream, CLS_t** out);
[[nodiscard]] int32_t ClsReadArchiveV4(FILE* stream, CLS_t** out);
[[nodiscard]] int32_t ClsReadArchiveV5(FILE* stream, CLS_t** out);
// A CYCLE record's expanded motion into *out (null first; stays null for a
// count of 0, an empty toolpath for a negative count): a new toolpath with a
// new id and the parent's MSYS frame. 0; -2; -7; -18.
[[nodiscard]] int32_t ClsReadNestedArchive(FILE* stream, const FRAME_t* parentMsys, CLS_t** out);

// The narrow version-1 layout: the records of version 1 with their texts one
// byte a character (the byte's value is the code unit).
[[nodiscard]] int32_t ClsReadLegacyV1(FILE* stream, CLS_t** out);
// The early narrow layout: PAINT records kept as PAINT, DWELL (type 20),
// texts with stored lengths (type -6); its type 13 is read and dropped.
[[nodiscard]] int32_t ClsReadLegacyEarly(FILE* stream, CLS_t** out);
// The narrow version-1 layout with every text's bytes copied as they lie
// into the start of its 16-bit field (two bytes a unit, low byte first), as
// files that stored the first bytes of 16-bit texts need. The first reads the
// file itself (a stream redirect is passed by), the second goes through the
// archive wrappers.
[[nodiscard]] int32_t ClsReadLegacyV1Raw(FILE* stream, CLS_t** out);
[[nodiscard]] int32_t ClsReadStreamV1Raw(FILE* stream, CLS_t** out);
