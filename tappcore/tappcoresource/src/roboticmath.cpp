/*
 * Builds and combines the 4x4 matrices of a kinematic chain's joints. A joint value reaches a link
 * through the virtual SetJointValue, which rotary links pass on to SetAngle; the overrides write
 * at most the elements of m that depend on the joint. The free functions leave their operands
 * alone and return new plain matrices, so a product of links is not itself a link.
 */
#include "roboticmath.h"

#include <cmath>

namespace RoboticMath {

namespace {

template <typename Combine>
std::unique_ptr<CDHMatrix> Elementwise(const CDHMatrix& a, const CDHMatrix& b, Combine combine) {
  auto result = std::make_unique<CDHMatrix>();
  for (int i = 0; i < 16; ++i) result->m[i] = combine(a.m[i], b.m[i]);
  return result;
}

}  // namespace

void CDHVector::Set(double xValue, double yValue, double zValue) {
  x = xValue;
  y = yValue;
  z = zValue;
}

void CDHVector::Scale(double factor) {
  x *= factor;
  y *= factor;
  z *= factor;
}

double CDHVector::Normalize() {
  const double length = std::sqrt(x * x + y * y + z * z);
  // A zero vector would otherwise divide 0 by 0 and become NaN; the returned length tells the
  // caller whether it was divided.
  if (length >= 1e-10) {
    x /= length;
    y /= length;
    z /= length;
  }
  return length;
}

CDHMatrix::CDHMatrix() {
  // The diagonal sits at 0, 5, 10 and 15 in row-major order.
  for (int i = 0; i < 16; ++i) m[i] = i % 5 == 0 ? 1.0 : 0.0;
}

void CDHMatrix::SetJointValue(double /*value*/) {}

std::unique_ptr<CDHMatrix> CDHMatrixMultiply(const CDHMatrix& a, const CDHMatrix& b) {
  auto result = std::make_unique<CDHMatrix>();
  for (int row = 0; row < 4; ++row) {
    for (int column = 0; column < 4; ++column) {
      double sum = 0.0;
      for (int k = 0; k < 4; ++k) sum += a.m[row * 4 + k] * b.m[k * 4 + column];
      result->m[row * 4 + column] = sum;
    }
  }
  return result;
}

std::unique_ptr<CDHMatrix> CDHMatrixScale(const CDHMatrix& a, double factor) {
  return Elementwise(a, a, [factor](double value, double) { return value * factor; });
}

std::unique_ptr<CDHMatrix> CDHMatrixSubtract(const CDHMatrix& a, const CDHMatrix& b) {
  return Elementwise(a, b, [](double x, double y) { return x - y; });
}

std::unique_ptr<CDHMatrix> CDHMatrixAdd(const CDHMatrix& a, const CDHMatrix& b) {
  return Elementwise(a, b, [](double x, double y) { return x + y; });
}

CPrismaticLink::~CPrismaticLink() { delete directionVector; }

void CPrismaticLink::SetDirectionVector(CDHVector* direction) {
  // Handing back the vector already held must not delete it, or the link would keep a dangling
  // pointer.
  if (direction == directionVector) return;
  delete directionVector;
  directionVector = direction;
}

void CPrismaticLink::SetJointValue(double value) {
  if (directionVector == nullptr) return;
  directionVector->Scale(value);
  m[3] = directionVector->x;
  m[7] = directionVector->y;
  m[11] = directionVector->z;
}

void CRotaryLink::SetAngle(double angleDegrees) { jointValue = angleDegrees; }

namespace {

// The turn's cosine into two elements and its sine into a pair, + and -; the
// sine is negated for a reversed link.
void SetTurn(CRotaryLink* link, double angleDegrees, int cosine1, int cosine2, int plusSine, int minusSine) {
  const double t = angleDegrees * LINK_DEGREES_TO_RADIANS;
  const double c = std::cos(t);
  const double s = link->reversed ? -std::sin(t) : std::sin(t);
  link->jointValue = angleDegrees;
  // Only these four elements change, so a translation set in 3, 7 and 11 survives every turn.
  link->m[cosine1] = c;
  link->m[cosine2] = c;
  link->m[plusSine] = s;
  link->m[minusSine] = -s;
}

}  // namespace

void CXRotaryLink::SetAngle(double angleDegrees) { SetTurn(this, angleDegrees, 5, 10, 9, 6); }

// Plus sine lies above the diagonal, unlike for X and Z: 90 degrees about Y takes Z to X, so m[2]
// is about 1 and m[8] about -1.
void CYRotaryLink::SetAngle(double angleDegrees) { SetTurn(this, angleDegrees, 0, 10, 2, 8); }

void CZRotaryLink::SetAngle(double angleDegrees) { SetTurn(this, angleDegrees, 0, 5, 4, 1); }

}  // namespace RoboticMath
