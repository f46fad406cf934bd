// Spiral passes of a region tree: one flat Archimedean spiral about a
// centre per region, cut into revolutions, clipped to the region (boundary
// minus islands) and linked along the boundary where two pieces in a row end
// near the same loop. Also two single-trace builders (a helix and a flat
// inward spiral).
//
// The passes of a region replace its passGroups: one group holding the
// pieces (tag 101) and the boundary links (tag 102) in cutting order. An
// outward spiral whose first pass starts at the centre carries a lead-in
// circle as its first attachment (TRACEATTACH_TRACE) and is tagged 119.
//
// The centre argument is in and out: its Z becomes the pass Z and, without
// the centre-given switch, it receives each region's computed centre. It is
// never moved to a lead-in circle's centre, so that a second run of the same
// settings gives the same passes.
#pragma once

#include <cstdint>

#include "array.h"
#include "trace.h"
#include "tracenest.h"

// Tags of the pass lists.
inline constexpr int32_t TASPIRAL_TAG_PASS = 101;
inline constexpr int32_t TASPIRAL_TAG_LINK = 102;
inline constexpr int32_t TASPIRAL_TAG_LEAD_IN = 119;
// A centre circle of a radius above this becomes an island of every region.
inline constexpr double TASPIRAL_MIN_CENTRE_CIRCLE = 0.002;

// TaSpiralRegionPasses on every node of the sibling list in order; the first
// failure stops the walk (the regions filled keep their passes). 0; -2 null
// list; the region's codes.
[[nodiscard]] int32_t TaSpiralPasses(double tolerance, double z, double centreCircleRadius, POINT3_t* centre,
                                     int32_t centreGiven, int32_t direction, int32_t cutMethod,
                                     int32_t boundaryPasses, const int32_t* revolutionCount, double step,
                                     const double* leadRadius, TRACENEST_t* regions);
// Fills one region (direction 0 outward from the centre, else inward) and,
// recursively, the regions inside its islands. A centre circle (radius above
// TASPIRAL_MIN_CENTRE_CIRCLE) is appended to the region's islands and stays
// in the tree. 0; -2 null node or centre, a tolerance that is not finite and
// positive, or a revolution or point count that does not fit an int; -9 no
// boundary; -7; the codes of the steps.
[[nodiscard]] int32_t TaSpiralRegionPasses(double tolerance, double z, double centreCircleRadius, POINT3_t* centre,
                                           int32_t centreGiven, int32_t direction, int32_t cutMethod,
                                           int32_t boundaryPasses, const int32_t* revolutionCount, double step,
                                           const double* leadRadius, TRACENEST_t* region);
// The centre (unless given: the centre of the region's maximal inscribed
// circle, else the area centroid of its boundary), the revolutions and the
// spiral's outer radius: with a count n = max(1, count) and *step = R / n,
// else n = trunc(R / step) + 1; *outerRadius = n x step, R the largest XY
// distance from the centre to a boundary vertex. 0; -9 null node or no
// boundary; -2 a boundary without vertices, null outputs, a step that is not
// finite and positive or a count that does not fit an int.
[[nodiscard]] int32_t TaSpiralCentreAndTurns(const TRACENEST_t* region, const int32_t* revolutionCount,
                                             int32_t* revolutions, double* outerRadius, double* step,
                                             POINT3_t* centre, int32_t centreGiven);
// The passes of one region into *groups (appended): revolutions clipped to
// the region minus the islands of the list, boundary links, the boundary
// passes on request, the lead-in circle of an outward spiral. 0; -9 null
// node or no boundary; -2 null centre or groups, bad tolerance or a point
// count that does not fit an int; -7; the codes of the steps.
[[nodiscard]] int32_t TaSpiralBuildPasses(double tolerance, int32_t revolutions, double outerRadius, double step,
                                          const POINT3_t* centre, double z, int32_t direction, int32_t cutMethod,
                                          int32_t boundaryPasses, const double* leadRadius, TRACENEST_t* region,
                                          TRACENEST_t* islands, TRACEGROUP_t** groups);
// Empties the array (of TRACECROSS_t) and fills it with the crossings of the
// revolution with the boundary and every island, sorted along the
// revolution. 0; -2 null trace, node or array; the collector's codes.
[[nodiscard]] int32_t TaSpiralCollectCrossings(TRACE_t* revolution, TRACENEST_t* region, TRACENEST_t* islands,
                                               ARRAY_t* crossings);
// Sort order of two TRACECROSS_t by their hit on the revolution (segment,
// then parameter): -1, 0 or 1.
int TaSpiralCompareCrossings(const void* a, const void* b);

// *result = a helix of the turns about the centre at the radius, starting at
// angle 0 and the centre's Z, rising lead per turn, counter-clockwise with a
// nonzero winding switch; the point spacing follows the tolerance at the
// radius. 0; -9 null node or no boundary; -2 null centre or result, bad
// tolerance, turns below 1 or a point count that does not fit an int; -7.
[[nodiscard]] int32_t TaSpiralHelixTrace(double tolerance, int32_t turns, double lead, double radius,
                                         const POINT3_t* centre, int32_t winding, const TRACENEST_t* region,
                                         TRACE_t** result);
// *result = a flat spiral at z from the start radius inward, step per turn.
// 0; the codes of TaSpiralHelixTrace.
[[nodiscard]] int32_t TaSpiralInwardTrace(double tolerance, int32_t turns, double startRadius, double step,
                                          const POINT3_t* centre, double z, int32_t winding,
                                          const TRACENEST_t* region, TRACE_t** result);

// The points of one revolution whose start radius is radius: the whole part
// of 2 pi / w plus one, w = 0.1 pi while the tolerance is at least the
// radius, else 2 sqrt(radius x tolerance) / radius. 0; -2 a count that does
// not fit an int or a tolerance that is not finite and positive.
[[nodiscard]] int32_t TaSpiralPointsPerTurn(double tolerance, double radius, int32_t* count);
