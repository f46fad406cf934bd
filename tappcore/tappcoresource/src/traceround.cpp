/*
 * Rounds traces in three ways: closed loops by offsetting by a radius and back, corners and joints
 * by arc fillets, and short links between passes by arcs that follow the directions of their
 * neighbours. The loop part runs from TraceRoundTraceList to TraceRoundOpenTrace, on to
 * TraceRoundBridgePieces when a loop falls apart, and from there to TraceRoundMergeWithSource; a
 * trace is replaced when exactly one loop comes out. The corner part copies the vertices into a
 * vector, walks them and writes them back, while joints are cut and given an arc trace of their
 * own between the two neighbours. A status of -1 means that a corner has no fillet and stays
 * sharp. Corners are rounded before joints, so that a joint works on the sides the corner fillets
 * have left over.
 */
#include "traceround.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "clsmotion.h"
#include "cvx.h"
#include "error.h"
#include "ring.h"
#include "tah.h"
#include "tracegraphlink.h"
#include "mathutil.h"
#include "ownedtracelist.h"
#include "traceclean.h"
#include "tracecross.h"
#include "tracebuild.h"
#include "tracecut.h"
#include "traceclosest.h"
#include "tracegraph.h"
#include "tracelocate.h"
#include "tracemeasure.h"
#include "traceoffset.h"
#include "traceoffsetcheck.h"
#include "traceoffsetclosed.h"

namespace {

// Pieces are joined end to start within this.
constexpr double kJoinTol = 1e-14;
// Piece ends on crossings of one loop are matched within this (3D).
constexpr double kEndOnCrossingTol = 1e-6;
// Crossing arrays made here grow this many records at a time.
constexpr int32_t kCrossingsGrowBy = 100;

// The status is dropped: if nothing is written the value stays 0, and the radius test in
// TraceRoundTraceList then turns away negative radii alone.
double ChordTolerance() {
  double value = 0.0;
  (void)MathGetTolerance(TOL_CHORD, &value);
  return value;
}

// Small traces go: max(tolerance^2, 10 x TOL_POINT) of area, tolerance of length.
double MinArea(double tolerance) {
  double point = 0.0;
  (void)MathGetTolerance(TOL_POINT, &point);
  return std::max(tolerance * tolerance, 10.0 * point);
}

// The caller's work array, cleared, or a local one held by holder.
[[nodiscard]] int32_t WorkArray(ARRAY_t* given, ArrayPtr* holder, ARRAY_t** array) {
  if (given != nullptr) {
    // A caller's array is scratch, and what it held is lost here. TraceRoundBridgePieces hands its
    // array on to TraceRoundMergeWithSource, so it must not read its own crossings after that
    // call.
    ArrayClear(given);
    *array = given;
    return 0;
  }
  ARRAY_t* made = nullptr;
  ERR_PASS(ArrayCreate(sizeof(TRACECROSS_t), kCrossingsGrowBy, kCrossingsGrowBy, &made));
  // The holder owns the local array, so it has to live in the calling function for as long as the
  // array is used.
  holder->reset(made);
  *array = made;
  return 0;
}

// Every loop of the list offset to the side by distance, all results in *out.
[[nodiscard]] int32_t OffsetEach(int32_t side, double distance, double tolerance, TRACELISTNODE_t* list,
                                 TraceListPtr* out) {
  return TraceListForEach(list, [&](TRACELISTNODE_t* node) -> int32_t {
    TraceListPtr made;
    ERR_PASS(TraceOffsetTrace(side, distance, tolerance, nullptr, node->trace, OwnedOut(made), nullptr));
    // The results of successive loops gather in one list, so afterwards nothing tells which loop
    // of the input a result came from.
    OwnedTraceListConcat(&made, out);
    return 0;
  });
}

// Each trace of the list cut at the crossings (whole when it has none).
[[nodiscard]] int32_t SplitEach(const ARRAY_t* crossings, TRACELISTNODE_t* list, TraceListPtr* pieces) {
  return TraceListForEach(list, [&](TRACELISTNODE_t* node) -> int32_t {
    // Pieces are added to what the list already holds. TraceRoundMergeWithSource relies on this to
    // put the cut grown loops next to the source pieces it has kept.
    ERR_PASS(TraceSplitAtCrossings(crossings, node->trace, OwnedOut(*pieces)));
    return 0;
  });
}

// Keeps the pieces that no loop of reference comes nearer than r - tol to.
[[nodiscard]] int32_t KeepClear(double r, double tol, TRACELISTNODE_t* reference, TraceListPtr* pieces) {
  return OwnedTraceListFilter(pieces, [&](TRACELISTNODE_t* piece, int32_t* keep) -> int32_t {
    return TraceListForEach(reference, [&](TRACELISTNODE_t* loop) -> int32_t {
      // One loop that is too near is enough to drop the piece, so the remaining loops are not
      // measured.
      if (*keep == 0) return 0;
      ERR_PASS(TraceOffsetCheckClearance(r, tol, loop->trace, piece->trace, keep));
      return 0;
    });
  });
}

// *within = 1 when no vertex of loop lies outside source farther than tol.
[[nodiscard]] int32_t LiesWithin(double tol, const TRACE_t* source, const TRACE_t* loop, int32_t* within) {
  *within = 1;
  int32_t status = 0;
  TraceForEachVertex(loop, [&](TRACEVERTEX_t& vertex) {
    // The visit cannot be broken off, so once the answer is no or a test has failed, the remaining
    // vertices pass through here without work.
    if (*within == 0 || status < 0) return;
    const POINT3_t point = TraceVertexPoint(&vertex);
    int32_t location = 0;
    status = TracePointInside(&point, source, &location);
    // Location 0 means outside, and the distance is needed for such a vertex alone. Arc middles
    // are vertices too and are tested with the rest.
    if (status < 0 || location != 0) return;
    POINT3_t nearest{};
    double distance = 1e10, t = 0.0;
    TRACEVERTEX_t *vtx0 = nullptr, *vtx1 = nullptr;
    RINGNODE_t *node = nullptr, *next = nullptr;
    TraceClosestPointXY(&point, source, &nearest, &distance, &t, &vtx0, &vtx1, &node, &next);
    if (distance > tol) *within = 0;
  });
  ERR_PASS(status);
  return 0;
}

// The single loop of list offset inward by distance when that gives exactly
// one loop; else null.
[[nodiscard]] int32_t InwardSingle(double distance, double tolerance, const TRACE_t* loop, TraceListPtr* result) {
  TraceListPtr inner;
  ERR_PASS(TraceOffsetTrace(TRACEOFFSET_LEFT, distance, tolerance, nullptr, loop, OwnedOut(inner), nullptr));
  // No loop means that the shape was too thin for the distance, several that it broke at a neck.
  // Neither can replace one loop, so callers must be ready for a null result with status 0.
  if (TraceListCount(inner.get()) == 1) {
    *result = std::move(inner);
  } else {
    result->reset();
  }
  return 0;
}

}  // namespace

// Shrinks the loop by r and grows the outcome by r, which loses the places a circle of radius r
// cannot reach from inside. With r = 2 a neck 3 wide disappears, since no point in it is 2 away
// from both walls, and the loop can come back in several pieces.
int32_t TraceRoundOpenTrace(double tolerance, double r, const TRACE_t* loop, ARRAY_t* crossings,
                            TRACELISTNODE_t** out) {
  if (loop == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TraceListPtr inner;
  ERR_PASS(TraceOffsetTrace(TRACEOFFSET_LEFT, r, tolerance, nullptr, loop, OwnedOut(inner), nullptr));
  // Nothing of the loop is left at this radius. *out is not touched, and TraceRoundTraceList,
  // seeing no single result, keeps the trace it had.
  if (!inner) return 0;
  TraceListPtr grown;
  ERR_PASS(OffsetEach(TRACEOFFSET_RIGHT, r, tolerance, inner.get(), &grown));
  ArrayPtr localArray;
  ARRAY_t* array = nullptr;
  ERR_PASS(WorkArray(crossings, &localArray, &array));
  if (grown) ERR_PASS(TraceListCollectCrossings(grown.get(), array));
  TraceListPtr result;
  // Loops grown from separate inner loops may overlap. Without crossings they are the result as
  // they stand; otherwise they are cut and the parts within the overlap have to go.
  if (ArrayGetCount(array) == 0) {
    result = std::move(grown);
  } else {
    ERR_PASS(SplitEach(array, grown.get(), &result));
    // A piece of the true outline keeps r from the inner loops, while one inside an overlap comes
    // nearer to the other loop. The allowance of three tolerances covers the errors of the two
    // offsets: r = 2 and tolerance 0.01 accept 1.97. This must come before the join, which would
    // otherwise chain overlap pieces into the outline.
    ERR_PASS(KeepClear(r, 3.0 * tolerance, inner.get(), &result));
    if (result) ERR_PASS(TraceGraphJoinTraces(kJoinTol, 1, OwnedOut(result)));
  }
  // Small traces go after the join, because a short piece may be what closes a loop.
  if (result) (void)TraceListRemoveSmall(tolerance, MinArea(tolerance), OwnedOut(result));
  OwnedTraceListHandOver(&result, out);
  return 0;
}

// Joins the separate pieces in *list along the walls of the source loop. The pieces are grown by
// two tolerances so that they cross the source, source and grown loops are cut there, and the
// source walls between different pieces are chained with the grown outlines.
int32_t TraceRoundMergeWithSource(double tolerance, const TRACE_t* loop, ARRAY_t* crossings, TRACELISTNODE_t** list) {
  if (loop == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TracePtr source;
  ERR_PASS(TraceCopy(loop, OwnedOut(source)));
  TraceListPtr grown;
  ERR_PASS(OffsetEach(TRACEOFFSET_RIGHT, 2.0 * tolerance, tolerance, *list, &grown));
  ArrayPtr localArray;
  ARRAY_t* array = nullptr;
  ERR_PASS(WorkArray(crossings, &localArray, &array));
  // Which grown loop each crossing of the source concerns, by record index.
  ERR_PASS(TraceListForEach(grown.get(), [&](TRACELISTNODE_t* node) -> int32_t {
    // The source goes in first, so hitA lies on the source and hitB names the grown loop. The
    // lookup below depends on this order.
    ERR_PASS(TraceCollectCrossings(source.get(), node->trace, array));
    return 0;
  }));
  TraceListPtr result;
  if (ArrayGetCount(array) > 0) {
    TraceListPtr pieces;
    ERR_PASS(TraceSplitAtCrossings(array, source.get(), OwnedOut(pieces)));
    const auto* records = static_cast<const TRACECROSS_t*>(array->data);
    const int32_t count = ArrayGetCount(array);
    // The grown loop a point lies on as a crossing, or null.
    const auto loopAt = [&](const POINT3_t& point) -> const TRACE_t* {
      for (int32_t i = 0; i < count; ++i) {
        const TRACEHIT_t& hit = records[i].hitA;
        // The first matching record wins, so where two grown loops cross the source within 1e-6 of
        // one point, the loop collected first is named.
        if (MathDistance(point, POINT3_t{hit.x, hit.y, hit.z}) <= kEndOnCrossingTol) return records[i].hitB.trace;
      }
      return nullptr;
    };
    // A piece running from a grown loop back to the same one lies along it.
    ERR_PASS(OwnedTraceListFilter(&pieces, [&](TRACELISTNODE_t* piece, int32_t* keep) -> int32_t {
      POINT3_t start{}, end{};
      ERR_PASS(TraceGetEnds(0, piece->trace, &start, nullptr));
      ERR_PASS(TraceGetEnds(1, piece->trace, &end, nullptr));
      // For two pockets A and B joined by a neck, a source wall running from A back to A is
      // dropped, while the neck walls from A to B stay. A piece whose start lies on no crossing is
      // kept as well.
      const TRACE_t* atStart = loopAt(start);
      *keep = (atStart == nullptr || atStart != loopAt(end)) ? 1 : 0;
      return 0;
    }));
    // The grown loops are cut at the same crossings, so their ends meet the ends of the source
    // walls that were kept and the join can build one loop round the pieces.
    ERR_PASS(SplitEach(array, grown.get(), &pieces));
    if (pieces) ERR_PASS(TraceGraphJoinTraces(kJoinTol, 0, OwnedOut(pieces)));
    if (pieces) (void)TraceListRemoveSmall(tolerance, MinArea(tolerance), OwnedOut(pieces));
    // Chains that did not close bound no area and would spoil the count that follows.
    if (pieces) (void)TraceListRemoveOpen(OwnedOut(pieces));
    if (TraceListCount(pieces.get()) == 1) {
      // Takes back the growth of two tolerances, 0.02 for a tolerance of 0.01. If that does not
      // give exactly one loop, the slightly larger one is used.
      ERR_PASS(InwardSingle(2.0 * tolerance, tolerance, pieces->trace, &result));
      if (!result) result = std::move(pieces);
    }
  }
  // On success the pieces passed in are freed whatever was found. An empty list then tells
  // TraceRoundTraceList to keep the original trace; the error returns above come before this point
  // and leave the list in place.
  TraceListFree(list);
  OwnedTraceListHandOver(&result, list);
  return 0;
}

// Closes the gaps between the pieces of one opened loop: grown by r, pieces less than 2r apart run
// together, and moving the common outline back by r leaves a bridge between them. With r = 2 a gap
// of 3 is bridged and a gap of 5 is not.
int32_t TraceRoundBridgePieces(double tolerance, double r, const TRACE_t* loop, ARRAY_t* crossings,
                               TRACELISTNODE_t** list) {
  if (loop == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TraceListPtr grown;
  ERR_PASS(OffsetEach(TRACEOFFSET_RIGHT, r, tolerance, *list, &grown));
  ArrayPtr localArray;
  ARRAY_t* array = nullptr;
  ERR_PASS(WorkArray(crossings, &localArray, &array));
  if (grown) ERR_PASS(TraceListCollectCrossings(grown.get(), array));
  (void)TraceListForEach(grown.get(), [](TRACELISTNODE_t* node) {
    // The arc middle bit has to survive, since without it an arc would be read as two straight
    // lines. The other flag bits are cleared before the loops are cut and joined.
    TraceForEachVertex(node->trace, [](TRACEVERTEX_t& vertex) { vertex.flags &= TRACEVTX_ARC_INTERIOR; });
  });
  TraceListPtr pieces;
  if (ArrayGetCount(array) > 0) {
    ERR_PASS(SplitEach(array, grown.get(), &pieces));
  } else {
    pieces = std::move(grown);
  }
  if (pieces) ERR_PASS(TraceGraphJoinTraces(kJoinTol, 1, OwnedOut(pieces)));
  if (pieces) (void)TraceListRemoveSmall(tolerance, MinArea(tolerance), OwnedOut(pieces));
  // The joined loops are measured against the pieces before their growth, which *list still holds,
  // so a loop nearer to one of them than r less two tolerances is dropped.
  ERR_PASS(KeepClear(r, 2.0 * tolerance, *list, &pieces));
  const int32_t count = TraceListCount(pieces.get());
  // The pieces are still apart after growing by r, so the walls of the source have to link them.
  // The callee grows *list itself, which is why the list must not have been replaced by now.
  if (count >= 2) {
    ERR_PASS(TraceRoundMergeWithSource(tolerance, loop, array, list));
    return 0;
  }
  TraceListPtr result;
  // With no loop left, or one that does not shrink back to a single loop, the result stays null
  // and *list ends empty.
  if (count == 1) ERR_PASS(InwardSingle(r, tolerance, pieces->trace, &result));
  if (result) {
    // Pieces apart along a wall of the source, joined there only by a narrow
    // neck, would be bridged across that wall: merged with the source instead.
    int32_t within = 1;
    ERR_PASS(LiesWithin(2.0 * tolerance, loop, result->trace, &within));
    if (within == 0) {
      ERR_PASS(TraceRoundMergeWithSource(tolerance, loop, array, list));
      return 0;
    }
  }
  TraceListFree(list);
  OwnedTraceListHandOver(&result, list);
  return 0;
}

// Rounds each loop in place. Opening comes first, bridging follows if the loop fell into several
// pieces, and a null list or a radius below TOL_CHORD changes nothing.
int32_t TraceRoundTraceList(double tolerance, double r, ARRAY_t* crossings, TRACELISTNODE_t** list) {
  if (list == nullptr || *list == nullptr || r < ChordTolerance()) return 0;
  return TraceListForEach(*list, [&](TRACELISTNODE_t* node) -> int32_t {
    TraceListPtr rounded;
    ERR_PASS(TraceRoundOpenTrace(tolerance, r, node->trace, crossings, OwnedOut(rounded)));
    if (TraceListCount(rounded.get()) > 1) {
      ERR_PASS(TraceRoundBridgePieces(tolerance, r, node->trace, crossings, OwnedOut(rounded)));
    }
    // None or several loops cannot stand in for one node's trace, so the node then keeps its old
    // trace and the status is still 0.
    if (TraceListCount(rounded.get()) == 1) {
      RingFree(&node->trace);
      node->trace = rounded->trace;
      // The trace has moved into the node; clearing the pointer stops the temporary list from
      // freeing it at the end of the visit.
      rounded->trace = nullptr;
    }
    return 0;
  });
}

// The counterpart of opening: each loop is grown by r and shrunk by r, which fills places too
// narrow for the radius outside the loop. With r = 2 a notch 3 wide closes, because its walls
// overlap once grown.
int32_t TraceRoundCloseTraceList(double tolerance, double r, void* unused, TRACELISTNODE_t* list) {
  (void)TraceListForEach(list, [&](TRACELISTNODE_t* node) {
    TraceListPtr outer;
    const int32_t status =
        TraceOffsetTrace(TRACEOFFSET_RIGHT, r, tolerance, nullptr, node->trace, OwnedOut(outer), nullptr);
    // A failed offset or a count other than one leaves this trace as it is, and the loop goes on
    // with the next. The function reports 0 even then.
    if (status < 0 || TraceListCount(outer.get()) != 1) return;
    TraceListPtr inner;
    if (InwardSingle(r, tolerance, outer->trace, &inner) < 0 || !inner) return;
    RingFree(&node->trace);
    node->trace = inner->trace;
    inner->trace = nullptr;
  });
  return 0;
}

// ---- Corner and joint fillets ----------------------------------------------

namespace {

// Points closer than this are one point.
constexpr double kSamePoint = 1e-14;
// A corner turns when |z of (-u) x v| is above this.
constexpr double kTurnSine = 1e-6;
// Tangent points closer than this many tolerances give no fillet.
constexpr double kTangentGapTols = 3.0;

POINT3_t Sub(const POINT3_t& a, const POINT3_t& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
POINT3_t Add(const POINT3_t& a, const POINT3_t& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
POINT3_t Scale(const POINT3_t& a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double Dot(const POINT3_t& a, const POINT3_t& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double Norm(const POINT3_t& a) { return std::sqrt(Dot(a, a)); }
POINT3_t Cross(const POINT3_t& a, const POINT3_t& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
POINT3_t Unit(const POINT3_t& a) {
  const double length = Norm(a);
  // A zero vector stays zero instead of turning into NaN, so directions taken between coinciding
  // points are harmless in the dot and cross products.
  return length > 0.0 ? Scale(a, 1.0 / length) : POINT3_t{0.0, 0.0, 0.0};
}
double DistanceXY(const POINT3_t& a, const POINT3_t& b) { return std::hypot(a.x - b.x, a.y - b.y); }
double Distance3D(const POINT3_t& a, const POINT3_t& b) { return Norm(Sub(a, b)); }

POINT3_t VertexPoint(const TRACEVERTEX_t& vertex) { return {vertex.x, vertex.y, vertex.z}; }

TRACEVERTEX_t MakeVertex(const POINT3_t& point, int32_t flags) {
  // Starts from a zeroed record, so fillet vertices carry nothing but their point and flags.
  TRACEVERTEX_t vertex{};
  vertex.x = point.x;
  vertex.y = point.y;
  vertex.z = point.z;
  vertex.flags = flags;
  return vertex;
}

// Copies whole records, so vertices that the walk does not touch go back with their flags and
// other fields unchanged.
std::vector<TRACEVERTEX_t> ReadVertices(const TRACE_t* trace) {
  std::vector<TRACEVERTEX_t> vertices;
  TraceForEachVertex(trace, [&](const TRACEVERTEX_t& vertex) { vertices.push_back(vertex); });
  return vertices;
}

// Replaces the trace's vertices; the trace keeps its attribute and
// attachments. -7 leaves the vertices written so far.
[[nodiscard]] int32_t WriteVertices(const std::vector<TRACEVERTEX_t>& vertices, TRACE_t* trace) {
  while (trace->first != nullptr) (void)RingReleaseNode(trace->first, trace);
  // The old vertices are already released here, so the vector must be a copy and not point into
  // the trace.
  for (const TRACEVERTEX_t& vertex : vertices) ERR_PASS(RingAppend(trace, &vertex));
  return 0;
}

// Index of the first vertex after index whose point is farther than 1e-14,
// not going beyond the last vertex; -1 when there is none.
int64_t NextDistinctIndex(const std::vector<TRACEVERTEX_t>& vertices, int64_t index) {
  const POINT3_t from = VertexPoint(vertices[static_cast<size_t>(index)]);
  for (size_t i = static_cast<size_t>(index) + 1; i < vertices.size(); ++i) {
    // Distance is taken in space, so a vertical step counts as a side of its own. A corner between
    // a vertical step and a level side then fails both corner tests.
    if (Distance3D(VertexPoint(vertices[i]), from) > kSamePoint) return static_cast<int64_t>(i);
  }
  return -1;
}

// Corner b between the sides from a and to c. u and v are the unit directions of travel into and
// out of b, zero where two of the points coincide.
struct Corner {
  POINT3_t a, b, c;
  POINT3_t u, v;
};

Corner MakeCorner(const POINT3_t& a, const POINT3_t& b, const POINT3_t& c) {
  return {a, b, c, Unit(Sub(b, a)), Unit(Sub(c, b))};
}

// z of (-u) x v: positive for a clockwise turn.
double TurnSine(const Corner& corner) { return Cross(Scale(corner.u, -1.0), corner.v).z; }

// A horizontal corner whose interior angle lies in [minAngle, maxAngle].
bool CornerInRange(const Corner& corner, double minAngle, double maxAngle) {
  // The normal of a level corner is parallel to z. A noticeable x or y part means that one of the
  // sides climbs, and such a corner stays sharp.
  const POINT3_t normal = Cross(corner.u, corner.v);
  if (std::fabs(normal.x) > kSamePoint || std::fabs(normal.y) > kSamePoint) return false;
  // Angle between the two sides seen from b: going along x and then along y gives 90 degrees,
  // going straight on 180, and turning back 0. Left and right turns are not told apart. The clamp
  // keeps rounding just beyond 1 from making acos return NaN.
  const double interior = std::acos(std::clamp(Dot(Scale(corner.u, -1.0), corner.v), -1.0, 1.0));
  return interior >= minAngle && interior <= maxAngle;
}

using CornerTest = bool (*)(const Corner& corner, const void* data);

// Both limits are in radians and inclusive, as CornerInRange compares them with the result of
// acos.
struct AngleRange {
  double minAngle;
  double maxAngle;
};

bool InAngleRange(const Corner& corner, const void* data) {
  const auto* range = static_cast<const AngleRange*>(data);
  return CornerInRange(corner, range->minAngle, range->maxAngle);
}

bool TurnsToSide(const Corner& corner, const void* data) {
  const int32_t rightTurns = *static_cast<const int32_t*>(data);
  const double s = TurnSine(corner);
  // A straight run and a full reversal both have a sine near 0 and belong to neither side.
  if (std::fabs(s) <= kTurnSine) return false;
  // Going along x and then along y, a left turn, gives -1 and passes when rightTurns is 0.
  return rightTurns != 0 ? s > 0.0 : s < 0.0;
}

bool IsArcInterior(const TRACEVERTEX_t& vertex) { return (vertex.flags & TRACEVTX_ARC_INTERIOR) != 0; }

// The fillet points of a corner, or false when the corner has none of its own.
[[nodiscard]] int32_t CornerFillet(const Corner& corner, double radius, const double* minRadius, double tolerance,
                                   TRACEVERTEX_t fillet[3], bool* made) {
  POINT3_t t1{};
  POINT3_t m{};
  POINT3_t t2{};
  const int32_t status = TraceRoundFilletPoints(&corner.a, &corner.b, &corner.c, radius, minRadius, tolerance, &t1,
                                                &m, &t2);
  *made = status == 0;
  if (status == -1) return 0;  // no fillet here: the corner stays sharp
  ERR_PASS(status);
  // The two tangent points are plain vertices and the middle one is flagged, so the three read as
  // one arc from t1 through m to t2.
  fillet[0] = MakeVertex(t1, 0);
  fillet[1] = MakeVertex(m, TRACEVTX_ARC_INTERIOR);
  fillet[2] = MakeVertex(t2, 0);
  return 0;
}

// The corner walk over the vertices: from A on, corner B between the next
// distinct vertices; with closingCorner the corner at the closing point of
// a closed trace is filleted last and the trace restarts at its T2.
[[nodiscard]] int32_t FilletWalk(double tolerance, double radius, CornerTest test, const void* data,
                                 bool closingCorner, std::vector<TRACEVERTEX_t>* vertices) {
  std::vector<TRACEVERTEX_t>& v = *vertices;
  if (v.size() < 3) return 0;
  // Closed is judged in plan view, so a trace that ends above its start still counts. The distinct
  // vertex searches compare in space instead.
  const bool closed = DistanceXY(VertexPoint(v.front()), VertexPoint(v.back())) <= kSamePoint;
  int64_t a = 0;
  for (;;) {
    const int64_t b = NextDistinctIndex(v, a);
    // Fewer than two distinct vertices after A means that no corner is left. Both searches skip
    // repeated points, which would otherwise give sides without a direction.
    if (b < 0) break;
    const int64_t c = NextDistinctIndex(v, b);
    if (c < 0) break;
    const auto ua = static_cast<size_t>(a);
    const auto ub = static_cast<size_t>(b);
    const auto uc = static_cast<size_t>(c);
    const Corner corner = MakeCorner(VertexPoint(v[ua]), VertexPoint(v[ub]), VertexPoint(v[uc]));
    bool made = false;
    TRACEVERTEX_t fillet[3];
    // A corner touching an arc middle is passed over, because moving one of those points would
    // change the shape of an existing arc.
    if (!IsArcInterior(v[ua]) && !IsArcInterior(v[ub]) && !IsArcInterior(v[uc]) && test(corner, data)) {
      ERR_PASS(CornerFillet(corner, radius, nullptr, tolerance, fillet, &made));
    }
    if (made) {
      // Drops B together with repeats of it up to C and puts the three fillet vertices there: A B
      // C D becomes A T1 M T2 C D.
      v.erase(v.begin() + a + 1, v.begin() + c);
      v.insert(v.begin() + a + 1, fillet, fillet + 3);
      // Goes on from T2, so the next corner sees just the part of the side this fillet has left,
      // and two fillets cannot overlap on it.
      a += 3;
    } else {
      // With no fillet the walk moves on by one vertex, so that B can serve as the start of the
      // next side.
      ++a;
    }
  }
  if (!closingCorner || !closed) return 0;
  // The closing corner: A the last distinct vertex before the closing point,
  // C the first distinct vertex after the start.
  const POINT3_t closing = VertexPoint(v.back());
  // Starts one before the closing point and steps back over repeats of it. After the walk this may
  // be the T2 of the last fillet, so the side is measured as already shortened.
  int64_t last = static_cast<int64_t>(v.size()) - 2;
  while (last >= 0 && Distance3D(VertexPoint(v[static_cast<size_t>(last)]), closing) <= kSamePoint) --last;
  size_t c = 0;
  while (c < v.size() && Distance3D(VertexPoint(v[c]), closing) <= kSamePoint) ++c;
  // The trace shrinks to a point or the two neighbours are out of order, so there is no closing
  // corner to round.
  if (last < 0 || c >= v.size() || static_cast<size_t>(last) < c) return 0;
  const auto ua = static_cast<size_t>(last);
  if (IsArcInterior(v[ua]) || IsArcInterior(v.back()) || IsArcInterior(v[c])) return 0;
  const Corner corner = MakeCorner(VertexPoint(v[ua]), closing, VertexPoint(v[c]));
  if (!test(corner, data)) return 0;
  bool made = false;
  TRACEVERTEX_t fillet[3];
  ERR_PASS(CornerFillet(corner, radius, nullptr, tolerance, fillet, &made));
  if (!made) return 0;
  std::vector<TRACEVERTEX_t> restarted;
  // For a square P0 P1 P2 P3 P0, c is 1 and ua is 3, which gives 7 vertices: T2 P1 P2 P3 T1 M T2.
  restarted.reserve(ua - c + 5);
  restarted.push_back(fillet[2]);
  // The old start point is left out at both ends, since the arc now cuts past it. T2 stands first
  // and last, which keeps the trace closed.
  restarted.insert(restarted.end(), v.begin() + static_cast<std::ptrdiff_t>(c), v.begin() + last + 1);
  restarted.insert(restarted.end(), fillet, fillet + 3);
  v.swap(restarted);
  return 0;
}

// Vertices of the trace: the last one before its end (or the first after
// its start) that is farther than 1e-14 from it.
bool DistinctBeforeEnd(const std::vector<TRACEVERTEX_t>& v, POINT3_t* point) {
  const POINT3_t end = VertexPoint(v.back());
  // Begins at the vertex before the last one, and the decrement inside the test lets index 0 be
  // looked at too. The vector must not be empty, which TraceRoundJoinCorner checks first.
  for (size_t i = v.size() - 1; i-- > 0;) {
    if (Distance3D(VertexPoint(v[i]), end) > kSamePoint) {
      *point = VertexPoint(v[i]);
      return true;
    }
  }
  return false;
}

bool DistinctAfterStart(const std::vector<TRACEVERTEX_t>& v, POINT3_t* point) {
  const POINT3_t start = VertexPoint(v.front());
  for (size_t i = 1; i < v.size(); ++i) {
    if (Distance3D(VertexPoint(v[i]), start) > kSamePoint) {
      *point = VertexPoint(v[i]);
      return true;
    }
  }
  return false;
}

bool ClosedXY(const std::vector<TRACEVERTEX_t>& v) {
  // A single vertex is not a closed trace, although its first and last points are the same.
  return v.size() > 1 && DistanceXY(VertexPoint(v.front()), VertexPoint(v.back())) <= kSamePoint;
}

// The walk of a distinct-vertex search: step moves to next or prev.
RINGNODE_t* DistinctFrom(RINGNODE_t* node, bool forward, POINT3_t* direction, double* distance) {
  if (node == nullptr) return nullptr;
  const POINT3_t from = TraceVertexPoint(TraceNodeVertex(node));
  // The vertices form a ring, so the search passes from the last vertex to the first and ends when
  // it is back at the start node. On an open trace this also crosses the gap between its ends.
  for (RINGNODE_t* at = forward ? BsListNext(node) : BsListPrev(node); at != node;
       at = forward ? BsListNext(at) : BsListPrev(at)) {
    const POINT3_t p = TraceVertexPoint(TraceNodeVertex(at));
    const double d = Distance3D(p, from);
    if (d > kSamePoint) {
      // The direction follows the run of the trace in both searches: backward it points from the
      // vertex found to the start node.
      if (direction != nullptr) *direction = Unit(forward ? Sub(p, from) : Sub(from, p));
      if (distance != nullptr) *distance = d;
      return at;
    }
  }
  return nullptr;
}

// Visits the traces of the pass groups in ring order and ends at the first error. Nodes nested
// below this one are not entered.
template <class Visit>
[[nodiscard]] int32_t ForEachPassGroupTrace(TRACENEST_t* node, Visit visit) {
  if (node == nullptr || node->passGroups == nullptr) return 0;
  TRACEGROUP_t* group = node->passGroups;
  do {
    ERR_PASS(TraceListForEach(group->traces, visit));
    group = BsListNext(group);
  } while (group != node->passGroups);
  return 0;
}


// Planar for a fillet: TraceIsPlanar within 1e-6, or collinear points whose
// height range is at most that.
bool FilletPlanar(const TRACE_t* trace) {
  constexpr double kFlat = 1e-6;
  int32_t flag = 0;
  POINT3_t normal{};
  const int32_t status = TraceIsPlanar(kFlat, trace, &flag, &normal);
  if (status == 0) return flag == 1;
  // Code -12 is the collinear case, where no plane is defined and the heights decide. Other
  // failures count as not planar, so such a joint gets no fillet.
  if (status != -12) return false;
  double low = 0.0;
  double high = 0.0;
  bool first = true;
  TraceForEachVertex(trace, [&](const TRACEVERTEX_t& vertex) {
    low = first ? vertex.z : std::min(low, vertex.z);
    high = first ? vertex.z : std::max(high, vertex.z);
    first = false;
  });
  return high - low <= kFlat;
}

// The offset of the trace by r on the side: through the Voronoi method
// first, the direct one when that gives nothing.
[[nodiscard]] int32_t OffsetForFillet(int32_t side, double r, double tolerance, const TRACE_t* trace,
                                      TRACELISTNODE_t** out) {
  *out = nullptr;
  const int32_t status = TraceOffsetByVoronoi(side, r, tolerance, nullptr, trace, out);
  // Running out of memory is the one failure of the Voronoi method that ends the call. Its other
  // failures fall through to the direct offset, after a partial result has been freed.
  if (status == -7) {
    (void)TraceListFree(out);
    ERR_RETURN(-7);
  }
  if (status == 0 && *out != nullptr) return 0;
  (void)TraceListFree(out);
  const int32_t direct = TraceOffsetTrace(side, r, tolerance, nullptr, trace, out, nullptr);
  if (direct < 0) {
    (void)TraceListFree(out);
    ERR_RETURN(direct);
  }
  return 0;
}

struct TraceEnd {
  POINT3_t point;
  POINT3_t tangent;
};

[[nodiscard]] int32_t EndOf(int32_t mode, const TRACE_t* trace, TraceEnd* end) {
  *end = {};
  ERR_PASS(TraceGetEnds(mode, trace, &end->point, &end->tangent));
  return 0;
}

// Cuts the trace at its point nearest (XY) to target and takes the first
// piece that runs into target (intoTarget) or out of it along tangent.
[[nodiscard]] int32_t PieceAt(const TRACE_t* trace, const POINT3_t& target, const POINT3_t& tangent, bool intoTarget,
                              TRACE_t** piece) {
  constexpr double kOnArcEnd = 1e-6;
  *piece = nullptr;
  POINT3_t nearest{};
  double distance = 0.0;
  double t = 0.0;
  TRACEVERTEX_t* vtx0 = nullptr;
  TRACEVERTEX_t* vtx1 = nullptr;
  RINGNODE_t* node = nullptr;
  RINGNODE_t* next = nullptr;
  TraceClosestPointXY(&target, trace, &nearest, &distance, &t, &vtx0, &vtx1, &node, &next);
  // Without a nearest segment there is nothing to cut. *piece stays null, which JointFillet takes
  // as a joint that keeps its corner.
  if (node == nullptr) return 0;
  TRACELISTNODE_t* pieces = nullptr;
  const int32_t status = TraceSplitAtPosition(trace, node, &nearest, t, &pieces);
  TraceListPtr held(pieces);
  ERR_PASS(status);
  ERR_PASS(TraceListForEach(pieces, [&](TRACELISTNODE_t* at) -> int32_t {
    // The first piece that fits is taken; later ones are left for the held list to free.
    if (*piece != nullptr || at->trace == nullptr) return 0;
    TraceEnd start{};
    TraceEnd end{};
    if (TraceGetEnds(0, at->trace, &start.point, &start.tangent) != 0) return 0;
    if (TraceGetEnds(1, at->trace, &end.point, &end.tangent) != 0) return 0;
    // Into the target: ends there going along, or starts there going back.
    // Out of it: starts there going along, or ends there going back.
    const TraceEnd& along = intoTarget ? end : start;
    const TraceEnd& back = intoTarget ? start : end;
    // The end point alone would fit both pieces at the cut, so the tangent decides. Running from x
    // = 0 to 10 and cut at 8 with tangent +x, the piece 0 to 8 ends there along the tangent and
    // leads into the target, while 8 to 10 leads out of it.
    if ((Distance3D(along.point, target) <= kOnArcEnd && Dot(along.tangent, tangent) > 0.0) ||
        (Distance3D(back.point, target) <= kOnArcEnd && Dot(back.tangent, tangent) < 0.0)) {
      *piece = at->trace;
      // Ownership passes to the caller, and the held list must no longer free this trace.
      at->trace = nullptr;
    }
    return 0;
  }));
  return 0;
}

// Unlinks the first node of *list and hands it over.
TRACELISTNODE_t* PopFirst(TRACELISTNODE_t** list) {
  BSNODE_t* node = nullptr;
  (void)BsListPopFirst(reinterpret_cast<BSNODE_t**>(list), &node);
  return static_cast<TRACELISTNODE_t*>(node);
}

void Append(TRACELISTNODE_t* node, TRACELISTNODE_t** list) {
  (void)BsListAppend(static_cast<BSNODE_t*>(node), reinterpret_cast<BSNODE_t**>(list));
}

// The fillet of the joint where first ends and second begins: true with
// piece1, the arc and piece2 when it has one.
[[nodiscard]] int32_t JointFillet(double tolerance, double radius, const TRACE_t* first, const TRACE_t* second,
                                  TRACE_t** piece1, TRACE_t** arc, TRACE_t** piece2, bool* made) {
  *made = false;
  TRACE_t* builtArc = nullptr;
  // The arc is built on untouched traces, and the trimming makes new pieces, so a joint that fails
  // halfway leaves first and second as they were.
  const int32_t built = TraceRoundBuildFillet(tolerance, first, second, radius, &builtArc);
  TracePtr heldArc(builtArc);
  if (built == -7) ERR_RETURN(-7);
  if (built != 0) return 0;  // no fillet: the joint stays
  TRACE_t* p1 = nullptr;
  TRACE_t* p2 = nullptr;
  const int32_t trimmed = TraceRoundTrimToFillet(nullptr, first, second, builtArc, &p1, &p2);
  TracePtr held1(p1);
  TracePtr held2(p2);
  if (trimmed == -7) ERR_RETURN(-7);
  // Without both trimmed pieces the arc cannot be fitted in, so it is freed and the corner stays.
  if (trimmed != 0 || p1 == nullptr || p2 == nullptr) return 0;
  *piece1 = held1.release();
  *piece2 = held2.release();
  *arc = heldArc.release();
  *made = true;
  return 0;
}

// The joints of one trace list; on failure *list holds every node again.
[[nodiscard]] int32_t ListJoints(double tolerance, double radius, TRACELISTNODE_t** list) {
  TRACELISTNODE_t* out = nullptr;
  // Refers to the caller's list head, so the nodes still waiting are reachable there while
  // finished ones move to out.
  TRACELISTNODE_t*& rest = *list;
  while (rest != nullptr) {
    TRACELISTNODE_t* node = PopFirst(&rest);
    TRACELISTNODE_t* next = rest;  // the last node has no joint of its own
    // Neighbours within the list are paired, but not the last trace with the first, because the
    // last node finds the rest empty.
    if (node->trace != nullptr && next != nullptr && next->trace != nullptr) {
      TRACE_t* piece1 = nullptr;
      TRACE_t* arc = nullptr;
      TRACE_t* piece2 = nullptr;
      bool made = false;
      int32_t status = JointFillet(tolerance, radius, node->trace, next->trace, &piece1, &arc, &piece2, &made);
      TRACELISTNODE_t* arcNode = nullptr;
      if (status == 0 && made) {
        status = TraceListNodeCreate(arc, &arcNode);
        // JointFillet has given up the three traces by now and no node holds them yet, so they
        // must be freed by hand.
        if (status != 0) {
          RingFree(&piece1);
          RingFree(&arc);
          RingFree(&piece2);
        }
      }
      if (status != 0) {
        (void)BsListPrepend(static_cast<BSNODE_t*>(node), reinterpret_cast<BSNODE_t**>(&rest));
        (void)BsListConcat(static_cast<BSNODE_t*>(rest), reinterpret_cast<BSNODE_t**>(&out));
        // Finished nodes, the current one and the waiting ones are back in their order under the
        // caller's head. Joints filleted before the failure stay filleted.
        rest = out;
        ERR_RETURN(status);
      }
      if (made) {
        // The arc takes the tag of the trace before it, so code that selects traces by tag treats
        // the two alike.
        arcNode->tag = node->tag;
        RingFree(&node->trace);
        node->trace = piece1;
        RingFree(&next->trace);
        // The next turn starts from this shortened trace, so the fillet at its far end fits what
        // is left of it.
        next->trace = piece2;
        Append(node, &out);
        Append(arcNode, &out);
        continue;
      }
    }
    Append(node, &out);
  }
  rest = out;
  return 0;
}
}  // namespace

// Finds the neighbour that gives a usable direction, past repeated points. Null comes back for a
// null node or when the points of the ring all coincide; direction and distance are then not
// written, and both may be null.
RINGNODE_t* TraceVertexNextDistinct(RINGNODE_t* node, POINT3_t* direction, double* distance) {
  return DistinctFrom(node, true, direction, distance);
}

RINGNODE_t* TraceVertexPrevDistinct(RINGNODE_t* node, POINT3_t* direction, double* distance) {
  return DistinctFrom(node, false, direction, distance);
}

// Finds the centre where the two sides, moved by the radius into the corner, cross. For (0,0),
// (10,0), (10,10) and radius 2 the moved sides are y = 2 and x = 8, the centre is (8,2), and the
// arc runs from (8,0) through about (9.41,0.59) to (10,2).
int32_t TraceRoundFilletPoints(const POINT3_t* a, const POINT3_t* b, const POINT3_t* c, double radius,
                               const double* minRadius, double tolerance, POINT3_t* t1, POINT3_t* m, POINT3_t* t2) {
  if (a == nullptr || b == nullptr || c == nullptr || t1 == nullptr || m == nullptr || t2 == nullptr) {
    ERR_RETURN(-2);
  }
  const POINT3_t z{0.0, 0.0, 1.0};
  const POINT3_t u = Unit(Sub(*b, *a));
  const POINT3_t v = Unit(Sub(*c, *b));
  POINT3_t n1 = Unit(Cross(z, u));
  // n1 and n2 must point to the inner side of the corner whichever way it turns, so each is
  // flipped by a look at the other side's direction.
  if (Dot(n1, v) < 0.0) n1 = Scale(n1, -1.0);
  POINT3_t n2 = Unit(Cross(z, v));
  if (Dot(n2, u) > 0.0) n2 = Scale(n2, -1.0);
  double r = radius;
  const POINT3_t a1 = Add(*a, Scale(n1, r));
  const POINT3_t b1 = Add(*b, Scale(n1, r));
  const POINT3_t b2 = Add(*b, Scale(n2, r));
  const POINT3_t c2 = Add(*c, Scale(n2, r));
  POINT3_t centre{};
  POINT3_t second{};
  double t = 0.0;
  double s = 0.0;
  double t2nd = 0.0;
  double s2nd = 0.0;
  int32_t status = 0;
  ERR_PASS(CvxIntersectSegments(&a1, &b1, &b2, &c2, &centre, &t, &s, &second, &t2nd, &s2nd, &status));
  if (status != CVX_MEET) {
    // Only sides meeting within both give a centre; without minRadius any
    // other outcome (lines meeting beyond a side, parallel or degenerate
    // sides) has no fillet.
    if (minRadius == nullptr) return -1;
    // The radius does not fit, so a smaller one is sought whose arc uses up the shorter side: its
    // centre lies on the bisector, square to the end of that side. With (9,0), (10,0), (10,10) the
    // centre is (9,1) and the radius 1.
    const POINT3_t bisector = Add(*b, Unit(Scale(Sub(v, u), 0.5)));
    const bool aIsNear = Norm(Sub(*c, *b)) > Norm(Sub(*b, *a));
    const POINT3_t farEnd = aIsNear ? *a : *c;
    const POINT3_t normalEnd = Add(farEnd, aIsNear ? n1 : n2);
    ERR_PASS(CvxIntersectSegments(b, &bisector, &farEnd, &normalEnd, &centre, &t, &s, &second, &t2nd, &s2nd,
                                  &status));
    if (status != CVX_MEET && status != CVX_LINES_MEET) return -1;
    r = DistanceXY(farEnd, centre);
    // The smaller radius must lie above the minimum, not on it. Written this way, a NaN is refused
    // as well.
    if (!(r > *minRadius)) return -1;
  }
  *t1 = Sub(centre, Scale(n1, r));
  *t2 = Sub(centre, Scale(n2, r));
  *m = Add(centre, Scale(Unit(Scale(Add(n1, n2), -0.5)), r));
  // The fillet is level at the height of the corner, whatever the heights of a and c.
  t1->z = b->z;
  t2->z = b->z;
  m->z = b->z;
  // An arc this short would be lost in the tolerance. A tolerance of 0, as TraceRoundJoinCorner
  // passes, switches the test off.
  if (DistanceXY(*t1, *t2) < kTangentGapTols * tolerance) return -1;
  return 0;
}

// Fillets the corners that turn to one side, clockwise ones for a non-zero rightTurns, including
// the corner at the start of a closed trace. That trace then starts at a new point, the end of the
// closing fillet.
int32_t TraceRoundFilletCorners(double tolerance, double radius, int32_t rightTurns, TRACE_t* trace) {
  if (trace == nullptr) ERR_RETURN(-2);
  std::vector<TRACEVERTEX_t> vertices = ReadVertices(trace);
  if (vertices.size() < 3) return 0;
  const size_t before = vertices.size();
  ERR_PASS(FilletWalk(tolerance, radius, TurnsToSide, &rightTurns, true, &vertices));
  if (vertices.size() == before) return 0;
  ERR_PASS(WriteVertices(vertices, trace));
  return 0;
}

// Fillets corners by their angle, to either side. The corner at the start of a closed trace is
// left sharp, so the trace keeps its start point.
int32_t TraceRoundTraceCorners(double tolerance, double radius, void* unused, double minAngle, double maxAngle,
                               TRACE_t* trace) {
  (void)unused;  // kept for the callers' argument list
  if (trace == nullptr) ERR_RETURN(-2);
  std::vector<TRACEVERTEX_t> vertices = ReadVertices(trace);
  if (vertices.size() < 3) return 0;
  const size_t before = vertices.size();
  const AngleRange range{minAngle, maxAngle};
  ERR_PASS(FilletWalk(tolerance, radius, InAngleRange, &range, false, &vertices));
  if (vertices.size() == before) return 0;
  ERR_PASS(WriteVertices(vertices, trace));
  return 0;
}

// Rounds the corner between two traces that touch end to start. The arc goes to the first trace:
// with (0,0) to (10,0), (10,0) to (10,10) and radius 2, the first ends in (8,0), the arc middle
// and (10,2), and the second starts at (10,2).
int32_t TraceRoundJoinCorner(double radius, double minRadius, double minAngle, double maxAngle, TRACE_t* first,
                             TRACE_t* second) {
  if (first == nullptr || second == nullptr) return 0;
  std::vector<TRACEVERTEX_t> v1 = ReadVertices(first);
  std::vector<TRACEVERTEX_t> v2 = ReadVertices(second);
  if (v1.empty() || v2.empty() || ClosedXY(v1) || ClosedXY(v2)) return 0;
  const POINT3_t b = VertexPoint(v1.back());
  // Traces that do not touch have no common corner. This is not an error, as TraceRoundListCorners
  // offers neighbouring pairs without looking.
  if (DistanceXY(b, VertexPoint(v2.front())) > kSamePoint) return 0;
  POINT3_t a{};
  POINT3_t c{};
  if (!DistinctBeforeEnd(v1, &a) || !DistinctAfterStart(v2, &c)) return 0;
  const Corner corner = MakeCorner(a, b, c);
  if (!CornerInRange(corner, minAngle, maxAngle)) return 0;
  TRACEVERTEX_t fillet[3];
  bool made = false;
  ERR_PASS(CornerFillet(corner, radius, &minRadius, 0.0, fillet, &made));
  if (!made) return 0;
  v1.pop_back();
  v1.insert(v1.end(), fillet, fillet + 3);
  v2.front() = fillet[2];
  ERR_PASS(WriteVertices(v1, first));
  ERR_PASS(WriteVertices(v2, second));
  return 0;
}

int32_t TraceRoundListCorners(int32_t joinTraces, double tolerance, double radius, double minRadius, double minAngle,
                              double maxAngle, TRACELISTNODE_t* list) {
  if (list == nullptr) return 0;
  ERR_PASS(TraceListForEach(list, [&](TRACELISTNODE_t* node) -> int32_t {
    if (node->trace != nullptr) ERR_PASS(TraceRoundTraceCorners(tolerance, radius, nullptr, minAngle, maxAngle, node->trace));
    return 0;
  }));
  // A list of one would pair the trace with itself, so it ends here.
  if (joinTraces == 0 || list->next == list) return 0;
  TRACELISTNODE_t* node = list;
  do {
    auto* next = static_cast<TRACELISTNODE_t*>(node->next);
    // The ring also pairs the last trace with the first, which rounds the closing corner of an
    // outline made of several traces.
    ERR_PASS(TraceRoundJoinCorner(radius, minRadius, minAngle, maxAngle, node->trace, next->trace));
    node = next;
  } while (node != list);
  return 0;
}

int32_t TraceRoundNodePassCorners(CProgressMonitor* monitor, double tolerance, const ROUNDCORNER_t* settings,
                                  TRACENEST_t* node) {
  (void)monitor;  // the corner walks do not stop midway
  if (settings == nullptr || settings->enabled == 0) return 0;
  ERR_PASS(ForEachPassGroupTrace(node, [&](TRACELISTNODE_t* pass) -> int32_t {
    // Traces with other tags, such as links between passes, keep their corners.
    if (pass->tag != TRACEGRAPH_TAG_PASS || pass->trace == nullptr) return 0;
    ERR_PASS(TraceRoundTraceCorners(tolerance, settings->radius, nullptr, settings->minAngle, settings->maxAngle,
                                    pass->trace));
    return 0;
  }));
  return 0;
}

// Treats one ring of sibling nodes and ends at the first error, with the nodes before it already
// rounded. Children of the nodes are not visited.
int32_t TraceRoundPassCornersList(CProgressMonitor* monitor, double tolerance, const ROUNDCORNER_t* settings,
                                  TRACENEST_t* nodes) {
  if (nodes == nullptr) return 0;
  TRACENEST_t* node = nodes;
  do {
    ERR_PASS(TraceRoundNodePassCorners(monitor, tolerance, settings, node));
    node = BsListNext(node);
  } while (node != nodes);
  return 0;
}

// Works for lines and curved traces alike: both are offset by r to the inner side of the turn, and
// a crossing of the offsets is a centre that lies r from both. The result is a new trace that the
// caller owns; -1 means no fillet.
int32_t TraceRoundBuildFillet(double tolerance, const TRACE_t* first, const TRACE_t* second, double r,
                              TRACE_t** arc) {
  if (first == nullptr || second == nullptr || arc == nullptr) ERR_RETURN(-2);
  *arc = nullptr;
  TraceEnd end{};
  TraceEnd start{};
  ERR_PASS(EndOf(1, first, &end));
  ERR_PASS(EndOf(0, second, &start));
  if (!FilletPlanar(first) || !FilletPlanar(second)) return -1;
  const double c = end.tangent.x * start.tangent.y - start.tangent.x * end.tangent.y;
  // Tangents that run on in one direction and tangents that double back both give a cross product
  // near 0 and have no inner side.
  if (std::fabs(c) < 1e-6) return -1;  // no corner
  // A positive value is a left turn, where the inner side is on the left of both traces.
  const int32_t side = c > 0.0 ? TRACEOFFSET_LEFT : TRACEOFFSET_RIGHT;
  TRACELISTNODE_t* offsets1 = nullptr;
  TRACELISTNODE_t* offsets2 = nullptr;
  ERR_PASS(OffsetForFillet(side, r, tolerance, first, &offsets1));
  TraceListPtr held1(offsets1);
  ERR_PASS(OffsetForFillet(side, r, tolerance, second, &offsets2));
  TraceListPtr held2(offsets2);
  if (offsets1 == nullptr || offsets2 == nullptr) return -1;
  constexpr int32_t kCrossingsStep = 10;
  ARRAY_t* crossings = nullptr;
  if (ArrayCreate(static_cast<int32_t>(sizeof(TRACECROSS_t)), kCrossingsStep, kCrossingsStep, &crossings) != 0) {
    ERR_RETURN(-7);
  }
  ArrayPtr heldCrossings(crossings);
  ERR_PASS(TraceListsCollectCrossings(offsets1, offsets2, crossings));
  const auto* records = static_cast<const TRACECROSS_t*>(crossings->data);
  for (int32_t i = 0; i < crossings->count; ++i) {
    const POINT3_t k{records[i].hitA.x, records[i].hitA.y, records[i].hitA.z};
    POINT3_t f1{};
    POINT3_t f2{};
    double d1 = 0.0;
    double d2 = 0.0;
    double t = 0.0;
    TRACEVERTEX_t* vtx0 = nullptr;
    TRACEVERTEX_t* vtx1 = nullptr;
    RINGNODE_t* node = nullptr;
    RINGNODE_t* next = nullptr;
    TraceClosestPointXY(&k, first, &f1, &d1, &t, &vtx0, &vtx1, &node, &next);
    TraceClosestPointXY(&k, second, &f2, &d2, &t, &vtx0, &vtx1, &node, &next);
    // A crossing counts as a centre just when the nearest points of both traces lie r away, within
    // half a tolerance. This drops crossings that come nearer to another part of a trace.
    if (std::fabs(d1 - r) > tolerance / 2 || std::fabs(d2 - r) > tolerance / 2) continue;
    // The arc has to run from first to second the short way. For a left turn with centre (8,2) and
    // feet (8,0) and (10,2) the cross product is 4, so it runs counter-clockwise; for a right turn
    // it is built from f2 to f1 and reversed.
    const bool ccw = Cross(Sub(f1, k), Sub(f2, k)).z > 0.0;
    TRACE_t* made = nullptr;
    ERR_PASS(ccw ? TraceCreateArcFromCentreCCW(&k, &f1, &f2, &made) : TraceCreateArcFromCentreCCW(&k, &f2, &f1, &made));
    if (!ccw) RingReverse(made);
    *arc = made;
    return 0;
  }
  // No crossing has the right distance from both traces. JointFillet treats this like -1 and keeps
  // the corner.
  return -2;
}

// Cuts both traces where the arc touches them and keeps the parts that lead into and out of it.
// The pieces are new traces owned by the caller, the inputs stay whole, and either piece may be
// null with status 0.
int32_t TraceRoundTrimToFillet(void* unused, const TRACE_t* first, const TRACE_t* second, TRACE_t* arc,
                               TRACE_t** piece1, TRACE_t** piece2) {
  (void)unused;  // kept for the callers' argument list
  if (first == nullptr || second == nullptr || arc == nullptr || piece1 == nullptr || piece2 == nullptr) {
    ERR_RETURN(-2);
  }
  *piece1 = nullptr;
  *piece2 = nullptr;
  TraceEnd arcStart{};
  TraceEnd arcEnd{};
  ERR_PASS(EndOf(0, arc, &arcStart));
  ERR_PASS(EndOf(1, arc, &arcEnd));
  POINT3_t nearest{};
  double d1 = 0.0;
  double d2 = 0.0;
  double t = 0.0;
  TRACEVERTEX_t* vtx0 = nullptr;
  TRACEVERTEX_t* vtx1 = nullptr;
  RINGNODE_t* node = nullptr;
  RINGNODE_t* next = nullptr;
  TraceClosestPointXY(&arcStart.point, first, &nearest, &d1, &t, &vtx0, &vtx1, &node, &next);
  TraceClosestPointXY(&arcStart.point, second, &nearest, &d2, &t, &vtx0, &vtx1, &node, &next);
  // The trace nearer to the start of the arc is the one that leads into it, so piece1 comes from
  // second if the arc starts there.
  const TRACE_t* into = d1 <= d2 ? first : second;
  const TRACE_t* outOf = d1 <= d2 ? second : first;
  TRACE_t* p1 = nullptr;
  TRACE_t* p2 = nullptr;
  ERR_PASS(PieceAt(into, arcStart.point, arcStart.tangent, true, &p1));
  TracePtr held1(p1);
  ERR_PASS(PieceAt(outOf, arcEnd.point, arcEnd.tangent, false, &p2));
  TracePtr held2(p2);
  // As a cosine this allows about 2.6 degrees between the arc and the piece it joins.
  constexpr double kAgrees = 0.999;
  TraceEnd check{};
  if (p1 != nullptr) {
    ERR_PASS(EndOf(1, p1, &check));
    if (Dot(check.tangent, arcStart.tangent) < kAgrees) RingReverse(arc);
  } else if (p2 != nullptr) {
    ERR_PASS(EndOf(0, p2, &check));
    if (Dot(check.tangent, arcEnd.tangent) < kAgrees) RingReverse(arc);
  }
  *piece1 = held1.release();
  *piece2 = held2.release();
  return 0;
}

// Puts an arc between neighbouring traces of each group, whatever their tags. The angle limits of
// the settings are not applied here, just the radius.
int32_t TraceRoundPassJoints(CProgressMonitor* monitor, double tolerance, const ROUNDCORNER_t* settings,
                             TRACENEST_t* node) {
  if (settings == nullptr || settings->enabled == 0 || node == nullptr || node->passGroups == nullptr) return 0;
  TRACEGROUP_t* group = node->passGroups;
  do {
    ERR_PASS(ListJoints(tolerance, settings->radius, &group->traces));
    // Cancelling is noticed between groups, so a group is finished or untouched, and those already
    // rounded stay so.
    if (monitor != nullptr && monitor->IsCancelled() != 0) ERR_RETURN(ERR_CANCELLED);
    group = BsListNext(group);
  } while (group != node->passGroups);
  return 0;
}

int32_t TraceRoundPassJointsList(CProgressMonitor* monitor, double tolerance, const ROUNDCORNER_t* settings,
                                 TRACENEST_t* nodes) {
  if (nodes == nullptr) return 0;
  TRACENEST_t* node = nodes;
  do {
    ERR_PASS(TraceRoundPassJoints(monitor, tolerance, settings, node));
    node = BsListNext(node);
  } while (node != nodes);
  return 0;
}

int32_t TraceRoundCorners(CProgressMonitor* monitor, int32_t roundPassCorners, double tolerance, double step,
                          double maxRadius, TRACENEST_t* node) {
  // Half the step caps the radius: a step of 4 and a maximum of 3 give 2.
  const double radius = std::min(maxRadius, step / 2);
  // A radius below two tolerances is not worth an arc. The negated form also leaves early when the
  // radius is NaN.
  if (!(2 * tolerance <= radius)) return 0;
  // Filled by position, so it depends on the field order of ROUNDCORNER_t. The angles, 1 to 180
  // degrees in radians, leave out just corners that almost turn back on themselves.
  const ROUNDCORNER_t settings{1, radius, 2 * tolerance, std::numbers::pi / 180, std::numbers::pi};
  if (roundPassCorners != 0) ERR_PASS(TraceRoundNodePassCorners(monitor, tolerance, &settings, node));
  ERR_PASS(TraceRoundPassJoints(monitor, tolerance, &settings, node));
  return 0;
}

// ---- Link rounding ---------------------------------------------------------

namespace {

// Links shorter than twice this stay straight.
constexpr double kMinHalfLink = 1e-6;
// Tangents within this dot product of perpendicular count as perpendicular.
constexpr double kPerpendicularDot = 1e-6;
// Crossings within this fraction of a rounded link's ends are its joints.
constexpr double kLinkEndFraction = 1e-6;
// The longest link rounded, in step-overs.
constexpr double kLinkStepFactor = 1.5;

POINT3_t Mid(const POINT3_t& a, const POINT3_t& b) { return MathScale(MathAdd(a, b), 0.5); }

// Inserts the points after the first vertex of the trace, in order, as
// copies of that vertex's record (arc middles flagged).
[[nodiscard]] int32_t InsertAfterFirst(TRACE_t* trace, const std::vector<std::pair<POINT3_t, bool>>& points) {
  RINGNODE_t* after = trace->first;
  // Copying the record carries the other vertex fields of the link over to the new points; point
  // and flags are set anew for each.
  TRACEVERTEX_t record = *TraceNodeVertex(after);
  for (const auto& [point, middle] : points) {
    TraceVertexSetPoint(&record, point);
    record.flags = middle ? TRACEVTX_ARC_INTERIOR : 0;
    ERR_PASS(RingInsertAfter(after, trace, &record));
    // Steps onto the vertex just inserted, so the points end up in the order given.
    after = BsListNext(after);
  }
  return 0;
}

// Collects what a rounded link must not cross, as copies the list owns. A mode that matches none
// of the cases gives an empty list, and then no link is refused.
[[nodiscard]] int32_t ObstaclesOf(int32_t obstacleMode, const TRACENEST_t* region, TraceListPtr* obstacles) {
  const auto addWall = [&](const TRACE_t* wall) -> int32_t {
    if (wall == nullptr) return 0;
    if (obstacleMode == TRACEROUND_OBSTACLE_WALLS) {
      TracePtr copy;
      ERR_PASS(TraceCopy(wall, OwnedOut(copy)));
      ERR_PASS(OwnedTraceListAppend(&copy, obstacles));
      return 0;
    }
    TraceListPtr runs;
    int32_t whole = 0;
    ERR_PASS(TahSplitTraceByFlags(wall, OwnedOut(runs), &whole));
    OwnedTraceListConcat(&runs, obstacles);
    return 0;
  };
  if (obstacleMode == TRACEROUND_OBSTACLE_WALLS || obstacleMode == TRACEROUND_OBSTACLE_WALL_RUNS) {
    ERR_PASS(addWall(region->trace));
    // The islands are the direct children of the region; what is nested deeper is not an obstacle.
    ERR_PASS(TraceListForEach(region->children, [&](TRACENEST_t* island) -> int32_t {
      ERR_PASS(addWall(island->trace));
      return 0;
    }));
  } else if (obstacleMode == TRACEROUND_OBSTACLE_OFFSETS && region->passes != nullptr) {
    TraceListPtr copy;
    const int32_t status = TraceListCopy(region->passes, OwnedOut(copy));
    if (status < 0) ERR_RETURN(ERR_OUT_OF_MEMORY);
    OwnedTraceListConcat(&copy, obstacles);
  }
  return 0;
}

// 1 when the rounded link crosses no obstacle and every test succeeded.
bool ClearOfObstacles(const TRACE_t* rounded, TRACELISTNODE_t* obstacles) {
  bool clear = true;
  (void)TraceListForEach(obstacles, [&](TRACELISTNODE_t* obstacle) {
    if (!clear || obstacle->trace == nullptr) return;
    int32_t crosses = 0;
    // A test that fails counts as a crossing, so doubt leaves the link straight.
    if (TraceCrossesTraceInside(kLinkEndFraction, rounded, obstacle->trace, &crosses) < 0 || crosses != 0) {
      clear = false;
    }
  });
  return clear;
}

}  // namespace

// Replaces a straight link of two vertices by arcs chosen from the end direction of the previous
// trace and the start direction of the next. *rounded gets a new trace, which is a plain copy if
// the link stays straight, and is not written when an input is null or the link has another vertex
// count.
int32_t TraceRoundLinkArc(double maxLength, const TRACE_t* previous, const TRACE_t* next, const TRACE_t* link,
                          TRACE_t** rounded) {
  if (rounded == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (previous == nullptr || next == nullptr || link == nullptr || RingCount(link) != 2) return 0;
  POINT3_t t1{}, t2{}, s{}, f{}, unused{};
  ERR_PASS(TraceGetEnds(1, previous, &unused, &t1));
  ERR_PASS(TraceGetEnds(0, next, &unused, &t2));
  ERR_PASS(TraceGetEnds(0, link, &s, nullptr));
  ERR_PASS(TraceGetEnds(1, link, &f, nullptr));
  t1 = Unit(t1);
  t2 = Unit(t2);
  TracePtr out;
  ERR_PASS(TraceCopy(link, OwnedOut(out)));
  const double length = std::hypot(f.x - s.x, f.y - s.y);
  const POINT3_t m = Mid(s, f);
  // Length is measured in plan view. The lower limit also keeps the divisions by length below away
  // from zero.
  if (length / 2.0 < kMinHalfLink || length > maxLength) {
    *rounded = out.release();
    return 0;
  }
  const double d = MathDot(t1, t2);
  std::vector<std::pair<POINT3_t, bool>> points;
  // Both passes run the same way, so the link becomes an S of two half circles. From (0,0) to
  // (0,4) with both tangents along +x, the points are (1,1), (0,2) and (-1,3), and the height
  // changes evenly along them.
  if (d > 0.0) {
    POINT3_t n{-(f.y - s.y) / length, (f.x - s.x) / length, 0.0};
    // The first half circle must bulge the way the previous pass was going, or the tool would turn
    // back at the joint.
    if (MathDot(n, t1) < 0.0) n = MathScale(n, -1.0);
    const double rho = length / 4.0;
    const POINT3_t q1 = Mid(s, m), q2 = Mid(m, f);
    points.push_back({{q1.x + rho * n.x, q1.y + rho * n.y, (s.z + m.z) / 2.0}, true});
    points.push_back({{m.x, m.y, (s.z + f.z) / 2.0}, false});
    points.push_back({{q2.x - rho * n.x, q2.y - rho * n.y, (m.z + f.z) / 2.0}, true});
  } else if (d >= -kPerpendicularDot) {
    const double h = length / 4.0, full = length / 2.0;
    if (h >= kMinHalfLink) {
      // Three arcs turn the path by a right angle. From (0,0) to (4,0) with t1 along +x and t2
      // along +y, h is 1: the path goes through (1,-1) and (2,-2), then swings round (2,0) with
      // radius 2 to arrive at (4,0) heading along +y.
      const POINT3_t bisector = Unit(MathAdd(t1, t2));
      const POINT3_t k1 = MathSub(s, MathScale(t2, h));
      const POINT3_t p1 = MathAdd(k1, MathScale(bisector, h));
      const POINT3_t p2 = MathAdd(k1, MathScale(t1, h));
      const POINT3_t k2 = MathAdd(p2, MathScale(t1, h));
      const POINT3_t p3 = MathSub(k2, MathScale(bisector, h));
      const POINT3_t p4 = MathSub(k2, MathScale(t2, h));
      const POINT3_t k3 = MathAdd(s, MathScale(t1, full));
      const POINT3_t p5 = MathAdd(k3, MathScale(Unit(MathSub(p4, s)), full));
      points = {{p1, true}, {p2, false}, {p3, true}, {p4, false}, {p5, true}};
    }
  } else {
    // The passes run against each other, so one half circle is enough. From (0,0) to (0,4),
    // leaving along +x, its middle is (2,2).
    const POINT3_t p = MathAdd(m, MathScale(t1, length / 2.0));
    int collinear = 0;
    ERR_PASS(MathPointsCollinear(&s, &p, &f, &collinear));
    // With t1 along the link the three points lie on one line and define no arc, so the link stays
    // straight.
    if (collinear == 0) points.push_back({p, true});
  }
  if (!points.empty()) ERR_PASS(InsertAfterFirst(out.get(), points));
  *rounded = out.release();
  return 0;
}

// Rounds the transition links of the region's pass groups in place, where the arcs stay clear of
// the obstacles. Links up to 1.5 steps long qualify, so a step of 2 allows a length of 3.
int32_t TraceRoundPassLinks(CProgressMonitor* monitor, int32_t obstacleMode, double step, TRACENEST_t* region) {
  if (region == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  TraceListPtr obstacles;
  ERR_PASS(ObstaclesOf(obstacleMode, region, &obstacles));
  const double maxLength = kLinkStepFactor * step;
  return TraceListForEach(region->passGroups, [&](TRACEGROUP_t* group) -> int32_t {
    (void)TraceListForEach(group->traces, [&](TRACELISTNODE_t* node) {
      if (node->tag != CLS_MOTION_CUT_TRANSITION || node->trace == nullptr || RingCount(node->trace) != 2) return;
      TracePtr rounded;
      // The neighbours come from the ring of the group, so a link standing first would take the
      // last trace as its previous one.
      const int32_t status = TraceRoundLinkArc(maxLength, BsListPrev(node)->trace, BsListNext(node)->trace,
                                               node->trace, OwnedOut(rounded));
      // Two vertices mean that no arc was put in. That case and a failure both keep the old link,
      // and the loop goes on.
      if (status < 0 || !rounded || RingCount(rounded.get()) == 2) return;
      // A test that cannot be made keeps the straight link: it is known clear.
      if (!ClearOfObstacles(rounded.get(), obstacles.get())) return;
      // The attribute has to be carried over before the old trace is freed on the next line.
      rounded->attribute = node->trace->attribute;
      RingFree(&node->trace);
      node->trace = rounded.release();
    });
    if (monitor != nullptr && monitor->IsCancelled() != 0) ERR_RETURN(ERR_CANCELLED);
    return 0;
  });
}
