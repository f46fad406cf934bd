// Test helper for grids that fill their cells on demand: a grid whose cells
// are copied from a fully built twin when first read, so that a reader which
// took a cell without GridReadCell finds it empty.
#pragma once

#include <cstdint>

#include "grid.h"

struct GridCopiedOnRead {
  const GRID_t* full = nullptr;
  int32_t fills = 0;     // cells copied so far
  int32_t failNext = 0;  // when not 0, the next fill fails with this code
};

// An empty grid laid out as full (the same kinds, geometry, box and cell)
// that copies full's lists into a cell when it is first read; copier must
// outlive it. 0 or the grid's errors.
[[nodiscard]] int32_t GridMakeCopiedOnRead(const GRID_t* full, GridCopiedOnRead* copier, GRID_t** out);
