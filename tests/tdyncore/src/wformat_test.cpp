/*
 * Checks WFormat, which appends printf-style output to a std::u16string and returns the number of
 * characters added. Fixed cases cover the text, character and number conversions with their width,
 * precision and size marks, and random values are compared with the C library's snprintf. Most
 * cases go through the Format helper, which starts with an empty string.
 */
#include "wformat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>

namespace {
// Also checks that the call did not report an error, so a case cannot pass on text left by a
// failed call.
template <typename... Args>
std::u16string Format(const char16_t* format, Args... args) {
  std::u16string out;
  EXPECT_GE(WFormat(out, format, args...), 0);
  return out;
}
}  // namespace

TEST(WFormat, TextsAreWideUnlessMarkedNarrow) {
  EXPECT_EQ(Format(u"%s_%s = %s", u"GENERAL", u"Name", u"M\u00FChle \u20AC"), u"GENERAL_Name = M\u00FChle \u20AC");
  // Plain %s and %ls take wide text, %hs and %S narrow text. Passing the wrong kind would make the
  // function read the argument with the wrong unit size.
  EXPECT_EQ(Format(u"%ls|%hs|%S", u"w", "n1", "n2"), u"w|n1|n2");
  EXPECT_EQ(Format(u"[%5s][%-5s][%.2s][%*s]", u"ab", u"ab", u"abc", 3, u"x"), u"[   ab][ab   ][ab][  x]");
  EXPECT_EQ(Format(u"%c%hc%C", int(u'\u20AC'), 'b', 'c'), u"\u20ACbc");
  EXPECT_EQ(Format(u"%s", static_cast<const char16_t*>(nullptr)), u"(null)");
  // An unknown conversion is copied as it stands and takes no argument.
  EXPECT_EQ(Format(u"100%% %q"), u"100% %q");
}

TEST(WFormat, NumbersAsPrintfWritesThemInTheCLocale) {
  // The sign counts towards the width and comes before the zeros, so -12 in width 5 is "-0012".
  EXPECT_EQ(Format(u"%d %i %5d %-4d| %+d %05d", 42, -7, 3, 9, 5, -12), u"42 -7     3 9   | +5 -0012");
  EXPECT_EQ(Format(u"%u %x %X %o %#x", 4000000000u, 255u, 255u, 8u, 16u), u"4000000000 ff FF 10 0x10");
  // The h and hh marks cut the value to 16 and 8 bits: 70000 - 65536 = 4464 and 300 - 256 = 44.
  EXPECT_EQ(Format(u"%lld %I64d %zu %hd %hhd", -9000000000LL, 9000000000LL, size_t{7}, 70000, 300),
            u"-9000000000 9000000000 7 4464 44");
  EXPECT_EQ(Format(u"%f %.3f %.12f %e %g", 1.5, 16.0, 0.1, 12345.678, 0.0001),
            u"1.500000 16.000 0.100000000000 1.234568e+04 0.0001");
  EXPECT_EQ(Format(u"%.*f|%*.*f", 2, 3.14159, 8, 3, -2.5), u"3.14|  -2.500");
  EXPECT_EQ(Format(u"%Lf", 2.25L), u"2.250000");
}

TEST(WFormat, ResultCountsAppendedCharacters) {
  std::u16string out = u"ab";
  // The result 4 covers "12-x" but not the "ab" already there; a null format gives -1 and adds
  // nothing.
  EXPECT_EQ(WFormat(out, u"%d-%s", 12, u"x"), 4);
  EXPECT_EQ(out, u"ab12-x");
  EXPECT_EQ(WFormat(out, nullptr), -1);
  EXPECT_EQ(out, u"ab12-x");
  // A long number is not cut by any internal buffer.
  EXPECT_EQ(Format(u"%.200f", 1.0).size(), 202u);
}

TEST(WFormat, FixedPointMatchesPrintfOnRandomValues) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> exponent(-10, 15);
  for (int i = 0; i < 3000; ++i) {
    // Drawing the exponent instead of the value spreads the sizes evenly from 1e-10 to 1e15, so
    // small values are tested as often as large ones.
    const double value = (random() % 2 ? -1 : 1) * std::pow(10.0, exponent(random));
    const int decimals = static_cast<int>(random() % 14);
    char expected[512];
    // The reference follows the process locale, so this test relies on "C" being active.
    std::snprintf(expected, sizeof expected, "%.*f|%f|%12.3f", decimals, value, value, value);
    const std::string narrow(expected);
    EXPECT_EQ(Format(u"%.*f|%f|%12.3f", decimals, value, value, value), std::u16string(narrow.begin(), narrow.end()));
  }
}
