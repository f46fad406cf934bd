#include "frame.h"

#include <cmath>

#include "error.h"
#include "matrix.h"
#include "vec3.h"

namespace {

constexpr FRAME_t kIdentityFrame = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

// Local coordinates are rounded so that repeated round trips stay stable.
constexpr int kFrameDecimals = 8;

void FrameToMatrix(const FRAME_t& frame, MATRIX4_t* m) {
  const MATRIX3_t axes{{frame.xAxis.x, frame.xAxis.y, frame.xAxis.z, frame.yAxis.x, frame.yAxis.y,
                    frame.yAxis.z, frame.zAxis.x, frame.zAxis.y, frame.zAxis.z}};
  Mat4FromMat3AndOffset(&axes, &frame.origin, m);
}

// Stores three angles given in radians, converted when asked.
void StoreAngles(double first, double second, double third, int32_t inDegrees, double* outFirst,
                 double* outSecond, double* outThird) {
  if (inDegrees) {
    first = MathRadToDeg(first);
    second = MathRadToDeg(second);
    third = MathRadToDeg(third);
  }
  *outFirst = first;
  *outSecond = second;
  *outThird = third;
}

bool AnyNull(const void* a, const void* b, const void* c, const void* d) {
  return !a || !b || !c || !d;
}

}  // namespace

int32_t FrameIsIdentity(const FRAME_t* frame) {
  const double* values = &frame->origin.x;
  const double* identity = &kIdentityFrame.origin.x;
  for (int i = 0; i < 12; ++i) {
    if (!(std::fabs(values[i] - identity[i]) <= 1e-14)) return 0;
  }
  return 1;
}

int32_t FrameIsRightHanded(const FRAME_t* frame) {
  const double volume = MathDot(MathCross(frame->xAxis, frame->yAxis), frame->zAxis);
  return std::fabs(volume - 1.0) <= 1e-14 ? 1 : 0;
}

int32_t FrameEqualTol(double tol, const FRAME_t* a, const FRAME_t* b) {
  return MathValuesEqualTol9(tol, &a->xAxis.x, &b->xAxis.x) &&
                 MathPointsWithinDistance(tol, &a->origin, &b->origin)
             ? 1
             : 0;
}

int32_t FrameToLocal(const POINT3_t* p, const FRAME_t* frame, POINT3_t* out) {
  const POINT3_t d = MathSub(*p, frame->origin);
  *out = POINT3_t{MathDot(d, frame->xAxis), MathDot(d, frame->yAxis), MathDot(d, frame->zAxis)};
  MathRoundPoint(out, kFrameDecimals);
  return 0;
}

int32_t FrameToWorld(const POINT3_t* p, const FRAME_t* frame, POINT3_t* out) {
  POINT3_t world = Vec3AddScaled(frame->origin, p->x, frame->xAxis);
  world = Vec3AddScaled(world, p->y, frame->yAxis);
  world = Vec3AddScaled(world, p->z, frame->zAxis);
  *out = world;
  MathRoundPoint(out, kFrameDecimals);
  return 0;
}

int32_t FrameCompose(const FRAME_t* outer, const FRAME_t* inner, FRAME_t* out) {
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

int32_t FrameRotateAboutLine(const FRAME_t* frame, const POINT3_t* linePoint,
                             const POINT3_t* lineDir, double angle, FRAME_t* out) {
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

void FrameGetEulerAngles(const FRAME_t* frame, double* first, double* second, double* third,
                         int32_t inDegrees) {
  if (AnyNull(frame, first, second, third)) return;
  const POINT3_t &X = frame->xAxis, &Y = frame->yAxis, &Z = frame->zAxis;
  const double a = std::atan2(Z.y, Z.z);
  const double s = std::sin(a), c = std::cos(a);
  const double b = std::atan2(-Z.x, std::sqrt(X.x * X.x + Y.x * Y.x));
  const double g = std::atan2(s * X.z - c * X.y, c * Y.y - s * Y.z);
  // These formulas decompose the inverse rotation, hence the negation.
  StoreAngles(-a, -b, -g, inDegrees, first, second, third);
}

void FrameGetEulerAnglesXZY(const FRAME_t* frame, double* first, double* second, double* third,
                            int32_t inDegrees) {
  if (AnyNull(frame, first, second, third)) return;
  const POINT3_t &X = frame->xAxis, &Y = frame->yAxis, &Z = frame->zAxis;
  const double a = std::atan2(Y.z, Y.y);
  const double s = std::sin(a), c = std::cos(a);
  const double b = std::atan2(-Y.x, std::sqrt(X.x * X.x + Z.x * Z.x));
  const double g = std::atan2(s * X.y - c * X.z, c * Z.z - s * Z.y);
  StoreAngles(a, b, g, inDegrees, first, second, third);
}

void FrameGetEulerAnglesYXZ(const FRAME_t* frame, double* first, double* second, double* third,
                            int32_t inDegrees) {
  if (AnyNull(frame, first, second, third)) return;
  const POINT3_t &X = frame->xAxis, &Y = frame->yAxis, &Z = frame->zAxis;
  const double a = std::atan2(Z.x, Z.z);
  const double s = std::sin(a), c = std::cos(a);
  const double b = std::atan2(-Z.y, std::sqrt(X.y * X.y + Y.y * Y.y));
  const double g = std::atan2(s * Y.z - c * Y.x, c * X.x - s * X.z);
  StoreAngles(a, b, g, inDegrees, first, second, third);
}

void FrameGetEulerAnglesYZX(const FRAME_t* frame, double* first, double* second, double* third,
                            int32_t inDegrees) {
  if (AnyNull(frame, first, second, third)) return;
  const POINT3_t &X = frame->xAxis, &Y = frame->yAxis, &Z = frame->zAxis;
  const double a = std::atan2(-X.z, X.x);
  const double s = std::sin(a), c = std::cos(a);
  const double b = std::atan2(X.y, std::sqrt(Y.y * Y.y + Z.y * Z.y));
  const double g = std::atan2(c * Y.z + s * Y.x, c * Z.z + s * Z.x);
  StoreAngles(a, b, g, inDegrees, first, second, third);
}

void FrameGetEulerAnglesZXY(const FRAME_t* frame, double* first, double* second, double* third,
                            int32_t inDegrees) {
  if (AnyNull(frame, first, second, third)) return;
  const POINT3_t &X = frame->xAxis, &Y = frame->yAxis, &Z = frame->zAxis;
  const double a = std::atan2(-Y.x, Y.y);
  const double s = std::sin(a), c = std::cos(a);
  const double b = std::atan2(Y.z, std::sqrt(X.z * X.z + Z.z * Z.z));
  const double g = std::atan2(c * Z.x + s * Z.y, c * X.x + s * X.y);
  StoreAngles(a, b, g, inDegrees, first, second, third);
}

void FrameGetEulerAnglesZYX(const FRAME_t* frame, double* first, double* second, double* third,
                            int32_t inDegrees) {
  if (AnyNull(frame, first, second, third)) return;
  const POINT3_t &X = frame->xAxis, &Y = frame->yAxis, &Z = frame->zAxis;
  const double a = std::atan2(X.y, X.x);
  const double s = std::sin(a), c = std::cos(a);
  const double b = std::atan2(-X.z, std::sqrt(Y.z * Y.z + Z.z * Z.z));
  const double g = std::atan2(s * Z.x - c * Z.y, c * Y.y - s * Y.x);
  StoreAngles(a, b, g, inDegrees, first, second, third);
}
