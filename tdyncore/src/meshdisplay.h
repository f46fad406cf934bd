// Showing a mesh: its edges, open edges, creases and silhouettes drawn
// through the debug sink (dbgdraw.h) and the display primitives
// (display.h); visitors that hand its edges, feature vertices and
// triangles to a drawing function; and picking the feature edge or vertex
// nearest a screen position through DisplayProjectToScreen.
//
// Every walk goes through the arrays in index order and skips removed
// elements unless it says otherwise. Visitors receive positions, so the
// display primitives (DisplayLine, DisplayPoint, DisplayTriangleNormal,
// DisplayTriangleVertexNormals) can be passed as they are.
#pragma once

#include <cstdint>

#include "array.h"
#include "mesh.h"

// An element of the marked-point arrays: only kind MESH_MARKED_POINT_SHOWN
// is drawn.
struct MESHMARKEDPOINT_t {
  int64_t tag;  // the owner's
  int32_t kind;
  POINT3_t position;
};
inline constexpr int32_t MESH_MARKED_POINT_SHOWN = 1;

// Two triangles meeting at a dot product of their normals below this make a
// crease.
inline constexpr double MESH_CREASE_MAX_DOT = 0.85;
// The edge check looks at edges whose normals' |dot| is at most this.
inline constexpr double MESH_CHECK_MAX_DOT = 0.75;
// A normal whose length differs from 1 by more than this is reported.
inline constexpr double MESH_CHECK_UNIT_TOLERANCE = 1e-6;
// Silhouette seen from +Z: one triangle's normal z above the first, the
// other's below the second.
inline constexpr double MESH_SILHOUETTE_UP_Z = 1e-6;
inline constexpr double MESH_SILHOUETTE_DOWN_Z = 1e-14;
// MeshPickVertex picks nothing this many pixels away or more.
inline constexpr int32_t MESH_PICK_VERTEX_RANGE = 10000;

using MeshEdgeVisit = void (*)(const POINT3_t* vertA, const POINT3_t* vertB);
using MeshVertexVisit = void (*)(const POINT3_t* vertex);
using MeshTriangleVisit = void (*)(const POINT3_t* first, const POINT3_t* second, const POINT3_t* third,
                                   const POINT3_t* normal);
using MeshSmoothTriangleVisit = void (*)(const POINT3_t* first, const POINT3_t* firstNormal, const POINT3_t* second,
                                         const POINT3_t* secondNormal, const POINT3_t* third,
                                         const POINT3_t* thirdNormal);

// ---- Drawing walks -----------------------------------------------------------

// The three sides of every triangle's vertex set (debug lines); a triangle
// with fewer than three distinct corners is skipped. 0; -9 null mesh or
// triangle array.
[[nodiscard]] int32_t MeshDisplayDrawEdges(const MESH_t* mesh);
// Edges lacking a triangle, as debug lines of the colour. 0; -9 null mesh or
// edge array.
[[nodiscard]] int32_t MeshDisplayDrawOpenEdges(int32_t color, const MESH_t* mesh);
// Every edge, removed ones too: two-sided ones meeting below
// MESH_CREASE_MAX_DOT as debug lines, the others with DisplayLine. 0; -9 null
// mesh or edge array.
[[nodiscard]] int32_t MeshDisplayDrawCreases(const MESH_t* mesh);
// With DisplayLine: open edges, and convex edges between a triangle facing up
// and one facing down. 0; -9 null mesh or edge array.
[[nodiscard]] int32_t MeshDisplayDrawSilhouette(const MESH_t* mesh);
// DisplayPoint of every shown MESHMARKEDPOINT_t of the array. 0 (nothing for
// null).
int32_t MeshDisplayDrawMarkedPoints(const ARRAY_t* points);
// A consistency view: on edges whose triangles meet at |dot| of at most
// MESH_CHECK_MAX_DOT, prints "Ha" (no line end) for each triangle whose
// normal is not unit, and draws the edge (debug line) for each triangle that
// does not hold it.
void MeshDisplayCheckEdges(const MESH_t* mesh);

// ---- Visitors (nothing for a null mesh) ---------------------------------------

void MeshForEachEdge(const MESH_t* mesh, MeshEdgeVisit visit);
// Edges for which MeshEdgeIsFeature holds.
void MeshForEachFeatureEdge(const MESH_t* mesh, MeshEdgeVisit visit);
// Vertices for which MeshVertexOnFeatureEdge holds.
void MeshForEachFeatureVertex(const MESH_t* mesh, MeshVertexVisit visit);
// The corners in winding order and the stored normal.
void MeshForEachTriangle(const MESH_t* mesh, MeshTriangleVisit visit);
// The corners in winding order, each with its smoothed normal
// (MeshVertexGetSmoothNormal) turned to the triangle's side.
void MeshForEachTriangleSmooth(const MESH_t* mesh, MeshSmoothTriangleVisit visit);

// ---- Picking -------------------------------------------------------------------

// The end of a feature edge whose projection lies nearest (x, y), with its
// edge; the first met wins a tie. Both null when there is none (also for a
// null mesh).
void MeshPickEdge(const MESH_t* mesh, int32_t x, int32_t y, MESHEDGE_t** edge, MESHVERTEX_t** vertex);
// The position of the vertex on a feature edge whose projection is nearest
// (x, y) by the larger pixel difference, when one lies nearer than
// MESH_PICK_VERTEX_RANGE; otherwise point is not written.
void MeshPickVertex(const MESH_t* mesh, int32_t x, int32_t y, POINT3_t* point);
