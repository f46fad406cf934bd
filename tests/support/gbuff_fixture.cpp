/*
 * Creates g-buffers for tests, each step building on the one before: a zeroed and initialised
 * record, then a lattice of given size, then heights written into it. The returned holder owns the
 * buffer and frees it through GBuffFree.
 */
#include "gbuff_fixture.h"

#include <gtest/gtest.h>

#include "alloc.h"

GBuffHolder MakeGBuff() {
  auto* buffer = static_cast<GBUFF_t*>(AllocZeroed(1, sizeof(GBUFF_t)));
  GBuffInit(buffer);
  return GBuffHolder(buffer);
}

float GBuffHeightAt(const GBUFF_t& buffer, int32_t i, int32_t j) { return buffer.z[GBuffIndex(&buffer, i, j)]; }

int32_t GBuffFlagsAt(const GBUFF_t& buffer, int32_t i, int32_t j) { return buffer.flags[GBuffIndex(&buffer, i, j)]; }

GBuffHolder MakeSizedGBuff(int32_t nx, int32_t ny, double cell, double x0, double y0) {
  GBuffHolder buffer = MakeGBuff();
  // The update grows the range by two cells on every side.
  const GBUFFRANGE_t range{x0 + 2 * cell, x0 + (nx - 3) * cell, y0 + 2 * cell, y0 + (ny - 3) * cell, 0, 0};
  // With nx = 11, cell 1 and x0 = 0 the range runs from 2 to 8; grown to 0 to 10 it holds 11
  // points.
  EXPECT_EQ(GBuffUpdate(GBUFF_LAYER_Z, nullptr, nullptr, &range, -1000.0, cell, 0.01, nullptr, buffer.get()), 0);
  EXPECT_EQ(buffer->nx, nx);
  EXPECT_EQ(buffer->ny, ny);
  return buffer;
}

GBuffHolder MakeHeightGrid(int32_t nx, int32_t ny, double cell, const std::function<double(int32_t, int32_t)>& height,
                           double zBase, double emptyZ, double tolerance, double x0, double y0) {
  GBuffHolder buffer = MakeSizedGBuff(nx, ny, cell, x0, y0);
  buffer->zBase = zBase;
  buffer->emptyZ = emptyZ;
  buffer->tolerance = tolerance;
  for (int32_t i = 0; i < nx; ++i) {
    // The callback receives node indices, not coordinates, and its result is rounded to float.
    for (int32_t j = 0; j < ny; ++j) buffer->z[GBuffIndex(buffer.get(), i, j)] = static_cast<float>(height(i, j));
  }
  return buffer;
}
