// Radial passes of a region tree: straight lines fanning out from a centre
// at equal angles, flat at a given Z, each reaching one unit beyond the
// region's farthest boundary vertex, clipped to the region (boundary minus
// islands) and chained by the ray crossing machinery of the line patterns
// (one way or zigzag, boundary links tagged 103, line pieces 101).
//
// The passes of a region replace its passGroups, one group per chain. The
// centre argument is in and out: its Z becomes the pass Z and, without the
// centre-given switch, it receives each region's boundary centroid.
#pragma once

#include <cstdint>

#include "array.h"
#include "trace.h"
#include "tracenest.h"

// A centre circle of a radius above this keeps the lines off the centre.
inline constexpr double TARADIAL_MIN_CENTRE_CIRCLE = 0.002;

// TaRadialRegionPasses on every node of the sibling list in order; the
// first failure stops the walk (the regions filled keep their passes). 0
// (also for an empty list); the region's codes.
[[nodiscard]] int32_t TaRadialPasses(double z, double centreCircleRadius, POINT3_t* centre, int32_t centreGiven,
                                     int32_t oneWay, int32_t inward, int32_t cutMethod, int32_t boundaryPasses,
                                     const double* angle, const double* stepLength, TRACENEST_t* regions);
// Fills one region and, recursively, the regions inside its islands. The
// angle between lines is *angle, else *stepLength / R (R the largest XY
// distance from the centre to a boundary vertex). A centre circle joins the
// region's islands in the tree when the region has islands, else it is a
// work island freed here. 0 (also for a null node); -9 no boundary; -2 a
// boundary without vertices, a null centre, neither angle nor length, or a
// line count that does not fit an int; -7; the codes of the steps.
[[nodiscard]] int32_t TaRadialRegionPasses(double z, double centreCircleRadius, POINT3_t* centre,
                                           int32_t centreGiven, int32_t oneWay, int32_t inward, int32_t cutMethod,
                                           int32_t boundaryPasses, const double* angle, const double* stepLength,
                                           TRACENEST_t* region);
// The pass groups of one region appended to *groups: the lines (reversed for
// cut method 1), a small circle of 2 x TOL_CHORD about a centre lying inside
// the region as one more island, clipped and chained; the boundary passes
// on request. 0; -9 null node or no boundary; -2 null centre or groups, a bad
// angle; -7; the codes of the steps.
[[nodiscard]] int32_t TaRadialBuildPasses(double z, int32_t oneWay, int32_t inward, int32_t cutMethod,
                                          int32_t boundaryPasses, double angle, const POINT3_t* centre,
                                          double outerRadius, TRACENEST_t* region, TRACENEST_t* islands,
                                          TRACEGROUP_t** groups);
// *lines = the whole part of 2 pi / angle plus one two-vertex lines, line i
// at angle i x 2 pi / k from +X, from the centre to R + 1 beyond it (from
// the outer end with the inward switch), both ends at z. 0; -2 null centre or
// output, an angle of 0 or less or not finite, an outer radius that is not
// finite, or a count that does not fit an int; -7.
[[nodiscard]] int32_t TaRadialLines(double z, int32_t inward, const POINT3_t* centre, double outerRadius,
                                    double angle, TRACELISTNODE_t** lines);
// Links the first crossing (the last with the end switch) of every line's
// entry in the ray crossing lists into one closed chain along loopNext and
// loopPrev and appends it to the loop lists as a loop entry whose index
// follows the largest there. Lines without crossings are left out. 0
// (nothing appended without a crossing); -2 null argument; -7.
[[nodiscard]] int32_t TaRadialLinkLineEnds(int32_t lastEnd, TRACELISTNODE_t* lines, ARRAY_t* rayLists,
                                           ARRAY_t* loopLists);
