/*
 * Checks the convex hull of traces on small inputs with known answers, on random points by brute
 * force, on rejected input and under allocation failures. The position tests go through HullOf,
 * which builds a trace, asks for its hull and hands back plain positions that can be compared
 * exactly. Where there are at least two distinct points, the expected hull is a closed ring,
 * counter-clockwise, from the vertex with the lowest x and then the lowest y. Tests that look at
 * records, status codes or lists call the hull functions directly and free the input and the hull
 * themselves.
 */
#include "traceconvexhull.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "alloc.h"
#include "error_recorder.h"
#include "trace_fixture.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<POINT3_t> Square() { return {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}}; }

// The hull of one trace made of the points, as positions; empty for no hull.
std::vector<POINT3_t> HullOf(const std::vector<POINT3_t>& points) {
  TRACE_t* trace = TraceFromPoints(points);
  TRACE_t* hull = nullptr;
  EXPECT_EQ(TraceConvexHullOfTrace(nullptr, trace, &hull), 0);
  // The positions are copied out before both rings are freed, so the result does not depend on
  // them.
  std::vector<POINT3_t> positions = TracePositions(hull);
  RingFree(&hull);
  RingFree(&trace);
  return positions;
}

void ExpectPositions(const std::vector<POINT3_t>& actual, const std::vector<POINT3_t>& expected) {
  // A size mismatch leaves the helper here, before the loop could index past the shorter vector;
  // the calling test itself runs on.
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) {
    SCOPED_TRACE(i);
    // Exact equality is right because hull vertices are copies of input points, not computed
    // positions.
    EXPECT_EQ(actual[i].x, expected[i].x);
    EXPECT_EQ(actual[i].y, expected[i].y);
    EXPECT_EQ(actual[i].z, expected[i].z);
  }
}

TEST(TraceConvexHull, Table) {
  std::vector<POINT3_t> clockwise = Square();
  std::reverse(clockwise.begin(), clockwise.end());
  struct Case {
    const char* what;
    std::vector<POINT3_t> points;
    std::vector<POINT3_t> hull;
  };
  const std::vector<POINT3_t> squareHull = Square();
  // One point gives a single vertex without a closing repeat, while two points give three
  // vertices, there and back. For the points on a line, (1, 1) and (2, 2) drop out and the ring is
  // (0, 0), (3, 3), (0, 0).
  const std::vector<Case> cases = {
      {"closed square", Square(), squareHull},
      {"clockwise square", clockwise, squareHull},
      {"open square from another corner", {{1, 1, 0}, {0, 1, 0}, {0, 0, 0}, {1, 0, 0}}, squareHull},
      {"points on a line", {{2, 2, 0}, {0, 0, 0}, {1, 1, 0}, {3, 3, 0}}, {{0, 0, 0}, {3, 3, 0}, {0, 0, 0}}},
      {"a vertical line", {{0, 1, 0}, {0, 3, 0}, {0, 2, 0}}, {{0, 1, 0}, {0, 3, 0}, {0, 1, 0}}},
      {"one point", {{2, 3, 4}}, {{2, 3, 4}}},
      {"two points", {{5, 0, 1}, {1, 0, 2}}, {{1, 0, 2}, {5, 0, 1}, {1, 0, 2}}},
      {"inner and edge points drop out",
       {{0, 0, 0}, {4, 0, 0}, {2, 0, 0}, {2, 1, 0}, {4, 4, 0}, {0, 4, 0}, {0, 2, 0}},
       {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}, {0, 0, 0}}},
      {"repeats",
       {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 1, 0}},
       {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectPositions(HullOf(c.points), c.hull);
  }
}

// Of two points with the same x and y one remains, with its own height.
TEST(TraceConvexHull, PointsThatDifferOnlyInHeightCountOnce) {
  const std::vector<POINT3_t> hull = HullOf({{0, 0, 0}, {2, 0, 0}, {2, 0, 7}, {0, 2, 0}});
  ASSERT_EQ(hull.size(), 4u);
  EXPECT_EQ(hull[1].x, 2.0);
  EXPECT_EQ(hull[1].y, 0.0);
  // Either height passes, so the test does not fix which of the two records survives.
  EXPECT_TRUE(hull[1].z == 0.0 || hull[1].z == 7.0);
  EXPECT_EQ(hull[2].x, 0.0);
  EXPECT_EQ(hull[2].y, 2.0);
}

// The hull's vertices are whole copies of the input records.
TEST(TraceConvexHull, VerticesKeepTheirRecords) {
  TRACE_t* trace = TraceFromPoints({{0, 0, 3}, {4, 0, 5}, {2, 1, 9}, {2, 4, 7}});
  for (int32_t i = 0; i < 4; ++i) {
    TRACEVERTEX_t* vertex = TraceVertexAtIndex(trace, i);
    vertex->flags = TRACEVTX_CORNER | i;
    vertex->tagA = 10 + i;
    vertex->pointB = {1.0 * i, 2.0 * i, 3.0 * i};
  }
  TRACE_t* hull = nullptr;
  ASSERT_EQ(TraceConvexHullOfTrace(nullptr, trace, &hull), 0);
  // Record 2 at (2, 1) lies inside the triangle (0, 0), (4, 0), (2, 4), so the ring takes records
  // 0, 1 and 3 and closes with a second copy of 0.
  const std::vector<int32_t> from = {0, 1, 3, 0};
  ASSERT_EQ(RingCount(hull), 4);
  for (int32_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(std::memcmp(TraceVertexAtIndex(hull, i), TraceVertexAtIndex(trace, from[i]), sizeof(TRACEVERTEX_t)), 0);
  }
  EXPECT_EQ(hull->attribute, 0);
  RingFree(&hull);
  RingFree(&trace);
}

TEST(TraceConvexHull, AllTracesOfAListTogether) {
  TRACELISTNODE_t* list = nullptr;
  ASSERT_EQ(TraceListAppendTrace(TraceFromPoints(Square()), &list), 0);
  // An empty trace between two filled ones must neither fail the call nor cut off the traces after
  // it.
  ASSERT_EQ(TraceListAppendTrace(TraceFromPoints({}), &list), 0);
  ASSERT_EQ(TraceListAppendTrace(TraceFromPoints({{3, 0.5, 0}, {0.5, -1, 0}}), &list), 0);
  TRACE_t* hull = nullptr;
  ASSERT_EQ(TraceConvexHull(nullptr, list, &hull), 0);
  // The square's (1, 0) is now inside, since the edge from (0.5, -1) to (3, 0.5) runs at y = -0.7
  // there. (1, 1) stays, because the line from (3, 0.5) to (0, 1) passes below it at about 0.83.
  ExpectPositions(TracePositions(hull), {{0, 0, 0}, {0.5, -1, 0}, {3, 0.5, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}});
  RingFree(&hull);
  TraceListFree(&list);
}

// Random points: the hull turns left at every vertex, holds every point on
// or inside it (brute force over its edges) and is made of input points.
TEST(TraceConvexHull, RandomPointsLieInsideAStrictlyConvexHull) {
  // The fixed seed makes a failing round repeatable with the same standard library; the
  // distributions may give other values under another one.
  std::mt19937 random(153);
  std::uniform_real_distribution<double> coordinate(-50.0, 50.0);
  std::uniform_int_distribution<int32_t> grid(-4, 4);
  for (int32_t round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    // Every other round on a small grid, for many collinear and repeated points.
    std::vector<POINT3_t> points(3 + round);
    for (POINT3_t& p : points) {
      // Even rounds draw from 9 x 9 = 81 grid positions, so with up to 61 points repeats and
      // collinear runs are common.
      p = round % 2 ? POINT3_t{coordinate(random), coordinate(random), coordinate(random)}
                    : POINT3_t{1.0 * grid(random), 1.0 * grid(random), 0};
    }
    const std::vector<POINT3_t> hull = HullOf(points);
    ASSERT_GE(hull.size(), 1u);
    ASSERT_EQ(hull.front().x, hull.back().x);
    ASSERT_EQ(hull.front().y, hull.back().y);
    for (const POINT3_t& vertex : hull) {
      EXPECT_TRUE(std::any_of(points.begin(), points.end(), [&](const POINT3_t& p) {
        return p.x == vertex.x && p.y == vertex.y && p.z == vertex.z;
      }));
    }
    const size_t edges = hull.size() - 1;
    // Without the closing vertex a point has 0 edges and a segment 2, out and back; neither has a
    // left turn to test.
    if (edges < 3) continue;  // a point or a segment
    // Twice the signed area of the triangle o, a, b: positive when b lies left of o -> a, zero
    // when the three are in line.
    auto turn = [](const POINT3_t& o, const POINT3_t& a, const POINT3_t& b) {
      return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
    };
    for (size_t i = 0; i < edges; ++i) {
      // The modulo steps over the closing vertex: for the last edge, which ends at hull[edges],
      // the next vertex is hull[1]. The strict test also rules out collinear hull vertices.
      EXPECT_GT(turn(hull[i], hull[i + 1], hull[(i + 2) % edges]), 0.0);
      // The small negative bound leaves room for rounding at points that lie on the edge.
      for (const POINT3_t& p : points) EXPECT_GE(turn(hull[i], hull[i + 1], p), -1e-9);
    }
  }
}

TEST(TraceConvexHull, NothingToHull) {
  TRACE_t* empty = TraceFromPoints({});
  TRACE_t* hull = empty;  // not null before the call
  ASSERT_EQ(TraceConvexHullOfTrace(nullptr, empty, &hull), 0);
  EXPECT_EQ(hull, nullptr);
  RingFree(&empty);
}

TEST(TraceConvexHull, BadInputMakesNothing) {
  TRACE_t* trace = TraceFromPoints({{0, 0, 0}, {1, 0, 0}, {kNaN, 1, 0}});
  TRACE_t* hull = nullptr;
  ScopedErrorRecorder recorder;
  EXPECT_EQ(TraceConvexHullOfTrace(nullptr, trace, &hull), -2);
  EXPECT_EQ(hull, nullptr);
  // x is made finite again first, so that the infinite y alone has to cause the second rejection.
  TraceVertexAtIndex(trace, 2)->x = 0;
  TraceVertexAtIndex(trace, 2)->y = INFINITY;
  EXPECT_EQ(TraceConvexHullOfTrace(nullptr, trace, &hull), -2);
  EXPECT_EQ(hull, nullptr);
  EXPECT_EQ(TraceConvexHullOfTrace(nullptr, nullptr, &hull), -2);
  EXPECT_EQ(TraceConvexHullOfTrace(nullptr, trace, nullptr), -2);
  EXPECT_EQ(TraceConvexHull(nullptr, nullptr, &hull), -2);
  EXPECT_EQ(recorder.Codes().back(), -2);
  EXPECT_EQ(RingCount(trace), 3);  // the input is left as it was
  RingFree(&trace);
}

// Every allocation that can fail does so in turn: -7, no hull, nothing leaked.
TEST(TraceConvexHull, OutOfMemoryMakesNothing) {
  TRACE_t* trace = TraceFromPoints(Square());
  int32_t failures = 0;
  // Each pass lets the n-th allocation fail. Once n exceeds the number the call makes, the call
  // succeeds and the loop ends, so failures counts the allocations that were tried.
  for (int64_t n = 1;; ++n) {
    SCOPED_TRACE(n);
    TRACE_t* hull = nullptr;
    ScopedErrorRecorder recorder;
    AllocFailAt(n);
    const int32_t status = TraceConvexHullOfTrace(nullptr, trace, &hull);
    AllocFailAt(0);
    if (status == 0) {
      ASSERT_NE(hull, nullptr);
      RingFree(&hull);
      break;
    }
    ++failures;
    EXPECT_EQ(status, -7);
    EXPECT_EQ(recorder.Codes().back(), -7);
    EXPECT_EQ(hull, nullptr);
    // Stops the test if the call still fails at n = 100, which would otherwise loop without end.
    ASSERT_LT(n, 100);
  }
  EXPECT_GE(failures, 3);  // the point arrays and the ring at least
  EXPECT_EQ(RingCount(trace), 5);
  RingFree(&trace);
}

TEST(TraceConvexHull, SortKeyAndTurn) {
  TRACEVERTEX_t a{}, b{}, c{};
  a.x = 1, a.y = 5;
  b.x = 1, b.y = 6;
  c.x = 2, c.y = 0;
  // x decides first and y only breaks ties: a and b share x = 1 and differ in y, while b comes
  // before c although its y is larger.
  EXPECT_EQ(TraceConvexHullSortKey(&a, &b), -1);
  EXPECT_EQ(TraceConvexHullSortKey(&b, &a), 1);
  EXPECT_EQ(TraceConvexHullSortKey(&b, &c), -1);
  EXPECT_EQ(TraceConvexHullSortKey(&a, &a), 0);
  // With c = (2, 0), b = (1, 6) and a = (1, 5) the cross product is (-1)(5) - (6)(-1) = 1;
  // exchanging a and b flips the sign.
  EXPECT_GT(TraceConvexHullTurn(&c, &b, &a), 0.0);  // a left of c -> b
  EXPECT_LT(TraceConvexHullTurn(&c, &a, &b), 0.0);
}

}  // namespace
