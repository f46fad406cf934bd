/*
 * Builds circular arcs and full circles from points, evaluates them by parameter, measures them,
 * and turns angles and points back into parameters. Plane arcs end in one shared routine that
 * validates the ends and stores a counter-clockwise angle range plus a travel flag. Spatial
 * builders through three points set up a frame in the arc's plane, reuse the plane builder there,
 * and leave mapping back to the world to the evaluators. Evaluation by three points falls back to
 * the straight chord when no arc can be built. No state is kept between calls; tolerances are
 * fetched when needed.
 */
#include "cvarc.h"

#include <cmath>

#include "cvx.h"
#include "error.h"
#include "matrix.h"
#include "tolerance.h"
#include "vec3.h"

namespace {

// The status comes back separately, so a caller must pass it on before it relies on the returned
// tolerance.
double PointTolerance(int32_t* status) {
  double tolerance = 0.0;
  *status = MathGetTolerance(TOL_POINT, &tolerance);
  return tolerance;
}

// Two angles match when they differ by tol or less, or when one lies at 0
// and the other at 2*pi (each within tol).
bool AnglesMatch(double a, double b, double tol) {
  if (std::fabs(a - b) <= tol) return true;
  // Only the seam between 0 and 2*pi is bridged. Angles one turn apart elsewhere, such as 1 and 1
  // + 2*pi, do not match.
  const bool aAtZero = std::fabs(a) <= tol, bAtZero = std::fabs(b) <= tol;
  const bool aAtFull = std::fabs(a - MATH_TWO_PI) <= tol, bAtFull = std::fabs(b - MATH_TWO_PI) <= tol;
  return (aAtZero && bAtFull) || (aAtFull && bAtZero);
}

// Angle of p about centre in XY, in [0, 2*pi).
double AngleAbout(const POINT3_t& centre, const POINT3_t& p) {
  // atan2 answers in -pi..pi, so the lower half is lifted by a turn: a point straight below the
  // centre gives -pi/2 and becomes 3*pi/2.
  const double angle = std::atan2(p.y - centre.y, p.x - centre.x);
  return angle < 0.0 ? angle + MATH_TWO_PI : angle;
}

// The rows of the matrix are taken as the frame's X, Y and Z axes, in that order.
FRAME_t FrameFromRows(const POINT3_t& origin, const MATRIX3_t& rows) {
  FRAME_t frame{origin, {}, {}, {}};
  Mat3GetRows(&rows, &frame.xAxis, &frame.yAxis, &frame.zAxis);
  return frame;
}

// The angle at parameter t (steps 2 and 3 of the point evaluation).
double AngleAtParameter(double startAngle, double endAngle, int32_t clockwise, double t) {
  // The stored range is counter-clockwise, so clockwise travel reads it backwards: on 0..pi, t =
  // 0.25 is evaluated at 0.75 and gives 0.75*pi.
  if (clockwise) t = 1.0 - t;
  if (startAngle < endAngle) return startAngle + (endAngle - startAngle) * t;
  // The range passes through 0 here, so the end is lifted by a turn. From 3*pi/2 to pi/2 with t =
  // 0.75 this gives 3*pi/2 + 0.75*pi = 2.25*pi, reduced below to 0.25*pi. Equal angles also land
  // here and sweep a full turn.
  double angle = startAngle + (endAngle + MATH_TWO_PI - startAngle) * t;
  if (angle > MATH_TWO_PI) angle -= MATH_TWO_PI;
  return angle;
}

// The direction from a to b, normalised when longer than 1e-14.
POINT3_t ChordDirection(const POINT3_t& a, const POINT3_t& b) {
  const POINT3_t d = MathSub(b, a);
  const double length = MathLength(d);
  // A chord too short to divide by is returned as it is, so the result is not always a unit
  // vector.
  return length > EPS_ZERO ? MathScale(d, 1.0 / length) : d;
}

// The spatial arc (isArc 1) or circle through three points.
int32_t BuildSpatial(int32_t isArc, const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* p2, CVARC_t* arc,
                     FRAME_t* frame) {
  return isArc ? CvArcFromThreePoints3D(p0, p1, p2, arc, frame) : CvCircleFromThreePoints3D(p0, p1, p2, arc, frame);
}

// World-space result of one evaluation. radial is filled only when an arc was built; the chord
// fallback leaves it alone.
struct SpatialPoint {
  POINT3_t point;
  POINT3_t tangent;
  POINT3_t radial;
};

// Point, tangent and radial direction at t of the spatial arc or circle;
// false when it cannot be built.
bool SpatialPointAt(int32_t isArc, const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* p2, double t,
                    SpatialPoint* out) {
  CVARC_t arc{};
  FRAME_t frame{};
  // out is written only after both the build and the evaluation succeed, so the caller can fill it
  // from the chord after a false.
  if (BuildSpatial(isArc, p0, p1, p2, &arc, &frame) < 0) return false;
  POINT3_t local{}, tangent{};
  double angle = 0.0;
  if (CvArcPointAtParam2D(&arc.centre, arc.radius, arc.startAngle, arc.endAngle, arc.clockwise, t, &local, &tangent,
                          &angle) < 0) {
    return false;
  }
  out->point = Vec3FramePointToWorld(frame, local);
  // Directions are mapped as vectors, without the frame's origin; only the point is shifted by it.
  out->tangent = Vec3FrameVectorToWorld(frame, tangent);
  // The angle returned by the evaluation already accounts for the travel sense, so its cosine and
  // sine give the unit radial without a subtraction from the centre.
  out->radial = Vec3FrameVectorToWorld(frame, {std::cos(angle), std::sin(angle), 0.0});
  return true;
}

// t is not clamped, so values outside 0..1 extend the line beyond p0 or p2.
void SpatialChordAt(const POINT3_t* p0, const POINT3_t* p2, double t, SpatialPoint* out) {
  out->point = Vec3AddScaled(*p0, t, MathSub(*p2, *p0));
  out->tangent = ChordDirection(*p0, *p2);
}

// CvArcFromCentre; startRadius: the radius is the start's own distance from
// the centre, so the start lies on the circle at every tolerance (all are
// above 0) without measuring it again (the arcs through three points,
// path2axis_pattern_bench).
int32_t ArcFromCentre(const POINT3_t* centre, const POINT3_t* start, const POINT3_t* end, double radius,
                      int32_t clockwise, bool startRadius, CVARC_t* arc) {
  if (!centre || !start || !end || !arc) ERR_RETURN(ERR_BAD_ARGUMENT);
  int32_t status = 0;
  const double tolerance = PointTolerance(&status);
  ERR_PASS(status);
  // Coincident ends leave no arc to describe, so a full circle cannot be requested here; the
  // circle builders widen an arc afterwards.
  if (Vec3DistanceXY(*start, *end) <= tolerance) ERR_RETURN(ERR_DEGENERATE);
  if (!startRadius && std::fabs(Vec3DistanceXY(*centre, *start) - radius) > tolerance) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The end is measured even when startRadius is set, because a centre derived from three points
  // guarantees only the start's distance.
  if (std::fabs(Vec3DistanceXY(*centre, *end) - radius) > tolerance) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The record holds the counter-clockwise range: a clockwise arc opens it at its end.
  const POINT3_t& opening = clockwise ? *end : *start;
  const POINT3_t& closing = clockwise ? *start : *end;
  double startAngle = std::atan2(opening.y - centre->y, opening.x - centre->x);
  // Snapping keeps rounding noise off the seam: a start at -1e-15 becomes 0 instead of nearly
  // 2*pi, so a range ending at pi/2 stays a plain 0..pi/2.
  if (std::fabs(startAngle) <= EPS_ZERO) {
    startAngle = 0.0;
  } else if (startAngle < 0.0) {
    startAngle += MATH_TWO_PI;
    if (std::fabs(startAngle - MATH_TWO_PI) <= EPS_ZERO) startAngle = 0.0;
  }
  // The record is first touched here, after the checks, so a failure leaves the caller's arc
  // unchanged.
  arc->centre = *centre;
  arc->radius = radius;
  arc->clockwise = clockwise;
  arc->startAngle = startAngle;
  // The end may be numerically below the start. An arc from pi to 0 is stored that way, and
  // readers add 2*pi to get its sweep of pi.
  arc->endAngle = AngleAbout(*centre, closing);
  return 0;
}

}  // namespace

// The radius comes from the caller, independently of start, so both ends are measured against it.
int32_t CvArcFromCentre(const POINT3_t* centre, const POINT3_t* start, const POINT3_t* end, double radius,
                        int32_t clockwise, CVARC_t* arc) {
  // The one report of a failure is the check's own.
  return ArcFromCentre(centre, start, end, radius, clockwise, false, arc);
}

// Finds the centre where the perpendicular bisectors of the two edges cross, then lets
// ArcFromCentre validate and store the result. For (1,0), (0,1), (-1,0) the turn is 1, the
// bisectors cross at (0,0), and the record is radius 1, angles 0..pi, counter-clockwise.
int32_t CvArcFromThreePoints(const POINT3_t* start, const POINT3_t* interior, const POINT3_t* end, CVARC_t* arc) {
  if (!start || !interior || !end || !arc) ERR_RETURN(ERR_BAD_ARGUMENT);
  POINT3_t u{interior->x - start->x, interior->y - start->y, 0.0};
  POINT3_t v{end->x - interior->x, end->y - interior->y, 0.0};
  if (interior->z - start->z == 0.0 && end->z - interior->z == 0.0) {
    // Points at one height: the plan view's unit edges are those
    // MathPointsCollinear would make and test, so they are made once (the
    // clean-up of the offsets read from a diagram builds an arc for every
    // flat one, path2axis_pattern_bench).
    ERR_PASS(MathNormalize(&u));
    ERR_PASS(MathNormalize(&v));
    // The dot product of unit edges is 1 or -1 when they are parallel, including an edge that
    // doubles back. The negated comparison also sends NaN to the collinear error.
    if (!(std::fabs(std::fabs(MathDot(u, v)) - 1.0) > MATH_ZERO)) ERR_RETURN(ERR_COLLINEAR);
  } else {
    int collinear = 0;
    // Collinearity is judged in space before the edges are normalised in plan. Points in line only
    // in plan can therefore pass, with a turn near 0 and bisector segments that shrink towards
    // points; the crossing step must then decide.
    ERR_PASS(MathPointsCollinear(start, interior, end, &collinear));
    if (collinear) ERR_RETURN(ERR_COLLINEAR);
    ERR_PASS(MathNormalize(&u));
    ERR_PASS(MathNormalize(&v));
  }
  // Z of the cross product of the unit edges: positive for a left turn, negative for a right one.
  // Its sign later sets the clockwise flag.
  const double turn = u.x * v.y - u.y * v.x;
  // The perpendicular bisectors as short segments; their lines meet at the centre.
  const POINT3_t middle1{(start->x + interior->x) * 0.5, (start->y + interior->y) * 0.5, 0.0};
  const POINT3_t middle2{(interior->x + end->x) * 0.5, (interior->y + end->y) * 0.5, 0.0};
  const POINT3_t bisector1 = MathAdd(middle1, {turn * u.y, -turn * u.x, 0.0});
  const POINT3_t bisector2 = MathAdd(middle2, {turn * v.y, -turn * v.x, 0.0});
  POINT3_t centre{};
  if (!CvxGeneralCrossing(middle1, bisector1, middle2, bisector2, &centre)) {
    POINT3_t unused{};
    double t = 0, u1 = 0, t2 = 0, u2 = 0;
    int32_t crossing = 0;
    // The crossing kind below says whether the bisectors meet.
    (void)CvxIntersectSegments(&middle1, &bisector1, &middle2, &bisector2, &centre, &t, &u1, &unused, &t2, &u2,
                               &crossing);
    // A meeting of the extended lines counts too, since the centre may lie outside the short
    // bisector segments.
    if (crossing != CVX_MEET && crossing != CVX_LINES_MEET) return ERR_BAD_ARGUMENT;
  }
  // The bisectors were built at z 0, so the height is set only now.
  centre.z = (start->z + interior->z + end->z) / 3.0;
  const double radius = Vec3DistanceXY(centre, *start);
  ERR_PASS(ArcFromCentre(&centre, start, end, radius, turn < 0.0 ? 1 : 0, true, arc));
  return 0;
}

// p2 must be a third distinct point, not the repeated start that closes a circle, because the arc
// builder rejects coincident ends.
int32_t CvCircleFromThreePoints(const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* p2, CVARC_t* arc) {
  ERR_PASS(CvArcFromThreePoints(p0, p1, p2, arc));
  // The end is left unreduced so that it stays above the start: a start at 3*pi/2 gives 7*pi/2,
  // and evaluation takes the plain branch rather than wrapping.
  arc->endAngle = arc->startAngle + MATH_TWO_PI;
  return 0;
}

int32_t CvArcFromThreePoints3D(const POINT3_t* start, const POINT3_t* interior, const POINT3_t* end, CVARC_t* arc,
                               FRAME_t* frame) {
  if (!start || !interior || !end || !arc || !frame) ERR_RETURN(ERR_BAD_ARGUMENT);
  POINT3_t u = MathSub(*interior, *start), v = MathSub(*end, *interior);
  ERR_PASS(MathNormalize(&u));
  ERR_PASS(MathNormalize(&v));
  POINT3_t normal = MathCross(u, v);
  const double normalLength = MathLength(normal);
  // The length of this cross product is the sine of the turn angle, so it vanishes for straight or
  // doubled-back points. The negated comparison rejects NaN as well.
  if (!(normalLength >= MATH_SHORTEST)) ERR_RETURN(ERR_COLLINEAR);
  normal = MathScale(normal, 1.0 / normalLength);
  MATRIX3_t axes{};
  ERR_PASS(Mat3FromZAxis(&normal, &axes));
  // The interior point is the origin; the angle 0 lies along the frame's X.
  const FRAME_t arcFrame = FrameFromRows(*interior, axes);
  // The three points share the frame's XY plane, so local z is only rounding noise. Setting it to
  // exactly 0 also sends the plane builder down its equal-height branch.
  auto toPlane = [&](const POINT3_t& p) {
    const POINT3_t local = Vec3WorldPointToFrame(arcFrame, p);
    return POINT3_t{local.x, local.y, 0.0};
  };
  const POINT3_t localStart = toPlane(*start), localInterior = toPlane(*interior);
  const POINT3_t localEnd = toPlane(*end);
  ERR_PASS(CvArcFromThreePoints(&localStart, &localInterior, &localEnd, arc));
  arc->centre.z = 0.0;
  *frame = arcFrame;
  return 0;
}

// The record is counter-clockwise in its own frame, so it opens at p0 and needs no correction like
// the one for clockwise plane circles.
int32_t CvCircleFromThreePoints3D(const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* p2, CVARC_t* arc,
                                  FRAME_t* frame) {
  ERR_PASS(CvArcFromThreePoints3D(p0, p1, p2, arc, frame));
  arc->endAngle = arc->startAngle + MATH_TWO_PI;
  return 0;
}

int32_t CvArcFromCentreNormal3D(int32_t clockwise, const POINT3_t* centre, const POINT3_t* start, const POINT3_t* end,
                                const POINT3_t* normal, CVARC_t* arc, FRAME_t* frame) {
  if (!centre || !start || !end || !arc || !frame) ERR_RETURN(ERR_BAD_ARGUMENT);
  POINT3_t u = MathSub(*start, *centre), v = MathSub(*end, *centre);
  ERR_PASS(MathNormalize(&u));
  ERR_PASS(MathNormalize(&v));
  POINT3_t n{};
  // A given normal is needed for a half turn: with start and end on opposite sides of the centre
  // the cross product is zero and fixes no plane.
  if (normal != nullptr) {
    n = *normal;
  } else {
    n = MathCross(u, v);
    const double length = MathLength(n);
    if (!(length >= MATH_SHORTEST)) ERR_RETURN(ERR_COLLINEAR);
    n = MathScale(n, 1.0 / length);
  }
  // A normal that is not perpendicular to the start direction gives no frame;
  // without one the radius cannot be measured.
  MATRIX3_t axes{};
  // Using the start direction as X places start at angle 0, which is why startAngle can be a
  // constant below.
  ERR_PASS(Mat3FromXZAxes(&u, &n, &axes));
  const FRAME_t arcFrame = FrameFromRows(*centre, axes);
  const POINT3_t localStart = Vec3WorldPointToFrame(arcFrame, *start);
  // Only the turning axis is flipped; the frame keeps the unflipped normal. With start along X and
  // end along Y about +Z, the sweep is pi/2 counter-clockwise and 3*pi/2 clockwise.
  const POINT3_t turnNormal = clockwise ? MathScale(n, -1.0) : n;
  double sweep = 0.0;
  ERR_PASS(MathAngleBetweenVectors(&u, &v, &turnNormal, &sweep));
  arc->centre = {0.0, 0.0, 0.0};
  // The radius is the start's distance alone. The end supplies just a direction, so its own
  // distance from the centre is not checked.
  arc->radius = std::sqrt(localStart.x * localStart.x + localStart.y * localStart.y);
  arc->clockwise = clockwise;
  arc->startAngle = 0.0;
  arc->endAngle = sweep;
  arc->normal = turnNormal;
  arc->startDir = u;
  *frame = arcFrame;
  return 0;
}

int32_t CvArcFromCentre3D(int32_t clockwise, const POINT3_t* centre, const POINT3_t* start, const POINT3_t* end,
                          CVARC_t* arc, FRAME_t* frame) {
  ERR_PASS(CvArcFromCentreNormal3D(clockwise, centre, start, end, nullptr, arc, frame));
  return 0;
}

int32_t CvCircleFromDiameter3D(const POINT3_t* a, const POINT3_t* b, const FRAME_t* frame, CVARC_t* arc,
                               FRAME_t* frameOut) {
  if (!a || !b || !frame || !arc || !frameOut) ERR_RETURN(ERR_BAD_ARGUMENT);
  const POINT3_t localA = Vec3WorldPointToFrame(*frame, *a);
  const POINT3_t localB = Vec3WorldPointToFrame(*frame, *b);
  // Angle 0 lies along the frame's X, not at a. Local ends (0,0,0) and (0,4,0) give centre (0,2,0)
  // and radius 2, with angle 0 at (2,2,0).
  const double diameter = MathDistance(localA, localB);
  if (!(diameter >= EPS_ZERO)) return ERR_DEGENERATE;
  arc->centre = Vec3Midpoint(localA, localB);
  arc->radius = diameter * 0.5;
  arc->startAngle = 0.0;
  arc->endAngle = MATH_TWO_PI;
  arc->clockwise = 0;
  *frameOut = *frame;
  return 0;
}

int32_t CvArcTurnDirection(const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* p2) {
  if (!p0 || !p1 || !p2) return 0;
  POINT3_t u = MathSub(*p1, *p0), v = MathSub(*p2, *p1);
  if (MathNormalize(&u) < 0 || MathNormalize(&v) < 0) return 0;
  // The edges are normalised in space but only their XY parts are crossed, so height affects the
  // size and not the sign. An exact 0 counts as left.
  return u.x * v.y - u.y * v.x >= 0.0 ? 1 : -1;
}

int32_t CvArcPointAtParam2D(const POINT3_t* centre, double radius, double startAngle, double endAngle,
                            int32_t clockwise, double t, POINT3_t* point, POINT3_t* tangent, double* angle) {
  if (!centre || !point) ERR_RETURN(ERR_BAD_ARGUMENT);
  int32_t status = 0;
  const double tolerance = PointTolerance(&status);
  ERR_PASS(status);
  // Equal angles mean a full turn to CvArcLength but are refused here; a circle has to arrive as a
  // start and that start plus 2*pi.
  if (std::fabs(startAngle - endAngle) <= tolerance) ERR_RETURN(ERR_DEGENERATE);
  const double phi = AngleAtParameter(startAngle, endAngle, clockwise, t);
  const double cosine = std::cos(phi), sine = std::sin(phi);
  // The arc lies at the height of its centre.
  *point = {centre->x + radius * cosine, centre->y + radius * sine, centre->z};
  // This is the derivative of the circle by angle, negated for clockwise travel so that it points
  // the way t increases.
  if (tangent) *tangent = clockwise ? POINT3_t{sine, -cosine, 0.0} : POINT3_t{-sine, cosine, 0.0};
  if (angle) *angle = phi;
  return 0;
}

int32_t CvArcPointAtParamZ(const POINT3_t* centre, double radius, double startAngle, double endAngle, int32_t clockwise,
                           double t, POINT3_t* point) {
  if (!centre || !point) ERR_RETURN(ERR_BAD_ARGUMENT);
  int32_t status = 0;
  const double tolerance = PointTolerance(&status);
  ERR_PASS(status);
  if (std::fabs(startAngle - endAngle) <= tolerance) ERR_RETURN(ERR_DEGENERATE);
  if (std::fabs(radius) <= tolerance) ERR_RETURN(ERR_DEGENERATE);
  const double phi = AngleAtParameter(startAngle, endAngle, clockwise, t);
  *point = {centre->x + radius * std::cos(phi), centre->y + radius * std::sin(phi), centre->z};
  return 0;
}

int32_t CvArcPointAtParameterXY(int32_t isArc, const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* p2, double t,
                                POINT3_t* point, POINT3_t* tangent) {
  if (!p0 || !p1 || !p2 || !point) ERR_RETURN(ERR_BAD_ARGUMENT);
  CVARC_t arc{};
  const int32_t built = isArc ? CvArcFromThreePoints(p0, p1, p2, &arc) : CvCircleFromThreePoints(p0, p1, p2, &arc);
  // Evaluation flips t for clockwise travel, so t = 0 reads endAngle. Opening the range at p0's
  // angle makes that p0 plus a full turn, the same place. A clockwise arc already ends its range
  // at p0 and is left alone.
  if (built == 0 && !isArc && arc.clockwise) {
    // A clockwise circle's record opens at p2; its travel starts at p0.
    arc.startAngle = AngleAbout(arc.centre, *p0);
    arc.endAngle = arc.startAngle + MATH_TWO_PI;
  }
  if (built == 0 && CvArcPointAtParam2D(&arc.centre, arc.radius, arc.startAngle, arc.endAngle, arc.clockwise, t, point,
                                        tangent, nullptr) == 0) {
    return 0;
  }
  // No arc: the chord answers.
  *point = {p0->x + t * (p2->x - p0->x), p0->y + t * (p2->y - p0->y), p0->z};
  if (tangent) {
    // p0 and p2 are read again after point was stored, so point must not share storage with either
    // of them.
    const POINT3_t chord{p2->x - p0->x, p2->y - p0->y, 0.0};
    const double length = Vec3LengthXY(chord);
    *tangent = length > EPS_ZERO ? MathScale(chord, 1.0 / length) : chord;
  }
  return 0;
}

int32_t CvArcPointAtParameter(int32_t isArc, const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* p2, double t,
                              POINT3_t* point, POINT3_t* tangent) {
  ERR_PASS(CvArcPointFrameAtParameter(isArc, p0, p1, p2, t, point, tangent, nullptr));
  return 0;
}

int32_t CvArcPointFrameAtParameter(int32_t isArc, const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* p2, double t,
                                   POINT3_t* point, POINT3_t* tangent, POINT3_t* radial) {
  if (!p0 || !p1 || !p2 || !point) ERR_RETURN(ERR_BAD_ARGUMENT);
  SpatialPoint result{};
  const bool onArc = SpatialPointAt(isArc, p0, p1, p2, t, &result);
  // Everything is gathered in result before any output is written, so the outputs may share
  // storage with the input points.
  if (!onArc) SpatialChordAt(p0, p2, t, &result);
  *point = result.point;
  if (tangent) *tangent = result.tangent;
  if (radial && onArc) *radial = result.radial;
  return 0;
}

int32_t CvArcCentreNormal3D(const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* p2, POINT3_t* centre,
                            POINT3_t* normal) {
  if (!centre || !normal) ERR_RETURN(ERR_BAD_ARGUMENT);
  CVARC_t arc{};
  FRAME_t frame{};
  // The input points are not checked here; the spatial builder rejects null ones.
  ERR_PASS(CvArcFromThreePoints3D(p0, p1, p2, &arc, &frame));
  *centre = Vec3FramePointToWorld(frame, arc.centre);
  *normal = frame.zAxis;
  return 0;
}

// The sense comes from the frame alone: spatial arcs through three points are counter-clockwise
// about Z, so they look clockwise from above when Z points down. arc is only tested for null and
// its flag is not read.
int32_t CvArcIsClockwiseXY(const CVARC_t* arc, const FRAME_t* frame, int32_t* clockwise) {
  if (!clockwise) ERR_RETURN(ERR_BAD_ARGUMENT);
  *clockwise = (arc != nullptr && frame != nullptr && frame->zAxis.z < 0.0) ? 1 : 0;
  return 0;
}

int32_t CvArcLength(const CVARC_t* arc, double* length) {
  if (!arc || !length) ERR_RETURN(ERR_BAD_ARGUMENT);
  double sweep = arc->endAngle - arc->startAngle;
  // A range through 0 comes out negative: 3*pi/2 to pi/2 gives -pi, then pi. Equal angles give a
  // full turn.
  if (sweep <= 0.0) sweep += MATH_TWO_PI;
  *length = std::fabs(sweep * arc->radius);
  return 0;
}

int32_t CvArcLengthThreePoints(int32_t isArc, const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* p2,
                               double* length) {
  if (!p0 || !p1 || !p2 || !length) ERR_RETURN(ERR_BAD_ARGUMENT);
  *length = 0.0;
  CVARC_t arc{};
  FRAME_t frame{};
  // A failed build is not an error for the caller: the straight distance is stored and 0 returned.
  if (BuildSpatial(isArc, p0, p1, p2, &arc, &frame) < 0) {
    *length = MathDistance(*p0, *p2);
    return 0;
  }
  return CvArcLength(&arc, length);
}

int32_t CvArcLengthThreePointsXY(const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* p2, double* length) {
  if (!length) ERR_RETURN(ERR_BAD_ARGUMENT);
  *length = 0.0;
  CVARC_t arc{};
  // Null points are caught by the builder, and length keeps the 0 set above on any failure.
  ERR_PASS(CvArcFromThreePoints(p0, p1, p2, &arc));
  return CvArcLength(&arc, length);
}

double CvArcSweep(const CVARC_t* arc) {
  if (!arc) return 0.0;
  if (arc->endAngle > arc->startAngle) return arc->endAngle - arc->startAngle;
  // Equal angles fall through to here and give 2*pi, in agreement with CvArcLength.
  return MATH_TWO_PI - arc->startAngle + arc->endAngle;
}

int32_t CvArcParamOfAngle(double startAngle, double endAngle, double angle, double* t) {
  if (!t) ERR_RETURN(ERR_BAD_ARGUMENT);
  double tolerance = 0.0;
  ERR_PASS(MathGetTolerance(TOL_ANGLE, &tolerance));
  if (std::fabs(startAngle - endAngle) <= tolerance) ERR_RETURN(ERR_DEGENERATE);
  // The start is tested first, so on a full circle the shared point gives 0 rather than 1.
  if (AnglesMatch(angle, startAngle, tolerance)) {
    *t = 0.0;
  } else if (AnglesMatch(angle, endAngle, tolerance)) {
    *t = 1.0;
  } else if (startAngle < endAngle) {
    *t = (angle - startAngle) / (endAngle - startAngle);
  } else {
    // For 3*pi/2 to pi/2 the sweep is pi: angle 7*pi/4 gives 0.25 and angle 0 gives 0.5. An angle
    // in the gap, such as pi, gives -0.5.
    double sweep = endAngle + MATH_TWO_PI - startAngle;
    // A start of 2*pi with an end of 0 makes the sweep 0; treating it as a full turn avoids
    // dividing by zero.
    if (std::fabs(sweep) <= tolerance) sweep = MATH_TWO_PI;
    *t = angle < endAngle ? (MATH_TWO_PI - startAngle + angle) / sweep : (angle - startAngle) / sweep;
  }
  return 0;
}

int32_t CvArcParamOfPointCentre(const POINT3_t* centre, double startAngle, double endAngle, int32_t clockwise,
                                const POINT3_t* point, double* t) {
  if (!centre || !point || !t) ERR_RETURN(ERR_BAD_ARGUMENT);
  int32_t status = 0;
  const double tolerance = PointTolerance(&status);
  ERR_PASS(status);
  if (std::fabs(startAngle - endAngle) <= tolerance) ERR_RETURN(ERR_DEGENERATE);
  double parameter = 0.0;
  // The fraction is counter-clockwise, so it is mirrored afterwards for clockwise travel, the
  // inverse of the flip in AngleAtParameter: on 0..pi, a point at pi/4 gives 0.25, or 0.75
  // clockwise.
  ERR_PASS(CvArcParamOfAngle(startAngle, endAngle, AngleAbout(*centre, *point), &parameter));
  *t = clockwise ? 1.0 - parameter : parameter;
  return 0;
}

int32_t CvArcParamOfPoint(const CVARC_t* arc, double startAngle, double endAngle, int32_t clockwise,
                          const POINT3_t* point, double* t) {
  if (!arc) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Only the record's centre is used. Its stored angles and flag are ignored in favour of the
  // arguments, which lets a caller ask about a different range.
  ERR_PASS(CvArcParamOfPointCentre(&arc->centre, startAngle, endAngle, clockwise, point, t));
  return 0;
}

int32_t CvArcProjectPoint(const POINT3_t* point, const CVARC_t* arc, double radius, double startAngle, double endAngle,
                          int32_t clockwise, POINT3_t* projected, double* t, double* distance) {
  if (!point || !arc || !projected || !t) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The point must be in the same coordinates as the record's centre, which for a spatial arc
  // means those of its frame.
  POINT3_t radial = MathSub(*point, arc->centre);
  const double length = MathLength(radial);
  if (length >= EPS_ZERO) radial = MathScale(radial, 1.0 / length);
  // The radius argument is used, not the record's. With centre (0,0,0) and radius 2, the point
  // (3,4,0) lands on (1.2,1.6,0) at distance 3.
  const POINT3_t onCircle = Vec3AddScaled(arc->centre, radius, radial);
  double parameter = 0.0;
  // The parameter goes to a local first, so no output is written when this fails.
  ERR_PASS(CvArcParamOfPoint(arc, startAngle, endAngle, clockwise, &onCircle, &parameter));
  *projected = onCircle;
  *t = parameter;
  if (distance) *distance = MathDistance(*point, onCircle);
  return 0;
}
