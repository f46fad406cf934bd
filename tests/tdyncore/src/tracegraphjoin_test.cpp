/*
 * Checks how traces that share end points are strung into chains: joined in place, joined into a
 * separate list, or pulled out around one chosen trace. The tests build small lists from literal
 * points, run one join, and compare the surviving trace pointers and vertex positions with what
 * the geometry dictates. Three of them repeat a call while moving an injected allocation failure
 * one step further each round, and expect the lists to be untouched after a failure.
 * Caller-supplied start and continue rules and the default start rule are also driven directly.
 */
#include "tracegraphjoin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "alloc.h"
#include "error.h"
#include "error_recorder.h"
#include "mathutil.h"
#include "trace_fixture.h"

namespace {

// Lists the trace pointers in list order. They are borrowed, so comparing two such vectors tests
// identity and order of the traces, not equal geometry.
std::vector<TRACE_t*> TracesOf(const TRACELISTNODE_t* list) {
  std::vector<TRACE_t*> traces;
  TraceListForEach(const_cast<TRACELISTNODE_t*>(list), [&](TRACELISTNODE_t* node) { traces.push_back(node->trace); });
  return traces;
}

std::vector<TRACELISTNODE_t*> NodesOf(TRACELISTNODE_t* list) {
  std::vector<TRACELISTNODE_t*> nodes;
  TraceListForEach(list, [&](TRACELISTNODE_t* node) { nodes.push_back(node); });
  return nodes;
}

// Compares exactly, with no tolerance: a join has to carry over the very coordinates the test put
// in.
bool SamePoint(const POINT3_t& a, const POINT3_t& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

// Positions with repeated neighbours dropped (the joints of a chain).
std::vector<POINT3_t> WithoutRepeats(const std::vector<POINT3_t>& points) {
  std::vector<POINT3_t> kept;
  for (const POINT3_t& p : points) {
    // Only the last kept point is compared, so a loop keeps its start at both ends: j, a, a, b, b,
    // j becomes j, a, b, j.
    if (kept.empty() || !SamePoint(kept.back(), p)) kept.push_back(p);
  }
  return kept;
}

bool SameSequence(const std::vector<POINT3_t>& a, const std::vector<POINT3_t>& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), SamePoint);
}

// a equals b, b reversed, or (for loops, first point repeated at the end) a
// rotation of either.
bool SameCurve(std::vector<POINT3_t> a, std::vector<POINT3_t> b, bool loop) {
  if (!loop) {
    if (SameSequence(a, b)) return true;
    std::reverse(b.begin(), b.end());
    return SameSequence(a, b);
  }
  // The test for empty also protects the pop_back calls below, since equal sizes mean b is not
  // empty either.
  if (a.size() != b.size() || a.empty()) return false;
  // The repeated closing point has to go before rotating: j, a, b, j is compared as j, a, b, whose
  // rotation by one is a, b, j.
  a.pop_back();
  b.pop_back();
  // The first pass tries every rotation of b as given, the second every rotation of b reversed, so
  // neither the start nor the direction of a loop matters.
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t shift = 0; shift < b.size(); ++shift) {
      std::vector<POINT3_t> rotated(b.begin() + shift, b.end());
      rotated.insert(rotated.end(), b.begin(), b.begin() + shift);
      if (SameSequence(a, rotated)) return true;
    }
    std::reverse(b.begin(), b.end());
  }
  return false;
}

// Both traces start at p, so one has to be turned to make a single path. Turning the first gives
// q, p, p, r; the joint shows up twice because each trace keeps its own end vertex.
TEST(TraceGraphJoinChains, JoinsRegardlessOfDirection) {
  const POINT3_t p{0, 0, 0}, q{1, 0, 0}, r{0, 1, 0};
  TRACE_t* a = TraceFromPoints({p, q});
  TRACE_t* b = TraceFromPoints({p, r});
  TRACELISTNODE_t* list = TraceListFromTraces({a, b});
  list->tag = 5;
  ASSERT_EQ(TraceGraphJoinChains(1e-6, &list), 0);
  ASSERT_EQ(TraceListCount(list), 1);
  ExpectTracePositionsEqual(TracePositions(list->trace), {q, p, p, r});
  EXPECT_EQ(list->tag, 0);  // chains come with their per-node data cleared
  TraceListFree(&list);
}

// A trace whose two points coincide has no direction to walk, so it is kept out of the chains and
// put behind them with its node data intact. The null entry leaves nothing in the result.
TEST(TraceGraphJoinChains, ZeroLengthTracesFollowTheChainsUnchanged) {
  const POINT3_t p{0, 0, 0}, q{1, 0, 0}, r{2, 0, 0};
  TRACE_t* dot = TraceFromPoints({p, p});
  TRACE_t* a = TraceFromPoints({p, q});
  TRACE_t* b = TraceFromPoints({q, r});
  TRACELISTNODE_t* list = TraceListFromTraces({dot, a, nullptr, b});
  list->tag = 9;
  ASSERT_EQ(TraceGraphJoinChains(1e-6, &list), 0);
  const std::vector<TRACE_t*> traces = TracesOf(list);
  ASSERT_EQ(traces.size(), 2u);
  EXPECT_EQ(traces[1], dot);
  EXPECT_EQ(BsListNext(list)->tag, 9);
  ExpectTracePositionsEqual(TracePositions(dot), {p, p});
  ExpectTracePositionsEqual(TracePositions(traces[0]), {p, q, q, r});
  TraceListFree(&list);
  ScopedErrorRecorder errors;
  EXPECT_EQ(TraceGraphJoinChains(1e-6, nullptr), ERR_BAD_ARGUMENT);
  // An empty list counts as success, unlike the null list pointer above, which is an argument
  // error.
  EXPECT_EQ(TraceGraphJoinChains(1e-6, &list), 0);
  EXPECT_EQ(list, nullptr);
}

// Four traces become two: the triangle closed at j comes first, and the stick is handed back as
// the same object with its own two vertices. The loop is compared as a curve, so the test does not
// fix where it starts or which way it runs.
TEST(TraceGraphJoinChains, ALoopWithALeadInGivesTheLoopAndTheLeadIn) {
  // A stick from s to j, then the triangle j -> a -> b -> j.
  const POINT3_t s{-1, 0, 0}, j{0, 0, 0}, a{1, 0, 0}, b{0, 1, 0};
  TRACE_t* stick = TraceFromPoints({s, j});
  TRACELISTNODE_t* list =
      TraceListFromTraces({stick, TraceFromPoints({j, a}), TraceFromPoints({a, b}), TraceFromPoints({b, j})});
  ASSERT_EQ(TraceGraphJoinChains(1e-6, &list), 0);
  const std::vector<TRACE_t*> traces = TracesOf(list);
  ASSERT_EQ(traces.size(), 2u);
  EXPECT_TRUE(SameCurve(WithoutRepeats(TracePositions(traces[0])), {j, a, b, j}, true));
  EXPECT_EQ(traces[1], stick);
  ExpectTracePositionsEqual(TracePositions(stick), {s, j});
  TraceListFree(&list);
}

TEST(TraceGraphJoinChains, ShuffledTurnedSegmentsGiveTheCurvesBack) {
  // The fixed seed makes each run draw the same curves, turns and order, so a failure can be
  // repeated.
  std::mt19937 random(41);
  std::uniform_real_distribution<double> wobble(-0.3, 0.3);
  for (int round = 0; round < 10; ++round) {
    std::vector<std::vector<POINT3_t>> curves;
    std::vector<bool> loops;
    for (int c = 0; c < 6; ++c) {
      // The parity switches with the round, so each of the six places holds a loop in one round
      // and an open curve in the next.
      const bool loop = (c + round) % 2 == 0;
      const int count = 3 + static_cast<int>(random() % 12);
      std::vector<POINT3_t> points;
      for (int i = 0; i < count; ++i) {
        const double angle = 2.0 * M_PI * i / count;
        // Centres lie 10 apart and points reach at most 3.3 from them in x, which leaves a gap of
        // at least 3.4 between curves, so no two curves can be joined by accident.
        points.push_back({c * 10.0 + 3.0 * std::cos(angle) + wobble(random), 3.0 * std::sin(angle), 0});
      }
      // An open curve loses its last point and a loop repeats its first. With count 3 that is one
      // segment for the open curve and three for the loop.
      if (!loop) points.pop_back();
      if (loop) points.push_back(points.front());
      curves.push_back(points);
      loops.push_back(loop);
    }
    std::vector<TRACE_t*> segments;
    for (const std::vector<POINT3_t>& points : curves) {
      for (size_t i = 0; i + 1 < points.size(); ++i) {
        if (random() % 2 == 0) {
          segments.push_back(TraceFromPoints({points[i], points[i + 1]}));
        } else {
          segments.push_back(TraceFromPoints({points[i + 1], points[i]}));
        }
      }
    }
    std::shuffle(segments.begin(), segments.end(), random);
    TRACELISTNODE_t* list = TraceListFromTraces(segments);
    ASSERT_EQ(TraceGraphJoinChains(1e-6, &list), 0);
    const std::vector<TRACE_t*> chains = TracesOf(list);
    // A curve left in pieces or two curves run together would change this count; the loop below
    // then checks the shape of each chain.
    ASSERT_EQ(chains.size(), curves.size());
    for (TRACE_t* chain : chains) {
      const std::vector<POINT3_t> points = WithoutRepeats(TracePositions(chain));
      bool matched = false;
      for (size_t c = 0; c < curves.size(); ++c) matched = matched || SameCurve(points, curves[c], loops[c]);
      EXPECT_TRUE(matched);
    }
    TraceListFree(&list);
  }
}

// A continue rule that never goes on: every trace its own chain.
int32_t NeverContinue(TRACEGRAPHEDGE_t*, TRACEGRAPHEDGE_t** next, int32_t* reverse, TRACEGRAPHVERTEX_t*) {
  *next = nullptr;
  *reverse = 0;
  return 0;
}

// Reports success without a vertex or an edge, which tells the join that there is no chain left to
// start.
int32_t NeverStart(TRACEGRAPHVERTEX_t*, TRACEGRAPHVERTEX_t** vertex, TRACEGRAPHEDGE_t** edge, int32_t* reverse) {
  *vertex = nullptr;
  *edge = nullptr;
  *reverse = 0;
  return 0;
}

// The unusual code lets the test see that a rule's own error comes back to the caller unchanged.
int32_t FailingStart(TRACEGRAPHVERTEX_t*, TRACEGRAPHVERTEX_t**, TRACEGRAPHEDGE_t**, int32_t*) { return -3; }

TEST(TraceGraphJoinChainsWithRules, CallerRulesAndDefaults) {
  const POINT3_t p{0, 0, 0}, q{1, 0, 0}, r{2, 0, 0};
  TRACELISTNODE_t* list = TraceListFromTraces({TraceFromPoints({p, q}), TraceFromPoints({q, r})});
  // A null rule stands for the default one. Here only the continue rule is replaced, so both
  // traces stay single; the next call uses both defaults on that same list and joins them.
  ASSERT_EQ(TraceGraphJoinChainsWithRules(1e-6, nullptr, NeverContinue, &list), 0);
  EXPECT_EQ(TraceListCount(list), 2);
  ASSERT_EQ(TraceGraphJoinChainsWithRules(1e-6, nullptr, nullptr, &list), 0);
  EXPECT_EQ(TraceListCount(list), 1);
  TraceListFree(&list);
  // Traces the rules leave out of every chain stay in the list.
  TRACE_t* a = TraceFromPoints({p, q});
  list = TraceListFromTraces({a});
  ASSERT_EQ(TraceGraphJoinChainsWithRules(1e-6, NeverStart, nullptr, &list), 0);
  EXPECT_EQ(TracesOf(list), std::vector<TRACE_t*>{a});
  ScopedErrorRecorder errors;
  TRACELISTNODE_t* head = list;
  EXPECT_EQ(TraceGraphJoinChainsWithRules(1e-6, FailingStart, nullptr, &list), -3);
  // After the rule fails, the caller's pointer must still name the same head node, and that node
  // the same trace.
  EXPECT_EQ(list, head);
  EXPECT_EQ(list->trace, a);
  TraceListFree(&list);
}

TEST(TraceGraphJoinChains, FailuresLeaveTheListWithItsZeroLengthTraces) {
  const POINT3_t p{0, 0, 0}, q{1, 0, 0}, r{1, 1, 0};
  // Each round builds a new list and lets a later allocation fail. The loop ends at the first
  // success in which the count never reached failAt, meaning that every allocation of the call has
  // had its turn.
  for (int64_t failAt = 1;; ++failAt) {
    SCOPED_TRACE(failAt);
    TRACELISTNODE_t* list = TraceListFromTraces(
        {TraceFromPoints({p, q}), TraceFromPoints({r, r}), TraceFromPoints({r, q}), TraceFromPoints({p, p})});
    const std::vector<TRACELISTNODE_t*> nodes = NodesOf(list);
    const std::vector<TRACE_t*> traces = TracesOf(list);
    // Armed only after the list and the two snapshots exist, so that the fault can hit nothing but
    // the join, and switched off again before the checks run.
    AllocFailAt(failAt);
    const int32_t result = TraceGraphJoinChains(1e-6, &list);
    const bool faulted = AllocCount() >= failAt;
    AllocFailAt(0);
    if (result == 0) {
      // One chain through p, q and r, plus the two zero-length traces.
      EXPECT_EQ(TraceListCount(list), 3);
      TraceListFree(&list);
      if (!faulted) break;
      // A call may succeed although the fault was reached, so success alone does not end the loop.
      continue;
    }
    EXPECT_EQ(result, ERR_OUT_OF_MEMORY);
    EXPECT_EQ(NodesOf(list), nodes);
    EXPECT_EQ(TracesOf(list), traces);
    // Equal pointers would not reveal a join given up halfway, with vertices already moved from
    // one trace to another; two vertices in each trace do.
    for (TRACE_t* trace : traces) EXPECT_EQ(RingCount(trace), 2);
    TraceListFree(&list);
  }
}

TEST(TraceGraphJoinSegments, DropsShortTracesAndEmptiesTheInput) {
  const POINT3_t a{0, 0, 0}, b{1, 0, 0}, c{1, 1, 0}, d{0, 1, 0};
  TRACELISTNODE_t* list =
      TraceListFromTraces({TraceFromPoints({a, b}), TraceFromPoints({c, b}), TraceFromPoints({c, {1, 1.0005, 0}}),
                           TraceFromPoints({c, d}), TraceFromPoints({a, d})});
  TRACELISTNODE_t* chains = nullptr;
  ASSERT_EQ(TraceGraphJoinSegments(0.001, &list, &chains), 0);
  EXPECT_EQ(list, nullptr);
  ASSERT_EQ(TraceListCount(chains), 1);
  EXPECT_TRUE(SameCurve(WithoutRepeats(TracePositions(chains->trace)), {a, b, c, d, a}, true));
  TraceListFree(&chains);
  ScopedErrorRecorder errors;
  EXPECT_EQ(TraceGraphJoinSegments(0.001, nullptr, &chains), ERR_BAD_ARGUMENT);
  EXPECT_EQ(TraceGraphJoinSegments(0.001, &list, nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(TraceGraphJoinSegments(0.001, &list, &chains), 0);
  EXPECT_EQ(chains, nullptr);
}

TEST(TraceGraphJoinSegments, FailuresLeaveBothListsAsTheyWere) {
  const POINT3_t a{0, 0, 0}, b{1, 0, 0}, c{1, 1, 0};
  for (int64_t failAt = 1;; ++failAt) {
    SCOPED_TRACE(failAt);
    TRACELISTNODE_t* list =
        TraceListFromTraces({TraceFromPoints({a, b}), TraceFromPoints({b, c}), TraceFromPoints({c, {1, 1.0001, 0}})});
    const std::vector<TRACE_t*> traces = TracesOf(list);
    TRACELISTNODE_t* chains = nullptr;
    AllocFailAt(failAt);
    const int32_t result = TraceGraphJoinSegments(0.001, &list, &chains);
    const bool faulted = AllocCount() >= failAt;
    AllocFailAt(0);
    if (result == 0) {
      EXPECT_EQ(TraceListCount(chains), 1);
      // Only the chains need freeing here, because a successful call has taken over the input list
      // and left it empty.
      TraceListFree(&chains);
      if (!faulted) break;
      continue;
    }
    EXPECT_EQ(chains, nullptr);
    EXPECT_EQ(TracesOf(list), traces);
    TraceListFree(&list);
  }
}

// One choice of the trace to extract through and the outcome it must give. The indices refer to
// the three traces p-q, q-r and r-s in that order.
struct ExtractCase {
  const char* name;
  int through;                           // index of the trace the chain runs through
  std::vector<int> chainTraces;          // indices, in chain order
  std::vector<POINT3_t> chainPositions;  // of the joined copy
};

TEST(TraceGraphExtractChain, WalksOnFromTheTraceOrFromItsFreeEnd) {
  const POINT3_t p{0, 0, 0}, q{1, 0, 0}, r{2, 0, 0}, s{3, 0, 0};
  // In the first case the chain starts with q-r, whose end r meets r-s, so it goes on from there
  // and p-q stays behind. In the second, the end s of r-s meets nothing, so the chain starts at s
  // and runs back through all three traces.
  const std::vector<ExtractCase> cases = {
      {"end joined: on from the trace", 1, {1, 2}, {q, r, r, s}},
      {"end free: from there back through it", 2, {2, 1, 0}, {s, r, r, q, q, p}},
  };
  for (const ExtractCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TRACE_t*> traces = {TraceFromPoints({p, q}), TraceFromPoints({q, r}), TraceFromPoints({r, s})};
    TRACE_t* apart = TraceFromPoints({{5, 5, 0}, {6, 5, 0}});
    // Lies right on the joint q, yet must not be drawn into the chain.
    TRACE_t* dot = TraceFromPoints({q, q});
    TRACELISTNODE_t* list = TraceListFromTraces({traces[0], dot, traces[1], traces[2], apart});
    BsListNext(BsListNext(list))->tag = 7;  // the node of traces[1]
    TRACELISTNODE_t* chain = nullptr;
    TRACELISTNODE_t* chainTraces = nullptr;
    ASSERT_EQ(TraceGraphExtractChain(1e-6, traces[c.through], &list, &chain, &chainTraces), 0);
    ASSERT_EQ(TraceListCount(chain), 1);
    ExpectTracePositionsEqual(TracePositions(chain->trace), c.chainPositions);
    std::vector<TRACE_t*> expected;
    for (int i : c.chainTraces) expected.push_back(traces[i]);
    EXPECT_EQ(TracesOf(chainTraces), expected);
    // The chain's own traces are unchanged and no longer in the input list.
    ExpectTracePositionsEqual(TracePositions(traces[1]), {q, r});
    for (TRACE_t* trace : TracesOf(list)) {
      EXPECT_EQ(std::count(expected.begin(), expected.end(), trace), 0);
    }
    // The zero-length trace was second in the input and ends up behind whatever else remains.
    EXPECT_EQ(TracesOf(list).back(), dot);
    // The tagged node belongs to q-r, which is first in the chain 1, 2 and second in the chain 2,
    // 1, 0.
    TRACELISTNODE_t* moved = NodesOf(chainTraces)[c.through == 1 ? 0 : 1];
    EXPECT_EQ(moved->tag, 7);  // the node moved with its data
    // The chain is a joined copy and the original traces now sit in chainTraces, so the three
    // lists share no trace and are freed separately.
    TraceListFree(&list);
    TraceListFree(&chainTraces);
    TraceListFree(&chain);
  }
}

TEST(TraceGraphExtractChain, NothingForAnUnknownTraceAndFailuresChangeNothing) {
  const POINT3_t p{0, 0, 0}, q{1, 0, 0}, r{2, 0, 0};
  // Has the same points as the first listed trace but is another object, which shows that the
  // trace is looked up by pointer and not by position.
  TRACE_t* stranger = TraceFromPoints({p, q});
  TRACELISTNODE_t* list = TraceListFromTraces({TraceFromPoints({p, q}), TraceFromPoints({q, r})});
  TRACELISTNODE_t* chain = nullptr;
  TRACELISTNODE_t* chainTraces = nullptr;
  ASSERT_EQ(TraceGraphExtractChain(1e-6, stranger, &list, &chain, &chainTraces), 0);
  EXPECT_EQ(chain, nullptr);
  EXPECT_EQ(chainTraces, nullptr);
  EXPECT_EQ(TraceListCount(list), 2);
  {
    ScopedErrorRecorder errors;
    EXPECT_EQ(TraceGraphExtractChain(1e-6, nullptr, &list, &chain, &chainTraces), ERR_BAD_ARGUMENT);
    EXPECT_EQ(TraceGraphExtractChain(1e-6, stranger, nullptr, &chain, &chainTraces), ERR_BAD_ARGUMENT);
  }
  TRACE_t* second = BsListNext(list)->trace;
  // One list serves all rounds here, which relies on the very property under test: a failed call
  // leaves the list and both outputs as they were. The successful call takes both traces, because
  // the end r of the second is free and the chain runs back from it to p.
  for (int64_t failAt = 1;; ++failAt) {
    SCOPED_TRACE(failAt);
    const std::vector<TRACE_t*> before = TracesOf(list);
    AllocFailAt(failAt);
    const int32_t result = TraceGraphExtractChain(1e-6, second, &list, &chain, &chainTraces);
    const bool faulted = AllocCount() >= failAt;
    AllocFailAt(0);
    if (result == 0) {
      if (!faulted) break;
      continue;
    }
    EXPECT_EQ(result, ERR_OUT_OF_MEMORY);
    EXPECT_EQ(TracesOf(list), before);
    EXPECT_EQ(chain, nullptr);
    EXPECT_EQ(chainTraces, nullptr);
  }
  EXPECT_EQ(TraceListCount(chainTraces), 2);
  EXPECT_EQ(list, nullptr);
  TraceListFree(&chainTraces);
  TraceListFree(&chain);
  // This trace never entered a list, so it has to be freed on its own.
  RingFree(&stranger);
}

TEST(TraceGraphStartChain, StepsInOrder) {
  // A free end comes first; without one, a branch vertex; else any copy.
  const POINT3_t p{0, 0, 0}, q{1, 0, 0}, r{1, 1, 0};
  TRACELISTNODE_t* list = TraceListFromTraces({TraceFromPoints({q, p}), TraceFromPoints({q, r})});
  TRACEGRAPHVERTEX_t* graph = nullptr;
  ASSERT_EQ(TraceGraphBuildHashed(1e-6, list, &graph), 0);
  TRACEGRAPHVERTEX_t* vertex = nullptr;
  TRACEGRAPHEDGE_t* edge = nullptr;
  // Starts at a value the rule does not return here, so that the 1 expected below must have been
  // written by the call.
  int32_t reverse = -1;
  ASSERT_EQ(TraceGraphStartChain(graph, &vertex, &edge, &reverse), 0);
  // q has two copies; p (second vertex) is the first free end: its in copy, reversed.
  EXPECT_EQ(vertex, BsListNext(graph));
  EXPECT_EQ(edge, vertex->inEdges);
  EXPECT_EQ(reverse, 1);
  // Marks one copy of each trace, the in copies at p and at r. That has to use up the traces as a
  // whole: the next search finds no start at q either, and reports this as success with null
  // results.
  TraceGraphMarkEdge(vertex->inEdges, 1);
  TraceGraphMarkEdge(BsListNext(BsListNext(graph))->inEdges, 1);
  ASSERT_EQ(TraceGraphStartChain(graph, &vertex, &edge, &reverse), 0);
  EXPECT_EQ(vertex, nullptr);
  EXPECT_EQ(edge, nullptr);
  TRACEGRAPHEDGE_t* next = nullptr;
  ScopedErrorRecorder errors;
  EXPECT_EQ(TraceGraphContinueChain(nullptr, &next, &reverse, nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(TraceGraphStartChain(graph, nullptr, &edge, &reverse), ERR_BAD_ARGUMENT);
  TraceGraphFreeVertices(&graph);
  TraceListFree(&list);
}

}  // namespace

namespace {

// Two entries for one trace look like two edges between the same vertices, which would close into
// a loop. Joining them would splice the vertex ring onto itself, so both entries must stay and the
// ring must keep its two vertices.
TEST(TraceGraphJoinChains, ATraceListedTwiceIsNotJoinedOntoItself) {
  TRACE_t* twice = TraceFromPoints({{0, 0, 0}, {1, 0, 0}});
  TRACELISTNODE_t* list = TraceListFromTraces({twice, twice});
  ASSERT_EQ(TraceGraphJoinChains(1e-6, &list), 0);
  EXPECT_EQ(TracesOf(list), (std::vector<TRACE_t*>{twice, twice}));
  EXPECT_EQ(RingCount(twice), 2);
  // Both nodes point to the same trace; clearing one pointer makes the list free it once instead
  // of twice.
  list->trace = nullptr;
  TraceListFree(&list);
}

}  // namespace
