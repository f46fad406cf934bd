/*
 * Checks how a drilling, tapping or threading cycle becomes post variables and NC code. Applying a
 * record picks the cycle type, its code text and the derived numbers; writing a block then fills
 * in the hole values and puts out the lines, so a block needs an applied cycle first. CYCL_TYPE
 * carries the state between the two: 0 means no cycle and 30 a cycle that has ended.
 */
#include "postcycle.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cls.h"
#include "error.h"
#include "error_recorder.h"
#include "post_fixture.h"
#include "postengine.h"
#include "postslot.h"
#include "pwr.h"
#include "scoped_env.h"

namespace {

// A record with the mark set starts a cycle; one that is all zeros, like off further down, ends
// it.
CLSCYCLE_t OnCycle(int kind, int variant) {
  CLSCYCLE_t cycle{};
  cycle.kind = kind;
  cycle.variant = variant;
  cycle.cycleMark = 1;
  return cycle;
}

struct CycleRun {
  PostRun run{PostDataFile("e2e/ngc.spm")};

  // Replaces the listing text on each call that asks for it, so a note from an earlier call cannot
  // satisfy a later check.
  int Apply(const CLSCYCLE_t& cycle, std::string* listing = nullptr, int* active = nullptr) {
    int localActive = 0;
    const PostRun::Written written = run.Capture([&](FILE*, FILE* lis) {
      return PostApplyCycleRecord(&cycle, run.Def(), lis, run.Index(), active != nullptr ? active : &localActive);
    });
    if (listing != nullptr) *listing = written.listing;
    return written.result;
  }
  int Type() { return run.Var(u"CYCL_TYPE")->IntValue; }
};

}  // namespace

// The variant picks the cycle type, and the type its code text.
TEST(PostApplyCycleRecord, VariantChoosesTypeAndCode) {
  struct Case {
    int kind, variant, tapVariant;
    double dwell, orient;
    int type;
    const char16_t* code;  // as ngc.spm and the factory defaults give it
  };
  // Dwell and orientation refine the variant: variant 1 is type 2 without dwell and type 1 with
  // it, and variant 6 gives 8, 9, 10 or 11 for the four combinations. A tapVariant of 24 turns 16
  // into 38 and 17 into 39; 13 leaves 17.
  const Case cases[] = {
      {100, 1, 0, 0, 0, 2, u"G81"},    {100, 1, 0, 1, 0, 1, u"G82"},    {100, 2, 0, 0, 0, 3, u"G83"},
      {100, 3, 0, 0, 0, 5, u"G82"},    {100, 4, 0, 0, 0, 4, u"G73"},    {120, 5, 0, 1, 0, 6, u"G89"},
      {120, 5, 0, 0, 0, 7, u"G85"},    {120, 6, 0, 1, 1, 8, u"G76"},    {120, 6, 0, 0, 1, 10, u"G76"},
      {120, 6, 0, 1, 0, 9, u"G86"},    {120, 6, 0, 0, 0, 11, u"G86"},   {120, 7, 0, 1, 0, 12, u"G87"},
      {120, 8, 0, 0, 0, 15, u"G86"},   {110, 9, 0, 0, 0, 16, u"G84"},   {110, 9, 24, 0, 0, 38, u"G84"},
      {110, 10, 24, 0, 0, 39, u"G84"}, {110, 10, 13, 0, 0, 17, u"G84"},
  };
  for (const Case& c : cases) {
    CycleRun r;
    ASSERT_EQ(r.run.prepared, 0);
    CLSCYCLE_t cycle = OnCycle(c.kind, c.variant);
    cycle.tapVariant = c.tapVariant;
    cycle.dwell = c.dwell;
    cycle.orientation = c.orient;
    int active = 0;
    EXPECT_EQ(r.Apply(cycle, nullptr, &active), 1) << c.variant;
    EXPECT_EQ(active, 1);
    EXPECT_EQ(r.Type(), c.type) << c.kind << "/" << c.variant;
    EXPECT_EQ(r.run.Text(u"[CYCL_CODE]"), c.code) << c.type;
    // G_CODE holds a reference to the other variable, not the code itself.
    EXPECT_EQ(r.run.Text(u"[G_CODE]"), u"[CYCL_CODE]");
  }
}

// A variant without a type, an empty code text and a cycle end without a
// cycle: their codes and listing notes.
TEST(PostApplyCycleRecord, FailuresAndNotes) {
  CycleRun r;
  ASSERT_EQ(r.run.prepared, 0);
  std::string listing;
  {
    ScopedErrorRecorder errors;
    EXPECT_EQ(r.Apply(OnCycle(120, -1), &listing), ERR_BAD_ARGUMENT);
    EXPECT_EQ(errors.Codes().front(), ERR_BAD_ARGUMENT);
  }
  EXPECT_EQ(r.Type(), 0);
  // Empties the code text for type 2, the type this record would choose. The call then fails, and
  // both the type and CYCL_CODE are left empty.
  r.run.Def()->CYCLES_DrillNoDwell[0] = 0;
  {
    ScopedErrorRecorder errors;
    EXPECT_EQ(r.Apply(OnCycle(100, 1), &listing), ERR_DEGENERATE);
  }
  EXPECT_EQ(listing, "This cycle operation is not effective.\r\n\r\n");
  EXPECT_EQ(r.Type(), 0);
  EXPECT_EQ(r.run.Text(u"[CYCL_CODE]"), u"");

  // The type is 0 here, so the end finds no cycle and leaves a note, yet it returns 1 and clears
  // active. After a real cycle the end is silent and sets type 30; another end then finds nothing
  // to close.
  const CLSCYCLE_t off{};
  int active = 1;
  EXPECT_EQ(r.Apply(off, &listing, &active), 1);
  EXPECT_EQ(active, 0);
  EXPECT_EQ(listing, "Previous cycle code was not found\r\n\r\n");
  EXPECT_EQ(r.Apply(OnCycle(100, 2)), 1);
  EXPECT_EQ(r.Apply(off, &listing), 1);
  EXPECT_EQ(listing, "");
  EXPECT_EQ(r.Type(), 30);
  EXPECT_EQ(r.Apply(off, &listing), 1);  // two ends in a row
  EXPECT_EQ(listing, "Previous cycle code was not found\r\n\r\n");

  CLSCYCLE_t cycle = OnCycle(100, 1);
  EXPECT_EQ(PostApplyCycleRecord(&cycle, nullptr, nullptr, r.run.Index(), nullptr), 0);
  EXPECT_EQ(PostApplyCycleRecord(nullptr, r.run.Def(), nullptr, r.run.Index(), nullptr), 0);
}

// Peck steps: ceil(depth / increment), the start depth, and a bound on the
// count that a tiny increment would make endless.
TEST(PostApplyCycleRecord, PeckSteps) {
  struct Case {
    double depth, increment;
    int steps;
    double startDepth;
    bool tooMany;
  };
  // 1.2 / 0.5 = 2.4 is rounded up to 3 steps, starting at one increment. A depth of exactly one
  // increment starts at 0, a smaller one at the depth itself. 10 / 1e-3 = 10000 is still accepted;
  // 10 / 9.9e-4, about 10101, is not.
  const Case cases[] = {
      {1.2, 0.5, 3, 0.5, false},      {0.5, 0.5, 1, 0, false}, {0.3, 0.5, 1, 0.3, false},
      {10, 1e-3, 10000, 1e-3, false}, {10, 1e-13, 0, 0, true}, {10, 9.9e-4, 0, 0, true},
  };
  for (const Case& c : cases) {
    CycleRun r;
    ASSERT_EQ(r.run.prepared, 0);
    // A scale of 2 shows that the start depth is stored in output units: 0.5 becomes 1.
    r.run.Var(u"SCALE_FOR_UNITS")->DoubleValue = 2;
    r.run.Def()->MOTION_NumOfDecimalPlaces = 4;
    CLSCYCLE_t cycle = OnCycle(100, 2);
    cycle.depth = c.depth;
    cycle.increment = c.increment;
    std::string listing;
    // Too many steps do not fail the call: it returns 1 with a step count of 0, one reported error
    // and a note.
    EXPECT_EQ(r.Apply(cycle, &listing), 1);
    EXPECT_EQ(r.run.Var(u"[CYCL_NUM_STEPS]")->IntValue, c.steps) << c.increment;
    EXPECT_DOUBLE_EQ(r.run.Var(u"[STEP_START_DEPTH]")->DoubleValue, 2 * c.startDepth) << c.increment;
    EXPECT_EQ(r.run.Errors(), c.tooMany ? 1 : 0);
    EXPECT_EQ(listing, c.tooMany ? "Too many cycle steps\r\n\r\n" : "") << c.increment;
  }
}

// The tapping feed is pitch times spindle speed, kept within the feed limits
// with a note; a pitch of 0 gives 0.
TEST(PostApplyCycleRecord, TappingFeed) {
  struct Case {
    double pitch, spindle;
    const char16_t* ipr;
    const char16_t* inverse;
    const char* note;
  };
  // 1.25 * 500 = 625 needs no limit. 2 * 4000 = 8000 is cut to 5000 and 0.001 * 500 = 0.5 is
  // raised to 1. A pitch of 0 is not raised to the lower limit, and its inverse is given as 0
  // instead of dividing by zero.
  const Case cases[] = {
      {1.25, 500, u"625.0", u"0.8", ""},
      {0, 500, u"0.0", u"0.0", ""},
      {2, 4000, u"5000.0", u"0.5", "Feed Rate 8000.000000 -> 5000\r\n\r\n"},
      {0.001, 500, u"1.0", u"1000.", "Feed Rate 0.500000 -> 1\r\n\r\n"},
  };
  for (const Case& c : cases) {
    CycleRun r;
    ASSERT_EQ(r.run.prepared, 0);
    r.run.Var(u"[SPINDLE_SPD]")->DoubleValue = c.spindle;
    CLSCYCLE_t cycle = OnCycle(110, 9);
    cycle.pitch = c.pitch;
    std::string listing;
    EXPECT_EQ(r.Apply(cycle, &listing), 1);
    EXPECT_EQ(r.run.Text(u"[CYCL_IPR]"), c.ipr) << c.pitch;
    EXPECT_EQ(r.run.Text(u"[CYCL_1/TPI]"), c.inverse) << c.pitch;
    EXPECT_EQ(listing, c.note);
  }
}

// A hole: Z values from "[NEXT_Z]", the countersink depth from the tool
// angle, the code lines; a continuing cycle keeps X and Y or writes the
// optimised line.
TEST(PostWriteCycleBlock, HoleValuesAndLines) {
  CycleRun r;
  ASSERT_EQ(r.run.prepared, 0);
  // No cycle has been applied yet, so there is nothing to write.
  EXPECT_EQ(PostWriteCycleBlock(0, r.run.Def(), r.run.Table(), nullptr, nullptr, r.run.Index()), -1);
  CLSCYCLE_t cycle = OnCycle(100, 3);  // countersink
  cycle.depth = 4;
  cycle.clearance = 2;
  cycle.csinkAngle = 90;
  cycle.csinkDiameter = 8;
  cycle.feed = 50;
  ASSERT_EQ(r.Apply(cycle), 1);
  PostSetLines(r.run.Def()->CYCLES_CounterSinkCode,
               {u"[G_CODE] [NEXT_X] [NEXT_Y] Z[CYCL_CSINK_DEPTH] R[CYCL_Z+CLEAR] C[CYCL_CSINK_DEPTH+CLEAR]"});
  r.run.SetText(u"[NEXT_X]", u"1.", POSTVAR_INFO_PENDING);
  r.run.SetText(u"[NEXT_Y]", u"2.", POSTVAR_INFO_PENDING);
  r.run.Var(u"[NEXT_Z]")->DoubleValue = 10;
  const PostRun::Written hole = r.run.Capture(
      [&](FILE* nc, FILE* lis) { return PostWriteCycleBlock(0, r.run.Def(), r.run.Table(), nc, lis, r.run.Index()); });
  // With NEXT_Z at 10, depth 4 and clearance 2, Z is 10 - 4 = 6, R is 10 + 2 = 12 and C is 4 + 2 =
  // 6. The countersink's 4 is half the diameter of 8 times the tangent.
  EXPECT_EQ(hole.result, 0);
  // tan((90 - 45) degrees) = 1: the countersink reaches 4 below the top.
  EXPECT_EQ(hole.nc, "G82 X1. Y2. Z6. R12. C6.\r\n");
  EXPECT_EQ(r.run.Text(u"[CYCL_Z-DEPTH]"), u"6.");
  EXPECT_EQ(r.run.Text(u"[CYCL_Z+DEPTH+CLEAR]"), u"16.");

  // Y is not set again, so it is no longer pending after the first hole and stays out of the
  // continued line.
  r.run.SetText(u"[NEXT_X]", u"3.", POSTVAR_INFO_PENDING);
  const PostRun::Written continued = r.run.Capture(
      [&](FILE* nc, FILE* lis) { return PostWriteCycleBlock(1, r.run.Def(), r.run.Table(), nc, lis, r.run.Index()); });
  // The blank in front of the X word goes with it.
  EXPECT_EQ(continued.nc, " X3.\r\n");
  // A filled OptCycleCoordBlk takes the place of the cycle's own lines when the cycle continues.
  const std::u16string optimized = u"X[NEXT_ABS_X]";
  std::copy(optimized.begin(), optimized.end() + 1, r.run.Def()->CYCLES_OptCycleCoordBlk);
  r.run.Var(u"[NEXT_ABS_X]")->DoubleValue = 7;
  r.run.SetText(u"[NEXT_ABS_X]", u"7.", 0);
  const PostRun::Written optimisedLine = r.run.Capture(
      [&](FILE* nc, FILE* lis) { return PostWriteCycleBlock(1, r.run.Def(), r.run.Table(), nc, lis, r.run.Index()); });
  EXPECT_EQ(optimisedLine.nc, "X7.\r\n");
  EXPECT_EQ(optimisedLine.result, 0);

  // A tool angle of 118 degrees: tan(31 degrees).
  r.run.Var(u"CYCL_TLANGL")->DoubleValue = 118;
  r.run.Capture(
      [&](FILE* nc, FILE* lis) { return PostWriteCycleBlock(0, r.run.Def(), r.run.Table(), nc, lis, r.run.Index()); });
  EXPECT_EQ(r.run.Text(u"[CYCL_CSINK_DEPTH]"), u"7.597");

  ScopedErrorRecorder errors;
  // An unknown type is refused with an error, while type 30, a finished cycle, gives the same -1
  // as a run without a cycle.
  r.run.Var(u"CYCL_TYPE")->IntValue = 40;
  EXPECT_EQ(PostWriteCycleBlock(0, r.run.Def(), r.run.Table(), nullptr, nullptr, r.run.Index()), ERR_BAD_ARGUMENT);
  r.run.Var(u"CYCL_TYPE")->IntValue = 30;
  EXPECT_EQ(PostWriteCycleBlock(0, r.run.Def(), r.run.Table(), nullptr, nullptr, r.run.Index()), -1);
}

// Thread variables: lengths in output units, the angle in degrees whatever
// the unit; a thread kind other than 0-2 is refused.
TEST(CPostOutputCycle, ThreadVariablesAndKinds) {
  ScopedEnv zScale("TXPOST_ZSCALEFACTOR", nullptr);
  PostRun run(PostDataFile("e2e/lathe.spm"));
  ASSERT_EQ(run.prepared, 0);
  // The factor gives 1 * 25.4 = 25.4 and 0.05 * 25.4 = 1.27. The first depth, 0.254, comes out as
  // 254, without point or leading zero.
  run.Var(u"SCALE_FOR_UNITS")->DoubleValue = 25.4;
  CLS_t* toolpath = nullptr;
  ASSERT_EQ(ClsCreate(&toolpath), 0);
  CLSTHREAD_t thread{};
  thread.style = 1;
  thread.v1 = 1;     // major diameter
  thread.v5 = 60;    // angle
  thread.v6 = 0.05;  // pitch
  thread.v9 = 0.01;  // first depth
  int number = 5;
  EXPECT_EQ(run.post.OutputCycle(&number, toolpath, &thread, run.Def(), run.Table(), nullptr, nullptr, 0), 1);
  EXPECT_EQ(run.Text(u"[THREAD_MAJOR_DIA]"), u"25.4");
  EXPECT_EQ(run.Text(u"[THREAD_PITCH]"), u"1.27");
  EXPECT_EQ(run.Text(u"[THREAD_ANGLE]"), u"60");
  EXPECT_EQ(run.Text(u"[THREAD_FIRST_DEPTH]"), u"254");
  EXPECT_EQ(run.Var(u"CYCL_TYPE")->IntValue, 32);
  EXPECT_EQ(number, 5);

  // A refused style also resets the type, so the 32 of the thread before does not linger. A
  // missing toolpath gives 0 instead of an error code.
  thread.style = 3;
  ScopedErrorRecorder errors;
  EXPECT_EQ(run.post.OutputCycle(&number, toolpath, &thread, run.Def(), run.Table(), nullptr, nullptr, 0),
            ERR_BAD_ARGUMENT);
  EXPECT_EQ(run.Var(u"CYCL_TYPE")->IntValue, 0);
  EXPECT_EQ(run.post.OutputCycle(&number, nullptr, &thread, run.Def(), run.Table(), nullptr, nullptr, 0), 0);
  ClsDestroy(&toolpath);
}
