// Splitting a toolpath that holds several operations into one toolpath per
// operation (at its MOPNM text records), grouping the pieces by operation,
// and repeating a toolpath's motion shifted by multiples of an offset.
#pragma once

#include <cstdint>

#include "cls.h"

struct PTRARRAY_t;

// Moves the records into one toolpath per MOPNM record (each piece begins
// with it; records before the first are freed) into *pieces, named after the
// source with the piece's index; the source is destroyed and *toolpath null.
// A toolpath without MOPNM record becomes, whole, the only piece.
// 0; -2 for a null address; -9 for a null toolpath; -7; an array's code (the
// source then keeps the records not yet moved).
[[nodiscard]] int32_t ClsSplitAtMopNames(CLS_t** toolpath, PTRARRAY_t** pieces);
// Splits the toolpath and merges consecutive pieces of the same MOPNM text
// (ClsAppendCls) into groups: *names holds each group's text (an AllocBytes
// block), *groups its toolpath. Free both with ClsFreeGroups.
// 0; -2; -9; the code of a split, array or append.
[[nodiscard]] int32_t ClsGroupByMopName(CLS_t** toolpath, PTRARRAY_t** names, PTRARRAY_t** groups);
// Frees the names and toolpaths of ClsGroupByMopName and both arrays.
void ClsFreeGroups(PTRARRAY_t** names, PTRARRAY_t** groups);
// A copy of record (nodes from toolpath's free ring, not linked in) with a
// GOTO or GOTO with axis point, or an arc centre, moved by shift and a
// CYCLE's expanded motion translated; other records (GOTO4AX/GOTO5AX too)
// copied unchanged. 0; -2 for a null record or out; -7; the translation's code.
[[nodiscard]] int32_t ClsCopyRecordShifted(const CLSToolOp_t* record, const POINT3_t& shift, CLS_t* toolpath,
                                           CLSToolOp_t** out);
// A COLOR marker of the code (from toolpath's free ring) appended to *list.
// 0; -2 for a null list; -7.
[[nodiscard]] int32_t ClsListAppendColor(int32_t code, CLS_t* toolpath, CLSToolOp_t** list);
// Appends count copies of the records from the first to the last position,
// the k-th shifted by k x offset and entered by TRANSFER, ENGAGE and CUT
// onto its first point; the records after the last position stay last.
// GOTO4AX/GOTO5AX records are copied unshifted. count 0 changes nothing.
// 0 (also for null); -2 without a position or for a null offset; the code of
// an allocation or translation (the toolpath then as before).
[[nodiscard]] int32_t ClsRepeatWithOffset(int32_t count, const POINT3_t* offset, CLS_t* toolpath);
