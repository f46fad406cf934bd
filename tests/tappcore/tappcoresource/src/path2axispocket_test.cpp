/*
 * Checks the passes laid out for one level of a pocket by measuring the result instead of
 * comparing it with stored paths. Pattern() builds a level from a Shape, runs
 * Path2AxisPocketPattern on it and returns the code, the offset and the level, from which the
 * tests read boundaries, pass groups and moves. LeadRig builds a small nest by hand for the start
 * point functions. LevelAt() runs levels at several heights with or without a shared cache, and
 * ExpectSameRecord compares the two outcomes exactly.
 */
#include "path2axispocket.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "mtool_fixture.h"
#include "pass_level_fixture.h"
#include "trace_fixture.h"
#include "tracebuild.h"
#include "tracemeasure.h"
#include "tracepocketingcache.h"

namespace {

using passlevel::Polygon;

constexpr double kTol = 0.01;
constexpr double kStep = 2.4;
// Has to stay half of the 6.0 in kMill: it is passed to the pattern next to the mill and is also
// the radius the clearance and uncut measurements use.
constexpr double kRadius = 3.0;

const MillSpec kMill{MILL_FLAT, 6.0, 0.0, 20.0, 50.0, 0.0, 20.0};

struct Shape {
  const char* name;
  std::vector<Polygon> polygons;
};

// The order counts: tests pick shapes by index (0 has the island, 1 is the L), and ShapeTestName
// lists its names in the same order.
std::vector<Shape> Shapes() {
  return {{"rectangle with island", {passlevel::Rectangle(0, 0, 60, 40), passlevel::Circle(30, 20, 8, 72, false)}},
          {"L", {passlevel::LShape()}},
          {"letter with neck", {passlevel::LetterWithNeck()}}};
}

CUTPARAMS_t Params(int32_t pattern) {
  CUTPARAMS_t cut{};
  CutParamsSetDefaults(1, &cut);
  cut.patternKind = pattern;
  cut.cutMethod = 0;
  cut.cutDirection = 0;
  // The middle of the 60 x 40 rectangle, which is also the centre of its island.
  cut.patternCentre = {30, 20, 0};
  return cut;
}

struct PatternRun {
  int32_t result = 0;
  double offset = 0;
  passlevel::LevelPtr level;
};

// Each run gets a level of its own, so one run can't influence the next through it. The level
// leaves with the returned PatternRun, while the mill lives only until the return. The cutting
// parameters go in by pointer, so a test can see what the call writes back into them.
PatternRun Pattern(const Shape& shape, CUTPARAMS_t* cut, const ENTRYEXIT_t& block, int32_t type = 34,
            const TRACELISTNODE_t* starts = nullptr, double step = kStep, double tol = kTol) {
  MillHolder tool(kMill);
  PatternRun run;
  run.level = passlevel::MakeLevel(shape.polygons, 0.0, true);
  run.result = Path2AxisPocketPattern(nullptr, type, 0, tol, 0.0, kRadius, step, 10.0, 0.0, 0.0, cut, nullptr,
                                      nullptr, tool.get(), &block, nullptr, &run.offset, starts, run.level.get());
  return run;
}

// Needs a node with at least one pass group, since the chain to the first trace is followed
// without a null check.
POINT3_t FirstPoint(const TRACENEST_t* node) {
  POINT3_t p{};
  EXPECT_EQ(TraceGetEnds(0, node->passGroups->traces->trace, &p, nullptr), 0);
  return p;
}

// Every pattern on every shape keeps the tool off the walls and leaves no
// uncut place wider than the stepover. One test a shape, so that they run
// side by side.
class Path2AxisPocketShape : public testing::TestWithParam<size_t> {};

TEST_P(Path2AxisPocketShape, PatternsKeepOffTheWallsAndClearTheRegion) {
  struct Case {
    int32_t pattern;
    int32_t compensation;
    int32_t contour;
    int32_t cutMode;
  };
  // Covers patterns 0 to 5; a pattern with several rows varies the compensation, the boundary pass
  // or the cut method between them.
  const Case cases[] = {
      {0, 0, 1, 0}, {0, 1, 1, 1}, {0, 0, 1, 2}, {1, 0, 0, 0}, {1, 1, 1, 0}, {2, 0, 1, 0},
      {3, 0, 1, 0}, {4, 0, 0, 0}, {4, 0, 1, 1}, {5, 0, 1, 0}, {5, 0, 1, 1},
  };
  const ENTRYEXIT_t block{};
  const Shape shape = Shapes()[GetParam()];
  for (const Case& c : cases) {
    const std::string what = std::string(shape.name) + " pattern " + std::to_string(c.pattern) + " comp " +
                             std::to_string(c.compensation) + " contour " + std::to_string(c.contour) +
                             " mode " + std::to_string(c.cutMode);
    CUTPARAMS_t cut = Params(c.pattern);
    cut.compensationOn = c.compensation;
    cut.boundaryPassOn = c.contour;
    cut.cutMethod = c.cutMode;
    const PatternRun run = Pattern(shape, &cut, block);
    ASSERT_EQ(run.result, 0) << what;
    EXPECT_NEAR(run.offset, kRadius, 1e-9) << what;
    const std::vector<passlevel::Move> moves = passlevel::LevelMoves(run.level->nest);
    // Stops the case here, because without moves the clearance below would have nothing to
    // measure.
    ASSERT_FALSE(moves.empty()) << what;
    // A tool centre may come as near as 3 - 0.01 = 2.99 to a wall, the tolerance being the only
    // slack.
    EXPECT_GE(passlevel::Clearance(shape.polygons, moves), kRadius - kTol) << what;
    // Sweeps a disc of radius 3 along the moves; what stays uncut matters only where it is wider
    // than the stepover of 2.4, so thin slivers in corners don't fail the test.
    const passlevel::Uncut uncut = passlevel::MeasureUncut(shape.polygons, moves, kRadius, kStep);
    EXPECT_LT(uncut.wideArea, 0.05) << what << " uncut " << uncut.area;
  }
}

// GoogleTest accepts only letters, digits and underscores in these names, so the spaced names from
// Shapes() can't be used directly. The array is indexed without a check: a shape added to Shapes()
// needs its name added here at the same position.
std::string ShapeTestName(const testing::TestParamInfo<size_t>& info) {
  const char* const names[] = {"RectangleWithIsland", "L", "LetterWithNeck"};
  return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Shapes, Path2AxisPocketShape, testing::Range<size_t>(0, Shapes().size()), ShapeTestName);

// The boundaries become the tool-centre boundaries, marked for compensation
// when it is asked for.
TEST(Path2AxisPocket, BoundariesBecomeToolCentreLoops) {
  const ENTRYEXIT_t block{};
  for (const int32_t compensation : {0, 1}) {
    CUTPARAMS_t cut = Params(1);
    cut.compensationOn = compensation;
    const PatternRun run = Pattern(Shapes()[1], &cut, block);
    ASSERT_EQ(run.result, 0);
    ASSERT_EQ(TraceListCount(run.level->boundaries), 1);
    double area = 0;
    // The absolute value taken below makes the check independent of the loop's direction. The
    // expected area is 1296 + 720 + 1.93 = 2017.93.
    ASSERT_EQ(TraceArea(run.level->boundaries->trace, &area), 0);
    // The L less a band of 3 all round (54 x 24 + 24 x 30), rounded by 3 at
    // its inner corner.
    EXPECT_NEAR(std::fabs(area), 54.0 * 24.0 + 24.0 * 30.0 + 9.0 * (1.0 - passlevel::kPi / 4.0), 0.05);
    // The attribute is the compensation mark: 202 on a loop to be compensated, 0 otherwise.
    EXPECT_EQ(run.level->boundaries->trace->attribute, compensation != 0 ? 202 : 0);
  }
}

TEST(Path2AxisPocket, WavefrontTypeWritesItsPatternBack) {
  const ENTRYEXIT_t block{};
  CUTPARAMS_t cut = Params(0);
  // Type 62 is run with pattern 0 on purpose, so that the 5 found afterwards can only have been
  // written by the call.
  const PatternRun run = Pattern(Shapes()[1], &cut, block, 62);
  ASSERT_EQ(run.result, 0);
  EXPECT_EQ(cut.patternKind, 5);
  EXPECT_GT(passlevel::LevelMoves(run.level->nest).size(), 0u);
}

TEST(Path2AxisPocket, UnknownPatternLeavesToolCentreRegionsWithoutPasses) {
  const ENTRYEXIT_t block{};
  CUTPARAMS_t cut = Params(7);
  ScopedTraces traces;
  // A start point inside the L is supplied as well, to show that a region without passes accepts
  // one and gets no lead from it.
  TRACELISTNODE_t* starts = TraceListFromTraces({traces.Make({{10, 10, 0}})});
  const PatternRun run = Pattern(Shapes()[1], &cut, block, 34, starts);
  // The traces belong to the ScopedTraces above. Their pointers are cleared before the list is
  // freed, or the same traces would be released twice.
  TraceListForEach(starts, [](TRACELISTNODE_t* node) { node->trace = nullptr; });
  TraceListFree(&starts);
  ASSERT_EQ(run.result, 0);
  ASSERT_NE(run.level->nest, nullptr);
  EXPECT_EQ(run.level->nest->passGroups, nullptr);
  EXPECT_EQ(cut.patternKind, 7);
}

// With option 0 the corners are rounded by at most half the stepover: a
// larger rounding radius gives the passes of exactly half the stepover.
TEST(Path2AxisPocket, RoundingRadiusIsCappedAtHalfTheStepover) {
  const ENTRYEXIT_t block{};
  std::vector<std::vector<passlevel::Move>> results;
  // The cap is 2.4 / 2 = 1.2, so 100 and 1.2 must give equal passes, while 0.3 lies below the cap
  // and is used as it is.
  for (const double radius : {100.0, kStep * 0.5, 0.3}) {
    CUTPARAMS_t cut = Params(1);
    CutParamsSetOption0(&cut, 1);
    cut.maxLinkRadius = radius;
    const PatternRun run = Pattern(Shapes()[1], &cut, block);
    ASSERT_EQ(run.result, 0);
    results.push_back(passlevel::LevelMoves(run.level->nest));
  }
  // Compares the XY positions of corresponding points to 1e-9. The sizes are compared first, which
  // keeps the indexing into b within range.
  const auto same = [](const std::vector<passlevel::Move>& a, const std::vector<passlevel::Move>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (a[i].points.size() != b[i].points.size()) return false;
      for (size_t k = 0; k < a[i].points.size(); ++k) {
        if (std::hypot(a[i].points[k].x - b[i].points[k].x, a[i].points[k].y - b[i].points[k].y) > 1e-9) {
          return false;
        }
      }
    }
    return true;
  };
  EXPECT_TRUE(same(results[0], results[1]));
  // Shows that the radius has an effect at all; if it were ignored, the equality above would hold
  // just the same.
  EXPECT_FALSE(same(results[0], results[2]));
}

// Parallel lines one way (cut modes 0 and 1): groups that continue each
// other are merged, so no group starts where the one before it ended.
TEST(Path2AxisPocket, OneWayLineGroupsThatContinueAreMerged) {
  const ENTRYEXIT_t block{};
  for (const int32_t mode : {0, 1}) {
    CUTPARAMS_t cut = Params(0);
    cut.cutMethod = mode;
    cut.boundaryPassOn = 1;
    const PatternRun run = Pattern(Shapes()[0], &cut, block);
    ASSERT_EQ(run.result, 0);
    std::vector<TRACENEST_t*> regions;
    passlevel::Regions(run.level->nest, &regions);
    for (TRACENEST_t* region : regions) {
      TRACEGROUP_t* group = region->passGroups;
      if (group == nullptr) continue;
      // The list is circular, so the walk ends when next comes round to the head. A region with a
      // single group has next equal to the head at once and compares nothing.
      for (TRACEGROUP_t* next = BsListNext(group); next != region->passGroups; group = next, next = BsListNext(next)) {
        POINT3_t end{}, start{};
        // The trace before the head of the circular list is the last one, so this is the point
        // where the group ends.
        ASSERT_EQ(TraceGetEnds(1, BsListPrev(group->traces)->trace, &end, nullptr), 0);
        ASSERT_EQ(TraceGetEnds(0, next->traces->trace, &start, nullptr), 0);
        // The nested hypot gives the distance in three dimensions; groups 0.001 or less apart
        // count as continuing each other.
        EXPECT_GT(std::hypot(end.x - start.x, std::hypot(end.y - start.y, end.z - start.z)), 0.001) << mode;
      }
    }
  }
}

// Start points: a lead from the first point inside the region to the first
// pass, unless the point lies on it already; points in islands are ignored.
TEST(Path2AxisPocket, StartPointLeadsToTheFirstPass) {
  const ENTRYEXIT_t block{};
  struct Case {
    const char* what;
    POINT3_t start;
    bool lead;
  };
  const Case cases[] = {
      {"inside", {10, 10, 5}, true},
      {"inside the island", {30, 20, 0}, false},
      {"outside the pocket", {-20, 10, 0}, false},
  };
  for (const Case& c : cases) {
    CUTPARAMS_t cut = Params(1);
    // A copy made before either run, so that both start from equal parameters even if a run
    // changes its own.
    CUTPARAMS_t plain = cut;
    const PatternRun without = Pattern(Shapes()[0], &plain, block);
    ScopedTraces traces;
    TRACELISTNODE_t* starts = TraceListFromTraces({traces.Make({c.start})});
    const PatternRun run = Pattern(Shapes()[0], &cut, block, 34, starts);
    TraceListForEach(starts, [](TRACELISTNODE_t* node) { node->trace = nullptr; });
    TraceListFree(&starts);
    ASSERT_EQ(run.result, 0) << c.what;
    // A lead shows up as one more trace in the first pass group, counted against the same pocket
    // run without a start point.
    const int32_t added = TraceListCount(run.level->nest->passGroups->traces) -
                          TraceListCount(without.level->nest->passGroups->traces);
    EXPECT_EQ(added, c.lead ? 1 : 0) << c.what;
    if (c.lead) {
      const POINT3_t first = FirstPoint(run.level->nest);
      // The lead begins at the XY of the start point but at the level's height: (10, 10, 5)
      // becomes (10, 10, 0).
      ExpectPointNear(first, {c.start.x, c.start.y, 0.0}, 1e-9, c.what);
    }
  }
}

// A node holding one pass group over one square pass, inside a boundary
// with an island.
struct LeadRig {
  ScopedTraces traces;
  TRACENEST_t* node = nullptr;
  TRACENEST_t* island = nullptr;
  // The island is hung under the node by hand, as its only child. The pass is a closed rectangle
  // starting at (30, 10), the point where the tests expect a lead to end.
  LeadRig() {
    EXPECT_EQ(TraceNestCreate(passlevel::ClosedTrace(passlevel::Rectangle(0, 0, 40, 40)), &node), 0);
    EXPECT_EQ(TraceNestCreate(passlevel::ClosedTrace(passlevel::Circle(20, 20, 5, 36, false)), &island), 0);
    node->children = island;
    TRACE_t* pass = passlevel::ClosedTrace(passlevel::Rectangle(30, 10, 35, 30));
    TRACELISTNODE_t* list = nullptr;
    EXPECT_EQ(TraceListNodeCreate(pass, &list), 0);
    TRACELISTNODE_t* item = list;
    EXPECT_EQ(TraceGroupListAppend(&item, &node->passGroups), 0);
  }
  // Only the root is handed over; the island hangs under it as a child.
  ~LeadRig() { TraceNestListFree(&node); }
  int32_t Count() const { return TraceListCount(node->passGroups->traces); }
};

TEST(Path2AxisPocket, LeadFromStartByDistanceAndWalls) {
  struct Case {
    const char* what;
    POINT3_t start;
    int32_t added;
    bool straight;
  };
  // The first two rows bracket the distance below which no lead is made: 0.5e-6 gives none, 2e-6
  // gives one. From (25, 5) the line to (30, 10) passes about 14 from the island's centre, while
  // from (10, 30) it runs straight through that centre.
  const Case cases[] = {
      {"half a micron off the pass start", {30 + 0.5e-6, 10, 0}, 0, false},
      {"two microns off", {30 + 2e-6, 10, 0}, 1, true},
      {"clear line", {25, 5, 0}, 1, true},
      {"line through the island", {10, 30, 0}, 1, false},
  };
  for (const Case& c : cases) {
    LeadRig rig;
    ASSERT_EQ(Path2AxisPocketLeadFromStart(0, &c.start, rig.node), 0) << c.what;
    ASSERT_EQ(rig.Count(), 1 + c.added) << c.what;
    // Without a lead the first trace is the pass itself, which the checks below don't apply to.
    if (c.added == 0) continue;
    const TRACE_t* lead = rig.node->passGroups->traces->trace;
    // A straight lead has just its two end points; one that goes round the island has more.
    EXPECT_EQ(RingCount(lead) == 2, c.straight) << c.what;
    // The lead may run along the island (radius 5 about (20, 20)), never
    // into it.
    const std::vector<POINT3_t> points = TracePositions(lead);
    for (size_t i = 0; i + 1 < points.size(); ++i) {
      const double mx = (points[i].x + points[i + 1].x) / 2, my = (points[i].y + points[i + 1].y) / 2;
      // Midpoints are tested because a chord comes nearest the centre there. The island is a
      // polygon of 36 sides, whose edges dip to 5 x cos(5 degrees) = 4.98, so 4.9 leaves a little
      // room.
      EXPECT_GE(std::hypot(mx - 20, my - 20), 4.9) << c.what;
    }
    POINT3_t end{};
    ASSERT_EQ(TraceGetEnds(1, lead, &end, nullptr), 0);
    ExpectPointNear(end, {30, 10, 0}, 1e-6, c.what);
  }
}

TEST(Path2AxisPocket, StartAtNodeTakesTheBoundaryHeight) {
  LeadRig rig;
  ScopedTraces traces;
  // The first point is the centre of the island and must be passed over; the second is usable, and
  // its height of 7 must give way to the boundary's 0.
  TRACELISTNODE_t* starts = TraceListFromTraces({traces.Make({{20, 20, 0}}), traces.Make({{25, 5, 7}})});
  ASSERT_EQ(Path2AxisPocketStartAtNode(0, starts, rig.node), 0);
  TraceListForEach(starts, [](TRACELISTNODE_t* node) { node->trace = nullptr; });
  TraceListFree(&starts);
  ASSERT_EQ(rig.Count(), 2);
  POINT3_t first{};
  ASSERT_EQ(TraceGetEnds(0, rig.node->passGroups->traces->trace, &first, nullptr), 0);
  ExpectPointNear(first, {25, 5, 0}, 1e-9);
}

// The vertices of every boundary and the moves of every pass, in order.
struct LevelRecord {
  std::vector<std::vector<POINT3_t>> boundaries;
  std::vector<passlevel::Move> moves;
  double offset = 0;
};

// Compares coordinates with == and no tolerance, since a reused loop has to be identical to a
// fresh one. A failed ASSERT leaves only this function, so the calling test goes on with its next
// level.
void ExpectSameRecord(const LevelRecord& a, const LevelRecord& b) {
  ASSERT_EQ(a.boundaries.size(), b.boundaries.size());
  for (size_t i = 0; i < a.boundaries.size(); ++i) {
    ASSERT_EQ(a.boundaries[i].size(), b.boundaries[i].size());
    for (size_t k = 0; k < a.boundaries[i].size(); ++k) {
      const POINT3_t &p = a.boundaries[i][k], &q = b.boundaries[i][k];
      ASSERT_TRUE(p.x == q.x && p.y == q.y && p.z == q.z) << i << " " << k;
    }
  }
  ASSERT_EQ(a.moves.size(), b.moves.size());
  for (size_t i = 0; i < a.moves.size(); ++i) {
    EXPECT_EQ(a.moves[i].tag, b.moves[i].tag);
    ASSERT_EQ(a.moves[i].points.size(), b.moves[i].points.size());
    for (size_t k = 0; k < a.moves[i].points.size(); ++k) {
      const POINT3_t &p = a.moves[i].points[k], &q = b.moves[i].points[k];
      ASSERT_TRUE(p.x == q.x && p.y == q.y && p.z == q.z) << i << " " << k;
    }
  }
  EXPECT_EQ(a.offset, b.offset);
}

// The pattern of a level at z whose region loops lie at height 10, as the
// driver's levels below a region's top; with a cache when given.
LevelRecord LevelAt(TRACEPOCKETINGCACHE_t* cache, const MillSpec& mill, int32_t pattern, double z) {
  const ENTRYEXIT_t block{};
  MillHolder tool(mill);
  CUTPARAMS_t cut = Params(pattern);
  passlevel::LevelPtr level = passlevel::MakeLevel(Shapes()[0].polygons, 10.0, true);
  // Set after the level is made, so that the loops stay at height 10 while the level lies at z, as
  // much as 12 below them.
  level->z = z;
  LevelRecord record;
  EXPECT_EQ(Path2AxisPocketPatternReusing(cache, nullptr, 34, 0, kTol, z, kRadius, kStep, 20.0, 0.0, 0.0, &cut,
                                          nullptr, nullptr, tool.get(), &block, nullptr, &record.offset, nullptr,
                                          level.get()),
            0);
  (void)TraceListForEach(level->boundaries, [&](TRACELISTNODE_t* node) -> int32_t {
    record.boundaries.emplace_back();
    TraceForEachVertex(node->trace, [&](const TRACEVERTEX_t& v) { record.boundaries.back().push_back({v.x, v.y, v.z}); });
    return 0;
  });
  record.moves = passlevel::LevelMoves(level->nest);
  return record;
}

// Levels cut through one cache get the tool-centre loops and passes that
// fresh levels get, record for record; the loops of an earlier level are
// taken only where the tool's radius is the same at every height of the
// region loops above the level.
TEST(Path2AxisPocket, ReusingLevelsMatchFreshLevels) {
  // loopHits is the number of levels served from earlier loops. With four levels it is at most 3,
  // as the first has nothing to reuse.
  struct Case {
    const char* name;
    MillSpec mill;
    int32_t pattern;
    int32_t loopHits;
  };
  const MillSpec lowShoulder{MILL_FLAT, 6.0, 0.0, 5.0, 50.0, 0.0, 5.0};
  // Its corner radius of 1 makes the tool narrower near the tip, so the radius is not the same at
  // every height and no loops may be reused.
  const MillSpec bullNose{MILL_BULL, 6.0, 1.0, 20.0, 50.0, 0.0, 20.0};
  const Case cases[] = {
      {"flat end, offsets", kMill, 1, 3},
      {"flat end, lines", kMill, 0, 3},
      // The loops lie 8 and 12 above the two lowest levels: past the shoulder.
      {"flat end, shoulder 5", lowShoulder, 1, 1},
      {"corner radius", bullNose, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRACEPOCKETINGCACHE_t* cache = nullptr;
    ASSERT_EQ(TracePocketingCacheCreate(&cache), 0);
    // The loops lie 0, 4, 8 and 12 above these levels. With the shoulder at 5 only the level at 6
    // can reuse loops, which gives the single hit expected.
    for (const double z : {10.0, 6.0, 2.0, -2.0}) {
      SCOPED_TRACE(z);
      const LevelRecord fresh = LevelAt(nullptr, c.mill, c.pattern, z);
      // Two empty records would compare equal, so the fresh one must hold moves.
      ASSERT_FALSE(fresh.moves.empty());
      ExpectSameRecord(LevelAt(cache, c.mill, c.pattern, z), fresh);
    }
    EXPECT_EQ(TracePocketingCacheLoopHits(cache), c.loopHits);
    (void)TracePocketingCacheFree(&cache);
  }
}

TEST(Path2AxisPocket, BadInput) {
  const ENTRYEXIT_t block{};
  MillHolder tool(kMill);
  CUTPARAMS_t cut = Params(1);
  double offset = 0;
  passlevel::LevelPtr level = passlevel::MakeLevel(Shapes()[1].polygons, 0.0, true);
  struct Case {
    const char* what;
    double tol;
    double step;
    bool withLevel;
    bool withTool;
    int32_t expected;
  };
  // Each row spoils one argument and leaves the others usable, so the code returned can be put
  // down to that argument.
  const Case cases[] = {
      {"null level", kTol, kStep, false, true, -9},
      {"null tool", kTol, kStep, true, false, -2},
      {"tolerance not finite", NAN, kStep, true, true, -33},
      {"tolerance zero", 0.0, kStep, true, true, -33},
      {"step not finite", kTol, INFINITY, true, true, -61},
      {"step zero", kTol, 0.0, true, true, -61},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Path2AxisPocketPattern(nullptr, 34, 0, c.tol, 0.0, kRadius, c.step, 10.0, 0.0, 0.0, &cut, nullptr,
                                     nullptr, c.withTool ? tool.get() : nullptr, &block, nullptr, &offset, nullptr,
                                     c.withLevel ? level.get() : nullptr),
              c.expected)
        << c.what;
  }
  EXPECT_EQ(Path2AxisPocketApplyStartPointsLevels(0, nullptr, nullptr), -9);
  EXPECT_EQ(Path2AxisPocketStartAtNode(0, nullptr, nullptr), -9);
  EXPECT_EQ(Path2AxisPocketLeadFromStart(0, nullptr, level->nest), -2);
}

}  // namespace
