/*
 * Computes crossings of segments, circles, arcs and ellipses in plan view, and the nearest points
 * of two circles. Lines meet circles in LineCircle and circles meet circles in CircleCircle. The
 * arc routines take those whole-circle results, drop what falls outside the arc ranges and turn
 * circle parameters into arc parameters. The three-point forms first build an arc record and then
 * call the centre-and-angle forms, re-measuring parameters when whole circles are meant. Results
 * gather in a local Crossings and reach the caller's pointers through WriteCrossings, which leaves
 * slots without a point untouched. The ellipse routine solves its own quadratic, and the
 * nearest-point routine tries a crossing first where the circles are close enough.
 */
#include "cvarcintersect.h"

#include <cmath>
#include <initializer_list>
#include <utility>

#include "cv.h"
#include "cvarctess.h"
#include "cvx.h"
#include "error.h"
#include "tolerance.h"
#include "vec3.h"

namespace {

// An absolute distance in drawing units, unlike EPS_ZERO in the segment tests, which is applied to
// the parameter and so scales with the length of the segment.
constexpr double kEndSnap = 1e-9;

// One crossing: its point, the parameter on the first curve or segment and
// the one on the second.
struct Crossing {
  POINT3_t point;
  double first;
  double second;
};

// There is room for two points, but count can be 3, which marks two coincident circles. Code that
// loops up to count must therefore have ruled out 3 first, or it reads past slot.
struct Crossings {
  Crossing slot[2];
  int32_t count;
};

// The bounds are widened by EPS_ZERO, so a crossing that rounding puts just past an end still
// counts. The parameter itself is not clamped and may be slightly below 0 or above 1.
bool InSegment(double t) { return t > -EPS_ZERO && t < 1.0 + EPS_ZERO; }

double CircleAngle(double circleParameter) { return circleParameter * MATH_TWO_PI; }

// The circle parameter of point about centre: its angle / 2pi in [0, 1).
int32_t CircleParameter(const POINT3_t& centre, const POINT3_t& point, double* s) {
  ERR_PASS(CvArcParamOfPointCentre(&centre, 0.0, MATH_TWO_PI, 0, &point, s));
  return 0;
}

// The range test uses the two angles alone, whatever the direction of travel. The clockwise flag
// only decides which end has parameter 0: the start angle for a counter-clockwise arc, the end
// angle for a clockwise one.
struct ArcRange {
  double startAngle;
  double endAngle;
  int32_t clockwise;
};

int32_t InRange(const ArcRange& arc, double angle, int32_t* inside) {
  ERR_PASS(CvxAngleInRange(arc.startAngle, arc.endAngle, angle, inside));
  return 0;
}

// The arc parameter, in the direction of travel, of an angle on the arc.
int32_t ArcParameter(const ArcRange& arc, double angle, double* s) {
  double t = 0.0;
  // The fraction is taken from startAngle towards endAngle and then mirrored for clockwise travel.
  // On an arc from 0 to pi, the angle pi/4 gives t = 0.25, so 0.25 counter-clockwise and 0.75
  // clockwise. Callers check InRange first, so the angle is known to lie on the arc.
  ERR_PASS(CvArcParamOfAngle(arc.startAngle, arc.endAngle, angle, &t));
  *s = arc.clockwise ? 1.0 - t : t;
  return 0;
}

// The second group of outputs is written only for a count of 2 or more, and the first only from 1,
// so a caller must look at the count before reading them. A count of 3 would write both slots,
// which is why circle results go through WriteHeld instead.
void WriteCrossings(const Crossings& found, POINT3_t* p1, double* first1, double* second1, POINT3_t* p2, double* first2,
                    double* second2, int32_t* count) {
  *count = found.count;
  if (found.count < 1) return;
  *p1 = found.slot[0].point;
  *first1 = found.slot[0].first;
  *second1 = found.slot[0].second;
  if (found.count < 2) return;
  *p2 = found.slot[1].point;
  *first2 = found.slot[1].first;
  *second2 = found.slot[1].second;
}

// A crossing parameter outside the segment is snapped to an end the point
// lies within 1e-9 of (in space).
double SnapToEnd(const POINT3_t& point, double t, const POINT3_t& a0, const POINT3_t& a1) {
  // On a short segment a tiny distance is a large parameter error. With length 1e-3, a point 5e-10
  // past a1 has t = 1.0000005; if that exceeds the tolerance, the distance test still turns it
  // into exactly 1. A point far from both ends keeps its t and is rejected later by InSegment.
  if (t >= -EPS_ZERO && t <= 1.0 + EPS_ZERO) return t;
  if (MathDistance(point, a0) <= kEndSnap) return 0.0;
  if (MathDistance(point, a1) <= kEndSnap) return 1.0;
  return t;
}

bool OnCircle(const POINT3_t& point, const POINT3_t& centre, double radius) {
  return std::fabs(Vec3DistanceXY(centre, point) - radius) <= EPS_ZERO;
}

// Crossings of segment a0-a1 with the circle; first = t on the segment,
// second = circle parameter. Both slots are filled when the line crosses,
// also where the count leaves them without meaning.
int32_t LineCircle(const POINT3_t& a0, const POINT3_t& a1, const POINT3_t& centre, double radius, Crossings* out) {
  out->count = 0;
  const POINT3_t d{a1.x - a0.x, a1.y - a0.y, 0.0};
  const double squaredLength = d.x * d.x + d.y * d.y;
  // A segment without XY extent has no line to cross the circle.
  if (squaredLength <= CVX_SQ_TOL) return 0;
  // lambda is the parameter of the perpendicular foot from the centre onto the unbounded line. For
  // a0 = (0,0), a1 = (10,0) and centre (5,3) it is 50 / 100 = 0.5, giving the foot (5,0) and h =
  // 3.
  double lambda = ((centre.x - a0.x) * d.x + (centre.y - a0.y) * d.y) / squaredLength;
  if (std::fabs(lambda) <= EPS_PARAM_ZERO) lambda = 0.0;
  const POINT3_t foot{a0.x + lambda * d.x, a0.y + lambda * d.y, 0.0};
  const double h = Vec3DistanceXY(centre, foot);
  const double rho = std::sqrt(radius * radius);
  if (h - rho > EPS_ZERO) return 0;
  // The line touches the circle, so the foot is the one common point. This is settled before the
  // chord is computed, because rounding could make the value under the square root negative here.
  if (std::fabs(h - rho) <= EPS_ZERO) {
    Crossing& touch = out->slot[0];
    touch.point = {foot.x, foot.y, centre.z};
    touch.first = lambda;
    out->count = 1;
    // A touching point beyond the segment counts only when it lies within kEndSnap of an end, and
    // then takes that end's parameter exactly. Otherwise the count goes back to 0, though the slot
    // stays filled.
    if (lambda < -EPS_ZERO || lambda > 1.0 + EPS_ZERO) {
      out->count = 0;
      if (MathDistance(touch.point, a0) <= kEndSnap) {
        out->count = 1;
        touch.first = 0.0;
      } else if (MathDistance(touch.point, a1) <= kEndSnap) {
        out->count = 1;
        touch.first = 1.0;
      }
    }
    ERR_PASS(CircleParameter(centre, touch.point, &touch.second));
    return 0;
  }
  // The crossings lie half a chord to either side of the foot. With radius 5 and h = 3 it is 4, so
  // the example above gives (9,0) with t = 0.9 in slot 0 and (1,0) with t = 0.1 in slot 1.
  const double halfChord = std::sqrt(radius * radius - h * h);
  const POINT3_t unit = MathScale(d, 1.0 / std::sqrt(squaredLength));
  // The parameter is read from the axis along which the segment extends further. This avoids
  // dividing by zero on horizontal or vertical segments; the length check above ensures that the
  // larger extent is not zero.
  const bool byY = std::fabs(d.x) <= std::fabs(d.y);
  auto parameterOf = [&](const POINT3_t& p) { return byY ? (p.y - a0.y) / d.y : (p.x - a0.x) / d.x; };
  for (int32_t k = 0; k < 2; ++k) {
    const double side = k == 0 ? halfChord : -halfChord;
    Crossing& c = out->slot[k];
    c.point = {foot.x + side * unit.x, foot.y + side * unit.y, centre.z};
    c.first = SnapToEnd(c.point, parameterOf(c.point), a0, a1);
  }
  // A segment end on the circle is the crossing itself. It replaces the
  // crossing it is nearer to: an end reaching the circle from outside is the
  // first crossing along the segment, and must not be counted twice.
  const bool a1On = OnCircle(a1, centre, radius), a0On = OnCircle(a0, centre, radius);
  auto nearerSlot = [&](const POINT3_t& end) {
    return Vec3DistanceXY(end, out->slot[0].point) <= Vec3DistanceXY(end, out->slot[1].point) ? 0 : 1;
  };
  // When both ends lie on the circle, a1 chooses its slot first and a0 takes the other one, so
  // neither end can overwrite the other. The 0.0 stored as second parameter is a placeholder,
  // filled in by the loop below once the points are final. A replaced slot takes the end's own z.
  const int32_t a1Slot = a1On ? nearerSlot(a1) : -1;
  if (a1On) out->slot[a1Slot] = {a1, 1.0, 0.0};
  if (a0On) {
    const int32_t a0Slot = a1On ? 1 - a1Slot : nearerSlot(a0);
    out->slot[a0Slot] = {a0, 0.0, 0.0};
  }
  for (Crossing& c : out->slot) ERR_PASS(CircleParameter(centre, c.point, &c.second));
  const bool in1 = InSegment(out->slot[0].first), in2 = InSegment(out->slot[1].first);
  // Slot 0 was built on the far side of the foot, so the pair usually needs swapping to run along
  // the segment: t = 0.9 and 0.1 become 0.1 and 0.9. If just one crossing is inside, it must move
  // to slot 0, because callers read a single result from there. With neither inside the count
  // stays 0.
  if (in1 && in2) {
    out->count = 2;
    if (out->slot[0].first > out->slot[1].first) std::swap(out->slot[0], out->slot[1]);
  } else if (in1 || in2) {
    out->count = 1;
    if (!in1) out->slot[0] = out->slot[1];
  }
  return 0;
}

// Keeps the crossings of a line with the circle that lie on the arc; their
// second parameter becomes the arc parameter.
int32_t KeepOnArc(const ArcRange& arc, Crossings* found) {
  if (found->count == 1) {
    int32_t inside = 0;
    const double angle = CircleAngle(found->slot[0].second);
    ERR_PASS(InRange(arc, angle, &inside));
    if (inside) {
      ERR_PASS(ArcParameter(arc, angle, &found->slot[0].second));
    } else {
      found->count = 0;
    }
  } else if (found->count == 2) {
    Crossing& first = found->slot[0];
    const Crossing& second = found->slot[1];
    int32_t inside = 0;
    // Both angles are taken before anything is overwritten, because the second parameter changes
    // meaning below from a circle parameter to an arc parameter.
    const double angle1 = CircleAngle(first.second), angle2 = CircleAngle(second.second);
    ERR_PASS(InRange(arc, angle1, &inside));
    if (inside) {
      ERR_PASS(ArcParameter(arc, angle1, &first.second));
      ERR_PASS(InRange(arc, angle2, &inside));
      if (inside) {
        ERR_PASS(ArcParameter(arc, angle2, &found->slot[1].second));
      } else {
        found->count = 1;
      }
    } else {
      // The first crossing is off the arc, so the second takes its place in slot 0 before being
      // tested itself. If it also misses, the count drops to 0 and the moved values are never
      // written out.
      found->count = 1;
      first.point.x = second.point.x;
      first.point.y = second.point.y;
      first.first = second.first;
      ERR_PASS(InRange(arc, angle2, &inside));
      if (inside) {
        ERR_PASS(ArcParameter(arc, angle2, &first.second));
      } else {
        found->count = 0;
      }
    }
  }
  return 0;
}

// The plane arc record through three points, zeroed first.
int32_t BuildArc(const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* p2, CVARC_t* arc) {
  *arc = CVARC_t{};
  ERR_PASS(CvArcFromThreePoints(p0, p1, p2, arc));
  return 0;
}

// Takes the pointers as untyped addresses so that one call can check points, parameters and the
// count together. The public routines call it before they dereference anything, and the second
// slot's outputs must be non-null even when only one crossing is found.
bool AnyNull(std::initializer_list<const void*> pointers) {
  for (const void* p : pointers) {
    if (p == nullptr) return true;
  }
  return false;
}

// Crossings of two circles; first = parameter on circle 1, second on circle 2.
int32_t CircleCircle(const POINT3_t& c1, double r1, const POINT3_t& c2, double r2, Crossings* out) {
  out->count = 0;
  const POINT3_t delta{c2.x - c1.x, c2.y - c1.y, 0.0};
  const double d = Vec3LengthXY(delta);
  // Coincident circles share infinitely many points, so the count 3 is returned as a marker and no
  // slot is filled. This must precede the plain centre-distance test, which would report them as
  // not crossing.
  if (d <= EPS_ZERO && std::fabs(r1 - r2) <= EPS_ZERO) {
    out->count = 3;
    return 0;
  }
  // Concentric circles of different radii never cross (and give no direction).
  if (d <= EPS_ZERO) return 0;
  if (d - r1 - r2 > EPS_ZERO) return 0;
  const POINT3_t e = MathScale(delta, 1.0 / d);
  POINT3_t points[2]{};
  // Here the circles touch from outside, and the point lies r1 from the first centre towards the
  // second. The later touching cases have one circle inside the other: the same point when circle
  // 2 is the inner one, the opposite side when circle 1 is. For c1 = (0,0), r1 = 2, c2 = (3,0), r2
  // = 5 that is (-2,0), which is 5 from c2.
  if (std::fabs(d - (r1 + r2)) <= EPS_ZERO) {
    out->count = 1;
    points[0] = Vec3AddScaled(c1, r1, e);
  } else if (r1 - (d + r2) > EPS_ZERO || r2 - (d + r1) > EPS_ZERO) {
    return 0;
  } else if (std::fabs(r1 - (d + r2)) <= EPS_ZERO) {
    out->count = 1;
    points[0] = Vec3AddScaled(c1, r1, e);
  } else if (std::fabs(r2 - (d + r1)) <= EPS_ZERO) {
    out->count = 1;
    points[0] = Vec3AddScaled(c1, -r1, e);
  } else {
    // The crossings lie symmetrically about the line of centres, so what is needed is the foot of
    // their common chord on that line and half the chord's length along the normal n.
    const POINT3_t n{-e.y, e.x, 0.0};
    double g = 0.0, h2 = 0.0;
    POINT3_t foot{};
    // The three branches find the same chord foot, with g measured from the centre of circle 2 or,
    // in the last one, of circle 1. With r1 = r2 = 5 and d = 8, g is 64 / 16 = 4, the foot is 4
    // from c1, and h2 = 25 - 16 = 9, so the points are 3 to either side.
    if (d - r1 > EPS_ZERO && d - r2 > EPS_ZERO) {
      g = (d * d - r1 * r1 + r2 * r2) / (2.0 * d);
      foot = Vec3AddScaled(c1, d - g, e);
      h2 = r2 * r2 - g * g;
    } else if (r1 > r2) {
      g = (r1 * r1 - r2 * r2 - d * d) / (2.0 * d);
      foot = Vec3AddScaled(c1, g + d, e);
      h2 = r2 * r2 - g * g;
    } else {
      g = (r2 * r2 - r1 * r1 - d * d) / (2.0 * d);
      foot = Vec3AddScaled(c2, -(g + d), e);
      h2 = r1 * r1 - g * g;
    }
    // Near contact, rounding can make the squared half chord slightly negative. The foot then
    // stands for the single point instead of a square root of a negative number being taken.
    if (h2 < 0.0) {
      out->count = 1;
      points[0] = foot;
    } else {
      out->count = 2;
      const double h = std::sqrt(h2);
      points[0] = Vec3AddScaled(foot, h, n);
      points[1] = Vec3AddScaled(foot, -h, n);
    }
  }
  // The count is at most 2 here, since coincident circles returned earlier. The same point is
  // measured about both centres, and its z is set to 0 whatever heights the centres have.
  for (int32_t i = 0; i < out->count; ++i) {
    Crossing& c = out->slot[i];
    c.point = {points[i].x, points[i].y, 0.0};
    ERR_PASS(CircleParameter(c1, c.point, &c.first));
    ERR_PASS(CircleParameter(c2, c.point, &c.second));
  }
  if (out->count == 2 && out->slot[0].first > out->slot[1].first) {
    std::swap(out->slot[0], out->slot[1]);
  }
  return 0;
}

// The point on the arc at an angle, with the arc's centre z.
int32_t PointAtAngle(const POINT3_t& centre, double radius, const ArcRange& arc, double angle, POINT3_t* point,
                     double* parameter) {
  // The angle is converted first because the point is evaluated from the travel parameter together
  // with the clockwise flag; the same parameter is also handed back, so both outputs describe one
  // position.
  ERR_PASS(ArcParameter(arc, angle, parameter));
  ERR_PASS(CvArcPointAtParamZ(&centre, radius, arc.startAngle, arc.endAngle, arc.clockwise, *parameter, point));
  return 0;
}

// The ends of the common part of two arcs of one circle, at most two.
int32_t CommonPartEnds(const POINT3_t& c1, double r1, const ArcRange& arc1, const POINT3_t& c2, double r2,
                       const ArcRange& arc2, Crossings* found, int32_t* held) {
  *held = 0;
  // Gives the guest arc's own parameter at the end being tested, without computing an angle. The
  // start angle is parameter 0 on a counter-clockwise arc and 1 on a clockwise one; the end angle
  // is the reverse.
  auto endOf = [](const ArcRange& arc, bool atStart) { return (atStart != (arc.clockwise != 0)) ? 0.0 : 1.0; };
  // An end of arc 2 on arc 1, then an end of arc 1 on arc 2.
  struct Candidate {
    bool secondOnFirst;
    bool atStart;
  };
  // The order matters because the search stops at two points. For counter-clockwise arcs 0 to pi
  // and pi/2 to 3pi/2, the start of arc 2 lies on arc 1 with parameters 0.5 and 0, and the end of
  // arc 1 lies on arc 2 with 1 and 0.5. When arc 2 lies wholly within arc 1, its two ends fill
  // both slots at once.
  const Candidate candidates[4] = {{true, true}, {true, false}, {false, true}, {false, false}};
  for (const Candidate& candidate : candidates) {
    if (*held == 2) break;
    const ArcRange& host = candidate.secondOnFirst ? arc1 : arc2;
    const ArcRange& guest = candidate.secondOnFirst ? arc2 : arc1;
    const double angle = candidate.atStart ? guest.startAngle : guest.endAngle;
    int32_t inside = 0;
    ERR_PASS(InRange(host, angle, &inside));
    if (!inside) continue;
    Crossing& c = found->slot[*held];
    double hostParameter = 0.0;
    if (candidate.secondOnFirst) {
      ERR_PASS(PointAtAngle(c1, r1, arc1, angle, &c.point, &hostParameter));
      c.first = hostParameter;
      c.second = endOf(arc2, candidate.atStart);
    } else {
      ERR_PASS(PointAtAngle(c2, r2, arc2, angle, &c.point, &hostParameter));
      c.second = hostParameter;
      c.first = endOf(arc1, candidate.atStart);
    }
    ++*held;
  }
  return 0;
}

// Crossings of two arcs; held = the slots that hold a point (for arcs of one
// circle, count 3, the ends of their common part).
int32_t ArcArc(const POINT3_t& c1, double r1, const ArcRange& arc1, const POINT3_t& c2, double r2, const ArcRange& arc2,
               Crossings* found, int32_t* held) {
  ERR_PASS(CircleCircle(c1, r1, c2, r2, found));
  *held = found->count;
  // The count stays 3 for arcs of one circle even if they share nothing, so held alone tells how
  // many slots have a point. In the other branch the two numbers are kept equal.
  if (found->count == 3) {
    ERR_PASS(CommonPartEnds(c1, r1, arc1, c2, r2, arc2, found, held));
  } else {
    int32_t kept = 0;
    for (int32_t i = 0; i < found->count; ++i) {
      // Works on a copy and compacts in place: kept never exceeds i, so a slot is overwritten only
      // after it has been read. A crossing must lie on both arcs to survive.
      Crossing c = found->slot[i];
      const double angle1 = CircleAngle(c.first), angle2 = CircleAngle(c.second);
      int32_t in1 = 0, in2 = 0;
      ERR_PASS(InRange(arc1, angle1, &in1));
      ERR_PASS(InRange(arc2, angle2, &in2));
      if (!in1 || !in2) continue;
      ERR_PASS(ArcParameter(arc1, angle1, &c.first));
      ERR_PASS(ArcParameter(arc2, angle2, &c.second));
      found->slot[kept++] = c;
    }
    found->count = *held = kept;
  }
  // The earlier sort used circle parameters, which need not follow the arc's travel. A clockwise
  // arc, or one that runs through angle 0, can reverse the order, so the points are sorted again
  // by the first arc's parameter.
  if (*held == 2 && found->slot[0].first > found->slot[1].first) {
    std::swap(found->slot[0], found->slot[1]);
  }
  return 0;
}

// As WriteCrossings, writing only the slots that hold a point.
void WriteHeld(const Crossings& found, int32_t held, POINT3_t* p1, double* s1, double* u1, POINT3_t* p2, double* s2,
               double* u2, int32_t* count) {
  // Lends held to WriteCrossings as the count so that only filled slots are written, then puts the
  // real count back. Otherwise a count of 3 would write out slots that hold nothing.
  Crossings shown = found;
  shown.count = held;
  WriteCrossings(shown, p1, s1, u1, p2, s2, u2, count);
  *count = found.count;
}

// The segment against the arc (or, for fullCircle, the whole circle) through
// three points; a full circle's parameters run over the turn from its
// record's startAngle.
int32_t LineThreePointArc(bool fullCircle, const POINT3_t* a0, const POINT3_t* a1, const POINT3_t* arc0,
                          const POINT3_t* arc1, const POINT3_t* arc2, POINT3_t* p1, double* t1, double* s1,
                          POINT3_t* p2, double* t2, double* s2, int32_t* count) {
  // The count is checked and cleared before the arc is built, so a failed build leaves it at 0.
  // The remaining output pointers are checked by CvxIntersectLineArc.
  if (!count) ERR_RETURN(ERR_BAD_ARGUMENT);
  *count = 0;
  CVARC_t arc{};
  ERR_PASS(BuildArc(arc0, arc1, arc2, &arc));
  // A whole circle goes through the same arc routine with a range from 0 to 2 pi, which leaves no
  // angle outside. The parameters it returns are measured from angle 0, so they are replaced below
  // by ones measured from the record's startAngle.
  const double start = fullCircle ? 0.0 : arc.startAngle;
  const double end = fullCircle ? MATH_TWO_PI : arc.endAngle;
  ERR_PASS(
      CvxIntersectLineArc(a0, a1, &arc.centre, arc.radius, start, end, arc.clockwise, p1, t1, s1, p2, t2, s2, count));
  if (!fullCircle) return 0;
  if (*count >= 1) ERR_PASS(CvArcParamOnFullTurn(&arc, arc.startAngle, p1, s1));
  if (*count == 2) ERR_PASS(CvArcParamOnFullTurn(&arc, arc.startAngle, p2, s2));
  return 0;
}

// Two arcs (or, for fullCircles, their whole circles) through three points
// each; full circles' parameters run over the turns from their records'
// startAngle.
int32_t ThreePointArcs(bool fullCircles, const POINT3_t* a0, const POINT3_t* a1, const POINT3_t* a2, const POINT3_t* b0,
                       const POINT3_t* b1, const POINT3_t* b2, POINT3_t* p1, double* s1, double* u1, POINT3_t* p2,
                       double* s2, double* u2, int32_t* count) {
  if (!count) ERR_RETURN(ERR_BAD_ARGUMENT);
  *count = 0;
  CVARC_t arcA{}, arcB{};
  ERR_PASS(BuildArc(a0, a1, a2, &arcA));
  ERR_PASS(BuildArc(b0, b1, b2, &arcB));
  // The same trick as for the line form: whole circles are arcs from 0 to 2 pi, while real arcs
  // keep the angles of their records. Both arcs always use the same mode.
  auto range = [&](const CVARC_t& arc, bool start) {
    if (fullCircles) return start ? 0.0 : MATH_TWO_PI;
    return start ? arc.startAngle : arc.endAngle;
  };
  ERR_PASS(CvxIntersectArcs(&arcA.centre, arcA.radius, range(arcA, true), range(arcA, false), arcA.clockwise,
                            &arcB.centre, arcB.radius, range(arcB, true), range(arcB, false), arcB.clockwise, p1, s1,
                            u1, p2, s2, u2, count));
  // Arc parameters are already final. For whole circles without a crossing the point outputs were
  // never written, so there is nothing to measure again.
  if (!fullCircles || *count == 0) return 0;
  ERR_PASS(CvArcParamOnFullTurn(&arcA, arcA.startAngle, p1, s1));
  ERR_PASS(CvArcParamOnFullTurn(&arcB, arcB.startAngle, p1, u1));
  if (*count == 2) {
    ERR_PASS(CvArcParamOnFullTurn(&arcA, arcA.startAngle, p2, s2));
    ERR_PASS(CvArcParamOnFullTurn(&arcB, arcB.startAngle, p2, u2));
  }
  return 0;
}

}  // namespace

// Clears the count after the null check, so a bad argument leaves the caller's count as it was,
// while a failure during the calculation leaves it at 0.
int32_t CvxIntersectLineCircle(const POINT3_t* a0, const POINT3_t* a1, const POINT3_t* centre, double radius,
                               POINT3_t* p1, double* t1, double* s1, POINT3_t* p2, double* t2, double* s2,
                               int32_t* count) {
  if (AnyNull({a0, a1, centre, p1, t1, s1, p2, t2, s2, count})) ERR_RETURN(ERR_BAD_ARGUMENT);
  *count = 0;
  Crossings found{};
  ERR_PASS(LineCircle(*a0, *a1, *centre, radius, &found));
  WriteCrossings(found, p1, t1, s1, p2, t2, s2, count);
  return 0;
}

int32_t CvxIntersectLineArc(const POINT3_t* a0, const POINT3_t* a1, const POINT3_t* centre, double radius,
                            double startAngle, double endAngle, int32_t clockwise, POINT3_t* p1, double* t1, double* s1,
                            POINT3_t* p2, double* t2, double* s2, int32_t* count) {
  if (AnyNull({a0, a1, centre, p1, t1, s1, p2, t2, s2, count})) ERR_RETURN(ERR_BAD_ARGUMENT);
  *count = 0;
  Crossings found{};
  ERR_PASS(LineCircle(*a0, *a1, *centre, radius, &found));
  // The arc filter follows the full circle search and keeps its order, so the surviving crossings
  // still run along the segment and not along the arc.
  ERR_PASS(KeepOnArc({startAngle, endAngle, clockwise}, &found));
  WriteCrossings(found, p1, t1, s1, p2, t2, s2, count);
  return 0;
}

int32_t CvxIntersectLineArcThreePoints(const POINT3_t* a0, const POINT3_t* a1, const POINT3_t* arc0,
                                       const POINT3_t* arc1, const POINT3_t* arc2, POINT3_t* p1, double* t1, double* s1,
                                       POINT3_t* p2, double* t2, double* s2, int32_t* count) {
  ERR_PASS(LineThreePointArc(false, a0, a1, arc0, arc1, arc2, p1, t1, s1, p2, t2, s2, count));
  return 0;
}

int32_t CvxIntersectLineCircleThreePoints(const POINT3_t* a0, const POINT3_t* a1, const POINT3_t* arc0,
                                          const POINT3_t* arc1, const POINT3_t* arc2, POINT3_t* p1, double* t1,
                                          double* s1, POINT3_t* p2, double* t2, double* s2, int32_t* count) {
  ERR_PASS(LineThreePointArc(true, a0, a1, arc0, arc1, arc2, p1, t1, s1, p2, t2, s2, count));
  return 0;
}

int32_t CvxIntersectArcLine(const POINT3_t* arc0, const POINT3_t* arc1, const POINT3_t* arc2, const POINT3_t* a0,
                            const POINT3_t* a1, POINT3_t* p1, double* s1, double* t1, POINT3_t* p2, double* s2,
                            double* t2, int32_t* count) {
  // Only the parameter outputs change places. Two crossings are still ordered along the segment,
  // so the arc parameters that come first here may decrease from p1 to p2.
  ERR_PASS(CvxIntersectLineArcThreePoints(a0, a1, arc0, arc1, arc2, p1, t1, s1, p2, t2, s2, count));
  return 0;
}

int32_t CvxIntersectCircles(const POINT3_t* centre1, double radius1, const POINT3_t* centre2, double radius2,
                            POINT3_t* p1, double* s1, double* u1, POINT3_t* p2, double* s2, double* u2,
                            int32_t* count) {
  if (AnyNull({centre1, centre2, p1, s1, u1, p2, s2, u2, count})) ERR_RETURN(ERR_BAD_ARGUMENT);
  *count = 0;
  Crossings found{};
  ERR_PASS(CircleCircle(*centre1, radius1, *centre2, radius2, &found));
  // For coincident circles no slot was filled, so held is 0 and just the count is written; the
  // zeros in found must not reach the caller as points.
  WriteHeld(found, found.count == 3 ? 0 : found.count, p1, s1, u1, p2, s2, u2, count);
  return 0;
}

int32_t CvxIntersectArcs(const POINT3_t* centre1, double radius1, double startAngle1, double endAngle1,
                         int32_t clockwise1, const POINT3_t* centre2, double radius2, double startAngle2,
                         double endAngle2, int32_t clockwise2, POINT3_t* p1, double* s1, double* u1, POINT3_t* p2,
                         double* s2, double* u2, int32_t* count) {
  if (AnyNull({centre1, centre2, p1, s1, u1, p2, s2, u2, count})) ERR_RETURN(ERR_BAD_ARGUMENT);
  *count = 0;
  Crossings found{};
  const ArcRange arc1{startAngle1, endAngle1, clockwise1}, arc2{startAngle2, endAngle2, clockwise2};
  int32_t held = 0;
  ERR_PASS(ArcArc(*centre1, radius1, arc1, *centre2, radius2, arc2, &found, &held));
  WriteHeld(found, held, p1, s1, u1, p2, s2, u2, count);
  return 0;
}

int32_t CvxIntersectArcsThreePoints(const POINT3_t* a0, const POINT3_t* a1, const POINT3_t* a2, const POINT3_t* b0,
                                    const POINT3_t* b1, const POINT3_t* b2, POINT3_t* p1, double* s1, double* u1,
                                    POINT3_t* p2, double* s2, double* u2, int32_t* count) {
  ERR_PASS(ThreePointArcs(false, a0, a1, a2, b0, b1, b2, p1, s1, u1, p2, s2, u2, count));
  return 0;
}

int32_t CvxIntersectCirclesThreePoints(const POINT3_t* a0, const POINT3_t* a1, const POINT3_t* a2, const POINT3_t* b0,
                                       const POINT3_t* b1, const POINT3_t* b2, POINT3_t* p1, double* s1, double* u1,
                                       POINT3_t* p2, double* s2, double* u2, int32_t* count) {
  ERR_PASS(ThreePointArcs(true, a0, a1, a2, b0, b1, b2, p1, s1, u1, p2, s2, u2, count));
  return 0;
}

int32_t CvxIntersectLineEllipse(const POINT3_t* a, const POINT3_t* b, const POINT3_t* centre, double semiAxisY,
                                double semiAxisX, double rotation, POINT3_t* p1, double* t1, double* e1, POINT3_t* p2,
                                double* t2, double* e2, int32_t* count) {
  if (AnyNull({a, b, centre, p1, t1, e1, p2, t2, e2, count})) ERR_RETURN(ERR_BAD_ARGUMENT);
  *count = 0;
  double tolerance = 0.0, intersectTolerance = 0.0;
  ERR_PASS(MathGetTolerance(TOL_POINT, &tolerance));
  ERR_PASS(MathGetTolerance(TOL_INTERSECT, &intersectTolerance));
  const double c = std::cos(rotation), s = std::sin(rotation);
  // Moves a point into the ellipse's own frame: first shifted to the centre, then turned back by
  // rotation. There the axes are aligned and the ellipse has its simplest equation.
  auto toLocal = [&](const POINT3_t& p) {
    const double x = p.x - centre->x, y = p.y - centre->y;
    return POINT3_t{x * c + y * s, -x * s + y * c, 0.0};
  };
  const POINT3_t la = toLocal(*a), lb = toLocal(*b);
  const double dX = lb.x - la.x, dY = lb.y - la.y;
  const double p2s = semiAxisX * semiAxisX, q2s = semiAxisY * semiAxisY;
  // Substituting the line into x^2 / p2s + y^2 / q2s = 1 and multiplying by p2s * q2s gives k2 t^2
  // + k1 t + k0 = 0. For semiAxisX = 2, semiAxisY = 1 and the local line from (-4,0) to (4,0), the
  // coefficients are 64, -64 and 12, and the discriminant is 1024.
  const double k2 = q2s * dX * dX + p2s * dY * dY;
  const double k1 = 2.0 * (p2s * la.y * dY + q2s * la.x * dX);
  const double k0 = p2s * la.y * la.y + q2s * la.x * la.x - p2s * q2s;
  // Coincident line points (or a flat ellipse) leave no quadratic to solve.
  if (k2 == 0.0) return 0;
  const double discriminant = k1 * k1 - 4.0 * k2 * k0;
  double roots[2]{};
  int32_t found = 0;
  // A discriminant this close to zero, of either sign, counts as touching and gives one root. This
  // is tested first so that rounding cannot turn a touching line into a miss or into two almost
  // equal points.
  if (std::fabs(discriminant) < tolerance * tolerance) {
    found = 1;
    roots[0] = -k1 / (2.0 * k2);
  } else if (discriminant > 0.0) {
    found = 2;
    const double root = std::sqrt(discriminant);
    // k2 is positive, so the first root is the larger. The example gives 0.75 and then 0.25, which
    // are the local points (2,0) and (-2,0). Roots outside 0 to 1 are kept because the line is
    // unbounded.
    roots[0] = (root - k1) / (2.0 * k2);
    roots[1] = (-root - k1) / (2.0 * k2);
  } else {
    return 0;
  }
  Crossing hits[2]{};
  const POINT3_t origin{0.0, 0.0, 0.0};
  for (int32_t i = 0; i < found; ++i) {
    // The local point is kept beside the one turned back into the drawing, since the ellipse
    // parameter is measured about the origin of the ellipse's own frame.
    POINT3_t local{la.x + roots[i] * dX, la.y + roots[i] * dY, 0.0};
    hits[i].point = {local.x * c - local.y * s + centre->x, local.x * s + local.y * c + centre->y, 0.0};
    hits[i].first = roots[i];
    ERR_PASS(CvArcParameterOfPoint(&origin, 0.0, semiAxisY, 0.0, MATH_TWO_PI, 0, &local, &hits[i].second));
  }
  WriteCrossings({{hits[0], hits[1]}, found}, p1, t1, e1, p2, t2, e2, count);
  return 0;
}

// The outputs are written at the very end, so a failure in building, crossing or measuring leaves
// all of them unchanged.
int32_t CvCircleCircleNearestPoints(const POINT3_t* a0, const POINT3_t* a1, const POINT3_t* a2, const POINT3_t* b0,
                                    const POINT3_t* b1, const POINT3_t* b2, double* distance, double* tA,
                                    POINT3_t* nearestA, double* tB, POINT3_t* nearestB) {
  if (AnyNull({a0, a1, a2, b0, b1, b2, distance, tA, nearestA, tB, nearestB})) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  CVARC_t arcA{}, arcB{};
  ERR_PASS(BuildArc(a0, a1, a2, &arcA));
  ERR_PASS(BuildArc(b0, b1, b2, &arcB));
  const POINT3_t& cA = arcA.centre;
  const POINT3_t& cB = arcB.centre;
  const double rA = arcA.radius, rB = arcB.radius;
  // The circles lie in planes parallel to XY and are compared in plan view;
  // every point stays at the height of its own circle.
  const POINT3_t across{cB.x - cA.x, cB.y - cA.y, 0.0};
  const double d = Vec3LengthXY(across);
  // Scales the direction to unit length before applying the radius, because callers pass both unit
  // vectors and plain differences of points. The result takes the z of the given centre.
  auto onCircle = [](const POINT3_t& centre, double radius, POINT3_t direction) {
    const double length = Vec3LengthXY(direction);
    if (length > EPS_LENGTH_POINT) direction = MathScale(direction, 1.0 / length);
    return POINT3_t{centre.x + radius * direction.x, centre.y + radius * direction.y, centre.z};
  };
  POINT3_t qA{}, qB{};
  double gap = 0.0;
  int32_t crossings = 0;
  // With a common centre no direction is preferred, so one is borrowed from a given point: b0 if A
  // is the larger circle, otherwise a0. Radii 5 and 2 give a gap of 3. This branch also protects
  // the division by d below.
  if (d < EPS_LENGTH_POINT) {
    if (rA > rB) {
      qA = onCircle(cA, rA, MathSub(*b0, cB));
      qB = *b0;
    } else {
      qB = onCircle(cB, rB, MathSub(*a0, cA));
      qA = *a0;
    }
    gap = std::fabs(rB - rA);
  } else {
    // Circles that are clearly apart skip the crossing search. Nested ones pass this test but
    // yield no crossing, so they reach the line-of-centres branch as well. When a crossing is
    // found, gap keeps its 0.
    if (d < rA + rB + EPS_LENGTH_POINT) {
      POINT3_t second{};
      double s1 = 0, u1 = 0, s2 = 0, u2 = 0;
      ERR_PASS(CvxIntersectCirclesThreePoints(a0, a1, a2, b0, b1, b2, &qA, &s1, &u1, &second, &s2, &u2, &crossings));
      qB = qA;
    }
    if (crossings == 0) {
      // Apart, or one inside the other: the nearest points lie on the line of
      // the centres, on the same side for nested circles.
      const POINT3_t e = MathScale(across, 1.0 / d);
      // e points from A to B. Circles apart face each other, so A uses +e and B uses -e. If
      // nested, both use the side towards which the inner circle is shifted: with rA = 10, rB = 2
      // and d = 3 that is +e, giving points at 10 and 5 and a gap of 5.
      const bool nested = d + std::fmin(rA, rB) <= std::fmax(rA, rB);
      const double sideA = nested && rA < rB ? -1.0 : 1.0;
      const double sideB = nested && rA > rB ? 1.0 : -1.0;
      qA = onCircle(cA, rA, MathScale(e, sideA));
      qB = onCircle(cB, rB, MathScale(e, sideB));
      gap = Vec3DistanceXY(qA, qB);
    }
  }
  double parameterA = 0.0, parameterB = 0.0;
  // Both parameters are measured here for every branch, from where each circle's travel starts.
  // The crossing search measured its own from startAngle, so those values are dropped.
  ERR_PASS(CvArcParamOnFullTurn(&arcA, CvArcTravelStartAngle(&arcA), &qA, &parameterA));
  ERR_PASS(CvArcParamOnFullTurn(&arcB, CvArcTravelStartAngle(&arcB), &qB, &parameterB));
  *distance = gap;
  *tA = parameterA;
  *nearestA = qA;
  *tB = parameterB;
  *nearestB = qB;
  return 0;
}
