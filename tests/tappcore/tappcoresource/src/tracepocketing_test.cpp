#include "tracepocketing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "alloc_fixture.h"
#include "clsmotion.h"
#include "dropsurface_fixture.h"
#include "error_recorder.h"
#include "letter_outlines.h"
#include "mtool_fixture.h"
#include "offset_fixture.h"
#include "pocket_meter.h"
#include "tahoffset.h"
#include "trace_fixture.h"
#include "tracebuild.h"
#include "traceclosest.h"
#include "tracecross.h"
#include "tracemeasure.h"
#include "tracepocketingcache.h"
#include "vec3.h"
#include "zlevel_fixture.h"

namespace {

constexpr double kTol = 0.01;
using pocketmeter::Points;

MillSpec Flat(double radius) { return MillSpec{MILL_FLAT, 2 * radius, 0, 20, 60, 0, 20}; }

// A region node over a boundary with island nodes; owns traces and payload.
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

// The tool-centre region of a pocket with islands for a flat tool: the
// region offset loops, the counter-clockwise one as boundary, the others as
// islands.
void ToolCentreRegion(const Polygon& pocket, const std::vector<Polygon>& islands, double toolRadius, Region* centre) {
  Region walls(pocket, islands);
  MillHolder tool(Flat(toolRadius));
  TRACELISTNODE_t* loops = nullptr;
  ASSERT_EQ(TahOffsetRegion(TAHOFFSET_INSIDE, 0, kTol, 0, kTol / 10, 0, nullptr, tool.get(), walls.node,
                            walls.node->children, nullptr, &loops),
            0);
  TraceListPtr held(loops);
  std::vector<TRACE_t*> grownIslands;
  (void)TraceListForEach(loops, [&](TRACELISTNODE_t* node) {
    int32_t orientation = 0;
    EXPECT_EQ(TraceGetOrientation(node->trace, &orientation), 0);
    if (orientation == 1 && centre->node == nullptr) {
      EXPECT_EQ(TraceNestCreate(node->trace, &centre->node), 0);
    } else {
      grownIslands.push_back(node->trace);
    }
    node->trace = nullptr;
  });
  ASSERT_NE(centre->node, nullptr);
  for (TRACE_t* island : grownIslands) centre->AddIsland(island);
}

struct LoopRef {
  TRACENEST_t* node;
  TRACENEST_t* parent;
  int32_t depth;
};

// The place of the node in the loops; -1 when it is none of them.
int64_t IndexOf(const std::vector<LoopRef>& loops, const TRACENEST_t* node) {
  for (size_t i = 0; i < loops.size(); ++i) {
    if (loops[i].node == node) return static_cast<int64_t>(i);
  }
  return int64_t{-1};
}

// A letter T island.
Polygon TeePolygon() {
  return {{24.5, 34.5, 0}, {35.5, 34.5, 0}, {35.5, 30.5, 0}, {31.7, 30.5, 0},
          {31.7, 20.3, 0}, {28, 20.3, 0},   {28, 30.5, 0},   {24.5, 30.5, 0}};
}

// Every loop of a forest in pre-order with its parent.
std::vector<LoopRef> LoopsOf(TRACENEST_t* forest) {
  std::vector<LoopRef> loops;
  std::vector<LoopRef> pending;
  const auto pushList = [&](TRACENEST_t* list, TRACENEST_t* parent, int32_t depth) {
    std::vector<TRACENEST_t*> nodes;
    (void)TraceListForEach(list, [&](TRACENEST_t* node) { nodes.push_back(node); });
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) pending.push_back({*it, parent, depth});
  };
  pushList(forest, nullptr, 0);
  while (!pending.empty()) {
    const LoopRef ref = pending.back();
    pending.pop_back();
    loops.push_back(ref);
    pushList(ref.node->children, ref.node, ref.depth + 1);
  }
  return loops;
}

Points Sampled(const TRACE_t* trace, double step = 0.25) { return pocketmeter::PolylineOf(trace, step, 1e-5); }

double DistanceToPolyline(const POINT3_t& point, const Points& line) {
  double best = 1e300;
  for (size_t i = 0; i + 1 < line.size(); ++i) {
    best = std::min(best, pocketmeter::PointSegmentDistance(point, line[i], line[i + 1]));
  }
  return best;
}

// The largest distance from a point of child (farther than away from every
// avoid polyline) to parent: the directed Hausdorff distance off the islands.
double DirectedHausdorff(const TRACE_t* child, const TRACE_t* parent, const std::vector<Points>& avoid,
                         double away) {
  const Points parentLine = Sampled(parent);
  double worst = 0;
  for (const POINT3_t& point : Sampled(child)) {
    bool near = false;
    for (const Points& line : avoid) near = near || DistanceToPolyline(point, line) <= away;
    if (!near) worst = std::max(worst, DistanceToPolyline(point, parentLine));
  }
  return worst;
}

int32_t OrientationOf(const TRACE_t* trace) {
  int32_t orientation = 0;
  EXPECT_EQ(TraceGetOrientation(trace, &orientation), 0);
  return orientation;
}

double LengthOf(const TRACE_t* trace) {
  double length = 0;
  EXPECT_EQ(TraceLength(trace, &length), 0);
  return length;
}

double AreaOf(const TRACE_t* trace) {
  double area = 0;
  EXPECT_EQ(TraceArea(trace, &area), 0);
  return area;
}

struct LoopKey {
  double area, length;
  bool operator<(const LoopKey& other) const { return area < other.area || (area == other.area && length < other.length); }
};

std::vector<LoopKey> KeysOfForest(TRACENEST_t* forest) {
  std::vector<LoopKey> keys;
  for (const LoopRef& ref : LoopsOf(forest)) keys.push_back({AreaOf(ref.node->trace), LengthOf(ref.node->trace)});
  std::sort(keys.begin(), keys.end());
  return keys;
}

struct LinkFacts {
  std::vector<LoopKey> cuts;
  double cutLength = 0;
  double longestLink = 0;
  int32_t links = 0;
  int32_t groups = 0;
  int32_t otherCodes = 0;
};

LinkFacts FactsOfGroups(TRACEGROUP_t* groups) {
  LinkFacts facts;
  (void)TraceListForEach(groups, [&](TRACEGROUP_t* group) {
    ++facts.groups;
    (void)TraceListForEach(group->traces, [&](TRACELISTNODE_t* node) {
      if (node->tag == CLS_MOTION_CUT) {
        facts.cuts.push_back({AreaOf(node->trace), LengthOf(node->trace)});
        facts.cutLength += LengthOf(node->trace);
      } else if (node->tag == CLS_MOTION_CUT_TRANSITION) {
        ++facts.links;
        facts.longestLink = std::max(facts.longestLink, LengthOf(node->trace));
      } else {
        ++facts.otherCodes;
      }
    });
  });
  std::sort(facts.cuts.begin(), facts.cuts.end());
  return facts;
}

void ExpectSameLoops(const std::vector<LoopKey>& before, const std::vector<LoopKey>& after) {
  ASSERT_EQ(before.size(), after.size());
  for (size_t i = 0; i < before.size(); ++i) {
    EXPECT_NEAR(before[i].area, after[i].area, 1e-6) << i;
    EXPECT_NEAR(before[i].length, after[i].length, 1e-6) << i;
  }
}

int32_t Build(TRACENEST_t* region, double step, int32_t reverseMode = 0, int32_t directionFlag = 0,
              int32_t keepIslandLoops = 0, const double* maxSimplify = nullptr) {
  return TracePocketingBuildPassSets(directionFlag, 0, 5, keepIslandLoops, reverseMode, step, kTol, maxSimplify,
                                     nullptr, region, region->children, &region->subTree);
}

std::vector<Points> WallsOf(const Polygon& pocket, const std::vector<Polygon>& islands) {
  std::vector<Points> walls{pocket};
  for (const Polygon& island : islands) walls.push_back(island);
  return walls;
}

const Polygon kPocket = {{0, 0, 0}, {100, 0, 0}, {100, 60, 0}, {0, 60, 0}};
const Polygon kIsland = {{40, 25, 0}, {60, 25, 0}, {60, 35, 0}, {40, 35, 0}};

}  // namespace

// The 100 x 60 pocket with a 20 x 10 island, flat tool r 5, step 4.
TEST(TracePocketing, PocketWithIslandNestsAlignsAndLinks) {
  constexpr double kStep = 4.0, kRadius = 5.0;
  Region region;
  ToolCentreRegion(kPocket, {kIsland}, kRadius, &region);
  const Points grownIsland = Sampled(region.node->children->trace, 0.1);
  ASSERT_EQ(Build(region.node, kStep), 0);
  ASSERT_NE(region.node->subTree, nullptr);
  EXPECT_EQ(OrientationOf(region.node->children->trace), -1);

  const std::vector<LoopRef> loops = LoopsOf(region.node->subTree);
  ASSERT_GT(loops.size(), 5u);
  int32_t alongIsland = 0, leftovers = 0, splits = 0;
  std::vector<Points> moves, cleanup;
  for (const LoopRef& ref : loops) {
    EXPECT_EQ(TraceIsClosedXY(ref.node->trace), 1);
    EXPECT_EQ(OrientationOf(ref.node->trace), 1) << ref.depth;
    if (BsListCount(ref.node->children) > 1) ++splits;
    (void)TraceListForEach(ref.node->cleanupPasses, [&](TRACELISTNODE_t* piece) {
      EXPECT_EQ(piece->tag, -1);
      cleanup.push_back(Sampled(piece->trace, 0.05));
      ++leftovers;
    });
    const Points line = Sampled(ref.node->trace);
    moves.push_back(line);
    int32_t onIsland = 0;
    for (const POINT3_t& point : line) onIsland += DistanceToPolyline(point, grownIsland) < 1e-3 ? 1 : 0;
    if (onIsland > 10) ++alongIsland;
    if (ref.parent != nullptr) {
      EXPECT_LE(DirectedHausdorff(ref.node->trace, ref.parent->trace, {grownIsland}, kStep + kTol), kStep + kTol)
          << "depth " << ref.depth;
    }
  }
  EXPECT_GT(alongIsland, 0);
  EXPECT_GT(leftovers, 0);
  EXPECT_GT(splits, 0);
  EXPECT_GE(pocketmeter::WallClearance(WallsOf(kPocket, {kIsland}), moves), kRadius - kTol);

  ASSERT_EQ(TracePocketingAlignTree(0, 1, region.node), 0);
  const std::vector<LoopKey> before = KeysOfForest(region.node->subTree);
  double lengthBefore = 0;
  for (const LoopKey& key : before) lengthBefore += key.length;
  ASSERT_EQ(TracePocketingLinkTree(1, 0, kStep, 1, region.node), 0);
  for (const LoopRef& ref : loops) EXPECT_EQ(ref.node->trace, nullptr);
  const LinkFacts facts = FactsOfGroups(region.node->passGroups);
  ExpectSameLoops(before, facts.cuts);
  EXPECT_NEAR(facts.cutLength, lengthBefore, 1e-6);
  EXPECT_EQ(facts.otherCodes, 0);
  EXPECT_GT(facts.links, 0);
  EXPECT_LE(facts.longestLink, kStep * std::sqrt(2.0) + 1e-6);

  std::vector<Points> cut = pocketmeter::MovesOf(region.node->passGroups, 0.05, 1e-4);
  EXPECT_GE(pocketmeter::WallClearance(WallsOf(kPocket, {kIsland}), cut), kRadius - kTol);
  // The island pieces no loop follows are left for the clean-up passes:
  // with them the pocket is cleared.
  cut.insert(cut.end(), cleanup.begin(), cleanup.end());
  const pocketmeter::Result meter =
      pocketmeter::MeasureUncut(WallsOf(kPocket, {kIsland}), cut, kRadius, 0.05, 3e6);
  EXPECT_LE(meter.widestBlob, 2 * 0.05) << meter.blobs << " blobs, " << meter.uncutArea << " uncut, widest at "
                                        << meter.widestAt.x << ", " << meter.widestAt.y;
}

// Without islands every loop is exactly one step inside its parent.
TEST(TracePocketing, RectangleGivesChainOfSingleChildrenOneStepApart) {
  Region region(SquarePolygon(10), {});
  // A 10 x 20 rectangle.
  Region rectangle({{0, 0, 0}, {10, 0, 0}, {10, 20, 0}, {0, 20, 0}});
  ASSERT_EQ(Build(rectangle.node, 1.0), 0);
  const std::vector<LoopRef> loops = LoopsOf(rectangle.node->subTree);
  ASSERT_EQ(loops.size(), 5u);
  for (size_t i = 0; i < loops.size(); ++i) {
    EXPECT_EQ(loops[i].depth, static_cast<int32_t>(i));
    EXPECT_LE(BsListCount(loops[i].node->children), 1);
    if (loops[i].parent != nullptr) {
      EXPECT_NEAR(DirectedHausdorff(loops[i].node->trace, loops[i].parent->trace, {}, 0), 1.0, kTol);
    }
  }
}

TEST(TracePocketing, SplittingRegionGivesTwoChildren) {
  Region dumbbell(DumbbellPolygon(10, 2, 6));
  ASSERT_EQ(Build(dumbbell.node, 1.5), 0);
  ASSERT_NE(dumbbell.node->subTree, nullptr);
  EXPECT_EQ(BsListCount(dumbbell.node->subTree->children), 2);
}

// Offsets add up, so the nest read from one diagram of each region is the
// step-by-step nest: the same loops in the same nesting and order, each
// within the tolerance of its step-by-step twin, on regions with islands
// (bridged into the boundary), bowls, sharp inner corners and necks that
// split the loops.
TEST(TracePocketing, OffsetTreeByDiagramMatchesStepByStep) {
  const auto letter = [](size_t index, double scale) {
    const letters::Loop loop = letters::AbeLoops()[index];
    const double x0 = loop.corners[0].x;
    Polygon polygon;
    for (const POINT3_t& p : letters::Densified(loop, 0.5 / scale)) {
      polygon.push_back({(p.x - x0) * scale, p.y * scale, 0});
    }
    polygon.pop_back();
    return polygon;
  };
  const auto island = [&](size_t index, size_t outer, double scale) {
    const double x0 = letters::AbeLoops()[outer].corners[0].x;
    Polygon polygon;
    for (const POINT3_t& p : letters::Densified(letters::AbeLoops()[index], 0.5 / scale)) {
      polygon.push_back({(p.x - x0) * scale, p.y * scale, 0});
    }
    polygon.pop_back();
    return polygon;
  };
  // No gap is a whole number of steps: a loop that just pinches off there
  // may stay one loop in the one nest and part in the other.
  const Polygon tee = TeePolygon();
  struct Case {
    const char* name;
    Polygon boundary;
    std::vector<Polygon> islands;
    double step;
  };
  const std::vector<Case> cases = {
      {"rectangle, round island and a T", SquarePolygon(40), {Reversed(RegularPolygon(64, 8, 14.3, 16.7)), tee}, 2.0},
      {"square, three round islands",
       SquarePolygon(50.3),
       {Reversed(RegularPolygon(48, 7.1, 13.2, 13.5)), Reversed(RegularPolygon(48, 6.8, 37.1, 12.9)),
        Reversed(RegularPolygon(48, 7.3, 13.6, 36.8))},
       1.7},
      {"letter A with its island", letter(0, 3), {island(1, 0, 3)}, 1.0},
      {"letter B with two bowls", letter(2, 3), {island(3, 2, 3), island(4, 2, 3)}, 1.0},
      {"letter E with a neck", letter(5, 3), {}, 0.7},
      {"dumbbell", DumbbellPolygon(16, 3, 8), {}, 1.0},
      {"comb", {{0, 0, 0}, {30, 0, 0}, {30, 20, 0}, {25, 20, 0}, {25, 6.4, 0}, {21, 6.4, 0}, {21, 20, 0},
                {16, 20, 0}, {16, 6.4, 0}, {13, 6.4, 0}, {13, 20, 0}, {0, 20, 0}}, {}, 1.0},
  };
  const double simplify = kTol * 0.1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Region stepwise(c.boundary, c.islands), diagram(c.boundary, c.islands);
    ASSERT_EQ(TracePocketingOffsetTree(0, 0, 3, 1, 0, c.step, kTol, &simplify, nullptr, stepwise.node), 0);
    ASSERT_EQ(TracePocketingOffsetTreeByDiagram(0, 0, 3, 1, 0, c.step, kTol, &simplify, nullptr, diagram.node), 0);
    const std::vector<LoopRef> expected = LoopsOf(stepwise.node->subTree);
    const std::vector<LoopRef> got = LoopsOf(diagram.node->subTree);
    ASSERT_EQ(got.size(), expected.size());
    EXPECT_GT(expected.size(), 4u);
    // The walls: the top loop, the islands bridged into the boundary.
    const Points walls = Sampled(expected[0].node->trace, 5.0);
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(got[i].depth, expected[i].depth);
      EXPECT_EQ(IndexOf(got, got[i].parent), IndexOf(expected, expected[i].parent));
      EXPECT_EQ(got[i].node->nestFlags, expected[i].node->nestFlags);
      // Every vertex carries the side of the top loop, as each offset of a
      // loop hands its side on to the loops it makes.
      EXPECT_EQ(TraceSideFlag(got[i].node->trace), TRACEVTX_SIDE1);
      EXPECT_EQ(TraceSideFlag(expected[i].node->trace), TRACEVTX_SIDE1);
      // The step-by-step loops drift from the exact offsets by up to the
      // tolerance (each step offsets the chords of the step before); these
      // keep the distance of their depth from the top loop.
      const Points a = Sampled(got[i].node->trace, 0.4), b = Sampled(expected[i].node->trace, 0.4);
      double worst = 0, drift = 0;
      for (const POINT3_t& p : a) worst = std::max(worst, DistanceToPolyline(p, b));
      for (const POINT3_t& p : b) worst = std::max(worst, DistanceToPolyline(p, a));
      for (size_t k = 0; got[i].depth > 0 && k < a.size(); k += 3) {
        drift = std::max(drift, std::fabs(DistanceToPolyline(a[k], walls) - got[i].depth * c.step));
      }
      EXPECT_LE(worst, 2 * kTol);
      EXPECT_LE(drift, 0.1 * kTol);
      int32_t turnA = 0, turnB = 0;
      EXPECT_EQ(TraceGetOrientation(got[i].node->trace, &turnA), 0);
      EXPECT_EQ(TraceGetOrientation(expected[i].node->trace, &turnB), 0);
      EXPECT_EQ(turnA, turnB);
    }
  }
}

// The loops read from a diagram write the flat arcs round the islands'
// corners as few chords: every vertex and every chord's middle keeps the
// distance of its depth from the walls within the simplification tolerance
// and a quarter of it (the chords' share). Tool-centre regions of pockets
// with islands, as the pocket pattern hands them.
TEST(TracePocketing, OffsetTreeByDiagramLoopsKeepTheirStepDistance) {
  struct Case {
    const char* name;
    Polygon pocket;
    std::vector<Polygon> islands;
    double step;
  };
  const std::vector<Case> cases = {
      {"three round islands and a T",
       SquarePolygon(60),
       {Reversed(RegularPolygon(90, 6, 15, 15)), Reversed(RegularPolygon(90, 6, 45, 15)),
        Reversed(RegularPolygon(90, 6, 15, 45)), TeePolygon()},
       2.0},
      {"a heptagon island", SquarePolygon(40), {Reversed(RegularPolygon(7, 8, 20, 20))}, 1.3},
  };
  const double simplify = kTol * 0.1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Region diagram;
    ToolCentreRegion(c.pocket, c.islands, 3, &diagram);
    ASSERT_EQ(TracePocketingOffsetTreeByDiagram(0, 0, 3, 1, 0, c.step, kTol, &simplify, nullptr, diagram.node), 0);
    const std::vector<LoopRef> loops = LoopsOf(diagram.node->subTree);
    ASSERT_GT(loops.size(), 4u);
    const Points walls = Sampled(loops[0].node->trace, 5.0);
    double worst = 0;
    for (const LoopRef& ref : loops) {
      if (ref.depth == 0) continue;
      const std::vector<POINT3_t> points = TracePositions(ref.node->trace);
      for (size_t k = 0; k + 1 < points.size(); ++k) {
        const POINT3_t middle{(points[k].x + points[k + 1].x) / 2, (points[k].y + points[k + 1].y) / 2, 0};
        for (const POINT3_t& point : {points[k], middle}) {
          worst = std::max(worst, std::fabs(DistanceToPolyline(point, walls) - ref.depth * c.step));
        }
      }
    }
    EXPECT_LE(worst, 1.25 * simplify);
  }
}

// The key of a child point by measuring every segment of the parent (the
// first of equally near ones): the segment's start or end vertex (the last
// segment's end is vertex 0) where the nearest point is there, else the
// segment count plus the segment.
double BruteForceSiteKey(const std::vector<POINT3_t>& parent, const POINT3_t& point) {
  const size_t segments = parent.size() - 1;
  double best = DBL_MAX, bestU = 0;
  size_t nearest = segments;
  for (size_t i = 0; i < segments; ++i) {
    const POINT3_t& a = parent[i];
    const POINT3_t& b = parent[i + 1];
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double length2 = dx * dx + dy * dy;
    const double u = std::clamp(length2 > 0 ? ((point.x - a.x) * dx + (point.y - a.y) * dy) / length2 : 0.0, 0.0, 1.0);
    const double ex = a.x + u * dx - point.x, ey = a.y + u * dy - point.y;
    if (ex * ex + ey * ey < best) {
      best = ex * ex + ey * ey;
      bestU = u;
      nearest = i;
    }
  }
  if (bestU <= 1e-9) return static_cast<double>(nearest);
  if (bestU >= 1 - 1e-9) return static_cast<double>((nearest + 1) % segments);
  return static_cast<double>(segments + nearest);
}

// A child's key by brute force: the least site key of its vertices and of
// its segments' middles.
double BruteForceChildKey(const std::vector<POINT3_t>& parent, const std::vector<POINT3_t>& points) {
  double key = DBL_MAX;
  for (size_t k = 0; k < points.size(); ++k) {
    key = std::min(key, BruteForceSiteKey(parent, points[k]));
    if (k + 1 < points.size()) {
      const POINT3_t middle{(points[k].x + points[k + 1].x) / 2, (points[k].y + points[k + 1].y) / 2, 0};
      key = std::min(key, BruteForceSiteKey(parent, middle));
    }
  }
  return key;
}

// A child's key from the site index against measuring every parent segment
// for every vertex and segment middle. The children follow a wavy parent
// against its order at several distances, so their keys fall as they go and
// most runs of points are passed over by the least keys of the cells within
// reach; some cross the parent's first vertex (key 0), some run across the
// middle, far from every segment.
TEST(TracePocketing, ChildKeysMatchMeasuringEveryParentSegment) {
  constexpr double kPi = 3.14159265358979323846;
  constexpr int32_t kParentVertices = 400;
  Polygon wavy;
  for (int32_t i = 0; i < kParentVertices; ++i) {
    const double a = 2 * kPi * i / kParentVertices;
    const double r = 40 + 4 * std::sin(12 * a);
    wavy.push_back({50 + r * std::cos(a), 50 + r * std::sin(a), 0});
  }
  ScopedTraces traces;
  const TRACE_t* parent = traces.Add(ClosedTrace(wavy));
  const std::vector<POINT3_t> sites = TracePositions(parent);
  struct Case {
    int32_t start, length;
    double inset;
  };
  const std::vector<Case> cases = {{399, 150, 0.4}, {120, 60, 2.0}, {30, 80, 5.5}, {250, 200, 1.2},
                                   {10, 30, 0.05}, {330, 300, 3.0}, {200, 12, 20.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    std::vector<POINT3_t> points;
    for (int32_t k = 0; k < c.length; ++k) {
      const POINT3_t& p = wavy[static_cast<size_t>((c.start - k + kParentVertices) % kParentVertices)];
      const double r = std::hypot(p.x - 50, p.y - 50);
      const double scale = (r - c.inset - 0.3 * std::sin(0.7 * k)) / r;
      points.push_back({50 + (p.x - 50) * scale, 50 + (p.y - 50) * scale, 0});
    }
    const TRACE_t* child = traces.Add(TraceFromPoints(points));
    EXPECT_EQ(BruteForceChildKey(sites, points), TracePocketingChildKey(parent, child));
  }
}

// A loop splits into loops listed by the least key of their vertices and
// segment middles against the parent (for parents of many segments): combs
// started at different corners and pocket regions like the benchmark's,
// turned, among them children keyed at the parent's first vertex (key 0).
TEST(TracePocketing, OffsetTreeByDiagramListsSplitLoopsByTheirNearestParentSites) {
  constexpr double kPi = 3.14159265358979323846;
  const auto turned = [&](const Polygon& polygon, double degrees) {
    const double c = std::cos(degrees * kPi / 180), s = std::sin(degrees * kPi / 180);
    Polygon out;
    for (const POINT3_t& p : polygon) out.push_back({c * p.x - s * p.y, s * p.x + c * p.y, 0});
    return out;
  };
  // A comb whose thin back splits the loops into its teeth, started at
  // corners that bring the parent's first vertex beside a tooth.
  Polygon comb = {{0, 0, 0}};
  for (int32_t tooth = 8; tooth >= 0; --tooth) {
    const double x = 11.0 * tooth;
    if (tooth == 8) comb.push_back({x + 8, 0, 0});
    comb.push_back({x + 8, 20, 0});
    comb.push_back({x, 20, 0});
    if (tooth > 0) {
      comb.push_back({x, 3, 0});
      comb.push_back({x - 3, 3, 0});
    }
  }
  const std::vector<size_t> shifts = {0, 8, 9, 17};
  std::vector<Region> regions(shifts.size() + 1);
  for (size_t k = 0; k < shifts.size(); ++k) {
    const auto at = comb.begin() + static_cast<std::ptrdiff_t>(shifts[k]);
    Polygon started(at, comb.end());
    started.insert(started.end(), comb.begin(), at);
    ASSERT_EQ(TraceNestCreate(ClosedTrace(turned(started, 17.0 * static_cast<double>(shifts[k]))), &regions[k].node),
              0);
  }
  const std::vector<Polygon> islands = {Reversed(RegularPolygon(90, 6, 15, 15)),
                                        Reversed(RegularPolygon(90, 6, 45, 15)),
                                        Reversed(RegularPolygon(90, 6, 15, 45)), TeePolygon()};
  std::vector<Polygon> turnedIslands;
  for (const Polygon& island : islands) turnedIslands.push_back(turned(island, 113.0));
  ToolCentreRegion(turned(SquarePolygon(60), 113.0), turnedIslands, 3, &regions.back());
  const double simplify = kTol * 0.1;
  int32_t parentsChecked = 0, firstVertexKeys = 0;
  for (size_t r = 0; r < regions.size(); ++r) {
    SCOPED_TRACE(r);
    ASSERT_EQ(TracePocketingOffsetTreeByDiagram(0, 0, 3, 1, 0, 1.3, kTol, &simplify, nullptr, regions[r].node), 0);
    for (const LoopRef& ref : LoopsOf(regions[r].node->subTree)) {
      const std::vector<POINT3_t> parent = TracePositions(ref.node->trace);
      if (BsListCount(ref.node->children) < 2 || parent.size() <= 49) continue;
      ++parentsChecked;
      std::vector<double> keys;
      (void)TraceListForEach(ref.node->children, [&](TRACENEST_t* child) {
        const std::vector<POINT3_t> points = TracePositions(child->trace);
        const double key = BruteForceChildKey(parent, points);
        keys.push_back(key);
        if (key == 0) ++firstVertexKeys;
      });
      EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << ::testing::PrintToString(keys);
    }
  }
  EXPECT_EQ(parentsChecked, 5);
  EXPECT_GT(firstVertexKeys, 0);
}

// Loops below the first step are read from the diagram without the offset's
// distance filter, which kept a loop only when its nearest vertex lies one
// step from the parent loop within the tolerance: every such loop meets it.
// Regions whose loops split at necks and wind round islands, so that a loop
// handed to a sibling, or read at another step, shows.
TEST(TracePocketing, OffsetTreeByDiagramLoopsLieOneStepFromTheirParents) {
  struct Case {
    const char* name;
    Polygon boundary;
    std::vector<Polygon> islands;
    double step;
  };
  const std::vector<Case> cases = {
      {"three round islands and a T",
       SquarePolygon(60),
       {Reversed(RegularPolygon(90, 6, 15, 15)), Reversed(RegularPolygon(90, 6, 45, 15)),
        Reversed(RegularPolygon(90, 6, 15, 45)), TeePolygon()},
       2.0},
      {"dumbbell", DumbbellPolygon(16, 3, 8), {}, 1.0},
      {"comb", {{0, 0, 0}, {30, 0, 0}, {30, 20, 0}, {25, 20, 0}, {25, 6.4, 0}, {21, 6.4, 0}, {21, 20, 0},
                {16, 20, 0}, {16, 6.4, 0}, {13, 6.4, 0}, {13, 20, 0}, {0, 20, 0}}, {}, 1.0},
  };
  const double simplify = kTol * 0.1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Region diagram;
    ToolCentreRegion(c.boundary, c.islands, 0.5, &diagram);
    ASSERT_EQ(TracePocketingOffsetTreeByDiagram(0, 0, 3, 0, 0, c.step, kTol, &simplify, nullptr, diagram.node), 0);
    int32_t checked = 0;
    double worst = 0;
    for (const LoopRef& ref : LoopsOf(diagram.node->subTree)) {
      if (ref.depth < 2) continue;
      ++checked;
      const std::vector<POINT3_t> parent = TracePositions(ref.parent->trace);
      double nearest = 1e300;
      for (const POINT3_t& point : TracePositions(ref.node->trace)) {
        nearest = std::min(nearest, DistanceToPolyline(point, parent));
      }
      worst = std::max(worst, std::fabs(nearest - c.step));
    }
    EXPECT_GT(checked, 3);
    EXPECT_LE(worst, kTol);
  }
}

// The nests a pocket's levels read through the cache are those a fresh
// diagram gives at each level, record for record, nesting and order alike;
// the cache serves every level after the first of a region.
TEST(TracePocketing, OffsetTreeReusingMatchesByDiagramAtEveryLevel) {
  const auto atHeight = [](Polygon polygon, double z) {
    for (POINT3_t& p : polygon) p.z = z;
    return polygon;
  };
  const auto sameRecords = [](const TRACE_t* a, const TRACE_t* b) {
    if (RingCount(a) != RingCount(b)) return false;
    std::vector<TRACEVERTEX_t> va, vb;
    TraceForEachVertex(a, [&](const TRACEVERTEX_t& v) { va.push_back(v); });
    TraceForEachVertex(b, [&](const TRACEVERTEX_t& v) { vb.push_back(v); });
    for (size_t i = 0; i < va.size(); ++i) {
      const TRACEVERTEX_t &p = va[i], &q = vb[i];
      const double fp[] = {p.x, p.y, p.z, p.pointA.x, p.pointA.y, p.pointA.z, p.pointB.x, p.pointB.y, p.pointB.z};
      const double fq[] = {q.x, q.y, q.z, q.pointA.x, q.pointA.y, q.pointA.z, q.pointB.x, q.pointB.y, q.pointB.z};
      if (std::memcmp(fp, fq, sizeof fp) != 0 || p.flags != q.flags || p.marker != q.marker) return false;
    }
    return true;
  };
  const Polygon tee = TeePolygon();
  struct Case {
    const char* name;
    Polygon boundary;
    std::vector<Polygon> islands;
    double step;
    int32_t directionFlag;
    bool simplify;
  };
  const std::vector<Case> cases = {
      {"rectangle, round island and a T",
       SquarePolygon(40),
       {Reversed(RegularPolygon(64, 8, 14.3, 16.7)), tee},
       2.0,
       0,
       true},
      {"dumbbell, reversed, not simplified", DumbbellPolygon(16, 3, 8), {}, 1.0, 1, false},
  };
  // Levels from the top down, then one again: a height never seen and one
  // that was.
  const double heights[] = {15.0, 10.0, 0.0, -2.5, 10.0};
  const double simplify = kTol * 0.1;
  TRACEPOCKETINGCACHE_t* cache = nullptr;
  ASSERT_EQ(TracePocketingCacheCreate(&cache), 0);
  const std::unique_ptr<TRACEPOCKETINGCACHE_t*, void (*)(TRACEPOCKETINGCACHE_t**)> holder(
      &cache, [](TRACEPOCKETINGCACHE_t** c) { (void)TracePocketingCacheFree(c); });
  int32_t levels = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const double z : heights) {
      SCOPED_TRACE(z);
      std::vector<Polygon> islands;
      for (const Polygon& island : c.islands) islands.push_back(atHeight(island, z));
      Region fresh(atHeight(c.boundary, z), islands), reused(atHeight(c.boundary, z), islands);
      const double* maxSimplify = c.simplify ? &simplify : nullptr;
      ASSERT_EQ(TracePocketingOffsetTreeByDiagram(c.directionFlag, 0, 3, 1, 0, c.step, kTol, maxSimplify, nullptr,
                                                  fresh.node),
                0);
      ASSERT_EQ(TracePocketingOffsetTreeReusing(cache, c.directionFlag, 0, 3, 1, 0, c.step, kTol, maxSimplify, nullptr,
                                                reused.node),
                0);
      ++levels;
      const std::vector<LoopRef> expected = LoopsOf(fresh.node->subTree);
      const std::vector<LoopRef> got = LoopsOf(reused.node->subTree);
      ASSERT_EQ(got.size(), expected.size());
      EXPECT_GT(expected.size(), 4u);
      for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].depth, expected[i].depth);
        EXPECT_EQ(IndexOf(got, got[i].parent), IndexOf(expected, expected[i].parent));
        EXPECT_EQ(got[i].node->nestFlags, expected[i].node->nestFlags);
        EXPECT_TRUE(sameRecords(got[i].node->trace, expected[i].node->trace));
        EXPECT_EQ(TraceNodeVertex(got[i].node->trace->first)->z, z);
      }
    }
    // The first level of each region builds its diagram, the others copy.
    EXPECT_EQ(TracePocketingCacheHits(cache), levels - static_cast<int32_t>(&c - cases.data()) - 1);
  }
}

TEST(TracePocketing, OrientationsAfterTheCall) {
  // A clockwise boundary comes back clockwise; a counter-clockwise island
  // is turned clockwise for good.
  Region region(Reversed(SquarePolygon(30)), {SquarePolygon(4, 13, 13)});
  ASSERT_EQ(Build(region.node, 2.0), 0);
  EXPECT_EQ(OrientationOf(region.node->trace), -1);
  EXPECT_EQ(OrientationOf(region.node->children->trace), -1);
  ASSERT_NE(region.node->subTree, nullptr);
  EXPECT_EQ(OrientationOf(region.node->subTree->trace), 1);

  struct Case {
    int32_t reverseMode, directionFlag;
    int32_t depth0, depth1;
  };
  for (const Case& c : {Case{0, 0, 1, 1}, Case{1, 0, -1, -1}, Case{2, 0, 1, -1}, Case{2, 1, -1, 1}, Case{0, 1, -1, -1}}) {
    Region square(SquarePolygon(20));
    ASSERT_EQ(Build(square.node, 2.0, c.reverseMode, c.directionFlag), 0);
    ASSERT_NE(square.node->subTree->children, nullptr);
    EXPECT_EQ(OrientationOf(square.node->subTree->trace), c.depth0) << c.reverseMode << c.directionFlag;
    EXPECT_EQ(OrientationOf(square.node->subTree->children->trace), c.depth1) << c.reverseMode << c.directionFlag;
  }
}

TEST(TracePocketing, IslandLoopsFollowTheTopLevel) {
  Region region(SquarePolygon(30), {SquarePolygon(4, 13, 13)});
  ASSERT_EQ(Build(region.node, 2.0, 0, 0, 1), 0);
  ASSERT_EQ(BsListCount(region.node->subTree), 2);
  TRACENEST_t* const islandLoop = BsListNext(region.node->subTree);
  EXPECT_EQ(islandLoop->nestFlags & TRACEPOCKETING_START_FIXED, TRACEPOCKETING_START_FIXED);
  EXPECT_NE(islandLoop->trace, region.node->children->trace);
  EXPECT_NEAR(AreaOf(islandLoop->trace), 16.0, 1e-9);
  EXPECT_EQ(TraceAllVerticesFlag(islandLoop->trace, TRACEVTX_SIDE1), 1);
}

TEST(TracePocketing, BadInput) {
  Region square(SquarePolygon(20));
  ScopedErrorRecorder errors;
  TRACENEST_t* passSets = nullptr;
  EXPECT_EQ(TracePocketingBuildPassSets(0, 0, 5, 0, 0, 1, kTol, nullptr, nullptr, nullptr, nullptr, &passSets), -2);
  // Any positive step offsets: a tiny one would nest millions of levels.
  for (double step : {0.0, 1e-9, 9e-7, -1.0}) {
    EXPECT_EQ(Build(square.node, step), -2) << step;
    EXPECT_EQ(square.node->subTree, nullptr);
    ARRAY_t* crossings = nullptr;
    ASSERT_EQ(ArrayCreate(sizeof(TRACECROSS_t), 10, 10, &crossings), 0);
    TRACELISTNODE_t* islands = nullptr;
    EXPECT_EQ(TracePocketingOffsetNest(0, 0, 5, 0, step, kTol, nullptr, nullptr, crossings, &islands, square.node),
              -2);
    ArrayFree(crossings);
    EXPECT_EQ(TracePocketingOffsetTree(0, 0, 5, 0, 0, step, kTol, nullptr, nullptr, square.node), 0);
    EXPECT_EQ(square.node->subTree, nullptr);
  }
  EXPECT_FALSE(errors.Codes().empty());
  // A boundary of no area worth pocketing gives no pass set.
  Region tiny(SquarePolygon(1e-4));
  EXPECT_EQ(Build(tiny.node, 1.0), 0);
  EXPECT_EQ(tiny.node->subTree, nullptr);
  // Linking and queries.
  POINT3_t current{};
  int32_t state = 1;
  TRACEGROUP_t* groups = nullptr;
  EXPECT_EQ(TracePocketingLinkPassSet(1, 0, nullptr, nullptr, 1, &current, &state, &groups), -9);
  EXPECT_EQ(TracePocketingLinkPassSetAlt(1, 0, nullptr, 1, &current, &state, &groups), -9);
  EXPECT_EQ(TracePocketingLinkNode(1, 0, 1, 1, nullptr), -9);
  EXPECT_EQ(TracePocketingLastEnd(nullptr, &current), -2);
  EXPECT_EQ(TracePocketingAddPass(1, CLS_MOTION_CUT, nullptr, &current, &groups), -2);
  EXPECT_EQ(TracePocketingNearestSegmentMid(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(TracePocketingMergeIslands(nullptr, nullptr, nullptr), -9);
}

TEST(TracePocketing, OffsetTreeBridgesIslandsAndWalksInnerRegions) {
  Region region(SquarePolygon(40), {SquarePolygon(10, 15, 15)});
  // A region inside the island.
  TRACENEST_t* inner = nullptr;
  ASSERT_EQ(TraceNestCreate(ClosedTrace(SquarePolygon(6, 17, 17)), &inner), 0);
  BsListAppend(inner, &region.node->children->children);
  ASSERT_EQ(TracePocketingOffsetTree(0, 0, 5, 0, 0, 2.0, kTol, nullptr, nullptr, region.node), 0);
  ASSERT_NE(region.node->subTree, nullptr);
  ASSERT_NE(inner->subTree, nullptr);
  // The bridged boundary is one loop holding the island's outline.
  EXPECT_EQ(BsListCount(region.node->subTree), 1);
  EXPECT_NEAR(AreaOf(region.node->subTree->trace), 1600 - 100, 0.1);
  EXPECT_NEAR(AreaOf(inner->subTree->trace), 36, 1e-9);
}

TEST(TracePocketing, MergeIslandsAndBridgeQuad) {
  Region region(SquarePolygon(40), {SquarePolygon(10, 15, 15), SquarePolygon(4, 30, 30)});
  TRACENEST_t* merged = nullptr;
  ASSERT_EQ(TracePocketingMergeIslands(region.node, region.node->children, &merged), 0);
  ASSERT_NE(merged, nullptr);
  EXPECT_EQ(TraceIsClosed(merged->trace), 1);
  EXPECT_EQ(OrientationOf(merged->trace), 1);
  EXPECT_NEAR(AreaOf(merged->trace), 1600 - 100 - 16, 0.1);
  (void)TraceNestListFree(&merged);
  (void)TraceListForEach(region.node->children, [](TRACENEST_t* island) { EXPECT_EQ(OrientationOf(island->trace), -1); });

  const POINT3_t a{0, 0, 0}, b{10, 0, 0};
  TRACELISTNODE_t* quad = nullptr;
  ASSERT_EQ(TracePocketingBridgeQuad(0.5, &a, &b, &quad), 0);
  TraceListPtr held(quad);
  EXPECT_EQ(RingCount(quad->trace), 5);
  EXPECT_EQ(OrientationOf(quad->trace), -1);
  EXPECT_NEAR(AreaOf(quad->trace), 11 * 1.0, 1e-12);
  BOX_t box{};
  TraceGetBox(quad->trace, &box);
  EXPECT_NEAR(box.minX, -0.5, 1e-12);
  EXPECT_NEAR(box.maxX, 10.5, 1e-12);
  EXPECT_NEAR(box.maxY, 0.5, 1e-12);
  ScopedErrorRecorder errors;
  const POINT3_t close{0.2, 0, 0};
  TRACELISTNODE_t* none = nullptr;
  EXPECT_EQ(TracePocketingBridgeQuad(0.5, &a, &close, &none), -2);
  EXPECT_EQ(none, nullptr);
}

TEST(TracePocketing, MergeIslandsBridgesEachIslandToItsNearestLoop) {
  // Island A lies 4 from B and 20 from the wall, B 8 from the wall and far
  // from C, C 10 from the wall: the bridges run A-B, B-wall and C-wall.
  const Polygon b{{34, 8, 0}, {44, 8, 0}, {44, 50, 0}, {34, 50, 0}};
  Region region(SquarePolygon(100), {SquarePolygon(10, 20, 40), b, SquarePolygon(10, 80, 80)});
  TRACENEST_t* merged = nullptr;
  ASSERT_EQ(TracePocketingMergeIslands(region.node, region.node->children, &merged), 0);
  // The loops' lengths (584) and each bridge twice, as thin as it is.
  EXPECT_NEAR(LengthOf(merged->trace), 584 + 2 * (4 + 8 + 10), 0.1);
  EXPECT_NEAR(AreaOf(merged->trace), 10000 - 100 - 420 - 100, 0.1);
  (void)TraceNestListFree(&merged);
}

TEST(TracePocketing, KeepOutsideDropsTracesInsideRegions) {
  TraceListPtr regions(TraceListFromTraces({ClosedTrace(SquarePolygon(10)), ClosedTrace(SquarePolygon(2, 4, 4))}));
  TRACELISTNODE_t* list = TraceListFromTraces({
      TraceFromPoints({{1, 1, 0}, {3, 1, 0}}),        // in material
      TraceFromPoints({{4.5, 5, 0}, {5.5, 5, 0}}),    // in the hole
      TraceFromPoints({{12, 1, 0}, {15, 1, 0}}),      // outside
      TraceFromPoints({{20, 1, 0}, {20, 1.00001, 0}}),  // tiny
  });
  ASSERT_EQ(TracePocketingKeepOutside(kTol, regions.get(), &list), 0);
  TraceListPtr kept(list);
  ASSERT_EQ(TraceListCount(list), 2);
  EXPECT_NEAR(TracePositions(list->trace)[0].x, 4.5, 0);
  EXPECT_NEAR(TracePositions(BsListNext(list)->trace)[0].x, 12, 0);
}

namespace {

// Two nested loops as a pass set: outer square 0..4, inner 1..3 (a step of 1).
struct NestedSquares {
  TRACENEST_t* top = nullptr;
  TRACENEST_t* inner = nullptr;
  NestedSquares(const Polygon& outer, const Polygon& innerLoop) {
    EXPECT_EQ(TraceNestCreate(ClosedTrace(outer), &top), 0);
    EXPECT_EQ(TraceNestCreate(ClosedTrace(innerLoop), &inner), 0);
    BsListAppend(inner, &top->children);
  }
  ~NestedSquares() { (void)TraceNestListFree(&top); }
};

}  // namespace

TEST(TracePocketing, OutsideInLinksNearLoopsAndRestartsFromTheParent) {
  struct Case {
    const char* what;
    Polygon inner;  // started where the gap asks
    int32_t mode3D;
    int32_t groups, links;
  };
  const Case cases[] = {
      // The outer loop ends at (0, 0); the inner starts at (1, 1): sqrt(2) away.
      {"diagonal gap", SquarePolygon(2, 1, 1), 0, 1, 1},
      // Starting at (3, 1): farther than the limit, but 1 from the outer loop.
      {"restart from parent", Rotated(SquarePolygon(2, 1, 1), 1), 0, 2, 1},
      // In 3D only gaps up to 1e-6 link straight.
      {"3D", SquarePolygon(2, 1, 1), 1, 2, 1},
  };
  for (const Case& c : cases) {
    NestedSquares squares(SquarePolygon(4), c.inner);
    TRACEGROUP_t* groups = nullptr;
    POINT3_t current{};
    int32_t state = 1;
    ASSERT_EQ(TracePocketingLinkPassSet(1, c.mode3D, squares.top, nullptr, 1.0, &current, &state, &groups), 0)
        << c.what;
    const LinkFacts facts = FactsOfGroups(groups);
    EXPECT_EQ(facts.groups, c.groups) << c.what;
    EXPECT_EQ(facts.links, c.links) << c.what;
    EXPECT_EQ(facts.cuts.size(), 2u) << c.what;
    EXPECT_LE(facts.longestLink, std::sqrt(2.0) + 1e-6) << c.what;
    EXPECT_EQ(squares.top->trace, nullptr);
    EXPECT_EQ(squares.inner->trace, nullptr);
    POINT3_t end{};
    ASSERT_EQ(TracePocketingLastEnd(groups, &end), 0);
    ExpectPointNear(end, c.inner[0], 1e-12, c.what);
    // Linking again appends nothing.
    state = 0;
    ASSERT_EQ(TracePocketingLinkPassSet(1, c.mode3D, squares.top, nullptr, 1.0, &current, &state, &groups), 0);
    EXPECT_EQ(FactsOfGroups(groups).cuts.size(), 2u);
    (void)TraceGroupListFree(&groups);
  }
}

TEST(TracePocketing, InsideOutCutsInnerLoopsFirst) {
  NestedSquares squares(SquarePolygon(4), SquarePolygon(2, 1, 1));
  TRACEGROUP_t* groups = nullptr;
  POINT3_t current{};
  int32_t state = 1;
  ASSERT_EQ(TracePocketingLinkPassSetAlt(1, 0, squares.top, 1.0, &current, &state, &groups), 0);
  ASSERT_NE(groups, nullptr);
  // Inner square, then the link from its end (1, 1) to (0, 0), then the outer.
  ASSERT_EQ(TraceListCount(groups->traces), 3);
  EXPECT_NEAR(AreaOf(groups->traces->trace), 4, 1e-12);
  EXPECT_EQ(BsListNext(groups->traces)->tag, CLS_MOTION_CUT_TRANSITION);
  EXPECT_NEAR(AreaOf(BsListPrev(groups->traces)->trace), 16, 1e-12);
  EXPECT_EQ(state, 1);
  ASSERT_EQ(TracePocketingLinkPassSetAlt(1, 0, squares.top, 1.0, &current, &state, &groups), 0);
  EXPECT_EQ(TraceListCount(groups->traces), 3);
  (void)TraceGroupListFree(&groups);
}

TEST(TracePocketing, EveryPassSetStartsAGroup) {
  Region region(SquarePolygon(4));
  for (int32_t i = 0; i < 2; ++i) {
    TRACENEST_t* passSet = nullptr;
    ASSERT_EQ(TraceNestCreate(ClosedTrace(SquarePolygon(4)), &passSet), 0);
    BsListAppend(passSet, &region.node->subTree);
  }
  ASSERT_EQ(TracePocketingLinkNode(1, 0, 1.0, 1, region.node), 0);
  EXPECT_EQ(FactsOfGroups(region.node->passGroups).groups, 2);
}

TEST(TracePocketing, AlignStartsLineUpNestedLoops) {
  // One loop without anchor stays; with an anchor it starts at the middle of
  // its segment nearest to it (the first of equally near ones).
  Region region(SquarePolygon(10));
  TRACENEST_t* passSet = nullptr;
  ASSERT_EQ(TraceNestCreate(ClosedTrace(SquarePolygon(2, 4, 4)), &passSet), 0);
  BsListAppend(passSet, &region.node->subTree);
  ASSERT_EQ(TracePocketingAlignTree(0, 1, region.node), 0);
  ExpectPointNear(TracePositions(passSet->trace)[0], {4, 4, 0}, 0);
  TRACENEST_t* anchor = nullptr;
  ASSERT_EQ(TraceNestCreate(ClosedTrace(SquarePolygon(10)), &anchor), 0);
  ASSERT_EQ(TracePocketingAlignNode(1, region.node, anchor), 0);
  ExpectPointNear(TracePositions(passSet->trace)[0], {5, 4, 0}, 1e-12);
  // An open anchor stops the branch.
  TRACENEST_t* open = nullptr;
  ASSERT_EQ(TraceNestCreate(TraceFromPoints({{0, 0, 0}, {10, 0, 0}}), &open), 0);
  ASSERT_EQ(TracePocketingAlignNode(1, region.node, open), 0);
  ExpectPointNear(TracePositions(passSet->trace)[0], {5, 4, 0}, 1e-12);
  (void)TraceNestListFree(&anchor);
  (void)TraceNestListFree(&open);

  // A loop with two children starts near its first child's start (outside-in)
  // or its last child's (inside-out).
  for (int32_t outsideIn : {1, 0}) {
    TRACENEST_t* top = nullptr;
    ASSERT_EQ(TraceNestCreate(ClosedTrace({{0, 0, 0}, {20, 0, 0}, {20, 10, 0}, {0, 10, 0}}), &top), 0);
    for (double x : {1.0, 11.0}) {
      TRACENEST_t* child = nullptr;
      ASSERT_EQ(TraceNestCreate(ClosedTrace(SquarePolygon(8, x, 1)), &child), 0);
      BsListAppend(child, &top->children);
    }
    ASSERT_EQ(TracePocketingAlignStarts(0, outsideIn, nullptr, nullptr, top), 0);
    const TRACENEST_t* chosen = outsideIn != 0 ? top->children : BsListPrev(top->children);
    const POINT3_t childStart = TracePositions(chosen->trace)[0];
    const POINT3_t topStart = TracePositions(top->trace)[0];
    // The children start at the middle of their lower edge, nearest the top loop.
    EXPECT_NEAR(childStart.y, 1, 1e-12);
    EXPECT_NEAR(Vec3DistanceXY(childStart, topStart), 1, 1e-9) << outsideIn;
    (void)TraceNestListFree(&top);
  }
}

TEST(TracePocketing, AlignStartsOnALongAnchorAsOnTheWholeLoop) {
  // A wavy top loop of lines and arcs, long enough to be searched by parts,
  // and small loops inside it: each starts at the middle of its segment
  // nearest the top loop, that is where the whole-loop search puts it
  // (inside-out, the top loop restarts only after its last child).
  constexpr double kPi = 3.14159265358979323846;
  constexpr int32_t kCorners = 120;
  std::vector<POINT3_t> points;
  std::vector<int32_t> flags;
  auto at = [](double a, double r) { return POINT3_t{r * std::cos(a), r * std::sin(a), 0.0}; };
  for (int32_t i = 0; i <= kCorners; ++i) {
    const double a = 2.0 * kPi * i / kCorners;
    points.push_back(at(a, 40.0 + 3.0 * std::sin(7.0 * a)));
    flags.push_back(0);
    if (i < kCorners && i % 2 == 1) {
      const double m = 2.0 * kPi * (i + 0.5) / kCorners;
      points.push_back(at(m, 40.5 + 3.0 * std::sin(7.0 * m)));
      flags.push_back(TRACEVTX_ARC_INTERIOR);
    }
  }
  points.back() = points.front();
  struct Case {
    POINT3_t centre;
    double radius;
  };
  // Loops near every part of the top loop, and one in the middle.
  std::vector<Case> cases{{{0, 0, 0}, 3.0}};
  for (int32_t k = 0; k < 9; ++k) cases.push_back({at(2.0 * kPi * k / 9 + 0.2, 31.0), 2.0 + 0.2 * k});
  TRACENEST_t* top = nullptr;
  ASSERT_EQ(TraceNestCreate(TraceFromPoints(points, flags), &top), 0);
  std::vector<POINT3_t> expected;
  for (const Case& c : cases) {
    std::vector<POINT3_t> loop;
    for (int32_t k = 0; k < 24; ++k) loop.push_back(at(2.0 * kPi * k / 24 + 0.1, c.radius));
    for (POINT3_t& p : loop) p = {p.x + c.centre.x, p.y + c.centre.y, 0.0};
    TracePtr copy(ClosedTrace(loop));
    double distance = 0.0, t = 0.0;
    POINT3_t middle{};
    RINGNODE_t* start = nullptr;
    ASSERT_EQ(TracePocketingNearestSegmentMid(copy.get(), top->trace, &distance, &t, &middle, &start, nullptr), 0);
    expected.push_back(middle);
    TRACENEST_t* child = nullptr;
    ASSERT_EQ(TraceNestCreate(ClosedTrace(loop), &child), 0);
    BsListAppend(child, &top->children);
  }
  ASSERT_EQ(TracePocketingAlignStarts(0, 0, nullptr, nullptr, top), 0);
  size_t index = 0;
  (void)TraceListForEach(top->children, [&](TRACENEST_t* child) {
    const POINT3_t start = TracePositions(child->trace)[0];
    EXPECT_EQ(start.x, expected[index].x) << index;
    EXPECT_EQ(start.y, expected[index].y) << index;
    ++index;
  });
  EXPECT_EQ(index, cases.size());
  (void)TraceNestListFree(&top);
}

TEST(TracePocketing, RestartsNearStartsAndPoints) {
  TRACENEST_t* node = nullptr;
  ASSERT_EQ(TraceNestCreate(ClosedTrace(SquarePolygon(10)), &node), 0);
  TraceListPtr traces(TraceListFromTraces({TraceFromPoints({{5, -3, 0}, {5, -9, 0}}),
                                           TraceFromPoints({{12, 5, 0}, {15, 5, 0}})}));
  ASSERT_EQ(TracePocketingRestartNearStarts(1.0, traces.get(), node), 0);  // both farther than 1
  ExpectPointNear(TracePositions(node->trace)[0], {0, 0, 0}, 0);
  ASSERT_EQ(TracePocketingRestartNearStarts(5.0, traces.get(), node), 0);
  ExpectPointNear(TracePositions(node->trace)[0], {10, 5, 0}, 1e-12);
  EXPECT_NE(node->nestFlags & TRACEPOCKETING_START_FIXED, 0);
  TraceListPtr other(TraceListFromTraces({TraceFromPoints({{5, -0.5, 0}, {5, -9, 0}})}));
  ASSERT_EQ(TracePocketingRestartNearStarts(5.0, other.get(), node), 0);
  ExpectPointNear(TracePositions(node->trace)[0], {10, 5, 0}, 1e-12);

  ARRAY_t* points = nullptr;
  ASSERT_EQ(ArrayCreate(sizeof(POINT3_t), 4, 4, &points), 0);
  ArrayPtr heldPoints(points);
  const POINT3_t far{30, 30, 0}, near{-1, 7, 0};
  ASSERT_EQ(ArrayAppend(&far, points), 0);
  ASSERT_EQ(ArrayAppend(&near, points), 0);
  ASSERT_EQ(TracePocketingRestartNearPoints(2.0, points, node->trace), 0);
  ExpectPointNear(TracePositions(node->trace)[0], {0, 7, 0}, 1e-12);

  TRACENEST_t* a = nullptr;
  ASSERT_EQ(TraceNestCreate(ClosedTrace(Rotated(SquarePolygon(2, 4, 4), 2)), &a), 0);
  ASSERT_EQ(TracePocketingRestartNear(0, nullptr, a, node), 0);
  ExpectPointNear(TracePositions(node->trace)[0], {10, 6, 0}, 1e-9);
  ASSERT_EQ(TracePocketingRestartNear(0, traces.get(), a, node), 0);
  ExpectPointNear(TracePositions(node->trace)[0], {10, 5, 0}, 1e-9);
  (void)TraceNestListFree(&a);
  (void)TraceNestListFree(&node);
}

// Seeded star pockets with round islands: the loops keep off the walls, lie
// one step inside their parents away from the islands, and linking keeps
// every loop with links no longer than the limit.
TEST(TracePocketing, RandomPocketsKeepInvariants) {
  std::mt19937 random(86);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int32_t round = 0; round < 4; ++round) {
    const Polygon pocket = RandomStarPolygon(random, 24, 30, 45);
    std::vector<Polygon> islands;
    const int32_t islandCount = 1 + round % 2;
    for (int32_t i = 0; i < islandCount; ++i) {
      const double angle = 6.283185307179586 * unit(random);
      const double at = 8 + 6 * unit(random);
      islands.push_back(RegularPolygon(12, 2 + 2 * unit(random), at * std::cos(angle), at * std::sin(angle)));
    }
    const double radius = 2.0 + unit(random), step = radius * (0.6 + 0.6 * unit(random));
    Region region;
    ToolCentreRegion(pocket, islands, radius, &region);
    std::vector<Points> grown;
    (void)TraceListForEach(region.node->children,
                           [&](TRACENEST_t* island) { grown.push_back(Sampled(island->trace, 0.1)); });
    // Curved loops offset again and again need the simplification: each
    // offset tessellates the arcs of the last one.
    const double simplify = kTol / 10;
    ASSERT_EQ(Build(region.node, step, 0, 0, 0, &simplify), 0) << round;
    std::vector<Points> moves;
    for (const LoopRef& ref : LoopsOf(region.node->subTree)) {
      moves.push_back(Sampled(ref.node->trace));
      if (ref.parent != nullptr) {
        EXPECT_LE(DirectedHausdorff(ref.node->trace, ref.parent->trace, grown, step + kTol), step + kTol)
            << round << " depth " << ref.depth;
      }
    }
    EXPECT_GE(pocketmeter::WallClearance(WallsOf(pocket, islands), moves), radius - kTol) << round;
    ASSERT_EQ(TracePocketingAlignTree(0, round % 2, region.node), 0);
    const std::vector<LoopKey> before = KeysOfForest(region.node->subTree);
    ASSERT_EQ(TracePocketingLinkTree(1, 0, step, round % 2, region.node), 0);
    const LinkFacts facts = FactsOfGroups(region.node->passGroups);
    ExpectSameLoops(before, facts.cuts);
    EXPECT_LE(facts.longestLink, step * std::sqrt(2.0) + 1e-6) << round;
  }
}

// A step wider than the tool leaves material between the loops: with the
// uncut check on it is marked on the loops (a point where one footprint
// covers it, else its outline), and the marked areas cover what the loops
// leave.
TEST(TracePocketing, UncutCheckMarksMaterialBetweenLoops) {
  constexpr double kRadius = 1.0, kStep = 4.0;
  Region square(SquarePolygon(40));
  const double simplify = kTol / 10;
  ASSERT_EQ(TracePocketingBuildPassSets(0, 1, kRadius, 0, 0, kStep, kTol, &simplify, nullptr, square.node, nullptr,
                                        &square.node->subTree),
            0);
  int32_t markers = 0;
  for (const LoopRef& ref : LoopsOf(square.node->subTree)) {
    (void)TraceListForEach(ref.node->cleanupPasses, [&](TRACELISTNODE_t* marker) {
      EXPECT_EQ(marker->tag, CLS_MOTION_ZLEVEL);
      EXPECT_TRUE(RingCount(marker->trace) == 1 || TraceIsClosed(marker->trace) == 1);
      ++markers;
    });
  }
  // Every loop with a loop inside leaves a band between them.
  EXPECT_GE(markers, 4);
  Region narrow(SquarePolygon(40));
  ASSERT_EQ(TracePocketingBuildPassSets(0, 1, 2.5, 0, 0, kStep, kTol, &simplify, nullptr, narrow.node, nullptr,
                                        &narrow.node->subTree),
            0);
  // Loops 4 apart with a tool of radius 2.5 leave only the middle of the
  // innermost 8 x 8 loop: a 3 x 3 square, one footprint, a point.
  std::vector<TRACELISTNODE_t*> found;
  for (const LoopRef& ref : LoopsOf(narrow.node->subTree)) {
    (void)TraceListForEach(ref.node->cleanupPasses, [&](TRACELISTNODE_t* marker) { found.push_back(marker); });
  }
  ASSERT_EQ(found.size(), 1u);
  ASSERT_EQ(RingCount(found[0]->trace), 1);
  ExpectPointNear(TracePositions(found[0]->trace)[0], {20, 20, 0}, 1e-6);
}

// Memory running out anywhere: the pass set is stored whole or not at all,
// the region keeps its traces, and nothing leaks (checked under ASan).
TEST(TracePocketing, FailingAllocationsStoreNothingHalfBuilt) {
  AllocHookGuard guard;
  Region region(SquarePolygon(40), {SquarePolygon(8, 16, 16)});
  const auto build = [&] { return Build(region.node, 3.0); };
  const int64_t count = AllocationsOf([&] {
    EXPECT_EQ(build(), 0);
    (void)TraceTreeFree(&region.node->subTree);
  });
  ASSERT_GT(count, 10);
  WithSampledAllocationsFailing(count, 40, build, [&](int32_t status, int64_t n) {
    if (status < 0) {
      EXPECT_EQ(region.node->subTree, nullptr) << n;
    }
    EXPECT_EQ(OrientationOf(region.node->trace), 1) << n;
    EXPECT_NEAR(AreaOf(region.node->trace), 1600, 1e-9) << n;
    (void)TraceTreeFree(&region.node->subTree);
  });
  ASSERT_EQ(build(), 0);
  const std::vector<LoopKey> before = KeysOfForest(region.node->subTree);
  // Linking moves loops one by one: a failure leaves the loops not yet moved
  // in the pass sets and the moved ones in the groups. Each call links a
  // region built beforehand.
  std::vector<std::unique_ptr<Region>> regions;
  const auto built = [&] {
    regions.push_back(std::make_unique<Region>(SquarePolygon(40), std::vector<Polygon>{SquarePolygon(8, 16, 16)}));
    EXPECT_EQ(Build(regions.back()->node, 3.0), 0);
    return regions.back()->node;
  };
  TRACENEST_t* first = built();
  const int64_t linkCount = AllocationsOf([&] { EXPECT_EQ(TracePocketingLinkTree(1, 0, 3.0, 1, first), 0); });
  ASSERT_GT(linkCount, 4);
  for (int32_t i = 0; i < 40; ++i) built();
  size_t next = 1;
  WithSampledAllocationsFailing(
      linkCount, 30,
      [&] {
        TRACENEST_t* node = regions.at(next++)->node;
        const int32_t status = TracePocketingLinkTree(1, 0, 3.0, 1, node);
        size_t loops = FactsOfGroups(node->passGroups).cuts.size();
        for (const LoopRef& ref : LoopsOf(node->subTree)) loops += ref.node->trace != nullptr ? 1 : 0;
        EXPECT_EQ(loops, before.size());
        return status;
      },
      [&](int32_t status, int64_t n) { EXPECT_LE(status, 0) << n; });
}

// ---- Connected paths -------------------------------------------------------

namespace {

const Polygon kSmallPocket = {{0, 0, 0}, {60, 0, 0}, {60, 40, 0}, {0, 40, 0}};
const Polygon kSmallIsland = {{25, 15, 0}, {35, 15, 0}, {35, 25, 0}, {25, 25, 0}};
constexpr double kJoinStep = 2.4, kJoinRadius = 3.0;

double TotalLoopLength(TRACENEST_t* forest) {
  double total = 0;
  for (const LoopRef& ref : LoopsOf(forest)) total += LengthOf(ref.node->trace);
  return total;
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

// A one-node trace list attached to the trace as kind 1.
void AttachCleanup(TRACE_t* loop, TRACE_t* cleanup) {
  TRACELISTNODE_t* list = nullptr;
  ASSERT_EQ(TraceListNodeCreate(cleanup, &list), 0);
  ASSERT_EQ(TraceAttach(loop, TRACEATTACH_TRACELIST, list), 0);
}

}  // namespace

// The 60 x 40 pocket, flat tool r 3, step 2.4, without and with a 10 x 10
// island: one group, short links, returns onto the enclosing loop, the pass
// sets kept, the cut length kept, walls cleared.
TEST(TracePocketingJoin, PocketJoinsIntoOneConnectedGroup) {
  for (const bool withIsland : {false, true}) {
    for (const int32_t travel : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "island " << withIsland << " travel " << travel);
      const std::vector<Polygon> islands = withIsland ? std::vector<Polygon>{kSmallIsland} : std::vector<Polygon>{};
      Region region;
      ToolCentreRegion(kSmallPocket, islands, kJoinRadius, &region);
      ASSERT_EQ(Build(region.node, kJoinStep), 0);
      ASSERT_EQ(TracePocketingAlignTree(0, 1, region.node), 0);
      const std::vector<LoopKey> before = KeysOfForest(region.node->subTree);
      const double loopLength = TotalLoopLength(region.node->subTree);
      ASSERT_EQ(TracePocketingJoinOffsets(0, 0, travel, kTol, kJoinStep, region.node), 0);
      // The pass sets are copied, not moved.
      ExpectSameLoops(before, KeysOfForest(region.node->subTree));
      for (const LoopRef& ref : LoopsOf(region.node->subTree)) {
        EXPECT_EQ(ref.node->nestFlags & TRACEPOCKETING_JOINED, TRACEPOCKETING_JOINED);
      }
      EXPECT_EQ(BsListCount(region.node->passGroups), 1);
      double cutLength = 0, travelLength = 0;
      int32_t returns = 0;
      for (TRACELISTNODE_t* node : NodesOf(region.node->passGroups)) {
        const double length = LengthOf(node->trace);
        if (node->tag == CLS_MOTION_CUT) {
          cutLength += length;
        } else {
          ASSERT_EQ(node->tag, CLS_MOTION_CUT_TRANSITION);
          if (RingCount(node->trace) == 2) {
            // A short link, or a return whose end lies on some loop.
            bool onLoop = false;
            for (const LoopRef& ref : LoopsOf(region.node->subTree)) {
              onLoop = onLoop || DistanceToTrace(EndOf(node->trace, 1), ref.node->trace) < 1e-6;
            }
            EXPECT_TRUE(onLoop || length < 3 * kJoinStep) << length;
            if (length >= 3 * kJoinStep) ++returns;
          } else {
            travelLength += length;
          }
        }
      }
      EXPECT_NEAR(cutLength, loopLength, 1e-6);
      if (travel == 0) {
        EXPECT_EQ(travelLength, 0.0);
      }
      const std::vector<Points> moves = pocketmeter::MovesOf(region.node->passGroups, 0.05, 1e-4);
      EXPECT_GE(pocketmeter::WallClearance(WallsOf(kSmallPocket, islands), moves), kJoinRadius - kTol);
    }
  }
}

TEST(TracePocketingJoin, MergesAndShortLinks) {
  struct Case {
    double gap;  // from the end of the path to the next loop's start
    int32_t nodes;
    int32_t links;
  };
  // step 1: a gap of exactly 3 x step gets no link, 2.9 does; a gap below
  // 1e-6 needs none, and the next loop merges into the last trace.
  for (const Case& c : {Case{0.0, 1, 0}, Case{0.04, 3, 1}, Case{2.9, 3, 1}, Case{3.0, 2, 0}}) {
    TRACEGROUP_t* groups = nullptr;
    TracePtr first(ClosedTrace(SquarePolygon(20)));
    TracePtr second(ClosedTrace(SquarePolygon(10, c.gap, 0)));
    ASSERT_EQ(TracePocketingAppendPath(0.01, 0, CLS_MOTION_CUT, first.get(), &groups), 0);
    ASSERT_EQ(TracePocketingShortLink(1.0, second.get(), &groups), 0);
    ASSERT_EQ(TracePocketingAppendPath(0.01, 0, CLS_MOTION_CUT, second.get(), &groups), 0);
    const std::vector<TRACELISTNODE_t*> nodes = NodesOf(groups);
    EXPECT_EQ(static_cast<int32_t>(nodes.size()), c.nodes) << c.gap;
    int32_t links = 0;
    for (TRACELISTNODE_t* node : nodes) links += node->tag == CLS_MOTION_CUT_TRANSITION ? 1 : 0;
    EXPECT_EQ(links, c.links) << c.gap;
    EXPECT_EQ(BsListCount(groups), 1);
    (void)TraceGroupListFree(&groups);
  }
  // Without a link, traces within 5 x tolerance merge when their codes agree.
  for (const int32_t code : {CLS_MOTION_CUT, CLS_MOTION_CUT_TRANSITION}) {
    TRACEGROUP_t* groups = nullptr;
    TracePtr first(ClosedTrace(SquarePolygon(20)));
    TracePtr second(ClosedTrace(SquarePolygon(10, 0.04, 0)));
    ASSERT_EQ(TracePocketingAppendPath(0.01, 0, CLS_MOTION_CUT, first.get(), &groups), 0);
    ASSERT_EQ(TracePocketingAppendPath(0.01, 0, code, second.get(), &groups), 0);
    EXPECT_EQ(NodesOf(groups).size(), code == CLS_MOTION_CUT ? 1u : 2u);
    EXPECT_NEAR(LengthOf(groups->traces->trace), code == CLS_MOTION_CUT ? 120.04 : 80, 1e-9);
    (void)TraceGroupListFree(&groups);
  }
}

TEST(TracePocketingJoin, TwoChildrenReturnToTheParent) {
  // A parent with two inner loops side by side: parent, first child, a
  // straight return onto the parent, (travel), second child.
  const auto makeParent = [] {
    TRACENEST_t* parent = nullptr;
    EXPECT_EQ(TraceNestCreate(ClosedTrace({{0, 0, 0}, {30, 0, 0}, {30, 10, 0}, {0, 10, 0}}), &parent), 0);
    for (const double x : {2.0, 20.0}) {
      TRACENEST_t* child = nullptr;
      EXPECT_EQ(TraceNestCreate(ClosedTrace(SquarePolygon(6, x, 2)), &child), 0);
      BsListAppend(child, &parent->children);
    }
    return parent;
  };
  // With travel, the travel along the parent continues the return link
  // (same code): one node.
  struct Case {
    int32_t travel;
    std::vector<int32_t> codes;
  };
  const int32_t cut = CLS_MOTION_CUT, link = CLS_MOTION_CUT_TRANSITION;
  for (const Case& c : {Case{0, {cut, link, cut, link, cut}}, Case{1, {cut, link, cut, link, link, cut}}}) {
    Region region(SquarePolygon(40));
    region.node->subTree = makeParent();
    const TRACE_t* const parent = region.node->subTree->trace;
    ASSERT_EQ(TracePocketingJoinNodeOffsets(0, 0, c.travel, kTol, 1.0, region.node), 0);
    std::vector<int32_t> codes;
    const std::vector<TRACELISTNODE_t*> nodes = NodesOf(region.node->passGroups);
    for (TRACELISTNODE_t* node : nodes) codes.push_back(node->tag);
    EXPECT_EQ(codes, c.codes) << c.travel;
    // The return ends on the parent loop.
    ASSERT_GE(nodes.size(), 4u);
    EXPECT_LT(DistanceToTrace(EndOf(nodes[3]->trace, 1), parent), 1e-9);
    // Joining again appends the top loop again (only childless loops are guarded).
    const size_t count = nodes.size();
    ASSERT_EQ(TracePocketingJoinNodeOffsets(0, 0, c.travel, kTol, 1.0, region.node), 0);
    EXPECT_GT(NodesOf(region.node->passGroups).size(), count);
  }
}

TEST(TracePocketingJoin, AttachedTracesAreSplicedWhereTheyStart) {
  TracePtr loop(ClosedTrace(SquarePolygon(10)));
  // Two excursions starting on the loop: one at a vertex, one inside an edge.
  const std::vector<std::vector<POINT3_t>> excursions = {
      {{10, 10, 0}, {8, 8, 0}, {10, 10, 0}},
      {{4, 0, 0}, {4, 3, 0}, {4, 0, 0}},
  };
  for (const auto& points : excursions) AttachCleanup(loop.get(), TraceFromPoints(points));
  double lengthBefore = LengthOf(loop.get());
  TracePtr spliced;
  ASSERT_EQ(TracePocketingSpliceAttached(1, loop.get(), OwnedOut(spliced)), 0);
  EXPECT_EQ(loop->attachments, nullptr);
  EXPECT_NEAR(LengthOf(spliced.get()), lengthBefore + 2 * std::sqrt(8.0) + 6, 1e-9);
  EXPECT_EQ(TraceIsClosed(spliced.get()), 1);
  const std::vector<POINT3_t> points = TracePositions(spliced.get());
  // The inside-edge excursion follows the loop's arrival at (4, 0).
  auto at = std::find_if(points.begin(), points.end(), [](const POINT3_t& p) { return p.x == 4 && p.y == 3; });
  ASSERT_NE(at, points.end());
  EXPECT_EQ((at - 1)->x, 4);
  EXPECT_EQ((at - 1)->y, 0);
  // spliceMode 0, or nothing attached: a plain copy.
  TracePtr plain;
  ASSERT_EQ(TracePocketingSpliceAttached(0, loop.get(), OwnedOut(plain)), 0);
  EXPECT_NEAR(LengthOf(plain.get()), lengthBefore, 1e-12);
}

TEST(TracePocketingJoin, SpursAndVertexSplits) {
  // Spurs at a vertex, inside a segment (split there), and off every pass.
  TRACELISTNODE_t* passes = TraceListFromTraces({ClosedTrace(SquarePolygon(10))});
  TraceListPtr heldPasses(passes);
  TRACELISTNODE_t* spurs = TraceListFromTraces({
      TraceFromPoints({{0, 0, 0}, {1, 1, 0}}),
      TraceFromPoints({{10, 2.5, 0}, {9, 2.5, 0}}),
      TraceFromPoints({{5, 5, 0}, {6, 6, 0}}),
  });
  ASSERT_EQ(TracePocketingInsertSpurs(0, &spurs, &passes), 0);
  EXPECT_EQ(spurs, nullptr);
  EXPECT_NEAR(LengthOf(passes->trace), 40 + 2 * std::sqrt(2.0) + 2, 1e-9);
  const std::vector<POINT3_t> points = TracePositions(passes->trace);
  auto at = std::find_if(points.begin(), points.end(), [](const POINT3_t& p) { return p.x == 9 && p.y == 2.5; });
  ASSERT_NE(at, points.end());
  EXPECT_EQ((at - 1)->x, 10);
  EXPECT_EQ((at + 1)->x, 10);

  // An arc split at its middle stays on its circle.
  const POINT3_t a{1, 0, 0}, m{0, 1, 0}, b{-1, 0, 0};
  TracePtr arc;
  ASSERT_EQ(TraceCreateArc(&a, &m, &b, OwnedOut(arc)), 0);
  const double arcLength = LengthOf(arc.get());
  RINGNODE_t* vertex = nullptr;
  ASSERT_EQ(TracePocketingVertexAt(arc.get(), arc->first, 0.25, &vertex), 0);
  EXPECT_NEAR(LengthOf(arc.get()), arcLength, 1e-9);
  const POINT3_t cut = TraceVertexPoint(TraceNodeVertex(vertex));
  EXPECT_NEAR(std::hypot(cut.x, cut.y), 1.0, 1e-12);
  EXPECT_EQ(TraceNodeVertex(vertex)->flags & TRACEVTX_ARC_INTERIOR, 0);
}

TEST(TracePocketingJoin, SplitCircleAndBadInput) {
  const POINT3_t a{2, 0, 0}, b{0, 2, 0}, c{-2, 0, 0};
  TracePtr circle;
  ASSERT_EQ(TraceCreateCircle3P(&a, &b, &c, OwnedOut(circle)), 0);
  TracePtr first, second;
  ASSERT_EQ(TracePocketingSplitCircle(circle.get(), OwnedOut(first), OwnedOut(second)), 0);
  EXPECT_NEAR(LengthOf(first.get()) + LengthOf(second.get()), LengthOf(circle.get()), 1e-3);
  EXPECT_NEAR(LengthOf(first.get()), LengthOf(second.get()), 1e-3);
  ExpectPointNear(EndOf(first.get(), 1), EndOf(second.get(), 0), 1e-12);
  ExpectPointNear(EndOf(second.get(), 1), EndOf(first.get(), 0), 1e-12);

  ScopedErrorRecorder errors;
  TracePtr square(ClosedTrace(SquarePolygon(3)));
  TRACE_t *x = nullptr, *y = nullptr;
  EXPECT_EQ(TracePocketingSplitCircle(square.get(), &x, &y), -2);
  EXPECT_EQ(TracePocketingSplitCircle(nullptr, &x, &y), -9);
  EXPECT_EQ(x, nullptr);
  TRACEGROUP_t* groups = nullptr;
  EXPECT_EQ(TracePocketingAppendPath(kTol, 0, CLS_MOTION_CUT, nullptr, &groups), -9);
  EXPECT_EQ(TracePocketingShortLink(1, nullptr, &groups), -9);
  EXPECT_EQ(TracePocketingJoinNodeOffsets(0, 0, 0, kTol, 1, nullptr), -9);
  EXPECT_EQ(TracePocketingSpliceAttached(1, nullptr, &x), -9);
  EXPECT_EQ(TracePocketingInsertSpurs(0, nullptr, nullptr), -2);
  EXPECT_EQ(groups, nullptr);
}

// ---- Three-dimensional link check -----------------------------------------

namespace {

// A group of passes and links over a part.
struct LinkPath {
  TRACEGROUP_t* groups = nullptr;
  ~LinkPath() { (void)TraceGroupListFree(&groups); }
  TRACELISTNODE_t* Add(int32_t code, const std::vector<POINT3_t>& points) {
    TRACELISTNODE_t* node = nullptr;
    EXPECT_EQ(TraceListNodeCreate(TraceFromPoints(points), &node), 0);
    node->tag = code;
    TRACELISTNODE_t* added = node;
    EXPECT_EQ(TraceGroupListAppend(&node, &groups), 0);
    return added;
  }
};

}  // namespace

// Links across a bump (a hemisphere) and across a boss with vertical walls on
// a plate: every checked link becomes CUT, keeps its ends and never passes
// below the brute-force drop of the tool; a short link stays as it was.
TEST(TracePocketingLinks3D, CheckedLinksStayAboveThePart) {
  const MillSpec ball{MILL_BALL, 6, 3, 20, 60, 0, 20};
  const MillSpec flat{MILL_FLAT, 6, 0, 20, 60, 0, 20};
  struct Case {
    std::vector<std::vector<Triangle>> part;
    MillSpec tool;
  };
  const std::vector<Case> cases = {{HemisphereOnPlate(8, 24, 8, 20), ball},
                                   {HemisphereOnPlate(8, 24, 8, 20), flat},
                                   {{BossTriangles(5, 20, 4)}, flat},
                                   {{BossTriangles(5, 20, 4)}, ball}};
  for (const Case& c : cases) {
    ScanRig rig(c.part, c.tool, 0.01);
    DropPart brute(c.part);
    LinkPath path;
    path.Add(CLS_MOTION_CUT, {{-18, -1, 0}, {-15, -1, 0}});
    TRACELISTNODE_t* const across = path.Add(CLS_MOTION_CUT_TRANSITION, {{-15, -1, 0}, {15, 2, 0}});
    path.Add(CLS_MOTION_CUT, {{15, 2, 0}, {17, 2, 0}});
    TRACELISTNODE_t* const flatFloor = path.Add(CLS_MOTION_CUT_TRANSITION, {{17, 2, 0}, {17, 14, 0}});
    TRACELISTNODE_t* const tiny = path.Add(CLS_MOTION_CUT_TRANSITION, {{17, 14, 0}, {17, 14.02, 0}});
    ASSERT_EQ(TracePocketingCheckLinks3D(0, rig.Context(), rig.Projector(), &path.groups), 0);
    EXPECT_EQ(across->tag, CLS_MOTION_CUT);
    EXPECT_EQ(flatFloor->tag, CLS_MOTION_CUT);
    EXPECT_EQ(tiny->tag, CLS_MOTION_CUT_TRANSITION);
    EXPECT_EQ(RingCount(tiny->trace), 2);
    const std::vector<POINT3_t> points = TracePositions(across->trace);
    ASSERT_GT(points.size(), 3u);
    ExpectPointNear(points.front(), {-15, -1, 0}, 0);
    ExpectPointNear(points.back(), {15, 2, 0}, 0);
    double highest = 0;
    for (const POINT3_t& point : points) {
      const double drop = brute.BruteDrop(*rig.Context()->tool, point.x, point.y);
      EXPECT_GE(point.z, drop - 0.01) << point.x << ", " << point.y;
      highest = std::max(highest, point.z);
    }
    EXPECT_GT(highest, 3.9);
    // Over the plate the link keeps its straight height.
    for (const POINT3_t& point : TracePositions(flatFloor->trace)) EXPECT_NEAR(point.z, 0, 1e-9);
  }
  ScopedErrorRecorder errors;
  TRACEGROUP_t* groups = nullptr;
  EXPECT_EQ(TracePocketingCheckLinks3D(0, nullptr, nullptr, &groups), -2);
  EXPECT_EQ(TracePocketingCheckNodeLinks3D(0, nullptr, nullptr, nullptr), -9);
}
