#include "tracefacing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "clsmotion.h"
#include "error_recorder.h"
#include "pocket_meter.h"
#include "region_fixture.h"
#include "trace_fixture.h"
#include "tracemeasure.h"
#include "tracenest.h"

namespace {

using pocketmeter::Points;

// A region node owning its boundary and islands; frees everything with it.
struct Region {
  TRACENEST_t* node = nullptr;
  Region(TRACE_t* boundary, const std::vector<TRACE_t*>& islands) {
    EXPECT_EQ(TraceNestCreate(boundary, &node), 0);
    for (TRACE_t* island : islands) {
      TRACENEST_t* child = nullptr;
      EXPECT_EQ(TraceNestCreate(island, &child), 0);
      BsListAppend(child, &node->children);
    }
  }
  ~Region() { (void)TraceNestListFree(&node); }
  Region(const Region&) = delete;
  Region& operator=(const Region&) = delete;
};

// The rectangle 0..w x 0..h counter-clockwise, its bottom edge open (flags
// 2 on its two ends) and the other three sides walls (flags 1).
TRACE_t* OpenBottomBoundary(double w, double h) {
  return TraceFromPoints({{0, 0, 0}, {w, 0, 0}, {w, h, 0}, {0, h, 0}, {0, 0, 0}}, {2, 2, 1, 1, 2});
}

// Every node of the groups as (motion code, trace) in order.
struct PassItem {
  int32_t tag;
  const TRACE_t* trace;
};
std::vector<std::vector<PassItem>> GroupsOf(const TRACEGROUP_t* groups) {
  std::vector<std::vector<PassItem>> out;
  (void)TraceListForEach(const_cast<TRACEGROUP_t*>(groups), [&](TRACEGROUP_t* group) {
    out.emplace_back();
    (void)TraceListForEach(group->traces, [&](TRACELISTNODE_t* item) { out.back().push_back({item->tag, item->trace}); });
  });
  return out;
}

double LengthOf(const TRACE_t* trace) {
  double length = 0;
  EXPECT_EQ(TraceLength(trace, &length), 0);
  return length;
}

[[maybe_unused]] double TotalLength(const TRACEGROUP_t* groups, int32_t tag) {
  double total = 0;
  for (const auto& group : GroupsOf(groups)) {
    for (const PassItem& item : group) {
      if (tag == 0 || item.tag == tag) total += LengthOf(item.trace);
    }
  }
  return total;
}

// Least XY distance of a point to a polyline.
[[maybe_unused]] double DistanceToPolyline(const POINT3_t& p, const Points& line) {
  double best = 1e300;
  for (size_t k = 0; k + 1 < line.size(); ++k) best = std::min(best, pocketmeter::PointSegmentDistance(p, line[k], line[k + 1]));
  return best;
}

int32_t Face(int32_t cutMethod, double step, Region& region, int32_t markUncut = 0, double toolRadius = 1.0) {
  const double tol = 0.001;
  return TraceFacingPasses(nullptr, 1, 1, markUncut, toolRadius, cutMethod, step, tol, &tol, nullptr, region.node,
                           region.node->children, nullptr);
}

TEST(TraceFacingPasses, OpenSidedRegionWithIslandGrowsRingsFromTheWalls) {
  Region region(OpenBottomBoundary(20, 10), {RectangleTrace(8, 4, 12, 6, false)});
  ASSERT_EQ(Face(2, 1.0, region), 0);
  const auto groups = GroupsOf(region.node->passGroups);
  ASSERT_FALSE(groups.empty());
  for (const auto& group : groups) {
    std::printf("group:");
    for (const PassItem& item : group) {
      const auto points = TracePositions(item.trace);
      std::printf(" [%d n=%zu (%.2f,%.2f)->(%.2f,%.2f) L=%.2f]", item.tag, points.size(), points.front().x,
                  points.front().y, points.back().x, points.back().y, LengthOf(item.trace));
    }
    std::printf("\n");
  }
}

}  // namespace
