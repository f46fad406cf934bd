// Whole-toolpath transforms in place, and the arc sampler that the extents,
// the statistics, the crossing searches and the display share.
//
// What each transform touches (a dash: the record stays as it is; radii,
// feeds and angles stay under all of them, except that a uniform scale
// scales the radii too, so that a scaled arc still meets its scaled ends):
//
//   record            rotate            scale           frame / MSYS
//   GOTO, GOTO5AX     point             point           point
//   GOTO with axis    point, tool axis  point           point, tool axis
//   CIRCLE, HPARMS    centre, axis      centre          centre, axis
//   SPARMS            point             point           point, vector
//   CYCLE             nested motion     nested motion   -
//
// Translation moves every position point and every CIRCLE, HPARMS and SPARMS
// centre, and the nested motion of cycles.
#pragma once

#include <cstdint>

#include "array.h"
#include "box.h"
#include "cls.h"

// Adds v to the geometry. 0 (also for a null toolpath); -2 for a null v.
[[nodiscard]] int32_t ClsTranslate(CLS_t* toolpath, const POINT3_t* v);
// Right-handed rotation by angle (radians) about the line through point
// with the unit direction axis (used as given). An angle of 0 returns at
// once. 0; -2 for a null toolpath, point or axis.
[[nodiscard]] int32_t ClsRotateAboutAxis(CLS_t* toolpath, const POINT3_t* point, const POINT3_t* axis, double angle);
// Appends copyCount copies of the motion rotated by 1, 2, ... x angle, then
// the records that followed the last position (closing texts and markers)
// once; 0 copies rotate the toolpath itself. 0 (also for a null toolpath);
// -2 without a position record; a copy's code (the toolpath is then as it
// was).
[[nodiscard]] int32_t ClsRotateCopies(int32_t copyCount, const POINT3_t* point, const POINT3_t* axis, double angle,
                                      CLS_t* toolpath);
// Scales component-wise; a factor <= 0 counts as 1. 0 (also for null).
int32_t ClsScale(CLS_t* toolpath, double sx, double sy, double sz);
// toWorld non-zero: from the frame's local coordinates to world; 0: from
// world to local. Nested cycles are not visited. 0 (also for a null
// toolpath); -2 for a null frame.
[[nodiscard]] int32_t ClsTransformByFrame(int32_t toWorld, const FRAME_t* frame, CLS_t* toolpath);
// Maps the records from the toolpath's MSYS frame to world and makes the
// frame the identity. 0 (also for null).
int32_t ClsMsysToWorld(CLS_t* toolpath);

// Samples the arc from start to end into *points (cleared, or created when
// null): start, N - 1 inner points at equal angles in the plane of the
// centre at the start's in-plane distance, end; N = sqrt(r / (tol / 2)) x
// sweep x 0.75 limited to 5..99, tol the kernel chord tolerance. A start and
// end in one direction give a full circle. *count (may be null) gets N + 1,
// or 0. Null start or end: 0 with nothing done. 0; -2 for a null arc or
// points; -3 when the angle cannot be measured; -7 (the array untouched).
[[nodiscard]] int32_t ClsArcSamplePoints(const CLSCIRCLE_t* arc, const POINT3_t* start, const POINT3_t* end,
                                         int32_t unused, int32_t* count, ARRAY_t** points);
// The box of a CIRCLE record's samples between the nearest positions around
// it (round the ring), mapped from frame (may be null) to world. Any other
// record, or an arc without positions, leaves the box empty. 0; -2 for a
// null box; the sampling's code (box empty).
[[nodiscard]] int32_t ClsArcExtents(const FRAME_t* frame, const CLSToolOp_t* record, BOX_t* box);
