#include "tracestartpt.h"

#include <gtest/gtest.h>

#include "region_fixture.h"
#include "trace_fixture.h"

namespace {

struct Region {
  TRACENEST_t* node = nullptr;
  Region() {
    EXPECT_EQ(TraceNestCreate(RectangleTrace(0, 0, 20, 20, true), &node), 0);
    TRACENEST_t* island = nullptr;
    EXPECT_EQ(TraceNestCreate(RectangleTrace(5, 5, 10, 10, false), &island), 0);
    BsListAppend(island, &node->children);
  }
  ~Region() { TraceNestListFree(&node); }
};

}  // namespace

// The first start inside the region or on one of its loops counts; starts
// in an island, outside, or of empty traces are passed over.
TEST(TraceStartFirstInside, FirstStartInTheRegion) {
  Region region;
  struct Case {
    const char* what;
    std::vector<POINT3_t> starts;
    int32_t found;
    POINT3_t point;
  };
  const Case cases[] = {
      {"inside", {{15, 15, 3}}, 1, {15, 15, 3}},
      {"in the island, then inside", {{7, 7, 0}, {2, 2, 1}}, 1, {2, 2, 1}},
      {"only in the island", {{7, 7, 0}}, 0, {}},
      {"outside", {{30, 3, 0}}, 0, {}},
      {"on the outer loop", {{20, 3, 0}}, 1, {20, 3, 0}},
      {"on the island", {{5, 7, 0}}, 1, {5, 7, 0}},
  };
  for (const Case& c : cases) {
    std::vector<TRACE_t*> traces{nullptr};  // a node without a trace is skipped
    for (const POINT3_t& start : c.starts) traces.push_back(TraceFromPoints({start, {start.x + 1, start.y, start.z}}));
    TRACELISTNODE_t* list = TraceListFromTraces(traces);
    POINT3_t point{-1, -1, -1};
    EXPECT_EQ(TraceStartFirstInside(list, region.node, &point), c.found) << c.what;
    if (c.found == 1) ExpectPointNear(point, c.point, 0.0, c.what);
    TraceListFree(&list);
  }
  POINT3_t point{};
  EXPECT_EQ(TraceStartFirstInside(nullptr, region.node, &point), 0);
  TRACELISTNODE_t* list = TraceListFromTraces({TraceFromPoints({{15, 15, 0}})});
  EXPECT_EQ(TraceStartFirstInside(list, nullptr, &point), 0);
  TraceListFree(&list);
}
