/*
 * Assembles a stock whose simulation record is filled in directly, with values a test can predict
 * from the grid indices. Ownership is handed on in steps: the grid goes to the record and the
 * record to the stock, which the caller holds as a StockPtr.
 */
#include "stock_fixture.h"

#include "alloc.h"
#include "cutsim.h"
#include "gbuff_fixture.h"
#include "gbufftri.h"
#include "mesh.h"

StockPtr MakeGridStock(int32_t nx, int32_t ny, double cell, const std::function<double(int32_t, int32_t)>& height,
                       bool display) {
  // nx points span nx - 1 cells: 11 points at 0.5 reach x = 5.
  const BOX_t box{0, 0, 0, (nx - 1) * cell, (ny - 1) * cell, 10};
  const POINT3_t margins{0, 0, 0};
  STOCK_t* made = nullptr;
  if (StockCreate(1, STOCK_BOX, &box, &margins, nullptr, nullptr, nullptr, nullptr, u"", &made) != 0) return nullptr;
  StockPtr stock(made);
  auto* record = static_cast<CUTSIM_t*>(AllocZeroed(1, sizeof(CUTSIM_t)));
  record->frame = FRAME_t{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  record->stamp = 5;
  GBuffHolder grid = MakeHeightGrid(nx, ny, cell, height);
  for (int32_t i = 0; i < nx; ++i) {
    for (int32_t j = 0; j < ny; ++j) grid->flags[GBuffIndex(grid.get(), i, j)] = i + 7 * j;
  }
  grid->stamp = 77;
  if (display) {
    if (GBuffTriAllocDisplayData(grid.get()) != 0) return nullptr;
    auto* data = static_cast<GBUFFTRIDISPLAY_t*>(grid->displayData);
    for (int64_t k = 0; k < 2 * data->pairs; ++k) {
      // Entry 3 gets top 1.5 and floor -3, so swapped or shifted entries show up.
      data->top[k] = static_cast<float>(k) * 0.5f;
      data->floor[k] = -static_cast<float>(k);
    }
    data->zmin = -1.25;
    data->zmax = 9.5;
    data->stamp = 78;
    data->valid = 1;
  }
  record->grid = grid.release();
  stock->cutSim = record;
  return stock;
}

double GeomVolume(const GEOM_t* geom) {
  double volume = 0;
  RingForEachPtr<MESH_t>(geom->meshes, [&](MESH_t* mesh) {
    for (int32_t t = 0; t < mesh->triangleCount; ++t) {
      MESHVERTEX_t* v[3] = {};
      if ((mesh->triangles[t].flags & MESH_REMOVED) != 0 || MeshTriangleGetVertices(&mesh->triangles[t], v) != 0) {
        continue;
      }
      const POINT3_t a = MeshVertexPosition(v[0]), b = MeshVertexPosition(v[1]), c = MeshVertexPosition(v[2]);
      // Signed volume of the tetrahedron from the origin to the triangle, a . (b x c) / 6; the
      // parts outside the solid cancel when the mesh is closed.
      volume += (a.x * (b.y * c.z - b.z * c.y) - a.y * (b.x * c.z - b.z * c.x) + a.z * (b.x * c.y - b.y * c.x)) / 6.0;
    }
  });
  return volume;
}
