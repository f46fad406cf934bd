// Helpers of the simulation kernel's tests: tools, stocks and a straight
// 3-axis move.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "gridstock.h"
#include "simtool.h"
#include "volumestock.h"

// Makes tools, upright frames and stocks for the tests; a refused argument only records a failure
// and the test runs on, so check a stock for null before using it.
inline SimTool MillOrDie(double radius, double corner, double taper, double length) {
  SimTool tool;
  EXPECT_EQ(SimToolMill(radius, corner, taper, length, 1e-3, &tool), SIM_OK);
  return tool;
}

inline SimFrame Tip(double x, double y, double z) { return SimFrame{{x, y, z}, {0, 0, 1}}; }

inline std::unique_ptr<GridStock> GridBox(const SimBox& box, int32_t cells) {
  std::unique_ptr<GridStock> stock;
  EXPECT_EQ(GridStock::FromBox(box, cells, &stock), SIM_OK);
  return stock;
}

// A voxel of 0, or one too fine such as 1e-3 for a 20 by 20 by 10 box, is refused and gives null.
inline std::unique_ptr<VolumeStock> VolumeBox(const SimBox& box, double voxel) {
  std::unique_ptr<VolumeStock> stock;
  EXPECT_EQ(VolumeStock::FromBox(box, voxel, &stock), SIM_OK);
  return stock;
}
