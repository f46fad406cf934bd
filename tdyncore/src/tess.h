// Planar polygon triangulation by ear clipping, as triples of vertex ids.
//
// Two clippers:
//   - the trace clipper works on a closed counter-clockwise trace whose
//     vertices carry their mesh ids in tagA; it consumes the trace's ring and
//     appends to the caller's int array. It keeps no other state, so several
//     threads may clip their own traces at once;
//   - the frame clipper projects a polygon in space into a plane frame,
//     cuts degenerate vertices (each leaves a zero-area triple) and clips
//     ears inside a reusable TESS_t. Its ears are put at the front of the
//     triangle array, so it lists the last triangle first.
//
// Status: 0, -2 null or empty input, -1 no frame / no lowest vertex / a
// straight run covering the polygon / no ear found, -7 out of memory.
#pragma once

#include <cstdint>

#include "array.h"
#include "ring.h"
#include "trace.h"

struct TESSVERTEX_t {
  double u, v;        // coordinates in the local frame
  int32_t index;      // the id written into the output
  int32_t convexity;  // 2 convex, -1 reflex, 0 straight
};
static_assert(sizeof(TESSVERTEX_t) == 24);

struct TESS_t {
  int32_t orientationFlag;  // 1 when the lowest vertex turned clockwise
  int32_t vertexCount;      // vertices still in the ring
  int32_t cutCount;         // vertices removed as degenerate
  RING_t* ring;             // of TESSVERTEX_t
  ARRAY_t* triangles;       // ints, three per triangle
  TESSVERTEX_t* work;       // one slot per polygon vertex
  int32_t workSlots;
};

// 0 when |x| <= 1e-14, else x.
double TessSnap(double x);

// ---- Trace clipper ----
// Clips the counter-clockwise trace into ids (tagA of each ear's p, next,
// prev). -1 when a scan finds no ear (the triangles cut so far stay in ids).
[[nodiscard]] int32_t TessClipTraceEars(TRACE_t* trace, ARRAY_t* ids);
// 0 near-coincident neighbour, 1 straight, -1 reflex, 2 convex.
int32_t TessTraceVertexConvexity(const RINGNODE_t* p);
// 1 when the diagonal prev-next crosses no edge and its midpoint is not
// outside the trace.
int32_t TessTraceIsEar(const RINGNODE_t* p, TRACE_t* trace);
// Triangulates a copy of the trace (turned counter-clockwise, ids 0 .. n - 1
// in ring order); *ids is a new array, null for fewer than three vertices.
[[nodiscard]] int32_t TessTriangulateTrace(const TRACE_t* trace, ARRAY_t** ids);

// ---- Frame clipper ----
// Creates the record, or clears an existing one for reuse.
[[nodiscard]] int32_t TessCreate(int32_t count, TESS_t** tess);
void TessFree(TESS_t** tess);
// points: POINT3_t; indices: ints naming the polygon's vertices in order.
[[nodiscard]] int32_t TessTriangulateIndexed(const ARRAY_t* points, const ARRAY_t* indices, TESS_t** tess);
// The same without the clean-up of degenerate vertices.
[[nodiscard]] int32_t TessTriangulateIndexedPlain(const ARRAY_t* points, const ARRAY_t* indices, TESS_t** tess);
// The trace's ring as the polygon, each vertex's id its tagA.
[[nodiscard]] int32_t TessTriangulateRing(const TRACE_t* trace, TESS_t** tess);
