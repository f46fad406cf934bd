/*
 * Builds closed boundaries or chains from a list of curves, orders traces so that each begins near
 * the end of the one before, and adds vertices along lines. For regions each curve is copied,
 * cleaned, split where it crosses itself, joined and closed on its own. The collected pieces are
 * then joined and closed once more, so that different curves can form one boundary. Regions and
 * chains work on copies and hand out a list only on success, while ordering relinks the caller's
 * nodes and densifying edits the caller's traces.
 */
#include "traceregions.h"

#include <cfloat>
#include <cmath>

#include "box.h"
#include "error.h"
#include "mathutil.h"
#include "tolerance.h"
#include "traceclean.h"
#include "traceclosest.h"
#include "tracecross.h"
#include "tracegraph.h"
#include "tracejoin.h"
#include "traceloops.h"
#include "tracemeasure.h"
#include "traceseg.h"
#include "tracetransform.h"

namespace {

// The region tolerance must exceed this before copies are simplified; at or below it they keep
// their vertices.
constexpr double kSimplifyAbove = 1e-6;
constexpr int32_t kJoinRightmost = 0;
// Gaps up to this wide are bridged by chaining and closing.
constexpr double kChainGap = 0.001;

bool HasOption(int32_t options, int32_t option) { return (options & option) != 0; }

// The copy of one curve as the region builder prepares it, before splitting.
int32_t PreparedCopy(int32_t options, double tol, const BOX_t& box, const TRACE_t* trace, TRACE_t** copy) {
  ERR_PASS(TraceCopy(trace, copy));
  TraceRoundCoordinates(*copy);
  // The box spans the whole input list, so every curve lands on one height: with curves at z 0 and
  // z 5, all move to 5.
  if (!HasOption(options, TRACEREGION_KEEP_Z) && box.maxZ - box.minZ > EPS_ZERO) TraceSetAllZ(box.maxZ, *copy);
  int32_t result = 0;
  if (!HasOption(options, TRACEREGION_KEEP_ZERO_SEGMENTS)) result = TraceRemoveZeroSegments(copy);
  // Removing zero segments can leave no trace at all, hence the null test before simplifying.
  if (result >= 0 && *copy != nullptr && tol > kSimplifyAbove) result = TraceSimplify(tol, nullptr, nullptr, *copy);
  if (result < 0) {
    RingFree(copy);
    ERR_PASS(result);
  }
  return 0;
}

// The pieces of one curve: its loops when it crosses itself, else itself.
int32_t CurvePieces(int32_t options, double chord, TRACE_t** copy, TRACELISTNODE_t** pieces) {
  // Stays 0 under TRACEREGION_NO_SPLIT, so a crossing curve then passes on as a single piece.
  int32_t crosses = 0;
  if (!HasOption(options, TRACEREGION_NO_SPLIT)) ERR_PASS(TraceSelfIntersects(*copy, &crosses));
  if (crosses == 0) {
    // From here the list owns the trace. The caller's pointer is cleared so that its cleanup does
    // not free the trace a second time; if the append fails, the caller still holds it and frees
    // it.
    ERR_PASS(TraceListAppendTrace(*copy, pieces));
    *copy = nullptr;
    return 0;
  }
  if (TraceSplitLoops(chord, copy, pieces) < 0) ERR_RETURN(TRACEREGION_ERR_SPLIT);
  // With loops made the curve itself stays here.
  RingFree(copy);
  return 0;
}

// Closes the boundaries within the chord tolerance, in order; at the first
// that stays open every boundary is chained across gaps of kChainGap.
int32_t CloseOrChain(double chord, TRACELISTNODE_t** boundaries, bool* chained) {
  *chained = false;
  TRACELISTNODE_t* node = *boundaries;
  if (node == nullptr) return 0;
  do {
    if (TraceIsClosedXY(node->trace) == 0) {
      ERR_PASS(TraceCloseGap(chord, node->trace));
      // A successful TraceCloseGap does not mean the trace is closed, as a gap wider than the
      // chord may remain, so closedness is tested again.
      if (TraceIsClosedXY(node->trace) == 0) {
        *chained = true;
        // Chaining works on the whole list and may change its head and nodes, so the walk ends
        // here instead of going on from node. The chained flag tells the caller that closedness is
        // no longer established.
        ERR_PASS(TraceListChainOpenTol(kChainGap, boundaries));
        return 0;
      }
    }
    node = BsListNext(node);
  } while (node != *boundaries);
  return 0;
}

// Boundaries of one curve, appended to *result.
int32_t AddCurve(int32_t options, double tol, double chord, const BOX_t& box, const TRACE_t* trace,
                 TRACELISTNODE_t** result) {
  TRACE_t* copy = nullptr;
  ERR_PASS(PreparedCopy(options, tol, box, trace, &copy));
  // A curve that cleaning reduced to nothing adds no boundary and is not an error.
  if (copy == nullptr) return 0;
  TRACELISTNODE_t* pieces = nullptr;
  int32_t status = CurvePieces(options, chord, &copy, &pieces);
  if (status >= 0) status = TraceGraphJoinTraces(EPS_LENGTH_POINT, kJoinRightmost, &pieces);
  // The flag is not used here: a curve still open at this point may yet close with the ends of
  // other curves in MakeRegions.
  bool chained = false;
  if (status >= 0) status = CloseOrChain(chord, &pieces, &chained);
  if (status < 0) {
    RingFree(&copy);
    TraceListFree(&pieces);
    ERR_PASS(status);
  }
  BsListConcat(pieces, result);
  return 0;
}

int32_t MakeRegions(int32_t options, double tol, TRACELISTNODE_t* list, TRACELISTNODE_t** result) {
  double chord = 0.0;
  ERR_PASS(MathGetTolerance(TOL_CHORD, &chord));
  BOX_t box{};
  ERR_PASS(TraceListGetBox(list, &box));
  ERR_PASS(TraceListForEach(list, [&](TRACELISTNODE_t* node) -> int32_t {
    if (node->trace != nullptr) ERR_PASS(AddCurve(options, tol, chord, box, node->trace, result));
    return 0;
  }));
  // This second join sees the pieces of all curves together, whereas AddCurve joined only those of
  // one curve.
  ERR_PASS(TraceGraphJoinTraces(EPS_LENGTH_POINT, kJoinRightmost, result));
  bool chained = false;
  ERR_PASS(CloseOrChain(chord, result, &chained));
  // Without chaining, the walk found every boundary closed in XY, so nothing is left to check.
  if (!chained) return 0;
  return TraceListForEach(*result, [&](TRACELISTNODE_t* node) -> int32_t {
    ERR_PASS(TraceCloseGap(kChainGap, node->trace));
    // One boundary still open fails the whole call, unless TRACEREGION_CLOSE_LENIENT lets it stay
    // open in the result.
    if (!HasOption(options, TRACEREGION_CLOSE_LENIENT) && TraceIsClosedXY(node->trace) == 0) {
      ERR_RETURN(ERR_TRACE_OPEN);
    }
    return 0;
  });
}

// Puts the nodes already ordered in front of those not yet taken.
void Relink(TRACELISTNODE_t* ordered, TRACELISTNODE_t** list) {
  BsListConcat(*list, &ordered);
  *list = ordered;
}

// The remaining node whose trace starts nearest to point; the first node
// when no distance compares.
int32_t NearestStart(const POINT3_t& point, TRACELISTNODE_t* list, TRACELISTNODE_t** nearest) {
  *nearest = nullptr;
  double best = DBL_MAX;
  ERR_PASS(TraceListForEach(list, [&](TRACELISTNODE_t* node) -> int32_t {
    POINT3_t start{};
    ERR_PASS(TraceGetEnds(0, node->trace, &start, nullptr));
    const double distance = MathDistance(point, start);
    // A later node must be nearer by more than EPS_ZERO, so among equal distances the earlier one
    // in the list wins.
    if (distance < best - EPS_ZERO) {
      *nearest = node;
      best = distance;
    }
    return 0;
  }));
  if (*nearest == nullptr) *nearest = list;
  return 0;
}

// Spacing is measured in XY and z follows by the same fraction, so a vertical line gets no
// vertices. The last piece takes the remainder: length 10 with step 4 adds vertices at 4 and 8,
// leaving 2.
int32_t DensifyLine(double step, const TRACESEG_t& seg, TRACE_t* trace) {
  const POINT3_t p0 = TraceVertexPoint(seg.vtx0), p1 = TraceVertexPoint(seg.vtx1);
  const double dx = p1.x - p0.x, dy = p1.y - p0.y;
  const double length = std::sqrt(dx * dx + dy * dy);
  if (!(length > step)) return 0;
  RINGNODE_t* after = seg.startNode;
  // The strict comparison keeps the end vertex from being doubled: length 8 with step 4 adds only
  // the one at 4.
  for (int32_t k = 1; k * step < length; ++k) {
    const double fraction = k * step / length;
    TRACEVERTEX_t vertex{};
    vertex.x = p0.x + fraction * dx;
    vertex.y = p0.y + fraction * dy;
    vertex.z = p0.z + fraction * (p1.z - p0.z);
    ERR_PASS(RingInsertAfter(after, trace, &vertex));
    // Moves on to the vertex just inserted, so the next one goes behind it and the order along the
    // line holds.
    after = BsListNext(after);
  }
  return 0;
}

}  // namespace

int32_t TraceListMakeRegions(int32_t options, double tol, TRACELISTNODE_t* list, TRACELISTNODE_t** out) {
  if (list == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACELISTNODE_t* result = nullptr;
  const int32_t status = MakeRegions(options, tol, list, &result);
  if (status < 0) {
    TraceListFree(&result);
    ERR_PASS(status);
  }
  *out = result;
  return 0;
}

int32_t TraceListMakeChains(double tol, TRACELISTNODE_t* list, TRACELISTNODE_t** out) {
  if (list == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACELISTNODE_t* copies = nullptr;
  int32_t status = TraceListCopy(list, &copies);
  if (status >= 0) {
    status = TraceListForEach(copies, [&](TRACELISTNODE_t* node) -> int32_t {
      if (node->trace == nullptr) return 0;
      TraceRoundCoordinates(node->trace);
      // Any tolerance other than 0 simplifies here; the kSimplifyAbove threshold applies to
      // regions only.
      if (tol != 0.0) ERR_PASS(TraceSimplify(tol, nullptr, nullptr, node->trace));
      return 0;
    });
  }
  if (status >= 0) status = TraceListChainOpenTol(kChainGap, &copies);
  if (status < 0) {
    TraceListFree(&copies);
    ERR_PASS(status);
  }
  *out = copies;
  return 0;
}

// Greedy ordering: from the end of the trace just taken, the nearest remaining start comes next.
// Traces are never reversed, and without fromLeftmost the list's head stays first.
int32_t TraceListOrderNearest(int32_t fromLeftmost, TRACELISTNODE_t** list) {
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (*list == nullptr) return 0;
  TRACELISTNODE_t* taken = *list;
  if (fromLeftmost != 0) {
    POINT3_t end{};
    // With no usable leftmost trace the list keeps its order and the call still succeeds.
    if (TraceListFindLeftmost(*list, &taken, &end) < 0) return 0;
    TraceOrderReferencePoint = end;
  }
  TRACELISTNODE_t* ordered = nullptr;
  for (;;) {
    // The node must leave the old list before it joins the new one, as its links serve one list at
    // a time.
    BsListRemove(taken, list);
    BsListAppend(taken, &ordered);
    if (*list == nullptr) break;
    POINT3_t end{};
    int32_t status = TraceGetEnds(1, taken->trace, &end, nullptr);
    if (status >= 0) status = NearestStart(end, *list, &taken);
    if (status < 0) {
      // Joins both parts again so that the caller keeps every node, though the order may already
      // have changed.
      Relink(ordered, list);
      ERR_PASS(status);
    }
  }
  *list = ordered;
  return 0;
}

int32_t TraceListFindLeftmost(TRACELISTNODE_t* list, TRACELISTNODE_t** node, POINT3_t* point) {
  if (node == nullptr || point == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACELISTNODE_t* best = nullptr;
  double bestMinX = 0.0;
  TraceListForEach(list, [&](TRACELISTNODE_t* candidate) {
    if (candidate->trace == nullptr) return;
    BOX_t box{};
    TraceGetBox(candidate->trace, &box);
    // Skips traces without a valid extent; written as a negation, the test also rejects NaN.
    if (!(box.minX <= box.maxX)) return;
    // The strict comparison lets the earlier trace win when two share the same minimum x.
    if (best == nullptr || box.minX < bestMinX) {
      best = candidate;
      bestMinX = box.minX;
    }
  });
  if (best == nullptr) ERR_RETURN(ERR_FAILED);
  ERR_PASS(TraceGetEnds(1, best->trace, point, nullptr));
  *node = best;
  return 0;
}

int32_t TraceDensify(double step, TRACE_t* trace) {
  if (trace == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  // A step of 0 or less would never reach the end of a line.
  if (!(step > 0.0)) ERR_RETURN(ERR_BAD_ARGUMENT);
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t seg{};
  // Vertices go in before the cursor's node, so the walk goes on unchanged.
  while (TraceNextSegment(trace, &cursor, &seg)) {
    // Arc segments are left as they are; only lines receive vertices.
    if (seg.kind == TRACESEG_LINE) ERR_PASS(DensifyLine(step, seg, trace));
  }
  return 0;
}

int32_t TraceListDensify(double step, TRACELISTNODE_t* list) {
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(TraceListForEach(list, [&](TRACELISTNODE_t* node) -> int32_t {
    // A node without a trace makes the call fail with ERR_NULL_OBJECT.
    ERR_PASS(TraceDensify(step, node->trace));
    return 0;
  }));
  return 0;
}
