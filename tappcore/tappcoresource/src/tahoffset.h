// Offset loops of one machining region at one level: the closed loops on
// which the tool centre may travel inside a boundary and around its islands,
// and small walkers over region trees.
//
// The builders offset every loop by its own distance (boundary inward,
// islands outward), cut the offset loops where they cross one another and
// the obstacle loops, keep the pieces where the tool may go, join them back
// into loops, filter and simplify them and set them to the level's height.
// Inputs are never changed: every loop is copied first (boundaries made
// counter-clockwise, islands clockwise, so offset side TRACEOFFSET_LEFT is
// the free side of both). The loops are appended behind the last node of
// the caller's pass list; on a failure the pass list is left as it was.
#pragma once

#include <cstdint>

#include "mtool.h"
#include "trace.h"
#include "tracenest.h"

// How TahOffsetRegion offsets the boundary.
enum TahOffsetMode : int32_t {
  TAHOFFSET_INSIDE = 0,   // inward by the tool radius + allowance
  TAHOFFSET_OUTSIDE = 1,  // outward by the tool radius less the step-over
};

// The region's offset loops. The distance of a loop is the tool's radius
// at the loop's start height above levelZ (+ allowance, except the boundary
// in mode TAHOFFSET_OUTSIDE); another mode gives a loop only when that
// radius less the step-over is at most 1e-6 (the boundary itself). A
// boundary with both side flags goes to TahOffsetRegionBySides in any mode
// but TAHOFFSET_INSIDE. *offsetDistance (may be null) ends with the last
// distance used (0 for the boundary in mode TAHOFFSET_OUTSIDE). unused is
// not read. In mode TAHOFFSET_INSIDE the loops' vertices become
// TRACEVTX_SIDE1. 0 (also when nothing is left); -2 null region or pass
// list pointer; -7; the codes of the tool query and the trace steps.
[[nodiscard]] int32_t TahOffsetRegion(int32_t mode, double levelZ, double tol, double stepOver, double simplifyTol,
                                      double allowance, void* unused, const MILLTOOL_t* tool, TRACENEST_t* region,
                                      TRACENEST_t* islands, double* offsetDistance, TRACELISTNODE_t** passes);
// The same for a boundary with open and closed sides: offset side by side
// (TraceOffsetBySideFlags); islands are obstacles whose offset pieces are
// dropped wholesale. 0 (also for a null region or one without trace); -2
// null pass list pointer; -7; the steps' codes.
[[nodiscard]] int32_t TahOffsetRegionBySides(double levelZ, double tol, double simplifyTol, double allowance,
                                             const MILLTOOL_t* tool, TRACENEST_t* region, TRACENEST_t* islands,
                                             double* offsetDistance, TRACELISTNODE_t** passes);
// One distance for every loop, no tool, at the height of the first island's
// start (or the boundary's); a boundary whose offset vanishes is kept as it
// is. 0; -2 null region, region trace or pass list pointer; -7; the steps'
// codes.
[[nodiscard]] int32_t TahOffsetRegionFixed(double tol, double distance, TRACENEST_t* region, TRACENEST_t* islands,
                                           TRACELISTNODE_t** passes);
// *where for the point at half the trace's length: -1 within tol (XY) of
// the loop, else 1 inside and 0 outside. 0; -2 null argument; the codes of
// the midpoint and the point test.
[[nodiscard]] int32_t TahClassifyTraceVsLoop(double tol, const TRACE_t* trace, const TRACE_t* loop, int32_t* where);
// Simplification test: 1 (the middle vertex may go) when all three flags
// are given and equal, so vertices where the side changes stay.
int32_t TahSimplifyKeepFlagRuns(void* data, const int32_t* previous, const int32_t* middle, const int32_t* next);
// Walk the list and, recursively, every node's children (depth + 1).
// Reverse: mode 1 every loop, mode 2 the loops at odd depth.
void TahNestReverseTraces(int32_t mode, int32_t depth, TRACENEST_t* list);
// Orient: mode 0 every loop clockwise, 1 counter-clockwise, 2 reverse the
// loops at odd depth.
void TahNestOrientTraces(int32_t mode, int32_t depth, TRACENEST_t* list);
// Hands every loop with the colour to the debug drawing.
void TahNestDrawTraces(int32_t colour, TRACENEST_t* list);
