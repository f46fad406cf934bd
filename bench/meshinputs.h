// Generated triangle soups for the mesh benchmarks: a height field, a flat
// plate and a sphere, each of about a million triangles over 100 x 100.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "geom.h"
#include "mathutil.h"
#include "mesh.h"
#include "meshtopology.h"

enum class BenchInput : int32_t { HeightField = 0, FlatPlate = 1, Sphere = 2 };

inline const char* BenchInputName(BenchInput input) {
  switch (input) {
    case BenchInput::HeightField: return "height field";
    case BenchInput::FlatPlate: return "flat plate";
    default: return "sphere";
  }
}

// Quads of the grid u in [0, nu), v in [0, nv), each split into two triangles,
// placed by point(u, v); the quads for which hole(u, v) holds are left out.
template <class Point, class Hole = bool (*)(int32_t, int32_t)>
MESH_t* BenchGridMesh(
    int32_t nu, int32_t nv, Point point, Hole hole = [](int32_t, int32_t) { return false; }) {
  MESH_t* mesh = nullptr;
  const int32_t capacity = 2 * nu * nv;
  if (MeshCreate(u"bench", &capacity, &mesh) != 0) return nullptr;
  const POINT3_t up{0, 0, 1};
  for (int32_t i = 0; i < nu; ++i) {
    for (int32_t j = 0; j < nv; ++j) {
      if (hole(i, j)) continue;
      const POINT3_t a = point(i, j), b = point(i + 1, j), c = point(i + 1, j + 1), d = point(i, j + 1);
      (void)MeshAddTriangle(a.x, a.y, a.z, b.x, b.y, b.z, c.x, c.y, c.z, &up, mesh);  // room reserved
      (void)MeshAddTriangle(a.x, a.y, a.z, c.x, c.y, c.z, d.x, d.y, d.z, &up, mesh);
    }
  }
  return mesh;
}

// About 1M triangles (999 698 for the field and the plate, 1M for the sphere).
inline MESH_t* BenchMesh(BenchInput input) {
  constexpr int32_t n = 707;
  constexpr double step = 100.0 / n;
  switch (input) {
    case BenchInput::HeightField:
      return BenchGridMesh(n, n, [](int32_t i, int32_t j) {
        const double x = i * step, y = j * step;
        return POINT3_t{x, y, 5 * std::sin(x / 7) * std::cos(y / 9) + 2 * std::sin(x / 2.3 + y / 3.1)};
      });
    case BenchInput::FlatPlate:
      return BenchGridMesh(n, n, [](int32_t i, int32_t j) { return POINT3_t{i * step, j * step, 0.0}; });
    default:
      return BenchGridMesh(1000, 500, [](int32_t i, int32_t j) {
        const double longitude = i * MATH_TWO_PI / 1000, latitude = -MATH_PI / 2 + j * MATH_PI / 500;
        return POINT3_t{50 + 50 * std::cos(latitude) * std::cos(longitude),
                        50 + 50 * std::cos(latitude) * std::sin(longitude), 50 * std::sin(latitude)};
      });
  }
}

// BenchGridMesh with every face's normal from its corners, welded into one
// surface; null when the generator fails.
template <class Point>
MESH_t* BenchWeldedGridMesh(int32_t nu, int32_t nv, Point point) {
  MESH_t* mesh = BenchGridMesh(nu, nv, point);
  if (mesh == nullptr) return nullptr;
  (void)MeshFinalize(mesh);              // the faces are valid
  (void)MeshBuildTopologyDefault(mesh);  // welds the shared corners
  return mesh;
}

// The height field z = height(x, y) over [-50, 50] x [-50, 50] in 224 x 224
// quads (100,352 triangles), welded; null when the generator fails.
template <class Height>
MESH_t* BenchHeightFieldMesh(Height height) {
  constexpr int32_t n = 224;
  constexpr double step = 100.0 / n;
  return BenchWeldedGridMesh(n, n, [&height](int32_t i, int32_t j) {
    const double x = -50 + i * step, y = -50 + j * step;
    return POINT3_t{x, y, height(x, y)};
  });
}

// The drop-cutter parts: the upper half of a sphere of radius 50 in 400
// slices and 100 stacks (about 80k faces), and 500 x 500 unit squares at
// random heights up to 5 (500k faces).
inline MESH_t* BenchHemisphereMesh() {
  return BenchWeldedGridMesh(400, 100, [](int32_t i, int32_t j) {
    const double longitude = i * MATH_TWO_PI / 400, latitude = j * MATH_PI / 200;
    return POINT3_t{50 * std::cos(latitude) * std::cos(longitude), 50 * std::cos(latitude) * std::sin(longitude),
                    50 * std::sin(latitude)};
  });
}
inline MESH_t* BenchTerrainMesh(uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> height(0, 5);
  std::vector<double> z(501 * 501);
  for (double& value : z) value = height(random);
  return BenchWeldedGridMesh(500, 500, [&z](int32_t i, int32_t j) { return POINT3_t{1.0 * i, 1.0 * j, z[i * 501 + j]}; });
}
// A mould core as a height field over [-60, 60]^2 in 316 x 316 quads
// (199,712 faces): on a base at z = 0 a 70 x 50 block with rounded corners
// (radius 10), 30 high, walls drafted 5 degrees, a pocket 24 x 14 and 8 deep
// in its top and a round boss (radius 5, 6 high) on it; every edge is
// blended over about 1.5 mm, so that the faces between edges stay smooth.
inline double BenchRoundedBoxDistance(double x, double y, double halfX, double halfY, double radius) {
  const double qx = std::fabs(x) - halfX + radius, qy = std::fabs(y) - halfY + radius;
  return std::hypot(std::fmax(qx, 0.0), std::fmax(qy, 0.0)) + std::fmin(std::fmax(qx, qy), 0.0) - radius;
}
// min(a, b) blended over width k.
inline double BenchSmoothMin(double a, double b, double k) {
  const double h = std::fmax(k - std::fabs(a - b), 0.0) / k;
  return std::fmin(a, b) - h * h * k / 4;
}
inline double BenchMouldCoreHeight(double x, double y) {
  const double slope = 1 / std::tan(5 * MATH_PI / 180);  // rise per unit outward on a drafted wall
  const double blend = 1.5;
  // The block: a drafted wall from the base up to the top at 30.
  const double wall = -BenchRoundedBoxDistance(x, y, 35, 25, 10) * slope;
  double z = BenchSmoothMin(30, wall, blend);
  z = -BenchSmoothMin(-z, 0, blend);  // max with the base
  // The pocket: 8 below the top inside a drafted wall.
  const double pocketWall = 22 + BenchRoundedBoxDistance(x - 8, y, 12, 7, 3) * slope;
  z = BenchSmoothMin(z, -BenchSmoothMin(-pocketWall, -22, blend), blend);
  // The boss: a drafted cylinder up to 36.
  const double boss = 30 - (std::hypot(x + 20, y - 8) - 5) * slope;
  z = -BenchSmoothMin(-z, -BenchSmoothMin(36, boss, blend), blend);
  return z;
}
inline MESH_t* BenchMouldCoreMesh() {
  constexpr int32_t n = 316;
  constexpr double step = 120.0 / n;
  return BenchWeldedGridMesh(n, n, [](int32_t i, int32_t j) {
    const double x = -60 + i * step, y = -60 + j * step;
    return POINT3_t{x, y, BenchMouldCoreHeight(x, y)};
  });
}

inline GEOM_t* BenchGeom(MESH_t* mesh) {
  GEOM_t* geom = nullptr;
  if (GeomCreate(0, GEOM_SOURCE_GENERATED, &geom) != 0) return nullptr;
  (void)GeomAddMesh(mesh, geom);  // one ring node
  return geom;
}
