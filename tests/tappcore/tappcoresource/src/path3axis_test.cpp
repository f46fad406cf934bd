/*
 * Checks the 3-axis milling helpers against small hand-worked setups: clearance height, stepover,
 * step-down levels, collecting tool positions into traces and the gap to the level above. The
 * step-down tests follow one chain: the cut parameters and a Z range give a CUTLEVELS_t that
 * points back at the toolpath and holds an empty path for each level, passes are put into those
 * paths, and the merge appends them to that toolpath. The toolpath therefore has to outlive the
 * levels record. Several tests also pin what a failing call leaves in its output and how many
 * allocations a call makes.
 */
#include "path3axis.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "array.h"
#include "cls.h"
#include "cls_fixture.h"
#include "clsappend.h"
#include "clsmotion.h"
#include "clsprologue.h"
#include "cvgeom.h"
#include "error_recorder.h"
#include "tah.h"
#include "tpos.h"
#include "error.h"
#include "geom.h"
#include "geombuild.h"
#include "stock.h"
#include "mtool_fixture.h"
#include "trace_fixture.h"

namespace {

using CvGeomPtr = Owned<CVGEOM_t, CvGeomFree>;

// Returns an owned solid box. The checks are EXPECT rather than ASSERT because the fatal gtest
// macros return without a value and cannot be used in a function that returns one, so after a
// failed build the caller goes on with whatever geom holds.
GeomPtr Block(const BOX_t& box) {
  GeomPtr geom;
  const POINT3_t none{0, 0, 0};
  EXPECT_EQ(GeomCreateBoxStock(&box, &none, OwnedOut(geom)), 0);
  return geom;
}

struct ClearanceCase {
  const char* what;
  int32_t mode;
  bool part;
  bool curves;
  bool stock;
  int32_t result;
  // Compared even when the call fails: the unknown mode has to overwrite the initial 0 with
  // DBL_MAX.
  double z;
};

TEST(Path3AxisClearanceHeight, ByMode) {
  // Part top 10, curves at 12, stock top 15; part offset 2, stock offset 3.
  GeomPtr part = Block({0, 0, 0, 10, 10, 10});
  CvGeomPtr curves;
  ASSERT_EQ(CvGeomCreate(0, 0, OwnedOut(curves)), 0);
  ASSERT_EQ(CvGeomAddTrace(TraceFromPoints({{0, 0, 12}, {5, 0, 12}}), curves.get()), 0);
  STOCK_t stock{};
  stock.type = STOCK_BOX;
  GeomPtr stockShape = Block({-1, -1, 0, 11, 11, 15});
  stock.shape = stockShape.get();
  // Automatic mode takes the highest top, 15, plus the larger offset, 3, giving 18. Without stock
  // and curves the part top remains and the larger offset still applies: 10 + 3 = 13. Part mode
  // uses the curves because they lie above the part: 12 + 2 = 14. Stock mode without a stock falls
  // back to the part top but keeps the stock offset, 10 + 3 = 13. Absolute mode returns 42 with no
  // offset added.
  const ClearanceCase cases[] = {
      {"automatic: the highest box and the larger offset", 0, true, true, true, 0, 18},
      {"automatic without stock", 0, true, false, false, 0, 13},
      {"part", 1, true, true, true, 0, 14},
      {"part without part and curves", 1, false, false, true, 0, 10},
      {"stock", 2, true, false, true, 0, 18},
      {"stock without stock", 2, true, false, false, 0, 13},
      {"absolute", 3, true, true, true, 0, 42},
      {"another mode", 4, true, true, true, PATH3AXIS_ERR_CLEARANCE_MODE, DBL_MAX},
  };
  for (const ClearanceCase& c : cases) {
    SCOPED_TRACE(c.what);
    CLEARANCEPARAMS_t clearance{};
    clearance.mode = c.mode;
    clearance.partOffset = 2;
    clearance.stockOffset = 3;
    clearance.absoluteZ = 42;
    double z = 0;
    EXPECT_EQ(Path3AxisClearanceHeight(nullptr, c.stock ? &stock : nullptr, c.part ? part.get() : nullptr, 5,
                                       c.curves ? curves.get() : nullptr, &clearance, &z),
              c.result);
    EXPECT_DOUBLE_EQ(z, c.z);
  }
  // The stock box is taken in the toolpath's frame: one lifted by 5 lowers it.
  const FRAME_t lifted{{0, 0, 5}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  CLEARANCEPARAMS_t clearance{};
  clearance.mode = 2;
  double z = 0;
  ASSERT_EQ(Path3AxisClearanceHeight(&lifted, &stock, nullptr, 0, nullptr, &clearance, &z), 0);
  EXPECT_DOUBLE_EQ(z, 10);
  stock.modelValid = 2;  // boxes in world coordinates
  ASSERT_EQ(Path3AxisClearanceHeight(&lifted, &stock, nullptr, 0, nullptr, &clearance, &z), 0);
  EXPECT_DOUBLE_EQ(z, 15);
  // The stock merely borrows the shape. stockShape is destroyed before stock, so the pointer is
  // dropped first.
  stock.shape = nullptr;
}

TEST(Path3AxisRaiseToClearance, ByTheOffsetOfTheMode) {
  CLEARANCEPARAMS_t clearance{};
  clearance.partOffset = 2;
  clearance.stockOffset = 3;
  // Reached height 20 plus the offset belonging to modes 0 to 3: the larger one (3), the part's
  // (2), the stock's (3), and none for the absolute mode.
  const double expected[] = {23, 22, 23, 20};
  for (int32_t mode = 0; mode < 4; ++mode) {
    clearance.mode = mode;
    double height = 5;
    Path3AxisRaiseToClearance(&clearance, 20, &height);
    EXPECT_DOUBLE_EQ(height, expected[mode]) << mode;
    // A height already above the raised value must stay as it is, since the function lifts and
    // never lowers: 100 against at most 23.
    height = 100;
    Path3AxisRaiseToClearance(&clearance, 20, &height);
    EXPECT_DOUBLE_EQ(height, 100);
  }
}

// The part box grows by 3 on both sides, downwards too: Z from 0..5 becomes -3..8 and the Y
// maximum goes from 20 to 23.
TEST(StockGetBoxInFrame, OffsetStocksGrowThePartBox) {
  STOCK_t stock{};
  stock.type = STOCK_PART_OFFSET;
  stock.offset = 3;
  const BOX_t partBox{0, 0, 0, 10, 20, 5};
  BOX_t box{};
  ASSERT_EQ(StockGetBoxInFrame(nullptr, &partBox, &stock, &box), 0);
  EXPECT_DOUBLE_EQ(box.minX, -3);
  EXPECT_DOUBLE_EQ(box.minZ, -3);
  EXPECT_DOUBLE_EQ(box.maxY, 23);
  EXPECT_DOUBLE_EQ(box.maxZ, 8);
  // box still holds the values of the previous call, so finding it unset proves that the call
  // clears it. A missing part box is no error for an offset stock.
  ASSERT_EQ(StockGetBoxInFrame(nullptr, nullptr, &stock, &box), 0);
  EXPECT_EQ(BoxIsSet(&box), 0);
  stock.type = STOCK_BOX;
  // A box stock takes its size from its own shape and does not fall back to the part box. Without
  // a shape the call fails and leaves the box unset; with one, the result is the shape's box and
  // the part box has no influence.
  EXPECT_EQ(StockGetBoxInFrame(nullptr, &partBox, &stock, &box), ERR_BAD_ARGUMENT);
  EXPECT_EQ(BoxIsSet(&box), 0);
  GeomPtr shape = Block({1, 2, 3, 4, 5, 6});
  stock.shape = shape.get();
  ASSERT_EQ(StockGetBoxInFrame(nullptr, &partBox, &stock, &box), 0);
  EXPECT_DOUBLE_EQ(box.minX, 1);
  EXPECT_DOUBLE_EQ(box.maxZ, 6);
  stock.shape = nullptr;
  EXPECT_EQ(StockGetBoxInFrame(nullptr, nullptr, nullptr, &box), ERR_BAD_ARGUMENT);
}

}  // namespace

TEST(Path3AxisStepover, ByStepType) {
  MillHolder mill(MillSpec{MILL_FLAT, 10.0, 0.0, 20.0, 50.0, 0.0, 20.0});
  const BOX_t box{0, 0, 0, 10, 30, 5};
  struct Case {
    int32_t stepType;
    int32_t count;
    double distance;
    double percent;
    int32_t result;
    double step;
  };
  // The mill has diameter 10, so r is 5 and the width to cover is 30 + 10 = 40. A count of 5 makes
  // 4 gaps of 10, while a count of 1 has no gap to divide by and gets half the width. 40 percent
  // of the diameter is 4; 1e-6 percent is 1e-7 and too small. The NaN rows matter because every
  // ordered comparison with NaN is false, so a plain "step < limit" check would let them through.
  const Case cases[] = {
      {ZKTAX_STEPNUM, 1, 0, 0, 0, 20.0},          // half of 30 + 2 r
      {ZKTAX_STEPNUM, 5, 0, 0, 0, 10.0},          // 40 over 4 gaps
      {ZKTAX_STEPNUM, 0, 0, 0, -61, 0},
      {ZKTAX_STEPDIST, 0, 2.5, 0, 0, 2.5},
      {ZKTAX_STEPDIST, 0, 0, 0, -61, 0},
      {ZKTAX_STEPPERCENTDIA, 0, 0, 40.0, 0, 4.0},
      {ZKTAX_STEPPERCENTDIA, 0, 0, 1e-6, -61, 0},  // a step below 1e-6
      {ZKTAX_STEPDIST, 0, std::numeric_limits<double>::quiet_NaN(), 0, -61, 0},
      {ZKTAX_STEPPERCENTDIA, 0, 0, std::numeric_limits<double>::quiet_NaN(), -61, 0},
      {7, 0, 1, 1, -61, 0},
  };
  for (const Case& c : cases) {
    CUTPARAMS_t cut{};
    cut.stepType = c.stepType;
    cut.stepCount = c.count;
    cut.stepDistance = c.distance;
    cut.stepPercent = c.percent;
    double step = -1.0;
    EXPECT_EQ(Path3AxisStepover(&cut, mill.get(), &box, 0, &step), c.result) << c.stepType << " " << c.count;
    if (c.result == 0) {
      EXPECT_DOUBLE_EQ(step, c.step) << c.stepType << " " << c.count;
    }
  }
  double step = 0;
  // Missing cut parameters give -2, distinct from the -61 for settings that yield no usable step.
  EXPECT_EQ(Path3AxisStepover(nullptr, mill.get(), &box, 0, &step), -2);
}

namespace {

// Copies the array into a vector so that gtest can compare and print it. The array data is
// untyped, so the cast holds only for arrays created with sizeof(double) elements.
std::vector<double> Doubles(const ARRAY_t* array) {
  std::vector<double> values;
  for (int32_t i = 0; i < ArrayGetCount(array); ++i) values.push_back(static_cast<const double*>(array->data)[i]);
  return values;
}

// An empty toolpath whose frame is moved to (1, 2, 3) and turned a quarter about Z: X axis (0, 1,
// 0), Y axis (-1, 0, 0). Since it differs from the identity, a level path that failed to take over
// the frame would be noticed.
ToolpathPtr ToolpathInFrame() {
  const double origin[3] = {1, 2, 3};
  const double axes[9] = {0, 1, 0, -1, 0, 0, 0, 0, 1};
  CLS_t* made = nullptr;
  EXPECT_EQ(ClsBuildPrologue(0, u"op", nullptr, nullptr, origin, axes, &made), 0);
  return ToolpathPtr(made);
}

using CutLevelsHolder = Owned<CUTLEVELS_t, Path3AxisCutLevelsFree>;

// The levels TahStepLevels gives for the range, step and user level.
std::vector<double> ExpectedLevels(double top, double bottom, double step, const double* userLevel) {
  // Stays null without a user level, and TahStepLevels is then called with no user array.
  ArrayPtr user;
  if (userLevel != nullptr) {
    EXPECT_EQ(ArrayCreate(sizeof(double), 1, 1, OwnedOut(user)), 0);
    EXPECT_EQ(ArrayAppend(userLevel, user.get()), 0);
  }
  ArrayPtr heights;
  EXPECT_EQ(ArrayCreate(sizeof(double), 4, 4, OwnedOut(heights)), 0);
  EXPECT_EQ(TahStepLevels(top, bottom, step, user.get(), heights.get()), 0);
  return Doubles(heights.get());
}

}  // namespace

// The multiple step-down switch took the first free int slot of the block.
TEST(Path3AxisStepDownLevels, SwitchSitsWhereTheRulePutsIt) {
  // Works on a copy, leaving the shared table untouched. With the switch marked as reserved its
  // slot counts as free again, and the search for 4 bytes has to return that same offset.
  std::vector<MOPPARAMFIELD_t> table(std::begin(CUTPARAMS_t_FIELD_TABLE), std::end(CUTPARAMS_t_FIELD_TABLE));
  for (MOPPARAMFIELD_t& field : table) {
    if (std::string(field.name) == "multipleStepdownOn") field.kind = MOPFIELD_RESERVED;
  }
  EXPECT_EQ(MopParamsNextFreeOffset(table.data(), static_cast<int32_t>(table.size()), 1288, 4),
            static_cast<int32_t>(offsetof(CUTPARAMS_t, multipleStepdownOn)));
}

TEST(Path3AxisStepDownLevels, LevelsFollowTheStepSettings) {
  struct Case {
    const char* what;
    int32_t on;
    int32_t type;
    int32_t count;
    double distance;
    int32_t useTop;
    double upperZ;
    int32_t useBottom;
    double lowerZ;
    double top, bottom;
    double recordTop, recordBottom;
    bool sliced;
    double expectedStep;  // of TahStepLevels over the record's range
    bool userLevel;       // 1e-13 below the record's top
  };
  // The upper Z can lower the range top but not raise it: 8 replaces 10, 12 does not. The lower Z
  // sets the bottom, so two levels over 10..4 are 3 apart. With upper 8 and lower 9 the range
  // collapses to 9..9 and the step is 0. A distance of 20 over a range of 10 gives no whole level,
  // so nothing is sliced, just as with the switch off.
  const Case cases[] = {
      {"switch off", 0, ZKTAX_STEPDOWNNUM, 4, 0, 0, 0, 0, 0, 10, 0, 10, 0, false, 0, false},
      {"fewer than one level", 1, ZKTAX_STEPDOWNDIST, 0, 20, 0, 0, 0, 0, 10, 0, 10, 0, false, 0, false},
      {"a count", 1, ZKTAX_STEPDOWNNUM, 4, 0, 0, 0, 0, 0, 10, 0, 10, 0, true, 2.5, false},
      {"a distance", 1, ZKTAX_STEPDOWNDIST, 0, 3, 0, 0, 0, 0, 10, 1, 10, 1, true, 3, false},
      {"the operation's top below", 1, ZKTAX_STEPDOWNDIST, 0, 2, 1, 8, 0, 0, 10, 0, 8, 0, true, 2, true},
      {"the operation's top above", 1, ZKTAX_STEPDOWNDIST, 0, 2, 1, 12, 0, 0, 10, 0, 10, 0, true, 2, false},
      {"the operation's bottom", 1, ZKTAX_STEPDOWNNUM, 2, 0, 0, 0, 1, 4, 10, 0, 10, 4, true, 3, false},
      {"bottom above top", 1, ZKTAX_STEPDOWNNUM, 3, 0, 1, 8, 1, 9, 10, 0, 9, 9, true, 0, false},
  };
  ToolpathPtr toolpath = ToolpathInFrame();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CUTPARAMS_t cut{};
    cut.multipleStepdownOn = c.on;
    cut.stepdownType = c.type;
    cut.stepdownCount = c.count;
    cut.stepdownDistance = c.distance;
    cut.upperZOn = c.useTop;
    cut.upperZ = c.upperZ;
    cut.lowerZOn = c.useBottom;
    cut.lowerZ = c.lowerZ;
    CutLevelsHolder levels;
    ASSERT_EQ(Path3AxisStepDownLevels(&cut, c.top, c.bottom, 2.0, toolpath.get(), OwnedOut(levels)), 0);
    ASSERT_TRUE(levels);
    EXPECT_DOUBLE_EQ(levels->top, c.recordTop);
    EXPECT_DOUBLE_EQ(levels->bottom, c.recordBottom);
    // The record keeps the caller's pointer, not a copy. The toolpath is reused by the next case,
    // so freeing the levels must leave it alone.
    EXPECT_EQ(levels->toolpath, toolpath.get());
    if (!c.sliced) {
      EXPECT_EQ(levels->levels, nullptr);
      EXPECT_EQ(levels->levelPaths, nullptr);
      continue;
    }
    ASSERT_NE(levels->levels, nullptr);
    // The vectors are compared bit for bit, so the user level has to be computed with this exact
    // expression. It lies just under the lowered top and comes first in the list.
    const double user = c.recordTop - 1e-13;
    EXPECT_EQ(Doubles(levels->levels),
              ExpectedLevels(c.recordTop, c.recordBottom, c.expectedStep, c.userLevel ? &user : nullptr));
    if (c.userLevel) {
      EXPECT_EQ(Doubles(levels->levels).front(), user);
    }
    ASSERT_NE(levels->levelPaths, nullptr);
    // Paths and heights are parallel: index i of one belongs to index i of the other. Each path
    // starts with a single blank as its name and the frame of the toolpath.
    ASSERT_EQ(levels->levelPaths->count, ArrayGetCount(levels->levels));
    for (int32_t i = 0; i < levels->levelPaths->count; ++i) {
      const auto* levelPath = static_cast<const CLS_t*>(levels->levelPaths->items[i]);
      EXPECT_EQ(std::u16string(levelPath->name), u" ");
      EXPECT_EQ(levelPath->msys.origin.y, 2.0);
      EXPECT_EQ(levelPath->msys.yAxis.x, -1.0);
    }
  }
}

TEST(Path3AxisStepDownLevels, BadSettingsGiveMinus2AndNothing) {
  struct Case {
    const char* what;
    int32_t type;
    double distance;
    double percent;
    double radius;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {"unknown type", 5, 1, 1, 2},
      {"distance 0", ZKTAX_STEPDOWNDIST, 0, 0, 2},
      {"distance not a number", ZKTAX_STEPDOWNDIST, nan, 0, 2},
      {"a distance whose count overflows an int", ZKTAX_STEPDOWNDIST, 1e-14, 0, 2},
      {"percentage below 1e-14", ZKTAX_STEPDOWNPERCENTDIA, 0, 1e-15, 2},
      {"percentage of a tool without radius", ZKTAX_STEPDOWNPERCENTDIA, 0, 10, 0},
  };
  ToolpathPtr toolpath = ToolpathInFrame();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CUTPARAMS_t cut{};
    cut.multipleStepdownOn = 1;
    cut.stepdownType = c.type;
    cut.stepdownDistance = c.distance;
    cut.stepdownPercent = c.percent;
    // Points at a stack object, so a raw pointer is used instead of a holder that would try to
    // free it. A failing call must not write to the output at all, not even null.
    CUTLEVELS_t sentinel{};
    CUTLEVELS_t* levels = &sentinel;
    // Created anew for each case, so that an error recorded by an earlier case cannot satisfy the
    // check.
    ScopedErrorRecorder errors;
    EXPECT_EQ(Path3AxisStepDownLevels(&cut, 10, 0, c.radius, toolpath.get(), &levels), ERR_BAD_ARGUMENT);
    EXPECT_EQ(levels, &sentinel);
    EXPECT_FALSE(errors.Codes().empty());
  }
}

// A first run counts the allocations, then the call is repeated with the fault set to 1, 2 and so
// on up to that count. The upper Z of 5 lies below the top of 10, which brings the extra user
// level into the run.
TEST(Path3AxisStepDownLevels, OutOfMemoryLeavesNothing) {
  ToolpathPtr toolpath = ToolpathInFrame();
  CUTPARAMS_t cut{};
  cut.multipleStepdownOn = 1;
  cut.stepdownType = ZKTAX_STEPDOWNNUM;
  cut.stepdownCount = 3;
  cut.upperZOn = 1;
  cut.upperZ = 5;
  int64_t needed = 0;
  {
    AllocCounter counter;
    CutLevelsHolder levels;
    ASSERT_EQ(Path3AxisStepDownLevels(&cut, 10, 0, 1, toolpath.get(), OwnedOut(levels)), 0);
    needed = counter.Count();
  }
  for (int64_t n = 1; n <= needed; ++n) {
    CUTLEVELS_t* levels = nullptr;
    int32_t result = 0;
    {
      // The inner scope ends the fault before the checks, whose own allocations must not be hit.
      AllocFault fault(n);
      result = Path3AxisStepDownLevels(&cut, 10, 0, 1, toolpath.get(), &levels);
    }
    // A run may still succeed despite the fault; its record is then complete and has to be freed
    // here.
    if (result == 0) {
      Path3AxisCutLevelsFree(&levels);
      continue;
    }
    EXPECT_EQ(result, ERR_OUT_OF_MEMORY) << n;
    EXPECT_EQ(levels, nullptr) << n;
  }
}

TEST(Path3AxisStepDownCount, CountsAndSteps) {
  MillHolder mill(MillSpec{MILL_FLAT, 10.0, 0.0, 20.0, 50.0, 0.0, 20.0});
  struct Case {
    int32_t type;
    int32_t count;
    double distance;
    double percent;
    int32_t result;
    int32_t levels;
    double step;
  };
  // A distance of 3 over the range 0..10 gives 3 whole levels and the step stays 3 instead of
  // being stretched to fill the range. 20 percent of the diameter 10 is a step of 2, hence 5
  // levels.
  const Case cases[] = {
      {ZKTAX_STEPDOWNNUM, 4, 0, 0, 0, 4, 2.5},
      {ZKTAX_STEPDOWNNUM, 0, 0, 0, -2, 0, 0},
      {ZKTAX_STEPDOWNDIST, 0, 3, 0, 0, 3, 3},
      {ZKTAX_STEPDOWNDIST, 0, 1e-15, 0, -2, 0, 0},
      {ZKTAX_STEPDOWNDIST, 0, 1e-14, 0, -2, 0, 0},  // 1e15 levels do not fit an int
      {ZKTAX_STEPDOWNPERCENTDIA, 0, 0, 20, 0, 5, 2},
      {ZKTAX_STEPDOWNPERCENTDIA, 0, 0, 0, -2, 0, 0},
      {9, 1, 1, 1, -2, 0, 0},
  };
  for (const Case& c : cases) {
    CUTPARAMS_t cut{};
    cut.stepdownType = c.type;
    cut.stepdownCount = c.count;
    cut.stepdownDistance = c.distance;
    cut.stepdownPercent = c.percent;
    int32_t count = -1;
    double step = -1;
    EXPECT_EQ(Path3AxisStepDownCount(&cut, mill.get(), 0, 10, &count, &step), c.result) << c.type << " " << c.count;
    // Path3AxisCheckStepDown gets no Z range, so it cannot see the count overflow: 1e-14 passes
    // here although the count fails. The conditional binds looser than ||, so either condition
    // selects 0.
    EXPECT_EQ(Path3AxisCheckStepDown(&cut), c.result == 0 || c.distance == 1e-14 ? 0 : -2) << c.type;
    if (c.result != 0) continue;
    EXPECT_EQ(count, c.levels);
    EXPECT_DOUBLE_EQ(step, c.step);
  }
}

TEST(Path3AxisMergeLevelPaths, AppendsBehindMarkersUpToTheFirstEmptyLevel) {
  ToolpathPtr toolpath = ToolpathInFrame();
  CUTPARAMS_t cut{};
  cut.multipleStepdownOn = 1;
  cut.stepdownType = ZKTAX_STEPDOWNNUM;
  cut.stepdownCount = 4;
  CutLevelsHolder levels;
  ASSERT_EQ(Path3AxisStepDownLevels(&cut, 8, 0, 1, toolpath.get(), OwnedOut(levels)), 0);
  ASSERT_EQ(levels->levelPaths->count, 4);
  // Used both as the X of the level's point and as the filled flag, so an X found after the merge
  // tells which level it came from.
  const double filled[] = {1, 2, 0, 4};  // the third level receives no pass
  for (int32_t i = 0; i < 4; ++i) {
    if (filled[i] == 0) continue;
    auto* levelPath = static_cast<CLS_t*>(levels->levelPaths->items[i]);
    const POINT3_t point{filled[i], 0, 8.0 - 2 * i};
    ASSERT_EQ(ClsAppendGoto(&point, nullptr, levelPath), 0);
  }
  ASSERT_EQ(Path3AxisMergeLevelPaths(levels.get()), 0);
  std::vector<int32_t> markers;
  std::vector<double> xs;
  for (CLSToolOp_t* record : RingNodes(toolpath->records)) {
    // The type is tested first because the colour code is read from a colour record alone.
    if (record->type == CLS_COLOR && ClsRecordColorCode(record) == CLS_MOTION_ZLEVEL) markers.push_back(1);
    if (record->type == CLS_GOTO) xs.push_back(ClsPayload<CLSGOTO_t>(record)->point.x);
  }
  // Levels 1 and 2 are merged; the merge stops at the empty third, so the point with X 4 of the
  // fourth never arrives. Just the first and last X are pinned, and the number of moves in between
  // is left open.
  EXPECT_EQ(markers.size(), 2u);
  ASSERT_GE(xs.size(), 2u);
  EXPECT_EQ(xs.front(), 1.0);
  EXPECT_EQ(xs.back(), 2.0);
  EXPECT_EQ(Path3AxisMergeLevelPaths(nullptr), 0);
}

TEST(Path3AxisCollectToolPos, FoundRunsBecomeTraces) {
  PASSCOLLECTOR_t collector{};
  collector.motionKind = 42;
  // found, found, lost, found, found, found: two traces of 2 and 3 vertices.
  const bool found[] = {true, true, false, true, true, true};
  // The second round must give the same traces after a reset. As each round ends on a found
  // position, the reset also has to clear inTrace, or the next round would extend a trace that is
  // gone.
  for (int32_t round = 0; round < 2; ++round) {
    for (int32_t i = 0; i < 6; ++i) {
      TOOLPOS_t position{};
      position.tip = {static_cast<double>(i), 1, 2};
      position.contact = {static_cast<double>(i), 1, 1};
      position.normal = {0, 0, 1};
      position.flags = found[i] ? TPOS_FOUND : 0;
      ASSERT_EQ(Path3AxisCollectToolPos(&collector, &position), 0);
    }
    ASSERT_EQ(TraceListCount(collector.traces), 2);
    const TRACELISTNODE_t* first = collector.traces;
    const TRACELISTNODE_t* second = BsListNext(first);
    EXPECT_EQ(first->tag, 42);
    EXPECT_EQ(second->tag, 42);
    EXPECT_EQ(RingCount(first->trace), 2);
    ASSERT_EQ(RingCount(second->trace), 3);
    // The second trace starts at position 3, after the lost one. The tip becomes the vertex, the
    // contact point goes to pointA and the normal to vectorA, while the TPOS_FOUND flag is not
    // carried over.
    const TRACEVERTEX_t* vertex = TraceVertexAtIndex(second->trace, 0);
    EXPECT_EQ(vertex->x, 3.0);
    EXPECT_EQ(vertex->z, 2.0);
    EXPECT_EQ(vertex->pointA.z, 1.0);
    EXPECT_EQ(vertex->vectorA.z, 1.0);
    EXPECT_EQ(vertex->flags, 0);
    EXPECT_EQ(vertex->marker, 0);
    Path3AxisCollectorReset(&collector);
    EXPECT_EQ(collector.traces, nullptr);
    EXPECT_EQ(collector.inTrace, 0);
    EXPECT_NE(collector.spareNodes, nullptr);
  }
  // The second round drew every node from the first round's spares.
  AllocCounter counter;
  // The same pattern once more needs the same number of nodes, so the spares suffice and the
  // allocation count stays 0.
  for (int32_t i = 0; i < 6; ++i) {
    TOOLPOS_t position{};
    position.flags = found[i] ? TPOS_FOUND : 0;
    ASSERT_EQ(Path3AxisCollectToolPos(&collector, &position), 0);
  }
  EXPECT_EQ(counter.Count(), 0);
  Path3AxisCollectorFree(&collector);
  EXPECT_EQ(collector.traces, nullptr);
  EXPECT_EQ(collector.spareNodes, nullptr);
  EXPECT_EQ(Path3AxisCollectToolPos(nullptr, nullptr), ERR_BAD_ARGUMENT);
}

TEST(Path3AxisLevelGapAbove, DistanceToTheLevelAbove) {
  // The levels form a closed ring from high to low: (i + 2) % 3 is the index before i. The first
  // level's prev is therefore the lowest one, and its gap has to be measured to the top instead.
  ZLEVEL_t levels[3]{};
  const double zs[] = {8, 5, 1};
  for (int32_t i = 0; i < 3; ++i) {
    levels[i].z = zs[i];
    levels[i].next = &levels[(i + 1) % 3];
    levels[i].prev = &levels[(i + 2) % 3];
  }
  TraceListPtr list(TraceListFromTraces({TraceFromPoints({{0, 0, 5.0000001}, {1, 0, 5}})}));
  struct Case {
    double startZ;
    double top;
    double minimum;
    int32_t skippedFlags;
    double gap;
  };
  // The level is found by the Z of the trace's first vertex, and the minimum is the lower bound of
  // the result: 7 - 8 = -1 becomes 0.25, and a gap of 3 becomes 3.5. With no matching level, such
  // as at Z 3, the minimum itself is returned.
  const Case cases[] = {
      {5, 20, 0, 0, 3},          // up to the level before
      {1, 20, 0.5, 0, 4},        // 5 - 1
      {8, 10, 0, 0, 2},          // the first level: up to the top
      {8, 7, 0.25, 0, 0.25},     // a top below the first level: the minimum
      {5, 20, 3.5, 0, 3.5},      // the minimum wins
      {3, 20, 0.1, 0, 0.1},      // no level there
      {5, 20, 0.1, ZLEVEL_SUB, 0.1},  // the level is skipped
  };
  for (const Case& c : cases) {
    // Replaces the start Z the trace was built with. The flags go to the middle level at Z 5 and
    // are set in every case, so the ZLEVEL_SUB of one case cannot leak into another.
    TraceVertexAtIndex(list->trace, 0)->z = c.startZ;
    levels[1].flags = c.skippedFlags;
    double gap = -1;
    Path3AxisLevelGapAbove(levels, list.get(), c.top, c.minimum, &gap);
    EXPECT_DOUBLE_EQ(gap, c.gap) << c.startZ << " " << c.top;
  }
}
