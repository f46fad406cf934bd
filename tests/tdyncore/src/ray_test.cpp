#include "ray.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(RayDistanceToPoint, DistanceFromTheWholeLine) {
  const POINT3_t origin{1, 1, 1}, dir{0, 0, 0.5};
  double dist = -1;
  const POINT3_t behind{4, 5, -10};
  EXPECT_EQ(RayDistanceToPoint(&origin, &dir, &behind, &dist), 0);
  EXPECT_DOUBLE_EQ(dist, 5.0);  // the line, not only the ray ahead

  const POINT3_t zero{0, 0, 0}, p{1, 1, 3};
  EXPECT_EQ(RayDistanceToPoint(&origin, &zero, &p, &dist), 0);
  EXPECT_DOUBLE_EQ(dist, 2.0);  // to the origin itself
}

}  // namespace
