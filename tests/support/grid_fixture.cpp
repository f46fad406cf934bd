/*
 * Makes a grid whose cells start empty and are filled from a finished twin through a filler
 * callback. The copier carries the twin and the counters between the two functions, so both it and
 * the twin must stay alive while cells are being read.
 */
#include "grid_fixture.h"

#include <utility>

#include "darray.h"
#include "error.h"

namespace {

int32_t CopyCell(void* object, GRID_t* grid, int64_t index) {
  auto* copier = static_cast<GridCopiedOnRead*>(object);
  // The failure code is reset as it is taken, so one request fails one fill; that fill is neither
  // counted nor copied.
  if (const int32_t code = std::exchange(copier->failNext, 0); code != 0) return code;
  ++copier->fills;
  for (DPTRARRAY_t* GRIDCELL_t::*list : {&GRIDCELL_t::vertices, &GRIDCELL_t::edges, &GRIDCELL_t::triangles,
                                         &GRIDCELL_t::offsetTriangles, &GRIDCELL_t::offsetEdges,
                                         &GRIDCELL_t::offsetCircles}) {
    const DPTRARRAY_t* from = copier->full->cells[index].*list;
    DPTRARRAY_t** to = &(grid->cells[index].*list);
    // A list absent in the twin stays absent here.
    if (from == nullptr) continue;
    if (*to == nullptr) ERR_PASS(DArrayPtrCreate(10, to));
    for (int32_t k = 0; k < from->count; ++k) ERR_PASS(DArrayPtrAppend(DArrayPtrGet(from, k), *to));
  }
  return 0;
}

}  // namespace

int32_t GridMakeCopiedOnRead(const GRID_t* full, GridCopiedOnRead* copier, GRID_t** out) {
  copier->full = full;
  BOX_t box = full->box;
  const double heights[2] = {full->zMin, full->zMax};
  ERR_PASS(GridCreate(full->kinds, full->geom, &box, full->cell, heights, out));
  ERR_PASS(GridSetFiller(*out, CopyCell, nullptr, copier));
  return 0;
}
