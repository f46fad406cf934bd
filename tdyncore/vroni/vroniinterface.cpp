#include "vroniinterface.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "alloc.h"
#include "cvarc.h"
#include "error.h"
#include "mathutil.h"
#include "matrix.h"
#include "traceclean.h"
#include "tracecross.h"
#include "tracecut.h"
#include "tracejoin.h"
#include "tracelocate.h"
#include "tracemeasure.h"
#include "traceoffsetcheck.h"
#include "traceoffsetvoronoi.h"
#include "tracepolyline.h"
#include "tracerestart.h"
#include "traceseg.h"
#include "tracetransform.h"

namespace {

constexpr double kMinSegment = 1e-6;
constexpr double kMinDistance = 1e-6;
constexpr double kQuarterTurn = M_PI / 2.0;
constexpr double kSweepTolerance = 1e-14;
constexpr double kSamePoint = 1e-8;  // kit units
constexpr double kAxisLength = 1e-14;
constexpr double kMinLoopArea = 1e-6;
constexpr double kRegionSimplify = 1e-6;
constexpr double kAboveLevel = 1e-6;
constexpr double kSideTol = 1e-14;  // a piece on the source has no side
constexpr int32_t kLeft = TRACEOFFSET_LEFT;

POINT3_t ToModel(const VRONICONTEXT_t* context, double x, double y) {
  return {x / context->s + context->x0, y / context->s + context->y0, 0.0};
}

double DistanceXY(const POINT3_t& a, const POINT3_t& b) { return std::hypot(b.x - a.x, b.y - a.y); }

// Whether std::hypot(dx, dy) surely exceeds limit without the call: it is
// never below the larger difference. The tests of a distance against a
// limit that most pairs clear by far ask this first (path2axis_pattern_bench).
bool HypotSurelyAbove(double dx, double dy, double limit) { return std::fabs(dx) > limit || std::fabs(dy) > limit; }

// Frees a list whose traces have been handed on (nodes only).
void FreeNodesOnly(TRACELISTNODE_t** list) {
  TraceListForEach(*list, [](TRACELISTNODE_t* node) { node->trace = nullptr; });
  TraceListFree(list);
}

// Hands the work list over to the end of the caller's list.
void HandOver(TRACELISTNODE_t** work, TRACELISTNODE_t** list) {
  if (*work != nullptr) BsListConcat(*work, list);
  *work = nullptr;
}

// ---- Loading -------------------------------------------------------------------

int32_t AddArcSegment(const TRACESEG_t& seg, VRONICONTEXT_t* context) {
  const POINT3_t p0 = TraceVertexPoint(seg.vtx0);
  const POINT3_t p1 = TraceVertexPoint(seg.vtx1);
  const POINT3_t p2 = TraceVertexPoint(seg.vtx2);
  const POINT3_t end = TraceVertexPoint(TraceSegLastVertex(&seg));
  CVARC_t arc{};
  ERR_PASS(seg.kind == TRACESEG_ARC ? CvArcFromThreePoints(&p0, &p1, &p2, &arc)
                                    : CvCircleFromThreePoints(&p0, &p1, &p2, &arc));
  const double sweep =
      arc.endAngle > arc.startAngle ? arc.endAngle - arc.startAngle : 2.0 * M_PI - arc.startAngle + arc.endAngle;
  const int32_t pieces =
      sweep > kQuarterTurn + kSweepTolerance ? static_cast<int32_t>(std::ceil(sweep / kQuarterTurn)) : 1;
  const int32_t sense = arc.clockwise ? -1 : 1;
  POINT3_t from = p0;
  for (int32_t i = 1; i <= pieces; ++i) {
    POINT3_t to{};
    ERR_PASS(CvArcPointAtParam2D(&arc.centre, arc.radius, arc.startAngle, arc.endAngle, arc.clockwise,
                                 static_cast<double>(i) / pieces, &to, nullptr, nullptr));
    // The last piece ends exactly where the segment does, so that the kit
    // sees one point there.
    if (i == pieces) to = end;
    ERR_PASS(VroniKitAddArc(context, from.x, from.y, to.x, to.y, arc.centre.x, arc.centre.y, sense));
    from = to;
  }
  return 0;
}

// ---- Reading offset curves ---------------------------------------------------------

struct PendingArc {
  bool active;
  bool clockwise;
  POINT3_t start;
  POINT3_t centre;
};

// A vertex of an offset curve: z 0, the other fields of its record 0.
struct OffsetVertex {
  POINT3_t point;
  int32_t flags;
};

// Appends point (flags 0), first the interior vertex of a pending arc
// halfway round from its start to point.
void AppendOffsetVertex(const POINT3_t& point, PendingArc* pending, std::vector<OffsetVertex>* vertices) {
  if (pending->active) {
    pending->active = false;
    const double radius = DistanceXY(pending->start, pending->centre);
    const POINT3_t u{pending->start.x - pending->centre.x, pending->start.y - pending->centre.y, 0.0};
    const POINT3_t v{point.x - pending->centre.x, point.y - pending->centre.y, 0.0};
    const double axisZ = pending->clockwise ? -1.0 : 1.0;
    double angle = 0.0;
    if (MathAngleBetweenVectorsXY(&u, &v, axisZ, &angle) >= 0) {
      POINT3_t direction = MathRotateVectorAboutZ(u, axisZ, angle / 2.0);
      const double length = MathLength(direction);
      if (length > kAxisLength) direction = MathScale(direction, 1.0 / length);
      const POINT3_t interior{pending->centre.x + radius * direction.x, pending->centre.y + radius * direction.y, 0.0};
      vertices->push_back({interior, TRACEVTX_ARC_INTERIOR});
    }
  }
  vertices->push_back({point, 0});
}

bool KnownPieceKind(int32_t kind) {
  return kind == VRONIKIT_PIECE_LINE || kind == VRONIKIT_PIECE_POINT_ARC || kind == VRONIKIT_PIECE_ARC_CCW ||
         kind == VRONIKIT_PIECE_ARC_CW;
}

// The centre of an arc piece in model coordinates.
int32_t PieceCentre(const VRONICONTEXT_t* context, const VRONIKITOFFSETELEMENT_t& element, POINT3_t* centre) {
  if (element.kind == VRONIKIT_PIECE_POINT_ARC) {
    VRONIKITPOINT_t site{};
    ERR_PASS(VroniKitGetPoint(context, element.site, &site));
    *centre = ToModel(context, site.x, site.y);
    return 0;
  }
  VRONIKITARC_t site{};
  ERR_PASS(VroniKitGetArc(context, element.site, &site));
  *centre = ToModel(context, site.centreX, site.centreY);
  return 0;
}

// The trace of the vertices, its records written whole into the nodes of a
// ring made at once.
int32_t TraceOfVertices(const std::vector<OffsetVertex>& vertices, TRACE_t** trace) {
  TRACE_t* made = nullptr;
  ERR_PASS(RingCreateUnset(sizeof(TRACEVERTEX_t), static_cast<int32_t>(vertices.size()), &made));
  RINGNODE_t* node = made->first;
  for (const OffsetVertex& vertex : vertices) {
    TraceVertexWriteFresh(TraceNodeVertex(node), vertex.point, vertex.flags);
    node = BsListNext(node);
  }
  *trace = made;
  return 0;
}

// The vertices of one element, from its start to the next element's.
int32_t AppendElementVertices(const VRONICONTEXT_t* context, const VRONIKITOFFSETELEMENT_t& element,
                              const VRONIKITOFFSETELEMENT_t& next, PendingArc* pending,
                              std::vector<OffsetVertex>* vertices) {
  if (!KnownPieceKind(element.kind)) return 0;
  AppendOffsetVertex(ToModel(context, element.x, element.y), pending, vertices);
  if (element.kind == VRONIKIT_PIECE_LINE) return 0;
  const double dx = next.x - element.x, dy = next.y - element.y;
  if (!HypotSurelyAbove(dx, dy, kSamePoint) && std::hypot(dx, dy) <= kSamePoint) return 0;
  pending->active = true;
  pending->clockwise = element.kind != VRONIKIT_PIECE_ARC_CCW;
  pending->start = ToModel(context, element.x, element.y);
  ERR_PASS(PieceCentre(context, element, &pending->centre));
  return 0;
}

// The curve's trace into *trace (null for no element). Its vertices are
// gathered first and the ring made at once: appended one by one, the
// reading took 8 % more instructions (path2axis_pattern_bench). Each
// element is fetched once, as the next of the one before it.
int32_t ReadCurveVertices(const VRONICONTEXT_t* context, const VRONIKITOFFSETCURVE_t& curve,
                          std::vector<OffsetVertex>* vertices, TRACE_t** trace) {
  vertices->clear();
  PendingArc pending{};
  VRONIKITOFFSETELEMENT_t first{};
  ERR_PASS(VroniKitGetOffsetElement(context, curve.first, &first));
  VRONIKITOFFSETELEMENT_t element = first;
  for (int32_t i = curve.first; i <= curve.last; ++i) {
    VRONIKITOFFSETELEMENT_t next = first;
    if (i < curve.last) ERR_PASS(VroniKitGetOffsetElement(context, i + 1, &next));
    ERR_PASS(AppendElementVertices(context, element, next, &pending, vertices));
    element = next;
  }
  if (vertices->empty()) return 0;
  AppendOffsetVertex(ToModel(context, first.x, first.y), &pending, vertices);
  ERR_PASS(TraceOfVertices(*vertices, trace));
  return 0;
}

// ReadCurveVertices with running out of memory for the gathered vertices
// reported as a code, as appending them to the ring one by one did.
int32_t ReadCurve(const VRONICONTEXT_t* context, const VRONIKITOFFSETCURVE_t& curve,
                  std::vector<OffsetVertex>* vertices, TRACE_t** trace) {
  try {
    ERR_PASS(ReadCurveVertices(context, curve, vertices, trace));
  } catch (const std::bad_alloc&) {
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  return 0;
}

// Room for the vertices of the longest curve, two an element and two more
// for the closing one (an arc's halfway point and the point): grown as the
// vertices came, the gathering copied them over several times a reading
// (path2axis_pattern_bench).
int32_t ReserveCurveVertices(const VRONICONTEXT_t* context, std::vector<OffsetVertex>* vertices) {
  size_t longest = 0;
  const int32_t count = VroniKitOffsetCurveCount(context);
  for (int32_t i = 0; i < count; ++i) {
    VRONIKITOFFSETCURVE_t curve{};
    ERR_PASS(VroniKitGetOffsetCurve(context, i, &curve));
    if (curve.last >= curve.first) longest = std::max(longest, static_cast<size_t>(curve.last - curve.first) + 1);
  }
  try {
    vertices->reserve(2 * longest + 2);
  } catch (const std::bad_alloc&) {
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  return 0;
}

// Simplifies every trace at tol and removes its zero segments; traces that
// vanish leave the list with their nodes.
int32_t SimplifyPieces(double tol, TRACELISTNODE_t** list) {
  ERR_PASS(TraceListForEach(*list, [&](TRACELISTNODE_t* node) -> int32_t {
    if (node->trace != nullptr) ERR_PASS(TraceSimplify(tol, nullptr, nullptr, node->trace));
    return 0;
  }));
  ERR_PASS(TraceListRemoveZeroSegments(list));
  return 0;
}

void SetListZ(double z, TRACELISTNODE_t* list) {
  TraceListForEach(list, [&](TRACELISTNODE_t* node) { TraceSetZ(z, node->trace); });
}

int32_t StartZ(const TRACE_t* trace, double* z) {
  POINT3_t start{};
  ERR_PASS(TraceGetEnds(0, trace, &start, nullptr));
  *z = start.z;
  return 0;
}

int32_t ComputeOffsetsOnBothSides(VRONICONTEXT_t* context, double d, TRACELISTNODE_t** list) {
  VroniKitClearOffsets(context);
  const int32_t count = API_ComputeOff(context, d, 0.0, 1, true, true);
  if (count < 0) ERR_RETURN(count);
  ERR_PASS(VroniReadOffsets(context, nullptr, list));
  return 0;
}

// A context holding the diagram of the trace with frame margins 2 d.
int32_t DiagramOfTrace(const TRACE_t* trace, double d, double tol, VRONICONTEXT_t** context) {
  *context = VroniCreateContext();
  if (*context == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  int32_t result = VroniAddTrace(trace, *context);
  if (result >= 0) {
    (*context)->frameMarginX = (*context)->frameMarginY = 2.0 * d;
    result = VroniComputeDiagram(*context, tol);
  }
  if (result < 0) {
    VroniFreeContext(context);
    ERR_RETURN(result);
  }
  return 0;
}

// ---- Convex loops grown outward ----------------------------------------------------
// Outside a convex polygon every diagram edge runs off to the frame, so the
// offset there is each side moved out by d, the sides joined by arcs about
// the corners: the loop below, made without building the diagram (a
// diagram of a many-sided regular polygon is all co-circular events, the
// costliest case of the exact predicates). It runs like the diagram's loop:
// from the start of the first side's offset, an arc written as its start,
// its halfway point (flag TRACEVTX_ARC_INTERIOR) and its end.

// A turn whose sine lies below this is no corner: such loops keep the diagram.
constexpr double kLeastCornerSine = 1e-9;
constexpr double kTurnTolerance = 1e-9;
// Share above the sides' product that the bound below keeps for its rounding.
constexpr double kSideBoundSlack = 1e-6;
// Up to this many corners the rounding of the turns' arc tangents summed
// stays far below kTurnTolerance (each within a few units in the last place
// of a half turn), so counting the turns round decides as their sum did.
constexpr size_t kMostCountedCorners = 100000;

// Whether the turn from side u to side v is a corner to the right:
// cross < -kLeastCornerSine |u| |v|. The sum of the absolute coordinates is
// never below the length, so most corners pass without the two hypotenuses
// (path2axis_pattern_bench, the islands grown outward).
bool TurnsRight(double ux, double uy, double vx, double vy, double cross) {
  const double sides = (std::fabs(ux) + std::fabs(uy)) * (std::fabs(vx) + std::fabs(vy));
  if (cross < -kLeastCornerSine * (1.0 + kSideBoundSlack) * sides) return true;
  return cross < -kLeastCornerSine * std::hypot(ux, uy) * std::hypot(vx, vy);
}

// Whether direction (x, y) lies at an angle in [0, pi): the upper half of the
// turn, the positive x axis included.
bool UpperHalf(double x, double y) { return y > 0.0 || (y == 0.0 && x > 0.0); }

// The corners of a closed clockwise strictly convex polygon of lines, each
// side at least kMinSegment long (the closing vertex left out); false for
// anything else.
bool ClockwiseConvexCorners(const TRACE_t* trace, std::vector<POINT3_t>* corners) {
  corners->clear();
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t seg{};
  while (TraceNextSegment(trace, &cursor, &seg)) {
    if (seg.kind != TRACESEG_LINE) return false;
    const POINT3_t a = TraceVertexPoint(seg.vtx0), b = TraceVertexPoint(seg.vtx1);
    if (!HypotSurelyAbove(b.x - a.x, b.y - a.y, kMinSegment) && !(DistanceXY(a, b) >= kMinSegment)) return false;
    corners->push_back(a);
  }
  const size_t n = corners->size();
  if (n < 3) return false;
  // Once round: a polygon that winds twice turns right at every corner too.
  // Every turn lies strictly between 0 and a half turn clockwise, so the
  // turns add up to whole turns, as many as the sides' direction passes from
  // the upper half into the lower one; their arc tangents are summed only
  // for polygons too large for the count to stand for the sum.
  const bool counted = n <= kMostCountedCorners;
  double turning = 0.0;
  size_t wholeTurns = 0;
  for (size_t i = 0; i < n; ++i) {
    const size_t j = i + 1 < n ? i + 1 : 0, k = j + 1 < n ? j + 1 : 0;
    const POINT3_t& a = (*corners)[i];
    const POINT3_t& b = (*corners)[j];
    const POINT3_t& c = (*corners)[k];
    const double ux = b.x - a.x, uy = b.y - a.y, vx = c.x - b.x, vy = c.y - b.y;
    const double cross = ux * vy - uy * vx;
    if (!TurnsRight(ux, uy, vx, vy, cross)) return false;
    if (counted) {
      if (UpperHalf(ux, uy) && !UpperHalf(vx, vy)) ++wholeTurns;
    } else {
      turning += std::atan2(cross, ux * vx + uy * vy);
    }
  }
  if (counted) return wholeTurns == 1;
  return std::fabs(turning + 2.0 * M_PI) <= kTurnTolerance;
}

// Unit left normal of the side from a to b, times d.
POINT3_t LeftOffset(const POINT3_t& a, const POINT3_t& b, double d) {
  const double length = DistanceXY(a, b);
  return {-(b.y - a.y) / length * d, (b.x - a.x) / length * d, 0.0};
}

POINT3_t Moved(const POINT3_t& point, const POINT3_t& by) { return {point.x + by.x, point.y + by.y, 0.0}; }

// The offset loop on the left of a clockwise convex polygon of corners.
int32_t ConvexOutsideLoop(const std::vector<POINT3_t>& corners, double d, TracePtr* loop) {
  const size_t n = corners.size();
  std::vector<POINT3_t> normals(n);
  for (size_t i = 0; i < n; ++i) normals[i] = LeftOffset(corners[i], corners[(i + 1) % n], d);
  TracePtr made;
  for (size_t i = 0; i < n; ++i) {
    const POINT3_t& end = corners[(i + 1) % n];
    const POINT3_t& next = normals[(i + 1) % n];
    POINT3_t half{normals[i].x + next.x, normals[i].y + next.y, 0.0};
    const double length = std::hypot(half.x, half.y);
    half = {half.x / length * d, half.y / length * d, 0.0};
    const POINT3_t points[] = {Moved(corners[i], normals[i]), Moved(end, normals[i]), Moved(end, half)};
    for (const POINT3_t& point : points) ERR_PASS(TraceAppendPoint(&point, OwnedOut(made)));
    TraceNodeVertex(BsListPrev(made->first))->flags = TRACEVTX_ARC_INTERIOR;
  }
  const POINT3_t first = TraceVertexPoint(TraceNodeVertex(made->first));
  ERR_PASS(TraceAppendPoint(&first, OwnedOut(made)));
  *loop = std::move(made);
  return 0;
}

// The loop of a clockwise convex polygon grown outward (*done true), as
// ClosedOffsetPieces gives it; *done false leaves the work to the diagram.
int32_t ConvexOutsidePieces(int32_t side, double d, double simpTol, const TRACE_t* trace, TRACELISTNODE_t** work,
                            bool* done) {
  *done = false;
  std::vector<POINT3_t> corners;
  if (side != kLeft || !ClockwiseConvexCorners(trace, &corners)) return 0;
  TracePtr loop;
  ERR_PASS(ConvexOutsideLoop(corners, d, &loop));
  ERR_PASS(TraceListAppendTrace(loop.get(), work));
  (void)loop.release();
  ERR_PASS(SimplifyPieces(0.1 * simpTol, work));
  *done = true;
  return 0;
}

// VroniKeepSide; with closedSource, a closed piece is judged by its first
// vertex: the offset of a closed source lies wholly at its distance from it,
// so a closed piece never crosses it and any of its points tells its side,
// while the half-length point measures every segment, arcs included
// (path2axis_pattern_bench). An open source's closed piece runs round it, on
// both sides, and keeps the half-length point. reach: a distance the pieces'
// points likely lie within from the source (their offset's distance with
// some slack; infinite when not known), which spares the closest point's
// walk for a first bound.
int32_t KeepSide(bool closedSource, int32_t side, double reach, const TRACE_t* source, TRACELISTNODE_t** list) {
  if (list == nullptr || *list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const int32_t wanted = side != 0 ? 1 : -1;
  const int32_t count = TraceListCount(*list);
  for (int32_t i = 0; i < count; ++i) {
    TRACELISTNODE_t* piece = nullptr;
    BsListPopFirst(list, &piece);
    POINT3_t middle{};
    const int32_t mode = closedSource && piece->trace != nullptr && TraceIsClosedXY(piece->trace) != 0 ? 0 : 2;
    const bool found = piece->trace != nullptr && TraceGetEnds(mode, piece->trace, &middle, nullptr) >= 0;
    // Beside a corner the half-length point may lie on the line of the
    // segment holding the nearest vertex; the direction across the corner
    // still tells its side.
    if (found && TracePointSideTolWithin(kSideTol, reach, &middle, source, nullptr, nullptr) == wanted) {
      BsListAppend(piece, list);
    } else {
      TraceListFree(&piece);
    }
  }
  return 0;
}

int32_t ClosedOffsetPieces(int32_t side, double d, double tol, double simpTol, const TRACE_t* trace,
                           VRONICONTEXT_t* context, TRACELISTNODE_t** work) {
  ERR_PASS(VroniComputeOffsets(context, side, d, work));
  if (*work == nullptr) return 0;
  ERR_PASS(TraceListJoinEndToStart(tol, work));
  ERR_PASS(KeepSide(true, side, d + tol, trace, work));
  ERR_PASS(SimplifyPieces(0.1 * simpTol, work));
  return 0;
}

int32_t OpenOffsetPieces(int32_t side, double d, double tol, double simpTol, const TRACE_t* trace,
                         VRONICONTEXT_t* context, TRACELISTNODE_t** work) {
  ERR_PASS(ComputeOffsetsOnBothSides(context, d, work));
  if (*work == nullptr) return 0;
  ERR_PASS(TraceListJoinEndToStart(tol, work));
  ERR_PASS(VroniDropEndCaps(tol, d, trace, work));
  if (*work == nullptr) return 0;
  ERR_PASS(VroniKeepSide(side, trace, work));
  ERR_PASS(SimplifyPieces(0.1 * simpTol, work));
  return 0;
}

using PieceMaker = int32_t (*)(int32_t side, double d, double tol, double simpTol, const TRACE_t* trace,
                               VRONICONTEXT_t* context, TRACELISTNODE_t** work);

// The frame shared by the closed and the open trace offsets.
int32_t OffsetTrace(PieceMaker makePieces, int32_t side, double d, double tol, double simpTol, const TRACE_t* trace,
                    TRACELISTNODE_t** list) {
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (trace == nullptr) return 0;
  if (!(d >= kMinDistance)) ERR_RETURN(ERR_BAD_ARGUMENT);
  double z = 0.0;
  ERR_PASS(StartZ(trace, &z));
  TRACELISTNODE_t* work = nullptr;
  bool done = false;
  int32_t result = 0;
  if (makePieces == ClosedOffsetPieces) result = ConvexOutsidePieces(side, d, simpTol, trace, &work, &done);
  if (result >= 0 && !done) {
    VRONICONTEXT_t* context = nullptr;
    ERR_PASS(DiagramOfTrace(trace, d, tol, &context));
    result = makePieces(side, d, tol, simpTol, trace, context, &work);
    VroniFreeContext(&context);
  }
  if (result < 0) {
    TraceListFree(&work);
    ERR_RETURN(result);
  }
  SetListZ(z, work);
  HandOver(&work, list);
  return 0;
}

// The offsets of the loaded input at d as simplified polylines, loops of no
// area dropped.
int32_t OffsetInputAtDistance(VRONICONTEXT_t* context, double tol, double d, int32_t side, TRACELISTNODE_t** list) {
  if (d <= kMinDistance) return 0;
  TRACELISTNODE_t* curves = nullptr;
  ERR_PASS(VroniComputeOffsets(context, side, d, &curves));
  if (curves == nullptr) return 0;
  TRACELISTNODE_t* work = nullptr;
  int32_t result = TraceListToPolylines(0.5 * tol, curves, &work);
  TraceListFree(&curves);
  if (result >= 0) result = SimplifyPieces(0.1 * tol, &work);
  if (result >= 0) result = TraceListKeepAreaRange(kMinLoopArea, nullptr, &work);
  if (result < 0) {
    TraceListFree(&work);
    ERR_RETURN(result);
  }
  HandOver(&work, list);
  return 0;
}

}  // namespace

// ---- Contexts and input -------------------------------------------------------------

VRONICONTEXT_t* VroniCreateContext() { return VroniKitCreateContext(); }

void VroniFreeContext(VRONICONTEXT_t** context) { VroniKitFreeContext(context); }

void VroniResetContext(VRONICONTEXT_t* context) { VroniKitResetContext(context); }

int32_t VroniAddTrace(const TRACE_t* trace, VRONICONTEXT_t* context) {
  if (trace == nullptr || context == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t seg{};
  while (TraceNextSegment(trace, &cursor, &seg)) {
    double length = 0.0;
    ERR_PASS(TraceSegLength(&seg, &length));
    if (length < kMinSegment) continue;
    if (seg.kind == TRACESEG_LINE) {
      ERR_PASS(VroniKitAddSegment(context, seg.vtx0->x, seg.vtx0->y, seg.vtx1->x, seg.vtx1->y));
    } else if (seg.kind == TRACESEG_ARC || seg.kind == TRACESEG_CIRCLE) {
      ERR_PASS(AddArcSegment(seg, context));
    }
  }
  return 0;
}

int32_t VroniAddTraceList(VRONICONTEXT_t* context, double tol, TRACELISTNODE_t* list) {
  if (list == nullptr) return 0;
  if (context == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  VroniResetContext(context);
  ERR_PASS(TraceListForEach(list, [&](TRACELISTNODE_t* node) -> int32_t {
    if (TraceIsCircle(node->trace) == 0) {
      ERR_PASS(VroniAddTrace(node->trace, context));
      return 0;
    }
    TRACE_t* polyline = nullptr;
    ERR_PASS(TraceToPolyline(tol, node->trace, &polyline));
    const int32_t result = VroniAddTrace(polyline, context);
    RingFree(&polyline);
    ERR_PASS(result);
    return 0;
  }));
  return 0;
}

int32_t VroniComputeDiagram(VRONICONTEXT_t* context, double tol) {
  ERR_PASS(ComputeVD(context, true, false, true, false, tol, "test1.dat"));
  if (!VroniKitDiagramComputed(context)) ERR_RETURN(ERR_FAILED);
  return 0;
}

// ---- Offsets ---------------------------------------------------------------------

int32_t VroniOffsetClosedTrace(int32_t side, double d, double tol, double simpTol, const TRACE_t* trace,
                               TRACELISTNODE_t** result) {
  ERR_PASS(OffsetTrace(ClosedOffsetPieces, side, d, tol, simpTol, trace, result));
  return 0;
}

int32_t VroniOffsetOpenTrace(int32_t side, double d, double tol, double simpTol, const TRACE_t* trace,
                             TRACELISTNODE_t** list) {
  ERR_PASS(OffsetTrace(OpenOffsetPieces, side, d, tol, simpTol, trace, list));
  return 0;
}

int32_t VroniDiagramOfClosedTrace(const TRACE_t* trace, double margin, double tol, VRONICONTEXT_t** context) {
  if (trace == nullptr || context == nullptr || !std::isfinite(margin)) ERR_RETURN(ERR_BAD_ARGUMENT);
  *context = nullptr;
  ERR_PASS(DiagramOfTrace(trace, 0.5 * margin, tol, context));
  return 0;
}

int32_t VroniOffsetClosedTraceOnDiagram(VRONICONTEXT_t* context, int32_t side, double d, double tol, double simpTol,
                                        const TRACE_t* trace, TRACELISTNODE_t** result) {
  if (context == nullptr || trace == nullptr || result == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (!(d >= kMinDistance)) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (!VroniKitDiagramComputed(context)) ERR_RETURN(ERR_FAILED);
  double z = 0.0;
  ERR_PASS(StartZ(trace, &z));
  TRACELISTNODE_t* work = nullptr;
  const int32_t status = ClosedOffsetPieces(side, d, tol, simpTol, trace, context, &work);
  if (status < 0) {
    TraceListFree(&work);
    ERR_RETURN(status);
  }
  SetListZ(z, work);
  HandOver(&work, result);
  return 0;
}

void VroniRegisterOffsets() {
  const TRACEOFFSETVORONOI_t entries{VroniOffsetClosedTrace, VroniOffsetOpenTrace};
  (void)TraceOffsetSetVoronoi(&entries);  // the previous entries are the same or none
}

int32_t VroniComputeOffsets(VRONICONTEXT_t* context, int32_t side, double d, TRACELISTNODE_t** list) {
  if (context == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (!VroniKitDiagramComputed(context)) ERR_RETURN(ERR_FAILED);
  VroniKitClearOffsets(context);
  const int32_t count = API_ComputeOff(context, d, 0.0, 1, side == kLeft, side != kLeft);
  if (count < 0) ERR_RETURN(count);
  ERR_PASS(VroniReadOffsets(context, nullptr, list));
  return 0;
}

int32_t VroniOffsetAtDepth(VRONICONTEXT_t* context, double tol, void* userData, VroniDepthToDistance callback,
                           double referenceZ, double z, int32_t side, double extra, TRACELISTNODE_t** list) {
  if (callback == nullptr || list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  double distance = 0.0;
  const int32_t status = callback(userData, z - referenceZ, &distance);
  if (status != 0) ERR_RETURN(status);
  ERR_PASS(OffsetInputAtDistance(context, tol, distance + extra, side, list));
  return 0;
}

int32_t VroniReadOffsets(VRONICONTEXT_t* context, void* unused, TRACELISTNODE_t** list) {
  if (context == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACELISTNODE_t* work = nullptr;
  std::vector<OffsetVertex> vertices;
  ERR_PASS(ReserveCurveVertices(context, &vertices));
  const int32_t count = VroniKitOffsetCurveCount(context);
  for (int32_t i = 0; i < count; ++i) {
    VRONIKITOFFSETCURVE_t curve{};
    TRACE_t* trace = nullptr;
    int32_t result = VroniKitGetOffsetCurve(context, i, &curve);
    if (result >= 0) result = ReadCurve(context, curve, &vertices, &trace);
    if (result >= 0 && trace != nullptr) result = TraceListAppendTrace(trace, &work);
    if (result < 0) {
      RingFree(&trace);
      TraceListFree(&work);
      ERR_RETURN(result);
    }
  }
  HandOver(&work, list);
  return 0;
}

void VroniFreeTraceCell(TRACE_t*** cell) {
  if (cell == nullptr || *cell == nullptr) return;
  RingFree(*cell);
  AllocFree(*cell);
  *cell = nullptr;
}

// ---- Depth offsets of several regions -------------------------------------------------

namespace {

// One region of VroniOffsetRegionsAtDepth and the results of this call.
struct RegionWork {
  TRACENEST_t* region;
  TRACELISTNODE_t* results;
  double depth;
};

RegionWork* WorkAt(ARRAY_t* regions, int32_t index) { return static_cast<RegionWork*>(regions->data) + index; }

void RegionWorkFree(ARRAY_t* regions) {
  for (int32_t i = 0; i < regions->count; ++i) {
    TraceListFree(&WorkAt(regions, i)->results);
  }
  ArrayFree(regions);
}

struct DepthLevel {
  VRONICONTEXT_t* context;
  void* userData;
  VroniDepthToDistance callback;
  double levelZ;
  int32_t side;
  double diagramTol;
  double simpTol;
  double extra;
};

int32_t DistanceAtDepth(const DepthLevel& level, double depth, double* distance) {
  *distance = 0.0;
  const int32_t status = level.callback(level.userData, depth, distance);
  if (status != 0) ERR_RETURN(status);
  return 0;
}

// The offsets of the region's clean boundary on a diagram of its own; the
// boundary itself at a distance of 1e-6 or less. Without a diagram there are
// none and *noDiagram keeps the code.
int32_t RegionOffsets(const DepthLevel& level, double distance, TRACE_t** clean, TRACELISTNODE_t** results,
                      int32_t* noDiagram) {
  if (distance <= kMinDistance) {
    ERR_PASS(TraceListAppendTrace(*clean, results));
    *clean = nullptr;
    return 0;
  }
  TRACELISTNODE_t* boundary = nullptr;
  ERR_PASS(TraceListAppendTrace(*clean, &boundary));
  *clean = nullptr;
  const int32_t loaded = VroniAddTraceList(level.context, level.diagramTol, boundary);
  TraceListFree(&boundary);
  ERR_PASS(loaded);
  level.context->frameMarginX = level.context->frameMarginY = 2.0 * (distance + level.extra);
  const int32_t diagram = VroniComputeDiagram(level.context, level.diagramTol);
  if (diagram == ERR_FAILED) {
    *noDiagram = diagram;
    return 0;
  }
  ERR_PASS(diagram);
  ERR_PASS(VroniComputeOffsets(level.context, level.side, distance + level.extra, results));
  return TraceListForEach(*results, [](TRACELISTNODE_t* node) -> int32_t {
    ERR_PASS(TraceSimplify(kRegionSimplify, nullptr, nullptr, node->trace));
    return 0;
  });
}

// One region's results, started near its boundary's start and at the level.
// A region without a diagram gets nothing and the others still get theirs:
// *diagramFailure keeps the code for the end.
int32_t OffsetRegion(const DepthLevel& level, RegionWork* work, int32_t* diagramFailure) {
  double distance = 0.0;
  ERR_PASS(DistanceAtDepth(level, work->depth, &distance));
  TRACE_t* clean = nullptr;
  int32_t noDiagram = 0;
  int32_t result = TraceOffsetRemoveSelfIntersections(work->region->trace, &clean);
  if (result >= 0) result = RegionOffsets(level, distance, &clean, &work->results, &noDiagram);
  RingFree(&clean);
  ERR_PASS(result);
  if (noDiagram < 0) {
    ErrorReport(noDiagram, __FILE__, __LINE__);
    *diagramFailure = noDiagram;
    return 0;
  }
  return TraceListForEach(work->results, [&](TRACELISTNODE_t* node) -> int32_t {
    ERR_PASS(TraceSetStartNearTrace(0, work->region->trace, node->trace));
    TraceSetZ(level.levelZ, node->trace);
    return 0;
  });
}

int32_t CollectCrossings(ARRAY_t* regions, ARRAY_t* crossings) {
  ERR_PASS(ArrayClear(crossings));
  for (int32_t i = 0; i < regions->count; ++i) {
    for (int32_t j = i + 1; j < regions->count; ++j) {
      auto* a = WorkAt(regions, i);
      auto* b = WorkAt(regions, j);
      ERR_PASS(TraceListForEach(a->results, [&](TRACELISTNODE_t* na) -> int32_t {
        return TraceListForEach(b->results, [&](TRACELISTNODE_t* nb) -> int32_t {
          ERR_PASS(TraceCollectCrossings(na->trace, nb->trace, crossings));
          return 0;
        });
      }));
    }
  }
  return 0;
}

// Whether every vertex of the piece keeps clear of the boundaries of the
// regions other than own.
int32_t ClearOfOtherRegions(const DepthLevel& level, double distance, const TRACENEST_t* own, TRACENEST_t* regions,
                            const TRACE_t* piece, bool* clear) {
  *clear = true;
  return TraceListForEach(regions, [&](TRACENEST_t* other) -> int32_t {
    if (!*clear || other == own || other->trace == nullptr) return 0;
    int32_t verdict = 0;
    ERR_PASS(TraceOffsetCheckVertexClearance(distance, level.diagramTol, other->trace, piece, &verdict));
    *clear = verdict == 1;
    return 0;
  });
}

// The region's results cut at the crossings, keeping the pieces clear of the
// other regions.
int32_t CutAtCrossings(const DepthLevel& level, const ARRAY_t* crossings, TRACENEST_t* regions, RegionWork* work) {
  double distance = 0.0;
  ERR_PASS(DistanceAtDepth(level, work->depth, &distance));
  TRACELISTNODE_t* kept = nullptr;
  const int32_t result = TraceListForEach(work->results, [&](TRACELISTNODE_t* node) -> int32_t {
    TRACELISTNODE_t* pieces = nullptr;
    ERR_PASS(TraceSplitAtCrossings(crossings, node->trace, &pieces));
    while (pieces != nullptr) {
      TRACELISTNODE_t* piece = nullptr;
      BsListPopFirst(&pieces, &piece);
      bool clear = false;
      const int32_t checked = ClearOfOtherRegions(level, distance, work->region, regions, piece->trace, &clear);
      if (checked >= 0 && clear) {
        TraceSetZ(level.levelZ, piece->trace);
        BsListAppend(piece, &kept);
      } else {
        TraceListFree(&piece);
      }
      if (checked < 0) {
        TraceListFree(&pieces);
        ERR_RETURN(checked);
      }
    }
    return 0;
  });
  if (result < 0) {
    TraceListFree(&kept);
    ERR_RETURN(result);
  }
  TraceListFree(&work->results);
  work->results = kept;
  return 0;
}

int32_t SimplifyResults(double tol, RegionWork* work) {
  ERR_PASS(TraceListSimplify(tol, nullptr, nullptr, &work->results));
  return 0;
}

// Gives each region the results of this call as nest nodes of its subTree.
int32_t AttachResults(ARRAY_t* regions) {
  for (int32_t i = 0; i < regions->count; ++i) {
    auto* work = WorkAt(regions, i);
    if (work->results == nullptr) continue;
    ERR_PASS(TraceNestFromTraceList(work->results, &work->region->subTree));
    FreeNodesOnly(&work->results);
  }
  return 0;
}

int32_t GatherRegions(const DepthLevel& level, TRACENEST_t* regions, ARRAY_t* works) {
  return TraceListForEach(regions, [&](TRACENEST_t* region) -> int32_t {
    double z = 0.0;
    ERR_PASS(StartZ(region->trace, &z));
    if (z < level.levelZ - kAboveLevel) return 0;
    const RegionWork work{region, nullptr, z - level.levelZ};
    ERR_PASS(ArrayAppend(&work, works));
    return 0;
  });
}

int32_t OffsetRegions(const DepthLevel& level, ARRAY_t* crossings, TRACENEST_t* regions, ARRAY_t* works,
                      int32_t* diagramFailure) {
  ERR_PASS(GatherRegions(level, regions, works));
  for (int32_t i = 0; i < works->count; ++i) {
    ERR_PASS(OffsetRegion(level, WorkAt(works, i), diagramFailure));
  }
  ERR_PASS(CollectCrossings(works, crossings));
  for (int32_t i = 0; i < works->count; ++i) {
    auto* work = WorkAt(works, i);
    if (work->results == nullptr) continue;
    if (crossings->count > 0) ERR_PASS(CutAtCrossings(level, crossings, regions, work));
    ERR_PASS(SimplifyResults(level.simpTol, work));
  }
  ERR_PASS(AttachResults(works));
  return 0;
}

}  // namespace

int32_t VroniOffsetRegionsAtDepth(VRONICONTEXT_t* context, void* userData, VroniDepthToDistance callback, double levelZ,
                                  int32_t side, double diagramTol, double simpTol, double extra, ARRAY_t* crossings,
                                  void* unused, TRACENEST_t* regions) {
  if (regions == nullptr || crossings == nullptr || callback == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (context == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  const DepthLevel level{context, userData, callback, levelZ, side, diagramTol, simpTol, extra};
  ARRAY_t* works = nullptr;
  ERR_PASS(ArrayCreate(sizeof(RegionWork), 8, 8, &works));
  int32_t diagramFailure = 0;
  const int32_t result = OffsetRegions(level, crossings, regions, works, &diagramFailure);
  RegionWorkFree(works);
  ERR_PASS(result);
  if (diagramFailure < 0) ERR_RETURN(diagramFailure);
  return 0;
}

// ---- Shared steps ------------------------------------------------------------------

int32_t VroniAppendSegment(const VRONICONTEXT_t* context, double x1, double y1, double x2, double y2, TRACE_t** trace) {
  if (context == nullptr || trace == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const POINT3_t a = ToModel(context, x1, y1);
  const POINT3_t b = ToModel(context, x2, y2);
  const bool made = *trace == nullptr;
  int32_t result = TraceAppendPoint(&a, trace);
  if (result >= 0) result = TraceAppendPoint(&b, trace);
  if (result < 0) {
    if (made) RingFree(trace);
    ERR_RETURN(result);
  }
  return 0;
}

int32_t VroniIsEndCap(const TRACE_t* source, const TRACE_t* piece, double d, double tol) {
  if (source == nullptr || piece == nullptr || TraceIsSingleArc(piece) == 0) return 0;
  POINT3_t pieceStart{}, pieceEnd{}, sourceStart{}, sourceEnd{};
  if (TraceGetEnds(0, piece, &pieceStart, nullptr) < 0 || TraceGetEnds(1, piece, &pieceEnd, nullptr) < 0 ||
      TraceGetEnds(0, source, &sourceStart, nullptr) < 0 || TraceGetEnds(1, source, &sourceEnd, nullptr) < 0) {
    return 0;
  }
  const auto atDistance = [&](const POINT3_t& end) {
    return std::fabs(DistanceXY(pieceStart, end) - d) <= 5.0 * tol &&
           std::fabs(DistanceXY(pieceEnd, end) - d) <= 5.0 * tol;
  };
  if (!atDistance(sourceStart) && !atDistance(sourceEnd)) return 0;
  return TracePointSide(&pieceStart, source) * TracePointSide(&pieceEnd, source) == -1 ? 1 : 0;
}

int32_t VroniDropEndCaps(double tol, double d, const TRACE_t* source, TRACELISTNODE_t** list) {
  if (list == nullptr || *list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(TraceListSplitAtArcs(list));
  if (TraceListCount(*list) <= 1) return 0;
  const int32_t count = TraceListCount(*list);
  for (int32_t i = 0; i < count; ++i) {
    TRACELISTNODE_t* piece = nullptr;
    BsListPopFirst(list, &piece);
    if (VroniIsEndCap(source, piece->trace, d, tol)) {
      TraceListFree(&piece);
    } else {
      BsListAppend(piece, list);
    }
  }
  // Nothing left to chain when every piece was a cap.
  if (*list == nullptr) return 0;
  ERR_PASS(TraceListJoinEndToStart(tol, list));
  return 0;
}

int32_t VroniKeepSide(int32_t side, const TRACE_t* source, TRACELISTNODE_t** list) {
  ERR_PASS(KeepSide(false, side, INFINITY, source, list));
  return 0;
}
