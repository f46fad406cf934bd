/*
 * Makes closed test polygons, turns them into traces, measures results with plain XY geometry and
 * reruns calls while chosen allocations fail. The makers leave out the closing repeat and the
 * checks on closed polygons wrap from the last vertex to the first, so only ClosedTrace has to add
 * it. For failure tests, AllocationsOf gives the count that the two With...Failing loops then
 * walk, and both go through one helper that arms and disarms the allocation hook.
 */
#include "offset_fixture.h"

#include <algorithm>
#include <cmath>

#include "alloc.h"
#include "trace_fixture.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

// Projects p onto the line through a and b and clamps the parameter t to the segment. With a (0,
// 0), b (4, 0) and p (5, 3), t is 20 / 16 = 1.25, clamped to 1, so the distance is measured to b.
// A zero-length segment takes t = 0 instead of dividing by zero.
double SegmentDistanceXY(const POINT3_t& p, const POINT3_t& a, const POINT3_t& b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double lengthSquared = dx * dx + dy * dy;
  double t = lengthSquared > 0.0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / lengthSquared : 0.0;
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

}  // namespace

Polygon SquarePolygon(double side, double x, double y) {
  return {{x, y, 0}, {x + side, y, 0}, {x + side, y + side, 0}, {x, y + side, 0}};
}

Polygon RegularPolygon(int32_t n, double r, double cx, double cy, double phase) {
  Polygon polygon;
  for (int32_t i = 0; i < n; ++i) {
    const double angle = phase + 2.0 * kPi * i / n;
    polygon.push_back({cx + r * std::cos(angle), cy + r * std::sin(angle), 0});
  }
  return polygon;
}

Polygon RandomStarPolygon(std::mt19937& random, int32_t n, double rMin, double rMax) {
  std::uniform_real_distribution<double> radius(rMin, rMax), jitter(-0.3, 0.3);
  Polygon polygon;
  for (int32_t i = 0; i < n; ++i) {
    // Jitter of at most 0.3 either way keeps neighbouring angles at least 0.4 of a step apart, so
    // their order holds. The angle is drawn before the radius; swapping the draws changes the
    // polygon a given seed yields.
    const double angle = 2.0 * kPi * (i + jitter(random)) / n;
    const double r = radius(random);
    polygon.push_back({r * std::cos(angle), r * std::sin(angle), 0});
  }
  return polygon;
}

Polygon GearPolygon(int32_t teeth, double rootRadius, double tipRadius) {
  Polygon polygon;
  const double pitch = 2.0 * kPi / teeth;
  // Fractions of one pitch: the flank rises from 0 to 0.2, the tip runs to 0.5, the flank falls to
  // 0.7 and the root fills the rest. With 10 teeth the pitch is 36 degrees and the tip spans 7.2
  // to 18.
  const double fractions[4] = {0.0, 0.2, 0.5, 0.7};
  const double radii[4] = {rootRadius, tipRadius, tipRadius, rootRadius};
  for (int32_t i = 0; i < teeth; ++i) {
    for (int32_t k = 0; k < 4; ++k) {
      const double angle = pitch * (i + fractions[k]);
      polygon.push_back({radii[k] * std::cos(angle), radii[k] * std::sin(angle), 0});
    }
  }
  return polygon;
}

Polygon DumbbellPolygon(double lobe, double neckWidth, double neckLength) {
  // Centres the neck on the lobes: lobe 20 and neckWidth 4 give 8 and 12. The neck must be
  // narrower than the lobe, or the outline folds over itself.
  const double low = (lobe - neckWidth) / 2.0, high = (lobe + neckWidth) / 2.0;
  const double right = 2.0 * lobe + neckLength;
  return {{0, 0, 0},
          {lobe, 0, 0},
          {lobe, low, 0},
          {lobe + neckLength, low, 0},
          {lobe + neckLength, 0, 0},
          {right, 0, 0},
          {right, lobe, 0},
          {lobe + neckLength, lobe, 0},
          {lobe + neckLength, high, 0},
          {lobe, high, 0},
          {lobe, lobe, 0},
          {0, lobe, 0}};
}

Polygon CShapePolygon(double outer, double mouth, double depth) {
  const double low = (outer - mouth) / 2.0, high = (outer + mouth) / 2.0;
  return {{0, 0, 0},        {outer, 0, 0},     {outer, low, 0}, {outer - depth, low, 0}, {outer - depth, high, 0},
          {outer, high, 0}, {outer, outer, 0}, {0, outer, 0}};
}

Polygon Reversed(const Polygon& polygon) {
  Polygon reversed{polygon.front()};
  // Stopping at rend() - 1 leaves out the first vertex, already placed: 0 1 2 3 becomes 0 3 2 1.
  // The polygon must not be empty.
  reversed.insert(reversed.end(), polygon.rbegin(), polygon.rend() - 1);
  return reversed;
}

Polygon Rotated(const Polygon& polygon, int32_t index) {
  Polygon rotated(polygon.begin() + index, polygon.end());
  rotated.insert(rotated.end(), polygon.begin(), polygon.begin() + index);
  return rotated;
}

TRACE_t* ClosedTrace(const Polygon& polygon, const std::vector<int32_t>& flags) {
  Polygon points = polygon;
  points.push_back(polygon.front());
  std::vector<int32_t> allFlags = flags;
  if (!flags.empty()) {
    // Short flags are padded with 0 and extra ones dropped, so that the flag pushed next lands on
    // the closing point: {16} on a square becomes {16, 0, 0, 0, 16}.
    allFlags.resize(polygon.size(), 0);
    allFlags.push_back(flags.front());
  }
  return TraceFromPoints(points, allFlags);
}

double SignedAreaXY(const std::vector<POINT3_t>& points) {
  double sum = 0.0;
  for (size_t i = 0; i < points.size(); ++i) {
    const POINT3_t& a = points[i];
    // The wrap supplies the closing edge; a list that already repeats its first point gives the
    // same area, as that extra term is zero.
    const POINT3_t& b = points[(i + 1) % points.size()];
    sum += a.x * b.y - b.x * a.y;
  }
  return sum / 2.0;
}

double DistanceToPolygonXY(const POINT3_t& point, const Polygon& polygon) {
  double best = 1e300;
  for (size_t i = 0; i < polygon.size(); ++i) {
    best = std::min(best, SegmentDistanceXY(point, polygon[i], polygon[(i + 1) % polygon.size()]));
  }
  return best;
}

double DistanceToPolylineXY(const POINT3_t& point, const std::vector<POINT3_t>& polyline) {
  double best = 1e300;
  // No wrap here, so fewer than two points leave the result at 1e300.
  for (size_t i = 0; i + 1 < polyline.size(); ++i) {
    best = std::min(best, SegmentDistanceXY(point, polyline[i], polyline[i + 1]));
  }
  return best;
}

bool InsidePolygonXY(const POINT3_t& point, const Polygon& polygon) {
  bool inside = false;
  for (size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
    const POINT3_t& a = polygon[i];
    const POINT3_t& b = polygon[j];
    // The half-open comparison counts a vertex level with the point once where the outline passes
    // through that height, and skips horizontal edges, so b.y - a.y is never zero in the division.
    if ((a.y > point.y) != (b.y > point.y) && point.x < (b.x - a.x) * (point.y - a.y) / (b.y - a.y) + a.x) {
      inside = !inside;
    }
  }
  return inside;
}

double LongestStepXY(const std::vector<POINT3_t>& points) {
  double longest = 0.0;
  for (size_t i = 0; i + 1 < points.size(); ++i) {
    longest = std::max(longest, std::hypot(points[i + 1].x - points[i].x, points[i + 1].y - points[i].y));
  }
  return longest;
}

int64_t AllocationsOf(const std::function<void()>& run) {
  AllocFailAt(0);
  run();
  return AllocCount();
}

namespace {

void WithAllocationFailing(int64_t n, const std::function<int32_t()>& call,
                           const std::function<void(int32_t status, int64_t n)>& check) {
  AllocFailAt(n);
  const int32_t status = call();
  // Disarmed before check, so that its own allocations cannot fail, even when the call made fewer
  // than n and the failure is still pending.
  AllocFailAt(0);
  check(status, n);
}

}  // namespace

void WithEachAllocationFailing(int64_t count, const std::function<int32_t()>& call,
                               const std::function<void(int32_t status, int64_t n)>& check) {
  for (int64_t n = 1; n <= count; ++n) WithAllocationFailing(n, call, check);
}

void WithSampledAllocationsFailing(int64_t count, int64_t samples, const std::function<int32_t()>& call,
                                   const std::function<void(int32_t status, int64_t n)>& check) {
  if (count < 1) return;
  // Rounded down, so more than samples values may be tried. Count 100 with 10 samples gives stride
  // 11: 1, 12, ... 89, then 100 from the last call. The inner max avoids dividing by zero when
  // samples is 1, the outer one a stride of 0 that would never end the loop.
  const int64_t stride = std::max<int64_t>(1, (count - 1) / std::max<int64_t>(1, samples - 1));
  for (int64_t n = 1; n < count; n += stride) WithAllocationFailing(n, call, check);
  WithAllocationFailing(count, call, check);
}
