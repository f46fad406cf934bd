/*
 * Checks edits that change a toolpath's record list in place: reversing, mirroring, replacing
 * cycles by their motion, raising ranges, and rewriting markers and feed changes. A test typically
 * builds a short toolpath, applies one edit and compares the resulting sequence of records; edits
 * that undo themselves are applied twice and compared with a copy taken beforehand. Expected
 * failures return negative codes that differ between functions, and several tests also check that
 * a refused edit left the records alone.
 */
#include "clsedit.h"

#include <gtest/gtest.h>

#include <vector>

#include "cls_fixture.h"
#include "clsappend.h"
#include "clscorner.h"
#include "clshit.h"
#include "clsquery.h"
#include "error_recorder.h"
#include "ring.h"

namespace {

using clsshape::ExpectRecords;
using clsshape::Go;
using clsshape::Marker;
using clsshape::Other;

constexpr FRAME_t kIdentity{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

// The small tolerance absorbs rounding from transforming points between local and world
// coordinates.
void ExpectPoint(const POINT3_t& actual, const POINT3_t& expected) {
  EXPECT_NEAR(actual.x, expected.x, 1e-12);
  EXPECT_NEAR(actual.y, expected.y, 1e-12);
  EXPECT_NEAR(actual.z, expected.z, 1e-12);
}

// Returns copies of the payloads, so the result does not depend on the records staying in the
// list.
std::vector<CLSCIRCLE_t> Arcs(const CLS_t* toolpath) {
  std::vector<CLSCIRCLE_t> arcs;
  for (CLSToolOp_t* record : RingNodes(toolpath->records)) {
    if (record->type == CLS_CIRCLE) arcs.push_back(*ClsPayload<CLSCIRCLE_t>(record));
  }
  return arcs;
}

// Compares positions and arcs in list order and leaves markers and texts out. The size assertions
// guard the indexing, but a fatal failure leaves this helper only, not the test that called it.
void ExpectSameGeometry(const CLS_t* a, const CLS_t* b) {
  const std::vector<POINT3_t> pa = PositionPoints(a);
  const std::vector<POINT3_t> pb = PositionPoints(b);
  ASSERT_EQ(pa.size(), pb.size());
  for (size_t i = 0; i < pa.size(); ++i) ExpectPoint(pa[i], pb[i]);
  const std::vector<CLSCIRCLE_t> aa = Arcs(a);
  const std::vector<CLSCIRCLE_t> ab = Arcs(b);
  ASSERT_EQ(aa.size(), ab.size());
  for (size_t i = 0; i < aa.size(); ++i) {
    ExpectPoint(aa[i].centre, ab[i].centre);
    ExpectPoint(aa[i].axis, ab[i].axis);
  }
}

// Takes a snapshot before an edit in place. EXPECT is used because a fatal ASSERT needs a function
// returning void.
ToolpathPtr Copy(const CLS_t* toolpath) {
  CLS_t* copy = nullptr;
  EXPECT_EQ(ClsCopy(toolpath, &copy), 0);
  return ToolpathPtr(copy);
}

// A reversed marker block keeps its marker in front, or the motion would lose its kind. The arc is
// now run from its other end, so its axis changes sign to keep the tool on the same side of the
// circle.
TEST(ClsReverse, MarkerStaysInFrontOfTheReversedMotion) {
  ToolpathPtr tp = ToolpathBuilder()
                       .Text(u"MOTION", u"START")
                       .Color(101)
                       .Goto(0, 0, 0)
                       .Arc({5, 0, 0}, {0, 0, 1}, 5)
                       .Goto(10, 0, 0)
                       .Take();
  ASSERT_EQ(ClsReverse(tp.get()), 0);
  ExpectRecords(tp.get(), {Other(CLS_TEXT), Marker(101), Go(10, 0, 0), Other(CLS_CIRCLE), Go(0, 0, 0)});
  ExpectPoint(Arcs(tp.get())[0].axis, {0, 0, -1});
}

// Blocks change places and the positions inside each one turn round: the 101 block from (5, 0, 0)
// to (5, 5, 0) now starts at (5, 5, 0). In their new order, codes 99, 101, 97 and 100 become 115,
// 101, 99 and 100.
TEST(ClsReverse, BlocksSwapEndsAndCodesRunBackwards) {
  ToolpathPtr tp = ToolpathBuilder()
                       .Text(u"PARTNO", u"P")
                       .Text(u"MOTION", u"START")
                       .Color(100)
                       .Goto(0, 0, 10)
                       .Color(97)
                       .Goto(0, 0, 0)
                       .Color(101)
                       .Goto(5, 0, 0)
                       .Goto(5, 5, 0)
                       .Color(99)
                       .Goto(5, 5, 10)
                       .Take();
  ToolpathPtr original = Copy(tp.get());
  ASSERT_EQ(ClsReverse(tp.get()), 0);
  ExpectRecords(tp.get(), {Other(CLS_TEXT), Other(CLS_TEXT), Marker(115), Go(5, 5, 10), Marker(101), Go(5, 5, 0),
                           Go(5, 0, 0), Marker(99), Go(0, 0, 0), Marker(100), Go(0, 0, 10)});
  ASSERT_EQ(ClsReverse(tp.get()), 0);
  // Only geometry is compared, because the codes need not return: 97 became 99, and the same pass
  // turned 99 into 115.
  ExpectSameGeometry(tp.get(), original.get());
}

TEST(ClsReverse, TwiceGivesBackPositionsAndArcs) {
  ToolpathPtr tp = ToolpathBuilder()
                       .Text(u"MOTION", u"START")
                       .Color(100)
                       .Goto(0, 0, 5)
                       .Color(101)
                       .Goto(0, 0, 0)
                       .Arc({5, 0, 0}, {0, 0, 1}, 5)
                       .Goto(10, 0, 0)
                       .Arc({10, 5, 0}, {0, 0, -1}, 5)
                       .Goto(10, 10, 0)
                       .Color(115)
                       .Goto(10, 10, 5)
                       .Take();
  ToolpathPtr original = Copy(tp.get());
  ASSERT_EQ(ClsReverse(tp.get()), 0);
  ASSERT_EQ(ClsReverse(tp.get()), 0);
  ExpectSameGeometry(tp.get(), original.get());
}

// Without the MOTION/START text there is no known beginning of the part to reverse, so the call
// fails with -19 and changes nothing. A null toolpath, in contrast, counts as success.
TEST(ClsReverse, WithoutMotionStartNothingChanges) {
  ScopedErrorRecorder errors;
  ToolpathPtr tp = ToolpathBuilder().Color(101).Goto(0, 0, 0).Goto(1, 0, 0).Take();
  EXPECT_EQ(ClsReverse(tp.get()), -19);
  ExpectRecords(tp.get(), {Marker(101), Go(0, 0, 0), Go(1, 0, 0)});
  EXPECT_EQ(ClsReverse(nullptr), 0);
}

TEST(ClsReverse, PaintColoursAreReversedAsColourIndexes) {
  ToolpathPtr tp = ToolpathBuilder().Text(u"MOTION", u"START").Paint(2).Goto(0, 0, 0).Take();
  // Read before the call, which rewrites the colour in the record.
  const int32_t colour = ClsPayload<CLSPAINT_t>(BsListNext(tp->records))->colour;
  ASSERT_EQ(ClsReverse(tp.get()), 0);
  CLSToolOp_t* paint = nullptr;
  for (CLSToolOp_t* record : RingNodes(tp->records)) {
    if (record->type == CLS_PAINT) paint = record;
  }
  ASSERT_NE(paint, nullptr);
  // Both colours are turned into motion kinds before comparing, so the test depends on the
  // reversal of the kind and not on particular colour indexes.
  const int32_t kind = ClsPaintColorToMotionKind(colour);
  EXPECT_EQ(ClsPaintColorToMotionKind(ClsPayload<CLSPAINT_t>(paint)->colour), ClsReverseMotionKind(kind));
}

struct MirrorCase {
  int32_t plane;
  POINT3_t point;  // image of (1, 2, 3) about (1, 1, 1)
  POINT3_t axis;   // image of the axis (0, 0, 1)
};

// Plane 0 mirrors z (2 * 1 - 3 = -1), plane 1 mirrors y (2 * 1 - 2 = 0) and plane 2 mirrors x,
// which stays 1 because it lies on the mirror plane. A mirror reverses the sense of rotation, so
// an arc axis is reflected and then negated: (0, 0, 1) mirrored in z comes back to itself.
TEST(ClsMirror, PointsAndArcAxesByPlane) {
  const std::vector<MirrorCase> cases = {
      {0, {1, 2, -1}, {0, 0, 1}},  // an XY arc mirrored in Z keeps its direction
      {1, {1, 0, 3}, {0, 0, -1}},
      {2, {1, 2, 3}, {0, 0, -1}},  // mirrored in X it reverses
      {3, {1, 2, 3}, {0, 0, -1}},  // another value only negates the axes
  };
  const POINT3_t centre{1, 1, 1};
  for (const MirrorCase& c : cases) {
    SCOPED_TRACE(c.plane);
    ToolpathPtr tp = ToolpathBuilder().Goto(1, 2, 3).Arc({1, 2, 3}, {0, 0, 1}, 1).Goto(1, 2, 3).Take();
    tp->msys = kIdentity;
    ASSERT_EQ(ClsMirror(tp.get(), c.plane, &centre), 0);
    ExpectPoint(PositionPoints(tp.get())[0], c.point);
    ExpectPoint(Arcs(tp.get())[0].centre, c.point);
    ExpectPoint(Arcs(tp.get())[0].axis, c.axis);
  }
}

// The centre is given in world coordinates while records hold local ones, so the result has to be
// converted back: world 14 less the origin 10 is local 4. The tilted arc axis has one component
// that the mirror changes and one that it does not.
TEST(ClsMirror, WorksInWorldAndTwiceGivesTheToolpathBack) {
  ToolpathPtr tp = ToolpathBuilder().Goto(0, 0, 0).Arc({2, 0, 0}, {0.6, 0, 0.8}, 2).Goto(4, 0, 0).Take();
  tp->msys = kIdentity;
  tp->msys.origin = {10, 0, 0};  // local (0,0,0) is world (10,0,0)
  ToolpathPtr original = Copy(tp.get());
  const POINT3_t centre{12, 0, 0};
  ASSERT_EQ(ClsMirror(tp.get(), 2, &centre), 0);
  ExpectPoint(PositionPoints(tp.get())[0], {4, 0, 0});  // world 10 mirrored about 12 is 14
  ASSERT_EQ(ClsMirror(tp.get(), 2, &centre), 0);
  ExpectSameGeometry(tp.get(), original.get());
}

// The copies of x 1 and 2 land at -1 and -2, in their original order and in front of the closing
// text. A toolpath without positions has nothing to mirror and is refused unchanged with -2.
TEST(ClsAppendMirrorCopy, CopyFollowsAndTheTailStaysLast) {
  ToolpathPtr tp = ToolpathBuilder().Text(u"MOTION", u"START").Goto(1, 0, 0).Goto(2, 0, 0).Text(u"END", u"").Take();
  tp->msys = kIdentity;
  tp->msys.origin = {0, 0, 5};
  const POINT3_t centre{0, 0, 5};  // local x = 0: the copy is transformed once
  ASSERT_EQ(ClsAppendMirrorCopy(tp.get(), 2, &centre), 0);
  ExpectRecords(tp.get(), {Other(CLS_TEXT), Go(1, 0, 0), Go(2, 0, 0), Other(CLS_TEXT), Go(-1, 0, 0), Go(-2, 0, 0),
                           Other(CLS_TEXT)});
  ScopedErrorRecorder errors;
  ToolpathPtr none = ToolpathBuilder().Text(u"A", u"").Take();
  EXPECT_EQ(ClsAppendMirrorCopy(none.get(), 2, &centre), -2);
  ExpectRecords(none.get(), {Other(CLS_TEXT)});
}

// A drilling cycle whose expanded motion is the given points, with a hole
// position and its closing CYCLE/OFF text record after it.
void AppendCycle(ToolpathBuilder& b, const std::vector<POINT3_t>& motion, bool closing = true) {
  ASSERT_EQ(ClsAppendCycle(100, 1, 0, 5, 0, 100, 2, 0, 0, 0, b.Get()), 0);
  // The cycle was just appended, and in the circular list the last record is the one before the
  // head.
  CLSToolOp_t* cycle = BsListPrev(b.Get()->records);
  ToolpathBuilder expanded;
  for (const POINT3_t& p : motion) expanded.Goto(p.x, p.y, p.z);
  // Releasing the pointer passes ownership of the expanded toolpath to the cycle record.
  ClsPayload<CLSCYCLE_t>(cycle)->motion = expanded.Take().release();
  b.Goto(50, 50, 0);
  if (closing) b.Text(u"CYCLE", u"OFF");
}

// Only the CYCLE record itself is replaced; the hole position (50, 50, 0) and the CYCLE/OFF text
// after it stay. The second cycle has no motion, so it disappears without a substitute.
TEST(ClsExpandCycles, CyclesBecomeTheirMotion) {
  ToolpathBuilder b;
  b.Goto(0, 0, 0);
  AppendCycle(b, {{1, 1, 1}, {1, 1, -4}});
  ASSERT_EQ(ClsAppendCycle(100, 1, 0, 5, 0, 100, 2, 0, 0, 0, b.Get()), 0);  // no expanded motion
  b.Goto(9, 9, 9);
  ToolpathPtr tp = b.Take();
  ASSERT_EQ(ClsExpandCycles(tp.get()), 0);
  ExpectRecords(tp.get(), {Go(0, 0, 0), Go(1, 1, 1), Go(1, 1, -4), Go(50, 50, 0), Other(CLS_TEXT), Go(9, 9, 9)});
  ToolpathPtr plain = ToolpathBuilder().Color(101).Goto(0, 0, 0).Text(u"A", u"").Take();
  ASSERT_EQ(ClsExpandCycles(plain.get()), 0);
  ExpectRecords(plain.get(), {Marker(101), Go(0, 0, 0), Other(CLS_TEXT)});
}

TEST(ClsExpandCycles, AFailedCopyKeepsEveryRecord) {
  ToolpathBuilder b;
  b.Goto(0, 0, 0);
  AppendCycle(b, {{1, 1, 1}, {1, 1, -4}});
  ToolpathPtr tp = b.Take();
  ScopedErrorRecorder errors;
  {
    // The first allocation fails, and the result must be the untouched list: a cycle may be
    // removed only once the copy of its motion exists.
    AllocFault fault(1);
    EXPECT_EQ(ClsExpandCycles(tp.get()), -7);
  }
  EXPECT_EQ(RecordTypes(tp.get()), (std::vector<int32_t>{CLS_GOTO, CLS_CYCLE, CLS_GOTO, CLS_TEXT}));
}

// Goes further than expanding: positions closer than a tolerance, such as the step of 5e-7, and
// markers that do not change the kind are dropped as well.
TEST(ClsFlattenCycles, FiltersRepeatsAndReplacesCycles) {
  ToolpathBuilder b;
  b.Goto(0, 0, 0).Goto(5e-7, 0, 0).Color(98).Goto(1, 0, 0).Color(106).Goto(2, 0, 0).Color(101);
  AppendCycle(b, {{2, 0, 0}, {3, 0, 0}});
  b.Color(101).Goto(4, 0, 0);
  ToolpathPtr tp = b.Take();
  // The call takes the address of a toolpath pointer, so a plain copy is passed. The result is
  // then read through tp, which still owns the toolpath.
  CLS_t* raw = tp.get();
  ASSERT_EQ(ClsFlattenCycles(&raw), 0);
  // 98 and 106 are one kind; the cycle's first point repeats the last
  // position; the hole position and CYCLE/OFF go; the second CUT repeats.
  ExpectRecords(tp.get(), {Go(0, 0, 0), Marker(98), Go(1, 0, 0), Go(2, 0, 0), Marker(101), Go(3, 0, 0), Go(4, 0, 0)});
}

// The closing text normally tells where motion resumes after a cycle. Without it, what follows the
// cycle is dropped, here the hole position (50, 50, 0).
TEST(ClsFlattenCycles, WithoutAClosingTextTheWalkEndsAtTheCycle) {
  ToolpathBuilder b;
  b.Goto(0, 0, 0);
  AppendCycle(b, {{1, 0, 0}}, false);
  ToolpathPtr tp = b.Take();
  CLS_t* raw = tp.get();
  ASSERT_EQ(ClsFlattenCycles(&raw), 0);
  ExpectRecords(tp.get(), {Go(0, 0, 0), Go(1, 0, 0)});
  ScopedErrorRecorder errors;
  EXPECT_EQ(ClsFlattenCycles(nullptr), -2);
}

// Places each hit exactly on its record's own position, so consecutive records in the argument
// form the start and end of a range.
RingPtr Hits(const std::vector<CLSToolOp_t*>& records) {
  RING_t* ring = nullptr;
  EXPECT_EQ(ClsHitRingCreate(&ring), 0);
  for (CLSToolOp_t* record : records) EXPECT_EQ(ClsHitAppend(record, ClsPositionPoint(record), ring), 0);
  return RingPtr(ring);
}

// Positions at x 1 and 2 rise to z 2, and a copy at the old height remains on the outer side of
// each. The neighbouring segments 0 to 1 and 2 to 3 therefore stay level, and the change becomes
// two vertical steps.
TEST(ClsSetRangeHeights, BoundaryCopiesKeepTheOldHeight) {
  ToolpathPtr tp = ToolpathBuilder().Goto(0, 0, 0).Goto(1, 0, 0).Goto(2, 0, 0).Goto(3, 0, 0).Take();
  std::vector<CLSToolOp_t*> nodes = RingNodes(tp->records);
  RingPtr pairs = Hits({nodes[1], nodes[2]});
  int32_t changed = 0;
  ASSERT_EQ(ClsSetRangeHeights(0, pairs.get(), tp.get(), 2, 0, &changed), 0);
  EXPECT_EQ(changed, 1);
  ExpectRecords(tp.get(), {Go(0, 0, 0), Go(1, 0, 0), Go(1, 0, 2), Go(2, 0, 2), Go(2, 0, 0), Go(3, 0, 0)});
}

// Nothing leads into the first position and nothing follows the last, so neither end needs a copy
// at the old height and the record count stays at three.
TEST(ClsSetRangeHeights, APairFromTheFirstPositionCopiesNoStart) {
  ToolpathPtr tp = ToolpathBuilder().Goto(0, 0, 0).Goto(1, 0, 0).Goto(2, 0, 0).Take();
  std::vector<CLSToolOp_t*> nodes = RingNodes(tp->records);
  RingPtr pairs = Hits({nodes[0], nodes[2]});
  int32_t changed = 0;
  ASSERT_EQ(ClsSetRangeHeights(1, pairs.get(), tp.get(), 0, 7, &changed), 0);
  ExpectRecords(tp.get(), {Go(0, 0, 7), Go(1, 0, 7), Go(2, 0, 7)});
}

// In the last level, opened by the second 201, marker 101 becomes 204, while the earlier level and
// the later 115 keep their codes. A toolpath with a single level is left as it is.
TEST(ClsMarkBottomCuts, CutsOfTheLastLevelOnly) {
  ToolpathPtr tp =
      ToolpathBuilder().Color(201).Color(101).Goto(0, 0, 0).Color(201).Color(101).Goto(0, 0, -1).Color(115).Take();
  ClsMarkBottomCuts(tp.get());
  ExpectRecords(tp.get(), {Marker(201), Marker(101), Go(0, 0, 0), Marker(201), Marker(204), Go(0, 0, -1), Marker(115)});
  ToolpathPtr single = ToolpathBuilder().Color(201).Color(101).Goto(0, 0, 0).Take();
  ClsMarkBottomCuts(single.get());
  ExpectRecords(single.get(), {Marker(201), Marker(101), Go(0, 0, 0)});
}

// Paint colour 6 turns into marker 96. The second PAINT record has the same colour but carries a
// different text, and it stays a PAINT record.
TEST(ClsPaintToColorMarkers, PaintColourBecomesTheMarkerOfItsKind) {
  ToolpathPtr tp = ToolpathBuilder().Paint(6).Goto(0, 0, 0).Paint(6, u"OTHER").Take();
  ASSERT_EQ(ClsPaintToColorMarkers(tp.get()), 0);
  ExpectRecords(tp.get(), {Marker(96), Go(0, 0, 0), Other(CLS_PAINT)});
  ScopedErrorRecorder errors;
  EXPECT_EQ(ClsPaintToColorMarkers(nullptr), -9);
}

// The edit works level by level until no further level is found, and that end must be reported as
// 0 and not as an error. Each of the two levels here has square corners to slow down for and ends
// with a lift to z 5.
TEST(ClsReapplyCornerFeeds, RunningOutOfLevelsIsSuccess) {
  ToolpathBuilder b;
  for (double z : {0.0, -1.0}) {
    b.Color(201).Color(101).Goto(0, 0, z).Goto(20, 0, z).Goto(20, 20, z).Goto(0, 20, z).Color(115).Goto(0, 20, 5);
  }
  ToolpathPtr tp = b.Take();
  CLSCORNERFEED_t parameters{true, 2, 2, 0.1, 0.5, {90.0, 0.01, 2.0}};
  ASSERT_EQ(ClsReapplyCornerFeeds(tp.get(), &parameters), 0);
  int32_t changes = 0;
  // Adds the comparison result, 0 or 1, and so counts the feed changes.
  for (CLSToolOp_t* record : RingNodes(tp->records)) changes += record->type == CLS_FEEDCHANGE;
  EXPECT_GT(changes, 0);
  // Applied again, the old changes go first: the same count.
  ASSERT_EQ(ClsReapplyCornerFeeds(tp.get(), &parameters), 0);
  int32_t again = 0;
  for (CLSToolOp_t* record : RingNodes(tp->records)) again += record->type == CLS_FEEDCHANGE;
  EXPECT_EQ(again, changes);
  ScopedErrorRecorder errors;
  EXPECT_EQ(ClsReapplyCornerFeeds(nullptr, &parameters), -2);
}

}  // namespace
