/*
 * Checks the tables that tie motion codes, their names, motion kinds and segment attributes
 * together. The rows are plain data run through the lookup functions in loops, with codes next to
 * the valid ranges included to pin down the fallbacks. Code to kind and kind to code are tested in
 * both directions, because several codes share a kind and the way back need not return the start.
 */
#include "clsmotion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Name and kind are independent: 201 has a name but kind -1, while 203, 210 and 211 have a kind
// but report UNKNOWN with result 0.
struct CodeRow {
  int32_t code;
  std::u16string name;
  int32_t named;  // ClsMotionCodeName's result
  int32_t kind;
};

// The code table, typed in from the listing of motion codes.
const std::vector<CodeRow> kCodes = {
    {96, u"PLUNGE", 1, 8},
    {97, u"APPROACH", 1, 7},
    {98, u"ENGAGE", 1, 4},
    {99, u"DEPART", 1, 9},
    {100, u"TRANSFER", 1, 5},
    {101, u"CUT", 1, 1},
    {102, u"CUT_TRANSITION", 1, 1},
    {103, u"CUT_TRANSITION_REGION", 1, 1},
    {104, u"APPROACH", 1, 7},
    {105, u"APPROACH", 1, 7},
    {106, u"VERTICAL_ENGAGE", 1, 4},
    {107, u"PATHRAMP_ENGAGE", 1, 4},
    {108, u"LINEARRAMP_ENGAGE", 1, 4},
    {109, u"HELIXRAMP_ENGAGE", 1, 4},
    {110, u"HEXTENSION_ENGAGE", 1, 4},
    {111, u"HLINEAR_ENGAGE", 1, 4},
    {112, u"HRADIAL_ENGAGE", 1, 4},
    {113, u"RAMP_ENGAGE", 1, 4},
    {114, u"RADIAL_ENGAGE", 1, 4},
    {115, u"RETRACT", 1, 6},
    {116, u"HLINEAR_RETRACT", 1, 6},
    {117, u"HRADIAL_RETRACT", 1, 6},
    {118, u"DEPARTURE", 1, 9},
    {119, u"DEPARTURE", 1, 9},
    {201, u"ZLEVEL", 1, -1},
    {202, u"FEEDFACTOR_CUT", 1, 10},
    {203, u"UNKNOWN", 0, 11},
    {204, u"CUT_BOTTOMZ", 1, 15},
    {210, u"UNKNOWN", 0, 13},
    {211, u"UNKNOWN", 0, 14},
    {300, u"TURN_APPROACH", 1, 7},
    {301, u"TURN_ENGAGE", 1, 4},
    {302, u"TURN_RETRACT", 1, 6},
    {303, u"TURN_DEPART", 1, 9},
    // No motion codes.
    {0, u"UNKNOWN", 0, -1},
    {95, u"UNKNOWN", 0, -1},
    {120, u"UNKNOWN", 0, -1},
    {200, u"UNKNOWN", 0, -1},
    {205, u"UNKNOWN", 0, -1},
    {304, u"UNKNOWN", 0, -1},
    {-101, u"UNKNOWN", 0, -1},
};

TEST(ClsMotionCodes, NameAndKindOfEveryCode) {
  for (const CodeRow& row : kCodes) {
    SCOPED_TRACE(row.code);
    // The two extra units are a guard. The longest name, CUT_TRANSITION_REGION, takes 21 units
    // plus the terminator, which fills 22 and must leave the '#' behind it untouched.
    char16_t buffer[CLS_MOTION_NAME_SIZE + 2];
    std::fill(std::begin(buffer), std::end(buffer), u'#');
    EXPECT_EQ(ClsMotionCodeName(row.code, buffer), row.named);
    EXPECT_EQ(std::u16string(buffer), row.name);
    EXPECT_EQ(buffer[CLS_MOTION_NAME_SIZE], u'#');  // 22 units are enough
    EXPECT_EQ(ClsColorToMotionKind(row.code), row.kind);
  }
  // A null buffer is allowed: the result still tells whether the code has a name.
  EXPECT_EQ(ClsMotionCodeName(101, nullptr), 1);
  EXPECT_EQ(ClsMotionCodeName(203, nullptr), 0);
}

TEST(ClsMotionKinds, CodeAndCuttingOfEveryKind) {
  struct KindRow {
    int32_t kind;
    int32_t code;
    int32_t cutting;
    int32_t back;  // the kind of the code
  };
  // Kinds 2, 3 and 12 do not survive the round trip: 2 gives code 98, and 98 is kind 4. Kinds
  // outside 1 to 15 fall back to code 101 with cutting -1.
  const std::vector<KindRow> rows = {
      {1, 101, 1, 1},   {2, 98, 0, 4},    {3, 115, 0, 6},   {4, 98, 0, 4},      {5, 100, 0, 5},
      {6, 115, 0, 6},   {7, 97, 0, 7},    {8, 96, 0, 8},    {9, 99, 0, 9},      {10, 202, 1, 10},
      {11, 203, 1, 11}, {12, 101, 1, 1},  {13, 210, 1, 13}, {14, 211, 1, 14},   {15, 204, 1, 15},
      {0, 101, -1, 1},  {16, 101, -1, 1}, {-3, 101, -1, 1}, {1000, 101, -1, 1},
  };
  for (const KindRow& row : rows) {
    SCOPED_TRACE(row.kind);
    EXPECT_EQ(ClsMotionKindToColor(row.kind), row.code);
    EXPECT_EQ(ClsIsCuttingKind(row.kind), row.cutting);
    EXPECT_EQ(ClsColorToMotionKind(ClsMotionKindToColor(row.kind)), row.back);
  }
}

TEST(ClsSegmentAttrToColor, EveryAttributeRange) {
  // Attributes are numbered differently from codes: 113 to 115 move up by two, 120 and 121 move
  // down by two, 131 becomes 202 and 306 becomes 302. Values without a counterpart, such as 116 or
  // 96, give the cut code 101.
  const std::vector<std::pair<int32_t, int32_t>> rows = {
      {101, 101}, {102, 102}, {107, 107}, {112, 112}, {113, 115}, {114, 116}, {115, 117}, {116, 101},
      {119, 101}, {120, 118}, {121, 119}, {122, 101}, {131, 202}, {300, 300}, {301, 301}, {302, 302},
      {303, 303}, {304, 101}, {306, 302}, {0, 101},   {-5, 101},  {96, 101},
  };
  for (const auto& [attribute, code] : rows) {
    SCOPED_TRACE(attribute);
    // No row expects -7, so a call that left the output alone would be noticed.
    int32_t out = -7;
    EXPECT_EQ(ClsSegmentAttrToColor(attribute, &out), 1);
    EXPECT_EQ(out, code);
  }
  EXPECT_EQ(ClsSegmentAttrToColor(113, nullptr), 1);
}

}  // namespace
