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
#include "tracepocketingcache.h"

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
// TracePocketingOffsetTree with the nest of every region whose islands are
// bridged into its boundary (or that has none) read from one Voronoi diagram
// of its top loop at every multiple of step, when neither uncutCheck nor
// roundRadius is given: inward offsets add up, so the loops are those of the
// step-by-step nest within the tolerance, in the same nesting and order, and
// each goes through the same clean-up, restart, filters and simplification,
// except that flat arcs become only the chords that keep within a quarter of
// min(tolerance, *maxSimplify) of the arc, not the tessellation's. Other
// regions, and a top loop without a diagram, are offset step by step.
[[nodiscard]] int32_t TracePocketingOffsetTreeByDiagram(int32_t directionFlag, int32_t uncutCheck, double toolRadius,
                                                        int32_t keepIslandLoops, int32_t reverseMode, double step,
                                                        double tolerance, const double* maxSimplify,
                                                        const double* roundRadius, TRACENEST_t* regions);
// TracePocketingOffsetTreeByDiagram that first looks for each top loop's
// nest in the cache and keeps there what it reads from a diagram, so the
// levels of a pocket build the diagram of the same loop once (a null cache
// keeps nothing). The nests are those of TracePocketingOffsetTreeByDiagram.
[[nodiscard]] int32_t TracePocketingOffsetTreeReusing(TRACEPOCKETINGCACHE_t* cache, int32_t directionFlag,
                                                      int32_t uncutCheck, double toolRadius, int32_t keepIslandLoops,
                                                      int32_t reverseMode, double step, double tolerance,
                                                      const double* maxSimplify, const double* roundRadius,
                                                      TRACENEST_t* regions);
// The key by which TracePocketingOffsetTreeByDiagram lists the loops a
// parent loop of many segments split into: of the child's vertices and
// segment middles, the least key, a point's key being the site of the
// parent's nearest segment (the first of equally near ones) where the
// nearest point lies: the vertex's index at a vertex (the last segment's
// end is vertex 0), else the segment count plus the segment's index.
// DBL_MAX for a child without vertices or a parent of fewer than 2.
[[nodiscard]] double TracePocketingChildKey(const TRACE_t* parent, const TRACE_t* child);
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

// ---- Connected paths -------------------------------------------------------
// The pass sets of a region walked into one path: a loop's inner loops depth
// first, returning to the enclosing loop after each inner loop but the last.
// Loops are copied (the pass sets stay); nestFlags TRACEPOCKETING_JOINED
// marks a loop put into the path. Clean-up traces attach to a loop as
// TRACEATTACH_TRACELIST items of one-node lists, spliced in where they start.

// nestFlags bit of a loop already put into the joined path.
inline constexpr int32_t TRACEPOCKETING_JOINED = 0x1;

// For every region of the sibling list (islands not entered) and every pass
// set: the top loop as CUT, then its inner loops (TracePocketingJoinChildren)
// into the node's passGroups. directionFlag is not read. 0; the first
// failure (the path built so far stays).
[[nodiscard]] int32_t TracePocketingJoinOffsets(int32_t spliceMode, int32_t directionFlag, int32_t travelAlongParent,
                                                double tolerance, double step, TRACENEST_t* regions);
// The same for one region node; unused is not read. 0; -9 null node.
[[nodiscard]] int32_t TracePocketingJoinNodeOffsets(int32_t spliceMode, int32_t unused, int32_t travelAlongParent,
                                                    double tolerance, double step, TRACENEST_t* region);
// Joins the loops inside loop into the region's path: a childless loop not
// yet joined, one child after a short link, several children each followed
// by a straight return to loop (and, with travelAlongParent, a travel along
// it to the next child). 0; -9 null loop or region; -2 a return asked for
// without a path end; the steps' codes.
[[nodiscard]] int32_t TracePocketingJoinChildren(double tolerance, int32_t spliceMode, int32_t travelAlongParent,
                                                 double step, TRACENEST_t* loop, TRACENEST_t* region);
// Appends a copy of trace (its attachments spliced in with spliceMode 1) to
// the last group: merged into the last trace when that carries motionCode and
// ends within 5 x tolerance (XY) of the copy's start, else as a new node;
// a first group when there is none. 0; -9 null trace; -2 null groups; -7.
[[nodiscard]] int32_t TracePocketingAppendPath(double tolerance, int32_t spliceMode, int32_t motionCode,
                                               TRACE_t* trace, TRACEGROUP_t** groups);
// *out = a copy of trace; with spliceMode 1 and kind-1 attachments the
// attached traces (taken off trace) are spliced in at the copy's points
// nearest their starts; those that fit nowhere are freed. 0; -9 null trace;
// -2 null out; the split's codes.
[[nodiscard]] int32_t TracePocketingSpliceAttached(int32_t spliceMode, TRACE_t* trace, TRACE_t** out);
// A straight CUT_TRANSITION from the path end to trace's start when their XY
// distance is below 3 x step (and not below 1e-6). 0; -9 null trace; -2 null
// groups; -7.
[[nodiscard]] int32_t TracePocketingShortLink(double step, const TRACE_t* trace, TRACEGROUP_t** groups);
// Every spur of *spurs (consumed) that starts within 1e-6 (XY) of a pass of
// *passes runs out and back from that point, spliced into the pass (a
// segment is split where the point lies inside it); the others are freed.
// unused is not read. 0; -2 null list pointer; the steps' codes.
[[nodiscard]] int32_t TracePocketingInsertSpurs(double unused, TRACELISTNODE_t** spurs, TRACELISTNODE_t** passes);
// *first and *second = the two halves of a full-circle trace as three-point
// arcs. 0; -9 null trace; -2 null outputs or a trace that is not one circle;
// the builders' codes.
[[nodiscard]] int32_t TracePocketingSplitCircle(const TRACE_t* trace, TRACE_t** first, TRACE_t** second);
// Makes the point at parameter t of the segment starting at segmentStart a
// vertex of the trace (within 1e-6 of an end: that end's vertex; a line gets
// one vertex, an arc or circle is cut into two arcs) and gives its node.
// 0; -2 null argument or a node that starts no segment; the builders' codes.
[[nodiscard]] int32_t TracePocketingVertexAt(TRACE_t* trace, RINGNODE_t* segmentStart, double t, RINGNODE_t** at);
// Splices the out-and-back of a trace (the trace, then its reverse) into
// target at the target's point nearest (XY) to the trace's start, within
// 1e-6; *trace is consumed (freed when it lies farther). *inserted = 1 when
// spliced. 0; -2 null argument; the steps' codes.
[[nodiscard]] int32_t TracePocketingInsertOutAndBack(TRACE_t** trace, TRACE_t* target, int32_t* inserted);

// ---- Three-dimensional link check -----------------------------------------
// Links over a part, checked with the drop-cutter: every CUT_TRANSITION at
// least 3 x the mean tolerance long becomes a CUT polyline that follows the
// straight link and climbs to the tool tip wherever the tool would cut into
// the part below it. The projector's output is its ARRAY_t of TOOLPOS_t
// (ProjAppendToolPos), positions ordered from the link's start to its end.

struct MACHCTX_t;
struct PROJECTOR_t;

// TracePocketingCheckLinks3D on the pass groups of every region of the list
// holding pass sets, then of the regions inside their islands. unused is not
// read. 0; the first failure.
[[nodiscard]] int32_t TracePocketingProjectLinks(double unused, MACHCTX_t* context, PROJECTOR_t* projector,
                                                 TRACENEST_t* regions);
// The same for one node. 0; -9 null node.
[[nodiscard]] int32_t TracePocketingCheckNodeLinks3D(double unused, MACHCTX_t* context, PROJECTOR_t* projector,
                                                     TRACENEST_t* region);
// Checks every link of every group: the link keeps its ends and gets a
// vertex at every found position more than 3 x the mean tolerance from both
// ends, at the straight link's height or the tip's, whichever is higher. 0;
// -2 null context, projector or groups, or an output that is not an ARRAY_t
// of TOOLPOS_t; the projector's codes (links already checked stay).
[[nodiscard]] int32_t TracePocketingCheckLinks3D(double unused, MACHCTX_t* context, PROJECTOR_t* projector,
                                                 TRACEGROUP_t** groups);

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
