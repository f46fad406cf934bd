#include "tracegraph.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "alloc.h"
#include "darray.h"
#include "error.h"
#include "mathutil.h"
#include "tolerance.h"
#include "traceclosest.h"
#include "tracemeasure.h"
#include "traceseg.h"

namespace {

constexpr double kHashMinSearch = 1e-6;
// Cells of the hashed build are this many search distances wide; a point's
// search reaches this much beyond the search distance, so that rounding in
// the cell arithmetic never hides a vertex within reach. A reach of
// 2 x 1.01 search distances spans at most two cells on each axis.
constexpr double kCellPerSearch = 2.5;
constexpr double kReachMargin = 1.01;
// Cell indices are clamped here; points beyond share the outermost cells.
constexpr double kCellIndexLimit = 1e15;
constexpr int32_t kBucketBlock = 10;
// The fewest buckets of a hashed build.
constexpr int32_t kMinBuckets = 61;

// ---- Small helpers -------------------------------------------------------

POINT3_t VertexPoint(const TRACEGRAPHVERTEX_t* vertex) { return {vertex->x, vertex->y, vertex->z}; }

TRACEVERTEX_t* FirstVertexOf(const TRACE_t* trace) { return TraceNodeVertex(trace->first); }
TRACEVERTEX_t* LastVertexOf(const TRACE_t* trace) { return TraceNodeVertex(BsListPrev(trace->first)); }

bool ListHolds(const TRACEGRAPHEDGE_t* list, const TRACEGRAPHEDGE_t* copy) {
  return TraceGraphFind(const_cast<TRACEGRAPHEDGE_t*>(list), [&](TRACEGRAPHEDGE_t* c) { return c == copy; }) != nullptr;
}

void FreeCopies(TRACEGRAPHEDGE_t** list) {
  while (*list != nullptr) {
    TRACEGRAPHEDGE_t* copy = nullptr;
    BsListPopFirst(list, &copy);
    AllocFree(copy);
  }
}

void FreeVertex(TRACEGRAPHVERTEX_t* vertex) {
  FreeCopies(&vertex->inEdges);
  FreeCopies(&vertex->outEdges);
  AllocFree(vertex);
}

// ---- Edge pairs ----------------------------------------------------------

int32_t MakeEdgePair(TRACE_t* trace, TRACEGRAPHVERTEX_t* start, TRACEGRAPHVERTEX_t* end, TRACELISTNODE_t* listNode,
                     TRACEGRAPHEDGE_t** outCopy) {
  auto* out = static_cast<TRACEGRAPHEDGE_t*>(AllocZeroed(1, sizeof(TRACEGRAPHEDGE_t)));
  auto* in = static_cast<TRACEGRAPHEDGE_t*>(AllocZeroed(1, sizeof(TRACEGRAPHEDGE_t)));
  if (out == nullptr || in == nullptr) {
    AllocFree(out);
    AllocFree(in);
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  for (TRACEGRAPHEDGE_t* copy : {out, in}) {
    copy->startVertex = start;
    copy->endVertex = end;
    copy->trace = trace;
    copy->listNode = listNode;
  }
  out->twin = in;
  in->twin = out;
  BsListAppend(out, &start->outEdges);
  BsListAppend(in, &end->inEdges);
  if (outCopy != nullptr) *outCopy = out;
  return 0;
}

// ---- Plain build ---------------------------------------------------------

// The trace's end points and the tags of its end vertices.
struct TraceEnds {
  POINT3_t start, end;
  int32_t startTag, endTag;
};

int32_t GetTraceEnds(const TRACE_t* trace, TraceEnds* ends) {
  ERR_PASS(TraceGetEnds(0, trace, &ends->start, nullptr));
  ERR_PASS(TraceGetEnds(1, trace, &ends->end, nullptr));
  ends->startTag = FirstVertexOf(trace)->tagA;
  ends->endTag = LastVertexOf(trace)->tagA;
  return 0;
}

int32_t AddTraceWithOwnVertices(TRACELISTNODE_t* node, TRACEGRAPHVERTEX_t** graph) {
  TraceEnds ends{};
  ERR_PASS(GetTraceEnds(node->trace, &ends));
  TRACEGRAPHVERTEX_t* start = nullptr;
  TRACEGRAPHVERTEX_t* end = nullptr;
  ERR_PASS(TraceGraphVertexCreate(&ends.start, ends.startTag, &start));
  int32_t result = TraceGraphVertexCreate(&ends.end, ends.endTag, &end);
  if (result >= 0) result = MakeEdgePair(node->trace, start, end, node, nullptr);
  if (result < 0) {
    if (end != nullptr) FreeVertex(end);
    FreeVertex(start);
    ERR_PASS(result);
  }
  BsListAppend(start, graph);
  BsListAppend(end, graph);
  return 0;
}

// ---- Hashed build --------------------------------------------------------

double SearchDistance(double tol) { return tol > kHashMinSearch ? tol : kHashMinSearch; }

// Cells are centred on the multiples of their width, so points at round
// coordinates (a plane at z = 0) lie in the middle of one cell.
int64_t CellIndex(double coordinate, double cell) {
  const double q = std::floor(coordinate / cell + 0.5);
  if (q > -kCellIndexLimit && q < kCellIndexLimit) return static_cast<int64_t>(q);
  if (q >= kCellIndexLimit) return static_cast<int64_t>(kCellIndexLimit);
  if (q <= -kCellIndexLimit) return -static_cast<int64_t>(kCellIndexLimit);
  return 0;  // not a number: such a point is never within reach of another
}

struct Cell {
  int64_t i, j, k;
};

Cell CellOf(const POINT3_t& point, double cell) {
  return {CellIndex(point.x, cell), CellIndex(point.y, cell), CellIndex(point.z, cell)};
}

int32_t CellBucket(const Cell& cell, int32_t bucketCount) {
  const uint64_t h = static_cast<uint64_t>(cell.i) * 73856093u ^ static_cast<uint64_t>(cell.j) * 19349663u ^
                     static_cast<uint64_t>(cell.k) * 83492791u;
  return static_cast<int32_t>(h % static_cast<uint64_t>(bucketCount));
}

TRACEGRAPHVERTEX_t* FindInBucket(const DPTRARRAY_t* bucket, const POINT3_t& point, double search) {
  if (bucket == nullptr) return nullptr;
  void* const* slot = nullptr;
  for (int32_t i = 0; i < bucket->count; ++i) {
    slot = DArrayPtrGetNext(bucket, i, slot);
    auto* vertex = static_cast<TRACEGRAPHVERTEX_t*>(*slot);
    if (MathDistance(VertexPoint(vertex), point) <= search) return vertex;
  }
  return nullptr;
}

int32_t FileInBucket(TRACEGRAPHVERTEX_t* vertex, DPTRARRAY_t** bucket) {
  if (*bucket == nullptr) ERR_PASS(DArrayPtrCreate(kBucketBlock, bucket));
  ERR_PASS(DArrayPtrAppend(vertex, *bucket));
  return 0;
}

// The vertex within reach of the end point, which takes the point's
// position and tag: a shared vertex ends as the last end point matched.
int32_t PlaceEnd(int32_t bucketCount, double tol, GRID_t* buckets, const POINT3_t& point, int32_t tag,
                 TRACEGRAPHVERTEX_t** vertex, TRACEGRAPHVERTEX_t** graph) {
  ERR_PASS(TraceGraphFindOrAddVertex(bucketCount, tol, buckets, &point, vertex, graph));
  (*vertex)->x = point.x;
  (*vertex)->y = point.y;
  (*vertex)->z = point.z;
  (*vertex)->tag = tag;
  return 0;
}

int32_t AddTraceHashed(int32_t bucketCount, double tol, GRID_t* buckets, TRACELISTNODE_t* node,
                       TRACEGRAPHVERTEX_t** graph) {
  TraceEnds ends{};
  ERR_PASS(GetTraceEnds(node->trace, &ends));
  TRACEGRAPHVERTEX_t* start = nullptr;
  TRACEGRAPHVERTEX_t* end = nullptr;
  ERR_PASS(PlaceEnd(bucketCount, tol, buckets, ends.start, ends.startTag, &start, graph));
  ERR_PASS(PlaceEnd(bucketCount, tol, buckets, ends.end, ends.endTag, &end, graph));
  ERR_PASS(MakeEdgePair(node->trace, start, end, node, nullptr));
  return 0;
}

// Whether the node's trace gets an edge: every trace for a minLength below
// 0, else those longer than minLength.
int32_t TakesPart(const TRACELISTNODE_t* node, double minLength, bool* takes) {
  *takes = node->trace != nullptr;
  if (!*takes || !(minLength >= 0.0)) return 0;
  double length = 0.0;
  ERR_PASS(TraceLength(node->trace, &length));
  *takes = length > minLength;
  return 0;
}

// Buckets for the ends of the list's traces, four per end, at most
// TRACEGRAPH_BUCKETS: a full table costs more to clear and free than a
// short list takes to build.
int32_t BucketCount(const TRACELISTNODE_t* list) {
  const int64_t wanted = 8 * int64_t{TraceListCount(list)} + 1;
  return static_cast<int32_t>(std::clamp<int64_t>(wanted, kMinBuckets, TRACEGRAPH_BUCKETS));
}

int32_t BuildHashed(double tol, double minLength, TRACELISTNODE_t* list, TRACEGRAPHVERTEX_t** vertices) {
  if (vertices == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *vertices = nullptr;
  if (list == nullptr) return 0;
  const int32_t bucketCount = BucketCount(list);
  GRID_t* buckets = nullptr;
  ERR_PASS(GridCreateHashBuckets(bucketCount, &buckets));
  TRACEGRAPHVERTEX_t* graph = nullptr;
  const int32_t result = TraceListForEach(list, [&](TRACELISTNODE_t* node) -> int32_t {
    bool takes = false;
    ERR_PASS(TakesPart(node, minLength, &takes));
    if (takes) ERR_PASS(AddTraceHashed(bucketCount, tol, buckets, node, &graph));
    return 0;
  });
  GridFree(&buckets);
  if (result < 0) {
    TraceGraphFreeVertices(&graph);
    ERR_PASS(result);
  }
  *vertices = graph;
  return 0;
}

// The float of a coordinate as the point hash reads it.
uint32_t HashCoordinateBits(double coordinate, int32_t decimals, bool round) {
  float narrowed = MathNearestFloat(coordinate);
  if (round) {
    narrowed = MathNearestFloat(MathRoundToDecimals(narrowed, decimals));
    if (std::fabs(static_cast<double>(narrowed)) <= MATH_ZERO) narrowed = 0.0f;
  }
  return std::bit_cast<uint32_t>(narrowed);
}

// ---- Merging ---------------------------------------------------------------

// BsListConcat of copy lists written out: a merge moves two, and thousands
// of vertices merge in BM_VCutLinePasses (bench/vcut_bench.cpp).
void AppendCopies(TRACEGRAPHEDGE_t* copies, TRACEGRAPHEDGE_t** list) {
  if (copies == nullptr) return;
  TRACEGRAPHEDGE_t* const first = *list;
  if (first == nullptr) {
    *list = copies;
    return;
  }
  BSNODE_t* const last = first->prev;
  BSNODE_t* const copiesLast = copies->prev;
  last->next = copies;
  copies->prev = last;
  copiesLast->next = first;
  first->prev = copiesLast;
}

void MergeInto(TRACEGRAPHVERTEX_t* survivor, TRACEGRAPHVERTEX_t* merged) {
  TraceListForEach(merged->inEdges, [&](TRACEGRAPHEDGE_t* copy) {
    copy->endVertex = survivor;
    copy->twin->endVertex = survivor;
  });
  TraceListForEach(merged->outEdges, [&](TRACEGRAPHEDGE_t* copy) {
    copy->startVertex = survivor;
    copy->twin->startVertex = survivor;
  });
  AppendCopies(merged->inEdges, &survivor->inEdges);
  AppendCopies(merged->outEdges, &survivor->outEdges);
  merged->inEdges = nullptr;
  merged->outEdges = nullptr;
  merged->mark = 1;
}

// ---- Pending vertices of the start cursors: a min-heap by walk order --------

constexpr int32_t kHeapFirstCapacity = 16;

TRACEGRAPHVERTEX_t* HeapAt(const PTRARRAY_t* heap, int32_t i) {
  return static_cast<TRACEGRAPHVERTEX_t*>(heap->items[i]);
}

void HeapSwap(PTRARRAY_t* heap, int32_t i, int32_t j) {
  void* item = heap->items[i];
  heap->items[i] = heap->items[j];
  heap->items[j] = item;
}

int32_t HeapPush(TRACEGRAPHVERTEX_t* vertex, PTRARRAY_t** heap) {
  if (*heap == nullptr) ERR_PASS(PtrArrayCreate(kHeapFirstCapacity, kHeapFirstCapacity, heap));
  PTRARRAY_t* h = *heap;
  // Doubling keeps the pushes linear; the array's own growth is by a step.
  if (h->count == h->capacity) ERR_PASS(PtrArrayReserve(h, 2 * h->capacity));
  ERR_PASS(PtrArrayAppend(vertex, h));
  for (int32_t i = h->count - 1; i > 0;) {
    const int32_t parent = (i - 1) / 2;
    if (HeapAt(h, parent)->walkOrder <= HeapAt(h, i)->walkOrder) break;
    HeapSwap(h, i, parent);
    i = parent;
  }
  return 0;
}

void HeapPop(PTRARRAY_t* heap) {
  const int32_t last = heap->count - 1;
  HeapSwap(heap, 0, last);
  (void)PtrArrayTruncate(heap, last);  // shrinking to count - 1 cannot fail
  for (int32_t i = 0;;) {
    const int32_t left = 2 * i + 1, right = left + 1;
    int32_t least = i;
    if (left < last && HeapAt(heap, left)->walkOrder < HeapAt(heap, least)->walkOrder) least = left;
    if (right < last && HeapAt(heap, right)->walkOrder < HeapAt(heap, least)->walkOrder) least = right;
    if (least == i) return;
    HeapSwap(heap, i, least);
    i = least;
  }
}

// ---- Merging through a grid ------------------------------------------------

// Every vertex merged into the first earlier survivor within tol, by trying
// all pairs: the way for a tolerance that is not finite, and the fallback
// when the grid cannot be had.
void MergeAllPairs(double tolSquared, TRACEGRAPHVERTEX_t* first) {
  for (TRACEGRAPHVERTEX_t* p = first;; p = BsListNext(p)) {
    if (p->mark == 0) {
      for (TRACEGRAPHVERTEX_t* r = BsListNext(p); r != first; r = BsListNext(r)) {
        if (r->mark != 0) continue;
        const double dx = p->x - r->x, dy = p->y - r->y;
        if (dx * dx + dy * dy <= tolSquared) MergeInto(p, r);
      }
    }
    if (BsListNext(p) == first) break;
  }
}

// The survivors of the merge filed by cells of an XY grid. Cells are eight
// tolerances wide (at least EPS_LENGTH_JOIN), so that a pair within the
// tolerance lies in the same or neighbouring cells, and a search looks at a
// neighbouring row or column only when the vertex lies within an eighth of a
// cell and a margin of its side: most searches look at one cell, and
// survivors are more than the tolerance apart, so a cell holds only a few.
constexpr double kMergeCellPerTol = 8.0;
// Slack for the rounding of the cell arithmetic, in cells: below
// kMergeExactIndex that rounding stays under 1e-3 cells.
constexpr double kMergeSideMargin = 1.0 / 64.0;
constexpr double kMergeExactIndex = 1e12;

struct MergeEntry {
  double x, y;
  int32_t next;  // -1 when none
};

// Buckets are hashed by column and stepped by row, so that the three rows of
// a column that a search looks at lie side by side.
struct MergeGrid {
  double cell;
  uint64_t mask;                   // bucket count - 1, a power of two
  int32_t* heads;                  // latest survivor of each bucket, -1 when none
  MergeEntry* entries;             // of each survivor: the search reads no vertex
  TRACEGRAPHVERTEX_t** survivors;  // in the order they were kept
  double reach;                    // the tolerance in cells
  int32_t count;
};

void MergeGridFree(MergeGrid* grid) {
  AllocFree(grid->heads);
  AllocFree(grid->entries);
  AllocFree(grid->survivors);
}

bool MergeGridCreate(double tol, int32_t vertexCount, MergeGrid* grid) {
  uint64_t buckets = 1;
  while (buckets < 2 * static_cast<uint64_t>(vertexCount)) buckets *= 2;
  grid->cell = std::max(kMergeCellPerTol * std::fabs(tol), EPS_LENGTH_JOIN);
  grid->reach = std::fabs(tol) / grid->cell;
  grid->mask = buckets - 1;
  grid->heads = static_cast<int32_t*>(AllocBytes(buckets * sizeof(int32_t)));
  grid->entries = static_cast<MergeEntry*>(AllocBytes(static_cast<size_t>(vertexCount) * sizeof(MergeEntry)));
  grid->survivors =
      static_cast<TRACEGRAPHVERTEX_t**>(AllocBytes(static_cast<size_t>(vertexCount) * sizeof(TRACEGRAPHVERTEX_t*)));
  grid->count = 0;
  if (grid->heads == nullptr || grid->entries == nullptr || grid->survivors == nullptr) {
    MergeGridFree(grid);
    return false;
  }
  std::fill(grid->heads, grid->heads + buckets, -1);
  return true;
}

// The bucket of the column's row 0; row j lies j buckets on.
uint64_t MergeColumnBase(int64_t i) {
  uint64_t h = static_cast<uint64_t>(i) * 0x9E3779B97F4A7C15u;
  h ^= h >> 29;
  return h;
}

uint64_t MergeBucket(const MergeGrid& grid, int64_t i, int64_t j) {
  return (MergeColumnBase(i) + static_cast<uint64_t>(j)) & grid.mask;
}

struct MergeSpan {
  int64_t first, last;
  int64_t own;  // the coordinate's own cell
};

// The cells along one axis that can hold a survivor within tol of the
// coordinate: its own, and a neighbour only where the coordinate lies near
// that side (all three where the index is too large to tell).
MergeSpan MergeSpanOf(double coordinate, const MergeGrid& grid) {
  const int64_t q = CellIndex(coordinate, grid.cell);
  if (!(std::fabs(static_cast<double>(q)) < kMergeExactIndex)) return {q - 1, q + 1, q};
  const double within = coordinate / grid.cell + 0.5 - static_cast<double>(q);  // 0 to 1 but for rounding
  const double near = grid.reach + kMergeSideMargin;
  return {within < near ? q - 1 : q, within > 1.0 - near ? q + 1 : q, q};
}

// The cells a search for a vertex looks at.
struct MergeProbe {
  MergeSpan columns, rows;
};

MergeProbe MergeProbeOf(const MergeGrid& grid, const TRACEGRAPHVERTEX_t* r) {
  return {MergeSpanOf(r->x, grid), MergeSpanOf(r->y, grid)};
}

// Asks for the buckets of the probe ahead of the search, which the walk
// makes one vertex later.
void MergeProbePrefetch(const MergeGrid& grid, const MergeProbe& probe) {
  for (int64_t i = probe.columns.first; i <= probe.columns.last; ++i) {
    __builtin_prefetch(grid.heads + ((MergeColumnBase(i) + static_cast<uint64_t>(probe.rows.first)) & grid.mask));
  }
}

// The first kept survivor within tol of the vertex, or null. Any survivor
// within tol lies in the probe's cells, and the earliest of them wins
// whatever the buckets' order.
TRACEGRAPHVERTEX_t* MergeGridFind(const MergeGrid& grid, double tolSquared, const TRACEGRAPHVERTEX_t* r,
                                  const MergeProbe& probe) {
  const double x = r->x, y = r->y;
  int32_t best = -1;
  for (int64_t i = probe.columns.first; i <= probe.columns.last; ++i) {
    const uint64_t base = MergeColumnBase(i);
    for (int64_t j = probe.rows.first; j <= probe.rows.last; ++j) {
      for (int32_t k = grid.heads[(base + static_cast<uint64_t>(j)) & grid.mask]; k >= 0;) {
        const MergeEntry& e = grid.entries[k];
        const double dx = e.x - x, dy = e.y - y;
        if (dx * dx + dy * dy <= tolSquared && (best < 0 || k < best)) best = k;
        k = e.next;
      }
    }
  }
  return best < 0 ? nullptr : grid.survivors[best];
}

// The vertex filed in the cell its probe was made from.
void MergeGridKeep(TRACEGRAPHVERTEX_t* vertex, const MergeProbe& probe, MergeGrid* grid) {
  const uint64_t bucket = MergeBucket(*grid, probe.columns.own, probe.rows.own);
  grid->survivors[grid->count] = vertex;
  grid->entries[grid->count] = {vertex->x, vertex->y, grid->heads[bucket]};
  grid->heads[bucket] = grid->count++;
}

// As MergeAllPairs: taking the vertices in order, each unmarked one merges
// into the first survivor within tol or is kept as one, which is what the
// pairwise loop comes to.
void MergeByGrid(double tol, int32_t count, TRACEGRAPHVERTEX_t* first) {
  const double tolSquared = tol * tol;
  MergeGrid grid{};
  if (!std::isfinite(tolSquared) || !MergeGridCreate(tol, count, &grid)) {
    MergeAllPairs(tolSquared, first);
    return;
  }
  // Each vertex's cells are worked out and their buckets asked for while
  // the vertex before it is searched for. A vertex at the very place of the
  // one searched for before it (a link's start at the end of the link before,
  // BM_VCutLinePasses) goes to the same survivor without a search: survivors
  // lie more than tol apart, so the one at distance 0 is the only one within
  // tol, and one found for the vertex before is found for it alike.
  MergeProbe probe = MergeProbeOf(grid, first);
  TRACEGRAPHVERTEX_t* lastSurvivor = nullptr;
  double lastX = 0.0, lastY = 0.0;
  for (TRACEGRAPHVERTEX_t* r = first;;) {
    TRACEGRAPHVERTEX_t* const next = BsListNext(r);
    const bool nextAtSamePlace = next->x == r->x && next->y == r->y;
    const MergeProbe nextProbe = nextAtSamePlace ? probe : MergeProbeOf(grid, next);
    if (!nextAtSamePlace) MergeProbePrefetch(grid, nextProbe);
    if (r->mark == 0) {
      const bool repeats = lastSurvivor != nullptr && r->x == lastX && r->y == lastY;
      TRACEGRAPHVERTEX_t* survivor = repeats ? lastSurvivor : MergeGridFind(grid, tolSquared, r, probe);
      if (survivor != nullptr) {
        MergeInto(survivor, r);
      } else {
        MergeGridKeep(r, probe, &grid);
        survivor = r;
      }
      lastSurvivor = survivor;
      lastX = r->x;
      lastY = r->y;
    }
    if (next == first) break;
    r = next;
    probe = nextProbe;
  }
  MergeGridFree(&grid);
}

// ---- Turn walk rules -------------------------------------------------------

bool Unvisited(const TRACEGRAPHEDGE_t* copy) { return copy->visited == 0; }

bool HasSide2(const TRACEGRAPHEDGE_t* copy) { return TraceAnyVertexFlag(copy->trace, TRACEVTX_SIDE2) != 0; }

// The start rule of the directed walks, in steps of three kinds: the lone out
// copy of a vertex no copy arrives at, then of one where a single copy
// arrives, then the first out copy of any vertex; each kind with the
// qualification of the copy that the walk's rule asks for.
enum DirectedStartKind { kLoneStart, kLoneThrough, kAnyOut, kDirectedKinds };

template <class Qualifies>
TRACEGRAPHEDGE_t* DirectedStartEdge(int32_t kind, TRACEGRAPHVERTEX_t* v, Qualifies qualifies) {
  if (kind == kAnyOut) return TraceGraphFind(v->outEdges, qualifies);
  const bool lone = TraceGraphCountCopiesUpTo(v->outEdges, 2) == 1 &&
                    TraceGraphCountCopiesUpTo(v->inEdges, 2) == kind && qualifies(v->outEdges);
  return lone ? v->outEdges : nullptr;
}

// Settles two continuations of equal turn: the one lying to the right of the
// other (mode 0) or to its left (other modes) becomes *best. The shorter
// trace is sampled until a sample lies apart from the longer one.
int32_t BreakTurnTie(int32_t mode, TRACEGRAPHEDGE_t* candidate, TRACEGRAPHEDGE_t** best) {
  double candidateLength = 0.0, bestLength = 0.0;
  ERR_PASS(TraceLength(candidate->trace, &candidateLength));
  ERR_PASS(TraceLength((*best)->trace, &bestLength));
  const bool candidateShorter = candidateLength < bestLength;
  const TRACE_t* sampled = candidateShorter ? candidate->trace : (*best)->trace;
  const TRACE_t* other = candidateShorter ? (*best)->trace : candidate->trace;
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t seg{};
  while (TraceNextSegment(sampled, &cursor, &seg)) {
    if (seg.kind == TRACESEG_POINT) continue;
    const POINT3_t start = TraceVertexPoint(seg.vtx0);
    POINT3_t sample = TraceVertexPoint(seg.vtx1);
    if (seg.kind == TRACESEG_LINE) sample = MathScale(MathAdd(start, sample), 0.5);
    const double reach = MathDistance(start, sample);
    if (reach <= EPS_ZERO) continue;
    const double ux = (sample.x - start.x) / reach, uy = (sample.y - start.y) / reach;
    POINT3_t closest{};
    double apart = 0.0;
    TraceClosestPointXY(&sample, other, &closest, &apart, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (!(apart > EPS_LENGTH_POINT)) continue;
    const double wx = (closest.x - sample.x) / apart, wy = (closest.y - sample.y) / apart;
    const bool otherOnLeft = ux * wy - uy * wx > 0.0;
    bool takeCandidate = false;
    if (otherOnLeft) {
      takeCandidate = mode == 0 ? bestLength > candidateLength : candidateLength >= bestLength;
    } else {
      takeCandidate = mode == 0 ? candidateLength >= bestLength : bestLength > candidateLength;
    }
    if (takeCandidate) *best = candidate;
    return 0;
  }
  return 0;
}

bool Eligible(const TRACEGRAPHEDGE_t* copy) { return Unvisited(copy) && copy->trace != nullptr; }

int32_t ContinueByTurn(void* context, TRACEGRAPHEDGE_t* current, TRACEGRAPHEDGE_t** next) {
  *next = nullptr;
  const int32_t mode = *static_cast<const int32_t*>(context);
  TRACEGRAPHVERTEX_t* v = current->endVertex;
  if (v->outEdges == nullptr || v->outEdges == current) return 0;
  if (TraceGraphCountCopiesUpTo(v->outEdges, 2) == 1) {
    if (Unvisited(v->outEdges)) *next = v->outEdges;
    return 0;
  }
  TRACEGRAPHEDGE_t* best = nullptr;
  double bestAngle = 0.0, tieAngle = 0.0;
  bool tie = false;
  int32_t result = 0;
  TraceListForEach(v->outEdges, [&](TRACEGRAPHEDGE_t* candidate) {
    if (result < 0 || !Eligible(candidate)) return;
    double angle = 0.0;
    result = TraceGraphTurnAngle(current, candidate, &angle);
    if (result < 0) return;
    if (best == nullptr) {
      best = candidate;
      bestAngle = angle;
    } else if (std::fabs(angle - bestAngle) <= EPS_ZERO) {
      tie = true;
      tieAngle = angle;
    } else if (mode == 0 ? angle < bestAngle : angle > bestAngle) {
      best = candidate;
      bestAngle = angle;
    }
  });
  ERR_PASS(result);
  if (tie && std::fabs(bestAngle - tieAngle) <= EPS_ZERO) {
    TRACEGRAPHEDGE_t* const first = best;
    TraceListForEach(v->outEdges, [&](TRACEGRAPHEDGE_t* candidate) {
      if (result < 0 || candidate == first || !Eligible(candidate)) return;
      double angle = 0.0;
      result = TraceGraphTurnAngle(current, candidate, &angle);
      if (result >= 0 && std::fabs(angle - tieAngle) <= EPS_ZERO) result = BreakTurnTie(mode, candidate, &best);
    });
    ERR_PASS(result);
  }
  *next = best;
  return 0;
}

// A profile piece is followed by a piece sharing none of its first vertex's
// flag bits (a corner move), and a corner move by a profile piece; where no
// such piece leaves the vertex the chain ends, so the alternation holds.
int32_t ContinueByFlags(void*, TRACEGRAPHEDGE_t* current, TRACEGRAPHEDGE_t** next) {
  *next = nullptr;
  TRACEGRAPHVERTEX_t* v = current->endVertex;
  if (v->outEdges == nullptr || v->outEdges == current) return 0;
  if (current->trace == nullptr || current->trace->first == nullptr) return 0;
  const int32_t flags = FirstVertexOf(current->trace)->flags;
  if (TraceGraphCountCopiesUpTo(v->outEdges, 2) == 1) {
    if (Unvisited(v->outEdges)) *next = v->outEdges;
    return 0;
  }
  *next = TraceGraphFind(v->outEdges,
                         [&](TRACEGRAPHEDGE_t* c) { return Eligible(c) && TraceAnyVertexFlag(c->trace, flags) == 0; });
  return 0;
}

// ---- Directed walk -----------------------------------------------------------

struct DirectedWalk {
  // The start rule first takes, through all its kinds, pieces without
  // TRACEVTX_SIDE2, then any piece (the flag walk); else any piece at once.
  bool sideTwoLast;
  TraceGraphContinueRule next;
  void* context;
  // Lead-in edges whose traces carry TRACEVTX_SIDE2 stay taken at a closure
  // and belong to no chain: their traces are released with the input list,
  // as is every trace left out of the chains (the flag walk).
  bool releaseFlaggedLeadIns;
};

int32_t DirectedStepCount(const DirectedWalk& walk) { return walk.sideTwoLast ? 2 * kDirectedKinds : kDirectedKinds; }

bool StepQualifies(const DirectedWalk& walk, int32_t step, const TRACEGRAPHEDGE_t* copy) {
  if (walk.sideTwoLast && step < kDirectedKinds) return Unvisited(copy) && !HasSide2(copy);
  return Unvisited(copy);
}

// The vertex and out copy to start the next chain with; both null when done.
void StartDirected(const DirectedWalk& walk, TRACEGRAPHCURSORS_t* cursors, TRACEGRAPHVERTEX_t** vertex,
                   TRACEGRAPHEDGE_t** edge) {
  *edge = nullptr;
  for (int32_t step = 0; step < cursors->stepCount; ++step) {
    auto qualifies = [&](const TRACEGRAPHEDGE_t* copy) { return StepQualifies(walk, step, copy); };
    *vertex = TraceGraphCursorsFirst(cursors, step, [&](TRACEGRAPHVERTEX_t* v) {
      *edge = DirectedStartEdge(step % kDirectedKinds, v, qualifies);
      return *edge != nullptr;
    });
    if (*vertex != nullptr) return;
  }
  *edge = nullptr;
}

void SetPathMarks(const PTRARRAY_t* path, int32_t from, int32_t to, int16_t visited) {
  for (int32_t i = from; i < to; ++i) TraceGraphMarkEdge(static_cast<TRACEGRAPHEDGE_t*>(path->items[i]), visited);
}

void ClearPathScratch(const PTRARRAY_t* path) {
  for (int32_t i = 0; i < path->count; ++i)
    static_cast<TRACEGRAPHEDGE_t*>(path->items[i])->startVertex->walkPathIndex = 0;
}

int32_t TakeEdge(TRACEGRAPHEDGE_t* edge, PTRARRAY_t* path) {
  ERR_PASS(PtrArrayAppend(edge, path));
  TraceGraphMarkEdge(edge, 1);
  if (edge->startVertex->walkPathIndex == 0) edge->startVertex->walkPathIndex = path->count;
  return 0;
}

// The index at which the path closes into a loop at its current end, or -1:
// a path edge leaving that vertex which the continue rule, with the path's
// marks cleared, takes again (or after which it offers nothing).
int32_t FindClosure(const DirectedWalk& walk, TRACEGRAPHEDGE_t* current, const PTRARRAY_t* path, int32_t* closeAt) {
  *closeAt = -1;
  TRACEGRAPHVERTEX_t* v = current->endVertex;
  if (v->walkPathIndex == 0) return 0;
  for (int32_t i = v->walkPathIndex - 1; i < path->count; ++i) {
    auto* candidate = static_cast<TRACEGRAPHEDGE_t*>(path->items[i]);
    if (candidate->startVertex != v) continue;
    SetPathMarks(path, 0, path->count, 0);
    TRACEGRAPHEDGE_t* next = nullptr;
    const int32_t result = walk.next(walk.context, current, &next);
    SetPathMarks(path, 0, path->count, 1);
    ERR_PASS(result);
    if (next == nullptr || next == candidate) {
      *closeAt = i;
      return 0;
    }
  }
  return 0;
}

// Ends the chain on the path at a closure: the lead-in edges before closeAt
// are freed for later chains (or, released flagged ones, stay taken).
int32_t EmitClosedPath(const DirectedWalk& walk, int32_t closeAt, PTRARRAY_t* path, TRACEGRAPHCURSORS_t* cursors,
                       TRACEGRAPHCHAINS_t* chains) {
  ERR_PASS(TraceGraphChainsAppend(path, closeAt, chains));
  for (int32_t i = 0; i < closeAt; ++i) {
    auto* leadIn = static_cast<TRACEGRAPHEDGE_t*>(path->items[i]);
    if (walk.releaseFlaggedLeadIns && HasSide2(leadIn)) continue;
    TraceGraphMarkEdge(leadIn, 0);
    // Only the start vertex's tests read the copy's mark.
    ERR_PASS(TraceGraphCursorsRewind(leadIn->startVertex, cursors));
  }
  return 0;
}

int32_t WalkDirectedFrom(const DirectedWalk& walk, TRACEGRAPHCURSORS_t* cursors, PTRARRAY_t* path,
                         TRACEGRAPHCHAINS_t* chains) {
  for (;;) {
    TRACEGRAPHVERTEX_t* vertex = nullptr;
    TRACEGRAPHEDGE_t* current = nullptr;
    StartDirected(walk, cursors, &vertex, &current);
    // A rule offering a taken edge would never let the walk end.
    if (vertex == nullptr || current == nullptr || !Unvisited(current)) return 0;
    int32_t closeAt = -1;
    for (;;) {
      ERR_PASS(TakeEdge(current, path));
      ERR_PASS(FindClosure(walk, current, path, &closeAt));
      if (closeAt >= 0) break;
      TRACEGRAPHEDGE_t* next = nullptr;
      ERR_PASS(walk.next(walk.context, current, &next));
      if (next == nullptr || !Unvisited(next)) break;
      current = next;
    }
    if (closeAt >= 0) {
      ERR_PASS(EmitClosedPath(walk, closeAt, path, cursors, chains));
    } else {
      ERR_PASS(TraceGraphChainsAppend(path, 0, chains));
    }
    ClearPathScratch(path);
    // Only the slots used are cleared, not the whole path each chain.
    (void)PtrArrayTruncate(path, 0);  // shrinking to 0 cannot fail
  }
}

int32_t WalkDirected(const DirectedWalk& walk, TRACEGRAPHVERTEX_t* graph, PTRARRAY_t* path,
                     TRACEGRAPHCHAINS_t* chains) {
  if (graph == nullptr) return 0;
  TraceGraphPrepareWalk(graph);
  TRACEGRAPHCURSORS_t cursors{};
  TraceGraphCursorsInit(graph, DirectedStepCount(walk), &cursors);
  const int32_t result = WalkDirectedFrom(walk, &cursors, path, chains);
  TraceGraphCursorsFree(&cursors);
  ERR_PASS(result);
  return 0;
}

// Builds the plain graph, merges it, walks it and replaces the list by the
// chains; the caller's list stays as it was until the assembly, which cannot
// fail once its checks have passed.
int32_t JoinDirected(double tol, const DirectedWalk& walk, TRACELISTNODE_t** list) {
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (*list == nullptr) return 0;
  TRACEGRAPHVERTEX_t* graph = nullptr;
  ERR_PASS(TraceGraphBuild(*list, &graph));
  ERR_PASS(TraceGraphMergeVertices(tol, &graph));
  const int32_t edgeCount = TraceGraphEdgeCount(graph);
  TRACEGRAPHCHAINS_t chains{};
  PTRARRAY_t* path = nullptr;
  int32_t result = TraceGraphChainsCreate(edgeCount, &chains);
  if (result >= 0) result = PtrArrayCreate(edgeCount > 0 ? edgeCount : 1, 10, &path);
  if (result >= 0) result = WalkDirected(walk, graph, path, &chains);
  TRACELISTNODE_t* joined = nullptr;
  // Chains come back in new-made nodes: no per-node data of the pieces.
  if (result >= 0) result = TraceGraphChainsAssemble(&chains, 1, list, &joined);
  PtrArrayFree(path);
  TraceGraphChainsFree(&chains);
  TraceGraphFreeVertices(&graph);
  ERR_PASS(result);
  if (walk.releaseFlaggedLeadIns) {
    TraceListFree(list);
  } else {
    // A trace in no chain (none is expected) keeps its node at the end.
    TraceGraphKeepLeftovers(list, &joined);
  }
  *list = joined;
  return 0;
}

bool RingsFit(const TRACE_t* a, const TRACE_t* b) { return a->pool == b->pool && a->elementSize == b->elementSize; }

}  // namespace

// ---- Building ----------------------------------------------------------------

int32_t TraceGraphVertexCreate(const POINT3_t* point, int32_t tag, TRACEGRAPHVERTEX_t** vertex) {
  if (point == nullptr || vertex == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  auto* made = static_cast<TRACEGRAPHVERTEX_t*>(AllocZeroed(1, sizeof(TRACEGRAPHVERTEX_t)));
  if (made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  made->next = made;
  made->prev = made;
  made->x = point->x;
  made->y = point->y;
  made->z = point->z;
  made->tag = tag;
  *vertex = made;
  return 0;
}

int32_t TraceGraphAddEdge(TRACE_t* trace, TRACEGRAPHVERTEX_t* start, TRACEGRAPHVERTEX_t* end,
                          TRACEGRAPHEDGE_t** outCopy) {
  if (start == nullptr || end == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(MakeEdgePair(trace, start, end, nullptr, outCopy));
  return 0;
}

int32_t TraceGraphBuild(TRACELISTNODE_t* list, TRACEGRAPHVERTEX_t** vertices) {
  if (vertices == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *vertices = nullptr;
  TRACEGRAPHVERTEX_t* graph = nullptr;
  const int32_t result = TraceListForEach(list, [&](TRACELISTNODE_t* node) -> int32_t {
    if (node->trace != nullptr) ERR_PASS(AddTraceWithOwnVertices(node, &graph));
    return 0;
  });
  if (result < 0) {
    TraceGraphFreeVertices(&graph);
    ERR_PASS(result);
  }
  *vertices = graph;
  return 0;
}

int32_t TraceGraphBuildHashed(double tol, TRACELISTNODE_t* list, TRACEGRAPHVERTEX_t** vertices) {
  ERR_PASS(BuildHashed(tol, -1.0, list, vertices));
  return 0;
}

int32_t TraceGraphBuildHashedLonger(double tol, double minLength, TRACELISTNODE_t* list,
                                    TRACEGRAPHVERTEX_t** vertices) {
  ERR_PASS(BuildHashed(tol, minLength, list, vertices));
  return 0;
}

int32_t TraceGraphHashPoint(double tol, int32_t bucketCount, const POINT3_t* point) {
  if (bucketCount < 1 || point == nullptr) return 0;
  // A tolerance of 0 or less would never reach 1; such a tolerance hashes
  // the floats unrounded, as one of 1 or more does.
  const bool round = tol > 0.0 && tol < 1.0;
  int32_t decimals = 0;
  for (double scaled = tol; round && scaled < 1.0; scaled *= 10.0) ++decimals;
  const uint32_t sum = HashCoordinateBits(point->y, decimals, round) / 11u +
                       HashCoordinateBits(point->x, decimals, round) / 13u +
                       HashCoordinateBits(point->z, decimals, round) / 7u;
  return static_cast<int32_t>(sum % static_cast<uint32_t>(bucketCount));
}

int32_t TraceGraphFindOrAddVertex(int32_t bucketCount, double tol, GRID_t* buckets, const POINT3_t* point,
                                  TRACEGRAPHVERTEX_t** vertex, TRACEGRAPHVERTEX_t** vertices) {
  if (buckets == nullptr || buckets->cells == nullptr || point == nullptr || vertex == nullptr || vertices == nullptr ||
      bucketCount < 1 || int64_t{bucketCount} > int64_t{buckets->nx} * buckets->ny) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const double search = SearchDistance(tol);
  const double cell = search * kCellPerSearch;
  const double reach = search * kReachMargin;
  const Cell own = CellOf(*point, cell);
  const int32_t ownBucket = CellBucket(own, bucketCount);
  DPTRARRAY_t** ownList = &buckets->cells[ownBucket].vertices;
  TRACEGRAPHVERTEX_t* found = FindInBucket(*ownList, *point, search);
  const bool foundInOwnCell = found != nullptr;
  // The other cells within reach of the point, at most two on each axis;
  // cells may share a bucket, and each bucket is searched once.
  const Cell low = CellOf({point->x - reach, point->y - reach, point->z - reach}, cell);
  const Cell high = CellOf({point->x + reach, point->y + reach, point->z + reach}, cell);
  int32_t searched[8] = {ownBucket};
  int32_t searchedCount = 1;
  for (int64_t i = low.i; i <= high.i && found == nullptr; ++i) {
    for (int64_t j = low.j; j <= high.j && found == nullptr; ++j) {
      for (int64_t k = low.k; k <= high.k && found == nullptr; ++k) {
        const int32_t bucket = CellBucket({i, j, k}, bucketCount);
        bool seen = false;
        for (int32_t s = 0; s < searchedCount; ++s) seen = seen || searched[s] == bucket;
        if (seen) continue;
        if (searchedCount < 8) searched[searchedCount++] = bucket;
        found = FindInBucket(buckets->cells[bucket].vertices, *point, search);
      }
    }
  }
  if (found != nullptr) {
    // Found in a neighbouring cell: file it in the point's cell too, as its
    // position may move onto the point.
    if (!foundInOwnCell) ERR_PASS(FileInBucket(found, ownList));
    *vertex = found;
    return 0;
  }
  TRACEGRAPHVERTEX_t* made = nullptr;
  ERR_PASS(TraceGraphVertexCreate(point, 0, &made));
  const int32_t result = FileInBucket(made, ownList);
  if (result < 0) {
    AllocFree(made);
    ERR_PASS(result);
  }
  BsListAppend(made, vertices);
  *vertex = made;
  return 0;
}

// ---- Editing and reading -------------------------------------------------------

int32_t TraceGraphMergeVertices(double tol, TRACEGRAPHVERTEX_t** vertices) {
  if (vertices == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACEGRAPHVERTEX_t* first = *vertices;
  if (first == nullptr) return 0;
  MergeByGrid(tol, BsListCount(first), first);
  TRACEGRAPHVERTEX_t* kept = nullptr;
  while (*vertices != nullptr) {
    TRACEGRAPHVERTEX_t* vertex = nullptr;
    BsListPopFirst(vertices, &vertex);
    if (vertex->mark != 0) {
      FreeVertex(vertex);
    } else {
      BsListAppend(vertex, &kept);
    }
  }
  *vertices = kept;
  return 0;
}

int32_t TraceGraphMergeHeldVertices(double tol, int32_t count, TRACEGRAPHVERTEX_t** vertices) {
  if (vertices == nullptr || count < 0) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACEGRAPHVERTEX_t* first = *vertices;
  if (first == nullptr) return 0;
  MergeByGrid(tol, count, first);
  // The merged ones hold no copy any more: they only leave the list, each
  // alone as a removal leaves it, where the others stay in their order. The
  // survivors are linked up in one pass rather than each merged vertex
  // unlinked from its neighbours (BM_VCutLinePasses, bench/vcut_bench.cpp).
  TRACEGRAPHVERTEX_t* kept = nullptr;
  TRACEGRAPHVERTEX_t* tail = nullptr;
  for (TRACEGRAPHVERTEX_t* vertex = first;;) {
    TRACEGRAPHVERTEX_t* const next = BsListNext(vertex);
    if (vertex->mark != 0) {
      vertex->next = vertex;
      vertex->prev = vertex;
    } else {
      if (kept == nullptr) kept = vertex;
      if (tail != nullptr) tail->next = vertex;
      vertex->prev = tail;
      tail = vertex;
    }
    if (next == first) break;
    vertex = next;
  }
  if (kept != nullptr) {
    tail->next = kept;
    kept->prev = tail;
  }
  *vertices = kept;
  return 0;
}

int32_t TraceGraphFreeVertices(TRACEGRAPHVERTEX_t** vertices) {
  if (vertices == nullptr) return 0;
  while (*vertices != nullptr) {
    TRACEGRAPHVERTEX_t* vertex = nullptr;
    BsListPopFirst(vertices, &vertex);
    FreeVertex(vertex);
  }
  return 0;
}

int32_t TraceGraphReverseEdge(TRACEGRAPHEDGE_t* edge) {
  if (edge == nullptr || edge->twin == nullptr || edge->endVertex == nullptr || edge->startVertex == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  TRACEGRAPHVERTEX_t* end = edge->endVertex;
  TRACEGRAPHVERTEX_t* start = edge->startVertex;
  TRACEGRAPHEDGE_t* twin = edge->twin;
  if (!ListHolds(end->inEdges, edge) || !ListHolds(start->outEdges, twin)) ERR_RETURN(ERR_BAD_ARGUMENT);
  BsListRemove(edge, &end->inEdges);
  BsListAppend(edge, &end->outEdges);
  BsListRemove(twin, &start->outEdges);
  BsListAppend(twin, &start->inEdges);
  for (TRACEGRAPHEDGE_t* copy : {edge, twin}) {
    copy->startVertex = end;
    copy->endVertex = start;
    copy->turned = static_cast<int16_t>(copy->turned ^ 1);
  }
  edge->reversed = 1;
  return 0;
}

int32_t TraceGraphMarkDuplicateEdges(TRACEGRAPHVERTEX_t* first) {
  TraceListForEach(first, [](TRACEGRAPHVERTEX_t* q) {
    TraceListForEach(q->outEdges, [&](TRACEGRAPHEDGE_t* e) {
      if (!Unvisited(e)) return;
      TraceListForEach(q->outEdges, [&](TRACEGRAPHEDGE_t* f) {
        if (f != e && Unvisited(f) && f->endVertex == e->endVertex) f->visited = 1;
      });
    });
    TraceListForEach(q->outEdges, [&](TRACEGRAPHEDGE_t* e) {
      if (!Unvisited(e)) return;
      // A loop at q is no copy of itself run backwards.
      TraceListForEach(e->endVertex->outEdges, [&](TRACEGRAPHEDGE_t* g) {
        if (g != e && Unvisited(g) && g->endVertex == q) g->visited = 1;
      });
    });
  });
  return 0;
}

void TraceGraphCursorsInit(TRACEGRAPHVERTEX_t* graph, int32_t stepCount, TRACEGRAPHCURSORS_t* cursors) {
  cursors->graph = graph;
  cursors->stepCount = stepCount;
  for (TRACEGRAPHVERTEX_t*& at : cursors->at) at = graph;
  for (PTRARRAY_t*& pending : cursors->pending) pending = nullptr;
}

void TraceGraphCursorsFree(TRACEGRAPHCURSORS_t* cursors) {
  for (PTRARRAY_t*& pending : cursors->pending) {
    PtrArrayFree(pending);
    pending = nullptr;
  }
}

int32_t TraceGraphCursorsRewind(TRACEGRAPHVERTEX_t* vertex, TRACEGRAPHCURSORS_t* cursors) {
  for (int32_t step = 0; step < cursors->stepCount; ++step) {
    const TRACEGRAPHVERTEX_t* at = cursors->at[step];
    if (at == nullptr || vertex->walkOrder < at->walkOrder) ERR_PASS(HeapPush(vertex, &cursors->pending[step]));
  }
  return 0;
}

TRACEGRAPHVERTEX_t* TraceGraphCursorsPending(const TRACEGRAPHCURSORS_t* cursors, int32_t step) {
  const PTRARRAY_t* heap = cursors->pending[step];
  return heap == nullptr || heap->count == 0 ? nullptr : HeapAt(heap, 0);
}

void TraceGraphCursorsDropPending(TRACEGRAPHCURSORS_t* cursors, int32_t step) {
  PTRARRAY_t* heap = cursors->pending[step];
  if (heap != nullptr && heap->count > 0) HeapPop(heap);
}

int32_t TraceGraphCountCopiesUpTo(const TRACEGRAPHEDGE_t* list, int32_t limit) {
  int32_t count = 0;
  for (const TRACEGRAPHEDGE_t* copy = list; copy != nullptr && count < limit;) {
    ++count;
    copy = BsListNext(copy);
    if (copy == list) break;
  }
  return count;
}

int32_t TraceGraphCountUnvisited(const TRACEGRAPHVERTEX_t* first) {
  int32_t count = 0;
  TraceListForEach(const_cast<TRACEGRAPHVERTEX_t*>(first), [&](TRACEGRAPHVERTEX_t* v) { count += v->mark == 0; });
  return count;
}

int32_t TraceGraphCountUnvisited(const TRACEGRAPHEDGE_t* first) {
  int32_t count = 0;
  TraceListForEach(const_cast<TRACEGRAPHEDGE_t*>(first), [&](TRACEGRAPHEDGE_t* c) { count += c->visited == 0; });
  return count;
}

int32_t TraceGraphTurnAngle(const TRACEGRAPHEDGE_t* current, const TRACEGRAPHEDGE_t* candidate, double* degrees) {
  if (current == nullptr || candidate == nullptr || degrees == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  POINT3_t point{}, u{}, w{};
  ERR_PASS(TraceGetEnds(1, current->trace, &point, &u));
  ERR_PASS(TraceGetEnds(0, candidate->trace, &point, &w));
  double angle = 0.0;
  // Vectors too short to measure give angle 0: straight on.
  (void)MathAngleBetweenVectors2D(&u, &w, nullptr, nullptr, &angle);
  if (std::fabs(angle - 360.0) <= EPS_ZERO || std::fabs(angle) <= EPS_ZERO) angle = 0.0;
  if (std::fabs(std::fabs(angle) - 180.0) <= EPS_ZERO) angle = 180.0;
  if (angle > 180.0) angle -= 360.0;
  *degrees = angle;
  return 0;
}

// ---- Directed joins --------------------------------------------------------------

int32_t TraceGraphJoinTraces(double tol, int32_t mode, TRACELISTNODE_t** list) {
  const DirectedWalk walk{false, ContinueByTurn, &mode, false};
  ERR_PASS(JoinDirected(tol, walk, list));
  return 0;
}

int32_t TraceGraphJoinTracesByFlags(double tol, TRACELISTNODE_t** list) {
  const DirectedWalk walk{true, ContinueByFlags, nullptr, true};
  ERR_PASS(JoinDirected(tol, walk, list));
  return 0;
}

// ---- Shared by the walks ------------------------------------------------------------

int32_t TraceGraphChainsCreate(int32_t edgeCount, TRACEGRAPHCHAINS_t* chains) {
  if (chains == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const int32_t capacity = edgeCount > 0 ? edgeCount : 1;
  chains->edges = nullptr;
  chains->starts = nullptr;
  int32_t result = PtrArrayCreate(capacity, 10, &chains->edges);
  if (result >= 0) result = ArrayCreate(sizeof(int32_t), capacity, 10, &chains->starts);
  if (result < 0) {
    TraceGraphChainsFree(chains);
    ERR_PASS(result);
  }
  return 0;
}

void TraceGraphChainsFree(TRACEGRAPHCHAINS_t* chains) {
  if (chains == nullptr) return;
  PtrArrayFree(chains->edges);
  ArrayFree(chains->starts);
  chains->edges = nullptr;
  chains->starts = nullptr;
}

int32_t TraceGraphChainsCount(const TRACEGRAPHCHAINS_t* chains) {
  return chains == nullptr ? 0 : ArrayGetCount(chains->starts);
}

TRACEGRAPHEDGE_t** TraceGraphChainsAt(const TRACEGRAPHCHAINS_t* chains, int32_t index, int32_t* count) {
  const int32_t chainCount = TraceGraphChainsCount(chains);
  if (index < 0 || index >= chainCount) {
    if (count != nullptr) *count = 0;
    return nullptr;
  }
  const auto* starts = static_cast<const int32_t*>(chains->starts->data);
  const int32_t end = index + 1 < chainCount ? starts[index + 1] : chains->edges->count;
  if (count != nullptr) *count = end - starts[index];
  return reinterpret_cast<TRACEGRAPHEDGE_t**>(chains->edges->items + starts[index]);
}

int32_t TraceGraphChainsAppend(const PTRARRAY_t* path, int32_t from, TRACEGRAPHCHAINS_t* chains) {
  if (path == nullptr || chains == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (from >= path->count) return 0;
  const int32_t start = chains->edges->count;
  ERR_PASS(ArrayAppend(&start, chains->starts));
  for (int32_t i = from; i < path->count; ++i) {
    const int32_t result = PtrArrayAppend(path->items[i], chains->edges);
    if (result < 0) {
      // Undoing the append: shrinking cannot fail, and the append's code is passed on.
      (void)PtrArrayTruncate(chains->edges, start);
      (void)ArrayTruncate(chains->starts, chains->starts->count - 1);
      ERR_PASS(result);
    }
  }
  return 0;
}

int32_t TraceGraphEdgeCount(const TRACEGRAPHVERTEX_t* first) {
  int32_t count = 0;
  TraceListForEach(const_cast<TRACEGRAPHVERTEX_t*>(first),
                   [&](TRACEGRAPHVERTEX_t* v) { count += BsListCount(v->outEdges); });
  return count;
}

void TraceGraphPrepareWalk(TRACEGRAPHVERTEX_t* first) {
  int32_t order = 0;
  TraceListForEach(first, [&](TRACEGRAPHVERTEX_t* v) {
    v->walkOrder = order++;
    v->walkPathIndex = 0;
  });
}

int32_t TraceGraphChainsAssemble(const TRACEGRAPHCHAINS_t* chains, int32_t zeroNodeData, TRACELISTNODE_t** list,
                                 TRACELISTNODE_t** out) {
  if (chains == nullptr || list == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const int32_t chainCount = TraceGraphChainsCount(chains);
  for (int32_t c = 0; c < chainCount; ++c) {
    int32_t count = 0;
    TRACEGRAPHEDGE_t** edges = TraceGraphChainsAt(chains, c, &count);
    for (int32_t i = 0; i < count; ++i) {
      if (edges[i]->trace == nullptr || edges[i]->listNode == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
      if (!RingsFit(edges[0]->trace, edges[i]->trace)) ERR_RETURN(ERR_BAD_ARGUMENT);
    }
  }
  for (int32_t c = 0; c < chainCount; ++c) {
    int32_t count = 0;
    TRACEGRAPHEDGE_t** edges = TraceGraphChainsAt(chains, c, &count);
    TRACE_t* joined = edges[0]->trace;
    if (edges[0]->turned != 0) RingReverse(joined);
    for (int32_t i = 1; i < count; ++i) {
      TRACE_t* piece = edges[i]->trace;
      // A trace listed twice is not joined onto itself.
      if (piece == joined) continue;
      if (edges[i]->turned != 0) RingReverse(piece);
      RingAppendRing(&piece, &joined);
      edges[i]->listNode->trace = nullptr;
      edges[i]->trace = nullptr;
      edges[i]->twin->trace = nullptr;
    }
    TRACELISTNODE_t* node = edges[0]->listNode;
    BsListRemove(node, list);
    if (zeroNodeData != 0) {
      node->id = 0;
      std::memset(node->data, 0, sizeof(node->data));
      node->tag = 0;
      node->compensation = 0;
      node->nodeFlags = 0;
      node->moreData = 0;
    }
    BsListAppend(node, out);
  }
  return 0;
}

void TraceGraphKeepLeftovers(TRACELISTNODE_t** list, TRACELISTNODE_t** out) {
  while (*list != nullptr) {
    TRACELISTNODE_t* node = nullptr;
    BsListPopFirst(list, &node);
    if (node->trace != nullptr) {
      BsListAppend(node, out);
    } else {
      AllocFree(node);
    }
  }
}
