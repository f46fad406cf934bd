/*
 * Places points and frames in the world and takes frames apart into angles. Points go through the
 * axes directly, while FrameCompose turns both frames into 4x4 matrices with the axes as rows,
 * multiplies them and reads the rows back. The six Euler functions differ only in the formula they
 * hand to DecomposeEuler. Apart from FrameRotateAboutLine, which checks the turned axes, the
 * conversions take unit, perpendicular axes for granted.
 */
#include "frame.h"

#include <cmath>

#include "error.h"
#include "matrix.h"
#include "vec3.h"

namespace {

constexpr FRAME_t kIdentityFrame = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

// Both conversions round their results to 8 decimals.
constexpr int kFrameDecimals = 8;

// FrameEqualTol compares the three axes as nine consecutive doubles.
static_assert(sizeof(FRAME_t) == 12 * sizeof(double));

// The axes fill the rows of the matrix, the layout that Mat3GetRows reads back in FrameCompose.
void FrameToMatrix(const FRAME_t& frame, MATRIX4_t* m) {
  const MATRIX3_t axes{{frame.xAxis.x, frame.xAxis.y, frame.xAxis.z, frame.yAxis.x, frame.yAxis.y, frame.yAxis.z,
                        frame.zAxis.x, frame.zAxis.y, frame.zAxis.z}};
  Mat4FromMat3AndOffset(&axes, &frame.origin, m);
}

struct EulerAngles {
  double first, second, third;
};

// Runs formula on the three axes and stores its angles. The formula answers in radians; degrees
// are made only here, after the third angle has used the first. With a null pointer no output is
// written.
template <typename Formula>
void DecomposeEuler(const FRAME_t* frame, double* first, double* second, double* third, int32_t inDegrees,
                    Formula formula) {
  if (!frame || !first || !second || !third) return;
  EulerAngles angles = formula(frame->xAxis, frame->yAxis, frame->zAxis);
  if (inDegrees) {
    angles = {MathRadToDeg(angles.first), MathRadToDeg(angles.second), MathRadToDeg(angles.third)};
  }
  *first = angles.first;
  *second = angles.second;
  *third = angles.third;
}

}  // namespace

int32_t FrameIsIdentity(const FRAME_t* frame) {
  return MathPointsEqual(&frame->origin, &kIdentityFrame.origin) &&
                 MathPointsEqual(&frame->xAxis, &kIdentityFrame.xAxis) &&
                 MathPointsEqual(&frame->yAxis, &kIdentityFrame.yAxis) &&
                 MathPointsEqual(&frame->zAxis, &kIdentityFrame.zAxis)
             ? 1
             : 0;
}

int32_t FrameIsRightHanded(const FRAME_t* frame) {
  // The volume spanned by the axes: a mirrored unit frame gives -1, and clearly skewed unit axes
  // give less than 1 in magnitude, so both return 0.
  const double volume = MathDot(MathCross(frame->xAxis, frame->yAxis), frame->zAxis);
  return std::fabs(volume - 1.0) <= 1e-14 ? 1 : 0;
}

int32_t FrameEqualTol(double tol, const FRAME_t* a, const FRAME_t* b) {
  return MathValuesEqualTol9(tol, &a->xAxis.x, &b->xAxis.x) && MathPointsWithinDistance(tol, &a->origin, &b->origin)
             ? 1
             : 0;
}

int32_t FrameToLocal(const POINT3_t* p, const FRAME_t* frame, POINT3_t* out) {
  // Projects the offset from the origin onto each axis, which inverts FrameToWorld only for unit,
  // perpendicular axes. With origin (10, 0, 0), xAxis (0, 1, 0) and yAxis (-1, 0, 0), the point
  // (10, 5, 0) has the offset (0, 5, 0) and becomes (5, 0, 0).
  const POINT3_t d = MathSub(*p, frame->origin);
  *out = POINT3_t{MathDot(d, frame->xAxis), MathDot(d, frame->yAxis), MathDot(d, frame->zAxis)};
  MathRoundPoint(out, kFrameDecimals);
  return 0;
}

int32_t FrameToWorld(const POINT3_t* p, const FRAME_t* frame, POINT3_t* out) {
  // Summed in a local because p->y and p->z are still to be read when out is p.
  POINT3_t world = Vec3AddScaled(frame->origin, p->x, frame->xAxis);
  world = Vec3AddScaled(world, p->y, frame->yAxis);
  world = Vec3AddScaled(world, p->z, frame->zAxis);
  *out = world;
  MathRoundPoint(out, kFrameDecimals);
  return 0;
}

int32_t FrameCompose(const FRAME_t* outer, const FRAME_t* inner, FRAME_t* out) {
  // Both frames are copied into matrices before out is written, so out may be outer or inner. An
  // inner origin (5, 0, 0) in an outer frame at (10, 0, 0) turned a quarter about z lands at (10,
  // 5, 0).
  MATRIX4_t outerMatrix, innerMatrix, composed;
  FrameToMatrix(*outer, &outerMatrix);
  FrameToMatrix(*inner, &innerMatrix);
  // With row vectors the inner placement acts first, then the outer one.
  Mat4Multiply(&outerMatrix, &innerMatrix, &composed);
  MATRIX3_t axes;
  Mat4ToMat3AndOffset(&composed, &axes, &out->origin);
  Mat3GetRows(&axes, &out->xAxis, &out->yAxis, &out->zAxis);
  return 0;
}

int32_t FrameRotateAboutLine(const FRAME_t* frame, const POINT3_t* linePoint, const POINT3_t* lineDir, double angle,
                             FRAME_t* out) {
  // The turned axes wait in locals, so out's axes change only once Mat3FromThreeAxes has accepted
  // them.
  POINT3_t xAxis, yAxis, zAxis;
  // A single turn fails only for a zero axis, which the frame check below refuses.
  MathRotateDirectionAboutLine(&frame->xAxis, linePoint, lineDir, angle, &xAxis);
  MathRotateDirectionAboutLine(&frame->yAxis, linePoint, lineDir, angle, &yAxis);
  MathRotateDirectionAboutLine(&frame->zAxis, linePoint, lineDir, angle, &zAxis);
  MathRotatePointAboutLine(&frame->origin, linePoint, lineDir, angle, &out->origin);
  MATRIX3_t axes;
  ERR_PASS(Mat3FromThreeAxes(&xAxis, &yAxis, &zAxis, &axes));
  Mat3GetRows(&axes, &out->xAxis, &out->yAxis, &out->zAxis);
  return 0;
}

// In each decomposition the third angle uses the first in radians, before
// any negation or conversion.

void FrameGetEulerAngles(const FRAME_t* frame, double* first, double* second, double* third, int32_t inDegrees) {
  // The last turn leaves the axis it turns about in place, so the first two angles come from the
  // frame axis named last in the order, here Z. A quarter turn about z has X = (0, 1, 0) and Y =
  // (-1, 0, 0): a and b are 0, g is atan2(-1, 0), and the negation gives a third angle of 90
  // degrees.
  DecomposeEuler(frame, first, second, third, inDegrees, [](const POINT3_t& X, const POINT3_t& Y, const POINT3_t& Z) {
    const double a = std::atan2(Z.y, Z.z), s = std::sin(a), c = std::cos(a);
    // The root is never negative, which keeps the second angle within -90 to 90 degrees.
    const double b = std::atan2(-Z.x, std::sqrt(X.x * X.x + Y.x * Y.x));
    // With the second angle at 90 degrees either way, a comes from two values near zero and is
    // arbitrary; g makes up for it because it uses the sine and cosine of that same a.
    const double g = std::atan2(s * X.z - c * X.y, c * Y.y - s * Y.z);
    // These formulas decompose the inverse rotation, hence the negation.
    return EulerAngles{-a, -b, -g};
  });
}

void FrameGetEulerAnglesXZY(const FRAME_t* frame, double* first, double* second, double* third, int32_t inDegrees) {
  DecomposeEuler(frame, first, second, third, inDegrees, [](const POINT3_t& X, const POINT3_t& Y, const POINT3_t& Z) {
    // Read from Y, with no negation. The quarter turn about z now falls to the middle angle: Y =
    // (-1, 0, 0) gives atan2(1, 0), so the result is 0, 90, 0.
    const double a = std::atan2(Y.z, Y.y), s = std::sin(a), c = std::cos(a);
    return EulerAngles{a, std::atan2(-Y.x, std::sqrt(X.x * X.x + Z.x * Z.x)),
                       std::atan2(s * X.y - c * X.z, c * Z.z - s * Z.y)};
  });
}

void FrameGetEulerAnglesYXZ(const FRAME_t* frame, double* first, double* second, double* third, int32_t inDegrees) {
  DecomposeEuler(frame, first, second, third, inDegrees, [](const POINT3_t& X, const POINT3_t& Y, const POINT3_t& Z) {
    const double a = std::atan2(Z.x, Z.z), s = std::sin(a), c = std::cos(a);
    return EulerAngles{a, std::atan2(-Z.y, std::sqrt(X.y * X.y + Y.y * Y.y)),
                       std::atan2(s * Y.z - c * Y.x, c * X.x - s * X.z)};
  });
}

void FrameGetEulerAnglesYZX(const FRAME_t* frame, double* first, double* second, double* third, int32_t inDegrees) {
  DecomposeEuler(frame, first, second, third, inDegrees, [](const POINT3_t& X, const POINT3_t& Y, const POINT3_t& Z) {
    // A quarter turn about y has X = (0, 0, -1), so a is atan2(1, 0), 90 degrees, and the other
    // two angles are 0.
    const double a = std::atan2(-X.z, X.x), s = std::sin(a), c = std::cos(a);
    return EulerAngles{a, std::atan2(X.y, std::sqrt(Y.y * Y.y + Z.y * Z.y)),
                       std::atan2(c * Y.z + s * Y.x, c * Z.z + s * Z.x)};
  });
}

void FrameGetEulerAnglesZXY(const FRAME_t* frame, double* first, double* second, double* third, int32_t inDegrees) {
  DecomposeEuler(frame, first, second, third, inDegrees, [](const POINT3_t& X, const POINT3_t& Y, const POINT3_t& Z) {
    const double a = std::atan2(-Y.x, Y.y), s = std::sin(a), c = std::cos(a);
    return EulerAngles{a, std::atan2(Y.z, std::sqrt(X.z * X.z + Z.z * Z.z)),
                       std::atan2(c * Z.x + s * Z.y, c * X.x + s * X.y)};
  });
}

void FrameGetEulerAnglesZYX(const FRAME_t* frame, double* first, double* second, double* third, int32_t inDegrees) {
  DecomposeEuler(frame, first, second, third, inDegrees, [](const POINT3_t& X, const POINT3_t& Y, const POINT3_t& Z) {
    // A quarter turn about x leaves X in place, so a and the second angle are 0; Z = (0, -1, 0)
    // then gives atan2(1, 0), a third angle of 90 degrees.
    const double a = std::atan2(X.y, X.x), s = std::sin(a), c = std::cos(a);
    return EulerAngles{a, std::atan2(-X.z, std::sqrt(Y.z * Y.z + Z.z * Z.z)),
                       std::atan2(s * Z.x - c * Z.y, c * Y.y - s * Y.x)};
  });
}
