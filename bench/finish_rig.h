// The two finishing parts of the projection benchmarks (a 200,000-face
// hemisphere and a 100,000-face terrain) with a ball 6 set up over them:
// part, tool, machining context and a triangle grid for reference drops.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "bench_check.h"
#include "geom.h"
#include "grid.h"
#include "meshinputs.h"
#include "mtool.h"
#include "mtoolquery.h"
#include "proj.h"

enum class FinishPart : int32_t { Hemisphere = 0, Terrain = 1 };

inline MESH_t* FinishPartMesh(FinishPart part) {
  if (part == FinishPart::Hemisphere) {
    // 400 x 250 quads: 200,000 faces.
    return BenchWeldedGridMesh(400, 250, [](int32_t i, int32_t j) {
      const double longitude = i * MATH_TWO_PI / 400, latitude = j * MATH_PI / 500;
      return POINT3_t{50 * std::cos(latitude) * std::cos(longitude), 50 * std::cos(latitude) * std::sin(longitude),
                      50 * std::sin(latitude)};
    });
  }
  // 224 x 224 unit quads at random heights up to 5: 100,352 faces.
  std::mt19937 random(58);
  std::uniform_real_distribution<double> height(0, 5);
  std::vector<double> z(225 * 225);
  for (double& value : z) value = height(random);
  return BenchWeldedGridMesh(224, 224, [&z](int32_t i, int32_t j) { return POINT3_t{1.0 * i, 1.0 * j, z[i * 225 + j]}; });
}

struct FinishRig {
  GEOM_t* geom = nullptr;
  MILLTOOL_t* tool = nullptr;
  MACHCTX_t* context = nullptr;
  GRID_t* reference = nullptr;

  FinishRig(FinishPart part, double tolerance) {
    MESH_t* mesh = FinishPartMesh(part);
    if (mesh == nullptr) std::abort();
    BenchCheck(GeomCreate(0, 0, &geom));
    BenchCheck(GeomAddMesh(mesh, geom));
    BenchCheck(MToolCreate(u"Bench", 1, 6, 3, 20, 60, 0, 0, 0, 0, MILL_BALL, 0, 0, 20, 0, nullptr, &tool));
    BenchCheck(ProjMachCtxUpdate(nullptr, 0, tolerance, tolerance, 0, tool, geom, &context));
    BOX_t box = geom->box;
    BenchCheck(GridBuild(GRID_ITEM_TRIANGLE, geom, &box, MToolGetMaxRadius(0, context->tool), &reference));
  }
  ~FinishRig() {
    GridFree(&reference);
    ProjMachCtxFree(&context);
    (void)MToolFree(&tool);
    GeomFree(&geom);
  }
  FinishRig(const FinishRig&) = delete;
  FinishRig& operator=(const FinishRig&) = delete;
};
