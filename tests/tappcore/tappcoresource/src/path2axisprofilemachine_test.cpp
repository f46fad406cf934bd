#include "path2axisprofilemachine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <functional>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "cls.h"
#include "cls_fixture.h"
#include "machchamferfeature.h"
#include "machfeatureboundary.h"
#include "machholefeature.h"
#include "machprismaticpocketfeature.h"
#include "mopmachfeatures.h"
#include "clsprologue.h"
#include "clsquery.h"
#include "mopparams.h"
#include "mtool.h"
#include "operation_fixture.h"
#include "pass_level_fixture.h"
#include "proj.h"
#include "scoped_env.h"
#include "tavoid.h"
#include "tmregtrace.h"
#include "toolpath_walk_fixture.h"
#include "trace_fixture.h"
#include "tracelocate.h"
#include "tracemeasure.h"
#include "zlevel_fixture.h"

namespace {

using passlevel::Polygon;

constexpr double kTol = 0.01;

struct ListHolder {
  TRACELISTNODE_t* list = nullptr;
  ~ListHolder() { TraceListFree(&list); }
};

// ---- Fixture clearance ------------------------------------------------------------

// Sets a decimal-comma locale for the scope when the system has one.
class ScopedLocale {
 public:
  explicit ScopedLocale(const char* name) : old_(std::setlocale(LC_ALL, nullptr)) {
    set_ = std::setlocale(LC_ALL, name) != nullptr;
  }
  ~ScopedLocale() { std::setlocale(LC_ALL, old_.c_str()); }
  bool Set() const { return set_; }

 private:
  std::string old_;
  bool set_ = false;
};

TEST(ProfileFixtureClearance, ReadInTheCLocale) {
  ScopedLocale locale("de_DE.UTF-8");
  struct Row {
    const char* value;  // null: unset
    double expected;
  };
  const Row rows[] = {{nullptr, 0.0}, {"abc", 0.0},  {"0.5", 0.5}, {"inf", 0.0},
                      {"nan", 0.0},   {" 1.25 ", 1.25}, {"0,5", 0.0}, {"2.5mm", 0.0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.value != nullptr ? row.value : "(unset)");
    ScopedEnv env("ZELBRIK_FIXTURE_CLEARANCE", row.value);
    EXPECT_EQ(Path2AxisFixtureClearance(), row.expected);
  }
  if (!locale.Set()) GTEST_SKIP() << "de_DE.UTF-8 not installed: read only in the C locale";
}

// ---- Lateral pass counts ------------------------------------------------------------

TEST(ProfileLateralPasses, RegionDriverCounts) {
  struct Row {
    double width;
    double step;
    int32_t result;
    double stepover;
    int32_t count;
  };
  const Row rows[] = {
      {10, 3, 0, 2.5, 5},           // four step-overs and the first pass
      {10, 0, 0, 0.0, 0},           // no step: the first pass alone
      {0, 3, 0, 0.0, 0},            // no width
      {10, 1e-13, -61, 0.0, 0},     // 1e14 passes do not fit
      {std::nan(""), 3, -61, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.width);
    SCOPED_TRACE(row.step);
    double stepover = -1;
    int32_t count = -1;
    ASSERT_EQ(Path2AxisProfileLateralPasses(row.width, row.step, &stepover, &count), row.result);
    if (row.result == 0) {
      EXPECT_DOUBLE_EQ(stepover, row.stepover);
      EXPECT_EQ(count, row.count);
    }
  }
}

TEST(ProfileLateralPasses, FeatureDriverCounts) {
  struct Row {
    const char* name;
    int32_t joinFinish;
    double roughWidth, roughStep, finishWidth, finishStep;
    int32_t result;
    PROFILELATERAL_t expected;
  };
  const Row rows[] = {
      {"finish joins the roughing", 1, 6, 4, 1, 0.5, 0, {7.0 / 3.0, 4, 0.0, 0}},
      {"rough and finish apart", 0, 6, 4, 1, 0.5, 0, {3.0, 3, 0.5, 3}},
      {"no rough width with a step", 0, 0, 4, 1, 0.5, 0, {0.0, 0, 0.5, 3}},
      {"no widths at all", 0, 0, 4, 0, 0.5, 0, {0.0, 0, 0.0, 0}},
      {"joined without width", 1, 0, 4, 0, 0.5, 0, {0.0, 0, 0.0, 0}},
      {"step too small", 0, 6, 1e-13, 0, 0, -61, {}},
      {"width not finite", 1, std::numeric_limits<double>::infinity(), 4, 0, 0, -61, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    PROFILELATERAL_t lateral{-1, -1, -1, -1};
    ASSERT_EQ(Path2AxisFeatureLateralPasses(row.joinFinish, row.roughWidth, row.roughStep, row.finishWidth,
                                            row.finishStep, &lateral),
              row.result);
    if (row.result != 0) continue;
    EXPECT_DOUBLE_EQ(lateral.roughStep, row.expected.roughStep);
    EXPECT_EQ(lateral.roughCount, row.expected.roughCount);
    EXPECT_DOUBLE_EQ(lateral.finishStep, row.expected.finishStep);
    EXPECT_EQ(lateral.finishCount, row.expected.finishCount);
    EXPECT_FALSE(std::isnan(lateral.roughStep) || std::isnan(lateral.finishStep));
  }
}

// ---- Merging neighbouring profiles ------------------------------------------------------

double Area(const TRACE_t* trace) {
  double area = 0.0;
  EXPECT_EQ(TraceArea(trace, &area), 0);
  return area;
}

int32_t Inside(const POINT3_t& p, const TRACE_t* trace) {
  int32_t where = 0;
  EXPECT_EQ(TracePointInside(&p, trace, &where), 0);
  return where;
}

TEST(ProfileMerge, OverlappingSquaresAreCutAlongTheirCommonOutline) {
  TracePtr a(passlevel::ClosedTrace(passlevel::Rectangle(0, 0, 10, 10)));
  TracePtr b(passlevel::ClosedTrace(passlevel::Rectangle(5, 5, 15, 15)));
  ListHolder outline;
  ASSERT_EQ(Path2AxisUniteOverlappingProfiles(nullptr, a.get(), b.get(), &outline.list), 0);
  ASSERT_EQ(TraceListCount(outline.list), 1);
  EXPECT_TRUE(TraceIsClosed(outline.list->trace));
  EXPECT_NEAR(Area(outline.list->trace), 175.0, 1e-9);

  // Apart: an empty result; open: -1.
  TracePtr far(passlevel::ClosedTrace(passlevel::Rectangle(50, 0, 60, 10)));
  ListHolder none;
  ASSERT_EQ(Path2AxisUniteOverlappingProfiles(nullptr, a.get(), far.get(), &none.list), 0);
  EXPECT_EQ(none.list, nullptr);
  TracePtr open(TraceFromPoints({{5, -5, 0}, {5, 20, 0}}));
  EXPECT_EQ(Path2AxisUniteOverlappingProfiles(nullptr, a.get(), open.get(), &none.list), -1);
  EXPECT_EQ(Path2AxisUniteOverlappingProfiles(nullptr, a.get(), nullptr, &none.list), -9);
}

TEST(ProfileMerge, NearLoopsAreJoinedIntoOne) {
  TracePtr a(passlevel::ClosedTrace(passlevel::Rectangle(0, 0, 10, 10)));
  TracePtr b(passlevel::ClosedTrace(passlevel::Rectangle(10.3, 0, 20, 10)));
  TRACE_t* joined = nullptr;
  ASSERT_EQ(Path2AxisJoinNearProfiles(kTol, 1.0, a.get(), b.get(), &joined), 0);
  TracePtr loop(joined);
  EXPECT_TRUE(TraceIsClosed(loop.get()));
  // Round both squares: the loop runs round a and b and crosses the gap twice.
  double length = 0.0;
  ASSERT_EQ(TraceLength(loop.get(), &length), 0);
  EXPECT_NEAR(length, 40.0 + 39.4 + 2 * 0.3, 0.2);
  TRACE_t* none = nullptr;
  EXPECT_EQ(Path2AxisJoinNearProfiles(kTol, 0.2, a.get(), b.get(), &none), -1);
  EXPECT_EQ(none, nullptr);
}

TEST(ProfileMerge, MergeCases) {
  struct Row {
    const char* name;
    std::vector<Polygon> polygons;
    std::vector<bool> clockwise;
    int32_t sameOrientationOnly;
    int32_t traces;    // closed traces after the merge
    double probeX;     // a point that must lie inside the first result
  };
  const std::vector<Row> rows = {
      {"two 0.3 apart cut as one loop", {passlevel::Rectangle(0, 0, 10, 10), passlevel::Rectangle(10.3, 0, 20, 10)},
       {false, false}, 1, 1, 15.0},
      {"overlapping united", {passlevel::Rectangle(0, 0, 10, 10), passlevel::Rectangle(5, 2, 15, 8)},
       {false, false}, 1, 1, 12.0},
      {"far apart stay two", {passlevel::Rectangle(0, 0, 10, 10), passlevel::Rectangle(30, 0, 40, 10)},
       {false, false}, 1, 2, 5.0},
      {"opposite turns kept apart", {passlevel::Rectangle(0, 0, 10, 10), passlevel::Rectangle(10.3, 0, 20, 10)},
       {false, true}, 1, 2, 5.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ListHolder list;
    for (size_t i = 0; i < row.polygons.size(); ++i) {
      TRACE_t* trace = passlevel::ClosedTrace(row.polygons[i]);
      if (row.clockwise[i]) RingReverse(trace);
      ASSERT_EQ(TraceListAppendTrace(trace, &list.list), 0);
    }
    // A tool of diameter 1: width 2 x 0.5.
    ASSERT_EQ(Path2AxisMergeProfiles(kTol / 4, 1.0, row.sameOrientationOnly, &list.list), 0);
    ASSERT_EQ(TraceListCount(list.list), row.traces);
    EXPECT_EQ(Inside({row.probeX, 5, 0}, list.list->trace) == 1 || row.traces > 1, true);
  }
  EXPECT_EQ(Path2AxisMergeProfiles(kTol, 1.0, 1, nullptr), -9);
}

// ---- The region driver ------------------------------------------------------------------

using passlevel::Rectangle;

// The least XY distance from a point to the closed polygon's edges.
double DistanceToPolygon(const POINT3_t& p, const Polygon& polygon) {
  double least = 1e300;
  for (size_t i = 0; i < polygon.size(); ++i) {
    least = std::min(least, pocketmeter::PointSegmentDistance(p, polygon[i], polygon[(i + 1) % polygon.size()]));
  }
  return least;
}

bool InsidePolygon(const POINT3_t& p, const Polygon& polygon) {
  bool inside = false;
  for (size_t i = 0, j = polygon.size() - 1; i < polygon.size(); j = i++) {
    const POINT3_t& a = polygon[i];
    const POINT3_t& b = polygon[j];
    if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) inside = !inside;
  }
  return inside;
}

CUTPARAMS_t ProfileParams() {
  CUTPARAMS_t cut{};
  cut.insideTolerance = kTol;
  cut.outsideTolerance = kTol;
  cut.roughDepth = 5.0;
  cut.stepdownDistance = 2.5;
  cut.cutDirection = 0x8;  // closed profiles clockwise: the left side is outside
  cut.regionFirst = 1;
  return cut;
}

struct DriverRun {
  int32_t result = 0;
  CUTPARAMS_t cut{};
  ToolpathPtr toolpath;
  std::vector<POINT3_t> cuts;  // cutting positions
};

const Polygon kPlate = Rectangle(0, 0, 40, 30);

DriverRun RunDriver(int32_t type, const MillValues& mill, const CUTPARAMS_t& cut, const std::vector<Polygon>& avoid = {},
                    const std::vector<Polygon>& regions = {kPlate}) {
  DriverRun run;
  run.cut = cut;
  ToolPtr tool = MakeMillTool(mill);
  const double origin[3] = {0, 0, 0};
  const double axes[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  CLS_t* made = nullptr;
  EXPECT_EQ(ClsBuildPrologue(1, u"PROFILE", u"T1", tool.get(), origin, axes, &made), 0);
  run.toolpath.reset(made);
  ListHolder list;
  for (const Polygon& polygon : regions) EXPECT_EQ(TraceListAppendTrace(passlevel::ClosedTrace(polygon), &list.list), 0);
  for (const Polygon& polygon : avoid) {
    TRACELISTNODE_t* node = nullptr;
    EXPECT_EQ(TraceListAppendTrace(passlevel::ClosedTrace(polygon), &node), 0);
    TaAvoidMarkList(node);
    BsListConcat(node, &list.list);
  }
  ListHolder before;
  EXPECT_EQ(TraceListCopy(list.list, &before.list), 0);
  ENGRETPARAMS_t engret{};
  CLEARANCEPARAMS_t clearance{};
  clearance.mode = 3;
  clearance.absoluteZ = 25;
  run.result = Path2AxisProfileMachine(nullptr, type, 0, nullptr, nullptr, nullptr, tool->mill, &run.cut, &engret,
                                       &clearance, nullptr, &list.list, nullptr, run.toolpath.get());
  EXPECT_EQ(TraceListsDiffer(0.0, list.list, before.list), 0) << "the caller's curves are left as they were";
  run.cuts = CutPositions(run.toolpath.get());
  return run;
}

// The first passes lie r + allowance from the plate on the side the cut
// direction gives, the lateral passes out to the lateral width beyond.
TEST(ProfileMachine, PassesKeepTheirSideAndDistance) {
  struct Row {
    const char* name;
    int32_t cutDirection;
    double allowance;
    double lateralWidth;
    double lateralStep;
    bool outside;
    int32_t passCount;
    double farthest;
  };
  const Row rows[] = {
      {"outside", 0x8, 0.0, 0.0, 0.0, true, 0, 3.0},
      {"inside", 0x4, 0.0, 0.0, 0.0, false, 0, 3.0},
      {"outside with allowance", 0x8, 0.5, 0.0, 0.0, true, 0, 3.5},
      {"lateral 10 by 3", 0x8, 0.0, 10.0, 3.0, true, 5, 13.0},
      {"lateral without a step", 0x8, 0.0, 10.0, 0.0, true, 0, 3.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CUTPARAMS_t cut = ProfileParams();
    cut.cutDirection = row.cutDirection;
    cut.stockAllowance = row.allowance;
    cut.compensationValue = row.lateralWidth;
    cut.lateralStep = row.lateralStep;
    const DriverRun run = RunDriver(35, {.diameter = 6}, cut);
    ASSERT_EQ(run.result, 0);
    EXPECT_EQ(run.cut.passCount, row.passCount);
    double nearest = 1e300;
    double farthest = 0.0;
    int32_t atLevels = 0;
    for (const POINT3_t& p : run.cuts) {
      if (p.z > -2.0) continue;  // the levels lie at -2.5 and -5
      ++atLevels;
      const double d = DistanceToPolygon(p, kPlate);
      nearest = std::min(nearest, d);
      farthest = std::max(farthest, d);
      EXPECT_EQ(InsidePolygon(p, kPlate), !row.outside) << p.x << " " << p.y;
    }
    EXPECT_GT(atLevels, 8);
    EXPECT_NEAR(nearest, 3.0 + row.allowance, 0.02);
    EXPECT_NEAR(farthest, row.farthest, 0.02);
  }
}

TEST(ProfileMachine, CutDirectionTextBeforeTheMotionStart) {
  for (const int32_t direction : {1, 0x8}) {
    CUTPARAMS_t cut = ProfileParams();
    cut.cutDirection = direction;
    const DriverRun run = RunDriver(35, {.diameter = 6}, cut);
    ASSERT_EQ(run.result, 0);
    const std::vector<CLSToolOp_t*> records = RingNodes(run.toolpath->records);
    const CLSToolOp_t* start = ClsFindMotionStart(run.toolpath.get());
    ASSERT_NE(start, nullptr);
    const CLSToolOp_t* before = nullptr;
    for (size_t i = 1; i < records.size(); ++i) {
      if (records[i] == start) before = records[i - 1];
    }
    ASSERT_NE(before, nullptr);
    ASSERT_EQ(before->type, CLS_TEXT);
    const auto* text = static_cast<const CLSTEXT_t*>(before->payload);
    EXPECT_EQ(std::u16string(text->keyword), u"CUTDIR");
    EXPECT_EQ(std::u16string(text->params), direction == 1 ? u"LEFT" : u"RIGHT");
  }
}

// A chamfer with a 45 degree tool: the curves go up by the second allowance
// and the levels down by it and the extra depth.
TEST(ProfileMachine, ChamferLevelsFollowTheTaper) {
  CUTPARAMS_t cut = ProfileParams();
  cut.zPlacementMode = 1;
  cut.secondAllowance = 1.0;
  cut.chamferExtraDepth = 0.5;
  cut.stepdownDistance = 5.0;
  const DriverRun run = RunDriver(52, {.diameter = 6, .taperAngle = 45}, cut);
  ASSERT_EQ(run.result, 0);
  ASSERT_FALSE(run.cuts.empty());
  double low = 1e300;
  for (const POINT3_t& p : run.cuts) low = std::min(low, p.z);
  EXPECT_NEAR(low, -0.5, 1e-3);

  const DriverRun flat = RunDriver(52, {.diameter = 6}, cut);
  EXPECT_EQ(flat.result, -2) << "an untapered tool makes no chamfer";
}

// Type 56: the regions offset by the corner radius first, which is written
// back as the second allowance; the levels go down the radius and the
// extra depth.
TEST(ProfileMachine, CornerOffsetWritesTheSecondAllowance) {
  CUTPARAMS_t cut = ProfileParams();
  cut.chamferExtraDepth = 0.5;
  const DriverRun run = RunDriver(56, {.diameter = 6, .cornerRadius = 1}, cut);
  ASSERT_EQ(run.result, 0);
  EXPECT_EQ(run.cut.secondAllowance, 1.0);
  ASSERT_FALSE(run.cuts.empty());
  double low = 1e300;
  for (const POINT3_t& p : run.cuts) low = std::min(low, p.z);
  EXPECT_NEAR(low, -1.5, 1e-3);
}

TEST(ProfileMachine, AvoidRegionsGrowByTheFixtureClearance) {
  const Polygon clamp = Rectangle(15, -10, 25, -2);
  for (const char* clearance : {static_cast<const char*>(nullptr), "0.5"}) {
    SCOPED_TRACE(clearance != nullptr ? clearance : "unset");
    ScopedEnv env("ZELBRIK_FIXTURE_CLEARANCE", clearance);
    const double grow = 3.0 + (clearance != nullptr ? 0.5 : 0.0);
    const DriverRun run = RunDriver(35, {.diameter = 6}, ProfileParams(), {clamp});
    ASSERT_EQ(run.result, 0);
    ASSERT_FALSE(run.cuts.empty());
    for (const POINT3_t& p : run.cuts) {
      if (p.z > -2.0) continue;
      EXPECT_GE(DistanceToPolygon(p, clamp) + (InsidePolygon(p, clamp) ? -1e9 : 0.0), grow - 0.02)
          << p.x << " " << p.y;
    }
  }
}

TEST(ProfileMachine, BridgesStandOnTheLowestLevel) {
  CUTPARAMS_t cut = ProfileParams();
  cut.bridgeFlags = 2;
  cut.bridgeCount = 4;
  cut.bridgeLength = 4.0;
  cut.bridgeHeight = 2.0;
  const DriverRun run = RunDriver(35, {.diameter = 6}, cut);
  ASSERT_EQ(run.result, 0);
  // The flat tabs run at the bridge top, -5 + 2; each stands the bridge
  // length plus the tool's width long on the pass.
  std::vector<double> stretches;
  bool on = false;
  POINT3_t from{};
  for (size_t i = 0; i < run.cuts.size(); ++i) {
    const POINT3_t& p = run.cuts[i];
    const bool top = std::fabs(p.z + 3.0) < 1e-6;
    if (top && !on) from = p;
    if (!top && on) stretches.push_back(std::hypot(run.cuts[i - 1].x - from.x, run.cuts[i - 1].y - from.y));
    on = top;
  }
  ASSERT_EQ(stretches.size(), 4u);
  for (double length : stretches) EXPECT_NEAR(length - 6.0, 4.0, 0.05);
}

TEST(ProfileMachine, BadInput) {
  struct Row {
    const char* name;
    int32_t expected;
    std::function<void(CUTPARAMS_t*)> change;
    std::vector<Polygon> avoid;
  };
  const std::vector<Row> rows = {
      {"tolerance 0", -33, [](CUTPARAMS_t* c) { c->insideTolerance = 0; }, {}},
      {"lateral step too small", -61,
       [](CUTPARAMS_t* c) {
         c->compensationValue = 10;
         c->lateralStep = 1e-13;
       },
       {}},
      {"everything avoided", -79, [](CUTPARAMS_t*) {}, {Rectangle(-50, -50, 100, 100)}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CUTPARAMS_t cut = ProfileParams();
    row.change(&cut);
    const DriverRun run = RunDriver(35, {.diameter = 6}, cut, row.avoid);
    EXPECT_EQ(run.result, row.expected);
    EXPECT_TRUE(run.cuts.empty()) << "the toolpath is cleared";
  }
  CUTPARAMS_t cut = ProfileParams();
  ToolpathPtr toolpath = NewToolpath();
  ENGRETPARAMS_t engret{};
  CLEARANCEPARAMS_t clearance{};
  ToolPtr tool = MakeMillTool({.diameter = 6});
  EXPECT_EQ(Path2AxisProfileMachine(nullptr, 35, 0, nullptr, nullptr, nullptr, tool->mill, &cut, &engret, &clearance,
                                    nullptr, nullptr, nullptr, toolpath.get()),
            -2);
  EXPECT_EQ(Path2AxisProfileMachine(nullptr, 35, 0, nullptr, nullptr, nullptr, nullptr, &cut, &engret, &clearance,
                                    nullptr, nullptr, nullptr, toolpath.get()),
            -2);
}

// ---- Following the part and probing its material -------------------------------------------

// A 20 x 20 boss 10 high on a plate at 0; the curve round its top drawn
// either way. A context over it owned by the driver once handed over.
struct BossPart {
  BossPart() : part(std::vector<std::vector<Triangle>>{BossTriangles(10, 40, 10)}) {}
  MACHCTX_t* NewContext(double diameter) {
    ToolPtr tool = MakeMillTool({.diameter = diameter});
    MILLTOOL_t* copy = nullptr;
    EXPECT_EQ(MToolCreateOffset(tool->mill, 0.0, &copy), 0);
    MACHCTX_t* context = nullptr;
    EXPECT_EQ(ProjMachCtxCreate(nullptr, MACHCTX_THREE_AXIS, kTol, kTol, 0.0, copy, part.get(), &context), 0);
    return context;
  }
  ProjPart part;
};

DriverRun RunOnBoss(const CUTPARAMS_t& cut, bool clockwise, bool withContext) {
  BossPart boss;
  DriverRun run;
  run.cut = cut;
  ToolPtr tool = MakeMillTool({.diameter = 6});
  run.toolpath = NewToolpath();
  TRACE_t* curve = passlevel::ClosedTrace(Rectangle(-10, -10, 10, 10), 10.0);
  if (clockwise) RingReverse(curve);
  ListHolder list;
  EXPECT_EQ(TraceListAppendTrace(curve, &list.list), 0);
  ENGRETPARAMS_t engret{};
  CLEARANCEPARAMS_t clearance{};
  clearance.mode = 3;
  clearance.absoluteZ = 25;
  MACHCTX_t* context = withContext ? boss.NewContext(6) : nullptr;
  run.result = Path2AxisProfileMachine(nullptr, 35, 0, nullptr, nullptr, nullptr, tool->mill, &run.cut, &engret,
                                       &clearance, &context, &list.list, nullptr, run.toolpath.get());
  EXPECT_EQ(context, nullptr) << "the context is taken over";
  run.cuts = CutPositions(run.toolpath.get());
  return run;
}

// The material side probed on the part puts the passes outside the boss
// whichever way the curve runs and whatever the cut direction says; with
// follow-part the levels go down to the plate beside the boss, not the
// rough depth.
TEST(ProfileMachine, MaterialSideAndLevelsFollowThePart) {
  const Polygon top = Rectangle(-10, -10, 10, 10);
  for (const bool clockwise : {false, true}) {
    SCOPED_TRACE(clockwise ? "clockwise curve" : "counter-clockwise curve");
    CUTPARAMS_t cut = ProfileParams();
    cut.cutDirection = clockwise ? 0x8 : 0x4;  // inside, by the curve's own turn
    cut.orientToMaterial = 1;
    cut.followPartOn = 1;
    cut.roughDepth = 2.5;
    const DriverRun run = RunOnBoss(cut, clockwise, true);
    ASSERT_EQ(run.result, 0);
    ASSERT_FALSE(run.cuts.empty());
    double low = 1e300;
    for (const POINT3_t& p : run.cuts) {
      low = std::min(low, p.z);
      if (p.z > 9.0) continue;
      EXPECT_FALSE(InsidePolygon(p, top)) << p.x << " " << p.y << " " << p.z;
      EXPECT_NEAR(DistanceToPolygon(p, top), 3.0, 0.05) << p.x << " " << p.y << " " << p.z;
    }
    EXPECT_NEAR(low, 0.0, 0.05);
  }
  // Without a context the cut direction rules: inside the curve, the rough
  // depth deep.
  CUTPARAMS_t cut = ProfileParams();
  cut.cutDirection = 0x4;
  cut.orientToMaterial = 1;
  cut.followPartOn = 1;
  cut.roughDepth = 2.5;
  const DriverRun plain = RunOnBoss(cut, false, false);
  ASSERT_EQ(plain.result, 0);
  ASSERT_FALSE(plain.cuts.empty());
  for (const POINT3_t& p : plain.cuts) {
    EXPECT_TRUE(InsidePolygon(p, top)) << p.x << " " << p.y;
    EXPECT_GE(p.z, 7.5 - 1e-6);
  }
}

// A kept curve's attached points are its bridge points: the bridges stand
// there and nowhere else.
TEST(ProfileMachine, BridgesStandAtTheKeptCurvesPoints) {
  CUTPARAMS_t cut = ProfileParams();
  cut.bridgeFlags = 2;
  cut.bridgeCount = 4;
  cut.bridgeLength = 4.0;
  cut.bridgeHeight = 2.0;
  ToolPtr tool = MakeMillTool({.diameter = 6});
  ToolpathPtr toolpath = NewToolpath();
  ListHolder list;
  ASSERT_EQ(TraceListAppendTrace(passlevel::ClosedTrace(kPlate), &list.list), 0);
  list.list->nodeFlags = TMREGTRACE_NODE_MARKED;
  // Points on the bottom edge at x = 10 and on the top edge at x = 30.
  TRACE_t* points = TraceFromPoints({{10, 0, 0}, {30, 30, 0}});
  ASSERT_EQ(TraceAttach(list.list->trace, TRACEATTACH_TRACE, points), 0);
  ENGRETPARAMS_t engret{};
  CLEARANCEPARAMS_t clearance{};
  clearance.mode = 3;
  clearance.absoluteZ = 25;
  ASSERT_EQ(Path2AxisProfileMachine(nullptr, 35, 0, nullptr, nullptr, nullptr, tool->mill, &cut, &engret, &clearance,
                                    nullptr, &list.list, nullptr, toolpath.get()),
            0);
  // The flat tabs run at -5 + 2; their middles lie at the points, 3 out.
  std::vector<POINT3_t> middles;
  const std::vector<POINT3_t> cuts = CutPositions(toolpath.get());
  bool on = false;
  POINT3_t from{};
  for (size_t i = 0; i < cuts.size(); ++i) {
    const bool tab = std::fabs(cuts[i].z + 3.0) < 1e-6;
    if (tab && !on) from = cuts[i];
    if (!tab && on) middles.push_back(MathScale(MathAdd(from, cuts[i - 1]), 0.5));
    on = tab;
  }
  ASSERT_EQ(middles.size(), 2u);
  for (const POINT3_t& m : middles) {
    const bool bottom = m.y < 15;
    EXPECT_NEAR(m.x, bottom ? 10.0 : 30.0, 0.05);
    EXPECT_NEAR(m.y, bottom ? -3.0 : 33.0, 0.05);
  }
}

// ---- Machining features -----------------------------------------------------------------

// The region driver on a pocket feature (40 x 30, top 20, 10 deep): the
// feature's part traces are the regions, cut inside on the feature's own
// levels down to its floor whatever the rough depth; the curves only avoid.
TEST(ProfileMachine, PocketFeatureOnItsOwnLevels) {
  const Polygon pocket = Rectangle(0, 0, 40, 30);
  CMachPrismaticPocketFeature feature(new CPocketFeatureBoundary(1e-6, -1.0, passlevel::ClosedTrace(pocket, 20.0), 2),
                                      10.0, POINT3_t{0, 0, 1});
  CMopMachFeatures features(true, false);
  features.AddFeature(&feature, 0);
  CUTPARAMS_t cut = ProfileParams();
  cut.cutDirection = 0x8;  // would put curves' passes outside
  ToolPtr tool = MakeMillTool({.diameter = 6});
  ToolpathPtr toolpath = NewToolpath();
  ListHolder list;
  // A clamp curve over the middle of the bottom edge.
  ASSERT_EQ(TraceListAppendTrace(passlevel::ClosedTrace(Rectangle(15, -5, 25, 5), 20.0), &list.list), 0);
  TaAvoidMarkList(list.list);
  ENGRETPARAMS_t engret{};
  CLEARANCEPARAMS_t clearance{};
  clearance.mode = 3;
  clearance.absoluteZ = 25;
  ASSERT_EQ(Path2AxisProfileMachine(nullptr, 35, 0, nullptr, nullptr, nullptr, tool->mill, &cut, &engret, &clearance,
                                    nullptr, &list.list, &features, toolpath.get()),
            0);
  const std::vector<POINT3_t> cuts = CutPositions(toolpath.get());
  ASSERT_FALSE(cuts.empty());
  double low = 1e300;
  for (const POINT3_t& p : cuts) {
    low = std::min(low, p.z);
    if (p.z > 19.0) continue;
    EXPECT_TRUE(InsidePolygon(p, pocket)) << p.x << " " << p.y;
    EXPECT_NEAR(DistanceToPolygon(p, pocket), 3.0, 0.02) << p.x << " " << p.y;
    EXPECT_GE(DistanceToPolygon(p, Rectangle(15, -5, 25, 5)), 3.0 - 0.02) << p.x << " " << p.y;
  }
  EXPECT_NEAR(low, 10.0, 1e-3);
}

// A chamfer feature (2 wide along y = 0 from x 0 to 10, between z -2 and
// 0): type 52 profiles its edge and writes start mode 1 and the chamfer
// width as the second allowance; a plain profile takes nothing of a corner
// feature, and with no curve either no region is left.
TEST(ProfileMachine, ChamferFeatureWritesStartModeAndWidth) {
  for (const int32_t type : {52, 35}) {
    SCOPED_TRACE(type);
    CMachChamferFeature chamfer(POINT3_t{0, 0, 1}, 0.01);
    ASSERT_EQ(chamfer.AddPart(new CMachChamferFeaturePart(
                  TraceFromPoints({{0, 0, -2}, {10, 0, -2}}), false, TraceFromPoints({{0, -2, 0}, {10, -2, 0}}), false,
                  TraceFromPoints({{0, 0, -2}, {0, -2, 0}}), TraceFromPoints({{10, 0, -2}, {10, -2, 0}}), {},
                  {0, -2, 0}, {0, 0, -2})),
              0);
    CMopMachFeatures features(true, false);
    features.AddFeature(&chamfer, 0);
    CUTPARAMS_t cut = ProfileParams();
    ToolPtr tool = MakeMillTool({.diameter = 6, .taperAngle = 45});
    ToolpathPtr toolpath = NewToolpath();
    ENGRETPARAMS_t engret{};
    CLEARANCEPARAMS_t clearance{};
    clearance.mode = 3;
    clearance.absoluteZ = 25;
    const int32_t result = Path2AxisProfileMachine(nullptr, type, 0, nullptr, nullptr, nullptr, tool->mill, &cut,
                                                   &engret, &clearance, nullptr, nullptr, &features, toolpath.get());
    if (type == 52) {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(cut.startMode, 1);
      EXPECT_DOUBLE_EQ(cut.secondAllowance, 2.0);
      EXPECT_FALSE(CutPositions(toolpath.get()).empty());
    } else {
      EXPECT_EQ(result, -79);
      EXPECT_EQ(cut.startMode, 0);
    }
  }
}

// Feature profiles: a hole of radius 20 at (20, 15), its top at 30.
constexpr POINT3_t kHoleTop{20, 15, 30};
constexpr double kHoleRadius = 20.0;

CUTPARAMS_t FeatureParams() {
  CUTPARAMS_t cut = ProfileParams();
  cut.cutDirection = 0x4;  // closed profiles counter-clockwise: the left side is inside
  cut.roughWidth = 6;
  cut.roughStep = 4;
  cut.finishWidth = 1;
  cut.finishStep = 0.5;
  return cut;
}

struct FeatureRun {
  int32_t result = 0;
  CUTPARAMS_t cut{};
  ToolpathPtr toolpath;
  std::vector<POINT3_t> cuts;
};

FeatureRun RunFeatureDriver(const CUTPARAMS_t& cut, CMachHoleFeature* hole, const std::vector<Polygon>& regions = {}) {
  FeatureRun run;
  run.cut = cut;
  ToolPtr tool = MakeMillTool({.diameter = 6});
  run.toolpath = NewToolpath();
  CMopMachFeatures features(true, false);
  if (hole != nullptr) features.AddFeature(hole, 0);
  ListHolder list;
  for (const Polygon& polygon : regions) {
    EXPECT_EQ(TraceListAppendTrace(passlevel::ClosedTrace(polygon), &list.list), 0);
  }
  ENGRETPARAMS_t engret{};
  CLEARANCEPARAMS_t clearance{};
  clearance.mode = 3;
  clearance.absoluteZ = 25;
  run.result = Path2AxisProfileMachineFeature(nullptr, 0, nullptr, nullptr, nullptr, tool->mill, &run.cut, &engret,
                                              &clearance, nullptr, list.list, &features, run.toolpath.get());
  run.cuts = CutPositions(run.toolpath.get());
  return run;
}

// The distinct distances of a level's cutting positions from the hole axis.
std::vector<double> RadiiAt(const std::vector<POINT3_t>& cuts, double z) {
  std::vector<double> radii;
  for (const POINT3_t& p : cuts) {
    if (std::fabs(p.z - z) > 1e-6) continue;
    const double r = std::hypot(p.x - kHoleTop.x, p.y - kHoleTop.y);
    if (std::none_of(radii.begin(), radii.end(), [&](double q) { return std::fabs(q - r) < 0.05; })) {
      radii.push_back(r);
    }
  }
  std::sort(radii.begin(), radii.end());
  return radii;
}

// The single hole feature: the side found on the material (the flag
// written), the clearance above the hole's top by the tool radius, and the
// lateral passes of each level. With finish-at-last-level the upper level
// cuts rough and finish width together: k = 2, g = 3, n = 3, s = 7/3, four
// passes; the last level cuts the roughing at 3 and the finish at 0.5.
TEST(ProfileMachineFeature, HoleFeatureLevelsAndWriteBacks) {
  CMachHoleFeature hole(kHoleTop, POINT3_t{0, 0, 1}, kHoleRadius, 10);
  CUTPARAMS_t cut = FeatureParams();
  cut.finishAtLastLevel = 1;
  const FeatureRun run = RunFeatureDriver(cut, &hole);
  ASSERT_EQ(run.result, 0);
  EXPECT_EQ(run.cut.orientToMaterial, 1);
  double high = -1e300;
  for (const WalkedPoint& p : WalkPositions(run.toolpath.get())) high = std::max(high, p.point.z);
  EXPECT_NEAR(high, 33.0, 1e-6) << "the clearance is the hole's top plus the tool radius";
  const double wall = kHoleRadius - 3.0;
  const std::vector<double> upper = RadiiAt(run.cuts, 27.5);
  ASSERT_EQ(upper.size(), 4u);
  for (size_t i = 0; i < upper.size(); ++i) EXPECT_NEAR(upper[i], wall - 7.0 + i * 7.0 / 3.0, 0.02);
  const std::vector<double> last = RadiiAt(run.cuts, 25.0);
  ASSERT_FALSE(last.empty());
  EXPECT_NEAR(last.back(), wall, 0.02);
  EXPECT_NEAR(last.front(), wall - 7.0, 0.02);
  for (const POINT3_t& p : run.cuts) EXPECT_LE(std::hypot(p.x - kHoleTop.x, p.y - kHoleTop.y), wall + 0.02);
}

// Finishing after all levels with no rough width: the roughing count is 0,
// never 0/0, its one pass standing off by the finish passes (3 x 0.5); the
// finish passes of both levels come after all the roughing.
TEST(ProfileMachineFeature, FinishAfterAllLevelsWithoutRoughWidth) {
  CMachHoleFeature hole(kHoleTop, POINT3_t{0, 0, 1}, kHoleRadius, 10);
  CUTPARAMS_t cut = FeatureParams();
  cut.roughWidth = 0;
  cut.finishAfterAllLevels = 1;
  const FeatureRun run = RunFeatureDriver(cut, &hole);
  ASSERT_EQ(run.result, 0);
  ASSERT_FALSE(run.cuts.empty());
  for (const POINT3_t& p : run.cuts) ASSERT_FALSE(std::isnan(p.x) || std::isnan(p.y) || std::isnan(p.z));
  const double wall = kHoleRadius - 3.0;
  for (const double z : {27.5, 25.0}) {
    const std::vector<double> radii = RadiiAt(run.cuts, z);
    ASSERT_EQ(radii.size(), 4u) << z;
    for (size_t i = 0; i < radii.size(); ++i) EXPECT_NEAR(radii[i], wall - 1.5 + i * 0.5, 0.02) << z;
  }
  size_t lastRough = 0;
  size_t firstFinish = run.cuts.size();
  for (size_t i = 0; i < run.cuts.size(); ++i) {
    const double r = std::hypot(run.cuts[i].x - kHoleTop.x, run.cuts[i].y - kHoleTop.y);
    if (std::fabs(r - (wall - 1.5)) < 0.02) lastRough = i;
    if (std::fabs(r - wall) < 0.02) firstFinish = std::min(firstFinish, i);
  }
  EXPECT_LT(lastRough, firstFinish);
}

// Curves instead of a feature: regions of the curves, sides by the cut
// direction, the orient flag left as it was.
TEST(ProfileMachineFeature, CurvesAreProfiledByTheCutDirection) {
  CUTPARAMS_t cut = FeatureParams();
  cut.roughWidth = 0;
  cut.finishWidth = 0;
  cut.cutDirection = 0x8;
  const FeatureRun run = RunFeatureDriver(cut, nullptr, {kPlate});
  ASSERT_EQ(run.result, 0);
  EXPECT_EQ(run.cut.orientToMaterial, 0);
  ASSERT_FALSE(run.cuts.empty());
  for (const POINT3_t& p : run.cuts) {
    if (p.z > -2.0) continue;
    EXPECT_FALSE(InsidePolygon(p, kPlate)) << p.x << " " << p.y;
    EXPECT_NEAR(DistanceToPolygon(p, kPlate), 3.0, 0.02);
  }
}

TEST(ProfileMachineFeature, BadInput) {
  struct Row {
    const char* name;
    int32_t expected;
    bool emptyHole;
    std::function<void(CUTPARAMS_t*)> change;
  };
  const std::vector<Row> rows = {
      {"no curve, no feature", -2, false, [](CUTPARAMS_t*) {}},
      {"a hole without a section", -1, true, [](CUTPARAMS_t*) {}},
      {"tolerance", -33, true, [](CUTPARAMS_t* c) { c->insideTolerance = 1e-7; }},
      {"rough step too small", -61, false, [](CUTPARAMS_t* c) { c->roughStep = 1e-13; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CMachHoleFeature emptyHole;
    CMachHoleFeature hole(kHoleTop, POINT3_t{0, 0, 1}, kHoleRadius, 10);
    const bool withHole = row.expected == -61;
    CUTPARAMS_t cut = FeatureParams();
    row.change(&cut);
    const FeatureRun run = RunFeatureDriver(cut, row.emptyHole ? &emptyHole : withHole ? &hole : nullptr);
    EXPECT_EQ(run.result, row.expected);
    EXPECT_TRUE(run.cuts.empty()) << "the toolpath is cleared";
  }
}

}  // namespace
