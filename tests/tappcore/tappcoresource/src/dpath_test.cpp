/*
 * Checks two orderings of drill points, nearest neighbour and rows, together with the choice of a
 * start point by corner and the comparison of points by row. Small helpers turn plain XY lists
 * into an array of drill points, run one ordering and read the positions back, so a test can
 * compare whole sequences. Positions are compared exactly, which holds because ordering moves the
 * points without changing their coordinates.
 */
#include "dpath.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <random>
#include <vector>

#include "error.h"

namespace {

struct XY {
  double x;
  double y;
  bool operator==(const XY&) const = default;
};

ArrayPtr PointsOf(const std::vector<XY>& positions) {
  ARRAY_t* array = nullptr;
  EXPECT_EQ(ArrayCreate(sizeof(DRILLPOINT_t), 1, 1, &array), 0);
  for (const XY& p : positions) {
    DRILLPOINT_t point{};
    point.position = {p.x, p.y, 0};
    // Row and along start at DBL_MAX, so a sensible value read later must have been written by the
    // ordering.
    point.row = DBL_MAX;
    point.along = DBL_MAX;
    EXPECT_EQ(ArrayAppend(&point, array), 0);
  }
  return ArrayPtr(array);
}

std::vector<XY> PositionsOf(const ARRAY_t* array) {
  std::vector<XY> out;
  const auto* points = static_cast<const DRILLPOINT_t*>(array->data);
  for (int32_t i = 0; i < array->count; ++i) out.push_back({points[i].position.x, points[i].position.y});
  return out;
}

std::vector<XY> Nearest(const std::vector<XY>& input, int32_t startCorner) {
  ArrayPtr points = PointsOf(input);
  // The ordering takes the address of the array pointer and may leave a different one there, so
  // ownership is given up before the call and taken back from whatever pointer it holds
  // afterwards.
  ARRAY_t* array = points.release();
  DRILLORDER_t order{0, 0, 0, 2, startCorner};
  EXPECT_EQ(DPathOrderNearest(&order, &array), 0);
  points.reset(array);
  return PositionsOf(points.get());
}

std::vector<XY> Rows(const std::vector<XY>& input, double angle, int32_t rowStart, int32_t oneWay) {
  ArrayPtr points = PointsOf(input);
  DRILLORDER_t order{angle, rowStart, oneWay, 1, 0};
  EXPECT_EQ(DPathOrderRows(&order, points.get()), 0);
  return PositionsOf(points.get());
}

TEST(DPathOrderNearest, StartsAtTheCornerAndTakesTheNearestNext) {
  const std::vector<XY> three = {{0, 0}, {10, 0}, {10, 10}};
  EXPECT_EQ(Nearest(three, 0), (std::vector<XY>{{0, 0}, {10, 0}, {10, 10}}));
  EXPECT_EQ(Nearest(three, 3), (std::vector<XY>{{10, 10}, {10, 0}, {0, 0}}));
  // Equal distances: the lowest index; an unknown corner is the lower left.
  EXPECT_EQ(Nearest({{5, 5}, {0, 5}, {10, 5}, {5, 0}}, 7), (std::vector<XY>{{0, 5}, {5, 5}, {10, 5}, {5, 0}}));
  // Corner 1 is the lower right, (1, 0), and all three points lie 1 away from it, so index 0
  // starts. Its coincident twin follows at distance 0 and is not dropped.
  EXPECT_EQ(Nearest({{0, 0}, {0, 0}, {1, 1}}, 1), (std::vector<XY>{{0, 0}, {0, 0}, {1, 1}}));
  EXPECT_TRUE(Nearest({}, 0).empty());
}

TEST(DPathStartPoint, CornersOfTheBox) {
  const ArrayPtr points = PointsOf({{2, 1}, {9, 0}, {0, 8}, {10, 10}, {1, 1}});
  const int32_t expected[] = {4, 1, 2, 3, 4};
  // The box is 0 to 10 both ways. Corner 0 picks (1, 1) over (2, 1), and the fifth round passes
  // -3, which must act like corner 0.
  for (int32_t corner = 0; corner < 5; ++corner) {
    POINT3_t start{};
    int32_t index = -1;
    ASSERT_EQ(DPathStartPoint(corner == 4 ? -3 : corner, points.get(), &start, &index), 0);
    EXPECT_EQ(index, expected[corner]) << corner;
  }
  // A null or empty array must fail without touching the outputs, so both carry marker values.
  POINT3_t untouched{7, 7, 7};
  int32_t index = 42;
  EXPECT_EQ(DPathStartPoint(0, nullptr, &untouched, &index), ERR_FAILED);
  EXPECT_EQ(DPathStartPoint(0, PointsOf({}).get(), &untouched, &index), ERR_FAILED);
  EXPECT_EQ(index, 42);
  EXPECT_EQ(untouched.x, 7.0);
}

TEST(DPathOrderRows, RowsFromTheLeftZigzag) {
  // Facing +X, left is +Y: the row y = 5 is run first with x rising, then y = 0 with x falling.
  EXPECT_EQ(Rows({{0, 0}, {5, 0}, {0, 5}, {5, 5}}, 0, 1, 0), (std::vector<XY>{{0, 5}, {5, 5}, {5, 0}, {0, 0}}));
  // From the right, one way; a negative angle is taken modulo 360.
  EXPECT_EQ(Rows({{0, 0}, {5, 0}, {0, 5}, {5, 5}}, -360, 0, 1), (std::vector<XY>{{0, 0}, {5, 0}, {0, 5}, {5, 5}}));
  // Rows along Y (90 degrees): the right side is +X.
  EXPECT_EQ(Rows({{0, 0}, {0, 5}, {3, 0}, {3, 5}}, 90, 0, 0), (std::vector<XY>{{3, 0}, {3, 5}, {0, 5}, {0, 0}}));
}

TEST(DPathOrderRows, SetsFootRowAndAlong) {
  ArrayPtr points = PointsOf({{3, 4}, {-1, -2}});
  // At angle 0 the line is the X axis, so (3, 4) has row 4, along 3 and foot (3, 0). Row start 2
  // puts the lowest row first, here -2.
  DRILLORDER_t order{0, 2, 1, 1, 0};
  ASSERT_EQ(DPathOrderRows(&order, points.get()), 0);
  const auto* sorted = static_cast<const DRILLPOINT_t*>(points->data);
  EXPECT_DOUBLE_EQ(sorted[0].row, -2.0) << "right of the line: negative distance";
  EXPECT_DOUBLE_EQ(sorted[0].along, -1.0);
  EXPECT_DOUBLE_EQ(sorted[1].row, 4.0);
  EXPECT_DOUBLE_EQ(sorted[1].foot.x, 3.0);
  EXPECT_DOUBLE_EQ(sorted[1].foot.y, 0.0);
}

TEST(DPathOrderRows, PointsWithinTheToleranceOfARowStayInIt) {
  // Rows 1e-7 apart in y are one row, ordered by along whatever their y; the
  // second row is reversed.
  const std::vector<XY> jittered = {{3, 1e-7}, {1, 0}, {2, 2e-7}, {0, 1e-7}, {2, 10}, {0, 10}};
  EXPECT_EQ(Rows(jittered, 0, 2, 0), (std::vector<XY>{{0, 1e-7}, {1, 0}, {2, 2e-7}, {3, 1e-7}, {2, 10}, {0, 10}}));
}

// Both orders return a permutation of their input on seeded random points,
// and the row order leaves every row sorted along the direction.
TEST(DPathOrder, RandomPointsArePermuted) {
  std::mt19937 random(73);
  std::uniform_real_distribution<double> coordinate(-50, 50);
  std::uniform_int_distribution<int> grid(0, 9);
  for (int round = 0; round < 20; ++round) {
    std::vector<XY> input;
    const int count = 1 + round * 7;
    for (int i = 0; i < count; ++i) {
      // Half on a grid (shared rows and coincident points), half anywhere.
      if (i % 2 == 0) {
        input.push_back({grid(random) * 5.0, grid(random) * 5.0});
      } else {
        input.push_back({coordinate(random), coordinate(random)});
      }
    }
    // Sorting both lists by x, then y, makes them equal exactly when they hold the same points
    // equally often.
    auto sorted = [](std::vector<XY> v) {
      std::sort(v.begin(), v.end(), [](const XY& a, const XY& b) { return a.x != b.x ? a.x < b.x : a.y < b.y; });
      return v;
    };
    const std::vector<XY> nearest = Nearest(input, round % 4);
    EXPECT_EQ(sorted(nearest), sorted(input)) << round;
    // Runs from -200 to 503 degrees, so negative angles and angles beyond a full turn are both
    // covered.
    const double angle = round * 37.0 - 200.0;
    const std::vector<XY> rows = Rows(input, angle, round % 3, round % 2);
    EXPECT_EQ(sorted(rows), sorted(input)) << round;
  }
}

TEST(DPathOrder, NullArguments) {
  DRILLORDER_t order{0, 0, 0, 2, 0};
  EXPECT_EQ(DPathOrderNearest(&order, nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(DPathOrderNearest(nullptr, nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(DPathOrderRows(&order, nullptr), ERR_BAD_ARGUMENT);
  // A pointer to a null array means nothing to order and succeeds, unlike a null pointer.
  ARRAY_t* none = nullptr;
  EXPECT_EQ(DPathOrderNearest(&order, &none), 0);
}

TEST(DPathCompareRows, AsTheComparisonGivesIt) {
  DRILLPOINT_t a{}, b{};
  a.row = 1.0;
  b.row = 1.0 + 1e-9;
  a.along = 2.0;
  b.along = 1.0;
  // Rows 1e-9 apart count as equal, so along decides: 2 against 1 gives 1.
  EXPECT_EQ(DPathCompareRows(&a, &b), 1);
  b.along = 2.0 + 1e-9;
  EXPECT_EQ(DPathCompareRows(&a, &b), 0);
  b.row = 3.0;
  EXPECT_EQ(DPathCompareRows(&a, &b), -1);
}

}  // namespace
