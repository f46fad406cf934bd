/*
 * Supplies NLib curves and surfaces backed by the test's own vectors, and measures how far a
 * polyline strays from a curve. The random, arc and dome builders hand control points and knots to
 * TestCurve or TestSurface, whose constructors move them in before pointing the NLib record at
 * them. PolylineDeviation samples the curve through DenseCurveSamples and CurvePoint, locates the
 * polyline's vertices among the samples, then measures in both directions.
 */
#include "nurbs_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "cv.h"
#include "nlibutil.h"

TestCurve::TestCurve(std::vector<NHPOINT> controlPoints, std::vector<double> knotVector, int16_t degree)
    : points(std::move(controlPoints)), knots(std::move(knotVector)) {
  // The record takes the highest index, not the count, so 6 points are passed as 5. It points into
  // the member vectors, which must not be resized afterwards.
  curve = NCURVE{NPOLY{static_cast<int32_t>(points.size()) - 1, points.data()}, degree,
                 NKNOTS{static_cast<int32_t>(knots.size()) - 1, knots.data()}, 3};
}

TestCurvePtr RandomTestCurve(std::mt19937& random, int16_t degree, bool rational, bool c0) {
  std::uniform_int_distribution<int32_t> extra(1, 6);
  std::uniform_real_distribution<double> unit(0.05, 0.95), coordinate(-10.0, 10.0), weight(0.5, 2.0);
  const int32_t n = degree + extra(random);
  std::vector<double> interior;
  while (static_cast<int32_t>(interior.size()) < n - degree) {
    const int32_t room = n - degree - static_cast<int32_t>(interior.size());
    // Without c0 the test on random() is skipped and draws nothing. A repeat is cut to the room
    // left, so the interior ends up with n - degree knots: degree 3 and n = 5 give 2, and with 4
    // at either end 10 knots for 6 points.
    const int32_t times = c0 && random() % 3 == 0 ? std::min<int32_t>(degree, room) : 1;
    interior.insert(interior.end(), times, unit(random));
  }
  std::sort(interior.begin(), interior.end());
  std::vector<double> knots(degree + 1, 0.0);
  knots.insert(knots.end(), interior.begin(), interior.end());
  knots.insert(knots.end(), degree + 1, 1.0);
  std::vector<NHPOINT> points;
  for (int32_t i = 0; i <= n; ++i) {
    const double w = rational ? weight(random) : 1.0;
    // Control points are homogeneous, x, y and z already multiplied by the weight. Braces evaluate
    // left to right, which keeps the order of the draws fixed.
    points.push_back(NHPOINT{coordinate(random) * w, coordinate(random) * w, coordinate(random) * w, w});
  }
  return std::make_unique<TestCurve>(std::move(points), std::move(knots), degree);
}

TestCurvePtr ArcTestCurve(double radius, double sweepDegrees) {
  // The small subtraction keeps rounding from adding a piece at multiples of 90. The sweep must be
  // positive, as zero leaves no pieces to divide by.
  const int32_t pieces = static_cast<int32_t>(std::ceil(sweepDegrees / 90.0 - 1e-9));
  const double step = sweepDegrees * std::numbers::pi / 180.0 / pieces;
  const double w = std::cos(step / 2.0);
  std::vector<NHPOINT> points{{radius, 0.0, 0.0, 1.0}};
  std::vector<double> knots{0.0, 0.0, 0.0};
  for (int32_t k = 0; k < pieces; ++k) {
    const double a0 = k * step, a1 = (k + 1) * step, middle = (a0 + a1) / 2.0;
    // The middle control point sits where the end tangents meet, at radius / w: for a 90 degree
    // piece w is about 0.7071 and the reach 1.4142 radii.
    const double reach = radius / w;
    points.push_back(NHPOINT{reach * std::cos(middle) * w, reach * std::sin(middle) * w, 0.0, w});
    points.push_back(NHPOINT{radius * std::cos(a1), radius * std::sin(a1), 0.0, 1.0});
    const double knot = static_cast<double>(k + 1) / pieces;
    // Knots where pieces join are doubled and the last is tripled. A 180 degree arc has 5 points
    // and the knots 0 0 0 0.5 0.5 1 1 1.
    knots.insert(knots.end(), k + 1 < pieces ? 2 : 3, knot);
  }
  return std::make_unique<TestCurve>(std::move(points), std::move(knots), 2);
}

TestSurface::TestSurface(std::vector<std::vector<NHPOINT>> net, std::vector<double> u, std::vector<double> v, int16_t p,
                         int16_t q)
    : rows(std::move(net)), knotsU(std::move(u)), knotsV(std::move(v)) {
  for (auto& row : rows) rowPointers.push_back(row.data());
  surface = NSURF{
      NNET{static_cast<int32_t>(rows.size()) - 1, static_cast<int32_t>(rows.front().size()) - 1, rowPointers.data()}, p,
      q, NKNOTS{static_cast<int32_t>(knotsU.size()) - 1, knotsU.data()},
      NKNOTS{static_cast<int32_t>(knotsV.size()) - 1, knotsV.data()}};
}

std::unique_ptr<TestSurface> DomeTestSurface() {
  std::vector<std::vector<NHPOINT>> net(3, std::vector<NHPOINT>(3));
  for (int32_t i = 0; i < 3; ++i) {
    // At the centre the middle control point counts 1/2 * 1/2, so its height of 4 lifts the
    // surface to 1.
    for (int32_t j = 0; j < 3; ++j) net[i][j] = NHPOINT{i / 2.0, j / 2.0, (i == 1 && j == 1) ? 4.0 : 0.0, 1.0};
  }
  return std::make_unique<TestSurface>(std::move(net), std::vector<double>{0, 0, 0, 1, 1, 1},
                                       std::vector<double>{0, 0, 0, 1, 1, 1}, 2, 2);
}

NURBSCURVE_t* RecordOfCurve(const NCURVE& curve) {
  NCURVE* copy = nullptr;
  EXPECT_EQ(NLIBNativeCurveCopy(&curve, &copy, NLIBStackDefault()), 0);
  NURBSCURVE_t* record = nullptr;
  EXPECT_EQ(NLIBCurveCreate(copy, NLIBStackDefault(), &record), 0);
  return record;
}

POINT3_t CurvePoint(const NCURVE& curve, double t) {
  NPOINT at{};
  EXPECT_EQ(N_curevn(&curve, t, 1, &at), 0) << t;
  return POINT3_t{at.x, at.y, at.z};
}

std::vector<POINT3_t> DenseCurveSamples(const NCURVE& curve, int32_t count) {
  double start = 0.0, end = 0.0;
  U_curpar(&curve, &start, &end);
  std::vector<POINT3_t> samples;
  for (int32_t k = 0; k <= count; ++k) samples.push_back(CurvePoint(curve, start + (end - start) * k / count));
  return samples;
}

namespace {
double SegmentDistance(const POINT3_t& p, const POINT3_t& a, const POINT3_t& b) {
  POINT3_t foot;
  double t = 0.0, distance = 0.0;
  (void)CvClosestPointOnSegment3D(&p, &a, &b, &foot, &t, &distance);  // always 0
  return distance;
}
}  // namespace

double DistanceToPolyline(const POINT3_t& point, const std::vector<POINT3_t>& polyline) {
  // A single point has no segment to measure; an empty polyline falls through the loop and gives
  // infinity.
  if (polyline.size() == 1) return MathDistance(point, polyline.front());
  double nearest = INFINITY;
  for (size_t k = 0; k + 1 < polyline.size(); ++k) {
    nearest = std::min(nearest, SegmentDistance(point, polyline[k], polyline[k + 1]));
  }
  return nearest;
}

double PolylineDeviation(const NCURVE& curve, const std::vector<POINT3_t>& polyline) {
  const std::vector<POINT3_t> samples = DenseCurveSamples(curve, 20000);
  double gap = 0.0;
  for (size_t i = 0; i + 1 < samples.size(); ++i) gap = std::max(gap, MathDistance(samples[i], samples[i + 1]));
  // Every vertex is a curve point in curve order: the first sample within
  // the gap at or after the previous vertex's (then the nearest of its run)
  // marks where it lies among the samples, also where the curve crosses itself.
  std::vector<size_t> at;
  size_t from = 0;
  for (const POINT3_t& vertex : polyline) {
    size_t best = from;
    while (best + 1 < samples.size() && MathDistance(samples[best], vertex) > gap) ++best;
    while (best + 1 < samples.size() && MathDistance(samples[best + 1], vertex) < MathDistance(samples[best], vertex)) {
      ++best;
    }
    at.push_back(best);
    // The next search starts here, so positions never run backwards along the curve.
    from = best;
  }
  double worst = 0.0;
  // Curve samples against the segments around them.
  size_t segment = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    while (segment + 1 < at.size() && at[segment + 1] < i) ++segment;
    // Neighbouring segments are included because a vertex's sample position is approximate: for
    // segment 5 the window is vertices 4 to 7. The polyline needs at least one vertex.
    const size_t first = segment > 0 ? segment - 1 : 0;
    const size_t last = std::min(segment + 2, polyline.size() - 1);
    const std::vector<POINT3_t> local(polyline.begin() + first, polyline.begin() + last + 1);
    worst = std::max(worst, DistanceToPolyline(samples[i], local));
  }
  // Points along each segment against the samples between its ends.
  for (size_t k = 0; k + 1 < polyline.size(); ++k) {
    const size_t first = at[k] > 2 ? at[k] - 2 : 0;
    const size_t last = std::min(at[k + 1] + 2, samples.size() - 1);
    for (int32_t j = 1; j < 16; ++j) {
      const POINT3_t p = MathAdd(polyline[k], MathScale(MathSub(polyline[k + 1], polyline[k]), j / 16.0));
      double nearest = INFINITY;
      for (size_t i = first; i <= last; ++i) nearest = std::min(nearest, MathDistance(p, samples[i]));
      // With gap 0.002, a nearest sample at 0.011 counts as 0.010. A negative result loses to
      // worst, which starts at 0.
      worst = std::max(worst, nearest - gap / 2.0);
    }
  }
  return worst;
}
