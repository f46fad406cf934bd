// The brute-force height-field peer of the simulation benchmarks: square
// cells with their heights at the cell centres, every cell lowered to the
// lowest of 65 tool positions sampled along a move (the tool's envelope
// gives its height above the tip at the cell's distance from the axis).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "simtool.h"

struct BruteHeightField {
  double xmin = 0, ymin = 0, cell = 1;
  int32_t nx = 0, ny = 0;
  std::vector<double> heights;  // index iy + ix ny

  BruteHeightField(double xmin0, double ymin0, double cell0, int32_t nx0, int32_t ny0, double top)
      : xmin(xmin0), ymin(ymin0), cell(cell0), nx(nx0), ny(ny0), heights(static_cast<size_t>(nx0) * ny0, top) {}

  // The volume cut below top.
  double Removed(double top) const {
    double removed = 0;
    for (const double h : heights) removed += top - h;
    return removed * cell * cell;
  }
};

// Lowers the cells of columns ix0..ix1 and rows iy0..iy1 under the move.
inline void BruteHeightFieldCutCells(const SimTool& tool, const SimFrame& from, const SimFrame& to, int32_t ix0,
                                     int32_t ix1, int32_t iy0, int32_t iy1, BruteHeightField* field) {
  const double cell = field->cell;
  for (int32_t ix = ix0; ix <= ix1; ++ix)
    for (int32_t iy = iy0; iy <= iy1; ++iy) {
      const double px = field->xmin + (ix + 0.5) * cell, py = field->ymin + (iy + 0.5) * cell;
      double& h = field->heights[static_cast<size_t>(iy) + static_cast<size_t>(ix) * field->ny];
      for (int32_t s = 0; s <= 64; ++s) {
        const double t = s / 64.0;
        const double x = from.position[0] + t * (to.position[0] - from.position[0]);
        const double y = from.position[1] + t * (to.position[1] - from.position[1]);
        const double z = from.position[2] + t * (to.position[2] - from.position[2]);
        h = std::min(h, z + SimToolEnvelopeHeight(tool, std::hypot(px - x, py - y)));
      }
    }
}

// The brute force itself: every cell of the field, whatever the move.
inline void BruteHeightFieldCut(const SimTool& tool, const SimFrame& from, const SimFrame& to,
                                BruteHeightField* field) {
  BruteHeightFieldCutCells(tool, from, to, 0, field->nx - 1, 0, field->ny - 1, field);
}

// The same heights from the cells within the tool's reach of the move only
// (the others are beyond the envelope): the reference volume of long jobs.
inline void BruteHeightFieldCutReach(const SimTool& tool, const SimFrame& from, const SimFrame& to,
                                     BruteHeightField* field) {
  const auto index = [&](double v, double origin, int32_t n) {
    return static_cast<int32_t>(std::clamp(std::floor((v - origin) / field->cell - 0.5), -1.0, static_cast<double>(n)));
  };
  const double reach = tool.reach + field->cell;
  const double x0 = std::min(from.position[0], to.position[0]) - reach;
  const double x1 = std::max(from.position[0], to.position[0]) + reach;
  const double y0 = std::min(from.position[1], to.position[1]) - reach;
  const double y1 = std::max(from.position[1], to.position[1]) + reach;
  BruteHeightFieldCutCells(tool, from, to, std::max(0, index(x0, field->xmin, field->nx)),
                           std::min(field->nx - 1, index(x1, field->xmin, field->nx) + 1),
                           std::max(0, index(y0, field->ymin, field->ny)),
                           std::min(field->ny - 1, index(y1, field->ymin, field->ny) + 1), field);
}
