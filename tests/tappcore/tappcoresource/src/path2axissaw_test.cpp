#include "path2axissaw.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "cls.h"
#include "cls_fixture.h"
#include "clsappend.h"
#include "clsmotion.h"
#include "customtool.h"
#include "dtool.h"
#include "error.h"
#include "knifetool.h"
#include "machholefeature.h"
#include "mathutil.h"
#include "mopmachfeatures.h"
#include "mtool.h"
#include "operation_fixture.h"
#include "path2axisprofilebridges.h"
#include "progress_monitor_fixture.h"
#include "sawtool.h"
#include "tavoid.h"
#include "tool.h"
#include "toolpath_walk_fixture.h"
#include "trace_fixture.h"
#include "tracemeasure.h"
#include "ttool.h"

namespace {

constexpr double kTol = 0.01;
constexpr double kRadius = 50.0;
constexpr double kThickness = 4.0;
constexpr double kClearance = 200.0;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

ToolPtr Saw(double bladeAngle = 0.0) {
  ToolPtr tool = MakeSawTool(kRadius, 120, 1, 0, bladeAngle);
  static_cast<CSawTool*>(tool->specific)->SetThickness(kThickness);
  return tool;
}

ToolPtr FlatMill(double diameter) {
  MILLTOOL_t* mill = nullptr;
  EXPECT_EQ(MToolCreate(u"Flat", 1, diameter, 0, 10, 40, 0, 0, 0, 0, MILL_FLAT, 0, 0, 10, 0, nullptr, &mill), 0);
  TOOL_t* tool = nullptr;
  EXPECT_EQ(ToolCreate(TOOLKIND_MILL, mill, &tool, nullptr), 0);
  return ToolPtr(tool);
}

struct Params {
  CUTPARAMS_t cut{};
  ENGRETPARAMS_t engage{};
  CLEARANCEPARAMS_t clearance{};
  Params() {
    cut.insideTolerance = kTol;
    cut.outsideTolerance = kTol;
    cut.cutMethod = 1;
    cut.cutType = ZKTAX_ZIG;
    cut.totalDepth = 10;
    clearance.mode = 3;
    clearance.absoluteZ = kClearance;
    engage.engageType = ZKTAX_ENGET_VERTICAL;
    engage.retractType = ZKTAX_ENGET_VERTICAL;
  }
};

// A toolpath opened as the prologue opens it, so that the approach goes in.
ToolpathPtr NewMotion() {
  ToolpathPtr toolpath = NewToolpath();
  EXPECT_EQ(ClsAppendText(u"MOTION", u"START", toolpath.get()), 0);
  return toolpath;
}

TRACE_t* Line(POINT3_t a, POINT3_t b) { return TraceFromPoints({a, b}); }

TRACELISTNODE_t* Curves(const std::vector<TRACE_t*>& traces) { return TraceListFromTraces(traces); }

// A cut: the positions under one CUT marker, repeats dropped.
struct Cut {
  POINT3_t first;
  POINT3_t last;
  bool started = false;
};

struct Written {
  std::vector<Cut> cuts;
  std::vector<double> rotations;  // primary angles, in order
  int32_t rotationsBeforeCuts = 0;  // rotations with a cut after them before the next rotation
  int32_t stepDowns = 0;          // 202 markers
  int32_t links = 0;              // cuts reached through the clearance from the cut before
};

Written Read(const CLS_t* toolpath) {
  Written out;
  if (toolpath == nullptr || toolpath->records == nullptr) return out;
  int32_t code = -1;
  bool inCut = false;
  bool rotationPending = false;
  int32_t transfers = 0;
  for (CLSToolOp_t* record : RingNodes(toolpath->records)) {
    if (record->type == CLS_COLOR) {
      code = ClsRecordColorCode(record);
      inCut = false;
      if (code == CLS_MOTION_CUT) {
        out.cuts.push_back({});
        inCut = true;
        if (rotationPending) ++out.rotationsBeforeCuts;
        rotationPending = false;
        if (out.cuts.size() > 1 && transfers > 0) ++out.links;
        transfers = 0;
      }
      if (code == 202) ++out.stepDowns;
      if (code == CLS_MOTION_TRANSFER) ++transfers;
    } else if (record->type == CLS_ROTAXIS) {
      out.rotations.push_back(ClsPayload<CLSROTAXIS_t>(record)->primaryAngle);
      rotationPending = true;
    } else if ((record->type == CLS_GOTO || record->type == CLS_GOTOAXIS) && inCut) {
      const POINT3_t p = RecordPoint(record);
      Cut& cut = out.cuts.back();
      if (!cut.started) cut.first = p;
      cut.started = true;
      cut.last = p;
    }
  }
  return out;
}

// The blade angle the rotation record turns to for a cut along d.
double ExpectedRotation(const POINT3_t& from, const POINT3_t& to, double reference) {
  const double angle = std::atan2(to.y - from.y, to.x - from.x) * 180.0 / MATH_PI - reference;
  return std::fmod(std::fmod(angle, 360.0) + 360.0, 360.0);
}

void ExpectCuts(const Written& written, const std::vector<Cut>& expected, double bladeReference, const char* what) {
  ASSERT_EQ(written.cuts.size(), expected.size()) << what;
  for (size_t i = 0; i < expected.size(); ++i) {
    ExpectPointNear(written.cuts[i].first, expected[i].first, 1e-6, what);
    ExpectPointNear(written.cuts[i].last, expected[i].last, 1e-6, what);
  }
  // One rotation record before every cut turns the blade into it.
  ASSERT_EQ(written.rotations.size(), expected.size()) << what;
  EXPECT_EQ(written.rotationsBeforeCuts, static_cast<int32_t>(expected.size())) << what;
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NEAR(written.rotations[i], ExpectedRotation(expected[i].first, expected[i].last, bladeReference), 1e-6)
        << what << " cut " << i;
  }
}

int32_t RunSaw(TOOL_t* tool, Params* p, TRACELISTNODE_t* curves, CLS_t* toolpath, CProgressMonitor* progress = nullptr) {
  return Path2AxisSawMachining(progress, nullptr, nullptr, nullptr, tool, &p->cut, &p->engage, &p->clearance, nullptr,
                               curves, nullptr, toolpath);
}

}  // namespace

// The saw's passes: only straight pieces, split at corners, c/2 trimmed off
// both ends (c the blade's chord at the depth, 2R from d = R on), lifted by
// R, moved right of the curve by T/2 or T for sides 1 and 2; cut mode 0 runs the passes
// and their order backwards and turns the blade by a further -180 degrees;
// one rotation record before every cut turns the blade into it.
TEST(Path2AxisSaw, PassesAreTrimmedLiftedAndOffset) {
  struct Case {
    const char* what;
    std::vector<TRACE_t*> curves;
    double depth;
    int32_t side;
    int32_t cutMode;
    int32_t overrun;
    std::vector<Cut> expected;
  };
  const double z = kRadius;
  // Two lines joined by an arc: the lines alone are passes.
  TRACE_t* withArc = TraceFromPoints({{0, 0, 0}, {100, 0, 0}, {150, 50, 0}, {100, 100, 0}, {0, 100, 0}},
                                     {0, 0, TRACEVTX_ARC_INTERIOR, 0, 0});
  const std::vector<Case> cases = {
      {"line", {Line({0, 0, 0}, {200, 0, 0})}, 10, 0, 1, 0, {{{30, 0, z}, {170, 0, z}}}},
      {"side 1 moves T/2 to -Y", {Line({0, 0, 0}, {200, 0, 0})}, 10, 1, 1, 0, {{{30, -2, z}, {170, -2, z}}}},
      {"side 2 moves T", {Line({0, 0, 0}, {200, 0, 0})}, 10, 2, 1, 0, {{{30, -4, z}, {170, -4, z}}}},
      {"side 1 on -Y moves to -X", {Line({0, 200, 0}, {0, 0, 0})}, 10, 1, 1, 0, {{{-2, 170, z}, {-2, 30, z}}}},
      {"depth R: chord 2R", {Line({0, 0, 0}, {200, 0, 0})}, 50, 0, 1, 0, {{{50, 0, z}, {150, 0, z}}}},
      {"depth beyond R: chord 2R", {Line({0, 0, 0}, {200, 0, 0})}, 80, 0, 1, 0, {{{50, 0, z}, {150, 0, z}}}},
      {"overrun keeps the ends", {Line({0, 0, 0}, {200, 0, 0})}, 10, 0, 1, 1, {{{0, 0, z}, {200, 0, z}}}},
      {"as long as the chord stays whole", {Line({0, 0, 0}, {60, 0, 0})}, 10, 0, 1, 0, {{{0, 0, z}, {60, 0, z}}}},
      {"shorter than the chord goes",
       {Line({0, 0, 0}, {50, 0, 0}), Line({0, 50, 0}, {100, 50, 0})},
       10,
       0,
       1,
       0,
       {{{30, 50, z}, {70, 50, z}}}},
      {"cut mode 0 reverses",
       {Line({0, 0, 0}, {200, 0, 0}), Line({0, 100, 0}, {200, 100, 0})},
       10,
       1,
       0,
       0,
       {{{170, 98, z}, {30, 98, z}}, {{170, -2, z}, {30, -2, z}}}},
      {"rectangle: four passes",
       {TraceFromPoints({{0, 0, 0}, {200, 0, 0}, {200, 100, 0}, {0, 100, 0}, {0, 0, 0}})},
       10,
       0,
       1,
       0,
       {{{30, 0, z}, {170, 0, z}}, {{200, 30, z}, {200, 70, z}}, {{170, 100, z}, {30, 100, z}},
        {{0, 70, z}, {0, 30, z}}}},
      {"two lines and an arc", {withArc}, 10, 0, 1, 0, {{{30, 0, z}, {70, 0, z}}, {{70, 100, z}, {30, 100, z}}}},
  };
  const double bladeAngle = 30.0;
  for (const Case& c : cases) {
    TraceListPtr curves(Curves(c.curves));
    TraceListPtr before;
    {
      TRACELISTNODE_t* copy = nullptr;
      ASSERT_EQ(TraceListCopy(curves.get(), &copy), 0);
      before.reset(copy);
    }
    ToolPtr saw = Saw(bladeAngle);
    Params p;
    p.cut.totalDepth = c.depth;
    p.cut.sawSide = c.side;
    p.cut.cutMethod = c.cutMode;
    p.cut.endOverrunOn = c.overrun;
    ToolpathPtr toolpath = NewMotion();
    ASSERT_EQ(RunSaw(saw.get(), &p, curves.get(), toolpath.get()), 0) << c.what;
    ExpectCuts(Read(toolpath.get()), c.expected, c.cutMode != 0 ? bladeAngle : bladeAngle - 180.0, c.what);
    // The caller's curves are as they went in.
    const std::vector<TRACE_t*> a = TraceListTraces(curves.get());
    const std::vector<TRACE_t*> b = TraceListTraces(before.get());
    ASSERT_EQ(a.size(), b.size()) << c.what;
    for (size_t i = 0; i < a.size(); ++i) ExpectTracePositionsEqual(TracePositions(a[i]), TracePositions(b[i]), 0.0);
  }
}

// Levels of a saw pass: every later level links through the clearance even
// onto the same point and steps down with a 202 marker; the curves mark the
// floor in Z placement mode 1.
TEST(Path2AxisSaw, LaterLevelsAlwaysLinkAndStepDown) {
  TraceListPtr curves(Curves({Line({0, 0, 0}, {200, 0, 0})}));
  ToolPtr saw = Saw();
  Params p;
  p.cut.zPlacementMode = 1;
  p.cut.roughDepth = 10;
  p.cut.stepdownDistance = 5;
  ToolpathPtr toolpath = NewMotion();
  ASSERT_EQ(RunSaw(saw.get(), &p, curves.get(), toolpath.get()), 0);
  const Written written = Read(toolpath.get());
  // Curve at 0 lifted by the depth 10 and the radius: levels 55 and 50.
  ExpectCuts(written, {{{30, 0, 55}, {170, 0, 55}}, {{30, 0, 50}, {170, 0, 50}}}, 0.0, "levels");
  EXPECT_EQ(written.stepDowns, 1);
  EXPECT_EQ(written.links, 1);
}

// Refusals leave the toolpath empty and the caller's curves and blocks as
// they went in.
TEST(Path2AxisSaw, RefusalsLeaveAnEmptyToolpath) {
  ToolPtr saw = Saw();
  ToolPtr mill = FlatMill(6);
  auto* knife = new CKnifeTool();
  TOOL_t* madeKnife = nullptr;
  ASSERT_EQ(ToolCreate(TOOLKIND_SPECIFIC, static_cast<CSpecificTool*>(knife), &madeKnife, nullptr), 0);
  ToolPtr knifeTool(madeKnife);
  struct Case {
    const char* what;
    TOOL_t* tool;
    std::vector<TRACE_t*> curves;
    void (*edit)(Params*);
    int32_t expected;
  };
  const auto line = [] { return Line({0, 0, 0}, {200, 0, 0}); };
  const std::vector<Case> cases = {
      {"no curves", saw.get(), {}, [](Params*) {}, ERR_BAD_ARGUMENT},
      {"no tool", nullptr, {line()}, [](Params*) {}, ERR_BAD_ARGUMENT},
      {"a mill", mill.get(), {line()}, [](Params*) {}, ERR_BAD_ARGUMENT},
      {"a knife", knifeTool.get(), {line()}, [](Params*) {}, ERR_BAD_ARGUMENT},
      {"side 3", saw.get(), {line()}, [](Params* p) { p->cut.sawSide = 3; }, ERR_BAD_ARGUMENT},
      {"negative depth", saw.get(), {line()}, [](Params* p) { p->cut.totalDepth = -1; }, ERR_BAD_ARGUMENT},
      {"depth not a number", saw.get(), {line()}, [](Params* p) { p->cut.totalDepth = kNaN; }, ERR_BAD_ARGUMENT},
      {"tolerance as thick as the blade", saw.get(), {line()},
       [](Params* p) { p->cut.insideTolerance = kThickness; }, -68},
      {"tolerance not a number", saw.get(), {line()}, [](Params* p) { p->cut.insideTolerance = kNaN; }, -33},
      {"step not a number", saw.get(), {line()}, [](Params* p) { p->cut.stepdownDistance = kNaN; }, -61},
      {"a full circle", saw.get(),
       {TraceFromPoints({{0, 0, 0}, {50, 50, 0}, {0, 100, 0}, {0, 0, 0}},
                        {0, TRACEVTX_ARC_INTERIOR, TRACEVTX_ARC_INTERIOR, 0})},
       [](Params*) {}, -52},
      {"every pass shorter than the chord", saw.get(), {Line({0, 0, 0}, {20, 0, 0})}, [](Params*) {}, -52},
  };
  for (const Case& c : cases) {
    TraceListPtr curves(c.curves.empty() ? nullptr : Curves(c.curves));
    Params p;
    c.edit(&p);
    const Params before = p;
    ToolpathPtr toolpath = NewMotion();
    ASSERT_EQ(ClsAppendColor(CLS_MOTION_CUT, toolpath.get()), 0);
    EXPECT_EQ(RunSaw(c.tool, &p, curves.get(), toolpath.get()), c.expected) << c.what;
    EXPECT_EQ(toolpath->records, nullptr) << c.what;
    EXPECT_EQ(std::memcmp(&p.cut, &before.cut, sizeof(CUTPARAMS_t)), 0) << c.what;
    EXPECT_EQ(std::memcmp(&p.engage, &before.engage, sizeof(ENGRETPARAMS_t)), 0) << c.what;
  }
  // A cancel between passes ends with -20.
  TraceListPtr curves(Curves({Line({0, 0, 0}, {200, 0, 0})}));
  Params p;
  FakeProgressMonitor cancelling(1);
  ToolpathPtr toolpath = NewMotion();
  EXPECT_EQ(RunSaw(saw.get(), &p, curves.get(), toolpath.get(), &cancelling), ERR_CANCELLED);
  EXPECT_EQ(toolpath->records, nullptr);
}

// Avoid curves: the pieces inside a closed one go; an open one cannot
// bound an area, and its code comes back instead of a cut inside it.
TEST(Path2AxisSaw, AvoidCurvesTrimOrRefuse) {
  ToolPtr saw = Saw();
  {
    TraceListPtr curves(Curves({Line({0, 0, 0}, {400, 0, 0}),
                                TraceFromPoints({{150, -10, 0}, {250, -10, 0}, {250, 10, 0}, {150, 10, 0}, {150, -10, 0}})}));
    BsListPrev(curves.get())->nodeFlags |= TRACENODE_AVOID;
    Params p;
    ToolpathPtr toolpath = NewMotion();
    ASSERT_EQ(RunSaw(saw.get(), &p, curves.get(), toolpath.get()), 0);
    ExpectCuts(Read(toolpath.get()), {{{30, 0, kRadius}, {120, 0, kRadius}}, {{280, 0, kRadius}, {370, 0, kRadius}}},
               0.0, "avoid");
  }
  {
    TraceListPtr curves(Curves({Line({0, 0, 0}, {400, 0, 0}), Line({150, -10, 0}, {250, 10, 0})}));
    BsListPrev(curves.get())->nodeFlags |= TRACENODE_AVOID;
    Params p;
    ToolpathPtr toolpath = NewMotion();
    EXPECT_EQ(RunSaw(saw.get(), &p, curves.get(), toolpath.get()), -26);
    EXPECT_EQ(toolpath->records, nullptr);
  }
  {
    TraceListPtr curves(Curves({TraceFromPoints({{0, -10, 0}, {400, -10, 0}, {400, 10, 0}, {0, 10, 0}, {0, -10, 0}})}));
    curves->nodeFlags |= TRACENODE_AVOID;
    Params p;
    ToolpathPtr toolpath = NewMotion();
    EXPECT_EQ(RunSaw(saw.get(), &p, curves.get(), toolpath.get()), -79);
  }
}

// The helpers of the saw passes.
TEST(Path2AxisSaw, PassHelpers) {
  // Corners: a segment without direction is passed over; the last segment
  // is tested against the first.
  TracePtr zigzag(TraceFromPoints({{0, 0, 0}, {10, 0, 0}, {10, 0, 0}, {20, 0, 0}, {20, 10, 0}}));
  TRACELISTNODE_t* pieces = nullptr;
  ASSERT_EQ(Path2AxisSplitAtCorners(1e-9, zigzag.get(), &pieces), 0);
  TraceListPtr split(pieces);
  ASSERT_EQ(TraceListCount(split.get()), 2);
  EXPECT_EQ(TracePositions(split->trace).front().x, 0);
  EXPECT_EQ(TracePositions(BsListNext(split.get())->trace).back().y, 10);
  EXPECT_EQ(Path2AxisSplitAtCorners(1e-9, nullptr, &pieces), ERR_BAD_ARGUMENT);

  // Line runs of a trace with an arc in the middle.
  TracePtr withArc(TraceFromPoints({{0, 0, 0}, {10, 0, 0}, {15, 5, 0}, {10, 10, 0}, {0, 10, 0}},
                                   {0, 0, TRACEVTX_ARC_INTERIOR, 0, 0}));
  TRACELISTNODE_t* runs = nullptr;
  ASSERT_EQ(Path2AxisTraceLineRuns(withArc.get(), &runs), 0);
  TraceListPtr runList(runs);
  EXPECT_EQ(TraceListCount(runList.get()), 2);
  EXPECT_EQ(Path2AxisTraceLineRuns(nullptr, &runs), ERR_BAD_ARGUMENT);
  EXPECT_EQ(Path2AxisSawLinePasses(nullptr, 0, 0, 0, &runs, 0), ERR_BAD_ARGUMENT);

  // Offsets and trimming.
  TraceListPtr passes(Curves({Line({0, 0, 0}, {100, 0, 0})}));
  EXPECT_EQ(Path2AxisSawOffsetByThickness(3, 0.01, 4, passes.get()), ERR_BAD_ARGUMENT);
  EXPECT_EQ(Path2AxisSawOffsetByThickness(1, 4, 4, passes.get()), -68);
  EXPECT_EQ(Path2AxisSawOffsetByThickness(1, kNaN, 4, passes.get()), -68);
  ASSERT_EQ(Path2AxisSawOffsetByThickness(2, 0.01, 4, passes.get()), 0);
  EXPECT_EQ(TracePositions(passes->trace).front().y, -4);
  TRACELISTNODE_t* list = passes.release();
  EXPECT_EQ(Path2AxisSawTrimEnds(0, -1, kRadius, &list), ERR_BAD_ARGUMENT);
  ASSERT_EQ(Path2AxisSawTrimEnds(0, 10, kRadius, &list), 0);
  passes.reset(list);
  EXPECT_NEAR(TracePositions(passes->trace).front().x, 30, 1e-9);
  EXPECT_NEAR(TracePositions(passes->trace).back().x, 70, 1e-9);
  EXPECT_EQ(Path2AxisSawTrimEnds(0, 10, kRadius, nullptr), ERR_BAD_ARGUMENT);
  EXPECT_DOUBLE_EQ(Path2AxisSawChord(50, 10), 60);
  EXPECT_DOUBLE_EQ(Path2AxisSawChord(50, 70), 100);
  EXPECT_EQ(Path2AxisSawChord(50, kNaN), 0);
}

// The bridges' offset never reads a record as another kind.
TEST(Path2AxisCurves, BridgeOffsetByToolKind) {
  TracePtr pass(TraceFromPoints({{0, 0, 0}, {10, 0, 0}}));
  ToolPtr saw = Saw();
  ToolPtr mill = FlatMill(6);
  auto* knife = new CKnifeTool();
  TOOL_t* madeKnife = nullptr;
  ASSERT_EQ(ToolCreate(TOOLKIND_SPECIFIC, static_cast<CSpecificTool*>(knife), &madeKnife, nullptr), 0);
  ToolPtr knifeTool(madeKnife);
  ToolPtr drill = MakeDrillTool({});
  const struct {
    const char* what;
    const TOOL_t* tool;
    double expected;
  } cases[] = {
      {"mill", mill.get(), 3.0},
      {"saw: half the chord", saw.get(), 30.0},
      {"knife", knifeTool.get(), 0.0},
      {"drill", drill.get(), drill->drill->radius},
  };
  for (const auto& c : cases) {
    double offset = -1;
    ASSERT_EQ(Path2AxisCurveBridgeOffset(c.tool, pass.get(), 0.0, 10.0, &offset), 0) << c.what;
    EXPECT_NEAR(offset, c.expected, 1e-9) << c.what;
  }
  double offset = 0;
  EXPECT_EQ(Path2AxisCurveBridgeOffset(nullptr, pass.get(), 0, 0, &offset), ERR_BAD_ARGUMENT);
}

namespace {

int32_t RunEngrave(TOOL_t* tool, Params* p, TRACELISTNODE_t* curves, CMopMachFeatures* features, CLS_t* toolpath) {
  return Path2AxisEngraveMachine(nullptr, nullptr, nullptr, nullptr, tool, &p->cut, &p->engage, &p->clearance, curves,
                                 features, toolpath);
}

}  // namespace

// Engraving levels: zigzag steps down where the last level ended (202 and a
// GOTO, no link); the every-level flag always links; one direction links
// back to the start.
TEST(Path2AxisEngrave, LevelsStepDownOrLink) {
  struct Case {
    const char* what;
    int32_t cutType;
    int32_t everyLevel;
    std::vector<Cut> expected;
    int32_t stepDowns;
    int32_t links;
  };
  const std::vector<Case> cases = {
      {"zigzag", ZKTAX_ZIGZAG, 0, {{{0, 0, -0.5}, {10, 0, -0.5}}, {{10, 0, -1}, {0, 0, -1}}}, 1, 0},
      {"zigzag, every level", ZKTAX_ZIGZAG, 1, {{{0, 0, -0.5}, {10, 0, -0.5}}, {{10, 0, -1}, {0, 0, -1}}}, 0, 1},
      {"one way", ZKTAX_ZIG, 0, {{{0, 0, -0.5}, {10, 0, -0.5}}, {{0, 0, -1}, {10, 0, -1}}}, 0, 1},
  };
  ToolPtr mill = FlatMill(2);
  for (const Case& c : cases) {
    TraceListPtr curves(Curves({Line({0, 0, 0}, {10, 0, 0})}));
    Params p;
    p.cut.cutType = c.cutType;
    p.cut.roughDepth = 1;
    p.cut.stepdownDistance = 0.5;
    p.engage.leadsOnEveryPass = c.everyLevel;
    ToolpathPtr toolpath = NewMotion();
    ASSERT_EQ(RunEngrave(mill.get(), &p, curves.get(), nullptr, toolpath.get()), 0) << c.what;
    const Written written = Read(toolpath.get());
    ASSERT_EQ(written.cuts.size(), c.expected.size()) << c.what;
    for (size_t i = 0; i < c.expected.size(); ++i) {
      ExpectPointNear(written.cuts[i].first, c.expected[i].first, 1e-9, c.what);
      ExpectPointNear(written.cuts[i].last, c.expected[i].last, 1e-9, c.what);
    }
    EXPECT_EQ(written.stepDowns, c.stepDowns) << c.what;
    EXPECT_EQ(written.links, c.links) << c.what;
    EXPECT_TRUE(written.rotations.empty()) << c.what;
  }
}

// Without curves the engraver cuts the centre points of the single hole
// feature and sets the hole flag; a depth whose sign differs from its step
// gives no level.
TEST(Path2AxisEngrave, HoleCentresAndSkippedPasses) {
  ToolPtr mill = FlatMill(2);
  CMachHoleFeature hole(POINT3_t{5, 7, 0}, POINT3_t{0, 0, 1}, 3, 10);
  CMopMachFeatures features;
  features.AddFeature(&hole, 0);
  Params p;
  p.cut.holePointDepth = 1;
  ToolpathPtr toolpath = NewMotion();
  ASSERT_EQ(RunEngrave(mill.get(), &p, nullptr, &features, toolpath.get()), 0);
  EXPECT_EQ(p.cut.holeFlag, 1);
  const Written written = Read(toolpath.get());
  ASSERT_EQ(written.cuts.size(), 1u);
  ExpectPointNear(written.cuts[0].first, {5, 7, -1}, 1e-9, "centre");

  // No curves and no feature: refused, the flag as it was.
  Params q;
  ToolpathPtr empty = NewMotion();
  EXPECT_EQ(RunEngrave(mill.get(), &q, nullptr, nullptr, empty.get()), ERR_BAD_ARGUMENT);
  EXPECT_EQ(q.cut.holeFlag, 0);

  TraceListPtr curves(Curves({Line({0, 0, 0}, {10, 0, 0}), Line({0, 5, 0}, {10, 5, 0})}));
  Params r;
  r.cut.roughDepth = -1;
  r.cut.stepdownDistance = 0.5;
  ToolpathPtr skipped = NewMotion();
  ASSERT_EQ(RunEngrave(mill.get(), &r, curves.get(), nullptr, skipped.get()), 0);
  EXPECT_TRUE(Read(skipped.get()).cuts.empty());
}


// Bridges are cut only on levels whose height above the lowest level is
// below the bridge height, the tab height shrinking with the level: every
// tab's top lies at the bridge height above the lowest level.
TEST(Path2AxisEngrave, BridgesOnlyBelowTheBridgeHeight) {
  struct Case {
    const char* what;
    double bridgeHeight;
    std::vector<double> tabTops;  // above the level, per level top down; empty: none
  };
  const std::vector<Case> cases = {
      {"both levels", 0.6, {-0.4, -0.4}},
      {"the last level only", 0.4, {-0.6}},
  };
  ToolPtr mill = FlatMill(2);
  for (const Case& c : cases) {
    TraceListPtr curves(Curves({Line({0, 0, 0}, {100, 0, 0})}));
    Params p;
    p.cut.roughDepth = 1;
    p.cut.stepdownDistance = 0.5;
    p.cut.bridgeFlags = P2A_BRIDGE_FLAT;
    p.cut.bridgeCount = 1;
    p.cut.bridgeLength = 10;
    p.cut.bridgeHeight = c.bridgeHeight;
    ToolpathPtr toolpath = NewMotion();
    ASSERT_EQ(RunEngrave(mill.get(), &p, curves.get(), nullptr, toolpath.get()), 0) << c.what;
    std::vector<double> tops;
    bool inTab = false;
    for (const POINT3_t& q : CutPositions(toolpath.get())) {
      const bool onLevel = std::fabs(q.z + 0.5) <= 1e-9 || std::fabs(q.z + 1) <= 1e-9;
      if (!onLevel && !inTab) tops.push_back(q.z);
      inTab = !onLevel;
    }
    ASSERT_EQ(tops.size(), c.tabTops.size()) << c.what;
    for (size_t i = 0; i < tops.size(); ++i) EXPECT_NEAR(tops[i], c.tabTops[i], 1e-9) << c.what;
  }
}

// The ramp entry: the very first level ramps down along the pass; a ramp
// that cannot be made writes nothing there (the approach leads in). The
// engage type comes back as it was. Links over skim geometry leave the cuts
// as they are.
TEST(Path2AxisEngrave, RampEntryAndSkimLinks) {
  struct Case {
    const char* what;
    double rampHeight;
    int32_t transferMode;
    bool ramped;
  };
  const Case cases[] = {
      {"ramp", 0.5, 0, true},
      {"no ramp possible", 0.0, 0, false},
      {"skim links", 0.0, 1, false},
  };
  ToolPtr mill = FlatMill(2);
  for (const Case& c : cases) {
    TraceListPtr curves(Curves({Line({0, 0, 0}, {10, 0, 0}), Line({0, 5, 0}, {10, 5, 0})}));
    Params p;
    p.cut.roughDepth = 1;
    p.cut.stepdownDistance = 1;
    p.engage.entryMode = 2;
    p.engage.rampAngle = 10;
    p.engage.rampHeight = c.rampHeight;
    p.clearance.transferMode = c.transferMode;
    ToolpathPtr toolpath = NewMotion();
    ASSERT_EQ(RunEngrave(mill.get(), &p, curves.get(), nullptr, toolpath.get()), 0) << c.what;
    EXPECT_EQ(p.engage.engageType, ZKTAX_ENGET_VERTICAL) << c.what;
    bool ramp = false;
    for (const WalkedPoint& walked : WalkPositions(toolpath.get())) ramp = ramp || walked.code == 107;
    EXPECT_EQ(ramp, c.ramped) << c.what;
    const Written written = Read(toolpath.get());
    ASSERT_EQ(written.cuts.size(), 2u) << c.what;
    ExpectPointNear(written.cuts[1].first, {0, 5, -1}, 1e-9, c.what);
    ExpectPointNear(written.cuts[1].last, {10, 5, -1}, 1e-9, c.what);
  }
}

// With the ramp entry the saw ramps into its first cut and is turned into
// it all the same; the engage type comes back as it was.
TEST(Path2AxisSaw, RampEntryIsTurnedToo) {
  TraceListPtr curves(Curves({Line({0, 0, 0}, {200, 0, 0}), Line({0, 100, 0}, {200, 100, 0})}));
  ToolPtr saw = Saw();
  Params p;
  p.engage.entryMode = 2;
  p.engage.rampAngle = 10;
  p.engage.rampHeight = 5;
  ToolpathPtr toolpath = NewMotion();
  ASSERT_EQ(RunSaw(saw.get(), &p, curves.get(), toolpath.get()), 0);
  EXPECT_EQ(p.engage.engageType, ZKTAX_ENGET_VERTICAL);
  const Written written = Read(toolpath.get());
  ASSERT_EQ(written.cuts.size(), 2u);
  EXPECT_EQ(written.rotations.size(), 2u);
  ExpectPointNear(written.cuts[1].first, {30, 100, kRadius}, 1e-9, "second");
}
