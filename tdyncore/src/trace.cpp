/*
 * Keeps traces, which are rings of vertices with optional attachments, and gathers them into lists
 * and groups of lists. Lists are circular: a new node first points at itself, then joins through
 * BsListAppend, and hand-written walks stop on reaching the first node again. Ownership runs
 * downwards, so freeing a group frees its list and freeing a list frees its traces. Copies follow
 * the same path, from list to node to trace, and the remaining functions test vertex flags or
 * compare and search by vertex position.
 */
#include "trace.h"

#include <cfloat>
#include <cmath>
#include <limits>

#include "alloc.h"
#include "error.h"

namespace {

void FreeAttachmentData(TRACEATTACH_t* attachment) {
  switch (attachment->kind) {
    // The data belongs to someone else, so only the pointer is dropped.
    case TRACEATTACH_REFERENCE: break;
    case TRACEATTACH_TRACELIST: {
      auto* list = static_cast<TRACELISTNODE_t*>(attachment->data);
      TraceListFree(&list);
      break;
    }
    case TRACEATTACH_TRACE: {
      auto* trace = static_cast<TRACE_t*>(attachment->data);
      RingFree(&trace);
      break;
    }
    case TRACEATTACH_LINK: {
      auto* link = static_cast<TRACELINK_t*>(attachment->data);
      TraceLinkFree(&link);
      break;
    }
    // Any other kind is taken to hold one plain allocated block. A new kind whose data owns
    // further records needs a case of its own.
    default: AllocFree(attachment->data); break;
  }
  attachment->data = nullptr;
}

// Release of BsListRemoveIf for a group taken out of its list.
void FreeGroup(BSNODE_t** node) {
  // The cast holds only for lists made of TRACEGROUP_t records, so this callback must not be used
  // on trace lists.
  auto* group = static_cast<TRACEGROUP_t*>(*node);
  TraceGroupFree(&group);
  *node = nullptr;
}

// A copy of node (links reset) holding a copy of its trace, or holding no
// trace when it had none. 0; -7.
int32_t CopyNode(const TRACELISTNODE_t* node, TRACELISTNODE_t** copy) {
  auto* made = static_cast<TRACELISTNODE_t*>(AllocBytes(sizeof(TRACELISTNODE_t)));
  if (made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  *made = *node;
  // The whole record was copied, including links into the source list. They must point at the node
  // itself before it can join another list.
  made->next = made->prev = made;
  // Cleared so that the copy never shares the source's trace, which both lists would otherwise
  // free.
  made->trace = nullptr;
  if (node->trace != nullptr) {
    const int32_t status = TraceCopy(node->trace, &made->trace);
    if (status < 0) {
      AllocFree(made);
      ERR_RETURN(status);
    }
  }
  *copy = made;
  return 0;
}

// The copy of TraceListCopy and TraceListCopyUnmarked.
int32_t CopyList(TRACELISTNODE_t* list, bool leaveOutUnmarked, TRACELISTNODE_t** copy) {
  int32_t status = 0;
  TraceListForEach(list, [&](TRACELISTNODE_t* node) {
    // One failure turns the remaining visits into no-ops. Unmarked nodes are left out only on
    // request, and the others keep their order.
    if (status < 0 || (leaveOutUnmarked && node->tag == TRACELIST_TAG_UNMARKED)) return;
    TRACELISTNODE_t* made = nullptr;
    status = CopyNode(node, &made);
    if (status == 0) BsListAppend(made, copy);
  });
  if (status < 0) ERR_RETURN(status);
  return 0;
}

}  // namespace

void TraceLinkFree(TRACELINK_t** link) {
  if (link == nullptr || *link == nullptr) return;
  RingFree(&(*link)->piece);
  AllocFree(*link);
  *link = nullptr;
}

void TraceAttachmentsFree(TRACEATTACH_t** attachments) {
  if (attachments == nullptr) return;
  TRACEATTACH_t* attachment = nullptr;
  while (*attachments != nullptr) {
    // Popping unlinks the attachment and moves the caller's pointer on, so the list never names a
    // freed record and the pointer is null at the end.
    BsListPopFirst(attachments, &attachment);
    FreeAttachmentData(attachment);
    AllocFree(attachment);
  }
}

int32_t TraceAppendPoint(const POINT3_t* point, TRACE_t** trace) {
  if (point == nullptr || trace == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Remembers whether this call made the trace. Only then is it freed after a failed append; a
  // trace that already had points stays as it was.
  TRACE_t* made = nullptr;
  if (*trace == nullptr) {
    // Traces built point by point grow long: their nodes come in blocks.
    ERR_PASS(RingCreateInBlocks(sizeof(TRACEVERTEX_t), &made));
    *trace = made;
  }
  // Value initialisation leaves flags and other fields at zero; only the point is set.
  TRACEVERTEX_t vertex{};
  TraceVertexSetPoint(&vertex, *point);
  const int32_t status = RingAppend(*trace, &vertex);
  if (status < 0) {
    if (made != nullptr) RingFree(trace);
    ERR_RETURN(status);
  }
  return 0;
}

int32_t TraceCopy(const TRACE_t* src, TRACE_t** copy) {
  if (copy == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *copy = nullptr;
  if (src == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // A heap trace even when the source lives in a pool, its nodes in blocks.
  TRACE_t* made = nullptr;
  // The source's element size is used instead of sizeof(TRACEVERTEX_t), so elements of another
  // size are copied whole.
  ERR_PASS(RingCreateInBlocks(src->elementSize, &made));
  int32_t status = 0;
  // An empty ring has no first node, and the do-while below needs at least one.
  if (src->first != nullptr) {
    const RINGNODE_t* node = src->first;
    do {
      status = RingAppend(made, node->data);
      node = BsListNext(node);
    } while (status == 0 && node != src->first);
  }
  if (status < 0) {
    RingFree(&made);
    ERR_RETURN(status);
  }
  // The attribute is carried over; the attachments are not, since they may own data that must be
  // freed just once.
  made->attribute = src->attribute;
  *copy = made;
  return 0;
}

int32_t TraceAttach(TRACE_t* trace, int32_t kind, void* data) {
  if (trace == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  auto* attachment = static_cast<TRACEATTACH_t*>(AllocZeroed(1, sizeof(TRACEATTACH_t)));
  if (attachment == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  attachment->next = attachment->prev = attachment;
  attachment->kind = kind;
  // The pointer is stored as given, and from now on its kind decides who frees it. After a failure
  // above, the data is still the caller's.
  attachment->data = data;
  BsListAppend(attachment, &trace->attachments);
  return 0;
}

int32_t TraceListAttach(TRACELISTNODE_t* list, int32_t kind, void* data) {
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  int32_t status = 0;
  TraceListForEach(list, [&](TRACELISTNODE_t* node) {
    // All traces receive the same pointer. With more than one trace the kind must therefore be
    // TRACEATTACH_REFERENCE, or each attachment would free the same data.
    if (status == 0 && node->trace != nullptr) status = TraceAttach(node->trace, kind, data);
  });
  if (status < 0) ERR_RETURN(status);
  return 0;
}

int32_t TraceAnyVertexFlag(const TRACE_t* trace, int32_t mask) {
  int32_t any = 0;
  // One bit of the mask is enough: with mask 6, a vertex whose flags are 2 makes the answer 1.
  TraceForEachVertex(trace, [&](const TRACEVERTEX_t& v) { any |= (v.flags & mask) != 0; });
  return any;
}

int32_t TraceAllVerticesFlag(const TRACE_t* trace, int32_t mask) {
  if (trace == nullptr) return 0;
  // An empty trace has no vertex that lacks the flag and answers 1, while a null trace answers 0.
  if (trace->first == nullptr) return 1;
  // The first vertex without it answers: the side tests of the pocketing
  // ask a loop flagged all with the other side (path2axis_pattern_bench).
  const RINGNODE_t* node = trace->first;
  do {
    if ((TraceNodeVertex(node)->flags & mask) == 0) return 0;
    node = BsListNext(node);
  } while (node != trace->first);
  return 1;
}

int32_t TraceSideFlag(const TRACE_t* trace) {
  // Side 2 is asked first, so it wins when all vertices carry both flags, and also for an empty
  // trace. Mixed sides give 0.
  if (TraceAllVerticesFlag(trace, TRACEVTX_SIDE2)) return TRACEVTX_SIDE2;
  if (TraceAllVerticesFlag(trace, TRACEVTX_SIDE1)) return TRACEVTX_SIDE1;
  return 0;
}

int32_t TraceVertexClass(const TRACEVERTEX_t* vertex) {
  if (vertex == nullptr) return 0;
  // The split flag outranks the side: a vertex with both SPLIT and SIDE2 is class 1. Class 0 is
  // left for a null vertex.
  if (vertex->flags & TRACEVTX_SPLIT) return 1;
  return (vertex->flags & TRACEVTX_SIDE2) ? 2 : 1;
}

int32_t TraceListNodeCreate(TRACE_t* trace, TRACELISTNODE_t** node) {
  if (trace == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (node == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  auto* made = static_cast<TRACELISTNODE_t*>(AllocZeroed(1, sizeof(TRACELISTNODE_t)));
  if (made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  made->next = made->prev = made;
  // The node takes the trace itself, not a copy, and TraceListFree later frees it. On failure the
  // trace remains the caller's.
  made->trace = trace;
  *node = made;
  return 0;
}

int32_t TraceListAppendTrace(TRACE_t* trace, TRACELISTNODE_t** list) {
  if (trace == nullptr || list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACELISTNODE_t* node = nullptr;
  ERR_PASS(TraceListNodeCreate(trace, &node));
  BsListAppend(node, list);
  return 0;
}

int32_t TraceListCopy(TRACELISTNODE_t* list, TRACELISTNODE_t** copy) {
  if (copy == nullptr) return ERR_BAD_ARGUMENT;
  *copy = nullptr;
  if (list == nullptr) return ERR_BAD_ARGUMENT;
  ERR_PASS(CopyList(list, false, copy));
  return 0;
}

int32_t TraceListCopyUnmarked(TRACELISTNODE_t* list, TRACELISTNODE_t** copy) {
  if (copy == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *copy = nullptr;
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // If all nodes are unmarked, the result is 0 and the copy stays null.
  ERR_PASS(CopyList(list, true, copy));
  return 0;
}

namespace {

// The node after node in a list cut open (null past the last).
TRACELISTNODE_t* NextOpen(const TRACELISTNODE_t* node) {
  return node != nullptr ? static_cast<TRACELISTNODE_t*>(node->next) : nullptr;
}

}  // namespace

// One walk along the circle, cut open first: popping node by node rewrote
// the neighbours' links for nothing. The list nodes, their trace records and
// the traces' nodes lie anywhere in memory, and a plain walk waits on each
// in turn (freeing the groups of BM_VCutLinePasses, bench/vcut_bench.cpp):
// each is asked for ahead, the list node four steps before it is freed,
// its trace record three, the trace's first node two and the second one,
// every address read from a line asked for in the step before.
int32_t TraceListFree(TRACELISTNODE_t** list) {
  if (list == nullptr || *list == nullptr) return 0;
  TRACELISTNODE_t* node = *list;
  *list = nullptr;
  // The first node's prev is the last node, so this ends the chain. In a list of one, prev is the
  // node itself and its own next becomes null.
  node->prev->next = nullptr;
  TRACELISTNODE_t* next = NextOpen(node);
  TRACELISTNODE_t* second = NextOpen(next);
  TRACELISTNODE_t* third = NextOpen(second);
  while (node != nullptr) {
    TRACELISTNODE_t* const fourth = NextOpen(third);
    if (fourth != nullptr) __builtin_prefetch(fourth);
    if (third != nullptr) __builtin_prefetch(third->trace);
    if (second != nullptr && second->trace != nullptr) __builtin_prefetch(second->trace->first);
    if (next != nullptr && next->trace != nullptr && next->trace->first != nullptr) {
      __builtin_prefetch(next->trace->first->next);
    }
    RingFree(&node->trace);
    AllocFree(node);
    // The window moves along by pointers read earlier, so nothing is read from the node just
    // freed. Near the end the later ones are null and the loop runs out.
    node = next;
    next = second;
    second = third;
    third = fourth;
  }
  return 0;
}

int32_t TraceListCount(const TRACELISTNODE_t* list) { return BsListCount(list); }

int32_t TraceListIndexOf(BSNODE_t* const* list, const BSNODE_t* node) {
  // A null list pointer answers 0, a node that is not found answers -1.
  if (list == nullptr) return 0;
  int32_t index = 0, found = -1;
  TraceListForEach(*list, [&](BSNODE_t* candidate) {
    if (found < 0 && candidate == node) found = index;
    ++index;
  });
  return found;
}

int32_t TraceListMaxId(const TRACELISTNODE_t* list) {
  if (list == nullptr) return -1;
  // Starting from the first id and not from 0 keeps negative ids right: -5 and -3 give -3.
  int32_t maxId = list->id;
  TraceListForEach(list, [&](const TRACELISTNODE_t* node) {
    if (node->id > maxId) maxId = node->id;
  });
  return maxId;
}

int32_t TraceListsDiffer(double tol, const TRACELISTNODE_t* a, const TRACELISTNODE_t* b) {
  // Equal counts are what allows nodeB to move along below without an end test.
  if (BsListCount(a) != BsListCount(b)) return 1;
  if (a == nullptr) return 0;
  const TRACELISTNODE_t* nodeB = b;
  int32_t differ = 0;
  TraceListForEach(a, [&](const TRACELISTNODE_t* nodeA) {
    const TRACE_t* traceA = nodeA->trace;
    const TRACE_t* traceB = nodeB->trace;
    // Moved on before any return, so that the two lists stay in step.
    nodeB = BsListNext(nodeB);
    if (differ) return;
    // A missing trace counts as a difference, even when both are missing. Equal vertex counts keep
    // vertexB valid in the walk below.
    if (traceA == nullptr || traceB == nullptr || RingCount(traceA) != RingCount(traceB)) {
      differ = 1;
      return;
    }
    const RINGNODE_t* vertexB = traceB->first;
    TraceForEachVertex(traceA, [&](const TRACEVERTEX_t& vertexA) {
      const TRACEVERTEX_t* other = TraceNodeVertex(vertexB);
      vertexB = BsListNext(vertexB);
      // Vertices are compared by position in the ring, so the same square started at another
      // corner differs. A distance of exactly tol still counts as equal.
      if (MathDistance(TraceVertexPoint(&vertexA), TraceVertexPoint(other)) > tol) differ = 1;
    });
  });
  return differ;
}

int32_t TraceListLeftmostTrace(TRACELISTNODE_t* list, TRACELISTNODE_t** node) {
  if (node == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *node = nullptr;
  double bestX = 0.0, bestY = 0.0;
  TraceListForEach(list, [&](TRACELISTNODE_t* candidate) {
    TraceForEachVertex(candidate->trace, [&](const TRACEVERTEX_t& v) {
      // The smallest x wins, and on equal x the larger y: (0, 3) beats (0, 1). The null test lets
      // the first vertex in; without vertices the node stays null and the result is still 0.
      if (*node == nullptr || v.x < bestX || (v.x == bestX && v.y > bestY)) {
        *node = candidate;
        bestX = v.x;
        bestY = v.y;
      }
    });
  });
  return 0;
}

double TraceListNearestTrace(const TRACE_t* trace, TRACELISTNODE_t* list, TRACELISTNODE_t** node) {
  TRACELISTNODE_t* nearest = nullptr;
  double bestSquared = DBL_MAX, bestDx = DBL_MAX, bestDy = DBL_MAX;
  TraceListForEach(list, [&](TRACELISTNODE_t* candidate) {
    // The trace may itself be in the list and would be at distance 0 from itself.
    if (candidate->trace == trace) return;
    TraceForEachVertex(trace, [&](const TRACEVERTEX_t& v) {
      TraceForEachVertex(candidate->trace, [&](const TRACEVERTEX_t& w) {
        const double dx = std::fabs(v.x - w.x), dy = std::fabs(v.y - w.y);
        // Farther in both directions cannot be nearer.
        if (dx > bestDx && dy > bestDy) return;
        const double squared = dx * dx + dy * dy;
        // With best offsets 3 and 4 the square is 25: offsets 6 and 5 were already dropped, 1 and
        // 6 give 37 and stop here, 0 and 4.5 give 20.25 and become the new best. On a tie the
        // later candidate wins.
        if (squared > bestSquared) return;
        bestSquared = squared;
        bestDx = dx;
        bestDy = dy;
        nearest = candidate;
      });
    });
  });
  if (node != nullptr) *node = nearest;
  // No other trace with vertices was found, or the given one has none.
  if (nearest == nullptr) return std::numeric_limits<double>::infinity();
  return std::sqrt(bestSquared);
}

int32_t TraceGroupListAppend(TRACELISTNODE_t** node, TRACEGROUP_t** groups) {
  if (node == nullptr || *node == nullptr || groups == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (*groups == nullptr) {
    auto* group = static_cast<TRACEGROUP_t*>(AllocZeroed(1, sizeof(TRACEGROUP_t)));
    if (group == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
    group->next = group->prev = group;
    *groups = group;
  }
  // The list is circular, so the first group's prev is the last group; a single group is its own
  // last. The node always joins that one, and clearing the caller's pointer marks the handover.
  TRACEGROUP_t* last = BsListPrev(*groups);
  BsListAppend(*node, &last->traces);
  *node = nullptr;
  return 0;
}

int32_t TraceGroupFree(TRACEGROUP_t** group) {
  if (group == nullptr || *group == nullptr) return 0;
  // The traces go before the group record, which holds the only pointer to them here.
  TraceListFree(&(*group)->traces);
  AllocFree(*group);
  *group = nullptr;
  return 0;
}

int32_t TraceGroupListFree(TRACEGROUP_t** groups) {
  // FreeGroup passes each removed group to TraceGroupFree, so its traces go with it.
  if (groups != nullptr) BsListRemoveIf(nullptr, FreeGroup, groups);
  return 0;
}
