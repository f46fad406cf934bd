#include "taftrace.h"

#include <cfloat>
#include <cmath>
#include <utility>
#include <vector>

#include "cvx.h"
#include "dbgdraw.h"
#include "error.h"
#include "taf.h"
#include "tafscan.h"
#include "tposcont.h"
#include "tracejoin.h"
#include "traceclean.h"
#include "traceloops.h"
#include "tracemeasure.h"
#include "traceseg.h"
#include "tracetransform.h"
#include "vec3.h"

int32_t tafTraceDebugBands = 0;
int32_t tafTraceDebugSideTips = 0;
int32_t tafTraceDebugJoins = 0;
int32_t tafTraceDebugSides = 0;
int32_t tafTraceDebugSlopes = 0;

namespace {

constexpr double kSideSwapDot = 0.985;     // normals matching crosswise above this: sides swapped
constexpr double kVerticalStep = 0.9999;   // |z| of the unit step between vertices: a vertical step
constexpr double kLevelZ = 1e-6;           // traces level within this keep their direction
constexpr double kJumpFactor = 5;          // side contacts moving this many segment lengths jump
constexpr double kDegreesPerRadian = 57.29577951308232;

RINGNODE_t* LastNode(const TRACE_t* trace) { return BsListPrev(trace->first); }
TRACEVERTEX_t* VertexOf(const RINGNODE_t* node) { return TraceNodeVertex(node); }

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
  int32_t positive = 0, negative = 0;
  RINGNODE_t* cursor = trace->first;
  TRACESEG_t seg{};
  while (TraceNextSegment(trace, &cursor, &seg) != 0) {
    if (seg.kind != TRACESEG_LINE) continue;
    const POINT3_t d = MathSub(TraceVertexPoint(seg.vtx1), TraceVertexPoint(seg.vtx0));
    if (MathLength(d) < EPS_LENGTH_SHORTEST) continue;
    const double s = MathDot(MathCross(seg.vtx0->vectorA, seg.vtx0->vectorB), d);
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
    tip.z += tool->offsetAllowance;
    TraceVertexSetPoint(&record, tip);
    record.flags = end ? TAFTRACE_SIDE_TIP_END : source.flags;
    record.vectorB.x = end ? id : -1;
    ERR_PASS(RingAppend(ring.get(), &record));
    node = forward ? BsListNext(node) : BsListPrev(node);
  }
  *out = ring.release();
  return 0;
}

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
  const POINT3_t ua = Flat(u.pointA), va = Flat(v.pointA), ub = Flat(u.pointB), vb = Flat(v.pointB);
  POINT3_t point{}, point2{};
  double s = 0, w = 0, s2 = 0, w2 = 0;
  int32_t status = -1;
  if (CvxIntersectSegments(&ua, &va, &ub, &vb, &point, &s, &w, &point2, &s2, &w2, &status) == 0 &&
      status == CVX_MEET && std::fabs(s) > t && std::fabs(1 - s) > t) {
    return true;
  }
  const POINT3_t step = MathSub(TraceVertexPoint(&v), TraceVertexPoint(&u));
  const double length = MathLength(step);
  const double c = length > EPS_ZERO ? std::fabs(step.z / length) : 0;
  if (c > kVerticalStep && Vec3DistanceXY(v.pointA, u.pointB) <= t && Vec3DistanceXY(v.pointB, u.pointA) <= t) {
    return true;
  }
  const double same = std::max(MathDot(v.vectorA, u.vectorA), MathDot(v.vectorB, u.vectorB));
  const double crossA = MathDot(u.vectorB, v.vectorA), crossB = MathDot(v.vectorB, u.vectorA);
  return (crossA > same && crossA > kSideSwapDot) || (crossB > same && crossB > kSideSwapDot);
}

// Swaps the sides of the node's vertex and of every vertex after it.
void SwapToEnd(const TRACE_t* trace, RINGNODE_t* node) {
  do {
    SwapSides(VertexOf(node));
    node = BsListNext(node);
  } while (node != trace->first);
}

void FixTraceSides(double t, TRACE_t* trace) {
  if (!HasVertices(trace) || RingCount(trace) < 2) return;
  RINGNODE_t* node = BsListNext(trace->first);
  if (TraceIsClosed(trace) != 0) {
    TRACESEG_t seg{};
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
    if (MathDistance(TraceVertexPoint(&u), TraceVertexPoint(&v)) > EPS_ZERO && SidesCrossed(u, v, t)) {
      SwapToEnd(trace, node);
    }
    node = BsListNext(node);
  }
}

// ---- Clamping ---------------------------------------------------------------

void ClampSide(const MILLTOOL_t* tool, const POINT3_t& tip, double limit, POINT3_t* contact, POINT3_t* normal) {
  if (contact->z - tip.z < limit) return;
  const double length = Vec3LengthXY(*normal);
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
  const RINGNODE_t* stop = forward ? LastNode(source) : source->first;
  double walked = 0;
  RINGNODE_t* current = from;
  while (current != stop) {
    RINGNODE_t* next = forward ? BsListNext(current) : BsListPrev(current);
    const TRACEVERTEX_t& a = *VertexOf(current);
    const TRACEVERTEX_t& b = *VertexOf(next);
    const double d = MathDistance(TraceVertexPoint(&a), TraceVertexPoint(&b));
    if (walked + d < length) {
      ERR_PASS(forward ? RingAppend(piece, &b) : RingPrepend(piece, &b));
      walked += d;
      current = next;
      continue;
    }
    const TRACEVERTEX_t v = Interpolated(tool, a, b, d > EPS_ZERO ? (length - walked) / d : 1);
    ERR_PASS(forward ? RingAppend(piece, &v) : RingPrepend(piece, &v));
    return 0;
  }
  return 0;
}

enum class RunKind { None, Steep, Flat };

}  // namespace

// ---- Contact-side traces ----------------------------------------------------------

int32_t TafSideBandLoop(const TRACE_t* trace, TRACE_t** loop) {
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
    if (node == trace->first) break;
    node = BsListPrev(node);
  }
  const TRACEVERTEX_t first = *VertexOf(ring->first);
  ERR_PASS(RingAppend(ring.get(), &first));
  *loop = ring.release();
  return 0;
}

int32_t TafSpikeVertex(void* cosineLimit, const TRACEVERTEX_t* vertex, const TRACEVERTEX_t* previous,
                       const TRACEVERTEX_t* next) {
  if (cosineLimit == nullptr || vertex == nullptr || previous == nullptr || next == nullptr) return 0;
  if (vertex->flags == TAFTRACE_SIDE_TIP_END) return 0;
  const POINT3_t p = TraceVertexPoint(vertex);
  auto arm = [&p](const TRACEVERTEX_t* other) {
    const POINT3_t d = Flat(MathSub(TraceVertexPoint(other), p));
    const double length = Vec3LengthXY(d);
    return length > EPS_LENGTH_POINT ? MathScale(d, 1 / length) : d;
  };
  return MathDot(arm(previous), arm(next)) > *static_cast<const double*>(cosineLimit) ? 1 : 0;
}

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
    node = BsListNext(node);
    if (loop == nullptr) continue;
    ERR_PASS(TraceSimplify(DBL_MAX, &limit, TafSpikeVertex, loop.get()));
    // The pieces between the crossings are joined into loops again (the
    // leftmost turn at each crossing): cut apart they would be no regions.
    TRACELISTNODE_t* pieces = nullptr;
    ERR_PASS(TraceSplitAndJoinSelfCrossings(loop.get(), &pieces));
    TraceListPtr ownedPieces(pieces);
    if (pieces == nullptr) ERR_PASS(AppendOwned(loop.release(), ownedPieces));
    while (ownedPieces != nullptr) {
      TRACELISTNODE_t* head = ownedPieces.release();
      TRACELISTNODE_t* piece = nullptr;
      (void)BsListPopFirst(&head, &piece);
      ownedPieces.reset(head);
      TraceListPtr ownedPiece(piece);
      if (TraceIsClosed(piece->trace) == 0) ERR_PASS(TraceClose(piece->trace));
      int32_t orientation = 0;
      ERR_PASS(TraceGetOrientation(piece->trace, &orientation));
      // A loop without area encloses nothing.
      if (orientation == 0) continue;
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
      if (Vec3DistanceXY(start, end) > EPS_ZERO) {
        TRACEVERTEX_t* first = VertexOf(trace->first);
        TRACEVERTEX_t* last = VertexOf(LastNode(trace));
        POINT3_t firstTip{}, lastTip{};
        ERR_PASS(TipOfSideA(tool, *last, &lastTip));
        ERR_PASS(TipOfSideA(tool, *first, &firstTip));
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
        TRACELISTNODE_t* candidate = *list;
        do {
          if (HasVertices(candidate->trace) && OpenIn3D(candidate->trace)) {
            POINT3_t startTip{};
            ERR_PASS(TipOfSideA(tool, *VertexOf(candidate->trace->first), &startTip));
            const double d = MathDistance(endTip, startTip);
            if (d < nearest) {
              nearest = d;
              best = candidate;
            }
          }
          candidate = BsListNext(candidate);
        } while (candidate != *list);
        if (best != nullptr && nearest < distance) {
          VertexOf(LastNode(trace))->flags = flags;
          VertexOf(best->trace->first)->flags = flags;
          if (best == node) {
            ERR_PASS(TraceClose(trace));
          } else {
            ERR_PASS(TraceAppend(&best->trace, &node->trace));
            (void)BsListRemove(best, list);
            (void)TraceListFree(&best);
          }
          if (joined != nullptr) *joined = 1;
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
    FixTraceSides(t, node->trace);
    node = BsListNext(node);
  } while (node != list);
  if (tafTraceDebugSides != 0) {
    DbgDrawClear();
    DrawSides(list);
  }
  return 0;
}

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

int32_t TafTrimJumpingEnds(double distance, TRACELISTNODE_t* list) {
  if (list == nullptr) return 0;
  TRACELISTNODE_t* node = list;
  do {
    TRACE_t* trace = node->trace;
    for (int32_t end = 0; end < 2; ++end) {
      if (!HasVertices(trace) || RingCount(trace) < 2) break;
      RINGNODE_t* outer = end == 0 ? trace->first : LastNode(trace);
      RINGNODE_t* inner = end == 0 ? BsListNext(outer) : BsListPrev(outer);
      const TRACEVERTEX_t& a = *VertexOf(outer);
      const TRACEVERTEX_t& b = *VertexOf(inner);
      const double length = MathDistance(TraceVertexPoint(&a), TraceVertexPoint(&b));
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
  if (!HasVertices(source) || RingCount(source) <= 1) return 0;
  if (first == nullptr || last == nullptr || list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (minimum < EPS_LENGTH_POINT) minimum = 2 * extension;
  TRACE_t* made = nullptr;
  ERR_PASS(RingCreate(sizeof(TRACEVERTEX_t), &made));
  TracePtr piece(made);
  RINGNODE_t* node = first;
  while (true) {
    ERR_PASS(RingAppend(piece.get(), node->data));
    if (node == last || node == LastNode(source)) break;
    node = BsListNext(node);
  }
  if (extension > EPS_LENGTH_POINT) {
    double length = 0;
    ERR_PASS(TraceLength(piece.get(), &length));
    if (length > minimum) {
      if (last != LastNode(source)) ERR_PASS(ExtendPiece(tool, extension, source, last, true, piece.get()));
      if (first != source->first) ERR_PASS(ExtendPiece(tool, extension, source, first, false, piece.get()));
    }
  }
  ERR_PASS(AppendOwned(piece.release(), list));
  return 0;
}

int32_t TafSlopeRuns(double angleLimit, const MILLTOOL_t* tool, double extension, double minSteep, double minFlat,
                     TRACELISTNODE_t* node, TRACELISTNODE_t** steep, TRACELISTNODE_t** flat) {
  if (node == nullptr || steep == nullptr || flat == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACE_t* trace = node->trace;
  if (trace == nullptr) return 0;
  if (RingCount(trace) <= 1) {
    RingFree(&node->trace);
    return 0;
  }
  RunKind open = RunKind::None;
  RINGNODE_t* runStart = nullptr;
  double runLength = 0, h = 0;
  auto emit = [&](RunKind kind, RINGNODE_t* end) -> int32_t {
    const bool isSteep = kind == RunKind::Steep;
    ERR_PASS(TafExtractPiece(tool, extension, isSteep ? minSteep : minFlat, trace, runStart, end,
                             isSteep ? steep : flat));
    return 0;
  };
  RINGNODE_t* cursor = trace->first;
  TRACESEG_t seg{};
  while (TraceNextSegment(trace, &cursor, &seg) != 0) {
    if (seg.kind != TRACESEG_LINE) continue;
    const POINT3_t d = MathSub(TraceVertexPoint(seg.vtx1), TraceVertexPoint(seg.vtx0));
    const double length = MathLength(d);
    if (length <= EPS_ZERO) continue;
    RINGNODE_t* n = seg.startNode;
    const POINT3_t u = MathScale(d, 1 / length);
    double slope = 90;
    if (Vec3LengthXY(d) > EPS_ZERO) {
      const POINT3_t horizontal = Flat(u);
      double angle = 0;
      (void)MathAngleBetweenVectors(&horizontal, &u, nullptr, &angle);  // both longer than 1e-6 here
      slope = angle * kDegreesPerRadian;
    }
    runLength += length;
    const RunKind kind = slope >= angleLimit ? RunKind::Steep : RunKind::Flat;
    if (open == RunKind::None) {
      open = kind;
      runStart = n;
      h = u.z;
    } else if (open != kind) {
      // The open run ends here when long enough; a short one becomes the
      // start of the new one.
      if (runLength > (open == RunKind::Steep ? minSteep : minFlat)) {
        ERR_PASS(emit(open, n));
        runStart = n;
        runLength = 0;
      }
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
  if (open != RunKind::None) ERR_PASS(emit(open, LastNode(trace)));
  if (tafTraceDebugSlopes != 0) {
    DbgDrawClear();
    DrawList(2, *steep);
    DrawList(4, *flat);
  }
  return 0;
}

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
    const int32_t code = node->trace != nullptr ? TraceLength(node->trace, &length) : 0;
    if (code < 0) {
      BsListPrepend(node, list);
      BsListConcat(*list, &keep);
      *list = keep;
      ERR_RETURN(code);
    }
    BsListAppend(node, length > lower && length < upper ? moved : &keep);
  }
  *list = keep;
  return 0;
}

// Offers every piece of *pieces to *target (joined end to start within
// 1e-6); those that join nothing stay in *pieces.
int32_t OfferPieces(TRACELISTNODE_t** pieces, TRACELISTNODE_t** target) {
  if (*target == nullptr || *pieces == nullptr) return 0;
  TRACELISTNODE_t* left = nullptr;
  while (*pieces != nullptr) {
    TRACELISTNODE_t* node = nullptr;
    (void)BsListPopFirst(pieces, &node);
    const int32_t code = TraceListJoinNode(EPS_LENGTH_POINT, &node, target);
    if (node != nullptr) BsListAppend(node, &left);
    if (code < 0) {
      BsListConcat(*pieces, &left);
      *pieces = left;
      ERR_RETURN(code);
    }
  }
  *pieces = left;
  return 0;
}

}  // namespace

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
  const double lower = 5 * tolerance;
  TRACELISTNODE_t* s = nullptr;
  TRACELISTNODE_t* f = nullptr;
  TraceListPtr ownS, ownF;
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
  if (*shortPieces != nullptr) ERR_PASS(TraceListJoinEndToStart(EPS_LENGTH_POINT, shortPieces));
  return 0;
}
