/*
 * Checks the stroking of NURBS curves into traces, the cutting of surface domains into quadtrees
 * and grids, and the meshing of those cells. A curve test builds a fixture curve, strokes it and
 * measures the trace's points against the exact curve. A surface test wraps a control net in a
 * record, has a quadtree built from it, then passes the same record and tree to a mesher, so the
 * tree must be freed after the mesh call. Most expected values follow from knots, control points
 * or closed formulas rather than from stored results. Raw trees, arrays and meshes are released by
 * hand at the end of each test, while curve traces mostly sit in owning pointers.
 */
#include "nlibstroke.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "alloc.h"
#include "error.h"
#include "mesh.h"
#include "meshtopology.h"
#include "nurbs_fixture.h"
#include "qtree.h"
#include "trace_fixture.h"
#include "tracepolyline.h"
#include "tri.h"

namespace {

// Strokes the curve and hands out the trace's points.
std::vector<POINT3_t> Stroke(const NCURVE& curve, double tolerance) {
  // The owner releases the trace when this function returns, so callers get a vector of points and
  // have nothing to free.
  TracePtr trace;
  EXPECT_EQ(NLIBStrokeCurve(0, tolerance, &curve, OwnedOut(trace)), 0);
  return TracePoints(trace.get());
}

// The fixed seed gives the same curves on every run. Five degrees, plain and rational, three
// rounds and two tolerances make 60 strokes, and a failure message names the combination that
// broke.
TEST(NlibStroke, SeededRandomCurvesStayWithinTheChordToleranceBothWays) {
  std::mt19937 random(64);
  for (int16_t degree = 1; degree <= 5; ++degree) {
    for (bool rational : {false, true}) {
      for (int32_t round = 0; round < 3; ++round) {
        const TestCurvePtr curve = RandomTestCurve(random, degree, rational, true);
        for (double tolerance : {0.1, 0.01}) {
          const std::vector<POINT3_t> polyline = Stroke(curve->curve, tolerance);
          ASSERT_GE(polyline.size(), 2u);
          // The deviation is itself computed in floating point, so the relative slack of 1e-9
          // absorbs rounding without loosening the tolerance noticeably.
          EXPECT_LE(PolylineDeviation(curve->curve, polyline), tolerance * (1.0 + 1e-9))
              << "degree " << degree << " rational " << rational << " round " << round << " tolerance " << tolerance;
          // The chord tolerance alone would let the ends drift by up to 0.1. Neighbouring curves
          // must still meet, so the first and last vertices are held to the curve's ends at
          // parameters 0 and 1 much more tightly.
          const POINT3_t start = CurvePoint(curve->curve, 0.0), end = CurvePoint(curve->curve, 1.0);
          EXPECT_LT(MathDistance(polyline.front(), start), 1e-12);
          EXPECT_LT(MathDistance(polyline.back(), end), 1e-12);
        }
      }
    }
  }
}

// A parameter is a break when its knot is repeated at least as often as the degree, because the
// curve may have a corner there. At degree 2 the double knot 0.5 counts and the single 0.7 does
// not; at degree 1 every single knot counts.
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
    // A curve with k knots and degree p has k - p - 1 control points: the first case has 6 knots
    // at degree 1 and so needs 4 points.
    std::vector<NHPOINT> points(c.knots.size() - c.degree - 1, NHPOINT{0, 0, 0, 1});
    for (size_t i = 0; i < points.size(); ++i) points[i] = NHPOINT{double(i), double(i * i % 3), 0, 1};
    TestCurve curve(points, c.knots, c.degree);
    double* params = nullptr;
    int32_t count = 0;
    ASSERT_EQ(NLIBStrokeBreakParams(&curve.curve, &params, &count), 0);
    EXPECT_EQ(std::vector<double>(params, params + count), c.breaks);
    // The parameter array is allocated by the call and belongs to the caller, so each round frees
    // its own before the next starts from null.
    AllocFree(params);
  }
  double* params = nullptr;
  int32_t count = 0;
  TestCurve tooShort({{0, 0, 0, 1}, {1, 0, 0, 1}}, {0, 0, 1}, 1);
  // m is the highest knot index, so 2 declares three knots. Two points at degree 1 need four, and
  // the call must refuse the curve instead of reading past the knots.
  tooShort.curve.knots.m = 2;
  EXPECT_EQ(NLIBStrokeBreakParams(&tooShort.curve, &params, &count), ERR_FAILED);
  // Starting from a null array and a count of zero, the helper allocates as it goes. The repeated
  // 0.5 is not stored again, and 0.25 lands behind it: the list keeps the order of arrival and is
  // not sorted.
  EXPECT_EQ(NLIBStrokeAddParam(0.5, &params, &count), 0);
  EXPECT_EQ(NLIBStrokeAddParam(0.5, &params, &count), 0);
  EXPECT_EQ(NLIBStrokeAddParam(0.25, &params, &count), 0);
  EXPECT_EQ(std::vector<double>(params, params + count), (std::vector<double>{0.5, 0.25}));
  AllocFree(params);
}

// Evenly spaced control points on a line make the chord exact, yet the stroke still has a vertex
// at parameter 0.5. A span of higher degree is thus halved once even when its ends alone would
// meet the tolerance.
TEST(NlibStroke, StraightCubicGivesThreeVerticesAndToleranceZeroIsTheChordTolerance) {
  TestCurve straight({{0, 0, 0, 1}, {1, 1, 1, 1}, {2, 2, 2, 1}, {3, 3, 3, 1}}, {0, 0, 0, 0, 1, 1, 1, 1}, 3);
  const std::vector<POINT3_t> polyline = Stroke(straight.curve, 0.01);
  ASSERT_EQ(polyline.size(), 3u);
  EXPECT_LT(MathDistance(polyline[1], CurvePoint(straight.curve, 0.5)), 1e-14);

  std::mt19937 random(7);
  const TestCurvePtr curve = RandomTestCurve(random, 3, true, false);
  // A tolerance of zero stands for the library's current chord tolerance. Both strokes must
  // therefore take identical steps, which is why the distances are compared with exactly 0.0.
  double chord = 0.0;
  ASSERT_EQ(MathGetTolerance(TOL_CHORD, &chord), 0);
  const std::vector<POINT3_t> byZero = Stroke(curve->curve, 0.0), byValue = Stroke(curve->curve, chord);
  ASSERT_EQ(byZero.size(), byValue.size());
  for (size_t i = 0; i < byZero.size(); ++i) EXPECT_EQ(MathDistance(byZero[i], byValue[i]), 0.0);
}

// Stroking through the record keeps a circular curve as a true arc of three vertices: start, a
// point on the arc, and end. Stroking the bare curve gives straight segments instead, and these
// must be the same ones that converting the arc yields.
TEST(NlibStroke, QuarterCircleIsAnExactArcAndItsPolyline) {
  const TestCurvePtr quarter = ArcTestCurve(2.0, 90.0);
  NURBSCURVE_t* record = RecordOfCurve(quarter->curve);
  TracePtr arc;
  ASSERT_EQ(NLIBStrokeNurbsCurve(record, 0.001, OwnedOut(arc)), 0);
  const std::vector<POINT3_t> three = TracePoints(arc.get());
  ASSERT_EQ(three.size(), 3u);
  // The second vertex carries the flag that marks the segment as an arc; without it the three
  // points would read as two straight lines.
  EXPECT_EQ(TraceNodeVertex(BsListNext(arc->first))->flags, TRACEVTX_ARC_INTERIOR);
  // The middle of a quarter arc of radius 2 lies at 45 degrees, so both coordinates are 2 *
  // cos(45°) = sqrt(2).
  const double half = std::sqrt(2.0);
  EXPECT_LT(MathDistance(three[1], POINT3_t{half, half, 0}), 1e-9);
  EXPECT_LT(MathDistance(three[2], POINT3_t{0, 2, 0}), 1e-12);

  TracePtr expected;
  // The reference polyline comes from the arc trace at the same tolerance, so vertex counts and
  // positions can be compared one to one.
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
  // Ten knots at degree 3 give m = 9, so the curve is defined from knot 3 to knot 6, that is over
  // [3, 6], and not over the whole knot list.
  TestCurve periodic({{0, 0, 0, 1}, {3, 0, 0, 1}, {4, 3, 0, 1}, {1, 5, 2, 1}, {-2, 3, 0, 1}, {0, 0, 0, 1}},
                     {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 3);
  for (const TestCurve* curve : {&loop, &periodic}) {
    const std::vector<POINT3_t> polyline = Stroke(curve->curve, 0.01);
    // In a closed loop the chord from start to end has no length, so a stroke judging by that
    // chord alone would stop at once. Asking for more than ten vertices rules that out.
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
  // A missing place for the result is reported with the same code as a missing curve.
  EXPECT_EQ(NLIBStrokeCurve(0, 0.01, &curve->curve, nullptr), ERR_NULL_OBJECT);
  // NaN compares false with everything, so a plain test for negative values would let it through;
  // it needs its own check. Zero is absent from this list because it selects the default chord
  // tolerance.
  for (double tolerance : {-0.01, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(NLIBStrokeCurve(0, tolerance, &curve->curve, &trace), ERR_BAD_ARGUMENT) << tolerance;
    EXPECT_EQ(trace, nullptr);
  }
  // A weight of zero: NLib refuses the curve.
  TestCurve broken({{0, 0, 0, 1}, {1, 1, 0, 0}, {2, 0, 0, 1}}, {0, 0, 0, 1, 1, 1}, 2);
  EXPECT_EQ(NLIBStrokeCurve(0, 0.01, &broken.curve, &trace), NLIB_ERR_CALL_FAILED);
  EXPECT_EQ(trace, nullptr);
  // The entry point for records answers both a null record and a record with no curve in it with
  // ERR_BAD_ARGUMENT, unlike the bare-curve function, which reports null as ERR_NULL_OBJECT.
  EXPECT_EQ(NLIBStrokeNurbsCurve(nullptr, 0.01, &trace), ERR_BAD_ARGUMENT);
  NURBSCURVE_t empty{};
  EXPECT_EQ(NLIBStrokeNurbsCurve(&empty, 0.01, &trace), ERR_BAD_ARGUMENT);
}

TEST(NlibStroke, RangesWeightedCurvesAndShortIntervals) {
  std::mt19937 random(11);
  const TestCurvePtr curve = RandomTestCurve(random, 4, true, true);
  const double range[2] = {0.2, 0.7};
  TracePtr part;
  // The trace must begin and end at the range's limits, although neither 0.2 nor 0.7 has to be a
  // knot of the curve.
  ASSERT_EQ(NLIBStrokeCurveRange(0.01, range, &curve->curve, OwnedOut(part)), 0);
  const std::vector<POINT3_t> points = TracePoints(part.get());
  EXPECT_LT(MathDistance(points.front(), CurvePoint(curve->curve, 0.2)), 1e-12);
  EXPECT_LT(MathDistance(points.back(), CurvePoint(curve->curve, 0.7)), 1e-12);
  // The 201 samples step through the range by 0.0025, for example k = 100 gives parameter 0.45.
  // They test the curve between the vertices, where the chord error arises.
  for (int32_t k = 0; k <= 200; ++k) {
    EXPECT_LE(DistanceToPolyline(CurvePoint(curve->curve, 0.2 + 0.5 * k / 200), points), 0.01);
  }
  // The two limits are distinct doubles but only about 1e-15 apart. Such an interval counts as
  // success with nothing to stroke, so callers must expect a null trace together with status 0.
  const double tiny[2] = {0.3, 0.3 + 1e-15};
  TRACE_t* none = nullptr;
  EXPECT_EQ(NLIBStrokeCurveRange(0.01, tiny, &curve->curve, &none), 0);
  EXPECT_EQ(none, nullptr);

  // Unweighted coordinates are stroked as their weighted form, then restored.
  std::vector<NHPOINT> plain = curve->points;
  // The fixture's points are stored multiplied by their weight. Dividing turns {2, 4, 0, 2} into
  // {1, 2, 0, 2}, which describes the same curve with plain coordinates.
  for (NHPOINT& p : plain) p = NHPOINT{p.x / p.w, p.y / p.w, p.z / p.w, p.w};
  TestCurve unweighted(plain, curve->knots, curve->curve.degree);
  TracePtr fromPlain;
  ASSERT_EQ(NLIBStrokeWeightedCurve(0, 0.01, &unweighted.curve, OwnedOut(fromPlain)), 0);
  EXPECT_EQ(TracePoints(fromPlain.get()).size(), Stroke(curve->curve, 0.01).size());
  // The comparison is exact: the caller's points must come back with their original bits, which
  // multiplying by the weight and dividing again could miss by a rounding.
  for (size_t i = 0; i < plain.size(); ++i) EXPECT_EQ(unweighted.points[i].x, plain[i].x);
}

// The curve lives in the surface's parameter plane, so its polyline has two errors: one in that
// plane and one between the curve's image on the surface and the chords joining the mapped
// vertices. Both are measured here, since a short step in the plane can still cut across a
// strongly curved part.
TEST(NlibStroke, ParCurveHoldsBothTolerancesOnTheSurface) {
  const auto dome = DomeTestSurface();
  // A 2D cubic across the parameter square.
  TestCurve uv({{0.05, 0.1, 0, 1}, {0.9, 0.2, 0, 1}, {0.1, 0.8, 0, 1}, {0.95, 0.9, 0, 1}}, {0, 0, 0, 0, 1, 1, 1, 1}, 3);
  // The curve's coordinates are surface parameters, so it is marked as two-dimensional and its z
  // values carry no meaning.
  uv.curve.dimension = NCURVE_2D;
  TracePtr trace;
  ASSERT_EQ(NLIBStrokeParCurve(0, 0.001, 0.001, &uv.curve, &dome->surface, OwnedOut(trace)), 0);
  const std::vector<POINT3_t> plane = TracePoints(trace.get());
  std::vector<POINT3_t> image;
  // Only the vertices are mapped onto the surface. Joining their images by straight lines gives
  // the polyline whose distance from the true curve is tested below.
  for (const POINT3_t& p : plane) {
    NPOINT at{};
    ASSERT_EQ(N_surevn(&dome->surface, p.x, p.y, 1, 1, &at), 0);
    image.push_back(POINT3_t{at.x, at.y, at.z});
  }
  // Sampling the curve at 2001 parameters, far denser than its vertices, catches a chord that
  // strays between them. The sample is compared with the polyline in the plane first, then mapped
  // and compared in space.
  for (int32_t k = 0; k <= 2000; ++k) {
    const POINT3_t c = CurvePoint(uv.curve, k / 2000.0);
    EXPECT_LE(DistanceToPolyline(POINT3_t{c.x, c.y, 0}, plane), 0.001);
    NPOINT at{};
    ASSERT_EQ(N_surevn(&dome->surface, c.x, c.y, 1, 1, &at), 0);
    EXPECT_LE(DistanceToPolyline(POINT3_t{at.x, at.y, at.z}, image), 0.001 * (1.0 + 1e-9)) << k;
  }
  trace.reset();
  // Here zero does not select a default tolerance; it is refused, unlike in the plain curve
  // stroke.
  EXPECT_EQ(NLIBStrokeParCurve(0, 0.001, 0.0, &uv.curve, &dome->surface, OwnedOut(trace)), ERR_BAD_ARGUMENT);
}

TEST(NlibStroke, CompositeCurvesJoinIntoOneTraceOrFail) {
  // A line from (2, -1) up to the arc's start and the quarter arc of radius 2.
  TestCurve line({{2, -1, 0, 1}, {2, 0, 0, 1}}, {0, 0, 1, 1}, 1);
  const TestCurvePtr arc = ArcTestCurve(2.0, 90.0);
  TestCurve apart({{5, 5, 0, 1}, {6, 5, 0, 1}}, {0, 0, 1, 1}, 1);
  // Builds a composite record from bare curves. The ring's elements are pointers, so appending
  // takes the address of the pointer and not the record itself. The tests free only the composite
  // returned here.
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
  // The line ends at (2, 0), exactly where the arc begins, so the parts can be chained. The joined
  // trace must run from the line's start to the arc's end.
  ASSERT_EQ(NLIBStrokeNurbsCurve(joined, 0.001, OwnedOut(trace)), 0);
  const std::vector<POINT3_t> points = TracePoints(trace.get());
  EXPECT_LT(MathDistance(points.front(), POINT3_t{2, -1, 0}), 1e-12);
  EXPECT_LT(MathDistance(points.back(), POINT3_t{0, 2, 0}), 1e-12);
  // The second part starts at (5, 5) while the line ends at (2, 0). The gap must fail the whole
  // call, with no trace of the first part left behind.
  NURBSCURVE_t* split = composite({&line.curve, &apart.curve});
  trace.reset();
  EXPECT_EQ(NLIBStrokeNurbsCurve(split, 0.001, OwnedOut(trace)), ERR_FAILED);
  EXPECT_EQ(trace, nullptr);
  NLIBCurveFreeOwnStack(joined);
  NLIBCurveFreeOwnStack(split);
}

}  // namespace

// ---- Surface domain subdivision ----

namespace {

using Net = std::vector<std::vector<NHPOINT>>;

// A surface record over a test surface.
struct SurfaceCase {
  // The test surface sits on the heap because the record points into it. Cases are returned by
  // value, and moving one must leave that address unchanged; a surface held directly as a member
  // would leave the record pointing at the old object.
  std::unique_ptr<TestSurface> test;
  NURBSSURFACE_t record{};
  SurfaceCase(Net net, std::vector<double> u, std::vector<double> v, int16_t p, int16_t q)
      : test(std::make_unique<TestSurface>(std::move(net), std::move(u), std::move(v), p, q)) {
    record.surface = &test->surface;
  }
};

// A net of (nu x nv) points on [0, 1]^2 with heights from z.
template <class Z>
Net GridNet(int32_t nu, int32_t nv, Z z) {
  // The first index runs along u and the second along v. Both counts must be at least 2, since the
  // spacing divides by count - 1; four points give 0, 1/3, 2/3 and 1. The height function gets the
  // indices too, so a caller can look heights up in a table.
  Net net(nu, std::vector<NHPOINT>(nv));
  for (int32_t i = 0; i < nu; ++i)
    for (int32_t j = 0; j < nv; ++j) {
      const double x = static_cast<double>(i) / (nu - 1), y = static_cast<double>(j) / (nv - 1);
      net[i][j] = NHPOINT{x, y, z(x, y, i, j), 1.0};
    }
  return net;
}

// A unit square at height zero on which x equals u and y equals v. Parameters and model
// coordinates agree, so trim loops and areas can be written directly in either.
SurfaceCase FlatBilinear() {
  return SurfaceCase(GridNet(2, 2, [](double, double, int, int) { return 0.0; }), {0, 0, 1, 1}, {0, 0, 1, 1}, 1, 1);
}

// Copies the array's doubles, so the result stays usable after the array is freed.
std::vector<double> Values(const ARRAY_t* a) {
  const auto* d = static_cast<const double*>(a->data);
  return {d, d + a->count};
}

// The collected list is circular, so the walk ends when the next link is the head again. Only the
// links are freed; the returned nodes still belong to the tree and are valid until it is freed.
std::vector<QTREE_t*> TreeLeaves(QTREE_t* root) {
  QTREELINK_t* list = nullptr;
  EXPECT_EQ(QTreeCollectLeaves(root, &list), 0);
  std::vector<QTREE_t*> out;
  for (QTREELINK_t* l = list; l != nullptr;) {
    out.push_back(l->node);
    l = BsListNext(l) == list ? nullptr : BsListNext(l);
  }
  BsListFreeAll(&list);
  return out;
}

TEST(NLIBStrokeSurface, BreakKnotsAndSeeds) {
  // Breaks are the knots repeated at least degree times; seeds add the first cuts behind them, in
  // no sorted order. A surface linear both ways gets thirds, a curved one without inner breaks
  // gets the middle. The unclamped closed case has no repeated knots, hence no breaks, and its
  // seed 3 is the middle of the range from knot 2 to knot 4.
  struct Case {
    const char* what;
    std::vector<double> knotsU;
    int16_t degreeU;
    bool closedU;
    std::vector<double> breaks, seeds;
  } cases[] = {
      {"linear", {0, 0, 1, 1}, 1, false, {0, 1}, {0, 1, 1.0 / 3, 2.0 / 3}},
      {"cubic, knot of full multiplicity",
       {0, 0, 0, 0, 0.3, 0.3, 0.3, 1, 1, 1, 1},
       3,
       false,
       {0, 0.3, 1},
       {0, 0.3, 1, 0.5}},
      // A linear v direction halves a curved u direction too.
      {"cubic, simple knot", {0, 0, 0, 0, 0.5, 1, 1, 1, 1}, 3, false, {0, 1}, {0, 1, 0.5}},
      {"closed, end knots only", {0, 0, 0, 1, 1, 1}, 2, true, {0, 1}, {0, 1, 0.5}},
      {"closed, unclamped", {0, 1, 2, 3, 4, 5, 6}, 2, true, {}, {3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int32_t nu = static_cast<int32_t>(c.knotsU.size()) - c.degreeU - 1;
    Net net = GridNet(nu, 2, [](double, double, int, int) { return 0.0; });
    if (c.closedU) net.back() = net.front();
    SurfaceCase s(net, c.knotsU, {0, 0, 1, 1}, c.degreeU, 1);
    ARRAY_t* u = nullptr;
    ARRAY_t* v = nullptr;
    ASSERT_EQ(NLIBStrokeSurfaceBreakKnots(s.record.surface, &u, &v), 0);
    EXPECT_EQ(Values(u), c.breaks);
    ArrayFree(u);
    ArrayFree(v);
    ASSERT_EQ(NLIBStrokeSurfaceSplitParams(1, s.record.surface, &u, &v), 0);
    std::vector<double> seeds = Values(u);
    ASSERT_EQ(seeds.size(), c.seeds.size());
    // Thirds and midpoints may differ in the last bit depending on how they are computed, so seeds
    // are compared within 1e-15, whereas breaks are knot values and must match exactly.
    for (size_t k = 0; k < seeds.size(); ++k) EXPECT_NEAR(seeds[k], c.seeds[k], 1e-15);
    ArrayFree(u);
    ArrayFree(v);
    // Closed directions are always cut, even without break knots.
    QTREE_t* root = nullptr;
    ASSERT_EQ(NLIBStrokeSurfaceQuadtree(0.01, &s.record, &root), 0);
    if (c.closedU) {
      EXPECT_TRUE(QTreeIsSplitX(root));
      // The root's centre is the point it is cut at: 3 for the unclamped range [2, 4] and 0.5 for
      // the closed case over [0, 1].
      EXPECT_DOUBLE_EQ(root->centre.x, c.closedU && c.breaks.empty() ? 3.0 : 0.5);
    }
    QTreeFree(&root);
  }
}

// Untrimmed, a flat patch needs no cuts and stays one leaf. With trim loops the seeds at 1/3 and
// 2/3 are applied in both directions, which gives 3 * 3 = 9 leaves even though the loop covers the
// whole square.
TEST(NLIBStrokeSurface, FlatBilinearPatchUntrimmedAndTrimmed) {
  SurfaceCase s = FlatBilinear();
  QTREE_t* root = nullptr;
  ASSERT_EQ(NLIBStrokeSurfaceQuadtree(0.001, &s.record, &root), 0);
  EXPECT_TRUE(QTreeIsLeaf(root));
  QTreeFree(&root);
  ScopedTraces held;
  TRACELISTNODE_t* loops =
      TraceListFromTraces({TraceFromPoints({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}})});
  ASSERT_EQ(NLIBStrokeTrimmedSurfaceQuadtree(0.001, &s.record, loops, &root), 0);
  EXPECT_DOUBLE_EQ(root->centre.x, 1.0 / 3);
  // The root is cut at 1/3 first, so the cut at 2/3 falls to the child on its right.
  EXPECT_DOUBLE_EQ(root->children[1]->centre.x, 2.0 / 3);
  EXPECT_EQ(TreeLeaves(root).size(), 9u);
  QTreeFree(&root);
  TraceListFree(&loops);
}

// The root covers the loops' box grown by a tenth of its size on each side, kept within the
// surface's domain. The loop is 0.4 wide, so x runs from 0.5 - 0.04 to 0.9 + 0.04; y would start
// at -0.04 and is held at 0, ending at 0.44.
TEST(NLIBStrokeSurface, TrimmedBoxIsWidenedAndClamped) {
  SurfaceCase s = FlatBilinear();
  TRACELISTNODE_t* loops = TraceListFromTraces(
      {TraceFromPoints({{0.5, 0.0, 0}, {0.9, 0.0, 0}, {0.9, 0.4, 0}, {0.5, 0.4, 0}, {0.5, 0.0, 0}})});
  QTREE_t* root = nullptr;
  ASSERT_EQ(NLIBStrokeTrimmedSurfaceQuadtree(0.001, &s.record, loops, &root), 0);
  POINT3_t c0, c2;
  ASSERT_EQ(QTreeGetCorner(0, root, &c0), 0);
  ASSERT_EQ(QTreeGetCorner(2, root, &c2), 0);
  EXPECT_DOUBLE_EQ(c0.x, 0.46);
  EXPECT_DOUBLE_EQ(c0.y, 0.0);
  EXPECT_DOUBLE_EQ(c2.x, 0.94);
  EXPECT_DOUBLE_EQ(c2.y, 0.44);
  QTreeFree(&root);
  TraceListFree(&loops);
}

// A cubic may have a crease where a knot is repeated three times. A cell reaching across it would
// be judged and triangulated as if smooth, so 0.3 must be a cell border throughout the tree.
TEST(NLIBStrokeSurface, KnotOfFullMultiplicityCutsEveryCellAtIt) {
  const std::vector<double> knots = {0, 0, 0, 0, 0.3, 0.3, 0.3, 1, 1, 1, 1};
  SurfaceCase s(GridNet(7, 4, [](double x, double y, int, int) { return std::sin(3 * x) * std::cos(2 * y); }), knots,
                {0, 0, 0, 0, 1, 1, 1, 1}, 3, 3);
  QTREE_t* root = nullptr;
  ASSERT_EQ(NLIBStrokeSurfaceQuadtree(0.001, &s.record, &root), 0);
  const std::vector<QTREE_t*> leaves = TreeLeaves(root);
  EXPECT_GT(leaves.size(), 4u);
  bool touches = false;
  for (QTREE_t* leaf : leaves) {
    POINT3_t c0, c2;
    ASSERT_EQ(QTreeGetCorner(0, leaf, &c0), 0);
    ASSERT_EQ(QTreeGetCorner(2, leaf, &c2), 0);
    EXPECT_FALSE(c0.x < 0.3 && c2.x > 0.3) << c0.x << " " << c2.x;
    // Compared exactly: the cut has to use the knot value itself, since a cut merely close to it
    // would leave a sliver reaching over the crease.
    touches = touches || c2.x == 0.3;
  }
  EXPECT_TRUE(touches);
  QTreeFree(&root);
}

// Both v = 1 points coincide, so the derivative along u vanishes there and no normal can be formed
// from the derivatives. The flatness test must not take that for curvature; the patch is planar
// and has to come out flat in both directions.
TEST(NLIBStrokeSurface, FlatnessAtAPoleLeavesItToTheDistances) {
  // A planar patch whose v = 1 edge collapses into one point.
  Net net = {{{0, 0, 0, 1}, {0.5, 1, 0, 1}}, {{1, 0, 0, 1}, {0.5, 1, 0, 1}}};
  SurfaceCase s(net, {0, 0, 1, 1}, {0, 0, 1, 1}, 1, 1);
  for (int32_t direction : {1, 2}) {
    // Starting from -1, a value that is neither yes nor no, shows that the call really sets both
    // answers.
    int32_t flat = -1, small = -1;
    double measure = 0;
    ASSERT_EQ(NLIBStrokeCellIsFlat(1e-3, s.record.surface, direction, 0, 1, 0, 1, &flat, &measure, &small), 0);
    EXPECT_EQ(flat, 1) << direction;
    EXPECT_EQ(small, 0);
  }
  int32_t flat = 0, small = 0;
  double measure = 0;
  // Directions 1 and 2 are the only ones known; another number gives an error code instead of an
  // answer.
  EXPECT_EQ(NLIBStrokeCellIsFlat(1e-3, s.record.surface, 3, 0, 1, 0, 1, &flat, &measure, &small), -2);
}

TEST(NLIBStrokeSurface, GridIsSortedWithoutRepeatsAndMeshes) {
  SurfaceCase s(GridNet(4, 4, [](double x, double y, int, int) { return x * x - y * y; }), {0, 0, 0, 0, 1, 1, 1, 1},
                {0, 0, 0, 0, 1, 1, 1, 1}, 3, 3);
  ARRAY_t* u = nullptr;
  ARRAY_t* v = nullptr;
  ASSERT_EQ(NLIBStrokeSurfaceGrid(0.01, &s.record, &u, &v), 0);
  for (const ARRAY_t* list : {u, v}) {
    const std::vector<double> values = Values(list);
    ASSERT_GE(values.size(), 3u);
    EXPECT_EQ(values.front(), 0.0);
    EXPECT_EQ(values.back(), 1.0);
    // Strict increase excludes repeated values, which would give grid cells of no width and
    // triangles without area.
    for (size_t k = 1; k < values.size(); ++k) EXPECT_LT(values[k - 1], values[k]);
  }
  MESH_t* mesh = nullptr;
  ASSERT_EQ(NLIBStrokeGridMesh(u"Grid", &s.record, u, v, &mesh), 0);
  // A grid of n by m values has (n - 1) * (m - 1) cells with two triangles each; three values both
  // ways would give 8.
  EXPECT_EQ(mesh->triangleCount, 2 * (u->count - 1) * (v->count - 1));
  (void)MeshFree(&mesh);
  QTREE_t* root = nullptr;
  ASSERT_EQ(NLIBStrokeSurfaceQuadtree(0.01, &s.record, &root), 0);
  ASSERT_EQ(NLIBStrokeQuadtreeMesh(&s.record, root, &mesh), 0);
  // This mesher gives each leaf two triangles whatever the size of its neighbours, so the count
  // depends on the number of leaves alone.
  EXPECT_EQ(mesh->triangleCount, static_cast<int32_t>(2 * TreeLeaves(root).size()));
  (void)MeshFree(&mesh);
  QTreeFree(&root);
  ArrayFree(u);
  ArrayFree(v);
}

TEST(NLIBStrokeSurface, BadInput) {
  QTREE_t* root = nullptr;
  ARRAY_t* u = nullptr;
  ARRAY_t* v = nullptr;
  NURBSSURFACE_t empty{};
  // A missing surface or missing trim loops gives -9, while a surface that is present but
  // malformed gives -1.
  EXPECT_EQ(NLIBStrokeSurfaceQuadtree(0, nullptr, &root), -9);
  EXPECT_EQ(NLIBStrokeSurfaceQuadtree(0, &empty, &root), -9);
  EXPECT_EQ(NLIBStrokeSurfaceGrid(0, &empty, &u, &v), -9);
  SurfaceCase flat = FlatBilinear();
  EXPECT_EQ(NLIBStrokeTrimmedSurfaceQuadtree(0, &flat.record, nullptr, &root), -9);
  // Two points at degree 1 need four u knots, and this surface has three.
  SurfaceCase few(GridNet(2, 2, [](double, double, int, int) { return 0.0; }), {0, 1, 1}, {0, 0, 1, 1}, 1, 1);
  EXPECT_EQ(NLIBStrokeSurfaceQuadtree(0, &few.record, &root), -1);
  SurfaceCase flatDegree(GridNet(2, 2, [](double, double, int, int) { return 0.0; }), {0, 0, 1, 1}, {0, 0, 1, 1}, 0, 1);
  EXPECT_EQ(NLIBStrokeSurfaceGrid(0, &flatDegree.record, &u, &v), -1);
  MESH_t* mesh = nullptr;
  // A null tree is not an error for this mesher: it reports success and makes no mesh. The face
  // meshers answer the same input with -2.
  EXPECT_EQ(NLIBStrokeQuadtreeMesh(&flat.record, nullptr, &mesh), 0);
  EXPECT_EQ(mesh, nullptr);
}

}  // namespace

// ---- Meshing faces from quadtrees ----

namespace {

// The uneven heights, up to 1.2 over a unit square, bend and twist the patch in both directions,
// so a tight tolerance needs many cells.
SurfaceCase WavyBicubic() {
  return SurfaceCase(
      GridNet(4, 4,
              [](double, double, int i, int j) {
                const double h[4][4] = {
                    {0, 0.3, -0.2, 0.1}, {0.4, 1.0, 0.6, -0.3}, {-0.2, 0.5, 1.2, 0.2}, {0.1, -0.4, 0.3, 0}};
                return h[i][j];
              }),
      {0, 0, 0, 0, 1, 1, 1, 1}, {0, 0, 0, 0, 1, 1, 1, 1}, 3, 3);
}

POINT3_t At(const NURBSSURFACE_t& s, double u, double v) {
  POINT3_t p{};
  EXPECT_EQ(NLIBSurfaceEvaluate(&s, u, v, &p), 0);
  return p;
}

// Each corner is met twice, as the end of two edges, and an exact comparison of coordinates drops
// the second. A triangle with two corners in one place therefore yields fewer than three points,
// which the caller checks. The order follows the edges' ends and need not match the winding.
std::vector<POINT3_t> TriangleCorners(const MESHTRI_t& t) {
  std::vector<POINT3_t> out;
  for (const MESHEDGE_t* e : {t.e0, t.e1, t.e2})
    for (const MESHVERTEX_t* v : {e->vertA, e->vertB}) {
      const POINT3_t p{v->x, v->y, v->z};
      bool seen = false;
      for (const POINT3_t& q : out) seen = seen || (q.x == p.x && q.y == p.y && q.z == p.z);
      if (!seen) out.push_back(p);
    }
  return out;
}

TEST(NLIBStrokeFaceMesh, SingleLeafGivesFourVerticesAndTwoTriangles) {
  SurfaceCase s = FlatBilinear();
  QTREE_t* root = nullptr;
  ASSERT_EQ(NLIBStrokeSurfaceQuadtree(0.01, &s.record, &root), 0);
  MESH_t* mesh = nullptr;
  ASSERT_EQ(NLIBStrokeFaceMesh(u"FaceMesh", &s.record, root, &mesh), 0);
  EXPECT_EQ(mesh->vertexCount, 4);
  EXPECT_EQ(mesh->triangleCount, 2);
  (void)MeshFree(&mesh);
  EXPECT_EQ(NLIBStrokeFaceMesh(u"FaceMesh", &s.record, nullptr, &mesh), -2);
  EXPECT_EQ(NLIBStrokeFaceMesh(u"FaceMesh", nullptr, root, &mesh), -2);
  QTreeFree(&root);
}

// The largest distance of a triangle's centroid and edge midpoints, as the
// distance function measures them from (point, u, v) with u, v the point's
// parameters interpolated alike, over the face mesh of the surface's quadtree.
template <class Distance>
double WorstDeviation(const NURBSSURFACE_t& s, double tol, Distance distance) {
  // The corners are numbered and triangulated again from the tree, because the test needs their
  // parameters and reads none from the mesh. Comparing the triangle counts ties the mesh to this
  // second triangulation.
  QTREE_t* root = nullptr;
  EXPECT_EQ(NLIBStrokeSurfaceQuadtree(tol, &s, &root), 0);
  MESH_t* mesh = nullptr;
  EXPECT_EQ(NLIBStrokeFaceMesh(u"FaceMesh", &s, root, &mesh), 0);
  int32_t count = 0, triangles = 0;
  ARRAY_t* uv = nullptr;
  ARRAY_t* ids = nullptr;
  EXPECT_EQ(QTreeNumberCorners(root, &count, &uv), 0);
  EXPECT_EQ(QTreeTriangulateLeaves(root, &triangles, &ids), 0);
  EXPECT_EQ(mesh != nullptr ? mesh->triangleCount : -1, triangles);
  const auto* d = static_cast<const double*>(uv->data);
  const auto* t = static_cast<const int32_t*>(ids->data);
  double worst = 0;
  for (int32_t k = 0; k < triangles; ++k) {
    double u[3], v[3];
    POINT3_t p[3];
    for (int32_t c = 0; c < 3; ++c) {
      // The parameters lie in pairs and the corner numbers in threes. Corner 1 of triangle 2 is
      // t[7]; if that holds 5, its u and v are d[10] and d[11].
      u[c] = d[2 * t[3 * k + c]];
      v[c] = d[2 * t[3 * k + c] + 1];
      p[c] = At(s, u[c], v[c]);
    }
    const POINT3_t centroid = MathScale(MathAdd(MathAdd(p[0], p[1]), p[2]), 1.0 / 3);
    worst = std::max(worst, distance(centroid, (u[0] + u[1] + u[2]) / 3, (v[0] + v[1] + v[2]) / 3));
    for (int32_t c = 0; c < 3; ++c) {
      // Wraps round so that the third edge runs from corner 2 back to corner 0.
      const int32_t n = (c + 1) % 3;
      worst = std::max(worst, distance(MathScale(MathAdd(p[c], p[n]), 0.5), (u[c] + u[n]) / 2, (v[c] + v[n]) / 2));
    }
  }
  ArrayFree(uv);
  ArrayFree(ids);
  (void)MeshFree(&mesh);
  QTreeFree(&root);
  return worst;
}

// Distance from the surface point at the same parameters (a bound on the
// chord error).
auto SameParameterDistance(const NURBSSURFACE_t& s) {
  // The nearest surface point is never farther away than the one at equal parameters, so staying
  // within tolerance here is the stricter demand. The returned function keeps a reference, so the
  // surface must outlive it.
  return [&s](const POINT3_t& p, double u, double v) { return MathDistance(p, At(s, u, v)); };
}

TEST(NLIBStrokeFaceMesh, BicubicPatchStaysWithinTheTolerance) {
  SurfaceCase s = WavyBicubic();
  for (double tol : {0.01, 0.002}) {
    SCOPED_TRACE(tol);
    EXPECT_LE(WorstDeviation(s.record, tol, SameParameterDistance(s.record)), tol);
  }
}

constexpr double kTorusMajor = 1.0;
constexpr double kTorusMinor = 0.4;

// A quarter of the outer upper quarter of a torus about z: the quarter-circle
// profile as a rational quadratic turned through a quarter turn.
SurfaceCase TorusPatch() {
  // The cosine of 45 degrees is the middle weight that turns a quadratic with three control points
  // into an exact quarter circle.
  const double w = std::numbers::sqrt2 / 2;
  // Each row holds distance from the axis, height and weight: the profile runs from (1.4, 0) by
  // way of (1.4, 0.4) to (1, 0.4).
  const double profile[3][3] = {
      {kTorusMajor + kTorusMinor, 0, 1}, {kTorusMajor + kTorusMinor, kTorusMinor, w}, {kTorusMajor, kTorusMinor, 1}};
  const double turnX[3] = {1, 1, 0}, turnY[3] = {0, 1, 1}, turnW[3] = {1, w, 1};
  Net net(3, std::vector<NHPOINT>(3));
  for (int32_t i = 0; i < 3; ++i)
    for (int32_t j = 0; j < 3; ++j) {
      // Weights multiply across the two directions and the coordinates are stored already
      // weighted. The middle point has weight 0.5 and becomes {0.7, 0.7, 0.2, 0.5}.
      const double weight = turnW[i] * profile[j][2];
      net[i][j] =
          NHPOINT{turnX[i] * profile[j][0] * weight, turnY[i] * profile[j][0] * weight, profile[j][1] * weight, weight};
    }
  SurfaceCase s(net, {0, 0, 0, 1, 1, 1}, {0, 0, 0, 1, 1, 1}, 2, 2);
  s.record.rational = 1;
  return s;
}

// Curvature in both directions (torus) and twist (bicubic) add up inside a
// cell: its triangles must still hold the tolerance, not only its iso-lines.
TEST(NLIBStrokeFaceMesh, CurvedPatchesHoldTheToleranceInsideTheCells) {
  SurfaceCase torus = TorusPatch();
  // True distance from the torus, whatever the parameters: first the distance from the circle at
  // the tube's centre, then its difference from the tube's radius. The point (1.3, 0, 0) is 0.3
  // from that circle and so 0.1 off the surface.
  const auto fromTorus = [](const POINT3_t& p, double, double) {
    return std::fabs(std::hypot(std::hypot(p.x, p.y) - kTorusMajor, p.z) - kTorusMinor);
  };
  for (double tol : {0.01, 0.001}) {
    SCOPED_TRACE(tol);
    EXPECT_LE(WorstDeviation(torus.record, tol, fromTorus), tol);
  }
  SurfaceCase bicubic(GridNet(4, 4, [](double, double, int i, int j) { return std::sin(1.7 * i) * std::cos(1.3 * j); }),
                      {0, 0, 0, 0, 1, 1, 1, 1}, {0, 0, 0, 0, 1, 1, 1, 1}, 3, 3);
  for (double tol : {0.01, 0.001}) {
    SCOPED_TRACE(tol);
    EXPECT_LE(WorstDeviation(bicubic.record, tol, SameParameterDistance(bicubic.record)), tol);
  }
}

constexpr double kHoleRadius = 0.2;
constexpr int32_t kHoleSides = 64;

// The unit square with a clockwise polygonal hole about (0.5, 0.5).
TRACELISTNODE_t* SquareWithHole() {
  std::vector<POINT3_t> hole;
  for (int32_t k = 0; k <= kHoleSides; ++k) {
    // The remainder makes the last point a bitwise repeat of the first, so the loop closes
    // exactly; the sine of a full turn would come out slightly off zero. The negative angle runs
    // the hole against the counter-clockwise outer square.
    const double a = -2 * std::numbers::pi * (k % kHoleSides) / kHoleSides;
    hole.push_back({0.5 + kHoleRadius * std::cos(a), 0.5 + kHoleRadius * std::sin(a), 0});
  }
  return TraceListFromTraces(
      {TraceFromPoints({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}}), TraceFromPoints(hole)});
}

struct FaceMeshResult {
  std::vector<double> coordinates;
  // Stored as offsets into the vertex array, six per triangle, because the edges' own pointers
  // differ between two equal meshes.
  std::vector<std::ptrdiff_t> corners;  // vertex numbers of every triangle's edges
  int32_t status = 0;
};

// Builds its surface, loops and tree afresh on each call, so threads running it share no test
// data. A caller passing keep takes over the mesh and must free it, and gets null if no mesh was
// made; otherwise the mesh is freed here.
FaceMeshResult MeshTrimmedPlane(double tol, MESH_t** keep = nullptr) {
  SurfaceCase s = FlatBilinear();
  TRACELISTNODE_t* loops = SquareWithHole();
  FaceMeshResult r;
  QTREE_t* root = nullptr;
  r.status = NLIBStrokeTrimmedSurfaceQuadtree(tol, &s.record, loops, &root);
  MESH_t* mesh = nullptr;
  if (r.status == 0) r.status = NLIBStrokeTrimmedFaceMesh(u"TestMesh", &s.record, loops, root, &mesh);
  if (r.status == 0) {
    for (int32_t k = 0; k < mesh->vertexCount; ++k)
      r.coordinates.insert(r.coordinates.end(), {mesh->vertices[k].x, mesh->vertices[k].y, mesh->vertices[k].z});
    for (int32_t k = 0; k < mesh->triangleCount; ++k)
      for (const MESHEDGE_t* e : {mesh->triangles[k].e0, mesh->triangles[k].e1, mesh->triangles[k].e2})
        r.corners.insert(r.corners.end(), {e->vertA - mesh->vertices, e->vertB - mesh->vertices});
  }
  if (keep != nullptr) {
    *keep = mesh;
  } else {
    (void)MeshFree(&mesh);
  }
  QTreeFree(&root);
  TraceListFree(&loops);
  return r;
}

TEST(NLIBStrokeFaceMesh, TrimmedPlaneWithHoleHasTheAreaAndNoGaps) {
  MESH_t* mesh = nullptr;
  ASSERT_EQ(MeshTrimmedPlane(0.01, &mesh).status, 0);
  ASSERT_NE(mesh, nullptr);
  // A regular polygon of n sides has area n/2 * r² * sin(2π/n), here about 0.12546 against 0.12566
  // for the circle.
  const double polygonHole = 0.5 * kHoleSides * kHoleRadius * kHoleRadius * std::sin(2 * std::numbers::pi / kHoleSides);
  // How far the middle of a polygon side lies inside the circle, about 0.00024. Vertices placed on
  // a side may be closer to the centre than the radius by this much.
  const double chord = kHoleRadius * (1 - std::cos(std::numbers::pi / kHoleSides));
  double area = 0;
  for (int32_t k = 0; k < mesh->triangleCount; ++k) {
    const std::vector<POINT3_t> c = TriangleCorners(mesh->triangles[k]);
    ASSERT_EQ(c.size(), 3u);
    area += TriArea(&c[0], &c[1], &c[2]);
    const POINT3_t centroid = MathScale(MathAdd(MathAdd(c[0], c[1]), c[2]), 1.0 / 3);
    EXPECT_GE(std::hypot(centroid.x - 0.5, centroid.y - 0.5), kHoleRadius - chord) << k;
  }
  EXPECT_NEAR(area, 1 - polygonHole, 1e-9);
  // Against the ideal circle the area may be off by at most a ring of the circle's length and the
  // width of that inset, about 0.0003.
  EXPECT_NEAR(area, 1 - std::numbers::pi * kHoleRadius * kHoleRadius, 2 * std::numbers::pi * kHoleRadius * chord);
  // The edges' links to their triangles are filled in here and are needed to tell open edges from
  // inner ones.
  ASSERT_EQ(MeshBuildTopologyDefault(mesh), 0);
  int32_t open = 0;
  for (int32_t k = 0; k < mesh->edgeCount; ++k) {
    const MESHEDGE_t& e = mesh->edges[k];
    // An edge with triangles on both sides is inner. The rest must lie on the square's border or
    // on the hole; one elsewhere would be a crack between cells.
    if (e.triA != nullptr && e.triB != nullptr) continue;
    ++open;
    for (const MESHVERTEX_t* v : {e.vertA, e.vertB}) {
      const bool onSquare =
          std::fabs(v->x) < 1e-6 || std::fabs(v->x - 1) < 1e-6 || std::fabs(v->y) < 1e-6 || std::fabs(v->y - 1) < 1e-6;
      const double r = std::hypot(v->x - 0.5, v->y - 0.5);
      EXPECT_TRUE(onSquare || (r <= kHoleRadius + 1e-6 && r >= kHoleRadius - chord - 1e-6)) << v->x << " " << v->y;
    }
  }
  // Each of the hole's 64 sides and the square's 4 needs at least one open edge, and more where
  // cells cut a side.
  EXPECT_GE(open, kHoleSides + 4);
  (void)MeshFree(&mesh);
}

TEST(NLIBStrokeFaceMesh, EightThreadsGiveIdenticalMeshes) {
  const FaceMeshResult reference = MeshTrimmedPlane(0.005);
  ASSERT_EQ(reference.status, 0);
  std::vector<FaceMeshResult> results(8);
  std::vector<std::thread> threads;
  // The results are sized before the threads start, so the references stay valid and each thread
  // writes only its own element. They are read after all joins and compared exactly.
  for (FaceMeshResult& r : results) threads.emplace_back([&r] { r = MeshTrimmedPlane(0.005); });
  for (std::thread& t : threads) t.join();
  for (const FaceMeshResult& r : results) {
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.coordinates, reference.coordinates);
    EXPECT_EQ(r.corners, reference.corners);
  }
}

// Each thread keeps its table of surface points from one stroking to the
// next: a surface stroked after another one over the same parameters sees
// none of the other's points, whatever came before on the thread.
TEST(NLIBStrokeSurface, PointsOfOneSurfaceDoNotCarryOverToTheNext) {
  SurfaceCase wavy = WavyBicubic();
  SurfaceCase flat = FlatBilinear();
  // Returns each leaf as its bounds in u and v. The four extents are measured from the leaf's
  // centre, so they are added to or taken from it; equal lists mean equal trees, leaf by leaf in
  // the same order.
  auto leaves = [](const NURBSSURFACE_t& surface) {
    QTREE_t* root = nullptr;
    EXPECT_EQ(NLIBStrokeSurfaceQuadtree(0.002, &surface, &root), 0);
    std::vector<std::array<double, 4>> boxes;
    for (const QTREE_t* leaf : TreeLeaves(root))
      boxes.push_back({leaf->centre.x - leaf->left, leaf->centre.x + leaf->right, leaf->centre.y - leaf->bottom,
                       leaf->centre.y + leaf->top});
    QTreeFree(&root);
    return boxes;
  };
  std::vector<std::array<double, 4>> freshWavy, freshFlat;
  // A new thread starts with an empty table, so these two results are references untouched by
  // earlier strokes. Joining at once keeps the runs one after the other.
  std::thread([&] { freshWavy = leaves(wavy.record); }).join();
  std::thread([&] { freshFlat = leaves(flat.record); }).join();
  ASSERT_GT(freshWavy.size(), 100u);
  ASSERT_EQ(freshFlat.size(), 1u);
  for (int32_t round = 0; round < 2; ++round) {
    // The second round strokes the wavy surface directly after the flat one, so carrying over is
    // tested in both directions.
    EXPECT_EQ(leaves(wavy.record), freshWavy) << round;
    EXPECT_EQ(leaves(flat.record), freshFlat) << round;
  }
}

// A vertex left at the origin would make a spike: both meshers fail instead.
TEST(NLIBStrokeFaceMesh, VertexThatCannotBeEvaluatedFailsTheMesh) {
  SurfaceCase s = FlatBilinear();
  TRACELISTNODE_t* loops = SquareWithHole();
  // Only the copy loses its rows. The trees below are built from the intact surface, so the
  // failure can come from the meshers alone, and the original still owns its net.
  NSURF broken = *s.record.surface;
  broken.net.rows = nullptr;  // the knots stay: snapping succeeds, evaluation does not
  NURBSSURFACE_t record = s.record;
  record.surface = &broken;
  for (bool trimmed : {false, true}) {
    SCOPED_TRACE(trimmed);
    QTREE_t* root = nullptr;
    ASSERT_EQ(trimmed ? NLIBStrokeTrimmedSurfaceQuadtree(0.01, &s.record, loops, &root)
                      : NLIBStrokeSurfaceQuadtree(0.01, &s.record, &root),
              0);
    MESH_t* mesh = nullptr;
    EXPECT_EQ(trimmed ? NLIBStrokeTrimmedFaceMesh(u"m", &record, loops, root, &mesh)
                      : NLIBStrokeFaceMesh(u"m", &record, root, &mesh),
              NLIB_ERR_CALL_FAILED);
    EXPECT_EQ(mesh, nullptr);
    QTreeFree(&root);
  }
  TraceListFree(&loops);
}

TEST(NLIBStrokeFaceMesh, TrimmedBadInput) {
  SurfaceCase s = FlatBilinear();
  TRACELISTNODE_t* loops = SquareWithHole();
  QTREE_t* root = nullptr;
  // A valid tree, so that in each call below just one argument is at fault.
  ASSERT_EQ(NLIBStrokeSurfaceQuadtree(0.01, &s.record, &root), 0);
  MESH_t* mesh = nullptr;
  NURBSSURFACE_t empty{};
  EXPECT_EQ(NLIBStrokeTrimmedFaceMesh(u"m", &s.record, loops, nullptr, &mesh), -2);
  EXPECT_EQ(NLIBStrokeTrimmedFaceMesh(u"m", &s.record, nullptr, root, &mesh), -2);
  EXPECT_EQ(NLIBStrokeTrimmedFaceMesh(u"m", &empty, loops, root, &mesh), -2);
  EXPECT_EQ(NLIBStrokeCellTrace(root->parent, nullptr), -2);
  QTreeFree(&root);
  TraceListFree(&loops);
}

}  // namespace
