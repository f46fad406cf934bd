#include "tracejoin.h"

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "alloc.h"
#include "cv.h"
#include "cvarc.h"
#include "error.h"
#include "tolerance.h"
#include "traceclosest.h"
#include "tracemeasure.h"
#include "traceseg.h"
#include "traceseglines.h"
#include "vec3.h"

namespace {

constexpr double kNoChainYet = 1e21;

bool HasVertices(const TRACE_t* trace) { return trace != nullptr && trace->first != nullptr; }
TRACEVERTEX_t* FirstVertex(const TRACE_t* trace) { return TraceNodeVertex(trace->first); }
TRACEVERTEX_t* LastVertex(const TRACE_t* trace) { return TraceNodeVertex(BsListPrev(trace->first)); }
POINT3_t StartOf(const TRACE_t* trace) { return TraceVertexPoint(FirstVertex(trace)); }
POINT3_t EndOf(const TRACE_t* trace) { return TraceVertexPoint(LastVertex(trace)); }
double GapOf(const TRACE_t* trace) { return MathDistance(StartOf(trace), EndOf(trace)); }
double GapXYOf(const TRACE_t* trace) { return Vec3DistanceXY(StartOf(trace), EndOf(trace)); }

// Ring steps that move nodes need rings of one pool and element size.
bool RingsFitTogether(const TRACE_t* a, const TRACE_t* b) {
  return a != b && a->pool == b->pool && a->elementSize == b->elementSize;
}

void DropFirstVertex(TRACE_t* trace) {
  if (trace->first != nullptr) RingRecycleNode(trace->first, trace);
}
void DropLastVertex(TRACE_t* trace) {
  if (trace->first != nullptr) RingRecycleNode(BsListPrev(trace->first), trace);
}

// Unlinks the node from the list and frees it with its trace.
void FreeListNode(TRACELISTNODE_t* node, TRACELISTNODE_t** list) {
  BsListRemove(node, list);
  RingFree(&node->trace);
  AllocFree(node);
}

// An arc is never shorter than the chord between its ends, and its measured
// length strays from the true one far less than this: an arc whose ends lie
// farther apart has length without being built (building the arcs was most
// of the zero-segment pass over diagram offsets, path2axis_pattern_bench).
constexpr double kArcSurelyLong = 1e-6;

// How many vertices after its start a segment of no length takes with it.
int32_t ZeroSegmentTail(const TRACESEG_t& seg) {
  double length = 0.0;
  switch (seg.kind) {
    case TRACESEG_LINE:
      return TraceVerticesCoincide(*seg.vtx0, *seg.vtx1) ? 1 : 0;
    case TRACESEG_ARC: {
      // The distance is at least the x difference (see TraceVerticesCoincide).
      if (std::fabs(seg.vtx2->x - seg.vtx0->x) > kArcSurelyLong) return 0;
      const POINT3_t p0 = TraceVertexPoint(seg.vtx0), p1 = TraceVertexPoint(seg.vtx1);
      const POINT3_t p2 = TraceVertexPoint(seg.vtx2);
      if (MathDistance(p0, p2) > kArcSurelyLong) return 0;
      if (CvArcLengthThreePoints(1, &p0, &p1, &p2, &length) < 0) return 2;
      return MathEqual(length, 0.0) ? 2 : 0;
    }
    case TRACESEG_CIRCLE: {
      const POINT3_t p0 = TraceVertexPoint(seg.vtx0), p1 = TraceVertexPoint(seg.vtx1);
      const POINT3_t p2 = TraceVertexPoint(seg.vtx2);
      if (CvArcLengthThreePoints(0, &p0, &p1, &p2, &length) < 0) return 3;
      return MathEqual(length, 0.0) ? 3 : 0;
    }
    default: return 0;
  }
}

// TraceRemoveZeroSegments from the segment after cursor on (the first for
// null), the segments before it having length already, up to the segment
// boundary stop (null: to the end), after which none can be without length.
// *end (optional): the end node of the last segment, or cursor when none
// follows it.
int32_t RemoveZeroSegmentsFrom(RINGNODE_t* cursor, TRACE_t** trace, RINGNODE_t** end, RINGNODE_t* stop = nullptr) {
  if (trace == nullptr || !HasVertices(*trace)) return 0;
  TRACESEG_t seg{};
  // Lines in place: the walk cost as much as the tests of the lines it
  // delivered (the read offsets' clean-up, path2axis_pattern_bench).
  while ((stop == nullptr || cursor != stop) && TraceNextSegmentLinesInPlace(*trace, &cursor, &seg)) {
    const int32_t tail = ZeroSegmentTail(seg);
    if (tail == 0) continue;
    for (int32_t i = 0; i < tail; ++i) ERR_PASS(TraceDeleteVertexAfter(seg.startNode, trace));
    // The segment that now starts there is examined next.
    cursor = seg.startNode;
  }
  if (end != nullptr) *end = cursor;
  // The first vertex is never deleted: one vertex left is a first without a follower.
  if (BsListNext((*trace)->first) == (*trace)->first) RingFree(trace);
  return 0;
}

// The node the forward segment walk of a trace stops at: the end of its
// last segment; null without a segment.
RINGNODE_t* LastSegmentEnd(const TRACE_t* trace) {
  RINGNODE_t* cursor = BsListPrev(trace->first);
  TRACESEG_t seg{};
  return TracePrevSegment(trace, &cursor, &seg) ? seg.endNode : nullptr;
}

// The first vertex after the start that is no arc interior: a segment
// boundary of every forward walk that passes it, null when there is none.
RINGNODE_t* FirstBoundaryAfterStart(const TRACE_t* trace) {
  for (RINGNODE_t* node = BsListNext(trace->first); node != trace->first; node = BsListNext(node)) {
    if ((TraceNodeVertex(node)->flags & TRACEVTX_ARC_INTERIOR) == 0) return node;
  }
  return nullptr;
}

// TraceAppend for traces known to be clean (without zero-length segments,
// as every trace that went through TraceAppend is): the segments of a clean
// dst and, from its first boundary after its start on, those of a clean src
// stay as they were, so only the stretch between is looked at. A joined
// trace is thus cleaned in the time of the joint, not of its length.
int32_t AppendKnowingClean(TRACE_t** src, bool srcClean, TRACE_t** dst, bool dstClean) {
  if (src == nullptr || *src == nullptr || dst == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  RINGNODE_t* const from = dstClean && HasVertices(*dst) ? LastSegmentEnd(*dst) : nullptr;
  RINGNODE_t* const stop = srcClean && HasVertices(*src) ? FirstBoundaryAfterStart(*src) : nullptr;
  ERR_PASS(RingAppendRing(src, dst));
  ERR_PASS(RemoveZeroSegmentsFrom(from, dst, nullptr, stop));
  return 0;
}

// ---- Nearly closed traces ----

// *nearly when the 3D end gap is at most tol, the trace is not straight and
// it is longer than 2 tol. The straightness test's and the length's failures.
int32_t IsNearlyClosed(double tol, const TRACE_t* trace, bool* nearly) {
  *nearly = false;
  if (!HasVertices(trace) || !(GapOf(trace) <= tol)) return 0;
  int32_t straight = 0;
  ERR_PASS(TraceIsOnStartEndLine(EPS_ZERO, trace, &straight));
  if (straight != 0) return 0;
  double length = 0.0;
  ERR_PASS(TraceLength(trace, &length));
  *nearly = length > 2.0 * tol;
  return 0;
}

void SnapLastOntoFirst(TRACE_t* trace) {
  if (GapOf(trace) > EPS_ZERO) *LastVertex(trace) = *FirstVertex(trace);
}

// ---- Chaining by nearest ends ----

struct ChainRule {
  bool (*countsClosed)(double tol, const TRACE_t* trace);
  int32_t (*nearestEnds)(const TRACE_t* a, const TRACE_t* b, int32_t* pairing, double* dist);
  double noneFound;  // the best distance before any candidate
  bool loopsOnly;    // a join must close a loop of area at least tol
};

bool ClosedExactly(double, const TRACE_t* trace) {
  return trace->first != nullptr && BsListNext(trace->first) != trace->first && TraceIsClosed(trace) != 0;
}
bool ClosedWithin(double tol, const TRACE_t* trace) { return GapOf(trace) <= tol; }
bool ClosedWithinXY(double tol, const TRACE_t* trace) { return GapXYOf(trace) <= tol; }

bool TakesPart(const ChainRule& rule, double tol, const TRACE_t* trace) {
  return HasVertices(trace) && !rule.countsClosed(tol, trace);
}

struct ChainCandidate {
  TRACELISTNODE_t* node = nullptr;
  int32_t pairing = 0;
  double distance = 0.0;
};

// The list node after current whose ends lie nearest to current's (the first
// of equal ones); node null when none takes part.
int32_t NearestFollowing(const ChainRule& rule, double tol, TRACELISTNODE_t* current, TRACELISTNODE_t* head,
                         ChainCandidate* best) {
  best->distance = rule.noneFound;
  for (TRACELISTNODE_t* node = BsListNext(current); node != head; node = BsListNext(node)) {
    if (!TakesPart(rule, tol, node->trace)) continue;
    int32_t pairing = 0;
    double distance = rule.noneFound;
    ERR_PASS(rule.nearestEnds(current->trace, node->trace, &pairing, &distance));
    if (!(distance < best->distance)) continue;
    if (rule.loopsOnly && !(TraceJoinedArea(current->trace, node->trace, pairing) >= tol)) continue;
    *best = {node, pairing, distance};
  }
  return 0;
}

// Joins the candidate's trace to current's by the pairing; current's node
// keeps the joined trace and the candidate's node is freed. An append that
// fails before moving anything leaves both traces as they were.
int32_t JoinByPairing(const ChainCandidate& candidate, TRACELISTNODE_t* current, TRACELISTNODE_t** list) {
  const bool reversed = candidate.pairing == 1 || candidate.pairing == 2;
  const bool appendCandidate = candidate.pairing <= 1;
  TRACE_t** source = appendCandidate ? &candidate.node->trace : &current->trace;
  TRACE_t** target = appendCandidate ? &current->trace : &candidate.node->trace;
  if (reversed) RingReverse(candidate.node->trace);
  const int32_t status = TraceAppend(source, target);
  if (!appendCandidate && current->trace == nullptr) {
    current->trace = candidate.node->trace;
    candidate.node->trace = nullptr;
  }
  if (status < 0) {
    if (reversed && *source != nullptr) RingReverse(candidate.node->trace);
    ERR_RETURN(status);
  }
  FreeListNode(candidate.node, list);
  return 0;
}

// The chaining walk as written: every examination measures every node after
// the current one, and a join in front starts over at the head. Used when
// the tolerance is too wide for the end grid or memory for it is short.
int32_t ChainListByScan(const ChainRule& rule, double tol, TRACELISTNODE_t** list) {
  TRACELISTNODE_t* current = *list;
  // The last node has no candidates after it.
  while (current != BsListPrev(*list)) {
    ChainCandidate best;
    if (TakesPart(rule, tol, current->trace)) ERR_PASS(NearestFollowing(rule, tol, current, *list, &best));
    if (best.node == nullptr || !(best.distance < tol)) {
      current = BsListNext(current);
      continue;
    }
    ERR_PASS(JoinByPairing(best, current, list));
    // A trace put in front may now continue one met earlier: start over.
    if (best.pairing >= 2) current = *list;
  }
  return 0;
}

// ---- Chaining through a grid of trace ends ----
//
// The walk above examines the nodes in list order and starts over at the
// head after a join in front; only candidates closer than tol can join. The
// grid below files every end by a cell twice tol wide, so the candidates of
// a node are found among the ends in the 3 x 3 (x 3) cells around its own.
// A node examined without a join stays without one until a trace after it
// changes its ends (a join there) near its own ends; such nodes are marked
// again. Starting over at the head then comes down to examining the marked
// nodes in list order: the same joins in the same order, in near-linear
// time (chaining 10^5 pieces in tracejoin_bench).

// Cells four tolerances wide, centred on the multiples of their width (ends
// at round heights lie mid-cell): the ends within 1.5 tol of a point, a
// margin for rounding included, lie in at most two cells on each axis.
constexpr double kEndCellPerTol = 4.0;
constexpr double kEndReachPerTol = 1.5;
constexpr double kEndCellLimit = 4.0e18;  // cell indices stay in int64_t

int64_t EndCell(double coordinate, double cell) {
  const double q = std::floor(coordinate / cell + 0.5);
  if (q > -kEndCellLimit && q < kEndCellLimit) return static_cast<int64_t>(q);
  return q >= kEndCellLimit ? static_cast<int64_t>(kEndCellLimit) : -static_cast<int64_t>(kEndCellLimit);
}

bool IsFinitePoint(const POINT3_t& p, bool planar) {
  return std::isfinite(p.x) && std::isfinite(p.y) && (planar || std::isfinite(p.z));
}

// Node positions as bits, with one summary bit for every word of 64, so
// that the next marked position after any other is found in a few steps.
struct MarkSet {
  uint64_t* words = nullptr;
  uint64_t* summary = nullptr;
  int32_t wordCount = 0;
  int32_t summaryCount = 0;

  bool Make(int32_t count) {
    wordCount = (count + 63) / 64;
    summaryCount = (wordCount + 63) / 64;
    words = static_cast<uint64_t*>(AllocZeroed(std::max(wordCount, 1), sizeof(uint64_t)));
    summary = static_cast<uint64_t*>(AllocZeroed(std::max(summaryCount, 1), sizeof(uint64_t)));
    return words != nullptr && summary != nullptr;
  }
  void Free() {
    AllocFree(words);
    AllocFree(summary);
    *this = {};
  }
  void Set(int32_t i) {
    words[i >> 6] |= uint64_t{1} << (i & 63);
    summary[i >> 12] |= uint64_t{1} << ((i >> 6) & 63);
  }
  void Clear(int32_t i) {
    uint64_t& word = words[i >> 6];
    word &= ~(uint64_t{1} << (i & 63));
    if (word == 0) summary[i >> 12] &= ~(uint64_t{1} << ((i >> 6) & 63));
  }
  // The first marked position at or after from; -1 when none.
  int32_t NextFrom(int32_t from) const {
    int32_t w = from >> 6;
    if (w >= wordCount) return -1;
    const uint64_t bits = words[w] & (~uint64_t{0} << (from & 63));
    if (bits != 0) return (w << 6) + std::countr_zero(bits);
    for (int32_t next = w + 1; next < wordCount;) {
      const int32_t s = next >> 6;
      const uint64_t marked = summary[s] & (~uint64_t{0} << (next & 63));
      if (marked == 0) {
        next = (s + 1) << 6;
        continue;
      }
      w = (s << 6) + std::countr_zero(marked);
      return (w << 6) + std::countr_zero(words[w]);
    }
    return -1;
  }
};

// The ends filed by cell, each entry with the position it was filed at, so
// that ends far from a query are passed over without touching their traces.
// An entry is one record and the bucket heads few, for the cache: the walk
// jumps about the list.
struct EndEntry {
  POINT3_t point;  // the end as filed
  int32_t next;    // the entry filed before it in its bucket, -1 when none
  int32_t owner;   // the node position
};

struct EndGrid {
  double cell = 0.0;
  double reach = 0.0;
  bool planar = false;       // cells by x and y alone (the XY rule)
  uint64_t mask = 0;         // bucket count - 1, a power of two
  int32_t* heads = nullptr;  // per bucket: the latest entry, -1 when none
  EndEntry* entries = nullptr;
  int32_t count = 0;
  int32_t capacity = 0;

  bool Make(double tol, bool xyOnly, int32_t nodeCount) {
    cell = kEndCellPerTol * tol;
    reach = kEndReachPerTol * tol;
    planar = xyOnly;
    // Every node files two ends, and every join two more.
    capacity = 4 * nodeCount + 4;
    uint64_t buckets = 1;
    while (buckets < 2 * static_cast<uint64_t>(nodeCount)) buckets *= 2;
    mask = buckets - 1;
    heads = static_cast<int32_t*>(AllocBytes(buckets * sizeof(int32_t)));
    entries = static_cast<EndEntry*>(AllocBytes(static_cast<size_t>(capacity) * sizeof(EndEntry)));
    if (heads == nullptr || entries == nullptr) return false;
    std::fill(heads, heads + buckets, -1);
    return true;
  }
  void Free() {
    AllocFree(heads);
    AllocFree(entries);
    *this = {};
  }
  uint64_t Bucket(int64_t i, int64_t j, int64_t k) const {
    uint64_t h = static_cast<uint64_t>(i) * 0x9E3779B97F4A7C15u ^ static_cast<uint64_t>(j) * 0xC2B2AE3D27D4EB4Fu ^
                 static_cast<uint64_t>(k) * 0x165667B19E3779F9u;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9u;
    h ^= h >> 32;
    return h & mask;
  }
  void File(const POINT3_t& p, int32_t owner) {
    if (!IsFinitePoint(p, planar) || count == capacity) return;
    const uint64_t b = Bucket(EndCell(p.x, cell), EndCell(p.y, cell), planar ? 0 : EndCell(p.z, cell));
    entries[count] = {p, heads[b], owner};
    heads[b] = count++;
  }
  bool Near(const POINT3_t& filed, const POINT3_t& p) const {
    const double dx = filed.x - p.x, dy = filed.y - p.y, dz = planar ? 0.0 : filed.z - p.z;
    return dx * dx + dy * dy + dz * dz <= reach * reach;
  }
  // visit(owner) for every entry filed within reach of p (owners may repeat).
  template <class Visit>
  void ForEachNear(const POINT3_t& p, Visit visit) const {
    if (!IsFinitePoint(p, planar)) return;
    const int64_t i0 = EndCell(p.x - reach, cell), i1 = EndCell(p.x + reach, cell);
    const int64_t j0 = EndCell(p.y - reach, cell), j1 = EndCell(p.y + reach, cell);
    const int64_t k0 = planar ? 0 : EndCell(p.z - reach, cell), k1 = planar ? 0 : EndCell(p.z + reach, cell);
    for (int64_t i = i0; i <= i1; ++i) {
      for (int64_t j = j0; j <= j1; ++j) {
        for (int64_t k = k0; k <= k1; ++k) {
          for (int32_t e = heads[Bucket(i, j, k)]; e >= 0; e = entries[e].next) {
            if (Near(entries[e].point, p)) visit(entries[e].owner);
          }
        }
      }
    }
  }
};

class GridChainer {
 public:
  GridChainer(const ChainRule& rule, double tol, TRACELISTNODE_t** list) : rule_(rule), tol_(tol), list_(list) {}
  ~GridChainer() {
    AllocFree(nodes_);
    AllocFree(seen_);
    AllocFree(clean_);
    AllocFree(filed_);
    AllocFree(filedAny_);
    marks_.Free();
    grid_.Free();
  }
  GridChainer(const GridChainer&) = delete;
  GridChainer& operator=(const GridChainer&) = delete;

  // False (nothing changed) without memory.
  bool Make() {
    count_ = TraceListCount(*list_);
    nodes_ = static_cast<TRACELISTNODE_t**>(AllocBytes(sizeof(TRACELISTNODE_t*) * count_));
    seen_ = static_cast<int32_t*>(AllocZeroed(count_, sizeof(int32_t)));
    clean_ = static_cast<uint8_t*>(AllocZeroed(count_, sizeof(uint8_t)));
    filed_ = static_cast<POINT3_t*>(AllocZeroed(2 * static_cast<size_t>(count_), sizeof(POINT3_t)));
    filedAny_ = static_cast<uint8_t*>(AllocZeroed(count_, sizeof(uint8_t)));
    if (nodes_ == nullptr || seen_ == nullptr || clean_ == nullptr || filed_ == nullptr || filedAny_ == nullptr ||
        !marks_.Make(count_) || !grid_.Make(tol_, rule_.nearestEnds == TraceNearestEndsXY, count_)) {
      return false;
    }
    TRACELISTNODE_t* node = *list_;
    for (int32_t i = 0; i < count_; ++i, node = BsListNext(node)) {
      nodes_[i] = node;
      marks_.Set(i);
      FileEnds(i);
    }
    lastAlive_ = count_ - 1;
    return true;
  }

  int32_t Run() {
    int32_t from = 0;
    for (;;) {
      const int32_t at = marks_.NextFrom(from);
      // The walk ends at the last node, which has no candidates after it.
      if (at < 0 || at >= lastAlive_) return 0;
      Candidate best;
      if (TakesPart(rule_, tol_, nodes_[at]->trace)) ERR_PASS(Nearest(at, &best));
      if (best.position < 0) {
        marks_.Clear(at);
        from = at + 1;
        continue;
      }
      ERR_PASS(Join(at, best));
      // A join at the end examines the same node again; one in front starts
      // over, which leaves only marked nodes to examine before this one.
      from = best.pairing >= 2 ? 0 : at;
    }
  }

 private:
  struct Candidate {
    int32_t position = -1;
    int32_t pairing = 0;
    double distance = 0.0;
  };

  // Files the node's ends that are not filed for it yet (a chain growing at
  // one end keeps the other where it was); *fresh, when given, says which.
  void FileEnds(int32_t i, bool* fresh = nullptr) {
    const TRACE_t* trace = nodes_[i]->trace;
    if (!TakesPart(rule_, tol_, trace)) return;
    POINT3_t* filed = filed_ + 2 * i;
    const POINT3_t ends[2] = {StartOf(trace), EndOf(trace)};
    bool known[2] = {false, false};
    for (int32_t e = 0; e < 2; ++e) {
      for (int32_t f = 0; f < 2 && filedAny_[i]; ++f) known[e] = known[e] || SameBits(ends[e], filed[f]);
    }
    for (int32_t e = 0; e < 2; ++e) {
      if (!known[e]) grid_.File(ends[e], i);
      if (fresh != nullptr) fresh[e] = !known[e];
    }
    filed[0] = ends[0];
    filed[1] = ends[1];
    filedAny_[i] = 1;
  }

  static bool SameBits(const POINT3_t& a, const POINT3_t& b) { return std::memcmp(&a, &b, sizeof(POINT3_t)) == 0; }

  // Every node after `at` that takes part with an end filed near one of
  // at's ends, each once.
  template <class Visit>
  void ForEachNearFollower(int32_t at, Visit visit) {
    ++stamp_;
    const TRACE_t* trace = nodes_[at]->trace;
    auto offer = [&](int32_t owner) {
      if (owner <= at || seen_[owner] == stamp_ || nodes_[owner] == nullptr) return;
      seen_[owner] = stamp_;
      if (TakesPart(rule_, tol_, nodes_[owner]->trace)) visit(owner);
    };
    grid_.ForEachNear(StartOf(trace), offer);
    grid_.ForEachNear(EndOf(trace), offer);
  }

  // The candidate the walk as written would join: the smallest distance
  // below tol (the first in list order on a tie), and for loops only among
  // those whose join closes a loop of area at least tol.
  int32_t Nearest(int32_t at, Candidate* best) {
    int32_t status = 0;
    TRACELISTNODE_t* current = nodes_[at];
    nearby_.clear();
    ForEachNearFollower(at, [&](int32_t owner) {
      if (status < 0) return;
      Candidate found{owner, 0, rule_.noneFound};
      status = rule_.nearestEnds(current->trace, nodes_[owner]->trace, &found.pairing, &found.distance);
      if (status >= 0 && found.distance < tol_ && found.distance < rule_.noneFound) nearby_.push_back(found);
    });
    ERR_PASS(status);
    std::sort(nearby_.begin(), nearby_.end(), [](const Candidate& a, const Candidate& b) {
      return a.distance < b.distance || (a.distance == b.distance && a.position < b.position);
    });
    for (const Candidate& found : nearby_) {
      if (rule_.loopsOnly && !(TraceJoinedArea(current->trace, nodes_[found.position]->trace, found.pairing) >= tol_)) {
        continue;
      }
      *best = found;
      return 0;
    }
    return 0;
  }

  int32_t Join(int32_t at, const Candidate& best) {
    TRACELISTNODE_t* candidate = nodes_[best.position];
    const bool appendCandidate = best.pairing <= 1;
    const bool reversed = best.pairing == 1 || best.pairing == 2;
    TRACE_t** source = appendCandidate ? &candidate->trace : &nodes_[at]->trace;
    TRACE_t** target = appendCandidate ? &nodes_[at]->trace : &candidate->trace;
    // A reversed trace is walked anew: its arcs are measured the other way.
    const bool candidateClean = clean_[best.position] != 0 && !reversed;
    const bool sourceClean = appendCandidate ? candidateClean : clean_[at] != 0;
    const bool targetClean = appendCandidate ? clean_[at] != 0 : candidateClean;
    if (reversed) RingReverse(candidate->trace);
    const int32_t status = AppendKnowingClean(source, sourceClean, target, targetClean);
    if (!appendCandidate && nodes_[at]->trace == nullptr) {
      nodes_[at]->trace = candidate->trace;
      candidate->trace = nullptr;
    }
    if (status < 0) {
      if (reversed && *source != nullptr) RingReverse(candidate->trace);
      ERR_RETURN(status);
    }
    clean_[at] = 1;
    FreeListNode(candidate, list_);
    nodes_[best.position] = nullptr;
    marks_.Clear(best.position);
    while (lastAlive_ >= 0 && nodes_[lastAlive_] == nullptr) --lastAlive_;
    bool fresh[2] = {false, false};
    FileEnds(at, fresh);
    MarkNodesNearBefore(at, fresh);
    return 0;
  }

  // Nodes before `at` with an end near one of at's new ends may find it now.
  // By distance alone only a new end brings a node within reach; a loop
  // may close over either end of the grown trace.
  void MarkNodesNearBefore(int32_t at, const bool fresh[2]) {
    const TRACE_t* trace = nodes_[at]->trace;
    if (!TakesPart(rule_, tol_, trace)) return;
    auto mark = [&](int32_t owner) {
      if (owner < at && nodes_[owner] != nullptr) marks_.Set(owner);
    };
    if (fresh[0] || rule_.loopsOnly) grid_.ForEachNear(StartOf(trace), mark);
    if (fresh[1] || rule_.loopsOnly) grid_.ForEachNear(EndOf(trace), mark);
  }

  const ChainRule& rule_;
  double tol_;
  TRACELISTNODE_t** list_;
  int32_t count_ = 0;
  TRACELISTNODE_t** nodes_ = nullptr;  // by list position; null once freed
  int32_t* seen_ = nullptr;            // the stamp of the last examination that offered the node
  uint8_t* clean_ = nullptr;           // the trace has been through a join: no zero-length segments
  POINT3_t* filed_ = nullptr;          // per node: the start and end filed last
  uint8_t* filedAny_ = nullptr;        // per node: filed_ holds its ends
  int32_t stamp_ = 0;
  int32_t lastAlive_ = -1;
  MarkSet marks_;  // nodes to examine
  EndGrid grid_;
  std::vector<Candidate> nearby_;
};

int32_t ChainList(const ChainRule& rule, double tol, TRACELISTNODE_t** list) {
  if (list == nullptr || *list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (BsListNext(*list) == *list) return 0;
  // No distance is below a tolerance that is not positive: nothing joins.
  if (!(tol > 0.0)) return 0;
  // Cells must stay finite; beyond the first best distance nothing is found.
  const bool gridFits = std::isfinite(kEndCellPerTol * tol) && tol <= rule.noneFound;
  if (gridFits) {
    GridChainer chainer(rule, tol, list);
    if (chainer.Make()) {
      ERR_PASS(chainer.Run());
      return 0;
    }
  }
  ERR_PASS(ChainListByScan(rule, tol, list));
  return 0;
}

// ---- Joining a node into a list ----

struct NodeJoin {
  TRACELISTNODE_t* follower = nullptr;
  TRACELISTNODE_t* predecessor = nullptr;
};

NodeJoin FindNeighbours(double tol, const POINT3_t& start, const POINT3_t& end, TRACELISTNODE_t* list) {
  NodeJoin found;
  double bestFollower = DBL_MAX, bestPredecessor = DBL_MAX;
  TraceListForEach(list, [&](TRACELISTNODE_t* node) {
    const TRACE_t* trace = node->trace;
    if (!HasVertices(trace) || GapOf(trace) <= EPS_ZERO) return;
    const double toFollower = MathDistance(StartOf(trace), end);
    if (toFollower < tol && toFollower < bestFollower) {
      found.follower = node;
      bestFollower = toFollower;
      return;
    }
    const double toPredecessor = MathDistance(EndOf(trace), start);
    if (toPredecessor < tol && toPredecessor < bestPredecessor) {
      found.predecessor = node;
      bestPredecessor = toPredecessor;
    }
  });
  return found;
}

// ---- Groups ----

// The first (mode 0) or last node of the group's list whose trace has vertices.
TRACELISTNODE_t* GroupEndNode(const TRACEGROUP_t* group, int32_t mode) {
  TRACELISTNODE_t* head = group->traces;
  if (head == nullptr) return nullptr;
  TRACELISTNODE_t* node = mode == 0 ? head : BsListPrev(head);
  do {
    if (HasVertices(node->trace)) return node;
    node = mode == 0 ? BsListNext(node) : BsListPrev(node);
  } while (node != (mode == 0 ? head : BsListPrev(head)));
  return nullptr;
}

// Moves the group's nodes to the end of target's list; nodes without a trace
// or shorter than EPS_LENGTH_SHORTEST are freed instead.
void GiveNodesTo(TRACEGROUP_t* group, TRACEGROUP_t* target) {
  while (group->traces != nullptr) {
    TRACELISTNODE_t* node = nullptr;
    BsListPopFirst(&group->traces, &node);
    double length = 0.0;
    if (node->trace == nullptr || TraceLength(node->trace, &length) < 0 || length < EPS_LENGTH_SHORTEST) {
      RingFree(&node->trace);
      AllocFree(node);
      continue;
    }
    BsListAppend(node, &target->traces);
  }
}

}  // namespace

// ---- Single traces -------------------------------------------------------

int32_t TraceAppend(TRACE_t** src, TRACE_t** dst) {
  if (src == nullptr || *src == nullptr || dst == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(RingAppendRing(src, dst));
  ERR_PASS(TraceRemoveZeroSegments(dst));
  return 0;
}

int32_t TraceRemoveZeroSegments(TRACE_t** trace) {
  ERR_PASS(RemoveZeroSegmentsFrom(nullptr, trace, nullptr));
  return 0;
}

int32_t TraceDeleteVertexAfter(RINGNODE_t* node, TRACE_t** trace) {
  if (node == nullptr || trace == nullptr || *trace == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  RINGNODE_t* follower = BsListNext(node);
  // The last vertex has no follower: the ring would wrap to the first.
  if (follower == (*trace)->first) ERR_RETURN(ERR_NULL_OBJECT);
  ERR_PASS(RingRecycleNode(follower, *trace));
  return 0;
}

int32_t TraceJoin(TRACE_t** dst, TRACE_t** src, double tol) {
  if (dst == nullptr || src == nullptr || *src == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (*dst == nullptr) {
    *dst = *src;
    *src = nullptr;
    return 0;
  }
  TRACE_t* to = *dst;
  TRACE_t* from = *src;
  if (!RingsFitTogether(to, from)) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (!HasVertices(to) || !HasVertices(from)) ERR_RETURN(ERR_MISSING_RECORD);
  auto meet = [tol](const POINT3_t& p, const POINT3_t& q) { return MathDistance(p, q) < tol; };
  if (meet(StartOf(to), StartOf(from)) || meet(StartOf(to), EndOf(from))) {
    // src comes first, so its header (motion code, attachments) survives.
    if (meet(StartOf(to), StartOf(from))) RingReverse(from);
    DropLastVertex(from);
    RingMoveNodes(to, from);
    RingFree(dst);
    *dst = from;
    *src = nullptr;
    return 0;
  }
  if (meet(EndOf(to), StartOf(from))) {
    DropFirstVertex(from);
    RingMoveNodes(from, to);
  } else if (meet(EndOf(to), EndOf(from))) {
    RingReverse(from);
    DropFirstVertex(from);
    RingMoveNodes(from, to);
  } else {
    ERR_RETURN(ERR_FAILED);
  }
  // dst comes first and keeps its header, so its motion code and attachments stay.
  RingFree(src);
  return 0;
}

int32_t TraceAppendAtJoint(TRACE_t** src, TRACE_t** dst) {
  if (dst == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (src == nullptr || *src == nullptr) return 0;
  if (*dst == nullptr) {
    *dst = *src;
    *src = nullptr;
    return 0;
  }
  if (!RingsFitTogether(*src, *dst)) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (HasVertices(*src) && HasVertices(*dst)) {
    TRACEVERTEX_t* joint = LastVertex(*dst);
    const int32_t before = joint->flags, after = FirstVertex(*src)->flags;
    if (((before & TRACEVTX_SIDE1) && (after & TRACEVTX_SIDE2)) ||
        ((before & TRACEVTX_SIDE2) && (after & TRACEVTX_SIDE1))) {
      joint->flags = TRACEVTX_SPLIT | TRACEVTX_SIDE2;
    }
  }
  DropFirstVertex(*src);
  ERR_PASS(RingAppendRing(src, dst));
  return 0;
}

int32_t TraceCloseGap(double tol, TRACE_t* trace) {
  if (!HasVertices(trace)) return 0;
  const POINT3_t start = StartOf(trace);
  const double gap = GapXYOf(trace);
  // Written as the range test so that a NaN gap closes nothing.
  if (!(gap > EPS_ZERO && gap <= tol)) return 0;
  if (tol <= EPS_LENGTH_POINT) {
    TraceVertexSetPoint(LastVertex(trace), start);
    return 0;
  }
  ERR_PASS(TraceAppendPoint(&start, &trace));
  return 0;
}

void TraceSnapClosed(double tol, TRACE_t* trace) {
  if (!HasVertices(trace) || !(GapOf(trace) > EPS_ZERO)) return;
  bool nearly = false;
  if (IsNearlyClosed(tol, trace, &nearly) < 0 || !nearly) return;
  SnapLastOntoFirst(trace);
}

int32_t TraceIsOnStartEndLine(double tol, const TRACE_t* trace, int32_t* flag) {
  if (trace == nullptr || flag == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *flag = 0;
  const int32_t count = RingCount(trace);
  if (count < 2) ERR_RETURN(ERR_DEGENERATE);
  double length = 0.0;
  ERR_PASS(TraceLength(trace, &length));
  if (tol > length) ERR_RETURN(ERR_DEGENERATE);
  const POINT3_t start = StartOf(trace), end = EndOf(trace);
  const bool pointLike = MathDistance(start, end) <= EPS_ZERO;
  const POINT3_t middle = Vec3Midpoint(start, end);
  bool straight = true;
  TraceForEachVertex(trace, [&](const TRACEVERTEX_t& vertex) {
    if (!straight) return;
    const POINT3_t point = TraceVertexPoint(&vertex);
    double distance = 0.0;
    if (pointLike) {
      distance = MathDistance(point, middle);
    } else {
      POINT3_t foot{};
      double t = 0.0;
      CvProjectPointOnLine3D(&point, &start, &end, &foot, &t, &distance);
    }
    if (distance > tol) straight = false;
  });
  *flag = straight ? 1 : 0;
  return 0;
}

int32_t TraceRemoveClosingVertex(TRACE_t* trace) {
  if (trace == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (RingCount(trace) >= 2 && TraceIsClosedXY(trace)) DropLastVertex(trace);
  return 0;
}

int32_t TraceNearestEndsXY(const TRACE_t* a, const TRACE_t* b, int32_t* pairing, double* dist) {
  if (a == nullptr || b == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (a->first == nullptr || b->first == nullptr) ERR_RETURN(ERR_MISSING_RECORD);
  const double distances[4] = {Vec3DistanceXY(EndOf(a), StartOf(b)), Vec3DistanceXY(EndOf(a), EndOf(b)),
                               Vec3DistanceXY(StartOf(a), StartOf(b)), Vec3DistanceXY(StartOf(a), EndOf(b))};
  int32_t best = 0;
  for (int32_t i = 1; i < 4; ++i) {
    if (distances[i] < distances[best]) best = i;
  }
  if (pairing != nullptr) *pairing = best;
  if (dist != nullptr) *dist = distances[best];
  return 0;
}

double TraceJoinedArea(const TRACE_t* a, const TRACE_t* b, int32_t pairing) {
  if (a == nullptr || b == nullptr || pairing < 0 || pairing > 3) return 0.0;
  TRACE_t* copyA = nullptr;
  TRACE_t* copyB = nullptr;
  double area = 0.0;
  if (TraceCopy(a, &copyA) >= 0 && TraceCopy(b, &copyB) >= 0) {
    if (pairing == 1 || pairing == 2) RingReverse(copyB);
    TRACE_t** joined = pairing <= 1 ? &copyA : &copyB;
    const int32_t status = pairing <= 1 ? TraceAppend(&copyB, &copyA) : TraceAppend(&copyA, &copyB);
    // TraceArea answers -2 (no area) for a trace that is not closed in XY.
    if (status < 0 || TraceArea(*joined, &area) < 0) area = 0.0;
  }
  RingFree(&copyA);
  RingFree(&copyB);
  return area;
}

int32_t TraceRemoveAttachmentsOfKind(TRACE_t* trace, int32_t kind) {
  if (trace == nullptr || trace->attachments == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const int32_t count = BsListCount(trace->attachments);
  for (int32_t i = 0; i < count; ++i) {
    TRACEATTACH_t* attachment = nullptr;
    BsListPopFirst(&trace->attachments, &attachment);
    if (attachment->kind != kind) {
      BsListAppend(attachment, &trace->attachments);
      continue;
    }
    if (kind == TRACEATTACH_TRACELIST) {
      auto* owned = static_cast<TRACELISTNODE_t*>(attachment->data);
      TraceListFree(&owned);
    } else if (kind == TRACEATTACH_TRACE) {
      auto* owned = static_cast<TRACE_t*>(attachment->data);
      RingFree(&owned);
    }
    AllocFree(attachment);
  }
  return 0;
}

// ---- Trace lists ---------------------------------------------------------

int32_t TraceListConcatenate(TRACELISTNODE_t** list) {
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACELISTNODE_t* first = *list;
  if (first == nullptr) return 0;
  while (BsListNext(first) != first) {
    TRACELISTNODE_t* node = BsListNext(first);
    if (node->trace != nullptr) ERR_PASS(TraceAppend(&node->trace, &first->trace));
    FreeListNode(node, list);
  }
  return 0;
}

namespace {

bool IsJoinCandidate(const TRACELISTNODE_t* node) {
  return node != nullptr && HasVertices(node->trace) && GapOf(node->trace) > EPS_ZERO;
}

// The list's nodes by position, with those whose start has a finite x sorted
// by it. Starts never move while the list is joined (traces grow at their
// ends), so only the window of x within tol of an end needs measuring.
struct StartIndex {
  int32_t count;
  TRACELISTNODE_t** nodes;  // by list position; null once freed
  int32_t* byX;             // positions, ascending start x
  double* xs;               // start x of byX[k]
  int32_t sorted;
};

void StartIndexFree(StartIndex* index) {
  AllocFree(index->nodes);
  AllocFree(index->byX);
  AllocFree(index->xs);
  *index = {};
}

// False (nothing kept) without memory.
bool StartIndexMake(TRACELISTNODE_t* list, StartIndex* index) {
  *index = {};
  index->count = TraceListCount(list);
  index->nodes = static_cast<TRACELISTNODE_t**>(AllocBytes(sizeof(TRACELISTNODE_t*) * index->count));
  index->byX = static_cast<int32_t*>(AllocBytes(sizeof(int32_t) * index->count));
  index->xs = static_cast<double*>(AllocBytes(sizeof(double) * index->count));
  if (index->nodes == nullptr || index->byX == nullptr || index->xs == nullptr) {
    StartIndexFree(index);
    return false;
  }
  TRACELISTNODE_t* node = list;
  for (int32_t i = 0; i < index->count; ++i, node = BsListNext(node)) {
    index->nodes[i] = node;
    if (HasVertices(node->trace) && std::isfinite(StartOf(node->trace).x)) index->byX[index->sorted++] = i;
  }
  std::sort(index->byX, index->byX + index->sorted, [&](int32_t a, int32_t b) {
    return StartOf(index->nodes[a]->trace).x < StartOf(index->nodes[b]->trace).x;
  });
  for (int32_t k = 0; k < index->sorted; ++k) index->xs[k] = StartOf(index->nodes[index->byX[k]]->trace).x;
  return true;
}

// The open trace whose start lies nearest in XY (strictly below tol; ties to
// the first after current in list order) to the end of current's open trace;
// null when none, *found its index position. Without an index every list node
// is looked at.
TRACELISTNODE_t* NearestStartBelow(double tol, TRACELISTNODE_t* current, const StartIndex* index, int32_t at,
                                   int32_t* found) {
  const TRACE_t* trace = current->trace;
  if (!HasVertices(trace) || !(GapXYOf(trace) > EPS_ZERO)) return nullptr;
  const POINT3_t end = EndOf(trace);
  TRACELISTNODE_t* nearest = nullptr;
  double best = DBL_MAX;
  if (index == nullptr) {
    for (TRACELISTNODE_t* node = BsListNext(current); node != current; node = BsListNext(node)) {
      if (!IsJoinCandidate(node)) continue;
      const double distance = Vec3DistanceXY(end, StartOf(node->trace));
      if (distance < best) {
        best = distance;
        nearest = node;
      }
    }
    return best < tol ? nearest : nullptr;
  }
  // A start nearer than tol in XY lies nearer than tol in x; the margin
  // covers rounding. A start or end that is not finite is never below tol.
  if (!std::isfinite(end.x) || !std::isfinite(end.y)) return nullptr;
  const double reach = tol + 1e-9 * (tol + std::fabs(end.x));
  const double* first = std::lower_bound(index->xs, index->xs + index->sorted, end.x - reach);
  int32_t bestOrder = 0;
  for (const double* x = first; x != index->xs + index->sorted && *x <= end.x + reach; ++x) {
    const int32_t i = index->byX[x - index->xs];
    TRACELISTNODE_t* node = index->nodes[i];
    if (i == at || !IsJoinCandidate(node)) continue;
    const double distance = Vec3DistanceXY(end, StartOf(node->trace));
    // Position in the walk that starts after current.
    const int32_t order = (i - at - 1 + index->count) % index->count;
    if (distance < best || (nearest != nullptr && distance == best && order < bestOrder)) {
      best = distance;
      nearest = node;
      bestOrder = order;
      *found = i;
    }
  }
  return best < tol ? nearest : nullptr;
}

// TraceAppend for a trace that is joined to repeatedly: zero-length segments
// are looked for from *joint on, the end of the trace's last segment after the
// previous append (null the first time: the whole trace).
int32_t AppendAtJoint(TRACE_t** src, TRACE_t** dst, RINGNODE_t** joint) {
  ERR_PASS(RingAppendRing(src, dst));
  ERR_PASS(RemoveZeroSegmentsFrom(*joint, dst, joint));
  return 0;
}

}  // namespace

int32_t TraceListJoinEndToStart(double tol, TRACELISTNODE_t** list) {
  if (list == nullptr || *list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // A join only takes candidates away (the appended node goes, the current
  // trace may close; starts stay), so the traces before the current one stay
  // unjoinable: the walk goes on at the current trace instead of starting
  // over at the head, with the same joins in the same order.
  StartIndex index{};
  const bool indexed = StartIndexMake(*list, &index);
  TRACELISTNODE_t* current = *list;
  int32_t at = 0;  // current's position in the index
  RINGNODE_t* joint = nullptr;
  int32_t result = 0;
  for (;;) {
    int32_t found = 0;
    TRACELISTNODE_t* nearest = NearestStartBelow(tol, current, indexed ? &index : nullptr, at, &found);
    if (nearest != nullptr) {
      result = AppendAtJoint(&nearest->trace, &current->trace, &joint);
      if (result < 0) break;
      if (indexed) index.nodes[found] = nullptr;
      FreeListNode(nearest, list);
      continue;
    }
    current = BsListNext(current);
    joint = nullptr;
    if (indexed) {
      do at = (at + 1) % index.count;
      while (index.nodes[at] == nullptr);
    }
    if (current == *list) break;
  }
  StartIndexFree(&index);
  ERR_PASS(result);
  return 0;
}

int32_t TraceListChainOpen(double tol, TRACELISTNODE_t** list) {
  const ChainRule rule{ClosedExactly, TraceNearestEnds, kNoChainYet, false};
  ERR_PASS(ChainList(rule, tol, list));
  return 0;
}

int32_t TraceListChainOpenTol(double tol, TRACELISTNODE_t** list) {
  const ChainRule rule{ClosedWithin, TraceNearestEnds, kNoChainYet, false};
  ERR_PASS(ChainList(rule, tol, list));
  return 0;
}

int32_t TraceListChainOpenXY(double tol, TRACELISTNODE_t** list) {
  const ChainRule rule{ClosedWithinXY, TraceNearestEndsXY, DBL_MAX, false};
  ERR_PASS(ChainList(rule, tol, list));
  return 0;
}

int32_t TraceListChainToLoops(double tol, TRACELISTNODE_t** list) {
  const ChainRule rule{ClosedWithin, TraceNearestEnds, kNoChainYet, true};
  ERR_PASS(ChainList(rule, tol, list));
  return 0;
}

int32_t TraceListJoinNode(double tol, TRACELISTNODE_t** node, TRACELISTNODE_t** list) {
  if (node == nullptr || *node == nullptr || list == nullptr || *list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACELISTNODE_t* joining = *node;
  POINT3_t start{}, end{};
  ERR_PASS(TraceGetEnds(0, joining->trace, &start, nullptr));
  ERR_PASS(TraceGetEnds(1, joining->trace, &end, nullptr));
  const NodeJoin found = FindNeighbours(tol, start, end, *list);
  if (found.follower == nullptr && found.predecessor == nullptr) return 0;
  if (found.follower != nullptr) {
    ERR_PASS(TraceAppend(&found.follower->trace, &joining->trace));
    if (found.predecessor != nullptr) {
      FreeListNode(found.follower, list);
    } else {
      found.follower->trace = joining->trace;
      joining->trace = nullptr;
    }
  }
  if (found.predecessor != nullptr) ERR_PASS(TraceAppend(&joining->trace, &found.predecessor->trace));
  AllocFree(joining);
  *node = nullptr;
  return 0;
}

int32_t TraceListJoinLastToFirst(TRACELISTNODE_t** list) {
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (TraceListCount(*list) < 2) return 0;
  TRACELISTNODE_t* first = *list;
  TRACELISTNODE_t* last = BsListPrev(first);
  if (!HasVertices(first->trace) || !HasVertices(last->trace)) return 0;
  if (Vec3DistanceXY(EndOf(last->trace), StartOf(first->trace)) > EPS_ZERO) return 0;
  ERR_PASS(TraceAppend(&first->trace, &last->trace));
  FreeListNode(first, list);
  return 0;
}

int32_t TraceListCloseGaps(double tol, TRACELISTNODE_t* list) {
  ERR_PASS(TraceListForEach(list, [tol](TRACELISTNODE_t* node) -> int32_t {
    ERR_PASS(TraceCloseGap(tol, node->trace));
    return 0;
  }));
  return 0;
}

void TraceListSnapClosed(double tol, TRACELISTNODE_t* list) {
  TraceListForEach(list, [tol](TRACELISTNODE_t* node) { TraceSnapClosed(tol, node->trace); });
}

int32_t TraceListCheckClosedXY(const TRACELISTNODE_t* list) {
  if (list == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  const TRACELISTNODE_t* node = list;
  do {
    if (!TraceIsClosedXY(node->trace)) return ERR_FAILED;
    node = BsListNext(node);
  } while (node != list);
  return 0;
}

int32_t TraceListTakeNearlyClosed(double tol, TRACELISTNODE_t** list, TRACELISTNODE_t** out) {
  if (list == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  int32_t firstFailure = 0;
  for (int32_t i = TraceListCount(*list); i > 0; --i) {
    TRACELISTNODE_t* node = nullptr;
    BsListPopFirst(list, &node);
    bool nearly = false;
    const int32_t status = IsNearlyClosed(tol, node->trace, &nearly);
    if (status < 0 && firstFailure == 0) firstFailure = status;
    if (nearly) {
      SnapLastOntoFirst(node->trace);
      BsListAppend(node, out);
    } else {
      BsListAppend(node, list);
    }
  }
  if (firstFailure < 0) ERR_RETURN(firstFailure);
  return 0;
}

int32_t TraceListMergeCoCircularArcs(TRACELISTNODE_t** list, double tol) {
  if (list == nullptr || *list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACELISTNODE_t* output = nullptr;
  TRACELISTNODE_t* held = nullptr;
  CVARC_t heldCircle{};
  while (*list != nullptr) {
    TRACELISTNODE_t* node = nullptr;
    BsListPopFirst(list, &node);
    CVARC_t circle{};
    bool isArc = false;
    if (TraceIsSingleArc(node->trace)) {
      const POINT3_t p0 = StartOf(node->trace), p2 = EndOf(node->trace);
      const POINT3_t p1 = TraceVertexPoint(TraceNodeVertex(BsListNext(node->trace->first)));
      isArc = CvArcFromThreePoints(&p0, &p1, &p2, &circle) >= 0;
    }
    if (held != nullptr && isArc && std::fabs(circle.radius - heldCircle.radius) <= tol &&
        MathDistance(circle.centre, heldCircle.centre) <= tol) {
      TraceVertexSetPoint(LastVertex(held->trace), EndOf(node->trace));
      RingFree(&node->trace);
      AllocFree(node);
      continue;
    }
    if (held != nullptr) BsListAppend(held, &output);
    held = nullptr;
    if (isArc) {
      held = node;
      heldCircle = circle;
    } else {
      BsListAppend(node, &output);
    }
  }
  if (held != nullptr) BsListAppend(held, &output);
  *list = output;
  return 0;
}

int32_t TraceListRemoveAttachmentsOfKind(TRACELISTNODE_t* list, int32_t kind) {
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(TraceListForEach(list, [kind](TRACELISTNODE_t* node) -> int32_t {
    // A trace without attachments has none of the kind: nothing to do there.
    if (node->trace == nullptr || node->trace->attachments == nullptr) return 0;
    ERR_PASS(TraceRemoveAttachmentsOfKind(node->trace, kind));
    return 0;
  }));
  return 0;
}

// ---- Trace groups ----------------------------------------------------------

int32_t TraceGroupGetEnd(int32_t mode, const TRACEGROUP_t* group, POINT3_t* point, POINT3_t* tangent) {
  if (group == nullptr || point == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const TRACELISTNODE_t* node = GroupEndNode(group, mode);
  if (node == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(TraceGetEnds(mode == 0 ? 0 : 1, node->trace, point, tangent));
  return 0;
}

int32_t TraceGroupListMergeTouching(TRACEGROUP_t** groups) {
  if (groups == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACEGROUP_t* output = nullptr;
  TRACEGROUP_t* lastKept = nullptr;
  while (*groups != nullptr) {
    TRACEGROUP_t* group = nullptr;
    BsListPopFirst(groups, &group);
    if (GroupEndNode(group, 0) == nullptr) {
      TraceGroupFree(&group);
      continue;
    }
    if (lastKept != nullptr) {
      POINT3_t start{}, end{};
      int32_t status = TraceGroupGetEnd(0, group, &start, nullptr);
      if (status >= 0) status = TraceGroupGetEnd(1, lastKept, &end, nullptr);
      if (status < 0) {
        // Keep every group: the merged ones, this one and those not reached.
        BsListPrepend(group, groups);
        BsListConcat(*groups, &output);
        *groups = output;
        ERR_RETURN(status);
      }
      if (MathDistance(start, end) <= EPS_LENGTH_SHORTEST) {
        GiveNodesTo(group, lastKept);
        TraceGroupFree(&group);
        continue;
      }
    }
    BsListAppend(group, &output);
    lastKept = group;
  }
  *groups = output;
  return 0;
}

int32_t TraceGroupListConcatenate(TRACEGROUP_t* groups) {
  ERR_PASS(TraceListForEach(groups, [](TRACEGROUP_t* group) -> int32_t {
    ERR_PASS(TraceListConcatenate(&group->traces));
    return 0;
  }));
  return 0;
}
