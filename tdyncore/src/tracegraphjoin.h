// Joining traces into chains regardless of their direction, through the
// hashed trace graph (tracegraph.h): a chain runs on through a vertex where
// it can leave by a single free edge, turning edges around as needed, and
// ends at every other vertex.
//
// Every operation builds the graph, walks it and only then moves traces: a
// failure leaves the caller's list as it was. Chains are the caller's list
// nodes reused (the first piece's node, its per-node data cleared), holding
// the pieces joined in chain order, each reversed where the chain runs
// against it, the joint points held twice.
#pragma once

#include <cstdint>

#include "tracegraph.h"

// Rules of the chain walks. The start rule gives a vertex and a copy (both
// null: the walk is done) and sets *reverse when the copy, an in copy, is
// to be turned around before it is taken; the continue rule gives the copy
// to take after the current one, whose end vertex it is handed, in the same
// way (null: the chain ends). Each first sets its outputs to null and 0.
// 0 or a failure code, which stops the walk.
using TraceGraphChainStartRule = int32_t (*)(TRACEGRAPHVERTEX_t* first, TRACEGRAPHVERTEX_t** vertex,
                                             TRACEGRAPHEDGE_t** edge, int32_t* reverse);
using TraceGraphChainContinueRule = int32_t (*)(TRACEGRAPHEDGE_t* current, TRACEGRAPHEDGE_t** next, int32_t* reverse,
                                                TRACEGRAPHVERTEX_t* endVertex);

// The default start rule: the first free end (a vertex with one copy, not
// visited; an in copy reversed); else the first vertex of more than two
// copies with an unvisited one (out copies first); else the first unvisited
// out copy, else the first unvisited in copy (reversed).
[[nodiscard]] int32_t TraceGraphStartChain(TRACEGRAPHVERTEX_t* first, TRACEGRAPHVERTEX_t** vertex,
                                           TRACEGRAPHEDGE_t** edge, int32_t* reverse);
// The default continue rule: the end vertex's single out copy when it is not
// visited; else, where exactly two in copies arrive, the unvisited other one,
// reversed; else nothing.
[[nodiscard]] int32_t TraceGraphContinueChain(TRACEGRAPHEDGE_t* current, TRACEGRAPHEDGE_t** next, int32_t* reverse,
                                              TRACEGRAPHVERTEX_t* endVertex);

// Replaces the list by the chains of the hashed graph at tol with the
// default rules; traces of length up to 1e-14 follow the chains unchanged,
// as do traces a caller's rules left out of every chain (in list order);
// nodes without a trace are freed. 0 (nothing for an empty list); -2 null
// list pointer or pieces of one chain in rings that do not fit; the build's
// codes; -7.
[[nodiscard]] int32_t TraceGraphJoinChains(double tol, TRACELISTNODE_t** list);
// The same with the caller's rules (null: the default rule).
[[nodiscard]] int32_t TraceGraphJoinChainsWithRules(double tol, TraceGraphChainStartRule start,
                                                    TraceGraphChainContinueRule next, TRACELISTNODE_t** list);
// Chains plane-section segments: traces not longer than tol are left out,
// duplicate edges marked (TraceGraphMarkDuplicateEdges) and the chains
// appended to *chains; on success the input list is emptied, every trace in
// no chain freed. 0 (nothing for an empty list); -2 null pointer; the codes
// of the build; -7 (both lists unchanged).
[[nodiscard]] int32_t TraceGraphJoinSegments(double tol, TRACELISTNODE_t** list, TRACELISTNODE_t** chains);
// The chain through trace (a trace of the list longer than 1e-14): walked on
// from the trace's end, or from the free end before it when the trace's end
// is free. A new node holding copies of the chain's traces joined (each
// reversed where the chain runs against it) is appended to *chain, and the
// list nodes holding the chain's own traces move, in chain order, from *list
// to the end of *chainTraces. The traces of length up to 1e-14 move to the
// end of *list. A trace in no edge gives no chain. When the walk from the
// trace closes a loop that leaves the trace behind, the loop is one chain
// and the walk from the trace another. 0 (nothing for an empty list); -2
// null pointer; the build's codes; -7 (nothing changed).
[[nodiscard]] int32_t TraceGraphExtractChain(double tol, const TRACE_t* trace, TRACELISTNODE_t** list,
                                             TRACELISTNODE_t** chain, TRACELISTNODE_t** chainTraces);
