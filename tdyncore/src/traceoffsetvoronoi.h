// The Voronoi method of the offsets, reached through entries that the
// Voronoi interface (tdyncore/vroni) registers when a program that links it
// starts: the interface stands on the kernel, so the kernel includes none of
// its headers and calls it only through these entries.
#pragma once

#include <cstdint>

#include "trace.h"

// An offset of the trace on the side (TraceOffsetSide) at d on a diagram of
// its own, appended to *result: side, d, tol, simpTol, trace, result.
using TraceOffsetVoronoiEntry = int32_t (*)(int32_t side, double d, double tol, double simpTol, const TRACE_t* trace,
                                            TRACELISTNODE_t** result);

struct TRACEOFFSETVORONOI_t {
  TraceOffsetVoronoiEntry closed;  // the offset of a closed trace
  TraceOffsetVoronoiEntry open;    // the one-sided offset of an open trace, without end caps
};

// Takes the entries over (null: none); returns the previous ones.
TRACEOFFSETVORONOI_t TraceOffsetSetVoronoi(const TRACEOFFSETVORONOI_t* entries);
// The registered entry's result; -1 (nothing appended) without one.
[[nodiscard]] int32_t TraceOffsetVoronoiClosed(int32_t side, double d, double tol, double simpTol, const TRACE_t* trace,
                                               TRACELISTNODE_t** result);
[[nodiscard]] int32_t TraceOffsetVoronoiOpen(int32_t side, double d, double tol, double simpTol, const TRACE_t* trace,
                                             TRACELISTNODE_t** result);
