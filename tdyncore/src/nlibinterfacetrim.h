// The trim loops of a trimmed face as closed traces in its surface's
// parameter plane (u in x, v in y, z 0), the repair of loops that cross
// themselves or stay open, and what is built on them: the face's boundary
// as 3D polylines, the clipping of parameter-plane paths to the face, the
// point-on-face test, and the 3D polylines of the trims of a part's loose
// faces with their drawing walk.
//
// Results: 0 or a negative code, failures reported; codes of callees passed
// on. Nothing partial is handed out.
#pragma once

#include <cstdint>

#include "geom.h"
#include "topoedit.h"
#include "trace.h"

// A loop split into simple loops could not be made.
inline constexpr int32_t NLIB_ERR_LOOP_SPLIT = -25;

// One closed trace per loop in loop order, joined at common ends, repaired
// (NLIBRepairTrimLoops) when one crosses itself. *list null (and 0) for a
// face without loops or when nothing is left. -2 null face or list; -9 no
// surface; -7.
[[nodiscard]] int32_t NLIBFaceTrimTraces(double tolerance, const SHELLFACE_t* face, TRACELISTNODE_t** list);
// A new list of closed, simple loops built from copies of the given one
// (rounded to 9 decimals, simplified, split where they cross, joined,
// closed within 10 × paramTol, finally every open loop closed by a straight
// segment) without the loops of area at most paramTol² and length at most
// 10 × paramTol. -2 null list; -25 a loop that cannot be split.
[[nodiscard]] int32_t NLIBRepairTrimLoops(double paramTol, TRACELISTNODE_t* list, TRACELISTNODE_t** repaired);
// One loop as a one-node list; *node null for a loop that yields nothing or
// a closed one of area at most paramTol². -2 null argument; -7.
[[nodiscard]] int32_t NLIBLoopTrimTrace(double tolerance, const SHELLLOOP_t* loop, const SHELLFACE_t* face,
                                        TRACELISTNODE_t** node);
// The face's boundary as 3D polylines of its edge curves in trim direction:
// one trace per loop (perEdge 0, snapped closed at tolerance / 10) or one
// per edge. An empty list for a face without loops. -2 null face or list.
[[nodiscard]] int32_t NLIBFaceEdgeTraces(double tolerance, const SHELLFACE_t* face, int32_t perEdge,
                                         TRACELISTNODE_t** list);
// Keeps, in order, the pieces of the parameter-plane traces of *list (split
// at the trim loops) whose half-length point lies on the face or on its
// boundary. -2 null face or empty list; -9 a face without loops.
[[nodiscard]] int32_t NLIBFaceClipTraces(double tolerance, const SHELLFACE_t* face, TRACELISTNODE_t** list);
// Inverts the point onto the face's surface from its corners and tests the
// (u, v) against the top-level trim loops only: a point in a hole counts as
// on the face. *onFace 0 (u, v not written) when outside a top-level loop.
// -2 null argument or a face without surface.
[[nodiscard]] int32_t NLIBPointOnFace(const POINT3_t* point, const SHELLFACE_t* face, int32_t* onFace, double* u,
                                      double* v);
// For every trim of the part's loose faces, the 3D polyline of its
// par-curve on the face's surface, stored as the par-curve's polyline
// (replacing one stored before). -9 no face ring; -2 null part.
[[nodiscard]] int32_t NLIBGeomTrimPolylines3D(double tolerance, GEOM_t* geometry);
using NLIBDrawSegment = void (*)(int32_t mode, const POINT3_t* from, const POINT3_t* to);
// callback(1, vertex i - 1, vertex i) for every segment of the stored
// polylines of the trims of the part's loose faces.
void NLIBGeomDrawTrimPolylines(const GEOM_t* geometry, NLIBDrawSegment callback);
