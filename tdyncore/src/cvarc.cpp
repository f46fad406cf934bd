#include "cvarc.h"

#include <cmath>

#include "error.h"
#include "mathutil.h"

namespace {

// Two angles match when they differ by tol or less, or when one lies at 0
// and the other at 2*pi (each within tol).
bool AnglesMatch(double a, double b, double tol) {
  if (std::fabs(a - b) <= tol) return true;
  const bool aAtZero = std::fabs(a) <= tol, bAtZero = std::fabs(b) <= tol;
  const bool aAtFull = std::fabs(a - MATH_TWO_PI) <= tol, bAtFull = std::fabs(b - MATH_TWO_PI) <= tol;
  return (aAtZero && bAtFull) || (aAtFull && bAtZero);
}

}  // namespace

int32_t CvArcParamOfAngle(double startAngle, double endAngle, double angle, double* t) {
  double tolerance = 0.0;
  ERR_PASS(MathGetTolerance(TOL_ANGLE, &tolerance));
  if (std::fabs(startAngle - endAngle) <= tolerance) ERR_RETURN(ERR_DEGENERATE);
  if (AnglesMatch(angle, startAngle, tolerance)) {
    *t = 0.0;
  } else if (AnglesMatch(angle, endAngle, tolerance)) {
    *t = 1.0;
  } else if (startAngle < endAngle) {
    *t = (angle - startAngle) / (endAngle - startAngle);
  } else {
    double sweep = endAngle + MATH_TWO_PI - startAngle;
    if (std::fabs(sweep) <= tolerance) sweep = MATH_TWO_PI;
    *t = angle < endAngle ? (MATH_TWO_PI - startAngle + angle) / sweep : (angle - startAngle) / sweep;
  }
  return 0;
}
