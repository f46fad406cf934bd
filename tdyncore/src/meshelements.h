// Element queries and maintenance of a mesh: finding edges and neighbour
// triangles, vertex normals, the nearest triangle to a point, selections by
// shape, reversing the triangles, work bits, compacting the arrays after
// removals, collapsing short edges, walks along feature edges, the enclosed
// volume, and the debugging checks that print what is wrong with a mesh's
// references.
//
// Result rings hold element pointers and belong to the caller (RingFree).
// The checks print their findings on stdout; the return value alone says
// whether the mesh passed.
#pragma once

#include <cstdint>
#include <cstdio>

#include "array.h"
#include "mesh.h"
#include "trace.h"

// Tests of MeshSelectTriangles, tried in this order until one selects.
enum MeshSelectBit : int32_t {
  MESH_SELECT_SHORT_EDGE = 0x1,  // an edge shorter than a
  MESH_SELECT_LONG_EDGE = 0x2,   // an edge longer than b
  MESH_SELECT_WIDE_ANGLE = 0x4,  // an interior angle of d degrees or more
  MESH_SELECT_EDGE_RATIO = 0x8,  // longer over shorter of two edges above c
};

// Triangles whose |normal z| reaches this count as flat.
inline constexpr double MESH_FLAT_NORMAL_Z = 0.999999;
// Chain walks: ends closer than this (squared: 1e-14) have closed.
inline constexpr double MESH_WALK_CLOSE_DISTANCE = 1e-7;
// Words MeshCountStlFacets keeps of a word (the rest is skipped).
inline constexpr int32_t MESH_STL_WORD_MAX = 1023;

// The edge joining a and b in either direction, among the three given edges,
// or without them among the live edges of whichever of a and b has fewer
// edges; null when none. 0; -2 null vertex or out.
[[nodiscard]] int32_t MeshFindEdge(const MESHVERTEX_t* a, const MESHVERTEX_t* b, MESHEDGE_t* const* threeEdges,
                                   MESHEDGE_t** edge);
// The edge's other triangle (null when it has fewer than two). 0; -1 when
// triangle is on neither side; -2 null argument.
[[nodiscard]] int32_t MeshEdgeOtherTriangle(const MESHTRI_t* triangle, const MESHEDGE_t* edge, MESHTRI_t** other);
// Sum of the normals of the live triangles on the vertex's live edges (once
// per edge they share with the vertex), unit when longer than 1e-14. 0; -9
// null vertex; -2 null out.
[[nodiscard]] int32_t MeshVertexGetNormal(const MESHVERTEX_t* vertex, POINT3_t* normal);
// 1 when the unvisited edge borders a flat triangle (|normal z| >= 0.999999)
// on one side and nothing or a non-flat triangle on the other: *side 1 when
// the flat one stands alone or is the higher (centroid z), 2 when it is the
// lower. 0 otherwise (both flat, neither, visited, null).
int32_t MeshEdgeClassifyFlatBorder(const MESHEDGE_t* edge, int32_t* side);
// The live triangle nearest point (TriClosestPointMesh; the first of equals),
// its closest point and the distance. 0; -1 without a live triangle (point
// zero, triangle null, distance DBL_MAX); -2 null argument; errors of the
// closest-point query.
[[nodiscard]] int32_t MeshFindNearestTriangle(const MESH_t* mesh, const POINT3_t* point, POINT3_t* closest,
                                              MESHTRI_t** triangle, double* distance);
// A ring of the live triangles passing one of the selected tests
// (MeshSelectBit); *out stays null when none does. 0; -2 null mesh or out;
// a test's error (a below 0, b below 0, d outside 0..180, c 0 or less: -2;
// a zero-length edge in the ratio test: -3) with nothing handed out.
[[nodiscard]] int32_t MeshSelectTriangles(const MESH_t* mesh, int32_t bits, double a, double b, double c, double d,
                                          RING_t** out);
// A ring of the live triangles around the vertices of *vertices whose three
// corners all carry MESH_VISITED, each once; *out stays null when none.
// 0; -2 null argument; -7.
[[nodiscard]] int32_t MeshTrianglesOfMarkedVertices(RING_t* const* vertices, RING_t** out);
// Widens [min1, max1] and [min2, max2] by the two values measure gives for
// every vertex of the array (removed ones included). The ranges are not
// initialised here. Nothing for a null mesh or measure.
using MeshVertexMeasure = void (*)(const MESHVERTEX_t* vertex, double* value1, double* value2);
void MeshVertexRanges(const MESH_t* mesh, MeshVertexMeasure measure, double* min1, double* min2, double* max1,
                      double* max2);

// Reverses every live triangle (normal negated, e0 and e1 exchanged) and takes
// a fresh stamp. 0; -9 null mesh.
[[nodiscard]] int32_t MeshFlipTriangles(MESH_t* mesh);
// Clears the work bits: 0x2 and 0x4 of triangles, 0x2 and 0x80 of vertices,
// 0x2 and 0x20 of edges. Nothing for a null mesh.
void MeshClearWorkFlags(MESH_t* mesh);

// Compactions: the live elements move down in order, every pointer to them
// follows, the count becomes the live count and the freed tail is zeroed
// (capacities stay); a fresh stamp. Triangles: edge slots that named a
// removed triangle are emptied (a lone triangle goes to triA). Edges:
// triangles that name a removed edge are removed first; removed edges leave
// the incident-edge lists; "Ha! bad vertex found\n" is printed for every end
// of a live edge that is a removed vertex. Vertices: removed vertices' own
// lists are released, removed edges leave the lists, ends of removed edges on
// removed vertices become null. 0; -9 null mesh; -7 (mesh unchanged).
[[nodiscard]] int32_t MeshCompactTriangles(MESH_t* mesh);
[[nodiscard]] int32_t MeshCompactEdges(MESH_t* mesh);
[[nodiscard]] int32_t MeshCompactVertices(MESH_t* mesh);

// For each triangle in order (removed ones that are still linked included):
// with p its last edge shorter than the tolerance and r, s its other two, p's
// later vertex is welded into the earlier, then p, the triangle and s are
// removed and the triangle across s takes r in place of s; the triangle
// across p is collapsed the same way. A triangle sharing two edges with a
// neighbour (a duplicate) is left alone. The mesh usually wants compaction
// afterwards. 0; -9 null mesh; -7 (the collapses done so far stay).
[[nodiscard]] int32_t MeshCollapseShortEdges(double tolerance, MESH_t* mesh);

// Follows feature edges from current (not back to previous), always to the
// neighbour nearest in z, into a new trace that starts at start; stops back at
// start, when the trace closes or at a vertex met before. *trace null without
// a step. Vertex marks cleared. 0; -2 null mesh, vertex or out; -7.
[[nodiscard]] int32_t MeshWalkVertexChain(MESH_t* mesh, MESHVERTEX_t* start, MESHVERTEX_t* previous,
                                          MESHVERTEX_t* current, TRACE_t** trace);
// The shorter of two chains of feature edges from startVertex, one first along
// startEdge, the other along its first other feature edge, each ending where
// it takes endEdge (at endVertex), closes or runs out (chain 2 on equal
// lengths). *trace null at once when start and end edge and vertex are the
// same. Vertex marks cleared. 0; -2 null argument; -7.
[[nodiscard]] int32_t MeshWalkShortestPath(MESH_t* mesh, MESHEDGE_t* startEdge, MESHVERTEX_t* startVertex,
                                           MESHEDGE_t* endEdge, MESHVERTEX_t* endVertex, TRACE_t** trace);

// Checks every reference of the live elements, printing the first broken one
// ("Serious error, ..."): 0 when all hold, -2 at the first broken one. A live
// triangle without three distinct corners is printed and removed without
// failing. Pointers are checked against the arrays before they are followed.
// -9 null mesh.
[[nodiscard]] int32_t MeshCheckIntegrity(MESH_t* mesh);
// Draws (debug point) the vertA of every live edge whose ends are one record
// or closer than 1e-14. 0; -9 null mesh.
[[nodiscard]] int32_t MeshDrawDegenerateEdges(const MESH_t* mesh);
// Prints "Duplicate elements found\n" for every pair of elements whose second
// and third 8-byte words are equal. Returns 0 (also for a null array or
// elements shorter than 24 bytes).
int32_t ArrayReportDuplicates(const ARRAY_t* array);
// The words "OUTER" or "outer" of an ASCII STL text read to its end (one per
// facet). Words are read up to 1023 characters; the rest of a longer word is
// skipped. 0; -2 null file or count.
[[nodiscard]] int32_t MeshCountStlFacets(FILE* file, int32_t* count);

// The signed volume enclosed by the live triangles in their winding order
// (divergence theorem), the mesh unchanged. 0; -2 null argument or an open
// mesh (MeshIsClosed); -1 for a negative volume (written all the same).
[[nodiscard]] int32_t MeshGetVolume(const MESH_t* mesh, double* volume);
