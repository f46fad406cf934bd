#include "tposvertex.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>

#include "error_recorder.h"
#include "mtool_fixture.h"
#include "tposshape.h"

namespace {

using PointTest = std::function<int32_t(const POINT3_t*, const POINT3_t*, POINT3_t*, int32_t*)>;

struct Case {
  const char* what;
  double distance;  // of the point from the query, in plan
  int32_t touched;
  double drop;  // point z - tip z when touched
};

void RunCases(const PointTest& test, const std::vector<Case>& cases) {
  const POINT3_t query{1.5, -2, 40};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Along a slanted direction, so that both plan coordinates count.
    const POINT3_t point{query.x + c.distance * 0.6, query.y - c.distance * 0.8, 7};
    POINT3_t tip{-1, -1, -1};
    int32_t touched = -1;
    ASSERT_EQ(test(&query, &point, &tip, &touched), 0);
    EXPECT_EQ(touched, c.touched);
    EXPECT_EQ(tip.x, query.x);
    EXPECT_EQ(tip.y, query.y);
    if (c.touched == 1) {
      EXPECT_NEAR(point.z - tip.z, c.drop, 1e-12);
    } else {
      EXPECT_EQ(tip.z, TPOS_NO_CONTACT_Z);
    }
  }
}

TEST(TPosVertexTest, FlatDisc) {
  RunCases([](const POINT3_t* q, const POINT3_t* p, POINT3_t* tip,
              int32_t* touched) { return TPosVertexFlat(q, 5, p, tip, touched); },
           {{"centre", 0, 1, 0}, {"inside", 3, 1, 0}, {"rim", 5, 1, 0}, {"beyond", 5 + 1e-13, 0, 0}});
}

TEST(TPosVertexTest, Ball) {
  RunCases([](const POINT3_t* q, const POINT3_t* p, POINT3_t* tip,
              int32_t* touched) { return TPosVertexBall(q, 5, p, tip, touched); },
           {{"centre", 0, 1, 0}, {"at 3", 3, 1, 1}, {"equator", 5, 1, 5}, {"beyond", 5.001, 0, 0}});
}

TEST(TPosVertexTest, CornerRadiusEnd) {
  const double rc = 2;
  RunCases([](const POINT3_t* q, const POINT3_t* p, POINT3_t* tip,
              int32_t* touched) { return TPosVertexTorus(q, 5, 2, p, tip, touched); },
           {{"flat centre", 2.5, 1, 0},
            {"halfway across the corner", 4, 1, rc - std::sqrt(rc * rc - 1)},
            {"rim", 5, 1, rc},
            {"beyond", 5.001, 0, 0}});
  // A corner as wide as the radius is a ball; no corner is a flat end.
  RunCases([](const POINT3_t* q, const POINT3_t* p, POINT3_t* tip,
              int32_t* touched) { return TPosVertexTorus(q, 5, 5, p, tip, touched); },
           {{"ball centre", 0, 1, 0}, {"ball at 3", 3, 1, 1}, {"ball equator", 5, 1, 5}});
  RunCases([](const POINT3_t* q, const POINT3_t* p, POINT3_t* tip,
              int32_t* touched) { return TPosVertexTorus(q, 5, 0, p, tip, touched); },
           {{"flat inside", 4.9, 1, 0}, {"flat rim", 5, 1, 0}});
}

// Points on the rim far from the origin, where rounding puts them a little
// inside or outside the corner's tube: the rim's height, never a NaN.
TEST(TPosVertexTest, CornerRimNeverGivesNaN) {
  std::mt19937 random(5510);
  std::uniform_real_distribution<double> angle(0, 6.283185307179586), place(-3e4, 3e4);
  const double radius = 6, corner = 1.5;
  int32_t onRim = 0;
  for (int32_t i = 0; i < 20000; ++i) {
    const POINT3_t q{place(random), place(random), 0};
    const double a = angle(random);
    const POINT3_t p{q.x + radius * std::cos(a), q.y + radius * std::sin(a), 3};
    POINT3_t tip{};
    int32_t touched = 0;
    ASSERT_EQ(TPosVertexTorus(&q, radius, corner, &p, &tip, &touched), 0);
    if (touched == 0) continue;
    ASSERT_FALSE(std::isnan(tip.z)) << i;
    EXPECT_NEAR(tip.z, 3 - corner, 2e-5) << i;
    ++onRim;
  }
  EXPECT_GT(onRim, 1000);
}

TEST(TPosVertexTest, ConeOfTaperedTool) {
  MillHolder tool(MillSpec{MILL_TAPER_BALL, 0, 2, 20, 60, 10, 20});
  ASSERT_EQ(tool->type, MILL_TAPER_BALL);
  const double base = tool->taperBaseRadius, top = tool->fluteTopRadius;
  const double lift = tool->cornerTopHeight, height = tool->taperHeight;
  const MILLTOOL_t* mill = tool.get();
  RunCases([mill](const POINT3_t* q, const POINT3_t* p, POINT3_t* tip,
                  int32_t* touched) { return TPosVertexCone(q, mill, p, tip, touched); },
           {{"inside the cone", base - 0.01, 0, 0},
            {"bottom circle", base, 1, lift},
            {"halfway", (base + top) / 2, 1, lift + height / 2},
            {"top circle", top, 1, lift + height},
            {"beyond", top + 1e-9, 0, 0}});
}

TEST(TPosVertexTest, NullArgumentsAreRefused) {
  ScopedErrorRecorder errors;
  const POINT3_t q{0, 0, 0};
  POINT3_t tip{};
  int32_t touched = 0;
  EXPECT_EQ(TPosVertexFlat(nullptr, 1, &q, &tip, &touched), -2);
  EXPECT_EQ(TPosVertexBall(&q, 1, &q, nullptr, &touched), -2);
  EXPECT_EQ(TPosVertexTorus(&q, 1, 0.5, nullptr, &tip, &touched), -2);
  EXPECT_EQ(TPosVertexCone(&q, nullptr, &q, &tip, &touched), -2);
  EXPECT_EQ(errors.Codes(), (std::vector<int32_t>{-2, -2, -2, -2}));
}

}  // namespace
