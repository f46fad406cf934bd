#include "tahcontainment.h"

#include "bslist.h"
#include "error.h"
#include "tracemeasure.h"

int32_t TahKeepTracesInNest(double unused, const TRACENEST_t* forest, TRACELISTNODE_t** traces) {
  if (forest == nullptr || traces == nullptr || *traces == nullptr) return 0;
  TRACELISTNODE_t* node = *traces;
  const int32_t count = BsListCount(*traces);
  for (int32_t i = 0; i < count; ++i) {
    TRACELISTNODE_t* const next = BsListNext(node);
    int32_t where = 1;  // an empty trace has no middle to test: it stays
    if (RingIsEmpty(node->trace) == 0) {
      const auto* firstVertex = static_cast<const TRACEVERTEX_t*>(node->trace->first->data);
      const POINT3_t start = TraceVertexPoint(firstVertex);
      POINT3_t middle;
      ERR_PASS(TraceGetMidPointBetween(node->trace, nullptr, &start, nullptr, nullptr, nullptr, &middle, nullptr));
      where = 0;
      ERR_PASS(TraceNestLocatePoint(&middle, forest, &where));
    }
    if (where == 0) {
      (void)BsListRemove(node, traces);  // the node is on the list
      (void)TraceListFree(&node);        // frees the lone node and its trace
    }
    node = next;
  }
  return 0;
}
