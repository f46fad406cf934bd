// Real toolpaths stepped and cut into a box stock: every cell against an
// oracle's height field over the same moves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "alloc.h"
#include "cls_fixture.h"
#include "clsappend.h"
#include "clsmotion.h"
#include "cutsim.h"
#include "gbuff.h"
#include "gridsim.h"
#include "gridsim_fixture.h"
#include "mop.h"
#include "sim.h"

namespace {

class GridSimToolpathTest : public testing::Test {
 protected:
  void SetUp() override { GridSimReset(); }
  void TearDown() override { GridSimReset(); }
};

void Goto(CLS_t* toolpath, double x, double y, double z) {
  const POINT3_t point{x, y, z};
  ASSERT_EQ(ClsAppendGoto(&point, nullptr, toolpath), 0);
}

void Transfer(CLS_t* toolpath, double x, double y, double z) {
  ASSERT_EQ(ClsAppendColor(CLS_MOTION_TRANSFER, toolpath), 0);
  Goto(toolpath, x, y, z);
}

// An arc about the vertical axis through centre, counter-clockwise, to end.
void ArcTo(CLS_t* toolpath, double cx, double cy, double radius, double x, double y, double z) {
  const POINT3_t centre{cx, cy, z}, axis{0, 0, 1};
  ASSERT_EQ(ClsAppendArc(&centre, &axis, radius, toolpath, nullptr), 0);
  Goto(toolpath, x, y, z);
}

// A pocket 60 x 40 x 10 (corner radius 5) round an island of diameter 20 at
// (30, 20), cut at four levels by a flat tool of diameter 6: at each level
// the rounded wall pass, a rectangle pass, and two full circles round the
// island, joined by transfers above the stock.
void PocketToolpath(CLS_t* toolpath) {
  for (const double z : {-2.5, -5.0, -7.5, -10.0}) {
    Transfer(toolpath, 5, 3, 5);
    Goto(toolpath, 5, 3, z);
    Goto(toolpath, 55, 3, z);
    ArcTo(toolpath, 55, 5, 2, 57, 5, z);
    Goto(toolpath, 57, 35, z);
    ArcTo(toolpath, 55, 35, 2, 55, 37, z);
    Goto(toolpath, 5, 37, z);
    ArcTo(toolpath, 5, 35, 2, 3, 35, z);
    Goto(toolpath, 3, 5, z);
    ArcTo(toolpath, 5, 5, 2, 5, 3, z);
    Goto(toolpath, 5, 3, 5);
    Transfer(toolpath, 7, 7, 5);
    Goto(toolpath, 7, 7, z);
    Goto(toolpath, 53, 7, z);
    Goto(toolpath, 53, 33, z);
    Goto(toolpath, 7, 33, z);
    Goto(toolpath, 7, 7, z);
    Goto(toolpath, 7, 7, 5);
    for (const double radius : {13.0, 17.0}) {
      Transfer(toolpath, 30 + radius, 20, 5);
      Goto(toolpath, 30 + radius, 20, z);
      ArcTo(toolpath, 30, 20, radius, 30 - radius, 20, z);
      ArcTo(toolpath, 30, 20, radius, 30 + radius, 20, z);
      Goto(toolpath, 30 + radius, 20, 5);
    }
  }
}

constexpr double kSphereRadius = 40;
constexpr double kBallRadius = 3;
constexpr double kPointSpacing = 1;
// The finish's points are refined until no chord of the ball's tip path
// dips more than this below the tip surface.
constexpr double kChordDip = 0.008;
constexpr double kInsideTolerance = 0.01;

// How far the point lies inside the hemisphere of radius 40 at (50, 50) on
// the plate at z 0 (0 outside).
double DepthInPart(double x, double y, double z) {
  const double rho = std::sqrt((x - 50) * (x - 50) + (y - 50) * (y - 50) + z * z);
  return std::max({0.0, kSphereRadius - rho, -z});
}

// The tip of a ball resting on the hemisphere of radius 40 at (50, 50) on a
// plate at z 0: the centre on the offset sphere or the offset plate.
double BallTipZ(double x, double y) {
  const double offset = kSphereRadius + kBallRadius;
  const double rho2 = (x - 50) * (x - 50) + (y - 50) * (y - 50);
  const double centre = rho2 < offset * offset ? std::max(std::sqrt(offset * offset - rho2), kBallRadius) : kBallRadius;
  return centre - kBallRadius;
}

// Points from a (included) to b (excluded), a chord split while a point of
// it dips more than kChordDip below the ball's tip surface.
void AppendRefined(CLS_t* toolpath, double ax, double bx, double y, int32_t depth) {
  const double az = BallTipZ(ax, y), bz = BallTipZ(bx, y);
  double dip = 0;
  for (int32_t i = 1; i < 8; ++i) {
    const double t = i / 8.0;
    dip = std::max(dip, BallTipZ(ax + t * (bx - ax), y) - (az + t * (bz - az)));
  }
  if (dip > kChordDip && depth < 12) {
    AppendRefined(toolpath, ax, (ax + bx) / 2, y, depth + 1);
    AppendRefined(toolpath, (ax + bx) / 2, bx, y, depth + 1);
    return;
  }
  Goto(toolpath, ax, y, az);
}

// Zigzag passes along X every 2 mm over the 100 x 100 plate, points every
// 1 mm dropped onto the part and refined on the curved and steep parts,
// after a transfer from above.
void FinishToolpath(CLS_t* toolpath) {
  Transfer(toolpath, 0, 0, 50);
  bool forward = true;
  for (int32_t row = 0; row <= 50; ++row) {
    const double y = 2.0 * row;
    for (int32_t i = 0; i < 100; ++i) {
      const double from = forward ? i * kPointSpacing : 100 - i * kPointSpacing;
      AppendRefined(toolpath, from, forward ? from + kPointSpacing : from - kPointSpacing, y, 0);
    }
    Goto(toolpath, forward ? 100 : 0, y, BallTipZ(forward ? 100 : 0, y));
    forward = !forward;
  }
}

// The lowest point of the swept ball above each cell: the lowest z at which
// (x, y, z) lies within R of the centre segment, by bisection on the
// distance. Shares nothing with the engine's profile heights.
void SweptBallCut(const POINT3_t& start, const POINT3_t& end, double radius, ORACLEFIELD_t* field) {
  const POINT3_t c0{start.x, start.y, start.z + radius}, c1{end.x, end.y, end.z + radius};
  const POINT3_t axis = MathSub(c1, c0);
  const double axisLength2 = MathDot(axis, axis);
  const auto distance2 = [&](const POINT3_t& p) {
    const double t = axisLength2 > 0 ? std::clamp(MathDot(MathSub(p, c0), axis) / axisLength2, 0.0, 1.0) : 0.0;
    const POINT3_t q = MathSub(p, MathAdd(c0, MathScale(axis, t)));
    return MathDot(q, q);
  };
  const int32_t x0 = std::max(0, static_cast<int32_t>(std::floor((std::min(start.x, end.x) - radius - field->xmin) / field->dx)));
  const int32_t x1 = std::min(field->nx - 1, static_cast<int32_t>(std::ceil((std::max(start.x, end.x) + radius - field->xmin) / field->dx)));
  const int32_t y0 = std::max(0, static_cast<int32_t>(std::floor((std::min(start.y, end.y) - radius - field->ymin) / field->dy)));
  const int32_t y1 = std::min(field->ny - 1, static_cast<int32_t>(std::ceil((std::max(start.y, end.y) + radius - field->ymin) / field->dy)));
  const double xyLength2 = (end.x - start.x) * (end.x - start.x) + (end.y - start.y) * (end.y - start.y);
  for (int32_t ix = x0; ix <= x1; ++ix) {
    for (int32_t iy = y0; iy <= y1; ++iy) {
      double& cell = field->z[iy + static_cast<int64_t>(ix) * field->ny];
      if (cell <= std::min(start.z, end.z)) continue;
      const double px = field->xmin + ix * field->dx, py = field->ymin + iy * field->dy;
      // The centre height over the nearest point of the segment's XY shadow lies inside.
      const double t = xyLength2 > 0 ? std::clamp(((px - c0.x) * axis.x + (py - c0.y) * axis.y) / xyLength2, 0.0, 1.0) : 0.0;
      double hi = c0.z + t * axis.z;
      if (distance2({px, py, hi}) > radius * radius) continue;
      double lo = std::min(c0.z, c1.z) - radius - 1e-9;
      for (int32_t i = 0; i < 80 && hi - lo > 1e-12; ++i) {
        const double mid = (lo + hi) / 2;
        (distance2({px, py, mid}) <= radius * radius ? hi : lo) = mid;
      }
      cell = std::min(cell, hi);
    }
  }
}

struct CutRun {
  GBuffPtr grid;
  ORACLEFIELD_t oracle;
  int32_t moves = 0;
};

// Steps the operation's toolpath, cuts every move with the engine through
// the stepper and with the oracle.
template <class Oracle>
void StepAndCut(CLS_t* toolpath, TOOL_t* tool, CutRun* run, const Oracle& oracle) {
  auto* op = static_cast<MOP_t*>(AllocZeroed(1, sizeof(MOP_t)));
  op->type = 1;
  op->tool = tool;
  op->toolpath = toolpath;
  RING_t* ring = nullptr;
  ASSERT_EQ(RingCreate(sizeof(MOP_t*), &ring), 0);
  ASSERT_EQ(RingAppend(ring, &op), 0);
  CUTSIM_t simulation{};
  simulation.frame = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  simulation.grid = run->grid.get();
  SIMSTEPPER_t* stepper = nullptr;
  ASSERT_EQ(SimStepperOpen(ring, nullptr, nullptr, 1, &stepper), 0);
  ASSERT_EQ(SimStepperAttachCutSim(stepper, &simulation), 0);
  for (;;) {
    int32_t finished = 0;
    ASSERT_EQ(SimStepperNext(stepper, &finished), 0);
    if (finished != 0) break;
    EXPECT_EQ(GridSimCutMove(stepper), 1);
    oracle(stepper->previousFrame.origin, stepper->currentFrame.origin, &run->oracle);
    ++run->moves;
  }
  ASSERT_EQ(SimStepperFree(&stepper), 0);
  EXPECT_EQ(simulation.stepper, nullptr);
  RingFree(&ring);
  AllocFree(op);
}

void ExpectEqualFields(const GBUFF_t* grid, const ORACLEFIELD_t& oracle, const char* name) {
  int32_t failures = 0;
  for (size_t i = 0; i < oracle.z.size() && failures < 5; ++i) {
    if (std::fabs(grid->z[i] - oracle.z[i]) > 1e-5) {
      ++failures;
      ADD_FAILURE() << name << ": cell (" << i / oracle.ny << ", " << i % oracle.ny << ") engine " << grid->z[i]
                    << ", oracle " << oracle.z[i];
    }
  }
}

}  // namespace

TEST_F(GridSimToolpathTest, PocketWithIslandMatchesTheOracle) {
  const ToolPtr flat = MakeMillHolder(MILL_FLAT, 6, 0, 0);
  ToolpathPtr toolpath = NewToolpath();
  PocketToolpath(toolpath.get());
  CutRun run;
  run.grid = MakeFlatGrid(-5, -5, 351, 251, 0.2, 0);
  run.oracle = OracleFromGrid(run.grid.get());
  const ToolOracle oracle(flat.get());
  StepAndCut(toolpath.get(), flat.get(), &run,
             [&](const POINT3_t& a, const POINT3_t& b, ORACLEFIELD_t* field) { oracle.Cut(a, b, field); });
  EXPECT_GT(run.moves, 100);
  ExpectEqualFields(run.grid.get(), run.oracle, "pocket");
  const auto index = [](double x, double y) { return std::lround((y + 5) / 0.2) + std::lround((x + 5) / 0.2) * 251; };
  const auto at = [&](double x, double y) { return run.grid->z[index(x, y)]; };
  EXPECT_EQ(at(30, 20), 0.0f) << "the island stands";
  EXPECT_EQ(at(30, 29.8), 0.0f) << "the island's rim";
  EXPECT_EQ(at(30, 30.2), -10.0f) << "beside the island";
  EXPECT_EQ(at(1, 1), 0.0f) << "the pocket's corner radius";
  EXPECT_EQ(at(10, 0.2), -10.0f) << "the wall pass";
  EXPECT_EQ(run.grid->flags[index(10, 3)] & (GRIDSIM_FLAG_TOUCHED | GRIDSIM_FLAG_TRANSFER), GRIDSIM_FLAG_TOUCHED);
  EXPECT_EQ(run.grid->flags[index(30, 20)], 0) << "never touched";
}

TEST_F(GridSimToolpathTest, FinishOverTheHemisphereMatchesTheOracleAndDoesNotGouge) {
  const ToolPtr ball = MakeMillHolder(MILL_BALL, 2 * kBallRadius, kBallRadius, 0);
  ToolpathPtr toolpath = NewToolpath();
  FinishToolpath(toolpath.get());
  CutRun run;
  run.grid = MakeFlatGrid(0, 0, 501, 501, 0.2, 45);
  run.oracle = OracleFromGrid(run.grid.get());
  StepAndCut(toolpath.get(), ball.get(), &run, [](const POINT3_t& a, const POINT3_t& b, ORACLEFIELD_t* field) {
    SweptBallCut(a, b, kBallRadius, field);
  });
  EXPECT_GT(run.moves, 5000);
  ExpectEqualFields(run.grid.get(), run.oracle, "finish");
  double deepest = 0;
  for (int32_t ix = 0; ix < 501; ++ix) {
    for (int32_t iy = 0; iy < 501; ++iy) deepest = std::max(deepest, DepthInPart(ix * 0.2, iy * 0.2, run.grid->z[iy + ix * 501]));
  }
  EXPECT_LE(deepest, kInsideTolerance);
  EXPECT_NEAR(run.grid->z[250 + 250 * 501], 40.0f, kInsideTolerance) << "the top of the hemisphere";
}

// Positions in a toolpath's own coordinate system are cut where they lie in
// the simulation's frame.
TEST_F(GridSimToolpathTest, ToolpathFrameAndMissingParts) {
  const ToolPtr flat = MakeMillHolder(MILL_FLAT, 2, 0, 0);
  ToolpathPtr toolpath = NewToolpath();
  toolpath->msys = {{10, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};  // turned 90 degrees about Z, moved 10 along X
  Goto(toolpath.get(), 2, 0, 5);
  Goto(toolpath.get(), 2, 0, -1);
  CutRun run;
  run.grid = MakeFlatGrid(0, -5, 101, 51, 0.2, 0);
  run.oracle = OracleFromGrid(run.grid.get());
  StepAndCut(toolpath.get(), flat.get(), &run, [](const POINT3_t&, const POINT3_t&, ORACLEFIELD_t*) {});
  const auto at = [&](double x, double y) { return run.grid->z[std::lround((y + 5) / 0.2) + std::lround(x / 0.2) * 51]; };
  EXPECT_EQ(at(10, 2), -1.0f) << "local (2, 0) lies at (10, 2)";
  EXPECT_EQ(at(12, 0), 0.0f);

  SIMSTEPPER_t* stepper = nullptr;
  EXPECT_EQ(GridSimCutMove(nullptr), 0);
  ASSERT_EQ(SimStepperOpen(nullptr, nullptr, nullptr, 1, &stepper), 0);
  EXPECT_EQ(GridSimCutMove(stepper), 0) << "no operation";
  ASSERT_EQ(SimStepperFree(&stepper), 0);
}
