/*
 * Checks how arc records are measured and replaced by short straight moves. The first tests call
 * the sweep, length, segment count and point functions directly with an arc payload and two end
 * points. The later ones run whole-toolpath passes, in which an arc takes its start from the
 * position before it and its end from the position after it. The passes differ in which arcs they
 * select: all, those not about a coordinate axis, those rising above a height, small ones or
 * narrow ones. Chord counts follow from the chord step 2 acos(1 - tolerance / radius), with at
 * least three chords.
 */
#include "clsarc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "cls_fixture.h"
#include "clsappend.h"
#include "error.h"
#include "error_recorder.h"
#include "vec3.h"

namespace {

const POINT3_t kOrigin{0, 0, 0};
const POINT3_t kUp{0, 0, 1};

CLSCIRCLE_t ArcPayload(const POINT3_t& centre, const POINT3_t& axis, double radius) {
  CLSCIRCLE_t arc{};
  arc.centre = centre;
  arc.axis = axis;
  arc.radius = radius;
  return arc;
}

// Owns the array that ClsArcToPoints fills and frees it at the end of the scope, also when an
// ASSERT leaves the test early.
struct PointArray {
  ARRAY_t* array = nullptr;
  PointArray() { ArrayCreate(sizeof(POINT3_t), 10, 10, &array); }
  ~PointArray() { ArrayFree(array); }
  // The data pointer is read again on each access, so it stays right after the array has grown.
  // The index is not checked; callers keep it below Count().
  const POINT3_t& operator[](int32_t i) const { return static_cast<const POINT3_t*>(array->data)[i]; }
  int32_t Count() const { return array->count; }
};

int CountType(const CLS_t* toolpath, int32_t type) {
  int count = 0;
  for (int32_t t : RecordTypes(toolpath)) count += (t == type);
  return count;
}

// 1.5708 / 0.02828 = 55.5 chord steps: 56 chords, none longer than a step.
TEST(ClsArc, QuarterCircleOfRadius10Gives57Points) {
  const CLSCIRCLE_t arc = ArcPayload(kOrigin, kUp, 10);
  const POINT3_t s{10, 0, 0};
  const POINT3_t e{0, 10, 0};
  PointArray points;
  ASSERT_EQ(ClsArcToPoints(0.001, &arc, &s, &e, points.array), 0);
  EXPECT_EQ(points.Count(), 57);
  // The segment count is the number of chords, one less than the number of points, since both end
  // points are stored.
  EXPECT_EQ(ClsArcSegmentCount(0.001, &arc, &s, &e), 56);
}

// The largest gap between a chord and its arc stays within the tolerance for
// sweeps of a whole number of steps and just below or above one.
TEST(ClsArc, ChordErrorStaysWithinTheTolerance) {
  const double tolerance = 0.01;
  const double step = 2 * std::acos(1 - tolerance);
  // With a step of about 0.283 the sweep of 3.999 steps needs 4 chords and that of 4.001 steps
  // needs 5. Using 4 for the latter would stretch each chord to 1.00025 steps and the gap to about
  // 0.010005, which the bound below would catch.
  const double sweeps[] = {MATH_PI / 2, 64.86 * MATH_PI / 180, 3 * step, 3.999 * step, 4.001 * step, 2 * MATH_PI};
  for (double sweep : sweeps) {
    const CLSCIRCLE_t arc = ArcPayload(kOrigin, kUp, 1);
    const POINT3_t s{1, 0, 0};
    const POINT3_t e{std::cos(sweep), std::sin(sweep), 0};
    PointArray points;
    ASSERT_EQ(ClsArcToPoints(tolerance, &arc, &s, &e, points.array), 0);
    double worst = 0;
    for (int32_t i = 0; i + 1 < points.Count(); ++i) {
      // On a circle of radius 1 about the origin, the gap between chord and arc is largest at the
      // middle of the chord and equals 1 minus the distance of that midpoint from the origin.
      const POINT3_t mid = MathScale(MathAdd(points[i], points[i + 1]), 0.5);
      worst = std::fmax(worst, 1 - MathLength(mid));
    }
    EXPECT_LE(worst, tolerance * (1 + 1e-9)) << sweep * 180 / MATH_PI;
  }
}

// A radius huge against the tolerance would ask for hundreds of millions of
// points: refused with -2 before anything is allocated, and a pass over such
// an arc fails with every record kept.
TEST(ClsArc, ArcNeedingTooManyChordsIsRefusedBeforeAllocating) {
  ScopedErrorRecorder errors;
  const CLSCIRCLE_t arc = ArcPayload(kOrigin, kUp, 1e13);
  const POINT3_t s{1e13, 0, 0};
  const POINT3_t e{0, 1e13, 0};
  PointArray points;
  // One point is stored beforehand so that the count after the refusal shows the array was neither
  // cleared nor extended.
  const POINT3_t kept{7, 8, 9};
  EXPECT_GE(ArrayAppend(&kept, points.array), 0);
  {
    AllocCounter counter;
    EXPECT_EQ(ClsArcToPoints(0.001, &arc, &s, &e, points.array), ERR_BAD_ARGUMENT);
    EXPECT_EQ(counter.Count(), 0);
  }
  EXPECT_EQ(points.Count(), 1);

  ToolpathPtr tp = ToolpathBuilder().Goto(1e13, 0, 0).Arc(kOrigin, kUp, 1e13).Goto(0, 1e13, 0).Take();
  CLS_t* raw = tp.get();
  EXPECT_EQ(ClsLinearizeArcs(0.001, &raw), ERR_BAD_ARGUMENT);
  EXPECT_EQ(RecordTypes(raw), (std::vector<int32_t>{CLS_GOTO, CLS_CIRCLE, CLS_GOTO}));
  // An arc within the bound still linearises.
  const CLSCIRCLE_t large = ArcPayload(kOrigin, kUp, 1e4);
  const POINT3_t ls{1e4, 0, 0};
  // Start and end coincide, so this is a full circle. The step is about 2.83e-5 radians, which
  // gives about 222,000 chords.
  EXPECT_EQ(ClsArcToPoints(1e-6, &large, &ls, &ls, points.array), 0);
  EXPECT_GT(points.Count(), 200000);
}

// Degenerate tolerances and radii give the three chords of the floor, never
// an undefined conversion.
TEST(ClsArc, DegenerateChordStepGivesThreeChords) {
  struct Case {
    double tolerance;
    double radius;
  };
  // Each case spoils the step in its own way. With tolerance 25 and radius 10, for instance, acos
  // would be asked for 1 - 2.5 = -1.5, which has no real result, and a zero tolerance gives a step
  // of zero to divide by.
  const Case cases[] = {{0.0, 10}, {-0.5, 10}, {25.0, 10}, {0.001, 0}, {0.001, -1}, {NAN, 10}};
  const POINT3_t s{10, 0, 0};
  const POINT3_t e{0, 10, 0};
  for (const Case& c : cases) {
    const CLSCIRCLE_t arc = ArcPayload(kOrigin, kUp, c.radius);
    PointArray points;
    ASSERT_EQ(ClsArcToPoints(c.tolerance, &arc, &s, &e, points.array), 0) << c.tolerance;
    EXPECT_EQ(points.Count(), 4) << c.tolerance << " " << c.radius;
    EXPECT_EQ(ClsArcSegmentCount(c.tolerance, &arc, &s, &e), 3) << c.tolerance << " " << c.radius;
  }
}

TEST(ClsArc, TinyArcHasTheFloorOfThreeChords) {
  const CLSCIRCLE_t arc = ArcPayload(kOrigin, kUp, 1);
  const POINT3_t s{1, 0, 0};
  // The sweep of 0.001 is far below the step of about 0.089, so a single chord would meet the
  // tolerance. The floor raises it to three chords, hence four points.
  const POINT3_t e{std::cos(0.001), std::sin(0.001), 0};
  PointArray points;
  ASSERT_EQ(ClsArcToPoints(0.001, &arc, &s, &e, points.array), 0);
  EXPECT_EQ(points.Count(), 4);
}

TEST(ClsArc, SweepAndLength) {
  struct Case {
    POINT3_t axis;
    POINT3_t start;
    POINT3_t end;
    double radius;
    double sweep;
  };
  const double pi = MATH_PI;
  const Case cases[] = {
      {kUp, {1, 0, 0}, {0, 1, 0}, 1, pi / 2},
      {kUp, {1, 0, 0}, {-1, 0, 0}, 1, pi},
      {{0, 0, -1}, {1, 0, 0}, {0, 1, 0}, 1, 3 * pi / 2},  // clockwise seen from +Z
      {kUp, {1, 0, 0}, {0, -1, 0}, 1, 3 * pi / 2},
      {kUp, {2, 0, 0}, {2, 0, 0}, 2, 2 * pi},      // start on end: a full circle
      {kUp, {1, 0, 0}, {-1, 0, 5}, 1, pi},         // helix: the sweep of its projection
      {kUp, {1, 0, 0}, {0, 1, 0}, 0, 0},           // no radius
      {{0, 0, 1e-7}, {1, 0, 0}, {0, 1, 0}, 1, 0},  // axis too short to measure
      {kUp, {0, 0, 0}, {0, 1, 0}, 1, 0},           // start on the axis
  };
  for (const Case& c : cases) {
    const CLSCIRCLE_t arc = ArcPayload(kOrigin, c.axis, c.radius);
    EXPECT_NEAR(ClsArcSweep(&arc, &c.start, &c.end), c.sweep, 1e-12) << c.end.x << "," << c.end.y << "," << c.end.z;
    // The length is the sweep times the radius and leaves out any rise along the axis. The helix
    // that climbs 5 therefore measures pi, the same as the flat half circle.
    EXPECT_NEAR(ClsArcLength(&arc, &c.start, &c.end), c.sweep * c.radius, 1e-12);
  }
  EXPECT_EQ(ClsArcSweep(nullptr, &cases[0].start, &cases[0].end), 0.0);
}

TEST(ClsArc, PointsFailWithoutTouchingTheArray) {
  ScopedErrorRecorder errors;
  const CLSCIRCLE_t arc = ArcPayload(kOrigin, kUp, 1);
  const POINT3_t onAxis{0, 0, 3};
  const POINT3_t e{1, 0, 0};
  PointArray points;
  const POINT3_t kept{7, 8, 9};
  EXPECT_GE(ArrayAppend(&kept, points.array), 0);
  // A start point on the axis has no direction from the centre, so no points can be placed.
  // ClsArcSweep answers the same situation with 0, while this function reports an error.
  EXPECT_EQ(ClsArcToPoints(0.001, &arc, &onAxis, &e, points.array), ERR_DEGENERATE);
  ASSERT_EQ(points.Count(), 1);
  EXPECT_EQ(points[0].x, 7);
  EXPECT_EQ(ClsArcToPoints(0.001, nullptr, &e, &e, points.array), ERR_BAD_ARGUMENT);
  EXPECT_EQ(errors.Codes(), (std::vector<int32_t>{ERR_DEGENERATE, ERR_BAD_ARGUMENT}));
}

// Random arcs, planar and helical: the points keep the start's in-plane
// distance from the centre in the plane of the centre, the chords keep
// their sagitta within the tolerance, and the ends are the given points.
TEST(ClsArc, RandomArcsKeepRadiusSagittaAndEnds) {
  std::mt19937_64 random(32);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  std::uniform_real_distribution<double> positive(0.0, 1.0);
  for (int trial = 0; trial < 300; ++trial) {
    POINT3_t axis{unit(random), unit(random), unit(random)};
    // A random axis too short to be normalised is skipped, because no frame can be built from it.
    if (MathNormalize(&axis) < 0) continue;
    const POINT3_t centre{10 * unit(random), 10 * unit(random), 10 * unit(random)};
    const double radius = 0.1 + 20 * positive(random);
    const double tolerance = 0.0005 + 0.05 * positive(random);
    // The sweep stays between 0.01 and 6.21, below 2 pi, so the end does not pass the start again
    // and the arc keeps its meaning.
    const double sweep = 0.01 + 6.2 * positive(random);
    const double rise = (trial % 3 == 0) ? 5 * unit(random) : 0.0;
    MATRIX3_t frame;
    ASSERT_EQ(Mat3FromZAxis(&axis, &frame), 0);
    POINT3_t x, y, z;
    Mat3GetRows(&frame, &x, &y, &z);
    const double a0 = 6.28 * positive(random);
    // Builds a point on the circle from an angle and a height, with x and y spanning the plane of
    // the arc and z along its axis. A non-zero height at the end makes the arc a helix.
    auto at = [&](double angle, double height) {
      POINT3_t p = Vec3AddScaled(centre, radius * std::cos(angle), x);
      p = Vec3AddScaled(p, radius * std::sin(angle), y);
      return Vec3AddScaled(p, height, z);
    };
    const POINT3_t s = at(a0, 0.0);
    const POINT3_t e = at(a0 + sweep, rise);
    const CLSCIRCLE_t arc = ArcPayload(centre, axis, radius);
    PointArray points;
    ASSERT_EQ(ClsArcToPoints(tolerance, &arc, &s, &e, points.array), 0);
    ASSERT_GE(points.Count(), 4);
    EXPECT_EQ(points[0].x, s.x);
    EXPECT_EQ(points[points.Count() - 1].z, e.z);
    for (int32_t i = 1; i + 1 < points.Count(); ++i) {
      const POINT3_t d = MathSub(points[i], centre);
      EXPECT_NEAR(MathLength(d), radius, 1e-9 * (1 + radius));
      // This holds for the helical trials too: the points between the ends stay in the plane of
      // the centre, so the entire rise falls on the last chord.
      EXPECT_NEAR(MathDot(d, axis), 0.0, 1e-9 * (1 + radius));
    }
    // Sagitta of the chords in the plane (the helix's rise lies along the
    // axis): no chord spans more than a chord step.
    const double bound = tolerance * (1 + 1e-9);
    for (int32_t i = 0; i + 1 < points.Count(); ++i) {
      const POINT3_t mid = MathScale(MathAdd(points[i], points[i + 1]), 0.5);
      POINT3_t inPlane = MathSub(mid, centre);
      // Removing the part along the axis keeps the rise of a helix from counting as distance from
      // the centre in the sagitta check.
      inPlane = MathSub(inPlane, MathScale(axis, MathDot(inPlane, axis)));
      EXPECT_LE(radius - MathLength(inPlane), bound) << trial << " " << i;
    }
  }
}

// ---- The passes ----------------------------------------------------------

TEST(ClsLinearize, QuarterArcBecomesGotosOnTheCircle) {
  ToolpathPtr tp = ToolpathBuilder().Goto(10, 0, 0).Arc(kOrigin, kUp, 10).Goto(0, 10, 0).Take();
  // The pass takes the address of a toolpath pointer, so the test hands it a plain copy while tp
  // keeps ownership.
  CLS_t* raw = tp.get();
  ASSERT_EQ(ClsLinearizeArcs(0.001, &raw), 0);
  EXPECT_EQ(CountType(raw, CLS_CIRCLE), 0);
  const std::vector<POINT3_t> points = PositionPoints(raw);
  // The two original GOTOs remain and the 56 chords add 55 points between them, so the ends of the
  // arc do not appear twice.
  ASSERT_EQ(points.size(), 57u);
  for (const POINT3_t& p : points) EXPECT_NEAR(MathLength(p), 10.0, 1e-9);
  EXPECT_EQ(points.back().y, 10.0);
}

TEST(ClsLinearize, RecordsBetweenArcAndEndStayBeforeTheNewGotos) {
  // The FEDRAT stands between the arc and the GOTO that ends it. The pass must look past it to
  // find the end, and the new points must go behind it so that it still precedes the motion.
  ToolpathPtr tp = ToolpathBuilder().Goto(1, 0, 0).Arc(kOrigin, kUp, 1).Fedrat(200).Goto(-1, 0, 0).Take();
  CLS_t* raw = tp.get();
  ASSERT_EQ(ClsLinearizeArcsFiltered(0.01, &raw, 0), 0);
  const std::vector<int32_t> types = RecordTypes(raw);
  ASSERT_GE(types.size(), 5u);
  EXPECT_EQ(types[0], CLS_GOTO);
  EXPECT_EQ(types[1], CLS_FEDRAT);
  for (size_t i = 2; i < types.size(); ++i) EXPECT_EQ(types[i], CLS_GOTO);
  EXPECT_EQ(PositionPoints(raw).back().x, -1.0);
}

TEST(ClsLinearize, KeepPlanarKeepsArcsAboutACoordinateAxis) {
  // This unit axis lies along no coordinate axis, so its arc is replaced. The other arc's axis is
  // -Z, which shows that the negative direction counts as a coordinate axis as well.
  const POINT3_t tilted{0, 0.6, 0.8};
  ToolpathPtr tp = ToolpathBuilder()
                       .Goto(1, 0, 0)
                       .Arc(kOrigin, {0, 0, -1}, 1)
                       .Goto(0, -1, 0)
                       .Goto(1, 0, 0)
                       .Arc(kOrigin, tilted, 1)
                       .Goto(0, 0.8, -0.6)
                       .Take();
  CLS_t* raw = tp.get();
  ASSERT_EQ(ClsLinearizeArcsFiltered(0.001, &raw, 1), 0);
  ASSERT_EQ(CountType(raw, CLS_CIRCLE), 1);
  for (CLSToolOp_t* node : RingNodes(raw->records)) {
    if (node->type == CLS_CIRCLE) {
      EXPECT_EQ(ClsPayload<CLSCIRCLE_t>(node)->axis.z, -1.0);
    }
  }
}

// Arcs the passes cannot place stay as they are: no position before or after,
// or an axis too short for a frame.
TEST(ClsLinearize, ArcsWithoutEndsOrFrameStay) {
  using Pass = int32_t (*)(CLS_t*);
  // The limits are chosen so that the selection of each pass lets these arcs through: a height of
  // -100, a length of 1e9, an angle of 10 radians. What keeps the arcs is then only the missing
  // position or the unusable axis.
  const Pass passes[] = {
      [](CLS_t* tp) { return ClsLinearizeArcsFiltered(0.001, &tp, 0); },
      [](CLS_t* tp) { return ClsLinearizeArcsAboveZ(-100, tp); },
      [](CLS_t* tp) { return ClsLinearizeSmallArcs(2, 0.001, 1e9, tp); },
      [](CLS_t* tp) { return ClsLinearizeNarrowArcs(0.001, 10, tp); },
  };
  for (Pass pass : passes) {
    ToolpathPtr tp = ToolpathBuilder()
                         .Arc(kOrigin, kUp, 1)
                         .Goto(1, 0, 0)
                         .Arc(kOrigin, {0, 0, 1e-9}, 1)
                         .Goto(0, 1, 0)
                         .Arc(kOrigin, kUp, 1)
                         .Take();
    const std::vector<CLSToolOp_t*> before = RingNodes(tp->records);
    ASSERT_EQ(pass(tp.get()), 0);
    // Comparing node addresses shows that no record was replaced, removed or added. It does not
    // look at the points inside the records, which the height pass may lower.
    EXPECT_EQ(RingNodes(tp->records), before);
  }
}

// After a failure every record is still in the toolpath: those before the
// failing arc converted, the rest as they were.
TEST(ClsLinearize, FailureKeepsEveryRecord) {
  // The failing allocation moves one further each round until the pass gets through without
  // reaching it, which ends the loop. That way the test does not need to know how many allocations
  // the pass makes.
  for (int64_t failAt = 1; failAt < 40; ++failAt) {
    ToolpathPtr tp =
        ToolpathBuilder().Goto(1, 0, 0).Arc(kOrigin, kUp, 1).Goto(0, 1, 0).Arc(kOrigin, kUp, 1).Goto(-1, 0, 0).Take();
    std::vector<CLSToolOp_t*> gotos;
    for (CLSToolOp_t* node : RingNodes(tp->records)) {
      if (node->type == CLS_GOTO) gotos.push_back(node);
    }
    CLS_t* raw = tp.get();
    int32_t result = 0;
    {
      AllocFault fault(failAt);
      result = ClsLinearizeArcsFiltered(0.01, &raw, 0);
    }
    if (result == 0) break;
    EXPECT_EQ(result, ERR_OUT_OF_MEMORY);
    std::vector<CLSToolOp_t*> kept;
    int arcs = 0;
    for (CLSToolOp_t* node : RingNodes(raw->records)) {
      if (node == gotos[0] || node == gotos[1] || node == gotos[2]) kept.push_back(node);
      arcs += node->type == CLS_CIRCLE;
    }
    EXPECT_EQ(kept, gotos) << failAt;
    // The arc whose conversion failed must still be there, so at least one of the two remains
    // whichever allocation failed.
    EXPECT_GE(arcs, 1) << failAt;
    // Whatever was converted keeps the path on the circle.
    for (const POINT3_t& p : PositionPoints(raw)) EXPECT_NEAR(MathLength(p), 1.0, 1e-9);
  }
}

TEST(ClsLinearize, AboveZReplacesRisingArcsAndLowersPositions) {
  const double limit = 0.5;
  ToolpathPtr tp = ToolpathBuilder()
                       .Goto(0, 0, 0)
                       .Arc({1, 0, 0}, {0, 1, 0}, 1)  // over the top to z = 1
                       .Goto(2, 0, 0)
                       .Arc({1, 0, 0}, kUp, 1)  // flat at z = 0
                       .Goto(0, 0, 0)
                       .Goto(0, 0, 3)
                       .Take();
  ASSERT_EQ(ClsLinearizeArcsAboveZ(limit, tp.get()), 0);
  const std::vector<int32_t> types = RecordTypes(tp.get());
  // The arc about +Y climbs from z = 0 to 1 and crosses the limit of 0.5, so it is replaced. The
  // flat arc stays at z = 0 and is kept as an arc.
  ASSERT_EQ(CountType(tp.get(), CLS_CIRCLE), 1);
  // Start and end of the replaced arc come again as GOTO records.
  EXPECT_EQ(types[0], CLS_GOTO);
  EXPECT_EQ(types[1], CLS_GOTO);
  EXPECT_EQ(RecordPoint(RingNodes(tp->records)[1]).x, 0.0);
  for (const POINT3_t& p : PositionPoints(tp.get())) EXPECT_LE(p.z, limit);
  // The last GOTO was at z = 3 and must be set to exactly the limit, not dropped.
  EXPECT_EQ(PositionPoints(tp.get()).back().z, limit);
}

// No position lies above, only the arc's top: its points are still lowered.
TEST(ClsLinearize, AboveZLowersTheRisingArcAlone) {
  const double limit = 0.5;
  ToolpathPtr tp = ToolpathBuilder().Goto(0, 0, 0).Arc({1, 0, 0}, {0, 1, 0}, 1).Goto(2, 0, 0).Take();
  ASSERT_EQ(ClsLinearizeArcsAboveZ(limit, tp.get()), 0);
  EXPECT_EQ(CountType(tp.get(), CLS_CIRCLE), 0);
  const std::vector<POINT3_t> points = PositionPoints(tp.get());
  ASSERT_GT(points.size(), 3u);
  for (const POINT3_t& p : points) EXPECT_LE(p.z, limit);
  // The half circle is above 0.5 between 30 and 150 degrees, so the point in the middle of the
  // list lies in the flattened part and must equal the limit exactly.
  EXPECT_EQ(points[points.size() / 2].z, limit);
}

TEST(ClsLinearize, SmallArcsByLengthAndRadius) {
  const double t = 0.001;
  auto arcOfLength = [](double length) {
    return ToolpathBuilder().Goto(1, 0, 0).Arc(kOrigin, kUp, 1).Goto(std::cos(length), std::sin(length), 0).Take();
  };
  ToolpathPtr small = arcOfLength(2 * t);
  // Mode 1 compares the arc length with the limit. An arc exactly at the limit is replaced, one of
  // 2.1 t is kept. The replaced one leaves just its two end positions, without the extra points
  // that the floor of three chords would give.
  ASSERT_EQ(ClsLinearizeSmallArcs(1, t, 2 * t, small.get()), 0);
  EXPECT_EQ(RecordTypes(small.get()), (std::vector<int32_t>{CLS_GOTO, CLS_GOTO}));
  ToolpathPtr larger = arcOfLength(2.1 * t);
  ASSERT_EQ(ClsLinearizeSmallArcs(1, t, 2 * t, larger.get()), 0);
  EXPECT_EQ(CountType(larger.get(), CLS_CIRCLE), 1);

  ToolpathPtr byRadius = arcOfLength(MATH_PI / 2);
  // Mode 0 compares the radius instead. Radius 1 is above the limit of 0.9 and stays; at a limit
  // of 1.0 the same toolpath is converted, so equality counts as small here too.
  ASSERT_EQ(ClsLinearizeSmallArcs(0, t, 0.9, byRadius.get()), 0);
  EXPECT_EQ(CountType(byRadius.get(), CLS_CIRCLE), 1);
  ASSERT_EQ(ClsLinearizeSmallArcs(0, t, 1.0, byRadius.get()), 0);
  EXPECT_EQ(CountType(byRadius.get(), CLS_CIRCLE), 0);
  EXPECT_EQ(CountType(byRadius.get(), CLS_GOTO), 19);  // 18 chords of radius 1

  ToolpathPtr anyArc = arcOfLength(MATH_PI / 2);
  // With mode 7 the limit plays no part: the arc is replaced although the limit is 0.
  ASSERT_EQ(ClsLinearizeSmallArcs(7, t, 0, anyArc.get()), 0);
  EXPECT_EQ(CountType(anyArc.get(), CLS_CIRCLE), 0);
}

TEST(ClsLinearize, NarrowArcsMeasureWithoutNormal) {
  const double degree = MATH_PI / 180;
  // 270 degrees counter-clockwise from (1, 0) to (0, -1) measures 90.
  auto threeQuarter = [] { return ToolpathBuilder().Goto(1, 0, 0).Arc(kOrigin, kUp, 1).Goto(0, -1, 0).Take(); };
  ToolpathPtr kept = threeQuarter();
  // The pass measures the angle between the two radii regardless of the direction of the arc, so
  // it is at most 180 degrees. The arc counts as 90 degrees here, above the limit of 80 and below
  // the 100 used next.
  ASSERT_EQ(ClsLinearizeNarrowArcs(0.001, 80 * degree, kept.get()), 0);
  EXPECT_EQ(CountType(kept.get(), CLS_CIRCLE), 1);
  ToolpathPtr replaced = threeQuarter();
  ASSERT_EQ(ClsLinearizeNarrowArcs(0.001, 100 * degree, replaced.get()), 0);
  EXPECT_EQ(CountType(replaced.get(), CLS_CIRCLE), 0);
  // Linearised as the 270-degree arc it is: it passes through (-1, 0).
  bool passesLeft = false;
  // The short way from (1, 0) to (0, -1) has no point with x below 0. A point near x = -1 shows
  // that the selection angle was not also used to place the points.
  for (const POINT3_t& p : PositionPoints(replaced.get())) passesLeft |= p.x < -0.99;
  EXPECT_TRUE(passesLeft);

  // A closed arc measures 0 and is linearised for any limit as a full circle.
  ToolpathPtr closed = ToolpathBuilder().Goto(1, 0, 0).Arc(kOrigin, kUp, 1).Goto(1, 0, 0).Take();
  ASSERT_EQ(ClsLinearizeNarrowArcs(0.001, 0, closed.get()), 0);
  EXPECT_EQ(CountType(closed.get(), CLS_CIRCLE), 0);
  EXPECT_EQ(CountType(closed.get(), CLS_GOTO), 72);  // 71 chords round the circle
}

TEST(ClsLinearize, NullToolpaths) {
  ScopedErrorRecorder errors;
  CLS_t* none = nullptr;
  EXPECT_EQ(ClsLinearizeArcsFiltered(0.001, nullptr, 0), ERR_NULL_OBJECT);
  // A null address is an error, but the address of a null pointer is accepted and returns 0 with
  // nothing recorded, as does a toolpath without records. The final list therefore holds four
  // codes for six calls.
  EXPECT_EQ(ClsLinearizeArcs(0.001, &none), 0);
  EXPECT_EQ(ClsLinearizeArcsAboveZ(0, nullptr), ERR_NULL_OBJECT);
  EXPECT_EQ(ClsLinearizeSmallArcs(1, 0.001, 1, nullptr), ERR_NULL_OBJECT);
  EXPECT_EQ(ClsLinearizeNarrowArcs(0.001, 1, nullptr), ERR_NULL_OBJECT);
  ToolpathPtr empty = NewToolpath();
  CLS_t* raw = empty.get();
  EXPECT_EQ(ClsLinearizeArcs(0.001, &raw), 0);
  EXPECT_EQ(errors.Codes(), (std::vector<int32_t>{ERR_NULL_OBJECT, ERR_NULL_OBJECT, ERR_NULL_OBJECT, ERR_NULL_OBJECT}));
}

}  // namespace
