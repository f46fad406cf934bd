/*
 * Checks the queries that answer a tool's radius at a height, its height at a radius and its cut
 * width at a depth. Simple and tapered mills have closed forms, which are compared with
 * hand-worked values. Other shapes are answered from the line profile and so are only as exact as
 * its chord tolerance. Random tools then tie the two together: closed form against outline, and
 * radius against height as inverses. The error cases also check that a failing query leaves the
 * caller's output alone.
 */
#include "mtoolquery.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "error.h"
#include "error_recorder.h"
#include "mathutil.h"
#include "mtool_fixture.h"
#include "scratch_dir.h"

namespace {

constexpr double kEps = 1e-9;
const double kTan10 = std::tan(10 * M_PI / 180);

// The type in a spec is only a request. The built tool can carry another one that follows from its
// corner and taper, as the tests for MILL_BALL and MILL_BULL further down rely on.
const MillSpec kBall{MILL_FLAT, 10, 5, 20, 60, 0, 30, 12};
const MillSpec kBull{MILL_FLAT, 10, 1, 20, 60, 0, 30, 12};
const MillSpec kFlat{MILL_FLAT, 10, 0, 20, 60, 0, 30, 12};
const MillSpec kTaperTip{MILL_FLAT, 2, 0, 20, 60, 10, 30};
const MillSpec kTaperPoint{MILL_FLAT, 0, 0, 20, 60, 10, 30};
const MillSpec kTaperBall{MILL_FLAT, 0, 2, 20, 60, 10, 30};
// On a tapered bull nose the diameter is that of the flat tip. Flat radius 1 plus corner radius 1
// gives a radius of 2 at the top of the corner.
const MillSpec kTaperBull{MILL_FLAT, 2, 1, 20, 60, 10, 30};
const MillSpec kKeyseat{MILL_KEYSEAT, 10, 0, 3, 60, 0, 30, 6, 4};

// Read from the library so that the expected widths follow the setting. A failed read would leave
// 0.
double ChordTolerance() {
  double tolerance = 0;
  MathGetTolerance(TOL_CHORD, &tolerance);
  return tolerance;
}

struct RadiusCase {
  const char* label;
  MillSpec spec;
  double height;
  int32_t shankOnly;
  double radius;
  // Closed forms are held to rounding error. Cases answered from an outline set a wider limit.
  double tolerance = kEps;
};

TEST(MToolGetRadiusAtHeight, ClosedFormsAndTheShank) {
  // The shank is 8 here against a cutter of 10. Above the shoulder the larger radius, 5, is
  // expected, while shankOnly gives the shank's own 4.
  MillSpec thinShank = kBall;
  thinShank.shankDiameter = 8;
  MillSpec thinKeyseatShank = kKeyseat;
  thinKeyseatShank.shankDiameter = 2;
  const double tol = 0.0011;  // outlines: within the profile's chord tolerance
  // Worked values: the ball of radius 5 at height 1 gives √(25 - 16) = 3, and the bull at 0.5
  // gives 4 + √(1 - 0.25) = 4.866. The concave arc is centred at radius 5 and height 0, so at
  // height 1 it gives 5 - √(4 - 1) = 3.268. The shoulder height itself already counts as shank.
  const std::vector<RadiusCase> cases = {
      {"ball at the tip", kBall, 0, 0, 0},
      {"ball at 1", kBall, 1, 0, 3},
      {"ball at its equator", kBall, 5, 0, 5},
      {"ball above its equator", kBall, 20, 0, 5},
      {"ball at the shoulder: the wider shank", kBall, 30, 0, 6},
      {"ball at the shoulder, shank only", kBall, 30, 1, 6},
      {"ball above the shoulder: the cutter", thinShank, 40, 0, 5},
      {"ball above the shoulder, shank only", thinShank, 40, 1, 4},
      {"bull at the tip", kBull, 0, 0, 4},
      {"bull on its corner", kBull, 0.5, 0, 4.866025403784438},
      {"bull above its corner", kBull, 2, 0, 5},
      {"flat", kFlat, 7, 0, 5},
      {"tapered tip", kTaperTip, 10, 0, 1 + 10 * kTan10},
      {"tapered tip above the flutes", kTaperTip, 25, 0, 1 + 25 * kTan10},
      {"tapered point at the tip", kTaperPoint, 0, 0, 0},
      {"tapered ball on the ball", kTaperBall, 1, 0, std::sqrt(3.0)},
      {"tapered bull on the corner", kTaperBull, 0.5, 0, 1 + std::sqrt(0.75)},
      // The flat tip of a tapered bull nose is its radius, not the taper's base.
      {"tapered bull at the tip", kTaperBull, 0, 0, 1},
      {"keyseat disc", kKeyseat, 1, 0, 5, tol},
      {"keyseat neck", kKeyseat, 10, 0, 2, tol},
      {"keyseat at the tip", kKeyseat, 0, 0, 5},
      {"keyseat above the shoulder: the shank", kKeyseat, 40, 0, 3},
      {"keyseat above the shoulder: the neck", thinKeyseatShank, 40, 0, 2, tol},
      {"concave on its arc", {MILL_CONCAVE_RADIUS, 6, 2, 5, 60, 0, 30, 12}, 1, 0, 5 - std::sqrt(3.0), tol},
      {"lollipop equator", {MILL_LOLLIPOP, 10, 0, 40, 60, 0, 50, 10, 6}, 5, 0, 5, tol},
      {"lollipop neck", {MILL_LOLLIPOP, 10, 0, 40, 60, 0, 50, 10, 6}, 20, 0, 3, tol},
  };
  for (const RadiusCase& c : cases) {
    SCOPED_TRACE(c.label);
    MillHolder tool(c.spec);
    double radius = -1;
    ASSERT_EQ(MToolGetRadiusAtHeight(tool.get(), c.height, &radius, c.shankOnly), 0);
    EXPECT_NEAR(radius, c.radius, c.tolerance);
  }
}

TEST(MToolGetRadiusAtHeight, TaperedBullIsContinuousAtTheTip) {
  MillHolder tool(kTaperBull);
  double atTip = 0, justAbove = 0;
  ASSERT_EQ(MToolGetRadiusAtHeight(tool.get(), 0, &atTip, 0), 0);
  ASSERT_EQ(MToolGetRadiusAtHeight(tool.get(), 1e-9, &justAbove, 0), 0);
  // The corner starts out flat, so the radius grows steeply: at height 1e-9 it is already √(2e-9),
  // about 4.5e-5, above the flat. The limit allows for that but not for a jump.
  EXPECT_NEAR(atTip, justAbove, 1e-4);
  ASSERT_EQ(MToolGetTaperRadiusAtHeight(tool.get(), 0, &atTip), 0);
  EXPECT_EQ(atTip, 1);
}

TEST(MToolGetRadiusAtHeight, UnsupportedTypesAndMissingOutlinesFail) {
  ScopedErrorRecorder recorder;
  MillHolder none({MILL_NONE, 10, 0, 20, 60, 0, 0});
  MillHolder straight({MILL_STRAIGHT, 10, 0, 20, 60, 0, 0});
  MillHolder user({MILL_USER_PROFILE, 10, 0, 20, 60, 0, 0});
  // The user-profile tool was given no curve, so it has no outline to intersect. It must fail like
  // the unsupported types, and so must null.
  for (MILLTOOL_t* tool : {none.get(), straight.get(), user.get(), static_cast<MILLTOOL_t*>(nullptr)}) {
    double radius = -1;
    EXPECT_EQ(MToolGetRadiusAtHeight(tool, 5, &radius, 0), ERR_BAD_ARGUMENT);
    // The starting value must survive, so a caller can keep a default across a failed query.
    EXPECT_EQ(radius, -1);
  }
  MillHolder keyseat(kKeyseat);
  double radius = -1;
  // The profile ends at the tool's length: no crossing above it.
  EXPECT_EQ(MToolGetRadiusAtHeight(keyseat.get(), 100, &radius, 0), 0);
  // Past the end of the tool the shank's radius, 6 / 2, is the answer.
  EXPECT_EQ(radius, 3);
  // Below the tip the cutter's radius is returned with success, so a caller cannot detect such a
  // height from the status.
  EXPECT_EQ(MToolGetRadiusAtHeight(keyseat.get(), -5, &radius, 0), 0);
  EXPECT_EQ(radius, 5);
}

TEST(MToolGetTaperRadiusAtHeight, TaperedTypesOnly) {
  ScopedErrorRecorder recorder;
  MillHolder tip(kTaperTip);
  double radius = -1;
  ASSERT_EQ(MToolGetTaperRadiusAtHeight(tip.get(), 50, &radius), 0);
  // The height of 50 is above both flutes and shoulder, and the taper's line is simply extended: 1
  // + 50 tan 10°, about 9.82.
  EXPECT_NEAR(radius, 1 + 50 * kTan10, kEps);  // no shoulder test
  MillHolder flat(kFlat);
  radius = -1;
  EXPECT_EQ(MToolGetTaperRadiusAtHeight(flat.get(), 5, &radius), ERR_BAD_ARGUMENT);
  EXPECT_EQ(radius, -1);
}

TEST(MToolQueries, MaxRadiusShankAndEffectiveRadius) {
  MillHolder flat(kFlat);
  // The shank of 12 is wider than the cutter, so the result is 6 plus the 0.5 passed in. Without a
  // tool only that 0.5 is left.
  EXPECT_EQ(MToolGetMaxRadius(0.5, flat.get()), 6.5);
  EXPECT_EQ(MToolGetMaxRadius(0.5, nullptr), 0.5);
  MillHolder tip(kTaperTip);
  EXPECT_NEAR(MToolGetMaxRadius(0, tip.get()), tip->fluteTopRadius, kEps);

  // The comparison has a small tolerance: a shank wider than the cutter by 5e-7 still counts as
  // within it, one wider by 0.01 does not.
  flat->shankDiameter = 10.0000005;
  EXPECT_EQ(MToolIsShankWithinCutter(flat.get()), 1);
  flat->shankDiameter = 10.01;
  EXPECT_EQ(MToolIsShankWithinCutter(flat.get()), 0);
  EXPECT_EQ(MToolIsShankWithinCutter(nullptr), 0);

  EXPECT_EQ(MToolGetEffectiveRadius(flat.get()), 5);
  // For this tapered tool the effective radius is a quarter of the flute top radius, not the tip
  // radius of 1.
  EXPECT_NEAR(MToolGetEffectiveRadius(tip.get()), tip->fluteTopRadius / 4, kEps);
  EXPECT_EQ(MToolGetEffectiveRadius(nullptr), 0);
}

TEST(MToolTaperTopDiameter, MatchesTheCreatorsFluteTop) {
  for (const MillSpec& spec : {kTaperTip, kTaperBall, kTaperBull, kTaperPoint}) {
    MillHolder tool(spec);
    // The function works from bare dimensions and returns a diameter, while the tool stores a
    // radius, hence the factor of 2.
    EXPECT_NEAR(MToolTaperTopDiameter(tool->radius, tool->cornerRadius, tool->taperAngle, tool->fluteLength),
                2 * tool->fluteTopRadius, kEps)
        << tool->type;
  }
}

// ---- Widths at a depth ----------------------------------------------------------

struct WidthCase {
  const char* label;
  MillSpec spec;
  double depth;
  double width;
};

TEST(MToolGetCutWidthAtDepth, WidthsByShape) {
  // Depth 0 is answered as a depth of 0.001: the chord at 4.999 from the centre of a ball of
  // radius 5 is about 0.2 wide, so the width is not zero.
  const double nearZero = 2 * std::sqrt(25 - 4.999 * 4.999);
  // A full width is reported as 0.999 of the diameter, 9.99 for a cutter of 10. A round part gives
  // its true chord until the depth reaches its radius: the ball at 1 gives 2 · √(25 - 16) = 6, the
  // bull at exactly 1 already 9.99. Tapers do not widen the result: the tapered ball at depth 3
  // stays at 0.999 of the ball's 4.
  const std::vector<WidthCase> cases = {
      {"flat", kFlat, 0.3, 9.99},
      {"flat deep", kFlat, 30, 9.99},
      {"tapered tip", kTaperTip, 0.3, 0.999 * 2},
      {"tapered point", kTaperPoint, 0.3, 0.1 * 0.001},
      {"ball", kBall, 1, 6},
      {"ball at depth 0", kBall, 0, nearZero},
      {"ball below its equator", kBall, 6, 9.99},
      {"bull on its corner", kBull, 0.5, 2 * (std::sqrt(0.75) + 4)},
      {"bull past its corner", kBull, 1, 9.99},
      {"bull at depth 0: its flat", kBull, 0, 8},
      // Tapered ball and bull: the ball and the corner end they taper from.
      {"tapered ball", kTaperBall, 1, 2 * std::sqrt(3.0)},
      {"tapered ball past its ball", kTaperBall, 3, 0.999 * 4},
      {"tapered bull on its corner", kTaperBull, 0.5, 2 * (std::sqrt(0.75) + 1)},
      {"tapered bull at depth 0: its flat", kTaperBull, 0, 2},
      {"tapered bull past its corner", kTaperBull, 1, 0.999 * 4},
  };
  for (const WidthCase& c : cases) {
    SCOPED_TRACE(c.label);
    MillHolder tool(c.spec);
    double width = -1;
    ASSERT_EQ(MToolGetCutWidthAtDepth(c.depth, tool.get(), &width), 0);
    EXPECT_NEAR(width, c.width, kEps);
  }
}

TEST(MToolGetCutWidthAtDepth, NegativeDepthsAnswerAsDepthZero) {
  for (const MillSpec& spec : {kBall, kBull, kTaperBall, kTaperBull}) {
    MillHolder tool(spec);
    double atZero = 0;
    ASSERT_EQ(MToolGetCutWidthAtDepth(0, tool.get(), &atZero), 0);
    // The small depths lie on both sides of -1e-6, so a tolerance of that size in the comparison
    // with zero cannot give a different answer.
    for (double depth : {-5e-7, -1e-6, -2e-6, -0.5, -100.0}) {
      double width = -1;
      ASSERT_EQ(MToolGetCutWidthAtDepth(depth, tool.get(), &width), 0);
      // Equality is exact, because a negative depth must take the same path as zero.
      EXPECT_EQ(width, atZero) << tool->type << " at " << depth;
    }
    double ballAtZero = 0, ball = 0;
    ASSERT_EQ(MToolGetBallCutWidthAtDepth(0, tool.get(), &ballAtZero), 0);
    ASSERT_EQ(MToolGetBallCutWidthAtDepth(-3, tool.get(), &ball), 0);
    EXPECT_EQ(ball, ballAtZero);
  }
}

TEST(MToolGetCutWidthAtDepth, OtherTypesLeaveTheWidth) {
  for (const MillSpec& spec :
       {MillSpec{MILL_NONE, 10, 0, 20, 60, 0, 0}, MillSpec{MILL_STRAIGHT, 10, 0, 20, 60, 0, 0}, kKeyseat}) {
    MillHolder tool(spec);
    // For these types the query succeeds without writing a width, so a caller has to set its own
    // default beforehand.
    double width = 42;
    EXPECT_EQ(MToolGetCutWidthAtDepth(1, tool.get(), &width), 0);
    EXPECT_EQ(width, 42);
  }
  ScopedErrorRecorder recorder;
  double width = 42;
  EXPECT_EQ(MToolGetCutWidthAtDepth(1, nullptr, &width), ERR_BAD_ARGUMENT);
  EXPECT_EQ(MToolGetBallCutWidthAtDepth(1, nullptr, &width), ERR_BAD_ARGUMENT);
  EXPECT_EQ(width, 42);
}

// The full circle's chord, unlike the cut width: it grows to the diameter at depth r, shrinks to 0
// at 2r and is 0 outside that range.
TEST(MToolGetBallWidthAtDepth, ChordOfTheCutterCircle) {
  MillHolder ball(kBall);
  MillHolder point(kTaperPoint);  // radius 0: the chord tolerance stands in
  const double tol = ChordTolerance();
  struct Case {
    const MILLTOOL_t* tool;
    double depth;
    double width;
  };
  // With radius 5, depth 1 gives 2 · √(25 - 4²) = 6 and depth 5 the whole 10. The pointed tool
  // counts as a circle whose radius is the chord tolerance, so a depth equal to that reaches its
  // full diameter.
  const std::vector<Case> cases = {
      {ball.get(), 1, 6},  {ball.get(), 5, 10},         {ball.get(), 10, 0}, {ball.get(), 12, 0},
      {ball.get(), -1, 0}, {point.get(), tol, 2 * tol}, {point.get(), 5, 0},
  };
  for (const Case& c : cases) {
    double width = -1;
    ASSERT_EQ(MToolGetBallWidthAtDepth(c.tool, c.depth, &width), 0);
    EXPECT_NEAR(width, c.width, kEps) << c.depth;
  }
  ScopedErrorRecorder recorder;
  double width = -1;
  // A null tool has its own code here, not the ERR_BAD_ARGUMENT of the cut width queries.
  EXPECT_EQ(MToolGetBallWidthAtDepth(nullptr, 1, &width), ERR_NULL_OBJECT);
  EXPECT_EQ(width, -1);
}

TEST(MToolGetBallCutWidthAtDepth, BallOfTheToolRadius) {
  MillHolder flat(kFlat);
  MillHolder point(kTaperPoint);
  const double tol = ChordTolerance();
  struct Case {
    const MILLTOOL_t* tool;
    double depth;
    double width;
  };
  // The corner radius plays no part: the flat mill is measured as a ball of radius 5. From depth 5
  // the width stays at 0.999 of the diameter and does not close again. A radius of 0 gives a tenth
  // of the chord tolerance at each depth tried.
  const std::vector<Case> cases = {
      {flat.get(), 1, 6},          {flat.get(), 0, 2 * std::sqrt(25 - (5 - tol) * (5 - tol))},
      {flat.get(), 5, 9.99},       {point.get(), 0, 0.1 * tol},
      {point.get(), 3, 0.1 * tol},
  };
  for (const Case& c : cases) {
    double width = -1;
    ASSERT_EQ(MToolGetBallCutWidthAtDepth(c.depth, c.tool, &width), 0);
    EXPECT_NEAR(width, c.width, kEps) << c.depth;
  }
}

// ---- Height at a radius ---------------------------------------------------------

TEST(MToolGetHeightAtRadius, ClosedForms) {
  struct Case {
    const char* label;
    MillSpec spec;
    double radius;
    double height;
  };
  // On a rounding the height is the corner radius less the remaining leg of the triangle: the ball
  // at radius 3 gives 5 - √(25 - 9) = 1. Radii on the flat tip give 0. A radius beyond the ball is
  // answered with the ball's own height, 5, and no error.
  const std::vector<Case> cases = {
      {"flat", kFlat, 3, 0},
      {"ball", kBall, 3, 1},
      {"ball axis", kBall, 0, 0},
      {"ball beyond its radius", kBall, 6, 5},
      {"bull flat part", kBull, 3, 0},
      {"bull corner", kBull, 4 + std::sqrt(0.75), 0.5},
      {"tapered tip", kTaperTip, 1 + 10 * kTan10, 10},
      {"tapered point", kTaperPoint, 10 * kTan10, 10},
      {"tapered ball on its ball", kTaperBall, std::sqrt(3.0), 1},
      {"tapered bull flat part", kTaperBull, 0.5, 0},
      {"tapered bull on its corner", kTaperBull, 1 + std::sqrt(0.75), 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    MillHolder tool(c.spec);
    double height = -1;
    ASSERT_EQ(MToolGetHeightAtRadius(tool.get(), c.radius, &height), 0);
    EXPECT_NEAR(height, c.height, kEps);
  }
  ScopedErrorRecorder recorder;
  MillHolder keyseat(kKeyseat);
  double height = -1;
  EXPECT_EQ(MToolGetHeightAtRadius(keyseat.get(), 3, &height), ERR_BAD_ARGUMENT);
  EXPECT_EQ(MToolGetHeightAtRadius(nullptr, 3, &height), ERR_BAD_ARGUMENT);
  EXPECT_EQ(height, -1);
}

// ---- Invariants on random tools ---------------------------------------------------

MillSpec RandomFormulaTool(std::mt19937& random, int32_t kind) {
  std::uniform_real_distribution<double> unit(0, 1);
  const double r = 0.5 + 9.5 * unit(random);
  const double flute = r * (1 + 4 * unit(random));
  const double shoulder = flute * (1 + unit(random));
  const double length = shoulder + 1 + 10 * unit(random);
  const double angle = 1 + 40 * unit(random);
  switch (kind) {
    case 0: return {MILL_FLAT, 2 * r, 0, flute, length, 0, shoulder};
    case 1: return {MILL_FLAT, 2 * r, r, flute, length, 0, shoulder};
    case 2: return {MILL_FLAT, 2 * r, r * (0.05 + 0.9 * unit(random)), flute, length, 0, shoulder};
    case 3: return {MILL_FLAT, 0, 0, flute, length, angle, shoulder};
    case 4: return {MILL_FLAT, 2 * r, 0, flute, length, angle, shoulder};
    case 5: return {MILL_FLAT, 0, r, flute, length, angle, shoulder};
    default: return {MILL_FLAT, 2 * r, r * unit(random) + 0.1, flute, length, angle, shoulder};
  }
}

// Where the closed forms and the outline meet: the outline intersection of
// the same tool (its profile read as a user outline) lies within the chord
// tolerance of the shape, measured across or along the outline.
TEST(MToolGetRadiusAtHeight, ClosedFormsAgreeWithTheProfileIntersection) {
  std::mt19937 random(2704);
  std::uniform_real_distribution<double> unit(0, 1);
  const double tolerance = 0.001;  // the creators' chord tolerance
  for (int32_t i = 0; i < 140; ++i) {
    MillHolder tool(RandomFormulaTool(random, i % 7));
    ASSERT_NE(tool.get(), nullptr);
    // The copy is shallow: both structs point to the same traces, and the holder alone frees them.
    // The copy must not outlive the holder.
    MILLTOOL_t asOutline = *tool.get();  // shares the profile; not freed
    // Changing the type sends the same query down the outline path, so both methods answer for one
    // shape.
    asOutline.type = MILL_USER_PROFILE;
    for (int32_t k = 0; k < 20; ++k) {
      // Heights stay away from the tip and the flute top, where the outline has corners.
      const double h = tool->fluteLength * (0.01 + 0.98 * unit(random));
      SCOPED_TRACE("tool " + std::to_string(i) + " type " + std::to_string(tool->type) + " height " +
                   std::to_string(h));
      double formula = 0, outline = 0, heightOfOutline = 0;
      ASSERT_EQ(MToolGetRadiusAtHeight(tool.get(), h, &formula, 0), 0);
      ASSERT_EQ(MToolGetRadiusAtHeight(&asOutline, h, &outline, 0), 0);
      ASSERT_EQ(MToolGetHeightAtRadius(tool.get(), outline, &heightOfOutline), 0);
      EXPECT_LE(outline, formula + 1e-9);  // chords run inside the convex arcs
      // The smaller of the two gaps counts, because near a ball's tip a tiny height error is a
      // large radius error. With radius 5, going from height 0.010 to 0.009 moves the radius from
      // 0.316 to 0.300, sixteen times the height step.
      EXPECT_LE(std::min(formula - outline, h - heightOfOutline), tolerance + 1e-9);
    }
  }
}

TEST(MToolGetHeightAtRadius, InvertsTheRadiusAtAHeight) {
  std::mt19937 random(27);
  std::uniform_real_distribution<double> unit(0, 1);
  for (int32_t i = 0; i < 140; ++i) {
    // Starts at kind 1: a flat mill has one radius at all flute heights, so the height cannot be
    // recovered from it.
    MillHolder tool(RandomFormulaTool(random, 1 + i % 6));
    // Heights where the radius still grows: the rounding, or the taper.
    double top = tool->fluteLength;
    // Above the rounding of a straight-sided tool the wall is vertical and many heights share a
    // radius. Tapered tools keep growing, so they use the whole flute length.
    if (tool->type == MILL_BALL) top = tool->radius;
    if (tool->type == MILL_BULL) top = tool->cornerRadius;
    for (int32_t k = 0; k < 20; ++k) {
      const double h = top * (0.001 + 0.998 * unit(random));
      double r = 0, back = 0;
      ASSERT_EQ(MToolGetRadiusAtHeight(tool.get(), h, &r, 0), 0);
      ASSERT_EQ(MToolGetHeightAtRadius(tool.get(), r, &back), 0);
      EXPECT_NEAR(back, h, 1e-7) << "type " << tool->type << " radius " << r;
    }
  }
}

// Runs every query over supported and unsupported types with inputs well outside the tool. An
// error status is acceptable; a result that is not finite is not.
TEST(MToolQueries, NoQueryAnswersNaN) {
  std::mt19937 random(99);
  std::uniform_real_distribution<double> any(-20, 80);
  std::vector<MillSpec> specs = {kKeyseat,
                                 {MILL_DOVETAIL, 10, 0.5, 3, 60, 60, 30, 10},
                                 {MILL_CONCAVE_RADIUS, 6, 2, 5, 60, 0, 30, 12},
                                 {MILL_LOLLIPOP, 10, 0, 40, 60, 0, 50, 10, 6},
                                 {MILL_NONE, 10, 0, 20, 60, 0, 0},
                                 {MILL_RESERVED, 10, 0, 20, 60, 0, 0},
                                 {MILL_STRAIGHT, 10, 0, 20, 60, 0, 0},
                                 {MILL_USER_PROFILE, 10, 0, 20, 60, 0, 0}};
  for (int32_t kind = 0; kind < 7; ++kind) {
    for (int32_t i = 0; i < 5; ++i) specs.push_back(RandomFormulaTool(random, kind));
  }
  ScopedErrorRecorder recorder;  // unsupported types report
  for (const MillSpec& spec : specs) {
    MillHolder tool(spec);
    ASSERT_NE(tool.get(), nullptr);
    for (int32_t k = 0; k < 200; ++k) {
      // The first three inputs are -1e-7, 0 and 1e-7, where a square root could slip just below
      // zero. The rest range from -20 to 80, past the tool's ends.
      const double x = k < 3 ? (k - 1) * 1e-7 : any(random);
      SCOPED_TRACE("type " + std::to_string(tool->type) + " at " + std::to_string(x));
      double value = 0;
      if (MToolGetRadiusAtHeight(tool.get(), x, &value, 0) == 0) {
        EXPECT_TRUE(std::isfinite(value));
      }
      if (MToolGetTaperRadiusAtHeight(tool.get(), x, &value) == 0) {
        EXPECT_TRUE(std::isfinite(value));
      }
      if (MToolGetHeightAtRadius(tool.get(), std::fabs(x), &value) == 0) {
        EXPECT_TRUE(std::isfinite(value));
      }
      // Reset because types without a cut width leave the value as it was, and the check should
      // not depend on an earlier query.
      value = 0;
      ASSERT_EQ(MToolGetCutWidthAtDepth(x, tool.get(), &value), 0);
      EXPECT_TRUE(std::isfinite(value));
      ASSERT_EQ(MToolGetBallCutWidthAtDepth(x, tool.get(), &value), 0);
      EXPECT_TRUE(std::isfinite(value));
      // Unlike the radius and height queries above, the width queries must succeed for every type
      // here.
      ASSERT_EQ(MToolGetBallWidthAtDepth(tool.get(), x, &value), 0);
      EXPECT_TRUE(std::isfinite(value));
    }
  }
}

TEST(MToolSetProfileDebug, WritesTheIntersectedTraces) {
  ScratchDir scratch;
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof(previous)), nullptr);
  // The trace files go to the working directory under fixed names, so the test moves to a scratch
  // directory and returns before it checks them.
  ASSERT_EQ(chdir(scratch.Path().c_str()), 0);
  MillHolder keyseat(kKeyseat);
  double radius = 0;
  // The switch takes no tool, so it is shared state and has to be turned off again for later
  // queries. The keyseat is used because its radius comes from intersecting the outline.
  MToolSetProfileDebug(1);
  EXPECT_EQ(MToolGetRadiusAtHeight(keyseat.get(), 1, &radius, 0), 0);
  MToolSetProfileDebug(0);
  EXPECT_EQ(MToolGetRadiusAtHeight(keyseat.get(), 1, &radius, 0), 0);
  ASSERT_EQ(chdir(previous), 0);
  const std::string line = ReadBytes(scratch.File("line.mrg"));
  const std::string trace = ReadBytes(scratch.File("trace.mrg"));
  EXPECT_NE(line.find("REGION START"), std::string::npos);
  EXPECT_EQ(line.find("REGION START"), line.rfind("REGION START"));  // once: then off
  EXPECT_NE(trace.find("REGION END"), std::string::npos);
}

}  // namespace
