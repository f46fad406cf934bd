#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

#include "array.h"
#include "clsmotion.h"
#include "error_recorder.h"
#include "mathutil.h"
#include "mtool_fixture.h"
#include "mtoolquery.h"
#include "trace_fixture.h"
#include "tracecross.h"
#include "tracemeasure.h"
#include "tracenest.h"
#include "traceseg.h"
#include "traceuncut.h"
#include "pathproject.h"
#include "proj.h"
#include "proj_fixture.h"
#include "ring.h"
#include "tpos.h"
#include "traceclosest.h"
#include "traceoffset.h"
#include "vroniexport.h"
#include "vroniinterface.h"
#include "zlevel_fixture.h"

namespace {

// A 90-degree V tool: its height at radius d is d.
const MillSpec kVee90{MILL_TAPER_POINT, 0, 0, 20, 60, 45, 20};

double Chord() {
  double value = 0;
  (void)MathGetTolerance(TOL_CHORD, &value);
  return value;
}

// Counter-clockwise square of half side h about the origin at height z,
// starting at its lower left corner.
TRACE_t* Square(double h, double z) { return TraceFromPoints({{-h, -h, z}, {h, -h, z}, {h, h, z}, {-h, h, z}, {-h, -h, z}}); }

std::vector<TRACELINK_t*> LinksOf(const TRACE_t* trace) {
  std::vector<TRACELINK_t*> links;
  if (trace == nullptr || trace->attachments == nullptr) return links;
  const TRACEATTACH_t* attachment = trace->attachments;
  do {
    if (attachment->kind == TRACEATTACH_LINK) links.push_back(static_cast<TRACELINK_t*>(attachment->data));
    attachment = static_cast<const TRACEATTACH_t*>(attachment->next);
  } while (attachment != trace->attachments);
  return links;
}

// Owns crossings and the free-branch array of one split.
struct Split {
  ARRAY_t* crossings = nullptr;
  ARRAY_t* freeBranches = nullptr;
  Split() {
    EXPECT_EQ(ArrayCreate(sizeof(TRACECROSS_t), 10, 10, &crossings), 0);
    EXPECT_EQ(ArrayCreate(sizeof(TRACELINK_t), 4, 4, &freeBranches), 0);
  }
  ~Split() {
    ArrayFree(crossings);
    TraceUncutFreeBranchesFree(&freeBranches);
  }
  // Crosses and splits the branches against the levels (the list is consumed).
  void Run(TRACELISTNODE_t* branches, TRACELISTNODE_t* levels) {
    ASSERT_EQ(TraceUncutIntersectLists(branches, levels, crossings), 0);
    ASSERT_EQ(TraceUncutSplitBranches(crossings, &branches, freeBranches), 0);
    EXPECT_EQ(branches, nullptr);
  }
};

// The point of a position {node, t} on a trace.
POINT3_t PointAt(const TRACE_t* trace, RINGNODE_t* node, double t) {
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t seg{};
  while (TraceNextSegment(trace, &cursor, &seg) != 0) {
    if (seg.startNode != node) continue;
    POINT3_t point{};
    EXPECT_EQ(TraceSegPointAt(&seg, t, &point, nullptr), 0);
    return point;
  }
  ADD_FAILURE() << "node starts no segment";
  return {};
}

double XYDistance(const POINT3_t& a, const POINT3_t& b) { return std::hypot(a.x - b.x, a.y - b.y); }

double DepthAt(const POINT3_t& point, double half) {
  // Distance to a square of half side `half` from a point inside it.
  return half - std::max(std::fabs(point.x), std::fabs(point.y));
}

// ---- Splitting branches ------------------------------------------------------

TEST(TraceUncutVcarve, SplitBranchesIntoLinksByTheLevelsTheyCross) {
  struct Case {
    const char* name;
    std::vector<POINT3_t> branch;
    std::vector<std::pair<double, double>> levels;  // half side, z
    // Per level in order: the kinds hung on it.
    std::vector<std::vector<int32_t>> kinds;
    int32_t freeCount;
  } cases[] = {
      {"crosses nothing", {{1, 1, 0}, {2, 1, 0}}, {{10, -1}}, {{}}, 1},
      {"two depths", {{12, 1, 0}, {2, 1, 0}}, {{10, -1}, {5, -2}}, {{TRACELINK_END}, {TRACELINK_STEP, TRACELINK_END}}, 0},
      {"crossing at the start", {{10, 1, 0}, {2, 1, 0}}, {{10, -1}, {5, -2}}, {{}, {TRACELINK_STEP, TRACELINK_END}}, 0},
      {"crossing at the end", {{12, 1, 0}, {5, 1, 0}}, {{10, -1}, {5, -2}}, {{TRACELINK_END}, {TRACELINK_STEP}}, 0},
      {"equal depths", {{12, 1, 0}, {2, 1, 0}}, {{10, -1}, {5, -1}}, {{TRACELINK_END, TRACELINK_LEVEL}, {TRACELINK_END}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TRACE_t*> levelTraces;
    for (const auto& [half, z] : c.levels) levelTraces.push_back(Square(half, z));
    TRACELISTNODE_t* levels = TraceListFromTraces(levelTraces);
    Split split;
    split.Run(TraceListFromTraces({TraceFromPoints(c.branch)}), levels);
    EXPECT_EQ(split.freeBranches->count, c.freeCount);
    for (size_t i = 0; i < levelTraces.size(); ++i) {
      std::vector<int32_t> kinds;
      for (const TRACELINK_t* link : LinksOf(levelTraces[i])) {
        kinds.push_back(link->kind);
        EXPECT_EQ(link->traceA, levelTraces[i]);
        // Every piece starts at its level point and carries the split flag there.
        EXPECT_LE(XYDistance(TraceVertexPoint(TraceVertexAtIndex(link->piece, 0)), link->pointA), 1e-6);
        EXPECT_NE(TraceVertexAtIndex(link->piece, 0)->flags & TRACEVTX_SPLIT, 0);
        EXPECT_EQ(link->pointA.z, c.levels[i].second);
        if (link->kind == TRACELINK_STEP) {
          EXPECT_LT(link->zA, link->zB);
        }
        if (link->kind != TRACELINK_END) {
          EXPECT_LE(XYDistance(TraceVertexPoint(TraceVertexAtIndex(link->piece, RingCount(link->piece) - 1)), link->pointB), 1e-6);
          EXPECT_LE(XYDistance(PointAt(link->traceB, link->nodeB, link->tB), link->pointB), 1e-9);
        }
        EXPECT_LE(XYDistance(PointAt(levelTraces[i], link->nodeA, link->tA), link->pointA), 1e-9);
      }
      EXPECT_EQ(kinds, c.kinds[i]) << "level " << i;
    }
    TraceListFree(&levels);
  }
}

TEST(TraceUncutVcarve, ArcBranchPiecesKeepArcs) {
  // A half circle of radius 6 about the origin from (6, 0) over (0, 6) to
  // (-6, 0), crossing the strip 0 <= x <= 3 at both of its sides: a start
  // piece, a level link across the strip and an end piece.
  TRACE_t* level = TraceFromPoints({{0, -10, -1}, {3, -10, -1}, {3, 10, -1}, {0, 10, -1}, {0, -10, -1}});
  TRACELISTNODE_t* levels = TraceListFromTraces({level});
  Split split;
  split.Run(TraceListFromTraces({TraceFromPoints({{6, 0, 0}, {0, 6, 0}, {-6, 0, 0}}, {0, TRACEVTX_ARC_INTERIOR, 0})}),
            levels);
  const std::vector<TRACELINK_t*> links = LinksOf(level);
  ASSERT_EQ(links.size(), 3u);
  EXPECT_EQ(links[1]->kind, TRACELINK_LEVEL);
  for (const TRACELINK_t* link : links) {
    int32_t interior = 0;
    for (int32_t i = 0; i < RingCount(link->piece); ++i) {
      const TRACEVERTEX_t* vertex = TraceVertexAtIndex(link->piece, i);
      const POINT3_t point = TraceVertexPoint(vertex);
      // Every vertex, interior points too, lies on the circle.
      EXPECT_NEAR(std::hypot(point.x, point.y), 6.0, 1e-9);
      if ((vertex->flags & TRACEVTX_ARC_INTERIOR) != 0) {
        ++interior;
        EXPECT_EQ(vertex->flags & TRACEVTX_SPLIT, 0);
      }
    }
    EXPECT_GE(interior, 1);
    EXPECT_GE(TraceArcSegmentCount(link->piece), 1);
  }
  TraceListFree(&levels);
}

// ---- Depth path ----------------------------------------------------------------

TEST(TraceUncutVcarve, DepthPathFollowsTheDistanceToTheOutline) {
  MillHolder tool(kVee90);
  TRACELISTNODE_t* boundaries = TraceListFromTraces({Square(10, 0)});
  // From near a corner inward and then along, so the distance bends.
  TRACE_t* piece = TraceFromPoints({{9.5, 9.5, -1}, {4, 4, -1}, {4, -3, -1}});
  TRACE_t* path = nullptr;
  int32_t projected = 7;
  ASSERT_EQ(TraceUncutDepthPath(nullptr, tool.get(), boundaries, nullptr, nullptr, piece, &projected, &path), 0);
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(projected, 0);
  EXPECT_GE(RingCount(path), 3);
  for (const POINT3_t& point : TracePositions(path)) {
    EXPECT_NEAR(point.z, -DepthAt(point, 10), Chord()) << point.x << " " << point.y;
  }
  EXPECT_NEAR(TracePositions(path).front().z, -0.5, 1e-9);
  RingFree(&path);
  RingFree(&piece);
  TraceListFree(&boundaries);
}

TEST(TraceUncutVcarve, BadInputGivesItsCode) {
  ScopedErrorRecorder recorder;
  MillHolder vee(kVee90);
  MillHolder keyseat({MILL_KEYSEAT, 10, 0, 5, 60, 0, 20});
  TRACELISTNODE_t* boundaries = TraceListFromTraces({Square(10, 0)});
  TRACE_t* piece = TraceFromPoints({{9, 9, 0}, {5, 5, 0}});
  TRACE_t* path = nullptr;
  double z = 0;
  int32_t found = 0;
  ARRAY_t* crossings = nullptr;
  ASSERT_EQ(ArrayCreate(sizeof(TRACECROSS_t), 4, 4, &crossings), 0);
  ARRAY_t* wrongSize = nullptr;
  ASSERT_EQ(ArrayCreate(8, 4, 4, &wrongSize), 0);
  EXPECT_EQ(TraceUncutTraceMaxZ(nullptr, &z), -9);
  EXPECT_EQ(TraceUncutSplitBranch(crossings, nullptr, wrongSize), -9);
  EXPECT_EQ(TraceUncutSplitBranch(crossings, piece, wrongSize), -2);
  EXPECT_EQ(TraceUncutHasLinkAtNode(nullptr, nullptr, &found), -9);
  EXPECT_EQ(TraceUncutAlignPairStarts(nullptr, nullptr, nullptr, piece), -9);
  EXPECT_EQ(TraceUncutAlignPairStarts(nullptr, nullptr, piece, nullptr), -9);
  EXPECT_EQ(TraceUncutApplyLinkExcursion(nullptr, 1, 0, vee.get(), boundaries, nullptr, piece->first, nullptr, nullptr,
                                         piece, nullptr, piece),
            -9);
  TRACELINK_t link{};
  EXPECT_EQ(TraceUncutApplyLinkExcursion(nullptr, 1, 0, vee.get(), boundaries, &link, piece->first, nullptr, nullptr,
                                         piece, nullptr, nullptr),
            -9);
  // A tool without a height query.
  EXPECT_EQ(TraceUncutDepthPath(nullptr, keyseat.get(), boundaries, nullptr, nullptr, piece, nullptr, &path), -2);
  EXPECT_EQ(path, nullptr);
  // Missing lists: nothing and 0.
  EXPECT_EQ(TraceUncutDepthPath(nullptr, vee.get(), nullptr, nullptr, nullptr, piece, nullptr, &path), 0);
  EXPECT_EQ(path, nullptr);
  EXPECT_EQ(TraceUncutIntersectLists(nullptr, boundaries, crossings), 0);
  EXPECT_EQ(crossings->count, 0);
  TRACELISTNODE_t* none = nullptr;
  EXPECT_EQ(TraceUncutSplitBranches(crossings, &none, wrongSize), 0);
  TRACELISTNODE_t* out = nullptr;
  EXPECT_EQ(TraceUncutLevelRegions(nullptr, 0, -100, vee.get(), boundaries, nullptr, nullptr, nullptr, &out), 0);
  EXPECT_EQ(out, nullptr);
  // An empty trace has no highest point.
  TRACE_t* empty = nullptr;
  ASSERT_EQ(RingCreate(sizeof(TRACEVERTEX_t), &empty), 0);
  ASSERT_EQ(TraceUncutTraceMaxZ(empty, &z), 0);
  EXPECT_EQ(z, -DBL_MAX);
  RingFree(&empty);
  ArrayFree(crossings);
  ArrayFree(wrongSize);
  RingFree(&piece);
  TraceListFree(&boundaries);
}

// ---- Nested squares: alignment, connections and level passes ---------------

// Three nested squares (half sides 10, 7, 4 at z 0, -1, -2) crossed by one
// branch along y = 2 from x = 11 to x = 3.
struct NestedSquares {
  TRACENEST_t* forest = nullptr;
  TRACE_t* levels[3] = {};
  TRACELISTNODE_t* boundaries = nullptr;
  Split split;

  NestedSquares() {
    const double halves[3] = {10, 7, 4};
    TRACENEST_t* nodes[3] = {};
    for (int i = 0; i < 3; ++i) {
      levels[i] = Square(halves[i], -i);
      EXPECT_EQ(TraceNestCreate(levels[i], &nodes[i]), 0);
    }
    forest = nodes[0];
    nodes[0]->children = nodes[1];
    nodes[1]->children = nodes[2];
    boundaries = TraceListFromTraces({Square(10, 0)});
    TRACELISTNODE_t* levelList = TraceListFromTraces({levels[0], levels[1], levels[2]});
    split.Run(TraceListFromTraces({TraceFromPoints({{11, 2, 0}, {3, 2, 0}})}), levelList);
    BsListFreeAll(reinterpret_cast<BSNODE_t**>(&levelList));  // the nodes only: the forest owns the traces
  }
  ~NestedSquares() {
    TraceNestListFree(&forest);
    TraceListFree(&boundaries);
  }
  TRACENEST_t* Node(int i) const {
    TRACENEST_t* node = forest;
    for (int k = 0; k < i; ++k) node = node->children;
    return node;
  }
};

TEST(TraceUncutVcarve, NestedSquaresAlignConnectAndDip) {
  MillHolder tool(kVee90);
  NestedSquares squares;
  ASSERT_EQ(TraceUncutOrientTree(squares.forest), 0);
  // Each trace starts where the branch crosses it.
  const double xs[3] = {10, 7, 4};
  for (int i = 0; i < 3; ++i) {
    ExpectPointNear(TracePositions(squares.Node(i)->trace).front(), {xs[i], 2, static_cast<double>(-i)}, 1e-9);
    // Links keep their places on the restarted traces.
    for (const TRACELINK_t* link : LinksOf(squares.Node(i)->trace)) {
      EXPECT_LE(XYDistance(PointAt(link->traceA, link->nodeA, link->tA), link->pointA), 1e-9);
    }
  }

  ASSERT_EQ(TraceUncutLinkTreeDepths(nullptr, tool.get(), squares.boundaries, squares.forest), 0);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    TRACEGROUP_t* groups = squares.Node(i)->passGroups;
    ASSERT_NE(groups, nullptr);
    EXPECT_EQ(BsListCount(groups), 1);
    ASSERT_EQ(TraceListCount(groups->traces), 1);
    EXPECT_EQ(groups->traces->tag, CLS_MOTION_CUT_TRANSITION);
    const std::vector<POINT3_t> pass = TracePositions(groups->traces->trace);
    // Down along the link from this level's start to the next one's.
    EXPECT_NEAR(pass.front().x, xs[i], 1e-9);
    EXPECT_NEAR(pass.back().x, xs[i + 1], 1e-9);
    EXPECT_GT(pass.front().z, pass.back().z);
  }
  EXPECT_EQ(squares.Node(2)->passGroups, nullptr);

  ASSERT_EQ(TraceUncutTreeApply(nullptr, -100, tool.get(), squares.boundaries, nullptr, nullptr, &squares.forest), 0);
  // The outer level dips outward to x = 11 and comes back; the inner one
  // runs in to x = 3 and back; the middle one's link was used as the move.
  struct Expect {
    int level;
    double reach;
  } expects[] = {{0, 11}, {2, 3}};
  for (const Expect& e : expects) {
    const std::vector<POINT3_t> pass = TracePositions(squares.Node(e.level)->trace);
    size_t deepest = 0;
    for (size_t k = 0; k < pass.size(); ++k) {
      if (std::fabs(pass[k].x - e.reach) < 1e-9 && std::fabs(pass[k].y - 2) < 1e-9) deepest = k;
    }
    ASSERT_GT(deepest, 0u) << "level " << e.level;
    EXPECT_LT(pass[deepest].z, -static_cast<double>(e.level) + 1e-9 + (e.level == 0 ? 0 : 0));
    // It comes back to where it left.
    ASSERT_LT(deepest + 1, pass.size());
    EXPECT_NEAR(pass[deepest - 1].x, pass[deepest + 1].x, 1e-9);
    EXPECT_TRUE(TraceIsClosed(squares.Node(e.level)->trace));
    EXPECT_EQ(LinksOf(squares.Node(e.level)->trace).size(), 0u);
  }
  EXPECT_EQ(TracePositions(squares.Node(1)->trace).size(), 6u);  // unchanged but for its restart
}

// Two links on the segment where the lower trace is restarted: each keeps its
// point, so its excursion later leaves from its own branch.
TEST(TraceUncutVcarve, RestartKeepsOtherLinksOnTheCutSegment) {
  TRACE_t* lower = Square(9, -1);
  TRACE_t* higher = Square(10, 0);
  // Branches along y = 0 (the step), y = 5 and y = -5 (end pieces), all
  // crossing the right edge of the lower square.
  TRACELISTNODE_t* levels = TraceListFromTraces({lower, higher});
  Split split;
  split.Run(TraceListFromTraces({TraceFromPoints({{11, 0, 0}, {8, 0, 0}}), TraceFromPoints({{9.5, 5, 0}, {8, 5, 0}}),
                                 TraceFromPoints({{9.5, -5, 0}, {8, -5, 0}})}),
            levels);
  ASSERT_EQ(LinksOf(lower).size(), 6u);
  ASSERT_EQ(TraceUncutAlignPairStarts(nullptr, nullptr, lower, higher), 0);
  ExpectPointNear(TracePositions(lower).front(), {9, 0, -1}, 1e-12);
  for (const TRACELINK_t* link : LinksOf(lower)) {
    EXPECT_LE(XYDistance(PointAt(lower, link->nodeA, link->tA), link->pointA), 1e-9)
        << link->pointA.x << " " << link->pointA.y;
  }

  MillHolder tool(kVee90);
  TRACELISTNODE_t* boundaries = TraceListFromTraces({Square(10, 0)});
  TRACE_t* rebuilt = nullptr;
  ASSERT_EQ(TraceUncutApplyLinksToTrace(nullptr, -100, tool.get(), boundaries, nullptr, nullptr, &lower, &rebuilt), 0);
  ASSERT_NE(rebuilt, nullptr);
  // Every excursion leaves the level exactly where its branch crosses it.
  const std::vector<POINT3_t> pass = TracePositions(rebuilt);
  for (double y : {5.0, -5.0}) {
    bool leaves = false;
    for (size_t k = 0; k + 1 < pass.size(); ++k) {
      if (std::fabs(pass[k].x - 9) < 1e-9 && std::fabs(pass[k].y - y) < 1e-9 && pass[k + 1].x < 9 - 1e-6) leaves = true;
    }
    EXPECT_TRUE(leaves) << y;
  }
  RingFree(&rebuilt);
  TraceListFree(&boundaries);
  TraceListFree(&levels);
}

// Branches through the squares' start corners: each crossing lies at the end
// of a level's last segment as well as at the start of its first, and the
// level end a link takes must be the trace's first node, which starts a
// segment (the closing node starts none, and a restart there fails).
TEST(TraceUncutVcarve, LinksThroughLevelStartsOrientAndConnect) {
  const POINT3_t ends[][2] = {{{-11, -11, 0}, {-3, -3, 0}}, {{-3, -3, 0}, {-11, -11, 0}}};
  for (const auto& branch : ends) {
    SCOPED_TRACE(branch[0].x);
    TRACE_t* levels[3] = {Square(10, 0), Square(7, -1), Square(4, -2)};
    TRACENEST_t* nodes[3] = {};
    for (int i = 0; i < 3; ++i) ASSERT_EQ(TraceNestCreate(levels[i], &nodes[i]), 0);
    nodes[0]->children = nodes[1];
    nodes[1]->children = nodes[2];
    TRACENEST_t* forest = nodes[0];
    TRACELISTNODE_t* levelList = TraceListFromTraces({levels[0], levels[1], levels[2]});
    {
      Split split;
      split.Run(TraceListFromTraces({TraceFromPoints({branch[0], branch[1]})}), levelList);
      BsListFreeAll(reinterpret_cast<BSNODE_t**>(&levelList));  // the nodes only: the forest owns the traces
      for (const TRACE_t* level : levels) {
        for (const TRACELINK_t* link : LinksOf(level)) {
          EXPECT_NE(link->nodeA, BsListPrev(level->first)) << "link at the closing node";
        }
      }
      EXPECT_EQ(TraceUncutOrientTree(forest), 0);
      MillHolder tool(kVee90);
      TRACELISTNODE_t* boundaries = TraceListFromTraces({Square(10, 0)});
      EXPECT_EQ(TraceUncutLinkTreeDepths(nullptr, tool.get(), boundaries, forest), 0);
      TraceListFree(&boundaries);
      // Both moves down go along the branch's step links.
      int used = 0;
      for (const TRACE_t* level : levels) {
        for (const TRACELINK_t* link : LinksOf(level)) used += link->kind == TRACELINK_STEP && link->used == 1;
      }
      EXPECT_EQ(used, 2);
    }
    TraceNestListFree(&forest);
  }
}

TEST(TraceUncutVcarve, LevelWithoutLinksStaysAndFarLevelGetsNoMove) {
  MillHolder tool(kVee90);
  TRACE_t* outer = Square(10, 0);
  // Nested but off-centre: the straight move between the starts is longer
  // than sqrt(2) times the gap.
  TRACE_t* inner = TraceFromPoints({{8, 8, -1}, {9, 8, -1}, {9, 9, -1}, {8, 9, -1}, {8, 8, -1}});
  TRACENEST_t* forest = nullptr;
  TRACENEST_t* child = nullptr;
  ASSERT_EQ(TraceNestCreate(outer, &forest), 0);
  ASSERT_EQ(TraceNestCreate(inner, &child), 0);
  forest->children = child;
  TRACELISTNODE_t* boundaries = TraceListFromTraces({Square(10, 0)});
  ASSERT_EQ(TraceUncutLinkTreeDepths(nullptr, tool.get(), boundaries, forest), 0);
  ASSERT_NE(forest->passGroups, nullptr);
  EXPECT_EQ(forest->passGroups->traces, nullptr);
  const std::vector<POINT3_t> before = TracePositions(outer);
  ASSERT_EQ(TraceUncutTreeApply(nullptr, -100, tool.get(), boundaries, nullptr, nullptr, &forest), 0);
  EXPECT_EQ(forest->trace, outer);
  ExpectTracePositionsEqual(TracePositions(forest->trace), before);
  TraceNestListFree(&forest);
  TraceListFree(&boundaries);
}

// ---- Excursions at one vertex -------------------------------------------------

TEST(TraceUncutVcarve, ExcursionsSplitLinesAndArcs) {
  MillHolder tool(kVee90);
  TRACELISTNODE_t* boundaries = TraceListFromTraces({Square(20, 0)});
  struct Case {
    const char* name;
    bool arc;
    std::vector<double> ts;
    int32_t splitPoints;  // level points added besides the excursions
  } cases[] = {
      {"one link on a line", false, {0.5}, 1},
      {"two links at one parameter", false, {0.5, 0.5}, 1},
      {"a link at parameter 0", false, {0.0}, 0},
      {"a link on an arc", true, {0.5}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The links sit on the first segment, from (0, 0) to (10, 0): a line of a
    // counter-clockwise level or an arc over (5, 5) of a clockwise one.
    TRACE_t* level = c.arc ? TraceFromPoints({{0, 0, -1}, {5, 5, -1}, {10, 0, -1}, {0, 0, -1}}, {0, TRACEVTX_ARC_INTERIOR, 0, 0})
                           : TraceFromPoints({{0, 0, -1}, {10, 0, -1}, {5, 5, -1}, {0, 0, -1}});
    int32_t orientation = 0;
    ASSERT_EQ(TraceGetOrientation(level, &orientation), 0);
    TRACE_t* rebuilt = nullptr;
    for (double t : c.ts) {
      auto* link = static_cast<TRACELINK_t*>(calloc(1, sizeof(TRACELINK_t)));
      link->kind = TRACELINK_END;
      link->traceA = level;
      link->nodeA = level->first;
      link->tA = t;
      RINGNODE_t* cursor = nullptr;
      TRACESEG_t seg{};
      ASSERT_EQ(TraceNextSegment(level, &cursor, &seg), 1);
      ASSERT_EQ(TraceSegPointAt(&seg, t, &link->pointA, nullptr), 0);
      // A short piece into the level's inside.
      const double inward = orientation == 1 ? 1.0 : -1.0;
      link->piece = TraceFromPoints({link->pointA, {link->pointA.x, link->pointA.y + inward, -1}});
      ASSERT_EQ(TraceAttach(level, TRACEATTACH_LINK, link), 0);
    }
    const int32_t before = RingCount(level);
    ASSERT_EQ(TraceUncutApplyLinksToTrace(nullptr, -100, tool.get(), boundaries, nullptr, nullptr, &level, &rebuilt),
              0);
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_EQ(level->attachments, nullptr);
    // Each excursion adds its path down and back; the level gains its split points.
    const int32_t added = RingCount(rebuilt) - before;
    EXPECT_GE(added, static_cast<int32_t>(c.ts.size()) * 2 + c.splitPoints);
    EXPECT_TRUE(TraceIsClosed(rebuilt));
    if (c.arc) {
      EXPECT_EQ(TraceArcSegmentCount(rebuilt), 2);
    }
    RingFree(&rebuilt);
    RingFree(&level);
  }
  TraceListFree(&boundaries);
}

// ---- Free branches and leftover links ---------------------------------------

TEST(TraceUncutVcarve, FreeBranchesAreTakenByModeAboveTheThreshold) {
  MillHolder tool(kVee90);
  TRACELISTNODE_t* boundaries = TraceListFromTraces({Square(10, 0)});
  Split split;
  TRACE_t* level = Square(2, -8);
  TRACELISTNODE_t* levels = TraceListFromTraces({level});
  // One branch inside the region, one outside it; neither crosses the level.
  split.Run(TraceListFromTraces({TraceFromPoints({{9, 9, 0}, {6, 6, 0}}), TraceFromPoints({{20, 20, 0}, {25, 20, 0}})}),
            levels);
  ASSERT_EQ(split.freeBranches->count, 2);
  struct Case {
    int32_t mode;
    double h;
    int32_t count;
  } cases[] = {{1, -100, 1}, {0, -100, 1}, {1, -2, 0}, {1, -4.5, 1}, {2, -100, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " h " << c.h);
    TRACELISTNODE_t* out = nullptr;
    ASSERT_EQ(TraceUncutLevelRegions(nullptr, c.mode, c.h, tool.get(), boundaries, nullptr, nullptr,
                                     split.freeBranches, &out),
              0);
    EXPECT_EQ(TraceListCount(out), c.count);
    TraceListFree(&out);
  }
  TraceListFree(&levels);
  TraceListFree(&boundaries);
}

TEST(TraceUncutVcarve, CollectPassesTakesInwardLinksLeftOnTheLevels) {
  MillHolder tool(kVee90);
  TRACELISTNODE_t* boundaries = TraceListFromTraces({Square(10, 0)});
  TRACE_t* level = Square(8, -2);
  TRACELISTNODE_t* levels = TraceListFromTraces({level});
  Split split;
  // One end piece inward (taken), one outward (left), from two branches.
  split.Run(TraceListFromTraces({TraceFromPoints({{8.5, 0, 0}, {5, 0, 0}}), TraceFromPoints({{-6, 3, 0}, {-9, 3, 0}})}),
            levels);
  ASSERT_EQ(LinksOf(level).size(), 4u);
  TRACELISTNODE_t* out = nullptr;
  ASSERT_EQ(TraceUncutCollectPasses(nullptr, tool.get(), boundaries, nullptr, nullptr, levels, &out), 0);
  EXPECT_EQ(TraceListCount(out), 2);
  EXPECT_EQ(level->attachments, nullptr);
  TraceListForEach(out, [](TRACELISTNODE_t* node) {
    for (const POINT3_t& point : TracePositions(node->trace)) EXPECT_NEAR(point.z, -DepthAt(point, 10), Chord());
  });
  TraceListFree(&out);
  TraceListFree(&levels);
  TraceListFree(&boundaries);
}

}  // namespace

namespace {

// ---- Lens residue -------------------------------------------------------------

double LensArea(double b, double d) { return 2 * b * b * std::acos(d / (2 * b)) - d / 2 * std::sqrt(4 * b * b - d * d); }

TEST(TraceUncutLens, VertexLensIsTheCommonPartOfTwoCircles) {
  ARRAY_t* points = nullptr;
  ASSERT_EQ(ArrayCreate(sizeof(POINT3_t), 50, 50, &points), 0);
  struct Case {
    double d;
    bool lens;
  } cases[] = {{0.5, true}, {1.2, true}, {1.9, true}, {2.0, false}, {2.5, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.d);
    const POINT3_t a{3, 4, -1}, b{3 + c.d * 0.6, 4 + c.d * 0.8, -1};
    TRACE_t* lens = nullptr;
    ASSERT_EQ(TraceUncutVertexLens(&a, &b, 1.0, points, &lens), 0);
    ASSERT_EQ(lens != nullptr, c.lens);
    if (lens == nullptr) continue;
    double area = 0;
    ASSERT_EQ(TraceArea(lens, &area), 0);
    EXPECT_NEAR(area, LensArea(1.0, c.d), 0.01 * LensArea(1.0, c.d));
    int32_t orientation = 0;
    ASSERT_EQ(TraceGetOrientation(lens, &orientation), 0);
    EXPECT_EQ(orientation, -1);
    RingFree(&lens);
  }
  ArrayFree(points);
}

TEST(TraceUncutLens, ResidueOnlyForARecessedToolAndCloseVertices) {
  struct Case {
    const char* name;
    int32_t recessFlag;
    double recessSize;
    double spacing;  // of the loop's vertices, in units of b
    bool residue;
  } cases[] = {
      {"no recess", 0, 0, 1.2, false},
      {"recess as wide as the radius", 1, 2.0, 1.2, false},
      {"recess below 1e-6", 1, 1e-7, 1.2, false},
      {"vertices exactly 2b apart", 1, 1.0, 2.0, false},
      {"one segment 1.2 b long", 1, 1.0, 1.2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MillHolder tool({MILL_FLAT, 4, 0, 10, 50, 0, 20, 0, 0, c.recessFlag, c.recessSize});
    const double b = 2.0 - c.recessSize;
    TRACENEST_t* forest = nullptr;
    // One segment: its lens lies inside its own slightly larger lens, so it
    // survives its capsule and is the whole residue.
    const double length = c.spacing * (b > 0 ? b : 1);
    ASSERT_EQ(TraceNestCreate(TraceFromPoints({{0, 0, 0}, {length * 0.6, length * 0.8, 0}}), &forest), 0);
    TRACELISTNODE_t* out = nullptr;
    ASSERT_EQ(TraceUncutTreeLensResidue(forest, tool.get(), &out), 0);
    EXPECT_EQ(out != nullptr, c.residue);
    TraceListForEach(out, [&](TRACELISTNODE_t* node) {
      EXPECT_TRUE(TraceIsClosed(node->trace));
      double area = 0;
      EXPECT_EQ(TraceArea(node->trace, &area), 0);
      EXPECT_NEAR(area, LensArea(b, length), 0.01 * LensArea(b, length));
    });
    TraceListFree(&out);
    TraceNestListFree(&forest);
  }
}

}  // namespace

// ---- A glyph: levels and branches from the Voronoi diagram -------------------

namespace {

// Appends a corner rounded by a tangent arc of radius r (three points, the
// middle one an arc interior vertex), or the sharp corner for r = 0.
void AddCorner(const POINT3_t& prev, const POINT3_t& at, const POINT3_t& next, double r, std::vector<POINT3_t>* points,
               std::vector<int32_t>* flags) {
  if (r == 0) {
    points->push_back(at);
    flags->push_back(0);
    return;
  }
  auto unit = [](double x, double y) {
    const double l = std::hypot(x, y);
    return POINT3_t{x / l, y / l, 0};
  };
  const POINT3_t back = unit(prev.x - at.x, prev.y - at.y), out = unit(next.x - at.x, next.y - at.y);
  const POINT3_t bisector = unit(back.x + out.x, back.y + out.y);
  const double half = std::acos(back.x * out.x + back.y * out.y) / 2;
  const double t = r / std::tan(half), toCentre = r / std::sin(half);
  points->push_back({at.x + back.x * t, at.y + back.y * t, 0});
  points->push_back({at.x + bisector.x * (toCentre - r), at.y + bisector.y * (toCentre - r), 0});
  points->push_back({at.x + out.x * t, at.y + out.y * t, 0});
  flags->insert(flags->end(), {0, TRACEVTX_ARC_INTERIOR, 0});
}

// The outline of a letter A 30 high, counter-clockwise: the feet and apex
// rounded outside, the inner feet sharp, the notch between the legs reflex.
TRACE_t* LetterA() {
  const std::vector<POINT3_t> corners = {{6, 0, 0},  {8, 6, 0},   {16, 6, 0}, {18, 0, 0},
                                         {24, 0, 0}, {14, 30, 0}, {10, 30, 0}, {0, 0, 0}};
  const double radii[] = {0, 0, 0, 0, 1.5, 1.5, 1.5, 1.5};
  std::vector<POINT3_t> points;
  std::vector<int32_t> flags;
  const size_t n = corners.size();
  for (size_t i = 0; i < n; ++i) {
    AddCorner(corners[(i + n - 1) % n], corners[i], corners[(i + 1) % n], radii[i], &points, &flags);
  }
  points.push_back(points.front());
  flags.push_back(0);
  return TraceFromPoints(points, flags);
}

// A 90-degree V tool reaches depth d at distance d from the outline.
int32_t VeeDepthToDistance(void*, double depth, double* distance) {
  *distance = std::fabs(depth);
  return 0;
}

bool InsidePolygon(const std::vector<POINT3_t>& loop, const POINT3_t& p) {
  bool inside = false;
  for (size_t i = 0, j = loop.size() - 1; i < loop.size(); j = i++) {
    if ((loop[i].y > p.y) != (loop[j].y > p.y) &&
        p.x < (loop[j].x - loop[i].x) * (p.y - loop[i].y) / (loop[j].y - loop[i].y) + loop[i].x) {
      inside = !inside;
    }
  }
  return inside;
}

void CollectTraces(TRACENEST_t* node, std::vector<TRACE_t*>* levels, std::vector<TRACE_t*>* connections) {
  for (TRACENEST_t* each = node; each != nullptr;) {
    levels->push_back(each->trace);
    if (each->passGroups != nullptr) {
      TRACEGROUP_t* group = each->passGroups;
      do {
        TraceListForEach(group->traces, [&](TRACELISTNODE_t* pass) { connections->push_back(pass->trace); });
        group = BsListNext(group);
      } while (group != each->passGroups);
    }
    CollectTraces(each->children, levels, connections);
    each = BsListNext(each) == node ? nullptr : BsListNext(each);
  }
}

}  // namespace

// The letter's levels every 0.5 of depth and its medial-axis branches run
// through split, alignment, depth links and apply: every sharp corner is
// reached by a level pass that climbs along its branch as the outline comes
// nearer and comes back the same way; every vertex of every pass lies inside
// the outline at the depth of its distance to it.
TEST(TraceUncutVcarve, LetterALevelsReachItsSharpCorners) {
  MillHolder tool(kVee90);
  TRACELISTNODE_t* boundaries = TraceListFromTraces({LetterA()});
  VRONICONTEXT_t* context = VroniCreateContext();
  ASSERT_NE(context, nullptr);
  ASSERT_EQ(VroniAddTraceList(context, 0.001, boundaries), 0);
  TRACELISTNODE_t* branches = nullptr;
  ASSERT_EQ(VroniComputeMedialAxis(context, 1, 0.001, &branches, 0), 0);
  ASSERT_GT(TraceListCount(branches), 0);
  TRACELISTNODE_t* levelList = nullptr;
  for (int k = 1; k < 100; ++k) {
    const int before = TraceListCount(levelList);
    ASSERT_EQ(VroniOffsetAtDepth(context, 0.001, nullptr, VeeDepthToDistance, 0.0, 0.5 * k, TRACEOFFSET_LEFT, 0.0,
                                 &levelList),
              0);
    if (TraceListCount(levelList) == before) break;
    int index = 0;
    TraceListForEach(levelList, [&](TRACELISTNODE_t* node) {
      if (index++ < before) return;
      TraceForEachVertex(node->trace, [&](TRACEVERTEX_t& vertex) { vertex.z = -0.5 * k; });
    });
  }
  VroniFreeContext(&context);
  ASSERT_GT(TraceListCount(levelList), 10);

  TRACENEST_t* forest = nullptr;
  ASSERT_EQ(TraceNestFromTraceList(levelList, &forest), 0);
  ASSERT_EQ(TraceNestBuild(&forest), 0);
  {
    Split split;
    split.Run(branches, levelList);
    BsListFreeAll(reinterpret_cast<BSNODE_t**>(&levelList));  // the nodes only: the forest owns the traces
    ASSERT_EQ(TraceUncutOrientTree(forest), 0);
    ASSERT_EQ(TraceUncutLinkTreeDepths(nullptr, tool.get(), boundaries, forest), 0);
    ASSERT_EQ(TraceUncutTreeApply(nullptr, -100, tool.get(), boundaries, nullptr, nullptr, &forest), 0);
  }

  std::vector<TRACE_t*> levels, connections;
  CollectTraces(forest, &levels, &connections);
  EXPECT_FALSE(connections.empty());  // the levels are joined by moves down the branches
  const std::vector<POINT3_t> outline = TracePositions(boundaries->trace);
  const double tol = Chord();
  std::vector<TRACE_t*> all = levels;
  all.insert(all.end(), connections.begin(), connections.end());
  for (TRACE_t* trace : all) {
    EXPECT_EQ(LinksOf(trace).size(), 0u);
    for (const POINT3_t& p : TracePositions(trace)) {
      double d = DBL_MAX;
      TraceClosestPointXY(&p, boundaries->trace, nullptr, &d, nullptr, nullptr, nullptr, nullptr, nullptr);
      EXPECT_TRUE(d <= 1e-9 || InsidePolygon(outline, p)) << p.x << " " << p.y;
      EXPECT_NEAR(p.z, -d, tol) << p.x << " " << p.y;
    }
  }

  const POINT3_t sharp[] = {{6, 0, 0}, {18, 0, 0}};
  for (const POINT3_t& corner : sharp) {
    SCOPED_TRACE(corner.x);
    bool reached = false;
    for (TRACE_t* trace : levels) {
      const std::vector<POINT3_t> pass = TracePositions(trace);
      size_t first = 0;
      while (first < pass.size() && XYDistance(pass[first], corner) > 1e-6) ++first;
      if (first == pass.size()) continue;
      reached = true;
      EXPECT_NEAR(pass[first].z, 0, 1e-6);
      size_t last = first;
      while (last + 1 < pass.size() && XYDistance(pass[last + 1], corner) <= 1e-6) ++last;
      double levelZ = 0;
      for (const POINT3_t& p : pass) levelZ = std::min(levelZ, p.z);
      // Down the branch to the level both ways, along the same points.
      size_t j = 1;
      for (; j <= first && last + j < pass.size(); ++j) {
        EXPECT_LE(XYDistance(pass[first - j], pass[last + j]), 1e-9);
        EXPECT_LE(pass[first - j].z, pass[first - j + 1].z + 1e-9);
        if (pass[first - j].z <= levelZ + 1e-9) break;
      }
      ASSERT_LE(j, first);
      EXPECT_NEAR(pass[first - j].z, levelZ, 1e-9);
      EXPECT_LT(levelZ, -0.25);
    }
    EXPECT_TRUE(reached);
  }
  TraceNestListFree(&forest);
  TraceListFree(&boundaries);
}

// ---- Depth paths on a part ---------------------------------------------------

// With a projector and its ring the path is the piece itself dropped onto the
// part, not the lowered copy; without the ring it is the lowered copy.
TEST(TraceUncutVcarve, DepthPathWithAProjectorDropsThePieceOntoThePart) {
  MillHolder tool(kVee90);
  ScanRig rig({BossTriangles(10, 30, 10)}, BallSpec(4), 0.01);
  RING_t* ring = nullptr;
  ASSERT_EQ(RingCreate(sizeof(TOOLPOS_t), &ring), 0);
  POINTPROJECTOR_t* projector = nullptr;
  ASSERT_EQ(ProjPointProjectorCreate(rig.Context(), nullptr, nullptr, ring, PathProjectAppendPoint, &projector), 0);
  TRACELISTNODE_t* boundaries = TraceListFromTraces({Square(30, 50)});
  TRACE_t* piece = TraceFromPoints({{-20, 0, 50}, {0, 0, 50}});

  TRACE_t* direct = nullptr;
  ASSERT_EQ(PathProjectTrace(nullptr, piece, projector, ring, &direct), 0);
  TRACE_t* path = nullptr;
  int32_t projected = 7;
  ASSERT_EQ(TraceUncutDepthPath(nullptr, tool.get(), boundaries, projector, ring, piece, &projected, &path), 0);
  EXPECT_EQ(projected, 0);
  const std::vector<POINT3_t> tips = TracePositions(path);
  ExpectTracePositionsEqual(tips, TracePositions(direct));
  ASSERT_GE(tips.size(), 2u);
  EXPECT_NEAR(tips.front().z, 0, 1e-6);
  EXPECT_NEAR(tips.back().z, 10, 1e-6);
  ExpectTracePositionsEqual(TracePositions(piece), {{-20, 0, 50}, {0, 0, 50}});
  RingFree(&path);

  // No ring: the lowered copy, 50 - d at every vertex.
  ASSERT_EQ(TraceUncutDepthPath(nullptr, tool.get(), boundaries, projector, nullptr, piece, &projected, &path), 0);
  for (const POINT3_t& p : TracePositions(path)) EXPECT_NEAR(p.z, 50 - (30 - std::fabs(p.x)), 1e-9);
  RingFree(&path);

  RingFree(&direct);
  RingFree(&piece);
  TraceListFree(&boundaries);
  ProjPointProjectorFree(&projector);
  RingFree(&ring);
}
