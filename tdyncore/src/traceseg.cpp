/*
 * Splits a trace, a ring of vertex records, into point, line, arc and circle segments, judging by
 * the interior flag on the vertices that follow a start. The forward and backward walks carry a
 * cursor node that the caller starts at null, and the counts, tangent queries and searches by
 * length are loops over such walks. The queries on one segment read the vertex pointers the walk
 * has filled in and leave the arc mathematics to the CvArc functions. The last part builds traces:
 * it appends a segment's records, or copies the piece between two positions, handing out a new
 * trace only on success.
 */
#include "traceseg.h"

#include <cmath>
#include <initializer_list>
#include <limits>

#include "cvarc.h"
#include "error.h"
#include "tolerance.h"
#include "traceseglines.h"
#include "vec3.h"

namespace {

bool IsInterior(const RINGNODE_t* node) { return (TraceNodeVertex(node)->flags & TRACEVTX_ARC_INTERIOR) != 0; }

bool IsInterior(const TRACEVERTEX_t* vertex) { return (vertex->flags & TRACEVTX_ARC_INTERIOR) != 0; }

bool IsCurved(const TRACESEG_t& seg) { return seg.kind == TRACESEG_ARC || seg.kind == TRACESEG_CIRCLE; }

// The list is a ring, so the node before the first is the last, and in a trace of one vertex both
// are the same node. The trace must hold at least one linked node, which Walkable checks.
RINGNODE_t* LastNode(const TRACE_t* trace) { return BsListPrev(trace->first); }

bool Walkable(const TRACE_t* trace) {
  return trace != nullptr && trace->first != nullptr && trace->first->prev != nullptr;
}

// The segment that starts at start by the segment rule, with every vertex
// pointer set; false when none does (a malformed run at the end). start must
// not be the last node of a trace of more than one vertex.
bool SegmentFrom(const TRACE_t* trace, RINGNODE_t* start, TRACESEG_t* seg) {
  RINGNODE_t* const last = LastNode(trace);
  RINGNODE_t* const next1 = BsListNext(start);
  // A node without a record gives no segment; this must be known before IsInterior reads the flags
  // through the record.
  if (next1->data == nullptr) return false;
  TRACESEG_t made{};
  made.startNode = start;
  made.vtx0 = TraceNodeVertex(start);
  made.vtx1 = TraceNodeVertex(next1);
  if (IsInterior(next1)) {
    // An interior vertex needs a vertex after it. Without this test the ring would wrap and take
    // the trace's first vertex as the end of the arc.
    if (next1 == last) return false;
    RINGNODE_t* const next2 = BsListNext(next1);
    made.vtx2 = TraceNodeVertex(next2);
    // One interior vertex makes an arc, two in a row a circle: P0 I1 P2 is an arc ending at P2,
    // and P0 I1 I2 P3 a circle ending at P3. The end vertex's own flag is not looked at, so a
    // third interior vertex in a row becomes the circle's end and the start of the next segment.
    if (IsInterior(next2)) {
      if (next2 == last) return false;
      made.kind = TRACESEG_CIRCLE;
      made.endNode = BsListNext(next2);
      made.vtx3 = TraceNodeVertex(made.endNode);
    } else {
      made.kind = TRACESEG_ARC;
      made.endNode = next2;
    }
  } else {
    // Only in a ring of one node is the next node the start itself.
    made.kind = next1 == start ? TRACESEG_POINT : TRACESEG_LINE;
    made.endNode = next1;
  }
  *seg = made;
  return true;
}

// Writes a found segment into the caller's record: kind, nodes and the
// vertex pointers its kind uses; the index stays the caller's.
void Deliver(const TRACESEG_t& found, TRACESEG_t* seg) {
  // For a point or a line vtx2 and vtx3 keep what the caller's record held before, so they may be
  // read only after the kind has been checked. The comparison below relies on the curved kinds
  // being numbered from TRACESEG_ARC upwards.
  seg->kind = found.kind;
  seg->startNode = found.startNode;
  seg->endNode = found.endNode;
  seg->vtx0 = found.vtx0;
  seg->vtx1 = found.vtx1;
  if (found.kind >= TRACESEG_ARC) seg->vtx2 = found.vtx2;
  if (found.kind == TRACESEG_CIRCLE) seg->vtx3 = found.vtx3;
}

// True when end is one of the nodes inside seg (after its start, before its end).
bool PassesThrough(const TRACESEG_t& seg, const RINGNODE_t* end) {
  // The walk stops at endNode before comparing it, so a segment that ends exactly at end does not
  // pass through it. Lines and points have no inner nodes and give false at once.
  for (const RINGNODE_t* node = BsListNext(seg.startNode); node != seg.endNode; node = BsListNext(node)) {
    if (node == end) return true;
  }
  return false;
}

// The last segment of the forward walk that ends at limit or before it.
// Every vertex that is not interior is a segment boundary of the forward
// walk, and so is the first; the walk is taken up at the nearest such
// boundary before the limit instead of at the start.
bool LastSegmentEndingBy(const TRACE_t* trace, RINGNODE_t* limit, TRACESEG_t* found) {
  RINGNODE_t* const first = trace->first;
  // With a single vertex the loop below would not run at all, since the limit is the first node,
  // so the point segment is made here.
  if (first == LastNode(trace)) return SegmentFrom(trace, first, found);
  RINGNODE_t* end = limit;
  while (end != first) {
    // The anchor is the nearest vertex before end that is not interior, or the first vertex.
    // Starting on an interior vertex could split an arc at a place where the forward walk has no
    // boundary.
    RINGNODE_t* anchor = BsListPrev(end);
    while (anchor != first && IsInterior(anchor)) anchor = BsListPrev(anchor);
    bool have = false;
    RINGNODE_t* start = anchor;
    TRACESEG_t seg{};
    // More than one segment can lie between anchor and end. In P0 I1 I2 I3 P4 with the limit P4
    // the anchor is P0; the forward rule gives a circle from P0 to I3, then a line from I3 to P4,
    // and the line is the answer. A segment that reaches over end is not taken.
    while (start != end && start != LastNode(trace) && SegmentFrom(trace, start, &seg) && !PassesThrough(seg, end)) {
      *found = seg;
      have = true;
      start = seg.endNode;
    }
    if (have) return true;
    end = anchor;  // a malformed run behind the anchor: the segment ending there
  }
  return false;
}

// The segment that starts at node (the first one for null); false when none.
bool SegmentStartingAt(const TRACE_t* trace, RINGNODE_t* node, TRACESEG_t* seg) {
  if (!Walkable(trace)) return false;
  if (node == nullptr) node = trace->first;
  // The last vertex only closes the segment before it. A trace of one vertex is the exception, as
  // its last vertex is also its first.
  if (node == LastNode(trace) && node != trace->first) return false;
  return SegmentFrom(trace, node, seg);
}

double LineLength(const TRACESEG_t& seg) {
  return MathDistance(TraceVertexPoint(seg.vtx0), TraceVertexPoint(seg.vtx1));
}

POINT3_t UnitXY(const POINT3_t& from, const POINT3_t& to) {
  // The height difference is dropped before scaling. The two points must differ in XY, because the
  // length is a divisor; TraceSegGetFrames tests this before it calls.
  const POINT3_t d{to.x - from.x, to.y - from.y, 0.0};
  return MathScale(d, 1.0 / Vec3LengthXY(d));
}

void SetIfGiven(POINT3_t* out, const POINT3_t& value) {
  if (out != nullptr) *out = value;
}

// Checks shared by the three-vertex queries.
int32_t CheckVertices(const TRACEVERTEX_t* vtx0, const TRACEVERTEX_t* vtx1, const TRACEVERTEX_t* vtx2) {
  if (!vtx0 || !vtx1 || !vtx2) ERR_RETURN(ERR_NULL_OBJECT);
  // Only the middle vertex has to be interior. The flag of vtx2 is left to the callers, which read
  // it as the difference between an arc and a circle.
  if (!IsInterior(vtx1)) ERR_RETURN(ERR_FAILED);
  return 0;
}

// The tangent queries: from the segment starting at startNode, the first
// segment that gives a direction. Without a normal, arcs are evaluated in the
// plane (CvArcPointAtParameterXY); with one, in space with the radial
// direction as the normal.
void TangentAt(double t, RINGNODE_t* startNode, const TRACE_t* trace, POINT3_t* point, POINT3_t* tangent,
               POINT3_t* normal) {
  // The first vertex is the answer when no segment gives a direction; the zero tangent then tells
  // the caller that there was none.
  if (trace->first != nullptr) *point = TraceVertexPoint(TraceNodeVertex(trace->first));
  *tangent = {};
  TRACESEG_t seg{};
  if (!SegmentStartingAt(trace, startNode, &seg)) return;
  // The segment's end node is the cursor with which TraceNextSegment goes on when this segment has
  // no usable direction.
  RINGNODE_t* cursor = seg.endNode;
  do {
    const POINT3_t p0 = TraceVertexPoint(seg.vtx0), p1 = TraceVertexPoint(seg.vtx1);
    if (IsCurved(seg)) {
      const POINT3_t p2 = TraceVertexPoint(seg.vtx2);
      const int32_t isArc = seg.kind == TRACESEG_ARC;
      if (normal == nullptr) {
        // Only a null point fails; the chord answers a degenerate arc.
        (void)CvArcPointAtParameterXY(isArc, &p0, &p1, &p2, t, point, tangent);
      } else {
        // Only a null point fails; the chord answers a degenerate arc.
        (void)CvArcPointFrameAtParameter(isArc, &p0, &p1, &p2, t, point, tangent, normal);
      }
      return;
    }
    const double length = LineLength(seg);
    // Points and lines no longer than EPS_ZERO are passed over, since dividing by their length
    // would give no usable direction.
    if (seg.kind == TRACESEG_LINE && length > EPS_ZERO) {
      *tangent = MathScale(MathSub(p1, p0), 1.0 / length);
      // This normal lies to the right of the tangent: a tangent of (1, 0, 0) gives (0, -1, 0).
      // TraceSegGetFrames uses the left side, so the two must not be mixed.
      if (normal != nullptr) *normal = {tangent->y, -tangent->x, 0.0};
      return;
    }
  } while (TraceNextSegment(trace, &cursor, &seg));
}

using Step = int32_t (*)(const TRACE_t*, RINGNODE_t**, TRACESEG_t*);

// The searches by length: walks with step from *cursor until a segment is
// not shorter than minLength.
int32_t FindLonger(double minLength, const TRACE_t* trace, RINGNODE_t** cursor, TRACESEG_t* seg, Step step) {
  if (!seg || !cursor) ERR_RETURN(ERR_BAD_ARGUMENT);
  *seg = TRACESEG_t{};
  while (step(trace, cursor, seg)) {
    double length = 0.0;
    TraceSegLength(seg, &length);
    // Equal length is enough, so a minLength of 0 accepts the first segment, even a point. When
    // the walk runs out, the search ends in ERR_BAD_ARGUMENT with the cursor where the walk
    // stopped.
    if (length >= minLength) return 0;
  }
  ERR_RETURN(ERR_BAD_ARGUMENT);
}

}  // namespace

// A null *cursor starts at the first vertex. On success the cursor moves to the end node, which is
// also the next segment's start, and the walk is over once that is the last vertex. The caller
// must keep seg between calls, because its index is counted on from there.
int32_t TraceNextSegment(const TRACE_t* trace, RINGNODE_t** cursor, TRACESEG_t* seg) {
  if (!Walkable(trace) || cursor == nullptr || seg == nullptr) return 0;
  RINGNODE_t* start = trace->first;
  int32_t index = 0;
  if (*cursor != nullptr) {
    if (*cursor == LastNode(trace)) return 0;
    start = *cursor;
    index = seg->index + 1;
  }
  // The segment is built in a local record, so a malformed run leaves both the caller's seg and
  // the cursor as they were.
  TRACESEG_t found{};
  if (!SegmentFrom(trace, start, &found)) return 0;
  Deliver(found, seg);
  seg->index = index;
  *cursor = found.endNode;
  return 1;
}

// Mirrors TraceNextSegment: a null *cursor starts behind the last vertex, the cursor moves to the
// found segment's start node, and the walk ends when that is the first vertex. It yields the same
// segments as the forward walk, in reverse order.
int32_t TracePrevSegment(const TRACE_t* trace, RINGNODE_t** cursor, TRACESEG_t* seg) {
  if (!Walkable(trace) || cursor == nullptr || seg == nullptr) return 0;
  RINGNODE_t* limit = LastNode(trace);
  if (*cursor != nullptr) {
    if (*cursor == trace->first) return 0;
    limit = *cursor;
  }
  TRACESEG_t found{};
  if (!LastSegmentEndingBy(trace, limit, &found)) return 0;
  // Only the first step counts the whole trace, to number the last segment; later steps count down
  // from the caller's record. This has to come before the cursor is overwritten, since a null
  // cursor marks the first step.
  seg->index = *cursor == nullptr ? TraceSegmentCount(trace) - 1 : seg->index - 1;
  Deliver(found, seg);
  *cursor = found.startNode;
  return 1;
}

int32_t TraceSegmentAtBoundary(const TRACE_t* trace, RINGNODE_t* node, TRACESEG_t* seg) {
  if (!Walkable(trace) || node == nullptr || seg == nullptr) return 0;
  // The first vertex is exempt from both tests: a walk starts there whatever its flag, and in a
  // trace of one vertex it is also the last.
  if (node != trace->first && (IsInterior(node) || node == LastNode(trace))) return 0;
  TRACESEG_t found{};
  if (!SegmentFrom(trace, node, &found)) return 0;
  Deliver(found, seg);
  // The position within the trace is not worked out here, and -1 stands for that. A forward walk
  // continued with this record would number the next segment 0.
  seg->index = -1;
  return 1;
}

int32_t TraceSegmentCount(const TRACE_t* trace) {
  TRACESEG_t seg{};
  RINGNODE_t* cursor = nullptr;
  int32_t count = 0;
  while (TraceNextSegmentLinesInPlace(trace, &cursor, &seg)) ++count;
  return count;
}

int32_t TraceSegmentCountUpTo(const TRACE_t* trace, int32_t limit) {
  TRACESEG_t seg{};
  RINGNODE_t* cursor = nullptr;
  // The limit is tested before the step, so no segment beyond it is visited and a limit of 0 or
  // less returns 0 without walking.
  int32_t count = 0;
  while (count < limit && TraceNextSegmentLinesInPlace(trace, &cursor, &seg)) ++count;
  return count;
}

int32_t TraceArcSegmentCount(const TRACE_t* trace) {
  TRACESEG_t seg{};
  RINGNODE_t* cursor = nullptr;
  int32_t count = 0;
  while (TraceNextSegmentLinesInPlace(trace, &cursor, &seg)) count += IsCurved(seg);
  return count;
}

// Gives the vertex at which the segment ends. A point ends where it starts, so it falls to the
// default branch with vtx0.
TRACEVERTEX_t* TraceSegLastVertex(const TRACESEG_t* seg) {
  if (seg == nullptr) return nullptr;
  switch (seg->kind) {
    case TRACESEG_LINE: return seg->vtx1;
    case TRACESEG_ARC: return seg->vtx2;
    case TRACESEG_CIRCLE: return seg->vtx3;
    default: return seg->vtx0;
  }
}

// A point has length 0. A circle is measured from its first three vertices alone, with the arc
// flag off; vtx3 is not needed for it. Null arguments return 0 and leave length untouched.
int32_t TraceSegLength(const TRACESEG_t* seg, double* length) {
  if (seg == nullptr || length == nullptr) return 0;
  *length = 0.0;
  if (seg->kind == TRACESEG_LINE) {
    *length = LineLength(*seg);
  } else if (IsCurved(*seg)) {
    const POINT3_t p0 = TraceVertexPoint(seg->vtx0), p1 = TraceVertexPoint(seg->vtx1);
    const POINT3_t p2 = TraceVertexPoint(seg->vtx2);
    CvArcLengthThreePoints(seg->kind == TRACESEG_ARC, &p0, &p1, &p2, length);
  }
  return 0;
}

// For a point segment the function returns 0 and *point keeps the caller's value.
int32_t TraceSegMidPoint(const TRACESEG_t* seg, POINT3_t* point) {
  if (seg == nullptr || point == nullptr) return 0;
  if (seg->kind == TRACESEG_LINE) {
    *point = Vec3Midpoint(TraceVertexPoint(seg->vtx0), TraceVertexPoint(seg->vtx1));
  } else if (IsCurved(*seg)) {
    ERR_PASS(TraceVerticesArcMidPoint(seg->vtx0, seg->vtx1, seg->vtx2, point));
  }
  return 0;
}

// The parameter is not clamped for a line: from (0, 0, 0) to (10, 0, 0), 0.25 gives (2.5, 0, 0)
// and 1.5 gives (15, 0, 0). The tangent stays zero for a point and for a line no longer than
// EPS_ZERO.
int32_t TraceSegPointAt(const TRACESEG_t* seg, double t, POINT3_t* point, POINT3_t* tangent) {
  if (seg == nullptr || point == nullptr) return 0;
  *point = {};
  SetIfGiven(tangent, {});
  // Both vertices are read before the kind is known, so vtx1 must be set for a point as well; the
  // walks set it to the same vertex as vtx0.
  const POINT3_t p0 = TraceVertexPoint(seg->vtx0), p1 = TraceVertexPoint(seg->vtx1);
  if (IsCurved(*seg)) {
    const POINT3_t p2 = TraceVertexPoint(seg->vtx2);
    ERR_PASS(CvArcPointAtParameter(seg->kind == TRACESEG_ARC, &p0, &p1, &p2, t, point, tangent));
  } else if (seg->kind == TRACESEG_LINE) {
    const POINT3_t d = MathSub(p1, p0);
    *point = Vec3AddScaled(p0, t, d);
    const double length = MathLength(d);
    if (length > EPS_ZERO) SetIfGiven(tangent, MathScale(d, 1.0 / length));
  } else if (seg->kind == TRACESEG_POINT) {
    *point = p0;
  }
  return 0;
}

// Gives the directions at both ends as seen in XY, each normal on the left of its tangent. Any
// output pointer may be null. What cannot be determined stays zero, and the return value is 0 in
// that case too.
int32_t TraceSegGetFrames(const TRACESEG_t* seg, POINT3_t* startNormal, POINT3_t* endNormal, POINT3_t* startTangent,
                          POINT3_t* endTangent) {
  if (seg == nullptr) return 0;
  for (POINT3_t* out : {startNormal, endNormal, startTangent, endTangent}) SetIfGiven(out, {});
  const POINT3_t p0 = TraceVertexPoint(seg->vtx0), p1 = TraceVertexPoint(seg->vtx1);
  if (seg->kind == TRACESEG_LINE) {
    const POINT3_t d{p1.x - p0.x, p1.y - p0.y, 0.0};
    // Set before the length test, so a line too short to be scaled still hands out its raw XY
    // difference as the start tangent, while the other outputs stay zero.
    SetIfGiven(startTangent, d);
    const double length = Vec3LengthXY(d);
    // Written as a negation so that a NaN length also stops here.
    if (!(length > EPS_ZERO)) return 0;
    const POINT3_t tangent = MathScale(d, 1.0 / length);
    const POINT3_t normal{-tangent.y, tangent.x, 0.0};
    SetIfGiven(startTangent, tangent);
    SetIfGiven(endTangent, tangent);
    SetIfGiven(startNormal, normal);
    SetIfGiven(endNormal, normal);
    return 0;
  }
  if (!IsCurved(*seg)) return 0;
  const POINT3_t p2 = TraceVertexPoint(seg->vtx2);
  CVARC_t arc{};
  FRAME_t frame{};
  if (CvArcFromThreePoints3D(&p0, &p1, &p2, &arc, &frame) < 0) return 0;
  int32_t clockwise = 0;
  CvArcIsClockwiseXY(&arc, &frame, &clockwise);
  // The arc's centre is given in the coordinates of its own frame and has to be brought into world
  // coordinates before it is compared with the vertices.
  const POINT3_t centre = Vec3FramePointToWorld(frame, arc.centre);
  // A circle ends where it began, so its end direction is taken at p0; p2 is only its second
  // interior vertex.
  const POINT3_t& endPoint = seg->kind == TRACESEG_CIRCLE ? p0 : p2;
  // In a tilted plane the centre can lie straight above or below a vertex. UnitXY would then
  // divide by zero, so no directions are given.
  if (!(Vec3DistanceXY(p0, centre) > EPS_ZERO) || !(Vec3DistanceXY(p2, centre) > EPS_ZERO)) {
    return 0;
  }
  // The left normal of a counter-clockwise arc points to the centre.
  const double sense = clockwise ? -1.0 : 1.0;
  const POINT3_t normalAtStart = MathScale(UnitXY(p0, centre), sense);
  const POINT3_t normalAtEnd = MathScale(UnitXY(endPoint, centre), sense);
  SetIfGiven(startNormal, normalAtStart);
  SetIfGiven(endNormal, normalAtEnd);
  // The tangent is the left normal turned a quarter clockwise. For a start at (1, 0) about the
  // origin, counter-clockwise gives the normal (-1, 0) and the tangent (0, 1); clockwise gives (1,
  // 0) and (0, -1).
  SetIfGiven(startTangent, {normalAtStart.y, -normalAtStart.x, 0.0});
  SetIfGiven(endTangent, {normalAtEnd.y, -normalAtEnd.x, 0.0});
  return 0;
}

int32_t TraceSegQuadrantPoints(const TRACESEG_t* seg, POINT3_t points[4], int32_t* count) {
  if (seg == nullptr || count == nullptr) return 0;
  *count = 0;
  if (!IsCurved(*seg)) return 0;
  ERR_PASS(TraceVerticesArcQuadrantPoints(seg->vtx0, seg->vtx1, seg->vtx2, points, count));
  return 0;
}

int32_t TraceVerticesArcCentre(const TRACEVERTEX_t* vtx0, const TRACEVERTEX_t* vtx1, const TRACEVERTEX_t* vtx2,
                               POINT3_t* centre) {
  if (!vtx0 || !vtx1 || !vtx2 || !centre) ERR_RETURN(ERR_NULL_OBJECT);
  const POINT3_t p0 = TraceVertexPoint(vtx0), p1 = TraceVertexPoint(vtx1);
  const POINT3_t p2 = TraceVertexPoint(vtx2);
  POINT3_t found{}, normal{};
  const int32_t status = CvArcCentreNormal3D(&p0, &p1, &p2, &found, &normal);
  // Three points on a line have no centre, which counts as success here: centre keeps the caller's
  // value. TraceVerticesCircleCentre has no such exception, and this function does not ask for
  // vtx1 to be interior either.
  if (status == ERR_COLLINEAR) return 0;
  ERR_PASS(status);
  *centre = found;
  return 0;
}

// Both outputs are written only after the circle has been found, so a failure leaves the caller's
// values alone.
int32_t TraceVerticesCircleCentre(const TRACEVERTEX_t* vtx0, const TRACEVERTEX_t* vtx1, const TRACEVERTEX_t* vtx2,
                                  POINT3_t* centre, double* radius) {
  if (!centre || !radius) ERR_RETURN(ERR_NULL_OBJECT);
  ERR_PASS(CheckVertices(vtx0, vtx1, vtx2));
  const POINT3_t p0 = TraceVertexPoint(vtx0), p1 = TraceVertexPoint(vtx1);
  const POINT3_t p2 = TraceVertexPoint(vtx2);
  CVARC_t circle{};
  FRAME_t frame{};
  ERR_PASS(CvCircleFromThreePoints3D(&p0, &p1, &p2, &circle, &frame));
  *centre = Vec3FramePointToWorld(frame, circle.centre);
  *radius = circle.radius;
  return 0;
}

int32_t TraceVerticesArcMidPoint(const TRACEVERTEX_t* vtx0, const TRACEVERTEX_t* vtx1, const TRACEVERTEX_t* vtx2,
                                 POINT3_t* point) {
  if (!point) ERR_RETURN(ERR_NULL_OBJECT);
  ERR_PASS(CheckVertices(vtx0, vtx1, vtx2));
  const POINT3_t p0 = TraceVertexPoint(vtx0), p1 = TraceVertexPoint(vtx1);
  const POINT3_t p2 = TraceVertexPoint(vtx2);
  // An interior third vertex means that the three points belong to a whole circle; otherwise vtx2
  // is the arc's end. The flag decides here, not a segment kind, so the caller must pass the
  // vertices with their flags intact.
  ERR_PASS(CvArcPointAtParameter(!IsInterior(vtx2), &p0, &p1, &p2, 0.5, point, nullptr));
  return 0;
}

int32_t TraceVerticesArcQuadrantPoints(const TRACEVERTEX_t* vtx0, const TRACEVERTEX_t* vtx1, const TRACEVERTEX_t* vtx2,
                                       POINT3_t points[4], int32_t* count) {
  if (!points || !count) ERR_RETURN(ERR_NULL_OBJECT);
  ERR_PASS(CheckVertices(vtx0, vtx1, vtx2));
  *count = 0;
  const POINT3_t p0 = TraceVertexPoint(vtx0), p1 = TraceVertexPoint(vtx1);
  const POINT3_t p2 = TraceVertexPoint(vtx2);
  CVARC_t arc{};
  FRAME_t frame{};
  const int32_t status = CvArcFromThreePoints3D(&p0, &p1, &p2, &arc, &frame);
  // A collinear triple has no quadrant points; that is success with a count of 0.
  if (status == ERR_COLLINEAR) return 0;
  ERR_PASS(status);
  const bool wholeCircle = IsInterior(vtx2);
  // The four directions follow the axes of the arc's own frame. With the centre at (5, 5) and
  // radius 2 the candidates are, in frame coordinates, (7, 5), (5, 7), (3, 5) and (5, 3). At most
  // four are written, so points needs room for four.
  for (int quadrant = 0; quadrant < 4; ++quadrant) {
    const double angle = quadrant * (MATH_PI / 2);
    const POINT3_t local{arc.centre.x + arc.radius * std::cos(angle), arc.centre.y + arc.radius * std::sin(angle),
                         arc.centre.z};
    if (!wholeCircle) {
      double t = 0.0;
      if (CvArcParamOfPoint(&arc, arc.startAngle, arc.endAngle, arc.clockwise, &local, &t) < 0) {
        continue;
      }
      // On an arc only candidates between its ends count. The small margins keep a quadrant point
      // that falls on the start or the end despite rounding.
      if (!(t > -EPS_ZERO && t < 1.00000000000001)) continue;
    }
    points[(*count)++] = Vec3FramePointToWorld(frame, local);
  }
  return 0;
}

int32_t TraceLongestSegmentMidPoint(const TRACE_t* trace, POINT3_t* point, POINT3_t* direction) {
  if (!trace || !point || !direction) ERR_RETURN(ERR_BAD_ARGUMENT);
  *direction = {};
  if (trace->first != nullptr) *point = TraceVertexPoint(TraceNodeVertex(trace->first));
  double longest = 0.0;
  TRACESEG_t seg{};
  RINGNODE_t* cursor = nullptr;
  while (TraceNextSegment(trace, &cursor, &seg)) {
    const POINT3_t p0 = TraceVertexPoint(seg.vtx0), p1 = TraceVertexPoint(seg.vtx1);
    double length = 0.0;
    TraceSegLength(&seg, &length);
    // The strict comparison keeps the first of several equally long segments. It also holds back
    // segments of length 0, so the division by length below has a positive divisor; if nothing
    // passes, the first vertex and a zero direction remain.
    if (!(length > longest)) continue;
    longest = length;
    if (IsCurved(seg)) {
      const POINT3_t p2 = TraceVertexPoint(seg.vtx2);
      // Only a null point fails; the chord answers a degenerate arc.
      (void)CvArcPointAtParameterXY(seg.kind == TRACESEG_ARC, &p0, &p1, &p2, 0.5, point, direction);
    } else {
      *point = Vec3Midpoint(p0, p1);
      *direction = MathScale(MathSub(p1, p0), 1.0 / length);
    }
  }
  return 0;
}

int32_t TraceTangentAtParameter(double t, RINGNODE_t* startNode, const TRACE_t* trace, POINT3_t* point,
                                POINT3_t* tangent) {
  if (!trace || !point || !tangent) ERR_RETURN(ERR_BAD_ARGUMENT);
  TangentAt(t, startNode, trace, point, tangent, nullptr);
  return 0;
}

int32_t TraceTangentAndNormalAtParameter(double t, RINGNODE_t* startNode, const TRACE_t* trace, POINT3_t* point,
                                         POINT3_t* tangent, POINT3_t* normal) {
  if (!trace || !point || !tangent || !normal) ERR_RETURN(ERR_BAD_ARGUMENT);
  TangentAt(t, startNode, trace, point, tangent, normal);
  return 0;
}

int32_t TraceFirstSegmentLonger(double minLength, const TRACE_t* trace, TRACESEG_t* seg) {
  // A null cursor makes the search begin at the trace's start; the variant with a caller's cursor
  // continues from there instead.
  RINGNODE_t* cursor = nullptr;
  ERR_PASS(FindLonger(minLength, trace, &cursor, seg, TraceNextSegment));
  return 0;
}

int32_t TraceLastSegmentLonger(double minLength, const TRACE_t* trace, TRACESEG_t* seg) {
  // The same search with the backward step, so the first hit is the last segment in trace order
  // that is long enough.
  RINGNODE_t* cursor = nullptr;
  ERR_PASS(FindLonger(minLength, trace, &cursor, seg, TracePrevSegment));
  return 0;
}

// The cursor ends up behind the segment found, so calling again with it finds the next one. The
// content of seg need not be kept, as the search clears it first.
int32_t TraceNextSegmentLonger(double minLength, const TRACE_t* trace, RINGNODE_t** cursor, TRACESEG_t* seg) {
  ERR_PASS(FindLonger(minLength, trace, cursor, seg, TraceNextSegment));
  return 0;
}

int32_t TracePrevSegmentLonger(double minLength, const TRACE_t* trace, RINGNODE_t** cursor, TRACESEG_t* seg) {
  ERR_PASS(FindLonger(minLength, trace, cursor, seg, TracePrevSegment));
  return 0;
}

// Walks back along straight chords between vertices, so an arc counts as its chords and not its
// true length. A null *node starts at the last vertex; otherwise the walk starts at the position
// in point, and *node is the vertex from which the way back continues. Returns 0 when nothing
// could be walked.
int32_t TraceStepBackward(const TRACE_t* trace, double distance, RINGNODE_t** node, TRACEVERTEX_t* point) {
  if (!node || !point) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (!Walkable(trace)) return 0;
  RINGNODE_t* const first = trace->first;
  RINGNODE_t* currentNode = *node != nullptr ? *node : LastNode(trace);
  POINT3_t current = *node != nullptr ? TraceVertexPoint(point) : TraceVertexPoint(TraceNodeVertex(currentNode));
  double walked = 0.0, step = 0.0;
  while (currentNode != first) {
    RINGNODE_t* const targetNode = BsListPrev(currentNode);
    const POINT3_t target = TraceVertexPoint(TraceNodeVertex(targetNode));
    step = MathDistance(current, target);
    // For vertices at x = 0, 10 and 20 and a distance of 15 from the end, the first chord brings
    // walked to 10 and the second contains the target: along is 0.5 and the point lands at x = 5.
    // *node becomes the vertex at 10, the one after the point, so a further call carries on from 5
    // towards 0.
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
  // Nothing was walked: the start was already the first vertex, or all chords back to it have
  // length 0. Otherwise the distance was longer than the way, and the point stops at the first
  // vertex with result 1.
  if (walked == 0.0 && step == 0.0) return 0;
  TraceVertexSetPoint(point, TraceVertexPoint(TraceNodeVertex(first)));
  *node = first;
  return 1;
}

// The result says whether more points follow, not whether one was delivered: the last vertex is
// written to point together with a result of 0. Callers must use the point before they test the
// result; one more call would begin again at the first vertex.
int32_t TraceCursorNextPoint(TRACECURSOR_t* cursor, POINT3_t* point, int32_t* hold) {
  if (hold != nullptr) *hold = 0;
  if (!cursor || !cursor->trace || !cursor->next || !point) return 0;
  const TRACEVERTEX_t* vertex = TraceNodeVertex(cursor->next);
  *point = TraceVertexPoint(vertex);
  if (hold != nullptr && (vertex->flags & TRACEVTX_HOLD_LINE)) *hold = 1;
  cursor->current = cursor->next;
  cursor->next = BsListNext(cursor->next);
  return cursor->next != cursor->trace->first ? 1 : 0;
}

int32_t TraceCursorNextVertex(TRACECURSOR_t* cursor, POINT3_t* point) {
  if (!cursor || !cursor->trace || !cursor->next || !point) return 0;
  // Here 1 means that a vertex was delivered. After the last one next has wrapped to the first,
  // and both fields together tell this state from a fresh start at the first vertex.
  if (cursor->current == LastNode(cursor->trace) && cursor->next == cursor->trace->first) {
    return 0;
  }
  *point = TraceVertexPoint(TraceNodeVertex(cursor->next));
  cursor->current = cursor->next;
  cursor->next = BsListNext(cursor->next);
  return 1;
}

int32_t TraceSegAppendWithVectors(const TRACESEG_t* seg, const POINT3_t* startVector, const POINT3_t* endVector,
                                  TRACE_t** trace) {
  if (seg == nullptr || trace == nullptr) return 0;
  if (!startVector || !endVector) ERR_RETURN(ERR_BAD_ARGUMENT);
  const TRACEVERTEX_t* records[4] = {seg->vtx0, seg->vtx1, seg->vtx2, seg->vtx3};
  // The kind decides how many of the four pointers are read, since those beyond it may hold old
  // values. An unknown kind appends nothing.
  const int32_t recordCount = seg->kind == TRACESEG_POINT    ? 1
                              : seg->kind == TRACESEG_LINE   ? 2
                              : seg->kind == TRACESEG_ARC    ? 3
                              : seg->kind == TRACESEG_CIRCLE ? 4
                                                             : 0;
  TRACE_t* made = nullptr;
  if (*trace == nullptr) ERR_PASS(RingCreate(sizeof(TRACEVERTEX_t), &made));
  TRACE_t* target = made != nullptr ? made : *trace;
  int32_t appended = 0, status = 0;
  for (; appended < recordCount && status == 0; ++appended) {
    // The vectors go into a copy, so the segment's source records are not changed.
    TRACEVERTEX_t copy = *records[appended];
    if (appended == 0) copy.vectorA = *startVector;
    // A point has a single record, which keeps the start vector; the end vector is used only from
    // two records up.
    if (appended == recordCount - 1 && appended > 0) copy.vectorA = *endVector;
    status = RingAppend(target, &copy);
  }
  if (status < 0) {
    // Take back what this call appended: the trace is as it was.
    for (int32_t i = 1; i < appended; ++i) RingReleaseNode(LastNode(target), target);
    RingFree(&made);
    ERR_RETURN(status);
  }
  // A newly made trace reaches the caller only when all records are in it; before that *trace is
  // still null.
  if (made != nullptr) *trace = made;
  return 0;
}

namespace {

// Builds the extracted piece: whole copies of source records with a new
// position and flags.
struct PieceBuilder {
  // The builder does not free the piece. Whoever created it must hand it out or release it.
  TRACE_t* piece = nullptr;
  int32_t status = 0;

  void Append(const TRACEVERTEX_t& record, const POINT3_t& position, int32_t flags) {
    // The first failure sticks: later appends do nothing, so callers can chain them and test
    // status once at the end.
    if (status < 0) return;
    TRACEVERTEX_t copy = record;
    TraceVertexSetPoint(&copy, position);
    copy.flags = flags;
    status = RingAppend(piece, &copy);
  }
  // The copy of record at the point at parameter t of the curved segment,
  // flagged interior and not split.
  void AppendInterior(const TRACEVERTEX_t& record, const TRACESEG_t& seg, double t) {
    const POINT3_t p0 = TraceVertexPoint(seg.vtx0), p1 = TraceVertexPoint(seg.vtx1);
    const POINT3_t p2 = TraceVertexPoint(seg.vtx2);
    POINT3_t point{};
    if (status == 0) {
      status = CvArcPointAtParameter(seg.kind == TRACESEG_ARC, &p0, &p1, &p2, t, &point, nullptr);
    }
    Append(record, point, (record.flags & ~TRACEVTX_SPLIT) | TRACEVTX_ARC_INTERIOR);
  }
  // Valid only after a successful append, since an empty piece has no last node.
  TRACEVERTEX_t* Last() const { return TraceNodeVertex(LastNode(piece)); }
};

}  // namespace

// Copies the piece from position a forward to position b, each given as a start node, a point and
// a parameter on that node's segment. Both cut ends carry TRACEVTX_SPLIT. The walk does not go
// past the trace's last vertex, so b has to lie on a's segment or a later one. *result is null
// unless a piece was built.
int32_t TraceExtractBetweenNodes(const TRACE_t* trace, RINGNODE_t* nodeA, const POINT3_t* pointA, double tA,
                                 RINGNODE_t* nodeB, const POINT3_t* pointB, double tB, TRACE_t** result) {
  if (result == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *result = nullptr;
  if (!Walkable(trace) || !nodeA || !nodeB || !pointA || !pointB) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Equal positions on the same segment leave nothing to extract: success, with *result still
  // null.
  if (nodeA == nodeB && (MathDistance(*pointA, *pointB) <= EPS_ZERO || std::fabs(tA - tB) <= EPS_ZERO)) {
    return 0;
  }
  TRACESEG_t segA{}, segB{};
  const bool curvedA = SegmentStartingAt(trace, nodeA, &segA) && IsCurved(segA);
  const bool curvedB = SegmentStartingAt(trace, nodeB, &segB) && IsCurved(segB);
  // An empty end node shows that no segment starts at a. The walk to b starts from that end node,
  // so it must exist; for two positions on one segment it is not needed.
  if (nodeA != nodeB && segA.endNode == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  PieceBuilder builder;
  ERR_PASS(RingCreate(sizeof(TRACEVERTEX_t), &builder.piece));
  const TRACEVERTEX_t& recordA = *TraceNodeVertex(nodeA);
  const TRACEVERTEX_t& recordB = *TraceNodeVertex(nodeB);
  builder.Append(recordA, *pointA, recordA.flags | TRACEVTX_SPLIT);
  if (nodeA == nodeB) {
    // Both cuts lie on one curve, so the piece needs one new interior vertex between them:
    // parameters 0.2 and 0.6 put it at 0.4. This holds for a circle too, whose part becomes an
    // arc.
    if (curvedA) builder.AppendInterior(recordA, segA, (tA + tB) / 2);
    builder.Append(recordA, *pointB, recordA.flags | TRACEVTX_SPLIT);
  } else {
    // From a to the end of its segment the kept part runs from tA to 1: a cut at 0.5 puts the new
    // interior vertex at 0.75. The old interior vertices are skipped, because the copying starts
    // at the segment's end node.
    if (curvedA) builder.AppendInterior(recordA, segA, (tA + 1) / 2);
    // The vertices between the ends are copied whole, without the split mark.
    RINGNODE_t* node = segA.endNode;
    for (;;) {
      const TRACEVERTEX_t& record = *TraceNodeVertex(node);
      builder.Append(record, TraceVertexPoint(&record), record.flags & ~TRACEVTX_SPLIT);
      if (node == nodeB) break;
      // Tested after the comparison with node b, so b may be the last node. Without this stop the
      // ring would be walked round past its end.
      if (node == LastNode(trace)) {
        builder.status = ERR_BAD_ARGUMENT;  // node b does not follow node a
        break;
      }
      node = BsListNext(node);
    }
    if (builder.status == 0) {
      const POINT3_t lastPosition = TraceVertexPoint(builder.Last());
      // The last vertex copied so far is b's start node. If b lies further on, its segment is
      // begun as well: a cut at 0.5 puts the interior vertex at 0.25, followed by the end at b.
      // Otherwise that last vertex itself becomes the cut end, which avoids two coincident
      // vertices.
      if (MathDistance(lastPosition, *pointB) > EPS_ZERO && tB > EPS_ZERO) {
        if (curvedB) builder.AppendInterior(*builder.Last(), segB, tB / 2);
        builder.Append(recordB, *pointB, recordB.flags | TRACEVTX_SPLIT);
      } else {
        TraceVertexSetPoint(builder.Last(), *pointB);
        builder.Last()->flags |= TRACEVTX_SPLIT;
      }
    }
  }
  if (builder.status < 0) {
    RingFree(&builder.piece);
    ERR_RETURN(builder.status);
  }
  *result = builder.piece;
  return 0;
}

// Divides a length either into a requested number of steps, at least one, or by the step that the
// caller has put into *step. A length of 10 in 4 parts gives step 2.5 and covers 10; a length of
// 10 with step 3 gives count 4 and covers 12.
int32_t TraceDivideLength(double total, const int32_t* requestedCount, int32_t* count, double* covered, double* step) {
  if (!count || !covered || !step) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (requestedCount != nullptr) {
    *count = *requestedCount < 1 ? 1 : *requestedCount;
    *step = total / *count;
  } else {
    // An int cannot hold every quotient: a zero step or a NaN would be undefined.
    const double quotient = std::trunc(total / *step);
    // The strict bound also leaves room for the 1 added below. That addition is made for an exact
    // multiple too: a length of 9 with step 3 gives count 4 and covers 12.
    if (!(std::fabs(quotient) < static_cast<double>(std::numeric_limits<int32_t>::max()))) {
      ERR_RETURN(ERR_BAD_ARGUMENT);
    }
    *count = static_cast<int32_t>(quotient) + 1;
  }
  *covered = *count * *step;
  return 0;
}
