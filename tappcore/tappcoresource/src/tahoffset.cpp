#include "tahoffset.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "array.h"
#include "box.h"
#include "dbgdraw.h"
#include "error.h"
#include "mathutil.h"
#include "mtoolquery.h"
#include "tolerance.h"
#include "traceclean.h"
#include "traceclosest.h"
#include "tracecross.h"
#include "tracecut.h"
#include "tracegraph.h"
#include "tracelocate.h"
#include "tracemeasure.h"
#include "traceoffset.h"
#include "traceoffsetcheck.h"
#include "traceoffsetclosed.h"
#include "traceoffsetrepeat.h"
#include "tracetransform.h"

namespace {

// Offset distances and radii at most this are no offset.
constexpr double kNoDistance = 1e-6;
// Pieces are classified against the loops within this.
constexpr double kClassifyTol = 1e-6;
// Ends of pieces joined into loops.
constexpr double kJoinTol = 1e-14;
constexpr double kJoinTolBySides = 1e-13;
// Share of the simplification tolerance the flat arcs' chords keep within.
constexpr double kChordShareOfSimplify = 0.25;
// Loops of area at most this (or the tolerance squared) are dropped.
constexpr double kMinLoopArea = 1e-6;
// The crossing array grows this many records at a time.
constexpr int32_t kCrossingsGrowBy = 100;
// Boxes apart by more than this cannot hold crossings or touching loops.
constexpr double kBoxMargin = 1e-9;
// Twice the reach of the crossing search's box test, for the rounding of
// boxes taken two ways.
constexpr double kSegmentBoxMargin = 2.0 * EPS_LENGTH_POINT;
// Loops of at most this many vertices are walked against the box of a loop
// they may meet before the pair is searched (see HasShortSide).
constexpr int32_t kShortLoop = 64;
// A loop offset from a source by more than this many offset tolerances
// stays clear of it (see SourceOfLoops).
constexpr double kClearOfSourceTols = 2.0;

// A loop with its XY box, the box used to skip pairs that cannot meet, and
// its vertex count, which picks the side of a pair whose segments are tried.
struct Loop {
  TRACE_t* trace;
  BOX_t box;
  int32_t vertexCount;
};

// An island obstacle: its unoffset copy and the distance it was grown by.
struct Obstacle {
  TRACE_t* source;
  double distance;
  BOX_t box;
};

BOX_t BoxOf(const TRACE_t* trace) {
  BOX_t box{};
  TraceGetBox(trace, &box);
  return box;
}

bool BoxesMeet(const BOX_t& a, const BOX_t& b, double margin) {
  return a.minX <= b.maxX + margin && b.minX <= a.maxX + margin && a.minY <= b.maxY + margin &&
         b.minY <= a.maxY + margin;
}

// True only when the boxes lie farther apart than the margin (a box with a
// NaN is never apart).
bool BoxesApart(const BOX_t& a, const BOX_t& b, double margin) {
  return a.minX > b.maxX + margin || b.minX > a.maxX + margin || a.minY > b.maxY + margin ||
         b.minY > a.maxY + margin;
}

bool BoxHoldsXY(const BOX_t& box, const POINT3_t& point, double margin) {
  return point.x >= box.minX - margin && point.x <= box.maxX + margin && point.y >= box.minY - margin &&
         point.y <= box.maxY + margin;
}

// Boxes filed by the square cells of a grid that they reach within a margin,
// so that the boxes near a point or a box are found without trying every
// one (tahoffset_bench, 1,000 islands: every piece against every loop). Near
// gives every box meeting the query within the margin, and maybe others, in
// ascending order as a walk over all of them would meet them.
class BoxBins {
 public:
  BoxBins(const std::vector<BOX_t>& boxes, double margin) : count_(boxes.size()) {
    BOX_t extent{HUGE_VAL, HUGE_VAL, 0, -HUGE_VAL, -HUGE_VAL, 0};
    for (const BOX_t& box : boxes) {
      if (!Finite(box)) continue;
      extent = {std::min(extent.minX, box.minX - margin), std::min(extent.minY, box.minY - margin), 0,
                std::max(extent.maxX, box.maxX + margin), std::max(extent.maxY, box.maxY + margin), 0};
    }
    const double side = std::ceil(std::sqrt(static_cast<double>(boxes.size())));
    columns_ = static_cast<int32_t>(std::clamp(side, 1.0, kMostBinsASide));
    origin_ = {extent.minX, extent.minY, 0};
    width_ = (extent.maxX - extent.minX) / columns_;
    height_ = (extent.maxY - extent.minY) / columns_;
    bins_.resize(static_cast<size_t>(columns_) * static_cast<size_t>(columns_));
    for (size_t i = 0; i < boxes.size(); ++i) {
      const BOX_t& box = boxes[i];
      if (!Finite(box) || !(width_ > 0.0) || !(height_ > 0.0)) {
        always_.push_back(static_cast<int32_t>(i));
        continue;
      }
      ForEachBin({box.minX - margin, box.minY - margin, 0, box.maxX + margin, box.maxY + margin, 0},
                 [&](size_t bin) { bins_[bin].push_back(static_cast<int32_t>(i)); });
    }
  }

  void Near(const BOX_t& query, std::vector<int32_t>* found) const {
    found->clear();
    if (!Finite(query)) {
      for (size_t i = 0; i < count_; ++i) found->push_back(static_cast<int32_t>(i));
      return;
    }
    int32_t bins = 0;
    ForEachBin(query, [&](size_t bin) {
      found->insert(found->end(), bins_[bin].begin(), bins_[bin].end());
      ++bins;
    });
    found->insert(found->end(), always_.begin(), always_.end());
    if (bins > 1 || !always_.empty()) {
      std::sort(found->begin(), found->end());
      found->erase(std::unique(found->begin(), found->end()), found->end());
    }
  }

 private:
  static constexpr double kMostBinsASide = 512.0;

  static bool Finite(const BOX_t& box) {
    return std::isfinite(box.minX) && std::isfinite(box.minY) && std::isfinite(box.maxX) && std::isfinite(box.maxY);
  }

  // The bin of a coordinate, clamped to the grid: a box beyond the grid
  // still reaches the bins at its edge, so nothing that meets it is missed.
  static int32_t BinOf(double at, double origin, double size, int32_t count) {
    const double index = std::floor((at - origin) / size);
    if (!(index > 0.0)) return 0;
    return index < count - 1 ? static_cast<int32_t>(index) : count - 1;
  }

  template <typename Visit>
  void ForEachBin(const BOX_t& box, Visit visit) const {
    if (bins_.empty() || !(width_ > 0.0) || !(height_ > 0.0)) return;
    const int32_t x0 = BinOf(box.minX, origin_.x, width_, columns_), x1 = BinOf(box.maxX, origin_.x, width_, columns_);
    const int32_t y0 = BinOf(box.minY, origin_.y, height_, columns_), y1 = BinOf(box.maxY, origin_.y, height_, columns_);
    for (int32_t y = y0; y <= y1; ++y) {
      for (int32_t x = x0; x <= x1; ++x) visit(static_cast<size_t>(y) * static_cast<size_t>(columns_) + x);
    }
  }

  size_t count_;
  int32_t columns_ = 1;
  POINT3_t origin_{};
  double width_ = 0.0, height_ = 0.0;
  std::vector<std::vector<int32_t>> bins_;
  std::vector<int32_t> always_;  // boxes that are not finite: tried by every query
};

int32_t SimplifyTest(void* data, const TRACEVERTEX_t* candidate, const TRACEVERTEX_t* previous,
                     const TRACEVERTEX_t* next) {
  return TahSimplifyKeepFlagRuns(data, previous != nullptr ? &previous->flags : nullptr,
                                 candidate != nullptr ? &candidate->flags : nullptr,
                                 next != nullptr ? &next->flags : nullptr);
}

// Makes the trace run counter-clockwise (want 1) or clockwise (want -1).
[[nodiscard]] int32_t Orient(int32_t want, TRACE_t* trace) {
  int32_t orientation = 0;
  ERR_PASS(TraceGetOrientation(trace, &orientation));
  if (orientation != 0 && orientation != want) RingReverse(trace);
  return 0;
}

[[nodiscard]] int32_t StartHeight(const TRACE_t* trace, double* z) {
  POINT3_t start{};
  ERR_PASS(TraceGetEnds(0, trace, &start, nullptr));
  *z = start.z;
  return 0;
}

[[nodiscard]] int32_t RadiusAbove(const MILLTOOL_t* tool, const TRACE_t* trace, double levelZ, double* radius) {
  double z = 0.0;
  ERR_PASS(StartHeight(trace, &z));
  ERR_PASS(MToolGetRadiusAtHeight(tool, z - levelZ, radius, 0));
  return 0;
}

[[nodiscard]] int32_t CopyWithoutSelfCrossings(TRACE_t* trace, int32_t want, TracePtr* copy) {
  TracePtr made;
  ERR_PASS(TraceOffsetRemoveSelfIntersections(trace, OwnedOut(made)));
  ERR_PASS(Orient(want, made.get()));
  *copy = std::move(made);
  return 0;
}

[[nodiscard]] int32_t PlainCopy(const TRACE_t* trace, int32_t want, TracePtr* copy) {
  TracePtr made;
  ERR_PASS(TraceCopy(trace, OwnedOut(made)));
  ERR_PASS(Orient(want, made.get()));
  *copy = std::move(made);
  return 0;
}

[[nodiscard]] int32_t AppendTrace(TracePtr* trace, TraceListPtr* list) {
  TRACELISTNODE_t* head = list->release();
  const int32_t status = TraceListAppendTrace(trace->get(), &head);
  list->reset(head);
  ERR_PASS(status);
  (void)trace->release();
  return 0;
}

void ConcatInto(TraceListPtr* from, TraceListPtr* to) {
  TRACELISTNODE_t* head = to->release();
  BsListConcat(from->release(), &head);
  to->reset(head);
}

// The first node of the list, taken off it.
TraceListPtr PopFirst(TraceListPtr* list) {
  TRACELISTNODE_t* head = list->release();
  TRACELISTNODE_t* node = nullptr;
  BsListPopFirst(&head, &node);
  list->reset(head);
  return TraceListPtr(node);
}

Loop LoopOf(TRACE_t* trace) { return {trace, BoxOf(trace), RingCount(trace)}; }

std::vector<BOX_t> BoxesOf(const std::vector<Loop>& loops) {
  std::vector<BOX_t> boxes;
  for (const Loop& loop : loops) boxes.push_back(loop.box);
  return boxes;
}

// Appends the loops of the list, in its order, to *loops.
void AppendLoopsOf(TRACELISTNODE_t* list, std::vector<Loop>* loops) {
  (void)TraceListForEach(list, [&](TRACELISTNODE_t* node) -> int32_t {
    loops->push_back(LoopOf(node->trace));
    return 0;
  });
}

std::vector<Loop> LoopsOf(TRACELISTNODE_t* list) {
  std::vector<Loop> loops;
  AppendLoopsOf(list, &loops);
  return loops;
}

std::vector<Loop> LoopsOf(const std::vector<const TRACE_t*>& traces) {
  std::vector<Loop> loops;
  for (const TRACE_t* trace : traces) loops.push_back(LoopOf(const_cast<TRACE_t*>(trace)));
  return loops;
}

// Offsets the trace to side 1 (or 0) by distance into *loops; with chordTol
// above 0 the flat arcs of the loops become only the chords that keep within
// it of the arc (see ChordTolOf). made, when given, receives the loops made
// with their boxes, taken while the loops are still in the cache
// (tahoffset_bench, 1,000 islands: a walk of every loop's vertices from
// memory otherwise) and without a walk of the list per island.
[[nodiscard]] int32_t OffsetInto(int32_t side, double distance, double tol, double chordTol, const TRACE_t* trace,
                                 TraceListPtr* loops, std::vector<Loop>* made = nullptr) {
  TraceListPtr offsets;
  if (chordTol > 0.0) {
    ERR_PASS(TraceOffsetTraceFewChords(side, distance, tol, chordTol, nullptr, trace, OwnedOut(offsets), nullptr));
  } else {
    ERR_PASS(TraceOffsetTrace(side, distance, tol, nullptr, trace, OwnedOut(offsets), nullptr));
  }
  if (made != nullptr) AppendLoopsOf(offsets.get(), made);
  ConcatInto(&offsets, loops);
  return 0;
}

// The chord tolerance of the region offsets' flat arcs: a share of the
// simplification tolerance (of tol when that is larger), 0 (the
// tessellation's 15 chords or more) without simplification. The final
// simplification then still decides how far a loop strays from the true
// offset, as with the tessellation's finer chords, and grown islands that
// overlap or stay apart by more than twice the chord tolerance are merged or
// kept apart as before; the chords the simplification would remove are not
// made (tahoffset_bench: a third of the vertices to cut and classify).
double ChordTolOf(double tol, double simplifyTol) {
  if (!(simplifyTol > 0.0) || !(tol > 0.0)) return 0.0;
  return kChordShareOfSimplify * std::min(tol, simplifyTol);
}

// Whether a segment of the loop with fewer vertices comes near the other
// loop's box: the crossing search tries only segments whose boxes meet
// (within EPS_LENGTH_POINT), and the other loop's box holds every one of
// its segment boxes, so false means the pair has no crossing. It passes
// over the pairs whose boxes overlap only because one loop surrounds the
// other (a boundary's few sides around every island), before the search
// walks the long loop's segments.
bool SegmentsMayMeet(const Loop& a, const Loop& b) {
  const Loop& fewer = a.vertexCount <= b.vertexCount ? a : b;
  const BOX_t& other = a.vertexCount <= b.vertexCount ? b.box : a.box;
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t seg{};
  while (TraceNextSegment(fewer.trace, &cursor, &seg)) {
    BOX_t segBox{};
    // A segment without a box is left to the search.
    if (TraceSegBox(&seg, &segBox) < 0 || !BoxesApart(segBox, other, kSegmentBoxMargin)) return true;
  }
  return false;
}

// Whether SegmentsMayMeet is worth asking before the search: only when one
// loop is short. The search files the segments of each loop once for all
// its pairs and tests their boxes itself, where the walk takes one long
// loop's segments from memory again for each pair (tahoffset_bench, 1,000
// islands: 42 M instructions of walks against 9 M more in the search).
bool HasShortSide(const Loop& a, const Loop& b) { return std::min(a.vertexCount, b.vertexCount) <= kShortLoop; }

// The point at half the trace's length.
[[nodiscard]] int32_t MidPoint(const TRACE_t* trace, POINT3_t* point) {
  if (trace == nullptr || trace->first == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const POINT3_t start = TraceVertexPoint(TraceNodeVertex(trace->first));
  RINGNODE_t* last = BsListPrev(trace->first);
  const POINT3_t end = TraceVertexPoint(TraceNodeVertex(last));
  ERR_PASS(TraceGetMidPointBetween(trace, trace->first, &start, last, &end, nullptr, point, nullptr));
  return 0;
}

// TahClassifyTraceVsLoop for a midpoint already taken: a loop whose box is
// farther than the tolerance cannot hold the point nor pass near it.
[[nodiscard]] int32_t ClassifyPoint(const POINT3_t& point, const Loop& loop, double tol, int32_t* where) {
  *where = 0;
  if (!BoxHoldsXY(loop.box, point, tol + kBoxMargin)) return 0;
  if (TraceWithinXY(&point, loop.trace, tol) != 0) {
    *where = -1;
    return 0;
  }
  ERR_PASS(TracePointInsideOfBox(&point, loop.trace, &loop.box, where));
  return 0;
}

// How the pieces inside an island loop are decided.
enum class IslandRule {
  kClearance,   // kept when clear of every island source by its distance less the margin
  kDropInside,  // dropped
};

struct Decision {
  IslandRule rule;
  double clearanceMargin;                  // kClearance: V
  const std::vector<Obstacle>* obstacles;  // kClearance: the island sources
  // kClearance: per offset loop, the index in obstacles of the island it
  // was grown from, -1 for none (null: none known).
  const std::vector<int32_t>* grownFrom;
  // kClearance: how far a grown loop may come nearer to its island than the
  // distance it was grown by (see SurelyInsideGrown); 0 for no bound.
  double grownSlack;
};

// The obstacle offset loop index was grown from, -1 for none.
int32_t GrownFrom(const Decision& decision, size_t index) {
  if (decision.grownFrom == nullptr || index >= decision.grownFrom->size()) return -1;
  return (*decision.grownFrom)[index];
}

// Whether the point surely lies inside offset loop index, and farther than
// the classification tolerance from it, as ClassifyPoint would find by
// walking the whole loop: the loop is the only one grown from its island
// (the loops of an island are neighbours), so it bounds every point within
// the distance of the island, and it keeps within grownSlack of that
// distance, so a point within the distance less the slack and the
// tolerance of the island lies well inside it. The island's few sides are
// walked instead (tahoffset_bench, 1,000 islands: two walks of a long loop
// for each piece that a neighbour's grown loop covers).
bool SurelyInsideGrown(const POINT3_t& point, size_t index, const Decision& decision) {
  const int32_t from = GrownFrom(decision, index);
  if (from < 0 || !(decision.grownSlack > 0.0)) return false;
  if ((index > 0 && GrownFrom(decision, index - 1) == from) || GrownFrom(decision, index + 1) == from) return false;
  const Obstacle& island = (*decision.obstacles)[static_cast<size_t>(from)];
  const double reach = island.distance - decision.grownSlack - kClassifyTol;
  return reach > 0.0 && BoxHoldsXY(island.box, point, reach) && TraceWithinXY(&point, island.source, reach) != 0;
}

// *clear = 0 when the piece comes nearer to the obstacle than its distance
// less the margin; a source whose box lies farther than its distance cannot.
[[nodiscard]] int32_t CheckObstacle(const TRACE_t* piece, const BOX_t& pieceBox, const Obstacle& obstacle,
                                    double margin, int32_t* clear) {
  if (!BoxesMeet(pieceBox, obstacle.box, obstacle.distance + kBoxMargin)) return 0;
  int32_t verdict = 0;
  ERR_PASS(TraceOffsetCheckVertexClearance(obstacle.distance, margin, obstacle.source, piece, &verdict));
  if (verdict != 1) *clear = 0;
  return 0;
}

// 1 when the piece stays clear of every obstacle by its distance less the
// margin. The island whose grown loop holds the piece (first, -1 for none)
// is tried before the others: a piece inside that loop mostly comes near
// it, and the first obstacle too near decides.
[[nodiscard]] int32_t ClearOfObstacles(const TRACE_t* piece, const Decision& decision, int32_t first, int32_t* clear) {
  *clear = 1;
  const BOX_t pieceBox = BoxOf(piece);
  const std::vector<Obstacle>& obstacles = *decision.obstacles;
  const double margin = decision.clearanceMargin;
  if (first >= 0) ERR_PASS(CheckObstacle(piece, pieceBox, obstacles[static_cast<size_t>(first)], margin, clear));
  for (size_t k = 0; k < obstacles.size() && *clear == 1; ++k) {
    if (static_cast<int32_t>(k) == first) continue;
    ERR_PASS(CheckObstacle(piece, pieceBox, obstacles[k], margin, clear));
  }
  return 0;
}

// Whether a piece cut from the offset loops stays (see TahOffsetRegion 11).
// The piece lies on loop own, the one it was cut from, well within the
// classification tolerance: that loop would answer "on it", which holds the
// piece in the boundary for a boundary loop and passes over an island loop,
// so it is not asked (tahoffset_bench: a scan of its segments per piece).
[[nodiscard]] int32_t KeepPiece(const TRACE_t* piece, size_t own, const std::vector<Loop>& loops,
                                const BoxBins& loopBins, size_t boundaryCount, const Decision& decision, bool* keep) {
  *keep = false;
  POINT3_t mid{};
  ERR_PASS(MidPoint(piece, &mid));
  bool inBoundary = own < boundaryCount;
  for (size_t i = 0; i < boundaryCount && !inBoundary; ++i) {
    int32_t where = 0;
    ERR_PASS(ClassifyPoint(mid, loops[i], kClassifyTol, &where));
    inBoundary = where != 0;
  }
  if (!inBoundary) return 0;
  // Only the loops whose boxes may hold the middle can answer anything but
  // "outside"; they come in the order of the loops.
  std::vector<int32_t> near;
  loopBins.Near({mid.x, mid.y, 0, mid.x, mid.y, 0}, &near);
  for (const int32_t at : near) {
    const size_t i = static_cast<size_t>(at);
    if (i < boundaryCount || i == own) continue;
    if (!SurelyInsideGrown(mid, i, decision)) {
      int32_t where = 0;
      ERR_PASS(ClassifyPoint(mid, loops[i], kClassifyTol, &where));
      if (where != 1) continue;
    }
    if (decision.rule == IslandRule::kDropInside) return 0;
    int32_t clear = 0;
    ERR_PASS(ClearOfObstacles(piece, decision, GrownFrom(decision, i), &clear));
    *keep = clear == 1;
    return 0;
  }
  *keep = true;
  return 0;
}

// Whole loops when nothing crosses (see TahOffsetRegion 12).
[[nodiscard]] int32_t KeepWholeLoop(size_t index, const std::vector<Loop>& loops, size_t boundaryCount, bool* keep) {
  // The midpoint is taken once; ClassifyPoint then matches
  // TahClassifyTraceVsLoop against every candidate loop.
  POINT3_t point{};
  ERR_PASS(MidPoint(loops[index].trace, &point));
  const bool island = index >= boundaryCount;
  const size_t from = island ? 0 : boundaryCount;
  const size_t to = island ? boundaryCount : loops.size();
  // An island loop needs a boundary loop around it; a boundary loop goes
  // inside an island loop.
  bool inside = false;
  for (size_t i = from; i < to && !inside; ++i) {
    int32_t where = 0;
    ERR_PASS(ClassifyPoint(point, loops[i], kClassifyTol, &where));
    inside = where == 1;
  }
  *keep = island ? inside : !inside;
  return 0;
}

// The traces some crossing lies on, sorted.
std::vector<const TRACE_t*> TracesWithCrossings(const ARRAY_t* crossings) {
  std::vector<const TRACE_t*> traces;
  const auto* records = static_cast<const TRACECROSS_t*>(crossings->data);
  for (int32_t i = 0; i < crossings->count; ++i) {
    for (const TRACE_t* trace : {records[i].hitA.trace, records[i].hitB.trace}) {
      if (trace != nullptr) traces.push_back(trace);
    }
  }
  std::sort(traces.begin(), traces.end());
  traces.erase(std::unique(traces.begin(), traces.end()), traces.end());
  return traces;
}

// A loop no crossing lies on, without attachments: TraceSplitAtCrossings
// gives one piece, a copy with TRACEVTX_SPLIT cleared (on the loop too) and
// attribute 0, in a new list node. Kept, the loop itself moves over as that
// piece (the loops are read, never changed, until the pieces are joined);
// otherwise it stays in the offset list for the decisions still to come.
[[nodiscard]] int32_t KeepUncutLoop(TRACELISTNODE_t* node, size_t index, const std::vector<Loop>& loops,
                                    const BoxBins& loopBins, size_t boundaryCount, const Decision& decision,
                                    TraceListPtr* offsets, TraceListPtr* kept) {
  TRACE_t* trace = node->trace;
  TraceForEachVertex(trace, [](TRACEVERTEX_t& vertex) { vertex.flags &= ~TRACEVTX_SPLIT; });
  bool keep = false;
  ERR_PASS(KeepPiece(trace, index, loops, loopBins, boundaryCount, decision, &keep));
  if (!keep) return 0;
  TRACELISTNODE_t* piece = nullptr;
  ERR_PASS(TraceListNodeCreate(trace, &piece));
  trace->attribute = 0;
  TRACELISTNODE_t* head = offsets->release();
  BsListRemove(node, &head);
  offsets->reset(head);
  node->trace = nullptr;
  (void)TraceListFree(&node);
  TraceListPtr single(piece);
  ConcatInto(&single, kept);
  return 0;
}

// The obstacle each offset loop was grown or shrunk from, -1 for none:
// sourceOf[i] names loop i's entry of the obstacle traces, or stays empty.
using SourceOf = std::vector<int32_t>;

// Marks the loops from index first to count as offset from obstacle
// `source` by distance. An offset loop lies at its distance from its source within the
// offset tolerance (the direct offsets drop chains that cross the source,
// the diagram's loops are exact up to the arcs' chords), so beyond a few
// tolerances it cannot cross the source: that pair, the costliest of the
// crossing search (every chord of the loop lies near its source's box), is
// not searched.
void SourceOfLoops(size_t first, size_t count, int32_t source, double distance, double tol, SourceOf* sourceOf) {
  const int32_t mark = distance > kClearOfSourceTols * tol ? source : -1;
  sourceOf->resize(count, -1);
  for (size_t i = first; i < count; ++i) (*sourceOf)[i] = mark;
}

// The shared part of the builders: crossings of the offset loops with one
// another and with the obstacles, the pieces kept, joined into loops.
// offsets holds boundaryCount boundary loops, then the island loops, and
// loops the same in its order (obstacles those of the obstacle traces);
// loops kept whole are moved out of it. A loop is not searched against the
// obstacle sourceOf names for it (empty: every pair is searched).
[[nodiscard]] int32_t CutAndKeep(TraceListPtr* offsets, const std::vector<Loop>& loops, size_t boundaryCount,
                                 const std::vector<Loop>& obstacles, const SourceOf& sourceOf, const Decision& decision,
                                 double joinTol, TraceListPtr* kept) {
  ARRAY_t* array = nullptr;
  ERR_PASS(ArrayCreate(sizeof(TRACECROSS_t), kCrossingsGrowBy, kCrossingsGrowBy, &array));
  ArrayPtr crossings(array);
  // Every pair of loops once, and every loop against every obstacle; loops
  // whose boxes are apart cannot cross. The loops come first in traces, then
  // the obstacles.
  std::vector<TRACE_t*> traces;
  for (const Loop& loop : loops) traces.push_back(loop.trace);
  for (const Loop& obstacle : obstacles) traces.push_back(obstacle.trace);
  // The pieces' middles are classified within kClassifyTol of the boxes.
  const BoxBins loopBins(BoxesOf(loops), kClassifyTol + kBoxMargin);
  const BoxBins obstacleBins(BoxesOf(obstacles), kBoxMargin);
  std::vector<int32_t> pairs, near;
  for (size_t i = 0; i < loops.size(); ++i) {
    loopBins.Near(loops[i].box, &near);
    for (const int32_t at : near) {
      const size_t j = static_cast<size_t>(at);
      if (j <= i || !BoxesMeet(loops[i].box, loops[j].box, kBoxMargin) ||
          (HasShortSide(loops[i], loops[j]) && !SegmentsMayMeet(loops[i], loops[j]))) {
        continue;
      }
      pairs.push_back(static_cast<int32_t>(i));
      pairs.push_back(static_cast<int32_t>(j));
    }
    const int32_t source = i < sourceOf.size() ? sourceOf[i] : -1;
    obstacleBins.Near(loops[i].box, &near);
    for (const int32_t at : near) {
      const size_t k = static_cast<size_t>(at);
      if (static_cast<int32_t>(k) == source || !BoxesMeet(loops[i].box, obstacles[k].box, kBoxMargin) ||
          !SegmentsMayMeet(loops[i], obstacles[k])) {
        continue;
      }
      pairs.push_back(static_cast<int32_t>(i));
      pairs.push_back(static_cast<int32_t>(loops.size() + k));
    }
  }
  ERR_PASS(TraceCollectCrossingsOfPairsHeld(traces.data(), static_cast<int32_t>(traces.size()), pairs.data(),
                                            static_cast<int32_t>(pairs.size() / 2), crossings.get()));

  TraceListPtr result;
  if (crossings->count == 0) {
    // Every loop is decided before any moves: the decisions read them all.
    std::vector<char> keeps(loops.size(), 0);
    for (size_t i = 0; i < loops.size(); ++i) {
      bool keep = false;
      ERR_PASS(KeepWholeLoop(i, loops, boundaryCount, &keep));
      keeps[i] = keep ? 1 : 0;
    }
    // The kept loops move over whole; the offset list keeps the others.
    TRACELISTNODE_t* head = offsets->release();
    TRACELISTNODE_t* node = head;
    for (size_t i = 0; i < loops.size(); ++i) {
      TRACELISTNODE_t* next = BsListNext(node);
      if (keeps[i] != 0) {
        BsListRemove(node, &head);
        TRACELISTNODE_t* tail = result.release();
        BsListAppend(node, &tail);
        result.reset(tail);
      }
      node = next;
    }
    offsets->reset(head);
    *kept = std::move(result);
    return 0;
  }
  const std::vector<const TRACE_t*> cut = TracesWithCrossings(crossings.get());
  TRACELISTNODE_t* offsetNode = offsets->get();  // the node of the loop
  for (size_t index = 0; index < loops.size(); ++index) {
    const Loop& loop = loops[index];
    TRACELISTNODE_t* nextNode = BsListNext(offsetNode);
    if (loop.trace->attachments == nullptr && !std::binary_search(cut.begin(), cut.end(), loop.trace)) {
      ERR_PASS(KeepUncutLoop(offsetNode, index, loops, loopBins, boundaryCount, decision, offsets, &result));
      offsetNode = nextNode;
      continue;
    }
    offsetNode = nextNode;
    TraceListPtr pieces;
    ERR_PASS(TraceSplitAtCrossings(crossings.get(), loop.trace, OwnedOut(pieces)));
    while (pieces != nullptr) {
      TraceListPtr single = PopFirst(&pieces);
      bool keep = false;
      ERR_PASS(KeepPiece(single->trace, index, loops, loopBins, boundaryCount, decision, &keep));
      if (keep) ConcatInto(&single, &result);
    }
  }
  if (result != nullptr) ERR_PASS(TraceGraphJoinTraces(joinTol, 1, OwnedOut(result)));
  *kept = std::move(result);
  return 0;
}

// Drops the loops TraceListKeepAreaRange(minArea) drops, and simplifies
// every other one keeping the side changes, then sets its height and, when
// sideFlags is not 0, its vertex flags as TraceSetVertexFlags does. A loop is
// finished right after its area is taken, while it is still in the cache
// (tahoffset_bench, 1,000 islands: the joined loops are read from memory
// once, not twice).
[[nodiscard]] int32_t FinishLoops(double minArea, double simplifyTol, double z, int32_t sideFlags,
                                  TraceListPtr* loops) {
  TraceListPtr rest = std::move(*loops);
  TraceListPtr kept;
  while (rest != nullptr) {
    TraceListPtr single = PopFirst(&rest);
    TRACE_t* trace = single->trace;
    double area = 0.0;
    if (TraceIsClosedXY(trace) == 0 || TraceArea(trace, &area) < 0 || !(area > minArea)) continue;
    ERR_PASS(TraceSimplify(simplifyTol, nullptr, SimplifyTest, trace));
    TraceForEachVertex(trace, [&](TRACEVERTEX_t& vertex) {
      vertex.z = z;
      if (sideFlags != 0) vertex.flags = sideFlags | (vertex.flags & TRACEVTX_ARC_INTERIOR);
    });
    ConcatInto(&single, &kept);
  }
  *loops = std::move(kept);
  return 0;
}

void AppendPasses(TraceListPtr* loops, TRACELISTNODE_t** passes) { BsListConcat(loops->release(), passes); }

}  // namespace

int32_t TahClassifyTraceVsLoop(double tol, const TRACE_t* trace, const TRACE_t* loop, int32_t* where) {
  if (trace == nullptr || loop == nullptr || where == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  POINT3_t mid{};
  ERR_PASS(MidPoint(trace, &mid));
  if (TraceWithinXY(&mid, loop, tol) != 0) {
    *where = -1;
    return 0;
  }
  ERR_PASS(TracePointInside(&mid, loop, where));
  return 0;
}

int32_t TahSimplifyKeepFlagRuns(void* data, const int32_t* previous, const int32_t* middle, const int32_t* next) {
  (void)data;
  if (previous == nullptr || middle == nullptr || next == nullptr) return 0;
  return *previous == *middle && *middle == *next ? 1 : 0;
}

int32_t TahOffsetRegion(int32_t mode, double levelZ, double tol, double stepOver, double simplifyTol, double allowance,
                        void* unused, const MILLTOOL_t* tool, TRACENEST_t* region, TRACENEST_t* islands,
                        double* offsetDistance, TRACELISTNODE_t** passes) {
  (void)unused;  // callers pass a context that the offsets do not need
  if (region == nullptr || region->trace == nullptr || passes == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (mode != TAHOFFSET_INSIDE && TraceAnyVertexFlag(region->trace, TRACEVTX_SIDE2) != 0 &&
      TraceAnyVertexFlag(region->trace, TRACEVTX_SIDE1) != 0) {
    ERR_PASS(
        TahOffsetRegionBySides(levelZ, tol, simplifyTol, allowance, tool, region, islands, offsetDistance, passes));
    return 0;
  }
  TracePtr boundary;
  ERR_PASS(CopyWithoutSelfCrossings(region->trace, 1, &boundary));
  double radius = 0.0;
  ERR_PASS(RadiusAbove(tool, boundary.get(), levelZ, &radius));
  const double base = mode == TAHOFFSET_INSIDE ? radius : radius - stepOver;
  const double chordTol = ChordTolOf(tol, simplifyTol);
  TraceListPtr offsets;
  // The loops of offsets in its order, taken as they are made; only the cut
  // among islands reads them.
  std::vector<Loop> offsetLoops;
  std::vector<Loop>* made = islands != nullptr ? &offsetLoops : nullptr;
  bool boundaryOffset = false;
  if (base > kNoDistance) {
    if (mode == TAHOFFSET_INSIDE) {
      ERR_PASS(OffsetInto(TRACEOFFSET_LEFT, base + allowance, tol, chordTol, boundary.get(), &offsets, made));
      boundaryOffset = true;
    } else if (mode == TAHOFFSET_OUTSIDE) {
      ERR_PASS(OffsetInto(TRACEOFFSET_RIGHT, base, tol, chordTol, boundary.get(), &offsets, made));
      boundaryOffset = true;
    }
  } else {
    TracePtr loop;
    ERR_PASS(TraceCopy(boundary.get(), OwnedOut(loop)));
    if (made != nullptr) made->push_back(LoopOf(loop.get()));
    ERR_PASS(AppendTrace(&loop, &offsets));
  }
  double reported = mode == TAHOFFSET_OUTSIDE ? 0.0 : base + allowance;
  if (offsets == nullptr) {
    if (offsetDistance != nullptr) *offsetDistance = reported;
    return 0;
  }
  const size_t boundaryCount = static_cast<size_t>(TraceListCount(offsets.get()));
  std::vector<TracePtr> sourceCopies;
  std::vector<Loop> obstacleLoops;  // of the obstacle traces: the boundary copy, then the grown islands
  SourceOf sourceOf;
  if (boundaryOffset) {
    SourceOfLoops(0, boundaryCount, 0, base + (mode == TAHOFFSET_INSIDE ? allowance : 0.0), tol, &sourceOf);
    if (islands != nullptr) obstacleLoops.push_back(LoopOf(boundary.get()));
    sourceCopies.push_back(std::move(boundary));
  }
  std::vector<Obstacle> obstacles;
  std::vector<int32_t> grownFrom;
  if (islands != nullptr) {
    TRACENEST_t* island = islands;
    do {
      TracePtr copy;
      ERR_PASS(CopyWithoutSelfCrossings(island->trace, -1, &copy));
      double grow = 0.0;
      ERR_PASS(RadiusAbove(tool, copy.get(), levelZ, &grow));
      reported = grow + allowance;
      if (grow > kNoDistance) {
        const size_t first = offsetLoops.size();
        ERR_PASS(OffsetInto(TRACEOFFSET_LEFT, grow + allowance, tol, chordTol, copy.get(), &offsets, &offsetLoops));
        SourceOfLoops(first, offsetLoops.size(), static_cast<int32_t>(obstacleLoops.size()), grow + allowance, tol,
                      &sourceOf);
        grownFrom.resize(first, -1);
        grownFrom.resize(sourceOf.size(), static_cast<int32_t>(obstacles.size()));  // sized to the loops
        obstacleLoops.push_back(LoopOf(copy.get()));
        obstacles.push_back({copy.get(), grow + allowance, obstacleLoops.back().box});
        sourceCopies.push_back(std::move(copy));
      } else {
        offsetLoops.push_back(LoopOf(copy.get()));
        ERR_PASS(AppendTrace(&copy, &offsets));
      }
      island = BsListNext(island);
    } while (island != islands);
  }
  TraceListPtr loops;
  if (islands == nullptr) {
    loops = std::move(offsets);
  } else {
    double chord = 0.0;
    (void)MathGetTolerance(TOL_CHORD, &chord);
    const Decision decision{IslandRule::kClearance, std::max({chord, tol, 0.1 * stepOver}), &obstacles, &grownFrom,
                            kClearOfSourceTols * tol};
    ERR_PASS(CutAndKeep(&offsets, offsetLoops, boundaryCount, obstacleLoops, sourceOf, decision, kJoinTol, &loops));
  }
  const double minArea = std::max(tol * tol, kMinLoopArea);
  ERR_PASS(FinishLoops(minArea, simplifyTol, levelZ, mode == TAHOFFSET_INSIDE ? TRACEVTX_SIDE1 : 0, &loops));
  if (offsetDistance != nullptr) *offsetDistance = reported;
  AppendPasses(&loops, passes);
  return 0;
}

int32_t TahOffsetRegionBySides(double levelZ, double tol, double simplifyTol, double allowance, const MILLTOOL_t* tool,
                               TRACENEST_t* region, TRACENEST_t* islands, double* offsetDistance,
                               TRACELISTNODE_t** passes) {
  if (passes == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (region == nullptr || region->trace == nullptr) return 0;
  TracePtr boundary;
  ERR_PASS(PlainCopy(region->trace, 1, &boundary));
  double radius = 0.0;
  ERR_PASS(RadiusAbove(tool, boundary.get(), levelZ, &radius));
  double reported = allowance + radius;
  TraceListPtr offsets;
  if (radius > kNoDistance) {
    ERR_PASS(TraceOffsetBySideFlags(boundary.get(), tol, allowance + radius, 0.0, OwnedOut(offsets)));
  } else {
    TracePtr loop;
    ERR_PASS(TraceCopy(boundary.get(), OwnedOut(loop)));
    ERR_PASS(AppendTrace(&loop, &offsets));
  }
  if (offsets == nullptr) {
    if (offsetDistance != nullptr) *offsetDistance = reported;
    return 0;
  }
  const size_t boundaryCount = static_cast<size_t>(TraceListCount(offsets.get()));
  std::vector<TracePtr> sourceCopies;
  std::vector<const TRACE_t*> obstacleTraces;
  obstacleTraces.push_back(boundary.get());
  sourceCopies.push_back(std::move(boundary));
  if (islands != nullptr) {
    TRACENEST_t* island = islands;
    do {
      TracePtr copy;
      ERR_PASS(TraceCopy(island->trace, OwnedOut(copy)));
      TraceSetVertexFlags(TRACEVTX_SIDE1, copy.get());
      ERR_PASS(Orient(-1, copy.get()));
      double grow = 0.0;
      ERR_PASS(RadiusAbove(tool, copy.get(), levelZ, &grow));
      reported = allowance + grow;
      if (grow > kNoDistance) {
        ERR_PASS(OffsetInto(TRACEOFFSET_LEFT, allowance + grow, tol, 0.0, copy.get(), &offsets));
      } else {
        TracePtr loop;
        ERR_PASS(TraceCopy(copy.get(), OwnedOut(loop)));
        ERR_PASS(AppendTrace(&loop, &offsets));
      }
      obstacleTraces.push_back(copy.get());
      sourceCopies.push_back(std::move(copy));
      island = BsListNext(island);
    } while (island != islands);
  }
  const Decision decision{IslandRule::kDropInside, 0.0, nullptr, nullptr, 0.0};
  TraceListPtr loops;
  ERR_PASS(CutAndKeep(&offsets, LoopsOf(offsets.get()), boundaryCount, LoopsOf(obstacleTraces), {}, decision,
                      kJoinTolBySides, &loops));
  (void)TraceListRemoveOpen(OwnedOut(loops));
  (void)TraceListRemoveSmall(5.0 * tol, tol, OwnedOut(loops));
  ERR_PASS(FinishLoops(std::max(tol * tol, kMinLoopArea), simplifyTol, levelZ, 0, &loops));
  if (offsetDistance != nullptr) *offsetDistance = reported;
  AppendPasses(&loops, passes);
  return 0;
}

int32_t TahOffsetRegionFixed(double tol, double distance, TRACENEST_t* region, TRACENEST_t* islands,
                             TRACELISTNODE_t** passes) {
  if (region == nullptr || region->trace == nullptr || passes == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  double workZ = 0.0;
  ERR_PASS(StartHeight(islands != nullptr ? islands->trace : region->trace, &workZ));
  TracePtr boundary;
  ERR_PASS(PlainCopy(region->trace, 1, &boundary));
  TraceSetZ(workZ, boundary.get());
  TraceListPtr offsets;
  if (distance > kNoDistance) ERR_PASS(OffsetInto(TRACEOFFSET_LEFT, distance, tol, 0.0, boundary.get(), &offsets));
  if (offsets == nullptr) ERR_PASS(AppendTrace(&boundary, &offsets));
  const size_t boundaryCount = static_cast<size_t>(TraceListCount(offsets.get()));
  std::vector<const TRACE_t*> obstacleTraces{region->trace};
  if (islands != nullptr) {
    TRACENEST_t* island = islands;
    do {
      TracePtr copy;
      ERR_PASS(PlainCopy(island->trace, -1, &copy));
      TraceSetZ(workZ, copy.get());
      if (distance > kNoDistance) {
        ERR_PASS(OffsetInto(TRACEOFFSET_LEFT, distance, tol, 0.0, copy.get(), &offsets));
      } else {
        ERR_PASS(AppendTrace(&copy, &offsets));
      }
      obstacleTraces.push_back(island->trace);
      island = BsListNext(island);
    } while (island != islands);
  }
  const Decision decision{IslandRule::kDropInside, 0.0, nullptr, nullptr, 0.0};
  TraceListPtr loops;
  ERR_PASS(CutAndKeep(&offsets, LoopsOf(offsets.get()), boundaryCount, LoopsOf(obstacleTraces), {}, decision, kJoinTol,
                      &loops));
  (void)TraceListKeepAreaRange(std::max(tol * tol, kMinLoopArea), nullptr, OwnedOut(loops));
  (void)TraceListForEach(loops.get(), [&](TRACELISTNODE_t* node) -> int32_t {
    TraceSetZ(workZ, node->trace);
    TraceSetVertexFlags(TRACEVTX_SIDE1, node->trace);
    return 0;
  });
  AppendPasses(&loops, passes);
  return 0;
}

void TahNestReverseTraces(int32_t mode, int32_t depth, TRACENEST_t* list) {
  if (list == nullptr) return;
  TRACENEST_t* node = list;
  do {
    if (mode == 1 || (mode == 2 && depth % 2 == 1)) RingReverse(node->trace);
    TahNestReverseTraces(mode, depth + 1, node->children);
    node = BsListNext(node);
  } while (node != list);
}

void TahNestOrientTraces(int32_t mode, int32_t depth, TRACENEST_t* list) {
  if (list == nullptr) return;
  TRACENEST_t* node = list;
  do {
    int32_t orientation = 0;
    if (mode == 0 || mode == 1) (void)TraceGetOrientation(node->trace, &orientation);  // 0 leaves the loop
    if ((mode == 0 && orientation == 1) || (mode == 1 && orientation == -1) || (mode == 2 && depth % 2 == 1)) {
      RingReverse(node->trace);
    }
    TahNestOrientTraces(mode, depth + 1, node->children);
    node = BsListNext(node);
  } while (node != list);
}

void TahNestDrawTraces(int32_t colour, TRACENEST_t* list) {
  if (list == nullptr) return;
  TRACENEST_t* node = list;
  do {
    DbgDrawTraceIfAny(colour, node->trace);
    TahNestDrawTraces(colour, node->children);
    node = BsListNext(node);
  } while (node != list);
}
