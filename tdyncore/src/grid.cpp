#include "grid.h"

#include <bit>
#include <cmath>

#include "alloc.h"
#include "error.h"
#include "mathutil.h"
#include "uid.h"

namespace {

// The float's bit pattern, with every value within 1e-14 of zero read as +0
// so that -0 and tiny values share the bucket of 0.
uint32_t HashBits(double coordinate) {
  const float narrowed = MathNearestFloat(coordinate);
  if (std::fabs(static_cast<double>(narrowed)) <= MATH_ZERO) return 0u;
  return std::bit_cast<uint32_t>(narrowed);
}

void FreeCellLists(GRIDCELL_t* cell) {
  DArrayPtrFree(&cell->vertices);
  DArrayPtrFree(&cell->edges);
  DArrayPtrFree(&cell->triangles);
  DArrayPtrFree(&cell->offsetTriangles);
  DArrayPtrFree(&cell->offsetEdges);
  DArrayPtrFree(&cell->offsetCircles);
}

}  // namespace

int32_t GridCreateHashBuckets(int32_t n, GRID_t** out) {
  if (n < 1 || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  GRID_t* grid = static_cast<GRID_t*>(AllocZeroed(1, sizeof(GRID_t)));
  if (grid == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  grid->cells = static_cast<GRIDCELL_t*>(AllocZeroed(static_cast<size_t>(n), sizeof(GRIDCELL_t)));
  if (grid->cells == nullptr) {
    AllocFree(grid);
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  grid->nx = 1;
  grid->ny = n;
  grid->stamp = static_cast<uint32_t>(UidGetNext());
  *out = grid;
  return 0;
}

int32_t GridHashPoint(int32_t n, const POINT3_t* point) {
  if (n < 1) return 0;
  const uint32_t sum = HashBits(point->x) / 13u + HashBits(point->y) / 11u + HashBits(point->z) / 7u;
  return static_cast<int32_t>(sum % static_cast<uint32_t>(n));
}

void GridFree(GRID_t** grid) {
  if (grid == nullptr || *grid == nullptr) return;
  GRID_t* doomed = *grid;
  if (doomed->cells != nullptr) {
    const int64_t cellCount = int64_t{doomed->nx} * doomed->ny;
    for (int64_t i = 0; i < cellCount; ++i) FreeCellLists(&doomed->cells[i]);
    AllocFree(doomed->cells);
  }
  AllocFree(doomed);
  *grid = nullptr;
}
