// Lead geometry and the writers of the first approach and the last
// retract: ramps, vertical and side arcs, side lines, stretches, the record
// sequences per engage and retract type, and the arcs' refinement limits.
#include "pathoutputleads.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "array.h"
#include "cls_fixture.h"
#include "clsappend.h"
#include "clsmotion.h"
#include "mopparams.h"
#include "trace_fixture.h"

using namespace clsshape;

namespace {

constexpr double kH = 20.0;  // clearance height of the writers' tests

// Hands the raw array to the owning pointer, so a test needs no cleanup of its own. The check is
// an EXPECT because an ASSERT can only be used in a function returning void.
ArrayPtr NewPoints() {
  ARRAY_t* made = nullptr;
  EXPECT_EQ(ArrayCreate(sizeof(POINT3_t), 4, 4, &made), 0);
  return ArrayPtr(made);
}

// Copies the points out, so a result stays valid when the same array is refilled by a later call.
// The array must have been created for POINT3_t elements, since the cast isn't checked.
std::vector<POINT3_t> PointsOf(const ARRAY_t* array) {
  const auto* all = static_cast<const POINT3_t*>(array->data);
  return std::vector<POINT3_t>(all, all + array->count);
}

// Looks for infinities as well as NaN, and one bad coordinate fails the whole list. An empty list
// passes, so a caller that needs points must check the count itself.
bool AllFinite(const std::vector<POINT3_t>& points) {
  for (const POINT3_t& p : points) {
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return false;
  }
  return true;
}

// MOTION/START (unless left out), then a pass along X at z = 0 from (0, 0)
// to (10, 0).
ToolpathPtr PassToolpath(bool motionStart = true) {
  ToolpathPtr toolpath = NewToolpath();
  if (motionStart) {
    EXPECT_EQ(ClsAppendText(u"MOTION", u"START", toolpath.get()), 0);
  }
  // The colour record must come before the moves it governs. It shows up as Marker(101) in the
  // expected sequences below.
  EXPECT_EQ(ClsAppendColor(CLS_MOTION_CUT, toolpath.get()), 0);
  for (const POINT3_t& p : {POINT3_t{0, 0, 0}, POINT3_t{10, 0, 0}}) {
    EXPECT_EQ(ClsAppendGoto(&p, nullptr, toolpath.get()), 0);
  }
  return toolpath;
}

}  // namespace

// The ramp's far end: 5 at 30 degrees starts 2.5 above and
// 4.330127018922194 behind the start, the retract ramp rises ahead; no ramp
// for a vertical direction or a length below 1e-6.
TEST(PathOutputLeadGeometryTest, RampLeadPoint) {
  struct Case {
    int32_t forward;
    POINT3_t direction;
    double length;
    int32_t built;
    POINT3_t end;
  };
  const POINT3_t p{1, 2, 3};
  // With p at z = 3 the built ramps end at 3 + 5 sin 30 = 5.5. In the two cases without a ramp the
  // function returns 0 and the end is p itself.
  const Case cases[] = {
      {0, {1, 0, 0}, 5, 1, {1 - 4.330127018922194, 2, 5.5}},
      {1, {1, 0, 0}, 5, 1, {1 + 4.330127018922194, 2, 5.5}},
      {0, {0, 1, 0}, 5, 1, {1, 2 - 4.330127018922194, 5.5}},
      {0, {0, 0, -1}, 5, 0, p},
      {0, {1, 0, 0}, 1e-7, 0, p},
  };
  for (const Case& c : cases) {
    POINT3_t above{};
    POINT3_t end{};
    EXPECT_EQ(PathOutputRampLeadPoint(c.forward, &p, &c.direction, 4.0, 30.0, c.length, &above, &end), c.built);
    ExpectPointNear(end, c.end, 1e-12, "ramp end");
    // The point above takes the higher of the clearance and the ramp's end. With a clearance of 4,
    // a ramp ending at 5.5 gives 5.5, while an unbuilt one ending at 3 gives 4.
    ExpectPointNear(above, {c.end.x, c.end.y, std::max(4.0, c.end.z)}, 1e-12, "point above");
  }
}

// The vertical arc: every point on the quarter circle above the pass, from
// the pass point to a far end level with the centre; a tolerance of 0 or
// NaN refines nothing, a tolerance below the rounding stops at the limit.
TEST(PathOutputLeadGeometryTest, VerticalArcLeadAndItsRefinementLimits) {
  const POINT3_t p{0, 0, 0};
  const POINT3_t d{1, 0, 0};
  ArrayPtr lead = NewPoints();
  POINT3_t above{};
  ASSERT_EQ(PathOutputVerticalArcLead(0, 0.01, &p, &d, kH, 2.0, &above, lead.get()), 0);
  const std::vector<POINT3_t> arc = PointsOf(lead.get());
  ASSERT_GT(arc.size(), 3u);
  // The arc is stored from the pass point outwards, also for an engage, whose tool motion runs the
  // other way. The pass point must be exact, hence the tolerance of 0.
  ExpectPointNear(arc.front(), p, 0, "arc start");
  ExpectPointNear(arc.back(), {-2, 0, 2}, 1e-12, "arc end");
  ExpectPointNear(above, {-2, 0, kH}, 1e-12, "point above");
  const POINT3_t centre{0, 0, 2};
  for (size_t i = 0; i < arc.size(); ++i) {
    EXPECT_NEAR(MathDistance(arc[i], centre), 2.0, 1e-12);
    if (i > 0) {
      // The chord's middle is where it strays furthest from the arc, so radius minus its distance
      // from the centre is the chord error. For radius 2 and 0.01 a chord may span about 11.46
      // degrees, so the quarter circle needs at least 8 chords.
      const POINT3_t middle = MathScale(MathAdd(arc[i - 1], arc[i]), 0.5);
      EXPECT_LT(2.0 - MathDistance(middle, centre), 0.01);
    }
  }

  for (const double tolerance : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
    ASSERT_EQ(PathOutputVerticalArcLead(1, tolerance, &p, &d, kH, 2.0, &above, lead.get()), 0);
    // Three points are the start, one between and the end. The array still held the finer arc from
    // the call before, so an exact count also shows that the contents are replaced, not appended
    // to.
    EXPECT_EQ(lead->count, 3) << tolerance;
  }
  ASSERT_EQ(PathOutputVerticalArcLead(1, 1e-300, &p, &d, kH, 2.0, &above, lead.get()), 0);
  // The limit is an upper bound, not the expected count. The finite check after it catches points
  // spoilt by extreme refinement, which a count alone would miss.
  EXPECT_LE(lead->count, PATHOUTPUT_ARC_POINT_LIMIT);
  EXPECT_TRUE(AllFinite(PointsOf(lead.get())));

  const POINT3_t down{0, 0, -1};
  ASSERT_EQ(PathOutputVerticalArcLead(0, 0.01, &p, &down, kH, 2.0, &above, lead.get()), 0);
  // An arc that can't be built is still status 0, so callers have to look at the count. The point
  // above is set all the same, straight over the pass point.
  EXPECT_EQ(lead->count, 0);
  ExpectPointNear(above, {0, 0, kH}, 0, "nothing built");
}

// Side leads without a projector go to the caller's side, right without
// one; a direction without an XY part (a pass of one vertex) builds no side
// lead and no NaN.
TEST(PathOutputLeadGeometryTest, SideLeads) {
  const POINT3_t p{0, 0, 1};
  const POINT3_t d{1, 0, 0};
  const double c45 = std::sqrt(0.5);
  struct Case {
    // Passed by address so that null can mean no choice, which gives the right side, here negative
    // Y.
    const int32_t* side;
    double y;  // the side's sign in Y
  };
  const int32_t left = 0;
  const int32_t right = 1;
  for (const Case& c : {Case{nullptr, -1}, Case{&right, -1}, Case{&left, 1}}) {
    POINT3_t above{};
    POINT3_t end{};
    EXPECT_EQ(PathOutputSideLineLead(1, nullptr, &p, &d, nullptr, c.side, nullptr, kH, 4, &above, &end), 1);
    // The line leaves at 45 degrees between the travel direction and the side: length 4 gives 4 x
    // 0.7071 = 2.828 in both X and Y, and z stays at 1.
    ExpectPointNear(end, {4 * c45, c.y * 4 * c45, 1}, 1e-12, "line end");
    ArrayPtr arc = NewPoints();
    ASSERT_EQ(PathOutputSideArcLead(0, 0.01, nullptr, &p, &d, nullptr, c.side, nullptr, kH, 2, &above, arc.get()), 0);
    const std::vector<POINT3_t> points = PointsOf(arc.get());
    ASSERT_GE(points.size(), 3u);
    ExpectPointNear(points.back(), {-2, c.y * 2, 1}, 1e-12, "arc end");
    ExpectPointNear(above, {-2, c.y * 2, kH}, 1e-12, "arc point above");
    // The side arc lies flat, so only XY distances count. Its centre is one radius to the side of
    // the pass point, at (0, 2) or (0, -2), which makes the arc tangent to the pass there.
    for (const POINT3_t& q : points) EXPECT_NEAR(std::hypot(q.x, q.y - c.y * 2), 2.0, 1e-12);
  }

  // The second direction isn't zero, only tiny. Scaling 1e-15 to unit length would turn rounding
  // noise into a real direction, so it has to count as none too.
  for (const POINT3_t& none : {POINT3_t{0, 0, 0}, POINT3_t{1e-15, 0, 0}}) {
    POINT3_t above{};
    POINT3_t end{};
    // The two side functions report differently: the line returns 1 or 0 for built or not, whereas
    // the arc returns a status of 0 and leaves its array empty.
    EXPECT_EQ(PathOutputSideLineLead(0, nullptr, &p, &none, nullptr, nullptr, nullptr, kH, 4, &above, &end), 0);
    ExpectPointNear(end, p, 0, "no line");
    ExpectPointNear(above, {0, 0, kH}, 0, "no line's point above");
    ArrayPtr arc = NewPoints();
    ASSERT_EQ(PathOutputSideArcLead(0, 0.01, nullptr, &p, &none, nullptr, nullptr, nullptr, kH, 2, &above, arc.get()),
              0);
    EXPECT_EQ(arc->count, 0);
  }
}

// The first approach by engage type, inserted after MOTION/START; the
// retract appended by retract type.
TEST(PathOutputApproachTest, RecordSequencesPerType) {
  struct Case {
    const char* name;
    int32_t type;
    int32_t stretchOn;
    double stretch;
    std::vector<Rec> inserted;
  };
  const double back = 4.330127018922194;
  // An unknown type such as 9 falls back to the vertical sequence, and a stretch of 0.001 is still
  // too short to be written. In the last case the stretch starts at 2.5 + 30 = 32.5, above kH, so
  // the approach comes in at 32.5, has no point at 20, and marker 97 replaces 96.
  const Case cases[] = {
      {"vertical", 1, 0, 0, {Marker(100), Go(0, 0, kH), Marker(96), Go(0, 0, 0)}},
      {"other", 9, 0, 0, {Marker(100), Go(0, 0, kH), Marker(96), Go(0, 0, 0)}},
      {"straight", 0, 0, 0, {Marker(100), Go(0, 0, kH), Marker(96), Go(0, 0, 0)}},
      {"straight, stretch 0.001", 0, 1, 0.001, {Marker(100), Go(0, 0, kH), Marker(96), Go(0, 0, 0)}},
      {"straight, stretch 2",
       0,
       1,
       2,
       {Marker(100), Go(0, 0, kH), Marker(96), Go(0, 0, 2), Marker(98), Marker(114), Go(0, 0, 0)}},
      {"ramp",
       2,
       0,
       0,
       {Marker(100), Go(-back, 0, kH), Marker(96), Go(-back, 0, 2.5), Marker(98), Marker(113), Go(0, 0, 0)}},
      {"ramp, stretch 30 above the clearance",
       2,
       1,
       30,
       {Marker(100), Go(-back, 0, 32.5), Marker(97), Go(-back, 0, 2.5), Marker(98), Marker(113), Go(0, 0, 0)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolpathPtr toolpath = PassToolpath();
    ENGRETPARAMS_t params{};
    params.engageType = c.type;
    params.engageRampLength = 5;
    params.engageRampAngle = 30;
    params.engageClearanceOn = c.stretchOn;
    params.engageClearance = c.stretch;
    ASSERT_EQ(PathOutputInsertApproach(0.04, nullptr, nullptr, &params, kH, toolpath.get()), 0);
    std::vector<Rec> expected{Other(CLS_TEXT)};
    expected.insert(expected.end(), c.inserted.begin(), c.inserted.end());
    // The pass itself must stay unchanged. Its first point therefore appears twice, once as the
    // end of the lead and once as the pass's own record.
    for (const Rec& r : {Marker(101), Go(0, 0, 0), Go(10, 0, 0)}) expected.push_back(r);
    ExpectRecords(toolpath.get(), expected);
  }
}

// The lead grows from the last pass point (10, 0, 0), and its records go after the pass without
// touching what is there.
TEST(PathOutputRetractTest, RecordSequencesPerType) {
  struct Case {
    const char* name;
    int32_t type;
    int32_t liftOn;
    double lift;
    std::vector<Rec> appended;
  };
  const double ahead = 10 + 4.330127018922194;
  // The lift switch alone changes the sequence. With 1e-4 no lift move is written, yet marker 115
  // still follows 100, so the climb to the clearance runs under 115.
  const Case cases[] = {
      {"vertical", 1, 0, 0, {Marker(100), Go(10, 0, kH)}},
      {"straight", 0, 0, 0, {Marker(100), Go(10, 0, kH)}},
      {"straight, lift 3", 0, 1, 3, {Marker(99), Go(10, 0, 3), Marker(100), Go(10, 0, kH)}},
      {"straight, lift 1e-4 (at most 0.001 builds no stretch)", 0, 1, 1e-4, {Marker(100), Marker(115), Go(10, 0, kH)}},
      {"ramp", 2, 0, 0, {Marker(115), Marker(115), Go(ahead, 0, 2.5), Marker(100), Go(ahead, 0, kH)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolpathPtr toolpath = PassToolpath();
    ENGRETPARAMS_t params{};
    params.retractType = c.type;
    params.retractRampLength = 5;
    params.retractRampAngle = 30;
    params.retractLiftOn = c.liftOn;
    params.retractLift = c.lift;
    ASSERT_EQ(PathOutputAppendRetract(0.04, nullptr, nullptr, &params, kH, toolpath.get()), 0);
    std::vector<Rec> expected{Other(CLS_TEXT), Marker(101), Go(0, 0, 0), Go(10, 0, 0)};
    expected.insert(expected.end(), c.appended.begin(), c.appended.end());
    ExpectRecords(toolpath.get(), expected);
  }
}

// A toolpath without MOTION/START gets no approach but its retract; a pass
// of one vertex gets no side lead and writes no NaN; bad input.
TEST(PathOutputApproachTest, NoMotionStartOneVertexAndBadInput) {
  ToolpathPtr toolpath = PassToolpath(false);
  ENGRETPARAMS_t params{};
  params.engageType = 1;
  params.retractType = 1;
  // A missing MOTION/START is not an error: the call returns 0 and inserts nothing.
  ASSERT_EQ(PathOutputInsertApproach(0.04, nullptr, nullptr, &params, kH, toolpath.get()), 0);
  ASSERT_EQ(PathOutputAppendRetract(0.04, nullptr, nullptr, &params, kH, toolpath.get()), 0);
  ExpectRecords(toolpath.get(), {Marker(101), Go(0, 0, 0), Go(10, 0, 0), Marker(100), Go(10, 0, kH)});

  // Both lengths and both radii are set below, so either type finds a usable size and only the
  // missing direction can stop its side lead.
  for (const int32_t type : {4, 5}) {
    SCOPED_TRACE(type);
    ToolpathPtr single = NewToolpath();
    ASSERT_EQ(ClsAppendText(u"MOTION", u"START", single.get()), 0);
    const POINT3_t only{3, 4, 0};
    ASSERT_EQ(ClsAppendGoto(&only, nullptr, single.get()), 0);
    params.engageType = type;
    params.retractType = type;
    params.engageLineLength = 2;
    params.retractLineLength = 2;
    params.engageArcRadius = 2;
    params.retractSideArcRadius = 2;
    ASSERT_EQ(PathOutputInsertApproach(0.04, nullptr, nullptr, &params, kH, single.get()), 0);
    ASSERT_EQ(PathOutputAppendRetract(0.04, nullptr, nullptr, &params, kH, single.get()), 0);
    // The point (3, 4, 0) appears twice: the plunge ends there and the pass's only record follows.
    // No Marker(101) is expected because this toolpath was built without a cut marker.
    ExpectRecords(single.get(), {Other(CLS_TEXT), Marker(100), Go(3, 4, kH), Marker(96), Go(3, 4, 0), Go(3, 4, 0),
                                 Marker(100), Marker(115), Go(3, 4, kH)});
  }

  ToolpathPtr empty = NewToolpath();
  EXPECT_EQ(PathOutputInsertApproach(0.04, nullptr, nullptr, &params, kH, nullptr), -2);
  // A toolpath without records gives -2 like a null one, unlike a filled toolpath that only lacks
  // MOTION/START.
  EXPECT_EQ(PathOutputInsertApproach(0.04, nullptr, nullptr, &params, kH, empty.get()), -2);
  EXPECT_EQ(PathOutputAppendRetract(0.04, nullptr, nullptr, &params, kH, empty.get()), -2);
  const POINT3_t end{0, 0, 0};
  TRACE_t* trace = TraceFromPoints({{0, 0, 0}, {10, 0, 0}});
  TracePtr owned(trace);
  EXPECT_EQ(PathOutputRampAlongTrace(0.01, 0.0, 2, 5, &end, trace, empty.get()), -1);
  EXPECT_EQ(PathOutputRampAlongTrace(0.01, 10, 1e-7, 5, &end, trace, empty.get()), -1);
}

// The ramp along a trace descends to the end point under marker 107.
TEST(PathOutputRampAlongTraceTest, DescendsToTheEndUnderItsMarker) {
  TRACE_t* trace = TraceFromPoints({{0, 0, 0}, {20, 0, 0}, {20, 20, 0}, {0, 20, 0}, {0, 0, 0}});
  TracePtr owned(trace);
  ToolpathPtr toolpath = NewToolpath();
  const POINT3_t end{0, 0, 0};
  ASSERT_EQ(PathOutputRampAlongTrace(0.01, 10, 2, 5, &end, trace, toolpath.get()), 0);
  const std::vector<POINT3_t> points = PositionPoints(toolpath.get());
  ASSERT_GE(points.size(), 2u);
  ExpectPointNear(points.back(), end, 1e-9, "ramp end");
  // The third argument is the height at which the ramp starts above the end point, here 2.
  EXPECT_NEAR(points.front().z, 2.0, 1e-6);
  bool marked = false;
  for (CLSToolOp_t* record : RingNodes(toolpath->records)) {
    if (record->type == CLS_COLOR && ClsRecordColorCode(record) == CLS_MOTION_PATHRAMP_ENGAGE) marked = true;
  }
  EXPECT_TRUE(marked);
}

// Swinging turns points about the vertical through the centre and keeps
// their height; the centre itself stays.
TEST(PathOutputLeadGeometryTest, Swing) {
  ArrayPtr points = NewPoints();
  for (const POINT3_t& p : {POINT3_t{1, 1, 1}, POINT3_t{3, 1, 2}}) ASSERT_EQ(ArrayAppend(&p, points.get()), 0);
  const POINT3_t centre{1, 1, 0};
  // Works in place and takes radians, unlike the ramp angles, which are in degrees. The point (3,
  // 1, 2) lies 2 along X from the axis, so a quarter turn puts it 2 along Y, at (1, 3, 2). The
  // centre's z of 0 plays no part.
  PathOutputSwingPoints(&centre, M_PI / 2, points.get());
  const std::vector<POINT3_t> swung = PointsOf(points.get());
  ExpectPointNear(swung[0], {1, 1, 1}, 1e-12, "on the axis");
  ExpectPointNear(swung[1], {1, 3, 2}, 1e-12, "turned");
  ArrayPtr empty = NewPoints();
  EXPECT_EQ(PathOutputLeadNeedsSwing(empty.get(), nullptr), 0);
  // The lead is empty in both calls, so the second argument alone changes the answer: null gives
  // 0, the array that still holds two points gives 1.
  EXPECT_EQ(PathOutputLeadNeedsSwing(empty.get(), points.get()), 1);
}
