// Offset pocketing of a region: nested offset loops one step-over apart,
// built per region node into its pass sets (TRACENEST_t::subTree), loops
// that meet an island continuing along its outline; the start alignment that
// makes each loop begin near the loop cut before it; and the linking that
// moves the loops into the node's pass groups as CUT passes joined by short
// CUT_TRANSITION links.
//
// A region node's trace is its boundary (counter-clockwise) and its children
// are its islands (clockwise); an island's children are the regions inside
// it. A pass set is a forest whose nodes hold offset loops (copies, never the
// region's own traces) and whose children are the loops one step inside.
#pragma once

#include <cstdint>

#include "array.h"
#include "trace.h"
#include "tracenest.h"

// nestFlags bit of a loop whose start stays (island loops, restarted loops).
inline constexpr int32_t TRACEPOCKETING_START_FIXED = 0x2;
// Steps below this nest without end: refused.
inline constexpr double TRACEPOCKETING_MIN_STEP = 1e-6;

// ---- Nested offsets --------------------------------------------------------

// Stores in *passSets (freeing what it held) the forest of nested offsets of
// the region: the boundary copy (rounded with *roundRadius when given) at the
// top, offset inward by step again and again (TracePocketingOffsetNest).
// Islands are turned clockwise in place for good; a clockwise boundary is
// reversed for the call only. keepIslandLoops appends a copy of every island
// (nestFlags TRACEPOCKETING_START_FIXED) after the top level. reverseMode 1
// reverses every loop, 2 those at odd depth; directionFlag 1 every loop once
// more. A boundary of area up to max(tolerance^2, 1e-6) gives no pass set. 0;
// -2 null region node or pass-set pointer, step below 1e-6; -7; the steps'
// codes (nothing stored).
[[nodiscard]] int32_t TracePocketingBuildPassSets(int32_t directionFlag, int32_t uncutCheck, double toolRadius,
                                                  int32_t keepIslandLoops, int32_t reverseMode, double step,
                                                  double tolerance, const double* maxSimplify,
                                                  const double* roundRadius, TRACENEST_t* region, TRACENEST_t* islands,
                                                  TRACENEST_t** passSets);
// Offsets every loop of the sibling list inward by step, then the loops so
// made, until nothing is left: each loop's offsets become its children.
// Offsets that cross an island of *islands continue along its outline; the
// island pieces outside every new loop go to the loop's cleanupPasses (tag
// -1); with uncutCheck the uncut regions between a loop and its offsets are
// marked on it (TraceUncutAddMarker). crossings is a work ARRAY_t of
// TRACECROSS_t. 0; -2 step below 1e-6 or null crossings or islands pointer;
// the steps' codes (loops built so far stay attached).
[[nodiscard]] int32_t TracePocketingOffsetNest(int32_t directionFlag, int32_t uncutCheck, double toolRadius,
                                               int32_t reverseMode, double step, double tolerance,
                                               const double* maxSimplify, const double* roundRadius,
                                               ARRAY_t* crossings, TRACELISTNODE_t** islands, TRACENEST_t* loops);
// TracePocketingBuildPassSets for every region of a region tree (and the
// regions inside its islands), the islands bridged into the boundary first
// where TracePocketingMergeIslands succeeds. 0 at once for a null list or a
// step below 1e-6; the first failure.
[[nodiscard]] int32_t TracePocketingOffsetTree(int32_t directionFlag, int32_t uncutCheck, double toolRadius,
                                               int32_t keepIslandLoops, int32_t reverseMode, double step,
                                               double tolerance, const double* maxSimplify, const double* roundRadius,
                                               TRACENEST_t* regions);
// *merged = a new node holding one loop that joins the boundary and every
// island through bridges TOL_CHORD wide. The boundary is turned
// counter-clockwise and the islands clockwise in place. -1 when no single
// closed loop results; -9 null region or region trace; -2 null output; the
// steps' codes.
[[nodiscard]] int32_t TracePocketingMergeIslands(TRACENEST_t* region, TRACENEST_t* islands, TRACENEST_t** merged);
// *node = a new list node holding the closed clockwise rectangle around the
// segment a-b, reaching halfWidth beyond both points and 2 halfWidth wide.
// -2 null argument or points closer than halfWidth in XY; -7.
[[nodiscard]] int32_t TracePocketingBridgeQuad(double halfWidth, const POINT3_t* a, const POINT3_t* b,
                                               TRACELISTNODE_t** node);
// Drops from *list the tiny traces and those whose half-length point lies in
// the material of (or on) the regions nested from the region list. Nothing
// for an empty region list. 0; -2 null list pointer; the steps' codes.
[[nodiscard]] int32_t TracePocketingKeepOutside(double tolerance, TRACELISTNODE_t* regions, TRACELISTNODE_t** list);

// ---- Linking ---------------------------------------------------------------
// The link limit is step x sqrt(2) + 1e-6. state: 1 the next loop starts a
// new group, 0 it is linked if it can be, -1 it continues the current group
// without a link (outside-in) or starts no new group (inside-out). Loop
// traces are moved into the groups: a linked pass-set node's trace is null.

// Links the pass sets of every region of the tree (then the regions inside
// the islands), outside-in or inside-out, into each node's passGroups. 0;
// the first failure.
[[nodiscard]] int32_t TracePocketingLinkTree(int32_t allowParentRestart, int32_t mode3D, double step,
                                             int32_t outsideIn, TRACENEST_t* regions);
// The same for one region node. 0; -9 null node; the first failure.
[[nodiscard]] int32_t TracePocketingLinkNode(int32_t allowParentRestart, int32_t mode3D, double step,
                                             int32_t outsideIn, TRACENEST_t* region);
// Outside-in: the loop of the pass-set node, then its children (each linked
// from its parent's loop, or from the parent's point nearest to it). parent
// is the enclosing loop already cut (null at the top). 0; -9 null node; -2
// null point, state or groups; -7; the restart's codes.
[[nodiscard]] int32_t TracePocketingLinkPassSet(int32_t allowParentRestart, int32_t mode3D, TRACENEST_t* passSet,
                                                const TRACE_t* parent, double step, POINT3_t* current,
                                                int32_t* state, TRACEGROUP_t** groups);
// Inside-out: the children first, then the loop. allowParentRestart is only
// handed on. 0; -9 null node; -2 null point, state or groups; -7.
[[nodiscard]] int32_t TracePocketingLinkPassSetAlt(int32_t allowParentRestart, int32_t mode3D, TRACENEST_t* passSet,
                                                   double step, POINT3_t* current, int32_t* state,
                                                   TRACEGROUP_t** groups);
// Appends the trace as a node tagged motionCode to a new group (newGroup
// set, or no group yet) or to the last group; *current becomes the trace's
// end. The groups take the trace over. 0; -2 null argument; -19 a trace
// without vertices; -7 (the trace stays the caller's).
[[nodiscard]] int32_t TracePocketingAddPass(int32_t newGroup, int32_t motionCode, TRACE_t* trace, POINT3_t* current,
                                            TRACEGROUP_t** groups);
// *point = the end of the last trace of the last group. 0; -2 no group, no
// trace list or no trace, or a null point.
[[nodiscard]] int32_t TracePocketingLastEnd(const TRACEGROUP_t* groups, POINT3_t* point);

// ---- Start alignment -------------------------------------------------------

// Aligns the loop of node and, first, those of its children: a loop without
// children starts at the middle of its segment nearest to the effective
// anchor (anchor, else parent); a parent restarts near the start of its first
// child (outsideIn) or its last (inside-out). An open anchor loop stops the
// branch. 0; the restarts' codes (loops restarted so far stay).
[[nodiscard]] int32_t TracePocketingAlignStarts(int32_t mode3D, int32_t outsideIn, TRACENEST_t* anchor,
                                                TRACENEST_t* parent, TRACENEST_t* node);
// TracePocketingAlignStarts on every pass set of every region of the tree
// (then the regions inside islands), without anchor or parent.
[[nodiscard]] int32_t TracePocketingAlignTree(int32_t mode3D, int32_t outsideIn, TRACENEST_t* regions);
// TracePocketingAlignStarts (3D) on every pass set of one node with the
// anchor. 0; -9 null node; the first failure.
[[nodiscard]] int32_t TracePocketingAlignNode(int32_t outsideIn, TRACENEST_t* region, TRACENEST_t* anchor);
// Restarts B's loop near A's start, or at the position nearest to the start
// of a trace of the list when one starts strictly nearer to B. Nothing when
// a loop is missing or open. 0; the restart's codes.
[[nodiscard]] int32_t TracePocketingRestartNear(int32_t mode3D, TRACELISTNODE_t* traces, TRACENEST_t* a,
                                                TRACENEST_t* b);
// Restarts the node's loop (XY) at its point nearest to the starts of the
// traces when nearer than limit, and fixes it (TRACEPOCKETING_START_FIXED).
// Nothing for an empty list, a missing, open or fixed loop. 0; the restart's
// codes.
[[nodiscard]] int32_t TracePocketingRestartNearStarts(double limit, TRACELISTNODE_t* traces, TRACENEST_t* node);
// Restarts a closed trace (XY) at its point nearest to an ARRAY_t of
// POINT3_t when nearer than limit. 0; -2 an array of another element size;
// the restart's codes.
[[nodiscard]] int32_t TracePocketingRestartNearPoints(double limit, const ARRAY_t* points, TRACE_t* trace);
// The midpoint of the segment of trace (segments shorter than 1e-6 skipped)
// whose midpoint lies nearest in XY to other (the first of equally near
// ones): its distance (DBL_MAX when none), parameter 0.5, start node and the
// nearest point on other. Outputs other than distance may be null. 0; -1
// null trace; -2 null distance.
[[nodiscard]] int32_t TracePocketingNearestSegmentMid(const TRACE_t* trace, const TRACE_t* other, double* distance,
                                                      double* parameter, POINT3_t* midpoint, RINGNODE_t** segmentStart,
                                                      POINT3_t* otherPoint);
