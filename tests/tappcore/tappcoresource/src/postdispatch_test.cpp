/*
 * Checks how the text commands and data records of a toolpath reach the post variables, and which
 * of them write an NC block at once. A command is a keyword with a parameter text; the dispatcher
 * picks the handler by keyword, and the tests read the result back as variable text, NC output and
 * the flag that forces output. Later tests call the handlers for set-up, stock, bounds and names
 * directly, with scale factors set in the run beforehand. The last ones read a CL file and post
 * one of its records. Most tests load motion.spm into a new run, since variables keep their values
 * from one command to the next.
 */
#include "postdispatch.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "array.h"
#include "box.h"
#include "cls.h"
#include "cls_fixture.h"
#include "error.h"
#include "error_recorder.h"
#include "frame.h"
#include "post_fixture.h"
#include "postexpand.h"
#include "postrotary.h"
#include "pwr.h"
#include "pwrtabutil.h"
#include "tab.h"

namespace {

constexpr int kPending = POSTVAR_INFO_PENDING;
constexpr int kDone = POSTVAR_INFO_DONE;

// Starts from a zeroed record, so whatever is not copied in here is 0.
CLSTEXT_t Command(const char16_t* keyword, const char16_t* params) {
  CLSTEXT_t command{};
  ClsCopyText(command.keyword, keyword);
  ClsCopyText(command.params, params);
  return command;
}

// Cuts each unit down to a char, which is good enough for the ASCII keywords in failure messages.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// The tool numbers of a run's LOADTL commands.
struct ToolNumbers {
  // The member initializer runs ahead of this body, so ArrayCreate gets a null pointer to fill.
  // The numbers are kept in the order given, which is the order of the tool loads.
  explicit ToolNumbers(std::initializer_list<int> numbers) {
    ArrayCreate(sizeof(int), 25, 25, &array);
    for (int number : numbers) EXPECT_GE(ArrayAppend(&number, array), 0);
  }
  // The destructor frees the array, so an object must not be copied: both copies would free the
  // same one.
  ~ToolNumbers() { ArrayFree(array); }
  ARRAY_t* array = nullptr;
};

// One row of the table: setup changes the run before the command is sent, and texts lists
// variables with the text they must hold afterwards. A variable that is not listed is not checked.
struct DispatchCase {
  const char* name;
  const char16_t* keyword;
  const char16_t* params;
  std::function<void(PostRun&)> setup;
  std::vector<std::pair<const char16_t*, const char16_t*>> texts;
  std::string nc;
  bool force;
};

}  // namespace

TEST(PostDispatchCommand, EveryKeyword) {
  const auto none = [](PostRun&) {};
  // A tool load looks ahead in the list 5, 7 and so finds 7 as the next tool. Comments go out as
  // typed, with their brackets and braces unexpanded, and COMMENT is empty afterwards. An unknown
  // keyword still flushes a waiting comment. FOFFSET through the dispatcher sets the number but
  // writes no block and no force flag, unlike the direct call tested further down.
  const std::vector<DispatchCase> cases = {
      {"a tool load", u"LOADTL", u"5", none, {{u"[TOOL_NUM]", u"5"}, {u"[NEXT_TOOL_NUM]", u"7"}}, "", true},
      {"tool registers",
       u"TLDATA",
       u"1,4,12,22,2.5",
       none,
       {{u"[TOOL_NUM_FLUTES]", u"4"}, {u"[TOOL_ADJST_REG]", u"12"}, {u"[TOOL_CUTCOM_REG]", u"22"}},
       "",
       false},
      {"spindle", u"SPINDL", u"RPM,1200,CLW", none, {{u"[SPINDLE_SPD]", u"1200."}}, "", false},
      {"coolant", u"COOLNT", u"FLOOD", none, {{u"[CLNT_CODE]", u"M08"}}, "", false},
      {"cutter",
       u"CUTTER",
       u"10,0,0,0,0,0,50",
       none,
       {{u"[TOOL_DIA]", u"10.0"}, {u"[TOOL_RAD]", u"5.0"}, {u"[TOOL_LENGTH]", u"50.0"}},
       "",
       false},
      {"inch input to a metric program",
       u"MODE",
       u"UNIT,1",
       [](PostRun& r) { r.Def()->GENERAL_Units = 1; },
       {{u"SCALE_FOR_UNITS", u"25.4"}},
       "",
       false},
      {"a comment goes out at once, as typed",
       u"PPRINT",
       u"CHECK [NEXT_X] E{2*3E}",
       none,
       {{u"[COMMENT]", u""}},
       "(CHECK [NEXT_X] E{2*3E});\r\n",
       false},
      {"an operation name is a comment too",
       u"MOPNM",
       u"ROUGH POCKET",
       none,
       {{u"[MOP_NAME]", u"ROUGH POCKET"}, {u"[COMMENT]", u""}},
       "(ROUGH POCKET);\r\n",
       false},
      {"part file",
       u"PARTNM",
       u"C:\\parts\\bracket.txp",
       none,
       {{u"[PARTNAME]", u"C:\\parts\\bracket.txp"}, {u"[TXPFILE_NAME]", u"bracket.txp"}},
       "",
       false},
      {"part number", u"PARTNO", u"A-42", none, {{u"[PARTNUM]", u"A-42"}}, "", false},
      {"work offset on", u"FOFFSET", u"ON, 54", none, {{u"[WORK_OFFSET_NUM]", u"54"}}, "", false},
      {"work offset off",
       u"FOFFSET",
       u"OFF",
       [](PostRun& r) { TabSetInt(r.Var(u"[WORK_OFFSET_NUM]"), 54); },
       {{u"[WORK_OFFSET_NUM]", u"0"}},
       "",
       false},
      {"work offset on without a number",
       u"FOFFSET",
       u"ON",
       [](PostRun& r) { TabSetInt(r.Var(u"[WORK_OFFSET_NUM]"), 54); },
       {{u"[WORK_OFFSET_NUM]", u"54"}},
       "",
       false},
      {"machine definition",
       u"CURR_MACH_DEF",
       u"mill [A].xml",
       none,
       {{u"[CURR_MACHINE_DEF]", u"mill [A].xml"}},
       "",
       false},
      {"an unknown keyword changes nothing but writes the pending comment",
       u"SPLINE",
       u"1,2",
       [](PostRun& r) { r.SetText(u"[COMMENT]", u"(WAITING)", 0); },
       {{u"[COMMENT]", u""}},
       "(WAITING);\r\n",
       false},
      {"an empty parameter text", u"PPRINT", u"", none, {{u"[COMMENT]", u""}}, "", false},
  };
  for (const DispatchCase& c : cases) {
    // A new run for each row, as a number or comment left by one command would show up in the
    // next.
    PostRun run(PostDataFile("motion.spm"));
    ASSERT_EQ(run.prepared, 0);
    c.setup(run);
    ToolNumbers tools{5, 7};
    int changes = 0;
    bool force = false;
    const CLSTEXT_t command = Command(c.keyword, c.params);
    // The dispatcher gets the NC file but not the listing, so the listing has to stay empty.
    const PostRun::Written written = run.Capture([&](FILE* nc, FILE*) {
      return PostDispatchCommand(tools.array, &changes, &command, run.Def(), run.Table(), nc, run.Index(), &force);
    });
    // 1 is the result for an unknown keyword as well; it does not tell whether the command had an
    // effect.
    EXPECT_EQ(written.result, 1) << c.name;
    EXPECT_EQ(written.nc, c.nc) << c.name;
    EXPECT_EQ(written.listing, "") << c.name << ": the listing is not written";
    EXPECT_EQ(force, c.force) << c.name;
    for (const auto& [keyword, text] : c.texts) EXPECT_EQ(run.Text(keyword), text) << c.name << ": " << Narrow(keyword);
    EXPECT_EQ(run.Errors(), 0) << c.name;
  }
}

TEST(PostDispatchCommand, ToolLoadsInTurn) {
  PostRun run(PostDataFile("motion.spm"));
  ASSERT_EQ(run.prepared, 0);
  ToolNumbers tools{5, 7};
  int changes = 0;
  bool force = false;
  // Marked as done beforehand, so that a tool load that set the block back to pending would be
  // noticed.
  run.Var(u"[SPINDLE_BLK]")->Info = kDone;
  const CLSTEXT_t first = Command(u"LOADTL", u"5");
  PostDispatchCommand(tools.array, &changes, &first, run.Def(), run.Table(), nullptr, run.Index(), &force);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(run.Var(u"[TOOL_NUM]")->Info, kPending);
  // The spindle block waits for a SPINDL command.
  EXPECT_EQ(run.Var(u"[SPINDLE_BLK]")->Info, kDone);
  EXPECT_EQ(run.Var(u"FLG_TLCHANGETIMES")->IntValue, 1);
  // Same run and same counter as before: the count goes on to 2, and the tool loaded first moves
  // to PREV_TOOL_NUM.
  const CLSTEXT_t second = Command(u"LOADTL", u"7");
  PostDispatchCommand(tools.array, &changes, &second, run.Def(), run.Table(), nullptr, run.Index(), &force);
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(run.Text(u"[TOOL_NUM]"), u"7");
  EXPECT_EQ(run.Text(u"[PREV_TOOL_NUM]"), u"5");
}

// The size of the old factor is dropped and its sign kept: -3 becomes -2, and 0 counts as positive
// and becomes 2.
TEST(PostDispatchCommand, DiameterModeKeepsTheSign) {
  for (double before : {1.0, 0.0, -1.0, -3.0}) {
    PostRun run(PostDataFile("motion.spm"));
    ASSERT_EQ(run.prepared, 0);
    run.Def()->MOTION_ScaleFactorX = before;
    const CLSTEXT_t command = Command(u"DIAMODE", u"");
    int changes = 0;
    // Sent twice to show that the factor is set and not multiplied: 1 gives 2 and stays 2, where
    // doubling would give 4.
    for (int i = 0; i < 2; ++i)
      PostDispatchCommand(nullptr, &changes, &command, run.Def(), run.Table(), nullptr, run.Index(), nullptr);
    EXPECT_EQ(run.Def()->MOTION_ScaleFactorX, before >= 0 ? 2.0 : -2.0) << before;
  }
}

TEST(PostDispatchCommand, MissingInputChangesNothing) {
  PostRun run(PostDataFile("motion.spm"));
  ASSERT_EQ(run.prepared, 0);
  const CLSTEXT_t command = Command(u"PARTNO", u"A-42");
  // An index whose slots are all null is turned down like a missing index, with result 0.
  POSTVAR_t* empty[POSTVAR_SLOT_COUNT] = {};
  int changes = 0;
  EXPECT_EQ(PostDispatchCommand(nullptr, &changes, nullptr, run.Def(), run.Table(), nullptr, run.Index(), nullptr), 0);
  EXPECT_EQ(PostDispatchCommand(nullptr, &changes, &command, nullptr, run.Table(), nullptr, run.Index(), nullptr), 0);
  EXPECT_EQ(PostDispatchCommand(nullptr, &changes, &command, run.Def(), run.Table(), nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(PostDispatchCommand(nullptr, &changes, &command, run.Def(), run.Table(), nullptr, empty, nullptr), 0);
  // The part number still has the 0 it held after loading, so none of the four calls stored A-42.
  EXPECT_EQ(run.Text(u"[PARTNUM]"), u"0");
}

namespace {

// Like DispatchCase, for the direct call: number is the work offset expected at the end, also
// where the command should leave it alone.
struct OffsetCase {
  const char* name;
  const char16_t* params;
  std::function<void(PostRun&)> setup;
  int number;
  std::string nc;
  bool force;
};

}  // namespace

TEST(PostApplyWorkOffsetCommand, NumberBlockAndForce) {
  const auto none = [](PostRun&) {};
  // A start value of 54 separates an untouched number from one that was set to 0.
  const auto at54 = [](PostRun& r) { TabSetInt(r.Var(u"[WORK_OFFSET_NUM]"), 54); };
  // ON sets the force flag even when no number follows, but writes a block just when there is a
  // number to write. Without a WORK_OFFSET_CODE text the block is the prefix and the number, 54
  // giving G54; with one, that text is expanded instead. In the last row the prefix slot is taken
  // away: 56 is still stored and the flag set, but nothing is written.
  const std::vector<OffsetCase> cases = {
      {"on with a number: prefix and number", u"ON, 54", none, 54, "G54;\r\n", true},
      {"blanks and a line end around the number", u"ON,   55\n", none, 55, "G55;\r\n", true},
      {"the definition's work-offset block", u"ON,2",
       [](PostRun& r) { r.SetText(u"[WORK_OFFSET_CODE]", u"G10 L2 P[WORK_OFFSET_NUM]", 0); }, 2, "G10 L2 P2;\r\n",
       true},
      {"numbered", u"ON, 54", [](PostRun& r) { r.Def()->GENERAL_UseSequencNo = 1; }, 54, "N10 G54;\r\n", true},
      {"on without a number: the force flag only", u"ON", at54, 54, "", true},
      {"on with an empty number", u"ON,", at54, 54, "", true},
      {"off: number 0 and an empty prefix", u"OFF", at54, 0, "", false},
      {"another word", u"MAYBE, 3", at54, 54, "", false},
      {"an empty text", u"", at54, 54, "", false},
      {"without a prefix no block", u"ON, 56", [](PostRun& r) { r.Index()[179] = nullptr; }, 56, "", true},
  };
  for (const OffsetCase& c : cases) {
    PostRun run(PostDataFile("motion.spm"));
    ASSERT_EQ(run.prepared, 0);
    c.setup(run);
    bool force = false;
    const CLSTEXT_t command = Command(u"FOFFSET", c.params);
    const PostRun::Written written = run.Capture([&](FILE* nc, FILE* listing) {
      return PostApplyWorkOffsetCommand(&command, run.Def(), run.Table(), nc, listing, run.Index(), &force);
    });
    // 0 is the normal result here, also for words that are ignored; the dispatcher returns 1 for
    // the same keyword.
    EXPECT_EQ(written.result, 0) << c.name;
    EXPECT_EQ(written.nc, c.nc) << c.name;
    EXPECT_EQ(force, c.force) << c.name;
    EXPECT_EQ(run.Var(u"[WORK_OFFSET_NUM]")->IntValue, c.number) << c.name;
  }
}

TEST(PostSetWorkOffsetNumber, FromTheFirstWord) {
  // Each case starts from 9, so a 9 at the end means the text had no effect. Words are matched in
  // upper case, which is why on, 3 changes nothing.
  const std::pair<const char16_t*, int> cases[] = {{u"ON, 54", 54}, {u"OFF", 0}, {u"ON", 9}, {u"on, 3", 9}, {u"", 9}};
  for (const auto& [params, number] : cases) {
    PostRun run(PostDataFile("motion.spm"));
    ASSERT_EQ(run.prepared, 0);
    TabSetInt(run.Var(u"[WORK_OFFSET_NUM]"), 9);
    const CLSTEXT_t command = Command(u"FOFFSET", params);
    EXPECT_EQ(PostSetWorkOffsetNumber(&command, run.Def(), run.Table()), 0);
    EXPECT_EQ(run.Var(u"[WORK_OFFSET_NUM]")->IntValue, number) << Narrow(params);
  }
}

TEST(PostSetSetupFrame, AxesOriginAndAngles) {
  PostRun run(PostDataFile("motion.spm"));
  ASSERT_EQ(run.prepared, 0);
  FRAME_t frame{};
  frame.origin = {1, 2.5, -3};
  // The X axis points along Y and the Y axis along -X, a quarter turn about Z. That is a yaw of 90
  // degrees with no roll or pitch.
  frame.xAxis = {0, 1, 0};
  frame.yAxis = {-1, 0, 0};
  frame.zAxis = {0, 0, 1};
  PostSetSetupFrame(run.Def(), &frame, run.Index());
  const std::pair<const char16_t*, const char16_t*> expected[] = {
      {u"[SETUP_X]", u"1.0"},       {u"[SETUP_Y]", u"2.5"},       {u"[SETUP_Z]", u"-3.0"},
      {u"[SETUP_XAXIS_X]", u"0.0"}, {u"[SETUP_XAXIS_Y]", u"1.0"}, {u"[SETUP_YAXIS_X]", u"-1.0"},
      {u"[SETUP_ZAXIS_Z]", u"1.0"}, {u"[ANGLE_ROLL]", u"0."},     {u"[ANGLE_PITCH]", u"0."},
      {u"[ANGLE_YAW]", u"90."},
  };
  for (const auto& [keyword, text] : expected) EXPECT_EQ(run.Text(keyword), text) << Narrow(keyword);
}

TEST(PostSetSetupName, OnlyFromASetupCommand) {
  PostRun run(PostDataFile("motion.spm"));
  ASSERT_EQ(run.prepared, 0);
  // The name contains what would be a variable and an expression in a block text, to show that it
  // is stored as typed.
  const CLSTEXT_t setup = Command(u"SETUP", u"VISE [A] E{1E}");
  PostSetSetupName(&setup, run.Index());
  EXPECT_EQ(run.Text(u"[SETUP_NAME]"), u"VISE [A] E{1E}");
  const CLSTEXT_t other = Command(u"PPRINT", u"OTHER");
  PostSetSetupName(&other, run.Index());
  EXPECT_EQ(run.Text(u"[SETUP_NAME]"), u"VISE [A] E{1E}");
  // Writing expands SETUP_NAME itself but does not expand its contents a second time.
  const PostRun::Written written = run.Write(u"([SETUP_NAME])", BLOCK_PLAIN);
  EXPECT_EQ(written.nc, "(VISE [A] E{1E});\r\n") << "a set-up name is not expanded";
}

TEST(PostSetStockBox, CornersLengthsAndUndefined) {
  PostRun run(PostDataFile("motion.spm"));
  ASSERT_EQ(run.prepared, 0);
  const char16_t* stock[] = {u"[STOCK_MIN_X]",    u"[STOCK_MIN_Y]",    u"[STOCK_MIN_Z]",
                             u"[STOCK_MAX_X]",    u"[STOCK_MAX_Y]",    u"[STOCK_MAX_Z]",
                             u"[STOCK_LENGTH_X]", u"[STOCK_LENGTH_Y]", u"[STOCK_LENGTH_Z]"};
  BOX_t empty{};
  BoxInitEmpty(&empty);
  // Corners copied from an empty box stand for a stock that was never set. The lengths become
  // UNDEFINED too, instead of a difference of meaningless corners.
  CLSSTKBOX_t unset{};
  unset.corner1 = {empty.minX, empty.minY, empty.minZ};
  unset.corner2 = {empty.maxX, empty.maxY, empty.maxZ};
  EXPECT_EQ(PostSetStockBox(&unset, run.Def(), run.Index()), 0);
  for (const char16_t* keyword : stock) EXPECT_EQ(run.Text(keyword), u"UNDEFINED");

  TabSetDouble(run.Var(u"SCALE_FOR_UNITS"), 2);
  // The X factor of -1 must not reach the stock: X still runs from 0 to 200, scaled by the unit
  // factor of 2 alone.
  run.Def()->MOTION_ScaleFactorX = -1;
  CLSSTKBOX_t box{};
  box.corner1 = {0, -5, -10};
  box.corner2 = {100, 50, 0.25};
  PostSetStockBox(&box, run.Def(), run.Index());
  // Minimum, maximum and length, with each length taken after scaling: Y is 2 * (50 + 5) = 110 and
  // Z is 2 * (0.25 + 10) = 20.5.
  const char16_t* values[] = {u"0.", u"-10.", u"-20.", u"200.", u"100.", u"0.5", u"200.", u"110.", u"20.5"};
  for (int i = 0; i < 9; ++i) EXPECT_EQ(run.Text(stock[i]), values[i]) << Narrow(stock[i]);
}

TEST(PostSetToolpathBounds, BoundsAndUndefined) {
  PostRun run(PostDataFile("motion.spm"));
  ASSERT_EQ(run.prepared, 0);
  const char16_t* bounds[] = {u"[TOOLPATH_MIN_X]", u"[TOOLPATH_MAX_X]", u"[TOOLPATH_MIN_Y]",
                              u"[TOOLPATH_MAX_Y]", u"[TOOLPATH_MIN_Z]", u"[TOOLPATH_MAX_Z]"};
  BOX_t box{};
  BoxInitEmpty(&box);
  EXPECT_EQ(PostSetToolpathBounds(&box, run.Def(), run.Index()), 0);
  for (const char16_t* keyword : bounds) EXPECT_EQ(run.Text(keyword), u"UNDEFINED");
  // The box lists the three minimums and then the three maximums, while the keywords pair minimum
  // and maximum by axis. So the second text comes from the fourth number: 4.0004 * 10 = 40.004.
  box = {1, 2, -3, 4.0004, 5, 6};
  TabSetDouble(run.Var(u"SCALE_FOR_UNITS"), 10);
  PostSetToolpathBounds(&box, run.Def(), run.Index());
  const char16_t* values[] = {u"10.", u"40.004", u"20.", u"50.", u"-30.", u"60."};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(run.Text(bounds[i]), values[i]) << Narrow(bounds[i]);
}

TEST(PostSetToolChangePoint, ScaledLikeAPosition) {
  PostRun run(PostDataFile("motion.spm"));
  ASSERT_EQ(run.prepared, 0);
  // Unlike the stock box, this point takes the X factor as well: X is 1 * 2 * 25.4 = 50.8, and Y
  // reaches the same 50.8 from 2 * 25.4. Z, 0.12345 * 25.4 = 3.13563, is rounded to 3.136.
  run.Def()->MOTION_ScaleFactorX = 2;
  TabSetDouble(run.Var(u"SCALE_FOR_UNITS"), 25.4);
  CLSTLCHPT_t point{};
  point.point = {1, 2, 0.12345};
  EXPECT_EQ(PostSetToolChangePoint(&point, run.Def(), run.Index()), 0);
  EXPECT_EQ(run.Text(u"[TOOL_CHG_PT_X]"), u"50.8");
  EXPECT_EQ(run.Text(u"[TOOL_CHG_PT_Y]"), u"50.8");
  EXPECT_EQ(run.Text(u"[TOOL_CHG_PT_Z]"), u"3.136");
}

TEST(PostSetToolName, NamesAndTimeStamp) {
  PostRun run(PostDataFile("motion.spm"));
  ASSERT_EQ(run.prepared, 0);
  PostSetToolName(u"D10 FLAT [X]", run.Index());
  // An empty or null name leaves the current tool name in place. For the next tool's name null
  // clears the text instead, as checked below.
  PostSetToolName(u"", run.Index());
  PostSetToolName(nullptr, run.Index());
  EXPECT_EQ(run.Text(u"[TOOL_NAME]"), u"D10 FLAT [X]");
  PostSetNextToolName(u"D6 BALL", run.Index());
  EXPECT_EQ(run.Text(u"[NEXT_TOOL_NAME]"), u"D6 BALL");
  PostSetNextToolName(nullptr, run.Index());
  EXPECT_EQ(run.Text(u"[NEXT_TOOL_NAME]"), u"");
  // The call takes no time and the expected text is a constant, so this check needs a clock held
  // at that moment.
  PostSetTimeStamp(run.Index());
  EXPECT_EQ(run.Text(u"[TIME_STAMP]"), u"Tuesday, March 05, 2024, 14:07:09 UTC");
}

TEST(PostSetMachineDefinition, OnlyItsKeyword) {
  PostRun run(PostDataFile("motion.spm"));
  ASSERT_EQ(run.prepared, 0);
  const CLSTEXT_t command = Command(u"CURR_MACH_DEF", u"5axis.xml");
  EXPECT_EQ(PostSetMachineDefinition(&command, run.Table()), 1);
  EXPECT_EQ(run.Text(u"[CURR_MACHINE_DEF]"), u"5axis.xml");
  // Another keyword is accepted with result 1 but leaves the definition alone; 0 is kept for a
  // missing command or table.
  const CLSTEXT_t other = Command(u"SETUP", u"other.xml");
  EXPECT_EQ(PostSetMachineDefinition(&other, run.Table()), 1);
  EXPECT_EQ(run.Text(u"[CURR_MACHINE_DEF]"), u"5axis.xml");
  EXPECT_EQ(PostSetMachineDefinition(nullptr, run.Table()), 0);
  EXPECT_EQ(PostSetMachineDefinition(&command, nullptr), 0);
}

TEST(PostReadClFile, ReadsTheClFormThatIsPosted) {
  ScopedErrorRecorder errors;
  const std::string path = PostDataFile("five_axis.cl");
  CLS_t* toolpath = PostReadClFile(std::u16string(path.begin(), path.end()).c_str());
  ASSERT_NE(toolpath, nullptr);
  // Takes over the toolpath once it is known not to be null, so it is released on any later
  // return.
  ToolpathPtr owner(toolpath);
  EXPECT_EQ(RecordTypes(toolpath),
            (std::vector<int32_t>{CLS_TEXT, CLS_TEXT, CLS_TEXT, CLS_RAPID, CLS_GOTO, CLS_FEDRAT, CLS_GOTO5AX}));
  EXPECT_TRUE(errors.Codes().empty());

  // The angle of a GOTO5AX line is in degrees, and so it is posted.
  PostRun run(PostDataFile("motion.spm"));
  ASSERT_EQ(run.prepared, 0);
  // The list is a ring: the record before its head is the last one, here the GOTO5AX that
  // RecordTypes put at the end.
  const CLSToolOp_t* last = BsListPrev(toolpath->records);
  PostSetMultiAxisPosition(ClsPayload<CLSGOTO5AX_t>(last), 0, run.Def(), run.Index(), nullptr);
  EXPECT_EQ(run.Text(u"[ANGLE]"), u"30.");
  EXPECT_EQ(run.Text(u"[ANGLE_SECONDARY]"), u"45.");
  EXPECT_EQ(run.Text(u"[ROTATION_DIR]"), u"+");
}

TEST(PostReadClFile, MissingFileIsReported) {
  ScopedErrorRecorder errors;
  ScratchDir dir;
  // A file that does not exist and a null path are reported alike, with one open error each.
  EXPECT_EQ(PostReadClFile(dir.WideFile("none.cl").c_str()), nullptr);
  EXPECT_EQ(PostReadClFile(nullptr), nullptr);
  EXPECT_EQ(errors.Codes(), (std::vector<int32_t>{ERR_FILE_OPEN, ERR_FILE_OPEN}));
}

TEST(PostReadClFile, ReadFailureIsReported) {
  ScopedErrorRecorder errors;
  const std::string path = PostDataFile("five_axis.cl");
  // The path is built ahead of the fault, so the failing allocation falls within the read.
  const std::u16string widePath(path.begin(), path.end());
  CLS_t* toolpath = nullptr;
  {
    // The fault ends with this scope, before the checks run. The caller gets null and has to look
    // at the reported code to tell this from a missing file.
    AllocFault fault(1);
    toolpath = PostReadClFile(widePath.c_str());
  }
  EXPECT_EQ(toolpath, nullptr);
  ASSERT_FALSE(errors.Codes().empty());
  EXPECT_EQ(errors.Codes().back(), ERR_OUT_OF_MEMORY);
}
