/*
 * Checks how toolpath records (positions, feeds, arcs, helixes, motion markers and cycle links)
 * turn into variable texts, variable states and NC or listing output of a post. The larger tests
 * are tables: a case gets a fresh PostRun on motion.spm, changes variables or settings in its
 * setup, calls the function under test and compares the return value and what the run holds
 * afterwards. An expected text can therefore depend on the data file as well as on the setup.
 * Helpers in the unnamed namespaces build records and prime the last position, and ExpectVars
 * compares the variables. The last tests work on record lists, taking markers off one by one or
 * comparing a list, written as a string of letters, before and after.
 */
#include "postmotion.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cls.h"
#include "cls_fixture.h"
#include "clsappend.h"
#include "clsmotion.h"
#include "clsquery.h"
#include "error_recorder.h"
#include "file.h"
#include "post_fixture.h"
#include "pwr.h"
#include "pwrtabutil.h"
#include "scoped_env.h"
#include "tab.h"

namespace {

constexpr int kPending = POSTVAR_INFO_PENDING;
constexpr int kDone = POSTVAR_INFO_DONE;
constexpr int kAny = -1;

using Prepare = std::function<void(PostRun&)>;

// What a variable holds afterwards: its text and (unless kAny) its state.
struct VarState {
  const char16_t* keyword;
  const char16_t* text;
  int info = kAny;
};

// The case name goes into the failure messages because a table sends many cases through the same
// assertions. The keyword is narrowed character by character for the message, which suits the
// ASCII keywords used here. The null test keeps a variable that was not found from being
// dereferenced, so its text and state are not compared here.
void ExpectVars(PostRun& run, const std::vector<VarState>& states, const char* name) {
  for (const VarState& state : states) {
    POSTVAR_t* var = run.Var(state.keyword);
    if (var == nullptr) continue;
    const std::u16string keyword(state.keyword);
    EXPECT_EQ(std::u16string(var->StringValue), std::u16string(state.text))
        << name << ": " << std::string(keyword.begin(), keyword.end());
    if (state.info != kAny) {
      EXPECT_EQ(var->Info, state.info) << name << ": state of " << std::string(keyword.begin(), keyword.end());
    }
  }
}

// The last output position: absolute values of both points and NEXT texts.
void Previous(PostRun& run, double x, double y, double z) {
  const char16_t* absolute[] = {u"[NEXT_ABS_X]",     u"[NEXT_ABS_Y]",     u"[NEXT_ABS_Z]",
                                u"[NEXT_ABS_X_WCS]", u"[NEXT_ABS_Y_WCS]", u"[NEXT_ABS_Z_WCS]"};
  // The same x, y and z serve both points, in the order of the keywords above, so a later Goto
  // without a second point differs from neither half. Words such as [NEXT_X] are left alone, which
  // is why the unchanged cases still expect their initial "0.0".
  const double values[] = {x, y, z, x, y, z};
  for (int i = 0; i < 6; ++i) TabSetDoubleFmt(run.Var(absolute[i]), values[i], 3, 0, 3, 0);
}

// The second point travels in the first three reserved values of the record. Without one it
// repeats the first point, so a move such as X 10 to 12 changes two words, [NEXT_X] and
// [NEXT_X_WCS], and counts as 2.
CLSGOTO_t Goto(POINT3_t point, std::optional<POINT3_t> second = std::nullopt) {
  CLSGOTO_t position{};
  position.point = point;
  const POINT3_t other = second.value_or(point);
  position.reserved[0] = other.x;
  position.reserved[1] = other.y;
  position.reserved[2] = other.z;
  return position;
}

// A seen of 0 marks the first position of the run, which is output without comparing it with the
// last one. The count is the expected return value: the axis words made pending over both points,
// three axes each, so from 0 to 6.
struct PositionCase {
  const char* name;
  Prepare setup;
  CLSGOTO_t position;
  int seen;
  bool force;
  double zScale;
  int count;
  std::vector<VarState> expect;
};

}  // namespace

TEST(PostSetPosition, VariablesByRecordSettingsAndState) {
  // Change is judged on rounded values: 10.0004 becomes 10.000 and equals the last X, while
  // 10.0006 becomes 10.001 and counts. The tool offset is added to Z before scaling: (10 + 2) *
  // 0.5 = 6, where the other order would give 7. In the start point case, marking [START_Y] done
  // also leaves [START_Y_WCS] at its old text. The polar case has X 0 and Y 10, hence length 10
  // and angle 90.
  const std::vector<PositionCase> cases = {
      {"the first position outputs every axis, also when unchanged",
       [](PostRun&) {},
       Goto({0, 0, 0}),
       0,
       false,
       1,
       6,
       {{u"[NEXT_X]", u"0.", kPending}, {u"[NEXT_Z]", u"0.", kPending}, {u"[NEXT_Y_WCS]", u"0.", kPending}}},
      {"an unchanged position outputs nothing",
       [](PostRun& r) { Previous(r, 10, 5, 1); },
       Goto({10, 5, 1}),
       1,
       false,
       1,
       0,
       {{u"[NEXT_X]", u"0.0", kDone}, {u"[NEXT_X_WCS]", u"0.0", kDone}}},
      {"one changed axis",
       [](PostRun& r) { Previous(r, 10, 5, 1); },
       Goto({12, 5, 1}),
       1,
       false,
       1,
       2,
       {{u"[NEXT_X]", u"12.", kPending},
        {u"[NEXT_ABS_X]", u"12."},
        {u"[NEXT_NONMDL_X]", u"12."},
        {u"[NEXT_Y]", u"0.0", kDone},
        {u"[NEXT_X_WCS]", u"12.", kPending}}},
      {"the second point is the record's own",
       [](PostRun& r) { Previous(r, 10, 5, 1); },
       Goto({10, 5, 1}, POINT3_t{10, 7, 1}),
       1,
       false,
       1,
       1,
       {{u"[NEXT_Y]", u"0.0", kDone}, {u"[NEXT_Y_WCS]", u"7.", kPending}}},
      {"modal coordinates off: every axis",
       [](PostRun& r) {
         Previous(r, 10, 5, 1);
         // With the modal setting off, the comparison with the last position no longer suppresses
         // a word, so the unchanged 10, 5, 1 still makes six words pending.
         r.Def()->GENERAL_ModalXYZ = 0;
       },
       Goto({10, 5, 1}),
       1,
       false,
       1,
       6,
       {{u"[NEXT_Y]", u"5.", kPending}}},
      {"the force flag makes unchanged axes pending with their old text",
       [](PostRun& r) {
         Previous(r, 10, 5, 1);
         // Previous fills the absolute values and not [NEXT_Y], so the old text has to be set by
         // hand. The done state matters too: the case then shows that the force flag alone brings
         // the word back to pending.
         r.SetText(u"[NEXT_Y]", u"5.", kDone);
       },
       Goto({10, 5, 1}),
       1,
       true,
       1,
       6,
       {{u"[NEXT_Y]", u"5.", kPending}}},
      {"forced in incremental mode: an unchanged axis moves by 0, not by its last increment",
       [](PostRun& r) {
         Previous(r, 10, 5, 1);
         r.Def()->GENERAL_Mode = 1;
         // A leftover increment of 2.5 stands for the move before. Forcing the word out with that
         // text would move the axis another 2.5, so the expected text is the real increment, 10 -
         // 10 = 0, while [NEXT_ABS_X] stays at 10.
         r.SetText(u"[NEXT_X]", u"2.5", kDone);
         r.SetText(u"[NEXT_X_WCS]", u"2.5", kDone);
       },
       Goto({10, 5, 1}),
       1,
       true,
       1,
       6,
       {{u"[NEXT_X]", u"0.", kPending},
        {u"[NEXT_NONMDL_X]", u"0."},
        {u"[NEXT_X_WCS]", u"0.", kPending},
        {u"[NEXT_ABS_X]", u"10."}}},
      {"a change that rounds away is no change",
       [](PostRun& r) { Previous(r, 10, 5, 1); },
       Goto({10.0004, 5, 1}),
       1,
       false,
       1,
       0,
       {{u"[NEXT_X]", u"0.0", kDone}}},
      {"a change in the last decimal is one",
       [](PostRun& r) { Previous(r, 10, 5, 1); },
       Goto({10.0006, 5, 1}),
       1,
       false,
       1,
       2,
       {{u"[NEXT_X]", u"10.001", kPending}}},
      {"incremental output: the increment from the last absolute value",
       [](PostRun& r) {
         Previous(r, 10, 5, 1);
         // In incremental mode the word carries 12.5 - 10 = 2.5, but [NEXT_ABS_X] goes on holding
         // 12.5. The next increment is measured from that absolute value, so the two must not be
         // mixed up.
         r.Def()->GENERAL_Mode = 1;
       },
       Goto({12.5, 5, 1}),
       1,
       false,
       1,
       2,
       {{u"[NEXT_X]", u"2.5", kPending},
        {u"[NEXT_ABS_X]", u"12.5"},
        {u"[NEXT_NONMDL_X]", u"2.5"},
        {u"[NEXT_X_WCS]", u"2.5", kPending}}},
      {"unit and axis scale factors",
       [](PostRun& r) {
         TabSetDouble(r.Var(u"SCALE_FOR_UNITS"), 25.4);
         // The unit factor applies to both axes and the axis factor to its own: X is 1 * 25.4 * -1
         // = -25.4, and Y is 0.5 * 25.4 = 12.7 without the sign change.
         r.Def()->MOTION_ScaleFactorX = -1;
       },
       Goto({1, 0.5, 0}),
       0,
       false,
       1,
       6,
       {{u"[NEXT_X]", u"-25.4"}, {u"[NEXT_Y]", u"12.7"}}},
      {"Z offset by the tool, then the Z scale",
       [](PostRun& r) { TabSetDouble(r.Var(u"[TOOL_ZOFFSET]"), 2); },
       Goto({0, 0, 10}),
       0,
       false,
       0.5,
       6,
       {{u"[NEXT_Z]", u"6."}, {u"[NEXT_Z_WCS]", u"6."}}},
      {"the start point is taken once",
       [](PostRun& r) { r.Var(u"[START_Y]")->Info = kDone; },
       Goto({3, 4, 5}, POINT3_t{6, 7, 8}),
       0,
       false,
       1,
       6,
       {{u"[START_X]", u"3.", kDone},
        {u"[START_X_WCS]", u"6.", kDone},
        {u"[START_Y]", u"0.0", kDone},
        {u"[START_Y_WCS]", u"0.0"}}},
      {"CURR holds the output before",
       [](PostRun& r) {
         Previous(r, 10, 5, 1);
         // The CURR words take the texts that the NEXT words held before the move, so those texts
         // must exist first. After the move to X 11, [CURR_X] is expected to read 10.
         r.SetText(u"[NEXT_X]", u"10.", kDone);
         r.SetText(u"[NEXT_X_WCS]", u"10.", kDone);
       },
       Goto({11, 5, 1}),
       1,
       false,
       1,
       2,
       {{u"[CURR_X]", u"10."}, {u"[CURR_X_WCS]", u"10."}}},
      {"polar values of the first position",
       [](PostRun&) {},
       Goto({0, 10, 0}),
       0,
       false,
       1,
       6,
       {{u"[NEXT_NONMDL_L]", u"10."}, {u"[NEXT_NONMDL_E]", u"90."}}},
  };
  for (const PositionCase& c : cases) {
    // A call leaves texts, states and settings behind in the run, so sharing one between cases
    // would make the results depend on their order.
    PostRun run(PostDataFile("motion.spm"));
    // A failed ASSERT leaves the whole test function, so the remaining cases are not run either.
    // That is wanted here, since the setup and the call below dereference what the preparation
    // should have provided.
    ASSERT_EQ(run.prepared, 0);
    c.setup(run);
    const bool force = c.force;
    // The force flag is handed over by address and is optional: the tests below pass null for it
    // and get ordinary, unforced output.
    EXPECT_EQ(PostSetPosition(&c.position, c.zScale, c.seen, run.Def(), run.Index(), &force), c.count) << c.name;
    ExpectVars(run, c.expect, c.name);
  }
}

TEST(PostSetPosition, ToolLengthSwitch) {
  struct Case {
    const char* value;
    const char16_t* z;
  };
  // The tool length of 5 is added to Z 10 for "1" and also for "10", so the switch is not an exact
  // comparison with "1". With "0" or with no variable set, Z stays 10. The first element names
  // Case so that the type of the braced list can be deduced from it.
  for (const Case& c : {Case{"1", u"15."}, {"10", u"15."}, {"0", u"10."}, {"", u"10."}, {nullptr, u"10."}}) {
    // The environment must be in place before the run is prepared and stay so until the position
    // has been set. The object's scope, one pass of the loop, covers both.
    ScopedEnv env("TXPOST_ZOFFSETBYTOOLLENGTH", c.value);
    PostRun run(PostDataFile("motion.spm"));
    ASSERT_EQ(run.prepared, 0);
    TabSetDouble(run.Var(u"[TOOL_LENGTH]"), 5);
    const CLSGOTO_t position = Goto({0, 0, 10});
    PostSetPosition(&position, 1, 0, run.Def(), run.Index(), nullptr);
    EXPECT_EQ(run.Text(u"[NEXT_Z]"), c.z) << (c.value != nullptr ? c.value : "unset");
  }
}

TEST(PostSetPosition, MissingInputChangesNothing) {
  PostRun run(PostDataFile("motion.spm"));
  ASSERT_EQ(run.prepared, 0);
  const CLSGOTO_t position = Goto({7, 8, 9});
  // A full-length table of null slots stands for a post in which no variable was found. It differs
  // from a null table pointer, because the slots can be read and each step has to find its own
  // entry missing.
  POSTVAR_t* empty[POSTVAR_SLOT_COUNT] = {};
  EXPECT_EQ(PostSetPosition(nullptr, 1, 0, run.Def(), run.Index(), nullptr), 0);
  EXPECT_EQ(PostSetPosition(&position, 1, 0, nullptr, run.Index(), nullptr), 0);
  EXPECT_EQ(PostSetPosition(&position, 1, 0, run.Def(), nullptr, nullptr), 0);
  EXPECT_EQ(PostSetPosition(&position, 1, 0, run.Def(), empty, nullptr), 0);
  EXPECT_EQ(run.Text(u"[NEXT_X]"), u"0.0");

  // A missing variable skips only its own step.
  run.Index()[89] = nullptr;  // "[NEXT_Y]"
  // Five of the six words remain because clearing the slot affects [NEXT_Y] and not its
  // second-point partner, which still gets 8. The variable itself stays in the run and can be read
  // by keyword below, where it shows its untouched "0.0".
  EXPECT_EQ(PostSetPosition(&position, 1, 0, run.Def(), run.Index(), nullptr), 5);
  EXPECT_EQ(run.Text(u"[NEXT_X]"), u"7.");
  EXPECT_EQ(run.Text(u"[NEXT_Y]"), u"0.0");
  EXPECT_EQ(run.Text(u"[NEXT_Y_WCS]"), u"8.");
}

TEST(PostSetRapid, HighFeedWithBlockWhenChanged) {
  PostRun run(PostDataFile("motion.spm"));
  ASSERT_EQ(run.prepared, 0);
  // The feed block is put to done first, so the pending state expected afterwards must come from
  // the call and not from the data file.
  run.Var(u"[FEEDRATE_BLK]")->Info = kDone;
  EXPECT_EQ(PostSetRapid(run.Def(), run.Index()), 1);
  ExpectVars(run,
             {{u"[G_CODE]", u"[RAPID]"},
              {u"[FEEDRATE]", u"10000."},
              {u"[ZFEEDRATE]", u"10000."},
              {u"[FEEDRATE_BLK]", u"F[FEEDRATE]", kPending}},
             "rapid");
  // The second rapid finds both feeds at 10000 already. With nothing changed, the block stays done
  // and the feed is not written again.
  run.Var(u"[FEEDRATE_BLK]")->Info = kDone;
  PostSetRapid(run.Def(), run.Index());
  EXPECT_EQ(run.Var(u"[FEEDRATE_BLK]")->Info, kDone) << "unchanged modal feed";
  EXPECT_EQ(PostSetRapid(nullptr, run.Index()), 0);
}

namespace {

// The unit text selects the units code: in these tests MMPM gives G94, while IPR and MMPR give
// G95. The kind is read by PostSetFeedSet to choose a variable, so the tests of PostSetFeed leave
// it at 0.
CLSFEDRAT_t Feed(double feed, const char16_t* unit = u"MMPM", int kind = 0) {
  CLSFEDRAT_t record{};
  record.feed = feed;
  record.kind = kind;
  ClsCopyText(record.unit, unit);
  return record;
}

// The result is 1 when the feed is due for output and 0 when it is not. The listing is compared as
// a whole, line ends included, so an extra note fails the case. The warnings are the count
// expected in TRANS_WARNING, which can be lower than the number of notes.
struct FeedCase {
  const char* name;
  Prepare setup;
  CLSFEDRAT_t feed;
  int result;
  std::string listing;
  int warnings;
  std::vector<VarState> expect;
};

}  // namespace

TEST(PostSetFeed, FeedsLimitsNotesAndWarnings) {
  // The limits here are 1 and 10000. A feed of 12000 gives a feed note and an angular note but
  // raises the warning count once. The Z feed is limited on its own: 5000 * 0.0001 = 0.5 is raised
  // to 1 with a note and no warning. A feed of -1 is noted as raised to 1 as well, yet the motion
  // text ends as [RAPID], so that choice overrides the mode just restored from BEF_URMODE.
  const std::vector<FeedCase> cases = {
      {"a new feed makes the feed block due",
       [](PostRun& r) { r.Var(u"[FEEDRATE_BLK]")->Info = kDone; },
       Feed(500),
       1,
       "",
       0,
       {{u"[FEEDRATE]", u"500."},
        {u"[ZFEEDRATE]", u"500."},
        {u"[ROTATION_FEEDVALUE]", u"500.", kPending},
        {u"[FEEDRATE_BLK]", u"F[FEEDRATE]", kPending},
        {u"[FEEDRATE_UNITS_CODE]", u"G94"}}},
      {"the same feed again is not due",
       [](PostRun& r) {
         TabSetDoubleFmt(r.Var(u"[FEEDRATE]"), 500, 1, 0, 1, 0);
         // Both the feed and the Z feed have to match for the record to count as unchanged, so
         // both are primed, written with the same format arguments.
         TabSetDoubleFmt(r.Var(u"[ZFEEDRATE]"), 500, 1, 0, 1, 0);
         r.Var(u"[FEEDRATE_BLK]")->Info = kDone;
       },
       Feed(500),
       0,
       "",
       0,
       {{u"[FEEDRATE_BLK]", u"F[FEEDRATE]", kDone}}},
      {"without modal feeds every feed is due",
       [](PostRun& r) {
         TabSetDoubleFmt(r.Var(u"[FEEDRATE]"), 500, 1, 0, 1, 0);
         TabSetDoubleFmt(r.Var(u"[ZFEEDRATE]"), 500, 1, 0, 1, 0);
         // The variables already hold 500, as in the case before. The result changes from 0 to 1
         // purely because the modal setting is off.
         r.Def()->GENERAL_ModalFeedrate = 0;
       },
       Feed(500),
       1,
       "",
       0,
       {}},
      {"a feed above the high value: one note and one warning",
       [](PostRun&) {},
       Feed(12000),
       1,
       "Feedrate Value 12000.000000 -> 10000.000000\r\n\r\n"
       "Angular Feedrate Value 12000.000000 -> 10000.000000\r\n\r\n",
       1,
       {{u"[FEEDRATE]", u"10000."}, {u"[ZFEEDRATE]", u"10000."}, {u"[ROTATION_FEEDVALUE]", u"10000."}}},
      {"the change test takes the feed before its limit",
       [](PostRun& r) {
         // The old feed equals the limit. Compared after limiting, 12000 would become 10000 and
         // look unchanged; compared before, it differs and the result is 1. The scale factor of
         // 0.5 reaches the rotation feed alone, 12000 * 0.5 = 6000, which is within the limits and
         // so adds no angular note.
         TabSetDoubleFmt(r.Var(u"[FEEDRATE]"), 10000, 1, 0, 1, 0);
         TabSetDoubleFmt(r.Var(u"[ZFEEDRATE]"), 10000, 1, 0, 1, 0);
         r.Def()->FEEDRATE_FeedScaleFactor = 0.5;
       },
       Feed(12000),
       1,
       "Feedrate Value 12000.000000 -> 10000.000000\r\n\r\n",
       1,
       {{u"[FEEDRATE]", u"10000."}, {u"[ROTATION_FEEDVALUE]", u"6000."}}},
      {"a Z feed limited separately, without a warning",
       [](PostRun& r) { r.Def()->FEEDRATE_ZScaleFactor = 0.0001; },
       Feed(5000),
       1,
       "ZFeedrate Value 0.500000 -> 1.000000\r\n\r\n",
       0,
       {{u"[FEEDRATE]", u"5000."}, {u"[ZFEEDRATE]", u"1."}}},
      {"a feed of -1 is rapid, restoring the last mode first",
       [](PostRun& r) { r.SetText(u"BEF_URMODE", u"[CW_ARC]", 0); },
       Feed(-1),
       1,
       "Feedrate Value -1.000000 -> 1.000000\r\n\r\n"
       "Angular Feedrate Value -1.000000 -> 1.000000\r\n\r\n",
       1,
       {{u"[G_CODE]", u"[RAPID]"}}},
      {"a feed restores the last mode",
       [](PostRun& r) {
         r.SetText(u"[G_CODE]", u"[RAPID]", 0);
         r.SetText(u"BEF_URMODE", u"[CW_ARC]", 0);
       },
       Feed(100),
       1,
       "",
       0,
       {{u"[G_CODE]", u"[CW_ARC]"}}},
      {"units and scale factors",
       [](PostRun& r) {
         TabSetDouble(r.Var(u"SCALE_FOR_UNITS"), 25.4);
         // The unit factor reaches both feeds, but this scale factor applies to [FEEDRATE] alone:
         // 10 * 25.4 * 2 = 508, against 10 * 25.4 = 254 for the rotation feed.
         r.Def()->FEEDRATE_ScaleFactor = 2;
       },
       Feed(10, u"IPR"),
       1,
       "",
       0,
       {{u"[FEEDRATE]", u"508."}, {u"[ROTATION_FEEDVALUE]", u"254."}, {u"[FEEDRATE_UNITS_CODE]", u"G95"}}},
      {"feeds rounded to their decimals",
       [](PostRun&) {},
       Feed(123.456, u"MMPR"),
       1,
       "",
       0,
       {{u"[FEEDRATE]", u"123.5"}, {u"[FEEDRATE_UNITS_CODE]", u"G95"}}},
  };
  for (const FeedCase& c : cases) {
    PostRun run(PostDataFile("motion.spm"));
    ASSERT_EQ(run.prepared, 0);
    c.setup(run);
    // Capture hands the function real files and returns what was written to them together with the
    // function's result. PostSetFeed takes the listing and no NC file, so the first argument is
    // left unnamed.
    const PostRun::Written written =
        run.Capture([&](FILE*, FILE* listing) { return PostSetFeed(&c.feed, run.Def(), listing, run.Index()); });
    EXPECT_EQ(written.result, c.result) << c.name;
    EXPECT_EQ(written.listing, c.listing) << c.name;
    EXPECT_EQ(run.Var(u"TRANS_WARNING")->IntValue, c.warnings) << c.name;
    ExpectVars(run, c.expect, c.name);
  }
}

TEST(PostSetFeed, WithoutListingOrInput) {
  PostRun run(PostDataFile("motion.spm"));
  ASSERT_EQ(run.prepared, 0);
  const CLSFEDRAT_t feed = Feed(20000);
  // The listing is optional. Without it the note has nowhere to go, but 20000 is still above the
  // limit and the warning is still counted. The calls with null input that follow must leave that
  // count at 1.
  EXPECT_EQ(PostSetFeed(&feed, run.Def(), nullptr, run.Index()), 1);
  EXPECT_EQ(run.Var(u"TRANS_WARNING")->IntValue, 1);
  EXPECT_EQ(PostSetFeed(nullptr, run.Def(), nullptr, run.Index()), 0);
  EXPECT_EQ(PostSetFeed(&feed, nullptr, nullptr, run.Index()), 0);
  EXPECT_EQ(PostSetFeed(&feed, run.Def(), nullptr, nullptr), 0);
  EXPECT_EQ(run.Var(u"TRANS_WARNING")->IntValue, 1);
}

TEST(PostSetFeedSet, FeedOfEachKind) {
  struct Case {
    CLSFEDRAT_t feed;
    const char16_t* keyword;
    const char16_t* text;
  };
  // The kind picks the variable: 1 plunge, 4 cut, 5 retract, 6 depart, 7 rapid. The same limits
  // and rounding hold as for a normal feed, so 99999 becomes 10000, 0.2 becomes 1 and 123.44
  // becomes 123.4, but limiting here adds nothing to the warning count.
  const Case cases[] = {
      {Feed(300, u"MMPM", 1), u"[PLUNGE_FEED]", u"300."},    {Feed(400, u"MMPM", 4), u"[CUT_FEED]", u"400."},
      {Feed(99999, u"MMPM", 7), u"[RAPID_FEED]", u"10000."}, {Feed(0.2, u"MMPM", 5), u"[RETRACT_FEED]", u"1."},
      {Feed(123.44, u"IPR", 6), u"[DEPART_FEED]", u"123.4"},
  };
  for (const Case& c : cases) {
    PostRun run(PostDataFile("motion.spm"));
    ASSERT_EQ(run.prepared, 0);
    EXPECT_EQ(PostSetFeedSet(&c.feed, run.Def(), run.Index()), 0);
    EXPECT_EQ(run.Text(c.keyword), c.text);
    EXPECT_EQ(run.Var(u"TRANS_WARNING")->IntValue, 0);
  }
  PostRun run(PostDataFile("motion.spm"));
  ASSERT_EQ(run.prepared, 0);
  const std::vector<const char16_t*> feeds = {u"[PLUNGE_FEED]",  u"[APPROACH_FEED]", u"[ENGAGE_FEED]", u"[CUT_FEED]",
                                              u"[RETRACT_FEED]", u"[DEPART_FEED]",   u"[RAPID_FEED]"};
  // The starting texts come from the data file, so they are recorded before the call instead of
  // being written into the test. Kind 0 must leave these seven feeds as they were while the units
  // code still changes.
  std::vector<std::u16string> before;
  for (const char16_t* keyword : feeds) before.push_back(run.Text(keyword));
  const CLSFEDRAT_t none = Feed(300, u"IPR", 0);
  PostSetFeedSet(&none, run.Def(), run.Index());
  EXPECT_EQ(run.Text(u"[FEEDRATE_UNITS_CODE]"), u"G95") << "kind 0 still sets the units code";
  for (size_t i = 0; i < feeds.size(); ++i) EXPECT_EQ(run.Text(feeds[i]), before[i]);
}

namespace {

CLSCIRCLE_t Arc(POINT3_t centre, POINT3_t axis, double radius) {
  CLSCIRCLE_t arc{};
  arc.centre = centre;
  arc.axis = axis;
  arc.radius = radius;
  return arc;
}

// The expected plane is the number kept in CIRCLE_CurrentPlane: 0 for XY (G17), 1 for ZX (G18) and
// 2 for YZ (G19). The flags select helix or spiral arcs, with 0 for a plain one.
struct ArcCase {
  const char* name;
  Prepare setup;
  int flags;
  CLSCIRCLE_t arc;
  int plane;
  std::vector<VarState> expect;
};

}  // namespace

TEST(PostSetArc, PlaneCentreRadiusAndSense) {
  const Prepare fromTenFive = [](PostRun& r) { Previous(r, 10, 5, 0); };
  // A positive axis gives a counter-clockwise arc and a negative one a clockwise arc, and
  // mirroring an axis that lies in the arc's plane swaps them. Mirroring Y therefore turns an arc
  // in YZ but not one in ZX. By default the centre words are centre less start: from (10, 5, 0) to
  // the centre (12, 5, -1) they are 2, 0 and -1. An axis 1.5e-5 off Z still counts as Z.
  const std::vector<ArcCase> cases = {
      {"about -Z: clockwise",
       fromTenFive,
       0,
       Arc({12, 5, 0}, {0, 0, -1}, 2),
       0,
       {{u"[G_CODE]", u"[CW_ARC]"}, {u"[CIR_PLANE]", u"G17"}}},
      {"about -Z with X mirrored: counter-clockwise",
       [](PostRun& r) { r.Def()->MOTION_ScaleFactorX = -1; },
       0,
       Arc({12, 5, 0}, {0, 0, -1}, 2),
       0,
       {{u"[G_CODE]", u"[CCW_ARC]"}}},
      {"about +Z: counter-clockwise", fromTenFive, 0, Arc({12, 5, 0}, {0, 0, 1}, 2), 0, {{u"[G_CODE]", u"[CCW_ARC]"}}},
      {"about X: the YZ plane, mirrored by Y",
       [](PostRun& r) { r.Def()->MOTION_ScaleFactorY = -1; },
       0,
       Arc({0, 0, 0}, {1, 0, 0}, 2),
       2,
       {{u"[CIR_PLANE]", u"G19"}, {u"[G_CODE]", u"[CW_ARC]"}}},
      {"about Y: the ZX plane, X mirroring does not turn it",
       [](PostRun& r) { r.Def()->MOTION_ScaleFactorY = -1; },
       0,
       Arc({0, 0, 0}, {0, 1, 0}, 2),
       1,
       {{u"[CIR_PLANE]", u"G18"}, {u"[G_CODE]", u"[CCW_ARC]"}}},
      {"an axis just off Z is still XY",
       fromTenFive,
       0,
       Arc({12, 5, 0}, {0, 1.5e-5, 1}, 2),
       0,
       {{u"[CIR_PLANE]", u"G17"}}},
      {"I and J: centre less start",
       fromTenFive,
       0,
       Arc({12, 5, -1}, {0, 0, 1}, 2),
       0,
       {{u"[NEXT_I]", u"2.", kPending},
        {u"[NEXT_J]", u"0.", kPending},
        {u"[NEXT_K]", u"-1.", kPending},
        {u"[NEXT_NONMDL_I]", u"2.", kPending},
        {u"[CENTER_X]", u"12."},
        {u"[NEXT_R]", u"2.", kPending},
        {u"[NEXT_NONMDL_R]", u"2.", kPending}}},
      {"absolute centre",
       [](PostRun& r) { r.Def()->CIRCLE_ArcCenterCoordinate = 0; },
       0,
       Arc({12, 5, 0}, {0, 0, 1}, 2),
       0,
       {{u"[NEXT_I]", u"12."}, {u"[NEXT_J]", u"5."}}},
      {"start less centre",
       [](PostRun& r) {
         Previous(r, 10, 5, 0);
         // Mode 2 reverses the subtraction, 10 - 12 = -2. Mode 0 above gives the centre itself,
         // and mode 3 below drops the sign, so that 8 against 10 gives 2.
         r.Def()->CIRCLE_ArcCenterCoordinate = 2;
       },
       0,
       Arc({12, 5, 0}, {0, 0, 1}, 2),
       0,
       {{u"[NEXT_I]", u"-2."}}},
      {"unsigned distance",
       [](PostRun& r) {
         Previous(r, 10, 5, 0);
         r.Def()->CIRCLE_ArcCenterCoordinate = 3;
       },
       0,
       Arc({8, 5, 0}, {0, 0, 1}, 2),
       0,
       {{u"[NEXT_I]", u"2."}}},
      {"an unknown centre mode sets no centre word",
       [](PostRun& r) {
         // The marker text "keep" shows that the word was not written at all, which a plain number
         // could not prove. [CENTER_X] does not depend on the mode and still takes the centre, 8.
         r.Def()->CIRCLE_ArcCenterCoordinate = 7;
         r.SetText(u"[NEXT_I]", u"keep", kDone);
       },
       0,
       Arc({8, 5, 0}, {0, 0, 1}, 2),
       0,
       {{u"[NEXT_I]", u"keep", kDone}, {u"[CENTER_X]", u"8."}}},
      {"scales that differ: scaled start against the unscaled centre",
       [](PostRun& r) {
         // The last position is an output value and so already carries the X scale of 2. The
         // expected [NEXT_I] of 2 agrees with 12 - 20 / 2, while [CENTER_X] is 12 * 2 = 24 and the
         // radius 2 * 2 = 4.
         Previous(r, 20, 5, 0);
         r.Def()->MOTION_ScaleFactorX = 2;
       },
       0,
       Arc({12, 5, 0}, {0, 0, 1}, 2),
       0,
       {{u"[NEXT_I]", u"2."}, {u"[CENTER_X]", u"24."}, {u"[NEXT_R]", u"4."}}},
      {"modal centre words stay done when unchanged",
       [](PostRun& r) {
         Previous(r, 10, 5, 0);
         r.Def()->CIRCLE_Modal = 1;
         TabSetDoubleFmt(r.Var(u"[NEXT_I]"), 2, 3, 0, 3, 0);
         r.Var(u"[NEXT_I]")->Info = kDone;
         // Just the state of [NEXT_J] is set. Its text is expected to remain "0", without the
         // decimal point that a newly written zero has in the earlier cases, so the unchanged word
         // was left untouched.
         r.Var(u"[NEXT_J]")->Info = kDone;
         TabSetDoubleFmt(r.Var(u"[NEXT_R]"), 2, 3, 0, 3, 0);
         r.Var(u"[NEXT_R]")->Info = kDone;
       },
       0,
       Arc({12, 5, 0}, {0, 0, 1}, 2),
       0,
       {{u"[NEXT_I]", u"2.", kDone}, {u"[NEXT_J]", u"0", kDone}, {u"[NEXT_R]", u"2.", kDone}}},
      {"signed radius turns negative about a negative axis",
       [](PostRun& r) { r.Def()->CIRCLE_SignedRadius = 1; },
       0,
       Arc({12, 5, 0}, {0, 0, -1}, 2.5),
       0,
       {{u"[NEXT_R]", u"-2.5"}}},
      {"centre format without radius",
       [](PostRun& r) {
         // Format 1 describes an arc by its centre, so the radius word must stay as it was. The
         // helix case below uses the same format and still gets a radius, because the helix flag
         // overrides it.
         r.Def()->CIRCLE_Format = 1;
         r.SetText(u"[NEXT_R]", u"keep", kDone);
       },
       0,
       Arc({12, 5, 0}, {0, 0, 1}, 2.5),
       0,
       {{u"[NEXT_R]", u"keep", kDone}}},
      {"a helix arc: radius always, helix codes",
       [](PostRun& r) { r.Def()->CIRCLE_Format = 1; },
       POST_ARC_HELIX,
       Arc({12, 5, 0}, {0, 0, -1}, 2.5),
       0,
       {{u"[NEXT_R]", u"2.5"}, {u"[HELIX_RADIUS]", u"2.5"}, {u"[G_CODE]", u"[HELIX_CW_ARC]"}}},
      {"a spiral arc",
       fromTenFive,
       POST_ARC_SPIRAL,
       Arc({12, 5, 0}, {0, 0, 1}, 3),
       0,
       {{u"[SPIRAL_END_RADIUS]", u"3."}, {u"[G_CODE]", u"[SPIRAL_CCW_ARC]"}}},
      {"tool Z offset moves the centre",
       [](PostRun& r) {
         TabSetDouble(r.Var(u"[TOOL_ZOFFSET]"), 1.5);
         // With absolute centres the offset shows directly in the word: 2 + 1.5 = 3.5 for both
         // [CENTER_Z] and [NEXT_K].
         r.Def()->CIRCLE_ArcCenterCoordinate = 0;
       },
       0,
       Arc({0, 0, 2}, {0, 0, 1}, 1),
       0,
       {{u"[CENTER_Z]", u"3.5"}, {u"[NEXT_K]", u"3.5"}}},
  };
  for (const ArcCase& c : cases) {
    PostRun run(PostDataFile("motion.spm"));
    ASSERT_EQ(run.prepared, 0);
    c.setup(run);
    const PostRun::Written written = run.Capture(
        [&](FILE*, FILE* listing) { return PostSetArc(c.flags, &c.arc, run.Def(), run.Index(), 0, listing); });
    EXPECT_EQ(written.result, 1) << c.name;
    EXPECT_EQ(run.Def()->CIRCLE_CurrentPlane, c.plane) << c.name;
    // An arc in a principal plane must leave the listing and the error count alone. This is the
    // counterpart to the skew arc test below.
    EXPECT_EQ(written.listing, "") << c.name;
    EXPECT_EQ(run.Errors(), 0) << c.name;
    ExpectVars(run, c.expect, c.name);
  }
}

TEST(PostSetArc, SkewArcIsReported) {
  PostRun run(PostDataFile("motion.spm"));
  ASSERT_EQ(run.prepared, 0);
  // The axis has length 1 (0.36 + 0.64), so its direction alone is what fails. It lies between X
  // and Z, and the arc is still output, in the YZ plane, with a return value of 1. The report does
  // not stop the posting.
  const CLSCIRCLE_t arc = Arc({0, 0, 0}, {0.6, 0, 0.8}, 1);
  const PostRun::Written written =
      run.Capture([&](FILE*, FILE* listing) { return PostSetArc(0, &arc, run.Def(), run.Index(), 0, listing); });
  EXPECT_EQ(written.result, 1);
  EXPECT_EQ(run.Text(u"[CIR_PLANE]"), u"G19") << "the output stays as it always was";
  EXPECT_EQ(run.Def()->CIRCLE_CurrentPlane, 2);
  EXPECT_EQ(run.Errors(), 1);
  EXPECT_EQ(written.listing, "Arc not in a principal plane\r\n\r\n");
  // Without a listing the error is still counted.
  EXPECT_EQ(PostSetArc(0, &arc, run.Def(), run.Index(), 0, nullptr), 1);
  EXPECT_EQ(run.Errors(), 2);
}

TEST(PostSetArc, RadiusUnscaledAndMissingInput) {
  PostRun run(PostDataFile("motion.spm"));
  ASSERT_EQ(run.prepared, 0);
  run.Def()->MOTION_ScaleFactorX = -2;
  const CLSCIRCLE_t arc = Arc({0, 0, 0}, {0, 0, 1}, 1.5);
  EXPECT_EQ(PostSetArc(0, &arc, run.Def(), run.Index(), 0, nullptr), 1);
  // A radius has no sign to mirror, so the scale of -2 counts by its size: 1.5 * 2 = 3. The fifth
  // argument, set to 1 in the next call, leaves the scale out and gives 1.5.
  EXPECT_EQ(run.Text(u"[NEXT_R]"), u"3.");
  EXPECT_EQ(PostSetArc(0, &arc, run.Def(), run.Index(), 1, nullptr), 1);
  EXPECT_EQ(run.Text(u"[NEXT_R]"), u"1.5");
  EXPECT_EQ(PostSetArc(0, nullptr, run.Def(), run.Index(), 0, nullptr), 0);
  EXPECT_EQ(PostSetArc(0, &arc, nullptr, run.Index(), 0, nullptr), 0);
  EXPECT_EQ(PostSetArc(0, &arc, run.Def(), nullptr, 0, nullptr), 0);
}

TEST(PostSetHelix, LeadsTurnsAndAngles) {
  struct Case {
    const char* name;
    CLSHELIX_t helix;
    double radius;
    std::vector<VarState> expect;
  };
  // A helix is given as lead and depth: 10 / 2 = 5 turns, and 5 * 360 = 1800 degrees. Lead 0 would
  // divide by zero, so turns and angles are 0 there. With arc radius 0 the helix angle is 0,
  // although the spiral angle still follows from the turns: 1.5 / 3 = 0.5, hence 180.
  const std::vector<Case> cases = {
      {"helix of five turns",
       {2, 10},
       4,
       {{u"[HELIX_LEAD]", u"2."},
        {u"[HELIX_TOTAL_DEPTH]", u"10."},
        {u"[HELIX_NUM_REV]", u"5"},
        {u"[HELIX_ANGLE]", u"1800."},
        {u"[SPIRAL_LEAD]", u"2."},
        {u"[SPIRAL_TOTAL_LENGTH]", u"10."},
        {u"[SPIRAL_ANGLE]", u"1800."},
        {u"[SPIRAL_NUM_REV]", u"5."},
        {u"[SPIRAL_START_RADIUS]", u"2."}}},
      {"lead 0: no turns, no division",
       {0, 10},
       4,
       {{u"[HELIX_NUM_REV]", u"0"},
        {u"[HELIX_ANGLE]", u"0."},
        {u"[SPIRAL_ANGLE]", u"0."},
        {u"[SPIRAL_NUM_REV]", u"0."},
        {u"[SPIRAL_START_RADIUS]", u"4."}}},
      {"arc radius 0: no helix angle, no start radius",
       {3, 1.5},
       0,
       {{u"[HELIX_NUM_REV]", u"0.5"},
        {u"[HELIX_ANGLE]", u"0."},
        {u"[SPIRAL_ANGLE]", u"180."},
        {u"[SPIRAL_START_RADIUS]", u"0."}}},
  };
  for (const Case& c : cases) {
    PostRun run(PostDataFile("motion.spm"));
    ASSERT_EQ(run.prepared, 0);
    EXPECT_EQ(PostSetHelixParams(&c.helix, run.Def(), run.Index()), 1);
    EXPECT_EQ(PostSetSpiralParams(&c.helix, run.Def(), run.Index()), 1);
    EXPECT_EQ(PostSetHelixAngle(&c.helix, c.radius, run.Def(), run.Index()), 1);
    EXPECT_EQ(PostSetSpiralStartRadius(&c.helix, c.radius, run.Def(), run.Index()), 1);
    ExpectVars(run, c.expect, c.name);
  }
  PostRun run(PostDataFile("motion.spm"));
  ASSERT_EQ(run.prepared, 0);
  TabSetDouble(run.Var(u"SCALE_FOR_UNITS"), 25.4);
  // Lead and depth are lengths, so the unit factor applies but the mirrored X must not turn them
  // negative: 0.5 * 25.4 = 12.7 and 2 * 25.4 = 50.8.
  run.Def()->MOTION_ScaleFactorX = -1;
  const CLSHELIX_t inches{0.5, 2};
  PostSetHelixParams(&inches, run.Def(), run.Index());
  EXPECT_EQ(run.Text(u"[HELIX_LEAD]"), u"12.7");
  EXPECT_EQ(run.Text(u"[HELIX_TOTAL_DEPTH]"), u"50.8");
  EXPECT_EQ(PostSetHelixParams(nullptr, run.Def(), run.Index()), 0);
}

TEST(PostGetMotionCode, ByMotionText) {
  PostRun run(PostDataFile("motion.spm"));
  ASSERT_EQ(run.prepared, 0);
  // The code is found from the bracketed motion name in [G_CODE], so a finished word such as G01
  // is not recognised and gives 0, as does a missing table. For arcs, odd codes are
  // counter-clockwise and even ones clockwise.
  const std::pair<const char16_t*, int> cases[] = {{u"[RAPID]", 1},          {u"[LINEAR]", 2},
                                                   {u"[CCW_ARC]", 3},        {u"[CW_ARC]", 4},
                                                   {u"[HELIX_CCW_ARC]", 5},  {u"[HELIX_CW_ARC]", 6},
                                                   {u"[SPIRAL_CCW_ARC]", 7}, {u"[SPIRAL_CW_ARC]", 8},
                                                   {u"[CYCL_CODE]", 0},      {u"G01", 0}};
  for (const auto& [code, expected] : cases) {
    run.SetText(u"[G_CODE]", code, 0);
    EXPECT_EQ(PostGetMotionCode(run.Index()), expected);
  }
  EXPECT_EQ(PostGetMotionCode(nullptr), 0);
}

namespace {

// A lastKind of -1 means that no motion came before, and a nextCode of -1 that no marker follows.
// The kind is both input and output of the call, so kindAfter checks what the next marker would be
// compared with.
struct MarkerCase {
  const char* name;
  int beforePlunge;
  int afterRetract;
  int lastKind;
  int code;
  int nextCode;
  std::string nc;
  int kindAfter;
};

}  // namespace

TEST(PostApplyMotionMarker, CutMacros) {
  // With both settings 0, a cut starts at a cut marker that follows another kind. It ends at a
  // transfer right after a cut, or already at a retract if the next marker is a transfer. The
  // first setting moves the start to the first move that is not a transfer, and then the cut after
  // the plunge must not start again. The second moves the end to the transfer after the retract.
  const std::vector<MarkerCase> cases = {
      {"a cut starts", 0, 0, -1, CLS_MOTION_CUT, -1, "(CUT START);\r\n", CLS_KIND_CUT},
      {"a cut after a cut starts nothing", 0, 0, CLS_KIND_CUT, CLS_MOTION_CUT, -1, "", CLS_KIND_CUT},
      {"a transfer after a cut ends it", 0, 0, CLS_KIND_CUT, CLS_MOTION_TRANSFER, -1, "(CUT END);\r\n",
       CLS_KIND_TRANSFER},
      {"a retract before a transfer ends the cut", 0, 0, CLS_KIND_CUT, CLS_MOTION_RETRACT, CLS_MOTION_TRANSFER,
       "(CUT END);\r\n", CLS_KIND_RETRACT},
      {"a retract before another cut does not", 0, 0, CLS_KIND_CUT, CLS_MOTION_RETRACT, CLS_MOTION_CUT, "",
       CLS_KIND_RETRACT},
      {"a level marker is no motion: the kind stays", 0, 0, CLS_KIND_PLUNGE, CLS_MOTION_ZLEVEL, -1, "",
       CLS_KIND_PLUNGE},
      {"before the plunge: the first non-transfer move starts", 1, 0, -1, CLS_MOTION_PLUNGE, -1, "(CUT START);\r\n",
       CLS_KIND_PLUNGE},
      {"before the plunge: a move after a transfer starts", 1, 0, CLS_KIND_TRANSFER, CLS_MOTION_APPROACH, -1,
       "(CUT START);\r\n", CLS_KIND_APPROACH},
      {"before the plunge: a cut after a plunge starts nothing", 1, 0, CLS_KIND_PLUNGE, CLS_MOTION_CUT, -1, "",
       CLS_KIND_CUT},
      {"after the retract: a transfer after a retract ends", 0, 1, CLS_KIND_RETRACT, CLS_MOTION_TRANSFER, -1,
       "(CUT END);\r\n", CLS_KIND_TRANSFER},
      {"a transfer after a retract ends nothing otherwise", 0, 0, CLS_KIND_RETRACT, CLS_MOTION_TRANSFER, -1, "",
       CLS_KIND_TRANSFER},
      {"start and end at one marker: the end is written after the start", 1, 1, CLS_KIND_CUT, CLS_MOTION_TRANSFER, -1,
       "(CUT END);\r\n", CLS_KIND_TRANSFER},
  };
  for (const MarkerCase& c : cases) {
    PostRun run(PostDataFile("motion.spm"));
    ASSERT_EQ(run.prepared, 0);
    run.Def()->MOTION_OutputCutMacroBeforePlunge = c.beforePlunge;
    run.Def()->MOTION_OutputCutEndMacroAfterRetract = c.afterRetract;
    CLSToolOp_t marker{};
    marker.type = CLS_COLOR;
    ClsRecordSetColorCode(&marker, c.code);
    int kind = c.lastKind;
    const PostRun::Written written = run.Capture([&](FILE* nc, FILE* listing) {
      PostApplyMotionMarker(&marker, &kind, c.nextCode, run.Def(), run.Table(), nc, listing, run.Index());
      return 0;
    });
    EXPECT_EQ(written.nc, c.nc) << c.name;
    EXPECT_EQ(kind, c.kindAfter) << c.name;
  }
}

// Markers taken off a toolpath one by one, each with the code of the next
// marker still in it, as the posting loop hands them over.
TEST(PostApplyMotionMarker, MarkersOfAToolpathInTurn) {
  PostRun run(PostDataFile("motion.spm"));
  ASSERT_EQ(run.prepared, 0);
  ToolpathPtr toolpath = NewToolpath();
  const POINT3_t point{0, 0, 0};
  // The retract and the depart both come between a cut and a transfer, so the end is written at
  // them and not at the transfer. This relies on the look-ahead to the next marker.
  for (int code : {CLS_MOTION_TRANSFER, CLS_MOTION_PLUNGE, CLS_MOTION_CUT, CLS_MOTION_RETRACT, CLS_MOTION_TRANSFER,
                   CLS_MOTION_CUT, CLS_MOTION_DEPART, CLS_MOTION_TRANSFER}) {
    EXPECT_GE(ClsAppendColor(code, toolpath.get()), 0);
    EXPECT_GE(ClsAppendGoto(&point, nullptr, toolpath.get()), 0);
  }
  int kind = -1;
  const PostRun::Written written = run.Capture([&](FILE* nc, FILE* listing) {
    CLSToolOp_t* record = nullptr;
    while (toolpath->records != nullptr && BsListPopFirst(&toolpath->records, &record) == 0) {
      if (record->type == CLS_COLOR) {
        // The record has already been taken off the list, so the first colour code left in the
        // toolpath is that of the next marker. Looking before the pop would find the current
        // marker instead and the end of the cut would be misjudged.
        PostApplyMotionMarker(record, &kind, ClsFirstColorCode(toolpath.get()), run.Def(), run.Table(), nc, listing,
                              run.Index());
        // One bar closes the output of a marker, also when it wrote nothing. The eight bars in the
        // expected text therefore show which marker wrote which macro: the third wrote the first
        // start and the fourth its end.
        FileWPrintf(nc, u"|");
      }
      // Popping unlinks a record without releasing it, so it goes back to the toolpath here,
      // positions included. It must not be used afterwards.
      ClsRecycleRecord(toolpath.get(), &record);
    }
    return 0;
  });
  EXPECT_EQ(written.nc, "||(CUT START);\r\n|(CUT END);\r\n||(CUT START);\r\n|(CUT END);\r\n||");
  EXPECT_EQ(kind, CLS_KIND_TRANSFER);
}

namespace {

// A toolpath of cycle links: the records by a short code each.
ToolpathPtr Links(const std::string& codes) {
  ToolpathPtr toolpath = NewToolpath();
  for (char code : codes) {
    switch (code) {
      case 'r': AppendBare(CLS_RAPID, toolpath.get()); break;
      case 'c': EXPECT_GE(ClsAppendColor(CLS_MOTION_TRANSFER, toolpath.get()), 0); break;
      case 'f': EXPECT_GE(ClsAppendFedrat(u"MMPM", 100, toolpath.get()), 0); break;
      case 'C':    // the same cycle again: clearance 2, depth 5
      case 'D':    // another depth
      case 'O': {  // cycle off
        EXPECT_GE(ClsAppendCycle(100, 1, 0, code == 'D' ? 6 : 5, 0, 100, 2, 0, 0, 0, toolpath.get()), 0);
        // The list is a ring, so the record before the head is the last one, here the cycle just
        // appended. Its mark is set by hand to tell a cycle that is on from one that is off.
        ClsPayload<CLSCYCLE_t>(BsListPrev(toolpath->records))->cycleMark = code == 'O' ? 0 : 1;
        break;
      }
      case 'g':    // a hole at the cycle's height
      case 'h': {  // one at another height
        const POINT3_t point{1, 2, code == 'g' ? 10.0 : 11.0};
        EXPECT_GE(ClsAppendGoto(&point, nullptr, toolpath.get()), 0);
        break;
      }
    }
  }
  return toolpath;
}

std::string Codes(const CLS_t* toolpath) {
  std::string codes;
  for (CLSToolOp_t* record : RingNodes(toolpath->records)) {
    switch (record->type) {
      case CLS_RAPID: codes += 'r'; break;
      case CLS_COLOR: codes += 'c'; break;
      case CLS_FEDRAT: codes += 'f'; break;
      case CLS_CYCLE: {
        const CLSCYCLE_t* cycle = ClsPayload<CLSCYCLE_t>(record);
        // The mark is tested before the depth, so a cycle that is off reads as O whatever its
        // depth. The exact comparisons with 6 and 10 work because Links stores exactly these
        // numbers.
        codes += cycle->cycleMark == 0 ? 'O' : cycle->depth == 6 ? 'D' : 'C';
        break;
      }
      case CLS_GOTO: codes += ClsPayload<CLSGOTO_t>(record)->point.z == 10 ? 'g' : 'h'; break;
      // A record type that Links does not produce shows up as a question mark and makes the
      // comparison of the strings fail.
      default: codes += '?';
    }
  }
  return codes;
}

}  // namespace

TEST(PostOptimizeCycleLinks, LinksBetweenHolesOfOneCycle) {
  struct Case {
    const char* name;
    std::string records;
    int result;
    std::string after;
  };
  // On success the links are removed and the hole stays, so rcrg becomes g. On -1 the list is
  // unchanged, even the rapid in front of the obstacle. After a cycle off, holes at other heights
  // are dropped as well: in OhCg the hole at 11 goes because the same cycle is on again before the
  // hole at 10.
  const Case cases[] = {
      {"rapids and markers before a hole at the same height go", "rcrg", 0, "g"},
      {"an unchanged cycle between goes too", "rCg", 0, "g"},
      {"a hole at another height stops", "rch", -1, "rch"},
      {"a cycle of another depth stops", "rDg", -1, "rDg"},
      {"a feed stops", "fg", -1, "fg"},
      {"after a cycle off the holes are collected until the cycle is on again", "OhCg", 0, "g"},
      {"a cycle off at the end stops", "rOh", -1, "rOh"},
      {"rapids to the end of the list go", "rr", 0, ""},
      {"an empty list", "", 0, ""},
  };
  for (const Case& c : cases) {
    PostRun run(PostDataFile("motion.spm"));
    ASSERT_EQ(run.prepared, 0);
    // These three variables describe the cycle and height already output. They match a C record
    // (clearance 2, depth 5) and a g hole (Z 10), which is what makes those links redundant.
    TabSetDouble(run.Var(u"[CYCL_CLEAR]"), 2);
    TabSetDouble(run.Var(u"[CYCL_DEPTH]"), 5);
    TabSetDouble(run.Var(u"[NEXT_Z]"), 10);
    ToolpathPtr toolpath = Links(c.records);
    // The head of the list is passed by address because the first record may be the one removed.
    // With rr the list ends up empty.
    EXPECT_EQ(PostOptimizeCycleLinks(run.Def(), &toolpath->records, run.Index()), c.result) << c.name;
    EXPECT_EQ(Codes(toolpath.get()), c.after) << c.name;
  }
}

TEST(PostOptimizeCycleLinks, ScaleAndMissingInput) {
  PostRun run(PostDataFile("motion.spm"));
  ASSERT_EQ(run.prepared, 0);
  TabSetDouble(run.Var(u"SCALE_FOR_UNITS"), 2);
  TabSetDouble(run.Var(u"[CYCL_CLEAR]"), 4);
  TabSetDouble(run.Var(u"[CYCL_DEPTH]"), 10);
  // Records are scaled before they are compared: clearance 2 * 2 = 4, depth 5 * 2 = 10 and height
  // 10 * 2 = 20. The extra 0.0004 shows that heights are matched with a tolerance rather than
  // exactly.
  TabSetDouble(run.Var(u"[NEXT_Z]"), 20.0004);
  ToolpathPtr toolpath = Links("rCg");
  EXPECT_EQ(PostOptimizeCycleLinks(nullptr, &toolpath->records, run.Index()), -1);
  EXPECT_EQ(PostOptimizeCycleLinks(run.Def(), nullptr, run.Index()), -1);
  EXPECT_EQ(PostOptimizeCycleLinks(run.Def(), &toolpath->records, nullptr), -1);
  // The three calls with null input share this toolpath with the real call below, so they must
  // return -1 without removing a record from it.
  EXPECT_EQ(Codes(toolpath.get()), "rCg");
  EXPECT_EQ(PostOptimizeCycleLinks(run.Def(), &toolpath->records, run.Index()), 0);
  EXPECT_EQ(Codes(toolpath.get()), "g");
}
