/*
 * Fills small region trees with spiral passes and checks the tags, points, heights and order of
 * what comes back, along with the status codes for bad input. Most tests build a Region, set
 * fields of Settings, call Fill and flatten the node's pass groups with Passes; the others call
 * the centre, point count, helix and inward spiral functions directly. Two independent references
 * back the checks: a spiral rebuilt from its formula and clipped by Clipper, and a phase test that
 * tells whether a point lies on the spiral. Fill writes the centre back into its Settings, so a
 * reused Settings carries state from one run to the next.
 */
#include <gtest/gtest.h>

#include <polyclipping/clipper.hpp>

#include <cmath>
#include <numbers>
#include <vector>

#include "bslist.h"
#include "error_recorder.h"
#include "region_fixture.h"
#include "ring.h"
#include "taspiral.h"
#include "trace_fixture.h"
#include "tracenest.h"

namespace {

constexpr double kPi = std::numbers::pi;

// A region tree whose nodes own their traces: a boundary, its islands and,
// per island, the regions inside it.
struct Region {
  // Takes over the boundary trace, so a test must not free it. EXPECT is used because a fatal
  // ASSERT needs a function returning void, which a constructor is not.
  explicit Region(TRACE_t* boundary) { EXPECT_EQ(TraceNestCreate(boundary, &root), 0); }
  ~Region() { TraceNestListFree(&root); }
  Region(const Region&) = delete;
  Region& operator=(const Region&) = delete;
  TRACENEST_t* AddIsland(TRACE_t* loop) { return AddChild(loop, root); }
  // Static so that a region can be hung under an island as well as under the root; levels
  // alternate between material and island.
  static TRACENEST_t* AddChild(TRACE_t* loop, TRACENEST_t* parent) {
    TRACENEST_t* node = nullptr;
    EXPECT_EQ(TraceNestCreate(loop, &node), 0);
    (void)BsListAppend(node, &parent->children);
    return node;
  }
  TRACENEST_t* root = nullptr;
};

// The points are a copy, while trace is only borrowed from the tree. A PassNode kept across
// another fill of the same tree should be read through its points alone.
struct PassNode {
  int32_t tag;
  std::vector<POINT3_t> points;
  const TRACE_t* trace;
};

// The nodes of every group of the node, in order.
std::vector<PassNode> Passes(const TRACENEST_t* node) {
  // Flattening drops the borders between groups; tests that care about groups walk passGroups
  // themselves. In the result, tag 102 marks a link along a loop, 101 a spiral piece and 119 a
  // first piece that carries a lead-in circle.
  std::vector<PassNode> all;
  (void)TraceListForEach(node->passGroups, [&](TRACEGROUP_t* group) {
    (void)TraceListForEach(group->traces, [&](TRACELISTNODE_t* item) {
      all.push_back({item->tag, TracePositions(item->trace), item->trace});
    });
  });
  return all;
}

// Measures in XY only and does not add a closing side, so a closed loop gives its full perimeter
// only if its last point repeats the first. Fewer than two points give 0.
double PolylineLength(const std::vector<POINT3_t>& points) {
  double length = 0;
  for (size_t i = 1; i < points.size(); ++i) {
    length += std::hypot(points[i].x - points[i - 1].x, points[i].y - points[i - 1].y);
  }
  return length;
}

// The unclipped spiral as the pattern defines it, built here on its own.
std::vector<POINT3_t> ReferenceSpiral(double tol, int32_t turns, double step, POINT3_t centre, double sign) {
  std::vector<POINT3_t> points;
  for (int32_t turn = 0; turn < turns; ++turn) {
    // t is the radius at which the turn starts. It is 0 on the first turn, so the tolerance branch
    // below also keeps the division by t from being reached with zero.
    const double t = turn * step;
    // With this angle the chord's sagitta, about t * w * w / 8, comes to tol / 2. For tol 0.01 and
    // t 10, w is 0.0632 and 2 pi / w is 99.3, giving 100 points; the fixed 0.1 pi gives 20 + 1 =
    // 21.
    const double w = tol >= t ? 0.1 * kPi : 2 * std::sqrt(t * tol) / t;
    const int32_t k = static_cast<int32_t>(std::floor(2 * kPi / w)) + 1;
    for (int32_t j = 0; j < k; ++j) {
      const double a = sign * 2 * kPi * j / k;
      // The radius grows evenly with the angle, and j stops at k - 1, so the point at angle 0 and
      // radius t + step comes from the next turn. The last turn therefore ends one point short of
      // a full revolution.
      const double r = t + step * j / k;
      points.push_back({centre.x + r * std::cos(a), centre.y + r * std::sin(a), 0});
    }
  }
  return points;
}

// Clipper's length of the open path inside the loops (even-odd).
double ClipperInsideLength(const std::vector<POINT3_t>& path, const std::vector<const TRACE_t*>& loops) {
  // Clipper works on integers, so coordinates are rounded to a grid of 1e-6; 50 becomes 5e7. The
  // length is divided by the same factor at the end.
  constexpr double scale = 1e6;
  auto toPath = [&](const std::vector<POINT3_t>& points) {
    ClipperLib::Path p;
    for (const POINT3_t& point : points) {
      p.emplace_back(static_cast<ClipperLib::cInt>(std::llround(point.x * scale)),
                     static_cast<ClipperLib::cInt>(std::llround(point.y * scale)));
    }
    return p;
  };
  ClipperLib::Clipper clipper;
  // The false marks the path as open. Clipper accepts open paths only as subject, and it needs the
  // PolyTree form of Execute to return them.
  clipper.AddPath(toPath(path), ClipperLib::ptSubject, false);
  for (const TRACE_t* loop : loops) clipper.AddPath(toPath(TracePositions(loop)), ClipperLib::ptClip, true);
  ClipperLib::PolyTree tree;
  // Under even-odd filling a point in an island lies within two loops and counts as outside, so
  // the loops' directions do not matter.
  clipper.Execute(ClipperLib::ctIntersection, tree, ClipperLib::pftEvenOdd, ClipperLib::pftEvenOdd);
  ClipperLib::Paths open;
  ClipperLib::OpenPathsFromPolyTree(tree, open);
  double length = 0;
  for (const ClipperLib::Path& p : open) {
    for (size_t i = 1; i < p.size(); ++i) {
      length += std::hypot(static_cast<double>(p[i].X - p[i - 1].X), static_cast<double>(p[i].Y - p[i - 1].Y));
    }
  }
  return length / scale;
}

// Angle of p about c, and the winding turn of three points about c.
double AngleAbout(const POINT3_t& c, const POINT3_t& p) { return std::atan2(p.y - c.y, p.x - c.x); }

// |r / step - winding turns| from the nearest whole number: 0 on the spiral.
double SpiralPhaseError(const POINT3_t& c, const POINT3_t& p, double step, double sign) {
  // A clockwise spiral is mirrored by the sign, and the angle is brought into 0 to 2 pi. If
  // rounding turns an angle of 0 into almost 2 pi, the phase shifts by one whole turn, which the
  // rounding below absorbs.
  double a = sign * AngleAbout(c, p);
  if (a < 0) a += 2 * kPi;
  // On the spiral r = step * (n + a / 2 pi). With step 2, a point at radius 2.5 and angle pi / 2
  // gives 1.25 - 0.25 = 1, so the error is 0. The error is a fraction of a step; multiply by step
  // for a radial distance.
  const double phase = std::hypot(p.x - c.x, p.y - c.y) / step - a / (2 * kPi);
  return std::fabs(phase - std::round(phase));
}

// Defaults for one fill. The centre is both input and output, and count and lead are borrowed
// pointers that must stay valid until Fill returns.
struct Settings {
  double tol = 0.01;
  double centreCircle = 0;
  POINT3_t centre{0, 0, 0};
  int32_t centreGiven = 1;
  int32_t direction = 0;
  int32_t cutMethod = 0;
  int32_t boundaryPasses = 0;
  const int32_t* count = nullptr;
  double step = 2;
  const double* lead = nullptr;
};

// Takes the settings by non-const reference because the call writes the centre back, its z
// included.
int32_t Fill(Settings& s, TRACENEST_t* regions, double z = 0) {
  return TaSpiralPasses(s.tol, z, s.centreCircle, &s.centre, s.centreGiven, s.direction, s.cutMethod,
                        s.boundaryPasses, s.count, s.step, s.lead, regions);
}

}  // namespace

TEST(TaSpiral, RevolutionsAndOuterRadius) {
  // A 12-gon of radius 30 about the origin: the farthest vertex lies 30 away.
  struct Case {
    int32_t count;
    bool withCount;
    double radius;
    double step;
    int32_t turns;
    double stepOut;
    double outer;
  };
  // With a count, the step is derived and the step passed in is overwritten: 30 / 3 = 10, and
  // counts of 0 or -4 act as 1. Without one, the turns are trunc(radius / step) + 1: 10 / 4 gives
  // 3 turns reaching 12, while an exact 12 / 4 still adds a turn, giving 4 and 16.
  const Case cases[] = {
      {3, true, 30, 0, 3, 10, 30},  {0, true, 30, 5, 1, 30, 30},  {-4, true, 30, 5, 1, 30, 30},
      {0, false, 10, 4, 3, 4, 12},  {0, false, 12, 4, 4, 4, 16},  {0, false, 10, 30, 1, 30, 30},
  };
  for (const Case& c : cases) {
    Region region(PolygonTrace(0, 0, c.radius, 12, true));
    POINT3_t centre{0, 0, 7};
    int32_t turns = 0;
    double outer = 0, step = c.step;
    ASSERT_EQ(TaSpiralCentreAndTurns(region.root, c.withCount ? &c.count : nullptr, &turns, &outer, &step, &centre, 1),
              0);
    EXPECT_EQ(turns, c.turns) << c.radius << " " << c.step;
    EXPECT_NEAR(step, c.stepOut, 1e-9);
    EXPECT_NEAR(outer, c.outer, 1e-9);
    EXPECT_EQ(centre.z, 7);
  }
}

TEST(TaSpiral, PointsPerTurnFollowTheTolerance) {
  struct Case {
    double tol, radius;
    int32_t status, count;
  };
  // A radius equal to the tolerance still takes the fixed 21 points; the formula would give only 4
  // there. In the refused row with 1e-30 and 1e10 the count would be about 3e20, far beyond
  // int32_t.
  const Case cases[] = {{0.01, 0, 0, 21},   {0.01, 0.01, 0, 21}, {0.01, 10, 0, 100}, {0.01, 100, 0, 315},
                        {0, 10, -2, 0},     {-1, 10, -2, 0},     {NAN, 10, -2, 0},   {1e-30, 1e10, -2, 0},
                        {0.01, INFINITY, -2, 0}};
  for (const Case& c : cases) {
    int32_t count = 0;
    EXPECT_EQ(TaSpiralPointsPerTurn(c.tol, c.radius, &count), c.status) << c.tol << " " << c.radius;
    if (c.status == 0) {
      EXPECT_EQ(count, c.count) << c.tol << " " << c.radius;
    }
  }
}

TEST(TaSpiral, FirstRevolutionHasTwentyOnePointsFromTheCentre) {
  // A region far larger than one step: the first piece starts at the centre
  // and its first 21 points lie 2 pi / 21 apart at growing radius.
  Region region(RectangleTrace(-50, -50, 50, 50, true));
  Settings s;
  s.step = 4;
  ASSERT_EQ(Fill(s, region.root), 0);
  const std::vector<PassNode> passes = Passes(region.root);
  ASSERT_FALSE(passes.empty());
  const std::vector<POINT3_t>& first = passes[0].points;
  // Exactly 21 points means the first pass stops with its own revolution and does not run on into
  // the second.
  ASSERT_EQ(first.size(), 21u);
  for (int32_t j = 0; j < 21; ++j) {
    const double a = 2 * kPi * j / 21;
    const double r = 4.0 * j / 21;
    ExpectPointNear(first[j], {r * std::cos(a), r * std::sin(a), 0}, 1e-12);
  }
  // The second revolution, a pass of its own with no link before it,
  // repeats the last point and then starts at angle 0 one step out.
  ASSERT_GT(passes.size(), 1u);
  EXPECT_EQ(passes[1].tag, 101);
  ASSERT_GT(passes[1].points.size(), 2u);
  ExpectPointNear(passes[1].points[0], first.back(), 0);
  ExpectPointNear(passes[1].points[1], {4, 0, 0}, 1e-12);
}

TEST(TaSpiral, WindingAndDirectionByCutMethod) {
  struct Case {
    int32_t cutMethod, direction;
    double sign;
  };
  // For cut methods 0 and 1 the inward direction flips the winding; method 2 winds
  // counter-clockwise either way.
  const Case cases[] = {{0, 0, 1}, {0, 1, -1}, {1, 0, -1}, {1, 1, 1}, {2, 0, 1}, {2, 1, 1}};
  for (const Case& c : cases) {
    Region region(RectangleTrace(-20, -20, 20, 20, true));
    Settings s;
    s.cutMethod = c.cutMethod;
    s.direction = c.direction;
    ASSERT_EQ(Fill(s, region.root), 0);
    const std::vector<PassNode> passes = Passes(region.root);
    ASSERT_FALSE(passes.empty());
    // The cross products add up to twice the area swept about the origin, positive when
    // counter-clockwise. The radial sum shows whether the pieces lead outwards or inwards.
    double turning = 0, radial = 0;
    for (const PassNode& pass : passes) {
      // Links follow the region's loops, so their turning and radius say nothing about the spiral.
      if (pass.tag == 102) continue;
      for (size_t i = 1; i < pass.points.size(); ++i) {
        const POINT3_t& a = pass.points[i - 1];
        const POINT3_t& b = pass.points[i];
        turning += a.x * b.y - a.y * b.x;
        radial += std::hypot(b.x, b.y) - std::hypot(a.x, a.y);
      }
    }
    EXPECT_EQ(turning > 0 ? 1.0 : -1.0, c.sign) << c.cutMethod << " " << c.direction;
    EXPECT_EQ(radial > 0, c.direction == 0) << c.cutMethod << " " << c.direction;
  }
}

TEST(TaSpiral, PassesLieOnTheSpiralInsideTheRegionWithClipperLength) {
  // A square with two islands, off-centre: pieces on the spiral, one step
  // apart, inside the region; links on the loops join piece ends; the length
  // inside matches Clipper's clipping of the same unclipped spiral.
  for (const int32_t cutMethod : {0, 1}) {
    Region region(RectangleTrace(-30, -20, 26, 24, true));
    TRACE_t* island1 = RectangleTrace(5, 5, 14, 12, false);
    TRACE_t* island2 = PolygonTrace(-12, -6, 5, 9, false);
    region.AddIsland(island1);
    region.AddIsland(island2);
    Settings s;
    s.step = 1.5;
    s.cutMethod = cutMethod;
    s.centre = {1, 2, 0};
    ASSERT_EQ(Fill(s, region.root, 3), 0);
    EXPECT_EQ(s.centre.x, 1);
    EXPECT_EQ(s.centre.y, 2);
    EXPECT_EQ(s.centre.z, 3);
    const double sign = cutMethod == 1 ? -1 : 1;
    const std::vector<PassNode> passes = Passes(region.root);
    ASSERT_GT(passes.size(), 10u);
    double inside = 0;
    int32_t pieces = 0;
    for (size_t i = 0; i < passes.size(); ++i) {
      const PassNode& pass = passes[i];
      for (const POINT3_t& p : pass.points) EXPECT_EQ(p.z, 3);
      // Only neighbours of a link must meet end to end. Two spiral pieces in a row may leave a gap
      // between them, so they are not compared.
      if (i > 0 && (pass.tag == 102 || passes[i - 1].tag == 102)) {
        ExpectPointNear(pass.points.front(), passes[i - 1].points.back(), 1e-9, "link joins");
      }
      if (pass.tag == 102) {
        // Every link point must lie on the boundary or an island, hence a distance of practically
        // zero to the closest loop.
        for (const POINT3_t& p : pass.points) {
          double distance = 1e10;
          ASSERT_EQ(TraceNestClosestTrace(&p, region.root, region.root->children, nullptr, nullptr, &distance, nullptr,
                                          nullptr, nullptr, nullptr, nullptr),
                    0);
          EXPECT_LT(distance, 1e-9) << p.x << " " << p.y;
        }
        continue;
      }
      // The centre (1, 2) lies in material, so the first piece starts there and has the lead-in
      // tag; a piece after it is plain.
      EXPECT_EQ(pass.tag, i == 0 ? 119 : 101);
      ++pieces;
      inside += PolylineLength(pass.points);
      for (const POINT3_t& p : pass.points) {
        // Cut ends lie on chords rather than on the true curve, so a radial error of 2 * tol is
        // allowed. Divided by the step to match the phase it is 0.02 / 1.5 = 0.0133.
        EXPECT_LT(SpiralPhaseError(s.centre, p, s.step, sign), 2 * s.tol / s.step + 1e-9) << p.x << " " << p.y;
        int32_t where = 0;
        ASSERT_EQ(TraceNestLocatePointInRegion(&p, region.root, region.root->children, &where), 0);
        // Pieces cut at a loop end on that loop, so the test rules out only the outside result, 0.
        EXPECT_NE(where, 0) << p.x << " " << p.y;
      }
    }
    // trunc(R / step) + 1 revolutions, R the farthest vertex from the centre.
    const int32_t turns = static_cast<int32_t>(std::hypot(31, 22) / 1.5) + 1;
    // From (1, 2) the farthest vertices are (-30, -20) and (-30, 24), 38.01 away. That is 25.3
    // steps, hence 26 revolutions in the reference.
    const double expected =
        ClipperInsideLength(ReferenceSpiral(s.tol, turns, s.step, {1, 2, 0}, sign), {region.root->trace, island1, island2});
    // The allowance grows with the number of pieces: one tol for each of a piece's two ends.
    EXPECT_NEAR(inside, expected, pieces * 2 * s.tol);
  }
}

TEST(TaSpiral, LeadInCircleOnOutwardSpiralsOnly) {
  const double given = 0.8;
  struct Case {
    int32_t direction;
    int32_t cutMethod;
    const double* lead;
    double radius;  // 0: no circle
  };
  // Without a given lead the circle's radius is 1 for the default step of 2; a given value
  // replaces it. Inward spirals get no circle and their first pass keeps tag 101.
  const Case cases[] = {{0, 0, nullptr, 1.0}, {0, 1, &given, 0.8}, {1, 0, nullptr, 0}, {1, 1, nullptr, 0}};
  for (const Case& c : cases) {
    Region region(RectangleTrace(-10, -10, 10, 10, true));
    Settings s;
    s.direction = c.direction;
    s.cutMethod = c.cutMethod;
    s.lead = c.lead;
    ASSERT_EQ(Fill(s, region.root, 2), 0);
    TRACELISTNODE_t* first = region.root->passGroups->traces;
    TRACEATTACH_t* attachment = first->trace->attachments;
    if (c.radius == 0) {
      EXPECT_EQ(first->tag, 101);
      EXPECT_EQ(attachment, nullptr);
      continue;
    }
    EXPECT_EQ(first->tag, 119);
    ASSERT_NE(attachment, nullptr);
    EXPECT_EQ(attachment->kind, TRACEATTACH_TRACE);
    const std::vector<POINT3_t> circle = TracePositions(static_cast<const TRACE_t*>(attachment->data));
    ASSERT_EQ(circle.size(), 4u);
    // Starts and ends at the spiral's start; its centre lies r across the
    // first segment, on the side the spiral turns to.
    ExpectPointNear(circle.front(), {0, 0, 2}, 1e-12);
    ExpectPointNear(circle.back(), {0, 0, 2}, 1e-12);
    const std::vector<POINT3_t> spiral = TracePositions(first->trace);
    const double tx = spiral[1].x - spiral[0].x, ty = spiral[1].y - spiral[0].y;
    const double length = std::hypot(tx, ty);
    const double sign = c.cutMethod == 1 ? -1 : 1;
    // (-ty, tx) is the left normal of the first segment, and the sign turns it to the right for a
    // clockwise spiral. Counter-clockwise with radius 1 the segment points along (0.956, 0.295),
    // so the centre is near (-0.295, 0.956).
    const POINT3_t expectedCentre{-ty * sign * c.radius / length, tx * sign * c.radius / length, 2};
    for (const POINT3_t& p : circle) {
      EXPECT_NEAR(std::hypot(p.x - expectedCentre.x, p.y - expectedCentre.y), c.radius, 1e-9);
      EXPECT_EQ(p.z, 2);
    }
    // The centre argument is never moved to the circle's centre.
    EXPECT_EQ(s.centre.x, 0);
    EXPECT_EQ(s.centre.y, 0);
  }
}

TEST(TaSpiral, CentreCircleBecomesAnIslandAboveTheMinimum) {
  for (const double radius : {0.002, 0.0021, 1.5}) {
    // Each radius needs a fresh region because the fill leaves the centre circle in the tree as a
    // child of the root.
    Region region(RectangleTrace(-10, -10, 10, 10, true));
    Settings s;
    s.centreCircle = radius;
    ASSERT_EQ(Fill(s, region.root), 0);
    const int32_t islands = TraceListCount(reinterpret_cast<const TRACELISTNODE_t*>(region.root->children));
    // The limit is strict: a radius of exactly 0.002 adds no island, and the spiral then starts at
    // the centre itself.
    EXPECT_EQ(islands, radius > 0.002 ? 1 : 0) << radius;
    double nearest = 1e9;
    for (const PassNode& pass : Passes(region.root)) {
      for (const POINT3_t& p : pass.points) nearest = std::min(nearest, std::hypot(p.x, p.y));
    }
    if (radius > 0.002) {
      EXPECT_GT(nearest, radius - 1e-9) << radius;
    } else {
      EXPECT_EQ(nearest, 0);
    }
  }
}

TEST(TaSpiral, CentreGivenServesEveryRegionAndEveryRun) {
  // Two squares apart: with the centre given both spirals wind about it and
  // a second run gives the same passes; without it the centre written back
  // is the last region's own.
  auto twoRegions = [](TRACENEST_t** list) {
    TRACENEST_t* a = nullptr;
    TRACENEST_t* b = nullptr;
    EXPECT_EQ(TraceNestCreate(RectangleTrace(0, 0, 10, 10, true), &a), 0);
    EXPECT_EQ(TraceNestCreate(RectangleTrace(20, 0, 30, 10, true), &b), 0);
    (void)BsListAppend(a, list);
    (void)BsListAppend(b, list);
  };
  TRACENEST_t* list = nullptr;
  twoRegions(&list);
  Settings s;
  s.centre = {15, 5, 9};
  std::vector<std::vector<PassNode>> runs;
  // The second run starts from the centre the first wrote back, so equal passes also show that x
  // and y come through unchanged.
  for (int32_t run = 0; run < 2; ++run) {
    ASSERT_EQ(Fill(s, list), 0);
    EXPECT_EQ(s.centre.x, 15);
    EXPECT_EQ(s.centre.y, 5);
    // The 9 set above is replaced by the height given to Fill, here the default 0.
    EXPECT_EQ(s.centre.z, 0);
    for (TRACENEST_t* node : {list, BsListNext(list)}) {
      const std::vector<PassNode> passes = Passes(node);
      ASSERT_FALSE(passes.empty());
      for (const PassNode& pass : passes) {
        if (pass.tag == 102) continue;
        // A radial error of 2 * tol is 0.02 / 2 = 0.01 of a step; the rest is margin.
        for (const POINT3_t& p : pass.points) EXPECT_LT(SpiralPhaseError(s.centre, p, s.step, 1), 0.011);
      }
    }
    runs.push_back(Passes(list));
  }
  ASSERT_EQ(runs[0].size(), runs[1].size());
  for (size_t i = 0; i < runs[0].size(); ++i) ExpectTracePositionsEqual(runs[1][i].points, runs[0][i].points);
  TraceNestListFree(&list);

  twoRegions(&list);
  s.centreGiven = 0;
  ASSERT_EQ(Fill(s, list), 0);
  // The second square spans 20 to 30 and 0 to 10, so its own centre is (25, 5), not the shared
  // (15, 5) used before.
  EXPECT_NEAR(s.centre.x, 25, 0.01);
  EXPECT_NEAR(s.centre.y, 5, 0.01);
  TraceNestListFree(&list);
}

TEST(TaSpiral, IslandsHoldNoPassesAndRegionsInsideThemDo) {
  // The centre inside an island: the first revolutions lie wholly inside it
  // and give nothing; the first kept piece has no link before it. A region
  // inside the island is filled too.
  Region region(RectangleTrace(-20, -20, 20, 20, true));
  TRACENEST_t* island = region.AddIsland(RectangleTrace(-5, -5, 5, 5, false));
  TRACENEST_t* inner = Region::AddChild(RectangleTrace(-3, -3, 3, 3, true), island);
  Settings s;
  ASSERT_EQ(Fill(s, region.root), 0);
  const std::vector<PassNode> outer = Passes(region.root);
  ASSERT_FALSE(outer.empty());
  // A first piece that does not start at the spiral's centre gets the plain tag instead of the
  // lead-in one.
  EXPECT_EQ(outer.front().tag, 101);
  // The island reaches 5 from the centre, so the first kept point lies at least that far out; 4.9
  // leaves a margin.
  EXPECT_GT(std::hypot(outer.front().points.front().x, outer.front().points.front().y), 4.9);
  EXPECT_EQ(island->passGroups, nullptr);
  const std::vector<PassNode> inside = Passes(inner);
  ASSERT_FALSE(inside.empty());
  for (const PassNode& pass : inside) {
    // The larger of |x| and |y| is the distance measured in squares, so 3 is the inner region's
    // edge; links may run exactly on it.
    for (const POINT3_t& p : pass.points) EXPECT_LE(std::max(std::fabs(p.x), std::fabs(p.y)), 3 + 1e-9);
  }
}

TEST(TaSpiral, BoundaryPassesFollowTheSpiral) {
  Region region(RectangleTrace(-10, -10, 10, 10, true));
  region.AddIsland(RectangleTrace(3, 3, 6, 6, false));
  Settings s;
  s.boundaryPasses = 1;
  ASSERT_EQ(Fill(s, region.root), 0);
  // The spiral's group ends with the boundary, then one group per island.
  EXPECT_EQ(TraceListCount(reinterpret_cast<const TRACELISTNODE_t*>(region.root->passGroups)), 2);
  // Lists are circular, so the node before the head is the last one: here the boundary pass that
  // follows the spiral.
  const TRACELISTNODE_t* last = BsListPrev(region.root->passGroups->traces);
  double length = 0;
  TRACEGROUP_t* group = region.root->passGroups;
  length += PolylineLength(TracePositions(last->trace));
  // Four sides of 20. The closing side is counted, so the pass must return to its first point. The
  // island's 12 below is four sides of 3.
  EXPECT_NEAR(length, 80, 1e-9);
  EXPECT_NEAR(PolylineLength(TracePositions(BsListNext(group)->traces->trace)), 12, 1e-9);
}

TEST(TaSpiral, PassesAreReplacedAndBadInputKeepsThem) {
  Region region(RectangleTrace(-10, -10, 10, 10, true));
  Settings s;
  ASSERT_EQ(Fill(s, region.root), 0);
  // A second fill must replace the first one's group, not append another beside it.
  ASSERT_EQ(Fill(s, region.root), 0);
  EXPECT_EQ(TraceListCount(reinterpret_cast<const TRACELISTNODE_t*>(region.root->passGroups)), 1);
  TRACEGROUP_t* before = region.root->passGroups;

  struct Case {
    double tol, step;
    int32_t status;
  };
  // The last two rows hold positive values that fail through size: a step of 1e-300 asks for about
  // 1e301 revolutions, and a tolerance of 1e-30 for about 4e15 points on the second turn.
  const Case cases[] = {{0, 2, -2}, {NAN, 2, -2}, {0.01, 0, -2}, {0.01, -1, -2}, {0.01, 1e-300, -2}, {1e-30, 2, -2}};
  for (const Case& c : cases) {
    // Created anew for each case, so the recorded codes can come only from that case's call.
    ScopedErrorRecorder errors;
    Settings bad;
    bad.tol = c.tol;
    bad.step = c.step;
    EXPECT_EQ(Fill(bad, region.root), c.status) << c.tol << " " << c.step;
    EXPECT_FALSE(errors.Codes().empty());
    // Comparing the pointer shows that the input is refused before the existing passes are
    // dropped.
    EXPECT_EQ(region.root->passGroups, before);
  }
  EXPECT_EQ(TaSpiralPasses(0.01, 0, 0, &s.centre, 1, 0, 0, 0, nullptr, 2, nullptr, nullptr), -2);
  TRACENEST_t* bare = nullptr;
  // A node without a trace gives -9, unlike a missing region list or a boundary with no vertices,
  // which both give -2.
  ASSERT_EQ(TraceNestCreate(nullptr, &bare), 0);
  EXPECT_EQ(TaSpiralPasses(0.01, 0, 0, &s.centre, 1, 0, 0, 0, nullptr, 2, nullptr, bare), -9);
  TraceNestListFree(&bare);
  TRACE_t* empty = nullptr;
  ASSERT_EQ(RingCreate(sizeof(TRACEVERTEX_t), &empty), 0);
  Region hollow(empty);
  EXPECT_EQ(Fill(s, hollow.root), -2);
  EXPECT_EQ(TaSpiralCollectCrossings(nullptr, region.root, nullptr, nullptr), -2);
}

TEST(TaSpiral, SingleHelixAndInwardSpiral) {
  Region region(RectangleTrace(-10, -10, 10, 10, true));
  const POINT3_t centre{1, 2, 5};
  TRACE_t* helix = nullptr;
  ASSERT_EQ(TaSpiralHelixTrace(0.01, 3, 0.5, 4, &centre, 1, region.root, &helix), 0);
  const std::vector<POINT3_t> h = TracePositions(helix);
  // 4 / 0.01 >= 1: 2 pi / (2 sqrt(0.04) / 4) = 62.8..., 63 points a turn.
  ASSERT_EQ(h.size(), 3u * 63 + 1);
  // Three turns of 63 points plus the closing point make 190. The height rises by 0.5 a turn,
  // spread evenly over the points, from 5 to 6.5.
  for (size_t i = 0; i < h.size(); ++i) {
    EXPECT_NEAR(std::hypot(h[i].x - 1, h[i].y - 2), 4, 1e-12);
    EXPECT_NEAR(h[i].z, 5 + 0.5 * static_cast<double>(i) / 63, 1e-12);
  }
  EXPECT_GT(h[1].y, h[0].y);  // counter-clockwise
  // The helix and the inward spiral go to the caller, not into the region tree, so the test frees
  // them itself.
  RingFree(&helix);

  TRACE_t* spiral = nullptr;
  ASSERT_EQ(TaSpiralInwardTrace(0.01, 2, 6, 2, &centre, -1, 0, region.root, &spiral), 0);
  const std::vector<POINT3_t> p = TracePositions(spiral);
  // The spiral runs from radius 6 to radius 2 about (1, 2), beginning and ending at angle 0. Its
  // height is the -1 passed in, not the centre's z of 5.
  ExpectPointNear(p.front(), {7, 2, -1}, 1e-12);
  ExpectPointNear(p.back(), {3, 2, -1}, 1e-12);
  EXPECT_LT(p[1].y, p[0].y);  // clockwise
  for (size_t i = 1; i < p.size(); ++i) {
    // The radius may never grow along the way in; the small slack covers rounding only.
    EXPECT_LE(std::hypot(p[i].x - 1, p[i].y - 2), std::hypot(p[i - 1].x - 1, p[i - 1].y - 2) + 1e-12);
  }
  RingFree(&spiral);

  EXPECT_EQ(TaSpiralHelixTrace(0.01, 3, 0.5, 4, &centre, 1, nullptr, &helix), -9);
  EXPECT_EQ(TaSpiralInwardTrace(0.01, 0, 6, 2, &centre, 0, 0, region.root, &spiral), -2);
  EXPECT_EQ(TaSpiralInwardTrace(0, 2, 6, 2, &centre, 0, 0, region.root, &spiral), -2);
}
