/*
 * Exercises the Ta3d offsetting functions on small triangle meshes whose right answer follows from
 * plain geometry: flat plates, a 45 degree plane and a hemisphere. Most tests build a ScanRig from
 * a mesh, a ball and a tolerance, hand its context or projector to the function under test, and
 * compare the vertices that come back with closed-form positions. Nest results are flattened into
 * Loop records, which keep depth and parent, so that nesting, spacing and orientation can be
 * checked loop by loop. Those records borrow their nodes, so the owning nest pointer has to stay
 * alive while they are read.
 */
#include "ta3d.h"

#include <gtest/gtest.h>
#include <polyclipping/clipper.hpp>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <limits>
#include <vector>

#include "alloc.h"
#include "error.h"
#include "error_recorder.h"
#include "progress_monitor_fixture.h"
#include "proj_fixture.h"
#include "region_fixture.h"
#include "trace_fixture.h"
#include "tracemeasure.h"
#include "tracenest.h"
#include "zlevel_fixture.h"

namespace {

// Used both as the tolerance given to the scans and as the slack in the checks, so loosening it
// weakens both sides at once.
constexpr double kTol = 0.01;
using NestPtr = Owned<TRACENEST_t, TraceNestListFree>;

// A region node owning its boundary, with the islands as children.
NestPtr Region(TRACE_t* boundary, const std::vector<TRACE_t*>& islands = {}) {
  // The checks here are EXPECT, not ASSERT, because a gtest ASSERT returns without a value and
  // cannot be used in a function that returns one.
  TRACENEST_t* node = nullptr;
  EXPECT_EQ(TraceNestCreate(boundary, &node), 0);
  for (TRACE_t* island : islands) {
    TRACENEST_t* child = nullptr;
    EXPECT_EQ(TraceNestCreate(island, &child), 0);
    BsListAppend(child, &node->children);
  }
  return NestPtr(node);
}

// The cell the region passes use over the region box grown for a ball of the radius.
double RegionCellOf(const TRACE_t* boundary, double seed, double step, double radius) {
  // The box must grow by the same margin the passes use, or the cell differs and the limits built
  // on it mean nothing. With step 2 and radius 3 the margin is 4 a side, so a 30 x 20 boundary is
  // sized as 38 x 28. The final cap keeps the cell a fixed fraction of the step, however large the
  // box is.
  BOX_t box{};
  TraceGetBox(boundary, &box);
  const double grow = 0.5 * step + radius;
  box.minX -= grow, box.minY -= grow, box.maxX += grow, box.maxY += grow;
  double cell = seed;
  SBuffScaleStepBySize(0, &box, &cell);
  return std::min(cell, TA3D_CELL_PER_STEP * step);
}

// One node of a nest with its place in the tree. Depth counts from 1 at the top level, where the
// parent is null. Both pointers are borrowed from the nest.
struct Loop {
  int32_t depth;
  const TRACENEST_t* node;
  const TRACENEST_t* parent;
};

// Walks the tree parent first, so a loop comes before the loops inside it. Sibling lists are
// circular: the walk ends on coming back to the head, not on null, and the null check must come
// first because the do loop reads the node before testing it.
void CollectLoops(const TRACENEST_t* list, int32_t depth, const TRACENEST_t* parent, std::vector<Loop>* loops) {
  if (list == nullptr) return;
  const TRACENEST_t* node = list;
  do {
    loops->push_back({depth, node, parent});
    CollectLoops(node->children, depth + 1, node, loops);
    node = BsListNext(node);
  } while (node != list);
}

// An empty forest gives an empty vector, so a test that loops over the result should also check
// its size, or it passes without checking a vertex.
std::vector<Loop> LoopsOf(const TRACENEST_t* forest) {
  std::vector<Loop> loops;
  CollectLoops(forest, 1, nullptr, &loops);
  return loops;
}

// Projects p onto the line through a and b and clamps the foot to the segment, so a point beyond
// an end is measured to that end. From (0,0,0) to (10,0,0), p = (12,3,0) gives t = 1.2, clamped to
// 1, and a distance of sqrt(4 + 9) = 3.61. A segment of no length uses t = 0, which avoids
// dividing by zero. With planar set, heights are ignored.
double SegmentDistance(const POINT3_t& p, const POINT3_t& a, const POINT3_t& b, bool planar) {
  POINT3_t ab = MathSub(b, a), ap = MathSub(p, a);
  if (planar) ab.z = ap.z = 0;
  const double l2 = MathDot(ab, ab);
  const double t = l2 > 0 ? std::clamp(MathDot(ap, ab) / l2, 0.0, 1.0) : 0.0;
  return MathLength(MathSub(ap, MathScale(ab, t)));
}

// The last point is not joined to the first, so a closed line must repeat its first point. Fewer
// than two points give DBL_MAX, which fails any upper limit. Writing k + 1 < size, not k < size -
// 1, keeps the unsigned arithmetic from wrapping on an empty line.
double PolylineDistance(const POINT3_t& p, const std::vector<POINT3_t>& line, bool planar = false) {
  double best = DBL_MAX;
  for (size_t k = 0; k + 1 < line.size(); ++k) best = std::min(best, SegmentDistance(p, line[k], line[k + 1], planar));
  return best;
}

// The tests read 1 as counter-clockwise and -1 as clockwise. The 0 it starts from equals neither.
int32_t Orientation(const TRACE_t* trace) {
  int32_t orientation = 0;
  EXPECT_EQ(TraceGetOrientation(trace, &orientation), 0);
  return orientation;
}

// The 3D distances of the vertices of every loop below the top to the loop
// it nests in: their median and extremes.
struct StepStats {
  double median = 0, smallest = DBL_MAX, largest = 0;
  size_t count = 0;
};
// Measures from each vertex to the nearest segment of the parent, not to its nearest vertex, so
// the result does not depend on how densely the parent is sampled. Top loops have no parent and
// are skipped.
StepStats StepsToParents(const std::vector<Loop>& loops) {
  std::vector<double> distances;
  for (const Loop& loop : loops) {
    if (loop.parent == nullptr) continue;
    const std::vector<POINT3_t> outer = TracePositions(loop.parent->trace);
    for (const POINT3_t& p : TracePositions(loop.node->trace)) distances.push_back(PolylineDistance(p, outer));
  }
  StepStats stats;
  if (distances.empty()) return stats;
  std::sort(distances.begin(), distances.end());
  // For an even count this takes the upper of the two middle values: of four sorted distances it
  // is the third. The median shows the typical spacing, while the extremes catch single stray
  // vertices.
  stats.median = distances[distances.size() / 2];
  stats.smallest = distances.front();
  stats.largest = distances.back();
  stats.count = distances.size();
  return stats;
}

// Every loop below the top lies inside the loop it nests in.
void ExpectNested(const std::vector<Loop>& loops) {
  for (const Loop& loop : loops) {
    if (loop.parent == nullptr) continue;
    int32_t inside = 0;
    // A failing ASSERT leaves only this helper, and the calling test carries on with its own
    // checks.
    ASSERT_EQ(TraceNestTraceInTrace(loop.node->trace, loop.parent->trace, &inside), 0);
    EXPECT_NE(inside, 0) << "depth " << loop.depth;
  }
}

// Shortens the calls that have no progress monitor and handle every region of the list. A pass
// limit of 0 means no limit. With project at 1 the boundary itself becomes the loop at depth 1, so
// a limit of 3 yields four levels; with project at 0 only the passes appear.
int32_t OffsetRegion(const ScanRig& rig, TRACENEST_t* region, double seed, double step, int32_t passLimit,
                     int32_t reversal = 0, int32_t project = 1) {
  return Ta3dOffsetNest(nullptr, kTol, rig.Context(), seed, reversal, project, step, passLimit, 0, region);
}

// The plane z = x + 30 over [-30, 30]^2.
std::vector<Triangle> Plane45() {
  return GridTriangles(30, [](int32_t i, int32_t j) {
    // Grid lines lie 2 apart: index 0 is x = -30 at height 0, index 15 is x = 0 at height 30, and
    // index 30 is x = 30 at height 60.
    const double x = -30 + 2.0 * i;
    return POINT3_t{x, -30 + 2.0 * j, x + 30};
  });
}

}  // namespace

// ---- Region passes ------------------------------------------------------------

TEST(Ta3dRegionTest, FlatPlateLoopsAreTheRoundJoinedOffsets) {
  ScanRig rig({FlatTriangles(20, 30, 0)}, BallSpec(6), kTol);
  const double step = 2, seed = 0.1;
  NestPtr region = Region(RectangleTrace(-15, -10, 15, 10, true));
  // The last argument is the ball's radius, half of the 6 given to BallSpec. The two must change
  // together.
  const double cell = RegionCellOf(region->trace, seed, step, 3);
  ASSERT_EQ(OffsetRegion(rig, region.get(), seed, step, 0), 0);
  const std::vector<Loop> loops = LoopsOf(region->subTree);
  ASSERT_GE(loops.size(), 4u);
  ExpectNested(loops);
  ClipperLib::Path square;
  // Clipper works on integer coordinates, so lengths are scaled up: 15 becomes 15000000. One unit
  // is then a millionth, far below the tolerances compared here.
  const double scale = 1e6;
  for (const POINT3_t& p : TracePositions(region->trace)) {
    square.push_back({static_cast<ClipperLib::cInt>(p.x * scale), static_cast<ClipperLib::cInt>(p.y * scale)});
  }
  // The positions of a closed trace end with a repeat of the first point, while Clipper closes a
  // polygon by itself.
  square.pop_back();
  int32_t deepest = 0;
  for (const Loop& loop : loops) {
    deepest = std::max(deepest, loop.depth);
    EXPECT_EQ(Orientation(loop.node->trace), 1);
    ClipperLib::ClipperOffset offset;
    offset.AddPath(square, ClipperLib::jtRound, ClipperLib::etClosedPolygon);
    ClipperLib::Paths expected;
    // A negative delta shrinks the polygon. Depth 1 is the boundary itself, with delta 0; depth 3
    // lies two steps in, which is -4 before scaling.
    offset.Execute(expected, -(loop.depth - 1) * step * scale);
    ASSERT_EQ(expected.size(), 1u) << loop.depth;
    std::vector<POINT3_t> ring;
    for (const auto& q : expected[0]) ring.push_back({q.X / scale, q.Y / scale, 0});
    // PolylineDistance does not join the ends, so without this repeat the closing edge would be
    // missing and vertices lying along it would seem far away.
    ring.push_back(ring.front());
    for (const POINT3_t& p : TracePositions(loop.node->trace)) {
      EXPECT_LE(PolylineDistance(p, ring, true), cell + kTol) << "depth " << loop.depth << " " << p.x << " " << p.y;
    }
  }
  // 20 wide: loops at 2, 4, ..., 8 inside; the 10th would be empty.
  EXPECT_GE(deepest, 5);
  EXPECT_LE(deepest, 6);
}

TEST(Ta3dRegionTest, ThreeDStepOnAPlaneAndAHemisphere) {
  struct Case {
    const char* name;
    std::vector<std::vector<Triangle>> meshes;
    TRACE_t* boundary;
    int32_t passLimit;
    bool plane;
  };
  const double step = 1.5, seed = 0.1;
  // On the plane the passes run until the region is used up; on the hemisphere they stop after
  // six. Each boundary is a raw trace that Region takes over in the loop below, so a case can be
  // run only once.
  Case cases[] = {
      {"plane", {Plane45()}, RectangleTrace(-8, -8, 8, 8, true), 0, true},
      {"hemisphere", HemisphereOnPlate(8, 48, 16, 20), RectangleTrace(-10, -10, 10, 10, true), 6, false},
  };
  for (Case& c : cases) {
    ScanRig rig(c.meshes, BallSpec(6), kTol);
    NestPtr region = Region(c.boundary);
    const double cell = RegionCellOf(region->trace, seed, step, 3);
    ASSERT_EQ(OffsetRegion(rig, region.get(), seed, step, c.passLimit), 0) << c.name;
    const std::vector<Loop> loops = LoopsOf(region->subTree);
    ASSERT_GE(loops.size(), 4u) << c.name;
    ExpectNested(loops);
    // The step is a distance in space, so the same three limits suit both shapes: the spacing to
    // the parent loop should be 1.5 whether the surface there is flat or steep.
    const StepStats stats = StepsToParents(loops);
    EXPECT_NEAR(stats.median, step, cell + kTol) << c.name;
    EXPECT_LE(stats.largest, step + cell + kTol) << c.name;
    EXPECT_GE(stats.smallest, step - cell - kTol) << c.name;
    // Only the plane has one slope throughout, which is what makes the spacing in plan
    // predictable.
    if (!c.plane) continue;
    // In plan the loops close in by step cos 45 along the slope, by the step across it.
    std::vector<double> minX(8, DBL_MAX), minY(8, DBL_MAX);
    for (const Loop& loop : loops) {
      // The vectors are indexed by depth, so depth 8 and beyond would write past their end. Index
      // 0 stays unused because depths start at 1.
      if (loop.depth >= 8) continue;
      for (const POINT3_t& p : TracePositions(loop.node->trace)) {
        minX[loop.depth] = std::min(minX[loop.depth], p.x);
        minY[loop.depth] = std::min(minY[loop.depth], p.y);
      }
    }
    // Ends at the first depth that has no loop, whose minimum is still DBL_MAX, so the test does
    // not depend on how many loops fit.
    for (int32_t depth = 1; depth + 1 < 8 && minX[depth + 1] < DBL_MAX; ++depth) {
      // The plane climbs along x, so a step of 1.5 in space moves a loop by 1.5 x 0.7071 = 1.06 in
      // x, but by the full 1.5 in y, where the height stays the same.
      EXPECT_NEAR(minX[depth + 1] - minX[depth], step * std::cos(M_PI / 4), cell + kTol) << depth;
      EXPECT_NEAR(minY[depth + 1] - minY[depth], step, cell + kTol) << depth;
    }
  }
}

TEST(Ta3dRegionTest, ReversalModesReverseTheDepthsTheyName) {
  ScanRig rig({FlatTriangles(20, 30, 0)}, BallSpec(6), kTol);
  struct Case {
    int32_t mode;
    int32_t orientationAtOddDepth;   // depth 1, 3, ...
    int32_t orientationAtEvenDepth;  // depth 2, 4, ...
  };
  // Mode 0 leaves the loops counter-clockwise, mode 1 turns all of them, and mode 2 turns only
  // those at even depths.
  const Case cases[] = {{0, 1, 1}, {1, -1, -1}, {2, 1, -1}};
  for (const Case& c : cases) {
    NestPtr region = Region(RectangleTrace(-12, -12, 12, 12, true));
    ASSERT_EQ(OffsetRegion(rig, region.get(), 0.2, 2, 3, c.mode), 0);
    const std::vector<Loop> loops = LoopsOf(region->subTree);
    // Boundary plus three passes. Four levels bring up odd and even depths twice each, so a mode
    // that turned only the first loop of a kind would be caught.
    ASSERT_EQ(loops.size(), 4u) << c.mode;
    for (const Loop& loop : loops) {
      EXPECT_EQ(Orientation(loop.node->trace), loop.depth % 2 == 1 ? c.orientationAtOddDepth : c.orientationAtEvenDepth)
          << "mode " << c.mode << " depth " << loop.depth;
    }
  }
}

TEST(Ta3dRegionTest, PassLimitsFirstOnlyAndUnprojectedBoundaries) {
  ScanRig rig({FlatTriangles(20, 30, 0)}, BallSpec(6), kTol);
  // Two regions side by side; a pass limit of 2.
  NestPtr regions = Region(RectangleTrace(-20, -10, -2, 10, true));
  {
    // The nest pointer lets go of the list while it is being extended and takes back the head
    // afterwards. From then on both regions are freed together.
    TRACENEST_t* head = regions.release();
    BsListAppend(Region(RectangleTrace(2, -10, 20, 10, true)).release(), &head);
    regions.reset(head);
  }
  // Called directly because the helper fixes the first-only argument at 0. Here it is 1, after
  // step 2 and pass limit 2.
  ASSERT_EQ(Ta3dOffsetNest(nullptr, kTol, rig.Context(), 0.2, 0, 1, 2, 2, 1, regions.get()), 0);
  EXPECT_EQ(LoopsOf(regions->subTree).size(), 3u);  // the boundary and two passes
  EXPECT_EQ(BsListNext(regions.get())->subTree, nullptr);  // first only

  // Without projection the boundary is no pass and the first loops lie at the step inside.
  NestPtr flat = Region(RectangleTrace(-10, -10, 10, 10, true, 0));
  ASSERT_EQ(OffsetRegion(rig, flat.get(), 0.2, 2, 1, 0, 0), 0);
  // A flat boundary at the tip height lies on the scanned surface: one loop.
  const std::vector<Loop> loops = LoopsOf(flat->subTree);
  ASSERT_EQ(loops.size(), 1u);
  // The larger of |x| and |y| is the same all along a centred square, corners included, so one
  // number describes the whole loop: 10 less the step of 2.
  for (const POINT3_t& p : TracePositions(loops[0].node->trace)) {
    EXPECT_NEAR(std::max(std::fabs(p.x), std::fabs(p.y)), 8, 0.5);
  }
}

TEST(Ta3dRegionTest, AIslandKeepsThePassesAwayAndANeckSplitsThem) {
  ScanRig rig({FlatTriangles(20, 30, 0)}, BallSpec(6), kTol);
  // The step must be greater than 1, half the neck's width. The first pass then cannot run through
  // the neck and falls apart into one loop in each room.
  const double step = 1.5;
  // Two 12 x 12 rooms joined by a neck 2 wide.
  TRACE_t* dumbbell = TraceFromPoints({{-14, -6, 0}, {-2, -6, 0}, {-2, -1, 0}, {2, -1, 0}, {2, -6, 0}, {14, -6, 0},
                                       {14, 6, 0}, {2, 6, 0}, {2, 1, 0}, {-2, 1, 0}, {-2, 6, 0}, {-14, 6, 0},
                                       {-14, -6, 0}});
  NestPtr region = Region(dumbbell);
  ASSERT_EQ(OffsetRegion(rig, region.get(), 0.2, step, 3), 0);
  const std::vector<Loop> loops = LoopsOf(region->subTree);
  ExpectNested(loops);
  int32_t split = 0;
  for (const Loop& loop : loops) {
    // The split shows as a loop with two or more children, since the pieces in both rooms nest in
    // the same outer loop.
    if (BsListCount(loop.node->children) >= 2) ++split;
  }
  EXPECT_GE(split, 1);

  // An island: the first pass stays a step outside it.
  NestPtr holed = Region(RectangleTrace(-15, -15, 15, 15, true), {RectangleTrace(-4, -4, 4, 4, false)});
  // With projection off and a limit of 1, the result holds just the first pass, so neither the
  // boundary nor the island's own edge can trip the check below.
  ASSERT_EQ(OffsetRegion(rig, holed.get(), 0.2, step, 1, 0, 0), 0);
  for (const Loop& loop : LoopsOf(holed->subTree)) {
    for (const POINT3_t& p : TracePositions(loop.node->trace)) {
      // The slack allows for the round corner about the island. Diagonally off the corner (4, 4) a
      // loop 1.5 away reaches only 4 + 1.06 = 5.06 in x and y, just above the limit of 5. Vertices
      // of the pass along the outer boundary lie far beyond it.
      EXPECT_GE(std::max(std::fabs(p.x), std::fabs(p.y)), 4 + step - 0.5);
    }
  }
}

TEST(Ta3dRegionTest, NothingForATinyStepOrNoRegion) {
  ScanRig rig({FlatTriangles(4, 10, 0)}, BallSpec(6), kTol);
  NestPtr region = Region(RectangleTrace(-5, -5, 5, 5, true));
  // A step too small to use is not an error: the call returns 0 and adds no loops. NaN is listed
  // on its own because every ordered comparison with it is false, so a plain "step < limit" test
  // would let it through.
  for (double step : {0.0, 5e-7, -1.0, std::nan("")}) {
    EXPECT_EQ(OffsetRegion(rig, region.get(), 0.2, step, 0), 0);
    EXPECT_EQ(region->subTree, nullptr);
  }
  EXPECT_EQ(Ta3dOffsetNest(nullptr, kTol, rig.Context(), 0.2, 0, 1, 1, 0, 0, nullptr), 0);
  ScopedErrorRecorder errors;
  EXPECT_EQ(Ta3dResetCrossings(nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(Ta3dMarkOffsetCrossings(TA3D_SIDE_BOTH, nullptr), ERR_BAD_ARGUMENT);
}

TEST(Ta3dRegionTest, ACancelEndsThePasses) {
  ScanRig rig({FlatTriangles(4, 10, 0)}, BallSpec(6), kTol);
  NestPtr region = Region(RectangleTrace(-5, -5, 5, 5, true));
  FakeProgressMonitor monitor(1);
  ScopedErrorRecorder errors;
  // A cancel must come back as its own code, because 0 is also what a call with nothing to do
  // returns.
  EXPECT_EQ(Ta3dOffsetNest(&monitor, kTol, rig.Context(), 0.2, 0, 1, 1, 0, 0, region.get()), ERR_CANCELLED);
}

// ---- Pencil offsets -----------------------------------------------------------

TEST(Ta3dPencilTest, LoopsGrowAroundAnOpenTraceEachTheParentOfTheLast) {
  ScanRig rig({FlatTriangles(20, 30, 0)}, BallSpec(6), kTol);
  const double step = 1, simplify = 0.0005;
  TraceListPtr sources(TraceListFromTraces({TraceFromPoints({{-5, 0, 0}, {5, 0, 0}})}));
  TRACENEST_t* made = nullptr;
  ASSERT_EQ(Ta3dPencilOffsets(nullptr, rig.Context(), 1.0, 0, step, 3, 0, &simplify, sources.get(), &made), 0);
  // Wrapped before anything else is checked, so the nest is freed even when a later ASSERT leaves
  // the test early.
  NestPtr forest(made);
  ASSERT_EQ(BsListCount(forest.get()), 1);
  const std::vector<Loop> loops = LoopsOf(forest.get());
  // Three passes plus the pencil trace. The order runs from the outside in: the widest loop is on
  // top and the trace it grew from is deepest.
  ASSERT_EQ(loops.size(), 4u);
  for (const Loop& loop : loops) {
    EXPECT_LE(BsListCount(loop.node->children), 1);
    if (loop.depth == 4) {
      EXPECT_EQ(TraceIsClosed(loop.node->trace), 0);  // the pencil trace itself, innermost
      continue;
    }
    EXPECT_EQ(Orientation(loop.node->trace), 1);
    // Loop at depth k is 4 - k steps from the pencil trace.
    for (const POINT3_t& p : TracePositions(loop.node->trace)) {
      // The distances run 3, 2, 1 from the outside in. Because the segment distance is clamped,
      // the check also holds on the round ends, where a loop is an arc about an end point of the
      // trace.
      EXPECT_NEAR(PolylineDistance(p, {{-5, 0, 0}, {5, 0, 0}}), (4 - loop.depth) * step, 0.1) << loop.depth;
    }
  }
}

TEST(Ta3dPencilTest, MergedLoopsAdoptTheirMainSourceOnly) {
  ScanRig rig({FlatTriangles(20, 30, 0)}, BallSpec(6), kTol);
  const double step = 1, simplify = 0.0005;
  // A long and a short trace 1.5 apart: their first tubes merge.
  TraceListPtr sources(
      TraceListFromTraces({TraceFromPoints({{-6, 0, 0}, {6, 0, 0}}), TraceFromPoints({{-1, 1.5, 0}, {1, 1.5, 0}})}));
  TRACENEST_t* made = nullptr;
  // The 2 is the reversal mode and the 1 after the step is the number of passes. One pass of step
  // 1 puts a tube of radius 1 around each trace; two such tubes reach 2 together, more than the
  // gap of 1.5, so they overlap.
  ASSERT_EQ(Ta3dPencilOffsets(nullptr, rig.Context(), 1.0, 2, step, 1, 0, &simplify, sources.get(), &made), 0);
  NestPtr forest(made);
  const std::vector<Loop> loops = LoopsOf(forest.get());
  // The merged loop and the two source traces. Without the merge there would be four.
  ASSERT_EQ(loops.size(), 3u);
  ASSERT_EQ(BsListCount(forest.get()), 2);
  // The merged loop first, holding the long trace; the short one stays on top.
  EXPECT_NE(TraceIsClosed(forest->trace), 0);
  ASSERT_EQ(BsListCount(forest->children), 1);
  // Reversal mode 2 reverses the second level only: the adopted trace.
  EXPECT_NEAR(TracePositions(forest->children->trace).front().x, 6, 1e-9);
  // The short trace stays on the top level, which mode 2 leaves alone, so it still starts at x =
  // -1 while the adopted one now starts at its former end.
  EXPECT_NEAR(TracePositions(BsListNext(forest.get())->trace).front().x, -1, 1e-9);
  EXPECT_EQ(Orientation(forest->trace), 1);
}

TEST(Ta3dPencilTest, GridTilesOfABox) {
  struct Case {
    BOX_t box;
    double cell;
    int32_t x, y;
  };
  // At a cell of 0.1 the counts fit tiles 100 long, rounded up: 100 takes one tile, 100.05 takes
  // two and 301 takes four. The values just over a multiple catch rounding to nearest.
  const Case cases[] = {
      {{0, 0, 0, 200, 50, 0}, 0.1, 2, 1},
      {{0, 0, 0, 100, 100, 0}, 0.1, 1, 1},
      {{0, 0, 0, 100.05, 301, 0}, 0.1, 2, 4},
      {{0, 0, 0, 1, 1, 0}, 1, 1, 1},
  };
  for (const Case& c : cases) {
    int32_t x = 0, y = 0;
    ASSERT_EQ(Ta3dGridTiles(&c.box, c.cell, &x, &y), 0);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
  }
  ScopedErrorRecorder errors;
  int32_t x = 0, y = 0;
  // The tile count for such a box is far beyond an int32_t, so it has to be refused before it is
  // converted. The zero cell below would mean a division by zero and is reported as a bad
  // argument.
  const BOX_t huge{0, 0, 0, 1e300, 1, 0};
  EXPECT_EQ(Ta3dGridTiles(&huge, 1e-6, &x, &y), ERR_OUT_OF_MEMORY);
  EXPECT_EQ(Ta3dGridTiles(&huge, 0, &x, &y), ERR_BAD_ARGUMENT);
}

TEST(Ta3dPencilTest, TwoTilesKeepTheRecordsOfBoth) {
  ScanRig rig({FlatTriangles(40, 60, 0)}, BallSpec(6), kTol);
  // The box is 100.1 long in x, just over one tile of 100 at this cell, and so gets two.
  const BOX_t box{-50, -0.5, 0, 50.1, 0.5, 0};
  int32_t x = 0, y = 0;
  ASSERT_EQ(Ta3dGridTiles(&box, 0.1, &x, &y), 0);
  ASSERT_EQ(x, 2);
  auto* sbuff = static_cast<SBUFF_t*>(AllocZeroed(1, sizeof(SBUFF_t)));
  ASSERT_EQ(Ta3dProjectGridTiles(nullptr, 0.1, 1.0, &box, 1.0, rig.Context(), sbuff), 0);
  EXPECT_NEAR(sbuff->cellX, 0.1, 1e-12);
  auto ringCount = [&](int32_t column) { return RingCount(static_cast<RING_t*>(sbuff->columnRings->items[column])); };
  // The first and the last column come from different tiles. If scanning the second tile dropped
  // the records of the first, columns 0 and nx / 4 would be empty.
  EXPECT_GT(ringCount(0), 0);
  EXPECT_GT(ringCount(sbuff->nx / 4), 0);
  EXPECT_GT(ringCount(sbuff->nx - 1), 0);
  SBuffFree(&sbuff);
  ScopedErrorRecorder errors;
  EXPECT_EQ(Ta3dProjectGridTiles(nullptr, 0.1, 1.0, &box, 1.0, nullptr, sbuff), ERR_NULL_OBJECT);
  EXPECT_EQ(Ta3dProjectGridTiles(nullptr, 0.1, 1.0, &box, 1.0, rig.Context(), nullptr), ERR_NULL_OBJECT);
}

TEST(Ta3dPencilTest, BadInputMakesNothing) {
  ScanRig rig({FlatTriangles(4, 10, 0)}, BallSpec(6), kTol);
  const double simplify = 0.001;
  TraceListPtr sources(TraceListFromTraces({TraceFromPoints({{-1, 0, 0}, {1, 0, 0}})}));
  // Starts as null, so the check at the end shows that neither call made a nest.
  TRACENEST_t* made = nullptr;
  EXPECT_EQ(Ta3dPencilOffsets(nullptr, rig.Context(), 1, 0, 1e-7, 2, 0, &simplify, sources.get(), &made), 0);
  EXPECT_EQ(Ta3dPencilOffsets(nullptr, rig.Context(), 1, 0, 1, 2, 0, &simplify, nullptr, &made), 0);
  EXPECT_EQ(made, nullptr);
}

// ---- Profile offsets ----------------------------------------------------------

namespace {

// Keeps the rig and the result together for one run. The destructor's body runs before the members
// are destroyed, so the groups are freed while the rig still exists.
struct ProfileRun {
  ScanRig rig{{FlatTriangles(20, 30, 0)}, BallSpec(6), kTol};
  TRACEGROUP_t* groups = nullptr;
  ~ProfileRun() { TraceGroupListFree(&groups); }
  // Takes over the source: the list built here frees it on return, so a caller must not use the
  // trace afterwards. The scan cell is fixed at 0.1 and the step at 1, on which the expected
  // positions in the tests rest.
  int32_t Run(TRACE_t* source, int32_t zigzag, int32_t leftFirst, int32_t bothSides, int32_t passes) {
    TraceListPtr sources(TraceListFromTraces({source}));
    return Ta3dProfileOffsets(nullptr, zigzag, leftFirst, bothSides, 0, 1, kTol, rig.Context(), 0.1, 1.0, passes,
                              sources.get(), &groups);
  }
};

}  // namespace

// Links are short two-vertex traces (tagged 102, or cut moves once checked
// against the part); passes span the curve.
bool IsLink(const TRACELISTNODE_t* node) {
  const std::vector<POINT3_t> points = TracePositions(node->trace);
  // The length test relies on the step of 1 between passes: a link spans about 1, while a pass
  // over these curves is 20 long. Closed traces have to be ruled out first, because their ends
  // coincide and would look like a very short link.
  return node->tag == 102 || (TraceIsClosed(node->trace) == 0 && MathDistance(points.front(), points.back()) < 1.5);
}

TEST(Ta3dProfileTest, OpenCurveGivesLeftTwoLeftOneSourceRightOneRightTwo) {
  struct Case {
    int32_t zigzag;
    int32_t links;
  };
  // Zigzag joins the five passes by four links; one way leaves them separate.
  for (const Case& c : {Case{0, 0}, Case{1, 4}}) {
    ProfileRun run;
    ASSERT_EQ(run.Run(TraceFromPoints({{-10, 0, 0}, {10, 0, 0}}), c.zigzag, 1, 1, 2), 0);
    ASSERT_EQ(BsListCount(run.groups), 1);
    std::vector<double> passY;
    std::vector<double> passDirection;
    int32_t links = 0;
    TraceListForEach(run.groups->traces, [&](TRACELISTNODE_t* node) {
      const std::vector<POINT3_t> points = TracePositions(node->trace);
      if (IsLink(node)) {
        ++links;
        return;
      }
      double y = 0;
      for (const POINT3_t& p : points) {
        y += p.y;
        EXPECT_GE(p.x, -10.05);  // cut square at the ends
        EXPECT_LE(p.x, 10.05);
      }
      // The mean y identifies a pass, since all of them run parallel to the x axis. Left of a
      // curve running towards +x is +y.
      passY.push_back(y / points.size());
      passDirection.push_back(points.back().x - points.front().x);
      // The absolute value is needed because zigzag runs every other pass backwards. The full
      // length of 20 shows that the cut takes off the round ends without shortening the pass.
      EXPECT_NEAR(std::fabs(points.back().x - points.front().x), 20, 0.05);
    });
    EXPECT_EQ(links, c.links);
    ASSERT_EQ(passY.size(), 5u);
    const double expected[] = {2, 1, 0, -1, -2};
    for (size_t k = 0; k < 5; ++k) EXPECT_NEAR(passY[k], expected[k], 0.05) << k;
    for (size_t k = 0; k < 5; ++k) {
      // One way: every pass runs with the source; zigzag: alternately.
      const bool forward = c.zigzag == 0 || k % 2 == 0;
      EXPECT_EQ(passDirection[k] > 0, forward) << k;
    }
  }
}

TEST(Ta3dProfileTest, SidesByTheSwitches) {
  struct Case {
    int32_t leftFirst, bothSides;
    double sign;  // side of the passes other than the source
  };
  for (const Case& c : {Case{1, 0, 1}, Case{0, 0, -1}}) {
    ProfileRun run;
    ASSERT_EQ(run.Run(TraceFromPoints({{-10, 0, 0}, {10, 0, 0}}), 0, c.leftFirst, c.bothSides, 2), 0);
    // The source and two passes on one side. With bothSides at 0, leftFirst alone picks the side.
    EXPECT_EQ(TraceListCount(run.groups->traces), 3);
    TraceListForEach(run.groups->traces, [&](TRACELISTNODE_t* node) {
      // Multiplying by the sign folds both cases into one check. The small slack is for the source
      // itself, which lies on y = 0.
      for (const POINT3_t& p : TracePositions(node->trace)) EXPECT_GE(c.sign * p.y, -1e-6);
    });
  }
}

TEST(Ta3dProfileTest, AClosedCurveGivesClosedOffsetsStartingNextToItsStart) {
  ProfileRun run;
  ASSERT_EQ(run.Run(RectangleTrace(-8, -8, 8, 8, true), 0, 1, 1, 1), 0);
  ASSERT_EQ(BsListCount(run.groups), 1);
  TraceListForEach(run.groups->traces, [&](TRACELISTNODE_t* node) {
    if (IsLink(node)) return;
    const std::vector<POINT3_t> all = TracePositions(node->trace);
    EXPECT_NE(TraceIsClosed(node->trace), 0) << all.size() << " " << all.front().x << "," << all.front().y << " "
                                             << all.back().x << "," << all.back().y;
    // The inner offset's corner lies a step from each side of the source's.
    const POINT3_t start = TracePositions(node->trace).front();
    // The source's corner is at (-8, -8). The inner offset has its corner at (-7, -7), sqrt(2)
    // away, and the outer one passes closer than that. A loop starting at another corner would be
    // some 14 or more away.
    EXPECT_LE(std::hypot(start.x + 8, start.y + 8), std::sqrt(2.0) + 0.3) << start.x << " " << start.y;
  });
}

TEST(Ta3dProfileTest, BadInput) {
  ProfileRun run;
  TraceListPtr sources(TraceListFromTraces({TraceFromPoints({{-1, 0, 0}, {1, 0, 0}})}));
  EXPECT_EQ(Ta3dProfileOffsets(nullptr, 0, 1, 1, 0, 1, kTol, run.rig.Context(), 0.1, 0, 2, sources.get(), &run.groups),
            0);
  // A step of 0 or a missing source list counts as nothing to do, so both calls return 0 and leave
  // the groups null.
  EXPECT_EQ(Ta3dProfileOffsets(nullptr, 0, 1, 1, 0, 1, kTol, run.rig.Context(), 0.1, 1, 2, nullptr, &run.groups), 0);
  EXPECT_EQ(run.groups, nullptr);
  ScopedErrorRecorder errors;
  TRACELISTNODE_t* result = nullptr;
  EXPECT_EQ(Ta3dOffsetTrace(nullptr, 0, 0, nullptr, 1, sources->trace, &result), ERR_NULL_OBJECT);
  EXPECT_EQ(Ta3dLinkProfilePasses(0, 0, 1, nullptr, nullptr, nullptr, &run.groups), ERR_BAD_ARGUMENT);
}

TEST(Ta3dProfileTest, KeepForwardPiecesByTheirEndsOnThePlane) {
  // The plane is x = 0, facing +x. In these four cases the side a piece lies on decides, not its
  // running direction: those at x >= 0 stay even when they run back to the plane.
  const POINT3_t origin{0, 0, 0}, normal{1, 0, 0};
  TraceListPtr pieces(TraceListFromTraces({
      TraceFromPoints({{0, 1, 0}, {5, 1, 0}}),     // leaves the plane forward: kept
      TraceFromPoints({{-5, 2, 0}, {0, 2, 0}}),    // arrives from behind: dropped
      TraceFromPoints({{5, 3, 0}, {0, 3, 0}}),     // arrives against the normal: kept
      TraceFromPoints({{0, 4, 0}, {-5, 4, 0}}),    // leaves backwards: dropped
  }));
  ASSERT_EQ(Ta3dKeepForwardPieces(&origin, &normal, OwnedOut(pieces)), 0);
  std::vector<double> kept;
  // Each piece has its own y, which serves as its label.
  for (TRACE_t* trace : TraceListTraces(pieces.get())) kept.push_back(TracePositions(trace).front().y);
  EXPECT_EQ(kept, (std::vector<double>{1, 3}));
  // A single piece stays whatever its direction.
  TraceListPtr single(TraceListFromTraces({TraceFromPoints({{0, 4, 0}, {-5, 4, 0}})}));
  // The same piece was dropped above as one of four; alone it has to survive, so the list never
  // loses its only trace.
  ASSERT_EQ(Ta3dKeepForwardPieces(&origin, &normal, OwnedOut(single)), 0);
  EXPECT_EQ(TraceListCount(single.get()), 1);
}

// ---- Variants ---------------------------------------------------------------------

TEST(Ta3dVariantsTest, BestPlaneSideOfSourceAndNodeBoxes) {
  struct PlaneCase {
    std::vector<POINT3_t> loop;
    POINT3_t zAxis;
  };
  const PlaneCase planes[] = {
      {{{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}, {0, 0, 0}}, {0, 0, 1}},
      {{{0, 0, 0}, {2, 0, 0}, {2, 0.1, 1}, {0, 0.1, 1}, {0, 0, 0}}, {0, -1, 0}},
      {{{0, 0, 0}, {0.1, 2, 0}, {0.1, 2, 1}, {0, 0, 1}, {0, 0, 0}}, {1, 0, 0}},
      {{{0, 0, 0}, {2, 0, 1}}, {0, 0, 1}},  // open: XY
  };
  for (const PlaneCase& c : planes) {
    TracePtr trace(TraceFromPoints(c.loop));
    FRAME_t frame{};
    ASSERT_EQ(Ta3dBestPlaneFrame(trace.get(), &frame), 0);
    // Exact equality is meant: the frame takes one of the principal directions and is not fitted
    // to the loop. The second loop leans by 0.1 in y and still gives precisely (0, -1, 0).
    EXPECT_EQ(MathDistance(frame.zAxis, c.zAxis), 0.0) << c.loop.size();
  }
  TracePtr source(TraceFromPoints({{0, 0, 0}, {10, 0, 0}}));
  struct SideCase {
    double y;
    int32_t side;
  };
  for (const SideCase& c : {SideCase{1, 1}, SideCase{-1, -1}}) {
    TracePtr offset(TraceFromPoints({{1, c.y, 0}, {9, c.y, 0}}));
    int32_t side = 0;
    ASSERT_EQ(Ta3dTraceSideOfSource(source.get(), offset.get(), &side), 0);
    EXPECT_EQ(side, c.side);
  }
  NestPtr inner = Region(RectangleTrace(0, 0, 2, 2, true));
  NestPtr outer = Region(RectangleTrace(-1, -1, 3, 2.5, true));
  double size = 0;
  int32_t inside = 0;
  ASSERT_EQ(Ta3dNodeBoxInside(0, inner.get(), outer.get(), &size, &inside), 0);
  EXPECT_EQ(inside, 1);
  // The size is that of the containing box, width plus height: 4 + 3.5. It is not the area, which
  // would be 14.
  EXPECT_DOUBLE_EQ(size, 7.5);
  // With the roles swapped the box sticks out by 1 on two sides, more than the tolerance of 0.5.
  // The size is then DBL_MAX, larger than that of a real container.
  ASSERT_EQ(Ta3dNodeBoxInside(0.5, outer.get(), inner.get(), &size, &inside), 0);
  EXPECT_EQ(inside, 0);
  EXPECT_EQ(size, DBL_MAX);
}

namespace {

// Gives the trace's first vertex the covering trace of a scan record.
TRACE_t* WithSource(TRACE_t* trace, TRACE_t* source) {
  // Only the first vertex is marked, and the pointer is borrowed, so the source must live as long
  // as the marked trace is in use. The trace must have at least one vertex.
  reinterpret_cast<SBUFFCROSS_t*>(TraceNodeVertex(trace->first))->boundaryTrace = source;
  return trace;
}

// The tip height of a ball of radius 3 resting on the plane z = x + 30.
double TipOnPlane45(double x) { return x + 30 + 3 * (std::sqrt(2.0) - 1); }

}  // namespace

TEST(Ta3dVariantsTest, InsideSourceByContainmentInTheBestPlaneOrBySmallerArea) {
  TracePtr source(RectangleTrace(0, 0, 10, 10, true));
  // The same square standing in the XZ plane: only its best plane sees the inside.
  TracePtr upright(TraceFromPoints({{0, 0, 0}, {10, 0, 0}, {10, 0, 10}, {0, 0, 10}, {0, 0, 0}}));
  struct Case {
    const char* name;
    TRACE_t* trace;
    TRACE_t* source;
    int32_t answer;
  };
  // Areas decide the cases outside the source of 100: the 5 x 5 square is smaller and counts as
  // inside, while the equal one does not, so the comparison is strict.
  Case cases[] = {
      {"inside", RectangleTrace(2, 2, 8, 8, true), source.get(), 1},
      // Passes never cross their source: outside, only the area decides.
      {"outside, smaller", RectangleTrace(20, 0, 25, 5, true), source.get(), 1},
      {"outside, as large", RectangleTrace(20, 0, 30, 10, true), source.get(), 0},
      {"around the source", RectangleTrace(-5, -5, 15, 15, true), source.get(), 0},
      {"upright, inside", TraceFromPoints({{2, 0, 2}, {8, 0, 2}, {8, 0, 8}, {2, 0, 8}, {2, 0, 2}}), upright.get(), 1},
      {"no source", RectangleTrace(2, 2, 8, 8, true), nullptr, 0},
  };
  TRACELISTNODE_t* list = nullptr;
  for (Case& c : cases) {
    if (c.source != nullptr) WithSource(c.trace, c.source);
    // Starts at a value that is no answer, so a call that leaves it untouched fails the check.
    int32_t answer = -1;
    ASSERT_EQ(Ta3dTraceInsideSource(c.trace, &answer), 0) << c.name;
    EXPECT_EQ(answer, c.answer) << c.name;
    // From here the list owns the trace, which is needed again for the filter checks below.
    ASSERT_EQ(TraceListAppendTrace(c.trace, &list), 0);
  }
  TraceListPtr traces(list);
  // An open trace inside its source goes as well.
  ASSERT_EQ(TraceListAppendTrace(WithSource(TraceFromPoints({{2, 2, 0}, {3, 3, 0}}), source.get()), OwnedOut(traces)),
            0);
  // Modes other than one side keep everything.
  ASSERT_EQ(Ta3dKeepInsideSource(TA3D_SIDE_BOTH, 0, OwnedOut(traces)), 0);
  EXPECT_EQ(TraceListCount(traces.get()), 7);
  for (int32_t mode : {TA3D_SIDE_LEFT, TA3D_SIDE_RIGHT}) {
    TraceListPtr copy;
    // Filtering shortens the list, so each mode works on a fresh copy. The copies must carry the
    // source pointers along, or every trace would count as having no source and be dropped.
    ASSERT_EQ(TraceListCopy(traces.get(), OwnedOut(copy)), 0);
    ASSERT_EQ(Ta3dKeepInsideSource(mode, 0, OwnedOut(copy)), 0);
    std::vector<double> kept;
    for (TRACE_t* trace : TraceListTraces(copy.get())) kept.push_back(TracePositions(trace).front().x);
    // The survivors are "inside", "outside, smaller" and "upright, inside", known by the x of
    // their first vertex. Both one-sided modes keep the same traces.
    EXPECT_EQ(kept, (std::vector<double>{2, 20, 2})) << mode;
  }
}

TEST(Ta3dVariantsTest, KeepSmallerLoopsKeepsTheInnermostCounterClockwiseLoopsInside) {
  TracePtr outer(RectangleTrace(0, 0, 20, 20, true));
  struct Case {
    const char* name;
    TRACE_t* loop;
    bool kept;
  };
  Case cases[] = {
      {"inside", RectangleTrace(1, 1, 4, 4, true), true},
      {"clockwise", RectangleTrace(5, 1, 8, 4, false), false},
      {"larger than the outer", RectangleTrace(-1, -1, 22, 22, true), false},
      {"holding the next", RectangleTrace(10, 10, 19, 19, true), false},
      {"held", RectangleTrace(12, 12, 14, 14, true), true},
      {"a copy of the first", RectangleTrace(1, 1, 4, 4, true), false},
      {"outside", RectangleTrace(25, 1, 28, 4, true), false},
      {"open", TraceFromPoints({{2, 6, 0}, {3, 7, 0}}), false},
  };
  std::vector<TRACE_t*> loops;
  std::vector<const char*> expected;
  for (const Case& c : cases) {
    loops.push_back(c.loop);
    if (c.kept) expected.push_back(c.name);
  }
  TraceListPtr list(TraceListFromTraces(loops));
  ASSERT_EQ(Ta3dKeepSmallerLoops(0, 0, outer.get(), OwnedOut(list)), 0);
  std::vector<const char*> kept;
  for (TRACE_t* trace : TraceListTraces(list.get())) {
    for (const Case& c : cases) {
      // Compares addresses, not shapes, because the copy of the first loop could not be told from
      // it otherwise. Dropped loops are not read here; only their pointer values are compared.
      if (c.loop == trace) kept.push_back(c.name);
    }
  }
  EXPECT_EQ(kept, expected);
  ScopedErrorRecorder errors;
  EXPECT_EQ(Ta3dKeepSmallerLoops(0, 0, nullptr, OwnedOut(list)), ERR_BAD_ARGUMENT);
}

TEST(Ta3dVariantsTest, DrapeByStepsPutsCellSpacedPointsOnTheScannedSurface) {
  ScanRig rig({Plane45()}, BallSpec(6), kTol);
  const BOX_t box{-12, -12, 0, 12, 12, 60};
  auto* sbuff = static_cast<SBUFF_t*>(AllocZeroed(1, sizeof(SBUFF_t)));
  Owned<SBUFF_t, SBuffFree> holder(sbuff);
  ASSERT_EQ(Ta3dProjectGridTiles(nullptr, 0.25, 1.0, &box, 1.0, rig.Context(), sbuff), 0);
  // The two cell sizes may differ slightly, so the expected spacing uses their mean.
  const double cell = 0.5 * (sbuff->cellX + sbuff->cellY);
  TracePtr line(TraceFromPoints({{-5, 1, 0}, {5, 1, 0}, {5, 6, 0}}));
  TRACE_t* source = line.get();
  TracePtr draped;
  ASSERT_EQ(Ta3dDrapeTraceBySteps(0, sbuff, &source, OwnedOut(draped)), 0);
  const std::vector<POINT3_t> points = TracePositions(draped.get());
  // The line is 10 + 5 = 15 long, so at a cell of 0.25 it needs at least 60 points. The upper
  // limit of 63 leaves room for the corner and the ends.
  ASSERT_GE(points.size(), static_cast<size_t>(15 / cell));
  EXPECT_LE(points.size(), static_cast<size_t>(15 / cell) + 3);
  // The slack includes a whole cell because on a 45 degree slope an error in x changes the height
  // by the same amount.
  for (const POINT3_t& p : points) EXPECT_NEAR(p.z, TipOnPlane45(p.x), kTol + cell) << p.x << " " << p.y;
  EXPECT_NEAR(points.front().x, -5, 1e-9);
  EXPECT_NEAR(points.back().y, 6, 1e-9);
  ScopedErrorRecorder errors;
  EXPECT_EQ(Ta3dDrapeTraceBySteps(0, nullptr, &source, OwnedOut(draped)), ERR_NULL_OBJECT);
}

TEST(Ta3dVariantsTest, ProjectTraceGivesTipsContactsAndShapeNormals) {
  struct Case {
    const char* name;
    std::vector<Triangle> mesh;
    std::function<double(double)> tipZ;
    POINT3_t normal;
  };
  // The plane z = x + 30 rises towards +x, so its upward unit normal leans back towards -x: (-1,
  // 0, 1) divided by sqrt(2).
  const double r = 1 / std::sqrt(2.0);
  const Case cases[] = {
      {"plate", FlatTriangles(20, 30, 2), [](double) { return 2.0; }, {0, 0, 1}},
      {"plane 45", Plane45(), TipOnPlane45, {-r, 0, r}},
  };
  for (const Case& c : cases) {
    ScanRig rig({c.mesh}, BallSpec(6), kTol);
    TracePtr line(TraceFromPoints({{-5, 1, 0}, {5, 1, 0}}));
    TRACE_t* source = line.get();
    TracePtr projected;
    ASSERT_EQ(Ta3dProjectTrace(rig.Context(), &source, OwnedOut(projected)), 0) << c.name;
    ASSERT_GE(RingCount(projected.get()), 2) << c.name;
    TraceForEachVertex(projected.get(), [&](const TRACEVERTEX_t& v) {
      EXPECT_NEAR(v.z, c.tipZ(v.x), kTol) << c.name << " " << v.x;
      // The contact lies on the ball, a radius from its centre, along the normal.
      const POINT3_t centre{v.x, v.y, v.z + 3};
      EXPECT_NEAR(MathDistance(v.pointA, centre), 3, 1e-6) << c.name;
      // The normal is that of the part's surface at the contact. On the plate it points straight
      // up; on the plane it leans by 45 degrees although the tool axis stays vertical.
      EXPECT_NEAR(MathDistance(v.vectorA, c.normal), 0, 1e-3) << c.name << " " << v.x;
    });
    EXPECT_NEAR(TracePositions(projected.get()).front().x, -5, 1e-6) << c.name;
    EXPECT_NEAR(TracePositions(projected.get()).back().x, 5, 1e-6) << c.name;
  }
  ScopedErrorRecorder errors;
  TracePtr projected;
  TRACE_t* none = nullptr;
  EXPECT_EQ(Ta3dProjectTrace(nullptr, &none, OwnedOut(projected)), ERR_BAD_ARGUMENT);
}

TEST(Ta3dVariantsTest, SurfaceWalkMeasuresTheDistanceInSpace) {
  ScanRig rig({Plane45()}, BallSpec(6), kTol);
  struct Case {
    POINT3_t direction;
    double planDistance;  // expected distance in plan for a walk of 2
  };
  const double c45 = std::cos(M_PI / 4);
  // A walk of 2 along the slope, up or down, covers 1.414 in plan; across the slope the height
  // does not change and it covers the full 2.
  for (const Case& c : {Case{{1, 0, 0}, 2 * c45}, Case{{-1, 0, 0}, 2 * c45}, Case{{0, 1, 0}, 2}}) {
    const POINT3_t start{1, 1, 0};
    POINT3_t end{};
    // Here 1 means that the end was found and 0 that it was not, unlike the calls that return 0
    // for success.
    ASSERT_EQ(Ta3dWalkSurfaceDistance(&start, &c.direction, 2, rig.Projector(), rig.Positions(), &end), 1);
    EXPECT_NEAR(std::hypot(end.x - start.x, end.y - start.y), c.planDistance, kTol) << c.direction.x;
    // The start is given at height 0, far below the part. The walk has to lift it to the tip
    // height there, or the distance in space would not come out as 2.
    EXPECT_NEAR(MathDistance(end, {start.x, start.y, TipOnPlane45(start.x)}), 2, kTol) << c.direction.x;
  }
  // Off the part the tool touches nothing.
  const POINT3_t far{100, 100, 0}, along{1, 0, 0};
  POINT3_t end{};
  EXPECT_EQ(Ta3dWalkSurfaceDistance(&far, &along, 2, rig.Projector(), rig.Positions(), &end), 0);
}

TEST(Ta3dVariantsTest, SurfaceOffsetOfASquareClosesInBySpaceDistances) {
  ScanRig rig({Plane45()}, BallSpec(6), kTol);
  // The same distance of 2 moves a side by 1.414 along the slope and by 2 across it, so the square
  // from -5 to 5 shrinks to 3.586 in x and 3 in y.
  const double d = 2, inX = d * std::cos(M_PI / 4);
  struct Case {
    const char* name;
    TRACE_t* trace;
    size_t vertices;
    BOX_t box;  // of the offset in plan
  };
  Case cases[] = {
      // Counter-clockwise: left is inside; along the slope the step in plan shrinks.
      {"square", RectangleTrace(-5, -5, 5, 5, true), 5, {-5 + inX, -5 + d, 0, 5 - inX, 5 - d, 0}},
      // A repeated point makes no segment.
      {"open with a repeat", TraceFromPoints({{-5, -5, 0}, {5, -5, 0}, {5, -5, 0}, {5, 5, 0}}), 3,
       {-5, -5 + d, 0, 5 - inX, 5, 0}},
  };
  for (Case& c : cases) {
    TracePtr trace(c.trace);
    TracePtr offset;
    ASSERT_EQ(Ta3dSurfaceOffsetTrace(d, 0.5, 0, trace.get(), rig.Projector(), rig.Positions(), OwnedOut(offset)), 0)
        << c.name;
    ASSERT_NE(offset.get(), nullptr) << c.name;
    // The closed square counts five vertices because its first point is repeated at the end. The
    // open line counts three: two segments remain once the repeated point is passed over.
    EXPECT_EQ(static_cast<size_t>(RingCount(offset.get())), c.vertices) << c.name;
    EXPECT_EQ(TraceIsClosed(offset.get()) != 0, TraceIsClosed(trace.get()) != 0) << c.name;
    BOX_t box{};
    TraceGetBox(offset.get(), &box);
    EXPECT_NEAR(box.minX, c.box.minX, kTol) << c.name;
    EXPECT_NEAR(box.minY, c.box.minY, kTol) << c.name;
    EXPECT_NEAR(box.maxX, c.box.maxX, kTol) << c.name;
    EXPECT_NEAR(box.maxY, c.box.maxY, kTol) << c.name;
    TraceForEachVertex(offset.get(), [&](const TRACEVERTEX_t& v) {
      // The flag has to be on every vertex, corners and open ends included.
      EXPECT_NE(v.flags & TRACEVTX_OFFSET, 0) << c.name;
      EXPECT_NEAR(v.z, TipOnPlane45(v.x), kTol) << c.name;
    });
  }
  ScopedErrorRecorder errors;
  TracePtr square(RectangleTrace(-5, -5, 5, 5, true));
  TracePtr offset;
  // Unlike the region passes, which treat a zero step as nothing to do, a zero distance is an
  // error here.
  EXPECT_EQ(Ta3dSurfaceOffsetTrace(0, 0.5, 0, square.get(), rig.Projector(), rig.Positions(), OwnedOut(offset)),
            ERR_BAD_ARGUMENT);
}
