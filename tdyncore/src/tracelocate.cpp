#include "tracelocate.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "alloc.h"
#include "array.h"
#include "box.h"
#include "cv.h"
#include "cvarc.h"
#include "cvarcintersect.h"
#include "cvarctess.h"
#include "cvx.h"
#include "error.h"
#include "matrix.h"
#include "tolerance.h"
#include "traceclosest.h"
#include "tracecross.h"
#include "tracemeasure.h"
#include "tracepolyline.h"
#include "tracetransform.h"
#include "vec3.h"

namespace {

constexpr double kCountHigh = 1.00000000000001;
constexpr double kRayStep = TRACE_RAY_STEP;
constexpr int32_t kMaxRays = TRACE_RAY_COUNT;
// Step across a corner: the double just below 1e-5.
constexpr double kCornerStep = 9.999999999999999e-6;
// Tangents whose sum is shorter than this turn straight back.
constexpr double kTurnBack = 1e-12;
constexpr double kSearchStartAngle = 0.12456;
constexpr double kPlanarTolerance = 5e-7;
// A line passed over by a ray (LineSurelyMissesRay) turns from it by a sine
// above this, far above the intersection's parallel limit (EPS_ZERO), and
// lies clear of it by this share of the sizes, far above their rounding
// and the intersection's end snapping.
constexpr double kRayClearSine = 1e-9;
constexpr double kRayClearShare = 1e-9;
constexpr double kRayClearLength = 4.0 * EPS_ZERO;

bool IsCurved(const TRACESEG_t& seg) { return seg.kind == TRACESEG_ARC || seg.kind == TRACESEG_CIRCLE; }
bool Counts(double t) { return t > -EPS_ZERO && t < kCountHigh; }
bool IsFinite(const POINT3_t& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

POINT3_t Flat(const TRACEVERTEX_t* vertex) { return {vertex->x, vertex->y, 0.0}; }
POINT3_t At(const TRACEVERTEX_t* vertex) { return TraceVertexPoint(vertex); }

// m * v for a matrix of Mat3RotationCosSin (column vectors).
POINT3_t Apply(const MATRIX3_t& m, const POINT3_t& v) {
  return {m.m[0] * v.x + m.m[1] * v.y + m.m[2] * v.z, m.m[3] * v.x + m.m[4] * v.y + m.m[5] * v.z,
          m.m[6] * v.x + m.m[7] * v.y + m.m[8] * v.z};
}

RINGNODE_t* LastNode(const TRACE_t* trace) { return BsListPrev(trace->first); }

// ---- Rays ----------------------------------------------------------------------

// The ray p-end as LineSurelyMissesRay measures it.
struct RayTerms {
  double x, y;  // end - p
  double norm;  // 1-norm of x, y
};

RayTerms RayTermsOf(const POINT3_t& p, const POINT3_t& end) {
  const double x = end.x - p.x, y = end.y - p.y;
  return {x, y, std::fabs(x) + std::fabs(y)};
}

// The terms of one line end against the ray; a walk along a chain of lines
// takes them once a vertex, the end of one line being the start of the next.
struct RayEndTerms {
  double x, y;      // the vertex in plan view
  double toX, toY;  // from the ray's start
  double side;      // across the ray's line, times the ray's length
};

RayEndTerms RayEndTermsOf(const POINT3_t& p, const RayTerms& ray, double x, double y) {
  const double toX = x - p.x, toY = y - p.y;
  return {x, y, toX, toY, ray.x * toY - ray.y * toX};
}

// Whether the line a-b (the terms of its ends) surely neither meets the ray
// p-end nor lies parallel to it as CvxIntersectSegments decides: the ray's
// direction and the line's are clearly apart (sine above kRayClearSine, so the parallel branch is
// never taken), and both ends lie on one side of the ray's line, clearly
// away from it (beyond kRayClearShare of the sizes), so that the crossing
// of the two lines lies clearly off the line a-b. Such a line adds nothing
// to the ray's count, so it is not intersected: a point inside a long loop
// meets few of its lines (bench/tahoffset_bench.cpp). The sizes are taken
// in the 1-norm, which bounds the lengths from above.
bool LineSurelyMissesRayByTerms(const RayTerms& ray, const RayEndTerms& a, const RayEndTerms& b) {
  const double lineX = b.x - a.x, lineY = b.y - a.y;
  const double lineNorm = std::fabs(lineX) + std::fabs(lineY);
  // Lines of almost no length in plan view meet by another rule.
  if (!(ray.norm > kRayClearLength && lineNorm > kRayClearLength)) return false;
  const double turn = ray.x * lineY - ray.y * lineX;
  if (!(std::fabs(turn) > kRayClearSine * ray.norm * lineNorm)) return false;
  // The ends' distances from the ray's line, times the ray's length.
  const double sideA = a.side, sideB = b.side;
  if (!((sideA > 0.0 && sideB > 0.0) || (sideA < 0.0 && sideB < 0.0))) return false;
  const double nearer = std::min(std::fabs(sideA), std::fabs(sideB));
  const double reach = std::fabs(a.toX) + std::fabs(a.toY) + std::fabs(b.toX) + std::fabs(b.toY);
  // Clear of the ray's line, and the lines' crossing clear of the ends.
  return nearer > kRayClearShare * ray.norm * reach && nearer > kRayClearShare * std::fabs(sideA - sideB);
}

bool LineSurelyMissesRay(const POINT3_t& p, const POINT3_t& end, const POINT3_t& a, const POINT3_t& b) {
  const RayTerms ray = RayTermsOf(p, end);
  return LineSurelyMissesRayByTerms(ray, RayEndTermsOf(p, ray, a.x, a.y), RayEndTermsOf(p, ray, b.x, b.y));
}

// Moves *cursor (a node a walk has delivered already) over the lines after
// it that surely miss the ray p-end, to the start of the first segment that
// is no such line, as skipping each through TraceNextSegment would. Each
// vertex's terms are taken once, carried from the line it ends to the line
// it starts: most lines of the plain inside test are passed so
// (BM_TraceFacingPasses, bench/tracefacing_bench.cpp; the parents' tests of
// BM_PocketPattern/1, bench/path2axis_pattern_bench.cpp).
void PassLinesMissingRay(const TRACE_t* trace, const POINT3_t& p, const POINT3_t& end, RINGNODE_t** cursor) {
  RINGNODE_t* const last = BsListPrev(trace->first);
  RINGNODE_t* node = *cursor;
  if (node == last) return;
  const RayTerms ray = RayTermsOf(p, end);
  const TRACEVERTEX_t* const first = TraceNodeVertex(node);
  RayEndTerms from = RayEndTermsOf(p, ray, first->x, first->y);
  while (node != last) {
    RINGNODE_t* const next = BsListNext(node);
    if (next == node || next->data == nullptr) break;
    const TRACEVERTEX_t* const b = TraceNodeVertex(next);
    if ((b->flags & TRACEVTX_ARC_INTERIOR) != 0) break;
    const RayEndTerms to = RayEndTermsOf(p, ray, b->x, b->y);
    if (!LineSurelyMissesRayByTerms(ray, from, to)) break;
    node = next;
    from = to;
  }
  *cursor = node;
}

void LineCrossRay(const POINT3_t& p, const POINT3_t& end, const TRACESEG_t& seg, int32_t* count, int32_t* degenerate,
                  int32_t* location) {
  const POINT3_t a = Flat(seg.vtx0), b = Flat(seg.vtx1);
  if (LineSurelyMissesRay(p, end, a, b)) return;
  POINT3_t hit{}, hit2{};
  double t = 0.0, u = 0.0, t2 = 0.0, u2 = 0.0;
  int32_t status = 0;
  const int32_t result = CvxIntersectSegments(&p, &end, &a, &b, &hit, &t, &u, &hit2, &t2, &u2, &status);
  if (result < 0) {
    ErrorReport(result, __FILE__, __LINE__);
    return;
  }
  if (status == CVX_PARALLEL || status == CVX_OVERLAP) {
    *degenerate = 1;
    return;
  }
  if (status != CVX_MEET) return;
  if ((std::fabs(hit.x - p.x) <= EPS_ZERO && std::fabs(hit.y - p.y) <= EPS_ZERO) || std::fabs(t) <= EPS_ZERO) {
    *location = -1;
    return;
  }
  if (std::fabs(u) <= EPS_ZERO || std::fabs(u - 1.0) <= EPS_ZERO) *degenerate = 1;
  if (t > 0.0 && t < 1.0 && u > 0.0 && u < 1.0) ++*count;
}

void CurveCrossRay(const POINT3_t& p, const POINT3_t& end, const TRACESEG_t& seg, int32_t* count, int32_t* degenerate,
                   int32_t* location) {
  const POINT3_t p0 = Flat(seg.vtx0), p1 = Flat(seg.vtx1), p2 = Flat(seg.vtx2);
  POINT3_t hits[2]{};
  double t[2] = {-1.0, -1.0}, u[2] = {-1.0, -1.0};
  int32_t n = 0;
  int32_t result =
      CvxIntersectLineCircleThreePoints(&p, &end, &p0, &p1, &p2, &hits[0], &t[0], &u[0], &hits[1], &t[1], &u[1], &n);
  if (result < 0) {
    ErrorReport(result, __FILE__, __LINE__);
    return;
  }
  if (n == 0) return;
  CVARC_t arc{};
  result = CvArcFromThreePoints(&p0, &p1, &p2, &arc);
  if (result < 0) {
    ErrorReport(result, __FILE__, __LINE__);
    return;
  }
  if (n == 1) {
    POINT3_t foot{};
    double along = 0.0, distance = 0.0;
    CvProjectPointOnLine2D(&arc.centre, &p, &end, &foot, &along, &distance);
    if (std::fabs(distance - arc.radius) <= EPS_ZERO) {
      *degenerate = 1;  // the ray touches the circle
      return;
    }
  }
  n = std::min(n, 2);
  if (seg.kind == TRACESEG_ARC) {
    for (int32_t i = 0; i < n; ++i) {
      POINT3_t projected{};
      result = CvArcProjectPoint(&hits[i], &arc, arc.radius, arc.startAngle, arc.endAngle, arc.clockwise, &projected,
                                 &u[i], nullptr);
      if (result < 0) {
        ErrorReport(result, __FILE__, __LINE__);
        return;
      }
    }
  }
  // A crossing off the arc (on the rest of its circle) is no point of the
  // trace: it neither counts nor puts the point on the trace.
  for (int32_t i = 0; i < n; ++i) {
    if (!Counts(u[i])) continue;
    const bool atPoint = std::fabs(hits[i].x - p.x) <= EPS_ZERO && std::fabs(hits[i].y - p.y) <= EPS_ZERO;
    if (atPoint || std::fabs(t[i]) <= EPS_ZERO) {
      *location = -1;
      return;
    }
  }
  for (int32_t i = 0; i < n; ++i) {
    if (!Counts(t[i]) || !Counts(u[i])) continue;
    ++*count;
    // Through an arc's end vertex the neighbour counts the crossing again.
    if (seg.kind == TRACESEG_ARC && (std::fabs(u[i]) <= EPS_ZERO || std::fabs(u[i] - 1.0) <= EPS_ZERO)) {
      *degenerate = 1;
    }
  }
}

// ---- Winding number --------------------------------------------------------------
// The decision when every ray was abandoned: the signed angle the trace
// turns about p, exact for arcs (a piece of an arc turns by its chord's angle,
// plus a full turn when p lies between the chord and the arc).

double ChordAngle(const POINT3_t& p, const POINT3_t& a, const POINT3_t& b) {
  const double ax = a.x - p.x, ay = a.y - p.y, bx = b.x - p.x, by = b.y - p.y;
  return std::atan2(ax * by - ay * bx, ax * bx + ay * by);
}

double Cross2D(const POINT3_t& a, const POINT3_t& b, const POINT3_t& c) {
  return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

double CurveAngle(const POINT3_t& p, const TRACESEG_t& seg) {
  const POINT3_t p0 = Flat(seg.vtx0), p1 = Flat(seg.vtx1), p2 = Flat(seg.vtx2);
  const POINT3_t last = Flat(TraceSegLastVertex(&seg));
  CVARC_t arc{};
  if (CvArcFromThreePoints(&p0, &p1, &p2, &arc) < 0) return ChordAngle(p, p0, last);
  const double turn = arc.clockwise ? -MATH_TWO_PI : MATH_TWO_PI;
  const bool inDisc = Vec3DistanceXY(p, arc.centre) < arc.radius;
  if (seg.kind == TRACESEG_CIRCLE) return inDisc ? turn : 0.0;
  // Quarters of an arc sweep less than half a turn, so the centre lies on
  // the far side of each quarter's chord.
  constexpr int32_t kPieces = 4;
  double angle = 0.0;
  POINT3_t from = p0;
  for (int32_t i = 1; i <= kPieces; ++i) {
    POINT3_t to = p2;
    if (i < kPieces) {
      // Only a null point fails.
      (void)CvArcPointAtParameterXY(1, &p0, &p1, &p2, static_cast<double>(i) / kPieces, &to, nullptr);
      to.z = 0.0;
    }
    angle += ChordAngle(p, from, to);
    const double sideP = Cross2D(from, to, p), sideCentre = Cross2D(from, to, arc.centre);
    if (inDisc && sideP * sideCentre < 0.0) angle += turn;
    from = to;
  }
  return angle;
}

int32_t WindingParity(const POINT3_t& p, const TRACE_t* trace) {
  double total = 0.0;
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t seg{};
  while (TraceNextSegment(trace, &cursor, &seg)) {
    if (seg.kind == TRACESEG_LINE) total += ChordAngle(p, Flat(seg.vtx0), Flat(seg.vtx1));
    if (IsCurved(seg)) total += CurveAngle(p, seg);
  }
  // An open trace is taken as closed by the step back to its start.
  total += ChordAngle(p, Flat(TraceNodeVertex(LastNode(trace))), Flat(TraceNodeVertex(trace->first)));
  const long winding = std::lround(total / MATH_TWO_PI);
  return static_cast<int32_t>(std::labs(winding) % 2);
}

// The location when every direction met a vertex, a parallel line or a
// tangent.
int32_t LocateWithoutRays(const POINT3_t& p, const TRACE_t* trace) {
  double distance = 1e10;
  TraceClosestPointXY(&p, trace, nullptr, &distance, nullptr, nullptr, nullptr, nullptr, nullptr);
  return distance <= EPS_ZERO ? -1 : WindingParity(p, trace);
}

// ---- Directions ------------------------------------------------------------------

// The XY direction of travel of the segment at the point c on (or at the
// start of) it; false when it has none.
bool CurveDirection(const TRACESEG_t& seg, const POINT3_t& c, POINT3_t* direction) {
  const POINT3_t p0 = At(seg.vtx0), p1 = At(seg.vtx1), p2 = At(seg.vtx2);
  CVARC_t arc{};
  if (CvArcFromThreePoints(&p0, &p1, &p2, &arc) < 0) return false;
  const POINT3_t radial = MathSub(c, arc.centre);
  const double length = MathLength(radial);
  if (length <= EPS_ZERO) return false;
  const POINT3_t r = MathScale(radial, 1.0 / length);
  *direction = arc.clockwise ? POINT3_t{r.y, -r.x, 0.0} : POINT3_t{-r.y, r.x, 0.0};
  return true;
}

// The direction at c of the segment that starts at node: arcs by the radius
// at c, lines by their direction (a line no longer than 1e-14 hands over to
// the segments after it). lengthXY measures lines in plan view.
bool DirectionAt(const TRACE_t* trace, RINGNODE_t* node, const POINT3_t& c, bool lengthXY, POINT3_t* direction) {
  RINGNODE_t* cursor = node;
  TRACESEG_t seg{};
  if (!TraceNextSegment(trace, &cursor, &seg)) return false;
  for (;;) {
    if (IsCurved(seg)) return CurveDirection(seg, c, direction);
    if (seg.kind != TRACESEG_LINE) return false;
    const POINT3_t d = MathSub(At(seg.vtx1), At(seg.vtx0));
    const double length = lengthXY ? Vec3LengthXY(d) : MathLength(d);
    if (length > EPS_ZERO) {
      *direction = MathScale(d, 1.0 / length);
      return true;
    }
    if (!TraceNextSegment(trace, &cursor, &seg)) return false;
  }
}

// -1 right of the direction, 1 left, 0 on it or too close to tell.
int32_t SideOf(const POINT3_t& p, const POINT3_t& c, const POINT3_t& direction) {
  const POINT3_t offset{p.x - c.x, p.y - c.y, 0.0};
  const double length = Vec3LengthXY(offset);
  if (length <= EPS_ZERO) return 0;
  const double s = (offset.x * direction.y - offset.y * direction.x) / length;
  if (std::fabs(s) <= EPS_ZERO) return 0;
  return s > 0.0 ? -1 : 1;
}

// The XY direction across the corner from the end of incoming to the start
// of outgoing: from a step before the corner to a step after it. At a sharp
// corner that chord is far shorter than the step, so it is scaled by its own
// length rather than held against the point tolerance; only a path that
// turns straight back has no direction.
bool CornerDirection(const TRACESEG_t& incoming, const TRACESEG_t& outgoing, POINT3_t* direction) {
  POINT3_t a{}, ta{}, b{}, tb{};
  if (TraceSegPointAt(&incoming, 1.0, &a, &ta) < 0) return false;
  if (TraceSegPointAt(&outgoing, 0.0, &b, &tb) < 0) return false;
  // The tangents are summed before they are scaled, so that the coordinates'
  // size does not swamp the short chord.
  POINT3_t d = Vec3AddScaled(MathSub(b, a), kCornerStep, MathAdd(ta, tb));
  d.z = 0.0;
  const double length = Vec3LengthXY(d);
  if (!(length > kCornerStep * kTurnBack)) return false;
  *direction = MathScale(d, 1.0 / length);
  return true;
}

// Corner direction at the start vertex of the segment at node.
bool DirectionAtStartVertex(const TRACE_t* trace, RINGNODE_t* node, POINT3_t* direction) {
  TRACESEG_t incoming{}, outgoing{};
  int32_t found = 0;
  if (node == trace->first && TraceIsClosed(trace)) {
    found = TraceLastSegmentLonger(EPS_LENGTH_SHORTEST, trace, &incoming);
  } else {
    RINGNODE_t* back = node;
    found = TracePrevSegmentLonger(EPS_LENGTH_SHORTEST, trace, &back, &incoming);
  }
  if (found < 0) return false;
  RINGNODE_t* cursor = node;
  if (!TraceNextSegment(trace, &cursor, &outgoing)) return false;
  return CornerDirection(incoming, outgoing, direction);
}

// Corner direction at the end vertex of the segment at node.
bool DirectionAtEndVertex(const TRACE_t* trace, RINGNODE_t* node, POINT3_t* direction) {
  TRACESEG_t incoming{}, outgoing{};
  RINGNODE_t* cursor = node;
  if (!TraceNextSegment(trace, &cursor, &incoming)) return false;
  int32_t found = 0;
  if (cursor == LastNode(trace) && TraceIsClosed(trace)) {
    found = TraceFirstSegmentLonger(EPS_LENGTH_SHORTEST, trace, &outgoing);
  } else {
    found = TraceNextSegmentLonger(EPS_LENGTH_SHORTEST, trace, &cursor, &outgoing);
  }
  if (found < 0) return false;
  return CornerDirection(incoming, outgoing, direction);
}

// ---- Inside point search ---------------------------------------------------------

// The seed: the middle of the first arc or circle, or of the first line
// longer than 1e-6 in plan view.
int32_t FindSeed(const TRACE_t* trace, POINT3_t* seed, bool* found) {
  *found = false;
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t seg{};
  while (TraceNextSegment(trace, &cursor, &seg)) {
    if (IsCurved(seg)) {
      const POINT3_t p0 = At(seg.vtx0), p1 = At(seg.vtx1), p2 = At(seg.vtx2);
      ERR_PASS(CvArcPointAtParameter(seg.kind == TRACESEG_ARC ? 1 : 0, &p0, &p1, &p2, 0.5, seed, nullptr));
    } else if (seg.kind == TRACESEG_LINE && Vec3DistanceXY(At(seg.vtx0), At(seg.vtx1)) > 1e-6) {
      *seed = Vec3Midpoint(At(seg.vtx0), At(seg.vtx1));
    } else {
      continue;
    }
    seed->z = 0.0;
    *found = true;
    return 0;
  }
  return 0;
}

int32_t RecordCrossing(const POINT3_t& point, double along, ARRAY_t* hits) {
  TRACEHIT_t hit{};
  hit.x = point.x;
  hit.y = point.y;
  hit.t = along;
  ERR_PASS(ArrayAppend(&hit, hits));
  return 0;
}

// Crossings of the search line s-e with the trace into hits (emptied
// first); *abandoned when the line runs along a line of the trace.
int32_t SearchLineCrossings(const TRACE_t* trace, const POINT3_t& s, const POINT3_t& e, ARRAY_t* hits,
                            bool* abandoned) {
  *abandoned = false;
  ERR_PASS(ArrayClear(hits));
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t seg{};
  while (TraceNextSegment(trace, &cursor, &seg)) {
    if (seg.kind == TRACESEG_LINE) {
      const POINT3_t a = Flat(seg.vtx0), b = Flat(seg.vtx1);
      POINT3_t point{}, point2{};
      double onSegment = 0.0, along = 0.0, t2 = 0.0, u2 = 0.0;
      int32_t status = 0;
      ERR_PASS(CvxIntersectSegments(&a, &b, &s, &e, &point, &onSegment, &along, &point2, &t2, &u2, &status));
      if (status == CVX_PARALLEL || status == CVX_OVERLAP) {
        *abandoned = true;
        return 0;
      }
      if (status == CVX_MEET && Counts(onSegment) && Counts(along)) {
        ERR_PASS(RecordCrossing(point, along, hits));
      }
    } else if (IsCurved(seg)) {
      const POINT3_t p0 = Flat(seg.vtx0), p1 = Flat(seg.vtx1), p2 = Flat(seg.vtx2);
      POINT3_t points[2]{};
      double along[2] = {-1.0, -1.0}, onCurve[2] = {-1.0, -1.0};
      int32_t count = 0;
      if (seg.kind == TRACESEG_ARC) {
        ERR_PASS(CvxIntersectLineArcThreePoints(&s, &e, &p0, &p1, &p2, &points[0], &along[0], &onCurve[0], &points[1],
                                                &along[1], &onCurve[1], &count));
      } else {
        ERR_PASS(CvxIntersectLineCircleThreePoints(&s, &e, &p0, &p1, &p2, &points[0], &along[0], &onCurve[0],
                                                   &points[1], &along[1], &onCurve[1], &count));
      }
      for (int32_t i = 0; i < std::min(count, 2); ++i) {
        if (Counts(along[i]) && Counts(onCurve[i])) ERR_PASS(RecordCrossing(points[i], along[i], hits));
      }
    }
  }
  return 0;
}

bool HitBefore(const TRACEHIT_t& a, const TRACEHIT_t& b) { return TraceHitCompare(&a, &b) < 0; }

// One pass of the search: the best verified chord middle of count
// directions, *best its half length (0 when none was found).
int32_t SearchPass(const TRACE_t* trace, const POINT3_t& seed, double rayLength, int32_t count, double minHalfWidth,
                   ARRAY_t* hits, POINT3_t* point, double* best) {
  *best = 0.0;
  const double step = MATH_TWO_PI / count;
  for (int32_t i = 0; i < count; ++i) {
    const double angle = kSearchStartAngle + i * step;
    const POINT3_t end{seed.x + rayLength * std::cos(angle), seed.y + rayLength * std::sin(angle), 0.0};
    bool abandoned = false;
    ERR_PASS(SearchLineCrossings(trace, seed, end, hits, &abandoned));
    if (abandoned || hits->count < 2) continue;
    TRACEHIT_t* records = static_cast<TRACEHIT_t*>(hits->data);
    std::stable_sort(records, records + hits->count, HitBefore);
    const POINT3_t from{records[0].x, records[0].y, 0.0}, to{records[1].x, records[1].y, 0.0};
    const double half = 0.5 * Vec3DistanceXY(from, to);
    if (!(half > minHalfWidth) || !(half > *best)) continue;
    // From a seed on a non-convex trace the first chord may run outside.
    const POINT3_t middle = Vec3Midpoint(from, to);
    int32_t location = 0;
    ERR_PASS(TracePointInside(&middle, trace, &location));
    if (location != 1) continue;
    *point = middle;
    *best = half;
  }
  return 0;
}

// ---- Inner trace tests -------------------------------------------------------------

int32_t InsideOrOn(const POINT3_t& p, const TRACE_t* outer, bool* result) {
  int32_t location = 0;
  ERR_PASS(TracePointInside(&p, outer, &location));
  *result = location != 0;
  return 0;
}

int32_t CurvePointsInside(const TRACESEG_t& seg, const TRACE_t* outer, ARRAY_t* points, bool* inside) {
  double tolerance = 0.0;
  MathGetTolerance(TOL_CHORD, &tolerance);
  const POINT3_t p0 = At(seg.vtx0), p1 = At(seg.vtx1), p2 = At(seg.vtx2);
  ERR_PASS(ArrayClear(points));
  if (seg.kind == TRACESEG_CIRCLE) {
    ERR_PASS(CvCircleTessellateThreePoints(tolerance, &p0, &p1, &p2, points));
  } else {
    ERR_PASS(CvArcTessellateThreePoints(tolerance, &p0, &p1, &p2, points));
  }
  const POINT3_t* list = static_cast<const POINT3_t*>(points->data);
  for (int32_t i = 0; i < points->count; ++i) {
    ERR_PASS(InsideOrOn(list[i], outer, inside));
    if (!*inside) return 0;
  }
  return 0;
}

// The vertex and tessellation tests: every vertex of inner (the points of
// its arcs) inside or on outer.
int32_t VerticesInside(const TRACE_t* outer, const TRACE_t* inner, bool* inside) {
  *inside = false;
  ARRAY_t* points = nullptr;
  ERR_PASS(CvPointArrayCreate(&points));
  int32_t status = 0;
  bool ok = true;
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t seg{};
  while (ok && status == 0 && TraceNextSegment(inner, &cursor, &seg)) {
    if (IsCurved(seg)) {
      status = CurvePointsInside(seg, outer, points, &ok);
    } else if (seg.kind == TRACESEG_LINE) {
      status = InsideOrOn(At(seg.vtx0), outer, &ok);
    } else {
      // A one-vertex trace is decided by its vertex.
      status = InsideOrOn(At(seg.vtx0), outer, inside);
      ArrayFree(points);
      ERR_PASS(status);
      return 0;
    }
  }
  ArrayFree(points);
  ERR_PASS(status);
  if (!ok) return 0;
  return InsideOrOn(At(TraceNodeVertex(LastNode(inner))), outer, inside);
}

// Vertices inside do not keep the edges inside: between the crossings of a
// segment with the outer trace, the middle of every stretch must not lie
// outside.
int32_t StretchesInside(TRACE_t* outer, TRACE_t* inner, bool* inside) {
  *inside = true;
  ARRAY_t* crossings = nullptr;
  ERR_PASS(ArrayCreate(sizeof(TRACECROSS_t), 100, 100, &crossings));
  ARRAY_t* hits = nullptr;
  int32_t status = ArrayCreate(sizeof(TRACEHIT_t), 10, 10, &hits);
  if (status == 0) status = TraceCollectCrossings(inner, outer, crossings);
  if (status == 0) status = TraceCrossGatherHits(crossings, inner, hits);
  const TRACEHIT_t* records = hits ? static_cast<const TRACEHIT_t*>(hits->data) : nullptr;
  int32_t next = 0;
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t seg{};
  while (status == 0 && *inside && next < hits->count && TraceNextSegment(inner, &cursor, &seg)) {
    double from = 0.0;
    bool any = false;
    while (next < hits->count && records[next].node == seg.startNode) {
      const double to = records[next++].t;
      any = true;
      if (to - from > EPS_ZERO) {
        POINT3_t middle{};
        status = TraceSegPointAt(&seg, 0.5 * (from + to), &middle, nullptr);
        if (status == 0) status = InsideOrOn(middle, outer, inside);
        if (status < 0 || !*inside) break;
      }
      from = std::max(from, to);
    }
    if (status == 0 && *inside && any && 1.0 - from > EPS_ZERO) {
      POINT3_t middle{};
      status = TraceSegPointAt(&seg, 0.5 * (from + 1.0), &middle, nullptr);
      if (status == 0) status = InsideOrOn(middle, outer, inside);
    }
  }
  ArrayFree(hits);
  ArrayFree(crossings);
  ERR_PASS(status);
  return 0;
}

}  // namespace

// ---- Inside, outside or on -----------------------------------------------------

int32_t TraceSegCrossRay(const POINT3_t* point, const POINT3_t* rayEnd, const TRACESEG_t* seg, int32_t* count,
                         int32_t* degenerate, int32_t* location) {
  if (!point || !rayEnd || !seg || !count || !degenerate || !location) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  *degenerate = 0;
  const POINT3_t p{point->x, point->y, 0.0}, end{rayEnd->x, rayEnd->y, 0.0};
  if (seg->kind == TRACESEG_LINE) LineCrossRay(p, end, *seg, count, degenerate, location);
  if (IsCurved(*seg)) CurveCrossRay(p, end, *seg, count, degenerate, location);
  return 0;
}

int32_t TraceRaysLocate(const POINT3_t* point, double rayLength, TRACERAYWALK_t walk, void* context,
                        int32_t* location) {
  *location = 0;
  const POINT3_t p{point->x, point->y, 0.0};
  const POINT3_t zAxis{0.0, 0.0, 1.0};
  MATRIX3_t rotation{};
  Mat3RotationCosSin(std::cos(kRayStep), std::sin(kRayStep), &zAxis, &rotation);
  POINT3_t direction{1.0, 0.0, 0.0};
  for (int32_t ray = 0; ray < kMaxRays; ++ray) {
    direction = Apply(rotation, direction);
    const POINT3_t end{p.x + rayLength * direction.x, p.y + rayLength * direction.y, 0.0};
    int32_t count = 0, degenerate = 0;
    walk(context, &p, &end, &count, &degenerate, location);
    if (*location == -1) return 1;
    if (!degenerate) {
      *location = count % 2;
      return 1;
    }
  }
  return 0;
}

int32_t TracePointInside(const POINT3_t* point, const TRACE_t* trace, int32_t* location) {
  BOX_t box{};
  if (trace) TraceGetBox(trace, &box);
  // Its codes are reported there, once.
  return TracePointInsideOfBox(point, trace, &box, location);
}

int32_t TracePointInsideOfBox(const POINT3_t* point, const TRACE_t* trace, const BOX_t* traceBox, int32_t* location) {
  if (!point || !location || !traceBox) ERR_RETURN(ERR_BAD_ARGUMENT);
  *location = 0;
  if (!trace) ERR_RETURN(ERR_NULL_OBJECT);
  if (!IsFinite(*point)) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (!trace->first) return 0;
  const BOX_t& box = *traceBox;
  const POINT3_t p{point->x, point->y, 0.0};
  if (p.x < box.minX - EPS_ZERO || p.x > box.maxX + EPS_ZERO || p.y < box.minY - EPS_ZERO ||
      p.y > box.maxY + EPS_ZERO) {
    return 0;
  }
  const double rayLength = 2.0 * std::hypot(box.maxX - box.minX, box.maxY - box.minY);
  auto walk = [](void* context, const POINT3_t* from, const POINT3_t* end, int32_t* count, int32_t* degenerate,
                 int32_t* at) {
    const auto* walked = static_cast<const TRACE_t*>(context);
    RINGNODE_t* cursor = nullptr;
    TRACESEG_t seg{};
    while (!*degenerate) {
      // A line that surely misses the ray adds nothing at any length, so
      // it is passed over before it is measured; most do, and are passed
      // over straight from their vertices.
      if (cursor != nullptr) PassLinesMissingRay(walked, *from, *end, &cursor);
      if (!TraceNextSegment(walked, &cursor, &seg)) break;
      if (seg.kind == TRACESEG_LINE && LineSurelyMissesRay(*from, *end, Flat(seg.vtx0), Flat(seg.vtx1))) continue;
      double length = 0.0;
      TraceSegLength(&seg, &length);
      if (length < EPS_LENGTH_SHORTEST) continue;
      // A failing primitive is reported inside and the segment adds nothing.
      (void)TraceSegCrossRay(from, end, &seg, count, degenerate, at);
      if (*at == -1) return;
    }
  };
  if (TraceRaysLocate(&p, rayLength, walk, const_cast<TRACE_t*>(trace), location)) return 0;
  *location = LocateWithoutRays(p, trace);
  return 0;
}

// ---- Prepared location -----------------------------------------------------------
// Built for the piece middles of BM_VCutLinePasses (bench/vcut_bench.cpp):
// every ray of the plain test walks the whole trace.

namespace {

// Lines within this sine of a ray direction, lines shorter than
// kLocatorShortShare of the scale in plan view, arcs and circles are walked
// by every ray of that direction: the plain walk abandons a ray on a
// parallel line wherever it lies, a circle may stop it by touching the
// ray's line anywhere, and the crossing of a line at a shallow angle or of
// a tiny one is not placed well enough for the filing.
constexpr double kLocatorParallelSine = 1e-4;
constexpr double kLocatorShortShare = 1e-9;
// Filed segments are widened by this share of the scale (largest coordinate
// plus ray length): far more than the crossing test's parameter windows and
// rounding reach across the ray.
constexpr double kLocatorMarginShare = 1e-9;

struct LocatorSegment {
  TRACESEG_t seg;
  POINT3_t a, b;  // a line's ends in plan view
  bool filed;     // a line that may be filed: neither tiny nor curved
};

// The segments of one ray direction: items[start[k] .. start[k + 1]) are
// the filed segments across bucket k, in trace order; always those every
// ray of the direction walks, in trace order.
struct RayFiling {
  double dx, dy;  // the direction
  double origin, inverseWidth;
  int32_t buckets;
  int32_t* start;
  int32_t* items;
  int32_t* always;
  int32_t alwaysCount;
  double* across;  // per segment: low and high place across the ray
  double* ahead;   // per segment: the farthest place along it
  bool built;
  bool failed;  // no memory: rays of this direction walk every segment
};

void RayFilingFree(RayFiling* filing) {
  for (void* block : {static_cast<void*>(filing->start), static_cast<void*>(filing->items),
                      static_cast<void*>(filing->always), static_cast<void*>(filing->across),
                      static_cast<void*>(filing->ahead)}) {
    AllocFree(block);
  }
  const double dx = filing->dx, dy = filing->dy;
  *filing = RayFiling{};
  filing->dx = dx;
  filing->dy = dy;
}

}  // namespace

struct TRACELOCATOR_t {
  const TRACE_t* trace;
  BOX_t box;
  double rayLength;
  double margin;
  LocatorSegment* segments;  // those longer than EPS_LENGTH_SHORTEST, in trace order
  int32_t count;
  bool plain;    // not finite or without vertices: every test is the plain one
  int32_t rays;  // rays taken by the current test
  RayFiling filings[TRACE_RAY_COUNT];
};

namespace {

// Files the segments for ray direction filing->dx, dy; false without memory.
bool RayFilingBuild(const TRACELOCATOR_t& locator, RayFiling* filing) {
  const int32_t count = locator.count;
  const size_t slots = static_cast<size_t>(std::max(count, 1));
  filing->across = static_cast<double*>(AllocBytes(2 * slots * sizeof(double)));
  filing->ahead = static_cast<double*>(AllocBytes(slots * sizeof(double)));
  filing->always = static_cast<int32_t*>(AllocBytes(slots * sizeof(int32_t)));
  if (!filing->across || !filing->ahead || !filing->always) return false;
  const double dx = filing->dx, dy = filing->dy, margin = locator.margin;
  double low = DBL_MAX, high = -DBL_MAX, widths = 0.0;
  int32_t filedCount = 0;
  for (int32_t i = 0; i < count; ++i) {
    const LocatorSegment& segment = locator.segments[i];
    bool filed = segment.filed;
    if (filed) {
      const double ex = segment.b.x - segment.a.x, ey = segment.b.y - segment.a.y;
      filed = std::fabs(dx * ey - dy * ex) > kLocatorParallelSine * std::hypot(ex, ey);
    }
    if (!filed) {
      filing->always[filing->alwaysCount++] = i;
      filing->across[2 * i] = 1.0;  // an empty range: never taken from a bucket
      filing->across[2 * i + 1] = -1.0;
      continue;
    }
    const double s0 = dx * segment.a.y - dy * segment.a.x, s1 = dx * segment.b.y - dy * segment.b.x;
    filing->across[2 * i] = std::min(s0, s1) - margin;
    filing->across[2 * i + 1] = std::max(s0, s1) + margin;
    filing->ahead[i] = std::max(dx * segment.a.x + dy * segment.a.y, dx * segment.b.x + dy * segment.b.y) + margin;
    low = std::min(low, filing->across[2 * i]);
    high = std::max(high, filing->across[2 * i + 1]);
    widths += filing->across[2 * i + 1] - filing->across[2 * i];
    ++filedCount;
  }
  // Buckets about as wide as the mean segment: each segment lies across a
  // few of them, about three filings a segment in all.
  filing->buckets = 1;
  filing->origin = filedCount > 0 ? low : 0.0;
  filing->inverseWidth = 0.0;
  if (filedCount > 0 && high > low) {
    const double width = std::max(widths / filedCount, (high - low) / filedCount);
    filing->inverseWidth = 1.0 / width;
    filing->buckets = static_cast<int32_t>(std::min((high - low) * filing->inverseWidth, double(filedCount))) + 1;
  }
  auto bucketOf = [filing](double v) {
    const double at = std::floor((v - filing->origin) * filing->inverseWidth);
    if (!(at > 0.0)) return 0;
    if (at >= filing->buckets - 1) return filing->buckets - 1;
    return static_cast<int32_t>(at);
  };
  filing->start = static_cast<int32_t*>(AllocZeroed(static_cast<size_t>(filing->buckets) + 1, sizeof(int32_t)));
  if (!filing->start) return false;
  int64_t placed = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (!(filing->across[2 * i] <= filing->across[2 * i + 1])) continue;
    const int32_t first = bucketOf(filing->across[2 * i]), last = bucketOf(filing->across[2 * i + 1]);
    for (int32_t k = first; k <= last; ++k) ++filing->start[k + 1];
    placed += last - first + 1;
  }
  if (placed > INT32_MAX) return false;
  for (int32_t k = 0; k < filing->buckets; ++k) filing->start[k + 1] += filing->start[k];
  filing->items = static_cast<int32_t*>(AllocBytes(static_cast<size_t>(std::max<int64_t>(placed, 1)) * sizeof(int32_t)));
  if (!filing->items) return false;
  // Filled in trace order, each bucket from its start; the starts move on
  // and are moved back after.
  for (int32_t i = 0; i < count; ++i) {
    if (!(filing->across[2 * i] <= filing->across[2 * i + 1])) continue;
    const int32_t first = bucketOf(filing->across[2 * i]), last = bucketOf(filing->across[2 * i + 1]);
    for (int32_t k = first; k <= last; ++k) filing->items[filing->start[k]++] = i;
  }
  for (int32_t k = filing->buckets; k > 0; --k) filing->start[k] = filing->start[k - 1];
  filing->start[0] = 0;
  return true;
}

// The filing of ray direction ray (1 ..), built the first time; null when
// there is no memory for it.
const RayFiling* FilingOf(TRACELOCATOR_t* locator, int32_t ray) {
  if (ray < 1 || ray > TRACE_RAY_COUNT) return nullptr;
  RayFiling* filing = &locator->filings[ray - 1];
  if (!filing->built && !filing->failed) {
    if (RayFilingBuild(*locator, filing)) {
      filing->built = true;
    } else {
      RayFilingFree(filing);
      filing->failed = true;
    }
  }
  return filing->built ? filing : nullptr;
}

// The walk of TracePointInside over the segments a ray may meet.
void LocatorWalk(void* context, const POINT3_t* from, const POINT3_t* end, int32_t* count, int32_t* degenerate,
                 int32_t* at) {
  auto* locator = static_cast<TRACELOCATOR_t*>(context);
  const RayFiling* filing = FilingOf(locator, ++locator->rays);
  // A failing primitive is reported inside and the segment adds nothing.
  auto cross = [&](int32_t i) {
    (void)TraceSegCrossRay(from, end, &locator->segments[i].seg, count, degenerate, at);
    return *degenerate || *at == -1;
  };
  if (filing == nullptr) {
    for (int32_t i = 0; i < locator->count; ++i) {
      if (cross(i)) return;
    }
    return;
  }
  const double across = filing->dx * from->y - filing->dy * from->x;
  const double along = filing->dx * from->x + filing->dy * from->y;
  const double at0 = std::floor((across - filing->origin) * filing->inverseWidth);
  const int32_t bucket = !(at0 > 0.0) ? 0 : at0 >= filing->buckets - 1 ? filing->buckets - 1 : static_cast<int32_t>(at0);
  const int32_t* item = filing->items + filing->start[bucket];
  const int32_t* const itemEnd = filing->items + filing->start[bucket + 1];
  const int32_t* always = filing->always;
  const int32_t* const alwaysEnd = filing->always + filing->alwaysCount;
  // The bucket's segments and the always walked ones, merged in trace order.
  for (;;) {
    while (item != itemEnd) {
      const int32_t i = *item;
      if (filing->across[2 * i] <= across && across <= filing->across[2 * i + 1] && filing->ahead[i] >= along) break;
      ++item;
    }
    const bool fromItems = item != itemEnd && (always == alwaysEnd || *item < *always);
    if (!fromItems && always == alwaysEnd) return;
    const int32_t i = fromItems ? *item++ : *always++;
    if (cross(i)) return;
  }
}

}  // namespace

int32_t TraceLocatorCreate(const TRACE_t* trace, TRACELOCATOR_t** locator) {
  if (locator == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *locator = nullptr;
  if (trace == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  auto* made = static_cast<TRACELOCATOR_t*>(AllocZeroed(1, sizeof(TRACELOCATOR_t)));
  if (made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  made->trace = trace;
  for (int32_t k = 0; k < TRACE_RAY_COUNT; ++k) {
    made->filings[k].dx = std::cos((k + 1) * kRayStep);
    made->filings[k].dy = std::sin((k + 1) * kRayStep);
  }
  TraceGetBox(trace, &made->box);
  const BOX_t& box = made->box;
  made->rayLength = 2.0 * std::hypot(box.maxX - box.minX, box.maxY - box.minY);
  const double scale =
      std::max({std::fabs(box.minX), std::fabs(box.maxX), std::fabs(box.minY), std::fabs(box.maxY)}) + made->rayLength;
  made->plain = trace->first == nullptr || !std::isfinite(scale);
  *locator = made;
  if (made->plain) return 0;
  made->margin = kLocatorMarginShare * scale;
  const int32_t segmentCount = TraceSegmentCount(trace);
  made->segments =
      static_cast<LocatorSegment*>(AllocBytes(static_cast<size_t>(std::max(segmentCount, 1)) * sizeof(LocatorSegment)));
  if (made->segments == nullptr) {
    TraceLocatorFree(locator);
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t seg{};
  while (TraceNextSegment(trace, &cursor, &seg)) {
    double length = 0.0;
    TraceSegLength(&seg, &length);
    if (length < EPS_LENGTH_SHORTEST) continue;
    // A vertex that is not finite is walked as the plain test walks it.
    for (const TRACEVERTEX_t* vertex : {seg.vtx0, seg.vtx1, seg.vtx2}) {
      if (vertex != nullptr && !IsFinite(At(vertex))) made->plain = true;
    }
    LocatorSegment& segment = made->segments[made->count++];
    segment.seg = seg;
    segment.filed = seg.kind == TRACESEG_LINE;
    if (segment.filed) {
      segment.a = Flat(seg.vtx0);
      segment.b = Flat(seg.vtx1);
      segment.filed = Vec3DistanceXY(segment.a, segment.b) > kLocatorShortShare * scale;
    }
  }
  return 0;
}

int32_t TraceLocatorPointInside(TRACELOCATOR_t* locator, const POINT3_t* point, int32_t* location) {
  if (locator == nullptr || point == nullptr || location == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (locator->plain || !IsFinite(*point)) {
    ERR_PASS(TracePointInside(point, locator->trace, location));
    return 0;
  }
  *location = 0;
  const BOX_t& box = locator->box;
  const POINT3_t p{point->x, point->y, 0.0};
  if (p.x < box.minX - EPS_ZERO || p.x > box.maxX + EPS_ZERO || p.y < box.minY - EPS_ZERO ||
      p.y > box.maxY + EPS_ZERO) {
    return 0;
  }
  locator->rays = 0;
  if (TraceRaysLocate(&p, locator->rayLength, LocatorWalk, locator, location)) return 0;
  *location = LocateWithoutRays(p, locator->trace);
  return 0;
}

void TraceLocatorFree(TRACELOCATOR_t** locator) {
  if (locator == nullptr || *locator == nullptr) return;
  for (RayFiling& filing : (*locator)->filings) RayFilingFree(&filing);
  AllocFree((*locator)->segments);
  AllocFree(*locator);
  *locator = nullptr;
}

// ---- Sides ---------------------------------------------------------------------

int32_t TracePointSide(const POINT3_t* point, const TRACE_t* trace) {
  if (!point || !trace) return 0;
  POINT3_t c{};
  double distance = 1e10, t = 0.0;
  RINGNODE_t* node = nullptr;
  TraceClosestPointXY(point, trace, &c, &distance, &t, nullptr, nullptr, &node, nullptr);
  if (node == nullptr || !(distance > EPS_ZERO)) return 0;
  POINT3_t direction{};
  if (!DirectionAt(trace, node, c, false, &direction)) return 0;
  return SideOf(*point, c, direction);
}

int32_t TracePointSideTol(double tol, const POINT3_t* point, const TRACE_t* trace, POINT3_t* closest,
                          double* distance) {
  return TracePointSideTolWithin(tol, INFINITY, point, trace, closest, distance);
}

int32_t TracePointSideTolWithin(double tol, double reach, const POINT3_t* point, const TRACE_t* trace,
                                POINT3_t* closest, double* distance) {
  if (distance) *distance = DBL_MAX;
  if (!point || !trace) return 0;
  POINT3_t c{};
  double found = 1e10, t = 0.0;
  RINGNODE_t* node = nullptr;
  TraceClosestPointXYWithin(reach, point, trace, &c, &found, &t, nullptr, nullptr, &node, nullptr);
  if (node == nullptr) return 0;
  if (closest) *closest = c;
  if (distance) *distance = found;
  if (!(tol < found)) return 0;
  POINT3_t direction{};
  bool known = false;
  if (std::fabs(t) <= EPS_ZERO) {
    known = DirectionAtStartVertex(trace, node, &direction);
  } else if (std::fabs(t - 1.0) <= EPS_ZERO) {
    known = DirectionAtEndVertex(trace, node, &direction);
  } else {
    known = DirectionAt(trace, node, c, true, &direction);
  }
  if (!known) return 0;
  return SideOf(*point, c, direction);
}

int32_t TracePointInsideBySide(const POINT3_t* point, const TRACE_t* trace, int32_t* inside) {
  if (!point || !trace || !inside) ERR_RETURN(ERR_BAD_ARGUMENT);
  *inside = 0;
  if (!TraceIsClosedXY(trace)) return 0;
  int32_t orientation = 0;
  ERR_PASS(TraceGetOrientation(trace, &orientation));
  const int32_t side = TracePointSide(point, trace);
  *inside = orientation != 0 && side == orientation ? 1 : 0;
  return 0;
}

// ---- Containment of traces -----------------------------------------------------

namespace {

// *all = 1 when every vertex of a lies inside b by side.
int32_t AllVerticesInside(const TRACE_t* a, const TRACE_t* b, bool* all) {
  *all = true;
  RINGNODE_t* node = a->first;
  if (node == nullptr) return 0;
  do {
    const POINT3_t p = At(TraceNodeVertex(node));
    int32_t inside = 0;
    ERR_PASS(TracePointInsideBySide(&p, b, &inside));
    if (!inside) {
      *all = false;
      return 0;
    }
    node = BsListNext(node);
  } while (node != a->first);
  return 0;
}

// Copies of both traces in the frame of a's plane; *shared false when they
// do not lie in one plane.
int32_t CopiesInPlane(const TRACE_t* a, const TRACE_t* b, TRACE_t** copyA, TRACE_t** copyB, bool* shared) {
  *shared = false;
  int32_t planarA = 0, planarB = 0;
  POINT3_t normalA{}, normalB{};
  if (TraceIsPlanar(kPlanarTolerance, a, &planarA, &normalA) < 0 || !planarA) return 0;
  if (TraceIsPlanar(kPlanarTolerance, b, &planarB, &normalB) < 0 || !planarB) return 0;
  ERR_PASS(MathNormalize(&normalA));
  ERR_PASS(MathNormalize(&normalB));
  if (std::fabs(std::fabs(MathDot(normalA, normalB)) - 1.0) > kPlanarTolerance) return 0;
  MATRIX3_t rows{};
  ERR_PASS(Mat3FromZAxis(&normalA, &rows));
  FRAME_t frame{};
  frame.origin = At(TraceNodeVertex(a->first));
  Mat3GetRows(&rows, &frame.xAxis, &frame.yAxis, &frame.zAxis);
  ERR_PASS(RingCopy(a, copyA));
  const int32_t status = RingCopy(b, copyB);
  if (status < 0) {
    RingFree(copyA);
    ERR_RETURN(status);
  }
  TraceTransform(0, &frame, *copyA);
  TraceTransform(0, &frame, *copyB);
  BOX_t box{};
  TraceGetBoxInFrame(nullptr, *copyB, &box);
  *shared = std::fabs(box.minZ) <= EPS_ZERO && std::fabs(box.maxZ) <= EPS_ZERO;
  return 0;
}

}  // namespace

int32_t TraceWhichInside(TRACE_t* a, TRACE_t* b, TRACE_t** inner) {
  if (!a || !b || !inner) ERR_RETURN(ERR_BAD_ARGUMENT);
  *inner = nullptr;
  bool all = false;
  ERR_PASS(AllVerticesInside(a, b, &all));
  if (all) {
    *inner = a;
    return 0;
  }
  ERR_PASS(AllVerticesInside(b, a, &all));
  if (all) *inner = b;
  return 0;
}

int32_t TraceWhichInside3D(TRACE_t* a, TRACE_t* b, TRACE_t** inner) {
  if (!a || !b || !inner) ERR_RETURN(ERR_BAD_ARGUMENT);
  *inner = nullptr;
  if (!a->first || !b->first) return 0;
  TRACE_t* copyA = nullptr;
  TRACE_t* copyB = nullptr;
  bool shared = false;
  ERR_PASS(CopiesInPlane(a, b, &copyA, &copyB, &shared));
  int32_t status = 0;
  TRACE_t* found = nullptr;
  if (shared) status = TraceWhichInside(copyA, copyB, &found);
  if (found != nullptr) *inner = found == copyA ? a : b;
  RingFree(&copyA);
  RingFree(&copyB);
  ERR_PASS(status);
  return 0;
}

int32_t TraceIsInsideTrace(const FRAME_t* frame, const TRACE_t* outer, const TRACE_t* inner, int32_t* inside) {
  if (!frame || !inside) ERR_RETURN(ERR_BAD_ARGUMENT);
  *inside = 0;
  if (!outer || !inner) ERR_RETURN(ERR_NULL_OBJECT);
  if (!inner->first) return 0;
  // Copies in the frame: the caller's traces are read only.
  TRACE_t* localOuter = nullptr;
  TRACE_t* localInner = nullptr;
  ERR_PASS(TraceCopy(outer, &localOuter));
  int32_t status = TraceCopy(inner, &localInner);
  bool result = false;
  if (status == 0) {
    TraceTransform(0, frame, localOuter);
    TraceTransform(0, frame, localInner);
    status = VerticesInside(localOuter, localInner, &result);
  }
  if (status == 0 && result) status = StretchesInside(localOuter, localInner, &result);
  RingFree(&localOuter);
  RingFree(&localInner);
  ERR_PASS(status);
  *inside = result ? 1 : 0;
  return 0;
}

int32_t TraceFindInsidePoint(double minHalfWidth, const TRACE_t* trace, POINT3_t* point, int32_t* found) {
  if (!point || !found) ERR_RETURN(ERR_BAD_ARGUMENT);
  *found = 0;
  if (!trace) ERR_RETURN(ERR_NULL_OBJECT);
  if (RingCount(trace) <= 2) return 0;
  POINT3_t seed{};
  bool seeded = false;
  ERR_PASS(FindSeed(trace, &seed, &seeded));
  if (!seeded) return 0;
  BOX_t box{};
  TraceGetBox(trace, &box);
  const double rayLength = 2.0 * std::hypot(box.maxX - box.minX, box.maxY - box.minY);
  ARRAY_t* hits = nullptr;
  ERR_PASS(ArrayCreate(sizeof(TRACEHIT_t), 10, 10, &hits));
  int32_t status = 0;
  for (int32_t count = 16; count <= 40 && status == 0 && !*found; count += 8) {
    double best = 0.0;
    POINT3_t candidate{};
    status = SearchPass(trace, seed, rayLength, count, minHalfWidth, hits, &candidate, &best);
    if (status == 0 && best > 0.0) {
      *point = candidate;
      *found = 1;
    }
  }
  ArrayFree(hits);
  ERR_PASS(status);
  return 0;
}
