/*
 * Checks how the post variable table is built from a post definition, reset by phase and updated
 * by the setters for single commands. The fixtures build on each other: CatalogueTest creates an
 * empty table with a default definition, ResetTest fills it completely, and SetterTest also runs
 * the two run phases so that setters start from run values. Expected keywords, slots, types and
 * texts of the full catalogue come from data files, while the other expectations stand in the
 * tests. Most checks read the text of a variable by its keyword. Setter results are compared too,
 * since many of them count the values that changed.
 */
#include "pwrtabutil.h"

#include <gtest/gtest.h>

#include <climits>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "alloc.h"
#include "array.h"
#include "error.h"
#include "error_recorder.h"
#include "post.h"
#include "pwr.h"

namespace {

// Converts unit by unit without any decoding, so it suits plain ASCII text only; Widen has the
// same limit.
std::string Narrow(std::u16string_view text) { return std::string(text.begin(), text.end()); }
std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// The text and its terminating zero must fit the field, as the length isn't checked here.
void SetText(char16_t* field, const std::string& text) {
  std::u16string wide = Widen(text);
  std::copy(wide.begin(), wide.end(), field);
  field[wide.size()] = 0;
}

// Replaces the lines the list already holds, including those from the defaults. A failed ASSERT
// leaves only this helper, not the test that called it.
void SetLines(PTRARRAY_t* list, const std::vector<std::string>& lines) {
  PwrListClear(list);
  for (const std::string& line : lines) {
    std::u16string wide = Widen(line);
    ASSERT_EQ(PwrListAppendCopy(list, wide.c_str(), static_cast<int>(wide.size())), 0);
  }
}

// A file that can't be opened gives an empty list rather than an error, so callers need a check
// that fails on no lines.
std::vector<std::string> ReadLines(const std::string& name) {
  std::ifstream file(std::string(TX_TEST_DATA_DIR) + "/postvars/" + name);
  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

struct CatalogueRow {
  int slot;
  std::string keyword, registeredBy;
  std::string buildType, buildText, postingType, postingText;
};

// The catalogue as listed in tests/data/postvars/catalogue.txt: slot,
// keyword, who registers it, then type and text after the build and after
// the posting registration ("-" not registered, "*" the text of a field).
std::vector<CatalogueRow> ReadCatalogue() {
  std::vector<CatalogueRow> rows;
  for (const std::string& line : ReadLines("catalogue.txt")) {
    std::vector<std::string> cells;
    std::stringstream stream(line);
    // getline gives no cell after a final tab, so a row that ends in an empty text comes out
    // short. Padding to seven cells keeps the indexes below valid.
    for (std::string cell; std::getline(stream, cell, '\t');) cells.push_back(cell);
    while (cells.size() < 7) cells.emplace_back();
    rows.push_back({std::stoi(cells[0]), cells[1], cells[2], cells[3], cells[4], cells[5], cells[6]});
  }
  // Guards the tests that loop over the rows, which would otherwise pass without checking anything
  // if the file were missing.
  EXPECT_EQ(rows.size(), 259u);
  return rows;
}

class CatalogueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(PwrCreate(&def_), 0);
    ASSERT_EQ(PwrSetDefaults(def_), 0);
    ASSERT_EQ(TabCreate(&table_), 0);
    // Marks every slot with a value that is neither null nor a record, so a test can tell a slot
    // that was cleared from one that was never touched. It must not be dereferenced.
    std::fill(std::begin(index_), std::end(index_), reinterpret_cast<POSTVAR_t*>(0x1));
  }
  void TearDown() override {
    TabDestroy(&table_);
    PwrFree(&def_);
  }
  void Build() { ASSERT_EQ(PwrTabUtilBuild(def_, &table_, index_), 1); }
  // The posting registration comes second, on top of the built table; the catalogue's posting
  // columns describe the state after both.
  void BuildAll() {
    Build();
    ASSERT_EQ(PwrTabUtilBuildPostVars(def_, &table_, index_), 1);
  }
  // Gives null for an unknown keyword, as var keeps its initial value when nothing is found.
  POSTVAR_t* Var(const char* keyword) {
    POSTVAR_t* var = nullptr;
    std::u16string name = Widen(keyword);
    TabFind(table_, name.c_str(), &var);
    return var;
  }
  // A missing variable reads as a marker text, so a comparison fails with a clear message and
  // doesn't dereference null.
  std::string Text(const char* keyword) {
    POSTVAR_t* var = Var(keyword);
    return var == nullptr ? "<missing>" : Narrow(var->StringValue);
  }
  // Lists the keywords in table order, which is separate from the slot order in index_.
  std::vector<std::string> TableKeywords() {
    std::vector<std::string> keywords;
    for (int i = 0; i < TabCount(table_); ++i) {
      POSTVAR_t* var = nullptr;
      TabGetAt(table_, i, &var);
      keywords.push_back(Narrow(var->Keyword));
    }
    return keywords;
  }
  POSTDEF_t* def_ = nullptr;
  POSTVARTABLE_t* table_ = nullptr;
  POSTVARINDEX_t index_;
};

}  // namespace

// 231 variables come from the build and 28 slots wait for the posting registration, which makes
// the 259 rows of the catalogue. Table order is checked against its own file, the slots against
// the catalogue.
TEST_F(CatalogueTest, BuildRegistersItsVariablesInOrderWithTheirSlots) {
  Build();
  EXPECT_EQ(TabCount(table_), 231);
  EXPECT_EQ(TableKeywords(), ReadLines("build_order.txt"));
  int emptySlots = 0;
  for (const CatalogueRow& row : ReadCatalogue()) {
    POSTVAR_t* var = index_[row.slot];
    if (row.registeredBy == "posting") {
      // Null and not the 0x1 marker: the build has to clear the slots it doesn't fill.
      EXPECT_EQ(var, nullptr) << row.keyword;
      ++emptySlots;
      continue;
    }
    ASSERT_NE(var, nullptr) << row.keyword;
    EXPECT_EQ(Narrow(var->Keyword), row.keyword);
    EXPECT_EQ(std::to_string(var->Type), row.buildType) << row.keyword;
    if (row.buildText != "*") {
      EXPECT_EQ(Narrow(var->StringValue), row.buildText) << row.keyword;
    }
  }
  EXPECT_EQ(emptySlots, 28);
}

TEST_F(CatalogueTest, PostVarsCompleteTheCatalogue) {
  BuildAll();
  EXPECT_EQ(TabCount(table_), 259);
  std::vector<std::string> expectedOrder = ReadLines("build_order.txt");
  std::set<std::string> built(expectedOrder.begin(), expectedOrder.end());
  for (const std::string& keyword : ReadLines("posting_order.txt")) {
    // The posting list also names keywords that the build has registered. Those keep their place,
    // and only new ones are appended, 28 of them on top of the 231.
    if (built.count(keyword) == 0) expectedOrder.push_back(keyword);
  }
  EXPECT_EQ(TableKeywords(), expectedOrder);
  std::set<POSTVAR_t*> distinct;
  for (const CatalogueRow& row : ReadCatalogue()) {
    POSTVAR_t* var = index_[row.slot];
    ASSERT_NE(var, nullptr) << row.keyword;
    distinct.insert(var);
    EXPECT_EQ(Narrow(var->Keyword), row.keyword);
    EXPECT_EQ(std::to_string(var->Type), row.postingType) << row.keyword;
    if (row.postingText != "*") {
      EXPECT_EQ(Narrow(var->StringValue), row.postingText) << row.keyword;
    }
  }
  // Every slot must point to a record of its own; two slots sharing one would make this count
  // smaller.
  EXPECT_EQ(distinct.size(), 259u);
}

// With ten variables in the table beforehand, slots are cleared from 10 upwards. Slot 9 isn't
// filled by the build and keeps its marker, slot 14 isn't filled either but is cleared, and slot
// 13 gets a record. The ten own variables stay, so the count is 10 + 231 = 241.
TEST_F(CatalogueTest, BuildIntoAFilledTableClearsOnlySlotsFromItsCount) {
  for (int i = 0; i < 10; ++i) {
    POSTVAR_t own{};
    SetText(own.Keyword, "[OWN" + std::to_string(i) + "]");
    ASSERT_EQ(TabAdd(table_, &own), 0);
  }
  EXPECT_GE(PwrTabUtilBuild(def_, &table_, index_), 0);
  EXPECT_EQ(index_[9], reinterpret_cast<POSTVAR_t*>(0x1));  // below the former count
  EXPECT_EQ(index_[14], nullptr);
  EXPECT_NE(index_[13], nullptr);
  EXPECT_EQ(TabCount(table_), 241);
}

TEST_F(CatalogueTest, FieldTextsAndSpecialValues) {
  SetText(def_->GENERAL_EndBlockCharacter, ";");
  SetText(def_->MOTION_LinearMotionCode, "G1");
  SetText(def_->_3PTEMPERATURE_BedSetCode, "M140");
  def_->GENERAL_OutputPlusSign = 1;
  // Empty lines leave no trace in this join: the four lines become "A\nB", without a leading or
  // doubled line feed. The join of phase 1 treats a leading empty line differently.
  SetLines(def_->STARTUP_ProgramCode, {"", "A", "", "B"});
  BuildAll();
  EXPECT_EQ(Text("[EOB]"), ";");
  EXPECT_EQ(Text("[LINEAR]"), "G1");
  EXPECT_EQ(Text("[RAPID]"), "G00");
  EXPECT_EQ(Text("[SEQ_PRECHAR]"), "N");
  EXPECT_EQ(Text("[START_CHAR]"), "%");
  EXPECT_EQ(Text("[TEMPERATURE_BED_SET_CODE]"), "M140");
  EXPECT_EQ(Text("[CCW_ARC]"), "G03");
  EXPECT_EQ(Text("[WORK_OFFSET_PREFIX]"), "G");
  EXPECT_EQ(Text("[PROGRAM_START_BLK]"), "A\nB");
  EXPECT_EQ(Text("[PROGRAM_END_BLK]"), "");
  // With the plus sign switched on, 1 is written as "+1.0" while zero carries no sign.
  EXPECT_EQ(Text("[SETUP_XAXIS_X]"), "+1.0");
  EXPECT_EQ(Text("[SETUP_XAXIS_Y]"), "0.0");
  EXPECT_EQ(Text("[PREV_K]"), "1");
}

TEST_F(CatalogueTest, DelimiterByKind) {
  SetText(def_->GENERAL_UserDefinedDelimiter, ";");
  // Kinds 0 to 2 have fixed texts. Both 3 and the unlisted 7 take the user-defined delimiter.
  const std::vector<std::pair<int, std::string>> cases = {{0, ""}, {1, " "}, {2, "\t"}, {3, ";"}, {7, ";"}};
  for (const auto& [kind, text] : cases) {
    def_->GENERAL_Delimiter = kind;
    // Builds again over the same table, which works because a second build resets the text of a
    // variable that exists.
    Build();
    EXPECT_EQ(Text("[DELIMITER]"), text) << kind;
  }
}

// A second build must reuse the records, since pointers to them may be held elsewhere. Type and
// text return to their initial state, here from integer 5 back to the double "0.0", but Info stays
// as it was set.
TEST_F(CatalogueTest, BuildingTwiceResetsValuesAndKeepsRecords) {
  Build();
  POSTVAR_t* feed = index_[18];
  TabSetInt(feed, 5);
  feed->Info = 2;
  int accessBefore = feed->Access;
  Build();
  EXPECT_EQ(TabCount(table_), 231);
  EXPECT_EQ(index_[18], feed);
  EXPECT_EQ(feed->Type, POSTVAR_DOUBLE);
  // Read through the pointer and not by keyword, so that the accesses counted are those of the
  // second build alone.
  EXPECT_EQ(Narrow(feed->StringValue), "0.0");
  EXPECT_EQ(feed->Info, 2);
  EXPECT_EQ(feed->Access, accessBefore + 2);  // the update and the look-up
}

TEST_F(CatalogueTest, LongJoinedBlockIsCut) {
  // Five lines of 1000 characters and four line feeds make 5004, which the table cuts to 2055.
  std::vector<std::string> lines(5, std::string(1000, 'x'));
  SetLines(def_->END_ProgramCode, lines);
  Build();
  EXPECT_EQ(Text("[PROGRAM_END_BLK]").size(), 2055u);
}

TEST_F(CatalogueTest, BadArguments) {
  ScopedErrorRecorder recorder;
  POSTVARTABLE_t* none = nullptr;
  EXPECT_EQ(PwrTabUtilBuild(nullptr, &table_, index_), ERR_BAD_ARGUMENT);
  EXPECT_EQ(PwrTabUtilBuild(def_, &none, index_), ERR_BAD_ARGUMENT);
  EXPECT_EQ(PwrTabUtilBuildPostVars(def_, nullptr, index_), ERR_BAD_ARGUMENT);
  EXPECT_EQ(PwrTabUtilReset(nullptr, PWRTAB_PHASE_EDITOR, &table_), ERR_BAD_ARGUMENT);
  // Each of the four refused calls reports its error once.
  EXPECT_EQ(recorder.Codes(), (std::vector<int32_t>(4, ERR_BAD_ARGUMENT)));
  // Without a slot index the variables are still registered.
  EXPECT_EQ(PwrTabUtilBuild(def_, &table_, nullptr), 1);
  EXPECT_EQ(TabCount(table_), 231);
}

TEST_F(CatalogueTest, WithoutWorkingMemoryNothingIsRegistered) {
  ScopedErrorRecorder recorder;
  AllocFailAt(1);
  EXPECT_EQ(PwrTabUtilBuild(def_, &table_, index_), ERR_OUT_OF_MEMORY);
  // Set again for the second call, so that both registrations meet a failed allocation; the 0
  // further down ends the forced failures.
  AllocFailAt(1);
  EXPECT_EQ(PwrTabUtilBuildPostVars(def_, &table_, index_), ERR_OUT_OF_MEMORY);
  AllocFailAt(0);
  EXPECT_EQ(TabCount(table_), 0);
  // Found and passed on: each reported where it was found and where it was returned.
  EXPECT_EQ(recorder.Codes(), (std::vector<int32_t>(4, ERR_OUT_OF_MEMORY)));
}

// Two different codes are shown as a choice in braces and equal ones once. The rule isn't
// symmetric for empty codes: without the first, the second stands alone, but without the second
// the braces stay, as in "{G02/}".
TEST(PwrTabUtilChoiceSample, ArcCodes) {
  const struct {
    const char16_t *clockwise, *cclockwise, *sample;
  } cases[] = {
      {u"G02", u"G03", u"{G02/G03}"}, {u"G02", u"G02", u"G02"}, {u"", u"G03", u"G03"},
      {u"G02", u"", u"{G02/}"},       {u"", u"", u""},
  };
  for (const auto& c : cases) EXPECT_EQ(PwrTabUtilChoiceSample(c.clockwise, c.cclockwise), c.sample);
}

// A single registration puts the record into the given slot and starts it as a string with empty
// text.
TEST_F(CatalogueTest, RegisterOneVariable) {
  POSTVAR_t work{};
  POSTVAR_t* var = PwrTabUtilRegister(table_, index_, u"[MINE]", 5, &work);
  ASSERT_NE(var, nullptr);
  EXPECT_EQ(index_[5], var);
  EXPECT_EQ(var->Type, POSTVAR_STRING);
  EXPECT_EQ(var->StringValue[0], 0);
  EXPECT_EQ(Narrow(var->Keyword), "[MINE]");
}

class ResetTest : public CatalogueTest {
 protected:
  void SetUp() override {
    CatalogueTest::SetUp();
    BuildAll();
  }
  void Reset(int phase) { ASSERT_EQ(PwrTabUtilReset(def_, phase, &table_), 1); }
  // The comparable state of the whole table in table order. Access isn't part of it, because
  // updates and look-ups raise it even when a value stays the same.
  struct Snapshot {
    std::vector<std::string> texts;
    std::vector<int> types, infos;
    bool operator==(const Snapshot&) const = default;
  };
  Snapshot Take() {
    Snapshot snapshot;
    for (int i = 0; i < TabCount(table_); ++i) {
      POSTVAR_t* var = nullptr;
      TabGetAt(table_, i, &var);
      snapshot.texts.push_back(Narrow(var->StringValue));
      snapshot.types.push_back(var->Type);
      snapshot.infos.push_back(var->Info);
    }
    return snapshot;
  }
};

// This phase fills in values for showing a block before any real run: choices in braces, sample
// coordinates with their letter, and keywords that stand for themselves, such as "[CLNT_CODE]".
// Block variables keep their placeholders unexpanded.
TEST_F(ResetTest, Phase5GivesTheSampleValuesOfTheFactoryDefinition) {
  Reset(PWRTAB_PHASE_EDITOR);
  const std::vector<std::pair<const char*, const char*>> expected = {
      {"[SPINDLE_ARC]", "{M03/M04}"},
      {"[G_CODE]", "{G01/G00}"},
      {"[FEEDRATE_UNITS_CODE]", ""},
      {"[SPINDLE_SPD_TYPE]", ""},
      {"[FEEDRATE]", "100."},
      {"[SPINDLE_SPD]", "100."},
      {"[NEXT_X]", "X0.0"},
      {"[NEXT_Y]", "Y0.0"},
      {"[NEXT_Z]", "Z0.0"},
      {"[NEXT_I]", "I0"},
      {"[NEXT_J]", "J0"},
      {"[NEXT_K]", "K0"},
      {"[NEXT_R]", "R0"},
      {"[LINEAR]", "G01"},
      {"[RAPID]", "G00"},
      {"[TOOL_NUM]", "-1"},
      {"[CLNT_CODE]", "[CLNT_CODE]"},
      {"BEF_GCODE", "BEF_GCODE"},
      {"BEF_URMODE", "[LINEAR]"},
      {"[CYCL_CODE]", "[CYCL_CODE]"},
      {"[OUTPUT_UNITS_CODE]", "G20"},
      {"[OUTPUT_MODE_CODE]", "G90"},
      {"SCALE_FOR_UNITS", "1"},
      {"[CIR_PLANE]", "G17"},
      {"[FEEDRATE_BLK]", "F[FEEDRATE]"},
      {"[SPINDLE_BLK]", "S[SPINDLE_SPD][SPINDLE_ARC]"},
      {"[EXTRUSION_BLK]", "E[EXTRUSION]"},
      {"[CUT_FEED]", "0"},
      {"[CURR_X]", "0.0"},
  };
  for (const auto& [keyword, text] : expected) EXPECT_EQ(Text(keyword), text) << keyword;
  // The phase can change the type as well as the text: this variable is an integer afterwards.
  EXPECT_EQ(Var("[CUT_FEED]")->Type, POSTVAR_INT);
  EXPECT_EQ(Var("[NEXT_X]")->Info, 2);
  EXPECT_EQ(Var("[SPINDLE_BLK]")->Info, 1);
  EXPECT_EQ(Var("[CYCL_CODE]")->Type, POSTVAR_STRING);
}

TEST_F(ResetTest, Phase5IsRepeatable) {
  Reset(PWRTAB_PHASE_EDITOR);
  Snapshot first = Take();
  Reset(PWRTAB_PHASE_EDITOR);
  EXPECT_TRUE(Take() == first);
}

// Empty codes are handled per variable. Without its second code the spindle choice is the plain
// "M03", while the feed rate units keep their braces and read "{/G95}". Without the linear code
// only "G00" is left.
TEST_F(ResetTest, ChoiceTexts) {
  SetText(def_->SPINDLE_CClockwiseRotationCode, "");
  SetText(def_->FEEDRATE_UnitsPerRevolution, "G95");
  SetText(def_->SPINDLE_ConstantRotationSpeed, "G97");
  SetText(def_->SPINDLE_ConstantSurfaceSpeed, "G97");
  SetText(def_->MOTION_LinearMotionCode, "");
  Reset(PWRTAB_PHASE_EDITOR);
  EXPECT_EQ(Text("[SPINDLE_ARC]"), "M03");
  EXPECT_EQ(Text("[FEEDRATE_UNITS_CODE]"), "{/G95}");
  EXPECT_EQ(Text("[SPINDLE_SPD_TYPE]"), "G97");
  EXPECT_EQ(Text("[G_CODE]"), "G00");
  // Two codes of 1023 characters with braces and slash make 2049, which still fits below the 2055
  // at which table texts are cut.
  std::string longCode(1023, 'c');
  SetText(def_->SPINDLE_ClockwiseRotationCode, longCode);
  SetText(def_->SPINDLE_CClockwiseRotationCode, std::string(1023, 'w'));
  Reset(PWRTAB_PHASE_EDITOR);
  EXPECT_EQ(Text("[SPINDLE_ARC]"), "{" + longCode + "/" + std::string(1023, 'w') + "}");
}

// The line feed depends on a line's position, not on text before it. In {"", "F[FEEDRATE]"} the
// second line brings its line feed although nothing precedes it. An empty line adds nothing, so
// {"S1", "", "M3"} has a single line feed.
TEST_F(ResetTest, Phase1JoinsBlocksWithALineFeedBeforeEveryLaterLine) {
  SetLines(def_->FEEDRATE_Block, {"", "F[FEEDRATE]"});
  SetLines(def_->SPINDLE_Block, {"S1", "", "M3"});
  Reset(PWRTAB_PHASE_RUN_NAMED);
  EXPECT_EQ(Text("[FEEDRATE_BLK]"), "\nF[FEEDRATE]");
  EXPECT_EQ(Text("[SPINDLE_BLK]"), "S1\nM3");
  EXPECT_EQ(Text("[TOOL_NUM]"), "0");  // group B is not part of phase 1
}

// Such phases, a negative one included, are no error: Reset still expects the result 1, and the
// table must stay as it was.
TEST_F(ResetTest, Phases2AndAbove5ChangeNothing) {
  Reset(PWRTAB_PHASE_EDITOR);
  Snapshot before = Take();
  for (int phase : {int{PWRTAB_PHASE_TOOL_LOAD}, 6, -1, 100}) {
    Reset(phase);
    EXPECT_TRUE(Take() == before) << phase;
  }
}

TEST_F(ResetTest, Phase0StartsARun) {
  // Raised first, so that the "0" below shows a reset and not just the value from the build.
  TabSetInt(Var("TRANS_WARNING"), 4);
  Reset(PWRTAB_PHASE_RUN_START);
  EXPECT_EQ(Text("[TOOL_NUM]"), "-1");
  EXPECT_EQ(Var("[TOOL_NUM]")->IntValue, -1);
  EXPECT_EQ(Text("TRANS_WARNING"), "0");
  EXPECT_EQ(Text("[NEXT_X]"), "0.0");
  EXPECT_EQ(Text("[SPINDLE_ARC]"), "M3");  // choice texts belong to phase 5
}

TEST_F(ResetTest, Phase3And4) {
  Reset(PWRTAB_PHASE_CYCLE_OFF);
  EXPECT_EQ(Var("[FEEDRATE_BLK]")->Info, 2);
  EXPECT_EQ(Var("[FEEDRATE]")->Info, 2);
  Reset(PWRTAB_PHASE_KEYWORDS);
  // The keyword phase writes the keyword as text but leaves the type a double, so the text of such
  // a variable needn't be a number.
  EXPECT_EQ(Text("[NEXT_Y]"), "[NEXT_Y]");
  EXPECT_EQ(Text("[NEXT_Z_WCS]"), "[NEXT_Z_WCS]");
  EXPECT_EQ(Var("[NEXT_Y]")->Type, POSTVAR_DOUBLE);
}

// A variable that was deleted must not stop the phase: the result is still 1, and those after it,
// such as [NEXT_Y], get their values.
TEST_F(ResetTest, MissingVariablesAreSkipped) {
  TabDelete(table_, u"[NEXT_X]");
  TabDelete(table_, u"[SPINDLE_ARC]");
  Reset(PWRTAB_PHASE_EDITOR);
  EXPECT_EQ(Text("[NEXT_Y]"), "Y0.0");
}

// Units 1 selects G21 instead of the default G20. Mode 1 gives G91 and mode 2 takes the code from
// its own field of the definition.
TEST_F(ResetTest, UnitsAndModeCodes) {
  def_->GENERAL_Units = 1;
  def_->GENERAL_Mode = 1;
  Reset(PWRTAB_PHASE_RUN_START);
  EXPECT_EQ(Text("[OUTPUT_UNITS_CODE]"), "G21");
  EXPECT_EQ(Text("[OUTPUT_MODE_CODE]"), "G91");
  def_->GENERAL_Mode = 2;
  SetText(def_->GENERAL_AbsCenterCode, "G90.1");
  Reset(PWRTAB_PHASE_RUN_START);
  EXPECT_EQ(Text("[OUTPUT_MODE_CODE]"), "G90.1");
}

class SetterTest : public ResetTest {
 protected:
  void SetUp() override {
    ResetTest::SetUp();
    // The start phase has to run for the setters' expectations to hold; it sets [TOOL_NUM] to -1,
    // for instance, which the tool change tests rely on.
    Reset(PWRTAB_PHASE_RUN_START);
    Reset(PWRTAB_PHASE_RUN_NAMED);
  }
};

TEST_F(SetterTest, UnitScale) {
  struct Case {
    int outputUnits, unit;
    const char* text;
  };
  // The scale converts from the unit of the command to the output unit: inches to millimetres is
  // 25.4, and the reverse is 1 / 25.4 = 0.0393701. Equal units and the unit 0 give 1.
  for (const Case& c :
       {Case{1, UNIT_INCH, "25.4"}, {0, UNIT_MM, "0.0393701"}, {0, UNIT_INCH, "1"}, {1, UNIT_MM, "1"}, {1, 0, "1"}}) {
    def_->GENERAL_Units = c.outputUnits;
    UNITCMD_t unit{c.unit, POSTCMD_NEXT};
    EXPECT_EQ(PwrTabUtilSetUnitScale(def_, &unit, table_), 1);
    EXPECT_EQ(Text("SCALE_FOR_UNITS"), c.text);
  }
  EXPECT_DOUBLE_EQ(Var("SCALE_FOR_UNITS")->DoubleValue, 1.0);
}

// The speed is held between the low and high values of the definition, so 12000 becomes 10000 and
// 50 becomes 100. The command's own maximum of 5000 is only passed on and doesn't limit the speed.
// TRANS_WARNING counts the warnings, one for each clamped call.
TEST_F(SetterTest, SpindleIsClampedWithAWarning) {
  def_->SPINDLE_NumOfDecimalPlaces = 0;
  def_->SPINDLE_ShowSpindleTrailingZeros = 0;
  def_->SPINDLE_HighValue = 10000;
  SPINDLCMD_t spindle{};
  spindle.speed = 12000;
  spindle.maxSpeed = 5000;
  spindle.direction = SPINDL_CLW;
  spindle.speedType = SPINDL_RPM;
  EXPECT_EQ(PwrTabUtilSetSpindle(def_, &spindle, table_), 4);
  EXPECT_EQ(Text("[SPINDLE_SPD]"), "10000");
  EXPECT_EQ(Text("[SPINDLE_SPD_MAX]"), "5000");
  EXPECT_EQ(Text("[SPINDLE_ARC]"), "M03");
  EXPECT_EQ(Text("TRANS_WARNING"), "1");
  spindle.speed = 50;  // below SPINDLE_LowValue 100
  EXPECT_GE(PwrTabUtilSetSpindle(def_, &spindle, table_), 0);
  EXPECT_EQ(Text("[SPINDLE_SPD]"), "100");
  EXPECT_EQ(Text("TRANS_WARNING"), "2");
}

// Decimal places from a file outside 0..8 are clamped where the phase resets
// and the spindle setter use them: the extremes give the texts of 0 and 8.
TEST_F(SetterTest, ExtremeDecimalPlacesAreClamped) {
  def_->FEEDRATE_LowValue = 12.5;
  def_->FEEDRATE_ShowTrailingZeros = 1;
  def_->SPINDLE_LowValue = 100.25;
  def_->SPINDLE_ShowSpindleTrailingZeros = 1;
  // Collects 13 texts for one setting: four variables after each of three phases, and then the
  // speed from the setter. It returns a value, so only EXPECT checks are possible inside.
  auto textsFor = [&](int decimals) {
    def_->FEEDRATE_NumOfDecimalPlaces = decimals;
    def_->SPINDLE_NumOfDecimalPlaces = decimals;
    std::vector<std::string> texts;
    for (int phase : {0, 1, 5}) {
      EXPECT_EQ(PwrTabUtilReset(def_, phase, &table_), 1);
      for (const char* keyword : {"[FEEDRATE]", "[ZFEEDRATE]", "[SPINDLE_SPD]", "[SPINDLE_SPD_MAX]"}) {
        texts.push_back(Text(keyword));
      }
    }
    SPINDLCMD_t spindle{};
    spindle.speed = 1234.5678;
    spindle.maxSpeed = 3000;
    spindle.direction = SPINDL_CLW;
    spindle.speedType = SPINDL_RPM;
    EXPECT_GE(PwrTabUtilSetSpindle(def_, &spindle, table_), 0);
    texts.push_back(Text("[SPINDLE_SPD]"));
    return texts;
  };
  const std::vector<std::string> none = textsFor(0);
  const std::vector<std::string> most = textsFor(TAB_MAX_DECIMALS);
  // Without this difference the comparisons below would also hold if the decimal places were
  // ignored altogether.
  EXPECT_NE(none, most);
  EXPECT_EQ(textsFor(INT_MIN), none);
  EXPECT_EQ(textsFor(-1), none);
  EXPECT_EQ(textsFor(INT_MAX), most);
  EXPECT_EQ(textsFor(9), most);
}

TEST_F(SetterTest, RepeatedSpindleChangesNothing) {
  def_->GENERAL_ModalSpindle = 1;
  SPINDLCMD_t spindle{};
  spindle.speed = 1200.004;
  spindle.maxSpeed = 3000;
  spindle.direction = SPINDL_CCLW;
  spindle.speedType = SPINDL_CSS;
  SetText(def_->SPINDLE_ConstantSurfaceSpeed, "G96");
  EXPECT_EQ(PwrTabUtilSetSpindle(def_, &spindle, table_), 3);  // speed, maximum, direction
  EXPECT_EQ(Text("[SPINDLE_SPD]"), "1200.");
  EXPECT_EQ(Text("[SPINDLE_ARC]"), "M04");
  POSTVAR_t* block = Var("[SPINDLE_BLK]");
  block->Info = 1;
  // Only 0.003 below the speed before, which counts as unchanged, so the result is 0.
  spindle.speed = 1200.001;
  EXPECT_EQ(PwrTabUtilSetSpindle(def_, &spindle, table_), 0);
  EXPECT_EQ(block->Info, 1);
  // With modal output off, the block's Info goes back to 2 even though no value changed; with it
  // on, Info stayed at 1.
  def_->GENERAL_ModalSpindle = 0;
  EXPECT_EQ(PwrTabUtilSetSpindle(def_, &spindle, table_), 0);
  EXPECT_EQ(block->Info, 2);
}

// A missing direction or type variable is an error, recorded once per call, but it doesn't undo
// the speeds already written. A caller can therefore find the table partly updated after a
// failure.
TEST_F(SetterTest, SpindleWithoutTypeOrDirectionVariable) {
  ScopedErrorRecorder recorder;
  SPINDLCMD_t spindle{};
  spindle.speed = 2000;
  spindle.direction = SPINDL_CLW;
  spindle.speedType = SPINDL_RPM;
  TabDelete(table_, u"[SPINDLE_ARC]");
  EXPECT_EQ(PwrTabUtilSetSpindle(def_, &spindle, table_), PWRTABUTIL_ERR_VARIABLE_MISSING);
  EXPECT_EQ(Text("[SPINDLE_SPD]"), "2000.");  // the speeds are handled first
  TabDelete(table_, u"[SPINDLE_SPD_TYPE]");
  EXPECT_EQ(PwrTabUtilSetSpindle(def_, &spindle, table_), PWRTABUTIL_ERR_VARIABLE_MISSING);
  EXPECT_EQ(recorder.Codes(), (std::vector<int32_t>(2, PWRTABUTIL_ERR_VARIABLE_MISSING)));
}

// The result counts changes: switching to flood changes code and mode, a different timing only the
// mode, from 3 to 2. A missing code variable is passed over without an error, unlike in the
// spindle setter.
TEST_F(SetterTest, Coolant) {
  COOLNTCMD_t coolant{COOLNT_OFF, POSTCMD_NOW, 0};
  EXPECT_EQ(PwrTabUtilSetCoolant(def_, &coolant, table_), 0);
  EXPECT_EQ(Text("[CLNT_CODE]"), "[CLNT_CODE]");
  EXPECT_EQ(Text("COOLANT_MODE"), "0");
  coolant.kind = COOLNT_FLOOD;
  EXPECT_EQ(PwrTabUtilSetCoolant(def_, &coolant, table_), 2);
  EXPECT_EQ(Text("[CLNT_CODE]"), "M08");
  EXPECT_EQ(Text("COOLANT_MODE"), "3");
  coolant.timing = POSTCMD_NEXT;
  EXPECT_EQ(PwrTabUtilSetCoolant(def_, &coolant, table_), 1);
  EXPECT_EQ(Text("COOLANT_MODE"), "2");
  TabDelete(table_, u"[CLNT_CODE]");
  EXPECT_EQ(PwrTabUtilSetCoolant(def_, &coolant, table_), 0);
}

TEST_F(SetterTest, ToolChange) {
  ARRAY_t* tools = nullptr;
  ASSERT_EQ(ArrayCreate(sizeof(int), 5, 5, &tools), 0);
  for (int tool : {5, 12, 7}) EXPECT_GE(ArrayAppend(&tool, tools), 0);
  def_->TOOLCHANGE_Use2DigitFormat = 1;
  int counter = 0;
  LOADTLCMD_t load{};
  load.toolNumber = 5;
  load.length = 2.00004;
  load.adjustRegister = 5;
  // The counter moves past the current tool, from 0 to 1, and the next tool is read there: entry 1
  // of {5, 12, 7} is 12. The first argument asks for two digits, which shapes the tool number and
  // register but not the next tool, as the "7" further down shows.
  EXPECT_EQ(PwrTabUtilSetToolChange(1, tools, &counter, &load, table_), 3);
  EXPECT_EQ(counter, 1);
  EXPECT_EQ(Text("[TOOL_NUM]"), "05");
  EXPECT_EQ(Text("[TOOL_ADJST_REG]"), "05");
  EXPECT_EQ(Text("[PREV_TOOL_NUM]"), "-1");
  EXPECT_EQ(Text("[NEXT_TOOL_NUM]"), "12");
  EXPECT_EQ(Text("[TOOL_LENGTH]"), "2");
  EXPECT_EQ(Var("[TOOL_NUM]")->Info, 2);
  EXPECT_EQ(Text("FLG_TLCHANGETIMES"), "1");
  // The same tool again: no change, no count.
  EXPECT_EQ(PwrTabUtilSetToolChange(1, tools, &counter, &load, table_), 0);
  EXPECT_EQ(Text("FLG_TLCHANGETIMES"), "1");
  // The previous number is updated on every call, even when the tool stays the same, and takes
  // over the formatted text.
  EXPECT_EQ(Text("[PREV_TOOL_NUM]"), "05");
  EXPECT_EQ(Text("[NEXT_TOOL_NUM]"), "7");
  // Past the end of the list the first tool is next.
  EXPECT_EQ(PwrTabUtilSetToolChange(1, tools, &counter, &load, table_), 0);
  EXPECT_EQ(Text("[NEXT_TOOL_NUM]"), "5");
  // Without a tool list there is no next tool, and the number reads 0.
  EXPECT_EQ(PwrTabUtilSetToolChange(0, nullptr, &counter, &load, table_), 0);
  EXPECT_EQ(Text("[NEXT_TOOL_NUM]"), "0");
  ArrayFree(tools);
}

TEST_F(SetterTest, ToolLengthInOutputUnits) {
  TabSetDouble(Var("SCALE_FOR_UNITS"), 25.4);
  int counter = 0;
  LOADTLCMD_t load{};
  // Equals the number left by the start phase, so the length is the one change counted: 1.00001 *
  // 25.4 = 25.400254, written as "25.4".
  load.toolNumber = -1;
  load.length = 1.00001;
  EXPECT_EQ(PwrTabUtilSetToolChange(0, nullptr, &counter, &load, table_), 1);
  EXPECT_EQ(Text("[TOOL_LENGTH]"), "25.4");
}

TEST_F(SetterTest, ToolRegisters) {
  TLDATACMD_t data{0, 4, 7, 12, 0.5};
  EXPECT_EQ(PwrTabUtilSetToolRegisters(1, &data, table_), 4);
  EXPECT_EQ(Text("[TOOL_NUM_FLUTES]"), "4");
  EXPECT_EQ(Text("[TOOL_ADJST_REG]"), "07");
  EXPECT_EQ(Text("[TOOL_CUTCOM_REG]"), "12");
  EXPECT_EQ(Text("[TOOL_ZOFFSET]"), "0.5");
  // Flutes and cutcom register differ from the first call, hence 2. All four previous values are
  // still refreshed, also for the two that stayed the same.
  data = {0, 9, 7, 3, 0.5};
  EXPECT_EQ(PwrTabUtilSetToolRegisters(1, &data, table_), 2);
  EXPECT_EQ(Text("[PREV_TOOL_NUM_FLUTES]"), "4");
  EXPECT_EQ(Text("[PREV_TOOL_ADJST_REG]"), "07");
  EXPECT_EQ(Text("[PREV_TOOL_CUTCOM_REG]"), "12");
  EXPECT_EQ(Text("[PREV_TOOL_ZOFFSET]"), "0.5");
  EXPECT_EQ(Text("[TOOL_CUTCOM_REG]"), "03");
  data.zOffset = std::numeric_limits<double>::quiet_NaN();
  // The two-digit format is dropped here as well, but that isn't counted as a change; the 1 comes
  // from the NaN offset alone.
  EXPECT_EQ(PwrTabUtilSetToolRegisters(0, &data, table_), 1);
  EXPECT_EQ(PwrTabUtilSetToolRegisters(0, &data, table_), 1);  // NaN never equals
}

// Sizes are multiplied by the unit scale: radius 0.25 * 25.4 = 6.35, diameter twice that, and the
// length comes from the cutter height, 2 * 25.4 = 50.8. The plus sign setting has no effect on
// them.
TEST_F(SetterTest, ToolData) {
  TabSetDouble(Var("SCALE_FOR_UNITS"), 25.4);
  def_->GENERAL_OutputPlusSign = 1;
  CUTTERCMD_t cutter{};
  cutter.radius = 0.25;
  cutter.height = 2;
  EXPECT_EQ(PwrTabUtilSetToolData(&cutter, table_), 1);
  EXPECT_EQ(Text("[TOOL_RAD]"), "6.35");
  EXPECT_EQ(Text("[TOOL_DIA]"), "12.7");
  EXPECT_EQ(Text("[TOOL_LENGTH]"), "50.8");
  // Without the scale variable sizes are taken over unscaled.
  TabDelete(table_, u"SCALE_FOR_UNITS");
  cutter.radius = 0.5;
  EXPECT_GE(PwrTabUtilSetToolData(&cutter, table_), 0);
  EXPECT_EQ(Text("[TOOL_RAD]"), "0.5");
}

// Text is put in parentheses with its leading blanks kept. If the first character after any blanks
// is "$", the rest is taken as plain code: the "$" and the blanks after it go, trailing blanks
// stay. A "$" further in has no meaning, and text of blanks only gives an empty comment.
TEST_F(SetterTest, Comments) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ROUGH", "(ROUGH)"}, {" X", "( X)"}, {"$  M00", "M00"}, {"  $M01 (x) ", "M01 (x) "}, {"", ""},
      {"   ", ""},          {"$   ", ""},   {"a$b", "(a$b)"},
  };
  for (const auto& [text, comment] : cases) {
    std::u16string wide = Widen(text);
    EXPECT_EQ(PwrTabUtilSetComment(def_, wide.c_str(), table_), 1);
    EXPECT_EQ(Text("[COMMENT]"), comment) << text;
  }
  std::u16string longText(3000, u'c');
  EXPECT_GE(PwrTabUtilSetComment(def_, longText.c_str(), table_), 0);
  // The cut at 2055 characters applies to the whole comment: the opening parenthesis and 2054
  // characters remain, and the closing one is lost.
  EXPECT_EQ(Text("[COMMENT]"), "(" + std::string(2054, 'c'));
  TabDelete(table_, u"[COMMENT]");
  EXPECT_EQ(PwrTabUtilSetComment(def_, u"x", table_), 0);
}

// The short names are what follows the last separator, and both the backslash and the slash count
// as one.
TEST_F(SetterTest, NamesAndPartInfo) {
  EXPECT_GE(PwrTabUtilSetPostName(u"C:\\posts\\mill.spm", &table_), 0);
  EXPECT_EQ(Text("[POST_NAME_LONG]"), "C:\\posts\\mill.spm");
  EXPECT_EQ(Text("[POST_NAME]"), "mill.spm");
  EXPECT_GE(PwrTabUtilSetOutputFileName(nullptr, u"/out/part.nc", &table_), 0);
  EXPECT_EQ(Text("[OUTPUTFILE_NAME_LONG]"), "/out/part.nc");
  EXPECT_EQ(Text("[OUTPUTFILE_NAME]"), "part.nc");
  PARTINFOCMD_t info{};
  SetText(info.partNumber, "4711");
  SetText(info.partName, "D:/parts/bracket.txp");
  SetText(info.operationName, "POCKET 1");
  EXPECT_EQ(PwrTabUtilSetPartNum(info.partNumber, table_), 1);
  EXPECT_EQ(Text("[PARTNUM]"), "4711");
  // The part number stays a string even if it consists of digits.
  EXPECT_EQ(Var("[PARTNUM]")->Type, POSTVAR_STRING);
  EXPECT_EQ(PwrTabUtilSetPartName(&info, table_), 1);
  EXPECT_EQ(Text("[PARTNAME]"), "D:/parts/bracket.txp");
  EXPECT_EQ(PwrTabUtilSetPartFileName(&info, table_), 1);
  // The file name is taken from the part name, which may hold a full path.
  EXPECT_EQ(Text("[TXPFILE_NAME]"), "bracket.txp");
  EXPECT_EQ(Text("[TXPFILE_NAME_LONG]"), "D:/parts/bracket.txp");
  EXPECT_EQ(PwrTabUtilSetMopName(&info, table_), 1);
  EXPECT_EQ(Text("[MOP_NAME]"), "POCKET 1");
  // A missing variable gives 0 here and isn't an error.
  TabDelete(table_, u"[MOP_NAME]");
  EXPECT_EQ(PwrTabUtilSetMopName(&info, table_), 0);
  int firstTool = 3;
  EXPECT_EQ(PwrTabUtilSetFirstToolNum(&firstTool, table_), 1);
  EXPECT_EQ(Text("[FIRST_TOOL_NUM]"), "3");
}

TEST_F(SetterTest, Temperature) {
  TEMPRECMD_t temperature{210, TEMPRE_WAIT, TEMPRE_EXTRUDER};
  EXPECT_EQ(PwrTabUtilSetTemperature(def_, &temperature, table_), 0);
  EXPECT_EQ(Text("[TEMPERATURE_WAIT_CODE]"), "M109");
  // The command marks just the block that belongs to it: the wait block goes to Info 2 while the
  // set block stays at 1.
  EXPECT_EQ(Var("[TEMPERATURE_WAIT_BLK]")->Info, 2);
  EXPECT_EQ(Var("[TEMPERATURE_SET_BLK]")->Info, 1);
  EXPECT_EQ(Text("[TEMPERATURE]"), "210");
  temperature = {60, TEMPRE_SET, TEMPRE_BED};
  EXPECT_GE(PwrTabUtilSetTemperature(def_, &temperature, table_), 0);
  EXPECT_EQ(Text("[TEMPERATURE_SET_CODE]"), "M190");
  temperature = {70, 0, TEMPRE_BED};
  EXPECT_GE(PwrTabUtilSetTemperature(def_, &temperature, table_), 0);
  EXPECT_EQ(Text("[TEMPERATURE_SET_CODE]"), "M190");
  EXPECT_EQ(Text("[TEMPERATURE]"), "70");
}

// A null table counts as nothing to do. Reset also accepts a pointer to a null table and returns
// 1, whereas the build refuses the same as a bad argument.
TEST_F(SetterTest, NullTableIsSkipped) {
  COOLNTCMD_t coolant{COOLNT_FLOOD, POSTCMD_NOW, 0};
  EXPECT_EQ(PwrTabUtilSetCoolant(def_, &coolant, nullptr), 0);
  UNITCMD_t unit{UNIT_MM, POSTCMD_NOW};
  EXPECT_EQ(PwrTabUtilSetUnitScale(def_, &unit, nullptr), 1);
  EXPECT_EQ(PwrTabUtilReset(def_, PWRTAB_PHASE_EDITOR, &table_), 1);
  POSTVARTABLE_t* none = nullptr;
  EXPECT_EQ(PwrTabUtilReset(def_, PWRTAB_PHASE_EDITOR, &none), 1);
}

// Expansion makes a single pass: [SPINDLE_BLK] turns into its text, and the keywords inside that
// text stay as they are. TRANS_WARNING is registered without brackets, so neither the bare word
// nor the bracketed form is replaced.
TEST_F(ResetTest, SampleTableExpandsTheFactoryBlocks) {
  Reset(PWRTAB_PHASE_EDITOR);
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"S[SPINDLE_SPD][SPINDLE_ARC]", "S100.{M03/M04}"},
      {"F[FEEDRATE]", "F100."},
      {"[G_CODE] [NEXT_X] [NEXT_Y] [NEXT_Z]", "{G01/G00} X0.0 Y0.0 Z0.0"},
      {"[SPINDLE_BLK]", "S[SPINDLE_SPD][SPINDLE_ARC]"},
      {"[SEQ_PRECHAR]10[DELIMITER][LINEAR]", "N10 G01"},
      {"TRANS_WARNING [TRANS_WARNING]", "TRANS_WARNING [TRANS_WARNING]"},
  };
  for (const auto& [line, expanded] : cases) {
    // The line is expanded in place and may grow, so the buffer has the full text size of the
    // table. Its zero filling also ends the copied text.
    std::vector<char16_t> buffer(TAB_TEXT_SIZE);
    std::u16string wide = Widen(line);
    std::copy(wide.begin(), wide.end(), buffer.begin());
    char16_t* text = buffer.data();
    PostExpandVariables(&text, table_);
    EXPECT_EQ(Narrow(buffer.data()), expanded) << line;
  }
}
