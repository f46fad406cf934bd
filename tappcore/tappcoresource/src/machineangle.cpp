#include "machineangle.h"

#include <cmath>

#include "error.h"
#include "matrix.h"

namespace {

constexpr double HALF_PI = MATH_PI / 2.0;
constexpr double THREE_HALF_PI = 1.5 * MATH_PI;
constexpr double SNAP_TOLERANCE = 1e-6;
constexpr double RANGE_SLACK = 1e-6;
// At or below this a reference angle means "none" to MachineAlignAngle.
constexpr double NO_REFERENCE_BELOW = -3.4e38;
// Stepping by 2pi is exact enough and quick only for angles a few turns out;
// beyond this many radians an angle is first reduced with fmod, and far
// enough out a step of 2pi no longer changes it at all.
constexpr double STEP_LOOP_BOUND = 1024.0 * MATH_TWO_PI;

bool Within(double a, double value, double tolerance) { return std::fabs(a - value) <= tolerance; }

// Snaps a to value when it lies within 1e-6 of it.
void SnapTo(double value, double* a) {
  if (Within(*a, value, SNAP_TOLERANCE)) *a = value;
}

// Steps by whole turns until the angle lies in [-limit, limit] (modes 3 and 4).
void StepIntoSymmetric(double limit, double* angle) {
  double a = *angle;
  if (a > limit) {
    if (a > STEP_LOOP_BOUND) a = std::fmod(a, MATH_TWO_PI);
    while (a > limit) a -= MATH_TWO_PI;
  } else if (a < -limit) {
    if (a < -STEP_LOOP_BOUND) a = std::fmod(a, MATH_TWO_PI);
    while (a < -limit) a += MATH_TWO_PI;
  }
  *angle = a;
}

// The first value a + k*2pi (k >= 1) above lo; accepted when also below hi.
// A value landing exactly on a limit is passed over.
int32_t SearchUpward(double lo, double hi, double* angle) {
  double a = *angle;
  if (lo - a > STEP_LOOP_BOUND) {
    a = lo + (MATH_TWO_PI - std::fmod(lo - a, MATH_TWO_PI));
    if (!(a > lo)) a += MATH_TWO_PI;
    if (!(a < hi)) return 1;
    *angle = a;
    return 0;
  }
  for (;;) {
    a += MATH_TWO_PI;
    if (a > hi) return 1;
    if (a > lo && a < hi) {
      *angle = a;
      return 0;
    }
  }
}

int32_t SearchDownward(double lo, double hi, double* angle) {
  double a = *angle;
  if (a - hi > STEP_LOOP_BOUND) {
    a = hi - (MATH_TWO_PI - std::fmod(a - hi, MATH_TWO_PI));
    if (!(a < hi)) a -= MATH_TWO_PI;
    if (!(a > lo)) return 1;
    *angle = a;
    return 0;
  }
  for (;;) {
    a -= MATH_TWO_PI;
    if (a < lo) return 1;
    if (a > lo && a < hi) {
      *angle = a;
      return 0;
    }
  }
}

int32_t NormalizeIntoRange(double minDegrees, double maxDegrees, double* angle) {
  const double lo = minDegrees * MATH_PI / 180.0;
  const double hi = maxDegrees * MATH_PI / 180.0;
  if (*angle >= lo && *angle <= hi) return 0;
  // No search can end at a limit that is not a number or not finite.
  if (!std::isfinite(lo) || !std::isfinite(hi)) {
    ErrorReport(ERR_BAD_ARGUMENT, __FILE__, __LINE__);
    return 1;
  }
  return *angle < lo ? SearchUpward(lo, hi, angle) : SearchDownward(lo, hi, angle);
}

void WrapOne(int32_t mode, double* angle) {
  if (mode == ANGLE_MODE_FREE) return;
  MachineSnapAngle(mode == ANGLE_MODE_180 || mode == ANGLE_MODE_270 ? 0 : 1, angle);
}

// Local copies with 0 and 2pi taken as one position, so that crossing the
// wrap point counts as the short turn.
void FixWrap(double* prev, double* next) {
  if (std::fabs(*prev) <= MATH_ZERO && *next > MATH_PI) {
    *prev = MATH_TWO_PI;
  } else if (std::fabs(*next) <= MATH_ZERO && *prev > MATH_PI) {
    *next = MATH_TWO_PI;
  }
  if (Within(*prev, MATH_TWO_PI, MATH_ZERO) && *next < MATH_PI) {
    *prev = 0.0;
  } else if (Within(*next, MATH_TWO_PI, MATH_ZERO) && *prev < MATH_PI) {
    *next = 0.0;
  }
}

int32_t Direction(double prev, double next) {
  if (Within(prev, next, 1e-6)) return 0;
  return prev > next ? -1 : 1;
}

}  // namespace

void MachineSnapAngle(int32_t positive, double* angle) {
  double a = *angle;
  if (a > MATH_TWO_PI) a -= MATH_TWO_PI;
  if (std::fabs(a) < SNAP_TOLERANCE) a = 0.0;
  if (Within(a, MATH_TWO_PI, SNAP_TOLERANCE)) a = 0.0;
  if (Within(a, -MATH_TWO_PI, SNAP_TOLERANCE)) a = 0.0;
  SnapTo(MATH_PI, &a);
  SnapTo(-MATH_PI, &a);
  SnapTo(HALF_PI, &a);
  SnapTo(-HALF_PI, &a);
  if (positive != 0) {
    if (a < -MATH_ZERO) a += MATH_TWO_PI;
    if (Within(a, MATH_TWO_PI, MATH_ZERO)) a = 0.0;
  } else if (a > MATH_PI) {
    a -= MATH_TWO_PI;
    if (Within(a, MATH_TWO_PI, MATH_ZERO)) a = 0.0;
  } else if (a < -MATH_PI) {
    a += MATH_TWO_PI;
  }
  *angle = a;
}

void MachineWrapAngle(double* angle) {
  if (!std::isfinite(*angle)) {
    ErrorReport(ERR_BAD_ARGUMENT, __FILE__, __LINE__);
    return;
  }
  *angle = MathNormalizeAngle(*angle);
}

void MachineMirrorAngle(double* angle) {
  *angle = MATH_TWO_PI - *angle;
  if (Within(std::fabs(*angle), MATH_TWO_PI, 1e-12)) *angle = 0.0;
}

int32_t MachineNormalizeAngle(int32_t mode, double minDegrees, double maxDegrees, double* angle) {
  if (mode < ANGLE_MODE_0_360 || mode > ANGLE_MODE_RANGE) return 0;
  double a = *angle;
  if (!std::isfinite(a)) {
    ErrorReport(ERR_BAD_ARGUMENT, __FILE__, __LINE__);
    return mode == ANGLE_MODE_RANGE ? 1 : 0;
  }
  switch (mode) {
    case ANGLE_MODE_0_360:
      if (a > MATH_TWO_PI + MATH_ZERO || a < -MATH_ZERO) MachineSnapAngle(1, &a);
      break;
    case ANGLE_MODE_180:
      if (a > MATH_PI + MATH_ZERO || a < -(MATH_PI + MATH_ZERO)) MachineSnapAngle(0, &a);
      break;
    case ANGLE_MODE_270: StepIntoSymmetric(THREE_HALF_PI, &a); break;
    case ANGLE_MODE_360: StepIntoSymmetric(MATH_TWO_PI, &a); break;
    default: return NormalizeIntoRange(minDegrees, maxDegrees, angle);
  }
  *angle = a;
  return 0;
}

int32_t MachineIsAngleInRange(int32_t mode, double minDegrees, double maxDegrees, double angle) {
  double lo = 0.0;
  double hi = 0.0;
  switch (mode) {
    case ANGLE_MODE_0_360:
      lo = 0.0;
      hi = MATH_TWO_PI;
      break;
    case ANGLE_MODE_180:
      lo = -MATH_PI;
      hi = MATH_PI;
      break;
    case ANGLE_MODE_270:
      lo = -THREE_HALF_PI;
      hi = THREE_HALF_PI;
      break;
    case ANGLE_MODE_360:
      lo = -MATH_TWO_PI;
      hi = MATH_TWO_PI;
      break;
    case ANGLE_MODE_RANGE:
      lo = minDegrees * MATH_PI / 180.0;
      hi = maxDegrees * MATH_PI / 180.0;
      break;
    default: return 1;
  }
  if (angle > hi + RANGE_SLACK || angle < lo - RANGE_SLACK) return 0;
  return 1;
}

void MachineAlignAngle(double reference, double* angle) {
  if (reference <= NO_REFERENCE_BELOW) {
    MachineWrapAngle(angle);
    return;
  }
  double wrappedReference = reference;
  double wrappedAngle = *angle;
  MachineWrapAngle(&wrappedReference);
  MachineWrapAngle(&wrappedAngle);
  const POINT3_t u{std::cos(wrappedReference), std::sin(wrappedReference), 0.0};
  const POINT3_t v{std::cos(wrappedAngle), std::sin(wrappedAngle), 0.0};
  const POINT3_t cross = MathCross(u, v);
  const double crossLength = MathLength(cross);
  if (crossLength <= MATH_ZERO) {
    // Same or opposite direction: only the same one continues the reference.
    if (MathDot(u, v) > 0.001) *angle = reference;
    return;
  }
  const POINT3_t normal = MathScale(cross, 1.0 / crossLength);
  double turn = 0.0;
  (void)MathAngleBetweenVectors(&u, &v, &normal, &turn);  // parallel vectors were handled above
  if (turn >= HALF_PI) {
    MachineWrapAngle(angle);
  } else {
    *angle = normal.z < -0.5 ? reference - turn : reference + turn;
  }
}

void MachineUnwindAngle(double reference, double* angle) {
  if (reference == MACHINE_NO_ANGLE) return;
  const double a = *angle;
  const POINT3_t u{std::cos(reference), std::sin(reference), 0.0};
  const POINT3_t v{std::cos(a), std::sin(a), 0.0};
  const double sine = std::sin(a) * std::cos(reference) - std::cos(a) * std::sin(reference);
  if (std::fabs(sine) <= MATH_ZERO) {
    // Half a turn apart there is no shorter way: the angle stays as it is.
    if (std::cos(a) * std::cos(reference) + std::sin(a) * std::sin(reference) > 0.001) {
      *angle = reference;
    }
    return;
  }
  double turn = 0.0;
  if (sine < 0.0) {
    const POINT3_t down{0, 0, -1};
    (void)MathAngleBetweenVectors(&u, &v, &down, &turn);  // a vector too short to measure turns by 0
    *angle = reference - turn;
  } else {
    const POINT3_t up{0, 0, 1};
    (void)MathAngleBetweenVectors(&u, &v, &up, &turn);
    *angle = reference + turn;
  }
}

void MachineWrapSolutions(const MACHINE_t* machine, double axis1[2], double axis2[2]) {
  for (int32_t i = 0; i < 2; ++i) {
    WrapOne(machine->angleMode1, &axis1[i]);
    WrapOne(machine->angleMode2, &axis2[i]);
  }
}

void MachineCompareAngles(const MACHINE_t* machine, double prev1, double prev2, double next1, double next2,
                          int32_t* direction1, int32_t* direction2) {
  FixWrap(&prev1, &next1);
  *direction1 = Direction(prev1, next1);
  *direction2 = Direction(prev2, next2);
}

int32_t MachineIsTiltBeyondLimit(int32_t configuration, double nutationDegrees, const POINT3_t* toolAxis) {
  if (configuration != ROTARY_HEAD_HEAD || !(std::fabs(nutationDegrees) > MATH_ZERO)) return 0;
  // The most tilted downward tool direction the nutating head reaches.
  const POINT3_t yAxis{0, 1, 0};
  const POINT3_t down{0, 0, -1};
  POINT3_t farthest;
  MathRotateVectorAboutAxis(&down, &yAxis, 2.0 * (90.0 - nutationDegrees) * MATH_PI / 180.0, &farthest);
  return -toolAxis->z > farthest.z + 1e-6 ? 1 : 0;
}
