// Test helpers for g-buffers: a zeroed, initialised buffer owned for the
// length of a test, and readers of its cells.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "gbuff.h"

struct GBuffDelete {
  void operator()(GBUFF_t* buffer) const { (void)GBuffFree(&buffer); }  // always 0
};
using GBuffHolder = std::unique_ptr<GBUFF_t, GBuffDelete>;

// A record allocated zeroed and initialised, as every creator makes one.
GBuffHolder MakeGBuff();
// Height and flag word of cell (i, j).
float GBuffHeightAt(const GBUFF_t& buffer, int32_t i, int32_t j);
int32_t GBuffFlagsAt(const GBUFF_t& buffer, int32_t i, int32_t j);
// A lattice of nx x ny points at spacing cell from (x0, y0) with heights
// and flags allocated (GBuffUpdate over the matching range, no fill).
GBuffHolder MakeSizedGBuff(int32_t nx, int32_t ny, double cell, double x0 = 0.0, double y0 = 0.0);
// A lattice of nx x ny nodes at spacing cell from (x0, y0) with the given
// heights, z base, empty z and tolerance (no part, no tool).
GBuffHolder MakeHeightGrid(int32_t nx, int32_t ny, double cell, const std::function<double(int32_t, int32_t)>& height,
                           double zBase = 0.0, double emptyZ = -1000.0, double tolerance = 0.01, double x0 = 0.0,
                           double y0 = 0.0);
