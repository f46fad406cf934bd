#include "tahsortlevels.h"

#include <gtest/gtest.h>

#include <vector>

#include "error_recorder.h"
#include "tahnest.h"
#include "trace_fixture.h"

namespace {

struct Rect {
  double x0, y0, x1, y1;
  bool clockwise;
};

TRACE_t* Loop(const Rect& r) {
  if (r.clockwise) {
    return TraceFromPoints({{r.x0, r.y0, 0}, {r.x0, r.y1, 0}, {r.x1, r.y1, 0}, {r.x1, r.y0, 0}, {r.x0, r.y0, 0}});
  }
  return TraceFromPoints({{r.x0, r.y0, 0}, {r.x1, r.y0, 0}, {r.x1, r.y1, 0}, {r.x0, r.y1, 0}, {r.x0, r.y0, 0}});
}

// Levels from the top down, each with the given boundary loops.
class Levels {
 public:
  explicit Levels(const std::vector<std::vector<Rect>>& loopsPerLevel) {
    double z = static_cast<double>(loopsPerLevel.size());
    for (const std::vector<Rect>& loops : loopsPerLevel) {
      ZLEVEL_t* level = nullptr;
      EXPECT_EQ(TahLevelCreate(z, &level), 0);
      for (const Rect& r : loops) EXPECT_EQ(TraceListAppendTrace(Loop(r), &level->boundaries), 0);
      TahLevelListAppend(level, &levels);
      z -= 1.0;
    }
  }
  ~Levels() {
    (void)TraceNestListRelease(&nodes);
    TahLevelListFree(&levels);
    ArrayFree(chains);
  }
  Levels(const Levels&) = delete;
  Levels& operator=(const Levels&) = delete;

  std::vector<int32_t> Starts() const {
    std::vector<int32_t> starts;
    const auto* entry = static_cast<const TAHCHAINENTRY_t*>(chains->data);
    for (int32_t i = 0; i < chains->count; ++i) starts.push_back(entry[i].chainStart);
    return starts;
  }
  // Lower-left x of every ordered node's loop.
  std::vector<double> LowerLeftX() const {
    std::vector<double> xs;
    const auto* entry = static_cast<const TAHCHAINENTRY_t*>(chains->data);
    for (int32_t i = 0; i < chains->count; ++i) xs.push_back(TracePositions(entry[i].node->trace)[0].x);
    return xs;
  }

  ZLEVEL_t* levels = nullptr;
  TRACENEST_t* nodes = nullptr;
  ARRAY_t* chains = [] {
    ARRAY_t* a = nullptr;
    (void)ArrayCreate(sizeof(TAHCHAINENTRY_t), 8, 8, &a);
    return a;
  }();
};

// A 120 x 80 plate with two pockets, the first holding a 15 x 10 island.
const std::vector<Rect> kPlatePockets = {
    {10, 10, 50, 60, false}, {20, 25, 35, 35, true}, {70, 10, 110, 60, false}};

}  // namespace

TEST(TahSortLevels, StackOrderFollowsEachPocketDown) {
  Levels plate({kPlatePockets, kPlatePockets, kPlatePockets});
  ASSERT_EQ(TahSortRegionsBySameLoop(plate.levels, &plate.nodes, plate.chains), 0);
  EXPECT_EQ(plate.Starts(), (std::vector<int32_t>{1, 0, 0, 1, 0, 0}));
  EXPECT_EQ(plate.LowerLeftX(), (std::vector<double>{10, 10, 10, 70, 70, 70}));
  // The islands stay with their region; every level's nest is consumed.
  const auto* entry = static_cast<const TAHCHAINENTRY_t*>(plate.chains->data);
  ASSERT_NE(entry[0].node->children, nullptr);
  EXPECT_EQ(TracePositions(entry[0].node->children->trace)[0].x, 20.0);
  EXPECT_EQ(BsListCount(plate.nodes), 6);
  ZLEVEL_t* level = plate.levels;
  do {
    EXPECT_EQ(level->nest, nullptr);
    level = level->next;
  } while (level != plate.levels);
}

TEST(TahSortLevels, CandidateRelatedToAWaitingLoopAboveIsRefused) {
  // q coincides with c and with p, but c and p do not relate (p lies
  // strictly inside c, further than the coincidence distance).
  const Rect c{0, 0, 10, 10, false};
  const Rect p{0.003, 0.003, 9.997, 9.997, false};
  const Rect q{0.0015, 0.0015, 9.9985, 9.9985, false};
  Levels levels({{c, p}, {q}});
  // Nesting puts p inside c: keep them as separate regions by nesting first
  // without flattening, so give them to the order as siblings.
  ASSERT_EQ(TahLevelNestFromBoundaries(levels.levels), 0);
  ASSERT_EQ(TahSortRegionsBySameLoop(levels.levels, &levels.nodes, levels.chains), 0);
  EXPECT_EQ(levels.Starts(), (std::vector<int32_t>{1, 1, 0}));
  EXPECT_EQ(levels.LowerLeftX(), (std::vector<double>{0.0, 0.003, 0.0015}));
}

TEST(TahSortLevels, DepthOrderFollowsInsideThenContainingLoops) {
  // Level 2 holds a small loop inside level 1's; level 3 only a larger one.
  Levels levels({{{0, 0, 20, 20, false}}, {{5, 5, 10, 10, false}}, {{-5, -5, 30, 30, false}}});
  ASSERT_EQ(TahSortRegionsByDepth(levels.levels, &levels.nodes, levels.chains), 0);
  EXPECT_EQ(levels.Starts(), (std::vector<int32_t>{1, 0, 0}));
  // A loop still waiting on the level just above, inside the larger one,
  // stops the chain there; the larger loop follows that loop instead.
  Levels blocked({{{0, 0, 20, 20, false}}, {{5, 5, 10, 10, false}, {22, 0, 28, 6, false}},
                  {{-5, -5, 30, 30, false}}});
  ASSERT_EQ(TahSortRegionsByDepth(blocked.levels, &blocked.nodes, blocked.chains), 0);
  EXPECT_EQ(blocked.LowerLeftX(), (std::vector<double>{0, 5, 22, -5}));
  EXPECT_EQ(blocked.Starts(), (std::vector<int32_t>{1, 0, 1, 0}));
}

TEST(TahSortLevels, LevelOrderAndCollecting) {
  Levels plate({kPlatePockets, kPlatePockets});
  ASSERT_EQ(TahSortRegionsByLevel(plate.levels, &plate.nodes, plate.chains), 0);
  // Unflattened nests: two top loops a level, the island's loop left out.
  EXPECT_EQ(plate.Starts(), (std::vector<int32_t>{0, 0, 0, 0}));
  EXPECT_EQ(BsListCount(plate.nodes), 4);

  Levels empty({{}, {}});
  ASSERT_EQ(TahSortRegionsByLevel(empty.levels, &empty.nodes, empty.chains), 0);
  EXPECT_EQ(empty.nodes, nullptr);
  EXPECT_EQ(empty.chains->count, 0);

  Levels collect({kPlatePockets, kPlatePockets});
  ASSERT_EQ(TahLevelListCollectNests(collect.levels, &collect.nodes), 0);
  EXPECT_EQ(BsListCount(collect.nodes), 4);
}

TEST(TahSortLevels, SubLevelChainsHangUnderTheirRegion) {
  Levels top({kPlatePockets});
  Levels sub({{{12, 12, 18, 18, false}}, {{13, 13, 17, 17, false}}});
  top.levels->subLevels = sub.levels;
  sub.levels = nullptr;
  LEVELCHAIN_t* chains = nullptr;
  ASSERT_EQ(TahSortSubLevelChains(top.levels, &top.nodes, &chains), 0);
  ASSERT_NE(chains, nullptr);
  EXPECT_EQ(BsListCount(chains), 1);
  EXPECT_EQ(chains->chain->count, 2);
  ASSERT_NE(chains->parent, nullptr);
  EXPECT_EQ(TracePositions(chains->parent->trace)[0].x, 10.0);
  TahLevelChainListFree(&chains);
  EXPECT_EQ(chains, nullptr);
}

TEST(TahSortLevels, NullInput) {
  ScopedErrorRecorder errors;
  TRACENEST_t* nodes = nullptr;
  ARRAY_t* chains = nullptr;
  ASSERT_EQ(ArrayCreate(sizeof(TAHCHAINENTRY_t), 4, 4, &chains), 0);
  LEVELCHAIN_t* chainList = nullptr;
  EXPECT_EQ(TahSortRegionsBySameLoop(nullptr, &nodes, chains), -9);
  EXPECT_EQ(TahSortRegionsByDepth(nullptr, &nodes, chains), -9);
  EXPECT_EQ(TahSortSubLevelChains(nullptr, &nodes, &chainList), -9);
  EXPECT_EQ(TahSortRegionsByLevel(nullptr, &nodes, chains), 0);
  EXPECT_EQ(TahLevelListCollectNests(nullptr, &nodes), -9);
  ArrayFree(chains);
}
