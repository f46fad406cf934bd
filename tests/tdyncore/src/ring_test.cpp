/*
 * Tests a container that keeps its elements in circular, doubly linked nodes, with one list of
 * nodes in use and one of spares. Appends take spares first, and clearing or recycling moves nodes
 * back to the spares, so many tests compare node addresses as well as values. Nodes come from
 * single heap allocations, from shared blocks or from a memory pool, and the tests move them
 * between rings to check who releases what. Refused calls return a negative code, and an error
 * recorder tells apart those that report it from those that fail quietly. Several tests rely on a
 * leak checker or sanitizer to notice memory freed twice or not at all.
 */
#include "ring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "alloc_fixture.h"
#include "error_recorder.h"
#include "mempool.h"
#include "trace.h"

namespace {
// Reads the used elements in order through the index lookup. Valid just for rings whose elements
// are 8 bytes, since that many are copied from each.
std::vector<int64_t> Values(const RING_t* ring) {
  std::vector<int64_t> values;
  for (int32_t i = 0; i < RingCount(ring); ++i) {
    int64_t value = 0;
    memcpy(&value, RingGetAt(ring, i), sizeof(value));
    values.push_back(value);
  }
  return values;
}

// Lists the nodes of a used or spare list from its head until the walk returns there, giving an
// empty vector for a null list. The back link is checked at each node, so a splice that mends one
// direction alone fails here, including at the join from last to first.
std::vector<RINGNODE_t*> Nodes(RINGNODE_t* list) {
  std::vector<RINGNODE_t*> nodes;
  for (RINGNODE_t* node = list; node != nullptr;) {
    EXPECT_EQ(node->next->prev, node);
    nodes.push_back(node);
    node = BsListNext(node);
    if (node == list) break;
  }
  return nodes;
}

// Makes a heap ring of 8-byte elements holding the values in order; the caller frees it.
RING_t* MakeRing(std::initializer_list<int64_t> values) {
  RING_t* ring = nullptr;
  EXPECT_EQ(RingCreate(sizeof(int64_t), &ring), 0);
  for (int64_t value : values) EXPECT_EQ(RingAppend(ring, &value), 0);
  return ring;
}

// Hangs a heap record on the ring, which releases the record when it is freed. Data of the block
// and link kinds must come from the heap as it goes too, while data of the reference kind stays
// the caller's.
void Attach(RING_t* ring, int32_t kind, void* data) {
  auto* attachment = static_cast<TRACEATTACH_t*>(calloc(1, sizeof(TRACEATTACH_t)));
  attachment->kind = kind;
  attachment->data = data;
  BsListAppend(attachment, &ring->attachments);
}

// A pool whose first block is empty, so every piece it gives shows in its used bytes.
class PooledRingTest : public ::testing::Test {
 protected:
  PooledRingTest() : pool_(MemPoolCreate("rings", sizeof(MEMPOOL_t), 4096)) {}
  // Destroying the pool takes the pooled rings with it, which is why these tests free a pooled
  // ring only when that is what they examine.
  ~PooledRingTest() override { MemPoolDestroy(&pool_); }
  MEMPOOL_t* pool_;
};

// What one more pooled element costs: the node plus its 8 bytes. The tests compare the pool's used
// bytes with it exactly.
const uint64_t kPooledNodeBytes = sizeof(RINGNODE_t) + sizeof(int64_t);
}  // namespace

TEST(Ring, CreationRejectsBadSizes) {
  ScopedErrorRecorder recorder;
  RING_t* ring = nullptr;
  MEMPOOL_t* pool = MemPoolCreate("p", sizeof(MEMPOOL_t) + 256, 256);
  EXPECT_EQ(RingCreate(0, &ring), -2);
  EXPECT_EQ(RingCreateReserved(0, 3, &ring), -2);
  EXPECT_EQ(RingCreateReserved(8, -1, &ring), -2);
  EXPECT_EQ(RingCreateInPool(-4, pool, &ring), -2);
  EXPECT_EQ(RingCreateInPool(8, nullptr, &ring), -2);
  EXPECT_EQ(RingCreateWithFreeList(0, nullptr, &ring), -2);
  EXPECT_EQ(RingCreateUnset(0, 3, &ring), -2);
  EXPECT_EQ(RingCreateUnset(8, -1, &ring), -2);
  EXPECT_EQ(ring, nullptr);
  // One record for each of the eight refused calls, none of which touched the ring pointer.
  EXPECT_EQ(recorder.Codes(), (std::vector<int32_t>(8, -2)));
  MemPoolDestroy(&pool);
}

TEST(Ring, AppendPrependAndInsertKeepOrder) {
  RING_t* ring = MakeRing({2, 3});
  const int64_t one = 1, four = 4, between = 25;
  EXPECT_EQ(RingPrepend(ring, &one), 0);
  EXPECT_EQ(RingAppend(ring, &four), 0);
  // After the prepend the ring is 1, 2, 3, 4, so index 1 is the node holding 2 and 25 lands
  // between 2 and 3.
  EXPECT_EQ(RingInsertAfter(RingGetNodeAt(ring, 1), ring, &between), 0);
  EXPECT_EQ(Values(ring), (std::vector<int64_t>{1, 2, 25, 3, 4}));
  EXPECT_EQ(ring->attribute, 0);
  RingReverse(ring);
  EXPECT_EQ(Values(ring), (std::vector<int64_t>{4, 3, 25, 2, 1}));
  const int64_t nine = 9;
  RingSetNodeData(RingGetNodeAt(ring, 0), ring, &nine);
  EXPECT_EQ(Values(ring).front(), 9);
  RingFree(&ring);
  EXPECT_EQ(ring, nullptr);
  // Freeing sets the caller's pointer to null, so a second call finds nothing to do, and a null
  // argument is accepted as well.
  RingFree(&ring);
  RingFree(nullptr);
}

// A negative index gives the first node when asking for a node, but null when asking for an
// element. An index past the end gives null in both.
TEST(Ring, IndexingTreatsMinusOneDifferentlyForNodesAndElements) {
  RING_t* ring = MakeRing({10, 11, 12});
  const struct {
    int32_t index;
    int32_t nodePosition;  // -1: null node
    bool hasElement;
  } cases[] = {{0, 0, true}, {2, 2, true}, {3, -1, false}, {-1, 0, false}, {-7, 0, false}};
  for (const auto& c : cases) {
    RINGNODE_t* node = RingGetNodeAt(ring, c.index);
    EXPECT_EQ(node == nullptr ? -1 : RingIndexOfNode(node, ring), c.nodePosition) << c.index;
    EXPECT_EQ(RingGetAt(ring, c.index) != nullptr, c.hasElement) << c.index;
  }
  EXPECT_EQ(RingGetNodeAt(nullptr, 0), nullptr);
  EXPECT_EQ(RingGetAt(nullptr, 0), nullptr);
  EXPECT_EQ(RingCount(nullptr), 0);
  EXPECT_EQ(RingIsEmpty(nullptr), 1);
  EXPECT_EQ(RingIsEmpty(ring), 0);
  RingFree(&ring);
}

// The result is the smaller of count and limit, with 0 for a null ring or a limit of 0 or below:
// five elements up to 3 give 3, and up to 9 give 5.
TEST(Ring, CountUpToStopsAtTheLimit) {
  RING_t* empty = MakeRing({});
  RING_t* one = MakeRing({1});
  RING_t* three = MakeRing({1, 2, 3});
  RING_t* five = MakeRing({1, 2, 3, 4, 5});
  const struct {
    const RING_t* ring;
    int32_t limit;
    int32_t expected;
  } cases[] = {{nullptr, 3, 0}, {empty, 3, 0}, {one, 3, 1}, {one, 1, 1}, {one, 0, 0}, {one, -2, 0},
               {three, 2, 2}, {three, 3, 3}, {three, 4, 3}, {five, 3, 3}, {five, 5, 5}, {five, 9, 5}};
  for (const auto& c : cases) {
    EXPECT_EQ(RingCountUpTo(c.ring, c.limit), c.expected) << RingCount(c.ring) << " up to " << c.limit;
  }
  for (RING_t* ring : {empty, one, three, five}) RingFree(&ring);
}

// Reserved nodes begin as zeroed spares. Ten appends must use up those same ten nodes in their
// order, and the eleventh must bring a node that was not among them.
TEST(Ring, ReservedRingAppendsTakeItsSparesUntilFull) {
  RING_t* ring = nullptr;
  ASSERT_EQ(RingCreateReserved(8, 10, &ring), 0);
  const std::vector<RINGNODE_t*> reserved = Nodes(ring->spare);
  ASSERT_EQ(reserved.size(), 10u);
  for (RINGNODE_t* node : reserved) EXPECT_EQ(*static_cast<int64_t*>(node->data), 0);
  for (int64_t i = 0; i < 10; ++i) ASSERT_EQ(RingAppend(ring, &i), 0);
  EXPECT_EQ(Nodes(ring->first), reserved);  // no node was made
  EXPECT_EQ(ring->spare, nullptr);
  const int64_t eleventh = 10;
  ASSERT_EQ(RingAppend(ring, &eleventh), 0);
  const std::set<RINGNODE_t*> old(reserved.begin(), reserved.end());
  EXPECT_EQ(old.count(RingGetNodeAt(ring, 10)), 0u);
  RingFree(&ring);
}

// Clearing moves the whole used list to the spares without reversing it, so the next appends meet
// the same addresses in the same order.
TEST(Ring, ClearedNodesAreReusedInTheirOldOrder) {
  RING_t* ring = MakeRing({1, 2, 3});
  const std::vector<RINGNODE_t*> used = Nodes(ring->first);
  RingClear(ring);
  EXPECT_EQ(RingCount(ring), 0);
  EXPECT_EQ(Nodes(ring->spare), used);
  // A spare keeps the bytes of its last element until it is reused.
  EXPECT_EQ(*static_cast<int64_t*>(used[1]->data), 2);
  for (int64_t value : {7, 8, 9}) EXPECT_GE(RingAppend(ring, &value), 0);
  EXPECT_EQ(Nodes(ring->first), used);
  EXPECT_EQ(Values(ring), (std::vector<int64_t>{7, 8, 9}));
  RingFree(&ring);
}

// A cleared append takes a spare, whose buffer keeps its old bytes, and
// hands its element back zeroed as the last; in a pool as on the heap.
TEST_F(PooledRingTest, ClearedAppendsZeroTheSpareTheyTakeAndLinkItLast) {
  RING_t* heap = MakeRing({1, 2, 3});
  RING_t* pooled = nullptr;
  ASSERT_EQ(RingCreateInPool(sizeof(int64_t), pool_, &pooled), 0);
  for (int64_t value : {1, 2, 3}) ASSERT_EQ(RingAppend(pooled, &value), 0);
  for (RING_t* ring : {heap, pooled}) {
    RingClear(ring);
    const int64_t kept = 7;
    ASSERT_EQ(RingAppend(ring, &kept), 0);
    // The append of 7 took the first of the three spares, so the head is now the second node. Its
    // stale 2 would show in the result if the buffer were not zeroed.
    RINGNODE_t* spare = ring->spare;  // holds 2 still
    void* element = nullptr;
    ASSERT_EQ(RingAppendCleared(ring, &element), 0);
    // The caller gets the node's own buffer, so what it writes there becomes the ring's element
    // without another call.
    EXPECT_EQ(element, spare->data);
    EXPECT_EQ(Values(ring), (std::vector<int64_t>{7, 0}));
    *static_cast<int64_t*>(element) = 9;
    EXPECT_EQ(Values(ring), (std::vector<int64_t>{7, 9}));
  }
  ScopedErrorRecorder recorder;
  void* element = nullptr;
  EXPECT_EQ(RingAppendCleared(nullptr, &element), -2);
  EXPECT_EQ(RingAppendCleared(heap, nullptr), -2);
  EXPECT_EQ(recorder.Codes(), (std::vector<int32_t>(2, -2)));
  EXPECT_EQ(RingCount(heap), 2);
  // The heap ring is freed by hand; the pooled one goes with the fixture's pool.
  RingFree(&heap);
}

// Trace vertices are cleared by their own path: every byte of a spare's
// old vertex goes, the padding too.
TEST(Ring, ClearedAppendsZeroAWholeTraceVertex) {
  RING_t* ring = nullptr;
  ASSERT_EQ(RingCreate(sizeof(TRACEVERTEX_t), &ring), 0);
  TRACEVERTEX_t old;
  // Filling with 0xff makes each byte, padding included, show up if it is missed. The check
  // therefore compares raw bytes and not fields.
  memset(&old, 0xff, sizeof(old));
  ASSERT_EQ(RingAppend(ring, &old), 0);
  RingClear(ring);
  void* element = nullptr;
  ASSERT_EQ(RingAppendCleared(ring, &element), 0);
  const std::vector<unsigned char> bytes(static_cast<unsigned char*>(element),
                                         static_cast<unsigned char*>(element) + sizeof(TRACEVERTEX_t));
  EXPECT_EQ(bytes, std::vector<unsigned char>(sizeof(TRACEVERTEX_t), 0));
  RingFree(&ring);
}

// A pooled ring is born with one spare, so the first append costs the pool nothing and the second
// adds exactly one node. After clearing there are two spares, and two more appends again cost
// nothing.
TEST_F(PooledRingTest, AppendsTakeTheSpareBeforeCarving) {
  RING_t* ring = nullptr;
  ASSERT_EQ(RingCreateInPool(sizeof(int64_t), pool_, &ring), 0);
  EXPECT_EQ(ring->pool, pool_);
  EXPECT_EQ(Nodes(ring->spare).size(), 1u);
  const uint64_t afterCreate = MemPoolGetUsedBytes(pool_);
  const int64_t value = 5;
  EXPECT_GE(RingAppend(ring, &value), 0);
  EXPECT_EQ(MemPoolGetUsedBytes(pool_), afterCreate);
  EXPECT_GE(RingAppend(ring, &value), 0);
  EXPECT_EQ(MemPoolGetUsedBytes(pool_), afterCreate + kPooledNodeBytes);
  RingClear(ring);
  EXPECT_GE(RingAppend(ring, &value), 0);
  EXPECT_GE(RingAppend(ring, &value), 0);
  EXPECT_EQ(MemPoolGetUsedBytes(pool_), afterCreate + kPooledNodeBytes);
  // Keeps the address, because freeing a pooled ring nulls the caller's pointer but returns no
  // memory to the pool, and the ring can still be read through the alias.
  RING_t* alias = ring;
  RingFree(&ring);  // only forgotten: the pool still holds it
  EXPECT_EQ(ring, nullptr);
  EXPECT_EQ(RingCount(alias), 2);
  EXPECT_EQ(MemPoolGetUsedBytes(pool_), afterCreate + kPooledNodeBytes);
}

TEST_F(PooledRingTest, FreeingForgetsTheRingButNotItsHeapAttachments) {
  RING_t* ring = nullptr;
  ASSERT_EQ(RingCreateInPool(sizeof(int64_t), pool_, &ring), 0);
  int64_t referenced = 5;
  // The attachment records and this block come from the heap even though the ring is pooled, so
  // destroying the pool would not release them. Freeing the ring has to.
  Attach(ring, TRACEATTACH_BLOCK, malloc(24));
  Attach(ring, TRACEATTACH_REFERENCE, &referenced);
  const uint64_t used = MemPoolGetUsedBytes(pool_);
  RingFree(&ring);  // the leak checker sees attachments left behind
  EXPECT_EQ(ring, nullptr);
  EXPECT_EQ(MemPoolGetUsedBytes(pool_), used);
  EXPECT_EQ(referenced, 5);
}

TEST_F(PooledRingTest, CopyAndSplitStayInThePool) {
  RING_t* ring = nullptr;
  ASSERT_EQ(RingCreateInPool(sizeof(int64_t), pool_, &ring), 0);
  for (int64_t value : {1, 2, 3, 4}) EXPECT_GE(RingAppend(ring, &value), 0);
  RING_t* copy = nullptr;
  ASSERT_EQ(RingCopy(ring, &copy), 0);
  EXPECT_EQ(copy->pool, pool_);
  EXPECT_EQ(Values(copy), Values(ring));
  RING_t* tail = nullptr;
  // The given node becomes the first of the tail: splitting at index 1 leaves 1 behind and moves
  // 2, 3 and 4.
  RINGNODE_t* at = RingGetNodeAt(ring, 1);
  ASSERT_EQ(RingSplitAt(&at, ring, &tail), 0);
  EXPECT_EQ(tail->pool, pool_);
  EXPECT_EQ(Values(ring), (std::vector<int64_t>{1}));
  EXPECT_EQ(Values(tail), (std::vector<int64_t>{2, 3, 4}));
}

TEST(Ring, AttachmentsAreFreedOnceAndReferencesLeftAlone) {
  RING_t* ring = MakeRing({1});
  // A heap block lets the sanitizer catch the ring freeing it, either at the later write or at the
  // second free.
  auto* referenced = static_cast<int64_t*>(malloc(sizeof(int64_t)));
  Attach(ring, TRACEATTACH_LINK, calloc(1, sizeof(TRACELINK_t)));
  Attach(ring, TRACEATTACH_REFERENCE, referenced);
  Attach(ring, TRACEATTACH_BLOCK, malloc(16));
  RingFree(&ring);   // the sanitizer reports a leak or a double free
  *referenced = 42;  // still ours
  EXPECT_EQ(*referenced, 42);
  free(referenced);
}

// A copy takes the elements and their size into buffers of its own, but starts with attribute 0
// and no attachments. Sharing the attached block would have both rings free it.
TEST(Ring, CopyDropsAttributeAndAttachments) {
  RING_t* ring = MakeRing({4, 5, 6});
  ring->attribute = 7;
  Attach(ring, TRACEATTACH_BLOCK, malloc(8));
  RING_t* copy = nullptr;
  ASSERT_EQ(RingCopy(ring, &copy), 0);
  EXPECT_EQ(copy->attribute, 0);
  EXPECT_EQ(copy->attachments, nullptr);
  EXPECT_EQ(copy->elementSize, ring->elementSize);
  EXPECT_EQ(Values(copy), Values(ring));
  EXPECT_NE(RingGetAt(copy, 0), RingGetAt(ring, 0));
  RingFree(&copy);
  RingFree(&ring);

  ScopedErrorRecorder recorder;
  EXPECT_EQ(RingCopy(nullptr, &copy), -2);
  EXPECT_EQ(recorder.Codes(), (std::vector<int32_t>{-2}));
}

TEST(Ring, SplitAtMovesTheTail) {
  RING_t* ring = MakeRing({1, 2, 3, 4});
  RING_t* tail = reinterpret_cast<RING_t*>(&ring);  // must be cleared
  // Splitting at the first node would leave nothing behind. It succeeds without moving anything
  // and reports that through a null tail.
  RINGNODE_t* first = ring->first;
  EXPECT_EQ(RingSplitAt(&first, ring, &tail), 0);
  EXPECT_EQ(tail, nullptr);
  EXPECT_EQ(RingCount(ring), 4);

  RINGNODE_t* third = RingGetNodeAt(ring, 2);
  ASSERT_EQ(RingSplitAt(&third, ring, &tail), 0);
  EXPECT_EQ(Values(ring), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(Values(tail), (std::vector<int64_t>{3, 4}));
  RingFree(&tail);

  RING_t* other = MakeRing({9});
  // A node that belongs to another ring, or no node at all, is refused before the ring is changed.
  RINGNODE_t* foreign = other->first;
  ScopedErrorRecorder recorder;
  EXPECT_EQ(RingSplitAt(&foreign, ring, &tail), -2);
  EXPECT_EQ(RingSplitAt(nullptr, ring, &tail), -2);
  EXPECT_EQ(tail, nullptr);
  EXPECT_EQ(Values(ring), (std::vector<int64_t>{1, 2}));
  RingFree(&other);
  RingFree(&ring);
}

TEST(Ring, AppendRingMovesUsedAndSpareNodes) {
  RING_t* destination = MakeRing({1, 2});
  RING_t* source = MakeRing({3, 4, 5});
  // Puts the node holding 5 among the source's spares, so the append has to carry over both lists:
  // 3 and 4 join the values and one node joins the spares.
  RingReleaseNode(RingGetNodeAt(source, 2), source);  // one spare
  ASSERT_EQ(RingAppendRing(&source, &destination), 0);
  EXPECT_EQ(source, nullptr);
  EXPECT_EQ(Values(destination), (std::vector<int64_t>{1, 2, 3, 4}));
  EXPECT_EQ(Nodes(destination->spare).size(), 1u);
  RingFree(&destination);
}

// With no destination the ring object itself changes hands, so its attachments remain. Nothing is
// copied and the address stays the same.
TEST(Ring, AppendRingIntoNothingHandsOverTheWholeRing) {
  RING_t* source = MakeRing({1});
  source->attribute = 3;
  Attach(source, TRACEATTACH_BLOCK, malloc(8));
  RING_t* const original = source;
  RING_t* destination = nullptr;
  ASSERT_EQ(RingAppendRing(&source, &destination), 0);
  EXPECT_EQ(source, nullptr);
  EXPECT_EQ(destination, original);
  EXPECT_NE(destination->attachments, nullptr);
  RingFree(&destination);
}

// The source's first attachment decides for the whole list. Reference then block moves both; link
// then reference moves neither, and they go with the source, so the destination's count stays at
// 2.
TEST(Ring, AppendRingMovesAttachmentsOnlyWhenTheFirstIsAReference) {
  int64_t referenced = 0;
  RING_t* destination = MakeRing({1});
  RING_t* source = MakeRing({2});
  Attach(source, TRACEATTACH_REFERENCE, &referenced);
  Attach(source, TRACEATTACH_BLOCK, malloc(8));
  ASSERT_EQ(RingAppendRing(&source, &destination), 0);
  EXPECT_EQ(BsListCount(destination->attachments), 2);

  RING_t* owning = MakeRing({3});
  Attach(owning, TRACEATTACH_LINK, calloc(1, sizeof(TRACELINK_t)));
  Attach(owning, TRACEATTACH_REFERENCE, &referenced);
  ASSERT_EQ(RingAppendRing(&owning, &destination), 0);
  EXPECT_EQ(BsListCount(destination->attachments), 2);  // freed with the source
  EXPECT_EQ(Values(destination), (std::vector<int64_t>{1, 2, 3}));
  RingFree(&destination);
}

TEST(Ring, NodeMovesRefuseRingsThatDoNotFit) {
  MEMPOOL_t* pool = MemPoolCreate("p", sizeof(MEMPOOL_t), 1024);
  RING_t* pooled = nullptr;
  EXPECT_GE(RingCreateInPool(sizeof(int64_t), pool, &pooled), 0);
  RING_t* wide = nullptr;
  EXPECT_GE(RingCreate(16, &wide), 0);
  const char sixteen[16] = {};
  EXPECT_GE(RingAppend(wide, sixteen), 0);
  RING_t* ring = MakeRing({1, 2});
  RING_t* const ringBefore = ring;

  // The first six calls mix pooled with heap nodes, 16-byte with 8-byte elements, or a ring with
  // itself. Nodes from a pool cannot be released one by one, and a ring has a single element size,
  // so such nodes must not be joined.
  ScopedErrorRecorder recorder;
  EXPECT_EQ(RingAppendRing(&pooled, &ring), -2);
  EXPECT_EQ(RingAppendRing(&wide, &ring), -2);
  EXPECT_EQ(RingAppendRing(&ring, &ring), -2);
  EXPECT_EQ(RingInsertRingAfter(&pooled, ring->first, ring), -2);
  EXPECT_EQ(RingInsertRingAfter(&wide, ring->first, ring), -2);
  EXPECT_EQ(RingMoveNodes(wide, ring), -2);
  EXPECT_EQ(recorder.Codes(), (std::vector<int32_t>(6, -2)));
  recorder.Clear();
  // These two are quiet failures.
  EXPECT_EQ(RingMoveNodes(pooled, ring), -2);
  RING_t* nothing = nullptr;
  EXPECT_EQ(RingAppendRing(&nothing, &ring), -2);
  EXPECT_TRUE(recorder.Codes().empty());

  // A refusal must neither consume the source nor change the destination, since the caller still
  // owns both.
  EXPECT_EQ(ring, ringBefore);
  EXPECT_EQ(Values(ring), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(RingCount(wide), 1);
  EXPECT_NE(pooled, nullptr);
  RingFree(&wide);
  RingFree(&ring);
  // The pooled ring was refused everywhere and still lies in the pool, so it ends here.
  MemPoolDestroy(&pool);
}

// The source's nodes go in directly behind the given node, and the source is freed together with
// its attachments, unlike an append, which can pass attachments on. Index 4 in the second half is
// the last node, so there the insert acts as an append.
TEST(Ring, InsertRingAfterSplicesBehindANodeOfTheDestination) {
  RING_t* destination = MakeRing({1, 2, 3});
  RING_t* source = MakeRing({7, 8});
  Attach(source, TRACEATTACH_BLOCK, malloc(8));
  ASSERT_EQ(RingInsertRingAfter(&source, RingGetNodeAt(destination, 0), destination), 0);
  EXPECT_EQ(source, nullptr);
  EXPECT_EQ(Values(destination), (std::vector<int64_t>{1, 7, 8, 2, 3}));
  EXPECT_EQ(destination->attachments, nullptr);

  source = MakeRing({9});
  ASSERT_EQ(RingInsertRingAfter(&source, RingGetNodeAt(destination, 4), destination), 0);
  EXPECT_EQ(Values(destination), (std::vector<int64_t>{1, 7, 8, 2, 3, 9}));
  RingFree(&destination);
}

TEST(Ring, InsertRingAfterAForeignNodeKeepsTheSourceWhole) {
  RING_t* destination = MakeRing({1, 2});
  RING_t* source = MakeRing({7, 8});
  RING_t* elsewhere = MakeRing({5});
  ScopedErrorRecorder recorder;
  EXPECT_EQ(RingInsertRingAfter(&source, elsewhere->first, destination), -2);
  EXPECT_EQ(RingInsertRingAfter(&source, nullptr, destination), -2);
  EXPECT_EQ(RingInsertRingAfter(&source, destination->first, nullptr), -2);
  RING_t* empty = MakeRing({});
  // Even an empty destination needs a node to insert behind, so null is refused here too.
  EXPECT_EQ(RingInsertRingAfter(&source, nullptr, empty), -2);
  EXPECT_EQ(recorder.Codes(), (std::vector<int32_t>(4, -2)));
  EXPECT_EQ(Values(source), (std::vector<int64_t>{7, 8}));
  EXPECT_EQ(Values(destination), (std::vector<int64_t>{1, 2}));
  for (RING_t** ring : {&destination, &source, &elsewhere, &empty}) RingFree(ring);
}

// Unlike an append of the whole ring, this empties the source's used and spare lists but leaves
// the ring itself alive with its attachments, so the source still has to be freed.
TEST(Ring, MoveNodesLeavesTheSourceEmptyWithItsAttachments) {
  RING_t* destination = MakeRing({1});
  RING_t* source = MakeRing({2, 3});
  RingReleaseNode(RingGetNodeAt(source, 0), source);
  Attach(source, TRACEATTACH_BLOCK, malloc(8));
  ASSERT_EQ(RingMoveNodes(source, destination), 0);
  EXPECT_EQ(Values(destination), (std::vector<int64_t>{1, 3}));
  EXPECT_EQ(Nodes(destination->spare).size(), 1u);
  EXPECT_EQ(RingIsEmpty(source), 1);
  EXPECT_EQ(source->spare, nullptr);
  EXPECT_NE(source->attachments, nullptr);
  RingFree(&source);
  RingFree(&destination);
}

// Follows single nodes through the three places they can be: in use, spare, or held by the caller.
// A detached, unlinked or popped node is no longer the ring's to free, so each one taken here is
// put back before the rings are released.
TEST(Ring, NodesMoveBetweenUsedSpareAndTheCaller) {
  RING_t* ring = MakeRing({1, 2, 3, 4});
  RING_t* other = MakeRing({9});
  ScopedErrorRecorder recorder;

  // Releasing a node that is not in the used list changes nothing.
  EXPECT_EQ(RingReleaseNode(other->first, ring), 0);
  EXPECT_EQ(RingReleaseNode(RingGetNodeAt(ring, 3), ring), 0);
  EXPECT_EQ(Values(ring), (std::vector<int64_t>{1, 2, 3}));
  // Recycling 1 after releasing 4 leaves 2 and 3 in use and two spares. Recycling null is accepted
  // as nothing to do.
  EXPECT_EQ(RingRecycleNode(RingGetNodeAt(ring, 0), ring), 0);
  EXPECT_EQ(RingRecycleNode(nullptr, ring), 0);
  EXPECT_EQ(Values(ring), (std::vector<int64_t>{2, 3}));
  EXPECT_EQ(Nodes(ring->spare).size(), 2u);

  RINGNODE_t* held = RingGetNodeAt(ring, 1);
  EXPECT_EQ(RingDetachNode(held, ring), 0);
  // A detached node is a circle of one. Its links point to itself and not to its former
  // neighbours, so it can be inserted again at once.
  EXPECT_EQ(held->next, held);
  EXPECT_EQ(RingIndexOfNode(held, ring), -1);
  EXPECT_EQ(RingInsertNodeAfter(held, ring->first), 0);
  EXPECT_EQ(Values(ring), (std::vector<int64_t>{2, 3}));

  EXPECT_EQ(RingUnlinkNode(other->first, ring), 0);  // not ours: stays where it is
  EXPECT_EQ(RingCount(other), 1);
  EXPECT_EQ(RingUnlinkNode(held, ring), 0);
  EXPECT_EQ(RingAppendNode(held, ring), 0);
  EXPECT_EQ(Values(ring), (std::vector<int64_t>{2, 3}));

  RINGNODE_t* popped = nullptr;
  // Taking 2 from the front and appending it turns 2, 3 into 3, 2 while reusing the same node.
  EXPECT_EQ(RingPopFirstNode(&popped, ring), 0);
  EXPECT_EQ(*static_cast<int64_t*>(popped->data), 2);
  EXPECT_EQ(RingAppendNode(popped, ring), 0);
  EXPECT_EQ(Values(ring), (std::vector<int64_t>{3, 2}));
  EXPECT_TRUE(recorder.Codes().empty());

  EXPECT_EQ(RingPopFirstNode(nullptr, ring), -2);
  RING_t* empty = MakeRing({});
  EXPECT_EQ(RingPopFirstNode(&popped, empty), -2);
  EXPECT_TRUE(recorder.Codes().empty());  // quiet, as callers poll with it
  EXPECT_EQ(RingReleaseNode(held, nullptr), -2);
  EXPECT_EQ(RingDetachNode(nullptr, ring), -2);
  EXPECT_EQ(RingUnlinkNode(held, nullptr), -2);
  EXPECT_EQ(RingAppendNode(nullptr, ring), -2);
  EXPECT_EQ(RingInsertNodeAfter(nullptr, held), -2);
  // The five calls with a null node or ring are recorded, while the two failed pops above are not.
  EXPECT_EQ(recorder.Codes(), (std::vector<int32_t>(5, -2)));
  for (RING_t** r : {&ring, &other, &empty}) RingFree(r);
}

// A run is given by its first and last node and leaves the used list in one piece. From 1 to 5,
// the run at indices 1 to 3 leaves 1 and 5 and puts 2, 3, 4 behind the spare already there, which
// holds 0.
TEST(Ring, RecycledRunsLeaveTheRestInOrderAndJoinTheSparesInTheirs) {
  struct Case {
    int32_t from, to;  // the run's first and last index
    std::vector<int64_t> used, spare;
  };
  const std::vector<Case> cases = {
      {1, 1, {1, 3, 4, 5}, {0, 2}},     // one node
      {1, 3, {1, 5}, {0, 2, 3, 4}},     // inside
      {0, 1, {3, 4, 5}, {0, 1, 2}},     // from the first node
      {2, 4, {1, 2}, {0, 3, 4, 5}},     // up to the last node
      {0, 4, {}, {0, 1, 2, 3, 4, 5}},   // the whole ring
  };
  for (const Case& c : cases) {
    RING_t* ring = MakeRing({1, 2, 3, 4, 5});
    const int64_t old = 0;
    ASSERT_EQ(RingAppend(ring, &old), 0);  // a spare node ahead of the run's
    // The last node is the one before the first because the list is circular. Recycling it leaves
    // one spare with value 0, so the cases can see that runs join behind existing spares.
    RingRecycleNode(BsListPrev(ring->first), ring);
    EXPECT_EQ(RingRecycleRun(RingGetNodeAt(ring, c.from), RingGetNodeAt(ring, c.to), ring), 0);
    EXPECT_EQ(Values(ring), c.used) << c.from << ".." << c.to;
    std::vector<int64_t> spare;
    for (RINGNODE_t* node : Nodes(ring->spare)) spare.push_back(*static_cast<int64_t*>(node->data));
    EXPECT_EQ(spare, c.spare) << c.from << ".." << c.to;
    // Counts by following the links, so a wrong join around the removed run shows up even where
    // the values agree.
    EXPECT_EQ(Nodes(ring->first).size(), c.used.size());
    RingFree(&ring);
  }
}

// The searches compare against the pointer at the start of each element, which is why the entry
// puts its pointer first and the tag is ignored.
TEST(Ring, PointerSearches) {
  int a = 0, b = 0, c = 0;
  struct Entry {
    void* pointer;
    int32_t tag;
  };
  RING_t* ring = nullptr;
  EXPECT_GE(RingCreate(sizeof(Entry), &ring), 0);
  for (void* pointer : {static_cast<void*>(&a), static_cast<void*>(&b)}) {
    const Entry entry{pointer, 1};
    EXPECT_GE(RingAppend(ring, &entry), 0);
  }
  int32_t found = -5;
  // The return value is a status and the answer goes into the flag, so a pointer that is not found
  // still returns 0.
  EXPECT_EQ(RingContainsPtr(&b, ring, &found), 0);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(RingContainsPtr(&c, ring, &found), 0);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(RingFindPtr(&b, ring), RingGetNodeAt(ring, 1));
  EXPECT_EQ(RingFindPtr(&c, ring), nullptr);
  EXPECT_EQ(RingFindPtr(nullptr, ring), nullptr);
  EXPECT_EQ(RingIndexOfPtr(&b, ring), 1);
  EXPECT_EQ(RingIndexOfPtr(&c, ring), -1);
  EXPECT_EQ(RingIndexOfPtr(&a, nullptr), -1);

  ScopedErrorRecorder recorder;
  // The preset 3 shows that the flag is cleared when the call fails. A null pointer has its own
  // code, -9, apart from the -2 for a bad ring.
  found = 3;
  EXPECT_EQ(RingContainsPtr(nullptr, ring, &found), -9);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(RingContainsPtr(&a, nullptr, &found), -2);
  // Elements of 4 bytes are too narrow to hold a pointer, so the search refuses the ring and does
  // not read past them.
  RING_t* narrow = nullptr;
  EXPECT_GE(RingCreate(4, &narrow), 0);
  const int32_t small = 1;
  EXPECT_GE(RingAppend(narrow, &small), 0);
  EXPECT_EQ(RingContainsPtr(&a, narrow, &found), -2);
  EXPECT_EQ(recorder.Codes(), (std::vector<int32_t>{-9, -2, -2}));
  RingFree(&narrow);
  RingFree(&ring);
}

TEST(Ring, SparesFromAnotherRingSeedANewOne) {
  RING_t* donor = nullptr;
  ASSERT_EQ(RingCreateReserved(8, 3, &donor), 0);
  RINGNODE_t* spares = donor->spare;
  // Without this both rings would hold the same nodes and free them twice.
  donor->spare = nullptr;  // the donor must not keep what it gives away
  const std::vector<RINGNODE_t*> given = Nodes(spares);
  RING_t* ring = nullptr;
  ASSERT_EQ(RingCreateWithFreeList(8, &spares, &ring), 0);
  EXPECT_EQ(spares, given.front());  // the caller's pointer is left as it was
  for (int64_t value : {1, 2, 3}) EXPECT_GE(RingAppend(ring, &value), 0);
  EXPECT_EQ(Nodes(ring->first), given);
  RingFree(&ring);
  RingFree(&donor);
}

// Rings made from a reserved ring's spares take them in order, as many as
// asked or left, and outlive it; bad sources are refused.
TEST(Ring, RingsFromAnotherRingsSparesShareItsBlocks) {
  RING_t* stock = nullptr;
  ASSERT_EQ(RingCreateReserved(8, 5, &stock), 0);
  const std::vector<RINGNODE_t*> spares = Nodes(stock->spare);
  std::vector<RING_t*> rings(3, nullptr);
  for (RING_t*& ring : rings) ASSERT_EQ(RingCreateFromSpares(stock, 2, &ring), 0);
  EXPECT_EQ(stock->spare, nullptr);
  EXPECT_EQ(Nodes(rings[0]->spare), (std::vector<RINGNODE_t*>{spares[0], spares[1]}));
  EXPECT_EQ(Nodes(rings[2]->spare), (std::vector<RINGNODE_t*>{spares[4]}));
  // The stock goes first on purpose: the three rings still use nodes from its blocks, so those
  // blocks must live until their last node is released.
  RingFree(&stock);
  // The ring got two spares, so the third append has to make a node of its own.
  for (int64_t value : {1, 2, 3}) ASSERT_EQ(RingAppend(rings[0], &value), 0);
  EXPECT_EQ(Values(rings[0]), (std::vector<int64_t>{1, 2, 3}));
  {
    ScopedErrorRecorder errors;
    RING_t* none = nullptr;
    EXPECT_EQ(RingCreateFromSpares(nullptr, 1, &none), -2);
    EXPECT_EQ(RingCreateFromSpares(rings[1], -1, &none), -2);
    EXPECT_EQ(RingCreateFromSpares(rings[1], 1, nullptr), -2);
  }
  for (RING_t*& ring : rings) RingFree(&ring);
}

// However many are asked for, a ring made from spares takes the first ones
// in order and the source keeps the others in order (Nodes checks the links).
TEST(Ring, RingsFromSparesTakeTheFirstAndLeaveTheRest) {
  struct Row {
    int32_t spares, asked;
  };
  for (const Row row : {Row{0, 3}, Row{1, 0}, Row{1, 1}, Row{1, 4}, Row{6, 1}, Row{6, 5}, Row{6, 6}, Row{6, 9}}) {
    SCOPED_TRACE(testing::Message() << row.spares << " spares, " << row.asked << " asked");
    RING_t* stock = nullptr;
    ASSERT_EQ(RingCreateReserved(8, row.spares, &stock), 0);
    const std::vector<RINGNODE_t*> spares = Nodes(stock->spare);
    RING_t* ring = nullptr;
    ASSERT_EQ(RingCreateFromSpares(stock, row.asked, &ring), 0);
    // The cut falls at the smaller of the two numbers: 6 spares with 5 asked gives five to the new
    // ring and one to the stock, while 1 spare with 4 asked empties the stock.
    const auto split = spares.begin() + std::min(row.spares, row.asked);
    EXPECT_EQ(Nodes(ring->spare), std::vector<RINGNODE_t*>(spares.begin(), split));
    EXPECT_EQ(Nodes(stock->spare), std::vector<RINGNODE_t*>(split, spares.end()));
    RingFree(&stock);
    RingFree(&ring);
  }
}

// Spares added in blocks are taken by appends in order and go with the
// ring, used or not; bad rings are refused.
TEST(Ring, AddedSparesComeInBlocks) {
  RING_t* ring = MakeRing({1});
  ASSERT_EQ(RingAddSpares(ring, 3000), 0);
  EXPECT_EQ(Nodes(ring->spare).size(), 3000u);
  for (int64_t value = 2; value <= 5; ++value) ASSERT_EQ(RingAppend(ring, &value), 0);
  EXPECT_EQ(Values(ring), (std::vector<int64_t>{1, 2, 3, 4, 5}));
  // Indices 1 to 4 hold the first four nodes added. Sharing one block shows that they were
  // allocated together and not one by one.
  EXPECT_NE(RingGetNodeAt(ring, 1)->block, nullptr);
  EXPECT_EQ(RingGetNodeAt(ring, 1)->block, RingGetNodeAt(ring, 4)->block);
  {
    ScopedErrorRecorder errors;
    EXPECT_EQ(RingAddSpares(nullptr, 1), -2);
    EXPECT_EQ(RingAddSpares(ring, -1), -2);
  }
  // Here 2996 added spares have not been used, and they must be released as well.
  RingFree(&ring);
}

// Releases the ring and its nodes but hands the element buffers and attachments to the caller.
// Both have to be collected beforehand, from the used and the spare list alike, because the ring
// cannot be reached afterwards.
TEST(Ring, FreeNodesOnlyLeavesTheBuffersToTheCaller) {
  RING_t* ring = MakeRing({1, 2});
  RingRecycleNode(RingGetNodeAt(ring, 1), ring);
  std::vector<void*> buffers;
  for (RINGNODE_t* node : Nodes(ring->first)) buffers.push_back(node->data);
  for (RINGNODE_t* node : Nodes(ring->spare)) buffers.push_back(node->data);
  int64_t referenced = 0;
  Attach(ring, TRACEATTACH_REFERENCE, &referenced);
  TRACEATTACH_t* attachments = ring->attachments;
  RingFreeNodesOnly(&ring);
  EXPECT_EQ(ring, nullptr);
  EXPECT_EQ(*static_cast<int64_t*>(buffers[0]), 1);
  for (void* buffer : buffers) free(buffer);
  BsListFreeAll(&attachments);
}

// A block must stay until the last of its nodes is released, in whichever ring that node ends up.
// The 300 values are split at 100, the tail is joined to a plain ring, and the ring that made the
// blocks is freed while its nodes are still being read.
TEST(Ring, BlockNodesOutliveTheRingThatMadeThem) {
  RING_t* grown = nullptr;
  ASSERT_EQ(RingCreateInBlocks(sizeof(int64_t), &grown), 0);
  for (int64_t value = 0; value < 300; ++value) ASSERT_EQ(RingAppend(grown, &value), 0);
  RINGNODE_t* at = RingGetNodeAt(grown, 100);
  ASSERT_NE(at->block, nullptr);
  RING_t* tail = nullptr;
  ASSERT_EQ(RingSplitAt(&at, grown, &tail), 0);
  EXPECT_GT(tail->blockNodes, 0);  // the tail grows in blocks too
  RING_t* copy = nullptr;
  ASSERT_EQ(RingCopy(tail, &copy), 0);
  EXPECT_GT(copy->blockNodes, 0);
  // Nodes of one block end up in three rings and a caller's hand.
  RING_t* plain = MakeRing({-1});
  ASSERT_EQ(RingAppendRing(&tail, &plain), 0);
  RingFree(&grown);
  // The popped node is the plain ring's own -1, not one from a block, so freeing it leaves exactly
  // 100 to 299 for the comparison.
  RINGNODE_t* held = nullptr;
  ASSERT_EQ(RingPopFirstNode(&held, plain), 0);
  RingNodeFree(&held);
  EXPECT_EQ(held, nullptr);
  std::vector<int64_t> expected;
  for (int64_t value = 100; value < 300; ++value) expected.push_back(value);
  EXPECT_EQ(Values(plain), expected);
  EXPECT_EQ(Values(copy), expected);
  RingClear(copy);
  for (int64_t value : {7, 8}) ASSERT_EQ(RingAppend(copy, &value), 0);
  EXPECT_EQ(Values(copy), (std::vector<int64_t>{7, 8}));
  RingFree(&copy);
  RingFree(&plain);
}

TEST(Ring, LargeReservationsComeInZeroedBlocks) {
  RING_t* ring = nullptr;
  ASSERT_EQ(RingCreateReserved(sizeof(int64_t), 5000, &ring), 0);
  const std::vector<RINGNODE_t*> reserved = Nodes(ring->spare);
  ASSERT_EQ(reserved.size(), 5000u);
  std::set<RINGBLOCK_t*> blocks;
  for (RINGNODE_t* node : reserved) {
    EXPECT_EQ(*static_cast<int64_t*>(node->data), 0);
    blocks.insert(node->block);
  }
  EXPECT_GT(blocks.size(), 1u);  // no single allocation of the whole count
  // Fewer than 100 blocks for 5000 nodes means more than 50 nodes per block on average, which
  // rules out allocating node by node.
  EXPECT_LT(blocks.size(), 100u);
  for (int64_t i = 0; i < 5000; ++i) ASSERT_EQ(RingAppend(ring, &i), 0);
  EXPECT_EQ(Nodes(ring->first), reserved);
  EXPECT_EQ(*static_cast<int64_t*>(RingGetAt(ring, 4999)), 4999);
  RingFree(&ring);
  RingNodeFree(nullptr);
}

// The nodes are in use from the start but their contents are not set, so the test writes each
// element before it reads any. A count of 0 gives an empty ring that can still grow.
TEST(Ring, UnsetRingHoldsItsCountInUseAndGrowsOn) {
  for (int32_t count : {0, 1, 5000}) {
    RING_t* ring = nullptr;
    ASSERT_EQ(RingCreateUnset(sizeof(int64_t), count, &ring), 0);
    EXPECT_EQ(RingCount(ring), count);
    EXPECT_EQ(ring->spare, nullptr);
    const std::vector<RINGNODE_t*> nodes = Nodes(ring->first);
    std::set<RINGBLOCK_t*> blocks;
    for (int64_t i = 0; i < count; ++i) {
      ASSERT_NE(nodes[i]->block, nullptr);
      blocks.insert(nodes[i]->block);
      std::memcpy(nodes[i]->data, &i, sizeof i);
    }
    // For 5000 elements this allows 51 blocks, and for one element a single block.
    EXPECT_LE(blocks.size(), static_cast<size_t>(1 + count / 100));  // in blocks, not node by node
    const int64_t more = -1;
    ASSERT_EQ(RingAppend(ring, &more), 0);
    const std::vector<int64_t> values = Values(ring);
    ASSERT_EQ(values.size(), static_cast<size_t>(count) + 1);
    for (int64_t i = 0; i < count; ++i) EXPECT_EQ(values[i], i);
    EXPECT_EQ(values.back(), -1);
    RingFree(&ring);
  }
}

TEST(Ring, FromArrayHoldsTheElementsInOrder) {
  for (const int32_t count : {0, 1, 3, 5000}) {
    std::vector<int64_t> values;
    // Gives -3, 4, 11 and so on, so neither zeroed nodes nor bare indices could pass for the right
    // values.
    for (int32_t i = 0; i < count; ++i) values.push_back(7 * i - 3);
    RING_t* ring = nullptr;
    ASSERT_EQ(RingCreateFromArray(sizeof(int64_t), values.data(), count, &ring), 0) << count;
    EXPECT_EQ(Values(ring), values) << count;
    EXPECT_EQ(ring->spare, nullptr) << count;
    std::set<RINGBLOCK_t*> blocks;
    for (RINGNODE_t* node : Nodes(ring->first)) blocks.insert(node->block);
    // No node was allocated alone, not even for a single element.
    EXPECT_EQ(blocks.count(nullptr), 0u) << count;
    if (count == 5000) {
      EXPECT_GT(blocks.size(), 1u);  // no single allocation of the whole count
    }
    // The ring grows and shrinks as any other.
    const int64_t more = 99;
    ASSERT_EQ(RingAppend(ring, &more), 0);
    EXPECT_EQ(RingCount(ring), count + 1);
    RingFree(&ring);
  }
}

// Freeing a ring gives its nodes back to their blocks a run at a time: runs
// of one block broken by other blocks' nodes and lone nodes, and blocks
// whose other nodes live on in another ring, must each go exactly once
// (the sanitizer build sees a double or missing free).
TEST(Ring, FreeingMixedNodesReleasesEachBlockOnce) {
  RING_t* first = nullptr;
  RING_t* second = nullptr;
  ASSERT_EQ(RingCreateUnset(sizeof(int64_t), 12, &first), 0);
  ASSERT_EQ(RingCreateUnset(sizeof(int64_t), 12, &second), 0);
  RING_t* lone = MakeRing({100, 101, 102});
  RING_t* mixed = nullptr;
  ASSERT_EQ(RingCreate(sizeof(int64_t), &mixed), 0);
  // Taken in the order: 3 of first, 1 lone, 2 of second, 2 of first, 1 lone,
  // 4 of second; the rest of both blocks stays behind.
  const std::vector<RING_t*> order = {first, first, first,  lone,   second, second, first,
                                      first, lone,  second, second, second, second};
  std::vector<int64_t> expected;
  for (RING_t* from : order) {
    RINGNODE_t* node = nullptr;
    ASSERT_EQ(RingPopFirstNode(&node, from), 0);
    // The address of the ring the node came from serves as its value, so the order check can tell
    // the two block rings apart. The lone nodes keep their own 100 and 101. The untouched nodes of
    // the block rings have no set value and are therefore just counted later.
    if (from != lone) std::memcpy(node->data, &from, sizeof(int64_t));
    int64_t value = 0;
    std::memcpy(&value, node->data, sizeof value);
    expected.push_back(value);
    ASSERT_EQ(RingAppendNode(node, mixed), 0);
  }
  EXPECT_EQ(Values(mixed), expected);
  // Index 4 is the first node from the second ring. Moving it to the spares leaves nodes of one
  // block on both lists, and both are released by the same call.
  RingRecycleNode(RingGetNodeAt(mixed, 4), mixed);  // one of second's on the spare list
  RingFree(&mixed);
  // Five of 12 nodes were taken from the first ring, six of 12 from the second and two of three
  // lone ones, which leaves 7, 6 and 1. Freeing the mixed ring must not disturb them.
  EXPECT_EQ(RingCount(first), 7);
  EXPECT_EQ(RingCount(second), 6);
  EXPECT_EQ(RingCount(lone), 1);
  RingFree(&first);
  RingFree(&second);
  RingFree(&lone);
}

TEST(Ring, FromArrayRejectsBadInputAndKeepsNothingWithoutMemory) {
  const int64_t values[] = {1, 2, 3};
  RING_t* ring = nullptr;
  EXPECT_EQ(RingCreateFromArray(0, values, 3, &ring), -2);
  EXPECT_EQ(RingCreateFromArray(8, values, -1, &ring), -2);
  EXPECT_EQ(RingCreateFromArray(8, nullptr, 3, &ring), -2);
  EXPECT_EQ(RingCreateFromArray(8, values, 3, nullptr), -2);
  EXPECT_EQ(ring, nullptr);
  // The record, then a block at a time (5000 elements take several).
  std::vector<int64_t> many(5000, 4);
  AllocHookGuard guard;
  // Failing the first allocation stops at the record, and the others stop after some blocks exist:
  // with the sixth, the record and four blocks have already been made. Each time the call returns
  // -7 and hands out no ring.
  for (const int64_t failing : {1, 2, 3, 6}) {
    AllocFailAt(failing);
    EXPECT_EQ(RingCreateFromArray(sizeof(int64_t), many.data(), 5000, &ring), -7) << failing;
    EXPECT_EQ(ring, nullptr) << failing;
  }
}

TEST(Ring, FreeingNodesOfInterleavedBlocksLeavesTheOtherRingsWhole) {
  std::vector<int64_t> first(600), second(600);
  for (int64_t i = 0; i < 600; ++i) {
    first[static_cast<size_t>(i)] = i;
    second[static_cast<size_t>(i)] = 1000 + i;
  }
  RING_t* a = nullptr;
  RING_t* b = nullptr;
  ASSERT_EQ(RingCreateFromArray(sizeof(int64_t), first.data(), 600, &a), 0);
  ASSERT_EQ(RingCreateFromArray(sizeof(int64_t), second.data(), 600, &b), 0);
  // Runs of nodes from the blocks of both rings, and a node made alone.
  RING_t* mixed = MakeRing({-1});
  // Run lengths cycle through 0 to 6, from the one ring on even runs and the other on odd runs, so
  // the mixed ring holds stretches of both rings' blocks in varying lengths, some of them empty.
  for (int32_t run = 0; run < 40; ++run) {
    for (int32_t k = 0; k < run % 7; ++k) {
      RINGNODE_t* node = nullptr;
      ASSERT_EQ(RingPopFirstNode(&node, run % 2 == 0 ? a : b), 0);
      ASSERT_EQ(RingAppendNode(node, mixed), 0);
    }
  }
  // Takes off the ring's own -1 and the nodes that came from the other ring: 116 - 1 - 57 = 58. It
  // has to be worked out before the mixed ring is freed.
  const int32_t movedFromA = RingCount(mixed) - 1 - (600 - RingCount(b));
  RingFree(&mixed);
  // Nodes were popped from the front, so what remains is an unbroken tail of the input, here
  // starting at the value 58. Reading it back in full shows that the blocks still in use were not
  // released.
  std::vector<int64_t> restA(first.begin() + movedFromA, first.end());
  std::vector<int64_t> restB(second.begin() + (600 - RingCount(b)), second.end());
  EXPECT_EQ(Values(a), restA);
  EXPECT_EQ(Values(b), restB);
  RingFree(&a);
  RingFree(&b);
}
