#include "tposline.h"

#include <cfloat>
#include <cmath>
#include <initializer_list>

#include "cv.h"
#include "error.h"
#include "mtoolquery.h"
#include "tposplane.h"
#include "tposshape.h"
#include "tposvertex.h"
#include "vec3.h"

namespace {

// The upper bound of a parameter inside an edge, 1 + 1e-14 as written.
constexpr double kParamHigh = 1.00000000000001;
// The search of the corner's contact stops once the best sample is proven
// within this of the exact highest tip.
constexpr double kCornerLineTolerance = 1e-9;
constexpr int32_t kCornerLineMaxPasses = 200;
// The tangent-plane iteration of the corner: its step limit, its converged
// move, the last move still accepted after the limit and its parameter range.
constexpr int32_t kPlaneStepLimit = 5000;
constexpr double kPlaneConvergedMove = 1e-6;
constexpr double kPlaneAcceptedMove = 0.00009999999999999999;
constexpr double kPlaneParamLow = 1e-14;
constexpr double kPlaneParamHigh = 0.99999999999999;
constexpr int32_t kConeSamples = 100;

// One shape's answer before it goes to the caller's outputs.
struct EdgeHit {
  POINT3_t contact{};
  double tipZ = TPOS_NO_CONTACT_Z;
  int32_t kind = 0;
  bool Found() const { return kind != 0; }
};

POINT3_t PointAt(const POINT3_t& a, const POINT3_t& b, double s) {
  return POINT3_t{a.x + s * (b.x - a.x), a.y + s * (b.y - a.y), a.z + s * (b.z - a.z)};
}

bool InsideEdge(double s) { return s > -TPOS_PARAM_TOL && s < kParamHigh; }

// The kind of a contact at a parameter clamped to the edge.
int32_t KindAt(double s) { return s == 0 ? 1 : (s == 1 ? 2 : 3); }

// The higher end of the edge (b only when strictly higher) and its kind.
const POINT3_t& UpperEnd(const POINT3_t& a, const POINT3_t& b, int32_t* kind) {
  *kind = b.z > a.z ? 2 : 1;
  return b.z > a.z ? b : a;
}

// The candidate replaces the best when it touches and the best does not, or
// when it is strictly higher: a tie keeps the earlier result.
void Offer(const EdgeHit& candidate, EdgeHit* best) {
  if (candidate.Found() && (!best->Found() || candidate.tipZ > best->tipZ)) *best = candidate;
}

void Emit(const POINT3_t& q, const EdgeHit& hit, POINT3_t* contact, POINT3_t* tip, int32_t* kind) {
  if (hit.Found()) *contact = hit.contact;
  *tip = POINT3_t{q.x, q.y, hit.tipZ};
  *kind = hit.kind;
}

// A point test (tposvertex) on one end of the edge.
template <typename PointTest>
int32_t EndHit(const POINT3_t& end, int32_t kind, PointTest test, EdgeHit* hit) {
  POINT3_t tip{};
  int32_t touched = 0;
  ERR_PASS(test(&end, &tip, &touched));
  *hit = touched == 1 ? EdgeHit{end, tip.z, kind} : EdgeHit{};
  return 0;
}

// The parameter along a-b of the point of the segment nearest q in plan, and
// its plan distance: CvClosestPointOnSegment2D's parameter and distance, by
// its operations in their order, without the foot's height and outputs, and
// the foot on the line worked out only when the parameter leaves it there
// (its two divisions). The ball's edge test asks this of every edge it
// tries: the call took a third of it (path3axisvalley_bench, kind 0).
struct SegmentNearest {
  double s;
  double distance;
};

SegmentNearest NearestOnSegment2D(const POINT3_t& q, const POINT3_t& a, const POINT3_t& b) {
  constexpr double kSnapHigh = 0.99999999999999;  // the parameter taken as b
  const double abX = b.x - a.x, abY = b.y - a.y;
  const double length = TPosRoot(abX * abX + abY * abY);
  double s = 0.0;
  double along = 0.0;
  if (length > MATH_ZERO) {
    along = ((q.x - a.x) * abX + (q.y - a.y) * abY) / length;
    s = along / length;
  }
  double footX = 0.0, footY = 0.0;
  if (s >= kSnapHigh) {
    footX = b.x, footY = b.y, s = 1.0;
  } else if (s <= MATH_ZERO) {
    footX = a.x, footY = a.y, s = 0.0;
  } else {
    footX = a.x + along * abX / length;
    footY = a.y + along * abY / length;
  }
  const double dx = footX - q.x, dy = footY - q.y;
  return SegmentNearest{s, TPosRoot(dx * dx + dy * dy)};
}

// The parameters where the circle of the radius around q meets the line a-b
// in plan, the first the root (-b - sqrt D) / 2a; false when it misses or the
// line is vertical.
bool CircleLineRoots(const POINT3_t& q, double radius, const POINT3_t& a, const POINT3_t& b, double* first,
                     double* second) {
  const double dx = b.x - a.x, dy = b.y - a.y, ax = a.x - q.x, ay = a.y - q.y;
  const double quadratic = dx * dx + dy * dy;
  const double linear = 2 * (ax * dx + ay * dy);
  const double constant = ax * ax + ay * ay - radius * radius;
  const double discriminant = linear * linear - 4 * quadratic * constant;
  if (std::fabs(discriminant) <= TPOS_LENGTH_TOL) {
    if (std::fabs(linear) <= TPOS_LENGTH_TOL || quadratic <= TPOS_LENGTH_TOL) return false;
    *first = *second = -linear / (2 * quadratic);
    return true;
  }
  if (discriminant < 0 || quadratic <= TPOS_LENGTH_TOL) return false;
  const double root = std::sqrt(discriminant);
  *first = (-linear - root) / (2 * quadratic);
  *second = (-linear + root) / (2 * quadratic);
  return true;
}

// Of two parameters, the one whose point is higher (or lower); a tie keeps the first.
double PickRoot(const POINT3_t& a, const POINT3_t& b, double first, double second, bool higher) {
  const double rise = b.z - a.z;
  const double firstZ = a.z + first * rise, secondZ = a.z + second * rise;
  return (higher ? secondZ > firstZ : secondZ < firstZ) ? second : first;
}

// The plan foot of q on the unbounded line a-b: parameter, squared plan
// distance and plan length of the line.
struct PlanFoot {
  double s;
  double distanceSquared;
  double planLength;
};

PlanFoot FootOnLine(const POINT3_t& q, const POINT3_t& a, const POINT3_t& b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double planSquared = dx * dx + dy * dy;
  const double s = ((q.x - a.x) * dx + (q.y - a.y) * dy) / planSquared;
  const double fx = a.x + s * dx - q.x, fy = a.y + s * dy - q.y;
  return PlanFoot{s, fx * fx + fy * fy, std::sqrt(planSquared)};
}

int32_t FlatHit(const POINT3_t& q, double radius, const POINT3_t& a, const POINT3_t& b, EdgeHit* hit) {
  *hit = EdgeHit{};
  if (Vec3DistanceXY(a, b) < TPOS_LENGTH_TOL) {
    if (Vec3DistanceXY(q, a) > radius) return 0;
    int32_t kind = 0;
    const POINT3_t& end = UpperEnd(a, b, &kind);
    *hit = EdgeHit{end, end.z, kind};
    return 0;
  }
  const SegmentNearest closest = NearestOnSegment2D(q, a, b);
  const double s = closest.s, nearest = closest.distance;
  if (nearest >= radius + TPOS_LENGTH_TOL) return 0;
  if (std::fabs(nearest - radius) <= TPOS_LENGTH_TOL) {
    // The rim just touches the edge at its nearest point.
    const POINT3_t point = PointAt(a, b, s);
    *hit = EdgeHit{point, point.z, KindAt(s)};
    return 0;
  }
  const double toA = Vec3DistanceXY(q, a), toB = Vec3DistanceXY(q, b);
  if (std::fabs(toA - radius) <= TPOS_LENGTH_TOL && a.z >= b.z - TPOS_LENGTH_TOL) {
    *hit = EdgeHit{a, a.z, 1};
    return 0;
  }
  if (std::fabs(toB - radius) <= TPOS_LENGTH_TOL && b.z >= a.z - TPOS_LENGTH_TOL) {
    *hit = EdgeHit{b, b.z, 2};
    return 0;
  }
  double first = 0, second = 0;
  if (!CircleLineRoots(q, radius, a, b, &first, &second)) return 0;
  // The edge's highest point within the disc is where the rim crosses it
  // higher, or the end beyond which that crossing lies.
  const double root = PickRoot(a, b, first, second, true);
  if (root >= -TPOS_PARAM_TOL && root <= kParamHigh) {
    const POINT3_t point = PointAt(a, b, root);
    *hit = EdgeHit{point, point.z, 3};
  } else if (root > 1) {
    if (radius > toB) *hit = EdgeHit{b, b.z, 2};
  } else if (radius > toA) {
    *hit = EdgeHit{a, a.z, 1};
  }
  return 0;
}

int32_t BallHit(const POINT3_t& q, double radius, const POINT3_t& a, const POINT3_t& b, EdgeHit* hit) {
  *hit = EdgeHit{};
  const POINT3_t d = MathSub(b, a);
  const double planSquared = d.x * d.x + d.y * d.y;
  const double lengthSquared = planSquared + d.z * d.z;
  const auto ballTest = [&](const POINT3_t* point, POINT3_t* tip, int32_t* touched) {
    TPosBallOverPoint(q, radius, *point, tip, touched);
    return 0;
  };
  // Vertical, or so steep that the centre's height has no equation: the
  // upper end, as every point of the edge lies as far from the axis.
  if (planSquared < TPOS_LENGTH_TOL || planSquared <= TPOS_LENGTH_TOL * lengthSquared) {
    if (radius * radius < TPosPlanDistanceSquared(q, a)) return 0;
    int32_t kind = 0;
    const POINT3_t& end = UpperEnd(a, b, &kind);
    ERR_PASS(EndHit(end, kind, ballTest, hit));
    return 0;
  }
  const SegmentNearest closest = NearestOnSegment2D(q, a, b);
  const double s = closest.s, nearestSquared = closest.distance * closest.distance;
  if (nearestSquared >= radius * radius + TPOS_SQUARED_TOL) return 0;
  if (std::fabs(nearestSquared - radius * radius) <= TPOS_LENGTH_TOL) {
    // The equator just touches.
    const POINT3_t point = PointAt(a, b, s);
    *hit = EdgeHit{point, point.z - radius, KindAt(s)};
    return 0;
  }
  // The centre (q.x, q.y, a.z + h) at distance radius from the line:
  // (1 - e.z^2) h^2 - 2 (w.e) e.z h + |w|^2 - (w.e)^2 - radius^2 = 0, with e
  // the unit direction of the line and w the plan offset of q from a.
  const double length = TPosRoot(lengthSquared);
  const POINT3_t e = MathScale(d, 1.0 / length);
  const double wx = q.x - a.x, wy = q.y - a.y;
  const double along = wx * e.x + wy * e.y;
  const double quadratic = e.x * e.x + e.y * e.y;
  const double linear = -2 * along * e.z;
  const double constant = wx * wx + wy * wy - along * along - radius * radius;
  const double discriminant = linear * linear - 4 * quadratic * constant;
  if (discriminant < 0) return 0;
  const double root = discriminant <= TPOS_LENGTH_TOL ? 0.0 : TPosRoot(discriminant);
  const double centreZ = a.z + (-linear + root) / (2 * quadratic);
  const POINT3_t centre{q.x, q.y, centreZ};
  const double sFoot = MathDot(MathSub(centre, a), d) / lengthSquared;
  if (InsideEdge(sFoot)) {
    *hit = EdgeHit{PointAt(a, b, sFoot), centreZ - radius, 3};
  } else if (sFoot > 0) {
    ERR_PASS(EndHit(b, 2, ballTest, hit));
  } else {
    ERR_PASS(EndHit(a, 1, ballTest, hit));
  }
  return 0;
}

// The lift of a corner-radius end at a plan radius from its axis: 0 on the
// flat bottom, the corner's height above the tip out to its rim.
double CornerLift(double planRadius, double flatRadius, double cornerRadius) {
  if (planRadius <= flatRadius) return 0;
  const double out = planRadius - flatRadius;
  const double radicand = cornerRadius * cornerRadius - out * out;
  return radicand > 0 ? cornerRadius - std::sqrt(radicand) : cornerRadius;
}

// The corner-radius end against the unbounded line. Along the line the tip
// the end needs over each point, z - lift(plan radius), is concave (the lift
// grows convexly with the plan radius, which is convex along the line), so
// its maximum over the chord within the outer circle is bracketed by passes
// of five samples: the best sample and its two neighbours bound the maximum
// from above, and the search stops once that bound lies within
// kCornerLineTolerance of the best sample. Every sample is a tip at which
// the end touches the line, so the result is never above the exact one.
int32_t CornerLineHit(const POINT3_t& q, double radius, double cornerRadius, const POINT3_t& a, const POINT3_t& b,
                      EdgeHit* hit, int32_t* passes) {
  *hit = EdgeHit{};
  *passes = 0;
  POINT3_t meeting{}, meetingTip{};
  int32_t found = 0;
  ERR_PASS(TPosCircleOnLineHigh(&q, radius, &a, &b, &meeting, &meetingTip, &found));
  if (found != 1) return 0;
  const PlanFoot foot = FootOnLine(q, a, b);
  const double flatRadius = radius - cornerRadius;
  const double rise = b.z - a.z;
  const double halfChord = std::sqrt(std::fmax(radius * radius - foot.distanceSquared, 0.0));
  // The tip needed over the point at plan offset x from the foot.
  const auto tipAt = [&](double x) {
    const double s = foot.s + x / foot.planLength;
    return a.z + s * rise - CornerLift(std::sqrt(foot.distanceSquared + x * x), flatRadius, cornerRadius);
  };

  double x[7], f[7];
  x[0] = -halfChord, x[6] = halfChord;
  f[0] = tipAt(x[0]), f[6] = tipAt(x[6]);
  double bestX = f[6] > f[0] ? x[6] : x[0];
  double bestF = f[6] > f[0] ? f[6] : f[0];
  const double floorWidth = 1e-12 * (1 + halfChord);
  while (*passes < kCornerLineMaxPasses && x[6] - x[0] > floorWidth) {
    ++*passes;
    const double step = (x[6] - x[0]) / 6;
    for (int32_t j = 1; j <= 5; ++j) {
      x[j] = x[0] + j * step;
      f[j] = tipAt(x[j]);
    }
    int32_t k = 0;
    for (int32_t j = 1; j <= 6; ++j) {
      if (f[j] > f[k]) k = j;
    }
    if (f[k] > bestF) bestX = x[k], bestF = f[k];
    if (k == 0) {
      // The maximum lies between that end and its neighbour.
      x[6] = x[1], f[6] = f[1];
      continue;
    }
    if (k == 6) {
      x[0] = x[5], f[0] = f[5];
      continue;
    }
    const double leftRise = (f[k] - f[k - 1]) / (x[k] - x[k - 1]) * (x[k + 1] - x[k]);
    const double rightRise = (f[k] - f[k + 1]) / (x[k + 1] - x[k]) * (x[k] - x[k - 1]);
    const double bound = leftRise > rightRise ? leftRise : rightRise;
    const double left = x[k - 1], fLeft = f[k - 1], right = x[k + 1], fRight = f[k + 1];
    x[0] = left, f[0] = fLeft, x[6] = right, f[6] = fRight;
    if (bound <= kCornerLineTolerance) break;
  }
  const double s = foot.s + bestX / foot.planLength;
  // Only a contact on the segment counts.
  if (s > -TPOS_PARAM_TOL && s <= kParamHigh) *hit = EdgeHit{PointAt(a, b, s), bestF, 3};
  return 0;
}

// The corner end beside its flat bottom (the line misses the flat).
int32_t CornerBesideFlat(const POINT3_t& q, double radius, double cornerRadius, const POINT3_t& a, const POINT3_t& b,
                         const PlanFoot& foot, double outerSquared, EdgeHit* result) {
  const auto torusTest = [&](const POINT3_t* point, POINT3_t* tip, int32_t* touched) {
    return TPosVertexTorus(&q, radius, cornerRadius, point, tip, touched);
  };
  const bool withinA = TPosPlanDistanceSquared(q, a) <= outerSquared;
  const bool withinB = TPosPlanDistanceSquared(q, b) <= outerSquared;
  if (std::fabs(a.z - b.z) > TPOS_LENGTH_TOL) {
    int32_t passes = 0;
    ERR_PASS(CornerLineHit(q, radius, cornerRadius, a, b, result, &passes));
    if (result->Found()) return 0;
    // The contact on the line lies beyond an end: the better end, a tie to b.
    EdgeHit atA, atB;
    if (withinA) ERR_PASS(EndHit(a, 1, torusTest, &atA));
    if (withinB) ERR_PASS(EndHit(b, 2, torusTest, &atB));
    *result = (withinB && (!withinA || atB.tipZ >= atA.tipZ)) ? atB : atA;
    return 0;
  }
  // A level edge: its point nearest the axis, else the better end (a on a
  // tie). Both ends are looked at: the drops take an edge's touch as covering
  // its ends and test those vertices no more.
  if (InsideEdge(foot.s)) {
    const POINT3_t nearest{a.x + foot.s * (b.x - a.x), a.y + foot.s * (b.y - a.y), (a.z + b.z) / 2};
    ERR_PASS(EndHit(nearest, 3, torusTest, result));
    return 0;
  }
  EdgeHit atA, atB;
  if (withinA) ERR_PASS(EndHit(a, 1, torusTest, &atA));
  if (withinB) ERR_PASS(EndHit(b, 2, torusTest, &atB));
  *result = atB.Found() && (!atA.Found() || atB.tipZ > atA.tipZ) ? atB : atA;
  return 0;
}

// The corner end when the line crosses its flat bottom.
int32_t CornerAcrossFlat(const POINT3_t& q, double radius, double cornerRadius, const POINT3_t& a, const POINT3_t& b,
                         const PlanFoot& foot, double outerSquared, EdgeHit* result) {
  if (std::fabs(a.z - b.z) <= TPOS_LENGTH_TOL && InsideEdge(foot.s)) {
    const double z = (a.z + b.z) / 2;
    *result = EdgeHit{POINT3_t{a.x + foot.s * (b.x - a.x), a.y + foot.s * (b.y - a.y), z}, z, 3};
    return 0;
  }
  const auto torusTest = [&](const POINT3_t* point, POINT3_t* tip, int32_t* touched) {
    return TPosVertexTorus(&q, radius, cornerRadius, point, tip, touched);
  };
  EdgeHit candidate;
  if (TPosPlanDistanceSquared(q, a) <= outerSquared) {
    ERR_PASS(EndHit(a, 1, torusTest, &candidate));
    Offer(candidate, result);
  }
  if (TPosPlanDistanceSquared(q, b) <= outerSquared) {
    ERR_PASS(EndHit(b, 2, torusTest, &candidate));
    Offer(candidate, result);
  }
  ERR_PASS(FlatHit(q, radius - cornerRadius, a, b, &candidate));
  if (candidate.Found()) candidate.kind = 3;
  Offer(candidate, result);
  int32_t passes = 0;
  ERR_PASS(CornerLineHit(q, radius, cornerRadius, a, b, &candidate, &passes));
  Offer(candidate, result);
  return 0;
}

int32_t CornerHit(const POINT3_t& q, double radius, double cornerRadius, const POINT3_t& a, const POINT3_t& b,
                  EdgeHit* hit) {
  *hit = EdgeHit{};
  const auto torusTest = [&](const POINT3_t* point, POINT3_t* tip, int32_t* touched) {
    return TPosVertexTorus(&q, radius, cornerRadius, point, tip, touched);
  };
  if (TPosPlanDistanceSquared(a, b) < TPOS_SQUARED_TOL) {
    int32_t kind = 0;
    const POINT3_t& end = UpperEnd(a, b, &kind);
    ERR_PASS(EndHit(end, kind, torusTest, hit));
    return 0;
  }
  const PlanFoot foot = FootOnLine(q, a, b);
  const double distance = std::sqrt(foot.distanceSquared);
  if (std::fabs(distance - radius) <= TPOS_LENGTH_TOL) {
    // The line grazes the outer circle: the rim, cornerRadius above the tip.
    ERR_PASS(FlatHit(q, radius, a, b, hit));
    if (hit->Found()) hit->tipZ -= cornerRadius;
  } else if (distance > radius) {
    return 0;
  }
  const double flatRadius = radius - cornerRadius;
  const double outerSquared = (radius - TPOS_LENGTH_TOL) * (radius - TPOS_LENGTH_TOL);
  const double innerSquared = (flatRadius + TPOS_LENGTH_TOL) * (flatRadius + TPOS_LENGTH_TOL);
  const double toA = TPosPlanDistanceSquared(q, a), toB = TPosPlanDistanceSquared(q, b);
  const bool footOnEdge = foot.s >= -TPOS_PARAM_TOL && foot.s <= kParamHigh;
  if (toA > outerSquared && toB > outerSquared && !footOnEdge) return 0;

  // An end on the flat bottom that no other point of the edge rises above.
  int32_t endKind = 0;
  if (toA <= innerSquared && toB <= innerSquared) {
    endKind = a.z > b.z ? 1 : 2;
  } else if (toA <= innerSquared && a.z >= b.z) {
    endKind = 1;
  } else if (toB <= innerSquared && b.z >= a.z) {
    endKind = 2;
  }
  EdgeHit result;
  if (endKind != 0) {
    const auto flatTest = [&](const POINT3_t* point, POINT3_t* tip, int32_t* touched) {
      return TPosVertexFlat(&q, flatRadius, point, tip, touched);
    };
    ERR_PASS(EndHit(endKind == 1 ? a : b, endKind, flatTest, &result));
  } else if (distance >= flatRadius + TPOS_LENGTH_TOL) {
    ERR_PASS(CornerBesideFlat(q, radius, cornerRadius, a, b, foot, outerSquared, &result));
  } else {
    ERR_PASS(CornerAcrossFlat(q, radius, cornerRadius, a, b, foot, outerSquared, &result));
  }
  Offer(result, hit);
  return 0;
}

// The side of a cone, bottomRadius at bottomHeight above the tip widening to
// topRadius coneHeight higher, against the segment. Along the line the tip
// the side needs over a point, z - bottomHeight - (plan radius - bottomRadius)
// * slope, is concave, and the points the side reaches form at most two
// intervals; so the highest tip is the side's tangency with the line when it
// lies on them, or an end of them: a crossing of the top or bottom circle or
// an end of the edge.
int32_t ConeSideHit(const POINT3_t& q, double bottomRadius, double topRadius, double bottomHeight, double coneHeight,
                    const POINT3_t& a, const POINT3_t& b, EdgeHit* hit) {
  *hit = EdgeHit{};
  if (!(topRadius - bottomRadius > TPOS_LENGTH_TOL)) return 0;
  const auto coneTest = [&](const POINT3_t* point, POINT3_t* tip, int32_t* touched) {
    return TPosVertexConeSide(&q, bottomRadius, topRadius, bottomHeight, coneHeight, point, tip, touched);
  };
  EdgeHit candidate;
  if (Vec3DistanceXY(a, b) < TPOS_LENGTH_TOL) {
    int32_t kind = 0;
    const POINT3_t& end = UpperEnd(a, b, &kind);
    ERR_PASS(EndHit(end, kind, coneTest, hit));
    return 0;
  }
  const PlanFoot foot = FootOnLine(q, a, b);
  const double slope = coneHeight / (topRadius - bottomRadius);
  const double rise = b.z - a.z;
  const auto offerAt = [&](double s, double lift) {
    if (!InsideEdge(s)) return;
    const POINT3_t point = PointAt(a, b, s);
    Offer(EdgeHit{point, point.z - bottomHeight - lift, 3}, hit);
  };
  // Tangency: the line rises against the plan radius as fast as the side.
  const double ratio = rise / foot.planLength / slope;
  if (std::fabs(ratio) < 1) {
    const double cosine = std::sqrt(1 - ratio * ratio);
    const double distance = std::sqrt(foot.distanceSquared);
    const double planRadius = distance / cosine;
    if (planRadius >= bottomRadius - TPOS_LENGTH_TOL && planRadius <= topRadius + TPOS_LENGTH_TOL) {
      offerAt(foot.s + ratio * distance / cosine / foot.planLength, (planRadius - bottomRadius) * slope);
    }
  }
  // Crossings of the top circle and, when the side has a bottom circle, of that one.
  const double circles[2][2] = {{topRadius, coneHeight}, {bottomRadius, 0.0}};
  for (const auto& circle : circles) {
    const double circleRadius = circle[0];
    if (circleRadius <= TPOS_LENGTH_TOL || foot.distanceSquared > circleRadius * circleRadius) continue;
    const double half = std::sqrt(circleRadius * circleRadius - foot.distanceSquared) / foot.planLength;
    offerAt(foot.s - half, circle[1]);
    offerAt(foot.s + half, circle[1]);
  }
  ERR_PASS(EndHit(a, 1, coneTest, &candidate));
  Offer(candidate, hit);
  ERR_PASS(EndHit(b, 2, coneTest, &candidate));
  Offer(candidate, hit);
  return 0;
}

int32_t ToolConeHit(const POINT3_t& q, const MILLTOOL_t& tool, const POINT3_t& a, const POINT3_t& b, EdgeHit* hit) {
  ERR_PASS(
      ConeSideHit(q, tool.taperBaseRadius, tool.fluteTopRadius, tool.cornerTopHeight, tool.taperHeight, a, b, hit));
  return 0;
}

int32_t SphereBottomHit(const POINT3_t& q, double radius, double sphereRadius, double outerCornerRadius, double lift,
                        const POINT3_t& a, const POINT3_t& b, EdgeHit* hit) {
  ERR_PASS(BallHit(q, sphereRadius, a, b, hit));
  // Where the sphere meets the outer corner, in plan from the axis.
  const double flatRadius = radius - outerCornerRadius;
  const double blend = outerCornerRadius > 0
                           ? flatRadius + outerCornerRadius * flatRadius / (sphereRadius - outerCornerRadius)
                           : flatRadius;
  if (hit->Found() && Vec3DistanceXY(hit->contact, q) <= blend) return 0;
  if (outerCornerRadius > 0) {
    ERR_PASS(CornerHit(q, radius, outerCornerRadius, a, b, hit));
  } else {
    ERR_PASS(FlatHit(q, radius, a, b, hit));
  }
  if (hit->Found()) hit->tipZ -= lift;
  return 0;
}

// The cutter's tip shape by type (nothing for 13 and the types without a test).
int32_t TipShapeHit(const POINT3_t& q, const MILLTOOL_t& tool, const POINT3_t& a, const POINT3_t& b, EdgeHit* hit) {
  *hit = EdgeHit{};
  switch (tool.type) {
    case MILL_FLAT: ERR_PASS(FlatHit(q, tool.radius, a, b, hit)); break;
    case MILL_BALL: ERR_PASS(BallHit(q, tool.radius, a, b, hit)); break;
    case MILL_BULL: ERR_PASS(CornerHit(q, tool.radius, tool.cornerRadius, a, b, hit)); break;
    case MILL_RESERVED:
      ERR_PASS(SphereBottomHit(q, tool.radius, tool.cornerRadius, TPosOuterCornerRadius(&tool), tool.cornerTopHeight, a,
                               b, hit));
      break;
    case MILL_TAPER_FLAT_INPUT:
    case MILL_TAPER_TIP: ERR_PASS(FlatHit(q, tool.cornerOuterRadius, a, b, hit)); break;
    case MILL_TAPER_BALL: ERR_PASS(BallHit(q, tool.cornerOuterRadius, a, b, hit)); break;
    case MILL_TAPER_BULL: ERR_PASS(CornerHit(q, tool.cornerOuterRadius, tool.cornerRadius, a, b, hit)); break;
    default: break;
  }
  return 0;
}

bool AnyNull(std::initializer_list<const void*> pointers) {
  for (const void* pointer : pointers) {
    if (pointer == nullptr) return true;
  }
  return false;
}

}  // namespace

int32_t TPosDropToEdge(const POINT3_t* query, const MILLTOOL_t* tool, const POINT3_t* a, const POINT3_t* b,
                       POINT3_t* contact, POINT3_t* tip, int32_t* kind, int32_t* shank) {
  if (AnyNull({query, tool, a, b, contact, tip, kind, shank})) ERR_RETURN(ERR_BAD_ARGUMENT);
  const POINT3_t q = *query, start = *a, end = *b;
  *shank = 0;
  EdgeHit hit;
  ERR_PASS(TipShapeHit(q, *tool, start, end, &hit));
  if (TPosIsTapered(tool->type)) {
    EdgeHit cone;
    ERR_PASS(ToolConeHit(q, *tool, start, end, &cone));
    Offer(cone, &hit);
  }
  if (MToolIsShankWithinCutter(tool) == 0) {
    EdgeHit disc;
    ERR_PASS(FlatHit(q, tool->shankDiameter / 2, start, end, &disc));
    if (disc.Found()) {
      disc.tipZ -= tool->shoulderLength;
      if (!hit.Found() || disc.tipZ > hit.tipZ + TPOS_SHANK_MARGIN) {
        hit = disc;
        *shank = 1;
      }
    }
  }
  Emit(q, hit, contact, tip, kind);
  return 0;
}

int32_t TPosDropToEdgeCopy(const POINT3_t* query, const MILLTOOL_t* tool, const POINT3_t* a, const POINT3_t* b,
                           POINT3_t* contact, POINT3_t* tip, int32_t* kind, int32_t* shank) {
  if (a == nullptr || b == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const POINT3_t start = *a, end = *b;
  ERR_PASS(TPosDropToEdge(query, tool, &start, &end, contact, tip, kind, shank));
  return 0;
}

int32_t TPosFlatOnEdge(const POINT3_t* query, double radius, const POINT3_t* a, const POINT3_t* b, POINT3_t* contact,
                       POINT3_t* tip, int32_t* kind) {
  if (AnyNull({query, a, b, contact, tip, kind})) ERR_RETURN(ERR_BAD_ARGUMENT);
  const POINT3_t q = *query;
  EdgeHit hit;
  ERR_PASS(FlatHit(q, radius, *a, *b, &hit));
  Emit(q, hit, contact, tip, kind);
  return 0;
}

int32_t TPosBallOnEdge(const POINT3_t* query, double radius, const POINT3_t* a, const POINT3_t* b, POINT3_t* contact,
                       POINT3_t* tip, int32_t* kind) {
  if (AnyNull({query, a, b, contact, tip, kind})) ERR_RETURN(ERR_BAD_ARGUMENT);
  const POINT3_t q = *query;
  EdgeHit hit;
  ERR_PASS(BallHit(q, radius, *a, *b, &hit));
  Emit(q, hit, contact, tip, kind);
  return 0;
}

// The chain drops make most ball edge drops (path3axisvalley_bench, kind 0:
// 447 k): the checks, the copy of the query and the call of the ball's test
// took a fifth of each.
[[gnu::flatten]] int32_t TPosBallOnOwnEdge(const POINT3_t& query, double radius, const POINT3_t& a, const POINT3_t& b,
                                           POINT3_t* contact, POINT3_t* tip, int32_t* kind) {
  EdgeHit hit;
  ERR_PASS(BallHit(query, radius, a, b, &hit));
  Emit(query, hit, contact, tip, kind);
  return 0;
}

int32_t TPosCornerOnEdge(const POINT3_t* query, double radius, double cornerRadius, const POINT3_t* a,
                         const POINT3_t* b, POINT3_t* contact, POINT3_t* tip, int32_t* kind) {
  if (AnyNull({query, a, b, contact, tip, kind})) ERR_RETURN(ERR_BAD_ARGUMENT);
  const POINT3_t q = *query;
  EdgeHit hit;
  ERR_PASS(CornerHit(q, radius, cornerRadius, *a, *b, &hit));
  Emit(q, hit, contact, tip, kind);
  return 0;
}

int32_t TPosConeOnEdge(const POINT3_t* query, const MILLTOOL_t* tool, const POINT3_t* a, const POINT3_t* b,
                       POINT3_t* contact, POINT3_t* tip, int32_t* kind) {
  if (AnyNull({query, tool, a, b, contact, tip, kind})) ERR_RETURN(ERR_BAD_ARGUMENT);
  const POINT3_t q = *query;
  EdgeHit hit;
  ERR_PASS(ToolConeHit(q, *tool, *a, *b, &hit));
  Emit(q, hit, contact, tip, kind);
  return 0;
}

int32_t TPosSphereBottomOnEdge(const POINT3_t* query, double radius, double sphereRadius, double outerCornerRadius,
                               double lift, const POINT3_t* a, const POINT3_t* b, POINT3_t* contact, POINT3_t* tip,
                               int32_t* kind) {
  if (AnyNull({query, a, b, contact, tip, kind})) ERR_RETURN(ERR_BAD_ARGUMENT);
  const POINT3_t q = *query;
  EdgeHit hit;
  ERR_PASS(SphereBottomHit(q, radius, sphereRadius, outerCornerRadius, lift, *a, *b, &hit));
  Emit(q, hit, contact, tip, kind);
  return 0;
}

namespace {

int32_t CircleOnLine(bool higher, const POINT3_t* query, double radius, const POINT3_t* a, const POINT3_t* b,
                     POINT3_t* point, POINT3_t* tip, int32_t* found) {
  if (AnyNull({query, a, b, point, tip, found})) ERR_RETURN(ERR_BAD_ARGUMENT);
  const POINT3_t q = *query, start = *a, end = *b;
  *found = 0;
  *tip = POINT3_t{q.x, q.y, TPOS_NO_CONTACT_Z};
  double first = 0, second = 0;
  if (!CircleLineRoots(q, radius, start, end, &first, &second)) return 0;
  *point = PointAt(start, end, PickRoot(start, end, first, second, higher));
  tip->z = point->z;
  *found = 1;
  return 0;
}

}  // namespace

int32_t TPosCircleOnLineHigh(const POINT3_t* query, double radius, const POINT3_t* a, const POINT3_t* b,
                             POINT3_t* point, POINT3_t* tip, int32_t* found) {
  ERR_PASS(CircleOnLine(true, query, radius, a, b, point, tip, found));
  return 0;
}

int32_t TPosCircleOnLineLow(const POINT3_t* query, double radius, const POINT3_t* a, const POINT3_t* b, POINT3_t* point,
                            POINT3_t* tip, int32_t* found) {
  ERR_PASS(CircleOnLine(false, query, radius, a, b, point, tip, found));
  return 0;
}

int32_t TPosCornerOnLinePasses(const POINT3_t* query, double radius, double cornerRadius, const POINT3_t* a,
                               const POINT3_t* b, POINT3_t* contact, POINT3_t* tip, int32_t* touched, int32_t* passes) {
  if (AnyNull({query, a, b, contact, tip, touched, passes})) ERR_RETURN(ERR_BAD_ARGUMENT);
  const POINT3_t q = *query;
  EdgeHit hit;
  ERR_PASS(CornerLineHit(q, radius, cornerRadius, *a, *b, &hit, passes));
  int32_t kind = 0;
  Emit(q, hit, contact, tip, &kind);
  *touched = hit.Found() ? 1 : 0;
  return 0;
}

int32_t TPosCornerOnLine(const POINT3_t* query, double radius, double cornerRadius, const POINT3_t* a,
                         const POINT3_t* b, POINT3_t* contact, POINT3_t* tip, int32_t* touched) {
  int32_t passes = 0;
  ERR_PASS(TPosCornerOnLinePasses(query, radius, cornerRadius, a, b, contact, tip, touched, &passes));
  return 0;
}

int32_t TPosConeOnEdgeSampled(const POINT3_t* query, const MILLTOOL_t* tool, const POINT3_t* a, const POINT3_t* b,
                              POINT3_t* contact, POINT3_t* tip, int32_t* kind) {
  if (AnyNull({query, tool, a, b, contact, tip, kind})) ERR_RETURN(ERR_BAD_ARGUMENT);
  const POINT3_t q = *query, start = *a, end = *b;
  EdgeHit hit;
  if (MathDistance(start, end) >= TPOS_LENGTH_TOL) {
    int32_t upperKind = 0;
    const POINT3_t& upper = UpperEnd(start, end, &upperKind);
    const POINT3_t& lower = upperKind == 2 ? start : end;
    const auto coneTest = [&](const POINT3_t* point, POINT3_t* sampleTip, int32_t* touched) {
      return TPosVertexCone(&q, tool, point, sampleTip, touched);
    };
    for (int32_t i = 0; i < kConeSamples; ++i) {
      const double along = static_cast<double>(i) / kConeSamples;
      EdgeHit sample;
      ERR_PASS(EndHit(PointAt(upper, lower, along), i == 0 ? upperKind : 3, coneTest, &sample));
      Offer(sample, &hit);
    }
  }
  Emit(q, hit, contact, tip, kind);
  return 0;
}

int32_t TPosProjectOnLine(const POINT3_t* p, const POINT3_t* a, const POINT3_t* b, POINT3_t* foot, double* t) {
  if (AnyNull({p, a, b, foot, t})) ERR_RETURN(ERR_BAD_ARGUMENT);
  const POINT3_t point = *p, start = *a, end = *b;
  ERR_PASS(CvProjectPointOnLine3D(&point, &start, &end, foot, t, nullptr));
  return 0;
}

int32_t TPosCornerOnLineStart(const POINT3_t* query, double radius, double cornerRadius, const POINT3_t* a,
                              const POINT3_t* b, POINT3_t* start, double* t) {
  if (AnyNull({query, a, b, start, t})) ERR_RETURN(ERR_BAD_ARGUMENT);
  const POINT3_t q = *query, lineA = *a, lineB = *b;
  double first = 0, second = 0;
  if (CircleLineRoots(q, radius - cornerRadius / 2, lineA, lineB, &first, &second)) {
    *t = PickRoot(lineA, lineB, first, second, true);
  } else {
    POINT3_t foot{};
    ERR_PASS(CvProjectPointOnLine2D(&q, &lineA, &lineB, &foot, t, nullptr));
  }
  *start = PointAt(lineA, lineB, *t);
  return 0;
}

int32_t TPosCornerOnLineByPlanes(const POINT3_t* query, double radius, double cornerRadius, const POINT3_t* a,
                                 const POINT3_t* b, POINT3_t* contact, POINT3_t* tip, int32_t* touched) {
  if (AnyNull({query, a, b, contact, tip, touched})) ERR_RETURN(ERR_BAD_ARGUMENT);
  const POINT3_t q = *query, lineA = *a, lineB = *b;
  *touched = 0;
  *tip = POINT3_t{q.x, q.y, TPOS_NO_CONTACT_Z};
  if (TPosPlanDistanceSquared(lineA, lineB) < TPOS_SQUARED_TOL) return 0;
  const double flatRadius = radius - cornerRadius;
  const PlanFoot foot = FootOnLine(q, lineA, lineB);
  const auto accept = [&](const POINT3_t& point, double tipZ, double s) {
    if (s <= kPlaneParamLow || s >= kPlaneParamHigh) return;
    *contact = point;
    tip->z = tipZ;
    *touched = 1;
  };
  if (std::fabs(lineB.z - lineA.z) <= TPOS_LENGTH_TOL) {
    const double distance = std::sqrt(foot.distanceSquared);
    if (distance > radius + TPOS_LENGTH_TOL) return 0;
    const POINT3_t nearest = PointAt(lineA, lineB, foot.s);
    accept(nearest, nearest.z - CornerLift(distance, flatRadius, cornerRadius), foot.s);
    return 0;
  }
  // Every plane through the line holds it, so the end resting on such a plane
  // stands at least as high as on the line, and exactly as high on the plane
  // tangent to it at the contact: the lowest of those tips is the line's.
  // The planes' upward normals are cos(angle) up + sin(angle) across, with
  // `across` horizontal and square to the line and `up` square to both.
  const POINT3_t along = MathScale(MathSub(lineB, lineA), 1.0 / MathDistance(lineA, lineB));
  const double planAlong = std::sqrt(along.x * along.x + along.y * along.y);
  const POINT3_t across{-along.y / planAlong, along.x / planAlong, 0};
  POINT3_t up = MathCross(along, across);
  if (up.z < 0) up = MathScale(up, -1.0);
  struct PlaneRest {
    double tipZ = 0;
    POINT3_t point{};  // the contact brought onto the line
    double s = 0;
  };
  const auto restOn = [&](double angle, PlaneRest* rest) -> int32_t {
    const POINT3_t normal = MathAdd(MathScale(up, std::cos(angle)), MathScale(across, std::sin(angle)));
    POINT3_t planeContact{}, planeTip{};
    int32_t onPlane = 0;
    ERR_PASS(TPosTorusOnPlane(&q, flatRadius, cornerRadius, &lineA, &normal, &planeContact, &planeTip, &onPlane));
    rest->tipZ = onPlane == 1 ? planeTip.z : DBL_MAX;
    ERR_PASS(TPosProjectOnLine(&planeContact, &lineA, &lineB, &rest->point, &rest->s));
    return 0;
  };
  // Golden-section search over the angle, until the contacts of the two
  // inner planes lie within the converged move of each other.
  constexpr double kGolden = 0.6180339887498949;
  double low = -MATH_PI / 2, high = MATH_PI / 2;
  double inner = high - kGolden * (high - low), outer = low + kGolden * (high - low);
  PlaneRest atInner, atOuter;
  ERR_PASS(restOn(inner, &atInner));
  ERR_PASS(restOn(outer, &atOuter));
  double move = DBL_MAX;
  for (int32_t step = 0; step < kPlaneStepLimit; ++step) {
    if (atInner.tipZ < atOuter.tipZ) {
      high = outer, outer = inner, atOuter = atInner;
      inner = high - kGolden * (high - low);
      ERR_PASS(restOn(inner, &atInner));
    } else {
      low = inner, inner = outer, atInner = atOuter;
      outer = low + kGolden * (high - low);
      ERR_PASS(restOn(outer, &atOuter));
    }
    move = MathDistance(atInner.point, atOuter.point);
    if (move <= kPlaneConvergedMove) break;
  }
  const PlaneRest& best = atInner.tipZ < atOuter.tipZ ? atInner : atOuter;
  if (best.tipZ != DBL_MAX && move <= kPlaneAcceptedMove) accept(best.point, best.tipZ, best.s);
  return 0;
}

int32_t TPosFrustumOnLine(const POINT3_t* query, double bottomRadius, double topRadius, double height,
                          const POINT3_t* a, const POINT3_t* b, POINT3_t* contact, POINT3_t* tip, int32_t* kind) {
  if (AnyNull({query, a, b, contact, tip, kind})) ERR_RETURN(ERR_BAD_ARGUMENT);
  const POINT3_t q = *query, start = *a, end = *b;
  EdgeHit hit, side;
  ERR_PASS(FlatHit(q, bottomRadius, start, end, &hit));
  ERR_PASS(ConeSideHit(q, bottomRadius, topRadius, 0, height, start, end, &side));
  Offer(side, &hit);
  Emit(q, hit, contact, tip, kind);
  return 0;
}
