/*
 * Checks the 3x3 and 4x4 matrix routines and the vector rotation helpers against hand-worked
 * cases, against each other and against properties such as M times its inverse being the identity.
 * Two ways of applying a 4x4 matrix run side by side: RowTimes computes the row-vector product p *
 * m, while Transformed goes through Mat4TransformPoint, which turns the opposite way for the same
 * rotation matrix. Random inputs come from generators with fixed seeds, local to their tests, so
 * the tests share no state and can run in any order. Outputs are often pre-filled with marker
 * values to show that a failing call wrote nothing.
 */
#include "matrix.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "error.h"
#include "trace_fixture.h"

namespace {

constexpr double kNear = 1e-12;

void ExpectMatrixNear(const MATRIX4_t& actual, const MATRIX4_t& expected, double tol = kNear) {
  // The tolerance is absolute. With tol 0.0 the elements must compare equal, although 0.0 and -0.0
  // still pass as the same value.
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(actual.m[i], expected.m[i], tol) << "element " << i;
}

// (x, y, z, 1) * m as a point.
POINT3_t RowTimes(const POINT3_t& p, const MATRIX4_t& m) {
  const double v[4] = {p.x, p.y, p.z, 1.0};
  double out[4];
  // The fourth result is dropped without dividing by it, so this helper suits matrices whose last
  // column is 0, 0, 0, 1, as in the rotations and translations used here.
  Mat4TransformHomogeneous(&m, v, out);
  return POINT3_t{out[0], out[1], out[2]};
}

POINT3_t Transformed(const MATRIX4_t& m, POINT3_t p) {
  // EXPECT rather than ASSERT, because a fatal gtest assertion cannot be used in a function that
  // returns a value. The point is taken by value, so the caller's copy keeps its coordinates.
  EXPECT_EQ(Mat4TransformPoint(&m, &p), 0);
  return p;
}

MATRIX4_t RandomMatrix(std::mt19937& rng) {
  std::uniform_real_distribution<double> value(-10.0, 10.0);
  MATRIX4_t m;
  // Fills the last column too, so the result is a general 4x4 matrix and not just a rotation with
  // an offset.
  for (double& e : m.m) e = value(rng);
  return m;
}

TEST(Mat4Rotation, QuarterTurnsAboutEachAxis) {
  struct Case {
    POINT3_t axis;
    POINT3_t in;
    POINT3_t rowVectorResult;  // p * m turns right-handed
  };
  // The last three axes are negative and not of unit length. (1, 0, 0) takes Y to Z, while (-2, 0,
  // 0) takes Y to -Z, so the sign reverses the turn and the length has no effect.
  const std::vector<Case> cases = {
      {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}},   {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}},  {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}},
      {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}},  {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}},   {{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}},
      {{-2, 0, 0}, {0, 1, 0}, {0, 0, -1}}, {{0, -3, 0}, {0, 0, 1}, {-1, 0, 0}}, {{0, 0, -5}, {1, 0, 0}, {0, -1, 0}},
  };
  for (const Case& c : cases) {
    MATRIX4_t m;
    Mat4Rotation(c.axis.x, c.axis.y, c.axis.z, 90.0, &m);
    ExpectPointNear(RowTimes(c.in, m), c.rowVectorResult, kNear);
    // Mat4TransformPoint applies the block by rows: the opposite turn.
    const POINT3_t opposite{-c.rowVectorResult.x, -c.rowVectorResult.y, -c.rowVectorResult.z};
    // Negating the expected vector gives the opposite turn because the inputs are perpendicular to
    // the axis and the angle is 90 degrees. Other angles would need a separately worked result.
    ExpectPointNear(Transformed(m, c.in), opposite, kNear);
  }
}

TEST(Mat4Rotation, AboutZElementsAndTransformPointSense) {
  MATRIX4_t m;
  Mat4Rotation(0, 0, 1, 90, &m);
  // Element 1 is row 0, column 1. In p * m it carries x into y, so X goes to +Y; read by rows, y
  // takes its x share from element 4, which is -1, so X goes to -Y.
  EXPECT_NEAR(m.m[1], 1.0, 1e-15);
  EXPECT_NEAR(m.m[4], -1.0, 1e-15);
  ExpectPointNear(RowTimes({1, 0, 0}, m), {0, 1, 0}, kNear);
  ExpectPointNear(Transformed(m, {1, 0, 0}), {0, -1, 0}, kNear);
}

TEST(Mat4Rotation, PureAndGeneralAxesAgree) {
  MATRIX4_t negative, positive;
  Mat4Rotation(0, 0, -5, 90, &negative);
  Mat4Rotation(0, 0, 1, -90, &positive);
  // Zero tolerance: reversing the axis and negating the angle must give equal elements, not merely
  // close ones.
  ExpectMatrixNear(negative, positive, 0.0);

  // A general axis close to X gives the pure X matrix.
  MATRIX4_t pure, general;
  Mat4Rotation(1, 0, 0, 37, &pure);
  // The y component is not zero, but its square underflows to zero in double, so the computed axis
  // length is exactly 1.
  Mat4Rotation(1, 1e-300, 0, 37, &general);
  ExpectMatrixNear(general, pure, 1e-15);
}

TEST(Mat4Rotation, ShortAxesAndZeroAngles) {
  struct Case {
    POINT3_t axis;
    double angle;
    bool identity;
  };
  // A zero angle or a zero axis yields the identity. An axis along one coordinate still rotates at
  // length 1e-9 or even 1e-300, whereas (1e-9, 1e-9, 0), with two components, is treated as having
  // no direction.
  const std::vector<Case> cases = {
      {{1, 1, 0}, 0, true},      {{0, 0, 0}, 45, true},       {{1e-9, 1e-9, 0}, 45, true},
      {{1e-9, 0, 0}, 45, false}, {{0, 1e-300, 0}, 45, false},
  };
  for (const Case& c : cases) {
    MATRIX4_t m;
    Mat4Rotation(c.axis.x, c.axis.y, c.axis.z, c.angle, &m);
    EXPECT_EQ(Mat4IsIdentity(&m), c.identity ? 1 : 0);
  }
  MATRIX4_t tiny, unit;
  Mat4Rotation(1e-9, 0, 0, 45, &tiny);
  Mat4Rotation(1, 0, 0, 45, &unit);
  ExpectMatrixNear(tiny, unit, 0.0);
}

TEST(Mat4Rotation, MatchesTransposedCosSinRotation) {
  std::mt19937 rng(117);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  for (int i = 0; i < 50; ++i) {
    const POINT3_t axis{value(rng), value(rng), value(rng)};
    const double angleDeg = value(rng) * 360.0;
    MATRIX4_t m;
    Mat4Rotation(axis.x, axis.y, axis.z, angleDeg, &m);
    POINT3_t unit = axis;
    // Mat4Rotation gets the raw axis, but Mat3RotationCosSin is given a unit one, so a copy is
    // normalized. ASSERT ends the test if that fails, since the comparison would then mean
    // nothing.
    ASSERT_EQ(MathNormalize(&unit), 0);
    const double angle = MathDegToRad(angleDeg);
    MATRIX3_t r;
    Mat3RotationCosSin(std::cos(angle), std::sin(angle), &unit, &r);
    for (int row = 0; row < 3; ++row) {
      // The indices are swapped because the 4x4 form serves row vectors and the 3x3 form column
      // vectors. For 90 degrees about Z, the sine is at m.m[1] in one and r.m[3] in the other.
      for (int col = 0; col < 3; ++col) EXPECT_NEAR(m.m[4 * row + col], r.m[3 * col + row], 1e-14);
    }
  }
}

TEST(Mat4Multiply, ProductOrderAndTranslationRow) {
  MATRIX4_t t, r, out;
  Mat4Translation(5, 6, 7, &t);
  Mat4Rotation(0, 0, 1, 90, &r);
  Mat4Multiply(&t, &r, &out);  // r first, then t
  // The offset survives unturned because the translation acts last. In the other order the
  // rotation would turn it too, giving (-6, 5, 7).
  EXPECT_DOUBLE_EQ(out.m[12], 5);
  EXPECT_DOUBLE_EQ(out.m[13], 6);
  EXPECT_DOUBLE_EQ(out.m[14], 7);
  // X is first turned to (0, 1, 0), then moved by (5, 6, 7) to (5, 7, 7).
  ExpectPointNear(RowTimes({1, 0, 0}, out), {5, 7, 7}, kNear);

  MATRIX4_t ab;
  // Mat4MultiplyAB takes its factors in the order they act on a row vector, the reverse of
  // Mat4Multiply, so swapping the arguments must give the same product.
  Mat4MultiplyAB(&r, &t, &ab);
  ExpectMatrixNear(ab, out, 0.0);
}

TEST(Mat4Multiply, OutputMayBeFirstInput) {
  std::mt19937 rng(4);
  const MATRIX4_t a = RandomMatrix(rng), b = RandomMatrix(rng);
  MATRIX4_t expected, inPlace = a;
  Mat4MultiplyAB(&b, &a, &expected);
  // Both calls compute b * a. Writing results straight into the output would overwrite elements of
  // a that later sums still need.
  Mat4Multiply(&inPlace, &b, &inPlace);
  ExpectMatrixNear(inPlace, expected, 1e-12);
}

TEST(Mat4Pre, PrependedFactorActsFirst) {
  MATRIX4_t m, expected, part;
  Mat4Translation(1, 2, 3, &m);
  MATRIX4_t rotated = m;
  // The Mat4Pre functions replace m with part * m, so a row vector meets the new factor before the
  // existing ones.
  Mat4PreRotate(0, 1, 0, 30, &rotated);
  Mat4Rotation(0, 1, 0, 30, &part);
  Mat4MultiplyAB(&part, &m, &expected);
  ExpectMatrixNear(rotated, expected);

  MATRIX4_t scaled = rotated;
  Mat4PreScale(2, 3, 4, &scaled);
  Mat4Scale(2, 3, 4, &part);
  Mat4MultiplyAB(&part, &rotated, &expected);
  ExpectMatrixNear(scaled, expected);

  // Each step builds on the previous result, so the calls act in reverse: a point is translated by
  // (-1, 5, 0.5), scaled, rotated, and finally moved by the original (1, 2, 3).
  MATRIX4_t translated = scaled;
  Mat4PreTranslate(-1, 5, 0.5, &translated);
  Mat4Translation(-1, 5, 0.5, &part);
  Mat4MultiplyAB(&part, &scaled, &expected);
  ExpectMatrixNear(translated, expected);
}

TEST(Mat4Transform, TranslationAndScaleActAsBuilt) {
  MATRIX4_t t, s;
  Mat4Translation(1, -2, 3, &t);
  Mat4Scale(2, 3, 4, &s);
  ExpectPointNear(Transformed(t, {1, 1, 1}), {2, -1, 4}, 0.0);
  ExpectPointNear(Transformed(s, {1, 1, 1}), {2, 3, 4}, 0.0);
  POINT3_t v{1, 1, 1};
  // A vector is a direction, so the translation must leave it as it was, while the same matrix
  // moves the point (1, 1, 1) to (2, -1, 4).
  EXPECT_EQ(Mat4TransformVector(&t, &v), 0);
  ExpectPointNear(v, {1, 1, 1}, 0.0);
}

TEST(Mat4Accessors, SplitJoinRowsAndTranspose) {
  const MATRIX3_t rot = {{1, 2, 3, 4, 5, 6, 7, 8, 9}};
  const POINT3_t offset{10, 11, 12};
  MATRIX4_t m;
  // The 3x3 rows go to elements 0-2, 4-6 and 8-10, the offset to 12-14, and the last column is
  // filled with 0, 0, 0, 1.
  Mat4FromMat3AndOffset(&rot, &offset, &m);
  const MATRIX4_t expected = {{1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 1}};
  ExpectMatrixNear(m, expected, 0.0);

  MATRIX3_t rotBack;
  POINT3_t offsetBack;
  Mat4ToMat3AndOffset(&m, &rotBack, &offsetBack);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(rotBack.m[i], rot.m[i]);
  ExpectPointNear(offsetBack, offset, 0.0);

  // The -1 values cannot occur in m, so a getter that wrote nothing would be noticed.
  POINT3_t row{-1, -1, -1};
  Mat4GetTranslation(&m, &row);
  ExpectPointNear(row, {10, 11, 12}, 0.0);
  Mat4GetRow1(&m, &row);
  ExpectPointNear(row, {4, 5, 6}, 0.0);
  Mat4GetRow2(&m, &row);
  ExpectPointNear(row, {7, 8, 9}, 0.0);
  // A null matrix or a null output makes the call do nothing; row must still hold the values from
  // the call before.
  Mat4GetRow2(nullptr, &row);
  Mat4GetRow2(&m, nullptr);
  ExpectPointNear(row, {7, 8, 9}, 0.0);

  MATRIX4_t transposed;
  Mat4Transpose(&m, &transposed);
  // Element 3 of the transpose is element 12 of m, the x offset, and element 12 is the zero from
  // m's last column.
  EXPECT_EQ(transposed.m[3], 10);
  EXPECT_EQ(transposed.m[1], 4);
  EXPECT_EQ(transposed.m[12], 0);

  MATRIX4_t copy;
  Mat4Copy(&m, &copy);
  ExpectMatrixNear(copy, m, 0.0);
}

TEST(Mat4Invert, RandomMatrixTimesInverseIsIdentity) {
  std::mt19937 rng(20261212);
  for (int i = 0; i < 200; ++i) {
    const MATRIX4_t m = RandomMatrix(rng);
    MATRIX4_t inverse, product;
    // Mat4InvertChecked reports success as 1 and failure as 0, unlike the functions in these tests
    // that return 0 for success.
    ASSERT_EQ(Mat4InvertChecked(&m, &inverse), 1);
    Mat4MultiplyAB(&m, &inverse, &product);
    MATRIX4_t identity;
    Mat4Identity(&identity);
    // The tolerance is looser than kNear because rounding errors in an inverse grow as a random
    // matrix comes closer to singular.
    ExpectMatrixNear(product, identity, 1e-9);

    MATRIX4_t inPlace = m;
    Mat4Invert(&inPlace, &inPlace);
    ExpectMatrixNear(inPlace, inverse, 0.0);
  }
}

TEST(Mat4Invert, RigidTransformRoundTrip) {
  std::mt19937 rng(8);
  std::uniform_real_distribution<double> value(-100.0, 100.0);
  for (int i = 0; i < 100; ++i) {
    MATRIX4_t m;
    Mat4Rotation(value(rng), value(rng), value(rng), value(rng), &m);
    // Prepending the translation means that a point is moved first and then turned, so the inverse
    // has to undo both in the opposite order.
    Mat4PreTranslate(value(rng), value(rng), value(rng), &m);
    MATRIX4_t inverse;
    Mat4Invert(&m, &inverse);
    const POINT3_t p{value(rng), value(rng), value(rng)};
    ExpectPointNear(RowTimes(RowTimes(p, m), inverse), p, 1e-10);
  }
}

TEST(Mat4Invert, SingularLeavesOutputUntouched) {
  MATRIX4_t m;
  Mat4Identity(&m);
  // A zero row makes the determinant zero, so no inverse exists.
  m.m[4] = m.m[5] = m.m[6] = m.m[7] = 0.0;  // a zero row
  MATRIX4_t out;
  for (double& e : out.m) e = 42.0;
  EXPECT_EQ(Mat4InvertChecked(&m, &out), 0);
  // The unchecked form gives no status here; the 42s are what show that it, too, left the output
  // alone.
  Mat4Invert(&m, &out);
  for (double e : out.m) EXPECT_EQ(e, 42.0);
}

TEST(Mat3Products, TransposedFormsAndAliasing) {
  // Small integers keep the products exact in double, which allows EXPECT_EQ. Element 0 works out
  // to 5 and element 5 to -7.
  const MATRIX3_t a = {{1, 2, 3, 0, 1, 4, 5, 6, 0}}, b = {{-1, 0, 2, 3, 1, 1, 0, 2, -2}};
  MATRIX3_t ab;
  Mat3Multiply(&a, &b, &ab);
  EXPECT_EQ(ab.m[0], 1 * -1 + 2 * 3 + 3 * 0);
  EXPECT_EQ(ab.m[5], 0 * 2 + 1 * 1 + 4 * -2);

  MATRIX3_t aT = a, atb, expected;
  Mat3TransposeInPlace(&aT);
  Mat3Multiply(&aT, &b, &expected);
  Mat3MultiplyTransposeA(&a, &b, &atb);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(atb.m[i], expected.m[i]);

  MATRIX3_t bT = b, abt;
  Mat3TransposeInPlace(&bT);
  Mat3Multiply(&a, &bT, &expected);
  Mat3MultiplyTransposeB(&a, &b, &abt);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(abt.m[i], expected.m[i]);

  MATRIX3_t inPlace = a;
  Mat3Multiply(&inPlace, &b, &inPlace);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(inPlace.m[i], ab.m[i]);
  // The output may also be the second input, so the product has to be safe against overwriting
  // either factor.
  inPlace = b;
  Mat3Multiply(&a, &inPlace, &inPlace);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(inPlace.m[i], ab.m[i]);

  POINT3_t r0, r1, r2;
  Mat3GetRows(&a, &r0, &r1, &r2);
  ExpectPointNear(r1, {0, 1, 4}, 0.0);
  // With a null matrix the row outputs keep the values from the previous call.
  Mat3GetRows(nullptr, &r0, &r1, &r2);
  ExpectPointNear(r1, {0, 1, 4}, 0.0);
}

TEST(Mat3RotationCosSin, TurnsColumnVectorsRightHanded) {
  const POINT3_t z{0, 0, 1};
  MATRIX3_t m;
  Mat3RotationCosSin(0.0, 1.0, &z, &m);
  // First column (cos, sin, 0): X goes to Y.
  EXPECT_EQ(m.m[0], 0.0);
  EXPECT_EQ(m.m[3], 1.0);
  EXPECT_EQ(m.m[6], 0.0);
  POINT3_t out;
  const POINT3_t x{1, 0, 0};
  // The angle here is in radians, whereas Mat4Rotation takes degrees.
  EXPECT_EQ(MathRotateVectorAboutAxis(&x, &z, MATH_PI / 2, &out), 0);
  ExpectPointNear(out, {0, 1, 0}, kNear);
}

TEST(Mat3Builders, SingleAxisFrames) {
  MATRIX3_t m;
  const POINT3_t z{0, 0, 1};
  ASSERT_EQ(Mat3FromZAxis(&z, &m), 0);
  const MATRIX3_t identity = {{1, 0, 0, 0, 1, 0, 0, 0, 1}};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(m.m[i], identity.m[i]);

  const POINT3_t x{1, 0, 0};
  ASSERT_EQ(Mat3FromXAxis(&x, &m), 0);
  POINT3_t rx, ry, rz;
  Mat3GetRows(&m, &rx, &ry, &rz);
  // With rx = (1, 0, 0) and ry = (0, 0, -1), rx cross ry is (0, 1, 0), which is rz, so the frame
  // is right-handed.
  ExpectPointNear(ry, {0, 0, -1}, 0.0);
  ExpectPointNear(rz, {0, 1, 0}, 0.0);

  // Near the Y axis the helper switches to (0, z, -y).
  const POINT3_t y{0, 2, 0};
  ASSERT_EQ(Mat3FromZAxis(&y, &m), 0);
  Mat3GetRows(&m, &rx, &ry, &rz);
  ExpectPointNear(rz, {0, 1, 0}, 0.0);
  // For (0, 2, 0) the helper is (0, 0, -2), which normalizes to (0, 0, -1).
  ExpectPointNear(rx, {0, 0, -1}, 0.0);

  const POINT3_t shortVector{1e-7, 0, 0};
  MATRIX3_t untouched = identity;
  // A vector of length 1e-7 is too short to define an axis: both builders return -3 and leave the
  // matrix as it was.
  EXPECT_EQ(Mat3FromZAxis(&shortVector, &untouched), -3);
  EXPECT_EQ(Mat3FromXAxis(&shortVector, &untouched), -3);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(untouched.m[i], identity.m[i]);
}

TEST(Mat3Builders, RandomSingleAxisFramesAreOrthonormalRightHanded) {
  std::mt19937 rng(1117);
  std::uniform_real_distribution<double> value(-5.0, 5.0);
  for (int i = 0; i < 200; ++i) {
    const POINT3_t v{value(rng), value(rng), value(rng)};
    for (int builder = 0; builder < 2; ++builder) {
      MATRIX3_t m;
      ASSERT_EQ(builder == 0 ? Mat3FromXAxis(&v, &m) : Mat3FromZAxis(&v, &m), 0);
      POINT3_t rx, ry, rz;
      Mat3GetRows(&m, &rx, &ry, &rz);
      EXPECT_NEAR(MathLength(rx), 1.0, 1e-14);
      EXPECT_NEAR(MathLength(ry), 1.0, 1e-14);
      EXPECT_NEAR(MathDot(rx, ry), 0.0, 1e-14);
      // The triple product is +1 for a right-handed frame and would be -1 for a mirrored one.
      EXPECT_NEAR(MathDot(MathCross(rx, ry), rz), 1.0, 1e-14);
      const POINT3_t along = builder == 0 ? rx : rz;
      // The dot product of a unit row with v reaches the length of v when both point the same way,
      // so this catches a flipped or tilted axis.
      EXPECT_NEAR(MathDot(along, v), MathLength(v), 1e-12);
    }
  }
}

TEST(Mat3Builders, AxisPairsAndTriples) {
  struct Case {
    int builder;  // 0 XY, 1 XZ, 2 three axes
    POINT3_t a, b, c;
    int32_t status;
  };
  // The pair builders answer ERR_DEGENERATE both for an axis that is too short and for a pair at
  // 45 degrees. The three-axis builder reports (1, 0, 0) with (1, 1, 0) as ERR_NOT_PERPENDICULAR
  // instead.
  const std::vector<Case> cases = {
      {0, {2, 0, 0}, {0, 3, 0}, {}, 0},
      {0, {1, 0, 0}, {0, 1e-7, 0}, {}, ERR_DEGENERATE},
      {0, {1, 0, 0}, {1, 1, 0}, {}, ERR_DEGENERATE},
      {1, {1, 0, 0}, {0, 0, 5}, {}, 0},
      {1, {1, 0, 0}, {0, 1, 1}, {}, 0},
      {1, {1, 0, 0}, {1, 0, 1}, {}, ERR_DEGENERATE},
      {2, {1, 0, 0}, {-1, 0.001, 0}, {0, 0, 1}, 0},
      {2, {1, 0, 0}, {1, 1, 0}, {0, 0, 1}, ERR_NOT_PERPENDICULAR},
      {2, {1, 0, 0}, {0, 1, 0}, {0, 0, 1e-6}, ERR_DEGENERATE},
  };
  for (const Case& c : cases) {
    // The nines would not appear in a frame of unit rows, so they reveal any write made before a
    // failure was detected.
    MATRIX3_t m = {{9, 9, 9, 9, 9, 9, 9, 9, 9}};
    int32_t status = 0;
    if (c.builder == 0) status = Mat3FromXYAxes(&c.a, &c.b, &m);
    if (c.builder == 1) status = Mat3FromXZAxes(&c.a, &c.b, &m);
    if (c.builder == 2) status = Mat3FromThreeAxes(&c.a, &c.b, &c.c, &m);
    EXPECT_EQ(status, c.status) << "builder " << c.builder;
    if (status != 0) {
      for (double e : m.m) EXPECT_EQ(e, 9);
    }
  }
  MATRIX3_t m;
  const POINT3_t x{2, 0, 0}, z{0, 0, 3};
  ASSERT_EQ(Mat3FromXZAxes(&x, &z, &m), 0);
  POINT3_t rx, ry, rz;
  Mat3GetRows(&m, &rx, &ry, &rz);
  // The missing axis is z cross x: (0, 0, 3) cross (2, 0, 0) is (0, 6, 0), which normalizes to Y.
  ExpectPointNear(ry, {0, 1, 0}, 0.0);
}

TEST(MathRotate, PointsAndDirectionsAboutLines) {
  const POINT3_t p{2, 0, 0}, linePoint{1, 0, 0}, z{0, 0, 1};
  POINT3_t out;
  // Relative to the line the point is (1, 0, 0), which turns to (0, 1, 0); adding the line point
  // back gives (1, 1, 0).
  MathRotatePointAboutLine(&p, &linePoint, &z, MATH_PI / 2, &out);
  ExpectPointNear(out, {1, 1, 0}, kNear);

  POINT3_t inPlace = p;
  MathRotatePointAboutLine(&inPlace, &linePoint, &z, MATH_PI / 2, &inPlace);
  ExpectPointNear(inPlace, {1, 1, 0}, kNear);

  MathRotatePointAboutAxis(&p, &z, MATH_PI, &out);
  ExpectPointNear(out, {-2, 0, 0}, kNear);

  // A direction turns as a direction: the line's offset does not move it.
  const POINT3_t d{3, 0, 0};
  EXPECT_EQ(MathRotateDirectionAboutLine(&d, &linePoint, &z, MATH_PI / 2, &out), 0);
  // The result has unit length although d has length 3, so this function returns a normalized
  // direction. A zero vector has none, hence the -3 below.
  ExpectPointNear(out, {0, 1, 0}, kNear);
  const POINT3_t zero{0, 0, 0};
  EXPECT_EQ(MathRotateDirectionAboutLine(&zero, &linePoint, &z, 1.0, &out), -3);
}

// The rotation about z must give MathRotateVectorAboutAxis' bits, the signs
// of zero results included: vectors along the axes with zeros of either
// sign, angles that leave a coordinate at or near zero, both senses of the
// axis, then random vectors and angles.
TEST(MathRotate, AboutZMatchesTheGeneralRotationBitForBit) {
  std::vector<POINT3_t> vectors = {{1, 0, 0}, {0, 1, 0}, {-0.0, 2, 0}, {3, -0.0, 0}, {0, 0, 0}, {-0.0, -0.0, 0},
                                   {-1, 1, 0}, {1e-300, -1e300, 0}};
  std::vector<double> angles = {0.0, -0.0, MATH_PI / 2, MATH_PI, -MATH_PI / 2, MATH_PI / 4, 3 * MATH_PI / 4, 1e-300,
                                MATH_TWO_PI};
  std::mt19937_64 random(1122);
  std::uniform_real_distribution<double> coordinate(-100.0, 100.0), turn(-7.0, 7.0);
  for (int i = 0; i < 100; ++i) {
    vectors.push_back({coordinate(random), coordinate(random), 0});
    angles.push_back(turn(random));
  }
  // Comparing doubles directly would accept 0.0 for -0.0; comparing the bit patterns tells them
  // apart.
  auto bits = [](double value) { return std::bit_cast<uint64_t>(value); };
  for (const POINT3_t& v : vectors) {
    for (const double angle : angles) {
      // With 108 vectors, 109 angles and two axis senses, this makes 23544 comparisons. The
      // vectors all have z = 0, so they lie in the plane being turned.
      for (const double axisZ : {1.0, -1.0}) {
        const POINT3_t axis{0, 0, axisZ};
        POINT3_t general{};
        ASSERT_EQ(MathRotateVectorAboutAxis(&v, &axis, angle, &general), 0);
        const POINT3_t plane = MathRotateVectorAboutZ(v, axisZ, angle);
        EXPECT_EQ(bits(plane.x), bits(general.x)) << v.x << " " << v.y << " by " << angle << " about " << axisZ;
        EXPECT_EQ(bits(plane.y), bits(general.y)) << v.x << " " << v.y << " by " << angle << " about " << axisZ;
        EXPECT_EQ(bits(plane.z), bits(general.z)) << v.x << " " << v.y << " by " << angle << " about " << axisZ;
      }
    }
  }
}

TEST(MathBisectorDirection, HalfwayBetweenDirections) {
  struct Case {
    POINT3_t u, v, expected;
  };
  const double h = std::sqrt(0.5);
  // Input lengths do not matter: (3, 0, 0) and (0, 0, -2) still meet halfway at 45 degrees. In the
  // third case the directions lie at 0 and 135 degrees, so the bisector is at 67.5 degrees, or 3 *
  // pi / 8.
  const std::vector<Case> cases = {
      {{1, 0, 0}, {0, 1, 0}, {h, h, 0}},
      {{3, 0, 0}, {0, 0, -2}, {h, 0, -h}},
      {{1, 0, 0}, {-1, 1, 0}, {std::cos(3 * MATH_PI / 8), std::sin(3 * MATH_PI / 8), 0}},
      {{0, 1, 0}, {0, 1, 1}, {0, std::cos(MATH_PI / 8), std::sin(MATH_PI / 8)}},
  };
  for (const Case& c : cases) {
    POINT3_t out{};
    ASSERT_EQ(MathBisectorDirection(&c.u, &c.v, &out), 0);
    ExpectPointNear(out, c.expected, kNear);
  }
}

TEST(MathBisectorDirection, ParallelOppositeOrZeroLeavesOutput) {
  const POINT3_t marker{7, 8, 9};
  // Opposite vectors have no single halfway direction, and a zero vector has no direction at all.
  // Parallel vectors are refused as well, including a pair just 1e-9 radians apart.
  const std::vector<std::pair<POINT3_t, POINT3_t>> cases = {
      {{1, 0, 0}, {2, 0, 0}}, {{1, 0, 0}, {-1, 0, 0}},   {{0, 0, 0}, {1, 0, 0}},
      {{1, 1, 1}, {0, 0, 0}}, {{1, 0, 0}, {1, 1e-9, 0}},
  };
  for (const auto& [u, v] : cases) {
    POINT3_t out = marker;
    EXPECT_EQ(MathBisectorDirection(&u, &v, &out), -3);
    ExpectPointNear(out, marker, 0.0);
  }
}

}  // namespace
