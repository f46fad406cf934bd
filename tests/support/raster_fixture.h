// Inputs for the height-raster tests and benchmarks: smooth synthetic fields
// (sums of Gaussian bumps) sampled into rasters, star-shaped polygons with
// islands, and the plain even-odd test the region marking is checked against.
// Header only, so that the benchmarks can use it without the test support
// library.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "gbuffer.h"
#include "mathutil.h"
#include "trace.h"
#include "tracenest.h"

struct GaussianBump {
  double x, y;    // centre
  double height;  // peak value (negative for a dip)
  double width;   // standard deviation
};

struct GaussianField {
  std::vector<GaussianBump> bumps;

  double Value(double x, double y) const {
    double sum = 0.0;
    for (const GaussianBump& b : bumps) {
      const double dx = x - b.x, dy = y - b.y;
      sum += b.height * std::exp(-(dx * dx + dy * dy) / (2.0 * b.width * b.width));
    }
    return sum;
  }
};

// count bumps of heights 0.3..1 (a quarter of them dips) centred over the
// rectangle, each 4% to 15% of its size wide.
inline GaussianField MakeGaussianField(uint32_t seed, int32_t count, double minX, double minY, double maxX,
                                       double maxY) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double size = std::max(maxX - minX, maxY - minY);
  GaussianField field;
  for (int32_t i = 0; i < count; ++i) {
    GaussianBump b;
    b.x = minX + unit(random) * (maxX - minX);
    b.y = minY + unit(random) * (maxY - minY);
    b.height = (0.3 + 0.7 * unit(random)) * (i % 4 == 3 ? -1.0 : 1.0);
    b.width = size * (0.04 + 0.11 * unit(random));
    field.bumps.push_back(b);
  }
  return field;
}

// Every node of the raster gets the field's value at its point.
inline void SampleField(const GaussianField& field, CGBuffer* raster) {
  for (int32_t row = 0; row < raster->rows; ++row) {
    for (int32_t col = 0; col < raster->cols; ++col) {
      POINT3_t p;
      raster->NodePoint(row, col, &p);
      raster->SetValue(row, col, field.Value(p.x, p.y));
    }
  }
}

// Whether some cell crosses the level on all four sides (a saddle).
inline bool HasSaddleCell(CGBuffer* raster, double level) {
  for (int32_t row = 0; row + 1 < raster->rows; ++row) {
    for (int32_t col = 0; col + 1 < raster->cols; ++col) {
      if (raster->EdgeCrossesLevel(level, row, col, row + 1, col) != 0 &&
          raster->EdgeCrossesLevel(level, row + 1, col, row + 1, col + 1) != 0 &&
          raster->EdgeCrossesLevel(level, row + 1, col + 1, row, col + 1) != 0 &&
          raster->EdgeCrossesLevel(level, row, col + 1, row, col) != 0) {
        return true;
      }
    }
  }
  return false;
}

// A closed loop given by its vertices (the first not repeated at the end).
using Loop = std::vector<POINT3_t>;

// A simple star-shaped loop around the centre: vertexCount vertices at
// increasing angles with radii between minRadius and maxRadius;
// counter-clockwise unless clockwise is set.
inline Loop MakeStarLoop(std::mt19937& random, POINT3_t centre, double minRadius, double maxRadius, int32_t vertexCount,
                         bool clockwise = false) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Loop loop;
  loop.reserve(static_cast<size_t>(vertexCount));
  for (int32_t i = 0; i < vertexCount; ++i) {
    const double angle = MATH_TWO_PI * (i + 0.8 * unit(random)) / vertexCount * (clockwise ? -1.0 : 1.0);
    const double radius = minRadius + (maxRadius - minRadius) * unit(random);
    loop.push_back({centre.x + radius * std::cos(angle), centre.y + radius * std::sin(angle), 0.0});
  }
  return loop;
}

// A smooth wavy loop around the centre, radius r (1 + 0.15 sin 7a + 0.05 sin 23a)
// at vertexCount even angles a; counter-clockwise unless clockwise is set.
inline Loop MakeWavyLoop(POINT3_t centre, double radius, int32_t vertexCount, bool clockwise = false) {
  Loop loop;
  loop.reserve(static_cast<size_t>(vertexCount));
  for (int32_t i = 0; i < vertexCount; ++i) {
    const double angle = MATH_TWO_PI * i / vertexCount * (clockwise ? -1.0 : 1.0);
    const double r = radius * (1.0 + 0.15 * std::sin(7.0 * angle) + 0.05 * std::sin(23.0 * angle));
    loop.push_back({centre.x + r * std::cos(angle), centre.y + r * std::sin(angle), 0.0});
  }
  return loop;
}

// A region: a star-shaped outer loop and islandCount star-shaped islands
// inside its inner radius, apart from each other. The outer loop comes first.
inline std::vector<Loop> MakeStarRegion(std::mt19937& random, POINT3_t centre, double radius, int32_t vertexCount,
                                        int32_t islandCount) {
  std::vector<Loop> loops;
  loops.push_back(MakeStarLoop(random, centre, 0.7 * radius, radius, vertexCount));
  const double islandRadius = 0.6 * radius * std::sin(MATH_PI / std::max(islandCount, 2)) * 0.5;
  for (int32_t i = 0; i < islandCount; ++i) {
    const double angle = MATH_TWO_PI * i / islandCount;
    const POINT3_t at{centre.x + 0.35 * radius * std::cos(angle), centre.y + 0.35 * radius * std::sin(angle), 0.0};
    const int32_t islandVertices = std::max(vertexCount / (4 * std::max(islandCount, 1)), 3);
    loops.push_back(MakeStarLoop(random, at, 0.5 * islandRadius, islandRadius, islandVertices, true));
  }
  return loops;
}

// Even-odd test of the point against every loop together.
inline bool InsideEvenOdd(const std::vector<Loop>& loops, double x, double y) {
  bool inside = false;
  for (const Loop& loop : loops) {
    const size_t n = loop.size();
    for (size_t i = 0, j = n - 1; i < n; j = i++) {
      const POINT3_t& a = loop[i];
      const POINT3_t& b = loop[j];
      if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x) inside = !inside;
    }
  }
  return inside;
}

// Whether a segment passes through the rectangle [x0, x1] x [y0, y1]
// (Liang-Barsky clipping).
inline bool SegmentMeetsRectangle(const POINT3_t& a, const POINT3_t& b, double x0, double y0, double x1, double y1) {
  double t0 = 0.0, t1 = 1.0;
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {a.x - x0, x1 - a.x, a.y - y0, y1 - a.y};
  for (int32_t k = 0; k < 4; ++k) {
    if (p[k] == 0.0) {
      if (q[k] < 0.0) return false;
      continue;
    }
    const double r = q[k] / p[k];
    if (p[k] < 0.0)
      t0 = std::max(t0, r);
    else
      t1 = std::min(t1, r);
    if (t0 > t1) return false;
  }
  return true;
}

// Whether a boundary passes within one cell of the point: through the
// rectangle of half sizes cellX and cellY around it.
inline bool NearBoundary(const std::vector<Loop>& loops, double x, double y, double cellX, double cellY) {
  for (const Loop& loop : loops) {
    for (size_t i = 0, j = loop.size() - 1; i < loop.size(); j = i++) {
      if (SegmentMeetsRectangle(loop[j], loop[i], x - cellX, y - cellY, x + cellX, y + cellY)) return true;
    }
  }
  return false;
}

// A new closed trace through the loop's vertices (the first repeated at the
// end); free with RingFree.
inline TRACE_t* TraceOfLoop(const Loop& loop) {
  TRACE_t* trace = nullptr;
  for (const POINT3_t& p : loop) (void)TraceAppendPoint(&p, &trace);  // fails only out of memory
  (void)TraceAppendPoint(&loop.front(), &trace);
  return trace;
}

// A new nest node for a region: the first loop's trace, the others' as its
// children (the islands). Free with TraceNestListFree.
inline TRACENEST_t* NestOfRegion(const std::vector<Loop>& loops) {
  TRACENEST_t* outer = nullptr;
  (void)TraceNestCreate(TraceOfLoop(loops[0]), &outer);  // fails only out of memory
  for (size_t i = 1; i < loops.size(); ++i) {
    TRACENEST_t* island = nullptr;
    (void)TraceNestCreate(TraceOfLoop(loops[i]), &island);
    BsListAppend(island, &outer->children);
  }
  return outer;
}
