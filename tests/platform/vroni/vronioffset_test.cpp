// Offset curves: at their distance from the input (measured without the
// kit), complete, oriented with the sites on their right, sides selected.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "error_recorder.h"
#include "vronikit.h"
#include "vronikit_fixture.h"

namespace {

using namespace vronitest;

struct Input {
  std::vector<Seg> segs;
  std::vector<Pt> points;
};

void Load(VRONICONTEXT_t* context, const Input& input) {
  AddSegments(context, input.segs);
  for (const Pt& p : input.points) ASSERT_EQ(0, VroniKitAddPoint(context, p.x, p.y));
}

// Sites move by up to 4e-10 of the larger half side when snapped to the grid.
double SnapTolerance(const Input& input) {
  double lo = INFINITY, hi = -INFINITY;
  for (const Seg& s : input.segs) {
    lo = std::min({lo, s.a.x, s.a.y, s.b.x, s.b.y});
    hi = std::max({hi, s.a.x, s.a.y, s.b.x, s.b.y});
  }
  for (const Pt& p : input.points) {
    lo = std::min({lo, p.x, p.y});
    hi = std::max({hi, p.x, p.y});
  }
  return 1e-9 * (hi - lo);
}

std::vector<Curve> Offsets(VRONICONTEXT_t* context, double d, bool left, bool right) {
  VroniKitClearOffsets(context);
  EXPECT_GE(API_ComputeOff(context, d, 0, 1, left, right), 0);
  return ReadCurves(context);
}

// Every point of every curve lies at d from the input.
void ExpectAtDistance(VRONICONTEXT_t* context, const std::vector<Curve>& curves, const Input& input, double d,
                      double tol) {
  for (const Curve& curve : curves) {
    for (const Pt& p : SampleCurve(context, curve, 5)) {
      ASSERT_NEAR(d, DistanceToInput(p, input.segs, input.points), tol) << p.x << " " << p.y;
    }
  }
}

// The curves keep the input on their right: summed over all curves, the
// winding number is -1 nearer than d to the input and 0 farther off.
void ExpectComplete(VRONICONTEXT_t* context, const std::vector<Curve>& curves, const Input& input, double d, Pt low,
                    Pt high, uint32_t seed) {
  std::vector<std::vector<Pt>> rings;
  for (const Curve& curve : curves) rings.push_back(SampleCurve(context, curve, 24));
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> xs(low.x, high.x), ys(low.y, high.y);
  int32_t tested = 0;
  for (int32_t i = 0; i < 3000; ++i) {
    const Pt p{xs(rng), ys(rng)};
    const double distance = DistanceToInput(p, input.segs, input.points);
    if (std::fabs(distance - d) < 2e-3 * d) continue;  // too close to call against the tessellation
    int32_t winding = 0;
    for (const auto& ring : rings) winding += Winding(p, ring);
    ASSERT_EQ(distance < d ? -1 : 0, winding) << p.x << " " << p.y << " at " << distance;
    ++tested;
  }
  EXPECT_GT(tested, 2000);
}

struct OffsetCase {
  const char* name;
  Input input;
  std::vector<double> distances;
  Pt low, high;  // where completeness is sampled
};

std::vector<OffsetCase> OffsetCases() {
  std::vector<OffsetCase> cases;
  cases.push_back(
      {"star", {ClosedPolygon(StarPolygon(11, 40, 3, 10)), {}}, {0.2, 1.0, 2.5, 6.0}, {-14, -14}, {14, 14}});
  cases.push_back(
      {"clockwise star", {ClosedPolygon(Reversed(StarPolygon(12, 25, 1, 10))), {}}, {0.5, 3.0}, {-14, -14}, {14, 14}});
  cases.push_back(
      {"rectangle with island", {ClosedPolygon(Rectangle(0, 0, 20, 10)), {}}, {0.5, 2.0, 4.5}, {-6, -6}, {26, 16}});
  const std::vector<Seg> island = ClosedPolygon(Reversed(Rectangle(8, 3, 12, 7)));
  cases.back().input.segs.insert(cases.back().input.segs.end(), island.begin(), island.end());
  cases.push_back({"open chain and points",
                   {OpenPolyline({{0, 0}, {6, 0}, {6, 4}, {2, 5}, {3, 1}}), {{10, 2}, {-3, 3}, {3, 3}}},
                   {0.3, 1.2, 4.0},
                   {-8, -8},
                   {16, 12}});
  cases.push_back({"collinear chain", {OpenPolyline({{0, 0}, {2, 0}, {5, 0}, {9, 0}}), {}}, {1.0}, {-3, -3}, {12, 3}});
  cases.push_back({"points only", {{}, {{0, 0}, {3, 0}, {1, 2}, {7, 7}}}, {0.7, 2.0, 5.0}, {-7, -7}, {14, 14}});
  cases.push_back(
      {"figure eight", {ClosedPolygon({{0, 0}, {10, 10}, {10, 0}, {0, 10}}), {}}, {0.5, 2.0}, {-4, -4}, {14, 14}});
  // Crossing and touching segments are split where they meet.
  Input soup;
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> coordinate(0, 10);
  for (int32_t i = 0; i < 40; ++i)
    soup.segs.push_back({{coordinate(rng), coordinate(rng)}, {coordinate(rng), coordinate(rng)}});
  soup.segs.push_back({{0, 5}, {10, 5}});
  soup.segs.push_back({{5, 5}, {5, 8}});
  soup.segs.push_back({{2, 5}, {7, 5}});
  cases.push_back({"segment soup", soup, {0.1, 0.7}, {-2, -2}, {12, 12}});
  return cases;
}

TEST(VroniOffset, CurvesLieAtTheirDistanceAndAreComplete) {
  uint32_t seed = 100;
  for (const OffsetCase& c : OffsetCases()) {
    SCOPED_TRACE(c.name);
    Context context;
    Load(context.get(), c.input);
    ASSERT_EQ(0, StandardComputeVD(context.get()));
    for (double d : c.distances) {
      SCOPED_TRACE(d);
      const std::vector<Curve> curves = Offsets(context.get(), d, true, true);
      ASSERT_FALSE(curves.empty());
      ExpectAtDistance(context.get(), curves, c.input, d, SnapTolerance(c.input));
      ExpectComplete(context.get(), curves, c.input, d, c.low, c.high, ++seed);
    }
  }
}

// Arcs about points turn clockwise, by a half turn at most.
TEST(VroniOffset, ArcsAreClockwiseHalfTurnsAtMost) {
  Context context;
  Load(context.get(), {ClosedPolygon(StarPolygon(21, 30, 2, 10)), {{20, 0}}});
  ASSERT_EQ(0, StandardComputeVD(context.get()));
  int32_t arcs = 0;
  for (const Curve& curve : Offsets(context.get(), 1.5, true, true)) {
    for (size_t k = 0; k < curve.elements.size(); ++k) {
      const VRONIKITOFFSETELEMENT_t& e = curve.elements[k];
      const VRONIKITOFFSETELEMENT_t& next = curve.elements[(k + 1) % curve.elements.size()];
      EXPECT_TRUE(e.kind == VRONIKIT_PIECE_LINE || e.kind == VRONIKIT_PIECE_POINT_ARC);
      if (e.kind != VRONIKIT_PIECE_POINT_ARC || std::hypot(next.x - e.x, next.y - e.y) < 1e-8) continue;
      const Pt c = PointSite(context.get(), e.site);
      EXPECT_LE(ClockwiseSweep(c, {e.x, e.y}, {next.x, next.y}), kPi + 1e-9);
      EXPECT_NEAR(1.5, std::hypot(e.x - c.x, e.y - c.y), 1e-9);
      ++arcs;
    }
  }
  EXPECT_GT(arcs, 4);
}

// A point h above a long segment: the curve at d (between h / 2 and the
// segment's end) turns about the point by 2 pi - 2 acos((h - d) / d) on the
// far side, split into equal arcs of a half turn at most. The walk round
// the point's cell takes wide steps along the frame, so an arc's sweep
// bound that is no bound shows as one arc of more than a half turn.
TEST(VroniOffset, ArcsAboutAPointSplitBeyondAHalfTurn) {
  const struct {
    double h, d;
    size_t arcs;
  } cases[] = {{1.0, 0.55, 2}, {1.0, 0.75, 2}, {2.0, 1.95, 2}, {1.0, 1.5, 1}, {4.0, 2.5, 2}, {1.0, 3.0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.d);
    Context context;
    Load(context.get(), {{{{-20, 0}, {20, 0}}}, {{0, c.h}}});
    ASSERT_EQ(0, StandardComputeVD(context.get()));
    const double expected = 2 * kPi - 2 * std::acos((c.h - c.d) / c.d);
    for (bool left : {true, false}) {
      size_t arcs = 0;
      double sweep = 0;
      for (const Curve& curve : Offsets(context.get(), c.d, left, !left)) {
        for (size_t k = 0; k < curve.elements.size(); ++k) {
          const VRONIKITOFFSETELEMENT_t& e = curve.elements[k];
          const VRONIKITOFFSETELEMENT_t& next = curve.elements[(k + 1) % curve.elements.size()];
          if (e.kind != VRONIKIT_PIECE_POINT_ARC) continue;
          const Pt centre = PointSite(context.get(), e.site);
          if (std::hypot(centre.x, centre.y - c.h) > 1e-9) continue;
          const double arc = ClockwiseSweep(centre, {e.x, e.y}, {next.x, next.y});
          EXPECT_LE(arc, kPi + 1e-9);
          sweep += arc;
          ++arcs;
        }
      }
      EXPECT_EQ(c.arcs, arcs);
      EXPECT_NEAR(expected, sweep, 1e-9);
    }
  }
}

TEST(VroniOffset, AreasMatchClosedForms) {
  struct AreaCase {
    const char* name;
    std::vector<Pt> polygon;  // counter-clockwise
    double d;
    bool left;
    double area;  // signed, of all curves
  };
  // Convex: outer offset area A + P d + pi d^2, clockwise.
  const std::vector<Pt> hexagon = {{0, 0}, {4, -1}, {7, 1}, {7, 4}, {3, 6}, {-1, 3}};
  const double hexArea = RingArea(hexagon);
  double hexPerimeter = 0;
  for (const Seg& s : ClosedPolygon(hexagon)) hexPerimeter += std::hypot(s.b.x - s.a.x, s.b.y - s.a.y);
  const std::vector<AreaCase> cases = {
      {"rectangle inside", Rectangle(0, 0, 10, 4), 1.5, true, (10 - 3.0) * (4 - 3.0)},
      {"rectangle outside", Rectangle(0, 0, 10, 4), 2.0, false, -(40 + 28 * 2.0 + kPi * 4.0)},
      {"hexagon outside", hexagon, 1.25, false, -(hexArea + hexPerimeter * 1.25 + kPi * 1.25 * 1.25)},
      {"far beyond the frame", Rectangle(0, 0, 1, 1), 1000.0, false, -(1 + 4 * 1000.0 + kPi * 1e6)},
      {"rectangle inside, too far", Rectangle(0, 0, 10, 4), 2.5, true, 0.0},
  };
  for (const AreaCase& c : cases) {
    SCOPED_TRACE(c.name);
    Context context;
    AddSegments(context.get(), ClosedPolygon(c.polygon));
    ASSERT_EQ(0, StandardComputeVD(context.get()));
    double area = 0;
    for (const Curve& curve : Offsets(context.get(), c.d, c.left, !c.left)) area += CurveArea(context.get(), curve);
    EXPECT_NEAR(c.area, area, 1e-9 * std::max(1.0, std::fabs(c.area)));
  }
}

TEST(VroniOffset, IsolatedPointGivesAClockwiseCircle) {
  Context context;
  ASSERT_EQ(0, VroniKitAddPoint(context.get(), 2, 3));
  ASSERT_EQ(0, StandardComputeVD(context.get()));
  for (bool left : {true, false}) {
    const std::vector<Curve> curves = Offsets(context.get(), 1.5, left, !left);
    ASSERT_EQ(1u, curves.size());
    EXPECT_EQ(2u, curves[0].elements.size());
    for (const auto& e : curves[0].elements) EXPECT_EQ(VRONIKIT_PIECE_POINT_ARC, e.kind);
    EXPECT_NEAR(-kPi * 2.25, CurveArea(context.get(), curves[0]), 1e-12);
  }
}

// Left curves of a counter-clockwise polygon lie inside it and run
// counter-clockwise; right curves lie outside and run clockwise. Inside a
// square with four thin spikes whose tips lie 1 from its centre, the curve
// at 0.9 round the centre is four arcs about the tips alone: only their
// sides place it.
TEST(VroniOffset, SidesSelectCurves) {
  const std::vector<Pt> spiked{{-10, -10}, {-0.05, -10}, {0, -1},  {0.05, -10}, {10, -10}, {10, -0.05},
                               {1, 0},     {10, 0.05},   {10, 10}, {0.05, 10},  {0, 1},    {-0.05, 10},
                               {-10, 10},  {-10, 0.05},  {-1, 0},  {-10, -0.05}};
  const struct {
    std::vector<Pt> polygon;
    double d;
    size_t arcsOnly;  // inside curves made of point arcs alone
  } cases[] = {{StarPolygon(31, 20, 4, 10), 1.0, 0}, {spiked, 0.9, 1}};
  for (const auto& c : cases) {
    Context context;
    AddSegments(context.get(), ClosedPolygon(c.polygon));
    ASSERT_EQ(0, StandardComputeVD(context.get()));
    const std::vector<Curve> inside = Offsets(context.get(), c.d, true, false);
    ASSERT_FALSE(inside.empty());
    size_t arcsOnly = 0;
    for (const Curve& curve : inside) {
      EXPECT_GT(CurveArea(context.get(), curve), 0);
      for (const Pt& p : SampleCurve(context.get(), curve, 2)) EXPECT_EQ(1, Winding(p, c.polygon));
      arcsOnly += std::all_of(curve.elements.begin(), curve.elements.end(),
                              [](const VRONIKITOFFSETELEMENT_t& e) { return e.kind == VRONIKIT_PIECE_POINT_ARC; });
    }
    EXPECT_EQ(c.arcsOnly, arcsOnly);
    const std::vector<Curve> outside = Offsets(context.get(), c.d, false, true);
    ASSERT_EQ(1u, outside.size());
    EXPECT_LT(CurveArea(context.get(), outside[0]), 0);
    for (const Pt& p : SampleCurve(context.get(), outside[0], 2)) EXPECT_EQ(0, Winding(p, c.polygon));
    EXPECT_EQ(inside.size() + 1, Offsets(context.get(), c.d, true, true).size());
  }
}

// An open chain's curve holds pieces on both sides: it is given for either.
// Its caps are single half-turn arcs from one side of the chain to the other.
TEST(VroniOffset, OpenChainCurveServesBothSides) {
  Context context;
  AddSegments(context.get(), {{{0, 0}, {10, 0}}});
  ASSERT_EQ(0, StandardComputeVD(context.get()));
  for (bool left : {true, false}) {
    const std::vector<Curve> curves = Offsets(context.get(), 2.0, left, !left);
    ASSERT_EQ(1u, curves.size());
    EXPECT_NEAR(-(40 + kPi * 4), CurveArea(context.get(), curves[0]), 1e-9);
    ASSERT_EQ(4u, curves[0].elements.size());
    int32_t caps = 0;
    for (size_t k = 0; k < 4; ++k) {
      const VRONIKITOFFSETELEMENT_t& e = curves[0].elements[k];
      const VRONIKITOFFSETELEMENT_t& next = curves[0].elements[(k + 1) % 4];
      if (e.kind != VRONIKIT_PIECE_POINT_ARC) continue;
      EXPECT_NEAR(0.0, e.x - next.x, 1e-12);
      EXPECT_NEAR(4.0, std::fabs(e.y - next.y), 1e-12);
      ++caps;
    }
    EXPECT_EQ(2, caps);
  }
}

TEST(VroniOffset, SeveralDistancesAppendInOrder) {
  Context context;
  AddSegments(context.get(), ClosedPolygon(Rectangle(0, 0, 10, 10)));
  ASSERT_EQ(0, StandardComputeVD(context.get()));
  VroniKitClearOffsets(context.get());
  EXPECT_EQ(4, API_ComputeOff(context.get(), 1.0, 1.0, 6, true, false));  // 5 and 6 leave nothing
  const std::vector<Curve> curves = ReadCurves(context.get());
  ASSERT_EQ(4u, curves.size());
  for (size_t i = 0; i < curves.size(); ++i) {
    const double side = 10 - 2.0 * (i + 1);
    EXPECT_NEAR(side * side, CurveArea(context.get(), curves[i]), 1e-9);
  }
  // Without clearing, the next request appends.
  EXPECT_EQ(1, API_ComputeOff(context.get(), 1.0, 0, 1, false, true));
  EXPECT_EQ(5, VroniKitOffsetCurveCount(context.get()));
  VroniKitClearOffsets(context.get());
  EXPECT_EQ(0, VroniKitOffsetCurveCount(context.get()));
  EXPECT_EQ(0, VroniKitOffsetElementCount(context.get()));
}

// What the offsets of a diagram keep for its later offsets goes with it: a
// context offset on one input and then loaded with another of as many sites
// offsets as a fresh context does. A flat rectangle then a taller one: as
// many edges, inner clearances twice the share of the box. A point within
// four far off and then within four close by: its circle at 1 is gone. A
// rectangle then the same one clockwise: the same edges, each between
// segments on the other side of the left segment's line.
TEST(VroniOffset, ReusedContextOffsetsAsAFreshOne) {
  const struct {
    const char* name;
    Input first, second;
    std::vector<double> distances;
  } cases[] = {
      {"rectangles",
       {ClosedPolygon(Rectangle(0, 0, 10, 4)), {}},
       {ClosedPolygon(Rectangle(0, 0, 10, 8)), {}},
       {1.0, 3.0, 3.9}},
      {"rectangle turned round",
       {ClosedPolygon(Rectangle(0, 0, 10, 4)), {}},
       {ClosedPolygon(Reversed(Rectangle(0, 0, 10, 4))), {}},
       {1.0, 1.5}},
      {"points",
       {{}, {{0, 0}, {10, 0}, {0, 10}, {10, 10}, {5, 5}, {3, 3}, {7, 3}, {7, 7}, {3, 7}}},
       {{}, {{0, 0}, {10, 0}, {0, 10}, {10, 10}, {5, 5}, {4.8, 4.8}, {5.2, 4.8}, {5.2, 5.2}, {4.8, 5.2}}},
       {1.0, 0.1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Context reused;
    Load(reused.get(), c.first);
    ASSERT_EQ(0, StandardComputeVD(reused.get()));
    ASSERT_FALSE(Offsets(reused.get(), c.distances[0], true, true).empty());
    const int32_t edges = VroniKitEdgeCount(reused.get());
    VroniKitResetContext(reused.get());
    Context fresh;
    for (VRONICONTEXT_t* context : {reused.get(), fresh.get()}) {
      Load(context, c.second);
      ASSERT_EQ(0, StandardComputeVD(context));
    }
    ASSERT_EQ(edges, VroniKitEdgeCount(reused.get()));
    for (double d : c.distances) {
      SCOPED_TRACE(d);
      const std::vector<Curve> expected = Offsets(fresh.get(), d, true, true);
      const std::vector<Curve> got = Offsets(reused.get(), d, true, true);
      ASSERT_FALSE(expected.empty());
      ASSERT_EQ(expected.size(), got.size());
      for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(expected[i].elements.size(), got[i].elements.size());
        for (size_t k = 0; k < got[i].elements.size(); ++k) {
          EXPECT_EQ(expected[i].elements[k].x, got[i].elements[k].x);
          EXPECT_EQ(expected[i].elements[k].y, got[i].elements[k].y);
        }
      }
    }
  }
}

// A circle loaded as four arcs: the chords stay within the tolerance, so do the offsets.
TEST(VroniOffset, ArcInputIsFollowedWithinTheTolerance) {
  const double tol = 1e-3, radius = 10;
  Context context;
  const Pt c{1, 2};
  for (int32_t q = 0; q < 4; ++q) {
    const double a0 = q * kPi / 2, a1 = (q + 1) * kPi / 2;
    ASSERT_EQ(0, VroniKitAddArc(context.get(), c.x + radius * std::cos(a0), c.y + radius * std::sin(a0),
                                c.x + radius * std::cos(a1), c.y + radius * std::sin(a1), c.x, c.y, 1));
  }
  ASSERT_EQ(0, StandardComputeVD(context.get(), tol));
  VRONIKITREPORT_t report{};
  ASSERT_EQ(0, VroniKitGetReport(context.get(), &report));
  EXPECT_GT(report.chordCount, 4 * 10);
  EXPECT_EQ(4, VroniKitArcCount(context.get()));
  for (int32_t i = 0; i < VroniKitSegmentCount(context.get()); ++i) {
    VRONIKITSEGMENT_t s{};
    ASSERT_EQ(0, VroniKitGetSegment(context.get(), i, &s));
    const Pt a = PointSite(context.get(), s.startPoint), b = PointSite(context.get(), s.endPoint);
    EXPECT_NEAR(radius, std::hypot(a.x - c.x, a.y - c.y), 1e-8);
    EXPECT_LE(radius - std::hypot(0.5 * (a.x + b.x) - c.x, 0.5 * (a.y + b.y) - c.y), tol);
  }
  for (double d : {3.0, -3.0}) {
    for (const Curve& curve : Offsets(context.get(), std::fabs(d), d > 0, d < 0)) {
      for (const Pt& p : SampleCurve(context.get(), curve, 3)) {
        EXPECT_NEAR(radius - d, std::hypot(p.x - c.x, p.y - c.y), tol);
      }
    }
  }
}

TEST(VroniOffset, BadRequests) {
  ScopedErrorRecorder errors;
  EXPECT_EQ(-9, API_ComputeOff(nullptr, 1, 0, 1, true, true));
  Context context;
  AddSegments(context.get(), ClosedPolygon(Rectangle(0, 0, 10, 10)));
  EXPECT_EQ(-1, API_ComputeOff(context.get(), 1, 0, 1, true, true));  // no diagram yet
  ASSERT_EQ(0, StandardComputeVD(context.get()));
  const std::vector<double> distances = {0.0, -1.0, NAN, INFINITY};
  for (double d : distances) EXPECT_EQ(-2, API_ComputeOff(context.get(), d, 0, 1, true, true));
  EXPECT_EQ(-2, API_ComputeOff(context.get(), 1, NAN, 1, true, true));
  EXPECT_EQ(-2, API_ComputeOff(context.get(), 1, 0, 0, true, true));
  EXPECT_EQ(0, VroniKitOffsetCurveCount(context.get()));
  EXPECT_EQ(std::vector<int32_t>({-9, -1, -2, -2, -2, -2, -2, -2}), errors.Codes());
}

}  // namespace
