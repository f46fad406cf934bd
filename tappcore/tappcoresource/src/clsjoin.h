// Joining toolpaths and link moves: one toolpath's motion copied onto the end
// of another with a link from the one's end to the other's start (a retract,
// a transfer at a safe height and an engage; around a rotary axis for motion
// with tool axes), the move to the machine's tool-change point, and the feed
// changes inserted a distance into a move and taken out again.
//
// Records are appended at the end of the target; a failure returns its code
// at once and the records appended before it stay.
#pragma once

#include <cstdint>

#include "cls.h"
#include "machine.h"

// Copies the source's records from its first to its last position record
// (both included) onto the end of the target. Before the first GOTO or GOTO
// with tool axis: the marker *code (when code is given), the link from the
// target's last position (none when the target has none) at the higher of
// the two heights, and a CUT marker. A record met before that first GOTO (a
// GOTO4AX/GOTO5AX start) gets the marker *code before it. The source stays
// unchanged. 0 (also for a null source); -2 for a source without position
// record or a null target; the first failing code.
[[nodiscard]] int32_t ClsAppendCls(const int32_t* code, const CLS_t* source, CLS_t* target);
// The same; a first GOTO with tool axis is linked around the rotary line
// (point, direction) at the clearance radius (ClsRotaryLinkMove).
[[nodiscard]] int32_t ClsAppendClsRotary(const int32_t* code, const POINT3_t* axisPoint, const POINT3_t* axisDirection,
                                         double clearance, const CLS_t* source, CLS_t* target);

// Retract above from, transfer over to, engage down at the given height:
// RETRACT marker, GOTO (from x, y, height), TRANSFER marker, GOTO (to x, y,
// height), ENGAGE marker, GOTO to. Nothing when the points lie within 1e-6 in
// XY. 0; -2 for a null argument; the first failing append's code.
[[nodiscard]] int32_t ClsLinkMove(const POINT3_t* from, const POINT3_t* to, double height, CLS_t* toolpath);
// A GOTO to the target when it lies more than 1e-6 from *current and a
// toolpath is given; *current becomes the target unless the append fails.
// 0; -2 for a null point; the append's code.
[[nodiscard]] int32_t ClsAppendGotoIfMoved(POINT3_t* current, const POINT3_t* target, CLS_t* toolpath);
// RAPID and a GOTO to the machine's tool-change point; nothing for a point at
// the origin (each coordinate within 1e-14), no GOTO when nine times its
// distance from the origin is at most 1e-6, nothing for a null toolpath.
// 0; -9 for a null machine; the first failing append's code.
[[nodiscard]] int32_t ClsAppendToolChangeMove(const MACHINE_t* machine, CLS_t* toolpath);
// The link between two pieces of motion around the rotary line L (point,
// direction) at the clearance radius: RETRACT marker, the clearance point
// above from; a TRANSFER marker and nine intermediate positions turning the
// short way round L (none when both lie in one direction from L); the
// clearance point above to, ENGAGE marker, to. Positions carry the radial
// direction as tool axis. Nothing when from and to coincide in position and
// direction. 0; -2 for a null argument; -3 for a point on L or a direction
// without length (nothing appended); the first failing append's code.
[[nodiscard]] int32_t ClsRotaryLinkMove(const POINT3_t* axisPoint, const POINT3_t* axisDirection, double clearance,
                                        const POINT3_t* from, const POINT3_t* to, CLS_t* toolpath);

// Splits the move that starts at a GOTO or GOTO with tool axis the distance
// along it and changes the feed there: a GOTO at the split point (node flag
// CLS_FLAG_SPLIT) and a FEED CHANGE with the factor after the move's last
// CIRCLE or FEED CHANGE record (after the record itself on a straight move
// without them); an arc gets a flagged copy of its CIRCLE after them, so that
// the first part ends at the split point and the copy carries the rest. 0;
// -2 for a null toolpath, a record that is no GOTO or GOTO with tool axis, a
// move without end, or a distance outside the move (below 0 or beyond its
// length): the toolpath is then unchanged; -3 for an arc of no radius; the
// allocation's code (nothing inserted).
[[nodiscard]] int32_t ClsInsertFeedChangeAt(CLSToolOp_t* record, double distance, double factor, CLS_t* toolpath);
// Takes every FEED CHANGE record out, in ring order. When the position
// record nearest before it is a split point (CLS_FLAG_SPLIT) that goes too,
// with the last flagged CIRCLE between the FEED CHANGE and the next position
// (the copied rest of a split arc). Positions that other code made stay.
// Removed records go to the free ring. 0; -2 for a null toolpath.
[[nodiscard]] int32_t ClsRemoveFeedChanges(CLS_t* toolpath);
