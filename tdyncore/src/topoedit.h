// B-rep shell records: a shell of trimmed NURBS faces bounded by loops of
// trims (co-edges); each trim is a 2D par-curve in its face's parameter plane
// paired with a 3D edge between two vertices. Creates, the linkers the
// creates use, and the unlink and release functions that decide who frees what.
//
// Every list is a ring of pointers (element size 8), created on first use; a
// null list is an empty list. Lists own nothing, except that the shell owns
// every record, curve and surface listed in its eight lists and its stack, a
// face owns its mesh, and a loop released on its own (ShellLoopFree) takes
// its edges and trims with it. Release functions take the address of the
// pointer, clear it and ignore null.
#pragma once

#include <cstdint>

#include "mathutil.h"
#include "nlibinterface.h"
#include "ring.h"

struct MESH_t;
struct SHELLFACE_t;
struct SHELLLOOP_t;
struct SHELLTRIM_t;
struct SHELLEDGE_t;
struct SHELLVERTEX_t;

enum ShellLoopType : int32_t {
  LOOP_UNCLASSIFIED = 0,
  LOOP_OUTER = 1,
  LOOP_INNER = 2,
};

struct SHELL_t {
  RING_t* surfaces;    // NURBSSURFACE_t* of all faces
  RING_t* parCurves;   // NURBSCURVE_t* of all trims (2D)
  RING_t* edgeCurves;  // NURBSCURVE_t* of all edges (3D)
  RING_t* trims;       // SHELLTRIM_t*
  RING_t* edges;       // SHELLEDGE_t*
  RING_t* vertices;    // SHELLVERTEX_t*
  RING_t* loops;       // SHELLLOOP_t*
  RING_t* faces;       // SHELLFACE_t*
  int32_t stamp;       // renewed by the transforms; 0 at creation
  NLIBSTACK_t* stack;  // the curves' and surfaces' storage; may be null
};

struct SHELLFACE_t {
  int32_t natural;  // 1 while bounded by the surface's domain, without loop
  NURBSSURFACE_t* surface;
  RING_t* loops;   // SHELLLOOP_t*, an outer loop first when so set up
  SHELL_t* shell;  // null while the face is in no shell
  NLIBDISPLAYATTR_t attributes;
  MESH_t* mesh;  // the face's triangulation, owned; or null
};

struct SHELLLOOP_t {
  int32_t type;   // ShellLoopType
  RING_t* trims;  // SHELLTRIM_t* in loop order
  RING_t* edges;  // SHELLEDGE_t*; edge i pairs with trim i when made by ShellLoopCreate
  SHELLFACE_t* face;
};

struct SHELLTRIM_t {
  int32_t word0;  // carried by copies, not interpreted
  NURBSCURVE_t* parCurve;
  int32_t reverse3D;  // 1 when running against its edge's curve
  int64_t valueA;     // carried by copies
  double valueB;      // carried by copies
  SHELLEDGE_t* edge;
  SHELLVERTEX_t* startVertex;
  SHELLVERTEX_t* endVertex;
  int64_t valueC, valueD;  // carried by copies
  SHELLLOOP_t* loop;
};

struct SHELLEDGE_t {
  int32_t word0;  // carried by copies, not interpreted
  NURBSCURVE_t* curve;
  int64_t valueA, valueB;  // carried by copies
  SHELLVERTEX_t* startVertex;
  SHELLVERTEX_t* endVertex;  // the start vertex for a closed edge
  SHELLEDGE_t* pairedEdge;   // another edge of the shell, or null
  RING_t* trims;             // SHELLTRIM_t* using this edge
};

struct SHELLVERTEX_t {
  double x, y, z;
  RING_t* edges;  // SHELLEDGE_t* incident edges, each once
};

// Creates: the output is cleared first and set only on success; a failure
// leaves nothing allocated. -7 out of memory.

// An empty shell. 0; -2 null out; -7.
[[nodiscard]] int32_t ShellCreate(SHELL_t** out);
// A natural face on the surface. 0; -2 null surface or out; -7.
[[nodiscard]] int32_t ShellFaceCreate(NURBSSURFACE_t* surface, SHELLFACE_t** out);
// A loop of type 0 that takes both lists over: trim i gets edge i, the loop
// and edge i's vertices, and joins edge i's trims. -2 unless both lists hold
// the same non-zero count (nothing taken); -7, after which the edges and trims
// of both lists are released as ShellLoopFree releases a loop's.
[[nodiscard]] int32_t ShellLoopCreate(RING_t* edges, RING_t* trims, SHELLLOOP_t** out);
// A trim on the par-curve. 0; -2 null curve or out; -7.
[[nodiscard]] int32_t ShellTrimCreate(NURBSCURVE_t* parCurve, SHELLTRIM_t** out);
// An edge on the curve from start to end, listed by both vertices. 0; -2 a
// null argument; -7 (the vertices' lists as they were).
[[nodiscard]] int32_t ShellEdgeCreate(NURBSCURVE_t* curve, SHELLVERTEX_t* start, SHELLVERTEX_t* end, SHELLEDGE_t** out);
// A vertex at the point, added to the shell's vertices when a shell is given.
// 0; -2 null point or out; -7.
[[nodiscard]] int32_t ShellVertexCreate(const POINT3_t* point, SHELL_t* shell, SHELLVERTEX_t** out);
// A vertex at the same place, without edges. 0; -2 null vertex or out; -7.
[[nodiscard]] int32_t ShellVertexCopy(const SHELLVERTEX_t* vertex, SHELLVERTEX_t** out);

// Linkers: add the item at the end of the container's list (made when null)
// unless the list already holds it. 0; -9 null item; -2 null container; -7
// with the container as it was.
[[nodiscard]] int32_t ShellAddVertex(SHELLVERTEX_t* vertex, SHELL_t* shell);
[[nodiscard]] int32_t ShellVertexAddEdge(SHELLEDGE_t* edge, SHELLVERTEX_t* vertex);
[[nodiscard]] int32_t ShellEdgeAddTrim(SHELLTRIM_t* trim, SHELLEDGE_t* edge);
[[nodiscard]] int32_t ShellAddSurface(NURBSSURFACE_t* surface, SHELL_t* shell);
[[nodiscard]] int32_t ShellAddParCurve(NURBSCURVE_t* parCurve, SHELL_t* shell);
[[nodiscard]] int32_t ShellAddEdgeCurve(NURBSCURVE_t* curve, SHELL_t* shell);
[[nodiscard]] int32_t ShellAddTrim(SHELLTRIM_t* trim, SHELL_t* shell);
[[nodiscard]] int32_t ShellAddEdge(SHELLEDGE_t* edge, SHELL_t* shell);
[[nodiscard]] int32_t ShellAddLoop(SHELLLOOP_t* loop, SHELL_t* shell);
// On a real addition the loop's face becomes the face and the face is no
// longer natural.
[[nodiscard]] int32_t ShellFaceAddLoop(SHELLLOOP_t* loop, SHELLFACE_t* face);
// On a real addition the trim's loop becomes the loop.
[[nodiscard]] int32_t ShellLoopAddTrim(SHELLTRIM_t* trim, SHELLLOOP_t* loop);
[[nodiscard]] int32_t ShellLoopAddEdge(SHELLEDGE_t* edge, SHELLLOOP_t* loop);

// ---- Assembling faces ----

// Lists the face in the shell (once) and links it (ShellLinkFace). 0; -9 null
// face; -2 null shell; the first error of the link.
[[nodiscard]] int32_t ShellAddFace(SHELLFACE_t* face, SHELL_t* shell);
// The same, linking with ShellLinkFaceMerging.
[[nodiscard]] int32_t ShellAddFaceMerging(SHELLFACE_t* face, SHELL_t* shell, double tolerance);
// Hooks the face's surface, loops, edges, edge curves, trims, par-curves and
// vertices into the shell's lists; a vertex at the place of a shell vertex is
// replaced by it and released. What was linked before a failing step stays.
// 0; -9 null face or shell; list errors.
[[nodiscard]] int32_t ShellLinkFace(SHELLFACE_t* face, SHELL_t* shell);
// ShellLinkFace, but an edge that matches a shell edge (ShellFindMatchingEdge)
// is merged into it: its trims move to the shell edge (turned round when it
// runs the other way) and the edge is released with its curve.
[[nodiscard]] int32_t ShellLinkFaceMerging(SHELLFACE_t* face, SHELL_t* shell, double tolerance);
// The first shell edge, other than the edge itself, whose curve box agrees
// within 20 x tolerance and whose curve has the same ends, forward (*same 1)
// or reversed (*same 0). The edge's curve comes back as it came in. 1 when
// found; 0 otherwise, also for null arguments and failing box queries.
int32_t ShellFindMatchingEdge(SHELLEDGE_t* edge, SHELL_t* shell, SHELLEDGE_t** found, int32_t* same, double tolerance);
// Appends the vertex to the shell's vertices unless it is listed already or a
// listed vertex lies at its place: that one is handed back through
// *coincident (cleared first) and the vertex is not added. 0; -9 null vertex;
// -2 null shell or coincident; list errors.
[[nodiscard]] int32_t ShellAddVertexMerging(SHELLVERTEX_t* vertex, SHELL_t* shell, SHELLVERTEX_t** coincident);
// The first shell vertex at squared distance below 1e-12 from the point, or
// null. 0; -2 null point, shell or output.
[[nodiscard]] int32_t ShellFindVertex(const POINT3_t* point, const SHELL_t* shell, SHELLVERTEX_t** vertex);
// Every incident edge of the old vertex, and every trim of those edges, that
// ends at it ends at the new vertex instead; the old vertex's incident edges
// move to the new vertex's list (kept once; nothing moves while the new vertex
// has no list). The shell's lists stay. 0; -9 a null argument.
[[nodiscard]] int32_t ShellVertexReplace(SHELLVERTEX_t* oldVertex, SHELLVERTEX_t* newVertex, SHELL_t* shell);

// ---- Reversing and editing ----

// Turns the face over: its surface reversed in u, every loop mirrored
// (ShellLoopMirror), every live triangle of its mesh flipped. 0; -2 null face;
// the first error of a step.
[[nodiscard]] int32_t ShellFaceReverse(SHELLFACE_t* face);
// Mirrors every trim (ShellTrimMirror) and reverses the trim and edge order.
// Nothing for a loop without trim list. 0; -2 null loop; the first trim error.
[[nodiscard]] int32_t ShellLoopMirror(SHELLLOOP_t* loop, int32_t flag);
// Reverses the par-curve and mirrors it across the middle of the face's u
// range ((u, v) to (u start + u end - u, v)); swaps the trim's vertices and
// toggles its reverse flag. 0; -2 null trim; -9 no loop or loop without face;
// errors of the curve steps.
[[nodiscard]] int32_t ShellTrimMirror(SHELLTRIM_t* trim, int32_t flag);
// Reverses every edge curve and par-curve of the loop in place (NLib curves
// only) and the order of both lists. 0; -2 null loop; the NLib status of a
// failing reversal.
[[nodiscard]] int32_t ShellLoopReverseCurves(SHELLLOOP_t* loop);
// Puts the loop first in the face's loops as its outer loop; other outer
// loops leave the list and the last of them is released (ShellLoopFree).
// 0; -2 null loop or face; -7 with the face as it was.
[[nodiscard]] int32_t ShellFaceSetOuterLoop(SHELLLOOP_t* loop, SHELLFACE_t* face);
// Replaces *oldLoop in the face's loops by newLoop (type 0, at the end) and
// releases the old loop record, not its trims, edges or lists. The old loop
// leaves the shell's loops; its trims go to the new loop when it lists them
// and to no loop otherwise; the new loop joins the face's shell. 0; -2 a null
// argument; -7 with everything as it was.
[[nodiscard]] int32_t ShellFaceReplaceLoop(SHELLLOOP_t* newLoop, SHELLFACE_t* face, SHELLLOOP_t** oldLoop);
// Takes the vertex out of the shell's vertices and releases it; no edge or
// trim of the shell, nor of the vertex's incident edges, keeps pointing to it.
// Nothing for a vertex the shell does not list. 0; -9 null vertex; -2 null
// shell.
[[nodiscard]] int32_t ShellRemoveVertex(SHELLVERTEX_t* vertex, SHELL_t* shell);
// The first incident edge of the vertex that the other vertex lists too, or
// null. 0; -2 a null vertex or output.
[[nodiscard]] int32_t ShellVertexCommonEdge(const SHELLVERTEX_t* vertex, const SHELLVERTEX_t* other,
                                            SHELLEDGE_t** edge);

// Releases everything the shell holds, faces (with their meshes) first and
// surfaces last, then ends and frees its stack and the record.
void ShellFree(SHELL_t** shell);
// The same without ending or freeing the stack. 0; -2 null shell.
[[nodiscard]] int32_t ShellFreeKeepStack(SHELL_t** shell);
// ShellFree; the entry point behind NLIBShellFree.
void ShellDelete(SHELL_t** shell);
// ShellDelete on every shell of the list, then the list.
void ShellListDelete(RING_t** list);
// Frees the face's loop list (not the loops), its surface when the face is in
// a shell (taken out of the shell's surfaces), its mesh and the record.
void ShellFaceFree(SHELLFACE_t** face);
// Takes the loop out of its face and shell, releases its edges and trims
// (each unlinked everywhere first), its lists and the record.
void ShellLoopFree(SHELLLOOP_t** loop);
// ShellLoopFree on every loop of the list, then the list.
void ShellLoopListFree(RING_t** list);
// With a loop, ShellEdgeUnlink first; then the curve (default stack), the
// trim list and the record.
void ShellEdgeFree(SHELLEDGE_t** edge, SHELLLOOP_t* loop);
// With a loop, ShellTrimUnlink first; then the par-curve (default stack) and
// the record.
void ShellTrimFree(SHELLTRIM_t** trim, SHELLLOOP_t* loop);
// The incident-edge list and the record.
void ShellVertexFree(SHELLVERTEX_t** vertex);
// Takes the edge out of the vertex's incident edges.
void ShellVertexRemoveEdge(SHELLEDGE_t* edge, SHELLVERTEX_t* vertex);
// Takes the edge out of the loop and its vertices, and the trims that use it
// let go of it; in a shell also out of every loop, the shell's edges and edge
// curves, and no edge stays paired with it. Nothing is freed.
void ShellEdgeUnlink(SHELLEDGE_t* edge, SHELLLOOP_t* loop);
// Takes the trim out of the loop, the loops of its face and its edge's trims;
// in a shell also out of the shell's trims, and its par-curve out of the
// shell's par-curves. Nothing is freed.
void ShellTrimUnlink(SHELLTRIM_t* trim, SHELLLOOP_t* loop);
// The shell's part of ShellEdgeUnlink, for an edge whose loop has no face:
// out of every loop of the shell, its vertices, the shell's edges and edge
// curves; its trims let go of it and no edge stays paired with it.
void ShellEdgeUnlinkFromShell(SHELLEDGE_t* edge, SHELL_t* shell);
// The trim out of its edge's trims and the shell's trims, its par-curve out of
// the shell's par-curves.
void ShellTrimUnlinkFromShell(SHELLTRIM_t* trim, SHELL_t* shell);
// Frees a plain block.
void ShellFreeBlock(void** block);
