#include "tmregtrace.h"

#include <vector>

#include "bslist.h"
#include "error.h"
#include "traceclean.h"
#include "tracepolyline.h"
#include "traceregions.h"
#include "tracetransform.h"

namespace {

// Region flag that keeps the curves of length 1e-14 or less.
constexpr int32_t kKeepZeroLength = TRACEREGION_KEEP_ZERO_SEGMENTS;

// An attached trace taken out of its attachment by the splitting, and what
// refers to it: given back on a failure.
struct TakenTrace {
  TRACEATTACH_t* attachment;   // the source's attachment, left without data
  TRACE_t* trace;              // its data
  TRACE_t* copy;               // the region copy that refers to it with join, or null
};

// The first attachment of the trace when it holds a companion trace: kind
// TRACEATTACH_TRACE, or the joined reference of a region copy.
TRACEATTACH_t* AttachedTraceOf(const TRACE_t* trace) {
  if (trace == nullptr || trace->attachments == nullptr || trace->attachments->data == nullptr) return nullptr;
  TRACEATTACH_t* first = trace->attachments;
  if (first->kind == TRACEATTACH_TRACE) return first;
  if (first->kind == TRACEATTACH_REFERENCE && TmRegTraceIsRegionCopy(trace) != 0) return first;
  return nullptr;
}

void CopyNodeData(const TRACELISTNODE_t* from, TRACELISTNODE_t* to) {
  for (int32_t i = 0; i < 9; ++i) to->data[i] = from->data[i];
  to->tag = from->tag;
  to->compensation = from->compensation;
  to->nodeFlags = from->nodeFlags;
  to->moreData = from->moreData;
}

void Append(TRACELISTNODE_t* node, TRACELISTNODE_t** list) {
  BSNODE_t* head = *list;
  (void)BsListAppend(node, &head);  // 0 for a non-null list pointer
  *list = static_cast<TRACELISTNODE_t*>(head);
}

// Frees the nodes of a list whose traces belong elsewhere.
void FreeNodesOnly(TRACELISTNODE_t** list) {
  (void)TraceListForEach(*list, [](TRACELISTNODE_t* node) { node->trace = nullptr; });
  (void)TraceListFree(list);  // always 0
}

// Gives every taken trace back to its attachment: the copies referring to
// them drop the reference and the attached list lets go of them.
void GiveBack(std::vector<TakenTrace>& taken, TRACELISTNODE_t** attached) {
  for (TakenTrace& entry : taken) {
    entry.attachment->data = entry.trace;
    if (entry.copy != nullptr) TraceAttachmentsFree(&entry.copy->attachments);  // references only
  }
  taken.clear();
  FreeNodesOnly(attached);
}

// Copies a node into a new node whose trace is a copy of its trace.
int32_t CopyNode(const TRACELISTNODE_t* node, TRACELISTNODE_t** copy) {
  TRACE_t* made = nullptr;
  ERR_PASS(TraceCopy(node->trace, &made));
  TracePtr trace(made);
  ERR_PASS(TraceListNodeCreate(trace.get(), copy));
  (void)trace.release();  // the node holds it
  CopyNodeData(node, *copy);
  return 0;
}

// One marked node: its region copy onto *marked and its attached trace onto
// *attached, taken from the source's attachment (recorded in taken). On a
// failure nothing of this node has moved.
int32_t SplitMarked(const TRACELISTNODE_t* node, int32_t join, TRACELISTNODE_t** marked,
                    TRACELISTNODE_t** attached, std::vector<TakenTrace>& taken) {
  TRACELISTNODE_t* made = nullptr;
  ERR_PASS(CopyNode(node, &made));
  TraceListPtr copy(made);
  copy->trace->attribute = node->trace->attribute | TMREGTRACE_COPY_MARK;
  TRACEATTACH_t* attachment = AttachedTraceOf(node->trace);
  // A source that only refers to its trace does not own it: nothing moves.
  if (attachment != nullptr && attachment->kind == TRACEATTACH_REFERENCE) attachment = nullptr;
  if (attachment == nullptr) {
    Append(copy.release(), marked);
    return 0;
  }
  auto* trace = static_cast<TRACE_t*>(attachment->data);
  TRACELISTNODE_t* holder = nullptr;
  ERR_PASS(TraceListNodeCreate(trace, &holder));
  try {
    taken.push_back({attachment, trace, join != 0 ? copy->trace : nullptr});
  } catch (...) {
    free(holder);
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  if (join != 0) {
    // A reference: the attached list alone frees the trace.
    const int32_t result = TraceAttach(copy->trace, TRACEATTACH_REFERENCE, trace);
    if (result < 0) {
      taken.pop_back();
      free(holder);
      ERR_RETURN(result);
    }
  }
  attachment->data = nullptr;
  Append(holder, attached);
  Append(copy.release(), marked);
  return 0;
}

// The splitting, keeping what it took: the attached list is always built
// and handed out in *attached.
int32_t Split(TRACELISTNODE_t* list, int32_t join, TRACELISTNODE_t** open, TRACELISTNODE_t** marked,
              TRACELISTNODE_t** attached, std::vector<TakenTrace>& taken) {
  *open = nullptr;
  *marked = nullptr;
  *attached = nullptr;
  const int32_t result = TraceListForEach(list, [&](TRACELISTNODE_t* node) -> int32_t {
    if (node->trace == nullptr) return 0;
    if ((node->nodeFlags & TMREGTRACE_NODE_MARKED) != 0) {
      ERR_PASS(SplitMarked(node, join, marked, attached, taken));
      return 0;
    }
    TRACELISTNODE_t* copy = nullptr;
    ERR_PASS(CopyNode(node, &copy));
    Append(copy, open);
    return 0;
  });
  if (result < 0) {
    GiveBack(taken, attached);
    ERR_RETURN(result);
  }
  return 0;
}

// Closed regions of the open curves, small ones dropped; *open is consumed.
int32_t MakeRegions(int32_t regionFlags, double tolerance, TRACELISTNODE_t** open, TRACELISTNODE_t** regions) {
  TraceListPtr curves(*open);
  *open = nullptr;
  *regions = nullptr;
  if (!curves) return 0;
  TRACELISTNODE_t* made = nullptr;
  ERR_PASS(TraceListMakeRegions(regionFlags, tolerance, curves.get(), &made));
  TraceListPtr result(made);
  curves.reset();
  TraceListPtr pointLike;
  if ((regionFlags & kKeepZeroLength) != 0) {
    TRACELISTNODE_t* taken = nullptr;
    TRACELISTNODE_t* kept = result.release();
    const int32_t code = TraceListTakeZeroLength(&kept, &taken);
    result.reset(kept);
    pointLike.reset(taken);
    ERR_PASS(code);
  }
  TRACELISTNODE_t* kept = result.release();
  (void)TraceListRemoveSmall(tolerance, 0.1 * tolerance, &kept);  // always 0
  result.reset(kept);
  if (pointLike) {
    TRACELISTNODE_t* all = result.release();
    BSNODE_t* head = all;
    (void)BsListConcat(pointLike.release(), &head);  // 0 for a non-null destination
    result.reset(static_cast<TRACELISTNODE_t*>(head));
  }
  *regions = result.release();
  return 0;
}

}  // namespace

int32_t TmRegTraceSplit(TRACELISTNODE_t* list, TRACELISTNODE_t** open, TRACELISTNODE_t** marked,
                        TRACELISTNODE_t** attached, int32_t join) {
  if (open != nullptr) *open = nullptr;
  if (marked != nullptr) *marked = nullptr;
  if (attached != nullptr) *attached = nullptr;
  if (list == nullptr || open == nullptr || marked == nullptr) return ERR_BAD_ARGUMENT;
  std::vector<TakenTrace> taken;
  TRACELISTNODE_t* companions = nullptr;
  // Without an address for them the attached traces are freed, and a copy
  // may not refer to them.
  ERR_PASS(Split(list, attached != nullptr ? join : 0, open, marked, &companions, taken));
  if (attached != nullptr) {
    *attached = companions;
  } else {
    (void)TraceListFree(&companions);  // always 0
  }
  return 0;
}

int32_t TmRegTraceBuildRegionsEx(int32_t regionFlags, double tolerance, TRACELISTNODE_t* list,
                                 TRACELISTNODE_t** regions, TRACELISTNODE_t** attached, int32_t join) {
  if (list == nullptr || regions == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (attached != nullptr) *attached = nullptr;
  if (attached == nullptr) join = 0;
  std::vector<TakenTrace> taken;
  TRACELISTNODE_t* open = nullptr;
  TRACELISTNODE_t* marked = nullptr;
  TRACELISTNODE_t* companions = nullptr;
  const int32_t split = Split(list, join, &open, &marked, &companions, taken);
  TraceListPtr openCurves(open);
  TraceListPtr markedCopies(marked);
  if (split < 0) ERR_RETURN(split);  // the splitting gave the attached traces back
  TRACELISTNODE_t* openList = openCurves.release();
  TRACELISTNODE_t* made = nullptr;
  const int32_t result = MakeRegions(regionFlags, tolerance, &openList, &made);
  if (result < 0) {
    // The copies drop their references before they go.
    GiveBack(taken, &companions);
    ERR_RETURN(result);
  }
  BSNODE_t* head = made;
  if (markedCopies) {
    if (head == nullptr) {
      head = markedCopies.release();
    } else {
      (void)BsListConcat(markedCopies.release(), &head);  // 0 for a non-null destination
    }
  }
  *regions = static_cast<TRACELISTNODE_t*>(head);
  if (attached != nullptr) {
    *attached = companions;
  } else {
    (void)TraceListFree(&companions);  // always 0
  }
  return 0;
}

int32_t TmRegTraceBuildRegions(int32_t regionFlags, double tolerance, TRACELISTNODE_t* list,
                               TRACELISTNODE_t** regions) {
  ERR_PASS(TmRegTraceBuildRegionsEx(regionFlags, tolerance, list, regions, nullptr, 0));
  return 0;
}

int32_t TmRegTraceGetAttachedTrace(const TRACE_t* trace, TRACE_t** attachedTrace) {
  if (attachedTrace == nullptr || trace == nullptr || trace->attachments == nullptr ||
      trace->attachments->data == nullptr) {
    ERR_RETURN(ERR_NULL_OBJECT);
  }
  const TRACEATTACH_t* attachment = AttachedTraceOf(trace);
  if (attachment == nullptr) ERR_RETURN(ERR_FAILED);
  *attachedTrace = static_cast<TRACE_t*>(attachment->data);
  return 0;
}

int32_t TmRegTraceIsRegionCopy(const TRACE_t* trace) {
  return trace != nullptr && (trace->attribute & TMREGTRACE_COPY_MARK) != 0 ? 1 : 0;
}

void TmRegTraceMarkCopy(TRACE_t* trace) {
  if (trace != nullptr) trace->attribute |= TMREGTRACE_COPY_MARK;
}

void TmRegTraceClearCopy(TRACE_t* trace) {
  if (trace != nullptr) trace->attribute &= ~TMREGTRACE_COPY_MARK;
}

int32_t TmRegTraceMarkClosedCopies(TRACELISTNODE_t* list) {
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  (void)TraceListForEach(list, [](TRACELISTNODE_t* node) {
    if ((node->nodeFlags & TMREGTRACE_NODE_MARKED) != 0) TmRegTraceMarkCopy(node->trace);
  });
  return 0;
}

void TmRegTraceMarkListClosed(TRACELISTNODE_t* list) {
  (void)TraceListForEach(list, [](TRACELISTNODE_t* node) {
    node->nodeFlags |= TMREGTRACE_NODE_MARKED;
    TmRegTraceMarkCopy(node->trace);
  });
}

void TmRegTraceTranslate(TRACE_t* trace, const POINT3_t* vector) {
  if (trace == nullptr || vector == nullptr) return;
  TraceTranslate(trace, vector);
  if (const TRACEATTACH_t* attachment = AttachedTraceOf(trace)) {
    TraceTranslate(static_cast<TRACE_t*>(attachment->data), vector);
  }
}

void TmRegTraceSetZ(double z, TRACE_t* trace) {
  if (trace == nullptr) return;
  TraceSetZ(z, trace);
  if (const TRACEATTACH_t* attachment = AttachedTraceOf(trace)) TraceSetZ(z, static_cast<TRACE_t*>(attachment->data));
}

int32_t TmRegTraceDetachAttached(TRACELISTNODE_t* list, TRACELISTNODE_t** attached) {
  if (list == nullptr || attached == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // All nodes are made first, so that a failure leaves the list as it was.
  // Only owned traces move: a reference belongs elsewhere.
  TRACELISTNODE_t* result = nullptr;
  std::vector<TRACE_t*> sources;
  const int32_t made = TraceListForEach(list, [&](TRACELISTNODE_t* node) -> int32_t {
    if ((node->nodeFlags & TMREGTRACE_NODE_MARKED) == 0) return 0;
    const TRACEATTACH_t* attachment = AttachedTraceOf(node->trace);
    if (attachment == nullptr || attachment->kind != TRACEATTACH_TRACE) return 0;
    TRACELISTNODE_t* holder = nullptr;
    ERR_PASS(TraceListNodeCreate(static_cast<TRACE_t*>(attachment->data), &holder));
    Append(holder, &result);
    try {
      sources.push_back(node->trace);
    } catch (...) {
      ERR_RETURN(ERR_OUT_OF_MEMORY);
    }
    return 0;
  });
  if (made < 0) {
    FreeNodesOnly(&result);
    ERR_RETURN(made);
  }
  for (TRACE_t* source : sources) {
    source->attachments->data = nullptr;  // the result holds it now
    TraceAttachmentsFree(&source->attachments);
  }
  *attached = result;
  return 0;
}

int32_t TmRegTraceListConvert(double tolerance, TRACELISTNODE_t* list, TRACELISTNODE_t** converted) {
  if (list == nullptr || converted == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  // Every trace is converted first, its attachment only referred to, so that
  // a failure leaves the list as it was; then the attachments move.
  TraceListPtr result;
  std::vector<std::pair<TRACE_t*, TRACE_t*>> moves;  // source, converted
  const int32_t made = TraceListForEach(list, [&](TRACELISTNODE_t* node) -> int32_t {
    if (node->trace == nullptr) return 0;
    TRACE_t* polyline = nullptr;
    ERR_PASS(TraceToPolylineKeepAxisArcs(tolerance, node->trace, &polyline));
    if (polyline == nullptr) return 0;
    TracePtr trace(polyline);
    TRACELISTNODE_t* holder = nullptr;
    ERR_PASS(TraceListNodeCreate(trace.get(), &holder));
    (void)trace.release();  // the node holds it
    CopyNodeData(node, holder);
    TRACELISTNODE_t* head = result.release();
    Append(holder, &head);
    result.reset(head);
    if (node->trace->attachments != nullptr) {
      ERR_PASS(TraceAttach(holder->trace, TRACEATTACH_REFERENCE, node->trace->attachments->data));
      try {
        moves.emplace_back(node->trace, holder->trace);
      } catch (...) {
        ERR_RETURN(ERR_OUT_OF_MEMORY);
      }
    }
    return 0;
  });
  if (made < 0) ERR_RETURN(made);
  for (auto& [source, target] : moves) {
    target->attachments->kind = source->attachments->kind;
    source->attachments->data = nullptr;  // the converted trace holds it now
    TraceAttachmentsFree(&source->attachments);
  }
  *converted = result.release();
  return 0;
}
