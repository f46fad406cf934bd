#include "taslot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "clsmotion.h"
#include "error_recorder.h"
#include "mtool_fixture.h"
#include "region_fixture.h"
#include "ring.h"
#include "trace_fixture.h"
#include "tracemeasure.h"
#include "traceseg.h"
#include "zlevel_fixture.h"

namespace {

constexpr double kTol = 0.01;

struct TraceHolder {
  TRACE_t* trace = nullptr;
  ~TraceHolder() { RingFree(&trace); }
};

struct ListHolder {
  TRACELISTNODE_t* list = nullptr;
  ~ListHolder() { TraceListFree(&list); }
};

struct NodeHolder {
  TRACENEST_t* node = nullptr;
  NodeHolder() { EXPECT_EQ(TraceNestCreate(nullptr, &node), 0); }
  ~NodeHolder() { TraceNestListFree(&node); }
};

std::vector<POINT3_t> AllPoints(TRACEGROUP_t* groups) {
  std::vector<POINT3_t> points;
  (void)TraceListForEach(groups, [&](TRACEGROUP_t* group) {
    (void)TraceListForEach(group->traces, [&](TRACELISTNODE_t* node) {
      for (const POINT3_t& p : TracePositions(node->trace)) points.push_back(p);
    });
  });
  return points;
}

int32_t CountTraces(TRACEGROUP_t* groups) {
  int32_t count = 0;
  (void)TraceListForEach(groups, [&](TRACEGROUP_t* group) { count += TraceListCount(group->traces); });
  return count;
}

// A 50 x 10 slot with round ends at height z, counter-clockwise from (5, 0).
TRACE_t* SlotOutline(double z = 0.0) {
  return TraceFromPoints({{5, 0, z}, {45, 0, z}, {50, 5, z}, {45, 10, z}, {5, 10, z}, {0, 5, z}, {5, 0, z}},
                         {0, 0, TRACEVTX_ARC_INTERIOR, 0, 0, TRACEVTX_ARC_INTERIOR, 0});
}

TRACE_t* CentreLine() { return TraceFromPoints({{5, 5, 0}, {45, 5, 0}}); }

}  // namespace

TEST(TaSlotCentreLine, RoundEndedSlotAxisAndHalfWidth) {
  TraceHolder outline{SlotOutline(2.0)};
  TraceHolder centre;
  double halfWidth = 0.0;
  ASSERT_EQ(TaSlotCentreLine(0, kTol, outline.trace, &centre.trace, &halfWidth), 0);
  EXPECT_NEAR(halfWidth, 5.0, kTol);
  POINT3_t a{}, b{};
  ASSERT_EQ(TraceGetEnds(0, centre.trace, &a, nullptr), 0);
  ASSERT_EQ(TraceGetEnds(1, centre.trace, &b, nullptr), 0);
  // From the end nearer the outline's start (0, 0), at its height.
  EXPECT_NEAR(a.x, 5.0, 0.5);
  EXPECT_NEAR(b.x, 45.0, 0.5);
  EXPECT_NEAR(a.y, 5.0, kTol);
  EXPECT_NEAR(b.y, 5.0, kTol);
  EXPECT_NEAR(a.z, 2.0, 1e-12);
  EXPECT_NEAR(b.z, 2.0, 1e-12);
}

TEST(TaSlotCentreLine, SquareEndsLeaveTheCornerBranchesOut) {
  // A 60 x 12 rectangle and a ring 40 x 40 round a 20 x 20 island: their
  // medial axes run on into the outer corners; the centre line keeps clear
  // of them: the rectangle's from (6, 6) to (54, 6), the ring's the loop
  // round the island.
  TraceHolder rectangle{RectangleTrace(0, 0, 60, 12, true)};
  TraceHolder centre;
  double halfWidth = 0.0;
  ASSERT_EQ(TaSlotCentreLine(0, kTol, rectangle.trace, &centre.trace, &halfWidth), 0);
  EXPECT_NEAR(halfWidth, 6.0, kTol);
  BOX_t box{};
  TraceGetBox(centre.trace, &box);
  EXPECT_NEAR(box.minX, 6.0, kTol);
  EXPECT_NEAR(box.maxX, 54.0, kTol);
  EXPECT_NEAR(box.minY, 6.0, kTol);
  EXPECT_NEAR(box.maxY, 6.0, kTol);

  ListHolder ring;
  ring.list = TraceListFromTraces({RectangleTrace(0, 0, 40, 40, true), RectangleTrace(10, 10, 30, 30, false)});
  ASSERT_EQ(TaSlotRegions(kTol, 0, &ring.list), 0);
  ASSERT_EQ(TraceListCount(ring.list), 1);
  TraceHolder loop;
  ASSERT_EQ(TaSlotCentreLine(0, kTol, ring.list->trace, &loop.trace, &halfWidth), 0);
  EXPECT_TRUE(TraceIsClosed(loop.trace));
  TraceGetBox(loop.trace, &box);
  EXPECT_GE(box.minX, 5.0 - kTol);
  EXPECT_LE(box.maxX, 35.0 + kTol);
}

TEST(TaSlotCentreLine, BadInput) {
  TraceHolder open{TraceFromPoints({{0, 0, 0}, {10, 0, 0}, {10, 4, 0}})};
  TraceHolder closed{RectangleTrace(0, 0, 50, 10, true)};
  TraceHolder centre;
  double halfWidth = 3.0;
  ScopedErrorRecorder errors;
  EXPECT_EQ(TaSlotCentreLine(0, kTol, nullptr, &centre.trace, &halfWidth), -9);
  EXPECT_EQ(TaSlotCentreLine(0, kTol, open.trace, &centre.trace, &halfWidth), -26);
  EXPECT_EQ(TaSlotCentreLine(0, 0.0, closed.trace, &centre.trace, &halfWidth), -2);
  EXPECT_EQ(TaSlotCentreLine(0, std::numeric_limits<double>::quiet_NaN(), closed.trace, &centre.trace, &halfWidth), -2);
  // A given centre line is used as it is, and the caller's half width stays.
  ASSERT_EQ(TaSlotCentreLine(1, kTol, open.trace, &centre.trace, &halfWidth), 0);
  EXPECT_EQ(RingCount(centre.trace), 3);
  EXPECT_EQ(halfWidth, 3.0);
}

TEST(TaSlotRegions, SlotsThatFailTheirTestAreDroppedAndTheRestAnswers) {
  ListHolder regions;
  // A good slot, then a loop of no area whose medial axis is empty.
  regions.list = TraceListFromTraces(
      {RectangleTrace(0, 0, 50, 10, true), TraceFromPoints({{100, 0, 0}, {110, 0, 0}, {100, 0, 0}})});
  ScopedErrorRecorder errors;
  EXPECT_EQ(TaSlotRegions(kTol, 0, &regions.list), 0);
  EXPECT_EQ(TraceListCount(regions.list), 1);

  ListHolder openOnly;
  openOnly.list = TraceListFromTraces({TraceFromPoints({{0, 0, 0}, {10, 0, 0}})});
  EXPECT_EQ(TaSlotRegions(kTol, 0, &openOnly.list), -52);
  EXPECT_EQ(openOnly.list, nullptr);

  // An outline with one island carries it; with two, the islands follow.
  ListHolder withIsland;
  withIsland.list = TraceListFromTraces({RectangleTrace(0, 0, 40, 40, true), RectangleTrace(10, 10, 30, 30, false)});
  EXPECT_EQ(TaSlotRegions(kTol, 0, &withIsland.list), 0);
  ASSERT_EQ(TraceListCount(withIsland.list), 1);
  ASSERT_NE(withIsland.list->trace->attachments, nullptr);
  EXPECT_EQ(withIsland.list->trace->attachments->kind, TRACEATTACH_TRACELIST);
}

TEST(TaSlotOpenEnds, OpenSideExtendsAndFlagsTheEnd) {
  // The right short side is stock (side 2): the end runs out there.
  TraceHolder outline{
      TraceFromPoints({{5, 0, 0}, {45, 0, 0}, {50, 5, 0}, {45, 10, 0}, {5, 10, 0}, {0, 5, 0}, {5, 0, 0}},
                      {TRACEVTX_SIDE1, TRACEVTX_SIDE2, TRACEVTX_ARC_INTERIOR | TRACEVTX_SIDE2, TRACEVTX_SIDE2,
                       TRACEVTX_SIDE1, TRACEVTX_ARC_INTERIOR | TRACEVTX_SIDE1, TRACEVTX_SIDE1})};
  TraceHolder centre;
  double halfWidth = 0.0;
  ASSERT_EQ(TaSlotCentreLine(0, kTol, outline.trace, &centre.trace, &halfWidth), 0);
  int32_t startOpen = -1, endOpen = -1;
  ASSERT_EQ(TaSlotOpenEnds(kTol, nullptr, outline.trace, centre.trace, halfWidth, 0.0, &startOpen, &endOpen), 0);
  EXPECT_EQ(startOpen, 0);
  EXPECT_EQ(endOpen, 1);
  POINT3_t b{};
  ASSERT_EQ(TraceGetEnds(1, centre.trace, &b, nullptr), 0);
  EXPECT_NEAR(b.x, 50.0, kTol);
  EXPECT_NEAR(b.y, 5.0, kTol);
}

TEST(TaSlotPasses, ToolWidthDecidesSingleOrCircles) {
  TraceHolder centre{CentreLine()};
  const double halfWidth = 5.0;
  struct Case {
    double diameter;
    int32_t startOpen;
    int32_t code;
    bool single;
  };
  for (const Case& c : std::vector<Case>{{10, 1, 0, true}, {6, 1, 0, false}, {6, 0, 0, false}, {12, 0, -1300, false}}) {
    SCOPED_TRACE(c.diameter);
    SCOPED_TRACE(c.startOpen);
    MILLTOOL_t* mill = nullptr;
    ASSERT_EQ(CreateMill({1, c.diameter, 0, 20, 60, 0, 30}, &mill), 0);
    MillHolder tool(mill);
    NodeHolder node;
    ScopedErrorRecorder errors;
    EXPECT_EQ(TaSlotPasses(kTol, mill, 0, 1, -1.0, halfWidth, 0.0, 1.0, 8.0, nullptr, centre.trace, c.startOpen, 0,
                           node.node, 0),
              c.code);
    if (c.code != 0) {
      EXPECT_EQ(node.node->passGroups, nullptr);
      continue;
    }
    EXPECT_EQ((node.node->nestFlags & 2) != 0, c.single);
    const auto points = AllPoints(node.node->passGroups);
    ASSERT_FALSE(points.empty());
    for (const POINT3_t& p : points) {
      EXPECT_NEAR(p.z, -1.0, 1e-9);
      // The tool centre keeps r = 5 - R from the long walls.
      EXPECT_GE(p.y, 5.0 - (5.0 - c.diameter / 2) - kTol);
      EXPECT_LE(p.y, 5.0 + (5.0 - c.diameter / 2) + kTol);
    }
    if (c.single) {
      // One pass, extended before the open start.
      EXPECT_EQ(CountTraces(node.node->passGroups), 1);
      EXPECT_NEAR(points.front().x, 5.0 - 8.0, kTol);
    }
  }
}

TEST(TaSlotPasses, ShortExtensionDoesNotFoldTheCentreLine) {
  TraceHolder centre{CentreLine()};
  // Extensions of up to two step-overs add nothing at the open end: the
  // passes equal those of no extension.
  std::vector<std::vector<POINT3_t>> results;
  for (const double extension : {0.0, 1.0, 2.0}) {
    NodeHolder node;
    ASSERT_EQ(TaSlotWidePasses(kTol, 0.0, 0, 0, 5.0, 3.0, 1.0, extension, nullptr, centre.trace, 0, 1, node.node), 0);
    results.push_back(AllPoints(node.node->passGroups));
  }
  for (size_t i = 1; i < results.size(); ++i) {
    ASSERT_EQ(results[i].size(), results[0].size());
    for (size_t k = 0; k < results[0].size(); ++k) {
      EXPECT_NEAR(results[i][k].x, results[0][k].x, 1e-9);
      EXPECT_NEAR(results[i][k].y, results[0][k].y, 1e-9);
    }
  }
}

TEST(TaSlotOpenEnds, FailingTestIsPassedOnNotReadAsClosedEnds) {
  TRACE_t* empty = nullptr;
  ASSERT_EQ(RingCreate(sizeof(TRACEVERTEX_t), &empty), 0);
  TraceHolder centre{empty};
  ListHolder pieces;
  pieces.list = TraceListFromTraces({TraceFromPoints({{50, 0, 0}, {50, 10, 0}})});
  pieces.list->tag = 2;
  int32_t startOpen = -1, endOpen = -1;
  ScopedErrorRecorder errors;
  EXPECT_LT(TaSlotEndsBySides(kTol, 5.0, pieces.list, centre.trace, &startOpen, &endOpen), 0);
  EXPECT_EQ(TaSlotEndsBySides(kTol, 5.0, pieces.list, nullptr, &startOpen, &endOpen), -9);
}

TEST(TaSlotOpenEnds, PartDecidesWhichEndsRunOut) {
  // A floor at z 0 for x < 0 and a block of top 5 beyond x = 0; a Ø6 tool.
  ScanRig rig({StepTriangles(20, 30, 5)}, {MILL_FLAT, 6, 0, 20, 60, 0, 30});
  struct Case {
    const char* what;
    std::vector<POINT3_t> line;
    double levelZ;
    int32_t startOpen;
    int32_t endOpen;
  };
  const Case cases[] = {
      // The end probe reaches to x = -2.9: the tool's edge meets the block.
      {"towards the block", {{-20, 0, 1}, {-6, 0, 1}}, 1.0, 1, 0},
      {"away from the block", {{-6, 0, 1}, {-20, 0, 1}}, 1.0, 0, 1},
      // The probe ends at x = -6.9: the block is out of the tool's reach.
      {"block beyond the reach", {{-20, 0, 1}, {-10, 0, 1}}, 1.0, 1, 1},
      {"level above the block", {{-20, 0, 6}, {-6, 0, 6}}, 6.0, 1, 1},
      // The floor itself stands at the level within tol.
      {"floor at the level", {{-20, 0, 0}, {-6, 0, 0}}, 0.005, 0, 0},
      {"closed centre line", {{-20, -5, 1}, {-10, -5, 1}, {-10, 5, 1}, {-20, -5, 1}}, 1.0, 0, 0},
  };
  for (const Case& c : cases) {
    TraceHolder centre{TraceFromPoints(c.line)};
    int32_t startOpen = -1, endOpen = -1;
    ASSERT_EQ(TaSlotOpenEndsByPart(kTol, rig.Context(), centre.trace, 3.0, c.levelZ, &startOpen, &endOpen), 0)
        << c.what;
    EXPECT_EQ(startOpen, c.startOpen) << c.what;
    EXPECT_EQ(endOpen, c.endOpen) << c.what;
    // The driver's entry gives the same answer and leaves the line as it is.
    TraceHolder outline{RectangleTrace(-25, -5, -3, 5, true)};
    startOpen = endOpen = -1;
    ASSERT_EQ(TaSlotOpenEnds(kTol, rig.Context(), outline.trace, centre.trace, 3.0, c.levelZ, &startOpen, &endOpen), 0)
        << c.what;
    EXPECT_EQ(startOpen, c.startOpen) << c.what;
    EXPECT_EQ(endOpen, c.endOpen) << c.what;
    EXPECT_EQ(RingCount(centre.trace), static_cast<int32_t>(c.line.size())) << c.what;
  }
}

TEST(TaSlotOpenEnds, PartTestBadInput) {
  ScanRig rig({StepTriangles(4, 10, 5)}, {MILL_FLAT, 6, 0, 20, 60, 0, 30});
  TraceHolder centre{TraceFromPoints({{-8, 0, 1}, {-4, 0, 1}})};
  int32_t startOpen = -1, endOpen = -1;
  ScopedErrorRecorder errors;
  EXPECT_EQ(TaSlotOpenEndsByPart(kTol, nullptr, centre.trace, 3.0, 1.0, &startOpen, &endOpen), -9);
  EXPECT_EQ(startOpen, 0);
  EXPECT_EQ(TaSlotOpenEndsByPart(kTol, rig.Context(), nullptr, 3.0, 1.0, &startOpen, &endOpen), -9);
  EXPECT_EQ(TaSlotOpenEndsByPart(kTol, rig.Context(), centre.trace, 3.0, 1.0, nullptr, &endOpen), -2);
  // A probe without length finds nothing: the end stays closed.
  const POINT3_t point{-8, 0, 1};
  const POINT3_t none{0, 0, 0};
  int32_t open = -1;
  EXPECT_EQ(TaSlotEndOpenByPart(kTol, 0.0, 1.0, rig.Projector(), rig.Positions(), &point, &none, &open), 0);
  EXPECT_EQ(open, 0);
  EXPECT_EQ(TaSlotEndOpenByPart(kTol, 3.0, 1.0, nullptr, rig.Positions(), &point, &none, &open), -2);
}

namespace {

// A full circle of the passes: its centre, its start and its turning sense
// (1 counter-clockwise, -1 clockwise).
struct PassCircle {
  POINT3_t centre;
  POINT3_t start;
  int32_t sense;
};

std::vector<PassCircle> CirclesOf(TRACEGROUP_t* groups) {
  std::vector<PassCircle> circles;
  (void)TraceListForEach(groups, [&](TRACEGROUP_t* group) {
    (void)TraceListForEach(group->traces, [&](TRACELISTNODE_t* node) {
      RINGNODE_t* cursor = nullptr;
      TRACESEG_t seg{};
      while (TraceNextSegment(node->trace, &cursor, &seg) == 1) {
        if (seg.kind != TRACESEG_CIRCLE) continue;
        // Its vertices lie a third of a turn apart.
        const POINT3_t a = TraceVertexPoint(seg.vtx0), b = TraceVertexPoint(seg.vtx1), c = TraceVertexPoint(seg.vtx2);
        const POINT3_t centre{(a.x + b.x + c.x) / 3, (a.y + b.y + c.y) / 3, a.z};
        const double cross = (b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x);
        circles.push_back({centre, a, cross > 0 ? 1 : -1});
      }
    });
  });
  return circles;
}

// The longest straight move of the passes along x at height y.
double LongestLineAlongX(TRACEGROUP_t* groups, double y) {
  double longest = 0.0;
  (void)TraceListForEach(groups, [&](TRACEGROUP_t* group) {
    (void)TraceListForEach(group->traces, [&](TRACELISTNODE_t* node) {
      RINGNODE_t* cursor = nullptr;
      TRACESEG_t seg{};
      while (TraceNextSegment(node->trace, &cursor, &seg) == 1) {
        if (seg.kind != TRACESEG_LINE) continue;
        const POINT3_t a = TraceVertexPoint(seg.vtx0), b = TraceVertexPoint(seg.vtx1);
        if (std::fabs(a.y - y) <= kTol && std::fabs(b.y - y) <= kTol) longest = std::max(longest, std::fabs(b.x - a.x));
      }
    });
  });
  return longest;
}

}  // namespace

// A Ø6 tool in the 50 x 10 slot: full circles of radius 2 centred on the
// centre line one step-over apart, each started on the left of it and turning
// with the cut; a lead-in from outside for an open start, else the spiral
// entry; a lead-out arc back to the centre line's end; the final contour on
// request.
TEST(TaSlotPasses, CirclesOneStepApartWithEntryLeadOutAndFinalContour) {
  TraceHolder centre{CentreLine()};
  struct Case {
    int32_t startOpen;
    int32_t cutMethod;
    int32_t finalContour;
    double firstX;  // the first circle's centre: extended by 8 - 2 x step when open
    int32_t sense;
  };
  const Case cases[] = {
      {1, 0, 0, -1.0, -1}, {1, 1, 0, -1.0, 1}, {0, 0, 1, 5.0, -1}, {0, 1, 1, 5.0, 1}, {1, 0, 1, -1.0, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "open " << c.startOpen << " cut " << c.cutMethod << " final " << c.finalContour);
    MillHolder tool({1, 6, 0, 20, 60, 0, 30});
    NodeHolder node;
    ASSERT_EQ(TaSlotPasses(kTol, tool.get(), c.cutMethod, c.finalContour, -1.0, 5.0, 0.0, 1.0, 8.0, nullptr,
                           centre.trace, c.startOpen, 0, node.node, 0),
              0);
    const auto circles = CirclesOf(node.node->passGroups);
    ASSERT_GE(circles.size(), 40u);
    EXPECT_NEAR(circles.front().centre.x, c.firstX, 1e-6);
    // floor(length / step) centres between the ends, evenly spaced.
    EXPECT_EQ(circles.size(), static_cast<size_t>(45.0 - c.firstX) + 2 + (c.startOpen == 0 ? 1 : 0));
    EXPECT_NEAR(circles.back().centre.x, 45.0, 1e-6);
    for (size_t i = 0; i < circles.size(); ++i) {
      const PassCircle& k = circles[i];
      EXPECT_NEAR(k.centre.y, 5.0, 1e-6);
      EXPECT_NEAR(k.centre.z, -1.0, 1e-9);
      ExpectPointNear(k.start, {k.centre.x, 7.0, -1.0}, 1e-6, "start on the left");
      EXPECT_EQ(k.sense, c.sense);
      // The spiral entry ends on the first circle, which the passes then cut.
      const bool entryCircle = i == 1 && c.startOpen == 0;
      if (i > 0 && !entryCircle) {
        EXPECT_LE(k.centre.x - circles[i - 1].centre.x, 1.0 + 1e-9);
        EXPECT_GT(k.centre.x - circles[i - 1].centre.x, 0.9);
      }
    }
    std::vector<TRACELISTNODE_t*> nodes;
    (void)TraceListForEach(node.node->passGroups, [&](TRACEGROUP_t* group) {
      (void)TraceListForEach(group->traces, [&](TRACELISTNODE_t* n) { nodes.push_back(n); });
    });
    ASSERT_GE(nodes.size(), 2u);
    POINT3_t first{};
    ASSERT_EQ(TraceGetEnds(0, nodes.front()->trace, &first, nullptr), 0);
    if (c.startOpen != 0) {
      // The lead-in comes in from the open end (the slot begins at x = 0).
      EXPECT_EQ(nodes.front()->tag, 0);
      EXPECT_LE(first.x, 1e-9);
    } else {
      EXPECT_EQ(nodes.front()->tag, CLS_MOTION_DEPARTURE_119);
      EXPECT_GT(first.x, 0.0);
    }
    // The lead-out arc ends on the centre line's end.
    POINT3_t last{};
    ASSERT_EQ(TraceGetEnds(1, nodes.back()->trace, &last, nullptr), 0);
    ExpectPointNear(last, {45, 5, -1}, 1e-6, "lead-out end");
    EXPECT_EQ(TraceArcSegmentCount(nodes.back()->trace), 1);
    // The final contour runs along the reach outline: straight sides at y 3
    // and 7 the length of the centre line.
    const double side = LongestLineAlongX(node.node->passGroups, 3.0);
    if (c.finalContour != 0) {
      EXPECT_NEAR(side, 45.0 - c.firstX, 1e-3);
    } else {
      EXPECT_LT(side, 2.0);
    }
  }
}

TEST(TaSlotPasses, BadToolsAndCentreLines) {
  TraceHolder centre{CentreLine()};
  NodeHolder node;
  ScopedErrorRecorder errors;
  {
    // A tool type without a radius query: its code is passed on.
    MillHolder tool({1, 6, 0, 20, 60, 0, 30});
    const int32_t type = tool->type;
    tool->type = 4;
    EXPECT_EQ(TaSlotPasses(kTol, tool.get(), 0, 0, -1.0, 5.0, 0.0, 1.0, 8.0, nullptr, centre.trace, 0, 0, node.node, 0),
              -2);
    tool->type = type;
    EXPECT_EQ(node.node->passGroups, nullptr);
    EXPECT_EQ(TaSlotPasses(kTol, tool.get(), 0, 0, -1.0, 5.0, 0.0, 1.0, 8.0, nullptr, nullptr, 0, 0, node.node, 0), -9);
    EXPECT_EQ(
        TaSlotPasses(kTol, tool.get(), 0, 0, -1.0, 5.0, 0.0, 1e-15, 8.0, nullptr, centre.trace, 0, 0, node.node, 0),
        -2);
  }
  // A pointed slot: its only axis chain ends at the tips, where a circle of
  // the half width touches no wall.
  TraceHolder pointed{
      TraceFromPoints({{0, 0, 0}, {8, -2, 0}, {12, -2, 0}, {20, 0, 0}, {12, 2, 0}, {8, 2, 0}, {0, 0, 0}})};
  TraceHolder line;
  double halfWidth = 0.0;
  EXPECT_EQ(TaSlotCentreLine(0, kTol, pointed.trace, &line.trace, &halfWidth), -1301);
  EXPECT_EQ(line.trace, nullptr);
}

TEST(TaSlotRegions, RestartModeMovesOutlinesWithIslandsToTheirLongestSide) {
  struct Case {
    int32_t mode;
    bool island;
    POINT3_t start;
  };
  // A 50 x 20 outline starting at (0, 0): its longest side is the first.
  const Case cases[] = {
      {1, true, {25, 0, 0}},
      {0, true, {0, 0, 0}},
      {1, false, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " island " << c.island);
    ListHolder regions;
    std::vector<TRACE_t*> traces{RectangleTrace(0, 0, 50, 20, true)};
    if (c.island) traces.push_back(RectangleTrace(10, 5, 40, 15, false));
    regions.list = TraceListFromTraces(traces);
    ASSERT_EQ(TaSlotRegions(kTol, c.mode, &regions.list), 0);
    ASSERT_EQ(TraceListCount(regions.list), 1);
    POINT3_t start{};
    ASSERT_EQ(TraceGetEnds(0, regions.list->trace, &start, nullptr), 0);
    ExpectPointNear(start, c.start, 1e-9);
    EXPECT_EQ(TraceIsClosed(regions.list->trace), 1);
  }
}
