// Numeric base of the geometry kernel: points and vectors, the process-wide
// tolerance table, fixed-tolerance tests, angles, rounding and small bit and
// text helpers.
//
// Status-returning functions give 0 or a negative code and, unlike the rest of
// the core, do not call ErrorReport: a zero vector is an everyday answer here,
// and the callers decide whether it is a failure worth reporting.
// Tests give 1 or 0.
#pragma once

#include <cmath>
#include <cstdint>

#include "tolerance.h"

// A point or a vector. 2D operations use x and y and ignore z.
struct POINT3_t {
  double x;
  double y;
  double z;
};

// Fixed constants of the kernel besides the tolerance table.
inline constexpr double MATH_PI = 3.141592653589793;
inline constexpr double MATH_TWO_PI = 6.283185307179586;
inline constexpr double MATH_ZERO = EPS_ZERO;                 // zero of coordinates, dot products, parameters
inline constexpr double MATH_SHORTEST = EPS_LENGTH_SHORTEST;  // shortest usable vector length

// Index into the table of eight global tolerances.
enum ToleranceIndex : int32_t {
  TOL_ZERO = 0,
  TOL_POINT = 1,  // zero-length vectors, zero arc sweeps, lengths in arc and offset code
  TOL_FINE = 2,
  TOL_PARALLEL = 3,  // collinearity of segments
  TOL_NORMAL = 4,
  TOL_INTERSECT = 5,  // curve intersection
  TOL_ANGLE = 6,      // arc angles in radians
  TOL_CHORD = 7,      // chord and fitting tolerance of arcs and traces
};
inline constexpr int32_t TOL_COUNT = 8;

// Vector arithmetic used throughout the kernel.
constexpr POINT3_t MathAdd(const POINT3_t& a, const POINT3_t& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
constexpr POINT3_t MathSub(const POINT3_t& a, const POINT3_t& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
constexpr POINT3_t MathScale(const POINT3_t& v, double factor) { return {v.x * factor, v.y * factor, v.z * factor}; }
constexpr double MathDot(const POINT3_t& a, const POINT3_t& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
constexpr POINT3_t MathCross(const POINT3_t& a, const POINT3_t& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline double MathLength(const POINT3_t& v) { return std::sqrt(MathDot(v, v)); }
inline double MathDistance(const POINT3_t& p, const POINT3_t& q) { return MathLength(MathSub(q, p)); }
// How std::hypot(dx, dy) compares with length: -1 below, 0 equal, 1 above,
// 2 unordered (a NaN); the same answer as comparing hypot's value, which is
// taken only where the squared legs lie too near the squared length to tell.
int MathHypotCompare(double dx, double dy, double length);

// Tolerances. Index outside 0..7, null value or a value that is not positive: -2.
int32_t MathGetTolerance(int32_t index, double* value);
[[nodiscard]] int32_t MathSetTolerance(int32_t index, double value);
// Stores the preset number and loads preset 1 when it is non-zero, preset 0 otherwise.
void MathSetTolerancePreset(int32_t preset);
int32_t MathGetTolerancePreset();

// Scalar tests: |a - b| within 1e-14, 1e-6 or tol.
int MathEqual(double a, double b);
int MathEqualLoose(double a, double b);
int MathEqualTol(double a, double b, double tol);

// Point tests; all bounds inclusive.
int MathPointsEqual(const POINT3_t* p, const POINT3_t* q);                  // each coordinate within 1e-14
int MathPointsEqualTol(const POINT3_t* p, const POINT3_t* q, double tol);   // each coordinate within tol
int MathVectorsEqualTol(const POINT3_t* u, const POINT3_t* v, double tol);  // same as MathPointsEqualTol
int MathPointIsZero(const POINT3_t* p);                                     // each coordinate within 1e-14 of 0
int MathPointsWithinDistance(double tol, const POINT3_t* p, const POINT3_t* q);
int MathValuesEqualTol9(double tol, const double* a, const double* b);  // nine doubles each within tol

// Direction tests. They normalise u and v IN PLACE first; a zero vector stays
// as it is and takes part in the dot product.
int MathVectorsParallelTol(POINT3_t* u, POINT3_t* v, double tol);       // |(|u.v| - 1)| <= tol
int MathVectorsSameDirectionTol(POINT3_t* u, POINT3_t* v, double tol);  // |u.v - 1| <= tol
int MathVectorsOppositeTol(POINT3_t* u, POINT3_t* v, double tol);       // |u.v + 1| <= tol
int MathVectorsPerpendicularTol(POINT3_t* u, POINT3_t* v, double tol);  // |u.v| <= tol

// Makes v a unit vector; -3 (v unchanged) when each coordinate lies within
// TOL_POINT of zero, -2 for null.
[[nodiscard]] int32_t MathNormalize(POINT3_t* v);
// Unit normal of the turn p0 -> p1 -> p2; zero when an edge or the turn is degenerate.
void MathNormalFromThreePoints(const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* p2, POINT3_t* n);
void MathCopyPoint(const POINT3_t* src, POINT3_t* dst);
// flag 1 when p0, p1, p2 lie on one line (turning back included); -3 for a zero edge.
[[nodiscard]] int32_t MathPointsCollinear(const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* p2, int* flag);
// dir 1 for a left turn at p1 seen from +Z, -1 for a right turn, 0 straight; -3 for a zero edge.
[[nodiscard]] int32_t MathTurnDirection(const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* p2, int* dir);
// 0 when the rays p + t d1 and q + t d2 cannot meet ahead of both starts, else 1.
int MathRaysConverge(const POINT3_t* p, const POINT3_t* d1, const POINT3_t* q, const POINT3_t* d2);

// Angles, in radians unless the name says degrees.
double MathDegToRad(double degrees);
double MathRadToDeg(double radians);
// Brings an angle into [0, 2pi], both ends included; NaN for a non-finite angle.
double MathNormalizeAngle(double angle);
// Sweep of an arc of the radius whose chord lies height below it; -2 when radius < height.
[[nodiscard]] int32_t MathChordAngle(double radius, double height, double* angle);
// Angle from u to v in [0, pi], or in [0, 2pi) oriented by refNormal when given;
// -3 and angle 0 when a vector is not longer than 1e-6.
[[nodiscard]] int32_t MathAngleBetweenVectors(const POINT3_t* u, const POINT3_t* v, const POINT3_t* refNormal,
                                              double* angle);
// MathAngleBetweenVectors, bit for bit, of finite u and v with z +0 and the normal
// (0, 0, normalZ), without the terms those zeros leave exact (the reading of
// every arc of a diagram offset takes one, path2axis_pattern_bench).
[[nodiscard]] int32_t MathAngleBetweenVectorsXY(const POINT3_t* u, const POINT3_t* v, double normalZ, double* angle);
// In XY: sine, cosine and the counter-clockwise angle in degrees [0, 360) from u to v;
// each output is written only when its pointer is given.
[[nodiscard]] int32_t MathAngleBetweenVectors2D(const POINT3_t* u, const POINT3_t* v, double* sine, double* cosine,
                                                double* degrees);
void MathDirectionAngles(const POINT3_t* v, double* a, double* b, double* c);

// The float nearest to the value, widened back; beyond the float range the
// largest float of its sign. NaN and infinities stay.
double MathNearestFloat(double value);
// The largest float not above the value and the smallest not below it, for
// float boxes that must hold a double range; beyond the float range the
// float limit or the infinity on that side.
float MathFloatBelow(double value);
float MathFloatAbove(double value);
// Rounding: the nearer integer, an exact half goes toward minus infinity.
double MathRound(double x);
// Toward zero, held in the int32 range; NaN gives 0.
int32_t MathTruncateToInt(double value);
// Rounds to n decimals, scaling by 10.0 once per decimal (never by 10^n).
double MathRoundToDecimals(double x, int32_t decimals);
void MathRoundPoint(POINT3_t* p, int32_t decimals);
void MathRoundPointToFloat(POINT3_t* p);
// Limits value to [min, max]; max wins when min > max.
void MathClamp(double min, double max, double* value);

// Bits and text.
void MathGetNibble(int32_t index, uint32_t word, uint32_t* out);        // index 0..7 from the low end
uint32_t MathSetNibble(int32_t index, uint32_t value, uint32_t* word);  // value masked to 4 bits; returns the word
void MathPackShorts(int32_t low, int32_t high, int32_t* out);
void MathSplitShorts(int32_t value, int16_t* low, int16_t* high);
// Index of the file name in a path (after the last '\\' or '/'), 0 without separator.
int32_t MathPathNameStart(const char16_t* path);
// 1 for a dotted quad in canonical decimal form, first number 1..255, others 0..255.
int MathIsIPv4Address(const char* text);
