/*
 * Turns arcs and circles into point arrays, nearest points and bounding boxes. Tessellation picks
 * a chord count from the tolerance, fills the array through AppendArcPoints in the record's own
 * plane and, for spatial curves, maps the points to the world in place. The three-point operations
 * build a record first, with a frame for the spatial ones, and hand it to the routines that work
 * on records. When no record can be built, some answer with a segment, a mean point or the bare
 * points, and the others return the builder's error. Nothing is kept between calls.
 */
#include "cvarctess.h"

#include <cmath>
#include <limits>

#include "cv.h"
#include "error.h"
#include "tolerance.h"
#include "vec3.h"

namespace {

constexpr double kMinArcChords = 15.0;
constexpr double kMaxArcChords = 1000.0;
// 999 chords give 1000 points, exactly the capacity CvPointArrayCreate asks for. The cap applies
// only above kMaxArcChords, so a count of 1000 stays 1000 while 1001 becomes 999.
constexpr int32_t kCappedArcChords = 999;
constexpr double kMinCircleChords = 5.0;
constexpr double kCircleChordsCap = 100.0;
constexpr int32_t kCappedCircleChords = 99;
constexpr double kCircleChordFactor = 4.71238898038469;  // 0.75 * 2pi

// Chords of an arc for a chord tolerance. A count that is not a finite
// number (a tolerance of 0) takes the minimum.
int32_t ArcChordCount(double tolerance, double radius, double sweep) {
  // With step = sweep / n the chord stands off the arc by about r * step^2 / 8, which this formula
  // holds near a ninth of the tolerance until the cap cuts in. Radius 100, tolerance 0.1 and a
  // quarter turn give sqrt(2000) * 0.75 * 1.5708 = 52.7, so 52 chords.
  const double n = std::trunc(std::sqrt(radius / (0.5 * tolerance)) * 0.75 * sweep);
  // The finite test has to come before any cast, because converting an infinity or a NaN to an
  // integer is undefined. It also sends an infinite count to the minimum rather than to the cap.
  if (!std::isfinite(n) || n < kMinArcChords) return static_cast<int32_t>(kMinArcChords);
  if (n > kMaxArcChords) return kCappedArcChords;
  return static_cast<int32_t>(n);
}

int32_t CircleChordCount(double tolerance, double radius) {
  // Radius 10 and tolerance 0.1 give sqrt(200) * 4.712 = 66.6, so 66 chords. Radius 100 at the
  // same tolerance gives 210 and is cut to 99.
  const double n = std::trunc(std::sqrt(radius / (0.5 * tolerance)) * kCircleChordFactor);
  if (!std::isfinite(n) || n < kMinCircleChords) return static_cast<int32_t>(kMinCircleChords);
  if (n >= kCircleChordsCap) return kCappedCircleChords;
  return static_cast<int32_t>(n);
}

// Both directions of travel count as a full turn. The margin takes in the rounding of a sweep that
// was computed by subtracting angles.
bool IsFullTurn(double sweep) { return std::fabs(std::fabs(sweep) - MATH_TWO_PI) <= EPS_ZERO; }

// chords + 1 points of the arc by the three-term rotation recurrence. The
// last point is the exact end (the first point again for a full turn): the
// recurrence drifts by rounding, and closedness is tested at 1e-14.
// The array's points are dropped, not its whole buffer zeroed: the slots
// past them are zero already, and a point array's 1000 slots cost more to
// zero than a short arc's points (area and orientation tessellate every arc).
int32_t AppendArcPoints(const POINT3_t& centre, double radius, double startAngle, double sweep, int32_t chords,
                        ARRAY_t* array) {
  ERR_PASS(ArrayTruncate(array, 0));
  // The division needs chords to be at least 1; the count functions guarantee it through their
  // minimum and the public functions that take a count refuse less.
  const double step = sweep / chords;
  const double twoCos = 2.0 * std::cos(step);
  // The recurrence needs two neighbouring values to start, so it is seeded with the point one step
  // before the start as well as the start itself. Both are offsets from the centre; the centre is
  // added only when a point is written out.
  double xPrev = radius * std::cos(startAngle - step), x = radius * std::cos(startAngle);
  double yPrev = radius * std::sin(startAngle - step), y = radius * std::sin(startAngle);
  const POINT3_t first{centre.x + x, centre.y + y, centre.z};
  for (int32_t i = 0; i < chords; ++i) {
    const POINT3_t point{centre.x + x, centre.y + y, centre.z};
    ERR_PASS(ArrayAppend(&point, array));
    // cos(a + s) = 2 cos(s) cos(a) - cos(a - s), and the same holds for the sine. With radius 1,
    // start 0 and 4 chords over a full turn twoCos is 0, and the offsets run (1,0), (0,1), (-1,0),
    // (0,-1).
    const double xNext = twoCos * x - xPrev, yNext = twoCos * y - yPrev;
    xPrev = x;
    yPrev = y;
    x = xNext;
    y = yNext;
  }
  const double endAngle = startAngle + sweep;
  const POINT3_t last = IsFullTurn(sweep) ? first
                                          : POINT3_t{centre.x + radius * std::cos(endAngle),
                                                     centre.y + radius * std::sin(endAngle), centre.z};
  ERR_PASS(ArrayAppend(&last, array));
  return 0;
}

POINT3_t* ArrayPoints(ARRAY_t* array) { return static_cast<POINT3_t*>(array->data); }

void MapToWorld(const FRAME_t& frame, ARRAY_t* array) {
  POINT3_t* points = ArrayPoints(array);
  for (int32_t i = 0; i < array->count; ++i) points[i] = Vec3FramePointToWorld(frame, points[i]);
}

// The counter-clockwise sweep of a record's range (a full turn for equal
// angles).
double RecordSweep(const CVARC_t& arc) {
  // An end angle at or below the start means the range passes through angle 0: start 3pi/2 and end
  // pi/2 give 2pi - 3pi/2 + pi/2 = pi. The result is positive for angles within one turn, so the
  // travel sense of a clockwise record has to be handled by the caller.
  return arc.endAngle > arc.startAngle ? arc.endAngle - arc.startAngle : MATH_TWO_PI - arc.startAngle + arc.endAngle;
}

// Writes the degenerate answers: one point when b is null, otherwise the two ends. The array is
// cleared first, so nothing from an earlier tessellation stays in it.
int32_t AppendOnly(const POINT3_t* a, const POINT3_t* b, ARRAY_t* array) {
  ERR_PASS(ArrayClear(array));
  ERR_PASS(ArrayAppend(a, array));
  if (b != nullptr) ERR_PASS(ArrayAppend(b, array));
  return 0;
}

POINT3_t OnCircle(const POINT3_t& centre, double radius, double angle) {
  return {centre.x + radius * std::cos(angle), centre.y + radius * std::sin(angle), centre.z};
}

// The unit XY direction from centre to point with the centre's z dropped,
// or false when the point lies within 1e-6 of the centre in XY.
bool RadialXY(const POINT3_t& centre, const POINT3_t& point, POINT3_t* direction) {
  const POINT3_t v{point.x - centre.x, point.y - centre.y, 0.0};
  const double length = Vec3LengthXY(v);
  // Written as a negated comparison so that a NaN length is refused too. The direction is left
  // untouched in that case, and the division below never sees a length near zero.
  if (!(length > MATH_SHORTEST)) return false;
  *direction = MathScale(v, 1.0 / length);
  return true;
}

// The counter-clockwise record of the circle through three points (the order
// reversed for a right turn); turn 0 when two consecutive points coincide.
int32_t LeftTurningCircle(const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* p2, int32_t* turn, CVARC_t* arc) {
  *turn = CvArcTurnDirection(p0, p1, p2);
  // Success with turn 0 leaves arc unbuilt, so callers must look at turn before they read the
  // record.
  if (*turn == 0) return 0;
  if (*turn < 0) {
    // Right-turning points taken backwards turn left and still describe the same arc, so its box
    // does not change. CvArcGetBoxXY relies on this, since it walks from the start angle to the
    // end angle counter-clockwise.
    ERR_PASS(CvArcFromThreePoints(p2, p1, p0, arc));
  } else {
    ERR_PASS(CvArcFromThreePoints(p0, p1, p2, arc));
  }
  return 0;
}

void SetPointBoxAtMean(const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* p2, BOX_t* box) {
  const POINT3_t mean{(p0->x + p1->x + p2->x) / 3.0, (p0->y + p1->y + p2->y) / 3.0, (p0->z + p1->z + p2->z) / 3.0};
  *box = {mean.x, mean.y, mean.z, mean.x, mean.y, mean.z};
}

// XY box of the arc (span) or of the whole circle through three points.
int32_t ThreePointBox(bool span, const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* p2, BOX_t* box) {
  if (!p0 || !p1 || !p2 || !box) ERR_RETURN(ERR_BAD_ARGUMENT);
  int32_t turn = 0;
  CVARC_t arc{};
  ERR_PASS(LeftTurningCircle(p0, p1, p2, &turn, &arc));
  // Coincident neighbours define no circle and are answered here without an error. Points (0,0),
  // (0,0), (3,0) give a point box at (1,0), which keeps the mean z instead of 0.
  if (turn == 0) {
    SetPointBoxAtMean(p0, p1, p2, box);
    return 0;
  }
  if (span) {
    ERR_PASS(CvArcGetBoxXY(&arc, box));
    return 0;
  }
  const POINT3_t& c = arc.centre;
  *box = {c.x - arc.radius, c.y - arc.radius, 0.0, c.x + arc.radius, c.y + arc.radius, 0.0};
  return 0;
}

}  // namespace

// ---- Parameters over a full turn -----------------------------------------

int32_t CvArcParamOnFullTurn(const CVARC_t* arc, double rangeStart, const POINT3_t* point, double* t) {
  if (!arc || !point || !t) ERR_RETURN(ERR_BAD_ARGUMENT);
  double parameter = 0.0;
  ERR_PASS(CvArcParamOfPoint(arc, rangeStart, rangeStart + MATH_TWO_PI, 0, point, &parameter));
  // One turn is added or taken off, so -0.25 becomes 0.75 and 1.25 becomes 0.25. Values within
  // EPS_ZERO outside the range are left alone, so that a point at the very start does not jump to
  // the far end by rounding.
  if (parameter <= -EPS_ZERO) {
    parameter += 1.0;
  } else if (parameter >= 1.0 + EPS_ZERO) {
    parameter -= 1.0;
  }
  *t = arc->clockwise ? 1.0 - parameter : parameter;
  return 0;
}

double CvArcTravelStartAngle(const CVARC_t* arc) {
  if (!arc) return 0.0;
  // A clockwise record travels from its end angle down. Measuring over [end - 2pi, end] and then
  // taking 1 - t puts 0 at the end angle: with end pi/2, a point at angle 0 measures 0.75 and
  // becomes 0.25, a quarter turn into the travel.
  return arc->clockwise ? arc->endAngle - MATH_TWO_PI : arc->startAngle;
}

// ---- Nearest points ------------------------------------------------------

int32_t CvArcNearestPointRange(const POINT3_t* point, const CVARC_t* arc, double radius, double startAngle,
                               double endAngle, int32_t clockwise, POINT3_t* nearest, double* t, double* distance) {
  if (!point || !arc || !nearest || !t) ERR_RETURN(ERR_BAD_ARGUMENT);
  double tolerance = 0.0;
  ERR_PASS(MathGetTolerance(TOL_POINT, &tolerance));
  const POINT3_t& centre = arc->centre;
  double angle = std::atan2(point->y - centre.y, point->x - centre.x);
  // atan2 answers in -pi to pi while the range is compared from 0 upwards. Snapping tiny angles to
  // 0 first keeps a rounding error such as -1e-16 from being turned into almost 2pi.
  if (std::fabs(angle) <= EPS_ZERO) {
    angle = 0.0;
  } else if (angle < -EPS_ZERO) {
    angle += MATH_TWO_PI;
  }
  // An end beyond a full turn is brought back for the comparison only. Start 3pi/2 and end 5pi/2
  // give rangeEnd pi/2, and the range then passes through 0, so being past the start or before the
  // end is enough. Equal angles accept any direction, as a full turn should.
  const double rangeEnd = endAngle > MATH_TWO_PI + EPS_ZERO ? endAngle - MATH_TWO_PI : endAngle;
  const bool inside = rangeEnd > startAngle + EPS_ZERO ? (startAngle <= angle && angle <= rangeEnd)
                                                       : (angle >= startAngle || angle <= rangeEnd);
  POINT3_t found{};
  if (inside) {
    found = OnCircle(centre, radius, angle);
  } else {
    const POINT3_t start = OnCircle(centre, radius, startAngle);
    const POINT3_t end = OnCircle(centre, radius, rangeEnd);
    if (Vec3DistanceXY(*point, end) < Vec3DistanceXY(*point, start)) {
      found = end;
      // The end angle is used as it was passed, not reduced, because the parameter below is taken
      // over the caller's own range.
      angle = endAngle;
    } else {
      found = start;
      angle = startAngle;
    }
  }
  double parameter = 0.0;
  ERR_PASS(CvArcParamOfAngle(startAngle, endAngle, angle, &parameter));
  *nearest = found;
  *t = clockwise ? 1.0 - parameter : parameter;
  if (distance) {
    // The tolerance only clears the reported distance; the nearest point is not snapped to the
    // query point.
    const double d = Vec3DistanceXY(*point, found);
    *distance = d > tolerance ? d : 0.0;
  }
  return 0;
}

int32_t CvArcNearestPoint(const POINT3_t* point, const CVARC_t* arc, POINT3_t* nearest, double* t, double* distance) {
  if (!arc) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(CvArcNearestPointRange(point, arc, arc->radius, arc->startAngle, arc->endAngle, arc->clockwise, nearest, t,
                                  distance));
  return 0;
}

int32_t CvArcClosestPoint(int32_t isArc, const POINT3_t* point, const POINT3_t* p0, const POINT3_t* p1,
                          const POINT3_t* p2, POINT3_t* nearest, double* t, double* distance) {
  if (!point || !p0 || !p1 || !p2 || !nearest || !t) ERR_RETURN(ERR_BAD_ARGUMENT);
  CVARC_t arc{};
  const int32_t built = isArc ? CvArcFromThreePoints(p0, p1, p2, &arc) : CvCircleFromThreePoints(p0, p1, p2, &arc);
  // Any failure of the builder leads here, not just collinear points. P1 plays no part in this
  // answer, and t is then the parameter on the segment.
  if (built < 0) return CvClosestPointOnSegment2D(point, p0, p2, nearest, t, distance);
  ERR_PASS(CvArcNearestPoint(point, &arc, nearest, t, distance));
  return 0;
}

int32_t CvArcClosestPoint3D(int32_t isArc, const POINT3_t* point, const POINT3_t* p0, const POINT3_t* p1,
                            const POINT3_t* p2, POINT3_t* nearest, double* t, double* distance) {
  if (!point || !p0 || !p1 || !p2 || !nearest || !t) ERR_RETURN(ERR_BAD_ARGUMENT);
  CVARC_t arc{};
  FRAME_t frame{};
  const int32_t built =
      isArc ? CvArcFromThreePoints3D(p0, p1, p2, &arc, &frame) : CvCircleFromThreePoints3D(p0, p1, p2, &arc, &frame);
  if (built < 0) return CvClosestPointOnSegment3D(point, p0, p2, nearest, t, distance);
  // The record lives in the frame's plane, so the query point is taken into the frame, solved
  // there in XY and mapped back. The parameter needs no mapping.
  const POINT3_t local = Vec3WorldPointToFrame(frame, *point);
  POINT3_t localNearest{};
  // No distance is asked for here because the XY distance would miss the height above the plane. A
  // point 4 outside the circle and 3 above its plane is 5 away, which the distance in space gives;
  // that value is not cleared by TOL_POINT.
  ERR_PASS(CvArcNearestPoint(&local, &arc, &localNearest, t, nullptr));
  localNearest.z = 0.0;
  *nearest = Vec3FramePointToWorld(frame, localNearest);
  if (distance) *distance = MathDistance(*point, *nearest);
  return 0;
}

int32_t CvCircleNearestPointThreePoints(const POINT3_t* point, const POINT3_t* p0, const POINT3_t* p1,
                                        const POINT3_t* p2, double* distance, POINT3_t* nearest) {
  if (!point || !distance || !nearest) ERR_RETURN(ERR_BAD_ARGUMENT);
  CVARC_t arc{};
  ERR_PASS(CvArcFromThreePoints(p0, p1, p2, &arc));
  // The radial direction is taken in the circle's plane: a point above or
  // below it still has its nearest circle point on the radius below it.
  POINT3_t radial{};
  // With the centre at the origin and radius 5, the point (6,8) has direction (0.6,0.8), nearest
  // point (3,4) and distance 5. Without a direction every point of the circle is equally far, so
  // P0 stands for them all.
  if (RadialXY(arc.centre, *point, &radial)) {
    *nearest = Vec3AddScaled(arc.centre, arc.radius, radial);
    *distance = Vec3DistanceXY(*point, *nearest);
  } else {
    *nearest = *p0;
    *distance = arc.radius;
  }
  return 0;
}

int32_t CvSegmentCircleNearestPoints(const POINT3_t* a0, const POINT3_t* a1, const POINT3_t* p0, const POINT3_t* p1,
                                     const POINT3_t* p2, double* distance, double* tSegment, POINT3_t* onSegment,
                                     double* tCircle, POINT3_t* onCircle) {
  if (!a0 || !a1 || !distance || !tSegment || !onSegment || !tCircle || !onCircle) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  CVARC_t arc{};
  ERR_PASS(CvArcFromThreePoints(p0, p1, p2, &arc));
  POINT3_t segmentPoint{};
  double segmentT = 0.0, centreDistance = 0.0;
  // The search runs from the circle's centre: the segment point closest to it fixes both the
  // direction to the circle and the distance. A closest approach of 3 to a circle of radius 5
  // gives 2.
  ERR_PASS(CvClosestPointOnSegment2D(&arc.centre, a0, a1, &segmentPoint, &segmentT, &centreDistance));
  POINT3_t radial{}, circlePoint{};
  if (centreDistance > MATH_SHORTEST && RadialXY(arc.centre, segmentPoint, &radial)) {
    circlePoint = Vec3AddScaled(arc.centre, arc.radius, radial);
    *distance = std::fabs(centreDistance - arc.radius);
  } else {
    circlePoint = *p0;
    *distance = arc.radius;
  }
  // The outputs are written together after this point, so an error in the steps above leaves them
  // all untouched.
  double circleT = 0.0;
  // As the callers expect, a parameter that cannot be taken leaves 0.
  (void)CvArcParamOnFullTurn(&arc, CvArcTravelStartAngle(&arc), &circlePoint, &circleT);
  *tSegment = segmentT;
  *onSegment = segmentPoint;
  *tCircle = circleT;
  *onCircle = circlePoint;
  return 0;
}

void CvNearestEndPointPair(const POINT3_t* a0, const POINT3_t* a1, const POINT3_t* b0, const POINT3_t* b1,
                           double* distance, POINT3_t* pointA, POINT3_t* pointB) {
  if (!a0 || !a1 || !b0 || !b1 || !distance || !pointA || !pointB) return;
  const POINT3_t* pairs[4][2] = {{a0, b0}, {a0, b1}, {a1, b0}, {a1, b1}};
  // If no distance compares as smaller, as with NaN coordinates, index 0 stands and the answer is
  // A0-B0 with the largest double. A null argument leaves the outputs unwritten.
  double best = std::numeric_limits<double>::max();
  int32_t bestIndex = 0;
  for (int32_t i = 0; i < 4; ++i) {
    const double d = Vec3DistanceXY(*pairs[i][0], *pairs[i][1]);
    if (d < best) {
      best = d;
      bestIndex = i;
    }
  }
  *distance = best;
  *pointA = *pairs[bestIndex][0];
  *pointB = *pairs[bestIndex][1];
}

// ---- Tessellation --------------------------------------------------------

int32_t CvPointArrayCreate(ARRAY_t** array) {
  ERR_PASS(ArrayCreate(sizeof(POINT3_t), 1000, 1000, array));
  return 0;
}

int32_t CvArcTessellate(double tolerance, const POINT3_t* centre, double radius, double startAngle, double sweep,
                        ARRAY_t* array) {
  if (!centre || !array) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(AppendArcPoints(*centre, radius, startAngle, sweep, ArcChordCount(tolerance, radius, sweep), array));
  return 0;
}

int32_t CvArcTessellateCount(const POINT3_t* centre, double radius, double startAngle, double sweep, int32_t count,
                             ARRAY_t* array) {
  if (!centre || !array || count < 1) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Only this variant caps the count; CvCircleTessellateCount takes the number as given and lets
  // the array grow.
  if (count > kMaxArcChords) count = kCappedArcChords;
  ERR_PASS(AppendArcPoints(*centre, radius, startAngle, sweep, count, array));
  return 0;
}

int32_t CvCircleTessellate(double tolerance, double radius, const POINT3_t* centre, ARRAY_t* array) {
  if (!centre || !array) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(AppendArcPoints(*centre, radius, 0.0, MATH_TWO_PI, CircleChordCount(tolerance, radius), array));
  return 0;
}

int32_t CvCircleTessellateCount(double radius, const POINT3_t* centre, int32_t count, ARRAY_t* array) {
  if (!centre || !array || count < 1) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(AppendArcPoints(*centre, radius, 0.0, MATH_TWO_PI, count, array));
  return 0;
}

int32_t CvArcTessellateThreePoints(double tolerance, const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* p2,
                                   ARRAY_t* array) {
  if (!p0 || !p1 || !p2 || !array) ERR_RETURN(ERR_BAD_ARGUMENT);
  // This has to come before the builder, since three points in one place define neither an arc nor
  // a line. P1 apart from P0 with P2 back on P0 still goes to the builder.
  if (MathDistance(*p0, *p1) < MATH_SHORTEST && MathDistance(*p0, *p2) < MATH_SHORTEST) {
    ERR_PASS(AppendOnly(p0, nullptr, array));
    return 0;
  }
  CVARC_t arc{};
  FRAME_t frame{};
  const int32_t built = CvArcFromThreePoints3D(p0, p1, p2, &arc, &frame);
  // Collinear points count as a straight arc and succeed. The other errors return below, before
  // the array is touched.
  if (built == ERR_COLLINEAR) {
    ERR_PASS(AppendOnly(p0, p2, array));
    return 0;
  }
  ERR_PASS(built);
  ERR_PASS(CvArcTessellate(tolerance, &arc.centre, arc.radius, arc.startAngle, RecordSweep(arc), array));
  MapToWorld(frame, array);
  // The record runs from its start angle; a clockwise one starts at P2.
  if (arc.clockwise) ERR_PASS(ArrayReverse(array));
  // The buffer address is taken after the last append, which may have moved it. Writing the given
  // points over both ends removes the rounding of the frame mapping, so neighbouring curves meet
  // exactly; at least 15 chords mean the two slots differ.
  POINT3_t* points = ArrayPoints(array);
  points[0] = *p0;
  points[array->count - 1] = *p2;
  return 0;
}

int32_t CvCircleTessellateThreePoints(double tolerance, const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* p2,
                                      ARRAY_t* array) {
  if (!p0 || !p1 || !p2 || !array) ERR_RETURN(ERR_BAD_ARGUMENT);
  CVARC_t arc{};
  FRAME_t frame{};
  ERR_PASS(CvCircleFromThreePoints3D(p0, p1, p2, &arc, &frame));
  // Goes through the arc count, so the limits are 15 and 999 chords and not those of
  // CvCircleTessellate. The points begin at the record's start angle.
  ERR_PASS(CvArcTessellate(tolerance, &arc.centre, arc.radius, arc.startAngle, MATH_TWO_PI, array));
  MapToWorld(frame, array);
  return 0;
}

int32_t CvArcTessellateInFrame(double tolerance, const CVARC_t* arc, const FRAME_t* frame, ARRAY_t* array) {
  if (!arc || !frame || !array) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The points run counter-clockwise in the frame from the start angle, also for a clockwise
  // record: nothing is reversed here, unlike in CvArcTessellateThreePoints.
  ERR_PASS(CvArcTessellate(tolerance, &arc->centre, arc->radius, arc->startAngle, RecordSweep(*arc), array));
  MapToWorld(*frame, array);
  return 0;
}

int32_t CvCircleTessellateInFrame(double tolerance, const CVARC_t* arc, const FRAME_t* frame, ARRAY_t* array) {
  if (!arc || !frame || !array) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(CvCircleTessellate(tolerance, arc->radius, &arc->centre, array));
  MapToWorld(*frame, array);
  return 0;
}

// ---- Bounding boxes --------------------------------------------------------

int32_t CvArcBoxThreePoints(const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* p2, BOX_t* box) {
  ERR_PASS(ThreePointBox(false, p0, p1, p2, box));
  return 0;
}

int32_t CvArcSpanBoxThreePoints(const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* p2, BOX_t* box) {
  ERR_PASS(ThreePointBox(true, p0, p1, p2, box));
  return 0;
}

int32_t CvArcGetBoxXY(const CVARC_t* arc, BOX_t* box) {
  if (!arc || !box) ERR_RETURN(ERR_BAD_ARGUMENT);
  const POINT3_t& c = arc->centre;
  const double r = arc->radius;
  BOX_t result{};
  BoxInitEmpty(&result);
  const POINT3_t start = OnCircle(c, r, arc->startAngle), end = OnCircle(c, r, arc->endAngle);
  BoxAddPoint(&start, &result);
  BoxAddPoint(&end, &result);
  auto quadrant = [](double angle) {
    const double q = std::floor(angle / (MATH_PI / 2.0));
    // An angle of exactly 2pi gives 4 and is counted into the last quadrant. The angles must lie
    // in 0 to 2pi, because the walk below steps through 0 to 3 and ends only on meeting q1.
    return q > 3.0 ? 3 : static_cast<int32_t>(q);
  };
  const int32_t q0 = quadrant(arc->startAngle), q1 = quadrant(arc->endAngle);
  if (q0 == q1) {
    // Both ends in one quadrant mean either a short arc, whose ends alone bound it, or one that
    // goes nearly all the way round. From 80 to 10 degrees the sweep is 290, and all four extremes
    // are crossed.
    if (CvArcSweep(arc) > MATH_PI / 2.0) {
      result = {c.x - r, c.y - r, 0.0, c.x + r, c.y + r, 0.0};
    }
  } else {
    // Each axis direction crossed on the way from quadrant q0 to q1 widens the box.
    for (int32_t q = q0; q != q1;) {
      // The mask wraps 3 to 0. From 300 degrees (quadrant 3) to 30 degrees (quadrant 0) there is
      // one step, which enters quadrant 0 across the positive X axis and sets maxX.
      q = (q + 1) & 3;
      if (q == 1) result.maxY = c.y + r;
      if (q == 2) result.minX = c.x - r;
      if (q == 3) result.minY = c.y - r;
      if (q == 0) result.maxX = c.x + r;
    }
  }
  result.minZ = 0.0;
  result.maxZ = 0.0;
  *box = result;
  return 0;
}

int32_t CvArcBoxThreePoints3D(int32_t isArc, const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* p2, BOX_t* box) {
  if (!p0 || !p1 || !p2 || !box) ERR_RETURN(ERR_BAD_ARGUMENT);
  double tolerance = 0.0;
  ERR_PASS(MathGetTolerance(TOL_CHORD, &tolerance));
  ARRAY_t* points = nullptr;
  ERR_PASS(CvPointArrayCreate(&points));
  const int32_t status = isArc ? CvArcTessellateThreePoints(tolerance, p0, p1, p2, points)
                               : CvCircleTessellateThreePoints(tolerance, p0, p1, p2, points);
  // Only the circle gets here, since the arc tessellation answers collinear points itself with P0
  // and P2. The array is freed on every way out from here on.
  if (status == ERR_COLLINEAR) {
    ArrayFree(points);
    CvBoxFromTwoPoints(p0, p1, box);
    BoxAddPoint(p2, box);
    return 0;
  }
  if (status < 0) {
    ArrayFree(points);
    ERR_RETURN(status);
  }
  if (points->count == 0) {
    ArrayFree(points);
    ERR_RETURN(ERR_FAILED);
  }
  BOX_t result{};
  BoxInitEmpty(&result);
  for (int32_t i = 0; i < points->count; ++i) BoxAddPoint(&ArrayPoints(points)[i], &result);
  ArrayFree(points);
  // The chords cut inside the curve, so the points can miss its true extremes; the tolerance makes
  // up for that. A flat axis, such as z for an arc in the XY plane, gets no padding and the box
  // stays flat.
  const POINT3_t pad{result.maxX - result.minX > EPS_ZERO ? tolerance : 0.0,
                     result.maxY - result.minY > EPS_ZERO ? tolerance : 0.0,
                     result.maxZ - result.minZ > EPS_ZERO ? tolerance : 0.0};
  BoxGrowByVector(&result, &pad);
  *box = result;
  return 0;
}
