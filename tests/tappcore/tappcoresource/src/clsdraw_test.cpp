// Toolpaths drawn with OpenGL into an offscreen context, and on a recording
// debug sink.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <GL/osmesa.h>

#include "cls_fixture.h"
#include "clsappend.h"
#include "clsdisplay.h"
#include "clshit.h"
#include "dbgdraw.h"
#include "display.h"
#include "draw_recorder.h"
#include "offscreen_gl.h"
#include "ring.h"

namespace {

// Origin at zero with unit axes, so record coordinates reach the expected lines unchanged unless a
// test moves the origin or passes a placement.
constexpr FRAME_t kIdentity{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

// Gives the four kinds clearly different colours (red, green, blue, yellow), so that one pixel
// read back tells which kind was drawn there. Fields not set here stay zero through the value
// initialisation.
CLSDRAWSTYLE_t Style(double width = 0) {
  CLSDRAWSTYLE_t style{};
  const uint8_t retract[3] = {255, 0, 0};
  const uint8_t standard[3] = {0, 255, 0};
  const uint8_t arc[3] = {0, 0, 255};
  const uint8_t transfer[3] = {255, 255, 0};
  for (int i = 0; i < 3; ++i) {
    style.retract[i] = retract[i];
    style.standard[i] = standard[i];
    style.arc[i] = arc[i];
    style.transfer[i] = transfer[i];
  }
  style.lineWidth = width;
  return style;
}

// Expected lines carry no colour, so a comparison with feedback output covers geometry; colours
// are tested through pixels instead.
DrawRecord Line(POINT3_t a, POINT3_t b) { return {"GlLine", kDrawNoColor, {a, b}}; }

class ClsDrawTest : public OffscreenGl {};

// Each point is its record plus the frame origin: (0, 8) becomes (2.5, 10.5). No marker precedes
// the first line, so it takes the colour current before the call; marker 115 then gives the
// retract colour and 101 the standard one.
TEST_F(ClsDrawTest, LinesInWorldCoordinatesColouredByKind) {
  ToolpathPtr tp =
      ToolpathBuilder().Goto(0, 8, 0).Goto(20, 8, 0).Color(115).Goto(20, 30, 0).Color(101).Goto(40, 30, 0).Take();
  tp->msys = kIdentity;
  tp->msys.origin = {2.5, 2.5, 0};  // onto pixel centres
  const CLSDRAWSTYLE_t style = Style();
  DisplaySetColorRGB(255, 255, 255);  // the colour before the call draws the first line
  const std::vector<DrawRecord> lines = Feedback([&] { EXPECT_EQ(ClsDraw(&style, tp.get(), nullptr), 0); });
  EXPECT_EQ(lines,
            (std::vector<DrawRecord>{Line({2.5, 10.5, 0}, {22.5, 10.5, 0}), Line({22.5, 10.5, 0}, {22.5, 32.5, 0}),
                                     Line({22.5, 32.5, 0}, {42.5, 32.5, 0})}));
  // Set again because the feedback pass went through the markers and may have left another colour
  // current, which the first line would then pick up.
  DisplaySetColorRGB(255, 255, 255);
  ASSERT_EQ(ClsDraw(&style, tp.get(), nullptr), 0);
  // Rendering has to be complete before the pixels are read.
  glFinish();
  EXPECT_EQ(Pixel(12, 10), (std::vector<int>{255, 255, 255}));
  EXPECT_EQ(Pixel(22, 20), (std::vector<int>{255, 0, 0}));
  EXPECT_EQ(Pixel(32, 32), (std::vector<int>{0, 255, 0}));
}

// Covers three things in one drawing: a placement shifts the output, the position right after a
// HELIX record is skipped, and the line width in force before the call is put back.
TEST_F(ClsDrawTest, PlacementHelixAndWidth) {
  ToolpathPtr tp = ToolpathBuilder().Goto(0, 0, 0).Goto(10, 0, 0).Take();
  AppendBare(CLS_HELIX, tp.get());
  ToolpathBuilder more;
  tp->msys = kIdentity;
  POINT3_t p{10, 20, 0};
  POINT3_t axis{0, 0, 1};
  ASSERT_EQ(ClsAppendGoto(&p, &axis, tp.get()), 0);  // passed over after the HELIX
  p = {20, 20, 0};
  ASSERT_EQ(ClsAppendGoto(&p, &axis, tp.get()), 0);
  const CLSPLACEMENT_t shift{{1, 1, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const CLSPLACEMENT_t* place = &shift;
  const CLSDRAWSTYLE_t style = Style(20);
  // DisplaySetLineWidth returns the width it replaces. The last statement of the test uses this
  // twice: it reads back the 3 that the drawing had to leave in place and restores the width saved
  // here.
  const double before = DisplaySetLineWidth(3);
  const std::vector<DrawRecord> lines = Feedback([&] { EXPECT_EQ(ClsDraw(&style, tp.get(), &place), 0); });
  // With (10, 20) skipped, the second line runs from (10, 0) straight to (20, 20); the shift by
  // (1, 1) turns that into (11, 1) to (21, 21).
  EXPECT_EQ(lines, (std::vector<DrawRecord>{Line({1, 1, 0}, {11, 1, 0}), Line({11, 1, 0}, {21, 21, 0})}));
  EXPECT_EQ(DisplaySetLineWidth(before), 3);  // restored after drawing at 10
}

// The half circle from (30, 20) to (10, 20) has to come out as at least five segments, followed by
// exactly four lines for the hole.
TEST_F(ClsDrawTest, ArcsAsPolylinesAndCycleHoles) {
  ToolpathBuilder b;
  b.Goto(30, 20, 0).Arc({20, 20, 0}, {0, 0, 1}, 10).Goto(10, 20, 0);
  ASSERT_EQ(ClsAppendCycle(100, 1, 0, 5, 0, 100, 2, 0, 0, 0, b.Get()), 0);
  b.Goto(40, 40, 0);  // a hole; no CYCLE/OFF: up to the end
  ToolpathPtr tp = b.Take();
  tp->msys = kIdentity;
  const CLSDRAWSTYLE_t style = Style();
  const std::vector<DrawRecord> lines = Feedback([&] { EXPECT_EQ(ClsDraw(&style, tp.get(), nullptr), 0); });
  ASSERT_GE(lines.size(), 5u + 4u);
  EXPECT_EQ(lines.front().points[0].x, 30);
  EXPECT_EQ(lines.front().points[0].y, 20);
  // The hole at (40, 40, 0) with depth 5 and clearance 2 gives the move to the hole, up to z 2,
  // down to z -5 and up to z 2 again. The size assertion above keeps end() - 4 inside the vector.
  const std::vector<DrawRecord> hole(lines.end() - 4, lines.end());
  EXPECT_EQ(hole, (std::vector<DrawRecord>{Line({10, 20, 0}, {40, 40, 0}), Line({40, 40, 0}, {40, 40, 2}),
                                           Line({40, 40, 2}, {40, 40, -5}), Line({40, 40, -5}, {40, 40, 2})}));
  // Leaves out the four hole lines. Writing i + 4 < size avoids an unsigned subtraction. Each
  // remaining end point must lie on the circle of radius 10 about (20, 20), within 0.05.
  for (size_t i = 0; i + 4 < lines.size(); ++i) {
    EXPECT_NEAR(std::hypot(lines[i].points[1].x - 20, lines[i].points[1].y - 20), 10, 0.05);  // on the arc
  }
}

// The range is zero-based and includes both ends: records 1 and 2 give one line, with no line
// leading in from record 0. A range whose start lies after its end draws nothing.
TEST_F(ClsDrawTest, RecordRangeDrawsOnlyItsRecords) {
  ToolpathPtr tp = ToolpathBuilder().Goto(0, 0, 0).Goto(10, 0, 0).Goto(10, 10, 0).Goto(0, 10, 0).Take();
  tp->msys = kIdentity;
  const CLSDRAWSTYLE_t style = Style();
  const std::vector<DrawRecord> lines = Feedback([&] { ClsDrawRecordRange(&style, tp.get(), 1, 2); });
  EXPECT_EQ(lines, (std::vector<DrawRecord>{Line({10, 0, 0}, {10, 10, 0})}));
  EXPECT_TRUE(Feedback([&] { ClsDrawRecordRange(&style, tp.get(), 3, 2); }).empty());
}

// Builds a hit ring from record and point pairs and hands its ownership to the returned RingPtr.
// The point need not be the record's own position.
RingPtr Hits(const std::vector<std::pair<CLSToolOp_t*, POINT3_t>>& hits) {
  RING_t* ring = nullptr;
  EXPECT_EQ(ClsHitRingCreate(&ring), 0);
  for (const auto& [record, point] : hits) EXPECT_EQ(ClsHitAppend(record, &point, ring), 0);
  return RingPtr(ring);
}

TEST_F(ClsDrawTest, BetweenHitsFromHitToHit) {
  ToolpathPtr tp = ToolpathBuilder().Goto(0, 0, 0).Goto(10, 0, 0).Goto(10, 10, 0).Goto(0, 10, 0).Take();
  tp->msys = kIdentity;
  std::vector<CLSToolOp_t*> nodes = RingNodes(tp->records);
  const CLSDRAWSTYLE_t style = Style();
  RingPtr same = Hits({{nodes[0], {2, 0, 0}}, {nodes[0], {6, 0, 0}}});
  EXPECT_EQ(Feedback([&] { ClsDrawHitPairs(&style, tp.get(), same.get()); }),
            (std::vector<DrawRecord>{Line({2, 0, 0}, {6, 0, 0})}));
  // The path starts at the first hit point, passes the positions strictly between the two records,
  // here (10, 0, 0) of nodes[1], and stops at the second hit point rather than at its record's
  // position (10, 10, 0).
  RingPtr across = Hits({{nodes[0], {4, 0, 0}}, {nodes[2], {10, 7, 0}}});
  EXPECT_EQ(Feedback([&] { ClsDrawHitPairs(&style, tp.get(), across.get()); }),
            (std::vector<DrawRecord>{Line({4, 0, 0}, {10, 0, 0}), Line({10, 0, 0}, {10, 7, 0})}));
  // Hits are consumed in pairs. With three of them nothing is drawn, not even the complete first
  // pair.
  RingPtr odd = Hits({{nodes[0], {4, 0, 0}}, {nodes[2], {10, 7, 0}}, {nodes[3], {5, 10, 0}}});
  EXPECT_TRUE(Feedback([&] { ClsDrawHitPairs(&style, tp.get(), odd.get()); }).empty());
}

// Both hits name the same arc record, so the part between them has to follow the circle rather
// than the chord: from the top (20, 30) to (10, 20), which keeps x at or below 20 throughout.
TEST_F(ClsDrawTest, BetweenHitsOnOneArcDrawsTheArcBetweenThem) {
  ToolpathPtr tp = ToolpathBuilder().Goto(30, 20, 0).Arc({20, 20, 0}, {0, 0, 1}, 10).Goto(10, 20, 0).Take();
  tp->msys = kIdentity;
  CLSToolOp_t* arc = BsListNext(tp->records);
  const CLSDRAWSTYLE_t style = Style();
  RingPtr hits = Hits({{arc, {20, 30, 0}}, {arc, {10, 20, 0}}});
  const std::vector<DrawRecord> lines = Feedback([&] { ClsDrawHitPairs(&style, tp.get(), hits.get()); });
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front().points[0].x, 20);
  EXPECT_EQ(lines.front().points[0].y, 30);
  EXPECT_EQ(lines.back().points[1].x, 10);
  for (const DrawRecord& line : lines) EXPECT_LE(line.points[1].x, 20.01);  // the quarter from the top on
}

// The end record is the position (10, 0, 0), so marker 100 and the position behind it must have no
// effect. The reported kind is the one set by marker 115; starting the variable at 1 makes the
// write visible.
TEST_F(ClsDrawTest, ToRecordStopsAfterItAndReportsTheKind) {
  ToolpathPtr tp = ToolpathBuilder().Goto(0, 0, 0).Color(115).Goto(10, 0, 0).Color(100).Goto(10, 10, 0).Take();
  tp->msys = kIdentity;
  const CLSDRAWSTYLE_t style = Style();
  CLSToolOp_t* end = RingNodes(tp->records)[2];
  int32_t kind = 1;
  const CLSPLACEMENT_t shift{{-5, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const CLSPLACEMENT_t* place = &shift;
  // The placement moves by -5 in x and its inverse by +5, so x values 0 and 10 are drawn at 5 and
  // 15.
  EXPECT_EQ(Feedback([&] { EXPECT_EQ(ClsDrawToRecord(&style, tp.get(), end, &place, &kind), 0); }),
            (std::vector<DrawRecord>{Line({5, 0, 0}, {15, 0, 0})}));  // through the inverse placement
  EXPECT_EQ(kind, 6);
}

// Each marker 201 opens a level here, and the index is zero-based: 1 selects the second level and
// reports its lowest z, -2.
TEST_F(ClsDrawTest, LevelsOneAtATimeAndTheWholeBeyondThem) {
  ToolpathPtr tp = ToolpathBuilder()
                       .Color(201)
                       .Color(101)
                       .Goto(0, 0, -1)
                       .Goto(10, 0, -1)
                       .Color(201)
                       .Color(101)
                       .Goto(0, 10, -2)
                       .Goto(10, 10, -2)
                       .Take();
  tp->msys = kIdentity;
  const CLSDRAWSTYLE_t style = Style();
  int32_t index = 1;
  double lowest = 0;
  EXPECT_EQ(Feedback([&] { EXPECT_EQ(ClsDrawLevel(nullptr, nullptr, &style, tp.get(), nullptr, &index, &lowest), 0); }),
            (std::vector<DrawRecord>{Line({0, 10, -2}, {10, 10, -2})}));
  EXPECT_EQ(lowest, -2);
  // An index past the last level draws the whole toolpath: one line per level plus the one joining
  // them, three in all. The index comes back as -1 to tell the caller that no single level was
  // drawn.
  index = 5;
  EXPECT_EQ(Feedback([&] {
              EXPECT_EQ(ClsDrawLevel(nullptr, nullptr, &style, tp.get(), nullptr, &index, &lowest), 0);
            }).size(),
            3u);
  EXPECT_EQ(index, -1);
}

// The frame origin of 100 must not show in the output: the first line ends at x 1, not 101. Colour
// 0 holds until the PAINT record sets 5.
TEST(ClsDebugDrawSink, OwnCoordinatesPaintColoursAndFlaggedHolesLeftOut) {
  ToolpathPtr tp = ToolpathBuilder().Goto(0, 0, 0).Goto(1, 0, 0).Paint(5).Goto(2, 0, 0).Goto(3, 0, 0).Take();
  tp->msys = kIdentity;
  tp->msys.origin = {100, 0, 0};
  // The list is circular, so the record before the head is the last one. Flagging it removes the
  // line to (3, 0, 0), leaving two lines of a possible three.
  ClsPayload<CLSGOTO_t>(BsListPrev(tp->records))->flags = 2;
  RecordingSink sink;
  DbgDrawSetSink(&sink);
  EXPECT_EQ(ClsDebugDrawSink(tp.get()), 0);
  // The sink is a local object, so it is unregistered before the assertion below can leave the
  // test early.
  DbgDrawSetSink(nullptr);
  ASSERT_EQ(sink.records.size(), 2u);
  EXPECT_EQ(sink.records[0].color, 0);
  EXPECT_EQ(sink.records[0].points[1].x, 1);
  EXPECT_EQ(sink.records[1].color, 5);
}

}  // namespace
