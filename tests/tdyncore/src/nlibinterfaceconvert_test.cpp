/*
 * Checks the conversions between polylines, NLib curves and surface parameters, and the builders
 * that take raw knot and point arrays. Traces are built with TraceOf, converted, and read back as
 * plain vectors through Points and Knots, so the expected values can stand as literals. The dome
 * surface supplies a height that can be worked out by hand for the steps from parameter space onto
 * a surface. How a result is released depends on its form: a bare NCURVE by U_kilcur, a record by
 * NLIBCurveFreeOwnStack, and a trace by its TracePtr, RingFree or the list or record that took it
 * over.
 */
#include "nlibinterfaceconvert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "alloc.h"
#include "cvgeom.h"
#include "nlibinterfacebuild.h"
#include "nurbs_fixture.h"
#include "shell_builder.h"
#include "trace.h"

namespace {

// The first append creates the ring, so an empty list returns null. The caller owns the result and
// has to wrap it in a TracePtr or hand it on to a list or record.
TRACE_t* TraceOf(const std::vector<POINT3_t>& points) {
  TRACE_t* trace = nullptr;
  for (const POINT3_t& point : points) EXPECT_EQ(TraceAppendPoint(&point, &trace), 0);
  return trace;
}

// Copies the points out in ring order, so they can be compared after the trace has changed or
// gone.
std::vector<POINT3_t> Points(const TRACE_t* trace) {
  std::vector<POINT3_t> points;
  TraceForEachVertex(trace, [&](const TRACEVERTEX_t& vertex) { points.push_back(TraceVertexPoint(&vertex)); });
  return points;
}

// knots.m is the highest index, so the vector gets m + 1 values.
std::vector<double> Knots(const NCURVE* curve) {
  return std::vector<double>(curve->knots.knots, curve->knots.knots + curve->knots.m + 1);
}

// The record only borrows the surface. The TestSurface must outlive it, and the record is a plain
// local that is not passed to a release function.
NURBSSURFACE_t Record(TestSurface& surface) {
  NURBSSURFACE_t record{};
  record.surface = &surface.surface;
  return record;
}

}  // namespace

// The inner knots are spaced by vertex number, not by length. Four vertices make three spans with
// knots at 1/3 and 2/3, although the middle segment is five times as long as the first. The end
// knots appear twice, as degree 1 requires for a clamped curve.
TEST(TraceCurves, PolylineCurveHasOnePointPerVertexAndUniformKnots) {
  struct Case {
    std::vector<POINT3_t> points;
    std::vector<double> knots;
  };
  const std::vector<Case> cases = {
      {{{0, 0, 0}, {3, 4, 5}}, {0, 0, 1, 1}},
      {{{0, 0, 0}, {1, 0, 0}, {1, 5, 0}, {2, 5, 1}}, {0, 0, 1.0 / 3, 2.0 / 3, 1, 1}},
  };
  for (const Case& c : cases) {
    TracePtr trace(TraceOf(c.points));
    NCURVE* curve = nullptr;
    ASSERT_EQ(NLIBCurveFromPolyline(trace.get(), &curve, nullptr), 0);
    EXPECT_EQ(curve->degree, 1);
    EXPECT_EQ(curve->polygon.n, static_cast<int32_t>(c.points.size()) - 1);
    const std::vector<double> knots = Knots(curve);
    ASSERT_EQ(knots.size(), c.knots.size());
    for (size_t k = 0; k < knots.size(); ++k) EXPECT_DOUBLE_EQ(knots[k], c.knots[k]);
    for (size_t k = 0; k < c.points.size(); ++k) {
      EXPECT_EQ(curve->polygon.points[k].x, c.points[k].x);
      EXPECT_EQ(curve->polygon.points[k].z, c.points[k].z);
      EXPECT_EQ(curve->polygon.points[k].w, 1.0);
    }
    // The builder was given no stack, and the bare curve has no record around it, so it is
    // released directly.
    U_kilcur(curve, nullptr);
  }
}

// A line needs two points, so one vertex gives -2 and leaves the outputs null, both from the
// builder and from the two calls built on it.
TEST(TraceCurves, FewerThanTwoVerticesAreRefusedByTheBuilderAndItsCallers) {
  TracePtr single(TraceOf({{1, 2, 3}}));
  NCURVE* curve = nullptr;
  EXPECT_EQ(NLIBCurveFromPolyline(single.get(), &curve, nullptr), -2);
  EXPECT_EQ(curve, nullptr);
  NURBSCURVE_t* record = nullptr;
  EXPECT_EQ(NLIBCurveRecordFromTrace(single.get(), 0.01, &record), -2);
  EXPECT_EQ(record, nullptr);
  NURBSCURVE_t holder{};
  EXPECT_EQ(NLIBCurveSetPolyline(single.get(), 0.01, &holder), -2);
  EXPECT_EQ(holder.curve, nullptr);
  // No trace at all counts as nothing to set and succeeds, unlike a trace that is too short. A
  // missing record is an error of its own, -9.
  EXPECT_EQ(NLIBCurveSetPolyline(nullptr, 0.01, &holder), 0);
  TracePtr pair(TraceOf({{0, 0, 0}, {1, 0, 0}}));
  EXPECT_EQ(NLIBCurveSetPolyline(pair.get(), 0.01, nullptr), -9);
}

// The records are containers for the curve and nothing more: dimension, closed and stack keep
// their zero values even though the curves are three-dimensional. Code that takes such a record
// cannot rely on those fields.
TEST(TraceCurves, ListRecordsCarryOnlyTheirCurve) {
  TRACELISTNODE_t* list = nullptr;
  // The list takes the trace over and releases it in TraceListFree, so no TracePtr is used here.
  ASSERT_EQ(TraceListAppendTrace(TraceOf({{0, 0, 0}, {1, 0, 0}}), &list), 0);
  ASSERT_EQ(TraceListAppendTrace(TraceOf({{0, 0, 0}, {0, 1, 0}, {0, 1, 1}}), &list), 0);
  RING_t* curves = nullptr;
  ASSERT_EQ(NLIBCurveListFromTraceList(list, &curves), 0);
  ASSERT_EQ(RingCount(curves), 2);
  const auto records = ListItems<NURBSCURVE_t>(curves);
  EXPECT_EQ(records[0]->curve->polygon.n, 1);
  EXPECT_EQ(records[1]->curve->polygon.n, 2);
  for (const NURBSCURVE_t* record : records) {
    EXPECT_EQ(record->dimension, 0);
    EXPECT_EQ(record->closed, 0);
    EXPECT_EQ(record->stack, nullptr);
  }
  NLIBCurveListFree(&curves);
  TraceListFree(&list);
  EXPECT_EQ(NLIBCurveListFromTraceList(nullptr, &curves), -9);
  // The ring pointer must be null after the failure too, so that the caller has nothing to free.
  EXPECT_EQ(curves, nullptr);
}

// The patch runs from (2, 1) to (6, 3), so (4, 2) becomes ((4 - 2) / 4, (2 - 1) / 2) = (0.5, 0.5).
// The curve is changed in place and is no longer three-dimensional afterwards.
TEST(TraceCurves, PlanePatchCurveMapsIntoTheUnitSquare) {
  NURBSSURFACE_t* plane = MakeQuadSurface(nullptr, {{{2, 1, 0}, {6, 1, 0}, {6, 3, 0}, {2, 3, 0}}});
  TracePtr trace(TraceOf({{2, 1, 0}, {4, 2, 0}, {6, 3, 0}}));
  NCURVE* curve = nullptr;
  ASSERT_EQ(NLIBCurveFromPolyline(trace.get(), &curve, nullptr), 0);
  ASSERT_EQ(NLIBCurveToPlaneParams(plane->surface, curve), 0);
  EXPECT_EQ(U_iscur3(curve), 0);
  EXPECT_DOUBLE_EQ(curve->polygon.points[1].x, 0.5);
  EXPECT_DOUBLE_EQ(curve->polygon.points[1].y, 0.5);
  EXPECT_DOUBLE_EQ(curve->polygon.points[2].x, 1.0);
  EXPECT_EQ(NLIBCurveToPlaneParams(nullptr, curve), -9);
  U_kilcur(curve, nullptr);
  NLIBSurfaceFree(nullptr, plane);
}

// The three parts are laid end to end and must give one continuous trace from (0, 0, 0) to (0, 2,
// 0), not three.
TEST(TraceCurves, CompositeCurveInAContainerBecomesOneTrace) {
  CVGEOM_t* container = nullptr;
  ASSERT_EQ(CvGeomCreate(0, 0, &container), 0);
  auto* composite = static_cast<NURBSCURVE_t*>(AllocZeroed(1, sizeof(NURBSCURVE_t)));
  LinkInto(&composite->parts, MakePolylineCurve(nullptr, {{0, 0, 0}, {1, 0, 0}}));
  LinkInto(&composite->parts, MakePolylineCurve(nullptr, {{1, 0, 0}, {1, 2, 0}}));
  LinkInto(&composite->parts, MakePolylineCurve(nullptr, {{1, 2, 0}, {0, 2, 0}}));
  ASSERT_EQ(CvGeomAddCurve(composite, container), 0);
  ASSERT_EQ(CvGeomAddCurve(MakePolylineCurve(nullptr, {{5, 5, 5}, {6, 5, 5}}), container), 0);
  // A composite with an empty ring of parts has nothing to stroke. It must not fail the call or
  // add an empty trace, which is why three curves give two traces.
  auto* empty = static_cast<NURBSCURVE_t*>(AllocZeroed(1, sizeof(NURBSCURVE_t)));
  ASSERT_EQ(RingCreate(sizeof(NURBSCURVE_t*), &empty->parts), 0);
  ASSERT_EQ(CvGeomAddCurve(empty, container), 0);
  ASSERT_EQ(NLIBCvGeomStrokeCurves(0.01, container), 0);
  ASSERT_EQ(TraceListCount(container->traces), 2);
  const std::vector<POINT3_t> joined = Points(container->traces->trace);
  // Three straight parts have four corners. The lower bound leaves it open whether a joint is
  // stored once or twice.
  ASSERT_GE(joined.size(), 4u);
  EXPECT_EQ(joined.front().x, 0.0);
  EXPECT_EQ(joined.back().x, 0.0);
  EXPECT_EQ(joined.back().y, 2.0);
  // The largest x and z come from the second curve, so the box has to cover the traces together
  // and not only the first.
  EXPECT_EQ(container->box.maxX, 6.0);
  EXPECT_EQ(container->box.maxZ, 5.0);
  // The container owns the curves added to it, so they are not released separately, and its
  // pointer is set to null.
  CvGeomFree(&container);
  EXPECT_EQ(container, nullptr);
  EXPECT_EQ(NLIBCvGeomStrokeCurves(0.01, nullptr), -2);
}

TEST(ParamTraces, ClampingKeepsTheDomainAndTheCurvesBox) {
  auto dome = DomeTestSurface();
  // A par-curve wholly beyond u = 1: the u range falls back to the domain.
  NURBSCURVE_t* outside = MakePolylineCurve(nullptr, {{1.5, 0.2, 0}, {2.0, 0.4, 0}});
  TracePtr trace(TraceOf({{1.7, 0.1, 0}, {-0.5, 0.3, 0}, {0.5, 0.9, 0}}));
  // The curve's box is 1.5 to 2 in u and 0.2 to 0.4 in v. The u part does not meet the domain 0 to
  // 1, so the domain is used: 1.7 becomes 1 and -0.5 becomes 0. The v part lies inside it and is
  // used: 0.1 becomes 0.2 and 0.9 becomes 0.4.
  ASSERT_EQ(NLIBClampParamTrace(&dome->surface, outside->curve, trace.get()), 0);
  const std::vector<POINT3_t> clamped = Points(trace.get());
  EXPECT_EQ(clamped[0].x, 1.0);
  EXPECT_EQ(clamped[1].x, 0.0);
  EXPECT_EQ(clamped[0].y, 0.2);  // v narrowed to the curve's box
  EXPECT_EQ(clamped[2].y, 0.4);
  // Without a curve and a trace there is nothing to clamp, and that is not an error.
  EXPECT_EQ(NLIBClampParamTrace(&dome->surface, nullptr, nullptr), 0);
  NLIBCurveFreeOwnStack(outside);
}

// The vertices are replaced in place: u and v go in, and the point on the surface comes out. The
// dome is 1 high in the middle of its domain and 0 at the corner.
TEST(ParamTraces, ParamTracesGoOntoTheSurface) {
  auto dome = DomeTestSurface();
  NURBSSURFACE_t record = Record(*dome);
  TracePtr trace(TraceOf({{0.5, 0.5, 0}, {0, 0, 0}}));
  ASSERT_EQ(NLIBParamTraceToSpace(&record, trace.get()), 0);
  const std::vector<POINT3_t> points = Points(trace.get());
  EXPECT_NEAR(points[0].z, 1.0, 1e-12);
  EXPECT_EQ(points[1].z, 0.0);
  EXPECT_EQ(NLIBParamTraceToSpace(nullptr, trace.get()), -2);
  EXPECT_EQ(NLIBParamTraceListToSpace(&record, nullptr), -2);
}

TEST(ParamTraces, SpacePolylineOfAParCurveLiesOnTheSurface) {
  auto dome = DomeTestSurface();
  NURBSSURFACE_t record = Record(*dome);
  NURBSCURVE_t* parCurve = MakePolylineCurve(nullptr, {{0.1, 0.1, 0}, {0.9, 0.8, 0}});
  // Marks the curve as lying in the surface's parameter plane, since the helper makes an ordinary
  // curve.
  parCurve->curve->dimension = NCURVE_2D;
  TRACE_t* trace = nullptr;
  ASSERT_EQ(NLIBTrimCurveSpaceTrace(0.001, &record, parCurve, &trace), 0);
  const std::vector<POINT3_t> points = Points(trace);
  // The curve is a single straight segment in parameters, so this many points can only come from
  // following the bend of the dome.
  ASSERT_GT(points.size(), 10u);
  POINT3_t start{}, end{};
  ASSERT_EQ(NLIBSurfaceEvaluate(&record, 0.1, 0.1, &start), 0);
  ASSERT_EQ(NLIBSurfaceEvaluate(&record, 0.9, 0.8, &end), 0);
  // The ends must match the surface almost exactly. The stroking tolerance applies between points,
  // not at them.
  EXPECT_LT(MathDistance(points.front(), start), 1e-12);
  EXPECT_LT(MathDistance(points.back(), end), 1e-12);
  for (size_t k = 1; k < points.size(); ++k) {
    // A chord strays from the surface between its ends, so its middle is measured. The gap is
    // taken straight down, which on a slope is longer than the shortest distance, and the bound of
    // 0.003 is wider than the tolerance of 0.001.
    const POINT3_t middle = MathScale(MathAdd(points[k - 1], points[k]), 0.5);
    // The surface under the chord's middle: the dome is a height field over x, y.
    POINT3_t below{};
    ASSERT_EQ(NLIBSurfaceEvaluate(&record, middle.x, middle.y, &below), 0);
    EXPECT_LT(std::fabs(below.z - middle.z), 0.003) << k;
  }
  RingFree(&trace);
  NURBSCURVE_t empty{};
  EXPECT_EQ(NLIBTrimCurveSpaceTrace(0.001, &record, &empty, &trace), -9);
  NLIBCurveFreeOwnStack(parCurve);
}

TEST(ParamTraces, StoredPolylineIsUsedInsteadOfStroking) {
  auto dome = DomeTestSurface();
  NURBSSURFACE_t record = Record(*dome);
  SHELLFACE_t face{};
  face.surface = &record;
  NURBSCURVE_t* parCurve = MakePolylineCurve(nullptr, {{0.1, 0.1, 0}, {0.9, 0.8, 0}});
  // A stored polyline that the curve does not pass through.
  parCurve->polyline = TraceOf({{0.2, 0.3, 0}, {0.25, 0.35, 0}, {0.3, 0.3, 0}});
  TRACE_t* trace = nullptr;
  ASSERT_EQ(NLIBTrimCurveParamTrace(0.001, 1e-7, &face, parCurve, &trace), 0);
  const std::vector<POINT3_t> points = Points(trace);
  // Three points, as stored. The 0.25 checked next is the x of the middle stored vertex.
  ASSERT_EQ(points.size(), 3u);
  EXPECT_EQ(points[1].x, 0.25);
  // A second call appends.
  ASSERT_EQ(NLIBTrimCurveParamTrace(0.001, 1e-7, &face, parCurve, &trace), 0);
  // The trace argument is added to, not replaced: 3 + 3 = 6. A caller who wants one curve alone
  // must start from a null trace.
  EXPECT_EQ(RingCount(trace), 6);
  RingFree(&trace);
  NLIBCurveFreeOwnStack(parCurve);
}

// The boundary is allocated in the shared default stack, so the test compares the count before the
// call with the count after the release.
TEST(ParamTraces, DomainBoundaryComesFromTheDefaultStackAndIsReleasedWithIt) {
  auto dome = DomeTestSurface();
  NURBSSURFACE_t record = Record(*dome);
  const int32_t before = StackBlockCount(NLIBStackDefault());
  NURBSCURVE_t* boundary = nullptr;
  ASSERT_EQ(NLIBSurfaceDomainBoundary(&record, &boundary), 0);
  ASSERT_NE(boundary->curve, nullptr);
  // The unit square is one closed polyline of five points whose last repeats the first. Each side
  // takes a quarter of the range, and point 2 is the corner (1, 1) opposite the start.
  EXPECT_EQ(boundary->curve->polygon.n, 4);
  EXPECT_EQ(Knots(boundary->curve), (std::vector<double>{0, 0, 0.25, 0.5, 0.75, 1, 1}));
  EXPECT_EQ(boundary->curve->polygon.points[2].x, 1.0);
  EXPECT_EQ(boundary->curve->polygon.points[2].y, 1.0);
  EXPECT_EQ(U_iscurc(boundary->curve), 1);
  EXPECT_GT(StackBlockCount(NLIBStackDefault()), before);
  NLIBCurveFreeOwnStack(boundary);
  EXPECT_EQ(StackBlockCount(NLIBStackDefault()), before);
  NURBSSURFACE_t empty{};
  EXPECT_EQ(NLIBSurfaceDomainBoundary(&empty, &boundary), -2);
}

// Points arrive as a flat array of x, y, z triples and are stored multiplied by their weight. With
// weight 2 the middle point (1, 2) is stored as (2, 4) with w = 2. Without weights w is 1. The
// counts passed are real counts: 6 knots = 3 points + degree 2 + 1.
TEST(CurveBuilders, FormulateWithAndWithoutWeights) {
  const std::vector<double> knots{0, 0, 0, 1, 1, 1};
  const std::vector<double> points{0, 0, 0, 1, 2, 0, 2, 0, 1};
  const std::vector<double> ones{1, 1, 1}, twos{2, 2, 2};
  struct Case {
    const std::vector<double>* weights;
    double w;
  };
  for (const Case& c : {Case{nullptr, 1.0}, Case{&ones, 1.0}, Case{&twos, 2.0}}) {
    NCURVE* curve = nullptr;
    ASSERT_EQ(NLIBFormulateNlibCurve(nullptr, 2, 6, knots.data(), 3, points.data(),
                                     c.weights != nullptr ? c.weights->data() : nullptr, &curve),
              0);
    for (int32_t i = 0; i < 3; ++i) {
      EXPECT_EQ(curve->polygon.points[i].x, c.w * points[3 * i]);
      EXPECT_EQ(curve->polygon.points[i].y, c.w * points[3 * i + 1]);
      EXPECT_EQ(curve->polygon.points[i].w, c.w);
    }
    EXPECT_EQ(Knots(curve), knots);
    U_kilcur(curve, nullptr);
  }
  // Knots that run backwards fail the input check: nothing is handed out.
  const std::vector<double> bad{0, 0, 0, 1, 0.5, 1};
  NCURVE* curve = nullptr;
  // The fifth knot, 0.5, is smaller than the 1 before it. The curve is rejected as a whole and the
  // output stays null.
  EXPECT_EQ(NLIBFormulateNlibCurve(nullptr, 2, 6, bad.data(), 3, points.data(), nullptr, &curve), -53);
  EXPECT_EQ(curve, nullptr);
  EXPECT_EQ(NLIBFormulateNlibCurve(nullptr, 2, 6, nullptr, 3, points.data(), nullptr, &curve), -2);
}

TEST(CurveBuilders, IgesDataWithoutWeightsAndPeriodicKnots) {
  // A uniform (periodic) quadratic: the curve runs over knots[2] .. knots[4].
  const std::vector<double> knots{0, 1, 2, 3, 4, 5, 6};
  const std::vector<double> points{0, 0, 0, 2, 2, 0, 4, 0, 0, 6, 2, 1};
  NCURVE* curve = nullptr;
  // The given knots do not repeat at the ends. The result starts and ends at knot values 2 and 4,
  // so the part outside the curve's range has been cut away, and the weights must still be 1
  // afterwards.
  ASSERT_EQ(NLIBCurveFromIgesData(nullptr, 2, 7, knots.data(), 4, points.data(), nullptr, &curve), 0);
  EXPECT_EQ(curve->knots.knots[0], 2.0);
  EXPECT_EQ(curve->knots.knots[curve->knots.m], 4.0);
  for (int32_t i = 0; i <= curve->polygon.n; ++i) EXPECT_DOUBLE_EQ(curve->polygon.points[i].w, 1.0);
  NPOINT start{};
  ASSERT_EQ(N_curevn(curve, 2.0, 1, &start), 0);
  // The uniform quadratic starts at the middle of its first two points.
  EXPECT_NEAR(start.x, 1.0, 1e-12);
  EXPECT_NEAR(start.y, 1.0, 1e-12);
  U_kilcur(curve, nullptr);
  // Only six knots are announced, while four points of degree 2 need 4 + 2 + 1 = 7.
  EXPECT_EQ(NLIBCurveFromIgesData(nullptr, 2, 6, knots.data(), 4, points.data(), nullptr, &curve), -53);
}

TEST(CurveBuilders, ClosedCurveHasNoEndToChangeAndUnofferedCallsFail) {
  NURBSCURVE_t* closed = MakePolylineCurve(nullptr, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}});
  NURBSCURVE_t* result = nullptr;
  // Start and end coincide, so there is no free end to work on. The call reports success with a
  // null result, and callers have to test the pointer as well as the status.
  EXPECT_EQ(NLIBCurveXcd(closed, 0.5, 1, &result), 0);
  EXPECT_EQ(result, nullptr);
  NURBSCURVE_t* open = MakePolylineCurve(nullptr, {{0, 0, 0}, {1, 0, 0}});
  EXPECT_EQ(NLIBCurveXcd(open, 0.5, 1, &result), -53);
  const POINT3_t point{0, 0, 0};
  EXPECT_EQ(NLIBCurveXcp(open, &point, 0, &result), -53);
  EXPECT_EQ(NLIBCurveGprcrr(open, 0, 0, 0, 0, &result), -53);
  // Starts at 1 so that the 0 after the failed call shows the output was reset.
  double value = 1.0;
  EXPECT_EQ(NLIBCurveGprcle(open, 0, 0, 1, &value), -53);
  EXPECT_EQ(value, 0.0);
  EXPECT_EQ(NLIBCurveXcd(nullptr, 0.5, 1, &result), -2);
  NURBSCURVE_t bare{};
  // A record without a curve is told apart from a null record by its code, -9 instead of -2.
  EXPECT_EQ(NLIBCurveXcd(&bare, 0.5, 1, &result), -9);
  NLIBCurveFreeOwnStack(closed);
  NLIBCurveFreeOwnStack(open);
}

// The frame lies at z = 1 with its normal along z, so the projection keeps x and y and sets z to
// 1: the end (1, 4, -2) becomes (1, 4, 1). The result is a new composite with as many parts in the
// same order, and it is released apart from the original.
TEST(CurveBuilders, ProjectedCompositeKeepsItsParts) {
  auto* composite = static_cast<NURBSCURVE_t*>(AllocZeroed(1, sizeof(NURBSCURVE_t)));
  LinkInto(&composite->parts, MakePolylineCurve(nullptr, {{0, 0, 3}, {1, 0, 5}}));
  LinkInto(&composite->parts, MakePolylineCurve(nullptr, {{1, 0, 5}, {1, 4, -2}}));
  const FRAME_t frame{{0, 0, 1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  NURBSCURVE_t* projected = nullptr;
  ASSERT_EQ(NLIBCurveProjectToPlane(composite, &frame, &projected), 0);
  const auto parts = ListItems<NURBSCURVE_t>(projected->parts);
  ASSERT_EQ(parts.size(), 2u);
  POINT3_t start{}, end{};
  ASSERT_EQ(NLIBCurveGetEnds(parts[1], &start, &end), 0);
  EXPECT_EQ(start.x, 1.0);
  EXPECT_EQ(end.y, 4.0);
  EXPECT_EQ(end.z, 1.0);
  NLIBCurveFreeOwnStack(projected);
  NLIBCurveFreeOwnStack(composite);
  NURBSCURVE_t bare{};
  // An empty record and a null one give the same code here, unlike in the call tested before.
  EXPECT_EQ(NLIBCurveProjectToPlane(&bare, &frame, &projected), -1);
  EXPECT_EQ(NLIBCurveProjectToPlane(nullptr, &frame, &projected), -1);
}

TEST(CurveBuilders, EdgeCurveOfATrimRunsOnTheSurface) {
  auto dome = DomeTestSurface();
  NURBSSURFACE_t record = Record(*dome);
  NLIBSTACK_t* stack = nullptr;
  ASSERT_EQ(NLIBStackCreate(&stack), 0);
  NURBSCURVE_t* parCurve = MakePolylineCurve(nullptr, {{0, 0.5, 0}, {1, 0.5, 0}});
  NURBSCURVE_t* edge = nullptr;
  // The trim runs along v = 0.5 from u = 0 to u = 1, right over the top of the dome. The edge
  // curve is made in the stack passed in, not in the default one.
  ASSERT_EQ(NLIBEdgeCurveFromTrim(0.001, &record, parCurve, stack, &edge), 0);
  EXPECT_EQ(edge->stack, stack);
  POINT3_t start{}, end{}, middle{};
  ASSERT_EQ(NLIBCurveGetEnds(edge, &start, &end), 0);
  EXPECT_NEAR(start.x, 0.0, 1e-12);
  EXPECT_NEAR(end.x, 1.0, 1e-12);
  double first = 0.0, last = 0.0;
  ASSERT_EQ(NLIBCurveGetRange(edge, &first, &last), 0);
  ASSERT_EQ(NLIBCurveEvaluate(edge, 0.5 * (first + last), &middle), 0);
  // The ends are tight, but the middle gets a margin of 0.01 around the dome's height of 1,
  // because the curve only approximates the surface there.
  EXPECT_NEAR(middle.z, 1.0, 0.01);
  // The edge's storage is in the local stack, so it has to be released before that stack is ended.
  NLIBCurveFreeOwnStack(edge);
  EXPECT_EQ(NLIBEdgeCurveFromTrim(0.001, nullptr, parCurve, stack, &edge), -2);
  // The variable still held the released edge, so null shows that the refused call cleared it.
  EXPECT_EQ(edge, nullptr);
  NLIBCurveFreeOwnStack(parCurve);
  NLIBStackEnd(stack);
  AllocFree(stack);
}
