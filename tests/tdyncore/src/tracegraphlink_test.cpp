/*
 * Exercises how lines are clipped to a region, how the region's loops are cut at the same
 * crossings, and how the passes left over are chained through those boundary pieces into groups. A
 * clip yields one array of pass pieces and one of boundary pieces, and the linkers take these two
 * as passes and links. Linking moves vertices out of its inputs, so the helpers copy results into
 * plain vectors that can be compared after the lists change. Small cases carry hand-written
 * results; larger ones are compared with a slow reference clip, and the joint clip and link with
 * the two separate calls. The allocation fail counter and the kept record blocks outlive a single
 * call, so the tests that depend on them reset them.
 */
#include "tracegraphlink.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <utility>
#include <vector>

#include "alloc.h"
#include "error.h"
#include "error_recorder.h"
#include "mathutil.h"
#include "trace_fixture.h"
#include "tracecross.h"
#include "tracecut.h"
#include "tracejoin.h"
#include "tracemeasure.h"
#include "tracenest.h"

namespace {

using Points = std::vector<POINT3_t>;

// Owns pointer arrays of trace lists.
struct ListArray {
  // Linking empties the traces but leaves the list nodes here, so a test can still look at an
  // input after the call that took its vertices.
  PTRARRAY_t* array = nullptr;
  explicit ListArray(const std::vector<TRACELISTNODE_t*>& lists) {
    // The capacity asked for is at least 1, so an empty vector still gives a valid array with
    // count 0.
    EXPECT_GE(PtrArrayCreate(lists.empty() ? 1 : static_cast<int32_t>(lists.size()), 5, &array), 0);
    // A null list is appended like the others and keeps its index; the tests use this for a
    // missing row or for no links at all.
    for (TRACELISTNODE_t* list : lists) EXPECT_GE(PtrArrayAppend(list, array), 0);
  }
  // Frees the lists together with the array, so a list handed to the constructor must not be freed
  // by the test as well.
  ~ListArray() { TraceGraphFreeListArray(&array); }
  TRACELISTNODE_t* At(int32_t i) const { return static_cast<TRACELISTNODE_t*>(array->items[i]); }
};

// Builds one list node per point list, in the given order. The order matters where a test reads
// the links back by position.
TRACELISTNODE_t* LinkListOf(const std::vector<Points>& traces) {
  std::vector<TRACE_t*> made;
  for (const Points& points : traces) made.push_back(TraceFromPoints(points));
  return TraceListFromTraces(made);
}

// One pass row a list: a line from (x0, y) to (x1, y) for each y.
std::vector<TRACELISTNODE_t*> Rows(const std::vector<double>& ys, double x0, double x1) {
  // Each row becomes a list of its own, so the row's index in the array equals its index in ys.
  // The zigzag linking turns rows by that index.
  std::vector<TRACELISTNODE_t*> rows;
  for (double y : ys) rows.push_back(LinkListOf({{{x0, y, 0}, {x1, y, 0}}}));
  return rows;
}

// The counter-clockwise boundary of the box [0, 10] x [-1, ys.back() + 1]
// cut where the rows y = ys meet it (rows from x 0 to 10).
TRACELISTNODE_t* BoxLinks(const std::vector<double>& ys) {
  // For n rows this makes 2n links in walking order. With ys {0, 1, 2} they are: right side 0 to
  // 1, right side 1 to 2, the cap over y 3, left side 2 to 1, left side 1 to 0, and the base under
  // y 0, with 2, 2, 4, 2, 2 and 4 vertices. ys must not be empty, must ascend and must start above
  // -1.
  const double top = ys.back() + 1.0;
  std::vector<Points> links;
  for (size_t i = 0; i + 1 < ys.size(); ++i) links.push_back({{10, ys[i], 0}, {10, ys[i + 1], 0}});
  links.push_back({{10, ys.back(), 0}, {10, top, 0}, {0, top, 0}, {0, ys.back(), 0}});
  // Counts down and stops before 0, because the body reads ys[i - 1] and the index is unsigned.
  for (size_t i = ys.size() - 1; i > 0; --i) links.push_back({{0, ys[i], 0}, {0, ys[i - 1], 0}});
  links.push_back({{0, ys.front(), 0}, {0, -1, 0}, {10, -1, 0}, {10, ys.front(), 0}});
  return LinkListOf(links);
}

// One node of a group, copied out. In the expected values tag 101 stands for a pass and 103 for a
// link.
struct GroupNode {
  int32_t tag;
  Points points;
};

// Copies the groups without changing or freeing them, so it can be called twice on the same
// groups. Along the way it checks that each trace in a group has attribute 0.
std::vector<std::vector<GroupNode>> ReadGroups(TRACEGROUP_t* groups) {
  std::vector<std::vector<GroupNode>> out;
  TraceListForEach(groups, [&](TRACEGROUP_t* group) {
    out.emplace_back();
    TraceListForEach(group->traces, [&](TRACELISTNODE_t* node) {
      EXPECT_EQ(node->trace->attribute, 0);
      out.back().push_back({node->tag, TracePositions(node->trace)});
    });
  });
  return out;
}

// The ASSERT on the sizes leaves this helper only, not the calling test; it is there so that the
// loop cannot index past the end of actual.
void ExpectGroup(const std::vector<GroupNode>& actual, const std::vector<GroupNode>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(actual[i].tag, expected[i].tag);
    ExpectTracePositionsEqual(actual[i].points, expected[i].points, 1e-12);
  }
}

// A trace whose vertices were taken over counts 0, so a drop in this sum shows how many vertices
// have moved out of the lists.
int32_t VertexCount(const ListArray& lists) {
  int32_t count = 0;
  for (int32_t i = 0; i < lists.array->count; ++i) {
    TraceListForEach(lists.At(i), [&](TRACELISTNODE_t* node) { count += RingCount(node->trace); });
  }
  return count;
}

// The counterpart of VertexCount on the output side: the two sums together must stay constant
// through a linking, even a failed one.
int32_t GroupVertexCount(TRACEGROUP_t* groups) {
  int32_t count = 0;
  TraceListForEach(groups, [&](TRACEGROUP_t* group) {
    TraceListForEach(group->traces, [&](TRACELISTNODE_t* node) { count += RingCount(node->trace); });
  });
  return count;
}

// ---- Building ----------------------------------------------------------------

TEST(TraceGraphBuildLinked, PassesThenLinksEachWithTwoVerticesAndTheirGroup) {
  ListArray passes(Rows({0, 1}, 0, 10));
  // Appended behind the two real rows, so the array has three items but only two traces.
  EXPECT_GE(PtrArrayAppend(nullptr, passes.array), 0);  // a missing row adds nothing
  ListArray links({LinkListOf({{{10, 0, 0}, {10, 1, 0}}})});
  TRACEGRAPHVERTEX_t* graph = nullptr;
  ASSERT_EQ(TraceGraphBuildLinked(passes.array, links.array, &graph), 0);
  std::vector<TRACEGRAPHVERTEX_t*> vertices;
  TraceListForEach(graph, [&](TRACEGRAPHVERTEX_t* v) { vertices.push_back(v); });
  // Two passes and one link with two ends each give 6 vertices. Ends at the same place, such as
  // those at (10, 0), are still separate, because nothing has been merged yet.
  ASSERT_EQ(vertices.size(), 6u);
  // The order the graph must keep: passes by index, then links. The trace at index i owns the
  // vertices 2i and 2i + 1, start before end.
  const std::vector<TRACE_t*> traces = {passes.At(0)->trace, passes.At(1)->trace, links.At(0)->trace};
  for (size_t i = 0; i < traces.size(); ++i) {
    TRACEGRAPHVERTEX_t* start = vertices[2 * i];
    TRACEGRAPHVERTEX_t* end = vertices[2 * i + 1];
    EXPECT_EQ(start->tag, 0);
    EXPECT_EQ(end->tag, 0);
    ASSERT_NE(start->outEdges, nullptr);
    // The edge points at the very trace in the input list, not at a copy, so the lists must
    // outlive the graph.
    EXPECT_EQ(start->outEdges->trace, traces[i]);
    EXPECT_EQ(start->outEdges->endVertex, end);
    // An edge is stored from both sides: the start lists the outgoing half, the end lists its twin
    // as incoming, and both halves carry the same group.
    EXPECT_EQ(end->inEdges, start->outEdges->twin);
    const int32_t group = i < 2 ? TRACEGRAPH_GROUP_PASS : TRACEGRAPH_GROUP_LINK;
    EXPECT_EQ(start->outEdges->group, group);
    EXPECT_EQ(end->inEdges->group, group);
  }
  // The second vertex is the end of the first row, which runs from x 0 to x 10.
  EXPECT_EQ(vertices[1]->x, 10.0);
  TraceGraphFreeVertices(&graph);
}

TEST(TraceGraphBuildLinked, BadInput) {
  // The missing output is what gets refused here: with an output given, the next call accepts two
  // null arrays and returns an empty graph.
  EXPECT_EQ(TraceGraphBuildLinked(nullptr, nullptr, nullptr), ERR_BAD_ARGUMENT);
  TRACEGRAPHVERTEX_t* graph = nullptr;
  EXPECT_EQ(TraceGraphBuildLinked(nullptr, nullptr, &graph), 0);
  EXPECT_EQ(graph, nullptr);
  // A trace without vertices: the ends' code, no graph.
  TRACE_t* empty = nullptr;
  ASSERT_EQ(RingCreate(sizeof(TRACEVERTEX_t), &empty), 0);
  // The row is good and comes before the bad link in the graph's order, so the checks below also
  // show that no half-built graph is handed out.
  ListArray passes(Rows({0}, 0, 10));
  ListArray links({TraceListFromTraces({empty})});
  // Created after the refused call above, so the last recorded code can only come from the call
  // that follows.
  ScopedErrorRecorder errors;
  EXPECT_EQ(TraceGraphBuildLinked(passes.array, links.array, &graph), ERR_MISSING_RECORD);
  EXPECT_EQ(graph, nullptr);
  EXPECT_EQ(errors.Codes().back(), ERR_MISSING_RECORD);
}

// ---- Linking -----------------------------------------------------------------

TEST(TraceGraphLinkPasses, ThreeRowsJoinedAtBothEndsMakeOneGroupOfPasses) {
  // Runs the same layout as given and with all passes turned; the grouping must be the same and
  // just the direction of each pass may differ.
  for (int32_t reverseAll = 0; reverseAll < 2; ++reverseAll) {
    SCOPED_TRACE(reverseAll);
    ListArray passes(Rows({0, 1, 2}, 0, 10));
    ListArray links({BoxLinks({0, 1, 2})});
    // 2 + 2 + 4 + 2 + 2 + 4 = 16 for three rows. Counted beforehand because the one-way linking
    // must read the links without taking their vertices.
    const int32_t linkVertices = VertexCount(links);
    TRACEGROUP_t* groups = nullptr;
    ASSERT_EQ(TraceGraphLinkPasses(reverseAll, 1e-6, passes.array, links.array, &groups), 0);
    const auto read = ReadGroups(groups);
    // Rows 0 and 1, and rows 1 and 2, are joined by a link at x 0 and another at x 10, which is
    // what makes them neighbours and puts all three into one group.
    ASSERT_EQ(read.size(), 1u);
    std::vector<GroupNode> expected;
    for (double y : {0.0, 1.0, 2.0}) {
      // The links decide who belongs together but are not part of a one-way group, so just the
      // passes appear, in row order.
      expected.push_back({101, reverseAll ? Points{{10, y, 0}, {0, y, 0}} : Points{{0, y, 0}, {10, y, 0}}});
    }
    ExpectGroup(read[0], expected);
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(RingCount(passes.At(i)->trace), 0);  // taken over
    EXPECT_EQ(VertexCount(links), linkVertices);                                   // links untouched
    TraceGroupListFree(&groups);
  }
}

// The rows go in all pointing right. Row 1 comes out pointing left, so that the path climbs at x
// 10, returns along y 1 and climbs again at x 0. Three passes and the two links between them make
// five nodes.
TEST(TraceGraphLinkPassesZigzag, ThreeRowsAlternateThroughTheLinks) {
  ListArray passes(Rows({0, 1, 2}, 0, 10));
  ListArray links({BoxLinks({0, 1, 2})});
  TRACEGROUP_t* groups = nullptr;
  ASSERT_EQ(TraceGraphLinkPassesZigzag(1e-6, passes.array, links.array, &groups), 0);
  const auto read = ReadGroups(groups);
  ASSERT_EQ(read.size(), 1u);
  ExpectGroup(read[0], {{101, {{0, 0, 0}, {10, 0, 0}}},
                        {103, {{10, 0, 0}, {10, 1, 0}}},
                        {101, {{10, 1, 0}, {0, 1, 0}}},
                        {103, {{0, 1, 0}, {0, 2, 0}}},  // walked against its direction
                        {101, {{0, 2, 0}, {10, 2, 0}}}});
  // The two links taken are left empty, the other four untouched.
  std::vector<int32_t> linkCounts;
  TraceListForEach(links.At(0), [&](TRACELISTNODE_t* node) { linkCounts.push_back(RingCount(node->trace)); });
  // Counts in the order in which BoxLinks makes the links: index 0 is the right side from y 0 to
  // 1, index 3 the left side from y 2 to 1. Those two were moved into the group and are now empty.
  EXPECT_EQ(linkCounts, (std::vector<int32_t>{0, 2, 4, 0, 2, 4}));
  TraceGroupListFree(&groups);
}

// A small layout and the tags expected from it, with one inner vector for each group in the order
// the groups come out.
struct WalkCase {
  const char* name;
  std::vector<Points> links;
  // Chooses the linker and the number of rows too: zigzag cases use the three rows y 0, 1 and 2,
  // one-way cases the two rows y 0 and 1.
  bool zigzag;
  std::vector<std::vector<int32_t>> tags;  // per group
};

TEST(TraceGraphLinkPasses, PassesJoinedOnOneSideOnlyAreNotNeighbours) {
  // One-way rows need a link at both ends to share a group, hence {101}, {101} against {101, 101}.
  // In the zigzag case the link to the third row stays at the end of the first group, although
  // that row then starts a group of its own.
  const std::vector<WalkCase> cases = {
      {"one-way, link at the starts only", {{{0, 1, 0}, {0, 0, 0}}}, false, {{101}, {101}}},
      {"one-way, links at both sides", {{{0, 1, 0}, {0, 0, 0}}, {{10, 0, 0}, {10, 1, 0}}}, false, {{101, 101}}},
      // The first pass reached is always taken; the third is refused after
      // its link has been taken.
      {"zigzag, third row joined on one side",
       {{{10, 0, 0}, {10, 1, 0}}, {{0, 2, 0}, {0, 1, 0}}},
       true,
       {{101, 103, 101, 103}, {101}}},
      {"zigzag, no link", {}, true, {{101}, {101}, {101}}},
  };
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(c.name);
    ListArray passes(Rows(c.zigzag ? std::vector<double>{0, 1, 2} : std::vector<double>{0, 1}, 0, 10));
    // Without links the array holds one null list, so the call still gets a valid array and is not
    // refused for a missing argument.
    ListArray links({c.links.empty() ? nullptr : LinkListOf(c.links)});
    TRACEGROUP_t* groups = nullptr;
    const int32_t result = c.zigzag ? TraceGraphLinkPassesZigzag(1e-6, passes.array, links.array, &groups)
                                    : TraceGraphLinkPasses(0, 1e-6, passes.array, links.array, &groups);
    ASSERT_EQ(result, 0);
    std::vector<std::vector<int32_t>> tags;
    for (const auto& group : ReadGroups(groups)) {
      tags.emplace_back();
      for (const GroupNode& node : group) tags.back().push_back(node.tag);
    }
    EXPECT_EQ(tags, c.tags);
    TraceGroupListFree(&groups);
  }
}

TEST(TraceGraphPassesAdjacent, CountsLinksBetweenTheTwoPasses) {
  // Rows 0 and 1 are linked at x 10 and at x 0, rows 1 and 2 at x 10 only, so just the first pair
  // counts as adjacent.
  ListArray passes(Rows({0, 1, 2}, 0, 10));
  ListArray links({LinkListOf({{{10, 0, 0}, {10, 1, 0}}, {{0, 1, 0}, {0, 0, 0}}, {{10, 1, 0}, {10, 2, 0}}})});
  TRACEGRAPHVERTEX_t* graph = nullptr;
  ASSERT_EQ(TraceGraphBuildLinked(passes.array, links.array, &graph), 0);
  // Needed before any question about neighbours: a fresh graph gives each trace two vertices of
  // its own, and only the merge within 1e-6 makes the links meet the passes.
  ASSERT_EQ(TraceGraphMergeVertices(1e-6, &graph), 0);
  std::vector<TRACEGRAPHEDGE_t*> pass(3, nullptr);
  TRACEGRAPHEDGE_t* link = nullptr;  // the link from (0, 1) down to (0, 0)
  TraceListForEach(graph, [&](TRACEGRAPHVERTEX_t* v) {
    TraceListForEach(v->outEdges, [&](TRACEGRAPHEDGE_t* c) {
      // Files each pass under its height, so pass[k] is the row at y k whatever order the merged
      // vertices come in.
      if (c->group == TRACEGRAPH_GROUP_PASS) pass[static_cast<size_t>(std::lround(v->y))] = c;
      // The other two links start at x 10, so a link leaving a vertex at x 0 can only be the one
      // going down from (0, 1).
      if (c->group == TRACEGRAPH_GROUP_LINK && v->x == 0.0) link = c;
    });
  });
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(TraceGraphPassesAdjacent(pass[0], pass[1]), 1);
  // Asked the other way round, the answer must be the same.
  EXPECT_EQ(TraceGraphPassesAdjacent(pass[1], pass[0]), 1);
  EXPECT_EQ(TraceGraphPassesAdjacent(pass[1], pass[2]), 0);  // one side only
  EXPECT_EQ(TraceGraphPassesAdjacent(pass[0], pass[2]), 0);
  EXPECT_EQ(TraceGraphPassesAdjacent(pass[0], link), 0);  // not a pass
  EXPECT_EQ(TraceGraphPassesAdjacent(nullptr, pass[0]), 0);
  // The rules start at the first pass and continue across the links.
  TRACEGRAPHVERTEX_t* vertex = nullptr;
  TRACEGRAPHEDGE_t* edge = nullptr;
  // The one-way rules accept a null state, while the zigzag rule further down refuses one, because
  // it has to remember which way a link is walked.
  ASSERT_EQ(TraceGraphStartPass(nullptr, graph, &vertex, &edge), 0);
  EXPECT_EQ(edge, pass[0]);
  TRACEGRAPHEDGE_t* next = nullptr;
  ASSERT_EQ(TraceGraphNextPass(nullptr, pass[0], &next), 0);
  EXPECT_EQ(next, pass[1]);
  ASSERT_EQ(TraceGraphNextPass(nullptr, link, &next), 0);
  EXPECT_EQ(next, nullptr);
  // Zigzag: no link leaves the end of a row towards an unvisited row here;
  // a link walked backward (state 1) leads on from its start.
  int32_t state = 0;
  // The rows of this graph have not been turned: all three start at x 0, so none of them starts at
  // x 10, where pass[0] ends.
  ASSERT_EQ(TraceGraphNextPassZigzag(&state, pass[0], &next), 0);
  EXPECT_EQ(next, nullptr);
  state = 1;
  // Walked backward the link arrives at its start (0, 1), where pass[1] begins. The state goes
  // back to 0, because the pass found is walked forward.
  ASSERT_EQ(TraceGraphNextPassZigzag(&state, link, &next), 0);
  EXPECT_EQ(next, pass[1]);
  EXPECT_EQ(state, 0);
  // With state 0 the same link is walked forward, arrives at (0, 0) and so leads to pass[0].
  ASSERT_EQ(TraceGraphNextPassZigzag(&state, link, &next), 0);
  EXPECT_EQ(next, pass[0]);
  // A null state, a null output and a null edge are each refused, one for each of the three rules.
  EXPECT_EQ(TraceGraphNextPassZigzag(nullptr, pass[0], &next), ERR_BAD_ARGUMENT);
  EXPECT_EQ(TraceGraphStartPass(nullptr, graph, nullptr, &edge), ERR_BAD_ARGUMENT);
  EXPECT_EQ(TraceGraphNextPass(nullptr, nullptr, &next), ERR_BAD_ARGUMENT);
  TraceGraphFreeVertices(&graph);
}

TEST(TraceGraphLinkPasses, BadInput) {
  TRACEGROUP_t* groups = nullptr;
  ListArray passes(Rows({0, 1, 2}, 0, 10));
  ListArray links({BoxLinks({0, 1, 2})});
  ScopedErrorRecorder errors;
  EXPECT_EQ(TraceGraphLinkPasses(0, 1e-6, nullptr, links.array, &groups), ERR_BAD_ARGUMENT);
  EXPECT_EQ(TraceGraphLinkPasses(0, 1e-6, passes.array, nullptr, &groups), ERR_BAD_ARGUMENT);
  EXPECT_EQ(TraceGraphLinkPassesZigzag(1e-6, nullptr, links.array, &groups), ERR_BAD_ARGUMENT);
  EXPECT_EQ(TraceGraphLinkPassesZigzag(1e-6, passes.array, nullptr, &groups), ERR_BAD_ARGUMENT);
  EXPECT_EQ(TraceGraphLinkPasses(0, 1e-6, passes.array, links.array, nullptr), ERR_BAD_ARGUMENT);
  // A missing row that would be reversed: -2 before anything is reversed.
  ListArray gappy(Rows({0, 1}, 0, 10));
  EXPECT_GE(PtrArrayAppend(nullptr, gappy.array), 0);
  // Drops the codes of the refusals above, so that the last code read below must come from this
  // call.
  errors.Clear();
  EXPECT_EQ(TraceGraphLinkPasses(1, 1e-6, gappy.array, links.array, &groups), ERR_BAD_ARGUMENT);
  EXPECT_EQ(errors.Codes().back(), ERR_BAD_ARGUMENT);
  // The gap is at index 1, an index whose row the zigzag linking has to reverse, so this input is
  // refused.
  ListArray oddGap({Rows({0}, 0, 10)[0], nullptr});
  EXPECT_EQ(TraceGraphLinkPassesZigzag(1e-6, oddGap.array, links.array, &groups), ERR_BAD_ARGUMENT);
  EXPECT_EQ(groups, nullptr);
  // The rows still run from x 0 to x 10, so a refused call leaves the caller's rows as they were.
  ExpectTracePositionsEqual(TracePositions(gappy.At(0)->trace), {{0, 0, 0}, {10, 0, 0}});
  ExpectTracePositionsEqual(TracePositions(oddGap.At(0)->trace), {{0, 0, 0}, {10, 0, 0}});
  // A missing row at an even index is not reversed and adds nothing.
  ListArray evenGap({nullptr, Rows({1}, 0, 10)[0]});
  ASSERT_EQ(TraceGraphLinkPassesZigzag(1e-6, evenGap.array, links.array, &groups), 0);
  ASSERT_EQ(ReadGroups(groups).size(), 1u);
  ExpectGroup(ReadGroups(groups)[0], {{101, {{10, 1, 0}, {0, 1, 0}}}});
  TraceGroupListFree(&groups);
}

TEST(TraceGraphLinkPasses, OutOfMemoryLosesNoVertexAndLeaksNothing) {
  for (int32_t zigzag = 0; zigzag < 2; ++zigzag) {
    // Makes the first, second, third allocation fail and so on, until a run finishes with fewer
    // allocations than failAt. The inputs are built afresh each time, because a run may have moved
    // their vertices.
    for (int64_t failAt = 1;; ++failAt) {
      ListArray passes(Rows({0, 1, 2}, 0, 10));
      ListArray links({BoxLinks({0, 1, 2})});
      // 6 vertices in the passes and 16 in the links, 22 in all. Wherever the failure strikes,
      // inputs and groups together must still hold 22.
      const int32_t before = VertexCount(passes) + VertexCount(links);
      TRACEGROUP_t* groups = nullptr;
      // Without this, later rounds would find blocks kept by an earlier one, skip those
      // allocations and leave their failures untried.
      TraceGraphFreeKeptRecords();  // the record blocks too are allocated, and may fail
      // Armed after the inputs are built, so that the failure falls in the linking and not in the
      // setup.
      AllocFailAt(failAt);
      const int32_t result = zigzag ? TraceGraphLinkPassesZigzag(1e-6, passes.array, links.array, &groups)
                                    : TraceGraphLinkPasses(0, 1e-6, passes.array, links.array, &groups);
      // Read before the counter is touched again by the disarming below, since it tells whether
      // the failure point was reached at all.
      const bool faulted = AllocCount() >= failAt;
      // Disarmed at once, so that the checks and the next round's setup cannot run into the
      // planned failure.
      AllocFailAt(0);
      EXPECT_TRUE(result == 0 || result == ERR_OUT_OF_MEMORY) << result;
      EXPECT_EQ(VertexCount(passes) + VertexCount(links) + GroupVertexCount(groups), before);
      // A failure between making a group and filling it must not leave an empty group in the
      // result.
      TraceListForEach(groups, [](TRACEGROUP_t* group) { EXPECT_NE(group->traces, nullptr); });
      TraceGroupListFree(&groups);
      // The run needed fewer than failAt allocations, so no larger value could make it fail
      // either.
      if (!faulted) break;
    }
  }
}

// The record blocks a linking keeps serve the next one, smaller or not, and
// give the groups that fresh blocks give.
TEST(TraceGraphLinkPasses, KeptRecordsGiveTheGroupsOfFreshOnes) {
  const std::vector<double> few = {0, 1, 2};
  const std::vector<double> many = {0, 1, 2, 3, 4, 5, 6};
  for (int32_t zigzag = 0; zigzag < 2; ++zigzag) {
    SCOPED_TRACE(zigzag);
    // Builds its own passes and links each time, because a linking empties its inputs. The groups
    // are copied out before they are freed.
    auto link = [&](const std::vector<double>& ys) {
      ListArray passes(Rows(ys, 0, 10));
      ListArray links({BoxLinks(ys)});
      TRACEGROUP_t* groups = nullptr;
      EXPECT_EQ(zigzag ? TraceGraphLinkPassesZigzag(1e-6, passes.array, links.array, &groups)
                       : TraceGraphLinkPasses(0, 1e-6, passes.array, links.array, &groups),
                0);
      auto read = ReadGroups(groups);
      TraceGroupListFree(&groups);
      return read;
    };
    // Blocks left by earlier tests would make the first result anything but fresh.
    TraceGraphFreeKeptRecords();
    const auto freshFew = link(few);
    // Dropped again, so that the larger run does not start from the blocks of the smaller one.
    TraceGraphFreeKeptRecords();
    const auto freshMany = link(many);
    const auto keptFew = link(few);  // in the blocks of many, over their records
    // Goes back to seven rows after three, so that records last used by the small run are used
    // again by the large one.
    const auto keptMany = link(many);
    for (const auto& [kept, fresh] : {std::pair{&keptFew, &freshFew}, std::pair{&keptMany, &freshMany}}) {
      ASSERT_EQ(kept->size(), fresh->size());
      for (size_t i = 0; i < fresh->size(); ++i) ExpectGroup((*kept)[i], (*fresh)[i]);
    }
  }
  // Leaves no kept blocks behind for the tests that follow.
  TraceGraphFreeKeptRecords();
}

// ---- Clipping ----------------------------------------------------------------

struct Region {
  // The nest of the outer boundary, with the islands as its children. It is owned here and freed
  // with them, so the loops stay valid for as long as the Region does.
  TRACENEST_t* outer = nullptr;
  Region(const Points& boundary, const Points& island) {
    EXPECT_GE(TraceNestCreate(TraceFromPoints(boundary), &outer), 0);
    // An empty island means a region without one; otherwise the island becomes the first child of
    // the outer boundary.
    if (!island.empty()) {
      EXPECT_GE(TraceNestCreate(TraceFromPoints(island), &outer->children), 0);
    }
  }
  ~Region() { TraceNestListFree(&outer); }
};

// Both loops repeat their first point at the end to close them. The square runs counter-clockwise
// and the island clockwise.
const Points kSquare = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}};
const Points kIsland = {{4, 4, 0}, {4, 6, 0}, {6, 6, 0}, {6, 4, 0}, {4, 4, 0}};

// One entry for each array item, holding the point lists of that item's traces. For clipped passes
// an item is what is left of one line.
std::vector<std::vector<Points>> ReadArray(const PTRARRAY_t* array) {
  std::vector<std::vector<Points>> out;
  for (int32_t i = 0; i < array->count; ++i) {
    out.emplace_back();
    TraceListForEach(static_cast<TRACELISTNODE_t*>(array->items[i]),
                     [&](TRACELISTNODE_t* node) { out.back().push_back(TracePositions(node->trace)); });
  }
  return out;
}

TEST(TraceGraphClipPassesToRegion, KeepsThePiecesInsideAndCutsTheBoundaries) {
  // The line crossing nothing is kept whether or not crossings of other lines
  // were collected before it.
  const Points inside = {{1, 1, 0}, {2, 1, 0}};
  for (int32_t insideFirst = 0; insideFirst < 2; ++insideFirst) {
    SCOPED_TRACE(insideFirst);
    Region region(kSquare, kIsland);
    std::vector<Points> lines = {{{-1, 5, 0}, {11, 5, 0}},
                                 {{-1, 2, 0}, {11, 2, 0}},
                                 {{-1, 20, 0}, {11, 20, 0}},       // outside
                                 {{4.5, 5.5, 0}, {5.5, 5.5, 0}}};  // in the island
    // Puts the extra line before or after the four others; the expected result gets it at the same
    // end further down.
    lines.insert(insideFirst ? lines.begin() : lines.end(), inside);
    TRACELISTNODE_t* passes = LinkListOf(lines);
    ARRAY_t* crossings = nullptr;
    ASSERT_EQ(ArrayCreate(sizeof(TRACECROSS_t), 50, 25, &crossings), 0);
    PTRARRAY_t* boundary = nullptr;
    PTRARRAY_t* pieces = nullptr;
    ASSERT_EQ(TraceGraphClipPassesToRegion(region.outer, crossings, &passes, &boundary, &pieces), 0);
    // On success the call takes the lines over and clears the caller's pointer, so they must not
    // be freed here.
    EXPECT_EQ(passes, nullptr);
    // The line at y 5 crosses the square at x 0 and 10 and the island at x 4 and 6; the line at y
    // 2 crosses the square twice: 4 + 2 = 6.
    EXPECT_EQ(crossings->count, 6);
    // The two pieces of the line at y 5 share one item. The line outside and the line in the
    // island leave no item at all, not even an empty one.
    std::vector<std::vector<Points>> expected = {{{{0, 5, 0}, {4, 5, 0}}, {{6, 5, 0}, {10, 5, 0}}},
                                                 {{{0, 2, 0}, {10, 2, 0}}}};
    expected.insert(insideFirst ? expected.begin() : expected.end(), {inside});
    const auto read = ReadArray(pieces);
    ASSERT_EQ(read.size(), expected.size());
    for (size_t i = 0; i < read.size(); ++i) {
      ASSERT_EQ(read[i].size(), expected[i].size());
      for (size_t k = 0; k < read[i].size(); ++k) ExpectTracePositionsEqual(read[i][k], expected[i][k], 1e-12);
    }
    // The outer boundary in four pieces, the island in two, ends at crossings.
    const auto loops = ReadArray(boundary);
    ASSERT_EQ(loops.size(), 2u);
    // Four cuts give four pieces, not five, so the place where the loop closes does not count as a
    // cut of its own.
    EXPECT_EQ(loops[0].size(), 4u);
    EXPECT_EQ(loops[1].size(), 2u);
    ExpectTracePositionsEqual(loops[1][0], {{4, 5, 0}, {4, 6, 0}, {6, 6, 0}, {6, 5, 0}}, 1e-12);
    TraceGraphFreeListArray(&boundary);
    TraceGraphFreeListArray(&pieces);
    ArrayFree(crossings);
  }
}

TEST(TraceGraphClipPassesToRegion, WithoutCrossingsTheBoundaryStaysWhole) {
  Region region(kSquare, {});
  // One line inside and one outside, neither touching the square, so there is nothing to cut.
  TRACELISTNODE_t* passes = LinkListOf({{{1, 1, 0}, {9, 1, 0}}, {{1, 20, 0}, {9, 20, 0}}});
  ARRAY_t* crossings = nullptr;
  ASSERT_EQ(ArrayCreate(sizeof(TRACECROSS_t), 4, 4, &crossings), 0);
  PTRARRAY_t* boundary = nullptr;
  PTRARRAY_t* pieces = nullptr;
  ASSERT_EQ(TraceGraphClipPassesToRegion(region.outer, crossings, &passes, &boundary, &pieces), 0);
  EXPECT_EQ(ReadArray(pieces).size(), 1u);
  // The boundary array is still created, so the caller has one to read and free, but with no
  // crossings it has no items.
  EXPECT_EQ(boundary->count, 0);
  TraceGraphFreeListArray(&boundary);
  TraceGraphFreeListArray(&pieces);
  ArrayFree(crossings);
}

TEST(TraceGraphClipPassesToRegion, BadInputAndFailuresLeaveTheLines) {
  Region region(kSquare, kIsland);
  ARRAY_t* crossings = nullptr;
  ASSERT_EQ(ArrayCreate(sizeof(TRACECROSS_t), 4, 4, &crossings), 0);
  TRACELISTNODE_t* passes = LinkListOf({{{-1, 5, 0}, {11, 5, 0}}, {{-1, 2, 0}, {11, 2, 0}}});
  TRACELISTNODE_t* empty = nullptr;
  PTRARRAY_t* boundary = nullptr;
  PTRARRAY_t* pieces = nullptr;
  EXPECT_EQ(TraceGraphClipPassesToRegion(nullptr, crossings, &passes, &boundary, &pieces), ERR_BAD_ARGUMENT);
  EXPECT_EQ(TraceGraphClipPassesToRegion(region.outer, nullptr, &passes, &boundary, &pieces), ERR_BAD_ARGUMENT);
  EXPECT_EQ(TraceGraphClipPassesToRegion(region.outer, crossings, nullptr, &boundary, &pieces), ERR_BAD_ARGUMENT);
  // A valid pointer to an empty list is refused just like a missing pointer.
  EXPECT_EQ(TraceGraphClipPassesToRegion(region.outer, crossings, &empty, &boundary, &pieces), ERR_BAD_ARGUMENT);
  EXPECT_EQ(TraceGraphClipPassesToRegion(region.outer, crossings, &passes, nullptr, &pieces), ERR_BAD_ARGUMENT);
  EXPECT_EQ(TraceGraphClipPassesToRegion(region.outer, crossings, &passes, &boundary, nullptr), ERR_BAD_ARGUMENT);
  // The same lines, region and crossings array go into each attempt, so a failed call must leave
  // them fit for the next one.
  for (int64_t failAt = 1;; ++failAt) {
    AllocFailAt(failAt);
    const int32_t result = TraceGraphClipPassesToRegion(region.outer, crossings, &passes, &boundary, &pieces);
    const bool faulted = AllocCount() >= failAt;
    AllocFailAt(0);
    if (result == 0) {
      EXPECT_EQ(passes, nullptr);
      EXPECT_EQ(ReadArray(pieces).size(), 2u);
      break;
    }
    // A failure without a planned fault would come back in each round and the loop would not end,
    // so it stops the test.
    ASSERT_TRUE(faulted);
    EXPECT_EQ(result, ERR_OUT_OF_MEMORY);
    EXPECT_EQ(boundary, nullptr);
    EXPECT_EQ(pieces, nullptr);
    // Still both lines, and the first one with its original ends: a failure must not leave the
    // list cut or shortened.
    ASSERT_EQ(TraceListCount(passes), 2);
    ExpectTracePositionsEqual(TracePositions(passes->trace), {{-1, 5, 0}, {11, 5, 0}});
  }
  TraceGraphFreeListArray(&boundary);
  TraceGraphFreeListArray(&pieces);
  ArrayFree(crossings);
}

// A vertex as the pieces must reproduce it.
struct VertexRecord {
  int32_t flags;
  double x, y, z;
  int32_t tagA, tagB, marker;
  // Compares exactly, without a tolerance, because the clip must give the very same numbers as the
  // reference.
  bool operator==(const VertexRecord& other) const {
    return flags == other.flags && x == other.x && y == other.y && z == other.z && tagA == other.tagA &&
           tagB == other.tagB && marker == other.marker;
  }
};

using ListRecords = std::vector<std::vector<VertexRecord>>;

// Copies flags, position and tags of each vertex, which also catches pieces that lie in the right
// place but carry the wrong marks.
ListRecords ReadRecords(TRACELISTNODE_t* list) {
  ListRecords out;
  TraceListForEach(list, [&](TRACELISTNODE_t* node) {
    out.emplace_back();
    for (int32_t i = 0; i < RingCount(node->trace); ++i) {
      const TRACEVERTEX_t* v = TraceVertexAtIndex(node->trace, i);
      out.back().push_back({v->flags, v->x, v->y, v->z, v->tagA, v->tagB, v->marker});
    }
  });
  return out;
}

std::vector<ListRecords> ReadArrayRecords(const PTRARRAY_t* array) {
  std::vector<ListRecords> out;
  for (int32_t i = 0; i < array->count; ++i) out.push_back(ReadRecords(static_cast<TRACELISTNODE_t*>(array->items[i])));
  return out;
}

// The clipping done the plain way: each line crossed with every loop, cut,
// its pieces located one by one; the loops cut at all the crossings.
void PlainClip(TRACENEST_t* region, const std::vector<TRACE_t*>& lines, std::vector<ListRecords>* passPieces,
               std::vector<ListRecords>* boundaryPieces, std::vector<TRACECROSS_t>* records) {
  double chord = 0.0;
  ASSERT_EQ(MathGetTolerance(TOL_CHORD, &chord), 0);
  // The outer loop first, then the islands in list order. The crossings and the boundary pieces
  // follow this order, and the results are compared with the clip's position by position.
  std::vector<TRACE_t*> loops{region->trace};
  TraceListForEach(region->children, [&](TRACENEST_t* island) { loops.push_back(island->trace); });
  // Gathers the crossings of all lines, since a loop can be cut only once the cuts from each line
  // are known.
  ARRAY_t* all = nullptr;
  ASSERT_EQ(ArrayCreate(sizeof(TRACECROSS_t), 50, 50, &all), 0);
  for (TRACE_t* line : lines) {
    ARRAY_t* crossings = nullptr;
    ASSERT_EQ(ArrayCreate(sizeof(TRACECROSS_t), 10, 10, &crossings), 0);
    for (TRACE_t* loop : loops) ASSERT_EQ(TraceCollectCrossings(line, loop, crossings), 0);
    TRACELISTNODE_t* pieces = nullptr;
    ASSERT_EQ(TraceSplitAtCrossings(crossings, line, &pieces), 0);
    TRACELISTNODE_t* kept = nullptr;
    while (pieces != nullptr) {
      TRACELISTNODE_t* piece = nullptr;
      BsListPopFirst(&pieces, &piece);
      int32_t inside = 0;
      double length = 0.0;
      ASSERT_EQ(TraceGraphPieceInRegion(piece->trace, region, &inside), 0);
      ASSERT_EQ(TraceLength(piece->trace, &length), 0);
      // A piece is kept if it counts as inside and is longer than the chord tolerance, so slivers
      // between two close crossings drop out.
      if (inside && length > chord) {
        BsListAppend(piece, &kept);
      } else {
        TraceListFree(&piece);
      }
    }
    if (kept != nullptr) {
      // Joins neighbouring pieces that were both kept, so a crossing where the line stays in the
      // region, such as a touched corner, does not break the pass.
      ASSERT_EQ(TraceListJoinEndToStart(1e-6, &kept), 0);
      // Reached only when something was kept, so a line entirely outside adds no entry.
      passPieces->push_back(ReadRecords(kept));
      TraceListFree(&kept);
    }
    for (int32_t i = 0; i < crossings->count; ++i) {
      records->push_back(static_cast<const TRACECROSS_t*>(crossings->data)[i]);
      ASSERT_EQ(ArrayAppend(&records->back(), all), 0);
    }
    ArrayFree(crossings);
  }
  for (TRACE_t* loop : loops) {
    // With no crossings no boundary pieces are made, just as the clip then returns an empty
    // boundary array.
    if (all->count == 0) break;
    TRACELISTNODE_t* pieces = nullptr;
    ASSERT_EQ(TraceSplitAtCrossings(all, loop, &pieces), 0);
    boundaryPieces->push_back(ReadRecords(pieces));
    TraceListFree(&pieces);
  }
  ArrayFree(all);
}

// Lines clipped to regions with long loops give the plain way's pieces,
// crossings and boundary pieces: lines through vertices, along level and
// upright edges, through a loop's vertex from inside an island's box, and
// random polylines.
TEST(TraceGraphClipPassesToRegion, LongLoopsGiveThePlainPieces) {
  // A fixed seed gives the same shapes on each run, so a failure can be repeated.
  std::mt19937 random(4242);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // Even rounds use the comb, odd rounds the wavy loop, three of each.
  for (int32_t round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    // A comb on the integer grid (its teeth level and upright, 40 wide) or
    // a wavy loop round (20, 10), with square and wavy islands.
    Points outer;
    if (round % 2 == 0) {
      // The comb: a base from x 0 to 40, then 20 teeth from right to left with tops at y 20 and
      // gaps at y 17. Tooth 20 adds (40, 20), (39, 20), (39, 17) and (38, 17); tooth 1 ends at (0,
      // 17).
      outer = {{0, 0, 0}, {40, 0, 0}};
      for (int32_t tooth = 20; tooth > 0; --tooth) {
        outer.push_back({2.0 * tooth, 20, 0});
        outer.push_back({2.0 * tooth - 1, 20, 0});
        outer.push_back({2.0 * tooth - 1, 17, 0});
        outer.push_back({2.0 * tooth - 2, 17, 0});
      }
    } else {
      for (int32_t i = 0; i < 300; ++i) {
        // The radius stays between 15 and 21.5. The round shifts the phase of the waves, so each
        // odd round has another outline.
        const double a = MATH_TWO_PI * i / 300, r = 18.0 + 3.0 * std::sin(17.0 * a + round) + unit(random) * 0.5;
        outer.push_back({20.0 + r * std::cos(a), 10.0 + r * std::sin(a), 0});
      }
    }
    outer.push_back(outer.front());
    TRACENEST_t* region = nullptr;
    ASSERT_EQ(TraceNestCreate(TraceFromPoints(outer), &region), 0);
    // The squares run clockwise, against the outer loop. Their corners are on whole numbers, so
    // the level and diagonal lines below meet them exactly.
    std::vector<Points> islands = {{{4, 4, 0}, {4, 8, 0}, {8, 8, 0}, {8, 4, 0}, {4, 4, 0}},
                                   {{12, 4, 0}, {12, 6, 0}, {14, 6, 0}, {14, 4, 0}, {12, 4, 0}}};
    Points wavy;
    for (int32_t i = 0; i < 120; ++i) {
      // The negative angle makes this loop run clockwise, like the square islands.
      const double a = -MATH_TWO_PI * i / 120, r = 3.0 + 0.5 * std::sin(7.0 * a) + 0.2 * unit(random);
      wavy.push_back({27.0 + r * std::cos(a), 9.0 + r * std::sin(a), 0});
    }
    wavy.push_back(wavy.front());
    islands.push_back(wavy);
    for (const Points& island : islands) {
      TRACENEST_t* child = nullptr;
      ASSERT_EQ(TraceNestCreate(TraceFromPoints(island), &child), 0);
      // Appended at the end, which keeps the islands in the order in which they were listed.
      BsListAppend(child, &region->children);
    }
    std::vector<Points> lines;
    // Level lines at each whole height from -1 to 22. Those at 0, 17 and 20 run along edges of the
    // comb, and those at 4, 6 and 8 along edges of the square islands.
    for (int32_t k = -1; k <= 22; ++k) lines.push_back({{-3, double(k), 0}, {43, double(k), 0}});
    // Upright lines at odd x, which run along the comb's edges at x 39, 37 and so on down to 1.
    for (int32_t k = -1; k <= 41; k += 2) lines.push_back({{double(k), -3, 0}, {double(k), 23, 0}});
    // Diagonals of slope 1. The first is y = x, which passes through the corners (4, 4) and (8, 8)
    // of the first island.
    for (int32_t k = 0; k < 8; ++k) lines.push_back({{-3, -3.0 + 4 * k, 0}, {43, 43.0 + 4 * k, 0}});
    for (int32_t k = 0; k < 30; ++k) {
      Points polyline;
      // Gives 1 to 4 points, and the one added after the loop makes it 2 to 5, so there are no
      // single-point lines.
      for (int32_t i = 0; i < 1 + k % 4; ++i) polyline.push_back({-3 + 46 * unit(random), -3 + 26 * unit(random), 0});
      polyline.push_back({-3 + 46 * unit(random), -3 + 26 * unit(random), 0});
      lines.push_back(polyline);
    }
    // The reference works on copies of its own, because the clip takes its lines over.
    ScopedTraces plainLines;
    std::vector<TRACE_t*> plain;
    for (const Points& line : lines) plain.push_back(plainLines.Make(line));
    std::vector<ListRecords> expectedPasses, expectedBoundary;
    std::vector<TRACECROSS_t> expectedRecords;
    // Runs on the same region as the clip below, so that the loops and nodes named in the
    // crossings can be compared as pointers.
    PlainClip(region, plain, &expectedPasses, &expectedBoundary, &expectedRecords);
    ASSERT_FALSE(HasFailure());

    TRACELISTNODE_t* passes = LinkListOf(lines);
    ARRAY_t* crossings = nullptr;
    ASSERT_EQ(ArrayCreate(sizeof(TRACECROSS_t), 4, 4, &crossings), 0);
    PTRARRAY_t* boundary = nullptr;
    PTRARRAY_t* pieces = nullptr;
    ASSERT_EQ(TraceGraphClipPassesToRegion(region, crossings, &passes, &boundary, &pieces), 0);
    // Guards against two empty results passing as equal.
    EXPECT_GT(expectedPasses.size(), 40u);
    EXPECT_TRUE(ReadArrayRecords(pieces) == expectedPasses);
    EXPECT_TRUE(ReadArrayRecords(boundary) == expectedBoundary);
    ASSERT_EQ(crossings->count, static_cast<int32_t>(expectedRecords.size()));
    for (int32_t i = 0; i < crossings->count; ++i) {
      const TRACECROSS_t& found = static_cast<const TRACECROSS_t*>(crossings->data)[i];
      const TRACECROSS_t& expected = expectedRecords[static_cast<size_t>(i)];
      // Both sides of a crossing must agree to the last bit, including the parameter and the key.
      for (const auto& [a, b] : {std::pair{found.hitA, expected.hitA}, std::pair{found.hitB, expected.hitB}}) {
        EXPECT_TRUE(a.x == b.x && a.y == b.y && a.z == b.z && a.t == b.t && a.key == b.key) << i;
      }
      // Trace and node are compared on the loop's side only: hitA belongs to the line, and the two
      // runs used different copies of the lines.
      EXPECT_EQ(found.hitB.trace, expected.hitB.trace) << i;
      EXPECT_EQ(found.hitB.node, expected.hitB.node) << i;
    }
    TraceGraphFreeListArray(&boundary);
    TraceGraphFreeListArray(&pieces);
    ArrayFree(crossings);
    TraceNestListFree(&region);
  }
}

// A wavy region with islands (one reaching out of it, two overlapping), some
// of its vertices marked as cut before, and a run of parallel lines across it
// at the angle, with lines through vertices, lines passing just beside them, a
// short line inside and one across the others.
struct WavyCase {
  Points outer;
  std::vector<Points> islands;
  std::vector<Points> lines;
};

// Takes the generator by reference, so successive calls give different outlines.
WavyCase MakeWavyCase(double angle, std::mt19937& random) {
  WavyCase c;
  std::uniform_real_distribution<double> jitter(-0.05, 0.05);
  constexpr int32_t kOuter = 400;
  for (int32_t i = 0; i < kOuter; ++i) {
    const double a = 2.0 * M_PI * i / kOuter;
    // The radius lies between 7.95 and 12.05, with seven waves round the loop and a little jitter
    // on each vertex.
    const double r = 10.0 + 2.0 * std::sin(7.0 * a) + jitter(random);
    c.outer.push_back({r * std::cos(a), r * std::sin(a), 0});
  }
  c.outer.push_back(c.outer.front());
  auto circle = [](double cx, double cy, double r) {
    Points points;
    for (int32_t k = 0; k < 30; ++k) {
      const double a = -2.0 * M_PI * k / 30;
      points.push_back({cx + r * std::cos(a), cy + r * std::sin(a), 0});
    }
    points.push_back(points.front());
    return points;
  };
  // The first two circles are about 1.8 apart with radii 1.5 and 1.2, so they overlap. The third,
  // about 9.7 from the origin where the outer loop is only about 8 out, crosses that loop.
  c.islands = {circle(-3, 0.5, 1.5), circle(-1.2, 0.8, 1.2), circle(9.5, -2, 2)};
  const POINT3_t along{std::cos(angle), std::sin(angle), 0};
  double umin = HUGE_VAL, umax = -HUGE_VAL, vmin = HUGE_VAL, vmax = -HUGE_VAL;
  std::vector<double> places;
  for (const Points* loop :
       std::initializer_list<const Points*>{&c.outer, &c.islands[0], &c.islands[1], &c.islands[2]}) {
    for (const POINT3_t& p : *loop) {
      // Coordinates in axes turned by the angle: u runs along the lines, v across them. At angle 0
      // they are simply x and y.
      const double u = p.x * along.x + p.y * along.y, v = p.y * along.x - p.x * along.y;
      umin = std::min(umin, u);
      umax = std::max(umax, u);
      vmin = std::min(vmin, v);
      vmax = std::max(vmax, v);
      // About one vertex in 20 gives three places: exactly through it and 3e-7 to either side. The
      // size is checked before each triple, so there are at most 42 of them.
      if (places.size() < 40 && random() % 20 == 0) places.insert(places.end(), {v, v + 3e-7, v - 3e-7});
    }
  }
  // 61 evenly spaced places. The first is 1e-6 above vmin and the last 1e-6 below vmax, so the
  // outermost lines still just meet the loops.
  for (int32_t k = 0; k <= 60; ++k) places.push_back(vmin + 1e-6 + k * (vmax - vmin - 2e-6) / 60);
  // Along an axis the lines start at the loops' very extent; across other
  // directions a little before it (rounding aside, as the patterns' lines do).
  const double reach = angle == 0.0 ? 0.0 : 1.0;
  for (const double v : places) {
    const double u = umin - reach, length = umax - umin + 2.0 * reach;
    // Turns (u, v) back into x and y, the reverse of the step above. At angle 0 this gives (u, v)
    // itself.
    const POINT3_t a{u * along.x - v * along.y, u * along.y + v * along.x, 0};
    c.lines.push_back({a, {a.x + length * along.x, a.y + length * along.y, 0}});
  }
  // The second end lies in the first island, about 1.41 from its centre with a radius of 1.5, so
  // the line starts in the region and ends in a hole.
  c.lines.push_back({{-8, -0.5, 0}, {-2, -0.5, 0}});  // neither end outside the loops
  c.lines.push_back({{-9, 0.1, 0}, {9, 1.1, 0}});     // not parallel to the others
  return c;
}

// The case's region, every tenth vertex of its loops marked as cut before.
struct WavyRegion : Region {
  // The base class takes one island at most, so it gets none and the case's islands are appended
  // here in their order.
  explicit WavyRegion(const WavyCase& c) : Region(c.outer, {}) {
    for (const Points& island : c.islands) {
      TRACENEST_t* node = nullptr;
      EXPECT_GE(TraceNestCreate(TraceFromPoints(island), &node), 0);
      BsListAppend(node, &outer->children);
    }
    for (TRACE_t* loop : Loops()) {
      int32_t k = 0;
      // The count starts again for each loop, so the vertices 0, 10, 20 and so on are marked,
      // including the first one, where the loop closes.
      TraceForEachVertex(loop, [&](TRACEVERTEX_t& vertex) { vertex.flags |= k++ % 10 == 0 ? TRACEVTX_SPLIT : 0; });
    }
  }
  // The same order as in PlainClip: the outer loop first, then the islands. Index 1 is therefore
  // the first island.
  std::vector<TRACE_t*> Loops() const {
    std::vector<TRACE_t*> loops = {outer->trace};
    TraceListForEach(outer->children, [&](TRACENEST_t* island) { loops.push_back(island->trace); });
    return loops;
  }
};

// Along x, along y and two slanted directions, one rising and one falling.
const double kWavyAngles[] = {0.0, M_PI / 2, 0.3, -1.1};

// Runs of lines across the wavy region at several angles: the clip keeps
// exactly the pieces and boundary pieces of the plain definition, however it
// settles each piece's side.
TEST(TraceGraphClipPassesToRegion, KeepsWhatLocatingEveryMiddleKeeps) {
  std::mt19937 random(88);
  for (const double angle : kWavyAngles) {
    SCOPED_TRACE(angle);
    const WavyCase c = MakeWavyCase(angle, random);
    WavyRegion region(c);
    ScopedTraces plainLines;
    std::vector<TRACE_t*> plain;
    for (const Points& line : c.lines) plain.push_back(plainLines.Make(line));
    std::vector<ListRecords> expectedPasses, expectedBoundary;
    std::vector<TRACECROSS_t> expectedRecords;
    PlainClip(region.outer, plain, &expectedPasses, &expectedBoundary, &expectedRecords);
    ASSERT_FALSE(HasFailure());
    // The plain cut cleared the marks the clip's cut clears again.
    WavyRegion clipped(c);
    TRACELISTNODE_t* passes = LinkListOf(c.lines);
    ARRAY_t* crossings = nullptr;
    ASSERT_EQ(ArrayCreate(sizeof(TRACECROSS_t), 16, 16, &crossings), 0);
    PTRARRAY_t* boundary = nullptr;
    PTRARRAY_t* pieces = nullptr;
    ASSERT_EQ(TraceGraphClipPassesToRegion(clipped.outer, crossings, &passes, &boundary, &pieces), 0);
    EXPECT_TRUE(ReadArrayRecords(pieces) == expectedPasses);
    EXPECT_TRUE(ReadArrayRecords(boundary) == expectedBoundary);
    TraceGraphFreeListArray(&boundary);
    TraceGraphFreeListArray(&pieces);
    ArrayFree(crossings);
  }
}

// Every vertex record and tag of the groups, group by group.
std::vector<std::pair<std::vector<int32_t>, ListRecords>> ReadGroupRecords(TRACEGROUP_t* groups) {
  std::vector<std::pair<std::vector<int32_t>, ListRecords>> out;
  TraceListForEach(groups, [&](TRACEGROUP_t* group) {
    std::vector<int32_t> tags;
    TraceListForEach(group->traces, [&](TRACELISTNODE_t* node) {
      EXPECT_EQ(node->trace->attribute, 0);
      // A node as new: nothing set but its trace and tag.
      EXPECT_EQ(node->id, 0);
      EXPECT_TRUE(std::all_of(std::begin(node->data), std::end(node->data), [](int32_t d) { return d == 0; }));
      // The OR is 0 only if all three fields are 0.
      EXPECT_EQ(node->compensation | node->nodeFlags | node->moreData, 0);
      tags.push_back(node->tag);
    });
    out.emplace_back(tags, ReadRecords(group->traces));
  });
  return out;
}

// Clipping and linking (one way, zigzag) in one call gives the groups of the
// two calls bit for bit and leaves the region's loops marked as they leave
// them, with straight loops (no boundary piece made, or only those a zigzag
// link takes), with an arc in a loop and with lines that cross no loop;
// the region's box given by the caller or not.
TEST(TraceGraphClipAndLinkPasses, GivesTheGroupsOfClippingThenLinking) {
  std::mt19937 random(188);
  for (const bool zigzag : {false, true}) {
    // 0 uses straight loops, 1 puts an arc mark into a loop, 2 uses lines that cross nothing. With
    // two modes and four angles this makes 24 cases.
    for (const int32_t variant : {0, 1, 2}) {
      const bool arc = variant == 1;
      for (const double angle : kWavyAngles) {
        // Drawn at random, so over the cases the call is tried both with a given box and with
        // null.
        const bool withBox = random() % 2 == 0;
        SCOPED_TRACE(::testing::Message()
                     << "zigzag " << zigzag << " variant " << variant << " angle " << angle << " box " << withBox);
        WavyCase c = MakeWavyCase(angle, random);
        // Two short lines, both inside the outer loop and clear of the islands, so both survive
        // uncut and there are no boundary pieces to link them.
        if (variant == 2) c.lines = {{{-6, -0.5, 0}, {-5, -0.5, 0}}, {{5, 1, 0}, {6, 1.5, 0}}};
        // Each way gets a region of its own, because cutting changes the marks on the loops and
        // these are compared at the end.
        WavyRegion plain(c), joint(c);
        if (arc) {
          // Marks the same vertex, number 7 of the first island, in both regions, so they stay
          // equal.
          for (const WavyRegion* region : {&plain, &joint})
            TraceVertexAtIndex(region->Loops()[1], 7)->flags |= TRACEVTX_ARC_INTERIOR;
        }
        ARRAY_t* crossings = nullptr;
        ASSERT_EQ(ArrayCreate(sizeof(TRACECROSS_t), 16, 16, &crossings), 0);
        TRACELISTNODE_t* passes = LinkListOf(c.lines);
        PTRARRAY_t* boundary = nullptr;
        PTRARRAY_t* pieces = nullptr;
        ASSERT_EQ(TraceGraphClipPassesToRegion(plain.outer, crossings, &passes, &boundary, &pieces), 0);
        TRACEGROUP_t* expected = nullptr;
        if (zigzag) {
          ASSERT_EQ(TraceGraphLinkPassesZigzag(1e-6, pieces, boundary, &expected), 0);
        } else {
          ASSERT_EQ(TraceGraphLinkPasses(0, 1e-6, pieces, boundary, &expected), 0);
        }
        TRACEGROUP_t* groups = nullptr;
        // Built again, because the clip above has taken the first list over.
        passes = LinkListOf(c.lines);
        BOX_t box{};
        // Taken from the outer loop alone, before the joint call changes any of its marks.
        TraceGetBox(joint.outer->trace, &box);
        const BOX_t* given = withBox ? &box : nullptr;
        if (zigzag) {
          // The crossings array still holds what the separate clip left in it; since the groups
          // must be equal, nothing left over may get into them.
          ASSERT_EQ(TraceGraphClipAndLinkPassesZigzag(joint.outer, 1e-6, crossings, &passes, &groups, given), 0);
        } else {
          ASSERT_EQ(TraceGraphClipAndLinkPasses(joint.outer, 1e-6, crossings, &passes, &groups, given), 0);
        }
        EXPECT_EQ(passes, nullptr);
        const auto read = ReadGroupRecords(groups);
        const auto want = ReadGroupRecords(expected);
        EXPECT_TRUE(read == want);
        // In variant 2 no line crosses a loop, so there is no boundary piece to walk and the
        // groups hold passes only.
        if (zigzag && variant != 2) {
          // Links were walked, so some boundary pieces were made.
          EXPECT_TRUE(std::any_of(read.begin(), read.end(), [](const auto& group) {
            return std::count(group.first.begin(), group.first.end(), TRACEGRAPH_TAG_LINK) > 0;
          }));
        }
        for (size_t k = 0; k < plain.Loops().size(); ++k) {
          const TRACE_t* a = plain.Loops()[k];
          const TRACE_t* b = joint.Loops()[k];
          for (int32_t v = 0; v < RingCount(a); ++v) {
            // Also covers vertices that no piece contains, so the joint call may not skip clearing
            // or setting a mark on a part of a loop it did not need.
            EXPECT_EQ(TraceVertexAtIndex(a, v)->flags, TraceVertexAtIndex(b, v)->flags)
                << "loop " << k << " vertex " << v;
          }
        }
        TraceGroupListFree(&groups);
        TraceGroupListFree(&expected);
        TraceGraphFreeListArray(&boundary);
        TraceGraphFreeListArray(&pieces);
        ArrayFree(crossings);
      }
    }
  }
}

// Bad input of the zigzag clip and link leaves the lines to the caller.
TEST(TraceGraphClipAndLinkPassesZigzag, BadInput) {
  ScopedErrorRecorder errors;
  Region region(kSquare, kIsland);
  ARRAY_t* crossings = nullptr;
  ASSERT_EQ(ArrayCreate(sizeof(TRACECROSS_t), 4, 4, &crossings), 0);
  TRACELISTNODE_t* passes = LinkListOf({{{-1, 5, 0}, {11, 5, 0}}});
  TRACELISTNODE_t* empty = nullptr;
  TRACEGROUP_t* groups = nullptr;
  // The box is left out in these calls; it is optional and has a default.
  EXPECT_EQ(TraceGraphClipAndLinkPassesZigzag(nullptr, 1e-6, crossings, &passes, &groups), -2);
  EXPECT_EQ(TraceGraphClipAndLinkPassesZigzag(region.outer, 1e-6, nullptr, &passes, &groups), -2);
  EXPECT_EQ(TraceGraphClipAndLinkPassesZigzag(region.outer, 1e-6, crossings, nullptr, &groups), -2);
  EXPECT_EQ(TraceGraphClipAndLinkPassesZigzag(region.outer, 1e-6, crossings, &empty, &groups), -2);
  EXPECT_EQ(TraceGraphClipAndLinkPassesZigzag(region.outer, 1e-6, crossings, &passes, nullptr), -2);
  // The line is still in the list after five refusals, so the caller has to free it, as is done
  // below.
  EXPECT_EQ(TraceListCount(passes), 1);
  EXPECT_EQ(groups, nullptr);
  TraceListFree(&passes);
  ArrayFree(crossings);
}

// A piece is judged by the point halfway along its length. On a boundary that point counts as
// inside, and a piece shorter than 1e-6 counts as outside wherever it lies.
TEST(TraceGraphPieceInRegion, MidpointInsideOrOnTheBoundary) {
  Region region(kSquare, kIsland);
  struct Case {
    Points piece;
    int32_t inside;
  };
  // The last case shows that length counts, not vertices: the piece is 6 + 1 = 7 long, so its
  // middle is 3.5 along at (2.5, 1), inside, although it starts outside.
  const std::vector<Case> cases = {
      {{{1, 1, 0}, {3, 1, 0}}, 1},             // inside
      {{{0, 1, 0}, {0, 3, 0}}, 1},             // on the outer boundary
      {{{4.5, 5, 0}, {5.5, 5, 0}}, 0},         // in the island
      {{{4, 5, 0}, {4, 5.5, 0}}, 1},           // on the island's boundary
      {{{-3, 1, 0}, {1, 1, 0}}, 0},            // midpoint outside
      {{{1, 1, 0}, {1, 1 + 1e-7, 0}}, 0},      // shorter than 1e-6
      {{{-1, 1, 0}, {5, 1, 0}, {5, 2, 0}}, 1}  // halfway along the length
  };
  for (const Case& c : cases) {
    ScopedTraces traces;
    // Starts at a value that is neither answer, so a call that does not set it is noticed.
    int32_t inside = -1;
    ASSERT_EQ(TraceGraphPieceInRegion(traces.Make(c.piece), region.outer, &inside), 0);
    EXPECT_EQ(inside, c.inside) << c.piece[0].x << "," << c.piece[0].y;
  }
  int32_t inside = 0;
  EXPECT_EQ(TraceGraphPieceInRegion(nullptr, region.outer, &inside), ERR_BAD_ARGUMENT);
}

// Rows at random heights across a rectangle, clipped and linked: one way
// they form one group of all rows in order, zigzag one unbroken path of
// rows and links alternating in direction.
TEST(TraceGraphLinkPasses, ClippedRowsOfARectangleLinkIntoOnePath) {
  std::mt19937 random(24);
  for (int32_t round = 0; round < 40; ++round) {
    std::uniform_real_distribution<double> size(2.0, 50.0);
    const double width = size(random), height = size(random);
    const int32_t rows = std::uniform_int_distribution<int32_t>(1, 9)(random);
    std::vector<double> ys;
    for (int32_t i = 0; i < rows; ++i) {
      // Row i stays between 0.2 and 0.8 of its own band, so the heights ascend and neighbours are
      // at least 0.4 of a band apart. With height 10 and 5 rows a band is 2 high and row 0 lies
      // between 0.4 and 1.6.
      ys.push_back(height * (i + 0.5 + std::uniform_real_distribution<double>(-0.3, 0.3)(random)) / rows);
    }
    const int32_t zigzag = round % 2;
    SCOPED_TRACE(testing::Message() << "round " << round << " rows " << rows);
    Region region({{0, 0, 0}, {width, 0, 0}, {width, height, 0}, {0, height, 0}, {0, 0, 0}}, {});
    std::vector<Points> lines;
    // One unit longer than the rectangle on both sides, so each line is cut at both walls and its
    // ends fall on the boundary cuts.
    for (double y : ys) lines.push_back({{-1, y, 0}, {width + 1, y, 0}});
    TRACELISTNODE_t* passes = LinkListOf(lines);
    ARRAY_t* crossings = nullptr;
    ASSERT_EQ(ArrayCreate(sizeof(TRACECROSS_t), 50, 25, &crossings), 0);
    PTRARRAY_t* boundary = nullptr;
    PTRARRAY_t* pieces = nullptr;
    ASSERT_EQ(TraceGraphClipPassesToRegion(region.outer, crossings, &passes, &boundary, &pieces), 0);
    TRACEGROUP_t* groups = nullptr;
    // The clip's results go straight in: its pieces as passes and its boundary pieces as links.
    ASSERT_EQ(zigzag ? TraceGraphLinkPassesZigzag(1e-6, pieces, boundary, &groups)
                     : TraceGraphLinkPasses(0, 1e-6, pieces, boundary, &groups),
              0);
    const auto read = ReadGroups(groups);
    ASSERT_EQ(read.size(), 1u);
    const auto& path = read[0];
    // Zigzag puts a link between each pair of rows, so 9 rows give 17 nodes and a single row gives
    // 1.
    ASSERT_EQ(path.size(), static_cast<size_t>(zigzag ? 2 * rows - 1 : rows));
    int32_t row = 0;
    for (size_t i = 0; i < path.size(); ++i) {
      const bool isPass = !zigzag || i % 2 == 0;
      EXPECT_EQ(path[i].tag, isPass ? 101 : 103);
      if (zigzag && i > 0) {
        const POINT3_t& end = path[i - 1].points.back();
        const POINT3_t& start = path[i].points.front();
        // Each node must begin where the one before it ended, whether pass or link, which makes
        // the path unbroken.
        EXPECT_NEAR(std::hypot(end.x - start.x, end.y - start.y), 0.0, 1e-9);
      }
      // A link may have more than two points when it goes round a corner, so just its tag and its
      // joints are checked.
      if (!isPass) continue;
      ASSERT_EQ(path[i].points.size(), 2u);
      // In zigzag the rows with an odd number run from right to left; one way, all run from left
      // to right.
      const bool forward = !zigzag || row % 2 == 0;
      EXPECT_NEAR(path[i].points[0].x, forward ? 0.0 : width, 1e-9);
      EXPECT_NEAR(path[i].points[1].x, forward ? width : 0.0, 1e-9);
      // Compared with ys in its own order, which also proves that no row was skipped or swapped.
      EXPECT_NEAR(path[i].points[0].y, ys[static_cast<size_t>(row)], 1e-9);
      ++row;
    }
    TraceGroupListFree(&groups);
    TraceGraphFreeListArray(&boundary);
    TraceGraphFreeListArray(&pieces);
    ArrayFree(crossings);
  }
}

}  // namespace
