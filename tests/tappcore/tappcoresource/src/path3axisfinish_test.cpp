// The finishing sequence end to end: a line-pattern driver written on the
// opening, the shared sequence and the end sequence over a hemisphere on a
// plate, with and without step-down levels and an avoid circle; and the
// level projection and the parameter dump one by one.
#include "path3axisfinish.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <string>
#include <vector>

#include "alloc.h"
#include "array.h"
#include "cls.h"
#include "cls_fixture.h"
#include "clsmotion.h"
#include "clsprologue.h"
#include "clsquery.h"
#include "dropsurface_fixture.h"
#include "geombuild.h"
#include "progress_monitor_fixture.h"
#include "proj_fixture.h"
#include "region_fixture.h"
#include "scratch_dir.h"
#include "stock.h"
#include "tahcutpattern.h"
#include "tavoid.h"
#include "toolpath_walk_fixture.h"
#include "trace_fixture.h"
#include "tracenest.h"
#include "zlevel_fixture.h"

namespace {

// It serves as the driver's inside and outside tolerance and also as the slack of the surface and
// avoid checks, so loosening it makes the machining coarser and the checks weaker together.
constexpr double kTol = 0.01;
constexpr double kSphere = 10.0;
// This is a half width: the stock box runs from -20 to 20 in X and Y, and the regions of ±18 stay
// 2 inside it.
constexpr double kPlate = 20.0;
constexpr double kSpacing = 1.5;
// The avoid circle over the dome's flank.
constexpr double kAvoidX = 6.0;
// Around x = 6 the circle spans x from 3.5 to 8.5, wholly inside both the ±18 region and the
// dome's radius of 10, so it cuts a hole and never touches the region's outline.
constexpr double kAvoidRadius = 2.5;

// The result holds the prologue alone, with an identity frame and no positions yet, which is why
// the tests can take an empty walk as "nothing was machined". The check is an EXPECT because
// ASSERT cannot be used in a function that returns a value.
ToolpathPtr FramedToolpath() {
  const double origin[3] = {0, 0, 0};
  const double axes[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  CLS_t* made = nullptr;
  EXPECT_EQ(ClsBuildPrologue(0, u"op", nullptr, nullptr, origin, axes, &made), 0);
  return ToolpathPtr(made);
}

// What the test driver saw of the sequence.
struct DriverSeen {
  // Copied out after the merge step, so the test can still read the heights once the sequence has
  // ended. It stays empty when the run has no levels.
  std::vector<double> levelHeights;
  // Counted before the driver supplies its own plate, so a run without region curves leaves 0
  // here.
  int32_t regionCount = 0;
};

// A driver laying zigzag lines into the regions through the shared sequence.
int32_t LineDriver(CProgressMonitor* monitor, STOCK_t* stock, MACHCTX_t* context, CUTPARAMS_t* cut,
                   const ENGRETPARAMS_t* engageRetract, const CLEARANCEPARAMS_t* clearance,
                   TRACELISTNODE_t** regionCurves, CLS_t* toolpath, DriverSeen* seen) {
  // The run is filled by the opening and handed to the closing call whether or not the opening
  // succeeded. The result so far goes through that call too, so what the test sees is the code the
  // end sequence returns.
  PATH3AXISRUN_t run;
  int32_t result =
      Path3AxisOpen(PATH3AXIS_CONTOUR_FINISH, monitor, context, cut, engageRetract, clearance, toolpath, &run);
  if (result == 0) {
    PATH3AXISFINISHSTEPS_t steps;
    // A null region list reaching this step means that no curves were given, since a failing
    // region step must have ended the sequence earlier. The fallback plate relies on that
    // difference.
    steps.afterRegions = [&](PATH3AXISFINISH_t* state) -> int32_t {
      seen->regionCount = TraceListCount(state->regions);
      if (state->regions == nullptr) {
        // Without regions the whole plate is one.
        return TraceListAppendTrace(RectangleTrace(-18, -18, 18, 18, true), &state->regions);
      }
      return 0;
    };
    // The spacing is set outright and not worked out from the cut parameters, which keeps the line
    // distance independent of the step type under test.
    steps.spacing = [](PATH3AXISFINISH_t* state) {
      state->spacing = kSpacing;
      return 0;
    };
    // This reads state->spacing, so the spacing step has to run before it. The lines go into the
    // nest of the current level, from where the sequence takes them on.
    steps.pattern = [&](PATH3AXISFINISH_t* state) {
      return TahCutPatternLines(run.meanTolerance, 0, 0, 0, 0, 2, 0, 0, state->spacing, 0, nullptr, 0, 0,
                                state->level->nest);
    };
    // Without step-down levels the height array is null, so the loop condition tests the pointer
    // before it reads the count. With levels the array is read as packed doubles.
    steps.afterMerge = [&](PATH3AXISFINISH_t* state) {
      const ARRAY_t* heights = state->levels->levels;
      for (int32_t i = 0; heights != nullptr && i < heights->count; ++i) {
        seen->levelHeights.push_back(static_cast<const double*>(heights->data)[i]);
      }
      return 0;
    };
    result = Path3AxisFinishSequence(&run, stock, context, cut, engageRetract, clearance, regionCurves, steps);
  }
  return Path3AxisClose(&run, result);
}

// Positions with the motion code in force and the number of ZLEVEL markers
// before them.
struct LevelledPosition {
  POINT3_t point;
  int32_t code;
  int32_t level;  // -1 before the first ZLEVEL marker
};

// The records form a ring, so the walk ends on coming back to the head and needs at least one
// record. A colour record sets the code for the positions after it: ZLEVEL, then a cut colour,
// then a GOTO gives one position with the cut code at level 0.
std::vector<LevelledPosition> WalkLevels(const CLS_t* toolpath) {
  std::vector<LevelledPosition> out;
  int32_t code = -1;
  int32_t level = -1;
  const CLSToolOp_t* record = toolpath->records;
  do {
    if (record->type == CLS_COLOR) {
      code = ClsRecordColorCode(record);
      // Starting from -1, the first marker gives 0, so the level can be used directly as an index
      // into the heights the driver copied.
      if (code == CLS_MOTION_ZLEVEL) ++level;
    }
    if (record->type == CLS_GOTO || record->type == CLS_GOTOAXIS) {
      // Both record kinds are read through the point at the start of their payload; the axis of a
      // GOTOAXIS is left aside.
      out.push_back({*static_cast<const POINT3_t*>(record->payload), code, level});
    }
    record = BsListNext(record);
  } while (record != toolpath->records);
  return out;
}

// A colour code has to be turned into a motion kind first, because the cutting test works on
// kinds. Comparing with 1 makes other return values count as not cutting.
bool Cutting(int32_t code) { return ClsIsCuttingKind(ClsColorToMotionKind(code)) == 1; }

// GoogleTest builds a new fixture for each test, so a test may change cut_ or hand out the rig
// without affecting the next one.
class Path3AxisFinishing : public ::testing::Test {
 protected:
  void SetUp() override {
    cut_.insideTolerance = kTol;
    cut_.outsideTolerance = kTol;
    // Type 1 goes with stepDistance; the parameter dump writes the same value as a step distance.
    cut_.stepType = 1;
    cut_.stepDistance = kSpacing;
    // In mode 1 Path3AxisClearanceHeight adds partOffset to the top of the part, which gives 10 +
    // 2 = 12 over this dome. The stock's top of 14 does not enter into it.
    clearance_.mode = 1;
    clearance_.partOffset = 2.0;
    stock_.type = STOCK_BOX;
    stock_.box = {-kPlate, -kPlate, 0.0, kPlate, kPlate, 14.0};
    GeomPtr shape;
    const POINT3_t none{0, 0, 0};
    ASSERT_EQ(GeomCreateBoxStock(&stock_.box, &none, OwnedOut(shape)), 0);
    stockShape_ = std::move(shape);
    // stock_ only borrows the shape; stockShape_ owns it and has to stay alive as long as a driver
    // may read the stock.
    stock_.shape = stockShape_.get();
  }

  // The plate's region, and the avoid circle when asked for.
  TraceListPtr RegionCurves(bool withAvoid) const {
    TraceListPtr curves(TraceListFromTraces({RectangleTrace(-18, -18, 18, 18, true)}));
    if (withAvoid) {
      // Ownership is let go while the list is a raw head, because appending takes the head by
      // address. The check in between is an EXPECT, which does not return, so the list always gets
      // back to its owner.
      TRACELISTNODE_t* head = curves.release();
      EXPECT_EQ(TraceListAppendTrace(PolygonTrace(kAvoidX, 0, kAvoidRadius, 48, true), &head), 0);
      // The list is a ring, so the node before the head is the last one, which is the circle just
      // appended. The plate's node keeps its flags and stays a region.
      BsListPrev(head)->nodeFlags = TRACENODE_AVOID;
      curves.reset(head);
    }
    return curves;
  }

  // It has to be declared before rig_ and reference_: members are built in declaration order, and
  // both take these meshes in their initialisers.
  std::vector<std::vector<Triangle>> meshes_ = HemisphereOnPlate(kSphere, 24, 8, kPlate);
  // The ball spec takes a diameter, so this is a ball of radius 3.
  ScanRig rig_{meshes_, BallSpec(6), kTol};
  // A second path to the surface height, used to check the toolpath without relying on the
  // projection that made it.
  DropPart reference_{meshes_};
  // The braces zero the parameters, so fields that SetUp or a test does not name are 0.
  CUTPARAMS_t cut_{};
  ENGRETPARAMS_t engageRetract_{};
  CLEARANCEPARAMS_t clearance_{};
  STOCK_t stock_{};
  GeomPtr stockShape_;
};

}  // namespace

// The whole sequence, with and without four step-down levels and an avoid
// circle: a complete toolpath on the surface, out of the avoid circle, each
// level in its band behind its ZLEVEL marker.
TEST_F(Path3AxisFinishing, LinePatternOverTheDome) {
  for (bool levelled : {false, true}) {
    for (bool withAvoid : {false, true}) {
      SCOPED_TRACE(testing::Message() << "levels " << levelled << " avoid " << withAvoid);
      // Only this switch separates the two kinds of run. The count of 4 below is set in both, and
      // the run without levels must still produce no ZLEVEL marker.
      cut_.multipleStepdownOn = levelled ? 1 : 0;
      cut_.stepdownType = 0;
      cut_.stepdownCount = 4;
      TraceListPtr curves = RegionCurves(withAvoid);
      const int32_t curveCount = TraceListCount(curves.get());
      ToolpathPtr toolpath = FramedToolpath();
      DriverSeen seen;
      // The sequence takes the head by address, so the list is passed raw and given back to its
      // owner after the call.
      TRACELISTNODE_t* head = curves.release();
      ASSERT_EQ(LineDriver(nullptr, &stock_, rig_.Context(), &cut_, &engageRetract_, &clearance_, &head,
                           toolpath.get(), &seen),
                0);
      curves.reset(head);
      EXPECT_EQ(TraceListCount(curves.get()), curveCount) << "the caller keeps its avoid curves";
      // The circle does not touch the plate's outline, so trimming adds it as a second trace and
      // leaves the outline in place: 2 with the circle, 1 without.
      EXPECT_EQ(seen.regionCount, withAvoid ? 2 : 1);

      const std::vector<LevelledPosition> walked = WalkLevels(toolpath.get());
      ASSERT_FALSE(walked.empty());
      // Complete: in from the clearance height first, back up to it last.
      const double top = std::max(walked.front().point.z, walked.back().point.z);
      // The first two positions are the arrival at the clearance height and the start of the way
      // down, so neither may carry a cutting code.
      EXPECT_FALSE(Cutting(walked.front().code));
      EXPECT_FALSE(Cutting(walked[1].code));
      EXPECT_FALSE(Cutting(walked.back().code));
      EXPECT_NEAR(walked.front().point.z, walked.back().point.z, 1e-9);
      const MILLTOOL_t& tool = *rig_.Context()->tool;
      int32_t cuts = 0;
      int32_t deepestLevel = -1;
      for (const LevelledPosition& p : walked) {
        if (!Cutting(p.code)) continue;
        ++cuts;
        EXPECT_LT(p.point.z, top);
        // The drop gives the height at which the tool just touches the mesh at this X and Y. The
        // check is one-sided: a cut on a step-down level may lie well above the surface, but never
        // more than the tolerance below it.
        const double surface = reference_.BruteDrop(tool, p.point.x, p.point.y);
        EXPECT_GE(p.point.z, surface - kTol) << p.point.x << " " << p.point.y;
        if (withAvoid) {
          // The circle is a polygon of 48 sides, and the middle of a side lies closer to the
          // centre than its corners: 2.5 * cos(pi / 48) = 2.4946. With the tolerance taken off,
          // tips must stay at least 2.4846 away.
          EXPECT_GE(std::hypot(p.point.x - kAvoidX, p.point.y), kAvoidRadius * std::cos(M_PI / 48) - kTol) << p.point.x << " " << p.point.y;
        }
        if (levelled) {
          // These two are ASSERTs because the level is used as an index right after them.
          ASSERT_GE(p.level, 0);
          ASSERT_LT(p.level, static_cast<int32_t>(seen.levelHeights.size()));
          // A level's cuts lie between its own height and that of the level before it. Level 0 has
          // no upper bound here beyond the check against the clearance height.
          EXPECT_GE(p.point.z, seen.levelHeights[p.level] - 1e-6);
          if (p.level > 0) {
            EXPECT_LE(p.point.z, seen.levelHeights[p.level - 1] + 1e-6);
          }
          deepestLevel = std::max(deepestLevel, p.level);
        } else {
          EXPECT_EQ(p.level, -1);
        }
      }
      EXPECT_GT(cuts, 100);
      if (levelled) {
        EXPECT_EQ(seen.levelHeights.size(), 4u);
        // Levels count from 0, so 3 shows that the lowest of the four levels was really cut and
        // not merely listed.
        EXPECT_EQ(deepestLevel, 3);
      }
    }
  }
}

// A failing trim reaches the caller instead of machining inside the avoid
// area; only avoid curves, or nothing left, is nothing to machine.
TEST_F(Path3AxisFinishing, RegionStepFailuresReachTheCaller) {
  struct Case {
    const char* what;
    std::vector<std::vector<POINT3_t>> curves;
    // Runs parallel to curves, one flag value per curve; the loop below hands them out by
    // position.
    std::vector<int32_t> flags;
    int32_t result;
  };
  // A closed curve repeats its first point at the end, as the plate does. The open curve leaves
  // that out, and the square of ±30 covers the ±18 plate completely.
  const std::vector<POINT3_t> plate = {{-18, -18, 0}, {18, -18, 0}, {18, 18, 0}, {-18, 18, 0}, {-18, -18, 0}};
  const std::vector<POINT3_t> openCurve = {{4, -2, 0}, {8, -2, 0}, {8, 2, 0}};
  const std::vector<POINT3_t> all = {{-30, -30, 0}, {30, -30, 0}, {30, 30, 0}, {-30, 30, 0}, {-30, -30, 0}};
  // The last two rows share -79: having no region curve to begin with and having nothing left
  // after trimming are the same outcome for the caller.
  const Case cases[] = {
      {"open avoid curve", {plate, openCurve}, {0, TRACENODE_AVOID}, -26},
      {"only avoid curves", {all}, {TRACENODE_AVOID}, -79},
      {"all avoided", {plate, all}, {0, TRACENODE_AVOID}, -79},
  };
  for (const Case& c : cases) {
    std::vector<TRACE_t*> traces;
    for (const auto& points : c.curves) traces.push_back(TraceFromPoints(points));
    TRACELISTNODE_t* curves = TraceListFromTraces(traces);
    int32_t i = 0;
    TraceListForEach(curves, [&](TRACELISTNODE_t* node) { node->nodeFlags = c.flags[i++]; });
    TRACELISTNODE_t* regions = nullptr;
    // The region step is tried alone first. On failure it must leave the output null and the input
    // list as it was, because the same list goes into the whole driver next.
    EXPECT_EQ(Path3AxisFinishRegions(kTol, 0, &curves, &regions), c.result) << c.what;
    EXPECT_EQ(regions, nullptr) << c.what;
    EXPECT_EQ(TraceListCount(curves), static_cast<int32_t>(c.curves.size())) << c.what;

    ToolpathPtr toolpath = FramedToolpath();
    DriverSeen seen;
    // The driver's own afterRegions step would replace a null region list with the whole plate.
    // The error therefore has to stop the sequence before that step, or the plate would be
    // machined, avoid area included.
    EXPECT_EQ(LineDriver(nullptr, &stock_, rig_.Context(), &cut_, &engageRetract_, &clearance_, &curves,
                         toolpath.get(), &seen),
              c.result)
        << c.what;
    EXPECT_TRUE(WalkPositions(toolpath.get()).empty()) << c.what;
    TraceListFree(&curves);
  }
  TRACELISTNODE_t* regions = nullptr;
  // No curves at all is a success with no regions, unlike the -79 for curves that leave nothing.
  // That is what lets a driver choose its own default region.
  EXPECT_EQ(Path3AxisFinishRegions(kTol, 0, nullptr, &regions), 0);
  EXPECT_EQ(regions, nullptr);
  EXPECT_EQ(Path3AxisFinishRegions(kTol, 0, nullptr, nullptr), -2);
}

TEST_F(Path3AxisFinishing, CancelAfterThePatternEmptiesTheToolpath) {
  TraceListPtr curves = RegionCurves(false);
  ToolpathPtr toolpath = FramedToolpath();
  DriverSeen seen;
  // The number says which cancel query is answered with yes, here the first.
  FakeProgressMonitor monitor(1);
  TRACELISTNODE_t* head = curves.release();
  EXPECT_EQ(LineDriver(&monitor, &stock_, rig_.Context(), &cut_, &engageRetract_, &clearance_, &head, toolpath.get(),
                       &seen),
            -20);
  // The list stays the caller's after a cancelled run too, so it goes back to its owner before the
  // last check.
  curves.reset(head);
  EXPECT_TRUE(WalkPositions(toolpath.get()).empty());
}

namespace {

TRACEGROUP_t* PassGroup(double y, int32_t tag) {
  TRACEGROUP_t* group = static_cast<TRACEGROUP_t*>(AllocZeroed(1, sizeof(TRACEGROUP_t)));
  // A group on its own is a ring of one, so it has to point to itself in both directions before it
  // can be used as a list.
  group->next = group;
  group->prev = group;
  // The head node carries no trace and the pass is the second node. The pass is thus also the last
  // one, which is how the next line finds it.
  group->traces = TraceListFromTraces({nullptr, TraceFromPoints({{-2, y, 0}, {2, y, 0}})});
  // The tag on the pass's node holds the motion kind the projection has to carry into the
  // toolpath.
  BsListPrev(group->traces)->tag = tag;
  return group;
}

}  // namespace

// Regions inside an island get their passes, the island none; every pass
// carries its node's motion kind into the toolpath.
TEST_F(Path3AxisFinishing, ProjectsPassesOfRegionsOnly) {
  // Three squares, one inside the other, at ±18, ±12 and ±4. The pass at y = -15 lies between the
  // first two, y = 8 between the island and the inner region, and y = 2 in the inner region, so
  // each pass belongs to exactly one nest.
  TRACENEST_t* outer = nullptr;
  ASSERT_EQ(TraceNestCreate(RectangleTrace(-18, -18, 18, 18, true), &outer), 0);
  TRACENEST_t* island = nullptr;
  ASSERT_EQ(TraceNestCreate(RectangleTrace(-12, -12, 12, 12, false), &island), 0);
  TRACENEST_t* inner = nullptr;
  ASSERT_EQ(TraceNestCreate(RectangleTrace(-4, -4, 4, 4, true), &inner), 0);
  // Once appended, the island and the inner region belong to the outer nest's tree, and freeing
  // outer at the end is enough.
  BsListAppend(island, &outer->children);
  BsListAppend(inner, &island->children);
  outer->passGroups = PassGroup(-15, CLS_MOTION_CUT);
  island->passGroups = PassGroup(8, CLS_MOTION_CUT);
  inner->passGroups = PassGroup(2, 131);  // the feed-factor cut attribute
  ToolpathPtr toolpath = FramedToolpath();
  CUTLEVELS_t levels{};
  levels.toolpath = toolpath.get();
  TOOLPOS_t work{};
  int32_t made = 0;
  ASSERT_EQ(Path3AxisProjectNestPasses(nullptr, rig_.Context(), 40, &clearance_, outer, &work, &made, &levels), 0);
  // This is a flag and not a count: it is 1 although two passes are written.
  EXPECT_EQ(made, 1);
  std::vector<std::pair<double, int32_t>> rows;
  for (const WalkedPoint& p : WalkPositions(toolpath.get())) {
    if (!Cutting(p.code)) continue;
    // Projection moves points along Z alone, so a pass keeps its Y. A change of Y beyond 1e-9
    // starts a new row, which reduces each pass to one entry with its code.
    if (rows.empty() || std::fabs(rows.back().first - p.point.y) > 1e-9) rows.push_back({p.point.y, p.code});
  }
  // The order matters as well: the outer region's pass comes before the inner one's, and the tag
  // 131 arrives as the feed-factor cut.
  const std::vector<std::pair<double, int32_t>> expected = {{-15, CLS_MOTION_CUT}, {2, CLS_MOTION_FEEDFACTOR_CUT}};
  EXPECT_EQ(rows, expected);
  EXPECT_EQ(Path3AxisProjectNestPasses(nullptr, nullptr, 40, &clearance_, outer, &work, &made, &levels), -2);
  EXPECT_EQ(Path3AxisProjectRegionPasses(nullptr, outer, nullptr, 40, &work, &made, nullptr, &levels), 0);
  FakeProgressMonitor monitor(1);
  EXPECT_EQ(Path3AxisProjectNestPasses(&monitor, rig_.Context(), 40, &clearance_, outer, &work, &made, &levels), -20);
  TraceNestListFree(&outer);
}

// One pass list into the levels: raised to each level, cut at the level
// above, empty levels skipped; without levels straight into the toolpath
// within the record's own top and bottom.
TEST(Path3AxisOutputLevelPasses, SlicesIntoBands) {
  struct Case {
    const char* what;
    double rampLow;  // the pass rises from here to 10
    std::vector<double> heights;
    // The flags decide whether top and bottom count; with 0 the height beside them is ignored.
    int32_t useTop, useBottom;
    double top, bottom;
    // z range of each level toolpath (or the toolpath); {-1, -1} nothing written
    std::vector<std::pair<double, double>> bands;
  };
  // A ramp from 0 to 10 against 7.5, 5 and 2.5 gives three bands, and what lies below 2.5 is
  // raised to it. In the last row the ramp starts at 6: level 5 takes all of it, so at 2.5 nothing
  // is left below the level above.
  const Case cases[] = {
      {"no levels", 0, {}, 0, 0, 0, 0, {{0, 10}}},
      {"no levels, top and bottom", 0, {}, 1, 1, 8, 2, {{2, 8}}},
      {"levels", 0, {7.5, 5, 2.5}, 0, 0, 0, 0, {{7.5, 10}, {5, 7.5}, {2.5, 5}}},
      {"a level below the passes", 6, {5, 2.5}, 0, 0, 0, 0, {{6, 10}, {-1, -1}}},
  };
  for (const Case& c : cases) {
    ToolpathPtr toolpath = FramedToolpath();
    std::vector<ToolpathPtr> levelPaths;
    CUTLEVELS_t levels{};
    levels.toolpath = toolpath.get();
    levels.useTop = c.useTop;
    levels.useBottom = c.useBottom;
    levels.top = c.top;
    levels.bottom = c.bottom;
    ArrayPtr heights;
    PtrArrayPtr paths;
    // Without heights both arrays stay null, which selects the direct way into the toolpath.
    if (!c.heights.empty()) {
      ASSERT_EQ(ArrayCreate(sizeof(double), 4, 4, OwnedOut(heights)), 0);
      ASSERT_EQ(PtrArrayCreate(4, 4, OwnedOut(paths)), 0);
      for (double z : c.heights) {
        ASSERT_EQ(ArrayAppend(&z, heights.get()), 0);
        // Heights and toolpaths are matched by index, so both arrays grow in the same turn.
        // levelPaths owns the toolpaths and the pointer array only refers to them.
        levelPaths.push_back(FramedToolpath());
        ASSERT_EQ(PtrArrayAppend(levelPaths.back().get(), paths.get()), 0);
      }
      levels.levels = heights.get();
      levels.levelPaths = paths.get();
    }
    TRACELISTNODE_t* list = TraceListFromTraces({TraceFromPoints({{0, 0, c.rampLow}, {10, 0, 10}})});
    ASSERT_EQ(Path3AxisOutputLevelPasses(0, kTol, 40, &list, &levels), 0) << c.what;
    // The call leaves the list with its caller, who frees it.
    TraceListFree(&list);
    std::vector<const CLS_t*> written;
    if (c.heights.empty()) {
      written.push_back(toolpath.get());
    } else {
      // With levels, the passes must go to the level toolpaths alone and leave the main one
      // without positions.
      EXPECT_TRUE(WalkPositions(toolpath.get()).empty()) << c.what;
      for (const ToolpathPtr& path : levelPaths) written.push_back(path.get());
    }
    ASSERT_EQ(written.size(), c.bands.size());
    for (size_t i = 0; i < written.size(); ++i) {
      const std::vector<POINT3_t> cut = CutPositions(written[i]);
      // A negative lower bound marks a level that must stay empty, so its range is not compared.
      if (c.bands[i].first < 0) {
        EXPECT_TRUE(cut.empty()) << c.what << " level " << i << " is skipped";
        continue;
      }
      ASSERT_FALSE(cut.empty()) << c.what << " " << i;
      double low = 1e9, high = -1e9;
      for (const POINT3_t& p : cut) {
        low = std::min(low, p.z);
        high = std::max(high, p.z);
      }
      // The slack of 1e-9 is far below kTol, so the ramp has to be split exactly at the level
      // heights and not merely at the nearest point.
      EXPECT_NEAR(low, c.bands[i].first, 1e-9) << c.what << " " << i;
      EXPECT_NEAR(high, c.bands[i].second, 1e-9) << c.what << " " << i;
    }
  }
  TRACELISTNODE_t* empty = nullptr;
  // An empty list is done before the levels are looked at, so null levels are accepted here.
  EXPECT_EQ(Path3AxisOutputLevelPasses(0, kTol, 40, &empty, nullptr), 0);
}

TEST_F(Path3AxisFinishing, ProjectNestByPathWritesThroughTheCollector) {
  TRACENEST_t* outer = nullptr;
  ASSERT_EQ(TraceNestCreate(RectangleTrace(-18, -18, 18, 18, true), &outer), 0);
  // At y = -15 the pass runs past the dome's radius of 10, over the flat plate. The tool would
  // drop below 3 there, so the check on the heights shows that the bottom of 3 is applied.
  outer->passGroups = PassGroup(-15, CLS_MOTION_CUT);
  ToolpathPtr toolpath = FramedToolpath();
  int32_t written = 0;
  ASSERT_EQ(Path3AxisProjectNestByPath(nullptr, 1, 3, rig_.Context(), 40, nullptr, &written, nullptr, outer,
                                       toolpath.get()),
            0);
  EXPECT_EQ(written, 1);
  const std::vector<POINT3_t> cut = CutPositions(toolpath.get());
  ASSERT_FALSE(cut.empty());
  for (const POINT3_t& p : cut) EXPECT_GE(p.z, 3 - 1e-9);
  // A null context is refused with -2, even though the nest and the toolpath are good.
  EXPECT_EQ(Path3AxisProjectNestByPath(nullptr, 0, 0, nullptr, 40, nullptr, &written, nullptr, outer, toolpath.get()),
            -2);
  TraceNestListFree(&outer);
}

// The dump writes its lines with '.' whatever the locale, CR LF ended, and
// an empty mesh file beside it.
TEST(Path3AxisDumpParameters, WritesTheParameterFile) {
  ScratchDir dir;
  CUTPARAMS_t cut{};
  // The values differ from one another, so a swapped pair of fields would show in the text.
  cut.insideTolerance = 0.01;
  cut.outsideTolerance = 0.02;
  cut.stockAllowance = 0.5;
  cut.cutType = 1;
  cut.stepType = 1;
  cut.stepDistance = 1.25;
  cut.stepdownType = 0;
  cut.stepdownCount = 4;
  ENGRETPARAMS_t engageRetract{};
  engageRetract.engageType = 2;
  engageRetract.retractType = 3;
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  // The string setlocale returns may be overwritten by the next call, so it is copied before the
  // locale changes.
  const std::string saved = previous != nullptr ? previous : "C";
  (void)std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  // The locale set above writes a decimal comma, which would show as 0,010000 in the file. Where
  // that locale is not installed, setlocale leaves the current one in force and the comparison
  // runs under it.
  ASSERT_EQ(Path3AxisDumpParameters(nullptr, &cut, &engageRetract, dir.WideFile("").c_str()), 0);
  (void)std::setlocale(LC_NUMERIC, saved.c_str());
  const std::string rule = std::string(66, '-') + "\r\n";
  // The comparison is byte for byte, so the blank after ZKTAX_ZIG and the differing "Engage Type:"
  // and "Retract Type =" are part of the format.
  const std::string expected = "Parameter Information\r\n" + rule +
                               "Global Parameters: intol: 0.010000, outol: 0.020000, stock: 0.500000\r\n"
                               "Cut Type: ZKTAX_ZIG \r\n"
                               "Step Type: ZKTAX_STEPDIST - 1.250000\r\n"
                               "Step Type: ZKTAX_STEPDOWNNUM - 4\r\n"
                               "Engage Retract Information\r\n" +
                               rule +
                               "Engage Type: ZKTAX_ENGRET_RAMP\r\n"
                               "Retract Type = ZKTAX_ENGRET_RADIAL\r\n"
                               "\r\nClearance Information\r\n" +
                               rule;
  EXPECT_EQ(ReadBytes(dir.File("ZKParameterDebugInfo.txt")), expected);
  EXPECT_EQ(ReadBytes(dir.File("ZKMeshDebugInfo.sla")), "");
  // A folder that cannot be written to is not an error, while missing cut parameters are.
  EXPECT_EQ(Path3AxisDumpParameters(nullptr, &cut, &engageRetract, u"/nonexistent/folder"), 0);
  EXPECT_EQ(Path3AxisDumpParameters(nullptr, nullptr, &engageRetract, nullptr), -2);
}
