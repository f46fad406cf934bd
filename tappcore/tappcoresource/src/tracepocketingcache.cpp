/*
 * Keeps copies of finished loop nests and of tool-centre loop lists, so that the same input at
 * another height is answered by a copy instead of being computed again. A fetch compares the
 * caller's key and source loops bit for bit with the kept entries, copies the first match and
 * writes the wanted height into the copy. A store accepts only flat results whose sole height is
 * the vertex z, since nothing else is moved on a fetch. Input that cannot be kept or found is no
 * error: the call returns 0 and the caller computes as usual.
 */
#include "tracepocketingcache.h"

#include <bit>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

#include "error.h"

namespace {

using NestPtr = Owned<TRACENEST_t, TraceTreeFree>;

// Nests kept at once: one per region loop of a run is the common case.
constexpr size_t kKeptNests = 8;

bool SameBits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

bool SamePoint(const POINT3_t& a, const POINT3_t& b) {
  return SameBits(a.x, b.x) && SameBits(a.y, b.y) && SameBits(a.z, b.z);
}

bool ZeroPoint(const POINT3_t& p) { return SamePoint(p, POINT3_t{}); }

// The vertex records equal in every field but the height.
bool SameButHeight(const TRACEVERTEX_t& a, const TRACEVERTEX_t& b) {
  // Fields are compared one by one, so a field added to the vertex record must be added here too,
  // or loops that differ only in it would count as the same.
  return a.flags == b.flags && SameBits(a.x, b.x) && SameBits(a.y, b.y) && a.tagA == b.tagA && a.tagB == b.tagB &&
         SamePoint(a.pointA, b.pointA) && SamePoint(a.pointB, b.pointB) && SamePoint(a.vectorA, b.vectorA) &&
         SamePoint(a.vectorB, b.vectorB) && a.marker == b.marker && a.extra == b.extra &&
         a.reserve[0] == b.reserve[0] && a.reserve[1] == b.reserve[1];
}

// *z = the one height of every vertex of the loop; false for an empty loop,
// another record size or two heights.
bool OneHeight(const TRACE_t* loop, double* z) {
  // The null and size tests come first because the next line reads the first node as a
  // TRACEVERTEX_t.
  if (loop == nullptr || loop->first == nullptr || loop->elementSize != sizeof(TRACEVERTEX_t)) return false;
  *z = TraceNodeVertex(loop->first)->z;
  bool flat = true;
  TraceForEachVertex(loop, [&](const TRACEVERTEX_t& v) { flat = flat && SameBits(v.z, *z); });
  return flat;
}

// A nest loop the cache can move: at height z, nothing but plan-view points.
bool MovableLoop(const TRACE_t* loop, double z) {
  if (loop->elementSize != sizeof(TRACEVERTEX_t) || loop->attachments != nullptr) return false;
  bool movable = true;
  TraceForEachVertex(loop, [&](const TRACEVERTEX_t& v) {
    // SetHeight changes only the vertex's own z. A vertex with any nonzero extra point or vector
    // is refused, as a height held there would stay behind.
    movable = movable && SameBits(v.z, z) && ZeroPoint(v.pointA) && ZeroPoint(v.pointB) && ZeroPoint(v.vectorA) &&
              ZeroPoint(v.vectorB);
  });
  return movable;
}

void SetHeight(double z, TRACE_t* loop) {
  RINGNODE_t* node = loop->first;
  if (node == nullptr) return;
  do {
    TraceNodeVertex(node)->z = z;
    node = BsListNext(node);
  } while (node != loop->first);
}

// Visits every node of the forest at every depth, siblings in order.
template <class Visit>
bool EveryNode(const TRACENEST_t* forest, Visit visit) {
  // A stack of sibling-list heads replaces recursion. Siblings are visited in order, but the child
  // list pushed last is walked first.
  std::vector<const TRACENEST_t*> heads{forest};
  while (!heads.empty()) {
    const TRACENEST_t* const head = heads.back();
    heads.pop_back();
    if (head == nullptr) continue;
    const TRACENEST_t* node = head;
    do {
      if (!visit(node)) return false;
      heads.push_back(node->children);
      node = BsListNext(node);
    } while (node != head);
  }
  return true;
}

// A nest of bare loops (no payload) that the cache can move from height z.
bool MovableNest(const TRACENEST_t* forest, double z) {
  // CopyNest carries over only the loops, their nesting and their order. A node with any other
  // content is refused here, because a fetched copy would silently lack it.
  return EveryNode(forest, [&](const TRACENEST_t* node) {
    return node->spare == nullptr && node->passes == nullptr && node->passGroups == nullptr &&
           node->subTree == nullptr && node->cleanupPasses == nullptr && node->depth == 0 && node->nestFlags == 0 &&
           (node->trace == nullptr || MovableLoop(node->trace, z));
  });
}

// *copy = a new forest of the same nesting and sibling order whose loops are
// copies of the source's, moved to height *z when given. On a failure *copy
// holds the nodes made so far.
[[nodiscard]] int32_t CopyNest(const TRACENEST_t* forest, const double* z, TRACENEST_t** copy) {
  struct Pending {
    const TRACENEST_t* head;
    TRACENEST_t** into;
  };
  // Each entry pairs a source sibling list with the list head its copies are appended to.
  std::vector<Pending> pending{{forest, copy}};
  while (!pending.empty()) {
    const Pending work = pending.back();
    pending.pop_back();
    if (work.head == nullptr) continue;
    const TRACENEST_t* node = work.head;
    do {
      TracePtr loop;
      if (node->trace != nullptr) ERR_PASS(TraceCopy(node->trace, OwnedOut(loop)));
      if (loop && z != nullptr) SetHeight(*z, loop.get());
      TRACENEST_t* made = nullptr;
      // The loop stays owned by the smart pointer until the node exists, so a failed creation
      // frees it; only then is it released to the node.
      ERR_PASS(TraceNestCreate(loop.get(), &made));
      (void)loop.release();
      // Appending before the children are copied keeps every finished node reachable from *copy,
      // which lets the caller free a partial forest after a failure.
      BsListAppend(made, work.into);
      pending.push_back({node->children, &made->children});
      node = BsListNext(node);
    } while (node != work.head);
  }
  return 0;
}

// The nodes of a nest in a fixed walk (each node, then its children) with
// each node's child count, which together give the shape.
struct NestWalk {
  std::vector<const TRACENEST_t*> nodes;
  // With the fixed walk order the counts settle the nesting: a top node with two children gives 2,
  // 1, 0, 0 if the first child has a child, and 2, 0, 1, 0 if the second has it.
  std::vector<int32_t> childCounts;
};

void WalkNest(const TRACENEST_t* forest, NestWalk* walk) {
  if (forest == nullptr) return;
  const TRACENEST_t* node = forest;
  do {
    walk->nodes.push_back(node);
    walk->childCounts.push_back(node->children != nullptr ? BsListCount(node->children) : 0);
    WalkNest(node->children, walk);
    node = BsListNext(node);
  } while (node != forest);
}

// Tool-centre loops flat at z, nothing a change of height would not move.
bool MovableLoops(const TRACELISTNODE_t* loops, double z) {
  if (loops == nullptr) return true;
  const TRACELISTNODE_t* node = loops;
  do {
    if (node->id != 0 || node->trace == nullptr || !MovableLoop(node->trace, z)) return false;
    node = BsListNext(node);
  } while (node != loops);
  return true;
}

}  // namespace

// Two independent stores with their own hit counters. Each holds at most kKeptNests entries,
// oldest first, and owns its copies.
struct TRACEPOCKETINGCACHE_t {
  // Tool-centre loops of a level nest.
  struct LoopsEntry {
    TRACEPOCKETINGLOOPSKEY_t key;
    std::vector<int32_t> childCounts;
    // In the order of the nest walk, so regionLoops[i] belongs to childCounts[i].
    std::vector<TracePtr> regionLoops;
    // Null when the kept result was an empty list, which is still a valid answer.
    TraceListPtr loops;
    double distance;
  };
  std::vector<LoopsEntry> loopEntries;
  int32_t loopHits = 0;
  struct Entry {
    TRACEPOCKETINGKEY_t key;  // its maxSimplify is null: the value is kept below
    // Tells a missing maxSimplify from a given value of 0.0.
    bool simplified;
    double maxSimplify;
    TracePtr loop;
    NestPtr nest;
  };
  std::vector<Entry> entries;
  int32_t hits = 0;
};

namespace {

bool SameKey(const TRACEPOCKETINGCACHE_t::Entry& entry, const TRACEPOCKETINGKEY_t& b) {
  const TRACEPOCKETINGKEY_t& a = entry.key;
  if (entry.simplified != (b.maxSimplify != nullptr)) return false;
  if (b.maxSimplify != nullptr && !SameBits(entry.maxSimplify, *b.maxSimplify)) return false;
  return a.directionFlag == b.directionFlag && a.uncutCheck == b.uncutCheck && SameBits(a.toolRadius, b.toolRadius) &&
         SameBits(a.step, b.step) && SameBits(a.tolerance, b.tolerance);
}

// Both loops must have passed OneHeight, since vertices are read unchecked. Rings are compared
// from their first nodes, so the same outline starting at another vertex does not match.
bool SameLoop(const TRACE_t* kept, const TRACE_t* loop) {
  if (kept->attribute != loop->attribute || RingCount(kept) != RingCount(loop)) return false;
  const RINGNODE_t* a = kept->first;
  const RINGNODE_t* b = loop->first;
  do {
    if (!SameButHeight(*TraceNodeVertex(a), *TraceNodeVertex(b))) return false;
    a = BsListNext(a);
    b = BsListNext(b);
  } while (a != kept->first);
  return true;
}

}  // namespace

int32_t TracePocketingCacheCreate(TRACEPOCKETINGCACHE_t** cache) {
  if (cache == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *cache = new (std::nothrow) TRACEPOCKETINGCACHE_t();
  if (*cache == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  return 0;
}

int32_t TracePocketingCacheFree(TRACEPOCKETINGCACHE_t** cache) {
  if (cache == nullptr) return 0;
  delete *cache;
  *cache = nullptr;
  return 0;
}

int32_t TracePocketingCacheFetch(TRACEPOCKETINGCACHE_t* cache, const TRACEPOCKETINGKEY_t* key, TRACENEST_t* top,
                                 int32_t* found) {
  if (key == nullptr || top == nullptr || found == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *found = 0;
  double z = 0.0;
  // A top node that already has children is left alone, because a hit overwrites that pointer.
  if (cache == nullptr || top->children != nullptr || !OneHeight(top->trace, &z)) return 0;
  for (const TRACEPOCKETINGCACHE_t::Entry& entry : cache->entries) {
    if (!SameKey(entry, *key) || !SameLoop(entry.loop.get(), top->trace)) continue;
    TRACENEST_t* made = nullptr;
    // The match ignored height, so a nest stored at z = -2 also serves an equal loop at z = -4,
    // with -4 written into every copied vertex.
    const int32_t status = CopyNest(entry.nest.get(), &z, &made);
    if (status != 0) {
      TraceTreeFree(&made);
      ERR_PASS(status);
    }
    top->children = made;
    *found = 1;
    ++cache->hits;
    return 0;
  }
  return 0;
}

int32_t TracePocketingCacheStore(TRACEPOCKETINGCACHE_t* cache, const TRACEPOCKETINGKEY_t* key, const TRACENEST_t* top) {
  if (key == nullptr || top == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  double z = 0.0;
  if (cache == nullptr || !OneHeight(top->trace, &z) || top->trace->attachments != nullptr) return 0;
  // A top loop without inner loops passes as well, so a later fetch reports found with no
  // children.
  if (!MovableNest(top->children, z)) return 0;
  TRACEPOCKETINGCACHE_t::Entry entry{
      *key, key->maxSimplify != nullptr, key->maxSimplify != nullptr ? *key->maxSimplify : 0.0, {}, {}};
  // The pointer belongs to the caller and may not outlive the call; SameKey uses the copied value
  // instead.
  entry.key.maxSimplify = nullptr;
  ERR_PASS(TraceCopy(top->trace, OwnedOut(entry.loop)));
  TRACENEST_t* made = nullptr;
  const int32_t status = CopyNest(top->children, nullptr, &made);
  // Ownership is taken before the status is checked, so a partly built nest is freed with the
  // entry.
  entry.nest.reset(made);
  ERR_PASS(status);
  // The entry stored first goes, however often it was hit. This comes after every copy that can
  // fail, so a failed copy costs no kept entry.
  if (cache->entries.size() >= kKeptNests) cache->entries.erase(cache->entries.begin());
  cache->entries.push_back(std::move(entry));
  return 0;
}

int32_t TracePocketingCacheHits(const TRACEPOCKETINGCACHE_t* cache) { return cache != nullptr ? cache->hits : 0; }

namespace {

bool SameLoopsKey(const TRACEPOCKETINGLOOPSKEY_t& a, const TRACEPOCKETINGLOOPSKEY_t& b) {
  return SameBits(a.tol, b.tol) && SameBits(a.stepOver, b.stepOver) && SameBits(a.allowance, b.allowance) &&
         SameBits(a.radius, b.radius) && SameBits(a.distance, b.distance);
}

// The region loops of the nest equal the kept ones bit for bit, heights too.
bool SameNestLoops(const TRACEPOCKETINGCACHE_t::LoopsEntry& entry, const NestWalk& walk) {
  // Equal counts also mean equally many nodes, which keeps the index into regionLoops within
  // range.
  if (entry.childCounts != walk.childCounts) return false;
  for (size_t i = 0; i < walk.nodes.size(); ++i) {
    const TRACE_t* const loop = walk.nodes[i]->trace;
    double z = 0.0, keptZ = 0.0;
    // SameLoop ignores z, so the heights are compared separately. OneHeight also rejects null and
    // empty loops before SameLoop reads them.
    if (!OneHeight(loop, &z) || !OneHeight(entry.regionLoops[i].get(), &keptZ) || !SameBits(z, keptZ) ||
        !SameLoop(entry.regionLoops[i].get(), loop)) {
      return false;
    }
  }
  return true;
}

}  // namespace

int32_t TracePocketingCacheFetchLoops(TRACEPOCKETINGCACHE_t* cache, const TRACEPOCKETINGLOOPSKEY_t* key,
                                      const TRACENEST_t* nest, double z, TRACELISTNODE_t** loops, double* distance,
                                      int32_t* found) {
  if (key == nullptr || nest == nullptr || loops == nullptr || distance == nullptr || found == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  *found = 0;
  if (cache == nullptr || cache->loopEntries.empty()) return 0;
  NestWalk walk;
  WalkNest(nest, &walk);
  for (const TRACEPOCKETINGCACHE_t::LoopsEntry& entry : cache->loopEntries) {
    if (!SameLoopsKey(entry.key, *key) || !SameNestLoops(entry, walk)) continue;
    TraceListPtr copy;
    // A kept empty result skips the copy and is returned as a null list with *found set to 1.
    if (entry.loops) ERR_PASS(TraceListCopy(entry.loops.get(), OwnedOut(copy)));
    (void)TraceListForEach(copy.get(), [&](TRACELISTNODE_t* node) -> int32_t {
      SetHeight(z, node->trace);
      return 0;
    });
    *loops = copy.release();
    *distance = entry.distance;
    *found = 1;
    ++cache->loopHits;
    return 0;
  }
  return 0;
}

int32_t TracePocketingCacheStoreLoops(TRACEPOCKETINGCACHE_t* cache, const TRACEPOCKETINGLOOPSKEY_t* key,
                                      const TRACENEST_t* nest, double z, TRACELISTNODE_t* loops, double distance) {
  if (key == nullptr || nest == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // z only proves that the loops are flat at one height. It is not kept, because a fetch writes
  // the height its caller asks for.
  if (cache == nullptr || !MovableLoops(loops, z)) return 0;
  TRACEPOCKETINGCACHE_t::LoopsEntry entry{*key, {}, {}, {}, distance};
  NestWalk walk;
  WalkNest(nest, &walk);
  entry.childCounts = walk.childCounts;
  for (const TRACENEST_t* node : walk.nodes) {
    double height = 0.0;
    // One region loop that is missing, empty or not level means nothing is stored; the local entry
    // frees the copies made so far.
    if (!OneHeight(node->trace, &height)) return 0;
    TracePtr loop;
    ERR_PASS(TraceCopy(node->trace, OwnedOut(loop)));
    entry.regionLoops.push_back(std::move(loop));
  }
  if (loops != nullptr) ERR_PASS(TraceListCopy(loops, OwnedOut(entry.loops)));
  if (cache->loopEntries.size() >= kKeptNests) cache->loopEntries.erase(cache->loopEntries.begin());
  cache->loopEntries.push_back(std::move(entry));
  return 0;
}

int32_t TracePocketingCacheLoopHits(const TRACEPOCKETINGCACHE_t* cache) {
  return cache != nullptr ? cache->loopHits : 0;
}
