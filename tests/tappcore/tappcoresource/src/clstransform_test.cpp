/*
 * Exercises the functions that rotate, translate, scale and re-frame a toolpath in place, append
 * rotated copies of it, and turn its arcs into points or extents. The transform tests take the
 * geometry out of the ring before and after a call and compare the numbers, either with
 * hand-worked values or with the start of a round trip. Cycles carry a nested toolpath of their
 * own, and the transforms differ in whether they reach into it, so several tests look at it
 * separately. Failure tests check both the error code and what is left in the toolpath or the
 * output arguments.
 */
#include "clstransform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "cls_fixture.h"
#include "clsappend.h"
#include "clsquery.h"
#include "error.h"
#include "error_recorder.h"

namespace {

const POINT3_t kOrigin{0, 0, 0};
const POINT3_t kUp{0, 0, 1};

void ExpectNear(const POINT3_t& a, const POINT3_t& b, double tol = 1e-9) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

// Returns null when there is no CIRCLE record. The callers dereference the result at once, so use
// it with toolpaths that have an arc.
CLSCIRCLE_t* FirstArc(const CLS_t* toolpath) {
  for (CLSToolOp_t* node : RingNodes(toolpath->records)) {
    if (node->type == CLS_CIRCLE) return ClsPayload<CLSCIRCLE_t>(node);
  }
  return nullptr;
}

// Every geometric field the transforms may touch, in ring order.
std::vector<double> Geometry(const CLS_t* toolpath) {
  std::vector<double> values;
  auto add = [&](const POINT3_t& p) { values.insert(values.end(), {p.x, p.y, p.z}); };
  for (CLSToolOp_t* node : RingNodes(toolpath->records)) {
    switch (node->type) {
      case CLS_GOTO: add(RecordPoint(node)); break;
      case CLS_GOTOAXIS:
        add(ClsPayload<CLSGOTOAXIS_t>(node)->point);
        add(ClsPayload<CLSGOTOAXIS_t>(node)->axis);
        break;
      // Of a 5-axis record just the point is taken; its axis, angles and machine values are not
      // part of the comparison.
      case CLS_GOTO5AX: add(RecordPoint(node)); break;
      // These three types share the CLSCIRCLE_t payload, so one branch reads centre, axis and
      // radius for all of them.
      case CLS_CIRCLE:
      case CLS_HPARMS:
      case CLS_SPARMS:
        add(ClsPayload<CLSCIRCLE_t>(node)->centre);
        add(ClsPayload<CLSCIRCLE_t>(node)->axis);
        values.push_back(ClsPayload<CLSCIRCLE_t>(node)->radius);
        break;
      case CLS_CYCLE: {
        const CLS_t* nested = ClsPayload<CLSCYCLE_t>(node)->motion;
        if (nested != nullptr) {
          // Recurses into the nested motion and inserts its values at the cycle's own place, so a
          // change inside a cycle shows up in the flat list.
          const std::vector<double> inner = Geometry(nested);
          values.insert(values.end(), inner.begin(), inner.end());
        }
        break;
      }
      default: break;
    }
  }
  return values;
}

void ExpectSameGeometry(const std::vector<double>& a, const std::vector<double>& b) {
  // A fatal assertion leaves this helper and not the calling test, but it does keep the loop from
  // reading past the end of b.
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 1e-9) << i;
}

// A toolpath with every kind of geometry the transforms touch, a cycle with
// its expanded motion included.
ToolpathPtr MixedToolpath(double seed) {
  // The seed goes into the coordinates, while axes and radii stay fixed. Tests that expect numbers
  // pass 1 or 2, and the round trips pass random values.
  ToolpathBuilder builder;
  builder.Goto(seed, 2, 3)
      .GotoAxis({1, seed, 2}, {0, 0.6, 0.8})
      .Goto5Ax({2, 1, seed}, {0, 1, 0})
      .Arc({seed, 1, 0}, kUp, 2.5);
  CLS_t* tp = builder.Get();
  const POINT3_t c{1, 2, 3};
  EXPECT_GE(ClsAppendHParms(&c, &kUp, 4, tp), 0);
  EXPECT_GE(ClsAppendSParms(&c, &kUp, 5, tp), 0);
  EXPECT_GE(ClsAppendCycle(100, 1, 0, 5, 0, 100, 2, 0, 0, 0, tp), 0);
  CLS_t* nested = nullptr;
  EXPECT_GE(ClsCreate(&nested), 0);
  const POINT3_t hole{seed, -seed, 1};
  EXPECT_GE(ClsAppendGoto(&hole, nullptr, nested), 0);
  // This has to come before the COOLNT text is added, because it relies on the cycle being the
  // last record in the ring. Afterwards the tests look the cycle up by its type.
  ClsPayload<CLSCYCLE_t>(BsListPrev(tp->records))->motion = nested;
  builder.Text(u"COOLNT", u"ON");
  return builder.Take();
}

TEST(ClsTransform, RotateAboutAnOffAxisLine) {
  // A quarter turn about the vertical line through (1, 1, 0).
  ToolpathPtr tp = ToolpathBuilder().Goto(2, 1, 5).Goto(1, 1, 7).Arc({2, 1, 0}, {1, 0, 0}, 1).Take();
  const POINT3_t centre{1, 1, 0};
  // Relative to the centre, (2, 1) is (1, 0), which turns to (0, 1) and so ends at (1, 2). The
  // height stays, and the arc's axis is turned as a direction without the centre's shift.
  ASSERT_EQ(ClsRotateAboutAxis(tp.get(), &centre, &kUp, MATH_PI / 2), 0);
  const std::vector<POINT3_t> points = PositionPoints(tp.get());
  ExpectNear(points[0], {1, 2, 5});
  ExpectNear(points[1], {1, 1, 7});  // on the line: fixed
  ExpectNear(FirstArc(tp.get())->centre, {1, 2, 0});
  ExpectNear(FirstArc(tp.get())->axis, {0, 1, 0});
}

TEST(ClsTransform, RotateByZeroChangesNothing) {
  ToolpathPtr tp = MixedToolpath(1);
  const std::vector<double> before = Geometry(tp.get());
  const POINT3_t axis{0, 1, 0};
  ASSERT_EQ(ClsRotateAboutAxis(tp.get(), &kOrigin, &axis, 0.0), 0);
  // Exact equality, not a tolerance: an angle of 0 must not leave rounding behind.
  EXPECT_EQ(Geometry(tp.get()), before);
  ScopedErrorRecorder errors;
  EXPECT_EQ(ClsRotateAboutAxis(nullptr, &kOrigin, &axis, 1.0), ERR_BAD_ARGUMENT);
  // The recorder must have seen exactly one error, so a null toolpath may not be reported twice on
  // the way out.
  EXPECT_EQ(errors.Codes(), std::vector<int32_t>{ERR_BAD_ARGUMENT});
}

// The nested motion of a cycle turns once with the rest.
TEST(ClsTransform, RotationTurnsNestedMotionOnce) {
  ToolpathPtr tp = MixedToolpath(1);
  ASSERT_EQ(ClsRotateAboutAxis(tp.get(), &kOrigin, &kUp, MATH_PI / 2), 0);
  const CLS_t* nested = ClsPayload<CLSCYCLE_t>(ClsLastRecordOfType(CLS_CYCLE, tp.get()))->motion;
  // A second turn would carry the point on to (-1, 1, 1), so this value tells one rotation from
  // two.
  ExpectNear(RecordPoint(nested->records), {1, 1, 1});  // (1, -1, 1) a quarter turn on
}

// A transform followed by its inverse gives the toolpath back.
TEST(ClsTransform, RandomTransformsAndInversesRoundTrip) {
  // The fixed seed repeats the same trials on each run, so a failure can be reproduced.
  std::mt19937_64 random(1132);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (int trial = 0; trial < 50; ++trial) {
    ToolpathPtr tp = MixedToolpath(unit(random) * 10);
    // The reference is taken once per trial. The four round trips below run one after another on
    // the same toolpath, so their rounding adds up and must still stay within the tolerance.
    const std::vector<double> before = Geometry(tp.get());
    POINT3_t axis{unit(random), unit(random), unit(random)};
    // A vector too short to normalize gives no axis, so that trial is left out.
    if (MathNormalize(&axis) < 0) continue;
    const POINT3_t centre{unit(random) * 5, unit(random) * 5, unit(random) * 5};
    const double angle = unit(random) * 3;
    ASSERT_EQ(ClsRotateAboutAxis(tp.get(), &centre, &axis, angle), 0);
    ASSERT_EQ(ClsRotateAboutAxis(tp.get(), &centre, &axis, -angle), 0);
    ExpectSameGeometry(Geometry(tp.get()), before);

    const POINT3_t shift{unit(random), unit(random), unit(random)};
    const POINT3_t back = MathScale(shift, -1);
    ASSERT_EQ(ClsTranslate(tp.get(), &shift), 0);
    ASSERT_EQ(ClsTranslate(tp.get(), &back), 0);
    ExpectSameGeometry(Geometry(tp.get()), before);

    // Lies between 0.5 and 2.5, so 1 / f exists. The three factors are equal, which makes the
    // radii scale along and come back too.
    const double f = 0.5 + (unit(random) + 1);
    ASSERT_EQ(ClsScale(tp.get(), f, f, f), 0);
    ASSERT_EQ(ClsScale(tp.get(), 1 / f, 1 / f, 1 / f), 0);
    ExpectSameGeometry(Geometry(tp.get()), before);

    FRAME_t frame{};
    frame.origin = {unit(random), unit(random), unit(random)};
    MATRIX3_t rows;
    // Building the rows from the unit axis gives the frame perpendicular unit axes, as the way
    // back through the same frame needs.
    ASSERT_EQ(Mat3FromZAxis(&axis, &rows), 0);
    Mat3GetRows(&rows, &frame.xAxis, &frame.yAxis, &frame.zAxis);
    // The first argument picks the direction: 0 undoes what 1 did with the same frame.
    ASSERT_EQ(ClsTransformByFrame(1, &frame, tp.get()), 0);
    ASSERT_EQ(ClsTransformByFrame(0, &frame, tp.get()), 0);
    ExpectSameGeometry(Geometry(tp.get()), before);
  }
}

TEST(ClsTransform, ScaleTouchesTheTableFields) {
  ToolpathPtr tp = MixedToolpath(1);
  // The factors 0 and -3 are not usable and count as 1, so (1, 2, 3) becomes (2, 2, 3) instead of
  // collapsing or being mirrored.
  ASSERT_EQ(ClsScale(tp.get(), 2, 0, -3), 0);  // y and z taken as 1
  const std::vector<POINT3_t> points = PositionPoints(tp.get());
  ExpectNear(points[0], {2, 2, 3});
  EXPECT_EQ(ClsPayload<CLSGOTOAXIS_t>(RingNodes(tp->records)[1])->axis.y, 0.6);  // axis kept
  const CLSCIRCLE_t* arc = FirstArc(tp.get());
  ExpectNear(arc->centre, {2, 1, 0});
  EXPECT_EQ(arc->radius, 2.5);  // unequal factors leave the radius
}

// A uniformly scaled arc still meets its scaled end points: the radii of
// CIRCLE, HPARMS and SPARMS records scale with the points.
TEST(ClsTransform, UniformScaleScalesRadii) {
  ToolpathPtr tp = ToolpathBuilder().Goto(3, 0, 0).Arc(kOrigin, kUp, 3).Goto(0, 3, 0).Take();
  const POINT3_t c{1, 1, 1};
  EXPECT_GE(ClsAppendHParms(&c, &kUp, 4, tp.get()), 0);
  EXPECT_GE(ClsAppendSParms(&c, &kUp, 5, tp.get()), 0);
  ASSERT_EQ(ClsScale(tp.get(), 2, 2, 2), 0);
  std::vector<double> radii;
  for (CLSToolOp_t* node : RingNodes(tp->records)) {
    if (node->type == CLS_CIRCLE || node->type == CLS_HPARMS || node->type == CLS_SPARMS) {
      radii.push_back(ClsPayload<CLSCIRCLE_t>(node)->radius);
    }
  }
  // The radii 3, 4 and 5 times the common factor 2, in ring order.
  EXPECT_EQ(radii, (std::vector<double>{6, 8, 10}));
  const std::vector<POINT3_t> points = PositionPoints(tp.get());
  // The start point lies 6 from the centre after scaling, the same as the arc's new radius, so the
  // arc still fits its end points.
  EXPECT_EQ(MathDistance(points[0], FirstArc(tp.get())->centre), 6.0);
}

TEST(ClsTransform, FrameAndMsysMapPointsAndVectors) {
  FRAME_t frame{{10, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};  // 90 degrees about Z
  ToolpathPtr tp = ToolpathBuilder().Goto(1, 0, 0).GotoAxis({0, 1, 0}, {1, 0, 0}).Take();
  const POINT3_t c{1, 0, 0};
  const POINT3_t v{1, 0, 0};
  EXPECT_GE(ClsAppendSParms(&c, &v, 1, tp.get()), 0);
  tp->msys = frame;
  // A point becomes origin + x * xAxis + y * yAxis + z * zAxis: (1, 0, 0) gives (10, 0, 0) + (0,
  // 1, 0) = (10, 1, 0). Directions leave out the origin, so (1, 0, 0) as an axis gives (0, 1, 0).
  ASSERT_EQ(ClsMsysToWorld(tp.get()), 0);
  const std::vector<CLSToolOp_t*> nodes = RingNodes(tp->records);
  ExpectNear(RecordPoint(nodes[0]), {10, 1, 0});
  ExpectNear(ClsPayload<CLSGOTOAXIS_t>(nodes[1])->point, {9, 0, 0});
  ExpectNear(ClsPayload<CLSGOTOAXIS_t>(nodes[1])->axis, {0, 1, 0});
  ExpectNear(ClsPayload<CLSCIRCLE_t>(nodes[2])->axis, {0, 1, 0});  // SPARMS vector too
  // The frame is reset once it has been applied; otherwise a second call would move the points
  // again.
  EXPECT_TRUE(FrameIsIdentity(&tp->msys));
  ScopedErrorRecorder errors;
  EXPECT_EQ(ClsTransformByFrame(1, nullptr, tp.get()), ERR_BAD_ARGUMENT);
  // A null toolpath counts as nothing to do, while the null frame above is an error.
  EXPECT_EQ(ClsTransformByFrame(1, &frame, nullptr), 0);
}

TEST(ClsTransform, FrameChangeLeavesNestedCycles) {
  ToolpathPtr tp = MixedToolpath(2);
  const CLS_t* nested = ClsPayload<CLSCYCLE_t>(ClsLastRecordOfType(CLS_CYCLE, tp.get()))->motion;
  const POINT3_t hole = RecordPoint(nested->records);
  const FRAME_t frame{{5, 5, 5}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  ASSERT_EQ(ClsTransformByFrame(1, &frame, tp.get()), 0);
  // Here the frame change differs from the rotation, which does reach into cycles. Had it been
  // applied, the hole at (2, -2, 1) would now be at (7, 3, 6).
  ExpectNear(RecordPoint(nested->records), hole, 0);
}

TEST(ClsRotateCopies, CopiesComeInOrderWithTheTailOnce) {
  ToolpathPtr tp =
      ToolpathBuilder().Text(u"MOTION", u"START").Goto(1, 0, 0).Goto(2, 0, 0).Text(u"COOLNT", u"OFF").Color(115).Take();
  // The records up to the last position, marker included, are repeated for each copy and follow
  // the original. COOLNT and the colour come after the last position, so they form the tail and
  // stay at the very end.
  ASSERT_EQ(ClsRotateCopies(2, &kOrigin, &kUp, MATH_PI / 2, tp.get()), 0);
  EXPECT_EQ(RecordTypes(tp.get()), (std::vector<int32_t>{CLS_TEXT, CLS_GOTO, CLS_GOTO, CLS_TEXT, CLS_GOTO, CLS_GOTO,
                                                         CLS_TEXT, CLS_GOTO, CLS_GOTO, CLS_TEXT, CLS_COLOR}));
  const std::vector<POINT3_t> points = PositionPoints(tp.get());
  ASSERT_EQ(points.size(), 6u);
  ExpectNear(points[2], {0, 1, 0});
  // Copy k is turned by k times the angle: the second copy's second point is (2, 0, 0) after half
  // a turn.
  ExpectNear(points[5], {-2, 0, 0});
}

TEST(ClsRotateCopies, ZeroCopiesRotateAndNoPositionFails) {
  ToolpathPtr tp = ToolpathBuilder().Goto(1, 0, 0).Take();
  // With 0 copies the toolpath itself is rotated by the angle and nothing is added.
  ASSERT_EQ(ClsRotateCopies(0, &kOrigin, &kUp, MATH_PI, tp.get()), 0);
  ExpectNear(PositionPoints(tp.get())[0], {-1, 0, 0});
  ScopedErrorRecorder errors;
  ToolpathPtr none = ToolpathBuilder().Text(u"PPRINT", u"X").Take();
  EXPECT_EQ(ClsRotateCopies(2, &kOrigin, &kUp, 1, none.get()), ERR_BAD_ARGUMENT);
  EXPECT_EQ(ClsRotateCopies(2, &kOrigin, &kUp, 1, nullptr), 0);
}

// A copy that cannot be made leaves the toolpath as it was, tail included.
TEST(ClsRotateCopies, FailedCopyRestoresTheToolpath) {
  // Moves the failure one allocation further each time until the call gets through, so the restore
  // is tried at the successive stages of the copying.
  for (int64_t failAt = 1; failAt < 30; ++failAt) {
    ToolpathPtr tp = ToolpathBuilder().Goto(1, 0, 0).Goto(2, 0, 0).Text(u"END", u"").Take();
    const std::vector<CLSToolOp_t*> before = RingNodes(tp->records);
    int32_t result = 0;
    {
      AllocFault fault(failAt);
      result = ClsRotateCopies(3, &kOrigin, &kUp, 1.0, tp.get());
    }
    if (result == 0) {
      // Three records to begin with, and three copies of the two GOTO records; the END text is the
      // tail and is not repeated.
      EXPECT_EQ(RingNodes(tp->records).size(), 3u + 3 * 2);
      break;
    }
    EXPECT_EQ(result, ERR_OUT_OF_MEMORY);
    EXPECT_EQ(RingNodes(tp->records), before) << failAt;
  }
}

// ---- Arc sampling --------------------------------------------------------

TEST(ClsArcSample, CountsFollowTheSquareRootRule) {
  // The count is one more than the number of segments. For the quarter turn with radius 0.02: the
  // root of 2000 x 0.02 = 40 is 6.32, times 1.18 is 7.45, cut to 7 segments and so 8 points. The
  // sweep counts too, as the second case has the radius of the first and still drops to the
  // minimum of 5 segments.
  struct Case {
    POINT3_t end;
    double radius;
    int32_t count;
  };
  const Case cases[] = {
      {{0, 10, 0}, 10, 100},                                   // 166 segments, limited to 99
      {{10 * std::cos(1e-4), 10 * std::sin(1e-4), 0}, 10, 6},  // at least 5 segments
      {{10, 0, 0}, 10, 100},                                   // start on end: full circle
      {{0, 10, 0}, 0.0001, 6},                                 // sqrt(0.2) x 1.18 = 0.53
      {{0, 10, 0}, 0.004, 6},                                  // 2.83 x 1.18 = 3.33
      {{0, 10, 0}, 0.02, 8},                                   // 6.32 x 1.18 = 7.45
  };
  const POINT3_t start{10, 0, 0};
  // One array serves the whole loop: the first call creates it, later calls refill it, and it is
  // freed once at the end. Its own count must follow the returned one even when a case has fewer
  // points than the one before.
  ARRAY_t* points = nullptr;
  for (const Case& c : cases) {
    CLSCIRCLE_t arc{};
    arc.axis = kUp;
    arc.radius = c.radius;
    int32_t count = -1;
    ASSERT_EQ(ClsArcSamplePoints(&arc, &start, &c.end, 0, &count, &points), 0);
    EXPECT_EQ(count, c.count) << c.radius;
    EXPECT_EQ(points->count, c.count);
  }
  ArrayFree(points);
}

TEST(ClsArcSample, HelixKeepsOnlyItsEndHeights) {
  CLSCIRCLE_t arc{};
  arc.centre = {0, 0, 1};
  arc.axis = kUp;
  arc.radius = 2;
  const POINT3_t start{2, 0, 0};
  const POINT3_t end{-2, 0, 4};
  ARRAY_t* points = nullptr;
  int32_t count = 0;
  ASSERT_EQ(ClsArcSamplePoints(&arc, &start, &end, 0, &count, &points), 0);
  const auto* p = static_cast<const POINT3_t*>(points->data);
  // The first and last points are the given ends with their own heights, 0 and 4. The points
  // between them lie in the plane of the centre, at height 1, so the height is not interpolated.
  EXPECT_EQ(p[0].z, 0.0);
  EXPECT_EQ(p[count - 1].z, 4.0);
  for (int32_t i = 1; i + 1 < count; ++i) {
    EXPECT_NEAR(p[i].z, 1.0, 1e-12);
    EXPECT_NEAR(std::hypot(p[i].x, p[i].y), 2.0, 1e-9);
    EXPECT_GT(p[i].y, 0.0);  // the half circle through +Y, not a shorter 3D angle
  }
  // The point before the last is already close to the end in x, so the sweep runs right up to it
  // and the jump in height comes in the final step.
  EXPECT_NEAR(p[count - 2].x, -2.0, 0.01);
  ArrayFree(points);
}

TEST(ClsArcSample, FailuresAndNullEnds) {
  ScopedErrorRecorder errors;
  CLSCIRCLE_t arc{};
  arc.axis = kUp;
  arc.radius = 1;
  const POINT3_t start{0, 0, 1};  // on the axis
  const POINT3_t end{1, 0, 0};
  ARRAY_t* points = nullptr;
  // Starts at 9 so that the 0 expected below must have been written by the call.
  int32_t count = 9;
  EXPECT_EQ(ClsArcSamplePoints(&arc, nullptr, &end, 0, &count, &points), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(points, nullptr);
  // A start on the arc's axis has no direction from the centre, so no start angle can be found.
  EXPECT_EQ(ClsArcSamplePoints(&arc, &start, &end, 0, &count, &points), ERR_DEGENERATE);
  EXPECT_EQ(points, nullptr);
  const POINT3_t ok{0, 1, 0};
  {
    AllocFault fault(1);
    EXPECT_EQ(ClsArcSamplePoints(&arc, &end, &ok, 0, &count, &points), ERR_OUT_OF_MEMORY);
  }
  // After the failed allocation both outputs are in the empty state, so a caller has nothing to
  // free.
  EXPECT_EQ(points, nullptr);
  EXPECT_EQ(count, 0);
}

TEST(ClsArcExtents, HalfCircleReachesItsTop) {
  ToolpathPtr tp = ToolpathBuilder().Goto(1, 0, 0).Arc(kOrigin, kUp, 1).Goto(-1, 0, 0).Take();
  const CLSToolOp_t* arc = RingNodes(tp->records)[1];
  BOX_t box;
  // Just the arc record is passed; its start and end come from the neighbouring records in the
  // ring. The box is left uninitialized before this first call, which has to fill it.
  ASSERT_EQ(ClsArcExtents(nullptr, arc, &box), 0);
  // The top of the arc is held to 1e-3, whereas the end point at x = -1 must be in the box
  // exactly.
  EXPECT_NEAR(box.maxY, 1.0, 1e-3);
  EXPECT_EQ(box.minX, -1.0);
  const FRAME_t shifted{{0, 0, 5}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  ASSERT_EQ(ClsArcExtents(&shifted, arc, &box), 0);
  EXPECT_EQ(box.minZ, 5.0);
  // The first record is a GOTO. The box still holds the previous result here, so the call has to
  // clear it and not just return.
  ASSERT_EQ(ClsArcExtents(nullptr, tp->records, &box), 0);  // no arc: empty
  EXPECT_FALSE(BoxIsSet(&box));
}

}  // namespace
