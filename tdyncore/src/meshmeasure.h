// Queries over a whole mesh: the nearest ray hit, containment in a closed
// trace, down-facing triangles, the largest triangle, summed areas and a
// triangle's outward normal.
#pragma once

#include <cstdint>

#include "frame.h"
#include "mesh.h"
#include "trace.h"

// The nearest live triangle the ray meets (the first of equal parameters),
// the hit point origin + t direction and, when asked, its distance. No hit:
// *triangle null, the point untouched. 0; -2 null mesh, origin, direction or
// triangle output; errors of MeshGetBoxInFrame and the triangle test.
[[nodiscard]] int32_t MeshIntersectRay(const MESH_t* mesh, const POINT3_t* origin, const POINT3_t* direction,
                                       POINT3_t* hit, MESHTRI_t** triangle, double* distance);
// *inside 1 when every live vertex with an edge lies inside or on the closed
// trace, seen in the frame (the world without one); 0 otherwise and for a
// null trace or mesh. The trace is mapped into the frame and back. 0; -2 null
// flag; errors of TracePointInside.
[[nodiscard]] int32_t MeshInsideTrace(const FRAME_t* frame, TRACE_t* trace, const MESH_t* mesh, int32_t* inside);
// A new ring of the live triangles whose normal is more than 90 + angle
// degrees from the frame's Z axis (world +Z without a frame) and one of whose
// corners lies at least height from the plane through the frame's origin
// normal to that axis; handed out even when empty. 0; -2 null mesh or out, an
// angle outside [0, 90]; -7.
[[nodiscard]] int32_t MeshFindDownFacingTriangles(const MESH_t* mesh, double angle, const FRAME_t* frame, RING_t** out,
                                                  double height);
// The live triangle of the largest area (the first of equals); null when
// none. 0; -2 null argument; errors of MeshTriangleGetVertices.
[[nodiscard]] int32_t MeshFindLargestTriangle(const MESH_t* mesh, MESHTRI_t** triangle);
// The summed area of a ring of triangle pointers. 0; -2 null argument;
// errors of MeshTriangleGetVertices.
[[nodiscard]] int32_t MeshTriangleListArea(const RING_t* ring, double* area);
// The triangle's normal turned outward: minus the normal when a ray from its
// centroid along the normal meets the other live triangles an odd number of
// times (distinct parameters). 0; -2 null argument; errors of the centroid.
[[nodiscard]] int32_t MeshTriangleGetOutwardNormal(const MESH_t* mesh, const MESHTRI_t* triangle, POINT3_t* normal);
