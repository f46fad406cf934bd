/*
 * Exercises planar intersection of segments and lines, point classification against a segment and
 * angle-in-range checks. The routines hand results back through out-parameters: the return value
 * tells whether the call was accepted, while a separate status or flag holds the geometric answer.
 * Most tests walk a table of worked inputs. Two also run seeded random inputs, which check the
 * results against the parametric equations or compare two routines with each other. Outputs are
 * mostly preset to -9, so that a value left unwritten can be told from a computed one.
 */
#include "cvx.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "error_recorder.h"

namespace {

// Holds the outputs of one CvxIntersectSegments call. The presets of -9 matter: a test that
// expects 0 in an output passes only if the routine really wrote it.
struct SegmentResult {
  int32_t status = -9;
  POINT3_t point{-9, -9, -9};
  double t = -9, u = -9;
  POINT3_t point2{-9, -9, -9};
  double t2 = -9, u2 = -9;
};

// Expects a return value of 0 for whatever geometry is passed, since even parallel or zero-length
// input is an accepted call and differs only in status. The check does not abort, so the caller
// still gets the result after a failure.
SegmentResult Intersect(const POINT3_t& a0, const POINT3_t& a1, const POINT3_t& b0, const POINT3_t& b1) {
  SegmentResult r;
  EXPECT_EQ(CvxIntersectSegments(&a0, &a1, &b0, &b1, &r.point, &r.t, &r.u, &r.point2, &r.t2, &r.u2, &r.status), 0);
  return r;
}

TEST(CvxIntersectSegments, WorkedCases) {
  struct Case {
    POINT3_t a0, a1, b0, b1;
    int32_t status;
    POINT3_t point;
    double t, u;
  };
  // t runs from 0 at a0 to 1 at a1, and u does the same along b. In the second row the lines meet
  // at x = 2 while a ends at x = 1, so t is 2 and the status is 1, although u = 0.5 lies within b.
  // In the fourth, a1 has x = 1.5 on a line from -5 to 5, so u = 6.5 / 10 = 0.65.
  const std::vector<Case> cases = {
      {{0, 0, 0}, {2, 2, 0}, {0, 2, 0}, {2, 0, 0}, 0, {1, 1, 0}, 0.5, 0.5},
      {{0, 0, 0}, {1, 0, 0}, {2, -1, 0}, {2, 1, 0}, 1, {2, 0, 0}, 2, 0.5},
      // b starts on a's vertical line: exact, with b0's z.
      {{0, 0, 0}, {0, 4, 0}, {0, 1, 7}, {3, 5, 0}, 0, {0, 1, 7}, 0.25, 0},
      // a ends on b's horizontal line.
      {{1, -2, 3}, {1.5, 1, 3}, {-5, 1, 0}, {5, 1, 0}, 0, {1.5, 1, 3}, 1, 0.65},
      // Degenerate a on b, and apart from b.
      {{1, 0, 0}, {1, 0, 0}, {0, 0, 0}, {2, 0, 0}, 0, {1, 0, 0}, 0, 0.5},
  };
  for (const Case& c : cases) {
    const SegmentResult r = Intersect(c.a0, c.a1, c.b0, c.b1);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NEAR(r.point.x, c.point.x, 1e-15);
    EXPECT_NEAR(r.point.y, c.point.y, 1e-15);
    EXPECT_NEAR(r.point.z, c.point.z, 1e-15);
    EXPECT_NEAR(r.t, c.t, 1e-15);
    EXPECT_NEAR(r.u, c.u, 1e-15);
  }
  EXPECT_EQ(Intersect({1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 1, 0}).status, -1);
  // Length is judged in x and y alone: b spans 5 in z but counts as a point, and two points give
  // -1 even where they coincide.
  EXPECT_EQ(Intersect({1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 5}).status, -1);
  // A zero-length b on a gets u = 0, and t is its place along a: 1 / 4 = 0.25. The different z
  // values do not keep the two from meeting.
  const SegmentResult bDegenerate = Intersect({0, 0, 0}, {4, 0, 0}, {1, 0, 2}, {1, 0, 2});
  EXPECT_EQ(bDegenerate.status, 0);
  EXPECT_EQ(bDegenerate.t, 0.25);
  EXPECT_EQ(bDegenerate.u, 0.0);
}

TEST(CvxIntersectSegments, ParallelAndCollinear) {
  EXPECT_EQ(Intersect({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}).status, 2);
  // Collinear segments with a gap between them share the status of parallel ones, so 2 alone does
  // not tell the two apart.
  EXPECT_EQ(Intersect({0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}).status, 2);

  // The shared stretch runs from x = 1 to x = 2. Its start is halfway along a and at b0, so t =
  // 0.5 and u = 0; its end is a1 and halfway along b, so t2 = 1 and u2 = 0.5.
  const SegmentResult overlap = Intersect({0, 0, 0}, {2, 0, 0}, {1, 0, 0}, {3, 0, 0});
  EXPECT_EQ(overlap.status, 3);
  EXPECT_EQ(overlap.point.x, 1);
  EXPECT_EQ(overlap.t, 0.5);
  EXPECT_EQ(overlap.u, 0);
  EXPECT_EQ(overlap.point2.x, 2);
  EXPECT_EQ(overlap.t2, 1);
  EXPECT_EQ(overlap.u2, 0.5);

  // b reversed and inside a: ordered by t all the same.
  const SegmentResult inside = Intersect({0, 0, 0}, {4, 4, 0}, {3, 3, 0}, {1, 1, 0});
  EXPECT_EQ(inside.status, 3);
  // The first point is b1, at 1 / 4 of a, hence u = 1; the second is b0, at 3 / 4 of a, hence u2 =
  // 0.
  EXPECT_EQ(inside.t, 0.25);
  EXPECT_EQ(inside.u, 1);
  EXPECT_EQ(inside.t2, 0.75);
  EXPECT_EQ(inside.u2, 0);

  // Sharing a single end is not an overlap: the status stays 2, but the common point and its
  // parameters are still written.
  const SegmentResult touching = Intersect({0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {2, 0, 0});
  EXPECT_EQ(touching.status, 2);
  EXPECT_EQ(touching.point.x, 1);
  EXPECT_EQ(touching.t, 1);
  EXPECT_EQ(touching.u, 0);

  // Vertical collinear segments take their parameters from y.
  const SegmentResult vertical = Intersect({0, 0, 0}, {0, 4, 0}, {0, 2, 0}, {0, 6, 0});
  EXPECT_EQ(vertical.status, 3);
  // The shared part runs from y = 2 to y = 4, so t = 2 / 4 and u2 = (4 - 2) / 4.
  EXPECT_EQ(vertical.t, 0.5);
  EXPECT_EQ(vertical.u2, 0.5);
}

TEST(CvxIntersectSegments, RandomCrossingsLieOnBothSegments) {
  // The fixed seed makes a failure repeatable.
  std::mt19937 rng(4141);
  std::uniform_real_distribution<double> value(-10.0, 10.0);
  int meetings = 0;
  for (int i = 0; i < 500; ++i) {
    const POINT3_t a0{value(rng), value(rng), 0}, a1{value(rng), value(rng), 0};
    const POINT3_t b0{value(rng), value(rng), 0}, b1{value(rng), value(rng), 0};
    const SegmentResult r = Intersect(a0, a1, b0, b1);
    ASSERT_TRUE(r.status == 0 || r.status == 1);
    // The point must follow from t along a and from u along b. This holds for status 1 too, where
    // a parameter lies outside 0 to 1 and the point is on the extended line.
    EXPECT_NEAR(r.point.x, a0.x + r.t * (a1.x - a0.x), 1e-9);
    EXPECT_NEAR(r.point.y, a0.y + r.t * (a1.y - a0.y), 1e-9);
    EXPECT_NEAR(r.point.x, b0.x + r.u * (b1.x - b0.x), 1e-9);
    EXPECT_NEAR(r.point.y, b0.y + r.u * (b1.y - b0.y), 1e-9);
    const bool within = r.t >= 0 && r.t <= 1 && r.u >= 0 && r.u <= 1;
    EXPECT_EQ(r.status == 0, within);
    meetings += r.status == 0;
    // Swapping the segments swaps the parameters.
    const SegmentResult swapped = Intersect(b0, b1, a0, a1);
    EXPECT_EQ(swapped.status, r.status);
    EXPECT_NEAR(swapped.t, r.u, 1e-9);
    EXPECT_NEAR(swapped.u, r.t, 1e-9);
  }
  // Keeps the loop from passing on misses alone: more than 50 of the 500 pairs must really cross.
  EXPECT_GT(meetings, 50);
}

// Where it answers, the general crossing is CvxIntersectSegments' point to
// the bit (a crossing at an end's parameter snapped as there); it declines
// segments that run along an axis or are short along one, nearly parallel
// ones and coordinates that are not finite.
TEST(CvxGeneralCrossing, TheSegmentsCrossingToTheBitOrNone) {
  const double nan = std::nan("");
  struct Case {
    const char* name;
    POINT3_t a0, a1, b0, b1;
    bool answers;
  };
  // An answer does not mean that the segments touch: in the second row the lines y = x / 2 and y =
  // x - 5 meet at (10, 5), far past both ends. In the nearly parallel row the directions are (1,
  // 1) and (1, 1 + 1e-12), so their cross product is only about 1e-12.
  const std::vector<Case> cases = {
      {"plain crossing", {0, 0, 0}, {2, 1, 0}, {0, 1, 0}, {1, -3, 0}, true},
      {"lines meet beyond the segments", {0, 0, 0}, {1, 0.5, 0}, {5, 0, 0}, {6, 1, 0}, true},
      // b crosses a's line at a1: the parameter 1 within rounding is snapped.
      {"crossing at an end", {0.1, 0.2, 0}, {0.7, 1.3, 0}, {-0.3, 1.8, 0}, {1.7, 0.8, 0}, true},
      {"crossing near the start", {0.3, 0.1, 0}, {2.9, 3.7, 0}, {0.3 - 1e-15, 0.1 + 1e-15, 0}, {1.3, -2.1, 0}, true},
      {"a along y", {0, 0, 0}, {0, 2, 0}, {-1, 1, 0}, {1, 1.5, 0}, false},
      {"b along x", {0, 0, 0}, {1, 1, 0}, {-1, 0.5, 0}, {2, 0.5, 0}, false},
      {"a short along x", {0, 0, 0}, {5e-15, 1, 0}, {-1, 0, 0}, {1, 1, 0}, false},
      {"nearly parallel", {0, 0, 0}, {1, 1, 0}, {0, 1, 0}, {1, 2 + 1e-12, 0}, false},
      {"not a number", {0, 0, 0}, {1, 1, 0}, {nan, 1, 0}, {1, -1, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    POINT3_t point{-9, -9, -9};
    ASSERT_EQ(CvxGeneralCrossing(c.a0, c.a1, c.b0, c.b1, &point), c.answers);
    // A declined call must leave the point as it was, and there is no crossing to compare.
    if (!c.answers) {
      EXPECT_EQ(point.x, -9.0);
      continue;
    }
    const SegmentResult r = Intersect(c.a0, c.a1, c.b0, c.b1);
    EXPECT_TRUE(r.status == CVX_MEET || r.status == CVX_LINES_MEET);
    // Compared with exact equality on purpose, as the two routines must agree to the last bit.
    // Only x and y take part.
    EXPECT_EQ(point.x, r.point.x);
    EXPECT_EQ(point.y, r.point.y);
  }
  std::mt19937 rng(5151);
  std::uniform_real_distribution<double> value(-100.0, 100.0);
  int answered = 0;
  for (int i = 0; i < 2000; ++i) {
    const POINT3_t a0{value(rng), value(rng), 0}, a1{value(rng), value(rng), 0};
    const POINT3_t b0{value(rng), value(rng), 0}, b1{value(rng), value(rng), 0};
    POINT3_t point{};
    if (!CvxGeneralCrossing(a0, a1, b0, b1, &point)) continue;
    ++answered;
    const SegmentResult r = Intersect(a0, a1, b0, b1);
    ASSERT_TRUE(r.status == CVX_MEET || r.status == CVX_LINES_MEET);
    ASSERT_EQ(point.x, r.point.x);
    ASSERT_EQ(point.y, r.point.y);
  }
  // Declined pairs are skipped above, so without this bound a routine that declined everything
  // would pass.
  EXPECT_GT(answered, 1900);
}

TEST(CvxClassifyPoint, SidesAndPlacesOnTheSegment) {
  struct Case {
    POINT3_t q;
    int32_t side, pointClass;
  };
  const POINT3_t p0{0, 0, 0}, p1{2, 0, 0};
  // Off the line, side is the sign of the turn from p0 to p1: -1 below this segment and 1 above
  // it. On the line but outside the segment it is -1 before p0 and 1 past p1, so a nonzero side
  // does not prove that q is off the line. Class 2 is p0, 3 is p1, 1 is between them and 0 is
  // elsewhere. The z of 5 does not stop q from matching p0.
  const std::vector<Case> cases = {
      {{1, -1, 0}, -1, 0}, {{1, 1, 0}, 1, 0}, {{-1, 0, 0}, -1, 0}, {{3, 0, 0}, 1, 0},
      {{0, 0, 5}, 0, 2},   {{1, 0, 0}, 0, 1}, {{2, 0, 0}, 0, 3},
  };
  for (const Case& c : cases) {
    int32_t side = -9, pointClass = -9;
    EXPECT_EQ(CvxClassifyPoint(&p0, &p1, &c.q, &side, &pointClass), 0);
    EXPECT_EQ(side, c.side);
    EXPECT_EQ(pointClass, c.pointClass);
  }
  int32_t side = -9, pointClass = -9;
  const POINT3_t q{0, 0, 0};
  // A zero-length segment has no sides: the class becomes -1 and side keeps whatever the caller
  // had in it.
  EXPECT_GE(CvxClassifyPoint(&p0, &p0, &q, &side, &pointClass), 0);
  EXPECT_EQ(pointClass, -1);
  EXPECT_EQ(side, -9);
}

// The status table: every status with the outputs that carry meaning. The
// outputs that a status leaves without meaning are written as 0.
TEST(CvxIntersectSegments, StatusTable) {
  struct Case {
    const char* name;
    POINT3_t a0, a1, b0, b1;
    int32_t status;
    POINT3_t point;
    double t, u;
    POINT3_t point2;
    double t2, u2;
  };
  // Status -1 can still come with a point: in the row for a degenerate a apart from b, the point
  // is (1, 1), the place on b nearest to a, with u = 0.5. In the touching row the second point
  // repeats the first, while t2 and u2 stay 0.
  const std::vector<Case> cases = {
      {"crossing", {0, 0, 0}, {2, 2, 0}, {0, 2, 0}, {2, 0, 0}, 0, {1, 1, 0}, 0.5, 0.5, {}, 0, 0},
      {"lines meet outside", {0, 0, 0}, {1, 0, 0}, {2, -1, 0}, {2, 1, 0}, 1, {2, 0, 0}, 2, 0.5, {}, 0, 0},
      {"axis-parallel exact", {0, 0, 0}, {0, 4, 0}, {0, 1, 3}, {3, 5, 0}, 0, {0, 1, 3}, 0.25, 0, {}, 0, 0},
      {"parallel", {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}, 2, {}, 0, 0, {}, 0, 0},
      {"collinear apart", {0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, 2, {}, 0, 0, {}, 0, 0},
      {"collinear overlap", {0, 0, 0}, {2, 0, 0}, {1, 0, 0}, {3, 0, 0}, 3, {1, 0, 0}, 0.5, 0, {2, 0, 0}, 1, 0.5},
      {"end-to-end touch", {0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {2, 0, 0}, 2, {1, 0, 0}, 1, 0, {1, 0, 0}, 0, 0},
      {"degenerate on the other", {1, 0, 0}, {1, 0, 0}, {0, 0, 0}, {2, 0, 0}, 0, {1, 0, 0}, 0, 0.5, {}, 0, 0},
      {"degenerate apart", {1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 1, 0}, -1, {1, 1, 0}, 0, 0.5, {}, 0, 0},
      {"both degenerate", {1, 0, 0}, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}, -1, {}, 0, 0, {}, 0, 0},
      // Status 4 needs a segment longer than 1e-14 whose squared length is
      // not above 1e-28, which doubles cannot give: it is not reachable.
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SegmentResult r = Intersect(c.a0, c.a1, c.b0, c.b1);
    EXPECT_EQ(r.status, c.status);
    for (const auto& [actual, expected] : {std::pair{r.point, c.point}, std::pair{r.point2, c.point2}}) {
      EXPECT_NEAR(actual.x, expected.x, 1e-15);
      EXPECT_NEAR(actual.y, expected.y, 1e-15);
      EXPECT_NEAR(actual.z, expected.z, 1e-15);
    }
    EXPECT_NEAR(r.t, c.t, 1e-15);
    EXPECT_NEAR(r.u, c.u, 1e-15);
    EXPECT_NEAR(r.t2, c.t2, 1e-15);
    EXPECT_NEAR(r.u2, c.u2, 1e-15);
  }
}

// The tolerances act on raw cross products: the same shapes scaled down far
// enough turn parallel.
TEST(CvxIntersectSegments, TolerancesDependOnScale) {
  // The cross product of the directions is 1 * 2e-9, small but still enough to count as a
  // crossing.
  EXPECT_EQ(Intersect({0, 0, 0}, {1, 0, 0}, {0.5, -1e-9, 0}, {0.5, 1e-9, 0}).status, 0);
  int32_t side = -9, pointClass = -9;
  // At 45 degrees off a segment 1e-8 long a point still counts as on it.
  const POINT3_t p0{0, 0, 0}, p1{1e-8, 0, 0}, q{5e-9, 5e-9, 0};
  // The cross product here is 1e-8 * 5e-9 = 5e-17, which counts as zero, and q's x is halfway
  // along, hence class 1.
  EXPECT_GE(CvxClassifyPoint(&p0, &p1, &q, &side, &pointClass), 0);
  EXPECT_EQ(side, 0);
  EXPECT_EQ(pointClass, 1);
  // With the same x but y = 2e-6 the product grows to 2e-14, which is enough to give a side.
  const POINT3_t far{5e-9, 2e-6, 0};
  EXPECT_GE(CvxClassifyPoint(&p0, &p1, &far, &side, &pointClass), 0);
  EXPECT_EQ(side, 1);
}

TEST(CvxIntersectLines, CrossingsAndParallels) {
  struct Case {
    POINT3_t a0, a1, b0, b1;
    int32_t status;
    double x, y, t, u;
  };
  const std::vector<Case> cases = {
      {{0, 0, 0}, {2, 2, 0}, {0, 2, 0}, {2, 0, 0}, 0, 1, 1, 0.5, 0.5},
      {{0, 0, 0}, {1, 0, 0}, {2, -1, 0}, {2, 1, 0}, 1, 2, 0, 2, 0.5},
      {{0, 0, 0}, {1, 1, 0}, {3, 0, 0}, {3, 1, 0}, 1, 3, 3, 3, 3},
      // The end of b on a: t and u within the tolerance of the ends.
      {{0, 0, 0}, {4, 0, 0}, {4, -2, 0}, {4, 0, 0}, 0, 4, 0, 1, 1},
  };
  for (const Case& c : cases) {
    POINT3_t point{-9, -9, -9};
    double t = -9, u = -9;
    int32_t status = -9;
    ASSERT_EQ(CvxIntersectLines(&c.a0, &c.a1, &c.b0, &c.b1, &point, &t, &u, &status), 0);
    EXPECT_EQ(status, c.status);
    EXPECT_NEAR(point.x, c.x, 1e-15);
    EXPECT_NEAR(point.y, c.y, 1e-15);
    EXPECT_EQ(point.z, -9);  // z is not written
    EXPECT_NEAR(t, c.t, 1e-15);
    EXPECT_NEAR(u, c.u, 1e-15);
  }
  // The same parallel input gives status 2 from CvxIntersectSegments but -1 here, and point, t and
  // u are not written. A caller must read the status before using them.
  const POINT3_t a0{0, 0, 0}, a1{1, 0, 0}, b0{0, 1, 0}, b1{1, 1, 0};
  POINT3_t point{-9, -9, -9};
  double t = -9, u = -9;
  int32_t status = -9;
  ASSERT_EQ(CvxIntersectLines(&a0, &a1, &b0, &b1, &point, &t, &u, &status), 0);
  EXPECT_EQ(status, -1);
  EXPECT_EQ(point.x, -9);
  EXPECT_EQ(t, -9);
  EXPECT_EQ(u, -9);
}

TEST(CvxAngleInRange, RangesThroughZeroAndFullTurns) {
  struct Case {
    double start, end, angle;
    int32_t inside, insideTol;
  };
  const double pi = MATH_PI, twoPi = MATH_TWO_PI;
  // A range runs from start towards larger angles and wraps at a full turn, so 3 * pi / 2 to pi /
  // 2 contains 0 but not pi. The rows 1e-10 outside an end separate the two routines: only the one
  // with the tolerance accepts them.
  const std::vector<Case> cases = {
      {3 * pi / 2, pi / 2, 0, 1, 1},
      {3 * pi / 2, pi / 2, twoPi, 1, 1},
      {3 * pi / 2, pi / 2, 1e-15, 1, 1},
      {3 * pi / 2, pi / 2, pi, 0, 0},
      {1, 1, 4, 1, 1},  // equal ends: a full turn
      {0, pi, pi / 2, 1, 1},
      {0, pi, pi + 1e-10, 0, 1},
      {0, pi, -1e-10, 0, 1},
      {pi / 2, twoPi, 1e-15, 1, 1},  // 0 matches an end at 2*pi
      {pi / 2, pi, 3 * pi / 2, 0, 0},
  };
  for (const Case& c : cases) {
    int32_t flag = -9, flagTol = -9;
    ASSERT_EQ(CvxAngleInRange(c.start, c.end, c.angle, &flag), 0);
    ASSERT_EQ(CvxAngleInRangeTol(c.start, c.end, c.angle, &flagTol), 0);
    EXPECT_EQ(flag, c.inside) << c.start << " " << c.end << " " << c.angle;
    EXPECT_EQ(flagTol, c.insideTol) << c.start << " " << c.end << " " << c.angle;
  }
}

TEST(Cvx, NullArgumentsGiveBadArgument) {
  // Must exist before the calls below, as it gathers the codes they report.
  ScopedErrorRecorder recorder;
  const POINT3_t p{0, 0, 0}, q{1, 0, 0};
  POINT3_t point{};
  double t = 0, u = 0;
  int32_t status = 0, side = 0;
  // Each call has one null pointer among otherwise usable arguments. The outputs are not checked,
  // so the same variables can serve for both points.
  EXPECT_EQ(CvxIntersectSegments(&p, &q, &p, nullptr, &point, &t, &u, &point, &t, &u, &status), -2);
  EXPECT_EQ(CvxIntersectLines(&p, &q, &p, &q, &point, &t, &u, nullptr), -2);
  EXPECT_EQ(CvxClassifyPoint(&p, &q, nullptr, &side, &status), -2);
  EXPECT_EQ(CvxCollinearOverlap(&p, &q, &p, &q, 0, 0, 0, 0, &point, &t, &u, &point, &t, &u, nullptr), -2);
  EXPECT_EQ(CvxAngleInRange(0, 1, 0.5, nullptr), -2);
  EXPECT_EQ(CvxAngleInRangeTol(0, 1, 0.5, nullptr), -2);
  // Each rejected call must also report its error, giving six entries of -2. The parentheses
  // matter: braces would build a vector of the two values 6 and -2.
  EXPECT_EQ(recorder.Codes(), std::vector<int32_t>(6, -2));
}

}  // namespace
