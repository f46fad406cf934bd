#include "path2axispocket.h"

#include <gtest/gtest.h>

#include <vector>

#include "error.h"
#include "trace_fixture.h"
#include "tracenest.h"

namespace {

// A square region [-10, 10]^2 at z 3 with an island [-2, 2] x [-9, 6]
// reaching up from near its lower side; one pass group whose first pass starts at (5, 5).
struct StartRig {
  StartRig() {
    boundary.reset(TraceFromPoints({{-10, -10, 3}, {10, -10, 3}, {10, 10, 3}, {-10, 10, 3}, {-10, -10, 3}}));
    island.reset(TraceFromPoints({{-2, -9, 3}, {-2, 6, 3}, {2, 6, 3}, {2, -9, 3}, {-2, -9, 3}}));
    EXPECT_EQ(TraceNestCreate(boundary.get(), &node), 0);
    TRACENEST_t* child = nullptr;
    EXPECT_EQ(TraceNestCreate(island.get(), &child), 0);
    EXPECT_EQ(BsListAppend(child, &node->children), 0);
    TRACELISTNODE_t* pass = nullptr;
    EXPECT_EQ(TraceListNodeCreate(TraceFromPoints({{5, 5, 3}, {8, 5, 3}}), &pass), 0);
    EXPECT_EQ(TraceGroupListAppend(&pass, &node->passGroups), 0);
  }
  ~StartRig() {
    node->trace = nullptr;
    node->children->trace = nullptr;
    (void)TraceNestListRelease(&node);
  }
  std::vector<POINT3_t> FirstPass() const {
    std::vector<POINT3_t> points;
    TraceForEachVertex(node->passGroups->traces->trace,
                       [&](const TRACEVERTEX_t& v) { points.push_back({v.x, v.y, v.z}); });
    return points;
  }
  int32_t PassCount() const { return BsListCount(node->passGroups->traces); }

  TracePtr boundary;
  TracePtr island;
  TRACENEST_t* node = nullptr;
};

TEST(Path2AxisPocketStartAtNode, LeadFromTheFirstStartPointInside) {
  struct Case {
    const char* name;
    std::vector<POINT3_t> starts;  // one start-point curve each
    int32_t passes;                // passes of the first group after the call
    POINT3_t leadStart;
    bool straight;                 // the lead is the two-point line
  };
  const Case cases[] = {
      {"outside, then inside", {{30, 30, 0}, {8, -6, 9}}, 2, {8, -6, 3}, true},
      {"inside the island only", {{0, 0, 0}}, 1, {}, false},
      {"at the pass start", {{5, 5, 0}}, 1, {}, false},
      {"behind the island", {{-6, -6, 0}}, 2, {-6, -6, 3}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartRig rig;
    std::vector<TRACE_t*> traces;
    for (const POINT3_t& p : c.starts) traces.push_back(TraceFromPoints({p}));
    TraceListPtr starts(TraceListFromTraces(traces));
    ASSERT_EQ(Path2AxisPocketStartAtNode(1, starts.get(), rig.node), 0);
    ASSERT_EQ(rig.PassCount(), c.passes);
    if (c.passes == 1) {
      EXPECT_DOUBLE_EQ(rig.FirstPass().front().x, 5);
      continue;
    }
    const std::vector<POINT3_t> lead = rig.FirstPass();
    EXPECT_DOUBLE_EQ(lead.front().x, c.leadStart.x);
    EXPECT_DOUBLE_EQ(lead.front().y, c.leadStart.y);
    EXPECT_DOUBLE_EQ(lead.front().z, 3);  // the height of the boundary's start
    EXPECT_DOUBLE_EQ(lead.back().x, 5);
    EXPECT_DOUBLE_EQ(lead.back().y, 5);
    EXPECT_EQ(lead.size() == 2, c.straight);
    // The passes keep their order behind the lead.
    EXPECT_DOUBLE_EQ(TraceNodeVertex(BsListNext(rig.node->passGroups->traces)->trace->first)->x, 5);
  }
}

TEST(Path2AxisPocketLeadFromStart, NothingWithoutPassesOrStart) {
  StartRig rig;
  const POINT3_t start{8, -6, 3};
  EXPECT_EQ(Path2AxisPocketLeadFromStart(0, nullptr, rig.node), ERR_BAD_ARGUMENT);
  EXPECT_EQ(rig.PassCount(), 1);
  TraceGroupListFree(&rig.node->passGroups);
  EXPECT_EQ(Path2AxisPocketLeadFromStart(0, &start, rig.node), 0);
  EXPECT_EQ(rig.node->passGroups, nullptr);
  EXPECT_EQ(Path2AxisPocketStartAtNode(0, nullptr, rig.node), 0);
}

}  // namespace
