/*
 * Checks how rays crossing a region's boundary and islands are turned into groups of cutting
 * pieces. Radial owns the loops, rays and crossing lists of one test, and its Prepare collects the
 * crossings of each ray, sorts them and filters them, in that order. Linking then joins crossings
 * along their loops, chaining strings them together, and the chains become groups of tagged
 * traces. Expected values come from plain geometry worked out beside the tests or, for the large
 * region, from an independent clip with Clipper.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include <polyclipping/clipper.hpp>

#include "alloc.h"
#include "bslist.h"
#include "error_recorder.h"
#include "mathutil.h"
#include "trace_fixture.h"
#include "vcut.h"

namespace {

// Closes the outline by repeating its first point at the end. The list must hold at least one
// point, because front() on an empty vector is undefined.
TRACE_t* Loop(std::vector<POINT3_t> points) {
  points.push_back(points.front());
  return TraceFromPoints(points);
}

// The corners are listed counter-clockwise, the direction the tests use for boundaries. Reversing
// them gives the clockwise order used for islands, and the loop then starts at the upper left
// corner instead of the lower left.
TRACE_t* Square(double x0, double y0, double side, bool clockwise) {
  std::vector<POINT3_t> points{{x0, y0, 0}, {x0 + side, y0, 0}, {x0 + side, y0 + side, 0}, {x0, y0 + side, 0}};
  if (clockwise) std::reverse(points.begin(), points.end());
  return Loop(points);
}

// A region (boundary and island list, nodes owning their traces), rays and
// the crossing lists made from them.
struct Radial {
  // EXPECT is used because the ASSERT macros return from the function, which a constructor does
  // not allow. A failure here is recorded and the test goes on.
  Radial(TRACE_t* boundary, const std::vector<TRACE_t*>& islandLoops, const std::vector<TRACE_t*>& rayTraces) {
    EXPECT_EQ(TraceNestCreate(boundary, &region), 0);
    for (TRACE_t* loop : islandLoops) {
      // Starts at null for each loop, so every island gets a node of its own to append to the ring
      // that islands heads.
      TRACENEST_t* node = nullptr;
      EXPECT_EQ(TraceNestCreate(loop, &node), 0);
      (void)BsListAppend(node, &islands);
    }
    rays = TraceListFromTraces(rayTraces);
  }
  // The crossing lists go before the nests, since each crossing's loopHit points to a trace that a
  // nest node owns. Tests that never link arrive here with loopLists still null, and BadInput also
  // leaves rayLists null.
  ~Radial() {
    VCutRayCrossListsFree(&rayLists);
    ArrayFree(loopLists);
    TraceListFree(&rays);
    TraceNestListFree(&islands);
    TraceNestListFree(&region);
  }
  // Copying is ruled out because two objects would hold the same lists and free them twice.
  Radial(const Radial&) = delete;
  Radial& operator=(const Radial&) = delete;

  // Collect, sort and filter.
  void Prepare() {
    // A failing ASSERT leaves just this method, not the test that called it, so later lines of the
    // test still run after the failure is recorded.
    ASSERT_EQ(VCutCollectRayCrossings(rays, region, islands, &rayLists), 0);
    ASSERT_EQ(VCutSortRayCrossLists(rayLists), 0);
    ASSERT_EQ(VCutFilterRayCrossings(region, islands, rayLists), 0);
  }
  // Indexes the array by ray number without a range check, so collection must have succeeded
  // first. The lists stand in the order in which the rays were given to the constructor.
  VCUTCROSSLIST_t& List(int32_t ray) const { return static_cast<VCUTCROSSLIST_t*>(rayLists->data)[ray]; }
  // Returns the crossings themselves rather than copies, so tests can compare them by address with
  // the loop links and read the marks chaining sets on them.
  std::vector<VCUTCROSS_t*> Crossings(int32_t ray) const {
    std::vector<VCUTCROSS_t*> all;
    VCUTCROSS_t* first = List(ray).first;
    // An empty list has a null head. It must be caught here because the loop below reads a
    // crossing before it tests for the end.
    if (first == nullptr) return all;
    VCUTCROSS_t* c = first;
    do {
      all.push_back(c);
      c = BsListNext(c);
    } while (c != first);
    return all;
  }
  // x of the kept crossings of a ray, in order.
  std::vector<double> Xs(int32_t ray) const {
    std::vector<double> xs;
    for (const VCUTCROSS_t* c : Crossings(ray)) xs.push_back(c->rayHit.x);
    return xs;
  }
  // Sum of the inside pieces (crossing 2k to 2k + 1) of every ray.
  double InsideLength() const {
    double total = 0;
    for (int32_t i = 0; i < rayLists->count; ++i) {
      const std::vector<VCUTCROSS_t*> all = Crossings(i);
      // Stepping by two takes the pairs 0-1, 2-3 and so on, and a last crossing without a partner
      // adds nothing. The test k + 1 < size also holds for an empty list, where size - 1 would
      // wrap round to a huge value.
      for (size_t k = 0; k + 1 < all.size(); k += 2) {
        total += std::hypot(all[k + 1]->rayHit.x - all[k]->rayHit.x, all[k + 1]->rayHit.y - all[k]->rayHit.y);
      }
    }
    return total;
  }

  TRACENEST_t* region = nullptr;
  TRACENEST_t* islands = nullptr;
  TRACELISTNODE_t* rays = nullptr;
  ARRAY_t* rayLists = nullptr;
  ARRAY_t* loopLists = nullptr;
};

// Spreads the rays evenly and counter-clockwise from the positive x direction. With 8 rays they
// stand 45 degrees apart, so ray 1 from (10, 10) with length 30 ends near (31.2, 31.2).
std::vector<TRACE_t*> RaysFrom(POINT3_t centre, double length, int32_t count) {
  std::vector<TRACE_t*> rays;
  for (int32_t k = 0; k < count; ++k) {
    const double a = 2 * std::numbers::pi * k / count;
    rays.push_back(TraceFromPoints({centre, {centre.x + length * std::cos(a), centre.y + length * std::sin(a), 0}}));
  }
  return rays;
}

// Distance from the centre of a square of half-size h to its edge at angle a.
double ToSquareEdge(double h, double a) { return h / std::max(std::fabs(std::cos(a)), std::fabs(std::sin(a))); }

}  // namespace

// The expected length per ray is the distance to the square's edge less that to the island's edge.
// With 8 rays an axis ray gives 10 - 2 = 8 and a diagonal one 14.14 - 2.83 = 11.31, about 77.25 in
// total.
TEST(VCutRadial, RaysFromTheCentreKeepOneInsidePieceEach) {
  // A 20 x 20 square with a 4 x 4 island about the centre; the rays from the
  // centre leave the island once and the square once, at 8 rays also
  // exactly through the corners.
  for (const int32_t count : {8, 36, 360}) {
    // Length 30 takes each ray past the square's corners, which lie 14.14 from the centre, so no
    // ray ends inside.
    Radial radial(Square(0, 0, 20, false), {Square(8, 8, 4, true)}, RaysFrom({10, 10, 0}, 30, count));
    radial.Prepare();
    double expected = 0;
    for (int32_t k = 0; k < count; ++k) {
      const double a = 2 * std::numbers::pi * k / count;
      expected += ToSquareEdge(10, a) - ToSquareEdge(2, a);
      const std::vector<VCUTCROSS_t*> all = radial.Crossings(k);
      ASSERT_EQ(all.size(), 2u) << count << " rays, ray " << k;
      // The seq numbers count from 0 along the ray. The island is met first because it lies nearer
      // the start.
      EXPECT_EQ(all[0]->seq, 0);
      EXPECT_EQ(all[1]->seq, 1);
      EXPECT_EQ(all[0]->loopHit.trace, radial.islands->trace);
      EXPECT_EQ(all[1]->loopHit.trace, radial.region->trace);
    }
    // Allows 1e-9 for each of the two crossings of a ray, so the limit grows with the number of
    // rays.
    EXPECT_NEAR(radial.InsideLength(), expected, count * 2 * 1e-9) << count << " rays";

    // Along the counter-clockwise boundary the crossings follow the rays;
    // along the clockwise island they run back.
    ASSERT_EQ(VCutLinkLoopCrossings(radial.region, radial.islands, radial.rayLists, &radial.loopLists), 0);
    // One list for the boundary and one for the island.
    ASSERT_EQ(radial.loopLists->count, 2);
    for (int32_t k = 0; k < count; ++k) {
      const std::vector<VCUTCROSS_t*> all = radial.Crossings(k);
      EXPECT_EQ(all[1]->loopNext, radial.Crossings((k + 1) % count)[1]) << k;
      // Adding count before the remainder keeps the index from going negative at ray 0, whose
      // predecessor on the boundary is the last ray.
      EXPECT_EQ(all[1]->loopPrev, radial.Crossings((k + count - 1) % count)[1]) << k;
      EXPECT_EQ(all[0]->loopNext, radial.Crossings((k + count - 1) % count)[0]) << k;
    }
  }
}

// Filtering has to keep a crossing where the ray really changes sides and drop a mere touch. The
// expected x values stand in the order met along the ray, so a backward ray lists them falling.
TEST(VCutRadial, TouchesAndCornersOnOneRay) {
  struct Case {
    const char* what;
    std::vector<POINT3_t> boundary;
    std::vector<POINT3_t> ray;
    std::vector<double> xs;  // of the crossings kept
  };
  // At y 0 the ray meets just the corner (10, 0), and both edges there rise to the same side, so
  // nothing is kept. At y 10 it passes through the corners (0, 10) and (20, 10) into and out of
  // the region.
  const std::vector<POINT3_t> diamond{{10, 0, 0}, {20, 10, 0}, {10, 20, 0}, {0, 10, 0}};
  // In both directions the later end of the stretch is the one kept: x 20 going right and x 10
  // going left. The piece inside is therefore 20 long one way and 10 the other.
  const std::vector<POINT3_t> step{{0, 0, 0}, {20, 0, 0}, {20, 5, 0}, {10, 5, 0}, {10, 10, 0}, {0, 10, 0}};
  const Case cases[] = {
      {"touching a convex corner", diamond, {{-5, 0, 0}, {25, 0, 0}}, {}},
      {"through two corners", diamond, {{-5, 10, 0}, {25, 10, 0}}, {0, 20}},
      {"through two corners backward", diamond, {{25, 10, 0}, {-5, 10, 0}}, {20, 0}},
      // The ray runs along the step's edge between x 10 and x 20, where the
      // boundary passes from below the ray to above it: one crossing of the
      // stretch stays, the piece kept runs on the boundary.
      {"along a stretch", step, {{-5, 5, 0}, {25, 5, 0}}, {0, 20}},
      {"along a stretch backward", step, {{25, 5, 0}, {-5, 5, 0}}, {10, 0}},
      {"plain crossing", step, {{5, -5, 0}, {5, 15, 0}}, {5, 5}},
  };
  for (const Case& c : cases) {
    Radial radial(Loop(c.boundary), {}, {TraceFromPoints(c.ray)});
    radial.Prepare();
    const std::vector<double> xs = radial.Xs(0);
    // Must hold before the loop below, which indexes both vectors with the same k.
    ASSERT_EQ(xs.size(), c.xs.size()) << c.what;
    for (size_t k = 0; k < xs.size(); ++k) EXPECT_NEAR(xs[k], c.xs[k], 1e-9) << c.what;
  }
}

// Prepare is not used here because the extra crossing has to be slipped in between collecting and
// sorting. Three crossings cannot be paired, and the filter is expected to drop the one that lies
// on no loop.
TEST(VCutRadial, OddCountRepairedByTheGaps) {
  Radial radial(Square(0, 0, 20, false), {}, {TraceFromPoints({{-5, 10, 0}, {25, 10, 0}})});
  ASSERT_EQ(VCutCollectRayCrossings(radial.rays, radial.region, radial.islands, &radial.rayLists), 0);
  VCUTCROSSLIST_t& list = radial.List(0);
  ASSERT_EQ(radial.Crossings(0).size(), 2u);
  // A stray crossing inside the region, at x 5, where no loop is.
  auto* stray = static_cast<VCUTCROSS_t*>(AllocZeroed(1, sizeof(VCUTCROSS_t)));
  *stray = *list.first;
  // The copied links still point to the neighbours of the first crossing. The stray must be a ring
  // of its own before it is appended, or the ring would be damaged.
  stray->next = stray->prev = stray;
  stray->rayHit.x = 5;
  // The ray runs 30 units from x -5, so x 5 lies 10 units along. Sorting puts this between the
  // true crossings at 5/30 and 25/30, although the stray was appended last.
  stray->rayHit.t = 10.0 / 30.0;
  stray->loopHit.t = 0.5;
  (void)BsListAppend(stray, &list.first);
  ASSERT_EQ(VCutSortRayCrossLists(radial.rayLists), 0);
  ASSERT_EQ(VCutFilterRayCrossings(radial.region, radial.islands, radial.rayLists), 0);
  EXPECT_EQ(radial.Xs(0), (std::vector<double>{0, 20}));
  // The numbers are given anew after filtering: the crossing at x 20 was third in the sorted list
  // and now holds 1.
  EXPECT_EQ(radial.Crossings(0)[1]->seq, 1);
}

// The island runs from x 4 to 8 and straight back, so its edges lie on the ray. Which crossings
// stay is left open; the test asks for an even number, as pairing needs.
TEST(VCutRadial, LoopLyingOnTheRayEnds) {
  // An island with no area along the ray: the walks stop after one turn.
  Radial radial(Square(0, 0, 20, false), {Loop({{4, 10, 0}, {8, 10, 0}})},
                {TraceFromPoints({{-5, 10, 0}, {25, 10, 0}})});
  radial.Prepare();
  EXPECT_EQ(radial.Crossings(0).size() % 2, 0u);
}

// From the centre of a plain square each ray crosses once, and ray 3 does so at the corner (0,
// 20). A single crossing must come out linked to itself in both directions.
TEST(VCutRadial, SortCrossRingByLoopPosition) {
  Radial radial(Square(0, 0, 20, false), {}, RaysFrom({10, 10, 0}, 30, 8));
  radial.Prepare();
  // Each ray list holds one crossing: a list of one is its own ring.
  VCUTCROSS_t* list = radial.List(3).first;
  ASSERT_EQ(VCutSortCrossRing(&list), 0);
  EXPECT_EQ(list->loopNext, list);
  EXPECT_EQ(list->loopPrev, list);
}

// Missing arguments give -2 and a ring without crossings gives -9, each recorded once. Asking
// whether a null crossing is removed answers 0 and records nothing, so five codes are expected.
TEST(VCutRadial, BadInput) {
  ScopedErrorRecorder errors;
  Radial radial(Square(0, 0, 20, false), {}, RaysFrom({10, 10, 0}, 30, 8));
  ARRAY_t* lists = nullptr;
  EXPECT_EQ(VCutCollectRayCrossings(nullptr, radial.region, nullptr, &lists), -2);
  EXPECT_EQ(VCutCollectRayCrossings(radial.rays, nullptr, nullptr, &lists), -2);
  EXPECT_EQ(VCutFilterRayCrossings(nullptr, nullptr, lists), -2);
  EXPECT_EQ(VCutLinkLoopCrossings(radial.region, nullptr, nullptr, &lists), -2);
  VCUTCROSS_t* empty = nullptr;
  EXPECT_EQ(VCutSortCrossRing(&empty), -9);
  EXPECT_EQ(VCutIsCrossRemoved(nullptr), 0);
  EXPECT_EQ(errors.Codes(), (std::vector<int32_t>{-2, -2, -2, -2, -9}));
  VCutRayCrossListsFree(&lists);  // null accepted
}

// Each ray has two kept crossings, hence one chain, and each chain becomes a group with a single
// trace tagged 101. The summed length of these traces must agree with the crossings they were made
// from.
TEST(VCutRadial, OneWayChainsHoldOneRayPieceEach) {
  for (const int32_t count : {8, 36, 360}) {
    Radial radial(Square(0, 0, 20, false), {Square(8, 8, 4, true)}, RaysFrom({10, 10, 0}, 30, count));
    radial.Prepare();
    ASSERT_EQ(VCutLinkLoopCrossings(radial.region, radial.islands, radial.rayLists, &radial.loopLists), 0);
    const double inside = radial.InsideLength();
    PTRARRAY_t* chains = nullptr;
    ASSERT_EQ(VCutChainCrossingsPaired(nullptr, radial.rayLists, &chains), 0);
    ASSERT_EQ(chains->count, count);
    TRACEGROUP_t* groups = nullptr;
    // Receives the loop position of the first chain. That chain starts with the first crossing of
    // ray 0, which lies on the island.
    TRACEHIT_t firstLoop{};
    ASSERT_EQ(VCutChainsToPassGroups(chains, &firstLoop, &groups), 0);
    EXPECT_EQ(firstLoop.trace, radial.islands->trace);
    double total = 0;
    int32_t groupCount = 0;
    TRACEGROUP_t* group = groups;
    do {
      ++groupCount;
      ASSERT_EQ(TraceListCount(group->traces), 1);
      EXPECT_EQ(group->traces->tag, 101);
      const std::vector<POINT3_t> ends = TracePositions(group->traces->trace);
      // Stops the test before ends[1] would be read from a shorter trace.
      ASSERT_EQ(ends.size(), 2u);
      total += std::hypot(ends[1].x - ends[0].x, ends[1].y - ends[0].y);
      group = BsListNext(group);
    } while (group != groups);
    EXPECT_EQ(groupCount, count);
    EXPECT_NEAR(total, inside, 1e-9 * count);
    // Groups and chains do not belong to Radial, so each round frees its own.
    TraceGroupListFree(&groups);
    VCutChainsFree(&chains);
  }
}

TEST(VCutRadial, OneWayChainOfASingleCrossingGivesNoGroup) {
  // A ray from inside leaving once: one crossing, no piece.
  Radial radial(Square(0, 0, 20, false), {}, {TraceFromPoints({{10, 10, 0}, {30, 10, 0}})});
  ASSERT_EQ(VCutCollectRayCrossings(radial.rays, radial.region, radial.islands, &radial.rayLists), 0);
  ASSERT_EQ(radial.Crossings(0).size(), 1u);
  PTRARRAY_t* chains = nullptr;
  ASSERT_EQ(VCutChainCrossingsPaired(nullptr, radial.rayLists, &chains), 0);
  // The chain array exists even when no chain was made; turning it into groups then succeeds and
  // leaves groups null.
  EXPECT_EQ(chains->count, 0);
  TRACEGROUP_t* groups = nullptr;
  ASSERT_EQ(VCutChainsToPassGroups(chains, nullptr, &groups), 0);
  EXPECT_EQ(groups, nullptr);
  VCutChainsFree(&chains);
}

// Zigzag cutting joins neighbouring rays along the loops, so one group may hold many ray pieces.
// How many groups there are is left open; the ray pieces are counted over all of them.
TEST(VCutRadial, ZigzagChainsAlternateRayAndBoundaryPieces) {
  for (const int32_t count : {8, 36, 360}) {
    Radial radial(Square(0, 0, 20, false), {Square(8, 8, 4, true)}, RaysFrom({10, 10, 0}, 30, count));
    radial.Prepare();
    ASSERT_EQ(VCutLinkLoopCrossings(radial.region, radial.islands, radial.rayLists, &radial.loopLists), 0);
    const double inside = radial.InsideLength();
    PTRARRAY_t* chains = nullptr;
    ASSERT_EQ(VCutChainCrossings(radial.rays, radial.rayLists, &chains), 0);
    for (int32_t i = 0; i < radial.rayLists->count; ++i) {
      // Chaining marks each crossing as used but leaves it in its ray list, so the lists can still
      // be walked afterwards.
      for (const VCUTCROSS_t* c : radial.Crossings(i)) EXPECT_EQ(c->removed, 1);
    }
    TRACEGROUP_t* groups = nullptr;
    ASSERT_EQ(VCutChainsToPassGroups(chains, nullptr, &groups), 0);
    ASSERT_NE(groups, nullptr);
    double rayLength = 0;
    int32_t rayPieces = 0;
    TRACEGROUP_t* group = groups;
    do {
      // Led in along the island from the neighbouring ray, then ray and
      // boundary pieces by turns, each starting where the one before ended.
      std::vector<TRACELISTNODE_t*> nodes;
      TRACELISTNODE_t* node = group->traces;
      do {
        nodes.push_back(node);
        node = BsListNext(node);
      } while (node != group->traces);
      for (size_t k = 0; k < nodes.size(); ++k) {
        // Pieces at even places follow a loop and carry 103, those at odd places follow a ray and
        // carry 101.
        EXPECT_EQ(nodes[k]->tag, k % 2 == 0 ? 103 : 101) << count << " rays, piece " << k;
        const std::vector<POINT3_t> points = TracePositions(nodes[k]->trace);
        if (k > 0) ExpectPointNear(points.front(), TracePositions(nodes[k - 1]->trace).back(), 1e-9);
        // Just the ray pieces are straight, so for them the distance between the ends is the
        // length. A loop piece may turn corners on the way.
        if (nodes[k]->tag != 101) continue;
        ++rayPieces;
        rayLength += std::hypot(points.back().x - points.front().x, points.back().y - points.front().y);
      }
      group = BsListNext(group);
    } while (group != groups);
    // Together with the length below, this shows that no ray was cut twice or left out.
    EXPECT_EQ(rayPieces, count);
    EXPECT_NEAR(rayLength, inside, 1e-9 * count);
    TraceGroupListFree(&groups);
    VCutChainsFree(&chains);
  }
}

namespace {

// A wavy boundary of 5,000 vertices about the origin and 50 round islands
// of 100 vertices: one about the origin, where the rays start, the others
// on three rings.
struct LargeRegion {
  std::vector<std::vector<POINT3_t>> loops;  // the boundary, then the islands (clockwise)
};

// The loops come without a repeated closing point: Loop adds it for the traces, and Clipper closes
// the path through its flag.
LargeRegion MakeLargeRegion() {
  LargeRegion shape;
  std::vector<POINT3_t> outer;
  for (int32_t i = 0; i < 5000; ++i) {
    const double a = 2 * std::numbers::pi * i / 5000;
    // The radius swings between 97 and 103 in 40 waves of 125 vertices each. The outermost islands
    // reach 85 + 4 = 89, so they stay clear of the boundary.
    const double r = 100 + 3 * std::sin(40 * a);
    outer.push_back({r * std::cos(a), r * std::sin(a), 0});
  }
  shape.loops.push_back(outer);
  const struct {
    int32_t count;
    double radius;
  } rings[] = {{1, 0}, {9, 35}, {16, 60}, {24, 85}};
  for (const auto& ring : rings) {
    for (int32_t k = 0; k < ring.count; ++k) {
      // The term with the radius turns each ring by a different angle, so the islands of different
      // rings do not start in one line.
      const double a = 2 * std::numbers::pi * k / ring.count + 0.37 * ring.radius;
      const double cx = ring.radius * std::cos(a), cy = ring.radius * std::sin(a);
      std::vector<POINT3_t> island;
      for (int32_t i = 0; i < 100; ++i) {
        // The negative angle makes the islands run clockwise, against the boundary.
        const double b = -2 * std::numbers::pi * i / 100;
        island.push_back({cx + 4 * std::cos(b), cy + 4 * std::sin(b), 0});
      }
      shape.loops.push_back(island);
    }
  }
  return shape;
}

// Clipper's inside length of the rays (open subjects) in the region.
double ClipperInsideLength(const LargeRegion& shape, const std::vector<TRACE_t*>& rays) {
  // Clipper works on integer coordinates, so they are scaled up and rounded to steps of 1e-6. The
  // sum is scaled back on return.
  constexpr double kScale = 1e6;
  ClipperLib::Clipper clipper;
  for (const std::vector<POINT3_t>& loop : shape.loops) {
    ClipperLib::Path path;
    for (const POINT3_t& p : loop) path.emplace_back(std::llround(p.x * kScale), std::llround(p.y * kScale));
    clipper.AddPath(path, ClipperLib::ptClip, true);
  }
  for (const TRACE_t* ray : rays) {
    ClipperLib::Path path;
    for (const POINT3_t& p : TracePositions(ray)) {
      path.emplace_back(std::llround(p.x * kScale), std::llround(p.y * kScale));
    }
    // Clipper takes open paths as subjects only, so the rays are the subject and the closed loops
    // the clip.
    clipper.AddPath(path, ClipperLib::ptSubject, false);
  }
  // Results with open paths have to go into a PolyTree; Clipper refuses to return them as plain
  // paths.
  ClipperLib::PolyTree tree;
  // With the even-odd rule a point in an island lies within two loops and counts as outside,
  // whichever way the loops run.
  clipper.Execute(ClipperLib::ctIntersection, tree, ClipperLib::pftEvenOdd, ClipperLib::pftEvenOdd);
  ClipperLib::Paths open;
  ClipperLib::OpenPathsFromPolyTree(tree, open);
  double total = 0;
  for (const ClipperLib::Path& path : open) {
    for (size_t i = 1; i < path.size(); ++i) {
      total += std::hypot(static_cast<double>(path[i].X - path[i - 1].X), static_cast<double>(path[i].Y - path[i - 1].Y));
    }
  }
  return total / kScale;
}

}  // namespace

TEST(VCutRadial, OneWayPiecesMatchClipperOnALargeRegion) {
  const LargeRegion shape = MakeLargeRegion();
  constexpr int32_t kRays = 360;
  std::vector<TRACE_t*> islandLoops;
  for (size_t k = 1; k < shape.loops.size(); ++k) islandLoops.push_back(Loop(shape.loops[k]));
  // The start lies in the island about the origin, and 150 reaches past the boundary's 103. Each
  // ray thus starts and ends outside the region.
  const std::vector<TRACE_t*> rays = RaysFrom({0.01, 0.02, 0}, 150, kRays);
  const double theirs = ClipperInsideLength(shape, rays);
  Radial radial(Loop(shape.loops[0]), islandLoops, rays);
  radial.Prepare();
  ASSERT_EQ(VCutLinkLoopCrossings(radial.region, radial.islands, radial.rayLists, &radial.loopLists), 0);
  PTRARRAY_t* chains = nullptr;
  ASSERT_EQ(VCutChainCrossingsPaired(nullptr, radial.rayLists, &chains), 0);
  TRACEGROUP_t* groups = nullptr;
  ASSERT_EQ(VCutChainsToPassGroups(chains, nullptr, &groups), 0);
  double ours = 0;
  TRACEGROUP_t* group = groups;
  do {
    ASSERT_EQ(TraceListCount(group->traces), 1);
    const std::vector<POINT3_t> ends = TracePositions(group->traces->trace);
    ours += std::hypot(ends.back().x - ends.front().x, ends.back().y - ends.front().y);
    group = BsListNext(group);
  } while (group != groups);
  double tol = 0;
  ASSERT_EQ(MathGetTolerance(TOL_CHORD, &tol), 0);
  // Guards against agreement on almost nothing. A ray has about 97 - 4 = 93 units between the
  // middle island and the boundary and loses at most about 8 in each of three rings, which leaves
  // 69.
  EXPECT_GT(theirs, kRays * 50.0);
  // The comparison with Clipper allows the chord tolerance at both ends of each ray, while the one
  // with the ray's own crossings below is held to 1e-9.
  EXPECT_NEAR(ours, theirs, kRays * 2 * tol);
  EXPECT_NEAR(ours, radial.InsideLength(), 1e-9 * kRays);
  TraceGroupListFree(&groups);
  VCutChainsFree(&chains);
}
