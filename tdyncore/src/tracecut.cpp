#include "tracecut.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

#include "alloc.h"
#include "error.h"
#include "tolerance.h"
#include "tracebuild.h"
#include "traceclosest.h"
#include "tracecross.h"
#include "tracemeasure.h"
#include "traceseg.h"
#include "traceseglines.h"
#include "tracetransform.h"
#include "vec3.h"

namespace {

constexpr double kPlanarTolerance = 1e-6;

bool IsCurved(const TRACESEG_t& seg) { return seg.kind == TRACESEG_ARC || seg.kind == TRACESEG_CIRCLE; }
POINT3_t At(const TRACEVERTEX_t* vertex) { return TraceVertexPoint(vertex); }
POINT3_t HitPoint(const TRACEHIT_t& hit) { return {hit.x, hit.y, hit.z}; }
RINGNODE_t* LastNode(const TRACE_t* trace) { return BsListPrev(trace->first); }
TRACEVERTEX_t* LastVertex(const TRACE_t* trace) { return TraceNodeVertex(LastNode(trace)); }

double Distance(bool inSpace, const POINT3_t& a, const POINT3_t& b) {
  return inSpace ? MathDistance(a, b) : Vec3DistanceXY(a, b);
}

// The segment that starts at node; kind 0 when none does (the last node).
TRACESEG_t SegmentAt(const TRACE_t* trace, RINGNODE_t* node) {
  TRACESEG_t seg{};
  RINGNODE_t* cursor = node;
  if (!TraceNextSegment(trace, &cursor, &seg)) seg = TRACESEG_t{};
  return seg;
}

// The point at t of an arc or circle (CvArcPointAtParameter).
int32_t PointOnCurve(const TRACESEG_t& seg, double t, POINT3_t* point) {
  ERR_PASS(TraceSegPointAt(&seg, t, point, nullptr));
  return 0;
}

// Pieces take their vertices one at a time: their nodes come in blocks (a
// two-vertex piece in one allocation) rather than two allocations a vertex.
int32_t NewTrace(TRACE_t** trace) {
  ERR_PASS(RingCreateReserved(sizeof(TRACEVERTEX_t), 2, trace));
  return 0;
}

int32_t Append(TRACE_t* trace, const TRACEVERTEX_t& vertex) {
  ERR_PASS(RingAppend(trace, &vertex));
  return 0;
}

// Copies of the records from `from` through `to` (stopping at the last
// node); clearSplit clears TRACEVTX_SPLIT on each source vertex before it is
// copied, so the source forgets the marks of earlier cuts.
int32_t AppendRun(const TRACE_t* trace, RINGNODE_t* from, RINGNODE_t* to, bool clearSplit, TRACE_t* piece) {
  RINGNODE_t* const last = LastNode(trace);
  for (RINGNODE_t* node = from;; node = BsListNext(node)) {
    if (clearSplit) TraceNodeVertex(node)->flags &= ~TRACEVTX_SPLIT;
    ERR_PASS(Append(piece, *TraceNodeVertex(node)));
    if (node == to || node == last) return 0;
  }
}

// Hands the trace to a new node at the end of *list; on failure the trace
// stays the caller's.
int32_t AppendPiece(TRACE_t** piece, TRACELISTNODE_t** list) {
  ERR_PASS(TraceListAppendTrace(*piece, list));
  *piece = nullptr;
  return 0;
}

// Frees the nodes of a list whose traces belong elsewhere.
void FreeNodesOnly(TRACELISTNODE_t** list) {
  TRACELISTNODE_t* node = nullptr;
  while (*list != nullptr && BsListPopFirst(list, &node) == 0) AllocFree(node);
}

// One copy of the whole trace with TRACEVTX_SPLIT cleared (in the copy);
// the motion code travels with it.
int32_t AppendWholeCopy(const TRACE_t* trace, TRACELISTNODE_t** list) {
  TRACE_t* copy = nullptr;
  ERR_PASS(TraceCopy(trace, &copy));
  TraceForEachVertex(copy, [](TRACEVERTEX_t& vertex) { vertex.flags &= ~TRACEVTX_SPLIT; });
  const int32_t status = AppendPiece(&copy, list);
  RingFree(&copy);
  ERR_PASS(status);
  return 0;
}

// A trace cut nowhere: TRACEVTX_SPLIT cleared on the source first, then one
// copy of it with motion code 0, as an uncut piece of no pass.
int32_t AppendUncutCopy(const TRACE_t* trace, TRACELISTNODE_t** list) {
  TraceForEachVertex(trace, [](TRACEVERTEX_t& vertex) { vertex.flags &= ~TRACEVTX_SPLIT; });
  ERR_PASS(AppendWholeCopy(trace, list));
  BsListPrev(*list)->trace->attribute = 0;
  return 0;
}

// ---- The walk over sorted hits -------------------------------------------------

bool IsFinite(const TRACEHIT_t& hit) {
  return std::isfinite(hit.x) && std::isfinite(hit.y) && std::isfinite(hit.z) && std::isfinite(hit.t);
}

// 0 when the hits, in their order, name start nodes of the trace's segments
// (the last node at t 0 after them) with finite numbers, and hits on one
// segment run forward; -2 otherwise. The walk relies on it.
int32_t ValidateHits(const TRACEHIT_t* hits, int32_t count, const TRACE_t* trace) {
  RINGNODE_t* const last = LastNode(trace);
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t seg{};
  bool onSegment = TraceNextSegment(trace, &cursor, &seg) != 0;
  for (int32_t i = 0; i < count; ++i) {
    const TRACEHIT_t& hit = hits[i];
    if (!IsFinite(hit)) ERR_RETURN(ERR_BAD_ARGUMENT);
    if (i > 0 && hit.node == hits[i - 1].node && hit.t < hits[i - 1].t - EPS_ZERO) {
      ERR_RETURN(ERR_BAD_ARGUMENT);
    }
    while (onSegment && seg.startNode != hit.node) {
      onSegment = TraceNextSegmentLinesInPlace(trace, &cursor, &seg) != 0;
    }
    if (onSegment) continue;
    if (hit.node != last || std::fabs(hit.t) > EPS_ZERO) ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  return 0;
}

// The piece test of a filtered cut; no test keeps every piece.
struct PieceFilter {
  TracePieceTest test = nullptr;
  void* context = nullptr;
};

struct HitWalk {
  const TRACE_t* trace;
  bool inSpace;
  TRACESEG_t current;  // the segment of the previous hit; kind 0 past the last one
  TRACE_t* piece;      // the piece being built, owned here
  TRACELISTNODE_t* pieces;
  PieceFilter filter;
  TRACE_t* dropped = nullptr;  // a piece the filter dropped, emptied, for the next one
  bool made = false;           // a piece was finished (kept or not)
  RING_t* stock = nullptr;     // spare nodes for new pieces; null: each piece its own block
};

// Spare nodes of the stock taken in when it holds fewer than a piece wants.
constexpr int32_t kStockBlockNodes = 64;

// A new empty piece holding room spare nodes of the stock, which takes in a
// block when it holds fewer; more, should the piece need them, come in
// growing blocks of its own.
int32_t StockPiece(RING_t* stock, int32_t room, RING_t** piece) {
  int32_t spares = 0;
  if (stock->spare != nullptr) {
    const RINGNODE_t* node = stock->spare;
    do {
      ++spares;
      node = BsListNext(node);
    } while (spares < room && node != stock->spare);
  }
  if (spares < room) ERR_PASS(RingAddSpares(stock, std::max(room, kStockBlockNodes)));
  ERR_PASS(RingCreateFromSpares(stock, room, piece));
  (*piece)->blockNodes = 2;
  return 0;
}

// A new piece with room for the given number of vertices, its nodes in one
// block (more, should it need them, in growing blocks); a piece the filter
// dropped is taken again. The room is not cleared: Append writes each node
// it takes whole (tahoffset_bench, 1,000 islands: the clearing wrote every
// piece's memory once more).
int32_t BeginPiece(HitWalk* walk, int32_t room) {
  if (walk->dropped != nullptr) {
    walk->piece = walk->dropped;
    walk->dropped = nullptr;
    return 0;
  }
  if (walk->stock != nullptr) {
    ERR_PASS(StockPiece(walk->stock, room, &walk->piece));
    return 0;
  }
  RING_t* piece = nullptr;
  ERR_PASS(RingCreate(sizeof(TRACEVERTEX_t), &piece));
  const int32_t status = RingAddSpares(piece, room);
  if (status < 0) {
    RingFree(&piece);
    ERR_RETURN(status);
  }
  piece->blockNodes = 2;
  walk->piece = piece;
  return 0;
}

// The vertices AppendRun copies from `from` to `to` (or the last node).
int32_t RunLength(const TRACE_t* trace, RINGNODE_t* from, const RINGNODE_t* to) {
  RINGNODE_t* const last = LastNode(trace);
  int32_t count = 1;
  for (RINGNODE_t* node = from; node != to && node != last; node = BsListNext(node)) ++count;
  return count;
}

// The vertices LeaveCurrent and ClosePiece add at most on the segment.
int32_t LeaveRoom(const TRACESEG_t& seg) { return IsCurved(seg) ? 1 : 0; }
int32_t CloseRoom(const TRACESEG_t& seg) { return IsCurved(seg) ? 2 : 1; }

// Hands the finished piece to the pieces, or, when the filter drops it,
// keeps it emptied for the next piece.
int32_t FinishPiece(HitWalk* walk) {
  walk->made = true;
  if (walk->filter.test != nullptr) {
    const int32_t keep = walk->filter.test(walk->filter.context, walk->piece);
    ERR_PASS(keep);
    if (keep == 0) {
      RingClear(walk->piece);
      walk->dropped = walk->piece;
      walk->piece = nullptr;
      return 0;
    }
  }
  ERR_PASS(AppendPiece(&walk->piece, &walk->pieces));
  return 0;
}

// Drops from the list (freed) the pieces that fail the filter, in order.
int32_t FilterPieces(const PieceFilter& filter, TRACELISTNODE_t** pieces) {
  if (filter.test == nullptr) return 0;
  TRACELISTNODE_t* kept = nullptr;
  int32_t status = 0;
  while (*pieces != nullptr && status >= 0) {
    TRACELISTNODE_t* piece = nullptr;
    BsListPopFirst(pieces, &piece);
    status = filter.test(filter.context, piece->trace);
    if (status > 0) {
      BsListAppend(piece, &kept);
    } else {
      TraceListFree(&piece);
    }
  }
  if (status < 0) {
    TraceListFree(pieces);
    TraceListFree(&kept);
    ERR_PASS(status);
  }
  *pieces = kept;
  return 0;
}

// A new piece starting with the cut end at hit, room for more vertices.
int32_t BeginPieceAt(HitWalk* walk, const TRACEHIT_t& hit, int32_t more) {
  ERR_PASS(BeginPiece(walk, 1 + more));
  ERR_PASS(Append(walk->piece, TraceVertexCopyAt(*TraceNodeVertex(hit.node), HitPoint(hit), TRACEVTX_SPLIT, 0)));
  return 0;
}

// Leaving the current segment after hit: an arc or circle gets an interior
// vertex in the middle of the rest of it.
int32_t LeaveCurrent(HitWalk* walk, const TRACEHIT_t& hit) {
  if (!IsCurved(walk->current)) return 0;
  POINT3_t middle{};
  ERR_PASS(PointOnCurve(walk->current, 0.5 * (hit.t + 1.0), &middle));
  ERR_PASS(Append(walk->piece,
                  TraceVertexCopyAt(*TraceNodeVertex(hit.node), middle, TRACEVTX_ARC_INTERIOR, TRACEVTX_SPLIT)));
  return 0;
}

// Ends the piece at hit, the current segment's interior vertex at the
// middle parameter, and appends it to the pieces.
int32_t ClosePiece(HitWalk* walk, const TRACEHIT_t& hit, double middle) {
  TRACEVERTEX_t* last = LastVertex(walk->piece);
  const POINT3_t point = HitPoint(hit);
  if (Distance(walk->inSpace, At(last), point) > EPS_ZERO && hit.t > EPS_ZERO) {
    const TRACEVERTEX_t before = *last;
    if (IsCurved(walk->current)) {
      POINT3_t onCurve{};
      ERR_PASS(PointOnCurve(walk->current, middle, &onCurve));
      ERR_PASS(Append(walk->piece, TraceVertexCopyAt(before, onCurve, TRACEVTX_ARC_INTERIOR, TRACEVTX_SPLIT)));
    }
    ERR_PASS(Append(walk->piece, TraceVertexCopyAt(before, point, TRACEVTX_SPLIT, 0)));
  } else {
    TraceVertexSetPoint(last, point);
    last->flags |= TRACEVTX_SPLIT;
  }
  ERR_PASS(FinishPiece(walk));
  return 0;
}

// From the last node rather than a null cursor (the same segment): the
// backward walk from null counts every segment of the loop to number the
// last one, a walk of the whole boundary per cut (BM_VCutLinePasses,
// bench/vcut_bench.cpp). A trace of one vertex keeps the null cursor.
RINGNODE_t* LastSegmentStart(const TRACE_t* trace) {
  RINGNODE_t* const last = LastNode(trace);
  RINGNODE_t* cursor = last == trace->first ? nullptr : last;
  TRACESEG_t seg{};
  return TracePrevSegment(trace, &cursor, &seg) ? seg.startNode : nullptr;
}

// The piece from the trace's start to the first hit; the walk's current
// segment is the hit's.
int32_t HeadPiece(HitWalk* walk, const TRACEHIT_t& head) {
  const TRACE_t* trace = walk->trace;
  ERR_PASS(BeginPiece(walk, RunLength(trace, trace->first, head.node) + CloseRoom(walk->current)));
  ERR_PASS(AppendRun(trace, trace->first, head.node, true, walk->piece));
  ERR_PASS(ClosePiece(walk, head, 0.5 * head.t));
  return 0;
}

// The piece between two hits in a row; the walk's current segment, the
// previous hit's, becomes the hit's.
int32_t MiddlePiece(HitWalk* walk, const TRACEHIT_t& previous, const TRACEHIT_t& hit) {
  const TRACE_t* trace = walk->trace;
  const bool moves = hit.node != previous.node;
  const TRACESEG_t closing = moves ? SegmentAt(trace, hit.node) : walk->current;
  const int32_t run = moves ? LeaveRoom(walk->current) + RunLength(trace, walk->current.endNode, hit.node) : 0;
  ERR_PASS(BeginPieceAt(walk, previous, run + CloseRoom(closing)));
  double middle = 0.5 * (previous.t + hit.t);
  if (moves) {
    ERR_PASS(LeaveCurrent(walk, previous));
    ERR_PASS(AppendRun(trace, walk->current.endNode, hit.node, true, walk->piece));
    walk->current = closing;
    middle = 0.5 * hit.t;
  }
  ERR_PASS(ClosePiece(walk, hit, middle));
  return 0;
}

// The piece from the last hit to the trace's end; the walk's current
// segment is the hit's.
int32_t TailPiece(HitWalk* walk, const TRACEHIT_t& tail) {
  const TRACE_t* trace = walk->trace;
  RINGNODE_t* const last = LastNode(trace);
  const int32_t rest = walk->current.kind != 0 ? RunLength(trace, walk->current.endNode, last) : 0;
  ERR_PASS(BeginPieceAt(walk, tail, LeaveRoom(walk->current) + rest));
  ERR_PASS(LeaveCurrent(walk, tail));
  if (walk->current.kind != 0) {
    ERR_PASS(AppendRun(trace, walk->current.endNode, last, true, walk->piece));
  }
  ERR_PASS(FinishPiece(walk));
  return 0;
}

// The pieces between the hits; *startCut / *endCut when the first / last
// hit lies at the trace's start / end.
int32_t WalkHits(HitWalk* walk, const POINT3_t& start, const POINT3_t& end, const TRACEHIT_t* hits, int32_t count,
                 bool* startCut, bool* endCut) {
  const TRACE_t* trace = walk->trace;
  RINGNODE_t* const first = trace->first;
  RINGNODE_t* const last = LastNode(trace);
  const TRACEHIT_t& head = hits[0];
  *startCut = Distance(walk->inSpace, start, HitPoint(head)) <= EPS_ZERO ||
              (head.node == first && std::fabs(head.t) <= EPS_ZERO);
  walk->current = SegmentAt(trace, head.node);
  if (!*startCut) ERR_PASS(HeadPiece(walk, head));
  for (int32_t i = 1; i < count; ++i) ERR_PASS(MiddlePiece(walk, hits[i - 1], hits[i]));
  const TRACEHIT_t& tail = hits[count - 1];
  *endCut = Distance(walk->inSpace, HitPoint(tail), end) <= EPS_ZERO ||
            (tail.node == last && std::fabs(tail.t) <= EPS_ZERO) ||
            (std::fabs(tail.t - 1.0) <= EPS_ZERO && tail.node == LastSegmentStart(trace));
  if (*endCut) return 0;
  ERR_PASS(TailPiece(walk, tail));
  return 0;
}

// Joins the first piece behind the last when they meet at the closing point.
int32_t Rejoin(bool inSpace, TRACELISTNODE_t** pieces) {
  if (TraceListCount(*pieces) < 2) return 0;
  TRACELISTNODE_t* head = *pieces;
  TRACELISTNODE_t* tail = BsListPrev(head);
  const POINT3_t start = At(TraceNodeVertex(head->trace->first));
  const POINT3_t end = At(LastVertex(tail->trace));
  if (Distance(inSpace, start, end) > EPS_ZERO) return 0;
  BsListRemove(head, pieces);
  const int32_t status = RingAppendRing(&head->trace, &tail->trace);
  if (status < 0) {
    BsListPrepend(head, pieces);
    ERR_RETURN(status);
  }
  AllocFree(head);
  return 0;
}

// A closed trace cut only where it closes: the whole trace, both ends cut.
int32_t AppendWholeCut(const TRACE_t* trace, TRACELISTNODE_t** pieces) {
  ERR_PASS(AppendWholeCopy(trace, pieces));
  TRACE_t* piece = BsListPrev(*pieces)->trace;
  TraceNodeVertex(piece->first)->flags |= TRACEVTX_SPLIT;
  LastVertex(piece)->flags |= TRACEVTX_SPLIT;
  return 0;
}

// The walk's pieces with the trace's motion code appended to *list when the
// cut's status is 0; on a failure all it made is freed.
int32_t HandOutPieces(int32_t status, HitWalk* walk, TRACELISTNODE_t** list) {
  if (status < 0) {
    RingFree(&walk->piece);
    TraceListFree(&walk->pieces);
    ERR_RETURN(status);
  }
  TraceListSetMotionCode(walk->trace->attribute, walk->pieces);
  BsListConcat(walk->pieces, list);
  return 0;
}

// A filter given with a closed trace that may be rejoined tests the pieces
// once they are all made (the join needs the first and the last).
int32_t CutAtSortedHits(const TRACE_t* trace, bool inSpace, bool join, const POINT3_t& start, const POINT3_t& end,
                        const TRACEHIT_t* hits, int32_t count, const PieceFilter& filter, TRACELISTNODE_t** list) {
  const bool filterAfter = join && TraceIsClosed(trace);
  HitWalk walk{trace, inSpace, {}, nullptr, nullptr, filterAfter ? PieceFilter{} : filter};
  bool startCut = false, endCut = false;
  int32_t status = WalkHits(&walk, start, end, hits, count, &startCut, &endCut);
  // Only this trace's pieces are joined: the caller's list may hold others.
  if (status == 0 && join && TraceIsClosed(trace) && !startCut && !endCut && count > 1) {
    status = Rejoin(inSpace, &walk.pieces);
  }
  if (status == 0 && !walk.made) {
    status = AppendWholeCut(trace, &walk.pieces);
    if (status == 0 && !filterAfter) status = FilterPieces(filter, &walk.pieces);
  }
  if (status == 0 && filterAfter) status = FilterPieces(filter, &walk.pieces);
  RingFree(&walk.dropped);
  ERR_PASS(HandOutPieces(status, &walk, list));
  return 0;
}

// One piece of CutAtSortedHits (in XY, joined, no filter) into walk.pieces,
// made by the walk's own steps: from hit `from` (-1 the start) to hit `to`
// (count the end), or, with from past to, the last piece with the first
// joined behind it.
int32_t CutOnePiece(HitWalk* walk, const TRACEHIT_t* hits, int32_t count, int32_t from, int32_t to) {
  const TRACE_t* trace = walk->trace;
  if (from == -1 && to == count) {
    ERR_PASS(AppendWholeCut(trace, &walk->pieces));
    return 0;
  }
  const bool joined = from > to;
  if (from == -1 || joined) {
    walk->current = SegmentAt(trace, hits[0].node);
    ERR_PASS(HeadPiece(walk, hits[0]));
  }
  if (to == count || joined) {
    walk->current = SegmentAt(trace, hits[count - 1].node);
    ERR_PASS(TailPiece(walk, hits[count - 1]));
  }
  if (joined) {
    // The cut's own join of the first piece behind the last.
    ERR_PASS(Rejoin(walk->inSpace, &walk->pieces));
    return 0;
  }
  if (from >= 0 && to < count) {
    walk->current = SegmentAt(trace, hits[from].node);
    ERR_PASS(MiddlePiece(walk, hits[from], hits[to]));
  }
  return 0;
}

// TraceCutPieceAtHits, the piece's nodes from the stock when one is given.
int32_t CutPieceAtHits(RING_t* stock, const TRACE_t* trace, const TRACEHIT_t* hits, int32_t count, int32_t from,
                       int32_t to, TRACELISTNODE_t** list) {
  if (trace == nullptr || trace->first == nullptr || list == nullptr || count < 0 || (count > 0 && hits == nullptr)) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  if (count == 0) {
    ERR_PASS(AppendUncutCopy(trace, list));
    return 0;
  }
  const bool joined = from == count - 1 && to == 0 && count > 1;
  const bool alone = from >= -1 && to <= count && (to == from + 1 || (from == -1 && to == count));
  if (!joined && !alone) ERR_RETURN(ERR_BAD_ARGUMENT);
  HitWalk walk{trace, false, {}, nullptr, nullptr, PieceFilter{}};
  walk.stock = stock;
  ERR_PASS(HandOutPieces(CutOnePiece(&walk, hits, count, from, to), &walk, list));
  return 0;
}

bool HitBefore(const TRACEHIT_t& a, const TRACEHIT_t& b) { return TraceHitCompare(&a, &b) < 0; }

// The hits of the crossings on each trace, in the order a scan of the
// records finds them (hit A, then hit B, record by record): a list of many
// traces is cut without scanning every record for every trace.
struct HitsByTrace {
  const TRACECROSS_t* records = nullptr;
  int32_t count = 0;         // hits, two a record
  int32_t* order = nullptr;  // hit numbers (2 record + 0 for A, 1 for B), by trace, then number
};

const TRACEHIT_t& HitNumbered(const HitsByTrace& index, int32_t number) {
  const TRACECROSS_t& record = index.records[number / 2];
  return number % 2 == 0 ? record.hitA : record.hitB;
}

void HitsByTraceFree(HitsByTrace* index) {
  AllocFree(index->order);
  *index = {};
}

// False (nothing held) without memory: the records are then scanned.
bool HitsByTraceMake(const ARRAY_t* crossings, HitsByTrace* index) {
  *index = {};
  if (crossings == nullptr || crossings->count == 0) return false;
  index->records = static_cast<const TRACECROSS_t*>(crossings->data);
  index->count = 2 * crossings->count;
  index->order = static_cast<int32_t*>(AllocBytes(sizeof(int32_t) * static_cast<size_t>(index->count)));
  if (index->order == nullptr) return false;
  for (int32_t i = 0; i < index->count; ++i) index->order[i] = i;
  std::stable_sort(index->order, index->order + index->count, [&](int32_t a, int32_t b) {
    return std::less<const TRACE_t*>()(HitNumbered(*index, a).trace, HitNumbered(*index, b).trace);
  });
  return true;
}

// The trace's hit numbers in the index, in scan order.
struct HitSpan {
  const int32_t* begin;
  const int32_t* end;
};

HitSpan IndexedHits(const HitsByTrace& index, const TRACE_t* trace) {
  auto before = [&](int32_t n, const TRACE_t* t) {
    return std::less<const TRACE_t*>()(HitNumbered(index, n).trace, t);
  };
  auto after = [&](const TRACE_t* t, int32_t n) { return std::less<const TRACE_t*>()(t, HitNumbered(index, n).trace); };
  const int32_t* const first = index.order;
  const int32_t* const end = index.order + index.count;
  const int32_t* begin = std::lower_bound(first, end, trace, before);
  return {begin, std::upper_bound(begin, end, trace, after)};
}

// TraceCrossGatherHits through the index.
int32_t GatherIndexedHits(const HitsByTrace& index, const HitSpan& span, ARRAY_t* hits) {
  const int32_t first = hits->count;
  for (const int32_t* at = span.begin; at != span.end; ++at) ERR_PASS(ArrayAppend(&HitNumbered(index, *at), hits));
  ERR_PASS(TraceCrossThinHits(first, hits));
  return 0;
}

// How many of the records' hits lie on the trace.
int32_t HitsOnTrace(const ARRAY_t* crossings, const TRACE_t* trace) {
  if (crossings == nullptr) return 0;
  const auto* records = static_cast<const TRACECROSS_t*>(crossings->data);
  int32_t count = 0;
  for (int32_t i = 0; i < crossings->count; ++i) {
    count += (records[i].hitA.trace == trace ? 1 : 0) + (records[i].hitB.trace == trace ? 1 : 0);
  }
  return count;
}

// TraceSplitAtHitsMode keeping only the pieces that pass the filter.
int32_t SplitAtHitsFiltered(bool inSpace, bool join, ARRAY_t* hits, const TRACE_t* trace, const PieceFilter& filter,
                            TRACELISTNODE_t** list) {
  if (!trace) return 0;
  if (!hits || !list || hits->elementSize != static_cast<int32_t>(sizeof(TRACEHIT_t))) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  POINT3_t start{}, end{};
  ERR_PASS(TraceGetEnds(0, trace, &start, nullptr));
  ERR_PASS(TraceGetEnds(1, trace, &end, nullptr));
  if (hits->count == 0) {
    TRACELISTNODE_t* copy = nullptr;
    ERR_PASS(AppendUncutCopy(trace, &copy));
    ERR_PASS(FilterPieces(filter, &copy));
    BsListConcat(copy, list);
    return 0;
  }
  auto* records = static_cast<TRACEHIT_t*>(hits->data);
  // A stable sort: hits of one key and parameter keep the caller's order.
  // Gathered hits come sorted already (a sort would only copy them about);
  // a non-finite hit fails the validation whatever its place.
  if (!std::is_sorted(records, records + hits->count, HitBefore)) {
    std::stable_sort(records, records + hits->count, HitBefore);
  }
  ERR_PASS(ValidateHits(records, hits->count, trace));
  ERR_PASS(CutAtSortedHits(trace, inSpace, join, start, end, records, hits->count, filter, list));
  return 0;
}

// ---- Two-vertex lines ---------------------------------------------------------
// Pattern lines are straight lines of two vertices, a thousand of them cut
// at a few hits each and half their pieces dropped by the filter
// (BM_VCutLinePasses, bench/vcut_bench.cpp). Their pieces are worked out
// here step by step as WalkHits makes them, without its segment walks: a
// piece has at most two vertices, is tested in one reused trace, and the
// nodes of the kept ones come from one block for the whole line.

constexpr int32_t kLineHitsMost = 64;  // a line hit more often takes the general walk

// The pieces of a line being cut: the piece in the making, the pieces kept.
struct LineWalk {
  RING_t* stock = nullptr;  // spare nodes for the pieces
  int32_t stockBlock = 0;   // nodes the stock takes in when it runs short
  TRACE_t* piece = nullptr;
  TRACELISTNODE_t* pieces = nullptr;
  PieceFilter filter;
};

void LineWalkFree(LineWalk* walk) {
  RingFree(&walk->piece);
  TraceListFree(&walk->pieces);
}

// A new piece with two nodes of the stock, which takes in a block of them
// when it holds fewer.
int32_t LinePieceBegin(LineWalk* walk) {
  if (walk->piece != nullptr) return 0;  // a dropped piece, emptied
  RING_t* stock = walk->stock;
  if (stock->spare == nullptr || BsListNext(stock->spare) == stock->spare) {
    ERR_PASS(RingAddSpares(stock, walk->stockBlock));
  }
  ERR_PASS(RingCreateFromSpares(stock, 2, &walk->piece));
  walk->piece->blockNodes = 2;
  return 0;
}

// FinishPiece: the filter keeps the piece or it is emptied for the next.
int32_t LinePieceFinish(LineWalk* walk) {
  if (walk->filter.test != nullptr) {
    const int32_t keep = walk->filter.test(walk->filter.context, walk->piece);
    ERR_PASS(keep);
    if (keep == 0) {
      RingClear(walk->piece);
      return 0;
    }
  }
  ERR_PASS(AppendPiece(&walk->piece, &walk->pieces));
  return 0;
}

// ClosePiece on a straight segment.
int32_t LinePieceClose(LineWalk* walk, const TRACEHIT_t& hit) {
  TRACEVERTEX_t* last = LastVertex(walk->piece);
  const POINT3_t point = HitPoint(hit);
  if (Vec3DistanceXY(At(last), point) > EPS_ZERO && hit.t > EPS_ZERO) {
    const TRACEVERTEX_t before = *last;
    ERR_PASS(Append(walk->piece, TraceVertexCopyAt(before, point, TRACEVTX_SPLIT, 0)));
  } else {
    TraceVertexSetPoint(last, point);
    last->flags |= TRACEVTX_SPLIT;
  }
  ERR_PASS(LinePieceFinish(walk));
  return 0;
}

// AppendRun of one source vertex.
int32_t LinePieceCopy(LineWalk* walk, RINGNODE_t* node) {
  TraceNodeVertex(node)->flags &= ~TRACEVTX_SPLIT;
  ERR_PASS(Append(walk->piece, *TraceNodeVertex(node)));
  return 0;
}

// BeginPieceAt.
int32_t LinePieceBeginAt(LineWalk* walk, const TRACEHIT_t& hit) {
  ERR_PASS(LinePieceBegin(walk));
  ERR_PASS(Append(walk->piece, TraceVertexCopyAt(*TraceNodeVertex(hit.node), HitPoint(hit), TRACEVTX_SPLIT, 0)));
  return 0;
}

// WalkHits over the sorted hits of an open line from node first to node
// last, hits on its segment (first) or at last with t 0; some piece is made.
int32_t LineWalkHits(LineWalk* walk, RINGNODE_t* first, RINGNODE_t* last, const TRACEHIT_t* hits, int32_t count,
                     bool startCut, bool endCut) {
  const TRACEHIT_t& head = hits[0];
  bool onSegment = head.node == first;  // WalkHits' current segment is the line's (else none)
  if (!startCut) {
    ERR_PASS(LinePieceBegin(walk));
    ERR_PASS(LinePieceCopy(walk, first));
    if (head.node == last) ERR_PASS(LinePieceCopy(walk, last));
    ERR_PASS(LinePieceClose(walk, head));
  }
  for (int32_t i = 1; i < count; ++i) {
    const TRACEHIT_t& previous = hits[i - 1];
    const TRACEHIT_t& hit = hits[i];
    ERR_PASS(LinePieceBeginAt(walk, previous));
    if (hit.node != previous.node) {  // from the segment onto the last node
      ERR_PASS(LinePieceCopy(walk, last));
      onSegment = false;
    }
    ERR_PASS(LinePieceClose(walk, hit));
  }
  if (endCut) return 0;
  ERR_PASS(LinePieceBeginAt(walk, hits[count - 1]));
  if (onSegment) ERR_PASS(LinePieceCopy(walk, last));
  ERR_PASS(LinePieceFinish(walk));
  return 0;
}

// The line's hits gathered and thinned as TraceCrossGatherHits does, when
// they are few and all lie where LineWalkHits takes them; false otherwise.
bool LineHits(const ARRAY_t* crossings, const TRACE_t* trace, TRACEHIT_t* hits, int32_t* count) {
  RINGNODE_t* const first = trace->first;
  RINGNODE_t* const last = LastNode(trace);
  const auto* records = static_cast<const TRACECROSS_t*>(crossings->data);
  int32_t n = 0;
  for (int32_t i = 0; i < crossings->count; ++i) {
    for (const TRACEHIT_t* hit : {&records[i].hitA, &records[i].hitB}) {
      if (hit->trace != trace) continue;
      if (n == kLineHitsMost) return false;
      hits[n++] = *hit;
    }
  }
  ARRAY_t view{hits, static_cast<int32_t>(sizeof(TRACEHIT_t)), n, kLineHitsMost, n, 0};
  if (n == 0 || TraceCrossThinHits(0, &view) < 0) return false;
  *count = view.count;
  // ValidateHits' rules: the general walk reports any hit out of them.
  for (int32_t i = 0; i < *count; ++i) {
    const TRACEHIT_t& hit = hits[i];
    if (!IsFinite(hit) || !(hit.node == first || (hit.node == last && std::fabs(hit.t) <= EPS_ZERO))) return false;
    if (i > 0 && hits[i - 1].node == last && hit.node == first) return false;
    if (i > 0 && hit.node == hits[i - 1].node && hit.t < hits[i - 1].t - EPS_ZERO) return false;
  }
  return true;
}

// TraceSplitAtCrossingsKept of an open straight line of two vertices, the
// pieces' nodes from the stock (a heap ring of vertices; null: one of the
// line's own); *done false (nothing changed) for any other trace, a line
// without hits or one cut nowhere but at its ends.
int32_t SplitLineKept(RING_t* stock, const ARRAY_t* crossings, const TRACE_t* trace, const PieceFilter& filter,
                      TRACELISTNODE_t** list, bool* done) {
  *done = false;
  if (trace == nullptr || list == nullptr || crossings == nullptr || trace->first == nullptr ||
      RingCount(trace) != 2 || TraceIsClosed(trace) ||
      (stock != nullptr && (stock->pool != nullptr || stock->elementSize != static_cast<int32_t>(sizeof(TRACEVERTEX_t))))) {
    return 0;
  }
  RINGNODE_t* const first = trace->first;
  RINGNODE_t* const last = LastNode(trace);
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t seg{};
  if (!TraceNextSegment(trace, &cursor, &seg) || seg.kind != TRACESEG_LINE || seg.startNode != first ||
      TraceNextSegment(trace, &cursor, &seg)) {
    return 0;
  }
  TRACEHIT_t hits[kLineHitsMost];
  int32_t count = 0;
  if (!LineHits(crossings, trace, hits, &count)) return 0;
  const POINT3_t start = At(TraceNodeVertex(first)), end = At(TraceNodeVertex(last));
  const TRACEHIT_t& head = hits[0];
  const TRACEHIT_t& tail = hits[count - 1];
  const bool startCut =
      Vec3DistanceXY(start, HitPoint(head)) <= EPS_ZERO || (head.node == first && std::fabs(head.t) <= EPS_ZERO);
  const bool endCut = Vec3DistanceXY(HitPoint(tail), end) <= EPS_ZERO ||
                      (tail.node == last && std::fabs(tail.t) <= EPS_ZERO) ||
                      (tail.node == first && std::fabs(tail.t - 1.0) <= EPS_ZERO);
  if (count == 1 && startCut && endCut) return 0;
  RING_t* ownStock = nullptr;
  if (stock == nullptr) ERR_PASS(RingCreate(static_cast<int32_t>(sizeof(TRACEVERTEX_t)), &ownStock));
  LineWalk walk;
  walk.stock = stock != nullptr ? stock : ownStock;
  walk.stockBlock = stock != nullptr ? kStockBlockNodes : 2 * (count + 1);
  walk.filter = filter;
  const int32_t status = LineWalkHits(&walk, first, last, hits, count, startCut, endCut);
  if (status < 0) {
    LineWalkFree(&walk);
    RingFree(&ownStock);
    ERR_RETURN(status);
  }
  TraceListSetMotionCode(trace->attribute, walk.pieces);
  BsListConcat(walk.pieces, list);
  walk.pieces = nullptr;
  LineWalkFree(&walk);
  RingFree(&ownStock);
  *done = true;
  return 0;
}

// TraceSplitAtCrossings(3D); through the index of the crossings' hits when
// one is given; with a filter, only the pieces that pass it.
int32_t SplitAtCrossings(bool inSpace, const ARRAY_t* crossings, const TRACE_t* trace, TRACELISTNODE_t** list,
                         const HitsByTrace* index = nullptr, const PieceFilter& filter = PieceFilter{}) {
  if (!trace) return 0;
  if (!list) ERR_RETURN(ERR_BAD_ARGUMENT);
  POINT3_t start{};
  ERR_PASS(TraceGetEnds(0, trace, &start, nullptr));
  const int32_t records = crossings ? crossings->count : 0;
  const HitSpan span = index != nullptr ? IndexedHits(*index, trace) : HitSpan{nullptr, nullptr};
  // Room for exactly the trace's hits: the index tells how many there are,
  // else a count over the records (room for two a record would be zeroed
  // for each of many traces cut against one large array).
  const int32_t room =
      index != nullptr ? static_cast<int32_t>(span.end - span.begin) : HitsOnTrace(crossings, trace);
  ARRAY_t* hits = nullptr;
  ERR_PASS(ArrayCreate(sizeof(TRACEHIT_t), std::max(1, room), 10, &hits));
  int32_t status = 0;
  if (records > 0) {
    status = index != nullptr ? GatherIndexedHits(*index, span, hits) : TraceCrossGatherHits(crossings, trace, hits);
  }
  if (status == 0) status = SplitAtHitsFiltered(inSpace, true, hits, trace, filter, list);
  ArrayFree(hits);
  ERR_PASS(status);
  return 0;
}

// TraceSplitAtCrossings for the traces of a list, all against one array.
int32_t SplitListTraceAtCrossings(const ARRAY_t* crossings, const HitsByTrace& index, bool indexed,
                                  const TRACE_t* trace, TRACELISTNODE_t** pieces) {
  ERR_PASS(SplitAtCrossings(false, crossings, trace, pieces, indexed ? &index : nullptr));
  return 0;
}

int32_t SplitByPlane(bool inSpace, TRACE_t* trace, const POINT3_t* planePoint, const POINT3_t* normal,
                     TRACELISTNODE_t** list) {
  if (!trace || !list) ERR_RETURN(ERR_BAD_ARGUMENT);
  ARRAY_t* crossings = nullptr;
  ERR_PASS(ArrayCreate(sizeof(TRACECROSS_t), 10, 10, &crossings));
  int32_t status = TraceCollectPlaneCrossings(trace, planePoint, normal, crossings);
  if (status == 0) status = SplitAtCrossings(inSpace, crossings, trace, list);
  ArrayFree(crossings);
  ERR_PASS(status);
  return 0;
}

// ---- Renewing lists ----------------------------------------------------------------
// List operations cut every trace first and change the list only when all
// cuts succeeded: results[i] holds the pieces of node i, or Keep() when the
// node stays as it is.

TRACELISTNODE_t* Keep() {
  static TRACELISTNODE_t marker{};
  return &marker;
}

void FreeResults(PTRARRAY_t** results) {
  if (*results == nullptr) return;
  for (int32_t i = 0; i < (*results)->count; ++i) {
    auto* pieces = static_cast<TRACELISTNODE_t*>((*results)->items[i]);
    if (pieces != Keep()) TraceListFree(&pieces);
  }
  PtrArrayFree(*results);
  *results = nullptr;
}

// cut(node, &pieces) fills pieces (empty first) or sets them to Keep(); on
// its failure it leaves nothing in pieces that the walk must free but what
// is linked there.
template <class Cut>
int32_t CutEachNode(TRACELISTNODE_t* list, Cut cut, PTRARRAY_t** results) {
  *results = nullptr;
  ERR_PASS(PtrArrayCreate(std::max(1, TraceListCount(list)), 10, results));
  const int32_t status = TraceListForEach(list, [&](TRACELISTNODE_t* node) -> int32_t {
    TRACELISTNODE_t* pieces = nullptr;
    int32_t result = node->trace ? cut(node, &pieces) : (pieces = Keep(), 0);
    if (result == 0) result = PtrArrayAppend(pieces, *results);
    if (result < 0 && pieces != Keep()) TraceListFree(&pieces);
    return result;
  });
  if (status < 0) {
    FreeResults(results);
    ERR_RETURN(status);
  }
  return 0;
}

// Puts the pieces in place of their nodes; commit(node, pieces) runs before
// a replaced node is freed. Cannot fail.
template <class Commit>
void ReplaceNodes(TRACELISTNODE_t** list, PTRARRAY_t** results, Commit commit) {
  TRACELISTNODE_t* renewed = nullptr;
  for (int32_t i = 0; i < (*results)->count; ++i) {
    TRACELISTNODE_t* node = nullptr;
    BsListPopFirst(list, &node);
    auto* pieces = static_cast<TRACELISTNODE_t*>((*results)->items[i]);
    if (pieces == Keep()) {
      BsListAppend(node, &renewed);
      continue;
    }
    commit(node, pieces);
    BsListConcat(pieces, &renewed);
    TraceListFree(&node);
  }
  *list = renewed;
  PtrArrayFree(*results);
  *results = nullptr;
}

void ReplaceNodes(TRACELISTNODE_t** list, PTRARRAY_t** results) {
  ReplaceNodes(list, results, [](TRACELISTNODE_t*, TRACELISTNODE_t*) {});
}

int32_t CollectBetween(TRACELISTNODE_t* a, TRACELISTNODE_t* b, ARRAY_t* crossings) {
  ERR_PASS(TraceListsCollectCrossings(a, b, crossings));
  return 0;
}

int32_t CreateCrossArray(ARRAY_t** crossings) {
  ERR_PASS(ArrayCreate(sizeof(TRACECROSS_t), 100, 100, crossings));
  return 0;
}

// ---- Corners -------------------------------------------------------------------------

double CornerDegrees(double cosine) {
  // Rounding may carry the product of two unit vectors past 1 in size.
  return std::acos(std::clamp(cosine, -1.0, 1.0)) / 3.141592653589793 * 180.0;
}

bool IsCorner(double degrees, double limit) { return std::fabs(degrees - limit) <= EPS_ZERO || degrees < limit; }

int32_t AppendCorner(const TRACE_t* trace, RINGNODE_t* node, const POINT3_t& point, ARRAY_t* corners) {
  TRACECROSS_t record{};
  record.hitA.trace = const_cast<TRACE_t*>(trace);
  record.hitA.node = node;
  record.hitA.x = point.x;
  record.hitA.y = point.y;
  record.hitA.z = point.z;
  record.hitA.key = corners->count;
  ERR_PASS(ArrayAppend(&record, corners));
  return 0;
}

// Corner records at the closing vertex and at segment start vertices (arc
// interior vertices are no corners) whose angle is at most the limit.
int32_t CollectCorners(double limit, const TRACE_t* trace, ARRAY_t* corners) {
  if (trace->first == nullptr) return 0;
  if (TraceIsClosed(trace)) {
    POINT3_t start{}, end{}, startTangent{}, endTangent{};
    ERR_PASS(TraceGetEnds(0, trace, &start, &startTangent));
    ERR_PASS(TraceGetEnds(1, trace, &end, &endTangent));
    if (IsCorner(CornerDegrees(-MathDot(startTangent, endTangent)), limit)) {
      ERR_PASS(AppendCorner(trace, trace->first, end, corners));
    }
  }
  RINGNODE_t* const last = LastNode(trace);
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t seg{};
  while (TraceNextSegment(trace, &cursor, &seg)) {
    RINGNODE_t* node = seg.startNode;
    if (node == trace->first || node == last) continue;
    const POINT3_t r = At(TraceNodeVertex(node));
    const POINT3_t back = MathSub(At(TraceNodeVertex(BsListPrev(node))), r);
    const POINT3_t ahead = MathSub(At(TraceNodeVertex(BsListNext(node))), r);
    const double backLength = MathLength(back), aheadLength = MathLength(ahead);
    if (!(backLength > EPS_LENGTH_SHORTEST) || !(aheadLength > EPS_LENGTH_SHORTEST)) continue;
    const double cosine = MathDot(MathScale(back, 1.0 / backLength), MathScale(ahead, 1.0 / aheadLength));
    if (IsCorner(CornerDegrees(cosine), limit)) ERR_PASS(AppendCorner(trace, node, r, corners));
  }
  return 0;
}

// ---- Runs of lines and single curves ---------------------------------------------

int32_t AppendCurveTrace(const TRACESEG_t& seg, TRACELISTNODE_t** pieces) {
  const POINT3_t p0 = At(seg.vtx0), p1 = At(seg.vtx1), p2 = At(seg.vtx2);
  TRACE_t* curve = nullptr;
  if (seg.kind == TRACESEG_ARC) {
    ERR_PASS(TraceCreateArc(&p0, &p1, &p2, &curve));
  } else {
    ERR_PASS(TraceCreateCircle3P(&p0, &p1, &p2, &curve));
  }
  const int32_t status = AppendPiece(&curve, pieces);
  RingFree(&curve);
  ERR_PASS(status);
  return 0;
}

int32_t AppendPointNode(const TRACESEG_t& seg, TRACELISTNODE_t** pieces) {
  const POINT3_t point = At(seg.vtx0);
  TRACELISTNODE_t* node = nullptr;
  int32_t status = 0;
  ERR_PASS(TraceListNodeCreatePoint(&point, &node, &status));
  BsListAppend(node, pieces);
  return 0;
}

// The pieces of TraceSplitAtArcs (copyRecords false) or TraceSplitAtArcsCopy.
int32_t SplitAtArcs(bool copyRecords, const TRACE_t* trace, TRACELISTNODE_t** pieces) {
  TRACE_t* run = nullptr;  // an open run of lines not yet in pieces
  bool runOpen = false;    // a run is being extended (in pieces or in run)
  bool any = false;
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t seg{};
  int32_t status = 0;
  auto closeRun = [&]() -> int32_t {
    runOpen = false;
    if (run == nullptr) return 0;
    return AppendPiece(&run, pieces);
  };
  while (status == 0 && TraceNextSegment(trace, &cursor, &seg)) {
    any = true;
    if (seg.kind == TRACESEG_LINE) {
      if (runOpen) {
        TRACE_t* target = run ? run : BsListPrev(*pieces)->trace;
        status = Append(target, *seg.vtx1);
      } else if (copyRecords) {
        // The run's node is appended when it starts.
        TRACE_t* made = nullptr;
        status = NewTrace(&made);
        if (status == 0) status = Append(made, *seg.vtx0);
        if (status == 0) status = Append(made, *seg.vtx1);
        if (status == 0) status = AppendPiece(&made, pieces);
        RingFree(&made);
        runOpen = status == 0;
      } else {
        const POINT3_t p0 = At(seg.vtx0), p1 = At(seg.vtx1);
        status = TraceCreateLine(&p0, &p1, &run);
        runOpen = run != nullptr;  // a line shorter than 1e-6 starts no run
      }
      continue;
    }
    status = closeRun();
    if (status == 0 && IsCurved(seg)) status = AppendCurveTrace(seg, pieces);
    if (status == 0 && seg.kind == TRACESEG_POINT && !copyRecords) {
      status = AppendPointNode(seg, pieces);
    }
  }
  if (status == 0) status = closeRun();
  if (status == 0 && !any) status = AppendWholeCopy(trace, pieces);
  RingFree(&run);
  ERR_PASS(status);
  return 0;
}

// *list = the pieces of SplitAtArcs, null first and on failure.
int32_t SplitAtArcsInto(bool copyRecords, const TRACE_t* trace, TRACELISTNODE_t** list) {
  if (!list) ERR_RETURN(ERR_BAD_ARGUMENT);
  *list = nullptr;
  if (!trace) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACELISTNODE_t* pieces = nullptr;
  const int32_t status = SplitAtArcs(copyRecords, trace, &pieces);
  if (status < 0) {
    TraceListFree(&pieces);
    ERR_RETURN(status);
  }
  *list = pieces;
  return 0;
}

// ---- Vertices marked deleted and clipping ------------------------------------------

bool Marked(const RINGNODE_t* node) { return TraceNodeVertex(node)->flags == TRACEVTX_DELETE_MARK; }

// The number of runs: a new one starts before every node but the first that
// is marked or follows a marked one.
int32_t CountParts(const TRACE_t* trace) {
  int32_t parts = 1;
  for (RINGNODE_t* node = BsListNext(trace->first); node != trace->first; node = BsListNext(node)) {
    if (Marked(node) || Marked(BsListPrev(node))) ++parts;
  }
  return parts;
}

// Moves the nodes of every run after the first into rings[1..].
void MoveParts(TRACE_t* source, RING_t* const* rings) {
  int32_t part = 0;
  bool previousMarked = Marked(source->first);
  RINGNODE_t* node = BsListNext(source->first);
  while (node != source->first) {
    RINGNODE_t* next = BsListNext(node);
    const bool marked = Marked(node);
    if (marked || previousMarked) ++part;
    if (part > 0) {
      RingDetachNode(node, source);
      RingAppendNode(node, rings[part]);
    }
    previousMarked = marked;
    node = next;
  }
}

// Moves every run back behind the first (undoing MoveParts) and frees the
// rings made for them.
void RestoreParts(TRACE_t* source, PTRARRAY_t* rings) {
  for (int32_t i = 1; i < rings->count; ++i) {
    auto* ring = static_cast<TRACE_t*>(rings->items[i]);
    RingAppendRing(&ring, &source);
  }
}

bool PartKept(const TRACE_t* part) { return part->first != nullptr && !Marked(LastNode(part)); }

int32_t SplitAtDeleted(TRACE_t* source, TRACELISTNODE_t** pieces) {
  const int32_t partCount = CountParts(source);
  PTRARRAY_t* rings = nullptr;
  ERR_PASS(PtrArrayCreate(partCount, 1, &rings));
  int32_t status = PtrArrayAppend(source, rings);
  for (int32_t i = 1; i < partCount && status == 0; ++i) {
    TRACE_t* ring = nullptr;
    status = RingCreate(source->elementSize, &ring);
    if (status == 0) status = PtrArrayAppend(ring, rings);
    if (status < 0) RingFree(&ring);
  }
  if (status == 0) MoveParts(source, reinterpret_cast<RING_t* const*>(rings->items));
  for (int32_t i = 0; i < rings->count && status == 0; ++i) {
    auto* part = static_cast<TRACE_t*>(rings->items[i]);
    if (PartKept(part)) status = TraceListAppendTrace(part, pieces);
  }
  if (status < 0) {
    FreeNodesOnly(pieces);
    RestoreParts(source, rings);
    PtrArrayFree(rings);
    ERR_RETURN(status);
  }
  for (int32_t i = 0; i < rings->count; ++i) {
    auto* part = static_cast<TRACE_t*>(rings->items[i]);
    if (!PartKept(part)) RingFree(&part);
  }
  PtrArrayFree(rings);
  return 0;
}

// Inserts a vertex where a step crosses the level z - 1e-14: a copy of the
// step's first record at the crossing and at z, flagged 0, or marked when an
// end of the step is.
int32_t InsertLevelVertices(double z, TRACE_t* trace) {
  if (trace->first == nullptr) return 0;
  const double level = z - EPS_ZERO;
  RINGNODE_t* const first = trace->first;
  for (RINGNODE_t* node = first; BsListNext(node) != first;) {
    RINGNODE_t* const next = BsListNext(node);
    const TRACEVERTEX_t* a = TraceNodeVertex(node);
    const TRACEVERTEX_t* b = TraceNodeVertex(next);
    if ((a->z > level && b->z < level) || (a->z < level && b->z > level)) {
      const double fraction = (z - a->z) / (b->z - a->z);
      TRACEVERTEX_t inserted = *a;
      inserted.x = a->x + fraction * (b->x - a->x);
      inserted.y = a->y + fraction * (b->y - a->y);
      inserted.z = z;
      const bool marked = a->flags == TRACEVTX_DELETE_MARK || b->flags == TRACEVTX_DELETE_MARK;
      inserted.flags = marked ? TRACEVTX_DELETE_MARK : 0;
      ERR_PASS(RingInsertAfter(node, trace, &inserted));
    }
    node = next;
  }
  return 0;
}

// The clip pieces of a copy of source; source is not changed. The first
// piece continues the source's first vertex exactly when that vertex is
// kept (FirstRunKept), which is where the source's attachments go.
int32_t ClipCopy(double z, const TRACE_t* source, TRACELISTNODE_t** pieces) {
  TRACE_t* work = nullptr;
  ERR_PASS(TraceCopy(source, &work));
  int32_t status = InsertLevelVertices(z, work);
  if (status == 0) {
    TraceForEachVertex(work, [&](TRACEVERTEX_t& vertex) {
      if (vertex.z > z + EPS_LENGTH_POINT) vertex.flags = TRACEVTX_DELETE_MARK;
    });
    status = TraceSplitAtDeleted(&work, pieces);
  }
  RingFree(&work);
  ERR_PASS(status);
  return 0;
}

bool FirstRunKept(double z, const TRACE_t* source) {
  if (source->first == nullptr) return false;
  const TRACEVERTEX_t* first = TraceNodeVertex(source->first);
  return first->flags != TRACEVTX_DELETE_MARK && !(first->z > z + EPS_LENGTH_POINT);
}

// The source's attachments go to the piece that continues its first run.
void HandOverAttachments(double z, TRACE_t* source, TRACELISTNODE_t* pieces) {
  if (pieces == nullptr || !FirstRunKept(z, source)) return;
  std::swap(source->attachments, pieces->trace->attachments);
}

}  // namespace

// ---- Cutting at hits ---------------------------------------------------------

int32_t TraceSplitAtHitsMode(int32_t mode3D, int32_t join, ARRAY_t* hits, const TRACE_t* trace,
                             TRACELISTNODE_t** list) {
  ERR_PASS(SplitAtHitsFiltered(mode3D != 0, join != 0, hits, trace, PieceFilter{}, list));
  return 0;
}

int32_t TraceSplitAtHits(int32_t join, ARRAY_t* hits, const TRACE_t* trace, TRACELISTNODE_t** list) {
  ERR_PASS(TraceSplitAtHitsMode(0, join, hits, trace, list));
  return 0;
}

int32_t TraceSplitAtHits3D(int32_t join, ARRAY_t* hits, const TRACE_t* trace, TRACELISTNODE_t** list) {
  ERR_PASS(TraceSplitAtHitsMode(1, join, hits, trace, list));
  return 0;
}

int32_t TraceSplitAtHitsOriented(int32_t join, ARRAY_t* hits, const TRACE_t* trace, TRACELISTNODE_t** list) {
  if (!hits || !trace || !list) ERR_RETURN(ERR_BAD_ARGUMENT);
  int32_t orientation = 0;
  if (TraceIsSingleArc(trace) || TraceIsCircle(trace)) {
    ERR_PASS(TraceGetOrientation(trace, &orientation));
  }
  if (orientation != -1) {
    ERR_PASS(TraceSplitAtHits(join, hits, trace, list));
    return 0;
  }
  ARRAY_t* reversed = nullptr;
  ERR_PASS(ArrayCopy(hits, &reversed));
  auto* records = static_cast<TRACEHIT_t*>(reversed->data);
  for (int32_t i = 0; i < reversed->count; ++i) records[i].t = 1.0 - std::fabs(records[i].t);
  const int32_t status = TraceSplitAtHits(join, reversed, trace, list);
  ArrayFree(reversed);
  ERR_PASS(status);
  return 0;
}

// ---- Cutting at crossings --------------------------------------------------

int32_t TraceSplitAtCrossings(const ARRAY_t* crossings, const TRACE_t* trace, TRACELISTNODE_t** list) {
  ERR_PASS(SplitAtCrossings(false, crossings, trace, list));
  return 0;
}

int32_t TraceCutPieceAtHits(const TRACE_t* trace, const TRACEHIT_t* hits, int32_t count, int32_t from, int32_t to,
                            TRACELISTNODE_t** list) {
  ERR_PASS(CutPieceAtHits(nullptr, trace, hits, count, from, to, list));
  return 0;
}

int32_t TraceCutPieceAtHitsFrom(RING_t* stock, const TRACE_t* trace, const TRACEHIT_t* hits, int32_t count,
                                int32_t from, int32_t to, TRACELISTNODE_t** list) {
  if (stock == nullptr || stock->pool != nullptr || stock->elementSize != static_cast<int32_t>(sizeof(TRACEVERTEX_t))) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  ERR_PASS(CutPieceAtHits(stock, trace, hits, count, from, to, list));
  return 0;
}

int32_t TraceSplitAtCrossingsKept(const ARRAY_t* crossings, const TRACE_t* trace, TracePieceTest test, void* context,
                                  TRACELISTNODE_t** list) {
  bool done = false;
  ERR_PASS(SplitLineKept(nullptr, crossings, trace, PieceFilter{test, context}, list, &done));
  if (!done) ERR_PASS(SplitAtCrossings(false, crossings, trace, list, nullptr, PieceFilter{test, context}));
  return 0;
}

int32_t TraceSplitAtCrossingsKeptFrom(RING_t* stock, const ARRAY_t* crossings, const TRACE_t* trace,
                                      TracePieceTest test, void* context, TRACELISTNODE_t** list) {
  bool done = false;
  ERR_PASS(SplitLineKept(stock, crossings, trace, PieceFilter{test, context}, list, &done));
  if (!done) ERR_PASS(SplitAtCrossings(false, crossings, trace, list, nullptr, PieceFilter{test, context}));
  return 0;
}

int32_t TraceSplitAtCrossings3D(const ARRAY_t* crossings, const TRACE_t* trace, TRACELISTNODE_t** list) {
  ERR_PASS(SplitAtCrossings(true, crossings, trace, list));
  return 0;
}

int32_t TraceListSplitAtCrossings(TRACELISTNODE_t** list) {
  if (!list || !*list) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (TraceListCount(*list) < 2) return 0;
  ARRAY_t* crossings = nullptr;
  ERR_PASS(CreateCrossArray(&crossings));
  // Every pair once, the earlier trace first.
  int32_t status = TraceListCollectCrossings(*list, crossings);
  PTRARRAY_t* results = nullptr;
  HitsByTrace index{};
  const bool indexed = status == 0 && HitsByTraceMake(crossings, &index);
  if (status == 0) {
    status = CutEachNode(
        *list,
        [&](TRACELISTNODE_t* node, TRACELISTNODE_t** pieces) {
          return SplitListTraceAtCrossings(crossings, index, indexed, node->trace, pieces);
        },
        &results);
  }
  HitsByTraceFree(&index);
  ArrayFree(crossings);
  ERR_PASS(status);
  ReplaceNodes(list, &results);
  return 0;
}

int32_t TraceListsSplitAtCrossings(TRACELISTNODE_t** listA, TRACELISTNODE_t** listB) {
  if (!listA || !*listA || !listB || !*listB) ERR_RETURN(ERR_BAD_ARGUMENT);
  ARRAY_t* crossings = nullptr;
  ERR_PASS(CreateCrossArray(&crossings));
  int32_t status = CollectBetween(*listA, *listB, crossings);
  HitsByTrace index{};
  const bool indexed = status == 0 && HitsByTraceMake(crossings, &index);
  auto cut = [&](TRACELISTNODE_t* node, TRACELISTNODE_t** pieces) {
    return SplitListTraceAtCrossings(crossings, index, indexed, node->trace, pieces);
  };
  PTRARRAY_t* resultsA = nullptr;
  PTRARRAY_t* resultsB = nullptr;
  if (status == 0) status = CutEachNode(*listA, cut, &resultsA);
  if (status == 0) status = CutEachNode(*listB, cut, &resultsB);
  HitsByTraceFree(&index);
  ArrayFree(crossings);
  if (status < 0) {
    FreeResults(&resultsA);
    ERR_RETURN(status);
  }
  ReplaceNodes(listA, &resultsA);
  ReplaceNodes(listB, &resultsB);
  return 0;
}

int32_t TraceListSplitByList(TRACELISTNODE_t* cutters, TRACELISTNODE_t** list) {
  if (!cutters || !list || !*list) ERR_RETURN(ERR_BAD_ARGUMENT);
  ARRAY_t* crossings = nullptr;
  ERR_PASS(CreateCrossArray(&crossings));
  int32_t status = CollectBetween(cutters, *list, crossings);
  PTRARRAY_t* results = nullptr;
  HitsByTrace index{};
  const bool indexed = status == 0 && HitsByTraceMake(crossings, &index);
  if (status == 0) {
    status = CutEachNode(
        *list,
        [&](TRACELISTNODE_t* node, TRACELISTNODE_t** pieces) -> int32_t {
          TRACE_t* trace = node->trace;
          // Only a trace lying flat gets its start height back on every piece:
          // a tilted plane must keep its heights.
          int32_t planar = 0;
          POINT3_t normal{}, start{};
          const bool flat = TraceIsPlanar(kPlanarTolerance, trace, &planar, &normal) == 0 && planar &&
                            std::fabs(std::fabs(normal.z) - 1.0) <= kPlanarTolerance;
          if (flat) ERR_PASS(TraceGetEnds(0, trace, &start, nullptr));
          ERR_PASS(SplitListTraceAtCrossings(crossings, index, indexed, trace, pieces));
          const TRACEATTACH_t* attachment = trace->attachments;
          if (attachment && attachment->kind == TRACEATTACH_REFERENCE) {
            ERR_PASS(TraceListAttach(*pieces, TRACEATTACH_REFERENCE, attachment->data));
          }
          if (flat && *pieces) ERR_PASS(TraceListSetZChecked(start.z, *pieces));
          return 0;
        },
        &results);
  }
  HitsByTraceFree(&index);
  ArrayFree(crossings);
  ERR_PASS(status);
  ReplaceNodes(list, &results);
  return 0;
}

int32_t TraceSplitByPlane(TRACE_t* trace, const POINT3_t* planePoint, const POINT3_t* normal, TRACELISTNODE_t** list) {
  ERR_PASS(SplitByPlane(false, trace, planePoint, normal, list));
  return 0;
}

int32_t TraceSplitByPlane3D(TRACE_t* trace, const POINT3_t* planePoint, const POINT3_t* normal,
                            TRACELISTNODE_t** list) {
  ERR_PASS(SplitByPlane(true, trace, planePoint, normal, list));
  return 0;
}

// ---- Cutting at other places -----------------------------------------------

int32_t TraceSplitAtPoints(int32_t join, const ARRAY_t* points, const TRACE_t* trace, TRACELISTNODE_t** list) {
  if (!points || !trace || !list || points->elementSize != static_cast<int32_t>(sizeof(POINT3_t))) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  ARRAY_t* hits = nullptr;
  ERR_PASS(ArrayCreate(sizeof(TRACEHIT_t), std::max(1, points->count), 10, &hits));
  const auto* given = static_cast<const POINT3_t*>(points->data);
  int32_t status = 0;
  for (int32_t i = 0; i < points->count && status == 0; ++i) {
    POINT3_t nearest{};
    double distance = 1e10, t = 0.0;
    RINGNODE_t* node = nullptr;
    TraceClosestPoint(&given[i], trace, &nearest, &distance, &t, nullptr, nullptr, &node, nullptr);
    if (node == nullptr || !(distance <= EPS_ZERO)) {
      status = ERR_FAILED;
      ErrorReport(status, __FILE__, __LINE__);
      break;
    }
    // The key keeps the caller's order, which must be the order along the trace.
    const TRACEHIT_t hit{const_cast<TRACE_t*>(trace), node, nearest.x, nearest.y, nearest.z, t, i};
    status = ArrayAppend(&hit, hits);
  }
  if (status == 0) status = TraceSplitAtHits(join, hits, trace, list);
  ArrayFree(hits);
  ERR_PASS(status);
  return 0;
}

int32_t TraceSplitAtPosition(const TRACE_t* trace, RINGNODE_t* node, const POINT3_t* point, double t,
                             TRACELISTNODE_t** list) {
  if (!trace || !node || !point || !list) ERR_RETURN(ERR_BAD_ARGUMENT);
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t seg{};
  bool found = false;
  while (!found && TraceNextSegment(trace, &cursor, &seg)) found = seg.startNode == node;
  if (!found) ERR_RETURN(ERR_BAD_ARGUMENT);
  const TRACEVERTEX_t& vertex = *TraceNodeVertex(node);
  const TRACEVERTEX_t cutEnd = TraceVertexCopyAt(vertex, *point, TRACEVTX_SPLIT, 0);
  POINT3_t before{}, after{};
  if (IsCurved(seg)) {
    ERR_PASS(PointOnCurve(seg, 0.5 * t, &before));
    ERR_PASS(PointOnCurve(seg, 0.5 * (t + 1.0), &after));
  }
  TRACE_t* head = nullptr;
  TRACE_t* tail = nullptr;
  TRACELISTNODE_t* pieces = nullptr;
  int32_t status = NewTrace(&head);
  if (status == 0) status = AppendRun(trace, trace->first, node, false, head);
  if (status == 0 && IsCurved(seg)) {
    status = Append(head, TraceVertexCopyAt(vertex, before, TRACEVTX_ARC_INTERIOR, 0));
  }
  if (status == 0) status = Append(head, cutEnd);
  if (status == 0) status = NewTrace(&tail);
  if (status == 0) status = Append(tail, cutEnd);
  if (status == 0 && IsCurved(seg)) {
    status = Append(tail, TraceVertexCopyAt(vertex, after, TRACEVTX_ARC_INTERIOR, 0));
  }
  if (status == 0) status = AppendRun(trace, seg.endNode, LastNode(trace), false, tail);
  if (status == 0) status = AppendPiece(&head, &pieces);
  if (status == 0) status = AppendPiece(&tail, &pieces);
  RingFree(&head);
  RingFree(&tail);
  if (status < 0) {
    TraceListFree(&pieces);
    ERR_RETURN(status);
  }
  BsListConcat(pieces, list);
  return 0;
}

int32_t TraceSplitAtCorners(double limit, const TRACE_t* trace, TRACELISTNODE_t** list) {
  if (!list) ERR_RETURN(ERR_BAD_ARGUMENT);
  *list = nullptr;
  if (!trace) return 0;
  ARRAY_t* corners = nullptr;
  ERR_PASS(ArrayCreate(sizeof(TRACECROSS_t), 10, 10, &corners));
  int32_t status = CollectCorners(limit, trace, corners);
  if (status == 0) {
    if (corners->count > 0) {
      status = TraceSplitAtCrossings(corners, trace, list);
    } else {
      TRACE_t* copy = nullptr;
      status = TraceCopy(trace, &copy);
      if (status == 0) status = AppendPiece(&copy, list);
      RingFree(&copy);
    }
  }
  ArrayFree(corners);
  ERR_PASS(status);
  return 0;
}

int32_t TraceListSplitAtCorners(double limit, TRACELISTNODE_t** list) {
  if (!list) ERR_RETURN(ERR_BAD_ARGUMENT);
  PTRARRAY_t* results = nullptr;
  ERR_PASS(CutEachNode(
      *list,
      [&](TRACELISTNODE_t* node, TRACELISTNODE_t** pieces) -> int32_t {
        if (TraceSegmentCount(node->trace) <= 1) {
          *pieces = Keep();
          return 0;
        }
        ERR_PASS(TraceSplitAtCorners(limit, node->trace, pieces));
        return 0;
      },
      &results));
  ReplaceNodes(list, &results);
  return 0;
}

int32_t TraceListSplitAtArcsAndCorners(double limit, TRACELISTNODE_t** list) {
  if (!list) ERR_RETURN(ERR_BAD_ARGUMENT);
  PTRARRAY_t* results = nullptr;
  ERR_PASS(CutEachNode(
      *list,
      [&](TRACELISTNODE_t* node, TRACELISTNODE_t** pieces) -> int32_t {
        ERR_PASS(TraceSplitAtArcsCopy(node->trace, pieces));
        ERR_PASS(TraceListSplitAtCorners(limit, pieces));
        return 0;
      },
      &results));
  ReplaceNodes(list, &results);
  return 0;
}

int32_t TraceSplitAtArcs(const TRACE_t* trace, TRACELISTNODE_t** list) {
  ERR_PASS(SplitAtArcsInto(false, trace, list));
  return 0;
}

int32_t TraceSplitAtArcsCopy(const TRACE_t* trace, TRACELISTNODE_t** list) {
  ERR_PASS(SplitAtArcsInto(true, trace, list));
  return 0;
}

int32_t TraceListSplitAtArcs(TRACELISTNODE_t** list) {
  if (!list) ERR_RETURN(ERR_BAD_ARGUMENT);
  PTRARRAY_t* results = nullptr;
  ERR_PASS(CutEachNode(
      *list,
      [](TRACELISTNODE_t* node, TRACELISTNODE_t** pieces) -> int32_t {
        ERR_PASS(TraceSplitAtArcs(node->trace, pieces));
        return 0;
      },
      &results));
  ReplaceNodes(list, &results);
  return 0;
}

int32_t TraceSplitAtDeleted(TRACE_t** trace, TRACELISTNODE_t** list) {
  if (!list) ERR_RETURN(ERR_BAD_ARGUMENT);
  *list = nullptr;
  if (!trace || !*trace) return 0;
  if ((*trace)->first == nullptr) {
    RingFree(trace);
    return 0;
  }
  TRACELISTNODE_t* pieces = nullptr;
  ERR_PASS(SplitAtDeleted(*trace, &pieces));
  *trace = nullptr;
  *list = pieces;
  return 0;
}

int32_t TraceClipAboveZ(double z, TRACE_t** trace, TRACELISTNODE_t** list) {
  if (!list) ERR_RETURN(ERR_BAD_ARGUMENT);
  *list = nullptr;
  if (!trace || !*trace) return 0;
  TRACELISTNODE_t* pieces = nullptr;
  ERR_PASS(ClipCopy(z, *trace, &pieces));
  HandOverAttachments(z, *trace, pieces);
  RingFree(trace);
  *list = pieces;
  return 0;
}

int32_t TraceListClipAboveZ(double z, TRACELISTNODE_t** list) {
  if (!list) ERR_RETURN(ERR_BAD_ARGUMENT);
  PTRARRAY_t* results = nullptr;
  ERR_PASS(CutEachNode(
      *list,
      [&](TRACELISTNODE_t* node, TRACELISTNODE_t** pieces) -> int32_t {
        ERR_PASS(ClipCopy(z, node->trace, pieces));
        TraceListForEach(*pieces, [&](TRACELISTNODE_t* piece) { piece->tag = node->tag; });
        return 0;
      },
      &results));
  ReplaceNodes(list, &results,
               [&](TRACELISTNODE_t* node, TRACELISTNODE_t* pieces) { HandOverAttachments(z, node->trace, pieces); });
  return 0;
}
