/*
 * Compares the fixed-point text writer with worked results and with snprintf, over chosen and
 * random doubles at each decimal count from 0 to the maximum. Rounding follows the exact binary
 * value, and a tie goes to the even digit.
 */
#include "fixedtext.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

std::string Fixed(double value, int decimals) {
  char text[FIXED_TEXT_SIZE + 1];
  // The length comes from the returned end, so the helper does not depend on a terminator.
  char* end = FixedTextWrite(value, decimals, text);
  return std::string(text, end);
}

std::string Printed(double value, int decimals) {
  // The largest double has 309 integer digits; with sign, point and 17 decimals that is 328
  // characters, well within the buffer.
  char text[512];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

}  // namespace

TEST(FixedText, WorkedExamples) {
  EXPECT_EQ(Fixed(2.5, 0), "2");  // ties go to the even digit
  EXPECT_EQ(Fixed(3.5, 0), "4");
  // 0.125 is exact in binary, so 12.5 hundredths is a true tie and goes to 12; 37.5 below goes to
  // 38.
  EXPECT_EQ(Fixed(0.125, 2), "0.12");
  EXPECT_EQ(Fixed(0.375, 2), "0.38");
  EXPECT_EQ(Fixed(-0.0000001, 6), "-0.000000");
  EXPECT_EQ(Fixed(9.9999996, 6), "10.000000");
  EXPECT_EQ(Fixed(-0.0, 3), "-0.000");
  EXPECT_EQ(Fixed(1.5, -3), "2");  // decimals clamped to 0..17
  EXPECT_EQ(Fixed(1.0, 40), "1.00000000000000000");
}

// Every value, every decimal count: the text of snprintf in the C locale.
TEST(FixedText, MatchesTheCLibrary) {
  std::vector<double> values = {0.0,
                                -0.0,
                                4.9e-324,
                                -2.2250738585072014e-308,
                                0.9999999999999999,
                                5e-7,
                                1.5e-6,
                                4503599627370495.5,
                                4503599627370496.0,
                                9007199254740993.0,
                                1e300,
                                -1.7976931348623157e308,
                                std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity(),
                                std::nan("")};
  // A fixed seed repeats the same values on each run, so a mismatch can be reproduced.
  std::mt19937_64 random(35);
  for (int i = 0; i < 20000; ++i) {
    const double sign = (random() & 1) != 0 ? -1 : 1;
    values.push_back(sign * std::pow(10.0, std::uniform_real_distribution<double>(-20, 17)(random)));
    // Exact ties at some decimal: multiples of 2^-k.
    values.push_back(sign * std::ldexp(static_cast<double>(random() % 1000000), -static_cast<int>(random() % 60)));
    const uint64_t bits = random();
    double any;
    // Arbitrary bit patterns also reach subnormals, huge magnitudes, infinities and NaNs.
    std::memcpy(&any, &bits, sizeof any);
    values.push_back(any);
  }
  for (double value : values) {
    for (int decimals = 0; decimals <= FIXED_TEXT_MAX_DECIMALS; ++decimals)
      ASSERT_EQ(Fixed(value, decimals), Printed(value, decimals)) << value << " " << decimals;
  }
}
