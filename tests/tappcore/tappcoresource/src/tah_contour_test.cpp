#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cls.h"
#include "cls_fixture.h"
#include "gbuff_fixture.h"
#include "mathutil.h"
#include "progress.h"
#include "raster_fixture.h"
#include "tah.h"
#include "trace_fixture.h"
#include "tracemeasure.h"
#include "tracenest.h"
#include "zlevel_fixture.h"

namespace {

constexpr double kBossHalf = 20;
constexpr double kBossHeight = 20;
constexpr double kRadius = 3;
constexpr double kCell = 0.5;
constexpr double kHalf = 40;

MillSpec FlatSpec(double diameter) { return {MILL_FLAT, diameter, 0, 25, 60, 0, 25}; }

// The flat tool's tip over the boss on its plate: the boss top within the
// radius of the boss, the plate elsewhere.
double TipHeight(double x, double y) {
  const double dx = std::max(std::fabs(x) - kBossHalf, 0.0);
  const double dy = std::max(std::fabs(y) - kBossHalf, 0.0);
  return std::hypot(dx, dy) <= kRadius ? kBossHeight : 0.0;
}

GBuffHolder BossTipBuffer() {
  const auto n = static_cast<int32_t>(2 * kHalf / kCell) + 1;
  GBuffHolder buffer = MakeHeightGrid(
      n, n, kCell, [](int32_t i, int32_t j) { return TipHeight(-kHalf + i * kCell, -kHalf + j * kCell); }, 0.0,
      -1000.0, 0.01, -kHalf, -kHalf);
  for (int32_t k = 0; k < n * n; ++k) buffer->flags[k] = GBUFF_CELL_HAS_Z;
  return buffer;
}

struct LevelHolder {
  ZLEVEL_t* list = nullptr;
  ~LevelHolder() { TahLevelListFree(&list); }
};

LevelHolder MakeLevels(const std::vector<double>& heights) {
  LevelHolder levels;
  for (const double z : heights) {
    ZLEVEL_t* level = nullptr;
    EXPECT_EQ(TahLevelCreate(z, &level), 0);
    TahLevelListAppend(level, &levels.list);
  }
  return levels;
}

bool NoWorkFlagsLeft(const GBUFF_t& buffer) {
  for (int32_t k = 0; k < buffer.nx * buffer.ny; ++k) {
    if ((buffer.flags[k] & (GBUFF_CELL_MARK_B | GBUFF_CELL_OUTSIDE)) != 0) return false;
  }
  return true;
}

// The positions written at each of the heights, in order.
std::vector<std::vector<POINT3_t>> PositionsByLevel(const CLS_t* toolpath, const std::vector<double>& heights) {
  std::vector<std::vector<POINT3_t>> byLevel(heights.size());
  for (const POINT3_t& p : PositionPoints(toolpath)) {
    for (size_t k = 0; k < heights.size(); ++k) {
      if (std::fabs(p.z - heights[k]) < 1e-9) byLevel[k].push_back(p);
    }
  }
  return byLevel;
}

double ShoelaceArea(const std::vector<POINT3_t>& points) {
  double twice = 0;
  for (size_t k = 0; k < points.size(); ++k) {
    const POINT3_t& a = points[k];
    const POINT3_t& b = points[(k + 1) % points.size()];
    twice += a.x * b.y - b.x * a.y;
  }
  return 0.5 * twice;
}

}  // namespace

// Each level below the boss top is one loop around the boss grown by the
// radius, written at the level; mode 2 turns the first level's loop
// clockwise, the second counter-clockwise and so on; every level starts
// next to the previous level's start; the buffer keeps no work flag. Run
// twice: the same toolpath.
TEST(TahContourLevelsTest, BossLevelsAlternateAndStartTogether) {
  ScanRig rig({BossTriangles(kBossHalf, 60, kBossHeight)}, FlatSpec(2 * kRadius), 0.01);
  const std::vector<double> heights = {24, 16, 12, 8, 4};
  const double island = 4 * kBossHalf * kBossHalf + 8 * kBossHalf * kRadius + MATH_PI * kRadius * kRadius;
  std::vector<POINT3_t> firstRun;
  for (int32_t run = 0; run < 2; ++run) {
    GBuffHolder buffer = BossTipBuffer();
    LevelHolder levels = MakeLevels(heights);
    ToolpathPtr toolpath = NewToolpath();
    ASSERT_EQ(TahContourLevels(0, nullptr, 2, 50.0, rig.Context(), buffer.get(), levels.list, toolpath.get()), 0);
    EXPECT_TRUE(NoWorkFlagsLeft(*buffer));
    const std::vector<std::vector<POINT3_t>> byLevel = PositionsByLevel(toolpath.get(), heights);
    EXPECT_TRUE(byLevel[0].empty()) << "nothing above the boss";
    for (size_t k = 1; k < heights.size(); ++k) {
      ASSERT_GT(byLevel[k].size(), 8u) << "level " << heights[k];
      const double area = ShoelaceArea(byLevel[k]);
      EXPECT_NEAR(std::fabs(area), island, 0.02 * island) << "level " << heights[k];
      EXPECT_EQ(area > 0, k % 2 == 0) << "mode 2 alternates from clockwise, level " << heights[k];
      if (k > 1) {
        const POINT3_t& a = byLevel[k - 1].front();
        const POINT3_t& b = byLevel[k].front();
        EXPECT_LT(std::hypot(a.x - b.x, a.y - b.y), 2 * kCell) << "level " << heights[k];
      }
    }
    if (run == 0) {
      firstRun = PositionPoints(toolpath.get());
    } else {
      const std::vector<POINT3_t> again = PositionPoints(toolpath.get());
      ASSERT_EQ(again.size(), firstRun.size());
      for (size_t k = 0; k < again.size(); ++k) ExpectPointNear(again[k], firstRun[k]);
    }
  }
}

// Direction modes 0 and 1 give one turn on every level; a window stops at
// its Z range (levels above it skipped, the first below ends the run).
TEST(TahContourLevelsTest, ModesAndWindowRange) {
  ScanRig rig({BossTriangles(kBossHalf, 60, kBossHeight)}, FlatSpec(2 * kRadius), 0.01);
  const std::vector<double> heights = {16, 12, 8, 4};
  const BOX_t window{-kHalf, -kHalf, 5, kHalf, kHalf, 14};
  struct Case {
    int32_t mode;
    const BOX_t* window;
    std::vector<bool> written;
    bool counterClockwise;
  };
  const std::vector<Case> cases = {
      {0, nullptr, {true, true, true, true}, false},
      {1, nullptr, {true, true, true, true}, true},
      {1, &window, {false, true, true, false}, true},
  };
  for (const Case& c : cases) {
    GBuffHolder buffer = BossTipBuffer();
    LevelHolder levels = MakeLevels(heights);
    ToolpathPtr toolpath = NewToolpath();
    ASSERT_EQ(TahContourLevels(0, c.window, c.mode, 50.0, rig.Context(), buffer.get(), levels.list, toolpath.get()),
              0);
    const std::vector<std::vector<POINT3_t>> byLevel = PositionsByLevel(toolpath.get(), heights);
    for (size_t k = 0; k < heights.size(); ++k) {
      EXPECT_EQ(!byLevel[k].empty(), c.written[k]) << "mode " << c.mode << " level " << heights[k];
      if (!byLevel[k].empty()) {
        EXPECT_EQ(ShoelaceArea(byLevel[k]) > 0, c.counterClockwise) << "mode " << c.mode;
      }
    }
    EXPECT_TRUE(NoWorkFlagsLeft(*buffer));
  }
}

// A level without contour after one with contours ends the run, even when
// lower levels would give contours again (a hole in the buffer at 2..6).
TEST(TahContourLevelsTest, EmptyLevelAfterProducingOnesEndsTheRun) {
  ScanRig rig({BossTriangles(kBossHalf, 60, kBossHeight)}, FlatSpec(2 * kRadius), 0.01);
  GBuffHolder buffer = BossTipBuffer();
  // Lift the plate to 10: the level 8 finds nothing, the level 12 and 4 do.
  for (int32_t k = 0; k < buffer->nx * buffer->ny; ++k) {
    if (buffer->z[k] < 1) buffer->z[k] = 10;
  }
  LevelHolder levels = MakeLevels({12, 8, 4});
  ToolpathPtr toolpath = NewToolpath();
  ASSERT_EQ(TahContourLevels(0, nullptr, 1, 50.0, rig.Context(), buffer.get(), levels.list, toolpath.get()), 0);
  const std::vector<std::vector<POINT3_t>> byLevel = PositionsByLevel(toolpath.get(), {12, 8, 4});
  EXPECT_FALSE(byLevel[0].empty());
  EXPECT_TRUE(byLevel[1].empty());
  EXPECT_TRUE(byLevel[2].empty());
}

// The region entry keeps the contours inside the region and clears the
// outside flags again.
TEST(TahContourLevelsTest, RegionEntryTracesOnlyInsideAndClearsItsFlags) {
  ScanRig rig({BossTriangles(kBossHalf, 60, kBossHeight)}, FlatSpec(2 * kRadius), 0.01);
  GBuffHolder buffer = BossTipBuffer();
  // A region over the right half of the boss only.
  TRACENEST_t* region = NestOfRegion({{{0, -30, 0}, {30, -30, 0}, {30, 30, 0}, {0, 30, 0}}});
  LevelHolder levels = MakeLevels({12});
  ToolpathPtr toolpath = NewToolpath();
  ASSERT_EQ(TahContourLevelsInRegion(0, region, 1, 50.0, rig.Context(), buffer.get(), levels.list, toolpath.get()),
            0);
  const std::vector<std::vector<POINT3_t>> byLevel = PositionsByLevel(toolpath.get(), {12});
  ASSERT_FALSE(byLevel[0].empty());
  for (const POINT3_t& p : byLevel[0]) EXPECT_GT(p.x, -2 * kCell);
  EXPECT_TRUE(NoWorkFlagsLeft(*buffer));
  TraceNestListFree(&region);
}

// An abort through the progress pump: -20, not a cut-short success, and no
// flag left on the buffer.
TEST(TahContourLevelsTest, AbortReturnsMinus20AndLeavesNoFlag) {
  ScanRig rig({BossTriangles(kBossHalf, 60, kBossHeight)}, FlatSpec(2 * kRadius), 0.01);
  GBuffHolder buffer = BossTipBuffer();
  LevelHolder levels = MakeLevels({16, 12, 8});
  ToolpathPtr toolpath = NewToolpath();
  ASSERT_EQ(ProgressStart(), 0);
  ProgressRequestAbort();
  EXPECT_EQ(TahContourLevels(0, nullptr, 1, 50.0, rig.Context(), buffer.get(), levels.list, toolpath.get()), -20);
  ProgressFinish();
  EXPECT_TRUE(NoWorkFlagsLeft(*buffer));
}

TEST(TahContourLevelsTest, BadInputGivesTheCodes) {
  ScanRig rig({BossTriangles(kBossHalf, 60, kBossHeight)}, FlatSpec(2 * kRadius), 0.01);
  GBuffHolder buffer = BossTipBuffer();
  LevelHolder levels = MakeLevels({12});
  ToolpathPtr toolpath = NewToolpath();
  EXPECT_EQ(TahContourLevels(0, nullptr, 1, 50, nullptr, buffer.get(), levels.list, toolpath.get()), -9);
  EXPECT_EQ(TahContourLevels(0, nullptr, 1, 50, rig.Context(), nullptr, levels.list, toolpath.get()), -9);
  EXPECT_EQ(TahContourLevels(0, nullptr, 1, 50, rig.Context(), buffer.get(), nullptr, toolpath.get()), -2);
  EXPECT_EQ(TahContourLevelsInRegion(0, nullptr, 1, 50, rig.Context(), buffer.get(), levels.list, toolpath.get()),
            -9);
  EXPECT_TRUE(toolpath->records == nullptr);
  EXPECT_TRUE(NoWorkFlagsLeft(*buffer));
}

// The cell tests and the crossing rule at the level's edges.
TEST(TahContourCallbacksTest, CellTestsAndEdgeCrossings) {
  GBuffHolder buffer = MakeHeightGrid(2, 2, 1.0, [](int32_t i, int32_t j) { return i == 0 && j == 0 ? 5.0 : 7.0; });
  for (int32_t k = 0; k < 4; ++k) buffer->flags[k] = GBUFF_CELL_HAS_Z;
  double z = 4.999;
  EXPECT_EQ(TahCellAboveLevel(&z, buffer.get(), 0, 0), 1);
  EXPECT_EQ(TahCellBelowLevel(&z, buffer.get(), 0, 0), 0);
  z = 7.1;
  EXPECT_EQ(TahCellBelowLevel(&z, buffer.get(), 0, 0), 1);
  struct Case {
    const char* name;
    int32_t flags0;  // corner (0, 0), height 5
    int32_t flags1;  // corner (1, 0), height 7
    int32_t options;
    double z;
    int32_t expected;
  };
  const int32_t h = GBUFF_CELL_HAS_Z;
  const std::vector<Case> cases = {
      {"between the heights", h, h, 0, 6, 1},
      {"above both", h, h, 0, 8, 0},
      {"below both", h, h, 0, 4, 0},
      {"one height, level at it", h, 0, 0, 5.0, 1},
      {"one height, level just above it", h, 0, 0, 5.0000001, 0},
      {"no heights", 0, 0, 0, 6, 0},
      {"both outside", h | GBUFF_CELL_OUTSIDE, h | GBUFF_CELL_OUTSIDE, 0, 6, 0},
      {"one outside", h | GBUFF_CELL_OUTSIDE, h, 0, 6, 1},
      {"both marked, skip marked", h | GBUFF_CELL_MARK_A, h | GBUFF_CELL_MARK_A, TAHCONTOUR_SKIP_MARKED, 6, 0},
      {"both marked, marks not read", h | GBUFF_CELL_MARK_A, h | GBUFF_CELL_MARK_A, 0, 6, 1},
      {"both done, skip done", h | GBUFF_CELL_SHARP, h | GBUFF_CELL_SHARP, TAHCONTOUR_SKIP_DONE, 6, 0},
      {"one height done, skip done", h | GBUFF_CELL_SHARP, 0, TAHCONTOUR_SKIP_DONE, 5, 0},
  };
  for (const Case& c : cases) {
    buffer->flags[GBuffIndex(buffer.get(), 0, 0)] = c.flags0;
    buffer->flags[GBuffIndex(buffer.get(), 1, 0)] = c.flags1;
    CONTOURLEVEL_t record{};
    record.skipDone = c.options & TAHCONTOUR_SKIP_DONE;
    record.skipMarked = c.options & TAHCONTOUR_SKIP_MARKED;
    record.z = c.z;
    EXPECT_EQ(TahContourEdgeCrosses(&record, buffer.get(), 0, 0, 1, 0), c.expected) << c.name;
    EXPECT_EQ(TahContourEdgeCrosses(&record, buffer.get(), 1, 0, 0, 0), c.expected) << c.name << " reversed";
  }
}

// The side emitters: the middle of each side at the level, tags and flags;
// the classified emitter flags a vertex 1 below the other buffer's heights.
TEST(TahContourCallbacksTest, SideEmitters) {
  GBuffHolder buffer = MakeHeightGrid(3, 3, 2.0, [](int32_t, int32_t) { return 0.0; }, 0, -1000, 0.01, 10, 20);
  GBuffHolder other = MakeHeightGrid(3, 3, 2.0, [](int32_t i, int32_t) { return i == 0 ? 9.0 : 1.0; }, 0, -1000,
                                     0.01, 10, 20);
  for (int32_t k = 0; k < 9; ++k) other->flags[k] = GBUFF_CELL_HAS_Z;
  CONTOURLEVEL_t record{};
  record.z = 5;
  record.gbuff = other.get();
  TRACE_t* trace = nullptr;
  const std::vector<POINT3_t> expected = {{11, 20, 5}, {12, 21, 5}, {11, 22, 5}, {10, 21, 5}};
  for (int32_t side = 1; side <= 4; ++side) EXPECT_EQ(TahContourEmitSideMid(&record, buffer.get(), 0, 0, side, &trace), 1);
  EXPECT_EQ(TahContourEmitSideMid(&record, buffer.get(), 0, 0, 5, &trace), 0);
  ExpectTracePositionsEqual(TracePositions(trace), expected);
  const TRACEVERTEX_t* first = TraceVertexAtIndex(trace, 0);
  EXPECT_EQ(first->flags, TRACEVTX_SIDE1);
  ExpectPointNear(first->pointA, expected[0]);
  RingFree(&trace);
  // Side 4 runs from corner (0, 1) to (0, 0): heights 9 there, above 5.
  // Side 2 runs between corners of heights 1: below 5.
  for (const auto& [side, flags] : std::vector<std::pair<int32_t, int32_t>>{{4, 1}, {2, 2}}) {
    EXPECT_EQ(TahContourEmitSideClassified(&record, buffer.get(), 0, 0, side, &trace), 1);
    EXPECT_EQ(TraceVertexAtIndex(trace, 0)->flags, flags) << "side " << side;
    RingFree(&trace);
  }
}

// Restarting at the plane of a previous start: a closed square restarts
// where the plane through the given point meets it; an open trace stays.
TEST(TahAlignStartsTest, RestartsClosedTracesNearThePreviousStarts) {
  TRACE_t* square = TraceFromPoints({{0, 0, 3}, {10, 0, 3}, {10, 10, 3}, {0, 10, 3}, {0, 0, 3}});
  TRACE_t* open = TraceFromPoints({{0, 20, 3}, {10, 20, 3}});
  TRACELISTNODE_t* list = TraceListFromTraces({square, open});
  ARRAY_t* points = nullptr;
  ARRAY_t* directions = nullptr;
  ASSERT_EQ(ArrayCreate(sizeof(POINT3_t), 2, 2, &points), 0);
  ASSERT_EQ(ArrayCreate(sizeof(POINT3_t), 2, 2, &directions), 0);
  const POINT3_t p{12, 4, 7};
  const POINT3_t t{0, 1, 0};
  ASSERT_EQ(ArrayAppend(&p, points), 0);
  ASSERT_EQ(ArrayAppend(&t, directions), 0);
  ASSERT_EQ(TahAlignStartsToPrevious(3, points, directions, list), 0);
  ExpectPointNear(TracePositions(square).front(), {10, 4, 3}, 1e-9);
  ExpectPointNear(TracePositions(square).back(), {10, 4, 3}, 1e-9);
  ExpectPointNear(TracePositions(open).front(), {0, 20, 3});
  ArrayFree(points);
  ArrayFree(directions);
  TraceListFree(&list);
}
