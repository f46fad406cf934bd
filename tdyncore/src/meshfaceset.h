// Shared-vertex mesh construction: a MESH_t built directly from a vertex
// array and triples of vertex indices, its vertices and edges shared from the
// start, and the mesh given back as arrays of positions and index triples.
//
// A built mesh is packed (slotsPerVertex MESH_SLOTS_PACKED): each vertex's
// incident-edge list is cut from the slot buffer with exactly the room it
// needs, the edge and triangle arrays hold exactly what was made. A triangle
// winds as its triple (i0, i1, i2) does; an edge runs from the vertex of the
// triangle that first used it (i0 to i1, i1 to i2 or i2 to i0). A triple
// with two equal indices is skipped. A vertex pair that more than two
// triangles use gets a further edge for the third (a border), and so on:
// no edge holds more than two triangles.
#pragma once

#include <cstdint>

#include "array.h"
#include "mesh.h"

// Characters of the name a built mesh keeps.
inline constexpr int32_t MESH_FACESET_NAME_MAX = 128;
// Name of the meshes MeshFaceSetCreateFromBuffers makes.
inline constexpr char16_t MESH_FACESET_BUFFER_NAME[] = u"TEMP";

// Builds a mesh over the vertexCount records of *vertices (only x, y, z set)
// and the index triples of indices (int32 elements; a trailing partial triple
// is ignored), then sets normals and box (MeshFinalize, which removes
// zero-area triangles), resets the visit marks and takes a fresh stamp. The
// vertex array (allocated with the core's allocator) is taken over once the
// mesh record exists, *vertices becoming null, on success and failure alike.
// 0; -2 null out or vertex address, vertex count below 1, a null, empty or
// non-int32 index array, no whole triple, or an index outside 0 ..
// vertexCount - 1 (these with the array still the caller's); -7; errors of
// MeshFinalize. *out is written only on success.
[[nodiscard]] int32_t MeshFaceSetCreateMesh(const char16_t* name, const ARRAY_t* indices, int32_t vertexCount,
                                            MESHVERTEX_t** vertices, MESH_t** out);
// The same over new vertex records, one per element of points (whose
// elements begin with x, y, z as doubles). 0; -2 null or empty inputs, point
// elements shorter than three doubles, bad indices as above; -7.
[[nodiscard]] int32_t MeshFaceSetCreateFromArrays(const char16_t* name, const ARRAY_t* points, const ARRAY_t* indices,
                                                  MESH_t** out);
// The same over pointCount points of three doubles and tripleCount triples,
// named MESH_FACESET_BUFFER_NAME. 0; -2 null or empty inputs, bad indices; -7.
[[nodiscard]] int32_t MeshFaceSetCreateFromBuffers(const double* points, int32_t pointCount, const int32_t* triples,
                                                   int32_t tripleCount, MESH_t** out);

// One step of the builders' passes: adds the triangle of vertices i0, i1, i2
// with the edges it needs (normal zero until finalised). The vertices' lists,
// the edge and the triangle arrays must have room, as the builders lay them
// out; nothing is done for a null mesh, an index outside the vertex array or
// arrays that are full.
void MeshFaceSetAddTriangle(int32_t i0, int32_t i1, int32_t i2, MESH_t* mesh);
// The first edge of v's list joining v and w (either direction), else the
// first such edge of w's list, else null; also written to *edge when given.
MESHEDGE_t* MeshFaceSetFindEdge(const MESHVERTEX_t* v, const MESHVERTEX_t* w, MESHEDGE_t** edge);

// Empties both arrays, then appends every vertex record in array order
// (removed ones too; the leading elementSize bytes of each, position first)
// and the int32 indices of every live triangle's corners in winding order.
// 0; -2 null argument, a vertex element longer than a record or an index
// array not of int32; errors of MeshTriangleGetVertices and ArrayAppend.
[[nodiscard]] int32_t MeshFaceSetGetArrays(const MESH_t* mesh, ARRAY_t* vertices, ARRAY_t* indices);
// Empties the three arrays (elements of 4 bytes), then appends for every
// vertex x, y, z and a normal as floats (the normal of the first triangle
// of the first edge of its list; (0, 0, 1) for a removed vertex or one
// without either), then the winding-order indices of every live triangle.
// 0; -2 null argument or elements not of 4 bytes; errors as above.
[[nodiscard]] int32_t MeshFaceSetGetRenderArrays(const MESH_t* mesh, ARRAY_t* positions, ARRAY_t* normals,
                                                 ARRAY_t* indices);

// Stands for operations the face-set form does not offer. Always -2.
[[nodiscard]] int32_t MeshFaceSetUnsupported(const void* first, const void* second);
