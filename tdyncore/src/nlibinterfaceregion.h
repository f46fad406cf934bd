// Planar regions (closed outer loops with islands, in the XY plane) as
// trimmed plane faces: meshed at once, made into shells of one face each, or
// laid on a given surface; and the merge of islands that touch their outer
// loop at a vertex, which such faces cannot take.
//
// The plane patch of a region is the bilinear surface over a box
// (NLIBSurfaceFromBox), its parameter plane the unit square. Outer loops run
// counter-clockwise, islands clockwise. Results: 0 or a negative code,
// failures reported; nothing half-built is handed out.
#pragma once

#include <cstdint>

#include "box.h"
#include "frame.h"
#include "mesh.h"
#include "nlibinterface.h"
#include "topoedit.h"
#include "trace.h"
#include "tracenest.h"

// ---- Islands touching their outer loop ----

// For every top-level node (whose node owns its trace), every island sharing
// a vertex with the node's loop is spliced into the loop at the first common
// vertex and the junction opened into a gap; the island's node is freed. The
// other islands stay in their order; the loop then loses its zero segments
// (and stays closed). Deeper levels are left alone. 0 also for null; the
// codes of the trace operations.
[[nodiscard]] int32_t NLIBMergeTouchingIslands(TRACENEST_t* nest, double gap);
// 1 and the ring nodes of the first vertex of a (ring order) lying within
// 1e-14 of a vertex of b (the first such of b); else 0 and both nodes null.
int32_t NLIBTracesCommonVertex(const TRACE_t* a, const TRACE_t* b, RINGNODE_t** nodeA, RINGNODE_t** nodeB);
// Replaces the junction of p and q (at exactly the same place J) by four
// points gap / 2 from J towards the neighbours, after dropping neighbours at
// J. Nothing unless p and q lie exactly at one place.
void NLIBOpenJunction(TRACE_t* trace, RINGNODE_t* p, RINGNODE_t* q, double gap);
// *out starts as start; each node of the ring (TRACENEST_t pointers) whose
// loop holds the current *out's loop becomes *out. 0; -9 null ring or out.
[[nodiscard]] int32_t NLIBFindOutermostLoop(const RING_t* nodes, TRACENEST_t* start, TRACENEST_t** out);

// ---- Planar regions to faces, shells and meshes ----

// One mesh ("TestMesh") of every region of the nest (outer loops with their
// islands) on the patch over the box: stroked, else tessellated, else the
// whole box untrimmed (then still 0). -9 an empty nest; -2 null box or out;
// the codes of the trim curves, the first stroking and the untrimmed mesh.
[[nodiscard]] int32_t NLIBMeshPlanarRegions(double tolerance, TRACENEST_t* nest, const BOX_t* box, MESH_t** mesh);
// The mesh of one closed trace lying in the plane through its start with the
// normal. -9 null trace; -2 null normal or out; as above.
[[nodiscard]] int32_t NLIBMeshPlanarTrace(double tolerance, const TRACE_t* trace, const POINT3_t* normal,
                                          MESH_t** mesh);
// A new surface record (default stack) holding the patch over the mesh's box.
// -2 null mesh or out.
[[nodiscard]] int32_t NLIBPlaneUnderMesh(const MESH_t* mesh, NURBSSURFACE_t** surface);
// A ring of new shells, one per top-level region, each with a stack of its
// own and one trimmed face on the patch over the box: an outer loop (type 1)
// and one inner loop (type 2) per island, each of one edge and one trim. -2
// null argument; -9 an empty nest.
[[nodiscard]] int32_t NLIBShellsFromPlanarRegions(TRACENEST_t* nest, const BOX_t* box, RING_t** shells);
// The same from a trace list: regions made and stroked at the tolerance and
// nested; the regions inside any island become regions of their own. -2 null
// argument; -9 no region; -1 the nesting failed.
[[nodiscard]] int32_t NLIBShellsFromTraceList(double tolerance, TRACELISTNODE_t* list, RING_t** shells);
// A meshed plane face of the list's first region (tolerance 1e-6), moved
// from the frame's local coordinates to the world: a face in no shell, its
// NLib data in the default stack. -2 null argument, or a first trace that is
// missing, not closed or not planar.
[[nodiscard]] int32_t NLIBMeshPlanarFace(double tolerance, const FRAME_t* frame, TRACELISTNODE_t* list,
                                         SHELLFACE_t** face);
// Appends to the ring one face per region of the list, trimmed on the
// surface (the first region on the surface itself, later ones on copies in
// the stack), its loops holding degree-1 par-curves with their polylines and
// 3D edges. Touching islands are merged at the tolerance. -2 null argument;
// -7; -53 a surface copy failing.
[[nodiscard]] int32_t NLIBFacesFromRegions(double tolerance, TRACELISTNODE_t* list, NSURF* surface, RING_t* faces,
                                           NLIBSTACK_t* stack);
// The same, one face on the surface holding the loops of all regions,
// appended at the end.
[[nodiscard]] int32_t NLIBFaceFromRegions(double tolerance, TRACELISTNODE_t* list, NSURF* surface, RING_t* faces,
                                          NLIBSTACK_t* stack);
