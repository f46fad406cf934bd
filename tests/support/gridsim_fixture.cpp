/*
 * Builds tools and flat height grids for cut-simulation tests, with an independent reference cut
 * to compare against. ToolOracle reduces a tool to its height above the tip at a given distance
 * from the axis, found from the radius at each height. Cut then lowers each node of a field to the
 * lowest point the tool surface reaches over it during a straight move. OracleFromGrid supplies a
 * starting field, and RemovedVolume sums up what a grid has lost.
 */
#include "gridsim_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "box.h"
#include "dtool.h"
#include "mtoolquery.h"

namespace {

// Stands for a distance from the axis that the tool does not reach; it loses each comparison for
// the lowest height.
constexpr double kInfinity = std::numeric_limits<double>::infinity();

}  // namespace

ToolPtr MakeMillHolder(int32_t type, double diameter, double cornerRadius, double taperAngle) {
  MILLTOOL_t* mill = nullptr;
  const int32_t code = MToolCreate(u"Mill", 1, diameter, cornerRadius, 10, 60, taperAngle, 0, 0, 0, type, 0, 0, 10, 0,
                                   nullptr, &mill);
  EXPECT_EQ(code, 0) << "mill type " << type;
  // The code was already reported above; the empty holder keeps a missing mill from being wrapped,
  // so callers can get null.
  if (code != 0) return ToolPtr();
  TOOL_t* tool = nullptr;
  EXPECT_EQ(ToolCreate(TOOLKIND_MILL, mill, &tool, nullptr), 0);
  return ToolPtr(tool);
}

ToolPtr MakeDrillHolder(double diameter, double tipAngle) {
  DRILLTOOL_t* drill = nullptr;
  const int32_t code = DToolCreate(u"Drill", 1, diameter, 10, 60, tipAngle, 0, 0, 0, 0, 10, 0, 0, &drill);
  EXPECT_EQ(code, 0) << "drill tip " << tipAngle;
  if (code != 0) return ToolPtr();
  TOOL_t* tool = nullptr;
  EXPECT_EQ(ToolCreate(TOOLKIND_DRILL, drill, &tool, nullptr), 0);
  return ToolPtr(tool);
}

GBuffPtr MakeFlatGrid(double xmin, double ymin, int32_t nx, int32_t ny, double cell, double top) {
  // The box spans nx - 1 cells because nodes lie on both borders: nx = 5 with cell 2 from 0 ends
  // at 8.
  const BOX_t box{xmin, ymin, top - 50, xmin + (nx - 1) * cell, ymin + (ny - 1) * cell, top};
  const POINT3_t margins{0, 0, 0};
  GBUFF_t* grid = nullptr;
  EXPECT_EQ(GBuffCreateFlat(&box, &margins, 0.01, cell, 0, 0, (nx - 0.5) * cell, (ny - 0.5) * cell, &grid), 0);
  if (grid == nullptr) return GBuffPtr();
  EXPECT_EQ(grid->nx, nx);
  EXPECT_EQ(grid->ny, ny);
  // Heights are set directly, and zmax with them so that the two agree.
  std::fill(grid->z, grid->z + static_cast<int64_t>(nx) * ny, static_cast<float>(top));
  grid->zmax = top;
  return GBuffPtr(grid);
}

ORACLEFIELD_t OracleFromGrid(const GBUFF_t* grid) {
  ORACLEFIELD_t field{grid->xmin, grid->ymin, grid->dx, grid->dy, grid->nx, grid->ny, {}};
  // The heights are copied, so cutting the grid later leaves the field as it was.
  field.z.assign(grid->z, grid->z + static_cast<int64_t>(grid->nx) * grid->ny);
  return field;
}

ToolOracle::ToolOracle(const TOOL_t* tool) : tool_(tool) {
  if (tool->kind == TOOLKIND_MILL) {
    // The flute length bounds the search in Height, and the radius there is taken as the tool's
    // full reach.
    top_ = tool->mill->fluteLength;
    reach_ = RadiusAt(top_);
  } else {
    top_ = tool->drill->fluteLength;
    reach_ = tool->drill->radius;
  }
}

double ToolOracle::RadiusAt(double height) const {
  if (tool_->kind == TOOLKIND_DRILL) {
    const DRILLTOOL_t* drill = tool_->drill;
    // Without this case the tangent of 0 would give a radius of 0 at each height instead of a flat
    // end.
    if (drill->tipAngle == 0) return drill->radius;
    // The angle is the full tip angle in degrees, so dividing by 360 halves it and converts it: at
    // 90 degrees a height of 1 gives a radius of 1, until the drill's own radius caps it.
    return std::min(drill->radius, height * std::tan(drill->tipAngle * M_PI / 360));
  }
  double radius = 0;
  if (MToolGetRadiusAtHeight(tool_->mill, height, &radius, 1) != 0) return 0;
  return radius;
}

double ToolOracle::Height(double d) const {
  // The slack lets a distance equal to the reach still count after rounding.
  if (d > reach_ + 1e-12) return kInfinity;
  if (RadiusAt(0) >= d) return 0;
  // Bisection for the lowest height whose radius covers d, which relies on the radius not
  // shrinking upwards. The radius at lo is too small and hi is taken as covering d, so hi is
  // returned; a flute of 10 needs 44 halvings to come within 1e-12.
  double lo = 0, hi = top_;
  for (int32_t i = 0; i < 60 && hi - lo > 1e-12; ++i) {
    const double mid = (lo + hi) / 2;
    (RadiusAt(mid) >= d ? hi : lo) = mid;
  }
  return hi;
}

void ToolOracle::Cut(const POINT3_t& start, const POINT3_t& end, ORACLEFIELD_t* field) const {
  const double ex = end.x - start.x, ey = end.y - start.y, ez = end.z - start.z;
  const double xyLength = std::hypot(ex, ey);
  const bool vertical = xyLength <= 1e-6;
  const bool horizontal = !vertical && std::fabs(ez) <= 1e-6;
  const double zLow = std::min(start.z, end.z);
  const double reach = reach_;
  // The window of nodes the tool can touch, rounded outwards and clipped to the field. At x = 5
  // with reach 2, xmin 0 and dx 1 it covers columns 3 to 7; a move wholly off the field leaves an
  // empty loop.
  const int32_t x0 = std::max(0, static_cast<int32_t>(std::floor((std::min(start.x, end.x) - reach - field->xmin) / field->dx)));
  const int32_t x1 = std::min(field->nx - 1, static_cast<int32_t>(std::ceil((std::max(start.x, end.x) + reach - field->xmin) / field->dx)));
  const int32_t y0 = std::max(0, static_cast<int32_t>(std::floor((std::min(start.y, end.y) - reach - field->ymin) / field->dy)));
  const int32_t y1 = std::min(field->ny - 1, static_cast<int32_t>(std::ceil((std::max(start.y, end.y) + reach - field->ymin) / field->dy)));
  for (int32_t ix = x0; ix <= x1; ++ix) {
    for (int32_t iy = y0; iy <= y1; ++iy) {
      double& cell = field->z[iy + static_cast<int64_t>(ix) * field->ny];
      // The tool surface is nowhere below its tip, so a node at or under the lowest tip cannot be
      // cut.
      if (cell <= zLow) continue;
      const double px = field->xmin + ix * field->dx, py = field->ymin + iy * field->dy;
      // The tool at parameter t of the move, t in [0, 1].
      const auto at = [&](double t) {
        const double d = std::hypot(px - (start.x + t * ex), py - (start.y + t * ey));
        return start.z + t * ez + Height(d);
      };
      double lowest = kInfinity;
      if (vertical) {
        lowest = zLow + Height(std::hypot(px - end.x, py - end.y));
      } else if (horizontal) {
        // At constant height the lowest cut comes from the nearest point of the move. For a move
        // from x = 0 to 10, a node at x = 13 projects to 1.3 and is clamped to 1, the end
        // position.
        const double t = std::clamp(((px - start.x) * ex + (py - start.y) * ey) / (xyLength * xyLength), 0.0, 1.0);
        lowest = (start.z + end.z) / 2 + Height(std::hypot(px - (start.x + t * ex), py - (start.y + t * ey)));
      } else {
        // On a ramp the nearest position need not be the lowest, because the tip height changes
        // too, so the move is sampled and then refined.
        constexpr int32_t kSamples = 64;
        int32_t best = 0;
        double bestValue = kInfinity;
        for (int32_t i = 0; i <= kSamples; ++i) {
          const double value = at(static_cast<double>(i) / kSamples);
          if (value < bestValue) bestValue = value, best = i;
        }
        if (bestValue == kInfinity) {
          // Reached only between samples (the tool's edge): sample finer.
          for (int32_t i = 0; i <= 4096; ++i) bestValue = std::min(bestValue, at(i / 4096.0));
          if (bestValue == kInfinity) continue;
          lowest = bestValue;
        } else {
          // The height along the move is convex where the tool reaches:
          // bracket the lowest sample and narrow, keeping the best point inside.
          double bestT = static_cast<double>(best) / kSamples;
          // The neighbours of the best sample enclose the minimum: sample 10 gives 9/64 to 11/64.
          // At either end of the move the bracket is cut to [0, 1].
          double lo = std::max(0.0, (best - 1.0) / kSamples), hi = std::min(1.0, (best + 1.0) / kSamples);
          for (int32_t i = 0; i < 100 && hi - lo > 1e-13; ++i) {
            // Each step drops a third of the bracket, so a width of 2/64 falls to 1e-13 after
            // about 66 steps.
            const double m1 = lo + (hi - lo) / 3, m2 = hi - (hi - lo) / 3;
            const double f1 = at(m1), f2 = at(m2);
            if (f1 < bestValue) bestValue = f1, bestT = m1;
            if (f2 < bestValue) bestValue = f2, bestT = m2;
            // With both probes out of reach there is no slope to follow, so the third that holds
            // the best known point is kept.
            if (f1 == kInfinity && f2 == kInfinity) {
              if (bestT < m1) hi = m1;
              else if (bestT > m2) lo = m2;
              else lo = m1, hi = m2;
            } else if (f1 <= f2) {
              // An infinite f2 also lands here: the reachable part then lies left of m2.
              hi = m2;
            } else {
              lo = m1;
            }
          }
          lowest = std::min({bestValue, at(lo), at(hi), at((lo + hi) / 2)});
        }
      }
      // Nodes are only ever lowered, so successive cuts on one field accumulate as a minimum.
      if (lowest < cell) cell = lowest;
    }
  }
}

double RemovedVolume(const GBUFF_t* grid, double top) {
  double volume = 0;
  // Each node stands for a column of dx by dy: four nodes lowered by 2 at spacing 0.5 give 8 x
  // 0.25 = 2. Nodes above top count as negative.
  for (int64_t i = 0; i < static_cast<int64_t>(grid->nx) * grid->ny; ++i) volume += top - grid->z[i];
  return volume * grid->dx * grid->dy;
}
