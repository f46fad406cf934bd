/*
 * Covers the expansion of bracketed variables in a line of text: PostSplitToken cuts a line into
 * the text before a token, the token and the rest, and PostExpandVariables replaces known tokens
 * with the texts of a variable table. The fixture fills a small table for each test and expands
 * lines inside a buffer padded with marks, so the tests can check the result and also which
 * characters were written.
 */
#include "post.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Narrow and Widen convert character by character, which holds only for plain ASCII text.
std::string Narrow(std::u16string_view text) { return std::string(text.begin(), text.end()); }
std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

class ExpandTest : public ::testing::Test {
 protected:
  // The order matters for [FEEDRATE], which is read back by index 0. The last three are awkward on
  // purpose: a text that is itself a keyword, one with a stray bracket and an empty one.
  void SetUp() override {
    ASSERT_EQ(TabCreate(&table_), 0);
    Add("[FEEDRATE]", u"100.");
    Add("[LINEAR]", u"G01");
    Add("[B]", u"[FEEDRATE]");
    Add("[V]", u"7]");
    Add("[E]", u"");
  }
  void TearDown() override { TabDestroy(&table_); }
  void Add(const std::string& keyword, const std::u16string& text) {
    POSTVAR_t var{};
    std::u16string wide = Widen(keyword);
    // The terminator is not copied; it comes from the zeroed record.
    std::copy(wide.begin(), wide.end(), var.Keyword);
    TabSetString(&var, text.c_str());
    ASSERT_EQ(TabAdd(table_, &var), 0);
  }
  // The result replaces the line in the same buffer, and the caller's pointer must not move. The #
  // marks behind the line reveal how far the expansion wrote.
  std::u16string Expand(const std::u16string& line) {
    buffer_.assign(TAB_TEXT_SIZE + 10, u'#');
    std::copy(line.begin(), line.end(), buffer_.begin());
    buffer_[line.size()] = 0;
    char16_t* text = buffer_.data();
    PostExpandVariables(&text, table_);
    EXPECT_EQ(text, buffer_.data());
    return std::u16string(buffer_.data());
  }
  POSTVARTABLE_t* table_ = nullptr;
  std::vector<char16_t> buffer_;
};

}  // namespace

TEST(PostSplitToken, Cases) {
  struct Case {
    const char* source;
    int result;
    const char *before, *token, *after;
  };
  // The token is the innermost pair: in [A[B]C] the first [ is passed over in favour of the
  // second. A ] ahead of any [ is plain text.
  const std::vector<Case> cases = {
      {"a]b[c]d", 1, "a]b", "[c]", "d"},
      {"F[FEEDRATE]", 1, "F", "[FEEDRATE]", ""},
      {"[[X]]", 1, "[", "[X]", "]"},
      {"[A[B]C]", 1, "[A", "[B]", "C]"},
      {"[]", 1, "", "[]", ""},
      {"[ X ]", 1, "", "[ X ]", ""},
      {"[FEEDRATE", 0, "[FEEDRATE", "", ""},
      {"]]", 0, "]]", "", ""},
      {"plain", 0, "plain", "", ""},
      {"", 0, "", "", ""},
  };
  for (const Case& c : cases) {
    std::u16string source = Widen(c.source);
    // Each part can be as long as the whole source, so each buffer has room for that and the
    // terminator.
    std::vector<char16_t> before(source.size() + 1, u'#'), token(source.size() + 1, u'#'),
        after(source.size() + 1, u'#');
    EXPECT_EQ(PostSplitToken(source.c_str(), u'[', u']', before.data(), token.data(), after.data()), c.result)
        << c.source;
    EXPECT_EQ(Narrow(before.data()), c.before) << c.source;
    EXPECT_EQ(Narrow(token.data()), c.token) << c.source;
    EXPECT_EQ(Narrow(after.data()), c.after) << c.source;
  }
}

TEST_F(ExpandTest, WorkedExamples) {
  // Replaced text is not scanned again: [B] gives [FEEDRATE] and stops there, and [[FEEDRATE]]
  // gives [100.], which is not looked up.
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"F[FEEDRATE]", "F100."},
      {"[LINEAR] F[FEEDRATE]", "G01 F100."},
      {"X[UNKNOWN] F[FEEDRATE]", "X[UNKNOWN] F100."},
      {"[feedrate]", "[feedrate]"},
      {"[[FEEDRATE]]", "[100.]"},
      {"a]b[LINEAR]c", "a]bG01c"},
      {"[A[LINEAR]", "[AG01"},
      {"[FEEDRATE", "[FEEDRATE"},
      {"[]", "[]"},
      {"[B]", "[FEEDRATE]"},
      {"[V][LINEAR]", "7]G01"},
      {"[FEEDRATE][FEEDRATE]", "100.100."},
      {"G01 [LINEAR]", "G01 G01"},
      {"X[E]Y", "XY"},
      {"no brackets", "no brackets"},
      {"]]]", "]]]"},
      {"[ FEEDRATE]", "[ FEEDRATE]"},
      {"L1\n[LINEAR]\r", "L1\nG01\r"},
  };
  for (const auto& [line, expanded] : cases) {
    EXPECT_EQ(Narrow(Expand(Widen(line))), expanded) << line;
  }
}

TEST_F(ExpandTest, FoundVariablesCountAccess) {
  Expand(u"[FEEDRATE] [FEEDRATE] [NOPE]");
  POSTVAR_t* var = nullptr;
  TabGetAt(table_, 0, &var);
  // Both hits count, even within one line; the unknown keyword adds nothing.
  EXPECT_EQ(var->Access, 2);
}

TEST_F(ExpandTest, UnchangedResultLeavesBufferUntouched) {
  Expand(u"X[UNKNOWN]");
  // The line takes indices 0 to 9 and its terminator index 10, so 11 is the first mark behind it.
  EXPECT_EQ(buffer_[11], u'#');
  Expand(u"[LINEAR]");
  EXPECT_EQ(buffer_[4], u'E');  // only the result and its terminator written
}

TEST_F(ExpandTest, NullTableAndEmptyLineChangeNothing) {
  std::u16string line = u"[LINEAR]";
  std::vector<char16_t> buffer(line.begin(), line.end());
  buffer.push_back(0);
  char16_t* text = buffer.data();
  PostExpandVariables(&text, nullptr);
  EXPECT_EQ(std::u16string(buffer.data()), line);
  // The line ends at index 0; the mark at index 1 must survive.
  char16_t empty[4] = {0, u'#', u'#', 0};
  text = empty;
  PostExpandVariables(&text, table_);
  EXPECT_EQ(empty[1], u'#');
  PostExpandVariables(nullptr, table_);
}

TEST_F(ExpandTest, ResultIsCutAt2055) {
  // "[LINEAR]" (8 characters) becomes "G01" (3): line lengths chosen so that
  // the result has exactly 2055 and 2056 characters.
  for (size_t resultLength : {2054u, 2055u, 2056u, 4000u}) {
    std::u16string line = std::u16string(resultLength - 3, u'x') + u"[LINEAR]";
    std::u16string expected = std::u16string(resultLength - 3, u'x') + u"G01";
    // At 2056 the cut takes the last character, leaving G0 at the end; at 4000 only the x
    // characters remain.
    expected.resize(std::min<size_t>(expected.size(), 2055));
    if (line.size() > TAB_TEXT_MAX) {
      // A line longer than its buffer's promise is still cut, never overrun.
      buffer_.assign(line.size() + 1, u'#');
    }
    // Expand would shrink buffer_ to its usual size again, so a longer line is copied and expanded
    // here in the buffer enlarged above.
    std::u16string got = line.size() <= TAB_TEXT_MAX ? Expand(line) : [&] {
      std::copy(line.begin(), line.end(), buffer_.begin());
      buffer_[line.size()] = 0;
      char16_t* text = buffer_.data();
      PostExpandVariables(&text, table_);
      return std::u16string(buffer_.data());
    }();
    EXPECT_EQ(got, expected) << resultLength;
  }
}

TEST_F(ExpandTest, LongReplacementsAreCut) {
  std::u16string longText(2055, u'L');
  Add("[LONG]", longText);
  // The A and the first replacement already make 2056 characters, one too many, so the result is
  // the A with 2054 L behind it and the second token adds nothing.
  std::u16string got = Expand(u"A[LONG][LONG]");
  EXPECT_EQ(got.size(), 2055u);
  EXPECT_EQ(got[0], u'A');
  EXPECT_EQ(got[2054], u'L');
}
