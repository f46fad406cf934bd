#include "mathutil.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "error.h"

namespace {

// The preset 1 products are evaluated in double arithmetic on purpose: they
// give the doubles just below 1e-5 and 5e-6, which is what the table holds.
using Tolerances = std::array<double, TOL_COUNT>;
constexpr Tolerances kPreset0 = {1e-14, 1e-6, 1e-12, 5e-7, 5e-7, 1e-8, 1e-9, 0.001};
constexpr Tolerances kPreset1 = {1e-14, 1e-6 * 10, 1e-12 * 100, 5e-7, 5e-7 * 10, 1e-8, 1e-9, 0.001 * 10};

Tolerances ToleranceTable = kPreset0;
int32_t TolerancePreset = 0;

bool IndexIsValid(int32_t index) { return index >= 0 && index < TOL_COUNT; }

// std::nextafter(f, +-infinity) for a finite float, by its bit pattern: the
// library call took a fifth of the rounding of the offset grid's float
// rectangles (path3axisvalley_bench).
float FloatStep(float f, bool up) {
  if (f == 0.0f) return up ? FLT_TRUE_MIN : -FLT_TRUE_MIN;
  const auto bits = std::bit_cast<uint32_t>(f);
  // Away from zero adds one to the magnitude's pattern, toward zero takes one.
  return std::bit_cast<float>((f > 0.0f) == up ? bits + 1u : bits - 1u);
}

// Snaps a sine or cosine that lies within 1e-14 of 1, -1 or 0 onto it.
double SnapUnit(double value) {
  if (std::fabs(value - 1.0) <= MATH_ZERO) return 1.0;
  if (std::fabs(value + 1.0) <= MATH_ZERO) return -1.0;
  if (std::fabs(value) <= MATH_ZERO) return 0.0;
  return value;
}

// The angle in [0, 2 pi) of a sine and cosine, both snapped first; an angle
// within the shortest length of zero is zero.
double AngleOfSineAndCosine(double sine, double cosine) {
  double result = std::atan2(SnapUnit(sine), SnapUnit(cosine));
  if (std::fabs(result) <= MATH_SHORTEST) result = 0.0;
  if (result < 0.0) result += MATH_TWO_PI;
  return result;
}

// Normalises both vectors for the direction tests and returns their dot
// product; a zero vector is left as it is on purpose.
double NormalizedDot(POINT3_t* u, POINT3_t* v) {
  (void)MathNormalize(u);
  (void)MathNormalize(v);
  return MathDot(*u, *v);
}

// The two unit edges p0 -> p1 and p1 -> p2; -3 when either is a zero vector.
int32_t UnitEdges(const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* p2, POINT3_t* u, POINT3_t* w) {
  *u = MathSub(*p1, *p0);
  *w = MathSub(*p2, *p1);
  if (int32_t status = MathNormalize(u); status < 0) return status;
  return MathNormalize(w);
}

}  // namespace

int32_t MathGetTolerance(int32_t index, double* value) {
  if (!IndexIsValid(index) || value == nullptr) return ERR_BAD_ARGUMENT;
  *value = ToleranceTable[index];
  return 0;
}

int32_t MathSetTolerance(int32_t index, double value) {
  if (!IndexIsValid(index) || !(value > 0.0)) return ERR_BAD_ARGUMENT;
  ToleranceTable[index] = value;
  return 0;
}

void MathSetTolerancePreset(int32_t preset) {
  TolerancePreset = preset;
  ToleranceTable = preset != 0 ? kPreset1 : kPreset0;
}

int32_t MathGetTolerancePreset() { return TolerancePreset; }

int MathEqual(double a, double b) { return std::fabs(a - b) <= MATH_ZERO; }
int MathEqualLoose(double a, double b) { return std::fabs(a - b) <= MATH_SHORTEST; }
int MathEqualTol(double a, double b, double tol) { return std::fabs(a - b) <= tol; }

int MathPointsEqual(const POINT3_t* p, const POINT3_t* q) { return MathPointsEqualTol(p, q, MATH_ZERO); }

int MathPointsEqualTol(const POINT3_t* p, const POINT3_t* q, double tol) {
  if (p == nullptr || q == nullptr) return 0;
  return MathEqualTol(p->x, q->x, tol) && MathEqualTol(p->y, q->y, tol) && MathEqualTol(p->z, q->z, tol);
}

int MathVectorsEqualTol(const POINT3_t* u, const POINT3_t* v, double tol) { return MathPointsEqualTol(u, v, tol); }

int MathPointIsZero(const POINT3_t* p) {
  constexpr POINT3_t origin{0.0, 0.0, 0.0};
  return MathPointsEqualTol(p, &origin, MATH_ZERO);
}

int MathPointsWithinDistance(double tol, const POINT3_t* p, const POINT3_t* q) {
  if (p == nullptr || q == nullptr) return 0;
  return MathDistance(*p, *q) <= tol;
}

int MathValuesEqualTol9(double tol, const double* a, const double* b) {
  if (a == nullptr || b == nullptr) return 0;
  for (int i = 0; i < 9; ++i) {
    if (!MathEqualTol(a[i], b[i], tol)) return 0;
  }
  return 1;
}

int MathVectorsParallelTol(POINT3_t* u, POINT3_t* v, double tol) {
  if (u == nullptr || v == nullptr) return 0;
  return std::fabs(std::fabs(NormalizedDot(u, v)) - 1.0) <= tol;
}

int MathVectorsSameDirectionTol(POINT3_t* u, POINT3_t* v, double tol) {
  if (u == nullptr || v == nullptr) return 0;
  return std::fabs(NormalizedDot(u, v) - 1.0) <= tol;
}

int MathVectorsOppositeTol(POINT3_t* u, POINT3_t* v, double tol) {
  if (u == nullptr || v == nullptr) return 0;
  return std::fabs(NormalizedDot(u, v) + 1.0) <= tol;
}

int MathVectorsPerpendicularTol(POINT3_t* u, POINT3_t* v, double tol) {
  if (u == nullptr || v == nullptr) return 0;
  return std::fabs(NormalizedDot(u, v)) <= tol;
}

int32_t MathNormalize(POINT3_t* v) {
  if (v == nullptr) return ERR_BAD_ARGUMENT;
  // Read from the table, not through MathGetTolerance: every drop of the
  // projector normalises its contact normal (tahfinish_bench).
  const double tol = ToleranceTable[TOL_POINT];
  // Each coordinate is tested on its own, not the length: a vector like
  // (1e-6, -1e-6, 0) counts as zero although it is longer than the tolerance.
  if (std::fabs(v->x) <= tol && std::fabs(v->y) <= tol && std::fabs(v->z) <= tol) return ERR_DEGENERATE;
  const double length = MathLength(*v);
  v->x /= length;
  v->y /= length;
  v->z /= length;
  return 0;
}

void MathNormalFromThreePoints(const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* p2, POINT3_t* n) {
  if (p0 == nullptr || p1 == nullptr || p2 == nullptr || n == nullptr) return;
  *n = {0.0, 0.0, 0.0};
  const POINT3_t edge1 = MathSub(*p1, *p0);
  const POINT3_t edge2 = MathSub(*p2, *p1);
  const double length1 = MathLength(edge1);
  const double length2 = MathLength(edge2);
  if (length1 <= MATH_ZERO || length2 <= MATH_ZERO) return;
  const POINT3_t normal = MathCross(MathScale(edge1, 1.0 / length1), MathScale(edge2, 1.0 / length2));
  const double normalLength = MathLength(normal);
  if (normalLength <= MATH_ZERO) return;
  *n = {normal.x / normalLength, normal.y / normalLength, normal.z / normalLength};
}

void MathCopyPoint(const POINT3_t* src, POINT3_t* dst) {
  if (src != nullptr && dst != nullptr) *dst = *src;
}

int32_t MathPointsCollinear(const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* p2, int* flag) {
  if (p0 == nullptr || p1 == nullptr || p2 == nullptr || flag == nullptr) return ERR_BAD_ARGUMENT;
  *flag = 1;
  POINT3_t u, w;
  if (int32_t status = UnitEdges(p0, p1, p2, &u, &w); status < 0) return status;
  if (std::fabs(std::fabs(MathDot(u, w)) - 1.0) > MATH_ZERO) *flag = 0;
  return 0;
}

int32_t MathTurnDirection(const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* p2, int* dir) {
  if (p0 == nullptr || p1 == nullptr || p2 == nullptr || dir == nullptr) return ERR_BAD_ARGUMENT;
  *dir = 0;
  POINT3_t u, w;
  if (int32_t status = UnitEdges(p0, p1, p2, &u, &w); status < 0) return status;
  const double turn = w.y * u.x - w.x * u.y;
  if (std::fabs(turn) > MATH_ZERO) *dir = turn > 0.0 ? 1 : -1;
  return 0;
}

int MathRaysConverge(const POINT3_t* p, const POINT3_t* d1, const POINT3_t* q, const POINT3_t* d2) {
  if (p == nullptr || d1 == nullptr || q == nullptr || d2 == nullptr) return 0;
  if (MathDot(*d1, *d2) > 0.99999999999999) return 0;
  const POINT3_t between = MathSub(*q, *p);
  const double distance = MathLength(between);
  if (distance <= MATH_ZERO) return 0;
  const POINT3_t w = MathScale(between, 1.0 / distance);
  if (MathDot(w, *d2) >= MATH_ZERO && MathDot(w, *d1) <= -MATH_ZERO) return 0;
  return 1;
}

double MathDegToRad(double degrees) { return degrees * MATH_PI / 180.0; }
double MathRadToDeg(double radians) { return radians * 180.0 / MATH_PI; }

double MathNormalizeAngle(double angle) {
  if (!std::isfinite(angle)) return std::nan("");
  if (std::fabs(angle) <= MATH_ZERO) return 0.0;
  if (std::fabs(angle - MATH_TWO_PI) <= MATH_ZERO) return MATH_TWO_PI;
  if (angle >= 0.0 && angle <= MATH_TWO_PI) return angle;
  // Stepping by 2pi never ends once 2pi is below the angle's spacing; far-out
  // angles are first brought near the range exactly.
  if (std::fabs(angle) > 1024.0 * MATH_TWO_PI) angle = std::fmod(angle, MATH_TWO_PI);
  while (angle > MATH_TWO_PI) angle -= MATH_TWO_PI;
  while (angle < 0.0) angle += MATH_TWO_PI;
  return angle;
}

int32_t MathChordAngle(double radius, double height, double* angle) {
  if (angle == nullptr) return ERR_BAD_ARGUMENT;
  *angle = 0.0;
  // A negative height has no chord; it would give the square root of a negative number.
  if (radius < height || height < 0.0) return ERR_BAD_ARGUMENT;
  const double depth = radius - height;
  *angle = 2.0 * std::atan2(std::sqrt(radius * radius - depth * depth), depth);
  return 0;
}

int32_t MathAngleBetweenVectors(const POINT3_t* u, const POINT3_t* v, const POINT3_t* refNormal, double* angle) {
  if (u == nullptr || v == nullptr || angle == nullptr) return ERR_BAD_ARGUMENT;
  const double lengthU = MathLength(*u);
  const double lengthV = MathLength(*v);
  if (!(lengthU > MATH_SHORTEST) || !(lengthV > MATH_SHORTEST)) {
    *angle = 0.0;
    return ERR_DEGENERATE;
  }
  const POINT3_t unitU = MathScale(*u, 1.0 / lengthU);
  const POINT3_t unitV = MathScale(*v, 1.0 / lengthV);
  const POINT3_t cross = MathCross(unitU, unitV);
  double cosine = MathDot(unitU, unitV);
  double sine = MathLength(cross);
  if (refNormal != nullptr && MathDot(cross, *refNormal) < -MATH_ZERO) sine = -sine;
  *angle = AngleOfSineAndCosine(sine, cosine);
  return 0;
}

int32_t MathAngleBetweenVectorsXY(const POINT3_t* u, const POINT3_t* v, double normalZ, double* angle) {
  if (u == nullptr || v == nullptr || angle == nullptr) return ERR_BAD_ARGUMENT;
  // With z +0 the sums of squares and the dot products lose only a +0 term,
  // and the cross product keeps its z alone: its x and y are zeros, whose
  // squares and products with the normal add nothing that survives the
  // comparisons and the snapping below.
  const double lengthU = std::sqrt(u->x * u->x + u->y * u->y);
  const double lengthV = std::sqrt(v->x * v->x + v->y * v->y);
  if (!(lengthU > MATH_SHORTEST) || !(lengthV > MATH_SHORTEST)) {
    *angle = 0.0;
    return ERR_DEGENERATE;
  }
  const double inverseU = 1.0 / lengthU, inverseV = 1.0 / lengthV;
  const double ux = u->x * inverseU, uy = u->y * inverseU;
  const double vx = v->x * inverseV, vy = v->y * inverseV;
  const double crossZ = ux * vy - uy * vx;
  double cosine = ux * vx + uy * vy;
  double sine = std::sqrt(crossZ * crossZ);
  if (crossZ * normalZ < -MATH_ZERO) sine = -sine;
  *angle = AngleOfSineAndCosine(sine, cosine);
  return 0;
}

namespace {
POINT3_t UnitInXY(const POINT3_t& v) {
  const double length = std::sqrt(v.x * v.x + v.y * v.y);
  if (length > MATH_ZERO) return {v.x / length, v.y / length, 0.0};
  return {0.0, 0.0, 0.0};
}
}  // namespace

int32_t MathAngleBetweenVectors2D(const POINT3_t* u, const POINT3_t* v, double* sine, double* cosine, double* degrees) {
  if (u == nullptr || v == nullptr) return ERR_BAD_ARGUMENT;
  const POINT3_t unitU = UnitInXY(*u);
  const POINT3_t unitV = UnitInXY(*v);
  const double cos = SnapUnit(unitU.x * unitV.x + unitU.y * unitV.y);
  const double sin = SnapUnit(unitU.x * unitV.y - unitU.y * unitV.x);
  if (sine != nullptr) *sine = sin;
  if (cosine != nullptr) *cosine = cos;
  if (degrees != nullptr) {
    double result = 0.0;
    if (sin != 0.0 || cos != 0.0) result = MathRadToDeg(std::atan2(sin, cos));
    if (std::fabs(result) <= MATH_ZERO) result = 0.0;
    if (result < 0.0) result += 360.0;
    *degrees = result;
  }
  return 0;
}

void MathDirectionAngles(const POINT3_t* v, double* a, double* b, double* c) {
  if (v == nullptr || a == nullptr || b == nullptr || c == nullptr) return;
  auto zeroed = [](double angle) { return std::fabs(angle) < MATH_ZERO ? 0.0 : angle; };
  *a = zeroed(std::atan2(-v->y, v->z));
  *b = zeroed(std::atan2(v->x, v->z));
  *c = zeroed(std::atan2(v->y, v->x));
}

int32_t MathTruncateToInt(double value) {
  if (std::isnan(value)) return 0;
  return static_cast<int32_t>(std::clamp(value, static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX)));
}

double MathRound(double x) {
  const double down = std::floor(x);
  const double up = std::ceil(x);
  if (up - x <= MATH_ZERO) return up;
  if (x - down <= MATH_ZERO) return down;
  return x - down > up - x ? up : down;
}

double MathRoundToDecimals(double x, int32_t decimals) {
  if (x == 0) return x;  // a zero of either sign stays as it is, and is common
  // One multiplication per decimal, not one by 10^n: the rounding of every
  // step is part of the result that stored values depend on.
  for (int32_t i = 0; i < decimals; ++i) x *= 10.0;
  double rounded = MathRound(x);
  for (int32_t i = 0; i < decimals; ++i) rounded /= 10.0;
  return rounded;
}

void MathRoundPoint(POINT3_t* p, int32_t decimals) {
  if (p == nullptr) return;
  p->x = MathRoundToDecimals(p->x, decimals);
  p->y = MathRoundToDecimals(p->y, decimals);
  p->z = MathRoundToDecimals(p->z, decimals);
}

double MathNearestFloat(double value) {
  // Converting a finite double beyond the float range is undefined behaviour.
  if (std::isfinite(value) && std::fabs(value) > FLT_MAX) return std::copysign(double(FLT_MAX), value);
  float narrowed = static_cast<float>(value);
  // GCC 12 (-O2 and up) folds the round trip of neighbouring coordinates
  // away when it vectorises them; the empty asm keeps the narrowed value.
  asm("" : "+x"(narrowed));
  return static_cast<double>(narrowed);
}

int MathHypotCompare(double dx, double dy, double length) {
  // The squares decide where they differ by far more than their rounding
  // (a few units in the last place) and hypot's (below one); a length whose
  // square is not a normal number leaves the decision to hypot. A plan
  // distance compared with a bound of a trace's vertex pairs goes this way
  // (tahfinish_bench, 50 levels: 7 M instructions fewer).
  constexpr double kMargin = 1e-9;
  if (length > 1e-150 && length < 1e150) {
    const double squared = dx * dx + dy * dy, limit = length * length;
    if (squared < limit * (1 - kMargin)) return -1;
    if (squared > limit * (1 + kMargin)) return 1;
  }
  const double distance = std::hypot(dx, dy);
  if (distance < length) return -1;
  if (distance > length) return 1;
  return distance == length ? 0 : 2;
}

float MathFloatBelow(double value) {
  if (std::isfinite(value) && std::fabs(value) > FLT_MAX) return value > 0.0 ? FLT_MAX : -HUGE_VALF;
  float f = static_cast<float>(value);
  if (static_cast<double>(f) > value) f = FloatStep(f, false);
  return f;
}

float MathFloatAbove(double value) {
  if (std::isfinite(value) && std::fabs(value) > FLT_MAX) return value > 0.0 ? HUGE_VALF : -FLT_MAX;
  float f = static_cast<float>(value);
  if (static_cast<double>(f) < value) f = FloatStep(f, true);
  return f;
}

void MathRoundPointToFloat(POINT3_t* p) {
  if (p == nullptr) return;
  p->x = MathNearestFloat(p->x);
  p->y = MathNearestFloat(p->y);
  p->z = MathNearestFloat(p->z);
}

void MathClamp(double min, double max, double* value) {
  if (value == nullptr) return;
  if (min > *value) *value = min;
  if (max < *value) *value = max;
}

void MathGetNibble(int32_t index, uint32_t word, uint32_t* out) {
  if (out == nullptr || index < 0 || index > 7) return;
  *out = (word >> (4 * index)) & 15u;
}

uint32_t MathSetNibble(int32_t index, uint32_t value, uint32_t* word) {
  if (word == nullptr) return 0;
  if (index < 0 || index > 7) return *word;
  const uint32_t shift = 4u * static_cast<uint32_t>(index);
  // Masked so that a value above 15 cannot spill into the next nibbles.
  *word = ((value & 15u) << shift) | (*word & ~(15u << shift));
  return *word;
}

void MathPackShorts(int32_t low, int32_t high, int32_t* out) {
  if (out == nullptr) return;
  const uint32_t packed = (static_cast<uint32_t>(high) << 16) | (static_cast<uint32_t>(low) & 0xFFFFu);
  *out = static_cast<int32_t>(packed);
}

void MathSplitShorts(int32_t value, int16_t* low, int16_t* high) {
  const uint32_t bits = static_cast<uint32_t>(value);
  if (low != nullptr) *low = static_cast<int16_t>(bits & 0xFFFFu);
  if (high != nullptr) *high = static_cast<int16_t>(bits >> 16);
}

int32_t MathPathNameStart(const char16_t* path) {
  if (path == nullptr) return 0;
  int32_t start = 0;
  for (int32_t i = 0; path[i] != 0; ++i) {
    if (path[i] == u'\\' || path[i] == u'/') start = i + 1;
  }
  return start;
}

namespace {
// Reads one number of a dotted quad as "%u" would and as it prints back: digits
// only, no leading zero, at most 255. Advances text past it; -1 when it does not read.
int ReadQuadNumber(const char*& text) {
  if (*text < '0' || *text > '9') return -1;
  if (*text == '0' && text[1] >= '0' && text[1] <= '9') return -1;
  int value = 0;
  while (*text >= '0' && *text <= '9') {
    value = value * 10 + (*text - '0');
    if (value > 255) return -1;
    ++text;
  }
  return value;
}
}  // namespace

int MathIsIPv4Address(const char* text) {
  if (text == nullptr) return 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0 && *text++ != '.') return 0;
    const int value = ReadQuadNumber(text);
    if (value < 0 || (part == 0 && value == 0)) return 0;
  }
  return *text == '\0';
}
