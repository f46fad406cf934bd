// Trace lists held by TraceListPtr while the pocketing steps build them:
// joining two held lists, handing a held trace or list over, taking the
// first node off, and dropping the nodes a test rejects, so that every exit
// of a step frees what it holds.
#pragma once

#include <cstdint>
#include <vector>

#include "error.h"
#include "trace.h"

// Moves the nodes of *from behind those of *to; *from becomes empty.
inline void OwnedTraceListConcat(TraceListPtr* from, TraceListPtr* to) {
  TRACELISTNODE_t* head = to->release();
  BsListConcat(from->release(), &head);
  to->reset(head);
}

// Hands the nodes of *from over to the end of a plain list.
inline void OwnedTraceListHandOver(TraceListPtr* from, TRACELISTNODE_t** list) {
  BsListConcat(from->release(), list);
}

// Appends the held trace to the held list in a new node. 0; -7 (the trace
// stays held).
[[nodiscard]] inline int32_t OwnedTraceListAppend(TracePtr* trace, TraceListPtr* list) {
  TRACELISTNODE_t* head = list->release();
  const int32_t status = TraceListAppendTrace(trace->get(), &head);
  list->reset(head);
  ERR_PASS(status);
  (void)trace->release();
  return 0;
}

// The first node of the list, unlinked into a holder of its own (empty for
// an empty list).
inline TraceListPtr OwnedTraceListPopFirst(TraceListPtr* list) {
  TRACELISTNODE_t* head = list->release();
  TRACELISTNODE_t* node = nullptr;
  if (head != nullptr) BsListPopFirst(&head, &node);
  list->reset(head);
  return TraceListPtr(node);
}

// Drops (and frees) the nodes for which keep(node, &verdict) leaves verdict
// 0 (it starts at 1). Every verdict is taken before anything is dropped, so
// a failing test leaves the list as it was. 0; the test's failure.
template <class Keep>
[[nodiscard]] int32_t OwnedTraceListFilter(TraceListPtr* list, Keep keep) {
  std::vector<TRACELISTNODE_t*> dropped;
  ERR_PASS(TraceListForEach(list->get(), [&](TRACELISTNODE_t* node) -> int32_t {
    int32_t verdict = 1;
    ERR_PASS(keep(node, &verdict));
    if (verdict == 0) dropped.push_back(node);
    return 0;
  }));
  TRACELISTNODE_t* head = list->release();
  for (TRACELISTNODE_t* node : dropped) {
    BsListRemove(node, &head);
    TraceListFree(&node);
  }
  list->reset(head);
  return 0;
}
