/*
 * Marks traces as start points, looks up the first one that lies in a region, and finds ways to a
 * place in the region without running across its islands. The path search cuts the straight line
 * at the region's loops, keeps the parts inside and bridges the gaps with pieces of the same loops
 * cut at the same crossings. The reachable-point search tries the nearest outline point first,
 * then turned directions, and asks the island crossing test about each. Inputs are read only,
 * except for the list functions, which change node flags or move nodes.
 */
#include "tracestartpt.h"

#include <cmath>

#include "array.h"
#include "box.h"
#include "dbgdraw.h"
#include "error.h"
#include "ownedtracelist.h"
#include "tavoid.h"
#include "tracealong.h"
#include "tracebuild.h"
#include "traceclosest.h"
#include "tracecross.h"
#include "tracecut.h"
#include "tracejoin.h"
#include "tracemeasure.h"
#include "tracetransform.h"

namespace {

// A crossing at the line's start, and boundary pieces meeting the path, within this.
constexpr double kMeet = 1e-6;
// The search for a free direction: this many turns of this many degrees.
constexpr int32_t kTurnCount = 35;
constexpr double kTurnDegrees = 5.0;

// Only X and Y are compared, since the line may run at another height than the loops and TraceSetZ
// levels the finished path anyway. A trace without vertices matches nothing.
bool StartsAtXY(const TRACE_t* trace, const POINT3_t& point) {
  if (trace == nullptr || trace->first == nullptr) return false;
  const POINT3_t start = TraceVertexPoint(TraceNodeVertex(trace->first));
  return std::hypot(start.x - point.x, start.y - point.y) <= kMeet;
}

// The vertex ring is circular, so the node before the first is the last one. The trace must have
// at least one vertex.
POINT3_t EndOf(const TRACE_t* trace) { return TraceVertexPoint(TraceNodeVertex(BsListPrev(trace->first))); }

}  // namespace

void TraceStartSplitMarked(TRACELISTNODE_t** list, TRACELISTNODE_t** out) {
  TaAvoidSplitFlagged(TRACENODE_START, list, out);
}

void TraceStartMarkList(TRACELISTNODE_t* list) {
  TraceListForEach(list, [](TRACELISTNODE_t* node) { node->nodeFlags |= TRACENODE_START; });
}

// *point is written only on a hit, so a caller's earlier value survives an answer of 0. A location
// on a loop also gives a non-zero where and counts as a start in the region.
int32_t TraceStartFirstInside(const TRACELISTNODE_t* list, const TRACENEST_t* region, POINT3_t* point) {
  if (list == nullptr || region == nullptr || point == nullptr) return 0;
  const TRACELISTNODE_t* node = list;
  do {
    POINT3_t start{};
    if (node->trace != nullptr && node->trace->first != nullptr) {
      start = TraceVertexPoint(TraceNodeVertex(node->trace->first));
      int32_t where = 0;
      // A failed location is no start inside: the trace is skipped.
      if (TraceNestLocatePointInRegion(&start, region, region->children, &where) == 0 && where != 0) {
        *point = start;
        return 1;
      }
    }
    node = BsListNext(node);
  } while (node != list);
  return 0;
}

int32_t TraceStartPathInRegion(int32_t reverse, const POINT3_t* start, const POINT3_t* end, const TRACENEST_t* region,
                               TRACELISTNODE_t** path) {
  if (path == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *path = nullptr;
  if (start == nullptr || end == nullptr || region == nullptr) return 0;
  ArrayPtr crossings;
  ERR_PASS(ArrayCreate(sizeof(TRACECROSS_t), 10, 10, OwnedOut(crossings)));
  TraceListPtr line;
  ERR_PASS(TraceListNodeCreateLine(start, end, OwnedOut(line), nullptr));
  TraceListPtr loops;
  ERR_PASS(TraceNestCopyRegionToList(region, OwnedOut(loops)));
  if (loops == nullptr || loops->trace == nullptr || loops->trace->first == nullptr) return 0;
  const double height = TraceVertexPoint(TraceNodeVertex(loops->trace->first)).z;
  // Reversal has to come before the crossings are collected: each crossing refers to a loop node
  // and a parameter on it, and the boundary pieces cut from them later must already run in the
  // wanted direction.
  if (reverse == 1) ERR_PASS(TraceListReverse(loops.get()));
  ERR_PASS(TraceCollectListCrossings(line->trace, loops.get(), crossings.get()));

  const int32_t count = ArrayGetCount(crossings.get());
  const auto* records = static_cast<const TRACECROSS_t*>(crossings->data);
  // With no crossing, or a single one at the very start of the line, there is nothing to cut, and
  // the line node is handed over after being set to the loops' height. The line is one segment, so
  // t is a fraction of its length.
  if (count == 0 || (count == 1 && std::fabs(records[0].hitA.t) <= kMeet)) {
    TraceSetZ(height, line->trace);
    *path = line.release();
    return 0;
  }

  TraceListPtr linePieces;
  ERR_PASS(TraceSplitAtCrossings(crossings.get(), line->trace, OwnedOut(linePieces)));
  // After the cut no piece runs across a loop, so the middle of a piece decides for the whole of
  // it. A verdict left alone keeps the piece; only where 0, outside the region, drops it.
  ERR_PASS(OwnedTraceListFilter(&linePieces, [&](const TRACELISTNODE_t* piece, int32_t* verdict) -> int32_t {
    POINT3_t middle{};
    int32_t where = 0;
    ERR_PASS(TraceGetMidSegmentPoint(piece->trace, &middle));
    ERR_PASS(TraceNestLocatePointInRegion(&middle, region, region->children, &where));
    if (where == 0) *verdict = 0;
    return 0;
  }));
  TraceListPtr boundaryPieces;
  ERR_PASS(TraceListForEach(loops.get(), [&](TRACELISTNODE_t* loop) -> int32_t {
    TraceListPtr pieces;
    ERR_PASS(TraceSplitAtCrossings(crossings.get(), loop->trace, OwnedOut(pieces)));
    OwnedTraceListConcat(&pieces, &boundaryPieces);
    return 0;
  }));
  if (linePieces == nullptr) return 0;

  // Pieces are chained in travel order. For a line that meets an island, the first piece ends on
  // the island, the boundary piece starting there within 1e-6 leads to the next crossing, and the
  // second piece goes on from the far side. Without a matching boundary piece the next part is
  // joined directly.
  TraceListPtr result = OwnedTraceListPopFirst(&linePieces);
  while (linePieces != nullptr) {
    TraceListPtr next = OwnedTraceListPopFirst(&linePieces);
    const POINT3_t reached = EndOf(result->trace);
    TRACELISTNODE_t* around = nullptr;
    (void)TraceListForEach(boundaryPieces.get(), [&](TRACELISTNODE_t* piece) {
      if (around == nullptr && StartsAtXY(piece->trace, reached)) around = piece;
    });
    if (around != nullptr) {
      // The piece found may be the list's head, so removal works on a raw head that BsListRemove
      // can move. Taking it out also keeps one boundary piece from being used for two gaps.
      TRACELISTNODE_t* pieces = boundaryPieces.release();
      BsListRemove(around, &pieces);
      boundaryPieces.reset(pieces);
      TraceListPtr used(around);
      ERR_PASS(TraceAppend(&used->trace, &result->trace));
    }
    ERR_PASS(TraceAppend(&next->trace, &result->trace));
    if (result->trace == nullptr) return 0;  // nothing of length was left
  }
  TraceSetZ(height, result->trace);
  *path = result.release();
  return 0;
}

int32_t TraceStartLineCrossesIslands(const POINT3_t* a, const POINT3_t* b, const TRACENEST_t* islands) {
  if (islands == nullptr || a == nullptr || b == nullptr) return 0;
  TraceListPtr segment;
  if (TraceListNodeCreateLine(a, b, OwnedOut(segment), nullptr) != 0) return 0;
  DbgDrawLinePlain(a, b);
  const TRACENEST_t* island = islands;
  do {
    int32_t crosses = 0;
    if (TraceCrossesTrace(0.0, segment->trace, island->trace, &crosses) == 0 && crosses != 0) return 1;
    island = BsListNext(island);
  } while (island != islands);
  return 0;
}

int32_t TraceStartReachablePoint(const POINT3_t* point, const TRACENEST_t* region, POINT3_t* out, int32_t* found) {
  if (found != nullptr) *found = 0;
  if (point == nullptr || region == nullptr || region->trace == nullptr || out == nullptr || found == nullptr) {
    return 0;
  }
  POINT3_t nearest{};
  double distance = 0;
  double t = 0;
  TraceClosestPointXY(point, region->trace, &nearest, &distance, &t, nullptr, nullptr, nullptr, nullptr);
  if (TraceStartLineCrossesIslands(point, &nearest, region->children) == 0) {
    *out = nearest;
    *found = 1;
    return 0;
  }
  BOX_t box{};
  TraceGetBox(region->trace, &box);
  // From a point inside the box no place of the box is farther than its diagonal, so a target at
  // this distance lies on or beyond the box's edge.
  const double reach = std::hypot(box.maxX - box.minX, box.maxY - box.minY);
  const POINT3_t xAxis{1, 0, 0};
  const POINT3_t zAxis{0, 0, 1};
  const POINT3_t toward{nearest.x - point->x, nearest.y - point->y, 0};
  double angle = 0;
  (void)MathAngleBetweenVectors(&xAxis, &toward, &zAxis, &angle);
  // cos and sin of angle + k x 5 degrees by the rotation recurrence.
  const double step = kTurnDegrees * M_PI / 180.0;
  const double twiceCos = 2.0 * std::cos(step);
  double cosBefore = std::cos(angle);
  double sinBefore = std::sin(angle);
  double cosNow = std::cos(angle + step);
  double sinNow = std::sin(angle + step);
  // There is no early exit, so a later free direction replaces an earlier one and the largest free
  // turn up to 175 degrees remains. The recurrence saves trigonometric calls: from angle 0, cos 0
  // = 1 and cos 5 = 0.9962 give 2 x 0.9962 x 0.9962 - 1 = 0.9848, which is cos 10.
  for (int32_t k = 1; k <= kTurnCount; ++k) {
    const POINT3_t target{point->x + reach * cosNow, point->y + reach * sinNow, point->z};
    if (TraceStartLineCrossesIslands(point, &target, region->children) == 0) {
      *out = target;
      *found = 1;
    }
    const double cosNext = twiceCos * cosNow - cosBefore;
    const double sinNext = twiceCos * sinNow - sinBefore;
    cosBefore = cosNow;
    sinBefore = sinNow;
    cosNow = cosNext;
    sinNow = sinNext;
  }
  return 0;
}
