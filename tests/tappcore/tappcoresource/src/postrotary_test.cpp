/*
 * Checks how tool positions and rotary motion become post variables, and how moves that turn about
 * the Z axis are cut into short chords. The variable tests prepare a run from motion.spm, seed
 * variables and definition settings, make one call and read back formatted texts and Info states.
 * Because variables live on in a run, earlier calls supply the previous angles and axes for later
 * ones, and the order of calls matters within such a test. The subdivision tests work on point
 * rings and toolpath records instead, and compare geometry, record order and behaviour when an
 * allocation fails.
 */
#include "postrotary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "cls.h"
#include "cls_fixture.h"
#include "clsappend.h"
#include "cv.h"
#include "error.h"
#include "error_recorder.h"
#include "mathutil.h"
#include "post_fixture.h"
#include "pwr.h"
#include "ring.h"
#include "tab.h"

namespace {

constexpr int kPending = POSTVAR_INFO_PENDING;
constexpr int kDone = POSTVAR_INFO_DONE;
// Radians in one degree, for the sine and cosine in AxisAt.
constexpr double kDegree = 3.141592653589793 / 180;

const POINT3_t kOrigin{0, 0, 0};
const POINT3_t kAboutX{1, 0, 0};

// The tool axis turned by an angle (degrees) about X from +Z.
POINT3_t AxisAt(double degrees) { return {0, -std::sin(degrees * kDegree), std::cos(degrees * kDegree)}; }
// The tool axis at a rotary position (degrees): turning the part by the
// angle turns the tool axis the other way (a quarter turn toward -Y is -90).
POINT3_t AxisOfPosition(double degrees) { return AxisAt(-degrees); }

// Info is written after the value, so the state the caller asks for is the one that stands when
// the tested function runs.
void SetDouble(PostRun& run, const char16_t* keyword, double value, int info = 0) {
  TabSetDoubleFmt(run.Var(keyword), value, 3, 0, 3, 0);
  run.Var(keyword)->Info = info;
}

// The new angle is the stored absolute angle plus the turn from the stored axis to the new one.
// The two are seeded separately and need not agree: +Z with an angle of 10 and a quarter turn
// gives 100.
void PreviousToolAxis(PostRun& run, POINT3_t axis, double absAngle) {
  SetDouble(run, u"[PREV_I]", axis.x);
  SetDouble(run, u"[PREV_J]", axis.y);
  SetDouble(run, u"[PREV_K]", axis.z);
  SetDouble(run, u"[ABS_ANGLE]", absAngle);
}

// The second point travels in the reserved fields and comes out in the WCS variables: a second
// point of {1, 2, 3} makes [NEXT_Y_WCS] read 2.
CLSGOTOAXIS_t RotaryGoto(POINT3_t point, POINT3_t toolAxis, POINT3_t second = {0, 0, 0}) {
  CLSGOTOAXIS_t position{};
  position.point = point;
  position.axis = toolAxis;
  position.reserved[0] = second.x;
  position.reserved[1] = second.y;
  position.reserved[2] = second.z;
  return position;
}

// Cuts each UTF-16 unit down to a char, which is enough for the ASCII keywords printed in failure
// messages.
std::string Narrow(const std::u16string& text) { return std::string(text.begin(), text.end()); }

}  // namespace

// Wrapping turns a point about the axis until it lies straight above it in Z. The coordinate along
// the axis stays, the one across becomes that of the axis point, and Z becomes the axis Z plus the
// distance.
TEST(PostWrapPointToRotaryAxis, WorkedCases) {
  struct Case {
    POINT3_t point;
    POINT3_t axisPoint;
    POINT3_t axis;
    POINT3_t wrapped;
  };
  // {10, 5, 5} lies sqrt(25 + 25) from the X axis, about 7.071. In the last two rows the axis runs
  // through Y 1, Z 1 and the distance is 3, so Z 4 stays and Z -2 also ends at 1 + 3 = 4.
  const double root50 = std::sqrt(50.0);
  const Case cases[] = {
      {{10, 5, 5}, kOrigin, kAboutX, {10, 0, root50}},
      {{5, 10, 5}, kOrigin, {0, 1, 0}, {0, 10, root50}},
      {{10, 1, 4}, {0, 1, 1}, kAboutX, {10, 1, 4}},
      {{10, 1, -2}, {0, 1, 1}, kAboutX, {10, 1, 4}},
  };
  for (const Case& c : cases) {
    POINT3_t wrapped{};
    EXPECT_EQ(PostWrapPointToRotaryAxis(&c.point, &c.axisPoint, &c.axis, &wrapped), 1);
    EXPECT_NEAR(wrapped.x, c.wrapped.x, 1e-12);
    EXPECT_NEAR(wrapped.y, c.wrapped.y, 1e-12);
    EXPECT_NEAR(wrapped.z, c.wrapped.z, 1e-12);
  }
}

TEST(PostWrapPointToRotaryAxis, KeepsTheDistanceFromTheAxis) {
  // A fixed seed gives the same points on every run, so a failure can be repeated.
  std::mt19937 random(34);
  std::uniform_real_distribution<double> coordinate(-50, 50);
  for (int i = 0; i < 200; ++i) {
    const POINT3_t point{coordinate(random), coordinate(random), coordinate(random)};
    const POINT3_t axisPoint{coordinate(random), coordinate(random), coordinate(random)};
    const bool aboutX = i % 2 == 0;
    const POINT3_t axis = aboutX ? kAboutX : POINT3_t{0, 1, 0};
    POINT3_t wrapped{};
    PostWrapPointToRotaryAxis(&point, &axisPoint, &axis, &wrapped);
    // The projection takes a line through two points, so a second one is made one unit along the
    // axis.
    const POINT3_t along = MathAdd(axisPoint, axis);
    double before = 0;
    double after = 0;
    POINT3_t foot{};
    double t = 0;
    CvProjectPointOnLine3D(&point, &axisPoint, &along, &foot, &t, &before);
    CvProjectPointOnLine3D(&wrapped, &axisPoint, &along, &foot, &t, &after);
    EXPECT_NEAR(after, before, 1e-9);
    // Two points in the plane have the right distance; the wrapped one must be on the upper side
    // of the axis.
    EXPECT_GE(wrapped.z, axisPoint.z);
    // Compared without a tolerance: the coordinate along the axis must come through with no
    // rounding at all.
    EXPECT_EQ(aboutX ? wrapped.x : wrapped.y, aboutX ? point.x : point.y);
  }
}

namespace {

// The expected flag also fixes the expected count in the loop, so a row needs no count of its own.
struct RotaryCase {
  const char* name;
  std::function<void(PostRun&)> setup;
  CLSGOTOAXIS_t position;
  int unchanged;
  std::vector<std::pair<const char16_t*, const char16_t*>> texts;
};

}  // namespace

// The turn is measured about X between the previous and the new tool axis. It has a sign: toward
// -Y it is negative, toward +Y positive, and the ambiguous half turn comes out as -180.
TEST(PostSetRotaryPosition, PositionAndAngle) {
  const std::vector<RotaryCase> cases = {
      {"the point wraps onto the axis plane",
       [](PostRun&) {},
       RotaryGoto({10, 5, 5}, {0, 0, 1}, {1, 2, 3}),
       1,
       {{u"[NEXT_X]", u"10."},
        {u"[NEXT_Y]", u"0."},
        {u"[NEXT_Z]", u"7.071"},
        {u"[NEXT_Y_WCS]", u"2."},
        {u"[ANGLE]", u"0."}}},
      {"the same tool axis keeps the angle",
       [](PostRun& r) {
         PreviousToolAxis(r, {0, 0, 1}, 30);
       },
       RotaryGoto({1, 0, 0}, {0, 0, 1}),
       1,
       {{u"[ANGLE]", u"30."}, {u"[ABS_ANGLE]", u"30."}}},
      {"a quarter turn toward -Y subtracts 90",
       [](PostRun& r) {
         // AxisAt(90) points along -Y. Besides the angle, the row checks that the new axis is
         // stored as the previous one, ready for the next position.
         PreviousToolAxis(r, {0, 0, 1}, 0);
       },
       RotaryGoto({1, 0, 0}, AxisAt(90)),
       0,
       {{u"[ANGLE]", u"-90."}, {u"[PREV_J]", u"-1."}, {u"[PREV_K]", u"0."}}},
      {"a quarter turn toward +Y adds 90",
       [](PostRun& r) {
         PreviousToolAxis(r, {0, 0, 1}, 10);
       },
       RotaryGoto({1, 0, 0}, AxisAt(-90)),
       0,
       {{u"[ANGLE]", u"100."}}},
      {"a reversed tool axis turns by -180",
       [](PostRun& r) {
         PreviousToolAxis(r, {0, 0, 1}, 0);
       },
       RotaryGoto({1, 0, 0}, {0, 0, -1}),
       0,
       {{u"[ANGLE]", u"-180."}}},
      {"incremental angles",
       [](PostRun& r) {
         // In incremental mode [ANGLE] gets the turn alone, 90, while [ABS_ANGLE] goes on adding
         // up: 20 + 90 = 110.
         PreviousToolAxis(r, {0, 0, 1}, 20);
         r.Def()->GENERAL_Mode = 1;
       },
       RotaryGoto({1, 0, 0}, AxisAt(-90)),
       0,
       {{u"[ANGLE]", u"90."}, {u"[ABS_ANGLE]", u"110."}}},
      {"restricted angles: 350 to 10 goes forward to 10",
       [](PostRun& r) {
         // The short way from 350 to 10 is a turn of +20. The sum of 370 is brought back into one
         // revolution, which gives 10.
         PreviousToolAxis(r, AxisOfPosition(350), 350);
         r.Def()->GENERALMOTION_RestrictToPositiveAngles = 1;
       },
       RotaryGoto({1, 0, 0}, AxisOfPosition(10)),
       0,
       {{u"[ANGLE]", u"10."}}},
      {"restricted angles: 10 to 350 goes back to -350",
       [](PostRun& r) {
         // The short way is a turn of -20, which ends at -10, the same position as 350. With
         // restricted angles the number is the position and its sign the way to turn, hence -350
         // and not -10.
         PreviousToolAxis(r, AxisOfPosition(10), 10);
         r.Def()->GENERALMOTION_RestrictToPositiveAngles = 1;
       },
       RotaryGoto({1, 0, 0}, AxisOfPosition(350)),
       0,
       {{u"[ANGLE]", u"-350."}}},
      {"restricted angles: 30 to 120 turns forward",
       [](PostRun& r) {
         PreviousToolAxis(r, AxisOfPosition(30), 30);
         r.Def()->GENERALMOTION_RestrictToPositiveAngles = 1;
       },
       RotaryGoto({1, 0, 0}, AxisOfPosition(120)),
       0,
       {{u"[ANGLE]", u"120."}}},
      {"restricted angles: 120 to 30 gives -30",
       [](PostRun& r) {
         // A turn of -90 ends at position 30. The minus sign tells of the backward turn; the
         // target is not -30 degrees.
         PreviousToolAxis(r, AxisOfPosition(120), 120);
         r.Def()->GENERALMOTION_RestrictToPositiveAngles = 1;
       },
       RotaryGoto({1, 0, 0}, AxisOfPosition(30)),
       0,
       {{u"[ANGLE]", u"-30."}}},
  };
  for (const RotaryCase& c : cases) {
    // A fresh run for each case, since the call stores the previous axis and angle that the next
    // case would otherwise start from.
    PostRun run(PostDataFile("motion.spm"));
    ASSERT_EQ(run.prepared, 0);
    // Set to done beforehand so that the last check of the loop can tell whether the call marked
    // the angle as pending.
    run.Var(u"[ANGLE]")->Info = kDone;
    // Not the first position, every coordinate counted: the count says
    // whether the angle changed.
    run.Def()->GENERAL_ModalXYZ = 0;
    // Runs after the common settings, so a case may override them.
    c.setup(run);
    ToolpathPtr toolpath = NewToolpath();
    // Starts at a value that is neither 0 nor 1, so a flag the call never wrote would fail the
    // comparison.
    int unchanged = -1;
    const int count = PostSetRotaryPosition(&c.position, toolpath.get(), 1, run.Def(), &kOrigin, &kAboutX, &unchanged,
                                            run.Index(), nullptr);
    // Six stands for X, Y and Z of both points; a changed angle adds one.
    EXPECT_EQ(count, c.unchanged != 0 ? 6 : 7) << c.name;
    EXPECT_EQ(unchanged, c.unchanged) << c.name;
    for (const auto& [keyword, text] : c.texts) EXPECT_EQ(run.Text(keyword), text) << c.name << ": " << Narrow(keyword);
    EXPECT_EQ(run.Var(u"[ANGLE]")->Info, kDone) << c.name << ": the angle is not marked";
  }
}

TEST(PostSetRotaryPosition, MissingInput) {
  PostRun run(PostDataFile("motion.spm"));
  ASSERT_EQ(run.prepared, 0);
  ToolpathPtr toolpath = NewToolpath();
  const CLSGOTOAXIS_t position = RotaryGoto({10, 5, 5}, {0, 0, 1});
  // Must still be 7 after the three calls: with input missing, the flag is not written either.
  int unchanged = 7;
  EXPECT_EQ(
      PostSetRotaryPosition(&position, nullptr, 0, run.Def(), &kOrigin, &kAboutX, &unchanged, run.Index(), nullptr), 0);
  EXPECT_EQ(PostSetRotaryPosition(nullptr, toolpath.get(), 0, run.Def(), &kOrigin, &kAboutX, &unchanged, run.Index(),
                                  nullptr),
            0);
  EXPECT_EQ(PostSetRotaryPosition(&position, toolpath.get(), 0, nullptr, &kOrigin, &kAboutX, &unchanged, run.Index(),
                                  nullptr),
            0);
  EXPECT_EQ(unchanged, 7);
  // The text from before the calls. A call that went through would have left the wrapped height,
  // 7.071.
  EXPECT_EQ(run.Text(u"[NEXT_Z]"), u"0.0");
}

namespace {

// Both points and the tool axis are fixed, so two positions built here differ only in angles and
// directions, and a change count on a later call counts angles alone.
CLSGOTO5AX_t FiveAxis(double angle1, int direction1, double angle2, int direction2, double alt1 = 0, double alt2 = 0) {
  CLSGOTO5AX_t position{};
  position.point = {1, 2, 3};
  position.machinePoint = {4, 5, 6};
  position.axis = {0, 0, 1};
  position.angle1 = angle1;
  position.direction1 = direction1;
  position.angle2 = angle2;
  position.direction2 = direction2;
  position.altAngle1 = alt1;
  position.altAngle2 = alt2;
  return position;
}

}  // namespace

TEST(PostSetMultiAxisPosition, AnglesInDegrees) {
  PostRun run(PostDataFile("motion.spm"));
  ASSERT_EQ(run.prepared, 0);
  const CLSGOTO5AX_t first = FiveAxis(30, 1, 45, -1, 60, 15);
  // Six coordinates and two angles make 8. The direction texts and the other solutions are set as
  // well but do not count.
  EXPECT_EQ(PostSetMultiAxisPosition(&first, 0, run.Def(), run.Index(), nullptr), 8);
  EXPECT_EQ(run.Text(u"[NEXT_X]"), u"1.");
  EXPECT_EQ(run.Text(u"[NEXT_X_WCS]"), u"4.") << "the machine position is the second point";
  EXPECT_EQ(run.Text(u"[ANGLE]"), u"30.");
  EXPECT_EQ(run.Var(u"[ANGLE]")->Info, kPending);
  EXPECT_EQ(run.Text(u"[ABS_ANGLE]"), u"30.");
  EXPECT_EQ(run.Text(u"[ANGLE_2]"), u"60.");
  EXPECT_EQ(run.Text(u"[ANGLE_SECONDARY]"), u"45.");
  EXPECT_EQ(run.Text(u"[ANGLE_2_SECONDARY]"), u"15.");
  // The sign of the direction number picks the text: 1 gives a plus, -1 a minus.
  EXPECT_EQ(run.Text(u"[ROTATION_DIR]"), u"+");
  EXPECT_EQ(run.Text(u"[ROTATION_DIR_SECONDARY]"), u"-");

  // The same position again: nothing changed.
  run.Var(u"[ANGLE]")->Info = kDone;
  EXPECT_EQ(PostSetMultiAxisPosition(&first, 1, run.Def(), run.Index(), nullptr), 0);
  EXPECT_EQ(run.Var(u"[ANGLE]")->Info, kDone);

  // Only the second angle moves; a direction of 0 empties the text.
  const CLSGOTO5AX_t second = FiveAxis(30, 0, 50, -1, 60, 15);
  // The first direction changes from 1 to 0 here too, yet the count is 1, for the second angle.
  EXPECT_EQ(PostSetMultiAxisPosition(&second, 1, run.Def(), run.Index(), nullptr), 1);
  EXPECT_EQ(run.Text(u"[ANGLE_SECONDARY]"), u"50.");
  EXPECT_EQ(run.Text(u"[ROTATION_DIR]"), u"");

  // Incremental: the change of the angle, the other solution less its size.
  run.Def()->GENERAL_Mode = 1;
  // The angle goes from 30 to 40 and reads 10. The other solution is -70 with 60 left from before:
  // -70 - 60 = -130. Only the first angle counts as changed, because the second stays at 50.
  const CLSGOTO5AX_t third = FiveAxis(40, 1, 50, -1, -70, 15);
  EXPECT_EQ(PostSetMultiAxisPosition(&third, 1, run.Def(), run.Index(), nullptr), 1);
  EXPECT_EQ(run.Text(u"[ANGLE]"), u"10.");
  EXPECT_EQ(run.Text(u"[ABS_ANGLE]"), u"40.");
  EXPECT_EQ(run.Text(u"[ANGLE_2]"), u"-130.");
}

TEST(PostSetMultiAxisPosition, TruncatedFactorForTheAngleExactForTheOtherSolution) {
  PostRun run(PostDataFile("motion.spm"));
  ASSERT_EQ(run.prepared, 0);
  // Twelve places keep the ninth decimal visible. With the three places seen in the other texts,
  // both factors would give 30.
  run.Def()->GENERALMOTION_NumOfDecimalPlaces = 12;
  run.Def()->GENERALMOTION_IgnoreRotationDirMacro = 1;
  // With direction macros ignored, this text must survive although the position has a direction of
  // 1.
  run.SetText(u"[ROTATION_DIR]", u"keep", 0);
  const CLSGOTO5AX_t position = FiveAxis(30, 1, 0, 0, 30, 0);
  PostSetMultiAxisPosition(&position, 0, run.Def(), run.Index(), nullptr);
  // 30 x 0.017453292519 x 57.29577951308232 falls short of 30 in the ninth decimal.
  EXPECT_NEAR(run.Var(u"[ANGLE]")->DoubleValue, 29.999999998379, 1e-13);
  // The tolerance is far below the shortfall of about 1.6e-9, so using the same factor for both
  // angles would fail one of the two checks.
  EXPECT_NEAR(run.Var(u"[ANGLE_2]")->DoubleValue, 30, 1e-13);
  EXPECT_EQ(run.Text(u"[ROTATION_DIR]"), u"keep");
}

// The number of rotary axes and the mode decide together which angles are set. One rotation record
// serves all rows, so the differences come from these two numbers alone.
TEST(PostSetRotation, AnglesByAxisCountAndMode) {
  struct Case {
    const char* name;
    int rotaryAxes;
    int mode;
    std::vector<std::pair<const char16_t*, const char16_t*>> texts;
  };
  const std::vector<Case> cases = {
      {"one axis",
       1,
       1,
       {{u"[ANGLE]", u"30."},
        {u"[ABS_ANGLE]", u"30."},
        {u"[ROTATION_DIR]", u"-"},
        {u"[ANGLE_SECONDARY]", u"0"},
        {u"[ANGLE_2]", u"0"}}},
      {"two axes, mode 0: the primary only",
       2,
       0,
       {{u"[ANGLE]", u"30."}, {u"[ANGLE_SECONDARY]", u"0"}, {u"[ROTATION_DIR_SECONDARY]", u""}}},
      {"two axes, mode 1: both and the other solutions",
       2,
       1,
       {{u"[ANGLE]", u"30."},
        {u"[ANGLE_SECONDARY]", u"-45."},
        {u"[ABS_ANGLE_SECONDARY]", u"-45."},
        {u"[ROTATION_DIR_SECONDARY]", u"+"},
        {u"[ANGLE_2]", u"150."},
        {u"[ANGLE_2_SECONDARY]", u"225."}}},
      {"two axes, another mode: no angle", 2, 2, {{u"[ANGLE]", u"0"}}},
      {"three axes: no angle", 3, 1, {{u"[ANGLE]", u"0"}, {u"[ROTATION_DIR]", u"-"}}},
  };
  for (const Case& c : cases) {
    PostRun run(PostDataFile("motion.spm"));
    ASSERT_EQ(run.prepared, 0);
    // The start point variables and the angle begin as done. The call must turn the start point
    // pending again and leave the angle's state alone, which shows only if neither is pending
    // beforehand.
    run.Var(u"[START_X]")->Info = kDone;
    run.Var(u"[START_Z_WCS]")->Info = kDone;
    run.Var(u"[ANGLE]")->Info = kDone;
    CLSROTAXIS_t rotation{};
    rotation.mode = c.mode;
    rotation.primaryAngle = 30;
    // The direction text comes from the word, not from the sign of the angle: CLW gives a minus
    // with +30, and CCLW gives a plus with -45.
    ClsCopyText(rotation.primaryDirection, u"CLW");
    rotation.secondaryAngle = -45;
    ClsCopyText(rotation.secondaryDirection, u"CCLW");
    rotation.altPrimaryAngle = 150;
    rotation.altSecondaryAngle = 225;
    // The result is 1 even in the rows where no angle is set; axis letters, feed and start point
    // are still handled.
    EXPECT_EQ(PostSetRotation(c.rotaryAxes, &rotation, run.Def(), run.Index()), 1) << c.name;
    for (const auto& [keyword, text] : c.texts) EXPECT_EQ(run.Text(keyword), text) << c.name << ": " << Narrow(keyword);
    EXPECT_EQ(run.Text(u"[ROTATION_AXIS]"), u"A") << c.name;
    EXPECT_EQ(run.Text(u"[ROTATION_AXIS_SECONDARY]"), u"B") << c.name;
    EXPECT_EQ(run.Text(u"[ROTATION_FEEDVALUE]"), u"10000.") << c.name;
    EXPECT_EQ(run.Var(u"[START_X]")->Info, kPending) << c.name;
    EXPECT_EQ(run.Var(u"[START_Z_WCS]")->Info, kPending) << c.name;
    EXPECT_EQ(run.Var(u"[ANGLE]")->Info, kDone) << c.name << ": nothing marked pending";
  }
}

TEST(PostSetRotation, DirectUsesTheSignedScale) {
  PostRun run(PostDataFile("motion.spm"));
  ASSERT_EQ(run.prepared, 0);
  // Minus 180 over pi: the size turns radians into degrees and the sign reverses the rotation.
  // That makes the two functions tell apart, -30 from the direct one and 30 from the other.
  run.Def()->GENERALMOTION_ScaleFactor = -57.29577951308232;
  run.Var(u"[START_X]")->Info = kDone;
  CLSROTAXIS_t rotation{};
  rotation.mode = 0;
  rotation.primaryAngle = 30;
  // A direction word that is neither CLW nor CCLW leaves the text as it was.
  ClsCopyText(rotation.primaryDirection, u"NONE");
  run.SetText(u"[ROTATION_DIR]", u"keep", 0);
  EXPECT_EQ(PostSetRotationDirect(&rotation, run.Def(), run.Index()), 1);
  EXPECT_EQ(run.Text(u"[ANGLE]"), u"-30.");
  EXPECT_EQ(run.Text(u"[ROTATION_DIR]"), u"keep");
  // Unlike PostSetRotation, the direct form does not mark the start point as pending.
  EXPECT_EQ(run.Var(u"[START_X]")->Info, kDone);
  EXPECT_EQ(PostSetRotation(1, &rotation, run.Def(), run.Index()), 1);
  EXPECT_EQ(run.Text(u"[ANGLE]"), u"30.") << "ROT4AXIS takes the size of the scale";
  EXPECT_EQ(PostSetRotation(1, nullptr, run.Def(), run.Index()), 0);
}

TEST(PostSetRotaryTable, AxisDirectionAngleAndFeed) {
  PostRun run(PostDataFile("motion.spm"));
  ASSERT_EQ(run.prepared, 0);
  // The feed from the record is multiplied by this factor: 125 x 2 = 250.
  run.Def()->FEEDRATE_FeedScaleFactor = 2;
  CLSROTABL_t table{};
  ClsCopyText(table.axis, u"BAXIS");
  ClsCopyText(table.direction, u"CCLW");
  table.angle = 90;
  table.fifth = 125;
  EXPECT_EQ(PostSetRotaryTable(&table, run.Def(), run.Index()), 1);
  EXPECT_EQ(run.Text(u"[ROTATION_AXIS]"), u"B");
  EXPECT_EQ(run.Text(u"[ROTATION_DIR]"), u"+");
  EXPECT_EQ(run.Text(u"[ANGLE]"), u"90.");
  EXPECT_EQ(run.Text(u"[ROTATION_FEEDVALUE]"), u"250.");

  // From here the angle is the change against the 90 left by the first call: 120 - 90 = 30, while
  // the absolute angle becomes 120.
  run.Def()->GENERAL_Mode = 1;
  // No known axis word, so the B from the first call stays.
  ClsCopyText(table.axis, u"DAXIS");
  table.angle = 120;
  PostSetRotaryTable(&table, run.Def(), run.Index());
  EXPECT_EQ(run.Text(u"[ROTATION_AXIS]"), u"B");
  EXPECT_EQ(run.Text(u"[ANGLE]"), u"30.");
  EXPECT_EQ(run.Text(u"[ABS_ANGLE]"), u"120.");
}

// The loop's form: a feed of 0 sets the rotation feed to the high value,
// another feed leaves it as it was.
TEST(PostApplyRotaryTable, FeedOnlyWhenNoneIsGiven) {
  PostRun run(PostDataFile("motion.spm"));
  ASSERT_EQ(run.prepared, 0);
  CLSROTABL_t table{};
  ClsCopyText(table.axis, u"CAXIS");
  ClsCopyText(table.direction, u"CLW");
  table.angle = 45;
  // Differs from both the 125 in the record and the high value of 10000, so the text shows which
  // of them, if any, was written.
  run.SetText(u"[ROTATION_FEEDVALUE]", u"7.", 0);
  table.fifth = 125;
  EXPECT_EQ(PostApplyRotaryTable(&table, run.Def(), run.Index()), 1);
  EXPECT_EQ(run.Text(u"[ROTATION_AXIS]"), u"C");
  EXPECT_EQ(run.Text(u"[ROTATION_DIR]"), u"-");
  EXPECT_EQ(run.Text(u"[ANGLE]"), u"45.");
  EXPECT_EQ(run.Text(u"[ROTATION_FEEDVALUE]"), u"7.");
  table.fifth = 0;
  EXPECT_EQ(PostApplyRotaryTable(&table, run.Def(), run.Index()), 1);
  EXPECT_EQ(run.Text(u"[ROTATION_FEEDVALUE]"), u"10000.");
  EXPECT_EQ(PostApplyRotaryTable(nullptr, run.Def(), run.Index()), 0);
}

TEST(PostSetRotationAxis, ExactAxesOnly) {
  PostRun run(PostDataFile("motion.spm"));
  ASSERT_EQ(run.prepared, 0);
  // The order matters because the letter persists. The slanted axis {0.6, 0.8, 0} matches none and
  // must leave the C of the row before it; the X axis comes last, so its A is a real change.
  const std::pair<POINT3_t, const char16_t*> cases[] = {
      {{0, 1, 0}, u"B"}, {{0, 0, 1}, u"C"}, {{0.6, 0.8, 0}, u"C"}, {{1, 0, 0}, u"A"}};
  for (const auto& [axis, letter] : cases) {
    PostSetRotationAxis(&axis, run.Def(), run.Index());
    EXPECT_EQ(run.Text(u"[ROTATION_AXIS]"), letter);
  }
  PostSetRotationFeedLow(run.Def(), run.Index());
  EXPECT_EQ(run.Text(u"[ROTATION_FEEDVALUE]"), u"1.");
}

namespace {

// Copies the points out, so the ring can be freed before they are checked.
std::vector<POINT3_t> Points(RING_t* ring) {
  std::vector<POINT3_t> points;
  for (int i = 0; i < RingCount(ring); ++i) points.push_back(*static_cast<const POINT3_t*>(RingGetAt(ring, i)));
  return points;
}

}  // namespace

// The same line is cut in both directions. The chord length depends on the radius at its inner
// point, so the pieces grow outward, and the short remainder must not depend on which end is the
// start.
TEST(PostSubdivideMove, ChordsFromTheInnerEnd) {
  const double tolerance = 0.01;
  const POINT3_t outer{2, 0, 1};
  const POINT3_t inner{0, 1, 1};
  for (bool inward : {true, false}) {
    const POINT3_t& start = inward ? outer : inner;
    const POINT3_t& end = inward ? inner : outer;
    RING_t* ring = nullptr;
    ASSERT_EQ(PostSubdivideMove(tolerance, &start, &end, &ring), 0);
    std::vector<POINT3_t> points = Points(ring);
    RingFree(&ring);
    ASSERT_GT(points.size(), 3u);
    // Exact, not near: the last point has to be the end itself, with no rounding from the steps.
    EXPECT_EQ(points.back().x, end.x);
    EXPECT_EQ(points.back().y, end.y);
    // From start to end along the line, every point on it.
    double last = -1;
    for (const POINT3_t& p : points) {
      const double along = MathDistance(start, p) / MathDistance(start, end);
      EXPECT_GT(along, last);
      last = along;
      // The cross product is zero only when the point lies on the line through start and end.
      EXPECT_NEAR(MathLength(MathCross(MathSub(p, start), MathSub(end, start))), 0, 1e-9);
      EXPECT_EQ(p.z, 1);
    }
    // Walking out from the inner end every chord is as long as a sagitta of
    // the tolerance allows on the circle through its inner point.
    std::vector<POINT3_t> outward(points.begin(), points.end() - 1);
    if (inward) outward.assign(points.rbegin(), points.rend());
    if (!inward) outward.insert(outward.begin(), start);
    // The bound leaves the last pair of the list unchecked.
    for (size_t i = 0; i + 2 < outward.size(); ++i) {
      const double radius = std::hypot(outward[i].x, outward[i].y);
      // A chord with sagitta s on a circle of radius r is 2 * sqrt(2rs - s * s) long. At the inner
      // end, r = 1 and s = 0.01 give about 0.282.
      const double chord = 2 * std::sqrt(2 * radius * tolerance - tolerance * tolerance);
      EXPECT_NEAR(MathDistance(outward[i], outward[i + 1]), chord, 1e-9) << i;
    }
  }
}

TEST(PostSubdivideMove, MovesThatAreNotCut) {
  struct Case {
    const char* name;
    POINT3_t start;
    POINT3_t end;
  };
  // A move is cut only if Y / X differs between its ends at constant Z. {1, 1} and {3, 3} both
  // give 1, and at the origin 0 / 0 is no number to compare.
  const Case cases[] = {
      {"radial", {1, 1, 0}, {3, 3, 0}},
      {"not at constant Z", {1, 0, 0}, {0, 1, 0.5}},
      {"a point", {1, 0, 0}, {1, 0, 0}},
      {"from the axis: no direction to compare", {0, 0, 0}, {0, 5, 0}},
  };
  for (const Case& c : cases) {
    RING_t* ring = nullptr;
    ASSERT_EQ(PostSubdivideMove(0.01, &c.start, &c.end, &ring), 0) << c.name;
    const std::vector<POINT3_t> points = Points(ring);
    RingFree(&ring);
    // An uncut move still yields its end point, so a caller can replace a goto with the ring's
    // contents either way.
    ASSERT_EQ(points.size(), 1u) << c.name;
    EXPECT_EQ(points[0].y, c.end.y) << c.name;
  }
  // On the Y axis the quotient is infinite and the move is still cut.
  const POINT3_t onY{0, 1, 0};
  const POINT3_t onX{1, 0, 0};
  RING_t* ring = nullptr;
  ASSERT_EQ(PostSubdivideMove(0.01, &onY, &onX, &ring), 0);
  EXPECT_GT(RingCount(ring), 1);
  RingFree(&ring);
}

TEST(PostSubdividePolarMoves, ReplacesTurningGotos) {
  ToolpathPtr toolpath = NewToolpath();
  const POINT3_t a{2, 0, 0};
  const POINT3_t b{0, 2, 0};
  const POINT3_t c{-2, 0, 0};
  const POINT3_t d{-2, 0, 5};
  EXPECT_GE(ClsAppendGoto(&a, nullptr, toolpath.get()), 0);
  EXPECT_GE(ClsAppendFedrat(u"MMPM", 100, toolpath.get()), 0);
  EXPECT_GE(ClsAppendGoto(&b, nullptr, toolpath.get()), 0);
  EXPECT_GE(ClsAppendText(u"PPRINT", u"X", toolpath.get()), 0);
  EXPECT_GE(ClsAppendGoto(&c, nullptr, toolpath.get()), 0);
  EXPECT_GE(ClsAppendGoto(&d, nullptr, toolpath.get()), 0);
  RING_t* ring = nullptr;
  // Cutting the same move directly gives the number of gotos to expect, so the test does not
  // depend on a fixed count.
  ASSERT_EQ(PostSubdivideMove(0.05, &a, &b, &ring), 0);
  const int pieces = RingCount(ring);
  RingFree(&ring);

  ASSERT_EQ(PostSubdividePolarMoves(0.05, toolpath.get()), 0);
  const std::vector<int32_t> types = RecordTypes(toolpath.get());
  std::vector<int32_t> expected = {CLS_GOTO, CLS_FEDRAT};
  // The goto to b gives way to the pieces, and the feed record between a and b stays in front of
  // them. After the text record, the gotos to c and d remain single.
  expected.insert(expected.end(), pieces, CLS_GOTO);
  expected.insert(expected.end(), {CLS_TEXT, CLS_GOTO, CLS_GOTO});
  EXPECT_EQ(types, expected);
  const std::vector<CLSToolOp_t*> records = RingNodes(toolpath->records);
  // Record 0 is the goto to a and record 1 the feed, so the last of the pieces is at 1 + pieces.
  // It must end at b.
  const CLSGOTO_t* last = ClsPayload<CLSGOTO_t>(records[1 + pieces]);
  EXPECT_EQ(last->point.y, 2);
  EXPECT_EQ(ClsPayload<CLSGOTO_t>(records.back())->point.z, 5) << "a vertical move stays";
}

TEST(PostSubdividePolarMoves, BadInputAndAllocationFailure) {
  ScopedErrorRecorder errors;
  EXPECT_EQ(PostSubdividePolarMoves(0.01, nullptr), ERR_NULL_OBJECT);
  EXPECT_EQ(errors.Codes(), std::vector<int32_t>{ERR_NULL_OBJECT});
  ToolpathPtr empty = NewToolpath();
  EXPECT_EQ(PostSubdividePolarMoves(0.01, empty.get()), 0);

  const POINT3_t a{2, 0, 0};
  const POINT3_t b{0, 2, 0};
  const POINT3_t c{-2, 0, 0};
  // Moves the fault on with each round, so that the call gets further before it fails. The first
  // round that returns 0 has met no failure and ends the loop.
  for (int64_t failAt = 1; failAt < 40; ++failAt) {
    ToolpathPtr toolpath = NewToolpath();
    EXPECT_GE(ClsAppendGoto(&a, nullptr, toolpath.get()), 0);
    EXPECT_GE(ClsAppendGoto(&b, nullptr, toolpath.get()), 0);
    EXPECT_GE(ClsAppendGoto(&c, nullptr, toolpath.get()), 0);
    int result = 0;
    {
      // The inner scope limits the fault to the tested call; building the toolpath and reading it
      // back must not meet it.
      AllocFault fault(failAt);
      result = PostSubdividePolarMoves(0.05, toolpath.get());
    }
    const std::vector<CLSToolOp_t*> records = RingNodes(toolpath->records);
    // Whatever was cut before the failure, at least the three original gotos must remain, with the
    // first and last still in place.
    ASSERT_GE(records.size(), 3u);
    EXPECT_EQ(ClsPayload<CLSGOTO_t>(records.front())->point.x, 2) << failAt;
    EXPECT_EQ(ClsPayload<CLSGOTO_t>(records.back())->point.x, -2) << failAt;
    if (result == 0) break;
    EXPECT_EQ(result, ERR_OUT_OF_MEMORY);
    // Nothing lost and nothing out of order: the Y values rise, then fall.
    double previousAngle = -1;
    for (CLSToolOp_t* record : records) {
      const POINT3_t p = ClsPayload<CLSGOTO_t>(record)->point;
      // The path runs from angle 0 over the Y axis to pi, so a piece inserted in the wrong place
      // shows up as a step back. Equal angles are allowed.
      const double angle = std::atan2(p.y, p.x);
      EXPECT_GE(angle, previousAngle - 1e-9) << failAt;
      previousAngle = angle;
    }
  }
}

// The axis selects the two components to compare: Y and Z about X, X and Z about Y, otherwise X
// and Y, also for the slanted axis. A zero has no sign to differ, so 0 and -1 give false.
TEST(PostInPlaneSignsDiffer, ComponentsAcrossTheAxis) {
  struct Case {
    POINT3_t axis;
    POINT3_t vector;
    bool differ;
  };
  const Case cases[] = {
      {{1, 0, 0}, {5, 1, -1}, true},  {{1, 0, 0}, {-5, 1, 1}, false}, {{0, -1, 0}, {1, 5, -1}, true},
      {{0, 1, 0}, {1, -5, 1}, false}, {{0, 0, 1}, {1, -1, 5}, true},  {{0.6, 0.8, 0}, {1, -1, 0}, true},
      {{0, 0, 1}, {0, -1, 5}, false},
  };
  for (const Case& c : cases) {
    CLSCIRCLE_t arc{};
    arc.axis = c.axis;
    EXPECT_EQ(PostInPlaneSignsDiffer(&arc, &c.vector), c.differ);
  }
  // About Z this vector would give true, so the false comes from the null arc.
  const POINT3_t v{1, -1, 0};
  EXPECT_FALSE(PostInPlaneSignsDiffer(nullptr, &v));
}
