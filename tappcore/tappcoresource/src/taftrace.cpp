/*
 * Works on traces, rings of vertices that hold a tool position and two contacts, A and B, with
 * their normals. One group of functions turns the contacts into band loops and tip traces, or
 * repairs, closes, joins and orients the traces; another cuts traces into steep and flat runs. The
 * last group walks along valley traces, drops the tool across them with a projector and shapes the
 * positions it leaves in a shared array into cross sections. That array is refilled by each drop,
 * so a section must be built before the next one. Lists are circular, and unfinished results sit
 * in owning holders until they are handed over.
 */
#include "taftrace.h"

#include <cfloat>
#include <cmath>
#include <utility>
#include <vector>

#include "alloc.h"
#include "array.h"
#include "bsstack.h"
#include "cvx.h"
#include "dbgdraw.h"
#include "error.h"
#include "gbufftrace.h"
#include "nlibinterfacetrace.h"
#include "path3axis.h"
#include "progressmonitor.h"
#include "proj.h"
#include "taf.h"
#include "tafscan.h"
#include "tpos.h"
#include "tposcont.h"
#include "tracealong.h"
#include "tracejoin.h"
#include "traceclean.h"
#include "traceloops.h"
#include "tracemeasure.h"
#include "tracepolyline.h"
#include "traceseg.h"
#include "tracetransform.h"
#include "vec3.h"

// Nonzero values make the routines below clear the debug view and draw their traces before
// returning. They have no influence on the computed result.
int32_t tafTraceDebugBands = 0;
int32_t tafTraceDebugSideTips = 0;
int32_t tafTraceDebugJoins = 0;
int32_t tafTraceDebugSides = 0;
int32_t tafTraceDebugSlopes = 0;

namespace {

// For unit normals 0.985 is the cosine of about 10 degrees, so a crosswise match must be nearly
// parallel to count.
constexpr double kSideSwapDot = 0.985;     // normals matching crosswise above this: sides swapped
// As a cosine, 0.9999 allows a tilt of about 0.8 degrees from the vertical.
constexpr double kVerticalStep = 0.9999;   // |z| of the unit step between vertices: a vertical step
constexpr double kLevelZ = 1e-6;           // traces level within this keep their direction
// With a segment of length 0.2, a contact that moves more than 1.0 counts as a jump.
constexpr double kJumpFactor = 5;          // side contacts moving this many segment lengths jump
constexpr double kDegreesPerRadian = 57.29577951308232;

// The list is circular, so the node before the first is the last. The trace must have at least one
// vertex.
RINGNODE_t* LastNode(const TRACE_t* trace) { return BsListPrev(trace->first); }
TRACEVERTEX_t* VertexOf(const RINGNODE_t* node) { return TraceNodeVertex(node); }

// The contact and its normal are exchanged together, so each normal stays with its own contact.
// The tool position is not touched.
void SwapSides(TRACEVERTEX_t* v) {
  std::swap(v->pointA, v->pointB);
  std::swap(v->vectorA, v->vectorB);
}

POINT3_t Flat(const POINT3_t& p) { return {p.x, p.y, 0}; }

void DrawList(int32_t color, const TRACELISTNODE_t* list) {
  if (list == nullptr) return;
  const TRACELISTNODE_t* node = list;
  do {
    DbgDrawTraceIfAny(color, node->trace);
    node = BsListNext(node);
  } while (node != list);
}

// The contact lines of both sides of every trace.
void DrawSides(const TRACELISTNODE_t* list) {
  if (list == nullptr) return;
  const TRACELISTNODE_t* node = list;
  do {
    if (node->trace != nullptr) {
      TraceForEachVertex(node->trace, [](const TRACEVERTEX_t& v) {
        const POINT3_t p = TraceVertexPoint(&v);
        DbgDrawLine(4, &p, &v.pointA);
        DbgDrawLine(6, &p, &v.pointB);
      });
    }
    node = BsListNext(node);
  } while (node != list);
}

// Wraps the trace in a node appended to *list; the trace is freed when the
// node cannot be made.
int32_t AppendOwned(TRACE_t* trace, TRACELISTNODE_t** list) {
  TracePtr owned(trace);
  TRACELISTNODE_t* node = nullptr;
  if (TraceListNodeCreate(owned.get(), &node) != 0) ERR_RETURN(ERR_OUT_OF_MEMORY);
  (void)owned.release();
  BsListAppend(node, list);
  return 0;
}
// Appending to an empty list changes its head, so the holder gives up its pointer and takes back
// the new head. This happens before the code is checked; otherwise a failure would lose the whole
// list.
int32_t AppendOwned(TRACE_t* trace, TraceListPtr& list) {
  TRACELISTNODE_t* head = list.release();
  const int32_t code = AppendOwned(trace, &head);
  list.reset(head);
  ERR_PASS(code);
  return 0;
}
// Moves the nodes of pieces to the end of the owner's list.
void ConcatInto(TraceListPtr& owner, TRACELISTNODE_t* pieces) {
  TRACELISTNODE_t* head = owner.release();
  BsListConcat(pieces, &head);
  owner.reset(head);
}

// The tip of the tool touching at the vertex's point A with normal A.
int32_t TipOfSideA(const MILLTOOL_t* tool, const TRACEVERTEX_t& v, POINT3_t* tip) {
  ERR_PASS(TPosTipFromContact(tool, &v.pointA, &v.vectorA, tip));
  return 0;
}

// Ends that lie above each other at different heights count as closed here, while OpenIn3D still
// calls such a trace open. TafJoinNearEnds uses both tests, so they are not interchangeable.
bool OpenInXY(const TRACE_t* trace) {
  const POINT3_t first = TraceVertexPoint(VertexOf(trace->first));
  const POINT3_t last = TraceVertexPoint(VertexOf(LastNode(trace)));
  return Vec3DistanceXY(first, last) > EPS_ZERO;
}
bool OpenIn3D(const TRACE_t* trace) {
  return MathDistance(TraceVertexPoint(VertexOf(trace->first)), TraceVertexPoint(VertexOf(LastNode(trace)))) >
         EPS_ZERO;
}
bool HasVertices(const TRACE_t* trace) { return trace != nullptr && trace->first != nullptr; }

// ---- Side tip traces ------------------------------------------------------------

// True when side A is to run forward: it lies on the left of more line
// segments than on the right.
bool SideAForward(const TRACE_t* trace) {
  // Each line segment casts one vote, whatever its length. Arcs and very short segments are left
  // out.
  int32_t positive = 0, negative = 0;
  RINGNODE_t* cursor = trace->first;
  TRACESEG_t seg{};
  while (TraceNextSegment(trace, &cursor, &seg) != 0) {
    if (seg.kind != TRACESEG_LINE) continue;
    const POINT3_t d = MathSub(TraceVertexPoint(seg.vtx1), TraceVertexPoint(seg.vtx0));
    if (MathLength(d) < EPS_LENGTH_SHORTEST) continue;
    // The cross product of the two normals runs along the path or against it. Normals (0, 0.6,
    // 0.8) for A and (0, -0.6, 0.8) for B give (0.96, 0, 0), so a segment towards +x votes
    // positive and one towards -x negative.
    const double s = MathDot(MathCross(seg.vtx0->vectorA, seg.vtx0->vectorB), d);
    // A product near zero, as parallel normals give, votes negative. A tie, or a trace with no
    // usable segment, therefore makes side A run backward.
    if (s >= EPS_ZERO) {
      ++positive;
    } else {
      ++negative;
    }
  }
  return positive > negative;
}

// One pass of tips along a side: sideA chooses the side, forward the walk.
int32_t SideTipPass(const MILLTOOL_t* tool, const TRACE_t* trace, bool sideA, bool forward, double id,
                    TRACE_t** out) {
  TRACE_t* made = nullptr;
  ERR_PASS(RingCreate(sizeof(TRACEVERTEX_t), &made));
  TracePtr ring(made);
  // The walk is counted rather than stopped at a node, so the same loop serves both directions. A
  // trace with one vertex gives one tip, which is marked as an end.
  const int32_t count = RingCount(trace);
  TRACEVERTEX_t record{};
  RINGNODE_t* node = forward ? trace->first : LastNode(trace);
  for (int32_t k = 0; k < count; ++k) {
    const TRACEVERTEX_t& source = *VertexOf(node);
    const bool end = k == 0 || k == count - 1;
    record.pointA = sideA ? source.pointA : source.pointB;
    record.vectorA = sideA ? source.vectorA : source.vectorB;
    POINT3_t tip{};
    ERR_PASS(TPosTipFromContact(tool, &record.pointA, &record.vectorA, &tip));
    // The offset allowance raises the tip straight up. It is not applied along the contact normal.
    tip.z += tool->offsetAllowance;
    TraceVertexSetPoint(&record, tip);
    // The end mark replaces the source flags on the first and last tip. TafSpikeVertex relies on
    // it to keep both ends when the trace is simplified later.
    record.flags = end ? TAFTRACE_SIDE_TIP_END : source.flags;
    // The x of vectorB carries the trace id here, not a normal: the id at the two ends, -1 at the
    // tips between. Code reading these traces must not use vectorB as a direction.
    record.vectorB.x = end ? id : -1;
    ERR_PASS(RingAppend(ring.get(), &record));
    node = forward ? BsListNext(node) : BsListPrev(node);
  }
  *out = ring.release();
  return 0;
}

// The two passes run in opposite directions, so together they go round the band. A trace without
// vertices gives an empty list and success, and this is tested before the tool, so a null tool is
// an error only when there is work to do.
int32_t SideTipTraces(const MILLTOOL_t* tool, const TRACE_t* trace, double id, TRACELISTNODE_t** tips) {
  *tips = nullptr;
  if (!HasVertices(trace)) return 0;
  if (tool == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const bool aForward = SideAForward(trace);
  TraceListPtr made;
  for (int32_t pass = 0; pass < 2; ++pass) {
    TRACE_t* ring = nullptr;
    // Pass 0 walks forward with the forward side, pass 1 back with the other.
    const bool sideA = pass == 0 ? aForward : !aForward;
    ERR_PASS(SideTipPass(tool, trace, sideA, pass == 0, id, &ring));
    // AppendOwned takes the ring over even when it fails, so nothing has to be freed here.
    ERR_PASS(AppendOwned(ring, made));
  }
  if (tafTraceDebugSideTips != 0) {
    DbgDrawClear();
    DbgDrawTraceIfAny(2, trace);
    DrawList(4, made.get());
  }
  *tips = made.release();
  return 0;
}

// ---- Fixing swapped sides -----------------------------------------------------

bool SidesCrossed(const TRACEVERTEX_t& u, const TRACEVERTEX_t& v, double t) {
  // First test: in plan, the line joining the two A contacts cuts the line joining the two B
  // contacts. The crossing must lie more than t away from both ends of the parameter range, so
  // lines that only touch at an end are no swap.
  const POINT3_t ua = Flat(u.pointA), va = Flat(v.pointA), ub = Flat(u.pointB), vb = Flat(v.pointB);
  POINT3_t point{}, point2{};
  double s = 0, w = 0, s2 = 0, w2 = 0;
  int32_t status = -1;
  if (CvxIntersectSegments(&ua, &va, &ub, &vb, &point, &s, &w, &point2, &s2, &w2, &status) == 0 &&
      status == CVX_MEET && std::fabs(s) > t && std::fabs(1 - s) > t) {
    return true;
  }
  // Second test, for an almost vertical step, where the plan lines shrink to points and cannot
  // cross. The sides are swapped when each contact of v lies within t in plan of the opposite
  // contact of u.
  const POINT3_t step = MathSub(TraceVertexPoint(&v), TraceVertexPoint(&u));
  const double length = MathLength(step);
  const double c = length > EPS_ZERO ? std::fabs(step.z / length) : 0;
  if (c > kVerticalStep && Vec3DistanceXY(v.pointA, u.pointB) <= t && Vec3DistanceXY(v.pointB, u.pointA) <= t) {
    return true;
  }
  // Third test, by normals: a crosswise match must beat the better straight match and also exceed
  // the limit. If u has A (1,0,0) and B (-1,0,0) and v has them exchanged, the straight match is
  // -1 and the crosswise one 1, so the sides count as swapped. On a narrow band where all normals
  // are alike, the first condition prevents a false swap.
  const double same = std::max(MathDot(v.vectorA, u.vectorA), MathDot(v.vectorB, u.vectorB));
  const double crossA = MathDot(u.vectorB, v.vectorA), crossB = MathDot(v.vectorB, u.vectorA);
  return (crossA > same && crossA > kSideSwapDot) || (crossB > same && crossB > kSideSwapDot);
}

// Swaps the sides of the node's vertex and of every vertex after it.
void SwapToEnd(const TRACE_t* trace, RINGNODE_t* node) {
  // The walk ends when it wraps round to the first vertex. Started at the first vertex itself, it
  // swaps the whole ring, which FixTraceSides uses for closed traces.
  do {
    SwapSides(VertexOf(node));
    node = BsListNext(node);
  } while (node != trace->first);
}

// Makes the sides consistent from the front to the back. Each vertex is compared with its
// predecessor after that one has been corrected, and a swap is carried on to the end. If vertex 2
// of 0 to 5 is crossed, 2 to 5 are swapped, and vertex 3 is then judged against the new vertex 2.
void FixTraceSides(double t, TRACE_t* trace) {
  if (!HasVertices(trace) || RingCount(trace) < 2) return;
  RINGNODE_t* node = BsListNext(trace->first);
  // On a closed trace the first vertex also has a predecessor, found through the last segment
  // longer than t. If the two are crossed, the whole ring is swapped, so the first vertex agrees
  // with the end of the ring before the forward walk begins.
  if (TraceIsClosed(trace) != 0) {
    TRACESEG_t seg{};
    // Without a last segment to compare with, a closed trace is left unchanged and the forward
    // walk is skipped too.
    if (TraceLastSegmentLonger(t, trace, &seg) != 0 || seg.vtx0 == nullptr) return;
    const TRACEVERTEX_t u = *seg.vtx0;
    const TRACEVERTEX_t& v = *VertexOf(trace->first);
    if (MathDistance(TraceVertexPoint(&u), TraceVertexPoint(&v)) > EPS_ZERO && SidesCrossed(u, v, t)) {
      SwapToEnd(trace, trace->first);
    }
  }
  while (node != trace->first) {
    const TRACEVERTEX_t& u = *VertexOf(BsListPrev(node));
    const TRACEVERTEX_t& v = *VertexOf(node);
    // Vertices at the same position are not compared, because there is no step between them to
    // judge.
    if (MathDistance(TraceVertexPoint(&u), TraceVertexPoint(&v)) > EPS_ZERO && SidesCrossed(u, v, t)) {
      SwapToEnd(trace, node);
    }
    node = BsListNext(node);
  }
}

// ---- Clamping ---------------------------------------------------------------

void ClampSide(const MILLTOOL_t* tool, const POINT3_t& tip, double limit, POINT3_t* contact, POINT3_t* normal) {
  // The limit is a height above the tip. With the tip at z 2 and a limit of 3, a contact at 4.9 is
  // kept and one at 5 or higher is recomputed from a horizontal normal.
  if (contact->z - tip.z < limit) return;
  const double length = Vec3LengthXY(*normal);
  // A vertical normal has no horizontal direction to keep, so it stays as it is and the contact is
  // recomputed from it.
  if (length > EPS_ZERO) *normal = {normal->x / length, normal->y / length, 0};
  (void)TPosContactFromTip(tool, &tip, normal, contact);  // 0 for the non-null arguments here
}

// ---- Slope runs ---------------------------------------------------------------

// A vertex at fraction f from a to b: flags from a, position and contacts
// interpolated, normals from the tool, every other field zero.
TRACEVERTEX_t Interpolated(const MILLTOOL_t* tool, const TRACEVERTEX_t& a, const TRACEVERTEX_t& b, double f) {
  TRACEVERTEX_t v{};
  v.flags = a.flags;
  const POINT3_t p = Vec3AddScaled(TraceVertexPoint(&a), f, MathSub(TraceVertexPoint(&b), TraceVertexPoint(&a)));
  TraceVertexSetPoint(&v, p);
  v.pointA = Vec3AddScaled(a.pointA, f, MathSub(b.pointA, a.pointA));
  v.pointB = Vec3AddScaled(a.pointB, f, MathSub(b.pointB, a.pointB));
  // Without a tool the normals stay zero, which suits callers that need only positions and
  // contacts.
  if (tool != nullptr) {
    (void)TPosContactNormal(tool, &p, &v.pointA, &v.vectorA);  // left zero for a shape it does not know
    (void)TPosContactNormal(tool, &p, &v.pointB, &v.vectorB);
  }
  return v;
}

// Extends the piece from the node along the source by the length, forward
// (appending) or backward (prepending), never past the source's ends.
int32_t ExtendPiece(const MILLTOOL_t* tool, double length, const TRACE_t* source, RINGNODE_t* from, bool forward,
                    TRACE_t* piece) {
  // The walk stops at the end of the source in its direction, so it does not run on across the
  // seam of the circular ring.
  const RINGNODE_t* stop = forward ? LastNode(source) : source->first;
  double walked = 0;
  RINGNODE_t* current = from;
  while (current != stop) {
    RINGNODE_t* next = forward ? BsListNext(current) : BsListPrev(current);
    const TRACEVERTEX_t& a = *VertexOf(current);
    const TRACEVERTEX_t& b = *VertexOf(next);
    const double d = MathDistance(TraceVertexPoint(&a), TraceVertexPoint(&b));
    // Segments that fit entirely are taken over vertex by vertex. A segment that exactly uses up
    // the length goes to the interpolation below with fraction 1.
    if (walked + d < length) {
      ERR_PASS(forward ? RingAppend(piece, &b) : RingPrepend(piece, &b));
      walked += d;
      current = next;
      continue;
    }
    // The remaining length becomes a fraction of the current segment. With length 5 and segments
    // of 3 and 4, the first is taken whole and the second is cut at (5 - 3) / 4 = 0.5. The guard
    // avoids dividing by the length of a vanishing segment.
    const TRACEVERTEX_t v = Interpolated(tool, a, b, d > EPS_ZERO ? (length - walked) / d : 1);
    ERR_PASS(forward ? RingAppend(piece, &v) : RingPrepend(piece, &v));
    return 0;
  }
  // The source ended before the full length was covered. The extension is then just shorter, which
  // is no error.
  return 0;
}

enum class RunKind { None, Steep, Flat };

}  // namespace

// ---- Contact-side traces ----------------------------------------------------------

int32_t TafSideBandLoop(const TRACE_t* trace, TRACE_t** loop) {
  // Runs along the A contacts from first to last, back along the B contacts from last to first,
  // and repeats the first point to close the loop. Three vertices give 3 + 3 + 1 = 7. Only
  // positions are set; the normals and flags of the loop stay zero.
  if (loop == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *loop = nullptr;
  if (!HasVertices(trace)) return 0;
  TRACE_t* made = nullptr;
  ERR_PASS(RingCreate(sizeof(TRACEVERTEX_t), &made));
  TracePtr ring(made);
  TRACEVERTEX_t v{};
  RINGNODE_t* node = trace->first;
  do {
    TraceVertexSetPoint(&v, VertexOf(node)->pointA);
    ERR_PASS(RingAppend(ring.get(), &v));
    node = BsListNext(node);
  } while (node != trace->first);
  node = LastNode(trace);
  while (true) {
    TraceVertexSetPoint(&v, VertexOf(node)->pointB);
    ERR_PASS(RingAppend(ring.get(), &v));
    // The test comes after the append, so the B contact of the first vertex is still included.
    if (node == trace->first) break;
    node = BsListPrev(node);
  }
  const TRACEVERTEX_t first = *VertexOf(ring->first);
  ERR_PASS(RingAppend(ring.get(), &first));
  *loop = ring.release();
  return 0;
}

// Callback for the trace simplification: returns 1 when the arms to both neighbours point almost
// the same way in plan. On a straight run the arms are opposite and their product is -1, while a
// path that turns straight back gives 1. Missing arguments and marked side tip ends give 0. The
// limit arrives as a pointer to a double.
int32_t TafSpikeVertex(void* cosineLimit, const TRACEVERTEX_t* vertex, const TRACEVERTEX_t* previous,
                       const TRACEVERTEX_t* next) {
  if (cosineLimit == nullptr || vertex == nullptr || previous == nullptr || next == nullptr) return 0;
  if (vertex->flags == TAFTRACE_SIDE_TIP_END) return 0;
  const POINT3_t p = TraceVertexPoint(vertex);
  auto arm = [&p](const TRACEVERTEX_t* other) {
    const POINT3_t d = Flat(MathSub(TraceVertexPoint(other), p));
    const double length = Vec3LengthXY(d);
    // An arm too short for a direction is returned unscaled. Its product with the other arm is
    // then close to zero.
    return length > EPS_LENGTH_POINT ? MathScale(d, 1 / length) : d;
  };
  return MathDot(arm(previous), arm(next)) > *static_cast<const double*>(cosineLimit) ? 1 : 0;
}

// Makes one loop per trace, removes its spikes, splits it at self crossings and collects the
// pieces that enclose an area. An empty list gives an empty result and success.
int32_t TafSideTraces(const TRACELISTNODE_t* list, TRACELISTNODE_t** bands) {
  if (bands == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *bands = nullptr;
  if (list == nullptr) return 0;
  double limit = TAFTRACE_SPIKE_COSINE;
  TraceListPtr result;
  const TRACELISTNODE_t* node = list;
  do {
    TRACE_t* made = nullptr;
    ERR_PASS(TafSideBandLoop(node->trace, &made));
    TracePtr loop(made);
    // The step to the next node comes before the skip below. Otherwise a trace without vertices
    // would repeat forever.
    node = BsListNext(node);
    if (loop == nullptr) continue;
    ERR_PASS(TraceSimplify(DBL_MAX, &limit, TafSpikeVertex, loop.get()));
    // The pieces between the crossings are joined into loops again (the
    // leftmost turn at each crossing): cut apart they would be no regions.
    TRACELISTNODE_t* pieces = nullptr;
    ERR_PASS(TraceSplitAndJoinSelfCrossings(loop.get(), &pieces));
    TraceListPtr ownedPieces(pieces);
    // No pieces means there was nothing to split, so the loop itself becomes the only piece and
    // the code below handles both cases alike.
    if (pieces == nullptr) ERR_PASS(AppendOwned(loop.release(), ownedPieces));
    while (ownedPieces != nullptr) {
      TRACELISTNODE_t* head = ownedPieces.release();
      TRACELISTNODE_t* piece = nullptr;
      (void)BsListPopFirst(&head, &piece);
      ownedPieces.reset(head);
      TraceListPtr ownedPiece(piece);
      // Orientation and area are meaningful only for a closed ring, so an open piece is closed
      // first.
      if (TraceIsClosed(piece->trace) == 0) ERR_PASS(TraceClose(piece->trace));
      int32_t orientation = 0;
      ERR_PASS(TraceGetOrientation(piece->trace, &orientation));
      // A loop without area encloses nothing.
      if (orientation == 0) continue;
      // The loops in the result share orientation 1. Pieces running the other way round are turned
      // before they are added.
      if (orientation != 1) RingReverse(piece->trace);
      ConcatInto(result, ownedPiece.release());
    }
  } while (node != list);
  if (tafTraceDebugBands != 0) {
    DbgDrawClear();
    DrawSides(list);
    DrawList(2, result.get());
  }
  *bands = result.release();
  return 0;
}

int32_t TafSideTipTraces(const MILLTOOL_t* tool, const TRACE_t* trace, TRACELISTNODE_t** tips) {
  if (tips == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(SideTipTraces(tool, trace, 1, tips));
  return 0;
}

// Each trace gives a pair of tip traces whose ends carry the position of the trace in the list,
// counted from 1. Traces without vertices are counted too, so the third trace carries 3 even when
// the second gives no tips.
int32_t TafSideTipTraceList(const MILLTOOL_t* tool, const TRACELISTNODE_t* list, TRACELISTNODE_t** tips) {
  if (tips == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *tips = nullptr;
  if (list == nullptr) return 0;
  double limit = TAFTRACE_SPIKE_COSINE;
  TraceListPtr result;
  const TRACELISTNODE_t* node = list;
  int32_t index = 0;
  do {
    TRACELISTNODE_t* pair = nullptr;
    ERR_PASS(SideTipTraces(tool, node->trace, index + 1, &pair));
    TraceListPtr ownedPair(pair);
    if (pair != nullptr) {
      // The simplification may change the head of the list. The holder therefore drops its old
      // pointer without freeing it and takes the new one before the code is checked.
      const int32_t code = TraceListSimplify(DBL_MAX, &limit, TafSpikeVertex, &pair);
      (void)ownedPair.release();
      ownedPair.reset(pair);
      ERR_PASS(code);
      ConcatInto(result, ownedPair.release());
    }
    ++index;
    node = BsListNext(node);
  } while (node != list);
  *tips = result.release();
  return 0;
}

// Closes each open trace whose own ends are near each other. The flag behind closed is set to 1
// but not cleared here, so the caller must set it beforehand; TafJoinNearEnds does clear its own.
int32_t TafCloseNearEnds(double distance, const MILLTOOL_t* tool, int32_t flags, int32_t* closed,
                         TRACELISTNODE_t** list) {
  if (list == nullptr || *list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (tool == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACELISTNODE_t* node = *list;
  do {
    TRACE_t* trace = node->trace;
    if (HasVertices(trace)) {
      POINT3_t start{}, end{}, tangent{};
      ERR_PASS(TraceGetEnds(1, trace, &end, &tangent));
      ERR_PASS(TraceGetEnds(0, trace, &start, &tangent));
      // Traces whose ends already meet in plan are left alone, even when the ends differ in
      // height.
      if (Vec3DistanceXY(start, end) > EPS_ZERO) {
        TRACEVERTEX_t* first = VertexOf(trace->first);
        TRACEVERTEX_t* last = VertexOf(LastNode(trace));
        POINT3_t firstTip{}, lastTip{};
        ERR_PASS(TipOfSideA(tool, *last, &lastTip));
        ERR_PASS(TipOfSideA(tool, *first, &firstTip));
        // The distance is measured between the tips the tool has at contact A of both ends, not
        // between the stored positions. The flags are set before closing, so both vertices at the
        // seam are marked.
        if (MathDistance(firstTip, lastTip) < distance) {
          first->flags = flags;
          last->flags = flags;
          ERR_PASS(TraceClose(trace));
          if (closed != nullptr) *closed = 1;
        }
      }
    }
    node = BsListNext(node);
  } while (node != *list);
  if (tafTraceDebugJoins != 0) {
    DbgDrawClear();
    DrawList(2, *list);
  }
  return 0;
}

// Links the end of a trace to the nearest start in the list, as long as the gap between the side A
// tips is below the distance. The search begins again after each join until a full round finds
// nothing to join.
int32_t TafJoinNearEnds(double distance, const MILLTOOL_t* tool, int32_t flags, int32_t* joined,
                        TRACELISTNODE_t** list) {
  if (joined != nullptr) *joined = 0;
  if (list == nullptr || *list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (tool == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  bool again = true;
  while (again) {
    again = false;
    TRACELISTNODE_t* node = *list;
    do {
      TRACE_t* trace = node->trace;
      if (HasVertices(trace) && OpenInXY(trace)) {
        POINT3_t endTip{};
        ERR_PASS(TipOfSideA(tool, *VertexOf(LastNode(trace)), &endTip));
        TRACELISTNODE_t* best = nullptr;
        double nearest = DBL_MAX;
        // The trace itself is among the candidates, so its own start may turn out to be the
        // nearest one. In that case it is closed instead of joined.
        TRACELISTNODE_t* candidate = *list;
        do {
          if (HasVertices(candidate->trace) && OpenIn3D(candidate->trace)) {
            POINT3_t startTip{};
            ERR_PASS(TipOfSideA(tool, *VertexOf(candidate->trace->first), &startTip));
            const double d = MathDistance(endTip, startTip);
            // The strict comparison keeps the earlier candidate when two starts are equally near.
            if (d < nearest) {
              nearest = d;
              best = candidate;
            }
          }
          candidate = BsListNext(candidate);
        } while (candidate != *list);
        if (best != nullptr && nearest < distance) {
          // Both vertices at the gap are marked before the join, while they can still be reached
          // as the end and the start of their traces.
          VertexOf(LastNode(trace))->flags = flags;
          VertexOf(best->trace->first)->flags = flags;
          if (best == node) {
            ERR_PASS(TraceClose(trace));
          } else {
            // The vertices of the nearest trace go behind this one, and its emptied node then
            // leaves the list. The node that was searched from stays and holds the longer trace.
            ERR_PASS(TraceAppend(&best->trace, &node->trace));
            (void)BsListRemove(best, list);
            (void)TraceListFree(&best);
          }
          if (joined != nullptr) *joined = 1;
          // The list or the ends have changed, and the removed node may have been the head or the
          // next one. The walk is given up and restarted from the current head.
          again = true;
          break;
        }
      }
      node = BsListNext(node);
    } while (node != *list);
  }
  if (tafTraceDebugJoins != 0) {
    DbgDrawClear();
    DrawList(2, *list);
  }
  return 0;
}

int32_t TafFixContactSides(TRACELISTNODE_t* list) {
  if (list == nullptr) return 0;
  double t = 0;
  (void)MathGetTolerance(TOL_CHORD, &t);  // a valid index: always 0
  TRACELISTNODE_t* node = list;
  do {
    // Nodes without a trace need no test here, since FixTraceSides returns at once for them.
    FixTraceSides(t, node->trace);
    node = BsListNext(node);
  } while (node != list);
  if (tafTraceDebugSides != 0) {
    DbgDrawClear();
    DrawSides(list);
  }
  return 0;
}

// Mode 0 makes the traces of list rise and mode 1 makes them fall; other modes leave them as they
// are. In mode 0 a trace from z 5 to z 2 is reversed to run from 2 to 5. Differences up to 1e-6
// count as level and keep the direction.
int32_t TafOrientTracesByZ(double unused, int32_t mode, int32_t reverse, TRACELISTNODE_t* list,
                           TRACELISTNODE_t* listA, TRACELISTNODE_t* listB) {
  (void)unused;
  if (list != nullptr) {
    TRACELISTNODE_t* node = list;
    do {
      TRACE_t* trace = node->trace;
      if (HasVertices(trace)) {
        POINT3_t start{}, end{}, tangent{};
        ERR_PASS(TraceGetEnds(0, trace, &start, &tangent));
        ERR_PASS(TraceGetEnds(1, trace, &end, &tangent));
        if ((mode == 0 && start.z - end.z > kLevelZ) || (mode == 1 && end.z - start.z > kLevelZ)) {
          RingReverse(trace);
        }
      }
      node = BsListNext(node);
    } while (node != list);
  }
  // The two side lists are oriented by their sides, not by height. The reverse argument applies
  // only to them and not to the first list.
  for (TRACELISTNODE_t* sides : {listA, listB}) {
    if (sides == nullptr) continue;
    (void)TafOrientTracesBySides(sides);  // always 0
    if (reverse == 1) (void)TraceListReverse(sides);
  }
  return 0;
}

int32_t TafClampSideContacts(const void* unused, const MILLTOOL_t* tool, double limit, TRACELISTNODE_t* list) {
  (void)unused;
  if (list == nullptr || tool == nullptr) return 0;
  TRACELISTNODE_t* node = list;
  do {
    if (node->trace != nullptr) {
      // The vertex position is taken as the tool tip and does not change. Each side is clamped by
      // itself, so one contact may move while the other stays.
      TraceForEachVertex(node->trace, [&](TRACEVERTEX_t& v) {
        const POINT3_t tip = TraceVertexPoint(&v);
        ClampSide(tool, tip, limit, &v.pointA, &v.vectorA);
        ClampSide(tool, tip, limit, &v.pointB, &v.vectorB);
      });
    }
    node = BsListNext(node);
  } while (node != list);
  return 0;
}

// Recomputes both normals from the tool position and the contacts and overwrites what was stored.
// A failure stops the walk, and the vertices before it keep their new normals.
int32_t TafSideNormals(const MILLTOOL_t* tool, TRACE_t* trace) {
  if (tool == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (!HasVertices(trace)) return 0;
  RINGNODE_t* node = trace->first;
  do {
    TRACEVERTEX_t* v = VertexOf(node);
    const POINT3_t p = TraceVertexPoint(v);
    ERR_PASS(TPosContactNormal(tool, &p, &v->pointA, &v->vectorA));
    ERR_PASS(TPosContactNormal(tool, &p, &v->pointB, &v->vectorB));
    node = BsListNext(node);
  } while (node != trace->first);
  return 0;
}

// Removes an end vertex when its contacts jump although the tool itself hardly moves. At most one
// vertex goes from each end, the first vertex being tested before the last.
int32_t TafTrimJumpingEnds(double distance, TRACELISTNODE_t* list) {
  if (list == nullptr) return 0;
  TRACELISTNODE_t* node = list;
  do {
    TRACE_t* trace = node->trace;
    for (int32_t end = 0; end < 2; ++end) {
      // This is tested again for the second end, because the first round may have removed a
      // vertex. A trace is not cut below one vertex.
      if (!HasVertices(trace) || RingCount(trace) < 2) break;
      RINGNODE_t* outer = end == 0 ? trace->first : LastNode(trace);
      RINGNODE_t* inner = end == 0 ? BsListNext(outer) : BsListPrev(outer);
      const TRACEVERTEX_t& a = *VertexOf(outer);
      const TRACEVERTEX_t& b = *VertexOf(inner);
      const double length = MathDistance(TraceVertexPoint(&a), TraceVertexPoint(&b));
      // Both conditions are needed: the end segment is shorter than the distance, and one of the
      // contacts moves more than five times its length. On a segment of length 0.1, a contact
      // moving 0.6 removes the outer vertex and one moving 0.4 does not.
      if (length < distance && (MathDistance(a.pointA, b.pointA) > kJumpFactor * length ||
                                MathDistance(a.pointB, b.pointB) > kJumpFactor * length)) {
        ERR_PASS(RingReleaseNode(outer, trace));
      }
    }
    node = BsListNext(node);
  } while (node != list);
  return 0;
}

void TafDebugDrawCrossingSides(const RING_t* crossings) {
  if (crossings == nullptr || crossings->first == nullptr) return;
  const RINGNODE_t* node = crossings->first;
  // Draws between neighbours and stops at the last crossing, so no line leads from the last back
  // to the first.
  while (BsListNext(node) != crossings->first) {
    const auto* a = static_cast<const CELLCROSSING_t*>(node->data);
    const auto* b = static_cast<const CELLCROSSING_t*>(BsListNext(node)->data);
    DbgDrawLinePlain(&a->sideA.contact, &b->sideA.contact);
    DbgDrawLinePlain(&a->sideB.contact, &b->sideB.contact);
    node = BsListNext(node);
  }
}

// ---- Slope runs -------------------------------------------------------------------

int32_t TafExtractPiece(const MILLTOOL_t* tool, double extension, double minimum, const TRACE_t* source,
                        RINGNODE_t* first, RINGNODE_t* last, TRACELISTNODE_t** list) {
  // A source with fewer than two vertices gives no piece and success, even when the other
  // arguments are null.
  if (!HasVertices(source) || RingCount(source) <= 1) return 0;
  if (first == nullptr || last == nullptr || list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // A minimum of practically zero is replaced by twice the extension. With an extension of 3, only
  // pieces longer than 6 are then extended.
  if (minimum < EPS_LENGTH_POINT) minimum = 2 * extension;
  TRACE_t* made = nullptr;
  ERR_PASS(RingCreate(sizeof(TRACEVERTEX_t), &made));
  TracePtr piece(made);
  RINGNODE_t* node = first;
  while (true) {
    ERR_PASS(RingAppend(piece.get(), node->data));
    // The second condition stops the copy at the end of the source, so it cannot run round the
    // ring when last lies before first.
    if (node == last || node == LastNode(source)) break;
    node = BsListNext(node);
  }
  if (extension > EPS_LENGTH_POINT) {
    double length = 0;
    ERR_PASS(TraceLength(piece.get(), &length));
    if (length > minimum) {
      // An end of the piece that is also an end of the source has nothing beyond it and is not
      // extended. Elsewhere the extension follows the source, so the extended pieces of
      // neighbouring runs overlap.
      if (last != LastNode(source)) ERR_PASS(ExtendPiece(tool, extension, source, last, true, piece.get()));
      if (first != source->first) ERR_PASS(ExtendPiece(tool, extension, source, first, false, piece.get()));
    }
  }
  ERR_PASS(AppendOwned(piece.release(), list));
  return 0;
}

// Walks the line segments, classes each as steep or flat and copies every finished run into a new
// piece of the matching list. A source of two or more vertices is only read, so the caller still
// owns it and frees it.
int32_t TafSlopeRuns(double angleLimit, const MILLTOOL_t* tool, double extension, double minSteep, double minFlat,
                     TRACELISTNODE_t* node, TRACELISTNODE_t** steep, TRACELISTNODE_t** flat) {
  if (node == nullptr || steep == nullptr || flat == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACE_t* trace = node->trace;
  if (trace == nullptr) return 0;
  // A trace with one vertex or none has no segment to class. Its ring is freed, but the node
  // remains with the caller.
  if (RingCount(trace) <= 1) {
    RingFree(&node->trace);
    return 0;
  }
  RunKind open = RunKind::None;
  RINGNODE_t* runStart = nullptr;
  double runLength = 0, h = 0;
  // The minimum handed on here does not filter the run. TafExtractPiece uses it only to decide
  // whether the piece is long enough to be extended.
  auto emit = [&](RunKind kind, RINGNODE_t* end) -> int32_t {
    const bool isSteep = kind == RunKind::Steep;
    ERR_PASS(TafExtractPiece(tool, extension, isSteep ? minSteep : minFlat, trace, runStart, end,
                             isSteep ? steep : flat));
    return 0;
  };
  RINGNODE_t* cursor = trace->first;
  TRACESEG_t seg{};
  while (TraceNextSegment(trace, &cursor, &seg) != 0) {
    // Arcs are not classed and add no length, but their vertices are still copied when they lie
    // inside a run.
    if (seg.kind != TRACESEG_LINE) continue;
    const POINT3_t d = MathSub(TraceVertexPoint(seg.vtx1), TraceVertexPoint(seg.vtx0));
    const double length = MathLength(d);
    if (length <= EPS_ZERO) continue;
    RINGNODE_t* n = seg.startNode;
    const POINT3_t u = MathScale(d, 1 / length);
    // A segment without plan length has no horizontal direction to measure against, so it is set
    // to 90 degrees directly.
    double slope = 90;
    if (Vec3LengthXY(d) > EPS_ZERO) {
      const POINT3_t horizontal = Flat(u);
      double angle = 0;
      (void)MathAngleBetweenVectors(&horizontal, &u, nullptr, &angle);  // both longer than 1e-6 here
      slope = angle * kDegreesPerRadian;
    }
    runLength += length;
    // A slope equal to the limit is steep. With a limit of 45, a segment rising 1 over a plan
    // length of 1 lies right at that boundary.
    const RunKind kind = slope >= angleLimit ? RunKind::Steep : RunKind::Flat;
    if (open == RunKind::None) {
      open = kind;
      runStart = n;
      // Keeps the rise or fall of the segment that opened the run. Later segments are compared
      // with its sign to find a turn between climbing and descending.
      h = u.z;
    } else if (open != kind) {
      // The open run ends here when long enough; a short one becomes the
      // start of the new one.
      if (runLength > (open == RunKind::Steep ? minSteep : minFlat)) {
        ERR_PASS(emit(open, n));
        runStart = n;
        runLength = 0;
      }
      // When the open run was too short, runStart and runLength are kept. Its vertices then become
      // the beginning of the run of the new kind.
      open = kind;
      h = u.z;
    } else if (kind == RunKind::Steep && u.z * h < 0 && runLength > minSteep) {
      // A long steep run turning between rising and falling is cut.
      ERR_PASS(emit(RunKind::Steep, n));
      runStart = n;
      h = u.z;
      runLength = 0;
    }
  }
  // The last run is written whatever its length, since nothing follows that could absorb it. If no
  // segment had any length, no run was opened and no piece is made.
  if (open != RunKind::None) ERR_PASS(emit(open, LastNode(trace)));
  if (tafTraceDebugSlopes != 0) {
    DbgDrawClear();
    DrawList(2, *steep);
    DrawList(4, *flat);
  }
  return 0;
}

// Keeps only the flat pieces and frees the steep ones. With no extension and zero minimum lengths,
// each change of kind makes a cut and the pieces do not overlap.
int32_t TafSplitTracesBySlope(double angleLimit, const MILLTOOL_t* tool, TRACELISTNODE_t** list) {
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TraceListPtr kept;
  while (*list != nullptr) {
    TRACELISTNODE_t* node = nullptr;
    (void)BsListPopFirst(list, &node);
    TRACELISTNODE_t* steep = nullptr;
    TRACELISTNODE_t* flat = nullptr;
    const int32_t code = TafSlopeRuns(angleLimit, tool, 0, 0, 0, node, &steep, &flat);
    (void)TraceListFree(&steep);
    // The failed trace goes back to the front of the list, so the caller still owns it and those
    // not yet reached. Flat pieces gathered from earlier traces are freed with their holder.
    if (code < 0) {
      (void)TraceListFree(&flat);
      BsListPrepend(node, list);
      ERR_RETURN(code);
    }
    (void)TraceListFree(&node);
    ConcatInto(kept, flat);
  }
  *list = kept.release();
  return 0;
}

namespace {

// Moves the pieces longer than lower and shorter than upper out of *list
// into *moved, keeping the order of both.
int32_t MoveShortPieces(double lower, double upper, TRACELISTNODE_t** list, TRACELISTNODE_t** moved) {
  if (*list == nullptr) return 0;
  TRACELISTNODE_t* keep = nullptr;
  while (*list != nullptr) {
    TRACELISTNODE_t* node = nullptr;
    (void)BsListPopFirst(list, &node);
    double length = 0;
    // A node without a trace counts as length 0.
    const int32_t code = node->trace != nullptr ? TraceLength(node->trace, &length) : 0;
    if (code < 0) {
      BsListPrepend(node, list);
      // On failure the list is rebuilt from the nodes already kept, the failed one and the rest,
      // in that order. Pieces moved earlier stay in the other list.
      BsListConcat(*list, &keep);
      *list = keep;
      ERR_RETURN(code);
    }
    // Both limits are exclusive. With lower 0.05 and upper 2, a piece of length 1 moves, while
    // pieces of 0.03 and of 2 stay.
    BsListAppend(node, length > lower && length < upper ? moved : &keep);
  }
  *list = keep;
  return 0;
}

// Offers every piece of *pieces to *target (joined end to start within
// 1e-6); those that join nothing stay in *pieces.
int32_t OfferPieces(TRACELISTNODE_t** pieces, TRACELISTNODE_t** target) {
  // With an empty target there is nothing to join to, so the pieces stay where they are.
  if (*target == nullptr || *pieces == nullptr) return 0;
  TRACELISTNODE_t* left = nullptr;
  while (*pieces != nullptr) {
    TRACELISTNODE_t* node = nullptr;
    (void)BsListPopFirst(pieces, &node);
    const int32_t code = TraceListJoinNode(EPS_LENGTH_POINT, &node, target);
    // A node that is still set after the call was not taken by the target and remains with the
    // pieces.
    if (node != nullptr) BsListAppend(node, &left);
    if (code < 0) {
      // The pieces not yet offered are put behind the ones already refused, so the caller gets
      // back every piece that was not joined.
      BsListConcat(*pieces, &left);
      *pieces = left;
      ERR_RETURN(code);
    }
  }
  *pieces = left;
  return 0;
}

}  // namespace

// Splits each input trace into steep and flat runs, takes the short runs out of both lists and
// offers them to the list of the other kind. Runs that join nothing end up in shortPieces. The
// input list is emptied, and its traces are freed as they are used up.
int32_t TafFilterTracesByLength(double tolerance, const MILLTOOL_t* tool, double angleLimit, double minSteep,
                                double minFlat, double extension, TRACELISTNODE_t** input, TRACELISTNODE_t** steep,
                                TRACELISTNODE_t** flat, TRACELISTNODE_t** shortPieces) {
  if (input == nullptr || steep == nullptr || flat == nullptr || shortPieces == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  while (*input != nullptr) {
    TRACELISTNODE_t* node = nullptr;
    (void)BsListPopFirst(input, &node);
    TraceListPtr owned(node);
    ERR_PASS(TafSlopeRuns(angleLimit, tool, extension, minSteep, minFlat, node, steep, flat));
  }
  // Runs no longer than five tolerances are not moved but stay in their own list. With a tolerance
  // of 0.01 that means lengths up to 0.05.
  const double lower = 5 * tolerance;
  TRACELISTNODE_t* s = nullptr;
  TRACELISTNODE_t* f = nullptr;
  TraceListPtr ownS, ownF;
  // The calls below change the raw heads s and f, so both holders are pointed at the current heads
  // after each one. They must release before the reset, or the reset would free nodes that are
  // still in use.
  const auto hold = [&]() {
    (void)ownS.release();
    (void)ownF.release();
    ownS.reset(s);
    ownF.reset(f);
  };
  int32_t code = MoveShortPieces(lower, minSteep, steep, &s);
  hold();
  ERR_PASS(code);
  code = MoveShortPieces(lower, minFlat, flat, &f);
  hold();
  ERR_PASS(code);
  // The lists are crossed on purpose: a short steep run lies between flat ones, so it can bridge
  // them, and the same holds the other way round. Short runs moved out earlier cannot be offered
  // back to their own kind here.
  code = OfferPieces(&s, flat);
  hold();
  ERR_PASS(code);
  code = OfferPieces(&f, steep);
  hold();
  ERR_PASS(code);
  (void)ownS.release();
  (void)ownF.release();
  BsListConcat(s, shortPieces);
  BsListConcat(f, shortPieces);
  // The remaining short pieces may touch each other, so they are joined among themselves at the
  // end.
  if (*shortPieces != nullptr) ERR_PASS(TraceListJoinEndToStart(EPS_LENGTH_POINT, shortPieces));
  return 0;
}

// ---- Valley cross sections ----------------------------------------------------------

namespace {

constexpr double kSamePoint = 1e-14;        // XY distances and heights within this coincide
constexpr double kSnapFactor = 0.1;         // start and end heights within this x t are snapped
constexpr double kAddFactor = 2.0;          // P and Q are added within this x t
constexpr double kFirstFoundSnap = 0.5;     // the earlier variant snaps its start within this x t
constexpr double kFarCrossFactor = 5.0;     // a crossing this x t from P below P is not taken
constexpr double kDistinctVertex = 1e-6;    // consecutive section vertices closer than this are one
constexpr double kSpikeDot = 1e-14;         // arms whose unit vectors meet below this make a spike
constexpr double kDropExtension = 0.1;      // drop segments reach beyond the tips by this x length
constexpr double kStationGap = 2.0;         // stations with contacts closer than this x g give no section
constexpr double kSteepWalk = 0.99;         // a walked segment this steep counts nothing
constexpr double kZeroLength = 1e-14;
constexpr int32_t kMaxInsertions = 20;      // sections inserted before one is accepted as it is
constexpr double kSameStation = 1e-6;       // stations of one insertion series

TOOLPOS_t* PositionAt(ARRAY_t* positions, int32_t i) { return static_cast<TOOLPOS_t*>(positions->data) + i; }
bool IsFound(const TOOLPOS_t* position) { return (position->flags & TPOS_FOUND) != 0; }

// Fills every run of positions without contact at the lower height of its
// found neighbours; false when none was found.
bool FillCrossGaps(ARRAY_t* positions) {
  const int32_t n = positions->count;
  bool any = false;
  for (int32_t i = 0; i < n; ++i) any = any || IsFound(PositionAt(positions, i));
  // With no found position at all there is no height to copy, and the array is left as it was.
  if (!any) return false;
  double previousZ = DBL_MAX;
  int32_t previousIndex = -1;
  for (int32_t i = 0; i < n; ++i) {
    TOOLPOS_t* position = PositionAt(positions, i);
    if (IsFound(position)) {
      // A found position whose height is DBL_MAX holds no usable height, so it is not remembered
      // as a neighbour.
      if (position->tip.z < DBL_MAX) {
        previousZ = position->tip.z;
        previousIndex = i;
      }
      continue;
    }
    int32_t next = i + 1;
    while (next < n && !IsFound(PositionAt(positions, next))) ++next;
    double fill = previousZ;
    // A gap at the start takes the height after it, a gap at the end the height before it, and a
    // gap between two heights the lower one. Heights 5, gap, gap, 3 become 5, 3, 3, 3.
    if (next < n) fill = previousIndex < 0 ? PositionAt(positions, next)->tip.z
                                           : std::min(previousZ, PositionAt(positions, next)->tip.z);
    // Starting behind the last usable height, rather than at i, also overwrites found positions in
    // between whose height was DBL_MAX.
    for (int32_t j = previousIndex + 1; j < next; ++j) {
      TOOLPOS_t* gap = PositionAt(positions, j);
      gap->flags |= TPOS_FOUND;
      // A position without contact has no tip of its own, so its place in plan comes from the
      // query point.
      gap->tip = POINT3_t{gap->query.x, gap->query.y, fill};
    }
    // The loop increment then lands on the next found position, so the filled gap is not visited
    // again.
    i = next - 1;
  }
  return true;
}

POINT3_t Lerp(const POINT3_t& a, const POINT3_t& b, double f) { return MathAdd(a, MathScale(MathSub(b, a), f)); }

// Where the pass leaves P (or reaches Q): the point of the dropped path
// under P and its index (see TafCrossPass).
struct CrossEnd {
  // The index is that of the position at the point or just before it in array order, whichever way
  // the search ran. BuildCrossPass depends on this: it goes on with index + 1 after a start and
  // includes index itself before an end.
  POINT3_t point{};
  int32_t index = 0;
  bool found = false;
};

// The point of the path under p: an exact tip match from the given end, or
// the interpolation nearest p's height over the pairs p lies between.
CrossEnd PointUnder(ARRAY_t* positions, const POINT3_t& p, bool fromStart) {
  const int32_t n = positions->count;
  CrossEnd best;
  // Exact matches are searched first and in walking order. When the path stands over p more than
  // once, the match nearest the chosen end of the array wins.
  for (int32_t step = 0; step < n; ++step) {
    const int32_t i = fromStart ? step : n - 1 - step;
    const POINT3_t tip = PositionAt(positions, i)->tip;
    if (Vec3DistanceXY(tip, p) <= kSamePoint) return CrossEnd{tip, i, true};
  }
  double bestHeight = DBL_MAX;
  for (int32_t step = 1; step < n; ++step) {
    // Pairs (i, i + 1) in walking order.
    const int32_t i = fromStart ? step - 1 : n - 1 - step;
    const POINT3_t a = PositionAt(positions, i)->tip, b = PositionAt(positions, i + 1)->tip;
    const POINT3_t near = fromStart ? a : b, far = fromStart ? b : a;
    // The product is negative when the two tips lie on opposite sides of p in plan. Tips 1 to the
    // left and 2 to the right give -2 and are used; tips 1 and 2 to the right give 2 and are
    // passed over.
    const double dot = (near.x - p.x) * (far.x - p.x) + (near.y - p.y) * (far.y - p.y);
    if (dot > kSamePoint) continue;
    const double span = Vec3DistanceXY(near, far);
    const double f = span > 0.0 ? Vec3DistanceXY(p, near) / span : 0.0;
    const POINT3_t point = Lerp(near, far, f);
    const double off = std::fabs(point.z - p.z);
    // The path can pass p in several pairs at different heights, and the one closest to p's own
    // height is taken.
    if (off < bestHeight) {
      bestHeight = off;
      best = CrossEnd{point, i, true};
    }
  }
  return best;
}

// The nearest place where the path reaches p's height (see TafCrossPass).
CrossEnd HeightCrossing(ARRAY_t* positions, const POINT3_t& p, bool fromStart) {
  const int32_t n = positions->count;
  CrossEnd best;
  double bestDistance = DBL_MAX;
  auto offer = [&](const POINT3_t& point, int32_t index, double distance) {
    // Equal distances do not replace an earlier offer, so the place met first from the chosen end
    // is kept.
    if (distance < bestDistance) {
      bestDistance = distance;
      best = CrossEnd{point, index, true};
    }
  };
  for (int32_t step = 1; step < n; ++step) {
    // Near is the pair's member on the side the walk comes from.
    const int32_t nearIndex = fromStart ? step - 1 : n - step;
    const int32_t farIndex = fromStart ? step : n - 1 - step;
    const POINT3_t near = PositionAt(positions, nearIndex)->tip, far = PositionAt(positions, farIndex)->tip;
    const double nearDistance = Vec3DistanceXY(p, fromStart ? near : far);
    const int32_t pairIndex = fromStart ? nearIndex : farIndex;
    if (std::fabs(near.z - p.z) > kSamePoint) {
      const double low = std::min(near.z, far.z), high = std::max(near.z, far.z);
      if (p.z >= low - kSamePoint && p.z <= high + kSamePoint && std::fabs(far.z - near.z) > 0.0) {
        // The crossing is interpolated by height. Between heights 0 and 10, a point p at height 4
        // gives the fraction 0.4. A level pair was excluded above, so the divisor is not zero.
        const double f = std::fabs((p.z - near.z) / (far.z - near.z));
        offer(Lerp(near, far, f), pairIndex, nearDistance);
      }
    } else {
      offer(near, nearIndex, nearDistance);
    }
    if (std::fabs(far.z - p.z) <= kSamePoint) offer(far, farIndex, Vec3DistanceXY(p, far));
  }
  return best;
}

// Decides one end of the pass: *add when P (or Q) goes before (after) it.
// Within addLimit of p's height the end is snapped to it (within snapLimit)
// or p is added; farther off the crossing of p's height may take over.
CrossEnd DecideEnd(double addLimit, double snapLimit, double t, ARRAY_t* positions, const POINT3_t& p,
                   CrossEnd under, bool fromStart, bool* add) {
  *add = false;
  const double d = std::fabs(under.point.z - p.z);
  // With the limits TafCrossPass uses and t = 0.1, a height difference of 0.005 is snapped to p,
  // one of 0.1 keeps the point and adds p, and one of 0.5 goes on to the search for a crossing.
  if (d <= addLimit) {
    if (d <= snapLimit) {
      under.point.z = p.z;
    } else {
      *add = true;
    }
    return under;
  }
  const CrossEnd crossing = HeightCrossing(positions, p, fromStart);
  // The crossing is refused only when it is at least 5 t away in plan and the path under p is not
  // above p. Where the path under p lies higher, even a distant crossing is taken, and the pass
  // begins there without p.
  if (crossing.found && !(Vec3DistanceXY(crossing.point, p) >= kFarCrossFactor * t && under.point.z <= p.z)) {
    return crossing;
  }
  *add = true;
  return under;
}

int32_t AppendDistinct(const POINT3_t& point, TRACE_t* trace) {
  // Only the last vertex is compared, so a path may return to an earlier point. If all points
  // coincide, the trace keeps a single vertex.
  if (!RingIsEmpty(trace) && MathDistance(TraceVertexPoint(TraceNodeVertex(BsListPrev(trace->first))), point) <=
                                 kDistinctVertex) {
    return 0;
  }
  TRACEVERTEX_t vertex{};
  TraceVertexSetPoint(&vertex, point);
  ERR_PASS(RingAppend(trace, &vertex));
  return 0;
}

POINT3_t UnitTo(const RINGNODE_t* from, const RINGNODE_t* to) {
  const POINT3_t d = MathSub(TraceVertexPoint(TraceNodeVertex(to)), TraceVertexPoint(TraceNodeVertex(from)));
  const double length = MathLength(d);
  // Coinciding points give a zero vector instead of a division by zero. In TrimSpikes its product
  // is 0, below the limit, so this case counts as a spike too.
  return length > 0.0 ? MathScale(d, 1.0 / length) : d;
}

// Removes the second vertex (or the one before the last) when it turns back.
void TrimSpikes(TRACE_t* trace) {
  // The second vertex goes when, seen from the first, it lies at a right angle or more away from
  // the third. With vertices at x = 0, -0.1 and 5 the arms point opposite ways, the product is -1
  // and the overshoot at -0.1 is removed.
  if (RingCount(trace) > 2) {
    RINGNODE_t* first = trace->first;
    RINGNODE_t* second = BsListNext(first);
    if (MathDot(UnitTo(first, second), UnitTo(first, BsListNext(second))) < kSpikeDot) {
      (void)RingRecycleNode(second, trace);
    }
  }
  // The count is tested again because the first step may have removed a vertex. A trace is not
  // trimmed below two vertices.
  if (RingCount(trace) > 2) {
    RINGNODE_t* last = BsListPrev(trace->first);
    RINGNODE_t* before = BsListPrev(last);
    if (MathDot(UnitTo(last, before), UnitTo(last, BsListPrev(before))) < kSpikeDot) {
      (void)RingRecycleNode(before, trace);
    }
  }
}

// The contact positions are delivered into the array the projector was created with, not returned.
// Callers empty that array first and read it afterwards.
int32_t DropSegment(PROJECTOR_t* projector, const POINT3_t& from, const POINT3_t& to) {
  POINT3_t a = from, b = to;
  ERR_PASS(ProjectorSetSegment(&a, &b, projector));
  ERR_PASS(ProjectorCompute(projector));
  return 0;
}

// Drops the tool along the line from p to q moved apart by extension at
// both ends (from a to b when p and q coincide in XY).
int32_t DropAcross(PROJECTOR_t* projector, ARRAY_t* positions, const POINT3_t& p, const POINT3_t& q,
                   double extension, const POINT3_t& a, const POINT3_t& b) {
  (void)ArrayTruncate(positions, 0);  // zeroes only the slots in use; shrinking to 0 cannot fail
  const double span = Vec3DistanceXY(p, q);
  if (span > kZeroLength) {
    const POINT3_t u{(q.x - p.x) / span, (q.y - p.y) / span, 0.0};
    // Both ends move outward in plan and keep their heights. From x = 0 to x = 10 with an
    // extension of 1, the drop runs from -1 to 11, so the path also covers the places under p and
    // q.
    ERR_PASS(DropSegment(projector, MathSub(p, MathScale(u, extension)), MathAdd(q, MathScale(u, extension))));
  } else {
    // Tips that coincide in plan define no direction, so the drop runs between the fallback
    // points, without an extension.
    ERR_PASS(DropSegment(projector, a, b));
  }
  return 0;
}

double PlanGap(const TRACEVERTEX_t& station) {
  return Vec3DistanceXY(station.pointA, station.pointB);
}

// The section of a station: the tips touching its contacts, the drop
// between them and the cross pass, the station's normals in its ends.
int32_t StationSection(const MILLTOOL_t* contextTool, PROJECTOR_t* projector, ARRAY_t* positions, double g,
                       double length, const TRACEVERTEX_t& station, TRACE_t** section) {
  POINT3_t tipA{}, tipB{};
  ERR_PASS(TPosTipFromContact(contextTool, &station.pointA, &station.vectorA, &tipA));
  ERR_PASS(TPosTipFromContact(contextTool, &station.pointB, &station.vectorB, &tipB));
  // The two contacts serve as the fallback line for the drop. The section runs from the tip of
  // side A to that of side B, which StoreEndNormals relies on.
  ERR_PASS(DropAcross(projector, positions, tipA, tipB, kDropExtension * length, station.pointA, station.pointB));
  ERR_PASS(TafCrossPass(g, &tipA, &tipB, positions, section));
  return 0;
}

void StoreEndNormals(const TRACEVERTEX_t& station, TRACE_t* section) {
  if (RingIsEmpty(section)) return;
  // Only the first vertex receives normal A and only the last receives normal B. A section with a
  // single vertex gets both.
  TraceNodeVertex(section->first)->vectorA = station.vectorA;
  TraceNodeVertex(BsListPrev(section->first))->vectorB = station.vectorB;
}

// Rejects NaN and infinity as well as zero and negative values, so the walks below can divide by
// the step.
bool UsableLength(double value) { return std::isfinite(value) && value > 0.0; }

using GroupsHolder = Owned<TRACEGROUP_t, TraceGroupListFree>;
using StackHolder = Owned<BSSTACK_t, BsStackFree>;

int32_t NewGroup(TRACEGROUP_t** group) {
  auto* made = static_cast<TRACEGROUP_t*>(AllocZeroed(1, sizeof(TRACEGROUP_t)));
  if (made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  // A single node linked to itself is a valid circular list of one, ready to be appended to
  // another.
  made->next = made->prev = made;
  *group = made;
  return 0;
}

// Appends the section to the group's list in a new node.
int32_t AppendSection(TracePtr* section, TRACEGROUP_t* group) {
  // The section is released only after the list has accepted it. On failure the caller's holder
  // still owns and frees it.
  ERR_PASS(TraceListAppendTrace(section->get(), &group->traces));
  (void)section->release();
  return 0;
}

// Zigzag: odd sections reversed and each joined to the one before by a
// link refined around the part.
int32_t ZigzagSections(TAFPROBECTX_t* probe, TRACEGROUP_t* group) {
  int32_t index = 0;
  TRACELISTNODE_t* previous = nullptr;
  return TraceListForEach(group->traces, [&](TRACELISTNODE_t* node) -> int32_t {
    // The reversal must come before the link is built, since the link starts at the end of the
    // section before and leads to the start of this one as it now runs.
    if (index++ % 2 == 1) RingReverse(node->trace);
    if (previous != nullptr && !RingIsEmpty(previous->trace) && !RingIsEmpty(node->trace)) {
      TRACE_t* made = nullptr;
      ERR_PASS(RingCreate(sizeof(TRACEVERTEX_t), &made));
      TracePtr link(made);
      const TRACEVERTEX_t from = *TraceNodeVertex(BsListPrev(previous->trace->first));
      const TRACEVERTEX_t to = *TraceNodeVertex(node->trace->first);
      ERR_PASS(RingAppend(link.get(), &from));
      ERR_PASS(RingAppend(link.get(), &to));
      POINT3_t point{};
      // The refinement works on a raw pointer to the ring and may exchange it. It is taken back
      // into the holder before the status is checked, so an error does not lose it.
      TRACE_t* ring = link.release();
      const int32_t status =
          GBuffTraceInsertCrossings(probe->tolerance, 2.0 * probe->probeDistance, probe, TafLinkCrossingPoint,
                                    nullptr, TafLinkInsertPoint, probe, TafLinkGougeState, &point, &ring);
      link.reset(ring);
      ERR_PASS(status);
      (void)TraceSetZRamp(from.z, to.z, link.get());  // -3 for a link without XY length: heights kept
      // The flag is set after all insertions, so the points added during the refinement carry it
      // as well as the two ends.
      TraceForEachVertex(link.get(), [](TRACEVERTEX_t& vertex) { vertex.flags = TRACEVTX_HOLD_LINE; });
      TRACE_t* joined = link.release();
      (void)RingAppendRing(&joined, &previous->trace);
    }
    previous = node;
    return 0;
  });
}

// The section's lowest and highest heights.
void HeightRange(const TRACE_t* section, double* low, double* high) {
  *low = DBL_MAX;
  *high = -DBL_MAX;
  // An empty section leaves low at DBL_MAX and high at -DBL_MAX, so callers test for that before
  // they compare.
  TraceForEachVertex(section, [&](const TRACEVERTEX_t& vertex) {
    *low = std::min(*low, vertex.z);
    *high = std::max(*high, vertex.z);
  });
}

// The section must have a vertex. Callers rule out an empty one first.
POINT3_t EndPoint(const TRACE_t* section, bool last) {
  const RINGNODE_t* node = last ? BsListPrev(section->first) : section->first;
  return TraceVertexPoint(TraceNodeVertex(node));
}

// A copy of the section with positions only, points inserted on segments
// longer than their share of the spacing (nothing for a spacing not above 0).
int32_t DensifySection(double spacing, const TRACE_t* section, TRACE_t** out) {
  TRACE_t* made = nullptr;
  ERR_PASS(RingCreate(sizeof(TRACEVERTEX_t), &made));
  TracePtr copy(made);
  bool first = true;
  POINT3_t previous{};
  int32_t status = 0;
  TraceForEachVertex(section, [&](const TRACEVERTEX_t& vertex) {
    // An error inside the callback cannot end the walk, so it is kept and the remaining vertices
    // are passed over. The status is checked after the walk.
    if (status < 0) return;
    const POINT3_t point = TraceVertexPoint(&vertex);
    if (!first && spacing > 0.0) {
      const double d = MathDistance(previous, point);
      const double h = Vec3DistanceXY(previous, point);
      if (d > kZeroLength) {
        // The permitted length grows with steepness, from one spacing on a level segment to six on
        // a vertical one. At a slope with h / d = 0.8 it is (0.2 * 5 + 1) = 2 spacings.
        const double m = ((1.0 - h / d) * 5.0 + 1.0) * spacing;
        if (d > m) {
          // A level segment of length 3.5 with spacing 1 gives count 3, so three points divide it
          // into four parts of 0.875. The parts are equal and none is longer than the permitted
          // length.
          const double count = std::trunc(d / m);
          const double gap = d / (count + 1.0);
          for (int32_t j = 1; j <= static_cast<int32_t>(std::min(count, 1e6)); ++j) {
            TRACEVERTEX_t inserted{};
            TraceVertexSetPoint(&inserted, Lerp(previous, point, j * gap / d));
            if ((status = RingAppend(copy.get(), &inserted)) < 0) return;
          }
        }
      }
    }
    // Flags and normals of the source are not copied. The caller puts the end normals back with
    // StoreEndNormals.
    TRACEVERTEX_t plain{};
    TraceVertexSetPoint(&plain, point);
    status = RingAppend(copy.get(), &plain);
    previous = point;
    first = false;
  });
  ERR_PASS(status);
  *out = copy.release();
  return 0;
}

int32_t BuildCrossPass(const POINT3_t& p, const POINT3_t& q, bool addP, bool addQ, const CrossEnd& start,
                       const CrossEnd& end, ARRAY_t* positions, TRACE_t** pass);

}  // namespace

// Fills gaps in the dropped positions, finds the path under P and Q, decides for each end whether
// to snap, add the point or start at a height crossing, and then builds the trace. The positions
// are changed by the gap filling.
int32_t TafCrossPass(double tolerance, const POINT3_t* p, const POINT3_t* q, ARRAY_t* positions, TRACE_t** pass) {
  if (pass != nullptr) *pass = nullptr;
  if (p == nullptr || q == nullptr || pass == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Without an array there is no pass and no error, but an array in which nothing was found is an
  // error.
  if (positions == nullptr) return 0;
  if (!FillCrossGaps(positions)) ERR_RETURN(ERR_BAD_ARGUMENT);
  CrossEnd start = PointUnder(positions, *p, true);
  // When P lies outside the path, the pass starts at its first position. Q falls back to the last
  // position in the same way.
  if (!start.found) start = CrossEnd{PositionAt(positions, 0)->tip, 0, true};
  CrossEnd end = PointUnder(positions, *q, false);
  if (!end.found) end = CrossEnd{PositionAt(positions, positions->count - 1)->tip, positions->count - 1, true};
  bool addP = false, addQ = false;
  start = DecideEnd(kAddFactor * tolerance, kSnapFactor * tolerance, tolerance, positions, *p, start, true, &addP);
  end = DecideEnd(kAddFactor * tolerance, kSnapFactor * tolerance, tolerance, positions, *q, end, false, &addQ);
  ERR_PASS(BuildCrossPass(*p, *q, addP, addQ, start, end, positions, pass));
  return 0;
}

// Differs from TafCrossPass in its limits, one tolerance for adding P and half a tolerance for
// snapping, and in its end. There the height of Q plays no part, so the pass may stop above or
// below it.
int32_t TafCrossPassFirstFound(double tolerance, const POINT3_t* p, const POINT3_t* q, ARRAY_t* positions,
                               TRACE_t** pass) {
  if (pass != nullptr) *pass = nullptr;
  if (p == nullptr || q == nullptr || pass == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (positions == nullptr) return 0;
  if (!FillCrossGaps(positions)) ERR_RETURN(ERR_BAD_ARGUMENT);
  CrossEnd start = PointUnder(positions, *p, true);
  if (!start.found) start = CrossEnd{PositionAt(positions, 0)->tip, 0, true};
  bool addP = false;
  start = DecideEnd(tolerance, kFirstFoundSnap * tolerance, tolerance, positions, *p, start, true, &addP);
  // The end: the first position walking back that lies on Q or has Q
  // between it and its successor; the pass ends there, Q never added.
  const int32_t n = positions->count;
  // If no position satisfies the test below, the pass runs to the last one.
  CrossEnd end{PositionAt(positions, n - 1)->tip, n - 1, true};
  for (int32_t i = n - 1; i >= 0; --i) {
    const POINT3_t tip = PositionAt(positions, i)->tip;
    bool on = Vec3DistanceXY(tip, *q) <= kSamePoint;
    if (!on && i + 1 < n) {
      const POINT3_t next = PositionAt(positions, i + 1)->tip;
      // Same test as in PointUnder: the product is not positive when Q lies between the two tips
      // in plan. The tip itself becomes the end, with no interpolation towards Q.
      on = (tip.x - q->x) * (next.x - q->x) + (tip.y - q->y) * (next.y - q->y) <= kSamePoint;
    }
    if (on) {
      end = CrossEnd{tip, i, true};
      break;
    }
  }
  ERR_PASS(BuildCrossPass(*p, *q, addP, false, start, end, positions, pass));
  return 0;
}

namespace {

// The pass from its decided ends: P (when added), the start, the tips
// between, the end, Q (when added); spikes at the ends trimmed.
int32_t BuildCrossPass(const POINT3_t& p, const POINT3_t& q, bool addP, bool addQ, const CrossEnd& start,
                       const CrossEnd& end, ARRAY_t* positions, TRACE_t** pass) {
  TRACE_t* made = nullptr;
  ERR_PASS(RingCreate(sizeof(TRACEVERTEX_t), &made));
  TracePtr trace(made);
  if (addP) ERR_PASS(AppendDistinct(p, trace.get()));
  if (!addP || MathDistance(start.point, p) > kDistinctVertex) ERR_PASS(AppendDistinct(start.point, trace.get()));
  // A start between positions 2 and 3 and an end between 5 and 6 have the indices 2 and 5, so the
  // tips 3, 4 and 5 are placed between them. If the end's index is not larger than the start's,
  // only the two end points remain.
  for (int32_t i = start.index + 1; i <= end.index; ++i) {
    ERR_PASS(AppendDistinct(PositionAt(positions, i)->tip, trace.get()));
  }
  ERR_PASS(AppendDistinct(end.point, trace.get()));
  if (addQ) ERR_PASS(AppendDistinct(q, trace.get()));
  TrimSpikes(trace.get());
  *pass = trace.release();
  return 0;
}

}  // namespace

// Drops the tool from a to b and looks for the first place where the path passes the middle height
// of the segment stored in the context. Returns 1 with the vertex set, or 0 when there is no such
// place.
int32_t TafMidHeightCrossing(TAFPROBECTX_t* context, const POINT3_t* a, const POINT3_t* b, TRACEVERTEX_t* vertex) {
  if (context == nullptr || a == nullptr || b == nullptr || vertex == nullptr) return 0;
  ArrayClear(context->positions);
  const int32_t status = DropSegment(context->projector, *a, *b);
  // A failed drop is reported but returned as 0, the same answer as for no crossing.
  // TafProbeCrossingPoint then uses the midpoint.
  if (status < 0) {
    ErrorReport(status, __FILE__, __LINE__);
    return 0;
  }
  // The height comes from the stored segment, not from a and b. The caller must have set
  // segmentStart and segmentEnd first, as TafProbeAlong and TafLinkGougeState do.
  const double c = (context->segmentStart.z + context->segmentEnd.z) * 0.5;
  const TOOLPOS_t* previous = nullptr;
  for (int32_t i = 0; i < context->positions->count; ++i) {
    const TOOLPOS_t* position = PositionAt(context->positions, i);
    // Positions without contact are skipped, so a pair may reach across a gap.
    if (!IsFound(position)) continue;
    if (previous != nullptr) {
      const double h0 = previous->tip.z, h1 = position->tip.z;
      const TOOLPOS_t* answer = nullptr;
      // A tip exactly at height c is used as it is. Otherwise the lower of the two tips gives the
      // place in plan: with c = 5, heights 2 then 8 choose the first tip and 8 then 2 the second.
      // The vertex itself gets height c.
      if (std::fabs(h0 - c) <= kSamePoint) {
        answer = previous;
      } else if (std::fabs(h1 - c) <= kSamePoint || (h0 > c && c > h1)) {
        answer = position;
      } else if (h0 < c && c < h1) {
        answer = previous;
      }
      if (answer != nullptr) {
        vertex->x = answer->tip.x;
        vertex->y = answer->tip.y;
        vertex->z = c;
        return 1;
      }
    }
    previous = position;
  }
  return 0;
}

int32_t TafProbeCrossingPoint(TAFPROBECTX_t* context, const POINT3_t* a, const POINT3_t* b, TRACEVERTEX_t* vertex) {
  if (TafMidHeightCrossing(context, a, b, vertex) == 0 && a != nullptr && b != nullptr && vertex != nullptr) {
    // Without a crossing the midpoint is used: a at (0, 0, 0) and b at (10, 0, 4) give (5, 0, 2).
    // The function returns 1 in either case.
    TraceVertexSetPoint(vertex, MathScale(MathAdd(*a, *b), 0.5));
  }
  return 1;
}

// Adapts TafProbeCrossingPoint to the callback form used for links in ZigzagSections. The two
// unnamed points are ignored.
int32_t TafLinkCrossingPoint(void* context, const POINT3_t* unused1, const POINT3_t* unused2, const POINT3_t* a,
                             const POINT3_t* b, POINT3_t* point) {
  TRACEVERTEX_t vertex{};
  (void)TafProbeCrossingPoint(static_cast<TAFPROBECTX_t*>(context), a, b, &vertex);
  if (point != nullptr) *point = TraceVertexPoint(&vertex);
  return 1;
}

int32_t TafProbeAlong(double distance, TRACEVERTEX_t* vertex, const POINT3_t* direction, TAFPROBECTX_t* context,
                      TafProbeAlongFn probe) {
  if (vertex == nullptr || direction == nullptr || context == nullptr || probe == nullptr) return 0;
  // The segment must be stored before the probe is called, since TafMidHeightCrossing takes its
  // height from it. With a horizontal direction that is the height of the vertex itself.
  context->segmentStart = TraceVertexPoint(vertex);
  context->segmentEnd = MathAdd(context->segmentStart, MathScale(*direction, distance));
  TRACEVERTEX_t found = *vertex;
  const POINT3_t a = context->segmentStart, b = context->segmentEnd;
  const int32_t result = probe(context, &a, &b, &found);
  if (result != 0) {
    // Only the place in plan is taken over; the vertex keeps its height.
    vertex->x = found.x;
    vertex->y = found.y;
  }
  return result;
}

// Steps from station to station, one per call. The cursor starts as null and the record must be
// passed back unchanged, because the next call measures from it. Returns 1 with a station, 0 at
// the end and a negative code on failure.
int32_t TafWalkSides(const TRACE_t* trace, const MILLTOOL_t* tool, double step, double verticalStep,
                     int32_t keepVertices, RINGNODE_t** cursor, TRACEVERTEX_t* record) {
  if (!UsableLength(step) || !std::isfinite(verticalStep) || verticalStep < 0.0) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (trace == nullptr || trace->first == nullptr || cursor == nullptr || record == nullptr) return 0;
  // The first call returns the first vertex as it is, without measuring anything.
  if (*cursor == nullptr) {
    *cursor = trace->first;
    *record = *TraceNodeVertex(trace->first);
    return 1;
  }
  const double ratio = verticalStep / step;
  RINGNODE_t* last = BsListPrev(trace->first);
  // The segment from the record's point to the next vertex, then vertex to vertex.
  TRACEVERTEX_t from = *record;
  RINGNODE_t* startNode = *cursor;
  // The sum starts at zero in each call, so the distance is counted from the last station
  // returned.
  double sum = 0.0, counted = 0.0;
  while (startNode != last) {
    RINGNODE_t* endNode = BsListNext(startNode);
    const TRACEVERTEX_t& to = *TraceNodeVertex(endNode);
    const POINT3_t dPosition = MathSub(TraceVertexPoint(&to), TraceVertexPoint(&from));
    const POINT3_t dA = MathSub(to.pointA, from.pointA), dB = MathSub(to.pointB, from.pointB);
    const double lP = MathLength(dPosition), lA = MathLength(dA), lB = MathLength(dB);
    double length = lP;
    POINT3_t v = dPosition;
    // The largest of the three movements is what counts: the position or either contact. In a
    // bend, where the outer contact runs ahead of the tool, the stations therefore follow the
    // outer side.
    if (!(lP >= lA && lP >= lB)) {
      const bool useA = lB < lA;
      length = useA ? lA : lB;
      v = useA ? dA : dB;
    }
    const double m = length <= kZeroLength ? std::fabs(v.z) : std::fabs(v.z) / length;
    // The weight falls from 1 on the level towards the ratio on the vertical, which makes steep
    // lengths count for more. With step 2, vertical step 1 and m = 0.5, it is 0.5 * 0.5 + 0.5 =
    // 0.75, so a length of 3 counts as 4. Equal steps give 1 throughout.
    const double k = (1.0 - m) * (1.0 - ratio) + ratio;
    // Nearly vertical segments add nothing, so no station is placed inside them.
    counted = m >= kSteepWalk || k <= 0.0 ? 0.0 : length / k;
    if (counted > 0.0 && sum + counted >= step) {
      // The station lies where the counted length reaches the step. With step 2, 1.5 already
      // counted and a segment counting 2, the fraction is 0.25. Its normals are then recomputed,
      // since they cannot be interpolated with the contacts.
      const double f = (step - sum) / counted;
      TraceVertexSetPoint(record, Lerp(TraceVertexPoint(&from), TraceVertexPoint(&to), f));
      record->pointA = Lerp(from.pointA, to.pointA, f);
      record->pointB = Lerp(from.pointB, to.pointB, f);
      const POINT3_t position = TraceVertexPoint(record);
      ERR_PASS(TPosContactNormal(tool, &position, &record->pointA, &record->vectorA));
      ERR_PASS(TPosContactNormal(tool, &position, &record->pointB, &record->vectorB));
      *cursor = startNode;
      return 1;
    }
    sum += counted;
    // In this mode a vertex reached before the step is full becomes a station too, and the next
    // call starts measuring from there.
    if (keepVertices != 0) {
      *cursor = endNode;
      *record = to;
      return 1;
    }
    from = to;
    startNode = endNode;
  }
  // Nothing was counted since the last station, either because that was the last vertex or because
  // only near vertical segments followed. Otherwise the last vertex is returned as a final
  // station, however short the rest was.
  if (sum == 0.0 && counted == 0.0) return 0;
  *cursor = last;
  *record = *TraceNodeVertex(last);
  return 1;
}

// Replaces the trace by a copy in which neighbouring contacts are at most one step apart in plan
// on both sides. The movement of the tool position is not considered.
int32_t TafDensifySides(const void* unused, double step, TRACE_t** trace) {
  if (!UsableLength(step)) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (trace == nullptr || *trace == nullptr) return 0;
  TRACE_t* made = nullptr;
  ERR_PASS(RingCreate(sizeof(TRACEVERTEX_t), &made));
  TracePtr copy(made);
  const TRACEVERTEX_t* previous = nullptr;
  double total = 0.0;
  int32_t status = 0;
  TraceForEachVertex(*trace, [&](const TRACEVERTEX_t& vertex) {
    if (status < 0) return;
    if (previous != nullptr) {
      const double dA = Vec3DistanceXY(previous->pointA, vertex.pointA);
      const double dB = Vec3DistanceXY(previous->pointB, vertex.pointB);
      if (dA > step || dB > step) {
        // The side that moves farther sets the number of parts. With step 1, contacts moving 2.5
        // and 4.2 give 4 + 1 = 5 parts, so four vertices are inserted.
        const double parts = std::max(std::trunc(dA / step), std::trunc(dB / step)) + 1.0;
        total += parts;
        // Bounds the vertex count before it is converted to an integer. Written as a negation, the
        // test also refuses NaN.
        if (!(total <= static_cast<double>(INT32_MAX))) {
          status = ERR_BAD_ARGUMENT;
          return;
        }
        const auto n = static_cast<int32_t>(parts);
        for (int32_t j = 1; j < n && status >= 0; ++j) {
          const double f = static_cast<double>(j) / n;
          // Inserted vertices have zero normals and flags. The caller must run TafSideNormals
          // before using them for tips.
          TRACEVERTEX_t inserted{};
          TraceVertexSetPoint(&inserted, Lerp(TraceVertexPoint(previous), TraceVertexPoint(&vertex), f));
          inserted.pointA = Lerp(previous->pointA, vertex.pointA, f);
          inserted.pointB = Lerp(previous->pointB, vertex.pointB, f);
          status = RingAppend(copy.get(), &inserted);
        }
      }
    }
    if (status >= 0) status = RingAppend(copy.get(), &vertex);
    total += 1.0;
    previous = &vertex;
  });
  ERR_PASS(status);
  // The old ring is freed only once the copy is complete. After an error the caller still has the
  // original trace.
  RingFree(trace);
  *trace = copy.release();
  return 0;
}

// Decides whether two neighbouring sections are so unlike that another one is needed between them.
// The lengths and heights are caches owned by the caller: a negative value means not yet known and
// is filled in only when a test needs it.
int32_t TafPassesDiffer(double tolerance, double spacing, double radius, const TRACE_t* a, double* lengthA,
                        double* lowA, double* highA, const TRACE_t* b, double* lengthB, double* lowB, double* highB,
                        int32_t* differ) {
  if (differ == nullptr) return 0;
  *differ = 0;
  if (RingIsEmpty(a) || RingIsEmpty(b)) return 0;
  const POINT3_t a0 = EndPoint(a, false), a1 = EndPoint(a, true), b0 = EndPoint(b, false), b1 = EndPoint(b, true);
  // Sections whose starts and ends lie equally far apart count as alike, and no further test is
  // made. With a tolerance of 0.01, starts 2.0 and ends 2.05 apart differ by 0.05, which is below
  // 0.08.
  if (std::fabs(Vec3DistanceXY(a0, b0) - Vec3DistanceXY(a1, b1)) < 8.0 * tolerance) return 0;
  if (std::fabs(MathDistance(a0, b0) - MathDistance(a1, b1)) > 0.25 * radius) {
    *differ = 1;
    return 0;
  }
  if (*lowA < 0.0 || *highA < 0.0) HeightRange(a, lowA, highA);
  if (*lowB < 0.0 || *highB < 0.0) HeightRange(b, lowB, highB);
  // The highest points may differ four times as much as the lowest. With a spacing of 2.25 the
  // limits are 4 for the top and 1 for the bottom.
  if (std::fabs(*highA - *highB) > 4.0 * spacing / 2.25 || std::fabs(*lowA - *lowB) > spacing / 2.25) {
    *differ = 1;
    return 0;
  }
  if (*lengthA < 0.0) (void)TraceLength(a, lengthA);
  if (*lengthB < 0.0) (void)TraceLength(b, lengthB);
  const double d = std::fabs(*lengthA - *lengthB);
  // Both limits must be exceeded, so the tolerance governs for small tools and the radius for
  // large ones.
  if (d > 8.0 * tolerance && d > 0.1 * radius) *differ = 1;
  return 0;
}

// Removes sections that repeat both the last kept one and the following one. Groups with fewer
// than five sections are left alone.
int32_t TafThinPasses(double tolerance, TRACEGROUP_t* group) {
  if (group == nullptr) return 0;
  std::vector<TRACELISTNODE_t*> sections;
  (void)TraceListForEach(group->traces, [&](TRACELISTNODE_t* node) { sections.push_back(node); });
  const size_t n = sections.size();
  if (n < 5) return 0;
  std::vector<double> lengths(n, 0.0);
  for (size_t i = 0; i < n; ++i) ERR_PASS(TraceLength(sections[i]->trace, &lengths[i]));
  const double limit = 2.0 * tolerance;
  auto repeats = [&](size_t c, size_t other) {
    if (std::fabs(lengths[c] - lengths[other]) > limit) return false;
    const TRACE_t* tc = sections[c]->trace;
    const TRACE_t* to = sections[other]->trace;
    if (RingIsEmpty(tc) || RingIsEmpty(to)) return false;
    const double dS = MathDistance(EndPoint(to, false), EndPoint(tc, false));
    const double dE = MathDistance(EndPoint(to, true), EndPoint(tc, true));
    // The ends must have shifted by nearly the same amount as the starts, and neither by more than
    // the length of the section. Parallel neighbours pass, while sections that fan out or lie far
    // apart are kept.
    return !(std::fabs(dS - dE) > limit || dS > lengths[c] || dE > lengths[c]);
  };
  size_t kept = 1;
  std::vector<TRACELISTNODE_t*> removed;
  // The range leaves out the first two and the last two sections, so they are kept in any case. Of
  // seven sections only those with index 2, 3 and 4 can go. Comparing with the last kept one stops
  // small changes from adding up unseen over a removed series.
  for (size_t c = 2; c + 2 < n; ++c) {
    if (repeats(c, kept) && repeats(c, c + 1)) {
      removed.push_back(sections[c]);
    } else {
      kept = c;
    }
  }
  for (TRACELISTNODE_t* node : removed) {
    BsListRemove(node, &group->traces);
    RingFree(&node->trace);
    AllocFree(node);
  }
  return 0;
}

// Tells the link refinement whether the straight line from a to b runs too low: changed becomes 1
// when a dropped tip stands more than two tolerances above it.
int32_t TafLinkGougeState(void* context, const TRACEVERTEX_t* a, const TRACEVERTEX_t* b, int32_t* changed) {
  auto* probe = static_cast<TAFPROBECTX_t*>(context);
  if (probe == nullptr || a == nullptr || b == nullptr || changed == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *changed = 0;
  const POINT3_t pa = TraceVertexPoint(a), pb = TraceVertexPoint(b);
  ArrayClear(probe->positions);
  ERR_PASS(DropSegment(probe->projector, pa, pb));
  const double e = Vec3DistanceXY(pa, pb);
  // A link this short in plan is not tested, as the height along it is found by dividing by its
  // plan length.
  if (e > probe->tolerance) {
    for (int32_t i = 0; i < probe->positions->count; ++i) {
      const TOOLPOS_t* position = PositionAt(probe->positions, i);
      if (!IsFound(position)) continue;
      // Height of the straight link at the tip's plan distance from a. From z 0 to z 10 over 20, a
      // tip 5 away is compared with 2.5; with a tolerance of 0.1 it must lie above 2.7 to count.
      const double lineZ = pa.z + Vec3DistanceXY(position->tip, pa) / e * (pb.z - pa.z);
      if (position->tip.z > lineZ + 2.0 * probe->tolerance) *changed = 1;
    }
  }
  // Stored for TafMidHeightCrossing, which takes the middle height of this link when a crossing
  // point is asked for next.
  probe->segmentStart = pa;
  probe->segmentEnd = pb;
  return 0;
}

int32_t TafLinkInsertPoint(void* unused, TRACE_t** ring, const POINT3_t* point, RINGNODE_t* node) {
  if (ring == nullptr || *ring == nullptr || point == nullptr || node == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACEVERTEX_t vertex{};
  TraceVertexSetPoint(&vertex, *point);
  ERR_PASS(RingInsertAfter(node, *ring, &vertex));
  return 0;
}

// Makes one group per valley with a section at each station along it. Nothing reaches the caller
// until all valleys are done; on an error or a cancel the groups made so far are freed and the
// output stays null.
int32_t TafValleyCrossPasses(CProgressMonitor* monitor, const MILLTOOL_t* tool, int32_t passType, double length,
                             double unused, const TRACELISTNODE_t* valleys, MACHCTX_t* context, ARRAY_t* positions,
                             double step, TRACEGROUP_t** groups) {
  if (groups != nullptr) *groups = nullptr;
  if (context == nullptr || positions == nullptr || groups == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (!UsableLength(step) || !UsableLength(length)) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double g = (context->insideTolerance + context->outsideTolerance) * 0.5;
  PROJECTOR_t* madeProjector = nullptr;
  ERR_PASS(ProjectorCreate(context, nullptr, nullptr, positions, ProjAppendToolPos, nullptr, &madeProjector));
  ProjectorPtr projector(madeProjector);
  TAFPROBECTX_t probe{g, length, {}, {}, positions, projector.get()};
  GroupsHolder result;
  ERR_PASS(TraceListForEach(const_cast<TRACELISTNODE_t*>(valleys), [&](TRACELISTNODE_t* node) -> int32_t {
    if (monitor != nullptr && monitor->IsCancelled() != 0) ERR_RETURN(ERR_CANCELLED);
    GroupsHolder group;
    RINGNODE_t* cursor = nullptr;
    TRACEVERTEX_t station{};
    for (;;) {
      // Equal steps for level and steep parts switch the slope weighting off, and the vertices of
      // the valley are not kept as stations.
      const int32_t more = TafWalkSides(node->trace, tool, step, step, 0, &cursor, &station);
      ERR_PASS(more);
      if (more == 0) break;
      // Where the contacts almost meet there is no width to cross. The station is skipped, but the
      // walk goes on from it.
      if (PlanGap(station) < kStationGap * g) continue;
      TRACE_t* made = nullptr;
      ERR_PASS(StationSection(context->tool, projector.get(), positions, g, length, station, &made));
      TracePtr section(made);
      StoreEndNormals(station, section.get());
      // The group is made with the first section, so a valley that yields none leaves no empty
      // group behind.
      if (group == nullptr) {
        TRACEGROUP_t* fresh = nullptr;
        ERR_PASS(NewGroup(&fresh));
        group.reset(fresh);
      }
      ERR_PASS(AppendSection(&section, group.get()));
    }
    if (group == nullptr) return 0;
    if (passType == 1) (void)TraceListReverse(group->traces);
    // The links are dropped with the same projector and positions array as the sections. That is
    // possible only because all sections of the valley are finished by now.
    if (passType == 2) ERR_PASS(ZigzagSections(&probe, group.get()));
    TRACEGROUP_t* head = result.release();
    BsListAppend(group.release(), &head);
    result.reset(head);
    return 0;
  }));
  *groups = result.release();
  return 0;
}

// Builds the sections of each valley and inserts more between neighbours that differ too much.
// Sections wait on one stack and their stations on another; the two are pushed and popped
// together, so their tops belong to each other.
int32_t TafValleyToolpathMesh(CProgressMonitor* monitor, const MILLTOOL_t* tool, double length, double unused,
                              const TRACELISTNODE_t* valleys, MACHCTX_t* context, ARRAY_t* positions, double spacing,
                              int32_t thin, TRACEGROUP_t** groups) {
  if (groups != nullptr) *groups = nullptr;
  if (context == nullptr || positions == nullptr || groups == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (!UsableLength(length)) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double g = (context->insideTolerance + context->outsideTolerance) * 0.5;
  const double r = Path3AxisEffectiveRadius(context->tool);
  // Stations are first spread widely, by half the tool radius or the given length, whichever is
  // more. With radius 6 and length 2 that is 3. TafDensifySides then narrows them to the step s.
  const double h = std::max(r / 2.0, length);
  const double s = spacing > 0.0 ? std::min(spacing, length) : length;
  BSSTACK_t* madeStack = nullptr;
  ERR_PASS(BsStackCreate(sizeof(TRACE_t*), &madeStack));
  StackHolder sectionStack(madeStack);
  madeStack = nullptr;
  ERR_PASS(BsStackCreate(sizeof(TRACEVERTEX_t), &madeStack));
  StackHolder stationStack(madeStack);
  // Sections on the stack are owned here until popped.
  auto freeStacked = [&]() {
    // The stack holds bare pointers, so freeing the stack would not free the sections on it. This
    // has to run before the function ends and before a new valley is begun.
    TRACE_t* section = nullptr;
    while (BsStackPop(sectionStack.get(), &section) != 0) RingFree(&section);
    BsStackClear(stationStack.get());
  };
  PROJECTOR_t* madeProjector = nullptr;
  ERR_PASS(ProjectorCreate(context, nullptr, nullptr, positions, ProjAppendToolPos, nullptr, &madeProjector));
  ProjectorPtr projector(madeProjector);
  GroupsHolder result;
  auto meshOne = [&](const TRACE_t* valley) -> int32_t {
    TRACE_t* madeStations = nullptr;
    ERR_PASS(RingCreate(sizeof(TRACEVERTEX_t), &madeStations));
    TracePtr stations(madeStations);
    RINGNODE_t* cursor = nullptr;
    TRACEVERTEX_t station{};
    for (;;) {
      const int32_t more = TafWalkSides(valley, tool, h, h / 2.0, 1, &cursor, &station);
      ERR_PASS(more);
      if (more == 0) break;
      if (PlanGap(station) >= kStationGap * g) ERR_PASS(RingAppend(stations.get(), &station));
    }
    // Two stations or fewer are too little for a mesh, so the valley gives no group and no error.
    if (RingCount(stations.get()) <= 2) return 0;
    TRACE_t* dense = stations.release();
    const int32_t densified = TafDensifySides(nullptr, s, &dense);
    stations.reset(dense);
    ERR_PASS(densified);
    // The stations inserted by the densifying have no normals yet, and StationSection needs them
    // to place the tips.
    ERR_PASS(TafSideNormals(tool, stations.get()));
    freeStacked();
    std::vector<TRACEVERTEX_t> list;
    TraceForEachVertex(stations.get(), [&](const TRACEVERTEX_t& vertex) { list.push_back(vertex); });
    // Pushed from last to first, so that popping returns them in the order of the valley.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
      TRACE_t* made = nullptr;
      ERR_PASS(StationSection(context->tool, projector.get(), positions, g, length, *it, &made));
      TracePtr section(made);
      StoreEndNormals(*it, section.get());
      TRACE_t* raw = section.get();
      ERR_PASS(BsStackPush(sectionStack.get(), &raw));
      (void)section.release();
      const int32_t pushed = BsStackPush(stationStack.get(), &*it);
      if (pushed < 0) {
        freeStacked();
        ERR_PASS(pushed);
      }
    }
    TRACE_t* popped = nullptr;
    TRACEVERTEX_t previousStation{};
    (void)BsStackPop(sectionStack.get(), &popped);
    (void)BsStackPop(stationStack.get(), &previousStation);
    TracePtr first(popped);
    TRACEGROUP_t* madeGroup = nullptr;
    ERR_PASS(NewGroup(&madeGroup));
    GroupsHolder group(madeGroup);
    // Kept for the last section, which is compared with these ends to see whether the valley
    // closes on itself.
    const POINT3_t firstStart = EndPoint(first.get(), false), firstEnd = EndPoint(first.get(), true);
    TRACE_t* previous = first.get();
    ERR_PASS(AppendSection(&first, group.get()));
    // Negative values mark the measures as unknown, so TafPassesDiffer works them out when it
    // needs them.
    double lengthP = -1.0, lowP = -1.0, highP = -1.0;
    (void)TraceLength(previous, &lengthP);
    int32_t sinceAccepted = 0, seriesCount = 0;
    bool seriesOn = false;
    POINT3_t seriesStation{};
    for (;;) {
      TRACE_t* next = nullptr;
      TRACEVERTEX_t nextStation{};
      if (BsStackPop(sectionStack.get(), &next) == 0) break;
      (void)BsStackPop(stationStack.get(), &nextStation);
      TracePtr current(next);
      double lengthC = -1.0, lowC = -1.0, highC = -1.0;
      int32_t differ = 0;
      // Stations closer than a tenth of the tolerance are taken as they are. Inserting between
      // them would not lead to anything new.
      if (MathDistance(TraceVertexPoint(&nextStation), TraceVertexPoint(&previousStation)) > g / 10.0) {
        (void)TafPassesDiffer(g, spacing, r, previous, &lengthP, &lowP, &highP, current.get(), &lengthC, &lowC,
                              &highC, &differ);
      }
      // Two counters bound the refinement: insertions since the last accepted section, and
      // insertions on the way to the same next station. When either reaches 20, the section is
      // accepted although it differs.
      if (differ != 0 && sinceAccepted < kMaxInsertions && seriesCount < kMaxInsertions) {
        TRACEVERTEX_t middle = nextStation;
        TraceVertexSetPoint(&middle,
                            Lerp(TraceVertexPoint(&previousStation), TraceVertexPoint(&nextStation), 0.5));
        middle.pointA = Lerp(previousStation.pointA, nextStation.pointA, 0.5);
        middle.pointB = Lerp(previousStation.pointB, nextStation.pointB, 0.5);
        const POINT3_t at = TraceVertexPoint(&middle);
        ERR_PASS(TPosContactNormal(tool, &at, &middle.pointA, &middle.vectorA));
        ERR_PASS(TPosContactNormal(tool, &at, &middle.pointB, &middle.vectorB));
        // The ends of the inserted section lie midway between those of its neighbours, not at tips
        // computed from the middle contacts. The contacts only serve as the fallback line for the
        // drop.
        const POINT3_t p = Lerp(EndPoint(previous, false), EndPoint(current.get(), false), 0.5);
        const POINT3_t q = Lerp(EndPoint(previous, true), EndPoint(current.get(), true), 0.5);
        ERR_PASS(DropAcross(projector.get(), positions, p, q, kDropExtension * length, middle.pointA, middle.pointB));
        TRACE_t* made = nullptr;
        ERR_PASS(TafCrossPass(g, &p, &q, positions, &made));
        TracePtr inserted(made);
        StoreEndNormals(middle, inserted.get());
        ++sinceAccepted;
        // A series is the set of insertions made in front of one and the same next station. If the
        // next station has changed, the running series is closed here, and a later insertion opens
        // a new one.
        if (seriesOn && MathDistance(TraceVertexPoint(&nextStation), seriesStation) > kSameStation) {
          seriesOn = false;
          seriesCount = 0;
        } else if (seriesOn) {
          ++seriesCount;
        } else {
          seriesOn = true;
          seriesStation = TraceVertexPoint(&nextStation);
          seriesCount = 1;
        }
        // The current section goes back first and the middle one on top of it, so the middle one
        // is tested next against the same previous section. Between stations at 0 and 8 this tries
        // 4, then 2 if that still differs, and so on.
        TRACE_t* raw = current.get();
        ERR_PASS(BsStackPush(sectionStack.get(), &raw));
        (void)current.release();
        ERR_PASS(BsStackPush(stationStack.get(), &nextStation));
        raw = inserted.get();
        ERR_PASS(BsStackPush(sectionStack.get(), &raw));
        (void)inserted.release();
        ERR_PASS(BsStackPush(stationStack.get(), &middle));
        continue;
      }
      TRACE_t* madeCopy = nullptr;
      ERR_PASS(DensifySection(spacing, current.get(), &madeCopy));
      TracePtr accepted(madeCopy);
      StoreEndNormals(nextStation, accepted.get());
      // An empty stack means this is the last section. If its ends meet those of the first, in the
      // same or in swapped order, within four tolerances in total, an exact copy of the first
      // takes its place and the mesh closes without a gap.
      if (BsStackCount(sectionStack.get()) == 0 && !RingIsEmpty(accepted.get())) {
        const POINT3_t a0 = EndPoint(accepted.get(), false), a1 = EndPoint(accepted.get(), true);
        const double same = MathDistance(a0, firstStart) + MathDistance(a1, firstEnd);
        const double swapped = MathDistance(a0, firstEnd) + MathDistance(a1, firstStart);
        if (same <= 4.0 * g || swapped <= 4.0 * g) {
          madeCopy = nullptr;
          ERR_PASS(TraceCopy(group->traces->trace, &madeCopy));
          accepted.reset(madeCopy);
          // The measures belonged to the section that was just replaced, so they are marked
          // unknown again.
          lengthC = lowC = highC = -1.0;
        }
      }
      // The address is noted before the holder gives the section away. The group owns it from then
      // on, and it remains valid for the next comparison.
      previous = accepted.get();
      ERR_PASS(AppendSection(&accepted, group.get()));
      previousStation = nextStation;
      lengthP = lengthC;
      lowP = lowC;
      highP = highC;
      sinceAccepted = 0;
      // A series that has used up its insertions ends with this accepted section, so refinement
      // can start afresh.
      if (seriesCount >= kMaxInsertions) {
        seriesOn = false;
        seriesCount = 0;
      }
    }
    if (thin != 0) ERR_PASS(TafThinPasses(g, group.get()));
    TRACEGROUP_t* head = result.release();
    BsListAppend(group.release(), &head);
    result.reset(head);
    return 0;
  };
  const int32_t status = TraceListForEach(const_cast<TRACELISTNODE_t*>(valleys), [&](TRACELISTNODE_t* node) -> int32_t {
    if (monitor != nullptr && monitor->IsCancelled() != 0) ERR_RETURN(ERR_CANCELLED);
    if (RingCount(node->trace) <= 2) return 0;
    ERR_PASS(meshOne(node->trace));
    return 0;
  });
  // Runs before the status is checked, because an error or a cancel can leave sections on the
  // stack.
  freeStacked();
  ERR_PASS(status);
  *groups = result.release();
  return 0;
}

// Places straight passes at right angles to each curve, one per step. With zigzag they form one
// trace per curve, otherwise each pass is a trace of its own. The heights of a pass are those of
// the curve at that point.
int32_t TafCurveCrossPasses(int32_t zigzag, int32_t side, int32_t bothSides, double halfWidth, double step,
                            const TRACELISTNODE_t* curves, TRACELISTNODE_t** out) {
  if (out != nullptr) *out = nullptr;
  if (out == nullptr || !UsableLength(step)) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (curves == nullptr) return 0;
  double chord = 0.0;
  if (MathGetTolerance(TOL_CHORD, &chord) < 0) chord = 0.001;
  TraceListPtr result;
  int32_t alternation = 0;
  auto append = [&](TracePtr* trace) -> int32_t {
    TRACELISTNODE_t* head = result.release();
    const int32_t status = TraceListAppendTrace(trace->get(), &head);
    result.reset(head);
    ERR_PASS(status);
    (void)trace->release();
    return 0;
  };
  ERR_PASS(TraceListForEach(const_cast<TRACELISTNODE_t*>(curves), [&](TRACELISTNODE_t* node) -> int32_t {
    if (RingCount(node->trace) < 2) return 0;
    TracePtr polyline;
    const TRACE_t* curve = node->trace;
    // The direction below is taken from a node to a point on the segment after it, which fits
    // straight segments only, so curves with arcs are replaced by a polyline first.
    if (TraceHasArcs(curve) != 0) {
      TRACE_t* made = nullptr;
      ERR_PASS(TraceToPolyline(chord, curve, &made));
      polyline.reset(made);
      curve = made;
    }
    TracePtr joined;
    if (zigzag != 0) {
      TRACE_t* made = nullptr;
      ERR_PASS(RingCreate(sizeof(TRACEVERTEX_t), &made));
      joined.reset(made);
    }
    RINGNODE_t* at = nullptr;
    TRACEVERTEX_t point{};
    for (;;) {
      const int32_t more = TraceStepForward(curve, step, &at, &point);
      ERR_PASS(more);
      if (more == 0) break;
      const POINT3_t p = TraceVertexPoint(&point);
      POINT3_t u = MathSub(p, TraceVertexPoint(TraceNodeVertex(at)));
      u.z = 0.0;
      if (Vec3LengthXY(u) <= kZeroLength) {
        // On a vertex (the last one): the direction of the segment that ends there.
        const RINGNODE_t* from = at == curve->first ? at : BsListPrev(at);
        const RINGNODE_t* to = at == curve->first ? BsListNext(at) : at;
        u = MathSub(TraceVertexPoint(TraceNodeVertex(to)), TraceVertexPoint(TraceNodeVertex(from)));
        u.z = 0.0;
      }
      const double length = Vec3LengthXY(u);
      // A curve piece without plan length has no direction. The normal is then zero and both ends
      // of the pass fall on the curve point.
      u = length > kZeroLength ? MathScale(u, 1.0 / length) : POINT3_t{0.0, 0.0, 0.0};
      // For a curve running towards +x, a nonzero side gives (0, 1), its left, and zero gives (0,
      // -1), its right. With passes to both sides, this only decides which end comes first.
      const POINT3_t normal = side != 0 ? POINT3_t{-u.y, u.x, 0.0} : POINT3_t{u.y, -u.x, 0.0};
      const POINT3_t a = MathAdd(p, MathScale(normal, halfWidth));
      const POINT3_t b = bothSides != 0 ? MathSub(p, MathScale(normal, halfWidth)) : p;
      if (zigzag != 0) {
        // The counter lives outside the loop over the curves, so the alternation carries on from
        // one curve to the next.
        const bool forward = alternation++ % 2 == 0;
        ERR_PASS(TraceAppendPoint(forward ? &a : &b, OwnedOut(joined)));
        ERR_PASS(TraceAppendPoint(forward ? &b : &a, OwnedOut(joined)));
      } else {
        TracePtr pass;
        ERR_PASS(TraceAppendPoint(&a, OwnedOut(pass)));
        ERR_PASS(TraceAppendPoint(&b, OwnedOut(pass)));
        ERR_PASS(append(&pass));
      }
    }
    if (zigzag != 0 && !RingIsEmpty(joined.get())) ERR_PASS(append(&joined));
    return 0;
  }));
  *out = result.release();
  return 0;
}

// Follows the trace in steps and records the tool tip on each of its sides, moving tips at steep
// contacts to a probed place. The result holds two traces, side A first, smoothed where that
// succeeds.
int32_t TafSideTipTracesProbed(double probeDistance, const TRACE_t* trace, MACHCTX_t* context, double step,
                               TRACELISTNODE_t** list) {
  if (list != nullptr) *list = nullptr;
  if (trace == nullptr) return 0;
  if (context == nullptr || context->tool == nullptr || list == nullptr || !UsableLength(step)) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  ARRAY_t* madeArray = nullptr;
  ERR_PASS(ArrayCreate(sizeof(TOOLPOS_t), 10, 100, &madeArray));
  ArrayPtr positions(madeArray);
  PROJECTOR_t* madeProjector = nullptr;
  ERR_PASS(ProjectorCreate(context, nullptr, nullptr, positions.get(), ProjAppendToolPos, nullptr, &madeProjector));
  ProjectorPtr projector(madeProjector);
  const double g = (context->insideTolerance + context->outsideTolerance) * 0.5;
  TAFPROBECTX_t probe{g, probeDistance, {}, {}, positions.get(), projector.get()};
  TracePtr sides[2];
  for (TracePtr& side : sides) {
    TRACE_t* made = nullptr;
    ERR_PASS(RingCreate(sizeof(TRACEVERTEX_t), &made));
    side.reset(made);
  }
  const POINT3_t lift{0.0, 0.0, context->stockAllowance};
  RINGNODE_t* node = nullptr;
  TRACEVERTEX_t point{};
  for (;;) {
    const int32_t more = TraceStepAlong(trace, step, &node, &point);
    ERR_PASS(more);
    if (more == 0) break;
    const TRACEVERTEX_t& start = *TraceNodeVertex(node);
    // The contacts of the segment's start vertex are shifted along with the step, and its normals
    // are used unchanged. Contacts and normals are not blended towards the next vertex.
    POINT3_t offset = MathSub(TraceVertexPoint(&point), TraceVertexPoint(&start));
    if (MathLength(offset) < kZeroLength) offset = POINT3_t{0.0, 0.0, 0.0};
    const POINT3_t contactA = MathAdd(start.pointA, offset), contactB = MathAdd(start.pointB, offset);
    POINT3_t tipA{}, tipB{};
    ERR_PASS(TPosTipFromContact(context->tool, &contactA, &start.vectorA, &tipA));
    ERR_PASS(TPosTipFromContact(context->tool, &contactB, &start.vectorB, &tipB));
    // The stock allowance lifts both tips straight up before the probing, so the probe starts from
    // the raised height.
    tipA = MathAdd(tipA, lift);
    tipB = MathAdd(tipB, lift);
    ArrayClear(positions.get());
    ERR_PASS(DropSegment(projector.get(), contactA, contactB));
    TRACEVERTEX_t vertexA{}, vertexB{};
    TraceVertexSetPoint(&vertexA, tipA);
    TraceVertexSetPoint(&vertexB, tipB);
    const double span = Vec3DistanceXY(tipA, tipB);
    // Tips that coincide in plan give no direction to probe in, so they stay where they are.
    if (span > kZeroLength) {
      const POINT3_t u{(tipB.x - tipA.x) / span, (tipB.y - tipA.y) / span, 0.0};
      const POINT3_t back = MathScale(u, -1.0);
      // A normal with |z| below 0.5 is more than 60 degrees away from the vertical, so the contact
      // is steep. Only then is the tip probed towards the other side; its height stays the same in
      // any case.
      if (std::fabs(start.vectorA.z) < 0.5) (void)TafProbeAlong(probeDistance, &vertexA, &u, &probe, TafProbeCrossingPoint);
      if (std::fabs(start.vectorB.z) < 0.5) (void)TafProbeAlong(probeDistance, &vertexB, &back, &probe, TafProbeCrossingPoint);
    }
    ERR_PASS(RingAppend(sides[0].get(), &vertexA));
    ERR_PASS(RingAppend(sides[1].get(), &vertexB));
  }
  TraceListPtr result;
  for (TracePtr& side : sides) {
    TRACE_t* smoothed = nullptr;
    // A smoothing that fails (-53 on repeated points) keeps the trace as it is.
    if (!RingIsEmpty(side.get()) && NLIBSmoothTrace(g, side.get(), &smoothed) >= 0 && smoothed != nullptr) {
      side.reset(smoothed);
    }
    TRACELISTNODE_t* head = result.release();
    const int32_t status = TraceListAppendTrace(side.get(), &head);
    result.reset(head);
    ERR_PASS(status);
    (void)side.release();
  }
  *list = result.release();
  return 0;
}
