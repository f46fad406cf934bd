/*
 * Checks the steps that turn machined regions into a written tool path: the stepover, the order in
 * which levels are cut, entries and exits, links, avoid regions and the frame around a run.
 * Helpers build levels with a wall and one pass, chain them by height and pack the chains into the
 * array that the output calls consume. Results are mostly read back from the tool path, where a
 * region is known by its x alone, so a second region has to lie beyond x = 100. A run is begun,
 * may set the engage and retract types aside, and must be ended to restore them.
 */
#include "path2axis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "alloc.h"
#include "cls.h"
#include "cls_fixture.h"
#include "clsarc.h"
#include "clsclean.h"
#include "clsmotion.h"
#include "geom.h"
#include "log.h"
#include "mtool_fixture.h"
#include "pathoutputleads.h"
#include "pathoutputlinks.h"
#include "progress_monitor_fixture.h"
#include "proj.h"
#include "ring.h"
#include "scratch_dir.h"
#include "tah.h"
#include "tavoid.h"
#include "toolpath_walk_fixture.h"
#include "trace_fixture.h"
#include "tracestartpt.h"

namespace {

// Runs counter-clockwise from the lower left corner when x0 < x1 and y0 < y1, and repeats the
// first point to close the curve, so a rectangle has five positions. The avoid-trim test relies on
// that count.
std::vector<POINT3_t> Rectangle(double x0, double y0, double x1, double y1, double z) {
  return {{x0, y0, z}, {x1, y0, z}, {x1, y1, z}, {x0, y1, z}, {x0, y0, z}};
}

// A level of a 60 x 40 rectangular region whose lower left corner is at x0,
// with one pass 5 in from the wall.
ZLEVEL_t* RectangleLevel(double x0, double z, double offset = 5.0) {
  ZLEVEL_t* level = nullptr;
  EXPECT_EQ(TahLevelCreate(z, &level), 0);
  TRACE_t* wall = TraceFromPoints(Rectangle(x0, 0, x0 + 60, 40, z));
  // The boundary list and the nest refer to the same wall trace; it is not copied for the second
  // one.
  level->boundaries = TraceListFromTraces({wall});
  EXPECT_EQ(TraceNestCreate(wall, &level->nest), 0);
  auto* group = static_cast<TRACEGROUP_t*>(AllocZeroed(1, sizeof(TRACEGROUP_t)));
  // Groups form a ring that is walked until it comes back to its first member, so a single group
  // has to point to itself in both directions.
  group->next = group;
  group->prev = group;
  // The pass starts in the middle of the lower side and not at a corner, and it ends where it
  // began, which makes six points.
  const std::vector<POINT3_t> pass{{x0 + 30, 5, z}, {x0 + 55, 5, z}, {x0 + 55, 35, z},
                                   {x0 + 5, 35, z}, {x0 + 5, 5, z},  {x0 + 30, 5, z}};
  EXPECT_EQ(TraceListNodeCreate(TraceFromPoints(pass), &group->traces), 0);
  group->traces->tag = 101;
  level->nest->passGroups = group;
  level->offsetDistance = offset;
  return level;
}

// One region's level list at the heights.
ZLEVEL_t* Region(double x0, const std::vector<double>& heights) {
  // The list starts as null and the first append makes its head. Heights are kept in the order
  // given, so callers list them from the top down.
  ZLEVEL_t* list = nullptr;
  for (const double z : heights) TahLevelListAppend(RectangleLevel(x0, z), &list);
  return list;
}

// The output calls take the lists out of the array and leave its count at 0, on failure too. The
// caller then has just the array itself to free.
PTRARRAY_t* Regions(const std::vector<ZLEVEL_t*>& lists) {
  PTRARRAY_t* array = nullptr;
  EXPECT_EQ(PtrArrayCreate(4, 4, &array), 0);
  for (ZLEVEL_t* list : lists) EXPECT_EQ(PtrArrayAppend(list, array), 0);
  return array;
}

// (region, z) of every written level in order: the cut positions' first
// occurrences of a new height or region.
std::vector<std::pair<int32_t, double>> LevelOrder(const CLS_t* toolpath) {
  std::vector<std::pair<int32_t, double>> order;
  for (const POINT3_t& p : CutPositions(toolpath)) {
    // A region at 0 covers x from 0 to 60 and one at 200 covers 200 to 260, so 100 separates them.
    const std::pair<int32_t, double> key{p.x < 100 ? 0 : 1, p.z};
    // Compared with the last entry alone: a level that is left and cut again later appears twice,
    // which exposes a wrong order instead of hiding it.
    if (order.empty() || order.back() != key) order.push_back(key);
  }
  return order;
}

// Both tolerances are 0.01. Fields not set here are zero, and cutMode is stored as the cut method,
// on which the choice between equal heights depends.
CUTPARAMS_t Cut(int32_t cutMode = 0) {
  CUTPARAMS_t cut{};
  cut.insideTolerance = 0.01;
  cut.outsideTolerance = 0.01;
  cut.cutMethod = cutMode;
  return cut;
}

}  // namespace

// The log lines are compared character for character, so the uneven runs of spaces before the 35
// stars are part of the expected text.
TEST(Path2Axis, DriverLogLines) {
  const std::string stars(35, '*');
  struct Case {
    int32_t driver;
    const char* start;
    const char* end;
    int32_t kind;
  };
  const Case cases[] = {
      {P2A_POCKET, "Starting Pocket Machine        ", "Ending Pocket Machine      ", 34},
      {P2A_POCKET_FEATURE, "Starting Pocket Machine        ", "Ending Pocket Machine      ", 34},
      {P2A_PROFILE_FEATURE, "Starting Profile Machine        ", "Ending Profile Machine      ", 35},
      {P2A_PROFILE, "Starting Profile Machine        ", "Ending Profile Machine      ", 35},
      {P2A_FACE, "Starting Face Machining       ", "Ending Face Machining      ", 36},
      {P2A_FACE_TOP, "Starting Face Top Machining       ", "Ending Face Top Machining      ", 36},
      {P2A_HOLE_POCKETING, "Starting Hole Pocketing        ", "Ending Hole Pocketing     ", 0},
      {P2A_HOLE_PROFILING, "Starting Hole Profiling        ", "Ending Hole Profiling     ", 35},
      {P2A_THREAD_MILLING, "Starting Thread Milling        ", "Ending Thread Milling     ", 0},
      {P2A_TSLOT, "Starting T-Slot Machining        ", "Ending T-Slot Machining        ", 35},
      {P2A_SAW, "Starting Saw Machining        ", "Ending Saw Machining      ", 40},
      {P2A_ENGRAVE, "Starting Engrave Machine        ", "Ending Engrave Machine      ", 40},
      {P2A_REMACHINING, "Starting ReMachining       ", "Ending ReMachining     ", 36},
      {P2A_SLOT, "Starting Slot Machining        ", "Ending Slot Machining      ", 55},
      {P2A_VCARVE, "Starting V-Carve Machining        ", "Ending VCarve Machining      ", 40},
      {P2A_VCARVE_MACHINE, "Starting V-Carve Machine        ", "Ending VCarve Machining      ", 34},
      {P2A_VCARVE_MACHINING, "Starting V-Carve Machining        ", "Ending VCarve Machining      ", 40},
  };
  // The lines are plain ASCII, so dropping the upper half of a UTF-16 unit loses nothing.
  auto narrow = [](const char16_t* text) {
    std::string out;
    for (; *text != 0; ++text) out.push_back(static_cast<char>(*text));
    return out;
  };
  for (const Case& c : cases) {
    const PATH2AXISDRIVER_t* info = Path2AxisDriverInfo(c.driver);
    ASSERT_NE(info, nullptr) << c.start;
    EXPECT_EQ(narrow(info->startLine), c.start + stars);
    EXPECT_EQ(narrow(info->endLine), c.end + stars);
    EXPECT_EQ(info->entryExitKind, c.kind) << c.start;
  }
  // Indexes just outside the table, at both ends, give null and not an entry.
  EXPECT_EQ(Path2AxisDriverInfo(-1), nullptr);
  EXPECT_EQ(Path2AxisDriverInfo(P2A_DRIVER_COUNT), nullptr);
}

TEST(Path2Axis, StepoverByType) {
  MillHolder flat(MillSpec{MILL_FLAT, 10, 0, 20, 60, 0, 20});
  MillHolder taper(MillSpec{MILL_TAPER_BULL, 4, 1, 20, 60, 10, 20});
  struct Case {
    const char* what;
    const MILLTOOL_t* tool;
    int32_t stepType;
    double distance;
    double percent;
    double allowance;
    int32_t code;
    double expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The allowance is taken off both sides of the tool before the percentage: 40 percent of 10 is
  // 4.0, but with an allowance of 1 it is 0.4 * (10 - 2) = 3.2. An expected value of -1 marks the
  // tapered tool, whose result is compared with a field of the tool instead.
  const Case cases[] = {
      {"distance", flat.get(), 1, 2.5, 0, 0, 0, 2.5},
      {"percent of the diameter", flat.get(), 2, 0, 40, 0, 0, 4.0},
      {"percent less the allowance", flat.get(), 2, 0, 40, 1, 0, 3.2},
      {"tapered: where the corner meets the taper", taper.get(), 2, 0, 50, 0, 0, -1},
      {"zero distance", flat.get(), 1, 0, 0, 0, -61, 0},
      {"negative percent", flat.get(), 2, 0, -5, 0, -61, 0},
      {"distance not a number", flat.get(), 1, nan, 0, 0, -61, 0},
      {"other step type", flat.get(), 3, 2, 40, 0, -61, 0},
  };
  for (const Case& c : cases) {
    CUTPARAMS_t cut{};
    cut.stepType = c.stepType;
    cut.stepDistance = c.distance;
    cut.stepPercent = c.percent;
    // A copy, so that the allowance of one case does not carry over to the next, which uses the
    // same holder.
    MILLTOOL_t tool = *c.tool;
    tool.offsetAllowance = c.allowance;
    // No valid step is negative, so finding -99 afterwards shows that a refused call left the
    // output alone.
    double step = -99.0;
    ASSERT_EQ(Path2AxisStepoverByType(&cut, &tool, &step), c.code) << c.what;
    if (c.code != 0) {
      EXPECT_EQ(step, -99.0) << c.what;
    } else if (c.expected >= 0) {
      EXPECT_NEAR(step, c.expected, 1e-12) << c.what;
    } else {
      // Half of the effective diameter is the radius itself. On this tapered mill that radius is
      // measured where the corner meets the taper, which lies further out than the nominal one.
      EXPECT_NEAR(step, c.tool->cornerOuterRadius, 1e-12) << c.what;
      EXPECT_GT(c.tool->cornerOuterRadius, c.tool->radius) << c.what;
    }
  }
  double step = 0.0;
  EXPECT_EQ(Path2AxisStepoverByType(nullptr, flat.get(), &step), -2);
}

// With perTrace set, the traces are spread over one group each; without it, a single group takes
// the whole list. Both come back in one nest node that points to itself and has no wall trace.
TEST(Path2Axis, PassNodeFromTraces) {
  for (const int32_t perTrace : {1, 0}) {
    TRACE_t* a = TraceFromPoints({{0, 0, 0}, {1, 0, 0}});
    TRACE_t* b = TraceFromPoints({{0, 1, 0}, {1, 1, 0}});
    TRACELISTNODE_t* list = TraceListFromTraces({a, b});
    TRACENEST_t* node = nullptr;
    ASSERT_EQ(Path2AxisPassNodeFromTraces(perTrace, list, &node), 0);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->next, node);
    EXPECT_EQ(node->trace, nullptr);
    std::vector<std::vector<TRACE_t*>> groups;
    TRACEGROUP_t* group = node->passGroups;
    do {
      groups.push_back(TraceListTraces(group->traces));
      group = static_cast<TRACEGROUP_t*>(group->next);
    } while (group != node->passGroups);
    if (perTrace != 0) {
      // Shared, not copied: the list keeps its traces.
      EXPECT_EQ(groups, (std::vector<std::vector<TRACE_t*>>{{a}, {b}}));
      // The groups borrow their traces from the list in this mode. They are cleared before the
      // nest is released, or both the list and the nest would free the same traces.
      group = node->passGroups;
      do {
        group->traces->trace = nullptr;
        group = static_cast<TRACEGROUP_t*>(group->next);
      } while (group != node->passGroups);
      TraceListFree(&list);
    } else {
      EXPECT_EQ(groups, (std::vector<std::vector<TRACE_t*>>{{a, b}}));
      // Here the group holds the very list that was passed in, so releasing the nest frees it and
      // the list must not be freed again.
      EXPECT_EQ(node->passGroups->traces, list);
    }
    (void)TraceNestListRelease(&node);
  }
  TRACENEST_t* node = nullptr;
  // No list is an error, not an empty node.
  EXPECT_EQ(Path2AxisPassNodeFromTraces(1, nullptr, &node), -9);
}

TEST(Path2Axis, OutputLevelsOrders) {
  MillHolder flat(MillSpec{MILL_FLAT, 10, 0, 20, 60, 0, 20});
  struct Case {
    const char* what;
    int32_t regionFirst;
    int32_t cutMode;
    std::vector<double> first;
    std::vector<double> second;
    std::vector<std::pair<int32_t, double>> expected;
  };
  // In "highest first" the tops of the two lists are compared before each step: 0 beats -1, then
  // -1 beats -2, then -2 beats -3, so the regions alternate. In the tie cases both regions have -2
  // left after their top levels: mode 0 returns to region 0, while mode 2 stays with region 1.
  const Case cases[] = {
      {"region first", 1, 0, {0, -2}, {-1, -3}, {{0, 0}, {0, -2}, {1, -1}, {1, -3}}},
      {"highest first", 0, 0, {0, -2}, {-1, -3}, {{0, 0}, {1, -1}, {0, -2}, {1, -3}}},
      // Equal heights: cut mode 2 stays with the region taken last, others alternate.
      {"ties, cut mode 0", 0, 0, {0, -2}, {0, -2}, {{0, 0}, {1, 0}, {0, -2}, {1, -2}}},
      {"ties, cut mode 2", 0, 2, {0, -2}, {0, -2}, {{0, 0}, {1, 0}, {1, -2}, {0, -2}}},
      {"a later region higher by less than the margin",
       0,
       0,
       {0, -2},
       {1e-15, -2},
       {{0, 0}, {1, 1e-15}, {0, -2}, {1, -2}}},
  };
  for (const Case& c : cases) {
    // Built anew for each case, since the call below uses up the level lists.
    PTRARRAY_t* array = Regions({Region(0, c.first), Region(200, c.second)});
    ToolpathPtr toolpath = NewToolpath();
    const CUTPARAMS_t cut = Cut(c.cutMode);
    ENTRYEXIT_t block{};
    ASSERT_EQ(
        Path2AxisOutputLevels(34, c.regionFirst, flat.get(), &cut, &block, 0, 0, 50.0, &array, nullptr, toolpath.get()),
        0)
        << c.what;
    EXPECT_EQ(array->count, 0) << c.what;
    const auto order = LevelOrder(toolpath.get());
    ASSERT_EQ(order.size(), c.expected.size()) << c.what;
    for (size_t k = 0; k < order.size(); ++k) {
      EXPECT_EQ(order[k].first, c.expected[k].first) << c.what << " " << k;
      // A height of 1e-15 passes as 0 within this tolerance, so the margin case is decided by the
      // region numbers: region 0 still comes first although region 1 is slightly higher.
      EXPECT_NEAR(order[k].second, c.expected[k].second, 1e-12) << c.what << " " << k;
    }
    PtrArrayFree(array);
  }
}

// The plain variant takes no tool, cut parameters or entry block. With no cut mode to choose by,
// equal heights follow one fixed rule, the same as mode 2 of the full call.
TEST(Path2Axis, OutputLevelsPlainOrders) {
  struct Case {
    const char* what;
    int32_t regionFirst;
    std::vector<double> first;
    std::vector<double> second;
    std::vector<std::pair<int32_t, double>> expected;
  };
  const Case cases[] = {
      {"region first", 1, {0, -2}, {-1, -3}, {{0, 0}, {0, -2}, {1, -1}, {1, -3}}},
      {"highest first", 0, {0, -2}, {-1, -3}, {{0, 0}, {1, -1}, {0, -2}, {1, -3}}},
      // Ties stay with the region taken last: its rest goes to the front.
      {"ties", 0, {0, -2}, {0, -2}, {{0, 0}, {1, 0}, {1, -2}, {0, -2}}},
  };
  for (const Case& c : cases) {
    PTRARRAY_t* array = Regions({Region(0, c.first), Region(200, c.second)});
    ToolpathPtr toolpath = NewToolpath();
    ASSERT_EQ(Path2AxisOutputLevelsPlain(34, c.regionFirst, 0, 0, 50.0, &array, toolpath.get()), 0) << c.what;
    // Unlike the test before, this compares the heights exactly, so they must reach the tool path
    // unchanged.
    EXPECT_EQ(LevelOrder(toolpath.get()), c.expected) << c.what;
    PtrArrayFree(array);
  }
  // A null array and a null pointer to the array are refused with the same code.
  PTRARRAY_t* none = nullptr;
  ToolpathPtr toolpath = NewToolpath();
  EXPECT_EQ(Path2AxisOutputLevelsPlain(34, 1, 0, 0, 50.0, &none, toolpath.get()), -9);
  EXPECT_EQ(Path2AxisOutputLevelsPlain(34, 1, 0, 0, 50.0, nullptr, toolpath.get()), -9);
}

TEST(Path2Axis, OutputLevelsEntriesExitsAndBottomCuts) {
  MillHolder flat(MillSpec{MILL_FLAT, 10, 0, 20, 60, 0, 20});
  struct Case {
    const char* what;
    int32_t type;
    int32_t regionFirst;
    int32_t everyLevel;
    int32_t levels;
    int32_t ramps;       // ramp entries written
    int32_t departures;  // vertical departures written
    bool bottom;         // the last level's cuts marked as bottom cuts
  };
  // Region by region, the levels of a region count as one sequence: three levels give one ramp at
  // the start and one departure at the end, unless everyLevel is set, which gives three of both.
  // With highest first, a level gets its own entry and exit even when everyLevel is 0, hence 2 and
  // 2 for two levels.
  const Case cases[] = {
      {"pocket, first and last level only", 34, 1, 0, 3, 1, 1, false},
      {"pocket, every level", 34, 1, 1, 3, 3, 3, false},
      {"pocket, one level", 34, 1, 0, 1, 1, 1, false},
      {"pocket, highest first", 34, 0, 0, 2, 2, 2, false},
      {"profile, bottom cuts", 35, 1, 0, 2, 1, 1, true},
      {"profile, highest first", 35, 0, 0, 2, 2, 2, true},
      {"profile with allowance correction: no bottom cuts", 52, 1, 0, 2, 1, 1, false},
      {"face", 36, 1, 0, 2, 1, 1, false},
  };
  for (const Case& c : cases) {
    std::vector<double> heights;
    // Levels go down in steps of 2 from 0, so three levels lie at 0, -2 and -4.
    for (int32_t k = 0; k < c.levels; ++k) heights.push_back(-2.0 * k);
    PTRARRAY_t* array = Regions({Region(0, heights)});
    ToolpathPtr toolpath = NewToolpath();
    CUTPARAMS_t cut = Cut();
    cut.stockAllowance = 0.0;
    ENTRYEXIT_t block{};
    block.entryKind = ENTRY_RAMP;
    block.rampAngle = 5;
    block.rampHeight = 2;
    block.departureKind = DEPARTURE_VERTICAL;
    block.departureHeight = 3;
    block.everyLevel = c.everyLevel;
    ASSERT_EQ(Path2AxisOutputLevels(c.type, c.regionFirst, flat.get(), &cut, &block, 0, 0, 50.0, &array, nullptr,
                                    toolpath.get()),
              0)
        << c.what;
    int32_t ramps = 0, departures = 0, bottoms = 0;
    // A ramp or departure can span several positions, so changes of the motion code are counted
    // and not positions. The start value differs from both codes, so a tool path that opens with a
    // ramp still counts it.
    int32_t previous = -2;
    for (const WalkedPoint& p : WalkPositions(toolpath.get())) {
      if (p.code != previous && p.code == 107) ++ramps;
      // A vertical departure (121) is written with motion code 119.
      if (p.code != previous && p.code == 119) ++departures;
      // Counts positions and not sequences, since the check below asks just whether there are any.
      if (p.code == 204) ++bottoms;
      previous = p.code;
    }
    EXPECT_EQ(ramps, c.ramps) << c.what;
    EXPECT_EQ(departures, c.departures) << c.what;
    EXPECT_EQ(bottoms > 0, c.bottom) << c.what;
    PtrArrayFree(array);
  }
}

TEST(Path2Axis, OutputLevelsFailuresFreeTheLevels) {
  MillHolder flat(MillSpec{MILL_FLAT, 10, 0, 20, 60, 0, 20});
  const CUTPARAMS_t cut = Cut();
  ENTRYEXIT_t block{};
  ToolpathPtr toolpath = NewToolpath();
  PTRARRAY_t* none = nullptr;
  EXPECT_EQ(Path2AxisOutputLevels(34, 1, flat.get(), &cut, &block, 0, 0, 50.0, nullptr, nullptr, toolpath.get()), -9);
  EXPECT_EQ(Path2AxisOutputLevels(34, 1, flat.get(), &cut, &block, 0, 0, 50.0, &none, nullptr, toolpath.get()), -9);
  // A type-35 level whose tool has no radius: the profile offset fails, and
  // every level list is freed (the sanitizers see a leak otherwise).
  MillHolder noRadius(MillSpec{MILL_FLAT, 10, 0, 20, 60, 0, 20});
  // This needs a holder of its own because the change would break the other calls, which use flat.
  noRadius->type = MILL_NONE;
  // The two orders leave different lists behind when the first level fails: part of one region and
  // the whole of the other have not been written yet, and both must be released.
  for (const int32_t regionFirst : {1, 0}) {
    PTRARRAY_t* array = Regions({Region(0, {0, -2}), Region(200, {0, -2})});
    EXPECT_EQ(Path2AxisOutputLevels(35, regionFirst, noRadius.get(), &cut, &block, 0, 0, 50.0, &array, nullptr,
                                    toolpath.get()),
              -2);
    EXPECT_EQ(array->count, 0);
    PtrArrayFree(array);
    PTRARRAY_t* again = Regions({Region(0, {0, -2})});
    // A missing tool is refused with -9, ahead of the -2 that a tool without a radius gives, and
    // the lists are taken and freed in this case as well.
    EXPECT_EQ(
        Path2AxisOutputLevels(34, regionFirst, nullptr, &cut, &block, 0, 0, 50.0, &again, nullptr, toolpath.get()), -9);
    EXPECT_EQ(again->count, 0);
    PtrArrayFree(again);
  }
}

TEST(Path2Axis, WallGeometryAndLinkProjector) {
  TRACELISTNODE_t* curves = TraceListFromTraces({TraceFromPoints(Rectangle(0, 0, 60, 40, 0))});
  GEOM_t* walls = nullptr;
  ASSERT_EQ(Path2AxisWallGeomFromTraces(curves, &walls), 0);
  ASSERT_NE(walls, nullptr);
  // One closed curve gives one wall mesh.
  EXPECT_EQ(RingCount(walls->meshes), 1);
  GeomFree(&walls);
  EXPECT_EQ(Path2AxisWallGeomFromTraces(nullptr, &walls), -2);
  EXPECT_EQ(Path2AxisWallGeomFromNest(nullptr, &walls), -2);

  MillHolder flat(MillSpec{MILL_FLAT, 10, 0, 20, 60, 0, 20});
  const CUTPARAMS_t cut = Cut();
  // With a transfer mode of 0 the call still returns an object, but without a context or
  // projector. The caller can therefore free it in the same way in both modes.
  CLEARANCEPARAMS_t clearance{};
  LINKPROJECTOR_t* projector = nullptr;
  ASSERT_EQ(Path2AxisLinkProjectorCreate(nullptr, flat.get(), &cut, &clearance, nullptr, nullptr, curves, &projector),
            0);
  ASSERT_NE(projector, nullptr);
  EXPECT_EQ(projector->context, nullptr);
  EXPECT_EQ(projector->projector, nullptr);
  Path2AxisLinkProjectorFree(&projector);
  EXPECT_EQ(projector, nullptr);

  // Transfer mode 1 is what brings in the wall geometry, the context, the positions and the
  // projector.
  clearance.transferMode = 1;
  ASSERT_EQ(Path2AxisLinkProjectorCreate(nullptr, flat.get(), &cut, &clearance, nullptr, nullptr, curves, &projector),
            0);
  ASSERT_NE(projector, nullptr);
  EXPECT_NE(projector->wallGeometry, nullptr);
  EXPECT_NE(projector->context, nullptr);
  EXPECT_NE(projector->positions, nullptr);
  EXPECT_NE(projector->projector, nullptr);
  ASSERT_NE(projector->tool, nullptr);
  // The projector works with its own tool, made smaller by half of the 0.01 tolerance: 5.0 - 0.005
  // = 4.995. The caller's tool keeps its radius of 5.
  EXPECT_NEAR(projector->tool->radius, 5.0 - 0.005, 1e-9);
  Path2AxisLinkProjectorFree(&projector);
  Path2AxisLinkProjectorFree(nullptr);
  TraceListFree(&curves);
}

TEST(Path2Axis, RunWritesItsLinesRestoresTypesAndFreesTheContext) {
  ScratchDir dir;
  // No file there yet: -1, and the name is set all the same.
  ASSERT_EQ(LogSetFile(dir.WideFile("run.log").c_str()), -1);
  MillHolder flat(MillSpec{MILL_FLAT, 10, 0, 20, 60, 0, 20});
  TRACELISTNODE_t* curves = TraceListFromTraces({TraceFromPoints(Rectangle(0, 0, 60, 40, 0))});
  // One wall geometry serves the contexts of the four runs, so ending a run must not free it; the
  // test does so at the end.
  GEOM_t* walls = nullptr;
  ASSERT_EQ(Path2AxisWallGeomFromTraces(curves, &walls), 0);
  struct Case {
    const char* what;
    int32_t setAside;
    int32_t result;
    int32_t engage;   // after the run
    int32_t retract;  // after the run
  };
  const Case cases[] = {
      {"both set aside, success", P2A_SET_ASIDE_BOTH, 0, 4, 5},
      {"both set aside, failure", P2A_SET_ASIDE_BOTH, -2, 4, 5},
      {"engage only", P2A_SET_ASIDE_ENGAGE, -33, 4, 5},
      {"none", P2A_SET_ASIDE_NONE, 0, 4, 5},
  };
  for (const Case& c : cases) {
    MILLTOOL_t* copy = nullptr;
    // An offset of 0 gives a plain copy of the tool. It is handed to the context, and the test
    // does not free it afterwards.
    ASSERT_EQ(MToolCreateOffset(flat.get(), 0.0, &copy), 0);
    MACHCTX_t* context = nullptr;
    ASSERT_EQ(ProjMachCtxCreate(nullptr, 0, 0.01, 0.01, 0.0, copy, walls, &context), 0) << c.what;
    ENGRETPARAMS_t params{};
    params.engageType = 4;
    params.retractType = 5;
    ToolpathPtr toolpath = NewToolpath();
    // One record is put in so that the check after the run can tell a kept tool path from an
    // emptied one.
    ASSERT_NE(AppendBare(CLS_GOTO, toolpath.get()), nullptr);
    FakeProgressMonitor monitor;
    PATH2AXISRUN_t run{};
    Path2AxisRunBegin(P2A_HOLE_POCKETING, &monitor, &params, &context, toolpath.get(), &run);
    EXPECT_EQ(monitor.StartCalls(), 1) << c.what;
    Path2AxisRunSetAside(c.setAside, &run);
    // The two modes write different values: setting both aside puts -1 in the retract type, while
    // setting aside the engage alone puts 0 in its type.
    if (c.setAside == P2A_SET_ASIDE_BOTH) {
      EXPECT_EQ(params.retractType, -1) << c.what;
    }
    if (c.setAside == P2A_SET_ASIDE_ENGAGE) {
      EXPECT_EQ(params.engageType, 0) << c.what;
    }
    // The end hands the result back unchanged, so a driver can return it directly. It also
    // restores the types after failures, not just after success.
    EXPECT_EQ(Path2AxisRunEnd(c.result, &run), c.result) << c.what;
    EXPECT_EQ(params.engageType, c.engage) << c.what;
    EXPECT_EQ(params.retractType, c.retract) << c.what;
    // The context is freed through the caller's pointer, which is cleared, so it cannot be used or
    // freed a second time.
    EXPECT_EQ(context, nullptr) << c.what;
    // A negative result empties the tool path, so a failed run leaves no half-written motion;
    // success keeps the records.
    EXPECT_EQ(toolpath->records == nullptr, c.result < 0) << c.what;
  }
  // Without a monitor, parameters or context the lines are still written.
  PATH2AXISRUN_t run{};
  Path2AxisRunBegin(P2A_TSLOT, nullptr, nullptr, nullptr, nullptr, &run);
  EXPECT_EQ(Path2AxisRunEnd(-2, &run), -2);
  ASSERT_EQ(LogSetFile(u""), 0);
  const std::string log = ReadBytes(dir.File("run.log"));
  const std::string stars(35, '*');
  size_t count = 0;
  // Searching on from one past the last hit finds the next one. Four are expected, one for each
  // case, because the later run uses the T-slot driver with its own text.
  for (size_t at = log.find("Starting Hole Pocketing        " + stars); at != std::string::npos;
       at = log.find("Starting Hole Pocketing        " + stars, at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 4u);
  EXPECT_NE(log.find("Ending Hole Pocketing     " + stars), std::string::npos);
  EXPECT_NE(log.find("Starting T-Slot Machining        " + stars), std::string::npos);
  EXPECT_NE(log.find("Ending T-Slot Machining        " + stars), std::string::npos);
  GeomFree(&walls);
  TraceListFree(&curves);
}

TEST(Path2Axis, ToleranceAndCancelChecks) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    double inside;
    double outside;
    int32_t both;
    int32_t code;
  };
  // The limit of 1e-6 itself is accepted, while 9e-7 is not. The outside tolerance matters only
  // with the second argument set: "plain" passes with 0.0 there, but 1e-7 is refused once both are
  // tested.
  const Case cases[] = {
      {"plain", 0.01, 0.0, 0, 0},
      {"at the limit", 1e-6, 0.0, 0, 0},
      {"below", 9e-7, 0.01, 0, -33},
      {"not a number", nan, 0.01, 0, -33},
      {"infinite", inf, 0.01, 0, -33},
      {"outside tested too", 0.01, 1e-7, 1, -33},
      {"outside not a number", 0.01, nan, 1, -33},
      {"both fine", 0.01, 0.02, 1, 0},
  };
  for (const Case& c : cases) {
    CUTPARAMS_t cut{};
    cut.insideTolerance = c.inside;
    cut.outsideTolerance = c.outside;
    double t = -1.0;
    EXPECT_EQ(Path2AxisTolerance(&cut, c.both, &t), c.code) << c.what;
    if (c.code == 0) {
      // The inside tolerance is the one returned, also when both were tested: "both fine" gives
      // 0.01 and not 0.02.
      EXPECT_EQ(t, c.inside) << c.what;
    }
  }
  FakeProgressMonitor never;
  FakeProgressMonitor cancelled(1);
  // Without a monitor nobody can cancel, so this gives 0, the same as a monitor that has not been
  // cancelled.
  EXPECT_EQ(Path2AxisCheckCancel(nullptr), 0);
  EXPECT_EQ(Path2AxisCheckCancel(&never), 0);
  EXPECT_EQ(Path2AxisCheckCancel(&cancelled), -20);
}

TEST(Path2Axis, MarkedCurvesSplitFromCopiesAndAvoidTrimCodes) {
  TRACE_t* region = TraceFromPoints(Rectangle(0, 0, 60, 40, 0));
  TRACE_t* avoid = TraceFromPoints(Rectangle(10, 10, 20, 20, 0));
  // A start marker is a trace of a single point. What a trace is used for comes from the flag on
  // its list node, not from its shape; a node without a flag is an ordinary curve.
  TRACE_t* start = TraceFromPoints({{30, 20, 0}});
  TRACELISTNODE_t* regions = TraceListFromTraces({region, avoid, start});
  TRACELISTNODE_t* second = static_cast<TRACELISTNODE_t*>(regions->next);
  second->nodeFlags = TRACENODE_AVOID;
  static_cast<TRACELISTNODE_t*>(second->next)->nodeFlags = TRACENODE_START;
  // Two computations in a row see the same marked list.
  for (int32_t run = 0; run < 2; ++run) {
    TRACELISTNODE_t *curves = nullptr, *avoidCopy = nullptr, *starts = nullptr;
    ASSERT_EQ(Path2AxisSplitMarkedCopies(regions, &curves, &avoidCopy, &starts), 0);
    EXPECT_EQ(TraceListTraces(regions), (std::vector<TRACE_t*>{region, avoid, start})) << run;
    ASSERT_EQ(TraceListTraces(curves).size(), 1u);
    ASSERT_EQ(TraceListTraces(avoidCopy).size(), 1u);
    ASSERT_EQ(TraceListTraces(starts).size(), 1u);
    // The split lists hold copies. They can be trimmed and freed while the marked list keeps its
    // own traces for the next computation.
    EXPECT_NE(curves->trace, region);
    EXPECT_NE(avoidCopy->trace, avoid);
    TraceListFree(&curves);
    TraceListFree(&avoidCopy);
    TraceListFree(&starts);
  }
  TRACELISTNODE_t *curves = nullptr, *avoidCopy = nullptr, *starts = nullptr;
  // No input is not an error here: the call succeeds with empty lists. A missing output pointer is
  // one, with -2.
  EXPECT_EQ(Path2AxisSplitMarkedCopies(nullptr, &curves, &avoidCopy, &starts), 0);
  EXPECT_EQ(curves, nullptr);
  EXPECT_EQ(Path2AxisSplitMarkedCopies(regions, nullptr, &avoidCopy, &starts), -2);
  TraceListFree(&regions);

  // An open avoid curve: its code, and the list untrimmed.
  TRACELISTNODE_t* list = TraceListFromTraces({TraceFromPoints(Rectangle(0, 0, 60, 40, 0))});
  TRACELISTNODE_t* open = TraceListFromTraces({TraceFromPoints({{10, 10, 0}, {20, 10, 0}, {20, 20, 0}})});
  EXPECT_EQ(Path2AxisTrimAvoid(0.01, 0.0, open, &list), -26);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(TracePositions(list->trace).size(), 5u);
  // Everything inside the avoid region: nothing left.
  TRACELISTNODE_t* all = TraceListFromTraces({TraceFromPoints(Rectangle(-10, -10, 70, 50, 0))});
  // The avoid rectangle reaches 10 beyond the region on all four sides, so the trim removes the
  // whole curve. This has a code of its own, -79, and the list comes back as null.
  EXPECT_EQ(Path2AxisTrimAvoid(0.01, 0.0, all, &list), -79);
  EXPECT_EQ(list, nullptr);
  TRACELISTNODE_t* empty = nullptr;
  // An empty list gives the same code even without an avoid curve, since nothing is left to cut.
  EXPECT_EQ(Path2AxisTrimAvoid(0.01, 0.0, nullptr, &empty), -79);
  TraceListFree(&open);
  TraceListFree(&all);
}

TEST(Path2Axis, OutputTailLinksTheLevelsAndTheRunRestoresTheTypes) {
  MillHolder flat(MillSpec{MILL_FLAT, 10, 0, 20, 60, 0, 20});
  PTRARRAY_t* array = Regions({Region(0, {0, -2}), Region(200, {0})});
  ToolpathPtr toolpath = NewToolpath();
  const CUTPARAMS_t cut = Cut();
  ENTRYEXIT_t block{};
  ASSERT_EQ(Path2AxisOutputLevels(34, 1, flat.get(), &cut, &block, 0, 0, 50.0, &array, nullptr, toolpath.get()), 0);
  PtrArrayFree(array);
  // Counted before the tail runs, to show afterwards that the links have not displaced any cuts.
  const size_t cuts = CutPositions(toolpath.get()).size();
  ENGRETPARAMS_t params{};
  params.engageType = 4;
  params.retractType = 5;
  CLEARANCEPARAMS_t clearance{};
  PATH2AXISRUN_t run{};
  Path2AxisRunBegin(P2A_POCKET, nullptr, &params, nullptr, toolpath.get(), &run);
  ASSERT_EQ(Path2AxisOutputTail(0.01, nullptr, nullptr, &cut, &clearance, 50.0, &run), 0);
  // The tail sets both types aside by itself; Path2AxisRunSetAside was not called. They stay at -1
  // until the end of the run puts 4 and 5 back.
  EXPECT_EQ(params.engageType, -1);
  EXPECT_EQ(params.retractType, -1);
  EXPECT_EQ(Path2AxisRunEnd(0, &run), 0);
  EXPECT_EQ(params.engageType, 4);
  EXPECT_EQ(params.retractType, 5);
  const std::vector<WalkedPoint> positions = WalkPositions(toolpath.get());
  ASSERT_FALSE(positions.empty());
  // It ends at the clearance height (the approach needs the driver's
  // MOTION/START record) and keeps every cut.
  EXPECT_NEAR(positions.back().point.z, 50.0, 1e-9);
  EXPECT_GE(CutPositions(toolpath.get()).size(), cuts);
}

// The tail leaves out the walks that have nothing to do (no arc, no position
// above the clearance height, no NaN, no motion start): each case must come
// out record for record as its steps taken one by one make it.
TEST(Path2Axis, OutputTailEqualsItsStepsOneByOne) {
  const double t = 0.01, clearanceZ = 50.0;
  const CUTPARAMS_t cut = Cut();
  const auto start = [](ToolpathBuilder& b) -> ToolpathBuilder& { return b.Text(u"MOTION", u"START"); };
  // Two separate cuts at different heights, with a gap from (10, 5, -1) to (20, 0, -2), so the
  // links step has something to join.
  const auto cuts = [](ToolpathBuilder& b) -> ToolpathBuilder& {
    return b.Cut({{0, 0, -1}, {10, 0, -1}, {10, 5, -1}}, 5).Cut({{20, 0, -2}, {30, 0, -2}}, 5);
  };
  struct Case {
    const char* name;
    std::function<void(ToolpathBuilder&)> build;
  };
  // The arcs are worked out from the last cut point, (30, 0, -2). The small one has a radius of
  // 0.005, well under the limit of 2 * 0.01 used below. The rising one has its centre at z = 40
  // and a radius of 42, so it climbs from -2 to 82, past the clearance height of 50.
  const Case cases[] = {
      {"plain", [&](ToolpathBuilder& b) { cuts(start(b)); }},
      {"no motion start", [&](ToolpathBuilder& b) { cuts(b); }},
      {"small arc",
       [&](ToolpathBuilder& b) {
         cuts(start(b)).Goto(30, 0, -2).Arc({30, 0.005, -2}, {0, 0, 1}, 0.005).Goto(30, 0.01, -2);
       }},
      {"arc rising above",
       [&](ToolpathBuilder& b) {
         cuts(start(b)).Arc({30, 0, 40}, {0, 1, 0}, 42).Goto(30, 0, 82);
       }},
      {"position above", [&](ToolpathBuilder& b) { cuts(start(b).Goto(0, 0, 60)).Goto(30, 0, 60).Goto(30, 5, -2); }},
      {"NaN position", [&](ToolpathBuilder& b) { cuts(start(b)).Goto(30, NAN, -2).Goto(30, 5, -2); }},
      {"markers meeting",
       [&](ToolpathBuilder& b) {
         start(b).Color(CLS_MOTION_CUT).Color(CLS_MOTION_ENGAGE).Color(CLS_MOTION_CUT).Goto(0, 0, -1);
         cuts(b).Color(CLS_MOTION_CUT);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same build function fills both tool paths, so any difference at the end comes from the
    // tail and not from the input.
    ToolpathBuilder tail, steps;
    c.build(tail);
    c.build(steps);
    ENGRETPARAMS_t params{};
    CLEARANCEPARAMS_t clearance{};
    PATH2AXISRUN_t run{};
    Path2AxisRunBegin(P2A_POCKET, nullptr, &params, nullptr, tail.Get(), &run);
    ASSERT_EQ(Path2AxisOutputTail(t, nullptr, nullptr, &cut, &clearance, clearanceZ, &run), 0);
    ASSERT_EQ(Path2AxisRunEnd(0, &run), 0);

    // The steps get the types as already set aside, because the tail does that for itself and the
    // single calls do not.
    ENGRETPARAMS_t setAside{};
    setAside.engageType = -1;
    setAside.retractType = -1;
    CLS_t* s = steps.Get();
    // The order matters: markers are compacted last, because dropping a NaN record can leave two
    // markers next to each other.
    ASSERT_EQ(PathOutputInsertLinks(t, nullptr, nullptr, &setAside, &clearance, clearanceZ, 1, s), 0);
    ASSERT_EQ(PathOutputInsertApproach(t, nullptr, &cut.cutMethod, &setAside, clearanceZ, s), 0);
    ASSERT_EQ(PathOutputAppendRetract(t, nullptr, &cut.cutMethod, &setAside, clearanceZ, s), 0);
    ASSERT_EQ(ClsLinearizeSmallArcs(1, t, 2.0 * t, s), 0);
    ASSERT_EQ(ClsDropNanRecords(s), 0);
    ASSERT_EQ(ClsCompactMarkers(s), 0);
    ExpectSameRecords(tail.Get(), s);
  }
}
