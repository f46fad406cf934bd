// Re-machining: the passes stay within reach of the material the larger
// tool left and clear all of it the smaller tool can reach, in the two
// region modes and the boundary mode; the tool comparison, the entry types
// without moves and the refusals.
#include "path2axisremachine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <vector>

#include "cls.h"
#include "cls_fixture.h"
#include "clsmotion.h"
#include "mtool.h"
#include "mtool_fixture.h"
#include "offset_fixture.h"
#include "pocket_meter.h"
#include "progress_monitor_fixture.h"
#include "tavoid.h"
#include "toolpath_walk_fixture.h"
#include "trace_fixture.h"
#include "tracebuild.h"

namespace {

constexpr double kTol = 0.01;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The pocket: 100 x 60, a round island of radius 10 in the middle.
constexpr double kWidth = 100.0;
constexpr double kHeight = 60.0;
constexpr double kIslandRadius = 10.0;
constexpr POINT3_t kIsland{50.0, 30.0, 0.0};

TRACE_t* Circle(const POINT3_t& centre, double radius) {
  const POINT3_t towards{1, 0, 0};
  const POINT3_t up{0, 0, 1};
  TRACE_t* circle = nullptr;
  EXPECT_EQ(TraceCreateCircle(&centre, radius, &towards, &up, &circle), 0);
  return circle;
}

TRACELISTNODE_t* Pocket() {
  return TraceListFromTraces(
      {TraceFromPoints({{0, 0, 0}, {kWidth, 0, 0}, {kWidth, kHeight, 0}, {0, kHeight, 0}, {0, 0, 0}}),
       Circle(kIsland, kIslandRadius)});
}

// A Ø10 tool cut the pocket before; four levels over 15.
struct Blocks {
  CUTPARAMS_t cut{};
  ENGRETPARAMS_t engret{};
  CLEARANCEPARAMS_t clearance{};
  Blocks() {
    cut.insideTolerance = kTol;
    cut.outsideTolerance = kTol;
    cut.stepType = 1;
    cut.stepDistance = 1.5;
    cut.roughDepth = 15.0;
    cut.stepdownDistance = 3.75;
    cut.previousToolDiameter = 10.0;
    cut.regionFirst = 1;
    engret.engageType = 3;
    engret.retractType = 2;
    clearance.mode = 3;
    clearance.absoluteZ = 30.0;
  }
};

MillHolder FlatMill(double diameter) { return MillHolder(MillSpec{MILL_FLAT, diameter, 0, 20, 40, 0, 20}); }

// Distance of the cell centre to the pocket's walls (negative outside).
double WallDistance(double x, double y) {
  const double box = std::min(std::min(x, kWidth - x), std::min(y, kHeight - y));
  return std::min(box, std::hypot(x - kIsland.x, y - kIsland.y) - kIslandRadius);
}

// The pocket on a grid of cell h: what a tool of radius R reaches (cells
// within R of a cell at least R from every wall).
struct Grid {
  double h = 0.2;
  double x0 = -1.0, y0 = -1.0;
  int32_t nx = 0, ny = 0;
  Grid() {
    nx = static_cast<int32_t>((kWidth + 2.0) / h) + 1;
    ny = static_cast<int32_t>((kHeight + 2.0) / h) + 1;
  }
  double X(int32_t i) const { return x0 + (i + 0.5) * h; }
  double Y(int32_t j) const { return y0 + (j + 0.5) * h; }
  size_t Index(int32_t i, int32_t j) const { return static_cast<size_t>(j) * nx + i; }
  std::vector<uint8_t> Inside() const {
    std::vector<uint8_t> in(static_cast<size_t>(nx) * ny);
    for (int32_t j = 0; j < ny; ++j)
      for (int32_t i = 0; i < nx; ++i) in[Index(i, j)] = WallDistance(X(i), Y(j)) > 0 ? 1 : 0;
    return in;
  }
  std::vector<uint8_t> Reached(double radius) const {
    std::vector<uint8_t> centres(static_cast<size_t>(nx) * ny);
    for (int32_t j = 0; j < ny; ++j)
      for (int32_t i = 0; i < nx; ++i) centres[Index(i, j)] = WallDistance(X(i), Y(j)) >= radius ? 1 : 0;
    const std::vector<double> d = pocketmeter::SquaredDistanceToFeature(centres, nx, ny);
    const std::vector<uint8_t> in = Inside();
    std::vector<uint8_t> reached(in.size());
    const double cells = radius / h;
    for (size_t k = 0; k < in.size(); ++k) reached[k] = in[k] && d[k] <= cells * cells ? 1 : 0;
    return reached;
  }
};

bool Cutting(int32_t code) { return ClsIsCuttingKind(ClsColorToMotionKind(code)) == 1; }

struct Measured {
  int32_t cutSamples = 0;
  double farthest = 0.0;  // largest distance of a cutting point from the rest material
  double missed = 0.0;    // rest material the tool reaches that no cut swept
  size_t levels = 0;
};

// The toolpath against the rest material of the Ø10 tool for a tool of
// radius r.
Measured Measure(const CLS_t* toolpath, double r) {
  Grid g;
  const std::vector<uint8_t> in = g.Inside();
  const std::vector<uint8_t> cleared = g.Reached(5.0);
  const std::vector<uint8_t> reachable = g.Reached(r);
  std::vector<uint8_t> rest(in.size());
  for (size_t k = 0; k < in.size(); ++k) rest[k] = in[k] && !cleared[k] ? 1 : 0;
  const std::vector<double> toRest = pocketmeter::SquaredDistanceToFeature(rest, g.nx, g.ny);
  std::vector<uint8_t> missed(in.size());
  for (size_t k = 0; k < in.size(); ++k) missed[k] = rest[k] && reachable[k] ? 1 : 0;

  Measured m;
  std::set<long long> heights;
  const std::vector<WalkedPoint> samples = WalkSamples(toolpath, 0.2);
  for (size_t s = 0; s < samples.size(); ++s) {
    if (!Cutting(samples[s].code)) continue;
    const POINT3_t& p = samples[s].point;
    ++m.cutSamples;
    heights.insert(std::llround(p.z * 1000));
    const int32_t i = static_cast<int32_t>((p.x - g.x0) / g.h);
    const int32_t j = static_cast<int32_t>((p.y - g.y0) / g.h);
    if (i >= 0 && j >= 0 && i < g.nx && j < g.ny) {
      m.farthest = std::max(m.farthest, std::sqrt(toRest[g.Index(i, j)]) * g.h);
    } else {
      m.farthest = 1e9;
    }
    if (s == 0 || !Cutting(samples[s - 1].code)) continue;
    const POINT3_t& a = samples[s - 1].point;
    const double reach = r + g.h;
    const int32_t iFrom = std::max(0, static_cast<int32_t>((std::min(a.x, p.x) - reach - g.x0) / g.h));
    const int32_t iTo = std::min(g.nx - 1, static_cast<int32_t>((std::max(a.x, p.x) + reach - g.x0) / g.h) + 1);
    const int32_t jFrom = std::max(0, static_cast<int32_t>((std::min(a.y, p.y) - reach - g.y0) / g.h));
    const int32_t jTo = std::min(g.ny - 1, static_cast<int32_t>((std::max(a.y, p.y) + reach - g.y0) / g.h) + 1);
    for (int32_t j = jFrom; j <= jTo; ++j) {
      for (int32_t i = iFrom; i <= iTo; ++i) {
        const POINT3_t c{g.X(i), g.Y(j), 0};
        if (pocketmeter::PointSegmentDistance(c, {a.x, a.y, 0}, {p.x, p.y, 0}) <= reach) missed[g.Index(i, j)] = 0;
      }
    }
  }
  for (uint8_t cell : missed) m.missed += cell * g.h * g.h;
  m.levels = heights.size();
  return m;
}

}  // namespace

// In both region modes and the boundary mode every cutting point lies within
// the tool radius (+ t and a cell) of the material the Ø10 tool left, each
// of the four levels is cut, and of that material only what the Ø4 tool
// cannot reach stays (a band along the cleared edge of at most a cell).
TEST(Path2AxisReMachining, CutsOnlyAndAllTheRestMaterial) {
  for (int32_t mode : {0, 1, 2}) {
    SCOPED_TRACE(mode);
    Blocks b;
    b.cut.remachineMode = mode;
    // Boundary mode: the walls oriented by nesting (outer loop
    // counter-clockwise, island clockwise), so that the material lies left.
    if (mode == 2) b.cut.cutDirection = 0x11;
    MillHolder mill = FlatMill(4.0);
    TraceListPtr regions(Pocket());
    ToolpathPtr toolpath = NewToolpath();
    const int32_t rc = Path2AxisReMachining(nullptr, nullptr, nullptr, nullptr, mill.get(), &b.cut, &b.engret,
                                            &b.clearance, nullptr, regions.get(), toolpath.get());
    if (mode == 0) {
      // Mode 0 takes the boundaries as the larger tool's own passes: it
      // cleared the whole pocket and nothing is left to write.
      EXPECT_EQ(rc, -2);
      EXPECT_EQ(toolpath->records, nullptr);
      continue;
    }
    ASSERT_EQ(rc, 0);
    const Measured m = Measure(toolpath.get(), 2.0);
    EXPECT_GT(m.cutSamples, 0);
    EXPECT_EQ(m.levels, 4u);
    EXPECT_LE(m.farthest, 2.0 + kTol + 0.2 * 1.5);
    // Four corners of 5 x 5 less the quarter disc: 4 x 5.37; what stays is a
    // sliver along the edges of the cleared area.
    EXPECT_LE(m.missed, 0.1 * 4 * (25.0 - M_PI * 25.0 / 4.0));
    EXPECT_EQ(b.engret.engageType, 3);
    EXPECT_EQ(b.engret.retractType, 2);
  }
}

// A pocket inside an island, 8 x 8, is narrower than the Ø10 tool: it
// never entered it, so all of it is rest material, and the Ø4 tool clears
// all it can reach there without touching the hole's walls.
TEST(Path2AxisReMachining, CutsWhereThePreviousToolNeverWent) {
  const Polygon hole = SquarePolygon(8, 21, 26);
  Blocks b;
  b.cut.remachineMode = 1;
  b.cut.roughDepth = 3.75;
  MillHolder mill = FlatMill(4.0);
  TraceListPtr regions(TraceListFromTraces({TraceFromPoints({{0, 0, 0}, {kWidth, 0, 0}, {kWidth, kHeight, 0},
                                                             {0, kHeight, 0}, {0, 0, 0}}),
                                            ClosedTrace(Reversed(SquarePolygon(30, 10, 15))), ClosedTrace(hole)}));
  ToolpathPtr toolpath = NewToolpath();
  ASSERT_EQ(Path2AxisReMachining(nullptr, nullptr, nullptr, nullptr, mill.get(), &b.cut, &b.engret, &b.clearance,
                                 nullptr, regions.get(), toolpath.get()),
            0);
  std::vector<pocketmeter::Points> moves;
  pocketmeter::Points run;
  for (const WalkedPoint& sample : WalkSamples(toolpath.get(), 0.2)) {
    if (Cutting(sample.code)) {
      run.push_back(sample.point);
    } else if (!run.empty()) {
      moves.push_back(run);
      run.clear();
    }
  }
  if (!run.empty()) moves.push_back(run);
  std::vector<pocketmeter::Points> inHole;
  for (const pocketmeter::Points& move : moves) {
    pocketmeter::Points kept;
    for (const POINT3_t& p : move) {
      if (p.x > 21 && p.x < 29 && p.y > 26 && p.y < 34) kept.push_back(p);
    }
    if (kept.size() > 1) inHole.push_back(kept);
  }
  ASSERT_FALSE(inHole.empty());
  EXPECT_GE(pocketmeter::WallClearance({hole}, inHole), 2.0 - kTol);
  const pocketmeter::Result left = pocketmeter::MeasureUncut({hole}, inHole, 2.0, 0.05);
  EXPECT_GT(left.reachableArea, 60.0);
  EXPECT_LT(left.uncutArea, 0.01 * left.reachableArea);
}

// Pocket entry type 5 switches the entry moves off: the same toolpath as
// without any.
TEST(Path2AxisReMachining, EntryTypeFiveAddsNoMoves) {
  std::vector<WalkedPoint> walked[2];
  const int32_t types[2] = {0, 5};
  for (int32_t k = 0; k < 2; ++k) {
    Blocks b;
    b.cut.remachineMode = 1;
    b.cut.roughDepth = 3.75;  // one level shows it
    b.engret.pocketEntryType = types[k];
    MillHolder mill = FlatMill(4.0);
    TraceListPtr regions(Pocket());
    ToolpathPtr toolpath = NewToolpath();
    ASSERT_EQ(Path2AxisReMachining(nullptr, nullptr, nullptr, nullptr, mill.get(), &b.cut, &b.engret, &b.clearance,
                                   nullptr, regions.get(), toolpath.get()),
              0);
    walked[k] = WalkPositions(toolpath.get());
  }
  ASSERT_EQ(walked[0].size(), walked[1].size());
  for (size_t i = 0; i < walked[0].size(); ++i) {
    EXPECT_EQ(walked[0][i].code, walked[1][i].code);
    EXPECT_EQ(MathDistance(walked[0][i].point, walked[1][i].point), 0.0);
  }
}

// Tip radii are compared: a previous tool as wide as the current one is
// refused, one wider by more than 2e-6 in diameter is taken.
TEST(Path2AxisReMachining, PreviousToolMustBeLarger) {
  const struct {
    double previous;
    int32_t expected;
  } cases[] = {{4.0, -1000}, {4.0 + 1e-6, -1000}, {4.0 + 3e-6, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.previous);
    Blocks b;
    b.cut.remachineMode = 1;
    b.cut.previousToolDiameter = c.previous;
    b.cut.roughDepth = 3.75;
    MillHolder mill = FlatMill(4.0);
    TraceListPtr regions(Pocket());
    ToolpathPtr toolpath = NewToolpath();
    const int32_t rc = Path2AxisReMachining(nullptr, nullptr, nullptr, nullptr, mill.get(), &b.cut, &b.engret,
                                            &b.clearance, nullptr, regions.get(), toolpath.get());
    // An equal-sized previous tool leaves nothing to cut: the links refuse.
    EXPECT_TRUE(rc == c.expected || (c.expected == 0 && rc == -2)) << rc;
    if (rc < 0) {
      EXPECT_EQ(toolpath->records, nullptr);
    }
  }
}

// The refusals leave the toolpath empty and the engage and retract types as
// they came.
TEST(Path2AxisReMachining, RefusalsLeaveNothing) {
  const auto openAvoid = [] {
    TRACELISTNODE_t* list = Pocket();
    TRACELISTNODE_t* avoid = TraceListFromTraces({TraceFromPoints({{10, 10, 0}, {20, 10, 0}, {20, 20, 0}})});
    TaAvoidMarkList(avoid);
    BsListConcat(avoid, &list);
    return list;
  };
  const auto onlyAvoid = [] {
    TRACELISTNODE_t* list = Pocket();
    TaAvoidMarkList(list);
    return list;
  };
  struct Case {
    const char* what;
    std::function<void(Blocks*)> change;
    std::function<TRACELISTNODE_t*()> regions;
    bool noTool;
    int32_t expected;
  };
  const std::vector<Case> cases = {
      {"no tool", [](Blocks*) {}, Pocket, true, -2},
      {"no regions", [](Blocks*) {}, [] { return static_cast<TRACELISTNODE_t*>(nullptr); }, false, -2},
      {"small tolerance", [](Blocks* b) { b->cut.insideTolerance = b->cut.outsideTolerance = 1e-7; }, Pocket, false,
       -33},
      {"tolerance not a number", [](Blocks* b) { b->cut.insideTolerance = kNaN; }, Pocket, false, -33},
      {"step-down not a number", [](Blocks* b) { b->cut.stepdownDistance = kNaN; }, Pocket, false, -61},
      {"only avoid curves", [](Blocks*) {}, onlyAvoid, false, -79},
      {"open avoid curve", [](Blocks*) {}, openAvoid, false, -26},
      {"unknown mode", [](Blocks* b) { b->cut.remachineMode = 3; }, Pocket, false, -2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Blocks b;
    b.cut.remachineMode = 1;
    c.change(&b);
    MillHolder mill = FlatMill(4.0);
    TraceListPtr regions(c.regions());
    const int32_t before = TraceListCount(regions.get());
    ToolpathPtr toolpath = NewToolpath();
    EXPECT_EQ(Path2AxisReMachining(nullptr, nullptr, nullptr, nullptr, c.noTool ? nullptr : mill.get(), &b.cut,
                                   &b.engret, &b.clearance, nullptr, regions.get(), toolpath.get()),
              c.expected);
    EXPECT_EQ(toolpath->records, nullptr);
    EXPECT_EQ(TraceListCount(regions.get()), before);
    EXPECT_EQ(b.engret.engageType, 3);
    EXPECT_EQ(b.engret.retractType, 2);
  }
}

// A cancel while the rest levels are made (first query) or while they are
// written (second) ends the driver with -20 and an empty toolpath.
TEST(Path2AxisReMachining, CancelStopsTheDriver) {
  for (int32_t from : {1, 2}) {
    SCOPED_TRACE(from);
    Blocks b;
    b.cut.remachineMode = 1;
    b.cut.roughDepth = 3.75;
    MillHolder mill = FlatMill(4.0);
    TraceListPtr regions(
        TraceListFromTraces({TraceFromPoints({{0, 0, 0}, {20, 0, 0}, {20, 15, 0}, {0, 15, 0}, {0, 0, 0}})}));
    ToolpathPtr toolpath = NewToolpath();
    FakeProgressMonitor monitor(from);
    EXPECT_EQ(Path2AxisReMachining(&monitor, nullptr, nullptr, nullptr, mill.get(), &b.cut, &b.engret, &b.clearance,
                                   nullptr, regions.get(), toolpath.get()),
              -20);
    EXPECT_EQ(toolpath->records, nullptr);
    EXPECT_EQ(monitor.StartCalls(), 1);
  }
}

// The settings took the slots the field rule gave, one after the other.
TEST(Path2AxisReMachining, SettingsSitWhereTheRulePutThem) {
  std::vector<MOPPARAMFIELD_t> table(std::begin(CUTPARAMS_t_FIELD_TABLE), std::end(CUTPARAMS_t_FIELD_TABLE));
  const struct {
    const char* name;
    size_t offset;
    int32_t size;
  } placed[] = {{"remachineMode", offsetof(CUTPARAMS_t, remachineMode), 4},
                {"previousToolDiameter", offsetof(CUTPARAMS_t, previousToolDiameter), 8},
                {"previousToolTaper", offsetof(CUTPARAMS_t, previousToolTaper), 8},
                {"slotCentreLineOn", offsetof(CUTPARAMS_t, slotCentreLineOn), 4},
                {"slotStartMode", offsetof(CUTPARAMS_t, slotStartMode), 4},
                {"slotWidth", offsetof(CUTPARAMS_t, slotWidth), 8}};
  for (MOPPARAMFIELD_t& field : table) {
    for (const auto& p : placed) {
      if (std::strcmp(field.name, p.name) == 0) field.kind = MOPFIELD_RESERVED;
    }
  }
  for (const auto& p : placed) {
    const int32_t offset = MopParamsNextFreeOffset(table.data(), static_cast<int32_t>(table.size()), 1288, p.size);
    EXPECT_EQ(static_cast<size_t>(offset), p.offset) << p.name;
    for (MOPPARAMFIELD_t& field : table) {
      if (std::strcmp(field.name, p.name) == 0) field.kind = p.size == 8 ? MOPFIELD_DOUBLE : MOPFIELD_INT32;
    }
  }
}
