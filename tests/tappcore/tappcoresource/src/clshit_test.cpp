#include "clshit.h"

#include <gtest/gtest.h>

#include "cls_fixture.h"
#include "error_recorder.h"
#include "ring.h"

namespace {

TEST(ClsHitNextPair, FiveHitsGiveTwoPairsAndTheLastIsLeftOut) {
  ToolpathPtr tp = ToolpathBuilder().Goto(0, 0, 0).Goto(10, 0, 0).Take();
  RING_t* raw = nullptr;
  ASSERT_EQ(ClsHitRingCreate(&raw), 0);
  RingPtr ring(raw);
  for (int i = 0; i < 5; ++i) {
    const POINT3_t at{double(i), 0, 0};
    ASSERT_EQ(ClsHitAppend(tp->records, &at, ring.get()), 0);
  }
  int32_t index = 0;
  POINT3_t a{};
  POINT3_t b{};
  CLSToolOp_t* ra = nullptr;
  CLSToolOp_t* rb = nullptr;
  const int marker = 0;
  ASSERT_EQ(ClsHitNextPair(ring.get(), &marker, &a, &b, &ra, &rb, &index), 1);
  EXPECT_EQ(a.x, 0);
  EXPECT_EQ(b.x, 1);
  EXPECT_EQ(ra, tp->records);
  ASSERT_EQ(ClsHitNextPair(ring.get(), &marker, &a, &b, &ra, &rb, &index), 1);
  EXPECT_EQ(a.x, 2);
  EXPECT_EQ(b.x, 3);
  EXPECT_EQ(index, 4);
  EXPECT_EQ(ClsHitNextPair(ring.get(), &marker, &a, &b, &ra, &rb, &index), 0);
  EXPECT_EQ(ra, nullptr);
  EXPECT_EQ(ClsHitNextPair(ring.get(), nullptr, &a, &b, &ra, &rb, &index), 0);
}

TEST(ClsHitAppend, NullArgumentsGiveMinusTwo) {
  ScopedErrorRecorder errors;
  RING_t* raw = nullptr;
  ASSERT_EQ(ClsHitRingCreate(&raw), 0);
  RingPtr ring(raw);
  ToolpathPtr tp = ToolpathBuilder().Goto(0, 0, 0).Take();
  const POINT3_t at{};
  EXPECT_EQ(ClsHitAppend(nullptr, &at, ring.get()), -2);
  EXPECT_EQ(ClsHitAppend(tp->records, &at, nullptr), -2);
  EXPECT_EQ(RingCount(ring.get()), 0);
}

}  // namespace
