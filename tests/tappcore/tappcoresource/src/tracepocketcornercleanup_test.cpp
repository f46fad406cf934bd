/*
 * Checks the extra moves that clean out material left in the corners of nested pocket loops. The
 * main test offsets a pocket by a flat tool, fills it with loops, applies one of two clean-up
 * methods in place, and compares uncut area and wall clearance with the untouched toolpath. Later
 * tests take the pieces one by one: triangle and arc loops, splitting into segments, attaching
 * traces to a loop, and which loops of a nest are changed. Nest nodes own their traces, so
 * ownership is handed over by releasing or nulling the old pointer before the new owner frees it.
 */
#include "tracepocketcornercleanup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "error_recorder.h"
#include "mtool_fixture.h"
#include "offset_fixture.h"
#include "pocket_meter.h"
#include "tahoffset.h"
#include "trace_fixture.h"
#include "tracebuild.h"
#include "tracejoin.h"
#include "tracelocate.h"
#include "tracemeasure.h"
#include "tracepocketing.h"

namespace {

using pocketmeter::Points;
constexpr double kTol = 0.01;
constexpr double kRadius = 3.0;
const Polygon kPocket = {{0, 0, 0}, {60, 0, 0}, {60, 40, 0}, {0, 40, 0}};
const Polygon kIsland = {{25, 15, 0}, {35, 15, 0}, {35, 25, 0}, {25, 25, 0}};

// Owns a nest node together with the children and traces hung on it. Copying is deleted because
// two copies would free the same node.
struct Region {
  TRACENEST_t* node = nullptr;
  // Leaves the node null for PocketRegion to fill in.
  Region() = default;
  explicit Region(const Polygon& boundary, const std::vector<Polygon>& islands = {}) {
    EXPECT_EQ(TraceNestCreate(ClosedTrace(boundary), &node), 0);
    for (const Polygon& island : islands) AddIsland(ClosedTrace(island));
  }
  // The node must already exist, since the child is appended to its list. The trace passes to the
  // child and must not be freed by the caller.
  void AddIsland(TRACE_t* trace) {
    TRACENEST_t* child = nullptr;
    EXPECT_EQ(TraceNestCreate(trace, &child), 0);
    BsListAppend(child, &node->children);
  }
  ~Region() { (void)TraceNestListFree(&node); }
  Region(const Region&) = delete;
  Region& operator=(const Region&) = delete;
};

// Builds the input of the clean-up calls: offsets the walls inwards for the tool, sorts the
// resulting loops into a boundary and islands, then fills the centre region's subTree with passes
// one step apart. The centre must come in empty.
void PocketRegion(const Polygon& pocket, const std::vector<Polygon>& islands, double step, Region* centre,
                  double radius = kRadius) {
  Region walls(pocket, islands);
  MillHolder tool(MillSpec{MILL_FLAT, 2 * radius, 0, 20, 60, 0, 20});
  TRACELISTNODE_t* loops = nullptr;
  ASSERT_EQ(TahOffsetRegion(TAHOFFSET_INSIDE, 0, kTol, 0, kTol / 10, 0, nullptr, tool.get(), walls.node,
                            walls.node->children, nullptr, &loops),
            0);
  // Frees the list nodes on each way out, including a failed ASSERT further down.
  TraceListPtr held(loops);
  std::vector<TRACE_t*> grown;
  (void)TraceListForEach(loops, [&](TRACELISTNODE_t* node) {
    int32_t orientation = 0;
    EXPECT_EQ(TraceGetOrientation(node->trace, &orientation), 0);
    // The first loop with orientation 1 becomes the boundary and the rest count as islands. These
    // are kept aside because the boundary may come later in the list, and AddIsland needs its
    // node.
    if (orientation == 1 && centre->node == nullptr) {
      EXPECT_EQ(TraceNestCreate(node->trace, &centre->node), 0);
    } else {
      grown.push_back(node->trace);
    }
    // The trace now has another owner; without this, freeing the list would free it a second time.
    node->trace = nullptr;
  });
  ASSERT_NE(centre->node, nullptr);
  for (TRACE_t* island : grown) centre->AddIsland(island);
  ASSERT_EQ(TracePocketingBuildPassSets(0, 0, radius, 0, 0, step, kTol, nullptr, nullptr, centre->node,
                                        centre->node->children, &centre->node->subTree),
            0);
}

// Lists a parent before its children. The pointers are borrowed from the nest, and the fixed order
// lets a caller pair values saved by index with the same loops later.
void CollectLoops(TRACENEST_t* list, std::vector<TRACENEST_t*>* loops) {
  (void)TraceListForEach(list, [&](TRACENEST_t* node) {
    loops->push_back(node);
    CollectLoops(node->children, loops);
  });
}

std::vector<Points> MovesOfLoops(TRACENEST_t* forest) {
  std::vector<TRACENEST_t*> loops;
  CollectLoops(forest, &loops);
  std::vector<Points> moves;
  // Each loop stays a polyline of its own, so no cutting move is implied between one loop and the
  // next.
  for (TRACENEST_t* loop : loops) moves.push_back(pocketmeter::PolylineOf(loop->trace, 0.1, 1e-4));
  return moves;
}

double LengthOf(const TRACE_t* trace) {
  double length = 0;
  EXPECT_EQ(TraceLength(trace, &length), 0);
  return length;
}

POINT3_t EndOf(const TRACE_t* trace, int32_t mode) {
  POINT3_t point{};
  EXPECT_EQ(TraceGetEnds(mode, trace, &point, nullptr), 0);
  return point;
}

}  // namespace

// Flat tool r 3 at step-overs of 40% and 70%, in the 60 x 40 pocket with
// its island and in a triangle whose 30-degree corner keeps material between
// nested loops when the step exceeds r (1 + sin 15): both methods never raise the uncut area and
// lower it where the corners keep material; every loop with its clean-up
// keeps off the walls. One test a case, so that they run side by side.
namespace {

// The radius comes last with a default, so only the case with the larger tool has to state it.
struct UncutCase {
  const char* name;
  Polygon pocket;
  std::vector<Polygon> islands;
  double step;
  // Demands a strict drop in uncut area; otherwise it only must not rise. For radius 3 the limit r
  // (1 + sin 15) is about 3.78, so in the triangle step 4.2 sets this and step 2.4 does not.
  bool cornersKeepMaterial;
  double radius = kRadius;
};

class TracePocketCornerCleanupUncut : public testing::TestWithParam<UncutCase> {};

TEST_P(TracePocketCornerCleanupUncut, BothMethodsLowerTheUncutArea) {
  const UncutCase& c = GetParam();
  std::vector<Points> walls = {c.pocket};
  walls.insert(walls.end(), c.islands.begin(), c.islands.end());
  // The material the tool reaches is the same for every toolpath of the case.
  const pocketmeter::Reach reach = pocketmeter::MeasureReach(walls, c.radius, 0.05, 2e6);
  Region plain;
  PocketRegion(c.pocket, c.islands, c.step, &plain, c.radius);
  const auto before = pocketmeter::MeasureUncut(reach, MovesOfLoops(plain.node->subTree));
  // The clean-up changes loops in place, so each method starts from a newly built region, while
  // the plain toolpath serves as the common reference.
  for (const int32_t method : {1, 2}) {
    SCOPED_TRACE(testing::Message() << "corners " << c.pocket.size() << " step " << c.step << " method " << method);
    Region region;
    PocketRegion(c.pocket, c.islands, c.step, &region, c.radius);
    std::vector<TRACENEST_t*> loops;
    CollectLoops(region.node->subTree, &loops);
    std::vector<double> lengths;
    // Lengths are taken before the clean-up. Afterwards the trace is read again through its node,
    // since the node's trace may have been replaced.
    for (TRACENEST_t* loop : loops) lengths.push_back(LengthOf(loop->trace));
    if (method == 1) {
      ASSERT_EQ(TracePocketCornerCleanupTree(kTol, c.radius, c.step, region.node), 0);
    } else {
      ASSERT_EQ(TracePocketCornerCleanupOffsets(kTol, 0.0F, c.step, region.node), 0);
    }
    int32_t grown = 0;
    for (size_t i = 0; i < loops.size(); ++i) {
      EXPECT_EQ(TraceIsClosed(loops[i]->trace), 1);
      EXPECT_EQ(loops[i]->trace->attachments, nullptr);
      grown += LengthOf(loops[i]->trace) > lengths[i] + 1e-6 ? 1 : 0;
      // The first loop of the subTree has no loop around it here, and method 2 must leave its
      // length as it was.
      if (method == 2 && loops[i] == region.node->subTree) {
        EXPECT_NEAR(LengthOf(loops[i]->trace), lengths[i], 1e-9);
      }
    }
    // Without this, a clean-up that did nothing would pass the checks on area that only ask for no
    // increase.
    EXPECT_GT(grown, 0);
    const std::vector<Points> moves = MovesOfLoops(region.node->subTree);
    // The clearance is measured from the tool centre path, so it may fall short of the radius by
    // the tolerance at most: 2.99 for radius 3.
    EXPECT_GE(pocketmeter::WallClearance(walls, moves), c.radius - kTol);
    const auto after = pocketmeter::MeasureUncut(reach, moves);
    EXPECT_LE(after.uncutArea, before.uncutArea);
    if (c.cornersKeepMaterial) {
      EXPECT_LT(after.uncutArea, before.uncutArea);
    }
  }
}

// The legs are 80 and about 46.19, which makes the corner at (80, 0) the 30-degree one.
const Polygon kTriangle = {{0, 0, 0}, {80, 0, 0}, {0, 80 * std::tan(std::numbers::pi / 6), 0}};
// The last: loops around a rectangular island whose openings pass through
// it (tool r 5, step 7).
const Polygon kWide = {{0, 0, 0}, {120, 0, 0}, {120, 80, 0}, {0, 80, 0}};
const Polygon kBlock = {{25, 25, 0}, {45, 25, 0}, {45, 50, 0}, {25, 50, 0}};

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, TracePocketCornerCleanupUncut,
                         testing::Values(UncutCase{"IslandStep40", kPocket, {kIsland}, 2.4, false},
                                         UncutCase{"IslandStep70", kPocket, {kIsland}, 4.2, false},
                                         UncutCase{"TriangleStep40", kTriangle, {}, 2.4, false},
                                         UncutCase{"TriangleStep70", kTriangle, {}, 4.2, true},
                                         UncutCase{"OpeningsThroughAnIsland", kWide, {kBlock}, 7.0, false, 5.0}),
                         [](const testing::TestParamInfo<UncutCase>& info) { return std::string(info.param.name); });

}  // namespace

TEST(TracePocketCornerCleanup, TriangleLoopsStayOffIslandsTheirCornersMiss) {
  // A square loop in a large region; an island straddles the long edge of
  // the triangle at the corner (20, 20) but holds none of its three points.
  for (const bool island : {false, true}) {
    // The island spans 21.5 to 23 both ways. The long edge is the line x + y = 44, and the
    // island's corners reach from 43 to 46, so it crosses that edge while the triangle's points
    // stay outside it.
    Region region(SquarePolygon(40), island ? std::vector<Polygon>{SquarePolygon(1.5, 21.5, 21.5)}
                                            : std::vector<Polygon>{});
    TRACE_t* loop = ClosedTrace(SquarePolygon(10, 10, 10));
    TracePtr held(loop);
    // The call may change the pointer, so the old one is released only after success and the new
    // one is then taken over. If the ASSERT fails, the holder still frees the loop.
    ASSERT_EQ(TracePocketCornerCleanupLoopMethod2(kTol, 0.0F, 4.0, region.node, &loop), 0);
    (void)held.release();
    held.reset(loop);
    EXPECT_EQ(TraceIsClosed(loop), 1);
    // Each triangle adds the same length; the island costs one.
    TRACE_t* triangle = nullptr;
    // The triangle at the corner (20, 20) has legs equal to the step of 4, pointing away from the
    // square. Its length serves as the unit for the total below.
    const POINT3_t points[3] = {{20, 20, 0}, {20, 24, 0}, {24, 20, 0}};
    ASSERT_EQ(TracePocketCornerTriangleLoop(nullptr, points, &triangle), 0);
    TracePtr heldTriangle(triangle);
    const int32_t corners = island ? 3 : 4;
    EXPECT_NEAR(LengthOf(loop), 40 + corners * LengthOf(triangle), 1e-6) << island;
  }
}

TEST(TracePocketCornerCleanup, TriangleAndArcLoopsStartAndEndOnTheirPoint) {
  const POINT3_t points[3] = {{0, 0, 0}, {0, 4, 0}, {4, 0, 0}};
  TracePtr triangle;
  ASSERT_EQ(TracePocketCornerTriangleLoop(nullptr, points, OwnedOut(triangle)), 0);
  ExpectPointNear(EndOf(triangle.get(), 0), points[0], 0);
  ExpectPointNear(EndOf(triangle.get(), 1), points[0], 0);
  // The fillets cut the corners: shorter than the triangle, and inside it.
  EXPECT_LT(LengthOf(triangle.get()), 8 + 4 * std::sqrt(2.0));
  TracePtr outline(ClosedTrace({points[0], points[1], points[2]}));
  for (const POINT3_t& point : pocketmeter::PolylineOf(triangle.get(), 0.05, 1e-5)) {
    int32_t location = 0;
    ASSERT_EQ(TracePointInside(&point, outline.get(), &location), 0);
    // Location 0 means outside. The loop starts on a corner of the outline, so a point on the
    // border has to give a nonzero value as well.
    EXPECT_NE(location, 0) << point.x << ", " << point.y;
  }
  ScopedErrorRecorder errors;
  struct Case {
    POINT3_t a, b, c;
  };
  // Three triangles without a usable corner: a repeated point, two points 1e-9 apart, and three
  // points in a line. Each must be refused with the output left null.
  for (const Case& c : {Case{{0, 0, 0}, {0, 0, 0}, {1, 0, 0}}, Case{{0, 0, 0}, {1, 0, 0}, {1, 1e-9, 0}},
                        Case{{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}}) {
    const POINT3_t bad[3] = {c.a, c.b, c.c};
    TRACE_t* none = nullptr;
    EXPECT_EQ(TracePocketCornerTriangleLoop(nullptr, bad, &none), -3);
    EXPECT_EQ(none, nullptr);
  }

  // An arc piece of radius 2 around the origin from (2, 0) to (0, 2).
  const POINT3_t s{2, 0, 0}, m{std::sqrt(2.0), std::sqrt(2.0), 0}, e{0, 2, 0};
  TracePtr arc;
  ASSERT_EQ(TraceCreateArc(&s, &m, &e, OwnedOut(arc)), 0);
  POINT3_t centre{};
  double radius = 0;
  // Returns 1 for a fit and 0 for none. The arc rises 2 - 1.414 = 0.586 above its chord, well over
  // the deviation of 0.015, so it is long enough to be fitted.
  ASSERT_EQ(TracePocketCornerArcFit(arc.get(), 0.015, 5, &centre, &radius), 1);
  EXPECT_NEAR(radius, 2, 1e-9);
  ExpectPointNear(centre, {0, 0, 0}, 1e-9);
  TracePtr cleanup;
  ASSERT_EQ(TracePocketCornerArcLoop(nullptr, arc.get(), &centre, radius, OwnedOut(cleanup)), 0);
  ExpectPointNear(EndOf(cleanup.get(), 0), s, 0);
  ExpectPointNear(EndOf(cleanup.get(), 1), s, 0);
  // The arc alone is a quarter circle of length 3.14; the loop also has to come back to its start.
  EXPECT_GT(LengthOf(cleanup.get()), LengthOf(arc.get()));
  // A bent polyline is no arc; a piece within the deviation of its chord is too short.
  TracePtr bent(TraceFromPoints({{0, 0, 0}, {1, 1, 0}, {2, 0, 0}, {3, 1, 0}}));
  EXPECT_EQ(TracePocketCornerArcFit(bent.get(), 0.015, 5, &centre, &radius), 0);
  // With a deviation of 10 the same rise of 0.586 counts as flat, so there is no fit.
  EXPECT_EQ(TracePocketCornerArcFit(arc.get(), 10, 5, &centre, &radius), 0);
}

TEST(TracePocketCornerCleanup, SplitSegmentsGivesOneTracePerSegment) {
  const POINT3_t a{0, 0, 0}, b{1, 1, 0}, c{2, 0, 0};
  TracePtr arc;
  ASSERT_EQ(TraceCreateArc(&a, &b, &c, OwnedOut(arc)), 0);
  // The last step, 5e-7 in z, is too short to count as a segment: the split below must give just
  // the line and the arc.
  TracePtr path(TraceFromPoints({{-1, 0, 0}, {0, 0, 0}, {0, 0, 5e-7}}));
  // Both holders let go because the append merges the two rings into one, which the path holder
  // then takes back.
  TRACE_t* joined = path.release();
  TRACE_t* arcRaw = arc.release();
  ASSERT_EQ(TraceAppend(&arcRaw, &joined), 0);
  path.reset(joined);
  TRACELISTNODE_t* list = nullptr;
  ASSERT_EQ(TracePocketCornerSplitSegments(path.get(), &list), 0);
  TraceListPtr held(list);
  ASSERT_EQ(TraceListCount(list), 2);
  // The line keeps its two vertices; the arc needs three, for start, middle and end.
  EXPECT_EQ(RingCount(list->trace), 2);
  EXPECT_EQ(RingCount(BsListNext(list)->trace), 3);
  // A single vertex is a point segment: skipped.
  TracePtr single(TraceFromPoints({{3, 3, 0}}));
  TRACELISTNODE_t* one = nullptr;
  ASSERT_EQ(TracePocketCornerSplitSegments(single.get(), &one), 0);
  TraceListPtr heldOne(one);
  // Nothing to split still counts as success, with an empty list.
  EXPECT_EQ(TraceListCount(one), 0);
  ScopedErrorRecorder errors;
  EXPECT_EQ(TracePocketCornerSplitSegments(nullptr, &one), -2);
}

TEST(TracePocketCornerCleanup, AttachSplicesOutAndBackOrFrees) {
  // A node whose child loop gets the clean-up traces starting on it: at a
  // vertex, inside an edge (split there), and away from it (freed).
  Region region(SquarePolygon(40));
  TRACENEST_t* child = nullptr;
  ASSERT_EQ(TraceNestCreate(ClosedTrace(SquarePolygon(10, 5, 5)), &child), 0);
  BsListAppend(child, &region.node->children);
  // The child square runs from 5 to 15. The first trace starts on its corner (15, 15), the second
  // on the edge x = 15 between two corners, and the third at (30, 30), away from the loop.
  region.node->cleanupPasses = TraceListFromTraces({
      TraceFromPoints({{15, 15, 0}, {16, 16, 0}}),
      TraceFromPoints({{15, 7.5, 0}, {17, 7.5, 0}}),
      TraceFromPoints({{30, 30, 0}, {31, 31, 0}}),
  });
  ASSERT_EQ(TracePocketCornerCleanupAttach(kTol, region.node), 0);
  // The list is used up: its traces have gone into the loop or been freed, so the node must not
  // keep pointers to them.
  EXPECT_EQ(region.node->cleanupPasses, nullptr);
  // Each attached trace is run out and back and so counts twice: 40 + 2 x 1.414 + 2 x 2 = 46.83.
  // The third adds nothing.
  EXPECT_NEAR(LengthOf(child->trace), 40 + 2 * std::sqrt(2.0) + 4, 1e-9);
  EXPECT_EQ(TraceIsClosed(child->trace), 1);
}

TEST(TracePocketCornerCleanup, IslandCopiesAndTopLoopsByMethod) {
  Region region(SquarePolygon(30));
  // A chain of two square loops and a marked island copy with a loop inside.
  TRACENEST_t* top = nullptr;
  ASSERT_EQ(TraceNestCreate(ClosedTrace(SquarePolygon(20, 5, 5)), &top), 0);
  TRACENEST_t* inner = nullptr;
  ASSERT_EQ(TraceNestCreate(ClosedTrace(SquarePolygon(16, 7, 7)), &inner), 0);
  BsListAppend(inner, &top->children);
  TRACENEST_t* copy = nullptr;
  ASSERT_EQ(TraceNestCreate(ClosedTrace(SquarePolygon(20, 5, 5)), &copy), 0);
  // This flag is the only difference between the copy and the top loop, whose shapes and children
  // are the same, so any difference in treatment comes from it.
  copy->nestFlags = TRACEPOCKETING_START_FIXED;
  TRACENEST_t* insideCopy = nullptr;
  ASSERT_EQ(TraceNestCreate(ClosedTrace(SquarePolygon(16, 7, 7)), &insideCopy), 0);
  BsListAppend(insideCopy, &copy->children);
  BsListAppend(top, &region.node->subTree);
  BsListAppend(copy, &region.node->subTree);
  // This method keeps the top loop at its length of 4 x 20 = 80 and lengthens the loop inside it
  // beyond 4 x 16 = 64. The marked copy and the loop within it stay as they are.
  ASSERT_EQ(TracePocketCornerCleanupNode(kTol, 2.0, region.node), 0);
  EXPECT_NEAR(LengthOf(top->trace), 80, 1e-9);
  EXPECT_GT(LengthOf(inner->trace), 64);
  EXPECT_NEAR(LengthOf(copy->trace), 80, 1e-9);
  EXPECT_NEAR(LengthOf(insideCopy->trace), 64, 1e-9);
  // Runs on the nest already changed above. The top loop is still 80 long at this point, so its
  // growth can only come from this method, which does work on top loops but also passes over the
  // marked copy.
  ASSERT_EQ(TracePocketCornerCleanupNodeMethod1(kTol, kRadius, 4.0, region.node), 0);
  EXPECT_GT(LengthOf(top->trace), 80);
  EXPECT_NEAR(LengthOf(copy->trace), 80, 1e-9);
  EXPECT_NEAR(LengthOf(insideCopy->trace), 64, 1e-9);
  ScopedErrorRecorder errors;
  // The calls on a whole node report a null node as -9, while those on a single loop or trace
  // return -2 for a null argument.
  EXPECT_EQ(TracePocketCornerCleanupNode(kTol, 2.0, nullptr), -9);
  EXPECT_EQ(TracePocketCornerCleanupNodeMethod1(kTol, kRadius, 2.0, nullptr), -9);
  EXPECT_EQ(TracePocketCornerAttachToNearest(kTol, nullptr, nullptr), -2);
  EXPECT_EQ(TracePocketCornerCleanupLoopMethod1(kTol, 0, 2.0, nullptr), -2);
}
