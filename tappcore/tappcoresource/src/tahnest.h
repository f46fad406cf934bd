// Region trees of the levels: nests over a level's boundaries, pass groups
// regrouped by continuity, side marks on the loops, and copies of the loops
// of a tree into trace lists, optionally only those at or above a height.
//
// A nest made from a level's boundaries refers to the level's very traces:
// the level owns them, the nest only its nodes (released with
// TraceNestListRelease). The copying operations append owned copies
// (TraceCopy: vertices and motion code, no attachments).
#pragma once

#include <cstdint>

#include "tah.h"

// Appends to level->nest one node per boundary trace, sharing the trace, in
// list order; no nesting. On a failure the nodes appended stay. 0 (also
// without boundaries); -9 null level; -7.
[[nodiscard]] int32_t TahLevelNestFromBoundaries(ZLEVEL_t* level);
// The same into level->nestCopy, each node owning a copy of the trace.
// 0; -9 null level; -7; the copy's codes.
[[nodiscard]] int32_t TahLevelNestCopyFromBoundaries(ZLEVEL_t* level);
// TahLevelNestFromBoundaries, then the nest nested into a forest
// (TraceNestBuild). 0; -9 null level; the codes of both.
[[nodiscard]] int32_t TahLevelNestBuild(ZLEVEL_t* level);
// TahLevelNestBuild on every level in order, stopping at the first failure.
// 0; -9 null list.
[[nodiscard]] int32_t TahLevelListNestBuild(ZLEVEL_t* levels);
// Regroups the passes of every top-level region: a group is a maximal run
// of consecutive passes (old order) each starting within 0.001 (3D) of the
// previous one's end. Children are not visited. 0 (also for null); -7 (the
// regions' groups stay whole).
[[nodiscard]] int32_t TahNestMergePassGroups(TRACENEST_t* regions);
// Replaces the flags of every vertex: TRACEVTX_SIDE2 on the loops of the
// list, TRACEVTX_SIDE1 on their children, alternating down the tree. 0.
int32_t TahNestMarkVertexSides(TRACENEST_t* regions);
// *where: 1 when a lies inside closed trace b in XY, 0 outside (also when
// their XY boxes are apart), -1 when every vertex of a lies on b. 0; -2 null
// trace or output; the point test's codes.
[[nodiscard]] int32_t TahTraceInsideTrace(const TRACE_t* a, const TRACE_t* b, int32_t* where);
// For each top-level node: a copy of its trace whatever its height, then
// TahNestCopyTracesAbove on its children. 0; -2 null list pointer; -7.
[[nodiscard]] int32_t TahNestToTraceList(double heightLimit, TRACENEST_t* regions, TRACELISTNODE_t** list);
// The same for one node. 0 (nothing for a null node or one without trace).
[[nodiscard]] int32_t TahNestNodeToTraceList(double heightLimit, TRACENEST_t* node, TRACELISTNODE_t** list);
// Pre-order copies of the loops whose start lies not more than 1e-6 below
// heightLimit; a loop below it, or whose start cannot be read, is passed
// over with everything inside it. 0; -2 null list pointer; -7.
[[nodiscard]] int32_t TahNestCopyTracesAbove(double heightLimit, TRACENEST_t* regions, TRACELISTNODE_t** list);

// ---- Flat region trees and start points ----------------------------------------
// A node's height is the start height of its trace. Containment between
// nodes is that of their traces; a trace lying on the other counts inside.

struct ARRAY_t;
struct PTRARRAY_t;

// BsListSort order of flat region nests: higher tops (box max Z, beyond
// 1e-6) first; at one height the nest holding the other's test trace after
// it (smaller area first), disjoint ones by the depth of their first-child
// chain (deeper first). 1 a after b, -1 a before b, 0 the same node.
int32_t TahCompareFlatNests(BSNODE_t* a, BSNODE_t* b);
// The node at the bottom of the first-child chain when the node's XY box
// lies inside that node's box, else the node.
TRACENEST_t* TahNestRepresentative(TRACENEST_t* node);
// Hangs every region of the list under the smallest other region holding
// its representative, respecting the heights down the host's first-child
// chain; regions without host stay at the top level. 0; the containment's
// codes; -7.
[[nodiscard]] int32_t TahHangFlatRegions(TRACENEST_t** list);
// The simpler variant: under the first node of the host's first-child
// chain at the lowest Z of the region's box (within 1e-6). 0; codes as above.
[[nodiscard]] int32_t TahHangByLowestHeight(TRACENEST_t** list);
// Sort callback: 1 when a's trace has the larger area, else 0.
int32_t TahCompareTraceArea(BSNODE_t* a, BSNODE_t* b);
// 1 when one of p and q lies inside the other and r lies inside the outer
// with the inner inside r; else 0.
int32_t TahLoopBetween(const TRACENEST_t* p, const TRACENEST_t* q, const TRACENEST_t* r);
// 1 when a node of the array other than a and b lies between them.
int32_t TahAnyLoopBetween(const TRACENEST_t* a, const TRACENEST_t* b, const PTRARRAY_t* nodes);
// Frees the top-level loops of the list's nesting that run clockwise.
// 0; -2 null address; the nesting's codes.
[[nodiscard]] int32_t TahDropClockwiseTopLoops(TRACELISTNODE_t** list);
// Dissolves the children that turn as their parent (their children move up,
// their traces are freed and taken off the trace list), down the tree.
// 0; the orientation's codes.
[[nodiscard]] int32_t TahMergeSameOrientationChildren(TRACENEST_t* regions, TRACELISTNODE_t** traces);
// Widens [*minZ, *maxZ] by the start heights of the node's trace and of
// every trace below it.
void TahNestStartRange(const TRACENEST_t* node, double* minZ, double* maxZ);
// Orders the nodes by their highest start height (ties within 1e-6 by the
// higher lowest one); a node without trace last. 0; -9 null address.
[[nodiscard]] int32_t TahOrderNestsByHeight(TRACENEST_t** list);
// Restarts every closed loop of every level near the start points within
// maxDistance: the first level near the given starts, each later one near
// the starts of the level before too. 0; -7; the restart's codes.
[[nodiscard]] int32_t TahRestartLevelsNearPoints(double maxDistance, TRACELISTNODE_t* startTraces,
                                                 ZLEVEL_t* levels);
// Restarts the first closed region loop lying nearer than maxDistance (XY)
// to a start trace's start at its point nearest to that start; an open
// loop met first ends the search. 0; the restart's codes.
[[nodiscard]] int32_t TahRestartNearStartPoint(double maxDistance, TRACELISTNODE_t* startTraces,
                                               TRACENEST_t* regions);
// Down the first-child chain: restarts each loop at its first vertex
// flagged TRACEVTX_SIDE1 and TRACEVTX_SPLIT lying more than minDistance
// (XY) from its start. 0; the restart's codes.
[[nodiscard]] int32_t TahRestartAtSideSplit(double minDistance, TRACENEST_t* node);
// Down the first-child chain, the children of the first node with more
// than one child move to the end of *list.
void TahDetachBranchChildren(TRACENEST_t* node, TRACENEST_t** list);
// The children of region, which own their traces, are nested; when some
// loop then holds another, they are rebuilt: every loop below region that
// lies inside or on bound's trace becomes one of region's children, those
// that another such loop holds are freed with the loops outside bound, and
// the old nodes are released with what they carried. Fewer than two
// children, or none holding another, stay as they are. bound may be region
// itself but not a node below it. 0; -9 null region, bound or bound's
// trace; -2 bound below region; -7, or the nesting's codes (the children
// then nested but not rebuilt; no loop freed).
[[nodiscard]] int32_t TahRebuildChildrenInside(const TRACENEST_t* bound, TRACENEST_t* region);

// ---- Region chains down the levels ----------------------------------------------
// A chain node's children hold at most the one region continuing it on the
// next level down. Nodes share their level's traces (release them with
// TraceNestListRelease) except the open-list nodes of TahLinkLevelRegions,
// which own theirs.

// Hangs each lower node under the upper node it continues: the smallest
// upper region holding it or the largest one inside it (the closer in area
// when both; none when a third lower region lies between the two); an
// upper node left with several children keeps the one closest in area. The
// others stay in *lower. 0; -9 null list pointer; the containment's codes.
[[nodiscard]] int32_t TahChainLevelNests(TRACENEST_t** lower, TRACENEST_t** upper);
// Appends to *nodes the chain heads of the level list's boundaries (top
// down); a previous-level node with nestFlags bit 0x1 is not continued (the
// bit is cleared). 0; -9 null nodes pointer; -7; the chaining's codes.
[[nodiscard]] int32_t TahLevelRegionTree(ZLEVEL_t* levels, TRACENEST_t** nodes);
// The same for the closed boundaries into *closed; the open ones leave
// their levels and become nodes of *open, which own them. 0; -9; -7 (the
// work so far stays in the lists); the chaining's codes.
[[nodiscard]] int32_t TahLinkLevelRegions(ZLEVEL_t* levels, TRACENEST_t** closed, TRACENEST_t** open);
// Restarts node's trace nearest the start of the parent's trace when node
// is the parent's first child, then recurses into node's children. 0; the
// restart's codes.
[[nodiscard]] int32_t TahNestAlignChildStarts(TRACENEST_t* parent, TRACENEST_t* node);
