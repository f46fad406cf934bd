#include "traceround.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "error.h"
#include "mathutil.h"
#include "ownedtracelist.h"
#include "traceclean.h"
#include "tracecross.h"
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
    ArrayClear(given);
    *array = given;
    return 0;
  }
  ARRAY_t* made = nullptr;
  ERR_PASS(ArrayCreate(sizeof(TRACECROSS_t), kCrossingsGrowBy, kCrossingsGrowBy, &made));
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
    OwnedTraceListConcat(&made, out);
    return 0;
  });
}

// Each trace of the list cut at the crossings (whole when it has none).
[[nodiscard]] int32_t SplitEach(const ARRAY_t* crossings, TRACELISTNODE_t* list, TraceListPtr* pieces) {
  return TraceListForEach(list, [&](TRACELISTNODE_t* node) -> int32_t {
    ERR_PASS(TraceSplitAtCrossings(crossings, node->trace, OwnedOut(*pieces)));
    return 0;
  });
}

// Keeps the pieces that no loop of reference comes nearer than r - tol to.
[[nodiscard]] int32_t KeepClear(double r, double tol, TRACELISTNODE_t* reference, TraceListPtr* pieces) {
  return OwnedTraceListFilter(pieces, [&](TRACELISTNODE_t* piece, int32_t* keep) -> int32_t {
    return TraceListForEach(reference, [&](TRACELISTNODE_t* loop) -> int32_t {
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
    if (*within == 0 || status < 0) return;
    const POINT3_t point = TraceVertexPoint(&vertex);
    int32_t location = 0;
    status = TracePointInside(&point, source, &location);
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
  if (TraceListCount(inner.get()) == 1) {
    *result = std::move(inner);
  } else {
    result->reset();
  }
  return 0;
}

}  // namespace

int32_t TraceRoundOpenTrace(double tolerance, double r, const TRACE_t* loop, ARRAY_t* crossings,
                            TRACELISTNODE_t** out) {
  if (loop == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TraceListPtr inner;
  ERR_PASS(TraceOffsetTrace(TRACEOFFSET_LEFT, r, tolerance, nullptr, loop, OwnedOut(inner), nullptr));
  if (!inner) return 0;
  TraceListPtr grown;
  ERR_PASS(OffsetEach(TRACEOFFSET_RIGHT, r, tolerance, inner.get(), &grown));
  ArrayPtr localArray;
  ARRAY_t* array = nullptr;
  ERR_PASS(WorkArray(crossings, &localArray, &array));
  if (grown) ERR_PASS(TraceListCollectCrossings(grown.get(), array));
  TraceListPtr result;
  if (ArrayGetCount(array) == 0) {
    result = std::move(grown);
  } else {
    ERR_PASS(SplitEach(array, grown.get(), &result));
    ERR_PASS(KeepClear(r, 3.0 * tolerance, inner.get(), &result));
    if (result) ERR_PASS(TraceGraphJoinTraces(kJoinTol, 1, OwnedOut(result)));
  }
  if (result) (void)TraceListRemoveSmall(tolerance, MinArea(tolerance), OwnedOut(result));
  OwnedTraceListHandOver(&result, out);
  return 0;
}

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
        if (MathDistance(point, POINT3_t{hit.x, hit.y, hit.z}) <= kEndOnCrossingTol) return records[i].hitB.trace;
      }
      return nullptr;
    };
    // A piece running from a grown loop back to the same one lies along it.
    ERR_PASS(OwnedTraceListFilter(&pieces, [&](TRACELISTNODE_t* piece, int32_t* keep) -> int32_t {
      POINT3_t start{}, end{};
      ERR_PASS(TraceGetEnds(0, piece->trace, &start, nullptr));
      ERR_PASS(TraceGetEnds(1, piece->trace, &end, nullptr));
      const TRACE_t* atStart = loopAt(start);
      *keep = (atStart == nullptr || atStart != loopAt(end)) ? 1 : 0;
      return 0;
    }));
    ERR_PASS(SplitEach(array, grown.get(), &pieces));
    if (pieces) ERR_PASS(TraceGraphJoinTraces(kJoinTol, 0, OwnedOut(pieces)));
    if (pieces) (void)TraceListRemoveSmall(tolerance, MinArea(tolerance), OwnedOut(pieces));
    if (pieces) (void)TraceListRemoveOpen(OwnedOut(pieces));
    if (TraceListCount(pieces.get()) == 1) {
      ERR_PASS(InwardSingle(2.0 * tolerance, tolerance, pieces->trace, &result));
      if (!result) result = std::move(pieces);
    }
  }
  TraceListFree(list);
  OwnedTraceListHandOver(&result, list);
  return 0;
}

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
  ERR_PASS(KeepClear(r, 2.0 * tolerance, *list, &pieces));
  const int32_t count = TraceListCount(pieces.get());
  if (count >= 2) {
    ERR_PASS(TraceRoundMergeWithSource(tolerance, loop, array, list));
    return 0;
  }
  TraceListPtr result;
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

int32_t TraceRoundTraceList(double tolerance, double r, ARRAY_t* crossings, TRACELISTNODE_t** list) {
  if (list == nullptr || *list == nullptr || r < ChordTolerance()) return 0;
  return TraceListForEach(*list, [&](TRACELISTNODE_t* node) -> int32_t {
    TraceListPtr rounded;
    ERR_PASS(TraceRoundOpenTrace(tolerance, r, node->trace, crossings, OwnedOut(rounded)));
    if (TraceListCount(rounded.get()) > 1) {
      ERR_PASS(TraceRoundBridgePieces(tolerance, r, node->trace, crossings, OwnedOut(rounded)));
    }
    if (TraceListCount(rounded.get()) == 1) {
      RingFree(&node->trace);
      node->trace = rounded->trace;
      rounded->trace = nullptr;
    }
    return 0;
  });
}

int32_t TraceRoundCloseTraceList(double tolerance, double r, void* unused, TRACELISTNODE_t* list) {
  (void)TraceListForEach(list, [&](TRACELISTNODE_t* node) {
    TraceListPtr outer;
    const int32_t status =
        TraceOffsetTrace(TRACEOFFSET_RIGHT, r, tolerance, nullptr, node->trace, OwnedOut(outer), nullptr);
    if (status < 0 || TraceListCount(outer.get()) != 1) return;
    TraceListPtr inner;
    if (InwardSingle(r, tolerance, outer->trace, &inner) < 0 || !inner) return;
    RingFree(&node->trace);
    node->trace = inner->trace;
    inner->trace = nullptr;
  });
  return 0;
}
