/*
 * Turns the crossing records of an s-buffer into boundary traces, and lays existing traces onto
 * its tool-tip profiles. SBuffBoundaryTraces runs the whole path: it picks a cell, cuts the box
 * into tiles, and sets up, projects and chains each tile into one list, which is then retagged,
 * joined, closed and simplified. One s-buffer serves the tiles in turn, so a tile's chains must be
 * drawn before the next set-up releases its records. Joining goes by the distance between trace
 * ends, closing also by lattice tags, so the tags must be current by then. SBuffDrapeTrace stands
 * apart and reads rings filled beforehand.
 */
#include "sbuffscan.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>

#include "error.h"
#include "gbuffscan2d.h"
#include "mtoolquery.h"
#include "proj.h"
#include "traceclean.h"
#include "tracemeasure.h"
#include "vec3.h"

namespace {

// Two ends this close (3D) coincide; a loop this small is one already.
constexpr double kCoincide = 1e-6;
// A partner within this much of the best gap counts as a tie.
constexpr double kJoinTie = 1e-6;
// Starting value of the best gap; a gap this large is not taken as a partner, whatever the
// tolerance.
constexpr double kJoinNoPartner = 1e21;
// Counted in cells, both axes added: ends tagged (10, 4) and (12, 5) are 3 apart and may close,
// (12, 6) is 4 apart and may not.
constexpr int64_t kCloseTagDistance = 3;
// A value within this much of its rounded value lies on a lattice line.
constexpr double kOnLine = 1e-6;
// The pipeline's cell: at least this many cells along the longer box side,
// tiles of at most this many cells a side.
constexpr double kMinimumCellsAlongBox = 100.0;
constexpr double kTileCells = 1000.0;
constexpr double kSimplifyFraction = 0.1;

int32_t LatticeLine(double value, int32_t lines, bool* inside) {
  const double rounded = MathRound(value);
  *inside = rounded >= 0.0 && rounded <= lines - 1;
  return *inside ? static_cast<int32_t>(rounded) : 0;
}

// floor(value) as a tag: a value beyond the int range matches no record.
int32_t FloorTag(double value) {
  const double floored = std::floor(value);
  // The negated test also catches NaN; converting such a value to int32_t would be undefined.
  if (!(floored >= INT32_MIN && floored <= INT32_MAX)) return INT32_MIN;
  return static_cast<int32_t>(floored);
}

// The height of a vertex of the re-sampled trace from the records of its
// line; false when it keeps its own.
bool DrapeHeight(const SBUFF_t* sbuff, PTRARRAY_t* records, const POINT3_t& point, double* z) {
  const double f = (point.x - sbuff->box.minX) / sbuff->cellX;
  const double g = (point.y - sbuff->box.minY) / sbuff->cellY;
  const bool onColumn = std::fabs(f - MathRound(f)) <= kOnLine;
  const bool onRow = std::fabs(g - MathRound(g)) <= kOnLine;
  bool inside = false;
  if (onColumn) {
    // A line left of or below the lattice has no ring.
    const int32_t column = LatticeLine(f, sbuff->nx, &inside);
    if (!inside) return false;
    if (onRow) {
      const double row = MathRound(g);
      if (!(row >= INT32_MIN && row <= INT32_MAX)) return false;
      // At a lattice node the first record's height is taken as it stands, with no interpolation
      // along the line.
      if (SBuffLineRecords(1, sbuff->columnRings, sbuff->rowRings, column, static_cast<int32_t>(row), records) == 0) {
        return false;
      }
      *z = TraceNodeVertex(static_cast<const RINGNODE_t*>(records->items[0]))->z;
      return true;
    }
    // Between two rows the floor names the cell edge: g = 4.3 looks up the records of column edge
    // 4.
    if (SBuffLineRecords(1, sbuff->columnRings, sbuff->rowRings, column, FloorTag(g), records) == 0) return false;
  } else if (onRow) {
    const int32_t row = LatticeLine(g, sbuff->ny, &inside);
    if (!inside) return false;
    if (SBuffLineRecords(0, sbuff->columnRings, sbuff->rowRings, FloorTag(f), row, records) == 0) return false;
  } else {
    return false;
  }
  POINT3_t draped{};
  if (SBuffZOnLine(&point, records, &draped) == 0) return false;
  *z = draped.z;
  return true;
}

// Widened to 64 bits before subtracting, so tags at opposite ends of the int range cannot
// overflow.
int64_t TagDistance(const TRACEVERTEX_t& a, const TRACEVERTEX_t& b) {
  return std::llabs(static_cast<int64_t>(a.tagA) - b.tagA) + std::llabs(static_cast<int64_t>(a.tagB) - b.tagB);
}

double TraceLength3D(const TRACE_t* trace) {
  double length = 0.0;
  const TRACEVERTEX_t* previous = nullptr;
  TraceForEachVertex(trace, [&](const TRACEVERTEX_t& vertex) {
    if (previous != nullptr) length += MathDistance(TraceVertexPoint(previous), TraceVertexPoint(&vertex));
    previous = &vertex;
  });
  return length;
}

// Starts at SBUFF_END_A_START_B_END, so a flag with a higher value would be missed.
int32_t HighestBit(int32_t flags) {
  for (int32_t bit = SBUFF_END_A_START_B_END; bit != 0; bit >>= 1) {
    if (flags & bit) return bit;
  }
  return 0;
}

// Joins the partner's trace to the node's by the pair of ends that meet;
// the partner's node is removed from the list and freed.
int32_t JoinPartner(TRACELISTNODE_t* node, TRACELISTNODE_t* partner, int32_t pair, TRACELISTNODE_t** input) {
  TRACE_t* r = node->trace;
  TRACE_t* b = partner->trace;
  int32_t code = 0;
  switch (pair) {
    case SBUFF_END_A_START_B_END:  // b, then r
      code = RingAppendRing(&r, &b);
      break;
    case SBUFF_END_A_START_B_START:  // b reversed, then r
      RingReverse(b);
      code = RingAppendRing(&r, &b);
      break;
    case SBUFF_END_A_END_B_END:  // r, then b reversed
      RingReverse(b);
      code = RingAppendRing(&b, &r);
      break;
    default:  // r, then b
      code = RingAppendRing(&b, &r);
      break;
  }
  if (code < 0) {
    // Undoes the reversal; the list nodes still hold their own traces, so the caller gets them
    // back in their first direction.
    if (pair == SBUFF_END_A_START_B_START || pair == SBUFF_END_A_END_B_END) RingReverse(b);
    ERR_RETURN(code);
  }
  // Either ring may have taken in the other, depending on the case, so the pointer that is still
  // set is the joined trace.
  node->trace = r != nullptr ? r : b;
  // Cleared before the node is freed, since its vertices now belong to the joined trace.
  partner->trace = nullptr;
  (void)BsListRemove(partner, input);
  (void)TraceListFree(&partner);
  return 0;
}

}  // namespace

// Re-samples the trace at its lattice crossings, then replaces heights where DrapeHeight finds a
// profile; other vertices keep their own. A return of 0 with *draped null means the re-sampling
// left nothing.
int32_t SBuffDrapeTrace(const TRACE_t* trace, const SBUFF_t* sbuff, TRACE_t** draped) {
  if (trace == nullptr || sbuff == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (draped == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *draped = nullptr;
  const double cell = 0.5 * (sbuff->cellX + sbuff->cellY);
  TRACE_t* resampled = nullptr;
  ERR_PASS(GBuffTraceGridCrossings(sbuff->tolerance, trace, sbuff->box.minX, sbuff->box.minY, sbuff->box.maxX,
                                   sbuff->box.maxY, cell, sbuff->nx, sbuff->ny, &resampled));
  TracePtr result(resampled);
  if (result == nullptr) return 0;
  PTRARRAY_t* made = nullptr;
  ERR_PASS(PtrArrayCreate(4, 10, &made));
  PtrArrayPtr records(made);
  // DrapeHeight divides by both cell sizes; the negated form rejects NaN too.
  if (!(sbuff->cellX > 0.0 && sbuff->cellY > 0.0)) ERR_RETURN(ERR_BAD_ARGUMENT);
  TraceForEachVertex(result.get(), [&](TRACEVERTEX_t& vertex) {
    double z = 0.0;
    if (DrapeHeight(sbuff, records.get(), TraceVertexPoint(&vertex), &z)) vertex.z = z;
  });
  *draped = result.release();
  return 0;
}

// Measures in plan only. A flag is added at each improvement, so several may be set: distances 5,
// 3, 4, 1 in table order set the first, second and fourth, with gap 1. Flags stay 0 when either
// trace is empty.
void SBuffTraceEndGap(const TRACE_t* a, const TRACE_t* b, double* gap, int32_t* flags) {
  if (gap != nullptr) *gap = DBL_MAX;
  if (flags != nullptr) *flags = 0;
  if (gap == nullptr || flags == nullptr || RingIsEmpty(a) || RingIsEmpty(b)) return;
  const POINT3_t aStart = TraceVertexPoint(TraceNodeVertex(a->first));
  const POINT3_t aEnd = TraceVertexPoint(TraceNodeVertex(BsListPrev(a->first)));
  const POINT3_t bStart = TraceVertexPoint(TraceNodeVertex(b->first));
  const POINT3_t bEnd = TraceVertexPoint(TraceNodeVertex(BsListPrev(b->first)));
  // The last flag set belongs to the smallest gap, and HighestBit finds it only if the flag values
  // rise in this order.
  const struct {
    POINT3_t p, q;
    int32_t flag;
  } pairs[4] = {{aEnd, bStart, SBUFF_END_A_END_B_START},
                {aEnd, bEnd, SBUFF_END_A_END_B_END},
                {aStart, bStart, SBUFF_END_A_START_B_START},
                {aStart, bEnd, SBUFF_END_A_START_B_END}};
  for (const auto& pair : pairs) {
    const double d = Vec3DistanceXY(pair.p, pair.q);
    if (d < *gap) {
      *gap = d;
      *flags |= pair.flag;
    }
  }
}

int32_t SBuffTraceIsLoop(double tol, const TRACE_t* trace) {
  // Not counted whole: the level slicing asks this of long chains whose
  // nodes have left the cache, one miss a node (tahslice_bench).
  if (RingCountUpTo(trace, 3) <= 2) return 0;
  const POINT3_t start = TraceVertexPoint(TraceNodeVertex(trace->first));
  const POINT3_t end = TraceVertexPoint(TraceNodeVertex(BsListPrev(trace->first)));
  if (Vec3DistanceXY(start, end) > tol) return 0;
  // Without the length test a speck shorter than tol would pass as a loop, its ends being close
  // anyway.
  return TraceLength3D(trace) > tol ? 1 : 0;
}

// Greedy joining: the head of the input takes in its nearest open partner and stays at the head to
// search again, until it closes or finds none and moves to the result. Each pass takes one node
// out of the input, so the loop ends.
int32_t SBuffJoinOpenTraces(double tol, TRACELISTNODE_t** list) {
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACELISTNODE_t* input = *list;
  TRACELISTNODE_t* result = nullptr;
  // On a failure every trace goes back to the caller, joined ones included.
  const auto handBack = [&]() {
    BsListConcat(input, &result);
    *list = result;
  };
  while (input != nullptr) {
    TRACELISTNODE_t* node = input;
    TRACE_t* r = node->trace;
    // Tested with kCoincide rather than tol, so a trace whose ends are merely near each other can
    // still take a partner.
    if (SBuffTraceIsLoop(kCoincide, r)) {
      (void)BsListRemove(node, &input);
      BsListAppend(node, &result);
      continue;
    }
    TRACELISTNODE_t* best = nullptr;
    double bestGap = kJoinNoPartner;
    int32_t bestFlags = 0;
    for (TRACELISTNODE_t* other = BsListNext(node); other != node; other = BsListNext(other)) {
      if (SBuffTraceIsLoop(kCoincide, other->trace)) continue;
      double gap = 0.0;
      int32_t flags = 0;
      SBuffTraceEndGap(r, other->trace, &gap, &flags);
      // The added tie margin lets a slightly farther partner through to the vertex count below:
      // after a best gap of 0.5, one of 0.5000004 wins if its trace has fewer vertices.
      if (flags == 0 || gap > tol || !(gap < bestGap + kJoinTie)) continue;
      const bool nearer = gap < bestGap;
      const bool tieWithFewer =
          std::fabs(gap - bestGap) <= kJoinTie && best != nullptr && RingCount(other->trace) < RingCount(best->trace);
      if (nearer || tieWithFewer) {
        best = other;
        bestGap = gap;
        bestFlags = flags;
      }
    }
    if (best == nullptr) {
      (void)BsListRemove(node, &input);
      BsListAppend(node, &result);
      continue;
    }
    const int32_t pair = HighestBit(bestFlags);
    const int32_t code = JoinPartner(node, best, pair, &input);
    if (code < 0) {
      handBack();
      ERR_RETURN(code);
    }
    // After a join at the start the trace just stays in the input; if it ends up as a loop, a
    // later pass closes it.
    const bool atEnd = pair == SBUFF_END_A_END_B_START || pair == SBUFF_END_A_END_B_END;
    if (atEnd && SBuffTraceIsLoop(tol, node->trace)) {
      // The code is checked only once the node is in the result, so that handBack returns this
      // trace as well.
      const int32_t closed = TraceClose(node->trace);
      (void)BsListRemove(node, &input);
      BsListAppend(node, &result);
      if (closed < 0) {
        handBack();
        ERR_RETURN(closed);
      }
    }
  }
  const int32_t code = TraceListForEach(result, [tol](TRACELISTNODE_t* node) {
    if (SBuffTraceIsLoop(tol, node->trace)) ERR_PASS(TraceClose(node->trace));
    return 0;
  });
  *list = result;
  // Passed on only after *list is set, so the caller still holds the traces when a close fails.
  ERR_PASS(code);
  return 0;
}

// Closes a trace by appending a copy of its first vertex, provided it has over two vertices and
// its ends are apart but within kCloseTagDistance cells.
int32_t SBuffCloseTraces(TRACELISTNODE_t* list) {
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const int32_t code = TraceListForEach(list, [](TRACELISTNODE_t* node) {
    TRACE_t* trace = node->trace;
    POINT3_t start{}, end{}, tangent{};
    ERR_PASS(TraceGetEnds(0, trace, &start, &tangent));
    ERR_PASS(TraceGetEnds(1, trace, &end, nullptr));
    if (MathDistance(start, end) <= EPS_ZERO || RingCount(trace) <= 2) return 0;
    const TRACEVERTEX_t first = *TraceNodeVertex(trace->first);
    if (TagDistance(first, *TraceNodeVertex(BsListPrev(trace->first))) > kCloseTagDistance) return 0;
    const double gap = MathDistance(start, end);
    // With start (0, 0) and tangent (1, 0), an end at (-1, 0) gives -1 and the trace is closed; an
    // end at (2, 0) gives 1 and it stays open. The gap exceeds EPS_ZERO here, so the division
    // holds.
    const bool pointsAway = MathDot(tangent, MathScale(MathSub(end, start), 1.0 / gap)) < 0.0;
    if (gap <= kCoincide || pointsAway) ERR_PASS(RingAppend(trace, &first));
    return 0;
  });
  ERR_PASS(code);
  return 0;
}

// The caller's list is touched only by the final append, so an error leaves it as it was. The
// s-buffer is left holding the last tile set up.
int32_t SBuffBoundaryTraces(CProgressMonitor* progress, double maxCell, double chordFactor, const BOX_t* box,
                            MACHCTX_t* context, SBUFF_t* sbuff, SBuffClassifyFn classify, void* classifyObject,
                            SBuffAddFn add, void* addObject, void* tracerObject, SBuffVertexFn vertex, SBuffJoinFn join,
                            TRACELISTNODE_t** list) {
  if (box == nullptr || context == nullptr || sbuff == nullptr || list == nullptr || context->tool == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const double tolerance = 0.5 * (context->insideTolerance + context->outsideTolerance);
  double width = 0.0;
  ERR_PASS(MToolGetBallWidthAtDepth(context->tool, tolerance, &width));
  // The tolerance is the lower bound: tolerance 0.01, width 0.4, factor 0.5 and maxCell 0.1 give
  // 0.1. A box 5 long would then have only 50 cells, so the next step lowers the cell to 0.05.
  double cell = std::max(tolerance, std::min(width * chordFactor, maxCell));
  const double sizeX = box->maxX - box->minX, sizeY = box->maxY - box->minY;
  const double longer = std::max(sizeX, sizeY);
  if (longer / cell < kMinimumCellsAlongBox) cell = longer / kMinimumCellsAlongBox;
  // A box without extent in X and Y ends here, its cell having become 0.
  if (!(cell > 0.0) || !std::isfinite(cell)) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Tile sizes are whole cells, so neighbouring tiles share lattice lines. Size 2500 with cell 1
  // gives 3 tiles of 834, and the last overruns the box by 2.
  const auto tiling = [cell](double size, int32_t* tiles, double* tileSize) {
    const double count = std::ceil(size / (kTileCells * cell));
    *tiles = std::ceil(size / cell) >= kTileCells + 1 ? static_cast<int32_t>(count) : 1;
    *tileSize = std::ceil(size / *tiles / cell) * cell;
  };
  int32_t tilesX = 1, tilesY = 1;
  double tileX = 0.0, tileY = 0.0;
  tiling(sizeX, &tilesX, &tileX);
  tiling(sizeY, &tilesY, &tileY);
  TraceListPtr traces;
  for (int32_t i = 0; i < tilesX; ++i) {
    for (int32_t j = 0; j < tilesY; ++j) {
      BOX_t tile = *box;
      tile.minX = box->minX + i * tileX;
      tile.maxX = tile.minX + tileX;
      tile.minY = box->minY + j * tileY;
      tile.maxY = tile.minY + tileY;
      ERR_PASS(SBuffSetup(0, context, cell, &tile, sbuff));
      ERR_PASS(SBuffProjectGrid(progress, context, sbuff, classify, classifyObject, add, addObject));
      ERR_PASS(SBuffTraceChains(1, sbuff, sbuff->columnRings, sbuff->rowRings, tracerObject, vertex, join,
                                OwnedOut(traces)));
    }
  }
  // Tags against the whole box, so that traces of neighbouring tiles meet.
  TraceListForEach(traces.get(), [&](TRACELISTNODE_t* node) {
    TraceForEachVertex(node->trace, [&](TRACEVERTEX_t& vertex) {
      vertex.tagA = static_cast<int32_t>(MathRound((vertex.x - box->minX) / cell));
      vertex.tagB = static_cast<int32_t>(MathRound((vertex.y - box->minY) / cell));
    });
  });
  // Bridges gaps of up to one cell diagonal.
  ERR_PASS(SBuffJoinOpenTraces(std::sqrt(2.0) * cell, OwnedOut(traces)));
  // No crossings leave a null list, which SBuffCloseTraces would reject as an error.
  if (traces != nullptr) ERR_PASS(SBuffCloseTraces(traces.get()));
  ERR_PASS(TraceListRemoveZeroSegments(OwnedOut(traces)));
  ERR_PASS(TraceListSimplify(kSimplifyFraction * tolerance, nullptr, nullptr, OwnedOut(traces)));
  BsListConcat(traces.release(), list);
  return 0;
}
