#include "tahcontainment.h"

#include <gtest/gtest.h>

#include <vector>

#include "raster_fixture.h"
#include "trace.h"
#include "tracenest.h"

namespace {

TRACE_t* Polyline(const std::vector<POINT3_t>& points) {
  TRACE_t* trace = nullptr;
  for (const POINT3_t& p : points) EXPECT_EQ(TraceAppendPoint(&p, &trace), 0);
  return trace;
}

TEST(TahKeepTracesInNestTest, KeepsWholeTracesByTheirMiddle) {
  // A square of 10 with a square island of 2 in its middle.
  TRACENEST_t* forest = NestOfRegion({{{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}},
                                      {{4, 4, 0}, {4, 6, 0}, {6, 6, 0}, {6, 4, 0}}});
  struct Case {
    const char* name;
    std::vector<POINT3_t> points;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"inside", {{1, 1, 0}, {3, 2, 0}}, true},
      {"outside", {{20, 20, 0}, {25, 20, 0}}, false},
      {"on the boundary", {{2, 0, 0}, {8, 0, 0}}, true},
      {"in the island", {{4.5, 5, 0}, {5.5, 5, 0}}, false},
      // Its ends lie outside, its middle inside: kept whole, not clipped.
      {"crossing", {{-5, 2, 0}, {5, 2, 0}, {15, 2, 0}}, true},
  };
  TRACELISTNODE_t* list = nullptr;
  std::vector<TRACE_t*> traces;
  for (const Case& c : cases) {
    traces.push_back(Polyline(c.points));
    ASSERT_EQ(TraceListAppendTrace(traces.back(), &list), 0);
  }
  ASSERT_EQ(TahKeepTracesInNest(0.0, forest, &list), 0);
  std::vector<TRACE_t*> kept;
  TraceListForEach(list, [&](TRACELISTNODE_t* node) { kept.push_back(node->trace); });
  std::vector<TRACE_t*> expected;
  for (size_t i = 0; i < cases.size(); ++i) {
    if (cases[i].kept) expected.push_back(traces[i]);
  }
  EXPECT_EQ(kept, expected);
  EXPECT_EQ(RingCount(kept.back()), 3);

  // Without a forest or a list nothing changes.
  EXPECT_EQ(TahKeepTracesInNest(0.0, nullptr, &list), 0);
  EXPECT_EQ(TraceListCount(list), 3);
  TRACELISTNODE_t* empty = nullptr;
  EXPECT_EQ(TahKeepTracesInNest(0.0, forest, &empty), 0);
  EXPECT_EQ(TahKeepTracesInNest(0.0, forest, nullptr), 0);
  TraceListFree(&list);
  TraceNestListFree(&forest);
}

}  // namespace
