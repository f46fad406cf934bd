#include "tracerestart.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "box.h"
#include "cvarc.h"
#include "error.h"
#include "pln.h"
#include "tolerance.h"
#include "tracealong.h"
#include "tracebuild.h"
#include "tracecross.h"
#include "tracecut.h"
#include "tracemeasure.h"
#include "traceseg.h"
#include "vec3.h"

namespace {

// Half length of the cutting line at a reference end; longer for traces
// reaching farther from the end.
constexpr double kCutterHalfLength = 100000.0;

bool IsCurved(const TRACESEG_t& seg) { return seg.kind == TRACESEG_ARC || seg.kind == TRACESEG_CIRCLE; }
POINT3_t At(const TRACEVERTEX_t* vertex) { return TraceVertexPoint(vertex); }
POINT3_t PositionPoint(const TRACEPOS_t& position) { return {position.x, position.y, position.z}; }
RINGNODE_t* LastNode(const TRACE_t* trace) { return BsListPrev(trace->first); }

bool IsFinite(const TRACEPOS_t& position) {
  return std::isfinite(position.x) && std::isfinite(position.y) && std::isfinite(position.z) &&
         std::isfinite(position.t);
}

// *seg = the segment of the trace that starts at node; false when none does.
bool FindSegment(const TRACE_t* trace, const RINGNODE_t* node, TRACESEG_t* seg) {
  RINGNODE_t* cursor = nullptr;
  while (TraceNextSegment(trace, &cursor, seg)) {
    if (seg->startNode == node) return true;
  }
  return false;
}

// FindSegment for a node known to be the trace's own (a closest point's):
// a segment boundary is looked up where it is, without the walk from the
// first vertex (the restarts near a point walked every loop of
// BM_PocketPattern/1 so, path2axis_pattern_bench).
bool FindOwnSegment(const TRACE_t* trace, RINGNODE_t* node, TRACESEG_t* seg) {
  return TraceSegmentAtBoundary(trace, node, seg) != 0 || FindSegment(trace, node, seg);
}

// A record that is zero but for its position and flags.
TRACEVERTEX_t Bare(const POINT3_t& point, int32_t flags) {
  TRACEVERTEX_t vertex{};
  TraceVertexSetPoint(&vertex, point);
  vertex.flags = flags;
  return vertex;
}

int32_t Append(TRACE_t* trace, const TRACEVERTEX_t& vertex) {
  ERR_PASS(RingAppend(trace, &vertex));
  return 0;
}

// A copy of the record at node moved to the segment's point at t, flagged
// as an arc interior.
int32_t AppendInterior(const TRACESEG_t& seg, double t, const RINGNODE_t* node, TRACE_t* piece) {
  POINT3_t point{};
  ERR_PASS(TraceSegPointAt(&seg, t, &point, nullptr));
  ERR_PASS(Append(piece, TraceVertexCopyAt(*TraceNodeVertex(node), point, TRACEVTX_ARC_INTERIOR, 0)));
  return 0;
}

// ---- Extraction --------------------------------------------------------------------

// The vertices of the walk from u forward to w into piece.
int32_t ExtractForward(const TRACEPOS_t& u, const TRACESEG_t& uSeg, const TRACEPOS_t& w, const TRACESEG_t& wSeg,
                       TRACE_t* piece) {
  ERR_PASS(Append(piece, TraceVertexCopyAt(*TraceNodeVertex(u.node), PositionPoint(u), 0, TRACEVTX_SPLIT)));
  if (u.node == w.node) {
    if (IsCurved(uSeg)) {
      // A position at the very start of its arc ends the walk at the arc's
      // end (a full circle ends where it starts).
      const double t = std::fabs(w.t) <= EPS_LENGTH_POINT ? 0.5 * (u.t + 1.0) : 0.5 * (u.t + w.t);
      ERR_PASS(AppendInterior(uSeg, t, u.node, piece));
    }
  } else {
    if (IsCurved(uSeg)) ERR_PASS(AppendInterior(uSeg, 0.5 * (u.t + 1.0), u.node, piece));
    // Following the ring passes from the last vertex on to the first.
    for (RINGNODE_t* node = uSeg.endNode;; node = BsListNext(node)) {
      ERR_PASS(Append(piece, *TraceNodeVertex(node)));
      if (node == w.node) break;
    }
    if (IsCurved(wSeg)) ERR_PASS(AppendInterior(wSeg, 0.5 * w.t, w.node, piece));
  }
  ERR_PASS(Append(piece, TraceVertexCopyAt(*TraceNodeVertex(w.node), PositionPoint(w), 0, TRACEVTX_SPLIT)));
  return 0;
}

// ---- Reference ends ----------------------------------------------------------------

// Half length of the cutter: 100000, or twice the farthest corner of the
// trace's box from the reference end when that is farther.
double CutterHalfLength(const TRACE_t* trace, const POINT3_t& end) {
  BOX_t box{};
  TraceGetBox(trace, &box);
  if (!BoxIsSet(&box)) return kCutterHalfLength;
  const double dx = std::max(std::fabs(box.minX - end.x), std::fabs(box.maxX - end.x));
  const double dy = std::max(std::fabs(box.minY - end.y), std::fabs(box.maxY - end.y));
  return std::max(kCutterHalfLength, 2.0 * std::hypot(dx, dy));
}

// The cutting line at the reference's start or end and the point and the
// tangent pointing into the reference there.
int32_t MakeCutter(int32_t end, const TRACE_t* trace, const TRACE_t* reference, POINT3_t* point, POINT3_t* tangent,
                   TRACE_t** cutter) {
  ERR_PASS(TraceGetEnds(end == 0 ? 0 : 1, reference, point, tangent));
  if (end != 0) *tangent = MathScale(*tangent, -1.0);
  POINT3_t across{tangent->y, -tangent->x, 0.0};
  const int32_t status = MathNormalize(&across);
  if (status < 0) ERR_RETURN(status);
  const double half = CutterHalfLength(trace, *point);
  const POINT3_t from = Vec3AddScaled(*point, half, across);
  const POINT3_t to = Vec3AddScaled(*point, -half, across);
  ERR_PASS(TraceCreateLine(&from, &to, cutter));
  return 0;
}

// Which of two pieces lies on the reference's side of the plane through
// point with normal tangent: 0 the first, 1 the second, -1 undecided.
int32_t KeptPiece(const TRACE_t* first, const POINT3_t& point, const POINT3_t& tangent) {
  POINT3_t start{}, end{};
  // A piece without vertices keeps the start at the origin: undecided below.
  (void)TraceGetEnds(0, first, &start, nullptr);
  int32_t side = PlnSide(&start, &point, &tangent);
  if (side == 0) {
    (void)TraceGetEnds(1, first, &end, nullptr);
    side = PlnSide(&end, &point, &tangent);
  }
  if (side == 0) return -1;
  return side == 1 ? 0 : 1;
}

// Cuts at the single crossing gathered in hits.
int32_t CutAtOneCrossing(const ARRAY_t* crossings, const TRACEHIT_t& hit, TRACE_t* trace, const POINT3_t& point,
                         const POINT3_t& tangent, TRACE_t** kept, TRACELISTNODE_t** rest) {
  TRACELISTNODE_t* pieces = nullptr;
  ERR_PASS(TraceSplitAtCrossings(crossings, trace, &pieces));
  const int32_t count = TraceListCount(pieces);
  int32_t status = 0;
  if (count == 1 && std::fabs(hit.t) <= EPS_ZERO) {
    status = TraceCopy(trace, kept);
  } else if (count == 2) {
    const int32_t which = KeptPiece(pieces->trace, point, tangent);
    if (which < 0) {
      status = ERR_FAILED;
      ErrorReport(status, __FILE__, __LINE__);
    } else {
      TRACELISTNODE_t* keptNode = which == 0 ? pieces : BsListNext(pieces);
      BsListRemove(keptNode, &pieces);
      *kept = keptNode->trace;
      keptNode->trace = nullptr;
      TraceListFree(&keptNode);
      *rest = pieces;
      pieces = nullptr;
    }
  } else {
    status = ERR_FAILED;
    ErrorReport(status, __FILE__, __LINE__);
  }
  TraceListFree(&pieces);
  ERR_PASS(status);
  return 0;
}

// ---- Restarting ----------------------------------------------------------------------

// Makes sure the next count insertions into the trace take spare nodes and
// cannot fail. 0; -7 (the trace's vertices unchanged).
int32_t ReserveSpares(TRACE_t* trace, int32_t count) {
  const TRACEVERTEX_t blank{};
  int32_t appended = 0, status = 0;
  for (; appended < count && status == 0; ++appended) status = RingAppend(trace, &blank);
  if (status < 0) --appended;
  // The nodes are the ring's own: recycled where they are, not looked for
  // from the first (a walk of every loop restarted, path2axis_pattern_bench).
  for (int32_t i = 0; i < appended; ++i) RingRecycleNode(LastNode(trace), trace);
  ERR_PASS(status);
  return 0;
}

// Inserts the records after node in order; the spares are reserved, so no
// insertion allocates or fails.
void InsertAfter(TRACE_t* trace, RINGNODE_t* node, const TRACEVERTEX_t* records, int32_t count) {
  for (int32_t i = count - 1; i >= 0; --i) (void)RingInsertAfter(node, trace, &records[i]);
}

// Line: the point twice after the node, the second copy becoming the start.
// The copies are no arc interiors, whatever the node (a circle's end) is.
int32_t RestartOnLine(const TRACEPOS_t& position, TRACE_t* trace) {
  ERR_PASS(ReserveSpares(trace, 2));
  const TRACEVERTEX_t copy =
      TraceVertexCopyAt(*TraceNodeVertex(position.node), PositionPoint(position), 0, TRACEVTX_ARC_INTERIOR);
  const TRACEVERTEX_t records[2] = {copy, copy};
  InsertAfter(trace, position.node, records, 2);
  trace->first = BsListNext(BsListNext(position.node));
  return 0;
}

// Arc, or circle within a longer trace: its interior vertices give way to two
// arcs meeting at the point, the trace starting with the second.
int32_t RestartOnCurve(const TRACEPOS_t& position, const TRACESEG_t& seg, TRACE_t* trace) {
  POINT3_t before{}, after{};
  ERR_PASS(TraceSegPointAt(&seg, 0.5 * position.t, &before, nullptr));
  ERR_PASS(TraceSegPointAt(&seg, 0.5 * (position.t + 1.0), &after, nullptr));
  ERR_PASS(ReserveSpares(trace, 4));
  const TRACEVERTEX_t& start = *TraceNodeVertex(position.node);
  const TRACEVERTEX_t atPoint = TraceVertexCopyAt(start, PositionPoint(position), 0, TRACEVTX_ARC_INTERIOR);
  const TRACEVERTEX_t records[4] = {Bare(before, TRACEVTX_ARC_INTERIOR), atPoint, atPoint,
                                    Bare(after, start.flags | TRACEVTX_ARC_INTERIOR)};
  const int32_t interiors = seg.kind == TRACESEG_CIRCLE ? 2 : 1;
  for (int32_t i = 0; i < interiors; ++i) RingRecycleNode(BsListNext(position.node), trace);
  InsertAfter(trace, position.node, records, 4);
  trace->first = BsListNext(BsListNext(BsListNext(position.node)));
  return 0;
}

// A trace that is one circle: rebuilt in place from the point, with interior
// vertices half and three quarters of a turn on in its sense of travel.
int32_t RestartCircle(const TRACEPOS_t& position, const TRACESEG_t& seg, TRACE_t* trace) {
  const POINT3_t p0 = At(seg.vtx0), p1 = At(seg.vtx1), p2 = At(seg.vtx2);
  CVARC_t circle{};
  FRAME_t frame{};
  ERR_PASS(CvCircleFromThreePoints3D(&p0, &p1, &p2, &circle, &frame));
  // The record turns counter-clockwise about its frame's Z axis.
  const POINT3_t centre = Vec3FramePointToWorld(frame, circle.centre);
  const POINT3_t point = PositionPoint(position);
  POINT3_t u = MathSub(point, centre);
  const int32_t status = MathNormalize(&u);
  if (status < 0) ERR_RETURN(status);
  const POINT3_t v = MathCross(frame.zAxis, u);
  const TRACEVERTEX_t atPoint = TraceVertexCopyAt(*seg.vtx0, point, 0, TRACEVTX_ARC_INTERIOR);
  const TRACEVERTEX_t records[4] = {atPoint, Bare(Vec3AddScaled(centre, -circle.radius, u), TRACEVTX_ARC_INTERIOR),
                                    Bare(Vec3AddScaled(centre, -circle.radius, v), TRACEVTX_ARC_INTERIOR), atPoint};
  RINGNODE_t* node = trace->first;
  for (const TRACEVERTEX_t& record : records) {
    RingSetNodeData(node, trace, &record);
    node = BsListNext(node);
  }
  return 0;
}

// ---- Smoothing -------------------------------------------------------------------------

int32_t SmoothCopy(const TRACE_t* trace, TRACE_t** result) {
  TRACE_t* copy = nullptr;
  ERR_PASS(TraceCopy(trace, &copy));
  if (RingCount(trace) < 4) {
    *result = copy;
    return 0;
  }
  const RINGNODE_t* source = trace->first;
  RINGNODE_t* target = BsListNext(copy->first);
  for (; target != copy->first; target = BsListNext(target)) {
    const RINGNODE_t* next = BsListNext(source);
    TraceVertexSetPoint(TraceNodeVertex(target), Vec3Midpoint(At(TraceNodeVertex(source)), At(TraceNodeVertex(next))));
    source = next;
  }
  const int32_t status = RingAppend(copy, TraceNodeVertex(LastNode(trace)));
  if (status < 0) {
    RingFree(&copy);
    ERR_RETURN(status);
  }
  *result = copy;
  return 0;
}

}  // namespace

// ---- Parts of a trace --------------------------------------------------------

int32_t TraceExtractBetween(int32_t mode, const TRACE_t* trace, const TRACEPOS_t* a, const TRACEPOS_t* b,
                            TRACE_t** result) {
  if (!result) ERR_RETURN(ERR_BAD_ARGUMENT);
  *result = nullptr;
  if (!trace || !a || !b) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Mode 1 walks a to b; otherwise b to a, reversed at the end.
  const TRACEPOS_t& u = mode == 1 ? *a : *b;
  const TRACEPOS_t& w = mode == 1 ? *b : *a;
  TRACESEG_t uSeg{}, wSeg{};
  if (!IsFinite(u) || !IsFinite(w) || !FindSegment(trace, u.node, &uSeg) || !FindSegment(trace, w.node, &wSeg)) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  TRACE_t* piece = nullptr;
  ERR_PASS(RingCreate(sizeof(TRACEVERTEX_t), &piece));
  const int32_t status = ExtractForward(u, uSeg, w, wSeg, piece);
  if (status < 0) {
    RingFree(&piece);
    ERR_RETURN(status);
  }
  if (mode != 1) RingReverse(piece);
  *result = piece;
  return 0;
}

int32_t TraceLengthBetween(const TRACE_t* trace, const TRACEPOS_t* a, const TRACEPOS_t* b, double* length) {
  if (!trace || !length) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACE_t* piece = nullptr;
  ERR_PASS(TraceExtractBetween(1, trace, a, b, &piece));
  const int32_t status = TraceLength(piece, length);
  RingFree(&piece);
  ERR_PASS(status);
  return 0;
}

int32_t TraceCutAtReferenceEnd(int32_t end, TRACE_t* trace, const TRACE_t* reference, TRACE_t** kept,
                               TRACELISTNODE_t** rest) {
  if (!trace || !reference || !kept || !rest) ERR_RETURN(ERR_BAD_ARGUMENT);
  *kept = nullptr;
  *rest = nullptr;
  POINT3_t point{}, tangent{};
  TRACE_t* cutter = nullptr;
  ERR_PASS(MakeCutter(end, trace, reference, &point, &tangent, &cutter));
  ARRAY_t* crossings = nullptr;
  ARRAY_t* hits = nullptr;
  int32_t status = ArrayCreate(sizeof(TRACECROSS_t), 10, 10, &crossings);
  if (status == 0) status = ArrayCreate(sizeof(TRACEHIT_t), 10, 10, &hits);
  if (status == 0) status = TraceCollectCrossings(cutter, trace, crossings);
  // A crossing through a vertex of the trace is one crossing, found twice.
  if (status == 0) status = TraceCrossGatherHits(crossings, trace, hits);
  if (status == 0) {
    if (hits->count == 0) {
      status = TraceCopy(trace, kept);
    } else if (hits->count == 1) {
      const TRACEHIT_t hit = *static_cast<const TRACEHIT_t*>(hits->data);
      status = CutAtOneCrossing(crossings, hit, trace, point, tangent, kept, rest);
    } else {
      status = ERR_FAILED;
      ErrorReport(status, __FILE__, __LINE__);
    }
  }
  ArrayFree(hits);
  ArrayFree(crossings);
  RingFree(&cutter);
  ERR_PASS(status);
  return 0;
}

int32_t TraceCutToReference(TRACE_t* trace, const TRACE_t* reference, TRACE_t** kept, TRACELISTNODE_t** rest) {
  if (!trace || !reference || !kept || !rest) ERR_RETURN(ERR_BAD_ARGUMENT);
  *kept = nullptr;
  *rest = nullptr;
  TRACE_t* alongStart = nullptr;
  TRACELISTNODE_t* offStart = nullptr;
  ERR_PASS(TraceCutAtReferenceEnd(0, trace, reference, &alongStart, &offStart));
  TRACE_t* along = nullptr;
  TRACELISTNODE_t* offEnd = nullptr;
  const int32_t status = TraceCutAtReferenceEnd(1, alongStart, reference, &along, &offEnd);
  RingFree(&alongStart);
  if (status < 0) {
    TraceListFree(&offStart);
    ERR_RETURN(status);
  }
  BsListConcat(offStart, &offEnd);
  *kept = along;
  *rest = offEnd;
  return 0;
}

int32_t TraceTrimEnds(int32_t mode, double distance, TRACE_t** trace, int32_t* trimmed) {
  if (trimmed) *trimmed = 0;
  if (!trace || !*trace) return 0;
  if (!std::isfinite(distance) || distance < 0.0) ERR_RETURN(ERR_BAD_ARGUMENT);
  const TRACE_t* source = *trace;
  double length = 0.0;
  ERR_PASS(TraceLength(source, &length));
  if (distance >= length || (mode == 2 && 2.0 * distance >= length)) return 0;
  RINGNODE_t* startNode = source->first;
  TRACEVERTEX_t startPoint = *TraceNodeVertex(startNode);
  if (mode == 0 || mode == 2) {
    RINGNODE_t* node = nullptr;
    const int32_t walked = TraceStepForward(source, distance, &node, &startPoint);
    if (walked < 0) ERR_RETURN(walked);
    if (walked == 0) return 0;
    startNode = node;
  }
  RINGNODE_t* const last = LastNode(source);
  RINGNODE_t* endNode = last;
  TRACEVERTEX_t endPoint = *TraceNodeVertex(endNode);
  if (mode == 1 || mode == 2) {
    RINGNODE_t* node = nullptr;
    const int32_t walked = TraceStepBackward(source, distance, &node, &endPoint);
    if (walked < 0) ERR_RETURN(walked);
    if (walked == 0) return 0;
    endNode = node;
  }
  TRACE_t* made = nullptr;
  ERR_PASS(RingCreate(sizeof(TRACEVERTEX_t), &made));
  int32_t status = Append(made, Bare(At(&startPoint), 0));
  if (startNode != last) {
    for (RINGNODE_t* node = BsListNext(startNode); status == 0 && node != endNode; node = BsListNext(node)) {
      status = Append(made, *TraceNodeVertex(node));
      if (node == last) break;
    }
  }
  if (status == 0) status = Append(made, Bare(At(&endPoint), 0));
  if (status < 0) {
    RingFree(&made);
    ERR_RETURN(status);
  }
  RingFree(trace);
  *trace = made;
  if (trimmed) *trimmed = 1;
  return 0;
}

// ---- Restarting closed traces ------------------------------------------------

namespace {

// TraceSetStartAt, the segment at the position's node found by
// find(node, seg).
template <class Find>
int32_t SetStartAt(const TRACEPOS_t* position, TRACE_t* trace, Find find) {
  if (!TraceIsClosedXY(trace)) return 0;
  if (position->node == trace->first && std::fabs(position->t) <= EPS_ZERO) return 0;
  TRACESEG_t seg{};
  if (!IsFinite(*position) || !find(position->node, &seg)) ERR_RETURN(ERR_BAD_ARGUMENT);
  // A position at either end of an arc or circle is the vertex there:
  // cutting the curve at it would leave an arc of zero length.
  const bool curved = seg.kind == TRACESEG_ARC || seg.kind == TRACESEG_CIRCLE;
  if (curved && std::fabs(position->t - 1.0) <= EPS_ZERO && seg.endNode == LastNode(trace)) return 0;
  if (curved && (std::fabs(position->t) <= EPS_ZERO || std::fabs(position->t - 1.0) <= EPS_ZERO)) {
    RINGNODE_t* const node = std::fabs(position->t) <= EPS_ZERO ? seg.startNode : seg.endNode;
    const POINT3_t vertex = TraceVertexPoint(TraceNodeVertex(node));
    ERR_PASS(RestartOnLine({trace, node, vertex.x, vertex.y, vertex.z, 0.0}, trace));
    return 0;
  }
  switch (seg.kind) {
    case TRACESEG_LINE: ERR_PASS(RestartOnLine(*position, trace)); return 0;
    case TRACESEG_ARC: ERR_PASS(RestartOnCurve(*position, seg, trace)); return 0;
    case TRACESEG_CIRCLE:
      // Only a trace that is this circle alone can be rebuilt from the point.
      if (seg.startNode == trace->first && seg.endNode == LastNode(trace)) {
        ERR_PASS(RestartCircle(*position, seg, trace));
      } else {
        ERR_PASS(RestartOnCurve(*position, seg, trace));
      }
      return 0;
    default: return 0;
  }
}

// TraceSetStartAt at a position on the trace's own node.
int32_t SetStartAtOwn(const TRACEPOS_t* position, TRACE_t* trace) {
  ERR_PASS(SetStartAt(position, trace,
                      [trace](RINGNODE_t* node, TRACESEG_t* seg) { return FindOwnSegment(trace, node, seg); }));
  return 0;
}

}  // namespace

int32_t TraceSetStartAt(const TRACEPOS_t* position, TRACE_t* trace) {
  if (!position || !trace) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(SetStartAt(position, trace,
                      [trace](RINGNODE_t* node, TRACESEG_t* seg) { return FindSegment(trace, node, seg); }));
  return 0;
}

int32_t TraceSetStartNearPoint(int32_t flag3D, const POINT3_t* point, TRACE_t* trace) {
  if (!trace) ERR_RETURN(ERR_NULL_OBJECT);
  if (!point) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACEPOS_t position{trace, nullptr, 0.0, 0.0, 0.0, 0.0};
  POINT3_t nearest{};
  double distance = 1e10;
  if (flag3D) {
    TraceClosestPoint(point, trace, &nearest, &distance, &position.t, nullptr, nullptr, &position.node, nullptr);
  } else {
    TraceClosestPointXY(point, trace, &nearest, &distance, &position.t, nullptr, nullptr, &position.node, nullptr);
  }
  if (position.node == nullptr) return 0;
  position.x = nearest.x;
  position.y = nearest.y;
  position.z = nearest.z;
  ERR_PASS(SetStartAtOwn(&position, trace));
  return 0;
}

int32_t TraceSetStartNearPoint3D(const POINT3_t* point, TRACE_t* trace) {
  if (!point || !trace) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACEPOS_t position{trace, nullptr, 0.0, 0.0, 0.0, 0.0};
  POINT3_t nearest{};
  double distance = 1e10;
  TraceClosestPoint(point, trace, &nearest, &distance, &position.t, nullptr, nullptr, &position.node, nullptr);
  if (position.node == nullptr) return 0;
  position.x = nearest.x;
  position.y = nearest.y;
  position.z = nearest.z;
  position.t = std::fabs(position.t);
  ERR_PASS(SetStartAtOwn(&position, trace));
  return 0;
}

int32_t TraceSetStartNearTrace(int32_t flag3D, const TRACE_t* a, TRACE_t* b) {
  if (!a || !b) ERR_RETURN(ERR_NULL_OBJECT);
  if (!TraceIsClosed(b)) return 0;
  POINT3_t start{};
  ERR_PASS(TraceGetEnds(0, a, &start, nullptr));
  TRACEPOS_t position{b, nullptr, 0.0, 0.0, 0.0, 0.0};
  POINT3_t nearest{};
  double distance = 1e10;
  if (flag3D) {
    TraceClosestPoint(&start, b, &nearest, &distance, &position.t, nullptr, nullptr, &position.node, nullptr);
  } else {
    TraceClosestPointXY(&start, b, &nearest, &distance, &position.t, nullptr, nullptr, &position.node, nullptr);
  }
  TRACESEG_t seg{};
  if (position.node == nullptr || !FindOwnSegment(b, position.node, &seg)) return 0;
  position.x = nearest.x;
  position.y = nearest.y;
  position.z = TraceSegZAt(&seg, position.t);
  ERR_PASS(SetStartAtOwn(&position, b));
  return 0;
}

int32_t TraceSetStartClosestTo(const TRACE_t* a, POINT3_t* point, TRACE_t* b) {
  if (!a || !b) ERR_RETURN(ERR_NULL_OBJECT);
  double distance = DBL_MAX, tA = 0.0, tB = 0.0;
  POINT3_t pointA{}, pointB{};
  TRACEVERTEX_t* verticesA[2] = {nullptr, nullptr};
  TRACEVERTEX_t* verticesB[2] = {nullptr, nullptr};
  RINGNODE_t* nodesA[2] = {nullptr, nullptr};
  RINGNODE_t* nodesB[2] = {nullptr, nullptr};
  TraceMinDistance(a, b, &distance, &tA, &pointA, verticesA, nodesA, &tB, &pointB, verticesB, nodesB);
  TRACESEG_t seg{};
  if (distance == DBL_MAX || !FindSegment(b, nodesB[0], &seg)) return 0;
  // The position on b: its closest-point parameter and b's height there.
  const TRACEPOS_t position{b, nodesB[0], pointB.x, pointB.y, TraceSegZAt(&seg, tB), tB};
  ERR_PASS(TraceSetStartAt(&position, b));
  if (point) *point = pointA;
  return 0;
}

// ---- Smoothing ---------------------------------------------------------------

int32_t TraceSmoothMidpoints(const TRACE_t* trace, TRACE_t** result) {
  if (!result) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (!trace) return 0;
  ERR_PASS(SmoothCopy(trace, result));
  return 0;
}

int32_t TraceSmoothTwice(TRACE_t** trace) {
  if (!trace || !*trace) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (RingCount(*trace) <= 3) return 0;
  TRACE_t* once = nullptr;
  ERR_PASS(SmoothCopy(*trace, &once));
  TRACE_t* twice = nullptr;
  const int32_t status = SmoothCopy(once, &twice);
  RingFree(&once);
  ERR_PASS(status);
  RingFree(trace);
  *trace = twice;
  return 0;
}
