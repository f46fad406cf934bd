// Facing of a flat region: passes parallel to the region's walls rather than
// to its whole outline. The wall pieces of the boundary (vertices flagged
// TRACEVTX_SIDE1) and the islands are the first passes; rings grown from
// them by one step-over, two, ... are cut where they leave the region, and
// the pieces are chained through the boundary pieces between their ends, so
// the tool comes in from the open side (TRACEVTX_SIDE2). Rings that never
// reach the boundary are cut like pocket offsets. A region without an open
// side, or one without walls and islands, is pocketed instead.
//
// Then the entries of the paths and the start of a region's path near where
// the tool already is.
//
// Paths go to the region node's passGroups: one TRACEGROUP_t per path, the
// list nodes tagged with their motion code (101 passes, 102 links, 103
// boundary pieces between passes, 107 to 109 entries).
#pragma once

#include <cstdint>

#include "array.h"
#include "trace.h"
#include "tracenest.h"

// ---- Facing passes -----------------------------------------------------------

// Writes the facing paths of the region node (its boundary and the islands
// given, normally its children) to its passGroups, replacing what it held
// (the pocketing branch appends). linkRings: inside rings may restart their
// parents and get a link from the facing passes. direction: 1 outside in.
// markUncut: mark and visit the material the rings leave. cutMethod: 0 as
// built, 1 every pass reversed, 2 zigzag (a zigzag path ending on the
// boundary goes on, through the boundary piece, to the first later one
// starting there with only open segments between them). tol: linking and
// filtering tolerance; maxSimplify and roundRadius are optional. The reserved pointers
// are not read. 0; -2 null node or a step below 1e-6; -7; the steps' codes
// (the node's passGroups unchanged).
[[nodiscard]] int32_t TraceFacingPasses(void* reserved, int32_t linkRings, int32_t direction, int32_t markUncut,
                                        double toolRadius, int32_t cutMethod, double step, double tol,
                                        const double* maxSimplify, const double* roundRadius, TRACENEST_t* node,
                                        TRACENEST_t* islands, void* reserved2);
// Grows the rings of every level below the level list (ring nodes owning
// their traces): each level's traces offset by step away from their walls,
// cut where they cross one another, pieces too near a source dropped, the
// rest joined; closed loops that cross the boundary or lie inside it become
// the children of the level's first node. Stops at the first level that
// keeps nothing. crossings is a work ARRAY_t of TRACECROSS_t. 0 (also for an
// empty level); -2 null crossings or region; the steps' codes.
[[nodiscard]] int32_t TraceFacingOffsetRings(double step, double tol, const double* maxSimplify,
                                             const double* roundRadius, ARRAY_t* crossings, TRACENEST_t* region,
                                             TRACENEST_t* islands, TRACENEST_t* level);
// Consumes a nest whose nodes each head a chain of single children: per
// chain a node of *crossingGroups with one group of the rings crossing the
// boundary (open rings, the wall pieces, count as crossing), their marker
// lists attached (TRACEATTACH_TRACELIST); rings inside the region go, with
// their nodes, to *insideRings; the others are freed. 0; -2 null pointer;
// -7; the tests' codes (the chains not reached stay in *rings).
[[nodiscard]] int32_t TraceFacingSplitChains(TRACENEST_t* region, TRACENEST_t** rings, TRACENEST_t** crossingGroups,
                                             TRACENEST_t** insideRings);
// Consumes the ring list: *passes = one item per ring, its pieces inside the
// region joined end to start (each with its own copy of the ring's marker
// list); wall pieces kept whole. *links = one item, the boundary cut at the
// crossings (when there are any). 0; -2 null region, rings or crossings; -7;
// the steps' codes (both arrays freed).
[[nodiscard]] int32_t TraceFacingClipRings(TRACENEST_t* region, ARRAY_t* crossings, TRACELISTNODE_t** rings,
                                           PTRARRAY_t** links, PTRARRAY_t** passes);
// Appends a crossing record at point between trace a (segment at nodeA,
// parameter tA) and trace b; a parameter within 1e-14 of 1 moves to the start
// of the following segment. 0; -9 null trace or node; -2 null point or
// array; -7.
[[nodiscard]] int32_t TraceFacingAddCrossing(const POINT3_t* point, TRACE_t* traceA, RINGNODE_t* nodeA, double tA,
                                             TRACE_t* traceB, RINGNODE_t* nodeB, double tB, ARRAY_t* crossings);
// Crossings at the start and at the end of an open trace, each paired with
// the reference's nearest point in XY. 0; -9 null trace; -2 null array; -1
// no nearest point.
[[nodiscard]] int32_t TraceFacingAddEndCrossings(TRACE_t* open, TRACE_t* reference, ARRAY_t* crossings);
// *inside = 1 when the point at half the trace's length lies in the region
// (outer boundary less the islands given) or on its boundary; 0 for a trace
// shorter than 1e-6. 0; -2 null trace, region or output; the steps' codes.
[[nodiscard]] int32_t TraceFacingTraceInRegion(const TRACE_t* trace, const TRACENEST_t* region,
                                               const TRACENEST_t* islands, int32_t* inside);
// Keeps the traces that cross the region's boundary or a direct island or
// lie in the region; frees the others. 0; -2 null region or list pointer.
[[nodiscard]] int32_t TraceFacingKeepInRegion(TRACENEST_t* region, TRACELISTNODE_t** list);
// Moves, below every top-level node, the children of the first node with
// more than one child to the top level right after it, so every top-level
// node heads a chain of single children. 0; -2 null pointer.
[[nodiscard]] int32_t TraceFacingLiftBranches(TRACENEST_t** list);

// ---- Inside rings and nest helpers -------------------------------------------
// Link reach: sqrt(2) x step + 1e-6.

// Orients the inside rings by the cut method, restarts them near the facing
// passes, links every top-level ring set into its passGroups and links the
// facing passes to them. 0; the steps' codes.
[[nodiscard]] int32_t TraceFacingLinkInsideRings(int32_t linkRings, int32_t cutMethod, double step, TRACENEST_t* region,
                                                 TRACEGROUP_t* groups, TRACENEST_t* rings);
// Restarts every top-level ring at its point nearest to the first pass end
// (later passes first) within the reach. 0; the restart's codes.
[[nodiscard]] int32_t TraceFacingStartRingsNearPasses(double step, TRACEGROUP_t* groups, TRACENEST_t* rings);
// Puts a link line (102) in front of every ring path that does not begin
// with one, from a facing pass within the reach (later passes first) or,
// without passes, from the region boundary. Nothing when linkRings is 0. 0;
// -7.
[[nodiscard]] int32_t TraceFacingLinkPassesToRings(int32_t linkRings, double step, TRACENEST_t* region,
                                                   TRACEGROUP_t* groups, TRACENEST_t* rings);
// TracePocketingLinkPassSet on every node of the list into its passGroups.
// 0; the first failure.
[[nodiscard]] int32_t TraceFacingLinkPassSets(int32_t linkRings, double step, TRACENEST_t* list);
// TahNestAlignChildStarts on every node of the list. 0; the first failure.
[[nodiscard]] int32_t TraceFacingAlignChildStarts(TRACENEST_t* list);
// Chains every top-level node's rings into one path (nearest child next,
// linked by 102 lines); the other children become top-level nodes of their
// own. 0; -2 null pointer; -7; the restarts' codes.
[[nodiscard]] int32_t TraceFacingLinkNestedRings(double step, TRACENEST_t** list);
// Inserts the single node into the forest by containment; roots lying
// wholly on the node's loop are dropped (freed). 0; -9 null pointer or
// node; the containment's codes.
[[nodiscard]] int32_t TraceFacingNestInsert(TRACENEST_t** node, TRACENEST_t** forest);
// Consumes the list into the forest by TraceFacingNestInsert, the nodes'
// children after all the list. 0; -9 null forest; the codes of the insertion.
[[nodiscard]] int32_t TraceFacingNestBuild(TRACENEST_t* list, TRACENEST_t** forest);
// Rebuilds the list: a node inside the last node kept becomes its child.
// 0; -2 null pointer; the containment's codes.
[[nodiscard]] int32_t TraceFacingNestChain(TRACENEST_t** list);

// ---- Entries and region start --------------------------------------------------

// Puts an entry in front of every path of the node that does not start on
// an open side (boundary or island segment with an end flagged
// TRACEVTX_SIDE2 or TRACEVTX_SPLIT), where the previous path ended, or with
// a link (102): a zigzag (type 7, code 108), a helix (8, 109) or a ramp
// along the pass (107). Arguments as TahAddEntryMoves. Nothing for a null
// node or sin(angle) <= 0.001. 0; -7; the builders' codes.
[[nodiscard]] int32_t TraceFacingAddRamps(double tol, int32_t helixDirection, double clipZ, double loopOffset,
                                          int32_t type, double leg, double angle, double rampDepth, double helixRadius,
                                          TRACENEST_t* node);
// TraceFacingAddRamps on every node of the list and the regions inside its
// islands. 0; the first failure.
[[nodiscard]] int32_t TraceFacingAddRampsTree(double tol, int32_t helixDirection, double clipZ, double loopOffset,
                                              int32_t type, double leg, double angle, double rampDepth,
                                              double helixRadius, TRACENEST_t* nodes);
// Restarts the closed boundary at its point nearest the nearest start of the
// list's traces (starts outside and farther than reach are passed over);
// *point = that start, *near = 1 when it lies within reach. 0 (also for a
// null list or an open boundary); -9 null boundary; -2 null outputs; -1 no
// start qualifies; the restart's codes.
[[nodiscard]] int32_t TraceFacingStartBoundaryNear(TRACELISTNODE_t* list, double reach, TRACE_t* boundary,
                                                   POINT3_t* point, char* near);
// Joins the boundary piece from its start to the first pass (cut method 0
// the clockwise way, 2 the shorter, others counter-clockwise) in front of
// the first pass, and with near 0 a line from the point. A first pass
// starting farther than tol from the boundary gets nothing. 0; -1 a
// degenerate boundary; -2 null point with near 0; the steps' codes.
[[nodiscard]] int32_t TraceFacingJoinBoundaryToStart(int32_t cutMethod, double tol, const POINT3_t* point, char near,
                                                     TRACENEST_t* node);
