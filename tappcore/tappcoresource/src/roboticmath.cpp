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
  if (length >= 1e-10) {
    x /= length;
    y /= length;
    z /= length;
  }
  return length;
}

CDHMatrix::CDHMatrix() {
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

// Cosine and sine of the link's turn, the sine negated for a reversed link.
void LinkCosSin(const CRotaryLink& link, double angleDegrees, double* c, double* s) {
  const double t = angleDegrees * LINK_DEGREES_TO_RADIANS;
  *c = std::cos(t);
  *s = link.reversed ? -std::sin(t) : std::sin(t);
}

}  // namespace

void CXRotaryLink::SetAngle(double angleDegrees) {
  double c = 0.0, s = 0.0;
  LinkCosSin(*this, angleDegrees, &c, &s);
  jointValue = angleDegrees;
  m[5] = c;
  m[6] = -s;
  m[9] = s;
  m[10] = c;
}

void CYRotaryLink::SetAngle(double angleDegrees) {
  double c = 0.0, s = 0.0;
  LinkCosSin(*this, angleDegrees, &c, &s);
  jointValue = angleDegrees;
  m[0] = c;
  m[2] = s;
  m[8] = -s;
  m[10] = c;
}

void CZRotaryLink::SetAngle(double angleDegrees) {
  double c = 0.0, s = 0.0;
  LinkCosSin(*this, angleDegrees, &c, &s);
  jointValue = angleDegrees;
  m[0] = c;
  m[1] = -s;
  m[4] = s;
  m[5] = c;
}

}  // namespace RoboticMath
