/*
 * Exercises traces, which are rings of vertex records, the circular lists whose nodes hold such
 * traces, and the groups that collect those lists. Much of it is about ownership: a list frees its
 * traces, a trace frees its attachments by kind, and a failed call leaves its input with the
 * caller. AllocFailAt(n) makes the n-th allocation from then on fail and AllocFailAt(0) switches
 * that off. The failure loops raise n until the call succeeds, so they stop at its allocations one
 * after another. Several tests check only by ending without a leak or a double release.
 */
#include "trace.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "alloc.h"
#include "error_recorder.h"
#include "mempool.h"
#include "trace_fixture.h"

namespace {

// A list of traces whose ids and tags are 10 + i and i.
TRACELISTNODE_t* MakeList(const std::vector<TRACE_t*>& traces) {
  TRACELISTNODE_t* list = nullptr;
  int32_t i = 0;
  for (TRACE_t* trace : traces) {
    auto* node = static_cast<TRACELISTNODE_t*>(calloc(1, sizeof(TRACELISTNODE_t)));
    node->trace = trace;
    node->id = 10 + i;
    node->tag = i;
    // The bases differ by field, so a copy that mixes up two fields is caught: node 1 holds id 11,
    // tag 1 and then 101, 201, 301 and 401.
    node->data[0] = 100 + i;
    node->compensation = 200 + i;
    node->nodeFlags = 300 + i;
    node->moreData = 400 + i;
    // Takes the address of the head because the first append has to set it.
    BsListAppend(node, &list);
    ++i;
  }
  return list;
}

// Borrowed pointers in list order. They let a test reach a node by index, and they go stale once
// the list is freed.
std::vector<TRACELISTNODE_t*> Nodes(TRACELISTNODE_t* list) {
  std::vector<TRACELISTNODE_t*> nodes;
  for (int32_t i = 0; i < BsListCount(list); ++i) {
    TRACELISTNODE_t* node = nullptr;
    BsListGetAt(list, i, &node);
    nodes.push_back(node);
  }
  return nodes;
}

// TearDown also runs when an ASSERT leaves a test early, so an armed failure cannot spill over
// into the next test.
class AllocHookReset : public ::testing::Test {
 protected:
  void TearDown() override { AllocFailAt(0); }
};

TEST(TraceRecords, LayoutOfVerticesAndNodes) {
  // The offsets follow from the sizes: the three doubles from 8 end at 32, two 4-byte tags end at
  // 40, two points of 24 bytes each end at 88, and two vectors end at 136. An inserted or
  // reordered field shifts these numbers.
  EXPECT_EQ(offsetof(TRACEVERTEX_t, x), 8u);
  EXPECT_EQ(offsetof(TRACEVERTEX_t, tagA), 32u);
  EXPECT_EQ(offsetof(TRACEVERTEX_t, pointA), 40u);
  EXPECT_EQ(offsetof(TRACEVERTEX_t, vectorA), 88u);
  EXPECT_EQ(offsetof(TRACEVERTEX_t, marker), 136u);
  EXPECT_EQ(offsetof(TRACEVERTEX_t, reserve), 144u);
  TRACELISTNODE_t node{};
  auto offset = [&](const void* field) {
    return static_cast<const char*>(field) - reinterpret_cast<const char*>(&node);
  };
  EXPECT_EQ(offset(&node.trace), 16);
  EXPECT_EQ(offset(&node.id), 24);
  EXPECT_EQ(offset(&node.tag), 64);
}

// A fresh record written over any bytes: every byte zero, padding
// included, but the point and flags.
TEST(TraceRecords, AFreshVertexIsZeroButItsPointAndFlags) {
  TRACEVERTEX_t written;
  // A nonzero pattern in each byte makes any byte that the call skips stand out.
  std::memset(&written, 0xA5, sizeof written);
  TraceVertexWriteFresh(&written, {1.5, -2.0, 3.25}, TRACEVTX_ARC_INTERIOR);
  TRACEVERTEX_t expected;
  // Uses memset and not an initialiser, because memcmp also reads padding bytes, and an
  // initialiser need not clear them.
  std::memset(&expected, 0, sizeof expected);
  expected.flags = TRACEVTX_ARC_INTERIOR;
  TraceVertexSetPoint(&expected, {1.5, -2.0, 3.25});
  EXPECT_EQ(std::memcmp(&written, &expected, sizeof written), 0);
}

using TraceAppendPointTest = AllocHookReset;

TEST_F(TraceAppendPointTest, CreatesATraceOfZeroedVertices) {
  TRACE_t* trace = nullptr;
  const POINT3_t a{1, 2, 3}, b{4, 5, 6};
  // The trace is null here, so this call creates the ring and stores it through the pointer. The
  // next one finds a ring and appends to it.
  ASSERT_EQ(TraceAppendPoint(&a, &trace), 0);
  ASSERT_NE(trace, nullptr);
  EXPECT_EQ(trace->elementSize, static_cast<int32_t>(sizeof(TRACEVERTEX_t)));
  EXPECT_EQ(trace->attribute, 0);
  ASSERT_EQ(TraceAppendPoint(&b, &trace), 0);
  const TRACEVERTEX_t expected{0, 1, 2, 3, 0, 0, {}, {}, {}, {}, 0, 0, {0, 0}};
  // Compares the first vertex after the second append, so it also shows that appending leaves
  // earlier vertices as they were.
  EXPECT_EQ(std::memcmp(RingGetAt(trace, 0), &expected, sizeof(expected)), 0);
  EXPECT_EQ(TracePositions(trace).size(), 2u);
  RingFree(&trace);
}

TEST_F(TraceAppendPointTest, FailuresLeaveTheCallersTraceAsItWas) {
  ScopedErrorRecorder recorder;
  const POINT3_t a{1, 2, 3};
  EXPECT_EQ(TraceAppendPoint(&a, nullptr), -2);
  EXPECT_EQ(TraceAppendPoint(nullptr, nullptr), -2);
  // Every allocation of a new trace failing in turn (the ring record, then
  // its first nodes): nothing is left behind.
  int64_t failing = 1;
  for (;; ++failing) {
    TRACE_t* trace = nullptr;
    AllocFailAt(failing);
    const int32_t status = TraceAppendPoint(&a, &trace);
    // Switched off before anything else runs, so that neither the cleanup nor the next round meets
    // a failure meant for this call.
    AllocFailAt(0);
    if (status == 0) {
      RingFree(&trace);
      break;
    }
    EXPECT_EQ(status, -7);
    EXPECT_EQ(trace, nullptr);
  }
  // The loop ends at the first n that no longer fails. More than 2 means that at least two
  // separate allocations were made to fail, so it did not pass without testing anything.
  EXPECT_GT(failing, 2);
  TRACE_t* trace = TraceFromPoints({{0, 0, 0}});
  TRACE_t* const before = trace;
  // Now the trace already exists. A failed append must neither replace nor free it, and the count
  // stays at 1.
  AllocFailAt(1);
  EXPECT_EQ(TraceAppendPoint(&a, &trace), -7);
  EXPECT_EQ(trace, before);
  EXPECT_EQ(RingCount(trace), 1);
  RingFree(&trace);
}

using TraceCopyTest = AllocHookReset;

TEST_F(TraceCopyTest, CopiesWholeVerticesAndTheAttributeButNoAttachments) {
  TRACE_t* trace = TraceFromPoints({{1, 2, 3}, {4, 5, 6}}, {TRACEVTX_SPLIT, TRACEVTX_ARC_INTERIOR});
  auto* vertex = static_cast<TRACEVERTEX_t*>(RingGetAt(trace, 1));
  // Gives the second vertex nonzero values in its other fields too, so that a copy which takes
  // just position and flags fails the memcmp below.
  vertex->tagA = 7, vertex->tagB = 8, vertex->marker = 7777, vertex->extra = 9;
  vertex->pointA = {1, 1, 1}, vertex->pointB = {2, 2, 2};
  vertex->vectorA = {3, 3, 3}, vertex->vectorB = {4, 4, 4};
  vertex->reserve[1] = 0xABCDEF;
  trace->attribute = 202;
  // A local variable attached by reference: releasing it with the trace would be an invalid free.
  int referenced = 0;
  ASSERT_EQ(TraceAttach(trace, TRACEATTACH_REFERENCE, &referenced), 0);
  TRACE_t* copy = nullptr;
  ASSERT_EQ(TraceCopy(trace, &copy), 0);
  EXPECT_NE(copy, trace);
  EXPECT_EQ(copy->attribute, 202);
  // Attachments stay with the source. If both traces held them, freeing the two would release the
  // same block twice.
  EXPECT_EQ(copy->attachments, nullptr);
  ASSERT_EQ(RingCount(copy), 2);
  for (int32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(std::memcmp(RingGetAt(copy, i), RingGetAt(trace, i), sizeof(TRACEVERTEX_t)), 0);
  }
  RingFree(&copy);
  RingFree(&trace);
}

TEST_F(TraceCopyTest, APooledTraceIsCopiedToTheHeap) {
  MEMPOOL_t* pool = MemPoolCreate("traces", sizeof(MEMPOOL_t), 4096);
  TRACE_t* pooled = nullptr;
  ASSERT_EQ(RingCreateInPool(sizeof(TRACEVERTEX_t), pool, &pooled), 0);
  const POINT3_t a{1, 0, 0};
  ASSERT_EQ(TraceAppendPoint(&a, &pooled), 0);
  TRACE_t* copy = nullptr;
  ASSERT_EQ(TraceCopy(pooled, &copy), 0);
  // A copy without a pool does not depend on the source's pool. The test still frees the pooled
  // ring before destroying the pool it came from.
  EXPECT_EQ(copy->pool, nullptr);
  EXPECT_EQ(TracePositions(copy).size(), 1u);
  RingFree(&copy);
  RingFree(&pooled);
  MemPoolDestroy(&pool);
}

TEST_F(TraceCopyTest, FailureFreesThePartialCopy) {
  ScopedErrorRecorder recorder;
  TRACE_t* trace = TraceFromPoints({{1, 0, 0}, {2, 0, 0}, {3, 0, 0}});
  TRACE_t* copy = trace;  // overwritten with null first
  EXPECT_EQ(TraceCopy(nullptr, &copy), -2);
  EXPECT_EQ(copy, nullptr);
  EXPECT_EQ(TraceCopy(trace, nullptr), -2);
  int64_t failing = 1;
  for (;; ++failing) {
    // Reset to a non-null value in each round, so the null expected after a failure is written by
    // that very call. It also aliases the source, which must survive being overwritten in the
    // output.
    copy = trace;
    AllocFailAt(failing);
    const int32_t status = TraceCopy(trace, &copy);
    // Leaves the loop with the finished copy still in hand and the hook still armed, which is why
    // both are dealt with after it.
    if (status == 0) break;
    EXPECT_EQ(status, -7);
    EXPECT_EQ(copy, nullptr);
  }
  EXPECT_GT(failing, 3);
  AllocFailAt(0);
  RingFree(&copy);
  RingFree(&trace);
}

// Freeing a trace releases each attachment by its kind: an attached list
// with its nodes and traces, an attached trace with its own attachments,
// plain blocks once, references never.
TEST(TraceAttach, FreeingTheTraceReleasesAttachmentsByKind) {
  TRACE_t* trace = TraceFromPoints({{0, 0, 0}});
  TRACE_t* inner = TraceFromPoints({{1, 0, 0}, {2, 0, 0}});
  // Gives the attached trace an attachment of its own, so that freeing the outer trace has to go
  // down two levels to reach this block.
  ASSERT_EQ(TraceAttach(inner, TRACEATTACH_BLOCK, malloc(16)), 0);
  TRACELISTNODE_t* list = MakeList({TraceFromPoints({{3, 0, 0}}), nullptr, TraceFromPoints({{4, 0, 0}})});
  auto* referenced = static_cast<int*>(malloc(sizeof(int)));
  *referenced = 42;
  ASSERT_EQ(TraceAttach(trace, TRACEATTACH_TRACELIST, list), 0);
  ASSERT_EQ(TraceAttach(trace, TRACEATTACH_REFERENCE, referenced), 0);
  ASSERT_EQ(TraceAttach(trace, TRACEATTACH_TRACE, inner), 0);
  auto* link = static_cast<TRACELINK_t*>(calloc(1, sizeof(TRACELINK_t)));
  link->piece = TraceFromPoints({{5, 0, 0}, {6, 0, 0}});  // released with the link
  ASSERT_EQ(TraceAttach(trace, TRACEATTACH_LINK, link), 0);
  ASSERT_EQ(TraceAttach(trace, TRACEATTACH_BLOCK, malloc(8)), 0);
  // One attachment for each kind used above: list, reference, trace, link and block.
  EXPECT_EQ(BsListCount(trace->attachments), 5);
  RingFree(&trace);  // the leak checker sees any part left behind
  // Reads the referenced value after the trace is gone, which is valid only if the reference was
  // left alone. The test still owns it and frees it itself.
  EXPECT_EQ(*referenced, 42);
  free(referenced);
}

TEST(TraceAttach, ListAttachSkipsNodesWithoutATrace) {
  ScopedErrorRecorder recorder;
  int feature = 0;
  TRACELISTNODE_t* list = MakeList({TraceFromPoints({{0, 0, 0}}), nullptr, TraceFromPoints({{1, 0, 0}})});
  ASSERT_EQ(TraceListAttach(list, TRACEATTACH_REFERENCE, &feature), 0);
  for (TRACELISTNODE_t* node : Nodes(list)) {
    if (node->trace == nullptr) continue;
    ASSERT_EQ(BsListCount(node->trace->attachments), 1);
    EXPECT_EQ(node->trace->attachments->data, &feature);
    EXPECT_EQ(node->trace->attachments->kind, TRACEATTACH_REFERENCE);
  }
  EXPECT_EQ(TraceListAttach(nullptr, TRACEATTACH_REFERENCE, &feature), -2);
  EXPECT_EQ(TraceAttach(nullptr, TRACEATTACH_REFERENCE, &feature), -2);
  AllocFailAt(1);
  // A failed attach must leave the list of attachments as it was, with the single reference from
  // before.
  EXPECT_EQ(TraceAttach(list->trace, TRACEATTACH_REFERENCE, &feature), -7);
  AllocFailAt(0);
  EXPECT_EQ(BsListCount(list->trace->attachments), 1);
  TraceListFree(&list);
  EXPECT_EQ(list, nullptr);
}

TEST(TraceFlags, QueriesOverVertices) {
  struct Case {
    std::vector<int32_t> flags;
    int32_t mask, any, all;
  };
  const std::vector<Case> cases = {
      {{0x10, 0x0, 0x40}, 0x10, 1, 0},
      {{0x10, 0x50, 0x30}, 0x10, 1, 1},
      {{0x10, 0x50}, 0x0, 0, 0},  // mask 0 shares no bit
      {{0x1, 0x2}, 0x3, 1, 1},
      {{0x4}, 0x8, 0, 0},
      {{}, 0x10, 0, 1},  // no vertex: every vertex has it
  };
  // A vertex counts as soon as it shares one bit with the mask. In the fourth row 0x1 and 0x2 both
  // pass mask 0x3, though neither holds the whole of it, so the all query gives 1.
  for (const Case& c : cases) {
    std::vector<POINT3_t> points(c.flags.size(), POINT3_t{0, 0, 0});
    TRACE_t* trace = TraceFromPoints(points, c.flags);
    EXPECT_EQ(TraceAnyVertexFlag(trace, c.mask), c.any);
    EXPECT_EQ(TraceAllVerticesFlag(trace, c.mask), c.all);
    RingFree(&trace);
  }
  EXPECT_EQ(TraceAnyVertexFlag(nullptr, 0x10), 0);
  // A null trace is not treated like an empty one: the empty row in the table gives 1 for this
  // query, null gives 0.
  EXPECT_EQ(TraceAllVerticesFlag(nullptr, 0x10), 0);

  // The side every vertex carries, the second side first.
  const int32_t side1 = TRACEVTX_SIDE1, side2 = TRACEVTX_SIDE2, arc = TRACEVTX_ARC_INTERIOR;
  // Bits common to the whole trace decide. In the fifth row the middle vertex lacks side 2, so
  // side 1 is what remains; in the sixth the sides alternate and nothing is common, which gives 0.
  const std::vector<std::pair<std::vector<int32_t>, int32_t>> sides = {
      {{side1, side1 | arc, side1}, side1},
      {{side2, side2 | arc, side2}, side2},
      {{side1 | side2, side2 | arc, side1 | side2}, side2},
      {{side1 | side2, side1 | side2}, side2},
      {{side1 | side2, side1, side1 | side2}, side1},
      {{side1, side2, side1}, 0},
      {{0, side1, side1}, 0},
      {{side2, side2, arc}, 0},
  };
  for (const auto& [flags, side] : sides) {
    std::vector<POINT3_t> points(flags.size(), POINT3_t{0, 0, 0});
    TRACE_t* trace = TraceFromPoints(points, flags);
    EXPECT_EQ(TraceSideFlag(trace), side);
    RingFree(&trace);
  }
  EXPECT_EQ(TraceSideFlag(nullptr), 0);

  // Class 2 needs bit 0x2 set and bit 0x40 clear: 0x2 and 0x3 qualify, while 0x42 falls back to 1.
  // Without 0x2 the class is 1 whatever else is set.
  const std::vector<std::pair<int32_t, int32_t>> classes = {{0x42, 1}, {0x2, 2}, {0x0, 1},
                                                            {0x40, 1}, {0x3, 2}, {0x1, 1}};
  for (const auto& [flags, expected] : classes) {
    TRACEVERTEX_t vertex{};
    vertex.flags = flags;
    EXPECT_EQ(TraceVertexClass(&vertex), expected) << flags;
  }
  // Null gets 0, which is neither of the two classes.
  EXPECT_EQ(TraceVertexClass(nullptr), 0);
}

using TraceListCopyTest = AllocHookReset;

TEST_F(TraceListCopyTest, CopiesWholeNodesIncludingThoseWithoutATrace) {
  TRACELISTNODE_t* list = MakeList({TraceFromPoints({{0, 0, 0}, {1, 0, 0}}), nullptr, TraceFromPoints({{2, 0, 0}})});
  TRACELISTNODE_t* copy = nullptr;
  ASSERT_EQ(TraceListCopy(list, &copy), 0);
  const std::vector<TRACELISTNODE_t*> sources = Nodes(list), copies = Nodes(copy);
  ASSERT_EQ(copies.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(copies[i]->id, sources[i]->id);
    EXPECT_EQ(copies[i]->tag, sources[i]->tag);
    EXPECT_EQ(copies[i]->data[0], sources[i]->data[0]);
    EXPECT_EQ(copies[i]->compensation, sources[i]->compensation);
    EXPECT_EQ(copies[i]->nodeFlags, sources[i]->nodeFlags);
    EXPECT_EQ(copies[i]->moreData, sources[i]->moreData);
    // Written crosswise: one side asks for null, the other for non-null, so unequal means that
    // both traces are null or both exist.
    EXPECT_NE(copies[i]->trace == nullptr, sources[i]->trace != nullptr);
    if (sources[i]->trace) {
      // A different address shows a deep copy. Sharing the trace would free it twice, once with
      // each list.
      EXPECT_NE(copies[i]->trace, sources[i]->trace);
    }
  }
  // The result is 1 although the copy is faithful, so this call cannot confirm a copy of a list
  // that contains null traces. That is why the fields are compared one by one above.
  EXPECT_EQ(TraceListsDiffer(0.0, list, copy), 1);  // a node without a trace differs
  TraceListFree(&copy);
  TraceListFree(&list);
}

// A copy that runs out of memory, for a node or for a trace, fails with -7
// and leaves the nodes copied whole so far to the caller.
TEST_F(TraceListCopyTest, RunningOutOfMemoryFailsWithTheCopiedPrefix) {
  ScopedErrorRecorder recorder;
  TRACELISTNODE_t* list = MakeList({TraceFromPoints({{0, 0, 0}, {1, 0, 0}}), TraceFromPoints({{2, 0, 0}}),
                                    TraceFromPoints({{3, 0, 0}, {4, 0, 0}, {5, 0, 0}})});
  int64_t failing = 1;
  for (;; ++failing) {
    TRACELISTNODE_t* copy = nullptr;
    AllocFailAt(failing);
    const int32_t status = TraceListCopy(list, &copy);
    AllocFailAt(0);
    if (status == 0) {
      EXPECT_EQ(TraceListsDiffer(0.0, list, copy), 0);
      TraceListFree(&copy);
      break;
    }
    EXPECT_EQ(status, -7);
    const std::vector<TRACELISTNODE_t*> sources = Nodes(list), copies = Nodes(copy);
    // A failed copy holds fewer nodes than the source, and possibly none when the first allocation
    // fails.
    ASSERT_LT(copies.size(), 3u);
    for (size_t i = 0; i < copies.size(); ++i) {
      // A node whose trace could not be copied must not be in the prefix, so the caller never
      // meets a half-copied node.
      ASSERT_NE(copies[i]->trace, nullptr);
      EXPECT_EQ(TracePositions(copies[i]->trace).size(), TracePositions(sources[i]->trace).size());
    }
    TraceListFree(&copy);
  }
  // Three nodes and three traces need at least one allocation each, so at least six different
  // failures must have been seen.
  EXPECT_GT(failing, 6);
  TraceListFree(&list);
}

TEST(TraceListCopy, NullListsAndUnmarkedNodes) {
  ScopedErrorRecorder recorder;
  // Starts as an arbitrary non-null pointer that is never followed, so the null below has to come
  // from the call.
  TRACELISTNODE_t* copy = reinterpret_cast<TRACELISTNODE_t*>(&copy);
  EXPECT_EQ(TraceListCopy(nullptr, &copy), -2);
  EXPECT_EQ(copy, nullptr);
  EXPECT_TRUE(recorder.Codes().empty());  // not reported
  EXPECT_EQ(TraceListCopyUnmarked(nullptr, &copy), -2);

  TRACELISTNODE_t* list =
      MakeList({TraceFromPoints({{0, 0, 0}}), TraceFromPoints({{1, 0, 0}}), TraceFromPoints({{2, 0, 0}})});
  // Nodes with this tag are the ones left out. With the tag on all three, the copy succeeds and is
  // a null list; once the middle node gets tag 5, it alone is copied, tag included.
  for (TRACELISTNODE_t* node : Nodes(list)) node->tag = TRACELIST_TAG_UNMARKED;
  ASSERT_EQ(TraceListCopyUnmarked(list, &copy), 0);
  EXPECT_EQ(copy, nullptr);
  Nodes(list)[1]->tag = 5;
  ASSERT_EQ(TraceListCopyUnmarked(list, &copy), 0);
  ASSERT_EQ(TraceListCount(copy), 1);
  EXPECT_EQ(copy->tag, 5);
  EXPECT_EQ(TracePositions(copy->trace)[0].x, 1);
  TraceListFree(&copy);
  TraceListFree(&list);
}

TEST(TraceList, NodesCountsIndicesAndIds) {
  ScopedErrorRecorder recorder;
  TRACELISTNODE_t* list = nullptr;
  // An empty list gives -1, one below the smallest id that MakeList or a new node uses.
  EXPECT_EQ(TraceListMaxId(list), -1);
  EXPECT_EQ(TraceListCount(list), 0);
  TRACE_t* trace = TraceFromPoints({{0, 0, 0}});
  EXPECT_EQ(TraceListAppendTrace(nullptr, &list), -2);
  EXPECT_EQ(TraceListAppendTrace(trace, nullptr), -2);
  ASSERT_EQ(TraceListAppendTrace(trace, &list), 0);
  ASSERT_EQ(TraceListAppendTrace(TraceFromPoints({{1, 0, 0}}), &list), 0);
  TRACELISTNODE_t* node = nullptr;
  // A null trace is refused with -9 here, while TraceListAppendTrace above answers -2.
  EXPECT_EQ(TraceListNodeCreate(nullptr, &node), -9);
  ASSERT_EQ(TraceListNodeCreate(TraceFromPoints({{2, 0, 0}}), &node), 0);
  // A new node is a complete circular list of one, so it links to itself and not to null.
  EXPECT_EQ(node->next, node);
  EXPECT_EQ(node->id, 0);
  EXPECT_EQ(node->tag, 0);
  BsListAppend(node, &list);
  EXPECT_EQ(TraceListCount(list), 3);
  EXPECT_EQ(TraceListIndexOf(&list, node), 2);
  EXPECT_EQ(TraceListIndexOf(&list, list), 0);
  TRACELISTNODE_t* nullList = nullptr;
  EXPECT_EQ(TraceListIndexOf(&nullList, node), -1);
  // A null address gives 0, the same value as a hit on the first node, whereas a null list gives
  // -1. The cast supplies the node type that a bare nullptr lacks.
  EXPECT_EQ(TraceListIndexOf(static_cast<TRACELISTNODE_t**>(nullptr), node), 0);
  TRACELISTNODE_t stranger{};
  EXPECT_EQ(TraceListIndexOf(&list, &stranger), -1);
  // The same query on the nodes of a trace.
  TRACE_t* ring = TraceFromPoints({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
  EXPECT_EQ(TraceListIndexOf(&ring->first, RingGetNodeAt(ring, 2)), 2);
  RingFree(&ring);

  // Ids 4, 9 and -3 put the largest in the middle, so taking the first or the last id would fail.
  list->id = 4;
  Nodes(list)[1]->id = 9;
  node->id = -3;
  EXPECT_EQ(TraceListMaxId(list), 9);
  TRACE_t* kept = TraceFromPoints({});
  AllocFailAt(1);
  EXPECT_EQ(TraceListAppendTrace(kept, &list), -7);
  AllocFailAt(0);
  EXPECT_EQ(TraceListCount(list), 3);
  // The failed append did not take the trace, so it is still the test's to free.
  RingFree(&kept);
  TraceListFree(&list);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(TraceListFree(nullptr), 0);
}

// Lists of every length up to past the walk's look-ahead, nodes without a
// trace among them and a trace owning a list of its own: the leak checker
// and the sanitizers see any node or trace left behind, freed twice or read
// after it was freed.
TEST(TraceList, FreeingReleasesEveryNodeWhateverTheLength) {
  for (int32_t length = 0; length <= 6; ++length) {
    SCOPED_TRACE(length);
    std::vector<TRACE_t*> traces;
    for (int32_t i = 0; i < length; ++i) {
      // Indices 1 and 4 get no trace, so index 2 always has one and can carry the attached list
      // once the length exceeds 2.
      traces.push_back(i % 3 == 1 ? nullptr : TraceFromPoints({{1.0 * i, 0, 0}, {1.0 * i, 1, 0}}));
    }
    if (length > 2) {
      TRACELISTNODE_t* owned = MakeList({TraceFromPoints({{0, 0, 0}}), nullptr, TraceFromPoints({{1, 0, 0}})});
      ASSERT_EQ(TraceAttach(traces[2], TRACEATTACH_TRACELIST, owned), 0);
    }
    TRACELISTNODE_t* list = MakeList(traces);
    EXPECT_EQ(TraceListFree(&list), 0);
    EXPECT_EQ(list, nullptr);
  }
}

TEST(TraceListsDiffer, CountsPositionsAndTolerance) {
  EXPECT_EQ(TraceListsDiffer(0.1, nullptr, nullptr), 0);
  TRACELISTNODE_t* a = MakeList({TraceFromPoints({{0, 0, 0}, {1, 0, 0}})});
  TRACELISTNODE_t* b = MakeList({TraceFromPoints({{0, 0, 0}, {1, 0, 0.5}})});
  TRACELISTNODE_t* shorter = MakeList({TraceFromPoints({{0, 0, 0}})});
  TRACELISTNODE_t* two = MakeList({TraceFromPoints({{0, 0, 0}}), TraceFromPoints({{0, 0, 0}})});
  // The second vertices differ by 0.5 in z alone, so z counts here and the limit itself is still
  // within tolerance.
  EXPECT_EQ(TraceListsDiffer(0.5, a, b), 0);  // exactly tol apart
  EXPECT_EQ(TraceListsDiffer(0.4999, a, b), 1);
  // Unequal vertex or node counts make the lists differ however wide the tolerance is.
  EXPECT_EQ(TraceListsDiffer(1.0, a, shorter), 1);
  EXPECT_EQ(TraceListsDiffer(1.0, a, two), 1);
  EXPECT_EQ(TraceListsDiffer(1.0, a, nullptr), 1);
  for (TRACELISTNODE_t** list : {&a, &b, &shorter, &two}) TraceListFree(list);
}

TEST(TraceListLeftmostTrace, LeastXThenGreatestY) {
  ScopedErrorRecorder recorder;
  TRACELISTNODE_t* list = MakeList({TraceFromPoints({{1, 0, 0}, {0, 5, 0}}), nullptr,
                                    TraceFromPoints({{3, 0, 0}, {0, 6, 0}}), TraceFromPoints({{0, 6, 1}})});
  TRACELISTNODE_t* node = nullptr;
  ASSERT_EQ(TraceListLeftmostTrace(list, &node), 0);
  // The least x is 0, reached in nodes 0, 2 and 3 with y values 5, 6 and 6. That leaves nodes 2
  // and 3, and the z of 1 in node 3 does not break the tie.
  EXPECT_EQ(node, Nodes(list)[2]);  // ties keep the first
  EXPECT_EQ(TraceListLeftmostTrace(nullptr, &node), 0);
  EXPECT_EQ(node, nullptr);
  EXPECT_EQ(TraceListLeftmostTrace(list, nullptr), -2);
  TraceListFree(&list);
}

TEST(TraceListNearestTrace, NearestVertexPairInXY) {
  TRACE_t* trace = TraceFromPoints({{0, 0, 0}, {10, 0, 0}});
  TRACELISTNODE_t* list = MakeList({TraceFromPoints({{0, 5, 0}, {20, 0, 0}}), nullptr, TraceFromPoints({{13, 4, 100}}),
                                    TraceFromPoints({{-3, 4, 0}})});
  BsListAppend(MakeList({trace}), &list);  // the trace itself is skipped
  TRACELISTNODE_t* node = nullptr;
  // Three nodes lie 5 away: (0,5) from (0,0), (13,4) from (10,0) by sides 3 and 4, and (-3,4) from
  // (0,0). The z of 100 does not count. The trace's own node would give 0 if it were compared.
  EXPECT_EQ(TraceListNearestTrace(trace, list, &node), 5.0);
  EXPECT_EQ(node, Nodes(list)[3]);  // of equal distances the last
  // This node is unlinked and freed on its own, because TraceListFree would also free the trace it
  // holds, and the test frees that one itself.
  TRACELISTNODE_t* self = Nodes(list)[4];
  BsListRemove(self, &list);
  free(self);
  TraceListFree(&list);
  RingFree(&trace);
}

// Nothing to compare gives no node and an infinite distance, not a finite
// distance that a caller could take for a real one.
TEST(TraceListNearestTrace, NothingComparedIsNotFound) {
  TRACE_t* trace = TraceFromPoints({{0, 0, 0}});
  TRACE_t* empty = TraceFromPoints({});
  // The three reasons to skip a node: it holds the trace asked about, no trace, or a trace without
  // vertices. The list now owns both traces, so freeing it releases them.
  TRACELISTNODE_t* list = MakeList({trace, nullptr, empty});
  TRACELISTNODE_t* node = list;
  EXPECT_TRUE(std::isinf(TraceListNearestTrace(trace, list, &node)));
  EXPECT_EQ(node, nullptr);
  EXPECT_TRUE(std::isinf(TraceListNearestTrace(trace, nullptr, &node)));
  EXPECT_TRUE(std::isinf(TraceListNearestTrace(nullptr, list, nullptr)));
  TraceListFree(&list);
}

using TraceGroupTest = AllocHookReset;

TEST_F(TraceGroupTest, AppendingCreatesTheFirstGroupAndTakesTheNode) {
  ScopedErrorRecorder recorder;
  TRACEGROUP_t* groups = nullptr;
  TRACELISTNODE_t* node = MakeList({TraceFromPoints({{0, 0, 0}})});
  AllocFailAt(1);
  EXPECT_EQ(TraceGroupListAppend(&node, &groups), -7);
  AllocFailAt(0);
  // On failure the node is not taken and no empty group is left behind, so the same call can
  // simply be repeated, as it is below.
  EXPECT_NE(node, nullptr);
  EXPECT_EQ(groups, nullptr);
  ASSERT_EQ(TraceGroupListAppend(&node, &groups), 0);
  // The pointer is cleared because the group now owns the node. This also makes the later call
  // with the same variable a null-node case.
  EXPECT_EQ(node, nullptr);
  ASSERT_NE(groups, nullptr);
  EXPECT_EQ(BsListCount(groups), 1);
  EXPECT_EQ(TraceListCount(groups->traces), 1);
  EXPECT_EQ(groups->reference, nullptr);
  EXPECT_EQ(groups->secondTraces, nullptr);
  // A second group: later nodes go to the last one.
  auto* second = static_cast<TRACEGROUP_t*>(calloc(1, sizeof(TRACEGROUP_t)));
  BsListAppend(second, &groups);
  node = MakeList({TraceFromPoints({{1, 0, 0}})});
  ASSERT_EQ(TraceGroupListAppend(&node, &groups), 0);
  node = MakeList({TraceFromPoints({{2, 0, 0}})});
  ASSERT_EQ(TraceGroupListAppend(&node, &groups), 0);
  EXPECT_EQ(TraceListCount(groups->traces), 1);
  EXPECT_EQ(TraceListCount(second->traces), 2);
  EXPECT_EQ(TraceGroupListAppend(&node, &groups), -2);  // null node
  EXPECT_EQ(TraceGroupListAppend(nullptr, &groups), -2);

  // Taken out of the list before it is freed, so that freeing the list afterwards does not reach
  // it again.
  BsListRemove(second, &groups);
  TraceGroupFree(&second);
  EXPECT_EQ(second, nullptr);
  TraceGroupListFree(&groups);
  EXPECT_EQ(groups, nullptr);
  EXPECT_EQ(TraceGroupListFree(nullptr), 0);
  EXPECT_EQ(TraceGroupFree(nullptr), 0);
}

}  // namespace
