/*
 * Tests the way back from points in space to surface parameters: inverting single points,
 * searching a parameter grid and its triangles, finding the closest point on a trim curve,
 * refining a segment over the surface, and mapping traces and edges into parameter space. Most
 * tests evaluate a known (u, v) to get a point, give that point to the search and compare what
 * comes back. Parameter grids, quadtrees with their leaf lists, and traces are built first and
 * passed in, and the tests free them afterwards. Failures are checked by their exact codes, which
 * differ between the calls.
 */
#include "nlibinterfaceinvert.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>
#include <vector>

#include "array.h"
#include "nlibinterfacecurve.h"
#include "nlibstroke.h"
#include "nurbs_fixture.h"
#include "qtree.h"
#include "trace.h"

namespace {

// A random biquadratic surface over [0, 1] x [0, 1] with heights in
// -0.3 .. 0.3 above an XY grid, rational when asked.
std::unique_ptr<TestSurface> RandomSurface(std::mt19937& random, bool rational) {
  // Points are stored already multiplied by their weight, hence the factor w on x, y and z. The
  // grid lines sit at 0, 1/3, 2/3, 1, not at the knot averages 0, 0.25, 0.75, 1, so x differs from
  // u even without weights and a search cannot succeed by reading u off x.
  std::uniform_real_distribution<double> height(-0.3, 0.3), weight(0.5, 2.0);
  std::vector<std::vector<NHPOINT>> net(4, std::vector<NHPOINT>(4));
  for (int32_t i = 0; i < 4; ++i) {
    for (int32_t j = 0; j < 4; ++j) {
      const double w = rational ? weight(random) : 1.0;
      const double z = height(random);
      net[i][j] = NHPOINT{i / 3.0 * w, j / 3.0 * w, z * w, w};
    }
  }
  return std::make_unique<TestSurface>(std::move(net), std::vector<double>{0, 0, 0, 0.5, 1, 1, 1},
                                       std::vector<double>{0, 0, 0, 0.5, 1, 1, 1}, 2, 2);
}

// The record only points at the surface inside the TestSurface, so that object must outlive it and
// the record itself is not freed.
NURBSSURFACE_t Record(TestSurface& surface) {
  NURBSSURFACE_t record{};
  record.surface = &surface.surface;
  return record;
}

// A failed evaluation marks the test as failed but still returns a point, the zero one if nothing
// was written.
POINT3_t At(const NURBSSURFACE_t& surface, double u, double v) {
  POINT3_t point{};
  EXPECT_EQ(NLIBSurfaceEvaluate(&surface, u, v, &point), 0);
  return point;
}

// Spreads nu and nv values evenly over 0 to 1, both ends included. Each count must be at least 2,
// or the step divides by zero. The destructor frees both arrays, so a Grid must not be copied.
struct Grid {
  NLIBPARAMGRID_t grid{};
  Grid(int32_t nu, int32_t nv) {
    EXPECT_EQ(ArrayCreate(sizeof(double), nu, 0, &grid.u), 0);
    EXPECT_EQ(ArrayCreate(sizeof(double), nv, 0, &grid.v), 0);
    for (int32_t j = 0; j < nu; ++j) {
      const double u = j / (nu - 1.0);
      EXPECT_EQ(ArrayAppend(&u, grid.u), 0);
    }
    for (int32_t i = 0; i < nv; ++i) {
      const double v = i / (nv - 1.0);
      EXPECT_EQ(ArrayAppend(&v, grid.v), 0);
    }
  }
  ~Grid() {
    ArrayFree(grid.u);
    ArrayFree(grid.v);
  }
};

// Copies the vertices out in trace order, so the result stays valid after the trace is freed.
std::vector<POINT3_t> Points(const TRACE_t* trace) {
  std::vector<POINT3_t> points;
  TraceForEachVertex(trace, [&](const TRACEVERTEX_t& vertex) { points.push_back(TraceVertexPoint(&vertex)); });
  return points;
}

}  // namespace

TEST(SurfaceInvert, PointsOnSeededSurfacesAreFoundAgain) {
  std::mt19937 random(670);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int32_t round = 0; round < 24; ++round) {
    // Every third surface is rational, which makes 8 of the 24 rounds.
    auto surface = RandomSurface(random, round % 3 == 2);
    const NURBSSURFACE_t record = Record(*surface);
    const double u0 = unit(random), v0 = unit(random);
    const POINT3_t target = At(record, u0, v0);
    POINT3_t foot{};
    double u = 0.0, v = 0.0;
    ASSERT_EQ(NLIBSurfaceInvertPoint(&target, &record, unit(random), unit(random), 1e-6, &foot, &u, &v), 0) << round;
    EXPECT_LT(MathDistance(foot, target), 1e-6) << round;
    // The test compares points and not parameters: what is promised is a place within 1e-6 of the
    // target, not the very u0 and v0 it was made from.
    EXPECT_LT(MathDistance(At(record, u, v), target), 1e-6) << round;
    ASSERT_EQ(NLIBSurfaceInvertFromCorners(&target, &record, &foot, &u, &v), 0) << round;
    // Here only the agreement between the foot and its parameters is checked; nearness to the
    // target is not.
    EXPECT_LT(MathDistance(foot, At(record, u, v)), 1e-9);
  }
}

TEST(SurfaceInvert, StartOutsideTheDomainBeginsJustInside) {
  auto dome = DomeTestSurface();
  const NURBSSURFACE_t record = Record(*dome);
  // The point lies on the surface at the inset start, so the first attempt
  // converges at once and hands the start back unchanged.
  const POINT3_t target = At(record, 1e-6, 1.0 - 1e-6);
  POINT3_t foot{};
  double u = 0.0, v = 0.0;
  // -5 and 7 are far outside 0 to 1. They are moved to 1e-6 and 1 - 1e-6, a little inside the
  // edges and not onto them.
  ASSERT_EQ(NLIBSurfaceInvertPoint(&target, &record, -5.0, 7.0, 1e-6, &foot, &u, &v), 0);
  EXPECT_EQ(u, 1e-6);
  EXPECT_EQ(v, 1.0 - 1e-6);
}

TEST(SurfaceInvert, FarPointGivesMinusOneAndTheLastStartsOutputs) {
  auto dome = DomeTestSurface();
  const NURBSSURFACE_t record = Record(*dome);
  const POINT3_t far{0.3, 0.6, 50.0};
  POINT3_t foot{};
  double u = 0.0, v = 0.0;
  // At height 50 no start can come within 1e-3, so all attempts fail. The outputs are written all
  // the same: after -1 they hold the last attempt's result, not a solution.
  EXPECT_EQ(NLIBSurfaceInvertPoint(&far, &record, 0.5, 0.5, 1e-3, &foot, &u, &v), -1);
  const NPOINT target{far.x, far.y, far.z};
  NPOINT lastFoot{};
  double lastU = 0.0, lastV = 0.0;
  // Repeats the last attempt directly, from the corner (1, 1) with the same two tolerances. The
  // exact comparisons below break if the order of the starts or these tolerances change.
  ASSERT_EQ(N_gprsin(&dome->surface, &target, 1.0, 1.0, 1e-8, 1e-5, &lastU, &lastV, &lastFoot), 0);
  EXPECT_EQ(u, lastU);
  EXPECT_EQ(v, lastV);
  EXPECT_EQ(foot.z, lastFoot.z);
}

TEST(SurfaceInvert, NullSurfaceIsRefused) {
  const POINT3_t point{0, 0, 0};
  POINT3_t foot{};
  double u = 0.0, v = 0.0;
  NURBSSURFACE_t empty{};
  // A missing record and a record without a surface give the same code, -2.
  EXPECT_EQ(NLIBSurfaceInvertPoint(&point, nullptr, 0, 0, 1, &foot, &u, &v), -2);
  EXPECT_EQ(NLIBSurfaceInvertPoint(&point, &empty, 0, 0, 1, &foot, &u, &v), -2);
  EXPECT_EQ(NLIBSurfaceInvertFromCorners(&point, &empty, &foot, &u, &v), -2);
}

TEST(SurfaceGrid, NearestNodeAndClosestPointOverTriangles) {
  auto dome = DomeTestSurface();
  const NURBSSURFACE_t record = Record(*dome);
  // Nine u values lie 1/8 apart and seven v values 1/6 apart, so 0.375 = 3/8 and 0.5 = 3/6 both
  // fall on index 3.
  Grid grid(9, 7);
  const POINT3_t near = At(record, 0.375, 0.5);
  int32_t j = -1, i = -1;
  double distance = 0.0;
  ASSERT_EQ(NLIBSurfaceGridNearest(&near, &record, &grid.grid, &j, &i, &distance), 0);
  // The Grid helper sets only the u and v values. The search fills in the node count, 9 * 7 = 63.
  EXPECT_EQ(grid.grid.nodeCount, 63);
  EXPECT_EQ(j, 3);
  EXPECT_EQ(i, 3);
  EXPECT_NEAR(distance, 0.0, 1e-12);
  POINT3_t foot{}, uv{};
  // The flat triangles only approximate the dome, but the point is one of their corners, so the
  // parameters can be held to 1e-9.
  ASSERT_EQ(NLIBSurfaceClosestByTriangles(&near, &record, &grid.grid, &distance, &foot, &uv), 0);
  EXPECT_NEAR(uv.x, 0.375, 1e-9);
  EXPECT_NEAR(uv.y, 0.5, 1e-9);
  // Takes the node found above as its starting place, so the nearest-node search has to run first.
  ASSERT_EQ(NLIBClosestSurfacePointGrid(0.05, &near, j, i, &record, &grid.grid, &foot, &uv), 0);
  EXPECT_NEAR(uv.x, 0.375, 1e-9);
  // A corner node has one cell: the missing ones are skipped.
  const POINT3_t corner = At(record, 0.0, 0.0);
  ASSERT_EQ(NLIBClosestSurfacePointGrid(0.05, &corner, 0, 0, &record, &grid.grid, &foot, &uv), 0);
  EXPECT_NEAR(uv.x, 0.0, 1e-12);
  EXPECT_NEAR(uv.y, 0.0, 1e-12);
  POINT3_t corners[3], params[3];
  // Nine nodes in a row bound eight cells, 0 to 7, so there is no cell at index 8.
  EXPECT_EQ(NLIBGridCellTriangle(1, 8, 0, &record, &grid.grid, corners, params), -6);
  EXPECT_EQ(NLIBSurfaceGridNearest(&near, &record, nullptr, &j, &i, &distance), -9);
}

TEST(SurfaceGrid, TriangleParamIsTheAffineMap) {
  std::mt19937 random(3);
  std::uniform_real_distribution<double> coordinate(-2.0, 2.0), weight(0.1, 0.8);
  for (int32_t round = 0; round < 20; ++round) {
    const POINT3_t triangle[3] = {{coordinate(random), coordinate(random), coordinate(random)},
                                  {coordinate(random), coordinate(random), coordinate(random)},
                                  {coordinate(random), coordinate(random), coordinate(random)}};
    const POINT3_t params[3] = {{coordinate(random), coordinate(random), 0},
                                {coordinate(random), coordinate(random), 0},
                                {coordinate(random), coordinate(random), 0}};
    // The three weights are positive and add up to 1, so the point lies inside the triangle. At
    // the upper limit, b1 = 0.8 and a second draw of 0.8 give b2 = 0.16 and b0 = 0.04.
    const double b1 = weight(random), b2 = weight(random) * (1.0 - b1), b0 = 1.0 - b1 - b2;
    auto mix = [&](const POINT3_t* p) {
      return MathAdd(MathAdd(MathScale(p[0], b0), MathScale(p[1], b1)), MathScale(p[2], b2));
    };
    // The same weights applied to the corners and to their parameters give the expected answer,
    // since an affine map keeps such weights.
    const POINT3_t point = mix(triangle), expected = mix(params);
    POINT3_t uv{};
    ASSERT_EQ(NLIBTriangleParamOfPoint(&point, triangle, params, &uv), 0);
    EXPECT_NEAR(uv.x, expected.x, 1e-9);
    EXPECT_NEAR(uv.y, expected.y, 1e-9);
  }
  // With all three corners in one place there are no weights to solve for, and the answer is the
  // first corner's parameters.
  const POINT3_t flat[3] = {{1, 1, 1}, {1, 1, 1}, {1, 1, 1}};
  const POINT3_t params[3] = {{0.25, 0.75, 0}, {1, 0, 0}, {0, 1, 0}};
  POINT3_t uv{};
  ASSERT_EQ(NLIBTriangleParamOfPoint(&flat[0], flat, params, &uv), 0);
  EXPECT_EQ(uv.x, 0.25);
  EXPECT_EQ(uv.y, 0.75);
}

TEST(TrimCurveClosestPoint, AgreesWithADenseSampling) {
  auto dome = DomeTestSurface();
  NURBSSURFACE_t record = Record(*dome);
  auto line = std::make_unique<TestCurve>(std::vector<NHPOINT>{{0.1, 0.2, 0, 1}, {0.5, 0.9, 0, 1}, {0.9, 0.3, 0, 1}},
                                          std::vector<double>{0, 0, 0, 1, 1, 1}, 2);
  // The curve lives in the parameter plane: its x and y are u and v, and it reaches space only
  // through the surface.
  line->curve.dimension = NCURVE_2D;
  NURBSCURVE_t parCurve{};
  parCurve.curve = &line->curve;
  std::mt19937 random(11);
  std::uniform_real_distribution<double> along(0.05, 0.95), height(-0.05, 0.05);
  for (int32_t round = 0; round < 10; ++round) {
    // A point just off the surface above a point of the curve.
    double pu = 0.0, pv = 0.0;
    POINT3_t base{};
    ASSERT_EQ(NLIBParamCurvePointOnSurface(&line->curve, &dome->surface, along(random), &pu, &pv, &base), 0);
    POINT3_t normal{};
    ASSERT_EQ(NLIBSurfaceNormal(&record, pu, pv, &normal), 0);
    // Moving off along the normal need not keep base the nearest point, because the curve bends on
    // a bent surface. That is why the result is compared with the sampling and not with base.
    const POINT3_t target = MathAdd(base, MathScale(normal, height(random)));
    double u = 0.0, v = 0.0, t = 0.0;
    POINT3_t foot{};
    ASSERT_EQ(NLIBTrimCurveClosestPoint(&target, &record, &parCurve, &u, &v, &t, &foot), 0) << round;
    double best = DBL_MAX;
    for (int32_t k = 0; k <= 4000; ++k) {
      double su = 0.0, sv = 0.0;
      POINT3_t at{};
      ASSERT_EQ(NLIBParamCurvePointOnSurface(&line->curve, &dome->surface, k / 4000.0, &su, &sv, &at), 0);
      best = std::min(best, MathDistance(at, target));
    }
    // The 4001 samples can only overestimate the smallest distance, so the foot may be closer than
    // best but not farther.
    EXPECT_LE(MathDistance(foot, target), best + 1e-6) << round;
    EXPECT_LT(MathDistance(foot, At(record, u, v)), 1e-12);
  }
  // A point on the curve's start answers the start.
  double su = 0.0, sv = 0.0;
  POINT3_t start{};
  ASSERT_EQ(NLIBParamCurvePointOnSurface(&line->curve, &dome->surface, 0.0, &su, &sv, &start), 0);
  // t starts at 1 so that the expected 0 has to be written by the call.
  double u = 0.0, v = 0.0, t = 1.0;
  POINT3_t foot{};
  ASSERT_EQ(NLIBTrimCurveClosestPoint(&start, &record, &parCurve, &u, &v, &t, &foot), 0);
  EXPECT_EQ(t, 0.0);
  EXPECT_EQ(NLIBTrimCurveClosestPoint(&start, &record, nullptr, &u, &v, &t, &foot), -2);
  NURBSCURVE_t empty{};
  // A record without a curve gives -9, while a null record gives -2.
  EXPECT_EQ(NLIBTrimCurveClosestPoint(&start, &record, &empty, &u, &v, &t, &foot), -9);
}

TEST(Refinement, CurveOnSurfaceStaysWithinTheTolerance) {
  auto dome = DomeTestSurface();
  const NURBSSURFACE_t record = Record(*dome);
  const POINT3_t pParam{0.05, 0.1, 0}, qParam{0.95, 0.8, 0};
  const POINT3_t p = At(record, pParam.x, pParam.y), q = At(record, qParam.x, qParam.y);
  TRACE_t* trace = nullptr;
  ASSERT_EQ(NLIBRefineCurveOnSurface(0.001, &p, &pParam, &q, &qParam, &record, &trace), 0);
  const std::vector<POINT3_t> points = Points(trace);
  ASSERT_GT(points.size(), 8u);
  // The end point is taken over exactly and not found again by a search, so the distance is zero
  // without a tolerance.
  EXPECT_EQ(MathDistance(points.back(), q), 0.0);
  POINT3_t previous = p;
  for (const POINT3_t& point : points) {
    // The middle of a chord is where it tends to stray most from the surface. Each one is inverted
    // and must lie within the refinement tolerance of 0.001, plus a tenth for rounding and the
    // search.
    const POINT3_t middle = MathScale(MathAdd(previous, point), 0.5);
    POINT3_t foot{};
    double u = 0.0, v = 0.0;
    ASSERT_EQ(NLIBSurfaceInvertPoint(&middle, &record, 0.5, 0.5, 1.0, &foot, &u, &v), 0);
    EXPECT_LT(MathDistance(foot, middle), 0.0011);
    previous = point;
  }
  RingFree(&trace);
}

TEST(Refinement, BudgetIsSharedAndTheFiftySecondCallFails) {
  auto dome = DomeTestSurface();
  const NURBSSURFACE_t record = Record(*dome);
  Grid grid(17, 17);
  // A segment 0.05 above the flat rim: its midpoints never come within the
  // tolerance, so the halving goes on until the budget runs out.
  const POINT3_t p{0.0, 0.0, 0.05}, q{1.0, 0.0, 0.05};
  const POINT3_t pImage{0, 0, 0}, qImage{1, 0, 0};
  // The caller owns the counter and sets it to 0. It goes in by address, so both halves of a
  // divided segment count against the same limit.
  int32_t budget = 0;
  TRACE_t* trace = nullptr;
  EXPECT_EQ(NLIBRefineSegmentGrid(0.01, &p, &pImage, &q, &qImage, &record, &grid.grid, &budget, &trace), -6);
  // The call that goes over the limit is counted too, so the counter ends one above it.
  EXPECT_EQ(budget, NLIB_REFINE_BUDGET + 1);
  // A failed refinement may leave points behind, so the trace is freed. The check for null further
  // down also relies on the pointer being cleared here.
  RingFree(&trace);
  // Short segments are accepted at once and append nothing.
  budget = 0;
  const POINT3_t close{0.001, 0.0, 0.05};
  // The segment is 0.001 long, below the tolerance of 0.01, so it passes without a look at its
  // distance of 0.05 from the surface. It still costs one call.
  EXPECT_EQ(NLIBRefineSegmentGrid(0.01, &p, &pImage, &close, &qImage, &record, &grid.grid, &budget, &trace), 0);
  EXPECT_EQ(trace, nullptr);
  EXPECT_EQ(budget, 1);
}

TEST(ParamMapping, GridMappingFindsTheParameters) {
  auto dome = DomeTestSurface();
  const NURBSSURFACE_t record = Record(*dome);
  Grid grid(21, 21);
  TRACE_t* trace = nullptr;
  for (int32_t k = 0; k <= 10; ++k) {
    // Runs from (0.1, 0.2) to (0.9, 0.7) in parameter space, which gives the values expected at
    // the two ends.
    const POINT3_t point = At(record, 0.1 + 0.08 * k, 0.2 + 0.05 * k);
    ASSERT_EQ(TraceAppendPoint(&point, &trace), 0);
  }
  TRACE_t* mapped = nullptr;
  ASSERT_EQ(NLIBTraceToParamTraceGrid(0.01, 0, trace, &record, &grid.grid, &mapped), 0);
  const std::vector<POINT3_t> params = Points(mapped);
  // Mapping may add points between the eleven given ones, so only the lower limit is fixed.
  ASSERT_GE(params.size(), 11u);
  EXPECT_NEAR(params.front().x, 0.1, 0.01);
  EXPECT_NEAR(params.back().x, 0.9, 0.01);
  EXPECT_NEAR(params.back().y, 0.7, 0.01);
  RingFree(&mapped);
  RingFree(&trace);
  EXPECT_EQ(NLIBTraceToParamTraceGrid(0.01, 0, nullptr, &record, &grid.grid, &mapped), -9);
}

TEST(ParamMapping, OpenSurfaceGivesOneTraceThroughTheQuadtree) {
  auto dome = DomeTestSurface();
  NURBSSURFACE_t record = Record(*dome);
  QTREE_t* root = nullptr;
  // The tree has to exist before its leaves can be collected, and the mapping takes both.
  ASSERT_EQ(NLIBStrokeSurfaceQuadtree(0.01, &record, &root), 0);
  QTREELINK_t* leaves = nullptr;
  ASSERT_EQ(QTreeCollectLeaves(root, &leaves), 0);
  TRACE_t* trace = nullptr;
  for (int32_t k = 0; k <= 8; ++k) {
    const POINT3_t point = At(record, 0.1 + 0.1 * k, 0.5);
    ASSERT_EQ(TraceAppendPoint(&point, &trace), 0);
  }
  TRACELISTNODE_t* list = nullptr;
  ASSERT_EQ(NLIBTraceToParamTraceQTree(0.01, 0, trace, &record, root, leaves, &list), 0);
  // Mapping gives a list because a closed surface can cut a trace at its seam. The dome is open,
  // so one trace has to come back.
  ASSERT_EQ(TraceListCount(list), 1);
  const std::vector<POINT3_t> params = Points(list->trace);
  EXPECT_NEAR(params.front().x, 0.1, 0.02);
  EXPECT_NEAR(params.back().x, 0.9, 0.02);
  // The points were taken along v = 0.5, so no mapped point may drift from it, not only the two
  // ends.
  for (const POINT3_t& param : params) EXPECT_NEAR(param.y, 0.5, 0.02);
  TraceListFree(&list);
  RingFree(&trace);
  BsListFreeAll(&leaves);
  QTreeFree(&root);
}

TEST(ParamMapping, SeamCutAsATableOfPairs) {
  struct Case {
    std::vector<double> u;  // a trace whose pair of interest is at 1, 2
    bool cut;
    double first, second;  // the pair after the test
  };
  const std::vector<Case> cases = {
      {{0.9, 0.98, 0.02, 0.0}, true, 1.0, 0.0},    // turns back on both sides: snapped and cut
      {{0.1, 0.02, 0.97, 1.0}, true, 0.0, 1.0},    // the other way round
      {{0.9, 0.98, 0.02, 0.1}, false, 0.98, 0.02}, // steps before and after run the same way
      {{0.4, 0.5, 0.45, 0.6}, false, 0.5, 0.45},   // opposite steps, but not across the seam
  };
  for (const Case& c : cases) {
    TRACE_t* trace = nullptr;
    for (size_t k = 0; k < c.u.size(); ++k) {
      const POINT3_t point{c.u[k], 0.1 * k, 0};
      ASSERT_EQ(TraceAppendPoint(&point, &trace), 0);
    }
    TRACELISTNODE_t* list = nullptr;
    // The list takes over the trace: from here on it is freed with the list and not by itself.
    ASSERT_EQ(TraceListAppendTrace(trace, &list), 0);
    // In the first row u rises by 0.08 before the jump and falls by 0.02 after it, so 0.98 snaps
    // to 1, 0.02 snaps to 0 and the trace is cut between them. In the third row u rises by 0.08 on
    // both sides, and nothing changes.
    ASSERT_EQ(NLIBSplitAtSeam(0, 0.0, 1.0, &list), 0);
    std::vector<POINT3_t> all;
    TraceListForEach(list, [&](TRACELISTNODE_t* node) {
      for (const POINT3_t& point : Points(node->trace)) all.push_back(point);
    });
    EXPECT_EQ(TraceListCount(list), c.cut ? 2 : 1) << c.u[1];
    // A cut neither adds nor drops a vertex, so the pair is still at positions 1 and 2 when it is
    // spread over two traces.
    ASSERT_EQ(all.size(), c.u.size());
    EXPECT_EQ(all[1].x, c.first) << c.u[1];
    EXPECT_EQ(all[2].x, c.second) << c.u[1];
    TraceListFree(&list);
  }
  TRACELISTNODE_t* empty = nullptr;
  EXPECT_EQ(NLIBSplitAtSeam(0, 0.0, 1.0, &empty), 0);
  // An empty list is valid and has nothing to cut; a null address for the list is an error.
  EXPECT_EQ(NLIBSplitAtSeam(0, 0.0, 1.0, nullptr), -2);
}

TEST(ParamMapping, PointHelpers) {
  const POINT3_t triangle[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  const POINT3_t inside{0.5, 0.5, 0.15}, outside{0.5, 0.5, 0.25};
  // With a tolerance of 0.1 a point 0.15 above the flat triangle still counts as near and one at
  // 0.25 does not, so the margin is wider than the tolerance itself. Near is 0 here and -1 means
  // no.
  EXPECT_EQ(NLIBPointNearTriangleBox(0.1, &inside, triangle), 0);
  EXPECT_EQ(NLIBPointNearTriangleBox(0.1, &outside, triangle), -1);
  // The points are 0.1 apart: within 0.11, but not within 0.1. Here 1 means yes, the other way
  // round from the box test above.
  EXPECT_EQ(NLIBPointsWithin(&inside, &outside, 0.11), 1);
  EXPECT_EQ(NLIBPointsWithin(&inside, &outside, 0.1), 0);
}

TEST(ParamMapping, EdgeEntryPointsAppendTheMappedEdge) {
  auto dome = DomeTestSurface();
  NURBSSURFACE_t record = Record(*dome);
  // The edge: the dome's curve over v = 0.5, as a polyline of surface points.
  std::vector<NHPOINT> points;
  for (int32_t k = 0; k <= 8; ++k) {
    const POINT3_t point = At(record, 0.1 + 0.1 * k, 0.5);
    points.push_back(NHPOINT{point.x, point.y, point.z, 1.0});
  }
  // Nine points of degree 1 need 9 + 1 + 1 = 11 knots: 0 and 1 twice each and the seven inner
  // values 1/8 to 7/8.
  std::vector<double> knots{0, 0};
  for (int32_t k = 1; k < 8; ++k) knots.push_back(k / 8.0);
  knots.insert(knots.end(), {1, 1});
  // The curve points into the two vectors, so they must not grow or go away while it is in use.
  NCURVE native{NPOLY{8, points.data()}, 1, NKNOTS{static_cast<int32_t>(knots.size()) - 1, knots.data()}, 3};
  NURBSCURVE_t edgeCurve{};
  edgeCurve.curve = &native;
  SHELLEDGE_t edge{};
  edge.curve = &edgeCurve;
  SHELLTRIM_t trim{};
  trim.edge = &edge;
  Grid grid(11, 11);
  TRACELISTNODE_t* list = nullptr;
  ASSERT_EQ(NLIBEdgeToParamTraceGrid(0.01, 0, &record, &grid.grid, &trim, &list), 0);
  QTREE_t* root = nullptr;
  ASSERT_EQ(NLIBStrokeSurfaceQuadtree(0.01, &record, &root), 0);
  QTREELINK_t* leaves = nullptr;
  ASSERT_EQ(QTreeCollectLeaves(root, &leaves), 0);
  // Gets the list that the grid version has already filled and appends to it, so two traces are
  // expected below.
  ASSERT_EQ(NLIBEdgeToParamTraceQTree(0.01, 0, &record, root, leaves, &trim, &list), 0);
  ASSERT_EQ(TraceListCount(list), 2);
  TraceListForEach(list, [](TRACELISTNODE_t* node) {
    const std::vector<POINT3_t> params = Points(node->trace);
    EXPECT_NEAR(params.front().x, 0.1, 0.02);
    EXPECT_NEAR(params.back().x, 0.9, 0.02);
  });
  TraceListFree(&list);
  SHELLTRIM_t bare{};
  // A trim without an edge and, in the next call, a null trim both give -9.
  EXPECT_EQ(NLIBEdgeToParamTraceGrid(0.01, 0, &record, &grid.grid, &bare, &list), -9);
  EXPECT_EQ(NLIBEdgeToParamTraceQTree(0.01, 0, &record, root, leaves, nullptr, &list), -9);
  BsListFreeAll(&leaves);
  QTreeFree(&root);
}
