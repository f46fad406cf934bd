/*
 * Checks how block definitions become lines of an NC file, mostly by writing one line on a
 * prepared PostRun and comparing the bytes, the listing, the sequence number and the error count.
 * Each run holds a definition read from block.spm and a variable table. A test changes these first
 * and then writes, since expansion reads them and also updates them: a word goes from PENDING to
 * DONE, the number steps on, the last line is remembered. Other tests call the steps behind the
 * writer directly, and a randomized one compares two ways of expanding a line.
 */
#include "postblock.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "array.h"
#include "post_fixture.h"
#include "postexpr.h"
#include "postwriters.h"
#include "pwr.h"
#include "pwrtabutil.h"
#include "ustr.h"

namespace {

// Copies one code unit per byte and decodes nothing, so it holds for ASCII test texts only.
std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }
// Cuts each code unit down to a char. It serves failure messages and ASCII comparisons; other
// characters would be lost.
std::string Narrow(std::u16string_view text) { return std::string(text.begin(), text.end()); }

// Initialised before main runs, so PostDataFile must work without any test set-up.
const std::string kBlockSpm = PostDataFile("block.spm");

// One variable to preset before a line is written. The info value counts for text entries only;
// Apply ignores it when asInt is set.
struct VarState {
  const char16_t* keyword;
  const char* text;
  int info = 0;
  bool asInt = false;  // text is an int value
};

VarState Int(const char16_t* keyword, const char* value) { return {keyword, value, 0, true}; }

// An integer goes through TabSetInt and leaves the info value untouched, a text goes through
// SetText together with its info. The text of an integer entry must be a number, as std::stoi
// throws otherwise.
void Apply(PostRun& run, const VarState& state) {
  if (state.asInt) {
    TabSetInt(run.Var(state.keyword), std::stoi(state.text));
  } else {
    run.SetText(state.keyword, Widen(state.text), state.info);
  }
}

// A PENDING word is written by the next line that names it, and that line turns it DONE. A DONE
// word expands to nothing: with [NEXT_X] DONE and [NEXT_Y] 2.5 PENDING, "G01 [NEXT_X] [NEXT_Y]"
// gives "G01 Y2.5;".
constexpr int PENDING = POSTVAR_INFO_PENDING;
constexpr int DONE = POSTVAR_INFO_DONE;

using Settings = std::function<void(POSTDEF_t&)>;
// Changes nothing in the definition. It must be a real function, since the table test calls each
// case's settings unconditionally and calling an empty std::function throws.
const Settings kAsRead = [](POSTDEF_t&) {};

}  // namespace

// One block on a fresh run of block.spm (sequence number 10, increment 10,
// blank delimiter, ";" ending every line, modal G codes and feeds, no
// leading zeros on coordinates): what reaches the NC file, the sequence
// number after and the translation errors.
TEST(PostWriteBlock, Table) {
  struct Case {
    const char* name;
    // Edits the definition after it has been read and before the line is written, so the change
    // holds for this one case.
    Settings settings;
    std::vector<VarState> vars;
    const char* line;
    // Applied in list order after the settings. Variables not listed keep what the freshly
    // prepared run gave them.
    int kind;
    const char* nc;  // "" when nothing is written
    // Stays 10 when no number is used up. A number taken by a line that is then not written must
    // be given back, so those cases expect 10 too.
    int seqAfter;
    // Unknown tokens count one error each, so "[FOO] X1 [BAR]" expects 2, even though the line is
    // written with both left in place.
    int errors;
  };
  // The first case traced: [LINEAR] becomes G01, 1.5 and -0.25 become X1.5 and Y-.25, and the kind
  // adds "N10 " in front and ";" behind, which moves the number on to 20. In the second case G01
  // is already the last G code and both axes are DONE. Nothing but number and line end would
  // remain, so the line is dropped and the number stays 10.
  const std::vector<Case> cases = {
      {"motion block with sequence number",
       kAsRead,
       {{u"[NEXT_X]", "1.5", PENDING}, {u"[NEXT_Y]", "-0.25", PENDING}},
       "[LINEAR] [NEXT_X] [NEXT_Y]",
       BLOCK_SEQ_EOB,
       "N10 G01 X1.5 Y-.25;\r\n",
       20,
       0},
      {"everything modal and done: nothing, number kept",
       kAsRead,
       {{u"BEF_GCODE", "G01", 0}, {u"[NEXT_X]", "1.5", DONE}, {u"[NEXT_Y]", "2", DONE}},
       "[LINEAR] [NEXT_X] [NEXT_Y]",
       BLOCK_SEQ_EOB,
       "",
       10,
       0},
      {"modal G code off repeats it",
       [](POSTDEF_t& d) { d.GENERAL_ModalGCode = 0; },
       {{u"BEF_GCODE", "G01", 0}, {u"[NEXT_X]", "1.5", DONE}, {u"[NEXT_Y]", "2", PENDING}},
       "[LINEAR] [NEXT_X] [NEXT_Y]",
       BLOCK_EOB,
       "G01 Y2;\r\n",
       10,
       0},
      {"blank before an empty word goes, the next stays",
       kAsRead,
       {{u"[NEXT_X]", "1.5", DONE}, {u"[NEXT_Y]", "2.5", PENDING}},
       "G01 [NEXT_X] [NEXT_Y]",
       BLOCK_PLAIN,
       "G01 Y2.5;\r\n",
       10,
       0},
      {"no leading zeros",
       kAsRead,
       {{u"[NEXT_X]", "0.25", PENDING},
        {u"[NEXT_Y]", "-0.25", PENDING},
        {u"[NEXT_Z]", "0.", PENDING},
        {u"[NEXT_I]", "+0.5", PENDING}},
       "[NEXT_X] [NEXT_Y] [NEXT_Z] [NEXT_I]",
       BLOCK_PLAIN,
       "X.25 Y-.25 Z0 I+.5;\r\n",
       10,
       0},
      {"leading zeros kept",
       [](POSTDEF_t& d) { d.GENERAL_XYZShowLeadingZeros = 1; },
       {{u"[NEXT_X]", "0.25", PENDING}},
       "[NEXT_X]",
       BLOCK_PLAIN,
       "X0.25;\r\n",
       10,
       0},
      {"unknown token stays and counts", kAsRead, {}, "[FOO] X1", BLOCK_PLAIN, "[FOO] X1;\r\n", 10, 1},
      {"unknown token counts once with a sequence number",
       kAsRead,
       {},
       "[FOO] X1 [BAR]",
       BLOCK_SEQ_EOB,
       "N10 [FOO] X1 [BAR];\r\n",
       20,
       2},
      {"delimiter only between words",
       kAsRead,
       {},
       "[DELIMITER]A[DELIMITER]B[DELIMITER]",
       BLOCK_PLAIN,
       "A B;\r\n",
       10,
       0},
      {"no delimiter configured",
       [](POSTDEF_t& d) { d.GENERAL_Delimiter = 0; },
       {{u"[DELIMITER]", "", 0}},
       "G04 P1",
       BLOCK_SEQ,
       "N10G04 P1;\r\n",
       20,
       0},
      {"sequence numbers off",
       [](POSTDEF_t& d) { d.GENERAL_UseSequencNo = 0; },
       {},
       "G04 P1",
       BLOCK_SEQ_EOB,
       "G04 P1;\r\n",
       10,
       0},
      {"a sequence number alone is not written and given back",
       kAsRead,
       {},
       "[SEQ_PRECHAR][SEQNUM]",
       BLOCK_PLAIN,
       "",
       10,
       0},
      {"end of block alone is not written", kAsRead, {{u"[NEXT_X]", "1", DONE}}, "[NEXT_X]", BLOCK_SEQ_EOB, "", 10, 0},
      {"blanks alone are not written", kAsRead, {{u"[NEXT_X]", "1", DONE}}, "   [NEXT_X]", BLOCK_PLAIN, "", 10, 0},
      {"equal to the last line: not written", kAsRead, {{u"PRE_LINE", "G04 P1;", 0}}, "G04 P1", BLOCK_PLAIN, "", 10, 0},
      {"a motion line equal to the last line is a move again",
       kAsRead,
       {{u"PRE_LINE", "G02 I-10;", 0}, {u"[NEXT_I]", "-10", PENDING}, {u"[NEXT_X]", "0", DONE}},
       "G02 [NEXT_X] [NEXT_I]",
       BLOCK_EOB,
       "G02 I-10;\r\n",
       10,
       0},
      {"incremental mode writes equal lines",
       [](POSTDEF_t& d) { d.GENERAL_Mode = 1; },
       {{u"PRE_LINE", "G04 P1;", 0}},
       "G04 P1",
       BLOCK_PLAIN,
       "G04 P1;\r\n",
       10,
       0},
      {"a new motion code alone is taken back",
       [](POSTDEF_t& d) { d.GENERAL_EndBlockCharacter[0] = 0; },
       {{u"BEF_GCODE", "G00", 0}, {u"[NEXT_X]", "1", DONE}},
       "[LINEAR] [NEXT_X]",
       BLOCK_EOB,
       "",
       10,
       0},
      {"arc code hands [G_CODE] the last feed mode",
       kAsRead,
       {{u"[NEXT_X]", "1", PENDING}, {u"[G_CODE]", "[RAPID]", 0}},
       "[CW_ARC] [NEXT_X]",
       BLOCK_EOB,
       "G02 X1;\r\n",
       10,
       0},
      {"pending coolant and feed go with a motion block",
       kAsRead,
       {Int(u"COOLANT_MODE", "2"),
        {u"[CLNT_CODE]", "M08", 0},
        {u"[FEEDRATE]", "100.", PENDING},
        {u"[FEEDRATE_BLK]", "F[FEEDRATE]", PENDING},
        {u"[NEXT_X]", "1.5", PENDING}},
       "[LINEAR] [NEXT_X]",
       BLOCK_SEQ_EOB,
       "N10 G01 X1.5 M08 F100.;\r\n",
       20,
       0},
      {"feed block not appended to a rapid",
       kAsRead,
       {{u"[G_CODE]", "[RAPID]", 0}, {u"[FEEDRATE_BLK]", "F[FEEDRATE]", PENDING}, {u"[NEXT_X]", "1.5", PENDING}},
       "[RAPID] [NEXT_X]",
       BLOCK_EOB,
       "G00 X1.5;\r\n",
       10,
       0},
      {"pending spindle block goes with a motion block",
       kAsRead,
       {{u"[SPINDLE_BLK]", "S[SPINDLE_SPD] [SPINDLE_ARC]", PENDING},
        {u"[SPINDLE_SPD]", "1200", 0},
        {u"[NEXT_Z]", "5", PENDING}},
       "[NEXT_Z]",
       BLOCK_PLAIN,
       "Z5 S1200 M3;\r\n",
       10,
       0},
      {"rotary line gets no pending words",
       kAsRead,
       {{u"[FEEDRATE_BLK]", "F[FEEDRATE]", PENDING}, {u"[NEXT_X]", "1", PENDING}, {u"[ANGLE]", "A90.", PENDING}},
       "[ANGLE] [NEXT_X]",
       BLOCK_PLAIN,
       "A90. X1;\r\n",
       10,
       0},
      {"coolant inserted where the block asks",
       kAsRead,
       {Int(u"COOLANT_MODE", "3"), {u"[CLNT_CODE]", "M08", 0}},
       "[COOLANT_CODE_INSERT] M06",
       BLOCK_PLAIN,
       "M08 M06;\r\n",
       10,
       0},
      {"coolant insert without a waiting code is empty",
       kAsRead,
       {},
       "T1 [COOLANT_CODE_INSERT]M06",
       BLOCK_PLAIN,
       "T1M06;\r\n",
       10,
       0},
      {"plane repeated only when changed",
       kAsRead,
       {{u"[CIR_PLANE]", "G17", 0}, {u"BEF_PMODE", "G17", 0}},
       "[CIR_PLANE] G02",
       BLOCK_PLAIN,
       " G02;\r\n",
       10,
       0},
      {"work offset code from its parts",
       kAsRead,
       {{u"[WORK_OFFSET_CODE]", "", 0}, {u"[WORK_OFFSET_PREFIX]", "G5", 0}, Int(u"[WORK_OFFSET_NUM]", "4")},
       "[WORK_OFFSET_CODE]",
       BLOCK_PLAIN,
       "G54;\r\n",
       10,
       0},
      {"expression after the variables",
       kAsRead,
       {{u"[NEXT_NONMDL_Z]", "-1.5", 0}},
       "Z E{5+[NEXT_NONMDL_Z]E}",
       BLOCK_PLAIN,
       "Z 3.5;\r\n",
       10,
       0},
      {"expression with a negative value",
       kAsRead,
       {{u"[CYCL_DEPTH]", "-1.25", 0}},
       "Z E{5.5+[CYCL_DEPTH]E}",
       BLOCK_PLAIN,
       "Z 4.25;\r\n",
       10,
       0},
      {"multi-line block text, CR LF once",
       kAsRead,
       {{u"[PROGRAM_START_BLK]", "G90\nG17", 0}, {u"[WORK_OFFSET_CODE]", "G54\r\nG80", 0}},
       "[PROGRAM_START_BLK]\n[WORK_OFFSET_CODE]",
       BLOCK_PLAIN,
       "G90;\r\nG17;\r\nG54;\r\nG80;\r\n",
       10,
       0},
      {"time stamp from the clock",
       kAsRead,
       {},
       "([TIME_STAMP])",
       BLOCK_PLAIN,
       "(Tuesday, March 05, 2024, 14:07:09 UTC);\r\n",
       10,
       0},
  };
  for (const Case& c : cases) {
    // A new run for each case, because a write leaves modal states, the last line and the sequence
    // number behind, and these would change the next case's result.
    PostRun run(kBlockSpm);
    ASSERT_EQ(run.prepared, 0);
    c.settings(*run.Def());
    for (const VarState& v : c.vars) Apply(run, v);
    const PostRun::Written written = run.Write(Widen(c.line), c.kind);
    EXPECT_EQ(written.nc, c.nc) << c.name;
    // The result must agree with the output: 1 when a line was written, 0 when it was suppressed.
    // A suppressed line is no error.
    EXPECT_EQ(written.result, std::string(c.nc).empty() ? 0 : 1) << c.name;
    // The listing gets the same text behind two tabs, and nothing at all for a suppressed line. In
    // the multi-line case the tabs stand once, before the first line.
    const std::string echo = std::string(c.nc).empty() ? "" : "\t\t" + std::string(c.nc);
    EXPECT_EQ(written.listing, echo) << c.name;
    // Read after the write, so it shows whether the number was used up, left alone or given back.
    EXPECT_EQ(run.Var(u"[SEQNUM]")->IntValue, c.seqAfter) << c.name;
    EXPECT_EQ(run.Errors(), c.errors) << c.name;
  }
}

namespace {

// GoogleTest builds a new fixture object for each test, so each one starts with its own run and
// the number 10. Several writes within one test share that run, and the error counts they check
// add up.
class BlockRun : public ::testing::Test {
 protected:
  // The fatal assertion in SetUp keeps the test body from running on a run that was not prepared.
  void SetUp() override { ASSERT_EQ(run_.prepared, 0); }
  PostRun::Written Write(const std::u16string& line, int kind = BLOCK_PLAIN) { return run_.Write(line, kind); }
  PostRun run_{kBlockSpm};
};

}  // namespace

// Comments, names and tool texts come from outside the definition: whatever
// they hold reaches the NC line as written, on one line.
TEST_F(BlockRun, OutsideTextIsNeverExpanded) {
  run_.Def()->GENERAL_Mode = 1;  // the same line goes out every time
  // Left PENDING as a probe: if any outside text were expanded, its [NEXT_X] would write X9 and
  // turn the word DONE.
  run_.SetText(u"[NEXT_X]", u"X9", PENDING);
  const std::u16string hostile = u"(CUT [NEXT_X] E{1+1E}\nG00 Z-50 [FOO])";
  struct Case {
    const char16_t* keyword;
    const char* line;
    const char* nc;
  };
  // Only the text of the variable is protected, not the line around it. In the [PARTNAME] case
  // E{1+1E} stays as written, while E{2+2E}, which belongs to the line, is computed to 4. The
  // newline in the text becomes one blank, so what follows it cannot start an NC line of its own.
  const std::vector<Case> cases = {
      {u"[COMMENT]", "[COMMENT]", "(CUT [NEXT_X] E{1+1E} G00 Z-50 [FOO]);\r\n"},
      {u"[PARTNAME]", "; [PARTNAME] E{2+2E}", "; (CUT [NEXT_X] E{1+1E} G00 Z-50 [FOO]) 4;\r\n"},
      {u"[MOP_NAME]", "[MOP_NAME]", "(CUT [NEXT_X] E{1+1E} G00 Z-50 [FOO]);\r\n"},
      {u"[TOOL_NAME]", "T1 [TOOL_NAME]", "T1 (CUT [NEXT_X] E{1+1E} G00 Z-50 [FOO]);\r\n"},
      {u"[NEXT_TOOL_NAME]", "[NEXT_TOOL_NAME]", "(CUT [NEXT_X] E{1+1E} G00 Z-50 [FOO]);\r\n"},
      {u"[SETUP_NAME]", "[SETUP_NAME]", "(CUT [NEXT_X] E{1+1E} G00 Z-50 [FOO]);\r\n"},
      {u"[POST_NAME]", "[POST_NAME]", "(CUT [NEXT_X] E{1+1E} G00 Z-50 [FOO]);\r\n"},
      {u"[OUTPUTFILE_NAME_LONG]", "[OUTPUTFILE_NAME_LONG]", "(CUT [NEXT_X] E{1+1E} G00 Z-50 [FOO]);\r\n"},
      {u"[PARTNUM]", "[PARTNUM]", "(CUT [NEXT_X] E{1+1E} G00 Z-50 [FOO]);\r\n"},
      {u"[TXPFILE_NAME]", "[TXPFILE_NAME]", "(CUT [NEXT_X] E{1+1E} G00 Z-50 [FOO]);\r\n"},
      {u"[CURR_MACHINE_DEF]", "[CURR_MACHINE_DEF]", "(CUT [NEXT_X] E{1+1E} G00 Z-50 [FOO]);\r\n"},
  };
  for (const Case& c : cases) {
    run_.SetText(c.keyword, hostile, 0);
    EXPECT_EQ(Write(Widen(c.line)).nc, c.nc) << c.line;
    // Emptied again, so that the text under test sits in one variable at a time.
    run_.SetText(c.keyword, u"", 0);
  }
  // Still PENDING, so no copy of the text had its [NEXT_X] looked up as a word. No errors means
  // that [FOO] was not taken for an unknown token either.
  EXPECT_EQ(run_.Var(u"[NEXT_X]")->Info, PENDING);
  EXPECT_EQ(run_.Errors(), 0);
  EXPECT_EQ(PostGetPostingStatus(), 0);
}

TEST_F(BlockRun, OutsideTextKeepsItsZerosAndBrackets) {
  // Two things could go wrong here. Leading zeros are stripped from coordinates, but 0.5 inside a
  // comment must stay. The open bracket of the comment and the closing one of the line must not
  // pair up to "[X)X]", which would count as an unknown token.
  run_.SetText(u"[COMMENT]", u"(0.5 MM [X)", 0);
  EXPECT_EQ(Write(u"[COMMENT]X]").nc, "(0.5 MM [X)X];\r\n");
  EXPECT_EQ(run_.Errors(), 0);
}

TEST_F(BlockRun, DollarCommentGoesOutAsOneLine) {
  run_.SetText(u"[NEXT_X]", u"X9", PENDING);
  // The leading $ makes the rest of the comment go out without it and without parentheses. The
  // text still counts as outside text, so [NEXT_X] stays as written and the newline becomes a
  // blank.
  EXPECT_GE(PwrTabUtilSetComment(run_.Def(), u"$G04 P1 [NEXT_X]\nM00", run_.Table()), 0);
  EXPECT_EQ(Write(u"[COMMENT]").nc, "G04 P1 [NEXT_X] M00;\r\n");
  EXPECT_EQ(run_.Var(u"[NEXT_X]")->Info, PENDING);
  EXPECT_EQ(run_.Errors(), 0);
}

TEST_F(BlockRun, TextBlockAndPartsWriteOutsideTextAsIs) {
  FILE* nc = UStrFOpen(run_.dir.WideFile("parts.nc").c_str(), u"w");
  // The whole text is outside text here, so even [SEQNUM] and the expression stay, while the block
  // kind still adds a real number and line end. CR and LF become one blank each, hence the two
  // blanks before M30.
  EXPECT_EQ(PostWriteTextBlock(u"(PART [SEQNUM] E{9*9E})\r\nM30", run_.Def(), BLOCK_SEQ_EOB, run_.Table(), nc, nullptr,
                               run_.Index()),
            1);
  // The flag marks a part as outside text. The unmarked parts around it are expanded,
  // [SEQ_PRECHAR] to N and E{2+2E} to 4, and all three end up on one line.
  const POSTBLOCKPART_t parts[] = {{u"[SEQ_PRECHAR] (", false}, {u"[NEXT_Y] E{1+1E}", true}, {u") E{2+2E}", false}};
  EXPECT_EQ(PostWriteBlockParts(parts, 3, run_.Def(), BLOCK_PLAIN, run_.Table(), nc, nullptr, run_.Index()), 1);
  // Closed before the file is read back, since written text may still sit in the stream's buffer.
  std::fclose(nc);
  EXPECT_EQ(ReadBytes(run_.dir.File("parts.nc")), "N10 (PART [SEQNUM] E{9*9E})  M30;\r\nN ([NEXT_Y] E{1+1E}) 4;\r\n");
  // Only the first line took a number. The second was written as BLOCK_PLAIN and its [SEQ_PRECHAR]
  // gives just the letter.
  EXPECT_EQ(run_.Var(u"[SEQNUM]")->IntValue, 20);
}

TEST_F(BlockRun, SelfReferenceStaysAndCountsOnce) {
  // The token is replaced once; the same token inside its own replacement is left as text and
  // counted as one error. Without this rule the expansion would never end.
  run_.SetText(u"[PROGRAM_START_BLK]", u"A[PROGRAM_START_BLK]B", 0);
  EXPECT_EQ(Write(u"[PROGRAM_START_BLK]").nc, "A[PROGRAM_START_BLK]B;\r\n");
  EXPECT_EQ(run_.Errors(), 1);
}

TEST_F(BlockRun, CycleOfVariablesStays) {
  // The loop runs over two variables: the start block gives x and the end block, that gives y and
  // the start block again, which is still being expanded and therefore stays as text.
  run_.SetText(u"[CUT_MOTION_START_BLK]", u"x[CUT_MOTION_END_BLK]", 0);
  run_.SetText(u"[CUT_MOTION_END_BLK]", u"y[CUT_MOTION_START_BLK]", 0);
  EXPECT_EQ(Write(u"[CUT_MOTION_START_BLK]").nc, "xy[CUT_MOTION_START_BLK];\r\n");
  EXPECT_EQ(run_.Errors(), 1);
}

TEST_F(BlockRun, RepeatedTokensAreNoCycle) {
  run_.SetText(u"[PROGRAM_START_BLK]", u"M[TOOL_NUM]", 0);
  run_.SetText(u"[TOOL_NUM]", u"5", 0);
  // Only a token inside its own expansion is a cycle. The same variable side by side, or again
  // later in the line, must expand each time, so a check for "already seen" would break this case.
  run_.SetText(u"[PROGRAM_END_BLK]", u"[PROGRAM_START_BLK]/[PROGRAM_START_BLK]", 0);
  EXPECT_EQ(Write(u"[PROGRAM_END_BLK] [PROGRAM_START_BLK]").nc, "M5/M5 M5;\r\n");
  EXPECT_EQ(run_.Errors(), 0);
}

TEST_F(BlockRun, RunawayExpansionEnds) {
  // Each level names the next ten times: 10^5 tokens, each finally empty.
  const char16_t* levels[] = {u"[STOCK_MIN_X]", u"[STOCK_MIN_Y]", u"[STOCK_MIN_Z]", u"[STOCK_MAX_X]", u"[STOCK_MAX_Y]"};
  for (int i = 0; i < 5; ++i) {
    std::u16string text;
    // The last level names a token that expands to nothing, so the line does not grow from
    // finished text and its length alone would not end the work early.
    for (int k = 0; k < 10; ++k) text += i + 1 < 5 ? levels[i + 1] : u"[COOLANT_CODE_INSERT]";
    run_.SetText(levels[i], text, 0);
  }
  const PostRun::Written written = Write(u"A[STOCK_MIN_X]");
  // Only the first character and the single error are fixed here; how far the expansion gets
  // before it stops is left open.
  EXPECT_EQ(written.nc.substr(0, 1), "A");
  EXPECT_EQ(run_.Errors(), 1);
}

TEST_F(BlockRun, LongLinesAreCutAt2055) {
  run_.SetText(u"[PROGRAM_START_BLK]", std::u16string(2000, u'A'), 0);
  // The 4000 characters are cut to 2055 while the number still stands in front as tokens.
  // [SEQ_PRECHAR][SEQNUM][DELIMITER] takes 13 + 8 + 11 = 32 characters, which leaves 2023 of the
  // A's. The written line is then shorter than the limit, because those tokens shrink to "N10 ".
  PostRun::Written written = Write(u"[PROGRAM_START_BLK][PROGRAM_START_BLK]", BLOCK_SEQ_EOB);
  // The line is cut before its sequence number is expanded in front of it.
  EXPECT_EQ(written.nc, "N10 " + std::string(2055 - 32, 'A') + ";\r\n");
  EXPECT_EQ(run_.Errors(), 1);

  // A cut line keeps its end-of-block text within the limit.
  written = Write(std::u16string(3000, u'B'));
  // 2054 characters and the semicolon make 2055. The text gives way to the line end, not the other
  // way round.
  EXPECT_EQ(written.nc, std::string(2054, 'B') + ";\r\n");
  EXPECT_EQ(run_.Errors(), 2);

  // An expression result that grows past the limit is cut as well.
  std::u16string line(2050, u'C');
  // The expression is 5 characters long, so the line holds exactly 2055 before it is computed. The
  // result is longer, and 2050 + 4 + 1 for the semicolon leaves room for "7.00" only.
  line += u"E{7E}";
  written = Write(line);
  EXPECT_EQ(written.nc, std::string(2050, 'C') + "7.00;\r\n");
  EXPECT_EQ(run_.Errors(), 3);
}

TEST_F(BlockRun, EqualLinesInAbsoluteMode) {
  // Without numbers both lines are the same text, so the second is held back by the comparison
  // with the last line. Mode 1 turns that comparison off.
  run_.Def()->GENERAL_UseSequencNo = 0;
  EXPECT_EQ(Write(u"G04 P1", BLOCK_SEQ_EOB).result, 1);
  EXPECT_EQ(Write(u"G04 P1", BLOCK_SEQ_EOB).result, 0);
  run_.Def()->GENERAL_Mode = 1;
  EXPECT_EQ(Write(u"G04 P1", BLOCK_SEQ_EOB).result, 1);
}

TEST_F(BlockRun, FailedExpressionStillWritesAndMarksTheRun) {
  // A failed expression gives 0.000000 and does not stop the line: the second one is still
  // computed and the line goes out. The failure shows only in the posting status, so callers must
  // look there and not at the write result.
  EXPECT_EQ(Write(u"X E{1/0E} Y E{1+1E}").nc, "X 0.000000 Y 2;\r\n");
  EXPECT_EQ(PostGetPostingStatus(), -1);
}

TEST_F(BlockRun, StepLinesSubtractTheDepthOnEveryAxis) {
  // Three steps give two lines, each 0.5 deeper than the one before: X is 10 - 0.5 = 9.5 and then
  // 10 - 1 = 9. The step tokens take the depth off X, Y and Z alike, and only the first line
  // carries a sequence number.
  TabSetInt(run_.Var(u"[CYCL_NUM_STEPS]"), 3);
  TabSetDouble(run_.Var(u"[CYCL_INCR]"), 0.5);
  TabSetDouble(run_.Var(u"[CYCL_DEPTH]"), 1.2);
  TabSetDouble(run_.Var(u"[STEP_START_DEPTH]"), 0);
  TabSetDouble(run_.Var(u"SCALE_FOR_UNITS"), 1);
  TabSetDouble(run_.Var(u"[NEXT_X]"), 10);
  TabSetDouble(run_.Var(u"[NEXT_Y]"), 20);
  TabSetDouble(run_.Var(u"[NEXT_Z]"), 5);
  const PostRun::Written written = Write(u"G01 X[STEP_NEXT_X] Y[STEP_NEXT_Y] Z[STEP_NEXT_Z]", BLOCK_SEQ);
  EXPECT_EQ(written.nc, "N10 G01 X9.5 Y19.5 Z4.5;\r\nG01 X9. Y19. Z4.;\r\n");

  // One step leaves nothing to write.
  TabSetInt(run_.Var(u"[CYCL_NUM_STEPS]"), 1);
  EXPECT_EQ(Write(u"G01 Z[STEP_NEXT_Z]").result, 0);

  // No increment: the step values are the axis values themselves.
  TabSetDouble(run_.Var(u"[CYCL_INCR]"), 0);
  EXPECT_EQ(Write(u"G01 Z[STEP_NEXT_Z]").nc, "G01 Z5;\r\n");

  // A huge step count ends when the line is full.
  TabSetInt(run_.Var(u"[CYCL_NUM_STEPS]"), 2000000000);
  TabSetDouble(run_.Var(u"[CYCL_INCR]"), 1e-9);
  EXPECT_EQ(Write(u"G01 Z[STEP_NEXT_Z]").result, 1);
  EXPECT_EQ(run_.Errors(), 1);
}

TEST_F(BlockRun, RollPitchYawFollowTheNamedOrder) {
  // The set-up turned 90 degrees about Z.
  const std::pair<const char16_t*, double> axes[] = {
      {u"[SETUP_XAXIS_X]", 0},  {u"[SETUP_XAXIS_Y]", 1}, {u"[SETUP_XAXIS_Z]", 0},
      {u"[SETUP_YAXIS_X]", -1}, {u"[SETUP_YAXIS_Y]", 0}, {u"[SETUP_YAXIS_Z]", 0},
      {u"[SETUP_ZAXIS_X]", 0},  {u"[SETUP_ZAXIS_Y]", 0}, {u"[SETUP_ZAXIS_Z]", 1}};
  for (const auto& [keyword, value] : axes) TabSetDouble(run_.Var(keyword), value);
  struct Case {
    const char* line;
    const char* nc;
  };
  // With no order named, the turn about Z shows up as yaw. A line that starts with ZYX makes Z the
  // first rotation, so the 90 degrees move to roll. The order counts only at the start of the
  // line: behind Q123 the word ZYX is plain text and the result is that of the first case.
  const std::vector<Case> cases = {
      {"A[ANGLE_ROLL] B[ANGLE_PITCH] C[ANGLE_YAW]", "A0 B0 C90.;\r\n"},
      {"ZYX A[ANGLE_ROLL] B[ANGLE_PITCH] C[ANGLE_YAW]", "ZYX A90. B0 C0;\r\n"},
      {"Q123 ZYX A[ANGLE_ROLL] C[ANGLE_YAW]", "Q123 ZYX A0 C90.;\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Write(Widen(c.line)).nc, c.nc) << c.line;
}

TEST_F(BlockRun, WordsMarkTheirModalPartners) {
  run_.SetText(u"[NEXT_X]", u"1", PENDING);
  run_.SetText(u"[NEXT_X_WCS]", u"1", PENDING);
  run_.SetText(u"[NEXT_I]", u"1", PENDING);
  run_.SetText(u"[SPINDLE_BLK]", u"S100", PENDING);
  run_.SetText(u"[NEXT_NONMDL_X]", u"1", 0);
  // The non-modal words are not themselves tracked as PENDING or DONE, but writing one tells the
  // machine the same position. Their modal partners must therefore become DONE, in the WCS variant
  // too, and the spindle speed does the same for the whole spindle block.
  Write(u"X[NEXT_NONMDL_X] I[NEXT_NONMDL_I] S[SPINDLE_SPD]");
  EXPECT_EQ(run_.Var(u"[NEXT_X]")->Info, DONE);
  EXPECT_EQ(run_.Var(u"[NEXT_X_WCS]")->Info, DONE);
  EXPECT_EQ(run_.Var(u"[NEXT_I]")->Info, DONE);
  EXPECT_EQ(run_.Var(u"[SPINDLE_BLK]")->Info, DONE);

  // The rotary feed is written once per run of rotary moves with modal feeds.
  run_.SetText(u"[ROTATION_FEEDVALUE]", u"F50.", PENDING);
  run_.SetText(u"[ANGLE]", u"A10.", PENDING);
  EXPECT_EQ(Write(u"[ANGLE] [ROTATION_FEEDVALUE]").nc, "A10. F50.;\r\n");
  EXPECT_EQ(run_.Var(u"[ROTATION_FEEDVALUE]")->Info, DONE);
  // Writing the rotary feed replaces the feed in force on the machine, so the normal feed block
  // has to be written again with the next feed move.
  EXPECT_EQ(run_.Var(u"[FEEDRATE_BLK]")->Info, PENDING);
  run_.SetText(u"[ANGLE]", u"A20.", PENDING);
  // The feed value is DONE by now and leaves nothing, and no feed code is left standing without
  // its value. The blanks before the empty words go as well.
  EXPECT_EQ(Write(u"[ANGLE] [ROTATION_FEEDVALUE] [FEEDRATE_CODE]").nc, "A20.;\r\n");
  // A position-only line makes it pending again.
  run_.SetText(u"[NEXT_Z]", u"1", PENDING);
  Write(u"[NEXT_Z]");
  EXPECT_EQ(run_.Var(u"[ROTATION_FEEDVALUE]")->Info, PENDING);
}

TEST_F(BlockRun, CoolantOffMatchesTheCode) {
  struct Case {
    const char16_t* code;
    const char16_t* off;
  };
  // The off code is looked up from the on code in use: M08 gives M09 and M07 gives M79. A code
  // with no match, such as M99, empties [COOLANT_OFF], so that an earlier off code does not
  // linger, and the call still returns 1.
  const std::vector<Case> cases = {{u"M08", u"M09"}, {u"M07", u"M79"}, {u"M99", u""}};
  for (const Case& c : cases) {
    run_.SetText(u"[CLNT_CODE]", c.code, 0);
    EXPECT_EQ(PostSetCoolantOff(run_.Def(), run_.Table()), 1);
    EXPECT_EQ(run_.Text(u"[COOLANT_OFF]"), c.off);
  }
  EXPECT_EQ(PostSetCoolantOff(nullptr, run_.Table()), 0);
}

TEST_F(BlockRun, NothingWithoutIndexDefinitionOrText) {
  EXPECT_EQ(PostWriteBlock(u"G00", nullptr, BLOCK_PLAIN, run_.Table(), nullptr, nullptr, run_.Index()), 0);
  EXPECT_EQ(PostWriteBlock(u"G00", run_.Def(), BLOCK_PLAIN, run_.Table(), nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(Write(u"").result, 0);
  // An index whose slots are all null is refused like a missing one, before any variable is used.
  POSTVAR_t* empty[POSTVAR_SLOT_COUNT] = {};
  EXPECT_EQ(PostWriteBlock(u"G00", run_.Def(), BLOCK_PLAIN, run_.Table(), nullptr, nullptr, empty), 0);
}

TEST(PostSequenceNumber, StepsAndWraps) {
  PostRun run(kBlockSpm);
  ASSERT_EQ(run.prepared, 0);
  POSTDEF_t& def = *run.Def();
  POSTVAR_t* seqnum = run.Var(u"[SEQNUM]");
  struct Case {
    int increment, digits, start, leadingZeros, value;
    int stepped;
    const char* text;
  };
  // 9995 + 10 = 10005 no longer fits 4 digits and becomes 5. 10 + 10 = 20 lies below the start
  // number 100 and is raised to it. 2147483000 + 1000 would overflow an int and stops at
  // 2147483647. The digit count sets the padding only when leading zeros are on.
  const std::vector<Case> cases = {
      {10, 4, 0, 1, 9995, 5, "0005"},
      {10, 4, 0, 1, 980, 990, "0990"},
      {10, 4, 100, 0, 10, 100, "100"},
      {10, 12, 0, 1, 5, 15, "000000000015"},        // wider than 32 bits allows
      {10, 40, 0, 1, 5, 15, "000000000000000015"},  // clamped to 18 digits
      {1000, 0, 0, 0, 2147483000, 2147483647, "2147483647"},
  };
  for (const Case& c : cases) {
    def.GENERAL_Increment = c.increment;
    def.GENERAL_LeadingZerosNumOfDigit = c.digits;
    def.GENERAL_SequenceStartNo = c.start;
    def.GENERAL_ShowLeadingZeros = c.leadingZeros;
    TabSetLong(seqnum, c.value);
    EXPECT_EQ(PostStepSequenceNumber(&def, run.Index()), c.stepped) << c.value;
    // The step must renew the text as well as the number, since the text is what a line shows.
    EXPECT_EQ(std::u16string(seqnum->StringValue), Widen(c.text)) << c.value;
  }
  def.GENERAL_Increment = 10;
  def.GENERAL_SequenceStartNo = 10;
  def.GENERAL_ShowLeadingZeros = 0;
  TabSetLong(seqnum, 10);
  // Stepping back stops at the start number: 10 - 10 = 0 would lie below 10, so it stays 10, while
  // 50 goes back to 40.
  EXPECT_EQ(PostStepBackSequenceNumber(&def, run.Index()), 10);
  TabSetLong(seqnum, 50);
  EXPECT_EQ(PostStepBackSequenceNumber(&def, run.Index()), 40);
}

TEST(PostStripLeadingZero, Cases) {
  // The cases set the process-wide decimal character; later tests expect '.'.
  PostGlobalsGuard globals;
  struct Case {
    const char16_t* decimal;
    const char* text;
    const char* expected;
  };
  // Zeros go only in front of other digits or the decimal character, and a sign stays in place.
  // "0." must not shrink to nothing and becomes "0". With a decimal comma, "0.5" is no decimal
  // number and stays as it is.
  const std::vector<Case> cases = {
      {u".", "0.5", ".5"},    {u".", "-0.5", "-.5"}, {u".", "+0.5", "+.5"}, {u".", "0.", "0"},    {u".", "05.5", "5.5"},
      {u".", "10.5", "10.5"}, {u".", "0", "0"},      {u",", "0,5", ",5"},   {u",", "0.5", "0.5"},
  };
  for (const Case& c : cases) {
    TabSetDecimalChar(c.decimal);
    std::u16string text = Widen(c.text);
    // The function shortens the text in place and knows its end by the zero. The string object
    // keeps its old size, so the comparison reads up to the first zero through c_str().
    text.push_back(0);
    PostStripLeadingZero(text.data());
    EXPECT_EQ(std::u16string(text.c_str()), Widen(c.expected)) << c.text;
  }
}

TEST_F(BlockRun, LookUpsCountAccess) {
  // Reading the count through Var already includes that look-up. For [STOCK_MIN_X] the written
  // line and the closing Var add one each; [NEXT_X] has one more, as its text is also set in
  // between.
  const int before = run_.Var(u"[NEXT_X]")->Access;
  const int unknownBefore = run_.Var(u"[STOCK_MIN_X]")->Access;
  run_.SetText(u"[NEXT_X]", u"1", PENDING);
  Write(u"[NEXT_X] [STOCK_MIN_X]");
  // Var() itself counts one look-up each.
  EXPECT_EQ(run_.Var(u"[NEXT_X]")->Access, before + 3);
  EXPECT_EQ(run_.Var(u"[STOCK_MIN_X]")->Access, unknownBefore + 2);
}

TEST_F(BlockRun, StepFunctionsOnTextBuffers) {
  struct Case {
    const char* text;
    bool positionOnly;
  };
  // A position-only line needs at least one closed axis token and no rotary one. "G04 P1" has
  // none, and "[NEXT_X" without its bracket is no token.
  const std::vector<Case> cases = {
      {"G01 [NEXT_X] [NEXT_Y]", true},    {"[NEXT_ABS_Z_WCS]", true}, {"[NEXT_X] [ANGLE]", false},
      {"[ROTATION_DIR] [NEXT_X]", false}, {"G04 P1", false},          {"[NEXT_X", false},
  };
  for (const Case& c : cases) EXPECT_EQ(PostIsPositionOnlyLine(Widen(c.text).c_str()), c.positionOnly) << c.text;
  EXPECT_TRUE(PostHasRollPitchYaw(u"A[ANGLE_PITCH]"));
  EXPECT_FALSE(PostHasRollPitchYaw(u"A[ANGLE_PITCH"));
  EXPECT_TRUE(PostHasStepTokens(u"Z[STEP_NEXT_Z]"));
  EXPECT_TRUE(PostHasCoolantInsert(u"M6[COOLANT_CODE_INSERT]"));

  // The buffer has the full table text size because the words are appended in place behind the
  // line.
  std::vector<char16_t> buffer(TAB_TEXT_SIZE, 0);
  char16_t* text = buffer.data();
  const std::u16string line = u"G01 [NEXT_X]";
  std::copy(line.begin(), line.end(), text);
  TabSetInt(run_.Var(u"COOLANT_MODE"), 2);
  run_.SetText(u"[FEEDRATE_BLK]", u"F[FEEDRATE]", PENDING);
  run_.SetText(u"[SPINDLE_BLK]", u"S1", PENDING);
  // Appends tokens, not values, in the fixed order coolant, feed, spindle; a later expansion turns
  // them into text. The coolant mode drops from 2 to 1 and the spindle block is DONE at once, so
  // neither is appended twice, while the feed block stays PENDING.
  PostAppendPendingWords(&text, run_.Index());
  EXPECT_EQ(std::u16string(text), u"G01 [NEXT_X][CLNT_CODE][FEEDRATE_BLK][SPINDLE_BLK]");
  EXPECT_EQ(run_.Var(u"COOLANT_MODE")->IntValue, 1);
  EXPECT_EQ(run_.Var(u"[FEEDRATE_BLK]")->Info, PENDING);
  EXPECT_EQ(run_.Var(u"[SPINDLE_BLK]")->Info, DONE);
}

TEST_F(BlockRun, ExpandBlockOnATextBuffer) {
  std::vector<char16_t> buffer(TAB_TEXT_SIZE, 0);
  char16_t* text = buffer.data();
  const std::u16string line = u"[LINEAR] [NEXT_Y]";
  std::copy(line.begin(), line.end(), text);
  run_.SetText(u"[NEXT_Y]", u"7", PENDING);
  // Expansion alone adds no number, line end or file output, but it already records the modal
  // state: BEF_GCODE keeps the code as written and BEF_URMODE the token it came from.
  PostExpandBlock(run_.Def(), BLOCK_PLAIN, &text, run_.Table(), run_.Index());
  EXPECT_EQ(std::u16string(text), u"G01 Y7");
  EXPECT_EQ(run_.Text(u"BEF_GCODE"), u"G01");
  EXPECT_EQ(run_.Text(u"BEF_URMODE"), u"[LINEAR]");

  std::vector<char16_t> replacement(TAB_TEXT_SIZE, 0);
  char16_t* out = replacement.data();
  int seqCount = 0;
  int angleFlag = 0;
  // The replacement is the number before the step: "10" goes out and the variable moves on to 20.
  // The count tells the caller that a number was used, which is needed to give it back when the
  // line is not written.
  PostSubstituteVariable(&out, run_.Var(u"[SEQNUM]"), run_.Def(), run_.Index(), BLOCK_SEQ, &seqCount, &angleFlag, true,
                         false);
  EXPECT_EQ(std::u16string(out), u"10");
  EXPECT_EQ(seqCount, 1);
  EXPECT_EQ(run_.Var(u"[SEQNUM]")->IntValue, 20);
}

namespace {

// Every record of a table as text: kind, state, access count and values
// (the file names of a run aside, which name its scratch folder).
std::vector<std::u16string> TableState(POSTVARTABLE_t* table) {
  std::vector<std::u16string> state;
  for (int i = 0; i < TabCount(table); ++i) {
    POSTVAR_t* var = nullptr;
    TabGetAt(table, i, &var);
    if (std::u16string_view(var->Keyword).find(u"FILE_NAME") != std::u16string_view::npos) continue;
    const std::string numbers = std::to_string(var->Type) + " " + std::to_string(var->Info) + " " +
                                std::to_string(var->Access) + " " + std::to_string(var->IntValue) + " " +
                                std::to_string(var->DoubleValue);
    state.push_back(std::u16string(var->Keyword) + u" " + Widen(numbers) + u" " + var->StringValue);
  }
  return state;
}

}  // namespace

// A line expanded with the tokens of its first characters listed in advance
// gives what a scan of the whole line gives: the text, its marks, and every
// variable's state, whatever the replacements hold (brackets that close
// tokens of the line, self references, outside text, cuts at the limit).
TEST(PostExpandListedLine, ExpandsAsAScanDoes) {
  PostRun scanned(kBlockSpm);
  PostRun listed(kBlockSpm);
  ASSERT_EQ(scanned.prepared, 0);
  ASSERT_EQ(listed.prepared, 0);
  // Holds whole tokens, unknown ones, single brackets and halves such as "[NEXT" and "_X]". Joined
  // at random, the halves can form a token across pieces, even across the end of the listed part.
  const std::vector<std::u16string> pieces = {u"[NEXT_X]",
                                              u"[NEXT_Y]",
                                              u"[LINEAR]",
                                              u"[G_CODE]",
                                              u"[DELIMITER]",
                                              u"[FEEDRATE_BLK]",
                                              u"[SEQNUM]",
                                              u"[COMMENT]",
                                              u"[FOO]",
                                              u"[PROGRAM_START_BLK]",
                                              u"[PROGRAM_END_BLK]",
                                              u"[CUT_MOTION_START_BLK]",
                                              u"[TOOL_NUM]",
                                              u"[",
                                              u"]",
                                              u"X",
                                              u" ",
                                              u"[NEXT",
                                              u"_X]",
                                              u"E{1+1E}"};
  struct Choice {
    const char16_t* keyword;
    std::vector<std::u16string> texts;
  };
  // The replacements open or close brackets that belong to the line, refer to themselves or each
  // other, or come close to the limit of 2055 characters. A token listed in advance may then no
  // longer be the one a scan would find.
  const std::vector<Choice> choices = {
      {u"[PROGRAM_START_BLK]",
       {u"[NEXT", u"G[NEXT_Y]", u"]", u"[", u"[TOOL_NUM]X", u"A[PROGRAM_START_BLK]", u"",
        std::u16string(1500, u'[') + u"[NEXT_X]", std::u16string(2000, u'Z') + u"[DELIMITER]"}},
      {u"[PROGRAM_END_BLK]", {u"_X]", u"[CUT_MOTION_START_BLK]", u"[FOO", u"Y]]"}},
      {u"[CUT_MOTION_START_BLK]", {u"[PROGRAM_END_BLK]", u"Y]", u"[DELIMITER]", u"[PROGRAM_START_BLK]"}},
      {u"[G_CODE]", {u"[LINEAR]", u"[CW_ARC]", u"[RAPID"}},
      {u"[COMMENT]", {u"([NEXT_X])", u"[", u"]"}},
      {u"[FEEDRATE_BLK]", {u"F[FEEDRATE]", u"]"}},
      {u"[NEXT_X]", {u"1.5", u"0.25"}},
  };
  // The fixed seed makes a failing round repeatable. Picking by remainder keeps the choices equal
  // with any standard library, which std::uniform_int_distribution does not promise.
  std::mt19937 random(35);
  auto pick = [&](size_t count) { return static_cast<size_t>(random() % count); };
  for (int round = 0; round < 1500; ++round) {
    const int info = (random() & 1) != 0 ? PENDING : DONE;
    // Both runs get the same texts and info values. They are not prepared anew between rounds, so
    // sequence numbers and modal states carry over and later rounds start from varied states.
    for (const Choice& choice : choices) {
      const std::u16string& text = choice.texts[pick(choice.texts.size())];
      scanned.SetText(choice.keyword, text, info);
      listed.SetText(choice.keyword, text, info);
    }
    std::u16string head;
    for (size_t n = 1 + pick(8); n > 0; --n) head += pieces[pick(pieces.size())];
    std::u16string tail;
    for (size_t n = pick(3); n > 0; --n) tail += pieces[pick(pieces.size())];
    // One tail in four, on average, counts as outside text, which must stay unexpanded on both
    // ways.
    const bool tailOutside = (random() & 3) == 0;
    const int kind = 1 + static_cast<int>(pick(4));

    POSTLINE_t scannedLine;
    POSTLINE_t listedLine;
    for (POSTLINE_t* line : {&scannedLine, &listedLine}) {
      PostLineSet(line, head.c_str(), false);
      PostLineAppend(line, tail, tailOutside);
    }
    std::vector<POSTTOKEN_t> tokens;
    PostListTokens(head, &tokens);
    // The list borrows the vector's memory, so the vector must outlive the expansion. Only the
    // head is covered: its size tells where the listed part ends, and tokens in the tail still
    // have to be found by scanning.
    const POSTTOKENLIST_t list{tokens.data(), static_cast<int>(tokens.size()), static_cast<int>(head.size())};
    PostExpandLine(scanned.Def(), kind, &scannedLine, scanned.Table(), scanned.Index());
    PostExpandListedLine(listed.Def(), kind, &listedLine, &list, listed.Table(), listed.Index());

    const std::u16string line = head + u"|" + tail;
    // Fatal assertions, because a difference stays in the two tables and would make the rounds
    // after it fail for no reason of their own.
    ASSERT_EQ(std::u16string(PostLineView(&listedLine)), std::u16string(PostLineView(&scannedLine))) << Narrow(line);
    ASSERT_EQ(listedLine.cut, scannedLine.cut) << Narrow(line);
    ASSERT_EQ(std::vector<uint8_t>(listedLine.outside, listedLine.outside + listedLine.length),
              std::vector<uint8_t>(scannedLine.outside, scannedLine.outside + scannedLine.length))
        << Narrow(line);
    const std::vector<std::u16string> listedState = TableState(listed.Table());
    const std::vector<std::u16string> scannedState = TableState(scanned.Table());
    ASSERT_EQ(listedState.size(), scannedState.size());
    for (size_t i = 0; i < listedState.size(); ++i)
      ASSERT_EQ(Narrow(listedState[i]), Narrow(scannedState[i])) << Narrow(line);
  }
}

// The block writer finds a text's tokens once and keeps them by the text: a
// text changed in place, a changed definition line and a changed variable
// text are expanded as they now read.
TEST_F(BlockRun, ChangedTextsAreExpandedAsTheyNowRead) {
  run_.SetText(u"[NEXT_X]", u"1", PENDING);
  run_.SetText(u"[NEXT_Y]", u"2", PENDING);
  std::u16string buffer = u"A[NEXT_X]";
  EXPECT_EQ(Write(buffer).nc, "AX1;\r\n");
  // Address and length stay the same and only one character differs, so tokens remembered by
  // pointer or size would be the wrong ones here.
  buffer[2] = u'M';  // "A[MEXT_X]" names no variable
  EXPECT_EQ(Write(buffer).nc, "A[MEXT_X];\r\n");
  EXPECT_EQ(run_.Errors(), 1);
  // Exactly the 9 characters of the buffer, which keeps its size; the line now names another
  // variable at the same place.
  std::copy_n(u"B[NEXT_Y]", 9, buffer.begin());
  EXPECT_EQ(Write(buffer).nc, "BY2;\r\n");

  PTRARRAY_t* lines = run_.Def()->MOTION_LinearBlock;
  PostSetLines(lines, {u"L[NEXT_X]"});
  // Selects the linear block, so the motion writer takes its line from the list just changed.
  run_.SetText(u"[G_CODE]", u"[LINEAR]", 0);
  run_.SetText(u"[NEXT_X]", u"3", PENDING);
  auto writeMotion = [&] {
    return run_.Capture([&](FILE* nc, FILE* listing) {
      return PostWriteMotionCodeBlocks(run_.Def(), run_.Table(), nc, listing, run_.Index());
    });
  };
  EXPECT_EQ(writeMotion().nc, "N10 LX3;\r\n");
  // Character 7 of "L[NEXT_X]" is the X, so the line becomes "L[NEXT_Y]" with its pointer in the
  // list unchanged.
  static_cast<char16_t*>(lines->items[0])[7] = u'Y';  // the definition's line edited in place
  run_.SetText(u"[NEXT_Y]", u"4", PENDING);
  EXPECT_EQ(writeMotion().nc, "N20 LY4;\r\n");

  run_.SetText(u"[PROGRAM_START_BLK]", u"P", 0);
  EXPECT_EQ(Write(u"[PROGRAM_START_BLK]").nc, "P;\r\n");
  // The written line is the same as before and only the variable's text has changed, now with a
  // token of its own. What was found for the old text "P" must not be used for it.
  run_.SetText(u"[PROGRAM_START_BLK]", u"Q[NEXT_X]", 0);
  run_.SetText(u"[NEXT_X]", u"5", PENDING);
  EXPECT_EQ(Write(u"[PROGRAM_START_BLK]").nc, "QX5;\r\n");
}
