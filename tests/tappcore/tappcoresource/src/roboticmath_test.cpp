#include "roboticmath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

using namespace RoboticMath;

// Element index of row r, column c.
constexpr int At(int r, int c) { return r * 4 + c; }

TEST(RoboticLinks, RotaryLinksTurnAboutTheirAxes) {
  // cos and sin of 90 degrees through the links' own constant.
  const double t = 90.0 * LINK_DEGREES_TO_RADIANS;
  struct Case {
    std::unique_ptr<CRotaryLink> link;
    int cosines[2];
    int sine;       // element holding +s
    int minusSine;  // element holding -s
  };
  Case cases[] = {
      {std::make_unique<CXRotaryLink>(), {5, 10}, 9, 6},
      {std::make_unique<CYRotaryLink>(), {0, 10}, 2, 8},
      {std::make_unique<CZRotaryLink>(), {0, 5}, 4, 1},
  };
  for (Case& c : cases) {
    CDHMatrix& base = *c.link;
    base.SetJointValue(90.0);
    EXPECT_EQ(c.link->jointValue, 90.0);
    for (const int k : c.cosines) EXPECT_EQ(base.m[k], std::cos(t)) << k;
    EXPECT_EQ(base.m[c.sine], std::sin(t));
    EXPECT_EQ(base.m[c.minusSine], -std::sin(t));
    c.link->reversed = true;
    c.link->SetAngle(90.0);
    EXPECT_EQ(base.m[c.sine], -std::sin(t));
  }
  // The constant is not exactly pi/180: a quarter turn leaves a trace of cosine.
  CZRotaryLink z;
  z.SetAngle(90.0);
  EXPECT_NEAR(z.m[0], 2.3e-7, 1e-8);
  EXPECT_NEAR(z.m[4], 1.0, 1e-12);
  EXPECT_NEAR(z.m[1], -1.0, 1e-12);
  // A right-handed turn about Z takes X to Y for column vectors.
  EXPECT_NEAR(z.m[At(1, 0)], 1.0, 1e-12);
}

TEST(RoboticLinks, GeneralRotaryLinkKeepsTheIdentity) {
  CRotaryLink link;
  link.SetJointValue(33.0);
  EXPECT_EQ(link.jointValue, 33.0);
  const CDHMatrix identity;
  for (int i = 0; i < 16; ++i) EXPECT_EQ(link.m[i], identity.m[i]);
}

TEST(RoboticLinks, PrismaticLinkScalesItsVectorOnEveryCall) {
  CPrismaticLink link(new CDHVector(0, 0, 1));
  link.SetJointValue(5.0);
  EXPECT_EQ(link.m[3], 0.0);
  EXPECT_EQ(link.m[11], 5.0);
  link.SetJointValue(2.0);
  EXPECT_EQ(link.m[11], 10.0);
  // The copy has the elements and no vector: driving it changes nothing.
  CPrismaticLink copy(link);
  EXPECT_EQ(copy.directionVector, nullptr);
  copy.SetJointValue(7.0);
  EXPECT_EQ(copy.m[11], 10.0);
  copy.SetDirectionVector(new CDHVector(1, 0, 0));
  copy.SetDirectionVector(new CDHVector(0, 1, 0));  // the first is deleted
  copy.SetJointValue(3.0);
  EXPECT_EQ(copy.m[7], 3.0);
  // Deleting through the base releases the vector (checked by the leak checker).
  std::unique_ptr<CDHMatrix> owned = std::make_unique<CPrismaticLink>(new CDHVector(1, 2, 3));
  owned->SetJointValue(1.0);
  EXPECT_EQ(owned->m[7], 2.0);
}

TEST(RoboticLinks, AssignmentCopiesTheElementsOnly) {
  CXRotaryLink source;
  source.SetAngle(30.0);
  source.reversed = true;
  CXRotaryLink target;
  target = source;
  EXPECT_EQ(target.m[5], source.m[5]);
  EXPECT_EQ(target.jointValue, 0.0);
  EXPECT_FALSE(target.reversed);
  const CXRotaryLink copied(source);
  EXPECT_EQ(copied.jointValue, 30.0);
  EXPECT_TRUE(copied.reversed);
}

TEST(RoboticLinks, MatrixArithmetic) {
  CDHMatrix a, b;
  for (int i = 0; i < 16; ++i) {
    a.m[i] = i + 1;
    b.m[i] = 16 - i;
  }
  const auto product = CDHMatrixMultiply(a, b);
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      double sum = 0;
      for (int k = 0; k < 4; ++k) sum += a.m[At(r, k)] * b.m[At(k, c)];
      EXPECT_EQ(product->m[At(r, c)], sum);
    }
  }
  const auto sum = CDHMatrixAdd(a, b);
  const auto difference = CDHMatrixSubtract(a, b);
  const auto scaled = CDHMatrixScale(a, 0.5);
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(sum->m[i], 17.0);
    EXPECT_EQ(difference->m[i], 2.0 * i - 15.0);
    EXPECT_EQ(scaled->m[i], (i + 1) * 0.5);
  }
}

TEST(RoboticLinks, VectorNormalize) {
  CDHVector v(3, 4, 0);
  EXPECT_EQ(v.Normalize(), 5.0);
  EXPECT_DOUBLE_EQ(v.x, 0.6);
  EXPECT_DOUBLE_EQ(v.y, 0.8);
  CDHVector tiny(0, 0, 1e-11);
  EXPECT_EQ(tiny.Normalize(), 1e-11);
  EXPECT_EQ(tiny.z, 1e-11);
  CDHVector set;
  set.Set(1, 2, 3);
  set.SetY(-2);
  set.Scale(2);
  EXPECT_EQ(set.y, -4.0);
  EXPECT_EQ(set.z, 6.0);
}

}  // namespace
