#include "postexpr.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "pwr_fixture.h"

namespace {

std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// The expression step of one line: the line it leaves and the run status.
struct Expanded {
  std::string line;
  int status;
};

Expanded ExpandLine(const std::string& text, int outputPlusSign = 0) {
  PostDefHolder def;
  def->GENERAL_OutputPlusSign = outputPlusSign;
  PostSetPostingStatus(0);
  std::u16string line = Widen(text);
  EXPECT_EQ(PostExpandExpressions(line, def.postDef), 0);
  Expanded result{Narrow(line), PostGetPostingStatus()};
  PostSetPostingStatus(0);
  return result;
}

}  // namespace

TEST(PostExpandExpressions, PrintedValues) {
  struct Case {
    const char* line;
    const char* expected;
    int status;
  };
  const std::vector<Case> cases = {
      {"Z E{1.5+2.25E}", "Z 3.75", 0},
      {"E{1.50+2.25E}", "3.75", 0},  // an operand ending in 0: no trimming
      {"E{1.5+2.5E}", "4.0", 0},     // equal decimals: no trimming
      {"E{10/4E}", "2", 0},          // whole operands: no decimals
      {"E{10.0/4E}", "2.5", 0},
      {"E{2^3^2E}", "512", 0},  // '^' binds to the right
      {"E{8-2-1E}", "5", 0},
      {"E{2*(3+4)E}", "14", 0},
      {"E{-2+5E}", "3", 0},
      {"E{(-2)*3E}", "-6", 0},
      {"E{2*-3E}", "-6", 0},  // a sign right after an operator
      {"Z E{5+-1.5E}", "Z 3.5", 0},
      {"E{2^-1E}", "0", 0},  // 0.5 with no decimals derived, rounded to even
      {"E{ 1 + 2 E}", "3", 0},
      {"E{7E}", "7.000000", 0},           // no operator: a plain number, printed "%f"
      {"E{16777217+0E}", "16777216", 0},  // single precision
      {"E{1/0E}", "0.000000", -1},
      // No finite value is an error, as a division by zero is.
      {"E{0^-1E}", "0.000000", -1},
      {"E{(-8)^0.5E}", "0.000000", -1},
      {"E{1/(0^-1)E}", "0.000000", -1},  // an infinite step, however it ends
      {"E{99999999999999999999999999999999999999999+1E}", "0.000000", -1},  // beyond the float range
      {"E{9999999999999999999999999999999999999999999E}", "0.000000", -1},  // a plain number too
      {"E{1,5+1E}", "0.000000", -1},  // ',' is no part of an expression
      {"E{2+E}", "0.000000", -1},
      {"E{(1+2E}", "0.000000", -1},  // a '(' left over leaves two values
      {"E{1+2)E}", "0.000000", -1},
      {"A E{1+1E} B E{2.5*2E} C", "A 2 B 5 C", 0},
      {"E{1/0E} E{1.5+1E}", "0.000000 2.5", -1},
      {"E{1.25+1E} E{1/0E}", "2.25 0", -1},  // the failed one keeps the format
      // Unbalanced or empty markers stay as written.
      {"X E}1+1E{ Y", "X E}1+1E{ Y", 0},
      {"X E{1+1", "X E{1+1", 0},
      {"E}E{1+1E}", "E}2", 0},
      {"E{E}1", "E{E}1", 0},
      {"no markers 1+1", "no markers 1+1", 0},
  };
  for (const Case& c : cases) {
    const Expanded result = ExpandLine(c.line);
    EXPECT_EQ(result.line, c.expected) << c.line;
    EXPECT_EQ(result.status, c.status) << c.line;
  }
}

TEST(PostExpandExpressions, PlusSignOnlyWhenSetToOne) {
  EXPECT_EQ(ExpandLine("E{+5.5+1E}", 1).line, "+6.5");
  EXPECT_EQ(ExpandLine("E{+5.5+1E}", 0).line, "6.5");
  EXPECT_EQ(ExpandLine("E{+5.5+1E}", 2).line, "6.5");
  EXPECT_EQ(ExpandLine("E{5.5+1E}", 1).line, "6.5");
}

TEST(PostExpandExpressions, CLocaleWhateverTheProcessLocale) {
  const char* german = std::setlocale(LC_ALL, "de_DE.UTF-8");
  if (german == nullptr) GTEST_SKIP() << "no German locale installed";
  const Expanded result = ExpandLine("E{1.5+2.25E} E{7E}");
  std::setlocale(LC_ALL, "C");
  // A plain number keeps the format of the expression before it.
  EXPECT_EQ(result.line, "3.75 7");
}

TEST(PostExprExpand, OutsideTextFormsNoMarkers) {
  POSTEXPR_t formatter;
  PostExprInit(&formatter);
  std::u16string text = u"(E{1+1E}) E{2+2E}";
  std::vector<uint8_t> outside(text.size(), 0);
  for (size_t i = 0; i < 9; ++i) outside[i] = 1;  // "(E{1+1E})" came from a comment
  EXPECT_EQ(PostExprExpand(&formatter, text, outside.data()), 0);
  EXPECT_EQ(text, u"(E{1+1E}) 4.000000");
}

TEST(PostExprDeriveFormat, DecimalsAndTrimming) {
  struct Case {
    const char* expression;
    int decimals;
    bool trim;
  };
  const std::vector<Case> cases = {
      {"1.5+2.25", 2, true}, {"1.50+2.25", 2, false}, {"10/4", 0, false},  {"10.0/4", 1, false},
      {"+5.5+1", 1, true},   {"(1.125)*2", 3, true},  {"1,25*2", 2, true},
  };
  for (const Case& c : cases) {
    POSTEXPR_t formatter;
    PostExprInit(&formatter);
    PostExprDeriveFormat(&formatter, Widen(c.expression));
    EXPECT_EQ(PostExprGetDecimals(&formatter), c.decimals) << c.expression;
    EXPECT_EQ(PostExprGetTrimZeros(&formatter), c.trim) << c.expression;
  }
}

TEST(CPostExpression, InfixToPostfix) {
  struct Case {
    const char* infix;
    bool ok;
    const char* postfix;
  };
  const std::vector<Case> cases = {
      {"2^3^2", true, "2 3 2 ^ ^ "},
      {"8-2-1", true, "8 2 - 1 - "},
      {"2*(3+4)", true, "2 3 4 + * "},
      {"1+2*3", true, "1 2 3 * + "},
      {"-2+5", true, "-2 5 + "},
      {"2*-3", true, "2 -3 * "},
      {"12.5/0.5", true, "12.5 0.5 / "},
      {"", true, ""},
      {"2a", false, ""},
      {"1)", false, ""},
  };
  for (const Case& c : cases) {
    CPostExpression expression;
    std::u16string postfix;
    EXPECT_EQ(expression.InfixToPostfix(Widen(c.infix), &postfix), c.ok) << c.infix;
    if (c.ok) {
      EXPECT_EQ(Narrow(postfix), c.postfix) << c.infix;
    }
  }
}

TEST(CPostExpression, ErrorsAndExplicitPlus) {
  CPostExpression expression;
  EXPECT_FALSE(expression.Calculate(u"1/0"));
  EXPECT_EQ(expression.GetError(), POSTEXPR_DIVIDE_BY_ZERO);
  EXPECT_FALSE(expression.Calculate(u"(0-8)^0.5"));
  EXPECT_EQ(expression.GetError(), POSTEXPR_NOT_FINITE);
  EXPECT_FALSE(expression.Calculate(u"1+"));
  EXPECT_EQ(expression.GetError(), POSTEXPR_SYNTAX);
  EXPECT_TRUE(expression.Calculate(u"+2*3"));
  EXPECT_EQ(expression.GetError(), POSTEXPR_OK);
  EXPECT_TRUE(expression.HadExplicitPlus());
  EXPECT_EQ(expression.Result(), 6.0f);
  EXPECT_TRUE(expression.Calculate(u"2*3"));
  EXPECT_FALSE(expression.HadExplicitPlus());

  float value = -1;
  EXPECT_FALSE(expression.Evaluate(u"12.5mm", &value));  // a plain number
  EXPECT_EQ(value, 12.5f);
  EXPECT_EQ(expression.GetError(), POSTEXPR_OK);
}
