// Parallel line patterns of a region: straight passes at an angle, spaced by
// a count or a distance, clipped to the region (outer loop minus islands),
// linked into zigzag or one-way pass groups, with the region's own loops
// added as contour passes on request.
//
// Line types name the corner of the rotated box where the lines start:
// 0 (umax, vmin) lines along -X advancing +Y, 1 (umin, vmin) +X / +Y,
// 2 (umin, vmax) +X / -Y, 3 (umax, vmax) -X / -Y, with X = (cos a, sin a)
// and Y = (-sin a, cos a).
#pragma once

#include <cstdint>

#include "box.h"
#include "trace.h"
#include "tracenest.h"

// More lines than this from one call is a bad count or spacing, not a plan.
inline constexpr double VCUT_MAX_LINES = 1000000.0;

// *result = the pass groups of the region (null when nothing was made):
// lines by VCutParallelLines clipped to the region and linked (oneWay != 0
// one-way, else zigzag; passes tagged 101, boundary links 103), then with
// withContours 1 the region's loops by VCutAddBoundaryPasses. unusedValue
// and unusedPointer are not read. 0 (also for a null region or a box
// diagonal below 1e-6); -2 null result, non-finite angle or a bad count and
// spacing; the codes of the steps (nothing made).
[[nodiscard]] int32_t VCutLinePasses(int32_t oneWay, int32_t lineType, int32_t withContours,
                                     int32_t reverseContours, double angle, int32_t count, double spacing,
                                     double unusedValue, TRACENEST_t* region, void* unusedPointer,
                                     TRACEGROUP_t** result);
// *lines = two-vertex lines across the rotated box at z (minZ + maxZ) / 2,
// at 1e-6 + k W / count (count > 0; count 1 the middle line, and one at W
// when it misses) or 1e-6 + k spacing and a last one at W, dropping the
// leading lines that cross no boundary of the region. 0; -2 null argument,
// line type outside 0..3, non-finite angle or spacing, count <= 0 with
// spacing <= 0, or more than VCUT_MAX_LINES lines asked; -7; the crossing
// codes (nothing made).
[[nodiscard]] int32_t VCutParallelLines(int32_t lineType, const BOX_t* box, double angle, int32_t count,
                                        double spacing, double unusedValue, TRACENEST_t* region,
                                        TRACELISTNODE_t** lines);
// Appends one group per loop (the region's, then every island of the list)
// holding the loop's side-1 runs (or the whole loop) as CUT passes with the
// loop's motion code, reversed with reverse 1. 0; -2 null region and island
// list, or null groups; -7; the split's codes (groups appended stay).
[[nodiscard]] int32_t VCutAddBoundaryPasses(int32_t reverse, TRACENEST_t* region, TRACENEST_t* islands,
                                            TRACEGROUP_t** groups);
