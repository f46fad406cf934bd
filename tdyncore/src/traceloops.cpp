/*
 * Cuts traces where they cross themselves or a region's boundary and decides which of the
 * resulting pieces survive. For self-crossings, the pieces are cut, joined again into chains, and
 * then either the longest chain replaces the trace or the chains that are big enough become loops.
 * For a region, the crossings with the nest and its islands are collected and given heights, the
 * trace is cut there, and each piece is kept or dropped by where its middle lies. Pieces travel in
 * circular lists whose nodes own their traces, so a failing step frees its working lists before it
 * passes the code on.
 */
#include "traceloops.h"

#include <cstring>

#include "alloc.h"
#include "error.h"
#include "mathutil.h"
#include "tolerance.h"
#include "tracealong.h"
#include "tracecross.h"
#include "tracecut.h"
#include "tracegraph.h"
#include "tracejoin.h"
#include "tracemeasure.h"

namespace {

constexpr int32_t kCrossingsBlock = 10;
constexpr int32_t kJoinLeftmost = 1;
constexpr double kPlanarTolerance = 1e-14;

bool HasVertices(const TRACE_t* trace) { return trace != nullptr && trace->first != nullptr; }

// The pieces of the trace between its self-crossings, null when it has none.
int32_t SplitAtSelfCrossings(TRACE_t* trace, TRACELISTNODE_t** pieces) {
  *pieces = nullptr;
  // A trace without vertices counts as one without crossings: the code is 0 and *pieces stays
  // null.
  if (!HasVertices(trace)) return 0;
  ARRAY_t* crossings = nullptr;
  ERR_PASS(ArrayCreate(sizeof(TRACECROSS_t), kCrossingsBlock, kCrossingsBlock, &crossings));
  int32_t result = TraceCollectSelfCrossings(trace, crossings);
  if (result >= 0 && crossings->count > 0) result = TraceSplitAtCrossings(crossings, trace, pieces);
  // Freed before the result is examined, so the success and failure paths share this one release.
  ArrayFree(crossings);
  if (result < 0) {
    TraceListFree(pieces);
    ERR_PASS(result);
  }
  return 0;
}

// The pieces joined into chains, null when the trace does not cross itself.
int32_t JoinedChains(TRACE_t* trace, TRACELISTNODE_t** chains) {
  ERR_PASS(SplitAtSelfCrossings(trace, chains));
  const int32_t result = TraceGraphJoinTraces(EPS_LENGTH_POINT, kJoinLeftmost, chains);
  if (result < 0) {
    TraceListFree(chains);
    ERR_PASS(result);
  }
  return 0;
}

// Finds the node with the greatest length; the node stays in the list, which still owns it. The
// strict comparison lets the first of equally long chains win, and an empty list leaves *longest
// null.
int32_t LongestChain(TRACELISTNODE_t* chains, TRACELISTNODE_t** longest) {
  *longest = nullptr;
  double best = -1.0;
  return TraceListForEach(chains, [&](TRACELISTNODE_t* node) -> int32_t {
    double length = 0.0;
    ERR_PASS(TraceLength(node->trace, &length));
    if (*longest == nullptr || length > best) {
      *longest = node;
      best = length;
    }
    return 0;
  });
}

// Whether a chain is kept as a loop of TraceSplitLoops; an open chain is
// closed on the way.
int32_t KeepsAsLoop(double size, TRACE_t* chain, bool* keep) {
  *keep = false;
  double length = 0.0;
  ERR_PASS(TraceLength(chain, &length));
  // The cheap length test comes first and spares short chains the gap closing and the area.
  if (length < size) return 0;
  if (TraceIsClosedXY(chain) == 0) {
    ERR_PASS(TraceCloseGap(EPS_LENGTH_POINT, chain));
    // A gap that could not be closed within EPS_LENGTH_POINT means the chain is no loop; it is
    // dropped without an error.
    if (TraceIsClosedXY(chain) == 0) return 0;
    // Closing the gap changes the chain and may make it cross itself, so only chains closed here
    // are tested again.
    int32_t crosses = 0;
    ERR_PASS(TraceSelfIntersects(chain, &crosses));
    if (crosses != 0) return 0;
  }
  // The area is compared with the square of size: with size 2, a loop of area 3 is dropped and one
  // of area 4 is kept.
  double area = 0.0;
  ERR_PASS(TraceArea(chain, &area));
  *keep = area >= size * size;
  return 0;
}

// Moves the kept chains from *chains to *loops, freeing the others; on a
// failure every chain is freed.
int32_t KeepLoops(double size, TRACELISTNODE_t** chains, TRACELISTNODE_t** loops) {
  while (*chains != nullptr) {
    TRACELISTNODE_t* node = nullptr;
    BsListPopFirst(chains, &node);
    bool keep = false;
    const int32_t result = KeepsAsLoop(size, node->trace, &keep);
    // keep is set only as the last step of KeepsAsLoop, so on a failure it is still false and the
    // node is freed here before the rest of the list.
    if (keep) {
      BsListAppend(node, loops);
    } else {
      TraceListFree(&node);
    }
    if (result < 0) {
      TraceListFree(chains);
      ERR_PASS(result);
    }
  }
  return 0;
}

// The heights of the cut positions come from the trace itself, not from the
// boundary it crosses.
void SetHitHeights(const TRACE_t* trace, bool flat, ARRAY_t* crossings) {
  POINT3_t start{};
  (void)TraceGetEnds(0, trace, &start, nullptr);  // a trace without vertices keeps the origin, as before
  auto* records = static_cast<TRACECROSS_t*>(crossings->data);
  for (int32_t i = 0; i < crossings->count; ++i) {
    TRACECROSS_t& record = records[i];
    double z = start.z;
    if (!flat) {
      const double z0 = TraceNodeVertex(record.hitA.node)->z;
      const double z1 = TraceNodeVertex(BsListNext(record.hitA.node))->z;
      // Linear along the segment that was hit: from z0 = 2 to z1 = 6 with t = 0.25 the height is
      // 3.
      z = z0 + record.hitA.t * (z1 - z0);
    }
    // Both sides of the record get the same height, so the boundary's own z does not reach the
    // cut.
    record.hitA.z = z;
    record.hitB.z = z;
  }
}

// Chooses the height rule for the crossings, or clears them when the trace
// is too short a line to be cut.
int32_t PrepareHits(const TRACE_t* trace, ARRAY_t* crossings) {
  int32_t planar = 0;
  POINT3_t normal{};
  const int32_t status = TraceIsPlanar(kPlanarTolerance, trace, &planar, &normal);
  // A straight trace fixes no single plane, so this code is handled as a case of its own and not
  // as a failure; whether the line is level is then judged from its two ends.
  if (status == ERR_COLLINEAR) {
    double length = 0.0;
    ERR_PASS(TraceLength(trace, &length));
    if (length < EPS_LENGTH_SHORTEST) {
      // The emptied array is the signal to ClipToNest to treat the trace as uncut.
      ArrayClear(crossings);
      return 0;
    }
    POINT3_t start{}, end{};
    ERR_PASS(TraceGetEnds(0, trace, &start, nullptr));
    ERR_PASS(TraceGetEnds(1, trace, &end, nullptr));
    SetHitHeights(trace, MathEqualTol(start.z, end.z, EPS_LENGTH_POINT) != 0, crossings);
    return 0;
  }
  ERR_PASS(status);
  SetHitHeights(trace, planar != 0, crossings);
  return 0;
}

// Judges a whole piece by one point. That is enough because the piece has already been cut at the
// region's crossings, or has none to be cut at.
int32_t LocateMiddle(const TRACE_t* trace, const TRACENEST_t* nest, const TRACENEST_t* islands, int32_t* where) {
  POINT3_t middle{};
  ERR_PASS(TraceGetMidSegmentPoint(trace, &middle));
  *where = 0;
  ERR_PASS(TraceNestLocatePointInRegion(&middle, nest, islands, where));
  return 0;
}

// A copy of the node with its data and a copy of its trace, self-linked.
int32_t CopyNode(const TRACELISTNODE_t* node, TRACELISTNODE_t** copy) {
  auto* made = static_cast<TRACELISTNODE_t*>(AllocBytes(sizeof(TRACELISTNODE_t)));
  if (made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  std::memcpy(static_cast<void*>(made), node, sizeof(TRACELISTNODE_t));
  // The byte copy brought along the source's links and trace pointer. The links are turned on the
  // node itself to make a list of one, and the trace is cleared so that the copy never shares the
  // source's.
  made->next = made;
  made->prev = made;
  made->trace = nullptr;
  const int32_t result = TraceCopy(node->trace, &made->trace);
  if (result < 0) {
    AllocFree(made);
    ERR_PASS(result);
  }
  *copy = made;
  return 0;
}

// Keeps the pieces whose middle lies in the region; on a failure all are freed.
int32_t KeepPiecesInRegion(const TRACENEST_t* nest, const TRACENEST_t* islands, TRACELISTNODE_t** pieces,
                           TRACELISTNODE_t** kept) {
  while (*pieces != nullptr) {
    TRACELISTNODE_t* piece = nullptr;
    BsListPopFirst(pieces, &piece);
    int32_t where = 0;
    const int32_t result = LocateMiddle(piece->trace, nest, islands, &where);
    if (result >= 0 && where != 0) {
      BsListAppend(piece, kept);
      continue;
    }
    TraceListFree(&piece);
    if (result < 0) {
      TraceListFree(pieces);
      // The pieces kept so far go too, so kept must hold nothing the caller still needs;
      // TraceClipToNest passes a fresh list for this reason.
      TraceListFree(kept);
      ERR_PASS(result);
    }
  }
  return 0;
}

// Leaves in *clipped the parts of the node's trace that lie in the region, or null when none do.
// The node itself is only read.
int32_t ClipToNest(const TRACELISTNODE_t* node, const TRACENEST_t* nest, const TRACENEST_t* islands, ARRAY_t* crossings,
                   TRACELISTNODE_t** clipped) {
  ERR_PASS(TraceCollectRegionCrossings(node, nest, islands, crossings));
  if (crossings->count > 0) ERR_PASS(PrepareHits(node->trace, crossings));
  // Tested again and not as an else, since PrepareHits may have cleared the crossings. An uncut
  // trace is kept or dropped whole, as a copy of its node.
  if (crossings->count == 0) {
    int32_t where = 0;
    ERR_PASS(LocateMiddle(node->trace, nest, islands, &where));
    if (where != 0) ERR_PASS(CopyNode(node, clipped));
    return 0;
  }
  TRACELISTNODE_t* pieces = nullptr;
  const int32_t result = TraceSplitAtCrossings(crossings, node->trace, &pieces);
  if (result < 0) {
    TraceListFree(&pieces);
    ERR_PASS(result);
  }
  ERR_PASS(KeepPiecesInRegion(nest, islands, &pieces, clipped));
  return 0;
}

}  // namespace

// *list is cleared before the trace is checked, so it is null after a bad trace as well. Null with
// code 0 means there was nothing to cut.
int32_t TraceSplitAtSelfCrossings(TRACE_t* trace, TRACELISTNODE_t** list) {
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *list = nullptr;
  if (trace == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(SplitAtSelfCrossings(trace, list));
  return 0;
}

int32_t TraceSplitAndJoinSelfCrossings(TRACE_t* trace, TRACELISTNODE_t** list) {
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *list = nullptr;
  if (trace == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(JoinedChains(trace, list));
  return 0;
}

// Replaces *trace by its longest chain. On a failure, or when no chains result, *trace still
// points to the caller's trace.
int32_t TraceUntangle(TRACE_t** trace) {
  if (trace == nullptr || *trace == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACELISTNODE_t* chains = nullptr;
  ERR_PASS(JoinedChains(*trace, &chains));
  if (chains == nullptr) return 0;
  TRACELISTNODE_t* longest = nullptr;
  const int32_t result = LongestChain(chains, &longest);
  if (result < 0) {
    TraceListFree(&chains);
    ERR_PASS(result);
  }
  RingFree(trace);
  *trace = longest->trace;
  // Detached first, because the trace now belongs to the caller and freeing the chains would take
  // it along.
  longest->trace = nullptr;
  TraceListFree(&chains);
  return 0;
}

// Untangles the traces in place and keeps the order of the nodes. Each node moves to handled once
// done, which empties *list and ends the loop; nodes without a trace move over as they are.
int32_t TraceListUntangle(TRACELISTNODE_t** list) {
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACELISTNODE_t* handled = nullptr;
  while (*list != nullptr) {
    TRACELISTNODE_t* node = *list;
    int32_t result = 0;
    if (node->trace != nullptr) {
      int32_t crosses = 0;
      result = TraceSelfIntersects(node->trace, &crosses);
      if (result >= 0 && crosses != 0) result = TraceUntangle(&node->trace);
    }
    if (result < 0) {
      // The failing node and those not reached stay behind the handled ones.
      BsListConcat(*list, &handled);
      *list = handled;
      ERR_PASS(result);
    }
    BsListPopFirst(list, &node);
    BsListAppend(node, &handled);
  }
  *list = handled;
  return 0;
}

// Collects the chains that pass KeepsAsLoop. When none does, the trace itself becomes the only
// entry, without any test against size, and *trace turns null because the list now owns it;
// otherwise the caller keeps *trace and must still free it.
int32_t TraceSplitLoops(double size, TRACE_t** trace, TRACELISTNODE_t** loops) {
  if (loops == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  *loops = nullptr;
  if (trace == nullptr || *trace == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  TRACELISTNODE_t* chains = nullptr;
  ERR_PASS(JoinedChains(*trace, &chains));
  const int32_t result = KeepLoops(size, &chains, loops);
  if (result < 0) {
    TraceListFree(loops);
    ERR_PASS(result);
  }
  if (*loops == nullptr) {
    ERR_PASS(TraceListAppendTrace(*trace, loops));
    *trace = nullptr;
  }
  return 0;
}

// Appends the clipped pieces to *result, which may already hold others. They are gathered in a
// local list first, so a failure leaves the caller's earlier entries alone.
int32_t TraceClipToNest(const TRACELISTNODE_t* node, const TRACENEST_t* nest, const TRACENEST_t* islands,
                        ARRAY_t* crossings, TRACELISTNODE_t** result) {
  if (node == nullptr || nest == nullptr || result == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACELISTNODE_t* clipped = nullptr;
  ERR_PASS(ClipToNest(node, nest, islands, crossings, &clipped));
  BsListConcat(clipped, result);
  return 0;
}

int32_t TraceListClipToNest(ARRAY_t* crossings, const TRACENEST_t* nest, TRACELISTNODE_t** list) {
  if (nest == nullptr) return 0;
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Counted before the loop, since the pieces are appended to the same list and must not be
  // clipped again. With A, B, C and A cut in two, the list becomes B, C, A1, A2 and two rounds
  // remain.
  const int32_t count = TraceListCount(*list);
  for (int32_t i = 0; i < count; ++i) {
    TRACELISTNODE_t* node = nullptr;
    BsListPopFirst(list, &node);
    TRACELISTNODE_t* pieces = nullptr;
    const int32_t result = TraceClipToNest(node, nest, nest->children, crossings, &pieces);
    if (result < 0) {
      // The failing node goes back to the front, so the list then holds it, the nodes not yet
      // reached and, last, the pieces already clipped.
      BsListPrepend(node, list);
      ERR_PASS(result);
    }
    TraceListFree(&node);
    BsListConcat(pieces, list);
  }
  return 0;
}
