// The road from an operation built in memory to NC code: the operation's CL
// written by ClsWriteOperationCl, read back and posted through a hand-written
// definition (tests/data/post/e2e).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cls_text_fixture.h"
#include "clsappend.h"
#include "clsmotion.h"
#include "clsoutput.h"
#include "clsprologue.h"
#include "operation_fixture.h"
#include "post_fixture.h"
#include "post_host.h"
#include "scratch_dir.h"
#include "ustr.h"

namespace {

constexpr double kPi = 3.141592653589793;
const double kOrigin[3] = {0, 0, 0};
const double kAxes[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};

std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Writes the operation's CL into the folder and posts it through the
// definition; the NC program.
std::string Post(const MOP_t* op, const std::string& definition, int rotaryAxes) {
  PostPlainEnvironment environment;
  ScratchDir dir;
  FILE* file = UStrFOpen(dir.WideFile("op.cl").c_str(), u"w");
  EXPECT_NE(file, nullptr);
  if (file == nullptr) return "";
  EXPECT_EQ(ClsWriteOperationCl(1, 1, 0, 0, nullptr, 0, 0, 0, nullptr, nullptr, op, nullptr, file), 0);
  std::fclose(file);
  PostHostJob job;
  job.definition = Widen(PostDataFile("e2e/" + definition));
  job.clFiles = {dir.WideFile("op.cl")};
  job.nc = dir.WideFile("op.nc");
  job.rotaryAxes = rotaryAxes;
  PostHostResult result;
  EXPECT_EQ(PostHostRun(job, &result), 0);
  EXPECT_EQ(result.finished, 0);
  return ReadBytes(dir.File("op.nc"));
}

TEST(ClsOutputPost, MultiAxisAnglesPostInDegrees) {
  ToolPtr mill = MakeMillTool({.diameter = 6, .fluteLength = 15, .overallLength = 40, .number = 5});
  MopPtr op = MakeOperation(102, u"FIVE", true, false);
  op->tool = mill.get();
  op->feeds->cutFeed = 500;
  op->feeds->spindleSpeed = 3000;
  CLS_t* out = nullptr;
  ASSERT_EQ(ClsBuildPrologue(1, u"FIVE", u"T5", mill.get(), kOrigin, kAxes, &out), 0);
  op->toolpath = out;
  EXPECT_GE(ClsAppendColor(CLS_MOTION_CUT, out), 0);
  const POINT3_t tip{10, 0, 40}, axis{0.5, 0, 0.8660254037844386};
  EXPECT_GE(ClsAppendGoto5Ax(&tip, &axis, &tip, &axis, kPi / 6, 1, kPi / 12, -1, out), 0);
  // Built in radians, the angles reach the engine in degrees.
  EXPECT_EQ(Post(op.get(), "rotary.spm", 2),
            CrLfLines({"%", "(PROGRAM op.nc)", "G21 G90 G17 G40 G49 G80", "(FIVE)", "T5 M06", "G43 H5", "S3000 M03",
                       "G01 X10. Y0. Z40. A30. B15. F500.", "M05", "M09", "M30", "%"}));
}

TEST(ClsOutputPost, DrillingCyclesFeedsSpindleAndCoolant) {
  ToolPtr drill = MakeDrillTool({.diameter = 8, .fluteLength = 25, .overallLength = 80, .number = 3});
  MopPtr op = MakeOperation(100, u"HOLES", true, false);
  op->tool = drill.get();
  op->feeds->cutFeed = 50;
  op->feeds->transferFeed = 2000;
  op->feeds->transferAtRapid = 1;
  op->feeds->retractFeed = 80;
  op->feeds->spindleSpeed = 500;
  op->feeds->coolant = 1;
  CLS_t* out = nullptr;
  ASSERT_EQ(ClsBuildPrologue(1, u"HOLES", u"T3", drill.get(), kOrigin, kAxes, &out), 0);
  op->toolpath = out;
  EXPECT_GE(ClsAppendColor(CLS_MOTION_TRANSFER, out), 0);
  const POINT3_t above{10, 10, 5}, first{10, 10, 0}, second{20, 10, 0}, up{20, 10, 20};
  EXPECT_GE(ClsAppendGoto(&above, nullptr, out), 0);
  EXPECT_GE(ClsAppendCycle(100, 1, 0, 5, 0, 0, 2, 0, 0, 0, out), 0);
  EXPECT_GE(ClsAppendGoto(&first, nullptr, out), 0);
  EXPECT_GE(ClsAppendGoto(&second, nullptr, out), 0);
  EXPECT_GE(ClsAppendText(u"CYCLE", u"OFF", out), 0);
  EXPECT_GE(ClsAppendColor(CLS_MOTION_RETRACT, out), 0);
  EXPECT_GE(ClsAppendGoto(&up, nullptr, out), 0);
  // The spindle where MOTION/START stood, the coolant after the tool
  // change, the rapid transfer, the cycle with its holes and its end, the
  // retract feed, which states every coordinate after the cycle's end.
  EXPECT_EQ(Post(op.get(), "ngc.spm", 0),
            CrLfLines({"%", "(PROGRAM op.nc)", "G21 G90 G17 G40 G49 G80", "(HOLES)", "T3 M06", "G43 H3", "S500 M03",
                       "M08", "G00 X10. Y10. Z5.", "G81 Z-5. R2. F50.0", "X20. Z-5. R2. F50.0", "G80",
                       "G01 X20. Y10. Z20. F80.", "M05", "M09", "M30", "%"}));
}

}  // namespace
