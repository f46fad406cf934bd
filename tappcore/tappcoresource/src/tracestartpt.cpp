#include "tracestartpt.h"

int32_t TraceStartFirstInside(const TRACELISTNODE_t* list, const TRACENEST_t* region, POINT3_t* point) {
  if (list == nullptr || region == nullptr || point == nullptr) return 0;
  const TRACELISTNODE_t* node = list;
  do {
    POINT3_t start{};
    if (node->trace != nullptr && node->trace->first != nullptr) {
      start = TraceVertexPoint(TraceNodeVertex(node->trace->first));
      int32_t where = 0;
      // A failed location is no start inside: the trace is skipped.
      if (TraceNestLocatePointInRegion(&start, region, region->children, &where) == 0 && where != 0) {
        *point = start;
        return 1;
      }
    }
    node = BsListNext(node);
  } while (node != list);
  return 0;
}
