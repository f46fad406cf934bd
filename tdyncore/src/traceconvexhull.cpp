#include "traceconvexhull.h"

#include <algorithm>
#include <cmath>

#include "alloc.h"
#include "error.h"
#include "tracemeasure.h"

namespace {

using VertexPtr = const TRACEVERTEX_t*;

// The vertices of a trace that take part: all but the closing repeat of a
// closed trace (a one-vertex trace keeps its vertex).
int32_t HullPointCount(const TRACE_t* trace) {
  const int32_t count = RingCount(trace);
  return count > 1 && TraceIsClosed(trace) ? count - 1 : count;
}

// Fills points with the vertices of the list's traces in order; false when
// one has an x or y that is not finite (the order would not be one).
bool CollectPoints(TRACELISTNODE_t* list, VertexPtr* points) {
  int32_t filled = 0;
  bool finite = true;
  TraceListForEach(list, [&](TRACELISTNODE_t* node) {
    const int32_t wanted = HullPointCount(node->trace);
    int32_t taken = 0;
    TraceForEachVertex(node->trace, [&](const TRACEVERTEX_t& vertex) {
      if (taken++ >= wanted) return;
      if (!std::isfinite(vertex.x) || !std::isfinite(vertex.y)) finite = false;
      points[filled++] = &vertex;
    });
  });
  return finite;
}

// Andrew's monotone chain over the sorted points: the lower chain, then the
// upper chain back to the first point. A turn of 0 removes a point, so
// points on an edge and repeats drop out. Returns the chain's length.
int64_t MonotoneChain(const VertexPtr* sorted, int64_t count, VertexPtr* chain) {
  int64_t length = 0;
  for (int64_t i = 0; i < count; ++i) {
    while (length >= 2 && TraceConvexHullTurn(chain[length - 2], chain[length - 1], sorted[i]) <= 0.0) {
      --length;
    }
    chain[length++] = sorted[i];
  }
  const int64_t lowerLength = length + 1;
  for (int64_t i = count - 2; i >= 0; --i) {
    while (length >= lowerLength && TraceConvexHullTurn(chain[length - 2], chain[length - 1], sorted[i]) <= 0.0) {
      --length;
    }
    chain[length++] = sorted[i];
  }
  return length;
}

// A new trace of whole copies of the chain's records; nothing on failure.
int32_t TraceFromChain(const VertexPtr* chain, int64_t length, TRACE_t** hull) {
  TRACE_t* made = nullptr;
  ERR_PASS(RingCreate(static_cast<int32_t>(sizeof(TRACEVERTEX_t)), &made));
  for (int64_t i = 0; i < length; ++i) {
    const int32_t status = RingAppend(made, chain[i]);
    if (status < 0) {
      RingFree(&made);
      ERR_RETURN(status);
    }
  }
  *hull = made;
  return 0;
}

}  // namespace

int32_t TraceConvexHullSortKey(const TRACEVERTEX_t* a, const TRACEVERTEX_t* b) {
  if (a->x != b->x) return a->x < b->x ? -1 : 1;
  if (a->y != b->y) return a->y < b->y ? -1 : 1;
  return 0;
}

double TraceConvexHullTurn(const TRACEVERTEX_t* o, const TRACEVERTEX_t* a, const TRACEVERTEX_t* b) {
  return (a->x - o->x) * (b->y - o->y) - (a->y - o->y) * (b->x - o->x);
}

int32_t TraceConvexHull(const void* context, TRACELISTNODE_t* list, TRACE_t** hull) {
  (void)context;
  if (!list || !hull) ERR_RETURN(ERR_BAD_ARGUMENT);
  *hull = nullptr;
  int64_t count = 0;
  TraceListForEach(list, [&](TRACELISTNODE_t* node) { count += HullPointCount(node->trace); });
  if (count == 0) return 0;

  auto* points = static_cast<VertexPtr*>(AllocBytes(count * sizeof(VertexPtr)));
  if (points == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  if (!CollectPoints(list, points)) {
    AllocFree(points);
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  // Stable: equal points keep their trace order, so the result is reproducible.
  std::stable_sort(points, points + count, [](VertexPtr a, VertexPtr b) { return TraceConvexHullSortKey(a, b) < 0; });
  auto* chain = static_cast<VertexPtr*>(AllocBytes((2 * count + 1) * sizeof(VertexPtr)));
  if (chain == nullptr) {
    AllocFree(points);
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  const int64_t length = MonotoneChain(points, count, chain);
  const int32_t status = TraceFromChain(chain, length, hull);
  AllocFree(chain);
  AllocFree(points);
  ERR_PASS(status);
  return 0;
}

int32_t TraceConvexHullOfTrace(const void* context, TRACE_t* trace, TRACE_t** hull) {
  if (!trace || !hull) ERR_RETURN(ERR_BAD_ARGUMENT);
  // A node on the stack holds the trace for the call; it is never linked
  // into a list nor freed, so the trace stays the caller's.
  TRACELISTNODE_t wrapper{};
  wrapper.next = &wrapper;
  wrapper.prev = &wrapper;
  wrapper.trace = trace;
  ERR_PASS(TraceConvexHull(context, &wrapper, hull));
  return 0;
}
