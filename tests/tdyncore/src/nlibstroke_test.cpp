#include "nlibstroke.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "alloc.h"
#include "error.h"
#include "nurbs_fixture.h"
#include "tracepolyline.h"

namespace {

// Strokes the curve and hands out the trace's points.
std::vector<POINT3_t> Stroke(const NCURVE& curve, double tolerance) {
  TracePtr trace;
  EXPECT_EQ(NLIBStrokeCurve(0, tolerance, &curve, OwnedOut(trace)), 0);
  return TracePoints(trace.get());
}

TEST(NlibStroke, SeededRandomCurvesStayWithinTheChordToleranceBothWays) {
  std::mt19937 random(64);
  for (int16_t degree = 1; degree <= 5; ++degree) {
    for (bool rational : {false, true}) {
      for (int32_t round = 0; round < 3; ++round) {
        const TestCurvePtr curve = RandomTestCurve(random, degree, rational, true);
        for (double tolerance : {0.1, 0.01}) {
          const std::vector<POINT3_t> polyline = Stroke(curve->curve, tolerance);
          ASSERT_GE(polyline.size(), 2u);
          EXPECT_LE(PolylineDeviation(curve->curve, polyline), tolerance * (1.0 + 1e-9))
              << "degree " << degree << " rational " << rational << " round " << round << " tolerance " << tolerance;
          const POINT3_t start = CurvePoint(curve->curve, 0.0), end = CurvePoint(curve->curve, 1.0);
          EXPECT_LT(MathDistance(polyline.front(), start), 1e-12);
          EXPECT_LT(MathDistance(polyline.back(), end), 1e-12);
        }
      }
    }
  }
}

TEST(NlibStroke, BreakParametersComeFromRunsOfEqualKnots) {
  struct Case {
    std::vector<double> knots;
    int16_t degree;
    std::vector<double> breaks;
  };
  const std::vector<Case> cases = {
      {{0, 0, 1, 2, 3, 3}, 1, {0, 1, 2, 3}},
      {{0, 0, 0, 0, 1, 1, 1, 1}, 3, {0, 1}},
      {{0, 0, 0, 0.5, 0.5, 0.7, 1, 1, 1}, 2, {0, 0.5, 1}},
      {{0, 0, 0, 0, 0.3, 0.3, 0.3, 1, 1, 1, 1}, 3, {0, 0.3, 1}},
      // Unclamped: the range ends knot p and knot m - p.
      {{0, 1, 2, 3, 4, 5, 6, 7}, 3, {3, 4}},
  };
  for (const Case& c : cases) {
    std::vector<NHPOINT> points(c.knots.size() - c.degree - 1, NHPOINT{0, 0, 0, 1});
    for (size_t i = 0; i < points.size(); ++i) points[i] = NHPOINT{double(i), double(i * i % 3), 0, 1};
    TestCurve curve(points, c.knots, c.degree);
    double* params = nullptr;
    int32_t count = 0;
    ASSERT_EQ(NLIBStrokeBreakParams(&curve.curve, &params, &count), 0);
    EXPECT_EQ(std::vector<double>(params, params + count), c.breaks);
    AllocFree(params);
  }
  double* params = nullptr;
  int32_t count = 0;
  TestCurve tooShort({{0, 0, 0, 1}, {1, 0, 0, 1}}, {0, 0, 1}, 1);
  tooShort.curve.knots.m = 2;
  EXPECT_EQ(NLIBStrokeBreakParams(&tooShort.curve, &params, &count), ERR_FAILED);
  EXPECT_EQ(NLIBStrokeAddParam(0.5, &params, &count), 0);
  EXPECT_EQ(NLIBStrokeAddParam(0.5, &params, &count), 0);
  EXPECT_EQ(NLIBStrokeAddParam(0.25, &params, &count), 0);
  EXPECT_EQ(std::vector<double>(params, params + count), (std::vector<double>{0.5, 0.25}));
  AllocFree(params);
}

TEST(NlibStroke, StraightCubicGivesThreeVerticesAndToleranceZeroIsTheChordTolerance) {
  TestCurve straight({{0, 0, 0, 1}, {1, 1, 1, 1}, {2, 2, 2, 1}, {3, 3, 3, 1}}, {0, 0, 0, 0, 1, 1, 1, 1}, 3);
  const std::vector<POINT3_t> polyline = Stroke(straight.curve, 0.01);
  ASSERT_EQ(polyline.size(), 3u);
  EXPECT_LT(MathDistance(polyline[1], CurvePoint(straight.curve, 0.5)), 1e-14);

  std::mt19937 random(7);
  const TestCurvePtr curve = RandomTestCurve(random, 3, true, false);
  double chord = 0.0;
  ASSERT_EQ(MathGetTolerance(TOL_CHORD, &chord), 0);
  const std::vector<POINT3_t> byZero = Stroke(curve->curve, 0.0), byValue = Stroke(curve->curve, chord);
  ASSERT_EQ(byZero.size(), byValue.size());
  for (size_t i = 0; i < byZero.size(); ++i) EXPECT_EQ(MathDistance(byZero[i], byValue[i]), 0.0);
}

TEST(NlibStroke, QuarterCircleIsAnExactArcAndItsPolyline) {
  const TestCurvePtr quarter = ArcTestCurve(2.0, 90.0);
  NURBSCURVE_t* record = RecordOfCurve(quarter->curve);
  TracePtr arc;
  ASSERT_EQ(NLIBStrokeNurbsCurve(record, 0.001, OwnedOut(arc)), 0);
  const std::vector<POINT3_t> three = TracePoints(arc.get());
  ASSERT_EQ(three.size(), 3u);
  EXPECT_EQ(TraceNodeVertex(BsListNext(arc->first))->flags, TRACEVTX_ARC_INTERIOR);
  const double half = std::sqrt(2.0);
  EXPECT_LT(MathDistance(three[1], POINT3_t{half, half, 0}), 1e-9);
  EXPECT_LT(MathDistance(three[2], POINT3_t{0, 2, 0}), 1e-12);

  TracePtr expected;
  ASSERT_EQ(TraceToPolyline(0.001, arc.get(), OwnedOut(expected)), 0);
  const std::vector<POINT3_t> stroked = Stroke(quarter->curve, 0.001), polyline = TracePoints(expected.get());
  ASSERT_EQ(stroked.size(), polyline.size());
  for (size_t i = 0; i < stroked.size(); ++i) EXPECT_LT(MathDistance(stroked[i], polyline[i]), 1e-12);
  NLIBCurveFreeOwnStack(record);
}

TEST(NlibStroke, ClosedAndUnclampedCurvesAreStrokedOverTheirRange) {
  // A closed cubic loop (start on end, not a circle) and a uniform
  // (unclamped) cubic: both are strokes within tolerance, not nothing.
  TestCurve loop({{0, 0, 0, 1}, {4, 0, 0, 1}, {4, 4, 0, 1}, {-2, 5, 1, 1}, {0, 0, 0, 1}}, {0, 0, 0, 0, 0.5, 1, 1, 1, 1},
                 3);
  TestCurve periodic({{0, 0, 0, 1}, {3, 0, 0, 1}, {4, 3, 0, 1}, {1, 5, 2, 1}, {-2, 3, 0, 1}, {0, 0, 0, 1}},
                     {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 3);
  for (const TestCurve* curve : {&loop, &periodic}) {
    const std::vector<POINT3_t> polyline = Stroke(curve->curve, 0.01);
    EXPECT_GT(polyline.size(), 10u);
    EXPECT_LE(PolylineDeviation(curve->curve, polyline), 0.01 * (1.0 + 1e-9));
  }
}

TEST(NlibStroke, BadInputGivesItsCodeAndNoTrace) {
  std::mt19937 random(3);
  const TestCurvePtr curve = RandomTestCurve(random, 3, false, false);
  TRACE_t* trace = reinterpret_cast<TRACE_t*>(&random);  // must come back null
  EXPECT_EQ(NLIBStrokeCurve(0, 0.01, nullptr, &trace), ERR_NULL_OBJECT);
  EXPECT_EQ(trace, nullptr);
  EXPECT_EQ(NLIBStrokeCurve(0, 0.01, &curve->curve, nullptr), ERR_NULL_OBJECT);
  for (double tolerance : {-0.01, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(NLIBStrokeCurve(0, tolerance, &curve->curve, &trace), ERR_BAD_ARGUMENT) << tolerance;
    EXPECT_EQ(trace, nullptr);
  }
  // A weight of zero: NLib refuses the curve.
  TestCurve broken({{0, 0, 0, 1}, {1, 1, 0, 0}, {2, 0, 0, 1}}, {0, 0, 0, 1, 1, 1}, 2);
  EXPECT_EQ(NLIBStrokeCurve(0, 0.01, &broken.curve, &trace), NLIB_ERR_CALL_FAILED);
  EXPECT_EQ(trace, nullptr);
  EXPECT_EQ(NLIBStrokeNurbsCurve(nullptr, 0.01, &trace), ERR_BAD_ARGUMENT);
  NURBSCURVE_t empty{};
  EXPECT_EQ(NLIBStrokeNurbsCurve(&empty, 0.01, &trace), ERR_BAD_ARGUMENT);
}

TEST(NlibStroke, RangesWeightedCurvesAndShortIntervals) {
  std::mt19937 random(11);
  const TestCurvePtr curve = RandomTestCurve(random, 4, true, true);
  const double range[2] = {0.2, 0.7};
  TracePtr part;
  ASSERT_EQ(NLIBStrokeCurveRange(0.01, range, &curve->curve, OwnedOut(part)), 0);
  const std::vector<POINT3_t> points = TracePoints(part.get());
  EXPECT_LT(MathDistance(points.front(), CurvePoint(curve->curve, 0.2)), 1e-12);
  EXPECT_LT(MathDistance(points.back(), CurvePoint(curve->curve, 0.7)), 1e-12);
  for (int32_t k = 0; k <= 200; ++k) {
    EXPECT_LE(DistanceToPolyline(CurvePoint(curve->curve, 0.2 + 0.5 * k / 200), points), 0.01);
  }
  const double tiny[2] = {0.3, 0.3 + 1e-15};
  TRACE_t* none = nullptr;
  EXPECT_EQ(NLIBStrokeCurveRange(0.01, tiny, &curve->curve, &none), 0);
  EXPECT_EQ(none, nullptr);

  // Unweighted coordinates are stroked as their weighted form, then restored.
  std::vector<NHPOINT> plain = curve->points;
  for (NHPOINT& p : plain) p = NHPOINT{p.x / p.w, p.y / p.w, p.z / p.w, p.w};
  TestCurve unweighted(plain, curve->knots, curve->curve.degree);
  TracePtr fromPlain;
  ASSERT_EQ(NLIBStrokeWeightedCurve(0, 0.01, &unweighted.curve, OwnedOut(fromPlain)), 0);
  EXPECT_EQ(TracePoints(fromPlain.get()).size(), Stroke(curve->curve, 0.01).size());
  for (size_t i = 0; i < plain.size(); ++i) EXPECT_EQ(unweighted.points[i].x, plain[i].x);
}

TEST(NlibStroke, ParCurveHoldsBothTolerancesOnTheSurface) {
  const auto dome = DomeTestSurface();
  // A 2D cubic across the parameter square.
  TestCurve uv({{0.05, 0.1, 0, 1}, {0.9, 0.2, 0, 1}, {0.1, 0.8, 0, 1}, {0.95, 0.9, 0, 1}}, {0, 0, 0, 0, 1, 1, 1, 1}, 3);
  uv.curve.dimension = NCURVE_2D;
  TracePtr trace;
  ASSERT_EQ(NLIBStrokeParCurve(0, 0.001, 0.001, &uv.curve, &dome->surface, OwnedOut(trace)), 0);
  const std::vector<POINT3_t> plane = TracePoints(trace.get());
  std::vector<POINT3_t> image;
  for (const POINT3_t& p : plane) {
    NPOINT at{};
    ASSERT_EQ(N_surevn(&dome->surface, p.x, p.y, 1, 1, &at), 0);
    image.push_back(POINT3_t{at.x, at.y, at.z});
  }
  for (int32_t k = 0; k <= 2000; ++k) {
    const POINT3_t c = CurvePoint(uv.curve, k / 2000.0);
    EXPECT_LE(DistanceToPolyline(POINT3_t{c.x, c.y, 0}, plane), 0.001);
    NPOINT at{};
    ASSERT_EQ(N_surevn(&dome->surface, c.x, c.y, 1, 1, &at), 0);
    EXPECT_LE(DistanceToPolyline(POINT3_t{at.x, at.y, at.z}, image), 0.001 * (1.0 + 1e-9)) << k;
  }
  trace.reset();
  EXPECT_EQ(NLIBStrokeParCurve(0, 0.001, 0.0, &uv.curve, &dome->surface, OwnedOut(trace)), ERR_BAD_ARGUMENT);
}

TEST(NlibStroke, CompositeCurvesJoinIntoOneTraceOrFail) {
  // A line from (2, -1) up to the arc's start and the quarter arc of radius 2.
  TestCurve line({{2, -1, 0, 1}, {2, 0, 0, 1}}, {0, 0, 1, 1}, 1);
  const TestCurvePtr arc = ArcTestCurve(2.0, 90.0);
  TestCurve apart({{5, 5, 0, 1}, {6, 5, 0, 1}}, {0, 0, 1, 1}, 1);
  auto composite = [](std::vector<const NCURVE*> parts) {
    auto* record = static_cast<NURBSCURVE_t*>(AllocZeroed(1, sizeof(NURBSCURVE_t)));
    EXPECT_EQ(RingCreate(sizeof(NURBSCURVE_t*), &record->parts), 0);
    for (const NCURVE* part : parts) {
      NURBSCURVE_t* wrapped = RecordOfCurve(*part);
      EXPECT_EQ(RingAppend(record->parts, &wrapped), 0);
    }
    return record;
  };
  NURBSCURVE_t* joined = composite({&line.curve, &arc->curve});
  TracePtr trace;
  ASSERT_EQ(NLIBStrokeNurbsCurve(joined, 0.001, OwnedOut(trace)), 0);
  const std::vector<POINT3_t> points = TracePoints(trace.get());
  EXPECT_LT(MathDistance(points.front(), POINT3_t{2, -1, 0}), 1e-12);
  EXPECT_LT(MathDistance(points.back(), POINT3_t{0, 2, 0}), 1e-12);
  NURBSCURVE_t* split = composite({&line.curve, &apart.curve});
  trace.reset();
  EXPECT_EQ(NLIBStrokeNurbsCurve(split, 0.001, OwnedOut(trace)), ERR_FAILED);
  EXPECT_EQ(trace, nullptr);
  NLIBCurveFreeOwnStack(joined);
  NLIBCurveFreeOwnStack(split);
}

}  // namespace
