/*
 * Compares an outline vertex by vertex, with a tolerance for X, Z and the normal and exact tests
 * for the flags and Y.
 */
#include "tool_fixture.h"

#include <gtest/gtest.h>

#include "trace_fixture.h"

void ExpectOutline(const TRACE_t* trace, const std::vector<OutlineRow>& rows) {
  // A null trace or a wrong count stops here, before a vertex is indexed.
  ASSERT_NE(trace, nullptr);
  ASSERT_EQ(RingCount(trace), static_cast<int32_t>(rows.size()));
  for (size_t i = 0; i < rows.size(); ++i) {
    // Failures name the vertex counted from 1, so rows[0] is vertex 1.
    SCOPED_TRACE(::testing::Message() << "vertex " << i + 1);
    const TRACEVERTEX_t* v = TraceVertexAtIndex(trace, static_cast<int32_t>(i));
    const OutlineRow& row = rows[i];
    EXPECT_NEAR(v->x, row.x, 1e-9);
    EXPECT_EQ(v->y, 0.0);
    EXPECT_NEAR(v->z, row.z, 1e-9);
    EXPECT_NEAR(v->vectorA.x, row.nx, 1e-9);
    EXPECT_EQ(v->vectorA.y, 0.0);
    EXPECT_NEAR(v->vectorA.z, row.nz, 1e-9);
    EXPECT_EQ(v->flags, row.flags);
    const POINT3_t zero{0, 0, 0};
    // Folded into one flag, so a failure reports the group and not the field.
    const bool restZero = v->tagA == 0 && v->tagB == 0 && MathPointsEqual(&v->pointA, &zero) &&
                          MathPointsEqual(&v->pointB, &zero) && MathPointsEqual(&v->vectorB, &zero) && v->marker == 0 &&
                          v->extra == 0 && v->reserve[0] == 0 && v->reserve[1] == 0;
    EXPECT_TRUE(restZero) << "fields beyond position, normal and flags";
  }
}
