#include "traceoffset.h"

#include <climits>
#include <cmath>

#include "cvarc.h"
#include "error.h"
#include "matrix.h"
#include "tolerance.h"
#include "traceclean.h"
#include "tracejoin.h"
#include "tracemeasure.h"
#include "traceseg.h"
#include "vec3.h"

namespace {

// A piece ends at an inner corner only when the sine of the left turn is above
// this; flatter turns leave the offset segments overlapping within the piece.
constexpr double kPieceEndDot = 0.4;
constexpr double kResultSimplify = 1e-8;

// The offset of one segment at its two ends.
struct SEGOFFSET_t {
  POINT3_t startPoint, endPoint;
  POINT3_t startNormal, endNormal;
  POINT3_t startTangent, endTangent;
};

// What the walk over the segments carries from one segment to the next.
struct OFFSETWALK_t {
  double dist;
  double tol;
  bool merged;
  TRACE_t* piece;                // the piece under construction, owned
  TRACEVERTEX_t templateVertex;  // zeroed but for flags and position
  bool started;                  // a segment has been offset
  POINT3_t firstStart, firstNormal, firstTangent;
  POINT3_t prevEndNormal, prevEndTangent;
  const TRACEVERTEX_t* prevStartVertex;  // start vertex of the last offset segment
};

POINT3_t TangentOfNormal(const POINT3_t& normal) { return {normal.y, -normal.x, 0.0}; }

int32_t OffsetFlags(int32_t sourceFlags) { return (sourceFlags & ~TRACEVTX_ARC_INTERIOR) | TRACEVTX_OFFSET; }

bool HasReturnFlag(const TRACEVERTEX_t* vertex) { return vertex != nullptr && (vertex->flags & TRACEVTX_RETURN) != 0; }

TRACEVERTEX_t* LastVertexOf(const TRACE_t* trace) {
  return trace->first == nullptr ? nullptr : TraceNodeVertex(BsListPrev(trace->first));
}

int32_t AppendOffsetVertex(TRACE_t* trace, const POINT3_t& point, int32_t flags) {
  TRACEVERTEX_t vertex{};
  vertex.flags = flags;
  TraceVertexSetPoint(&vertex, point);
  return RingAppend(trace, &vertex);
}

// Unit normal from an arc's point towards its centre, pointing away from it
// for a clockwise arc: the left of the direction of travel either way.
POINT3_t ArcNormal(const POINT3_t& centre, const POINT3_t& point, bool clockwise) {
  POINT3_t normal = MathSub(centre, point);
  const double length = MathLength(normal);
  if (length > MATH_ZERO) normal = MathScale(normal, 1.0 / length);
  return clockwise ? MathScale(normal, -1.0) : normal;
}

// Number of interior corner vertices for a turn of angle at step angle f; 0
// when the corner is joined by a straight chord.
int32_t CornerVertexCount(double angle, double stepAngle) {
  if (!(stepAngle > 0.0)) return 0;
  const double count = angle / stepAngle + 1.0;
  if (!(count < static_cast<double>(INT_MAX))) return INT_MAX - 1;
  return count >= 2.0 ? static_cast<int32_t>(count) : 0;
}

int32_t OffsetSegment(const OFFSETWALK_t& walk, const TRACESEG_t& seg, SEGOFFSET_t* offset, TRACE_t** arcOffset,
                      bool* offsetMade) {
  *offsetMade = false;
  if (seg.kind == TRACESEG_LINE) {
    *offsetMade = TraceOffsetLineSegment(walk.dist, seg.vtx0, seg.vtx1, &offset->startPoint, &offset->endPoint,
                                         &offset->startNormal, &offset->endNormal, &offset->startTangent,
                                         &offset->endTangent) == 0;
    return 0;
  }
  if (seg.kind != TRACESEG_ARC && seg.kind != TRACESEG_CIRCLE) return 0;
  ERR_PASS(TraceOffsetArcSegment(walk.dist, seg.vtx0, seg.vtx1, seg.vtx2, &offset->startPoint, &offset->endPoint,
                                 &offset->startNormal, &offset->endNormal, &offset->startTangent, &offset->endTangent,
                                 arcOffset));
  if (*arcOffset == nullptr) return 0;
  *offsetMade = true;
  // An arc whose radius is dist shrinks to a point: nothing of it is appended.
  ERR_PASS(TraceRemoveZeroSegments(arcOffset));
  return 0;
}

// A piece takes its vertices one at a time, many at every rounded corner:
// its nodes are made in blocks.
int32_t BeginPiece(OFFSETWALK_t* walk) {
  ERR_PASS(RingCreateInBlocks(sizeof(TRACEVERTEX_t), &walk->piece));
  return 0;
}

// Hands the piece to the list and begins the next one.
int32_t EndPiece(OFFSETWALK_t* walk, TRACELISTNODE_t** list) {
  ERR_PASS(TraceListAppendTrace(walk->piece, list));
  walk->piece = nullptr;
  ERR_PASS(BeginPiece(walk));
  return 0;
}

// The joint between the last offset segment and the one starting at seg.
int32_t JoinAtCorner(OFFSETWALK_t* walk, const TRACESEG_t& seg, const SEGOFFSET_t& offset, TRACELISTNODE_t** list) {
  double dot = 0.0;
  if (TraceOffsetIsInnerCorner(&walk->prevEndNormal, &offset.startTangent, &dot)) {
    if (!walk->merged && dot > kPieceEndDot) ERR_PASS(EndPiece(walk, list));
    return 0;
  }
  int32_t mode = TRACEOFFSET_CORNER_ROUND;
  if (walk->merged) {
    walk->templateVertex.flags = seg.vtx0->flags & ~TRACEVTX_ARC_INTERIOR;
    if (HasReturnFlag(walk->prevStartVertex) != HasReturnFlag(seg.vtx0)) mode = TRACEOFFSET_CORNER_CAP;
  } else {
    walk->templateVertex.flags = OffsetFlags(seg.vtx0->flags);
  }
  ERR_PASS(TraceOffsetCornerArc(mode, seg.vtx0, &walk->prevEndTangent, &walk->prevEndNormal, &offset.startNormal,
                                &offset.startPoint, walk->dist, walk->tol, walk->piece, &walk->templateVertex));
  return 0;
}

int32_t AppendLineOffset(OFFSETWALK_t* walk, const TRACESEG_t& seg, const SEGOFFSET_t& offset) {
  TRACEVERTEX_t* templateVertex = &walk->templateVertex;
  templateVertex->flags = OffsetFlags(seg.vtx0->flags);
  TraceVertexSetPoint(templateVertex, offset.startPoint);
  ERR_PASS(RingAppend(walk->piece, templateVertex));
  if (walk->merged) templateVertex->flags = OffsetFlags(seg.vtx1->flags);
  TraceVertexSetPoint(templateVertex, offset.endPoint);
  ERR_PASS(RingAppend(walk->piece, templateVertex));
  return 0;
}

// Moves the arc's offset into the piece; *arcOffset is consumed.
int32_t AppendArcOffset(OFFSETWALK_t* walk, TRACE_t** arcOffset) {
  if (*arcOffset == nullptr) return 0;
  ERR_PASS(TraceAppend(arcOffset, &walk->piece));
  // Zero-length joints removed from a piece of a lone vertex would free it.
  if (walk->piece == nullptr) ERR_PASS(BeginPiece(walk));
  return 0;
}

int32_t OffsetOneSegment(OFFSETWALK_t* walk, const TRACESEG_t& seg, TRACELISTNODE_t** list) {
  SEGOFFSET_t offset{};
  TRACE_t* arcOffset = nullptr;
  bool offsetMade = false;
  int32_t status = OffsetSegment(*walk, seg, &offset, &arcOffset, &offsetMade);
  if (status == 0 && offsetMade) {
    if (!walk->started) {
      walk->started = true;
      walk->firstStart = offset.startPoint;
      walk->firstNormal = offset.startNormal;
      walk->firstTangent = offset.startTangent;
    } else {
      status = JoinAtCorner(walk, seg, offset, list);
    }
    if (status == 0) {
      status = seg.kind == TRACESEG_LINE ? AppendLineOffset(walk, seg, offset) : AppendArcOffset(walk, &arcOffset);
    }
    walk->prevEndNormal = offset.endNormal;
    walk->prevEndTangent = offset.endTangent;
    walk->prevStartVertex = seg.vtx0;
  }
  RingFree(&arcOffset);
  ERR_PASS(status);
  return 0;
}

// Ends a closed trace's piece on its first start point: the last vertex moves
// there when it lies within tol in XY, else a vertex is appended there.
int32_t SnapPieceEnd(OFFSETWALK_t* walk, int32_t closingFlags) {
  TRACEVERTEX_t* last = LastVertexOf(walk->piece);
  if (last == nullptr) return 0;
  if (Vec3DistanceXY(TraceVertexPoint(last), walk->firstStart) > walk->tol) {
    ERR_PASS(AppendOffsetVertex(walk->piece, walk->firstStart, closingFlags));
  } else {
    TraceVertexSetPoint(last, walk->firstStart);
  }
  return 0;
}

int32_t ClosePiece(OFFSETWALK_t* walk, const TRACE_t* trace, const TRACEVERTEX_t* lastSourceVertex) {
  if (walk->merged) {
    const TRACEVERTEX_t* firstVertex = TraceNodeVertex(trace->first);
    ERR_PASS(TraceOffsetCornerArc(TRACEOFFSET_CORNER_CAP, firstVertex, &walk->prevEndTangent, &walk->prevEndNormal,
                                  &walk->firstNormal, &walk->firstStart, walk->dist, walk->tol, walk->piece,
                                  &walk->templateVertex));
    ERR_PASS(SnapPieceEnd(walk, OffsetFlags(firstVertex->flags)));
    return 0;
  }
  // At an inner closing corner the piece stays open: the overlap is the
  // direct offset's to resolve.
  if (TraceOffsetIsInnerCorner(&walk->prevEndNormal, &walk->firstTangent, nullptr)) return 0;
  ERR_PASS(TraceOffsetCornerArc(TRACEOFFSET_CORNER_ROUND, lastSourceVertex, &walk->prevEndTangent, &walk->prevEndNormal,
                                &walk->firstNormal, &walk->firstStart, walk->dist, walk->tol, walk->piece,
                                &walk->templateVertex));
  ERR_PASS(SnapPieceEnd(walk, OffsetFlags(walk->prevStartVertex->flags)));
  return 0;
}

// The walk shared by both variants; the finished piece stays in walk->piece.
int32_t WalkSegments(OFFSETWALK_t* walk, const TRACE_t* trace, TRACELISTNODE_t** list) {
  const bool closed = TraceIsClosedXY(trace) != 0;
  const TRACEVERTEX_t* lastSourceVertex = LastVertexOf(trace);
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t seg{};
  while (TraceNextSegment(trace, &cursor, &seg)) ERR_PASS(OffsetOneSegment(walk, seg, list));
  if (closed && walk->started) ERR_PASS(ClosePiece(walk, trace, lastSourceVertex));
  return 0;
}

OFFSETWALK_t NewWalk(double dist, double tol, bool merged) {
  OFFSETWALK_t walk{};
  walk.dist = dist;
  walk.tol = tol;
  walk.merged = merged;
  walk.templateVertex.flags = TRACEVTX_OFFSET;
  return walk;
}

}  // namespace

int32_t TraceOffsetIsInnerCorner(const POINT3_t* prevEndNormal, const POINT3_t* nextStartTangent, double* dot) {
  if (prevEndNormal == nullptr || nextStartTangent == nullptr) return 0;
  const double product = MathDot(*prevEndNormal, *nextStartTangent);
  if (dot != nullptr) *dot = product;
  return product > EPS_DOT_ZERO ? 1 : 0;
}

int32_t TraceOffsetLineSegment(double dist, const TRACEVERTEX_t* start, const TRACEVERTEX_t* end, POINT3_t* startPoint,
                               POINT3_t* endPoint, POINT3_t* startNormal, POINT3_t* endNormal, POINT3_t* startTangent,
                               POINT3_t* endTangent) {
  if (start == nullptr || end == nullptr) return 0;
  if (!startPoint || !endPoint || !startNormal || !endNormal || !startTangent || !endTangent) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  POINT3_t tangent{end->x - start->x, end->y - start->y, 0.0};
  const double length = Vec3LengthXY(tangent);
  if (!(length > EPS_LENGTH_SHORTEST)) return ERR_DEGENERATE;  // a skipped segment, not a failure
  tangent = MathScale(tangent, 1.0 / length);
  const POINT3_t normal{-tangent.y, tangent.x, 0.0};
  *startPoint = Vec3AddScaled(TraceVertexPoint(start), dist, normal);
  *endPoint = Vec3AddScaled(TraceVertexPoint(end), dist, normal);
  *startNormal = *endNormal = normal;
  *startTangent = *endTangent = tangent;
  return 0;
}

int32_t TraceOffsetArcSegment(double dist, const TRACEVERTEX_t* vtx0, const TRACEVERTEX_t* vtx1,
                              const TRACEVERTEX_t* vtx2, POINT3_t* startPoint, POINT3_t* endPoint,
                              POINT3_t* startNormal, POINT3_t* endNormal, POINT3_t* startTangent, POINT3_t* endTangent,
                              TRACE_t** arc) {
  if (!vtx0 || !vtx1 || !vtx2 || !startPoint || !endPoint || !startNormal || !endNormal || !startTangent ||
      !endTangent || !arc) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const POINT3_t p0 = TraceVertexPoint(vtx0), p1 = TraceVertexPoint(vtx1), p2 = TraceVertexPoint(vtx2);
  CVARC_t shape{};
  FRAME_t frame{};
  // Collinear or coincident points: the builder reports, the segment is skipped.
  if (CvArcFromThreePoints3D(&p0, &p1, &p2, &shape, &frame) != 0) return 0;
  int32_t clockwise = 0;
  CvArcIsClockwiseXY(&shape, &frame, &clockwise);
  const POINT3_t centre = Vec3FramePointToWorld(frame, shape.centre);
  const POINT3_t n0 = ArcNormal(centre, p0, clockwise != 0);
  const POINT3_t n1 = ArcNormal(centre, p1, clockwise != 0);
  const POINT3_t n2 = ArcNormal(centre, p2, clockwise != 0);
  const POINT3_t o0 = Vec3AddScaled(p0, dist, n0);
  const bool isCircle = (vtx2->flags & TRACEVTX_ARC_INTERIOR) != 0;
  const int32_t flags0 = OffsetFlags(vtx0->flags);

  TRACE_t* offset = nullptr;
  ERR_PASS(RingCreate(sizeof(TRACEVERTEX_t), &offset));
  int32_t status = AppendOffsetVertex(offset, o0, flags0);
  if (status == 0) {
    status =
        AppendOffsetVertex(offset, Vec3AddScaled(p1, dist, n1), vtx1->flags | TRACEVTX_ARC_INTERIOR | TRACEVTX_OFFSET);
  }
  if (status == 0) status = AppendOffsetVertex(offset, Vec3AddScaled(p2, dist, n2), vtx2->flags | TRACEVTX_OFFSET);
  if (status == 0 && isCircle) status = AppendOffsetVertex(offset, o0, flags0);
  if (status < 0) {
    RingFree(&offset);
    ERR_RETURN(status);
  }
  *startPoint = o0;
  *startNormal = n0;
  *endPoint = isCircle ? o0 : Vec3AddScaled(p2, dist, n2);
  *endNormal = isCircle ? n0 : n2;
  *startTangent = TangentOfNormal(*startNormal);
  *endTangent = TangentOfNormal(*endNormal);
  *arc = offset;
  return 0;
}

int32_t TraceOffsetCornerArc(int32_t mode, const TRACEVERTEX_t* corner, const POINT3_t* prevEndTangent,
                             const POINT3_t* prevEndNormal, const POINT3_t* nextStartNormal,
                             const POINT3_t* nextStartPoint, double dist, double tol, TRACE_t* result,
                             TRACEVERTEX_t* templateVertex) {
  if (!corner || !prevEndTangent || !prevEndNormal || !nextStartNormal || !nextStartPoint || !result ||
      !templateVertex) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  double angle = 0.0;
  // Vectors too short to measure give angle 0: treated as parallel.
  (void)MathAngleBetweenVectors(prevEndNormal, nextStartNormal, nullptr, &angle);
  if (angle < EPS_ANGLE_PARALLEL) {
    // The segments meet in line: their offsets meet at the next start.
    TRACEVERTEX_t* last = LastVertexOf(result);
    if (last != nullptr) TraceVertexSetPoint(last, *nextStartPoint);
    return 0;
  }
  if (angle > MATH_PI) return 0;
  double stepAngle = 0.0;
  (void)MathChordAngle(dist, tol, &stepAngle);  // 0 when dist is below tol: a straight chord
  const int32_t count = CornerVertexCount(angle, stepAngle);
  if (count == 0) return 0;

  // Left of the travel a U-turn passes around the front of the corner, which
  // the previous tangent tells when the normals are opposite.
  double turn = MathCross(*prevEndNormal, *nextStartNormal).z;
  if (std::fabs(turn) < EPS_ANGLE_PARALLEL) turn = MathCross(*prevEndNormal, *prevEndTangent).z;
  const POINT3_t axis{0.0, 0.0, turn > 0.0 ? 1.0 : -1.0};
  const double step = angle / (count + 1);
  MATRIX3_t rotation{};
  Mat3RotationCosSin(std::cos(step), std::sin(step), &axis, &rotation);

  templateVertex->flags |= mode == TRACEOFFSET_CORNER_CAP ? TRACEVTX_CAP : TRACEVTX_CORNER;
  const POINT3_t centre = TraceVertexPoint(corner);
  POINT3_t direction = *prevEndNormal;
  for (int32_t i = 0; i < count; ++i) {
    direction = Mat3Apply(rotation, direction);
    TraceVertexSetPoint(templateVertex, Vec3AddScaled(centre, dist, direction));
    ERR_PASS(RingAppend(result, templateVertex));
  }
  return 0;
}

int32_t TraceOffsetSegments(double dist, double tol, const TRACE_t* trace, TRACELISTNODE_t** list) {
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (trace == nullptr) return 0;
  OFFSETWALK_t walk = NewWalk(dist, tol, false);
  ERR_PASS(BeginPiece(&walk));
  int32_t status = WalkSegments(&walk, trace, list);
  if (status == 0) status = TraceListAppendTrace(walk.piece, list);
  if (status < 0) {
    RingFree(&walk.piece);
    ERR_RETURN(status);
  }
  ERR_PASS(TraceListSimplify(kResultSimplify, nullptr, nullptr, list));
  return 0;
}

int32_t TraceOffsetSegmentsMerged(double dist, double tol, const TRACE_t* trace, TRACELISTNODE_t** list) {
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (trace == nullptr) return 0;
  OFFSETWALK_t walk = NewWalk(dist, tol, true);
  ERR_PASS(BeginPiece(&walk));
  const int32_t status = WalkSegments(&walk, trace, nullptr);
  if (status < 0) {
    RingFree(&walk.piece);
    ERR_RETURN(status);
  }
  TRACELISTNODE_t* result = nullptr;
  const int32_t appended = TraceListAppendTrace(walk.piece, &result);
  if (appended < 0) {
    RingFree(&walk.piece);
    *list = nullptr;
    ERR_RETURN(appended);
  }
  *list = result;
  ERR_PASS(TraceListSimplify(kResultSimplify, nullptr, nullptr, list));
  return 0;
}
