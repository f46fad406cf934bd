/*
 * Checks how toolpath records are allocated, recycled, discarded, cloned, copied and freed. A
 * toolpath holds two circular lists: records in use and a ring of spare nodes that later
 * allocations draw on before the heap. The tests append records, move them to the spare ring by
 * clearing, recycling or discarding, then check node identity, order, payloads and flags. Faults
 * injected into a chosen allocation show what a failing call leaves behind. Ownership errors
 * surface through the leak checker rather than an assertion, so a node taken off a ring has to be
 * put back on one or freed.
 */
#include "cls.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "cls_fixture.h"
#include "clsappend.h"
#include "clsmopinfo.h"
#include "clsmotion.h"
#include "error.h"
#include "error_recorder.h"

namespace {

const POINT3_t kOrigin{0, 0, 0};
const POINT3_t kUp{0, 0, 1};

// The x coordinate serves as a record's identity in these tests, so order and survival can be read
// back from the points.
POINT3_t At(double x) { return {x, 0, 0}; }

// A toolpath of GOTOs at x = 1 .. count.
ToolpathPtr GotoToolpath(int count) {
  // EXPECT is used in this helper because a gtest ASSERT returns without a value, which does not
  // compile in a function that returns one.
  ToolpathPtr toolpath = NewToolpath();
  for (int i = 1; i <= count; ++i) {
    const POINT3_t point = At(i);
    EXPECT_GE(ClsAppendGoto(&point, &kUp, toolpath.get()), 0);
  }
  return toolpath;
}

// A CYCLE record whose expanded motion holds two GOTOs.
CLSToolOp_t* AppendCycleWithMotion(CLS_t* toolpath) {
  EXPECT_GE(ClsAppendCycle(100, 1, 0, 5, 0, 100, 1, 0, 0, 0, toolpath), 0);
  // The list is circular, so the node before the head is the last one, here the cycle just
  // appended.
  CLSToolOp_t* cycle = BsListPrev(toolpath->records);
  // release() gives the nested toolpath up to the cycle record. Were the smart pointer to keep it,
  // the motion would be freed at the end of this helper and once more with the cycle.
  CLS_t* motion = GotoToolpath(2).release();
  ClsPayload<CLSCYCLE_t>(cycle)->motion = motion;
  return cycle;
}

// Compares raw bytes, so padding and unused array elements count too. A count of zero gives true.
bool AllZero(const void* bytes, size_t count) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  for (size_t i = 0; i < count; ++i) {
    if (p[i] != 0) return false;
  }
  return true;
}

TEST(ClsCreate, NewToolpathIsAllZeroWithAFreshId) {
  CLS_t* toolpath = nullptr;
  ASSERT_EQ(ClsCreate(&toolpath), 0);
  // Takes ownership at once, so that a failing assertion further down cannot leak the toolpath.
  ToolpathPtr owner(toolpath);
  CLS_t* second = nullptr;
  ASSERT_EQ(ClsCreate(&second), 0);
  ToolpathPtr secondOwner(second);
  EXPECT_NE(toolpath->id, second->id);
  // The id is the one field that may differ from zero, so it is blanked in a local copy and the
  // rest compared as bytes. The copy owns nothing and must not be destroyed.
  CLS_t withoutId = *toolpath;
  withoutId.id = 0;
  // The MSYS frame too is zero, not the identity.
  EXPECT_TRUE(AllZero(&withoutId, sizeof withoutId));
}

// A non-null pointer passed to ClsCreate means reset, not allocate: the same object stays, its
// three records become three spares, and name and radius survive. Only the id tells that the
// contents changed.
TEST(ClsCreate, OnAnExistingToolpathKeepsTheHeaderEmptiesItAndChangesTheId) {
  ToolpathPtr toolpath = GotoToolpath(3);
  ClsCopyText(toolpath->name, u"Pocket 1");
  toolpath->toolRadius = 3;
  const int32_t oldId = toolpath->id;
  CLS_t* same = toolpath.get();
  ASSERT_EQ(ClsCreate(&same), 0);
  EXPECT_EQ(same, toolpath.get());
  EXPECT_EQ(toolpath->records, nullptr);
  EXPECT_EQ(RingNodes(toolpath->freeRing).size(), 3u);
  EXPECT_NE(toolpath->id, oldId);
  EXPECT_EQ(std::u16string(toolpath->name), u"Pocket 1");
  EXPECT_EQ(toolpath->toolRadius, 3);
}

TEST(ClsCreate, OutOfMemoryHandsOutNothing) {
  ScopedErrorRecorder errors;
  CLS_t* toolpath = nullptr;
  {
    // Makes the first allocation fail. The braces end the fault before the checks, which allocate
    // memory themselves.
    AllocFault fault(1);
    EXPECT_EQ(ClsCreate(&toolpath), ERR_OUT_OF_MEMORY);
  }
  EXPECT_EQ(toolpath, nullptr);
  // Compared before the null call below, which is a different error and would disturb an exact
  // list of codes.
  EXPECT_EQ(errors.Codes(), std::vector<int32_t>{ERR_OUT_OF_MEMORY});
  EXPECT_EQ(ClsCreate(nullptr), ERR_BAD_ARGUMENT);
}

// The two kinds of null differ: a missing handle is an error, while a handle that holds null is a
// successful no-op and reports nothing.
TEST(ClsDestroy, NullArguments) {
  ScopedErrorRecorder errors;
  EXPECT_EQ(ClsDestroy(nullptr), ERR_BAD_ARGUMENT);
  CLS_t* none = nullptr;
  EXPECT_EQ(ClsDestroy(&none), 0);
  EXPECT_EQ(errors.Codes(), std::vector<int32_t>{ERR_BAD_ARGUMENT});
}

TEST(ClsDestroy, FreesRecordsSparesAndNestedToolpathsAndClearsThePointer) {
  // ClsDestroy frees through the raw handle and nulls it, so the smart pointer has to let go first
  // or the toolpath would be freed twice.
  CLS_t* toolpath = GotoToolpath(2).release();
  AppendCycleWithMotion(toolpath);
  const MOPINFO_t info{1, 2, 3, 4};
  EXPECT_GE(ClsAppendMopInfoRecord(&info, toolpath), 0);
  EXPECT_GE(ClsAppendColor(CLS_MOTION_CUT, toolpath), 0);
  // Spares of every kind: discarded (payload kept) and recycled.
  CLSToolOp_t* out = nullptr;
  // Of the five records the middle three (GOTO, CYCLE, MOPINFO) move to the free ring with their
  // payloads, while the first GOTO and the COLOR stay. Destroying must therefore release payloads
  // from both rings, the cycle's nested motion included.
  ClsDiscardRange(toolpath->records, BsListPrev(toolpath->records), toolpath, &out);
  ASSERT_EQ(ClsDestroy(&toolpath), 0);
  EXPECT_EQ(toolpath, nullptr);  // the leak checker sees the rest
}

// Clearing differs from discarding: payloads are released and type and flags zeroed, so the spares
// are blank. Header fields such as the radius stay, and a null toolpath is accepted as a success.
TEST(ClsClear, ZeroFillsTheNodesKeepsThemInOrderAndDrawsANewId) {
  ToolpathPtr toolpath = GotoToolpath(2);
  CLSToolOp_t* cycle = AppendCycleWithMotion(toolpath.get());
  // Set by hand so that the zero check on flags below has something to detect.
  cycle->flags = CLS_FLAG_SPLIT;
  const MOPINFO_t info{1, 2, 3, 4};
  EXPECT_GE(ClsAppendMopInfoRecord(&info, toolpath.get()), 0);
  EXPECT_GE(ClsAppendColor(CLS_MOTION_RETRACT, toolpath.get()), 0);
  toolpath->toolRadius = 4;
  // A snapshot of the node pointers, taken while they are still linked, to compare with the free
  // ring afterwards.
  const std::vector<CLSToolOp_t*> nodes = RingNodes(toolpath->records);
  const int32_t oldId = toolpath->id;

  ASSERT_EQ(ClsClear(toolpath.get()), 0);
  EXPECT_EQ(toolpath->records, nullptr);
  EXPECT_EQ(RingNodes(toolpath->freeRing), nodes);
  for (CLSToolOp_t* node : nodes) {
    EXPECT_EQ(node->type, 0);
    EXPECT_EQ(node->payload, nullptr);
    EXPECT_EQ(node->flags, 0);
  }
  EXPECT_NE(toolpath->id, oldId);
  EXPECT_EQ(toolpath->toolRadius, 4);
  EXPECT_EQ(ClsClear(nullptr), 0);
}

// Spares are taken from the front of the free ring, so a refilled toolpath gets its nodes back in
// their former order. The caller receives a node linked only to itself and has to append it.
TEST(ClsAllocRecord, TakesSparesFirstAndInOrderWithoutAllocatingNodes) {
  ToolpathPtr toolpath = GotoToolpath(3);
  const std::vector<CLSToolOp_t*> nodes = RingNodes(toolpath->records);
  ClsClear(toolpath.get());
  AllocCounter counter;
  for (CLSToolOp_t* expected : nodes) {
    CLSToolOp_t* node = nullptr;
    ASSERT_EQ(ClsAllocRecord(CLS_RAPID, toolpath.get(), &node), 0);
    EXPECT_EQ(node, expected);
    EXPECT_EQ(node->next, node);
    EXPECT_EQ(node->prev, node);
    // Puts the node under the toolpath's ownership; left unlinked, it would belong to neither ring
    // and leak.
    BsListAppend(node, &toolpath->records);
  }
  // Counted since the counter was built after the clear, so the allocations of the setup are not
  // included.
  EXPECT_EQ(counter.Count(), 0);  // RAPID has no payload, the nodes are spares
  EXPECT_EQ(toolpath->freeRing, nullptr);
}

TEST(ClsAllocRecord, PayloadBlocksByType) {
  // Runs past CLS_MOPINFO on purpose: types from there on must be accepted too and get no payload
  // block.
  for (int32_t type = CLS_RAPID; type <= 27; ++type) {
    SCOPED_TRACE(type);
    CLSToolOp_t* node = nullptr;
    // With a null toolpath there is no free ring to draw on, so the node is newly allocated and
    // belongs to the caller.
    ASSERT_EQ(ClsAllocRecord(type, nullptr, &node), 0);
    EXPECT_EQ(node->type, type);
    EXPECT_EQ(node->flags, 0);
    const size_t size = ClsPayloadSize(type);
    // RAPID has no payload and a COLOR carries only a code. A MOPINFO record starts with a null
    // payload as well, although the append function gives it one.
    const bool hasBlock = (type != CLS_RAPID && type != CLS_COLOR && type < CLS_MOPINFO);
    EXPECT_EQ(size > 0, hasBlock);
    if (hasBlock) {
      ASSERT_NE(node->payload, nullptr);
      EXPECT_TRUE(AllZero(node->payload, size));
    } else {
      EXPECT_EQ(node->payload, nullptr);
    }
    // No toolpath owns this node, so the test frees it as a ring of one; the call also nulls the
    // pointer.
    ClsFreeRing(&node);
    EXPECT_EQ(node, nullptr);
  }
}

// A spare left by a discarded range still owns its payload: reusing it for
// any type, COLOR and RAPID included, must release that payload first.
TEST(ClsAllocRecord, ReusingADiscardedSpareReleasesItsOldPayload) {
  for (int32_t newType : {CLS_RAPID, CLS_COLOR, CLS_GOTO, CLS_CYCLE, CLS_MOPINFO}) {
    SCOPED_TRACE(newType);
    ToolpathPtr toolpath = GotoToolpath(1);
    AppendCycleWithMotion(toolpath.get());
    const MOPINFO_t info{1, 2, 3, 4};
    EXPECT_GE(ClsAppendMopInfoRecord(&info, toolpath.get()), 0);
    EXPECT_GE(ClsAppendText(u"PPRINT", u"spare", toolpath.get()), 0);
    EXPECT_GE(ClsAppendColor(CLS_MOTION_CUT, toolpath.get()), 0);
    EXPECT_GE(ClsAppendGoto(&kOrigin, &kUp, toolpath.get()), 0);
    CLSToolOp_t* out = nullptr;
    // Six records were appended and the first and last GOTO serve as bounds, so the four between
    // them become spares: CYCLE, MOPINFO, PPRINT and COLOR. Each new type is thus tried on each
    // kind of old payload.
    ClsDiscardRange(toolpath->records, BsListPrev(toolpath->records), toolpath.get(), &out);
    ASSERT_EQ(RingNodes(toolpath->freeRing).size(), 4u);
    for (int i = 0; i < 4; ++i) {
      CLSToolOp_t* node = nullptr;
      ASSERT_EQ(ClsAllocRecord(newType, toolpath.get(), &node), 0);
      EXPECT_EQ(node->type, newType);
      if (ClsPayloadSize(newType) > 0) {
        // A reused block must look like a new one: zeroes, with nothing left from the previous
        // record.
        EXPECT_TRUE(AllZero(node->payload, ClsPayloadSize(newType)));
      } else {
        EXPECT_EQ(node->payload, nullptr);
      }
      BsListAppend(node, &toolpath->records);
    }
    // The leak checker reports any nested toolpath, MOP-info or block left behind.
  }
}

// Recycling and discarding leave old flags on a spare, so clearing them is the allocator's job.
// Without that, a new record would inherit edit marks from an unrelated one.
TEST(ClsAllocRecord, AReusedNodeStartsWithFlagsZero) {
  ToolpathPtr toolpath = GotoToolpath(4);
  std::vector<CLSToolOp_t*> nodes = RingNodes(toolpath->records);
  nodes[1]->flags = CLS_FLAG_NO_EVENT | CLS_FLAG_SPLIT;
  nodes[3]->flags = CLS_FLAG_HEIGHT_EDIT;
  CLSToolOp_t* last = nodes[3];
  // A record has to be unlinked before it is recycled, since it is about to be linked into the
  // free ring through the same next and prev fields.
  BsListRemove(last, &toolpath->records);
  ASSERT_EQ(ClsRecycleRecord(toolpath.get(), &last), 0);  // the flags stay on the spare
  CLSToolOp_t* out = nullptr;
  ClsDiscardRange(nodes[0], nodes[2], toolpath.get(), &out);  // so do these
  // Both calls add at the tail: node 3 was recycled first, then node 1 discarded as the only
  // record between 0 and 2.
  ASSERT_EQ(RingNodes(toolpath->freeRing), (std::vector<CLSToolOp_t*>{nodes[3], nodes[1]}));
  for (int i = 0; i < 2; ++i) {
    CLSToolOp_t* node = nullptr;
    ASSERT_EQ(ClsAllocRecord(CLS_GOTO, toolpath.get(), &node), 0);
    EXPECT_EQ(node->flags, 0);
    BsListAppend(node, &toolpath->records);
  }
}

// The payload has to be obtained before a spare is unlinked. In the other order, a failure would
// lose the node or change the ring.
TEST(ClsAllocRecord, OutOfMemoryLeavesTheFreeRingAsItWas) {
  ScopedErrorRecorder errors;
  ToolpathPtr toolpath = GotoToolpath(2);
  const std::vector<CLSToolOp_t*> nodes = RingNodes(toolpath->records);
  ClsClear(toolpath.get());
  CLSToolOp_t* node = nullptr;
  {
    AllocFault fault(1);  // the payload block of an arc, too large for the node
    EXPECT_EQ(ClsAllocRecord(CLS_CIRCLE, toolpath.get(), &node), ERR_OUT_OF_MEMORY);
  }
  EXPECT_EQ(node, nullptr);
  EXPECT_EQ(RingNodes(toolpath->freeRing), nodes);
  // Without spares an arc needs two allocations, so each is failed in turn. When the second one
  // fails, the payload already obtained must be freed.
  for (int64_t failing : {1, 2}) {  // payload, then node of a new allocation
    AllocFault fault(failing);
    EXPECT_EQ(ClsAllocRecord(CLS_CIRCLE, nullptr, &node), ERR_OUT_OF_MEMORY);
    EXPECT_EQ(node, nullptr);
  }
  {
    AllocFault fault(1);  // a GOTO's payload lives in its node: one block
    EXPECT_EQ(ClsAllocRecord(CLS_GOTO, nullptr, &node), ERR_OUT_OF_MEMORY);
    EXPECT_EQ(node, nullptr);
  }
  EXPECT_EQ(ClsAllocRecord(CLS_GOTO, nullptr, nullptr), ERR_BAD_ARGUMENT);
}

TEST(ClsRecycleRecord, ReleasesThePayloadKeepsAColorCodeAndClearsTheCaller) {
  ToolpathPtr toolpath = NewToolpath();
  AppendCycleWithMotion(toolpath.get());
  const MOPINFO_t info{1, 2, 3, 4};
  EXPECT_GE(ClsAppendMopInfoRecord(&info, toolpath.get()), 0);
  EXPECT_GE(ClsAppendColor(CLS_MOTION_PLUNGE, toolpath.get()), 0);
  // RingNodes returns a separate vector, so the loop may unlink nodes from the record ring as it
  // goes.
  for (CLSToolOp_t* node : RingNodes(toolpath->records)) {
    // Read before recycling, which sets the type to 0; the check below needs to know what the
    // record was.
    const int32_t type = node->type;
    node->flags = CLS_FLAG_SPLIT;
    BsListRemove(node, &toolpath->records);
    CLSToolOp_t* handle = node;
    ASSERT_EQ(ClsRecycleRecord(toolpath.get(), &handle), 0);
    EXPECT_EQ(handle, nullptr);
    EXPECT_EQ(node->type, 0);
    EXPECT_EQ(node->flags, CLS_FLAG_SPLIT);
    if (type == CLS_COLOR) {
      // The colour code is still readable on the spare. Hence a non-null payload field on a spare
      // is not by itself proof of an owned block.
      EXPECT_EQ(ClsRecordColorCode(node), CLS_MOTION_PLUNGE);
    } else {
      EXPECT_EQ(node->payload, nullptr);
    }
  }
  EXPECT_EQ(RingNodes(toolpath->freeRing).size(), 3u);
  ScopedErrorRecorder errors;
  CLSToolOp_t* none = nullptr;
  EXPECT_EQ(ClsRecycleRecord(toolpath.get(), &none), ERR_BAD_ARGUMENT);
  EXPECT_EQ(ClsRecycleRecord(toolpath.get(), nullptr), ERR_BAD_ARGUMENT);
}

// One discard request on five GOTOs with x = 1 to 5. Indices start at 0, so the record at index i
// has x = i + 1.
struct DiscardCase {
  const char* name;
  int after;                 // index into the records
  int end;                   // index, -1 for null
  std::vector<double> kept;  // x of the records that stay
  int moved;
};

// Both bounds stay in place. With after = 0 and end = 3, the records at 1 and 2 (x = 2 and 3) move
// and 1, 4, 5 remain. When after is the last record nothing moves, even if end lies earlier: the
// walk does not wrap past the head.
TEST(ClsDiscardRange, MovesTheRecordsStrictlyBetweenAsTheyAre) {
  const std::vector<DiscardCase> cases = {
      {"inner run", 0, 3, {1, 4, 5}, 2},
      {"after right before end", 1, 2, {1, 2, 3, 4, 5}, 0},
      {"to the end of the ring", 2, -1, {1, 2, 3}, 2},
      {"after is the last record", 4, 1, {1, 2, 3, 4, 5}, 0},
  };
  for (const DiscardCase& c : cases) {
    SCOPED_TRACE(c.name);
    ToolpathPtr toolpath = GotoToolpath(5);
    std::vector<CLSToolOp_t*> nodes = RingNodes(toolpath->records);
    CLSToolOp_t* after = nodes[c.after];
    CLSToolOp_t* end = c.end < 0 ? nullptr : nodes[c.end];
    CLSToolOp_t* out = nullptr;
    ClsDiscardRange(after, end, toolpath.get(), &out);
    // The cursor handed back is the record before the gap, which is still on the record ring.
    EXPECT_EQ(out, after);
    std::vector<double> kept;
    for (CLSToolOp_t* node : RingNodes(toolpath->records)) kept.push_back(ClsPayload<CLSGOTO_t>(node)->point.x);
    EXPECT_EQ(kept, c.kept);
    const std::vector<CLSToolOp_t*> spares = RingNodes(toolpath->freeRing);
    ASSERT_EQ(static_cast<int>(spares.size()), c.moved);
    for (int i = 0; i < c.moved; ++i) {
      EXPECT_EQ(spares[i], nodes[c.after + 1 + i]);  // in order
      EXPECT_EQ(spares[i]->type, CLS_GOTO);          // type and payload kept
      // The first spare sits at index after + 1 and so has x = after + 2.
      EXPECT_EQ(ClsPayload<CLSGOTO_t>(spares[i])->point.x, c.after + 2 + i);
    }
  }
}

// Unlike ClsDiscardRange, the start record goes too. Here records 1, 2 and 3 move, and the GOTO at
// 4, being a position, survives as the end.
TEST(ClsDiscardRangeToPosition, AnEndPositionStaysAndBecomesTheCursor) {
  ToolpathPtr toolpath = GotoToolpath(2);
  EXPECT_GE(ClsAppendColor(CLS_MOTION_CUT, toolpath.get()), 0);
  EXPECT_GE(ClsAppendText(u"PPRINT", u"x", toolpath.get()), 0);
  const POINT3_t p = At(9);
  EXPECT_GE(ClsAppendGoto(&p, &kUp, toolpath.get()), 0);
  std::vector<CLSToolOp_t*> nodes = RingNodes(toolpath->records);
  CLSToolOp_t* out = nullptr;
  ClsDiscardRangeToPosition(nodes[1], nodes[4], toolpath.get(), &out);
  EXPECT_EQ(out, nodes[4]);
  EXPECT_EQ(RingNodes(toolpath->records), (std::vector<CLSToolOp_t*>{nodes[0], nodes[4]}));
  EXPECT_EQ(RingNodes(toolpath->freeRing), (std::vector<CLSToolOp_t*>{nodes[1], nodes[2], nodes[3]}));
}

// The COLOR at index 2 is the end but no position, so it moves along with record 1 and the cursor
// advances to the GOTO at 3. The discarded COLOR keeps its type and code.
TEST(ClsDiscardRangeToPosition, AnEndOfAnotherTypeGoesTooAndTheCursorIsTheRecordAfterIt) {
  ToolpathPtr toolpath = GotoToolpath(2);
  EXPECT_GE(ClsAppendColor(CLS_MOTION_CUT, toolpath.get()), 0);
  const POINT3_t p = At(9);
  EXPECT_GE(ClsAppendGoto(&p, &kUp, toolpath.get()), 0);
  std::vector<CLSToolOp_t*> nodes = RingNodes(toolpath->records);
  CLSToolOp_t* out = nullptr;
  ClsDiscardRangeToPosition(nodes[1], nodes[2], toolpath.get(), &out);
  EXPECT_EQ(out, nodes[3]);
  EXPECT_EQ(RingNodes(toolpath->records), (std::vector<CLSToolOp_t*>{nodes[0], nodes[3]}));
  EXPECT_EQ(nodes[2]->type, CLS_COLOR);
  EXPECT_EQ(ClsRecordColorCode(nodes[2]), CLS_MOTION_CUT);
}

// The walk stops at the end of the ring when end is not met: the cursor must
// then stay on the record ring, never on a node of the free ring.
TEST(ClsDiscardRangeToPosition, AWalkThatReachesTheRingEndLeavesACursorOnTheRing) {
  struct Case {
    int start;
    int end;  // -1 for null
    size_t kept;
    int out;  // index of the cursor, -1 for null
  };
  const std::vector<Case> cases = {
      {2, -1, 2, 1},   // end never met: the record before start
      {3, 1, 3, 2},    // end lies before start
      {0, -1, 0, -1},  // every record moved
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    ToolpathPtr toolpath = GotoToolpath(4);
    std::vector<CLSToolOp_t*> nodes = RingNodes(toolpath->records);
    // Starts out non-null so that the last case proves null is really written when no records are
    // left.
    CLSToolOp_t* out = nodes[0];
    // With start 3 and end 1, only record 3 moves: the walk reaches the ring's end without meeting
    // 1, three records stay, and the cursor falls back to record 2.
    ClsDiscardRangeToPosition(nodes[c.start], c.end < 0 ? nullptr : nodes[c.end], toolpath.get(), &out);
    EXPECT_EQ(RingNodes(toolpath->records).size(), c.kept);
    EXPECT_EQ(out, c.out < 0 ? nullptr : nodes[c.out]);
  }
}

TEST(ClsCopyPayload, CopiesTypeFlagsAndPayloadByType) {
  ToolpathPtr toolpath = NewToolpath();
  EXPECT_GE(ClsAppendColor(CLS_MOTION_ENGAGE, toolpath.get()), 0);
  CLSToolOp_t* extrusion = AppendBare(CLS_EXTRUSION, toolpath.get());
  ClsPayload<CLSEXTRUSION_t>(extrusion)->amount = 0.125;
  extrusion->flags = CLS_FLAG_SPLIT;
  std::vector<CLSToolOp_t*> nodes = RingNodes(toolpath->records);

  CLSToolOp_t* colour = nullptr;
  // The destination is allocated ahead of the counter, so that only the copy itself is measured.
  EXPECT_GE(ClsAllocRecord(CLS_COLOR, nullptr, &colour), 0);
  {
    AllocCounter counter;
    ASSERT_EQ(ClsCopyPayload(nodes[0], colour), 0);
    EXPECT_EQ(counter.Count(), 0);  // a COLOR code allocates nothing
  }
  EXPECT_EQ(ClsRecordColorCode(colour), CLS_MOTION_ENGAGE);

  CLSToolOp_t* copy = nullptr;
  EXPECT_GE(ClsAllocRecord(CLS_EXTRUSION, nullptr, &copy), 0);
  ASSERT_EQ(ClsCopyPayload(nodes[1], copy), 0);
  EXPECT_EQ(ClsPayload<CLSEXTRUSION_t>(copy)->amount, 0.125);
  // Flags travel with the copy, whereas a plain allocation starts them at zero.
  EXPECT_EQ(copy->flags, CLS_FLAG_SPLIT);
  ClsFreeRing(&colour);
  ClsFreeRing(&copy);
}

TEST(ClsCloneRecord, CycleAndMopInfoCopiesAreTheirOwnAndFreedOnce) {
  ToolpathPtr source = NewToolpath();
  CLSToolOp_t* cycle = AppendCycleWithMotion(source.get());
  const MOPINFO_t info{7, 0.5, 0.01, 0.02};
  EXPECT_GE(ClsAppendMopInfoRecord(&info, source.get()), 0);
  CLSToolOp_t* mopInfo = BsListPrev(source->records);

  ToolpathPtr target = NewToolpath();
  CLSToolOp_t* cycleCopy = nullptr;
  CLSToolOp_t* infoCopy = nullptr;
  ASSERT_EQ(ClsCloneRecord(cycle, target.get(), &cycleCopy), 0);
  ASSERT_EQ(ClsCloneRecord(mopInfo, target.get(), &infoCopy), 0);
  // Cloning takes a toolpath to draw spares from but does not link the result; the caller appends
  // it, which also settles who frees it.
  BsListAppend(cycleCopy, &target->records);
  BsListAppend(infoCopy, &target->records);
  // Different pointers show a deep copy. A shared motion or MOP-info block would be freed by both
  // toolpaths.
  EXPECT_NE(ClsPayload<CLSCYCLE_t>(cycleCopy)->motion, ClsPayload<CLSCYCLE_t>(cycle)->motion);
  EXPECT_NE(infoCopy->payload, mopInfo->payload);
  source.reset();  // the copies must not reach into the freed source
  EXPECT_EQ(RingNodes(ClsPayload<CLSCYCLE_t>(cycleCopy)->motion->records).size(), 2u);
  EXPECT_EQ(ClsPayload<MOPINFO_t>(infoCopy)->opType, 7);
}

TEST(ClsCloneRecord, OutOfMemoryAnywhereHandsOutNothing) {
  ToolpathPtr source = NewToolpath();
  CLSToolOp_t* cycle = AppendCycleWithMotion(source.get());
  const MOPINFO_t info{7, 0.5, 0.01, 0.02};
  EXPECT_GE(ClsAppendMopInfoRecord(&info, source.get()), 0);
  ScopedErrorRecorder errors;
  for (CLSToolOp_t* record : {cycle, BsListPrev(source->records)}) {
    // Fails allocation 1, then 2, and so on until the clone succeeds, so the test needs no fixed
    // count of allocations and keeps covering them if that count changes.
    for (int64_t failing = 1;; ++failing) {
      ToolpathPtr target = NewToolpath();
      CLSToolOp_t* out = nullptr;
      int32_t result = 0;
      {
        AllocFault fault(failing);
        result = ClsCloneRecord(record, target.get(), &out);
      }
      if (result == 0) {
        // The successful clone is linked into the target so that it is freed with it.
        BsListAppend(out, &target->records);
        break;
      }
      EXPECT_EQ(result, ERR_OUT_OF_MEMORY);
      EXPECT_EQ(out, nullptr);
      EXPECT_EQ(target->records, nullptr);
      EXPECT_EQ(errors.Records().back().code, ERR_OUT_OF_MEMORY);
    }
  }
}

TEST(ClsCopy, IntoANewToolpathCopiesTheWholeHeader) {
  ToolpathPtr source = NewToolpath();
  BuildEveryType(source.get(), 1);
  ClsCopyText(source->name, u"Contour");
  ClsCopyText(source->toolName, u"EM 6");
  source->msys.zAxis = kUp;
  source->rotaryAxisDir = {1, 0, 0};
  source->reserved = 9;
  source->stamp = 77;
  CLS_t* copy = nullptr;
  ASSERT_EQ(ClsCopy(source.get(), &copy), 0);
  ToolpathPtr owner(copy);
  CLS_t expected = *source;
  // The copy has its own record ring and no spares. With those two pointers adjusted, the
  // remaining bytes must match, including the id, which a full copy takes from its source.
  expected.records = copy->records;
  expected.freeRing = nullptr;
  EXPECT_EQ(std::memcmp(copy, &expected, sizeof expected), 0);
  ExpectSameRecords(source.get(), copy);
}

// Copying onto an existing toolpath is selective: names, tool values, MSYS frame, id and stamp are
// taken over, while the rotary axis, its point and the reserved field stay. The target gets
// differing values in those fields first, to make the distinction visible.
TEST(ClsCopy, IntoAnExistingToolpathKeepsItsRotaryFieldsAndReserved) {
  ToolpathPtr source = GotoToolpath(2);
  ClsCopyText(source->name, u"Src");
  for (int i = 0; i < CLS_TOOLNAME_SIZE; ++i) source->toolName[i] = u'T';  // no terminator
  source->toolRadius = 1;
  source->cornerRadius = 2;
  source->toolLength = 3;
  source->taperAngle = 4;
  source->tipAngle = 5;
  source->extraToolValue = 6;
  source->msys.origin = {1, 2, 3};
  source->rotaryAxisDir = {1, 0, 0};
  source->rotaryAxisPoint = {5, 5, 5};
  source->reserved = 8;
  source->stamp = 42;

  ToolpathPtr target = GotoToolpath(3);
  target->rotaryAxisDir = {0, 1, 0};
  target->rotaryAxisPoint = {7, 7, 7};
  target->reserved = -1;
  CLS_t* handle = target.get();
  ASSERT_EQ(ClsCopy(source.get(), &handle), 0);
  EXPECT_EQ(handle, target.get());
  EXPECT_EQ(std::u16string(target->name), u"Src");
  // The unterminated source name has to arrive cut to 128 characters with a terminator; otherwise
  // building this string would read past the field.
  EXPECT_EQ(std::u16string(target->toolName), std::u16string(128, u'T'));
  EXPECT_EQ(target->extraToolValue, 6);
  EXPECT_EQ(target->tipAngle, 5);
  EXPECT_EQ(target->msys.origin.z, 3);
  EXPECT_EQ(target->rotaryAxisDir.y, 1);
  EXPECT_EQ(target->rotaryAxisPoint.x, 7);
  EXPECT_EQ(target->reserved, -1);
  EXPECT_EQ(target->id, source->id);
  EXPECT_EQ(target->stamp, 42);
  ExpectSameRecords(source.get(), target.get());
  // The old records became spares and the copy reused them.
  EXPECT_EQ(RingNodes(target->freeRing).size(), 1u);
}

// A null source and a copy onto itself both succeed without effect. The second case matters
// because a copy first turns the target's records into spares, which here would empty the source.
TEST(ClsCopy, NothingToDoAndBadArguments) {
  ScopedErrorRecorder errors;
  ToolpathPtr toolpath = GotoToolpath(1);
  CLS_t* handle = toolpath.get();
  EXPECT_EQ(ClsCopy(nullptr, &handle), 0);
  EXPECT_EQ(ClsCopy(toolpath.get(), &handle), 0);  // onto itself
  EXPECT_EQ(RingNodes(toolpath->records).size(), 1u);
  EXPECT_EQ(ClsCopy(toolpath.get(), nullptr), ERR_BAD_ARGUMENT);
}

// Every allocation of a deep copy is made to fail in turn: a new destination
// is never handed out half-built and nothing leaks.
TEST(ClsCopy, OutOfMemoryAnywhereLeavesANewDestinationNull) {
  ToolpathPtr source = NewToolpath();
  BuildEveryType(source.get(), 2);
  ScopedErrorRecorder errors;
  int64_t failing = 1;
  for (;; ++failing) {
    CLS_t* copy = nullptr;
    int32_t result = 0;
    {
      AllocFault fault(failing);
      result = ClsCopy(source.get(), &copy);
    }
    if (result == 0) {
      ToolpathPtr owner(copy);
      ExpectSameRecords(source.get(), copy);
      break;
    }
    // ASSERT rather than EXPECT: another error code would otherwise keep this endless loop
    // running.
    ASSERT_EQ(result, ERR_OUT_OF_MEMORY) << failing;
    EXPECT_EQ(copy, nullptr);
  }
  EXPECT_GT(failing, 30);  // every record and nested record was reached
}

// An existing destination is not rolled back: the caller still owns it, with the records that fit.
// The source's id is not taken over, so a partial copy cannot pass for the full one.
TEST(ClsCopy, OutOfMemoryIntoAnExistingToolpathKeepsWhatWasCopied) {
  ToolpathPtr source = GotoToolpath(3);
  ToolpathPtr target = NewToolpath();
  CLS_t* handle = target.get();
  {
    AllocFault fault(3);  // one block per GOTO: the third
    EXPECT_EQ(ClsCopy(source.get(), &handle), ERR_OUT_OF_MEMORY);
  }
  EXPECT_EQ(handle, target.get());
  EXPECT_EQ(RecordTypes(target.get()), (std::vector<int32_t>{CLS_GOTO, CLS_GOTO}));
  EXPECT_NE(target->id, source->id);
}

// End to end: a toolpath of every record type, deep-copied; the source goes,
// the copy stays intact and independent; cleared and refilled, the copy
// reuses its old nodes in their order.
TEST(ClsLifecycle, CopyDestroySourceClearAndRefill) {
  ToolpathPtr source = NewToolpath();
  BuildEveryType(source.get(), 3);
  std::vector<int32_t> everyType;
  for (int32_t type = CLS_RAPID; type <= CLS_MOPINFO; ++type) everyType.push_back(type);
  ASSERT_EQ(RecordTypes(source.get()), everyType);
  // A second toolpath built with the same argument serves as the reference, since the source is
  // destroyed before the comparison.
  ToolpathPtr expected = NewToolpath();
  BuildEveryType(expected.get(), 3);

  CLS_t* copy = nullptr;
  ASSERT_EQ(ClsCopy(source.get(), &copy), 0);
  ToolpathPtr owner(copy);
  EXPECT_EQ(copy->id, source->id);
  source.reset();
  ExpectSameRecords(expected.get(), copy);

  const std::vector<CLSToolOp_t*> nodes = RingNodes(copy->records);
  ASSERT_EQ(ClsClear(copy), 0);
  EXPECT_EQ(RingNodes(copy->freeRing), nodes);

  int64_t freshAllocations = 0;
  {
    // Measures how many allocations the same refill costs without spares. The block ends this
    // counter before the second one starts.
    ToolpathPtr fresh = NewToolpath();
    AllocCounter counter;
    BuildEveryType(fresh.get(), 4);
    freshAllocations = counter.Count();
    // The reference now holds the contents built with 4, matching the refill below; the earlier
    // reference is freed by the assignment.
    expected = std::move(fresh);
  }
  AllocCounter counter;
  BuildEveryType(copy, 4);
  // The 26 top-level nodes come from the free ring; payloads and nested
  // toolpaths are allocated as before.
  EXPECT_EQ(counter.Count(), freshAllocations - 26);
  EXPECT_EQ(RingNodes(copy->records), nodes);
  EXPECT_EQ(copy->freeRing, nullptr);
  ExpectSameRecords(expected.get(), copy);
}

// Clearing two GOTOs and appending one leaves the source with one record and one spare, so neither
// ring is empty. The header copy must take neither pointer, or two toolpaths would own the same
// nodes.
TEST(ClsCopyHeader, CopiesTheHeaderWithEmptyRings) {
  ToolpathPtr source = GotoToolpath(2);
  ClsClear(source.get());
  EXPECT_GE(ClsAppendGoto(&kOrigin, &kUp, source.get()), 0);
  source->stamp = 5;
  ClsCopyText(source->name, u"Head");
  CLS_t* copy = nullptr;
  ASSERT_EQ(ClsCopyHeader(source.get(), &copy), 0);
  ToolpathPtr owner(copy);
  EXPECT_EQ(copy->id, source->id);
  EXPECT_EQ(copy->stamp, 5);
  EXPECT_EQ(std::u16string(copy->name), u"Head");
  EXPECT_EQ(copy->records, nullptr);
  EXPECT_EQ(copy->freeRing, nullptr);

  ScopedErrorRecorder errors;
  CLS_t* none = nullptr;
  {
    AllocFault fault(1);
    EXPECT_EQ(ClsCopyHeader(source.get(), &none), ERR_OUT_OF_MEMORY);
  }
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(ClsCopyHeader(nullptr, &none), ERR_BAD_ARGUMENT);
}

// Pins the number, so changing the archive version requires a deliberate change here too.
TEST(ClsGetArchiveVersion, IsFive) { EXPECT_EQ(ClsGetArchiveVersion(), 5); }

TEST(ClsCopyText, CutsToTheFieldAndKeepsTheTerminator) {
  // Filled without a terminator, so the one found afterwards must come from the copy: four
  // elements hold ABC plus the terminator. A null text empties the field.
  char16_t field[4] = {u'x', u'x', u'x', u'x'};
  ClsCopyText(field, u"ABCDEF");
  EXPECT_EQ(std::u16string(field), u"ABC");
  ClsCopyText(field, nullptr);
  EXPECT_EQ(field[0], 0);
}

// A new parameter text gets a block of its own size; the keyword stays, and
// a failure leaves the record as it was.
TEST(ClsTextRecordSetParams, ReplacesTheBlockForTheNewText) {
  CLSToolOp_t* created = nullptr;
  ASSERT_EQ(ClsAllocTextRecord(u"PPRINT", u"", nullptr, &created), 0);
  ClsRecordPtr record(created);
  // Longer than the field, so the result is the largest possible text and the payload reaches the
  // full size of CLSTEXT_t.
  const std::u16string longer(2000, u'x');  // cut to the field
  ASSERT_EQ(ClsTextRecordSetParams(record.get(), longer.c_str()), 0);
  const auto* text = ClsPayload<CLSTEXT_t>(record.get());
  EXPECT_EQ(std::u16string(text->keyword), u"PPRINT");
  EXPECT_EQ(std::u16string(text->params), longer.substr(0, CLS_PARAMS_SIZE - 1));
  EXPECT_EQ(ClsRecordPayloadSize(record.get()), sizeof(CLSTEXT_t));
  ScopedErrorRecorder recorder;
  {
    AllocFault fault(1);
    // The new block has to be obtained before the old one is released, as the long text must still
    // be there after the failure.
    EXPECT_EQ(ClsTextRecordSetParams(record.get(), u"short"), ERR_OUT_OF_MEMORY);
  }
  EXPECT_EQ(std::u16string(ClsPayload<CLSTEXT_t>(record.get())->params), longer.substr(0, CLS_PARAMS_SIZE - 1));
  ASSERT_EQ(ClsTextRecordSetParams(record.get(), u"short"), 0);
  // The payload is only as long as its text: five letters and the terminator make six characters
  // after the start of params. Code must therefore not read or copy sizeof(CLSTEXT_t) bytes from
  // such a record.
  EXPECT_EQ(ClsRecordPayloadSize(record.get()), offsetof(CLSTEXT_t, params) + 6 * sizeof(char16_t));
  CLSToolOp_t* rapid = nullptr;
  ASSERT_EQ(ClsAllocRecord(CLS_RAPID, nullptr, &rapid), 0);
  ClsRecordPtr notText(rapid);
  // Only a text record has parameters, so another type is refused just like a null record.
  EXPECT_EQ(ClsTextRecordSetParams(notText.get(), u"x"), ERR_BAD_ARGUMENT);
  EXPECT_EQ(ClsTextRecordSetParams(nullptr, u"x"), ERR_BAD_ARGUMENT);
}

}  // namespace
