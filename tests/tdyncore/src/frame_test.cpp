/*
 * Checks the frame functions: the predicates, the conversions between world and local coordinates,
 * composition, rotation about a line and the six Euler angle orders. Expected results are either
 * worked out by hand or reached by a second route, such as converting there and back or converting
 * in two steps. The Euler tests build a frame from known angles with FrameFromAngles and hand it
 * to the decompose pointer of an entry in kOrders, so one test body serves all six orders. Random
 * cases draw from generators with fixed seeds, so a failure can be repeated.
 */
#include "frame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "error.h"
#include "error_recorder.h"
#include "matrix.h"
#include "trace_fixture.h"

namespace {

// The braces give origin, xAxis, yAxis and zAxis in that order, and the other frame literals here
// rely on the same order.
const FRAME_t kIdentity = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

void ExpectFrameNear(const FRAME_t& actual, const FRAME_t& expected, double tol) {
  ExpectPointNear(actual.origin, expected.origin, tol);
  ExpectPointNear(actual.xAxis, expected.xAxis, tol);
  ExpectPointNear(actual.yAxis, expected.yAxis, tol);
  ExpectPointNear(actual.zAxis, expected.zAxis, tol);
}

// A right-handed orthonormal frame with a random orientation and origin.
FRAME_t RandomFrame(std::mt19937& rng) {
  std::uniform_real_distribution<double> value(-50.0, 50.0);
  const POINT3_t zDirection{value(rng), value(rng), value(rng)};
  MATRIX3_t axes;
  // This is EXPECT and not ASSERT because a fatal assertion can stand only in a function returning
  // void.
  EXPECT_EQ(Mat3FromZAxis(&zDirection, &axes), 0);
  FRAME_t frame;
  Mat3GetRows(&axes, &frame.xAxis, &frame.yAxis, &frame.zAxis);
  const double angle = value(rng);
  // Both axes turn by the same angle about zAxis, which stays put, so the frame remains
  // orthonormal and right-handed while its spin about zAxis becomes random.
  MathRotateVectorAboutAxis(&frame.xAxis, &frame.zAxis, angle, &frame.xAxis);
  MathRotateVectorAboutAxis(&frame.yAxis, &frame.zAxis, angle, &frame.yAxis);
  frame.origin = POINT3_t{value(rng), value(rng), value(rng)};
  return frame;
}

using EulerFunction = void (*)(const FRAME_t*, double*, double*, double*, int32_t);

// Ties a decomposition to the axes it reports: the i-th angle it writes is the turn about axes[i],
// the same index FrameFromAngles uses to build the frame.
struct EulerOrder {
  const char* name;
  EulerFunction decompose;
  int axes[3];  // 0 X, 1 Y, 2 Z in the order of the name
};

const std::vector<EulerOrder> kOrders = {
    {"XYZ", FrameGetEulerAngles, {0, 1, 2}},    {"XZY", FrameGetEulerAnglesXZY, {0, 2, 1}},
    {"YXZ", FrameGetEulerAnglesYXZ, {1, 0, 2}}, {"YZX", FrameGetEulerAnglesYZX, {1, 2, 0}},
    {"ZXY", FrameGetEulerAnglesZXY, {2, 0, 1}}, {"ZYX", FrameGetEulerAnglesZYX, {2, 1, 0}},
};

// Right-handed rotation about world axis 0, 1 or 2 for column vectors.
MATRIX3_t AxisRotation(int axis, double angle) {
  POINT3_t direction{0, 0, 0};
  (axis == 0 ? direction.x : axis == 1 ? direction.y : direction.z) = 1.0;
  MATRIX3_t m;
  Mat3RotationCosSin(std::cos(angle), std::sin(angle), &direction, &m);
  return m;
}

// The frame whose axes are the columns of Rot_P(a) Rot_Q(b) Rot_S(c).
FRAME_t FrameFromAngles(const EulerOrder& order, const double angles[3]) {
  MATRIX3_t product = AxisRotation(order.axes[0], angles[0]);
  // Each next rotation is multiplied on the right, so the first angle of the name ends up leftmost
  // in the product; swapping the factors would build the reverse order.
  for (int i = 1; i < 3; ++i) {
    const MATRIX3_t next = AxisRotation(order.axes[i], angles[i]);
    Mat3Multiply(&product, &next, &product);
  }
  // The axes are the columns of the product but Mat3GetRows reads rows, hence the transpose. For a
  // turn about X the second column (0, cos, sin) becomes yAxis.
  Mat3TransposeInPlace(&product);
  FRAME_t frame = kIdentity;
  Mat3GetRows(&product, &frame.xAxis, &frame.yAxis, &frame.zAxis);
  return frame;
}

TEST(FrameTests, IdentityRightHandedAndEquality) {
  EXPECT_EQ(FrameIsIdentity(&kIdentity), 1);
  EXPECT_EQ(FrameIsRightHanded(&kIdentity), 1);

  FRAME_t moved = kIdentity;
  moved.origin.z = 2e-14;
  EXPECT_EQ(FrameIsIdentity(&moved), 0);

  FRAME_t leftHanded = kIdentity;
  leftHanded.zAxis = POINT3_t{0, 0, -1};
  EXPECT_EQ(FrameIsRightHanded(&leftHanded), 0);

  EXPECT_EQ(FrameEqualTol(0.0, &kIdentity, &kIdentity), 1);
  FRAME_t nudged = kIdentity;
  // Tolerance 0 means exact equality, so even 1e-300 has to count as a difference.
  nudged.yAxis.x = 1e-300;
  EXPECT_EQ(FrameEqualTol(0.0, &kIdentity, &nudged), 0);
  EXPECT_EQ(FrameEqualTol(1e-12, &kIdentity, &nudged), 1);
  nudged = kIdentity;
  // The tolerance 4.9e-7 lies above both offsets but below their distance, so a comparison made
  // coordinate by coordinate would wrongly accept this frame.
  nudged.origin = POINT3_t{3e-7, 4e-7, 0};  // distance 5e-7
  EXPECT_EQ(FrameEqualTol(4.9e-7, &kIdentity, &nudged), 0);
  EXPECT_EQ(FrameEqualTol(5.1e-7, &kIdentity, &nudged), 1);
}

TEST(FrameConversions, WorkedFrame) {
  // The world point is origin + 1 * xAxis + 2 * yAxis + 3 * zAxis = (10 - 2, 1, 3) = (8, 1, 3),
  // whole numbers that allow a tolerance of 0.
  const FRAME_t frame = {{10, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
  const POINT3_t local{1, 2, 3}, world{8, 1, 3};
  POINT3_t out;
  EXPECT_EQ(FrameToWorld(&local, &frame, &out), 0);
  ExpectPointNear(out, world, 0.0);
  EXPECT_EQ(FrameToLocal(&world, &frame, &out), 0);
  ExpectPointNear(out, local, 0.0);
  POINT3_t inPlace = world;
  FrameToLocal(&inPlace, &frame, &inPlace);
  ExpectPointNear(inPlace, local, 0.0);
}

TEST(FrameConversions, RoundToEightDecimals) {
  const POINT3_t p{0.123456789, 2.0 / 3.0, -0.125};
  POINT3_t local;
  FrameToLocal(&p, &kIdentity, &local);
  // The literals are the exact doubles the rounding yields, since EXPECT_EQ grants doubles no
  // tolerance. The value -0.125 has three decimals and passes unchanged.
  EXPECT_EQ(local.x, 0.12345679000000001);
  EXPECT_EQ(local.y, 0.6666666699999999);
  EXPECT_EQ(local.z, -0.125);
  POINT3_t world;
  FrameToWorld(&p, &kIdentity, &world);
  EXPECT_EQ(world.x, 0.12345679000000001);
}

TEST(FrameConversions, RandomWorldLocalWorldRoundTrip) {
  std::mt19937 rng(1122);
  std::uniform_real_distribution<double> value(-100.0, 100.0);
  for (int i = 0; i < 500; ++i) {
    const FRAME_t frame = RandomFrame(rng);
    const POINT3_t p{value(rng), value(rng), value(rng)};
    POINT3_t local, back;
    FrameToLocal(&p, &frame, &local);
    // Rounding the local point moves it by up to sqrt(3) * 5e-9 = 8.7e-9, which the frame's
    // rotation may turn into a single coordinate. Rounding the result adds 5e-9, so 1.37e-8 stays
    // below the limit of 1.5e-8.
    FrameToWorld(&local, &frame, &back);
    // Each conversion rounds to 8 decimals: at most 5e-9 per coordinate.
    ExpectPointNear(back, p, 1.5e-8);
  }
}

TEST(FrameCompose, IdentityOnEitherSideAndNesting) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> value(-10.0, 10.0);
  for (int i = 0; i < 100; ++i) {
    const FRAME_t outer = RandomFrame(rng), inner = RandomFrame(rng);
    FRAME_t out;
    EXPECT_EQ(FrameCompose(&kIdentity, &inner, &out), 0);
    ExpectFrameNear(out, inner, 0.0);
    FrameCompose(&outer, &kIdentity, &out);
    ExpectFrameNear(out, outer, 0.0);

    FrameCompose(&outer, &inner, &out);
    const POINT3_t p{value(rng), value(rng), value(rng)};
    POINT3_t viaInner, twoSteps, direct;
    // A point local to inner goes through inner first and outer second; the composed frame has to
    // do both in one conversion.
    FrameToWorld(&p, &inner, &viaInner);
    FrameToWorld(&viaInner, &outer, &twoSteps);
    FrameToWorld(&p, &out, &direct);
    ExpectPointNear(direct, twoSteps, 1e-7);
  }
}

TEST(FrameRotateAboutLine, QuarterTurnAboutVerticalLine) {
  const POINT3_t linePoint{1, 0, 0}, z{0, 0, 1};
  FRAME_t out;
  // The origin lies at (-1, 0) from the line, a quarter turn takes that to (0, -1), and adding the
  // line's point gives (1, -1).
  EXPECT_EQ(FrameRotateAboutLine(&kIdentity, &linePoint, &z, MATH_PI / 2, &out), 0);
  const FRAME_t expected = {{1, -1, 0}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
  ExpectFrameNear(out, expected, 1e-15);

  FRAME_t inPlace = kIdentity;
  EXPECT_GE(FrameRotateAboutLine(&inPlace, &linePoint, &z, MATH_PI / 2, &inPlace), 0);
  ExpectFrameNear(inPlace, expected, 1e-15);
}

TEST(FrameRotateAboutLine, CollapsedAxisKeepsOldAxes) {
  FRAME_t broken = kIdentity;
  broken.yAxis = POINT3_t{0, 0, 0};
  const POINT3_t linePoint{1, 0, 0}, z{0, 0, 1};
  // The nines show what gets written: the origin is replaced although the call returns -3, while
  // xAxis keeps the 9 it had in out.
  FRAME_t out = {{9, 9, 9}, {9, 0, 0}, {0, 9, 0}, {0, 0, 9}};
  ScopedErrorRecorder recorder;
  EXPECT_EQ(FrameRotateAboutLine(&broken, &linePoint, &z, MATH_PI / 2, &out), -3);
  EXPECT_EQ(recorder.Codes(), std::vector<int32_t>{ERR_DEGENERATE});
  ExpectPointNear(out.origin, {1, -1, 0}, 1e-15);
  ExpectPointNear(out.xAxis, {9, 0, 0}, 0.0);
}

TEST(FrameEuler, IdentityGivesZeros) {
  for (const EulerOrder& order : kOrders) {
    double a = 1, b = 1, c = 1;
    order.decompose(&kIdentity, &a, &b, &c, 1);
    EXPECT_EQ(a, 0.0) << order.name;
    EXPECT_EQ(b, 0.0) << order.name;
    EXPECT_EQ(c, 0.0) << order.name;
  }
}

TEST(FrameEuler, SingleAxisTurnsOfThirtyDegrees) {
  // For each world axis turned by 30 degrees, the slot (0 first, 1 second,
  // 2 third) at which each order reports it: the position of that axis in
  // the order's name.
  const double angle = MathDegToRad(30.0);
  for (int axis = 0; axis < 3; ++axis) {
    for (const EulerOrder& order : kOrders) {
      double angles[3] = {0, 0, 0};
      // The search needs no bound, because axes holds each of 0, 1 and 2 once.
      int slot = 0;
      while (order.axes[slot] != axis) ++slot;
      angles[slot] = angle;
      const FRAME_t frame = FrameFromAngles(order, angles);
      double got[3];
      // The last argument selects the unit: 1 gives degrees, so the input in radians comes back as
      // 30.0, and 0 gives radians.
      order.decompose(&frame, &got[0], &got[1], &got[2], 1);
      for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(got[i], i == slot ? 30.0 : 0.0, 1e-12) << order.name << " axis " << axis;
      }
    }
  }
  // The worked frame turned about X, written out by hand.
  const double c = std::cos(angle), s = std::sin(angle);
  const FRAME_t aboutX = {{0, 0, 0}, {1, 0, 0}, {0, c, s}, {0, -s, c}};
  double a, b, g;
  // The same turn about X comes first in XYZ, third in YZX and second in ZXY, so a different
  // output is checked for each.
  FrameGetEulerAngles(&aboutX, &a, &b, &g, 1);
  EXPECT_NEAR(a, 30, 1e-12);
  FrameGetEulerAnglesYZX(&aboutX, &a, &b, &g, 1);
  EXPECT_NEAR(g, 30, 1e-12);
  FrameGetEulerAnglesZXY(&aboutX, &a, &b, &g, 0);
  EXPECT_NEAR(b, angle, 1e-15);
}

TEST(FrameEuler, RandomAnglesAreRecovered) {
  std::mt19937 rng(31415);
  // The middle angle stays short of pi/2 = 1.5708, where the first and third axes line up and just
  // their combined turn could be recovered. The outer angles stay within pi, so none wraps round.
  std::uniform_real_distribution<double> outer(-3.1, 3.1), middle(-1.5, 1.5);
  for (const EulerOrder& order : kOrders) {
    for (int i = 0; i < 100; ++i) {
      const double angles[3] = {outer(rng), middle(rng), outer(rng)};
      const FRAME_t frame = FrameFromAngles(order, angles);
      double got[3];
      order.decompose(&frame, &got[0], &got[1], &got[2], 0);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], angles[k], 1e-9) << order.name;
    }
  }
}

TEST(FrameEuler, NullOutputsDoNothing) {
  // The values 5 and 6 must survive both a missing output and a missing frame.
  double a = 5, b = 6;
  for (const EulerOrder& order : kOrders) {
    order.decompose(&kIdentity, &a, &b, nullptr, 0);
    order.decompose(nullptr, &a, &b, &a, 0);
  }
  EXPECT_EQ(a, 5);
  EXPECT_EQ(b, 6);
}

}  // namespace
