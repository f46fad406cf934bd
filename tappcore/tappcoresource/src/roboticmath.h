// Link matrices of a kinematic chain in the Denavit-Hartenberg manner: one
// 4x4 matrix per joint, updated from the joint value (a length for a
// prismatic joint, an angle in degrees for a rotary one).
//
// CDHMatrix::m is row-major for column vectors: rotation in the upper 3x3,
// translation in elements 3, 7 and 11, the transpose of the MATRIX4_t layout.
#pragma once

#include <memory>

namespace RoboticMath {

// Degrees to radians as the rotary links convert them (not exactly pi/180).
inline constexpr double LINK_DEGREES_TO_RADIANS = 0.01745329;

class CDHVector {
 public:
  CDHVector() = default;
  CDHVector(double xValue, double yValue, double zValue) : x(xValue), y(yValue), z(zValue) {}

  void Set(double xValue, double yValue, double zValue);
  void SetX(double value) { x = value; }
  void SetY(double value) { y = value; }
  void SetZ(double value) { z = value; }
  void Scale(double factor);
  // Divides by the length when it is at least 1e-10 (else leaves the
  // vector); returns the length.
  double Normalize();

  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
};

class CDHMatrix {
 public:
  CDHMatrix();  // the identity
  CDHMatrix(const CDHMatrix& other) = default;
  // Copies the sixteen elements, and nothing else in every link class.
  CDHMatrix& operator=(const CDHMatrix& other) = default;
  // Links are deleted through this base by the axes that own them.
  virtual ~CDHMatrix() = default;

  // Nothing here; the links set their elements from the joint value.
  virtual void SetJointValue(double value);

  double m[16];
};

// New matrices: A B, s A, A - B, A + B.
std::unique_ptr<CDHMatrix> CDHMatrixMultiply(const CDHMatrix& a, const CDHMatrix& b);
std::unique_ptr<CDHMatrix> CDHMatrixScale(const CDHMatrix& a, double factor);
std::unique_ptr<CDHMatrix> CDHMatrixSubtract(const CDHMatrix& a, const CDHMatrix& b);
std::unique_ptr<CDHMatrix> CDHMatrixAdd(const CDHMatrix& a, const CDHMatrix& b);

// A sliding joint along its direction vector (owned).
class CPrismaticLink : public CDHMatrix {
 public:
  CPrismaticLink() = default;
  explicit CPrismaticLink(CDHVector* direction) : directionVector(direction) {}
  // The elements only; the copy starts without a vector.
  CPrismaticLink(const CPrismaticLink& other) : CDHMatrix(other) {}
  CPrismaticLink& operator=(const CPrismaticLink& other) {
    CDHMatrix::operator=(other);
    return *this;
  }
  ~CPrismaticLink() override;

  // Takes the vector over; a vector held before is deleted.
  void SetDirectionVector(CDHVector* direction);
  // Scales the stored vector by the value (again on every call) and makes it
  // the translation; nothing without a vector.
  void SetJointValue(double value) override;

  CDHVector* directionVector = nullptr;
};

// A turning joint about a general direction: it keeps the angle only.
class CRotaryLink : public CDHMatrix {
 public:
  CRotaryLink() = default;
  CRotaryLink(const CRotaryLink& other) = default;
  CRotaryLink& operator=(const CRotaryLink& other) {
    CDHMatrix::operator=(other);
    return *this;
  }

  void SetJointValue(double angleDegrees) override { SetAngle(angleDegrees); }
  virtual void SetAngle(double angleDegrees);

  double jointValue = 0.0;  // the last angle, degrees
  bool reversed = false;    // turns the other way
};

// Turning joints about X, Y and Z: right-handed for column vectors unless reversed.
class CXRotaryLink : public CRotaryLink {
 public:
  void SetAngle(double angleDegrees) override;
};

class CYRotaryLink : public CRotaryLink {
 public:
  void SetAngle(double angleDegrees) override;
};

class CZRotaryLink : public CRotaryLink {
 public:
  void SetAngle(double angleDegrees) override;
};

}  // namespace RoboticMath
