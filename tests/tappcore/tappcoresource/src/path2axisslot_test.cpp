// Slot machining: slots from centre lines, outlines and slot features keep
// the tool inside their walls, start at their open end, alternate with the
// zigzag cut type, cut one centre pass when the tool fits, honour the avoid
// curves, and the refusals.
#include "path2axisslot.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <set>
#include <vector>

#include "cls.h"
#include "cls_fixture.h"
#include "clsmotion.h"
#include "machfeatureboundary.h"
#include "machprismaticslotfeature.h"
#include "machvslotfeature.h"
#include "mopmachfeatures.h"
#include "mtool.h"
#include "mtool_fixture.h"
#include "pocket_meter.h"
#include "progress_monitor_fixture.h"
#include "tavoid.h"
#include "tool.h"
#include "toolpath_walk_fixture.h"
#include "trace_fixture.h"

namespace {

constexpr double kTol = 0.01;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr POINT3_t kUp{0, 0, 1};

struct Blocks {
  CUTPARAMS_t cut{};
  ENGRETPARAMS_t engret{};
  CLEARANCEPARAMS_t clearance{};
  Blocks() {
    cut.insideTolerance = kTol;
    cut.outsideTolerance = kTol;
    cut.stepType = 1;
    cut.stepDistance = 1.5;
    cut.cutType = ZKTAX_ZIG;
    cut.roughDepth = 6.0;
    cut.stepdownDistance = 2.0;
    engret.engageType = 3;
    engret.retractType = 2;
    clearance.mode = 3;
    clearance.absoluteZ = 30.0;
  }
};

ToolPtr FlatMill(double diameter) {
  MILLTOOL_t* mill = nullptr;
  EXPECT_EQ(CreateMill(MillSpec{MILL_FLAT, diameter, 0, 20, 40, 0, 20}, &mill), 0);
  TOOL_t* tool = nullptr;
  EXPECT_EQ(ToolCreate(TOOLKIND_MILL, mill, &tool, nullptr), 0);
  return ToolPtr(tool);
}

using Points = std::vector<POINT3_t>;

double DistanceToPolyline(const POINT3_t& p, const Points& line) {
  double best = 1e300;
  for (size_t i = 0; i + 1 < line.size(); ++i) {
    best = std::min(best, pocketmeter::PointSegmentDistance({p.x, p.y, 0}, {line[i].x, line[i].y, 0},
                                                            {line[i + 1].x, line[i + 1].y, 0}));
  }
  return best;
}

bool Cutting(int32_t code) { return ClsIsCuttingKind(ClsColorToMotionKind(code)) == 1; }

// The cutting points at each of the heights, in order; the points between
// (ramps) are left out.
std::vector<Points> CutLevels(const CLS_t* toolpath, const std::vector<double>& heights) {
  std::vector<Points> levels(heights.size());
  for (const WalkedPoint& w : WalkSamples(toolpath, 0.5)) {
    if (!Cutting(w.code)) continue;
    for (size_t k = 0; k < heights.size(); ++k) {
      if (std::fabs(w.point.z - heights[k]) <= 1e-4) levels[k].push_back(w.point);
    }
  }
  return levels;
}

// Every cutting point, ramps included.
Points AllCuts(const CLS_t* toolpath) {
  Points points;
  for (const WalkedPoint& w : WalkSamples(toolpath, 0.5)) {
    if (Cutting(w.code)) points.push_back(w.point);
  }
  return points;
}

CSlotFeatureBoundary* RectangleAround(double a, double b, double w) {
  return new CSlotFeatureBoundary(
      1e-6, -1.0, TraceFromPoints({{a, -w / 2, 0}, {b, -w / 2, 0}, {b, w / 2, 0}, {a, w / 2, 0}, {a, -w / 2, 0}}),
      BOUNDARYPIECE_DEFAULT_KIND);
}

// The slot sources of the table.
enum class Source { kCentreLine, kOutline, kSquareOutline, kPrismatic, kVSlot };

struct SlotCase {
  const char* what;
  Source source;
  double toolDiameter;
  int32_t cutType;
  bool openStart, openEnd;  // features
  Points centre;            // the slot's centre line
  double halfWidth;
  // Expectations: a single centre pass per level; the first cut point of
  // the first level near this end of the centre line (0 start, 1 end, -1
  // not checked); levels alternate their direction.
  bool centrePass;
  int32_t startsAt;
  bool alternates;
};

}  // namespace

// Every cutting point keeps the tool radius + allowance - t inside the slot
// walls (no farther from the centre line than half the width less the
// radius); a slot open only at its end is cut from that end; zigzag levels
// alternate; a tool as wide as the slot cuts along the centre line only.
TEST(Path2AxisSlotMachining, SlotsStayInsideTheirWalls) {
  const std::vector<SlotCase> cases = {
      {"centre line, tool as wide", Source::kCentreLine, 8, ZKTAX_ZIG, false, false, {{0, 0, 0}, {40, 0, 0}}, 4, true,
       -1, false},
      {"centre line, zigzag", Source::kCentreLine, 8, ZKTAX_ZIGZAG, false, false, {{0, 0, 0}, {40, 0, 0}}, 4, true,
       -1, true},
      {"outline, narrower tool", Source::kOutline, 6, ZKTAX_ZIG, false, false, {{6, 6, 0}, {54, 6, 0}}, 6, false, -1,
       false},
      // The medial axis's branches into the corners are no part of the centre line.
      {"square-ended outline", Source::kSquareOutline, 6, ZKTAX_ZIG, false, false, {{6, 6, 0}, {54, 6, 0}}, 6, false,
       -1, false},
      {"prismatic slot open at its end", Source::kPrismatic, 6, ZKTAX_ZIG, false, true, {{0, 0, 0}, {40, 0, 0}}, 5,
       false, 1, false},
      {"V-slot", Source::kVSlot, 8, ZKTAX_ZIG, true, true, {{0, 0, 0}, {40, 0, 0}}, 4, true, -1, false},
  };
  for (const SlotCase& c : cases) {
    SCOPED_TRACE(c.what);
    Blocks b;
    b.cut.cutType = c.cutType;
    ToolPtr tool = FlatMill(c.toolDiameter);
    TraceListPtr curves;
    std::unique_ptr<CMachSlotFeature> feature;
    CMopMachFeatures features;
    switch (c.source) {
      case Source::kCentreLine:
        b.cut.slotCentreLineOn = 1;
        b.cut.slotWidth = 2 * c.halfWidth;
        curves.reset(TraceListFromTraces({TraceFromPoints(c.centre)}));
        break;
      case Source::kOutline:
        // 60 x 12 with round ends.
        curves.reset(TraceListFromTraces({TraceFromPoints(
            {{6, 0, 0}, {54, 0, 0}, {60, 6, 0}, {54, 12, 0}, {6, 12, 0}, {0, 6, 0}, {6, 0, 0}},
            {0, 0, TRACEVTX_ARC_INTERIOR, 0, 0, TRACEVTX_ARC_INTERIOR, 0})}));
        break;
      case Source::kSquareOutline:
        curves.reset(TraceListFromTraces(
            {TraceFromPoints({{0, 0, 0}, {60, 0, 0}, {60, 12, 0}, {0, 12, 0}, {0, 0, 0}})}));
        break;
      case Source::kPrismatic:
        feature = std::make_unique<CMachPrismaticSlotFeature>(&kUp, TraceFromPoints(c.centre),
                                                              RectangleAround(0, 40, 10), 10.0, 6.0, 0.0, c.openStart,
                                                              c.openEnd);
        features.AddFeature(feature.get(), 0);
        break;
      case Source::kVSlot:
        feature = std::make_unique<CMachVSlotFeature>(&kUp, TraceFromPoints(c.centre), RectangleAround(0, 40, 8), 8.0,
                                                      6.0, c.openStart, c.openEnd);
        features.AddFeature(feature.get(), 0);
        break;
    }
    ToolpathPtr toolpath = NewToolpath();
    ASSERT_EQ(Path2AxisSlotMachining(nullptr, nullptr, nullptr, nullptr, tool.get(), &b.cut, &b.engret,
                                     &b.clearance, nullptr, curves.get(), feature ? &features : nullptr,
                                     toolpath.get()),
              0);
    const double top = 0.0;
    const std::vector<Points> levels = CutLevels(toolpath.get(), {top - 2, top - 4, top - 6});
    for (const Points& level : levels) ASSERT_FALSE(level.empty());
    const double r = c.toolDiameter / 2;
    const double allowed = c.centrePass ? kTol : c.halfWidth - r + kTol;
    // Past an open end there is no wall: the tool may run out along the line.
    Points line = c.centre;
    const auto beyond = [](const POINT3_t& from, const POINT3_t& to) {
      const double length = std::hypot(to.x - from.x, to.y - from.y);
      return POINT3_t{to.x + (to.x - from.x) / length * 20, to.y + (to.y - from.y) / length * 20, to.z};
    };
    if (c.openEnd) line.push_back(beyond(c.centre[c.centre.size() - 2], c.centre.back()));
    if (c.openStart) line.insert(line.begin(), beyond(c.centre[1], c.centre.front()));
    for (const POINT3_t& p : AllCuts(toolpath.get())) {
      ASSERT_LE(DistanceToPolyline(p, line), allowed) << p.x << " " << p.y << " " << p.z;
    }
    const POINT3_t& start = c.centre.front();
    const POINT3_t& end = c.centre.back();
    const auto nearEnd = [&](const POINT3_t& p) {
      return std::hypot(p.x - end.x, p.y - end.y) < std::hypot(p.x - start.x, p.y - start.y);
    };
    if (c.startsAt >= 0) {
      EXPECT_EQ(nearEnd(levels[0].front()), c.startsAt == 1);
    }
    if (c.centrePass) {
      for (size_t i = 1; i < levels.size(); ++i) {
        const bool flipped = nearEnd(levels[i].front()) != nearEnd(levels[i - 1].front());
        EXPECT_EQ(flipped, c.alternates) << i;
      }
    }
    EXPECT_EQ(b.engret.engageType, 3);
    EXPECT_EQ(b.engret.retractType, 2);
  }
}

// A slot feature no deeper than the finish depth is cut in finish steps.
TEST(Path2AxisSlotMachining, ShallowFeatureTakesFinishSteps) {
  Blocks b;
  b.cut.finishDepth = 2.0;
  b.cut.finishStepdown = 0.5;
  ToolPtr tool = FlatMill(8);
  CMachVSlotFeature slot(&kUp, TraceFromPoints({{0, 0, 0}, {40, 0, 0}}), RectangleAround(0, 40, 8), 8.0, 1.5, true,
                         true);
  CMopMachFeatures features;
  features.AddFeature(&slot, 0);
  ToolpathPtr toolpath = NewToolpath();
  ASSERT_EQ(Path2AxisSlotMachining(nullptr, nullptr, nullptr, nullptr, tool.get(), &b.cut, &b.engret, &b.clearance,
                                   nullptr, nullptr, &features, toolpath.get()),
            0);
  // Three finish steps of 0.5 to the floor at -1.5, nothing below it.
  const std::vector<Points> levels = CutLevels(toolpath.get(), {-0.5, -1.0, -1.5});
  for (const Points& level : levels) EXPECT_FALSE(level.empty());
  for (const POINT3_t& p : AllCuts(toolpath.get())) EXPECT_GE(p.z, -1.5 - 1e-4);
}

// An avoid curve across a slot (a clamp) takes the passes out of its area;
// it never becomes a slot itself.
TEST(Path2AxisSlotMachining, AvoidCurvesTrimThePasses) {
  Blocks b;
  b.cut.slotCentreLineOn = 1;
  b.cut.slotWidth = 8;
  ToolPtr tool = FlatMill(8);
  TRACELISTNODE_t* list = TraceListFromTraces({TraceFromPoints({{0, 0, 0}, {40, 0, 0}})});
  TRACELISTNODE_t* avoid =
      TraceListFromTraces({TraceFromPoints({{15, -10, 0}, {25, -10, 0}, {25, 10, 0}, {15, 10, 0}, {15, -10, 0}})});
  TaAvoidMarkList(avoid);
  BsListConcat(avoid, &list);
  TraceListPtr curves(list);
  ToolpathPtr toolpath = NewToolpath();
  ASSERT_EQ(Path2AxisSlotMachining(nullptr, nullptr, nullptr, nullptr, tool.get(), &b.cut, &b.engret, &b.clearance,
                                   nullptr, curves.get(), nullptr, toolpath.get()),
            0);
  int32_t cuts = 0;
  for (const POINT3_t& p : AllCuts(toolpath.get())) {
    ++cuts;
    EXPECT_FALSE(p.x > 15 + kTol && p.x < 25 - kTol) << p.x;
  }
  EXPECT_GT(cuts, 0);
}

// The refusals leave the toolpath empty and the engage and retract types as
// they came.
TEST(Path2AxisSlotMachining, RefusalsLeaveNothing) {
  struct Case {
    const char* what;
    std::function<void(Blocks*)> change;
    std::function<TRACELISTNODE_t*()> curves;
    double toolDiameter;  // 0: a turning tool holder
    int32_t expected;
  };
  const auto line = [] { return TraceListFromTraces({TraceFromPoints({{0, 0, 0}, {40, 0, 0}})}); };
  const auto centreLine = [](Blocks* b) {
    b->cut.slotCentreLineOn = 1;
    b->cut.slotWidth = 8;
  };
  const std::vector<Case> cases = {
      {"not a mill", centreLine, line, 0, -2},
      {"no curves, no features", centreLine, [] { return static_cast<TRACELISTNODE_t*>(nullptr); }, 8, -2},
      {"no width", [](Blocks* b) { b->cut.slotCentreLineOn = 1; }, line, 8, -2},
      {"tolerance not a number",
       [&](Blocks* b) {
         centreLine(b);
         b->cut.insideTolerance = kNaN;
       },
       line, 8, -33},
      {"step-down not a number",
       [&](Blocks* b) {
         centreLine(b);
         b->cut.stepdownDistance = kNaN;
       },
       line, 8, -61},
      {"only avoid curves", centreLine,
       [] {
         TRACELISTNODE_t* list =
             TraceListFromTraces({TraceFromPoints({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}})});
         TaAvoidMarkList(list);
         return list;
       },
       8, -79},
      {"tool wider than the slot", centreLine, line, 10, -1300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Blocks b;
    c.change(&b);
    ToolPtr tool;
    TOOL_t turning;
    turning.kind = TOOLKIND_TURN;
    if (c.toolDiameter > 0) tool = FlatMill(c.toolDiameter);
    TraceListPtr curves(c.curves());
    ToolpathPtr toolpath = NewToolpath();
    EXPECT_EQ(Path2AxisSlotMachining(nullptr, nullptr, nullptr, nullptr, c.toolDiameter > 0 ? tool.get() : &turning,
                                     &b.cut, &b.engret, &b.clearance, nullptr, curves.get(), nullptr, toolpath.get()),
              c.expected);
    EXPECT_EQ(toolpath->records, nullptr);
    EXPECT_EQ(b.engret.engageType, 3);
    EXPECT_EQ(b.engret.retractType, 2);
  }
  PTRARRAY_t* none = nullptr;
  ToolPtr tool = FlatMill(8);
  Blocks b;
  ENTRYEXIT_t block{};
  ToolpathPtr toolpath = NewToolpath();
  EXPECT_EQ(Path2AxisSlotOutputLevels(tool.get(), &b.cut, &block, 30.0, &none, toolpath.get()), -9);
  EXPECT_EQ(Path2AxisSlotOutputLevels(tool.get(), &b.cut, &block, 30.0, nullptr, toolpath.get()), -9);
}

// A cancel between the slots ends the driver with -20 and an empty toolpath.
TEST(Path2AxisSlotMachining, CancelStopsTheDriver) {
  Blocks b;
  b.cut.slotCentreLineOn = 1;
  b.cut.slotWidth = 8;
  ToolPtr tool = FlatMill(8);
  TraceListPtr curves(TraceListFromTraces(
      {TraceFromPoints({{0, 0, 0}, {40, 0, 0}}), TraceFromPoints({{0, 20, 0}, {40, 20, 0}})}));
  ToolpathPtr toolpath = NewToolpath();
  FakeProgressMonitor monitor(1);
  EXPECT_EQ(Path2AxisSlotMachining(&monitor, nullptr, nullptr, nullptr, tool.get(), &b.cut, &b.engret, &b.clearance,
                                   nullptr, curves.get(), nullptr, toolpath.get()),
            -20);
  EXPECT_EQ(toolpath->records, nullptr);
}
