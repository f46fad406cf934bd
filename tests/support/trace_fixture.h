// Test helpers for traces: building a trace from positions and flags.
#pragma once

#include <cstdint>
#include <vector>

#include "trace.h"

// A new heap trace whose vertices sit at points, vertex i with flags[i] (0
// where flags is shorter) and every other field zero. Free with RingFree.
TRACE_t* TraceFromPoints(const std::vector<POINT3_t>& points, const std::vector<int32_t>& flags = {});
// The vertex record at index, or null.
TRACEVERTEX_t* TraceVertexAtIndex(const TRACE_t* trace, int32_t index);
// The positions of all vertices in order.
std::vector<POINT3_t> TracePositions(const TRACE_t* trace);
// Expects actual within tol of expected in x, y and z (exactly equal for
// tol 0); what, when given, goes into every failure message.
void ExpectPointNear(const POINT3_t& actual, const POINT3_t& expected, double tol = 0.0, const char* what = "");
// Expects the same number of positions, pairwise within tol in x, y and z
// (exactly equal for tol 0).
void ExpectTracePositionsEqual(const std::vector<POINT3_t>& actual, const std::vector<POINT3_t>& expected,
                               double tol = 0.0);
// tagA of every vertex in order.
std::vector<int32_t> TraceVertexTags(const TRACE_t* trace);
// A new list of nodes holding the traces in order (a null trace gives a node
// without one); free with TraceListFree.
TRACELISTNODE_t* TraceListFromTraces(const std::vector<TRACE_t*>& traces);
// The traces of the list's nodes in order (none for a null list).
std::vector<TRACE_t*> TraceListTraces(const TRACELISTNODE_t* list);

// Owns the traces a test makes and frees them when it goes out of scope.
class ScopedTraces {
 public:
  ScopedTraces() = default;
  ~ScopedTraces();
  ScopedTraces(const ScopedTraces&) = delete;
  ScopedTraces& operator=(const ScopedTraces&) = delete;

  // Takes the trace over (null is kept and ignored); returns it.
  TRACE_t* Add(TRACE_t* trace);
  // TraceFromPoints, held.
  TRACE_t* Make(const std::vector<POINT3_t>& points, const std::vector<int32_t>& flags = {});

 private:
  std::vector<TRACE_t*> traces_;
};
