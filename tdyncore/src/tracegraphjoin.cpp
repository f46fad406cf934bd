#include "tracegraphjoin.h"

#include "alloc.h"
#include "error.h"
#include "tolerance.h"
#include "traceclean.h"

namespace {

bool Unvisited(const TRACEGRAPHEDGE_t* copy) { return copy->visited == 0; }

TRACEGRAPHEDGE_t* FirstUnvisited(TRACEGRAPHEDGE_t* list) { return TraceGraphFind(list, Unvisited); }

// Copies at the vertex, counted no further than limit.
int32_t CopyCountUpTo(const TRACEGRAPHVERTEX_t* vertex, int32_t limit) {
  const int32_t in = TraceGraphCountCopiesUpTo(vertex->inEdges, limit);
  return in + TraceGraphCountCopiesUpTo(vertex->outEdges, limit - in);
}

// ---- The default start rule, step by step ----------------------------------

// The steps of the default start rule, each a test of one vertex that gives
// the copy to start with.
enum StartStep { kFreeEnd, kBranch, kOutCopy, kInCopy, kStepCount };

bool StartsHere(int32_t step, TRACEGRAPHVERTEX_t* v, TRACEGRAPHEDGE_t** edge, int32_t* reverse) {
  *edge = nullptr;
  *reverse = 0;
  switch (step) {
    case kFreeEnd:
      if (TraceGraphCountCopiesUpTo(v->outEdges, 2) == 1 && v->inEdges == nullptr && Unvisited(v->outEdges)) {
        *edge = v->outEdges;
      } else if (v->outEdges == nullptr && TraceGraphCountCopiesUpTo(v->inEdges, 2) == 1 && Unvisited(v->inEdges)) {
        *edge = v->inEdges;
        *reverse = 1;
      }
      break;
    case kBranch:
      if (CopyCountUpTo(v, 3) <= 2) break;
      *edge = FirstUnvisited(v->outEdges);
      if (*edge == nullptr) {
        *edge = FirstUnvisited(v->inEdges);
        *reverse = *edge != nullptr;
      }
      break;
    case kOutCopy: *edge = FirstUnvisited(v->outEdges); break;
    case kInCopy:
      *edge = FirstUnvisited(v->inEdges);
      *reverse = *edge != nullptr;
      break;
    default: break;
  }
  return *edge != nullptr;
}

// The default start rule over the walk's cursors (TRACEGRAPHCURSORS_t).
void CursorsStart(TRACEGRAPHCURSORS_t* cursors, TRACEGRAPHVERTEX_t** vertex, TRACEGRAPHEDGE_t** edge,
                  int32_t* reverse) {
  *vertex = nullptr;
  for (int32_t step = 0; step < kStepCount; ++step) {
    *vertex = TraceGraphCursorsFirst(cursors, step,
                                     [&](TRACEGRAPHVERTEX_t* v) { return StartsHere(step, v, edge, reverse); });
    if (*vertex != nullptr) return;
  }
  *edge = nullptr;
  *reverse = 0;
}

// ---- The chain walk ---------------------------------------------------------

struct ChainWalk {
  TraceGraphChainStartRule start;  // null: the default rule
  TraceGraphChainContinueRule next;
  const TRACE_t* through;  // the chain-of-a-trace walk: the trace it starts from
};

// The chain-of-a-trace start: the out copy holding the trace, or, when its
// end vertex is a free end, its twin turned around so the chain is walked
// from there through the trace. Nothing once that edge is in a chain.
void StartAtTrace(TRACEGRAPHVERTEX_t* graph, const TRACE_t* trace, TRACEGRAPHVERTEX_t** vertex, TRACEGRAPHEDGE_t** edge,
                  int32_t* reverse) {
  *vertex = nullptr;
  *edge = nullptr;
  *reverse = 0;
  TRACEGRAPHVERTEX_t* v = graph;
  TRACEGRAPHEDGE_t* found = nullptr;
  do {
    found = TraceGraphFind(v->outEdges, [&](TRACEGRAPHEDGE_t* c) { return c->trace == trace; });
    if (found == nullptr) v = BsListNext(v);
  } while (found == nullptr && v != graph);
  if (found == nullptr || !Unvisited(found)) return;
  if (CopyCountUpTo(found->endVertex, 2) > 1) {
    *vertex = v;
    *edge = found;
  } else {
    *vertex = found->endVertex;
    *edge = found->twin;
    *reverse = 1;
  }
}

int32_t AskStart(const ChainWalk& walk, TRACEGRAPHVERTEX_t* graph, TRACEGRAPHCURSORS_t* cursors,
                 TRACEGRAPHVERTEX_t** vertex, TRACEGRAPHEDGE_t** edge, int32_t* reverse) {
  *vertex = nullptr;
  *edge = nullptr;
  *reverse = 0;
  if (walk.through != nullptr) {
    StartAtTrace(graph, walk.through, vertex, edge, reverse);
  } else if (walk.start == nullptr) {
    CursorsStart(cursors, vertex, edge, reverse);
  } else {
    ERR_PASS(walk.start(graph, vertex, edge, reverse));
  }
  return 0;
}

int32_t TakeEdge(TRACEGRAPHEDGE_t* edge, int32_t reverse, PTRARRAY_t* path) {
  if (reverse != 0) ERR_PASS(TraceGraphReverseEdge(edge));
  ERR_PASS(PtrArrayAppend(edge, path));
  TraceGraphMarkEdge(edge, 1);
  if (edge->startVertex->walkPathIndex == 0) edge->startVertex->walkPathIndex = path->count;
  return 0;
}

// Follows one chain from its first edge; *closeAt is the path index at
// which it closed into a loop, or -1.
int32_t FollowChain(const ChainWalk& walk, TRACEGRAPHEDGE_t* current, int32_t reverse, PTRARRAY_t* path,
                    int32_t* closeAt) {
  *closeAt = -1;
  TraceGraphChainContinueRule next = walk.next != nullptr ? walk.next : TraceGraphContinueChain;
  for (;;) {
    ERR_PASS(TakeEdge(current, reverse, path));
    TRACEGRAPHVERTEX_t* v = current->endVertex;
    if (v->walkPathIndex != 0) {
      *closeAt = v->walkPathIndex - 1;
      return 0;
    }
    TRACEGRAPHEDGE_t* following = nullptr;
    reverse = 0;
    ERR_PASS(next(current, &following, &reverse, v));
    // A rule offering a taken edge would never let the chain end.
    if (following == nullptr || !Unvisited(following)) return 0;
    current = following;
  }
}

int32_t WalkChainsFrom(const ChainWalk& walk, TRACEGRAPHVERTEX_t* graph, TRACEGRAPHCURSORS_t* cursors, PTRARRAY_t* path,
                       TRACEGRAPHCHAINS_t* chains) {
  for (;;) {
    TRACEGRAPHVERTEX_t* vertex = nullptr;
    TRACEGRAPHEDGE_t* edge = nullptr;
    int32_t reverse = 0;
    ERR_PASS(AskStart(walk, graph, cursors, &vertex, &edge, &reverse));
    if (vertex == nullptr || edge == nullptr || !Unvisited(edge)) return 0;
    int32_t closeAt = -1;
    ERR_PASS(FollowChain(walk, edge, reverse, path, &closeAt));
    ERR_PASS(TraceGraphChainsAppend(path, closeAt > 0 ? closeAt : 0, chains));
    // The lead-in edges before a loop are free again for later chains.
    for (int32_t i = 0; i < closeAt; ++i) {
      auto* leadIn = static_cast<TRACEGRAPHEDGE_t*>(path->items[i]);
      TraceGraphMarkEdge(leadIn, 0);
      ERR_PASS(TraceGraphCursorsRewind(leadIn->startVertex, cursors));
      ERR_PASS(TraceGraphCursorsRewind(leadIn->endVertex, cursors));
    }
    for (int32_t i = 0; i < path->count; ++i) {
      static_cast<TRACEGRAPHEDGE_t*>(path->items[i])->startVertex->walkPathIndex = 0;
    }
    // Only the slots used are cleared: clearing the whole path per chain
    // would cost the edge count every time.
    (void)PtrArrayTruncate(path, 0);  // shrinking to 0 cannot fail
  }
}

int32_t WalkChains(const ChainWalk& walk, TRACEGRAPHVERTEX_t* graph, PTRARRAY_t* path, TRACEGRAPHCHAINS_t* chains) {
  if (graph == nullptr) return 0;
  TraceGraphPrepareWalk(graph);
  TRACEGRAPHCURSORS_t cursors{};
  TraceGraphCursorsInit(graph, kStepCount, &cursors);
  const int32_t result = WalkChainsFrom(walk, graph, &cursors, path, chains);
  TraceGraphCursorsFree(&cursors);
  ERR_PASS(result);
  return 0;
}

// Builds the hashed graph over the traces longer than minLength and walks
// it; on success *graph and *chains hold the result for the caller to
// assemble and free.
int32_t BuildAndWalk(double tol, double minLength, bool skipDuplicates, const ChainWalk& walk, TRACELISTNODE_t* list,
                     TRACEGRAPHVERTEX_t** graph, TRACEGRAPHCHAINS_t* chains) {
  ERR_PASS(TraceGraphBuildHashedLonger(tol, minLength, list, graph));
  if (skipDuplicates) TraceGraphMarkDuplicateEdges(*graph);
  const int32_t edgeCount = TraceGraphEdgeCount(*graph);
  PTRARRAY_t* path = nullptr;
  int32_t result = TraceGraphChainsCreate(edgeCount, chains);
  if (result >= 0) result = PtrArrayCreate(edgeCount > 0 ? edgeCount : 1, 10, &path);
  if (result >= 0) result = WalkChains(walk, *graph, path, chains);
  PtrArrayFree(path);
  if (result < 0) {
    TraceGraphChainsFree(chains);
    TraceGraphFreeVertices(graph);
    ERR_PASS(result);
  }
  return 0;
}

int32_t JoinChains(double tol, const ChainWalk& walk, TRACELISTNODE_t** list) {
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (*list == nullptr) return 0;
  TRACEGRAPHVERTEX_t* graph = nullptr;
  TRACEGRAPHCHAINS_t chains{};
  ERR_PASS(BuildAndWalk(tol, EPS_ZERO, false, walk, *list, &graph, &chains));
  TRACELISTNODE_t* joined = nullptr;
  const int32_t result = TraceGraphChainsAssemble(&chains, 1, list, &joined);
  TraceGraphChainsFree(&chains);
  TraceGraphFreeVertices(&graph);
  ERR_PASS(result);
  // The traces set aside and those the rules left out follow the chains.
  TraceGraphKeepLeftovers(list, &joined);
  *list = joined;
  return 0;
}

// New nodes holding joined copies of the chains' traces, for *copies.
int32_t CopyChains(const TRACEGRAPHCHAINS_t* chains, TRACELISTNODE_t** copies) {
  const int32_t chainCount = TraceGraphChainsCount(chains);
  for (int32_t c = 0; c < chainCount; ++c) {
    int32_t count = 0;
    TRACEGRAPHEDGE_t** edges = TraceGraphChainsAt(chains, c, &count);
    TRACE_t* joined = nullptr;
    int32_t result = 0;
    for (int32_t i = 0; i < count && result >= 0; ++i) {
      TRACE_t* piece = nullptr;
      result = TraceCopy(edges[i]->trace, &piece);
      if (result < 0) break;
      if (edges[i]->turned != 0) RingReverse(piece);
      result = RingAppendRing(&piece, &joined);
      RingFree(&piece);
    }
    if (result >= 0) result = TraceListAppendTrace(joined, copies);
    if (result < 0) {
      RingFree(&joined);
      TraceListFree(copies);
      ERR_PASS(result);
    }
  }
  return 0;
}

// Moves the list nodes of the chains' traces, in chain order, to *out.
void MoveChainNodes(const TRACEGRAPHCHAINS_t* chains, TRACELISTNODE_t** list, TRACELISTNODE_t** out) {
  const int32_t chainCount = TraceGraphChainsCount(chains);
  for (int32_t c = 0; c < chainCount; ++c) {
    int32_t count = 0;
    TRACEGRAPHEDGE_t** edges = TraceGraphChainsAt(chains, c, &count);
    for (int32_t i = 0; i < count; ++i) {
      BsListRemove(edges[i]->listNode, list);
      BsListAppend(edges[i]->listNode, out);
    }
  }
}

}  // namespace

int32_t TraceGraphStartChain(TRACEGRAPHVERTEX_t* first, TRACEGRAPHVERTEX_t** vertex, TRACEGRAPHEDGE_t** edge,
                             int32_t* reverse) {
  if (vertex == nullptr || edge == nullptr || reverse == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACEGRAPHCURSORS_t cursors{};
  TraceGraphCursorsInit(first, kStepCount, &cursors);
  CursorsStart(&cursors, vertex, edge, reverse);
  return 0;
}

int32_t TraceGraphContinueChain(TRACEGRAPHEDGE_t* current, TRACEGRAPHEDGE_t** next, int32_t* reverse,
                                TRACEGRAPHVERTEX_t* endVertex) {
  if (current == nullptr || next == nullptr || reverse == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *next = nullptr;
  *reverse = 0;
  TRACEGRAPHVERTEX_t* v = endVertex != nullptr ? endVertex : current->endVertex;
  if (TraceGraphCountCopiesUpTo(v->outEdges, 2) == 1 && Unvisited(v->outEdges)) {
    *next = v->outEdges;
  } else if (TraceGraphCountCopiesUpTo(v->inEdges, 3) == 2) {
    *next = TraceGraphFind(v->inEdges,
                           [&](TRACEGRAPHEDGE_t* c) { return Unvisited(c) && c != current && c != current->twin; });
    *reverse = *next != nullptr;
  }
  return 0;
}

int32_t TraceGraphJoinChains(double tol, TRACELISTNODE_t** list) {
  ERR_PASS(JoinChains(tol, ChainWalk{nullptr, nullptr, nullptr}, list));
  return 0;
}

int32_t TraceGraphJoinChainsWithRules(double tol, TraceGraphChainStartRule start, TraceGraphChainContinueRule next,
                                      TRACELISTNODE_t** list) {
  ERR_PASS(JoinChains(tol, ChainWalk{start, next, nullptr}, list));
  return 0;
}

int32_t TraceGraphJoinSegments(double tol, TRACELISTNODE_t** list, TRACELISTNODE_t** chains) {
  if (list == nullptr || chains == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (*list == nullptr) return 0;
  TRACEGRAPHVERTEX_t* graph = nullptr;
  TRACEGRAPHCHAINS_t found{};
  ERR_PASS(BuildAndWalk(tol, tol, true, ChainWalk{nullptr, nullptr, nullptr}, *list, &graph, &found));
  TRACELISTNODE_t* joined = nullptr;
  const int32_t result = TraceGraphChainsAssemble(&found, 1, list, &joined);
  TraceGraphChainsFree(&found);
  TraceGraphFreeVertices(&graph);
  ERR_PASS(result);
  // Short traces and skipped duplicates go with the emptied nodes.
  TraceListFree(list);
  BsListConcat(joined, chains);
  return 0;
}

int32_t TraceGraphExtractChain(double tol, const TRACE_t* trace, TRACELISTNODE_t** list, TRACELISTNODE_t** chain,
                               TRACELISTNODE_t** chainTraces) {
  if (trace == nullptr || list == nullptr || chain == nullptr || chainTraces == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  if (*list == nullptr) return 0;
  TRACEGRAPHVERTEX_t* graph = nullptr;
  TRACEGRAPHCHAINS_t found{};
  ERR_PASS(BuildAndWalk(tol, EPS_ZERO, false, ChainWalk{nullptr, nullptr, trace}, *list, &graph, &found));
  TRACELISTNODE_t* copies = nullptr;
  const int32_t result = CopyChains(&found, &copies);
  if (result >= 0) {
    BsListConcat(copies, chain);
    MoveChainNodes(&found, list, chainTraces);
  }
  TraceGraphChainsFree(&found);
  TraceGraphFreeVertices(&graph);
  ERR_PASS(result);
  TRACELISTNODE_t* zeroLength = nullptr;
  (void)TraceListTakeZeroLength(list, &zeroLength);  // only a null output fails
  BsListConcat(zeroLength, list);
  return 0;
}
