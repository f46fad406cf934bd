#include "nlibinterface.h"

#include <gtest/gtest.h>

#include <vector>

#include "alloc.h"
#include "alloc_fixture.h"
#include "error_recorder.h"
#include "nlibutil.h"
#include "shell_builder.h"

namespace {

// A created stack, ended and freed at the end of the test.
struct OwnedStack {
  OwnedStack() { EXPECT_EQ(NLIBStackCreate(&stack), 0); }
  ~OwnedStack() {
    NLIBStackEnd(stack);
    AllocFree(stack);
  }
  NLIBSTACK_t* stack = nullptr;
};

std::vector<const NBLOCK*> ListBlocks(const NLIBSTACK_t* stack, int32_t list) {
  std::vector<const NBLOCK*> blocks;
  for (auto* block = static_cast<const NBLOCK*>(stack->heads[list]); block != nullptr; block = block->next) {
    blocks.push_back(block);
  }
  return blocks;
}

std::vector<std::vector<const NBLOCK*>> AllLists(const NLIBSTACK_t* stack) {
  std::vector<std::vector<const NBLOCK*>> lists;
  for (int32_t list = 0; list < NSTACK_LISTS; ++list) lists.push_back(ListBlocks(stack, list));
  return lists;
}

// NLib storage only, no kernel records: the stack is all that holds it.
void Allocate(NLIBSTACK_t* stack, int32_t curves, int32_t surfaces) {
  for (int32_t i = 0; i < curves; ++i) {
    NCURVE* curve = S_getcus(stack);
    curve->knots = NKNOTS{3, S_getknt(3, stack)};
  }
  for (int32_t i = 0; i < surfaces; ++i) S_getsus(stack);
}

}  // namespace

TEST(NlibStack, CreateGivesAnEmptyStackOrNothing) {
  {
    OwnedStack owned;
    ASSERT_NE(owned.stack, nullptr);
    EXPECT_EQ(StackBlockCount(owned.stack), 0);
  }
  ScopedErrorRecorder errors;
  EXPECT_EQ(NLIBStackCreate(nullptr), -2);
  AllocHookGuard guard;
  NLIBSTACK_t* stack = nullptr;
  AllocFailAt(1);
  EXPECT_EQ(NLIBStackCreate(&stack), -7);
  EXPECT_EQ(stack, nullptr);
  EXPECT_EQ(errors.Codes(), (std::vector<int32_t>{-2, -7}));
  NLIBStackEnd(nullptr);
}

TEST(NlibStack, DefaultStackIsOneAndTheSame) {
  NLIBSTACK_t* stack = NLIBStackDefault();
  ASSERT_NE(stack, nullptr);
  EXPECT_EQ(NLIBStackDefault(), stack);
}

TEST(NlibStackMerge, DestinationBlocksComeFirstInEveryList) {
  OwnedStack source, destination;
  Allocate(destination.stack, 1, 1);
  Allocate(source.stack, 2, 0);
  const auto sourceLists = AllLists(source.stack);
  const auto destinationLists = AllLists(destination.stack);

  EXPECT_EQ(NLIBStackMerge(source.stack, destination.stack), 0);
  for (int32_t list = 0; list < NSTACK_LISTS; ++list) {
    std::vector<const NBLOCK*> expected = destinationLists[list];
    expected.insert(expected.end(), sourceLists[list].begin(), sourceLists[list].end());
    EXPECT_EQ(ListBlocks(destination.stack, list), expected) << "list " << list;
    EXPECT_EQ(source.stack->heads[list], nullptr);
  }
  // The blocks go with the destination; the emptied source releases nothing.
}

TEST(NlibStackMerge, EmptySourceAndEmptyDestination) {
  OwnedStack source, destination;
  Allocate(destination.stack, 1, 2);
  const auto before = AllLists(destination.stack);
  EXPECT_EQ(NLIBStackMerge(source.stack, destination.stack), 0);
  EXPECT_EQ(AllLists(destination.stack), before);

  // Into an empty destination: its lists become exactly the source's.
  OwnedStack empty;
  EXPECT_EQ(NLIBStackMerge(destination.stack, empty.stack), 0);
  EXPECT_EQ(AllLists(empty.stack), before);
  EXPECT_EQ(StackBlockCount(destination.stack), 0);
}

TEST(NlibStackMerge, BucketMergeNeedsBothStacks) {
  OwnedStack source, destination;
  Allocate(source.stack, 2, 1);
  const int32_t blocks = StackBlockCount(source.stack);
  NLIBBucketMerge(source.stack, nullptr);
  NLIBBucketMerge(nullptr, destination.stack);
  EXPECT_EQ(StackBlockCount(source.stack), blocks);
  NLIBBucketMerge(source.stack, destination.stack);
  EXPECT_EQ(StackBlockCount(destination.stack), blocks);
  EXPECT_EQ(StackBlockCount(source.stack), 0);
  EXPECT_EQ(NLIBStackWalk(destination.stack), 0);
  // A stack merged into itself stays as it was.
  EXPECT_EQ(NLIBStackMerge(destination.stack, destination.stack), 0);
  EXPECT_EQ(StackBlockCount(destination.stack), blocks);
}

TEST(NlibCurveFree, ReleasesPartsPolylineAndStorageThroughTheStack) {
  OwnedStack owned;
  auto* composite = static_cast<NURBSCURVE_t*>(AllocZeroed(1, sizeof(NURBSCURVE_t)));
  ASSERT_EQ(RingCreate(sizeof(void*), &composite->parts), 0);
  for (int32_t i = 0; i < 3; ++i) {
    NURBSCURVE_t* part = MakeCurve(owned.stack);
    ASSERT_EQ(RingAppend(composite->parts, &part), 0);
  }
  ASSERT_EQ(RingCreate(160, &composite->polyline), 0);
  const char vertex[160] = {};
  ASSERT_EQ(RingAppend(composite->polyline, vertex), 0);
  EXPECT_EQ(StackBlockCount(owned.stack), 9);
  NLIBCurveFree(owned.stack, composite);
  EXPECT_EQ(StackBlockCount(owned.stack), 0);
  NLIBCurveFree(owned.stack, nullptr);
}

TEST(NlibCurveFree, ACurveOfAnotherStackLeavesItsStorageThere) {
  OwnedStack owner, other;
  NLIBCurveFree(other.stack, MakeCurve(owner.stack));
  EXPECT_EQ(StackBlockCount(owner.stack), 3);
}

TEST(NlibSurfaceFree, ReleasesThroughTheStackOrTheDefault) {
  OwnedStack owned;
  NLIBSurfaceFree(owned.stack, MakeSurface(owned.stack));
  EXPECT_EQ(StackBlockCount(owned.stack), 0);
  NLIBSTACK_t* fallback = NLIBStackDefault();
  const int32_t before = StackBlockCount(fallback);
  NLIBSurfaceFree(nullptr, MakeSurface(nullptr));
  EXPECT_EQ(StackBlockCount(fallback), before);
  NLIBSurfaceFree(nullptr, nullptr);
  NLIBShellFree(nullptr);
}
