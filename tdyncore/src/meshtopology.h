// Mesh topology: welding a mesh of separate triangles (MeshAddTriangle) into a
// connected surface whose neighbouring triangles share their edges and
// vertices, appending one mesh to another, emptying a mesh, and the point
// merge of the STL readers.
//
// After MeshBuildTopology: an edge with one triangle holds it in triA; the
// ends of every live edge are live vertices whose incident-edge lists name it;
// every edge a live triangle names is live and names the triangle; removed
// elements stay in their arrays until a compaction. A vertex welded away keeps
// its own list as it was; the survivor lists the edges of both (removed edges
// included).
#pragma once

#include <cstdint>

#include "mesh.h"

// Tolerance of MeshBuildTopologyDefault and MeshWeldVerticesDefault.
inline constexpr double MESH_WELD_TOLERANCE = 1e-14;
// Meshes of up to this many vertices are welded pairwise, larger ones on a grid.
inline constexpr int32_t MESH_BRUTE_WELD_MAX_VERTICES = 1000;
// Per-axis tolerance of MeshPointArrayFindOrAdd.
inline constexpr double MESH_POINT_MERGE_TOLERANCE = 1e-6;

// Welds (pairwise up to 1000 vertices, else GridWeldMesh), drops collapsed
// edges, merges duplicate edges, drops edges without triangles, recomputes
// normals and box (MeshFinalize), resets the visit marks and takes a fresh
// stamp. 0; -2 null mesh; the first failing step's code.
[[nodiscard]] int32_t MeshBuildTopology(double tolerance, MESH_t* mesh);
// MeshBuildTopology at 1e-14.
[[nodiscard]] int32_t MeshBuildTopologyDefault(MESH_t* mesh);

// Pairwise weld: each live vertex R that lies within the tolerance of an
// earlier live vertex P (|dx|, |dy|, |dz| <= t and squared distance <= t^2)
// is removed, and its edges end at P and join P's list. A list that outgrows
// its slice moves to a list of its own of 2f entries, then grows by f at
// every multiple of f (f = slotsPerVertex; a packed mesh gets a new list of
// exactly one more entry each time). 0; -9 null mesh; -7 (the welds done so
// far stay, a vertex is welded whole or not at all).
[[nodiscard]] int32_t MeshWeldVertices(double tolerance, MESH_t* mesh);
[[nodiscard]] int32_t MeshWeldVerticesDefault(MESH_t* mesh);
// Welds one vertex into another as MeshWeldVertices does (gone is removed).
// 0; -9 null mesh or vertex; -7 with both vertices and their edges unchanged.
[[nodiscard]] int32_t MeshWeldVertexInto(MESH_t* mesh, MESHVERTEX_t* keep, MESHVERTEX_t* gone);

// Removes every live edge whose ends are one vertex, with the triangles on it.
// 0; -9 null mesh.
[[nodiscard]] int32_t MeshRemoveCollapsedEdges(MESH_t* mesh);
// For each live edge Q, every other live edge D found in both of Q's end
// vertices' lists is a duplicate. A triangle slot is free when null or holding
// a removed triangle. When both have a free slot, D's live triangles move to Q
// and D is removed; otherwise the one without live triangles is removed. An
// edge that a live triangle names is never removed: on an edge of three or
// more triangles the surplus stays a separate border edge. Incident-edge
// lists are not changed. 0; -9 null mesh.
[[nodiscard]] int32_t MeshMergeDuplicateEdges(MESH_t* mesh);
// Removes every live edge without any triangle. A null mesh is ignored.
void MeshRemoveBareEdges(MESH_t* mesh);

// Adds the live triangles of source to target (corners in winding order, or
// reversed V0, V2, V1) and rebuilds target at 1e-14. Target's arrays are first
// grown to exactly the summed counts. Nothing (0) for a null source or one
// without triangle, edge or vertex. 0; -2 null target or source equal to
// target; -7; errors of MeshAddTriangle (-2 for a packed target) and of the
// build. The triangles added before a failure stay, unwelded.
[[nodiscard]] int32_t MeshAppendMesh(const MESH_t* source, MESH_t* target, int32_t reverse);

// Empties the mesh: own lists released, the used records and the whole slot
// buffer zeroed, counts, edgeSlotsUsed and stamp 0; capacities,
// slotsPerVertex, name and box stay. A null mesh is ignored.
void MeshClear(MESH_t* mesh);

// The first of the *count records whose x, y and z each lie within 1e-6 of
// point's; otherwise point goes into records[*count] (other fields untouched),
// *count grows and that record is returned. The caller guarantees room.
// 0; -9 null records; -2 null count, point or out.
[[nodiscard]] int32_t MeshPointArrayFindOrAdd(MESHVERTEX_t* records, int32_t* count, const POINT3_t* point,
                                              MESHVERTEX_t** found);
