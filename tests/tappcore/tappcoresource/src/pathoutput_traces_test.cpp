#include <gtest/gtest.h>

#include <vector>

#include "cls.h"
#include "cls_fixture.h"
#include "pathoutput.h"
#include "proj_fixture.h"
#include "trace.h"
#include "trace_fixture.h"
#include "zlevel_fixture.h"

using namespace clsshape;

namespace {

TRACELISTNODE_t* ListWithTags(const std::vector<TRACE_t*>& traces, const std::vector<int32_t>& tags) {
  TRACELISTNODE_t* list = TraceListFromTraces(traces);
  TRACELISTNODE_t* node = list;
  for (const int32_t tag : tags) {
    node->tag = tag;
    node = BsListNext(node);
  }
  return list;
}

}  // namespace

// A clearance link between two points: up, across, down; nothing within
// 1e-6; the three moves even straight above each other.
TEST(PathOutputLinkViaClearanceTest, ThreeMovesOrNothing) {
  struct Case {
    const char* name;
    POINT3_t from;
    POINT3_t to;
    std::vector<Rec> records;
  };
  const std::vector<Case> cases = {
      {"apart", {0, 0, 1}, {5, 0, 2}, {Marker(115), Go(0, 0, 9), Marker(100), Go(5, 0, 9), Marker(98), Go(5, 0, 2)}},
      {"within 1e-6", {0, 0, 1}, {0, 0, 1 + 5e-7}, {}},
      {"above each other", {1, 1, 0}, {1, 1, 3}, {Marker(115), Go(1, 1, 9), Marker(100), Go(1, 1, 9), Marker(98), Go(1, 1, 3)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolpathPtr toolpath = NewToolpath();
    ASSERT_EQ(PathOutputLinkViaClearance(&c.from, nullptr, &c.to, nullptr, 9.0, toolpath.get()), 0);
    ExpectRecords(toolpath.get(), c.records);
  }
  ToolpathPtr toolpath = NewToolpath();
  const POINT3_t p{0, 0, 0};
  EXPECT_EQ(PathOutputLinkViaClearance(nullptr, nullptr, &p, nullptr, 9.0, toolpath.get()), -2);
  EXPECT_EQ(PathOutputLinkViaClearance(&p, nullptr, &p, nullptr, 9.0, nullptr), -2);
}

// A list: a CUT marker first, each node's motion marker, links across gaps
// (with a CUT marker after them), no link where the next trace starts at
// the last position.
TEST(PathOutputTraceListTest, MarkersLinksAndMoves) {
  TRACE_t* a = TraceFromPoints({{0, 0, 1}, {4, 0, 1}});
  TRACE_t* b = TraceFromPoints({{4, 0, 1}, {4, 3, 0}});
  TRACE_t* c = TraceFromPoints({{10, 10, 2}, {11, 10, 2}});
  TRACELISTNODE_t* list = ListWithTags({a, b, c}, {0, 107, 113});
  ToolpathPtr toolpath = NewToolpath();
  ASSERT_EQ(PathOutputTraceList(20.0, list, toolpath.get()), 0);
  ExpectRecords(toolpath.get(), {Marker(101), Marker(101), Go(0, 0, 1), Go(4, 0, 1), Marker(107), Go(4, 0, 1),
                                 Go(4, 3, 0), Marker(115), Go(4, 3, 20), Marker(100), Go(10, 10, 20), Marker(98),
                                 Go(10, 10, 2), Marker(101), Marker(115), Go(10, 10, 2), Go(11, 10, 2)});
  TraceListFree(&list);

  // Null or empty: nothing; a null trace in a node: its code, what came
  // before stays.
  ToolpathPtr empty = NewToolpath();
  EXPECT_EQ(PathOutputTraceList(20.0, nullptr, empty.get()), 0);
  EXPECT_TRUE(empty->records == nullptr);
  EXPECT_EQ(PathOutputTrace(nullptr, nullptr, nullptr, empty.get()), -34);
}

// The gouge test of a trace along the boss: a pass through the boss at the
// plate gouges, one around it at the radius does not.
TEST(PathOutputTraceGougesTest, PassesThroughAndAroundTheBoss) {
  ScanRig rig({BossTriangles(10, 30, 10)}, BallSpec(4), 0.01);
  struct Case {
    const char* name;
    std::vector<POINT3_t> points;
    int32_t gouges;
  };
  const std::vector<Case> cases = {
      {"through the boss", {{-20, 0, 0}, {20, 0, 0}}, 1},
      {"around the boss", {{-13, -13, 0}, {13, -13, 0}, {13, 13, 0}, {-13, 13, 0}, {-13, -13, 0}}, 0},
      {"over the boss", {{-20, 0, 11}, {20, 0, 11}}, 0},
  };
  for (const Case& c : cases) {
    TRACE_t* trace = TraceFromPoints(c.points);
    int32_t gouges = -1;
    ASSERT_EQ(PathOutputTraceGouges(trace, rig.Projector(), rig.Positions(), &gouges), 0) << c.name;
    EXPECT_EQ(gouges, c.gouges) << c.name;
    RingFree(&trace);
  }
  int32_t gouges = 0;
  EXPECT_EQ(PathOutputTraceGouges(nullptr, rig.Projector(), rig.Positions(), &gouges), -2);
  EXPECT_EQ(gouges, 1);
}
