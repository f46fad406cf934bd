// Test helpers for offsets: closed polygons to offset and plane geometry
// worked out here, independently of the kernel, to check the results.
// Polygons are lists of XY points (z 0) without the closing repeat; the
// traces made from them are closed by a bit-exact copy of the first point.
#pragma once

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "trace.h"

using Polygon = std::vector<POINT3_t>;

// Axis-aligned square with its lower left corner at (x, y), counter-clockwise.
Polygon SquarePolygon(double side, double x = 0.0, double y = 0.0);
// Regular n-gon of circumradius r about (cx, cy), counter-clockwise from angle
// phase.
Polygon RegularPolygon(int32_t n, double r, double cx = 0.0, double cy = 0.0, double phase = 0.0);
// Star-shaped polygon of n vertices about the origin, radii in [rMin, rMax]
// and angles jittered but increasing: simple and counter-clockwise.
Polygon RandomStarPolygon(std::mt19937& random, int32_t n, double rMin, double rMax);
// Gear of the given number of teeth, each tooth four vertices (root, flank,
// tip, flank), counter-clockwise.
Polygon GearPolygon(int32_t teeth, double rootRadius, double tipRadius);
// Two squares of side lobe joined by a neck of the given width and length,
// counter-clockwise.
Polygon DumbbellPolygon(double lobe, double neckWidth, double neckLength);
// A C open to +x: outer square of side outer, slot of width mouth and depth
// depth cut in from the right in the middle, counter-clockwise.
Polygon CShapePolygon(double outer, double mouth, double depth);
// The polygon in reverse order (same first point).
Polygon Reversed(const Polygon& polygon);
// The polygon started at its index-th vertex.
Polygon Rotated(const Polygon& polygon, int32_t index);

// A closed trace of the polygon (flags all 0, or flags[i] at vertex i and at
// the closing copy of vertex 0). Free with RingFree.
TRACE_t* ClosedTrace(const Polygon& polygon, const std::vector<int32_t>& flags = {});

// Signed shoelace area in XY of the positions taken as closed; positive when
// counter-clockwise.
double SignedAreaXY(const std::vector<POINT3_t>& points);
// Smallest XY distance from point to the closed polygon's edges.
double DistanceToPolygonXY(const POINT3_t& point, const Polygon& polygon);
// Smallest XY distance from point to the open polyline's segments.
double DistanceToPolylineXY(const POINT3_t& point, const std::vector<POINT3_t>& polyline);
// Crossing-number test: 1 when the point lies inside the closed polygon.
bool InsidePolygonXY(const POINT3_t& point, const Polygon& polygon);
// The largest XY distance between consecutive points.
double LongestStepXY(const std::vector<POINT3_t>& points);

// The number of allocations run asks for (counted through the test hook).
int64_t AllocationsOf(const std::function<void()>& run);
// For n = 1 ... count: call() with its n-th allocation failing, then, with
// allocations working again, check(status of the call, n).
void WithEachAllocationFailing(int64_t count, const std::function<int32_t()>& call,
                               const std::function<void(int32_t status, int64_t n)>& check);
// As WithEachAllocationFailing for about samples values of n spread evenly
// over 1 ... count, the first and the last among them; for calls too costly to
// fail at every allocation.
void WithSampledAllocationsFailing(int64_t count, int64_t samples, const std::function<int32_t()>& call,
                                   const std::function<void(int32_t status, int64_t n)>& check);
