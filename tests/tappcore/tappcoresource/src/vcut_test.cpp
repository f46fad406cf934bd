/*
 * Checks where parallel cutting lines are placed across a region's box, and how they are trimmed
 * to the region and grouped into passes. The first tests call the line builder directly and
 * measure the offset of each line; the later ones go through the whole pass builder, which also
 * handles islands and optional contour groups. Region supplies the same nest to most tests and
 * frees it, while the line lists and groups returned belong to the test.
 */
#include "vcut.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "error_recorder.h"
#include "ring.h"
#include "trace_fixture.h"
#include "tracelocate.h"
#include "tracemeasure.h"

namespace {

// Both directions start and end at (x0, y0); they differ in the corner visited second. The
// reversal check on the contours relies on this.
TRACE_t* Rectangle(double x0, double y0, double x1, double y1, bool clockwise) {
  if (clockwise) return TraceFromPoints({{x0, y0, 0}, {x0, y1, 0}, {x1, y1, 0}, {x1, y0, 0}, {x0, y0, 0}});
  return TraceFromPoints({{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}, {x0, y0, 0}});
}

// A 50 x 30 region with a 10 x 6 island in its middle; the nodes own their traces.
struct Region {
  Region() {
    EXPECT_EQ(TraceNestCreate(Rectangle(0, 0, 50, 30, false), &outer), 0);
    TRACENEST_t* island = nullptr;
    EXPECT_EQ(TraceNestCreate(Rectangle(20, 12, 30, 18, true), &island), 0);
    // Hanging the island below the outer node hands it over, so freeing the outer nest in the
    // destructor takes the island along.
    outer->children = island;
  }
  ~Region() { TraceNestListFree(&outer); }
  Region(const Region&) = delete;
  Region& operator=(const Region&) = delete;
  TRACENEST_t* outer = nullptr;
};

std::vector<TRACE_t*> Traces(TRACELISTNODE_t* list) {
  std::vector<TRACE_t*> traces;
  // A null list gives an empty vector. It has to be tested first, as the loop below reads a node
  // before it compares.
  if (list == nullptr) return traces;
  TRACELISTNODE_t* node = list;
  do {
    traces.push_back(node->trace);
    node = static_cast<TRACELISTNODE_t*>(node->next);
  } while (node != list);
  return traces;
}

// Distance of a line's start from the start edge, along the advance direction.
double Offset(TRACE_t* line, double angle, double vmin) {
  const POINT3_t p = TracePositions(line)[0];
  // Projects the point on the direction at right angles to the line. At angle 0 this is y - vmin,
  // at 90 degrees it is -x - vmin.
  return -std::sin(angle) * p.x + std::cos(angle) * p.y - vmin;
}

}  // namespace

TEST(VCut, CountedLinesSitAtEqualSteps) {
  Region region;
  BOX_t box;
  TraceGetBox(region.outer->trace, &box);
  for (int32_t n : {2, 5, 12}) {
    TRACELISTNODE_t* lines = nullptr;
    ASSERT_EQ(VCutParallelLines(1, &box, 0.0, n, 0.0, 0.0, region.outer, &lines), 0);
    // The holder frees the list even when an ASSERT leaves the test early.
    TraceListPtr holder(lines);
    const std::vector<TRACE_t*> traces = Traces(lines);
    ASSERT_EQ(static_cast<int32_t>(traces.size()), n);
    // The lines start 1e-6 inside the edge, and 1e-6 is taken off at both sides. With n 5 the step
    // is about 6, giving 0, 6, 12, 18 and 24, so the last line stays one step short of the far
    // edge.
    const double width = 30.0 - 2e-6;
    for (int32_t k = 0; k < n; ++k) EXPECT_NEAR(Offset(traces[k], 0.0, 0.0), 1e-6 + k * width / n, 1e-9) << n;
  }
  // Count 1: the middle line only.
  TRACELISTNODE_t* one = nullptr;
  ASSERT_EQ(VCutParallelLines(2, &box, 0.0, 1, 0.0, 0.0, region.outer, &one), 0);
  TraceListPtr oneHolder(one);
  ASSERT_EQ(Traces(one).size(), 1U);
  // A single line lies 1e-6 beyond the exact middle of 30, a difference the tolerance of 1e-9 is
  // fine enough to see.
  EXPECT_NEAR(TracePositions(one->trace)[0].y, 15.0 + 1e-6, 1e-9);
}

// Count 0 leaves the placing to the spacing. Steps of 7 give lines near 0, 7, 14, 21 and 28, and a
// sixth closes the remaining gap of about 2 just inside the far edge.
TEST(VCut, SpacedLinesEndWithALineAtTheFarEdge) {
  Region region;
  BOX_t box;
  TraceGetBox(region.outer->trace, &box);
  TRACELISTNODE_t* lines = nullptr;
  ASSERT_EQ(VCutParallelLines(1, &box, 0.0, 0, 7.0, 0.0, region.outer, &lines), 0);
  TraceListPtr holder(lines);
  std::vector<double> ys;
  for (TRACE_t* t : Traces(lines)) ys.push_back(TracePositions(t)[0].y);
  ASSERT_EQ(ys.size(), 6U);
  for (int32_t k = 0; k < 5; ++k) EXPECT_NEAR(ys[k], 1e-6 + 7.0 * k, 1e-9);
  EXPECT_NEAR(ys[5], 30.0 - 2e-6, 1e-9);
}

TEST(VCut, BadCountOrSpacingBuildsNothing) {
  ScopedErrorRecorder errors;
  Region region;
  BOX_t box;
  TraceGetBox(region.outer->trace, &box);
  struct Case {
    int32_t count;
    double spacing;
  };
  // With count 0 the spacing must be a usable positive number: 1e-12 would ask for some 3e13 lines
  // over the height of 30. A count of two million is refused as well.
  const std::vector<Case> cases = {{0, 0.0}, {0, -1.0}, {-3, 0.0}, {0, 1e-12}, {0, std::nan("")}, {2000000, 0.0}};
  for (const Case& c : cases) {
    TRACELISTNODE_t* lines = nullptr;
    EXPECT_EQ(VCutParallelLines(1, &box, 0.0, c.count, c.spacing, 0.0, region.outer, &lines), -2) << c.spacing;
    EXPECT_EQ(lines, nullptr);
    TRACEGROUP_t* groups = nullptr;
    EXPECT_EQ(VCutLinePasses(0, 1, 1, 0, 0.0, c.count, c.spacing, 0.0, region.outer, nullptr, &groups), -2);
    EXPECT_EQ(groups, nullptr);
  }
  TRACEGROUP_t* groups = nullptr;
  EXPECT_EQ(VCutLinePasses(0, 1, 1, 0, std::nan(""), 3, 0.0, 0.0, region.outer, nullptr, &groups), -2);
  // A null region is no error for line passes, which succeed without groups, but it is one for the
  // boundary passes below.
  EXPECT_EQ(VCutLinePasses(0, 1, 1, 0, 0.0, 3, 0.0, 0.0, nullptr, nullptr, &groups), 0);
  EXPECT_EQ(groups, nullptr);
  EXPECT_EQ(VCutAddBoundaryPasses(0, nullptr, nullptr, &groups), -2);
  EXPECT_EQ(VCutAddBoundaryPasses(0, region.outer, nullptr, nullptr), -2);
}

TEST(VCut, PassesStayOutOfTheIslandAndAlternate) {
  const double angle = 30.0 * std::numbers::pi / 180.0;
  for (int32_t oneWay : {0, 1}) {
    Region region;
    TRACEGROUP_t* groups = nullptr;
    ASSERT_EQ(VCutLinePasses(oneWay, 1, 0, 0, angle, 0, 2.0, 0.0, region.outer, nullptr, &groups), 0);
    ASSERT_NE(groups, nullptr);
    int32_t passes = 0;
    TRACEGROUP_t* group = groups;
    do {
      int32_t previousTag = 0;
      for (TRACELISTNODE_t* node = group->traces;;) {
        const std::vector<POINT3_t> points = TracePositions(node->trace);
        ASSERT_GE(points.size(), 2U);
        // Looks at the middle of each segment, since the ends of a cut piece may lie on the
        // island's edge. The margin of 1e-6 keeps a pass along that edge from counting as inside.
        for (size_t i = 0; node->tag == 101 && i + 1 < points.size(); ++i) {
          const double x = (points[i].x + points[i + 1].x) / 2;
          const double y = (points[i].y + points[i + 1].y) / 2;
          EXPECT_FALSE(x > 20 + 1e-6 && x < 30 - 1e-6 && y > 12 + 1e-6 && y < 18 - 1e-6) << x << " " << y;
        }
        if (oneWay != 0) {
          EXPECT_EQ(node->tag, 101);
        } else {
          EXPECT_TRUE(node->tag == 101 || node->tag == 103);
          // The previous tag starts at 0, which is neither 101 nor 103, so the first piece of a
          // group passes with either.
          EXPECT_NE(node->tag, previousTag);
        }
        previousTag = node->tag;
        if (node->tag == 101) ++passes;
        node = static_cast<TRACELISTNODE_t*>(node->next);
        if (node == group->traces) break;
      }
      group = static_cast<TRACEGROUP_t*>(group->next);
    } while (group != groups);
    // Seen across the 30 degree lines the region is 50 * 0.5 + 30 * 0.866 = 51 wide. A spacing of
    // 2 gives about 25 lines, and those split by the island add more passes.
    EXPECT_GT(passes, 15);
    TraceGroupListFree(&groups);
  }
}

TEST(VCut, ContoursFollowTheLines) {
  Region region;
  TRACEGROUP_t* groups = nullptr;
  ASSERT_EQ(VCutLinePasses(0, 1, 1, 1, 0.0, 5, 0.0, 0.0, region.outer, nullptr, &groups), 0);
  ASSERT_NE(groups, nullptr);
  // The last two groups are the outer loop and the island, both CUT.
  TRACEGROUP_t* island = static_cast<TRACEGROUP_t*>(groups->prev);
  // The groups form a ring, so going back from the head reaches the last group directly. The width
  // of 50 checked below tells the outer loop from the island, which is 10 wide.
  TRACEGROUP_t* outer = static_cast<TRACEGROUP_t*>(island->prev);
  EXPECT_EQ(outer->traces->tag, 101);
  EXPECT_EQ(island->traces->tag, 101);
  BOX_t box;
  TraceGetBox(outer->traces->trace, &box);
  EXPECT_NEAR(box.maxX - box.minX, 50.0, 1e-9);
  // Reversed: the outer loop runs clockwise from its first corner.
  EXPECT_NEAR(TracePositions(outer->traces->trace)[1].y, 30.0, 1e-9);
  TraceGroupListFree(&groups);

  // A region no line reaches inside: no groups, no contours.
  TRACENEST_t* thin = nullptr;
  // At 1e-7 the square is smaller than the 1e-6 kept free at its edges, so no line fits in.
  ASSERT_EQ(TraceNestCreate(Rectangle(0, 0, 1e-7, 1e-7, false), &thin), 0);
  ASSERT_EQ(VCutLinePasses(0, 1, 1, 0, 0.0, 3, 0.0, 0.0, thin, nullptr, &groups), 0);
  EXPECT_EQ(groups, nullptr);
  TraceNestListFree(&thin);
}
