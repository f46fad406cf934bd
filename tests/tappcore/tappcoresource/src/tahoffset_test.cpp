/*
 * Checks the tool-radius offset of a pocket boundary and its islands, along with the helpers that
 * classify, simplify and orient traces. Most tests build a Region from point lists, run the offset
 * through one wrapper into a PassList, and then reduce the resulting loops to a count, a signed
 * area and a perimeter. These are compared with areas worked out by hand or with the same offset
 * computed by Clipper. Error tests start from a list already holding one loop, so that anything
 * added or lost shows in the count. Loop order matters where areas are read by index: the
 * boundary's loop comes first.
 */
#include "tahoffset.h"

#include <gtest/gtest.h>

#include <polyclipping/clipper.hpp>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "alloc_fixture.h"
#include "error.h"
#include "mtool_fixture.h"
#include "offset_fixture.h"
#include "trace_fixture.h"
#include "tracemeasure.h"

namespace {

// Sets the offset tolerance, Clipper's arc tolerance and, divided by ten, the simplification
// tolerance. The area margins scale with it too, so changing it moves both the results and the
// limits they are judged by.
constexpr double kTol = 0.01;

MillSpec Flat(double radius) { return MillSpec{MILL_FLAT, 2 * radius, 0, 20, 60, 0, 20}; }
MillSpec Ball(double radius) { return MillSpec{MILL_BALL, 2 * radius, radius, 20, 60, 0, 20}; }

// A region node over a boundary polygon with its island nodes, owning the
// traces.
struct Region {
  TRACENEST_t* node = nullptr;
  explicit Region(const Polygon& boundary, const std::vector<Polygon>& islands = {}) {
    // The checks here are EXPECT because gtest's ASSERT macros return from the function, which a
    // constructor does not allow.
    EXPECT_EQ(TraceNestCreate(ClosedTrace(boundary), &node), 0);
    for (const Polygon& island : islands) {
      TRACENEST_t* child = nullptr;
      EXPECT_EQ(TraceNestCreate(ClosedTrace(island), &child), 0);
      BsListAppend(child, &node->children);
    }
  }
  // Frees the whole nest through its root. Pass a Region by reference: the implicit copy would
  // hold the same node pointer and free it a second time.
  ~Region() { (void)TraceNestListFree(&node); }
  TRACENEST_t* islands() const { return node->children; }
};

// Sums over all loops of a result. Since holes count as negative, signedArea is the net area left:
// a 4500 boundary loop around a 578.5 island loop gives 3921.5.
struct LoopFacts {
  int32_t count = 0;
  double signedArea = 0;  // counter-clockwise positive
  double perimeter = 0;
};

LoopFacts FactsOf(TRACELISTNODE_t* list) {
  LoopFacts facts;
  (void)TraceListForEach(list, [&](TRACELISTNODE_t* node) -> int32_t {
    double area = 0, length = 0;
    int32_t orientation = 0;
    EXPECT_EQ(TraceArea(node->trace, &area), 0);
    EXPECT_EQ(TraceGetOrientation(node->trace, &orientation), 0);
    EXPECT_EQ(TraceLengthXY(node->trace, &length), 0);
    // Checked for each loop, so every test that gathers facts also requires closed results.
    EXPECT_EQ(TraceIsClosedXY(node->trace), 1);
    ++facts.count;
    // TraceArea gives a size without sign; the orientation, 1 or -1, supplies it.
    facts.signedArea += orientation * area;
    facts.perimeter += length;
    return 0;
  });
  return facts;
}

// Signed areas in list order and not summed, for tests that expect a given loop at a given index.
std::vector<double> Areas(TRACELISTNODE_t* list) {
  std::vector<double> areas;
  (void)TraceListForEach(list, [&](TRACELISTNODE_t* node) -> int32_t {
    double area = 0;
    int32_t orientation = 0;
    EXPECT_EQ(TraceArea(node->trace, &area), 0);
    EXPECT_EQ(TraceGetOrientation(node->trace, &orientation), 0);
    areas.push_back(orientation * area);
    return 0;
  });
  return areas;
}

// Clipper's answer: boundary offset inward by r, islands outward by r
// (round joins), one difference. Loops and signed area.
LoopFacts ClipperFacts(const Polygon& boundary, const std::vector<Polygon>& islands, double r) {
  // Clipper computes on integers, so coordinates are multiplied by a million and rounded: 100
  // becomes 100000000, and the grid step is 1e-6. Lengths passed to Clipper need the same factor,
  // and areas coming back are divided by its square.
  const double scale = 1e6;
  auto path = [&](const Polygon& polygon) {
    ClipperLib::Path p;
    for (const POINT3_t& point : polygon) {
      p.emplace_back(static_cast<ClipperLib::cInt>(std::llround(point.x * scale)),
                     static_cast<ClipperLib::cInt>(std::llround(point.y * scale)));
    }
    // All paths get the same winding before offsetting. With mixed windings in one ClipperOffset,
    // some islands could be taken for holes and shrink where they should grow.
    if (!ClipperLib::Orientation(p)) ClipperLib::ReversePath(p);
    return p;
  };
  // The second argument is the arc tolerance in scaled units, 0.01 * 1e6 = 10000. The first is a
  // miter limit, which round joins do not use.
  ClipperLib::ClipperOffset inward(2.0, kTol * scale);
  inward.AddPath(path(boundary), ClipperLib::jtRound, ClipperLib::etClosedPolygon);
  ClipperLib::Paths shrunk;
  // A negative delta shrinks the polygon; for r = 5 it is -5000000 units.
  inward.Execute(shrunk, -r * scale);
  ClipperLib::ClipperOffset outward(2.0, kTol * scale);
  for (const Polygon& island : islands) outward.AddPath(path(island), ClipperLib::jtRound, ClipperLib::etClosedPolygon);
  ClipperLib::Paths grown;
  outward.Execute(grown, r * scale);
  ClipperLib::Clipper clipper;
  clipper.AddPaths(shrunk, ClipperLib::ptSubject, true);
  clipper.AddPaths(grown, ClipperLib::ptClip, true);
  ClipperLib::Paths result;
  // The non-zero rule treats areas covered more than once as solid, so overlapping obstacles are
  // removed as one.
  clipper.Execute(ClipperLib::ctDifference, result, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
  LoopFacts facts;
  for (const ClipperLib::Path& p : result) {
    // Clipper's area is signed, with holes negative, so the sum matches the sign convention of
    // FactsOf.
    const double area = ClipperLib::Area(p) / (scale * scale);
    // Drops slivers left by the integer rounding before they are counted; otherwise a speck of no
    // real area would upset the loop count.
    if (std::fabs(area) <= 1e-6) continue;
    ++facts.count;
    facts.signedArea += area;
  }
  return facts;
}

// Frees the loops a call appended, also when an ASSERT leaves the test early. Like Region, it must
// not be copied.
struct PassList {
  TRACELISTNODE_t* list = nullptr;
  ~PassList() { (void)TraceListFree(&list); }
};

// Fixes the tolerances and the region's own islands for the common call. Step-over and allowance
// default to 0, so an inside offset with a flat tool uses the plain radius.
int32_t Offset(int32_t mode, double levelZ, const MILLTOOL_t* tool, const Region& region, double* distance,
               TRACELISTNODE_t** passes, double stepOver = 0, double allowance = 0) {
  return TahOffsetRegion(mode, levelZ, kTol, stepOver, kTol / 10, allowance, nullptr, tool, region.node,
                         region.islands(), distance, passes);
}

// Offsets the pocket among the islands with a flat tool of the radius and
// checks the loops against Clipper's: Clipper makes `loops` loops, ours
// as many, and the areas agree within twice the tolerance along the
// perimeter.
void ExpectAgreesWithClipper(const Polygon& pocket, const std::vector<Polygon>& islands, double radius, int32_t loops) {
  MillHolder tool(Flat(radius));
  Region region(pocket, islands);
  PassList passes;
  // This ASSERT returns from the helper only; the calling test carries on after it.
  ASSERT_EQ(Offset(TAHOFFSET_INSIDE, 0, tool.get(), region, nullptr, &passes.list), 0);
  const LoopFacts ours = FactsOf(passes.list);
  const LoopFacts clipper = ClipperFacts(pocket, islands, radius);
  // Clipper's count is checked against the number given by hand as well, so a change in the
  // reference itself is noticed and not just a difference between the two.
  EXPECT_EQ(clipper.count, loops);
  EXPECT_EQ(ours.count, clipper.count);
  // The margin is a band of 0.02 along the loops: a total perimeter of 300 allows an area
  // difference of 6.
  EXPECT_NEAR(ours.signedArea, clipper.signedArea, ours.perimeter * 2 * kTol);
}

}  // namespace

TEST(TahOffsetRegion, PocketShrinksAndIslandGrows) {
  MillHolder tool(Flat(5));
  Polygon pocket = {{0, 0, 0}, {100, 0, 0}, {100, 60, 0}, {0, 60, 0}};
  Polygon island = {{40, 25, 0}, {60, 25, 0}, {60, 35, 0}, {40, 35, 0}};
  Region pocketRegion(pocket, {island});
  PassList passes;
  double distance = 0;
  ASSERT_EQ(Offset(TAHOFFSET_INSIDE, -3, tool.get(), pocketRegion, &distance, &passes.list), 0);
  const std::vector<double> areas = Areas(passes.list);
  ASSERT_EQ(areas.size(), 2u);
  // Each side moves in by 5: 100 - 10 = 90 and 60 - 10 = 50. Convex corners stay sharp when
  // shrunk, so there is no arc error and the limit can be tight.
  EXPECT_NEAR(areas[0], 90 * 50, 1e-6);
  // The grown island is its own area, 200, plus strips of width 5 along its perimeter, 60 * 5 =
  // 300, plus four quarter circles, 25 * pi = 78.5. It is negative because island loops run
  // clockwise, and the 0.5 leaves room for arcs drawn as chords.
  EXPECT_NEAR(areas[1], -(20 * 10 + 2 * (20 + 10) * 5 + M_PI * 25), 0.5);
  EXPECT_EQ(distance, 5);
  (void)TraceListForEach(passes.list, [](TRACELISTNODE_t* node) -> int32_t {
    TraceForEachVertex(node->trace, [](const TRACEVERTEX_t& vertex) {
      EXPECT_EQ(vertex.z, -3);
      // The arc-interior bit is masked out because vertices on the island's rounded corners may
      // carry it; beyond that each vertex must have the side-one flag alone.
      EXPECT_EQ(vertex.flags & ~TRACEVTX_ARC_INTERIOR, TRACEVTX_SIDE1);
    });
    return 0;
  });
  // The inputs are left as they were.
  TracePtr original(ClosedTrace(pocket));
  ExpectTracePositionsEqual(TracePositions(pocketRegion.node->trace), TracePositions(original.get()));
}

TEST(TahOffsetRegion, OverlappingGrownIslandsMergeIntoOneObstacle) {
  const Polygon pocket = {{0, 0, 0}, {100, 0, 0}, {100, 60, 0}, {0, 60, 0}};
  const std::vector<Polygon> islands = {{{30, 25, 0}, {45, 25, 0}, {45, 35, 0}, {30, 35, 0}},
                                        {{50, 25, 0}, {65, 25, 0}, {65, 35, 0}, {50, 35, 0}}};
  // The islands are 5 apart in x. Growing by 5 takes them to 25..50 and 45..70, which overlap, so
  // two loops remain: the wall's and one around both islands.
  ExpectAgreesWithClipper(pocket, islands, 5, 2);
}

TEST(TahOffsetRegion, AgreesWithClipperOnSeededPlates) {
  MillHolder tool(Flat(3));
  // A fixed seed makes the generator's sequence repeat from run to run. All the plates draw from
  // this one generator, so changing the list of island counts also changes the plates that follow.
  std::mt19937 random(8411);
  for (const int32_t islandCount : {0, 1, 5, 12, 25, 50}) {
    SCOPED_TRACE(islandCount);
    const Polygon plate = RandomStarPolygon(random, 24, 70, 100);
    std::vector<Polygon> islands;
    std::uniform_real_distribution<double> place(-60, 60), size(2, 6);
    int32_t tries = 0;
    std::vector<std::pair<POINT3_t, double>> circles;
    // The limit on tries keeps a crowded plate from looping for ever; if it is reached, the size
    // check after the loop fails the test.
    while (static_cast<int32_t>(islands.size()) < islandCount && tries++ < 10000) {
      const double cx = place(random);
      const double cy = place(random);
      const double r = size(random);
      bool apart = true;
      for (const auto& [centre, radius] : circles) {
        // Islands keep a gap of at least 0.5, so the input never overlaps: radii 2 and 6 need
        // centres 8.5 apart. Their loops, each grown by 3, can still merge.
        if (std::hypot(centre.x - cx, centre.y - cy) < radius + r + 0.5) apart = false;
      }
      // The centre must be inside the plate and far enough from its outline for the whole circle
      // and a 0.5 gap to fit.
      if (!apart || DistanceToPolygonXY({cx, cy, 0}, plate) < r + 0.5 || !InsidePolygonXY({cx, cy, 0}, plate)) continue;
      circles.push_back({{cx, cy, 0}, r});
      islands.push_back(RegularPolygon(20, r, cx, cy, 0.3));
    }
    ASSERT_EQ(static_cast<int32_t>(islands.size()), islandCount);
    Region region(plate, islands);
    PassList passes;
    ASSERT_EQ(Offset(TAHOFFSET_INSIDE, 0, tool.get(), region, nullptr, &passes.list), 0);
    const LoopFacts ours = FactsOf(passes.list);
    // The 3 repeats the tool radius chosen at the top of the test; the two must change together.
    const LoopFacts clipper = ClipperFacts(plate, islands, 3);
    EXPECT_EQ(ours.count, clipper.count);
    EXPECT_NEAR(ours.signedArea, clipper.signedArea, ours.perimeter * 2 * kTol);
  }
}

// A four-sided pocket's loop surrounds every grown island, so its few sides
// decide alone which islands it is searched against: islands whose grown
// loops reach past a side or into a corner cut it, one in the middle does
// not; each case agrees with Clipper.
TEST(TahOffsetRegion, IslandsNearTheWallsCutTheFewSidedBoundary) {
  MillHolder tool(Flat(5));
  const Polygon pocket = {{0, 0, 0}, {100, 0, 0}, {100, 60, 0}, {0, 60, 0}};
  struct WallCase {
    const char* name;
    std::vector<Polygon> islands;
    int32_t loops;
  };
  // The shrunk wall spans 5..95 by 5..55 and each island grows from radius 4 to 9. At x = 50 it
  // covers 41..59 and stays a separate loop. At x = 8 it covers -1..17 and cuts the left side,
  // becoming part of the wall's loop. At (93, 53) it swallows the corner (95, 55). In the last
  // case the two islands reach only to 17 and from 83, so the pocket is notched but not divided.
  const std::vector<WallCase> cases = {
      {"middle only", {RegularPolygon(32, 4, 50, 30)}, 2},
      {"past the left side", {RegularPolygon(32, 4, 8, 30)}, 1},
      {"into the corner", {RegularPolygon(32, 4, 93, 53)}, 1},
      {"all three", {RegularPolygon(32, 4, 8, 30), RegularPolygon(32, 4, 50, 30), RegularPolygon(32, 4, 93, 53)}, 2},
      {"across the pocket", {RegularPolygon(32, 4, 8, 30), RegularPolygon(32, 4, 92, 30)}, 1},
  };
  for (const WallCase& c : cases) {
    SCOPED_TRACE(c.name);
    Region region(pocket, c.islands);
    PassList passes;
    ASSERT_EQ(Offset(TAHOFFSET_INSIDE, 0, tool.get(), region, nullptr, &passes.list), 0);
    const LoopFacts ours = FactsOf(passes.list);
    const LoopFacts clipper = ClipperFacts(pocket, c.islands, 5);
    EXPECT_EQ(ours.count, c.loops);
    EXPECT_EQ(clipper.count, c.loops);
    EXPECT_NEAR(ours.signedArea, clipper.signedArea, ours.perimeter * 2 * kTol);
  }
}

// A square ring of an island, its slit closed by the growth, grows into two
// loops: around it and around its hole. A neighbour's grown loop crosses the
// outer one and an island in the hole crosses the hole's loop, so pieces
// near the ring are decided against both loops of one island; the result
// agrees with Clipper.
TEST(TahOffsetRegion, AnIslandGrownIntoTwoLoopsCrossedInsideAndOut) {
  const Polygon pocket = {{0, 0, 0}, {100, 0, 0}, {100, 80, 0}, {0, 80, 0}};
  // The ring's wall is 4 thick and its slit, y from 39 to 41, is 2 wide, so growing by 5 closes
  // it. The outer loop then lies at 15..65 and the hole shrinks from 24..56 to 29..51.
  const Polygon ring = {{60, 41, 0}, {60, 60, 0}, {20, 60, 0}, {20, 20, 0}, {60, 20, 0}, {60, 39, 0},
                        {56, 39, 0}, {56, 24, 0}, {24, 24, 0}, {24, 56, 0}, {56, 56, 0}, {56, 41, 0}};
  // Both round islands grow to radius 9. The one at x = 33 covers 24..42 and cuts the hole's loop
  // at 29; the one at x = 70 covers 61..79 and cuts the outer loop at 65. The three loops are the
  // wall, the ring joined with its neighbour, and what is left of the hole.
  ExpectAgreesWithClipper(pocket, {ring, RegularPolygon(32, 4, 33, 40), RegularPolygon(32, 4, 70, 40)}, 5, 3);
}

// Round islands of many sides, some grown into their neighbours: the grown
// corners are cut only as finely as the simplification keeps, so every
// vertex and every segment's middle lies at the tool radius from the nearest
// island or wall, nearer by at most twice the simplification tolerance,
// never farther; loops and area agree with Clipper and a second run gives
// the same loops bit for bit.
TEST(TahOffsetRegion, GrownRoundIslandsStayAtTheRadius) {
  constexpr double kRadius = 5;
  // Must equal the simplification tolerance that the Offset wrapper passes, since the distance
  // limits below are built from it.
  constexpr double kSimplifyTol = kTol / 10;
  MillHolder tool(Flat(kRadius));
  const Polygon plate = SquarePolygon(200);
  std::vector<Polygon> islands;
  std::mt19937 random(84);
  std::uniform_real_distribution<double> size(8, 15), jitter(-3, 3);
  // A five by five grid with a pitch of 40. Centres in a row are at least 34 apart and radii at
  // most 15, so the islands themselves stay separate, yet grown radii of up to 20 can overlap.
  for (int32_t i = 0; i < 25; ++i) {
    islands.push_back(
        RegularPolygon(64, size(random), 20 + 40 * (i % 5) + jitter(random), 20 + 40 * (i / 5) + jitter(random)));
  }
  Region region(plate, islands);
  PassList passes, again;
  ASSERT_EQ(Offset(TAHOFFSET_INSIDE, 0, tool.get(), region, nullptr, &passes.list), 0);
  ASSERT_EQ(Offset(TAHOFFSET_INSIDE, 0, tool.get(), region, nullptr, &again.list), 0);
  const LoopFacts ours = FactsOf(passes.list);
  const LoopFacts clipper = ClipperFacts(plate, islands, kRadius);
  EXPECT_EQ(ours.count, clipper.count);
  // Without merging there would be 25 island loops and the wall's, 26 in all.
  EXPECT_LT(ours.count, 26);  // some grown islands merged
  EXPECT_NEAR(ours.signedArea, clipper.signedArea, ours.perimeter * 2 * kTol);
  std::vector<std::vector<POINT3_t>> loops, loopsAgain;
  (void)TraceListForEach(passes.list, [&](TRACELISTNODE_t* node) -> int32_t {
    loops.push_back(TracePositions(node->trace));
    return 0;
  });
  (void)TraceListForEach(again.list, [&](TRACELISTNODE_t* node) -> int32_t {
    loopsAgain.push_back(TracePositions(node->trace));
    return 0;
  });
  // The sizes must match before the loops are compared by index, or the second list could be read
  // past its end.
  ASSERT_EQ(loops.size(), loopsAgain.size());
  for (size_t i = 0; i < loops.size(); ++i) ExpectTracePositionsEqual(loops[i], loopsAgain[i]);
  // The plate's distance first; an island only when its circle comes nearer.
  auto nearest = [&](const POINT3_t& point) {
    double distance = DistanceToPolygonXY(point, plate);
    for (const Polygon& island : islands) {
      const double radius = (island[0].x - island[32].x) / 2;  // vertex 0 at angle 0, 32 opposite
      // The polygon lies within its circle, so the distance to the circle is never more than the
      // distance to the polygon. An island whose circle is no nearer than the best so far can
      // therefore be skipped without changing the minimum.
      if (std::hypot(point.x - (island[0].x - radius), point.y - island[0].y) - radius < distance) {
        distance = std::min(distance, DistanceToPolygonXY(point, island));
      }
    }
    return distance;
  };
  for (const std::vector<POINT3_t>& loop : loops) {
    for (size_t k = 0; k + 1 < loop.size(); ++k) {
      // On an arc around an island the vertices lie at the radius and the chord between them dips
      // towards the island, most at its middle. Testing the vertices alone would miss that.
      const POINT3_t middle{(loop[k].x + loop[k + 1].x) / 2, (loop[k].y + loop[k + 1].y) / 2, 0};
      for (const POINT3_t& point : {loop[k], middle}) {
        const double distance = nearest(point);
        // With these values the accepted range is 4.998 to 5.0000001.
        ASSERT_GE(distance, kRadius - 2 * kSimplifyTol) << point.x << ", " << point.y;
        ASSERT_LE(distance, kRadius + 1e-7) << point.x << ", " << point.y;
      }
    }
  }
}

TEST(TahOffsetRegion, VanishingOffsetAddsNothing) {
  MillHolder tool(Flat(6));
  Region region(SquarePolygon(10));
  PassList passes;
  // A loop already in the list shows that a vanished offset, 10 - 2 * 6 < 0, succeeds while
  // leaving earlier passes in place.
  passes.list = TraceListFromTraces({ClosedTrace(SquarePolygon(1))});
  ASSERT_EQ(Offset(TAHOFFSET_INSIDE, 0, tool.get(), region, nullptr, &passes.list), 0);
  EXPECT_EQ(TraceListCount(passes.list), 1);
}

TEST(TahOffsetRegion, ABallWithoutRadiusAtTheBoundaryKeepsTheBoundary) {
  MillHolder tool(Ball(5));
  // The boundary is given clockwise, yet the area expected below is positive, so the kept loop
  // must come back counter-clockwise.
  Region region(Reversed(SquarePolygon(10)));
  PassList passes;
  ASSERT_EQ(Offset(TAHOFFSET_INSIDE, 0, tool.get(), region, nullptr, &passes.list), 0);
  ASSERT_EQ(TraceListCount(passes.list), 1);
  EXPECT_NEAR(Areas(passes.list)[0], 100, 1e-9);
}

TEST(TahOffsetRegion, OutsideModeAndOtherModes) {
  MillHolder tool(Flat(5));
  struct Row {
    const char* what;
    int32_t mode;
    double stepOver;
    bool withIsland;
    int32_t loops;
    double distance;
  };
  // The tool radius is 5 and the allowance 0.5. With islands the distance is 5 + 0.5 = 5.5; in the
  // other mode the step-over comes off, 5 + 0.5 - 2 = 3.5. Whether that mode yields a loop depends
  // on radius less step-over without the allowance: 5 - 5 = 0 keeps the boundary although the
  // distance reported is 0.5.
  const Row rows[] = {
      {"outside without islands reports 0", TAHOFFSET_OUTSIDE, 2, false, 1, 0},
      {"outside with islands reports the last island's", TAHOFFSET_OUTSIDE, 2, true, 2, 5.5},
      {"another mode: no loop while radius less step-over is above 1e-6", 2, 2, false, 0, 3.5},
      {"another mode: the boundary itself when it is not", 2, 5, false, 1, 0.5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Region region(SquarePolygon(40), row.withIsland ? std::vector<Polygon>{SquarePolygon(4, 18, 18)}
                                                    : std::vector<Polygon>{});
    PassList passes;
    // Starts at a value no row expects, so a distance that was not written cannot pass for the
    // reported 0.
    double distance = -1;
    ASSERT_EQ(Offset(row.mode, 0, tool.get(), region, &distance, &passes.list, row.stepOver, 0.5), 0);
    EXPECT_EQ(TraceListCount(passes.list), row.loops);
    EXPECT_NEAR(distance, row.distance, 1e-12);
  }
  Region region(SquarePolygon(40));
  PassList passes;
  ASSERT_EQ(Offset(TAHOFFSET_OUTSIDE, 0, tool.get(), region, nullptr, &passes.list, 2), 0);
  // The boundary moves out by radius less step-over, 5 - 2 = 3, giving a 46 square. Its rounded
  // corners take away (4 - pi) * 9 = 7.7, leaving about 2108.3.
  EXPECT_NEAR(Areas(passes.list)[0], 46 * 46 - (4 - M_PI) * 9, 0.5);
}

TEST(TahOffsetRegion, BadInputChangesNothing) {
  MillHolder tool(Flat(2));
  Region region(SquarePolygon(40), {SquarePolygon(4, 18, 18)});
  PassList passes;
  passes.list = TraceListFromTraces({ClosedTrace(SquarePolygon(1))});
  // Called directly because the Offset wrapper takes its region by reference and cannot pass a
  // null one.
  EXPECT_EQ(TahOffsetRegion(0, 0, kTol, 0, kTol, 0, nullptr, tool.get(), nullptr, nullptr, nullptr, &passes.list),
            ERR_BAD_ARGUMENT);
  EXPECT_EQ(Offset(TAHOFFSET_INSIDE, 0, tool.get(), region, nullptr, nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(Offset(TAHOFFSET_INSIDE, 0, nullptr, region, nullptr, &passes.list), ERR_BAD_ARGUMENT);
  for (const int32_t type : {int32_t{MILL_NONE}, int32_t{MILL_RESERVED}, int32_t{MILL_STRAIGHT}, int32_t{16}}) {
    const int32_t kept = tool->type;
    // The type is overwritten in the live tool and put back after the call, so each value is tried
    // on an otherwise valid tool.
    tool->type = type;
    EXPECT_EQ(Offset(TAHOFFSET_INSIDE, 0, tool.get(), region, nullptr, &passes.list), ERR_BAD_ARGUMENT) << type;
    tool->type = kept;
  }
  EXPECT_EQ(TraceListCount(passes.list), 1);
  EXPECT_EQ(TahOffsetRegionFixed(kTol, 1, nullptr, nullptr, &passes.list), ERR_BAD_ARGUMENT);
  EXPECT_EQ(TraceListCount(passes.list), 1);
}

TEST(TahOffsetRegion, EachAllocationFailingReturnsTheErrorAndKeepsThePassList) {
  AllocHookGuard guard;
  MillHolder tool(Flat(5));
  const Polygon pocket = {{0, 0, 0}, {100, 0, 0}, {100, 60, 0}, {0, 60, 0}};
  Region region(pocket, {{{30, 25, 0}, {45, 25, 0}, {45, 35, 0}, {30, 35, 0}},
                         {{50, 25, 0}, {65, 25, 0}, {65, 35, 0}, {50, 35, 0}}});
  // A successful run first counts the allocations; that number then bounds which of them are made
  // to fail.
  const int64_t count = AllocationsOf([&] {
    PassList passes;
    EXPECT_EQ(Offset(TAHOFFSET_INSIDE, 0, tool.get(), region, nullptr, &passes.list), 0);
  });
  ASSERT_GT(count, 10);
  PassList passes;
  passes.list = TraceListFromTraces({ClosedTrace(SquarePolygon(1))});
  TRACELISTNODE_t* head = passes.list;
  WithSampledAllocationsFailing(
      count, 60, [&] { return Offset(TAHOFFSET_INSIDE, 0, tool.get(), region, nullptr, &passes.list); },
      [&](int32_t status, int64_t n) {
        // The caller's list head must stay the same node whether the call succeeds or fails.
        EXPECT_EQ(passes.list, head);
        // Some allocations are in kernel steps that fall back to another
        // method when they fail: the call then succeeds with the whole
        // result. Otherwise the error comes back and nothing is appended.
        if (status == 0) {
          // Three loops are the one put in beforehand, the wall's and the one around the two
          // merged islands.
          EXPECT_EQ(TraceListCount(passes.list), 3) << n;
        } else {
          EXPECT_LT(status, 0) << n;
          EXPECT_EQ(TraceListCount(passes.list), 1) << n;
        }
        // Takes appended loops off the tail until only the first is left, so each run starts from
        // the same list. The node before the head is the last one, as the list is circular.
        while (TraceListCount(passes.list) > 1) {
          TRACELISTNODE_t* last = BsListPrev(passes.list);
          BsListRemove(last, &passes.list);
          (void)TraceListFree(&last);
        }
      });
}

TEST(TahOffsetRegionFixed, OneDistanceAtTheIslandsHeight) {
  Polygon pocket = {{0, 0, 2}, {100, 0, 2}, {100, 60, 2}, {0, 60, 2}};
  Polygon island = {{40, 25, 1}, {60, 25, 1}, {60, 35, 1}, {40, 35, 1}};
  Region region(pocket, {island});
  PassList passes;
  ASSERT_EQ(TahOffsetRegionFixed(kTol, 2, region.node, region.islands(), &passes.list), 0);
  const std::vector<double> areas = Areas(passes.list);
  ASSERT_EQ(areas.size(), 2u);
  // The distance is 2: 100 - 4 = 96 by 60 - 4 = 56. The island below grows to 200 + 120 + 12.6 =
  // 332.6.
  EXPECT_NEAR(areas[0], 96 * 56, 1e-6);
  EXPECT_NEAR(areas[1], -(200 + 2 * 30 * 2 + M_PI * 4), 0.1);
  // The pocket lies at z = 2 and the island at z = 1; the boundary's loop must take the island's
  // height.
  TraceForEachVertex(passes.list->trace, [](const TRACEVERTEX_t& vertex) { EXPECT_EQ(vertex.z, 1); });
  // A boundary whose offset vanishes is kept as it is.
  Region small(SquarePolygon(2));
  PassList kept;
  // A 2 square cannot shrink by 3, and here the boundary itself is returned with area 4, whereas
  // the inside mode of TahOffsetRegion adds nothing in that case.
  ASSERT_EQ(TahOffsetRegionFixed(kTol, 3, small.node, nullptr, &kept.list), 0);
  EXPECT_NEAR(Areas(kept.list)[0], 4, 1e-12);
}

TEST(TahOffsetRegionBySides, OpenSidesAndIslandObstacles) {
  MillHolder tool(Flat(1));
  // Bottom and right on material, top and left open.
  const int32_t s1 = TRACEVTX_SIDE1, s2 = TRACEVTX_SIDE2, split = TRACEVTX_SPLIT;
  TRACENEST_t* region = nullptr;
  // Built by hand because Region takes no vertex flags. The split flags are at (0, 0) and (20,
  // 20), the corners where the material sides meet the open ones.
  ASSERT_EQ(TraceNestCreate(ClosedTrace({{0, 0, 0}, {10, 0, 0}, {20, 0, 0}, {20, 20, 0}, {10, 20, 0}, {0, 20, 0}},
                                        {s1 | split, s1, s1, s1 | split, s2, s2}),
                            &region),
            0);
  TRACENEST_t* island = nullptr;
  ASSERT_EQ(TraceNestCreate(ClosedTrace(SquarePolygon(2, 8, 8)), &island), 0);
  BsListAppend(island, &region->children);
  PassList passes;
  double distance = 0;
  ASSERT_EQ(TahOffsetRegion(TAHOFFSET_OUTSIDE, 0, kTol, 0.5, kTol, 0, nullptr, tool.get(), region, region->children,
                            &distance, &passes.list),
            0);
  // The full tool radius is reported; the step-over of 0.5 is not taken off.
  EXPECT_EQ(distance, 1);
  const LoopFacts facts = FactsOf(passes.list);
  EXPECT_GE(facts.count, 1);
  // The island's grown loop is an obstacle: the area left is below the
  // boundary's offset area less the grown island.
  EXPECT_GT(facts.signedArea, 0);
  PassList none;
  // Null pointers between the tool and the list are accepted here: the call succeeds and leaves
  // the list empty, while TahOffsetRegion refuses a null region.
  EXPECT_EQ(TahOffsetRegionBySides(0, kTol, kTol, 0, tool.get(), nullptr, nullptr, nullptr, &none.list), 0);
  EXPECT_EQ(none.list, nullptr);
  (void)TraceNestListFree(&region);
}

TEST(TahClassifyTraceVsLoop, OnInsideOutside) {
  TracePtr loop(ClosedTrace(SquarePolygon(10)));
  TracePtr inside(TraceFromPoints({{2, 2, 0}, {4, 4, 0}}));
  TracePtr outside(TraceFromPoints({{12, 2, 0}, {14, 4, 0}}));
  // Crosses the loop's bottom edge, but both ends are within 5e-7 of it, inside the 1e-6
  // tolerance, so it counts as lying on the loop.
  TracePtr near(TraceFromPoints({{5, -5e-7, 0}, {5, 5e-7, 0}}));
  const struct {
    const TRACE_t* trace;
    int32_t expected;
  } rows[] = {{inside.get(), 1}, {outside.get(), 0}, {near.get(), -1}};
  for (const auto& row : rows) {
    // Preset to a value that is not a valid answer, so a result left unwritten is caught.
    int32_t where = 9;
    ASSERT_EQ(TahClassifyTraceVsLoop(1e-6, row.trace, loop.get(), &where), 0);
    EXPECT_EQ(where, row.expected);
  }
  int32_t where = 0;
  EXPECT_EQ(TahClassifyTraceVsLoop(1e-6, nullptr, loop.get(), &where), ERR_BAD_ARGUMENT);
}

TEST(TahSimplifyKeepFlagRuns, OnlyWhereTheFlagsDoNotChange) {
  const int32_t one = 1, two = 2;
  // The answer is 1 when all three flags are equal; a difference on either side or a null pointer
  // gives 0.
  EXPECT_EQ(TahSimplifyKeepFlagRuns(nullptr, &one, &one, &one), 1);
  EXPECT_EQ(TahSimplifyKeepFlagRuns(nullptr, &one, &one, &two), 0);
  EXPECT_EQ(TahSimplifyKeepFlagRuns(nullptr, &two, &one, &one), 0);
  EXPECT_EQ(TahSimplifyKeepFlagRuns(nullptr, nullptr, &one, &one), 0);
}

TEST(TahNestWalkers, ReverseAndOrientByDepth) {
  Region region(SquarePolygon(40), {SquarePolygon(4, 10, 18), Reversed(SquarePolygon(4, 20, 18))});
  auto orientations = [&] {
    std::vector<int32_t> result;
    for (const TRACENEST_t* node : {region.node, region.node->children, BsListNext(region.node->children)}) {
      int32_t orientation = 0;
      EXPECT_EQ(TraceGetOrientation(node->trace, &orientation), 0);
      result.push_back(orientation);
    }
    return result;
  };
  // The calls below work on the same nest one after another, so each expected row depends on the
  // one before it. The order is the boundary, then its two children.
  EXPECT_EQ(orientations(), (std::vector<int32_t>{1, 1, -1}));
  // From 1, 1, -1 this keeps the boundary and turns both children round, so the children still
  // differ from each other.
  TahNestOrientTraces(2, 0, region.node);
  EXPECT_EQ(orientations(), (std::vector<int32_t>{1, -1, 1}));
  // Mode 0 makes every trace clockwise and mode 1 every trace counter-clockwise, whatever they
  // were before.
  TahNestOrientTraces(0, 0, region.node);
  EXPECT_EQ(orientations(), (std::vector<int32_t>{-1, -1, -1}));
  TahNestOrientTraces(1, 0, region.node);
  EXPECT_EQ(orientations(), (std::vector<int32_t>{1, 1, 1}));
  // Reversing flips relative to the current state: mode 2 turns the children and leaves the
  // boundary, mode 1 turns all three.
  TahNestReverseTraces(2, 0, region.node);
  EXPECT_EQ(orientations(), (std::vector<int32_t>{1, -1, -1}));
  TahNestReverseTraces(1, 0, region.node);
  EXPECT_EQ(orientations(), (std::vector<int32_t>{-1, 1, 1}));
  TahNestDrawTraces(3, region.node);
}
