#include "grid.h"

#include <gtest/gtest.h>

#include <vector>

#include "alloc.h"
#include "alloc_fixture.h"
#include "error_recorder.h"

namespace {

TEST(GridHashPoint, IndicesFromFloatBitPatterns) {
  // Expected values computed independently from the float bit patterns.
  struct Case {
    POINT3_t point;
    int32_t n;
    int32_t index;
  };
  const Case cases[] = {
      {{1, 2, 3}, 81397, 70506},
      {{1, 2, 3}, 7, 4},
      {{100, 100, 100}, 81397, 43804},
      {{-1.5, 0.25, -7}, 81397, 44915},
      {{1e5, -2e5, 3e5}, 81397, 15710},
      {{0, 0, 0}, 81397, 0},
      {{1e-15, -0.0, 0}, 81397, 0},  // tiny and negative zero count as +0
      {{1, 2, 3}, 1, 0},
      {{1, 2, 3}, 0, 0},  // no buckets: no index to give
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GridHashPoint(c.n, &c.point), c.index) << c.point.x << " " << c.n;
  }
  // Points whose floats agree share a bucket.
  const POINT3_t a{100, 100, 100}, b{100.0000005, 100, 100};
  EXPECT_EQ(GridHashPoint(81397, &a), GridHashPoint(81397, &b));
}

TEST(GridCreateHashBuckets, OneColumnOfEmptyCells) {
  GRID_t* grid = nullptr;
  EXPECT_EQ(GridCreateHashBuckets(81397, &grid), 0);
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(grid->nx, 1);
  EXPECT_EQ(grid->ny, 81397);
  EXPECT_EQ(grid->kinds, 0);
  EXPECT_EQ(grid->geom, nullptr);
  EXPECT_EQ(grid->cells[81396].vertices, nullptr);
  GRID_t* second = nullptr;
  EXPECT_EQ(GridCreateHashBuckets(3, &second), 0);
  EXPECT_NE(second->stamp, grid->stamp);  // a fresh id each

  // Lists made by the user are freed with the grid (the leak check sees it).
  int32_t items[2] = {1, 2};
  const POINT3_t point{1, 2, 3};
  const int32_t bucket = GridHashPoint(81397, &point);
  ASSERT_EQ(DArrayPtrCreate(10, &grid->cells[bucket].vertices), 0);
  ASSERT_EQ(DArrayPtrAppend(&items[0], grid->cells[bucket].vertices), 0);
  ASSERT_EQ(DArrayPtrCreate(10, &grid->cells[0].offsetCircles), 0);
  EXPECT_EQ(DArrayPtrGet(grid->cells[bucket].vertices, 0), &items[0]);
  GridFree(&grid);
  EXPECT_EQ(grid, nullptr);
  GridFree(&second);
  GridFree(&second);  // null accepted
  GridFree(nullptr);
}

TEST(GridCreateHashBuckets, BadCountAndFailedAllocation) {
  ScopedErrorRecorder recorder;
  AllocHookGuard guard;
  GRID_t* grid = nullptr;
  EXPECT_EQ(GridCreateHashBuckets(0, &grid), -2);
  EXPECT_EQ(GridCreateHashBuckets(5, nullptr), -2);
  for (int64_t failing = 1; failing <= 2; ++failing) {
    AllocFailAt(failing);
    EXPECT_EQ(GridCreateHashBuckets(5, &grid), -7) << failing;
    EXPECT_EQ(grid, nullptr);
  }
  EXPECT_EQ(recorder.Codes(), (std::vector<int32_t>{-2, -2, -7, -7}));
}

}  // namespace
