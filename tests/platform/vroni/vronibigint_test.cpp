// The limb product of the diagram's exact integers gives Boost's own result
// to the bit: chunks and count (the count decides the rounding when the
// number is turned into a floating-point value).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "vronibigint.h"

namespace {

using boost::polygon::detail::extended_int;

// Chunks most significant first, as Boost's constructor takes them; leading
// zero chunks stay counted, as a difference may leave them.
std::vector<uint32_t> RandomChunks(std::mt19937& random, size_t size, int32_t pattern) {
  std::vector<uint32_t> chunks(size);
  for (uint32_t& chunk : chunks) {
    switch (pattern) {
      case 0: chunk = static_cast<uint32_t>(random()); break;
      case 1: chunk = 0xFFFFFFFFu; break;  // every carry taken
      default: chunk = random() % 4 == 0 ? 0 : static_cast<uint32_t>(random()); break;
    }
  }
  if (pattern == 2 && size > 1) chunks[0] = 0;  // a zero top chunk still counted
  return chunks;
}

template <size_t N>
std::vector<uint32_t> ChunksOf(const extended_int<N>& value) {
  return std::vector<uint32_t>(value.chunks(), value.chunks() + value.size());
}

TEST(VroniBigInt, ProductMatchesBoostsOwnBitForBit) {
  std::mt19937 random(7);
  int32_t compared = 0;
  for (size_t size1 = 1; size1 <= 33; ++size1) {
    for (size_t size2 = 1; size1 + size2 <= 64; size2 += (size2 < 8 ? 1 : 7)) {
      for (int32_t pattern = 0; pattern < 3; ++pattern) {
        const std::vector<uint32_t> c1 = RandomChunks(random, size1, pattern);
        const std::vector<uint32_t> c2 = RandomChunks(random, size2, pattern);
        const bool plus1 = random() % 2 == 0, plus2 = random() % 2 == 0;
        // extended_int<128> keeps Boost's product: the reference.
        const extended_int<128> expected = extended_int<128>(c1, plus1) * extended_int<128>(c2, plus2);
        const extended_int<64> product = extended_int<64>(c1, plus1) * extended_int<64>(c2, plus2);
        ASSERT_EQ(product.count(), expected.count()) << size1 << " x " << size2 << " pattern " << pattern;
        ASSERT_EQ(ChunksOf(product), ChunksOf(expected)) << size1 << " x " << size2 << " pattern " << pattern;
        ASSERT_EQ(product.d(), expected.d());
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 500);
}

TEST(VroniBigInt, ZeroAndSmallProducts) {
  const int64_t big = (int64_t{1} << 62) + 12345;
  struct Case {
    int64_t a, b;
  };
  for (const Case& c : {Case{0, 5}, Case{5, 0}, Case{-3, 7}, Case{-big, -big}, Case{big, -1}, Case{1, 1}}) {
    const extended_int<64> product = extended_int<64>(c.a) * extended_int<64>(c.b);
    const extended_int<128> expected = extended_int<128>(c.a) * extended_int<128>(c.b);
    EXPECT_EQ(product.count(), expected.count()) << c.a << " * " << c.b;
    EXPECT_EQ(ChunksOf(product), ChunksOf(expected)) << c.a << " * " << c.b;
  }
}

}  // namespace
