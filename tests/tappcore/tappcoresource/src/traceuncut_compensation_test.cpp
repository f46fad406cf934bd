/*
 * Checks the two steps that prepare boundary passes for tool compensation: putting a short lead-in
 * link at the front of a pass group, beside the walls, and then writing a compensation code on the
 * link that runs into a group's first boundary pass. A small owner builds a region from plain pass
 * descriptions and frees it, and helpers unroll its ring lists into vectors. Insertion comes
 * before marking, because the code is written on a link that must already be there.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "bslist.h"
#include "clsmotion.h"
#include "error_recorder.h"
#include "offset_fixture.h"
#include "trace_fixture.h"
#include "traceuncut.h"

namespace {

// The two codes are separate: in these tests a boundary pass and a plain cut share node tag 101,
// and trace code 202 against 101 tells them apart.
struct PassSpec {
  int32_t nodeTag;    // the node's motion code
  int32_t traceCode;  // the trace's motion code (ring attribute)
  std::vector<POINT3_t> points;
};

// Owns a one-region forest (no trace) whose groups hold the given passes.
class Forest {
 public:
  explicit Forest(const std::vector<std::vector<PassSpec>>& groups) {
    EXPECT_EQ(TraceNestCreate(nullptr, &forest_), 0);
    for (const auto& group : groups) {
      // Starts at null for each group, so the passes of one description are gathered in one group
      // and the next description opens a new one.
      TRACEGROUP_t* made = nullptr;
      for (const PassSpec& pass : group) {
        TRACE_t* trace = TraceFromPoints(pass.points);
        trace->attribute = pass.traceCode;
        TRACELISTNODE_t* node = nullptr;
        EXPECT_EQ(TraceListNodeCreate(trace, &node), 0);
        node->tag = pass.nodeTag;
        EXPECT_EQ(TraceGroupListAppend(&node, &made), 0);
      }
      (void)BsListConcat(made, &forest_->passGroups);
    }
  }
  ~Forest() { TraceNestListFree(&forest_); }
  Forest(const Forest&) = delete;
  Forest& operator=(const Forest&) = delete;

  TRACENEST_t* get() { return forest_; }
  std::vector<TRACEGROUP_t*> Groups() const {
    std::vector<TRACEGROUP_t*> groups;
    TRACEGROUP_t* group = forest_->passGroups;
    // The groups form a ring, so the walk stops when it is back at the head and not at null. It
    // needs at least one group.
    do {
      groups.push_back(group);
      group = BsListNext(group);
    } while (group != forest_->passGroups);
    return groups;
  }

 private:
  TRACENEST_t* forest_ = nullptr;
};

TRACELISTNODE_t* Boundaries(const std::vector<Polygon>& loops) {
  std::vector<TRACE_t*> traces;
  // Taken by value, since the first point is added again at the end to close the loop and the
  // caller's polygon must stay as it is. A loop needs at least one point.
  for (Polygon loop : loops) {
    loop.push_back(loop.front());
    traces.push_back(TraceFromPoints(loop));
  }
  return TraceListFromTraces(traces);
}

// Follows the ring from the group's first node, so index 0 is the node that is run first.
std::vector<TRACELISTNODE_t*> Nodes(TRACEGROUP_t* group) {
  std::vector<TRACELISTNODE_t*> nodes;
  TRACELISTNODE_t* node = group->traces;
  do {
    nodes.push_back(node);
    node = BsListNext(node);
  } while (node != group->traces);
  return nodes;
}

}  // namespace

TEST(TraceUncutCompensation, LeadInBesideTheBoundaryPass) {
  struct Case {
    const char* what;
    Polygon wall;
    PassSpec pass;
    bool linked;
    POINT3_t linkStart;  // the link ends at the pass start
  };
  // The link starts 2 to the side of the pass start. For the pass at y 16 the left point (5, 18)
  // is 2 from the wall at y 20 and is refused, while (5, 14) is taken. At y 4 it is the other way
  // round: (5, 2) is refused and (5, 6) taken. Heading down at x 16, (18, 15) is refused and (14,
  // 15) taken. In the slot both points, (5, 0) and (5, 4), lie on a wall, so no link is made and
  // the call still returns 0.
  const Case cases[] = {
      // 4 from the wall on the left: the left point (2 toward it) comes too
      // close, the right one is taken.
      {"wall on the left", SquarePolygon(20), {101, 202, {{5, 16, 0}, {15, 16, 0}}}, true, {5, 14, 0}},
      {"wall on the right", SquarePolygon(20), {101, 202, {{5, 4, 3}, {15, 4, 3}}}, true, {5, 6, 3}},
      {"heading down, wall on the right", SquarePolygon(20), {101, 202, {{16, 15, 0}, {16, 5, 0}}}, true, {14, 15, 0}},
      {"not a boundary pass", SquarePolygon(20), {101, 101, {{5, 16, 0}, {15, 16, 0}}}, false, {}},
      // A slot 4 wide: both sides come within 2 of a wall.
      {"no room on either side", {{0, 0, 0}, {20, 0, 0}, {20, 4, 0}, {0, 4, 0}},
       {101, 202, {{5, 2, 0}, {15, 2, 0}}}, false, {}},
  };
  for (const Case& c : cases) {
    Forest forest({{c.pass}});
    TRACELISTNODE_t* boundaries = Boundaries({c.wall});
    ASSERT_EQ(TraceUncutInsertLeadInLinks(boundaries, forest.get()), 0) << c.what;
    // The walls stay the caller's to free. Doing it before the links are read shows that the links
    // do not depend on them.
    TraceListFree(&boundaries);
    const std::vector<TRACELISTNODE_t*> nodes = Nodes(forest.Groups()[0]);
    ASSERT_EQ(nodes.size(), c.linked ? 2u : 1u) << c.what;
    if (!c.linked) continue;
    EXPECT_EQ(nodes[0]->tag, CLS_MOTION_CUT_TRANSITION) << c.what;
    // Inserting leaves the code at 0; only the marking step sets it.
    EXPECT_EQ(nodes[0]->compensation, 0) << c.what;
    ExpectTracePositionsEqual(TracePositions(nodes[0]->trace), {c.linkStart, c.pass.points.front()}, 1e-12);
  }
}

TEST(TraceUncutCompensation, LeadInOnlyWhereTheGroupEndsWithABoundaryPass) {
  // The group's last node decides: a boundary pass followed by a cut gets none.
  Forest forest({{{101, 101, {{2, 2, 0}, {8, 2, 0}}}, {101, 202, {{5, 16, 0}, {15, 16, 0}}}},
                 {{101, 202, {{5, 16, 0}, {15, 16, 0}}}, {101, 101, {{2, 2, 0}, {8, 2, 0}}}}});
  TRACELISTNODE_t* boundaries = Boundaries({SquarePolygon(20)});
  ASSERT_EQ(TraceUncutInsertLeadInLinks(boundaries, forest.get()), 0);
  TraceListFree(&boundaries);
  const std::vector<TRACEGROUP_t*> groups = forest.Groups();
  ASSERT_EQ(groups.size(), 2u);
  // Two passes and the link make 3 nodes. The link stands at the front of the group, ahead of the
  // cut, and not directly before the boundary pass.
  EXPECT_EQ(Nodes(groups[0]).size(), 3u);
  EXPECT_EQ(Nodes(groups[0])[0]->tag, CLS_MOTION_CUT_TRANSITION);
  EXPECT_EQ(Nodes(groups[1]).size(), 2u);
}

TEST(TraceUncutCompensation, CodeOnTheLinkIntoTheFirstBoundaryPass) {
  const PassSpec link{102, 0, {{5, 14, 0}, {5, 16, 0}}};
  // Has the same points as the link but node tag 101, so the "after a cut" case shows that the tag
  // decides and not the shape.
  const PassSpec cut{101, 101, {{5, 14, 0}, {5, 16, 0}}};
  const PassSpec boundary{101, 202, {{5, 16, 0}, {15, 16, 0}}};
  struct Case {
    const char* what;
    int32_t side;
    std::vector<PassSpec> group;
    std::vector<int32_t> codes;  // per node, after marking
  };
  // Side 0 gives 203 and side 1 gives 204; other values mark nothing and are no error. Only the
  // node directly before the first boundary pass is marked, so the second link in "only the first"
  // keeps 0.
  const Case cases[] = {
      {"side 0", 0, {link, boundary}, {203, 0}},
      {"side 1", 1, {link, boundary}, {204, 0}},
      {"side 2", 2, {link, boundary}, {0, 0}},
      {"side -1", -1, {link, boundary}, {0, 0}},
      {"after a cut", 0, {cut, boundary}, {0, 0}},
      {"only the first", 1, {link, boundary, link, boundary}, {204, 0, 0, 0}},
      {"no boundary pass", 0, {link, cut}, {0, 0}},
  };
  for (const Case& c : cases) {
    // The same group twice: if the first group's mark ended the search for the whole region, the
    // second group would come out as zeros.
    Forest forest({c.group, c.group});
    ASSERT_EQ(TraceUncutMarkCompensation(c.side, forest.get()), 0) << c.what;
    for (TRACEGROUP_t* group : forest.Groups()) {  // each group by itself
      std::vector<int32_t> codes;
      for (const TRACELISTNODE_t* node : Nodes(group)) codes.push_back(node->compensation);
      EXPECT_EQ(codes, c.codes) << c.what;
    }
  }
}

TEST(TraceUncutCompensation, LeadInThenMark) {
  Forest forest({{{101, 202, {{5, 16, 0}, {15, 16, 0}}}}});
  TRACELISTNODE_t* boundaries = Boundaries({SquarePolygon(20)});
  ASSERT_EQ(TraceUncutInsertLeadInLinks(boundaries, forest.get()), 0);
  TraceListFree(&boundaries);
  ASSERT_EQ(TraceUncutMarkCompensation(0, forest.get()), 0);
  const std::vector<TRACELISTNODE_t*> nodes = Nodes(forest.Groups()[0]);
  ASSERT_EQ(nodes.size(), 2u);
  // The inserted link has to be recognised by the marking step, which the tests above only show
  // for a link built by hand.
  EXPECT_EQ(nodes[0]->compensation, 203);
  double length = 0;
  const std::vector<POINT3_t> ends = TracePositions(nodes[0]->trace);
  // From (5, 14) to (5, 16), the sideways step of 2.
  length = std::hypot(ends[1].x - ends[0].x, ends[1].y - ends[0].y);
  EXPECT_NEAR(length, 2.0, 1e-12);
}

TEST(TraceUncutCompensation, BadInput) {
  // Set up before the failing calls so that it sees each of their reports.
  ScopedErrorRecorder errors;
  Forest forest({{{101, 202, {{5, 16, 0}, {15, 16, 0}}}}});
  TRACELISTNODE_t* boundaries = Boundaries({SquarePolygon(20)});
  EXPECT_EQ(TraceUncutInsertLeadInLinks(boundaries, nullptr), -9);
  EXPECT_EQ(TraceUncutMarkCompensation(0, nullptr), -9);
  // Without walls the link would have no length.
  EXPECT_EQ(TraceUncutInsertLeadInLinks(nullptr, forest.get()), -2);
  // The refused call must not leave a link behind.
  EXPECT_EQ(Nodes(forest.Groups()[0]).size(), 1u);
  // The whole list is compared, so each failing call reports exactly once and in this order.
  EXPECT_EQ(errors.Codes(), (std::vector<int32_t>{-9, -9, -2}));
  TraceListFree(&boundaries);
}
