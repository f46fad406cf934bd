// RML-1 output against golden files written by hand (tests/data/rml), and
// the rules of its numbers: spindle steps, speeds, truncated steps.
#include "clsrml.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "cls_fixture.h"
#include "cls_text_fixture.h"
#include "clsappend.h"
#include "clsmotion.h"
#include "error.h"
#include "error_recorder.h"
#include "machine_fixture.h"
#include "operation_fixture.h"

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kScale = 100;  // steps per millimetre

// The feed block of the golden operations.
FEEDPARAMS_t MillFeeds() {
  FEEDPARAMS_t feeds{};
  feeds.spindleSpeed = 8000;
  feeds.plungeFeed = 120;
  feeds.approachFeed = 300;
  feeds.engageFeed = 150;
  feeds.cutFeed = 600;
  feeds.retractFeed = 900;
  feeds.departFeed = 900;
  feeds.transferFeed = 1200;
  feeds.feedFactorPercent = 50;
  feeds.firstCutPercent = 0;     // held at the smallest factor, 0.001
  feeds.bottomCutPercent = 200;  // held at 1
  return feeds;
}

// What the writers put into one file, one after the other.
struct RmlFile {
  double lastFeed = -1;
  double lastSpindleSpeed = -1;
};

void AppendCycle(double depth, double clearance, CLS_t* toolpath) {
  EXPECT_GE(ClsAppendCycle(100, 1, 0, depth, 0, 200, clearance, 0, 0, 0, toolpath), 0);
}

// Feeds at markers and FEDRAT records, moves, and two drilling cycles: one
// closed by CYCLE/OFF, one running to the end of the toolpath.
ToolpathPtr MillToolpath() {
  ToolpathBuilder b;
  b.Text(u"MODE", u"UNIT,1").Text(u"MOTION", u"START");
  b.Color(CLS_MOTION_TRANSFER).Goto(10, 20, 5).Color(CLS_MOTION_PLUNGE).Goto(10, 20, -1);
  b.Color(CLS_MOTION_CUT).Goto(10.005, 20.0099, -1.00999).Goto(-0.0099, 0.027, -1);
  b.Arc({0, 0, -1}, {0, 0, 1}, 1);
  b.Color(CLS_MOTION_FEEDFACTOR_CUT).Color(CLS_MOTION_CUT_203).Fedrat(610.4).Fedrat(610.9);
  b.Color(CLS_MOTION_RETRACT).Goto(0, 2, 10);
  AppendCycle(5, 2, b.Get());
  b.Goto(30, 40, 0).Color(CLS_MOTION_CUT).Goto(50, 40, -2).Text(u"CYCLE", u"OFF");
  b.Color(CLS_MOTION_TRANSFER).Goto(50, 40, 10);
  AppendCycle(1, 1, b.Get());
  b.Goto(60, 40, 0).Goto(70, 40, 0).Fedrat(100);
  return b.Take();
}

TEST(ClsWriteRml, MillingOperationsOfOneFile) {
  ToolPtr tool = MakeMillTool({.number = 4});
  MopPtr first = MakeOperation(10, u"Tasche", false, false);
  MopPtr second = MakeOperation(10, u"Schlichten", false, false);
  ToolpathPtr firstPath = MillToolpath();
  ToolpathPtr secondPath = ToolpathBuilder().Color(CLS_MOTION_CUT).Goto(1, 1, 1).Fedrat(100).Take();
  FEEDPARAMS_t feeds = MillFeeds();
  FEEDPARAMS_t sameSpeed = feeds;
  sameSpeed.spindleSpeed = 8000.4;  // truncates to the speed before
  RmlFile state;
  const std::string written = CaptureText([&](FILE* file) {
    EXPECT_EQ(ClsWriteRml(1, first.get(), nullptr, tool.get(), firstPath.get(), 1, kScale, &feeds, &state.lastFeed,
                          &state.lastSpindleSpeed, nullptr, file),
              0);
    EXPECT_EQ(ClsWriteRml(0, second.get(), first.get(), tool.get(), secondPath.get(), 0, kScale, &sameSpeed,
                          &state.lastFeed, &state.lastSpindleSpeed, nullptr, file),
              0);
  });
  EXPECT_EQ(written, DataFile("rml/mill.rml"));
  EXPECT_EQ(state.lastFeed, 100);
  EXPECT_EQ(state.lastSpindleSpeed, 8000);
}

// A one-rotary machine turning about X through (0, 5, 10).
MachinePtr RotaryMachine() {
  MachinePtr machine = MakeMachine(MACHINE_ONE_ROTARY, 0, {1, 0, 0}, {0, 1, 0});
  machine->rotary1Centre = {0, 5, 10};
  return machine;
}

void AppendRotate(int32_t axis, int32_t absolute, int32_t clockwise, double angle, CLS_t* toolpath) {
  const POINT3_t origin{0, 0, 0};
  const CLSROTATESETTINGS_t settings{0, clockwise, 1, angle, absolute};
  EXPECT_GE(ClsAppendRotate(axis, &origin, &settings, toolpath), 0);
}

TEST(ClsWriteRml, RotaryLinesAndFourAxisUnwinding) {
  ToolpathBuilder b;
  b.Get()->msys = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  AppendRotate(0, 1, 0, 90, b.Get());
  AppendRotate(1, 0, 1, 45, b.Get());  // not absolute: 0, negated
  AppendRotate(0, 1, 1, 90, b.Get());
  b.GotoAxis({1, 5, 13}, {0, 0, 1});
  b.GotoAxis({2, 5, 12}, {0, -1, 0});     // 270 degrees, unwound to -90
  b.GotoAxis({3, 5, 15}, {0, 0.6, 0.8});  // 36.87
  b.GotoAxis({4, 5, 14}, {0, 0.6, -0.8});
  b.GotoAxis({5, 5, 11}, {0, -0.6, -0.8});  // 216.87, above a half turn
  b.GotoAxis({6, 5, 12}, {0, 0, 1});        // after more than a half turn: 360
  const POINT3_t tip{7, 8, 9}, axis{0, 0, 1}, machinePoint{1.5, 2.25, -3};
  EXPECT_GE(ClsAppendGoto5Ax(&tip, &axis, &machinePoint, &axis, kPi / 4, 0, 0, 0, b.Get()), 0);
  AppendRotate(0, 1, 0, 30, b.Get());
  b.Goto(0, 0, 50).Color(CLS_MOTION_CUT).Fedrat(300);
  ToolpathPtr toolpath = b.Take();
  MachinePtr machine = RotaryMachine();
  MopPtr operation = MakeOperation(10, u"Rund", false, false);
  RmlFile state;
  const std::string written = CaptureText([&](FILE* file) {
    EXPECT_EQ(ClsWriteRml(1, operation.get(), nullptr, nullptr, toolpath.get(), 1, kScale, nullptr, &state.lastFeed,
                          &state.lastSpindleSpeed, machine.get(), file),
              0);
  });
  EXPECT_EQ(written, DataFile("rml/rotary.rml"));
}

TEST(ClsWriteRml, SetUpLines) {
  MachinePtr aboutX = MakeMachine(MACHINE_ONE_ROTARY, 0, {1, 0, 0}, {0, 1, 0});
  aboutX->toolChangePoint = {10, 0, 100};
  MachinePtr aboutY = MakeMachine(MACHINE_ONE_ROTARY, 0, {0, 1, 0}, {1, 0, 0});
  aboutY->toolChangePoint = {10, 0, 100};
  const FRAME_t identity{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  SetupPtr own = MakeSetup(u"Seite", 1, identity);
  own->rotaryAngle = 30;
  own->rotaryDirection = 1;
  SetupPtr fromFrame = MakeSetup(u"Rahmen", 1, identity);
  fromFrame->rotaryAngle = 30;
  fromFrame->rotaryFromFrame = 1;
  SetupPtr typeZero = MakeSetup(u"Null", 0, identity);
  MopPtr rotarySetup = MakeOperation(101, u"Drehen", false, false);
  ToolpathPtr setupPath = ToolpathBuilder().Goto(1, 2, 3).Take();
  AppendRotate(0, 1, 0, 45, setupPath.get());
  AppendRotate(1, 1, 1, 10, setupPath.get());
  FEEDPARAMS_t feeds{};
  feeds.spindleSpeed = 12000;
  RmlFile state;
  const std::string written = CaptureText([&](FILE* file) {
    EXPECT_EQ(ClsWriteRmlSetupHead(aboutX.get(), own.get(), kScale, 1, file), 0);
    EXPECT_EQ(ClsWriteRmlSetupHead(aboutY.get(), fromFrame.get(), kScale, 0, file), 0);
    EXPECT_EQ(ClsWriteRmlSetupHead(aboutX.get(), typeZero.get(), kScale, 1, file), 0);  // nothing
    EXPECT_EQ(ClsWriteRml(1, rotarySetup.get(), nullptr, nullptr, setupPath.get(), 1, kScale, &feeds, &state.lastFeed,
                          &state.lastSpindleSpeed, nullptr, file),
              0);
  });
  EXPECT_EQ(written, DataFile("rml/setup.rml"));
  // The same lines straight from the rotary set-up writer, and none for
  // another operation.
  MopPtr milling = MakeOperation(10, u"Fraesen", false, false);
  EXPECT_EQ(CaptureText([&](FILE* file) {
              EXPECT_EQ(ClsWriteRmlRotarySetup(rotarySetup.get(), nullptr, setupPath.get(), kScale, file), 0);
              EXPECT_EQ(ClsWriteRmlRotarySetup(milling.get(), nullptr, setupPath.get(), kScale, file), 0);
            }),
            CrLfLines({"!ZM0;", "!ZEX100Y200Z300;", "!ZE A45.000;", "!ZEY0;", "!ZE B-10.000;", "!ZEX0;"}));
}

// The lines of one call for a toolpath and feed block.
std::string LinesOf(const CLS_t* toolpath, const FEEDPARAMS_t* feeds, int32_t metric = 1, double lastFeed = -1,
                    double lastSpindleSpeed = -1, const MACHINE_t* machine = nullptr) {
  MopPtr operation = MakeOperation(10, u"Op", false, false);
  return CaptureText([&](FILE* file) {
    EXPECT_EQ(ClsWriteRml(0, operation.get(), nullptr, nullptr, toolpath, metric, kScale, feeds, &lastFeed,
                          &lastSpindleSpeed, machine, file),
              0);
  });
}

TEST(ClsWriteRml, SpindleSteps) {
  const struct {
    double speed;
    double last;
    const char* line;  // null: none
  } cases[] = {
      {3000, -1, "!RC0;"},     {3000.5, -1, "!RC1;"},   {3600, -1, "!RC1;"},   {7800, -1, "!RC8;"},
      {11400, -1, "!RC14;"},   {11400.5, -1, "!RC15;"}, {20000, -1, "!RC15;"}, {-500, -1, "!RC0;"},
      {3000.4, 3000, nullptr}, {3000, 3000, nullptr},
  };
  ToolpathPtr empty = NewToolpath();
  for (const auto& c : cases) {
    FEEDPARAMS_t feeds{};
    feeds.spindleSpeed = c.speed;
    const std::string expected = c.line != nullptr ? CrLfLines({c.line}) : "";
    EXPECT_EQ(LinesOf(empty.get(), &feeds, 1, -1, c.last), expected) << c.speed << " after " << c.last;
  }
}

TEST(ClsWriteRml, SpeedsAndTruncatedSteps) {
  const struct {
    double feed;
    int32_t metric;
    double last;
    const char* line;
  } cases[] = {
      {60, 1, -1, "V1;F1;"},
      {59.9, 1, -1, "V0;F0;"},
      {100, 0, -1, "V42;F42;"},
      {10.9, 1, 10.2, nullptr},  // both truncate to 10
  };
  for (const auto& c : cases) {
    ToolpathPtr toolpath = ToolpathBuilder().Fedrat(c.feed).Take();
    const std::string expected = c.line != nullptr ? CrLfLines({c.line}) : "";
    EXPECT_EQ(LinesOf(toolpath.get(), nullptr, c.metric, c.last), expected) << c.feed;
  }
  // Steps beyond the int range are held at its ends; no number is 0.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  ToolpathPtr far = ToolpathBuilder().Goto(1e300, -1e300, nan).Goto(-0.0099, 0.027, 21474836.48).Take();
  EXPECT_EQ(LinesOf(far.get(), nullptr), CrLfLines({"Z2147483647,-2147483648,0;", "Z0,2,2147483647;"}));
}

TEST(ClsWriteRml, DrillingWithoutFeedsOrCycleOff) {
  // Without a feed block the speeds are those of -1 (the transfer speed is
  // then no change from the -1 before it); a cycle left open
  // writes its holes once, and the walk goes on after the last hole.
  ToolpathBuilder b;
  AppendCycle(3, 1, b.Get());
  b.Goto(1, 0, 0).Color(CLS_MOTION_CUT).Goto(2, 0, 0).Fedrat(120);
  ToolpathPtr toolpath = b.Take();
  EXPECT_EQ(LinesOf(toolpath.get(), nullptr),
            CrLfLines({"Z100,0,0", "Z100,0,100", "V0;F0", "Z100,0,-300", "Z100,0,100", "Z200,0,100", "Z200,0,100",
                       "V0;F0", "Z200,0,-300", "Z200,0,100", "V2;F2;"}));
}

TEST(ClsWriteRml, RotaryMoveLineOnlyBeforeTheFirstRotation) {
  ToolpathPtr toolpath = NewToolpath();
  AppendRotate(1, 1, 0, 15, toolpath.get());
  AppendRotate(0, 1, 0, 20, toolpath.get());
  EXPECT_EQ(LinesOf(toolpath.get(), nullptr, 0), CrLfLines({"V200", "!ZE B15.000;", "!ZE A20.000;"}));
  ToolpathPtr axisMoves = ToolpathBuilder().GotoAxis({1, 2, 3}, {0, 0, 1}).Take();
  EXPECT_EQ(LinesOf(axisMoves.get(), nullptr), "");  // no machine
}

// The position and axis of a GOTO with tool axis are taken from the MSYS
// frame to world before the table angle and height are found.
TEST(ClsWriteRml, FourAxisPositionsInWorldCoordinates) {
  ToolpathPtr toolpath = ToolpathBuilder().GotoAxis({0, 0, 3}, {0, 0, 1}).Take();
  toolpath->msys = {{1, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, -1, 0}};  // Z along -Y
  MachinePtr machine = RotaryMachine();
  // World point (1, -3, 0): 12.806 from the axis through (0, 5, 10).
  EXPECT_EQ(LinesOf(toolpath.get(), nullptr, 1, -1, -1, machine.get()),
            CrLfLines({"!ZE A-90.0;", "!ZE X100 Y500 Z2280;", "!ZE X100 Z2280 A-90.0;"}));
}

TEST(ClsWriteRml, NothingToWriteAndRefusedWrites) {
  ScopedErrorRecorder recorder;
  ToolpathPtr toolpath = ToolpathBuilder().Goto(1, 2, 3).Take();
  MopPtr operation = MakeOperation(10, u"Op", false, false);
  EXPECT_EQ(
      ClsWriteRml(1, nullptr, nullptr, nullptr, toolpath.get(), 1, kScale, nullptr, nullptr, nullptr, nullptr, stdout),
      0);
  EXPECT_EQ(
      ClsWriteRml(1, operation.get(), nullptr, nullptr, nullptr, 1, kScale, nullptr, nullptr, nullptr, nullptr, stdout),
      0);
  SetupPtr setup = MakeSetup(u"S", 1, FRAME_t{});
  EXPECT_EQ(ClsWriteRmlSetupHead(nullptr, setup.get(), kScale, 0, stdout), ERR_BAD_ARGUMENT);
  EXPECT_EQ(recorder.Codes(), std::vector<int32_t>{ERR_BAD_ARGUMENT});
  // A disk that is full, and a stream that takes no output.
  MopPtr rotarySetup = MakeOperation(101, u"Drehen", false, false);
  MachinePtr machine = RotaryMachine();
  const std::function<int32_t(FILE*)> writers[] = {
      [&](FILE* file) {
        return ClsWriteRml(1, operation.get(), nullptr, nullptr, toolpath.get(), 1, kScale, nullptr, nullptr, nullptr,
                           nullptr, file);
      },
      [&](FILE* file) { return ClsWriteRmlSetupHead(machine.get(), setup.get(), kScale, 0, file); },
      [&](FILE* file) { return ClsWriteRmlRotarySetup(rotarySetup.get(), nullptr, toolpath.get(), kScale, file); },
  };
  for (const char* path : {"/dev/full", "/dev/null"}) {
    for (const auto& write : writers) {
      FILE* file = std::fopen(path, path == std::string("/dev/full") ? "w" : "r");
      ASSERT_NE(file, nullptr) << path;
      EXPECT_EQ(write(file), ERR_TEXT_WRITE) << path;
      std::fclose(file);
    }
  }
}

}  // namespace
