// Test helpers for tool outlines: a vertex table and its check.
#pragma once

#include <cstdint>
#include <vector>

#include "trace.h"

// One outline vertex: position (x, 0, z), outward normal (nx, 0, nz) in
// vector A, and the flags.
struct OutlineRow {
  double x;
  double z;
  double nx;
  double nz;
  int32_t flags = 0;
};

// Expects the trace to hold exactly the rows, positions and normals within
// 1e-9, Y and the normal's Y 0, and every other field of the vertex 0.
void ExpectOutline(const TRACE_t* trace, const std::vector<OutlineRow>& rows);
