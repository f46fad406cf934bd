/*
 * Generates test surfaces as triangle lists and turns such lists into an owned part. Flat and
 * ridge surfaces share one grid sampler that varies the height with x only, while the step is
 * built cell by cell because its height jumps at x = 0.
 */
#include "proj_fixture.h"

#include <gtest/gtest.h>

#include <cmath>

#include "mesh.h"
#include "mesh_fixture.h"

ProjPart::ProjPart(const std::vector<std::vector<Triangle>>& meshes) {
  std::vector<MESH_t*> built;
  for (const auto& triangles : meshes) built.push_back(MeshBuiltOf(triangles));
  geom_ = GeomOfMeshes(built);
}

// After Release the pointer is null, so a part handed over is not freed here.
ProjPart::~ProjPart() { GeomFree(&geom_); }

namespace {

template <class Height>
std::vector<Triangle> Surface(int32_t cells, double half, Height height) {
  const double step = 2 * half / cells;
  return GridTriangles(cells, [&](int32_t i, int32_t j) {
    // With 4 cells and half 10 the step is 5 and the nodes lie at -10, -5, 0, 5 and 10. An odd
    // cell count puts no node at x = 0, which would cut a ridge's crest flat.
    const double x = -half + i * step, y = -half + j * step;
    return POINT3_t{x, y, height(x)};
  });
}

}  // namespace

std::vector<Triangle> FlatTriangles(int32_t cells, double half, double height) {
  return Surface(cells, half, [height](double) { return height; });
}

std::vector<Triangle> RidgeTriangles(int32_t cells, double half, double slope) {
  return Surface(cells, half, [slope](double x) { return -slope * std::fabs(x); });
}

std::vector<Triangle> StepTriangles(int32_t cells, double half, double rise) {
  const double step = 2 * half / cells;
  std::vector<Triangle> triangles;
  for (int32_t i = 0; i < cells; ++i) {
    const double x0 = -half + i * step, x1 = x0 + step;
    // A whole column takes one height. With 4 cells and half 10, the columns ending at -5 and 0
    // stay low and those ending at 5 and 10 are raised.
    const double z = x1 <= 0 ? 0 : rise;
    for (int32_t j = 0; j < cells; ++j) {
      const double y0 = -half + j * step, y1 = y0 + step;
      triangles.push_back({POINT3_t{x0, y0, z}, POINT3_t{x1, y0, z}, POINT3_t{x1, y1, z}});
      triangles.push_back({POINT3_t{x0, y0, z}, POINT3_t{x1, y1, z}, POINT3_t{x0, y1, z}});
    }
  }
  // The wall at x = 0 faces -X, from the low flat up to the high one.
  for (int32_t j = 0; j < cells; ++j) {
    // The wall uses the same rows as the flats, so its corners coincide with theirs along both
    // edges.
    const double y0 = -half + j * step, y1 = y0 + step;
    triangles.push_back({POINT3_t{0, y1, 0}, POINT3_t{0, y0, 0}, POINT3_t{0, y0, rise}});
    triangles.push_back({POINT3_t{0, y1, 0}, POINT3_t{0, y0, rise}, POINT3_t{0, y1, rise}});
  }
  return triangles;
}
