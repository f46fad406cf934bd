// The driver frame end to end: a small driver written on the opening and end
// sequence over a hemisphere on a plate, and the frame's pieces one by one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "array.h"
#include "box.h"
#include "cls.h"
#include "clsmotion.h"
#include "clsprologue.h"
#include "clsquery.h"
#include "error.h"
#include "error_recorder.h"
#include "geom.h"
#include "geombuild.h"
#include "log.h"
#include "mtool.h"
#include "path3axis.h"
#include "pathoutput.h"
#include "progress_monitor_fixture.h"
#include "proj.h"
#include "scratch_dir.h"
#include "stock.h"
#include "tah.h"
#include "tmregtrace.h"
#include "tpos.h"
#include "tpos_fixture.h"
#include "trace.h"
#include "trace_fixture.h"
#include "zlevel_fixture.h"

namespace {

constexpr double kSphere = 10.0;
constexpr double kPlate = 20.0;
constexpr double kScallop = 0.01;
// The ball spec takes the diameter, so the rig is built with twice this value; the expected
// stepover uses the radius itself.
constexpr double kBallRadius = 3.0;

// Points of one straight pass, fed to the point projector.
struct PassSource {
  std::vector<POINT3_t> points;
  // Index of the point to hand out next; it moves on with each call of NextPoint.
  size_t next = 0;
};

// The return value tells whether more points follow, so the last point is delivered together with
// a 0. Of 97 points, the 97th call moves next to 97 and returns 0. The point is read before the
// size is tested, so the source must not be empty.
int32_t NextPoint(void* source, POINT3_t* point, int32_t* flag) {
  auto* pass = static_cast<PassSource*>(source);
  *point = pass->points[pass->next++];
  *flag = 0;
  return pass->next < pass->points.size() ? 1 : 0;
}

// What the test driver saw between its opening and end sequence.
struct DriverSeen {
  std::vector<TRACE_t*> regions;  // copies, owned by the test
  double clearance = 0.0;
  double stepover = 0.0;
  // One entry per collected trace, copied so that it outlives the collector.
  std::vector<std::vector<POINT3_t>> passTips;
  // The copies are freed here, so the struct is handed around by pointer; a copy of it would free
  // the same traces twice.
  ~DriverSeen() {
    for (TRACE_t* trace : regions) RingFree(&trace);
  }
};

// The driver's own steps: regions, clearance, stepover, then passes across
// the part in X at the stepover, each collected and written.
int32_t DriverSteps(const PATH3AXISRUN_t& run, STOCK_t* stock, MACHCTX_t* context, const CUTPARAMS_t* cut,
                    const CLEARANCEPARAMS_t* clearance, TRACELISTNODE_t* regionCurves, CLS_t* toolpath,
                    DriverSeen* seen) {
  // Without region curves this stays null and the steps go on with an empty list, since the passes
  // below do not depend on the regions.
  TRACELISTNODE_t* made = nullptr;
  if (regionCurves != nullptr) ERR_PASS(TmRegTraceBuildRegions(2, run.meanTolerance, regionCurves, &made));
  TraceListPtr regions(made);
  (void)TraceListForEach(regions.get(), [&](TRACELISTNODE_t* node) {
    // The region list is freed when the function returns, so the test gets copies of its own. A
    // trace that fails to copy is left out and shows up as a wrong count.
    TRACE_t* copy = nullptr;
    if (TraceCopy(node->trace, &copy) == 0) seen->regions.push_back(copy);
  });
  ERR_PASS(Path3AxisClearanceHeight(&toolpath->msys, stock, context->part, run.toolRadius, nullptr, clearance,
                                    &seen->clearance));
  // Only the Y range is filled in, because the passes are laid side by side in Y.
  BOX_t across{};
  across.minY = -kSphere;
  across.maxY = kSphere;
  ERR_PASS(Path3AxisStepover(cut, context->tool, &across, 1, &seen->stepover));
  PASSCOLLECTOR_t collector{};
  collector.motionKind = CLS_MOTION_CUT;
  // ERR_PASS leaves the function on an error, so the collector is freed by a destructor, which
  // covers each of those ways out as well as the normal one.
  struct CollectorFree {
    PASSCOLLECTOR_t* collector;
    ~CollectorFree() { Path3AxisCollectorFree(collector); }
  } freeCollector{&collector};
  // With a stepover of about 0.4895 the passes lie at y = 0, 0.4895 and 0.979, all crossing the
  // dome near its top.
  for (int32_t pass = 0; pass < 3; ++pass) {
    PassSource source;
    const double y = pass * seen->stepover;
    // From -12 to 12 in steps of 0.25 makes 97 points, and the ends reach past the dome's radius
    // of 10 onto the plate.
    for (double x = -12.0; x <= 12.0 + 1e-9; x += 0.25) source.points.push_back({x, y, 0.0});
    POINTPROJECTOR_t* projector = nullptr;
    ERR_PASS(ProjPointProjectorCreate(context, &source, NextPoint, &collector, Path3AxisCollectSink, &projector));
    // The result is kept until the projector has been freed. Passing an error on straight away
    // would leave the projector behind.
    const int32_t projected = ProjPointProjectorRun(projector);
    ProjPointProjectorFree(&projector);
    ERR_PASS(projected);
    (void)TraceListForEach(collector.traces, [&](TRACELISTNODE_t* node) {
      // The tips have to be copied and the traces written before the reset below, which empties
      // the collector for the next pass. Without the reset, the next pass would output the earlier
      // ones again.
      seen->passTips.push_back(TracePositions(node->trace));
    });
    ERR_PASS(PathOutputTraceList(seen->clearance, collector.traces, toolpath));
    Path3AxisCollectorReset(&collector);
    // The poll comes after the pass is written, so a cancel at the last one finds three finished
    // passes in the toolpath, and the end sequence has to remove them.
    ERR_PASS(Path3AxisPollCancel(run.monitor));
  }
  return 0;
}

int32_t TestDriver(CProgressMonitor* monitor, STOCK_t* stock, MACHCTX_t* context, const CUTPARAMS_t* cut,
                   const ENGRETPARAMS_t* engageRetract, const CLEARANCEPARAMS_t* clearance,
                   TRACELISTNODE_t* regionCurves, CLS_t* toolpath, DriverSeen* seen) {
  PATH3AXISRUN_t run;
  int32_t result = Path3AxisOpen(PATH3AXIS_SPIRAL_FINISH, monitor, context, cut, engageRetract, clearance, toolpath,
                                 &run);
  // The steps run only after a successful opening, but the closing call below runs in both cases.
  // That is why the log has an ending line for failed runs too.
  if (result == 0) result = DriverSteps(run, stock, context, cut, clearance, regionCurves, toolpath, seen);
  return Path3AxisClose(&run, result);
}

std::vector<Triangle> Flatten(const std::vector<std::vector<Triangle>>& meshes) {
  std::vector<Triangle> all;
  for (const auto& mesh : meshes) all.insert(all.end(), mesh.begin(), mesh.end());
  return all;
}

// The search moves on by one character and not by the length of the part, so overlapping matches
// count: "aa" occurs twice in "aaa".
size_t CountOf(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// The toolpath starts with its prologue alone and no position record, so a first position found
// later must come from the driver.
ToolpathPtr FramedToolpath() {
  const double origin[3] = {0, 0, 0};
  const double axes[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  CLS_t* made = nullptr;
  EXPECT_EQ(ClsBuildPrologue(0, u"op", nullptr, nullptr, origin, axes, &made), 0);
  return ToolpathPtr(made);
}

class Path3AxisDriverFrame : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test logs into a scratch folder of its own, so the counts of starting and ending lines
    // begin at zero.
    LogSetFile(dir_.WideFile("ops.log").c_str());
    cut_.insideTolerance = 0.01;
    cut_.outsideTolerance = 0.01;
    // Type 3 takes the stepover from the scallop height and the tool, not from a given distance.
    cut_.stepType = 3;
    cut_.scallopHeight = kScallop;
    // The two offsets differ, so the clearance height shows which of them was used. The mode stays
    // 0 from the zeroed struct unless a test changes it.
    clearance_.partOffset = 2.0;
    clearance_.stockOffset = 5.0;
    stock_.type = STOCK_BOX;
    stock_.box = {-kPlate, -kPlate, 0.0, kPlate, kPlate, 14.0};
    GeomPtr shape;
    const POINT3_t none{0, 0, 0};
    ASSERT_EQ(GeomCreateBoxStock(&stock_.box, &none, OwnedOut(shape)), 0);
    stockShape_ = std::move(shape);
    // Borrowed from stockShape_, which has to outlive the runs that read the stock.
    stock_.shape = stockShape_.get();
    regionCurves_.reset(TraceListFromTraces(
        {TraceFromPoints({{-8, -8, 0}, {8, -8, 0}, {8, 8, 0}, {-8, 8, 0}, {-8, -8, 0}}), Circle()}));
    // The list has two nodes, the rectangle and then the circle, so the one after the head is the
    // circle.
    TRACELISTNODE_t* circleNode = BsListNext(regionCurves_.get());
    // The mark makes the region step pass this curve through as a copy, while the unmarked
    // rectangle is built into a region.
    circleNode->nodeFlags = TMREGTRACE_NODE_MARKED;
    // A value set here so that the test can find it again in the copy, beside the copy mark.
    circleNode->trace->attribute = 7;
    ASSERT_EQ(TraceAttach(circleNode->trace, TRACEATTACH_TRACE, TraceFromPoints({{0, 0, 1}, {1, 0, 1}})), 0);
  }
  void TearDown() override { LogSetFile(u""); }

  // A circle of radius 5 about (1, 2) at z 3 as two half arcs.
  static TRACE_t* Circle() {
    // The points lie 5 from (1, 2): (6, 2) and (-4, 2) end the arcs, while (1, 7) and (1, -3) are
    // flagged as points inside them. The first point is repeated to close the circle.
    return TraceFromPoints({{6, 2, 3}, {1, 7, 3}, {-4, 2, 3}, {1, -3, 3}, {6, 2, 3}},
                           {0, TRACEVTX_ARC_INTERIOR, 0, TRACEVTX_ARC_INTERIOR, 0});
  }
  std::string Log() const { return ReadBytes(dir_.File("ops.log")); }

  ScratchDir dir_;
  ScanRig rig_{HemisphereOnPlate(kSphere, 24, 8, kPlate), BallSpec(2 * kBallRadius), 0.01};
  CUTPARAMS_t cut_{};
  ENGRETPARAMS_t engageRetract_{};
  CLEARANCEPARAMS_t clearance_{};
  STOCK_t stock_{};
  GeomPtr stockShape_;
  TraceListPtr regionCurves_;
};

TEST_F(Path3AxisDriverFrame, RunsOnceFromStartToEnd) {
  ToolpathPtr toolpath = FramedToolpath();
  FakeProgressMonitor monitor;
  DriverSeen seen;
  ASSERT_EQ(TestDriver(&monitor, &stock_, rig_.Context(), &cut_, &engageRetract_, &clearance_, regionCurves_.get(),
                       toolpath.get(), &seen),
            0);
  const std::string log = Log();
  EXPECT_EQ(CountOf(log, "Starting Spiral Finish         ***********************************"), 1u);
  EXPECT_EQ(CountOf(log, "Ending Spiral Finish           ***********************************"), 1u);
  // Together with the count for the full line, this rules out a starting line of another driver in
  // the log.
  EXPECT_EQ(CountOf(log, "Starting"), 1u);
  EXPECT_EQ(monitor.StartCalls(), 1);

  // The rectangle's region, then the circle's marked copy as it was.
  ASSERT_EQ(seen.regions.size(), 2u);
  EXPECT_EQ(TmRegTraceIsRegionCopy(seen.regions[0]), 0);
  EXPECT_EQ(TmRegTraceIsRegionCopy(seen.regions[1]), 1);
  // The caller's attribute survives, with the copy mark added to it by a bitwise or.
  EXPECT_EQ(seen.regions[1]->attribute, 7 | TMREGTRACE_COPY_MARK);
  TRACE_t* circle = Circle();
  ExpectTracePositionsEqual(TracePositions(seen.regions[1]), TracePositions(circle));
  RingFree(&circle);

  // Mode 0: the stock top plus the larger offset.
  EXPECT_DOUBLE_EQ(seen.clearance, 14.0 + 5.0);

  // A ball of radius r leaves a ridge of height h between two passes when half their distance is
  // sqrt(r*r - (r-h)*(r-h)), which is sqrt(2rh - h*h). For r = 3 and h = 0.01 that is sqrt(0.0599)
  // = 0.2447, so the stepover is about 0.4895.
  const double r = kBallRadius;
  const double h = kScallop;
  EXPECT_NEAR(seen.stepover, 2.0 * std::sqrt(2.0 * r * h - h * h), 1e-9);

  // Every collected tip sits where the brute-force drop puts the tool.
  ASSERT_FALSE(seen.passTips.empty());
  // Built with the same arguments as the rig's mesh, so that the check measures against the very
  // surface the driver projected onto. Change both together.
  const std::vector<Triangle> triangles = Flatten(HemisphereOnPlate(kSphere, 24, 8, kPlate));
  const double tolerance = cut_.insideTolerance + cut_.outsideTolerance;
  // The inner loop starts at a sixth of the pass and steps by a third: 97 tips would give 16, 48
  // and 80. The step is held to at least 1, as a pass of fewer than three tips would otherwise
  // never end.
  for (const auto& tips : seen.passTips) {
    // The dense brute-force sampler is slow: three tips spread along each pass.
    for (size_t i = tips.size() / 6; i < tips.size(); i += std::max<size_t>(1, tips.size() / 3)) {
      int32_t found = 0;
      // The gap is checked on both sides of 0, so a tool floating above the surface fails just
      // like one that cuts into it. The slack is the sum of both tolerances, 0.02.
      const double gap = ToolSurfaceMinimumGap(*rig_.Context()->tool, tips[i], triangles, &found);
      ASSERT_EQ(found, 1);
      EXPECT_NEAR(gap, 0.0, tolerance) << tips[i].x << " " << tips[i].y << " " << tips[i].z;
    }
  }
  EXPECT_NE(ClsFirstPositionRecord(toolpath.get()), nullptr);
}

TEST_F(Path3AxisDriverFrame, ClearanceOfThePartTopInMode1) {
  ToolpathPtr toolpath = FramedToolpath();
  // The part's top counts in this mode: 10 + 2 = 12, where mode 0 gives 14 + 5 = 19 from the
  // stock.
  clearance_.mode = 1;
  DriverSeen seen;
  ASSERT_EQ(TestDriver(nullptr, &stock_, rig_.Context(), &cut_, &engageRetract_, &clearance_, nullptr,
                       toolpath.get(), &seen),
            0);
  EXPECT_NEAR(seen.clearance, rig_.Context()->part->box.maxZ + 2.0, 1e-12);
  EXPECT_NEAR(rig_.Context()->part->box.maxZ, kSphere, 1e-9);
}

TEST_F(Path3AxisDriverFrame, CancelAtTheLastPollEmptiesTheToolpath) {
  ToolpathPtr toolpath = FramedToolpath();
  // The first run is never cancelled and only counts the queries. The second is the same run,
  // cancelled at exactly that number, so the test keeps working when polls are added or removed.
  FakeProgressMonitor counting;
  {
    DriverSeen seen;
    ASSERT_EQ(TestDriver(&counting, &stock_, rig_.Context(), &cut_, &engageRetract_, &clearance_, nullptr,
                         toolpath.get(), &seen),
              0);
  }
  // With a single query the last poll would also be the first, and the test would not show that
  // finished work is thrown away.
  ASSERT_GT(counting.CancelQueries(), 1);
  ToolpathPtr cancelled = FramedToolpath();
  FakeProgressMonitor lastPoll(counting.CancelQueries());
  DriverSeen seen;
  EXPECT_EQ(TestDriver(&lastPoll, &stock_, rig_.Context(), &cut_, &engageRetract_, &clearance_, nullptr,
                       cancelled.get(), &seen),
            ERR_CANCELLED);
  EXPECT_EQ(seen.passTips.size(), 3u);  // every pass was made
  // All three passes were made and written, so an empty toolpath shows that the cancelled run was
  // cleared at the end and not stopped early.
  EXPECT_EQ(ClsFirstPositionRecord(cancelled.get()), nullptr);
  EXPECT_EQ(CountOf(Log(), "Ending Spiral Finish"), 2u);
}

TEST_F(Path3AxisDriverFrame, BadInputStopsBeforeAnyWork) {
  struct Case {
    const char* what;
    // The four flags say whether the driver gets the real argument or null.
    bool context;
    bool cut;
    bool engage;
    bool clearance;
    double inside;
    double outside;
    int32_t result;
    // Null arguments are refused before the monitor is started, and bad tolerances after it, so
    // the count tells the two checks apart.
    int32_t startCalls;
    // Whether the error is also recorded: tolerance errors are, while null arguments just return
    // their code.
    bool reported;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The tolerances are judged by their sum: -0.01 + 0.01 = 0 is too small, while -0.01 + 0.03 =
  // 0.02 runs. A sum that is not a finite number is refused with the same code.
  const Case cases[] = {
      {"no context", false, true, true, true, 0.01, 0.01, ERR_BAD_ARGUMENT, 0, false},
      {"no cut parameters", true, false, true, true, 0.01, 0.01, ERR_BAD_ARGUMENT, 0, false},
      {"no engage parameters", true, true, false, true, 0.01, 0.01, ERR_BAD_ARGUMENT, 0, false},
      {"no clearance parameters", true, true, true, false, 0.01, 0.01, ERR_BAD_ARGUMENT, 0, false},
      {"both tolerances 0", true, true, true, true, 0.0, 0.0, ERR_TOO_SMALL, 1, true},
      {"a tolerance not a number", true, true, true, true, nan, 0.01, ERR_TOO_SMALL, 1, true},
      {"an infinite tolerance", true, true, true, true, 0.01, HUGE_VAL, ERR_TOO_SMALL, 1, true},
      {"a negative inside cancelling the outside", true, true, true, true, -0.01, 0.01, ERR_TOO_SMALL, 1, true},
      {"a negative inside smaller than the outside", true, true, true, true, -0.01, 0.03, 0, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ToolpathPtr toolpath = FramedToolpath();
    cut_.insideTolerance = c.inside;
    cut_.outsideTolerance = c.outside;
    FakeProgressMonitor monitor;
    ScopedErrorRecorder errors;
    DriverSeen seen;
    EXPECT_EQ(TestDriver(&monitor, &stock_, c.context ? rig_.Context() : nullptr, c.cut ? &cut_ : nullptr,
                         c.engage ? &engageRetract_ : nullptr, c.clearance ? &clearance_ : nullptr, nullptr,
                         toolpath.get(), &seen),
              c.result);
    EXPECT_EQ(monitor.StartCalls(), c.startCalls);
    // The accepted row has written passes, so the checks for an untouched toolpath do not apply to
    // it.
    if (c.result == 0) continue;
    const std::vector<int32_t> codes = errors.Codes();
    EXPECT_EQ(!codes.empty(), c.reported);
    if (c.reported) {
      EXPECT_EQ(codes.front(), c.result);
    }
    EXPECT_TRUE(seen.passTips.empty());
    EXPECT_EQ(ClsFirstPositionRecord(toolpath.get()), nullptr);
  }
  // All nine rows log both lines, including those with null arguments, so the starting line must
  // come before the arguments are checked.
  EXPECT_EQ(CountOf(Log(), "Starting Spiral Finish"), std::size(cases));
  EXPECT_EQ(CountOf(Log(), "Ending Spiral Finish"), std::size(cases));
}

TEST_F(Path3AxisDriverFrame, AContextWithoutToolOrPartGivesMinus2Unreported) {
  MACHCTX_t* context = rig_.Context();
  for (int32_t which = 0; which < 2; ++which) {
    // The context belongs to the rig, so both pointers are saved and put back right after the run.
    // The second turn needs the tool again, and the checks in between do not return early.
    MILLTOOL_t* tool = context->tool;
    GEOM_t* part = context->part;
    if (which == 0) {
      context->tool = nullptr;
    } else {
      context->part = nullptr;
    }
    ToolpathPtr toolpath = FramedToolpath();
    FakeProgressMonitor monitor;
    ScopedErrorRecorder errors;
    DriverSeen seen;
    EXPECT_EQ(TestDriver(&monitor, &stock_, context, &cut_, &engageRetract_, &clearance_, nullptr, toolpath.get(),
                         &seen),
              ERR_BAD_ARGUMENT);
    context->tool = tool;
    context->part = part;
    // Unlike a null context, a context without its tool or part is noticed only after the monitor
    // has started, and still nothing is recorded.
    EXPECT_EQ(monitor.StartCalls(), 1);
    EXPECT_TRUE(errors.Codes().empty());
  }
}

TEST(Path3AxisLogLine, EveryDriverHasItsLines) {
  EXPECT_EQ(Path3AxisLogLine(PATH3AXIS_SPIRAL_FINISH, false),
            u"Starting Spiral Finish         ***********************************");
  EXPECT_EQ(Path3AxisLogLine(PATH3AXIS_SPIRAL_FINISH, true),
            u"Ending Spiral Finish           ***********************************");
  EXPECT_EQ(Path3AxisLogLine(PATH3AXIS_HORIZONTAL_FINISH_HILL, false),
            u"Starting Horizontal Finish Hill***********************************");
  EXPECT_EQ(Path3AxisLogLine(PATH3AXIS_PLUNGE_ROUGHING, true),
            u"Ending Plunge Roughing      ***********************************");
  for (int32_t driver = 0; driver < PATH3AXIS_DRIVER_COUNT; ++driver) {
    for (const bool ending : {false, true}) {
      const std::u16string line = Path3AxisLogLine(driver, ending);
      // An ASSERT, because the next lines subtract 35 and 36 from the size, and a shorter line
      // would wrap around below zero.
      ASSERT_GT(line.size(), 35u);
      EXPECT_EQ(line.substr(line.size() - 35), std::u16string(35, u'*'));
      // Together with the line before, this pins the run of stars at exactly 35.
      EXPECT_NE(line[line.size() - 36], u'*');
    }
  }
  // The valid drivers run from 0 to PATH3AXIS_DRIVER_COUNT - 1, so these two calls test the first
  // number outside at each end.
  EXPECT_TRUE(Path3AxisLogLine(-1, false).empty());
  EXPECT_TRUE(Path3AxisLogLine(PATH3AXIS_DRIVER_COUNT, true).empty());
}

TEST(Path3AxisRestore, UndoesLatestFirstOnEveryWayOut) {
  // Declared before the restore objects, so it is destroyed after them and their actions can still
  // write to it.
  std::vector<int32_t> order;
  {
    // The inner scope ends without a call to Run, so it is the destructor that undoes the steps,
    // the second before the first.
    CPath3AxisRestore restore;
    ASSERT_EQ(restore.Add([&] { order.push_back(1); }), 0);
    ASSERT_EQ(restore.Add([&] { order.push_back(2); }), 0);
  }
  EXPECT_EQ(order, (std::vector<int32_t>{2, 1}));
  CPath3AxisRestore restore;
  ASSERT_EQ(restore.Add([&] { order.push_back(3); }), 0);
  restore.Run();
  // The second call must find nothing left to do, otherwise 3 would appear twice. The destructor
  // relies on the same rule after a call to Run.
  restore.Run();
  EXPECT_EQ(order, (std::vector<int32_t>{2, 1, 3}));
}

}  // namespace
