#include "alloc.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

TEST(Alloc, FailsExactlyTheChosenAllocation) {
  AllocFailAt(2);
  void* first = AllocBytes(16);
  void* second = AllocZeroed(4, 4);
  void* third = AllocBytes(16);
  EXPECT_NE(first, nullptr);
  EXPECT_EQ(second, nullptr);
  EXPECT_NE(third, nullptr);
  EXPECT_EQ(AllocCount(), 3);
  AllocFree(first);
  AllocFree(third);
  AllocFailAt(0);
}

TEST(Alloc, FailedResizeKeepsTheBlock) {
  auto* block = static_cast<char*>(AllocBytes(4));
  ASSERT_NE(block, nullptr);
  block[0] = 'x';
  AllocFailAt(1);
  EXPECT_EQ(AllocResize(block, 1 << 20), nullptr);
  EXPECT_EQ(block[0], 'x');
  AllocFree(block);
}

TEST(Alloc, OffByDefault) {
  AllocFailAt(0);
  for (int i = 0; i < 100; ++i) {
    void* block = AllocBytes(8);
    EXPECT_NE(block, nullptr);
    AllocFree(block);
  }
}

// Threads count apart while the hook is off; the count is still their sum,
// and setting the hook starts it again from zero.
TEST(Alloc, CountsTheAllocationsOfEveryThread) {
  AllocFailAt(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 1000; ++i) AllocFree(AllocBytes(8));
    });
  for (std::thread& t : threads) t.join();
  AllocFree(AllocZeroed(2, 8));
  EXPECT_EQ(AllocCount(), 8 * 1000 + 1);
  AllocFailAt(0);
  EXPECT_EQ(AllocCount(), 0);
  AllocFailAt(5);
  AllocFree(AllocBytes(8));
  EXPECT_EQ(AllocCount(), 1);
  AllocFailAt(0);
}

// The first threads count in slots of their own, the later ones share one:
// more threads than slots, running at once, must still count every
// allocation.
TEST(Alloc, CountsExactlyWithMoreThreadsThanSlots) {
  AllocFailAt(0);
  constexpr int kRounds = 3, kThreads = 30, kEach = 2000;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([] {
        for (int i = 0; i < kEach; ++i) AllocFree(AllocBytes(8));
      });
    for (std::thread& t : threads) t.join();
  }
  EXPECT_EQ(AllocCount(), int64_t{kRounds} * kThreads * kEach);
  AllocFailAt(0);
}
