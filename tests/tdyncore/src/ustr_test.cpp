/*
 * Checks the wide-text functions of ustr.h by calling each with fixed inputs and comparing return
 * value and output text. Str, Wide and ReadLines turn raw buffers and streams into strings that
 * can be compared, while the file tests write into a ScratchDir and read the raw bytes back to see
 * what really reached the disk. Many cases fill the output beforehand, so that a function which
 * leaves it alone can be told from one that empties it. Locale and allocation failure are
 * process-wide settings, so the tests that change them put them back before they compare.
 */
#include "ustr.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <clocale>
#include <string>
#include <thread>
#include <vector>

#include "alloc.h"
#include "error.h"
#include "error_recorder.h"
#include "scratch_dir.h"
#include "textconv.h"

namespace {

// Building a std::u16string from null is undefined, so a null result becomes the text "<null>" and
// shows up as an ordinary mismatch.
std::u16string Str(const char16_t* text) { return text ? std::u16string(text) : u"<null>"; }

const std::string kDataDir = std::string(TX_TEST_DATA_DIR) + "/textfile";

// Widens byte by byte, which is right for ASCII alone: where char is signed, a byte such as 0xFC
// would become 0xFFFC.
std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// Reads every line of a stream with the given buffer size.
std::vector<std::u16string> ReadLines(FILE* stream, int32_t bufferSize) {
  std::vector<std::u16string> lines;
  // One buffer serves all reads, so each piece is copied out before the next call overwrites it. A
  // line that does not fit arrives as several entries.
  std::vector<char16_t> buffer(static_cast<size_t>(bufferSize));
  while (UStrGetLine(buffer.data(), bufferSize, stream)) lines.emplace_back(buffer.data());
  return lines;
}

}  // namespace

// Texts of every length at every position of their buffer, up to its very
// end (the sanitizers watch the bytes around it): the length a character at
// a time counts.
TEST(UStrLength, CountsAsTheCharacterLoopDoes) {
  for (size_t length = 0; length < 70; ++length) {
    for (size_t offset = 0; offset < 9; ++offset) {
      // The terminator is the last element, so a read beyond it leaves the allocation. Offsets 0
      // to 8 move the start by 0 to 16 bytes, which covers the alignments a block-wise search has
      // to deal with.
      std::vector<char16_t> buffer(offset + length + 1, u'x');
      buffer[offset + length] = 0;
      // A search for a single zero byte would stop here; the end is a whole zero unit. The length
      // condition keeps this unit inside the text: index 1 is in front of the terminator from
      // length 2 on.
      if (length > 3) buffer[offset + 1] = u'\xff00';  // a unit whose low byte is zero
      ASSERT_EQ(UStrLength(buffer.data() + offset), length) << length << " " << offset;
    }
  }
  EXPECT_EQ(UStrLength(u""), 0u);
  EXPECT_EQ(UStrLength(u"G01 X1.5"), 8u);
}

TEST(UStrConvert, ToWideAndToNarrowCountTheTerminator) {
  char16_t wide[8];
  // Four characters and the terminator make 5; the byte E9 becomes U+00E9.
  EXPECT_EQ(UStrToWide("Caf\xE9", wide, 8), 5);
  EXPECT_EQ(Str(wide), u"Caf\u00E9");
  char narrow[8];
  // The euro sign has no narrow counterpart here and turns into one '?', so five bytes and the
  // terminator make 6.
  EXPECT_EQ(UStrToNarrow(u"Caf\u00E9\u20AC", narrow, 8), 6);
  EXPECT_STREQ(narrow, "Caf\xE9?");
}

TEST(UStrConvert, TooSmallBuffersGiveZeroAndAreCutNotOverrun) {
  char16_t wide[4] = {u'x', u'x', u'x', u'x'};
  // Size 3 holds "ab" and its terminator. The result 0 reports the cut although usable text was
  // written, and the fourth unit must keep its 'x'.
  EXPECT_EQ(UStrToWide("abcdef", wide, 3), 0);
  EXPECT_EQ(Str(wide), u"ab");
  EXPECT_EQ(wide[3], u'x');
  char narrow[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(UStrToNarrow(u"abcdef", narrow, 3), 0);
  EXPECT_STREQ(narrow, "ab");
  EXPECT_EQ(narrow[3], 'x');
  // Null text, null output and size 0 give the same 0 as a cut does.
  EXPECT_EQ(UStrToWide(nullptr, wide, 3), 0);
  EXPECT_EQ(UStrToWide("a", nullptr, 3), 0);
  EXPECT_EQ(UStrToNarrow(u"a", narrow, 0), 0);
}

TEST(UStrConvert, LeadingNumbers) {
  // Both functions skip leading blanks and stop at the first character that does not fit, but they
  // stop at different places: "1e3" is 1000 as a real and 1 as an integer, "-3.25e2xyz" is -325
  // and -3. Integers out of range are clamped to the int32_t limits instead of wrapping.
  const struct {
    const char16_t* text;
    double real;
    int32_t integer;
  } cases[] = {
      {u"12.5", 12.5, 12},
      {u"  -3.25e2xyz", -325.0, -3},
      {u"\t+7", 7.0, 7},
      {u"abc", 0.0, 0},
      {u"", 0.0, 0},
      {u".5", 0.5, 0},
      {u"1,5", 1.0, 1},
      {u"99999999999", 99999999999.0, INT32_MAX},
      {u"-99999999999", -99999999999.0, INT32_MIN},
      {u"12 34", 12.0, 12},
      {u"1e3", 1000.0, 1},
      {u"7\u20AC", 7.0, 7},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(UStrToDouble(c.text), c.real) << TextConvWideToUtf8(c.text);
    EXPECT_EQ(UStrToInt(c.text), c.integer);
  }
  // Null reads as zero, the same as text without a number.
  EXPECT_EQ(UStrToDouble(nullptr), 0.0);
  EXPECT_EQ(UStrToInt(nullptr), 0);
}

TEST(UStrConvert, NumbersReadTheSameUnderAGermanProcessLocale) {
  const char* german = std::setlocale(LC_ALL, "de_DE.UTF-8");
  if (!german) GTEST_SKIP() << "no de_DE.UTF-8 locale (scripts/setup.sh makes one)";
  // Shows that the locale really took effect; with a decimal point the checks below would prove
  // nothing.
  ASSERT_STREQ(std::localeconv()->decimal_point, ",");
  EXPECT_DOUBLE_EQ(UStrToDouble(u"2.75"), 2.75);
  char buffer[32];
  // The result counts the characters without the terminator: "1.250|7" has 7. Buffer and parsed
  // values are kept and compared after the locale is back.
  EXPECT_EQ(UStrPrintfA(buffer, "%.3f|%d", 1.25, 7), 7);
  double parsed = 0;
  int count = 0;
  EXPECT_EQ(UStrScanfA("3.5 9", "%lf %d", &parsed, &count), 2);
  // The locale belongs to the whole process, so it goes back to "C" before the remaining checks
  // and the tests that follow.
  if (german) std::setlocale(LC_ALL, "C");
  EXPECT_STREQ(buffer, "1.250|7");
  EXPECT_DOUBLE_EQ(parsed, 3.5);
  EXPECT_EQ(count, 9);
  // The error values differ: formatting into null gives -1, scanning null gives 0 converted
  // fields.
  EXPECT_EQ(UStrPrintfA(nullptr, "x"), -1);
  EXPECT_EQ(UStrScanfA(nullptr, "%d", &count), 0);
}

TEST(UStrPrintf, FormatsWideTextCutToTheBuffer) {
  // The full text has 27 characters, so size 28 is the smallest that holds it with its terminator.
  // Size 27 drops the last zero and returns 26: the result is the length written, not the length
  // needed as with the C library's snprintf.
  const struct {
    int32_t bufferSize;
    const char16_t* expected;
    int32_t result;
  } cases[] = {
      {64, u"Name: Stock \u00FC, 12 Kb, 2.500", 27},
      {28, u"Name: Stock \u00FC, 12 Kb, 2.500", 27},
      {27, u"Name: Stock \u00FC, 12 Kb, 2.50", 26},
      {6, u"Name:", 5},
      {1, u"", 0},
  };
  for (const auto& c : cases) {
    // One unit more than the largest size in the table, so that buffer[bufferSize] is a valid
    // element to inspect even for size 64.
    char16_t buffer[65];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    EXPECT_EQ(UStrPrintf(buffer, c.bufferSize, u"Name: %s, %d Kb, %.3f", u"Stock \u00FC", 12, 2.5), c.result)
        << c.bufferSize;
    EXPECT_EQ(std::u16string(buffer), c.expected) << c.bufferSize;
    EXPECT_EQ(buffer[c.bufferSize], u'#') << "wrote past the buffer of " << c.bufferSize;
  }
  // Size 0 leaves no room for a terminator, so the call must fail without touching the buffer; the
  // 'x' proves it.
  char16_t buffer[4] = {u'x', 0, 0, 0};
  EXPECT_EQ(UStrPrintf(buffer, 0, u"abc"), -1);
  EXPECT_EQ(UStrPrintf(buffer, 4, nullptr), -1);
  EXPECT_EQ(UStrPrintf(nullptr, 4, u"abc"), -1);
  EXPECT_EQ(buffer[0], u'x');
}

TEST(UStrConvert, FromIntInEveryRadix) {
  // Radix 10 writes a sign, while radix 16 and 2 write the 32-bit pattern, so -1 becomes
  // "ffffffff". INT32_MIN is listed because its positive value does not fit int32_t. Radix 1 and
  // 37 lie just outside the range 2 to 36 and give empty text.
  const struct {
    int32_t value;
    int32_t radix;
    const char16_t* text;
  } cases[] = {
      {0, 10, u"0"},
      {-42, 10, u"-42"},
      {INT32_MIN, 10, u"-2147483648"},
      {255, 16, u"ff"},
      {-1, 16, u"ffffffff"},
      {5, 2, u"101"},
      {-1, 2, u"11111111111111111111111111111111"},
      {35, 36, u"z"},
      {10, 1, u""},
      {10, 37, u""},
  };
  for (const auto& c : cases) {
    // The longest result, 32 binary digits, needs 33 units with its terminator. The leading 'x'
    // makes sure that a bad radix really writes the empty text.
    char16_t buffer[34] = {u'x'};
    EXPECT_EQ(UStrFromInt(c.value, buffer, c.radix), buffer);
    EXPECT_EQ(Str(buffer), c.text);
  }
}

TEST(UStrPath, SplitsDriveFolderNameAndExtension) {
  // The folder keeps its closing separator and the extension its dot, so the four parts joined
  // give the path again. The last dot counts, and only behind the last separator: "mill.v2.spm"
  // gives ".spm", "a.b/c" gives no extension.
  const struct {
    const char16_t* path;
    const char16_t* drive;
    const char16_t* dir;
    const char16_t* name;
    const char16_t* ext;
  } cases[] = {
      {u"C:\\posts\\mill.spm", u"C:", u"\\posts\\", u"mill", u".spm"},
      {u"/home/u/posts/mill.v2.spm", u"", u"/home/u/posts/", u"mill.v2", u".spm"},
      {u"mill", u"", u"", u"mill", u""},
      {u"dir/", u"", u"dir/", u"", u""},
      {u"a.b/c", u"", u"a.b/", u"c", u""},
      {u"", u"", u"", u"", u""},
  };
  for (const auto& c : cases) {
    // The drive needs three units: letter, colon and terminator.
    char16_t drive[3], dir[256], name[256], ext[256];
    UStrSplitPath(c.path, drive, dir, name, ext);
    EXPECT_EQ(Str(drive), c.drive) << TextConvWideToUtf8(c.path);
    EXPECT_EQ(Str(dir), c.dir);
    EXPECT_EQ(Str(name), c.name);
    EXPECT_EQ(Str(ext), c.ext);
  }
  char16_t name[256];
  // Parts the caller does not want may be null.
  UStrSplitPath(u"x/y.z", nullptr, nullptr, name, nullptr);
  EXPECT_EQ(Str(name), u"y");
}

TEST(UStrPath, OverlongPartsAreCutAtTheirLimits) {
  const std::u16string longName(400, u'n');
  // Each part exceeds its limit: the folder has 302 characters with both slashes, the name 400,
  // the extension 301 with its dot.
  const std::u16string path = u"/" + std::u16string(300, u'd') + u"/" + longName + u"." + std::u16string(300, u'e');
  std::vector<char16_t> dir(300, u'#'), name(300, u'#'), ext(300, u'#');
  UStrSplitPath(path.c_str(), nullptr, dir.data(), name.data(), ext.data());
  EXPECT_EQ(UStrLen(dir.data()), 255);
  EXPECT_EQ(UStrLen(name.data()), 255);
  EXPECT_EQ(UStrLen(ext.data()), 255);
  // 255 characters and the terminator fill elements 0 to 255, so element 256 is the first that
  // must stay as it was.
  EXPECT_EQ(dir[256], u'#');
  EXPECT_EQ(name[256], u'#');
  EXPECT_EQ(ext[256], u'#');
}

TEST(UStrRunTime, CompareIsUnsignedAndSignOnly) {
  // As a signed 16-bit number 0xFFFF would be -1 and sort before 'a'; as an unsigned one it sorts
  // after.
  const char16_t high[] = {0xFFFF, 0};
  EXPECT_EQ(UStrCmp(u"a", high), -1);
  EXPECT_EQ(UStrCmp(high, u"a"), 1);
  EXPECT_EQ(UStrCmp(u"abc", u"abd"), -1);
  EXPECT_EQ(UStrCmp(u"abc", u"ab"), 1);
  EXPECT_EQ(UStrCmp(u"", u""), 0);
  // The units differ by 25, yet the result is 1, so callers may compare with 1 and -1 directly.
  EXPECT_EQ(UStrCmp(u"z", u"a"), 1);
}

TEST(UStrRunTime, CopyAndAppend) {
  char16_t buffer[16];
  UStrCpy(buffer, u"ab");
  UStrCat(buffer, u"cd");
  EXPECT_EQ(Str(buffer), u"abcd");
  // The 2 limits how many characters of the source are appended, not the size of the target. The
  // result is terminated, unlike that of UStrNCpy.
  UStrNCat(buffer, u"efgh", 2);
  EXPECT_EQ(Str(buffer), u"abcdef");
  EXPECT_EQ(UStrLen(buffer), 6);
  EXPECT_EQ(UStrLen(nullptr), 0);
  // The result points into the searched buffer, so it reads as the rest of the text from the match
  // on.
  EXPECT_EQ(Str(UStrChr(buffer, u'c')), u"cdef");
  EXPECT_EQ(UStrChr(buffer, u'z'), nullptr);
  UStrCpy(buffer, u"a/b/c");
  EXPECT_EQ(Str(UStrRChr(buffer, u'/')), u"/c");
  EXPECT_EQ(UStrRChr(buffer, u'x'), nullptr);
}

TEST(UStrRunTime, NCpyPadsButAddsNoTerminator) {
  char16_t buffer[8];
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  UStrNCpy(buffer, u"abcdef", 3);
  // Nothing terminates the three copied units, so the whole array is compared by its length; Str
  // would run on through the '#' units.
  EXPECT_EQ(std::u16string(buffer, 8), u"abc#####");
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  UStrNCpy(buffer, u"ab", 5);
  // The count 5 is used up with zeros after "ab". The explicit length 8 is needed because the
  // literal contains zeros and would otherwise end at the first.
  EXPECT_EQ(std::u16string(buffer, 8), std::u16string(u"ab\0\0\0###", 8));
}

TEST(UStrRunTime, TokenizerSkipsRunsAndKeepsItsPlacePerThread) {
  char16_t text[] = u",,GOTO/1.5,,2,3,";
  std::vector<std::u16string> tokens;
  // The first call passes the text, later ones pass null to go on from the stored place. Runs such
  // as ",," yield no empty tokens.
  for (char16_t* t = UStrTok(text, u"/,"); t; t = UStrTok(nullptr, u"/,")) {
    tokens.emplace_back(t);
    // Another thread's tokenizer does not move this one.
    std::thread([] {
      char16_t other[] = u"x y z";
      // The join makes this run complete between two calls of the outer loop. With a place shared
      // by all threads, the next outer call would go on in the other text.
      UStrTok(other, u" ");
      UStrTok(nullptr, u" ");
    }).join();
  }
  EXPECT_EQ(tokens, (std::vector<std::u16string>{u"GOTO", u"1.5", u"2", u"3"}));
  // Once the text is used up, a further call with null still gives null.
  EXPECT_EQ(UStrTok(nullptr, u","), nullptr);
  char16_t onlyDelimiters[] = u",,,";
  EXPECT_EQ(UStrTok(onlyDelimiters, u","), nullptr);
}

TEST(UStrLines, CutCommentKeepsTheLastCharacterAsLineEnd) {
  // The result is the index of the first slash, 6 in "A = 1 // x", and the line end goes together
  // with the comment. The "//" needs a character after it: "A//" has none and stays whole with -1.
  const struct {
    const char16_t* text;
    const char16_t* result;
    int32_t cut;
  } cases[] = {
      {u"A = 1 // x\n", u"A = 1 ", 6}, {u"//\n", u"", 0}, {u"A//", u"A//", -1}, {u"//", u"//", -1}, {u"ab", u"ab", -1},
      {u"a/b/\n", u"a/b/\n", -1},
  };
  for (const auto& c : cases) {
    // A writable copy, because the function shortens the text in place.
    std::u16string text = c.text;
    EXPECT_EQ(UStrCutComment(text.data()), c.cut) << TextConvWideToUtf8(c.text);
    EXPECT_EQ(Str(text.c_str()), c.result);
  }
}

TEST(UStrLines, TrimNewlineRemovesEveryTrailingLineEnd) {
  // CR and LF are removed from the end in whatever order they come. The LF inside "A\nB" and the
  // trailing blank of "x " stay.
  const struct {
    const char16_t* text;
    const char16_t* result;
  } cases[] = {{u"\r\n\n\r", u""}, {u"A\r\n\r", u"A"}, {u"A\nB\n", u"A\nB"}, {u"", u""}, {u"x ", u"x "}};
  for (const auto& c : cases) {
    std::u16string text = c.text;
    UStrTrimNewline(text.data());
    EXPECT_EQ(Str(text.c_str()), c.result);
  }
  UStrTrimNewline(nullptr);
}

TEST(UStrLines, SplitAtFirstAndLast) {
  char16_t before[32], after[32];
  // The result is the index of the separator, which goes into neither half. Blanks around it are
  // kept.
  EXPECT_EQ(UStrSplitAt(u"KEY = V", u'=', before, after), 4);
  EXPECT_EQ(Str(before), u"KEY ");
  EXPECT_EQ(Str(after), u" V");
  // Without the separator the whole text goes to the first half and the second is emptied, so both
  // outputs are valid even with -1.
  EXPECT_EQ(UStrSplitAt(u"KEY = V", u'#', before, after), -1);
  EXPECT_EQ(Str(before), u"KEY = V");
  EXPECT_EQ(Str(after), u"");
  // The last of the two separators decides: "a_b" has 3 characters, so the index is 3.
  EXPECT_EQ(UStrSplitAtLast(u"a_b_c", u'_', before, after), 3);
  EXPECT_EQ(Str(before), u"a_b");
  EXPECT_EQ(Str(after), u"c");
  EXPECT_EQ(UStrSplitAtLast(u"ab_", u'_', before, after), 2);
  EXPECT_EQ(Str(after), u"");
  EXPECT_EQ(UStrSplitAtLast(u"ab", u'_', before, after), -1);
  EXPECT_EQ(Str(before), u"ab");
}

TEST(UStrLines, FirstWordNeverLooksAtTheLastCharacter) {
  // The last character is taken for a line end and dropped unseen, so "FEED" without one gives
  // "FEE" and "X" gives nothing. Callers must pass lines that still have their end. Leading
  // blanks, tabs and line ends are skipped, and the word replaces the text in place.
  const struct {
    const char16_t* text;
    const char16_t* word;
    int32_t length;
  } cases[] = {
      {u"FEEDRATE_Code ", u"FEEDRATE_Code", 13},
      {u"  FEEDRATE_Code x", u"FEEDRATE_Code", 13},
      {u"FEED", u"FEE", 3},
      {u"X", u"", 0},
      {u"", u"", 0},
      {u"\t\r\nA B\n", u"A", 1},
      {u"   ", u"", 0},
  };
  for (const auto& c : cases) {
    std::u16string text = c.text;
    EXPECT_EQ(UStrFirstWord(text.data()), c.length);
    EXPECT_EQ(Str(text.c_str()), c.word);
  }
}

TEST(UStrLines, SkipLeadingCopyBeforeAfterLastAndBlank) {
  char16_t out[32] = u"untouched";
  // Leading characters alone are dropped; the closing '_' stays.
  UStrSkipLeading(u"___abc_", u'_', out);
  EXPECT_EQ(Str(out), u"abc_");
  UStrSkipLeading(u"____", u'_', out);
  EXPECT_EQ(Str(out), u"");

  UStrCpy(out, u"untouched");
  // Without the separator the output is not written, so a caller must fill it beforehand or check
  // the result.
  EXPECT_EQ(UStrCopyBefore(u"abc", u'#', out), 0);
  EXPECT_EQ(Str(out), u"untouched");
  EXPECT_EQ(UStrCopyBefore(u"ab#c#d", u'#', out), 2);
  EXPECT_EQ(Str(out), u"ab");

  UStrCpy(out, u"untouched");
  // This function returns 0 with and without a match; the output alone tells the two apart.
  EXPECT_EQ(UStrCopyAfterLast(u"abc", u'/', out), 0);
  EXPECT_EQ(Str(out), u"untouched");
  EXPECT_EQ(UStrCopyAfterLast(u"a/b/c.spm", u'/', out), 0);
  EXPECT_EQ(Str(out), u"c.spm");

  EXPECT_EQ(UStrIsBlank(u""), 1);
  EXPECT_EQ(UStrIsBlank(u"   "), 1);
  // Spaces count as blank, while a tab or line end does not. Empty text and null do count as
  // blank.
  EXPECT_EQ(UStrIsBlank(u" \t "), 0);
  EXPECT_EQ(UStrIsBlank(u" \n"), 0);
  EXPECT_EQ(UStrIsBlank(nullptr), 1);
}

TEST(UStrLines, SplitBracketedTakesTheFirstPairWithoutNesting) {
  char16_t inside[32], before[32], after[32];
  // The result is the length of the text between the brackets, here 1 for "X".
  EXPECT_EQ(UStrSplitBracketed(u"G1 [X] F", u'[', u']', inside, before, after), 1);
  EXPECT_EQ(Str(before), u"G1 ");
  EXPECT_EQ(Str(inside), u"X");
  EXPECT_EQ(Str(after), u" F");

  // The first opening bracket is at index 1 and the first closing one after it at index 5. The
  // inner '[' is plain text, so the inside is "b[c" with length 3 and the rest "d]".
  EXPECT_EQ(UStrSplitBracketed(u"a[b[c]d]", u'[', u']', inside, before, after), 3);
  EXPECT_EQ(Str(before), u"a");
  EXPECT_EQ(Str(inside), u"b[c");
  EXPECT_EQ(Str(after), u"d]");

  // An opening bracket without its partner puts the whole line into before and empties the other
  // two outputs.
  EXPECT_EQ(UStrSplitBracketed(u"G1 [X F", u'[', u']', inside, before, after), ERR_BAD_ARGUMENT);
  EXPECT_EQ(Str(before), u"G1 [X F");
  EXPECT_EQ(Str(inside), u"");
  EXPECT_EQ(Str(after), u"");

  // With no opening bracket at all, after is not written, in contrast to the case above.
  UStrCpy(after, u"kept");
  EXPECT_EQ(UStrSplitBracketed(u"no brackets", u'[', u']', inside, before, after), ERR_BAD_ARGUMENT);
  EXPECT_EQ(Str(before), u"no brackets");
  EXPECT_EQ(Str(inside), u"");
  EXPECT_EQ(Str(after), u"kept");
}

TEST(UStrLines, SplitBracketedKeepBlanksMovesTrailingBlanks) {
  char16_t inside[32], before[32], blanks[32], after[32];
  // The three blanks ahead of the bracket go to their own output instead of staying at the end of
  // before, so the line can be put together again unchanged.
  EXPECT_EQ(UStrSplitBracketedKeepBlanks(u"G1   [X]F", u'[', u']', inside, before, blanks, after), 1);
  EXPECT_EQ(Str(before), u"G1");
  EXPECT_EQ(Str(blanks), u"   ");
  EXPECT_EQ(Str(inside), u"X");
  EXPECT_EQ(Str(after), u"F");
  // On this failure the blanks output keeps its old content, so it must not be read after an
  // error.
  UStrCpy(blanks, u"kept");
  EXPECT_EQ(UStrSplitBracketedKeepBlanks(u"G1 X", u'[', u']', inside, before, blanks, after), ERR_BAD_ARGUMENT);
  EXPECT_EQ(Str(blanks), u"kept");
}

TEST(UStrLines, SplitAtSecond) {
  char16_t between[32] = u"x", rest[32] = u"x";
  // The text before the first separator is not handed out. Only the first two separators count, so
  // the third stays in the rest "def|g".
  EXPECT_EQ(UStrSplitAtSecond(u"a|bc|def|g", u'|', between, rest), 5);
  EXPECT_EQ(Str(between), u"bc");
  EXPECT_EQ(Str(rest), u"def|g");
  // One separator is not enough: the call fails and empties both outputs.
  EXPECT_EQ(UStrSplitAtSecond(u"a|b", u'|', between, rest), ERR_BAD_ARGUMENT);
  EXPECT_EQ(Str(between), u"");
  EXPECT_EQ(Str(rest), u"");
}

TEST(UStrLines, RemoveCharsCutBeforeAndCase) {
  char16_t text[32] = u" a, b ,c ";
  UStrRemoveChars(text, u" ,");
  EXPECT_EQ(Str(text), u"abc");
  // When nothing would remain, the text is left as it was instead of becoming empty.
  UStrCpy(text, u",,,");
  UStrRemoveChars(text, u",");
  EXPECT_EQ(Str(text), u",,,");

  UStrCpy(text, u"abXYcdXY");
  // Only the first match is taken out, together with its two characters; the second "XY" stays.
  // Without a match the result is 0 and the text does not change.
  EXPECT_EQ(UStrCutBefore(text, u"XY"), 4);
  EXPECT_EQ(Str(text), u"abcdXY");
  EXPECT_EQ(UStrCutBefore(text, u"QQ"), 0);
  EXPECT_EQ(Str(text), u"abcdXY");

  // Only the letters a to z and A to Z change case. U+00DF and U+00C4 pass through both directions
  // untouched.
  UStrCpy(text, u"Gro\u00DF Mix 1\u00C4");
  EXPECT_EQ(UStrToUpper(text), 0);
  EXPECT_EQ(Str(text), u"GRO\u00DF MIX 1\u00C4");
  EXPECT_EQ(UStrToLower(text), 0);
  EXPECT_EQ(Str(text), u"gro\u00DF mix 1\u00C4");
}

TEST(UStrLines, RemoveCharsCutsAtItsWorkBufferInsteadOfOverrunning) {
  // Taking out the comma leaves 1499 characters, more than the function keeps: the text ends after
  // 999.
  std::u16string text(1500, u'a');
  text[10] = u',';
  UStrRemoveChars(text.data(), u",");
  EXPECT_EQ(UStrLen(text.c_str()), 999);
}

TEST(UStrFiles, LineReaderAcceptsCrLfAndLf) {
  // Opened with "rb" so that CR LF reaches UStrGetLine as stored and the reader itself has to
  // merge it. A CR without LF is ordinary text, and the last line comes back even without an end.
  FILE* file = UStrFOpen(Wide(kDataDir + "/mixed_line_ends.txt").c_str(), u"rb");
  ASSERT_NE(file, nullptr);
  const std::vector<std::u16string> lines = ReadLines(file, 1024);
  std::fclose(file);
  EXPECT_EQ(lines, (std::vector<std::u16string>{u"First line\n", u"Second\n", u"Third has a lone\rCR\n", u"\n",
                                                u"last without end"}));
}

TEST(UStrFiles, TextStreamsTranslateLineEndsAtEveryBufferBoundary) {
  ScratchDir dir;
  // Lines of growing length put a CR at every position of the stream's buffer.
  std::string bytes;
  std::vector<std::u16string> expected;
  for (int i = 0; i < 3000; ++i) {
    const std::string line(static_cast<size_t>(i % 37), static_cast<char>('a' + i % 26));
    bytes += line + "\r\n";
    expected.push_back(Wide(line) + u"\n");
  }
  WriteBytes(dir.File("many.txt"), bytes);
  FILE* text = UStrFOpen(dir.WideFile("many.txt").c_str(), u"r");
  ASSERT_NE(text, nullptr);
  std::string narrow;
  // Reads with the C library directly, which shows that the translation happens inside the stream
  // and not just in UStrGetLine. The variable is an int because EOF lies outside the range of a
  // byte.
  for (int c; (c = std::fgetc(text)) != EOF;) narrow.push_back(static_cast<char>(c));
  std::fclose(text);
  EXPECT_EQ(narrow.find('\r'), std::string::npos);
  // One CR is gone for each of the 3000 lines and nothing else is missing.
  EXPECT_EQ(narrow.size(), bytes.size() - 3000);

  FILE* shared = UStrOpenFileShared(dir.WideFile("many.txt").c_str());
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(ReadLines(shared, 1024), expected);
  std::fclose(shared);
}

TEST(UStrFiles, LongLinesComeInPiecesOfBufferSizeLessOne) {
  ScratchDir dir;
  // With 1024 units a piece holds 1023 characters, so the 2500 come as 1023, 1023 and 454, the
  // last with its line end. A missing '\n' thus tells a caller that the line goes on or the file
  // has ended.
  WriteBytes(dir.File("long.txt"), std::string(2500, 'x') + "\r\nend");
  FILE* file = UStrFOpen(dir.WideFile("long.txt").c_str(), u"r");
  ASSERT_NE(file, nullptr);
  const std::vector<std::u16string> lines = ReadLines(file, 1024);
  std::fclose(file);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].size(), 1023u);
  EXPECT_EQ(lines[1].size(), 1023u);
  EXPECT_EQ(lines[2], std::u16string(454, u'x') + u"\n");
  EXPECT_EQ(lines[3], u"end");

  char16_t buffer[4];
  // Size 1 has room for the terminator alone, so no character could be delivered and the result is
  // null, as for a missing buffer or stream.
  EXPECT_EQ(UStrGetLine(buffer, 1, stdin), nullptr);
  EXPECT_EQ(UStrGetLine(nullptr, 4, stdin), nullptr);
  EXPECT_EQ(UStrGetLine(buffer, 4, nullptr), nullptr);
}

TEST(UStrFiles, TextModeWritesCrLfBinaryModeWritesAsIs) {
  ScratchDir dir;
  FILE* text = UStrFOpen(dir.WideFile("t.txt").c_str(), u"w");
  ASSERT_NE(text, nullptr);
  std::fputs("a\nb\n", text);
  std::fclose(text);
  // The file is read back after fclose, because until then the text may still sit in the stream's
  // buffer.
  EXPECT_EQ(ReadBytes(dir.File("t.txt")), "a\r\nb\r\n");

  // Appending translates line ends too and leaves the bytes already in the file as they are.
  text = UStrFOpen(dir.WideFile("t.txt").c_str(), u"a+");
  ASSERT_NE(text, nullptr);
  std::fputs("c\n", text);
  std::fclose(text);
  EXPECT_EQ(ReadBytes(dir.File("t.txt")), "a\r\nb\r\nc\r\n");

  FILE* binary = UStrFOpen(dir.WideFile("b.bin").c_str(), u"wb");
  ASSERT_NE(binary, nullptr);
  // The text mixes both line ends, so any translation in either direction would show.
  std::fputs("a\nb\r\n", binary);
  std::fclose(binary);
  EXPECT_EQ(ReadBytes(dir.File("b.bin")), "a\nb\r\n");
}

TEST(UStrFiles, OpenFailsForFoldersMissingFilesAndBadModes) {
  ScratchDir dir;
  const std::u16string folder = Wide(dir.Path());
  // On Linux the C library opens a folder for reading without complaint and fails at the first
  // read, so a null result here needs a check of its own.
  EXPECT_EQ(UStrFOpen(folder.c_str(), u"r"), nullptr);
  EXPECT_EQ(UStrOpenFileShared(folder.c_str()), nullptr);
  EXPECT_EQ(UStrFOpen(dir.WideFile("missing").c_str(), u"r"), nullptr);
  EXPECT_EQ(UStrOpenFileShared(dir.WideFile("missing").c_str()), nullptr);
  EXPECT_EQ(UStrFOpen(dir.WideFile("x").c_str(), u"q"), nullptr);
  EXPECT_EQ(UStrFOpen(nullptr, u"r"), nullptr);
  EXPECT_EQ(UStrFOpen(u"", u"r"), nullptr);
  EXPECT_EQ(UStrFOpen(dir.WideFile("x").c_str(), nullptr), nullptr);
  EXPECT_EQ(UStrOpenFileShared(nullptr), nullptr);
}

TEST(UStrFiles, WideFileNamesAreUtf8OnDisk) {
  ScratchDir dir;
  // The empty name yields the folder prefix, to which characters beyond ASCII are added; Wide
  // could not carry them.
  const std::u16string name = dir.WideFile("") + u"M\u00FChle \u20AC.spm";
  FILE* file = UStrFOpen(name.c_str(), u"w");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  struct stat info {};
  // Asks the system for the raw UTF-8 bytes, so a conversion that is wrong in the same way for
  // opening and testing cannot hide.
  EXPECT_EQ(stat(dir.File("M\xC3\xBChle \xE2\x82\xAC.spm").c_str(), &info), 0);
  EXPECT_EQ(UStrFileExists(name.c_str()), 1);
}

TEST(UStrFiles, AccessTests) {
  ScratchDir dir;
  WriteBytes(dir.File("a.txt"), "abc");
  EXPECT_EQ(UStrFileExists(dir.WideFile("a.txt").c_str()), 1);
  // A folder counts as existing too, so a positive answer does not mean that the file can be
  // opened.
  EXPECT_EQ(UStrFileExists(Wide(dir.Path()).c_str()), 1);
  EXPECT_EQ(UStrFileExists(dir.WideFile("none").c_str()), 0);
  EXPECT_EQ(UStrFileExists(u""), 0);
  EXPECT_EQ(UStrFileExists(nullptr), 0);
  EXPECT_EQ(UStrFileWritable(dir.WideFile("a.txt").c_str()), 1);
  EXPECT_EQ(UStrFileWritable(dir.WideFile("none").c_str()), 0);
  EXPECT_EQ(UStrFileWritable(u""), 0);
  // Testing for write access must not truncate the file.
  EXPECT_EQ(ReadBytes(dir.File("a.txt")), "abc");
}

TEST(UStrEnvironment, ValuesStayValid) {
  setenv("TX_USTR_TEST_VAR", "Wert \xC3\xBC", 1);
  const char16_t* first = UStrGetEnv(u"TX_USTR_TEST_VAR");
  EXPECT_EQ(Str(first), u"Wert \u00FC");
  // Changing and reading the variable again must not disturb the text returned first; a single
  // buffer reused by each call would fail here.
  setenv("TX_USTR_TEST_VAR", "", 1);
  // A variable set to nothing gives empty text, an unset one null, so callers can tell them apart.
  EXPECT_EQ(Str(UStrGetEnv(u"TX_USTR_TEST_VAR")), u"");
  EXPECT_EQ(Str(first), u"Wert \u00FC");
  unsetenv("TX_USTR_TEST_VAR");
  EXPECT_EQ(UStrGetEnv(u"TX_USTR_TEST_VAR"), nullptr);
  EXPECT_EQ(UStrGetEnv(nullptr), nullptr);
  EXPECT_EQ(UStrGetEnv(u""), nullptr);
}

namespace {
// Copies the pieces, so the result outlives UStrFreeSplitPieces. The array holds untyped pointers,
// and the cast is valid only while its items are wide texts.
std::vector<std::u16string> Pieces(const PTRARRAY_t* array) {
  std::vector<std::u16string> pieces;
  for (int32_t i = 0; i < array->count; ++i) pieces.emplace_back(static_cast<const char16_t*>(array->items[i]));
  return pieces;
}
}  // namespace

TEST(UStrSplitToPtrArray, KeepsEveryPieceAlsoEmptyOnes) {
  PTRARRAY_t* array = nullptr;
  ASSERT_EQ(PtrArrayCreate(25, 5, &array), 0);
  // Each separator starts a new piece, so "," gives two empty ones, and blanks around a piece
  // stay. Empty text is the exception and gives no piece at all.
  const struct {
    const char16_t* text;
    std::vector<std::u16string> pieces;
  } cases[] = {
      {u"a,,b,", {u"a", u"", u"b", u""}}, {u",", {u"", u""}}, {u"SET, BED ,60", {u"SET", u" BED ", u"60"}},
      {u"single", {u"single"}},           {u"", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UStrSplitToPtrArray(c.text, u',', array), static_cast<int32_t>(c.pieces.size()));
    EXPECT_EQ(Pieces(array), c.pieces);
    // Splitting appends to the array, so it has to be emptied before the next case or the counts
    // would add up.
    UStrFreeSplitPieces(array);
    EXPECT_EQ(array->count, 0);
  }
  PtrArrayFree(array);
}

TEST(UStrSplitToPtrArray, CountsWhatTheArrayHeldAndCutsLongTexts) {
  PTRARRAY_t* array = nullptr;
  ASSERT_EQ(PtrArrayCreate(3, 5, &array), 0);
  // The result is the array's total count, not the number of new pieces: 2 after the first call,
  // still 2 after the empty text, 3 after "c".
  EXPECT_EQ(UStrSplitToPtrArray(u"a,b", u',', array), 2);
  EXPECT_EQ(UStrSplitToPtrArray(u"", u',', array), 2);
  EXPECT_EQ(UStrSplitToPtrArray(u"c", u',', array), 3);
  UStrFreeSplitPieces(array);

  // The x run and the comma take 1001 characters; 22 of the 100 y arrive, so the text was cut
  // after 1023.
  const std::u16string text = std::u16string(1000, u'x') + u"," + std::u16string(100, u'y');
  EXPECT_EQ(UStrSplitToPtrArray(text.c_str(), u',', array), 2);
  EXPECT_EQ(Pieces(array)[1], std::u16string(22, u'y'));
  UStrFreeSplitPieces(array);
  PtrArrayFree(array);

  // A null array gives 0 for splitting, and freeing its pieces does nothing.
  EXPECT_EQ(UStrSplitToPtrArray(u"a,b", u',', nullptr), 0);
  UStrFreeSplitPieces(nullptr);
}

TEST(UStrSplitToPtrArray, APieceWithoutMemoryIsReportedAsTheCodeReturned) {
  PTRARRAY_t* array = nullptr;
  ASSERT_EQ(PtrArrayCreate(25, 5, &array), 0);
  ScopedErrorRecorder recorder;
  // Set after the array was created, so that the count starts with the split: the piece "a" gets
  // its memory, "b" does not.
  AllocFailAt(2);
  EXPECT_EQ(UStrSplitToPtrArray(u"a,b,c", u',', array), ERR_OUT_OF_MEMORY);
  // Turned off before the checks, which allocate memory themselves.
  AllocFailAt(0);
  // The error is reported once, and the split ends there without trying "c".
  EXPECT_EQ(recorder.Codes(), (std::vector<int32_t>{ERR_OUT_OF_MEMORY}));
  EXPECT_EQ(Pieces(array), (std::vector<std::u16string>{u"a"})) << "the pieces before stay";
  UStrFreeSplitPieces(array);
  PtrArrayFree(array);
}
