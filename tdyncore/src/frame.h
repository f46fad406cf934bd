// Coordinate frames: an origin and three unit axes placing a local system in
// the world, with conversions, composition and Euler-angle decompositions.
#pragma once

#include <cstdint>

#include "mathutil.h"

struct FRAME_t {
  POINT3_t origin;
  POINT3_t xAxis;
  POINT3_t yAxis;
  POINT3_t zAxis;
};

// 1 when the origin and axes lie within 1e-14 of the identity frame's.
int32_t FrameIsIdentity(const FRAME_t* frame);
// 1 when (xAxis x yAxis) . zAxis lies within 1e-14 of 1.
int32_t FrameIsRightHanded(const FRAME_t* frame);
// 1 when the nine axis components differ by at most tol and the origins lie
// within distance tol.
int32_t FrameEqualTol(double tol, const FRAME_t* a, const FRAME_t* b);

// World point to local coordinates and back, each rounded to 8 decimals;
// out may be p. Both return 0.
int32_t FrameToLocal(const POINT3_t* p, const FRAME_t* frame, POINT3_t* out);
int32_t FrameToWorld(const POINT3_t* p, const FRAME_t* frame, POINT3_t* out);

// inner is given in the local coordinates of outer; out is inner in world
// coordinates. Returns 0.
int32_t FrameCompose(const FRAME_t* outer, const FRAME_t* inner, FRAME_t* out);
// Turns the frame about a line (unit direction, radians). Returns 0, or -3 /
// -4 when the turned axes no longer form a frame; out then holds the new
// origin and its old axes.
[[nodiscard]] int32_t FrameRotateAboutLine(const FRAME_t* frame, const POINT3_t* linePoint, const POINT3_t* lineDir,
                                           double angle, FRAME_t* out);

// Rotation angles (first, second, third) such that Rot_P(first) Rot_Q(second)
// Rot_S(third), for the order PQS of the name (XYZ for the first), carries the
// world axes onto the frame's. Radians, or degrees when inDegrees is
// non-zero. Nothing happens when any pointer is null.
void FrameGetEulerAngles(const FRAME_t* frame, double* first, double* second, double* third, int32_t inDegrees);
void FrameGetEulerAnglesXZY(const FRAME_t* frame, double* first, double* second, double* third, int32_t inDegrees);
void FrameGetEulerAnglesYXZ(const FRAME_t* frame, double* first, double* second, double* third, int32_t inDegrees);
void FrameGetEulerAnglesYZX(const FRAME_t* frame, double* first, double* second, double* third, int32_t inDegrees);
void FrameGetEulerAnglesZXY(const FRAME_t* frame, double* first, double* second, double* third, int32_t inDegrees);
void FrameGetEulerAnglesZYX(const FRAME_t* frame, double* first, double* second, double* third, int32_t inDegrees);
