#include "path2axistslot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "cls.h"
#include "cls_fixture.h"
#include "clsappend.h"
#include "clsquery.h"
#include "machtslotfeature.h"
#include "mopmachfeatures.h"
#include "mtool_fixture.h"
#include "progress_monitor_fixture.h"
#include "ring.h"
#include "tavoid.h"
#include "toolpath_walk_fixture.h"
#include "tracebuild.h"
#include "trace_fixture.h"

namespace {

constexpr double kTol = 0.01;

// A cutter of radius 9 on a neck of 8, its disc 3 high.
const MillSpec kCutter{MILL_KEYSEAT, 18, 0, 3, 60, 0, 30, 8, 8};

CUTPARAMS_t BaseCut() {
  CUTPARAMS_t cut{};
  cut.insideTolerance = kTol;
  cut.outsideTolerance = kTol;
  cut.stockAllowance = 0.3;
  cut.cutDirection = 1;
  cut.regionFirst = 1;
  cut.neckDepth = 10;
  cut.headHeight = 8;
  cut.headExtension = 4;
  cut.ceilingAllowance = 0.3;
  cut.floorAllowance = 0.3;
  cut.tslotStepTypes = 0x10001;
  cut.tslotSideStepDistance = 1;
  cut.tslotFinishStepDistance = 1;
  cut.stepdownType = 1;
  cut.stepdownDistance = 2;
  return cut;
}

TRACE_t* Line(double x0, double y0, double x1, double y1, double z = 0) {
  const POINT3_t a{x0, y0, z}, b{x1, y1, z};
  TRACE_t* line = nullptr;
  EXPECT_EQ(TraceCreateLine(&a, &b, &line), 0);
  return line;
}

TRACE_t* Square(double x0, double y0, double x1, double y1) {
  TRACE_t* square = nullptr;
  for (const POINT3_t& p : {POINT3_t{x0, y0, 0}, POINT3_t{x1, y0, 0}, POINT3_t{x1, y1, 0}, POINT3_t{x0, y1, 0},
                            POINT3_t{x0, y0, 0}}) {
    EXPECT_EQ(TraceAppendPoint(&p, &square), 0);
  }
  return square;
}

struct SlotRun {
  MillHolder tool{kCutter};
  CUTPARAMS_t cut = BaseCut();
  ENGRETPARAMS_t engret{};
  CLEARANCEPARAMS_t clearance{};
  ToolpathPtr toolpath = NewToolpath();
  TraceListPtr curves;
  CMopMachFeatures* features = nullptr;
  CProgressMonitor* monitor = nullptr;
  FakeProgressMonitor cancelling{1};
  int32_t type = 53;
  bool noTool = false;

  SlotRun() {
    clearance.mode = 3;
    clearance.absoluteZ = 20;
    curves.reset(TraceListFromTraces({Line(0, 0, 60, 0)}));
    EXPECT_EQ(ClsAppendText(u"MOTION", u"START", toolpath.get()), 0);
  }
  int32_t Go() {
    return Path2AxisTSlotMachining(monitor, type, 0, nullptr, nullptr, nullptr, noTool ? nullptr : tool.get(), &cut,
                                   &engret, &clearance, nullptr, curves.get(), features, toolpath.get());
  }
};

int32_t ListCount(const TRACELISTNODE_t* list) {
  int32_t count = 0;
  for (const TRACELISTNODE_t* node = list; node != nullptr;) {
    ++count;
    node = BsListNext(node) == list ? nullptr : BsListNext(node);
  }
  return count;
}

// The text of the record before the motion start.
std::u16string CutDirectionText(const CLS_t* toolpath) {
  const CLSToolOp_t* before = ClsRecordBeforeMotionStart(toolpath);
  if (before == nullptr || before->type != CLS_TEXT) return u"";
  const auto* text = static_cast<const CLSTEXT_t*>(before->payload);
  return std::u16string(text->keyword) + u" " + text->params;
}

}  // namespace

TEST(Path2AxisTSlot, BadInputLeavesAnEmptyToolpathAndTheCurves) {
  struct Case {
    const char* what;
    std::function<void(SlotRun&)> change;
    int32_t expected;
  };
  const double nan = std::nan("");
  const std::vector<Case> cases = {
      {"no tool", [](SlotRun& r) { r.noTool = true; }, -2},
      {"type 35", [](SlotRun& r) { r.type = 35; }, -2},
      {"nothing to cut", [](SlotRun& r) { r.curves.reset(); }, -2},
      {"tolerance", [](SlotRun& r) { r.cut.insideTolerance = 1e-7; }, -33},
      {"tolerance nan", [nan](SlotRun& r) { r.cut.insideTolerance = nan; }, -33},
      {"side step nan", [nan](SlotRun& r) { r.cut.tslotSideStepDistance = nan; }, -61},
      {"step-down nan", [nan](SlotRun& r) { r.cut.stepdownDistance = nan; }, -61},
      {"tiny side step", [](SlotRun& r) { r.cut.tslotSideStepDistance = 1e-13; }, -61},
      {"only avoid curves", [](SlotRun& r) { TaAvoidMarkList(r.curves.get()); }, -79},
      {"open avoid curve",
       [](SlotRun& r) {
         TraceListPtr avoid(TraceListFromTraces({Line(20, -20, 30, 30)}));
         TaAvoidMarkList(avoid.get());
         TRACELISTNODE_t* list = r.curves.release();
         BsListConcat(avoid.release(), &list);
         r.curves.reset(list);
       },
       -26},
      {"flat mill", [](SlotRun& r) { ASSERT_EQ(CreateMill({MILL_FLAT, 18, 0, 3, 60, 0, 30}, r.tool.address()), 0); },
       -1013},
      {"disc too high", [](SlotRun& r) { r.cut.headHeight = 3.5; }, -1200},
      {"beyond reach", [](SlotRun& r) { r.cut.headExtension = 5.5; }, -1201},
      {"orient without context", [](SlotRun& r) { r.cut.orientToMaterial = 1; }, -2},
      {"cancelled", [](SlotRun& r) { r.monitor = &r.cancelling; }, -20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SlotRun run;
    if (c.what == std::string("flat mill")) MToolFree(run.tool.address());
    c.change(run);
    const int32_t before = ListCount(run.curves.get());
    const TRACE_t* first = run.curves != nullptr ? run.curves->trace : nullptr;
    const int32_t vertices = first != nullptr ? static_cast<int32_t>(RingCount(first)) : 0;
    EXPECT_EQ(run.Go(), c.expected);
    EXPECT_EQ(run.toolpath->records, nullptr);
    EXPECT_EQ(ListCount(run.curves.get()), before);
    if (first != nullptr) {
      EXPECT_EQ(run.curves->trace, first);
      EXPECT_EQ(static_cast<int32_t>(RingCount(first)), vertices);
    }
    // The switches are written once the first checks have passed.
    const bool early = c.expected == -33 || c.what == std::string("no tool") || c.what == std::string("type 35") ||
                       c.what == std::string("nothing to cut");
    EXPECT_EQ(run.engret.leadsOnEveryPass, early ? 0 : 1);
    EXPECT_EQ(run.engret.entryMode, early ? 0 : 1);
    EXPECT_EQ(run.engret.profileExitMode, early ? 0 : 1);
  }
}

// Roughing levels keep the disc between the ceiling less its allowance and
// the floor plus its allowance, and reach both, for a table of heads.
TEST(Path2AxisTSlot, RoughingDiscStaysBetweenCeilingAndFloor) {
  struct Case {
    double neck, head, ceiling, floor, stepDown;
  };
  const Case cases[] = {{10, 8, 0.3, 0.3, 2}, {5, 12, 0, 0.5, 4}, {12, 3.2, 0.1, 0.1, 1}, {0, 6, 0.5, 0, 0.7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.neck << " " << c.head << " " << c.ceiling << " " << c.floor);
    SlotRun run;
    run.cut.levelSelection = 1;
    run.cut.neckDepth = c.neck;
    run.cut.headHeight = c.head;
    run.cut.ceilingAllowance = c.ceiling;
    run.cut.floorAllowance = c.floor;
    run.cut.stepdownDistance = c.stepDown;
    ASSERT_EQ(run.Go(), 0);
    const double disc = run.tool->fluteLength;
    const double ceiling = -c.neck - c.ceiling;
    const double floor = -c.neck - c.head + c.floor;
    double lowest = 1e9, highest = -1e9;
    const std::vector<POINT3_t> cuts = CutPositions(run.toolpath.get());
    ASSERT_FALSE(cuts.empty());
    for (const POINT3_t& p : cuts) {
      EXPECT_GE(p.z, floor - 1e-9);
      EXPECT_LE(p.z + disc, ceiling + 1e-9);
      lowest = std::min(lowest, p.z);
      highest = std::max(highest, p.z + disc);
    }
    EXPECT_NEAR(lowest, floor, 1e-9);
    EXPECT_NEAR(highest, ceiling, 1e-9);
  }
}

// Level selection 1 makes roughing levels only, 2 finishing levels only
// (the ceiling at -13, the floor at -18); "CUTDIR" goes before the motion
// start with the cut direction.
TEST(Path2AxisTSlot, LevelSelectionAndCutDirection) {
  struct Case {
    int32_t selection;
    int32_t direction;
    bool rough, finish;
    const char16_t* text;
  };
  const Case cases[] = {{1, 1, true, false, u"CUTDIR LEFT"},
                        {2, 0, false, true, u"CUTDIR RIGHT"},
                        {0, 1, true, true, u"CUTDIR LEFT"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selection);
    SlotRun run;
    run.cut.levelSelection = c.selection;
    run.cut.cutDirection = c.direction;
    ASSERT_EQ(run.Go(), 0);
    EXPECT_EQ(CutDirectionText(run.toolpath.get()), c.text);
    bool rough = false, ceiling = false, floor = false;
    for (const POINT3_t& p : CutPositions(run.toolpath.get())) {
      if (std::fabs(p.z + 13.3) < 1e-9 || std::fabs(p.z + 17.7) < 1e-9) rough = true;
      if (std::fabs(p.z + 13) < 1e-9) ceiling = true;
      if (std::fabs(p.z + 18) < 1e-9) floor = true;
    }
    EXPECT_EQ(rough, c.rough);
    EXPECT_EQ(ceiling, c.finish);
    EXPECT_EQ(floor, c.finish);
  }
}

// With no allowance at all the finishing makes one plain pass under the
// ceiling, at the tool radius from the wall, and nothing else.
TEST(Path2AxisTSlot, NoAllowanceFinishesTheCeilingOnce) {
  SlotRun run;
  run.cut.levelSelection = 2;
  run.cut.stockAllowance = 0;
  run.cut.ceilingAllowance = 0;
  run.cut.floorAllowance = 0;
  ASSERT_EQ(run.Go(), 0);
  const std::vector<POINT3_t> cuts = CutPositions(run.toolpath.get());
  ASSERT_FALSE(cuts.empty());
  for (const POINT3_t& p : cuts) {
    EXPECT_NEAR(p.z, -13, 1e-9);
    EXPECT_NEAR(p.y, 9, kTol);
  }
}

// A T-slot feature writes its head into the parameters, also when the
// cutter then does not fit; avoid regions keep the cutter out.
TEST(Path2AxisTSlot, FeatureWritesItsHeadBack) {
  const POINT3_t up{0, 0, 1};
  CMachTSlotFeature slot(&up, Line(0, 20, 60, 20, 5), nullptr, 10, 6, 20, 7, true, true);
  CMopMachFeatures features;
  features.AddFeature(&slot, 0);
  {
    SlotRun run;
    run.curves.reset();
    run.features = &features;
    run.cut.levelSelection = 1;
    ASSERT_EQ(run.Go(), 0);
    EXPECT_DOUBLE_EQ(run.cut.headHeight, 7);
    EXPECT_DOUBLE_EQ(run.cut.headExtension, 5);
    EXPECT_DOUBLE_EQ(run.cut.neckDepth, 6);
    for (const POINT3_t& p : CutPositions(run.toolpath.get())) {
      // The neck inside the neck, the disc inside the head less the allowance.
      EXPECT_LE(std::fabs(p.y - 20) + 4, 5 + kTol);
      EXPECT_LE(std::fabs(p.y - 20) + 9, 10 - 0.3 + kTol);
      EXPECT_GE(p.z, 5 - 6 - 7 + 0.3 - 1e-9);
    }
  }
  {
    SlotRun run;
    run.curves.reset();
    run.features = &features;
    run.cut.stockAllowance = -1;  // 6 beyond the reach of 5
    EXPECT_EQ(run.Go(), -1201);
    EXPECT_DOUBLE_EQ(run.cut.headExtension, 5);
    EXPECT_EQ(run.toolpath->records, nullptr);
  }
  {
    SlotRun run;
    run.features = &features;
    TraceListPtr avoid(TraceListFromTraces({Square(20, -30, 40, 40)}));
    TaAvoidMarkList(avoid.get());
    TRACELISTNODE_t* list = run.curves.release();
    BsListConcat(avoid.release(), &list);
    run.curves.reset(list);
    ASSERT_EQ(run.Go(), 0);
    EXPECT_EQ(ListCount(run.curves.get()), 2);
    const std::vector<POINT3_t> cuts = CutPositions(run.toolpath.get());
    ASSERT_FALSE(cuts.empty());
    for (const POINT3_t& p : cuts) EXPECT_FALSE(p.x > 20 + 1e-6 && p.x < 40 - 1e-6) << p.x << " " << p.y;
  }
}

// Walls trimmed by avoid regions inside a slot: the cutter never rises or
// comes down under the ceiling (less its allowance) but leaves and enters at
// the slot's open ends; pieces with no open end are left uncut, and with
// nothing else left the operation fails with -79 and an empty toolpath.
TEST(Path2AxisTSlot, TrimmedWallsLeaveThroughTheOpenEnds) {
  const POINT3_t up{0, 0, 1};
  struct Case {
    const char* name;
    std::vector<std::array<double, 2>> clamps;  // x ranges across the slot
    int32_t result;
  };
  const Case cases[] = {{"in the middle", {{20, 40}}, 0},
                        {"over one end", {{45, 80}}, 0},
                        {"over both ends", {{-30, 10}, {50, 90}}, -79}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Top at 5, neck 10 wide and 6 deep, head 20 wide and 7 high: the
    // ceiling at -1.
    CMachTSlotFeature slot(&up, Line(0, 20, 60, 20, 5), nullptr, 10, 6, 20, 7, true, true);
    CMopMachFeatures features;
    features.AddFeature(&slot, 0);
    SlotRun run;
    run.features = &features;
    std::vector<TRACE_t*> squares;
    for (const auto& clamp : c.clamps) squares.push_back(Square(clamp[0], -30, clamp[1], 40));
    run.curves.reset(TraceListFromTraces(squares));
    TaAvoidMarkList(run.curves.get());
    ASSERT_EQ(run.Go(), c.result);
    if (c.result < 0) {
      EXPECT_EQ(run.toolpath->records, nullptr);
      continue;
    }
    const auto inClamp = [&](const POINT3_t& p) {
      return std::any_of(c.clamps.begin(), c.clamps.end(),
                         [&](const auto& clamp) { return p.x > clamp[0] + 1e-6 && p.x < clamp[1] - 1e-6; });
    };
    int32_t below = 0;
    for (const WalkedPoint& sample : WalkSamples(run.toolpath.get(), 0.2)) {
      const POINT3_t& p = sample.point;
      if (p.z >= 5 - 1e-9) continue;
      ++below;
      EXPECT_FALSE(inClamp(p)) << p.x << " " << p.y << " " << p.z;
      if (p.x > 1e-6 && p.x < 60 - 1e-6 && std::fabs(p.y - 20) < 10) {
        EXPECT_LE(p.z, -1 - 0.3 + 1e-9) << p.x << " " << p.y << " " << p.z;
      }
    }
    EXPECT_GT(below, 0);
    if (c.clamps.size() == 1 && c.clamps[0][0] == 20) {
      bool before = false, after = false;
      for (const POINT3_t& p : CutPositions(run.toolpath.get())) {
        before = before || p.x < 20;
        after = after || p.x > 40;
      }
      EXPECT_TRUE(before && after);
    }
  }
}

// Roughing and finishing an arc slot (radius 130, 100 across) with a cutter
// of radius 9 on a neck of 4: every cutting move keeps the disc inside the
// head (13 from the curve; less the allowance of 0.5 on roughing levels) and
// the neck inside the slot's neck (8 from the curve), also on the run-on and
// run-off at the arc's ends, which follow the end tangents.
TEST(Path2AxisTSlot, ArcSlotStaysInsideTheSlot) {
  const POINT3_t up{0, 0, 1};
  const POINT3_t a{0, 0, 0}, m{50, -10, 0}, b{100, 0, 0};
  TRACE_t* arc = nullptr;
  ASSERT_EQ(TraceCreateArcThroughPoints(&a, &m, &b, &arc), 0);
  CMachTSlotFeature slot(&up, arc, nullptr, 16, 8, 26, 10, true, true);
  CMopMachFeatures features;
  features.AddFeature(&slot, 0);
  SlotRun run;
  MToolFree(run.tool.address());
  ASSERT_EQ(CreateMill({MILL_KEYSEAT, 18, 0, 3, 60, 0, 30, 4, 4}, run.tool.address()), 0);
  run.curves.reset();
  run.features = &features;
  run.cut.levelSelection = 0;
  run.cut.stockAllowance = 0.5;
  run.cut.ceilingAllowance = 0.25;
  run.cut.floorAllowance = 0.25;
  run.cut.stepdownDistance = 2.5;
  ASSERT_EQ(run.Go(), 0);
  // The centre's distance from the arc (centre (50, 120), radius 130) and
  // its end tangents run on by the cutter radius.
  const double cx = 50, cy = 120, r = 130;
  const double from = std::atan2(-120.0, -50.0), to = std::atan2(-120.0, 50.0);
  const auto distance = [&](const POINT3_t& p) {
    const double angle = std::atan2(p.y - cy, p.x - cx);
    if (angle >= from && angle <= to) return std::fabs(std::hypot(p.x - cx, p.y - cy) - r);
    const bool atStart = angle < from;
    const POINT3_t& end = atStart ? a : b;
    // The tangent at the end, pointing away from the arc.
    const double tx = atStart ? -120.0 / r : 120.0 / r, ty = atStart ? 50.0 / r : 50.0 / r;
    const double along = std::clamp((p.x - end.x) * tx + (p.y - end.y) * ty, 0.0, 9.0);
    return std::hypot(p.x - end.x - along * tx, p.y - end.y - along * ty);
  };
  // The levels: roughing 0.25 inside the ceiling and the floor, finishing
  // at the ceiling, the floor and the walls between; moves between levels
  // are not checked.
  const std::vector<double> roughing = {-11.25, -11.25 - 6.5 / 3, -11.25 - 13.0 / 3, -17.75};
  const std::vector<double> finishing = {-11, -18, -11 - 7.0 / 3, -11 - 14.0 / 3};
  const auto on = [](const std::vector<double>& levels, double z) {
    return std::any_of(levels.begin(), levels.end(), [z](double level) { return std::fabs(z - level) < 1e-9; });
  };
  int32_t rough = 0, finish = 0;
  double worst = -1e9;
  for (const WalkedPoint& sample : WalkSamples(run.toolpath.get(), 0.2)) {
    const POINT3_t& p = sample.point;
    const bool finishLevel = on(finishing, p.z);
    if (!finishLevel && !on(roughing, p.z)) continue;
    ++(finishLevel ? finish : rough);
    const double head = finishLevel ? 13 : 13 - 0.5;
    const double c = distance(p);
    worst = std::max(worst, std::max(c + 9 - head, c + 2 - 8));
  }
  EXPECT_GT(rough, 0);
  EXPECT_GT(finish, 0);
  EXPECT_LE(worst, 2 * kTol) << "beyond the slot by " << worst;
}

// The levels of a wall with the same pass plan repeat one another in plan
// view, also where an avoid region trims the walls: the roughing levels
// among themselves, and on finishing the ceiling and the floor (equal
// allowances) and the wall levels.
TEST(Path2AxisTSlot, LevelsOfOnePlanRepeatTheirPasses) {
  const POINT3_t up{0, 0, 1};
  struct Case {
    const char* name;
    int32_t selection;
    std::vector<double> levels;  // heights that must repeat the first
    bool clamp;
  };
  // Top at 5, ceiling at -1, floor at -8; the disc is 3 high.
  const Case cases[] = {{"roughing", 1, {-4.3, -5.15, -6, -6.85, -7.7}, false},
                        {"roughing trimmed", 1, {-4.3, -5.15, -6, -6.85, -7.7}, true},
                        {"ceiling and floor", 2, {-4, -8}, false},
                        {"walls", 2, {-5, -6, -7}, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CMachTSlotFeature slot(&up, Line(0, 20, 60, 20, 5), nullptr, 10, 6, 20, 7, true, true);
    CMopMachFeatures features;
    features.AddFeature(&slot, 0);
    SlotRun run;
    run.features = &features;
    run.curves.reset(c.clamp ? TraceListFromTraces({Square(20, -30, 40, 40)}) : nullptr);
    if (c.clamp) TaAvoidMarkList(run.curves.get());
    run.cut.levelSelection = c.selection;
    run.cut.stepdownDistance = 1;
    ASSERT_EQ(run.Go(), 0);
    std::vector<std::vector<POINT3_t>> levels(c.levels.size());
    for (const POINT3_t& p : CutPositions(run.toolpath.get())) {
      for (size_t i = 0; i < c.levels.size(); ++i) {
        if (std::fabs(p.z - c.levels[i]) < 1e-9) levels[i].push_back(p);
      }
    }
    ASSERT_GT(levels[0].size(), 2u);
    for (size_t i = 1; i < levels.size(); ++i) {
      ASSERT_EQ(levels[i].size(), levels[0].size()) << c.levels[i];
      for (size_t k = 0; k < levels[0].size(); ++k) {
        EXPECT_EQ(levels[i][k].x, levels[0][k].x) << c.levels[i] << " " << k;
        EXPECT_EQ(levels[i][k].y, levels[0][k].y) << c.levels[i] << " " << k;
      }
    }
  }
}
