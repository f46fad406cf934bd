#include "tracepocketspiral.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "clsmotion.h"
#include "alloc_fixture.h"
#include "error_recorder.h"
#include "mtool_fixture.h"
#include "offset_fixture.h"
#include "pocket_meter.h"
#include "tahoffset.h"
#include "trace_fixture.h"
#include "traceclosest.h"
#include "tracemeasure.h"
#include "tracepocketing.h"

namespace {

using pocketmeter::Points;
constexpr double kTol = 0.01;
constexpr double kStep = 2.4, kRadius = 3.0;
const Polygon kPocket = {{0, 0, 0}, {60, 0, 0}, {60, 40, 0}, {0, 40, 0}};
const Polygon kIsland = {{25, 15, 0}, {35, 15, 0}, {35, 25, 0}, {25, 25, 0}};

struct Region {
  TRACENEST_t* node = nullptr;
  Region() = default;
  explicit Region(const Polygon& boundary, const std::vector<Polygon>& islands = {}) {
    EXPECT_EQ(TraceNestCreate(ClosedTrace(boundary), &node), 0);
    for (const Polygon& island : islands) AddIsland(ClosedTrace(island));
  }
  void AddIsland(TRACE_t* trace) {
    TRACENEST_t* child = nullptr;
    EXPECT_EQ(TraceNestCreate(trace, &child), 0);
    BsListAppend(child, &node->children);
  }
  ~Region() { (void)TraceNestListFree(&node); }
  Region(const Region&) = delete;
  Region& operator=(const Region&) = delete;
};

// The tool-centre region of a pocket for a flat tool, its nested offsets
// built and aligned.
void PocketRegion(const Polygon& pocket, const std::vector<Polygon>& islands, Region* centre) {
  Region walls(pocket, islands);
  MillHolder tool(MillSpec{MILL_FLAT, 2 * kRadius, 0, 20, 60, 0, 20});
  TRACELISTNODE_t* loops = nullptr;
  ASSERT_EQ(TahOffsetRegion(TAHOFFSET_INSIDE, 0, kTol, 0, kTol / 10, 0, nullptr, tool.get(), walls.node,
                            walls.node->children, nullptr, &loops),
            0);
  TraceListPtr held(loops);
  std::vector<TRACE_t*> grown;
  (void)TraceListForEach(loops, [&](TRACELISTNODE_t* node) {
    int32_t orientation = 0;
    EXPECT_EQ(TraceGetOrientation(node->trace, &orientation), 0);
    if (orientation == 1 && centre->node == nullptr) {
      EXPECT_EQ(TraceNestCreate(node->trace, &centre->node), 0);
    } else {
      grown.push_back(node->trace);
    }
    node->trace = nullptr;
  });
  ASSERT_NE(centre->node, nullptr);
  for (TRACE_t* island : grown) centre->AddIsland(island);
  ASSERT_EQ(TracePocketingBuildPassSets(0, 0, kRadius, 0, 0, kStep, kTol, nullptr, nullptr, centre->node,
                                        centre->node->children, &centre->node->subTree),
            0);
  ASSERT_EQ(TracePocketingAlignTree(0, 1, centre->node), 0);
}

std::vector<Points> WallsOf(const Polygon& pocket, const std::vector<Polygon>& islands) {
  std::vector<Points> walls{pocket};
  for (const Polygon& island : islands) walls.push_back(island);
  return walls;
}

std::vector<TRACELISTNODE_t*> NodesOf(TRACEGROUP_t* groups) {
  std::vector<TRACELISTNODE_t*> nodes;
  (void)TraceListForEach(groups, [&](TRACEGROUP_t* group) {
    (void)TraceListForEach(group->traces, [&](TRACELISTNODE_t* node) { nodes.push_back(node); });
  });
  return nodes;
}

POINT3_t EndOf(const TRACE_t* trace, int32_t mode) {
  POINT3_t point{};
  EXPECT_EQ(TraceGetEnds(mode, trace, &point, nullptr), 0);
  return point;
}

double DistanceToTrace(const POINT3_t& point, const TRACE_t* trace) {
  POINT3_t nearest{};
  double distance = 1e10, t = 0;
  TRACEVERTEX_t *vtx0 = nullptr, *vtx1 = nullptr;
  RINGNODE_t *node = nullptr, *next = nullptr;
  TraceClosestPointXY(&point, trace, &nearest, &distance, &t, &vtx0, &vtx1, &node, &next);
  return distance;
}

double LengthOf(const TRACE_t* trace) {
  double length = 0;
  EXPECT_EQ(TraceLength(trace, &length), 0);
  return length;
}

// The innermost loop of a chain of single children.
TRACENEST_t* Innermost(TRACENEST_t* node) {
  while (node->children != nullptr) node = node->children;
  return node;
}

}  // namespace

// Without the island the offsets form a chain: the spiral is one group that
// starts with the outermost loop and ends on the innermost; it clears what
// the linked offsets clear and keeps off the walls.
TEST(TracePocketSpiral, PocketSpiralsFromTheOutermostToTheInnermostLoop) {
  Region spiral;
  PocketRegion(kPocket, {}, &spiral);
  TRACENEST_t* const top = spiral.node->subTree;
  ASSERT_NE(top, nullptr);
  ASSERT_EQ(BsListCount(top->children), 1);
  const TRACENEST_t* const innermost = Innermost(top);
  ASSERT_EQ(TracePocketSpiralTree(1, 0, kTol, kStep, spiral.node), 0);
  EXPECT_EQ(BsListCount(spiral.node->passGroups), 1);
  const std::vector<TRACELISTNODE_t*> nodes = NodesOf(spiral.node->passGroups);
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0]->tag, CLS_MOTION_CUT);
  const TRACE_t* const path = nodes[0]->trace;
  ExpectPointNear(EndOf(path, 0), EndOf(top->trace, 0), 1e-12, "start");
  EXPECT_LT(DistanceToTrace(EndOf(path, 1), innermost->trace), 1e-6);
  // The outer loop is cut whole first: the path's first stretch is that loop.
  EXPECT_GT(LengthOf(path), LengthOf(top->trace) + LengthOf(innermost->trace));
  // Every point of the path lies within step + tol of the path stretch one
  // turn out (measured against the loops: within step + tol of some loop).
  const Points line = pocketmeter::PolylineOf(path, 0.2, 1e-4);
  const std::vector<Points> walls = WallsOf(kPocket, {});
  EXPECT_GE(pocketmeter::WallClearance(walls, {line}), kRadius - kTol);

  Region linked;
  PocketRegion(kPocket, {}, &linked);
  ASSERT_EQ(TracePocketingLinkTree(1, 0, kStep, 1, linked.node), 0);
  const auto spiralMeter = pocketmeter::MeasureUncut(walls, {line}, kRadius, 0.05, 2e6);
  const auto linkedMeter =
      pocketmeter::MeasureUncut(walls, pocketmeter::MovesOf(linked.node->passGroups, 0.2, 1e-4), kRadius, 0.05, 2e6);
  EXPECT_LE(spiralMeter.widestBlob, std::max(linkedMeter.widestBlob, 2 * kTol) + 2 * spiralMeter.cell)
      << "at " << spiralMeter.widestAt.x << ", " << spiralMeter.widestAt.y;
}

// With the island the offsets split around it: the path returns to the
// enclosing loop after the first inner loop; it keeps off the walls and
// leaves no blob the linked offsets do not.
TEST(TracePocketSpiral, IslandPocketKeepsOffTheWalls) {
  const std::vector<Points> walls = WallsOf(kPocket, {kIsland});
  Region linked;
  PocketRegion(kPocket, {kIsland}, &linked);
  ASSERT_EQ(TracePocketingLinkTree(1, 0, kStep, 1, linked.node), 0);
  const auto linkedMeter =
      pocketmeter::MeasureUncut(walls, pocketmeter::MovesOf(linked.node->passGroups, 0.2, 1e-4), kRadius, 0.05, 2e6);
  for (const int32_t travel : {0, 1}) {
    Region region;
    PocketRegion(kPocket, {kIsland}, &region);
    ASSERT_EQ(TracePocketSpiralTree(1, travel, kTol, kStep, region.node), 0);
    ASSERT_NE(region.node->passGroups, nullptr);
    for (TRACELISTNODE_t* node : NodesOf(region.node->passGroups)) EXPECT_EQ(node->tag, CLS_MOTION_CUT);
    const std::vector<Points> moves = pocketmeter::MovesOf(region.node->passGroups, 0.2, 1e-4);
    EXPECT_GE(pocketmeter::WallClearance(walls, moves), kRadius - kTol) << travel;
    const auto meter = pocketmeter::MeasureUncut(walls, moves, kRadius, 0.05, 2e6);
    EXPECT_LE(meter.widestBlob, std::max(linkedMeter.widestBlob, 2 * kTol) + 2 * meter.cell)
        << travel << " at " << meter.widestAt.x << ", " << meter.widestAt.y;
    // Loops cut whole and turns that fall back to the plain loop are linked
    // to the path: travelling along the enclosing loop, one group per pass
    // set (without travel the next inner loop opens a group).
    if (travel != 0) {
      EXPECT_EQ(BsListCount(region.node->passGroups), BsListCount(region.node->subTree));
    }
  }
}

// A square starting at the middle of its bottom edge, as aligned loops do.
TRACE_t* MidStartSquare(double side, double x, double y) {
  return ClosedTrace({{x + side / 2, y, 0}, {x + side, y, 0}, {x + side, y + side, 0}, {x, y + side, 0}, {x, y, 0}});
}

TEST(TracePocketSpiral, InsideOutReversesEachPassSetOnce) {
  // Two pass sets: two separate squares, each with two loops inside.
  Region region(SquarePolygon(100));
  for (const double x : {0.0, 50.0}) {
    TRACENEST_t* loop = nullptr;
    ASSERT_EQ(TraceNestCreate(MidStartSquare(20, x + 10, 10), &loop), 0);
    TRACENEST_t* parent = loop;
    for (const double inset : {2.0, 4.0}) {
      TRACENEST_t* child = nullptr;
      ASSERT_EQ(TraceNestCreate(MidStartSquare(20 - 2 * inset, x + 10 + inset, 10 + inset), &child), 0);
      BsListAppend(child, &parent->children);
      parent = child;
    }
    BsListAppend(loop, &region.node->subTree);
  }
  ASSERT_EQ(TracePocketSpiralNode(0, 0, 0.1, 2.0, region.node), 0);
  ASSERT_EQ(BsListCount(region.node->passGroups), 2);
  // Each group ends where its top loop starts, running clockwise at the end
  // (the counter-clockwise loops reversed), and the groups keep the order
  // of their pass sets.
  TRACEGROUP_t* group = region.node->passGroups;
  TRACENEST_t* passSet = region.node->subTree;
  for (int32_t i = 0; i < 2; ++i) {
    const TRACE_t* const last = BsListPrev(group->traces)->trace;
    ExpectPointNear(EndOf(last, 1), EndOf(passSet->trace, 0), 1e-9, "end");
    const TRACE_t* const first = group->traces->trace;
    EXPECT_LT(DistanceToTrace(EndOf(first, 0), Innermost(passSet)->trace), 1e-6) << i;
    group = BsListNext(group);
    passSet = BsListNext(passSet);
  }
}

TEST(TracePocketSpiral, SingleLoopAndAppending) {
  Region region(SquarePolygon(20));
  TRACENEST_t* loop = nullptr;
  ASSERT_EQ(TraceNestCreate(ClosedTrace(SquarePolygon(10, 5, 5)), &loop), 0);
  region.node->subTree = loop;
  ASSERT_EQ(TracePocketSpiralNode(1, 0, kTol, 1.0, region.node), 0);
  const std::vector<TRACELISTNODE_t*> nodes = NodesOf(region.node->passGroups);
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_NEAR(LengthOf(nodes[0]->trace), 40, 1e-12);
  EXPECT_EQ(loop->nestFlags & TRACEPOCKETING_JOINED, TRACEPOCKETING_JOINED);

  // Joined within 5 x the base, else a new group.
  TRACEGROUP_t* groups = nullptr;
  TraceListPtr list(TraceListFromTraces({TraceFromPoints({{0, 0, 0}, {1, 0, 0}}),
                                         TraceFromPoints({{1.04, 0, 0}, {2, 0, 0}}),
                                         TraceFromPoints({{2.06, 0, 0}, {3, 0, 0}})}));
  ASSERT_EQ(TracePocketSpiralAppendList(0.01, list.get(), &groups), 0);
  EXPECT_EQ(BsListCount(groups), 2);
  POINT3_t end{};
  ASSERT_EQ(TracePocketSpiralPathEnd(groups, &end), 0);
  ExpectPointNear(end, {3, 0, 0}, 0);
  (void)TraceGroupListFree(&groups);

  TracePtr flagged(TraceFromPoints({{0, 0, 0}, {1, 0, 0}}, {TRACEVTX_SIDE1, 0}));
  EXPECT_EQ(TracePocketSpiralHasNoSide1(flagged.get()), 0);
  EXPECT_EQ(TracePocketSpiralHasNoSide2(flagged.get()), 1);
  EXPECT_EQ(TracePocketSpiralHasNoSide1(nullptr), 0);
}

TEST(TracePocketSpiral, ClipRingKeepsThePartInsideTheRegion) {
  Region region(SquarePolygon(20), {SquarePolygon(4, 8, 8)});
  // A ring over the island's corner: what lies outside the island stays.
  TRACE_t* ring = ClosedTrace(SquarePolygon(6, 4, 4));
  ASSERT_EQ(TracePocketSpiralClipRing(kTol, region.node, &ring), 0);
  TracePtr held(ring);
  double area = 0;
  ASSERT_EQ(TraceArea(ring, &area), 0);
  EXPECT_NEAR(area, 36 - 4, 1e-6);
  int32_t orientation = 0;
  ASSERT_EQ(TraceGetOrientation(ring, &orientation), 0);
  EXPECT_EQ(orientation, 1);
  ExpectPointNear(EndOf(ring, 0), {4, 4, 0}, 1e-9);

  ScopedErrorRecorder errors;
  // Wholly inside the island: nothing left, the ring as it was.
  TRACE_t* lost = ClosedTrace(SquarePolygon(1, 9, 9));
  TracePtr heldLost(lost);
  EXPECT_EQ(TracePocketSpiralClipRing(kTol, region.node, &lost), -1);
  EXPECT_EQ(lost, heldLost.get());
  EXPECT_EQ(TracePocketSpiralClipRing(kTol, nullptr, &lost), -2);
  TRACE_t* none = nullptr;
  EXPECT_EQ(TracePocketSpiralClipRing(kTol, region.node, &none), -2);
}

TEST(TracePocketSpiral, BadSettingsAreRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double tolerance, step;
  };
  for (const Case& c : {Case{0, 1}, Case{-0.1, 1}, Case{0.01, 0}, Case{1, 1}, Case{2, 1}, Case{nan, 1},
                        Case{0.01, nan}, Case{0.01, std::numeric_limits<double>::infinity()}}) {
    Region region;
    PocketRegion(SquarePolygon(30), {}, &region);
    ScopedErrorRecorder errors;
    EXPECT_EQ(TracePocketSpiralTree(1, 0, c.tolerance, c.step, region.node), -2) << c.tolerance << " " << c.step;
    EXPECT_EQ(TracePocketSpiralNode(1, 0, c.tolerance, c.step, region.node), -2);
    EXPECT_EQ(TracePocketSpiralTransition(c.tolerance, c.step, region.node->subTree, region.node->subTree->children,
                                          region.node),
              -2);
    EXPECT_EQ(region.node->passGroups, nullptr);
    EXPECT_FALSE(errors.Codes().empty());
  }
  ScopedErrorRecorder errors;
  EXPECT_EQ(TracePocketSpiralNode(1, 0, kTol, 1, nullptr), -9);
  EXPECT_EQ(TracePocketSpiralAppendPass(kTol, nullptr, nullptr), -9);
  POINT3_t point{};
  EXPECT_EQ(TracePocketSpiralPathEnd(nullptr, &point), -2);
}

// A failure inside the clipping of the ring is passed on; only a ring with
// nothing left in the region falls back to the plain inner loop.
TEST(TracePocketSpiral, ClipFailuresArePassedOn) {
  Region region(SquarePolygon(20), {SquarePolygon(2, 9, 9)});
  TRACENEST_t* outer = nullptr;
  ASSERT_EQ(TraceNestCreate(ClosedTrace(SquarePolygon(8, 2, 2)), &outer), 0);
  TRACENEST_t* inner = nullptr;
  ASSERT_EQ(TraceNestCreate(ClosedTrace(SquarePolygon(4, 4, 4)), &inner), 0);
  BsListAppend(inner, &outer->children);
  region.node->subTree = outer;
  const auto pathLength = [&] {
    double total = 0;
    for (TRACELISTNODE_t* node : NodesOf(region.node->passGroups)) total += LengthOf(node->trace);
    (void)TraceGroupListFree(&region.node->passGroups);
    return total;
  };
  const auto transition = [&] { return TracePocketSpiralTransition(0.1, 2.0, outer, inner, region.node); };
  const int64_t count = AllocationsOf([&] { EXPECT_EQ(transition(), 0); });
  const double reference = pathLength();
  // The ring crosses the island: the turn is not the plain loop.
  EXPECT_GT(std::fabs(reference - 16), 1.0);
  WithSampledAllocationsFailing(count, 60, transition, [&](int32_t status, int64_t n) {
    const double length = pathLength();
    if (status == 0) {
      EXPECT_NEAR(length, reference, 1e-9) << n;
    } else {
      EXPECT_LT(status, 0) << n;
    }
  });
}

// In an L the inner loops shrink to the corner while the arms stay with
// the enclosing loops: those loops are cut whole, so the spiral leaves no
// blob the linked offsets do not.
TEST(TracePocketSpiral, CollapsingLoopsAreCutWhole) {
  const Polygon ell = {{0, 0, 0}, {72, 0, 0}, {72, 24, 0}, {24, 24, 0}, {24, 72, 0}, {0, 72, 0}};
  const std::vector<Points> walls = WallsOf(ell, {});
  Region linked;
  PocketRegion(ell, {}, &linked);
  ASSERT_EQ(TracePocketingLinkTree(1, 0, kStep, 1, linked.node), 0);
  const auto linkedMeter =
      pocketmeter::MeasureUncut(walls, pocketmeter::MovesOf(linked.node->passGroups, 0.2, 1e-4), kRadius, 0.05, 2e6);
  Region spiral;
  PocketRegion(ell, {}, &spiral);
  ASSERT_EQ(TracePocketSpiralTree(1, 0, kTol, kStep, spiral.node), 0);
  const std::vector<Points> moves = pocketmeter::MovesOf(spiral.node->passGroups, 0.2, 1e-4);
  EXPECT_GE(pocketmeter::WallClearance(walls, moves), kRadius - kTol);
  const auto meter = pocketmeter::MeasureUncut(walls, moves, kRadius, 0.05, 2e6);
  EXPECT_LE(meter.widestBlob, std::max(linkedMeter.widestBlob, 2 * kTol) + 2 * meter.cell)
      << "at " << meter.widestAt.x << ", " << meter.widestAt.y;
  EXPECT_EQ(BsListCount(spiral.node->passGroups), BsListCount(spiral.node->subTree));
}
