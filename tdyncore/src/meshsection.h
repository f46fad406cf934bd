// Plane sections of a mesh into traces, and splits of a mesh by a plane and
// into its connected pieces.
#pragma once

#include <cstdint>

#include "mesh.h"
#include "trace.h"

// Within this of the plane (dot product with the normal) a vertex lies on it.
inline constexpr double MESH_SECTION_ON_PLANE = 1e-14;
// Section traces whose ends lie within this close or join (a length).
inline constexpr double MESH_SECTION_JOIN = 0.001;
// Names of the split results.
inline constexpr char16_t MESH_SPLIT_RIGHT_NAME[] = u"Right mesh";
inline constexpr char16_t MESH_SPLIT_LEFT_NAME[] = u"Left mesh";
inline constexpr char16_t MESH_COMPONENT_NAME[] = u"Mesh";

// The section of the mesh by the plane through point normal to normal, walked
// from triangle to triangle, as traces appended to *list. Vertices keep their
// class (MESH_VERTEX_ABOVE / MESH_VERTEX_BELOW / neither, on the plane); with
// keepAbove a vertex already above stays so. Traces of 10 tolerance or less
// are dropped; in nearest mode only the one trace whose ends lie nearest
// point (and reference, when given) within 3 tolerance stays. 0; -2 null
// mesh, point, normal or list; -7; errors of the trace steps (the list as it
// was).
[[nodiscard]] int32_t MeshSectionWithPlane(const POINT3_t* point, const POINT3_t* reference, const POINT3_t* normal,
                                           MESH_t* mesh, double tolerance, int32_t nearest, int32_t keepAbove,
                                           TRACELISTNODE_t** list);
// The section as one segment per live cut triangle, chained at 1e-6 into
// *list. 0; -2 null argument; -9 a cut shorter than 1e-6; errors of the
// chaining.
[[nodiscard]] int32_t MeshSectionSegments(const POINT3_t* point, const POINT3_t* normal, MESH_t* mesh,
                                          const void* unused, TRACELISTNODE_t** list);
// The live triangles cut by the plane, the pieces below (normal's opposite
// side) in *left and above in *right, each welded and oriented; a side
// without a piece stays null. 0; -2 null mesh, point, normal or outputs, or
// a normal of exactly (0, 0, 0); the first failure (nothing handed out).
[[nodiscard]] int32_t MeshSplitWithPlane(const MESH_t* mesh, const POINT3_t* point, const POINT3_t* normal,
                                         MESH_t** left, MESH_t** right);
// The live triangles' connected pieces as new welded meshes in a new ring of
// MESH_t pointers, handed out only when there are two or more (else *out
// stays null). MESH_VISITED is left on the live triangles. 0; -1 null mesh or
// out; -9 no triangle array; -7.
[[nodiscard]] int32_t MeshSplitConnected(MESH_t* mesh, RING_t** out);
