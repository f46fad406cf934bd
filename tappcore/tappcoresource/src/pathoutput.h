// The path output's probes of the part. So far: the highest tool contact
// along a straight XY segment, from which links and transfers take a safe
// height.
#pragma once

#include <cstdint>

#include "mathutil.h"

struct STOCK_t;
struct PROJECTOR_t;
struct ARRAY_t;

// Drops the projector's tool along the XY segment from start to end and
// gives the highest tip Z of the positions with a contact, the lowest double
// when there is none. The positions are those the projector appends to its
// output array (ProjAppendToolPos), which is emptied first. stock,
// positions and skimDistance are not read. 0; -2 for a null point,
// projector or out; the projector's codes.
[[nodiscard]] int32_t PathOutputMaxHeightAlong(const POINT3_t* start, const POINT3_t* end, const STOCK_t* stock,
                                               PROJECTOR_t* projector, const ARRAY_t* positions, double skimDistance,
                                               double* z);

// ---- Writing traces ----------------------------------------------------------

struct CLS_t;
struct TRACELISTNODE_t;
struct RING_t;
using TRACE_t = RING_t;

// The lift between two points: nothing when they lie within 1e-6 (3D);
// otherwise RETRACT and (from.x, from.y, height), TRANSFER and (to.x, to.y,
// height), ENGAGE and the to point. The height is used as it is. The
// directions are not read. 0; -2 null point or toolpath; the first failing
// append's code.
[[nodiscard]] int32_t PathOutputLinkViaClearance(const POINT3_t* from, const POINT3_t* fromDirection,
                                                 const POINT3_t* to, const POINT3_t* toDirection, double height,
                                                 CLS_t* toolpath);
// Appends the trace as moves: a position per line vertex, arcs through
// their three points, full circles as two halves; *end and *direction
// (each may be null) receive its last point and the unit direction of its
// last segment (the raw difference for a segment not longer than 1e-14).
// 0; -34 null trace; -2 null toolpath; the appends' codes.
[[nodiscard]] int32_t PathOutputTrace(const TRACE_t* trace, POINT3_t* end, POINT3_t* direction, CLS_t* toolpath);
// Appends every trace of the list in order: a clearance link at height
// clearanceZ (and a CUT marker) where the toolpath's last position lies more
// than 1e-6 (XY) from the trace's start, a CUT marker in front of the first
// move of an empty toolpath, then the marker of the node's motion code (tag;
// 0 writes CUT) and the trace. A null or empty list appends nothing. 0; -2
// null toolpath; the first failing step's code (what was appended stays).
[[nodiscard]] int32_t PathOutputTraceList(double clearanceZ, const TRACELISTNODE_t* list, CLS_t* toolpath);
// *gouges = 1 when the tool dropped along any segment of the trace (arcs
// turned into chords at 2 x the tolerance sum of the projector's context)
// reaches more than that tol2 above the segment, else 0. The positions are
// the projector's ARRAY_t output, emptied before every drop. 0; -2 null
// argument; the projector's codes (*gouges then 1).
[[nodiscard]] int32_t PathOutputTraceGouges(const TRACE_t* trace, PROJECTOR_t* projector, ARRAY_t* positions,
                                            int32_t* gouges);
