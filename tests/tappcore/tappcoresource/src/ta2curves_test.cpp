/*
 * Runs the routines that turn two drive curves into rungs across them, passes along them and flow
 * passes laid on a part. The early tests feed straight lines whose results can be worked out by
 * hand. The later ones share a fixture that projects rungs onto a dome, turns the resulting groups
 * into passes and compares heights with a brute-force drop. Lists and groups travel as raw
 * pointers, so a holder gives its pointer up before a call that consumes or replaces the list.
 */
#include "ta2curves.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

#include "array.h"
#include "dropsurface_fixture.h"
#include "error.h"
#include "proj.h"
#include "trace_fixture.h"
#include "tracemeasure.h"
#include "traceregions.h"
#include "vec3.h"
#include "zlevel_fixture.h"

namespace {

constexpr double kTol = 0.01;

using GroupsHolder = Owned<TRACEGROUP_t, TraceGroupListFree>;

TRACE_t* Line(const POINT3_t& a, const POINT3_t& b) { return TraceFromPoints({a, b}); }

// The first point is pushed again after the loop instead of being computed at the full angle, so
// both ends have the same coordinates and the curve is closed. Circle(3, 12) therefore has 13
// points.
TRACE_t* Circle(double radius, int32_t segments, double z = 0.0) {
  std::vector<POINT3_t> points;
  for (int32_t i = 0; i < segments; ++i) {
    const double angle = 2.0 * M_PI * i / segments;
    points.push_back({radius * std::cos(angle), radius * std::sin(angle), z});
  }
  points.push_back(points.front());
  return TraceFromPoints(points);
}

std::vector<std::vector<POINT3_t>> Traces(const TRACELISTNODE_t* list) {
  std::vector<std::vector<POINT3_t>> all;
  for (TRACE_t* trace : TraceListTraces(list)) all.push_back(TracePositions(trace));
  return all;
}

}  // namespace

// The drive curves are checked in a fixed order; every refusal is its own code.
TEST(Ta2CurvesPassesTest, RefusesUnusableCurvesAndSteps) {
  struct Case {
    const char* name;
    std::vector<TRACE_t*> curves;
    double step;
    int32_t code;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The self-crossing row folds its curve so that the first and third segments meet at (5, 5), and
  // its refusal carries a TRACEREGION code. The last row asks for about 1e6 / 1e-9 = 1e15 points,
  // far above what an int32_t can count, so even a positive, finite step can be refused.
  const std::vector<Case> cases = {
      {"one curve", {Line({0, 0, 0}, {10, 0, 0})}, 1, TA2CURVES_ERR_COUNT},
      {"three curves",
       {Line({0, 0, 0}, {10, 0, 0}), Line({0, 5, 0}, {10, 5, 0}), Line({0, 9, 0}, {10, 9, 0})},
       1,
       TA2CURVES_ERR_COUNT},
      {"open and closed", {Line({0, 0, 0}, {10, 0, 0}), Circle(3, 12)}, 1, TA2CURVES_ERR_CLOSURE},
      {"crossing", {Line({0, 0, 0}, {10, 0, 0}), Line({5, -5, 0}, {5, 5, 0})}, 1, TA2CURVES_ERR_CROSSING},
      {"self-crossing",
       {TraceFromPoints({{0, 0, 0}, {10, 10, 0}, {10, 0, 0}, {0, 10, 0}}), Line({20, 0, 0}, {30, 0, 0})},
       1,
       TRACEREGION_ERR_SPLIT},
      {"closed apart", {Circle(3, 12), TraceFromPoints({{10, 0, 0}, {20, 0, 0}, {20, 9, 0}, {10, 0, 0}})}, 1,
       TA2CURVES_ERR_NOT_NESTED},
      {"zero step", {Line({0, 0, 0}, {10, 0, 0}), Line({0, 5, 0}, {10, 5, 0})}, 0, ERR_BAD_ARGUMENT},
      {"negative step", {Line({0, 0, 0}, {10, 0, 0}), Line({0, 5, 0}, {10, 5, 0})}, -1, ERR_BAD_ARGUMENT},
      {"step not a number", {Line({0, 0, 0}, {10, 0, 0}), Line({0, 5, 0}, {10, 5, 0})}, nan, ERR_BAD_ARGUMENT},
      {"step count beyond an int", {Line({0, 0, 0}, {1e6, 0, 0}), Line({0, 5, 0}, {1e6, 5, 0})}, 1e-9,
       ERR_BAD_ARGUMENT},
  };
  for (const Case& c : cases) {
    TraceListPtr curves(TraceListFromTraces(c.curves));
    TRACELISTNODE_t* out = nullptr;
    EXPECT_EQ(Ta2CurvesPasses(kTol, 1, TA2CURVES_ACROSS, c.step, curves.get(), &out), c.code) << c.name;
    // A refusal must leave the output null, or a caller could walk or free a list that was not
    // built.
    EXPECT_EQ(out, nullptr) << c.name;
  }
  TRACELISTNODE_t* out = nullptr;
  EXPECT_EQ(Ta2CurvesPasses(kTol, 1, TA2CURVES_ACROSS, 1, nullptr, &out), ERR_BAD_ARGUMENT);
}

// Curves of 80 and 60 get the same point count; the shorter one, whose
// start faces the other's end, is reversed so that rung 0 joins near ends.
TEST(Ta2CurvesPassesTest, RungsOfEqualCountsJoinNearEnds) {
  // The longer curve sets the count: trunc(80 / 10) = 8 interior points, so 9 pieces of 8.89 on it
  // and 9 of 6.67 on the other. The second line is given from x = 60 down to 0, yet rung i must
  // end at 60 i / 9, which holds only if that curve is walked backwards.
  TraceListPtr curves(TraceListFromTraces({Line({0, 0, 0}, {80, 0, 0}), Line({60, 10, 0}, {0, 10, 0})}));
  TRACELISTNODE_t* made = nullptr;
  ASSERT_EQ(Ta2CurvesPasses(kTol, 1, TA2CURVES_ACROSS, 10, curves.get(), &made), 0);
  TraceListPtr rungs(made);
  const auto all = Traces(rungs.get());
  ASSERT_EQ(all.size(), 10u);  // 8 interior points at 80 / 9, and both ends
  for (size_t i = 0; i < all.size(); ++i) {
    ASSERT_EQ(all[i].size(), 2u);
    ExpectPointNear(all[i][0], {80.0 * i / 9, 0, 0}, 1e-9, "first curve");
    ExpectPointNear(all[i][1], {60.0 * i / 9, 10, 0}, 1e-9, "second curve");
  }
  // The input list is not touched.
  EXPECT_EQ(TracePositions(BsListNext(curves.get())->trace)[0].x, 60);
}

// Zigzag: rungs alternate, and each link runs along one curve.
TEST(Ta2CurvesPassesTest, ZigzagRungsLinkAlongTheCurves) {
  TraceListPtr curves(TraceListFromTraces({Line({0, 0, 0}, {30, 0, 0}), Line({0, 10, 0}, {30, 10, 0})}));
  TRACELISTNODE_t* made = nullptr;
  // n = trunc(30 / 12) = 2 interior points, 10 apart.
  ASSERT_EQ(Ta2CurvesPasses(kTol, 0, TA2CURVES_ACROSS, 12, curves.get(), &made), 0);
  TraceListPtr list(made);
  const auto all = Traces(list.get());
  // Two interior points give four rungs at x = 0, 10, 20 and 30, with three links between them.
  // Every second rung runs from the second curve back to the first, so each trace starts where the
  // one before it ended.
  const std::vector<std::vector<POINT3_t>> expected = {
      {{0, 0, 0}, {0, 10, 0}},    {{0, 10, 0}, {10, 10, 0}}, {{10, 10, 0}, {10, 0, 0}},
      {{10, 0, 0}, {20, 0, 0}},   {{20, 0, 0}, {20, 10, 0}}, {{20, 10, 0}, {30, 10, 0}},
      {{30, 10, 0}, {30, 0, 0}},
  };
  ASSERT_EQ(all.size(), expected.size());
  for (size_t i = 0; i < all.size(); ++i) ExpectTracePositionsEqual(all[i], expected[i], 1e-9);
}

// A step longer than the curves gives two points a curve: two rungs.
TEST(Ta2CurvesPassesTest, StepLongerThanTheCurvesGivesTwoRungs) {
  TraceListPtr curves(TraceListFromTraces({Line({0, 0, 0}, {5, 0, 0}), Line({0, 10, 0}, {5, 10, 0})}));
  TRACELISTNODE_t* made = nullptr;
  ASSERT_EQ(Ta2CurvesPasses(kTol, 1, TA2CURVES_ACROSS, 50, curves.get(), &made), 0);
  TraceListPtr rungs(made);
  EXPECT_EQ(TraceListCount(rungs.get()), 2);
}

// Along passes through the straight rungs: n + 1 passes, n = trunc(Lmax /
// step); zigzag links passes whose ends lie within 3 x step.
TEST(Ta2CurvesPassesTest, AlongPassesThroughStraightRungs) {
  struct Case {
    const char* name;
    int32_t oneWay;
    double step;
    int32_t traces;  // passes, and links in zigzag
  };
  // Rungs of length 10 between two lines 30 long, 4 rungs (step 10 along).
  const std::vector<Case> cases = {
      {"one-way", 1, 2.5, 5},
      {"zigzag, linked", 0, 2.5, 9},
      {"step above the rung", 1, 20, 2},
  };
  for (const Case& c : cases) {
    TraceListPtr curves(TraceListFromTraces({Line({0, 0, 0}, {30, 0, 0}), Line({0, 10, 0}, {30, 10, 0})}));
    TRACELISTNODE_t* made = nullptr;
    // A step of 2.5 on rungs 10 long gives n = 4, so 5 passes, and zigzag adds 4 links for 9
    // traces. With a step of 20 the quotient truncates to 0, yet 2 passes are expected: n must not
    // fall below 1.
    ASSERT_EQ(Ta2CurvesPasses(kTol, c.oneWay, TA2CURVES_ALONG, c.step, curves.get(), &made), 0) << c.name;
    TraceListPtr passes(made);
    EXPECT_EQ(TraceListCount(passes.get()), c.traces) << c.name;
  }
  // Zigzag links join the ends of neighbouring passes, at most 3 x step apart.
  TraceListPtr rungs(TraceListFromTraces({Line({0, 0, 0}, {0, 10, 0}), Line({30, 0, 0}, {30, 10, 0})}));
  TRACELISTNODE_t* made = nullptr;
  // Two rungs of length 10 stand 30 apart. A step of 2 gives n = 5, so 6 passes of length 30 take
  // the even indices and 5 links of length 2, within the limit of 3 * 2 = 6, the odd ones.
  ASSERT_EQ(Ta2CurvesAlongPasses(0, 2, rungs.get(), &made), 0);
  TraceListPtr passes(made);
  const auto all = Traces(passes.get());
  ASSERT_EQ(all.size(), 11u);  // 6 passes and 5 links
  for (size_t i = 0; i < all.size(); ++i) {
    const double length = MathDistance(all[i].front(), all[i].back());
    EXPECT_DOUBLE_EQ(length, i % 2 == 0 ? 30.0 : 2.0) << i;
  }
  EXPECT_EQ(Ta2CurvesAlongPasses(0, 0, rungs.get(), &made), ERR_BAD_ARGUMENT);
  EXPECT_EQ(Ta2CurvesAlongPasses(0, std::numeric_limits<double>::infinity(), rungs.get(), &made), ERR_BAD_ARGUMENT);
}

// Subdividing by a spacing of 0 or less would never end.
TEST(Ta2CurvesSubdividePairTest, HalvesInLockstepAndRefusesNoSpacing) {
  ScopedTraces traces;
  TRACE_t* m = traces.Make({{0, 0, 0}, {4, 0, 0}, {5, 0, 0}});
  TRACE_t* a = traces.Make({{0, 1, 0}, {8, 1, 0}, {9, 1, 0}});
  // NaN needs its own entry because each ordered comparison with it is false, so a plain test for
  // a spacing of 0 or less would let it through.
  for (const double bad : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_EQ(Ta2CurvesSubdividePair(bad, m, a), ERR_BAD_ARGUMENT);
  }
  EXPECT_EQ(Ta2CurvesSubdividePair(1e-300, m, a), ERR_BAD_ARGUMENT) << "more vertices than an int";
  EXPECT_EQ(RingCount(m), 3);
  // Both traces gain a vertex at each halving, so their counts stay equal. The first pair of
  // segments, 4 and 8 long, is halved twice to 1 and 2; the second pair, both 1 long, stays whole.
  // Halving ends although the pieces of a are still 2 long, so the spacing does not bound the
  // longer side.
  ASSERT_EQ(Ta2CurvesSubdividePair(1.0, m, a), 0);
  ExpectTracePositionsEqual(TracePositions(m), {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {5, 0, 0}});
  ExpectTracePositionsEqual(TracePositions(a), {{0, 1, 0}, {2, 1, 0}, {4, 1, 0}, {6, 1, 0}, {8, 1, 0}, {9, 1, 0}});
  EXPECT_EQ(Ta2CurvesSubdividePair(1.0, nullptr, a), ERR_NULL_OBJECT);

  TRACE_t* matched = nullptr;
  TRACE_t* along = traces.Make({{0, 0, 0}, {4, 0, 0}});
  TRACE_t* beside = traces.Make({{-1, 2, 0}, {5, 2, 0}});
  // The call subdivides along in place to five vertices and makes a new trace with the point of
  // beside opposite each of them. The result spans x = 0 to 4, not the -1 to 5 of beside, and the
  // caller must free it, here through Add.
  ASSERT_EQ(Ta2CurvesMatchTrace(1.0, along, beside, &matched), 0);
  traces.Add(matched);
  ExpectTracePositionsEqual(TracePositions(matched), {{0, 2, 0}, {1, 2, 0}, {2, 2, 0}, {3, 2, 0}, {4, 2, 0}});
  EXPECT_EQ(RingCount(along), 5);
}

TEST(Ta2CurvesShortSegmentMidpointsTest, MidpointsOfShortSegments) {
  struct Case {
    const char* name;
    std::vector<POINT3_t> points;
    std::vector<POINT3_t> midpoints;
    double shortest;
  };
  const std::vector<Case> cases = {
      {"short", {{0, 0, 0}, {0.03, 0, 0}}, {{0.015, 0, 0}}, DBL_MAX},
      {"long", {{0, 0, 0}, {3, 0, 0}}, {}, 3.0},
  };
  ScopedTraces traces;
  // One array serves both rows and is freed once after the loop. The second call must bring its
  // count back to 0, or the midpoint of the first row would still be in it.
  ARRAY_t* points = nullptr;
  for (const Case& c : cases) {
    double shortest = 0;
    ASSERT_EQ(Ta2CurvesShortSegmentMidpoints(0.05, traces.Make(c.points), &shortest, &points), 0);
    ASSERT_EQ(points->count, static_cast<int32_t>(c.midpoints.size())) << c.name;
    for (size_t i = 0; i < c.midpoints.size(); ++i) {
      ExpectPointNear(static_cast<POINT3_t*>(points->data)[i], c.midpoints[i], 1e-12);
    }
    EXPECT_EQ(shortest, c.shortest) << c.name;
  }
  ArrayFree(points);
}

namespace {

// The hemisphere of radius 40 on a 100 x 100 plate under a ball of 6.
class Ta2CurvesOnAPart : public ::testing::Test {
 protected:
  static std::vector<std::vector<Triangle>> Part() { return HemisphereOnPlate(40, 48, 16, 50); }
  double Brute(double x, double y) const { return brute_.BruteDrop(*rig_.Context()->tool, x, y); }

  // Flow passes between the curves: rungs at the spacing, dropped, and
  // turned into passes at the stepover.
  void Flow(std::vector<TRACE_t*> curves, double spacing, double stepover, int32_t passType, GroupsHolder* out) {
    TraceListPtr list(TraceListFromTraces(curves));
    TRACELISTNODE_t* rungs = nullptr;
    ASSERT_EQ(Ta2CurvesPasses(kTol, 1, TA2CURVES_ACROSS, spacing, list.get(), &rungs), 0);
    TRACEGROUP_t* groups = nullptr;
    ASSERT_EQ(Ta2CurvesProjectRungs(nullptr, rig_.Context(), &rungs, &groups), 0);
    EXPECT_EQ(rungs, nullptr);
    out->reset(groups);
    groups = out->release();
    // The call may replace the groups through the pointer, so the holder has let go of them above.
    // It takes back whatever the pointer holds before the status is asserted, so a failure leaks
    // nothing.
    const int32_t status = Ta2CurvesFlowPasses(nullptr, passType, stepover, rig_.Context(), &groups);
    out->reset(groups);
    ASSERT_EQ(status, 0);
  }

  ScanRig rig_{Part(), BallSpec(6), kTol};
  DropPart brute_{Part()};
};

}  // namespace

// Flow passes lie on the part and at most the stepover apart on it
// (measured where they cross planes x = const, away from their links).
TEST_F(Ta2CurvesOnAPart, FlowPassesFollowThePartWithinTheStepover) {
  GroupsHolder groups;
  const double stepover = 2.0;
  Flow({Line({-40, -20, 0}, {40, -20, 0}), Line({-30, 20, 0}, {30, 20, 0})}, 1.0, stepover, 0, &groups);
  ASSERT_NE(groups.get(), nullptr);
  // A group list is a ring, so a next that leads back to the same group means there is just one:
  // no rung missed the part.
  ASSERT_EQ(BsListNext(groups.get()), groups.get()) << "one stretch";
  const auto passes = Traces(groups->traces);
  ASSERT_FALSE(passes.empty());
  for (const auto& pass : passes) {
    for (size_t i = 0; i < pass.size(); i += 3) {
      EXPECT_NEAR(pass[i].z, Brute(pass[i].x, pass[i].y), 2 * kTol) << pass[i].x << " " << pass[i].y;
    }
  }
  for (const double x : {-20.0, -5.0, 0.5, 7.0, 20.0}) {
    std::vector<POINT3_t> crossings;
    for (const auto& pass : passes) {
      for (size_t i = 1; i < pass.size(); ++i) {
        const POINT3_t& a = pass[i - 1];
        const POINT3_t& b = pass[i];
        // Pairs wholly on one side of the plane give a positive product and are skipped. Pairs of
        // equal x are skipped too, since the interpolation divides by b.x - a.x. A vertex exactly
        // on the plane is found from both its segments, which only adds a distance of 0.
        if ((a.x - x) * (b.x - x) > 0 || a.x == b.x) continue;
        crossings.push_back(MathAdd(a, MathScale(MathSub(b, a), (x - a.x) / (b.x - a.x))));
      }
    }
    std::sort(crossings.begin(), crossings.end(), [](const POINT3_t& a, const POINT3_t& b) { return a.y < b.y; });
    // The curves are 40 apart in y, so even on flat ground a stepover of 2 needs 20 gaps and 21
    // crossings, and the dome makes the way longer. The sort by y is what makes neighbours in the
    // list neighbouring passes.
    ASSERT_GT(crossings.size(), 20u) << x;
    for (size_t i = 1; i < crossings.size(); ++i) {
      EXPECT_LE(MathDistance(crossings[i - 1], crossings[i]), 1.05 * stepover + 2 * kTol) << x;
    }
  }
}

// Zigzag flow passes are joined by links that never dip below the line
// between the pass ends.
TEST_F(Ta2CurvesOnAPart, LinksFollowThePartAndNeverDipBelowTheirLine) {
  ScopedTraces traces;
  // Passes ending on the plate beside the dome and on the dome's flank.
  const double flank = Brute(-20, 0);
  struct Case {
    const char* name;
    std::vector<POINT3_t> first, second;
    int32_t passes;  // after linking
    int32_t vertices;
  };
  const std::vector<Case> cases = {
      {"ends within 5 tolerances join directly", {{-48, -10, 0}, {-48, 0, 0}}, {{-48, 0.02, 0}, {-48, 10, 0}}, 1, 4},
      {"a gap above 1.25 stepovers stays", {{-48, -10, 0}, {-48, 0, 0}}, {{-45, 0, 0}, {-45, 10, 0}}, 2, 2},
      {"a gap over the part gets a link", {{-48, 0, 0}, {-46, 0, 0}}, {{-44.5, 0, 0}, {-42, 0, 0}}, 1, 4},
      {"a link over the flank", {{-24, 0, Brute(-24, 0)}, {-21, 0, Brute(-21, 0)}},
       {{-20, 0, flank}, {-18, 0, Brute(-18, 0)}}, 1, 4},
  };
  for (const Case& c : cases) {
    TRACEGROUP_t group{};
    group.next = group.prev = &group;
    group.traces = TraceListFromTraces({TraceFromPoints(c.first), TraceFromPoints(c.second)});
    // With a stepover of 2 the longest gap to be linked is 1.25 * 2 = 2.5: the second row leaves 3
    // and stays as two passes, the third leaves 1.5 and is joined. In the first row the ends are
    // 0.02 apart, under 5 * 0.01 = 0.05.
    ASSERT_EQ(Ta2CurvesLinkPasses(nullptr, 2.0, rig_.Context(), &group), 0) << c.name;
    const auto passes = Traces(group.traces);
    EXPECT_EQ(static_cast<int32_t>(passes.size()), c.passes) << c.name;
    if (c.passes == 1) {
      EXPECT_GE(static_cast<int32_t>(passes[0].size()), c.vertices) << c.name;
      const POINT3_t a = c.first.back(), b = c.second.front();
      for (const POINT3_t& p : passes[0]) {
        // The distance has no sign, so a vertex 0.5 before a gap of 1.5 would read as 0.33, as if
        // it lay inside; the range test on x removes it. The floor of 1e-12 prevents a division by
        // 0 if the pass ends coincide in XY.
        const double along = Vec3DistanceXY(a, p) / std::max(1e-12, Vec3DistanceXY(a, b));
        if (along <= 0 || along >= 1 || p.x < std::min(a.x, b.x) || p.x > std::max(a.x, b.x)) continue;
        EXPECT_GE(p.z, a.z + along * (b.z - a.z) - 1e-9) << c.name;
        EXPECT_GE(p.z, Brute(p.x, p.y) - 2 * kTol) << c.name;
      }
    }
    TraceListFree(&group.traces);
  }
}

// Nested closed curves give ring flows around the dome: every ring
// crosses the ray from the centre towards -x.
TEST_F(Ta2CurvesOnAPart, NestedClosedCurvesGiveRings) {
  GroupsHolder groups;
  const double stepover = 3.0;
  Flow({Circle(45, 72), Circle(15, 24)}, 2.0, stepover, 0, &groups);
  ASSERT_NE(groups.get(), nullptr);
  int32_t crossings = 0;
  TraceListForEach(groups.get(), [&](TRACEGROUP_t* group) {
    for (const auto& pass : Traces(group->traces)) {
      for (size_t i = 1; i < pass.size(); ++i) {
        // A vertex at y = 0 counts as not negative, so a ring with a vertex on the ray is counted
        // once, not twice.
        if (pass[i].x < 0 && pass[i - 1].x < 0 && (pass[i - 1].y < 0) != (pass[i].y < 0)) ++crossings;
      }
    }
  });
  // The circles are 45 - 15 = 30 apart in plan, so a stepover of 3 needs at least 10 rings.
  EXPECT_GE(crossings, static_cast<int32_t>(30 / stepover));
}

// Rungs that miss the part make no group; one rung that misses splits the
// stretch into two groups.
TEST_F(Ta2CurvesOnAPart, MissedRungsSplitTheGroups) {
  TraceListPtr rungs(TraceListFromTraces({Line({-10, -30, 0}, {-10, 30, 0}), Line({200, -30, 0}, {200, 30, 0}),
                                          Line({10, -30, 0}, {10, 30, 0}), Line({12, -30, 0}, {12, 30, 0})}));
  TRACELISTNODE_t* list = rungs.release();
  TRACEGROUP_t* made = nullptr;
  // The plate reaches only 50 from its centre, so the rung at x = 200 has nothing under it. It
  // ends the first group after one rung, and the two rungs after it form the second.
  ASSERT_EQ(Ta2CurvesProjectRungs(nullptr, rig_.Context(), &list, &made), 0);
  GroupsHolder groups(made);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(TraceListCount(made->traces), 1);
  ASSERT_NE(BsListNext(made), made);
  EXPECT_EQ(TraceListCount(BsListNext(made)->traces), 2);
  for (TRACE_t* tip : TraceListTraces(made->traces)) {
    for (const POINT3_t& p : TracePositions(tip)) EXPECT_NEAR(p.z, Brute(p.x, p.y), 2 * kTol);
  }

  TraceListPtr misses(TraceListFromTraces({Line({200, -30, 0}, {200, 30, 0})}));
  list = misses.release();
  // The earlier result still belongs to groups, so made may be overwritten. A lone rung off the
  // part is no error: the status is 0 and the result null.
  ASSERT_EQ(Ta2CurvesProjectRungs(nullptr, rig_.Context(), &list, &made), 0);
  EXPECT_EQ(made, nullptr);
  EXPECT_EQ(Ta2CurvesFlowPasses(nullptr, 0, 0.0, rig_.Context(), &made), ERR_BAD_ARGUMENT);
}
