/*
 * Finds the highest triangle height at an XY point. SPosAtPoint takes a fresh visit key, turns a
 * tiny window about the point into a cell range and hands both on to SPosScanCells. That walks the
 * triangle lists of the cells and offers each entry to TryTriangle, which runs cheap rejections
 * before the exact tests. The running best height is shared down the chain, so a high triangle
 * found early lets lower ones be dropped sooner.
 */
#include "spos.h"

#include <algorithm>
#include <cfloat>

#include "box.h"
#include "darray.h"
#include "error.h"
#include "geom.h"
#include "grid.h"
#include "mesh.h"
#include "tri.h"

namespace {

// The plan half-width of the window about the point.
constexpr double kWindow = 1e-6;
// A triangle whose top lies this far below the best cannot raise it.
constexpr double kBelowBest = 1e-6;
// Triangles of less area are passed over.
constexpr double kSliverArea = 1e-6;

// The comparisons are strict, so a box that only touches the window still counts as meeting it.
bool MissesWindow(double minX, double maxX, double minY, double maxY, const double window[4]) {
  return maxX < window[0] || minX > window[1] || maxY < window[2] || minY > window[3];
}

// The triangle's height under the point when it lies there and is higher
// than *best.
int32_t TryTriangle(int32_t key, MESHTRI_t* triangle, const POINT3_t& point, const double window[4], POINT3_t* out,
                    double* best) {
  // A triangle may be listed in several cells; the mark lets it be tried once per key. It is set
  // before the other tests, so a rejected triangle is not tested again either.
  if (MeshMarkIs(triangle->visitMark, key)) return 0;
  MeshMarkSet(&triangle->visitMark, key);
  if (!MeshIsLive(triangle->flags)) return 0;
  BOX_t box;
  ERR_PASS(MeshTriangleGetBox(triangle, &box));
  // With a best of 10, a triangle topping out at 9.9 is dropped here before its vertices are
  // fetched.
  if (*best - kBelowBest > box.maxZ || MissesWindow(box.minX, box.maxX, box.minY, box.maxY, window)) return 0;
  MESHVERTEX_t* vertices[3];
  ERR_PASS(MeshTriangleGetVertices(triangle, vertices));
  const POINT3_t corners[3] = {MeshVertexPosition(vertices[0]), MeshVertexPosition(vertices[1]),
                               MeshVertexPosition(vertices[2])};
  // Tests the area in space, not in plan, so a steep triangle can pass here and still cover almost
  // nothing in plan.
  if (TriArea(&corners[0], &corners[1], &corners[2]) < kSliverArea) return 0;
  const double minX = std::min({corners[0].x, corners[1].x, corners[2].x});
  const double maxX = std::max({corners[0].x, corners[1].x, corners[2].x});
  const double minY = std::min({corners[0].y, corners[1].y, corners[2].y});
  const double maxY = std::max({corners[0].y, corners[1].y, corners[2].y});
  if (MissesWindow(minX, maxX, minY, maxY, window)) return 0;
  int32_t inside = 0;
  ERR_PASS(TriPointInTriangle2D(&point, corners, &inside));
  if (inside == 0) return 0;
  POINT3_t under{};
  int32_t ok = 0;
  // The height comes from the plane through the first corner with the stored normal; ok stays 0
  // when there is no usable drop.
  ERR_PASS(TriDropPointToPlane(&point, &corners[0], &triangle->normal, &under, &ok));
  // On equal heights the triangle found first stays.
  if (ok == 0 || !(under.z > *best)) return 0;
  *out = POINT3_t{point.x, point.y, under.z};
  *best = under.z;
  return 0;
}

}  // namespace

int32_t SPosAtPoint(const POINT3_t* point, const GRID_t* grid, POINT3_t* out, int32_t* found) {
  // Cleared before the argument check, so a refused call also reports nothing found.
  if (found != nullptr) *found = 0;
  if (grid == nullptr || point == nullptr || out == nullptr || found == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The marks live in the part's meshes and its counter gives the key.
  if (grid->geom == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Lower than any real height, so the first hit replaces it; if it is still there after the scan,
  // nothing was found.
  double best = -DBL_MAX;
  const double window[4] = {point->x - kWindow, point->x + kWindow, point->y - kWindow, point->y + kWindow};
  (void)GeomTakeVisitKey(grid->geom);  // SPosScanCells reads it back from the counter
  // The ranges start out empty: with an end of -1 the scan loops do not run.
  int32_t i0 = 0, i1 = -1, j0 = 0, j1 = -1;
  ERR_PASS(GridGetCellRange(grid, window[0], window[1], window[2], window[3], &i0, &i1, &j0, &j1));
  ERR_PASS(SPosScanCells(grid, i0, i1, j0, j1, point, window, out, &best));
  *found = best > -DBL_MAX ? 1 : 0;
  return 0;
}

int32_t SPosScanCells(const GRID_t* grid, int32_t i0, int32_t i1, int32_t j0, int32_t j1, const POINT3_t* point,
                      const double window[4], POINT3_t* out, double* best) {
  if (grid == nullptr || grid->geom == nullptr || point == nullptr || window == nullptr || out == nullptr ||
      best == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  if (grid->cells == nullptr) return 0;
  // The key is read, not taken, here: a caller must take a new one before each query, or triangles
  // marked by the last query are skipped.
  const int32_t key = grid->geom->visitCounter;
  // Both ranges are clamped to the grid, so a window reaching past its edge is harmless.
  for (int32_t i = std::max(i0, 0); i <= i1 && i < grid->nx; ++i) {
    for (int32_t j = std::max(j0, 0); j <= j1 && j < grid->ny; ++j) {
      GRIDCELL_t* cell = nullptr;
      // Cells are stored column by column: with ny 100, cell (2, 5) is number 205. The product is
      // 64-bit so that large grids do not overflow.
      ERR_PASS(GridReadCell(grid, int64_t{i} * grid->ny + j, &cell));
      const DPTRARRAY_t* list = cell->triangles;
      if (list == nullptr) continue;
      void** slot = nullptr;
      for (int32_t k = 0; k < list->count; ++k) {
        // The previous slot is passed back in to step on from it; null asks for the start.
        slot = DArrayPtrGetNext(list, k, slot);
        if (slot == nullptr) break;
        if (*slot != nullptr) ERR_PASS(TryTriangle(key, static_cast<MESHTRI_t*>(*slot), *point, window, out, best));
      }
    }
  }
  return 0;
}
