// Transforms and height edits of traces: moving, turning, scaling, mirroring
// and re-framing, setting, shifting and flooring heights, vertex flags and
// motion codes, rounding coordinates and reversing traces.
//
// A vertex carries five coordinate triples: the position, point A, point B,
// vector A and vector B. Each operation changes exactly the triples its
// comment names. Arc interior vertices are treated like all others, so arcs
// stay arcs under every transform that keeps circles circular.
//
// Single-trace operations ignore a null trace. A list operation applies the
// single one to the trace of every node in order (nodes without a trace are
// passed over); those marked "new stamp" then give the list's first node a
// fresh id from UidGetNext, the list's change stamp.
#pragma once

#include <cstdint>

#include "frame.h"
#include "matrix.h"
#include "trace.h"

// ---- One trace -------------------------------------------------------------

// Position, point A and point B + v.
void TraceTranslate(TRACE_t* trace, const POINT3_t* vector);
// Position z + dz.
void TraceShiftZ(double dz, TRACE_t* trace);
// Position, point A and point B turned right-handed by angle (radians) about
// the axis through centre; the axis is made a unit vector first. Nothing
// happens for an angle of exactly 0. 0; -2 null centre or axis, or an axis of
// length 1e-14 or less.
[[nodiscard]] int32_t TraceRotate(TRACE_t* trace, const POINT3_t* centre, const POINT3_t* axis, double angle);
// Position and vector A turned clockwise in XY about the origin; z kept.
void TraceRotateXYClockwise(double angle, TRACE_t* trace);
// All five triples scaled per axis.
void TraceScale(TRACE_t* trace, double sx, double sy, double sz);
void TraceScaleUniform(TRACE_t* trace, double s);
// Position mirrored in the plane through p: mode 0 z = p.z, 1 y = p.y, 2
// x = p.x; other modes nothing. The order stays, so the sense flips.
void TraceMirror(TRACE_t* trace, int32_t mode, const POINT3_t* p);
// mode non-zero: position from the frame's local coordinates to the world
// and vector A turned likewise (no origin); mode 0: world to local.
void TraceTransform(int32_t mode, const FRAME_t* frame, TRACE_t* trace);
// Position, point A and point B into the frame of origin and axes (X and Y
// normalised, Z = X x Y); vectors A and B turned only. 0; -2 null argument;
// -3 (trace unchanged) for axes that give no frame (length 1e-6 or less, or
// not perpendicular within 1e-6).
[[nodiscard]] int32_t TraceToAxesFrame(TRACE_t* trace, const POINT3_t* origin, const POINT3_t* xAxis,
                                       const POINT3_t* yAxis);
// Position by Mat4TransformPoint. 0; -2 null trace or matrix.
[[nodiscard]] int32_t TraceTransformMat4(const MATRIX4_t* matrix, TRACE_t* trace);
// Position z := z (one operation under two names).
void TraceSetZ(double z, TRACE_t* trace);
void TraceSetAllZ(double z, TRACE_t* trace);
// TraceRoundCoordinatesTo with 9 decimals.
void TraceRoundCoordinates(TRACE_t* trace);
// Every vertex by TraceVertexRound.
void TraceRoundCoordinatesTo(TRACE_t* trace, int32_t decimals);
// Each position coordinate that is not exactly 0 rounded to decimals as
// ceil(v) + MathRoundToDecimals(v - ceil(v)) (an exact half goes down);
// point B := the rounded position for markers 7777 and 8888.
void TraceVertexRound(TRACEVERTEX_t* vertex, int32_t decimals);
// Every vertex's flags := flags, keeping its TRACEVTX_ARC_INTERIOR bit.
void TraceSetVertexFlags(int32_t flags, TRACE_t* trace);
// Raises the trace to the floor z: a vertex is inserted where a step
// crosses the level z - 1e-14 (a copy of the step's first vertex, without
// the interior flag, at the crossing's x and y and at z), then every vertex
// below the level gets z. 0; -7.
[[nodiscard]] int32_t TraceFloorAtZ(double z, TRACE_t* trace);
// sense = -1 when the vertices' point A lies, summed over the trace, on the
// left of the direction of travel, else 0. 0; -2 null sense.
[[nodiscard]] int32_t TraceTurnSense(const TRACE_t* trace, int32_t* sense);

// ---- Trace lists -----------------------------------------------------------

void TraceListTranslate(TRACELISTNODE_t* list, const POINT3_t* vector);  // new stamp
void TraceListShiftZ(double dz, TRACELISTNODE_t* list);
// New stamp; the first failure stops the walk and is returned.
[[nodiscard]] int32_t TraceListRotate(TRACELISTNODE_t* list, const POINT3_t* centre, const POINT3_t* axis,
                                      double angle);
void TraceListScale(TRACELISTNODE_t* list, double sx, double sy, double sz);   // new stamp
void TraceListScaleUniform(TRACELISTNODE_t* list, double s);                   // new stamp
void TraceListMirror(TRACELISTNODE_t* list, int32_t mode, const POINT3_t* p);  // new stamp
// New stamp; the axes are checked before any trace changes. 0; -2; -3.
[[nodiscard]] int32_t TraceListToAxesFrame(TRACELISTNODE_t* list, const POINT3_t* origin, const POINT3_t* xAxis,
                                           const POINT3_t* yAxis);
void TraceListTransform(int32_t mode, const FRAME_t* frame, TRACELISTNODE_t* list);
void TraceListSetZ(double z, TRACELISTNODE_t* list);
// Returns 0.
int32_t TraceListSetAllZ(double z, TRACELISTNODE_t* list);
// 0; -2 null list.
[[nodiscard]] int32_t TraceListSetZChecked(double z, TRACELISTNODE_t* list);
void TraceListSetVertexFlags(int32_t flags, TRACELISTNODE_t* list);
// Every trace's ring attribute (the motion code of its pass) := code. 0.
int32_t TraceListSetMotionCode(int32_t code, TRACELISTNODE_t* list);
// 0, or the first failure (the traces before it are floored).
[[nodiscard]] int32_t TraceListFloorAtZ(double z, TRACELISTNODE_t* list);
void TraceListRoundCoordinates(TRACELISTNODE_t* list);
void TraceListRoundCoordinatesTo(TRACELISTNODE_t* list, int32_t decimals);
// Reverses the vertex order of every trace. 0; -2 null list.
int32_t TraceListReverse(TRACELISTNODE_t* list);
// Reverses every trace whose TraceTurnSense is -1; with mode 1 then every
// trace once more. 0 or the first failure.
[[nodiscard]] int32_t TraceListOrientBySource(int32_t mode, TRACELISTNODE_t* list);

// ---- Groups of trace lists -------------------------------------------------

// For every group in order: translates its trace list in place
// (TraceListTranslate, new stamp) and appends to *list a copy of every node
// (TraceListCopy). 0 also for null groups or a null list pointer; -7, with
// the groups and *list unchanged.
[[nodiscard]] int32_t TraceGroupListTranslateCopy(const POINT3_t* vector, TRACEGROUP_t* groups, TRACELISTNODE_t** list);
