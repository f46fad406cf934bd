#include "cvx.h"

#include <cmath>
#include <utility>

#include "cv.h"
#include "error.h"
#include "tolerance.h"
#include "vec3.h"

namespace {

constexpr double kEndSnap = 2e-14;

bool WithinSegment(double parameter, double tolerance) {
  return parameter >= -tolerance && parameter <= 1.0 + tolerance;
}

double SnapToEnds(double parameter) {
  if (std::fabs(parameter) <= kEndSnap) return 0.0;
  if (std::fabs(parameter - 1.0) <= kEndSnap) return 1.0;
  return parameter;
}

// Parameter of a point known to lie on the segment start-end, from x, or
// from y when the segment is (almost) vertical.
double ParameterOnSegment(const POINT3_t& start, const POINT3_t& end, const POINT3_t& p) {
  if (std::fabs(end.x - start.x) <= CVX_LIN_TOL) return (p.y - start.y) / (end.y - start.y);
  return (p.x - start.x) / (end.x - start.x);
}

struct Crossing {
  POINT3_t point;
  double t;
  double u;
};

// A segment shorter than 1e-14: its midpoint meets the other segment when it
// projects inside it at a distance below the linear tolerance. The foot and
// its parameter on the other segment are written either way.
bool DegenerateMeets(const POINT3_t& d0, const POINT3_t& d1, const POINT3_t& s0, const POINT3_t& s1, POINT3_t* point,
                     double* parameter) {
  const POINT3_t middle = Vec3Midpoint(d0, d1);
  double distance = 0.0;
  CvProjectPointOnLine2D(&middle, &s0, &s1, point, parameter, &distance);
  return WithinSegment(*parameter, kEndSnap) && distance < CVX_LIN_TOL;
}

// Exact crossings where an end of one axis-parallel segment lies on the
// other's line; false when none applies. Later cases overwrite earlier ones.
bool AxisParallelCrossing(const POINT3_t& a0, const POINT3_t& a1, const POINT3_t& b0, const POINT3_t& b1,
                          Crossing* crossing) {
  const POINT3_t da = MathSub(a1, a0), db = MathSub(b1, b0);
  bool found = false;
  auto take = [&](const POINT3_t& p, double t, double u) {
    *crossing = Crossing{p, t, u};
    found = true;
  };
  if (std::fabs(da.x) <= EPS_ZERO) {
    if (std::fabs(b0.x - a0.x) <= kEndSnap) take(b0, (b0.y - a0.y) / (a1.y - a0.y), 0.0);
    if (std::fabs(b1.x - a0.x) <= kEndSnap) take(b1, (b1.y - a0.y) / (a1.y - a0.y), 1.0);
  } else if (std::fabs(da.y) <= EPS_ZERO) {
    if (std::fabs(b0.y - a0.y) <= kEndSnap) take(b0, (b0.x - a0.x) / (a1.x - a0.x), 0.0);
    if (std::fabs(b1.y - a0.y) <= kEndSnap) take(b1, (b1.x - a0.x) / (a1.x - a0.x), 1.0);
  }
  if (std::fabs(db.x) <= EPS_ZERO) {
    if (std::fabs(a0.x - b0.x) <= kEndSnap) take(a0, 0.0, (a0.y - b0.y) / (b1.y - b0.y));
    if (std::fabs(a1.x - b0.x) <= kEndSnap) take(a1, 1.0, (a1.y - b0.y) / (b1.y - b0.y));
  } else if (std::fabs(db.y) <= EPS_ZERO) {
    if (std::fabs(a0.y - b0.y) <= kEndSnap) take(a0, 0.0, (a0.x - b0.x) / (b1.x - b0.x));
    if (std::fabs(a1.y - b0.y) <= kEndSnap) take(a1, 1.0, (a1.x - b0.x) / (b1.x - b0.x));
  }
  return found;
}

// The general crossing of two lines that are not parallel.
Crossing LineCrossing(const POINT3_t& a0, const POINT3_t& a1, const POINT3_t& b0, const POINT3_t& b1) {
  const POINT3_t da = MathSub(a1, a0), db = MathSub(b1, b0), d = MathSub(b0, a0);
  const double k = db.x * da.y - db.y * da.x;
  const double t = SnapToEnds((d.y * db.x - d.x * db.y) / k);
  const double u = SnapToEnds((d.y * da.x - d.x * da.y) / k);
  POINT3_t point{a0.x + t * da.x, a0.y + t * da.y, 0.0};
  // Coordinates of axis-parallel segments are copied so that they stay exact.
  if (a0.x == a1.x) point.x = a0.x;
  if (a0.y == a1.y) point.y = a0.y;
  if (b0.x == b1.x) point.x = b0.x;
  if (b0.y == b1.y) point.y = b0.y;
  return Crossing{point, t, u};
}

}  // namespace

int32_t CvxClassifyPoint(const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* q, int32_t* side,
                         int32_t* pointClass) {
  if (!p0 || !p1 || !q || !side || !pointClass) ERR_RETURN(ERR_BAD_ARGUMENT);
  const POINT3_t e = MathSub(*p1, *p0), w = MathSub(*q, *p0);
  // The raw cross product, not normalised.
  const double cross = w.x * e.y - w.y * e.x;
  if (cross > CVX_LIN_TOL) {
    *side = -1, *pointClass = 0;
    return 0;
  }
  if (-cross > CVX_LIN_TOL) {
    *side = 1, *pointClass = 0;
    return 0;
  }
  if (w.x * e.x < -CVX_SQ_TOL || w.y * e.y < -CVX_SQ_TOL) {
    *side = -1, *pointClass = 0;
    return 0;
  }
  const double segmentSq = e.x * e.x + e.y * e.y, pointSq = w.x * w.x + w.y * w.y;
  if (segmentSq <= CVX_SQ_TOL) {
    *pointClass = -1;
  } else if (pointSq <= CVX_SQ_TOL) {
    *side = 0, *pointClass = 2;
  } else if (segmentSq - pointSq > CVX_SQ_TOL) {
    *side = 0, *pointClass = 1;
  } else if (pointSq - segmentSq > CVX_SQ_TOL) {
    *side = 1, *pointClass = 0;
  } else {
    *side = 0, *pointClass = 3;
  }
  return 0;
}

int32_t CvxCollinearOverlap(const POINT3_t* a0, const POINT3_t* a1, const POINT3_t* b0, const POINT3_t* b1,
                            int32_t classA0, int32_t classA1, int32_t classB0, int32_t classB1, POINT3_t* point,
                            double* t, double* u, POINT3_t* point2, double* t2, double* u2, int32_t* count) {
  if (!a0 || !a1 || !b0 || !b1 || !point || !t || !u || !point2 || !t2 || !u2 || !count) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  Crossing found[2];
  int32_t held = 0;
  bool takeB0 = true, takeB1 = true;
  // An end of a that sits on an end of b stands for both.
  auto takeEndOfA = [&](const POINT3_t& end, double tA, int32_t endClass) {
    if (endClass == 0) return;
    found[held++] = Crossing{end, tA, ParameterOnSegment(*b0, *b1, end)};
    if (endClass == 2) takeB0 = false;
    if (endClass == 3) takeB1 = false;
  };
  takeEndOfA(*a0, 0.0, classA0);
  takeEndOfA(*a1, 1.0, classA1);
  if (takeB0 && classB0 != 0 && held < 2) {
    found[held++] = Crossing{*b0, ParameterOnSegment(*a0, *a1, *b0), 0.0};
  }
  if (takeB1 && classB1 != 0 && held < 2) {
    found[held++] = Crossing{*b1, ParameterOnSegment(*a0, *a1, *b1), 1.0};
  }
  *count = held;
  if (held == 1) {
    *point = *point2 = found[0].point;
    *t = found[0].t, *u = found[0].u;
    *t2 = *u2 = 0.0;
  } else if (held == 2) {
    if (found[0].t > found[1].t) std::swap(found[0], found[1]);
    *point = found[0].point, *t = found[0].t, *u = found[0].u;
    *point2 = found[1].point, *t2 = found[1].t, *u2 = found[1].u;
  }
  return 0;
}

int32_t CvxIntersectSegments(const POINT3_t* a0, const POINT3_t* a1, const POINT3_t* b0, const POINT3_t* b1,
                             POINT3_t* point, double* t, double* u, POINT3_t* point2, double* t2, double* u2,
                             int32_t* status) {
  if (!a0 || !a1 || !b0 || !b1 || !point || !t || !u || !point2 || !t2 || !u2 || !status) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  // Callers read the outputs of every status; those without meaning are 0.
  *point = *point2 = POINT3_t{0.0, 0.0, 0.0};
  *t = *u = *t2 = *u2 = 0.0;
  *status = CVX_DEGENERATE_APART;
  const POINT3_t da = MathSub(*a1, *a0), db = MathSub(*b1, *b0);
  const double lengthA = Vec3LengthXY(da), lengthB = Vec3LengthXY(db);
  if (lengthA <= EPS_ZERO && lengthB <= EPS_ZERO) return 0;
  if (lengthA <= EPS_ZERO) {
    if (DegenerateMeets(*a0, *a1, *b0, *b1, point, u)) *t = 0.0, *status = CVX_MEET;
    return 0;
  }
  if (lengthB <= EPS_ZERO) {
    if (DegenerateMeets(*b0, *b1, *a0, *a1, point, t)) *u = 0.0, *status = CVX_MEET;
    return 0;
  }
  const double sine = (da.y / lengthA) * (db.x / lengthB) - (db.y / lengthB) * (da.x / lengthA);
  if (std::fabs(sine) > EPS_ZERO) {
    Crossing crossing;
    if (!AxisParallelCrossing(*a0, *a1, *b0, *b1, &crossing)) {
      crossing = LineCrossing(*a0, *a1, *b0, *b1);
    }
    *point = crossing.point, *t = crossing.t, *u = crossing.u;
    const bool inside = WithinSegment(crossing.t, EPS_ZERO) && WithinSegment(crossing.u, EPS_ZERO);
    *status = inside ? CVX_MEET : CVX_LINES_MEET;
    return 0;
  }
  int32_t sideB0 = 0, sideB1 = 0, sideA0 = 0, sideA1 = 0;
  int32_t classB0 = 0, classB1 = 0, classA0 = 0, classA1 = 0;
  // The arguments were checked above; a degenerate segment shows as class -1.
  (void)CvxClassifyPoint(a0, a1, b0, &sideB0, &classB0);
  (void)CvxClassifyPoint(a0, a1, b1, &sideB1, &classB1);
  (void)CvxClassifyPoint(b0, b1, a0, &sideA0, &classA0);
  (void)CvxClassifyPoint(b0, b1, a1, &sideA1, &classA1);
  if (classB0 < 0 || classB1 < 0 || classA0 < 0 || classA1 < 0) {
    *status = CVX_PARALLEL_DEGENERATE;
    return 0;
  }
  if (sideB0 * sideB1 > 0 || sideA0 * sideA1 > 0) {
    *status = CVX_PARALLEL;
    return 0;
  }
  int32_t count = 0;
  // Only a null pointer fails, checked above.
  (void)CvxCollinearOverlap(a0, a1, b0, b1, classA0, classA1, classB0, classB1, point, t, u, point2, t2, u2, &count);
  *status = count < 2 ? CVX_PARALLEL : CVX_OVERLAP;
  return 0;
}

// Share of the product of the segments' sizes (|x| + |y|, at least their
// lengths) above which their raw cross product surely makes the sine of
// CvxIntersectSegments larger than its 1e-14: far above the rounding of
// either.
constexpr double kClearCrossShare = 1e-10;

bool CvxGeneralCrossing(const POINT3_t& a0, const POINT3_t& a1, const POINT3_t& b0, const POINT3_t& b1,
                        POINT3_t* point) {
  const POINT3_t da = MathSub(a1, a0), db = MathSub(b1, b0);
  // Off both axes neither segment is degenerate nor axis-parallel, so that
  // no exact end crossing applies and the general crossing is not overwritten.
  if (!(std::fabs(da.x) > EPS_ZERO && std::fabs(da.y) > EPS_ZERO && std::fabs(db.x) > EPS_ZERO &&
        std::fabs(db.y) > EPS_ZERO)) {
    return false;
  }
  const double sizes = (std::fabs(da.x) + std::fabs(da.y)) * (std::fabs(db.x) + std::fabs(db.y));
  if (!(std::fabs(da.x * db.y - da.y * db.x) > kClearCrossShare * sizes)) return false;
  *point = LineCrossing(a0, a1, b0, b1).point;
  return true;
}

int32_t CvxIntersectLines(const POINT3_t* a0, const POINT3_t* a1, const POINT3_t* b0, const POINT3_t* b1,
                          POINT3_t* point, double* t, double* u, int32_t* status) {
  if (!a0 || !a1 || !b0 || !b1 || !point || !t || !u || !status) ERR_RETURN(ERR_BAD_ARGUMENT);
  *status = -1;
  const POINT3_t da = MathSub(*a1, *a0), db = MathSub(*b1, *b0), d = MathSub(*b0, *a0);
  // Raw products: the tolerance depends on the segments' scale.
  const double denominator = db.x * da.y - db.y * da.x;
  if (std::fabs(denominator) <= EPS_ZERO) return 0;
  *status = 1;
  double along = d.y * db.x - d.x * db.y;
  double across = d.y * da.x - d.x * da.y;
  if (std::fabs(along) <= EPS_ZERO) along = 0.0;
  if (std::fabs(across) <= EPS_ZERO) across = 0.0;
  *t = along / denominator;
  *u = across / denominator;
  point->x = a0->x + *t * da.x;
  point->y = a0->y + *t * da.y;
  if (WithinSegment(*t, EPS_ZERO) && WithinSegment(*u, EPS_ZERO)) *status = 0;
  return 0;
}

namespace {

// An angle matches a range end within tol, with 0 and 2*pi as one angle.
bool AngleAtEnd(double angle, double end, double tol) {
  if (std::fabs(angle - end) <= tol) return true;
  const bool angleAtZero = std::fabs(angle) <= tol, endAtZero = std::fabs(end) <= tol;
  const bool angleAtFull = std::fabs(angle - MATH_TWO_PI) <= tol;
  const bool endAtFull = std::fabs(end - MATH_TWO_PI) <= tol;
  return (angleAtZero && endAtFull) || (angleAtFull && endAtZero);
}

int32_t AngleInRange(double startAngle, double endAngle, double angle, double tol) {
  if (AngleAtEnd(angle, startAngle, tol) || AngleAtEnd(angle, endAngle, tol)) return 1;
  if (endAngle > startAngle) return angle >= startAngle - tol && angle <= endAngle + tol;
  return angle >= startAngle - tol || angle <= endAngle + tol;
}

}  // namespace

int32_t CvxAngleInRange(double startAngle, double endAngle, double angle, int32_t* flag) {
  if (!flag) ERR_RETURN(ERR_BAD_ARGUMENT);
  *flag = AngleInRange(startAngle, endAngle, angle, EPS_ZERO);
  return 0;
}

int32_t CvxAngleInRangeTol(double startAngle, double endAngle, double angle, int32_t* flag) {
  if (!flag) ERR_RETURN(ERR_BAD_ARGUMENT);
  double tolerance = 0.0;
  ERR_PASS(MathGetTolerance(TOL_ANGLE, &tolerance));
  *flag = AngleInRange(startAngle, endAngle, angle, tolerance);
  return 0;
}
