/*
 * Checks the conversion of NURBS curves into traces and back: smoothing jagged traces through a
 * fitted curve, turning curves into lines, arcs or strokes, and sampling a surface along one
 * parameter. Expected shapes are worked out separately, by repeating the fit or evaluating the
 * curve or surface, and then compared with the result. The list tests check which traces are
 * replaced and which are kept, by pointer or by arc count. Results are held in owning pointers so
 * that a failed ASSERT can leave a test early without losing them.
 */
#include "nlibinterfacetrace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "alloc.h"
#include "error.h"
#include "nurbs_fixture.h"
#include "scoped_env.h"
#include "scratch_dir.h"
#include "tracebuild.h"
#include "tracemeasure.h"
#include "traceseg.h"

namespace {

// Deleter for curve records that carry their own NLib stack, so they are not tied to the life of a
// test's stack.
struct RecordFree {
  void operator()(NURBSCURVE_t* curve) const { NLIBCurveFreeOwnStack(curve); }
};
using RecordPtr = std::unique_ptr<NURBSCURVE_t, RecordFree>;

TracePtr TraceThrough(const std::vector<POINT3_t>& points) {
  TracePtr trace;
  for (const POINT3_t& p : points) EXPECT_EQ(TraceAppendPoint(&p, OwnedOut(trace)), 0);
  return trace;
}

// The curve the smoothing fits: through q(0), the midpoints but the last, q(n-1).
TestCurvePtr ExpectedFit(const std::vector<POINT3_t>& q) {
  std::vector<NPOINT> points{{q[0].x, q[0].y, q[0].z}};
  for (size_t i = 1; i + 1 < q.size(); ++i) {
    points.push_back(NPOINT{(q[i - 1].x + q[i].x) / 2, (q[i - 1].y + q[i].y) / 2, (q[i - 1].z + q[i].z) / 2});
  }
  points.push_back(NPOINT{q.back().x, q.back().y, q.back().z});
  // The highest point index, which also limits the degree: three points allow degree 2, four or
  // more allow degree 3.
  const int32_t n = static_cast<int32_t>(points.size()) - 1;
  NCURVE fitted{};
  NSTACK stack{};
  N_inurbs(&stack);
  EXPECT_EQ(N_fitgca(points.data(), n, n, std::min(3, n), 2, &fitted, &stack), 0);
  // The fitted curve's arrays lie on the local stack, so they are copied before N_enurbs ends it.
  auto copy = std::make_unique<TestCurve>(
      std::vector<NHPOINT>(fitted.polygon.points, fitted.polygon.points + fitted.polygon.n + 1),
      std::vector<double>(fitted.knots.knots, fitted.knots.knots + fitted.knots.m + 1), fitted.degree);
  N_enurbs(&stack);
  return copy;
}

TEST(NlibCurveTrace, SmoothingFitsThroughTheMidpointsAndStaysWithinTolerance) {
  struct Case {
    std::vector<POINT3_t> vertices;
    int16_t degree;
  };
  const std::vector<Case> cases = {
      {{{0, 0, 0}, {4, 3, 0}, {8, 0, 1}}, 2},
      {{{0, 0, 0}, {2, 3, 0}, {4, 0, 0}, {6, 3, 0}}, 3},
      {{{0, 0, 0}, {1, 2, 0}, {2, 0, 0}, {3, 2, 0}, {4, 0, 0}, {5, 2, 1}, {6, 0, 0}}, 3},
  };
  for (const Case& c : cases) {
    const TracePtr jagged = TraceThrough(c.vertices);
    TracePtr smoothed;
    ASSERT_EQ(NLIBSmoothTrace(0.01, jagged.get(), OwnedOut(smoothed)), 0);
    const TestCurvePtr fit = ExpectedFit(c.vertices);
    EXPECT_EQ(fit->curve.degree, c.degree);
    const std::vector<POINT3_t> polyline = TracePoints(smoothed.get());
    // The tiny relative margin absorbs rounding when the deviation lies right at the tolerance.
    EXPECT_LE(PolylineDeviation(fit->curve, polyline), 0.01 * (1.0 + 1e-9));
    EXPECT_LT(MathDistance(polyline.front(), c.vertices.front()), 1e-12);
    EXPECT_LT(MathDistance(polyline.back(), c.vertices.back()), 1e-12);
    // The midpoint of the first segment lies on the smoothed pass.
    const POINT3_t firstMiddle = MathScale(MathAdd(c.vertices[0], c.vertices[1]), 0.5);
    EXPECT_LE(DistanceToPolyline(firstMiddle, polyline), 0.01);
  }
}

TEST(NlibCurveTrace, SmoothingRefusesRepeatedPointsAndEmptyTraces) {
  // Three equal vertices are needed for this. The midpoints are (0.5,0.5,0), (1,1,0) and (1,1,0),
  // so the fit gets the same point twice running and fails. With just two equal vertices the
  // midpoints would still differ.
  const TracePtr repeated = TraceThrough({{0, 0, 0}, {1, 1, 0}, {1, 1, 0}, {1, 1, 0}, {3, 0, 0}});
  TRACE_t* smoothed = nullptr;
  EXPECT_EQ(NLIBSmoothTrace(0.01, repeated.get(), &smoothed), NLIB_ERR_CALL_FAILED);
  EXPECT_EQ(smoothed, nullptr);
  EXPECT_EQ(NLIBSmoothTrace(0.01, nullptr, &smoothed), ERR_BAD_ARGUMENT);
  // A single vertex is a valid trace but gives no curve to fit, so the error is that of the fit
  // and not of the argument.
  const TracePtr single = TraceThrough({{1, 1, 1}});
  EXPECT_EQ(NLIBSmoothTrace(0.01, single.get(), &smoothed), NLIB_ERR_CALL_FAILED);
  EXPECT_EQ(smoothed, nullptr);
}

TEST(NlibCurveTrace, ArcsBecomeExactArcsLinesLinesAndOtherCurvesStrokes) {
  // An arc of 359.9999999 degrees is a full circle.
  const TestCurvePtr nearlyFull = ArcTestCurve(3.0, 359.9999999);
  RecordPtr nearlyFullRecord(RecordOfCurve(nearlyFull->curve));
  TracePtr circle;
  ASSERT_EQ(NLIBCurveToTrace(1e-10, nearlyFullRecord.get(), OwnedOut(circle)), 0);
  EXPECT_EQ(TraceIsCircle(circle.get()), 1);

  const TestCurvePtr half = ArcTestCurve(3.0, 180.0);
  RecordPtr halfRecord(RecordOfCurve(half->curve));
  TracePtr arc;
  ASSERT_EQ(NLIBArcCurveToTrace(0.001, halfRecord.get(), OwnedOut(arc)), 0);
  EXPECT_EQ(TraceIsSingleArc(arc.get()), 1);
  const std::vector<POINT3_t> three = TracePoints(arc.get());
  // An arc is stored as start, interior point and end, and for this half circle the interior point
  // is its top, at 90 degrees.
  ASSERT_EQ(three.size(), 3u);
  EXPECT_LT(MathDistance(three[1], POINT3_t{0, 3, 0}), 1e-9);

  // The curve has degree 2, but its control points lie on one line. It must come out as two
  // points, so the shape decides and not the degree, and the arc conversion must refuse it.
  TestCurve straight({{0, 0, 0, 1}, {1, 1, 1, 1}, {2, 2, 2, 1}}, {0, 0, 0, 1, 1, 1}, 2);
  RecordPtr straightRecord(RecordOfCurve(straight.curve));
  TracePtr line;
  ASSERT_EQ(NLIBCurveToTrace(0.001, straightRecord.get(), OwnedOut(line)), 0);
  EXPECT_EQ(TracePoints(line.get()).size(), 2u);
  TRACE_t* none = nullptr;
  EXPECT_EQ(NLIBArcCurveToTrace(0.001, straightRecord.get(), &none), ERR_BAD_ARGUMENT);
  EXPECT_EQ(none, nullptr);

  // A straight curve whose ends coincide: one vertex.
  TestCurve there({{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 0, 0, 1}}, {0, 0, 1, 2, 2}, 1);
  RecordPtr thereRecord(RecordOfCurve(there.curve));
  TracePtr point;
  ASSERT_EQ(NLIBLineCurveToTrace(thereRecord.get(), OwnedOut(point)), 0);
  EXPECT_EQ(TracePoints(point.get()).size(), 1u);
  NURBSCURVE_t empty{};
  EXPECT_EQ(NLIBLineCurveToTrace(&empty, &none), ERR_NULL_OBJECT);
  EXPECT_EQ(NLIBArcCurveToTrace(0.001, &empty, &none), ERR_NULL_OBJECT);
  EXPECT_EQ(none, nullptr);

  // A composite of the line and the stroke of a wiggly curve, in order.
  std::mt19937 random(119);
  const TestCurvePtr wiggly = RandomTestCurve(random, 3, false, false);
  // The composite is allocated like a library record because NLIBCurveFreeOwnStack releases it at
  // the end, together with the wrapped parts in its ring.
  auto* composite = static_cast<NURBSCURVE_t*>(AllocZeroed(1, sizeof(NURBSCURVE_t)));
  ASSERT_EQ(RingCreate(sizeof(NURBSCURVE_t*), &composite->parts), 0);
  for (const NCURVE* part : {&straight.curve, &wiggly->curve}) {
    NURBSCURVE_t* wrapped = RecordOfCurve(*part);
    ASSERT_EQ(RingAppend(composite->parts, &wrapped), 0);
  }
  TracePtr both;
  ASSERT_EQ(NLIBCurveToTrace(0.01, composite, OwnedOut(both)), 0);
  const std::vector<POINT3_t> points = TracePoints(both.get());
  // The line gives two points, so more than four in total shows that the second part was stroked
  // and not reduced to its ends.
  EXPECT_GT(points.size(), 4u);
  EXPECT_LT(MathDistance(points.front(), POINT3_t{0, 0, 0}), 1e-12);
  EXPECT_LT(MathDistance(points.back(), CurvePoint(wiggly->curve, 1.0)), 1e-12);
  NLIBCurveFreeOwnStack(composite);
}

TEST(NlibCurveTrace, SmoothingAListKeepsArcsAndCircles) {
  TraceListPtr list;
  const POINT3_t centre{0, 0, 0}, x{1, 0, 0}, z{0, 0, 1};
  TRACE_t* circle = nullptr;
  ASSERT_EQ(TraceCreateCircle(&centre, 2.0, &x, &z, &circle), 0);
  const POINT3_t a{1, 0, 0}, b{0, 1, 0}, c{-1, 0, 0};
  TRACE_t* arc = nullptr;
  ASSERT_EQ(TraceCreateArc(&a, &b, &c, &arc), 0);
  TRACE_t* zigzag = TraceThrough({{0, 0, 0}, {1, 1, 0}, {2, 0, 0}, {3, 1, 0}, {4, 0, 0}}).release();
  for (TRACE_t* trace : {circle, arc, zigzag}) {
    // Appending may change the head of the list, so the owner gives up its pointer for the call
    // and takes the new head afterwards.
    TRACELISTNODE_t* raw = list.release();
    ASSERT_EQ(TraceListAppendTrace(trace, &raw), 0);
    list.reset(raw);
  }
  ASSERT_EQ(NLIBSmoothTraceList(0.01, OwnedOut(list)), 0);
  TRACELISTNODE_t* node = list.get();
  // Equal pointers show that the circle and the arc are still the very same traces, while the
  // zigzag's node holds another one. The old zigzag pointer is compared but not followed, as the
  // list has replaced that trace.
  EXPECT_EQ(node->trace, circle);
  node = static_cast<TRACELISTNODE_t*>(BsListNext(node));
  EXPECT_EQ(node->trace, arc);
  node = static_cast<TRACELISTNODE_t*>(BsListNext(node));
  EXPECT_NE(node->trace, zigzag);
  EXPECT_GT(TracePoints(node->trace).size(), 5u);
}

TEST(NlibCurveTrace, SmoothingLineRunsKeepsTheArcBetweenThem) {
  // A zigzag run, a half circle, another zigzag run.
  TracePtr trace = TraceThrough({{-6, 0, 0},
                                 {-5, 1, 0},
                                 {-4, 0, 0},
                                 {-3, 1, 0},
                                 {-2, 0, 0},
                                 {0, 2, 0},
                                 {2, 0, 0},
                                 {3, 1, 0},
                                 {4, 0, 0},
                                 {5, 1, 0},
                                 {6, 0, 0}});
  // The vertex (0, 2) is the arc's interior vertex.
  RINGNODE_t* node = trace->first;
  // Five steps from the first node reach index 5, the point (0,2,0). Flagging it turns (-2,0),
  // (0,2), (2,0) into a half circle of radius 2 and leaves runs of five points on either side. The
  // arc's ends belong to the runs as well, so smoothing must not move them.
  for (int32_t i = 0; i < 5; ++i) node = BsListNext(node);
  TraceNodeVertex(node)->flags = TRACEVTX_ARC_INTERIOR;
  TraceListPtr list;
  {
    TRACELISTNODE_t* raw = nullptr;
    ASSERT_EQ(TraceListAppendTrace(trace.release(), &raw), 0);
    list.reset(raw);
  }
  ASSERT_EQ(NLIBSmoothTraceLineRuns(0.01, OwnedOut(list)), 0);
  ASSERT_EQ(TraceListCount(list.get()), 1);
  const TRACE_t* result = list->trace;
  EXPECT_EQ(TraceArcSegmentCount(result), 1);
  const std::vector<POINT3_t> points = TracePoints(result);
  EXPECT_LT(MathDistance(points.front(), POINT3_t{-6, 0, 0}), 1e-12);
  EXPECT_LT(MathDistance(points.back(), POINT3_t{6, 0, 0}), 1e-12);
  EXPECT_GT(points.size(), 11u);  // the runs became dense smooth passes
}

TEST(NlibCurveTrace, IsoTraceSamplesTheRangeAndDumpsThePoints) {
  ScratchDir folder;
  ScopedEnv temp("TMPDIR", folder.Path().c_str());
  const auto dome = DomeTestSurface();
  NURBSSURFACE_t surface{};
  surface.surface = &dome->surface;
  NURBSCURVE_t* curve = nullptr;
  ASSERT_EQ(NLIBIsoTrace(&surface, 0.0, 0.5, 0, nullptr, &curve), 0);
  RecordPtr owned(curve);
  // The bound is the highest index, so there are 51 points, 0.02 apart in u from 0 to 1, while v
  // stays at 0.5.
  ASSERT_EQ(curve->curve->polygon.n, 50);
  for (int32_t k = 0; k <= 50; ++k) {
    NPOINT expected{};
    ASSERT_EQ(N_surevn(&dome->surface, k * 0.02, 0.5, 1, 1, &expected), 0);
    const NHPOINT& got = curve->curve->polygon.points[k];
    EXPECT_LT(std::hypot(got.x - expected.x, got.y - expected.y, got.z - expected.z), 1e-12) << k;
  }
  const std::string dump = ReadBytes(folder.File("isoTrace.txt"));
  // The dump has one line per sampled point, 51 in all, and each ends in CR LF.
  EXPECT_EQ(std::count(dump.begin(), dump.end(), '\n'), 51);
  EXPECT_EQ(std::count(dump.begin(), dump.end(), '\r'), 51);
  EXPECT_EQ(dump.substr(0, dump.find('\r')), "0,0.5,0");

  // Without a writable temporary folder the curve is the same.
  ScopedEnv missing("TMPDIR", (folder.Path() + "/missing").c_str());
  NURBSCURVE_t* again = nullptr;
  ASSERT_EQ(NLIBIsoTrace(&surface, 0.3, 0.0, 1, nullptr, &again), 0);
  RecordPtr ownedAgain(again);
  EXPECT_EQ(again->curve->polygon.n, 50);
  // The direction may be 0 or 1, and another value is refused just like a missing surface.
  EXPECT_EQ(NLIBIsoTrace(&surface, 0.0, 0.5, 2, nullptr, &again), ERR_BAD_ARGUMENT);
  EXPECT_EQ(NLIBIsoTrace(nullptr, 0.0, 0.5, 0, nullptr, &again), ERR_BAD_ARGUMENT);
}

}  // namespace
