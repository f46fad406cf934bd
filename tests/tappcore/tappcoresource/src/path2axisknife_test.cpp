#include "path2axisknife.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include "cls.h"
#include "cls_fixture.h"
#include "clsappend.h"
#include "clsmotion.h"
#include "error.h"
#include "knifetool.h"
#include "mathutil.h"
#include "mtool.h"
#include "operation_fixture.h"
#include "sawtool.h"
#include "tool.h"
#include "toolowner.h"
#include "trace_fixture.h"
#include "tracemeasure.h"

namespace {

constexpr double kTol = 0.01;

class Owner : public CToolOwner {
 public:
  void OnToolChanged() override {}
};

struct Knife {
  std::shared_ptr<CToolOwner> owner = std::make_shared<Owner>();
  ToolPtr tool;
  explicit Knife(bool twoEdged = true) {
    auto* knife = new CKnifeTool();
    knife->SetWidth(1.0);
    knife->SetBladeLength(10.0);
    knife->SetBladeOffset(0.25);
    knife->SetTwoEdged(twoEdged);
    TOOL_t* made = nullptr;
    EXPECT_EQ(ToolCreate(TOOLKIND_SPECIFIC, static_cast<CSpecificTool*>(knife), &made, owner), 0);
    tool.reset(made);
  }
};

struct Params {
  CUTPARAMS_t cut{};
  ENGRETPARAMS_t engage{};
  CLEARANCEPARAMS_t clearance{};
  Params() {
    cut.insideTolerance = kTol;
    cut.outsideTolerance = kTol;
    cut.totalDepth = 1;
    cut.stepdownCount = 5;
    cut.cornerAngle = 30;
    engage.engageType = ZKTAX_ENGET_VERTICAL;
    engage.retractType = ZKTAX_ENGET_VERTICAL;
    clearance.mode = 3;
    clearance.absoluteZ = 20;
  }
};

ToolpathPtr NewMotion() {
  ToolpathPtr toolpath = NewToolpath();
  EXPECT_EQ(ClsAppendText(u"MOTION", u"START", toolpath.get()), 0);
  return toolpath;
}

// A circle of radius r about (cx, cy) at z as n short lines.
TRACE_t* LineCircle(double cx, double cy, double r, int32_t n, double z = 0) {
  std::vector<POINT3_t> points;
  for (int32_t i = 0; i <= n; ++i) {
    const double a = 2 * MATH_PI * (i % n) / n;
    points.push_back({cx + r * std::cos(a), cy + r * std::sin(a), z});
  }
  return TraceFromPoints(points);
}

int32_t RunKnife(TOOL_t* tool, Params* p, TRACELISTNODE_t* curves, CLS_t* toolpath) {
  return Path2AxisKnifeMachining(nullptr, nullptr, nullptr, nullptr, tool, &p->cut, &p->engage, &p->clearance, curves,
                                 nullptr, 1, toolpath);
}

}  // namespace

// Preparation: sharp corners pass unchanged; a circle of short lines comes
// out as one closed curve of arcs on the circle.
TEST(Path2AxisKnife, PrepareKeepsCornersAndFitsArcs) {
  const std::vector<POINT3_t> square = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}};
  TraceListPtr curves(TraceListFromTraces({TraceFromPoints(square), LineCircle(30, 0, 4, 96)}));
  TRACELISTNODE_t* made = nullptr;
  ASSERT_EQ(Path2AxisKnifePrepareCurves(kTol, curves.get(), 30, &made), 0);
  TraceListPtr prepared(made);
  ASSERT_EQ(TraceListCount(prepared.get()), 2);
  ExpectTracePositionsEqual(TracePositions(prepared->trace), square, 0.0);
  const TRACE_t* circle = BsListNext(prepared.get())->trace;
  EXPECT_EQ(TraceHasArcs(circle), 1);
  EXPECT_EQ(TraceIsClosed(circle), 1);
  for (const POINT3_t& p : TracePositions(circle)) EXPECT_NEAR(std::hypot(p.x - 30, p.y), 4, 2 * kTol);

  EXPECT_EQ(Path2AxisKnifePrepareCurves(kTol, nullptr, 30, &made), ERR_NULL_OBJECT);
  EXPECT_EQ(Path2AxisKnifePrepareCurves(kTol, curves.get(), 30, nullptr), ERR_NULL_OBJECT);
}

// The refit sorts segments by the signed turn into them: after a left turn
// sharper than the corner angle a corner stays, a right turn counts as
// smooth.
TEST(Path2AxisKnife, RefitComparesTheSignedTurn) {
  // An arc, then a left turn of 90 degrees into a line.
  TracePtr left(TraceFromPoints({{0, 0, 0}, {5, 5, 0}, {10, 0, 0}, {10, 10, 0}}, {0, TRACEVTX_ARC_INTERIOR, 0, 0}));
  TRACE_t* refitted = nullptr;
  ASSERT_EQ(Path2AxisKnifeRefitArcs(left.get(), kTol, 45, &refitted), 0);
  TracePtr result(refitted);
  // The corner at (10, 0) is still a vertex of the result and the last stretch a line.
  const std::vector<POINT3_t> points = TracePositions(result.get());
  bool corner = false;
  for (const POINT3_t& p : points) corner = corner || MathDistance(p, {10, 0, 0}) <= 1e-9;
  EXPECT_TRUE(corner);
  EXPECT_NEAR(points.back().y, 10, 1e-9);

  // A trace without arcs comes back as it was.
  TracePtr plain(TraceFromPoints({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}));
  ASSERT_EQ(Path2AxisKnifeRefitArcs(plain.get(), kTol, 45, &refitted), 0);
  TracePtr copy(refitted);
  ExpectTracePositionsEqual(TracePositions(copy.get()), TracePositions(plain.get()), 0.0);
  EXPECT_EQ(Path2AxisKnifeRefitArcs(nullptr, kTol, 45, &refitted), ERR_NULL_OBJECT);
}

// One trace per point and per line not shorter than 1e-6; arcs give none.
TEST(Path2AxisKnife, SplitIntoSegments) {
  TracePtr trace(TraceFromPoints({{0, 0, 0}, {1, 0, 0}, {1, 5e-7, 0}, {2, 1, 0}, {3, 0, 0}, {3, 2, 0}},
                                 {0, 0, 0, TRACEVTX_ARC_INTERIOR, 0, 0}));
  TRACELISTNODE_t* made = nullptr;
  ASSERT_EQ(Path2AxisSplitIntoSegments(trace.get(), &made), 0);
  TraceListPtr pieces(made);
  ASSERT_EQ(TraceListCount(pieces.get()), 2);
  ExpectTracePositionsEqual(TracePositions(pieces->trace), {{0, 0, 0}, {1, 0, 0}}, 0.0);
  ExpectTracePositionsEqual(TracePositions(BsListNext(pieces.get())->trace), {{3, 0, 0}, {3, 2, 0}}, 0.0);
  TracePtr point(TraceFromPoints({{4, 4, 4}}));
  ASSERT_EQ(Path2AxisSplitIntoSegments(point.get(), &made), 0);
  TraceListPtr one(made);
  ASSERT_EQ(TraceListCount(one.get()), 1);
  EXPECT_EQ(TracePositions(one->trace).size(), 1u);
  EXPECT_EQ(Path2AxisSplitIntoSegments(nullptr, &made), ERR_BAD_ARGUMENT);
}

// Five depth passes over a depth of 1: levels 0.2 apart, every level cut
// the same way; the knife's lifted turns are made at the cut height, the
// rough depth below (mode 0) or above the top of the curves.
TEST(Path2AxisKnife, DepthPassesAndCutHeight) {
  for (const int32_t mode : {0, 1}) {
    Knife knife;
    TraceListPtr curves(TraceListFromTraces({TraceFromPoints({{0, 0, 0}, {20, 0, 0}, {20, 20, 0}})}));
    Params p;
    p.cut.patternKind = mode;
    p.cut.roughDepth = 2;
    const CUTPARAMS_t before = p.cut;
    ToolpathPtr toolpath = NewMotion();
    ASSERT_EQ(RunKnife(knife.tool.get(), &p, curves.get(), toolpath.get()), 0) << mode;
    EXPECT_EQ(std::memcmp(&before, &p.cut, sizeof(CUTPARAMS_t)), 0);
    std::set<double> levels;
    bool atCutHeight = false;
    for (const POINT3_t& q : PositionPoints(toolpath.get())) {
      if (q.z < -1e-9 && q.z > -1 - 1e-6) levels.insert(std::round(q.z * 1e6) / 1e6);
      atCutHeight = atCutHeight || std::fabs(q.z - (mode == 0 ? -2.0 : 2.0)) <= 1e-9;
    }
    EXPECT_EQ(levels, (std::set<double>{-1.0, -0.8, -0.6, -0.4, -0.2})) << mode;
    EXPECT_TRUE(atCutHeight) << mode;
  }
}

// Refusals: each leaves the toolpath empty and the caller's blocks as they
// were.
TEST(Path2AxisKnife, Refusals) {
  Knife knife;
  ToolPtr saw = MakeSawTool(50, 120, 1, 0, 0);
  MILLTOOL_t* mill = nullptr;
  ASSERT_EQ(MToolCreate(u"Flat", 1, 2, 0, 10, 40, 0, 0, 0, 0, MILL_FLAT, 0, 0, 10, 0, nullptr, &mill), 0);
  TOOL_t* madeMill = nullptr;
  ASSERT_EQ(ToolCreate(TOOLKIND_MILL, mill, &madeMill, nullptr), 0);
  ToolPtr millTool(madeMill);
  Knife orphan;
  orphan.owner.reset();
  Knife emptyRecord;
  CSpecificTool* held = emptyRecord.tool->specific;
  emptyRecord.tool->specific = nullptr;
  struct Case {
    const char* what;
    TOOL_t* tool;
    void (*edit)(Params*);
    int32_t expected;
  };
  const std::vector<Case> cases = {
      {"no tool", nullptr, [](Params*) {}, ERR_NULL_OBJECT},
      {"a mill", millTool.get(), [](Params*) {}, ERR_BAD_ARGUMENT},
      {"no record", emptyRecord.tool.get(), [](Params*) {}, ERR_NULL_OBJECT},
      {"a saw", saw.get(), [](Params*) {}, ERR_BAD_ARGUMENT},
      {"owner gone", orphan.tool.get(), [](Params*) {}, -1},
      {"no depth pass", knife.tool.get(), [](Params* p) { p->cut.stepdownCount = 0; }, ERR_BAD_ARGUMENT},
      {"too many depth passes", knife.tool.get(), [](Params* p) { p->cut.stepdownCount = 100001; }, -61},
      {"depth not a number", knife.tool.get(),
       [](Params* p) { p->cut.totalDepth = std::numeric_limits<double>::quiet_NaN(); }, -61},
  };
  for (const Case& c : cases) {
    TraceListPtr curves(TraceListFromTraces({TraceFromPoints({{0, 0, 0}, {20, 0, 0}})}));
    Params p;
    c.edit(&p);
    const Params before = p;
    ToolpathPtr toolpath = NewMotion();
    EXPECT_EQ(RunKnife(c.tool, &p, curves.get(), toolpath.get()), c.expected) << c.what;
    EXPECT_EQ(toolpath->records, nullptr) << c.what;
    EXPECT_EQ(std::memcmp(&p.cut, &before.cut, sizeof(CUTPARAMS_t)), 0) << c.what;
  }
  emptyRecord.tool->specific = held;
}
