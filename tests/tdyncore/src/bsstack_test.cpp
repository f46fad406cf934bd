/*
 * Checks a stack of fixed-size records that keeps released nodes in a spare list and takes them
 * back before allocating. Short operation strings drive most of the behaviour, with the node
 * counts compared after the last step. The other two tests steer the allocator through
 * AllocFailAt, once to show that a push needs no memory while spare nodes exist, once to provoke
 * the error codes. AllocFailAt(0) follows each provoked failure so that later allocations work
 * again.
 */
#include "bsstack.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "alloc.h"
#include "error_recorder.h"

namespace {

struct Record {
  int32_t value;
  double payload[3];
};

struct StackHolder {
  BSSTACK_t* stack = nullptr;
  // Uses EXPECT because the fatal ASSERT macros return from the enclosing function and cannot be
  // used in a constructor.
  StackHolder() { EXPECT_EQ(BsStackCreate(sizeof(Record), &stack), 0); }
  ~StackHolder() { BsStackFree(&stack); }
};

// A sequence of operations: "+n" pushes value n, "-n" pops expecting n, "-"
// pops expecting an empty stack, "c" clears; count and spare nodes after it.
struct SequenceCase {
  const char* name;
  std::vector<std::string> operations;
  int32_t count;
  int32_t spare;
};

TEST(BsStack, OperationSequences) {
  const std::vector<SequenceCase> cases = {
      {"new stack pops nothing", {"-"}, 0, 0},
      {"last in first out", {"+1", "+2", "-2", "-1", "-"}, 0, 2},
      {"pop leaves the rest", {"+1", "+2", "-2"}, 1, 1},
      {"clear empties", {"+1", "+2", "+3", "c", "-"}, 0, 3},
      {"clear on empty", {"c", "c"}, 0, 0},
      {"reuse after clear", {"+1", "+2", "+3", "c", "+4", "+5", "+6", "-6", "-5", "-4", "-"}, 0, 3},
      {"interleaved", {"+1", "-1", "+2", "+3", "-3", "+4", "-4", "-2"}, 0, 2},
  };
  for (const SequenceCase& c : cases) {
    SCOPED_TRACE(c.name);
    StackHolder holder;
    for (const std::string& op : c.operations) {
      if (op == "c") {
        BsStackClear(holder.stack);
      } else if (op == "-") {
        Record out{77, {7, 7, 7}};
        EXPECT_EQ(BsStackPop(holder.stack, &out), 0);
        EXPECT_EQ(out.value, 77);  // untouched
      } else if (op[0] == '+') {
        const int32_t v = std::stoi(op.substr(1));
        const Record in{v, {v * 1.0, v * 2.0, v * 3.0}};
        // An ASSERT leaves the whole test, so the remaining cases do not run; the holder's
        // destructor still frees the stack.
        ASSERT_EQ(BsStackPush(holder.stack, &in), 0);
      } else {
        const int32_t v = std::stoi(op.substr(1));
        Record out{};
        ASSERT_EQ(BsStackPop(holder.stack, &out), 1);
        EXPECT_EQ(out.value, v);
        // Comparing the last array element as well shows that the record is copied to its end:
        // popping 2 must give 6.0 here.
        EXPECT_EQ(out.payload[2], v * 3.0);
      }
    }
    EXPECT_EQ(BsStackCount(holder.stack), c.count);
    // Used and spare nodes together equal the greatest depth reached. "interleaved" never holds
    // more than two values, so its four pushes leave two nodes.
    EXPECT_EQ(BsListCount(holder.stack->spare), c.spare);
    EXPECT_EQ(holder.stack->top == nullptr, c.count == 0);
  }
}

TEST(BsStack, PushReusesEarliestReleasedNodeWithoutAllocating) {
  StackHolder holder;
  const Record a{1, {}}, b{2, {}}, c{3, {}};
  ASSERT_EQ(BsStackPush(holder.stack, &a), 0);
  ASSERT_EQ(BsStackPush(holder.stack, &b), 0);
  ASSERT_EQ(BsStackPush(holder.stack, &c), 0);
  BSSTACKNODE_t* first = holder.stack->used;
  Record out{};
  ASSERT_EQ(BsStackPop(holder.stack, &out), 1);  // node of c released first
  // With one node released, the head of the spare list is that node. The next pop queues its node
  // behind it, so the following push must take this one.
  BSSTACKNODE_t* released = holder.stack->spare;
  ASSERT_EQ(BsStackPop(holder.stack, &out), 1);
  AllocFailAt(1);  // any allocation now would fail
  ASSERT_EQ(BsStackPush(holder.stack, &a), 0);
  AllocFailAt(0);
  EXPECT_EQ(holder.stack->top, released);
  EXPECT_EQ(holder.stack->used, first);
  BsStackClear(holder.stack);
  // Clear keeps the used order behind the spare nodes: the oldest used node follows.
  EXPECT_EQ(BsListCount(holder.stack->spare), 3);
}

TEST(BsStack, FailuresStoreNothingAndKeepTheStack) {
  ScopedErrorRecorder errors;
  BSSTACK_t* stack = nullptr;
  EXPECT_EQ(BsStackCreate(0, &stack), -2);
  EXPECT_EQ(stack, nullptr);
  AllocFailAt(1);
  EXPECT_EQ(BsStackCreate(8, &stack), -7);
  AllocFailAt(0);
  EXPECT_EQ(stack, nullptr);
  ASSERT_EQ(BsStackCreate(sizeof(Record), &stack), 0);
  const Record a{1, {}};
  ASSERT_EQ(BsStackPush(stack, &a), 0);
  AllocFailAt(1);
  EXPECT_EQ(BsStackPush(stack, &a), -7);
  AllocFailAt(0);
  EXPECT_EQ(BsStackCount(stack), 1);
  // The codes come in call order: zero record size, failed creation, failed push.
  EXPECT_EQ(errors.Codes(), (std::vector<int32_t>{-2, -7, -7}));
  BsStackFree(&stack);
  EXPECT_EQ(stack, nullptr);
  // The pointer is already null here, and the next call passes no pointer at all; both must be
  // harmless.
  BsStackFree(&stack);
  BsStackFree(nullptr);
  EXPECT_EQ(BsStackCount(nullptr), 0);
}

}  // namespace
