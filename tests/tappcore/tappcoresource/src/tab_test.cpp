/*
 * Exercises the texts that the Tab setters write for numbers, and the table that stores records by
 * keyword. Number tests build an expectation by hand, from a step-by-step model or from the C
 * library, call a setter on a zeroed record and compare StringValue and Type. Table tests get a
 * fresh table from a fixture, add copies of records and read them back by position or name while
 * watching order, Access and Info. The dump tests write a table to a temporary file and compare
 * its bytes. The decimal character is shared by the whole process, so a test that changes it must
 * put it back before the next one runs.
 */
#include "tab.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "error.h"
#include "error_recorder.h"

namespace {

// Keeps just the low part of each unit, so it suits ASCII texts. It stops at the first zero and
// therefore needs terminated, non-null text.
std::string Narrow(const char16_t* text) {
  std::string out;
  for (; *text != 0; ++text) out.push_back(static_cast<char>(*text));
  return out;
}

std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Zeroing the record supplies the keyword's terminator, because the copy writes the characters
// alone. Nothing checks the length, so the keyword must be shorter than the array.
std::unique_ptr<POSTVAR_t> MakeVar(const std::string& keyword) {
  auto var = std::make_unique<POSTVAR_t>();
  *var = POSTVAR_t{};
  std::u16string wide = Widen(keyword);
  std::copy(wide.begin(), wide.end(), var->Keyword);
  return var;
}

// Keeps the process-wide decimal character as the test found it.
class DecimalCharGuard {
 public:
  explicit DecimalCharGuard(const char16_t* decimal) { TabSetDecimalChar(decimal); }
  // Sets the point as a fixed value instead of restoring a saved one, so tests outside a guard can
  // count on '.'.
  ~DecimalCharGuard() { TabSetDecimalChar(u"."); }
};

// The numbers stand in the order of the setter's arguments, and text is the expected result. Calls
// that just want the text from FmtText or FmtDotText pass "" there, since neither helper reads it.
struct FmtCase {
  double value;
  int keepPoint, keepZeros, decimals, plus;
  const char* text;
};

// Also checks that the record keeps the unrounded value beside its text. A NaN cannot go through
// here, because it compares unequal to itself.
std::string FmtText(const FmtCase& c) {
  POSTVAR_t var{};
  TabSetDoubleFmt(&var, c.value, c.keepPoint, c.keepZeros, c.decimals, c.plus);
  EXPECT_EQ(var.Type, POSTVAR_DOUBLE);
  EXPECT_EQ(var.DoubleValue, c.value);
  return Narrow(var.StringValue);
}

// Same as FmtText for the dot variant, but without a check of DoubleValue.
std::string FmtDotText(const FmtCase& c) {
  POSTVAR_t var{};
  TabSetDoubleFmtDot(&var, c.value, c.keepPoint, c.keepZeros, c.decimals, c.plus);
  EXPECT_EQ(var.Type, POSTVAR_DOUBLE);
  return Narrow(var.StringValue);
}

}  // namespace

TEST(TabNumberText, DoubleFmtWorkedExamples) {
  // Two rows traced: 2 prints as "2.0000000"; with keepZeros 1 and 3 decimals, 7 - 3 = 4 zeros go
  // and "2.000" stays. 0.5 with 3 decimals and a plus loses its leading zero and becomes "+.5";
  // without the plus the zero returns, giving "0.5". Decimals limit how many zeros are trimmed and
  // round nothing, so 0.999 with 2 decimals stays "0.999".
  const std::vector<FmtCase> cases = {
      {2, 3, 0, 3, 0, "2."},
      {2, 3, 1, 3, 0, "2.000"},
      {2.5, 3, 0, 3, 0, "2.5"},
      {2.5, 3, 1, 3, 1, "+2.500"},
      {0.5, 3, 0, 3, 0, "0.5"},
      {0.5, 3, 0, 3, 1, "+.5"},
      {0.5, 3, 1, 3, 1, "+.500"},
      {-0.5, 3, 1, 3, 0, "-0.500"},
      {0, 3, 0, 3, 1, "0."},
      {0, 3, 1, 3, 0, "0.000"},
      {100, 0, 0, 0, 0, "100"},
      {0.5, 0, 1, 0, 1, "+0.5"},
      {0, 1, 1, 1, 0, "0.0"},
      {1, 1, 1, 1, 1, "+1.0"},
      {0.5, 2, 1, 2, 0, "0.50"},
      {0.5, 2, 1, 2, 1, "+.50"},
      // Only keepZeros 1 limits trimming.
      {2, 3, 2, 3, 0, "2."},
      // Decimals above 7: the budget never runs out, zeros and point go.
      {2, 8, 1, 8, 0, "2."},
      {2, 0, 1, 8, 0, "2"},
      {2.5, 9, 1, 9, 0, "2.5"},
      // Negative values that round to zero keep their sign.
      {-0.00000001, 3, 0, 3, 0, "-0."},
      {-0.25, 3, 0, 3, 1, "-0.25"},
      {0.999, 2, 1, 2, 0, "0.999"},
      {1234.5678, 4, 1, 4, 1, "+1234.5678"},
      // A positive value below the last decimal keeps its sign and point.
      {1e-9, 3, 0, 3, 1, "+."},
  };
  for (const FmtCase& c : cases) {
    // The message names the settings, since a bare text mismatch would not tell which row failed.
    EXPECT_EQ(FmtText(c), c.text) << c.value << " D" << c.decimals << " kz" << c.keepZeros << " plus" << c.plus;
  }
}

namespace {

// The steps of a coordinate's text one after the other on "%.7f": trailing
// zeros (at most 7 - decimals of them with keepZeros 1, else 7), the point
// kept or dropped, the leading zero of a value below one dropped, ".0" for a
// bare point, the plus sign, and a zero back in front of a leading point.
std::string StepByStepFmt(double value, int keepPoint, int keepZeros, int decimals, int plus) {
  // The largest finite double has 309 digits before the point; with sign, point and seven decimals
  // that makes 318 characters, so 512 holds any value.
  char printed[512];
  std::snprintf(printed, sizeof printed, "%.7f", value);
  std::string text = printed;
  // "inf" and "nan" contain no point and skip the trimming, but a nonzero keepPoint still appends
  // one to them below.
  if (text.find('.') != std::string::npos) {
    // With keepZeros 1, 3 decimals give a budget of 4, and 9 decimals give -2. A negative budget
    // never counts down to zero, so it trims without limit, just as a budget above 7 does here.
    int64_t budget = keepZeros == 1 ? 7 - int64_t{decimals} : 7;
    while (budget != 0 && !text.empty()) {
      const char last = text.back();
      if (last != '0') {
        // The point is reached with budget left only if that budget is not exactly used up by the
        // zeros. For 2 a budget of 7 ends at "2.", while 8 or -1 goes on to "2".
        if (last == '.') text.pop_back();
        break;
      }
      text.pop_back();
      --budget;
    }
  }
  // A point removed by the trimming comes back here, which is why 2 with 8 decimals is "2." when
  // keepPoint is set and "2" when it is 0.
  if (keepPoint != 0) {
    if (text.find('.') == std::string::npos) text.push_back('.');
  } else {
    if (!text.empty() && text.back() == '.') text.pop_back();
    if (text.empty()) text.push_back('0');
  }
  // Being below this limit does not mean that the text starts with a zero: 0.999999995 prints as
  // "1.0000000". The character itself is therefore tested before it is erased.
  constexpr double kBelowOne = 0.99999999999999;
  if (decimals != 0 && std::fabs(value) < kBelowOne && !text.empty()) {
    // Negative zero counts as >= 0, so position 0 is examined, holds '-', and nothing is erased.
    // Its text keeps the zero, as in "-0.".
    const size_t zeroAt = value >= 0 ? 0 : 1;
    if (zeroAt < text.size() && text[zeroAt] == '0') text.erase(zeroAt, 1);
  }
  // Zero with 3 decimals and keepZeros 2 is trimmed to "0.", loses its zero, becomes ".0" here and
  // ends as "0.0".
  if (keepZeros != 0 && text == ".") text.push_back('0');
  // Goes by the value and not by the text: zero gets no plus, while 1e-9, which prints as zero,
  // does.
  if (plus != 0 && value > 0) text.insert(text.begin(), '+');
  // Must come after the plus sign. A text such as "+.5" no longer starts with the point and keeps
  // its short form, whereas ".5" and "-.5" become "0.5" and "-0.5".
  if (std::fabs(value) < kBelowOne && !text.empty()) {
    if (text[0] == '.') {
      text.insert(text.begin(), '0');
    } else if (text.size() >= 2 && text[0] == '-' && text[1] == '.') {
      text.insert(text.begin() + 1, '0');
    }
  }
  return text;
}

}  // namespace

// Every value (zeros of both signs, values that round to zero or up to one,
// ties, huge ones, inf and nan) with every setting: the text of the steps.
TEST(TabNumberText, DoubleFmtFollowsTheStepsForEveryValueAndSetting) {
  // The fixed seed repeats the same values on each run of a build, so a failure can be reproduced.
  std::mt19937_64 random(35);
  // 4503599627370495.5 is the largest double with a fractional part; from 4503599627370496 on,
  // doubles are whole numbers.
  std::vector<double> values = {0.0,
                                -0.0,
                                1e-9,
                                -1e-9,
                                0.5,
                                -0.5,
                                0.99999999999999,
                                0.999999995,
                                -0.999999995,
                                5e-8,
                                1.00000005,
                                12.5,
                                -12.5,
                                4503599627370495.5,
                                4503599627370496.0,
                                1e300,
                                std::numeric_limits<double>::infinity(),
                                std::nan("")};
  for (int i = 0; i < 1000; ++i) {
    const double sign = (random() & 1) != 0 ? -1 : 1;
    values.push_back(sign * std::pow(10.0, std::uniform_real_distribution<double>(-9, 8)(random)));
    values.push_back(sign * static_cast<double>(random() % 200000) / 1000.0);
    // Dividing by a power of two is exact. An odd number over 2^8, such as 1/256 = 0.00390625, has
    // eight decimals ending in 5, which is a true tie when printed with seven.
    values.push_back(sign * std::ldexp(static_cast<double>(random() % 100000), -static_cast<int>(random() % 30)));
  }
  for (double value : values) {
    // Runs past both ends of 0 to 7, so with keepZeros 1 the budget covers 8 down to -2 and takes
    // in the exact, spent and negative cases.
    for (int decimals = -1; decimals <= 9; ++decimals) {
      for (int keepPoint : {0, 1, 3}) {
        for (int keepZeros : {0, 1, 2}) {
          for (int plus : {0, 1}) {
            POSTVAR_t var{};
            TabSetDoubleFmt(&var, value, keepPoint, keepZeros, decimals, plus);
            // ASSERT stops at the first mismatch; 3018 values with 198 settings each could
            // otherwise print more than half a million failures. DoubleValue is left out because
            // NaN is among the values.
            ASSERT_EQ(Narrow(var.StringValue), StepByStepFmt(value, keepPoint, keepZeros, decimals, plus))
                << value << " " << keepPoint << " " << keepZeros << " " << decimals << " " << plus;
            ASSERT_EQ(var.Type, POSTVAR_DOUBLE);
          }
        }
      }
    }
  }
}

TEST(TabNumberText, DoubleFmtUsesDecimalCharacter) {
  DecimalCharGuard comma(u",");
  EXPECT_EQ(TabGetDecimalChar(), u',');
  // A comma left at the end is dropped even with keepPoint set, where the point would stay as
  // "2.". With digits behind it the comma remains, as in "2,5" and "2,000".
  EXPECT_EQ(FmtText({2, 3, 0, 3, 0, ""}), "2");
  EXPECT_EQ(FmtText({2.5, 3, 0, 3, 0, ""}), "2,5");
  EXPECT_EQ(FmtText({2, 3, 1, 3, 0, ""}), "2,000");
  EXPECT_EQ(FmtText({3, 1, 0, 1, 0, ""}), "3");
  EXPECT_EQ(FmtText({0, 3, 0, 3, 0, ""}), "0");
  // The dot variant never writes the decimal character.
  EXPECT_EQ(FmtDotText({2.5, 3, 1, 3, 0, ""}), "2.500");
}

// The dropped character is the comma as such, not whichever decimal character is set. A semicolon
// at the end survives, so 2 gives "2;" here but "2" under a comma.
TEST(TabNumberText, TrailingCommaGoesWhateverTheDecimalCharacter) {
  DecimalCharGuard semicolon(u";");
  EXPECT_EQ(FmtText({2, 3, 0, 3, 0, ""}), "2;");
  EXPECT_EQ(FmtText({2.5, 3, 0, 3, 0, ""}), "2;5");
}

// Empty and null texts leave the current character alone, so the first check relies on earlier
// tests having left '.' in place. Of a longer text such as ",x" the first character counts.
TEST(TabNumberText, DecimalCharacterIgnoresEmptyText) {
  TabSetDecimalChar(u"");
  TabSetDecimalChar(nullptr);
  EXPECT_EQ(TabGetDecimalChar(), u'.');
  DecimalCharGuard comma(u",x");
  EXPECT_EQ(TabGetDecimalChar(), u',');
}

TEST(TabNumberText, DoubleFmtDotWorkedExamples) {
  // With 0 decimals this variant gives up the fraction, where TabSetDoubleFmt keeps it: 0.5 with a
  // plus is "+0" here and "+0.5" there. The sign still follows the value, hence "+0" and "-0". A
  // nonzero keepPoint leaves the bare point, as in "2.".
  const std::vector<FmtCase> cases = {
      {100, 2, 0, 2, 0, "100."},     {2, 0, 0, 0, 0, "2"},         {2.5, 0, 0, 0, 0, "2"},
      {0.5, 0, 0, 0, 1, "+0"},       {-0.5, 0, 0, 0, 0, "-0"},     {0.5, 3, 1, 3, 1, "+.500"},
      {-2.25, 3, 1, 3, 0, "-2.250"}, {90, 0, 0, 0, 0, "90"},       {90.5, 0, 0, 0, 0, "90"},
      {2.25, 0, 0, 0, 0, "2"},       {2.25, 1, 0, 0, 0, "2."},     {100, 0, 1, 0, 0, "100"},
      {100, 2, 1, 2, 0, "100.00"},   {10000, 0, 0, 0, 0, "10000"}, {0.5, 3, 0, 3, 0, "0.5"},
      {-0.5, 3, 1, 3, 0, "-0.500"},
  };
  for (const FmtCase& c : cases) {
    EXPECT_EQ(FmtDotText(c), c.text) << c.value << " D" << c.decimals << " kz" << c.keepZeros << " plus" << c.plus;
  }
}

TEST(TabNumberText, ShortestDoubleText) {
  // Rounding to seven decimals comes before trimming: 1 / 25.4 = 0.03937007... becomes "0.0393701"
  // and 0.00000004 becomes "0". A negative value that rounds to zero keeps its sign as "-0".
  const std::vector<std::pair<double, const char*>> cases = {
      {2, "2"},
      {2.5, "2.5"},
      {0.0004, "0.0004"},
      {0, "0"},
      {-0.00000001, "-0"},
      {25.4, "25.4"},
      {1 / 25.4, "0.0393701"},
      {-12.125, "-12.125"},
      {0.00000004, "0"},
  };
  for (const auto& [value, text] : cases) {
    POSTVAR_t var{};
    TabSetDouble(&var, value);
    EXPECT_EQ(Narrow(var.StringValue), text) << value;
    EXPECT_EQ(var.Type, POSTVAR_DOUBLE);
  }
}

// Trimming with keepZeros 1 and seven decimals keeps the whole "%.7f" text,
// which must match the C library's in the C locale for every value.
TEST(TabNumberText, SevenDecimalsMatchTheCLibrary) {
  std::mt19937_64 random(20261212);
  // Mixes ties, values that carry into the next digit (9.99999995), the smallest subnormal, whole
  // numbers too large for a fraction, and inf and nan.
  std::vector<double> values = {0.00390625,
                                -0.00390625,
                                0.5,
                                2.5e-8,
                                5e-8,
                                1.5e-7,
                                9.99999995,
                                0.99999999999,
                                -0.00000004,
                                4.9e-324,
                                -2.2250738585072014e-308,
                                4503599627370495.5,
                                4503599627370496.0,
                                1e300,
                                -1e22,
                                0.0,
                                -0.0,
                                123456789.12345675,
                                std::numeric_limits<double>::infinity(),
                                std::nan("")};
  for (int i = 0; i < 20000; ++i) {
    // Exponents from -9 to 16 reach from values that print as zero to beyond 2^52, about 4.5e15,
    // where no fraction is left.
    double magnitude = std::pow(10.0, std::uniform_real_distribution<double>(-9, 16)(random));
    double value = (random() & 1 ? -1 : 1) * magnitude;
    values.push_back(value);
    // Exact ties at the seventh decimal: multiples of 2^-k.
    values.push_back(std::ldexp(static_cast<double>(random() % 100000), -static_cast<int>(random() % 30)));
  }
  for (double value : values) {
    char expected[512];
    // Relies on the process running in the C locale; under another one snprintf could write a
    // different decimal separator and the comparison would fail.
    std::snprintf(expected, sizeof expected, "%.7f", value);
    POSTVAR_t var{};
    // Seven decimals make the budget 7 - 7 = 0, so not even one zero is trimmed.
    TabSetDoubleTrim(&var, value, 1, 7);
    ASSERT_EQ(Narrow(var.StringValue), expected) << value;
  }
}

// TabSetDoubleTrim has no keepPoint argument, so nothing puts a trimmed point back. With keepZeros
// 0 the budget of 7 is spent on the zeros of 2 and "2." remains; with keepZeros 1 and 9 decimals
// it is -2 and the point goes too.
TEST(TabNumberText, TrimAndTrimCut) {
  POSTVAR_t var{};
  TabSetDoubleTrim(&var, 2, 1, 3);
  EXPECT_EQ(Narrow(var.StringValue), "2.000");
  TabSetDoubleTrim(&var, 2, 0, 3);
  EXPECT_EQ(Narrow(var.StringValue), "2.");
  TabSetDoubleTrim(&var, 2, 1, 9);
  EXPECT_EQ(Narrow(var.StringValue), "2");
  // With 0 decimals both examples end two characters shorter: 90.5 leaves "90" and 2.25 leaves
  // "2.". Whether a point remains thus depends on the digits behind it. With 2 decimals 2.25 is
  // left whole.
  TabSetDoubleTrimCut(&var, 90.5, 0, 0);
  EXPECT_EQ(Narrow(var.StringValue), "90");
  TabSetDoubleTrimCut(&var, 2.25, 0, 0);
  EXPECT_EQ(Narrow(var.StringValue), "2.");
  TabSetDoubleTrimCut(&var, 2.25, 0, 2);
  EXPECT_EQ(Narrow(var.StringValue), "2.25");
  EXPECT_EQ(var.Type, POSTVAR_DOUBLE);
}

// The trimming budget, 7 minus the decimals, is taken in 64 bits: the
// extreme numbers of decimals give the texts of their side, no overflow.
TEST(TabNumberText, TrimWithExtremeDecimals) {
  POSTVAR_t var{};
  // INT_MIN is the case that needs 64 bits: 7 + 2147483648 = 2147483655 does not fit in an int.
  // Decimals of 7 give a budget of 0 and keep all zeros.
  const struct {
    int decimals;
    const char* text;
  } cases[] = {{INT_MIN, "2"}, {-1, "2"}, {8, "2"}, {INT_MAX, "2"}, {7, "2.0000000"}};
  for (const auto& c : cases) {
    TabSetDoubleTrim(&var, 2, 1, c.decimals);
    EXPECT_EQ(Narrow(var.StringValue), c.text) << c.decimals;
  }
  // Clamping leaves values in range alone and moves the others to the nearer end, 0 or
  // TAB_MAX_DECIMALS.
  EXPECT_EQ(TabClampDecimals(INT_MIN), 0);
  EXPECT_EQ(TabClampDecimals(3), 3);
  EXPECT_EQ(TabClampDecimals(INT_MAX), TAB_MAX_DECIMALS);
}

TEST(TabNumberText, IntegerTexts) {
  // The two-digit form pads 0 to 9 and nothing else; negative numbers keep their plain text. The
  // last row is written as a subtraction because 2147483648 is not an int literal.
  const std::vector<std::tuple<int, const char*, const char*>> cases = {
      {7, "7", "07"},   {12, "12", "12"}, {0, "0", "00"},      {9, "9", "09"},
      {10, "10", "10"}, {-1, "-1", "-1"}, {-12, "-12", "-12"}, {-2147483647 - 1, "-2147483648", "-2147483648"},
  };
  for (const auto& [value, plain, twoDigit] : cases) {
    POSTVAR_t var{};
    TabSetInt(&var, value);
    EXPECT_EQ(Narrow(var.StringValue), plain);
    EXPECT_EQ(var.Type, POSTVAR_INT);
    TabSetInt2(&var, value);
    EXPECT_EQ(Narrow(var.StringValue), twoDigit);
    EXPECT_EQ(var.IntValue, value);
    TabSetLong(&var, value);
    EXPECT_EQ(Narrow(var.StringValue), plain);
    EXPECT_EQ(var.Type, POSTVAR_LONG);
  }
}

// Each kind has a field of its own, and a setter writes its field, the text and Type. After
// TabSetDouble the 42 and the 'Q' are therefore still there, but Type says which one is current. A
// null string empties the text.
TEST(TabSetters, AnotherKindChangesTheKindAndKeepsOtherFields) {
  auto var = MakeVar("[X]");
  var->Info = 2;
  var->Access = 5;
  TabSetInt(var.get(), 42);
  TabSetString(var.get(), u"abc");
  EXPECT_EQ(var->Type, POSTVAR_STRING);
  EXPECT_EQ(var->IntValue, 42);
  EXPECT_EQ(Narrow(var->StringValue), "abc");
  TabSetChar(var.get(), u'Q');
  EXPECT_EQ(var->Type, POSTVAR_CHAR);
  EXPECT_EQ(Narrow(var->StringValue), "Q");
  EXPECT_EQ(var->CharValue, u'Q');
  TabSetDouble(var.get(), 1.5);
  EXPECT_EQ(var->Type, POSTVAR_DOUBLE);
  EXPECT_EQ(var->IntValue, 42);
  EXPECT_EQ(var->CharValue, u'Q');
  EXPECT_EQ(Narrow(var->Keyword), "[X]");
  EXPECT_EQ(var->Info, 2);
  EXPECT_EQ(var->Access, 5);
  TabSetString(var.get(), nullptr);
  EXPECT_EQ(var->StringValue[0], 0);
}

TEST(TabSetters, LongTextIsCutAt2055) {
  auto var = MakeVar("[T]");
  std::u16string longText(5000, u'a');
  // Marks the last character that should survive. Finding it at index 2054 shows that the cut
  // falls exactly there, with index 2055 left for the terminator.
  longText[2054] = u'b';
  TabSetString(var.get(), longText.c_str());
  EXPECT_EQ(std::u16string(var->StringValue).size(), 2055u);
  EXPECT_EQ(var->StringValue[2054], u'b');
  std::u16string exact(2055, u'c');
  TabSetString(var.get(), exact.c_str());
  EXPECT_EQ(std::u16string(var->StringValue), exact);
}

// Each rejected call returns the code and reports it once, in call order; the recorder compares
// the whole list, so a missing or doubled report fails.
TEST(TabSetters, NullVariableIsReported) {
  ScopedErrorRecorder recorder;
  EXPECT_EQ(TabSetInt(nullptr, 1), ERR_BAD_ARGUMENT);
  EXPECT_EQ(TabSetDoubleFmt(nullptr, 1, 1, 1, 1, 0), ERR_BAD_ARGUMENT);
  EXPECT_EQ(TabSetString(nullptr, u"x"), ERR_BAD_ARGUMENT);
  EXPECT_EQ(recorder.Codes(), (std::vector<int32_t>{ERR_BAD_ARGUMENT, ERR_BAD_ARGUMENT, ERR_BAD_ARGUMENT}));
}

// Gives each test its own empty table. TabDestroy takes the address of the pointer and sets it to
// null, which TearDown checks.
class TabTableTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(TabCreate(&table_), 0); }
  void TearDown() override {
    TabDestroy(&table_);
    EXPECT_EQ(table_, nullptr);
  }
  // The record dies when this returns, so the tests depend on the table holding a copy. The ASSERT
  // leaves this helper alone; the calling test runs on after a failure.
  void Add(const std::string& keyword, const char16_t* text) {
    auto var = MakeVar(keyword);
    TabSetString(var.get(), text);
    ASSERT_EQ(TabAdd(table_, var.get()), 0);
  }
  // Reads by position with TabGetAt, which does not raise Access, so calling it leaves later
  // access checks undisturbed.
  std::vector<std::string> Keywords() const {
    std::vector<std::string> names;
    for (int i = 0; i < TabCount(table_); ++i) {
      POSTVAR_t* var = nullptr;
      TabGetAt(table_, i, &var);
      names.push_back(Narrow(var->Keyword));
    }
    return names;
  }
  POSTVARTABLE_t* table_ = nullptr;
};

TEST_F(TabTableTest, AddKeepsOrderAndFindCountsAccess) {
  Add("[B]", u"b");
  Add("[A]", u"a");
  Add("TRANS_WARNING", u"0");
  EXPECT_EQ(Keywords(), (std::vector<std::string>{"[B]", "[A]", "TRANS_WARNING"}));
  POSTVAR_t* found = nullptr;
  EXPECT_EQ(TabFind(table_, u"[A]", &found), 1);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(Narrow(found->StringValue), "a");
  EXPECT_EQ(TabFind(table_, u"[A]", &found), 1);
  EXPECT_EQ(found->Access, 2);
  // An address that is never dereferenced; finding it unchanged proves that a miss leaves the
  // caller's pointer alone.
  POSTVAR_t* untouched = reinterpret_cast<POSTVAR_t*>(0x1);
  // Names must match exactly: case, both brackets and a trailing blank all count.
  for (const char16_t* miss : {u"[a]", u"A", u"[A", u"", u"[A] "}) {
    EXPECT_EQ(TabFind(table_, miss, &untouched), 0);
  }
  EXPECT_EQ(untouched, reinterpret_cast<POSTVAR_t*>(0x1));
  // A name given by length: "[A]" out of "[A]]".
  EXPECT_EQ(TabFindN(table_, u"[A]]", 3, &found), 1);
  EXPECT_EQ(found->Access, 3);
  // All four units "[A]]" match no record, and a length of -1 is a miss as well. Neither raises
  // Access.
  EXPECT_EQ(TabFindN(table_, u"[A]]", 4, &found), 0);
  EXPECT_EQ(TabFindN(table_, u"[A]", -1, &found), 0);
  EXPECT_EQ(TabResetAccess(table_), 3);
  EXPECT_EQ(found->Access, 0);
}

// Access ends at 2: one from the TabFind above and one because TabAdd met an existing name. The 40
// and the Info of the update are ignored. The pointer stays valid because the record is changed in
// place.
TEST_F(TabTableTest, AddOfExistingNameUpdatesValueKeepsKeywordAndInfo) {
  Add("[F]", u"old");
  POSTVAR_t* stored = nullptr;
  TabFind(table_, u"[F]", &stored);
  stored->Info = 1;
  auto update = MakeVar("[F]");
  TabSetInt(update.get(), 9);
  update->Info = 2;
  update->Access = 40;
  ASSERT_EQ(TabAdd(table_, update.get()), 0);
  EXPECT_EQ(TabCount(table_), 1);
  EXPECT_EQ(stored->Type, POSTVAR_INT);
  EXPECT_EQ(Narrow(stored->StringValue), "9");
  EXPECT_EQ(stored->Info, 1);
  EXPECT_EQ(stored->Access, 2);
  // The caller's record stays its own.
  TabSetInt(update.get(), 10);
  EXPECT_EQ(stored->IntValue, 9);
}

// For a new name Info and Access are taken over too, and adding does not count as an access: 7
// stays 7.
TEST_F(TabTableTest, NewRecordIsCopiedWhole) {
  auto var = MakeVar("[N]");
  var->Info = 2;
  var->Access = 7;
  TabSetDouble(var.get(), 2.5);
  ASSERT_EQ(TabAdd(table_, var.get()), 0);
  POSTVAR_t* stored = nullptr;
  TabGetAt(table_, 0, &stored);
  EXPECT_NE(stored, var.get());
  EXPECT_EQ(stored->Info, 2);
  EXPECT_EQ(stored->Access, 7);
  EXPECT_EQ(stored->DoubleValue, 2.5);
}

// An update counts as one access. It returns 0 for an absent name as well, so the result does not
// tell whether a record was changed.
TEST_F(TabTableTest, UpdateChangesOnlyExistingRecords) {
  Add("[U]", u"u");
  auto update = MakeVar("[U]");
  TabSetLong(update.get(), 3);
  update->Info = 2;
  EXPECT_EQ(TabUpdate(table_, update.get()), 0);
  POSTVAR_t* stored = nullptr;
  TabGetAt(table_, 0, &stored);
  EXPECT_EQ(stored->Type, POSTVAR_LONG);
  EXPECT_EQ(stored->Access, 1);
  EXPECT_EQ(stored->Info, 0);
  auto absent = MakeVar("[V]");
  EXPECT_EQ(TabUpdate(table_, absent.get()), 0);
  EXPECT_EQ(TabCount(table_), 1);
}

// Outside 0 to count - 1, TabGetAt sets the pointer to null, unlike a missed TabFind. A name
// deleted and added again goes to the end, and an emptied table can be filled again.
TEST_F(TabTableTest, GetAtDeleteAndFreeEntries) {
  for (const char* name : {"[1]", "[2]", "[3]", "[4]"}) Add(name, u"");
  POSTVAR_t* var = reinterpret_cast<POSTVAR_t*>(0x1);
  EXPECT_EQ(TabGetAt(table_, 4, &var), 0);
  EXPECT_EQ(var, nullptr);
  EXPECT_EQ(TabGetAt(table_, -1, &var), 0);
  EXPECT_EQ(var, nullptr);
  TabDelete(table_, u"[2]");
  TabDelete(table_, u"[9]");
  EXPECT_EQ(Keywords(), (std::vector<std::string>{"[1]", "[3]", "[4]"}));
  EXPECT_EQ(TabFind(table_, u"[2]", &var), 0);
  Add("[2]", u"again");
  EXPECT_EQ(Keywords(), (std::vector<std::string>{"[1]", "[3]", "[4]", "[2]"}));
  TabFreeEntries(table_);
  EXPECT_EQ(TabCount(table_), 0);
  EXPECT_EQ(TabFind(table_, u"[1]", &var), 0);
  Add("[5]", u"");
  EXPECT_EQ(TabCount(table_), 1);
}

// Samples 17 of the 600 records; position and name must lead to the same stored record, not to
// equal copies.
TEST_F(TabTableTest, ManyRecordsKeepOrderAndAreFound) {
  for (int i = 0; i < 600; ++i) Add("[V" + std::to_string(i) + "]", u"");
  ASSERT_EQ(TabCount(table_), 600);
  for (int i = 0; i < 600; i += 37) {
    POSTVAR_t* byIndex = nullptr;
    POSTVAR_t* byName = nullptr;
    TabGetAt(table_, i, &byIndex);
    std::u16string name = Widen("[V" + std::to_string(i) + "]");
    ASSERT_EQ(TabFind(table_, name.c_str(), &byName), 1);
    EXPECT_EQ(byIndex, byName);
  }
}

// TabFind hands out the stored record itself, so this write renames it without the table being
// told. Lookup has to go by the present Keyword: the old name misses and the new one returns the
// same record.
TEST_F(TabTableTest, KeywordChangedInPlaceIsStillFoundByScan) {
  Add("[OLD]", u"x");
  POSTVAR_t* var = nullptr;
  TabFind(table_, u"[OLD]", &var);
  std::u16string renamed = u"[NEW]";
  std::copy(renamed.begin(), renamed.end() + 1, var->Keyword);
  POSTVAR_t* found = nullptr;
  EXPECT_EQ(TabFind(table_, u"[OLD]", &found), 0);
  EXPECT_EQ(TabFind(table_, u"[NEW]", &found), 1);
  EXPECT_EQ(found, var);
}

// Both arrays are filled to their last unit with no terminator. The stored copy must have a zero
// at index 2055, which leaves a name of 2055 units that can still be looked up.
TEST_F(TabTableTest, UnterminatedKeywordIsCutAt2055) {
  auto var = MakeVar("");
  std::fill(std::begin(var->Keyword), std::end(var->Keyword), u'k');
  std::fill(std::begin(var->StringValue), std::end(var->StringValue), u's');
  ASSERT_EQ(TabAdd(table_, var.get()), 0);
  POSTVAR_t* stored = nullptr;
  TabGetAt(table_, 0, &stored);
  EXPECT_EQ(stored->Keyword[2055], 0);
  EXPECT_EQ(stored->StringValue[2055], 0);
  std::u16string name(2055, u'k');
  EXPECT_EQ(TabFind(table_, name.c_str(), &stored), 1);
}

// The text and all value fields are copied, including those that Type does not select. Keyword,
// Info and Access belong to the destination and stay.
TEST(TabTable, CopyValueKeepsIdentity) {
  auto source = MakeVar("[S]");
  auto destination = MakeVar("[D]");
  destination->Info = 1;
  destination->Access = 3;
  TabSetDoubleFmt(source.get(), 2.5, 3, 1, 3, 0);
  source->IntValue = 4;
  source->CharValue = u'c';
  TabCopyValue(destination.get(), source.get());
  EXPECT_EQ(Narrow(destination->Keyword), "[D]");
  EXPECT_EQ(Narrow(destination->StringValue), "2.500");
  EXPECT_EQ(destination->Type, POSTVAR_DOUBLE);
  EXPECT_EQ(destination->IntValue, 4);
  EXPECT_EQ(destination->CharValue, u'c');
  EXPECT_EQ(destination->DoubleValue, 2.5);
  EXPECT_EQ(destination->Info, 1);
  EXPECT_EQ(destination->Access, 3);
}

TEST(TabTable, NullTables) {
  ScopedErrorRecorder recorder;
  auto var = MakeVar("[X]");
  POSTVAR_t* found = var.get();
  EXPECT_EQ(TabAdd(nullptr, var.get()), ERR_BAD_ARGUMENT);
  EXPECT_EQ(TabUpdate(nullptr, var.get()), ERR_BAD_ARGUMENT);
  // TabGetAt reports a different code from TabAdd and TabUpdate, and still clears the caller's
  // pointer.
  EXPECT_EQ(TabGetAt(nullptr, 0, &found), ERR_NULL_OBJECT);
  EXPECT_EQ(found, nullptr);
  // Compared at this point, so reports made by the calls below do not enter the list.
  EXPECT_EQ(recorder.Codes(), (std::vector<int32_t>{ERR_BAD_ARGUMENT, ERR_BAD_ARGUMENT, ERR_NULL_OBJECT}));
  EXPECT_EQ(TabFind(nullptr, u"[X]", &found), 0);
  EXPECT_EQ(TabCount(nullptr), 0);
  EXPECT_EQ(TabResetAccess(nullptr), 0);
  TabDelete(nullptr, u"[X]");
  TabFreeEntries(nullptr);
  TabDestroy(nullptr);
  POSTVARTABLE_t* none = nullptr;
  TabDestroy(&none);
  EXPECT_EQ(TabCreate(nullptr), ERR_BAD_ARGUMENT);
}

namespace {

// The process id in the file name keeps test processes running at the same time from overwriting
// each other's dump. Widen copies byte by byte, so the temporary path has to be ASCII.
class TabDumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = std::filesystem::temp_directory_path() / ("tab_dump_" + std::to_string(::getpid()) + ".txt");
    widePath_ = Widen(path_.string());
  }
  void TearDown() override { std::filesystem::remove(path_); }
  // Binary mode keeps the "\r\n" line ends visible. A missing file also reads as empty text, so
  // emptiness alone does not prove that a file was written.
  std::string Written() const {
    std::ifstream file(path_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), {});
  }
  std::filesystem::path path_;
  std::u16string widePath_;
};

std::string ReadData(const std::string& name) {
  std::ifstream file(std::string(TX_TEST_DATA_DIR) + "/postvars/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

}  // namespace

TEST_F(TabDumpTest, WritesHeaderAndOneLineARecord) {
  POSTVARTABLE_t* table = nullptr;
  ASSERT_EQ(TabCreate(&table), 0);
  auto a = MakeVar("[A]");
  TabSetInt(a.get(), 5);
  auto b = MakeVar("[B]");
  // Three setters fill three value fields of one record; the last makes it a double, while the
  // integer and the character stay stored.
  TabSetInt(b.get(), -3);
  TabSetChar(b.get(), u'x');
  TabSetDouble(b.get(), 2.5);
  b->Info = 2;
  auto raw = MakeVar("RAW");
  auto s = MakeVar("[S]");
  TabSetString(s.get(), u"a b");
  auto l = MakeVar("[L]");
  TabSetLong(l.get(), 7);
  l->Info = 1;
  auto c = MakeVar("[C]");
  TabSetChar(c.get(), u'Q');
  for (const POSTVAR_t* var : {a.get(), b.get(), raw.get(), s.get(), l.get(), c.get()}) {
    ASSERT_EQ(TabAdd(table, var), 0);
  }
  POSTVAR_t* found = nullptr;
  // Raises the Access of [B] to 1, so the dump holds a record whose counter is not zero.
  TabFind(table, u"[B]", &found);
  EXPECT_EQ(TabDump(table, u';', widePath_.c_str()), 0);
  EXPECT_EQ(Written(), ReadData("dump.txt"));
  TabDestroy(&table);
}

TEST_F(TabDumpTest, EmptyAndNullTables) {
  POSTVARTABLE_t* table = nullptr;
  ASSERT_EQ(TabCreate(&table), 0);
  EXPECT_EQ(TabDump(table, u'|', widePath_.c_str()), 0);
  EXPECT_EQ(Written(), "No | Keyword | Type | int | double | _TCHAR | string | Info | Access\r\n");
  // A null table still opens the file and truncates it: the header written just before is gone,
  // and the separate check for existence tells this from a missing file.
  EXPECT_EQ(TabDump(nullptr, u'|', widePath_.c_str()), 0);
  EXPECT_TRUE(std::filesystem::exists(path_));
  EXPECT_EQ(Written(), "");
  TabDestroy(&table);
  EXPECT_EQ(TabDump(nullptr, u'|', u"/nonexistent-folder/x/dump.txt"), 0);
}
