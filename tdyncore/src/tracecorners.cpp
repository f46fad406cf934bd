/*
 * Finds the corners of a trace and rebuilds a path around them with sharp points, fillets or
 * loops. A vertex is judged by its arriving and leaving unit tangents; the accepted ones become
 * TRACECORNER_t records. The move builders take such a record with two positions P1 and P2 on the
 * path, extend the lines there to their meeting point X, and make a short list of moves from P1 to
 * P2. The splice cuts the path at both positions, drops what lies between and joins the moves in.
 * A finished splice frees the old trace and stores a new one through the caller's pointer, so node
 * pointers found earlier are dead and positions must be sought again before the next splice.
 */
#include "tracecorners.h"

#include <cmath>
#include <numbers>

#include "cvx.h"
#include "error.h"
#include "mathutil.h"
#include "tolerance.h"
#include "tracebuild.h"
#include "traceclean.h"
#include "traceclosest.h"
#include "tracecross.h"
#include "tracecut.h"
#include "tracegraph.h"
#include "tracejoin.h"
#include "tracemeasure.h"
#include "tracerestart.h"
#include "traceseg.h"
#include "tracetransform.h"

namespace {

// In degrees. It makes both window limits inclusive in spite of rounding: with a limit of 90, a
// corner computed as 90.0000001 still passes.
constexpr double kWindowSlack = 1e-6;
constexpr double kDegreesPerRadian = 57.29577951308232;
// A multiple of the caller's tolerance: with tol 0.01, arc ends up to 0.05 apart count as one
// point and the corner is made sharp.
constexpr double kFilletGapTols = 5.0;

double DistanceXY(const POINT3_t& p, const POINT3_t& q) { return std::hypot(q.x - p.x, q.y - p.y); }

// The unit XY direction from p to q (zero when they coincide in XY).
POINT3_t DirectionXY(const POINT3_t& p, const POINT3_t& q) {
  const double length = DistanceXY(p, q);
  // Without this exit the division below would give NaN coordinates that spread into the moves.
  if (length == 0.0) return {0.0, 0.0, 0.0};
  return {(q.x - p.x) / length, (q.y - p.y) / length, 0.0};
}

// Turns the direction a quarter counter-clockwise, so (1, 0) gives (0, 1). Dropping z can shorten
// a sloping direction, hence the normalizing.
POINT3_t LeftNormal(const POINT3_t& d) {
  POINT3_t n{-d.y, d.x, 0.0};
  (void)MathNormalize(&n);  // a zero direction keeps a zero normal
  return n;
}

// ---- Testing vertices --------------------------------------------------------

// The segments arriving at and leaving the node, past those shorter than
// 1e-6; at the ends of a closed trace they are sought across the closing
// vertex.
bool CornerSegments(TRACE_t* trace, RINGNODE_t* node, TRACESEG_t* incoming, TRACESEG_t* outgoing) {
  // The searches take the cursor by address, so they get a copy and node stays intact for the end
  // tests.
  RINGNODE_t* cursor = node;
  if (TraceNextSegmentLonger(EPS_LENGTH_SHORTEST, trace, &cursor, outgoing) < 0) {
    // Going round to the first segment is allowed only from the last node. A node before it with
    // nothing but too short segments ahead gets no answer. The caller has already turned away the
    // ends of open traces.
    if (node != BsListPrev(trace->first) || TraceFirstSegmentLonger(EPS_LENGTH_SHORTEST, trace, outgoing) < 0)
      return false;
  }
  cursor = node;
  if (TracePrevSegmentLonger(EPS_LENGTH_SHORTEST, trace, &cursor, incoming) < 0) {
    if (node != trace->first || TraceLastSegmentLonger(EPS_LENGTH_SHORTEST, trace, incoming) < 0) return false;
  }
  return true;
}

// False also when the tangent has no length, so callers never compare a direction that does not
// exist.
bool UnitTangent(const TRACESEG_t& seg, double t, POINT3_t* tangent) {
  POINT3_t point{};
  return TraceSegPointAt(&seg, t, &point, tangent) >= 0 && MathNormalize(tangent) >= 0;
}

bool InWindow(double degrees, double low, double high) {
  return low - kWindowSlack < degrees && degrees < high + kWindowSlack;
}

// ---- Building moves ------------------------------------------------------------

int32_t AppendLine(const POINT3_t& a, const POINT3_t& b, TRACELISTNODE_t** moves) {
  TRACELISTNODE_t* node = nullptr;
  ERR_PASS(TraceListNodeCreateLine(&a, &b, &node, nullptr));
  BsListAppend(node, moves);
  return 0;
}

int32_t AppendArc(const POINT3_t& a, const POINT3_t& middle, const POINT3_t& b, TRACELISTNODE_t** moves) {
  TRACE_t* arc = nullptr;
  ERR_PASS(TraceCreateArc(&a, &middle, &b, &arc));
  TRACELISTNODE_t* node = nullptr;
  const int32_t result = TraceListNodeCreate(arc, &node);
  if (result < 0) {
    // The arc has no list node to own it yet, so it must be freed here; once the node exists,
    // freeing the list is enough.
    RingFree(&arc);
    ERR_PASS(result);
  }
  BsListAppend(node, moves);
  return 0;
}

// Line, arc, line; nothing is kept on failure.
int32_t MakeLineArcLine(const POINT3_t& p1, const POINT3_t& a, const POINT3_t& middle, const POINT3_t& b,
                        const POINT3_t& p2, TRACELISTNODE_t** moves) {
  int32_t result = AppendLine(p1, a, moves);
  if (result >= 0) result = AppendArc(a, middle, b, moves);
  if (result >= 0) result = AppendLine(b, p2, moves);
  if (result < 0) {
    // Frees the whole list, including moves appended before the failing one, so the list has to be
    // empty on entry.
    TraceListFree(moves);
    ERR_PASS(result);
  }
  return 0;
}

// X, where the incoming offset line (through P1 along in) meets the outgoing
// one (through P2 along out), at the height of P1; *meet 0 for parallel lines.
int32_t CornerPoint(double scale, const TRACECORNER_t* corner, const POINT3_t& p1, const POINT3_t& p2, POINT3_t* x,
                    int32_t* meet) {
  // The scale only spreads the two points that define each line and does not shift the lines
  // themselves. It must not be 0, or each line would shrink to a point.
  const POINT3_t a1 = MathAdd(p1, MathScale(corner->incoming, scale));
  const POINT3_t b0 = MathSub(p2, MathScale(corner->outgoing, scale));
  double t = 0.0, u = 0.0;
  int32_t status = 0;
  *x = p1;
  ERR_PASS(CvxIntersectLines(&p1, &a1, &b0, &p2, x, &t, &u, &status));
  *meet = status != -1;
  x->z = p1.z;
  return 0;
}

// kMade: the moves are ready. kSharp: the caller is to build the sharp corner instead. kNothing:
// no arc can be constructed and the trace is to stay as it is.
enum class Fillet { kMade, kSharp, kNothing };

// The fillet of size c between the lines P1-X and X-P2: the lines P1-Q1,
// Q2-P2 and the arc Q1-M-Q2 tangent to both. kSharp when Q1 and Q2 nearly
// coincide.
int32_t MakeFillet(double tol, double c, const POINT3_t& p1, const POINT3_t& x, const POINT3_t& p2,
                   TRACELISTNODE_t** moves, POINT3_t* newStart, Fillet* made) {
  *made = Fillet::kNothing;
  // Both directions run towards X, and the size is measured from P1 and P2, not back from X. With
  // P1 (0, 0), X (10, 0), P2 (10, 10) and c = 4, u1 is (1, 0), u2 is (0, -1), Q1 is (4, 0) and Q2
  // is (10, 6).
  const POINT3_t u1 = DirectionXY(p1, x);
  const POINT3_t u2 = DirectionXY(p2, x);
  const POINT3_t q1 = MathAdd(p1, MathScale(u1, c));
  const POINT3_t q2 = MathAdd(p2, MathScale(u2, c));
  if (DistanceXY(q1, q2) <= kFilletGapTols * tol) {
    *made = Fillet::kSharp;
    return 0;
  }
  // The perpendiculars to the two lines at Q1 and Q2 meet in the arc's centre. In the example they
  // are x = 4 and y = 6, so the centre is (4, 6) and the radius 6. P1 and P2 equally far from X
  // put the centre equally far from Q1 and Q2.
  const POINT3_t q1Far = MathAdd(q1, POINT3_t{u1.y, -u1.x, 0.0});
  const POINT3_t q2Far = MathAdd(q2, POINT3_t{-u2.y, u2.x, 0.0});
  POINT3_t centre = q1;
  double t = 0.0, u = 0.0;
  int32_t status = 0;
  ERR_PASS(CvxIntersectLines(&q1, &q1Far, &q2, &q2Far, &centre, &t, &u, &status));
  if (status == -1) return 0;
  centre.z = p1.z;
  const double radius = DistanceXY(q1, centre);
  // The mean of the two directions points from the centre to the corner, which puts the arc's
  // middle on the side of X. In the example w is (0.5, -0.5) and the middle about (8.24, 1.76).
  // Opposite directions cancel out and leave nothing to scale.
  const POINT3_t w = MathScale(MathAdd(u1, u2), 0.5);
  const double wLength = MathLength(w);
  if (wLength < EPS_LENGTH_POINT) return 0;
  const POINT3_t middle = MathAdd(centre, MathScale(w, radius / wLength));
  ERR_PASS(MakeLineArcLine(p1, q1, middle, q2, p2, moves));
  *newStart = q2;
  *made = Fillet::kMade;
  return 0;
}

// Goes P1-X-P2. When X falls on P1 or P2, one of those lines would have no length, so a single
// line P1-P2 is made; if these coincide too, *moves stays null and the caller must not splice.
int32_t MakeSharpMoves(const POINT3_t& p1, const POINT3_t& x, const POINT3_t& p2, TRACELISTNODE_t** moves) {
  if (DistanceXY(p1, x) < EPS_LENGTH_POINT || DistanceXY(x, p2) < EPS_LENGTH_POINT) {
    if (DistanceXY(p1, p2) > EPS_LENGTH_POINT) ERR_PASS(AppendLine(p1, p2, moves));
    return 0;
  }
  int32_t result = AppendLine(p1, x, moves);
  if (result >= 0) result = AppendLine(x, p2, moves);
  if (result < 0) {
    TraceListFree(moves);
    ERR_PASS(result);
  }
  return 0;
}

// Splices the moves (released in every case) into the trace.
int32_t SpliceAndRelease(const POINT3_t* p1, RINGNODE_t* node1, double t1, const POINT3_t* p2, RINGNODE_t* node2,
                         double t2, TRACELISTNODE_t** moves, TRACE_t** trace) {
  // The insertion releases the moves only after a finished splice. When it fails, or returns 0
  // because a node is not in the trace, they are still here and are released below.
  const int32_t result = TraceCornersInsertMoves(p1, node1, t1, p2, node2, t2, moves, trace);
  TraceListFree(moves);
  ERR_PASS(result);
  return 0;
}

// ---- Splicing --------------------------------------------------------------

// A cut position with its node's index in the trace. A position at the very
// end of its segment is taken as the start of the next one: cutting an arc
// there would leave an arc of zero length.
struct CutAt {
  RINGNODE_t* node;
  double t;
  POINT3_t point;
  int32_t index;
};

// Membership is checked before anything else, so a stale or foreign node leaves the trace uncut.
bool ResolveCut(TRACE_t* trace, const POINT3_t* point, RINGNODE_t* node, double t, CutAt* cut) {
  if (node == nullptr || TraceListIndexOf(&trace->first, node) < 0) return false;
  *cut = {node, t, *point, 0};
  if (std::fabs(t - 1.0) <= EPS_PARAM_SEGMENT_END) {
    RINGNODE_t* cursor = nullptr;
    TRACESEG_t seg{};
    // The end node is found by walking segments, because an arc or circle has interior vertices
    // and the next node in the list need not be its end.
    while (TraceNextSegment(trace, &cursor, &seg)) {
      if (seg.startNode != node) continue;
      *cut = {seg.endNode, 0.0, TraceVertexPoint(TraceNodeVertex(seg.endNode)), 0};
      break;
    }
  }
  // Taken only now, so that the index belongs to the node finally chosen and not to the one passed
  // in.
  cut->index = TraceListIndexOf(&trace->first, cut->node);
  return true;
}

// Both cut positions; false when a node is not in the trace.
bool ResolveCuts(TRACE_t* trace, const POINT3_t* p1, RINGNODE_t* node1, double t1, const POINT3_t* p2,
                 RINGNODE_t* node2, double t2, CutAt cuts[2]) {
  return ResolveCut(trace, p1, node1, t1, &cuts[0]) && ResolveCut(trace, p2, node2, t2, &cuts[1]);
}

// The trace cut at both positions, without joining across its closing point.
int32_t SplitAtCuts(TRACE_t* trace, const CutAt cuts[2], TRACELISTNODE_t** pieces) {
  ARRAY_t* hits = nullptr;
  ERR_PASS(ArrayCreate(sizeof(TRACEHIT_t), 2, 1, &hits));
  for (int32_t i = 0; i < 2; ++i) {
    const TRACEHIT_t hit = {trace,           cuts[i].node, cuts[i].point.x, cuts[i].point.y,
                            cuts[i].point.z, cuts[i].t,    cuts[i].index};
    ERR_PASS(ArrayAppend(&hit, hits));
  }
  const int32_t result = TraceSplitAtHits(0, hits, trace, pieces);
  ArrayFree(hits);
  if (result < 0) {
    TraceListFree(pieces);
    ERR_PASS(result);
  }
  return 0;
}

// Pieces from the one starting at the first cut up to the one starting at
// the second are the part the moves replace; the others go to *pieces.
void KeepOutsideCuts(const CutAt cuts[2], TRACELISTNODE_t** split, TRACELISTNODE_t** pieces) {
  // Relies on the pieces coming in travel order with the first cut before the second. An open
  // trace cut into start-P1, P1-P2 and P2-end keeps the first piece, drops the second on meeting
  // P1 and keeps the third on meeting P2. Two cuts at the same point drop nothing.
  TRACELISTNODE_t* kept = nullptr;
  bool keep = true;
  while (*split != nullptr) {
    TRACELISTNODE_t* piece = nullptr;
    BsListPopFirst(split, &piece);
    const POINT3_t start = TraceVertexPoint(TraceNodeVertex(piece->trace->first));
    const bool atFirst = MathPointsEqual(&start, &cuts[0].point) != 0;
    const bool atSecond = MathPointsEqual(&start, &cuts[1].point) != 0;
    if (keep && atFirst && !atSecond) keep = false;
    if (!keep && atSecond) keep = true;
    if (keep) {
      BsListAppend(piece, &kept);
    } else {
      TraceListFree(&piece);
    }
  }
  BsListConcat(kept, pieces);
}

// Closed: the profile pieces (flagged side 2) and the moves (side 1) joined
// by the flag walk into the loop through the moves; the replaced piece is
// left open and dropped.
int32_t SpliceClosed(TRACE_t* trace, const CutAt cuts[2], TRACELISTNODE_t** moves, TRACELISTNODE_t** pieces) {
  ERR_PASS(SplitAtCuts(trace, cuts, pieces));
  // The flags have to be on both lists before they are merged, since afterwards nothing else tells
  // profile pieces from moves. They serve the join only and are reset after it.
  TraceListSetVertexFlags(TRACEVTX_SIDE2, *pieces);
  TraceListSetVertexFlags(TRACEVTX_SIDE1, *moves);
  // The nodes now belong to pieces. The caller frees both lists on failure, so the moves pointer
  // is cleared to keep them from being freed twice.
  BsListConcat(*moves, pieces);
  *moves = nullptr;
  ERR_PASS(TraceGraphJoinTracesByFlags(EPS_LENGTH_POINT, pieces));
  TraceListSetVertexFlags(0, *pieces);
  // A leftover open piece would make the count differ from one, and the caller would reject the
  // splice.
  ERR_PASS(TraceListRemoveOpen(pieces));
  return 0;
}

// Open: the parts before P1 and from P2 on chained with the moves.
int32_t SpliceOpen(TRACE_t* trace, const CutAt cuts[2], TRACELISTNODE_t** moves, TRACELISTNODE_t** pieces) {
  TRACELISTNODE_t* split = nullptr;
  ERR_PASS(SplitAtCuts(trace, cuts, &split));
  // The middle part is removed by position before the join, so the open case needs no side flags.
  KeepOutsideCuts(cuts, &split, pieces);
  BsListConcat(*moves, pieces);
  *moves = nullptr;
  ERR_PASS(TraceListChainOpenTol(EPS_LENGTH_POINT, pieces));
  return 0;
}

}  // namespace

// ---- Finding corners -----------------------------------------------------------

int32_t TraceCornersTestVertex(int32_t closed, int32_t sense, double kind0Min, double kind0Max, double kind1Min,
                               double kind1Max, TRACE_t* trace, RINGNODE_t* node, TRACECORNER_t* corner) {
  if (corner == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Cleared first, so that a null trace in the record also tells the caller that no corner was
  // found.
  corner->trace = nullptr;
  if (trace == nullptr || trace->first == nullptr || node == nullptr) return 0;
  // The ends of an open trace have a segment on one side only and cannot form a corner.
  if (!closed && (node == trace->first || node == BsListPrev(trace->first))) return 0;
  TRACESEG_t incoming{}, outgoing{};
  if (!CornerSegments(trace, node, &incoming, &outgoing)) return 0;
  POINT3_t in{}, out{};
  if (!UnitTangent(incoming, 1.0, &in) || !UnitTangent(outgoing, 0.0, &out)) return 0;
  // With the arriving direction reversed, the angle measured is the opening at the vertex: nearly
  // 180 degrees for a path going almost straight on, 90 for a square turn.
  const POINT3_t back = MathScale(in, -1.0);
  const double cross = back.x * out.y - back.y * out.x;
  // Directions that run straight on or double back have a cross product near 0. They have no left
  // or right side, so they are not corners.
  if (std::fabs(cross) <= EPS_DOT_ZERO) return 0;
  double between = 0.0;
  if (MathAngleBetweenVectors(&back, &out, nullptr, &between) < 0) return 0;
  // cross < 0 is a left turn: kind 1 with a non-zero sense.
  const int32_t kind = (cross < 0.0) == (sense != 0) ? 1 : 0;
  // Kind 0 takes the angle from the other side. Travelling along (1, 0) and then (0, 1) gives
  // cross = -1 and an opening of 90 degrees: with a non-zero sense that is kind 1 at 90, with
  // sense 0 it is kind 0 at 270. Limits for kind 0 must therefore be given on the far side of 180.
  const double degrees = kind == 1 ? between * kDegreesPerRadian : 360.0 - between * kDegreesPerRadian;
  if (kind == 1 ? !InWindow(degrees, kind1Min, kind1Max) : !InWindow(degrees, kind0Min, kind0Max)) return 0;
  corner->trace = trace;
  corner->node = node;
  corner->point = TraceVertexPoint(TraceNodeVertex(node));
  corner->incoming = in;
  corner->outgoing = out;
  corner->angle = degrees * std::numbers::pi / 180.0;
  corner->kind = kind;
  return 1;
}

// Tests the end node of each segment in walk order, so the closing vertex of a closed trace is
// reached through its last segment. *corners stays null when nothing qualifies; otherwise the
// array passes to the caller.
int32_t TraceCornersFind(int32_t sense, double minDistance, double kind0Min, double kind0Max, double kind1Min,
                         double kind1Max, TRACE_t* trace, ARRAY_t** corners) {
  if (corners == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *corners = nullptr;
  if (trace == nullptr) return 0;
  const int32_t closed = TraceIsClosed(trace);
  // An open trace of 6 vertices has at most 4 inner ones. The floor of 1 keeps the size positive
  // for a trace with only two or three vertices.
  const int32_t size = RingCount(trace) - 2 > 1 ? RingCount(trace) - 2 : 1;
  ARRAY_t* found = nullptr;
  TRACECORNER_t last{};
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t seg{};
  while (TraceNextSegment(trace, &cursor, &seg)) {
    TRACECORNER_t corner{};
    if (TraceCornersTestVertex(closed, sense, kind0Min, kind0Max, kind1Min, kind1Max, trace, seg.endNode, &corner) !=
        1) {
      continue;
    }
    // Measured from the last corner kept, not the last one seen. With a minimum of 1 and corners
    // at 0, 0.8 and 1.6 along a line, 0.8 is dropped and 1.6 kept. The first find has nothing to
    // compare with, as last is still zeroed.
    if (found != nullptr && DistanceXY(last.point, corner.point) <= minDistance) continue;
    int32_t result = found == nullptr ? ArrayCreate(sizeof(TRACECORNER_t), size, size, &found) : 0;
    if (result >= 0) result = ArrayAppend(&corner, found);
    if (result < 0) {
      ArrayFree(found);
      ERR_PASS(result);
    }
    last = corner;
  }
  *corners = found;
  return 0;
}

// ---- Corner moves ------------------------------------------------------------

int32_t TraceCornersMakeCornerMoves(double tol, double offsetDistance, double filletSize, const TRACECORNER_t* corner,
                                    const POINT3_t* p1, RINGNODE_t* node1, double t1, const POINT3_t* p2,
                                    RINGNODE_t* node2, double t2, const void* context, TRACE_t** trace) {
  // The context is only tested for null here: without one the call does nothing and reports
  // success.
  if (context == nullptr || trace == nullptr || *trace == nullptr) return 0;
  if (corner == nullptr || p1 == nullptr || p2 == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  POINT3_t start{};
  // The start has to be read before the splice, which frees this trace.
  ERR_PASS(TraceGetEnds(0, *trace, &start, nullptr));
  // The trace starts on the arc about to be removed.
  const bool atCorner = std::fabs(DistanceXY(start, corner->point) - offsetDistance) <= tol;
  POINT3_t x{};
  int32_t meet = 0;
  ERR_PASS(CornerPoint(offsetDistance, corner, *p1, *p2, &x, &meet));
  if (!meet) return 0;
  const double d1 = DistanceXY(*p1, x), d2 = DistanceXY(x, *p2);
  TRACELISTNODE_t* moves = nullptr;
  POINT3_t newStart = x;
  Fillet fillet = Fillet::kSharp;
  // Both legs must be longer than the fillet, or Q1 or Q2 would reach or pass X. Otherwise, and
  // for a size of 0, the preset kSharp stands and a sharp corner is made.
  if (filletSize > 0.0 && d1 > filletSize && d2 > filletSize) {
    ERR_PASS(MakeFillet(tol, filletSize, *p1, x, *p2, &moves, &newStart, &fillet));
    if (fillet == Fillet::kNothing) return 0;
  }
  if (fillet == Fillet::kSharp) ERR_PASS(MakeSharpMoves(*p1, x, *p2, &moves));
  if (moves != nullptr) ERR_PASS(SpliceAndRelease(p1, node1, t1, p2, node2, t2, &moves, trace));
  // The splice may leave the start elsewhere, so the old one is looked up again. If it lay on the
  // removed arc it no longer exists, and X, or the fillet's end Q2, takes its place.
  ERR_PASS(TraceSetStartNearPoint(1, atCorner ? &newStart : &start, *trace));
  return 0;
}

// Runs on past X, round an arc outside the corner and back across X to P2. For a right turn with X
// (0, 0), incoming (1, 0), outgoing (0, -1) and radius 1, the centre is (1, 1), the arc goes from
// (1, 0) through about (1.71, 1.71) to (0, 1), and the last line comes down through X.
int32_t TraceCornersMakeLoop(double lineScale, double loopRadius, const TRACECORNER_t* corner, const POINT3_t* p1,
                             RINGNODE_t* node1, double t1, const POINT3_t* p2, RINGNODE_t* node2, double t2,
                             const void* context, TRACE_t** trace) {
  if (context == nullptr || trace == nullptr || *trace == nullptr) return 0;
  if (corner == nullptr || p1 == nullptr || p2 == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  POINT3_t x{};
  int32_t meet = 0;
  ERR_PASS(CornerPoint(lineScale, corner, *p1, *p2, &x, &meet));
  if (!meet) return 0;
  const POINT3_t bisector = MathScale(MathSub(corner->incoming, corner->outgoing), 0.5);
  const double bisectorLength = MathLength(bisector);
  // The angle may be stored from either side of the corner: 90 and 270 degrees both give a half
  // sine of 0.7071, so the centre is 1.414 radii from X in both cases.
  const double halfSine = std::sin(corner->angle / 2.0);
  // Equal directions leave no bisector and an angle near 0 would push the centre out without
  // limit; the trace is then left unchanged.
  if (bisectorLength < EPS_LENGTH_POINT || std::fabs(halfSine) < EPS_LENGTH_POINT) return 0;
  const POINT3_t outward = MathScale(bisector, 1.0 / bisectorLength);
  const POINT3_t centre = MathAdd(x, MathScale(outward, loopRadius / halfSine));
  const POINT3_t t1Point = MathSub(centre, MathScale(LeftNormal(corner->incoming), loopRadius));
  const POINT3_t t2Point = MathSub(centre, MathScale(LeftNormal(corner->outgoing), loopRadius));
  const POINT3_t middle = MathAdd(centre, MathScale(outward, loopRadius));
  TRACELISTNODE_t* moves = nullptr;
  ERR_PASS(MakeLineArcLine(*p1, t1Point, middle, t2Point, *p2, &moves));
  ERR_PASS(SpliceAndRelease(p1, node1, t1, p2, node2, t2, &moves, trace));
  return 0;
}

// For each corner of kind 0, casts a ray along the left normal of each side and looks for a path
// that both rays meet at the offset distance. With the corner at (0, 0), directions (1, 0) and (0,
// -1) and distance 2, the hits are (0, 2) and (2, 0), and the new point is (2, 2).
int32_t TraceCornersMakeSharp(double tol, double offsetDistance, const ARRAY_t* corners, const void* context,
                              TRACELISTNODE_t* list) {
  if (context == nullptr || corners == nullptr) return 0;
  if (corners->elementSize != static_cast<int32_t>(sizeof(TRACECORNER_t))) ERR_RETURN(ERR_BAD_ARGUMENT);
  const auto* all = static_cast<const TRACECORNER_t*>(corners->data);
  for (int32_t i = 0; i < corners->count; ++i) {
    const TRACECORNER_t& corner = all[i];
    if (corner.kind != 0) continue;
    const POINT3_t normals[2] = {LeftNormal(corner.incoming), LeftNormal(corner.outgoing)};
    TRACELISTNODE_t* node = list;
    do {
      if (node == nullptr) break;
      POINT3_t hits[2]{};
      double t[2]{};
      RINGNODE_t* nodes[2]{};
      bool onOffset = node->trace != nullptr;
      for (int32_t k = 0; k < 2 && onOffset; ++k) {
        double distance = 0.0;
        TraceRayHit(&corner.point, &normals[k], node->trace, &hits[k], &distance, &t[k], nullptr, nullptr, &nodes[k],
                    nullptr);
        // A ray that meets nothing reports 1e10 and so fails this test as well; the second ray is
        // then not cast.
        onOffset = std::fabs(distance - offsetDistance) <= tol;
      }
      if (onOffset) {
        // The new trace replaces the old one inside the same list node, so the list stays intact.
        // Hits are computed afresh for each corner because the nodes of the replaced trace are
        // gone.
        ERR_PASS(TraceCornersMakeCornerMoves(tol, offsetDistance, 0.0, &corner, &hits[0], nodes[0], t[0], &hits[1],
                                             nodes[1], t[1], context, &node->trace));
        // Only the first fitting trace in list order is changed for a corner.
        break;
      }
      node = BsListNext(node);
    } while (node != list);
  }
  return 0;
}

// ---- Splicing ------------------------------------------------------------------

int32_t TraceCornersInsertMoves(const POINT3_t* p1, RINGNODE_t* node1, double t1, const POINT3_t* p2, RINGNODE_t* node2,
                                double t2, TRACELISTNODE_t** moves, TRACE_t** trace) {
  if (moves == nullptr || *moves == nullptr) return 0;
  if (trace == nullptr || *trace == nullptr || p1 == nullptr || p2 == nullptr) ERR_RETURN(ERR_FAILED);
  CutAt cuts[2]{};
  // Reports success although nothing was spliced: trace and moves are both unchanged, and the
  // moves still belong to the caller.
  if (!ResolveCuts(*trace, p1, node1, t1, p2, node2, t2, cuts)) return 0;
  // The splice works on copies of the moves, so that a failure leaves them.
  TRACELISTNODE_t* copies = nullptr;
  TRACELISTNODE_t* pieces = nullptr;
  int32_t result = TraceListCopy(*moves, &copies);
  if (result >= 0) {
    result = TraceIsClosed(*trace) ? SpliceClosed(*trace, cuts, &copies, &pieces)
                                   : SpliceOpen(*trace, cuts, &copies, &pieces);
  }
  if (result >= 0 && TraceListCount(pieces) != 1) {
    // The moves did not close into one trace: reported, the trace kept.
    ErrorReport(ERR_FAILED, __FILE__, __LINE__);
    result = ERR_FAILED;
  }
  if (result < 0) {
    TraceListFree(&copies);
    TraceListFree(&pieces);
    ERR_PASS(result);
  }
  TRACE_t* spliced = pieces->trace;
  // Takes the trace out of its list node, or freeing the list would free the result with it.
  pieces->trace = nullptr;
  TraceListFree(&pieces);
  // The trace was put together from pieces and moves, so the attribute is carried over by hand,
  // before the old trace is freed.
  spliced->attribute = (*trace)->attribute;
  RingFree(trace);
  *trace = spliced;
  TraceListFree(moves);
  return 0;
}

// Cuts as for a splice but puts nothing in the gap: the part from P1 to P2 is freed and the rest
// is added to whatever *pieces already holds. *trace is not replaced. When a node is not in the
// trace, the result is 0 and *pieces stays as it was.
int32_t TraceCornersSplitOpen(const POINT3_t* p1, RINGNODE_t* node1, double t1, const POINT3_t* p2, RINGNODE_t* node2,
                              double t2, TRACE_t** trace, TRACELISTNODE_t** pieces) {
  if (p1 == nullptr || p2 == nullptr || trace == nullptr || *trace == nullptr || pieces == nullptr) {
    ERR_RETURN(ERR_FAILED);
  }
  CutAt cuts[2]{};
  if (!ResolveCuts(*trace, p1, node1, t1, p2, node2, t2, cuts)) return 0;
  TRACELISTNODE_t* split = nullptr;
  ERR_PASS(SplitAtCuts(*trace, cuts, &split));
  KeepOutsideCuts(cuts, &split, pieces);
  return 0;
}
