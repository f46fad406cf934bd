// Test helpers for the height-grid cut: tool holders for mills and drills,
// an engine-0 box stock, and an oracle that lowers a height field of its
// own under a tool move by brute force. The oracle's tool shape comes from
// bisection on the tool's radius at a height, so it shares no formula with
// the engine.
#pragma once

#include <cstdint>
#include <vector>

#include "gbuff.h"
#include "mathutil.h"
#include "mtool.h"
#include "owned.h"
#include "tool.h"

using GBuffPtr = Owned<GBUFF_t, GBuffFree>;

// A tool holder owning a new mill (MToolCreate) or drill (DToolCreate).
ToolPtr MakeMillHolder(int32_t type, double diameter, double cornerRadius, double taperAngle);
ToolPtr MakeDrillHolder(double diameter, double tipAngle);

// A grid of nx x ny cells at cell spacing whose first cell centre lies at
// (xmin, ymin), every height top, with flags; freed with GBuffFree.
GBuffPtr MakeFlatGrid(double xmin, double ymin, int32_t nx, int32_t ny, double cell, double top);

// The height field of a grid's lattice, kept in doubles.
struct ORACLEFIELD_t {
  double xmin, ymin, dx, dy;
  int32_t nx, ny;
  std::vector<double> z;  // index iy + ix ny, as the grid
};
ORACLEFIELD_t OracleFromGrid(const GBUFF_t* grid);

class ToolOracle {
 public:
  explicit ToolOracle(const TOOL_t* tool);
  // Height of the tool's bottom above its tip at distance d from the axis;
  // +infinity beyond the tool.
  double Height(double d) const;
  double Reach() const { return reach_; }
  // Lowers the field under the move of the tip from start to end: closed
  // form for vertical and horizontal moves, dense sampling refined by
  // bracketing for ramps.
  void Cut(const POINT3_t& start, const POINT3_t& end, ORACLEFIELD_t* field) const;

 private:
  double RadiusAt(double height) const;
  const TOOL_t* tool_;
  double reach_ = 0;
  double top_ = 0;
};

// The removed volume of a grid cut down from top: sum of (top - z) dx dy.
double RemovedVolume(const GBUFF_t* grid, double top);
