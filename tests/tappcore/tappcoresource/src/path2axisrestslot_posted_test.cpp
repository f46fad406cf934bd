// A bracket on the way to NC code: a pocket re-machined after a larger
// tool and slots cut from a centre line and a V-slot feature, each
// operation written as CL text, read back, posted through the NC definition
// and, where LinuxCNC's interpreter is installed, read by it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cls_fixture.h"
#include "clsoutput.h"
#include "clsprologue.h"
#include "clsread.h"
#include "machfeatureboundary.h"
#include "machvslotfeature.h"
#include "mopmachfeatures.h"
#include "nc_program.h"
#include "operation_fixture.h"
#include "path2axisremachine.h"
#include "path2axisslot.h"
#include "post_fixture.h"
#include "post_host.h"
#include "scratch_dir.h"
#include "toolpath_walk_fixture.h"
#include "tracebuild.h"
#include "trace_fixture.h"
#include "ustr.h"

namespace {

constexpr double kTol = 0.01;
constexpr POINT3_t kUp{0, 0, 1};

// A failed create is recorded as a test failure but does not stop the run. The caller then gets
// whatever the call left in the pointer, which starts as null.
TRACE_t* Circle(double x, double y, double radius) {
  const POINT3_t centre{x, y, 0};
  const POINT3_t towards{1, 0, 0};
  TRACE_t* circle = nullptr;
  EXPECT_EQ(TraceCreateCircle(&centre, radius, &towards, &kUp, &circle), 0);
  return circle;
}

// The operation holds a plain pointer to the tool, so both travel together. Members are destroyed
// in reverse order, so the operation goes before the tool it points to.
struct Operation {
  ToolPtr tool;
  MopPtr op;
  std::string name;
};

}  // namespace

// A 60 x 40 pocket 6 deep with a round island, cut before by a mill of 10,
// re-machined with a mill of 4 in two levels; a slot 8 wide along a centre
// line and a V-slot feature 8 wide, cut with a mill of 8.
TEST(Path2AxisRestSlotPosted, PocketRestAndSlots) {
  const double origin[3] = {0, 0, 0};
  const double axes[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  // The tool number given here must agree with the tool table written near the end of the test,
  // where T1 has diameter 4 and T2 diameter 8.
  auto makeOperation = [&](const char16_t* name, double diameter, int32_t number) {
    Operation o;
    o.tool = MakeMillTool({.diameter = diameter, .fluteLength = 30, .overallLength = 60, .number = number});
    o.op = MakeOperation(102, name, true, false);
    o.op->tool = o.tool.get();
    o.op->feeds->cutFeed = 400;
    o.op->feeds->plungeFeed = 150;
    o.op->feeds->approachFeed = 300;
    o.op->feeds->engageFeed = 200;
    o.op->feeds->retractFeed = 500;
    o.op->feeds->departFeed = 500;
    o.op->feeds->transferFeed = 2000;
    o.op->feeds->spindleSpeed = 3000;
    CLS_t* out = nullptr;
    // The prologue becomes the operation's toolpath, and the machining call below is handed that
    // same toolpath, so this must come first.
    EXPECT_EQ(ClsBuildPrologue(1, name, u"T1", o.tool.get(), origin, axes, &out), 0);
    o.op->toolpath = out;
    return o;
  };
  Operation rest = makeOperation(u"REST", 4, 1);
  Operation slots = makeOperation(u"SLOTS", 8, 2);

  CUTPARAMS_t cut{};
  cut.insideTolerance = kTol;
  cut.outsideTolerance = kTol;
  cut.stepType = 1;
  cut.stepDistance = 1.5;
  // Depth 6 in steps of 3 gives the two levels, at 3 and 6.
  cut.roughDepth = 6;
  cut.stepdownDistance = 3;
  // The gap between island and wall is at least 20 - 6 = 14, so the mill of 10 passes all round.
  // It leaves material only in the four corners, 25 - 25π/4 = 5.37 each.
  cut.previousToolDiameter = 10;
  // Mode 1 is needed for output here: on a pocket like this, mode 0 finds nothing left to cut and
  // returns -2.
  cut.remachineMode = 1;
  cut.regionFirst = 1;
  ENGRETPARAMS_t engret{};
  CLEARANCEPARAMS_t clearance{};
  clearance.mode = 3;
  clearance.absoluteZ = 25;
  {
    TraceListPtr regions(TraceListFromTraces(
        {TraceFromPoints({{0, 0, 0}, {60, 0, 0}, {60, 40, 0}, {0, 40, 0}, {0, 0, 0}}), Circle(30, 20, 6)}));
    ASSERT_EQ(Path2AxisReMachining(nullptr, nullptr, nullptr, nullptr, rest.tool->mill, &cut, &engret, &clearance,
                                   nullptr, regions.get(), rest.op->toolpath),
              0);
  }
  // The copy keeps the tolerances, depth and step-down of the pocket and adds only the centre-line
  // settings. The slot width equals the mill diameter.
  CUTPARAMS_t slotCut = cut;
  slotCut.slotCentreLineOn = 1;
  slotCut.slotWidth = 8;
  {
    TraceListPtr curves(TraceListFromTraces({TraceFromPoints({{80, 0, 0}, {80, 40, 0}})}));
    ASSERT_EQ(Path2AxisSlotMachining(nullptr, nullptr, nullptr, nullptr, slots.tool.get(), &slotCut, &engret,
                                     &clearance, nullptr, curves.get(), nullptr, slots.op->toolpath),
              0);
  }
  // This shares tool number 2 with the centre-line slot, so two tool table entries serve three
  // operations.
  Operation vslot = makeOperation(u"VSLOT", 8, 2);
  {
    // The boundary runs from x 96 to 104, which matches the width of 8 about the centre line at x
    // 100. The feature is declared before the collection that takes its address, so it outlives
    // it.
    CMachVSlotFeature feature(&kUp, TraceFromPoints({{100, 0, 0}, {100, 40, 0}}),
                              new CSlotFeatureBoundary(1e-6, -1.0,
                                                       TraceFromPoints({{96, 0, 0}, {104, 0, 0}, {104, 40, 0},
                                                                        {96, 40, 0}, {96, 0, 0}}),
                                                       BOUNDARYPIECE_DEFAULT_KIND),
                              8.0, 4.0, true, false);
    CMopMachFeatures features;
    features.AddFeature(&feature, 0);
    // The centre-line switch stays 0 in this copy. The slot comes from the feature list, and the
    // curve argument is null.
    CUTPARAMS_t vCut = cut;
    ASSERT_EQ(Path2AxisSlotMachining(nullptr, nullptr, nullptr, nullptr, vslot.tool.get(), &vCut, &engret,
                                     &clearance, nullptr, nullptr, &features, vslot.op->toolpath),
              0);
  }

  const std::string rs274 = Rs274Path();
  PostPlainEnvironment environment;
  ScratchDir dir;
  for (Operation* o : {&rest, &slots, &vslot}) {
    const std::string stem = o == &rest ? "rest" : o == &slots ? "slot" : "vslot";
    SCOPED_TRACE(stem);
    FILE* file = UStrFOpen(dir.WideFile(stem + ".cl").c_str(), u"w");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(ClsWriteOperationCl(1, 1, 0, 0, nullptr, 0, 0, 0, nullptr, nullptr, o->op.get(), nullptr, file), 0);
    // Closing flushes the text to disk before the file is opened again for reading.
    std::fclose(file);
    FILE* in = UStrFOpen(dir.WideFile(stem + ".cl").c_str(), u"r");
    ASSERT_NE(in, nullptr);
    CLS_t* readBack = nullptr;
    const int32_t readStatus = ClsReadClText(in, &readBack);
    // The file is closed before the status is checked, because a failing assertion leaves the test
    // at once.
    std::fclose(in);
    ASSERT_GE(readStatus, 0);
    ToolpathPtr read(readBack);
    const std::vector<POINT3_t> clPoints = DistinctPositions(read.get());
    EXPECT_GT(clPoints.size(), 4u);

    PostHostJob job;
    job.definition = Widen(PostDataFile("e2e/ngc.spm"));
    job.clFiles = {dir.WideFile(stem + ".cl")};
    job.nc = dir.WideFile(stem + ".ngc");
    PostHostResult result;
    ASSERT_EQ(PostHostRun(job, &result), 0) << result.prepared << " " << result.posted;
    EXPECT_EQ(result.finished, 0);
    const std::string nc = ReadBytes(dir.File(stem + ".ngc"));
    std::string lower = nc;
    // Lower case lets one search find nan in any spelling. The unsigned char parameter matters
    // because tolower is undefined for negative values other than EOF.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    EXPECT_EQ(lower.find("nan"), std::string::npos);

    // Every NC end point is its CL point at three decimals.
    const std::vector<NcMove> moves = NcMoves(SplitLines(nc));
    // This has to be an assertion, since the loop below indexes the CL points by the number of NC
    // moves.
    ASSERT_EQ(moves.size(), clPoints.size()) << nc;
    // Rounding to three decimals shifts a coordinate by at most 0.0005, for example 1.2346 to
    // 1.235 by 0.0004. The extra 1e-9 absorbs floating-point error.
    for (size_t i = 0; i < moves.size(); ++i) ExpectPointNear(moves[i].point, clPoints[i], 5e-4 + 1e-9, "NC end");

    // An empty path means no interpreter was found. The comparisons above still count, and only
    // the check below is skipped.
    if (rs274.empty()) continue;
    WriteBytes(dir.File("tool.tbl"), "T1 P1 D4 Z0\nT2 P2 D8 Z0\n");
    // The command changes into the scratch directory first, so the relative file names and HOME
    // resolve there. Input from /dev/null keeps the interpreter from waiting at a prompt.
    const std::string command = "cd '" + dir.Path() + "' && HOME=\"$PWD\" '" + rs274 + "' -t tool.tbl -g " + stem +
                                ".ngc > canon.txt 2> errors.txt < /dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << ReadBytes(dir.File("errors.txt"));
    const std::string canon = ReadBytes(dir.File("canon.txt"));
    // The end marker shows that the program was read through to its end, which the exit status
    // alone would not prove.
    EXPECT_NE(canon.find("PROGRAM_END()"), std::string::npos) << canon;
  }
}
