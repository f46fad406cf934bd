#include "ballreach.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>

#include "grid.h"
#include "mesh.h"
#include "meshoffsets.h"
#include "mtool_fixture.h"
#include "proj_fixture.h"

namespace {

// A least height near the expected one and below it (the reach's slack
// lowers it); out of reach, exactly the expected infinity.
void ExpectLeastHeight(double least, double expected) {
  if (std::isfinite(expected)) {
    EXPECT_NEAR(least, expected, 1e-5);
    EXPECT_LT(least, expected);
  } else {
    EXPECT_EQ(least, expected);
  }
}

// The least height a vertex holds a ball of radius 3 at along a segment is
// taken at the end farther from it, and only when its circle holds the
// whole segment.
TEST(BallReachTest, LeastHeightAtTheFartherEndOfASegmentTheCircleHolds) {
  struct Case {
    const char* name;
    float circleRadius;
    POINT3_t from, to;
    uint32_t flags;
    double expected;
  };
  const double lowest = -HUGE_VAL;
  const Case cases[] = {
      {"farther end 2 away", 3.0f, {1, 0, 0}, {2, 0, 0}, 0, 1.0 + std::sqrt(9.0 - 4.0) - 3.0},
      {"either way round", 3.0f, {2, 0, 0}, {0, 1, 0}, 0, 1.0 + std::sqrt(9.0 - 4.0) - 3.0},
      {"an end beyond the ball", 3.0f, {1, 0, 0}, {3.5, 0, 0}, 0, lowest},
      {"an end beyond the circle", 1.5f, {1, 0, 0}, {2, 0, 0}, 0, lowest},
      {"removed vertex", 3.0f, {1, 0, 0}, {2, 0, 0}, MESH_REMOVED, lowest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MESHVERTEX_t vertex{0, 0, 1, nullptr, 0, 0, c.flags};
    const OFFSETCIRCLE_t circle{&vertex, 0.0f, 0.0f, c.circleRadius, 0};
    ExpectLeastHeight(BallReachLeastHeight(3.0, circle, c.from, c.to), c.expected);
  }
}

// Any point of the part holds the ball at least as high as it does at the
// segment's end farther from it, within the ball's reach.
TEST(BallReachTest, LeastHeightAtAPointIsTakenAtTheFartherEnd) {
  struct Case {
    POINT3_t from, to;
    double expected;
  };
  const POINT3_t point{0, 0, 1};
  const Case cases[] = {
      {{1, 0, 0}, {2, 0, 0}, 1.0 + std::sqrt(9.0 - 4.0) - 3.0},
      {{0, 2, 0}, {0, -1, 0}, 1.0 + std::sqrt(9.0 - 4.0) - 3.0},
      {{0, 0, 0}, {0, 0, 0}, 1.0},
      {{1, 0, 0}, {3, 0, 0}, -HUGE_VAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to.x + c.to.y);
    ExpectLeastHeight(BallReachLeastHeightAtPoint(3.0, point, c.from, c.to), c.expected);
  }
}

// Tops of edges and circles, and whether a ball touching them from a plan
// distance stays below a height.
TEST(BallReachTest, ItemTopsAndBallsStayingBelow) {
  MESHVERTEX_t a{0, 0, 2, nullptr, 0, 0, 0}, b{0, 4, 5, nullptr, 0, 0, 0};
  MESHEDGE_t edge{};
  edge.vertA = &a, edge.vertB = &b;
  OFFSETEDGE_t offsetEdge{&edge, 0, 0, 0, 0, 0};
  const OFFSETCIRCLE_t circle{&a, 0.0f, 0.0f, 3.0f, 0};
  EXPECT_EQ(BallReachItemTop(GRID_ITEM_OFFSET_EDGE, &offsetEdge, nullptr), 5.0);
  EXPECT_EQ(BallReachItemTop(GRID_ITEM_OFFSET_CIRCLE, &circle, nullptr), 2.0);
  EXPECT_EQ(BallReachItemTop(GRID_ITEM_OFFSET_TRIANGLE, nullptr, nullptr), HUGE_VAL);
  TPOSITEMPOINTS_t read{};
  read.points[3].z = 1, read.points[4].z = 7, read.points[5].z = 3;
  EXPECT_EQ(BallReachItemTop(GRID_ITEM_OFFSET_TRIANGLE, nullptr, &read), 7.0);
  // The segment x = 2 across the edge's line at 2 in plan, the circle's
  // vertex 2 away too.
  const POINT3_t from{2, -1, 0}, to{2, 1, 0};
  EXPECT_DOUBLE_EQ(BallReachItemDistanceSquared(GRID_ITEM_OFFSET_EDGE, &offsetEdge, from, to), 4.0);
  EXPECT_DOUBLE_EQ(BallReachItemDistanceSquared(GRID_ITEM_OFFSET_CIRCLE, &circle, from, to), 4.0);
  EXPECT_EQ(BallReachItemDistanceSquared(GRID_ITEM_OFFSET_TRIANGLE, nullptr, from, to), -1.0);
  // A ball of radius 3 held at plan distance 2 by a top at 2 rests at
  // 2 + sqrt(5) - 3 = 1.236.
  struct Below {
    double below;
    double distanceSquared;
    bool stays;
  };
  const Below table[] = {{1.3, 4.0, true}, {1.2, 4.0, false}, {1.3, 3.5, false}, {6.0, -1.0, false},
                         {6.0, 0.0, true}, {1.9, 0.0, false}, {5.1, 4.0, true}};
  for (const Below& t : table) {
    SCOPED_TRACE(t.below);
    EXPECT_EQ(BallReachStaysBelow(3.0, 2.0, t.below, t.distanceSquared), t.stays) << t.distanceSquared;
  }
}

// An offset edge between a and b and an offset circle of radius 3 about a,
// each with the top that holds the ball.
struct ReachItem {
  int32_t kind;
  const void* item;
  double top;
};
struct EdgeAndCircle {
  MESHVERTEX_t a{0, 0, 0, nullptr, 0, 0, 0}, b{0, 0, 0, nullptr, 0, 0, 0};
  MESHEDGE_t edge{};
  OFFSETEDGE_t offsetEdge{&edge, 0, 0, 0, 0, 0};
  OFFSETCIRCLE_t circle{&a, 0.0f, 0.0f, 3.0f, 0};
  EdgeAndCircle() { edge.vertA = &a, edge.vertB = &b; }
  EdgeAndCircle(const EdgeAndCircle&) = delete;
  EdgeAndCircle& operator=(const EdgeAndCircle&) = delete;
  std::array<ReachItem, 2> Items() const {
    return {{{GRID_ITEM_OFFSET_EDGE, &offsetEdge, std::max(a.z, b.z)}, {GRID_ITEM_OFFSET_CIRCLE, &circle, a.z}}};
  }
};

// The item test answers as the test at the item's distance, on seeded
// random edges and circles about a segment: edges whose first end lies
// within reach, and edges crossing it from ends beyond.
TEST(BallReachTest, ItemStaysBelowAsAtItsDistance) {
  std::mt19937_64 random(11);
  std::uniform_real_distribution<double> coordinate(-4.0, 4.0), height(0.0, 3.0);
  EdgeAndCircle shapes;
  MESHVERTEX_t &a = shapes.a, &b = shapes.b;
  int kept = 0, left = 0;
  for (int i = 0; i < 4000; ++i) {
    a.x = coordinate(random), a.y = coordinate(random), a.z = height(random);
    b.x = coordinate(random), b.y = coordinate(random), b.z = height(random);
    const POINT3_t from{coordinate(random), coordinate(random), 0}, to{coordinate(random), coordinate(random), 0};
    const double below = height(random);
    for (const ReachItem& item : shapes.Items()) {
      const bool expected =
          BallReachStaysBelow(3.0, item.top, below, BallReachItemDistanceSquared(item.kind, item.item, from, to));
      ASSERT_EQ(BallReachItemStaysBelow(3.0, item.top, below, item.kind, item.item, from, to), expected) << i;
      ++(expected ? left : kept);
    }
  }
  // Both answers are common.
  EXPECT_GT(kept, 1000);
  EXPECT_GT(left, 1000);
}

// No point of the part holds the ball higher than BallReachMayRaise lets a
// point of its height raise a least height, on seeded random vertices and
// segments about them. The vertices lie a little below powers of two, so
// that the point plus the ball's rise rounds in the next binade: a height
// taken next to the point then lies above it in one case in ten.
TEST(BallReachTest, NoPointHoldsTheBallAboveWhatItMayRaise) {
  std::mt19937_64 random(29);
  std::uniform_real_distribution<double> offset(-1.0, 1.0), unit(0.0, 1.0), radius(1.0, 10.0);
  std::uniform_int_distribution<int> binade(1, 20);
  MESHVERTEX_t vertex{0, 0, 0, nullptr, 0, 0, 0};
  int above = 0;
  for (int i = 0; i < 20000; ++i) {
    const double r = radius(random);
    vertex.x = offset(random) * 100, vertex.y = offset(random) * 100;
    vertex.z = std::ldexp(1.0, binade(random)) - unit(random) * r;
    const POINT3_t point = MeshVertexPosition(&vertex);
    // Ends on the point, next to it, or anywhere within the ball's reach.
    const double spread = i % 3 == 0 ? 0.0 : i % 3 == 1 ? 1e-9 : 0.5 * r;
    const POINT3_t from{point.x + offset(random) * spread, point.y + offset(random) * spread, 0};
    const POINT3_t to{point.x + offset(random) * spread, point.y + offset(random) * spread, 0};
    const OFFSETCIRCLE_t circle{&vertex, static_cast<float>(point.x), static_cast<float>(point.y),
                                static_cast<float>(2 * r), 0};
    for (const double least :
         {BallReachLeastHeightAtPoint(r, point, from, to), BallReachLeastHeight(r, circle, from, to)}) {
      ASSERT_TRUE(BallReachMayRaise(r, point.z, least)) << i << " " << least - point.z;
      if (least > point.z) ++above;
    }
  }
  EXPECT_GT(above, 100);
}

// Along a segment whose ends share x or y, the least height worked out
// along the axis is BallReachLeastHeightAtPoint's, bit for bit: seeded
// random points about raster sides of both axes and either direction, from
// on the side to beyond the ball's reach.
TEST(BallReachTest, LeastHeightAlongAnAxisIsTheSameBitForBit) {
  std::mt19937_64 random(31);
  std::uniform_real_distribution<double> offset(-1.0, 1.0), radius(1.0, 10.0);
  int finite = 0;
  for (int i = 0; i < 20000; ++i) {
    const double r = radius(random);
    const double x = offset(random) * 100, y = offset(random) * 100, length = offset(random);
    const POINT3_t point{x + offset(random) * r, y + offset(random) * r, offset(random) * 50};
    const POINT3_t from{x, y, 0};
    const POINT3_t alongY{x, y + length, 0}, alongX{x + length, y, 0};
    const double expectedY = BallReachLeastHeightAtPoint(r, point, from, alongY);
    const double expectedX = BallReachLeastHeightAtPoint(r, point, from, alongX);
    ASSERT_EQ(BallReachLeastHeightAtPointAlongAxis<0>(r, point, from, alongY), expectedY) << i;
    ASSERT_EQ(BallReachLeastHeightAtPointAlongAxis<1>(r, point, from, alongX), expectedX) << i;
    finite += std::isfinite(expectedY) && std::isfinite(expectedX) ? 1 : 0;
  }
  EXPECT_GT(finite, 5000);
  EXPECT_LT(finite, 19000);
}

// Along a segment whose ends share x or y, an edge's and a circle's
// distance and the item test are the general ones bit for bit: seeded
// random items about raster sides of both axes and either direction, with
// ends on the side's line, on its ends and anywhere about it (edges
// crossing it, along it and beyond its ends).
TEST(BallReachTest, ItemDistanceAlongAnAxisIsTheSameBitForBit) {
  std::mt19937_64 random(37);
  std::uniform_real_distribution<double> offset(-1.0, 1.0), height(0.0, 3.0);
  std::uniform_int_distribution<int> place(0, 3);
  EdgeAndCircle shapes;
  MESHVERTEX_t &a = shapes.a, &b = shapes.b;
  int crossing = 0, kept = 0, left = 0;
  for (int i = 0; i < 20000; ++i) {
    const double x = offset(random) * 100, y = offset(random) * 100, length = 0.5 * offset(random);
    const bool alongY = i % 2 == 0;
    const POINT3_t from{x, y, 0};
    const POINT3_t to = alongY ? POINT3_t{x, y + length, 0} : POINT3_t{x + length, y, 0};
    // An end on the side's line, on one of its ends, or anywhere within 4.
    const auto end = [&](MESHVERTEX_t* vertex) {
      const int where = place(random);
      const double along = offset(random) * 4, across = where == 0 ? 0.0 : offset(random) * 4;
      const POINT3_t& on = where == 1 ? from : to;
      vertex->x = where == 1 || where == 2 ? on.x : alongY ? x + across : x + along;
      vertex->y = where == 1 || where == 2 ? on.y : alongY ? y + along : y + across;
      vertex->z = height(random);
    };
    end(&a), end(&b);
    const double below = height(random);
    for (const ReachItem& item : shapes.Items()) {
      const double expected = BallReachItemDistanceSquared(item.kind, item.item, from, to);
      const double distance = alongY ? BallReachItemDistanceSquaredAlongAxis<0>(item.kind, item.item, from, to)
                                     : BallReachItemDistanceSquaredAlongAxis<1>(item.kind, item.item, from, to);
      ASSERT_EQ(std::bit_cast<uint64_t>(distance), std::bit_cast<uint64_t>(expected)) << i << " " << distance;
      const bool stays = BallReachItemStaysBelow(3.0, item.top, below, item.kind, item.item, from, to);
      ASSERT_EQ(alongY ? BallReachItemStaysBelowAlongAxis<0>(3.0, item.top, below, item.kind, item.item, from, to)
                       : BallReachItemStaysBelowAlongAxis<1>(3.0, item.top, below, item.kind, item.item, from, to),
                stays)
          << i;
      ++(stays ? left : kept);
      if (item.kind == GRID_ITEM_OFFSET_EDGE && expected == 0.0) ++crossing;
    }
  }
  // Edges crossing the side and both answers of the item test are common.
  EXPECT_GT(crossing, 1000);
  EXPECT_GT(kept, 1000);
  EXPECT_GT(left, 1000);
}

TEST(BallReachTest, RadiusOnlyForABallWithinItsCutter) {
  MillHolder ball(BallSpec(6)), bull(BullSpec(8, 1)), wide(WideShankBallSpec(6, 2));
  EXPECT_EQ(BallReachRadius(ball.get()), 3.0);
  EXPECT_EQ(BallReachRadius(bull.get()), 0.0);
  EXPECT_EQ(BallReachRadius(wide.get()), 0.0);
  EXPECT_EQ(BallReachRadius(nullptr), 0.0);
}

}  // namespace
