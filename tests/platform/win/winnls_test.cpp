/*
 * Checks the Windows locale and code page calls against plain expected values. Locale tests go
 * from a locale name or the environment to an LCID and then through GetLocaleInfoW to a
 * three-letter abbreviation, so a failure reads as a language and not as a number. The conversion
 * tests run text both ways through CP_ACP and CP_UTF8 and check the returned counts, which include
 * the terminator when the input length is -1. Changes to the locale variables go through a guard
 * object that undoes them.
 */
#include "winnls.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

namespace {

std::u16string Abbreviation(LCID id) {
  char16_t buffer[4] = {u'x', u'x', u'x', u'x'};
  const int written = GetLocaleInfoW(id, LOCALE_SABBREVLANGNAME, buffer, 4);
  return written == 4 ? std::u16string(buffer) : u"<none>";
}

// Sets the locale variables for one test and puts the old values back.
class LocaleEnvironment {
 public:
  LocaleEnvironment() {
    for (const char* name : kNames) {
      const char* value = getenv(name);
      // Copied, because a later setenv may invalidate the pointer from getenv. An unset variable
      // is kept apart from an empty one.
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  ~LocaleEnvironment() {
    for (size_t i = 0; i < std::size(kNames); ++i) {
      if (saved_[i]) {
        setenv(kNames[i], saved_[i]->c_str(), 1);
      } else {
        unsetenv(kNames[i]);
      }
    }
  }
  // A null argument unsets the variable, while "" sets it to an empty value; the precedence test
  // needs both.
  void Set(const char* all, const char* messages, const char* lang) {
    const char* values[] = {all, messages, lang};
    for (size_t i = 0; i < std::size(kNames); ++i) {
      if (values[i]) {
        setenv(kNames[i], values[i], 1);
      } else {
        unsetenv(kNames[i]);
      }
    }
  }

 private:
  // The order counts: saved_ and the arguments of Set are matched to these names by index.
  static constexpr const char* kNames[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  std::vector<std::optional<std::string>> saved_;
};

}  // namespace

TEST(WinNls, LocaleNamesGiveWindowsAbbreviations) {
  const struct {
    const char* name;
    const char16_t* abbreviation;
  } cases[] = {
      {"de_DE.UTF-8", u"DEU"},
      {"en_US.UTF-8", u"ENU"},
      {"en_GB", u"ENG"},
      {"fr_FR@euro", u"FRA"},
      {"de_AT.ISO-8859-1", u"DEA"},
      {"fr_CA", u"FRC"},
      {"it_IT", u"ITA"},
      {"es_ES", u"ESN"},
      {"pt_BR", u"PTB"},
      {"ja_JP.eucJP", u"JPN"},
      // Unknown country: the language's main locale; unknown language or C: English (US).
      {"de_BE", u"DEU"},
      {"fr", u"FRA"},
      {"xx_YY", u"ENU"},
      {"C", u"ENU"},
      {"POSIX", u"ENU"},
      {"C.UTF-8", u"ENU"},
      {"", u"ENU"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Abbreviation(WinLcidFromLocaleName(c.name)), c.abbreviation) << c.name;
  }
  EXPECT_EQ(WinLcidFromLocaleName(nullptr), LCID_ENGLISH_US);
}

TEST(WinNls, UserLocaleFollowsPosixPrecedence) {
  LocaleEnvironment environment;
  environment.Set(nullptr, nullptr, "fr_FR.UTF-8");
  EXPECT_EQ(Abbreviation(GetUserDefaultLCID()), u"FRA");
  environment.Set(nullptr, "en_GB.UTF-8", "fr_FR.UTF-8");
  EXPECT_EQ(Abbreviation(GetUserDefaultLCID()), u"ENG");
  environment.Set("de_DE.UTF-8", "en_GB.UTF-8", "fr_FR.UTF-8");
  EXPECT_EQ(Abbreviation(GetUserDefaultLCID()), u"DEU");
  environment.Set("", "", "de_CH");  // empty values do not count
  EXPECT_EQ(Abbreviation(GetUserDefaultLCID()), u"DES");
  environment.Set(nullptr, nullptr, nullptr);
  EXPECT_EQ(Abbreviation(GetUserDefaultLCID()), u"ENU");
}

TEST(WinNls, LocaleInfoSizesAndFailures) {
  // A null buffer of size 0 asks for the size needed: three letters and the terminator.
  EXPECT_EQ(GetLocaleInfoW(0x0407, LOCALE_SABBREVLANGNAME, nullptr, 0), 4);
  char16_t small[3] = {u'a', u'b', u'c'};
  EXPECT_EQ(GetLocaleInfoW(0x0407, LOCALE_SABBREVLANGNAME, small, 3), 0);
  EXPECT_EQ(GetLocaleInfoW(0x9999, LOCALE_SABBREVLANGNAME, small, 3), 0);
  EXPECT_EQ(GetLocaleInfoW(0x0407, 0x1234, small, 3), 0);
}

TEST(WinNls, ByteCodePageMapsEveryByteToItsCode) {
  std::string bytes;
  // Byte 0 is left out because it would end the input, which is passed with length -1. The 255
  // bytes and the terminator make 256.
  for (int b = 1; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  std::u16string wide(bytes.size() + 1, u'x');
  ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, bytes.c_str(), -1, wide.data(), static_cast<int>(wide.size())), 256);
  for (int b = 1; b < 256; ++b) EXPECT_EQ(wide[static_cast<size_t>(b - 1)], b);
  EXPECT_EQ(wide[255], 0);

  std::string back(256, 'x');
  // Starts at a value that is neither answer, so the check for 0 shows that the call wrote it.
  int usedDefault = -1;
  ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, back.data(), 256, nullptr, &usedDefault), 256);
  EXPECT_EQ(back.substr(0, 255), bytes);
  EXPECT_EQ(usedDefault, 0);

  // U+20AC lies above 255 and has no byte here, so it becomes '?' and sets the flag.
  const char16_t outside[] = u"a\u20ACb";
  char narrow[4];
  ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, outside, -1, narrow, 4, nullptr, &usedDefault), 4);
  EXPECT_STREQ(narrow, "a?b");
  EXPECT_EQ(usedDefault, 1);
}

TEST(WinNls, Utf8RoundTripsAndReplacesMalformedInput) {
  const char16_t text[] = u"Gr\u00FC\u00DFe \u20AC \U0001F600";
  const int bytesNeeded = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<size_t>(bytesNeeded), '\0');
  ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), bytesNeeded, nullptr, nullptr), bytesNeeded);
  // The literal is split after \x9F because the letter e would be read as one more hex digit. The
  // text takes 16 bytes, and the terminator makes bytesNeeded 17.
  EXPECT_EQ(utf8, std::string("Gr\xC3\xBC\xC3\x9F"
                              "e \xE2\x82\xAC \xF0\x9F\x98\x80",
                              bytesNeeded - 1) +
                      '\0');
  std::u16string back(std::size(text), u'\0');
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, back.data(), static_cast<int>(back.size())),
            static_cast<int>(std::size(text)));
  EXPECT_EQ(back, std::u16string(text, std::size(text)));

  // Truncated, overlong and surrogate encodings, a stray continuation byte.
  const std::string bad =
      "a\xC3"
      "b\xC0\xAF"
      "c\xED\xA0\x80"
      "d\x80";
  std::u16string decoded(16, u'\0');
  const int units = MultiByteToWideChar(CP_UTF8, 0, bad.data(), static_cast<int>(bad.size()), decoded.data(), 16);
  decoded.resize(static_cast<size_t>(units));
  // How many replacements each bad sequence gives is left open; only the four letters and U+FFFD
  // may appear.
  for (char16_t c : decoded) EXPECT_TRUE(c == 0xFFFD || (c >= u'a' && c <= u'd'));
  EXPECT_EQ(decoded.front(), u'a');
  EXPECT_EQ(decoded.back(), 0xFFFD);

  const char16_t lone[] = {u'x', 0xD800, u'y', 0};
  char out[8];
  // One byte for x, three for the replaced surrogate, one for y and the terminator: 6.
  ASSERT_EQ(WideCharToMultiByte(CP_UTF8, 0, lone, -1, out, 8, nullptr, nullptr), 6);
  EXPECT_STREQ(out, "x\xEF\xBF\xBDy");
}

TEST(WinNls, ConversionFailsWhenTheOutputIsTooSmall) {
  char16_t wide[3];
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abcd", -1, wide, 3), 0);
  EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, "abcd", -1, wide, 3), 0);
  char narrow[2];
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, u"\u20AC", -1, narrow, 2, nullptr, nullptr), 0);
  // The buffer would be large enough here, so the 0 comes from the code page number.
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "a", -1, wide, 3), 0);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, nullptr, -1, wide, 3), 0);
}

TEST(WinNls, NativePathsAreUtf8WithSlashes) {
  EXPECT_EQ(WinPathToNative(u"C:\\posts\\M\u00FChle.spm"), "C:/posts/M\xC3\xBChle.spm");
  EXPECT_EQ(WinPathToNative(nullptr), "");
  EXPECT_EQ(WinPathToNative(u""), "");
}
