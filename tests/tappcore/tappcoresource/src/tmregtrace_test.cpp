/*
 * These tests check how region building treats a list of curves in which some nodes are marked:
 * marked curves are copied through, the rest become regions. Most cases start from one fixture
 * whose marked curves each carry a companion trace, then follow who owns that companion after each
 * call: the source curve, a separate list, or a converted copy. Allocation failures are forced to
 * show that ownership returns to the source. Result lists go into owning pointers at once, while
 * the node and companion vectors only borrow from those lists.
 */
#include "tmregtrace.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "alloc.h"
#include "alloc_fixture.h"
#include "error.h"
#include "error_recorder.h"
#include "trace.h"
#include "trace_fixture.h"

namespace {

// The fifth point repeats the first, which makes the curve closed; every case that needs a region
// relies on this.
TRACE_t* Square(double x, double y, double side, double z) {
  return TraceFromPoints({{x, y, z}, {x + side, y, z}, {x + side, y + side, z}, {x, y + side, z}, {x, y, z}});
}

TRACE_t* Companion(double z) { return TraceFromPoints({{0, 0, z}, {1, 0, z}}); }

// Gives index access to the list in its own order. The pointers are borrowed, so they are valid
// only while the list lives.
std::vector<TRACELISTNODE_t*> Nodes(TRACELISTNODE_t* list) {
  std::vector<TRACELISTNODE_t*> nodes;
  (void)TraceListForEach(list, [&](TRACELISTNODE_t* node) { nodes.push_back(node); });
  return nodes;
}

// A list of region curves: one unmarked square, then marked squares at
// heights 3 and 5, each with a companion trace attached.
struct MarkedCurves {
  MarkedCurves() {
    list.reset(TraceListFromTraces({Square(0, 0, 10, 0), Square(20, 0, 4, 3), Square(30, 0, 4, 5)}));
    const std::vector<TRACELISTNODE_t*> nodes = Nodes(list.get());
    // Index 0 is skipped, as it is the unmarked square. The vectors are therefore shifted by one
    // against the list: marked[0] is node 1, with attribute 1 and a companion at z = 1, and
    // marked[1] is node 2, with attribute 2 and a companion at z = 2.
    for (size_t i = 1; i < nodes.size(); ++i) {
      nodes[i]->nodeFlags = TMREGTRACE_NODE_MARKED;
      nodes[i]->trace->attribute = static_cast<int32_t>(i);
      TRACE_t* companion = Companion(static_cast<double>(i));
      EXPECT_EQ(TraceAttach(nodes[i]->trace, TRACEATTACH_TRACE, companion), 0);
      companions.push_back(companion);
      marked.push_back(nodes[i]);
    }
  }
  TraceListPtr list;
  std::vector<TRACELISTNODE_t*> marked;
  std::vector<TRACE_t*> companions;
};

TEST(TmRegTraceBuildRegions, MarkedCurvesComeLastUnchanged) {
  MarkedCurves curves;
  TRACELISTNODE_t* made = nullptr;
  ASSERT_EQ(TmRegTraceBuildRegions(2, 0.01, curves.list.get(), &made), 0);
  TraceListPtr regions(made);
  const std::vector<TRACELISTNODE_t*> nodes = Nodes(regions.get());
  ASSERT_EQ(nodes.size(), 3u);
  // The region made from the unmarked square comes first and carries no copy mark.
  EXPECT_EQ(TmRegTraceIsRegionCopy(nodes[0]->trace), 0);
  for (size_t i = 1; i < 3; ++i) {
    EXPECT_EQ(TmRegTraceIsRegionCopy(nodes[i]->trace), 1);
    // The mark is ORed into the attribute, so the source's number survives beneath it: the copy of
    // node 2 reads 2 | TMREGTRACE_COPY_MARK.
    EXPECT_EQ(nodes[i]->trace->attribute, static_cast<int32_t>(i) | TMREGTRACE_COPY_MARK);
    EXPECT_EQ(nodes[i]->nodeFlags, TMREGTRACE_NODE_MARKED);
    ExpectTracePositionsEqual(TracePositions(nodes[i]->trace), TracePositions(curves.marked[i - 1]->trace));
    // The plain form frees the companions: no copy holds one, the source's
    // attachment is left without data.
    EXPECT_EQ(nodes[i]->trace->attachments, nullptr);
    ASSERT_NE(curves.marked[i - 1]->trace->attachments, nullptr);
    EXPECT_EQ(curves.marked[i - 1]->trace->attachments->data, nullptr);
  }
  // Clearing removes the mark alone, which brings the source's attribute of 1 back.
  TmRegTraceClearCopy(nodes[1]->trace);
  EXPECT_EQ(TmRegTraceIsRegionCopy(nodes[1]->trace), 0);
  EXPECT_EQ(nodes[1]->trace->attribute, 1);
}

TEST(TmRegTraceBuildRegions, SmallResultsAreDropped) {
  struct Case {
    const char* what;
    int32_t flags;
    std::vector<POINT3_t> points;
    int32_t results;  // besides the big square
  };
  // The tolerance passed below is 0.01. The open curve is 0.005 long, but the closed one has sides
  // of 0.02, longer than the tolerance, and is still dropped.
  const Case cases[] = {
      {"a short open curve", 1 | 2, {{50, 0, 0}, {50.005, 0, 0}}, 0},
      {"a small closed curve", 2, {{50, 0, 0}, {50.02, 0, 0}, {50.02, 0.02, 0}, {50, 0.02, 0}, {50, 0, 0}}, 0},
      {"a point-like curve without flag 8", 1 | 2, {{50, 0, 0}, {50, 0, 0}}, 0},
      {"a point-like curve with flag 8", 1 | 2 | 8, {{50, 0, 0}, {50, 0, 0}}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TraceListPtr list(TraceListFromTraces({Square(0, 0, 10, 0), TraceFromPoints(c.points)}));
    TRACELISTNODE_t* made = nullptr;
    ASSERT_EQ(TmRegTraceBuildRegions(c.flags, 0.01, list.get(), &made), 0);
    TraceListPtr regions(made);
    EXPECT_EQ(TraceListCount(regions.get()), 1 + c.results);
  }
}

TEST(TmRegTraceBuildRegionsEx, HandsOverTheCompanions) {
  // With join 0 the copies know nothing of the companions; with join 1 each copy refers to its
  // own. In both cases the companions end up in the attached list.
  for (const int32_t join : {0, 1}) {
    SCOPED_TRACE(join);
    MarkedCurves curves;
    TRACELISTNODE_t* made = nullptr;
    TRACELISTNODE_t* attached = nullptr;
    ASSERT_EQ(TmRegTraceBuildRegionsEx(2, 0.01, curves.list.get(), &made, &attached, join), 0);
    TraceListPtr regions(made);
    TraceListPtr companions(attached);
    const std::vector<TRACELISTNODE_t*> owned = Nodes(companions.get());
    ASSERT_EQ(owned.size(), 2u);
    const std::vector<TRACELISTNODE_t*> nodes = Nodes(regions.get());
    ASSERT_EQ(nodes.size(), 3u);
    for (size_t i = 0; i < 2; ++i) {
      // Pointer equality shows that the companion itself was handed over, not a duplicate of it.
      EXPECT_EQ(owned[i]->trace, curves.companions[i]);
      EXPECT_EQ(curves.marked[i]->trace->attachments->data, nullptr);
      TRACE_t* copy = nodes[i + 1]->trace;
      TRACE_t* found = nullptr;
      if (join == 0) {
        EXPECT_EQ(copy->attachments, nullptr);
        continue;
      }
      ASSERT_NE(copy->attachments, nullptr);
      EXPECT_EQ(copy->attachments->kind, TRACEATTACH_REFERENCE);
      ASSERT_EQ(TmRegTraceGetAttachedTrace(copy, &found), 0);
      EXPECT_EQ(found, curves.companions[i]);
      // The copy moves its companion with it.
      const POINT3_t up{0, 0, 10};
      TmRegTraceTranslate(copy, &up);
      // Companion 0 stood at z = 1 and companion 1 at z = 2, so a shift by 10 puts them at 11 and
      // 12.
      EXPECT_EQ(TraceVertexAtIndex(curves.companions[i], 0)->z, static_cast<double>(i + 1) + 10);
      // This sets an absolute height, unlike the shift above; the companion's other end is read to
      // show that more than its first vertex follows.
      TmRegTraceSetZ(-1, copy);
      EXPECT_EQ(TraceVertexAtIndex(curves.companions[i], 1)->z, -1.0);
    }
    // Freed in either order, each companion is freed once (the sanitizer
    // run checks it).
    regions.reset();
  }
}

// A failure part way gives every companion back to its curve and leaves
// no copy referring to one.
TEST(TmRegTraceSplit, AFailureGivesTheCompanionsBack) {
  AllocHookGuard guard;
  int32_t failures = 0;
  // Each pass lets a later allocation fail, until the split needs fewer than n and succeeds. The
  // fixture is built before the hook is armed, so its own allocations are not the ones that fail,
  // and it is new each time so that no pass inherits another's state.
  for (int64_t n = 1; n < 200; ++n) {
    MarkedCurves curves;
    TRACELISTNODE_t* open = nullptr;
    TRACELISTNODE_t* marked = nullptr;
    TRACELISTNODE_t* attached = nullptr;
    AllocFailAt(n);
    const int32_t result = TmRegTraceSplit(curves.list.get(), &open, &marked, &attached, 1);
    AllocFailAt(0);
    // Owned on failure too, since the split can leave copies it had already made in these lists.
    TraceListPtr openList(open);
    TraceListPtr markedList(marked);
    TraceListPtr attachedList(attached);
    if (result == 0) {
      EXPECT_EQ(TraceListCount(attached), 2);
      break;
    }
    ++failures;
    EXPECT_EQ(result, ERR_OUT_OF_MEMORY) << n;
    EXPECT_EQ(attached, nullptr) << n;
    for (size_t i = 0; i < 2; ++i) {
      ASSERT_NE(curves.marked[i]->trace->attachments, nullptr);
      EXPECT_EQ(curves.marked[i]->trace->attachments->data, curves.companions[i]) << n;
    }
    (void)TraceListForEach(marked, [&](TRACELISTNODE_t* node) { EXPECT_EQ(node->trace->attachments, nullptr) << n; });
  }
  EXPECT_GT(failures, 3);  // failures at the second marked curve among them
}

TEST(TmRegTraceBuildRegionsEx, AFailedRegionStepGivesTheCompanionsBack) {
  MarkedCurves curves;
  // An open curve without the open-result flag cannot become a region.
  TRACELISTNODE_t* open = nullptr;
  ASSERT_EQ(TraceListAppendTrace(TraceFromPoints({{50, 0, 0}, {60, 0, 0}, {60, 5, 0}}), &open), 0);
  // The fixture's list takes over the open curve. Its pointer is not updated from head, so the
  // test relies on the curve being added behind the existing nodes.
  BSNODE_t* head = curves.list.get();
  ASSERT_EQ(BsListConcat(open, &head), 0);
  // A marker value that is never dereferenced or freed; finding it unchanged proves that a failed
  // call does not write the regions output.
  TRACELISTNODE_t* regions = reinterpret_cast<TRACELISTNODE_t*>(0x1);
  TRACELISTNODE_t* attached = nullptr;
  EXPECT_LT(TmRegTraceBuildRegionsEx(0, 0.01, curves.list.get(), &regions, &attached, 1), 0);
  EXPECT_EQ(regions, reinterpret_cast<TRACELISTNODE_t*>(0x1));
  EXPECT_EQ(attached, nullptr);
  for (size_t i = 0; i < 2; ++i) EXPECT_EQ(curves.marked[i]->trace->attachments->data, curves.companions[i]);
}

TEST(TmRegTraceSplit, NullListIsMinus2Unreported) {
  ScopedErrorRecorder errors;
  TRACELISTNODE_t* open = nullptr;
  TRACELISTNODE_t* marked = nullptr;
  EXPECT_EQ(TmRegTraceSplit(nullptr, &open, &marked, nullptr, 0), ERR_BAD_ARGUMENT);
  EXPECT_TRUE(errors.Codes().empty());
}

TEST(TmRegTraceMarks, ListsAndTraces) {
  TraceListPtr list(TraceListFromTraces({Square(0, 0, 1, 0), Square(2, 0, 1, 0)}));
  BsListNext(list.get())->nodeFlags = TMREGTRACE_NODE_MARKED;
  // Carries the mark from node to trace, so only the second trace becomes a copy.
  // TmRegTraceMarkListClosed below sets both marks on every node.
  ASSERT_EQ(TmRegTraceMarkClosedCopies(list.get()), 0);
  EXPECT_EQ(TmRegTraceIsRegionCopy(list->trace), 0);
  EXPECT_EQ(TmRegTraceIsRegionCopy(BsListNext(list.get())->trace), 1);
  TmRegTraceMarkListClosed(list.get());
  for (TRACELISTNODE_t* node : Nodes(list.get())) {
    EXPECT_EQ(node->nodeFlags & TMREGTRACE_NODE_MARKED, TMREGTRACE_NODE_MARKED);
    EXPECT_EQ(TmRegTraceIsRegionCopy(node->trace), 1);
  }
  EXPECT_EQ(TmRegTraceMarkClosedCopies(nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(TmRegTraceIsRegionCopy(nullptr), 0);
  // These calls return nothing to compare; the check is that they come back from a null argument.
  TmRegTraceMarkCopy(nullptr);
  TmRegTraceClearCopy(nullptr);
  TmRegTraceMarkListClosed(nullptr);
}

TEST(TmRegTraceGetAttachedTrace, ByKind) {
  TRACE_t* found = nullptr;
  TracePtr plain(Square(0, 0, 1, 0));
  EXPECT_EQ(TmRegTraceGetAttachedTrace(plain.get(), &found), ERR_NULL_OBJECT);
  EXPECT_EQ(TmRegTraceGetAttachedTrace(nullptr, &found), ERR_NULL_OBJECT);
  void* block = AllocZeroed(1, 8);
  // The trace takes over the block, as it does the companion below, so the test frees neither. An
  // attachment of the wrong kind gives ERR_FAILED, while a missing one gives ERR_NULL_OBJECT.
  ASSERT_EQ(TraceAttach(plain.get(), TRACEATTACH_BLOCK, block), 0);
  EXPECT_EQ(TmRegTraceGetAttachedTrace(plain.get(), &found), ERR_FAILED);
  TracePtr withTrace(Square(0, 0, 1, 0));
  TRACE_t* companion = Companion(0);
  ASSERT_EQ(TraceAttach(withTrace.get(), TRACEATTACH_TRACE, companion), 0);
  EXPECT_EQ(TmRegTraceGetAttachedTrace(withTrace.get(), nullptr), ERR_NULL_OBJECT);
  ASSERT_EQ(TmRegTraceGetAttachedTrace(withTrace.get(), &found), 0);
  EXPECT_EQ(found, companion);
}

TEST(TmRegTraceDetachAttached, MovesOwnedCompanionsOfMarkedCurves) {
  MarkedCurves curves;
  // An unmarked curve keeps its companion.
  TRACE_t* kept = Companion(9);
  ASSERT_EQ(TraceAttach(curves.list->trace, TRACEATTACH_TRACE, kept), 0);
  TRACELISTNODE_t* made = nullptr;
  ASSERT_EQ(TmRegTraceDetachAttached(curves.list.get(), &made), 0);
  TraceListPtr detached(made);
  const std::vector<TRACELISTNODE_t*> nodes = Nodes(detached.get());
  ASSERT_EQ(nodes.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(nodes[i]->trace, curves.companions[i]);
    // Here the whole attachment is gone, whereas building regions leaves it in place with null
    // data.
    EXPECT_EQ(curves.marked[i]->trace->attachments, nullptr);
  }
  EXPECT_EQ(curves.list->trace->attachments->data, kept);
  EXPECT_EQ(TmRegTraceDetachAttached(nullptr, &made), ERR_BAD_ARGUMENT);
  EXPECT_EQ(TmRegTraceDetachAttached(curves.list.get(), nullptr), ERR_BAD_ARGUMENT);
}

TEST(TmRegTraceDetachAttached, OutOfMemoryLeavesTheListAsItWas) {
  AllocHookGuard guard;
  MarkedCurves curves;
  TRACELISTNODE_t* made = nullptr;
  // The second allocation fails rather than the first, so the call has already begun its work when
  // it must give up.
  AllocFailAt(2);
  EXPECT_EQ(TmRegTraceDetachAttached(curves.list.get(), &made), ERR_OUT_OF_MEMORY);
  AllocFailAt(0);
  for (size_t i = 0; i < 2; ++i) EXPECT_EQ(curves.marked[i]->trace->attachments->data, curves.companions[i]);
}

TEST(TmRegTraceListConvert, CopiesTheListAndMovesTheAttachments) {
  MarkedCurves curves;
  TRACELISTNODE_t* made = nullptr;
  ASSERT_EQ(TmRegTraceListConvert(0.01, curves.list.get(), &made), 0);
  TraceListPtr converted(made);
  const std::vector<TRACELISTNODE_t*> nodes = Nodes(converted.get());
  ASSERT_EQ(nodes.size(), 3u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(nodes[i + 1]->nodeFlags, TMREGTRACE_NODE_MARKED);
    ExpectTracePositionsEqual(TracePositions(nodes[i + 1]->trace), TracePositions(curves.marked[i]->trace));
    ASSERT_NE(nodes[i + 1]->trace->attachments, nullptr);
    // The kind stays TRACEATTACH_TRACE, not a reference: the converted copy now owns the
    // companion, and the source must hold no attachment or it would be freed twice.
    EXPECT_EQ(nodes[i + 1]->trace->attachments->kind, TRACEATTACH_TRACE);
    EXPECT_EQ(nodes[i + 1]->trace->attachments->data, curves.companions[i]);
    EXPECT_EQ(curves.marked[i]->trace->attachments, nullptr);
  }
  // A null list or output gives ERR_NULL_OBJECT here, but ERR_BAD_ARGUMENT from
  // TmRegTraceDetachAttached.
  EXPECT_EQ(TmRegTraceListConvert(0.01, nullptr, &made), ERR_NULL_OBJECT);
  EXPECT_EQ(TmRegTraceListConvert(0.01, curves.list.get(), nullptr), ERR_NULL_OBJECT);
}

}  // namespace
