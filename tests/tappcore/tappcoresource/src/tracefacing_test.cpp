#include "tracefacing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "alloc.h"
#include "alloc_fixture.h"
#include "clsmotion.h"
#include "error_recorder.h"
#include "offset_fixture.h"
#include "pocket_meter.h"
#include "region_fixture.h"
#include "tahcutpattern.h"
#include "trace_fixture.h"
#include "tracecross.h"
#include "tracegraphlink.h"
#include "tracemeasure.h"
#include "tracenest.h"
#include "tracepocketing.h"

namespace {

using pocketmeter::Points;

// A region node owning its boundary and islands; frees everything with it.
struct Region {
  TRACENEST_t* node = nullptr;
  Region(TRACE_t* boundary, const std::vector<TRACE_t*>& islands) {
    EXPECT_EQ(TraceNestCreate(boundary, &node), 0);
    for (TRACE_t* island : islands) {
      TRACENEST_t* child = nullptr;
      EXPECT_EQ(TraceNestCreate(island, &child), 0);
      BsListAppend(child, &node->children);
    }
  }
  ~Region() { (void)TraceNestListFree(&node); }
  Region(const Region&) = delete;
  Region& operator=(const Region&) = delete;
};

// The rectangle 0..w x 0..h counter-clockwise, its bottom edge open (flags
// 2 on its two ends) and the other three sides walls (flags 1).
TRACE_t* OpenBottomBoundary(double w, double h) {
  return TraceFromPoints({{0, 0, 0}, {w, 0, 0}, {w, h, 0}, {0, h, 0}, {0, 0, 0}}, {2, 2, 1, 1, 2});
}

// Every node of the groups as (motion code, trace) in order.
struct PassItem {
  int32_t tag;
  const TRACE_t* trace;
};
std::vector<std::vector<PassItem>> GroupsOf(const TRACEGROUP_t* groups) {
  std::vector<std::vector<PassItem>> out;
  (void)TraceListForEach(const_cast<TRACEGROUP_t*>(groups), [&](TRACEGROUP_t* group) {
    out.emplace_back();
    (void)TraceListForEach(group->traces, [&](TRACELISTNODE_t* item) {
      out.back().push_back({item->tag, item->trace});
    });
  });
  return out;
}

double LengthOf(const TRACE_t* trace) {
  double length = 0;
  EXPECT_EQ(TraceLength(trace, &length), 0);
  return length;
}

int32_t Face(int32_t cutMethod, double step, Region& region, int32_t markUncut = 0, double toolRadius = 1.0) {
  const double tol = 0.001;
  return TraceFacingPasses(nullptr, 1, 1, markUncut, toolRadius, cutMethod, step, tol, &tol, nullptr, region.node,
                           region.node->children, nullptr);
}

// Groups as comparable numbers: per node its tag and vertex positions.
std::vector<std::vector<double>> Signature(const TRACEGROUP_t* groups) {
  std::vector<std::vector<double>> out;
  for (const auto& group : GroupsOf(groups)) {
    out.emplace_back();
    for (const PassItem& item : group) {
      out.back().push_back(item.tag);
      for (const POINT3_t& p : TracePositions(item.trace)) out.back().insert(out.back().end(), {p.x, p.y, p.z});
    }
  }
  return out;
}

// Facing groups are those not starting with a link (the inside ring paths do).
std::vector<std::vector<PassItem>> FacingGroups(const TRACEGROUP_t* groups) {
  std::vector<std::vector<PassItem>> out;
  for (const auto& group : GroupsOf(groups)) {
    if (!group.empty() && group.front().tag != CLS_MOTION_CUT_TRANSITION) out.push_back(group);
  }
  return out;
}

bool Near(const POINT3_t& a, const POINT3_t& b, double tol) { return std::hypot(a.x - b.x, a.y - b.y) <= tol; }

struct CutMethodCase {
  int32_t cutMethod;
  std::vector<int32_t> firstGroupTags;  // motion codes of the first group
  std::vector<POINT3_t> firstStarts;    // start of its first passes
  size_t facingPaths;
};

// One open edge, three walls and an island: the first path starts with the
// wall piece and goes on with its rings at one and two step-overs, cut at
// the open edge; zigzag alternates passes and boundary pieces. The island's
// rings never reach the boundary and follow as pocket offsets.
TEST(TraceFacingPasses, WallPiecesFirstThenRingsByStepOver) {
  const std::vector<CutMethodCase> cases = {
      {0, {101, 101, 101}, {{20, 0, 0}, {19, 0, 0}, {18, 0, 0}}, 4},
      {1, {101, 101, 101}, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, 4},
      // The rings farther out follow along the open edge.
      {2, {101, 103, 101, 103, 101, 103, 101, 103, 101, 103, 101, 103, 101}, {{20, 0, 0}, {1, 0, 0}, {18, 0, 0}}, 1},
  };
  for (const CutMethodCase& c : cases) {
    SCOPED_TRACE(c.cutMethod);
    Region region(OpenBottomBoundary(20, 10), {RectangleTrace(8, 4, 12, 6, false)});
    ASSERT_EQ(Face(c.cutMethod, 1.0, region), 0);
    const auto facing = FacingGroups(region.node->passGroups);
    ASSERT_FALSE(facing.empty());
    const auto& first = facing.front();
    std::vector<int32_t> tags;
    std::vector<POINT3_t> starts;
    for (const PassItem& item : first) {
      tags.push_back(item.tag);
      if (item.tag == CLS_MOTION_CUT) starts.push_back(TracePositions(item.trace).front());
    }
    EXPECT_EQ(tags, c.firstGroupTags);
    EXPECT_EQ(facing.size(), c.facingPaths);
    ASSERT_GE(starts.size(), c.firstStarts.size());
    for (size_t i = 0; i < c.firstStarts.size(); ++i) {
      ExpectPointNear(starts[i], c.firstStarts[i], 2e-3, "pass start");
    }
    // The wall piece itself, whole.
    EXPECT_NEAR(LengthOf(first.front().trace), 40.0, 1e-9);
    // Every facing group: only passes for cut methods 0 and 1; zigzag
    // alternates passes and boundary pieces.
    for (const auto& group : facing) {
      for (size_t i = 0; i < group.size(); ++i) {
        const int32_t expected = c.cutMethod == 2 && i % 2 == 1 ? TRACEGRAPH_TAG_LINK : TRACEGRAPH_TAG_PASS;
        EXPECT_EQ(group[i].tag, expected) << i;
      }
    }
    // The inside rings come last, as one pocket path reaching the island.
    const auto all = GroupsOf(region.node->passGroups);
    const auto& last = all.back();
    EXPECT_EQ(last.front().tag, CLS_MOTION_CUT_TRANSITION);
    EXPECT_NEAR(LengthOf(last.back().trace), 12.0, 1e-9) << "the island outline";
    for (size_t g = 0; g + 1 < all.size(); ++g) EXPECT_NE(all[g].front().tag, CLS_MOTION_CUT_TRANSITION) << g;
  }
}

// The uncut area of the region's passes. The reach of the tool in the
// material is most of the work; it is kept while the material stays the same.
class UncutMeter {
 public:
  explicit UncutMeter(double toolRadius) : toolRadius_(toolRadius) {}

  pocketmeter::Result Measure(const Region& region) {
    std::vector<Points> material = {TracePositions(region.node->trace), TracePositions(region.node->children->trace)};
    if (!Same(material, material_)) {
      reach_ = pocketmeter::MeasureReach(material, toolRadius_, 0.01);
      material_ = std::move(material);
    }
    return pocketmeter::MeasureUncut(reach_, pocketmeter::MovesOf(region.node->passGroups, 0.1, 0.001));
  }

 private:
  static bool Same(const std::vector<Points>& a, const std::vector<Points>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Points& p, const Points& q) {
      return std::equal(p.begin(), p.end(), q.begin(), q.end(),
                        [](const POINT3_t& u, const POINT3_t& v) { return u.x == v.x && u.y == v.y && u.z == v.z; });
    });
  }

  double toolRadius_;
  std::vector<Points> material_;
  pocketmeter::Reach reach_;
};

// Every pass and link lies in the region (on its boundary at most; visits
// may leave through the open edge), no pass is degenerate, consecutive
// groups do not touch (they were merged), and the same call again gives the
// same groups in place of the first ones. A tool as wide as two step-overs
// clears the region; a narrower one leaves less with the visits than
// without.
TEST(TraceFacingPasses, PassesStayInTheRegionAndClearIt) {
  struct Case {
    const char* what;
    double step;
    int32_t markUncut;
  };
  const double toolRadius = 1.0;
  UncutMeter meter(toolRadius);
  for (int32_t cutMethod : {0, 2}) {
    SCOPED_TRACE(cutMethod);
    std::vector<pocketmeter::Result> results;
    for (const Case& c : {Case{"step 1", 1.0, 0}, Case{"step 1.5", 1.5, 0}, Case{"step 1.5, visits", 1.5, 1}}) {
      SCOPED_TRACE(c.what);
      Region region(OpenBottomBoundary(20, 10), {RectangleTrace(8, 4, 12, 6, false)});
      ASSERT_EQ(Face(cutMethod, c.step, region, c.markUncut, toolRadius), 0);
      const auto first = Signature(region.node->passGroups);
      ASSERT_EQ(Face(cutMethod, c.step, region, c.markUncut, toolRadius), 0);
      EXPECT_EQ(Signature(region.node->passGroups), first) << "a second run replaces the first";
      POINT3_t previousEnd{1e9, 1e9, 0};
      for (const auto& group : GroupsOf(region.node->passGroups)) {
        EXPECT_FALSE(Near(TracePositions(group.front().trace).front(), previousEnd, 1e-6)) << "touching groups";
        previousEnd = TracePositions(group.back().trace).back();
        for (const PassItem& item : group) {
          EXPECT_GT(LengthOf(item.trace), 1e-6);
          for (const POINT3_t& p : pocketmeter::PolylineOf(item.trace, 0.1, 0.001)) {
            int32_t where = 0;
            ASSERT_EQ(TraceNestLocatePointInRegion(&p, region.node, region.node->children, &where), 0);
            const bool beyondOpenEdge = p.y < 0;
            EXPECT_TRUE(where != 0 || beyondOpenEdge) << p.x << " " << p.y;
          }
        }
      }
      results.push_back(meter.Measure(region));
    }
    EXPECT_LE(results[0].widestBlob, 2 * 0.01) << "at " << results[0].widestAt.x << " " << results[0].widestAt.y;
    EXPECT_GT(results[1].uncutArea, 0.0);
    EXPECT_LT(results[2].uncutArea, results[1].uncutArea);
    EXPECT_LT(results[2].widestBlob, results[1].widestBlob);
  }
}

// The pocket 60 x 40 open along its bottom with a square island, as drawn
// or mirrored (the mirrors also turn the boundary clockwise). Mirroring
// twice gives the point back.
struct MirrorCase {
  const char* what;
  bool leftToRight, bottomToTop;
  POINT3_t map(const POINT3_t& p) const { return {leftToRight ? 60 - p.x : p.x, bottomToTop ? 40 - p.y : p.y, p.z}; }
};
const MirrorCase kMirrorCases[] = {
    {"as drawn", false, false},
    {"mirrored left to right", true, false},
    {"open at the top", false, true},
};

TRACE_t* MappedTrace(const std::vector<POINT3_t>& points, const std::vector<int32_t>& flags, const MirrorCase& c) {
  std::vector<POINT3_t> mapped;
  for (const POINT3_t& p : points) mapped.push_back(c.map(p));
  return TraceFromPoints(mapped, flags);
}

TRACE_t* OpenPocket(const MirrorCase& c) {
  return MappedTrace({{0, 0, 0}, {60, 0, 0}, {60, 40, 0}, {0, 40, 0}, {0, 0, 0}}, {2, 2, 1, 1, 2}, c);
}

TRACE_t* SquareIsland(const MirrorCase& c) {
  return MappedTrace({{25, 15, 0}, {25, 25, 0}, {35, 25, 0}, {35, 15, 0}, {25, 15, 0}}, {}, c);
}

// Lifts of the paths as the pass-list writer makes them: one in front of
// every path and one across every gap between a node's end and the next
// node's start.
int32_t Lifts(const TRACEGROUP_t* groups) {
  int32_t lifts = 0;
  for (const auto& group : GroupsOf(groups)) {
    ++lifts;
    for (size_t i = 1; i < group.size(); ++i) {
      lifts += Near(TracePositions(group[i - 1].trace).back(), TracePositions(group[i].trace).front(), 1e-6) ? 0 : 1;
    }
  }
  return lifts;
}

struct StepOverCase {
  const char* what;
  std::vector<POINT3_t> boundary;  // walls from its second vertex to its fourth
  std::vector<POINT3_t> island;    // clockwise
  double step, toolRadius, tol;
};

// The largest miss of a pass vertex from a whole number of step-overs from
// the nearest wall or island edge, after facing the case's region one way.
double WorstStepOverMiss(const StepOverCase& c) {
  Region region(TraceFromPoints(c.boundary, {2, 2, 1, 1, 2}), {TraceFromPoints(c.island, {})});
  EXPECT_EQ(TraceFacingPasses(nullptr, 1, 1, 0, c.toolRadius, 0, c.step, c.tol, &c.tol, nullptr, region.node,
                              region.node->children, nullptr),
            0);
  double worst = 0;
  size_t vertices = 0;
  for (const auto& group : GroupsOf(region.node->passGroups)) {
    for (const PassItem& item : group) {
      if (item.tag != TRACEGRAPH_TAG_PASS) continue;
      for (const POINT3_t& p : TracePositions(item.trace)) {
        ++vertices;
        double nearest = 1e300;
        for (size_t k = 1; k < 4; ++k) {
          nearest = std::min(nearest, pocketmeter::PointSegmentDistance(p, c.boundary[k], c.boundary[k + 1]));
        }
        for (size_t k = 0; k + 1 < c.island.size(); ++k) {
          nearest = std::min(nearest, pocketmeter::PointSegmentDistance(p, c.island[k], c.island[k + 1]));
        }
        worst = std::max(worst, std::abs(nearest - c.step * std::round(nearest / c.step)));
      }
    }
  }
  EXPECT_GT(vertices, 0u);
  return worst;
}

const std::vector<POINT3_t>& OpenPocket() {
  static const std::vector<POINT3_t> pocket = {{0, 0, 0}, {60, 0, 0}, {60, 40, 0}, {0, 40, 0}, {0, 0, 0}};
  return pocket;
}

std::vector<POINT3_t> RoundIsland() {
  std::vector<POINT3_t> island;
  for (int32_t k = 0; k <= 96; ++k) {
    const double angle = -2 * M_PI * (k % 96) / 96;
    island.push_back({30 + 8 * std::cos(angle), 20 + 8 * std::sin(angle), 0});
  }
  return island;
}

// Every pass vertex lies at a whole number of step-overs from the nearest
// wall or island edge, within the tolerance the levels' clean-up allows
// (each level is simplified within tol of the last, a few levels add up):
// the rings' arcs may become few chords, never chords that stray.
TEST(TraceFacingPasses, PassesKeepWholeStepOversFromTheWalls) {
  using Case = StepOverCase;
  const std::vector<POINT3_t> roundIsland = RoundIsland();
  const std::vector<POINT3_t>& pocket = OpenPocket();
  const std::vector<Case> cases = {
      {"square island", pocket, {{25, 15, 0}, {25, 25, 0}, {35, 25, 0}, {35, 15, 0}, {25, 15, 0}}, 4, 3, 0.005},
      {"round island", pocket, roundIsland, 3, 2, 0.005},
      {"small pocket",
       {{0, 0, 0}, {20, 0, 0}, {20, 10, 0}, {0, 10, 0}, {0, 0, 0}},
       {{8, 4, 0}, {8, 6, 0}, {12, 6, 0}, {12, 4, 0}, {8, 4, 0}},
       1,
       1,
       0.001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_LE(WorstStepOverMiss(c), 3 * c.tol);
  }
}

// Without uncut marks every ring level is one offset of the walls and
// islands, simplified once: however many levels a small step-over makes, no
// pass vertex strays more than the tolerance (offsetting each level from the
// last let the misses grow level after level, to 20 x tol here).
TEST(TraceFacingPasses, DeepRingLevelsStayWithinTheTolerance) {
  const std::vector<POINT3_t> square = {{25, 15, 0}, {25, 25, 0}, {35, 25, 0}, {35, 15, 0}, {25, 15, 0}};
  const std::vector<StepOverCase> cases = {
      {"square island", OpenPocket(), square, 1, 1, 0.005},
      {"round island", OpenPocket(), RoundIsland(), 1, 1, 0.005},
      {"round island, half steps", OpenPocket(), RoundIsland(), 0.5, 0.5, 0.005},
  };
  for (const StepOverCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_LE(WorstStepOverMiss(c), c.tol);
  }
}

// Zigzag facing of that open pocket cuts all its facing passes in one path
// and lifts no more often than the offset pocket of the same region; every
// pass, link and boundary piece stays in the region or beyond the open
// side, never over the island or behind a wall.
TEST(TraceFacingPasses, ZigzagPathsJoinAlongTheOpenSide) {
  const double toolRadius = 3, step = 4, tol = 0.005;
  for (const MirrorCase& c : kMirrorCases) {
    SCOPED_TRACE(c.what);
    Region pocket(OpenPocket(c), {SquareIsland(c)});
    ASSERT_EQ(TracePocketingBuildPassSets(1, 0, toolRadius, 1, 0, step, tol, &tol, nullptr, pocket.node,
                                          pocket.node->children, &pocket.node->subTree),
              0);
    ASSERT_EQ(TracePocketingAlignNode(1, pocket.node, nullptr), 0);
    ASSERT_EQ(TracePocketingLinkNode(1, 0, step, 1, pocket.node), 0);
    Region region(OpenPocket(c), {SquareIsland(c)});
    ASSERT_EQ(TraceFacingPasses(nullptr, 1, 1, 0, toolRadius, 2, step, tol, &tol, nullptr, region.node,
                                region.node->children, nullptr),
              0);
    EXPECT_EQ(FacingGroups(region.node->passGroups).size(), 1u);
    EXPECT_LE(Lifts(region.node->passGroups), Lifts(pocket.node->passGroups));
    for (const auto& group : GroupsOf(region.node->passGroups)) {
      for (const PassItem& item : group) {
        for (const POINT3_t& p : pocketmeter::PolylineOf(item.trace, 0.1, 0.001)) {
          int32_t where = 0;
          ASSERT_EQ(TraceNestLocatePointInRegion(&p, region.node, region.node->children, &where), 0);
          const bool beyondOpenSide = c.map(p).y < 0;
          ASSERT_TRUE(where != 0 || beyondOpenSide) << item.tag << " at " << p.x << " " << p.y;
        }
      }
    }
  }
}

// A slab open at its bottom and top between two walls: the paths grown from
// the two walls meet in the middle; where one ends on the other open side
// than the next starts, the way between them runs along a wall, and they
// stay apart. Every boundary piece lies on an open side.
TEST(TraceFacingPasses, ZigzagPathsNeverJoinAlongAWall) {
  const double tol = 0.005;
  for (double width : {10.0, 11.0}) {
    SCOPED_TRACE(width);
    Region region(
        TraceFromPoints({{0, 0, 0}, {width, 0, 0}, {width, 3, 0}, {width, 6, 0}, {0, 6, 0}, {0, 3, 0}, {0, 0, 0}},
                        {2, 2, 1, 2, 2, 1, 2}),
        {});
    ASSERT_EQ(TraceFacingPasses(nullptr, 1, 1, 0, 0.5, 2, 1.0, tol, &tol, nullptr, region.node, nullptr, nullptr), 0);
    for (const auto& group : GroupsOf(region.node->passGroups)) {
      for (const PassItem& item : group) {
        if (item.tag != TRACEGRAPH_TAG_LINK) continue;
        for (const POINT3_t& p : pocketmeter::PolylineOf(item.trace, 0.1, 0.001)) {
          int32_t where = 0;
          ASSERT_EQ(TraceNestLocatePointInRegion(&p, region.node, nullptr, &where), 0);
          EXPECT_TRUE(where == 1 || std::fabs(p.y) < 1e-9 || std::fabs(p.y - 6) < 1e-9) << p.x << " " << p.y;
        }
      }
    }
  }
}

struct BranchCase {
  const char* what;
  std::vector<int32_t> flags;  // of the rectangle's five vertices
  int32_t cutMethod;
  int32_t sameAsCutMethod;  // the all-wall rectangle's cut method giving the same groups
};

// A boundary without an open vertex is pocketed with the cut method given;
// an all-open one without islands too, with cut methods 0 and 1 exchanged
// and linked outside in. Either way the passes are closed offset loops.
TEST(TraceFacingPasses, RegionsWithoutWallsOrOpenSidesArePocketed) {
  const std::vector<int32_t> walls = {1, 1, 1, 1, 1};
  const std::vector<int32_t> open = {2, 2, 2, 2, 2};
  const std::vector<BranchCase> cases = {
      {"all open, method 0", open, 0, 1}, {"all open, method 1", open, 1, 0},
      {"all open, method 2", open, 2, 2}, {"unflagged, method 0", {0, 0, 0, 0, 0}, 0, 0},
      {"walls, method 1", walls, 1, 1},
  };
  const auto rectangle = [](const std::vector<int32_t>& flags) {
    return TraceFromPoints({{0, 0, 0}, {12, 0, 0}, {12, 8, 0}, {0, 8, 0}, {0, 0, 0}}, flags);
  };
  for (const BranchCase& c : cases) {
    SCOPED_TRACE(c.what);
    Region region(rectangle(c.flags), {});
    ASSERT_EQ(Face(c.cutMethod, 1.0, region), 0);
    Region reference(rectangle(walls), {});
    ASSERT_EQ(Face(c.sameAsCutMethod, 1.0, reference), 0);
    const auto groups = GroupsOf(region.node->passGroups);
    ASSERT_FALSE(groups.empty());
    for (const auto& group : groups) {
      for (const PassItem& item : group) {
        if (item.tag == CLS_MOTION_CUT) {
          EXPECT_EQ(TraceIsClosedXY(item.trace), 1);
        }
      }
    }
    EXPECT_EQ(Signature(region.node->passGroups), Signature(reference.node->passGroups));
  }
}

// The pocketing branch appends to what the node held; the facing branch
// replaces it.
TEST(TraceFacingPasses, FacingReplacesEarlierGroupsAndPocketingAppends) {
  const auto seed = [](TRACENEST_t* node) {
    TRACELISTNODE_t* item = nullptr;
    ASSERT_EQ(TraceListNodeCreate(TraceFromPoints({{-5, -5, 0}, {-6, -6, 0}}), &item), 0);
    ASSERT_EQ(TraceGroupListAppend(&item, &node->passGroups), 0);
  };
  Region facing(OpenBottomBoundary(20, 10), {});
  seed(facing.node);
  ASSERT_EQ(Face(0, 1.0, facing), 0);
  for (const auto& group : GroupsOf(facing.node->passGroups)) {
    for (const PassItem& item : group) EXPECT_GE(TracePositions(item.trace).front().x, 0);
  }
  Region pocketed(TraceFromPoints({{0, 0, 0}, {12, 0, 0}, {12, 8, 0}, {0, 8, 0}, {0, 0, 0}}), {});
  seed(pocketed.node);
  ASSERT_EQ(Face(0, 1.0, pocketed), 0);
  const auto groups = GroupsOf(pocketed.node->passGroups);
  ASSERT_GE(groups.size(), 2u);
  ExpectPointNear(TracePositions(groups.front().front().trace).front(), {-5, -5, 0});
}

TEST(TraceFacingPasses, BadInput) {
  ScopedErrorRecorder errors;
  const double tol = 0.001;
  EXPECT_EQ(TraceFacingPasses(nullptr, 1, 1, 0, 1, 0, 1, tol, &tol, nullptr, nullptr, nullptr, nullptr), -2);
  for (double step : {0.0, 1e-7, -1.0}) {
    Region region(OpenBottomBoundary(20, 10), {});
    errors.Clear();
    EXPECT_EQ(TraceFacingPasses(nullptr, 1, 1, 0, 1, 0, step, tol, &tol, nullptr, region.node, nullptr, nullptr), -2)
        << step;
    EXPECT_FALSE(errors.Codes().empty());
    EXPECT_EQ(region.node->passGroups, nullptr);
  }
  ARRAY_t* crossings = nullptr;
  ASSERT_EQ(ArrayCreate(sizeof(TRACECROSS_t), 10, 10, &crossings), 0);
  ArrayPtr heldCrossings(crossings);
  Region region(OpenBottomBoundary(20, 10), {});
  TRACELISTNODE_t* rings = nullptr;
  PTRARRAY_t* links = nullptr;
  PTRARRAY_t* passes = nullptr;
  EXPECT_EQ(TraceFacingClipRings(nullptr, crossings, &rings, &links, &passes), -2);
  EXPECT_EQ(TraceFacingClipRings(region.node, nullptr, &rings, &links, &passes), -2);
  EXPECT_EQ(TraceFacingClipRings(region.node, crossings, nullptr, &links, &passes), -2);
  const POINT3_t at{0, 0, 0};
  TRACE_t* boundary = region.node->trace;
  EXPECT_EQ(TraceFacingAddCrossing(&at, nullptr, boundary->first, 0, boundary, boundary->first, 0, crossings), -9);
  EXPECT_EQ(TraceFacingAddCrossing(&at, boundary, nullptr, 0, boundary, boundary->first, 0, crossings), -9);
  EXPECT_EQ(ArrayGetCount(crossings), 0);
}

// Running out of memory anywhere in facing leaves the node's passes as they
// were (none here) and its boundary unchanged; nothing leaks.
TEST(TraceFacingPasses, FailingAllocationsStoreNothing) {
  AllocHookGuard guard;
  Region region(OpenBottomBoundary(8, 5), {RectangleTrace(3, 2, 5, 3, false)});
  const std::vector<POINT3_t> boundary = TracePositions(region.node->trace);
  const auto call = [&] {
    const int32_t status = Face(2, 1.0, region, 1);
    if (status < 0) {
      EXPECT_EQ(region.node->passGroups, nullptr);
    }
    (void)TraceGroupListFree(&region.node->passGroups);
    return status;
  };
  const int64_t count = AllocationsOf([&] { EXPECT_EQ(call(), 0); });
  ASSERT_GT(count, 10);
  ScopedErrorRecorder errors;
  WithSampledAllocationsFailing(count, 30, call, [&](int32_t status, int64_t n) {
    EXPECT_LE(status, 0) << n;
    ExpectTracePositionsEqual(TracePositions(region.node->trace), boundary);
  });
}

// Chains of rings split with every allocation failing in turn: the chains
// not reached stay in the list and whatever was made can be freed; nothing
// leaks (the sanitized build checks).
TEST(TraceFacingSplitChains, FailingAllocationsKeepTheChainsNotReached) {
  AllocHookGuard guard;
  Region region(OpenBottomBoundary(8, 5), {});
  const auto chainOf = [](std::vector<TRACE_t*> traces) {
    TRACENEST_t* head = nullptr;
    TRACENEST_t* last = nullptr;
    for (TRACE_t* trace : traces) {
      TRACENEST_t* node = nullptr;
      EXPECT_EQ(TraceNestCreate(trace, &node), 0);
      if (last == nullptr) head = node; else last->children = node;
      last = node;
    }
    return head;
  };
  // failAt 0 lets every allocation through; the rings are made before it
  // is set, so only the split's own allocations are counted.
  const auto split = [&](int64_t failAt, int32_t* chainsLeft, int64_t* allocations) {
    TRACENEST_t* rings = nullptr;
    // One chain crossing the open side outside in, one wholly inside.
    BsListAppend(chainOf({RectangleTrace(1, -1, 7, 4, true), RectangleTrace(2, -1, 6, 3, true)}), &rings);
    BsListAppend(chainOf({RectangleTrace(3, 1, 5, 3, true), RectangleTrace(3.5, 1.5, 4.5, 2.5, true)}), &rings);
    TRACENEST_t* groups = nullptr;
    TRACENEST_t* inside = nullptr;
    AllocFailAt(failAt);
    const int32_t status = TraceFacingSplitChains(region.node, &rings, &groups, &inside);
    *allocations = AllocCount();
    AllocFailAt(0);
    *chainsLeft = 0;
    (void)TraceListForEach(rings, [&](TRACENEST_t*) { ++*chainsLeft; });
    for (TRACENEST_t** list : {&rings, &groups, &inside}) {
      (void)TraceListForEach(*list, [](TRACENEST_t* node) {
        TRACENEST_t* chain = node->children;
        node->children = nullptr;
        (void)TraceNestListFree(&chain);
      });
      (void)TraceNestListFree(list);
    }
    return status;
  };
  int32_t chainsLeft = -1;
  int64_t count = 0;
  EXPECT_EQ(split(0, &chainsLeft, &count), 0);
  EXPECT_EQ(chainsLeft, 0);
  ASSERT_GT(count, 1);
  ScopedErrorRecorder errors;
  for (int64_t n = 1; n <= count; ++n) {
    int64_t ignored = 0;
    const int32_t status = split(n, &chainsLeft, &ignored);
    EXPECT_LE(status, 0) << n;
    if (n == 1) {
      EXPECT_EQ(status, -7);
      EXPECT_EQ(chainsLeft, 2);
    }
  }
}

// A crossing at the very end of a segment is filed at the start of the next.
TEST(TraceFacingAddCrossing, ParameterOneMovesToTheNextSegment) {
  TracePtr a(TraceFromPoints({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}));
  TracePtr b(TraceFromPoints({{1, -1, 0}, {1, 1, 0}}));
  ARRAY_t* crossings = nullptr;
  ASSERT_EQ(ArrayCreate(sizeof(TRACECROSS_t), 10, 10, &crossings), 0);
  ArrayPtr held(crossings);
  const POINT3_t at{1, 0, 0};
  ASSERT_EQ(TraceFacingAddCrossing(&at, a.get(), a->first, 1.0 - 1e-15, b.get(), b->first, 0.5, crossings), 0);
  ASSERT_EQ(ArrayGetCount(crossings), 1);
  const auto* record = static_cast<const TRACECROSS_t*>(crossings->data);
  EXPECT_EQ(record->kind, 1);
  EXPECT_EQ(record->hitA.node, BsListNext(a->first));
  EXPECT_EQ(record->hitA.t, 0.0);
  EXPECT_EQ(record->hitA.key, 1);
  EXPECT_EQ(record->hitB.node, b->first);
  EXPECT_EQ(record->hitB.t, 0.5);
  EXPECT_EQ(record->hitB.key, 0);
}

// ---- Inside rings ------------------------------------------------------------

// A group list holding one cut pass per trace, each in a group of its own.
struct Groups {
  TRACEGROUP_t* list = nullptr;
  explicit Groups(const std::vector<std::vector<POINT3_t>>& passes) {
    for (const auto& points : passes) {
      TRACELISTNODE_t* item = nullptr;
      EXPECT_EQ(TraceListNodeCreate(TraceFromPoints(points), &item), 0);
      item->tag = CLS_MOTION_CUT;
      TRACEGROUP_t* group = static_cast<TRACEGROUP_t*>(AllocZeroed(1, sizeof(TRACEGROUP_t)));
      group->next = group->prev = group;
      group->traces = item;
      BsListAppend(group, &list);
    }
  }
  ~Groups() { TraceGroupListFree(&list); }
  Groups(const Groups&) = delete;
  Groups& operator=(const Groups&) = delete;
};

// A ring node whose path is one group holding the ring (a pass-set path).
TRACENEST_t* RingPath(TRACE_t* ring, const std::vector<int32_t>& tags = {CLS_MOTION_CUT}) {
  TRACENEST_t* node = nullptr;
  EXPECT_EQ(TraceNestCreate(nullptr, &node), 0);
  for (size_t i = 0; i < tags.size(); ++i) {
    TRACELISTNODE_t* item = nullptr;
    TRACE_t* trace = i + 1 == tags.size() ? ring : TraceFromPoints({{0, 0, 0}, {1, 0, 0}});
    EXPECT_EQ(TraceListNodeCreate(trace, &item), 0);
    item->tag = tags[i];
    EXPECT_EQ(TraceGroupListAppend(&item, &node->passGroups), 0);
  }
  return node;
}

struct LinkCase {
  const char* what;
  int32_t linkRings;
  bool withPasses;
  std::vector<int32_t> pathTags;  // of the ring path before the call
  double ringX;                   // the ring is the square (ringX, 4)-(ringX + 2, 6)
  bool linked;
  POINT3_t linkStart;
};

// A link to an inside ring's path comes from the end of the latest pass in
// reach, or from the boundary without passes; none when linkRings is 0, the
// path already begins with a link or the ring lies beyond the reach.
TEST(TraceFacingLinkPassesToRings, LinksFromPassesOrBoundary) {
  const std::vector<LinkCase> cases = {
      {"latest pass in reach", 1, true, {CLS_MOTION_CUT}, 6, true, {6, 3, 0}},
      {"no link asked", 0, true, {CLS_MOTION_CUT}, 6, false, {}},
      {"already linked", 1, true, {CLS_MOTION_CUT_TRANSITION, CLS_MOTION_CUT}, 6, false, {}},
      {"beyond the reach", 1, true, {CLS_MOTION_CUT}, 14, false, {}},
      {"from the boundary", 1, false, {CLS_MOTION_CUT}, 6, true, {6, 0, 0}},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.what);
    Region region(OpenBottomBoundary(20, 10), {});
    // Two passes ending near the ring's start (6, 4): the later one wins.
    Groups groups({{{0, 3.5, 0}, {6, 3.5, 0}}, {{0, 3, 0}, {6, 3, 0}}});
    TRACENEST_t* rings = RingPath(ClosedTrace(SquarePolygon(2, c.ringX, 4)), c.pathTags);
    const int32_t before = TraceListCount(rings->passGroups->traces);
    ASSERT_EQ(TraceFacingLinkPassesToRings(c.linkRings, 1.0, region.node, c.withPasses ? groups.list : nullptr, rings),
              0);
    const TRACELISTNODE_t* first = rings->passGroups->traces;
    EXPECT_EQ(TraceListCount(first), before + (c.linked ? 1 : 0));
    if (c.linked) {
      EXPECT_EQ(first->tag, CLS_MOTION_CUT_TRANSITION);
      const auto link = TracePositions(first->trace);
      ExpectPointNear(link.front(), c.linkStart, 1e-9, "link start");
      ExpectPointNear(link.back(), {c.ringX, 4, 0}, 1e-9, "ring start");
    }
    TraceNestListFree(&rings);
  }
}

// A ring is restarted at its point nearest to the ends of the latest pass
// within reach, even when an earlier pass ends nearer; a ring beyond the
// reach keeps its start.
TEST(TraceFacingStartRingsNearPasses, LaterPassesFirst) {
  Groups groups({{{0, 3.5, 0}, {7, 3.5, 0}}, {{0, 3, 0}, {8, 3, 0}}});
  struct Case {
    double ringX;
    POINT3_t start;
  };
  for (const Case& c : {Case{6, {8, 4, 0}}, Case{14, {14, 4, 0}}}) {
    SCOPED_TRACE(c.ringX);
    TRACENEST_t* ring = nullptr;
    ASSERT_EQ(TraceNestCreate(ClosedTrace(SquarePolygon(3, c.ringX, 4)), &ring), 0);
    ASSERT_EQ(TraceFacingStartRingsNearPasses(1.0, groups.list, ring), 0);
    ExpectPointNear(TracePositions(ring->trace).front(), c.start, 1e-9);
    TraceNestListFree(&ring);
  }
}

// A pass end just within the reach of a ring restarts it, just beyond does
// not: beside a corner of a square (its box's corner) and below the bottom of
// a circle, whose arcs reach beyond their vertices' box.
TEST(TraceFacingStartRingsNearPasses, EndsJustWithinAndBeyondTheReach) {
  const double reach = std::sqrt(2.0) + 1e-6;  // of a step of 1
  const double side = reach / std::sqrt(2.0);
  const auto square = [] { return ClosedTrace(SquarePolygon(3, 6, 4)); };  // starts at (6, 4)
  const auto circle = [] {
    std::vector<POINT3_t> points;
    for (const double degrees : {0.0, 120.0, 240.0, 0.0}) {
      points.push_back({10 + 2 * std::cos(degrees * MATH_PI / 180), 10 + 2 * std::sin(degrees * MATH_PI / 180), 0});
    }
    return TraceFromPoints(points, {0, TRACEVTX_ARC_INTERIOR, TRACEVTX_ARC_INTERIOR, 0});  // starts at (12, 10)
  };
  struct Case {
    const char* what;
    TRACE_t* (*ring)();
    POINT3_t end;
    POINT3_t start;
  };
  const double in = 1.0 - 1e-7, out = 1.0 + 1e-7;
  const Case cases[] = {
      {"square corner, within", square, {9 + side * in, 4 - side * in, 0}, {9, 4, 0}},
      {"square corner, beyond", square, {9 + side * out, 4 - side * out, 0}, {6, 4, 0}},
      {"circle bottom, within", circle, {10, 8 - reach * in, 0}, {10, 8, 0}},
      {"circle bottom, beyond", circle, {10, 8 - reach * out, 0}, {12, 10, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Groups groups({{{-20, -20, 0}, c.end}});
    TRACENEST_t* ring = nullptr;
    ASSERT_EQ(TraceNestCreate(c.ring(), &ring), 0);
    ASSERT_EQ(TraceFacingStartRingsNearPasses(1.0, groups.list, ring), 0);
    ExpectPointNear(TracePositions(ring->trace).front(), c.start, 1e-9);
    TraceNestListFree(&ring);
  }
}

// The nest helpers: containment builds a forest, chains follow containment
// and nested rings become one path linked by short moves.
TEST(TraceFacingNest, BuildChainAndLink) {
  const auto node = [](double half) {
    TRACENEST_t* made = nullptr;
    EXPECT_EQ(TraceNestCreate(ClosedTrace(SquarePolygon(2 * half, -half, -half)), &made), 0);
    return made;
  };
  // Listed inside out: the forest puts the outer loops on top.
  TRACENEST_t* list = nullptr;
  for (double half : {1.0, 2.0, 3.0}) BsListAppend(node(half), &list);
  TRACENEST_t* forest = nullptr;
  ASSERT_EQ(TraceFacingNestBuild(list, &forest), 0);
  ASSERT_NE(forest, nullptr);
  EXPECT_EQ(BsListCount(forest), 1);
  ASSERT_NE(forest->children, nullptr);
  ASSERT_NE(forest->children->children, nullptr);
  EXPECT_NEAR(TracePositions(forest->trace).front().x, -3, 1e-12);
  EXPECT_NEAR(TracePositions(forest->children->children->trace).front().x, -1, 1e-12);
  // One path: three rings linked by two moves.
  ASSERT_EQ(TraceFacingLinkNestedRings(1.0, &forest), 0);
  ASSERT_NE(forest->passGroups, nullptr);
  std::vector<int32_t> tags;
  const auto paths = GroupsOf(forest->passGroups);
  for (const PassItem& item : paths.front()) tags.push_back(item.tag);
  EXPECT_EQ(tags, (std::vector<int32_t>{101, 102, 101, 102, 101}));
  TraceNestListFree(&forest);

  // Chains: a loop inside the last one kept becomes its child.
  list = nullptr;
  for (double half : {3.0, 2.0, 5.0}) BsListAppend(node(half), &list);
  ASSERT_EQ(TraceFacingNestChain(&list), 0);
  EXPECT_EQ(BsListCount(list), 2);
  EXPECT_NE(list->children, nullptr);
  TraceNestListFree(&list);
  ScopedErrorRecorder errors;
  EXPECT_EQ(TraceFacingNestInsert(nullptr, &list), -9);
  EXPECT_EQ(TraceFacingNestBuild(nullptr, nullptr), -9);
}

// ---- Entries and region start -------------------------------------------------

struct RampCase {
  const char* what;
  double angle;
  std::vector<std::vector<POINT3_t>> passes;  // one group each
  std::vector<int32_t> firstTags;             // first tag of each group afterwards
};

// A path starting on the open edge needs no entry, one starting inside the
// region gets a ramp, one continuing where the previous path ended none; a
// ramp angle too flat gives no entries at all.
TEST(TraceFacingAddRamps, EntriesWhereTheToolCannotComeInFromOutside) {
  const double angle = 0.1;
  const std::vector<RampCase> cases = {
      {"on the open edge", angle, {{{5, 0, 0}, {5, 5, 0}}}, {CLS_MOTION_CUT}},
      {"inside", angle, {{{5, 5, 0}, {15, 5, 0}}}, {TAH_CODE_PATHRAMP_ENGAGE}},
      {"on a wall", angle, {{{10, 10, 0}, {10, 5, 0}}}, {TAH_CODE_PATHRAMP_ENGAGE}},
      {"on a wall ending at the open edge", angle, {{{0, 5, 0}, {10, 5, 0}}}, {CLS_MOTION_CUT}},
      {"continuing",
       angle,
       {{{5, 5, 0}, {15, 5, 0}}, {{15, 5, 0}, {15, 8, 0}}},
       {TAH_CODE_PATHRAMP_ENGAGE, CLS_MOTION_CUT}},
      {"too flat", 0.0005, {{{5, 5, 0}, {15, 5, 0}}}, {CLS_MOTION_CUT}},
  };
  for (const RampCase& c : cases) {
    SCOPED_TRACE(c.what);
    Region region(OpenBottomBoundary(20, 10), {});
    Groups groups(c.passes);
    region.node->passGroups = groups.list;
    groups.list = nullptr;
    ASSERT_EQ(TraceFacingAddRamps(0.01, 1, 5.0, 0.5, 0, 1.0, c.angle, 0.5, 1.0, region.node), 0);
    std::vector<int32_t> tags;
    for (const auto& group : GroupsOf(region.node->passGroups)) tags.push_back(group.front().tag);
    EXPECT_EQ(tags, c.firstTags);
  }
}

// The boundary restarts next to the nearest earlier start; a start outside
// and beyond the reach does not count (-1, the boundary as it was).
TEST(TraceFacingStartBoundaryNear, NearestStartWithinReach) {
  struct Case {
    const char* what;
    POINT3_t start;
    int32_t status;
    POINT3_t boundaryStart;
    char near;
  };
  const std::vector<Case> cases = {
      {"inside", {5, 2, 0}, 0, {5, 0, 0}, 0},
      {"inside within the reach", {5, 1, 0}, 0, {5, 0, 0}, 1},
      {"within the reach outside", {12, -0.5, 0}, 0, {12, 0, 0}, 1},
      {"beyond the reach outside", {12, -3, 0}, -1, {0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TracePtr boundary(OpenBottomBoundary(20, 10));
    TraceListPtr earlier(TraceListFromTraces({TraceFromPoints({c.start, {c.start.x + 1, c.start.y, 0}})}));
    POINT3_t point{};
    char near = 7;
    ScopedErrorRecorder errors;
    EXPECT_EQ(TraceFacingStartBoundaryNear(earlier.get(), 1.0, boundary.get(), &point, &near), c.status);
    ExpectPointNear(TracePositions(boundary.get()).front(), c.boundaryStart, 1e-9);
    if (c.status == 0) {
      ExpectPointNear(point, c.start);
      EXPECT_EQ(near, c.near);
    }
  }
  ScopedErrorRecorder errors;
  POINT3_t point{};
  char near = 0;
  EXPECT_EQ(TraceFacingStartBoundaryNear(nullptr, 1.0, nullptr, &point, &near), -9);
}

struct JoinCase {
  const char* what;
  int32_t cutMethod;
  POINT3_t firstStart;  // of the first pass, which runs to (firstStart.x, 5)
  char near;
  double length;  // of the first pass afterwards
};

// The boundary piece from the boundary's start to the first pass is joined
// in front of it: clockwise for cut method 0, the shorter way for 2 (equal
// ways counter-clockwise), counter-clockwise otherwise; with near 0 a line
// from the tool's point too. A first pass starting off the boundary (an
// inside ring) gets nothing.
TEST(TraceFacingJoinBoundaryToStart, JoinsTheBoundaryPieceByCutMethod) {
  // Boundary 20 x 10 counter-clockwise from (0, 0); first pass from (4, 0)
  // up to (4, 5): counter-clockwise way 4, clockwise way 56.
  const std::vector<JoinCase> cases = {
      {"counter-clockwise", 1, {4, 0, 0}, 1, 5 + 4},
      {"clockwise", 0, {4, 0, 0}, 1, 5 + 56},
      {"shorter", 2, {4, 0, 0}, 1, 5 + 4},
      {"shorter the other way", 2, {0, 8, 0}, 1, 5 + 8},
      {"equal ways", 2, {20, 10, 0}, 1, 5 + 30},
      {"line from the point", 1, {4, 0, 0}, 0, 5 + 4 + 3},
      {"within rounding of the boundary", 1, {4, 1e-9, 0}, 1, 5 + 4},
      {"starting inside the region", 1, {4, 2, 0}, 1, 5},
      {"starting at the boundary start", 1, {0, 0, 0}, 0, 5 + 3},
  };
  for (const JoinCase& c : cases) {
    SCOPED_TRACE(c.what);
    Region region(TraceFromPoints({{0, 0, 0}, {20, 0, 0}, {20, 10, 0}, {0, 10, 0}, {0, 0, 0}}), {});
    const POINT3_t passEnd{c.firstStart.x, c.firstStart.y < 5 ? c.firstStart.y + 5 : c.firstStart.y - 5, 0};
    Groups groups({{c.firstStart, passEnd}});
    region.node->passGroups = groups.list;
    groups.list = nullptr;
    const POINT3_t point{-3, 0, 0};
    ASSERT_EQ(TraceFacingJoinBoundaryToStart(c.cutMethod, 1e-6, &point, c.near, region.node), 0);
    const TRACE_t* first = region.node->passGroups->traces->trace;
    EXPECT_NEAR(LengthOf(first), c.length, 1e-6);
    ExpectPointNear(TracePositions(first).back(), passEnd, 1e-12, "the pass still ends where it did");
  }
}

}  // namespace
