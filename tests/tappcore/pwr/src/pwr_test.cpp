/*
 * Tests the post definition record: creating and freeing it, clearing its lists, appending and
 * compacting lines, setting defaults, and looking up fields and sections by name. Several tests
 * loop over the table from PwrFieldTable and reach the record's members through it by kind, so a
 * field added to the table is checked without a new line here. OwnedLists picks the list fields
 * for those loops. Most tests take their record from a PostDefHolder, and calls expected to fail
 * run under a ScopedErrorRecorder.
 */
#include "pwr.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "array.h"
#include "error.h"
#include "error_recorder.h"
#include "pwr_fixture.h"
#include "pwrfields.h"

namespace {

// Leaves out the list fields flagged PWR_FLAG_LEGACY. The first test expects exactly
// PWR_LIST_COUNT of the rest, so a new list field must raise that constant too. The pointers lead
// into the table itself.
std::vector<const PWRFIELD_t*> OwnedLists() {
  int count = 0;
  const PWRFIELD_t* fields = PwrFieldTable(&count);
  std::vector<const PWRFIELD_t*> lists;
  for (int i = 0; i < count; ++i) {
    if (fields[i].kind == PWR_KIND_LIST && !(fields[i].flags & PWR_FLAG_LEGACY)) lists.push_back(&fields[i]);
  }
  return lists;
}

TEST(PwrRecord, CreateGivesEmptyRecordWithAllListsIncludingRigidTap) {
  PostDefHolder holder(false);
  POSTDEF_t* postDef = holder.postDef;
  ASSERT_NE(postDef, nullptr);
  const auto lists = OwnedLists();
  EXPECT_EQ(lists.size(), static_cast<size_t>(PWR_LIST_COUNT));
  for (const PWRFIELD_t* field : lists) {
    PTRARRAY_t* list = *PwrFieldList(postDef, *field);
    // The key is UTF-16 and is narrowed unit by unit for the message, which stays readable as long
    // as the key is ASCII. A null list ends the test here, before the lines below dereference it.
    ASSERT_NE(list, nullptr) << std::string(field->key, field->key + std::char_traits<char16_t>::length(field->key));
    EXPECT_EQ(list->count, 0);
    EXPECT_EQ(list->capacity, PWR_LIST_CAPACITY);
    EXPECT_EQ(list->growBy, PWR_LIST_GROWBY);
  }
  // Checked by member name, so these two are covered whatever the table lists.
  EXPECT_NE(postDef->CYCLES_RigidTapClockwiseCode, nullptr);
  EXPECT_NE(postDef->CYCLES_RigidTapCClockwiseCode, nullptr);
  int count = 0;
  const PWRFIELD_t* fields = PwrFieldTable(&count);
  for (int i = 0; i < count; ++i) {
    const PWRFIELD_t& field = fields[i];
    if (field.kind == PWR_KIND_INT) {
      EXPECT_EQ(*PwrFieldInt(postDef, field), 0);
    } else if (field.kind == PWR_KIND_REAL) {
      EXPECT_EQ(*PwrFieldReal(postDef, field), 0.0);
    } else if (field.kind != PWR_KIND_LIST) {
      // Every kind other than int, real and list is read as text, and a text is empty when its
      // first unit is 0.
      EXPECT_EQ(PwrFieldText(postDef, field)[0], 0);
    }
  }
  EXPECT_EQ(postDef->INFORMATION_Version, 0.0);
}

TEST(PwrRecord, CreateRejectsNullOut) {
  ScopedErrorRecorder errors;
  EXPECT_EQ(PwrCreate(nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(errors.Codes(), std::vector<int32_t>{ERR_BAD_ARGUMENT});
}

TEST(PwrRecord, ClearListsFreesLinesAndKeepsTexts) {
  PostDefHolder holder;
  POSTDEF_t* postDef = holder.postDef;
  ASSERT_EQ(PwrSetDefaults(postDef), 0);
  std::u16string joined = u"G54\r\nG55";
  // This field is a text, not a list, so clearing must spare it even though it holds two lines.
  // std::copy adds no terminating zero; the comparison below relies on the buffer being zero after
  // the copied characters.
  std::copy(joined.begin(), joined.end(), postDef->SETUP_WorkOffsetBlock);
  ASSERT_EQ(PwrListAppendCopy(postDef->END_ProgramCode, u"M30", 3), 0);
  EXPECT_EQ(PwrClearLists(postDef), 0);
  // Clearing lists that are already empty must succeed as well.
  EXPECT_EQ(PwrClearLists(postDef), 0);
  for (const PWRFIELD_t* field : OwnedLists()) EXPECT_EQ((*PwrFieldList(postDef, *field))->count, 0);
  EXPECT_EQ(std::u16string(postDef->SETUP_WorkOffsetBlock), joined);
  EXPECT_EQ(std::u16string(postDef->SPINDLE_Code), u"S");
  EXPECT_EQ(PwrClearLists(nullptr), 0);
}

TEST(PwrRecord, FreeClearsPointerAndAcceptsNull) {
  POSTDEF_t* postDef = nullptr;
  // Both a null record and a null address count as nothing to free and return 0.
  EXPECT_EQ(PwrFree(&postDef), 0);
  EXPECT_EQ(PwrFree(nullptr), 0);
  ASSERT_EQ(PwrCreate(&postDef), 0);
  ASSERT_EQ(PwrListAppendCopy(postDef->STARTUP_ProgramCode, u"%", 1), 0);
  EXPECT_EQ(PwrFree(&postDef), 0);
  EXPECT_EQ(postDef, nullptr);
}

TEST(PwrRecord, FreeAcceptsMissingLists) {
  POSTDEF_t* postDef = nullptr;
  ASSERT_EQ(PwrCreate(&postDef), 0);
  PtrArrayFree(postDef->SETUP_Setup0Block);
  // Without this the record would keep a pointer to a freed list, and PwrFree would meet it again.
  postDef->SETUP_Setup0Block = nullptr;
  EXPECT_EQ(PwrClearLists(postDef), 0);
  EXPECT_EQ(PwrFree(&postDef), 0);
}

TEST(PwrRecord, AppendCopyRejectsBadArguments) {
  PostDefHolder holder;
  ScopedErrorRecorder errors;
  EXPECT_EQ(PwrListAppendCopy(nullptr, u"A", 1), ERR_BAD_ARGUMENT);
  EXPECT_EQ(PwrListAppendCopy(holder->END_ProgramCode, u"A", -1), ERR_BAD_ARGUMENT);
  EXPECT_EQ(PwrListAppendCopy(holder->END_ProgramCode, nullptr, 2), ERR_BAD_ARGUMENT);
  // A null text is accepted with length 0 and adds an empty line. The rejected calls above must
  // have added nothing, so this line is the only one.
  EXPECT_EQ(PwrListAppendCopy(holder->END_ProgramCode, nullptr, 0), 0);
  EXPECT_EQ(PwrLines(holder->END_ProgramCode), LineList{u""});
}

TEST(PwrRecord, CompactMacroListsFitsCapacityToLines) {
  PostDefHolder holder;
  POSTDEF_t* postDef = holder.postDef;
  for (const char16_t* line : {u"A", u"B", u"C"}) {
    ASSERT_EQ(PwrListAppendCopy(postDef->TOOLCHANGE_Macro, line, 1), 0);
  }
  EXPECT_EQ(PwrCompactMacroLists(postDef), 0);
  // Compacting sets the capacity to the line count, here 3. END_ProgramCode is not among the macro
  // lists and keeps its initial capacity.
  EXPECT_EQ(postDef->TOOLCHANGE_Macro->capacity, 3);
  EXPECT_EQ(PwrLines(postDef->TOOLCHANGE_Macro), (std::vector<std::u16string>{u"A", u"B", u"C"}));
  EXPECT_EQ(postDef->END_ProgramCode->capacity, PWR_LIST_CAPACITY);
  // The list is full at 3 of 3, so this append works only if a compacted list can still grow.
  ASSERT_EQ(PwrListAppendCopy(postDef->TOOLCHANGE_Macro, u"D", 1), 0);
  EXPECT_EQ(postDef->TOOLCHANGE_Macro->count, 4);
}

TEST(PwrDefaults, ComputedLinesAndSelectedValues) {
  PostDefHolder holder;
  POSTDEF_t* postDef = holder.postDef;
  ASSERT_EQ(PwrSetDefaults(postDef), 0);
  EXPECT_EQ(PwrLines(postDef->SPINDLE_Block), std::vector<std::u16string>{u"S[SPINDLE_SPD][SPINDLE_ARC]"});
  EXPECT_EQ(PwrLines(postDef->FEEDRATE_Block), std::vector<std::u16string>{u"F[FEEDRATE]"});
  for (const PWRFIELD_t* field : OwnedLists()) {
    PTRARRAY_t* list = *PwrFieldList(postDef, *field);
    // Only the spindle and feedrate blocks receive a default line; every other list must stay
    // empty.
    if (list != postDef->SPINDLE_Block && list != postDef->FEEDRATE_Block) {
      EXPECT_EQ(list->count, 0);
    }
  }
  EXPECT_EQ(postDef->INFORMATION_Version, 0.0);
  // This equals 180 / pi cut to 12 decimals. EXPECT_DOUBLE_EQ allows just 4 units in the last
  // place, so a default with more digits, 57.29577951308232, would fail.
  EXPECT_DOUBLE_EQ(postDef->GENERALMOTION_ScaleFactor, 57.295779513082);
  const std::vector<std::pair<const char16_t*, std::u16string>> texts = {
      {postDef->CYCLES_RigidTapClockwise, u"T00"},
      {postDef->CYCLES_RigidTapCClockwise, u"T01"},
      {postDef->MISCELLANEOUS_CoolantOn, u"M51"},
      {postDef->MISCELLANEOUS_CoolantThruOff, u"M55"},
      {postDef->GENERAL_OutputFileExt, u""},
      {postDef->HELIXSPIRAL_ClockwiseArcCodeHelix, u""},
      {postDef->HELIXSPIRAL_CClockwiseArcCodeSpiral, u""},
      {postDef->_3PEXTRUSION_Block, u"E[EXTRUSION]"},
      {postDef->_3PTEMPERATURE_BedSetCode, u"M190"},
      {postDef->GENERAL_StartReadingChar, u"%"},
      {postDef->GENERALMOTION_ClockwiseRotation, u"-"},
      {postDef->CYCLES_IncRegister, u"Q"},
      {postDef->SETUP_WorkOffsetBlock, u""},
  };
  // Wrapping the text in a std::u16string compares characters; two bare pointers would compare
  // addresses.
  for (const auto& [text, expected] : texts) EXPECT_EQ(std::u16string(text), expected);
  EXPECT_EQ(postDef->GENERAL_LeadingZerosNumOfDigit, 3);
  EXPECT_EQ(postDef->MOTION_NumOfDecimalPlaces, 6);
  EXPECT_EQ(postDef->CIRCLE_LimitAngle, 180.0);
  EXPECT_EQ(postDef->CYCLES_ScaleFactorThreadFirstDepth, 10000.0);
  EXPECT_EQ(postDef->_3PTEMPERATURE_NumOfDecimalPlaces, 2);
}

TEST(PwrDefaults, SecondCallKeepsOneComputedLine) {
  PostDefHolder holder;
  ASSERT_EQ(PwrSetDefaults(holder.postDef), 0);
  ASSERT_EQ(PwrSetDefaults(holder.postDef), 0);
  // The second call must replace the line: appending it again would give a count of 2.
  EXPECT_EQ(holder.postDef->SPINDLE_Block->count, 1);
  EXPECT_EQ(holder.postDef->FEEDRATE_Block->count, 1);
}

TEST(PwrDefaults, NullRecordIsRejected) {
  ScopedErrorRecorder errors;
  EXPECT_EQ(PwrSetDefaults(nullptr), ERR_BAD_ARGUMENT);
  EXPECT_FALSE(errors.Codes().empty());
}

// A line that cannot be stored is reported, and every other field still
// receives its default.
TEST(PwrDefaults, FailedLineIsReportedAndLaterFieldsAreSet) {
  PostDefHolder holder(false);
  POSTDEF_t* postDef = holder.postDef;
  PTRARRAY_t* spindleBlock = postDef->SPINDLE_Block;
  // A zeroed list has no buffer to store a line in, which makes the spindle default fail.
  PTRARRAY_t withoutBuffer{};
  postDef->SPINDLE_Block = &withoutBuffer;
  ScopedErrorRecorder errors;
  EXPECT_LT(PwrSetDefaults(postDef), 0);
  EXPECT_FALSE(errors.Codes().empty());
  // The real list must return before the holder goes out of scope, because withoutBuffer lives on
  // the stack and must not be freed with the record.
  postDef->SPINDLE_Block = spindleBlock;
  EXPECT_EQ(PwrLines(postDef->FEEDRATE_Block), std::vector<std::u16string>{u"F[FEEDRATE]"});
  EXPECT_EQ(std::u16string(postDef->FEEDRATE_Code), u"F");
  EXPECT_EQ(std::u16string(postDef->MISCELLANEOUS_WorkOffset), u"G");
  EXPECT_EQ(std::u16string(postDef->_3PTEMPERATURE_ExtruderSetCode), u"M104");
}

TEST(PwrFields, KeysAreUniqueWithinEachSection) {
  int count = 0;
  const PWRFIELD_t* fields = PwrFieldTable(&count);
  std::set<std::pair<int, std::u16string>> seen;
  for (int i = 0; i < count; ++i) {
    // A null key cannot be turned into a std::u16string, so such entries are skipped.
    if (fields[i].key == nullptr) continue;
    // The second member of emplace's result is false when the pair is already in the set. The same
    // key may occur in two different sections.
    EXPECT_TRUE(seen.emplace(fields[i].section, fields[i].key).second);
  }
  bool isStart = true;
  // Keys match as they are spelled in the table: TapCCWodeStart leads to CYCLES_TapCCWode, while
  // TapCCWCodeStart below finds nothing.
  EXPECT_EQ(PwrFieldFind(PWR_SEC_CYCLES, u"TapCCWodeStart", &isStart)->offset, offsetof(POSTDEF_t, CYCLES_TapCCWode));
  EXPECT_TRUE(isStart);
  EXPECT_EQ(PwrFieldFind(PWR_SEC_CYCLES, u"TapCCWCodeStart", &isStart), nullptr);
  EXPECT_EQ(PwrSectionFind(u"TOOLAXIS"), PWR_SEC_GENERALMOTION);
  // PWR_SECTION_COUNT is the answer for an unknown name, and lower-case general counts as unknown.
  EXPECT_EQ(PwrSectionFind(u"general"), PWR_SECTION_COUNT);
}

}  // namespace
