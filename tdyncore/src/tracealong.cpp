#include "tracealong.h"

#include <cfloat>
#include <cmath>

#include "cvarc.h"
#include "error.h"
#include "tolerance.h"
#include "tracemeasure.h"
#include "vec3.h"

namespace {

// Step taken off a vertex to find the segment before or after it, so that
// repeated vertices do not answer.
constexpr double kNeighbourStep = 0.001;

POINT3_t At(const RINGNODE_t* node) { return TraceVertexPoint(TraceNodeVertex(node)); }

bool IsInterior(const RINGNODE_t* node) { return (TraceNodeVertex(node)->flags & TRACEVTX_ARC_INTERIOR) != 0; }

bool IsCurved(const TRACESEG_t& seg) { return seg.kind == TRACESEG_ARC || seg.kind == TRACESEG_CIRCLE; }

RINGNODE_t* LastNode(const TRACE_t* trace) { return BsListPrev(trace->first); }

bool Walkable(const TRACE_t* trace) {
  return trace != nullptr && trace->first != nullptr && trace->first->prev != nullptr;
}

void SetIfGiven(POINT3_t* out, const POINT3_t& value) {
  if (out != nullptr) *out = value;
}

// XY length of the ring of vertices, the chord from the last back to the
// first included.
double RingLengthXY(const TRACE_t* trace) {
  double length = 0.0;
  const RINGNODE_t* node = trace->first;
  do {
    length += Vec3DistanceXY(At(node), At(BsListNext(node)));
    node = BsListNext(node);
  } while (node != trace->first);
  return length;
}

// Parameter of point on the arc or circle of seg, in 0..1, from the angle
// it has turned from the start; 0 when no arc can be built (the arc is then
// measured from its start). The angle is not snapped to the ends, so a point
// just short of a circle's end does not read as its start.
double ParameterOnArc(const TRACESEG_t& seg, const POINT3_t& point) {
  const POINT3_t p0 = TraceVertexPoint(seg.vtx0), p1 = TraceVertexPoint(seg.vtx1), p2 = TraceVertexPoint(seg.vtx2);
  if (MathDistance(point, p0) <= EPS_ZERO) return 0.0;
  CVARC_t arc{};
  FRAME_t frame{};
  const int32_t built = seg.kind == TRACESEG_CIRCLE ? CvCircleFromThreePoints3D(&p0, &p1, &p2, &arc, &frame)
                                                    : CvArcFromThreePoints3D(&p0, &p1, &p2, &arc, &frame);
  const double sweep = CvArcSweep(&arc);
  if (built < 0 || !(sweep > 0.0)) return 0.0;
  const POINT3_t local = Vec3WorldPointToFrame(frame, point);
  double turned = std::fmod(std::atan2(local.y - arc.centre.y, local.x - arc.centre.x) - arc.startAngle, 2.0 * MATH_PI);
  if (turned < 0.0) turned += 2.0 * MATH_PI;
  if (turned <= sweep) return turned / sweep;
  // Off an arc's range: the nearer end.
  return turned - sweep < 2.0 * MATH_PI - turned ? 1.0 : 0.0;
}

// The unit tangent of the segment at t, passing on the code.
int32_t SegmentTangent(const TRACESEG_t& seg, double t, POINT3_t* tangent) {
  POINT3_t point{};
  ERR_PASS(TraceSegPointAt(&seg, t, &point, tangent));
  return 0;
}

// The segment that holds a point reached by a polyline step: the chord's
// node may be an arc interior, whose segment ends at the next vertex that
// is not one.
RINGNODE_t* SegmentEndAtOrAfter(const TRACE_t* trace, RINGNODE_t* node) {
  while (IsInterior(node) && node != LastNode(trace)) node = BsListNext(node);
  return node;
}

// Tangents at the start vertex of the segment at startNode.
int32_t TangentsAtSegmentStart(const TRACE_t* trace, RINGNODE_t* startNode, POINT3_t* arriving, POINT3_t* leaving,
                               int32_t* count) {
  if (startNode == trace->first && !TraceIsClosedXY(trace)) {
    POINT3_t point{};
    ERR_PASS(TraceGetEnds(0, trace, &point, arriving));
    *count = 1;
    return 0;
  }
  TRACESEG_t seg{};
  RINGNODE_t* cursor = startNode;
  TraceSegmentAtCursor(&cursor, &seg);
  ERR_PASS(SegmentTangent(seg, 0.0, leaving));

  RINGNODE_t* back = startNode == trace->first ? LastNode(trace) : startNode;
  TRACEVERTEX_t reached = *TraceNodeVertex(startNode);
  ERR_PASS(TraceStepBackward(trace, kNeighbourStep, &back, &reached));
  // Past the first vertex the step names the first node: its chord ends at the next.
  if (back == trace->first) back = BsListNext(back);
  back = SegmentEndAtOrAfter(trace, back);
  TRACESEG_t before{};
  if (TracePrevSegment(trace, &back, &before) == 1) {
    ERR_PASS(SegmentTangent(before, 1.0, arriving));
  }
  *count = 2;
  return 0;
}

// Tangents at the end vertex of the segment at startNode.
int32_t TangentsAtSegmentEnd(const TRACE_t* trace, RINGNODE_t* startNode, POINT3_t* arriving, POINT3_t* leaving,
                             int32_t* count) {
  TRACESEG_t seg{};
  RINGNODE_t* endNode = startNode;
  TraceSegmentAtCursor(&endNode, &seg);
  if (endNode == LastNode(trace) && !TraceIsClosedXY(trace)) {
    POINT3_t point{};
    ERR_PASS(TraceGetEnds(1, trace, &point, arriving));
    *count = 1;
    return 0;
  }
  ERR_PASS(SegmentTangent(seg, 1.0, arriving));

  RINGNODE_t* ahead = endNode == LastNode(trace) ? trace->first : endNode;
  TRACEVERTEX_t reached = *TraceNodeVertex(endNode);
  ERR_PASS(TraceStepForward(trace, kNeighbourStep, &ahead, &reached));
  // Past the last vertex the step names the last node: its chord starts before it.
  if (ahead == LastNode(trace) && ahead != trace->first) ahead = BsListPrev(ahead);
  TRACESEG_t after{};
  TraceSegmentAtCursor(&ahead, &after);
  ERR_PASS(SegmentTangent(after, 0.0, leaving));
  *count = 2;
  return 0;
}

}  // namespace

// ---- Points at a length ----------------------------------------------------

namespace {

// The point and tangent at fraction of a trace of length total (TraceAddLength).
int32_t PointAtFractionOf(double fraction, double total, const TRACE_t* trace, POINT3_t* point, POINT3_t* tangent) {
  POINT3_t foundPoint{}, foundTangent{};
  if (fraction <= EPS_ZERO) {
    ERR_PASS(TraceGetEnds(0, trace, &foundPoint, &foundTangent));
  } else if (1.0 - fraction <= EPS_ZERO) {
    ERR_PASS(TraceGetEnds(1, trace, &foundPoint, &foundTangent));
  } else {
    double target = fraction * total;
    bool found = false;
    RINGNODE_t* cursor = nullptr;
    TRACESEG_t seg{};
    while (!found && TraceNextSegment(trace, &cursor, &seg) == 1) {
      double length = 0.0;
      ERR_PASS(TraceSegLength(&seg, &length));
      if (length <= EPS_ZERO) continue;
      if (target > length) {
        target -= length;
        continue;
      }
      ERR_PASS(TraceSegPointAt(&seg, target / length, &foundPoint, &foundTangent));
      found = true;
    }
    // Rounding of the running subtraction, or a tail of segments too short
    // to count, can leave the target behind the last segment: the end holds it.
    if (!found) ERR_PASS(TraceGetEnds(1, trace, &foundPoint, &foundTangent));
  }
  SetIfGiven(point, foundPoint);
  SetIfGiven(tangent, foundTangent);
  return 0;
}

}  // namespace

int32_t TracePointAtFraction(double fraction, const TRACE_t* trace, POINT3_t* point, POINT3_t* tangent) {
  if (!trace) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (!(fraction >= 0.0 && fraction <= 1.0)) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (trace->first == nullptr) ERR_RETURN(ERR_MISSING_RECORD);
  double total = 0.0;
  // The ends need no length (a trace of none has ends too).
  if (fraction > EPS_ZERO && 1.0 - fraction > EPS_ZERO) ERR_PASS(TraceAddLength(trace, &total));
  ERR_PASS(PointAtFractionOf(fraction, total, trace, point, tangent));
  return 0;
}

int32_t TracePointAtLength(double distance, const TRACE_t* trace, POINT3_t* point, POINT3_t* tangent) {
  if (!trace) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (trace->first == nullptr) ERR_RETURN(ERR_MISSING_RECORD);
  double total = 0.0;
  ERR_PASS(TraceAddLength(trace, &total));
  ERR_PASS(TracePointAtLengthOf(distance, total, trace, point, tangent));
  return 0;
}

int32_t TracePointAtLengthOf(double distance, double total, const TRACE_t* trace, POINT3_t* point,
                             POINT3_t* tangent) {
  if (!trace) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (trace->first == nullptr) ERR_RETURN(ERR_MISSING_RECORD);
  if (!(total >= EPS_ZERO)) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (!(distance >= 0.0 && distance <= total)) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(PointAtFractionOf(distance / total, total, trace, point, tangent));
  return 0;
}

int32_t TraceGetMidSegmentPoint(const TRACE_t* trace, POINT3_t* point) {
  if (!Walkable(trace) || !point) ERR_RETURN(ERR_BAD_ARGUMENT);
  RINGNODE_t* const last = LastNode(trace);
  RINGNODE_t* node = RingGetNodeAt(trace, RingCount(trace) / 2);
  while (MathDistance(At(BsListPrev(node)), At(node)) <= EPS_ZERO) {
    if (node == last) {
      // Every edge from the middle on has no length: they all sit here.
      *point = At(last);
      return 0;
    }
    node = BsListNext(node);
  }
  RINGNODE_t* const before = BsListPrev(node);
  if (IsInterior(node)) {
    ERR_PASS(TraceVerticesArcMidPoint(TraceNodeVertex(before), TraceNodeVertex(node), TraceNodeVertex(BsListNext(node)),
                                      point));
  } else if (IsInterior(before)) {
    ERR_PASS(TraceVerticesArcMidPoint(TraceNodeVertex(BsListPrev(before)), TraceNodeVertex(before),
                                      TraceNodeVertex(node), point));
  } else {
    *point = Vec3Midpoint(At(before), At(node));
  }
  return 0;
}

double TraceGetStartZ(const TRACE_t* trace) {
  POINT3_t start{};
  if (TraceGetEnds(0, trace, &start, nullptr) < 0) return 0.0;
  return start.z;
}

// ---- Ends of a list ----------------------------------------------------------

int32_t TraceListNearestEnd(const POINT3_t* point, TRACELISTNODE_t* list, TRACELISTNODE_t** node,
                            int32_t* startIsNearer) {
  if (!list) ERR_RETURN(ERR_NULL_OBJECT);
  if (!point || !node || !startIsNearer) ERR_RETURN(ERR_BAD_ARGUMENT);
  double best = DBL_MAX;
  TraceListForEach(list, [&](TRACELISTNODE_t* candidate) {
    if (!Walkable(candidate->trace)) return;
    const double toStart = MathDistance(*point, At(candidate->trace->first));
    const double toEnd = MathDistance(*point, At(LastNode(candidate->trace)));
    const double nearer = std::fmin(toStart, toEnd);
    if (nearer < best) {
      best = nearer;
      *node = candidate;
      *startIsNearer = toStart < toEnd ? 1 : 0;
    }
  });
  return 0;
}

// ---- Heights -----------------------------------------------------------------

int32_t TraceSetZRamp(double startZ, double endZ, TRACE_t* trace) {
  if (!Walkable(trace)) return 0;
  if (!std::isfinite(startZ) || !std::isfinite(endZ)) ERR_RETURN(ERR_BAD_ARGUMENT);
  double length = 0.0;
  ERR_PASS(TraceLengthXY(trace, &length));
  if (!std::isfinite(length)) ERR_RETURN(ERR_BAD_ARGUMENT);
  // A trace on one vertical line has no length to ramp along.
  if (length <= 0.0) ERR_RETURN(ERR_DEGENERATE);
  const double rise = endZ - startZ;
  double walked = 0.0;
  const TRACEVERTEX_t* previous = nullptr;
  TraceForEachVertex(trace, [&](TRACEVERTEX_t& vertex) {
    if (previous != nullptr) {
      walked += Vec3DistanceXY(TraceVertexPoint(previous), TraceVertexPoint(&vertex));
      vertex.z = startZ + rise * walked / length;
    } else {
      vertex.z = startZ;
    }
    previous = &vertex;
  });
  TraceNodeVertex(LastNode(trace))->z = endZ;
  return 0;
}

// ---- Stepping ----------------------------------------------------------------

int32_t TraceStepForward(const TRACE_t* trace, double distance, RINGNODE_t** node, TRACEVERTEX_t* point) {
  if (!node || !point) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (!Walkable(trace)) return 0;
  RINGNODE_t* const last = LastNode(trace);
  RINGNODE_t* currentNode = *node != nullptr ? *node : trace->first;
  POINT3_t current = *node != nullptr ? TraceVertexPoint(point) : At(currentNode);
  double walked = 0.0, step = 0.0;
  while (currentNode != last) {
    RINGNODE_t* const targetNode = BsListNext(currentNode);
    const POINT3_t target = At(targetNode);
    step = MathDistance(current, target);
    if (distance <= walked + step) {
      // A chord of length 0 has no direction: the point stays where it is.
      const double along = step > 0.0 ? (distance - walked) / step : 0.0;
      TraceVertexSetPoint(point, Vec3AddScaled(current, along, MathSub(target, current)));
      *node = currentNode;
      return 1;
    }
    walked += step;
    current = target;
    currentNode = targetNode;
  }
  if (walked == 0.0 && step == 0.0) return 0;
  TraceVertexSetPoint(point, At(last));
  *node = last;
  return 1;
}

int32_t TraceStepAlong(const TRACE_t* trace, double distance, RINGNODE_t** node, TRACEVERTEX_t* point) {
  if (!node || !point) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (!Walkable(trace)) return 0;
  const bool fromPoint = *node != nullptr;
  const POINT3_t given = TraceVertexPoint(point);
  RINGNODE_t* cursor = *node;
  TRACESEG_t seg{};
  bool anySegment = false;
  double walked = 0.0, length = 0.0;
  while (TraceNextSegment(trace, &cursor, &seg) == 1) {
    const bool firstFromPoint = fromPoint && !anySegment;
    anySegment = true;
    // Where on this segment the walk enters it, and the length left from there.
    double startT = 0.0;
    POINT3_t lineStart = TraceVertexPoint(seg.vtx0);
    if (seg.kind == TRACESEG_LINE) {
      if (firstFromPoint) lineStart = given;
      length = MathDistance(lineStart, TraceVertexPoint(seg.vtx1));
    } else {
      ERR_PASS(TraceSegLength(&seg, &length));
      if (firstFromPoint && IsCurved(seg)) {
        startT = ParameterOnArc(seg, given);
        length *= 1.0 - startT;
      }
    }
    if (distance <= walked + length) {
      const double along = length > 0.0 ? (distance - walked) / length : 0.0;
      POINT3_t reached{};
      if (seg.kind == TRACESEG_LINE) {
        reached = Vec3AddScaled(lineStart, along, MathSub(TraceVertexPoint(seg.vtx1), lineStart));
      } else {
        const double t = startT + along * (1.0 - startT);
        ERR_PASS(TraceSegPointAt(&seg, t, &reached, nullptr));
      }
      TraceVertexSetPoint(point, reached);
      *node = seg.startNode;
      // A circle ends where it starts: a step that ends it hands on its end
      // node, or the next step would take the point for its start.
      if (seg.kind == TRACESEG_CIRCLE && along > 0.5 && MathDistance(reached, TraceVertexPoint(seg.vtx3)) <= EPS_ZERO) {
        *node = seg.endNode;
      }
      return 1;
    }
    walked += length;
  }
  if (!anySegment || (walked == 0.0 && length == 0.0)) return 0;
  TraceVertexSetPoint(point, At(LastNode(trace)));
  *node = LastNode(trace);
  return 1;
}

int32_t TraceHitStepAlong(int32_t direction, TRACE_t* trace, double distance, const TRACEHIT_t* from, TRACEHIT_t* to) {
  if (!to) ERR_RETURN(ERR_BAD_ARGUMENT);
  *to = TRACEHIT_t{};
  if (!Walkable(trace) || !from || !from->node) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (!(distance >= 0.0) || !std::isfinite(distance)) ERR_RETURN(ERR_BAD_ARGUMENT);
  const bool forward = direction == 1;
  const int32_t vertexCount = RingCount(trace);
  POINT3_t current{from->x, from->y, from->z}, reached{};
  RINGNODE_t* target = forward ? BsListNext(from->node) : from->node;
  double walked = 0.0;
  for (int32_t steps = 1;; ++steps) {
    const POINT3_t next = At(target);
    const double h = Vec3DistanceXY(current, next);
    if (distance + EPS_LENGTH_POINT < walked + h) {
      reached = Vec3AddScaled(current, (distance - walked) / h, MathSub(next, current));
      // The chord holding the point starts at the node the step came from
      // (forward) or went to (backward).
      RINGNODE_t* const chordStart = forward ? BsListPrev(target) : target;
      to->node = chordStart;
      to->t = MathDistance(At(chordStart), reached) / MathDistance(At(chordStart), At(BsListNext(chordStart)));
      break;
    }
    if (std::fabs(walked + h - distance) <= EPS_LENGTH_POINT) {
      reached = next;
      to->node = target;
      break;
    }
    walked += h;
    current = next;
    target = forward ? BsListNext(target) : BsListPrev(target);
    if (steps % vertexCount == 0) {
      // Once round the ring: further whole rounds are skipped, and a ring
      // without XY length would never get anywhere.
      const double round = RingLengthXY(trace);
      if (!(round > 0.0)) ERR_RETURN(ERR_DEGENERATE);
      const double rounds = std::floor((distance - walked) / round) - 1.0;
      if (rounds > 0.0) walked += rounds * round;
    }
  }
  to->trace = trace;
  to->x = reached.x;
  to->y = reached.y;
  to->z = reached.z;
  return 0;
}

// ---- Segments and tangents ---------------------------------------------------

void TraceSegmentAtCursor(RINGNODE_t** cursor, TRACESEG_t* seg) {
  if (!cursor || !*cursor || !seg) return;
  RINGNODE_t* const c = *cursor;
  RINGNODE_t* const before = BsListPrev(c);
  RINGNODE_t* const after = BsListNext(c);
  RINGNODE_t *start = c, *middle = after, *third = nullptr, *end = after;
  int32_t kind = after == c ? TRACESEG_POINT : TRACESEG_LINE;
  if (IsInterior(c) && IsInterior(before)) {
    start = BsListPrev(before), middle = before, third = c, end = after;
    kind = TRACESEG_CIRCLE;
  } else if (IsInterior(c)) {
    start = before, middle = c, third = after;
    kind = IsInterior(after) ? TRACESEG_CIRCLE : TRACESEG_ARC;
    end = kind == TRACESEG_CIRCLE ? BsListNext(after) : after;
  } else if (IsInterior(after)) {
    third = BsListNext(after);
    kind = IsInterior(third) ? TRACESEG_CIRCLE : TRACESEG_ARC;
    end = kind == TRACESEG_CIRCLE ? BsListNext(third) : third;
  }
  seg->kind = kind;
  seg->startNode = start;
  seg->endNode = end;
  seg->vtx0 = TraceNodeVertex(start);
  seg->vtx1 = TraceNodeVertex(middle);
  if (third != nullptr) seg->vtx2 = TraceNodeVertex(third);
  *cursor = end;
}

int32_t TraceGetTangentsAt(const TRACE_t* trace, const TRACEVERTEX_t* vtx0, const TRACEVERTEX_t* vtx1,
                           RINGNODE_t* startNode, RINGNODE_t* endNode, const POINT3_t* closestPoint, double t,
                           POINT3_t* firstTangent, POINT3_t* secondTangent, int32_t* count) {
  (void)endNode;
  (void)closestPoint;
  if (!firstTangent || !secondTangent || !count) ERR_RETURN(ERR_BAD_ARGUMENT);
  *firstTangent = {0.0, 0.0, 0.0};
  *secondTangent = {0.0, 0.0, 0.0};
  *count = 0;
  if (!Walkable(trace) || !startNode || std::isnan(t)) ERR_RETURN(ERR_BAD_ARGUMENT);

  POINT3_t arriving{}, leaving{};
  int32_t found = 0;
  if (std::fabs(t) <= EPS_LENGTH_POINT) {
    ERR_PASS(TangentsAtSegmentStart(trace, startNode, &arriving, &leaving, &found));
  } else if (std::fabs(t - 1.0) <= EPS_LENGTH_POINT) {
    ERR_PASS(TangentsAtSegmentEnd(trace, startNode, &arriving, &leaving, &found));
  } else {
    TRACESEG_t seg{};
    RINGNODE_t* cursor = startNode;
    TraceSegmentAtCursor(&cursor, &seg);
    POINT3_t direction{};
    if (IsCurved(seg)) {
      ERR_PASS(SegmentTangent(seg, t, &direction));
    } else {
      if (!vtx0 || !vtx1) ERR_RETURN(ERR_BAD_ARGUMENT);
      direction = MathSub(TraceVertexPoint(vtx1), TraceVertexPoint(vtx0));
    }
    direction.z = 0.0;
    ERR_PASS(MathNormalize(&direction));
    arriving = direction;
    found = 1;
  }
  *firstTangent = arriving;
  if (found == 2) *secondTangent = leaving;
  *count = found;
  return 0;
}
