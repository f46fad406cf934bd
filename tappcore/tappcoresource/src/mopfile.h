// The operation record file: one machining operation as a record of a
// binary stream that the caller has opened and positioned, with the small
// flag and count blocks that stand beside such records. The record has no
// version field: the caller's document says which layout it holds.
//
// Layout 13 (and 12, the one before it without the surface set and without
// the instancing section) stores what the earlier versions of the record
// stored: the head texts as whole UTF-16 arrays, the class section with the
// parameter blocks as byte images between reserves of 0x30 bytes, and the
// toolpath archive. Layout 14 is layout 13 with nothing left out: the surface
// groups of milling operations, the whole cut parameters of the set-up,
// pattern and instancing types and the turning blocks.
//
// Integers are int32 and reals f64, little-endian; a reserve of n bytes is n
// bytes of 0x30 that readers skip.
#pragma once

#include <cstdint>
#include <cstdio>

#include "mop.h"

// Bytes of the fixed head of every layout: stamp, name, type, comment, part
// number, extra text and extra code.
inline constexpr int32_t MOP_RECORD_HEAD_BYTES = 3674;

// Writers: mop in layout 14, 13 or 12, then the toolpath section (int32 1
// and the toolpath archive when withToolpath is set and the operation has a
// toolpath, else int32 0). toolIndex is the caller's key of the tool, which
// the record only carries. 0; -2 for a null operation or a stream that
// cannot be used; -9 (before anything is written) when a block the class
// stores is missing; -17 at the first short write, the bytes written so far
// left in the stream; the codes of the region, surface and toolpath writers.
[[nodiscard]] int32_t MopWrite(FILE* file, int32_t withToolpath, const MOP_t* mop, int32_t toolIndex);
[[nodiscard]] int32_t MopWriteLayout13(FILE* file, int32_t withToolpath, const MOP_t* mop, int32_t toolIndex);
[[nodiscard]] int32_t MopWriteLayout12(FILE* file, int32_t withToolpath, const MOP_t* mop, int32_t toolIndex);

// Readers of what the writers write: a new operation into *out with the
// blocks of its class, a new snapshot record and the toolpath when
// keepToolpath is set (one read is dropped otherwise). *toolIndex is -1
// first and receives the record's key for the classes that store one. A
// child count is read and not kept: the caller stores the children. 0; -2
// for a null stream, toolIndex or out; -7; -18 on a short read; the codes of
// the region, surface and toolpath readers. On failure the partly read
// operation is freed and *out is untouched.
[[nodiscard]] int32_t MopReadLayout14(FILE* file, int32_t keepToolpath, int32_t* toolIndex, MOP_t** out);
[[nodiscard]] int32_t MopReadLayout13(FILE* file, int32_t keepToolpath, int32_t* toolIndex, MOP_t** out);
[[nodiscard]] int32_t MopReadLayout12(FILE* file, int32_t keepToolpath, int32_t* toolIndex, MOP_t** out);

// The flag block: int32 2, then bits 2 and 1 of the operation's flags as
// int32 0 or 1. 0; -9 for a null file or operation; -17.
[[nodiscard]] int32_t MopWriteFlagBlock(FILE* file, const MOP_t* mop);
// Reads an int32 count n: nothing more below 1; for 1 one int32 whose
// lowest bit becomes bit 2 of flags; from 2 on two int32 for bits 2 and 1
// (further values are not read). Other bits stay. 0; -9 for a null file or
// operation; -18.
[[nodiscard]] int32_t MopReadFlagBlock(FILE* file, MOP_t* mop);
// The number of operations of the ring as one int32 (0 for null). 0; -17.
[[nodiscard]] int32_t MopWriteListCount(FILE* file, const RING_t* ops);

// ---- Older layouts 1 to 11 ------------------------------------------------------------------------
// Readers of the records earlier versions wrote, each into a new operation
// with today's blocks: narrow texts widened, retired type codes renumbered,
// shorter blocks filling the start of today's images, old feed records
// converted field by field. items (may be null: the items are then read and
// dropped) receives the item list of layouts 1 to 7, emptied first; its
// element size must be 4 or 16 as the layout stores. *toolIndex receives the
// record's tool key; layouts 5 and 8 to 11 set it to -1 first. 0; -2 for a
// null stream, toolIndex or out, or items of another element size; -7; -18
// on a short read or an item count beyond the stream; the codes of the
// region, surface and toolpath readers. On failure the partly read operation
// is freed, *out is untouched and the stream stays where the read failed.
[[nodiscard]] int32_t MopReadLayout1(FILE* file, int32_t keepToolpath, int32_t* toolIndex, ARRAY_t* items,
                                     MOP_t** out);
[[nodiscard]] int32_t MopReadLayout2(FILE* file, int32_t keepToolpath, int32_t* toolIndex, ARRAY_t* items,
                                     MOP_t** out);
[[nodiscard]] int32_t MopReadLayout3(FILE* file, int32_t keepToolpath, int32_t* toolIndex, ARRAY_t* items,
                                     MOP_t** out);
[[nodiscard]] int32_t MopReadLayout4(FILE* file, int32_t keepToolpath, int32_t* toolIndex, ARRAY_t* items,
                                     MOP_t** out);
// Keeps its toolpath always.
[[nodiscard]] int32_t MopReadLayout5(FILE* file, int32_t* toolIndex, ARRAY_t* items, MOP_t** out);
// Items of 4 bytes up to document version 5.0, of 16 after it.
[[nodiscard]] int32_t MopReadLayout6(FILE* file, double documentVersion, int32_t keepToolpath, int32_t* toolIndex,
                                     ARRAY_t* items, MOP_t** out);
// unused is not read.
[[nodiscard]] int32_t MopReadLayout7(FILE* file, double unused, int32_t keepToolpath, int32_t* toolIndex,
                                     ARRAY_t* items, MOP_t** out);
[[nodiscard]] int32_t MopReadLayout8(FILE* file, int32_t keepToolpath, int32_t* toolIndex, MOP_t** out);
[[nodiscard]] int32_t MopReadLayout9(FILE* file, int32_t keepToolpath, int32_t* toolIndex, MOP_t** out);
[[nodiscard]] int32_t MopReadLayout10(FILE* file, int32_t keepToolpath, int32_t* toolIndex, MOP_t** out);
[[nodiscard]] int32_t MopReadLayout11(FILE* file, int32_t keepToolpath, int32_t* toolIndex, MOP_t** out);
