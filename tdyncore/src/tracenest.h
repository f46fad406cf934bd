// Nesting trees of closed traces: regions with islands.
//
// A forest is a circular list of TRACENEST_t (bslist.h) known by its first
// node; every node's children are the loops lying directly inside its loop.
// A region is a node with its direct children: the node's trace is the
// outer boundary, its children's traces are the islands, and an island's
// children are the regions inside it. Depth 1 is the top level.
//
// Containment is decided in plan view by TracePointInside (tracelocate.h):
// a trace lies inside another when its first vertex that is not on the
// other's boundary lies inside it.
//
// Ownership of the traces: a forest made by TraceNestFromTraceList refers to
// the traces of its trace list, which still owns them; release such a forest
// with TraceNestListRelease. A forest whose nodes own their traces is freed
// with TraceNestListFree. Either way the payload of every node (passes, pass
// groups, sub-tree, clean-up passes) belongs to the node and is freed with
// it. Nodes come from AllocZeroed (malloc).
#pragma once

#include <cstdint>

#include "box.h"
#include "trace.h"

// A node of a nesting forest. A new node is zero except its links and trace.
struct TRACENEST_t : BSNODE_t {
  TRACENEST_t* children;  // first loop directly inside this one; null when none
  void* spare;            // never read or freed here
  TRACE_t* trace;         // the loop
  // What the strategies attach to the region, all owned by the node:
  TRACELISTNODE_t* passes;         // a trace list (the region's offset boundary)
  TRACEGROUP_t* passGroups;        // a group list of the region's passes
  TRACENEST_t* subTree;            // a further forest (nested pass loops) with its traces
  TRACELISTNODE_t* cleanupPasses;  // a trace list (corner clean-up passes, uncut markers)
  int32_t depth;                   // written by TraceNestNumberLevels; 1 = top level
  int32_t nestFlags;               // caller marks (0x1 written, 0x2 island loop / start fixed)
};

// Called by TraceNestVisit with the caller's data and a node; non-zero stops.
using TraceNestVisitor = int32_t (*)(void* userData, TRACENEST_t* node);

// ---- Nodes and containment -----------------------------------------------

// *node = a new self-linked node referring to trace (null allowed). 0; -2
// null node pointer; -7.
[[nodiscard]] int32_t TraceNestCreate(TRACE_t* trace, TRACENEST_t** node);
// *inside = 1 when closed trace a lies inside closed trace b, 0 when not
// (also when their XY boxes are apart, so for null or empty traces), -1 when
// every vertex of a lies on b's boundary. 0; -2 null output; the codes of
// TracePointInside (-2 for a vertex that is not finite).
[[nodiscard]] int32_t TraceNestTraceInTrace(const TRACE_t* a, const TRACE_t* b, int32_t* inside);
// TraceNestTraceInTrace of the nodes' traces. 0; -9 null node; its codes.
[[nodiscard]] int32_t TraceNestContains(const TRACENEST_t* a, const TRACENEST_t* b, int32_t* inside);

// ---- Building ------------------------------------------------------------
// On a failure the node to insert stays the caller's and the forest is as it
// was; a failing build leaves the list as it was.

// Appends one new node per trace-list node, referring to its trace, to the
// forest in list order. 0; -9 null list or forest pointer; -7 (the forest as
// it was).
[[nodiscard]] int32_t TraceNestFromTraceList(TRACELISTNODE_t* list, TRACENEST_t** forest);
// Inserts *node: under the first closed top-level loop holding it (into its
// children, recursively), else at the top level, taking the top-level loops
// that lie inside a closed new loop as its children. *node becomes null.
// 0; -9 null pointer or node; the codes of the containment.
[[nodiscard]] int32_t TraceNestInsert(TRACENEST_t** node, TRACENEST_t** forest);
// Nests a flat list in place: inserts every node after the first in order
// and reverses the top level, so loops inside no other keep their order.
// 0 (also for an empty list); -9 null pointer; -2 a vertex that is not
// finite (nothing changed); the codes of the containment.
[[nodiscard]] int32_t TraceNestBuild(TRACENEST_t** forest);
// The same with the rules for loops lying wholly on another's boundary: one
// lying on a loop that reaches beyond it goes below it; loops lying on each
// other (identical loops) stay siblings.
[[nodiscard]] int32_t TraceNestInsertTouching(TRACENEST_t** node, TRACENEST_t** forest);
[[nodiscard]] int32_t TraceNestBuildTouching(TRACENEST_t** forest);
// Insertion into forests holding open traces: no closed test on the way
// down; an open new trace takes the top-level traces whose XY boxes lie
// inside its box. newIsClosed says which the new trace is.
[[nodiscard]] int32_t TraceNestInsertMixed(int32_t newIsClosed, TRACENEST_t** node, TRACENEST_t** forest);
[[nodiscard]] int32_t TraceNestInsertTouchingMixed(int32_t newIsClosed, TRACENEST_t** node, TRACENEST_t** forest);
// Nests the loops closed in XY first, then inserts the open traces (both in
// list order); the top level is not reversed. 0 at once for fewer than two
// nodes; -9 null pointer; -2 a vertex that is not finite; the codes of the
// containment.
[[nodiscard]] int32_t TraceNestBuildWithOpen(TRACENEST_t** forest);
[[nodiscard]] int32_t TraceNestBuildWithOpenTouching(TRACENEST_t** forest);

// ---- Orientation (1 counter-clockwise, -1 clockwise, 0 degenerate) -------

// Makes the node's loop counter-clockwise and its direct children's loops
// clockwise (degenerate loops are reversed too); no recursion. 0 (also for
// null); the first failure of the orientation (loops done stay reversed).
[[nodiscard]] int32_t TraceNestOrientRegion(TRACENEST_t* node);
// Every region of the forest and of the forests inside islands, so loops at
// odd depths run counter-clockwise, at even depths clockwise. 0; the first
// failure of the orientation.
[[nodiscard]] int32_t TraceNestOrient(TRACENEST_t* forest);
// Reverses every trace at every depth. 0.
int32_t TraceNestReverseAll(TRACENEST_t* forest);
// Dissolves every child whose loop turns as its parent's: its children move
// up to the parent and its node is freed with its payload, not its trace.
// 0; the codes of the orientation (the forest stays whole).
[[nodiscard]] int32_t TraceNestMergeSameOrientation(TRACENEST_t* forest);
// Consume a forest that owns its traces into *list, keeping loops whose turn
// alternates with depth: top-level loops of orientation a (others are freed
// and their children promoted), then breadth-first every loop's trace with
// children of its own turn dissolved (trace and node freed). The Prune form
// drops a loop of orientation a holding a child of its own turn instead,
// promoting its children. *forest becomes null, also on a failure (the rest
// is freed; what reached *list stays). 0; -9 null forest pointer; -2 null
// list pointer; -7; the codes of the orientation.
[[nodiscard]] int32_t TraceNestCollectAlternating(int32_t a, TRACENEST_t** forest, TRACELISTNODE_t** list);
[[nodiscard]] int32_t TraceNestCollectAlternatingPrune(int32_t a, TRACENEST_t** forest, TRACELISTNODE_t** list);
// Consumes a forest without freeing traces into *list: degenerate loops are
// dropped with everything below them, children of the parent's turn (or
// degenerate) dissolved, others promoted; then the kept loops' traces are
// appended in the order they were done. On a failure the rest is released.
// 0; -9 null forest pointer; -2 null list pointer; -7; the orientation's codes.
[[nodiscard]] int32_t TraceNestCollectOrientedLoops(TRACENEST_t** forest, TRACELISTNODE_t** list);

// ---- Flattening ----------------------------------------------------------

// Rearranges the forest into a list of regions (nodes with islands only):
// the regions inside islands follow all regions of the level above. 0; -9.
[[nodiscard]] int32_t TraceNestToRegions(TRACENEST_t** forest);
// The same with the regions inside a region's islands right after it. 0; -9.
[[nodiscard]] int32_t TraceNestToRegionsDepthFirst(TRACENEST_t** forest);
// Moves the regions of *list (each followed by the regions inside its
// islands, recursively) to the end of *output; *list becomes null. 0; -9.
[[nodiscard]] int32_t TraceNestFlattenRegions(TRACENEST_t** list, TRACENEST_t** output);
// Moves every node to the end of *list in pre-order (node, its subtree,
// its next sibling); every children pointer becomes null. Null pointers do
// nothing.
void TraceNestFlatten(TRACENEST_t** forest, TRACENEST_t** list);
// The same pre-order flattening in place; the first node stays first. 0;
// -1 null forest.
[[nodiscard]] int32_t TraceNestFlattenInPlace(TRACENEST_t* forest);
// Writes every node's depth: the top level gets *level + 1 (the caller
// passes 0), its children one more; *level is back as it was. 0; -2 null
// level.
[[nodiscard]] int32_t TraceNestNumberLevels(TRACENEST_t* forest, int32_t* level);
// Calls visit(userData, node) in pre-order; the first non-zero result stops
// the walk and is returned. 0; -2 null visit.
int32_t TraceNestVisit(TRACENEST_t* forest, void* userData, TraceNestVisitor visit);

// ---- Traces to trace lists -----------------------------------------------
// Each appends to *list and passes over nodes without a trace. A failure
// changes nothing: no node is appended and no trace taken. -9 null node; -2
// null list pointer; -7.

// Moves the node's trace, then its children's, into new list nodes (the
// nodes' trace pointers become null). 0.
[[nodiscard]] int32_t TraceNestMoveRegionToList(TRACENEST_t* node, TRACELISTNODE_t** list);
// Per top-level node its region, then the forests inside its islands. 0
// (also for a null forest).
[[nodiscard]] int32_t TraceNestMoveTracesToList(TRACENEST_t* forest, TRACELISTNODE_t** list);
// Every trace, children before their parent. 0 (also for a null forest).
[[nodiscard]] int32_t TraceNestMoveTracesPostOrder(TRACENEST_t* forest, TRACELISTNODE_t** list);
// TraceCopy copies of the region's traces. 0; the codes of the copy.
[[nodiscard]] int32_t TraceNestCopyRegionToList(const TRACENEST_t* node, TRACELISTNODE_t** list);
// Copies of every trace in pre-order. 0 (also for a null forest); the codes
// of the copy.
[[nodiscard]] int32_t TraceNestCopyTracesToList(const TRACENEST_t* forest, TRACELISTNODE_t** list);
// As the move operations, with list nodes referring to the traces: a shared
// list, freed with BsListFreeAll. 0.
[[nodiscard]] int32_t TraceNestShareRegionToList(TRACENEST_t* node, TRACELISTNODE_t** list);
[[nodiscard]] int32_t TraceNestListTraces(TRACENEST_t* forest, TRACELISTNODE_t** list);

// ---- Points --------------------------------------------------------------

// *where = 1 inside the outer loop and outside every island, 0 outside it
// (or its XY box) or inside an island, -1 on the outer loop or an island.
// 0; -9 null outer node; -2 null point or where; TracePointInside's codes.
[[nodiscard]] int32_t TraceNestLocatePointInRegion(const POINT3_t* point, const TRACENEST_t* outer,
                                                   const TRACENEST_t* islands, int32_t* where);
// Locates the point in the forest: *where = 1 inside material, -1 on a
// boundary, 0 outside. The caller sets *where to 0; 1 or -1 return at once.
// 0; -2 null point or where; TracePointInside's codes.
[[nodiscard]] int32_t TraceNestLocatePoint(const POINT3_t* point, const TRACENEST_t* forest, int32_t* where);
// 1 when a line, arc or circle of the trace comes closer to the point than
// distance in XY (strictly), else 0 (also for null).
int32_t TraceNestPointNearTrace(const POINT3_t* point, double distance, const TRACE_t* trace);
// 1 when the point is near the loop of a top-level node or of a direct
// child of one, else 0.
int32_t TraceNestPointNearNest(const POINT3_t* point, double distance, const TRACENEST_t* forest);
// The XY-closest trace to the point among the node's own and the traces of
// the node list, with the outputs of TraceClosestPointXY (distance 1e10
// first); the node's trace sets every output, a list trace replaces it only
// when strictly closer. Any output may be null. 0; -2 null point; -9 null
// node.
[[nodiscard]] int32_t TraceNestClosestTrace(const POINT3_t* point, TRACENEST_t* node, TRACENEST_t* list,
                                            TRACENEST_t** best, POINT3_t* closest, double* distance, double* t,
                                            TRACEVERTEX_t** vtx0, TRACEVERTEX_t** vtx1, RINGNODE_t** ringNode,
                                            RINGNODE_t** next);

// ---- Boxes (TraceGetBox of each trace) -----------------------------------

// The box of the node's trace and every trace below it, from an empty box.
// 0; -9 null node; -2 null box.
[[nodiscard]] int32_t TraceNestBox(const TRACENEST_t* node, BOX_t* box);
// Grows *box by every trace of the forest at every depth. 0; -9 null
// forest; -2 null box.
[[nodiscard]] int32_t TraceNestBoxAccumulate(const TRACENEST_t* forest, BOX_t* box);
// The box of the top-level traces, from an empty box. 0; -9; -2.
[[nodiscard]] int32_t TraceNestListBox(const TRACENEST_t* forest, BOX_t* box);
// The box of the traces of a trace list, from an empty box. 0; -9; -2.
[[nodiscard]] int32_t TraceNestTraceListBox(const TRACELISTNODE_t* list, BOX_t* box);

// ---- Freeing (each returns 0; *forest becomes null; null is accepted) ----

// Frees every node at every depth with its payload and its trace.
int32_t TraceNestListFree(TRACENEST_t** forest);
// The same, leaving the nodes' own traces alone (sub-tree traces are freed).
int32_t TraceNestListRelease(TRACENEST_t** forest);
// Frees a forest of nested pass loops (a node's sub-tree): nodes, traces and
// whatever payload they carry.
int32_t TraceTreeFree(TRACENEST_t** forest);
