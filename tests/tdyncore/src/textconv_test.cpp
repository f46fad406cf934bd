/*
 * Checks the conversions between bytes, UTF-8 and UTF-16 in both directions, including input that
 * has no counterpart on the other side, and that number formatting can be shielded from the
 * process locale.
 */
#include "textconv.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <string>

TEST(TextConv, BytesAndWideTextMapCodeForCode) {
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  const std::u16string wide = TextConvBytesToWide(bytes);
  ASSERT_EQ(wide.size(), 256u);
  // Bytes from 128 up must not be sign-extended where char is signed: 0xE9 has to give 0x00E9, not
  // 0xFFE9.
  for (int b = 0; b < 256; ++b) EXPECT_EQ(wide[static_cast<size_t>(b)], b);
  EXPECT_EQ(TextConvWideToBytes(wide), bytes);
  EXPECT_EQ(TextConvWideToBytes(u"x\u0100y\uFFFF"), "x?y?");
}

TEST(TextConv, Utf8RoundTrip) {
  const std::u16string text = u"Datei schlie\u00DFen \u20AC \U0001F600 \u65E5\u672C";
  const std::string utf8 = TextConvWideToUtf8(text);
  EXPECT_EQ(utf8,
            "Datei schlie\xC3\x9F"
            "en \xE2\x82\xAC \xF0\x9F\x98\x80 \xE6\x97\xA5\xE6\x9C\xAC");
  EXPECT_EQ(TextConvUtf8ToWide(utf8), text);
  EXPECT_EQ(TextConvUtf8ToWide(""), u"");
  EXPECT_EQ(TextConvWideToUtf8(u""), "");
  EXPECT_EQ(TextConvUtf8ToWide("a\xFF"
                               "b"),
            u"a\uFFFDb");
  // A low surrogate without its high half becomes the three bytes of U+FFFD.
  EXPECT_EQ(TextConvWideToUtf8(std::u16string(1, char16_t(0xDC00))), "\xEF\xBF\xBD");
}

TEST(TextConv, CLocaleScopeKeepsTheDecimalPoint) {
  // Whatever the process locale, number text inside the scope uses ".".
  const char* german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  if (!german) GTEST_SKIP() << "no de_DE.UTF-8 locale (scripts/setup.sh makes one)";
  ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  char text[32];
  {
    TextConvCLocaleScope cLocale;
    std::snprintf(text, sizeof text, "%.2f", 1.5);
  }
  // The locale is process-wide, so it is put back for the tests that follow.
  if (german) std::setlocale(LC_NUMERIC, "C");
  EXPECT_STREQ(text, "1.50");
}
