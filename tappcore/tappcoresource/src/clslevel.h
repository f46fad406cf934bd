// Walks of a toolpath by level and by motion kind: the lowest cutting value
// of each Z level (ZLEVEL markers, code 201, open a level that runs to the
// next one or to the end), and the split of the motion into point runs, one
// per stretch of one motion kind.
#pragma once

#include <cstdint>

#include "array.h"
#include "cls.h"
#include "machine.h"
#include "mop.h"

// The value that stands for "no contribution": the most negative double.
constexpr double CLS_LEVEL_NONE = -1.7976931348623157e308;

// The next level after *cursor (null: from the first record): *marker its
// ZLEVEL marker, *flag 1, *lowest the lowest contribution of its records or
// CLS_LEVEL_NONE, and *cursor its last record (the marker itself for an
// empty level), where the next call goes on, so that every marker is
// visited once. Contributions: the Z of a GOTO while the motion kind (from
// the motion markers and PAINT COLOR records, 1 at the marker) is 1, 13, 14
// or 15; for an operation of axis group 1 and a machine, while the kind is
// 1, the distance of a GOTO-with-axis record, or of a GOTO5AX record with
// flags 0, from the machine's first rotary axis. 1 when a level was found,
// else 0. Outputs may be null; `unused` is not read.
int32_t ClsNextZLevelBottom(const MOP_t* op, const MACHINE_t* machine, const CLS_t* toolpath, int32_t unused,
                            CLSToolOp_t** marker, int32_t* flag, CLSToolOp_t** cursor, double* lowest);
// Appends the lowest value of every level with a contribution, in order, to
// values (an array of doubles). 0 (also for a null toolpath); -2 for a null
// array when there are levels; the append's code.
[[nodiscard]] int32_t ClsZLevelBottoms(const MOP_t* op, const MACHINE_t* machine, const CLS_t* toolpath,
                                       ARRAY_t* values);

// Splits the motion into traces (TRACE_t, one vertex per world point: the
// positions mapped through the MSYS frame and the samples of each CIRCLE
// record), a new trace starting wherever a motion marker changes the kind;
// traces gets each trace and kinds (int32 elements) its kind. Both are
// emptied first (their contents are not freed); the caller owns the traces.
// 0; -2 for a null argument; a ring's or sampling's code, with both outputs
// empty and nothing left allocated.
[[nodiscard]] int32_t ClsSplitByMotionKind(const CLS_t* toolpath, PTRARRAY_t* traces, ARRAY_t* kinds);
