/*
 * Exercises a graph laid over a list of traces: the ends of a trace become vertices, and the trace
 * itself becomes an edge held as two twin copies, one in the out list of its start vertex and one
 * in the in list of its end vertex. The tests follow that graph from the point hash and the plain
 * or tolerance-based build, through merging, reversing, marking duplicates and measuring turns, to
 * joining traces into longer chains. Helpers flatten the linked lists into vectors so that order,
 * identity and counts can be compared. The graph only refers to the traces, so a test releases the
 * graph first and the trace list after it, and one list can serve several graphs.
 */
#include "tracegraph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <vector>

#include "alloc.h"
#include "error.h"
#include "error_recorder.h"
#include "grid.h"
#include "mathutil.h"
#include "trace_fixture.h"

namespace {

// The pointers are borrowed from the list and follow its order from the head. That lets a test
// compare them before and after a call to prove that a list was left alone. The const_cast only
// serves the iterator, which hands out mutable nodes; nothing is changed here.
std::vector<TRACE_t*> ListTraces(const TRACELISTNODE_t* list) {
  std::vector<TRACE_t*> traces;
  TraceListForEach(const_cast<TRACELISTNODE_t*>(list), [&](TRACELISTNODE_t* node) { traces.push_back(node->trace); });
  return traces;
}

// Takes a snapshot in list order. After a plain build the trace at position k among those that are
// not null has its start at index 2k and its end at 2k + 1, which the tests rely on when they
// index the result.
std::vector<TRACEGRAPHVERTEX_t*> GraphVertices(TRACEGRAPHVERTEX_t* graph) {
  std::vector<TRACEGRAPHVERTEX_t*> vertices;
  TraceListForEach(graph, [&](TRACEGRAPHVERTEX_t* v) { vertices.push_back(v); });
  return vertices;
}

// Works on either edge list of a vertex. Take the snapshot again after a merge or a reversal, as
// both move copies between lists.
std::vector<TRACEGRAPHEDGE_t*> Copies(TRACEGRAPHEDGE_t* list) {
  std::vector<TRACEGRAPHEDGE_t*> copies;
  TraceListForEach(list, [&](TRACEGRAPHEDGE_t* c) { copies.push_back(c); });
  return copies;
}

// The point hash written out from its definition.
uint32_t ExpectedBits(double coordinate, int32_t decimals) {
  // Narrowing comes before rounding, so the rounding sees the value the float really holds.
  // Rounding the double first could give other bits near a rounding boundary.
  float f = static_cast<float>(coordinate);
  if (decimals >= 0) {
    f = static_cast<float>(MathRoundToDecimals(static_cast<double>(f), decimals));
    // Negative zero compares equal to zero but has its sign bit set, so its bits would give
    // another bucket. This step turns it, and any tiny remainder, into plain zero.
    if (std::fabs(static_cast<double>(f)) <= 1e-14) f = 0.0f;
  }
  return std::bit_cast<uint32_t>(f);
}

// Needs a positive n, because it is the divisor. Each term is divided before the sum, so the total
// stays below about 0.32 of the 32-bit range and cannot wrap. The remainder lies in 0 to n - 1,
// and the origin gives 0.
int32_t ExpectedHash(int32_t decimals, int32_t n, const POINT3_t& p) {
  const uint32_t sum =
      ExpectedBits(p.y, decimals) / 11u + ExpectedBits(p.x, decimals) / 13u + ExpectedBits(p.z, decimals) / 7u;
  return static_cast<int32_t>(sum % static_cast<uint32_t>(n));
}

TEST(TraceGraphHashPoint, MatchesItsDefinitionBitForBit) {
  struct Case {
    double tol;
    int32_t decimals;  // -1: no rounding
  };
  // The decimals are the number of times the tolerance must be multiplied by ten to reach 1 or
  // more: 0.0005 takes four steps to reach 5, 2e-6 takes six to reach 2, and 0.5 takes one. 1.0
  // and 7.5 are there already, so they are not rounded.
  const std::vector<Case> cases = {{0.001, 3}, {0.0005, 4}, {2e-6, 6}, {0.5, 1}, {0.1, 1}, {1.0, -1}, {7.5, -1}};
  std::mt19937 random(11);
  std::uniform_real_distribution<double> coordinate(-1000.0, 1000.0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tol);
    for (int i = 0; i < 200; ++i) {
      // Every third point gets a z of exactly 0, so flat geometry is covered along with points in
      // space.
      const POINT3_t p{coordinate(random), coordinate(random), i % 3 == 0 ? 0.0 : coordinate(random)};
      EXPECT_EQ(TraceGraphHashPoint(c.tol, TRACEGRAPH_BUCKETS, &p), ExpectedHash(c.decimals, TRACEGRAPH_BUCKETS, p));
    }
  }
}

TEST(TraceGraphHashPoint, RoundsOnlyBelowATolOfOne) {
  // Both become 1.000 at three decimals.
  const POINT3_t a{1.00049, 2.0, 0.0}, b{1.0004, 2.0, 0.0};
  EXPECT_EQ(TraceGraphHashPoint(0.001, TRACEGRAPH_BUCKETS, &a), TraceGraphHashPoint(0.001, TRACEGRAPH_BUCKETS, &b));
  // With a tol of 1 or more the floats are hashed as they are: tiny values
  // keep their bits, so they no longer share the bucket of 0.
  const POINT3_t tiny{1e-15, 0.0, 0.0}, zero{0.0, 0.0, 0.0};
  // The large bucket count makes it unlikely that two different sums meet by chance, which matters
  // for the inequality that follows.
  EXPECT_EQ(TraceGraphHashPoint(0.001, 1000003, &tiny), TraceGraphHashPoint(0.001, 1000003, &zero));
  EXPECT_NE(TraceGraphHashPoint(1.0, 1000003, &tiny), TraceGraphHashPoint(1.0, 1000003, &zero));
  // Below 1 the hash is the grid hash of the rounded point.
  const POINT3_t p{12.34567, -8.7654321, 3.3};
  // The casts to float repeat the narrowing the hash does itself. Without them the two sides could
  // round different values.
  const POINT3_t rounded{MathRoundToDecimals(static_cast<float>(p.x), 3),
                         MathRoundToDecimals(static_cast<float>(p.y), 3),
                         MathRoundToDecimals(static_cast<float>(p.z), 3)};
  EXPECT_EQ(TraceGraphHashPoint(0.001, TRACEGRAPH_BUCKETS, &p), GridHashPoint(TRACEGRAPH_BUCKETS, &rounded));
}

TEST(TraceGraphHashPoint, DegenerateArgumentsEndAndGiveABucket) {
  const POINT3_t p{1.5, 2.5, 0.0};
  // No buckets and no point both give 0 instead of a division by zero or a read through null.
  EXPECT_EQ(TraceGraphHashPoint(0.001, 0, &p), 0);
  EXPECT_EQ(TraceGraphHashPoint(0.001, 10, nullptr), 0);
  // A tolerance of 0 or less would never reach 1: no rounding, as for 1.
  EXPECT_EQ(TraceGraphHashPoint(0.0, 97, &p), TraceGraphHashPoint(1.0, 97, &p));
  EXPECT_EQ(TraceGraphHashPoint(-1.0, 97, &p), TraceGraphHashPoint(1.0, 97, &p));
  // Which bucket a NaN tolerance gives is left open. What counts is that the call returns at all
  // and that the result can be used as an index below 97.
  const int32_t nanBucket = TraceGraphHashPoint(std::numeric_limits<double>::quiet_NaN(), 97, &p);
  EXPECT_GE(nanBucket, 0);
  EXPECT_LT(nanBucket, 97);
}

// The end of a and the start of b are the same point, yet the plain build gives four vertices: it
// never looks for an existing one. The node without a trace is passed over and adds nothing.
TEST(TraceGraphBuild, GivesEveryTraceTwoVerticesOfItsOwn) {
  TRACE_t* a = TraceFromPoints({{0, 0, 0}, {1, 0, 0}});
  TRACE_t* b = TraceFromPoints({{1, 0, 0}, {1, 1, 0}, {2, 1, 3}});
  // The tags are put on the outer points of the two traces, because a graph vertex takes its tag
  // from the trace point it was made from. The middle point of b gets no vertex.
  TraceVertexAtIndex(a, 0)->tagA = 5;
  TraceVertexAtIndex(b, 2)->tagA = 9;
  TRACELISTNODE_t* list = TraceListFromTraces({a, nullptr, b});
  TRACEGRAPHVERTEX_t* graph = nullptr;
  ASSERT_EQ(TraceGraphBuild(list, &graph), 0);
  const std::vector<TRACEGRAPHVERTEX_t*> vertices = GraphVertices(graph);
  ASSERT_EQ(vertices.size(), 4u);
  EXPECT_EQ(vertices[0]->tag, 5);
  EXPECT_EQ(vertices[3]->tag, 9);
  EXPECT_EQ(vertices[3]->z, 3.0);
  // Steps over whole traces: i is the vertex of a start and i + 1 that of the matching end.
  for (int i = 0; i < 4; i += 2) {
    const std::vector<TRACEGRAPHEDGE_t*> out = Copies(vertices[i]->outEdges);
    const std::vector<TRACEGRAPHEDGE_t*> in = Copies(vertices[i + 1]->inEdges);
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(in.size(), 1u);
    EXPECT_EQ(vertices[i]->inEdges, nullptr);
    EXPECT_EQ(out[0]->twin, in[0]);
    EXPECT_EQ(in[0]->twin, out[0]);
    EXPECT_EQ(out[0]->startVertex, vertices[i]);
    EXPECT_EQ(in[0]->endVertex, vertices[i + 1]);
    EXPECT_EQ(out[0]->trace, i == 0 ? a : b);
    // The edge remembers the list node as well as the trace. The node of b is two steps from the
    // head, as the null node between them is still in the list.
    EXPECT_EQ(out[0]->listNode, i == 0 ? list : BsListNext(BsListNext(list)));
  }
  // The twin copies count as one edge, so two traces give 2 and not 4.
  EXPECT_EQ(TraceGraphEdgeCount(graph), 2);
  TraceGraphFreeVertices(&graph);
  EXPECT_EQ(graph, nullptr);
  TraceListFree(&list);
}

TEST(TraceGraphBuild, ReportsTheFirstTraceWhoseEndsFail) {
  // The empty trace comes first: the build fails on it rather than
  // leaving it out because a later trace succeeds.
  TRACE_t* empty = nullptr;
  // A ring without points differs from a null trace: the null one is skipped, while this one has
  // no ends to take and makes the build fail.
  ASSERT_EQ(RingCreate(sizeof(TRACEVERTEX_t), &empty), 0);
  TRACELISTNODE_t* list = TraceListFromTraces({empty, TraceFromPoints({{0, 0, 0}, {1, 0, 0}})});
  ScopedErrorRecorder errors;
  // The output starts as a non-null pointer that is no vertex, so the check for null below proves
  // that the failing build clears it. It must never be followed.
  TRACEGRAPHVERTEX_t* graph = reinterpret_cast<TRACEGRAPHVERTEX_t*>(&errors);
  EXPECT_EQ(TraceGraphBuild(list, &graph), ERR_MISSING_RECORD);
  EXPECT_EQ(graph, nullptr);
  EXPECT_EQ(TraceGraphBuildHashed(0.01, list, &graph), ERR_MISSING_RECORD);
  EXPECT_EQ(graph, nullptr);
  // Looks at the first recorded code, so that the original cause is seen even if callers further
  // up record more.
  EXPECT_EQ(errors.Codes().front(), ERR_MISSING_RECORD);
  EXPECT_EQ(TraceGraphBuild(list, nullptr), ERR_BAD_ARGUMENT);
  // A null list is an empty graph and a success, while a null output pointer is an error.
  EXPECT_EQ(TraceGraphBuild(nullptr, &graph), 0);
  EXPECT_EQ(graph, nullptr);
  TraceListFree(&list);
}

TEST(TraceGraphBuildHashed, SharesVerticesAndKeepsTheLastMatch) {
  TRACE_t* a = TraceFromPoints({{0, 0, 0}, {1, 0, 0}});
  // This start lies 0.0004 from the end of a, inside the tolerance of 0.001, so both ends fall on
  // one vertex.
  TRACE_t* b = TraceFromPoints({{1.0004, 0, 0}, {1, 1, 0}});
  TraceVertexAtIndex(a, 1)->tagA = 3;
  TraceVertexAtIndex(b, 0)->tagA = 4;
  TRACELISTNODE_t* list = TraceListFromTraces({a, b});
  TRACEGRAPHVERTEX_t* graph = nullptr;
  ASSERT_EQ(TraceGraphBuildHashed(0.001, list, &graph), 0);
  const std::vector<TRACEGRAPHVERTEX_t*> vertices = GraphVertices(graph);
  ASSERT_EQ(vertices.size(), 3u);
  // The later end overwrites both position and tag: the vertex was made at 1.0 with tag 3 and ends
  // up at 1.0004 with tag 4. Reordering the input list can therefore change the coordinates of a
  // shared vertex.
  EXPECT_EQ(vertices[1]->x, 1.0004);
  EXPECT_EQ(vertices[1]->tag, 4);
  EXPECT_EQ(Copies(vertices[1]->inEdges).size(), 1u);
  EXPECT_EQ(Copies(vertices[1]->outEdges).size(), 1u);
  TraceGraphFreeVertices(&graph);
  TraceListFree(&list);
}

TEST(TraceGraphBuildHashed, JoinsEndsWithinTolAcrossRoundingBoundaries) {
  // 1.0004999 and 1.0005001 round to 1.000 and 1.001: buckets by rounding
  // would never meet, though the points lie 2e-7 apart.
  const POINT3_t p{1.0004999, 0.5, 0}, q{1.0005001, 0.5, 0};
  EXPECT_NE(TraceGraphHashPoint(0.001, TRACEGRAPH_BUCKETS, &p), TraceGraphHashPoint(0.001, TRACEGRAPH_BUCKETS, &q));
  TRACELISTNODE_t* list = TraceListFromTraces({TraceFromPoints({{0, 0, 0}, p}), TraceFromPoints({q, {2, 0, 0}})});
  TRACEGRAPHVERTEX_t* graph = nullptr;
  ASSERT_EQ(TraceGraphBuildHashed(0.001, list, &graph), 0);
  EXPECT_EQ(GraphVertices(graph).size(), 3u);
  TraceGraphFreeVertices(&graph);
  // A tol of 1e-6 or less searches within 1e-6.
  ASSERT_EQ(TraceGraphBuildHashed(1e-9, list, &graph), 0);
  EXPECT_EQ(GraphVertices(graph).size(), 3u);
  TraceGraphFreeVertices(&graph);
  TraceListFree(&list);
}

TEST(TraceGraphBuildHashed, MatchesBruteForceGroupingOfEnds) {
  // End points scattered around centres far apart (more than 10 tol), each
  // within tol / 2 of its centre: the vertices are exactly the centres used.
  std::mt19937 random(5);
  for (double tol : {0.001, 0.05, 1e-7}) {
    SCOPED_TRACE(tol);
    // The distance the build really searches: for a tol of 1e-7 it is 1e-6. The layout is scaled
    // by it so the grouping stays unambiguous in all three rounds.
    const double reach = std::max(tol, 1e-6);
    std::uniform_int_distribution<int> centreIndex(0, 59);
    // With at most reach / 4 on each axis, two ends of one centre are at most about 0.87 reach
    // apart and so always match. Centres are at least 11 reach apart, so ends of different centres
    // never do, even after a vertex has moved to its last match.
    std::uniform_real_distribution<double> jitter(-reach / 4.0, reach / 4.0);
    std::vector<POINT3_t> centres;
    for (int i = 0; i < 60; ++i) {
      centres.push_back({(i % 8) * 11.0 * reach + 0.37 * reach, (i / 8) * 11.0 * reach - 3.1, (i % 3) * 11.0 * reach});
    }
    std::vector<TRACE_t*> traces;
    std::vector<std::pair<int, int>> ends;
    for (int i = 0; i < 300; ++i) {
      // Both draws may give the same centre. Such a trace starts and ends at one vertex, which the
      // grouping must also handle.
      const int s = centreIndex(random), e = centreIndex(random);
      const POINT3_t ps{centres[s].x + jitter(random), centres[s].y + jitter(random), centres[s].z + jitter(random)};
      const POINT3_t pe{centres[e].x + jitter(random), centres[e].y + jitter(random), centres[e].z + jitter(random)};
      traces.push_back(TraceFromPoints({ps, pe}));
      ends.emplace_back(s, e);
    }
    TRACELISTNODE_t* list = TraceListFromTraces(traces);
    TRACEGRAPHVERTEX_t* graph = nullptr;
    ASSERT_EQ(TraceGraphBuildHashed(tol, list, &graph), 0);
    std::map<TRACEGRAPHVERTEX_t*, int> centreOf;
    bool consistent = true;
    for (size_t i = 0; i < traces.size(); ++i) {
      TRACEGRAPHVERTEX_t* found = nullptr;
      // The out copy of a trace sits at the vertex of its start, so a scan of the out lists finds
      // the vertex that the start was given.
      for (TRACEGRAPHVERTEX_t* v : GraphVertices(graph)) {
        for (TRACEGRAPHEDGE_t* c : Copies(v->outEdges)) {
          if (c->trace == traces[i]) found = v;
        }
      }
      ASSERT_NE(found, nullptr);
      // The first trace seen at a vertex fixes its centre, as emplace keeps an existing entry. A
      // later trace from another centre then shows up as a mismatch.
      auto [it, inserted] = centreOf.emplace(found, ends[i].first);
      consistent = consistent && it->second == ends[i].first;
    }
    EXPECT_TRUE(consistent);
    std::vector<bool> used(60, false);
    for (const auto& [s, e] : ends) used[s] = used[e] = true;
    // Agreement alone would still allow one centre to be split over two vertices. An exact count
    // of the centres used, by starts or ends, rules that out.
    EXPECT_EQ(GraphVertices(graph).size(), static_cast<size_t>(std::count(used.begin(), used.end(), true)));
    TraceGraphFreeVertices(&graph);
    TraceListFree(&list);
  }
}

TEST(TraceGraphFindOrAddVertex, FindsAddsAndRejectsBadArguments) {
  GRID_t* buckets = nullptr;
  // The grid must be made with the same bucket count that is passed to the lookup. A call with 102
  // against these 101 buckets is refused below.
  ASSERT_EQ(GridCreateHashBuckets(101, &buckets), 0);
  TRACEGRAPHVERTEX_t* graph = nullptr;
  TRACEGRAPHVERTEX_t* first = nullptr;
  TRACEGRAPHVERTEX_t* second = nullptr;
  // The second point is 5e-7 away in z. That is more than the tol of 1e-7 but within the least
  // search distance of 1e-6, so it finds the first vertex.
  const POINT3_t p{3, 4, 5}, near{3, 4, 5.0000005}, nan{std::numeric_limits<double>::quiet_NaN(), 0, 0};
  ASSERT_EQ(TraceGraphFindOrAddVertex(101, 1e-7, buckets, &p, &first, &graph), 0);
  ASSERT_EQ(TraceGraphFindOrAddVertex(101, 1e-7, buckets, &near, &second, &graph), 0);
  EXPECT_EQ(first, second);
  // Points that are not numbers are near nothing, themselves included.
  ASSERT_EQ(TraceGraphFindOrAddVertex(101, 1e-7, buckets, &nan, &first, &graph), 0);
  ASSERT_EQ(TraceGraphFindOrAddVertex(101, 1e-7, buckets, &nan, &second, &graph), 0);
  EXPECT_NE(first, second);
  // One vertex for the two close points and one for each of the two NaN calls.
  EXPECT_EQ(GraphVertices(graph).size(), 3u);
  ScopedErrorRecorder errors;
  EXPECT_EQ(TraceGraphFindOrAddVertex(102, 1e-7, buckets, &p, &first, &graph), ERR_BAD_ARGUMENT);
  EXPECT_EQ(TraceGraphFindOrAddVertex(0, 1e-7, buckets, &p, &first, &graph), ERR_BAD_ARGUMENT);
  EXPECT_EQ(TraceGraphFindOrAddVertex(101, 1e-7, nullptr, &p, &first, &graph), ERR_BAD_ARGUMENT);
  EXPECT_EQ(TraceGraphFindOrAddVertex(101, 1e-7, buckets, nullptr, &first, &graph), ERR_BAD_ARGUMENT);
  // Each refused call records exactly one code.
  EXPECT_EQ(errors.Codes().size(), 4u);
  GridFree(&buckets);
  TraceGraphFreeVertices(&graph);
}

TEST(TraceGraphMergeVertices, MergesInXYAgainstSurvivorsOnly) {
  // a-b 0.8 tol apart and b-c too, a-c 1.6 tol: b goes into a, c stays as
  // it is compared with a only. d lies 0.5 tol from a in XY but far in z.
  const double tol = 0.1;
  TRACE_t* t1 = TraceFromPoints({{0, 0, 0}, {0.08, 0, 0}});
  TRACE_t* t2 = TraceFromPoints({{0.16, 0, 0}, {0.05, 0, 50}});
  TraceVertexAtIndex(t1, 0)->tagA = 1;
  TRACELISTNODE_t* list = TraceListFromTraces({t1, t2});
  TRACEGRAPHVERTEX_t* graph = nullptr;
  ASSERT_EQ(TraceGraphBuild(list, &graph), 0);
  ASSERT_EQ(TraceGraphMergeVertices(tol, &graph), 0);
  // The vertices were built at x = 0, 0.08, 0.16 and 0.05. The second and fourth go into the
  // first, which leaves the first and third in their old order.
  const std::vector<TRACEGRAPHVERTEX_t*> vertices = GraphVertices(graph);
  ASSERT_EQ(vertices.size(), 2u);
  // The survivor keeps its own position and tag. This differs from the hashed build, where the
  // last match replaces them.
  EXPECT_EQ(vertices[0]->x, 0.0);
  EXPECT_EQ(vertices[0]->tag, 1);
  EXPECT_EQ(vertices[1]->x, 0.16);
  // The first vertex now holds t1's start and end and t2's end.
  EXPECT_EQ(Copies(vertices[0]->outEdges).size(), 1u);
  EXPECT_EQ(Copies(vertices[0]->inEdges).size(), 2u);
  // A merge must redirect the twin as well as the moved copy. For t2 the twin sits in the out list
  // of the other survivor, so updating only the moved list would leave it pointing at a vertex
  // that is gone.
  for (TRACEGRAPHEDGE_t* c : Copies(vertices[0]->inEdges)) {
    EXPECT_EQ(c->endVertex, vertices[0]);
    EXPECT_EQ(c->twin->endVertex, vertices[0]);
  }
  EXPECT_EQ(Copies(vertices[1]->outEdges)[0]->twin->startVertex, vertices[1]);
  // Counts on a vertex list here; the duplicate test uses the same count on an edge list. Merging
  // leaves both survivors unvisited.
  EXPECT_EQ(TraceGraphCountUnvisited(graph), 2);
  EXPECT_EQ(TraceGraphMergeVertices(tol, nullptr), ERR_BAD_ARGUMENT);
  TraceGraphFreeVertices(&graph);
  TraceListFree(&list);
}

// The held form merges as the other and leaves the merged records, without
// copies, to their owner.
TEST(TraceGraphMergeHeldVertices, MergesAsTheHeapFormAndReleasesNothing) {
  const double tol = 0.1;
  TRACELISTNODE_t* list = TraceListFromTraces(
      {TraceFromPoints({{0, 0, 0}, {0.08, 0, 0}}), TraceFromPoints({{0.16, 0, 0}, {0.05, 0, 50}})});
  TRACEGRAPHVERTEX_t* graph = nullptr;
  ASSERT_EQ(TraceGraphBuild(list, &graph), 0);
  // Taken before the merge, because merged vertices leave the list and could not be reached
  // through it afterwards.
  const std::vector<TRACEGRAPHVERTEX_t*> before = GraphVertices(graph);
  ASSERT_EQ(before.size(), 4u);
  ScopedErrorRecorder errors;
  EXPECT_EQ(TraceGraphMergeHeldVertices(tol, 4, nullptr), ERR_BAD_ARGUMENT);
  // The refused calls must leave the graph usable, since the same graph is merged right after
  // them.
  EXPECT_EQ(TraceGraphMergeHeldVertices(tol, -1, &graph), ERR_BAD_ARGUMENT);
  ASSERT_EQ(TraceGraphMergeHeldVertices(tol, 4, &graph), 0);
  const std::vector<TRACEGRAPHVERTEX_t*> vertices = GraphVertices(graph);
  ASSERT_EQ(vertices.size(), 2u);
  EXPECT_EQ(vertices[0], before[0]);
  EXPECT_EQ(vertices[1], before[2]);
  EXPECT_EQ(Copies(vertices[0]->outEdges).size(), 1u);
  EXPECT_EQ(Copies(vertices[0]->inEdges).size(), 2u);
  // A merged record is marked, has handed over its edges and is out of the list. The caller still
  // owns it, so it is released singly here, while the survivors go with the graph below.
  for (TRACEGRAPHVERTEX_t* merged : {before[1], before[3]}) {
    EXPECT_EQ(merged->mark, 1);
    EXPECT_EQ(merged->inEdges, nullptr);
    EXPECT_EQ(merged->outEdges, nullptr);
    AllocFree(merged);
  }
  TraceGraphFreeVertices(&graph);
  TraceListFree(&list);
}

// On seeded clusters of ends, where most vertices merge, the held form keeps
// the survivors of the heap form in the same order, the list linked both
// ways; each merged record is left alone. A vertex marked before the merge
// leaves the list, the first one included, and a list of marked vertices
// only is left empty.
TEST(TraceGraphMergeHeldVertices, KeepsTheHeapFormsSurvivorsLinkedBothWays) {
  const double tol = 0.1;
  std::mt19937 random(881);
  auto end = [&]() {
    // Coordinates fall on a lattice of 0.05 with 40 steps per axis, half the tolerance. The 600
    // ends are thus crowded, and many coincide exactly or have near neighbours.
    return POINT3_t{0.05 * static_cast<double>(random() % 40), 0.05 * static_cast<double>(random() % 40), 0.0};
  };
  std::vector<TRACE_t*> traces;
  for (int32_t i = 0; i < 300; ++i) traces.push_back(TraceFromPoints({end(), end()}));
  TRACELISTNODE_t* list = TraceListFromTraces(traces);
  TRACEGRAPHVERTEX_t* heap = nullptr;
  TRACEGRAPHVERTEX_t* held = nullptr;
  // Two separate graphs over the same traces start out equal, so a difference after the merges can
  // only come from the merge form.
  ASSERT_EQ(TraceGraphBuild(list, &heap), 0);
  ASSERT_EQ(TraceGraphBuild(list, &held), 0);
  const std::vector<TRACEGRAPHVERTEX_t*> before = GraphVertices(held);
  ASSERT_EQ(TraceGraphMergeVertices(tol, &heap), 0);
  // The count handed in is the number of vertices on the list, here 600.
  ASSERT_EQ(TraceGraphMergeHeldVertices(tol, static_cast<int32_t>(before.size()), &held), 0);
  const std::vector<TRACEGRAPHVERTEX_t*> expected = GraphVertices(heap);
  const std::vector<TRACEGRAPHVERTEX_t*> kept = GraphVertices(held);
  ASSERT_EQ(kept.size(), expected.size());
  // Guards the test data itself: fewer than 300 survivors show that most vertices really merged.
  ASSERT_LT(kept.size(), before.size() / 2);
  for (size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(kept[i]->x, expected[i]->x) << i;
    EXPECT_EQ(kept[i]->y, expected[i]->y) << i;
    // The list is a ring, so the modulo also checks the closing link, from the first vertex back
    // to the last.
    EXPECT_EQ(BsListPrev(kept[(i + 1) % kept.size()]), kept[i]) << i;
  }
  for (TRACEGRAPHVERTEX_t* vertex : before) {
    // An unmarked vertex is a survivor. It is still linked into the held graph and is freed with
    // it, so releasing it here would free it twice.
    if (vertex->mark == 0) continue;
    // A vertex taken out of the ring links to itself, so walking from it can never lead back into
    // the live list.
    EXPECT_EQ(BsListNext(vertex), vertex);
    EXPECT_EQ(BsListPrev(vertex), vertex);
    AllocFree(vertex);
  }
  // Marked before the merge: the first and the third of three lone ends.
  TRACELISTNODE_t* apart =
      TraceListFromTraces({TraceFromPoints({{0, 0, 0}, {5, 0, 0}}), TraceFromPoints({{10, 0, 0}, {15, 0, 0}})});
  TRACEGRAPHVERTEX_t* graph = nullptr;
  // These ends are 5 apart against a tol of 0.1, so no vertex merges and only the marks can take
  // one out.
  ASSERT_EQ(TraceGraphBuild(apart, &graph), 0);
  const std::vector<TRACEGRAPHVERTEX_t*> four = GraphVertices(graph);
  ASSERT_EQ(four.size(), 4u);
  // Marking the head forces the call to move the graph pointer on to the next kept vertex.
  four[0]->mark = 1;
  four[2]->mark = 1;
  ASSERT_EQ(TraceGraphMergeHeldVertices(tol, 4, &graph), 0);
  EXPECT_EQ(GraphVertices(graph), (std::vector<TRACEGRAPHVERTEX_t*>{four[1], four[3]}));
  EXPECT_EQ(BsListPrev(four[1]), four[3]);
  four[1]->mark = 1;
  four[3]->mark = 1;
  // The count follows the list: only two vertices are left on it by now.
  ASSERT_EQ(TraceGraphMergeHeldVertices(tol, 2, &graph), 0);
  EXPECT_EQ(graph, nullptr);
  // The emptied list no longer reaches these vertices, so they are unmarked and linked up again to
  // be released in one call.
  for (TRACEGRAPHVERTEX_t* vertex : four) {
    vertex->mark = 0;
    ASSERT_EQ(BsListAppend(vertex, &graph), 0);
  }
  TraceGraphFreeVertices(&graph);
  TraceGraphFreeVertices(&held);
  TraceGraphFreeVertices(&heap);
  TraceListFree(&apart);
  TraceListFree(&list);
}

TEST(TraceGraphReverseEdge, TurnsThePairAround) {
  TRACELISTNODE_t* list = TraceListFromTraces({TraceFromPoints({{0, 0, 0}, {1, 0, 0}})});
  TRACEGRAPHVERTEX_t* graph = nullptr;
  ASSERT_EQ(TraceGraphBuild(list, &graph), 0);
  TRACEGRAPHVERTEX_t* start = graph;
  TRACEGRAPHVERTEX_t* end = BsListNext(graph);
  TRACEGRAPHEDGE_t* out = start->outEdges;
  TRACEGRAPHEDGE_t* in = end->inEdges;
  ScopedErrorRecorder errors;
  // Only the copy in an in list is accepted. A caller that holds the out copy must go through its
  // twin.
  EXPECT_EQ(TraceGraphReverseEdge(out), ERR_BAD_ARGUMENT);  // not an in copy
  EXPECT_EQ(TraceGraphReverseEdge(nullptr), ERR_BAD_ARGUMENT);
  ASSERT_EQ(TraceGraphReverseEdge(in), 0);
  // The two copies trade lists but stay at their vertices: the one at the old end becomes its out
  // copy, and the one at the old start becomes its in copy.
  EXPECT_EQ(end->outEdges, in);
  EXPECT_EQ(end->inEdges, nullptr);
  EXPECT_EQ(start->inEdges, out);
  EXPECT_EQ(start->outEdges, nullptr);
  for (TRACEGRAPHEDGE_t* c : {in, out}) {
    EXPECT_EQ(c->startVertex, end);
    EXPECT_EQ(c->endVertex, start);
    EXPECT_EQ(c->turned, 1);
  }
  // Only the copy passed in gets the reversed mark, whereas turned is set on both.
  EXPECT_EQ(in->reversed, 1);
  EXPECT_EQ(out->reversed, 0);
  // Turned back: the reversed mark stays, turned follows the direction.
  ASSERT_EQ(TraceGraphReverseEdge(out), 0);
  EXPECT_EQ(start->outEdges, out);
  EXPECT_EQ(in->turned, 0);
  EXPECT_EQ(in->reversed, 1);
  EXPECT_EQ(out->reversed, 1);
  TraceGraphFreeVertices(&graph);
  TraceListFree(&list);
}

TEST(TraceGraphMarkDuplicateEdges, MarksRepeatsAndBackRunsOneCopyOnly) {
  const POINT3_t p{0, 0, 0}, q{1, 0, 0};
  TRACE_t* e = TraceFromPoints({p, q});
  TRACE_t* f = TraceFromPoints({p, q});
  TRACE_t* g = TraceFromPoints({q, p});
  TRACE_t* loop = TraceFromPoints({p, {0, 1, 0}, p});
  TRACELISTNODE_t* list = TraceListFromTraces({e, f, g, loop});
  TRACEGRAPHVERTEX_t* graph = nullptr;
  // The hashed build is needed here: duplicates are found between shared vertices, and the plain
  // build would give each trace its own pair.
  ASSERT_EQ(TraceGraphBuildHashed(1e-6, list, &graph), 0);
  ASSERT_EQ(TraceGraphMarkDuplicateEdges(graph), 0);
  std::map<TRACE_t*, TRACEGRAPHEDGE_t*> outCopy;
  for (TRACEGRAPHVERTEX_t* v : GraphVertices(graph)) {
    for (TRACEGRAPHEDGE_t* c : Copies(v->outEdges)) outCopy[c->trace] = c;
  }
  EXPECT_EQ(outCopy[e]->visited, 0);
  // Of two equal runs the first stays open and the later one is marked. The mark goes on the out
  // copy only, so code that asks the twin would not see it.
  EXPECT_EQ(outCopy[f]->visited, 1);
  EXPECT_EQ(outCopy[f]->twin->visited, 0);
  EXPECT_EQ(outCopy[g]->visited, 1);
  EXPECT_EQ(outCopy[loop]->visited, 0);  // a loop is no back run of itself
  // The head is the vertex at p, whose out list holds e, f and the loop. With f marked, two
  // remain; g leaves from q and is not in this list.
  EXPECT_EQ(TraceGraphCountUnvisited(graph->outEdges), 2);
  TraceGraphFreeVertices(&graph);
  TraceListFree(&list);
}

TEST(TraceGraphTurnAngle, SignsAndReversal) {
  struct Case {
    POINT3_t next;
    double degrees;
  };
  // The first edge runs along +x to (1, 0, 0), so a left turn is positive and a right turn
  // negative. A straight reversal gives +180, not -180.
  const std::vector<Case> cases = {
      {{2, 0, 0}, 0.0}, {{1, 1, 0}, 90.0}, {{1, -1, 0}, -90.0}, {{0, 0, 0}, 180.0}, {{2, 1, 0}, 45.0}};
  for (const Case& c : cases) {
    TRACELISTNODE_t* list =
        TraceListFromTraces({TraceFromPoints({{0, 0, 0}, {1, 0, 0}}), TraceFromPoints({{1, 0, 0}, c.next})});
    TRACEGRAPHVERTEX_t* graph = nullptr;
    ASSERT_EQ(TraceGraphBuild(list, &graph), 0);
    double degrees = 0.0;
    // In the plain build the second trace starts at the third vertex, hence two steps from the
    // head. The angle needs only the two edges, not a shared vertex.
    ASSERT_EQ(TraceGraphTurnAngle(graph->outEdges, BsListNext(BsListNext(graph))->outEdges, &degrees), 0);
    EXPECT_NEAR(degrees, c.degrees, 1e-12);
    TraceGraphFreeVertices(&graph);
    TraceListFree(&list);
  }
  double degrees = 0.0;
  ScopedErrorRecorder errors;
  EXPECT_EQ(TraceGraphTurnAngle(nullptr, nullptr, &degrees), ERR_BAD_ARGUMENT);
}

// ---- Joining ---------------------------------------------------------------

TEST(TraceGraphJoinTraces, EmptyNullAndSingleClosedTrace) {
  ScopedErrorRecorder errors;
  EXPECT_EQ(TraceGraphJoinTraces(1e-6, 0, nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(TraceGraphJoinTracesByFlags(1e-6, nullptr), ERR_BAD_ARGUMENT);
  TRACELISTNODE_t* list = nullptr;
  // An empty list is a valid input with nothing to join, unlike a null pointer to the list.
  EXPECT_EQ(TraceGraphJoinTraces(1e-6, 0, &list), 0);
  EXPECT_EQ(list, nullptr);
  TRACE_t* square = TraceFromPoints({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}});
  list = TraceListFromTraces({square});
  // The node fields are set to values other than zero so that the zeros checked after the join
  // prove a fresh node.
  list->tag = 101;
  list->id = 77;
  list->data[0] = 5;
  list->compensation = 6;
  list->nodeFlags = 4;
  list->moreData = 8;
  ASSERT_EQ(TraceGraphJoinTraces(1e-6, 1, &list), 0);
  // The chain's node carries nothing of the piece's node.
  EXPECT_EQ(list->trace, square);
  EXPECT_EQ(list->tag, 0);
  EXPECT_EQ(list->id, 0);
  EXPECT_EQ(list->data[0], 0);
  EXPECT_EQ(list->compensation, 0);
  EXPECT_EQ(list->nodeFlags, 0);
  EXPECT_EQ(list->moreData, 0);
  // A piece that is already closed is not joined to itself: it keeps its ring and its four points.
  EXPECT_EQ(RingCount(square), 4);
  EXPECT_EQ(TraceListCount(list), 1);
  TraceListFree(&list);
}

TEST(TraceGraphJoinTraces, JoinsEndToStartOnlyAndKeepsTheJointTwice) {
  const POINT3_t p{0, 0, 0}, q{1, 0, 0}, r{0, 1, 0};
  TRACELISTNODE_t* list = TraceListFromTraces({TraceFromPoints({p, q}), TraceFromPoints({q, p})});
  ASSERT_EQ(TraceGraphJoinTraces(1e-6, 0, &list), 0);
  ASSERT_EQ(TraceListCount(list), 1);
  // The chain goes round once and stops, although its end meets its start again.
  ExpectTracePositionsEqual(TracePositions(list->trace), {p, q, q, p});
  TraceListFree(&list);
  // These two share only their starts. Joining them would mean reversing one, which the join does
  // not do, so both remain.
  list = TraceListFromTraces({TraceFromPoints({p, q}), TraceFromPoints({p, r})});
  ASSERT_EQ(TraceGraphJoinTraces(1e-6, 0, &list), 0);
  EXPECT_EQ(TraceListCount(list), 2);
  TraceListFree(&list);
}

// Three continuations leave the end of a trace running along +x: left
// (up), straight on, right (down), plus the way back.
TEST(TraceGraphJoinTraces, BranchTakesLeftmostOrRightmost) {
  struct Case {
    int32_t mode;
    bool withReversal;
    POINT3_t expectedEnd;
  };
  // The turns at the origin are 45, 0 and -45 degrees, and 180 for the way back. Mode 1 takes the
  // largest, so a reversal beats the left branch when present; mode 0 takes the smallest, which is
  // the right branch either way.
  const std::vector<Case> cases = {
      {1, false, {1, 1, 0}}, {0, false, {1, -1, 0}}, {1, true, {0, 0.5, 0}}, {0, true, {1, -1, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    std::vector<TRACE_t*> traces = {TraceFromPoints({{-1, 0, 0}, {0, 0, 0}}), TraceFromPoints({{0, 0, 0}, {2, 0, 0}}),
                                    TraceFromPoints({{0, 0, 0}, {1, -1, 0}}), TraceFromPoints({{0, 0, 0}, {1, 1, 0}})};
    if (c.withReversal) traces.push_back(TraceFromPoints({{0, 0, 0}, {-1, 0, 0}, {0, 0.5, 0}}));
    TRACELISTNODE_t* list = TraceListFromTraces(traces);
    ASSERT_EQ(TraceGraphJoinTraces(1e-6, c.mode, &list), 0);
    // The chain that starts with the incoming piece heads the result. Branches that were not
    // chosen stay in the list as chains of their own, so only the head is examined.
    const std::vector<POINT3_t> first = TracePositions(list->trace);
    EXPECT_EQ(first.front().x, -1.0);
    EXPECT_EQ(first.back().x, c.expectedEnd.x);
    EXPECT_EQ(first.back().y, c.expectedEnd.y);
    TraceListFree(&list);
  }
}

TEST(TraceGraphJoinTraces, EqualTurnsGoToTheSideOfTheMode) {
  // Both continuations leave along +x; one bends up later, one down.
  const POINT3_t o{0, 0, 0};
  for (int32_t mode : {0, 1}) {
    for (bool upFirst : {false, true}) {
      SCOPED_TRACE(mode * 10 + upFirst);
      // Both pieces have the same first segment and so the same turn of 0 degrees. The choice has
      // to come from where they part further along.
      TRACE_t* up = TraceFromPoints({o, {1, 0, 0}, {3, 1, 0}});
      TRACE_t* down = TraceFromPoints({o, {1, 0, 0}, {3, -1, 0}, {4, -1, 0}});
      // Both input orders are tried, so a result that merely followed the list order would fail in
      // one of them.
      TRACELISTNODE_t* list =
          TraceListFromTraces({TraceFromPoints({{-1, 0, 0}, o}), upFirst ? up : down, upFirst ? down : up});
      ASSERT_EQ(TraceGraphJoinTraces(1e-6, mode, &list), 0);
      const std::vector<POINT3_t> first = TracePositions(list->trace);
      EXPECT_EQ(first.back().y, mode == 1 ? 1.0 : -1.0);
      TraceListFree(&list);
    }
  }
  // Continuations that never part by more than 1e-6: the first found stays.
  TRACE_t* a = TraceFromPoints({o, {1, 0, 0}});
  TRACE_t* b = TraceFromPoints({o, {2, 0, 0}});
  TRACELISTNODE_t* list = TraceListFromTraces({TraceFromPoints({{-1, 0, 0}, o}), a, b});
  ASSERT_EQ(TraceGraphJoinTraces(1e-6, 1, &list), 0);
  EXPECT_EQ(TracePositions(list->trace).back().x, 1.0);
  TraceListFree(&list);
}

TEST(TraceGraphJoinTraces, ShuffledPiecesOfAPolylineJoinBackWhole) {
  std::mt19937 random(23);
  std::uniform_real_distribution<double> step(0.1, 1.0), sideways(-1.0, 1.0);
  for (int round = 0; round < 20; ++round) {
    std::vector<POINT3_t> points = {{0, 0, 0}};
    // x grows by at least 0.1 per step, so no two points are within the tolerance and each joint
    // has a single way on.
    for (int i = 0; i < 40; ++i) points.push_back({points.back().x + step(random), sideways(random), 0});
    std::vector<TRACE_t*> pieces;
    std::vector<POINT3_t> expected;
    for (size_t i = 0; i + 1 < points.size();) {
      // A piece covers one to four segments and the last is cut short at the final point. The next
      // piece begins at this end point, so a joint appears twice in the expected points, as the
      // join keeps it.
      const size_t end = std::min(points.size() - 1, i + 1 + random() % 4);
      pieces.push_back(TraceFromPoints(std::vector<POINT3_t>(points.begin() + i, points.begin() + end + 1)));
      expected.insert(expected.end(), points.begin() + i, points.begin() + end + 1);
      i = end;
    }
    // After the shuffle the head is often a middle piece. The chain must still begin at the true
    // start, the one end that no piece leads into.
    std::shuffle(pieces.begin(), pieces.end(), random);
    TRACELISTNODE_t* list = TraceListFromTraces(pieces);
    // The mode alternates between rounds but must not matter, as there is no branch to decide.
    ASSERT_EQ(TraceGraphJoinTraces(1e-6, round % 2, &list), 0);
    ASSERT_EQ(TraceListCount(list), 1);
    ExpectTracePositionsEqual(TracePositions(list->trace), expected);
    TraceListFree(&list);
  }
}

TEST(TraceGraphJoinTraces, FailuresLeaveTheListAsItWas) {
  const POINT3_t p{0, 0, 0}, q{1, 0, 0}, r{1, 1, 0};
  // Makes the first allocation fail, then the second and so on, with new input each time, until a
  // run gets through without reaching the chosen failure.
  for (int64_t failAt = 1;; ++failAt) {
    SCOPED_TRACE(failAt);
    TRACELISTNODE_t* list =
        TraceListFromTraces({TraceFromPoints({p, q}), TraceFromPoints({q, r}), TraceFromPoints({r, p})});
    const std::vector<TRACE_t*> before = ListTraces(list);
    TRACELISTNODE_t* head = list;
    // Armed only after the input is built, so the failure hits the join and not the set-up.
    AllocFailAt(failAt);
    const int32_t result = TraceGraphJoinTraces(1e-6, 0, &list);
    const bool faulted = AllocCount() >= failAt;
    AllocFailAt(0);
    if (result == 0) {
      EXPECT_EQ(TraceListCount(list), 1);
      TraceListFree(&list);
      // A run may succeed although an allocation failed, so success alone does not end the loop.
      // Only a run that never reached the failing allocation shows that the points of failure are
      // used up.
      if (!faulted) break;
      continue;
    }
    EXPECT_EQ(result, ERR_OUT_OF_MEMORY);
    // A failed join is all or nothing: same head, same traces in the same order, and two points in
    // each, so no piece has been partly moved into another.
    EXPECT_EQ(list, head);
    EXPECT_EQ(ListTraces(list), before);
    for (TRACE_t* trace : before) EXPECT_EQ(RingCount(trace), 2);
    TraceListFree(&list);
  }
  // A trace whose ends cannot be taken: the build's code, nothing changed.
  TRACE_t* empty = nullptr;
  ASSERT_EQ(RingCreate(sizeof(TRACEVERTEX_t), &empty), 0);
  TRACELISTNODE_t* list = TraceListFromTraces({TraceFromPoints({p, q}), empty, TraceFromPoints({q, r})});
  const std::vector<TRACE_t*> before = ListTraces(list);
  ScopedErrorRecorder errors;
  EXPECT_EQ(TraceGraphJoinTraces(1e-6, 0, &list), ERR_MISSING_RECORD);
  EXPECT_EQ(ListTraces(list), before);
  TraceListFree(&list);
}

TEST(TraceGraphJoinTraces, PiecesInRingsThatDoNotFitAreRefused) {
  TRACE_t* narrow = nullptr;
  // The ring holds elements 8 bytes wider than a plain trace vertex, with the vertex at the front
  // and zeros behind it. Its first point is where the other piece ends, so the join does try to
  // combine them.
  ASSERT_EQ(RingCreate(sizeof(TRACEVERTEX_t) + 8, &narrow), 0);
  // Element size differs: the second piece cannot be moved into the first.
  std::vector<unsigned char> record(sizeof(TRACEVERTEX_t) + 8, 0);
  for (double x : {1.0, 2.0}) {
    TRACEVERTEX_t vertex{};
    vertex.x = x;
    std::memcpy(record.data(), &vertex, sizeof(vertex));
    ASSERT_EQ(RingAppend(narrow, record.data()), 0);
  }
  TRACELISTNODE_t* list = TraceListFromTraces({TraceFromPoints({{0, 0, 0}, {1, 0, 0}}), narrow});
  ScopedErrorRecorder errors;
  EXPECT_EQ(TraceGraphJoinTraces(1e-6, 0, &list), ERR_BAD_ARGUMENT);
  EXPECT_EQ(TraceListCount(list), 2);
  // The first trace still has its own two points, so the refusal came before any were moved.
  EXPECT_EQ(RingCount(list->trace), 2);
  TraceListFree(&list);
}

TEST(TraceGraphJoinTracesByFlags, AlternatesAndReleasesFlaggedLeadIns) {
  // u1 leads into f1, which leads into the loop u2 -> f2; u1 and f1 are
  // left out of the loop. f1 (side 2) belongs to no chain and is freed with
  // the input list; u1 is free again and becomes a chain of its own.
  const POINT3_t a{0, 0, 0}, b{1, 0, 0}, c{2, 0, 0}, d{3, 1, 0};
  TRACE_t* u1 = TraceFromPoints({a, b}, {1, 1});
  // The second argument gives the flags of the points: 1 for the profile pieces and 2 for the
  // others in this test. The chains are meant to alternate between the two.
  TRACE_t* f1 = TraceFromPoints({b, c}, {2, 2});
  TRACE_t* u2 = TraceFromPoints({c, d}, {1, 1});
  TRACE_t* f2 = TraceFromPoints({d, c}, {2, 2});
  TRACELISTNODE_t* list = TraceListFromTraces({u1, f1, u2, f2});
  list->tag = 9;
  ASSERT_EQ(TraceGraphJoinTracesByFlags(1e-6, &list), 0);
  // The result is read through the new list. f1 has been freed by now, so its pointer must not be
  // used again.
  const std::vector<TRACE_t*> traces = ListTraces(list);
  ASSERT_EQ(traces.size(), 2u);
  // The chain reuses the trace of its first piece and takes in the points of the piece that
  // follows, so u2 itself is the result and grows from two to four points.
  EXPECT_EQ(traces[0], u2);
  ExpectTracePositionsEqual(TracePositions(u2), {c, d, d, c});
  EXPECT_EQ(traces[1], u1);
  EXPECT_EQ(list->tag, 0);
  EXPECT_EQ(BsListNext(list)->tag, 0);
  TraceListFree(&list);

  // At a vertex with several ways on, a profile piece is followed by the
  // corner move, not by another profile piece.
  const POINT3_t e{1, 1, 0};
  TRACE_t* profile = TraceFromPoints({a, b}, {1, 1});
  TRACE_t* otherProfile = TraceFromPoints({b, c}, {1, 1});
  TRACE_t* corner = TraceFromPoints({b, e}, {2, 2});
  // The straight way on comes first in the list and the corner last, so neither list order nor
  // direction explains the choice; the flags do. The piece passed over remains as the second
  // chain.
  list = TraceListFromTraces({profile, otherProfile, corner});
  ASSERT_EQ(TraceGraphJoinTracesByFlags(1e-6, &list), 0);
  ASSERT_EQ(TraceListCount(list), 2);
  EXPECT_EQ(list->trace, profile);
  ExpectTracePositionsEqual(TracePositions(profile), {a, b, b, e});
  TraceListFree(&list);
}

}  // namespace
