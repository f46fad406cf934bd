// A planar region given as point loops (outer boundary, then clockwise
// islands) and its kernel form, for the region benchmarks.
#pragma once

#include <vector>

#include "bench_check.h"
#include "bslist.h"
#include "trace.h"
#include "tracenest.h"

using BenchPoints = std::vector<POINT3_t>;

struct BenchShape {
  BenchPoints outer;
  std::vector<BenchPoints> islands;
};

inline TRACE_t* BenchClosedTrace(const BenchPoints& points) {
  TRACE_t* trace = nullptr;
  for (const POINT3_t& point : points) BenchCheck(TraceAppendPoint(&point, &trace));
  BenchCheck(TraceAppendPoint(&points.front(), &trace));
  return trace;
}

// The outer loop as the region's node, each island a child.
inline TRACENEST_t* BenchRegionOf(const BenchShape& shape) {
  TRACENEST_t* region = nullptr;
  BenchCheck(TraceNestCreate(BenchClosedTrace(shape.outer), &region));
  for (const BenchPoints& island : shape.islands) {
    TRACENEST_t* child = nullptr;
    BenchCheck(TraceNestCreate(BenchClosedTrace(island), &child));
    BenchCheck(BsListAppend(child, &region->children));
  }
  return region;
}
