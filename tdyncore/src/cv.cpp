/*
 * Answers small geometric questions about points, lines, segments and arcs. The segment queries
 * share one path: a projection onto the carrying line gives a foot and a parameter, then
 * SnapToSegment moves these to an end where needed and measures the distance.
 * CvLineSegmentClosest3D builds on the line-line solution and falls back to the segment's ends
 * when that solution lies outside. No state is kept between calls. Several functions report a
 * degenerate case through a flag or return code, which callers must check before reading the other
 * results.
 */
#include "cv.h"

#include <cfloat>
#include <cmath>

#include "cvarc.h"
#include "error.h"
#include "matrix.h"
#include "pln.h"
#include "vec3.h"

namespace {

// Upper limit for a parameter that still counts as on the segment in CvLineSegmentClosest3D, so
// that rounding just past the end does not send it to the end-point branch.
constexpr double kJustAboveOne = 1.00000000000001;

// The z component of the cross product: positive when w points to the left of u.
double CrossXY(const POINT3_t& u, const POINT3_t& w) { return u.x * w.y - u.y * w.x; }

template <typename T>
void WriteIf(T* target, const T& value) {
  if (target) *target = value;
}

// The projection in space onto the line through a and b, whose difference
// ab and its length are given.
void ProjectOnLine3D(const POINT3_t& pt, const POINT3_t& a, const POINT3_t& b, const POINT3_t& ab, double length,
                     POINT3_t* result, double* t) {
  if (length > MATH_ZERO) {
    // Here along is the signed distance from a, and dividing by the length once more gives the
    // parameter. With a = (0,0,0), b = (4,0,0) and pt = (1,2,0) the dot product is 4, along is 1
    // and t is 0.25.
    const double along = MathDot(MathSub(pt, a), ab) / length;
    *result = Vec3AddScaled(a, along / length, ab);
    *t = along / length;
  } else {
    *result = Vec3Midpoint(a, b);
    *t = 0.0;
  }
}

// The projection result at parameter snapped to the segment's ends, with the
// distance measured in space or in XY.
void SnapToSegment(bool inSpace, const POINT3_t* pt, const POINT3_t* a, const POINT3_t* b, POINT3_t result,
                   double parameter, POINT3_t* foot, double* t, double* dist) {
  // Near an end the end point itself is copied, so the foot matches it exactly instead of carrying
  // rounding. The distance is taken after this step and before foot is stored, so foot may be the
  // same variable as pt.
  if (parameter >= CV_SEGMENT_END_PARAMETER) {
    result = *b;
    parameter = 1.0;
  } else if (parameter <= MATH_ZERO) {
    result = *a;
    parameter = 0.0;
  }
  WriteIf(dist, inSpace ? MathDistance(*pt, result) : Vec3DistanceXY(*pt, result));
  *foot = result;
  *t = parameter;
}

// The projection onto the line through a and b, snapped to the segment's
// ends, with the distance measured in space or in XY.
void ClosestPointOnSegment(bool inSpace, const POINT3_t* pt, const POINT3_t* a, const POINT3_t* b, POINT3_t* foot,
                           double* t, double* dist) {
  POINT3_t result;
  double parameter = -1.0;
  if (inSpace) {
    CvProjectPointOnLine3D(pt, a, b, &result, &parameter, nullptr);
  } else {
    CvProjectPointOnLine2D(pt, a, b, &result, &parameter, nullptr);
  }
  // For coinciding ends the projection returns the midpoint with parameter 0, which the snap then
  // replaces by a.
  SnapToSegment(inSpace, pt, a, b, result, parameter, foot, t, dist);
}

}  // namespace

int32_t CvPointSide2D(const POINT3_t* a, const POINT3_t* b, const POINT3_t* c, int32_t* side) {
  *side = 0;
  const POINT3_t ab = MathSub(*b, *a), ac = MathSub(*c, *a);
  // Squared lengths are compared here, so points closer than about 1e-7 count as coinciding.
  if (ab.x * ab.x + ab.y * ab.y <= MATH_ZERO || ac.x * ac.x + ac.y * ac.y <= MATH_ZERO) return 0;
  const double cross = CrossXY(ab, ac);
  if (cross > MATH_ZERO) {
    *side = 1;
  } else if (cross < -MATH_ZERO) {
    *side = -1;
  }
  return 0;
}

int32_t CvPointSideTol2D(double tol, const POINT3_t* a, const POINT3_t* b, const POINT3_t* c, int32_t* side) {
  *side = 0;
  const POINT3_t ab = MathSub(*b, *a), ac = MathSub(*c, *a);
  const double lengthAB = Vec3LengthXY(ab), lengthAC = Vec3LengthXY(ac);
  if (lengthAB <= tol || lengthAC <= tol) return 0;
  // Dividing by both lengths makes the result independent of scale. With tol 0.01, a = (0,0), b =
  // (10,0) and c = (10,0.05) the sine is about 0.005 and side stays 0, although the plain cross
  // product of 0.5 gives 1 in CvPointSide2D.
  const double sine = (ab.x / lengthAB) * (ac.y / lengthAC) - (ab.y / lengthAB) * (ac.x / lengthAC);
  if (sine >= tol) {
    *side = 1;
  } else if (sine <= -tol) {
    *side = -1;
  }
  return 0;
}

int32_t CvPointsCollinear(const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* p2, int32_t* flag) {
  *flag = 1;
  double tolerance = 0.0;
  // The flag is already 1 at this point, so after an error return it says nothing about the
  // points.
  ERR_PASS(MathGetTolerance(TOL_PARALLEL, &tolerance));
  POINT3_t u = MathSub(*p1, *p0), w = MathSub(*p2, *p1);
  ERR_PASS(MathNormalize(&u));
  ERR_PASS(MathNormalize(&w));
  // The absolute value accepts both directions: going from x = 0 to 1 and back to 0.5 gives a dot
  // product of -1 and leaves the flag at 1.
  if (!(std::fabs(std::fabs(MathDot(u, w)) - 1.0) <= tolerance)) *flag = 0;
  return 0;
}

int32_t CvProjectPointOnLine2D(const POINT3_t* pt, const POINT3_t* a, const POINT3_t* b, POINT3_t* foot, double* t,
                               double* dist) {
  *t = -1.0;
  const POINT3_t ab = MathSub(*b, *a);
  const double length = Vec3LengthXY(ab);
  POINT3_t result;
  // The length is measured in XY, so two points one above the other count as coinciding here.
  if (length > MATH_ZERO) {
    const double along = ((pt->x - a->x) * ab.x + (pt->y - a->y) * ab.y) / length;
    result = POINT3_t{a->x + along * ab.x / length, a->y + along * ab.y / length, a->z};
    *t = along / length;
  } else {
    result = Vec3Midpoint(*a, *b);
    *t = 0.0;
  }
  WriteIf(dist, Vec3DistanceXY(*pt, result));
  *foot = result;
  return 0;
}

int32_t CvProjectPointOnLine3D(const POINT3_t* pt, const POINT3_t* a, const POINT3_t* b, POINT3_t* foot, double* t,
                               double* dist) {
  const POINT3_t ab = MathSub(*b, *a);
  POINT3_t result;
  ProjectOnLine3D(*pt, *a, *b, ab, MathLength(ab), &result, t);
  WriteIf(dist, MathDistance(*pt, result));
  *foot = result;
  return 0;
}

int32_t CvClosestPointOnSegment2D(const POINT3_t* pt, const POINT3_t* a, const POINT3_t* b, POINT3_t* foot, double* t,
                                  double* dist) {
  ClosestPointOnSegment(false, pt, a, b, foot, t, dist);
  return 0;
}

int32_t CvClosestPointOnSegment3D(const POINT3_t* pt, const POINT3_t* a, const POINT3_t* b, POINT3_t* foot, double* t,
                                  double* dist) {
  ClosestPointOnSegment(true, pt, a, b, foot, t, dist);
  return 0;
}

void CvClosestPointOnSegment3DPrepared(const POINT3_t* pt, const CVSEGMENT3_t* segment, POINT3_t* foot, double* t,
                                       double* dist) {
  POINT3_t result;
  double parameter = -1.0;
  // The same projection and snap as CvClosestPointOnSegment3D, only with the stored difference and
  // length.
  ProjectOnLine3D(*pt, segment->a, segment->b, segment->ab, segment->length, &result, &parameter);
  SnapToSegment(true, pt, &segment->a, &segment->b, result, parameter, foot, t, dist);
}

void CvClosestPointsOfEnds(const POINT3_t* a0, const POINT3_t* a1, const POINT3_t* b0, const POINT3_t* b1, double* dist,
                           double* tA, POINT3_t* pA, double* tB, POINT3_t* pB) {
  *dist = DBL_MAX;
  // An end of A projected onto B, then an end of B projected onto A.
  const POINT3_t* ends[4] = {a0, a1, b0, b1};
  // For A from (0,0) to (4,0) and B from (1,1) to (1,5), the start of B wins in the third round:
  // its foot on A is (1,0), giving distance 1, tA 0.25 and tB 0.
  for (int i = 0; i < 4; ++i) {
    const bool endOfA = i < 2;
    const POINT3_t* end = ends[i];
    POINT3_t foot;
    double footT = 0.0, footDist = 0.0;
    if (endOfA) {
      CvClosestPointOnSegment2D(end, b0, b1, &foot, &footT, &footDist);
    } else {
      CvClosestPointOnSegment2D(end, a0, a1, &foot, &footT, &footDist);
    }
    if (!(footDist < *dist)) continue;
    *dist = footDist;
    // Even positions in ends are segment starts and odd ones segment ends, which gives the end's
    // own parameter.
    const double endT = (i % 2 == 0) ? 0.0 : 1.0;
    if (endOfA) {
      *tA = endT, *pA = *end, *tB = footT, *pB = foot;
    } else {
      *tA = footT, *pA = foot, *tB = endT, *pB = *end;
    }
  }
}

void CvSegmentSegmentClosest3D(const POINT3_t* a0, const POINT3_t* a1, const POINT3_t* b0, const POINT3_t* b1,
                               double* dist, double* tA, POINT3_t* pA, double* tB, POINT3_t* pB, int32_t* kind) {
  *kind = 0;
  const POINT3_t da = MathSub(*a1, *a0), db = MathSub(*b1, *b0);
  const double lengthA = MathLength(da), lengthB = MathLength(db);
  if (lengthA <= MATH_ZERO || lengthB <= MATH_ZERO) return;
  const POINT3_t uA = MathScale(da, 1.0 / lengthA), uB = MathScale(db, 1.0 / lengthB);
  const POINT3_t normal = MathCross(uA, uB);
  const double normalLength = MathLength(normal);
  // Both directions are unit vectors, so this length is the sine of the angle between the lines.
  if (normalLength <= MATH_ZERO) {
    // Parallel: the starts stand for the closest pair, and their distance
    // is measured in a frame along A.
    MATRIX3_t frame;
    POINT3_t xAxis, yAxis, zAxis;
    (void)Mat3FromZAxis(&uA, &frame);  // uA is a unit vector here
    Mat3GetRows(&frame, &xAxis, &yAxis, &zAxis);
    // The distance runs from start to start and is not the gap between the lines: starts (0,0,0)
    // and (5,3,0) on lines along x give about 5.83, while the lines are 3 apart.
    const POINT3_t offset = MathSub(*b0, *a0);
    const POINT3_t local{MathDot(xAxis, offset), MathDot(yAxis, offset), MathDot(zAxis, offset)};
    *pA = *a0;
    *pB = *b0;
    *dist = MathLength(local);
    *tA = *tB = 0.0;
    *kind = 1;
    return;
  }
  const POINT3_t unitNormal = MathScale(normal, 1.0 / normalLength);
  // The plane through B that also contains the common normal cuts line A at its point closest to
  // B, and the other way round. Each plane normal is therefore perpendicular to its own line and
  // to the common normal.
  POINT3_t planeNormalA = MathCross(uA, unitNormal), planeNormalB = MathCross(uB, unitNormal);
  (void)MathNormalize(&planeNormalA);  // a zero normal stays zero and meets nothing
  (void)MathNormalize(&planeNormalB);
  int32_t hitA = 0, hitB = 0;
  PlnIntersectLine(a0, a1, b0, &planeNormalB, pA, tA, &hitA);
  // Leaving here or after the second plane keeps kind at 0, and by then some outputs may already
  // be written.
  if (!hitA) return;
  PlnIntersectLine(b0, b1, a0, &planeNormalA, pB, tB, &hitB);
  if (!hitB) return;
  *dist = MathDistance(*pA, *pB);
  *kind = *dist <= MATH_ZERO ? 1 : 2;
}

double CvLineLineClosest3D(const double lineA[6], const double lineB[6], POINT3_t* pA, POINT3_t* pB, double* dist) {
  const POINT3_t a0{lineA[0], lineA[1], lineA[2]}, a1{lineA[3], lineA[4], lineA[5]};
  const POINT3_t b0{lineB[0], lineB[1], lineB[2]}, b1{lineB[3], lineB[4], lineB[5]};
  const POINT3_t u = MathSub(a1, a0), v = MathSub(b1, b0), w = MathSub(a0, b0);
  const double a = MathDot(u, u), b = MathDot(u, v), c = MathDot(v, v);
  // A line through two coinciding points has no direction; the parallel
  // branch below would divide by zero for it.
  if (a <= MATH_ZERO * MATH_ZERO || c <= MATH_ZERO * MATH_ZERO) {
    // The error code is negative, which a distance cannot be, so callers tell the two apart by
    // sign.
    ErrorReport(ERR_DEGENERATE, __FILE__, __LINE__);
    return ERR_DEGENERATE;
  }
  const double d = MathDot(u, w), e = MathDot(v, w);
  // Minimises the length of w + s * u - t * v. For A through (0,0,0) and (1,0,0) and B through
  // (2,-1,3) and (2,1,3), a = 1, b = 0, c = 4, d = -2 and e = 2, so s = 2, t = 0.5 and the
  // distance is 3.
  const double denominator = a * c - b * b;
  double s = 0.0, t = 0.0;
  if (denominator < 1e-12) {
    // Parallel lines have no single closest pair, so s stays 0 and the first point of A is
    // projected onto B. Both quotients give that projection; the larger divisor is taken.
    t = c < b ? d / b : e / c;
  } else {
    s = (b * e - c * d) / denominator;
    t = (a * e - b * d) / denominator;
  }
  *pA = Vec3AddScaled(a0, s, u);
  *pB = Vec3AddScaled(b0, t, v);
  *dist = MathLength(MathSub(Vec3AddScaled(w, s, u), MathScale(v, t)));
  return *dist;
}

void CvLineSegmentClosest3D(const POINT3_t* point, const POINT3_t* dir, const POINT3_t* s0, const POINT3_t* s1,
                            double* dist, POINT3_t* pOnLine, double* t, POINT3_t* pOnSeg, int32_t* found) {
  const POINT3_t lineEnd = MathAdd(*point, *dir);
  const double line[6] = {point->x, point->y, point->z, lineEnd.x, lineEnd.y, lineEnd.z};
  const double segment[6] = {s0->x, s0->y, s0->z, s1->x, s1->y, s1->z};
  POINT3_t onLine, onSegment;
  double distance = 0.0;
  if (CvLineLineClosest3D(line, segment, &onLine, &onSegment, &distance) < 0) {
    *found = 0;
    return;
  }
  *found = 1;
  POINT3_t foot;
  double m = 0.0;
  // The line solution does not hand out its parameters, so the one on the segment is recovered by
  // projecting the point back; the foot itself is not needed.
  CvProjectPointOnLine3D(&onSegment, s0, s1, &foot, &m, nullptr);
  if (m > -MATH_ZERO && m < kJustAboveOne) {
    if (std::fabs(m) <= MATH_ZERO) {
      m = 0.0;
    } else if (std::fabs(m - 1.0) <= MATH_ZERO) {
      m = 1.0;
    }
    *dist = distance, *pOnLine = onLine, *t = m, *pOnSeg = onSegment;
    return;
  }
  // The lines meet beyond the segment: the nearer end point decides.
  POINT3_t foot0, foot1;
  double t0 = 0.0, t1 = 0.0, dist0 = 0.0, dist1 = 0.0;
  CvProjectPointOnLine3D(s0, point, &lineEnd, &foot0, &t0, &dist0);
  CvProjectPointOnLine3D(s1, point, &lineEnd, &foot1, &t1, &dist1);
  // The distance to a line has no second minimum along a segment, so once the closest point falls
  // outside, the nearer end is the answer. Equal distances choose s1. The t handed out is the
  // segment's parameter; t0 and t1 belong to the line and are dropped.
  if (dist1 > dist0) {
    *t = 0.0, *pOnSeg = *s0, *pOnLine = foot0, *dist = dist0;
  } else {
    *t = 1.0, *pOnSeg = *s1, *pOnLine = foot1, *dist = dist1;
  }
}

int32_t CvLineLineDistance3D(const POINT3_t* p, const POINT3_t* d1, const POINT3_t* q, const POINT3_t* d2,
                             double* dist) {
  const POINT3_t n = MathCross(*d1, *d2);
  const double length = MathLength(n);
  // The gap is the part of the offset along the common normal, divided by its length because the
  // directions need not be unit vectors. With d1 = (2,0,0), d2 = (0,1,0) and offset (5,1,3) the
  // normal is (0,0,2) and the distance 6 / 2 = 3.
  const POINT3_t offset = MathSub(*q, *p);
  *dist = length <= MATH_ZERO ? MathLength(offset) : std::fabs(MathDot(offset, n)) / length;
  return 0;
}

int32_t CvArcParameterOfPoint(const POINT3_t* center, double rotation, double radius, double startAngle,
                              double endAngle, int32_t reversed, POINT3_t* point, double* t) {
  double pointTolerance = 0.0;
  ERR_PASS(MathGetTolerance(TOL_POINT, &pointTolerance));
  // Equal angles mean an arc without sweep here, not a full circle.
  if (std::fabs(startAngle - endAngle) <= pointTolerance) ERR_RETURN(ERR_DEGENERATE);
  const double x = point->x - center->x, y = point->y - center->y;
  const double c = std::cos(rotation), s = std::sin(rotation);
  // Turns the offset back by the arc's rotation, so that angles are measured from the arc's own x
  // axis.
  const double localX = x * c + y * s, localY = y * c - x * s;
  // The height alone fixes the angle, so a point a little outside the circle
  // (rounding of a computed crossing) still has one; farther out across the
  // x axis there is no angle of that height.
  const double squaredRest = radius * radius - localY * localY;
  if (squaredRest < 0.0 && std::fabs(localY) - std::fabs(radius) > pointTolerance) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const double h = squaredRest > 0.0 ? std::sqrt(squaredRest) : 0.0;
  double angle = h == 0.0 ? MATH_PI / 2.0 : std::atan2(std::fabs(localY), h);
  // The angle so far lies in the first quadrant, and the signs of the local coordinates move it to
  // the right one. With radius 5, the local point (-3,-4) has 0.927 and becomes 4.069, while
  // (-3,4) becomes 2.214.
  if (localX < 0.0) {
    angle = localY > 0.0 ? MATH_PI - angle : angle + MATH_PI;
  } else if (localY < 0.0) {
    angle = MATH_TWO_PI - angle;
  }
  *point = POINT3_t{localX, localY, 0.0};
  double parameter = 0.0;
  // The point has already been moved into the arc's frame, so an error from this call leaves it
  // changed and t unwritten.
  ERR_PASS(CvArcParamOfAngle(startAngle, endAngle, angle, &parameter));
  *t = reversed ? 1.0 - parameter : parameter;
  return 0;
}
