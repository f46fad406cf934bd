#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "error_recorder.h"
#include "mtool_fixture.h"
#include "offset_fixture.h"
#include "trace_fixture.h"
#include "tracemeasure.h"
#include "traceuncut.h"

namespace {

TRACE_t* Square(double side, double z, bool clockwise) {
  Polygon points = SquarePolygon(side);
  if (clockwise) points = Reversed(points);
  for (POINT3_t& p : points) p.z = z;
  points.push_back(points.front());
  return TraceFromPoints(points);
}

double AbsArea(const TRACE_t* trace) {
  double area = 0;
  EXPECT_EQ(TraceArea(trace, &area), 0);
  return std::fabs(area);
}

}  // namespace

TEST(TraceUncutRest, OffsetByToolRadiusAtTheTraceHeight) {
  // A ball of radius 2: radius 0 at its tip, 2 from a height of 2 up.
  MillHolder ball;
  ASSERT_EQ(CreateMill({MILL_BALL, 4, 2, 20, 60, 0, 30}, ball.address()), 0);
  struct Case {
    const char* what;
    bool clockwise;
    double z;         // the level; the squares lie at height 0
    double expected;  // area of the single result
    bool copied;
  };
  const Case cases[] = {
      {"counter-clockwise, inward by 1 + 2", false, -5, 14 * 14, false},
      {"clockwise, inward by 1 + 2", true, -5, 14 * 14, false},
      // At the level itself the ball has no radius: the trace goes out as a copy.
      {"no radius", false, 0, 20 * 20, true},
  };
  for (const Case& c : cases) {
    TRACELISTNODE_t* list = TraceListFromTraces({Square(20, 0, c.clockwise)});
    TRACELISTNODE_t* out = nullptr;
    const double tol = 1e-3;
    ASSERT_EQ(TraceUncutOffsetByToolRadius(ball.get(), 1, c.z, tol, &tol, list, &out), 0) << c.what;
    ASSERT_EQ(TraceListCount(out), 1) << c.what;
    EXPECT_NEAR(AbsArea(out->trace), c.expected, 1e-6) << c.what;
    EXPECT_NE(out->trace, list->trace) << c.what;
    // Both lists own their traces: freeing both frees each trace once.
    TraceListFree(&out);
    TraceListFree(&list);
  }
}

TEST(TraceUncutRest, OffsetByToolRadiusBadInput) {
  ScopedErrorRecorder errors;
  MillHolder ball;
  ASSERT_EQ(CreateMill({MILL_BALL, 4, 2, 20, 60, 0, 30}, ball.address()), 0);
  TRACELISTNODE_t* list = TraceListFromTraces({Square(20, 0, false)});
  TRACELISTNODE_t* out = nullptr;
  EXPECT_EQ(TraceUncutOffsetByToolRadius(ball.get(), 1, -5, 1e-3, nullptr, nullptr, &out), -9);
  EXPECT_EQ(TraceUncutOffsetByToolRadius(ball.get(), 1, -5, 1e-3, nullptr, list, nullptr), -2);
  // A tool without a radius rule leaves out as it was.
  EXPECT_EQ(TraceUncutOffsetByToolRadius(nullptr, 1, -5, 1e-3, nullptr, list, &out), -2);
  EXPECT_EQ(out, nullptr);
  TraceListFree(&list);
}

TEST(TraceUncutRest, FilterKeepsOnlyRestMaterial) {
  // Material of the cleared area: a 10 x 10 square.
  TRACENEST_t* cleared = nullptr;
  ASSERT_EQ(TraceNestCreate(Square(10, 0, false), &cleared), 0);
  const auto loop = [](double x0, double y0, int32_t flags) {
    std::vector<POINT3_t> points{{x0, y0, 0}, {x0 + 2, y0, 0}, {x0 + 2, y0 + 2, 0}, {x0, y0 + 2, 0}, {x0, y0, 0}};
    return TraceFromPoints(points, std::vector<int32_t>(points.size(), flags));
  };
  struct Case {
    const char* what;
    TRACE_t* trace;
    bool kept;
  };
  const Case cases[] = {
      {"no region side", loop(2, 2, 0), true},
      {"region side inside the cleared area", loop(2, 2, 1), false},
      {"region side outside it", loop(20, 20, 1), true},
      {"cleared side only", loop(2, 2, 2), true},
      {"self-intersecting", TraceFromPoints({{20, 20, 0}, {22, 22, 0}, {22, 20, 0}, {20, 22, 0}, {20, 20, 0}},
                                            {1, 1, 1, 1, 1}), false},
      // The region run from (2, 2) to (4, 2) lies in the cleared material.
      {"region run inside", TraceFromPoints({{2, 2, 0}, {4, 2, 0}, {4, 4, 0}, {2, 4, 0}, {2, 2, 0}}, {1, 2, 2, 2, 1}),
       false},
  };
  std::vector<TRACE_t*> traces;
  for (const Case& c : cases) traces.push_back(c.trace);
  TRACELISTNODE_t* list = TraceListFromTraces(traces);
  ASSERT_EQ(TraceUncutFilterRestRegions(cleared, &list), 0);
  std::vector<TRACE_t*> expected;
  for (const Case& c : cases) {
    if (c.kept) expected.push_back(c.trace);
  }
  EXPECT_EQ(TraceListTraces(list), expected);
  TraceListFree(&list);
  TraceNestListFree(&cleared);

  ScopedErrorRecorder errors;
  EXPECT_EQ(TraceUncutFilterRestRegions(nullptr, nullptr), -2);
}
