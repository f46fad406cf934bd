// Trace graphs: the traces of a list as edges between vertices at their end
// points, end points within a tolerance brought onto one vertex, and walks
// that collect the edges into chains joined end to start.
//
// A graph is a circular list of TRACEGRAPHVERTEX_t known by its first vertex.
// Every trace gives one edge pair: the out copy sits in the out-edges of the
// vertex at the trace's start, the in copy in the in-edges of the vertex at
// its end; both copies hold the same vertices and trace and name each other
// as twins. Walks follow out copies; marking an edge visited marks both
// copies, except TraceGraphMarkDuplicateEdges.
//
// The graph never owns traces. Only the join operations move or consume
// them, and they do so only after every allocation has succeeded: a join
// that fails leaves the caller's list as it was.
//
// The chain joins that turn edges around (regardless of the traces'
// direction) are in tracegraphjoin.h.
#pragma once

#include <cstdint>

#include "array.h"
#include "grid.h"
#include "trace.h"

struct TRACEGRAPHEDGE_t;

// One vertex, a node of the graph's vertex list.
struct TRACEGRAPHVERTEX_t : BSNODE_t {
  double x, y, z;
  TRACEGRAPHEDGE_t* inEdges;   // copies whose end vertex is this one
  TRACEGRAPHEDGE_t* outEdges;  // copies whose start vertex is this one
  int16_t mark;                // 1 once merged into another vertex or reached by a pass walk
  int32_t tag;                 // tagA of the trace vertex the graph vertex was made from (0 for linked builds)
  int32_t walkOrder;           // the walks' scratch: position in the vertex list
  int32_t walkPathIndex;       // the walks' scratch: 1 + first path index of an edge leaving here, 0 when none
};

// One copy of an edge.
struct TRACEGRAPHEDGE_t : BSNODE_t {
  TRACEGRAPHEDGE_t* twin;
  TRACEGRAPHVERTEX_t* endVertex;
  TRACEGRAPHVERTEX_t* startVertex;
  TRACE_t* trace;  // not owned
  int32_t group;   // 0 pass, 1 link (linked builds only)
  int16_t visited;
  int16_t reversed;           // set on the copy TraceGraphReverseEdge was given; never cleared
  int16_t turned;             // 1 on both copies while the pair runs against its trace
  TRACELISTNODE_t* listNode;  // the list node holding the trace in builds from a list, else null
};

// Buckets of the hashed build.
inline constexpr int32_t TRACEGRAPH_BUCKETS = 81397;

// Rules of the directed walks: the start rule gives a vertex and one of its
// out copies (both null: the walk is done), the continue rule the out copy
// to take after the current one (null: the chain ends). Each first sets its
// outputs to null. 0 or a failure code, which stops the walk.
using TraceGraphStartRule = int32_t (*)(void* context, TRACEGRAPHVERTEX_t* first, TRACEGRAPHVERTEX_t** vertex,
                                        TRACEGRAPHEDGE_t** edge);
using TraceGraphContinueRule = int32_t (*)(void* context, TRACEGRAPHEDGE_t* current, TRACEGRAPHEDGE_t** next);

// ---- Building ----------------------------------------------------------

// *vertex = a new self-linked vertex at point with the tag (lists empty,
// mark 0). 0; -2 null point or vertex pointer; -7.
[[nodiscard]] int32_t TraceGraphVertexCreate(const POINT3_t* point, int32_t tag, TRACEGRAPHVERTEX_t** vertex);
// Makes the edge pair of trace from start to end (out copy into start's
// out-edges, in copy into end's in-edges, group 0, no list node); *outCopy
// (may be null) receives the out copy. 0; -2 null vertex; -7 (nothing made).
[[nodiscard]] int32_t TraceGraphAddEdge(TRACE_t* trace, TRACEGRAPHVERTEX_t* start, TRACEGRAPHVERTEX_t* end,
                                        TRACEGRAPHEDGE_t** outCopy);
// A graph with two vertices of its own per trace (nodes without a trace are
// passed over), start then end vertex, tagged with the tagA of the trace's
// first and last vertex. *vertices is null first and on failure. 0 (a null
// list gives an empty graph); -2 null vertices pointer; the first failure of
// TraceGetEnds (-19 for a trace without vertices), after which no graph is
// made.
[[nodiscard]] int32_t TraceGraphBuild(TRACELISTNODE_t* list, TRACEGRAPHVERTEX_t** vertices);
// A graph whose end points within tol (3D; within 1e-6 for a tol of 1e-6 or
// less) share a vertex, found through buckets (at most TRACEGRAPH_BUCKETS,
// fewer for a short list) while building. A shared vertex takes the
// position and tag of the last end point matched to it. Vertices in the
// order made. Returns as
// TraceGraphBuild; -7.
[[nodiscard]] int32_t TraceGraphBuildHashed(double tol, TRACELISTNODE_t* list, TRACEGRAPHVERTEX_t** vertices);
// As TraceGraphBuildHashed over the traces longer than minLength
// (TraceLength); shorter ones get no edge. A minLength below 0 (or NaN)
// takes every trace.
[[nodiscard]] int32_t TraceGraphBuildHashedLonger(double tol, double minLength, TRACELISTNODE_t* list,
                                                  TRACEGRAPHVERTEX_t** vertices);
// Bucket of a point among bucketCount: x, y and z narrowed to floats and,
// for 0 < tol < 1, rounded to d decimals (d: the multiplications of tol by
// 10 until it is no longer below 1) with values within 1e-14 of zero read
// as +0; then (bits(y) / 11 + bits(x) / 13 + bits(z) / 7) mod 2^32 mod
// bucketCount. 0 for a bucketCount below 1 or a null point.
int32_t TraceGraphHashPoint(double tol, int32_t bucketCount, const POINT3_t* point);
// *vertex = a vertex of the vertex list within the search distance (tol, or
// 1e-6 for a tol of 1e-6 or less) of the point in 3D, else a new vertex at
// the point (tag 0) appended to *vertices. Buckets are filed by the cell of
// a grid of 2.5 search distances; the point's own cell, then the cells
// within reach of it (at most two on each axis) are searched, so no pair
// within the search distance is missed; a vertex found in another cell is
// filed in the point's cell too. 0; -2 null argument or a bucketCount the
// table does not hold; -7.
[[nodiscard]] int32_t TraceGraphFindOrAddVertex(int32_t bucketCount, double tol, GRID_t* buckets, const POINT3_t* point,
                                                TRACEGRAPHVERTEX_t** vertex, TRACEGRAPHVERTEX_t** vertices);

// ---- Editing and reading -----------------------------------------------

// Merges every vertex into the first earlier unmerged vertex within tol in
// XY (z ignored; the survivor keeps its position and tag); merged vertices
// are released. 0; -2 null pointer.
[[nodiscard]] int32_t TraceGraphMergeVertices(double tol, TRACEGRAPHVERTEX_t** vertices);
// The same for a graph whose vertex and edge records the caller holds (made
// in blocks, say): merged vertices only leave the list, their copies moved to
// the survivor. count is the number of vertices in the list. 0; -2 null
// pointer or negative count.
[[nodiscard]] int32_t TraceGraphMergeHeldVertices(double tol, int32_t count, TRACEGRAPHVERTEX_t** vertices);
// Releases the vertices and both copies of every edge, never a trace;
// *vertices becomes null. 0.
int32_t TraceGraphFreeVertices(TRACEGRAPHVERTEX_t** vertices);
// Turns the pair of the given in copy (a copy in its end vertex's in-edges)
// around: the copy becomes the out copy of its old end vertex, its twin the
// in copy of its old start vertex, start and end swap on both, the copy's
// reversed mark is set and turned flips on both. 0; -2 null edge or a copy
// that is not in its end vertex's in-edges.
[[nodiscard]] int32_t TraceGraphReverseEdge(TRACEGRAPHEDGE_t* edge);
// Marks visited (that copy only) every unvisited out copy that repeats an
// earlier one of its vertex (same end vertex) or runs back along one (an
// out copy of the end vertex ending here). 0.
int32_t TraceGraphMarkDuplicateEdges(TRACEGRAPHVERTEX_t* first);
// Number of copies in a copy list, counted no further than limit: the
// degree tests of the walks stay cheap at vertices of many copies.
int32_t TraceGraphCountCopiesUpTo(const TRACEGRAPHEDGE_t* list, int32_t limit);
// Number of vertices whose mark is 0 / copies whose visited mark is 0.
int32_t TraceGraphCountUnvisited(const TRACEGRAPHVERTEX_t* first);
int32_t TraceGraphCountUnvisited(const TRACEGRAPHEDGE_t* first);
// The turn from the end of current's trace into the start of candidate's,
// in degrees in (-180, 180]: left positive, right negative, reversal 180.
// 0; -2 null argument; TraceGetEnds' codes.
[[nodiscard]] int32_t TraceGraphTurnAngle(const TRACEGRAPHEDGE_t* current, const TRACEGRAPHEDGE_t* candidate,
                                          double* degrees);

// ---- Directed joins (traces are never reversed) ------------------------

// Replaces the list by the chains of a turn walk over the graph (ends within
// tol in XY merged): at a branch mode 0 takes the rightmost continuation,
// any other mode the leftmost; equal turns go to the one lying to the right
// (mode 0) or left of the other. Each chain is a node with zeroed per-node
// data (id, data, tag, compensation, nodeFlags, moreData: nothing of the pieces' nodes carries over)
// holding the pieces joined end to start (the joint point twice).
// 0 (nothing for an empty list); -2 null list pointer or pieces of one chain
// in rings that do not fit; the build's codes; -7 (list unchanged).
[[nodiscard]] int32_t TraceGraphJoinTraces(double tol, int32_t mode, TRACELISTNODE_t** list);
// The same with the flag walk: a piece is followed by one that shares no
// vertex flag bit with the flags of its first vertex; where none does, the
// chain ends. Pieces flagged TRACEVTX_SIDE2 that a closing loop leaves
// behind belong to no chain and are freed, as is any trace in no chain.
[[nodiscard]] int32_t TraceGraphJoinTracesByFlags(double tol, TRACELISTNODE_t** list);

// ---- Shared by the walks -------------------------------------------------

// The chains a walk found: the out copies taken, chain after chain, and the
// index in edges at which each chain starts.
struct TRACEGRAPHCHAINS_t {
  PTRARRAY_t* edges;
  ARRAY_t* starts;  // int32_t
};
// Arrays for up to edgeCount edges, which never grow. 0; -7 (nothing kept).
[[nodiscard]] int32_t TraceGraphChainsCreate(int32_t edgeCount, TRACEGRAPHCHAINS_t* chains);
void TraceGraphChainsFree(TRACEGRAPHCHAINS_t* chains);
// Number of chains, and chain i as its first edge and edge count.
int32_t TraceGraphChainsCount(const TRACEGRAPHCHAINS_t* chains);
TRACEGRAPHEDGE_t** TraceGraphChainsAt(const TRACEGRAPHCHAINS_t* chains, int32_t index, int32_t* count);
// Appends path[from..] as one chain (nothing for an empty range). 0; -7.
[[nodiscard]] int32_t TraceGraphChainsAppend(const PTRARRAY_t* path, int32_t from, TRACEGRAPHCHAINS_t* chains);
// Number of edge pairs (copies in out-edges) of the graph.
int32_t TraceGraphEdgeCount(const TRACEGRAPHVERTEX_t* first);
// Writes every vertex's walkOrder and clears its walkPathIndex.
void TraceGraphPrepareWalk(TRACEGRAPHVERTEX_t* first);
// After TraceGraphChainsAssemble: moves the nodes left in *list that still
// hold a trace to the end of *out and frees the emptied ones; *list
// becomes null.
void TraceGraphKeepLeftovers(TRACELISTNODE_t** list, TRACELISTNODE_t** out);
// The first node of a vertex or edge-copy list for which test holds, or null.
template <BsListNode Node, class Test>
Node* TraceGraphFind(Node* list, Test test) {
  if (list == nullptr) return nullptr;
  Node* node = list;
  do {
    if (test(node)) return node;
    node = BsListNext(node);
  } while (node != list);
  return nullptr;
}
// Start cursors of the walks. A start rule tries steps in order, each a test
// of one vertex, and starts at the first vertex passing the first step that
// any vertex passes. While a walk marks edges a test only turns from pass to
// fail, except at the vertices of edges a closure frees again; so each step
// keeps a position before which every vertex fails, and the vertices rewound
// since, by walk order. Finding starts then costs the graph once plus the
// rewinds, not a scan of the graph per chain.
inline constexpr int32_t TRACEGRAPH_CURSOR_STEPS = 6;
struct TRACEGRAPHCURSORS_t {
  TRACEGRAPHVERTEX_t* graph;
  int32_t stepCount;
  TRACEGRAPHVERTEX_t* at[TRACEGRAPH_CURSOR_STEPS];  // null: no vertex left for the step
  PTRARRAY_t* pending[TRACEGRAPH_CURSOR_STEPS];     // min-heaps by walkOrder, null while empty
};
// stepCount (1..TRACEGRAPH_CURSOR_STEPS) steps at the graph's first vertex,
// nothing pending; the walk order must be written (TraceGraphPrepareWalk).
void TraceGraphCursorsInit(TRACEGRAPHVERTEX_t* graph, int32_t stepCount, TRACEGRAPHCURSORS_t* cursors);
void TraceGraphCursorsFree(TRACEGRAPHCURSORS_t* cursors);
// Makes the vertex pending for every step positioned beyond it. 0; -7.
[[nodiscard]] int32_t TraceGraphCursorsRewind(TRACEGRAPHVERTEX_t* vertex, TRACEGRAPHCURSORS_t* cursors);
// The step's pending vertex first in walk order (null: none), and its removal.
TRACEGRAPHVERTEX_t* TraceGraphCursorsPending(const TRACEGRAPHCURSORS_t* cursors, int32_t step);
void TraceGraphCursorsDropPending(TRACEGRAPHCURSORS_t* cursors, int32_t step);
// The first vertex in walk order for which test holds at the step, or null;
// pending vertices that fail are dropped and the position moves past those
// that fail.
template <class Test>
TRACEGRAPHVERTEX_t* TraceGraphCursorsFirst(TRACEGRAPHCURSORS_t* cursors, int32_t step, Test test) {
  for (TRACEGRAPHVERTEX_t* v = TraceGraphCursorsPending(cursors, step); v != nullptr;
       v = TraceGraphCursorsPending(cursors, step)) {
    if (test(v)) return v;
    TraceGraphCursorsDropPending(cursors, step);
  }
  TRACEGRAPHVERTEX_t*& at = cursors->at[step];
  while (at != nullptr) {
    if (test(at)) return at;
    at = BsListNext(at) == cursors->graph ? nullptr : BsListNext(at);
  }
  return nullptr;
}
// Sets / clears the visited mark of both copies.
inline void TraceGraphMarkEdge(TRACEGRAPHEDGE_t* edge, int16_t visited) {
  edge->visited = visited;
  edge->twin->visited = visited;
}
// Joins every chain into the trace of its first edge (reversing first each
// trace whose pair is turned; the joint point held twice) and moves the list
// node of each chain's first edge from *list to the end of *out, clearing
// its per-node data (id, data, tag, compensation, nodeFlags, moreData) when zeroNodeData is set. The
// nodes of the later pieces stay in *list without a trace; nodes whose trace
// is in no chain stay as they are. Every chain is checked before anything
// moves. 0; -2 null argument, an edge without list node or trace, or pieces
// of one chain in rings that do not fit (nothing changed).
[[nodiscard]] int32_t TraceGraphChainsAssemble(const TRACEGRAPHCHAINS_t* chains, int32_t zeroNodeData,
                                               TRACELISTNODE_t** list, TRACELISTNODE_t** out);
