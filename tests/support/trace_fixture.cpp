#include "trace_fixture.h"

#include <gtest/gtest.h>

TRACE_t* TraceFromPoints(const std::vector<POINT3_t>& points, const std::vector<int32_t>& flags) {
  TRACE_t* trace = nullptr;
  EXPECT_EQ(RingCreate(sizeof(TRACEVERTEX_t), &trace), 0);
  for (size_t i = 0; i < points.size(); ++i) {
    TRACEVERTEX_t vertex{};
    TraceVertexSetPoint(&vertex, points[i]);
    vertex.flags = i < flags.size() ? flags[i] : 0;
    EXPECT_EQ(RingAppend(trace, &vertex), 0);
  }
  return trace;
}

TRACEVERTEX_t* TraceVertexAtIndex(const TRACE_t* trace, int32_t index) {
  return static_cast<TRACEVERTEX_t*>(RingGetAt(trace, index));
}

std::vector<POINT3_t> TracePositions(const TRACE_t* trace) {
  std::vector<POINT3_t> positions;
  for (int32_t i = 0; i < RingCount(trace); ++i) {
    positions.push_back(TraceVertexPoint(TraceVertexAtIndex(trace, i)));
  }
  return positions;
}

ScopedTraces::~ScopedTraces() {
  for (TRACE_t*& trace : traces_) RingFree(&trace);
}

TRACE_t* ScopedTraces::Add(TRACE_t* trace) {
  traces_.push_back(trace);
  return trace;
}

TRACE_t* ScopedTraces::Make(const std::vector<POINT3_t>& points,
                            const std::vector<int32_t>& flags) {
  return Add(TraceFromPoints(points, flags));
}
