/*
 * Checks the helpers of wstr.h that work on std::u16string: splitting, removing and trimming
 * blanks, and writing numbers. Outputs are filled with "old" where it matters whether a function
 * appends, clears or replaces. The number tests hold the results against the C library's printf
 * rules, also while the process runs under a locale with a decimal comma.
 */
#include "wstr.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

TEST(WStrSplit, AppendsOnlyNonEmptyPieces) {
  std::vector<std::u16string> pieces{u"old"};
  // The result counts the pieces added by this call, not the size of the vector, and "old" stays
  // in front of them.
  EXPECT_EQ(WStrSplit(u"\n\nA\n\nB\n", pieces, u'\n'), 2);
  EXPECT_EQ(pieces, (std::vector<std::u16string>{u"old", u"A", u"B"}));
  EXPECT_EQ(WStrSplit(u"", pieces, u'\n'), 0);
  EXPECT_EQ(WStrSplit(u"\n\n", pieces, u'\n'), 0);
  EXPECT_EQ(WStrSplit(u"one", pieces, u'\n'), 1);
  EXPECT_EQ(pieces.back(), u"one");
}

TEST(WStrSplitBetween, FindsBothMarkersFromTheStart) {
  // Nothing between the markers counts as no match, so "x{}y" and "E{E}" give false. The closing
  // marker is searched from the start of the text: in "}x{a}" the first one comes before the
  // opening marker, and the later pair is not tried.
  const struct {
    const char16_t* text;
    const char16_t* open;
    const char16_t* close;
    bool result;
    const char16_t* before;
    const char16_t* between;
    const char16_t* after;
  } cases[] = {
      {u"x{a}y", u"{", u"}", true, u"x", u"a", u"y"}, {u"x{}y", u"{", u"}", false, u"", u"", u""},
      {u"xy", u"{", u"}", false, u"", u"", u""},      {u"x{ay", u"{", u"}", false, u"", u"", u""},
      {u"}x{a}", u"{", u"}", false, u"", u"", u""},   {u"A E{1+2E}B", u"E{", u"E}", true, u"A ", u"1+2", u"B"},
      {u"E{E}", u"E{", u"E}", false, u"", u"", u""},
  };
  for (const auto& c : cases) {
    // Filled with "old" to show that a failed call empties all three outputs.
    std::u16string before = u"old", between = u"old", after = u"old";
    EXPECT_EQ(WStrSplitBetween(c.text, c.open, c.close, before, between, after), c.result);
    EXPECT_EQ(before, c.before);
    EXPECT_EQ(between, c.between);
    EXPECT_EQ(after, c.after);
  }
}

TEST(WStrSpaces, RemoveAndTrim) {
  // The no-break space U+00A0 is not treated as a space and must survive.
  std::u16string text = u" a\tb\nc\vd\fe\rf \u00A0";
  WStrRemoveSpaces(text);
  EXPECT_EQ(text, u"abcdef\u00A0");
  const std::u16string padded = u" \t\r\n x y \n\t ";
  EXPECT_EQ(WStrTrim(padded), u"x y");
  EXPECT_EQ(WStrTrimLeft(padded), u"x y \n\t ");
  EXPECT_EQ(WStrTrimRight(padded), u" \t\r\n x y");
  // The flag limits trimming to spaces and tabs, so it stops at the first line end on either side.
  EXPECT_EQ(WStrTrim(padded, true), u"\r\n x y \n");
  EXPECT_EQ(WStrTrim(u" \t "), u"");
  EXPECT_EQ(WStrTrimLeft(u""), u"");
}

TEST(WStrNumbers, FixedPointLikePrintf) {
  // Exact halves go to the even digit: 2.5 gives "2", 0.125 gives "0.12". Negative decimals mean
  // the default of six, as with printf, and negative zero keeps its sign.
  const struct {
    double value;
    int32_t decimals;
    const char16_t* text;
  } cases[] = {
      {1.5, 3, u"1.500"},           {-0.25, 1, u"-0.2"},    {2.5, 0, u"2"},
      {0.125, 2, u"0.12"},          {-3.0, 4, u"-3.0000"},  {1e20, 1, u"100000000000000000000.0"},
      {0.1, 12, u"0.100000000000"}, {1.0, -1, u"1.000000"}, {-0.0, 2, u"-0.00"},
  };
  for (const auto& c : cases) EXPECT_EQ(WStrFromDouble(c.value, c.decimals), c.text) << c.value;
  // 301 digits, the point and 2 decimals make 304; nothing is cut at a fixed buffer size.
  EXPECT_EQ(WStrFromDouble(1e300, 2).size(), 304u);
  EXPECT_EQ(WStrFromDouble(1.0, 500).size(), 502u);
  // Written as a subtraction because 2147483648 does not fit an int, so the minus sign would apply
  // to a wider type.
  EXPECT_EQ(WStrFromInt(-2147483647 - 1), u"-2147483648");
  EXPECT_EQ(WStrFromInt(0), u"0");
  EXPECT_EQ(WStrFromUInt(4294967295u), u"4294967295");
}

TEST(WStrNumbers, MatchesCLocalePrintfOnRandomValuesUnderAGermanLocale) {
  const char* german = std::setlocale(LC_ALL, "de_DE.UTF-8");
  if (!german) GTEST_SKIP() << "no de_DE.UTF-8 locale (scripts/setup.sh makes one)";
  ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  // Both texts are collected while the locale is active and compared after it has been reset.
  std::vector<std::pair<std::u16string, std::string>> results;
  std::mt19937_64 random(20240307);
  std::uniform_real_distribution<double> exponent(-12, 12);
  for (int i = 0; i < 2000; ++i) {
    const double value = (random() % 2 ? -1 : 1) * std::pow(10.0, exponent(random));
    const int decimals = static_cast<int>(random() % 13);
    results.emplace_back(WStrFromDouble(value, decimals), "");
    // Values stay below 1e12 with at most 12 decimals, so the longest text is far shorter than the
    // buffer.
    char expected[128];
    std::snprintf(expected, sizeof expected, "%.*f", decimals, value);
    results.back().second = expected;
  }
  // Reset for the whole process, so that later tests do not inherit the decimal comma.
  if (german) std::setlocale(LC_ALL, "C");
  for (auto& [wide, narrow] : results) {
    // The reference was formatted in the process locale: use "." for comparison.
    for (char& c : narrow) c = c == ',' ? '.' : c;
    // Only the reference had its comma replaced; a comma in the wide text would still fail here.
    EXPECT_EQ(wide, std::u16string(narrow.begin(), narrow.end()));
  }
}
