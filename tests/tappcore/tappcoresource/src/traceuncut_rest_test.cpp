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
