/*
 * Runs the block writers against a prepared definition and compares the NC text they produce. A
 * large table pairs a set-up of variables with a writer, the expected text and the expected
 * result, and each row gets a freshly prepared run so that no state leaks from one row to the
 * next. Further tests look at what the writers leave behind in the variables, at the extrusion
 * setter, and at calls without a definition or a usable index. The control path is the same nearly
 * everywhere: put text and an output state into variables, let Capture call the writer, then
 * compare.
 */
#include "postwriters.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cls.h"
#include "post_fixture.h"
#include "pwr.h"
#include "pwrtabutil.h"
#include "tab.h"

namespace {

// Output states of a variable. In the cases below a pending word is written, while a done word
// drops out of its block, or the whole block drops out when nothing is left to write.
constexpr int kPending = POSTVAR_INFO_PENDING;
// The writers also set this state themselves after output, which is how a word is kept from being
// written twice.
constexpr int kDone = POSTVAR_INFO_DONE;

using Setup = std::function<void(PostRun&)>;
using Writer = std::function<int(PostRun&, FILE* nc, FILE* listing)>;

// A writer called with the run's definition, table and index.
template <typename Fn>
Writer Call(Fn fn) {
  // The closure asks the run for its pointers only when it is called, after the set-up has changed
  // the run. It returns what fn returns, so a writer whose outcome is not wanted gets a
  // hand-written lambda that supplies its own 0.
  return [fn](PostRun& run, FILE* nc, FILE* listing) { return fn(run.Def(), run.Table(), nc, listing, run.Index()); };
}

// The three axes output-pending at X1 Y2 Z3, the arc centre words done.
void AxesPending(PostRun& run) {
  // Each axis has its own digit, so the expected text shows at once which word is missing: an arc
  // in the ZX plane leaves X1 Z3.
  run.SetText(u"[NEXT_X]", u"1", kPending);
  run.SetText(u"[NEXT_Y]", u"2", kPending);
  run.SetText(u"[NEXT_Z]", u"3", kPending);
  // With I, J and K done, the arc cases print end points only, such as G17 G02 X1 Y2.
  for (const char16_t* centre : {u"[NEXT_I]", u"[NEXT_J]", u"[NEXT_K]"}) run.Var(centre)->Info = kDone;
}

// Puts a motion into the state the writers choose by. The code is itself a keyword, such as
// [LINEAR], [RAPID] or [CW_ARC], and selects the group of lines. For arcs the plane then picks the
// member: 0 for XY, 1 for ZX, 2 for YZ, while 3 matches none and nothing is written. Linear and
// rapid cases pass 0.
void Motion(PostRun& run, const char16_t* code, int plane) {
  AxesPending(run);
  run.SetText(u"[G_CODE]", code, 0);
  run.Def()->CIRCLE_CurrentPlane = plane;
}

// The rotary words of a 4-axis block: A90, direction "-", rotation feed F100.
void RotaryWords(PostRun& run, const char16_t* code) {
  // Sets the three axes pending as well, so a rotary case starts with both linear and rotary
  // words. Only the angle and the rotation feed are made pending; the axis letter, the direction
  // and the feed letter get state 0 and still print next to them, as in A90 - F100.
  Motion(run, code, 0);
  run.SetText(u"[ROTATION_AXIS]", u"A", 0);
  run.SetText(u"[ANGLE]", u"90", kPending);
  run.SetText(u"[ROTATION_DIR]", u"-", 0);
  run.SetText(u"[FEEDRATE_CODE]", u"F", 0);
  run.SetText(u"[ROTATION_FEEDVALUE]", u"100", kPending);
}

// Builds a command record with every field not named here set to zero. The parameter text reaches
// the writer with its case unchanged, and that matters: LEFT gives G41, but left falls through to
// G40.
CLSTEXT_t Command(const char16_t* keyword, const char16_t* params) {
  CLSTEXT_t command{};
  ClsCopyText(command.keyword, keyword);
  ClsCopyText(command.params, params);
  return command;
}

// Adapts a writer that takes a command in front of the usual arguments. The capture copies the two
// pointers and not the characters, so pass string literals, which outlive the table of cases.
template <typename Fn>
Writer WithCommand(const char16_t* keyword, const char16_t* params, Fn fn) {
  return [=](PostRun& run, FILE* nc, FILE* listing) {
    // The command lives only for this one call, and the writer is given its address.
    const CLSTEXT_t command = Command(keyword, params);
    return fn(&command, run.Def(), run.Table(), nc, listing, run.Index());
  };
}

// The rotary lambdas capture nothing, so the axes they point to need static storage. A rotation
// about X takes the Y word out of the block.
const POINT3_t kAboutX{1, 0, 0};
// A rotation about Z leaves X, Y and Z in place and takes out the rotary words instead.
const POINT3_t kAboutZ{0, 0, 1};

// One row of the table. The set-up runs first, then the writer; nc is the exact text expected,
// with the CR LF that ends each line. The result is whatever the write function returns, which in
// some rows is a variable's state read after the writer has finished, so that text and state are
// checked together.
struct WriterCase {
  const char* name;
  Setup setup;
  Writer write;
  std::string nc;
  int result;
};

}  // namespace

// Every row states a starting state and the text that must come out of it. The rows are
// independent, so one can be added or moved freely as long as its set-up names all it needs beyond
// what motion.spm provides.
TEST(PostWriters, BlocksWrittenByState) {
  const std::vector<WriterCase> cases = {
      {"linear: the linear lines with the end of block, result 0", [](PostRun& r) { Motion(r, u"[LINEAR]", 0); },
       Call(PostWriteMotionBlock), "G01 X1 Y2 Z3;\r\n", 0},
      {"rapid: the rapid lines, also ended by the end of block, result 1", [](PostRun& r) { Motion(r, u"[RAPID]", 0); },
       Call(PostWriteMotionBlock), "G00 X1 Y2 Z3;\r\n", 1},
      {"rapid written in rapid format 1 gives 0",
       [](PostRun& r) {
         Motion(r, u"[RAPID]", 0);
         // The text is the same as in the row before; only the result changes, from 1 to 0.
         r.Def()->MOTION_RapidFormat = 1;
       },
       Call(PostWriteMotionBlock), "G00 X1 Y2 Z3;\r\n", 0},
      {"a cycle code writes nothing", [](PostRun& r) { Motion(r, u"[CYCL_CODE]", 0); }, Call(PostWriteMotionCodeBlocks),
       "", 0},
      {"arc in the XY plane", [](PostRun& r) { Motion(r, u"[CW_ARC]", 0); }, Call(PostWriteMotionBlock),
       "G17 G02 X1 Y2;\r\n", 1},
      {"arc in the ZX plane", [](PostRun& r) { Motion(r, u"[CCW_ARC]", 1); }, Call(PostWriteMotionBlock),
       "G17 G03 X1 Z3;\r\n", 1},
      {"arc in the YZ plane", [](PostRun& r) { Motion(r, u"[CW_ARC]", 2); }, Call(PostWriteCircleBlocks),
       "G17 G02 Y2 Z3;\r\n", 1},
      {"arc plane 3 writes nothing", [](PostRun& r) { Motion(r, u"[CW_ARC]", 3); }, Call(PostWriteCircleBlocks), "", 0},
      {"helix in the ZX plane", [](PostRun& r) { Motion(r, u"[HELIX_CW_ARC]", 1); }, Call(PostWriteMotionBlock),
       "(HELIX ZX) G02 Y2;\r\n", 1},
      {"spiral in the YZ plane", [](PostRun& r) { Motion(r, u"[SPIRAL_CCW_ARC]", 2); }, Call(PostWriteMotionBlock),
       "(SPIRAL YZ) G03 Y2 Z3;\r\n", 1},

      {"4-axis about X: no Y word, no direction, no text after the last word",
       [](PostRun& r) { RotaryWords(r, u"[LINEAR]"); },
       [](PostRun& r, FILE* nc, FILE* lis) {
         // Y2 is pending but must not appear, because the axis is X. The direction was set to "-"
         // and is left out too, giving A90 directly followed by F100.
         return PostWriteRotaryMotionBlock(0, 0, &kAboutX, r.Def(), r.Table(), nc, lis, r.Index());
       },
       "G01 X1 Z3 A90 F100;\r\n", 1},
      {"4-axis with an unchanged modal angle drops the angle words", [](PostRun& r) { RotaryWords(r, u"[LINEAR]"); },
       [](PostRun& r, FILE* nc, FILE* lis) {
         // Same words and same axis as the row before; the two leading arguments alone make A90
         // disappear, while the rotation feed stays.
         return PostWriteRotaryMotionBlock(1, 1, &kAboutX, r.Def(), r.Table(), nc, lis, r.Index());
       },
       "G01 X1 Z3 F100;\r\n", 1},
      {"4-axis about Z drops every rotary word", [](PostRun& r) { RotaryWords(r, u"[LINEAR]"); },
       [](PostRun& r, FILE* nc, FILE* lis) {
         // The angle and the rotation feed are pending here as well, so it is the axis that
         // removes them.
         return PostWriteRotaryMotionBlock(0, 0, &kAboutZ, r.Def(), r.Table(), nc, lis, r.Index());
       },
       "G01 X1 Y2 Z3;\r\n", 1},
      {"4-axis rapid takes the rapid lines", [](PostRun& r) { RotaryWords(r, u"[RAPID]"); },
       [](PostRun& r, FILE* nc, FILE* lis) {
         // The rapid lines carry the angle but no rotation feed, so F100 is absent although it is
         // pending.
         return PostWriteRotaryMotionBlock(0, 0, &kAboutX, r.Def(), r.Table(), nc, lis, r.Index());
       },
       "G00 X1 Z3 A90;\r\n", 1},
      {"multi-axis keeps the direction", [](PostRun& r) { RotaryWords(r, u"[LINEAR]"); },
       [](PostRun& r, FILE* nc, FILE* lis) {
         // This writer takes no axis: all three linear words stay, and the direction is written
         // between angle and feed.
         return PostWriteMultiAxisMotionBlock(1, r.Def(), r.Table(), nc, lis, r.Index());
       },
       "G01 X1 Y2 Z3 A90 - F100;\r\n", 1},
      {"multi-axis ignoring directions",
       [](PostRun& r) {
         RotaryWords(r, u"[LINEAR]");
         // The flag removes the "-" and its separator and touches nothing else in the block.
         r.Def()->GENERALMOTION_IgnoreRotationDirMacro = 1;
       },
       [](PostRun& r, FILE* nc, FILE* lis) {
         return PostWriteMultiAxisMotionBlock(1, r.Def(), r.Table(), nc, lis, r.Index());
       },
       "G01 X1 Y2 Z3 A90 F100;\r\n", 1},
      {"rotary linear block keeps the code and rotary words", [](PostRun& r) { RotaryWords(r, u"[LINEAR]"); },
       [](PostRun& r, FILE* nc, FILE* lis) {
         // The dropped X, Y and Z words leave their separators behind. The full block has four
         // spaces from G01 to A90, one before each of X1, Y2, Z3 and A90, so four remain between
         // G01 and A90. The next row drops G01 too, and its line starts with those four spaces.
         return PostWriteRotaryLinearBlock(0, r.Def(), r.Table(), nc, lis, r.Index());
       },
       "G01    A90 - F100;\r\n", 1},
      {"primary rotary words alone", [](PostRun& r) { RotaryWords(r, u"[LINEAR]"); },
       Call(PostWriteRotaryLinearPrimary), "    A90 - F100;\r\n", 1},
      {"set-up of two axes: the coordinate-system block", [](PostRun& r) { RotaryWords(r, u"[LINEAR]"); },
       [](PostRun& r, FILE* nc, FILE* lis) { return PostWriteSetupBlock(1, r.Def(), r.Table(), nc, lis, r.Index()); },
       "(FRAME) A90;\r\n", 1},
      {"set-up of one axis: the rotary-table block", [](PostRun& r) { RotaryWords(r, u"[LINEAR]"); },
       [](PostRun& r, FILE* nc, FILE* lis) { return PostWriteSetupBlock(0, r.Def(), r.Table(), nc, lis, r.Index()); },
       "(TABLE) A90;\r\n", 1},
      {"an empty set-up list writes the primary rotary lines",
       [](PostRun& r) {
         RotaryWords(r, u"[LINEAR]");
         // With the list for one axis empty, the writer falls back to the primary rotary lines, so
         // the text equals that of the row for the primary words alone.
         PwrListClear(r.Def()->SETUP_Setup1Block);
       },
       [](PostRun& r, FILE* nc, FILE* lis) { return PostWriteSetupBlock(0, r.Def(), r.Table(), nc, lis, r.Index()); },
       "    A90 - F100;\r\n", 1},

      {"split move: Z first, then X and Y",
       [](PostRun& r) {
         Motion(r, u"[LINEAR]", 0);
         // Y is done, so the second line holds X alone. The numbered row further down leaves Y
         // pending and gets X1Y2.
         r.Var(u"[NEXT_Y]")->Info = kDone;
       },
       Call(PostWriteSplitMove), "G01Z3;\r\nX1;\r\n", 1},
      {"split move with Z alone",
       [](PostRun& r) {
         Motion(r, u"[LINEAR]", 0);
         // With X and Y both done there is nothing for a second line, and no empty block may be
         // written in its place.
         r.Var(u"[NEXT_X]")->Info = kDone;
         r.Var(u"[NEXT_Y]")->Info = kDone;
       },
       Call(PostWriteSplitMove), "G01Z3;\r\n", 1},
      // The writer numbers a block after expanding it, so the second line,
      // which carries its own number, takes the earlier one.
      {"split move numbers its second line",
       [](PostRun& r) {
         Motion(r, u"[LINEAR]", 0);
         r.Def()->GENERAL_UseSequencNo = 1;
       },
       Call(PostWriteSplitMove), "N20 G01Z3;\r\nN10X1Y2;\r\n", 1},

      {"feed block", [](PostRun& r) { r.SetText(u"[FEEDRATE]", u"250", kPending); },
       [](PostRun& r, FILE* nc, FILE* lis) {
         // The 0 comes from the lambda and says nothing about the writer; rows of this shape check
         // the text only.
         PostWriteFeedBlock(r.Def(), r.Table(), nc, lis, r.Index());
         return 0;
       },
       "F250;\r\n", 0},
      {"feed block placed with the motion is not written here", [](PostRun& r) { r.Def()->FEEDRATE_OutputPlace = 1; },
       [](PostRun& r, FILE* nc, FILE* lis) {
         PostWriteFeedBlock(r.Def(), r.Table(), nc, lis, r.Index());
         return 0;
       },
       "", 0},
      {"pending spindle block",
       [](PostRun& r) {
         // Both the block and the speed are made pending, since the block's state decides whether
         // the line is written at all; the row after next to nothing set writes none.
         r.Var(u"[SPINDLE_BLK]")->Info = kPending;
         r.SetText(u"[SPINDLE_SPD]", u"1200", kPending);
       },
       [](PostRun& r, FILE* nc, FILE* lis) {
         PostWriteSpindleBlock(r.Def(), r.Table(), nc, lis, r.Index());
         // Reading the state afterwards makes the result column prove that the block was marked
         // done.
         return r.Var(u"[SPINDLE_BLK]")->Info;
       },
       "S1200 M3;\r\n", kDone},
      {"spindle block done: nothing", [](PostRun&) {},
       [](PostRun& r, FILE* nc, FILE* lis) {
         PostWriteSpindleBlock(r.Def(), r.Table(), nc, lis, r.Index());
         return 0;
       },
       "", 0},
      {"pending temperature blocks",
       [](PostRun& r) {
         r.SetText(u"[TEMPERATURE_SET_BLK]", u"M104 S200", kPending);
         // The wait block has text but is done, so M109 must stay out while the pending M104 is
         // written.
         r.SetText(u"[TEMPERATURE_WAIT_BLK]", u"M109 S200", kDone);
       },
       [](PostRun& r, FILE* nc, FILE* lis) {
         PostWriteTemperatureBlocks(r.Def(), r.Table(), nc, lis, r.Index());
         return r.Var(u"[TEMPERATURE_SET_BLK]")->Info;
       },
       "M104 S200;\r\n", kDone},
      {"coolant now",
       [](PostRun& r) {
         // Mode 3 is written at once and then reset, so the row expects the mode to read 0
         // afterwards.
         TabSetInt(r.Var(u"COOLANT_MODE"), 3);
         r.SetText(u"[CLNT_CODE]", u"M08", 0);
       },
       [](PostRun& r, FILE* nc, FILE* lis) {
         PostWriteCoolantNow(r.Def(), r.Table(), nc, lis, r.Index());
         return r.Var(u"COOLANT_MODE")->IntValue;
       },
       "M08;\r\n", 0},
      {"coolant with the next motion is not written now",
       [](PostRun& r) {
         // Mode 2 waits for the next motion: this writer must leave both the output and the mode
         // alone.
         TabSetInt(r.Var(u"COOLANT_MODE"), 2);
         r.SetText(u"[CLNT_CODE]", u"M08", 0);
       },
       [](PostRun& r, FILE* nc, FILE* lis) {
         PostWriteCoolantNow(r.Def(), r.Table(), nc, lis, r.Index());
         return r.Var(u"COOLANT_MODE")->IntValue;
       },
       "", 2},

      {"cutter compensation left", [](PostRun&) {}, WithCommand(u"CUTCOM", u"LEFT", PostWriteCutcomBlocks), "G41;\r\n",
       0},
      {"cutter compensation right", [](PostRun&) {}, WithCommand(u"CUTCOM", u"RIGHT", PostWriteCutcomBlocks),
       "G42;\r\n", 0},
      {"cutter compensation off for anything else", [](PostRun&) {},
       WithCommand(u"CUTCOM", u"left", PostWriteCutcomBlocks), "G40;\r\n", 0},
      {"machine control 0 is the first cycle", [](PostRun&) {},
       WithCommand(u"MACHCTRL", u"0", PostWriteMachineControlBlocks), "M00 (ONE);\r\n", 1},
      {"machine control 1 is the second cycle", [](PostRun&) {},
       WithCommand(u"MACHCTRL", u"1", PostWriteMachineControlBlocks), "M01 (TWO);\r\n", 1},
      {"machine control 4 writes nothing", [](PostRun&) {},
       WithCommand(u"MACHCTRL", u"4", PostWriteMachineControlBlocks), "", 1},
      {"machine control -1 writes nothing", [](PostRun&) {},
       WithCommand(u"MACHCTRL", u"-1", PostWriteMachineControlBlocks), "", 1},
      {"inverse time on", [](PostRun&) {}, WithCommand(u"INVTFEED", u"ON", PostWriteInverseTimeBlock), "G93;\r\n", 0},
      {"inverse time off", [](PostRun&) {}, WithCommand(u"INVTFEED", u"OFF", PostWriteInverseTimeBlock), "G94;\r\n", 0},
      {"inverse time with another word", [](PostRun&) {}, WithCommand(u"INVTFEED", u"AUTO", PostWriteInverseTimeBlock),
       "", 0},

      {"a comment goes out as the user typed it",
       [](PostRun& r) { r.SetText(u"[COMMENT]", u"(SLOT [NEXT_X] E{1+1E})", 0); }, Call(PostWriteCommentBlock),
       "(SLOT [NEXT_X] E{1+1E});\r\n", 1},
      {"a comment with a line feed stays one line", [](PostRun& r) { r.SetText(u"[COMMENT]", u"(A\nM30)", 0); },
       Call(PostWriteCommentBlock), "(A M30);\r\n", 1},
      {"numbered comments",
       [](PostRun& r) {
         r.SetText(u"[COMMENT]", u"(HELLO)", 0);
         r.Def()->GENERAL_UseSequencNo = 1;
         // Both settings are switched on for this row, and the comment then takes the number N10
         // like other blocks.
         r.Def()->GENERAL_CommentSequenceMode = 1;
       },
       Call(PostWriteCommentBlock), "N10 (HELLO);\r\n", 1},
      {"comments switched off",
       [](PostRun& r) {
         r.SetText(u"[COMMENT]", u"(HELLO)", 0);
         // Switching comments off suppresses the text but still gives result 1, so the result does
         // not tell whether a line was written.
         r.Def()->GENERAL_CommentOutput = 0;
       },
       Call(PostWriteCommentBlock), "", 1},
      {"part name as it stands, part number with an int value",
       [](PostRun& r) {
         // The bracketed keyword inside the name must come out literally and not be replaced by
         // the tool number.
         r.SetText(u"[PARTNAME]", u"BRACKET [TOOL_NUM]", 0);
         // The number is stored as an integer on purpose. The next row stores a string instead,
         // and then no part number line is written.
         TabSetLong(r.Var(u"[PARTNUM]"), 4711);
       },
       Call(PostWritePartInfoBlocks), "BRACKET [TOOL_NUM];\r\n4711;\r\n", 1},
      {"a part number without an int value is not written",
       [](PostRun& r) { TabSetString(r.Var(u"[PARTNUM]"), u"A-42"); }, Call(PostWritePartInfoBlocks), "", 1},
      {"work offset from prefix and number", [](PostRun& r) { TabSetInt(r.Var(u"[WORK_OFFSET_NUM]"), 54); },
       Call(PostWriteWorkOffsetBlock), "G54;\r\n", 1},
      {"work offset from the definition's block",
       [](PostRun& r) {
         TabSetInt(r.Var(u"[WORK_OFFSET_NUM]"), 2);
         // Text in this variable takes the place of prefix and number. Its keywords are expanded,
         // so P[WORK_OFFSET_NUM] becomes P2, whereas the row before joins G and 54.
         r.SetText(u"[WORK_OFFSET_CODE]", u"G10 L2 P[WORK_OFFSET_NUM]", 0);
       },
       Call(PostWriteWorkOffsetBlock), "G10 L2 P2;\r\n", 1},

      {"program start, one block a line", [](PostRun&) {},
       [](PostRun& r, FILE* nc, FILE* lis) {
         PostWriteProgramStart(r.Def(), r.Table(), nc, lis, r.Index());
         return 0;
       },
       "%;\r\nO1000;\r\n", 0},
      {"program end", [](PostRun&) {},
       [](PostRun& r, FILE* nc, FILE* lis) {
         PostWriteProgramEnd(r.Def(), r.Table(), nc, lis, r.Index());
         return 0;
       },
       "M30;\r\n%;\r\n", 0},
      {"cut motion start and end", [](PostRun&) {},
       [](PostRun& r, FILE* nc, FILE* lis) {
         // Both writers share one capture, so the expected text is their two lines in the order of
         // the calls.
         PostWriteCutMotionStart(r.Def(), r.Table(), nc, lis, r.Index());
         PostWriteCutMotionEnd(r.Def(), r.Table(), nc, lis, r.Index());
         return 0;
       },
       "(CUT START);\r\n(CUT END);\r\n", 0},

      {"first tool change: the first-tool macro",
       [](PostRun& r) {
         r.SetText(u"[TOOL_NUM]", u"3", kPending);
         // The change counter chooses the macro: 1 gives the first-tool macro, and the 2 in the
         // next row gives the ordinary one.
         TabSetInt(r.Var(u"FLG_TLCHANGETIMES"), 1);
       },
       Call(PostWriteToolChangeMacro), "T3 M06 (FIRST);\r\n", 1},
      {"a later tool change: the tool-change macro",
       [](PostRun& r) {
         r.SetText(u"[TOOL_NUM]", u"3", kPending);
         TabSetInt(r.Var(u"FLG_TLCHANGETIMES"), 2);
       },
       Call(PostWriteToolChangeMacro), "T3 M06;\r\n", 1},
      {"a tool change takes the coolant waiting for the next motion",
       [](PostRun& r) {
         r.SetText(u"[TOOL_NUM]", u"3", kPending);
         TabSetInt(r.Var(u"FLG_TLCHANGETIMES"), 2);
         // The waiting coolant is written on its own line after the tool change, not before it.
         TabSetInt(r.Var(u"COOLANT_MODE"), 2);
         r.SetText(u"[CLNT_CODE]", u"M08", 0);
       },
       Call(PostWriteToolChangeMacro), "T3 M06;\r\nM08;\r\n", 1},
      {"no tool pending: nothing, coolant still waiting",
       [](PostRun& r) {
         r.SetText(u"[TOOL_NUM]", u"3", kDone);
         TabSetInt(r.Var(u"COOLANT_MODE"), 2);
         r.SetText(u"[CLNT_CODE]", u"M08", 0);
       },
       [](PostRun& r, FILE* nc, FILE* lis) {
         // Packs two checks into one number: the writer's result times ten plus the coolant mode.
         // Here 0 * 10 + 2 = 2; a writer that returned 1 would give at least 10, and one that used
         // up the coolant would change the last digit.
         return PostWriteToolChangeMacro(r.Def(), r.Table(), nc, lis, r.Index()) * 10 +
                r.Var(u"COOLANT_MODE")->IntValue;
       },
       "", 2},
      {"first-tool macro alone", [](PostRun& r) { r.SetText(u"[TOOL_NUM]", u"7", kPending); },
       Call(PostWriteFirstToolMacro), "T7 M06 (FIRST);\r\n", 1},
      {"next-tool macro alone", [](PostRun& r) { r.SetText(u"[TOOL_NUM]", u"7", kPending); },
       Call(PostWriteNextToolMacro), "T7 M06;\r\n", 1},
      {"cycle off writes the cycle-off code in place of [G_CODE]",
       [](PostRun& r) {
         // Type 30 is one that the writer acts on. The last row sets 5 and expects neither text
         // nor a result.
         TabSetInt(r.Var(u"CYCL_TYPE"), 30);
         r.SetText(u"[CYCL_CLEAR]", u"2.5", 0);
       },
       Call(PostWriteCycleOff), "G80 Z2.5;\r\n", 1},
      {"no cycle off for another cycle type", [](PostRun& r) { TabSetInt(r.Var(u"CYCL_TYPE"), 5); },
       Call(PostWriteCycleOff), "", 0},
  };
  for (const WriterCase& c : cases) {
    // A new run for each row, because the set-ups alter the definition as well as the variables.
    PostRun run(PostDataFile("motion.spm"));
    // Ends the whole test, not just this row, since no later row could prepare the same data
    // either.
    ASSERT_EQ(run.prepared, 0);
    c.setup(run);
    // The captured references are good because Capture has called the writer by the time it
    // returns the text and result.
    const PostRun::Written written = run.Capture([&](FILE* nc, FILE* listing) { return c.write(run, nc, listing); });
    EXPECT_EQ(written.nc, c.nc) << c.name;
    EXPECT_EQ(written.result, c.result) << c.name;
    // A row can produce the right text and still have reported an error, so the count is checked
    // separately.
    EXPECT_EQ(run.Errors(), 0) << c.name;
  }
}

// Follows one run through several writers and checks the variables they leave behind. The steps
// share state, so each sets what it depends on first, and a step moved elsewhere may find
// different settings.
TEST(PostWriters, StateAfterWriting) {
  PostRun run(PostDataFile("motion.spm"));
  ASSERT_EQ(run.prepared, 0);

  run.SetText(u"[COMMENT]", u"(HELLO)", 0);
  run.SetText(u"[NEXT_X]", u"1", kPending);
  run.Capture(
      [&](FILE* nc, FILE* listing) { return PostWriteCommentBlock(run.Def(), run.Table(), nc, listing, run.Index()); });
  // The text is used up by writing it, so the same comment cannot go out a second time.
  EXPECT_EQ(run.Text(u"[COMMENT]"), u"");
  EXPECT_EQ(run.Var(u"[NEXT_X]")->Info, kPending) << "a comment's text marks nothing done";

  // Stays off for the rest of the test; no later step writes a comment.
  run.Def()->GENERAL_CommentOutput = 0;
  run.SetText(u"[COMMENT]", u"(KEPT)", 0);
  run.Capture(
      [&](FILE* nc, FILE* listing) { return PostWriteCommentBlock(run.Def(), run.Table(), nc, listing, run.Index()); });
  // A comment that was not written is kept, in contrast to the one used up above.
  EXPECT_EQ(run.Text(u"[COMMENT]"), u"(KEPT)");

  run.SetText(u"[PARTNAME]", u"BRACKET", 0);
  run.Capture([&](FILE* nc, FILE* listing) {
    return PostWritePartInfoBlocks(run.Def(), run.Table(), nc, listing, run.Index());
  });
  EXPECT_EQ(run.Text(u"[PARTNAME]"), u"");

  run.SetText(u"[TOOL_NUM]", u"3", kPending);
  TabSetInt(run.Var(u"COOLANT_MODE"), 2);
  run.SetText(u"[CLNT_CODE]", u"M08", 0);
  run.Capture([&](FILE* nc, FILE* listing) {
    return PostWriteToolChangeMacro(run.Def(), run.Table(), nc, listing, run.Index());
  });
  EXPECT_EQ(run.Var(u"[TOOL_NUM]")->Info, kDone);
  // A tool change moves the waiting coolant from mode 2 to 1, while writing it at once, further
  // down, moves 3 to 0.
  EXPECT_EQ(run.Var(u"COOLANT_MODE")->IntValue, 1);
  EXPECT_EQ(run.Text(u"[COOLANT_OFF]"), u"M09");

  TabSetInt(run.Var(u"COOLANT_MODE"), 3);
  // Clears the M09 left by the tool change, so that the check below can only pass if the coolant
  // writer sets it again.
  run.SetText(u"[COOLANT_OFF]", u"", 0);
  run.Capture(
      [&](FILE* nc, FILE* listing) { return PostWriteCoolantNow(run.Def(), run.Table(), nc, listing, run.Index()); });
  EXPECT_EQ(run.Var(u"COOLANT_MODE")->IntValue, 0);
  EXPECT_EQ(run.Text(u"[COOLANT_OFF]"), u"M09");

  TabSetInt(run.Var(u"CYCL_TYPE"), 30);
  // This and the next line start from values that differ from the expected ones; otherwise the
  // checks could pass with nothing reset.
  run.SetText(u"BEF_URMODE", u"[CYCL_CODE]", 0);
  run.Var(u"[FEEDRATE]")->Info = kDone;
  run.Capture(
      [&](FILE* nc, FILE* listing) { return PostWriteCycleOff(run.Def(), run.Table(), nc, listing, run.Index()); });
  EXPECT_EQ(run.Var(u"CYCL_TYPE")->IntValue, 0);
  // The variable holds the keyword itself, not the code it expands to.
  EXPECT_EQ(run.Text(u"[G_CODE]"), u"[LINEAR]");
  EXPECT_EQ(run.Text(u"BEF_URMODE"), u"[LINEAR]");
  EXPECT_EQ(run.Var(u"[FEEDRATE]")->Info, kPending) << "the cycle-off phase reset";
}

// The setter only prepares variables and writes no block, so text and state are read straight from
// the run. The calls build on each other: the zero case relies on the text left by the first.
TEST(PostWriters, Extrusion) {
  PostRun run(PostDataFile("motion.spm"));
  ASSERT_EQ(run.prepared, 0);
  run.Def()->_3PEXTRUSION_NumOfDecimalPlaces = 3;
  EXPECT_EQ(PostSetExtrusion(1.23456, run.Def(), run.Index()), 1);
  // Rounded, not cut off, to the three places set above: 1.23456 becomes 1.235, where cutting
  // would give 1.234.
  EXPECT_EQ(run.Text(u"[EXTRUSION]"), u"1.235");
  EXPECT_EQ(run.Var(u"[EXTRUSION_BLK]")->Info, kPending);
  EXPECT_EQ(PostSetExtrusion(0, run.Def(), run.Index()), 1);
  // A zero amount still succeeds, but it cancels the pending block and leaves the earlier text
  // 1.235 untouched.
  EXPECT_EQ(run.Var(u"[EXTRUSION_BLK]")->Info, kDone);
  EXPECT_EQ(run.Text(u"[EXTRUSION]"), u"1.235");
  // Without a definition there is no number of places to format with, and the setter reports 0.
  EXPECT_EQ(PostSetExtrusion(2, nullptr, run.Index()), 0);
}

// Calls several writers with one essential argument unusable at a time. Each must give result 0
// and no text, without reading through the null pointer.
TEST(PostWriters, NothingWithoutARun) {
  PostRun run(PostDataFile("motion.spm"));
  ASSERT_EQ(run.prepared, 0);
  // Gives the motion writers something to write, as this state yields G00 X1 Y2 Z3 and result 1
  // with proper arguments. Their empty output is then due to the arguments.
  Motion(run, u"[RAPID]", 0);
  // An index that exists but has no slot filled, which a check of the index pointer alone would
  // not catch.
  POSTVAR_t* empty[POSTVAR_SLOT_COUNT] = {};
  // The wrappers leave open only what varies: definition, index and NC file. The table is the
  // run's real one and the listing is null throughout.
  const std::vector<std::function<int(const POSTDEF_t*, POSTVAR_t**, FILE*)>> writers = {
      [&](const POSTDEF_t* d, POSTVAR_t** i, FILE* nc) { return PostWriteMotionBlock(d, run.Table(), nc, nullptr, i); },
      [&](const POSTDEF_t* d, POSTVAR_t** i, FILE* nc) {
        return PostWriteMotionCodeBlocks(d, run.Table(), nc, nullptr, i);
      },
      [&](const POSTDEF_t* d, POSTVAR_t** i, FILE* nc) {
        return PostWriteRotaryLinearIfReady(d, run.Table(), nc, nullptr, i);
      },
      [&](const POSTDEF_t* d, POSTVAR_t** i, FILE* nc) {
        return PostWriteCommentBlock(d, run.Table(), nc, nullptr, i);
      },
      [&](const POSTDEF_t* d, POSTVAR_t** i, FILE* nc) {
        return PostWriteToolChangeMacro(d, run.Table(), nc, nullptr, i);
      },
  };
  for (const auto& write : writers) {
    // Three pairs: no definition, no index, and an index of null slots. The first spells out its
    // type so that the bare braces after it can convert to the same type.
    for (const auto& args :
         {std::pair<const POSTDEF_t*, POSTVAR_t**>{nullptr, run.Index()}, {run.Def(), nullptr}, {run.Def(), empty}}) {
      // The run is reused for all combinations, which works because a refused call has no output
      // to carry over; each capture returns its own text.
      const PostRun::Written written = run.Capture([&](FILE* nc, FILE*) { return write(args.first, args.second, nc); });
      EXPECT_EQ(written.result, 0);
      EXPECT_EQ(written.nc, "");
    }
  }
}
