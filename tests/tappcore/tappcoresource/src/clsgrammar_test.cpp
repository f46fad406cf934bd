/*
 * Checks that codes and words convert into each other, and what comes back for input that a table
 * does not hold. Each table is one row of data, and a single loop puts its pairs through both
 * directions, then tries an unknown code, a foreign word and a null. Lookups that do not fit this
 * pattern are checked one by one in a second test.
 */
#include "clsgrammar.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

std::u16string Or(const char16_t* text) { return text != nullptr ? text : u"<null>"; }

// Each word table read both ways: code to word and back, and the answers
// for what the table does not hold.
struct WordTable {
  const char* name;
  // A std::function can hold a plain function as well as a bound one, which the variant lookups
  // need because they take the cycle kind as a first argument.
  std::function<const char16_t*(int32_t)> word;
  std::function<int32_t(const char16_t*)> code;
  std::vector<std::pair<int32_t, std::u16string>> words;
  int32_t unknownCode;          // a code without a word
  const char16_t* unknownWord;  // the word given for it
  int32_t codeOfOtherWords;     // the code given for a word outside the table
};

TEST(ClsGrammar, WordTablesReadBothWays) {
  using namespace std::placeholders;
  // A variant word means something only together with its cycle kind: UD1 is 11 for drilling, 18
  // for boring, 16 for back-boring and 14 among the tap kinds. std::bind therefore fixes the kind
  // for those rows. The answer for a foreign word also differs by table: it is -1 for the rotary
  // axes, where 0 already stands for AAXIS.
  const std::vector<WordTable> tables = {
      {"direction", ClsDirectionWord, ClsDirectionOfWord, {{1, u"CCLW"}, {-1, u"CLW"}}, 7, u"NONE", 0},
      {"fedset kind",
       ClsFedsetKindWord,
       ClsFedsetKindOfWord,
       {{1, u"PLUNGE"},
        {2, u"APPROACH"},
        {3, u"ENGAGE"},
        {4, u"CUT"},
        {5, u"RETRACT"},
        {6, u"DEPART"},
        {7, u"TRANSFER"}},
       0,
       nullptr,
       0},
      {"rotary axis",
       ClsRotaryAxisWord,
       ClsRotaryAxisOfWord,
       {{0, u"AAXIS"}, {1, u"BAXIS"}, {2, u"CAXIS"}},
       3,
       nullptr,
       -1},
      {"cycle kind",
       ClsCycleKindWord,
       ClsCycleKindOfWord,
       {{CLS_CYCLE_DRILL, u"DRILL"}, {CLS_CYCLE_TAP, u"TAP"}, {CLS_CYCLE_BORE, u"BORE"}},
       0,
       nullptr,
       -1},
      {"drill variant",
       std::bind(ClsCycleVariantWord, CLS_CYCLE_DRILL, _1),
       std::bind(ClsCycleVariantOfWord, CLS_CYCLE_DRILL, _1),
       {{2, u"DEEP"}, {3, u"CSINK"}, {4, u"BRKCHP"}, {11, u"UD1"}, {12, u"UD2"}, {20, u"UD3"}, {21, u"UD4"}},
       CLS_VARIANT_DRILL,
       nullptr,
       -1},
      {"tap hand",
       std::bind(ClsCycleVariantWord, CLS_CYCLE_TAP, _1),
       std::bind(ClsCycleVariantOfWord, CLS_CYCLE_TAP, _1),
       {{9, u"RIGHT"}, {10, u"LEFT"}},
       2,
       nullptr,
       -1},
      {"bore variant",
       std::bind(ClsCycleVariantWord, CLS_CYCLE_BORE, _1),
       std::bind(ClsCycleVariantOfWord, CLS_CYCLE_BORE, _1),
       {{5, u"DRAG"}, {6, u"NODRAG"}, {7, u"MANUAL"}, {8, u"BACK"}, {18, u"UD1"}, {19, u"UD2"}},
       16,
       nullptr,
       -1},
      {"back-bore variant",
       std::bind(ClsCycleVariantWord, CLS_CYCLE_BACKBORE, _1),
       std::bind(ClsCycleVariantOfWord, CLS_CYCLE_BACKBORE, _1),
       {{16, u"UD1"}, {17, u"UD2"}},
       8,
       nullptr,
       -1},
      {"tap kind",
       ClsTapVariantWord,
       ClsTapVariantOfWord,
       {{14, u"UD1"}, {15, u"UD2"}, {22, u"UD3"}, {23, u"UD4"}},
       CLS_TAP_PLAIN,
       nullptr,
       -1},
  };
  for (const WordTable& table : tables) {
    for (const auto& [code, word] : table.words) {
      EXPECT_EQ(Or(table.word(code)), word) << table.name << " " << code;
      EXPECT_EQ(table.code(word.c_str()), code) << table.name << " " << code;
    }
    EXPECT_EQ(Or(table.word(table.unknownCode)), Or(table.unknownWord)) << table.name;
    // Lower-case "cut" differs from the fedset word CUT in case alone, so that row tests the case;
    // for the other tables it is just a word they lack.
    EXPECT_EQ(table.code(u"cut"), table.codeOfOtherWords) << table.name << ": words compare case-sensitively";
    EXPECT_EQ(table.code(nullptr), table.codeOfOtherWords) << table.name;
  }
}

TEST(ClsGrammar, SingleWords) {
  // The sense is not that of the direction codes: here 1 and -3 both give CLW and 0 gives CCLW,
  // while ClsDirectionWord gives CCLW for 1.
  EXPECT_EQ(Or(ClsTurnWord(1)), u"CLW");
  EXPECT_EQ(Or(ClsTurnWord(-3)), u"CLW");
  EXPECT_EQ(Or(ClsTurnWord(0)), u"CCLW");
  // The first argument picks inch or millimetre words, the second per minute or per revolution.
  EXPECT_EQ(Or(ClsFeedUnitWord(0, 0)), u"IPM");
  EXPECT_EQ(Or(ClsFeedUnitWord(0, 1)), u"IPR");
  EXPECT_EQ(Or(ClsFeedUnitWord(1, 0)), u"MMPM");
  EXPECT_EQ(Or(ClsFeedUnitWord(1, 1)), u"MMPR");
  // Back-boring shares the word BORE, which reads back as CLS_CYCLE_BORE, so this code cannot
  // stand in the two-way table.
  EXPECT_EQ(Or(ClsCycleKindWord(CLS_CYCLE_BACKBORE)), u"BORE");
  EXPECT_EQ(Or(ClsTapVariantWord(CLS_TAP_PECK)), u"PECK TAPPING");
  EXPECT_EQ(ClsTapVariantOfWord(u"PECK TAPPING"), -1);  // it stands in the place of TAP
  // Variant 2 is DEEP for drilling, but kind 77 has no variants, so the answer is null.
  EXPECT_EQ(Or(ClsCycleVariantWord(77, 2)), u"<null>");
}

}  // namespace
