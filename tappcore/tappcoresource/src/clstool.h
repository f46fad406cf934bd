// A toolpath brought in line with a tool after the fact: the tool stamped
// into the header and the CUTTER, LOADTL and TLDATA records, the prologue
// rebuilt for another tool, the motion moved by the tool's Z offset, a
// mill's corner radius or a turning insert's nose offset, and the tool axes
// of a rotary operation checked against the machine or turned into the
// machine's rotary angles. Each works on one toolpath in place.
#pragma once

#include <cstdint>

#include "cls.h"
#include "machine.h"

struct MILLTOOL_t;
struct MOP_t;
struct TOOL_t;
struct TURNTOOL_t;

// With a tool: the header's tool name (128 characters kept), radius and
// the three values after it, and the parameter texts of the first CUTTER,
// LOADTL and TLDATA records as the prologue writes them (the values after
// the header's fourth stay). With an operation name: the first PPRINT record
// whose text holds "OPERATION" becomes "OPERATION: name". 0; -9 for a null
// toolpath; -7 (the texts stamped so far stay).
[[nodiscard]] int32_t ClsSetTool(const char16_t* operationName, const TOOL_t* tool, CLS_t* toolpath);
// Puts a new prologue of the tool, in the unit of the first MODE record, in
// place of the records before the first MOTION/START marker (in front of the
// whole ring without a marker); the new prologue ends with its own
// MOTION/START, so the toolpath then holds two. The header stays. 0; -9 for
// a null tool or toolpath; the prologue builder's code (the toolpath then
// stays as it was).
[[nodiscard]] int32_t ClsRebuildPrologue(const char16_t* toolName, const TOOL_t* tool, CLS_t* toolpath);
// Moves GOTO, CIRCLE, HPARMS and SPARMS records up by the tool's Z offset,
// GOTO records with a tool axis along their axis, and the motion of cycles;
// GOTO4AX/GOTO5AX records stay. Nothing for a null tool or toolpath or an
// offset of 1e-14 or less.
void ClsApplyToolZOffset(const TOOL_t* tool, CLS_t* toolpath);
// Moves the motion by the mill's corner radius (negated with negate): up for
// GOTO, CIRCLE, HPARMS and SPARMS, along the tool axis for the positions
// with one (a GOTO4AX/GOTO5AX's machine position along its machine axis).
// Cycles stay. Nothing for a null toolpath or mill or a radius of 1e-14 or
// less. 0.
int32_t ClsShiftByCornerRadius(int32_t negate, const MILLTOOL_t* mill, CLS_t* toolpath);
// The offset ClsShiftByCornerRadius gives the record's point into *offset;
// (0, 0, 0) for other records. Nothing for a null offset.
void ClsCornerOffsetVector(int32_t negate, const MILLTOOL_t* mill, const CLSToolOp_t* record, POINT3_t* offset);
// Moves the toolpath by the insert's nose offset for the operation's
// reference type and gives the offset in *offset (may be null; (0, 0, 0)
// when nothing moved). Nothing with skip, for an operation of type 401, a
// null operation, tool or toolpath, or a nose radius of 1e-14 or less. 0;
// the code of the offset or the translation.
[[nodiscard]] int32_t ClsApplyNoseOffset(int32_t skip, const MOP_t* operation, const TURNTOOL_t* tool, POINT3_t* offset,
                                         CLS_t* toolpath);
// The tool axes of a rotary operation's GOTO with tool axis and GOTO4AX/
// GOTO5AX records on a machine with one or two rotary axes: each must be a
// unit vector (squared length above 0.999) at a right angle to the first
// rotary axis (|dot| below 0.001). 0 (also when there is nothing to test:
// no machine, operation, toolpath or tool, another machine type, turning and
// hole-making operations, types 151, 152, 302, 303); -19 for an axis that
// fails.
[[nodiscard]] int32_t ClsCheckToolAxes(const MACHINE_t* machine, const MOP_t* operation);
// Replaces every GOTO with tool axis of the operation's toolpath, in place,
// by a GOTO4AX/GOTO5AX record with the machine's rotary angles (solved from
// the toolpath's MSYS frame with the pivot length of the CL output, the
// machine's last angles updated) and its machine position and axis. 0 (also
// for a null machine or operation and the operations ClsCheckToolAxes
// passes over); -2 for an operation without toolpath or tool; -7 (the
// records converted so far stay converted).
[[nodiscard]] int32_t ClsConvertAxisMovesTo5Ax(MACHINE_t* machine, const MOP_t* operation);
