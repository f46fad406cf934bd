#include "tahrough.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "alloc.h"
#include "dropsurface_fixture.h"
#include "progress_monitor_fixture.h"
#include "sbuff.h"
#include "stock.h"
#include "tahcontainment.h"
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
