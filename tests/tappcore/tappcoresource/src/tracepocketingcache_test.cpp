/*
 * Checks a cache that keeps results worked out for one pocket loop or region and hands out copies
 * of them at another height. Two pairs of calls are covered: Store and Fetch for nests under a top
 * loop, StoreLoops and FetchLoops for lists of tool-centre loops. The tests build small squares by
 * hand, store them, change one detail of the asking input or of what is stored, and read the found
 * flag and the hit counters. A miss and a refusal to keep both return status 0, so a later fetch
 * is what tells them apart from success. Bad arguments give -2 and failed allocations -7.
 */
#include "tracepocketingcache.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <vector>

#include "offset_fixture.h"

namespace {

// Owns one cache for a scope. Free takes the address of the pointer, so a test may free and create
// again through the same holder, and the destructor frees whatever is there last. Copying is
// deleted because two holders would free the same cache.
struct CacheHolder {
  TRACEPOCKETINGCACHE_t* cache = nullptr;
  CacheHolder() { EXPECT_EQ(TracePocketingCacheCreate(&cache), 0); }
  ~CacheHolder() { (void)TracePocketingCacheFree(&cache); }
  CacheHolder(const CacheHolder&) = delete;
  CacheHolder& operator=(const CacheHolder&) = delete;
};

// Starts empty and is filled through its node pointer. The nest is freed at the end of the scope,
// also when an ASSERT leaves the test early.
struct NestHolder {
  TRACENEST_t* node = nullptr;
  ~NestHolder() { (void)TraceNestListFree(&node); }
};

// Takes the polygon by value, so the height is set on a copy and every vertex ends up at the same
// z.
Polygon AtHeight(Polygon polygon, double z) {
  for (POINT3_t& p : polygon) p.z = z;
  return polygon;
}

// A top loop (a 20 square) at height z with a nest of two squares inside,
// the second holding a third: what a diagram gives, by hand.
void MakeTop(double z, NestHolder* top, bool withNest = true) {
  // ASSERT needs a void function, which is why the nest comes back through top. A failed ASSERT
  // leaves only this helper, not the test that called it.
  ASSERT_EQ(TraceNestCreate(ClosedTrace(AtHeight(SquarePolygon(20), z)), &top->node), 0);
  if (!withNest) return;
  TRACENEST_t* left = nullptr;
  TRACENEST_t* right = nullptr;
  TRACENEST_t* inner = nullptr;
  // The squares span 2 to 8 in x for the left one and 10 to 18 for the right one, so they do not
  // touch. The innermost spans x 13 to 15 and y 5 to 7, inside the right one.
  ASSERT_EQ(TraceNestCreate(ClosedTrace(AtHeight(SquarePolygon(6, 2, 2), z)), &left), 0);
  ASSERT_EQ(TraceNestCreate(ClosedTrace(AtHeight(SquarePolygon(8, 10, 2), z)), &right), 0);
  ASSERT_EQ(TraceNestCreate(ClosedTrace(AtHeight(SquarePolygon(2, 13, 5), z)), &inner), 0);
  // The order of appending matters: the tests tell the two children apart by position, the
  // childless one first and the one with a child second.
  BsListAppend(left, &top->node->children);
  BsListAppend(right, &top->node->children);
  BsListAppend(inner, &right->children);
}

// Keeps positions only; flags, arc points and normals are dropped. Comparing two results is
// therefore an exact comparison of coordinates and vertex order, without a tolerance.
std::vector<std::array<double, 3>> Points(const TRACE_t* trace) {
  std::vector<std::array<double, 3>> points;
  TraceForEachVertex(trace, [&](const TRACEVERTEX_t& v) { points.push_back({v.x, v.y, v.z}); });
  return points;
}

// Walks index steps from the first node without looking for the end, so index must be below the
// number of vertices. Index 0 is the start vertex.
TRACEVERTEX_t* Vertex(TRACE_t* trace, int32_t index) {
  RINGNODE_t* node = trace->first;
  for (int32_t i = 0; i < index; ++i) node = BsListNext(node);
  return TraceNodeVertex(node);
}

// The base key for nests, with step 2.0 and no simplification, as its last pointer is null. Tests
// copy it and change one field, so a miss can be put down to that field.
constexpr TRACEPOCKETINGKEY_t kKey{0, 0, 3.0, 2.0, 0.01, nullptr};

}  // namespace

// A kept nest is handed out only for the same loop records (one common
// height aside) and the same settings; the copy keeps the nesting and order
// and lies at the asking loop's height.
TEST(TracePocketingCache, FetchOnlyTheSameLoopAndSettings) {
  // The key holds a pointer to the tolerance, so these values need to live as long as the keys
  // that point at them.
  const double simplify = 0.001, otherSimplify = 0.002;
  // One row of the table: z and change shape the asking loop, key is what it asks with. The
  // expected found, 0 or 1, is also the expected hit count, since each row gets a new cache.
  struct Case {
    const char* name;
    double z;
    std::function<void(TRACE_t*)> change;
    TRACEPOCKETINGKEY_t key;
    int32_t found;
  };
  const auto none = [](TRACE_t*) {};
  TRACEPOCKETINGKEY_t simplified = kKey, otherSimplified = kKey, step = kKey, direction = kKey;
  simplified.maxSimplify = &simplify;
  otherSimplified.maxSimplify = &otherSimplify;
  // The next double above 2.0, so a match within a tolerance would wrongly count as the same step.
  step.step = std::nextafter(2.0, 3.0);
  direction.directionFlag = 1;
  // Only the two unchanged loops may be found, at height 5.0 or -3.25. The row with -0.0 matters
  // because -0.0 == 0.0 is true in C++: a miss there means the records are compared by their bits,
  // not by value.
  const std::vector<Case> cases = {
      {"same height", 5.0, none, kKey, 1},
      {"another height", -3.25, none, kKey, 1},
      {"x one ulp off", -3.25, [](TRACE_t* t) { Vertex(t, 2)->x = std::nextafter(Vertex(t, 2)->x, 100.0); }, kKey, 0},
      {"zero of the other sign", 5.0, [](TRACE_t* t) { Vertex(t, 0)->x = -0.0; }, kKey, 0},
      {"two heights", 5.0, [](TRACE_t* t) { Vertex(t, 1)->z = 5.5; }, kKey, 0},
      {"vertex flag", 5.0, [](TRACE_t* t) { Vertex(t, 1)->flags ^= 0x8; }, kKey, 0},
      {"arc point", 5.0, [](TRACE_t* t) { Vertex(t, 1)->pointA.y = 1.0; }, kKey, 0},
      {"attribute", 5.0, [](TRACE_t* t) { t->attribute = 7; }, kKey, 0},
      {"step", 5.0, none, step, 0},
      {"direction", 5.0, none, direction, 0},
      {"simplification given", 5.0, none, simplified, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CacheHolder holder;
    NestHolder kept;
    MakeTop(5.0, &kept);
    ASSERT_EQ(TracePocketingCacheStore(holder.cache, &kKey, kept.node), 0);
    NestHolder asking;
    // Built without children, because a loop that already has some is not served.
    MakeTop(c.z, &asking, false);
    c.change(asking.node->trace);
    // Starts at -1, so a 0 afterwards shows that the call wrote the flag on a miss too.
    int32_t found = -1;
    ASSERT_EQ(TracePocketingCacheFetch(holder.cache, &c.key, asking.node, &found), 0);
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(TracePocketingCacheHits(holder.cache), c.found);
    if (found == 0) {
      EXPECT_EQ(asking.node->children, nullptr);
      continue;
    }
    // Same shape: two children, the second holding one loop.
    TRACENEST_t* first = asking.node->children;
    // Sibling lists are circular: the next of the last node is the first. Next of second leading
    // back to first, with second not equal to first, proves exactly two children.
    ASSERT_NE(first, nullptr);
    TRACENEST_t* second = BsListNext(first);
    ASSERT_NE(second, first);
    EXPECT_EQ(BsListNext(second), first);
    EXPECT_EQ(first->children, nullptr);
    ASSERT_NE(second->children, nullptr);
    // The expected loop is built afresh at the asking height. For the second row the nest was
    // stored at 5.0 and its copy has to lie at exactly -3.25.
    const TracePtr expected(ClosedTrace(AtHeight(SquarePolygon(6, 2, 2), c.z)));
    EXPECT_EQ(Points(first->trace), Points(expected.get()));
    for (const std::array<double, 3>& p : Points(second->children->trace)) EXPECT_EQ(p[2], c.z);
    // The cache keeps its own: the first copy freed, a second is whole.
    (void)TraceNestListFree(&asking.node->children);
    // The children were just freed, so the loop can be served again. The key with a tolerance
    // misses first, which also shows that a miss leaves the stored nest usable for the fetch after
    // it.
    ASSERT_EQ(TracePocketingCacheFetch(holder.cache, &simplified, asking.node, &found), 0);
    EXPECT_EQ(found, 0);
    ASSERT_EQ(TracePocketingCacheFetch(holder.cache, &c.key, asking.node, &found), 0);
    EXPECT_EQ(found, 1);
    // A square gives five points: four corners and the start point repeated to close it.
    EXPECT_EQ(Points(BsListNext(asking.node->children)->children->trace).size(), 5u);
  }
  // Simplification tolerances are compared by value.
  CacheHolder holder;
  NestHolder kept, asking;
  MakeTop(5.0, &kept);
  MakeTop(1.0, &asking, false);
  ASSERT_EQ(TracePocketingCacheStore(holder.cache, &simplified, kept.node), 0);
  int32_t found = -1;
  // Stored with 0.001 and asked with 0.002: both keys have a tolerance, but the values differ.
  ASSERT_EQ(TracePocketingCacheFetch(holder.cache, &otherSimplified, asking.node, &found), 0);
  EXPECT_EQ(found, 0);
  // A second variable gives the same value at another address. A hit shows that the pointer itself
  // is not part of the comparison.
  const double sameValue = simplify;
  TRACEPOCKETINGKEY_t same = kKey;
  same.maxSimplify = &sameValue;
  ASSERT_EQ(TracePocketingCacheFetch(holder.cache, &same, asking.node, &found), 0);
  EXPECT_EQ(found, 1);
}

// Nests that a change of height would not move whole are never kept, nor
// handed to a loop that already has children; the oldest of many gives way.
TEST(TracePocketingCache, KeepsOnlyMovableNests) {
  // Here change is applied to the nest before it is stored, not to the loop that asks.
  struct Case {
    const char* name;
    std::function<void(TRACENEST_t*)> change;
  };
  const std::vector<Case> cases = {
      {"a loop at another height", [](TRACENEST_t* top) { Vertex(top->children->trace, 0)->z = 4.0; }},
      {"an arc point", [](TRACENEST_t* top) { Vertex(top->children->trace, 0)->pointB.z = 5.0; }},
      {"a normal", [](TRACENEST_t* top) { Vertex(top->children->trace, 0)->vectorA.x = 1.0; }},
      {"a node flag", [](TRACENEST_t* top) { BsListNext(top->children)->children->nestFlags = 2; }},
      {"a top loop of two heights", [](TRACENEST_t* top) { Vertex(top->trace, 3)->z = 6.0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CacheHolder holder;
    NestHolder kept, asking;
    MakeTop(5.0, &kept);
    c.change(kept.node);
    // A nest that cannot be kept is not an error: Store returns 0 and simply keeps nothing.
    ASSERT_EQ(TracePocketingCacheStore(holder.cache, &kKey, kept.node), 0);
    // In the first four rows this loop equals the stored top loop, so only the refusal to keep the
    // nest can explain the miss.
    MakeTop(5.0, &asking, false);
    int32_t found = -1;
    ASSERT_EQ(TracePocketingCacheFetch(holder.cache, &kKey, asking.node, &found), 0);
    EXPECT_EQ(found, 0);
  }
  // A loop with children of its own is left as it is.
  CacheHolder holder;
  NestHolder kept, asking;
  MakeTop(5.0, &kept);
  ASSERT_EQ(TracePocketingCacheStore(holder.cache, &kKey, kept.node), 0);
  MakeTop(5.0, &asking);
  // Remembers the address: the fetch must neither replace nor extend a child list that is already
  // there.
  TRACENEST_t* const children = asking.node->children;
  int32_t found = -1;
  ASSERT_EQ(TracePocketingCacheFetch(holder.cache, &kKey, asking.node, &found), 0);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(asking.node->children, children);
  // Nine loops told apart by their step: the first is gone, the last kept.
  for (int32_t i = 1; i <= 8; ++i) {
    // Steps 3.0 to 10.0 join the 2.0 stored above, which makes nine entries. That is more than the
    // cache holds, so the entry with step 2.0 is dropped.
    TRACEPOCKETINGKEY_t key = kKey;
    key.step = 2.0 + i;
    ASSERT_EQ(TracePocketingCacheStore(holder.cache, &key, kept.node), 0);
  }
  // The loop used above has children and would miss whatever the cache holds, so a bare one has to
  // ask. The first miss leaves it bare for the second fetch.
  NestHolder bare;
  MakeTop(0.0, &bare, false);
  ASSERT_EQ(TracePocketingCacheFetch(holder.cache, &kKey, bare.node, &found), 0);
  EXPECT_EQ(found, 0);
  TRACEPOCKETINGKEY_t last = kKey;
  last.step = 10.0;
  ASSERT_EQ(TracePocketingCacheFetch(holder.cache, &last, bare.node, &found), 0);
  EXPECT_EQ(found, 1);
}

// A null cache stands for working without one: fetching finds nothing, storing does nothing, and
// both succeed. With a real cache, a null key, node or output is refused with -2.
TEST(TracePocketingCache, BadInputAndFailingAllocations) {
  NestHolder top;
  MakeTop(1.0, &top, false);
  int32_t found = -1;
  EXPECT_EQ(TracePocketingCacheFetch(nullptr, &kKey, top.node, &found), 0);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(TracePocketingCacheStore(nullptr, &kKey, top.node), 0);
  EXPECT_EQ(TracePocketingCacheHits(nullptr), 0);
  CacheHolder holder;
  EXPECT_EQ(TracePocketingCacheFetch(holder.cache, nullptr, top.node, &found), -2);
  EXPECT_EQ(TracePocketingCacheFetch(holder.cache, &kKey, nullptr, &found), -2);
  EXPECT_EQ(TracePocketingCacheFetch(holder.cache, &kKey, top.node, nullptr), -2);
  EXPECT_EQ(TracePocketingCacheStore(holder.cache, nullptr, top.node), -2);
  EXPECT_EQ(TracePocketingCacheStore(holder.cache, &kKey, nullptr), -2);
  EXPECT_EQ(TracePocketingCacheCreate(nullptr), -2);
  EXPECT_EQ(TracePocketingCacheFree(nullptr), 0);

  // A failing copy keeps nothing and hands out nothing; the loop asking
  // stays bare.
  NestHolder kept;
  MakeTop(5.0, &kept);
  // Each run begins with an empty cache, so nothing kept by an earlier run can change which
  // allocations are made or answer the fetch that follows.
  const auto store = [&] {
    (void)TracePocketingCacheFree(&holder.cache);
    EXPECT_EQ(TracePocketingCacheCreate(&holder.cache), 0);
    return TracePocketingCacheStore(holder.cache, &kKey, kept.node);
  };
  const int64_t storing = AllocationsOf([&] { (void)store(); });
  // Guards the loop below: with a count of zero it would fail no allocation and pass without
  // checking anything.
  ASSERT_GT(storing, 4);
  WithEachAllocationFailing(storing, store, [&](int32_t status, int64_t n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(status, -7);
    // The top loop differs from the stored one only in height, 1.0 against 5.0, so it would be
    // served if a failed store had left an entry behind.
    ASSERT_EQ(TracePocketingCacheFetch(holder.cache, &kKey, top.node, &found), 0);
    EXPECT_EQ(found, 0);
  });
  CacheHolder full;
  ASSERT_EQ(TracePocketingCacheStore(full.cache, &kKey, kept.node), 0);
  NestHolder asking;
  MakeTop(2.0, &asking, false);
  const int64_t fetching = AllocationsOf([&] {
    int32_t any = 0;
    (void)TracePocketingCacheFetch(full.cache, &kKey, asking.node, &any);
  });
  // The counting run above left children on the asking loop. They are freed next, since with them
  // every later fetch would be a plain miss and never reach the copying.
  ASSERT_GT(fetching, 4);
  (void)TraceNestListFree(&asking.node->children);
  WithEachAllocationFailing(
      fetching, [&] { return TracePocketingCacheFetch(full.cache, &kKey, asking.node, &found); },
      [&](int32_t status, int64_t n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(status, -7);
        // Also needed by the next run: children left behind would turn it into a miss with status
        // 0.
        EXPECT_EQ(asking.node->children, nullptr);
      });
}

namespace {

// The base key for tool-centre loops. Its distance is the offset distance before the loops were
// made; the distance they bring along is a separate argument of StoreLoops.
constexpr TRACEPOCKETINGLOOPSKEY_t kLoopsKey{0.01, 2.0, 0.0, 3.0, 0.0};

// A region nest at height z: a 20 square around a 4 square island holding a
// 2 square region.
void MakeRegion(double z, NestHolder* region) {
  // The three squares share a centre and span 0 to 20, 8 to 12 and 9 to 11, so each level has a
  // single child.
  ASSERT_EQ(TraceNestCreate(ClosedTrace(AtHeight(SquarePolygon(20), z)), &region->node), 0);
  TRACENEST_t* island = nullptr;
  TRACENEST_t* inner = nullptr;
  ASSERT_EQ(TraceNestCreate(ClosedTrace(AtHeight(SquarePolygon(4, 8, 8), z)), &island), 0);
  ASSERT_EQ(TraceNestCreate(ClosedTrace(AtHeight(SquarePolygon(2, 9, 9), z)), &inner), 0);
  BsListAppend(island, &region->node->children);
  BsListAppend(inner, &island->children);
}

// Two tool-centre loops at height z.
TraceListPtr CentreLoops(double z) {
  TraceListPtr loops;
  TRACELISTNODE_t* head = nullptr;
  // The first loop spans 3 to 17, which is 3 inside the 20 square; the second spans 9.5 to 10.5
  // inside the inner region. EXPECT is used because ASSERT cannot stand in a function that returns
  // a value.
  EXPECT_EQ(TraceListAppendTrace(ClosedTrace(AtHeight(SquarePolygon(14, 3, 3), z)), &head), 0);
  EXPECT_EQ(TraceListAppendTrace(ClosedTrace(AtHeight(SquarePolygon(1, 9.5, 9.5), z)), &head), 0);
  loops.reset(head);
  return loops;
}

}  // namespace

// Tool-centre loops are handed out only for region loops equal bit for bit,
// heights too, in the same nesting, and the same key; the copy lies at the
// asking level's height and brings the offset distance along.
TEST(TracePocketingCache, LoopsOnlyForTheSameNestAndKey) {
  // Both changes are made on the asking side: change edits its region nest and rekey its key,
  // while the stored entry stays the same in every row.
  struct Case {
    const char* name;
    std::function<void(TRACENEST_t*)> change;
    std::function<void(TRACEPOCKETINGLOOPSKEY_t*)> rekey;
    int32_t found;
  };
  const auto none = [](TRACENEST_t*) {};
  const auto same = [](TRACEPOCKETINGLOOPSKEY_t*) {};
  const auto island = [](TRACENEST_t* region) { return region->children; };
  const std::vector<Case> cases = {
      {"same nest", none, same, 1},
      {"island x one ulp off",
       [&](TRACENEST_t* r) { Vertex(island(r)->trace, 1)->x = std::nextafter(Vertex(island(r)->trace, 1)->x, 0.0); },
       same, 0},
      {"region loops at another height",
       [](TRACENEST_t* r) {
         // All three loops move together from 10.0 to 9.0. A nest fetch sets such a common height
         // aside, but here it must miss.
         std::vector<TRACENEST_t*> nodes{r, r->children, r->children->children};
         for (TRACENEST_t* node : nodes) TraceForEachVertex(node->trace, [](TRACEVERTEX_t& v) { v.z = 9.0; });
       },
       same, 0},
      {"inner region of two heights", [](TRACENEST_t* r) { Vertex(r->children->children->trace, 2)->z = 8.0; }, same,
       0},
      {"vertex flag", [](TRACENEST_t* r) { Vertex(r->trace, 0)->flags ^= 0x8; }, same, 0},
      {"no inner region", [](TRACENEST_t* r) { (void)TraceNestListFree(&r->children->children); }, same, 0},
      {"tolerance", none, [](TRACEPOCKETINGLOOPSKEY_t* k) { k->tol = 0.02; }, 0},
      {"step", none, [](TRACEPOCKETINGLOOPSKEY_t* k) { k->stepOver = std::nextafter(2.0, 3.0); }, 0},
      {"allowance", none, [](TRACEPOCKETINGLOOPSKEY_t* k) { k->allowance = 0.2; }, 0},
      {"radius", none, [](TRACEPOCKETINGLOOPSKEY_t* k) { k->radius = 2.5; }, 0},
      {"distance before", none, [](TRACEPOCKETINGLOOPSKEY_t* k) { k->distance = 3.0; }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CacheHolder holder;
    NestHolder kept;
    MakeRegion(10.0, &kept);
    TraceListPtr loops = CentreLoops(6.0);
    // Two heights are in play: the region loops lie at 10.0 and the tool-centre loops at 6.0, the
    // level passed along with them. Only the second may differ when asking.
    ASSERT_EQ(TracePocketingCacheStoreLoops(holder.cache, &kLoopsKey, kept.node, 6.0, loops.get(), 3.0), 0);
    NestHolder asking;
    MakeRegion(10.0, &asking);
    c.change(asking.node);
    TRACEPOCKETINGLOOPSKEY_t key = kLoopsKey;
    c.rekey(&key);
    TRACELISTNODE_t* got = nullptr;
    double distance = -1.0;
    int32_t found = -1;
    ASSERT_EQ(TracePocketingCacheFetchLoops(holder.cache, &key, asking.node, -2.5, &got, &distance, &found), 0);
    // Takes ownership at once, so the list is freed on every way out of this round, a failed
    // ASSERT included.
    const TraceListPtr gotLoops(got);
    EXPECT_EQ(found, c.found);
    EXPECT_EQ(TracePocketingCacheLoopHits(holder.cache), c.found);
    // The two kinds of entry are counted apart: even a hit on loops leaves the nest counter at 0.
    EXPECT_EQ(TracePocketingCacheHits(holder.cache), 0);
    if (found == 0) {
      EXPECT_EQ(got, nullptr);
      // On a miss the distance is not written, so a caller keeps the value it had.
      EXPECT_EQ(distance, -1.0);
      continue;
    }
    EXPECT_EQ(distance, 3.0);
    const TraceListPtr expected = CentreLoops(-2.5);
    // The count is checked before the loops are read, because an empty list is a null pointer.
    ASSERT_EQ(TraceListCount(got), 2);
    EXPECT_EQ(Points(got->trace), Points(expected->trace));
    EXPECT_EQ(Points(BsListNext(got)->trace), Points(BsListNext(expected.get())->trace));
  }
}

// Loops a change of height would not move whole, or made from region loops
// of more than one height, are never kept; a nest without loops keeps its
// empty list.
TEST(TracePocketingCache, KeepsOnlyMovableLoops) {
  struct Case {
    const char* name;
    std::function<void(TRACENEST_t*)> regionChange;  // on the kept nest and the one asking
    std::function<void(TRACELISTNODE_t*)> loopChange;
    int32_t found;
  };
  const auto noRegion = [](TRACENEST_t*) {};
  const auto noLoop = [](TRACELISTNODE_t*) {};
  // The first row changes nothing and must hit, which shows that the misses in the other rows come
  // from their one change.
  const std::vector<Case> cases = {
      {"as made", noRegion, noLoop, 1},
      {"a loop off the level", noRegion, [](TRACELISTNODE_t* l) { Vertex(BsListNext(l)->trace, 0)->z = 6.5; }, 0},
      {"an arc point", noRegion, [](TRACELISTNODE_t* l) { Vertex(l->trace, 2)->pointA.x = 1.0; }, 0},
      {"a change stamp", noRegion, [](TRACELISTNODE_t* l) { l->id = 12; }, 0},
      {"a region loop of two heights", [](TRACENEST_t* r) { Vertex(r->trace, 0)->z = 11.0; }, noLoop, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CacheHolder holder;
    NestHolder kept, asking;
    MakeRegion(10.0, &kept);
    MakeRegion(10.0, &asking);
    // The same change goes on both nests, so they stay equal and a miss can only mean that nothing
    // was kept.
    c.regionChange(kept.node);
    c.regionChange(asking.node);
    TraceListPtr loops = CentreLoops(6.0);
    c.loopChange(loops.get());
    ASSERT_EQ(TracePocketingCacheStoreLoops(holder.cache, &kLoopsKey, kept.node, 6.0, loops.get(), 3.0), 0);
    TRACELISTNODE_t* got = nullptr;
    double distance = 0.0;
    int32_t found = -1;
    ASSERT_EQ(TracePocketingCacheFetchLoops(holder.cache, &kLoopsKey, asking.node, 6.0, &got, &distance, &found), 0);
    const TraceListPtr gotLoops(got);
    EXPECT_EQ(found, c.found);
  }
  CacheHolder holder;
  NestHolder region;
  MakeRegion(10.0, &region);
  // A null list is a valid result to keep: this region left no tool-centre loops. The fetch then
  // gives found 1 with a null list, so callers must go by found and not by the list pointer.
  ASSERT_EQ(TracePocketingCacheStoreLoops(holder.cache, &kLoopsKey, region.node, 6.0, nullptr, 3.0), 0);
  TRACELISTNODE_t* got = nullptr;
  double distance = 0.0;
  int32_t found = -1;
  ASSERT_EQ(TracePocketingCacheFetchLoops(holder.cache, &kLoopsKey, region.node, 2.0, &got, &distance, &found), 0);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(got, nullptr);
  EXPECT_EQ(distance, 3.0);
}

// Follows the nest test above, but a null list of loops is missing from the refused arguments, as
// it stands for an empty result.
TEST(TracePocketingCache, LoopsBadInputAndFailingAllocations) {
  NestHolder region;
  MakeRegion(10.0, &region);
  TraceListPtr loops = CentreLoops(6.0);
  TRACELISTNODE_t* got = nullptr;
  double distance = 0.0;
  int32_t found = -1;
  EXPECT_EQ(TracePocketingCacheFetchLoops(nullptr, &kLoopsKey, region.node, 6.0, &got, &distance, &found), 0);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(TracePocketingCacheStoreLoops(nullptr, &kLoopsKey, region.node, 6.0, loops.get(), 3.0), 0);
  EXPECT_EQ(TracePocketingCacheLoopHits(nullptr), 0);
  CacheHolder holder;
  EXPECT_EQ(TracePocketingCacheFetchLoops(holder.cache, nullptr, region.node, 6.0, &got, &distance, &found), -2);
  EXPECT_EQ(TracePocketingCacheFetchLoops(holder.cache, &kLoopsKey, nullptr, 6.0, &got, &distance, &found), -2);
  EXPECT_EQ(TracePocketingCacheFetchLoops(holder.cache, &kLoopsKey, region.node, 6.0, nullptr, &distance, &found), -2);
  EXPECT_EQ(TracePocketingCacheFetchLoops(holder.cache, &kLoopsKey, region.node, 6.0, &got, nullptr, &found), -2);
  EXPECT_EQ(TracePocketingCacheFetchLoops(holder.cache, &kLoopsKey, region.node, 6.0, &got, &distance, nullptr), -2);
  EXPECT_EQ(TracePocketingCacheStoreLoops(holder.cache, nullptr, region.node, 6.0, loops.get(), 3.0), -2);
  EXPECT_EQ(TracePocketingCacheStoreLoops(holder.cache, &kLoopsKey, nullptr, 6.0, loops.get(), 3.0), -2);

  // A failing copy keeps nothing, hands out nothing and leaves the outputs.
  const auto store = [&] {
    (void)TracePocketingCacheFree(&holder.cache);
    EXPECT_EQ(TracePocketingCacheCreate(&holder.cache), 0);
    return TracePocketingCacheStoreLoops(holder.cache, &kLoopsKey, region.node, 6.0, loops.get(), 3.0);
  };
  const int64_t storing = AllocationsOf([&] { (void)store(); });
  ASSERT_GT(storing, 4);
  WithEachAllocationFailing(storing, store, [&](int32_t status, int64_t n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(status, -7);
    // Asks with the very nest and key that were stored, so any entry left by the failed store
    // would be found.
    ASSERT_EQ(TracePocketingCacheFetchLoops(holder.cache, &kLoopsKey, region.node, 6.0, &got, &distance, &found), 0);
    EXPECT_EQ(found, 0);
  });
  CacheHolder full;
  ASSERT_EQ(TracePocketingCacheStoreLoops(full.cache, &kLoopsKey, region.node, 6.0, loops.get(), 3.0), 0);
  // The copy is freed inside the counted run. The region nest is only read by the fetch, so
  // nothing has to be undone before the failing runs.
  const int64_t fetching = AllocationsOf([&] {
    TRACELISTNODE_t* any = nullptr;
    (void)TracePocketingCacheFetchLoops(full.cache, &kLoopsKey, region.node, 2.0, &any, &distance, &found);
    (void)TraceListFree(&any);
  });
  ASSERT_GT(fetching, 4);
  WithEachAllocationFailing(
      fetching,
      [&] {
        // Both outputs are reset before each run, so the checks below show that the failing call
        // left them alone. The found flag is not reset: it comes in as 1 from the counting run,
        // and the call itself must set it to 0.
        got = nullptr;
        distance = -1.0;
        return TracePocketingCacheFetchLoops(full.cache, &kLoopsKey, region.node, 2.0, &got, &distance, &found);
      },
      [&](int32_t status, int64_t n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(status, -7);
        EXPECT_EQ(got, nullptr);
        EXPECT_EQ(distance, -1.0);
        EXPECT_EQ(found, 0);
      });
}
