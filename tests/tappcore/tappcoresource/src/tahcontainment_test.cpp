#include "tahcontainment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "raster_fixture.h"
#include "proj_fixture.h"
#include "tah.h"
#include "tahnest.h"
#include "tahrough.h"
#include "trace_fixture.h"
#include "tracegraph.h"
#include "tracemeasure.h"
#include "zlevel_fixture.h"
#include "trace.h"
#include "tracenest.h"

namespace {

TRACE_t* Polyline(const std::vector<POINT3_t>& points) {
  TRACE_t* trace = nullptr;
  for (const POINT3_t& p : points) EXPECT_EQ(TraceAppendPoint(&p, &trace), 0);
  return trace;
}

TEST(TahKeepTracesInNestTest, KeepsWholeTracesByTheirMiddle) {
  // A square of 10 with a square island of 2 in its middle.
  TRACENEST_t* forest = NestOfRegion({{{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}},
                                      {{4, 4, 0}, {4, 6, 0}, {6, 6, 0}, {6, 4, 0}}});
  struct Case {
    const char* name;
    std::vector<POINT3_t> points;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"inside", {{1, 1, 0}, {3, 2, 0}}, true},
      {"outside", {{20, 20, 0}, {25, 20, 0}}, false},
      {"on the boundary", {{2, 0, 0}, {8, 0, 0}}, true},
      {"in the island", {{4.5, 5, 0}, {5.5, 5, 0}}, false},
      // Its ends lie outside, its middle inside: kept whole, not clipped.
      {"crossing", {{-5, 2, 0}, {5, 2, 0}, {15, 2, 0}}, true},
  };
  TRACELISTNODE_t* list = nullptr;
  std::vector<TRACE_t*> traces;
  for (const Case& c : cases) {
    traces.push_back(Polyline(c.points));
    ASSERT_EQ(TraceListAppendTrace(traces.back(), &list), 0);
  }
  ASSERT_EQ(TahKeepTracesInNest(0.0, forest, &list), 0);
  std::vector<TRACE_t*> kept;
  TraceListForEach(list, [&](TRACELISTNODE_t* node) { kept.push_back(node->trace); });
  std::vector<TRACE_t*> expected;
  for (size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].kept) expected.push_back(traces[i]);
  }
  EXPECT_EQ(kept, expected);
  EXPECT_EQ(RingCount(kept.back()), 3);

  // Without a forest or a list nothing changes.
  EXPECT_EQ(TahKeepTracesInNest(0.0, nullptr, &list), 0);
  EXPECT_EQ(TraceListCount(list), 3);
  TRACELISTNODE_t* empty = nullptr;
  EXPECT_EQ(TahKeepTracesInNest(0.0, forest, &empty), 0);
  EXPECT_EQ(TahKeepTracesInNest(0.0, forest, nullptr), 0);
  TraceListFree(&list);
  TraceNestListFree(&forest);
}

Loop Square(double cx, double cy, double half, double z = 0) {
  return {{cx - half, cy - half, z}, {cx + half, cy - half, z}, {cx + half, cy + half, z}, {cx - half, cy + half, z},
          {cx - half, cy - half, z}};
}

std::vector<TRACE_t*> ListTraces(TRACELISTNODE_t* list) {
  std::vector<TRACE_t*> traces;
  TraceListForEach(list, [&](TRACELISTNODE_t* node) { traces.push_back(node->trace); });
  return traces;
}

double AreaOf(const TRACE_t* trace) {
  double area = 0;
  int32_t orientation = 0;
  EXPECT_EQ(TraceArea(trace, &area), 0);
  EXPECT_EQ(TraceGetOrientation(trace, &orientation), 0);
  return area * orientation;
}

std::vector<double> SortedAreas(TRACELISTNODE_t* list) {
  std::vector<double> areas;
  for (TRACE_t* trace : ListTraces(list)) areas.push_back(AreaOf(trace));
  std::sort(areas.begin(), areas.end());
  return areas;
}

bool AllFlags(const TRACE_t* trace, int32_t flags) {
  for (int32_t k = 0; k < RingCount(trace); ++k) {
    if (TraceVertexAtIndex(trace, k)->flags != flags) return false;
  }
  return true;
}

// The region of the clips: a square of 10 about the origin with a square
// island of 2 in its middle.
TRACENEST_t* TestRegion() { return NestOfRegion({Square(0, 0, 5), Square(0, 0, 1)}); }

}  // namespace

// Contours clipped to the region and closed along its boundary: a contour
// inside comes back whole at the height; one crossing the outer loop comes
// back as one loop of its inside piece and one of the two pieces of the
// outer loop (which one the join's turn decides), the other dropped.
TEST(TahClipContoursToRegionTest, InsideAndCrossingContours) {
  struct Case {
    const char* name;
    Loop contour;
    std::vector<double> areas;  // the single result loop's, one of them
  };
  const std::vector<Case> cases = {
      {"inside", Square(3, 3, 1), {4}},
      // [2, 8] x [-2, 2] crossing x = 5: its inside part [2, 5] x [-2, 2].
      {"crossing the outer loop", {{2, -2, 0}, {8, -2, 0}, {8, 2, 0}, {2, 2, 0}, {2, -2, 0}}, {12, 88}},
  };
  for (const Case& c : cases) {
    TRACENEST_t* region = TestRegion();
    TRACELISTNODE_t* list = TraceListFromTraces({TraceOfLoop(c.contour)});
    ASSERT_EQ(TahClipContoursToRegion(7.0, region, &list), 0) << c.name;
    ASSERT_EQ(TraceListCount(list), 1) << c.name;
    const double area = std::fabs(AreaOf(list->trace));
    EXPECT_TRUE(std::any_of(c.areas.begin(), c.areas.end(), [&](double a) { return std::fabs(a - area) < 1e-9; }))
        << c.name << ": " << area;
    for (const POINT3_t& p : TracePositions(list->trace)) {
      EXPECT_EQ(p.z, 7.0) << c.name;
      EXPECT_LE(std::max(std::fabs(p.x), std::fabs(p.y)), 5 + 1e-9) << c.name;
    }
    EXPECT_EQ(TraceIsClosedXY(list->trace), 1) << c.name;
    TraceListFree(&list);
    TraceNestListFree(&region);
  }
}

// The level's material intersected with the region: a loop inside stays,
// one outside goes, one crossing is cut to the region, and the region's
// island lying in the material is added; a level without boundaries takes
// the region's loops.
TEST(TahIntersectLevelWithRegionTest, LoopsInsideOutsideCrossingAndIslands) {
  struct Case {
    const char* name;
    std::vector<Loop> loops;
    std::vector<double> areas;  // signed, sorted
  };
  const std::vector<Case> cases = {
      {"inside the region, around its island", {Square(0, 0, 3)}, {-4, 36}},
      {"outside", {Square(20, 0, 2)}, {}},
      {"crossing the outer loop", {Square(5, 3, 1)}, {2}},
      {"no boundaries", {}, {-4, 100}},
  };
  for (const Case& c : cases) {
    TRACENEST_t* region = TestRegion();
    ASSERT_EQ(TraceNestOrientRegion(region), 0);
    ZLEVEL_t* level = nullptr;
    ASSERT_EQ(TahLevelCreate(3.0, &level), 0);
    for (const Loop& loop : c.loops) ASSERT_EQ(TraceListAppendTrace(TraceOfLoop(loop), &level->boundaries), 0);
    ASSERT_EQ(TahLevelNestBuild(level), 0);  // released by the clip
    ASSERT_EQ(TahIntersectLevelWithRegion(1, region, level), 0) << c.name;
    EXPECT_EQ(level->nest, nullptr) << c.name;
    const std::vector<double> areas = SortedAreas(level->boundaries);
    ASSERT_EQ(areas.size(), c.areas.size()) << c.name;
    for (size_t k = 0; k < areas.size(); ++k) EXPECT_NEAR(std::fabs(areas[k]), std::fabs(c.areas[k]), 1e-9) << c.name;
    TahLevelListFree(&level);
    TraceNestListFree(&region);
  }
}

// Level loops closed along the region: a loop crossing the region keeps its
// inside piece and takes the region's boundary (flag 8); a loop holding the
// whole region gives the region alone, kept only when the probe finds
// material at the height.
TEST(TahClipLevelLoopsToRegionTest, CrossingLoopsAndRegionAlone) {
  ScanRig rig({BossTriangles(20, 40, 10)}, BallSpec(2), 0.01);
  struct Case {
    const char* name;
    Loop loop;
    bool probe;
    double height;
    std::vector<double> areas;  // absolute, sorted
  };
  const Loop around = Square(0, 0, 8);
  const std::vector<Case> cases = {
      {"crossing", {{2, -2, 0}, {8, -2, 0}, {8, 2, 0}, {2, 2, 0}, {2, -2, 0}}, false, 5, {12}},
      {"holding the region, no probe", around, false, 5, {}},
      {"holding the region, material above", around, true, 5, {100}},
      {"holding the region, no material", around, true, 15, {}},
  };
  for (const Case& c : cases) {
    TRACENEST_t* region = NestOfRegion({Square(0, 0, 5)});
    TRACELISTNODE_t* list = TraceListFromTraces({TraceOfLoop(c.loop)});
    ASSERT_EQ(TahClipLevelLoopsToRegion(c.height, region, c.probe ? rig.Projector() : nullptr,
                                        c.probe ? rig.Positions() : nullptr, &list),
              0)
        << c.name;
    std::vector<double> areas;
    for (TRACE_t* trace : ListTraces(list)) areas.push_back(std::fabs(AreaOf(trace)));
    std::sort(areas.begin(), areas.end());
    ASSERT_EQ(areas.size(), c.areas.size()) << c.name;
    for (size_t k = 0; k < areas.size(); ++k) EXPECT_NEAR(areas[k], c.areas[k], 1e-9) << c.name;
    if (c.probe && !areas.empty()) {
      EXPECT_TRUE(AllFlags(list->trace, TAHCLIP_LEVEL_EDGE)) << c.name;
    }
    TraceListFree(&list);
    TraceNestListFree(&region);
  }
}

// Open passes clipped to the region: the pieces inside the outer loop and
// outside the island.
TEST(TahClipTracesToRegionTest, PassPiecesInsideTheRegion) {
  TRACENEST_t* region = TestRegion();
  TRACELISTNODE_t* list = TraceListFromTraces({TraceFromPoints({{-10, 0, 0}, {10, 0, 0}})});
  ASSERT_EQ(TahClipTracesToRegion(2.0, region, &list), 0);
  std::vector<std::vector<POINT3_t>> pieces;
  for (TRACE_t* trace : ListTraces(list)) pieces.push_back(TracePositions(trace));
  ASSERT_EQ(pieces.size(), 2u);
  std::sort(pieces.begin(), pieces.end(), [](const auto& a, const auto& b) { return a.front().x < b.front().x; });
  EXPECT_NEAR(pieces[0].front().x, -5, 1e-9);
  EXPECT_NEAR(pieces[0].back().x, -1, 1e-9);
  EXPECT_NEAR(pieces[1].front().x, 1, 1e-9);
  EXPECT_NEAR(pieces[1].back().x, 5, 1e-9);
  TraceListFree(&list);
  TraceNestListFree(&region);
}

// Pieces of the traces inside the loops' material; the loops' tree keeps
// unsplit copies, freed with it.
TEST(TahClipTraceListToLoopsTest, KeepsThePiecesInTheMaterial) {
  TRACELISTNODE_t* loops = TraceListFromTraces({TraceOfLoop(Square(0, 0, 5)), TraceOfLoop(Square(0, 0, 1))});
  TRACELISTNODE_t* list = TraceListFromTraces({TraceFromPoints({{-10, 0.5, 0}, {10, 0.5, 0}})});
  ASSERT_EQ(TahClipTraceListToLoops(&loops, &list), 0);
  double total = 0;
  for (TRACE_t* trace : ListTraces(list)) {
    double length = 0;
    ASSERT_EQ(TraceLength(trace, &length), 0);
    total += length;
  }
  EXPECT_NEAR(total, 8, 1e-9);
  TraceListFree(&list);
  TraceListFree(&loops);
}

// Region B minus region A: the pieces of B outside A and of A inside B.
// The part loop runs clockwise (material on its right), as the roughing
// orients it, so the pieces chain.
TEST(TahSubtractRegionBoundariesTest, StockMinusPart) {
  TRACE_t* partLoop = TraceOfLoop(Square(5, 0, 2));
  RingReverse(partLoop);
  TRACELISTNODE_t* part = TraceListFromTraces({partLoop});
  TRACELISTNODE_t* stock = TraceListFromTraces({TraceOfLoop(Square(0, 0, 5))});
  ASSERT_EQ(TahSubtractRegionBoundaries(&part, &stock, 0), 0);
  BsListConcat(part, &stock);
  ASSERT_EQ(TraceGraphJoinTraces(1e-6, 1, &stock), 0);
  ASSERT_EQ(TraceListCount(stock), 1);
  double area = 0;
  ASSERT_EQ(TraceArea(stock->trace, &area), 0);
  EXPECT_NEAR(area, 100 - 8, 1e-9);
  TraceListFree(&stock);
}

// A region that is too small (net of its islands) goes with its islands.
TEST(TahDropSmallRegionsTest, NetAreaDecides) {
  TRACELISTNODE_t* list = TraceListFromTraces({TraceOfLoop(Square(0, 0, 5)), TraceOfLoop(Square(0, 0, 4.9)),
                                               TraceOfLoop(Square(20, 0, 3))});
  ASSERT_EQ(TahDropSmallRegions(10, &list), 0);
  ASSERT_EQ(TraceListCount(list), 1);
  EXPECT_NEAR(std::fabs(AreaOf(list->trace)), 36, 1e-9);
  TraceListFree(&list);
}

// Part probes: a trace without a run of flag 8 stays; a region-edge run
// over the boss lifts the tool above the level and goes; the projection of
// a trace off the part is empty.
TEST(TahDropTracesAboveLevelTest, RunsOverThePartDropTheTrace) {
  ScanRig rig({BossTriangles(5, 20, 10)}, BallSpec(2), 0.01);
  struct Case {
    const char* name;
    std::vector<POINT3_t> points;
    int32_t flags;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"no flag 8 over the boss", {{-8, 0, 2}, {8, 0, 2}}, 1, true},
      {"flag 8 over the boss", {{-8, 0, 2}, {8, 0, 2}}, TRACEVTX_HOLD_LINE, false},
      {"flag 8 beside the boss", {{-8, 10, 2}, {8, 10, 2}}, TRACEVTX_HOLD_LINE, true},
  };
  for (const Case& c : cases) {
    TRACE_t* trace = TraceFromPoints(c.points, std::vector<int32_t>(c.points.size(), c.flags));
    TRACELISTNODE_t* list = TraceListFromTraces({trace});
    ASSERT_EQ(TahDropTracesAboveLevel(nullptr, 2.0, rig.Context(), &list), 0) << c.name;
    EXPECT_EQ(list != nullptr, c.kept) << c.name;
    TraceListFree(&list);
  }
  TRACELISTNODE_t* list = TraceListFromTraces({TraceFromPoints({{-8, 0, 0}, {8, 0, 0}}),
                                               TraceFromPoints({{100, 100, 0}, {110, 100, 0}})});
  ASSERT_EQ(TahKeepTracesTouchingPart(nullptr, rig.Context(), &list), 0);
  EXPECT_EQ(TraceListCount(list), 1);
  TraceListFree(&list);
}

// Null or empty inputs return 0 and change nothing.
TEST(TahContainmentTest, NullOrEmptyInputsChangeNothing) {
  TRACENEST_t* region = TestRegion();
  TRACELISTNODE_t* empty = nullptr;
  TRACELISTNODE_t* list = TraceListFromTraces({TraceFromPoints({{-10, 0, 0}, {10, 0, 0}})});
  EXPECT_EQ(TahClipTracesToRegion(0, nullptr, &list), 0);
  EXPECT_EQ(TahClipTracesToRegion(0, region, &empty), 0);
  EXPECT_EQ(TahClipTracesToRegion(0, region, nullptr), 0);
  EXPECT_EQ(TahClipContoursToRegion(0, nullptr, &list), 0);
  EXPECT_EQ(TahClipContoursToRegion(0, region, &empty), 0);
  EXPECT_EQ(TahClipLevelLoopsToRegion(0, nullptr, nullptr, nullptr, &list), 0);
  EXPECT_EQ(TahClipTraceListToLoops(&empty, &list), 0);
  EXPECT_EQ(TahClipTraceListToLoops(&list, &empty), 0);
  EXPECT_EQ(TahIntersectLoopsWithNest(nullptr, &list), 0);
  EXPECT_EQ(TahIntersectLevelWithRegion(1, region, nullptr), 0);
  EXPECT_EQ(TahIntersectLevelsWithNest(region, nullptr), 0);
  EXPECT_EQ(TahDropTracesAboveLevel(nullptr, 0, nullptr, &empty), 0);
  EXPECT_EQ(TahKeepTracesTouchingPart(nullptr, nullptr, &empty), 0);
  EXPECT_EQ(empty, nullptr);
  ASSERT_EQ(TraceListCount(list), 1);
  ExpectTracePositionsEqual(TracePositions(list->trace), {{-10, 0, 0}, {10, 0, 0}});
  TraceListFree(&list);
  TraceNestListFree(&region);
}

// Every node gets a copy of its trace; the copies are listed in pre-order
// and the old traces stay with their owner.
TEST(TahNestDetachTraceCopiesTest, CopiesInPreOrder) {
  TRACENEST_t* region = TestRegion();
  TRACE_t* outer = region->trace;
  TRACE_t* island = region->children->trace;
  TRACELISTNODE_t* copies = nullptr;
  ASSERT_EQ(TahNestDetachTraceCopies(region, &copies), 0);
  EXPECT_EQ(ListTraces(copies), (std::vector<TRACE_t*>{region->trace, region->children->trace}));
  EXPECT_NE(region->trace, outer);
  ExpectTracePositionsEqual(TracePositions(region->trace), TracePositions(outer));
  TraceNestListRelease(&region);
  TraceListFree(&copies);
  RingFree(&outer);
  RingFree(&island);
}

// Against the whole forest: levels with boundaries are cut to it, a level
// without stays empty; a loop list the same way.
TEST(TahIntersectLevelsWithNestTest, EveryLevelWithBoundaries) {
  TRACENEST_t* forest = TestRegion();
  ASSERT_EQ(TraceNestOrientRegion(forest), 0);
  ZLEVEL_t* levels = nullptr;
  for (const bool filled : {true, false}) {
    ZLEVEL_t* level = nullptr;
    ASSERT_EQ(TahLevelCreate(2.0, &level), 0);
    if (filled) {
      ASSERT_EQ(TraceListAppendTrace(TraceOfLoop(Square(0, 0, 3)), &level->boundaries), 0);
    }
    TahLevelListAppend(level, &levels);
  }
  ASSERT_EQ(TahIntersectLevelsWithNest(forest, levels), 0);
  const std::vector<double> areas = SortedAreas(levels->boundaries);
  ASSERT_EQ(areas.size(), 2u);
  EXPECT_NEAR(std::fabs(areas[0]) + std::fabs(areas[1]), 36 + 4, 1e-9);
  EXPECT_EQ(levels->next->boundaries, nullptr);
  TRACELISTNODE_t* loops = TraceListFromTraces({TraceOfLoop(Square(5, 0, 2))});
  ASSERT_EQ(TahIntersectLoopsWithNest(forest, &loops), 0);
  ASSERT_EQ(TraceListCount(loops), 1);
  EXPECT_NEAR(std::fabs(AreaOf(loops->trace)), 8, 1e-9);
  TraceListFree(&loops);
  TahLevelListFree(&levels);
  TraceNestListFree(&forest);
}
