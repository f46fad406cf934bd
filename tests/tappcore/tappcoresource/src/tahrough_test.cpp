#include "tahrough.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "alloc.h"
#include "dropsurface_fixture.h"
#include "progress_monitor_fixture.h"
#include "raster_fixture.h"
#include "geom.h"
#include "sbuff.h"
#include "stock.h"
#include "tahcontainment.h"
#include "tahnest.h"
#include "trace_fixture.h"
#include "tracemeasure.h"
#include "tracenest.h"
#include "zlevel_fixture.h"
#include "tahscan.h"
#include "ring.h"

namespace {

class SBuffHolder {
 public:
  SBuffHolder() : sbuff_(static_cast<SBUFF_t*>(AllocZeroed(1, sizeof(SBUFF_t)))) {}
  ~SBuffHolder() { (void)SBuffFree(&sbuff_); }
  SBuffHolder(const SBuffHolder&) = delete;
  SBuffHolder& operator=(const SBuffHolder&) = delete;
  SBUFF_t* get() const { return sbuff_; }

 private:
  SBUFF_t* sbuff_;
};

struct LevelHolder {
  ZLEVEL_t* list = nullptr;
  ~LevelHolder() { TahLevelListFree(&list); }
};

void AppendLevel(double z, int32_t flags, LevelHolder* levels) {
  ZLEVEL_t* level = nullptr;
  ASSERT_EQ(TahLevelCreate(z, &level), 0);
  level->flags = flags;
  TahLevelListAppend(level, &levels->list);
}

std::vector<ZLEVEL_t*> Levels(ZLEVEL_t* list) {
  std::vector<ZLEVEL_t*> all;
  if (list == nullptr) return all;
  ZLEVEL_t* level = list;
  do {
    all.push_back(level);
    level = level->next;
  } while (level != list);
  return all;
}

std::vector<TRACE_t*> Traces(TRACELISTNODE_t* list) {
  std::vector<TRACE_t*> traces;
  TraceListForEach(list, [&](TRACELISTNODE_t* node) { traces.push_back(node->trace); });
  return traces;
}

// Positive for a counter-clockwise loop.
double SignedArea(const TRACE_t* trace) {
  double area = 0;
  int32_t orientation = 0;
  EXPECT_EQ(TraceArea(trace, &area), 0);
  EXPECT_EQ(TraceGetOrientation(trace, &orientation), 0);
  return area * orientation;
}

// The part of the acceptance: a plate with a 40 x 40 x 20 boss; the stock a
// 100 x 100 block 30 high over it (its top face is enough for the drop).
constexpr double kBossHalf = 20;
constexpr double kBossHeight = 20;
constexpr double kPlateHalf = 70;
constexpr double kStockHalf = 50;
constexpr double kStockTop = 30;
constexpr double kRadius = 3;
constexpr double kTol = 0.05;
constexpr double kCell = 1.0;

MillSpec FlatSpec(double diameter) { return {MILL_FLAT, diameter, 0, 25, 60, 0, 25}; }

std::vector<std::vector<Triangle>> BossPart() { return {BossTriangles(kBossHalf, kPlateHalf, kBossHeight)}; }
std::vector<std::vector<Triangle>> StockBlock() { return {FlatTriangles(2, kStockHalf, kStockTop)}; }

STOCK_t BlockStock() {
  STOCK_t stock{};
  stock.box = BOX_t{-kStockHalf, -kStockHalf, 0, kStockHalf, kStockHalf, kStockTop};
  return stock;
}

struct RoughRig {
  ScanRig part{BossPart(), FlatSpec(2 * kRadius), kTol};
  ScanRig stock{StockBlock(), FlatSpec(2 * kRadius), kTol};
  SBuffHolder partSbuff;
  SBuffHolder stockSbuff;
  STOCK_t stockRecord = BlockStock();
};

// Regions sampled on a lattice: every point inside a level's material and
// farther than margin from its loops has the part's tool tip at or below
// the level + tol.
void ExpectNoGouge(const DropPart& brute, const MILLTOOL_t& tool, const ZLEVEL_t* level, double margin,
                   double step) {
  TRACENEST_t* forest = nullptr;
  ASSERT_EQ(TraceNestFromTraceList(level->boundaries, &forest), 0);
  ASSERT_EQ(TraceNestBuild(&forest), 0);
  int32_t sampled = 0;
  for (double x = -kStockHalf - kRadius; x <= kStockHalf + kRadius; x += step) {
    for (double y = -kStockHalf - kRadius; y <= kStockHalf + kRadius; y += step) {
      const POINT3_t p{x, y, level->z};
      int32_t where = 0;
      ASSERT_EQ(TraceNestLocatePoint(&p, forest, &where), 0);
      if (where != 1 || TraceNestPointNearNest(&p, margin, forest) != 0) continue;
      bool near = false;
      for (TRACE_t* loop : Traces(level->boundaries)) near = near || TraceNestPointNearTrace(&p, margin, loop) != 0;
      if (near) continue;
      ++sampled;
      EXPECT_LE(brute.BruteDrop(tool, x, y), level->z + kTol) << "(" << x << ", " << y << ") level " << level->z;
    }
  }
  EXPECT_GT(sampled, 0) << "level " << level->z;
  TraceNestListRelease(&forest);
}

// Loops of every level as (count, signed areas) for comparing two runs.
std::vector<std::vector<double>> Fingerprint(ZLEVEL_t* levels) {
  std::vector<std::vector<double>> all;
  for (ZLEVEL_t* level : Levels(levels)) {
    std::vector<double> areas{level->z};
    for (TRACE_t* loop : Traces(level->boundaries)) {
      areas.push_back(SignedArea(loop));
      areas.push_back(RingCount(loop));
    }
    all.push_back(areas);
  }
  return all;
}

const std::vector<double> kMainLevels = {28, 24, 16, 12, 8, 4};

int32_t RunRough(RoughRig* rig, TRACENEST_t* region, int32_t levelTree, LevelHolder* levels,
                 CProgressMonitor* progress = nullptr) {
  return TahScanRoughLevels(progress, 0, levelTree, &rig->stockRecord, 0, kCell, 1.0, rig->part.Context(),
                            rig->partSbuff.get(), rig->stock.Context(), rig->stockSbuff.get(), region,
                            &levels->list);
}

}  // namespace

// Every level between the plate and the boss top holds the stock loop and
// an island of the boss grown by the tool radius; above the boss the stock
// alone; no region reaches into the part; a second run gives the same.
TEST(TahScanRoughLevelsTest, StockMinusBossOnEveryLevel) {
  RoughRig rig;
  DropPart brute(BossPart());
  std::vector<std::vector<double>> first;
  for (int32_t run = 0; run < 2; ++run) {
    LevelHolder levels;
    for (const double z : kMainLevels) AppendLevel(z, 0, &levels);
    ASSERT_EQ(RunRough(&rig, nullptr, 0, &levels), 0);
    const double island = 4 * kBossHalf * kBossHalf + 8 * kBossHalf * kRadius + MATH_PI * kRadius * kRadius;
    const double stockArea = std::pow(2 * (kStockHalf + kRadius), 2) - (4 - MATH_PI) * kRadius * kRadius;
    for (ZLEVEL_t* level : Levels(levels.list)) {
      const std::vector<TRACE_t*> loops = Traces(level->boundaries);
      const bool belowTop = level->z < kBossHeight;
      ASSERT_EQ(loops.size(), belowTop ? 2u : 1u) << "level " << level->z;
      double outer = 0;
      double inner = 0;
      for (TRACE_t* loop : loops) {
        const double area = SignedArea(loop);
        if (area > 0) outer = area;
        if (area < 0) inner = -area;
      }
      EXPECT_NEAR(outer, stockArea, 0.01 * stockArea) << "level " << level->z;
      if (belowTop) {
        EXPECT_NEAR(inner, island, 0.01 * island) << "level " << level->z;
      }
      if (run == 0) {
        ExpectNoGouge(brute, *rig.part.Context()->tool, level, 2 * kTol, 1.7);
      }
    }
    if (run == 0) {
      first = Fingerprint(levels.list);
    } else {
      EXPECT_EQ(Fingerprint(levels.list), first);
    }
  }
}

namespace {

struct NestHolder {
  TRACENEST_t* nest = nullptr;
  ~NestHolder() { TraceNestListFree(&nest); }
};

TRACENEST_t* SquareRegion(double cx, double cy, double half) {
  return NestOfRegion(
      {{{cx - half, cy - half, 0}, {cx + half, cy - half, 0}, {cx + half, cy + half, 0}, {cx - half, cy + half, 0}}});
}

}  // namespace

// With a region node every loop lies in the region: the stock covers it,
// so the outer loop is the region itself; the boss island stays whole.
TEST(TahScanRoughLevelsTest, RegionNodeClipsEveryLevel) {
  RoughRig rig;
  DropPart brute(BossPart());
  NestHolder region{SquareRegion(0, 0, 35)};
  LevelHolder levels;
  for (const double z : kMainLevels) AppendLevel(z, 0, &levels);
  ASSERT_EQ(RunRough(&rig, region.nest, 0, &levels), 0);
  const double island = 4 * kBossHalf * kBossHalf + 8 * kBossHalf * kRadius + MATH_PI * kRadius * kRadius;
  for (ZLEVEL_t* level : Levels(levels.list)) {
    const std::vector<TRACE_t*> loops = Traces(level->boundaries);
    const bool belowTop = level->z < kBossHeight;
    ASSERT_EQ(loops.size(), belowTop ? 2u : 1u) << "level " << level->z;
    std::vector<double> areas;
    for (TRACE_t* loop : loops) {
      areas.push_back(SignedArea(loop));
      for (const POINT3_t& p : TracePositions(loop)) {
        EXPECT_LE(std::fabs(p.x), 35 + 1e-6);
        EXPECT_LE(std::fabs(p.y), 35 + 1e-6);
        EXPECT_DOUBLE_EQ(p.z, level->z);
      }
    }
    std::sort(areas.begin(), areas.end());
    EXPECT_NEAR(areas.back(), 70.0 * 70.0, 1e-6) << "level " << level->z;
    if (belowTop) {
      EXPECT_NEAR(-areas.front(), island, 0.01 * island) << "level " << level->z;
    }
    ExpectNoGouge(brute, *rig.part.Context()->tool, level, 2 * kTol, 1.7);
  }
}

// With the level tree an intermediate level clears only the terrace the
// main level below leaves (over the boss top, down to the boss loop) and
// hangs under that level.
TEST(TahScanRoughLevelsTest, IntermediateLevelClearsTheTerraceAndHangsBelow) {
  RoughRig rig;
  NestHolder region{SquareRegion(0, 0, 35)};
  for (TRACENEST_t* node : {static_cast<TRACENEST_t*>(nullptr), region.nest}) {
    LevelHolder levels;
    AppendLevel(28, 0, &levels);
    AppendLevel(22, ZLEVEL_SUB, &levels);
    AppendLevel(16, 0, &levels);
    AppendLevel(8, 0, &levels);
    ASSERT_EQ(RunRough(&rig, node, 1, &levels), 0);
    const std::vector<ZLEVEL_t*> mains = Levels(levels.list);
    ASSERT_EQ(mains.size(), 3u);
    EXPECT_EQ(mains[0]->subLevels, nullptr);
    ASSERT_NE(mains[1]->subLevels, nullptr) << "hung under the main level below";
    EXPECT_EQ(mains[2]->subLevels, nullptr);
    ZLEVEL_t* sub = mains[1]->subLevels;
    EXPECT_EQ(sub->z, 22);
    EXPECT_EQ(sub->next, sub);
    const std::vector<TRACE_t*> loops = Traces(sub->boundaries);
    ASSERT_EQ(loops.size(), 1u);
    const double island = 4 * kBossHalf * kBossHalf + 8 * kBossHalf * kRadius + MATH_PI * kRadius * kRadius;
    EXPECT_NEAR(SignedArea(loops[0]), island, 0.01 * island) << "the terrace over the boss";
    for (const POINT3_t& p : TracePositions(loops[0])) EXPECT_DOUBLE_EQ(p.z, 22);
  }
}

// Below the part's last slice the part fills the level: the stock slices
// must not come back as regions, with or without a region node. The part's
// box is cut to the stock's so that its slicing box lies on the plate, as
// that of a part wider than the stock does.
TEST(TahScanRoughLevelsTest, LevelsBelowThePartStayEmpty) {
  RoughRig rig;
  BOX_t& partBox = static_cast<GEOM_t*>(rig.part.Context()->part)->box;
  partBox.minX = partBox.minY = -kStockHalf;
  partBox.maxX = partBox.maxY = kStockHalf;
  NestHolder region{SquareRegion(0, 0, 35)};
  for (TRACENEST_t* node : {static_cast<TRACENEST_t*>(nullptr), region.nest}) {
    LevelHolder levels;
    for (const double z : {24.0, 8.0, -2.0, -5.0}) AppendLevel(z, 0, &levels);
    ASSERT_EQ(RunRough(&rig, node, 0, &levels), 0);
    const std::vector<ZLEVEL_t*> all = Levels(levels.list);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_NE(all[0]->boundaries, nullptr);
    EXPECT_EQ(TraceListCount(all[1]->boundaries), 2);
    for (size_t k = 2; k < all.size(); ++k) {
      EXPECT_EQ(all[k]->boundaries, nullptr) << "level " << all[k]->z << (node ? " with region" : "");
      EXPECT_EQ(all[k]->altBoundaries, nullptr);
    }
  }
}

// Without a part context or s-buffer the stock slices are the regions.
TEST(TahScanRoughLevelsTest, WithoutPartTheStockSlicesAreTheRegions) {
  RoughRig rig;
  for (const bool dropContext : {true, false}) {
    LevelHolder levels;
    for (const double z : {24.0, 8.0}) AppendLevel(z, 0, &levels);
    ASSERT_EQ(TahScanRoughLevels(nullptr, 0, 0, &rig.stockRecord, 0, kCell, 1.0,
                                 dropContext ? nullptr : rig.part.Context(),
                                 dropContext ? rig.partSbuff.get() : nullptr, rig.stock.Context(),
                                 rig.stockSbuff.get(), nullptr, &levels.list),
              0);
    for (ZLEVEL_t* level : Levels(levels.list)) {
      ASSERT_EQ(TraceListCount(level->boundaries), 1) << "level " << level->z;
      EXPECT_EQ(level->altBoundaries, nullptr);
      EXPECT_GT(SignedArea(level->boundaries->trace), 0);
    }
  }
}

// A cancel at any poll ends the call with -20; the levels keep what was
// made for the caller to free (no leak under the sanitizer).
TEST(TahScanRoughLevelsTest, CancelAtAnyPollReturnsMinus20) {
  RoughRig rig;
  NestHolder region{SquareRegion(0, 0, 35)};
  for (TRACENEST_t* node : {static_cast<TRACENEST_t*>(nullptr), region.nest}) {
    for (const int32_t poll : {1, 7, 60, 400}) {
      LevelHolder levels;
      for (const double z : {24.0, 8.0}) AppendLevel(z, 0, &levels);
      FakeProgressMonitor monitor(poll);
      EXPECT_EQ(RunRough(&rig, node, 0, &levels, &monitor), -20) << "poll " << poll;
    }
  }
}

TEST(TahScanRoughLevelsTest, BadInputGivesTheCodes) {
  RoughRig rig;
  ScanRig fine(BossPart(), FlatSpec(2 * kRadius), 1e-7);
  NestHolder region{SquareRegion(0, 0, 35)};
  NestHolder far{SquareRegion(500, 500, 10)};
  MACHCTX_t* part = rig.part.Context();
  MACHCTX_t* stock = rig.stock.Context();
  SBUFF_t* ps = rig.partSbuff.get();
  SBUFF_t* ss = rig.stockSbuff.get();
  struct Case {
    const char* name;
    bool levels;
    int32_t modeFlag;
    MACHCTX_t* part;
    SBUFF_t* partSbuff;
    MACHCTX_t* stock;
    SBUFF_t* stockSbuff;
    TRACENEST_t* region;
    int32_t expected;
  };
  const std::vector<Case> cases = {
      {"no levels", false, 0, part, ps, stock, ss, nullptr, -9},
      {"mode flag without stock context", true, 1, part, ps, nullptr, ss, nullptr, -9},
      {"neither context complete", true, 0, nullptr, ps, stock, nullptr, nullptr, -9},
      {"region without part context", true, 0, nullptr, ps, stock, ss, region.nest, -9},
      {"region without part s-buffer", true, 0, part, nullptr, stock, ss, region.nest, -9},
      {"region without stock s-buffer", true, 0, part, ps, stock, nullptr, region.nest, -9},
      {"region without stock context", true, 0, part, ps, nullptr, ss, region.nest, -9},
      {"mean tolerance below 1e-6", true, 0, fine.Context(), ps, stock, ss, region.nest, -33},
      {"region outside the stock", true, 0, part, ps, stock, ss, far.nest, -34},
  };
  for (const Case& c : cases) {
    LevelHolder levels;
    if (c.levels) AppendLevel(8, 0, &levels);
    EXPECT_EQ(TahScanRoughLevels(nullptr, c.modeFlag, 0, &rig.stockRecord, 0, kCell, 1.0, c.part, c.partSbuff,
                                 c.stock, c.stockSbuff, c.region, &levels.list),
              c.expected)
        << c.name;
    if (c.levels) {
      EXPECT_EQ(levels.list->boundaries, nullptr) << c.name;
    }
  }
  EXPECT_EQ(TahRoughAgainstStock(nullptr, nullptr, 0, 0, &rig.stockRecord, kCell, 1.0, part, ps, stock, ss, nullptr),
            -9);
}

// Traces held by flag 8 stay wherever they lie; others by their middle.
TEST(TahKeepHeldOrInsideTracesTest, HeldOrInside) {
  NestHolder region{SquareRegion(0, 0, 5)};
  TRACE_t* inside = TraceFromPoints({{-1, 0, 0}, {1, 0, 0}});
  TRACE_t* outside = TraceFromPoints({{20, 0, 0}, {21, 0, 0}});
  TRACE_t* heldOutside = TraceFromPoints({{30, 0, 0}, {31, 0, 0}}, {TRACEVTX_HOLD_LINE, TRACEVTX_HOLD_LINE});
  TRACELISTNODE_t* list = TraceListFromTraces({inside, outside, heldOutside});
  ASSERT_EQ(TahKeepHeldOrInsideTraces(region.nest, &list), 0);
  EXPECT_EQ(Traces(list), (std::vector<TRACE_t*>{inside, heldOutside}));
  TraceListFree(&list);
}

// Two open halves of a square join into one closed loop; a list of closed
// loops stays as it is.
TEST(TahJoinIntoClosedTracesTest, OpenHalvesCloseUp) {
  TRACELISTNODE_t* list = TraceListFromTraces({TraceFromPoints({{0, 0, 0}, {4, 0, 0}, {4, 4, 0}}),
                                               TraceFromPoints({{4, 4, 0}, {0, 4, 0}, {0, 0, 0}}),
                                               TraceFromPoints({{10, 0, 0}, {11, 0, 0}})});
  ASSERT_EQ(TahJoinIntoClosedTraces(1e-6, 1, &list), 0);
  ASSERT_EQ(TraceListCount(list), 1);
  EXPECT_NEAR(std::fabs(SignedArea(list->trace)), 16, 1e-9);
  TRACE_t* closed = list->trace;
  ASSERT_EQ(TahJoinIntoClosedTraces(1e-6, 1, &list), 0);
  EXPECT_EQ(list->trace, closed);
  TraceListFree(&list);
  EXPECT_EQ(TahJoinIntoClosedTraces(1e-6, 1, nullptr), -2);
}

// The depth counts the changes of height along the list: mode 2 reverses
// the loops after an odd number of changes.
TEST(TahReverseNestsByLevelChangeTest, OddChangesReverse) {
  TRACENEST_t* list = nullptr;
  std::vector<TRACE_t*> loops;
  for (const double z : {5.0, 5.0, 3.0, 1.0}) {
    loops.push_back(TraceFromPoints({{0, 0, z}, {4, 0, z}, {4, 4, z}, {0, 0, z}}));
    TRACENEST_t* node = nullptr;
    ASSERT_EQ(TraceNestCreate(loops.back(), &node), 0);
    BsListAppend(node, &list);
  }
  TahReverseNestsByLevelChange(2, &list);
  // Kept loops go on to (4, 0), reversed ones to (4, 4).
  std::vector<double> secondY;
  for (TRACE_t* loop : loops) secondY.push_back(TracePositions(loop)[1].y);
  EXPECT_EQ(secondY, (std::vector<double>{0, 0, 4, 0}));
  TraceNestListFree(&list);
}

namespace {

// A flat tool of radius 3 in a 40 x 40 pocket 10 deep: the contour at
// height 5 is the square inset by 3 with sharp corners, which a raster of
// half-unit cells cuts by a chamfer of half a unit at every corner. The
// loops lie a hundredth inside it, clear of the walls.
constexpr double kInset = 16.99;
constexpr double kChamfer = 0.5;
constexpr double kPocketLevel = 5;

TRACE_t* ChamferedSquare(double bottom) {
  const double a = kInset, c = kChamfer, z = kPocketLevel;
  return TraceFromPoints({{-a + c, bottom, z},
                          {a - c, bottom, z},
                          {a, bottom + c, z},
                          {a, a - c, z},
                          {a - c, a, z},
                          {-a + c, a, z},
                          {-a, a - c, z},
                          {-a, bottom + c, z},
                          {-a + c, bottom, z}});
}

TRACE_t* SquareLoop(double cx, double cy, double half, bool clockwise = false) {
  std::vector<POINT3_t> points = {{cx - half, cy - half, kPocketLevel},
                                  {cx + half, cy - half, kPocketLevel},
                                  {cx + half, cy + half, kPocketLevel},
                                  {cx - half, cy + half, kPocketLevel},
                                  {cx - half, cy - half, kPocketLevel}};
  if (clockwise) std::reverse(points.begin(), points.end());
  return TraceFromPoints(points);
}

}  // namespace

// The chamfered pocket contour gets its four corners back unless the sharp
// form would cross another loop of its level, swallow one, or gouge; the
// level's nest, the hung intermediate levels and a second run agree.
TEST(TahReplaceLevelTracesTest, CornersComeBackOnlyWhereTheyFit) {
  ScanRig rig({PocketTriangles(20, 30, 10)}, FlatSpec(6));
  struct Case {
    const char* name;
    double bottom;                 // y of the contour's lower edge
    std::vector<TRACE_t*> others;  // further loops of the level
    bool restored;
  };
  const Case cases[] = {
      {"alone", -kInset, {}, true},
      {"island well inside", -kInset, {SquareLoop(0, 0, 2, true)}, true},
      {"loop across a corner", -kInset, {SquareLoop(kInset, kInset, 0.2)}, false},
      {"loop inside a corner's triangle", -kInset, {SquareLoop(kInset - 0.1, kInset - 0.1, 0.04)}, false},
      {"lower edge in the wall", -kInset - 1, {}, false},
  };
  const std::vector<POINT3_t> corners = {{kInset, -kInset, kPocketLevel},
                                         {kInset, kInset, kPocketLevel},
                                         {-kInset, kInset, kPocketLevel},
                                         {-kInset, -kInset, kPocketLevel}};
  for (const Case& c : cases) {
    for (const bool hung : {false, true}) {
      LevelHolder levels;
      AppendLevel(kPocketLevel + 2, 0, &levels);
      ZLEVEL_t* level = levels.list;
      if (hung) {
        ZLEVEL_t* sub = nullptr;
        ASSERT_EQ(TahLevelCreate(kPocketLevel, &sub), 0);
        sub->flags = ZLEVEL_SUB;
        TahLevelListAppend(sub, &level->subLevels);
        level = sub;
      }
      std::vector<TRACE_t*> loops = {ChamferedSquare(c.bottom)};
      for (TRACE_t* other : c.others) {
        TRACE_t* copy = nullptr;
        ASSERT_EQ(TraceCopy(other, &copy), 0);
        loops.push_back(copy);
      }
      level->boundaries = TraceListFromTraces(loops);
      ASSERT_EQ(TahLevelNestBuild(level), 0);
      const std::vector<POINT3_t> before = TracePositions(loops[0]);
      ASSERT_EQ(TahReplaceLevelTraces(0.4, 0.6, rig.Context(), levels.list), 0) << c.name;
      const std::vector<POINT3_t> after = TracePositions(loops[0]);
      EXPECT_EQ(Traces(level->boundaries), loops) << c.name;  // replaced in place
      if (!c.restored) {
        ExpectTracePositionsEqual(after, before);
      } else {
        ASSERT_EQ(after.size(), before.size() + 4) << c.name;
        for (size_t k = 0; k < 4; ++k) ExpectPointNear(after[2 + 3 * k], corners[k], 0.02, c.name);
      }
      for (size_t k = 1; k < loops.size(); ++k) {
        ExpectTracePositionsEqual(TracePositions(loops[k]), TracePositions(c.others[k - 1]));
      }
      // The nest still refers to the level's loops; a second run adds nothing.
      std::vector<TRACE_t*> nested;
      TraceNestVisit(level->nest, &nested, [](void* data, TRACENEST_t* node) -> int32_t {
        static_cast<std::vector<TRACE_t*>*>(data)->push_back(node->trace);
        return 0;
      });
      EXPECT_EQ(nested.size(), loops.size()) << c.name;
      ASSERT_EQ(TahReplaceLevelTraces(0.4, 0.6, rig.Context(), levels.list), 0);
      ExpectTracePositionsEqual(TracePositions(loops[0]), after);
    }
  }
  for (const Case& c : cases) {
    for (TRACE_t* other : c.others) RingFree(&other);
  }
  EXPECT_EQ(TahReplaceLevelTraces(0.5, 0.5, rig.Context(), nullptr), 0);
  LevelHolder levels;
  AppendLevel(kPocketLevel, 0, &levels);
  EXPECT_EQ(TahReplaceLevelTraces(0.5, 0.5, nullptr, levels.list), -9);
}
