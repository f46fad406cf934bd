// Ordering of regions and passes: greedy nearest-start ordering from a
// corner of the start-point box, and row ordering along a direction.
//
// The orderings work in place on circular lists of TRACENEST_t or
// TRACELISTNODE_t: nodes are unlinked and relinked, never copied; traces
// are not changed. Start and end points come from TraceGetEnds (modes 0
// and 1), so a node without a trace fails with -2 and a trace without
// vertices with -19; every failure leaves the list holding all its nodes.
#pragma once

#include <cstdint>

#include "array.h"
#include "mathutil.h"
#include "mopparams.h"
#include "trace.h"
#include "tracenest.h"

// One element of the direction ordering.
struct SORTITEM_t {
  POINT3_t start;        // the trace's start point
  POINT3_t foot;         // foot of the perpendicular from start onto the direction line
  double rowDistance;    // signed distance from the direction line, shifted by the side mode
  double position;       // parameter of the foot along the unit direction
  int32_t spare;         // always 0
  BSNODE_t* owner;       // the TRACENEST_t or TRACELISTNODE_t the start belongs to
};

// Orders *list by sort (options nibble 0: 1 along the direction, 2 from the
// corner startCorner, else nothing; nibble 1: nesting of the nearly closed
// traces within closeTolerance into regions, 1 islands before their region,
// other values the region first). recurseIslands 1 orders the islands of
// each region from their own corner too. Closed traces always follow the
// open ones when nesting. 0 (also for a null or empty list or a first node
// without trace); -2 null sort or a non-finite angle (nothing reordered);
// the codes of the steps. On a failure the closed traces taken out are given
// back after the open ones, in their order before the call.
[[nodiscard]] int32_t TraceSortRegions(double closeTolerance, const TRACESORT_t* sort, int32_t recurseIslands,
                                       TRACELISTNODE_t** list);

// Greedy corner ordering of a sibling list; recurse != 0 orders every
// node's children the same way. 0 (also for an empty list); -2 null list
// pointer; the codes of TraceGetEnds (the list unchanged).
[[nodiscard]] int32_t TraceSortNodesFromCorner(int32_t corner, int32_t recurse, TRACENEST_t** nodes);
[[nodiscard]] int32_t TraceSortListFromCorner(int32_t corner, TRACELISTNODE_t** list);

// Row ordering along sort's direction (no recursion). 0; -2 null pointer or
// a non-finite angle; the codes of the item builders (the list unchanged).
[[nodiscard]] int32_t TraceSortNodesAlongDirection(const TRACESORT_t* sort, TRACENEST_t** nodes);
[[nodiscard]] int32_t TraceSortListAlongDirection(const TRACESORT_t* sort, TRACELISTNODE_t** list);

// Sorts an ARRAY_t of SORTITEM_t in place into row order (rows within
// 5 x TOL_CHORD of their first item, odd rows reversed unless oneWay).
// Ties keep the array order. 0; -2 null argument or non-finite angle; -7.
[[nodiscard]] int32_t TraceSortAlongDirection(const TRACESORT_t* sort, ARRAY_t* items);

// The comparator of the direction order: -1, 0 or 1 by row distance, then
// by position, each compared at 5 x TOL_CHORD. Not transitive near the
// tolerance.
int32_t TraceSortCompareItems(const SORTITEM_t* a, const SORTITEM_t* b);

// *items = a new array of the nodes' start items (null list: 0 and no
// array). The codes of TraceGetEnds and the array; the array freed.
[[nodiscard]] int32_t TraceSortNodeStartItems(TRACENEST_t* nodes, ARRAY_t** items);
[[nodiscard]] int32_t TraceSortListStartItems(TRACELISTNODE_t* list, ARRAY_t** items);

// The node whose start point is nearest in XY to the corner (numbered as
// startCorner) of the start-point box, earlier nodes winning ties, with that
// start point. 0; -1 empty list (*node null); -2 null output; the codes of
// TraceGetEnds.
[[nodiscard]] int32_t TraceSortNodesNearestCorner(int32_t corner, TRACENEST_t* nodes, TRACENEST_t** node,
                                                  POINT3_t* point);
[[nodiscard]] int32_t TraceSortListNearestCorner(int32_t corner, TRACELISTNODE_t* list, TRACELISTNODE_t** node,
                                                 POINT3_t* point);
