// Offset records that the tool-positioning layer hangs from a mesh for one
// cutter: per triangle the vector that carries the face to the tool tip, per
// convex edge a rectangle in the edge's own XY frame that bounds the tip
// positions touching the edge, per vertex of such edges an XY disc. The
// spatial grid reads them; their builder lives with the tool positioning.
#pragma once

#include <cstdint>

#include "darray.h"
#include "mathutil.h"

struct MESHVERTEX_t;
struct MESHEDGE_t;
struct MESHTRI_t;

// flags bit of the three records: held by a running grid segment query, 0
// outside one.
inline constexpr uint32_t OFFSET_MARKED = 0x1;

struct OFFSETTRI_t {
  MESHTRI_t* triangle;
  POINT3_t offset;  // tool tip minus surface point; zero for a removed triangle
  uint32_t flags;
  // Where a grid segment cache last kept this record's shape: a hint that
  // cache checks against its own item there before use (the padding's room).
  uint32_t cacheSlot = 0;
};

// u runs from the edge's vertA along the unit XY direction to its vertB, v
// across it, positive to the left; the tip can touch the edge only for u in
// [umin, umax] and v in [vmin, vmax].
struct OFFSETEDGE_t {
  MESHEDGE_t* edge;
  float umin, umax, vmin, vmax;
  uint32_t flags;
  uint32_t cacheSlot = 0;  // as OFFSETTRI_t's
};

struct OFFSETCIRCLE_t {
  MESHVERTEX_t* vertex;
  float centreX, centreY, radius;  // an XY disc
  uint32_t flags;
};
static_assert(sizeof(OFFSETTRI_t) == 40 && sizeof(OFFSETEDGE_t) == 32, "the cache slots fill padding");

// The builder's record of a convex edge (moffformill.h).
struct OFFSETCONVEXEDGE_t;

// The offset lists of one mesh for one cutter (mesh field offsets).
struct MESHOFFSETS_t {
  DARRAY_t* triangles;  // OFFSETTRI_t, one per triangle of the mesh, removed ones included
  DARRAY_t* edges;      // OFFSETEDGE_t, one per edge that received an offset
  DARRAY_t* circles;    // OFFSETCIRCLE_t, one per vertex that received a circle
  int64_t stamp;        // UidGetNext when the lists were last built
  // The live convex edges the last complete build found, in edge order: the
  // test takes no tool, so the next build of the unchanged mesh (its stamp
  // still meshStamp; 0: none kept) reads them instead of testing every edge.
  OFFSETCONVEXEDGE_t* convexEdges;  // owned
  int32_t convexCount;
  uint32_t meshStamp;
};
