#include "pln.h"

#include <gtest/gtest.h>

namespace {

TEST(PlnIntersectLine, CrossingParallelAndUnlimited) {
  const POINT3_t planePoint{0, 0, 0}, up{0, 0, 2};
  POINT3_t point{-9, -9, -9};
  double t = -9;
  int32_t hit = -1;
  const POINT3_t p0{0, 0, -1}, p1{0, 0, 1};
  EXPECT_EQ(PlnIntersectLine(&p0, &p1, &planePoint, &up, &point, &t, &hit), 0);
  EXPECT_EQ(hit, 1);
  EXPECT_EQ(t, 0.5);
  EXPECT_EQ(point.z, 0);

  const POINT3_t q0{1, 2, 3}, q1{2, 2, 4};
  EXPECT_EQ(PlnIntersectLine(&q0, &q1, &planePoint, &up, &point, &t, &hit), 0);
  EXPECT_EQ(hit, 1);
  EXPECT_EQ(t, -3);
  EXPECT_EQ(point.x, -2);

  point = POINT3_t{-9, -9, -9};
  t = -9;
  const POINT3_t flat0{0, 0, 1}, flat1{5, 3, 1};
  EXPECT_EQ(PlnIntersectLine(&flat0, &flat1, &planePoint, &up, &point, &t, &hit), 0);
  EXPECT_EQ(hit, 0);
  EXPECT_EQ(t, -9);
  EXPECT_EQ(point.x, -9);
}

}  // namespace
