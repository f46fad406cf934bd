// The product and difference of the diagram's exact integers give Boost's
// own results to the bit: chunks and count (the count decides the rounding
// when the number is turned into a floating-point value); the frexp and
// ldexp of its extended-exponent numbers are std::frexp's and std::ldexp's,
// and their sums and differences Boost's own.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <random>
#include <utility>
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

// Sums and differences of every sign pairing reach the difference of
// magnitudes in both orders; equal sizes with equal top chunks (pattern 3)
// walk its comparison down, and equal operands give zero.
TEST(VroniBigInt, DifferenceMatchesBoostsOwnBitForBit) {
  std::mt19937 random(11);
  int32_t compared = 0;
  for (size_t size1 = 1; size1 <= 12; ++size1) {
    for (size_t size2 = 1; size2 <= 12; ++size2) {
      for (int32_t pattern = 0; pattern < 4; ++pattern) {
        const std::vector<uint32_t> c1 = RandomChunks(random, size1, pattern == 3 ? 0 : pattern);
        std::vector<uint32_t> c2 = RandomChunks(random, size2, pattern == 3 ? 0 : pattern);
        if (pattern == 3) {  // the same top chunks as c1 where the sizes allow
          for (size_t k = 0; k + 1 < std::min(size1, size2); ++k) c2[k] = c1[k + size1 - std::min(size1, size2)];
        }
        for (int32_t signs = 0; signs < 4; ++signs) {
          const bool plus1 = (signs & 1) != 0, plus2 = (signs & 2) != 0;
          const extended_int<128> a128(c1, plus1), b128(c2, plus2);
          const extended_int<64> a64(c1, plus1), b64(c2, plus2);
          for (const auto& [got, expected] : {std::pair{a64 - b64, a128 - b128}, std::pair{a64 + b64, a128 + b128},
                                              std::pair{b64 - a64, b128 - a128}, std::pair{a64 - a64, a128 - a128}}) {
            ASSERT_EQ(got.count(), expected.count()) << size1 << " - " << size2 << " pattern " << pattern;
            ASSERT_EQ(ChunksOf(got), ChunksOf(expected)) << size1 << " - " << size2 << " pattern " << pattern;
            ASSERT_EQ(got.d(), expected.d());
            ++compared;
          }
        }
      }
    }
  }
  EXPECT_GT(compared, 5000);
}

TEST(VroniBigInt, FrexpIsStdFrexp) {
  const double values[] = {1.0,      -1.0,    0.5,     0.75,     3.0,    -1e-300, 1e300, DBL_MAX, -DBL_MAX,
                           DBL_MIN,  -DBL_MIN, DBL_TRUE_MIN, 4e-320, 0.0,   -0.0,    123456789.0,
                           std::ldexp(1.0, 1023), std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity()};
  for (const double value : values) {
    int expected = 0, got = 0;
    const double mantissa = std::frexp(value, &expected);
    const double ours = VroniFrexp(value, &got);
    EXPECT_EQ(std::signbit(ours), std::signbit(mantissa)) << value;
    EXPECT_EQ(ours, mantissa) << value;
    if (std::isfinite(value)) {
      EXPECT_EQ(got, expected) << value;
    }
  }
  int exponent = 0;
  EXPECT_TRUE(std::isnan(VroniFrexp(std::numeric_limits<double>::quiet_NaN(), &exponent)));
  std::mt19937_64 random(3);
  for (int32_t k = 0; k < 10000; ++k) {
    const uint64_t bits = random();
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    if (std::isnan(value)) continue;
    int expected = 0, got = 0;
    ASSERT_EQ(VroniFrexp(value, &got), std::frexp(value, &expected)) << value;
    if (std::isfinite(value)) {
      ASSERT_EQ(got, expected) << value;
    }
  }
}

// The big integer copies only the chunks below its count: every other
// member must still answer as Boost's generic class does (extended_int<128>
// holds the same values), copies must be whole and independent, and a sum
// of 64 chunks drops its carry as Boost's does.
TEST(VroniBigInt, MembersMatchBoostsOwn) {
  std::mt19937 random(17);
  std::vector<std::pair<extended_int<64>, extended_int<128>>> values;
  for (size_t size = 0; size <= 20; size += (size < 10 ? 1 : 3)) {  // each way a copy is made
    for (int32_t pattern = 0; pattern < 3; ++pattern) {
      const std::vector<uint32_t> chunks = RandomChunks(random, size, pattern);
      const bool plus = random() % 2 == 0;
      values.emplace_back(extended_int<64>(chunks, plus), extended_int<128>(chunks, plus));
    }
  }
  for (const int64_t small : {int64_t{0}, int64_t{-7}, int64_t{1} << 40, -(int64_t{1} << 33)}) {
    values.emplace_back(extended_int<64>(small), extended_int<128>(small));
  }
  for (const auto& [a, ra] : values) {
    const extended_int<64> copy(a);
    extended_int<64> assigned(int32_t{5});
    assigned = a;
    const extended_int<64>& alias = assigned;
    assigned = alias;  // self-assignment keeps the value
    for (const extended_int<64>* got : {&copy, static_cast<const extended_int<64>*>(&assigned)}) {
      ASSERT_EQ(got->count(), ra.count());
      ASSERT_EQ(ChunksOf(*got), ChunksOf(ra));
    }
    ASSERT_EQ(ChunksOf(-a), ChunksOf(-ra));
    ASSERT_EQ((-a).count(), (-ra).count());
    ASSERT_EQ(a.p(), ra.p());
    ASSERT_EQ(a.d(), ra.d());
    ASSERT_EQ(ChunksOf(a * int32_t{-3}), ChunksOf(ra * int32_t{-3}));
    ASSERT_EQ(ChunksOf(a * (int64_t{1} << 35)), ChunksOf(ra * (int64_t{1} << 35)));
    ASSERT_EQ(ChunksOf(extended_int<64>(ra)), ChunksOf(ra));
    for (const auto& [b, rb] : values) {
      ASSERT_EQ(a == b, ra == rb);
      ASSERT_EQ(a != b, ra != rb);
      ASSERT_EQ(a < b, ra < rb);
      ASSERT_EQ(a > b, ra > rb);
      ASSERT_EQ(a <= b, ra <= rb);
      ASSERT_EQ(a >= b, ra >= rb);
    }
  }
  // A copy does not follow its original.
  extended_int<64> original(int64_t{123456789012});
  const extended_int<64> kept = original;
  original = original * original;
  EXPECT_EQ(kept.count(), 2);
  EXPECT_EQ(kept.d(), 123456789012.0);
  // 64 full chunks plus one: Boost's sum keeps 64 chunks, the carry lost.
  const std::vector<uint32_t> full(64, 0xFFFFFFFFu);
  const extended_int<64> sum = extended_int<64>(full) + extended_int<64>(std::vector<uint32_t>{1});
  EXPECT_EQ(sum.count(), 64);
  EXPECT_EQ(ChunksOf(sum), std::vector<uint32_t>(64, 0));
}

TEST(VroniBigInt, LdexpIsStdLdexp) {
  const int exponents[] = {0,    1,     -1,   54,    -54,  1023,  1024,    -1021,   -1022, -1074, -1075,
                           2046, -2046, 2047, -2047, 4000, -4000, INT_MAX, INT_MIN, 2100,  -2100};
  std::mt19937_64 random(5);
  std::vector<double> values = {0.0,
                                -0.0,
                                0.5,
                                -0.75,
                                1.0,
                                DBL_MAX,
                                -DBL_MAX,
                                DBL_MIN,
                                DBL_TRUE_MIN,
                                -4e-320,
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity()};
  for (int32_t k = 0; k < 200; ++k) {
    const uint64_t bits = random();
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    if (!std::isnan(value)) values.push_back(value);
  }
  for (const double value : values) {
    for (const int exponent : exponents) {
      const double expected = std::ldexp(value, exponent), got = VroniLdexp(value, exponent);
      uint64_t expectedBits = 0, gotBits = 0;
      std::memcpy(&expectedBits, &expected, sizeof expected);
      std::memcpy(&gotBits, &got, sizeof got);
      ASSERT_EQ(gotBits, expectedBits) << value << " * 2^" << exponent;
    }
  }
  int exponent = 0;
  EXPECT_TRUE(std::isnan(VroniLdexp(std::numeric_limits<double>::quiet_NaN(), 3)));
  EXPECT_EQ(VroniFrexp(-0.0, &exponent), 0.0);
  EXPECT_TRUE(std::signbit(VroniFrexp(-0.0, &exponent)));
  EXPECT_EQ(exponent, 0);
}

// The same traits as Boost's for double under another type: the number
// type made with them keeps Boost's own generic sum and difference, the
// reference for the specialised ones.
struct ReferenceTraits {
  typedef int exp_type;
  enum { MAX_SIGNIFICANT_EXP_DIF = 54 };
};

using boost::polygon::detail::extended_exponent_fpt;

// Mantissa and exponent, the whole state of an extended-exponent number.
template <typename Number>
std::pair<uint64_t, int> StateOf(const Number& number) {
  static_assert(sizeof(Number) == 16);
  std::pair<uint64_t, int> state{0, 0};
  std::memcpy(&state.first, &number, sizeof state.first);
  std::memcpy(&state.second, reinterpret_cast<const unsigned char*>(&number) + 8, sizeof state.second);
  return state;
}

// Operands whose exponents differ by 0 to beyond the significant 54 in both
// orders, with zeros, signs and mantissas that cancel or carry.
TEST(VroniBigInt, ExtendedExponentSumsMatchBoostsOwnBitForBit) {
  const double mantissas[] = {0.0, -0.0, 0.5, -0.5, 0.75, -0.9999999999999999, 0.6180339887498949, 3.0, -1e-300,
                              1e300, std::numeric_limits<double>::infinity()};
  const int exponents[] = {0, 1, -1, 53, 54, 55, -54, -55, 1000, -1000, 100000, -100000};
  int32_t compared = 0;
  for (const double m1 : mantissas) {
    for (const int e1 : exponents) {
      for (const double m2 : mantissas) {
        for (const int e2 : exponents) {
          const extended_exponent_fpt<double> a(m1, e1), b(m2, e2);
          const extended_exponent_fpt<double, ReferenceTraits> ra(m1, e1), rb(m2, e2);
          ASSERT_EQ(StateOf(a + b), StateOf(ra + rb)) << m1 << "p" << e1 << " + " << m2 << "p" << e2;
          ASSERT_EQ(StateOf(a - b), StateOf(ra - rb)) << m1 << "p" << e1 << " - " << m2 << "p" << e2;
          ++compared;
        }
      }
    }
  }
  EXPECT_GT(compared, 10000);
}

// A product by 1, -1, 2 or -2 without a product gives Boost's own to the
// bit: zero, a zero top chunk still counted (pattern 2), and a carry out of
// every chunk (pattern 1).
TEST(VroniBigInt, ProductsBySmallConstantsMatchBoostsOwn) {
  std::mt19937 random(17);
  for (size_t size = 0; size <= 20; ++size) {
    for (int32_t pattern = 0; pattern < 3; ++pattern) {
      const std::vector<uint32_t> chunks = RandomChunks(random, size, pattern);
      for (const bool plus : {true, false}) {
        const extended_int<64> x(chunks, plus);
        const extended_int<128> reference(chunks, plus);
        const std::pair<extended_int<64>, extended_int<128>> products[] = {
            {VroniTimesUnit(x, false), reference * 1},
            {VroniTimesUnit(x, true), reference * -1},
            {VroniTwice(x), reference * 2},
            {-VroniTwice(x), reference * -2},
        };
        for (const auto& [got, expected] : products) {
          ASSERT_EQ(got.count(), expected.count()) << size << " chunks, pattern " << pattern;
          ASSERT_EQ(ChunksOf(got), ChunksOf(expected)) << size << " chunks, pattern " << pattern;
        }
      }
    }
  }
}

// The chunks past an operand's top are whatever the memory held: the product
// must not read them into its limbs.
TEST(VroniBigInt, ProductIgnoresChunksPastTheTop) {
  std::mt19937 random(13);
  for (size_t size1 = 1; size1 <= 8; ++size1) {
    for (size_t size2 = 1; size2 <= 8; ++size2) {
      const std::vector<uint32_t> c1 = RandomChunks(random, size1, 0), c2 = RandomChunks(random, size2, 0);
      alignas(extended_int<64>) unsigned char held1[sizeof(extended_int<64>)];
      alignas(extended_int<64>) unsigned char held2[sizeof(extended_int<64>)];
      std::memset(held1, 0xA5, sizeof held1);
      std::memset(held2, 0xFF, sizeof held2);
      const auto* a = new (held1) extended_int<64>(c1, true);
      const auto* b = new (held2) extended_int<64>(c2, false);
      const extended_int<64> product = *a * *b;
      const extended_int<128> expected = extended_int<128>(c1, true) * extended_int<128>(c2, false);
      ASSERT_EQ(product.count(), expected.count()) << size1 << " x " << size2;
      ASSERT_EQ(ChunksOf(product), ChunksOf(expected)) << size1 << " x " << size2;
    }
  }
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

// A product written over one of its factors reads chunks it has already
// written: the inline product of small operands must leave that case to
// Boost's steps, whose result the wider products then take on.
TEST(VroniBigInt, ProductOverAFactorFollowsBoostsSteps) {
  struct Case {
    std::vector<uint32_t> a, b;  // most significant chunk first
  };
  const Case cases[] = {
      {{7}, {9}},
      {{0x80000000u, 3}, {0xFFFFFFFFu}},
      {{5}, {0xFFFFFFFFu, 0xFFFFFFFFu}},
      {{0x12345678u, 0x9ABCDEF0u}, {0xFFFFFFFFu, 1}},
      {{0, 0xFFFFFFFFu}, {0xFFFFFFFFu, 0xFFFFFFFFu}},  // a zero top chunk still counted
      {{1, 2, 3}, {4, 5}},
  };
  for (const Case& c : cases) {
    for (const bool overFirst : {true, false}) {
      extended_int<64> a(c.a, true), b(c.b, false);
      extended_int<128> ra(c.a, true), rb(c.b, false);
      if (overFirst) {
        a.mul(a, b);
        ra.mul(ra, rb);
      } else {
        b.mul(a, b);
        rb.mul(ra, rb);
      }
      const extended_int<64>& got = overFirst ? a : b;
      const extended_int<128>& expected = overFirst ? ra : rb;
      EXPECT_EQ(got.count(), expected.count()) << c.a.size() << " x " << c.b.size() << " over first " << overFirst;
      EXPECT_EQ(ChunksOf(got), ChunksOf(expected)) << c.a.size() << " x " << c.b.size() << " over first " << overFirst;
    }
  }
}

}  // namespace
