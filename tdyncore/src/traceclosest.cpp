#include "traceclosest.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <initializer_list>
#include <vector>

#include "cv.h"
#include "cvarc.h"
#include "cvarcintersect.h"
#include "cvarctess.h"
#include "cvx.h"
#include "error.h"
#include "pln.h"
#include "ray.h"
#include "tolerance.h"
#include "tracecross.h"
#include "tracemeasure.h"
#include "tracepolyline.h"
#include "traceseglines.h"
#include "vec3.h"

thread_local POINT3_t TraceOrderReferencePoint{0.0, 0.0, 0.0};

namespace {

constexpr double kCountHigh = 1.00000000000001;
constexpr double kNotFound = 1e10;
constexpr double kRayReach = 10000.0;
// Share of the coordinates' size by which a line's box must lie beyond the
// nearest distance so far: far more than a measured distance's rounding.
constexpr double kFartherMargin = 1e-9;

bool Counts(double t) { return t > -EPS_ZERO && t < kCountHigh; }

bool IsCurved(const TRACESEG_t& seg) { return seg.kind == TRACESEG_ARC || seg.kind == TRACESEG_CIRCLE; }

POINT3_t At(const TRACEVERTEX_t* vertex) { return TraceVertexPoint(vertex); }

template <class T>
void Put(T* out, const T& value) {
  if (out != nullptr) *out = value;
}

double SegLength(const TRACESEG_t& seg) {
  double length = 0.0;
  TraceSegLength(&seg, &length);
  return length;
}

// ---- Nearest point of one segment ------------------------------------------

struct Nearest {
  POINT3_t point;
  double t;
  double distance;
};

// The point of the segment nearest to point: in plan view (its z the
// segment's height at the parameter) or in space.
int32_t NearestOnSegment(bool inSpace, const TRACESEG_t& seg, const POINT3_t& point, Nearest* nearest) {
  const POINT3_t p0 = At(seg.vtx0);
  if (IsCurved(seg)) {
    const POINT3_t p1 = At(seg.vtx1), p2 = At(seg.vtx2);
    const int32_t isArc = seg.kind == TRACESEG_ARC ? 1 : 0;
    if (inSpace) {
      ERR_PASS(CvArcClosestPoint3D(isArc, &point, &p0, &p1, &p2, &nearest->point, &nearest->t, &nearest->distance));
      // A full turn from the start vertex gives negative parameters below
      // its angle: they are the end of the turn.
      if (!isArc && nearest->t <= -EPS_ZERO) nearest->t += 1.0;
      return 0;
    }
    ERR_PASS(CvArcClosestPoint(isArc, &point, &p0, &p1, &p2, &nearest->point, &nearest->t, &nearest->distance));
    // The plane circle's parameter starts at its third vertex when it turns
    // clockwise; positions on a trace start at the segment's start vertex.
    if (!isArc) ERR_PASS(TraceSegParamOfPoint(&seg, &nearest->point, &nearest->t));
  } else if (seg.kind == TRACESEG_LINE) {
    const POINT3_t p1 = At(seg.vtx1);
    if (inSpace) {
      ERR_PASS(CvClosestPointOnSegment3D(&point, &p0, &p1, &nearest->point, &nearest->t, &nearest->distance));
      return 0;
    }
    ERR_PASS(CvClosestPointOnSegment2D(&point, &p0, &p1, &nearest->point, &nearest->t, &nearest->distance));
  } else {
    nearest->point = p0;
    nearest->t = 0.0;
    nearest->distance = inSpace ? MathDistance(point, p0) : Vec3DistanceXY(point, p0);
    return 0;
  }
  nearest->point.z = TraceSegZAt(&seg, nearest->t);
  return 0;
}

// How far the point lies outside [low, high] (0 within; 0 for a NaN too,
// which only makes the bound below weaker).
double Outside(double value, double low, double high) {
  if (value < low) return low - value;
  if (value > high) return value - high;
  return 0.0;
}

// Whether every point of the line lies farther from the point than best
// (in plan view or in space) by more than the rounding of a measured
// distance: its box does. Such a line cannot take over, only a smaller
// distance does, so it need not be measured (the closest point on a long
// region loop measures few of its lines, bench/tahoffset_bench.cpp).
bool LineSurelyFarther(bool inSpace, const TRACESEG_t& seg, const POINT3_t& point, double best) {
  const POINT3_t a = At(seg.vtx0), b = At(seg.vtx1);
  const double dx = Outside(point.x, std::min(a.x, b.x), std::max(a.x, b.x));
  const double dy = Outside(point.y, std::min(a.y, b.y), std::max(a.y, b.y));
  const double dz = inSpace ? Outside(point.z, std::min(a.z, b.z), std::max(a.z, b.z)) : 0.0;
  double scale = std::max({std::fabs(point.x), std::fabs(point.y), std::fabs(a.x), std::fabs(a.y), std::fabs(b.x),
                           std::fabs(b.y)});
  if (inSpace) scale = std::max({scale, std::fabs(point.z), std::fabs(a.z), std::fabs(b.z)});
  const double reach = best + kFartherMargin * (1.0 + scale);
  return dx * dx + dy * dy + dz * dz > reach * reach;
}

// The largest coordinate of a point that the distances count.
double Magnitude(bool inSpace, const POINT3_t& p) {
  const double planar = std::max(std::fabs(p.x), std::fabs(p.y));
  return inSpace ? std::max(planar, std::fabs(p.z)) : planar;
}

bool IsArcInterior(const RINGNODE_t* node) { return (TraceNodeVertex(node)->flags & TRACEVTX_ARC_INTERIOR) != 0; }

// A vertex's place from the point.
struct Offset {
  double x, y, z;
};

Offset OffsetFrom(bool inSpace, const POINT3_t& vertex, const POINT3_t& point) {
  return {vertex.x - point.x, vertex.y - point.y, inSpace ? vertex.z - point.z : 0.0};
}

// Whether two vertices lie beyond one side of the box of half-width reach
// about the point (never for a reach or coordinate not a number).
bool BeyondOneSide(const Offset& a, const Offset& b, double reach) {
  return (a.x > reach && b.x > reach) || (a.x < -reach && b.x < -reach) || (a.y > reach && b.y > reach) ||
         (a.y < -reach && b.y < -reach) || (a.z > reach && b.z > reach) || (a.z < -reach && b.z < -reach);
}

// The node the segment walk goes on from, past the lines from the cursor on
// that LineSurelyFarther would drop because both ends lie beyond one side of
// the box about the point: each vertex is placed beside the box once for the
// two lines it ends, and the lines are not delivered one by one (the walk
// and each line's box were most of the closest point on the long loops of
// the pocketing, path2axis_pattern_bench). The box's reach has the margin of
// the largest coordinate met in the pass; a vertex beyond it, and a line
// this does not settle, is left to the walk. Lines as
// TraceNextSegmentLinesInPlace delivers them.
RINGNODE_t* PassFartherLines(bool inSpace, const TRACE_t* trace, RINGNODE_t* cursor, const POINT3_t& point,
                             double best) {
  RINGNODE_t* const last = BsListPrev(trace->first);
  if (cursor == nullptr || cursor == last) return cursor;
  const POINT3_t from = At(TraceNodeVertex(cursor));
  const double size = std::max(Magnitude(inSpace, point), Magnitude(inSpace, from));
  const double reach = best + kFartherMargin * (1.0 + size);
  Offset fromOffset = OffsetFrom(inSpace, from, point);
  while (cursor != last) {
    RINGNODE_t* const next = BsListNext(cursor);
    if (next == cursor || next->data == nullptr || IsArcInterior(next)) break;
    const POINT3_t to = At(TraceNodeVertex(next));
    if (!(Magnitude(inSpace, to) <= size)) break;
    const Offset toOffset = OffsetFrom(inSpace, to, point);
    if (!BeyondOneSide(fromOffset, toOffset, reach)) break;
    fromOffset = toOffset;
    cursor = next;
  }
  return cursor;
}

// Where the walk for the nearest line starts instead of kNotFound: the
// distance to the nearest start of a line of the walk, widened by far more
// than the rounding of a measured distance, so that the nearest measured
// one still lies below it, and never above kNotFound. With it the lines
// before the nearest are passed over rather than measured on the way down
// (path2axis_pattern_bench). Where a run of three arc vertices would make
// the walk's segments other than its lines and arcs, kNotFound.
double NearestLineStartBound(bool inSpace, const TRACE_t* trace, const POINT3_t& point) {
  RINGNODE_t* const first = trace->first;
  if (first == nullptr || first->prev == nullptr) return kNotFound;
  RINGNODE_t* const last = BsListPrev(first);
  double least = INFINITY;
  int32_t interiorRun = 0;
  for (RINGNODE_t* node = first; node != last;) {
    RINGNODE_t* const next = BsListNext(node);
    if (next->data == nullptr) break;  // where the walk stops
    interiorRun = IsArcInterior(next) ? interiorRun + 1 : 0;
    if (interiorRun > 2) return kNotFound;
    if (interiorRun == 0 && (node == first || !IsArcInterior(node))) {
      const POINT3_t start = At(TraceNodeVertex(node));
      const double dx = start.x - point.x, dy = start.y - point.y, dz = inSpace ? start.z - point.z : 0.0;
      const double squared = dx * dx + dy * dy + dz * dz;
      if (squared < least) least = squared;
    }
    node = next;
  }
  const double nearest = std::sqrt(least);
  const double bound = nearest + kFartherMargin * (1.0 + Magnitude(inSpace, point) + nearest);
  return bound < kNotFound ? bound : kNotFound;
}

// The nearest point of the trace, from the first segment of the least
// distance. The walk starts from a bound the answer lies below, so that the
// lines before the nearest are passed over: reach where the caller knows
// one the answer likely lies below (kNotFound when not), else the line
// starts' bound. The answer does not depend on the bound as long as a
// segment lies nearer: the first segment of the least distance is taken on
// any way down, and a line passed over lies farther than the least distance
// so far. Nothing found below reach, the walk runs again from the line
// starts' bound when fallBack says so. Whether a segment was found.
bool ClosestPoint(bool inSpace, double reach, bool fallBack, const POINT3_t* point, const TRACE_t* trace,
                  POINT3_t* nearest, double* distance, double* t, TRACEVERTEX_t** vtx0, TRACEVERTEX_t** vtx1,
                  RINGNODE_t** node, RINGNODE_t** next) {
  Put(distance, kNotFound);
  if (point == nullptr || trace == nullptr) return false;
  bool fromReach = reach < kNotFound;
  double best = fromReach ? reach : NearestLineStartBound(inSpace, trace, *point);
  for (;;) {
    bool found = false;
    RINGNODE_t* cursor = nullptr;
    TRACESEG_t seg{};
    // Lines in place: the walk cost as much as the lines it passed over
    // (KeepSide and the restarts near a point, path2axis_pattern_bench).
    for (; TraceNextSegmentLinesInPlace(trace, &cursor, &seg);
         cursor = PassFartherLines(inSpace, trace, cursor, *point, best)) {
      if (seg.kind == TRACESEG_LINE && LineSurelyFarther(inSpace, seg, *point, best)) continue;
      Nearest on{};
      if (NearestOnSegment(inSpace, seg, *point, &on) < 0) continue;
      if (!(on.distance < best)) continue;
      best = on.distance;
      found = true;
      Put(nearest, on.point);
      Put(distance, on.distance);
      Put(t, on.t);
      Put(vtx0, seg.vtx0);
      Put(vtx1, seg.vtx1);
      Put(node, seg.startNode);
      Put(next, static_cast<RINGNODE_t*>(BsListNext(seg.startNode)));
    }
    if (found || !fromReach || !fallBack) return found;
    fromReach = false;
    best = NearestLineStartBound(inSpace, trace, *point);
  }
}

// ---- Distances of two segments ---------------------------------------------

struct Candidate {
  POINT3_t pointA;
  POINT3_t pointB;
  double tA;
  double tB;
  double distance;
};

void Offer(const Candidate& candidate, Candidate* best) {
  if (candidate.distance < best->distance) *best = candidate;
}

// Ends of a segment: its first and last vertex.
void EndsOf(const TRACESEG_t& seg, POINT3_t ends[2]) {
  ends[0] = At(seg.vtx0);
  ends[1] = At(TraceSegLastVertex(&seg));
}

// Each end of one segment against the nearest point of the other.
int32_t OfferEnds(const TRACESEG_t& a, const TRACESEG_t& b, Candidate* best) {
  POINT3_t ends[2];
  EndsOf(a, ends);
  for (int32_t i = 0; i < 2; ++i) {
    Nearest onB{};
    ERR_PASS(NearestOnSegment(false, b, ends[i], &onB));
    Offer({ends[i], onB.point, static_cast<double>(i), onB.t, onB.distance}, best);
  }
  EndsOf(b, ends);
  for (int32_t i = 0; i < 2; ++i) {
    Nearest onA{};
    ERR_PASS(NearestOnSegment(false, a, ends[i], &onA));
    Offer({onA.point, ends[i], onA.t, static_cast<double>(i), onA.distance}, best);
  }
  return 0;
}

struct Circle {
  POINT3_t centre;
  double radius;
};

int32_t CircleOf(const TRACESEG_t& seg, Circle* circle) {
  const POINT3_t p0 = At(seg.vtx0), p1 = At(seg.vtx1), p2 = At(seg.vtx2);
  CVARC_t arc{};
  ERR_PASS(CvArcFromThreePoints(&p0, &p1, &p2, &arc));
  *circle = {arc.centre, arc.radius};
  return 0;
}

// A candidate pair whose curve points must lie on their arcs.
int32_t OfferIfOnCurves(const TRACESEG_t& a, const TRACESEG_t& b, const POINT3_t& pointA, double lineTA,
                        const POINT3_t& pointB, double lineTB, Candidate* best) {
  double tA = lineTA, tB = lineTB;
  if (IsCurved(a)) ERR_PASS(TraceSegParamOfPoint(&a, &pointA, &tA));
  if (IsCurved(b)) ERR_PASS(TraceSegParamOfPoint(&b, &pointB, &tB));
  if (!Counts(tA) || !Counts(tB)) return 0;
  Offer({pointA, pointB, tA, tB, Vec3DistanceXY(pointA, pointB)}, best);
  return 0;
}

// Where a line and a circle face each other: the line point nearest the
// centre and the circle point towards it.
int32_t OfferFacingLineCurve(const TRACESEG_t& line, const TRACESEG_t& curve, bool curveIsA, Candidate* best) {
  Circle circle{};
  ERR_PASS(CircleOf(curve, &circle));
  const POINT3_t l0 = At(line.vtx0), l1 = At(line.vtx1);
  POINT3_t foot{};
  double t = 0.0;
  ERR_PASS(CvClosestPointOnSegment2D(&circle.centre, &l0, &l1, &foot, &t, nullptr));
  const POINT3_t radial{foot.x - circle.centre.x, foot.y - circle.centre.y, 0.0};
  const double length = Vec3LengthXY(radial);
  if (length <= EPS_ZERO) return 0;
  const POINT3_t onCircle = Vec3AddScaled(circle.centre, circle.radius / length, radial);
  if (curveIsA) return OfferIfOnCurves(curve, line, onCircle, 0.0, foot, t, best);
  return OfferIfOnCurves(line, curve, foot, t, onCircle, 0.0, best);
}

// Where two circles face each other: the four points on the line of their
// centres.
int32_t OfferFacingCurves(const TRACESEG_t& a, const TRACESEG_t& b, Candidate* best) {
  Circle circleA{}, circleB{};
  ERR_PASS(CircleOf(a, &circleA));
  ERR_PASS(CircleOf(b, &circleB));
  const POINT3_t axis{circleB.centre.x - circleA.centre.x, circleB.centre.y - circleA.centre.y, 0.0};
  const double length = Vec3LengthXY(axis);
  if (length <= EPS_ZERO) return 0;  // concentric: the ends answer
  const POINT3_t unit = MathScale(axis, 1.0 / length);
  for (double signA : {1.0, -1.0}) {
    for (double signB : {-1.0, 1.0}) {
      const POINT3_t pointA = Vec3AddScaled(circleA.centre, signA * circleA.radius, unit);
      const POINT3_t pointB = Vec3AddScaled(circleB.centre, signB * circleB.radius, unit);
      ERR_PASS(OfferIfOnCurves(a, b, pointA, 0.0, pointB, 0.0, best));
    }
  }
  return 0;
}

int32_t CurvedSegMinDistance(const TRACESEG_t& a, const TRACESEG_t& b, Candidate* best) {
  POINT3_t point1{}, point2{};
  double tA1 = 0.0, tB1 = 0.0, tA2 = 0.0, tB2 = 0.0;
  int32_t count = 0;
  ERR_PASS(TraceSegIntersect(&a, &b, &point1, &tA1, &tB1, &point2, &tA2, &tB2, &count));
  if (count >= 1) Offer({point1, point1, tA1, tB1, 0.0}, best);
  if (IsCurved(a) && IsCurved(b)) {
    ERR_PASS(OfferFacingCurves(a, b, best));
  } else if (IsCurved(a) && b.kind == TRACESEG_LINE) {
    ERR_PASS(OfferFacingLineCurve(b, a, true, best));
  } else if (IsCurved(b) && a.kind == TRACESEG_LINE) {
    ERR_PASS(OfferFacingLineCurve(a, b, false, best));
  }
  ERR_PASS(OfferEnds(a, b, best));
  return 0;
}

// ---- Distances in space ------------------------------------------------------

// Closest points of segments p0-p1 and q0-q1 in space, both clamped.
void ClosestOfSegments(const POINT3_t& p0, const POINT3_t& p1, const POINT3_t& q0, const POINT3_t& q1, double* s,
                       double* t) {
  const POINT3_t d1 = MathSub(p1, p0), d2 = MathSub(q1, q0), r = MathSub(p0, q0);
  const double a = MathDot(d1, d1), e = MathDot(d2, d2), f = MathDot(d2, r);
  auto clamp01 = [](double v) { return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v); };
  if (a <= EPS_ZERO * EPS_ZERO && e <= EPS_ZERO * EPS_ZERO) {
    *s = *t = 0.0;
    return;
  }
  if (a <= EPS_ZERO * EPS_ZERO) {
    *s = 0.0;
    *t = clamp01(f / e);
    return;
  }
  const double c = MathDot(d1, r);
  if (e <= EPS_ZERO * EPS_ZERO) {
    *t = 0.0;
    *s = clamp01(-c / a);
    return;
  }
  const double b = MathDot(d1, d2), denominator = a * e - b * b;
  double sValue = denominator > 0.0 ? clamp01((b * f - c * e) / denominator) : 0.0;
  double tValue = (b * sValue + f) / e;
  if (tValue < 0.0) {
    tValue = 0.0;
    sValue = clamp01(-c / a);
  } else if (tValue > 1.0) {
    tValue = 1.0;
    sValue = clamp01((b - c) / a);
  }
  *s = sValue;
  *t = tValue;
}

// The polyline a segment is measured by in space: a line's ends, a point's
// vertex, an arc's or circle's tessellation at TOL_CHORD.
struct SegPolyline {
  POINT3_t ends[2];
  ARRAY_t* tessellation;
  const POINT3_t* points;
  int32_t count;
};

int32_t SegPolylineMake(const TRACESEG_t& seg, SegPolyline* polyline) {
  *polyline = SegPolyline{};
  polyline->ends[0] = At(seg.vtx0);
  polyline->ends[1] = At(TraceSegLastVertex(&seg));
  polyline->points = polyline->ends;
  polyline->count = seg.kind == TRACESEG_POINT ? 1 : 2;
  if (!IsCurved(seg)) return 0;
  double tolerance = 0.0;
  ERR_PASS(MathGetTolerance(TOL_CHORD, &tolerance));
  ERR_PASS(ArrayCreate(sizeof(POINT3_t), 32, 64, &polyline->tessellation));
  const POINT3_t p0 = At(seg.vtx0), p1 = At(seg.vtx1), p2 = At(seg.vtx2);
  const int32_t status = seg.kind == TRACESEG_ARC
                             ? CvArcTessellateThreePoints(tolerance, &p0, &p1, &p2, polyline->tessellation)
                             : CvCircleTessellateThreePoints(tolerance, &p0, &p1, &p2, polyline->tessellation);
  if (status < 0 || polyline->tessellation->count < 1) {
    ArrayFree(polyline->tessellation);
    polyline->tessellation = nullptr;
    if (status < 0) ERR_RETURN(status);
    return 0;  // a degenerate arc is measured by its ends
  }
  polyline->points = static_cast<const POINT3_t*>(polyline->tessellation->data);
  polyline->count = polyline->tessellation->count;
  return 0;
}

void SegPolylineFree(SegPolyline* polyline) {
  ArrayFree(polyline->tessellation);
  polyline->tessellation = nullptr;
}

// Parameter on the segment of parameter u on chord i of n chords: the
// tessellation divides the arc's angle evenly.
double PolylineParameter(int32_t chord, int32_t chords, double u) {
  if (chords <= 0) return 0.0;
  return (chord + u) / chords;
}

Candidate PolylinesMinDistance(const SegPolyline& a, const SegPolyline& b) {
  Candidate best{};
  best.distance = DBL_MAX;
  const int32_t chordsA = a.count - 1, chordsB = b.count - 1;
  for (int32_t i = 0; i < (chordsA > 0 ? chordsA : 1); ++i) {
    const POINT3_t& p0 = a.points[i];
    const POINT3_t& p1 = a.points[chordsA > 0 ? i + 1 : i];
    for (int32_t j = 0; j < (chordsB > 0 ? chordsB : 1); ++j) {
      const POINT3_t& q0 = b.points[j];
      const POINT3_t& q1 = b.points[chordsB > 0 ? j + 1 : j];
      double s = 0.0, t = 0.0;
      ClosestOfSegments(p0, p1, q0, q1, &s, &t);
      const POINT3_t onA = Vec3AddScaled(p0, s, MathSub(p1, p0));
      const POINT3_t onB = Vec3AddScaled(q0, t, MathSub(q1, q0));
      Offer({onA, onB, PolylineParameter(i, chordsA, s), PolylineParameter(j, chordsB, t), MathDistance(onA, onB)},
            &best);
    }
  }
  return best;
}

// ---- Distance walks of two traces --------------------------------------------

struct TraceSide {
  double* t;
  POINT3_t* point;
  TRACEVERTEX_t** vertices;
  RINGNODE_t** nodes;
};

void WriteSide(const TraceSide& side, const TRACESEG_t& seg, const POINT3_t& point, double t) {
  Put(side.t, t);
  Put(side.point, point);
  if (side.vertices != nullptr) {
    side.vertices[0] = seg.vtx0;
    side.vertices[1] = TraceSegLastVertex(&seg);
  }
  if (side.nodes != nullptr) {
    side.nodes[0] = seg.startNode;
    side.nodes[1] = seg.endNode;
  }
}

// A segment of a distance walk with a plan-view box holding every point of it
// (boxed false where none is sure: a curved segment not in one plane of
// constant Z, or whose circle cannot be built).
struct WalkSegment {
  TRACESEG_t seg;
  double box[4];  // minX, minY, maxX, maxY
  bool boxed;
};

WalkSegment WalkSegmentOf(const TRACESEG_t& seg) {
  WalkSegment walk{seg, {}, true};
  const POINT3_t p0 = At(seg.vtx0), p1 = At(seg.vtx1);
  walk.box[0] = std::min(p0.x, p1.x);
  walk.box[1] = std::min(p0.y, p1.y);
  walk.box[2] = std::max(p0.x, p1.x);
  walk.box[3] = std::max(p0.y, p1.y);
  if (seg.kind == TRACESEG_LINE) return walk;
  walk.boxed = false;
  if (!IsCurved(seg)) return walk;
  const POINT3_t p2 = At(seg.vtx2);
  if (p0.z != p1.z || p1.z != p2.z) return walk;
  CVARC_t arc{};
  const int32_t built = seg.kind == TRACESEG_ARC ? CvArcFromThreePoints(&p0, &p1, &p2, &arc)
                                                 : CvCircleFromThreePoints(&p0, &p1, &p2, &arc);
  if (built < 0 || !(arc.radius >= 0.0)) return walk;
  walk.box[0] = std::min({walk.box[0], p2.x, arc.centre.x - arc.radius});
  walk.box[1] = std::min({walk.box[1], p2.y, arc.centre.y - arc.radius});
  walk.box[2] = std::max({walk.box[2], p2.x, arc.centre.x + arc.radius});
  walk.box[3] = std::max({walk.box[3], p2.y, arc.centre.y + arc.radius});
  walk.boxed = true;
  return walk;
}

double BoxSize(const double* box) {
  return std::max({std::fabs(box[0]), std::fabs(box[1]), std::fabs(box[2]), std::fabs(box[3])});
}

// True when the boxes lie more than limit apart in plan view.
bool BoxesApart(const WalkSegment& a, const WalkSegment& b, double limit) {
  if (!a.boxed || !b.boxed) return false;
  const double gx = std::max({b.box[0] - a.box[2], a.box[0] - b.box[2], 0.0});
  const double gy = std::max({b.box[1] - a.box[3], a.box[1] - b.box[3], 0.0});
  return gx > limit || gy > limit || gx * gx + gy * gy > limit * limit;
}

// Calls measure(segA, segB, &candidate) for every pair of segments at least
// 1e-6 long and keeps the strictly nearest; a pair whose measure fails is
// passed over. A pair whose boxes lie farther apart than the nearest so far
// (by more than rounding) cannot be nearer and is not measured: the walk of
// every pair was a seventh of BM_PocketPattern/1 (islands bridged to the
// boundary).
template <class Measure>
void MinDistanceWalk(const TRACE_t* traceA, const TRACE_t* traceB, double* distance, const TraceSide& sideA,
                     const TraceSide& sideB, Measure measure) {
  // Rounding of the measured distances stays far below this fraction of the
  // coordinates' size.
  constexpr double kSlack = 1e-8;
  Put(distance, DBL_MAX);
  Put(sideA.t, DBL_MAX);
  Put(sideB.t, DBL_MAX);
  if (traceA == nullptr || traceB == nullptr) return;
  std::vector<WalkSegment> segmentsB;
  double sizeB = 0.0;
  RINGNODE_t* cursorB = nullptr;
  TRACESEG_t segB{};
  while (TraceNextSegment(traceB, &cursorB, &segB)) {
    if (SegLength(segB) < EPS_LENGTH_SHORTEST) continue;
    segmentsB.push_back(WalkSegmentOf(segB));
    if (segmentsB.back().boxed) sizeB = std::max(sizeB, BoxSize(segmentsB.back().box));
  }
  double best = DBL_MAX;
  RINGNODE_t* cursorA = nullptr;
  TRACESEG_t segA{};
  while (TraceNextSegment(traceA, &cursorA, &segA)) {
    if (SegLength(segA) < EPS_LENGTH_SHORTEST) continue;
    const WalkSegment walkA = WalkSegmentOf(segA);
    const double slack = kSlack * (sizeB + (walkA.boxed ? BoxSize(walkA.box) : 0.0));
    for (const WalkSegment& walkB : segmentsB) {
      if (best < DBL_MAX && BoxesApart(walkA, walkB, best + slack)) continue;
      Candidate found{};
      found.distance = DBL_MAX;
      if (measure(segA, walkB.seg, &found) < 0) continue;
      if (!(found.distance < best)) continue;
      best = found.distance;
      Put(distance, found.distance);
      WriteSide(sideA, segA, found.pointA, found.tA);
      WriteSide(sideB, walkB.seg, found.pointB, found.tB);
    }
  }
}

// ---- Rays and planes -----------------------------------------------------------

struct RayHit {
  POINT3_t point;
  double rayT;
  double segT;
};

// The nearest hit of the ray segment origin-end on one trace segment that
// lies on both (ray parameter strictly inside the window and below best).
int32_t RayHitOnSegment(const POINT3_t& origin, const POINT3_t& end, const TRACESEG_t& seg, double best, RayHit* hit,
                        bool* found) {
  *found = false;
  auto consider = [&](const POINT3_t& point, double rayT, double segT) {
    if (!Counts(segT) || !Counts(rayT) || !(rayT < best)) return;
    if (*found && !(rayT < hit->rayT)) return;
    *hit = {point, rayT, segT};
    *found = true;
  };
  if (IsCurved(seg)) {
    const POINT3_t p0 = At(seg.vtx0), p1 = At(seg.vtx1), p2 = At(seg.vtx2);
    POINT3_t points[2]{};
    double rayT[2] = {-1.0, -1.0}, segT[2] = {-1.0, -1.0};
    int32_t count = 0;
    if (seg.kind == TRACESEG_ARC) {
      ERR_PASS(CvxIntersectLineArcThreePoints(&origin, &end, &p0, &p1, &p2, &points[0], &rayT[0], &segT[0], &points[1],
                                              &rayT[1], &segT[1], &count));
    } else {
      ERR_PASS(CvxIntersectLineCircleThreePoints(&origin, &end, &p0, &p1, &p2, &points[0], &rayT[0], &segT[0],
                                                 &points[1], &rayT[1], &segT[1], &count));
    }
    for (int32_t i = 0; i < count && i < 2; ++i) {
      if (seg.kind == TRACESEG_CIRCLE) ERR_PASS(TraceSegParamOfPoint(&seg, &points[i], &segT[i]));
      consider(points[i], rayT[i], segT[i]);
    }
  } else if (seg.kind == TRACESEG_LINE) {
    const POINT3_t p0 = At(seg.vtx0), p1 = At(seg.vtx1);
    POINT3_t point{}, point2{};
    double rayT = 0.0, segT = 0.0, rayT2 = 0.0, segT2 = 0.0;
    int32_t status = 0;
    ERR_PASS(CvxIntersectSegments(&origin, &end, &p0, &p1, &point, &rayT, &segT, &point2, &rayT2, &segT2, &status));
    if (status == CVX_MEET || status == CVX_LINES_MEET || status == CVX_OVERLAP) {
      consider(point, rayT, segT);
    }
  } else {
    const POINT3_t vertex = At(seg.vtx0);
    POINT3_t foot{};
    double rayT = 0.0, offset = 0.0;
    ERR_PASS(CvProjectPointOnLine2D(&vertex, &origin, &end, &foot, &rayT, &offset));
    if (offset <= EPS_ZERO) consider(vertex, rayT, 0.0);
  }
  return 0;
}

// The crossings of one segment with the plane, parameters on the segment.
int32_t PlaneHitsOnSegment(const TRACESEG_t& seg, const POINT3_t& planePoint, const POINT3_t& normal,
                           POINT3_t points[2], double t[2], int32_t* count) {
  *count = 0;
  if (seg.kind == TRACESEG_LINE) {
    const POINT3_t p0 = At(seg.vtx0), p1 = At(seg.vtx1);
    int32_t hit = 0;
    ERR_PASS(PlnIntersectLine(&p0, &p1, &planePoint, &normal, &points[0], &t[0], &hit));
    if (hit && t[0] >= 0.0 && t[0] <= 1.0) *count = 1;
    return 0;
  }
  if (!IsCurved(seg)) return 0;
  const POINT3_t p0 = At(seg.vtx0), p1 = At(seg.vtx1), p2 = At(seg.vtx2);
  if (seg.kind == TRACESEG_ARC) {
    ERR_PASS(PlnIntersectArc(&p0, &p1, &p2, &planePoint, &normal, &points[0], &t[0], &points[1], &t[1], count));
    return 0;
  }
  ERR_PASS(PlnIntersectCircle(&p0, &p1, &p2, &planePoint, &normal, &points[0], &t[0], &points[1], &t[1], count));
  for (int32_t i = 0; i < *count; ++i) ERR_PASS(TraceSegParamOfPoint(&seg, &points[i], &t[i]));
  return 0;
}

// ---- Line extents ----------------------------------------------------------------

// Calls visit(point) for every vertex of the trace, or of its polyline copy
// when it has arcs.
template <class Visit>
void ForEachPolylineVertex(const TRACE_t* trace, Visit visit) {
  if (trace == nullptr) return;
  if (!TraceHasArcs(trace)) {
    TraceForEachVertex(trace, [&](const TRACEVERTEX_t& vertex) { visit(TraceVertexPoint(&vertex)); });
    return;
  }
  double tolerance = 0.0;
  MathGetTolerance(TOL_CHORD, &tolerance);
  TRACE_t* polyline = nullptr;
  const int32_t status = TraceToPolyline(tolerance, trace, &polyline);
  if (status < 0) {
    ErrorReport(status, __FILE__, __LINE__);
    return;
  }
  TraceForEachVertex(polyline, [&](const TRACEVERTEX_t& vertex) { visit(TraceVertexPoint(&vertex)); });
  RingFree(&polyline);
}

// ---- Nearest two -----------------------------------------------------------------

TRACENEAREST_t NothingNear() {
  TRACENEAREST_t none{};
  none.distance = kNotFound;
  return none;
}

}  // namespace

// ---- Closest point of a trace --------------------------------------------

void TraceClosestPointXY(const POINT3_t* point, const TRACE_t* trace, POINT3_t* nearest, double* distance, double* t,
                         TRACEVERTEX_t** vtx0, TRACEVERTEX_t** vtx1, RINGNODE_t** node, RINGNODE_t** next) {
  ClosestPoint(false, kNotFound, true, point, trace, nearest, distance, t, vtx0, vtx1, node, next);
}

void TraceClosestPointXYWithin(double reach, const POINT3_t* point, const TRACE_t* trace, POINT3_t* nearest,
                               double* distance, double* t, TRACEVERTEX_t** vtx0, TRACEVERTEX_t** vtx1,
                               RINGNODE_t** node, RINGNODE_t** next) {
  ClosestPoint(false, reach, true, point, trace, nearest, distance, t, vtx0, vtx1, node, next);
}

int32_t TraceClosestPointXYBelow(double reach, const POINT3_t* point, const TRACE_t* trace, POINT3_t* nearest,
                                 double* distance, double* t, TRACEVERTEX_t** vtx0, TRACEVERTEX_t** vtx1,
                                 RINGNODE_t** node, RINGNODE_t** next) {
  if (std::isnan(reach)) {
    Put(distance, kNotFound);
    return 0;
  }
  return ClosestPoint(false, reach, false, point, trace, nearest, distance, t, vtx0, vtx1, node, next) ? 1 : 0;
}

TRACECLOSEST_t TraceClosestXY(const POINT3_t* point, const TRACE_t* trace) {
  TRACECLOSEST_t closest;
  ClosestPoint(false, kNotFound, true, point, trace, &closest.point, &closest.distance, &closest.t, nullptr, nullptr,
               &closest.node, nullptr);
  return closest;
}

int32_t TraceWithinXY(const POINT3_t* point, const TRACE_t* trace, double reach) {
  // The reported distance starts at kNotFound: only a reach below it asks
  // about the segments.
  if (!(reach < kNotFound)) {
    double distance = kNotFound;
    ClosestPoint(false, kNotFound, true, point, trace, nullptr, &distance, nullptr, nullptr, nullptr, nullptr, nullptr);
    return distance <= reach ? 1 : 0;
  }
  if (point == nullptr || trace == nullptr) return 0;
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t seg{};
  while (TraceNextSegment(trace, &cursor, &seg)) {
    if (seg.kind == TRACESEG_LINE && LineSurelyFarther(false, seg, *point, reach)) continue;
    Nearest found{};
    if (NearestOnSegment(false, seg, *point, &found) < 0) continue;
    if (found.distance <= reach) return 1;
  }
  return 0;
}

void TraceClosestPoint(const POINT3_t* point, const TRACE_t* trace, POINT3_t* nearest, double* distance, double* t,
                       TRACEVERTEX_t** vtx0, TRACEVERTEX_t** vtx1, RINGNODE_t** node, RINGNODE_t** next) {
  ClosestPoint(true, kNotFound, true, point, trace, nearest, distance, t, vtx0, vtx1, node, next);
}

int32_t TraceClosestPointOriented(const POINT3_t* point, const TRACE_t* trace, POINT3_t* nearest, double* distance,
                                  double* t, TRACEVERTEX_t** vtx0, TRACEVERTEX_t** vtx1, RINGNODE_t** node,
                                  RINGNODE_t** next) {
  if (!trace || !t || !vtx0 || !vtx1 || !node || !next) ERR_RETURN(ERR_BAD_ARGUMENT);
  TraceClosestPoint(point, trace, nearest, distance, t, vtx0, vtx1, node, next);
  if (!TraceIsSingleArc(trace) && !TraceIsCircle(trace)) return 0;
  int32_t orientation = 0;
  ERR_PASS(TraceGetOrientation(trace, &orientation));
  if (orientation == -1) *t = *t > 0.0 ? 1.0 - *t : std::fabs(*t);
  return 0;
}

// ---- Distances between traces --------------------------------------------

void TraceMinDistance(const TRACE_t* traceA, const TRACE_t* traceB, double* distance, double* tA, POINT3_t* pointA,
                      TRACEVERTEX_t* verticesA[2], RINGNODE_t* nodesA[2], double* tB, POINT3_t* pointB,
                      TRACEVERTEX_t* verticesB[2], RINGNODE_t* nodesB[2]) {
  MinDistanceWalk(traceA, traceB, distance, {tA, pointA, verticesA, nodesA}, {tB, pointB, verticesB, nodesB},
                  [](const TRACESEG_t& segA, const TRACESEG_t& segB, Candidate* found) -> int32_t {
                    // Crossing segments are 0 apart; the segment distance of two lines
                    // only looks at their ends.
                    POINT3_t point1{}, point2{};
                    double tA1 = 0.0, tB1 = 0.0, tA2 = 0.0, tB2 = 0.0;
                    int32_t count = 0;
                    ERR_PASS(TraceSegIntersect(&segA, &segB, &point1, &tA1, &tB1, &point2, &tA2, &tB2, &count));
                    if (count >= 1) {
                      POINT3_t onB = point1;
                      onB.z = TraceSegZAt(&segB, tB1);
                      *found = {point1, onB, tA1, tB1, 0.0};
                      return 0;
                    }
                    ERR_PASS(TraceSegMinDistance(&segA, &segB, &found->distance, &found->pointA, &found->pointB,
                                                 &found->tA, &found->tB));
                    return 0;
                  });
}

void TraceMinDistance3D(const TRACE_t* traceA, const TRACE_t* traceB, double* distance, double* tA, POINT3_t* pointA,
                        TRACEVERTEX_t* verticesA[2], RINGNODE_t* nodesA[2], double* tB, POINT3_t* pointB,
                        TRACEVERTEX_t* verticesB[2], RINGNODE_t* nodesB[2]) {
  MinDistanceWalk(traceA, traceB, distance, {tA, pointA, verticesA, nodesA}, {tB, pointB, verticesB, nodesB},
                  [](const TRACESEG_t& segA, const TRACESEG_t& segB, Candidate* found) -> int32_t {
                    ERR_PASS(TraceSegMinDistance3D(&segA, &segB, &found->distance, &found->pointA, &found->pointB,
                                                   &found->tA, &found->tB));
                    if (found->distance == DBL_MAX) return 0;
                    // Positions within 1e-6 of a segment end are taken at that end.
                    if (found->tA < EPS_LENGTH_POINT) found->tA = 0.0;
                    if (found->tA > 1.0 - EPS_LENGTH_POINT) found->tA = 1.0;
                    const TRACEVERTEX_t* endB = nullptr;
                    if (found->tB < EPS_LENGTH_POINT) {
                      endB = segB.vtx0;
                      found->tB = 0.0;
                    } else if (found->tB > 1.0 - EPS_LENGTH_POINT) {
                      endB = TraceSegLastVertex(&segB);
                      found->tB = 1.0;
                    }
                    if (endB != nullptr) {
                      found->pointB = At(endB);
                      found->distance = MathDistance(found->pointA, found->pointB);
                    }
                    return 0;
                  });
}

int32_t TraceSegMinDistance(const TRACESEG_t* segA, const TRACESEG_t* segB, double* distance, POINT3_t* pointA,
                            POINT3_t* pointB, double* tA, double* tB) {
  if (!segA || !segB) ERR_RETURN(ERR_NULL_OBJECT);
  if (!distance || !pointA || !pointB || !tA || !tB) ERR_RETURN(ERR_BAD_ARGUMENT);
  *distance = DBL_MAX;
  Candidate best{};
  best.distance = DBL_MAX;
  if (IsCurved(*segA) || IsCurved(*segB)) {
    ERR_PASS(CurvedSegMinDistance(*segA, *segB, &best));
    best.pointA.z = TraceSegZAt(segA, best.tA);
    best.pointB.z = TraceSegZAt(segB, best.tB);
  } else if (segA->kind == TRACESEG_LINE && segB->kind == TRACESEG_LINE) {
    const POINT3_t a0 = At(segA->vtx0), a1 = At(segA->vtx1);
    const POINT3_t b0 = At(segB->vtx0), b1 = At(segB->vtx1);
    CvClosestPointsOfEnds(&a0, &a1, &b0, &b1, &best.distance, &best.tA, &best.pointA, &best.tB, &best.pointB);
  }
  if (best.distance == DBL_MAX) return 0;
  *distance = best.distance;
  *pointA = best.pointA;
  *pointB = best.pointB;
  *tA = best.tA;
  *tB = best.tB;
  return 0;
}

int32_t TraceSegMinDistance3D(const TRACESEG_t* segA, const TRACESEG_t* segB, double* distance, POINT3_t* pointA,
                              POINT3_t* pointB, double* tA, double* tB) {
  if (!segA || !segB) ERR_RETURN(ERR_NULL_OBJECT);
  if (!distance || !pointA || !pointB || !tA || !tB) ERR_RETURN(ERR_BAD_ARGUMENT);
  *distance = DBL_MAX;
  SegPolyline a{}, b{};
  ERR_PASS(SegPolylineMake(*segA, &a));
  const int32_t status = SegPolylineMake(*segB, &b);
  if (status < 0) {
    SegPolylineFree(&a);
    ERR_RETURN(status);
  }
  const Candidate best = PolylinesMinDistance(a, b);
  SegPolylineFree(&a);
  SegPolylineFree(&b);
  *distance = best.distance;
  *pointA = best.pointA;
  *pointB = best.pointB;
  *tA = best.tA;
  *tB = best.tB;
  return 0;
}

// ---- Ends and nearest traces ---------------------------------------------

int32_t TraceNearestEnds(const TRACE_t* traceA, const TRACE_t* traceB, int32_t* pairing, double* distance) {
  if (!traceA || !traceB) return 0;
  POINT3_t startA{}, endA{}, startB{}, endB{};
  ERR_PASS(TraceGetEnds(0, traceA, &startA, nullptr));
  ERR_PASS(TraceGetEnds(1, traceA, &endA, nullptr));
  ERR_PASS(TraceGetEnds(0, traceB, &startB, nullptr));
  ERR_PASS(TraceGetEnds(1, traceB, &endB, nullptr));
  auto squared = [](const POINT3_t& p, const POINT3_t& q) {
    const POINT3_t d = MathSub(q, p);
    return MathDot(d, d);
  };
  const double candidates[4] = {squared(endA, startB), squared(endA, endB), squared(startA, startB),
                                squared(startA, endB)};
  double best = kNotFound;
  int32_t bestPairing = -1;
  for (int32_t i = 0; i < 4; ++i) {
    if (candidates[i] < best) {
      best = candidates[i];
      bestPairing = i;
    }
  }
  if (bestPairing >= 0) Put(pairing, bestPairing);
  Put(distance, std::sqrt(best));
  return 0;
}

void TraceListNearestTwo(double tolerance, const POINT3_t* point, TRACELISTNODE_t* list, TRACENEAREST_t* nearest,
                         TRACENEAREST_t* second) {
  const double tol = tolerance > EPS_LENGTH_SHORTEST ? tolerance : EPS_LENGTH_SHORTEST;
  TRACENEAREST_t best = NothingNear(), next = NothingNear();
  if (point != nullptr) {
    TraceListForEach(list, [&](TRACELISTNODE_t* listNode) {
      RINGNODE_t* cursor = nullptr;
      TRACESEG_t seg{};
      while (TraceNextSegment(listNode->trace, &cursor, &seg)) {
        Nearest found{};
        if (NearestOnSegment(false, seg, *point, &found) < 0) continue;
        const TRACENEAREST_t candidate{
            found.point, found.distance, listNode->trace,
            seg.index,   found.t,        seg.vtx0,
            seg.vtx1,    seg.startNode,  static_cast<RINGNODE_t*>(BsListNext(seg.startNode))};
        const double fromBest = Vec3DistanceXY(found.point, best.point);
        if (found.distance <= best.distance) {
          // Another point of the same place improves the best; a point
          // elsewhere pushes the best to the second place.
          if (best.trace != nullptr && fromBest > 10.0 * tol) next = best;
          best = candidate;
        } else if (found.distance < tol + next.distance && fromBest > 10.0 * tol) {
          next = candidate;
        }
      }
    });
  }
  if (std::fabs(best.distance - next.distance) > tol) next.trace = nullptr;
  if (std::fabs(best.distance - kNotFound) <= tol + 2.0) best.trace = nullptr;
  Put(nearest, best);
  Put(second, next);
}

int32_t TraceListVertexProximity(double tolerance, TRACELISTNODE_t* sources, TRACELISTNODE_t* list,
                                 ARRAY_t* proximities) {
  if (!proximities || proximities->elementSize != static_cast<int32_t>(sizeof(TRACEPROXIMITY_t))) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const double tol = tolerance > EPS_LENGTH_SHORTEST ? tolerance : EPS_LENGTH_SHORTEST;
  const int32_t result = TraceListForEach(sources, [&](TRACELISTNODE_t* source) -> int32_t {
    TRACE_t* trace = source->trace;
    if (trace == nullptr || trace->first == nullptr) return 0;
    int32_t vertexIndex = 0;
    RINGNODE_t* node = trace->first;
    do {
      const POINT3_t vertex = TraceVertexPoint(TraceNodeVertex(node));
      TRACENEAREST_t found[2]{};
      TraceListNearestTwo(tol, &vertex, list, &found[0], &found[1]);
      for (const TRACENEAREST_t& near : found) {
        if (near.trace == nullptr || Vec3DistanceXY(near.point, vertex) < tol) continue;
        TRACEPROXIMITY_t record{};
        record.trace = near.trace;
        record.node = near.node;
        record.x = near.point.x;
        record.y = near.point.y;
        record.z = near.point.z;
        record.t = near.t;
        record.segmentIndex = near.segmentIndex;
        record.sourceTrace = trace;
        record.sourceNode = node;
        record.sourceX = vertex.x;
        record.sourceY = vertex.y;
        record.sourceZ = vertex.z;
        record.vertexIndex = vertexIndex;
        ERR_PASS(ArrayAppend(&record, proximities));
      }
      ++vertexIndex;
      node = BsListNext(node);
    } while (node != trace->first);
    return 0;
  });
  if (result < 0) ERR_RETURN(result);
  return 0;
}

// ---- Lines -----------------------------------------------------------------

void TraceMaxDistanceToLine(const TRACE_t* trace, const POINT3_t* linePoint, const POINT3_t* direction,
                            double* distance) {
  if (!linePoint || !direction || !distance) return;
  ForEachPolylineVertex(trace, [&](const POINT3_t& vertex) {
    double offset = 0.0;
    RayDistanceToPoint(linePoint, direction, &vertex, &offset);
    if (offset > *distance) *distance = offset;
  });
}

void TraceExtentAlongLine(const TRACE_t* trace, const POINT3_t* linePoint, const POINT3_t* direction,
                          double* maxDistance, double* minT, double* maxT) {
  if (!linePoint || !direction || !maxDistance || !minT || !maxT) return;
  *minT = DBL_MAX;
  *maxT = -DBL_MAX;
  const POINT3_t lineEnd = MathAdd(*linePoint, *direction);
  ForEachPolylineVertex(trace, [&](const POINT3_t& vertex) {
    POINT3_t foot{};
    double t = 0.0, offset = 0.0;
    CvProjectPointOnLine3D(&vertex, linePoint, &lineEnd, &foot, &t, &offset);
    if (offset > *maxDistance) *maxDistance = offset;
    if (t < *minT) *minT = t;
    if (t > *maxT) *maxT = t;
  });
}

// ---- Hits ------------------------------------------------------------------

int32_t TraceRayHit(const POINT3_t* origin, const POINT3_t* direction, const TRACE_t* trace, POINT3_t* hit,
                    double* distance, double* t, TRACEVERTEX_t** vtx0, TRACEVERTEX_t** vtx1, RINGNODE_t** node,
                    RINGNODE_t** next) {
  Put(distance, kNotFound);
  Put(hit, POINT3_t{0.0, 0.0, 0.0});
  if (!origin || !direction || !trace) return 0;
  const POINT3_t end = Vec3AddScaled(*origin, kRayReach, *direction);
  double best = DBL_MAX;
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t seg{};
  while (TraceNextSegment(trace, &cursor, &seg)) {
    RayHit found{};
    bool any = false;
    if (RayHitOnSegment(*origin, end, seg, best, &found, &any) < 0 || !any) continue;
    best = found.rayT;
    Put(hit, POINT3_t{found.point.x, found.point.y, seg.vtx0->z});
    Put(distance, Vec3DistanceXY(*origin, found.point));
    Put(t, found.segT);
    Put(vtx0, seg.vtx0);
    Put(vtx1, seg.vtx1);
    Put(node, seg.startNode);
    Put(next, static_cast<RINGNODE_t*>(BsListNext(seg.startNode)));
  }
  return 0;
}

int32_t TraceRayHitOnSegments(const POINT3_t* origin, const POINT3_t* direction, const TRACESEG_t* segments,
                              const int32_t* indices, int32_t count, POINT3_t* hit, double* distance) {
  Put(distance, kNotFound);
  Put(hit, POINT3_t{0.0, 0.0, 0.0});
  if (count <= 0) return 0;
  if (!origin || !direction || !segments || !indices) ERR_RETURN(ERR_BAD_ARGUMENT);
  const POINT3_t end = Vec3AddScaled(*origin, kRayReach, *direction);
  double best = DBL_MAX;
  for (int32_t i = 0; i < count; ++i) {
    const TRACESEG_t& seg = segments[indices[i]];
    RayHit found{};
    bool any = false;
    if (RayHitOnSegment(*origin, end, seg, best, &found, &any) < 0 || !any) continue;
    best = found.rayT;
    Put(hit, POINT3_t{found.point.x, found.point.y, seg.vtx0->z});
    Put(distance, Vec3DistanceXY(*origin, found.point));
  }
  return 0;
}

int32_t TracePlaneHitNearest(const TRACE_t* trace, const POINT3_t* planePoint, const POINT3_t* normal,
                             TRACEPOS_t* position, int32_t* found) {
  if (!planePoint || !normal || !position || !found) ERR_RETURN(ERR_BAD_ARGUMENT);
  *found = 0;
  if (!trace) return 0;
  double best = DBL_MAX;
  TRACEPOS_t nearest{};
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t seg{};
  while (TraceNextSegment(trace, &cursor, &seg)) {
    POINT3_t points[2]{};
    double t[2] = {-1.0, -1.0};
    int32_t count = 0;
    ERR_PASS(PlaneHitsOnSegment(seg, *planePoint, *normal, points, t, &count));
    for (int32_t i = 0; i < count; ++i) {
      const double away = Vec3DistanceXY(points[i], *planePoint);
      if (!(away < best)) continue;
      best = away;
      nearest = {const_cast<TRACE_t*>(trace), seg.startNode, points[i].x, points[i].y, points[i].z, t[i]};
    }
  }
  if (best == DBL_MAX) return 0;
  *position = nearest;
  *found = 1;
  return 0;
}

// ---- Sort comparisons ----------------------------------------------------

int TraceListNodeCompareStartDistance(const void* a, const void* b) {
  const TRACELISTNODE_t* nodeA = *static_cast<TRACELISTNODE_t* const*>(a);
  const TRACELISTNODE_t* nodeB = *static_cast<TRACELISTNODE_t* const*>(b);
  if (nodeA == nullptr || nodeB == nullptr) return 0;
  POINT3_t startA{}, startB{};
  if (TraceGetEnds(0, nodeA->trace, &startA, nullptr) < 0 || TraceGetEnds(0, nodeB->trace, &startB, nullptr) < 0) {
    return 0;
  }
  const POINT3_t dA = MathSub(startA, TraceOrderReferencePoint);
  const POINT3_t dB = MathSub(startB, TraceOrderReferencePoint);
  const double squaredA = MathDot(dA, dA), squaredB = MathDot(dB, dB);
  if (squaredA < squaredB) return -1;
  if (squaredA > squaredB) return 1;
  return 0;
}

int TraceProximityCompare(const void* a, const void* b) {
  const TRACEPROXIMITY_t* first = static_cast<const TRACEPROXIMITY_t*>(a);
  const TRACEPROXIMITY_t* second = static_cast<const TRACEPROXIMITY_t*>(b);
  if (first->segmentIndex != second->segmentIndex) {
    return first->segmentIndex < second->segmentIndex ? -1 : 1;
  }
  if (first->t < second->t) return -1;
  if (first->t > second->t) return 1;
  const POINT3_t from{first->sourceX, first->sourceY, first->sourceZ};
  const POINT3_t to{first->x, first->y, first->z};
  const POINT3_t other{second->sourceX, second->sourceY, second->sourceZ};
  int32_t side = 0;
  CvPointSide2D(&from, &to, &other, &side);
  return side > 0 ? -1 : (side < 0 ? 1 : 0);
}
