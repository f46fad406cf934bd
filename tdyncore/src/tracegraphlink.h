// Linking passes: pattern lines clipped to a region become passes, the
// region's boundary cut at the same crossings becomes links. Both go into one
// trace graph whose edges carry their group (pass or link), and a walk
// collects neighbouring passes into groups that are cut without lifting: one
// way (every pass keeps its direction, the group holds the passes only) or
// zigzag (every second row reversed, the group holds pass, link, pass ...).
//
// Passes and links come as PTRARRAY_t of trace lists: one list per pattern
// line (row) and one per boundary trace. The groups hold new traces that took
// over the vertices of the caller's traces; the caller's traces taken are
// left empty, the others untouched, and all stay the caller's.
#pragma once

#include <cstdint>

#include "array.h"
#include "tracegraph.h"
#include "tracenest.h"

// Edge groups of a linked graph.
inline constexpr int32_t TRACEGRAPH_GROUP_PASS = 0;
inline constexpr int32_t TRACEGRAPH_GROUP_LINK = 1;

// Node tags of the linked groups: the motion codes of a pass (CUT) and of a
// link along the region's boundary (CUT_TRANSITION_REGION).
inline constexpr int32_t TRACEGRAPH_TAG_PASS = 101;
inline constexpr int32_t TRACEGRAPH_TAG_LINK = 103;

// ---- Building and linking ---------------------------------------------

// A graph with two vertices of its own per trace (tags 0): every trace of
// the pass lists (group 0), then of the link lists (group 1), in order; null
// arrays, null lists and nodes without a trace add nothing. *vertices is null
// first and on failure. 0; -2 null vertices pointer; TraceGetEnds' codes
// (-19 for a trace without vertices); -7.
[[nodiscard]] int32_t TraceGraphBuildLinked(const PTRARRAY_t* passes, const PTRARRAY_t* links,
                                            TRACEGRAPHVERTEX_t** vertices);
// Appends to *groups one group per run of neighbouring passes, passes only
// (tag 101), every pass in its own direction; with reverseAll every pass
// trace is reversed first. Ends within tol (XY) meet. 0; -2 null array or
// groups pointer, or with reverseAll a null pass list (nothing reversed);
// the build's codes; -7 (the groups appended so far stay).
// A trace taken into a group keeps its attachments; a heap trace goes over
// whole, its node in the caller's list left without a trace.
[[nodiscard]] int32_t TraceGraphLinkPasses(int32_t reverseAll, double tol, const PTRARRAY_t* passes,
                                           const PTRARRAY_t* links, TRACEGROUP_t** groups);
// As TraceGraphLinkPasses with the pass lists at odd indices reversed first
// (a null one: -2, nothing reversed); each group alternates pass (101) and
// link (103), a link walked against its direction being reversed.
[[nodiscard]] int32_t TraceGraphLinkPassesZigzag(double tol, const PTRARRAY_t* passes, const PTRARRAY_t* links,
                                                 TRACEGROUP_t** groups);

// ---- Clipping pattern lines to a region ------------------------------

// Consumes the pass list (pattern lines): each line is cut at its crossings
// with the region's outer boundary and islands (children of the region
// node), collected into the caller's crossings array (emptied first); the
// pieces inside the region (TraceGraphPieceInRegion) longer than TOL_CHORD,
// joined end to start within 1e-6, become one trace list per line in a new
// *passPieces (lines with none add nothing). A line that crosses nothing is
// located by its midpoint like any piece. *boundaryPieces is a new array
// holding, when there is any crossing, the outer boundary cut at its
// crossings as one list, then each island's. 0; -2 null argument or empty
// pass list; the codes of the crossings, the cuts and the join; -7 (on
// failure nothing is made and the pass list is unchanged). The crossings
// left in the array refer to the released lines.
[[nodiscard]] int32_t TraceGraphClipPassesToRegion(TRACENEST_t* region, ARRAY_t* crossings, TRACELISTNODE_t** passes,
                                                   PTRARRAY_t** boundaryPieces, PTRARRAY_t** passPieces);
// TraceGraphClipPassesToRegion, then TraceGraphLinkPasses(0, tol, ...) over
// its pieces when there are any: the same groups, the same marks left on
// the region's loops and the same codes. The boundary pieces, which the
// one-way walk reads only by their ends, are not made where the region's
// loops have no arcs. On a failure of the clipping the pass list is
// unchanged; after it, groups appended stay. regionBox, when given, is
// TraceGetBox of the region's own loop, which the caller has worked out
// already (null: worked out here).
[[nodiscard]] int32_t TraceGraphClipAndLinkPasses(TRACENEST_t* region, double tol, ARRAY_t* crossings,
                                                  TRACELISTNODE_t** passes, TRACEGROUP_t** groups,
                                                  const BOX_t* regionBox = nullptr);
// TraceGraphClipPassesToRegion, then TraceGraphLinkPassesZigzag over its
// pieces when there are any: the same groups, marks and codes. Where the
// region's loops have no arcs, a boundary piece is made only when the walk
// takes its link. On a failure of the clipping the pass list is unchanged;
// after it, groups appended stay. regionBox as for the one-way call.
[[nodiscard]] int32_t TraceGraphClipAndLinkPassesZigzag(TRACENEST_t* region, double tol, ARRAY_t* crossings,
                                                        TRACELISTNODE_t** passes, TRACEGROUP_t** groups,
                                                        const BOX_t* regionBox = nullptr);
// Frees every trace list of the array and the array; *array becomes null.
void TraceGraphFreeListArray(PTRARRAY_t** array);
// The linking keeps the record blocks of its last graph (up to a few
// megabytes) on its thread for the next one; this frees them now.
void TraceGraphFreeKeptRecords();

// ---- Walks and their rules ---------------------------------------------

// The one-way walk over a linked graph: from every start pass, the passes
// reached through TraceGraphNextPass while TraceGraphPassesAdjacent holds,
// each appended to *groups as one group. Taken edges (both copies) and their
// vertices are marked. 0; -2 null groups pointer; -7 (groups made stay).
[[nodiscard]] int32_t TraceGraphWalkPasses(TRACEGRAPHVERTEX_t* graph, TRACEGROUP_t** groups);
// The zigzag walk: from every start pass, links and passes as
// TraceGraphNextPassZigzag gives them; a pass after the second of a group is
// taken only when adjacent to the pass accepted before it.
[[nodiscard]] int32_t TraceGraphWalkPassesZigzag(TRACEGRAPHVERTEX_t* graph, TRACEGROUP_t** groups);
// Start rule (context not read): the first vertex with an unvisited pass
// among its out copies, and that copy; both null when there is none.
// 0; -2 null pointer.
[[nodiscard]] int32_t TraceGraphStartPass(void* context, TRACEGRAPHVERTEX_t* first, TRACEGRAPHVERTEX_t** vertex,
                                          TRACEGRAPHEDGE_t** edge);
// One-way continue rule (context not read): from a pass, the first
// unvisited pass leaving the end of the first unvisited link leaving the
// pass's start, else the first leaving the start of the first unvisited link
// arriving there; null otherwise. 0; -2 null pointer.
[[nodiscard]] int32_t TraceGraphNextPass(void* context, TRACEGRAPHEDGE_t* current, TRACEGRAPHEDGE_t** next);
// Zigzag continue rule; context is an int32_t state, 0 at first. From a
// pass: the first unvisited link leaving its end when an unvisited pass
// leaves that link's end (state 0), else the first unvisited link arriving
// there when an unvisited pass leaves that link's start (state 1: walked
// backward). From a link: the first unvisited pass leaving its far end
// (start with state 1, end with 0); the state becomes 0. 0; -2 null pointer.
[[nodiscard]] int32_t TraceGraphNextPassZigzag(void* context, TRACEGRAPHEDGE_t* current, TRACEGRAPHEDGE_t** next);
// 1 when candidate is a pass joined to pass by links at both sides: the
// links at candidate's two vertices that lead to either vertex of pass
// number at least 2; else 0.
int32_t TraceGraphPassesAdjacent(const TRACEGRAPHEDGE_t* pass, const TRACEGRAPHEDGE_t* candidate);
// *inside = 1 when the piece is at least 1e-6 long and the point halfway
// along it lies in the region (outer trace minus islands) or on its
// boundary, else 0. 0; -2 null argument; the codes of the length, the
// midpoint and the location.
[[nodiscard]] int32_t TraceGraphPieceInRegion(const TRACE_t* piece, const TRACENEST_t* region, int32_t* inside);
