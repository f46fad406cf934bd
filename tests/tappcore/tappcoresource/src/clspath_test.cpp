/*
 * Checks the queries that read a finished toolpath: its end points, the links and transitions
 * between cuts, the length of a stretch and the middle of an arc. Each test builds a small ring of
 * records, runs a query and compares points, record pointers and return codes with values worked
 * out by hand. The two searches share a cursor protocol: it starts null, goes back in unchanged
 * and takes the search past what was already found. Outputs are often preset to odd values, so
 * that a written zero or null can be told from an untouched variable.
 */
#include "clspath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cls_fixture.h"
#include "clsmotion.h"
#include "error.h"
#include "error_recorder.h"
#include "trace_fixture.h"

namespace {

const POINT3_t kOrigin{0, 0, 0};
// As an arc normal this makes the arc run counterclockwise seen from +z; it also serves as a tool
// axis.
const POINT3_t kUp{0, 0, 1};

// The first two positions lie 1e-15 apart, too close to give a direction. The start is therefore
// the later of the pair, record 2 of the ring, from which the move to x = 1 gives (1, 0, 0).
TEST(ClsEnds, StartPassesACoincidentDuplicate) {
  ToolpathPtr tp = ToolpathBuilder().Text(u"MOTION", u"START").Goto(0, 0, 0).Goto(1e-15, 0, 0).Goto(1, 0, 0).Take();
  POINT3_t* pointer = nullptr;
  POINT3_t point{9, 9, 9};
  POINT3_t direction{9, 9, 9};
  ASSERT_EQ(ClsGetStartPoint(tp.get(), &pointer, &point, &direction), 0);
  EXPECT_EQ(pointer, ClsPositionPoint(RingNodes(tp->records)[2]));
  EXPECT_EQ(point.x, 1e-15);
  ExpectPointNear(direction, {1, 0, 0});
  ASSERT_EQ(ClsGetEndPoint(tp.get(), &pointer, &point, &direction), 0);
  ExpectPointNear(point, {1, 0, 0});
  EXPECT_NEAR(direction.x, 1.0, 1e-14);
}

// With a single position there is nothing to take a difference from, so the direction is zero and
// the call still succeeds.
TEST(ClsEnds, SinglePositionAndFailures) {
  ToolpathPtr one = ToolpathBuilder().Goto(3, 4, 5).Text(u"END", u"").Take();
  POINT3_t point{};
  POINT3_t direction{9, 9, 9};
  ASSERT_EQ(ClsGetEndPoint(one.get(), nullptr, &point, &direction), 0);
  ExpectPointNear(point, {3, 4, 5});
  ExpectPointNear(direction, {0, 0, 0});

  // All positions within 1e-14 of each other: the last difference as it is.
  ToolpathPtr close = ToolpathBuilder().Goto(0, 0, 0).Goto(5e-15, 0, 0).Take();
  // The 5e-15 step is returned without being scaled to unit length, so callers can't count on a
  // unit direction.
  ASSERT_EQ(ClsGetStartPoint(close.get(), nullptr, &point, &direction), 0);
  EXPECT_EQ(direction.x, 5e-15);

  ScopedErrorRecorder errors;
  ToolpathPtr noPosition = ToolpathBuilder().Text(u"A", u"B").Take();
  // Without any position the point keeps its old value but the direction is zeroed; with an empty
  // or null toolpath both stay as they were.
  point = {7, 7, 7};
  direction = {9, 9, 9};
  EXPECT_EQ(ClsGetStartPoint(noPosition.get(), nullptr, &point, &direction), ERR_MISSING_RECORD);
  ExpectPointNear(point, {7, 7, 7});
  ExpectPointNear(direction, {0, 0, 0});
  ToolpathPtr empty = NewToolpath();
  direction = {9, 9, 9};
  EXPECT_EQ(ClsGetEndPoint(empty.get(), nullptr, &point, &direction), ERR_BAD_ARGUMENT);
  EXPECT_EQ(ClsGetEndPoint(nullptr, nullptr, &point, &direction), ERR_BAD_ARGUMENT);
  ExpectPointNear(direction, {9, 9, 9});
  // Three failing calls leave six codes, because each failure is recorded twice.
  EXPECT_EQ(errors.Codes(), (std::vector<int32_t>{ERR_MISSING_RECORD, ERR_MISSING_RECORD, ERR_BAD_ARGUMENT,
                                                  ERR_BAD_ARGUMENT, ERR_BAD_ARGUMENT, ERR_BAD_ARGUMENT}));
}

// The markers between a cut at x = 1 and the next cut at x = 5; the positions
// around them fixed.
ToolpathPtr LinkToolpath(const std::vector<int32_t>& markers) {
  // Ring indexes used by the tests: 0 is the CUT marker, 1 to 3 are the positions at x = 0, 1 and
  // 1, and the markers start at 4, each followed by a position at (3, 0, 5).
  ToolpathBuilder builder;
  builder.Color(CLS_MOTION_CUT).Goto(0, 0, 0).Goto(1, 0, 0).Goto(1, 0, 0);
  for (int32_t code : markers) builder.Color(code).Goto(3, 0, 5);
  builder.Goto(5, 0, 0).Goto(5, 2, 0);
  return builder.Take();
}

// A link runs from a RETRACT through an ENGAGE to a CUT, with TRANSFER and VERTICAL_ENGAGE allowed
// on the way. A ZLEVEL, a second RETRACT or a CUT ahead of the ENGAGE breaks it.
TEST(ClsFindNextLink, MarkerSequences) {
  struct Case {
    std::vector<int32_t> markers;
    int32_t found;
  };
  const Case cases[] = {
      {{CLS_MOTION_RETRACT, CLS_MOTION_TRANSFER, CLS_MOTION_ENGAGE, CLS_MOTION_CUT}, 1},
      {{CLS_MOTION_RETRACT, CLS_MOTION_ENGAGE, CLS_MOTION_VERTICAL_ENGAGE, CLS_MOTION_CUT}, 1},
      {{CLS_MOTION_RETRACT, CLS_MOTION_ZLEVEL, CLS_MOTION_ENGAGE, CLS_MOTION_CUT}, 0},
      {{CLS_MOTION_RETRACT, CLS_MOTION_RETRACT, CLS_MOTION_TRANSFER, CLS_MOTION_ENGAGE, CLS_MOTION_CUT}, 0},
      {{CLS_MOTION_RETRACT, CLS_MOTION_TRANSFER, CLS_MOTION_ENGAGE}, 0},  // nothing closes it
      {{CLS_MOTION_RETRACT, CLS_MOTION_CUT, CLS_MOTION_ENGAGE, CLS_MOTION_CUT}, 0},
  };
  for (const Case& c : cases) {
    ToolpathPtr tp = LinkToolpath(c.markers);
    CLSToolOp_t* cursor = nullptr;
    // Set to a real record first, so the null checks below prove that a failed search clears them.
    CLSToolOp_t* retract = tp->records;
    CLSToolOp_t* cutStartRecord = tp->records;
    POINT3_t* endPointer = nullptr;
    POINT3_t* startPointer = nullptr;
    POINT3_t cutEnd{}, arrival{}, cutStart{}, departure{};
    const int32_t found = ClsFindNextLink(tp.get(), &endPointer, &cutEnd, &arrival, &startPointer, &cutStart,
                                          &departure, &cursor, &retract, &cutStartRecord);
    EXPECT_EQ(found, c.found) << c.markers.size();
    if (found == 0) {
      EXPECT_EQ(retract, nullptr);
      EXPECT_EQ(cutStartRecord, nullptr);
      EXPECT_EQ(cursor, nullptr);
      continue;
    }
    EXPECT_EQ(ClsRecordColorCode(cursor), CLS_MOTION_CUT);
    EXPECT_EQ(ClsRecordColorCode(retract), CLS_MOTION_RETRACT);
    ExpectPointNear(cutEnd, {1, 0, 0});
    ExpectPointNear(arrival, {1, 0, 0});  // from (0, 0, 0), the duplicate passed over
    // Record 3 is the second of the two positions at x = 1, the last one before the RETRACT.
    EXPECT_EQ(endPointer, ClsPositionPoint(RingNodes(tp->records)[3]));
    ExpectPointNear(cutStart, {3, 0, 5});
    EXPECT_EQ(startPointer, ClsPositionPoint(cutStartRecord));
    // The duplicates at (3, 0, 5) are passed over: on to (5, 0, 0).
    EXPECT_NEAR(departure.x, 2 / std::sqrt(29.0), 1e-15);
    // From (3, 0, 5) to (5, 0, 0) is (2, 0, -5), of length sqrt(29).
    EXPECT_NEAR(departure.z, -5 / std::sqrt(29.0), 1e-15);
  }
}

// Every output except the cursor may be null. The cursor rests on the CUT that closed the link,
// and the next search goes on from there.
TEST(ClsFindNextLink, CursorWalksLinkByLink) {
  ToolpathPtr tp = LinkToolpath(
      {CLS_MOTION_RETRACT, CLS_MOTION_ENGAGE, CLS_MOTION_CUT, CLS_MOTION_RETRACT, CLS_MOTION_ENGAGE, CLS_MOTION_CUT});
  CLSToolOp_t* cursor = nullptr;
  int links = 0;
  while (ClsFindNextLink(tp.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &cursor, nullptr, nullptr) ==
         1) {
    ++links;
    // Ends the loop if the cursor ever stops advancing.
    ASSERT_LT(links, 5);
  }
  EXPECT_EQ(links, 2);
}

// A RETRACT marker with no position before it: null and zero cut-end outputs.
TEST(ClsFindNextLink, NoPositionBeforeTheRetract) {
  ToolpathPtr tp =
      ToolpathBuilder().Color(CLS_MOTION_RETRACT).Color(CLS_MOTION_ENGAGE).Goto(1, 1, 1).Color(CLS_MOTION_CUT).Take();
  // Any non-null address will do here; the search must overwrite it with null.
  POINT3_t* endPointer = &tp->msys.origin;
  POINT3_t cutEnd{9, 9, 9}, arrival{9, 9, 9}, cutStart{}, departure{};
  CLSToolOp_t* cursor = nullptr;
  ASSERT_EQ(ClsFindNextLink(tp.get(), &endPointer, &cutEnd, &arrival, nullptr, &cutStart, &departure, &cursor, nullptr,
                            nullptr),
            1);
  EXPECT_EQ(endPointer, nullptr);
  ExpectPointNear(cutEnd, {0, 0, 0});
  ExpectPointNear(arrival, {0, 0, 0});
  // The only position stands ahead of the closing CUT, and it is still reported as the start of
  // the cut. With no move after it, the departure is zero.
  ExpectPointNear(cutStart, {1, 1, 1});
  ExpectPointNear(departure, {0, 0, 0});
}

TEST(ClsFindNextTransition, SpansAndTheirEnds) {
  ToolpathPtr tp = ToolpathBuilder()
                       .Color(CLS_MOTION_CUT)
                       .Goto(0, 0, 0)
                       .Goto(1, 0, 0)
                       .Color(CLS_MOTION_CUT_TRANSITION)
                       .Goto(2, 0, 0)
                       .Color(CLS_MOTION_ZLEVEL)  // any other code closes the span
                       .Goto(2, 3, 0)
                       .Color(CLS_MOTION_CUT_TRANSITION_REGION)
                       .Goto(4, 3, 0)
                       .Color(CLS_MOTION_CUT)
                       .Take();
  CLSToolOp_t* cursor = nullptr;
  CLSToolOp_t* first = nullptr;
  CLSToolOp_t* closing = nullptr;
  POINT3_t before{}, arrival{}, after{}, departure{};
  ASSERT_EQ(ClsFindNextTransition(tp.get(), nullptr, &before, &arrival, nullptr, &after, &departure, &cursor, &first,
                                  &closing),
            1);
  EXPECT_EQ(ClsRecordColorCode(first), CLS_MOTION_CUT_TRANSITION);
  EXPECT_EQ(ClsRecordColorCode(closing), CLS_MOTION_ZLEVEL);
  ExpectPointNear(before, {1, 0, 0});
  ExpectPointNear(arrival, {1, 0, 0});
  // The position after the closing marker, not (2, 0, 0), where the span itself ended.
  ExpectPointNear(after, {2, 3, 0});
  // Unlike the link search, the cursor moves one record past the closing marker.
  EXPECT_EQ(cursor, BsListNext(closing));
  // The second span closes on the last record: the cursor stays on it and
  // the next search ends instead of finding the first span again.
  ASSERT_EQ(ClsFindNextTransition(tp.get(), nullptr, &before, &arrival, nullptr, &after, &departure, &cursor, &first,
                                  &closing),
            1);
  EXPECT_EQ(ClsRecordColorCode(first), CLS_MOTION_CUT_TRANSITION_REGION);
  EXPECT_EQ(closing, BsListPrev(tp->records));
  EXPECT_EQ(cursor, closing);
  ExpectPointNear(after, {0, 0, 0});  // no position after the closing marker
  EXPECT_EQ(ClsFindNextTransition(tp.get(), nullptr, &before, &arrival, nullptr, &after, &departure, &cursor, &first,
                                  &closing),
            0);
  EXPECT_EQ(first, nullptr);
}

// The half circle of radius 1 from x = 0 to x = 2 measures pi, not the chord of 2.
TEST(ClsPathLength, StraightMovesAndArcs) {
  ToolpathPtr half = ToolpathBuilder().Goto(0, 0, 0).Arc({1, 0, 0}, kUp, 1).Goto(2, 0, 0).Take();
  EXPECT_NEAR(ClsPathLength(half->records, BsListPrev(half->records)), MATH_PI, 1e-12);

  ToolpathPtr tp = ToolpathBuilder()
                       .Goto(0, 0, 0)
                       .Goto(3, 0, 0)
                       .GotoAxis({3, 4, 0}, kUp)
                       .Goto5Ax({100, 100, 100}, kUp)  // adds nothing
                       .Goto(3, 4, 2)
                       .Take();
  const std::vector<CLSToolOp_t*> n = RingNodes(tp->records);
  // 3 + 4 + 2 = 9: the five-axis position neither adds length nor becomes the point from which the
  // next move is measured.
  EXPECT_DOUBLE_EQ(ClsPathLength(n[0], n[4]), 9.0);
  EXPECT_DOUBLE_EQ(ClsPathLength(n[1], n[2]), 4.0);
  EXPECT_EQ(ClsPathLength(n[2], n[2]), 0.0);
  EXPECT_EQ(ClsPathLength(nullptr, n[2]), 0.0);
  // A `to` record that never comes ends the walk back at `from`.
  ToolpathPtr other = ToolpathBuilder().Goto(0, 0, 0).Take();
  // The step from the last record back to the first isn't counted, so the result is again 9.
  EXPECT_DOUBLE_EQ(ClsPathLength(n[0], other->records), 9.0);
}

TEST(ClsArcMidpoint, HalfCircleAndFailures) {
  ToolpathPtr tp = ToolpathBuilder().Goto(1, 0, 0).Arc(kOrigin, kUp, 1).Goto(-1, 0, 0).Take();
  POINT3_t mid{};
  ASSERT_EQ(ClsArcMidpoint(RingNodes(tp->records)[1], &mid), 0);
  EXPECT_NEAR(mid.x, 0.0, 1e-15);
  // Counterclockwise from (1, 0, 0) to (-1, 0, 0), the arc passes through +y.
  EXPECT_NEAR(mid.y, 1.0, 1e-15);
  ToolpathPtr closed = ToolpathBuilder().Goto(1, 0, 2).Arc(kOrigin, kUp, 1).Goto(1, 0, 2).Take();
  // Equal start and end mean a full circle, so the midpoint lies opposite the start, at x = -1.
  ASSERT_EQ(ClsArcMidpoint(RingNodes(closed->records)[1], &mid), 0);
  EXPECT_NEAR(mid.x, -1.0, 1e-15);
  EXPECT_EQ(mid.z, 0.0);  // in the plane of the centre

  ScopedErrorRecorder errors;
  // No position stands ahead of this arc to start it from.
  ToolpathPtr lone = ToolpathBuilder().Arc(kOrigin, kUp, 1).GotoAxis({1, 0, 0}, kUp).Take();
  EXPECT_EQ(ClsArcMidpoint(lone->records, &mid), ERR_FAILED);
  // A normal of length 1e-9 is too short to define the arc's plane.
  ToolpathPtr flat = ToolpathBuilder().Goto(1, 0, 0).Arc(kOrigin, {0, 0, 1e-9}, 1).Goto(0, 1, 0).Take();
  EXPECT_EQ(ClsArcMidpoint(RingNodes(flat->records)[1], &mid), ERR_DEGENERATE);
  // The first record is a plain position, not an arc.
  EXPECT_EQ(ClsArcMidpoint(flat->records, &mid), ERR_BAD_ARGUMENT);
  // The measure's failure is reported where it is found and again here.
  EXPECT_EQ(errors.Codes(), (std::vector<int32_t>{ERR_FAILED, ERR_DEGENERATE, ERR_DEGENERATE, ERR_BAD_ARGUMENT}));
}

}  // namespace
