/*
 * Converts between plain vectors and traces, which are rings of vertex records, so that tests can
 * build a trace in one call and compare it as a whole. Lists of traces convert both ways too, and
 * their nodes refer to the given traces instead of copying them. A failed creation or append is
 * reported as an expectation and does not stop the test. ScopedTraces gathers the traces and frees
 * them together in its destructor.
 */
#include "trace_fixture.h"

#include <gtest/gtest.h>

#include "alloc.h"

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
  // One walk round the ring: looking each vertex up by index would cost
  // quadratic time on the long traces of the offset tests.
  std::vector<POINT3_t> positions;
  // The loop below reads the first node before it tests anything, so a null trace and an empty
  // ring must leave here.
  if (trace == nullptr || trace->first == nullptr) return positions;
  RINGNODE_t* node = trace->first;
  do {
    positions.push_back(TraceVertexPoint(TraceNodeVertex(node)));
    node = BsListNext(node);
  } while (node != trace->first);
  return positions;
}

void ExpectPointNear(const POINT3_t& actual, const POINT3_t& expected, double tol, const char* what) {
  // Under EXPECT_EQ -0.0 still equals 0.0, but a NaN fails even against a NaN.
  if (tol == 0.0) {
    EXPECT_EQ(actual.x, expected.x) << what;
    EXPECT_EQ(actual.y, expected.y) << what;
    EXPECT_EQ(actual.z, expected.z) << what;
  } else {
    EXPECT_NEAR(actual.x, expected.x, tol) << what;
    EXPECT_NEAR(actual.y, expected.y, tol) << what;
    EXPECT_NEAR(actual.z, expected.z, tol) << what;
  }
}

void ExpectTracePositionsEqual(const std::vector<POINT3_t>& actual, const std::vector<POINT3_t>& expected, double tol) {
  // ASSERT_EQ leaves only this function, which keeps the loop inside both vectors; the calling
  // test goes on.
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) {
    SCOPED_TRACE(i);
    ExpectPointNear(actual[i], expected[i], tol);
  }
}

std::vector<int32_t> TraceVertexTags(const TRACE_t* trace) {
  std::vector<int32_t> tags;
  TraceForEachVertex(trace, [&](const TRACEVERTEX_t& vertex) { tags.push_back(vertex.tagA); });
  return tags;
}

TRACELISTNODE_t* TraceListFromTraces(const std::vector<TRACE_t*>& traces) {
  TRACELISTNODE_t* list = nullptr;
  for (TRACE_t* trace : traces) {
    auto* node = static_cast<TRACELISTNODE_t*>(AllocZeroed(1, sizeof(TRACELISTNODE_t)));
    // Both links point back to the node, making it a ring of one before it joins the list.
    node->next = node->prev = node;
    node->trace = trace;
    BsListAppend(node, &list);
  }
  return list;
}

std::vector<TRACE_t*> TraceListTraces(const TRACELISTNODE_t* list) {
  std::vector<TRACE_t*> out;
  if (list == nullptr) return out;
  const TRACELISTNODE_t* node = list;
  do {
    out.push_back(node->trace);
    node = BsListNext(node);
  } while (node != list);
  return out;
}

ScopedTraces::~ScopedTraces() {
  for (TRACE_t*& trace : traces_) RingFree(&trace);
}

TRACE_t* ScopedTraces::Add(TRACE_t* trace) {
  // Add a trace only once and do not free it elsewhere: the destructor frees every entry, repeated
  // ones too.
  traces_.push_back(trace);
  return trace;
}

TRACE_t* ScopedTraces::Make(const std::vector<POINT3_t>& points, const std::vector<int32_t>& flags) {
  return Add(TraceFromPoints(points, flags));
}
