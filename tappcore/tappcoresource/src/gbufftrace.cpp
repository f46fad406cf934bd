#include "gbufftrace.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "alloc.h"
#include "dbgdraw.h"
#include "error.h"
#include "progress.h"
#include "tolerance.h"
#include "vec3.h"

namespace {

constexpr int32_t kStateShift = 5;  // the trace state sits in bits 5 to 12 (GBUFF_CELL_TRACED)
constexpr int32_t kKindMask = 7;
constexpr int32_t kUsedShift = 3;  // bits 3 to 6 of the state: sides 1 to 4 used at a saddle
constexpr int32_t kKindNarrow = 1;
constexpr int32_t kKindPassed = 2;
constexpr int32_t kKindClosed = 3;
constexpr int32_t kKindSaddleByDirection = 4;
constexpr int32_t kKindSaddleOnce = 5;

// Probe-located points closer than this fraction of the tolerance to a
// segment end (in plan) are not inserted; segments shorter than the
// first fraction on both axes are not examined.
constexpr double kInsertMinStepFraction = 0.01;
constexpr double kInsertMinDistanceFraction = 0.1;
// |cos| between b - f and b - a below which f lies too far off the segment.
constexpr double kInsertMinCosine = 0.71;
constexpr double kCornerMinCosine = 0.866;

// Corner offsets of a cell: corners 0 to 3.
constexpr int32_t kCornerDx[4] = {0, 1, 1, 0};
constexpr int32_t kCornerDy[4] = {0, 0, 1, 1};

// Exit order of a two-crossing cell by entry side 1 to 4.
constexpr int32_t kPassedExitOrder[5][3] = {{0, 0, 0}, {3, 2, 4}, {4, 3, 1}, {1, 2, 4}, {2, 1, 3}};
// Exit priority of a saddle with exactly two sides used, by entry side.
constexpr int32_t kSaddleExitPriority[5][3] = {{0, 0, 0}, {4, 3, 2}, {4, 3, 1}, {4, 2, 1}, {3, 2, 1}};

int64_t NodeIndex(const GBUFF_t* buffer, int32_t ix, int32_t iy) { return GBuffIndex(buffer, ix, iy); }

bool IsCell(const GBUFF_t* buffer, int32_t ix, int32_t iy) {
  return ix >= 0 && iy >= 0 && ix < buffer->nx - 1 && iy < buffer->ny - 1;
}

int32_t StateOf(const GBUFF_t* buffer, int64_t k) { return (buffer->flags[k] >> kStateShift) & 0xff; }

void SetState(GBUFF_t* buffer, int64_t k, int32_t state) {
  buffer->flags[k] = (buffer->flags[k] & ~GBUFF_CELL_TRACED) | ((state & 0xff) << kStateShift);
}

int32_t NextSide(int32_t side) { return side == 4 ? 1 : side + 1; }
int32_t PreviousSide(int32_t side) { return side == 1 ? 4 : side - 1; }
int32_t OppositeSide(int32_t side) { return (side + 1) % 4 + 1; }

// Side k runs from corner k-1 to corner k.
bool SideCrossed(GBUFF_t* buffer, int32_t ix, int32_t iy, int32_t side, void* edgeContext, GBuffEdgeFn edge) {
  const int32_t from = side - 1, to = side % 4;
  return edge(edgeContext, buffer, ix + kCornerDx[from], iy + kCornerDy[from], ix + kCornerDx[to],
              iy + kCornerDy[to]) != 0;
}

POINT3_t SideMidpoint(const GBUFF_t* buffer, int32_t ix, int32_t iy, int32_t side) {
  const double x = buffer->xmin + ix * buffer->dx, y = buffer->ymin + iy * buffer->dy;
  switch (side) {
    case 1: return {x + 0.5 * buffer->dx, y, 0.0};
    case 2: return {x + buffer->dx, y + 0.5 * buffer->dy, 0.0};
    case 3: return {x + 0.5 * buffer->dx, y + buffer->dy, 0.0};
    default: return {x, y + 0.5 * buffer->dy, 0.0};
  }
}

// The exit of a saddle without a value layer on its first pass: the side
// next to the entry that lies further along the ring's last direction.
int32_t SaddleExitByDirection(const GBUFF_t* buffer, int32_t ix, int32_t iy, const TRACE_t* ring, int32_t entry) {
  POINT3_t direction{1.0, 0.0, 0.0};
  const TRACEVERTEX_t* last = nullptr;
  if (!RingIsEmpty(ring)) {
    const RINGNODE_t* lastNode = BsListPrev(ring->first);
    last = TraceNodeVertex(lastNode);
    if (lastNode != ring->first) {
      direction = MathSub(TraceVertexPoint(last), TraceVertexPoint(TraceNodeVertex(BsListPrev(lastNode))));
    }
  }
  const int32_t before = PreviousSide(entry), after = NextSide(entry);
  const POINT3_t entryMid = SideMidpoint(buffer, ix, iy, entry);
  const POINT3_t beforeMid = SideMidpoint(buffer, ix, iy, before);
  const POINT3_t afterMid = SideMidpoint(buffer, ix, iy, after);
  const double alongBefore = MathDot(MathSub(beforeMid, entryMid), direction);
  const double alongAfter = MathDot(MathSub(afterMid, entryMid), direction);
  if (std::fabs(alongBefore - alongAfter) > EPS_ZERO) return alongBefore > alongAfter ? before : after;
  const int32_t tieSide = (entry == 1 || entry == 3) ? 4 : 3;
  if (last == nullptr) return tieSide;
  const double toBefore = MathDistance(beforeMid, TraceVertexPoint(last));
  const double toAfter = MathDistance(afterMid, TraceVertexPoint(last));
  if (toBefore == toAfter) return tieSide;
  return toBefore < toAfter ? before : after;
}

// GBuffEdgeCrossesMark on the flag words of the edge's two nodes.
inline bool FlagsCrossMark(int32_t a, int32_t b) {
  const bool aHasZ = (a & GBUFF_CELL_HAS_Z) != 0, bHasZ = (b & GBUFF_CELL_HAS_Z) != 0;
  const bool aOutside = (a & GBUFF_CELL_OUTSIDE) != 0, bOutside = (b & GBUFF_CELL_OUTSIDE) != 0;
  if (!aHasZ && !bHasZ) return false;
  if (aOutside && bOutside) return false;
  const bool aMarked = (a & GBUFF_CELL_MARK_A) != 0, bMarked = (b & GBUFF_CELL_MARK_A) != 0;
  if (aMarked != bMarked) return true;
  if (aMarked) return false;
  return !aHasZ || !bHasZ || aOutside || bOutside;
}

// Speed only (gbufftrace_bench, against GDAL's contours): the start test
// with GBuffEdgeCrossesMark as the edge test, read straight from the four
// corners' flag words instead of four calls through the pointer.
int32_t IsMarkBoundaryStart(const GBUFF_t* buffer, int32_t ix, int32_t iy, int32_t* side) {
  const int32_t* flags = buffer->flags;
  const int64_t k0 = NodeIndex(buffer, ix, iy), k1 = k0 + buffer->ny;
  const int32_t corner[4] = {flags[k0], flags[k1], flags[k1 + 1], flags[k0 + 1]};
  constexpr int32_t kRelevant = GBUFF_CELL_HAS_Z | GBUFF_CELL_OUTSIDE | GBUFF_CELL_MARK_A;
  if (((corner[0] ^ corner[1]) & kRelevant) == 0 && ((corner[0] ^ corner[2]) & kRelevant) == 0 &&
      ((corner[0] ^ corner[3]) & kRelevant) == 0 && !FlagsCrossMark(corner[0], corner[0])) {
    return 0;  // four alike corners cross no side
  }
  int32_t count = 0, last = 0;
  for (int32_t s = 1; s <= 4; ++s) {
    if (FlagsCrossMark(corner[s - 1], corner[s % 4])) {
      ++count;
      last = s;
    }
  }
  if (count != 2) return 0;
  *side = last;
  return 1;
}

// A ring popped from the front of the caller's list of spares, with the
// node that held it (null when there was no spare).
struct Spare {
  TRACELISTNODE_t* node = nullptr;
  TRACE_t* ring = nullptr;
};

Spare TakeSpare(TRACELISTNODE_t** spares) {
  Spare spare;
  if (*spares == nullptr) return spare;
  (void)BsListPopFirst(spares, &spare.node);  // the list is not empty
  spare.ring = spare.node->trace;
  spare.node->trace = nullptr;
  return spare;
}

// A spare the start did not use goes back to the front of the list; a ring
// made by the point callback without a spare is freed.
void GiveBack(Spare* spare, TRACELISTNODE_t** spares) {
  if (spare->node == nullptr) {
    RingFree(&spare->ring);
    return;
  }
  RingClear(spare->ring);
  spare->node->trace = spare->ring;
  BsListPrepend(spare->node, spares);
  *spare = Spare{};
}

// Frees the ring and, when it came from a spare, the node that held it.
void Discard(Spare* spare) {
  RingFree(&spare->ring);
  AllocFree(spare->node);
  *spare = Spare{};
}

struct TraceRange {
  int32_t ix0, ix1, iy0, iy1;  // upper bounds excluded
};

int32_t RangeBound(double value, int32_t low, int32_t high) {
  return static_cast<int32_t>(std::clamp(value, static_cast<double>(low), static_cast<double>(high)));
}

TraceRange RangeOf(const GBUFF_t* buffer, const BOX_t* window) {
  if (window == nullptr) return {0, buffer->nx - 1, 0, buffer->ny - 1};
  const double nx0 = MathRound((window->minX - buffer->xmin) / buffer->dx);
  const double nx1 = MathRound((window->maxX - buffer->xmin) / buffer->dx);
  const double ny0 = MathRound((window->minY - buffer->ymin) / buffer->dy);
  const double ny1 = MathRound((window->maxY - buffer->ymin) / buffer->dy);
  return {RangeBound(nx0 - 2, 0, buffer->nx - 1), RangeBound(nx1 + 2, 0, buffer->nx - 1),
          RangeBound(ny0 - 2, 0, buffer->ny - 1), RangeBound(ny1 + 2, 0, buffer->ny - 1)};
}

bool InRange(const TraceRange& range, int32_t ix, int32_t iy) {
  return ix >= range.ix0 && ix < range.ix1 && iy >= range.iy0 && iy < range.iy1;
}

struct Walker {
  GBUFF_t* buffer;
  TraceRange range;
  void* edgeContext;
  GBuffEdgeFn edge;
  void* pointContext;
  GBuffPointFn point;
  int64_t stepBudget;  // guards against edge answers that would cycle through saddles forever
  std::vector<int64_t>* touched;  // when set, receives the cells stepped into
};

// Walks from cell (ix, iy), entered by side, adding the exit crossings to
// the ring, until a step ends or the walk leaves the cells or the range.
// True when it came back into the start cell through its start side.
bool Walk(const Walker& walker, int32_t ix, int32_t iy, int32_t side, int32_t startX, int32_t startY, int32_t startSide,
          TRACE_t** ring) {
  for (int64_t steps = 0; steps < walker.stepBudget; ++steps) {
    if (walker.touched != nullptr && IsCell(walker.buffer, ix, iy)) {
      walker.touched->push_back(NodeIndex(walker.buffer, ix, iy));
    }
    if (GBuffTraceStep(walker.buffer, ix, iy, *ring, walker.edgeContext, walker.edge, &side) != 1) return false;
    if (side != 0 && walker.point(walker.pointContext, walker.buffer, ix, iy, side, ring) == 0) return false;
    if (GBuffStepToNeighbour(walker.buffer, &ix, &iy, &side) == 0 || !InRange(walker.range, ix, iy)) return false;
    if (ix == startX && iy == startY && side == startSide) return true;
  }
  return false;
}

bool IsSkipped(GBUFF_t* buffer, int32_t ix, int32_t iy, void* skipContext, GBuffSkipFn skip) {
  if (skip == nullptr) return false;
  const int64_t k = NodeIndex(buffer, ix, iy);
  if (buffer->flags[k] & GBUFF_CELL_MARK_B) return true;
  if (skip(skipContext, buffer, ix, iy) == 0) return false;
  buffer->flags[k] |= GBUFF_CELL_MARK_B;
  return true;
}

// Traces the start at cell (ix, iy) with start side s0 into a new node of
// *found. 0 (also when the start gives no trace); -7; errors of the join.
int32_t TraceStart(const Walker& walker, int32_t ix, int32_t iy, int32_t s0, TRACELISTNODE_t** spares,
                   TRACELISTNODE_t** found) {
  GBUFF_t* buffer = walker.buffer;
  Spare forward = TakeSpare(spares);
  if (walker.point(walker.pointContext, buffer, ix, iy, s0, &forward.ring) == 0) {
    GiveBack(&forward, spares);
    return 0;
  }
  const bool loop = Walk(walker, ix, iy, s0, ix, iy, s0, &forward.ring);
  Spare backward = TakeSpare(spares);
  // After a closed loop the neighbour across s0 is passed already; a saddle
  // passed once would let the backward walk retrace the loop through it.
  if (walker.point(walker.pointContext, buffer, ix, iy, s0, &backward.ring) != 0 && !loop) {
    int32_t cx = ix, cy = iy, side = s0;
    if (GBuffStepToNeighbour(buffer, &cx, &cy, &side) != 0 && InRange(walker.range, cx, cy)) {
      (void)Walk(walker, cx, cy, side, ix, iy, s0, &backward.ring);  // cannot come back through s0
    }
  }
  const bool forwardEmpty = RingIsEmpty(forward.ring) != 0, backwardEmpty = RingIsEmpty(backward.ring) != 0;
  if (forwardEmpty && backwardEmpty) {
    GiveBack(&backward, spares);
    GiveBack(&forward, spares);
    return 0;
  }
  Spare* kept = &forward;
  if (forwardEmpty) {
    kept = &backward;
    GiveBack(&forward, spares);
  } else if (backwardEmpty) {
    GiveBack(&backward, spares);
  } else {
    RingReverse(backward.ring);
    const int32_t code = RingAppendRing(&forward.ring, &backward.ring);
    if (code < 0) {
      Discard(&forward);
      Discard(&backward);
      ERR_RETURN(code);
    }
    Discard(&forward);  // its ring moved into the backward one
    kept = &backward;
  }
  TRACELISTNODE_t* node = nullptr;
  const int32_t code = TraceListNodeCreate(kept->ring, &node);
  if (code < 0) {
    Discard(&forward);
    Discard(&backward);
    ERR_RETURN(code);
  }
  kept->ring = nullptr;
  Discard(&forward);
  Discard(&backward);
  BsListAppend(node, found);
  return 0;
}

// |cos| of the plan angle between b - f and b - a; 0 when either is null.
double PlanCosine(const POINT3_t& a, const POINT3_t& b, const POINT3_t& f) {
  const double ux = b.x - f.x, uy = b.y - f.y, vx = b.x - a.x, vy = b.y - a.y;
  const double lengths = std::sqrt(ux * ux + uy * uy) * std::sqrt(vx * vx + vy * vy);
  if (lengths == 0.0) return 0.0;
  return std::fabs(ux * vx + uy * vy) / lengths;
}

// The column walk shared by the tracers: without touched clears the trace
// state of the record, with it records there the cells whose state it sets;
// empties the spares, then per column of the range polls the progress pump
// and lets visit(range, ix, tryStart) offer start cells of the column in
// order; tryStart(iy, side) traces one start. 0 also on an abort (new
// traces freed); errors of visit and of the tracing.
template <class Visit>
int32_t TraceColumns(GBUFF_t* buffer, const BOX_t* window, void* edgeContext, GBuffEdgeFn edge, void* pointContext,
                     GBuffPointFn point, TRACELISTNODE_t** list, std::vector<int64_t>* touched, Visit visit) {
  if (touched == nullptr) ERR_PASS(GBuffClearTraceMarks(buffer));
  const TraceRange range = RangeOf(buffer, window);
  TraceListForEach(*list, [](TRACELISTNODE_t* node) { RingClear(node->trace); });
  const int64_t cells = static_cast<int64_t>(std::max(buffer->nx - 1, 0)) * std::max(buffer->ny - 1, 0);
  const Walker walker{buffer, range, edgeContext, edge, pointContext, point, 4 * cells + 4, touched};
  TraceListPtr found;
  auto tryStart = [&](int32_t ix) {
    return [&, ix](int32_t iy, int32_t s0) { return TraceStart(walker, ix, iy, s0, list, OwnedOut(found)); };
  };
  for (int32_t ix = range.ix0; ix < range.ix1; ++ix) {
    if (ProgressCheckAbort()) return 0;  // found frees the traces of this call
    ProgressTick();
    ERR_PASS(visit(range, ix, tryStart(ix)));
  }
  BsListConcat(found.release(), list);
  return 0;
}

}  // namespace

int32_t GBuffTraceStep(GBUFF_t* buffer, int32_t ix, int32_t iy, const TRACE_t* ring, void* edgeContext,
                       GBuffEdgeFn edge, int32_t* side) {
  if (buffer == nullptr || buffer->flags == nullptr || edge == nullptr || side == nullptr) return 0;
  if (!IsCell(buffer, ix, iy)) return 0;
  const int64_t k = NodeIndex(buffer, ix, iy);
  const int32_t state = StateOf(buffer, k);
  const int32_t kind = state & kKindMask;
  if (kind >= kKindNarrow && kind <= kKindClosed) return 0;
  int32_t used = (state >> kUsedShift) & 0xf;
  if (kind >= kKindSaddleByDirection && used == 0xf) return 0;
  bool crossed[5] = {false, false, false, false, false};
  int32_t count = 0;
  for (int32_t s = 1; s <= 4; ++s) {
    crossed[s] = SideCrossed(buffer, ix, iy, s, edgeContext, edge);
    count += crossed[s] ? 1 : 0;
  }
  const int32_t entry = *side;
  const bool entryValid = entry >= 1 && entry <= 4;
  if (count <= 1) {
    SetState(buffer, k, kKindNarrow);
    return 0;
  }
  if (count == 2) {
    SetState(buffer, k, kKindPassed);
    if (!entryValid) return 0;
    for (const int32_t exit : kPassedExitOrder[entry]) {
      if (crossed[exit]) {
        *side = exit;
        return 1;
      }
    }
    return 0;
  }
  if (count == 3) {
    if (kind == 0) SetState(buffer, k, kKindClosed);
    return 0;
  }
  if (buffer->z != nullptr) {
    if (kind == 0) SetState(buffer, k, kKindSaddleOnce);
    if (kind == kKindSaddleOnce) SetState(buffer, k, kKindClosed);
    if (!entryValid) return 0;
    // Cut off the corner at the start of the entry side when it is marked,
    // else the corner at its end.
    const int32_t startCorner = entry - 1;
    const int64_t corner = NodeIndex(buffer, ix + kCornerDx[startCorner], iy + kCornerDy[startCorner]);
    *side = (buffer->flags[corner] & GBUFF_CELL_MARK_A) ? PreviousSide(entry) : NextSide(entry);
    return 1;
  }
  int32_t newState = kind == 0 ? kKindSaddleByDirection : state;
  SetState(buffer, k, newState);
  if (!entryValid) return 0;
  int32_t usedCount = 0;
  for (int32_t s = 0; s < 4; ++s) usedCount += (used >> s) & 1;
  int32_t exit = 0;
  if (usedCount == 2) {
    for (const int32_t candidate : kSaddleExitPriority[entry]) {
      if (((used >> (candidate - 1)) & 1) == 0) {
        exit = candidate;
        break;
      }
    }
  } else {
    exit = SaddleExitByDirection(buffer, ix, iy, ring, entry);
  }
  if (exit == 0) return 0;
  used |= (1 << (entry - 1)) | (1 << (exit - 1));
  newState = (newState & ~(0xf << kUsedShift)) | (used << kUsedShift);
  SetState(buffer, k, newState);
  *side = exit;
  return 1;
}

int32_t GBuffStepToNeighbour(const GBUFF_t* buffer, int32_t* ix, int32_t* iy, int32_t* side) {
  if (buffer == nullptr || ix == nullptr || iy == nullptr || side == nullptr) return 0;
  switch (*side) {
    case 1: --*iy; break;
    case 2: ++*ix; break;
    case 3: ++*iy; break;
    case 4: --*ix; break;
    default: return 0;
  }
  *side = OppositeSide(*side);
  return IsCell(buffer, *ix, *iy) ? 1 : 0;
}

int32_t GBuffIsTraceStart(GBUFF_t* buffer, int32_t ix, int32_t iy, void* edgeContext, GBuffEdgeFn edge, int32_t* side) {
  if (buffer == nullptr || buffer->flags == nullptr || edge == nullptr || !IsCell(buffer, ix, iy)) return 0;
  if (StateOf(buffer, NodeIndex(buffer, ix, iy)) != 0) return 0;
  int32_t count = 0, last = 0;
  for (int32_t s = 1; s <= 4; ++s) {
    if (SideCrossed(buffer, ix, iy, s, edgeContext, edge)) {
      ++count;
      last = s;
    }
  }
  if (count != 2) return 0;
  if (side != nullptr) *side = last;
  return 1;
}

int32_t GBuffTraceContours(GBUFF_t* buffer, const BOX_t* window, void* markContext, GBuffMarkFn mark, void* skipContext,
                           GBuffSkipFn skip, void* edgeContext, GBuffEdgeFn edge, void* pointContext,
                           GBuffPointFn point, TRACELISTNODE_t** list) {
  if (buffer == nullptr || buffer->flags == nullptr || edge == nullptr || point == nullptr || list == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  if (mark != nullptr) ERR_PASS(GBuffMarkCells(buffer, markContext, mark));
  const bool markEdges = edge == GBuffEdgeCrossesMark;
  ERR_PASS(TraceColumns(buffer, window, edgeContext, edge, pointContext, point, list, nullptr,
                        [&](const TraceRange& range, int32_t ix, auto tryStart) -> int32_t {
                          for (int32_t iy = range.iy0; iy < range.iy1; ++iy) {
                            if (StateOf(buffer, NodeIndex(buffer, ix, iy)) != 0) continue;
                            if (IsSkipped(buffer, ix, iy, skipContext, skip)) continue;
                            int32_t s0 = 0;
                            const int32_t start = markEdges ? IsMarkBoundaryStart(buffer, ix, iy, &s0)
                                                            : GBuffIsTraceStart(buffer, ix, iy, edgeContext, edge, &s0);
                            if (start != 0) ERR_PASS(tryStart(iy, s0));
                          }
                          return 0;
                        }));
  return 0;
}

int32_t GBuffTraceContoursFromCells(GBUFF_t* buffer, const BOX_t* window, const int64_t* cells, int64_t count,
                                    void* edgeContext, GBuffEdgeFn edge, void* pointContext, GBuffPointFn point,
                                    TRACELISTNODE_t** list) {
  if (buffer == nullptr || buffer->flags == nullptr || edge == nullptr || point == nullptr || list == nullptr ||
      (cells == nullptr && count > 0)) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const int64_t* next = cells;
  const int64_t* const end = cells + count;
  // The state this call sets is taken back on every path.
  struct Restore {
    GBUFF_t* buffer;
    std::vector<int64_t> touched;
    ~Restore() {
      for (const int64_t k : touched) buffer->flags[k] &= ~GBUFF_CELL_TRACED;
    }
  } restore{buffer, {}};
  ERR_PASS(TraceColumns(buffer, window, edgeContext, edge, pointContext, point, list, &restore.touched,
                        [&](const TraceRange& range, int32_t ix, auto tryStart) -> int32_t {
                          const int64_t first = NodeIndex(buffer, ix, range.iy0);
                          const int64_t last = NodeIndex(buffer, ix, range.iy1);
                          while (next != end && *next < first) ++next;
                          for (; next != end && *next < last; ++next) {
                            const int64_t k = *next;
                            if (StateOf(buffer, k) != 0 || (buffer->flags[k] & GBUFF_CELL_MARK_B) != 0) continue;
                            const auto iy = static_cast<int32_t>(k - first) + range.iy0;
                            int32_t s0 = 0;
                            if (GBuffIsTraceStart(buffer, ix, iy, edgeContext, edge, &s0) != 0) {
                              ERR_PASS(tryStart(iy, s0));
                            }
                          }
                          return 0;
                        }));
  return 0;
}

int32_t GBuffTraceContoursAtValue(GBUFF_t* buffer, void* markContext, GBuffMarkFn mark, void* pointContext,
                                  GBuffPointFn point, TRACELISTNODE_t** list) {
  ERR_PASS(GBuffTraceContours(buffer, nullptr, markContext, mark, nullptr, nullptr, nullptr, GBuffEdgeCrossesMark,
                              pointContext, point, list));
  return 0;
}

int32_t GBuffTraceContoursInWindow(GBUFF_t* buffer, const BOX_t* window, void* skipContext, GBuffSkipFn skip,
                                   void* edgeContext, GBuffEdgeFn edge, void* pointContext, GBuffPointFn point,
                                   TRACELISTNODE_t** list) {
  ERR_PASS(GBuffTraceContours(buffer, window, nullptr, nullptr, skipContext, skip, edgeContext, edge, pointContext,
                              point, list));
  return 0;
}

int32_t GBuffTraceWindow(GBUFF_t* buffer, int32_t ix, int32_t iy, void* markContext, GBuffMarkFn mark,
                         void* edgeContext, GBuffEdgeFn edge, void* pointContext, GBuffPointFn point,
                         TRACELISTNODE_t** list) {
  if (buffer == nullptr || list == nullptr || !IsCell(buffer, ix, iy)) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Only a tool-tip record holds a part grid: for the other sources the part
  // is a GEOM_t or nothing, which the set-up would read as a grid.
  if (buffer->source != GBUFF_SRC_TOOL_ON_PART || buffer->partIsGeom != 0 || buffer->layers == GBUFF_LAYERS_INVALID) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  Owned<GBUFF_t, GBuffFree> window(static_cast<GBUFF_t*>(AllocZeroed(1, sizeof(GBUFF_t))));
  if (window == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  GBuffInit(window.get());
  const double x0 = buffer->xmin + ix * buffer->dx, y0 = buffer->ymin + iy * buffer->dy;
  const GBUFFRANGE_t range{x0, x0 + buffer->dx, y0, y0 + buffer->dy, 0.0, 0.0};
  ERR_PASS(GBuffSetupFromBox(buffer->layers, static_cast<GRID_t*>(buffer->part), buffer->tool, &range,
                             0.1 * buffer->cell, buffer->tolerance, window.get()));
  ERR_PASS(GBuffTraceContours(window.get(), nullptr, markContext, mark, nullptr, nullptr, edgeContext, edge,
                              pointContext, point, list));
  return 0;
}

int32_t GBuffEdgeCrossesMark(void* context, GBUFF_t* buffer, int32_t ix1, int32_t iy1, int32_t ix2, int32_t iy2) {
  (void)context;
  if (buffer == nullptr || buffer->flags == nullptr) return 0;
  const auto onLattice = [buffer](int32_t ix, int32_t iy) {
    return ix >= 0 && iy >= 0 && ix < buffer->nx && iy < buffer->ny;
  };
  if (!onLattice(ix1, iy1) || !onLattice(ix2, iy2)) return 0;
  return FlagsCrossMark(buffer->flags[NodeIndex(buffer, ix1, iy1)], buffer->flags[NodeIndex(buffer, ix2, iy2)]) ? 1 : 0;
}

int32_t GBuffMarkCells(GBUFF_t* buffer, void* context, GBuffMarkFn mark) {
  if (buffer == nullptr || buffer->flags == nullptr || mark == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(GBuffClearMarkA(buffer));
  for (int32_t ix = 0; ix < buffer->nx; ++ix) {
    for (int32_t iy = 0; iy < buffer->ny; ++iy) {
      if (mark(context, buffer, ix, iy) != 0) buffer->flags[NodeIndex(buffer, ix, iy)] |= GBUFF_CELL_MARK_A;
    }
  }
  return 0;
}

int32_t GBuffMarkCellsB(GBUFF_t* buffer, void* context, GBuffSkipFn skip) {
  if (buffer == nullptr || buffer->flags == nullptr || skip == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  for (int32_t ix = 0; ix < buffer->nx - 1; ++ix) {
    for (int32_t iy = 0; iy < buffer->ny - 1; ++iy) {
      int32_t& word = buffer->flags[NodeIndex(buffer, ix, iy)];
      word = skip(context, buffer, ix, iy) != 0 ? (word | GBUFF_CELL_MARK_B) : (word & ~GBUFF_CELL_MARK_B);
    }
  }
  return 0;
}

int32_t GBuffProbeCross(double probeSize, const POINT3_t* a, const POINT3_t* b, void* surface, GBuffSurfaceFn surfaceFn,
                        POINT3_t* point) {
  if (a == nullptr || b == nullptr || surfaceFn == nullptr) return 0;
  const POINT3_t ab = MathSub(*b, *a);
  const double length = MathLength(ab);
  if (length <= EPS_ZERO) return 0;
  const POINT3_t along = MathScale(ab, 1.0 / length);
  POINT3_t across = MathCross(along, POINT3_t{0.0, 0.0, 1.0});
  const double acrossLength = MathLength(across);
  across = acrossLength <= EPS_ZERO ? POINT3_t{0.0, 0.0, 0.0} : MathScale(across, 1.0 / acrossLength);
  const POINT3_t middle = MathScale(MathAdd(*a, *b), 0.5);
  const POINT3_t p1 = MathSub(middle, MathScale(along, probeSize));
  const POINT3_t p2 = MathAdd(middle, MathScale(along, probeSize));
  const POINT3_t p3 = MathAdd(middle, MathScale(across, probeSize));
  const POINT3_t p4 = MathSub(middle, MathScale(across, probeSize));
  return surfaceFn(surface, &p1, &p2, &p3, &p4, point);
}

int32_t GBuffTraceInsertCrossings(double tolerance, double probeSize, void* surface, GBuffSurfaceFn surfaceFn,
                                  void* insertContext, GBuffInsertFn insert, void* stateContext, GBuffStateFn state,
                                  POINT3_t* point, TRACE_t** ring) {
  if (ring == nullptr || insert == nullptr || state == nullptr || point == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (RingIsEmpty(*ring)) return 0;
  const double minStep = kInsertMinStepFraction * tolerance, minDistance = kInsertMinDistanceFraction * tolerance;
  RINGNODE_t* a = (*ring)->first;
  while (true) {
    RINGNODE_t* b = BsListNext(a);
    if (b == (*ring)->first) return 0;
    const TRACEVERTEX_t* va = TraceNodeVertex(a);
    const TRACEVERTEX_t* vb = TraceNodeVertex(b);
    if (std::fabs(vb->x - va->x) >= minStep || std::fabs(vb->y - va->y) >= minStep) {
      int32_t changed = 0;
      ERR_PASS(state(stateContext, va, vb, &changed));
      const POINT3_t pa = TraceVertexPoint(va), pb = TraceVertexPoint(vb);
      if (changed != 0 && GBuffProbeCross(probeSize, &pa, &pb, surface, surfaceFn, point) != 0) {
        const POINT3_t f = *point;
        if (Vec3DistanceXY(f, pa) >= minDistance && Vec3DistanceXY(pb, pa) >= minDistance &&
            Vec3DistanceXY(pb, f) >= minDistance && PlanCosine(pa, pb, f) >= kInsertMinCosine) {
          ERR_PASS(insert(insertContext, ring, &f, a));
          // The pair (a, f) next; a callback that inserted nothing moves on.
          if (BsListNext(a) != b) continue;
        }
      }
    }
    a = b;
  }
}

int32_t GBuffTraceInsertCornerCrossings(double probeSize, void* surface, GBuffSurfaceFn surfaceFn, void* insertContext,
                                        GBuffInsertFn insert, void* stateContext, GBuffState3Fn state, POINT3_t* point,
                                        TRACE_t** ring) {
  if (ring == nullptr || insert == nullptr || state == nullptr || point == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (RingIsEmpty(*ring)) return 0;
  RINGNODE_t* a = (*ring)->first;
  while (true) {
    RINGNODE_t* b = BsListNext(a);
    if (b == (*ring)->first) return 0;
    RINGNODE_t* c = BsListNext(b);
    const bool closing = c == (*ring)->first;
    const TRACEVERTEX_t* va = TraceNodeVertex(a);
    const TRACEVERTEX_t* vb = TraceNodeVertex(b);
    int32_t changed = 1;
    if (!closing) ERR_PASS(state(stateContext, va, TraceNodeVertex(c), vb, &changed));
    const POINT3_t pa = TraceVertexPoint(va), pb = TraceVertexPoint(vb);
    if (changed != 0 && GBuffProbeCross(probeSize, &pa, &pb, surface, surfaceFn, point) != 0) {
      const POINT3_t f = *point;
      if (Vec3DistanceXY(pb, pa) >= EPS_LENGTH_POINT && Vec3DistanceXY(pb, f) >= EPS_LENGTH_POINT &&
          PlanCosine(pa, pb, f) >= kCornerMinCosine) {
        ERR_PASS(insert(insertContext, ring, &f, a));
        // The triple starting at a again; a callback that inserted nothing moves on.
        if (BsListNext(a) != b) continue;
      }
    }
    if (closing) return 0;
    a = b;
  }
}

void GBuffDebugDrawMarkedB(const GBUFF_t* buffer) {
  if (buffer == nullptr || buffer->flags == nullptr) return;
  for (int32_t ix = 0; ix < buffer->nx; ++ix) {
    for (int32_t iy = 0; iy < buffer->ny; ++iy) {
      const int64_t k = NodeIndex(buffer, ix, iy);
      if ((buffer->flags[k] & GBUFF_CELL_MARK_B) == 0) continue;
      const double z = buffer->z != nullptr ? static_cast<double>(buffer->z[k]) : 0.0;
      const POINT3_t p{buffer->xmin + ix * buffer->dx, buffer->ymin + iy * buffer->dy, z};
      DbgDrawPointPlain(&p);
    }
  }
}
