#include "postarc.h"

#include <gtest/gtest.h>

#include <cmath>

#include "cls.h"
#include "post_fixture.h"
#include "postmotion.h"
#include "pwr.h"

namespace {

constexpr double kPi = 3.141592653589793;

CLSCIRCLE_t Arc(POINT3_t centre, POINT3_t axis, double radius) {
  CLSCIRCLE_t arc{};
  arc.centre = centre;
  arc.axis = axis;
  arc.radius = radius;
  return arc;
}

}  // namespace

TEST(PostArcSweep, CounterClockwiseAboutTheAxis) {
  struct Case {
    POINT3_t axis;
    POINT3_t start, end;
    double sweep;
  };
  const Case cases[] = {
      {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}, kPi / 2},  {{0, 0, -1}, {1, 0, 0}, {0, 1, 0}, 3 * kPi / 2},
      {{0, 0, 2}, {1, 0, 5}, {-1, 0, -5}, kPi},     // heights and the axis length do not count
      {{0, 0, 1}, {1, 0, 0}, {1, 0, -3}, 2 * kPi},  // one radius: a full turn
      {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, kPi / 2},  {{0, 0, 1}, {0, 0, 0}, {1, 0, 0}, 0},  // a start on the axis
      {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, 0},                                               // no axis
  };
  for (const Case& c : cases) {
    const CLSCIRCLE_t arc = Arc({0, 0, 0}, c.axis, 1);
    EXPECT_NEAR(PostArcSweep(&arc, &c.start, &c.end), c.sweep, 1e-12) << c.end.x << "," << c.end.y << "," << c.end.z;
  }
  EXPECT_EQ(PostArcSweep(nullptr, &cases[0].start, &cases[0].end), 0);
}

TEST(PostArcPieceCount, LimitsAndRadiusForm) {
  PostRun run(PostDataFile("e2e/ngc.spm"));
  ASSERT_EQ(run.prepared, 0);
  POSTDEF_t* def = run.Def();
  struct Case {
    int limitArcs;
    double limitAngle;
    int format;
    int arcFlags;
    POINT3_t axis;
    double degrees;
    int pieces;
  };
  const Case cases[] = {
      {0, 90, 1, 0, {0, 0, 1}, 270, 1},
      {1, 90, 1, 0, {0, 0, 1}, 270, 3},
      {1, 90, 1, 0, {0, 0, 1}, 90, 1},
      {1, 90, 1, 0, {0, 0, 1}, 90.0000001, 2},
      {1, 100, 1, 0, {0, 1, 0}, 360, 4},
      {1, 0, 1, 0, {0, 0, 1}, 359, 1},  // no angle: no limit
      {1, -5, 1, 0, {0, 0, 1}, 359, 1},
      {1, 90, 1, POST_ARC_HELIX, {0, 0, 1}, 270, 1},  // a helix block states its turns
      {1, 90, 1, 0, {0.6, 0, 0.8}, 270, 1},           // a skew arc is not split
      {0, 180, 2, 0, {0, 0, 1}, 120, 1},              // radius form: pieces of at most 120 degrees
      {0, 180, 2, 0, {0, 0, 1}, 121, 2},
      {0, 180, 2, 0, {0, 0, 1}, 180, 2},
      {0, 180, 2, 0, {0, 0, 1}, 360, 3},
      {1, 150, 2, 0, {1, 0, 0}, 360, 3},
      {0, 180, 0, 0, {0, 0, 1}, 270, 1},  // format 0 without an R word in the block
  };
  for (const Case& c : cases) {
    def->CIRCLE_LimitArcs = c.limitArcs;
    def->CIRCLE_LimitAngle = c.limitAngle;
    def->CIRCLE_Format = c.format;
    EXPECT_EQ(PostArcPieceCount(def, c.arcFlags, &c.axis, c.degrees * kPi / 180), c.pieces)
        << c.limitArcs << " " << c.limitAngle << " " << c.format << " " << c.degrees;
  }
  // Format 0 with an R word in the block of the current plane is radius form.
  PostSetLines(def->CIRCLE_BlockXY, {u"[G_CODE] [NEXT_X] [NEXT_Y] [NEXT_R]"});
  def->CIRCLE_CurrentPlane = 0;
  EXPECT_TRUE(PostArcRadiusForm(def));
  const POINT3_t up{0, 0, 1};
  EXPECT_EQ(PostArcPieceCount(def, 0, &up, 1.5 * kPi), 3);
  def->CIRCLE_CurrentPlane = 1;
  EXPECT_FALSE(PostArcRadiusForm(def));
}

// Points along an arc: turned about the axis from the start, with radius and
// height blended from the start's to the end's.
TEST(PostArcPointAt, TurnsAndBlends) {
  const CLSCIRCLE_t arc = Arc({1, 2, 3}, {0, 0, 1}, 10);
  const POINT3_t start{11, 2, 3};
  const POINT3_t end{1, 2 + 20, 7};  // radius 20 at a quarter turn, 4 higher
  const double sweep = PostArcSweep(&arc, &start, &end);
  ASSERT_NEAR(sweep, kPi / 2, 1e-12);
  const POINT3_t middle = PostArcPointAt(&arc, &start, &end, sweep, 0.5);
  const double radius = 15;
  EXPECT_NEAR(middle.x, 1 + radius * std::cos(kPi / 4), 1e-9);
  EXPECT_NEAR(middle.y, 2 + radius * std::sin(kPi / 4), 1e-9);
  EXPECT_NEAR(middle.z, 5, 1e-9);
  const POINT3_t last = PostArcPointAt(&arc, &start, &end, sweep, 1);
  EXPECT_NEAR(last.x, end.x, 1e-9);
  EXPECT_NEAR(last.y, end.y, 1e-9);
  EXPECT_NEAR(last.z, end.z, 1e-9);
  // Clockwise about -Z a third of a full turn from (10, 0).
  const CLSCIRCLE_t clockwise = Arc({0, 0, 0}, {0, 0, -1}, 10);
  const POINT3_t from{10, 0, 0};
  const POINT3_t third = PostArcPointAt(&clockwise, &from, &from, 2 * kPi, 1.0 / 3);
  EXPECT_NEAR(third.x, -5, 1e-9);
  EXPECT_NEAR(third.y, -10 * std::sin(kPi / 3), 1e-9);
}
