// Shared helpers of the Voronoi kit tests: input shapes, and measures made
// without the kit (distances to the input, point in polygon, curve areas).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "vronikit.h"

namespace vronitest {

constexpr double kPi = 3.141592653589793;

struct Pt {
  double x;
  double y;
};

struct Seg {
  Pt a;
  Pt b;
};

// Owns a context for one test.
class Context {
 public:
  // The constructor cannot report failure, so a test of creation itself looks at get() afterwards.
  Context() : context_(VroniKitCreateContext()) {}
  ~Context() { VroniKitFreeContext(&context_); }
  // A copy would hold the same pointer, and both destructors would free it.
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;
  VRONICONTEXT_t* get() const { return context_; }
  VRONICONTEXT_t* operator->() const { return context_; }

 private:
  VRONICONTEXT_t* context_;
};

// The modulo joins the last point back to the first, so n points give n segments in point order.
// An empty list gives none.
inline std::vector<Seg> ClosedPolygon(const std::vector<Pt>& pts) {
  std::vector<Seg> segs;
  for (size_t i = 0; i < pts.size(); ++i) segs.push_back({pts[i], pts[(i + 1) % pts.size()]});
  return segs;
}

// The test is written i + 1 < size because size() - 1 would wrap round to a huge unsigned number
// for an empty list.
inline std::vector<Seg> OpenPolyline(const std::vector<Pt>& pts) {
  std::vector<Seg> segs;
  for (size_t i = 0; i + 1 < pts.size(); ++i) segs.push_back({pts[i], pts[i + 1]});
  return segs;
}

// ASSERT_EQ leaves this helper only: after a refused segment the remaining ones are not added, but
// the calling test runs on with the failure recorded.
inline void AddSegments(VRONICONTEXT_t* context, const std::vector<Seg>& segs) {
  for (const Seg& s : segs) ASSERT_EQ(0, VroniKitAddSegment(context, s.a.x, s.a.y, s.b.x, s.b.y));
}

inline int32_t StandardComputeVD(VRONICONTEXT_t* context, double tol = 0.001) {
  return ComputeVD(context, true, false, true, false, tol, "test1.dat");
}

// A simple counter-clockwise polygon: sorted random angles, random radii.
inline std::vector<Pt> StarPolygon(uint32_t seed, int32_t n, double rMin, double rMax, Pt centre = {0, 0}) {
  // A fixed seed repeats the same polygon on every run. All angles are drawn and sorted before the
  // first radius is drawn, so changing the order of these steps changes the shapes the tests see.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> angleDist(0, 2 * kPi), radiusDist(rMin, rMax);
  std::vector<double> angles(n);
  for (double& a : angles) a = angleDist(rng);
  std::sort(angles.begin(), angles.end());
  std::vector<Pt> pts;
  for (double a : angles) {
    const double r = radiusDist(rng);
    pts.push_back({centre.x + r * std::cos(a), centre.y + r * std::sin(a)});
  }
  return pts;
}

inline std::vector<Pt> Reversed(std::vector<Pt> pts) {
  std::reverse(pts.begin(), pts.end());
  return pts;
}

// Counter-clockwise as long as x0 < x1 and y0 < y1.
inline std::vector<Pt> Rectangle(double x0, double y0, double x1, double y1) {
  return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

// Projects p on the segment's line and clamps the foot to the segment. For (0,0)-(4,0), p = (2,3)
// gives t = 8/16 = 0.5 and distance 3; p = (7,4) gives t = 1.75, clamped to 1, and distance 5 from
// the end. A segment of no length counts as its start point.
inline double DistanceToSegment(Pt p, const Seg& s) {
  const double dx = s.b.x - s.a.x, dy = s.b.y - s.a.y;
  const double len2 = dx * dx + dy * dy;
  double t = len2 > 0 ? ((p.x - s.a.x) * dx + (p.y - s.a.y) * dy) / len2 : 0;
  t = std::clamp(t, 0.0, 1.0);
  return std::hypot(p.x - (s.a.x + t * dx), p.y - (s.a.y + t * dy));
}

// Stays INFINITY when there are neither segments nor points.
inline double DistanceToInput(Pt p, const std::vector<Seg>& segs, const std::vector<Pt>& points = {}) {
  double best = INFINITY;
  for (const Seg& s : segs) best = std::min(best, DistanceToSegment(p, s));
  for (const Pt& q : points) best = std::min(best, std::hypot(p.x - q.x, p.y - q.y));
  return best;
}

// Winding number of a closed polyline about p.
inline int32_t Winding(Pt p, const std::vector<Pt>& ring) {
  int32_t w = 0;
  for (size_t i = 0; i < ring.size(); ++i) {
    const Pt& a = ring[i];
    const Pt& b = ring[(i + 1) % ring.size()];
    const double side = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
    // Each edge includes its lower end and excludes its upper one, so a vertex at p's height is
    // not counted twice, and horizontal edges count for nothing. Only edges to the right of p
    // count; a point exactly on an edge has side 0 and gets no count from it.
    if (a.y <= p.y && b.y > p.y && side > 0) ++w;
    if (a.y > p.y && b.y <= p.y && side < 0) --w;
  }
  return w;
}

// Shoelace sum, positive for counter-clockwise rings: the corners of Rectangle(0, 0, 4, 2) add 0 +
// 8 + 8 + 0, halved to 8.
inline double RingArea(const std::vector<Pt>& ring) {
  double area = 0;
  for (size_t i = 0; i < ring.size(); ++i) {
    const Pt& a = ring[i];
    const Pt& b = ring[(i + 1) % ring.size()];
    area += a.x * b.y - a.y * b.x;
  }
  return 0.5 * area;
}

// One offset curve as read from the kit.
struct Curve {
  // An element gives only where its piece starts; the piece ends at the start of the next element,
  // and the last one ends at the first.
  std::vector<VRONIKITOFFSETELEMENT_t> elements;
};

inline std::vector<Curve> ReadCurves(VRONICONTEXT_t* context) {
  std::vector<Curve> curves;
  for (int32_t i = 0; i < VroniKitOffsetCurveCount(context); ++i) {
    VRONIKITOFFSETCURVE_t range{};
    EXPECT_EQ(0, VroniKitGetOffsetCurve(context, i, &range));
    Curve curve;
    // The range includes its last index.
    for (int32_t k = range.first; k <= range.last; ++k) {
      VRONIKITOFFSETELEMENT_t e{};
      EXPECT_EQ(0, VroniKitGetOffsetElement(context, k, &e));
      curve.elements.push_back(e);
    }
    curves.push_back(curve);
  }
  return curves;
}

// EXPECT_EQ rather than ASSERT_EQ, which cannot be used in a function that returns a value.
inline Pt PointSite(VRONICONTEXT_t* context, int32_t index) {
  VRONIKITPOINT_t p{};
  EXPECT_EQ(0, VroniKitGetPoint(context, index, &p));
  return {p.x, p.y};
}

// Clockwise sweep of an arc about c from a to b, in (0, 2 pi].
inline double ClockwiseSweep(Pt c, Pt a, Pt b) {
  // Clockwise motion lowers the angle, hence a's angle minus b's: from (0,5) to (5,0) about the
  // origin it is pi/2 - 0. Equal ends come out as a full turn, not as 0, so callers sort out
  // near-coincident ends first.
  double sweep = std::atan2(a.y - c.y, a.x - c.x) - std::atan2(b.y - c.y, b.x - c.x);
  while (sweep <= 0) sweep += 2 * kPi;
  while (sweep > 2 * kPi) sweep -= 2 * kPi;
  return sweep;
}

// Points along a curve: every element's start and `perPiece` points inside
// each piece (arcs clockwise about their point site).
inline std::vector<Pt> SampleCurve(VRONICONTEXT_t* context, const Curve& curve, int32_t perPiece) {
  std::vector<Pt> samples;
  const size_t n = curve.elements.size();
  for (size_t k = 0; k < n; ++k) {
    const VRONIKITOFFSETELEMENT_t& e = curve.elements[k];
    const VRONIKITOFFSETELEMENT_t& next = curve.elements[(k + 1) % n];
    const Pt a{e.x, e.y}, b{next.x, next.y};
    samples.push_back(a);
    // An arc whose ends nearly coincide is sampled as a straight piece, since ClockwiseSweep could
    // make almost a whole circle of it.
    const bool arc = e.kind == VRONIKIT_PIECE_POINT_ARC && std::hypot(b.x - a.x, b.y - a.y) > 1e-8;
    const Pt c = arc ? PointSite(context, e.site) : Pt{0, 0};
    const double sweep = arc ? ClockwiseSweep(c, a, b) : 0;
    const double a0 = std::atan2(a.y - c.y, a.x - c.x);
    const double r = std::hypot(a.x - c.x, a.y - c.y);
    for (int32_t i = 1; i <= perPiece; ++i) {
      // Strictly between 0 and 1, so the ends are not sampled again: perPiece = 2 gives 1/3 and
      // 2/3.
      const double f = static_cast<double>(i) / (perPiece + 1);
      if (arc) {
        samples.push_back({c.x + r * std::cos(a0 - f * sweep), c.y + r * std::sin(a0 - f * sweep)});
      } else {
        samples.push_back({a.x + f * (b.x - a.x), a.y + f * (b.y - a.y)});
      }
    }
  }
  return samples;
}

// Signed area of a curve with its arcs (clockwise arcs bulge to the left of
// their chord and take their segment off).
inline double CurveArea(VRONICONTEXT_t* context, const Curve& curve) {
  double area = 0;
  const size_t n = curve.elements.size();
  for (size_t k = 0; k < n; ++k) {
    const VRONIKITOFFSETELEMENT_t& e = curve.elements[k];
    const VRONIKITOFFSETELEMENT_t& next = curve.elements[(k + 1) % n];
    // The chord's share of the shoelace sum, taken for straight pieces and arcs alike.
    area += 0.5 * (e.x * next.y - e.y * next.x);
    if (e.kind != VRONIKIT_PIECE_POINT_ARC || std::hypot(next.x - e.x, next.y - e.y) <= 1e-8) continue;
    const Pt c = PointSite(context, e.site);
    const double r = std::hypot(e.x - c.x, e.y - c.y);
    const double sweep = ClockwiseSweep(c, {e.x, e.y}, {next.x, next.y});
    // Area between arc and chord. A half circle of radius 1 takes off 0.5 * (pi - 0); past a half
    // turn the sine is negative and the formula still holds.
    area -= 0.5 * r * r * (sweep - std::sin(sweep));
  }
  return area;
}

}  // namespace vronitest
