// The state-carrying pass writers against hand-built pocket regions and
// pass trees: the record sequences they append, the state they leave, the
// ramps as the link targets, the alternating directions, and that a failed
// write leaves the caller's traces as they were.
#include "pathoutputramped.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "alloc.h"
#include "cls_fixture.h"
#include "clsmotion.h"
#include "tahcutpattern.h"
#include "tpos.h"
#include "trace.h"
#include "trace_fixture.h"
#include "tracenest.h"

using namespace clsshape;

namespace {

constexpr double kClearance = 10.0;
constexpr double kStepover = 1.0;
constexpr double kTolerance = 0.01;
constexpr double kRampLength = 4.0;
const double kRampAngle = std::atan(0.25);  // rises 1 in 4

// The clearance link from a to b: up at the higher of h and both ends.
std::vector<Rec> Link(const POINT3_t& a, const POINT3_t& b, double h = kClearance) {
  const double top = std::max({h, a.z, b.z});
  return {Marker(CLS_MOTION_RETRACT), Go(a.x, a.y, top),  Marker(CLS_MOTION_TRANSFER),
          Go(b.x, b.y, top),          Marker(CLS_MOTION_ENGAGE), Go(b.x, b.y, b.z)};
}
std::vector<Rec> Moves(const std::vector<POINT3_t>& points) {
  std::vector<Rec> records;
  for (const POINT3_t& p : points) records.push_back(Go(p.x, p.y, p.z));
  return records;
}
std::vector<Rec> Cut(const std::vector<POINT3_t>& points) {
  std::vector<Rec> records{Marker(CLS_MOTION_CUT)};
  const std::vector<Rec> moves = Moves(points);
  records.insert(records.end(), moves.begin(), moves.end());
  return records;
}
std::vector<Rec> Cat(std::initializer_list<std::vector<Rec>> parts) {
  std::vector<Rec> all;
  for (const std::vector<Rec>& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TRACE_t* Square(double half, double z) {
  return TraceFromPoints({{-half, -half, z}, {half, -half, z}, {half, half, z}, {-half, half, z}, {-half, -half, z}});
}

void NestFree(TRACENEST_t* nest) { TraceNestListFree(&nest); }
using NestPtr = std::unique_ptr<TRACENEST_t, decltype(&NestFree)>;

TRACENEST_t* Node(const std::vector<POINT3_t>& points) {
  TRACENEST_t* node = nullptr;
  EXPECT_EQ(TraceNestCreate(points.empty() ? nullptr : TraceFromPoints(points), &node), 0);
  return node;
}
void AddChild(TRACENEST_t* parent, TRACENEST_t* child) { EXPECT_EQ(BsListAppend(child, &parent->children), 0); }

// The writer's state as the caller keeps it.
struct State {
  TOOLPOS_t last{};
  int32_t link = -1;
  POINT3_t direction{};
};

// Every trace of the tree, depth first, as its positions.
void CollectTraces(const TRACENEST_t* node, std::vector<std::vector<POINT3_t>>* out) {
  if (node == nullptr) return;
  const TRACENEST_t* each = node;
  do {
    out->push_back(TracePositions(each->trace));
    CollectTraces(each->children, out);
    each = BsListNext(each);
  } while (each != node);
}

// A pocket region: the boundary square (half 10) and one island square
// (half 3) at z = -1, with two pass groups of one pass each.
struct Pocket {
  NestPtr region{nullptr, &NestFree};
  std::vector<POINT3_t> passA{{-10, -10, -1}, {10, -10, -1}};
  std::vector<POINT3_t> passB{{-3, 3, -1}, {3, 3, -1}};
  Pocket() {
    TRACENEST_t* node = nullptr;
    EXPECT_EQ(TraceNestCreate(Square(10, -1), &node), 0);
    region.reset(node);
    TRACENEST_t* island = nullptr;
    EXPECT_EQ(TraceNestCreate(Square(3, -1), &island), 0);
    node->children = island;
    for (const auto* pass : {&passA, &passB}) {
      auto* group = static_cast<TRACEGROUP_t*>(AllocZeroed(1, sizeof(TRACEGROUP_t)));
      group->next = group->prev = group;
      group->traces = TraceListFromTraces({TraceFromPoints(*pass)});
      EXPECT_EQ(BsListAppend(group, &node->passGroups), 0);
    }
  }
};

// The ramp the writer builds down along loop to start.
std::vector<POINT3_t> RampTo(const TRACE_t* loop, const POINT3_t& start) {
  TRACE_t* ramp = nullptr;
  EXPECT_EQ(TahRampAlongTrace(kTolerance, kClearance, &start, loop, 1, kRampLength, kRampAngle, &ramp), 0);
  TracePtr owned(ramp);
  return ramp == nullptr ? std::vector<POINT3_t>{} : TracePositions(ramp);
}

}  // namespace

// Plain lists from the caller's state: -1 writes the first pass where the
// tool stands, 1 links to it, 0 follows without a link; later passes are
// always linked; the last tip and the direction follow the last pass.
TEST(PathOutputRampedTest, TraceListFromState) {
  const std::vector<POINT3_t> a{{0, 0, 0}, {4, 0, 0}};
  const std::vector<POINT3_t> b{{4, 2, -1}, {0, 2, -1}};
  const POINT3_t origin{9, 9, 3};
  struct Case {
    int32_t state;
    std::vector<Rec> expected;
  };
  const Case cases[] = {
      {-1, Cat({Cut(a), Link(a.back(), b.front()), Cut(b)})},
      {0, Cat({Cut(a), Link(a.back(), b.front()), Cut(b)})},
      {1, Cat({Link(origin, a.front()), Cut(a), Link(a.back(), b.front()), Cut(b)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    TraceListPtr list(TraceListFromTraces({TraceFromPoints(a), TraceFromPoints(b)}));
    ToolpathPtr toolpath = NewToolpath();
    State state;
    state.last.tip = origin;
    state.link = c.state;
    ASSERT_EQ(PathOutputTraceListFromState(list.get(), kClearance, &state.last, &state.link, &state.direction,
                                           toolpath.get()),
              0);
    ExpectRecords(toolpath.get(), c.expected);
    EXPECT_EQ(state.link, 1);
    ExpectPointNear(state.last.tip, b.back(), 0, "last tip");
    ExpectPointNear(state.direction, {-1, 0, 0}, 1e-12, "direction");
  }
  State state;
  EXPECT_EQ(PathOutputTraceListFromState(nullptr, kClearance, &state.last, &state.link, &state.direction, nullptr), -2);
  EXPECT_EQ(PathOutputTraceListFromState(nullptr, kClearance, nullptr, &state.link, &state.direction,
                                         NewToolpath().get()),
            -2);
}

// A pocket region's pass groups (mode 0): with the ramp flag each pass is
// entered down a ramp along the loop nearest its start (the boundary for
// the first, the island for the second), the link going to the ramp's
// first point; with the flag clear, or a ramp that yields nothing (angle
// 0), the links go to the pass starts. Other modes write nothing.
TEST(PathOutputRampedTest, PocketRegionPassGroups) {
  Pocket pocket;
  ASSERT_NE(pocket.region->passGroups, nullptr);
  const std::vector<POINT3_t> rampA = RampTo(pocket.region->trace, pocket.passA.front());
  const std::vector<POINT3_t> rampB = RampTo(pocket.region->children->trace, pocket.passB.front());
  ASSERT_GE(rampA.size(), 2u);
  ASSERT_GE(rampB.size(), 2u);
  ExpectPointNear(rampA.back(), pocket.passA.front(), 1e-9, "ramp A ends at the pass start");
  ExpectPointNear(rampB.back(), pocket.passB.front(), 1e-9, "ramp B ends at the pass start");
  EXPECT_NEAR(rampA.front().z, -1 + kRampLength * std::sin(kRampAngle), 1e-9);

  const POINT3_t origin{0, 0, 5};
  struct Case {
    const char* name;
    int32_t state;
    int32_t rampFlag;
    double angle;
    std::vector<Rec> expected;
  };
  const std::vector<Case> cases = {
      {"first pass where the tool stands, ramped", -1, 1, kRampAngle,
       Cat({{Marker(CLS_MOTION_CUT)}, Moves(rampA), Moves(pocket.passA), Link(pocket.passA.back(), rampB.front()),
            {Marker(CLS_MOTION_CUT)}, Moves(rampB), Moves(pocket.passB)})},
      {"linked to the ramps", 1, 1, kRampAngle,
       Cat({Link(origin, rampA.front()), {Marker(CLS_MOTION_CUT)}, Moves(rampA), Moves(pocket.passA),
            Link(pocket.passA.back(), rampB.front()), {Marker(CLS_MOTION_CUT)}, Moves(rampB), Moves(pocket.passB)})},
      {"ramp flag clear", 1, 0, kRampAngle,
       Cat({Link(origin, pocket.passA.front()), Cut(pocket.passA), Link(pocket.passA.back(), pocket.passB.front()),
            Cut(pocket.passB)})},
      {"no ramp from a zero angle", 1, 1, 0.0,
       Cat({Link(origin, pocket.passA.front()), Cut(pocket.passA), Link(pocket.passA.back(), pocket.passB.front()),
            Cut(pocket.passB)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolpathPtr toolpath = NewToolpath();
    State state;
    state.last.tip = origin;
    state.link = c.state;
    ASSERT_EQ(PathOutputRampedRegion(kTolerance, kStepover, 0, 0, pocket.region.get(), kClearance, c.rampFlag,
                                     kRampLength, c.angle, &state.last, &state.link, &state.direction,
                                     toolpath.get()),
              0);
    ExpectRecords(toolpath.get(), c.expected);
    EXPECT_EQ(state.link, 1);
    ExpectPointNear(state.last.tip, pocket.passB.back(), 0, "last tip");
  }

  ToolpathPtr toolpath = NewToolpath();
  State state;
  EXPECT_EQ(PathOutputRampedRegion(kTolerance, kStepover, 2, 0, pocket.region.get(), kClearance, 1, kRampLength,
                                   kRampAngle, &state.last, &state.link, &state.direction, toolpath.get()),
            0);
  EXPECT_EQ(PathOutputRampedRegionTree(kTolerance, kStepover, -1, 0, pocket.region.get(), kClearance, 1,
                                       kRampLength, kRampAngle, &state.last, &state.link, &state.direction,
                                       toolpath.get()),
            0);
  EXPECT_EQ(toolpath->records, nullptr);
  EXPECT_EQ(state.link, -1);
}

namespace {

// A three-level pass tree: the root along y = 0, its first child starting
// within sqrt(2) stepovers of the root's end, its second child far away,
// and a grandchild under the first child.
struct Tree {
  std::vector<POINT3_t> root{{0, 0, -1}, {10, 0, -1}};
  std::vector<POINT3_t> near{{10.9, 0.9, -1}, {1, 1, -1}};
  std::vector<POINT3_t> far{{20, 5, -1}, {25, 5, -1}};
  std::vector<POINT3_t> grand{{1.5, 1.5, -1}, {9, 2, -1}};
  NestPtr nest{nullptr, &NestFree};
  Tree() {
    TRACENEST_t* top = Node(root);
    nest.reset(top);
    TRACENEST_t* first = Node(near);
    AddChild(top, first);
    AddChild(top, Node(far));
    AddChild(first, Node(grand));
  }
};

}  // namespace

// Node first: the first child follows its parent without a link within
// sqrt(2) stepovers, every later child is linked; the ramps run along each
// node's own trace (flag clear here: the links go to the pass starts).
// Children first: a leaf under state -1 is written where the tool stands,
// a node with one child is linked only beyond sqrt(2) stepovers, one with
// two children always.
TEST(PathOutputRampedTest, PassTreeOrders) {
  Tree tree;
  const POINT3_t origin{0, 0, 5};
  {
    ToolpathPtr toolpath = NewToolpath();
    State state;
    state.last.tip = origin;
    ASSERT_EQ(PathOutputRampedTreeNodeFirst(kTolerance, tree.nest.get(), kStepover, kClearance, 0, kRampLength,
                                            kRampAngle, &state.last, &state.link, &state.direction, toolpath.get()),
              0);
    ExpectRecords(toolpath.get(), Cat({Cut(tree.root), Cut(tree.near), Cut(tree.grand),
                                       Link(tree.grand.back(), tree.far.front()), Cut(tree.far)}));
    EXPECT_EQ(state.link, 0);
  }
  {
    ToolpathPtr toolpath = NewToolpath();
    State state;
    state.last.tip = origin;
    ASSERT_EQ(PathOutputRampedTreeChildrenFirst(kTolerance, tree.nest.get(), kStepover, kClearance, 0, kRampLength,
                                                kRampAngle, &state.last, &state.link, &state.direction,
                                                toolpath.get()),
              0);
    // The grandchild where the tool stands; near (one child) starts 2.19
    // from the grandchild's end (9, 2), beyond sqrt(2): linked; far is a
    // leaf after a written pass: linked; the root has two children: linked.
    ExpectRecords(toolpath.get(),
                  Cat({Cut(tree.grand), Link(tree.grand.back(), tree.near.front()), Cut(tree.near),
                       Link(tree.near.back(), tree.far.front()), Cut(tree.far),
                       Link(tree.far.back(), tree.root.front()), Cut(tree.root)}));
    EXPECT_EQ(state.link, 1);
  }
  // With the ramp flag every linked node enters down a ramp along its own
  // trace; a ramp too long for its trace is cut at the trace's length.
  {
    ToolpathPtr toolpath = NewToolpath();
    State state;
    state.last.tip = origin;
    state.link = 1;
    const std::vector<POINT3_t> ramp = RampTo(tree.nest->trace, tree.root.front());
    ASSERT_EQ(PathOutputRampedTreeNodeFirst(kTolerance, tree.nest.get(), kStepover, kClearance, 1, kRampLength,
                                            kRampAngle, &state.last, &state.link, &state.direction, toolpath.get()),
              0);
    const std::vector<CLSToolOp_t*> records = RingNodes(toolpath->records);
    ASSERT_GT(records.size(), 6u);
    const POINT3_t target = ramp.empty() ? tree.root.front() : ramp.front();
    ExpectPointNear(RecordPoint(records[5]), target, 1e-9, "the link goes to the ramp's first point");
  }

  // Bad input: a null node; a node without a trace writes nothing.
  ToolpathPtr toolpath = NewToolpath();
  State state;
  EXPECT_EQ(PathOutputRampedTreeNodeFirst(kTolerance, nullptr, kStepover, kClearance, 0, 0, 0, &state.last,
                                          &state.link, &state.direction, toolpath.get()),
            -9);
  EXPECT_EQ(PathOutputRampedTreeChildrenFirst(kTolerance, nullptr, kStepover, kClearance, 0, 0, 0, &state.last,
                                              &state.link, &state.direction, toolpath.get()),
            -9);
  NestPtr bare(Node({}), &NestFree);
  EXPECT_EQ(PathOutputRampedTreeNodeFirst(kTolerance, bare.get(), kStepover, kClearance, 0, 0, 0, &state.last,
                                          &state.link, &state.direction, toolpath.get()),
            0);
  EXPECT_EQ(PathOutputRampedTreeChildrenFirst(kTolerance, bare.get(), kStepover, kClearance, 0, 0, 0, &state.last,
                                              &state.link, &state.direction, toolpath.get()),
            0);
  EXPECT_EQ(toolpath->records, nullptr);
}

// Mode 1 writes the region's pass trees, the state set to 1 after each
// tree; the region tree skips the island level and writes the regions
// inside the islands.
TEST(PathOutputRampedTest, RegionTreesOfPassTrees) {
  TRACENEST_t* outer = Node({{-20, -20, 0}, {20, -20, 0}, {20, 20, 0}, {-20, 20, 0}, {-20, -20, 0}});
  NestPtr nest(outer, &NestFree);
  outer->subTree = Node({{0, 0, -1}, {5, 0, -1}});
  TRACENEST_t* island = Node({{-5, -5, 0}, {5, -5, 0}, {5, 5, 0}, {-5, 5, 0}, {-5, -5, 0}});
  outer->children = island;
  island->subTree = Node({{0, 1, -2}, {1, 1, -2}});  // never written: the island level is skipped
  TRACENEST_t* inner = Node({{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}, {-1, -1, 0}});
  island->children = inner;
  inner->subTree = Node({{5, 0.5, -1}, {0, 0.5, -1}});

  for (const int32_t order : {0, 1}) {
    SCOPED_TRACE(order);
    ToolpathPtr toolpath = NewToolpath();
    State state;
    ASSERT_EQ(PathOutputRampedRegionTree(kTolerance, kStepover, 1, order, nest.get(), kClearance, 0, 0, 0,
                                         &state.last, &state.link, &state.direction, toolpath.get()),
              0);
    // The second tree starts 0.5 from the first's end, but a new tree is
    // always linked.
    ExpectRecords(toolpath.get(), Cat({Cut({{0, 0, -1}, {5, 0, -1}}), Link({5, 0, -1}, {5, 0.5, -1}),
                                       Cut({{5, 0.5, -1}, {0, 0.5, -1}})}));
    EXPECT_EQ(state.link, 1);
  }
}

// Alternating trees: with reverse flag 0 the roots and every second level
// below them are written reversed, with 1 none; a link is made only beyond
// 1.5 stepovers; every reversed trace is restored afterwards, also when a
// write fails.
TEST(PathOutputRampedTest, AlternatingForest) {
  // root (y = 0), child (y = 1), grandchild (y = 2), all from x 0 to 4.
  const std::vector<POINT3_t> rootPass{{0, 0, -1}, {4, 0, -1}};
  const std::vector<POINT3_t> childPass{{0, 1, -1}, {4, 1, -1}};
  const std::vector<POINT3_t> grandPass{{0, 2, -1}, {4, 2, -1}};
  const auto reversed = [](std::vector<POINT3_t> points) {
    std::reverse(points.begin(), points.end());
    return points;
  };
  const auto build = [&]() {
    TRACENEST_t* region = Node({});
    TRACENEST_t* root = Node(rootPass);
    TRACENEST_t* child = Node(childPass);
    AddChild(child, Node(grandPass));
    AddChild(root, child);
    region->subTree = root;
    return NestPtr(region, &NestFree);
  };
  struct Case {
    int32_t reverseFlag;
    std::vector<Rec> expected;
  };
  const Case cases[] = {
      // Grandchild reversed (x 4 to 0), child forward: its start (0, 1)
      // lies 1 from (0, 2); root reversed: its start (4, 0) lies 1 from
      // the child's end. No link at all.
      {0, Cat({Cut(reversed(grandPass)), Cut(childPass), Cut(reversed(rootPass))})},
      {1, Cat({Cut(grandPass), Link(grandPass.back(), childPass.front()), Cut(childPass),
               Link(childPass.back(), rootPass.front()), Cut(rootPass)})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reverseFlag);
    NestPtr forest = build();
    std::vector<std::vector<POINT3_t>> before;
    CollectTraces(forest->subTree, &before);
    ToolpathPtr toolpath = NewToolpath();
    State state;
    ASSERT_EQ(PathOutputAlternatingForest(forest.get(), c.reverseFlag, kStepover, kClearance, &state.last,
                                          &state.link, &state.direction, toolpath.get()),
              0);
    ExpectRecords(toolpath.get(), c.expected);
    std::vector<std::vector<POINT3_t>> after;
    CollectTraces(forest->subTree, &after);
    EXPECT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size() && i < after.size(); ++i) ExpectTracePositionsEqual(after[i], before[i]);
  }

  // A write failing at any allocation returns its code and leaves every
  // trace as it was.
  for (int64_t fail = 1; fail < 40; ++fail) {
    NestPtr forest = build();
    std::vector<std::vector<POINT3_t>> before;
    CollectTraces(forest->subTree, &before);
    ToolpathPtr toolpath = NewToolpath();
    State state;
    int32_t status = 0;
    {
      AllocFault fault(fail);
      status = PathOutputAlternatingForest(forest.get(), 0, kStepover, kClearance, &state.last, &state.link,
                                           &state.direction, toolpath.get());
    }
    std::vector<std::vector<POINT3_t>> after;
    CollectTraces(forest->subTree, &after);
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < before.size(); ++i) ExpectTracePositionsEqual(after[i], before[i]);
    if (status == 0) break;
    EXPECT_EQ(status, -7) << fail;
  }

  State state;
  ToolpathPtr toolpath = NewToolpath();
  EXPECT_EQ(PathOutputAlternatingTree(nullptr, 0, kStepover, 0, kClearance, &state.last, &state.link,
                                      &state.direction, toolpath.get()),
            -9);
  EXPECT_EQ(PathOutputAlternatingForest(nullptr, 0, kStepover, kClearance, &state.last, &state.link, &state.direction,
                                        toolpath.get()),
            0);
}
