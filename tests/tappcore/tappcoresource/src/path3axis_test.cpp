#include "path3axis.h"

#include <gtest/gtest.h>

#include <cfloat>

#include "cvgeom.h"
#include "error.h"
#include "geom.h"
#include "geombuild.h"
#include "stock.h"
#include "mtool_fixture.h"
#include "trace_fixture.h"

namespace {

using CvGeomPtr = Owned<CVGEOM_t, CvGeomFree>;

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
  stock.shape = nullptr;
}

TEST(Path3AxisRaiseToClearance, ByTheOffsetOfTheMode) {
  CLEARANCEPARAMS_t clearance{};
  clearance.partOffset = 2;
  clearance.stockOffset = 3;
  const double expected[] = {23, 22, 23, 20};
  for (int32_t mode = 0; mode < 4; ++mode) {
    clearance.mode = mode;
    double height = 5;
    Path3AxisRaiseToClearance(&clearance, 20, &height);
    EXPECT_DOUBLE_EQ(height, expected[mode]) << mode;
    height = 100;
    Path3AxisRaiseToClearance(&clearance, 20, &height);
    EXPECT_DOUBLE_EQ(height, 100);
  }
}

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
  ASSERT_EQ(StockGetBoxInFrame(nullptr, nullptr, &stock, &box), 0);
  EXPECT_EQ(BoxIsSet(&box), 0);
  stock.type = STOCK_BOX;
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
  const Case cases[] = {
      {ZKTAX_STEPNUM, 1, 0, 0, 0, 20.0},          // half of 30 + 2 r
      {ZKTAX_STEPNUM, 5, 0, 0, 0, 10.0},          // 40 over 4 gaps
      {ZKTAX_STEPNUM, 0, 0, 0, -61, 0},
      {ZKTAX_STEPDIST, 0, 2.5, 0, 0, 2.5},
      {ZKTAX_STEPDIST, 0, 0, 0, -61, 0},
      {ZKTAX_STEPPERCENTDIA, 0, 0, 40.0, 0, 4.0},
      {ZKTAX_STEPPERCENTDIA, 0, 0, 1e-6, -61, 0},  // a step below 1e-6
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
  EXPECT_EQ(Path3AxisStepover(nullptr, mill.get(), &box, 0, &step), -2);
}
