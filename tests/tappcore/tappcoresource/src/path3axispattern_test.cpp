// The spiral and radial finishing drivers: their pass spacing, default
// region and, end to end, the toolpaths over a hemisphere on a plate.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "box.h"
#include "cls.h"
#include "clsmotion.h"
#include "clsprologue.h"
#include "clsquery.h"
#include "dropsurface_fixture.h"
#include "error_recorder.h"
#include "geombuild.h"
#include "mtool.h"
#include "mtool_fixture.h"
#include "path3axis.h"
#include "path3axispattern.h"
#include "progress_monitor_fixture.h"
#include "proj_fixture.h"
#include "region_fixture.h"
#include "ring.h"
#include "stock.h"
#include "tavoid.h"
#include "toolpath_walk_fixture.h"
#include "trace_fixture.h"
#include "zlevel_fixture.h"

namespace {

constexpr double kPi = std::numbers::pi;
constexpr double kTol = 0.01;
constexpr double kSphere = 10.0;
constexpr double kPlate = 20.0;
constexpr double kBall = 3.0;
constexpr double kStep = 1.5;
// Half sides again: the region stops at 18 on a plate that reaches 20, so only a run without
// region curves can get near the plate's edge.
constexpr double kRegionHalf = 18.0;
// The avoid circle over the dome's flank.
constexpr double kAvoidX = 6.0;
constexpr double kAvoidRadius = 2.5;
// The avoid circle is really a polygon, so its flats lie closer to the centre than its corners:
// 2.5 * cos(pi / 48) is about 2.4946. Checks against the circle have to use that smaller radius.
constexpr int32_t kAvoidSides = 48;

// Gives each run a fresh toolpath that already has a prologue, with the origin at zero and the
// identity as axes, so positions read back from it compare directly with part coordinates. The
// caller owns the result.
ToolpathPtr FramedToolpath() {
  const double origin[3] = {0, 0, 0};
  const double axes[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  CLS_t* made = nullptr;
  EXPECT_EQ(ClsBuildPrologue(0, u"op", nullptr, nullptr, origin, axes, &made), 0);
  return ToolpathPtr(made);
}

// Positions with the motion code in force and the number of ZLEVEL markers
// before them.
struct LevelledPosition {
  POINT3_t point;
  int32_t code;
  int32_t level;  // -1 before the first ZLEVEL marker
};

// The records form a ring, so the walk is a do-while that stops on coming back to the first one,
// and the null check covers a toolpath without records. Colour records carry the motion code,
// which stays in force for the positions that follow until the next colour record.
std::vector<LevelledPosition> WalkLevels(const CLS_t* toolpath) {
  std::vector<LevelledPosition> out;
  if (toolpath->records == nullptr) return out;
  int32_t code = -1;
  int32_t level = -1;
  const CLSToolOp_t* record = toolpath->records;
  do {
    if (record->type == CLS_COLOR) {
      code = ClsRecordColorCode(record);
      // Counting starts at -1, so the first marker gives level 0 and the level can index the
      // result of LevelHeights directly.
      if (code == CLS_MOTION_ZLEVEL) ++level;
    }
    if (record->type == CLS_GOTO || record->type == CLS_GOTOAXIS) {
      out.push_back({*static_cast<const POINT3_t*>(record->payload), code, level});
    }
    record = BsListNext(record);
  } while (record != toolpath->records);
  return out;
}

bool Cutting(int32_t code) { return ClsIsCuttingKind(ClsColorToMotionKind(code)) == 1; }

// The largest height left on the plate (z 0) between the radii: a ball of
// radius r stamped at every sample of the cutting moves into a grid of
// cells h wide; a cell no ball reached counts as infinitely high.
double PlateScallop(const CLS_t* toolpath, double r, double inner, double outer, double h) {
  // The grid covers the square from -outer to outer on both axes. With outer 16.5 and h 0.1 that
  // is about 330 cells a side, stored row by row with i along x.
  const int32_t cells = static_cast<int32_t>(std::ceil(2 * outer / h));
  // Starting at infinity makes a gap in the passes show up as an infinite scallop instead of
  // passing unnoticed.
  std::vector<double> height(static_cast<size_t>(cells) * cells, HUGE_VAL);
  for (const WalkedPoint& sample : WalkSamples(toolpath, h)) {
    if (!Cutting(sample.code)) continue;
    const POINT3_t& tip = sample.point;
    const double rho = std::hypot(tip.x, tip.y);
    // A ball this far from the ring cannot touch a cell in it, so the sample is dropped before the
    // costly stamping.
    if (rho < inner - r || rho > outer + r) continue;
    // The index range covers the ball's footprint and is clamped to the grid. The cast truncates,
    // so the upper ends get one cell more; cells outside the footprint are sorted out by the
    // distance test below.
    const int32_t i0 = std::max(0, static_cast<int32_t>((tip.x - r + outer) / h));
    const int32_t i1 = std::min(cells - 1, static_cast<int32_t>((tip.x + r + outer) / h) + 1);
    const int32_t j0 = std::max(0, static_cast<int32_t>((tip.y - r + outer) / h));
    const int32_t j1 = std::min(cells - 1, static_cast<int32_t>((tip.y + r + outer) / h) + 1);
    for (int32_t i = i0; i <= i1; ++i) {
      const double dx = -outer + (i + 0.5) * h - tip.x;
      for (int32_t j = j0; j <= j1; ++j) {
        const double dy = -outer + (j + 0.5) * h - tip.y;
        const double d2 = dx * dx + dy * dy;
        // Besides limiting the stamp to the footprint, this keeps the square root below from
        // getting a negative argument.
        if (d2 >= r * r) continue;
        double& cell = height[static_cast<size_t>(i) * cells + j];
        // Height of the ball's underside above this cell, of which the lowest over all samples is
        // kept. Right under the tip it is tip.z; with r 3 and the cell 0.75 away it is tip.z + 3 -
        // sqrt(9 - 0.5625), about 0.095 higher.
        cell = std::min(cell, tip.z + r - std::sqrt(r * r - d2));
      }
    }
  }
  double largest = 0;
  for (int32_t i = 0; i < cells; ++i) {
    for (int32_t j = 0; j < cells; ++j) {
      const double rho = std::hypot(-outer + (i + 0.5) * h, -outer + (j + 0.5) * h);
      if (rho >= inner && rho <= outer) largest = std::max(largest, height[static_cast<size_t>(i) * cells + j]);
    }
  }
  return largest;
}

using Driver = int32_t (*)(CProgressMonitor*, STOCK_t*, MACHCTX_t*, CUTPARAMS_t*, const ENGRETPARAMS_t*,
                           const CLEARANCEPARAMS_t*, TRACELISTNODE_t*, CLS_t*);

// Holds the parameter blocks that a driver call needs, set up for a ball over a dome on a plate.
// The drivers write the centre and the pass count back into cut_, so a test that makes several
// runs has to set again whatever it relies on.
class PatternDrivers : public ::testing::Test {
 protected:
  void SetUp() override {
    cut_.insideTolerance = kTol;
    cut_.outsideTolerance = kTol;
    cut_.stepType = ZKTAX_STEPDIST;
    cut_.stepDistance = kStep;
    cut_.centreGiven = 1;
    clearance_.mode = 1;
    clearance_.partOffset = 2.0;
    stock_.type = STOCK_BOX;
    stock_.box = {-kPlate, -kPlate, 0.0, kPlate, kPlate, 14.0};
    GeomPtr shape;
    const POINT3_t none{0, 0, 0};
    ASSERT_EQ(GeomCreateBoxStock(&stock_.box, &none, OwnedOut(shape)), 0);
    stockShape_ = std::move(shape);
    // stock_ only borrows the shape; stockShape_ owns it and has to live as long as the drivers
    // use stock_.
    stock_.shape = stockShape_.get();
  }

  // The plate's square region, and the avoid circle when asked for.
  static TraceListPtr RegionCurves(bool withAvoid) {
    TraceListPtr curves(
        TraceListFromTraces({RectangleTrace(-kRegionHalf, -kRegionHalf, kRegionHalf, kRegionHalf, true)}));
    if (withAvoid) {
      // Appending takes the address of the head pointer and may change it, so ownership leaves the
      // smart pointer for the call and is handed back afterwards.
      TRACELISTNODE_t* head = curves.release();
      EXPECT_EQ(TraceListAppendTrace(PolygonTrace(kAvoidX, 0, kAvoidRadius, kAvoidSides, true), &head), 0);
      // The list is a ring, so the node before the head is the last one, which is the circle just
      // appended. Only that node gets the flag; the square stays a region.
      BsListPrev(head)->nodeFlags = TRACENODE_AVOID;
      curves.reset(head);
    }
    return curves;
  }

  int32_t Run(Driver driver, TRACELISTNODE_t* curves, CLS_t* toolpath, CProgressMonitor* monitor = nullptr) {
    return driver(monitor, &stock_, rig_.Context(), &cut_, &engageRetract_, &clearance_, curves, toolpath);
  }

  // The step-down heights the drivers' levels get.
  std::vector<double> LevelHeights() {
    // The level function takes a toolpath too, so it gets a scratch one and the toolpath under
    // test stays untouched. The heights follow cut_ as it stands, so the step-down fields must be
    // set before the call.
    ToolpathPtr scratch = FramedToolpath();
    CUTLEVELS_t* levels = nullptr;
    const BOX_t& box = rig_.Context()->part->box;
    EXPECT_EQ(Path3AxisStepDownLevels(&cut_, box.maxZ, box.minZ, Path3AxisEffectiveRadius(rig_.Context()->tool),
                                      scratch.get(), &levels),
              0);
    std::vector<double> heights;
    // The inner array may be null, in which case the result is empty. The heights are copied out
    // because the level block is freed before returning.
    for (int32_t i = 0; levels->levels != nullptr && i < levels->levels->count; ++i) {
      heights.push_back(static_cast<const double*>(levels->levels->data)[i]);
    }
    Path3AxisCutLevelsFree(&levels);
    return heights;
  }

  // Declaration order matters here: rig_ and reference_ are built from meshes_, so it has to be
  // initialised before them.
  std::vector<std::vector<Triangle>> meshes_ = HemisphereOnPlate(kSphere, 32, 10, kPlate);
  ScanRig rig_{meshes_, BallSpec(2 * kBall), kTol};
  DropPart reference_{meshes_};
  CUTPARAMS_t cut_{};
  ENGRETPARAMS_t engageRetract_{};
  CLEARANCEPARAMS_t clearance_{};
  STOCK_t stock_{};
  GeomPtr stockShape_;
};

}  // namespace

// Runs each row on a fresh parameter block. Rows that fail must leave the step untouched and
// record -61, rows that succeed must match in each output, and the pass count in the block is
// checked either way, as the radial case writes a raised count back and the spiral does not.
TEST(Path3AxisPatternSpacing, ByStepType) {
  // Ball of radius 3; the effective radius handed in is 2.5.
  MillHolder ball(BallSpec(6));
  // Inputs come first, then the status, the outputs and the count left in the block. The
  // percentage is of twice the effective radius: 20 % of 2 * 2.5 gives 1.0. For radial passes a
  // count of 26 gives the angle 2 pi / 25, and counts below 1 are treated as 1, giving pi.
  struct Case {
    int32_t radial;
    int32_t stepType;
    int32_t count;
    double distance, percent, scallop;
    int32_t status;
    int32_t byCount;
    int32_t countOut;
    double angle, spacing;
    int32_t countAfter;  // the pass count in the block afterwards
  };
  // Width of the chord that cuts a cap of height 0.01 off a circle of radius 3, about 0.489. It
  // uses the ball's own radius, not the effective radius of 2.5 that goes into the call.
  const double scallopWidth = 2 * std::sqrt(2 * 3 * 0.01 - 0.01 * 0.01);
  const Case cases[] = {
      // spiral
      {0, 0, 4, 0, 0, 0, 0, 1, 4, 0, 0, 4},
      {0, 0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0},  // raised for the pattern only
      {0, 0, -3, 0, 0, 0, 0, 1, 1, 0, 0, -3},
      {0, 1, 0, 0.7, 0, 0, 0, 0, 0, 0, 0.7, 0},
      {0, 1, 0, 0, 0, 0, -61, 0, 0, 0, 0, 0},
      {0, 1, 0, -1, 0, 0, -61, 0, 0, 0, 0, 0},
      {0, 1, 0, NAN, 0, 0, -61, 0, 0, 0, 0, 0},
      {0, 2, 0, 0, 20, 0, 0, 0, 0, 0, 1.0, 0},
      {0, 2, 0, 0, 0, 0, -61, 0, 0, 0, 0, 0},
      {0, 2, 0, 0, -5, 0, -61, 0, 0, 0, 0, 0},
      {0, 3, 0, 0, 0, 0.01, 0, 0, 0, 0, scallopWidth, 0},
      {0, 3, 0, 0, 0, 1e-14, -61, 0, 0, 0, 0, 0},
      {0, 3, 0, 0, 0, -1, -61, 0, 0, 0, 0, 0},
      {0, 4, 0, 1, 1, 1, -61, 0, 0, 0, 0, 0},
      {0, -1, 0, 1, 1, 1, -61, 0, 0, 0, 0, 0},
      // radial
      {1, 0, 1, 0, 0, 0, 0, 1, 0, kPi, 0, 1},
      {1, 0, 0, 0, 0, 0, 0, 1, 0, kPi, 0, 1},
      {1, 0, -2, 0, 0, 0, 0, 1, 0, kPi, 0, 1},
      {1, 0, 26, 0, 0, 0, 0, 1, 0, 2 * kPi / 25, 0, 26},
      {1, 1, 0, 0.7, 0, 0, 0, 0, 0, 0, 0.7, 0},
      {1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},  // the pattern rejects the zero angle
      {1, 1, 0, -0.1, 0, 0, -61, 0, 0, 0, 0, 0},
      {1, 2, 0, 0, 20, 0, 0, 0, 0, 0, 1.0, 0},
      {1, 2, 0, 0, -20, 0, -61, 0, 0, 0, 0, 0},
      {1, 3, 0, 0, 0, 0.01, 0, 0, 0, 0, scallopWidth, 0},
      {1, 3, 0, 0, 0, 1e-14, -61, 0, 0, 0, 0, 0},
      {1, 9, 0, 1, 1, 1, -61, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    CUTPARAMS_t cut{};
    cut.stepType = c.stepType;
    cut.stepCount = c.count;
    cut.stepDistance = c.distance;
    cut.stepPercent = c.percent;
    cut.scallopHeight = c.scallop;
    PATH3AXISPATTERNSTEP_t step{};
    // A marker value no row expects, so the check after a failure can tell that the spacing was
    // not written.
    step.spacing = -123;
    ScopedErrorRecorder errors;
    const int32_t status = Path3AxisPatternSpacing(c.radial, &cut, ball.get(), 2.5, &step);
    const std::string what = "radial " + std::to_string(c.radial) + " type " + std::to_string(c.stepType);
    ASSERT_EQ(status, c.status) << what;
    EXPECT_EQ(cut.stepCount, c.countAfter) << what;
    if (status < 0) {
      EXPECT_EQ(step.spacing, -123) << what;
      EXPECT_EQ(errors.Codes().back(), -61) << what;
      continue;
    }
    EXPECT_EQ(step.byCount, c.byCount) << what;
    EXPECT_EQ(step.count, c.countOut) << what;
    EXPECT_NEAR(step.angle, c.angle, 1e-15) << what;
    EXPECT_NEAR(step.spacing, c.spacing, 1e-12) << what;
  }
  PATH3AXISPATTERNSTEP_t step{};
  CUTPARAMS_t cut{};
  EXPECT_EQ(Path3AxisPatternSpacing(0, nullptr, ball.get(), 1, &step), -2);
  EXPECT_EQ(Path3AxisPatternSpacing(0, &cut, nullptr, 1, &step), -2);
}

// The box measures 6 by 8, so the diagonal is 10 and the radius 20, and the circle around (1, 2)
// starts and ends at x 21. Since the start lies at angle zero, a second point above the centre
// proves the direction. An empty box or a null centre gives -2.
TEST(Path3AxisPatternDefaultRegion, CircleOfTwiceThePartDiagonal) {
  const BOX_t box{-3, -4, 0, 3, 4, 0};  // diagonal 10
  const POINT3_t centre{1, 2, 0};
  TRACE_t* circle = nullptr;
  ASSERT_EQ(Path3AxisPatternDefaultRegion(&centre, &box, &circle), 0);
  const std::vector<POINT3_t> points = TracePositions(circle);
  ASSERT_EQ(points.size(), 4u);
  ExpectPointNear(points.front(), {21, 2, 0}, 1e-12);
  ExpectPointNear(points.back(), {21, 2, 0}, 1e-12);
  for (const POINT3_t& p : points) EXPECT_NEAR(std::hypot(p.x - 1, p.y - 2), 20, 1e-12);
  EXPECT_GT(points[1].y, 2);  // counter-clockwise
  RingFree(&circle);

  BOX_t empty{};
  BoxInitEmpty(&empty);
  EXPECT_EQ(Path3AxisPatternDefaultRegion(&centre, &empty, &circle), -2);
  EXPECT_EQ(Path3AxisPatternDefaultRegion(nullptr, &box, &circle), -2);
}

// Both drivers over the dome, with and without region curves, an avoid
// circle and four step-down levels: a complete toolpath, no position below
// the surface by more than the inside tolerance, tips inside the region and
// out of the avoid circle, every level in its band; the spiral's scallop on
// the plate within the step's and the radial lines on the plate at equal
// angles.
TEST_F(PatternDrivers, FinishTheDome) {
  struct Case {
    const char* name;
    Driver driver;
    bool regions, avoid, levelled;
  };
  const Case cases[] = {
      {"spiral", Path3AxisSpiralFinish, true, false, false}, {"spiral", Path3AxisSpiralFinish, true, true, false},
      {"spiral", Path3AxisSpiralFinish, true, true, true},   {"spiral", Path3AxisSpiralFinish, false, false, false},
      {"radial", Path3AxisRadialFinish, true, false, false}, {"radial", Path3AxisRadialFinish, true, true, false},
      {"radial", Path3AxisRadialFinish, true, true, true},   {"radial", Path3AxisRadialFinish, false, false, false},
  };
  const MILLTOOL_t& tool = *rig_.Context()->tool;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " regions " << c.regions << " avoid " << c.avoid << " levels "
                                    << c.levelled);
    // The driver's address tells the two patterns apart, so the table needs no separate flag.
    const bool radial = c.driver == Path3AxisRadialFinish;
    cut_.multipleStepdownOn = c.levelled ? 1 : 0;
    cut_.stepdownType = ZKTAX_STEPDOWNNUM;
    cut_.stepdownCount = 4;
    // The Z of 3 is there to be cleared: the driver must keep X and Y and write Z 0 back. It is
    // set again for each case because the previous run has overwritten it.
    cut_.patternCentre = {0, 0, 3};
    cut_.stepType = radial ? ZKTAX_STEPNUM : ZKTAX_STEPDIST;
    cut_.stepCount = 26;  // 25 lines
    TraceListPtr curves = c.regions ? RegionCurves(c.avoid) : TraceListPtr();
    ToolpathPtr toolpath = FramedToolpath();
    ASSERT_EQ(Run(c.driver, curves.get(), toolpath.get()), 0);
    ExpectPointNear(cut_.patternCentre, {0, 0, 0}, 0, "centre kept, Z 0");
    if (radial) {
      EXPECT_EQ(cut_.stepCount, 26);
    }

    const std::vector<LevelledPosition> walked = WalkLevels(toolpath.get());
    ASSERT_GT(walked.size(), 2u);
    // The toolpath must begin and end with non-cutting positions at one common height.
    EXPECT_FALSE(Cutting(walked.front().code));
    EXPECT_FALSE(Cutting(walked.back().code));
    EXPECT_NEAR(walked.front().point.z, walked.back().point.z, 1e-9);
    const std::vector<double> heights = c.levelled ? LevelHeights() : std::vector<double>{};
    int32_t cuts = 0, deepest = -1;
    double farthest = 0;
    const double lineAngle = 2 * kPi / 25;
    for (const LevelledPosition& p : walked) {
      if (!Cutting(p.code)) continue;
      // The brute-force drop is slow under the sanitizers: every third position.
      if (cuts++ % 3 == 0) {
        // The reference is an independent drop of the tool onto the mesh at the same X and Y. The
        // position may lie below it by the inside tolerance, plus 1e-9 for rounding.
        EXPECT_GE(p.point.z, reference_.BruteDrop(tool, p.point.x, p.point.y) - kTol - 1e-9)
            << p.point.x << " " << p.point.y;
      }
      const double rho = std::hypot(p.point.x, p.point.y);
      farthest = std::max(farthest, std::max(std::fabs(p.point.x), std::fabs(p.point.y)));
      if (c.regions) {
        EXPECT_LE(std::max(std::fabs(p.point.x), std::fabs(p.point.y)), kRegionHalf + kTol);
      }
      if (c.avoid) {
        EXPECT_GE(std::hypot(p.point.x - kAvoidX, p.point.y), kAvoidRadius * std::cos(kPi / kAvoidSides) - kTol)
            << p.point.x << " " << p.point.y;
      }
      // Only plain cut moves are held to the lines. Close to the centre a tiny offset turns into a
      // large angle, so positions within 1 are left out, and beyond that the permitted angle error
      // shrinks as the radius grows.
      if (radial && p.code == CLS_MOTION_CUT && rho > 1) {
        const double turns = std::atan2(p.point.y, p.point.x) / lineAngle;
        EXPECT_NEAR(turns, std::round(turns), 1e-6 / rho) << p.point.x << " " << p.point.y;
      }
      if (c.levelled) {
        // These two stop the test before the level is used as an index, which would otherwise run
        // outside the heights.
        ASSERT_GE(p.level, 0);
        ASSERT_LT(p.level, static_cast<int32_t>(heights.size()));
        // A level's band runs from its own height up to the height of the level before it. The
        // first level has no ceiling to check.
        EXPECT_GE(p.point.z, heights[p.level] - 1e-6);
        if (p.level > 0) {
          EXPECT_LE(p.point.z, heights[p.level - 1] + 1e-6);
        }
        deepest = std::max(deepest, p.level);
      } else {
        EXPECT_EQ(p.level, -1);
      }
    }
    EXPECT_GT(cuts, 100);
    if (c.levelled) {
      // Index 3 is the last of the four step-downs, so cutting must have reached the bottom level.
      EXPECT_EQ(deepest, 3);
    }
    // Without region curves the passes reach the plate's edge.
    if (!c.regions) {
      EXPECT_GT(farthest, kPlate - 1);
    }
    if (!radial && !c.levelled) {
      // The scallop that passes 1.5 apart leave with a ball of radius 3 on a flat: 3 - sqrt(9 -
      // 0.5625) is about 0.095, and the tolerance brings the limit to about 0.105.
      const double allowed = kBall - std::sqrt(kBall * kBall - kStep * kStep / 4) + kTol;
      // The ring lies where the ball rests on the plate alone. Touching both dome and plate, the
      // ball's centre is 13 from the dome's centre and 3 high, so about 12.65 out, and the ring
      // starts at 14. Its outer radius of 16.5 stays inside the region's 18.
      EXPECT_LE(PlateScallop(toolpath.get(), kBall, 14.0, 16.5, 0.1), allowed);
    }
  }
}

// Both drivers must return -20 on a cancel and leave no cut positions behind, having asked the
// monitor at least once.
TEST_F(PatternDrivers, CancelAfterTheRadialPatternEmptiesTheToolpath) {
  for (const Driver driver : {Path3AxisRadialFinish, Path3AxisSpiralFinish}) {
    FakeProgressMonitor monitor(1);
    TraceListPtr curves = RegionCurves(false);
    ToolpathPtr toolpath = FramedToolpath();
    EXPECT_EQ(Run(driver, curves.get(), toolpath.get(), &monitor), -20);
    EXPECT_TRUE(CutPositions(toolpath.get()).empty());
    EXPECT_GE(monitor.CancelQueries(), 1);
  }
}

TEST_F(PatternDrivers, CentreGivenRunsRepeatAndComputedCentreIsWritten) {
  for (const Driver driver : {Path3AxisSpiralFinish, Path3AxisRadialFinish}) {
    cut_.patternCentre = {1, 2, 5};
    std::vector<std::vector<POINT3_t>> runs;
    // The first run gets a centre with Z 5 and the second the written-back one with Z 0. Equal cut
    // positions therefore also show that the Z given has no influence on them.
    for (int32_t run = 0; run < 2; ++run) {
      TraceListPtr curves = RegionCurves(false);
      ToolpathPtr toolpath = FramedToolpath();
      ASSERT_EQ(Run(driver, curves.get(), toolpath.get()), 0);
      ExpectPointNear(cut_.patternCentre, {1, 2, 0}, 0);
      runs.push_back(CutPositions(toolpath.get()));
    }
    ExpectTracePositionsEqual(runs[1], runs[0]);

    cut_.centreGiven = 0;
    // A 16 by 16 square, so the inscribed circle's centre and the centroid coincide and one
    // expected value serves both drivers. The centre left over from the runs above is (1, 2), so
    // (4, 0) can only come from the computation.
    TraceListPtr curves(TraceListFromTraces({RectangleTrace(-4, -8, 12, 8, true)}));
    ToolpathPtr toolpath = FramedToolpath();
    ASSERT_EQ(Run(driver, curves.get(), toolpath.get()), 0);
    // The spiral's inscribed-circle centre, the radial's centroid: (4, 0).
    ExpectPointNear(cut_.patternCentre, {4, 0, 0}, 0.01);
    // The next driver's repeated runs need the given centre again.
    cut_.centreGiven = 1;
  }
}

TEST_F(PatternDrivers, RadialCountZeroBecomesOneAndGivesThreeLines) {
  cut_.stepType = ZKTAX_STEPNUM;
  cut_.stepCount = 0;
  TraceListPtr curves = RegionCurves(false);
  ToolpathPtr toolpath = FramedToolpath();
  ASSERT_EQ(Run(Path3AxisRadialFinish, curves.get(), toolpath.get()), 0);
  EXPECT_EQ(cut_.stepCount, 1);
  std::vector<int32_t> seen(3, 0);
  for (const LevelledPosition& p : WalkLevels(toolpath.get())) {
    // Positions near the centre are skipped because their angle says little about the line they
    // belong to.
    if (p.code != CLS_MOTION_CUT || std::hypot(p.point.x, p.point.y) < 1) continue;
    double a = std::atan2(p.point.y, p.point.x);
    if (a < -1e-9) a += 2 * kPi;
    const double third = a / (2 * kPi / 3);
    ASSERT_NEAR(third, std::round(third), 1e-6);
    ++seen[static_cast<size_t>(std::lround(third)) % 3];
  }
  for (const int32_t count : seen) EXPECT_GT(count, 0);
}

TEST_F(PatternDrivers, UnnestedRegionsAreFilledOneByOne) {
  // A square inside the plate's square: nested it is an island and stays
  // uncut; unnested it is a region of its own.
  for (const int32_t unnested : {0, 1}) {
    cut_.regionsUnnested = unnested;
    TraceListPtr curves(TraceListFromTraces({RectangleTrace(-kRegionHalf, -kRegionHalf, kRegionHalf, kRegionHalf, true),
                                             RectangleTrace(-5, -5, 5, 5, true)}));
    ToolpathPtr toolpath = FramedToolpath();
    ASSERT_EQ(Run(Path3AxisSpiralFinish, curves.get(), toolpath.get()), 0);
    int32_t inside = 0;
    for (const POINT3_t& p : CutPositions(toolpath.get())) {
      // The margin leaves out positions on the square's border, which the passes around the island
      // may reach even when its inside stays uncut.
      if (std::max(std::fabs(p.x), std::fabs(p.y)) < 5 - kTol) ++inside;
    }
    if (unnested != 0) {
      EXPECT_GT(inside, 10);
    } else {
      EXPECT_EQ(inside, 0);
    }
  }
}

// The failure may come from the spacing or only later: a radial distance of 0 passes
// Path3AxisPatternSpacing, yet the driver still has to end with -61. Distances like 1e-300 are
// positive and must be refused as well.
TEST_F(PatternDrivers, BadSpacingFailsWithAnEmptyToolpath) {
  struct Case {
    Driver driver;
    int32_t stepType;
    double distance, scallop;
  };
  const Case cases[] = {
      {Path3AxisSpiralFinish, ZKTAX_STEPDIST, 0, 0},      {Path3AxisSpiralFinish, ZKTAX_STEPDIST, -1, 0},
      {Path3AxisSpiralFinish, ZKTAX_STEPDIST, 1e-300, 0}, {Path3AxisSpiralFinish, 3, 0, 1e-14},
      {Path3AxisSpiralFinish, 7, 1, 1},                   {Path3AxisRadialFinish, ZKTAX_STEPDIST, 0, 0},
      {Path3AxisRadialFinish, ZKTAX_STEPDIST, 1e-300, 0}, {Path3AxisRadialFinish, 3, 0, 1e-14},
  };
  for (const Case& c : cases) {
    cut_.stepType = c.stepType;
    cut_.stepDistance = c.distance;
    cut_.scallopHeight = c.scallop;
    TraceListPtr curves = RegionCurves(false);
    ToolpathPtr toolpath = FramedToolpath();
    ScopedErrorRecorder errors;
    EXPECT_EQ(Run(c.driver, curves.get(), toolpath.get()), -61) << c.stepType << " " << c.distance;
    EXPECT_TRUE(CutPositions(toolpath.get()).empty());
  }
}

TEST_F(PatternDrivers, CentreCircleKeepsTheToolOffTheCentre) {
  // Over the dome's top, with and without an island elsewhere (the radial
  // pattern then puts the circle into the tree); every circle is freed once.
  for (const Driver driver : {Path3AxisSpiralFinish, Path3AxisRadialFinish}) {
    for (const bool withIsland : {false, true}) {
      cut_.centreCircleRadius = 2.0;
      cut_.patternCentre = {0, 0, 0};
      TraceListPtr curves = RegionCurves(false);
      if (withIsland) {
        TRACELISTNODE_t* head = curves.release();
        EXPECT_EQ(TraceListAppendTrace(RectangleTrace(12, 12, 15, 15, true), &head), 0);
        curves.reset(head);
      }
      ToolpathPtr toolpath = FramedToolpath();
      ASSERT_EQ(Run(driver, curves.get(), toolpath.get()), 0);
      const std::vector<POINT3_t> cuts = CutPositions(toolpath.get());
      ASSERT_FALSE(cuts.empty());
      // Measured in X and Y only, so the height of the dome plays no part; the tolerance allows
      // for the circle's approximation.
      for (const POINT3_t& p : cuts) EXPECT_GT(std::hypot(p.x, p.y), 2.0 - kTol);
    }
  }
}

TEST_F(PatternDrivers, OnlyAvoidCurvesIsNothingToMachine) {
  for (const Driver driver : {Path3AxisSpiralFinish, Path3AxisRadialFinish}) {
    TraceListPtr curves(TraceListFromTraces({PolygonTrace(kAvoidX, 0, kAvoidRadius, kAvoidSides, true)}));
    curves->nodeFlags = TRACENODE_AVOID;
    ToolpathPtr toolpath = FramedToolpath();
    ScopedErrorRecorder errors;
    EXPECT_EQ(Run(driver, curves.get(), toolpath.get()), -79);
    EXPECT_TRUE(CutPositions(toolpath.get()).empty());
    // The caller's list must come back with its one curve still in it, even though the run fails
    // with -79.
    EXPECT_EQ(TraceListCount(curves.get()), 1);
  }
}
