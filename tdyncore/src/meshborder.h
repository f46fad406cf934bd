// Between meshes and traces: the outlines of a mesh's flat (horizontal)
// regions, its open or feature edges chained into traces, its vertical walls
// split into patches, a mesh of chosen triangles, and one triangle's outline.
//
// Results are new traces appended in nodes of their own to the caller's list
// (or new meshes); the caller frees them. Output traces carry positions only.
// The input mesh is not changed but for MESH_VISITED, which every operation
// here leaves cleared on its triangles and edges. On failure what was made
// so far stays in the caller's list or array.
//
// Horizontal: | |n . Z| - 1 | <= 1e-6 for the triangle normal n and the
// frame's Z axis ((0, 0, 1) without a frame). Vertical: |n.z| at most the
// chord tolerance (TOL_CHORD).
#pragma once

#include <cstdint>

#include "array.h"
#include "frame.h"
#include "mesh.h"
#include "trace.h"

// A triangle is horizontal when | |n . Z| - 1 | is at most this.
inline constexpr double MESH_FLAT_NORMAL_DOT = 1e-6;
// A seed's height holds a triangle whose z range lies this close (a length).
inline constexpr double MESH_FLAT_HEIGHT_TOL = 1e-6;
// Ends of chained edges meet within this (a length).
inline constexpr double MESH_BORDER_JOIN = 1e-14;
// Flat boundaries are split into loops at least this long (a length); loops
// of a smaller XY area than its square are dropped.
inline constexpr double MESH_FLAT_LOOP_SIZE = 1e-4;
// Flat boundaries at a point are simplified within this (a length).
inline constexpr double MESH_FLAT_SIMPLIFY = 1e-6;
// Weld tolerance of MeshCreateFromTriangles (a length).
inline constexpr double MESH_FROM_TRIANGLES_WELD = 1e-14;
inline constexpr char16_t MESH_NAME_VERTICAL[] = u"VerticalMesh";

// Selection of MeshGetBorderTraces.
inline constexpr int32_t MESH_BORDER_OPEN = 1;     // edges with no triangle across
inline constexpr int32_t MESH_BORDER_FEATURE = 2;  // MeshEdgeIsFeature

// Selects an edge for MeshGetEdgeTracesIf when it returns non-zero.
using MeshEdgeTest = int32_t (*)(void* context, const MESHEDGE_t* edge);

// The outlines of every flat region of a copy of the mesh (mapped into the
// frame when one is given), split into simple closed loops, appended to
// *out in world coordinates. With a seed, only regions at the height of the
// seed's first corner count (every such region, not only the seed's); a seed
// that is not horizontal gives no trace. 0; -2 null mesh or out; -7; errors
// of MeshCopy and the trace steps.
[[nodiscard]] int32_t MeshGetFlatBoundaries(const MESHTRI_t* seed, const FRAME_t* frame, const MESH_t* mesh,
                                            TRACELISTNODE_t** out);
// The flat boundaries in the plane of the live triangle nearest to point,
// each restarted at its point nearest to point, simplified and arc-fitted
// within tolerance (arcs at least twice as long). 0; -1 no live triangle;
// -2 null argument; errors of the steps.
[[nodiscard]] int32_t MeshGetFlatBoundaryAtPoint(double tolerance, const MESH_t* mesh, const POINT3_t* point,
                                                 TRACELISTNODE_t** out);
// The open (MESH_BORDER_OPEN) or feature (MESH_BORDER_FEATURE) edges of the
// live triangles chained into traces; another kind selects nothing. 0; -2
// null mesh or out; -7; errors of the trace steps.
[[nodiscard]] int32_t MeshGetBorderTraces(int32_t kind, MESH_t* mesh, TRACELISTNODE_t** out);
// The same with the edges test selects. 0; -2 null mesh, test or out; -7.
[[nodiscard]] int32_t MeshGetEdgeTracesIf(MESH_t* mesh, void* context, MeshEdgeTest test, TRACELISTNODE_t** out);
// Each connected patch of vertical triangles (in the frame when given) as a
// new welded mesh appended to *out, which is created (capacity 10, growth 10)
// at the first patch. The array holds the meshes; the caller frees them. 0;
// -2 null mesh or out; errors of the steps.
[[nodiscard]] int32_t MeshGetVerticalPatches(const FRAME_t* frame, const MESH_t* mesh, PTRARRAY_t** out);
// A new mesh "VerticalMesh" of the ring's triangles (MESHTRI_t pointers)
// with their normals, welded at 1e-14; a triangle without three corners is
// left out. *out null first, and null for a null ring. 0; -2 null mesh or
// out; errors of MeshCreate, MeshAddTriangle, MeshBuildTopology (nothing made).
[[nodiscard]] int32_t MeshCreateFromTriangles(const MESH_t* mesh, const RING_t* triangles, MESH_t** out);
// A mesh of the regions bounded by closed traces lying in one plane with
// the normal: the traces are stroked within tolerance into polyline copies,
// taken into the frame at the first trace's start with Z along the normal,
// nested into outer loops with islands (regions inside islands count as
// regions of their own) and triangulated in that plane; the mesh is mapped
// back to world, its triangles facing along the normal. The caller's traces
// are not changed. *out null first, and null on failure. 0; -2 null list,
// normal or out; -3 a normal of length 1e-6 or less; errors of the steps
// (-53 from the NURBS layer).
[[nodiscard]] int32_t MeshCreateFromPlanarTraces(const TRACELISTNODE_t* list, const POINT3_t* normal,
                                                 double tolerance, MESH_t** out);
// The same for one closed trace. -2 null trace; as above.
[[nodiscard]] int32_t MeshCreateFromPlanarTrace(const TRACE_t* trace, const POINT3_t* normal, double tolerance,
                                                MESH_t** out);
// A closed trace of the corners 0, 1, 2, 0 in winding order. 0; -2 null
// triangle or out; -7; errors of MeshTriangleGetVertices (*out null).
[[nodiscard]] int32_t MeshTriangleToTrace(const MESHTRI_t* triangle, TRACE_t** out);
