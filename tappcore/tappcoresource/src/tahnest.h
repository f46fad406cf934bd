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
