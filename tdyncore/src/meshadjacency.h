// Adjacency queries and walks on a mesh welded by MeshBuildTopology: open
// edges and closedness, convex, feature and silhouette edges, smoothed vertex
// normals, the triangles and open edges around a vertex, region floods over
// neighbouring triangles, loops of open edges, chains of feature edges, and
// two measures of solids.
//
// Rings of results hold element pointers (RING_t of MESHTRI_t*, MESHVERTEX_t*
// or MESHEDGE_t*) and belong to the caller (RingFree). Traces get positions
// only. The walks use MESH_VISITED as scratch; each function says which marks
// it leaves set. Walks skip removed edges in the incident-edge lists unless
// said otherwise.
#pragma once

#include <cstdint>

#include "mesh.h"
#include "trace.h"

// Neighbour normals that count towards a smoothed normal (dot product).
inline constexpr double MESH_SMOOTH_NORMAL_MIN_DOT = 0.8;
// Two-sided edges whose unit normals' |dot| is at most this are feature edges
// (the faces are between 60 and 120 degrees apart).
inline constexpr double MESH_FEATURE_MAX_DOT = 0.5;
// Normals of parallel triangles: | |N . M| - 1 | at most this.
inline constexpr double MESH_PARALLEL_DOT = 5e-7;
// Sides of a triangle whose half-perimeter differences fall below this give a
// zero Heron area (a length).
inline constexpr double MESH_HERON_MIN_LENGTH = 1e-6;

// Live edges lacking triA or triB. 0; -2 null mesh or out.
[[nodiscard]] int32_t MeshCountOpenEdges(const MESH_t* mesh, int32_t* count);
// *flag 1 when a live edge lacks triA or triB, else 0. 0; -2 null mesh or
// flag; -9 null edge array.
[[nodiscard]] int32_t MeshHasOpenEdges(const MESH_t* mesh, int32_t* flag);
// *flag 0 when a live edge has triA and no triB, else 1. 0; -9 null mesh or
// flag.
[[nodiscard]] int32_t MeshIsClosed(const MESH_t* mesh, int32_t* flag);
// 1 when no live edge lacks a triangle; otherwise draws the first such edge
// (debug line) and gives 0. 0 for a null mesh.
int32_t MeshCheckClosedDebug(const MESH_t* mesh);

// 1 unless the edge is a valley seen from +Z between two live triangles; 1 for
// an open edge whose one triangle is live, 0 for a removed edge or one whose
// triangles are all removed. 0 for null.
int32_t MeshEdgeIsConvex(const MESHEDGE_t* edge);
// Where MeshEdgeIsConvex reached its two faces' centroids (triA's first):
// each centroid less its foot on the edge's XY line (CvProjectPointOnLine2D
// from vertA to vertB). known is 0 where it returned before them.
struct MESHEDGEFACEOFFSETS_t {
  POINT3_t offsetA, offsetB;
  int32_t known;
};
// MeshEdgeIsConvex, giving also the faces' centroid offsets it measured on
// the way: callers needing both read the faces once (null offsets allowed).
int32_t MeshEdgeIsConvexWithOffsets(const MESHEDGE_t* edge, MESHEDGEFACEOFFSETS_t* offsets);
// 1 for a border edge (one triangle slot set) or a crease whose two live
// triangles' normals have |N0 . N1| <= 0.5; 0 otherwise, for a removed edge
// and for null.
int32_t MeshEdgeIsFeature(const MESHEDGE_t* edge);
// 1 when an edge of the vertex's list is a feature edge. 0 for null.
int32_t MeshVertexOnFeatureEdge(const MESHVERTEX_t* vertex);

// 1 when the edge has one triangle slot set, or when the normals of its two
// triangles, each taken from the edge's ends and its opposite corner, face
// the direction with opposite signs ((D . N0)(D . N1) <= 1e-6). Removed marks
// are not consulted. 0 for an edge without triangles, a triangle without an
// opposite corner and null.
int32_t MeshEdgeIsSilhouette(const MESHEDGE_t* edge, const POINT3_t* direction);
// The same with the direction from the eye point to the edge's midpoint.
int32_t MeshEdgeIsSilhouetteFromPoint(const MESHEDGE_t* edge, const POINT3_t* eye);
// 1 when a live edge of the vertex's list is a silhouette.
int32_t MeshVertexOnSilhouette(const MESHVERTEX_t* vertex, const POINT3_t* direction);
int32_t MeshVertexOnSilhouetteFromPoint(const MESHVERTEX_t* vertex, const POINT3_t* eye);

// triangle's normal plus the normals N of the live triangles on the vertex's
// edges (not triangle itself) with N . triangle's normal >= 0.8, once per edge
// they share with the vertex; unit when longer than 1e-14. 0; -9 null vertex;
// -2 null triangle or out.
[[nodiscard]] int32_t MeshVertexGetSmoothNormal(const MESHVERTEX_t* vertex, const MESHTRI_t* triangle,
                                                POINT3_t* normal);
// A new ring of the triangles on the vertex's live edges, each once, in list
// order, triA before triB (removed triangles included). The triangles keep
// MESH_VISITED set. 0; -2 null; -1 vertex without edges; -7 (nothing made).
[[nodiscard]] int32_t MeshVertexGetTriangles(const MESHVERTEX_t* vertex, RING_t** triangles);
// A ring of the live vertices with exactly three live edges whose three
// triangles (MeshVertexGetTriangles) include a pair of normals with a dot
// product above cos(angle); *out stays null when none qualifies. 0; -1 null
// mesh or out; -7.
[[nodiscard]] int32_t MeshFindValence3Vertices(const MESH_t* mesh, RING_t** out, double angleDegrees);
// Breadth-first from seed: the triangles reached across two-sided edges whose
// normals are parallel or opposite to their predecessor's, seed first, into a
// new ring. Removed marks are not consulted; every triangle's MESH_VISITED is
// cleared before and after. 0; -9 null argument; -3 a zero normal on the way;
// -7 (nothing made).
[[nodiscard]] int32_t MeshCollectParallelTriangles(MESH_t* mesh, MESHTRI_t* seed, RING_t** out);
// Appends to ring, depth first, the steep triangles (|normal z| <= the chord
// tolerance) reached from triangle across unvisited edges, marking the edges
// crossed and the triangles appended; triangle itself is neither marked nor
// appended, and no mark is cleared. 0 (also for null arguments); -7 (what was
// appended stays).
[[nodiscard]] int32_t MeshCollectSteepNeighbours(MESHTRI_t* triangle, RING_t* ring);

// Every closed loop of open edges: for each live, unvisited edge in array
// order a two-sided edge is marked visited, an open edge S starts
// MeshFindOpenLoop(S, S, 1). Each loop found becomes a node of *edgeRings (a
// ring of its MESHEDGE_t pointers) and of *traces (its positions from S's vertA
// backwards along the loop, closed). The edges of the loops found stay
// visited. 0; -2 null argument; -7 (the loops found so far stay).
[[nodiscard]] int32_t MeshGetOpenLoops(const MESH_t* mesh, TRACELISTNODE_t** edgeRings, TRACELISTNODE_t** traces);
// Depth-first search, from current's end endIndex (0 vertA, 1 vertB), for the
// loop of open, live, unvisited edges that comes back to start's vertA with
// the fewest edges (the first of equals). *found 1 with a new ring of the
// loop's edges (start first, then backwards from the end) and a new trace of
// the matching positions (start's vertA first); the loop's edges are left
// visited. *found 0 and null outputs when there is none. 0; -2 null
// argument or bad index; -7.
[[nodiscard]] int32_t MeshFindOpenLoop(MESHEDGE_t* start, MESHEDGE_t* current, int32_t endIndex, RING_t** edgeRing,
                                       int32_t* found, TRACE_t** trace);
// Appends to edges the live, unvisited edges of the list of edge's end
// endIndex (0 vertA, 1 vertB) other than edge that have at most one triangle,
// and to ends, for each, 1 when that vertex is the edge's vertB, else 0.
// 0; -2 null argument or bad index; -7.
[[nodiscard]] int32_t MeshVertexGetOpenEdges(const MESHEDGE_t* edge, int32_t endIndex, RING_t* edges, RING_t* ends);
// The chain of feature edges through start: walked from start's vertB and, when
// that walk does not close, from its vertA, always to the feature neighbour
// nearest in z, then joined. Marks cleared on every vertex. 0; -2 null
// argument; -7 (*trace null).
[[nodiscard]] int32_t MeshTraceFeatureChain(MESH_t* mesh, MESHEDGE_t* start, TRACE_t** trace);

// Hooks of a debugging build: walk a triangle's live edges and their live
// ends. 0.
[[nodiscard]] int32_t MeshTriangleCheck(const MESHTRI_t* triangle);
[[nodiscard]] int32_t MeshEdgeCheck(const MESHEDGE_t* edge);
int32_t MeshVertexCheck(const MESHVERTEX_t* vertex);

// |(D2 x D3) . D1| / 6 with Dk = p3 - p(k-1); 0 when one of them is exactly zero.
double MeshTetraVolume(const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* p2, const POINT3_t* p3);
// Heron's area of the triangle; 0 when a side comes within 1e-6 of the
// half-perimeter.
double MeshTriangleAreaHeron(const POINT3_t* a, const POINT3_t* b, const POINT3_t* c);
