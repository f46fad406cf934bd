// 3x3 and 4x4 matrices of doubles and the rotations built on them.
//
// MATRIX4_t is row-major with the translation in the last row: the builders
// produce p' = p * M for row vectors (x, y, z, 1), which is the layout OpenGL
// takes unchanged. Mat4TransformPoint applies the upper 3x3 block by rows
// (the transpose of that convention); callers depend on it, so a matrix from
// Mat4Rotation turns points the opposite way there.
#pragma once

#include <cstdint>

#include "mathutil.h"

struct MATRIX4_t {
  double m[16];  // element (row r, column c) at 4r + c
};

struct MATRIX3_t {
  double m[9];  // element (row r, column c) at 3r + c; rows hold the X, Y, Z axes
};

// Builders and accessors of 4x4 matrices.
void Mat4Identity(MATRIX4_t* m);
// Copies src to dst; the two may overlap.
void Mat4Copy(const MATRIX4_t* src, MATRIX4_t* dst);
void Mat4Scale(double sx, double sy, double sz, MATRIX4_t* m);
void Mat4Translation(double tx, double ty, double tz, MATRIX4_t* m);
// Rotation about the axis (ax, ay, az) through the origin, p * m turning p
// right-handed by angleDeg. A pure axis needs only a non-zero component; any
// other axis of length 1e-6 or less leaves the identity.
void Mat4Rotation(double ax, double ay, double az, double angleDeg, MATRIX4_t* m);
void Mat4FromMat3AndOffset(const MATRIX3_t* rot, const POINT3_t* offset, MATRIX4_t* m);
void Mat4ToMat3AndOffset(const MATRIX4_t* m, MATRIX3_t* rot, POINT3_t* offset);
// Rows 3, 1 and 2 as points; nothing when either pointer is null.
void Mat4GetTranslation(const MATRIX4_t* m, POINT3_t* p);
void Mat4GetRow1(const MATRIX4_t* m, POINT3_t* p);
void Mat4GetRow2(const MATRIX4_t* m, POINT3_t* p);
// out must be a different matrix from m.
void Mat4Transpose(const MATRIX4_t* m, MATRIX4_t* out);
// 1 when every element lies within 1e-14 of the identity's, else 0.
int32_t Mat4IsIdentity(const MATRIX4_t* m);

// out = b * a: with row vectors b acts first, then a. out may be a, not b.
void Mat4Multiply(const MATRIX4_t* a, const MATRIX4_t* b, MATRIX4_t* out);
// out = a * b; out must differ from both inputs.
void Mat4MultiplyAB(const MATRIX4_t* a, const MATRIX4_t* b, MATRIX4_t* out);
// m becomes R * m, S * m or T * m: the new part acts before the old transform.
void Mat4PreRotate(double ax, double ay, double az, double angleDeg, MATRIX4_t* m);
void Mat4PreScale(double sx, double sy, double sz, MATRIX4_t* m);
void Mat4PreTranslate(double tx, double ty, double tz, MATRIX4_t* m);
// out = v * m for four doubles (x, y, z, w); out may be v.
void Mat4TransformHomogeneous(const MATRIX4_t* m, const double v[4], double out[4]);
// In place: x' = x m0 + y m1 + z m2 + m12 and so on by rows; returns 0.
int32_t Mat4TransformPoint(const MATRIX4_t* m, POINT3_t* p);
// The same without the translation; returns 0.
int32_t Mat4TransformVector(const MATRIX4_t* m, POINT3_t* v);
// Inverse by the adjugate; out (which may be m) is untouched when the
// determinant is exactly 0. The checked form returns 1 when inverted, else 0.
void Mat4Invert(const MATRIX4_t* m, MATRIX4_t* out);
int32_t Mat4InvertChecked(const MATRIX4_t* m, MATRIX4_t* out);

// 3x3 operations; the products read all inputs first, so out may be either.
void Mat3GetRows(const MATRIX3_t* m, POINT3_t* r0, POINT3_t* r1, POINT3_t* r2);
void Mat3TransposeInPlace(MATRIX3_t* m);
void Mat3Multiply(const MATRIX3_t* a, const MATRIX3_t* b, MATRIX3_t* out);
void Mat3MultiplyTransposeA(const MATRIX3_t* a, const MATRIX3_t* b, MATRIX3_t* out);
void Mat3MultiplyTransposeB(const MATRIX3_t* a, const MATRIX3_t* b, MATRIX3_t* out);
// Rotation about a unit axis for column vectors: m * v turns v right-handed
// by the angle whose cosine and sine are c and s.
void Mat3RotationCosSin(double c, double s, const POINT3_t* axis, MATRIX3_t* m);
// m * v for a column vector v.
POINT3_t Mat3Apply(const MATRIX3_t& m, const POINT3_t& v);
// Orthonormal right-handed rows with X (or Z) along v; -3 when |v| <= 1e-6.
[[nodiscard]] int32_t Mat3FromXAxis(const POINT3_t* v, MATRIX3_t* m);
[[nodiscard]] int32_t Mat3FromZAxis(const POINT3_t* v, MATRIX3_t* m);
// Rows x^, y^, x^ x y^; -3 when a vector is 1e-6 long or less or |x^.y^| > 1e-6.
[[nodiscard]] int32_t Mat3FromXYAxes(const POINT3_t* x, const POINT3_t* y, MATRIX3_t* m);
// Rows x^, z^ x x^, z^; -3 as for Mat3FromXYAxes.
[[nodiscard]] int32_t Mat3FromXZAxes(const POINT3_t* x, const POINT3_t* z, MATRIX3_t* m);
// Rows x^, y^, z^; -3 for a short vector, -4 when a signed dot product of
// two of them exceeds 1e-6 (a negative one passes).
[[nodiscard]] int32_t Mat3FromThreeAxes(const POINT3_t* x, const POINT3_t* y, const POINT3_t* z, MATRIX3_t* m);

// Rotations (radians, right-handed about a unit direction); out may be the input.
void MathRotatePointAboutLine(const POINT3_t* p, const POINT3_t* linePoint, const POINT3_t* lineDir, double angle,
                              POINT3_t* out);
void MathRotatePointAboutAxis(const POINT3_t* p, const POINT3_t* axisDir, double angle, POINT3_t* out);
// Turns the direction d about the line and normalises it; the status of
// MathNormalize (-3 for a zero result).
int32_t MathRotateDirectionAboutLine(const POINT3_t* d, const POINT3_t* linePoint, const POINT3_t* lineDir,
                                     double angle, POINT3_t* out);
// Returns 0.
int32_t MathRotateVectorAboutAxis(const POINT3_t* v, const POINT3_t* axis, double angle, POINT3_t* out);
// MathRotateVectorAboutAxis, bit for bit, of a finite v with z +0 about (0, 0, axisZ),
// axisZ 1 or -1; the result's z (+0) is left out of the work.
POINT3_t MathRotateVectorAboutZ(const POINT3_t& v, double axisZ, double angle);
// The unit vector halfway between the directions of u and v; -3 with out
// untouched when either is a zero vector or the two are parallel or opposite.
[[nodiscard]] int32_t MathBisectorDirection(const POINT3_t* u, const POINT3_t* v, POINT3_t* out);
