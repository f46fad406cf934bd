#include "tracemeasure.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "box.h"
#include "cvarc.h"
#include "cvarctess.h"
#include "error.h"
#include "matrix.h"
#include "tolerance.h"
#include "traceseg.h"
#include "traceseglines.h"
#include "tracetransform.h"
#include "vec3.h"

namespace {

constexpr double kPlanarStep = 1e-7;
constexpr double kAcrossVertical = 0.999;
constexpr double kDirectionVertical = 0.98;
constexpr double kFrameTolerance = 1e-6;

bool IsCurved(const TRACESEG_t& seg) { return seg.kind == TRACESEG_ARC || seg.kind == TRACESEG_CIRCLE; }

POINT3_t At(const TRACEVERTEX_t* vertex) { return TraceVertexPoint(vertex); }

// The vertex that ends a segment.
const TRACEVERTEX_t* SegmentEnd(const TRACESEG_t& seg) {
  switch (seg.kind) {
    case TRACESEG_ARC: return seg.vtx2;
    case TRACESEG_CIRCLE: return seg.vtx3;
    default: return seg.vtx1;
  }
}

// Calls visit(seg) for every segment of the trace, in order; a negative
// result stops the walk and is returned.
template <class Visit>
int32_t ForEachSegment(const TRACE_t* trace, Visit visit) {
  TRACESEG_t seg{};
  RINGNODE_t* cursor = nullptr;
  while (TraceNextSegmentLinesInPlace(trace, &cursor, &seg)) {
    if constexpr (std::is_void_v<decltype(visit(seg))>) {
      visit(seg);
    } else {
      const int32_t status = visit(seg);
      if (status < 0) return status;
    }
  }
  return 0;
}

double SegmentLength(const TRACESEG_t& seg) {
  double length = 0.0;
  TraceSegLength(&seg, &length);
  return length;
}

// Calls edge(p, q) for every consecutive pair of points of the trace as the
// area terms see it: a line's two ends, the tessellation of an arc or circle
// at TOL_CHORD, or, when no arc can be built, the chord from its start to
// its end. Point segments give no pair. -1 when the point array cannot be
// had or a tessellation stays empty.
template <class Edge>
int32_t ForEachAreaEdge(const TRACE_t* trace, Edge edge) {
  double tolerance = 0.0;
  ERR_PASS(MathGetTolerance(TOL_CHORD, &tolerance));
  ARRAY_t* points = nullptr;
  const int32_t status = ForEachSegment(trace, [&](const TRACESEG_t& seg) -> int32_t {
    if (seg.kind == TRACESEG_LINE) {
      edge(At(seg.vtx0), At(seg.vtx1));
      return 0;
    }
    if (!IsCurved(seg)) return 0;
    if (points == nullptr && CvPointArrayCreate(&points) < 0) ERR_RETURN(ERR_FAILED);
    const POINT3_t p0 = At(seg.vtx0), p1 = At(seg.vtx1), p2 = At(seg.vtx2);
    const int32_t tessellated = seg.kind == TRACESEG_ARC
                                    ? CvArcTessellateThreePoints(tolerance, &p0, &p1, &p2, points)
                                    : CvCircleTessellateThreePoints(tolerance, &p0, &p1, &p2, points);
    if (tessellated < 0) {
      edge(p0, At(SegmentEnd(seg)));
      return 0;
    }
    if (points->count == 0) ERR_RETURN(ERR_FAILED);
    const POINT3_t* p = static_cast<const POINT3_t*>(points->data);
    for (int32_t i = 1; i < points->count; ++i) edge(p[i - 1], p[i]);
    return 0;
  });
  ArrayFree(points);
  ERR_PASS(status);
  return 0;
}

const TRACEVERTEX_t* FirstVertex(const TRACE_t* trace) {
  return trace != nullptr && trace->first != nullptr ? TraceNodeVertex(trace->first) : nullptr;
}

const TRACEVERTEX_t* LastVertex(const TRACE_t* trace) {
  return trace != nullptr && trace->first != nullptr ? TraceNodeVertex(BsListPrev(trace->first)) : nullptr;
}

double Coordinate(const POINT3_t& p, int32_t axis) { return axis == 0 ? p.x : (axis == 1 ? p.y : p.z); }

// True when the trace's last vertex repeats its first within 1e-14 in the
// plane of axes i and j.
bool ClosedInPlane(const TRACE_t* trace, int32_t axisI, int32_t axisJ) {
  const TRACEVERTEX_t* first = FirstVertex(trace);
  if (first == nullptr) return false;
  const POINT3_t a = At(first), b = At(LastVertex(trace));
  const double di = Coordinate(b, axisI) - Coordinate(a, axisI);
  const double dj = Coordinate(b, axisJ) - Coordinate(a, axisJ);
  return std::sqrt(di * di + dj * dj) <= EPS_ZERO;
}

// The segment starting at startNode's walk cursor: null starts at the first.
RINGNODE_t* CursorAt(const TRACE_t* trace, RINGNODE_t* startNode) {
  return (startNode == nullptr || startNode == trace->first) ? nullptr : startNode;
}

// Walks the segments from startNode up to the one ending at endNode (or the
// last); visit(seg, isLast) may stop the walk by returning true.
template <class Visit>
void WalkBetween(const TRACE_t* trace, RINGNODE_t* startNode, RINGNODE_t* endNode, Visit visit) {
  TRACESEG_t seg{};
  RINGNODE_t* cursor = CursorAt(trace, startNode);
  bool have = TraceNextSegment(trace, &cursor, &seg) != 0;
  while (have) {
    TRACESEG_t next = seg;
    RINGNODE_t* nextCursor = cursor;
    const bool endsHere = seg.endNode == endNode;
    const bool more = !endsHere && TraceNextSegment(trace, &nextCursor, &next) != 0;
    if (visit(seg, !more)) return;
    if (!more) return;
    seg = next;
    cursor = nextCursor;
  }
}

// Point and unit tangent at t on a segment: arcs and circles exactly, lines
// at t of their length.
void PointOnSegment(const TRACESEG_t& seg, double t, POINT3_t* point, POINT3_t* tangent) {
  if (IsCurved(seg)) {
    const POINT3_t p0 = At(seg.vtx0), p1 = At(seg.vtx1), p2 = At(seg.vtx2);
    // Only a null point fails; the chord answers a degenerate arc.
    (void)CvArcPointAtParameter(seg.kind == TRACESEG_ARC ? 1 : 0, &p0, &p1, &p2, t, point, tangent);
    return;
  }
  const POINT3_t a = At(seg.vtx0);
  const POINT3_t d = MathSub(At(seg.vtx1), a);
  const double length = MathLength(d);
  const POINT3_t unit = length > EPS_ZERO ? MathScale(d, 1.0 / length) : d;
  *point = Vec3AddScaled(a, t * length, unit);
  *tangent = unit;
}

// The tangent at parameter t of a segment (zero for a point or a line of
// 1e-14 or less).
POINT3_t SegmentTangent(const TRACESEG_t& seg, double t) {
  POINT3_t point{}, tangent{};
  if (seg.kind == TRACESEG_LINE || IsCurved(seg)) PointOnSegment(seg, t, &point, &tangent);
  return tangent;
}

FRAME_t FrameFromAxes(const POINT3_t& origin, const MATRIX3_t& rows) {
  FRAME_t frame{origin, {}, {}, {}};
  Mat3GetRows(&rows, &frame.xAxis, &frame.yAxis, &frame.zAxis);
  return frame;
}

// The frame at origin whose Z is the normal.
int32_t FrameAlong(const POINT3_t& origin, const POINT3_t& normal, FRAME_t* frame) {
  MATRIX3_t rows{};
  ERR_PASS(Mat3FromZAxis(&normal, &rows));
  *frame = FrameFromAxes(origin, rows);
  return 0;
}

// Box of one segment: exact XY for a horizontal arc or circle, the padded
// tessellation box otherwise. When no arc can be built the box of its
// vertices answers.
// The min and max of CvBoxFromTwoPoints and BoxUnion, written out so that
// the walk below makes the same boxes with the same rounding and NaNs.
double Low(double a, double b) { return std::min(a, b); }
double High(double a, double b) { return std::max(a, b); }

// TraceGetBox of a trace of lines only, walked node by node: every line's
// box united into *box in the order of the segment walk, without making
// the segment records (a region offset's long loops take their box several
// times, bench/tahoffset_bench.cpp). False with *box as it came for a trace
// with arcs or circles or of one vertex: the segment walk takes those.
bool LinesBox(const TRACE_t* trace, BOX_t* box) {
  const RINGNODE_t* first = trace->first;
  if (first->prev == nullptr || BsListNext(first) == first) return false;
  const RINGNODE_t* last = BsListPrev(first);
  BOX_t made = *box;
  const RINGNODE_t* node = first;
  do {
    const RINGNODE_t* next = BsListNext(node);
    // The segment walk stops at a node without a vertex.
    if (next->data == nullptr) break;
    const TRACEVERTEX_t* to = TraceNodeVertex(next);
    if ((to->flags & TRACEVTX_ARC_INTERIOR) != 0) return false;
    const TRACEVERTEX_t* from = TraceNodeVertex(node);
    made = BOX_t{Low(made.minX, Low(from->x, to->x)),  Low(made.minY, Low(from->y, to->y)),
                 Low(made.minZ, Low(from->z, to->z)),  High(made.maxX, High(from->x, to->x)),
                 High(made.maxY, High(from->y, to->y)), High(made.maxZ, High(from->z, to->z))};
    node = next;
  } while (node != last);
  *box = made;
  return true;
}

BOX_t SegmentBox(const TRACESEG_t& seg) {
  BOX_t box{};
  const POINT3_t p0 = At(seg.vtx0), p1 = At(seg.vtx1);
  CvBoxFromTwoPoints(&p0, &p1, &box);
  if (!IsCurved(seg)) return box;
  const POINT3_t p2 = At(seg.vtx2);
  BoxAddPoint(&p2, &box);
  const bool isArc = seg.kind == TRACESEG_ARC;
  if (std::fabs(p0.z - p1.z) <= EPS_ZERO && std::fabs(p1.z - p2.z) <= EPS_ZERO) {
    BOX_t exact = box;
    const int32_t status =
        isArc ? CvArcSpanBoxThreePoints(&p0, &p1, &p2, &exact) : CvArcBoxThreePoints(&p0, &p1, &p2, &exact);
    if (status == 0) {
      exact.minZ = exact.maxZ = p0.z;
      box = exact;
    }
  } else {
    (void)CvArcBoxThreePoints3D(isArc ? 1 : 0, &p0, &p1, &p2, &box);  // a box that cannot be made stays empty
  }
  return box;
}

int32_t Orientation(const TRACE_t* trace, int32_t* orientation) {
  int32_t value = 0;
  ERR_PASS(TraceGetOrientation(trace, &value));
  *orientation = value;
  return 0;
}

}  // namespace

// ---- Lengths ---------------------------------------------------------------

int32_t TraceLength(const TRACE_t* trace, double* length) {
  if (!trace) ERR_RETURN(ERR_NULL_OBJECT);
  if (!length) ERR_RETURN(ERR_BAD_ARGUMENT);
  *length = 0.0;
  ForEachSegment(trace, [&](const TRACESEG_t& seg) { *length += SegmentLength(seg); });
  return 0;
}

int32_t TraceLengthXY(const TRACE_t* trace, double* length) {
  if (!trace) ERR_RETURN(ERR_NULL_OBJECT);
  if (!length) ERR_RETURN(ERR_BAD_ARGUMENT);
  *length = 0.0;
  ForEachSegment(trace, [&](const TRACESEG_t& seg) {
    *length += seg.kind == TRACESEG_LINE ? Vec3DistanceXY(At(seg.vtx0), At(seg.vtx1)) : SegmentLength(seg);
  });
  return 0;
}

int32_t TraceAddLength(const TRACE_t* trace, double* length) {
  if (!trace) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (!length) ERR_RETURN(ERR_NULL_OBJECT);
  int32_t segments = 0;
  ForEachSegment(trace, [&](const TRACESEG_t& seg) {
    *length += SegmentLength(seg);
    ++segments;
  });
  if (*length < EPS_ZERO) ERR_RETURN(ERR_DEGENERATE);
  if (segments == 0) ERR_RETURN(ERR_FAILED);
  return 0;
}

int32_t TraceLengthBetweenNodes(const TRACE_t* trace, RINGNODE_t* startNode, RINGNODE_t* endNode, double* length) {
  if (!trace) ERR_RETURN(ERR_NULL_OBJECT);
  if (!length) ERR_RETURN(ERR_BAD_ARGUMENT);
  double sum = 0.0;
  WalkBetween(trace, startNode, endNode, [&](const TRACESEG_t& seg, bool) {
    sum += SegmentLength(seg);
    return false;
  });
  *length = sum;
  return 0;
}

int32_t TraceLengthAcross(const TRACE_t* trace, const POINT3_t* direction, double* length) {
  if (!trace) ERR_RETURN(ERR_NULL_OBJECT);
  if (!direction || !length) ERR_RETURN(ERR_BAD_ARGUMENT);
  const POINT3_t d = *direction;
  double sum = 0.0;
  ForEachSegment(trace, [&](const TRACESEG_t& seg) {
    if (IsCurved(seg)) {
      sum += SegmentLength(seg);
      return;
    }
    if (seg.kind != TRACESEG_LINE) return;
    const POINT3_t s = MathSub(At(seg.vtx1), At(seg.vtx0));
    const double c = MathLength(s);
    if (c <= MATH_SHORTEST) return;
    if (std::fabs(s.z) / c >= kAcrossVertical && std::fabs(d.z) >= kDirectionVertical) return;
    sum += MathLength(Vec3AddScaled(s, -MathDot(s, d), d));
  });
  *length = sum;
  return 0;
}

// ---- Area, turning sense, centroid -----------------------------------------

int32_t TraceArea(const TRACE_t* trace, double* area) {
  if (!area) ERR_RETURN(ERR_BAD_ARGUMENT);
  *area = 0.0;
  if (!TraceIsClosedXY(trace)) return ERR_BAD_ARGUMENT;
  double sum = 0.0;
  ERR_PASS(
      ForEachAreaEdge(trace, [&](const POINT3_t& p, const POINT3_t& q) { sum += (q.y - p.y) * (p.x + q.x) / 2.0; }));
  *area = std::fabs(sum);
  return 0;
}

int32_t TraceAreaInPlane(const TRACE_t* trace, int32_t axisI, int32_t axisJ, double* area) {
  if (!area || axisI < 0 || axisI > 2 || axisJ < 0 || axisJ > 2) ERR_RETURN(ERR_BAD_ARGUMENT);
  *area = 0.0;
  // Closure counts in the plane measured: a profile in XZ need not be closed in XY.
  if (!ClosedInPlane(trace, axisI, axisJ)) return ERR_BAD_ARGUMENT;
  double sum = 0.0;
  ERR_PASS(ForEachAreaEdge(trace, [&](const POINT3_t& p, const POINT3_t& q) {
    sum += (Coordinate(p, axisI) + Coordinate(q, axisI)) * (Coordinate(q, axisJ) - Coordinate(p, axisJ)) / 2.0;
  }));
  *area = std::fabs(sum);
  return 0;
}

int32_t TraceGetOrientation(const TRACE_t* trace, int32_t* orientation) {
  if (!trace || !orientation) ERR_RETURN(ERR_BAD_ARGUMENT);
  *orientation = 0;
  const TRACEVERTEX_t* first = FirstVertex(trace);
  if (first == nullptr) return 0;
  // Measured from the first vertex the edge back to it adds nothing, so the
  // sum is that of the trace taken as closed and does not depend on where
  // the origin lies.
  const POINT3_t r = At(first);
  double sum = 0.0;
  ERR_PASS(ForEachAreaEdge(trace, [&](const POINT3_t& p, const POINT3_t& q) {
    sum += (p.x - r.x) * (q.y - r.y) - (p.y - r.y) * (q.x - r.x);
  }));
  if (std::fabs(sum) >= EPS_AREA_ORIENTATION) *orientation = sum > 0.0 ? 1 : -1;
  return 0;
}

int32_t TraceAreaAndOrientation(const TRACE_t* trace, double* area, int32_t* orientation) {
  if (!area || !orientation) ERR_RETURN(ERR_BAD_ARGUMENT);
  *area = 0.0;
  *orientation = 0;
  if (!TraceIsClosedXY(trace)) return ERR_BAD_ARGUMENT;
  // Both sums as TraceArea and TraceGetOrientation take them, edge by edge.
  const POINT3_t r = At(FirstVertex(trace));
  double areaSum = 0.0, turnSum = 0.0;
  ERR_PASS(ForEachAreaEdge(trace, [&](const POINT3_t& p, const POINT3_t& q) {
    areaSum += (q.y - p.y) * (p.x + q.x) / 2.0;
    turnSum += (p.x - r.x) * (q.y - r.y) - (p.y - r.y) * (q.x - r.x);
  }));
  *area = std::fabs(areaSum);
  if (std::fabs(turnSum) >= EPS_AREA_ORIENTATION) *orientation = turnSum > 0.0 ? 1 : -1;
  return 0;
}

int32_t TraceCentroid(const TRACE_t* trace, POINT3_t* centroid) {
  if (!trace || !centroid) ERR_RETURN(ERR_BAD_ARGUMENT);
  const int32_t vertices = RingCount(trace);
  if (vertices <= 1) {
    ERR_PASS(TraceGetEnds(0, trace, centroid, nullptr));
    return 0;
  }
  if (!TraceIsClosedXY(trace)) {
    ERR_PASS(TraceGetEnds(2, trace, centroid, nullptr));
    return 0;
  }
  const POINT3_t r = At(FirstVertex(trace));
  double weight = 0.0, momentX = 0.0, momentY = 0.0;
  ERR_PASS(ForEachAreaEdge(trace, [&](const POINT3_t& p, const POINT3_t& q) {
    const double w = (p.x - r.x) * (q.y - r.y) - (p.y - r.y) * (q.x - r.x);
    weight += w;
    momentX += w * (r.x + p.x + q.x);
    momentY += w * (r.y + p.y + q.y);
  }));
  if (std::fabs(weight) > EPS_ZERO) {
    *centroid = {momentX / (3.0 * weight), momentY / (3.0 * weight), 0.0};
    return 0;
  }
  // No area to weigh: the mean of the vertices, the closing repeat left out.
  double sumX = 0.0, sumY = 0.0;
  int32_t index = 0;
  TraceForEachVertex(trace, [&](const TRACEVERTEX_t& v) {
    if (index++ == vertices - 1) return;
    sumX += v.x;
    sumY += v.y;
  });
  *centroid = {sumX / (vertices - 1), sumY / (vertices - 1), 0.0};
  return 0;
}

int32_t TracePlanarCentroid(const TRACE_t* trace, POINT3_t* centroid) {
  if (!trace || !centroid) ERR_RETURN(ERR_BAD_ARGUMENT);
  int32_t planar = 0;
  POINT3_t normal{};
  ERR_PASS(TraceIsPlanar(kFrameTolerance, trace, &planar, &normal));
  if (!planar) ERR_RETURN(ERR_BAD_ARGUMENT);
  FRAME_t frame{};
  ERR_PASS(FrameAlong(At(FirstVertex(trace)), normal, &frame));
  TRACE_t* copy = nullptr;
  ERR_PASS(TraceCopy(trace, &copy));
  TraceTransform(0, &frame, copy);
  POINT3_t local{};
  const int32_t status = TraceCentroid(copy, &local);
  RingFree(&copy);
  ERR_PASS(status);
  *centroid = Vec3FramePointToWorld(frame, local);
  return 0;
}

void TraceListOrient(int32_t counterClockwise, TRACELISTNODE_t* list) {
  const int32_t wrong = counterClockwise ? -1 : 1;
  TraceListForEach(list, [&](TRACELISTNODE_t* node) {
    int32_t orientation = 0;
    if (node->trace == nullptr || TraceGetOrientation(node->trace, &orientation) < 0) return;
    if (orientation == wrong) RingReverse(node->trace);
  });
}

int32_t TraceListSetOrientation(int32_t orientation, TRACELISTNODE_t* list) {
  if (!list) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(TraceListForEach(list, [&](TRACELISTNODE_t* node) -> int32_t {
    int32_t current = 0;
    ERR_PASS(Orientation(node->trace, &current));
    if (current != orientation) RingReverse(node->trace);
    return 0;
  }));
  return 0;
}

// ---- Boxes -------------------------------------------------------------------

void TraceGetBox(const TRACE_t* trace, BOX_t* box) {
  if (!trace || !box) return;
  BoxInitEmpty(box);
  const TRACEVERTEX_t* first = FirstVertex(trace);
  if (first == nullptr) return;
  const POINT3_t start = At(first);
  CvBoxFromTwoPoints(&start, &start, box);
  if (LinesBox(trace, box)) return;
  ForEachSegment(trace, [&](const TRACESEG_t& seg) {
    const BOX_t segmentBox = SegmentBox(seg);
    BoxUnion(box, &segmentBox, box);
  });
}

int32_t TraceListGetBox(const TRACELISTNODE_t* list, BOX_t* box) {
  if (!list) ERR_RETURN(ERR_NULL_OBJECT);
  if (!box) ERR_RETURN(ERR_BAD_ARGUMENT);
  BoxInitEmpty(box);
  TraceListForEach(list, [&](const TRACELISTNODE_t* node) {
    BOX_t traceBox{};
    BoxInitEmpty(&traceBox);
    TraceGetBox(node->trace, &traceBox);
    BoxUnion(box, &traceBox, box);
  });
  return 0;
}

int32_t TraceGroupGetBox(const TRACEGROUP_t* groups, BOX_t* box) {
  if (!groups) ERR_RETURN(ERR_NULL_OBJECT);
  if (!box) ERR_RETURN(ERR_BAD_ARGUMENT);
  BoxInitEmpty(box);
  TraceListForEach(groups, [&](const TRACEGROUP_t* group) {
    BOX_t listBox{};
    if (TraceListGetBox(group->traces, &listBox) == 0) BoxUnion(box, &listBox, box);
  });
  return 0;
}

// ---- Planarity and plane frames ----------------------------------------------

int32_t TraceIsPlanar(double tolerance, const TRACE_t* trace, int32_t* flag, POINT3_t* normal) {
  if (!trace || !flag || !normal) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (RingCount(trace) < 2) ERR_RETURN(ERR_DEGENERATE);
  const RINGNODE_t* const first = trace->first;
  const POINT3_t origin = At(TraceNodeVertex(first));
  // s: the first vertex away from the first one, u the direction to it.
  const RINGNODE_t* sNode = BsListNext(first);
  while (sNode != first && MathDistance(At(TraceNodeVertex(sNode)), origin) <= kPlanarStep) {
    sNode = BsListNext(sNode);
  }
  if (sNode == first) ERR_RETURN(ERR_DEGENERATE);
  const POINT3_t s = At(TraceNodeVertex(sNode));
  const POINT3_t u = MathScale(MathSub(s, origin), 1.0 / MathDistance(s, origin));
  // The turn direction towards w as seen from s, or false when w is too near.
  auto turnTowards = [&](const TRACEVERTEX_t& w, POINT3_t* turn) {
    const POINT3_t toW = MathSub(At(&w), s);
    const double length = MathLength(toW);
    if (!(length > kPlanarStep)) return false;
    *turn = MathCross(u, MathScale(toW, 1.0 / length));
    return true;
  };
  bool found = false;
  POINT3_t planeNormal{};
  for (const RINGNODE_t* node = BsListNext(sNode); node != first && !found; node = BsListNext(node)) {
    POINT3_t n{};
    if (!turnTowards(*TraceNodeVertex(node), &n)) continue;
    const double length = MathLength(n);
    if (length >= kPlanarStep) {
      planeNormal = MathScale(n, 1.0 / length);
      found = true;
    }
  }
  if (!found) ERR_RETURN(ERR_COLLINEAR);
  bool planar = true;
  TraceForEachVertex(trace, [&](const TRACEVERTEX_t& w) {
    POINT3_t m{};
    if (!planar || !turnTowards(w, &m)) return;
    const double length = MathLength(m);
    if (length > kFrameTolerance &&
        std::fabs(1.0 - std::fabs(MathDot(MathScale(m, 1.0 / length), planeNormal))) > tolerance) {
      planar = false;
    }
  });
  *flag = planar ? 1 : 0;
  if (planar) *normal = planeNormal;
  return 0;
}

void TraceListGetFrame(const TRACELISTNODE_t* list, FRAME_t* frame) {
  if (!frame) return;
  *frame = {{0.0, 0.0, 0.0}, {1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}};
  bool visited = false, found = false;
  POINT3_t origin{}, startTangent{}, normal{};
  TraceListForEach(list, [&](const TRACELISTNODE_t* node) {
    const TRACE_t* trace = node->trace;
    if (found || TraceIsDegenerate(trace)) return;
    if (!visited) {
      if (TraceGetEnds(0, trace, &origin, &startTangent) < 0) return;
      visited = true;
    }
    int32_t planar = 0;
    POINT3_t planeNormal{};
    if (TraceIsPlanar(kFrameTolerance, trace, &planar, &planeNormal) == 0 && planar) {
      normal = planeNormal;
      found = true;
      return;
    }
    POINT3_t middle{}, middleTangent{};
    if (TraceGetEnds(2, trace, &middle, &middleTangent) < 0) return;
    const POINT3_t n = MathCross(middleTangent, startTangent);
    const double length = MathLength(n);
    if (length > kFrameTolerance) {
      normal = MathScale(n, 1.0 / length);
      found = true;
    }
  });
  if (!found) return;
  if (std::fabs(normal.x + 1.0) <= kFrameTolerance || std::fabs(normal.y + 1.0) <= kFrameTolerance ||
      std::fabs(normal.z + 1.0) <= kFrameTolerance) {
    normal = MathScale(normal, -1.0);
  }
  FRAME_t made{};
  if (FrameAlong(origin, normal, &made) == 0) *frame = made;
}

int32_t TraceToLocalFrame(TRACE_t* trace, const POINT3_t* normal, FRAME_t* frame) {
  if (!trace || !normal || !frame) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (MathLength(*normal) <= MATH_SHORTEST) ERR_RETURN(ERR_DEGENERATE);
  ERR_PASS(TraceGetEnds(0, trace, &frame->origin, nullptr));
  ERR_PASS(FrameAlong(frame->origin, *normal, frame));
  TraceTransform(0, frame, trace);
  return 0;
}

int32_t TraceListToLocalFrame(TRACELISTNODE_t* list, const POINT3_t* normal, FRAME_t* frame) {
  if (!list || !list->trace || !normal || !frame) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (MathLength(*normal) <= MATH_SHORTEST) ERR_RETURN(ERR_DEGENERATE);
  ERR_PASS(TraceGetEnds(0, list->trace, &frame->origin, nullptr));
  ERR_PASS(FrameAlong(frame->origin, *normal, frame));
  TraceListTransform(0, frame, list);
  return 0;
}

// ---- Ends and the middle between two nodes ---------------------------------

int32_t TraceGetEnds(int32_t mode, const TRACE_t* trace, POINT3_t* point, POINT3_t* tangent) {
  if (!trace || !point) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (trace->first == nullptr) ERR_RETURN(ERR_MISSING_RECORD);
  POINT3_t foundPoint{}, foundTangent{};
  TRACESEG_t seg{};
  // Only a tangent asked for is searched for, so an end point costs O(1).
  if (mode == 0) {
    foundPoint = At(FirstVertex(trace));
    if (tangent && TraceFirstSegmentLonger(EPS_ZERO, trace, &seg) == 0) foundTangent = SegmentTangent(seg, 0.0);
  } else if (mode == 1) {
    foundPoint = At(LastVertex(trace));
    // From the last node rather than a null cursor: the backward walk from
    // null would count every segment to number the last one.
    RINGNODE_t* cursor = BsListPrev(trace->first);
    if (tangent && TracePrevSegmentLonger(EPS_ZERO, trace, &cursor, &seg) == 0) foundTangent = SegmentTangent(seg, 1.0);
  } else if (mode == 2) {
    const POINT3_t start = At(FirstVertex(trace)), end = At(LastVertex(trace));
    ERR_PASS(TraceGetMidPointBetween(trace, trace->first, &start, BsListPrev(trace->first), &end, nullptr, &foundPoint,
                                     &foundTangent));
  }
  *point = foundPoint;
  if (tangent) *tangent = foundTangent;
  return 0;
}

int32_t TraceGetMidPointBetween(const TRACE_t* trace, RINGNODE_t* startNode, const POINT3_t* startPoint,
                                RINGNODE_t* endNode, const POINT3_t* endPoint, RINGNODE_t** node, POINT3_t* point,
                                POINT3_t* tangent) {
  if (!trace) ERR_RETURN(ERR_NULL_OBJECT);
  if (!startPoint || !point) ERR_RETURN(ERR_BAD_ARGUMENT);
  // One walk keeps the segments and their lengths: the search for the half
  // reads them back instead of walking and measuring the first half again.
  struct Measured {
    TRACESEG_t seg;
    double length;
  };
  std::vector<Measured> segments;
  double total = 0.0;
  WalkBetween(trace, startNode, endNode, [&](const TRACESEG_t& seg, bool) {
    segments.push_back({seg, SegmentLength(seg)});
    total += segments.back().length;
    return false;
  });
  if (total == 0.0) {
    *point = *startPoint;
    if (tangent) *tangent = {0.0, 0.0, 0.0};
    if (node) *node = startNode;
    return 0;
  }
  const double half = total / 2.0;
  double walked = 0.0;
  for (size_t i = 0; i < segments.size(); ++i) {
    const TRACESEG_t& seg = segments[i].seg;
    const double length = segments[i].length;
    const bool isLast = i + 1 == segments.size();
    // Rounding may leave the half a hair beyond the last segment: its end answers.
    if (half > walked + length && !isLast) {
      walked += length;
      continue;
    }
    POINT3_t found{}, direction{};
    if (seg.kind == TRACESEG_POINT) {
      found = At(seg.vtx0);
    } else {
      const double t = length > 0.0 ? std::fmin((half - walked) / length, 1.0) : 1.0;
      PointOnSegment(seg, t, &found, &direction);
    }
    *point = found;
    if (tangent) *tangent = direction;
    if (node) *node = seg.startNode;
    return 0;
  }
  return 0;
}

// ---- Classification ----------------------------------------------------------

int32_t TraceHasArcs(const TRACE_t* trace) { return TraceArcSegmentCount(trace) > 0 ? 1 : 0; }

int32_t TraceIsClosed(const TRACE_t* trace) {
  const TRACEVERTEX_t* first = FirstVertex(trace);
  if (first == nullptr) return 0;
  return MathDistance(At(first), At(LastVertex(trace))) <= EPS_ZERO ? 1 : 0;
}

int32_t TraceIsClosedXY(const TRACE_t* trace) { return ClosedInPlane(trace, 0, 1) ? 1 : 0; }

int32_t TraceClose(TRACE_t* trace) {
  if (!trace) ERR_RETURN(ERR_BAD_ARGUMENT);
  const TRACEVERTEX_t* first = FirstVertex(trace);
  if (first == nullptr) return 0;
  if (MathDistance(At(first), At(LastVertex(trace))) > EPS_ZERO) {
    const TRACEVERTEX_t copy = *first;
    ERR_PASS(RingAppend(trace, &copy));
  }
  return 0;
}

int32_t TraceIsSingleArc(const TRACE_t* trace) {
  TRACESEG_t seg{};
  RINGNODE_t* cursor = nullptr;
  return TraceSegmentCount(trace) == 1 && TraceNextSegment(trace, &cursor, &seg) && seg.kind == TRACESEG_ARC ? 1 : 0;
}

int32_t TraceIsCircle(const TRACE_t* trace) {
  TRACESEG_t seg{};
  RINGNODE_t* cursor = nullptr;
  return TraceSegmentCount(trace) == 1 && TraceNextSegment(trace, &cursor, &seg) && seg.kind == TRACESEG_CIRCLE ? 1 : 0;
}

int32_t TraceGetSingleArc(const TRACE_t* trace, int32_t* isArc, POINT3_t* centre, double* radius) {
  if (!trace || !isArc || !centre || !radius) ERR_RETURN(ERR_BAD_ARGUMENT);
  *isArc = 0;
  if (!TraceIsSingleArc(trace) || TraceIsClosed(trace)) return 0;
  TRACESEG_t seg{};
  RINGNODE_t* cursor = nullptr;
  TraceNextSegment(trace, &cursor, &seg);
  const POINT3_t p0 = At(seg.vtx0), p1 = At(seg.vtx1), p2 = At(seg.vtx2);
  CVARC_t arc{};
  ERR_PASS(CvArcFromThreePoints(&p0, &p1, &p2, &arc));
  *centre = arc.centre;
  *radius = arc.radius;
  *isArc = 1;
  return 0;
}

int32_t TraceGetCircle(const TRACE_t* trace, double* radius, POINT3_t* centre, int32_t* isCircle) {
  if (!trace || !radius || !centre || !isCircle) ERR_RETURN(ERR_BAD_ARGUMENT);
  *isCircle = 0;
  if (!TraceIsCircle(trace)) return 0;
  POINT3_t found{};
  ERR_PASS(TracePlanarCentroid(trace, &found));
  *centre = found;
  *radius = MathDistance(At(FirstVertex(trace)), found);
  *isCircle = 1;
  return 0;
}

int32_t TraceIsStraight(const TRACE_t* trace, double tolerance, POINT3_t* first, POINT3_t* last) {
  if (!trace) return 0;
  POINT3_t reference{};
  bool straight = true;
  ForEachSegment(trace, [&](const TRACESEG_t& seg) -> int32_t {
    if (seg.kind != TRACESEG_LINE) {
      // An arc or circle is not straight; a lone vertex gives no direction.
      if (IsCurved(seg)) straight = false;
      return straight ? 0 : -1;
    }
    POINT3_t d = MathSub(At(seg.vtx1), At(seg.vtx0));
    if (MathNormalize(&d) < 0) return 0;
    if (seg.startNode == trace->first) {
      reference = d;
      if (first) *first = At(seg.vtx0);
    } else if (std::fabs(MathDot(d, reference) - 1.0) > tolerance) {
      straight = false;
      return -1;
    }
    if (last) *last = At(seg.vtx1);
    return 0;
  });
  const bool referenceSet = reference.x != 0.0 || reference.y != 0.0 || reference.z != 0.0;
  return straight && referenceSet ? 1 : 0;
}

int32_t TraceIsDegenerate(const TRACE_t* trace) {
  if (trace == nullptr || trace->first == nullptr || BsListNext(trace->first) == trace->first) return 1;
  // The sum of the lengths, stopped once it is past zero's tolerance: no
  // later length below zero can bring it back while none has been met (a
  // trace is mostly decided by its first segment; BM_TraceFacingPasses in
  // bench/tracefacing_bench.cpp). A NaN sum is never past it, as before.
  double length = 0.0;
  bool negativeMet = false;
  TRACESEG_t seg{};
  RINGNODE_t* cursor = nullptr;
  while (TraceNextSegmentLinesInPlace(trace, &cursor, &seg)) {
    const double segmentLength = SegmentLength(seg);
    negativeMet = negativeMet || segmentLength < 0.0;
    length += segmentLength;
    if (!negativeMet && length > MATH_ZERO) return 0;
  }
  return MathEqual(length, 0.0) ? 1 : 0;
}
