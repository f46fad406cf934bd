/*
 * Builds, combines, inverts and applies 3x3 and 4x4 matrices stored row by row, and turns points
 * and directions with them. A 4x4 matrix carries its translation in the last row, elements 12 to
 * 14. The 3x3 rotations are laid out for column vectors and the 4x4 rotations for row vectors, so
 * for the same axis and angle their 3x3 parts are transposes of each other. Axis frames hold their
 * axes as rows: applying a frame gives coordinates along its axes, and applying its transpose
 * leads back.
 */
#include "matrix.h"

#include <array>
#include <cmath>
#include <cstring>
#include <utility>

#include "error.h"
#include "vec3.h"

POINT3_t Mat3Apply(const MATRIX3_t& m, const POINT3_t& v) {
  return POINT3_t{m.m[0] * v.x + m.m[1] * v.y + m.m[2] * v.z, m.m[3] * v.x + m.m[4] * v.y + m.m[5] * v.z,
                  m.m[6] * v.x + m.m[7] * v.y + m.m[8] * v.z};
}

namespace {

constexpr MATRIX4_t kIdentity4 = {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};

// transpose(m) * v
POINT3_t Mat3ApplyTransposed(const MATRIX3_t& m, const POINT3_t& v) {
  return POINT3_t{m.m[0] * v.x + m.m[3] * v.y + m.m[6] * v.z, m.m[1] * v.x + m.m[4] * v.y + m.m[7] * v.z,
                  m.m[2] * v.x + m.m[5] * v.y + m.m[8] * v.z};
}

void Mat3SetRows(const POINT3_t& r0, const POINT3_t& r1, const POINT3_t& r2, MATRIX3_t* m) {
  *m = MATRIX3_t{{r0.x, r0.y, r0.z, r1.x, r1.y, r1.z, r2.x, r2.y, r2.z}};
}

// v / |v| into unit; false when v is 1e-6 long or shorter.
bool UnitOfAxis(const POINT3_t& v, POINT3_t* unit) {
  const double length = MathLength(v);
  // The negated comparison also turns away a NaN length. The limit is a fixed constant, so
  // MathSetTolerance does not move it.
  if (!(length > MATH_SHORTEST)) return false;
  *unit = MathScale(v, 1.0 / length);
  return true;
}

// The auxiliary direction perpendicular to the unit vector v shared by the
// single-axis builders; it fixes where the other two axes lie.
POINT3_t PerpendicularHelper(const POINT3_t& v) {
  // Both candidates have a zero dot product with v. The switch at 0.9 keeps the length to divide
  // by away from zero: the first is then longer than 0.9, and the second is at least sqrt(1 -
  // 0.81), about 0.44. For v = (0, 0, 1) the result is (1, 0, 0).
  const POINT3_t h = std::fabs(v.y) > 0.9 ? POINT3_t{0, v.z, -v.y} : POINT3_t{v.z, 0, -v.x};
  return MathScale(h, 1.0 / MathLength(h));
}

// Determinant of the 3x3 minor of m that leaves out row r and column c.
double Minor3(const MATRIX4_t& m, int r, int c) {
  // Gathers the nine kept elements in row order, to be expanded along their first row. Leaving out
  // row 0 and column 0 keeps elements 5, 6, 7, 9, 10, 11, 13, 14 and 15.
  std::array<double, 9> e{};
  int k = 0;
  for (int i = 0; i < 4; ++i) {
    if (i == r) continue;
    for (int j = 0; j < 4; ++j) {
      if (j == c) continue;
      e[k++] = m.m[4 * i + j];
    }
  }
  return e[0] * (e[4] * e[8] - e[5] * e[7]) - e[1] * (e[3] * e[8] - e[5] * e[6]) + e[2] * (e[3] * e[7] - e[4] * e[6]);
}

// Inverse into out when the determinant is not exactly 0.
bool InvertByAdjugate(const MATRIX4_t& m, MATRIX4_t* out) {
  // The cofactors are finished before out is written, so out may be m itself.
  std::array<double, 16> cofactor{};
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      const double sign = ((r + c) % 2 == 0) ? 1.0 : -1.0;
      cofactor[4 * r + c] = sign * Minor3(m, r, c);
    }
  }
  const double det = m.m[0] * cofactor[0] + m.m[1] * cofactor[1] + m.m[2] * cofactor[2] + m.m[3] * cofactor[3];
  if (det == 0.0) return false;
  // The cofactor indices are swapped because the inverse is the transposed cofactor matrix over
  // the determinant. For a scale by 2, 4 and 5, cofactor[0] is 20 and det is 40, so out[0] becomes
  // 0.5.
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) out->m[4 * r + c] = cofactor[4 * c + r] / det;
  }
  return true;
}

}  // namespace

void Mat4Identity(MATRIX4_t* m) { *m = kIdentity4; }

// memmove, unlike memcpy, allows src and dst to be the same matrix.
void Mat4Copy(const MATRIX4_t* src, MATRIX4_t* dst) { std::memmove(dst->m, src->m, sizeof(dst->m)); }

void Mat4Scale(double sx, double sy, double sz, MATRIX4_t* m) {
  *m = kIdentity4;
  m->m[0] = sx;
  m->m[5] = sy;
  m->m[10] = sz;
}

void Mat4Translation(double tx, double ty, double tz, MATRIX4_t* m) {
  *m = kIdentity4;
  m->m[12] = tx;
  m->m[13] = ty;
  m->m[14] = tz;
}

// The angle is in degrees, while the Math rotations below take radians. 90 degrees about +Z sets
// e[1] = 1 and e[4] = -1, so Mat4TransformHomogeneous takes (1, 0, 0, 1) to (0, 1, 0, 1), up to
// rounding.
void Mat4Rotation(double ax, double ay, double az, double angleDeg, MATRIX4_t* m) {
  const double angle = MathDegToRad(angleDeg);
  const double s = std::sin(angle);
  const double c = std::cos(angle);
  *m = kIdentity4;
  double* e = m->m;
  // Pure axes are recognised by exact zeros: only the sign of the component counts.
  if (ax != 0.0 && ay == 0.0 && az == 0.0) {
    const double sx = ax > 0.0 ? s : -s;
    e[5] = e[10] = c;
    e[6] = sx;
    e[9] = -sx;
    return;
  }
  if (ax == 0.0 && ay != 0.0 && az == 0.0) {
    const double sy = ay > 0.0 ? s : -s;
    e[0] = e[10] = c;
    e[8] = sy;
    e[2] = -sy;
    return;
  }
  if (ax == 0.0 && ay == 0.0 && az != 0.0) {
    const double sz = az > 0.0 ? s : -s;
    e[0] = e[5] = c;
    e[1] = sz;
    e[4] = -sz;
    return;
  }
  POINT3_t axis;
  // A mixed axis too short to normalise leaves m as the identity; the pure axes above have no such
  // limit.
  if (!UnitOfAxis(POINT3_t{ax, ay, az}, &axis)) return;
  const double x = axis.x, y = axis.y, z = axis.z, t = 1.0 - c;
  e[0] = x * x * t + c;
  e[1] = x * y * t + s * z;
  e[2] = x * z * t - s * y;
  e[4] = x * y * t - s * z;
  e[5] = y * y * t + c;
  e[6] = y * z * t + s * x;
  e[8] = x * z * t + s * y;
  e[9] = y * z * t - s * x;
  e[10] = z * z * t + c;
}

// The rows of rot stay rows, so Mat4TransformPoint with the result gives Mat3Apply(rot, p) plus
// offset.
void Mat4FromMat3AndOffset(const MATRIX3_t* rot, const POINT3_t* offset, MATRIX4_t* m) {
  const double* r = rot->m;
  *m = MATRIX4_t{{r[0], r[1], r[2], 0, r[3], r[4], r[5], 0, r[6], r[7], r[8], 0, offset->x, offset->y, offset->z, 1}};
}

// Elements 3, 7, 11 and 15 are dropped; Mat4FromMat3AndOffset restores the matrix only if they
// were 0, 0, 0 and 1.
void Mat4ToMat3AndOffset(const MATRIX4_t* m, MATRIX3_t* rot, POINT3_t* offset) {
  const double* e = m->m;
  *rot = MATRIX3_t{{e[0], e[1], e[2], e[4], e[5], e[6], e[8], e[9], e[10]}};
  *offset = POINT3_t{e[12], e[13], e[14]};
}

void Mat4GetTranslation(const MATRIX4_t* m, POINT3_t* p) {
  if (m && p) *p = POINT3_t{m->m[12], m->m[13], m->m[14]};
}

void Mat4GetRow1(const MATRIX4_t* m, POINT3_t* p) {
  if (m && p) *p = POINT3_t{m->m[4], m->m[5], m->m[6]};
}

void Mat4GetRow2(const MATRIX4_t* m, POINT3_t* p) {
  if (m && p) *p = POINT3_t{m->m[8], m->m[9], m->m[10]};
}

// out must be another matrix: in place, element 4 would be overwritten by element 1 before it is
// read.
void Mat4Transpose(const MATRIX4_t* m, MATRIX4_t* out) {
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) out->m[4 * c + r] = m->m[4 * r + c];
  }
}

int32_t Mat4IsIdentity(const MATRIX4_t* m) {
  for (int i = 0; i < 16; ++i) {
    // Written as a negated comparison so that a NaN element counts as not identity.
    if (!(std::fabs(m->m[i] - kIdentity4.m[i]) <= 1e-14)) return 0;
  }
  return 1;
}

// Gives b * a, so for row vectors b acts first. out must not be b: writing column 0 would destroy
// values of b that column 1 still needs.
void Mat4Multiply(const MATRIX4_t* a, const MATRIX4_t* b, MATRIX4_t* out) {
  // Column by column: column c of a is read before column c of out is
  // written, which is what lets callers pass out == a.
  for (int c = 0; c < 4; ++c) {
    const double a0 = a->m[c], a1 = a->m[4 + c], a2 = a->m[8 + c], a3 = a->m[12 + c];
    for (int r = 0; r < 4; ++r) {
      const double* row = &b->m[4 * r];
      out->m[4 * r + c] = row[0] * a0 + row[1] * a1 + row[2] * a2 + row[3] * a3;
    }
  }
}

// Gives a * b, the reverse order of Mat4Multiply. out must differ from both inputs, since their
// elements are still read after the first ones are written.
void Mat4MultiplyAB(const MATRIX4_t* a, const MATRIX4_t* b, MATRIX4_t* out) {
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      double sum = 0.0;
      for (int k = 0; k < 4; ++k) sum += a->m[4 * r + k] * b->m[4 * k + c];
      out->m[4 * r + c] = sum;
    }
  }
}

// Puts the rotation on the left of m, so a row vector is turned first and then goes through the
// former m.
void Mat4PreRotate(double ax, double ay, double az, double angleDeg, MATRIX4_t* m) {
  MATRIX4_t rotation;
  Mat4Rotation(ax, ay, az, angleDeg, &rotation);
  Mat4Multiply(m, &rotation, m);
}

void Mat4PreScale(double sx, double sy, double sz, MATRIX4_t* m) {
  MATRIX4_t scale;
  Mat4Scale(sx, sy, sz, &scale);
  Mat4Multiply(m, &scale, m);
}

void Mat4PreTranslate(double tx, double ty, double tz, MATRIX4_t* m) {
  double* e = m->m;
  // Equals multiplying Mat4Translation onto the left of m. Only row 3 is written and only rows 0
  // to 2 feed it, so no copy is needed. If m scales x by 2, tx = 3 adds 6 to e[12].
  for (int c = 0; c < 4; ++c) e[12 + c] += tx * e[c] + ty * e[4 + c] + tz * e[8 + c];
}

// Multiplies v as a row vector and does not divide by the fourth component. The local result lets
// out be the same array as v.
void Mat4TransformHomogeneous(const MATRIX4_t* m, const double v[4], double out[4]) {
  double result[4];
  for (int c = 0; c < 4; ++c) {
    result[c] = v[0] * m->m[c] + v[1] * m->m[4 + c] + v[2] * m->m[8 + c] + v[3] * m->m[12 + c];
  }
  std::memcpy(out, result, sizeof(result));
}

// Takes dot products with the rows of m, where Mat4TransformHomogeneous uses the columns. A matrix
// from Mat4Rotation(0, 0, 1, 90) therefore turns (1, 0, 0) into (0, -1, 0) here. The last column
// is ignored.
int32_t Mat4TransformPoint(const MATRIX4_t* m, POINT3_t* p) {
  const double* e = m->m;
  const double x = p->x, y = p->y, z = p->z;
  p->x = x * e[0] + y * e[1] + z * e[2] + e[12];
  p->y = x * e[4] + y * e[5] + z * e[6] + e[13];
  p->z = x * e[8] + y * e[9] + z * e[10] + e[14];
  return 0;
}

// Leaves the translation out, so a direction or difference of points is not shifted.
int32_t Mat4TransformVector(const MATRIX4_t* m, POINT3_t* v) {
  const double* e = m->m;
  const double x = v->x, y = v->y, z = v->z;
  v->x = x * e[0] + y * e[1] + z * e[2];
  v->y = x * e[4] + y * e[5] + z * e[6];
  v->z = x * e[8] + y * e[9] + z * e[10];
  return 0;
}

// A zero determinant leaves out as it was; Mat4InvertChecked does the same but reports it by
// returning 0.
void Mat4Invert(const MATRIX4_t* m, MATRIX4_t* out) { InvertByAdjugate(*m, out); }

int32_t Mat4InvertChecked(const MATRIX4_t* m, MATRIX4_t* out) { return InvertByAdjugate(*m, out) ? 1 : 0; }

void Mat3GetRows(const MATRIX3_t* m, POINT3_t* r0, POINT3_t* r1, POINT3_t* r2) {
  if (!m) return;
  *r0 = POINT3_t{m->m[0], m->m[1], m->m[2]};
  *r1 = POINT3_t{m->m[3], m->m[4], m->m[5]};
  *r2 = POINT3_t{m->m[6], m->m[7], m->m[8]};
}

void Mat3TransposeInPlace(MATRIX3_t* m) {
  std::swap(m->m[1], m->m[3]);
  std::swap(m->m[2], m->m[6]);
  std::swap(m->m[5], m->m[7]);
}

void Mat3Multiply(const MATRIX3_t* a, const MATRIX3_t* b, MATRIX3_t* out) {
  // Working on copies allows out to be a, b or both.
  const MATRIX3_t x = *a, y = *b;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      out->m[3 * r + c] = x.m[3 * r] * y.m[c] + x.m[3 * r + 1] * y.m[3 + c] + x.m[3 * r + 2] * y.m[6 + c];
    }
  }
}

// For a rotation the transpose is the inverse, so this gives b relative to a without a division.
void Mat3MultiplyTransposeA(const MATRIX3_t* a, const MATRIX3_t* b, MATRIX3_t* out) {
  MATRIX3_t transposed = *a;
  Mat3TransposeInPlace(&transposed);
  Mat3Multiply(&transposed, b, out);
}

void Mat3MultiplyTransposeB(const MATRIX3_t* a, const MATRIX3_t* b, MATRIX3_t* out) {
  MATRIX3_t transposed = *b;
  Mat3TransposeInPlace(&transposed);
  Mat3Multiply(a, &transposed, out);
}

// The axis must already have unit length, as it is not normalised here; otherwise the result also
// distorts. Lines up with Mat3Apply: c = 0, s = 1 about +Z takes (1, 0, 0) to (0, 1, 0).
void Mat3RotationCosSin(double c, double s, const POINT3_t* axis, MATRIX3_t* m) {
  const double x = axis->x, y = axis->y, z = axis->z, t = 1.0 - c;
  *m = MATRIX3_t{{x * x * t + c, x * y * t - s * z, x * z * t + s * y, x * y * t + s * z, y * y * t + c,
                  y * z * t - s * x, x * z * t - s * y, y * z * t + s * x, z * z * t + c}};
}

int32_t Mat3FromXAxis(const POINT3_t* v, MATRIX3_t* m) {
  POINT3_t xAxis;
  if (!UnitOfAxis(*v, &xAxis)) return ERR_DEGENERATE;
  const POINT3_t yAxis = PerpendicularHelper(xAxis);
  Mat3SetRows(xAxis, yAxis, MathCross(xAxis, yAxis), m);
  return 0;
}

// The y axis is z cross x, which keeps the frame right-handed. For v = (0, 0, 1) the helper is (1,
// 0, 0) and the frame is the identity.
int32_t Mat3FromZAxis(const POINT3_t* v, MATRIX3_t* m) {
  POINT3_t zAxis;
  if (!UnitOfAxis(*v, &zAxis)) return ERR_DEGENERATE;
  const POINT3_t xAxis = PerpendicularHelper(zAxis);
  Mat3SetRows(xAxis, MathCross(zAxis, xAxis), zAxis, m);
  return 0;
}

int32_t Mat3FromXYAxes(const POINT3_t* x, const POINT3_t* y, MATRIX3_t* m) {
  POINT3_t xAxis, yAxis;
  if (!UnitOfAxis(*x, &xAxis) || !UnitOfAxis(*y, &yAxis)) return ERR_DEGENERATE;
  // The axes may be off the right angle by a cosine of up to 1e-6 and are stored as given, not
  // straightened. The negated test also rejects a NaN product.
  if (!(std::fabs(MathDot(xAxis, yAxis)) <= MATH_SHORTEST)) return ERR_DEGENERATE;
  Mat3SetRows(xAxis, yAxis, MathCross(xAxis, yAxis), m);
  return 0;
}

int32_t Mat3FromXZAxes(const POINT3_t* x, const POINT3_t* z, MATRIX3_t* m) {
  POINT3_t xAxis, zAxis;
  if (!UnitOfAxis(*x, &xAxis) || !UnitOfAxis(*z, &zAxis)) return ERR_DEGENERATE;
  if (!(std::fabs(MathDot(xAxis, zAxis)) <= MATH_SHORTEST)) return ERR_DEGENERATE;
  Mat3SetRows(xAxis, MathCross(zAxis, xAxis), zAxis, m);
  return 0;
}

// The third axis is taken from the caller, not from a cross product, so the frame keeps the
// handedness of the three inputs.
int32_t Mat3FromThreeAxes(const POINT3_t* x, const POINT3_t* y, const POINT3_t* z, MATRIX3_t* m) {
  POINT3_t xAxis, yAxis, zAxis;
  if (!UnitOfAxis(*x, &xAxis) || !UnitOfAxis(*y, &yAxis) || !UnitOfAxis(*z, &zAxis)) {
    return ERR_DEGENERATE;
  }
  // Signed products: callers rely on a negative product passing.
  if (MathDot(xAxis, yAxis) > MATH_SHORTEST || MathDot(zAxis, yAxis) > MATH_SHORTEST ||
      MathDot(zAxis, xAxis) > MATH_SHORTEST) {
    return ERR_NOT_PERPENDICULAR;
  }
  Mat3SetRows(xAxis, yAxis, zAxis, m);
  return 0;
}

// Moves the line to the origin, turns, and moves back. lineDir must be a unit vector. Turning (2,
// 0, 0) by pi/2 about the +Z line through (1, 0, 0) turns the difference (1, 0, 0) into (0, 1, 0)
// and gives (1, 1, 0).
void MathRotatePointAboutLine(const POINT3_t* p, const POINT3_t* linePoint, const POINT3_t* lineDir, double angle,
                              POINT3_t* out) {
  MATRIX3_t rotation;
  Mat3RotationCosSin(std::cos(angle), std::sin(angle), lineDir, &rotation);
  *out = MathAdd(*linePoint, Mat3Apply(rotation, MathSub(*p, *linePoint)));
}

void MathRotatePointAboutAxis(const POINT3_t* p, const POINT3_t* axisDir, double angle, POINT3_t* out) {
  const POINT3_t origin{0, 0, 0};
  MathRotatePointAboutLine(p, &origin, axisDir, angle, out);
}

int32_t MathRotateDirectionAboutLine(const POINT3_t* d, const POINT3_t* linePoint, const POINT3_t* lineDir,
                                     double angle, POINT3_t* out) {
  const POINT3_t origin{0, 0, 0};
  POINT3_t turnedOrigin, turnedTip;
  // Turning both ends of d and subtracting cancels the shift caused by linePoint, leaving only the
  // change of direction.
  MathRotatePointAboutLine(&origin, linePoint, lineDir, angle, &turnedOrigin);
  MathRotatePointAboutLine(d, linePoint, lineDir, angle, &turnedTip);
  *out = MathSub(turnedTip, turnedOrigin);
  // out already holds the difference at this point, so on -3 it keeps that near-zero vector.
  return MathNormalize(out);
}

int32_t MathRotateVectorAboutAxis(const POINT3_t* v, const POINT3_t* axis, double angle, POINT3_t* out) {
  MATRIX3_t rotation;
  Mat3RotationCosSin(std::cos(angle), std::sin(angle), axis, &rotation);
  *out = Mat3Apply(rotation, *v);
  return 0;
}

// For vectors in the XY plane: v.z is not used and the result's z is 0. axisZ is 1 or -1 for a
// unit axis, and -1 reverses the turn, so pi/2 then takes (1, 0, 0) to (0, -1, 0).
POINT3_t MathRotateVectorAboutZ(const POINT3_t& v, double axisZ, double angle) {
  const double c = std::cos(angle), s = std::sin(angle), t = 1.0 - c;
  // The entries of Mat3RotationCosSin with the axis's x and y zero, each sum
  // of Mat3Apply kept with its zero terms: they decide the sign of a zero
  // result. The third row gives +0 for v's z +0.
  const double m0 = 0.0 * t + c, m1 = 0.0 * t - s * axisZ, m2 = 0.0 * axisZ * t + s * 0.0;
  const double m3 = 0.0 * t + s * axisZ, m4 = 0.0 * t + c, m5 = 0.0 * axisZ * t - s * 0.0;
  return POINT3_t{m0 * v.x + m1 * v.y + m2 * v.z, m3 * v.x + m4 * v.y + m5 * v.z, 0.0};
}

int32_t MathBisectorDirection(const POINT3_t* u, const POINT3_t* v, POINT3_t* out) {
  POINT3_t uUnit = *u, vUnit = *v;
  if (const int32_t status = MathNormalize(&uUnit); status < 0) return status;
  if (const int32_t status = MathNormalize(&vUnit); status < 0) return status;
  // Parallel or opposite directions have no plane to bisect in: the frame
  // below cannot be built, and the caller gets -3 with out untouched.
  const POINT3_t normal = MathCross(uUnit, vUnit);
  MATRIX3_t frame;
  // The length of normal is the sine of the angle between the directions, so the axis length limit
  // also decides what counts as parallel.
  if (Mat3FromXZAxes(&uUnit, &normal, &frame) < 0) return ERR_DEGENERATE;
  // In the frame u lies on the x axis, and v has a positive y because normal is u cross v. The
  // angle is thus below pi and its half falls inside the smaller sector. For u = (1, 0, 0) and v =
  // (0, 1, 0) it is pi/2, and out becomes about (0.707, 0.707, 0).
  const POINT3_t uLocal = Mat3Apply(frame, uUnit);
  const POINT3_t vLocal = Mat3Apply(frame, vUnit);
  const POINT3_t zAxis{0, 0, 1};
  double angle = 0.0;
  if (const int32_t status = MathAngleBetweenVectors(&uLocal, &vLocal, &zAxis, &angle); status < 0) {
    return status;
  }
  POINT3_t halfway;
  MathRotateVectorAboutAxis(&uLocal, &zAxis, angle * 0.5, &halfway);
  *out = Mat3ApplyTransposed(frame, halfway);
  return 0;
}
