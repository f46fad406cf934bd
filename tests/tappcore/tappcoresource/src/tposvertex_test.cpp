#include "tposvertex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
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

// TPosRoot stands in for std::sqrt wherever the value is not negative: the
// same double bit for bit, at the ends of the range and over seeded values.
TEST(TPosRootTest, SameBitsAsStdSqrt) {
  std::vector<double> values{0.0, DBL_TRUE_MIN, DBL_MIN, 1e-28,   0.5,      1.0,         2.0,
                             3.0, 1e16,         1e300,   DBL_MAX, INFINITY, std::nan("")};
  std::mt19937 random(7141);
  std::uniform_real_distribution<double> exponent(-300, 300), mantissa(1, 10);
  for (int32_t i = 0; i < 5000; ++i) values.push_back(mantissa(random) * std::pow(10.0, exponent(random)));
  for (const double value : values) {
    const double root = TPosRoot(value), expected = std::sqrt(value);
    if (std::isnan(expected)) {
      EXPECT_TRUE(std::isnan(root)) << value;
    } else {
      EXPECT_EQ(std::bit_cast<uint64_t>(root), std::bit_cast<uint64_t>(expected)) << value;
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

// A type-4 tool: a sphere of 8 out to the radius 5, its outer part (a flat
// end, lowered to the sphere's height there) beyond.
TEST(TPosVertexTest, SphereThenOuterPart) {
  const double sphere = 8, radius = 5, lift = sphere - std::sqrt(sphere * sphere - radius * radius);
  RunCases([=](const POINT3_t* q, const POINT3_t* p, POINT3_t* tip,
               int32_t* touched) { return TPosVertexBallThenTorus(q, radius, sphere, 0, lift, p, tip, touched); },
           {{"centre", 0, 1, 0},
            {"on the sphere", 3, 1, sphere - std::sqrt(sphere * sphere - 9)},
            {"where they meet", radius, 1, lift},
            {"beyond the flat", 6, 0, 0},
            {"beyond the sphere", 8.5, 0, 0}});
}

// The whole tool against a point, for the cases the drop must get right.
TEST(TPosDropToVertexTest, ToolCases) {
  struct ToolCase {
    const char* what;
    MillSpec spec;
    double distance;
    int32_t touched, shank;
    double drop;  // point z - tip z when touched
  };
  const MillSpec flat{MILL_FLAT, 10, 0, 20, 60, 0, 20};
  const MillSpec ball{MILL_BALL, 10, 5, 20, 60, 0, 20};
  const MillSpec corner{MILL_BULL, 10, 2, 20, 60, 0, 20};
  // A neck up to 25: the shank's underside starts there, not at the flutes.
  const MillSpec necked{MILL_FLAT, 4, 0, 10, 60, 0, 25, 12};
  const MillSpec keyseat{MILL_KEYSEAT, 10, 0, 4, 60, 0, 20, 16};
  const std::vector<ToolCase> cases = {
      {"flat at its radius", flat, 5, 1, 0, 0},
      {"flat just beyond", flat, 5 + 1e-13, 0, 0, 0},
      {"ball at its equator", ball, 5, 1, 0, 5},
      {"corner on its flat", corner, 2.5, 1, 0, 0},
      {"corner at its rim", corner, 5, 1, 0, 2},
      {"necked tool's shank", necked, 4, 1, 1, 25},
      {"necked tool's cutter", necked, 1, 1, 0, 0},
      {"keyseat never touches with its cutter", keyseat, 3, 1, 1, 20},
      {"keyseat beyond its shank", keyseat, 8.5, 0, 0, 0},
  };
  for (const ToolCase& c : cases) {
    SCOPED_TRACE(c.what);
    MillHolder tool(c.spec);
    ASSERT_NE(tool.get(), nullptr);
    int32_t shank = -1;
    RunCases([&](const POINT3_t* q, const POINT3_t* p, POINT3_t* tip,
                 int32_t* touched) { return TPosDropToVertex(q, tool.get(), p, tip, touched, &shank); },
             {{c.what, c.distance, c.touched, c.drop}});
    EXPECT_EQ(shank, c.shank);
  }
}

// A tapered ball over a point between where its cone starts and the ball's
// radius: both touch and the higher tip wins.
TEST(TPosDropToVertexTest, TaperedBallTakesTheHigherOfBallAndCone) {
  MillHolder tool(MillSpec{MILL_TAPER_BALL, 0, 2, 20, 60, 30, 20});
  ASSERT_EQ(tool->type, MILL_TAPER_BALL);
  const POINT3_t query{0, 0, 0};
  int32_t checked = 0;
  for (double d = tool->taperBaseRadius + 0.01; d < tool->cornerOuterRadius; d += 0.02) {
    const POINT3_t point{d, 0, 5};
    POINT3_t ballTip{}, coneTip{}, tip{};
    int32_t ballTouched = 0, coneTouched = 0, touched = 0, shank = 0;
    ASSERT_EQ(TPosVertexBall(&query, tool->cornerOuterRadius, &point, &ballTip, &ballTouched), 0);
    ASSERT_EQ(TPosVertexCone(&query, tool.get(), &point, &coneTip, &coneTouched), 0);
    ASSERT_EQ(TPosDropToVertex(&query, tool.get(), &point, &tip, &touched, &shank), 0);
    ASSERT_EQ(ballTouched, 1);
    ASSERT_EQ(coneTouched, 1);
    EXPECT_EQ(touched, 1);
    EXPECT_EQ(tip.z, std::max(ballTip.z, coneTip.z)) << d;
    ++checked;
  }
  EXPECT_GT(checked, 3);
}

// The shank's disc replaces the cutter's contact only when higher by more
// than 1e-14.
TEST(TPosDropToVertexTest, ShankWinsOnlyWhenClearlyHigher) {
  struct ShankCase {
    double shoulder;
    int32_t shank;
  };
  // A ball of radius 2 touching with its equator, 2 below the point.
  for (const ShankCase& c : {ShankCase{2.0, 0}, ShankCase{2 - 1e-15, 0}, ShankCase{2 - 1e-13, 1}}) {
    MillHolder tool(MillSpec{MILL_BALL, 4, 2, 2, 30, 0, 2, 10});
    tool->shoulderLength = c.shoulder;
    const POINT3_t query{0, 0, 0}, point{2, 0, 7};
    POINT3_t tip{};
    int32_t touched = 0, shank = -1;
    ASSERT_EQ(TPosDropToVertex(&query, tool.get(), &point, &tip, &touched, &shank), 0);
    EXPECT_EQ(touched, 1);
    EXPECT_EQ(shank, c.shank) << c.shoulder;
    EXPECT_EQ(tip.z, c.shank == 1 ? 7 - c.shoulder : 5.0);
  }
}

TEST(TPosDropToVertexTest, AtTheQueryPointItself) {
  MillHolder tool(MillSpec{MILL_BALL, 6, 3, 20, 60, 0, 20});
  const POINT3_t query{1, 2, 3};
  POINT3_t tip{};
  int32_t touched = 0, shank = 0;
  ASSERT_EQ(TPosDropToVertexAt(&query, tool.get(), nullptr, &tip, &touched, &shank), 0);
  EXPECT_EQ(touched, 1);
  EXPECT_EQ(tip.z, 3);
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
  int32_t shank = 0;
  EXPECT_EQ(TPosDropToVertex(&q, nullptr, &q, &tip, &touched, &shank), -2);
  EXPECT_EQ(errors.Codes(), (std::vector<int32_t>{-2, -2, -2, -2, -2}));
}

}  // namespace
