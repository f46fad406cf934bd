#include "nlib.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// The storage blocks of one list, first to last, read through the layout the
// kernel relies on: the link to the next block is a block's second word.
std::vector<const NBLOCK*> Blocks(const NSTACK& stack, int32_t list) {
  std::vector<const NBLOCK*> blocks;
  for (auto* block = static_cast<const NBLOCK*>(stack.heads[list]); block != nullptr; block = block->next) {
    blocks.push_back(block);
  }
  return blocks;
}

int32_t BlockCount(const NSTACK& stack) {
  int32_t count = 0;
  for (int32_t list = 0; list < NSTACK_LISTS; ++list) count += static_cast<int32_t>(Blocks(stack, list).size());
  return count;
}

class StackTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(N_inurbs(&stack_), 0); }
  void TearDown() override { N_enurbs(&stack_); }
  NSTACK stack_;
};

NCURVE* LineCurve(NSTACK* stack) {
  NCURVE* curve = S_getcus(stack);
  curve->polygon = NPOLY{1, S_getpol(1, stack)};
  curve->degree = 1;
  curve->knots = NKNOTS{3, S_getknt(3, stack)};
  return curve;
}

}  // namespace

TEST_F(StackTest, InitialisedStackHasEmptyLists) {
  NSTACK dirty;
  std::memset(&dirty, 0xAB, sizeof(dirty));
  EXPECT_EQ(N_inurbs(&dirty), 0);
  for (void* head : dirty.heads) EXPECT_EQ(head, nullptr);
}

TEST_F(StackTest, StorageIsZeroedAndRecordedWithItsSize) {
  NHPOINT* points = S_getpol(2, &stack_);
  double* knots = S_getknt(5, &stack_);
  NHPOINT** net = S_getnet(1, 2, &stack_);
  ASSERT_NE(points, nullptr);
  ASSERT_NE(knots, nullptr);
  ASSERT_NE(net, nullptr);
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(points[i].w, 0.0);
  for (int32_t i = 0; i < 6; ++i) EXPECT_EQ(knots[i], 0.0);
  // Every point of the net is addressable and distinct.
  for (int32_t row = 0; row < 2; ++row) {
    for (int32_t column = 0; column < 3; ++column) net[row][column] = NHPOINT{1.0 * row, 1.0 * column, 0.0, 1.0};
  }
  EXPECT_EQ(net[1] - net[0], 3);
  EXPECT_EQ(BlockCount(stack_), 3);
}

TEST_F(StackTest, BlocksOfOneKindShareAListThatNamesThemselves) {
  S_getknt(0, &stack_);
  S_getknt(0, &stack_);
  int32_t knotList = -1;
  for (int32_t list = 0; list < NSTACK_LISTS; ++list) {
    if (Blocks(stack_, list).size() == 2) knotList = list;
  }
  ASSERT_GE(knotList, 0);
  for (const NBLOCK* block : Blocks(stack_, knotList)) EXPECT_EQ(block->list, knotList);
}

TEST_F(StackTest, BadSizesAndNullStacksGiveNoStorage) {
  EXPECT_EQ(S_getpol(-1, &stack_), nullptr);
  EXPECT_EQ(S_getknt(-2, &stack_), nullptr);
  EXPECT_EQ(S_getnet(1, -1, &stack_), nullptr);
  EXPECT_EQ(S_getcus(nullptr), nullptr);
  EXPECT_EQ(S_getknt(1, nullptr), nullptr);
  EXPECT_EQ(BlockCount(stack_), 0);
}

TEST_F(StackTest, EndReleasesEverythingAndLeavesTheStackEmpty) {
  LineCurve(&stack_);
  NSURF* surface = S_getsus(&stack_);
  surface->net = NNET{1, 1, S_getnet(1, 1, &stack_)};
  EXPECT_EQ(BlockCount(stack_), 5);
  N_enurbs(&stack_);
  EXPECT_EQ(BlockCount(stack_), 0);
  N_enurbs(&stack_);
  N_enurbs(nullptr);
}

TEST_F(StackTest, KillReleasesFromTheStackThatHoldsTheStorage) {
  NCURVE* kept = LineCurve(&stack_);
  NCURVE* killed = LineCurve(&stack_);
  U_kilcur(killed, &stack_);
  EXPECT_EQ(BlockCount(stack_), 3);

  // A curve of another stack goes from that stack, whichever is named.
  NSTACK other;
  N_inurbs(&other);
  NCURVE* foreign = LineCurve(&other);
  LineCurve(&other);
  U_kilcur(foreign, &stack_);
  EXPECT_EQ(BlockCount(other), 3);
  EXPECT_EQ(BlockCount(stack_), 3);
  N_enurbs(&other);

  // A record the caller holds itself is cleared, not freed.

  NCURVE own{};
  own.knots = NKNOTS{1, S_getknt(1, &stack_)};
  U_kilcur(&own, &stack_);
  EXPECT_EQ(own.knots.knots, nullptr);
  EXPECT_EQ(BlockCount(stack_), 3);

  U_kilcur(kept, &stack_);
  U_kilcur(nullptr, &stack_);
  EXPECT_EQ(BlockCount(stack_), 0);
}

TEST_F(StackTest, KillSurfaceReleasesNetKnotsAndRecord) {
  NSURF* surface = S_getsus(&stack_);
  surface->net = NNET{2, 1, S_getnet(2, 1, &stack_)};
  surface->knotsU = NKNOTS{4, S_getknt(4, &stack_)};
  surface->knotsV = NKNOTS{3, S_getknt(3, &stack_)};
  LineCurve(&stack_);
  U_kilsur(surface, &stack_);
  EXPECT_EQ(BlockCount(stack_), 3);  // the curve's blocks
  U_kilsur(nullptr, &stack_);
}
