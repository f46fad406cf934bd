#include "traceprofile.h"

#include <gtest/gtest.h>

#include "trace_fixture.h"

TEST(TraceProfile, ConflictsByDistanceAndCrossing) {
  struct Case {
    const char* what;
    double distance;
    std::vector<POINT3_t> a;
    std::vector<POINT3_t> b;
    int32_t expected;
  };
  const Case cases[] = {
      {"crossing, no distance", 0.0, {{0, 0, 0}, {10, 0, 0}}, {{5, -1, 0}, {5, 1, 0}}, 1},
      {"apart, no distance", 0.0, {{0, 0, 0}, {10, 0, 0}}, {{4, 0.5, 0}, {6, 0.5, 0}}, 0},
      // The end point is far from b: the middle alone is the conflict.
      {"middle near", 1.0, {{0, 0, 0}, {10, 0, 0}}, {{4, 0.5, 0}, {6, 0.5, 0}}, 1},
      {"middle far enough", 0.3, {{0, 0, 0}, {10, 0, 0}}, {{4, 0.5, 0}, {6, 0.5, 0}}, 0},
      {"end near", 1.0, {{0, 0, 0}, {10, 0, 0}}, {{10, 0.5, 0}, {12, 0.5, 0}}, 1},
      {"start near only", 1.0, {{0, 0, 0}, {10, 0, 0}}, {{-2, 0.5, 0}, {0, 0.5, 0}}, 0},
      // Distance is measured in plan view.
      {"above in z", 1.0, {{0, 0, 0}, {10, 0, 0}}, {{4, 0.5, 50}, {6, 0.5, 50}}, 1},
      {"touching at a free end", 0.0, {{0, 0, 0}, {10, 0, 0}}, {{10, 0, 0}, {10, 5, 0}}, 0},
      {"exactly at the distance", 0.5, {{0, 0, 0}, {10, 0, 0}}, {{4, 0.5, 0}, {6, 0.5, 0}}, 0},
  };
  for (const Case& c : cases) {
    ScopedTraces traces;
    EXPECT_EQ(TraceProfileConflicts(c.distance, traces.Make(c.a), traces.Make(c.b)), c.expected) << c.what;
  }
}

TEST(TraceProfile, FailedCrossingCountIsAConflict) {
  ScopedTraces traces;
  // A trace without a segment of any length cannot be tested: counted as a conflict.
  TRACE_t* point = traces.Make({{0, 0, 0}, {0, 0, 0}});
  TRACE_t* line = traces.Make({{5, 5, 0}, {6, 5, 0}});
  EXPECT_EQ(TraceProfileConflicts(0.0, point, line), 1);
}
