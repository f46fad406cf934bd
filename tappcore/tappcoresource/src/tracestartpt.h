// Start points of an operation: traces whose start is where the tool is to
// begin in a region.
#pragma once

#include <cstdint>

#include "mathutil.h"
#include "trace.h"
#include "tracenest.h"

// Bit of TRACELISTNODE_t::nodeFlags marking a start point.
inline constexpr int32_t TRACENODE_START = 0x2;

// *out = empty, then every node of *list with TRACENODE_START moves to the
// back of *out; both lists keep their order. A null or empty list leaves
// *out empty.
void TraceStartSplitMarked(TRACELISTNODE_t** list, TRACELISTNODE_t** out);
// Sets TRACENODE_START on every node; other bits stay. Null accepted.
void TraceStartMarkList(TRACELISTNODE_t* list);

// Walks the list in order; 1 with *point = the start (x, y, z) of the first
// trace whose start lies inside the region (inside its loop and outside its
// islands) or on one of these loops; 0 when none does or for a null list,
// region or point. Traces whose start cannot be read are skipped. Reports
// nothing.
int32_t TraceStartFirstInside(const TRACELISTNODE_t* list, const TRACENEST_t* region, POINT3_t* point);

// *path = a new node holding a path from start to end that stays in the
// region: the straight line where it runs inside; where it leaves the
// region, a piece of the crossed loop (walked against its direction with
// reverse 1) from the exit to the next crossing, joined straight to where
// the line comes back. Every vertex lies at the height of the outer loop's
// start. *path is cleared first and stays null when the line has no piece
// inside. 0 (also, without a path, for a null point or region); -2 null
// path address; the callees' codes (no path then).
[[nodiscard]] int32_t TraceStartPathInRegion(int32_t reverse, const POINT3_t* start, const POINT3_t* end,
                                             const TRACENEST_t* region, TRACELISTNODE_t** path);
// 1 when the segment a-b crosses the loop of any island of the list; 0
// otherwise and for a null list or point. The segment goes to the debug
// drawing hook.
int32_t TraceStartLineCrossesIslands(const POINT3_t* a, const POINT3_t* b, const TRACENEST_t* islands);
// A point the tool can reach from point along a straight line that crosses
// no island: the outer loop's nearest point when that segment is free, else
// the last of 35 directions turned from it by 5 degrees each whose point at
// the box diagonal's distance is reached freely (it may lie outside the
// region). *found 1 with *out set, or 0 when nothing is free. Returns 0;
// nothing for a null argument.
int32_t TraceStartReachablePoint(const POINT3_t* point, const TRACENEST_t* region, POINT3_t* out, int32_t* found);
