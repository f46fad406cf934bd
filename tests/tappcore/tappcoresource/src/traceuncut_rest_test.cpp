#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "error_recorder.h"
#include "mtool_fixture.h"
#include "offset_fixture.h"
#include "pocket_meter.h"
#include "trace_fixture.h"
#include "tracelocate.h"
#include "tracemeasure.h"
#include "tracenest.h"
#include "traceoffset.h"
#include "mtoolquery.h"
#include "traceuncut.h"

namespace {

TRACE_t* Square(double side, double z, bool clockwise) {
  Polygon points = SquarePolygon(side);
  if (clockwise) points = Reversed(points);
  for (POINT3_t& p : points) p.z = z;
  points.push_back(points.front());
  return TraceFromPoints(points);
}

double AbsArea(const TRACE_t* trace) {
  double area = 0;
  EXPECT_EQ(TraceArea(trace, &area), 0);
  return std::fabs(area);
}

constexpr double kPocketSide = 40;
constexpr double kReferenceRadius = 5;
constexpr double kToolRadius = 1;
constexpr double kTol = 1e-3;

// A pocket (its loop at height 0, islands of the given polygons) with a
// flat reference tool of radius 5 and a flat current tool of radius 1.
struct RestPocket {
  explicit RestPocket(const Polygon& outline, const std::vector<Polygon>& islandOutlines = {}) {
    EXPECT_EQ(TraceNestCreate(ClosedTrace(outline), &region), 0);
    walls.push_back(outline);
    for (const Polygon& island : islandOutlines) {
      TRACENEST_t* node = nullptr;
      EXPECT_EQ(TraceNestCreate(ClosedTrace(Reversed(island)), &node), 0);
      (void)BsListAppend(node, &region->children);
      walls.push_back(island);
    }
  }
  ~RestPocket() {
    TraceListFree(&out);
    TraceNestListFree(&region);
  }
  RestPocket(const RestPocket&) = delete;
  RestPocket& operator=(const RestPocket&) = delete;

  std::vector<TRACE_t*> Passes() const { return TraceListTraces(out); }
  std::vector<pocketmeter::Points> PassMoves() const {
    std::vector<pocketmeter::Points> moves;
    for (const TRACE_t* pass : Passes()) moves.push_back(pocketmeter::PolylineOf(pass, 0.2, 1e-4));
    return moves;
  }

  MillHolder reference{{MILL_FLAT, 2 * kReferenceRadius, 0, 20, 60, 0, 30}};
  MillHolder tool{{MILL_FLAT, 2 * kToolRadius, 0, 20, 60, 0, 30}};
  std::vector<Polygon> walls;
  TRACENEST_t* region = nullptr;
  TRACELISTNODE_t* out = nullptr;
};

// The reference tool clearing a square pocket of the given side from the
// lower left corner: concentric squares one radius apart, inside in.
std::vector<pocketmeter::Points> ReferenceSquares(double side) {
  std::vector<pocketmeter::Points> moves;
  for (double inset = kReferenceRadius; inset <= side / 2; inset += kReferenceRadius) {
    Polygon square = SquarePolygon(side - 2 * inset, inset, inset);
    square.push_back(square.front());
    moves.push_back(square);
  }
  return moves;
}

// Checks the passes of a 40 x 40 pocket: one closed pass in each corner,
// clear of the walls by the tool radius, and less material left with them
// than after the reference tool alone.
void ExpectCornerPasses(const RestPocket& pocket, double wallSlack = kTol) {
  const std::vector<TRACE_t*> passes = pocket.Passes();
  ASSERT_EQ(passes.size(), 4u);
  std::vector<int32_t> corners;
  for (const TRACE_t* pass : passes) {
    EXPECT_TRUE(TraceIsClosed(pass));
    BOX_t box{};
    TraceGetBox(pass, &box);
    EXPECT_LT(box.maxX - box.minX, kReferenceRadius);
    EXPECT_LT(box.maxY - box.minY, kReferenceRadius);
    const int32_t corner = (box.minX > kPocketSide / 2 ? 1 : 0) + (box.minY > kPocketSide / 2 ? 2 : 0);
    corners.push_back(corner);
    for (const POINT3_t& point : TracePositions(pass)) EXPECT_EQ(point.z, -2.0);
  }
  std::sort(corners.begin(), corners.end());
  EXPECT_EQ(corners, (std::vector<int32_t>{0, 1, 2, 3}));

  const std::vector<pocketmeter::Points> rest = pocket.PassMoves();
  EXPECT_GE(pocketmeter::WallClearance(pocket.walls, rest), kToolRadius - wallSlack);

  std::vector<pocketmeter::Points> moves = ReferenceSquares(kPocketSide);
  std::vector<double> radii(moves.size(), kReferenceRadius);
  const pocketmeter::Result before =
      pocketmeter::MeasureUncut(pocket.walls, moves, kToolRadius, 0.05, 2e6, &radii);
  moves.insert(moves.end(), rest.begin(), rest.end());
  radii.resize(moves.size(), kToolRadius);
  const pocketmeter::Result after = pocketmeter::MeasureUncut(pocket.walls, moves, kToolRadius, 0.05, 2e6, &radii);
  EXPECT_GT(before.uncutArea, 4 * 4.0);  // (1 - pi / 4) x 25 in each corner, the tool's own corner spared
  EXPECT_LT(after.uncutArea, before.uncutArea / 4);
}

}  // namespace

TEST(TraceUncutRest, OffsetByToolRadiusAtTheTraceHeight) {
  // A ball of radius 2: radius 0 at its tip, 2 from a height of 2 up.
  MillHolder ball;
  ASSERT_EQ(CreateMill({MILL_BALL, 4, 2, 20, 60, 0, 30}, ball.address()), 0);
  struct Case {
    const char* what;
    bool clockwise;
    double z;         // the level; the squares lie at height 0
    double expected;  // area of the single result
    bool copied;
  };
  const Case cases[] = {
      {"counter-clockwise, inward by 1 + 2", false, -5, 14 * 14, false},
      {"clockwise, inward by 1 + 2", true, -5, 14 * 14, false},
      // At the level itself the ball has no radius: the trace goes out as a copy.
      {"no radius", false, 0, 20 * 20, true},
  };
  for (const Case& c : cases) {
    TRACELISTNODE_t* list = TraceListFromTraces({Square(20, 0, c.clockwise)});
    TRACELISTNODE_t* out = nullptr;
    const double tol = 1e-3;
    ASSERT_EQ(TraceUncutOffsetByToolRadius(ball.get(), 1, c.z, tol, &tol, list, &out), 0) << c.what;
    ASSERT_EQ(TraceListCount(out), 1) << c.what;
    EXPECT_NEAR(AbsArea(out->trace), c.expected, 1e-6) << c.what;
    EXPECT_NE(out->trace, list->trace) << c.what;
    // Both lists own their traces: freeing both frees each trace once.
    TraceListFree(&out);
    TraceListFree(&list);
  }
}

TEST(TraceUncutRest, OffsetByToolRadiusBadInput) {
  ScopedErrorRecorder errors;
  MillHolder ball;
  ASSERT_EQ(CreateMill({MILL_BALL, 4, 2, 20, 60, 0, 30}, ball.address()), 0);
  TRACELISTNODE_t* list = TraceListFromTraces({Square(20, 0, false)});
  TRACELISTNODE_t* out = nullptr;
  EXPECT_EQ(TraceUncutOffsetByToolRadius(ball.get(), 1, -5, 1e-3, nullptr, nullptr, &out), -9);
  EXPECT_EQ(TraceUncutOffsetByToolRadius(ball.get(), 1, -5, 1e-3, nullptr, list, nullptr), -2);
  // A tool without a radius rule leaves out as it was.
  EXPECT_EQ(TraceUncutOffsetByToolRadius(nullptr, 1, -5, 1e-3, nullptr, list, &out), -2);
  EXPECT_EQ(out, nullptr);
  TraceListFree(&list);
}

TEST(TraceUncutRest, FilterKeepsOnlyRestMaterial) {
  // Material of the cleared area: a 10 x 10 square.
  TRACENEST_t* cleared = nullptr;
  ASSERT_EQ(TraceNestCreate(Square(10, 0, false), &cleared), 0);
  const auto loop = [](double x0, double y0, int32_t flags) {
    std::vector<POINT3_t> points{{x0, y0, 0}, {x0 + 2, y0, 0}, {x0 + 2, y0 + 2, 0}, {x0, y0 + 2, 0}, {x0, y0, 0}};
    return TraceFromPoints(points, std::vector<int32_t>(points.size(), flags));
  };
  struct Case {
    const char* what;
    TRACE_t* trace;
    bool kept;
  };
  const Case cases[] = {
      {"no region side", loop(2, 2, 0), true},
      {"region side inside the cleared area", loop(2, 2, 1), false},
      {"region side outside it", loop(20, 20, 1), true},
      {"cleared side only", loop(2, 2, 2), true},
      {"self-intersecting", TraceFromPoints({{20, 20, 0}, {22, 22, 0}, {22, 20, 0}, {20, 22, 0}, {20, 20, 0}},
                                            {1, 1, 1, 1, 1}), false},
      // The region run from (2, 2) to (4, 2) lies in the cleared material.
      {"region run inside", TraceFromPoints({{2, 2, 0}, {4, 2, 0}, {4, 4, 0}, {2, 4, 0}, {2, 2, 0}}, {1, 2, 2, 2, 1}),
       false},
  };
  std::vector<TRACE_t*> traces;
  for (const Case& c : cases) traces.push_back(c.trace);
  TRACELISTNODE_t* list = TraceListFromTraces(traces);
  ASSERT_EQ(TraceUncutFilterRestRegions(cleared, &list), 0);
  std::vector<TRACE_t*> expected;
  for (const Case& c : cases) {
    if (c.kept) expected.push_back(c.trace);
  }
  EXPECT_EQ(TraceListTraces(list), expected);
  TraceListFree(&list);
  TraceNestListFree(&cleared);

  ScopedErrorRecorder errors;
  EXPECT_EQ(TraceUncutFilterRestRegions(nullptr, nullptr), -2);
}

TEST(TraceUncutRest, SquarePocketLeavesItsFourCorners) {
  for (const int32_t pattern : {1}) {
    RestPocket pocket(SquarePolygon(kPocketSide));
    ASSERT_EQ(TraceUncutRestRegions(pocket.tool.get(), -2, 0, pattern, pocket.reference.get(), &kTol, pocket.region,
                                    &pocket.out),
              0);
    ExpectCornerPasses(pocket);
    // The regions behind the passes: in each corner the square of the
    // reference radius less its quarter disc, bounded by wall and cleared edge.
    RestPocket again(SquarePolygon(kPocketSide));
    TRACELISTNODE_t* loops = nullptr;
    ASSERT_EQ(TraceUncutRestRegionLoops(-2, pattern, again.reference.get(), &kTol, again.region, &loops), 0);
    double area = 0;
    for (const TRACE_t* loop : TraceListTraces(loops)) {
      area += AbsArea(loop);
      EXPECT_NE(TraceAnyVertexFlag(loop, 1), 0);
      EXPECT_NE(TraceAnyVertexFlag(loop, 2), 0);
    }
    EXPECT_EQ(TraceListCount(loops), 4);
    // Within their outlines' length (about 18 each) x 2 x the tolerance: the
    // cleared area reaches a little beyond the reference tool.
    EXPECT_NEAR(area, 4 * (1 - std::numbers::pi / 4) * kReferenceRadius * kReferenceRadius, 4 * 18 * 2 * kTol);
    TraceListFree(&loops);
    // The region's loop now lies at the level.
    EXPECT_EQ(TracePositions(pocket.region->trace).front().z, -2.0);
  }
}

TEST(TraceUncutRest, TreeOfBoundaryPathLeavesTheFourCorners) {
  RestPocket pocket(SquarePolygon(kPocketSide));
  ASSERT_EQ(TraceUncutRestTree(pocket.tool.get(), -2, 0, TRACEOFFSET_LEFT, pocket.reference.get(), &kTol,
                               pocket.region, &pocket.out),
            0);
  // The wall pieces' offsets are capped round their ends, where the wall
  // runs on under the cleared area; the faces keep a little of a cap, which
  // comes closer to that wall by a few thousandths.
  ExpectCornerPasses(pocket, 3 * kTol);
}

TEST(TraceUncutRest, NothingLeftWhereTheReferenceToolReaches) {
  // A round pocket, and a square one whose corners are rounded wider than
  // the reference tool: the reference tool leaves nothing.
  Polygon rounded;
  for (int32_t corner = 0; corner < 4; ++corner) {
    const double cx = corner == 0 || corner == 3 ? 8 : 32, cy = corner < 2 ? 8 : 32;
    for (int32_t k = 0; k <= 90; ++k) {
      const double a = (corner * 90 + k - 180) * std::numbers::pi / 180;
      rounded.push_back({cx + 8 * std::cos(a), cy + 8 * std::sin(a), 0});
    }
  }
  for (const Polygon& outline : {RegularPolygon(720, 20, 20, 20), rounded}) {
    {
      RestPocket pocket(outline);
      ASSERT_EQ(TraceUncutRestRegions(pocket.tool.get(), -2, 0, 1, pocket.reference.get(), &kTol, pocket.region,
                                      &pocket.out),
                0);
      EXPECT_EQ(pocket.out, nullptr);
    }
    RestPocket pocket(outline);
    ASSERT_EQ(TraceUncutRestTree(pocket.tool.get(), -2, 0, TRACEOFFSET_LEFT, pocket.reference.get(), &kTol,
                                 pocket.region, &pocket.out),
              0);
    EXPECT_EQ(pocket.out, nullptr);
  }
}

TEST(TraceUncutRest, IslandCornersAndRestPassesClearOfEveryWall) {
  // A square island in the middle: its corners are convex, the reference
  // tool rolls round them; only the pocket's corners stay.
  RestPocket pocket(SquarePolygon(kPocketSide), {SquarePolygon(10, 15, 15)});
  ASSERT_EQ(TraceUncutRestRegions(pocket.tool.get(), -2, 0, 1, pocket.reference.get(), &kTol, pocket.region,
                                  &pocket.out),
            0);
  EXPECT_EQ(pocket.Passes().size(), 4u);
  EXPECT_GE(pocketmeter::WallClearance(pocket.walls, pocket.PassMoves()), kToolRadius - kTol);
}

TEST(TraceUncutRest, ReferenceToolThatCannotEnterGivesNoPassesBelow) {
  // An 8 x 8 pocket is too narrow for the reference tool of radius 5: the
  // tree walk gives nothing for it nor for the pocket inside its island.
  RestPocket pocket(SquarePolygon(8));
  TRACENEST_t* island = nullptr;
  ASSERT_EQ(TraceNestCreate(ClosedTrace(Reversed(SquarePolygon(6, 1, 1))), &island), 0);
  pocket.region->children = island;
  TRACENEST_t* inner = nullptr;
  ASSERT_EQ(TraceNestCreate(ClosedTrace(SquarePolygon(40, -100, -100)), &inner), 0);
  island->children = inner;
  ASSERT_EQ(TraceUncutRestTree(pocket.tool.get(), -2, 0, TRACEOFFSET_LEFT, pocket.reference.get(), &kTol,
                               pocket.region, &pocket.out),
            0);
  EXPECT_EQ(pocket.out, nullptr);
}

TEST(TraceUncutRest, PassesByOffsetsConsumeBothListsAndKeepNothingWithoutAnArea) {
  TRACELISTNODE_t* region = TraceListFromTraces({Square(20, 0, false)});
  TRACELISTNODE_t* cleared = nullptr;
  TRACELISTNODE_t* out = nullptr;
  ASSERT_EQ(TraceUncutRestPassesByOffsets(-1, TRACEOFFSET_LEFT, 1, &kTol, &region, &cleared, &out), 0);
  EXPECT_EQ(region, nullptr);
  EXPECT_EQ(out, nullptr);
}

TEST(TraceUncutRest, RestRegionsBadInput) {
  ScopedErrorRecorder errors;
  RestPocket pocket(SquarePolygon(kPocketSide));
  const MILLTOOL_t* tool = pocket.tool.get();
  const MILLTOOL_t* reference = pocket.reference.get();
  EXPECT_EQ(TraceUncutRestRegions(tool, 0, 0, 1, reference, &kTol, nullptr, &pocket.out), -9);
  EXPECT_EQ(TraceUncutRestRegions(tool, 0, 0, 1, nullptr, &kTol, pocket.region, &pocket.out), -9);
  EXPECT_EQ(TraceUncutRestRegions(tool, 0, 0, 1, reference, &kTol, pocket.region, nullptr), -2);
  EXPECT_EQ(TraceUncutRestTree(tool, 0, 0, 1, reference, &kTol, nullptr, &pocket.out), -9);
  EXPECT_EQ(TraceUncutRestTree(tool, 0, 0, 1, nullptr, &kTol, pocket.region, &pocket.out), -9);
  EXPECT_EQ(TraceUncutRestPassesOfList(&kTol, 1, 0, nullptr), -2);
  EXPECT_EQ(TraceUncutRestPassesOfRegion(&kTol, 1, 0, pocket.region, nullptr, nullptr), -2);
  EXPECT_EQ(TraceUncutRestPassesByOffsets(0, 1, 1, &kTol, nullptr, nullptr, &pocket.out), -2);
  // A current tool without a radius rule stops the rest step with nothing stored.
  MillHolder none;
  ASSERT_EQ(CreateMill({MILL_FLAT, 2, 0, 20, 60, 0, 30}, none.address()), 0);
  none->type = 0;
  none->taperAngle = 10;
  EXPECT_EQ(TraceUncutRestRegions(none.get(), -2, 0, 1, reference, &kTol, pocket.region, &pocket.out), -2);
  EXPECT_EQ(pocket.out, nullptr);
}

TEST(TraceUncutRest, TaperedToolTakesItsRadiusAtTheLevelsDepth) {
  // A tapered tool with a flat tip of radius 0.5 widens with the height: at
  // the level 2 below the pocket's top its radius is that at height 2, and
  // its passes are those of a flat tool of that radius.
  MillHolder tapered({MILL_TAPER_FLAT_INPUT, 1, 0, 20, 60, 10, 30});
  double radius = 0;
  ASSERT_EQ(MToolGetRadiusAtHeight(tapered.get(), 2, &radius, 0), 0);
  ASSERT_GT(radius, 0.6);
  ASSERT_LT(radius, 0.95);
  const auto passLength = [](const MILLTOOL_t* tool, const MILLTOOL_t* reference) {
    RestPocket pocket(SquarePolygon(kPocketSide));
    EXPECT_EQ(TraceUncutRestRegions(tool, -2, 0, 1, reference, &kTol, pocket.region, &pocket.out), 0);
    EXPECT_EQ(pocket.Passes().size(), 4u);
    double total = 0;
    for (const TRACE_t* pass : pocket.Passes()) {
      double length = 0;
      EXPECT_EQ(TraceLength(pass, &length), 0);
      total += length;
    }
    return total;
  };
  RestPocket tools(SquarePolygon(kPocketSide));
  MillHolder flat({MILL_FLAT, 2 * radius, 0, 20, 60, 0, 30});
  EXPECT_NEAR(passLength(tapered.get(), tools.reference.get()), passLength(flat.get(), tools.reference.get()), 1e-9);
  // Narrower than the tool of radius 1, it reaches further into the corners.
  EXPECT_GT(passLength(tapered.get(), tools.reference.get()), passLength(tools.tool.get(), tools.reference.get()));
}

TEST(TraceUncutRest, PassesOfARegionWithAnIsland) {
  // A 10 x 10 rest region walled all round with a square island, radius 1.
  struct Case {
    const char* what;
    double islandCorner, islandSide;
    int32_t loops;
    double minArea, maxArea;  // of all the passes' loops together
  };
  const Case cases[] = {
      // The shrunk outline (8 x 8) and the grown island (4 x 4, corners round).
      {"island apart", 4, 2, 2, 64 + 16 - 1, 64 + 16},
      // The grown island cuts into the shrunk outline: one loop round both.
      {"island near a wall", 1.5, 2, 1, 40, 64 - 9},
      // The grown island covers the shrunk outline: nothing.
      {"island filling the region", 0.5, 9, 0, 0, 0},
  };
  for (const Case& c : cases) {
    TRACENEST_t* outer = nullptr;
    ASSERT_EQ(TraceNestCreate(ClosedTrace(SquarePolygon(10), std::vector<int32_t>(4, 1)), &outer), 0);
    TRACENEST_t* island = nullptr;
    ASSERT_EQ(TraceNestCreate(ClosedTrace(Reversed(SquarePolygon(c.islandSide, c.islandCorner, c.islandCorner)),
                                          std::vector<int32_t>(4, 1)),
                              &island),
              0);
    outer->children = island;
    TRACELISTNODE_t* out = nullptr;
    ASSERT_EQ(TraceUncutRestPassesOfRegion(&kTol, kToolRadius, 0, outer, island, &out), 0) << c.what;
    EXPECT_EQ(TraceListCount(out), c.loops) << c.what;
    double area = 0;
    for (const TRACE_t* loop : TraceListTraces(out)) {
      EXPECT_TRUE(TraceIsClosed(loop)) << c.what;
      area += AbsArea(loop);
    }
    EXPECT_GE(area, c.minArea) << c.what;
    EXPECT_LE(area, c.maxArea) << c.what;
    TraceListFree(&out);
    TraceNestListFree(&outer);
  }
}

TEST(TraceUncutRest, BoundariesAsReferencePassesLeaveNoRest) {
  // Pattern 0 takes the loops themselves as the reference tool's passes:
  // the tool centred on the walls clears the whole pocket round the island.
  RestPocket pocket(SquarePolygon(kPocketSide), {SquarePolygon(10, 15, 15)});
  ASSERT_EQ(TraceUncutRestRegions(pocket.tool.get(), -2, 0, 0, pocket.reference.get(), &kTol, pocket.region,
                                  &pocket.out),
            0);
  EXPECT_EQ(pocket.out, nullptr);
}

TEST(TraceUncutRest, WhatTheReferenceToolNeverEntersIsRest) {
  // The reference tool (radius 5) cannot enter an 8 x 8 pocket at all, nor
  // the 8 wide arm that leaves a 40 x 40 pocket: both are rest material.
  // The passes of the tool of radius 1 enclose every point of it that tool
  // reaches (the probes, 1.2 from the walls and the cleared edge) and keep
  // clear of the walls; where the cleared edge (3 chords beyond the
  // reference tool) meets a wall corner, they pass the corner a few chords
  // nearer.
  Polygon arm = SquarePolygon(kPocketSide);
  arm.insert(arm.begin() + 2, {{kPocketSide, 16, 0}, {60, 16, 0}, {60, 24, 0}, {kPocketSide, 24, 0}});
  struct Case {
    const char* what;
    Polygon outline;
    std::vector<POINT3_t> probes;
  };
  const Case cases[] = {
      {"pocket narrower than the tool", SquarePolygon(8), {{4, 4, 0}, {1.2, 1.2, 0}, {6.8, 6.8, 0}, {1.2, 6.8, 0}}},
      {"arm narrower than the tool", arm, {{45, 20, 0}, {58.8, 17.2, 0}, {58.8, 22.8, 0}, {41.2, 20, 0}}},
  };
  double chord = 0;
  ASSERT_EQ(MathGetTolerance(TOL_CHORD, &chord), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RestPocket pocket(c.outline);
    ASSERT_EQ(TraceUncutRestRegions(pocket.tool.get(), -2, 0, 1, pocket.reference.get(), &kTol, pocket.region,
                                    &pocket.out),
              0);
    ASSERT_FALSE(pocket.Passes().empty());
    EXPECT_GE(pocketmeter::WallClearance(pocket.walls, pocket.PassMoves()), kToolRadius - 5 * chord);
    for (const POINT3_t& probe : c.probes) {
      int32_t enclosing = 0;
      for (const TRACE_t* pass : pocket.Passes()) {
        int32_t where = 0;
        ASSERT_EQ(TracePointInside(&probe, pass, &where), 0);
        if (where == 1) ++enclosing;
      }
      EXPECT_EQ(enclosing, 1) << probe.x << " " << probe.y;
    }
  }
}
