/*
 * Cuts moves into grids of stock heights with the simulation engine and checks the result against
 * an independent oracle, closed-form volumes, cell flags and return codes. The engine keeps the
 * current tool and its cached setup between calls, so a test resets it, builds a flat grid, sets
 * the tool with a motion number and then cuts segment by segment. The case tables at the top feed
 * the oracle comparison, while the later tests build their own small grids. Heights and flags are
 * indexed iy + ix * ny, so neighbours in y are adjacent in memory.
 */
#include "gridsim.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "gbuff.h"
#include "gridsim_fixture.h"
#include "ttool.h"

namespace {

// The tool passed to GridSimSetTool outlives the call, so the engine is reset on both sides of a
// test. Without that, the "no tool yet" check in BadInputCutsNothing could find a tool left by an
// earlier test, and the engine could keep a pointer to a holder that has already been destroyed.
class GridSimTest : public testing::Test {
 protected:
  void SetUp() override { GridSimReset(); }
  void TearDown() override { GridSimReset(); }
};

struct ToolCase {
  std::string name;
  int32_t kind;  // TOOLKIND_MILL or TOOLKIND_DRILL
  int32_t type;
  double diameter, cornerRadius, angle;  // mills: taper angle; drills: tip angle
  bool exactRamps;  // ramps must match the oracle, not only stay above it
};

// Any kind other than TOOLKIND_MILL becomes a drill, built from diameter and angle alone. The type
// and cornerRadius of a drill row are therefore ignored and stand at 0 in the table.
ToolPtr MakeTool(const ToolCase& c) {
  return c.kind == TOOLKIND_MILL ? MakeMillHolder(c.type, c.diameter, c.cornerRadius, c.angle)
                                 : MakeDrillHolder(c.diameter, c.angle);
}

const std::vector<ToolCase>& Tools() {
  static const std::vector<ToolCase> tools = {
      {"flat", TOOLKIND_MILL, MILL_FLAT, 6, 0, 0, true},
      {"ball", TOOLKIND_MILL, MILL_BALL, 6, 3, 0, true},
      {"bull", TOOLKIND_MILL, MILL_BULL, 6, 1, 0, false},
      {"taper tip", TOOLKIND_MILL, MILL_TAPER_TIP, 2, 0, 10, false},
      {"taper point", TOOLKIND_MILL, MILL_TAPER_POINT, 0, 0, 20, false},
      {"taper flat input", TOOLKIND_MILL, MILL_TAPER_FLAT_INPUT, 3, 0, 8, false},
      {"taper ball", TOOLKIND_MILL, MILL_TAPER_BALL, 0, 1.5, 10, false},
      {"taper bull", TOOLKIND_MILL, MILL_TAPER_BULL, 2, 0.5, 10, false},
      {"pointed drill", TOOLKIND_DRILL, 0, 6, 0, 118, true},
      {"flat drill", TOOLKIND_DRILL, 0, 6, 0, 0, true},
  };
  return tools;
}

struct MoveCase {
  std::string name;
  POINT3_t start, end;
};

// The moves start with a plunge from above to the start point, so that the
// start of every move is cut as it is in a toolpath.
const std::vector<MoveCase>& Moves() {
  static const std::vector<MoveCase> moves = {
      {"plunge", {0.13, 0.27, 5}, {0.13, 0.27, -2}},
      {"along x", {-4.03, 0.21, -1.5}, {4.4, 0.21, -1.5}},
      {"along -x", {4.4, -0.33, -1.5}, {-3.9, -0.33, -1.5}},
      {"along y", {0.4, -4.1, -2}, {0.4, 3.77, -2}},
      {"diagonal", {-3.3, -3.1, -1.5}, {3.3, 3.5, -1.5}},
      {"slope 0.37", {-4.2, -1.1, -1.25}, {4.0, 1.934, -1.25}},
      {"slope -2.6", {1.2, 4.3, -1.75}, {-1.8, -3.5, -1.75}},
      {"ramp down x", {-4.1, 0.3, -0.5}, {4.2, 0.3, -2.5}},
      {"ramp up y", {0.2, -4.0, -2.25}, {0.2, 3.9, -0.75}},
      {"ramp diagonal", {-3.0, 3.2, -0.25}, {3.6, -3.4, -2.0}},
      {"ramp slope 0.6", {-4.0, -2.3, -2.2}, {4.1, 2.56, -0.4}},
      {"steep ramp", {-0.5, 0.4, -0.2}, {0.7, 0.1, -2.4}},
  };
  return moves;
}

// A move is a ramp only if it travels more than 1e-6 both in XY and in Z. "steep ramp" qualifies
// with about 1.24 in XY and 2.2 in Z; "plunge" has no XY travel and "along x" no Z travel, so
// those two are compared exactly for all tools.
bool IsRamp(const MoveCase& m) {
  return std::hypot(m.end.x - m.start.x, m.end.y - m.start.y) > 1e-6 && std::fabs(m.end.z - m.start.z) > 1e-6;
}

}  // namespace

// Every cell against the oracle's exact lowest tool point, for every tool
// shape and every kind and direction of move.
TEST_F(GridSimTest, EveryCellMatchesTheOracle) {
  for (const ToolCase& toolCase : Tools()) {
    const ToolPtr tool = MakeTool(toolCase);
    ASSERT_NE(tool, nullptr) << toolCase.name;
    const ToolOracle oracle(tool.get());
    for (const MoveCase& move : Moves()) {
      GridSimReset();
      // The counts differ, 64 by 63, so that code mixing up nx and ny reaches wrong cells and
      // fails the comparison. The odd origin and the 0.35 cell keep cell centres off the round
      // coordinates of the tools and moves.
      const GBuffPtr grid = MakeFlatGrid(-11.03, -10.97, 64, 63, 0.35, 0);
      ASSERT_NE(grid, nullptr);
      // The oracle's field has to be taken before the first cut, so that both sides start from the
      // same uncut stock.
      ORACLEFIELD_t field = OracleFromGrid(grid.get());
      GridSimSetTool(tool.get(), 1);
      const POINT3_t above{move.start.x, move.start.y, 5};
      // For "plunge" the start is already at z 5, so this first segment has zero length, and the
      // engine must still report 1 for it.
      EXPECT_EQ(GridSimCutSegment(grid.get(), &above, &move.start), 1);
      EXPECT_EQ(GridSimCutSegment(grid.get(), &move.start, &move.end), 1);
      oracle.Cut(above, move.start, &field);
      oracle.Cut(move.start, move.end, &field);
      // For the other tools a ramp is checked from one side only: the engine may leave material
      // standing above the oracle's height, but may not cut more than 1e-5 below it.
      const bool exact = !IsRamp(move) || toolCase.exactRamps;
      int32_t failures = 0;
      int32_t lowered = 0;
      for (size_t i = 0; i < field.z.size() && failures < 3; ++i) {
        const double engine = grid->z[i];
        // The stock top is at 0, so a height under -1e-9 means the cell was really cut.
        lowered += engine < -1e-9 ? 1 : 0;
        const bool ok = exact ? std::fabs(engine - field.z[i]) <= 1e-5 : engine >= field.z[i] - 1e-5;
        if (!ok) {
          ++failures;
          ADD_FAILURE() << toolCase.name << ", " << move.name << ": cell " << i << " (ix " << i / field.ny << ", iy "
                        << i % field.ny << ") engine " << engine << ", oracle " << field.z[i];
        }
      }
      // Guards against an empty success: if neither engine nor oracle cut anything, all heights
      // would still agree at 0.
      EXPECT_GT(lowered, 0) << toolCase.name << ", " << move.name;
    }
  }
}

// The removed volume against the analytic volume of simple cuts at a cell
// of a fifteenth of the radius.
TEST_F(GridSimTest, RemovedVolumeMatchesTheAnalyticValue) {
  const double r = 3, d = 2, length = 10, cell = r / 15;
  struct Case {
    std::string name;
    int32_t type;
    std::vector<POINT3_t> path;
    double volume;
  };
  // The slot's cross-section is a circular segment of depth d, multiplied by the length; the two
  // rounded ends together make one spherical cap. With r 3 and d 2 that is 10 * 8.250 + 29.32 =
  // 111.82.
  const double ballSlot = length * (r * r * std::acos((r - d) / r) - (r - d) * std::sqrt(2 * r * d - d * d)) +
                          M_PI * d * d * (3 * r - d) / 3;
  EXPECT_NEAR(ballSlot, 111.82, 0.01);
  // The flat ramp sinks from 0 to -d along its length, so the straight part removes half of a full
  // slot, d * r * length, while the disc at the deep end still adds d * pi * r * r. The diagonal
  // path runs 7.071 in both x and y, which is again a length of 10, so it shares the ball slot's
  // volume.
  const std::vector<Case> cases = {
      {"flat plunge", MILL_FLAT, {{0.03, 0.11, 5}, {0.03, 0.11, -d}}, M_PI * r * r * d},
      {"flat slot", MILL_FLAT, {{-5, 0.11, 5}, {-5, 0.11, -d}, {5, 0.11, -d}}, d * (2 * r * length + M_PI * r * r)},
      {"ball slot", MILL_BALL, {{-5, 0.11, 5}, {-5, 0.11, -d}, {5, 0.11, -d}}, ballSlot},
      {"flat ramp", MILL_FLAT, {{-5, 0.11, 5}, {-5, 0.11, 0}, {5, 0.11, -d}}, d * (r * length + M_PI * r * r)},
      {"flat slot along y", MILL_FLAT, {{0.1, 5, 5}, {0.1, 5, -d}, {0.1, -5, -d}}, d * (2 * r * length + M_PI * r * r)},
      {"diagonal ball slot", MILL_BALL, {{-3.5355, -3.5355, 5}, {-3.5355, -3.5355, -d}, {3.5355, 3.5355, -d}},
       ballSlot},
  };
  for (const Case& c : cases) {
    GridSimReset();
    const ToolPtr tool = MakeMillHolder(c.type, 2 * r, c.type == MILL_BALL ? r : 0, 0);
    const GBuffPtr grid = MakeFlatGrid(-10, -10, 101, 101, cell, 0);
    GridSimSetTool(tool.get(), 1);
    for (size_t i = 1; i < c.path.size(); ++i) ASSERT_EQ(GridSimCutSegment(grid.get(), &c.path[i - 1], &c.path[i]), 1);
    EXPECT_NEAR(RemovedVolume(grid.get(), 0), c.volume, 0.01 * c.volume) << c.name;
  }
}

TEST_F(GridSimTest, FlagsOfCutAndTouchedCells) {
  const ToolPtr tool = MakeMillHolder(MILL_FLAT, 2, 0, 0);
  const GBuffPtr grid = MakeFlatGrid(-3, -3, 13, 13, 0.5, 0);
  for (int32_t i = 0; i < 13 * 13; ++i) grid->flags[i] = 0x1000 | 0x1;  // a contour mark and a foreign bit
  const auto at = [&](int32_t ix, int32_t iy) { return iy + ix * 13; };
  // Cell (6, 6) lies at x -3 + 6 * 0.5 = 0, y 0, right under the tool, but its stock is already
  // lower than the tip at -0.5. It must keep both its height and its contour mark.
  grid->z[at(6, 6)] = -1.0f;     // below the plunge: untouched
  grid->z[at(7, 6)] = -0.5f;     // touched within 1e-6
  GridSimSetTool(tool.get(), 5);  // a TRANSFER move
  const POINT3_t above{0, 0, 5}, tip{0, 0, -0.5};
  ASSERT_EQ(GridSimCutSegment(grid.get(), &above, &tip), 1);
  EXPECT_EQ(grid->z[at(6, 6)], -1.0f);
  EXPECT_EQ(grid->flags[at(6, 6)], 0x1001);
  // The height already equals the tip's, so nothing is removed, yet the cell counts as touched:
  // the contour mark 0x1000 is cleared, 0x60 is set and the foreign bit 0x1 survives.
  EXPECT_EQ(grid->flags[at(7, 6)], 0x1 | 0x60);
  EXPECT_EQ(grid->z[at(6, 7)], -0.5f);
  EXPECT_EQ(grid->flags[at(6, 7)], 0x1 | 0x60);
  EXPECT_EQ(grid->flags[at(9, 6)], 0x1001) << "beyond the radius";
  // A cutting move over cut cells touches them: 0x40 without the transfer bit.
  GridSimSetTool(tool.get(), 1);
  const POINT3_t higher{0, 0, 5};
  ASSERT_EQ(GridSimCutSegment(grid.get(), &higher, &tip), 1);
  // The second pass lowers nothing, as the cell is at -0.5 already, but it must clear the 0x20
  // left by the transfer move.
  EXPECT_EQ(grid->flags[at(6, 7)], 0x1 | 0x40);
}

// A tool change sets the engine up again: every move is cut with its own tool.
TEST_F(GridSimTest, ToolChangeAndFreedBuffersSetUpAgain) {
  const ToolPtr wide = MakeMillHolder(MILL_FLAT, 6, 0, 0);
  const ToolPtr narrow = MakeMillHolder(MILL_FLAT, 1, 0, 0);
  const GBuffPtr grid = MakeFlatGrid(-10, -10, 81, 81, 0.25, 0);
  const POINT3_t above{-5, 0, 5}, tip{-5, 0, -1};
  GridSimSetTool(wide.get(), 1);
  ASSERT_EQ(GridSimCutSegment(grid.get(), &above, &tip), 1);
  const double wideVolume = RemovedVolume(grid.get(), 0);
  GridSimSetTool(narrow.get(), 1);
  const POINT3_t above2{5, 0, 5}, tip2{5, 0, -1};
  ASSERT_EQ(GridSimCutSegment(grid.get(), &above2, &tip2), 1);
  // The plunges are 10 apart with radii 3 and 0.5, so they don't overlap and the difference
  // belongs to the narrow tool alone.
  const double narrowVolume = RemovedVolume(grid.get(), 0) - wideVolume;
  EXPECT_NEAR(wideVolume, M_PI * 9, 0.05 * M_PI * 9);
  // The tolerance is wider here because the hole covers only about 12.6 cells of 0.0625 each, so a
  // single cell on the rim shifts the volume by some 8 percent.
  EXPECT_NEAR(narrowVolume, M_PI * 0.25, 0.1 * M_PI * 0.25);
  // The same holder with its record edited (a new id) sets up again too.
  const int32_t oldId = narrow->mill->id;
  // The mill record is rewritten in place with diameter 4, so the holder's address stays the same
  // and only the id tells the engine that its setup is stale.
  ASSERT_EQ(MToolSetFromGeometry(u"Mill", 1, 4, 0, 10, 60, 0, 0, 0, 0, 0, 0, 10, nullptr, narrow->mill), 0);
  ASSERT_NE(narrow->mill->id, oldId);
  const double before = RemovedVolume(grid.get(), 0);
  const POINT3_t above3{5, -6, 5}, tip3{5, -6, -1};
  // GridSimSetTool is deliberately not called again: the cut itself has to notice the new id. A
  // stale setup would remove about 0.8 instead of pi * 4.
  ASSERT_EQ(GridSimCutSegment(grid.get(), &above3, &tip3), 1);
  EXPECT_NEAR(RemovedVolume(grid.get(), 0) - before, M_PI * 4, 0.05 * M_PI * 4);
  // After the caches are freed the next cut sets up again.
  GridSimFreeWorkBuffers();
  const POINT3_t from{-5, 5, -1}, to{5, 5, -1};
  GridSimSetTool(wide.get(), 1);
  ASSERT_EQ(GridSimCutSegment(grid.get(), &from, &to), 1);
  // Column 40 is x -10 + 40 * 0.25 = 0 and row 60 is y 5. The earlier plunges don't reach this
  // cell, so its height comes from this slot alone.
  EXPECT_EQ(grid->z[60 + 40 * 81], -1.0f) << "the cell at (0, 5) under the wide slot";
}

TEST_F(GridSimTest, BadInputCutsNothing) {
  const ToolPtr tool = MakeMillHolder(MILL_FLAT, 6, 0, 0);
  const GBuffPtr grid = MakeFlatGrid(-5, -5, 21, 21, 0.5, 0);
  const std::vector<float> before(grid->z, grid->z + 21 * 21);
  const POINT3_t good{0, 0, -1};
  // The return value separates two outcomes: 0 when the engine cannot run at all (no tool, no grid
  // or an unusable one), and 1 when the call was handled, even if the move was skipped and cut
  // nothing.
  EXPECT_EQ(GridSimCutSegment(grid.get(), &good, &good), 0) << "no tool yet";
  GridSimSetTool(tool.get(), 1);
  const double nan = std::nan(""), inf = HUGE_VAL;
  for (const POINT3_t bad : {POINT3_t{nan, 0, -1}, POINT3_t{0, inf, -1}, POINT3_t{0, 0, -inf}}) {
    EXPECT_EQ(GridSimCutSegment(grid.get(), &good, &bad), 1);
    EXPECT_EQ(GridSimCutSegment(grid.get(), &bad, &good), 1);
  }
  // Finite but far away: nothing to cut, nothing converted out of range.
  const POINT3_t far{1e300, -1e300, -1}, farther{2e300, -1e300, -2};
  EXPECT_EQ(GridSimCutSegment(grid.get(), &far, &farther), 1);
  EXPECT_EQ(std::vector<float>(grid->z, grid->z + 21 * 21), before);

  struct Broken {
    std::string name;
    void (*breakIt)(GBUFF_t*);
  };
  for (const Broken& b : {Broken{"no heights", [](GBUFF_t* g) { g->z = nullptr; }},
                          Broken{"no flags", [](GBUFF_t* g) { g->flags = nullptr; }},
                          Broken{"no columns", [](GBUFF_t* g) { g->nx = 0; }},
                          Broken{"no rows", [](GBUFF_t* g) { g->ny = -1; }},
                          Broken{"no cell", [](GBUFF_t* g) { g->dx = 1e-15; }},
                          Broken{"no row cell", [](GBUFF_t* g) { g->dy = 0; }}}) {
    // This copies the struct but shares the height and flag arrays with the original. Each breakIt
    // changes only fields of the copy, so the original stays whole for the next case.
    GBUFF_t copy = *grid;
    b.breakIt(&copy);
    const POINT3_t above{0, 0, 5};
    // A cell size of 1e-15 is refused just like 0, although it is positive.
    EXPECT_EQ(GridSimCutSegment(&copy, &above, &good), 0) << b.name;
  }
  EXPECT_EQ(GridSimCutSegment(nullptr, &good, &good), 0);
}

TEST_F(GridSimTest, ToolsThatDoNotCutLeaveTheGrid) {
  TURNTOOL_t* insert = nullptr;
  ASSERT_EQ(TToolCreate(u"Rhombic", 0.4, 12.7, 4.76, 0, 0, 0, 0, 0, 0, 80, 0, 0, 0, 0, TTOOL_RHOMBIC, &insert), 0);
  TOOL_t* turning = nullptr;
  ASSERT_EQ(ToolCreate(TOOLKIND_TURN, insert, &turning, nullptr), 0);
  const ToolPtr turningHolder(turning);
  const ToolPtr dovetail = MakeMillHolder(MILL_DOVETAIL, 6, 1, 0);
  for (const TOOL_t* tool : {turningHolder.get(), dovetail.get()}) {
    if (tool == nullptr) continue;
    GridSimReset();
    const GBuffPtr grid = MakeFlatGrid(-5, -5, 21, 21, 0.5, 0);
    GridSimSetTool(tool, 1);
    const POINT3_t above{0, 0, 5}, tip{0, 0, -2}, end{3, 1, -2};
    // A tool without a cutting shape for the grid is not an error: the call returns 1 and the
    // heights stay as they were.
    EXPECT_EQ(GridSimCutSegment(grid.get(), &above, &tip), 1);
    EXPECT_EQ(GridSimCutSegment(grid.get(), &tip, &end), 1);
    EXPECT_EQ(RemovedVolume(grid.get(), 0), 0);
  }
}

TEST_F(GridSimTest, MoveAboveTheStockAndClassification) {
  const ToolPtr tool = MakeMillHolder(MILL_BALL, 6, 3, 0);
  const GBuffPtr grid = MakeFlatGrid(-5, -5, 21, 21, 0.5, 0);
  GridSimSetTool(tool.get(), 1);
  const uint32_t stamp = grid->stamp;
  const POINT3_t a{-3, 0, 0.5}, b{3, 1, 0.25};
  EXPECT_EQ(GridSimCutSegment(grid.get(), &a, &b), 1);
  EXPECT_EQ(RemovedVolume(grid.get(), 0), 0);
  // The tip stays at 0.25 or higher over stock at 0, and a move that changes no cell must leave
  // the grid's stamp alone too.
  EXPECT_EQ(grid->stamp, stamp);
  struct Case {
    POINT3_t start, end;
    int32_t kind;
  };
  // Travel below 1e-6 counts as none, separately in XY and in Z: 5e-7 sideways with 1 upwards is
  // still vertical, and 5e-7 upwards with 1 sideways is still horizontal.
  for (const Case& c : {Case{{0, 0, 0}, {0, 0, 1e-7}, GRIDSIM_MOVE_NONE}, Case{{0, 0, 0}, {5e-7, 0, 1}, GRIDSIM_MOVE_VERTICAL},
                        Case{{0, 0, 0}, {1, 0, 5e-7}, GRIDSIM_MOVE_HORIZONTAL}, Case{{0, 0, 0}, {1, 1, 1}, GRIDSIM_MOVE_RAMP}}) {
    POINT3_t direction{};
    // Starts at a value that no case expects, so a call that doesn't write the kind fails the
    // check.
    int32_t kind = -1;
    GridSimClassifyMove(&c.start, &c.end, &direction, &kind);
    EXPECT_EQ(kind, c.kind);
  }
  EXPECT_EQ(GridSimRoundHalfAway(2.5), 3);
  // Halves move away from zero on both sides; rounding by floor(x + 0.5) would give -2 here.
  EXPECT_EQ(GridSimRoundHalfAway(-2.5), -3);
}
