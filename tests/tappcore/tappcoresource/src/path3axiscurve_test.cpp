/*
 * Tests the curve-driven 3-axis drivers on a hemisphere on a plate, along with the pass step
 * calculation and the table rotation record. A driver run writes into a fresh toolpath, whose GOTO
 * points are then compared with an independent brute-force drop of the same tool on the same
 * triangles. The input curves or source toolpath are looked at again afterwards, since the drivers
 * must leave them as given. Refusals are mostly tables of cases that expect a particular error
 * code and an empty toolpath.
 */
#include "path3axiscurve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "cls.h"
#include "cls_fixture.h"
#include "clsappend.h"
#include "clsquery.h"
#include "clstext.h"
#include "dropsurface_fixture.h"
#include "error.h"
#include "mopparams.h"
#include "path3axis.h"
#include "pathoutputlinks.h"
#include "progress_monitor_fixture.h"
#include "ta2curves.h"
#include "tavoid.h"
#include "trace_fixture.h"
#include "zlevel_fixture.h"

namespace {

// Used for the scan, for the cut parameters and as the depth a point may lie below the brute-force
// drop, so the three stay in step.
constexpr double kTol = 0.01;

TRACE_t* Line(const POINT3_t& a, const POINT3_t& b) { return TraceFromPoints({a, b}); }

TRACE_t* Square(double x0, double y0, double x1, double y1) {
  // The first corner is repeated at the end, which closes the trace.
  return TraceFromPoints({{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}, {x0, y0, 0}});
}

std::vector<POINT3_t> Gotos(const CLS_t* toolpath) {
  std::vector<POINT3_t> points;
  // Points come out in record order; records without a position, such as colours, are passed over.
  for (CLSToolOp_t* node : RingNodes(toolpath->records)) {
    if (ClsIsPositionRecord(node)) points.push_back(*ClsPositionPoint(node));
  }
  return points;
}

// The hemisphere of radius 40 on a 100 x 100 plate, a ball of 6, tolerances 0.01.
class CurveDrivers : public ::testing::Test {
 protected:
  void SetUp() override {
    cut_.insideTolerance = kTol;
    cut_.outsideTolerance = kTol;
    cut_.stepType = ZKTAX_STEPDIST;
    // The step must stay below the pattern width of 4, because offset passes refuse a step wider
    // than the width.
    cut_.stepDistance = 3.0;
    cut_.cutType = ZKTAX_ZIGZAG;
    cut_.patternWidth = 4.0;
    clearance_.mode = 3;
    clearance_.absoluteZ = 60.0;
  }
  // Static and called twice, so that the rig and the brute-force part are built from the same
  // triangles.
  static std::vector<std::vector<Triangle>> Part() { return HemisphereOnPlate(40, 48, 16, 50); }

  // Every GOTO lies on or above the part: never more than the inside
  // tolerance below the brute-force drop of the tool.
  void ExpectNoGouge(const CLS_t* toolpath) {
    const std::vector<POINT3_t> points = Gotos(toolpath);
    // An empty toolpath would otherwise pass without a single comparison.
    ASSERT_FALSE(points.empty());
    // Long paths are thinned out to keep the brute-force drops affordable: 1000 points give a
    // stride of 2 and 500 checks, while 300 points give 0, raised to 1 so that the loop advances.
    const size_t stride = std::max<size_t>(1, points.size() / 400);
    for (size_t i = 0; i < points.size(); i += stride) {
      const double floor = brute_.BruteDrop(*rig_.Context()->tool, points[i].x, points[i].y);
      // Only a lower bound is tested, since links and clearance moves rightly lie above the part.
      // The path between two GOTO points is not looked at.
      EXPECT_GE(points[i].z, floor - kTol) << points[i].x << " " << points[i].y;
    }
  }

  ScanRig rig_{Part(), BallSpec(6), kTol};
  DropPart brute_{Part()};
  CUTPARAMS_t cut_{};
  ENGRETPARAMS_t engageRetract_{};
  CLEARANCEPARAMS_t clearance_{};
};

}  // namespace

// The pass step by the step type: count 4 over a width of 10 is 2.5.
TEST(Path3AxisCurveStepTest, StepTable) {
  const MillPtr tool = MakeMill(BallSpec(6));
  struct Case {
    const char* name;
    int32_t type;
    double value;
    int32_t allowScallop;
    int32_t code;
    double step;
  };
  // r is half the tool diameter of 6. The scallop row expects the chord of that circle at depth h:
  // 2 * sqrt(0.06 - 0.0001), about 0.4895.
  const double h = 0.01, r = 3;
  const std::vector<Case> cases = {
      {"count", ZKTAX_STEPNUM, 4, 1, 0, 2.5},
      {"count 0", ZKTAX_STEPNUM, 0, 1, ERR_BAD_ARGUMENT, 0},
      {"distance", ZKTAX_STEPDIST, 1.5, 1, 0, 1.5},
      {"negative distance", ZKTAX_STEPDIST, -1, 1, ERR_BAD_ARGUMENT, 0},
      {"percent", ZKTAX_STEPPERCENTDIA, 50, 1, 0, 3},
      {"negative percent", ZKTAX_STEPPERCENTDIA, -5, 1, ERR_BAD_ARGUMENT, 0},
      {"scallop", ZKTAX_STEPSCALLOP, h, 1, 0, 2 * std::sqrt(2 * r * h - h * h)},
      {"scallop of 0", ZKTAX_STEPSCALLOP, 0, 1, PATH3AXIS_ERR_STEPOVER, 0},
      {"scallop not taken", ZKTAX_STEPSCALLOP, h, 0, ERR_BAD_ARGUMENT, 0},
      {"unknown type", 7, 1, 1, ERR_BAD_ARGUMENT, 0},
  };
  for (const Case& c : cases) {
    CUTPARAMS_t cut{};
    cut.stepType = c.type;
    cut.patternWidth = 10;
    // The value goes into every step field, so the step type alone decides which one counts. The
    // cast cuts 1.5 to 1, which matters to no row because the count rows hold whole numbers.
    cut.stepCount = static_cast<int32_t>(c.value);
    cut.stepDistance = c.value;
    cut.stepPercent = c.value;
    cut.scallopHeight = c.value;
    // A start value that no row expects, so a step left unwritten on success is noticed.
    double step = -1;
    EXPECT_EQ(Path3AxisCurveStep(&cut, tool.get(), r, c.allowScallop, &step), c.code) << c.name;
    if (c.code == 0) {
      EXPECT_NEAR(step, c.step, 1e-9) << c.name;
    }
  }
}

// Flow passes between two open curves (along and across), written with
// links and leads onto the part without gouging; the curves stay as given.
TEST_F(CurveDrivers, Between2CurvesFlowsOverThePart) {
  for (const int32_t kind : {0, 2}) {
    cut_.patternKind = kind;
    // The second line runs from right to left, against the first, so the driver has to deal with
    // opposite directions by itself.
    TraceListPtr curves(TraceListFromTraces({Line({-40, -20, 0}, {40, -20, 0}), Line({30, 20, 0}, {-30, 20, 0})}));
    ToolpathPtr toolpath = NewToolpath();
    FakeProgressMonitor monitor;
    ASSERT_EQ(Path3AxisBetween2Curves(&monitor, nullptr, rig_.Context(), &cut_, &engageRetract_, &clearance_,
                                      curves.get(), toolpath.get()),
              0)
        << kind;
    EXPECT_EQ(monitor.StartCalls(), 1);
    ExpectNoGouge(toolpath.get());
    // Had the driver turned the caller's curve round in place, its first point would now be at x =
    // -30.
    EXPECT_EQ(TracePositions(BsListNext(curves.get())->trace)[0].x, 30) << "the drive curves are not changed";
  }
}

// The cases hold raw traces that pass to a TraceListPtr when their row is run, so a row can be
// used only once.
TEST_F(CurveDrivers, Between2CurvesRefusals) {
  struct Case {
    const char* name;
    std::vector<TRACE_t*> curves;
    std::vector<int32_t> flags;
    int32_t code;
  };
  const std::vector<Case> cases = {
      {"three curves", {Line({-40, -20, 0}, {40, -20, 0}), Line({-30, 0, 0}, {30, 0, 0}), Line({-30, 20, 0}, {30, 20, 0})},
       {0, 0, 0}, TA2CURVES_ERR_COUNT},
      {"one left after avoid trimming",
       {Line({-40, -20, 0}, {40, -20, 0}), Line({-30, 20, 0}, {30, 20, 0}), Square(-45, 10, 45, 30)},
       {0, 0, TRACENODE_AVOID}, TA2CURVES_ERR_COUNT},
      {"only avoid curves", {Square(-45, 10, 45, 30)}, {TRACENODE_AVOID}, TA2CURVES_ERR_COUNT},
  };
  for (const Case& c : cases) {
    TraceListPtr curves(TraceListFromTraces(c.curves));
    TRACELISTNODE_t* node = curves.get();
    // The flags sit on the list nodes, not on the traces, so a row needs as many flags as curves;
    // one too many would step past the end of the list.
    for (const int32_t flag : c.flags) {
      node->nodeFlags = flag;
      node = BsListNext(node);
    }
    ToolpathPtr toolpath = NewToolpath();
    EXPECT_EQ(Path3AxisBetween2Curves(nullptr, nullptr, rig_.Context(), &cut_, &engageRetract_, &clearance_,
                                      curves.get(), toolpath.get()),
              c.code)
        << c.name;
    EXPECT_EQ(toolpath->records, nullptr) << c.name;
  }
  TraceListPtr curves(TraceListFromTraces({Line({-40, -20, 0}, {40, -20, 0}), Line({-30, 20, 0}, {30, 20, 0})}));
  ToolpathPtr toolpath = NewToolpath();
  EXPECT_EQ(Path3AxisBetween2Curves(nullptr, nullptr, nullptr, &cut_, &engageRetract_, &clearance_, curves.get(),
                                    toolpath.get()),
            ERR_BAD_ARGUMENT);
  // A missing curve list is reported as a wrong count, not as a bad argument.
  EXPECT_EQ(Path3AxisBetween2Curves(nullptr, nullptr, rig_.Context(), &cut_, &engageRetract_, &clearance_, nullptr,
                                    toolpath.get()),
            TA2CURVES_ERR_COUNT);
  cut_.insideTolerance = cut_.outsideTolerance = 1e-7;
  EXPECT_EQ(Path3AxisBetween2Curves(nullptr, nullptr, rig_.Context(), &cut_, &engageRetract_, &clearance_,
                                    curves.get(), toolpath.get()),
            ERR_TOO_SMALL);
  // The tolerances are put back so that the refusal just tested cannot stand in for the cancel.
  cut_.insideTolerance = cut_.outsideTolerance = kTol;
  FakeProgressMonitor cancel(1);
  EXPECT_EQ(Path3AxisBetween2Curves(&cancel, nullptr, rig_.Context(), &cut_, &engageRetract_, &clearance_,
                                    curves.get(), toolpath.get()),
            ERR_CANCELLED);
  // The same toolpath went through all four calls above, so none of them, the cancelled one
  // included, has left a record in it.
  EXPECT_EQ(toolpath->records, nullptr);
}

// Curve finish kinds 0, 2 and 1: the curves, passes across them, their
// offsets, all on the part.
TEST_F(CurveDrivers, CurveFinishKinds) {
  for (const int32_t kind : {0, 2, 1}) {
    cut_.patternKind = kind;
    cut_.rasterSwitches = 1;
    // An open line and a closed square that cross each other at x = -20 and x = 20, so both sorts
    // of curve go through each kind.
    TraceListPtr curves(TraceListFromTraces({Line({-45, -10, 0}, {45, -10, 0}), Square(-20, -20, 20, 20)}));
    ToolpathPtr toolpath = NewToolpath();
    ASSERT_EQ(Path3AxisCurveFinish(nullptr, nullptr, rig_.Context(), &cut_, &engageRetract_, &clearance_,
                                   curves.get(), toolpath.get()),
              0)
        << kind;
    ExpectNoGouge(toolpath.get());
    // Both curves must still be in the caller's list after the run.
    EXPECT_EQ(TraceListCount(curves.get()), 2);
  }
}

TEST_F(CurveDrivers, CurveFinishRefusals) {
  struct Case {
    const char* name;
    int32_t kind, stepType;
    double width, step;
    bool onlyAvoid;
    int32_t code;
  };
  // Each row sets kind, step type, width and step anew, so nothing carries over from the row
  // before. In the first row the step of 3 exceeds the width of 2.
  const std::vector<Case> cases = {
      {"offsets wider step than width", 1, ZKTAX_STEPDIST, 2, 3, false, PATH3AXIS_ERR_STEPOVER},
      {"across without width", 2, ZKTAX_STEPDIST, 0, 3, false, PATH3AXIS_ERR_STEPOVER},
      {"scallop", 0, ZKTAX_STEPSCALLOP, 2, 3, false, ERR_BAD_ARGUMENT},
      {"unknown kind makes nothing", 7, ZKTAX_STEPDIST, 2, 1, false, PATHOUTPUT_ERR_NO_EXTENTS},
      {"only avoid curves", 0, ZKTAX_STEPDIST, 2, 1, true, PATH3AXIS_ERR_NOTHING_LEFT},
  };
  for (const Case& c : cases) {
    cut_.patternKind = c.kind;
    cut_.stepType = c.stepType;
    cut_.patternWidth = c.width;
    cut_.stepDistance = c.step;
    // A usable height, so the scallop row is refused for its step type and not for its value.
    cut_.scallopHeight = 0.01;
    TraceListPtr curves(TraceListFromTraces({Square(-20, -20, 20, 20)}));
    if (c.onlyAvoid) curves->nodeFlags = TRACENODE_AVOID;
    ToolpathPtr toolpath = NewToolpath();
    EXPECT_EQ(Path3AxisCurveFinish(nullptr, nullptr, rig_.Context(), &cut_, &engageRetract_, &clearance_,
                                   curves.get(), toolpath.get()),
              c.code)
        << c.name;
    EXPECT_EQ(toolpath->records, nullptr) << c.name;
  }
  ToolpathPtr toolpath = NewToolpath();
  // Unlike the driver between two curves, this one has a code of its own for a missing list.
  EXPECT_EQ(Path3AxisCurveFinish(nullptr, nullptr, rig_.Context(), &cut_, &engageRetract_, &clearance_, nullptr,
                                 toolpath.get()),
            PATH3AXIS_ERR_NO_CURVES);
}

// A 200-line zigzag with arcs and transfers, projected: nothing below the
// part, the source untouched.
TEST_F(CurveDrivers, ToolpathProjectDropsAZigzagOntoThePart) {
  ToolpathPtr source = NewToolpath();
  for (int32_t line = 0; line < 200; ++line) {
    // The lines run from y = -45 to 44.55, inside the plate's edge at 50.
    const double y = -45 + line * 0.45;
    // Even lines go from left to right and odd ones back, so each starts on the side where the
    // last one ended.
    const double x0 = line % 2 == 0 ? -45 : 45;
    if (line == 100) {
      // A colour record in the middle, so that the source is more than an unbroken run of moves.
      ASSERT_EQ(ClsAppendColor(100, source.get()), 0);
    }
    const POINT3_t a{x0, y, 0}, b{-x0, y, 0};
    ASSERT_EQ(ClsAppendGoto(&a, nullptr, source.get()), 0);
    ASSERT_EQ(ClsAppendGoto(&b, nullptr, source.get()), 0);
    if (line + 1 < 200) {
      // The centre lies halfway to the next line, 0.225 of the 0.45 spacing. The axis flips with
      // the side, so the half circle bulges away from the pattern at both ends: counter-clockwise
      // on the right, clockwise on the left.
      const POINT3_t centre{-x0, y + 0.225, 0}, axis{0, 0, line % 2 == 0 ? 1.0 : -1.0};
      ASSERT_EQ(ClsAppendArc(&centre, &axis, 0.225, source.get(), nullptr), 0);
    }
  }
  // Types and positions are both recorded, because a change to either would mean that the source
  // was altered.
  const std::vector<int32_t> before = RecordTypes(source.get());
  const std::vector<POINT3_t> beforePoints = Gotos(source.get());
  ToolpathPtr target = NewToolpath();
  FakeProgressMonitor monitor;
  ASSERT_EQ(Path3AxisToolpathProject(&monitor, source.get(), rig_.Context(), &cut_, &engageRetract_, &clearance_,
                                     nullptr, target.get()),
            0);
  EXPECT_GE(monitor.StartCalls(), 1);
  ExpectNoGouge(target.get());
  EXPECT_EQ(RecordTypes(source.get()), before);
  ExpectTracePositionsEqual(Gotos(source.get()), beforePoints);
  // Without a target: 0, no Start, nothing written.
  FakeProgressMonitor idle;
  EXPECT_EQ(Path3AxisToolpathProject(&idle, source.get(), rig_.Context(), &cut_, &engageRetract_, &clearance_,
                                     nullptr, nullptr),
            0);
  EXPECT_EQ(idle.StartCalls(), 0);
  EXPECT_EQ(Path3AxisToolpathProject(nullptr, nullptr, rig_.Context(), &cut_, &engageRetract_, &clearance_, nullptr,
                                     target.get()),
            ERR_BAD_ARGUMENT);
  // The target held the projected path until now, so this shows that a refused call empties it.
  EXPECT_EQ(target->records, nullptr);
}

// The 4th-axis driver appends one table record (and a traverse before it
// when a point is given).
TEST(Path3Axis4thAxisTableRotateTest, AppendsOneTableRecord) {
  const CLSROTATESETTINGS_t settings{0, 1, 0, 90.0, 0};
  // These values do not show up in the record text expected below, yet leaving them out is
  // refused.
  const POINT3_t values{1, 2, 3};
  ToolpathPtr toolpath = NewToolpath();
  ASSERT_EQ(Path3Axis4thAxisTableRotate(nullptr, 0, &values, &settings, toolpath.get()), 0);
  const std::vector<CLSToolOp_t*> records = RingNodes(toolpath->records);
  ASSERT_EQ(records.size(), 1u);
  char16_t keyword[64] = {}, params[256] = {};
  ASSERT_EQ(ClsRecordToText(nullptr, records[0], keyword, 64, params, 256), 1);
  EXPECT_EQ(std::u16string(keyword), u"ROTABL");
  EXPECT_EQ(std::u16string(params), u"AAXIS,ABS,90.000000,CLW");

  const POINT3_t point{5, 6, 70};
  ASSERT_EQ(Path3Axis4thAxisTableRotate(&point, 1, &values, &settings, toolpath.get()), 0);
  // A traverse (its TRANSFER marker and GOTO), then the record.
  const std::vector<int32_t> types = RecordTypes(toolpath.get());
  ASSERT_EQ(types.size(), 4u);
  EXPECT_EQ(types[2], CLS_GOTO);
  // Compared with the first call's record, which the text check has already identified as a
  // rotation.
  EXPECT_EQ(types[3], types[0]);
  // The ring is read again, since the earlier list of nodes was taken before the second call.
  ExpectPointNear(*ClsPositionPoint(RingNodes(toolpath->records)[2]), point);

  struct Case {
    const char* name;
    bool settings, values, target;
    int32_t axis;
  };
  for (const Case& c : std::vector<Case>{{"no settings", false, true, true, 0},
                                         {"no values", true, false, true, 0},
                                         {"axis 3", true, true, true, 3},
                                         {"axis -1", true, true, true, -1}}) {
    ToolpathPtr other = NewToolpath();
    // A record is put in first; without it, an empty toolpath after the refusal would prove
    // nothing.
    ASSERT_EQ(ClsAppendGoto(&point, nullptr, other.get()), 0);
    EXPECT_EQ(Path3Axis4thAxisTableRotate(nullptr, c.axis, c.values ? &values : nullptr,
                                          c.settings ? &settings : nullptr, other.get()),
              ERR_BAD_ARGUMENT)
        << c.name;
    EXPECT_EQ(other->records, nullptr) << c.name << ": emptied";
  }
  EXPECT_EQ(Path3Axis4thAxisTableRotate(nullptr, 0, &values, &settings, nullptr), ERR_BAD_ARGUMENT);
}
