#include "tposline.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>

#include "cv.h"
#include "error_recorder.h"
#include "mtool_fixture.h"
#include "tpos_fixture.h"
#include "tposshape.h"
#include "tposvertex.h"
#include "vec3.h"

namespace {

// One call of an edge test and what it wrote.
struct EdgeAnswer {
  POINT3_t contact{-7, -7, -7};
  POINT3_t tip{-7, -7, -7};
  int32_t kind = -7;
  int32_t shank = -7;
};

using EdgeTest = std::function<int32_t(const POINT3_t*, const POINT3_t*, const POINT3_t*, EdgeAnswer*)>;

EdgeTest Flat(double r) {
  return [r](const POINT3_t* q, const POINT3_t* a, const POINT3_t* b, EdgeAnswer* out) {
    return TPosFlatOnEdge(q, r, a, b, &out->contact, &out->tip, &out->kind);
  };
}
EdgeTest Ball(double r) {
  return [r](const POINT3_t* q, const POINT3_t* a, const POINT3_t* b, EdgeAnswer* out) {
    return TPosBallOnEdge(q, r, a, b, &out->contact, &out->tip, &out->kind);
  };
}
EdgeTest Corner(double r, double rc) {
  return [r, rc](const POINT3_t* q, const POINT3_t* a, const POINT3_t* b, EdgeAnswer* out) {
    return TPosCornerOnEdge(q, r, rc, a, b, &out->contact, &out->tip, &out->kind);
  };
}
EdgeTest ToolOnEdge(const MILLTOOL_t* tool) {
  return [tool](const POINT3_t* q, const POINT3_t* a, const POINT3_t* b, EdgeAnswer* out) {
    return TPosDropToEdge(q, tool, a, b, &out->contact, &out->tip, &out->kind, &out->shank);
  };
}

EdgeAnswer Drop(const EdgeTest& test, const POINT3_t& q, const POINT3_t& a, const POINT3_t& b) {
  EdgeAnswer answer;
  EXPECT_EQ(test(&q, &a, &b, &answer), 0);
  EXPECT_EQ(answer.tip.x, q.x);
  EXPECT_EQ(answer.tip.y, q.y);
  return answer;
}

void ExpectPoint(const POINT3_t& actual, const POINT3_t& expected, double tolerance = 1e-12) {
  EXPECT_NEAR(actual.x, expected.x, tolerance);
  EXPECT_NEAR(actual.y, expected.y, tolerance);
  EXPECT_NEAR(actual.z, expected.z, tolerance);
}

constexpr POINT3_t kOrigin{0, 0, 0};

TEST(TPosFlatOnEdgeTest, WorkedCases) {
  struct Case {
    const char* what;
    POINT3_t a, b;
    int32_t kind;
    POINT3_t contact;
  };
  const double r = 5;
  const Case cases[] = {
      // Level edges: both rim crossings are as high; the one nearer a wins.
      {"level across", {-10, 3, 2}, {10, 3, 2}, 3, {-4, 3, 2}},
      {"level from inside", {-1, 3, 2}, {10, 3, 2}, 1, {-1, 3, 2}},
      // Sloped: the higher crossing, or the end beyond which it lies.
      {"sloped across", {-10, 0, 0}, {10, 0, 20}, 3, {5, 0, 15}},
      {"rises inside to b", {-10, 0, 0}, {2, 0, 12}, 2, {2, 0, 12}},
      {"falls inside to a", {2, 0, 12}, {-10, 0, 0}, 1, {2, 0, 12}},
      {"vertical inside", {1, 1, 0}, {1, 1, 9}, 2, {1, 1, 9}},
      {"vertical falling", {1, 1, 9}, {1, 1, 0}, 1, {1, 1, 9}},
      {"rim grazes", {-10, 5, 1}, {10, 5, 3}, 3, {0, 5, 2}},
      {"end on the rim, higher", {5, 0, 4}, {0, -10, 0}, 1, {5, 0, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const EdgeAnswer answer = Drop(Flat(r), kOrigin, c.a, c.b);
    EXPECT_EQ(answer.kind, c.kind);
    ExpectPoint(answer.contact, c.contact);
    EXPECT_NEAR(answer.tip.z, c.contact.z, 1e-12);
  }
}

TEST(TPosFlatOnEdgeTest, EdgesOutOfReachGiveNoContact) {
  const POINT3_t misses[][2] = {
      {{-10, 5 + 1e-13, 0}, {10, 5 + 1e-13, 0}},  // just outside the rim
      {{6, 0, 0}, {9, 0, 4}},                     // pointing away
      {{6, 1, 0}, {6, 1, 5}},                     // vertical outside
  };
  for (const auto& edge : misses) {
    const EdgeAnswer answer = Drop(Flat(5), kOrigin, edge[0], edge[1]);
    EXPECT_EQ(answer.kind, 0);
    EXPECT_EQ(answer.tip.z, TPOS_NO_CONTACT_Z);
    EXPECT_EQ(answer.contact.x, -7) << "no contact is written without a contact";
  }
}

TEST(TPosBallOnEdgeTest, WorkedCases) {
  // Level edge at plan distance 3 under a ball of radius 5: edge z + 4 - 5.
  EdgeAnswer answer = Drop(Ball(5), kOrigin, {-10, 3, 7}, {10, 3, 7});
  EXPECT_EQ(answer.kind, 3);
  EXPECT_NEAR(answer.tip.z, 7 + 4 - 5, 1e-12);
  ExpectPoint(answer.contact, {0, 3, 7});
  // The equator just touches (a plan distance of exactly the radius does not).
  const double justInside = std::nextafter(5.0, 0.0);
  answer = Drop(Ball(5), kOrigin, {-10, justInside, 7}, {10, justInside, 9});
  EXPECT_EQ(answer.kind, 3);
  EXPECT_NEAR(answer.tip.z, 8 - 5, 1e-12);
  // The contact on the line lies beyond b: b rests on the ball.
  answer = Drop(Ball(5), kOrigin, {-10, 0, 0}, {1, 0, 30});
  EXPECT_EQ(answer.kind, 2);
  EXPECT_NEAR(answer.tip.z, 30 - (5 - std::sqrt(24.0)), 1e-12);
  // Vertical: the upper end.
  answer = Drop(Ball(5), kOrigin, {3, 0, 9}, {3, 0, 1});
  EXPECT_EQ(answer.kind, 1);
  EXPECT_NEAR(answer.tip.z, 9 - 1, 1e-12);
  answer = Drop(Ball(5), kOrigin, {-10, 6, 0}, {10, 6, 0});
  EXPECT_EQ(answer.kind, 0);
  EXPECT_EQ(answer.tip.z, TPOS_NO_CONTACT_Z);
}

TEST(TPosCornerOnEdgeTest, WorkedCases) {
  const double r = 5, rc = 2, flat = r - rc;
  // Level through the flat bottom: the foot of the query, at edge height.
  EdgeAnswer answer = Drop(Corner(r, rc), kOrigin, {-10, 1, 4}, {10, 1, 4});
  EXPECT_EQ(answer.kind, 3);
  EXPECT_NEAR(answer.tip.z, 4, 1e-12);
  ExpectPoint(answer.contact, {0, 1, 4});
  // Level at plan distance flat + rc / 2: lifted by the corner there.
  answer = Drop(Corner(r, rc), kOrigin, {-10, flat + rc / 2, 4}, {10, flat + rc / 2, 4});
  EXPECT_EQ(answer.kind, 3);
  EXPECT_NEAR(answer.tip.z, 4 - (rc - std::sqrt(rc * rc - rc * rc / 4)), 1e-12);
  // An end on the flat bottom, higher than the other.
  answer = Drop(Corner(r, rc), kOrigin, {1, 1, 6}, {20, 0, 0});
  EXPECT_EQ(answer.kind, 1);
  EXPECT_NEAR(answer.tip.z, 6, 1e-12);
  answer = Drop(Corner(r, rc), kOrigin, {20, 0, 0}, {1, 1, 6});
  EXPECT_EQ(answer.kind, 2);
  // The line passes beyond the outer circle.
  answer = Drop(Corner(r, rc), kOrigin, {-10, 5.001, 0}, {10, 5.001, 3});
  EXPECT_EQ(answer.kind, 0);
  EXPECT_EQ(answer.tip.z, TPOS_NO_CONTACT_Z);
  // Sloped, its contact on the line beyond b: b on the corner.
  answer = Drop(Corner(r, rc), kOrigin, {-20, 4, 0}, {0.5, 4, 30});
  EXPECT_EQ(answer.kind, 2);
  POINT3_t cornerTip{};
  int32_t touched = 0;
  const POINT3_t b{0.5, 4, 30};
  ASSERT_EQ(TPosVertexTorus(&kOrigin, r, rc, &b, &cornerTip, &touched), 0);
  EXPECT_NEAR(answer.tip.z, cornerTip.z, 1e-12);
  // A level edge whose foot lies beyond its ends rests on the nearer end,
  // whichever it is: the drops take the edge's touch as covering both ends.
  for (const bool reversed : {false, true}) {
    const POINT3_t far{-3.4, 3.5, 1}, near{-1, 3.5, 1};
    answer = reversed ? Drop(Corner(r, rc), kOrigin, near, far) : Drop(Corner(r, rc), kOrigin, far, near);
    EXPECT_EQ(answer.kind, reversed ? 1 : 2);
    POINT3_t nearTip{};
    ASSERT_EQ(TPosVertexTorus(&kOrigin, r, rc, &near, &nearTip, &touched), 0);
    EXPECT_NEAR(answer.tip.z, nearTip.z, 1e-12);
  }
}

TEST(TPosCornerOnEdgeTest, LimitsOfTheCornerRadius) {
  std::mt19937 random(5517);
  std::uniform_real_distribution<double> coordinate(-8, 8), height(-5, 5);
  for (int32_t i = 0; i < 200; ++i) {
    const POINT3_t a{coordinate(random), coordinate(random), height(random)};
    const POINT3_t b{coordinate(random), coordinate(random), height(random)};
    // No corner: a flat end; a corner as wide as the radius: a ball.
    const EdgeAnswer asFlat = Drop(Corner(4, 0), kOrigin, a, b), flat = Drop(Flat(4), kOrigin, a, b);
    EXPECT_EQ(asFlat.kind != 0, flat.kind != 0);
    if (flat.kind != 0) {
      EXPECT_NEAR(asFlat.tip.z, flat.tip.z, 1e-9);
    }
    const EdgeAnswer asBall = Drop(Corner(4, 4), kOrigin, a, b), ball = Drop(Ball(4), kOrigin, a, b);
    EXPECT_EQ(asBall.kind != 0, ball.kind != 0);
    if (ball.kind != 0) {
      EXPECT_NEAR(asBall.tip.z, ball.tip.z, 1e-6);
    }
  }
}

// Every shape rests on the upper end of an edge parallel to its axis.
TEST(TPosDropToEdgeTest, VerticalEdgeRestsOnItsUpperEnd) {
  const MillSpec specs[] = {
      {MILL_FLAT, 10, 0, 20, 60, 0, 20},       {MILL_BALL, 10, 5, 20, 60, 0, 20},
      {MILL_BULL, 10, 2, 20, 60, 0, 20},       {MILL_RESERVED, 10, 8, 20, 60, 0, 20},
      {MILL_TAPER_TIP, 4, 0, 20, 60, 10, 20},  {MILL_TAPER_BALL, 0, 3, 20, 60, 10, 20},
      {MILL_TAPER_BULL, 4, 1, 20, 60, 10, 20}, {MILL_TAPER_POINT, 0, 0, 20, 60, 10, 20},
  };
  for (const MillSpec& spec : specs) {
    const MillPtr tool(MakeMill(spec));
    ASSERT_NE(tool, nullptr);
    SCOPED_TRACE(tool->type);
    for (double d : {0.5, 1.5, 2.9, 4.2}) {
      const POINT3_t low{d, 0, 1}, high{d, 0, 9};
      const SurfaceProfile profile = ToolProfile(*tool);
      double lift = 0;
      const bool reaches = profile(d, &lift);
      for (int32_t order = 0; order < 2; ++order) {
        const EdgeAnswer answer = Drop(ToolOnEdge(tool.get()), kOrigin, order ? high : low, order ? low : high);
        ASSERT_EQ(answer.kind != 0, reaches) << d;
        if (!reaches) continue;
        EXPECT_EQ(answer.kind, order ? 1 : 2);
        ExpectPoint(answer.contact, high);
        EXPECT_NEAR(answer.tip.z, 9 - lift, 1e-9) << d;
      }
    }
  }
}

// An edge whose ends coincide is a point: the shapes rest on it when it lies
// within reach, else report no contact; never a NaN.
TEST(TPosDropToEdgeTest, DegenerateEdgeIsAPoint) {
  const MillPtr bull(MakeMill({MILL_BULL, 10, 2, 20, 60, 0, 20}));
  const MillPtr cone(MakeMill({MILL_TAPER_POINT, 0, 0, 20, 60, 10, 20}));
  for (const EdgeTest& test : {Flat(5), Ball(5), Corner(5, 2), ToolOnEdge(bull.get()), ToolOnEdge(cone.get())}) {
    const POINT3_t near{1, 2, 3}, far{9, 0, 3};
    const EdgeAnswer on = Drop(test, kOrigin, near, near);
    EXPECT_EQ(on.kind, 1);
    ExpectPoint(on.contact, near, 0);
    EXPECT_FALSE(std::isnan(on.tip.z));
    EXPECT_LE(on.tip.z, 3);
    const EdgeAnswer off = Drop(test, kOrigin, far, far);
    EXPECT_EQ(off.kind, 0);
    EXPECT_EQ(off.tip.z, TPOS_NO_CONTACT_Z);
  }
}

// A tapered flat tool whose tip flat has radius 0 is the pointed cone.
TEST(TPosDropToEdgeTest, TaperedFlatWithoutTipFlatIsThePointedCone) {
  const MillPtr pointed(MakeMill({MILL_TAPER_POINT, 0, 0, 20, 60, 15, 20}));
  MillPtr flatInput(MakeMill({MILL_TAPER_POINT, 0, 0, 20, 60, 15, 20}));
  flatInput->type = MILL_TAPER_FLAT_INPUT;
  ASSERT_EQ(flatInput->cornerOuterRadius, 0);
  std::mt19937 random(5522);
  std::uniform_real_distribution<double> coordinate(-6, 6), height(-10, 10);
  for (int32_t i = 0; i < 200; ++i) {
    const POINT3_t a{coordinate(random), coordinate(random), height(random)};
    const POINT3_t b{coordinate(random), coordinate(random), height(random)};
    const EdgeAnswer cone = Drop(ToolOnEdge(pointed.get()), kOrigin, a, b);
    const EdgeAnswer flat = Drop(ToolOnEdge(flatInput.get()), kOrigin, a, b);
    EXPECT_EQ(flat.kind != 0, cone.kind != 0) << i;
    EXPECT_NEAR(flat.tip.z, cone.tip.z, 1e-12) << i;
  }
}

TEST(TPosDropToEdgeTest, TaperedTipAgainstCone) {
  const MillPtr tool(MakeMill({MILL_TAPER_TIP, 4, 0, 20, 60, 10, 20}));
  ASSERT_EQ(tool->type, MILL_TAPER_TIP);
  // Sloped gently: the flat tip; steeply: the cone rises above it.
  const EdgeAnswer gentle = Drop(ToolOnEdge(tool.get()), kOrigin, {-10, 1, 0}, {10, 1, 1});
  EXPECT_EQ(gentle.kind, 3);
  const double rim = std::sqrt(4.0 - 1.0);
  EXPECT_NEAR(gentle.tip.z, 0.5 + rim / 20, 1e-12);
  // Steeper than the side: the top circle rests on the edge.
  const EdgeAnswer steep = Drop(ToolOnEdge(tool.get()), kOrigin, {-10, 1, 0}, {10, 1, 200});
  const double flatTip = 100 + 10 * rim;
  EXPECT_GT(steep.tip.z, flatTip + 1e-3);
  int32_t found = 0;
  const double exact =
      BruteDropOnSegment(ToolProfile(*tool), ToolReach(*tool), kOrigin, {-10, 1, 0}, {10, 1, 200}, &found);
  EXPECT_NEAR(steep.tip.z, exact, 1e-8);
}

TEST(TPosDropToEdgeTest, ShankOnlyContact) {
  const MillPtr tool(MakeMill({MILL_FLAT, 10, 0, 20, 60, 0, 25, 20}));
  ASSERT_EQ(tool->shoulderLength, 25);
  // Plan distance 7: beyond the cutter, within the shank.
  const EdgeAnswer answer = Drop(ToolOnEdge(tool.get()), kOrigin, {-20, 7, 3}, {20, 7, 3});
  EXPECT_EQ(answer.kind, 3);
  EXPECT_EQ(answer.shank, 1);
  EXPECT_NEAR(answer.tip.z, 3 - 25, 1e-12);
  // Within the cutter the cutter wins.
  const EdgeAnswer cutter = Drop(ToolOnEdge(tool.get()), kOrigin, {-20, 3, 3}, {20, 3, 3});
  EXPECT_EQ(cutter.shank, 0);
  EXPECT_NEAR(cutter.tip.z, 3, 1e-12);
}

TEST(TPosDropToEdgeTest, TypeWithoutTestTouchesOnlyWithItsShank) {
  const MillPtr plain(MakeMill({MILL_USER_PROFILE, 10, 0, 20, 60, 0, 20}));
  MillPtr wide(MakeMill({MILL_USER_PROFILE, 10, 0, 20, 60, 0, 25, 20}));
  ASSERT_NE(plain, nullptr);
  ASSERT_NE(wide, nullptr);
  const EdgeAnswer none = Drop(ToolOnEdge(plain.get()), kOrigin, {-20, 1, 3}, {20, 1, 3});
  EXPECT_EQ(none.kind, 0);
  EXPECT_EQ(none.shank, 0);
  EXPECT_EQ(none.tip.z, TPOS_NO_CONTACT_Z);
  const EdgeAnswer shank = Drop(ToolOnEdge(wide.get()), kOrigin, {-20, 1, 3}, {20, 1, 3});
  EXPECT_EQ(shank.kind, 3);
  EXPECT_EQ(shank.shank, 1);
  EXPECT_NEAR(shank.tip.z, 3 - 25, 1e-12);
}

// The single-shape tests against a dense sampling of the edge: the exact
// highest tip (never below it: a gouge; never above it: material left), and
// a contact that lies on the tool at that tip.
// The entry for a caller's own points answers as the checked one, bit for
// bit, and leaves the contact unwritten without a contact: edges across,
// beside and beyond the ball, vertical and steep ones among them.
TEST(TPosBallOnEdgeTest, OwnEdgeEntryAnswersAsTheCheckedOne) {
  std::mt19937 random(4127);
  std::uniform_real_distribution<double> coordinate(-6, 6), unit(0, 1);
  int32_t touching = 0, missing = 0;
  for (int32_t i = 0; i < 400; ++i) {
    const POINT3_t a{coordinate(random), coordinate(random), coordinate(random)};
    POINT3_t b{coordinate(random), coordinate(random), coordinate(random)};
    if (i % 5 == 0) b.x = a.x, b.y = a.y;
    if (i % 7 == 0) b.z = a.z + 60 * (unit(random) - 0.5);
    const POINT3_t q{coordinate(random), coordinate(random), 3};
    const double r = 1 + 4 * unit(random);
    const EdgeAnswer checked = Drop(Ball(r), q, a, b);
    EdgeAnswer own;
    ASSERT_EQ(TPosBallOnOwnEdge(q, r, a, b, &own.contact, &own.tip, &own.kind), 0);
    EXPECT_EQ(own.kind, checked.kind) << i;
    EXPECT_EQ(std::memcmp(&own.tip, &checked.tip, sizeof(POINT3_t)), 0) << i;
    EXPECT_EQ(std::memcmp(&own.contact, &checked.contact, sizeof(POINT3_t)), 0) << i;
    ++(checked.kind != 0 ? touching : missing);
  }
  EXPECT_GT(touching, 100);
  EXPECT_GT(missing, 50);
}

TEST(TPosEdgeShapesTest, MatchBruteForceOnRandomEdges) {
  std::mt19937 random(5518);
  std::uniform_real_distribution<double> coordinate(-9, 9), height(-6, 6), unit(0, 1);
  struct Shape {
    const char* name;
    EdgeTest test;
    SurfaceProfile profile;
    double reach;
    double below = 1e-9;  // how far below the exact tip a search may stop
  };
  const MillPtr cone(MakeMill({MILL_TAPER_BULL, 2, 1.5, 12, 60, 20, 12}));
  std::vector<Shape> shapes = {
      {"flat", Flat(4), FlatProfile(4), 4},
      {"ball", Ball(4), BallProfile(4), 4},
      {"corner", Corner(5, 1.5), CornerProfile(5, 1.5), 5, 1e-8},
      {"corner small", Corner(5, 0.1), CornerProfile(5, 0.1), 5, 1e-8},
      {"cone",
       [&](const POINT3_t* q, const POINT3_t* a, const POINT3_t* b, EdgeAnswer* out) {
         return TPosConeOnEdge(q, cone.get(), a, b, &out->contact, &out->tip, &out->kind);
       },
       ConeProfile(cone->taperBaseRadius, cone->fluteTopRadius, cone->cornerTopHeight, cone->taperHeight),
       cone->fluteTopRadius},
      {"frustum",
       [](const POINT3_t* q, const POINT3_t* a, const POINT3_t* b, EdgeAnswer* out) {
         return TPosFrustumOnLine(q, 1, 6, 3, a, b, &out->contact, &out->tip, &out->kind);
       },
       [](double rho, double* h) { return rho <= 1 ? (*h = 0, true) : ConeProfile(1, 6, 0, 3)(rho, h); }, 6},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    int32_t touching = 0;
    for (int32_t i = 0; i < 300; ++i) {
      POINT3_t a{coordinate(random), coordinate(random), height(random)};
      POINT3_t b{coordinate(random), coordinate(random), height(random)};
      if (i % 4 == 0) b.z = a.z + 60 * (unit(random) - 0.5);  // steeper than any side
      const EdgeAnswer answer = Drop(shape.test, kOrigin, a, b);
      int32_t found = 0;
      const double exact = BruteDropOnSegment(shape.profile, shape.reach, kOrigin, a, b, &found);
      ASSERT_FALSE(std::isnan(answer.tip.z));
      if (found == 0) {
        EXPECT_EQ(answer.kind, 0) << i;
        continue;
      }
      ASSERT_NE(answer.kind, 0) << i;
      ++touching;
      EXPECT_GE(answer.tip.z, exact - shape.below) << i << ": the tool cuts into the edge";
      EXPECT_LE(answer.tip.z, exact + 1e-6) << i << ": the tool hangs above the edge";
      if (answer.kind == 1) {
        ExpectPoint(answer.contact, a, 0);
      } else if (answer.kind == 2) {
        ExpectPoint(answer.contact, b, 0);
      }
      const double rho = std::hypot(answer.contact.x, answer.contact.y);
      // On the tool: its lift there (a contact on a circle where two pieces
      // meet may round to either side).
      double lift = 0;
      const bool onTool =
          shape.profile(rho, &lift) || shape.profile(rho + 1e-9, &lift) || shape.profile(rho - 1e-9, &lift);
      EXPECT_TRUE(onTool && rho <= shape.reach + 1e-9) << i;
      EXPECT_NEAR(answer.contact.z - answer.tip.z, lift, 1e-6) << i << ": the contact is not on the tool";
    }
    EXPECT_GT(touching, 100);
  }
}

// The least radius at which reaches holds, reaches failing for the radius one
// unit in the last place below it: searched by such steps from start.
double LeastReachingRadius(double start, const std::function<bool(double)>& reaches) {
  double radius = start;
  while (reaches(radius)) radius = std::nextafter(radius, 0.0);
  while (!reaches(radius)) radius = std::nextafter(radius, DBL_MAX);
  return radius;
}

// The flat end's rim and the ball's equator first reach an edge at its point
// nearest the axis in plan, the distance and parameter of
// CvClosestPointOnSegment2D (beside the segment or past either end): one unit
// in the last place below the least radius its distance lets them reach,
// nothing; at that radius the contact at that point, bit for bit. Distances
// stay below 3: the ball's equator test takes a squared difference within
// 1e-14 as a touch, which a step in the radius then keeps.
TEST(TPosEdgeShapesTest, RimAndEquatorFirstReachThePlanNearestPoint) {
  std::mt19937 random(8311);
  std::uniform_real_distribution<double> coordinate(-1, 1), height(-1, 1);
  for (int32_t i = 0; i < 2000; ++i) {
    const POINT3_t a{coordinate(random), coordinate(random), height(random)};
    const POINT3_t b{coordinate(random), coordinate(random), height(random)};
    const POINT3_t q{coordinate(random), coordinate(random), 0};
    POINT3_t foot{};
    double s = 0, nearest = 0;
    ASSERT_EQ(CvClosestPointOnSegment2D(&q, &a, &b, &foot, &s, &nearest), 0);
    const POINT3_t at{a.x + s * (b.x - a.x), a.y + s * (b.y - a.y), a.z + s * (b.z - a.z)};
    const int32_t kind = s == 0 ? 1 : (s == 1 ? 2 : 3);
    struct Shape {
      const char* name;
      std::function<EdgeTest(double)> make;
      std::function<bool(double)> reaches;
      bool ball;
    };
    const Shape shapes[] = {
        {"flat", Flat, [&](double r) { return !(nearest >= r + TPOS_LENGTH_TOL); }, false},
        {"ball", Ball, [&](double r) { return !(nearest * nearest >= r * r + TPOS_SQUARED_TOL); }, true},
    };
    for (const Shape& shape : shapes) {
      SCOPED_TRACE(testing::Message() << shape.name << " " << i);
      const double radius = LeastReachingRadius(nearest, shape.reaches);
      EXPECT_EQ(Drop(shape.make(std::nextafter(radius, 0.0)), q, a, b).kind, 0);
      const EdgeAnswer answer = Drop(shape.make(radius), q, a, b);
      ASSERT_EQ(answer.kind, kind);
      EXPECT_EQ(answer.contact.x, at.x);
      EXPECT_EQ(answer.contact.y, at.y);
      EXPECT_EQ(answer.contact.z, at.z);
      EXPECT_EQ(answer.tip.z, shape.ball ? at.z - radius : at.z);
    }
  }
}

// The corner's search against the exact highest tip over the line: never
// above it, within 1e-6 below it.
TEST(TPosCornerOnLineTest, ConvergesOnTheExactContact) {
  std::mt19937 random(5519);
  std::uniform_real_distribution<double> angle(0, 6.283185307179586), offset(0, 1), slope(-3, 3), size(0.05, 1);
  int32_t touching = 0;
  for (int32_t i = 0; i < 400; ++i) {
    const double radius = 2 + 6 * offset(random), cornerRadius = radius * size(random);
    const double distance = radius * offset(random), direction = angle(random), rise = slope(random);
    // A line at the distance from the axis, long enough to cross the outer circle.
    const POINT3_t foot{distance * std::cos(direction), distance * std::sin(direction), 2};
    const POINT3_t along{-std::sin(direction), std::cos(direction), rise};
    const POINT3_t a = Vec3AddScaled(foot, -30, along), b = Vec3AddScaled(foot, 30, along);
    POINT3_t contact{}, tip{};
    int32_t touched = 0, count = 0;
    ASSERT_EQ(TPosCornerOnLinePasses(&kOrigin, radius, cornerRadius, &a, &b, &contact, &tip, &touched, &count), 0);
    ASSERT_EQ(touched, 1) << i;
    ++touching;
    int32_t found = 0;
    const double exact = BruteDropOnSegment(CornerProfile(radius, cornerRadius), radius, kOrigin, a, b, &found);
    EXPECT_LE(tip.z, exact + 1e-9) << i;
    EXPECT_GE(tip.z, exact - 1e-6) << i;
    EXPECT_LE(count, 200);
  }
  EXPECT_EQ(touching, 400);
}

TEST(TPosCornerOnLineTest, ContactBeyondTheSegmentIsNoTouch) {
  POINT3_t contact{}, tip{};
  int32_t touched = 7;
  const POINT3_t a{-20, 4, 0}, b{0.5, 4, 30};
  ASSERT_EQ(TPosCornerOnLine(&kOrigin, 5, 2, &a, &b, &contact, &tip, &touched), 0);
  EXPECT_EQ(touched, 0);
  EXPECT_EQ(tip.z, TPOS_NO_CONTACT_Z);
}

TEST(TPosCornerOnLineTest, TangentPlanesReachTheSameContact) {
  std::mt19937 random(5520);
  std::uniform_real_distribution<double> coordinate(-3, 3), rise(-2, 2);
  int32_t agreed = 0;
  for (int32_t i = 0; i < 100; ++i) {
    const POINT3_t a{-10, coordinate(random), 0}, b{10, coordinate(random), 20 * rise(random)};
    POINT3_t searchContact{}, searchTip{}, planeContact{}, planeTip{};
    int32_t searched = 0, byPlanes = 0;
    ASSERT_EQ(TPosCornerOnLine(&kOrigin, 5, 1.5, &a, &b, &searchContact, &searchTip, &searched), 0);
    ASSERT_EQ(TPosCornerOnLineByPlanes(&kOrigin, 5, 1.5, &a, &b, &planeContact, &planeTip, &byPlanes), 0);
    if (searched != 1 || byPlanes != 1) continue;
    ++agreed;
    EXPECT_NEAR(planeTip.z, searchTip.z, 1e-5) << i;
  }
  EXPECT_GT(agreed, 50);
}

TEST(TPosCircleOnLineTest, HigherAndLowerMeetingPoints) {
  POINT3_t point{}, tip{};
  int32_t found = 0;
  const POINT3_t a{-10, 3, 0}, b{10, 3, 20};
  ASSERT_EQ(TPosCircleOnLineHigh(&kOrigin, 5, &a, &b, &point, &tip, &found), 0);
  EXPECT_EQ(found, 1);
  ExpectPoint(point, {4, 3, 14});
  EXPECT_EQ(tip.z, point.z);
  ASSERT_EQ(TPosCircleOnLineLow(&kOrigin, 5, &a, &b, &point, &tip, &found), 0);
  ExpectPoint(point, {-4, 3, 6});
  // Beyond the segment's ends too: the line is unbounded.
  const POINT3_t c{-1, 3, 0}, d{1, 3, 2};
  ASSERT_EQ(TPosCircleOnLineHigh(&kOrigin, 5, &c, &d, &point, &tip, &found), 0);
  ExpectPoint(point, {4, 3, 5});
  const POINT3_t e{-1, 6, 0}, f{1, 6, 2}, g{1, 1, 0}, h{1, 1, 5};
  ASSERT_EQ(TPosCircleOnLineHigh(&kOrigin, 5, &e, &f, &point, &tip, &found), 0);
  EXPECT_EQ(found, 0);
  ASSERT_EQ(TPosCircleOnLineHigh(&kOrigin, 5, &g, &h, &point, &tip, &found), 0);
  EXPECT_EQ(found, 0);
}

TEST(TPosConeOnEdgeSampledTest, NeverAboveTheExactCone) {
  const MillPtr tool(MakeMill({MILL_TAPER_TIP, 2, 0, 15, 60, 15, 15}));
  std::mt19937 random(5521);
  std::uniform_real_distribution<double> coordinate(-6, 6), height(-10, 10);
  for (int32_t i = 0; i < 100; ++i) {
    const POINT3_t a{coordinate(random), coordinate(random), height(random)};
    const POINT3_t b{coordinate(random), coordinate(random), height(random)};
    EdgeAnswer sampled, exact;
    ASSERT_EQ(TPosConeOnEdgeSampled(&kOrigin, tool.get(), &a, &b, &sampled.contact, &sampled.tip, &sampled.kind), 0);
    ASSERT_EQ(TPosConeOnEdge(&kOrigin, tool.get(), &a, &b, &exact.contact, &exact.tip, &exact.kind), 0);
    if (sampled.kind == 0) continue;
    ASSERT_NE(exact.kind, 0);
    EXPECT_LE(sampled.tip.z, exact.tip.z + 1e-9);
    EXPECT_GE(sampled.tip.z, exact.tip.z - MathDistance(a, b) / 100 * 10);
  }
}

TEST(TPosLineTest, InputsStayAndNullsAreRefused) {
  const MillPtr tool(MakeMill({MILL_TAPER_BULL, 2, 1, 15, 60, 10, 15, 20}));
  const POINT3_t q{0.5, 0.25, 3}, a{-3, 1, 2}, b{4, -1, 5};
  const POINT3_t q0 = q, a0 = a, b0 = b;
  EdgeAnswer out, copy;
  ASSERT_EQ(TPosDropToEdge(&q, tool.get(), &a, &b, &out.contact, &out.tip, &out.kind, &out.shank), 0);
  ASSERT_EQ(TPosDropToEdgeCopy(&q, tool.get(), &a, &b, &copy.contact, &copy.tip, &copy.kind, &copy.shank), 0);
  EXPECT_EQ(std::memcmp(&q, &q0, sizeof q), 0);
  EXPECT_EQ(std::memcmp(&a, &a0, sizeof a), 0);
  EXPECT_EQ(std::memcmp(&b, &b0, sizeof b), 0);
  EXPECT_EQ(out.kind, copy.kind);
  EXPECT_EQ(out.tip.z, copy.tip.z);
  // Outputs may share storage with the ends.
  POINT3_t shared = a;
  int32_t kind = 0, shank = 0;
  ASSERT_EQ(TPosDropToEdge(&q, tool.get(), &shared, &b, &shared, &out.tip, &kind, &shank), 0);
  EXPECT_EQ(out.tip.z, copy.tip.z);

  ScopedErrorRecorder errors;
  EXPECT_EQ(TPosDropToEdge(&q, nullptr, &a, &b, &out.contact, &out.tip, &out.kind, &out.shank), -2);
  EXPECT_EQ(TPosFlatOnEdge(&q, 1, &a, nullptr, &out.contact, &out.tip, &out.kind), -2);
  EXPECT_EQ(TPosCornerOnLine(nullptr, 1, 0.5, &a, &b, &out.contact, &out.tip, &out.kind), -2);
  EXPECT_EQ(errors.Codes(), (std::vector<int32_t>{-2, -2, -2, -2}));
}

}  // namespace
