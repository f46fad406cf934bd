/*
 * Drops tool ends and whole mills along z onto an infinite plane and checks the resting tip, the
 * contact point and the touched flag. Small factories wrap each plane test in one common
 * signature, so a single loop can run the same query over several shapes. Expected values come
 * from worked geometry, from shapes that must agree in a limit, or from measuring the gap between
 * the tool's surface and a large triangle cut from the plane. Other cases pin down what is left
 * unwritten when a plane is too steep, a tool has no test or an argument is null.
 */
#include "tposplane.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <random>

#include "error_recorder.h"
#include "mtool_fixture.h"
#include "mtoolquery.h"
#include "tpos_fixture.h"
#include "tposshape.h"

namespace {

// Every field starts at -7, a value no case here expects as a result, so a test can tell an output
// that was left alone from one that was written.
struct PlaneAnswer {
  POINT3_t contact{-7, -7, -7};
  POINT3_t tip{-7, -7, -7};
  int32_t touched = -7;
};

using PlaneTest = std::function<int32_t(const POINT3_t*, const POINT3_t*, const POINT3_t*, PlaneAnswer*)>;

PlaneTest Flat(double r) {
  return [r](const POINT3_t* q, const POINT3_t* p0, const POINT3_t* n, PlaneAnswer* out) {
    return TPosFlatOnPlane(q, r, p0, n, &out->contact, &out->tip, &out->touched);
  };
}
PlaneTest Ball(double r) {
  return [r](const POINT3_t* q, const POINT3_t* p0, const POINT3_t* n, PlaneAnswer* out) {
    return TPosBallOnPlane(q, r, p0, n, &out->contact, &out->tip, &out->touched);
  };
}
PlaneTest Corner(double r, double rc) {
  return [r, rc](const POINT3_t* q, const POINT3_t* p0, const POINT3_t* n, PlaneAnswer* out) {
    return TPosCornerOnPlane(q, r, rc, p0, n, &out->contact, &out->tip, &out->touched);
  };
}
// The closure keeps only the raw pointer, so the mill must outlive it; callers hold the MillPtr in
// a local for the whole test.
PlaneTest Tool(const MILLTOOL_t* tool) {
  return [tool](const POINT3_t* q, const POINT3_t* p0, const POINT3_t* n, PlaneAnswer* out) {
    return TPosDropToPlane(q, tool, p0, n, &out->contact, &out->tip, &out->touched);
  };
}

// Starts from a fresh answer on each call, so nothing carries over between drops. A nonzero status
// is recorded as a failure but the answer is still returned, and the caller's checks go on.
PlaneAnswer Drop(const PlaneTest& test, const POINT3_t& q, const POINT3_t& p0, const POINT3_t& n) {
  PlaneAnswer answer;
  EXPECT_EQ(test(&q, &p0, &n, &answer), 0);
  return answer;
}

// Solves n · (p - p0) = 0 for z. The normal needs no unit length and may point down, as scale and
// sign cancel in the quotient, but n.z must not be 0.
double PlaneHeight(const POINT3_t& p0, const POINT3_t& n, double x, double y) {
  return p0.z - (n.x * (x - p0.x) + n.y * (y - p0.y)) / n.z;
}

// A triangle of the plane wide enough to hold the tool's footprint.
std::vector<Triangle> PlaneAround(const POINT3_t& q, const POINT3_t& p0, const POINT3_t& n, double reach) {
  // With q as origin the right angle lies at (-d, -d) and the long side on x + y = 2d, about 1.41
  // d away, so a circle of radius d around q fits inside. A reach of 5 gives d = 21 and legs of
  // 84.
  const double d = 4 * reach + 1;
  Triangle t{POINT3_t{q.x - d, q.y - d, 0}, POINT3_t{q.x + 3 * d, q.y - d, 0}, POINT3_t{q.x - d, q.y + 3 * d, 0}};
  for (POINT3_t& corner : t) corner.z = PlaneHeight(p0, n, corner.x, corner.y);
  return {t};
}

const double kHalf = std::sqrt(0.5);

TEST(TPosPlaneTest, WorkedCases) {
  const POINT3_t q{0, 0, 0}, origin{0, 0, 0}, level{0, 0, 1}, slope{-kHalf, 0, kHalf};
  // The plane's point lies away from the query in plan, so a contact at x = 0 shows that the
  // result follows the query and not p0.
  const POINT3_t high{3, 4, 10};
  // A level plane at 10: every end rests straight under the query.
  for (const PlaneTest& test : {Flat(5), Ball(5), Corner(5, 2)}) {
    const PlaneAnswer answer = Drop(test, q, high, level);
    EXPECT_EQ(answer.touched, 1);
    EXPECT_NEAR(answer.tip.z, 10, 1e-12);
    EXPECT_NEAR(answer.contact.x, 0, 1e-12);
    EXPECT_NEAR(answer.contact.z, 10, 1e-12);
  }
  // 45 degrees (z = x): a ball touches at x = 5 sin 45, a flat end at x = 5.
  PlaneAnswer answer = Drop(Ball(5), q, origin, slope);
  EXPECT_NEAR(answer.contact.x, 5 * kHalf, 1e-12);
  // The centre sits 5 / cos 45 = 7.071 above the plane at the query, so the tip is at 2.071: the
  // contact height 3.536 less the 1.464 by which the ball curves up there.
  EXPECT_NEAR(answer.tip.z, 5 * kHalf - 5 * (1 - kHalf), 1e-12);
  answer = Drop(Flat(5), q, origin, slope);
  EXPECT_NEAR(answer.contact.x, 5, 1e-12);
  EXPECT_NEAR(answer.tip.z, 5, 1e-12);
  EXPECT_EQ(answer.tip.x, 0);
  // A downward normal describes the same plane.
  for (const PlaneTest& test : {Flat(5), Ball(5), Corner(5, 2)}) {
    const PlaneAnswer up = Drop(test, q, origin, slope), down = Drop(test, q, origin, MathScale(slope, -1));
    // Compared exactly: flipping the normal must not change even the last bit of the height.
    EXPECT_EQ(up.tip.z, down.tip.z);
  }
}

// A corner of radius 0 is a flat end, one as wide as the radius a ball; a
// tapered flat tool whose tip flat has radius 0 is the pointed cone.
TEST(TPosPlaneTest, LimitsOfTheShapes) {
  const MillPtr pointed = MakeMill({MILL_TAPER_POINT, 0, 0, 20, 60, 15, 20});
  MillPtr flatInput = MakeMill({MILL_TAPER_POINT, 0, 0, 20, 60, 15, 20});
  // Only the type changes after the build, so both mills keep the same dimensions and any
  // difference comes from how the type is handled.
  flatInput->type = MILL_TAPER_FLAT_INPUT;
  std::mt19937 random(5514);
  const POINT3_t q{0.5, -1, 0}, p0{2, 3, 1};
  for (int32_t i = 0; i < 200; ++i) {
    POINT3_t n = RandomUnitVector(random);
    // Heights grow with 1 / n.z, so close to vertical an absolute tolerance of 1e-12 would no
    // longer be meaningful.
    if (std::fabs(n.z) < 0.01) continue;
    EXPECT_NEAR(Drop(Corner(4, 0), q, p0, n).tip.z, Drop(Flat(4), q, p0, n).tip.z, 1e-12) << i;
    EXPECT_NEAR(Drop(Corner(4, 4), q, p0, n).tip.z, Drop(Ball(4), q, p0, n).tip.z, 1e-12) << i;
    EXPECT_NEAR(Drop(Tool(flatInput.get()), q, p0, n).tip.z, Drop(Tool(pointed.get()), q, p0, n).tip.z, 1e-12) << i;
  }
}

TEST(TPosPlaneTest, TaperedFlatOnSteepAndShallowPlanes) {
  const MillPtr tool = MakeMill({MILL_TAPER_TIP, 4, 0, 20, 60, 10, 20});
  const POINT3_t q{1, 1, 0}, origin{0, 0, 0};
  // Steeper than the taper: the top circle; shallower: the tip flat.
  const double steep = 85 * 3.141592653589793 / 180, shallow = 30 * 3.141592653589793 / 180;
  const POINT3_t steepNormal{-std::sin(steep), 0, std::cos(steep)};
  const POINT3_t shallowNormal{-std::sin(shallow), 0, std::cos(shallow)};
  PlaneAnswer answer = Drop(Tool(tool.get()), q, origin, steepNormal);
  EXPECT_EQ(answer.touched, 1);
  // The plane rises towards +x, so the contact is on that side of the top circle, 20 above the
  // tip; hence the plane's height there less 20.
  EXPECT_NEAR(answer.tip.z, PlaneHeight(origin, steepNormal, q.x + tool->fluteTopRadius, q.y) - 20, 1e-9);
  answer = Drop(Tool(tool.get()), q, origin, shallowNormal);
  // The tip flat has diameter 4, so its uphill rim is at q.x + 2 = 3 and the tip at 3 tan 30 =
  // 1.732.
  EXPECT_NEAR(answer.tip.z, PlaneHeight(origin, shallowNormal, q.x + 2, q.y), 1e-9);
  // Over a level plane the tip shape (at the plane) beats the cone (below it).
  const MillPtr ball = MakeMill({MILL_TAPER_BALL, 0, 3, 20, 60, 10, 20});
  answer = Drop(Tool(ball.get()), q, POINT3_t{0, 0, 4}, POINT3_t{0, 0, 1});
  EXPECT_NEAR(answer.tip.z, 4, 1e-12);
}

// A corner end far from the triangle's first corner over a plane tilted by
// 5e-4 rad: the plane is not level, and the tip follows it there.
TEST(TPosPlaneTest, SlightlyTiltedPlaneUnderCornerEnd) {
  const double tilt = 5e-4;
  const POINT3_t q{100, 0, 0}, origin{0, 0, 0}, n{-std::sin(tilt), 0, std::cos(tilt)};
  const MillPtr bull = MakeMill({MILL_BULL, 10, 1, 20, 60, 0, 20});
  const MillPtr taper = MakeMill({MILL_TAPER_BULL, 4, 1, 20, 60, 10, 20});
  for (const MILLTOOL_t* tool : {bull.get(), taper.get()}) {
    SCOPED_TRACE(tool->type);
    const PlaneAnswer answer = Drop(Tool(tool), q, origin, n);
    ASSERT_EQ(answer.touched, 1);
    // At x = 100 the plane has risen to about 0.05; taking it as level through the origin would
    // give 0.
    EXPECT_GT(answer.tip.z, 0.04);
    int32_t found = 0;
    const POINT3_t tip{q.x, q.y, answer.tip.z};
    const double gap = ToolSurfaceMinimumGap(*tool, tip, PlaneAround(q, origin, n, ToolReach(*tool)), &found);
    ASSERT_EQ(found, 1);
    // The lower bound rules out cutting into the plane, the upper one hovering above it.
    EXPECT_GE(gap, -1e-9);
    EXPECT_LE(gap, 1e-6);
  }
}

TEST(TPosPlaneTest, NearlyVerticalPlanes) {
  // The x component makes the normal unit length, since 4e-7 squared is 16e-14. The query's z of
  // 33 is distinctive, so finding it in the tip shows it was copied from there.
  const POINT3_t q{1, 2, 33}, origin{0, 0, 0}, n{-std::sqrt(1 - 16e-14), 0, 4e-7};
  const MillPtr cone = MakeMill({MILL_TAPER_POINT, 0, 0, 20, 60, 10, 20});
  for (const PlaneTest& test : {Flat(5), Corner(5, 2), Tool(cone.get())}) {
    const PlaneAnswer answer = Drop(test, q, origin, n);
    EXPECT_EQ(answer.touched, 0);
    EXPECT_EQ(answer.tip.z, 33);
    EXPECT_EQ(answer.tip.x, -7) << "only the tip's z is written";
    EXPECT_EQ(answer.contact.x, -7);
  }
  // The ball's limit is 1e-14.
  EXPECT_EQ(Drop(Ball(5), q, origin, n).touched, 1);
  const PlaneAnswer vertical = Drop(Ball(5), q, origin, POINT3_t{1, 0, 0});
  EXPECT_EQ(vertical.touched, 0);
  EXPECT_EQ(vertical.tip.z, 33);
}

TEST(TPosPlaneTest, ShankAndTypesWithoutTest) {
  const MillPtr wide = MakeMill({MILL_FLAT, 10, 0, 20, 60, 0, 25, 20});
  const MillPtr profile = MakeMill({MILL_USER_PROFILE, 10, 0, 20, 60, 0, 20});
  const POINT3_t q{0, 0, 0}, p0{5, 5, 3}, level{0, 0, 1}, vertical{0, 1, 0};
  PlaneAnswer answer;
  ASSERT_EQ(TPosDropShankToPlane(&q, wide.get(), &p0, &level, &answer.contact, &answer.tip, &answer.touched), 0);
  EXPECT_EQ(answer.touched, 1);
  // The shank, 20 wide against the cutter's 10, begins 25 above the tip, so resting it on the
  // plane at 3 puts the tip at -22.
  EXPECT_NEAR(answer.tip.z, 3 - 25, 1e-12);
  // Back to -7, or the values of the drop before would hide whether this one writes anything.
  answer = PlaneAnswer{};
  ASSERT_EQ(TPosDropShankToPlane(&q, wide.get(), &p0, &vertical, &answer.contact, &answer.tip, &answer.touched), 0);
  // Unlike the cutter tests above, which report 0 and the query's z on a vertical plane, the shank
  // test reports -1 and leaves the tip alone.
  EXPECT_EQ(answer.touched, -1);
  EXPECT_EQ(answer.tip.z, -7);
  answer = Drop(Tool(profile.get()), q, p0, level);
  // A user profile has no plane test: the call still succeeds with status 0, and -1 tells this
  // apart from a miss.
  EXPECT_EQ(answer.touched, -1);
  EXPECT_EQ(answer.tip.z, -7);
  EXPECT_EQ(answer.contact.z, -7);
}

// Every tool on random planes: at the tip found no sample of its surface
// lies below the plane, and the nearest touches it.
TEST(TPosPlaneTest, ToolRestsOnRandomPlanes) {
  std::mt19937 random(5513);
  const int32_t types[] = {MILL_FLAT,       MILL_BALL,       MILL_BULL,        MILL_RESERVED, MILL_TAPER_FLAT_INPUT,
                           MILL_TAPER_BALL, MILL_TAPER_BULL, MILL_TAPER_POINT, MILL_TAPER_TIP};
  for (int32_t type : types) {
    for (int32_t wide = 0; wide < 2; ++wide) {
      SCOPED_TRACE(testing::Message() << "type " << type << " wide " << wide);
      const MillPtr tool(RandomDropTool(random, type, wide == 1));
      ASSERT_NE(tool, nullptr);
      for (int32_t i = 0; i < 12; ++i) {
        POINT3_t n = RandomUnitVector(random);
        // Leaves out steep planes, so that every remaining drop must touch, as asserted below.
        if (std::fabs(n.z) < 0.05) continue;
        const POINT3_t q{3, -2, 0}, p0{1, 1, 2};
        PlaneAnswer answer = Drop(Tool(tool.get()), q, p0, n);
        ASSERT_EQ(answer.touched, 1);
        if (wide == 1) {
          PlaneAnswer shank;
          ASSERT_EQ(TPosDropShankToPlane(&q, tool.get(), &p0, &n, &shank.contact, &shank.tip, &shank.touched), 0);
          ASSERT_EQ(shank.touched, 1);
          // The part that meets the plane first on the way down stops the tool, and that is the
          // one with the higher tip.
          if (shank.tip.z > answer.tip.z) answer = shank;
        }
        int32_t found = 0;
        const std::vector<Triangle> plane = PlaneAround(q, p0, n, ToolReach(*tool));
        const double gap = ToolSurfaceMinimumGap(*tool, answer.tip, plane, &found);
        ASSERT_EQ(found, 1);
        EXPECT_GE(gap, -1e-6) << i;
        // Looser than the lower bound because the surface is sampled: the nearest sample may lie
        // slightly beside the true contact.
        EXPECT_LE(gap, 1e-4) << i;
      }
    }
  }
}

TEST(TPosPlaneTest, NullArgumentsAreRefused) {
  ScopedErrorRecorder errors;
  const MillPtr tool = MakeMill({MILL_FLAT, 10, 0, 20, 60, 0, 20});
  const POINT3_t p{0, 0, 0}, n{0, 0, 1};
  PlaneAnswer out;
  EXPECT_EQ(TPosDropToPlane(&p, nullptr, &p, &n, &out.contact, &out.tip, &out.touched), -2);
  EXPECT_EQ(TPosDropShankToPlane(&p, tool.get(), &p, nullptr, &out.contact, &out.tip, &out.touched), -2);
  EXPECT_EQ(TPosTorusOnPlane(&p, 1, 1, &p, &n, nullptr, &out.tip, &out.touched), -2);
  // Each refused call reports exactly one error besides returning -2.
  EXPECT_EQ(errors.Codes().size(), 3u);
}

}  // namespace
