/*
 * Checks the geometry that ties together a mill's tip position, the point where it touches a
 * surface and the surface normal there. Normals point from the surface towards the tool, and the
 * tip is the contact plus an offset that depends on the tool and the normal. Fixed cases pin this
 * offset to worked numbers; random normals then test the functions against each other: contact to
 * tip and back, one offset reused for several contacts, and the normal recovered from tip and
 * contact. Results come back through pointers, so several tests preload them with values no
 * correct answer could have.
 */
#include "tposcont.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

#include "error_recorder.h"
#include "mtool_fixture.h"
#include "tpos_fixture.h"
#include "tposshape.h"

namespace {

// MakeMill, with the type set afterwards when one is given (the creator
// stores a tapered flat tool as 13 or 14).
MillPtr Mill(const MillSpec& spec, int32_t type = 0) {
  MillPtr tool = MakeMill(spec);
  // Type 0 keeps whatever the creator stored, and a null tool is passed through for the caller to
  // meet.
  if (tool != nullptr && type != 0) tool->type = type;
  return tool;
}

// One mill of every type with a contact shape, the wide-shanked ones too.
std::vector<MillPtr> ShapeTools() {
  std::vector<MillPtr> tools;
  tools.push_back(Mill({MILL_FLAT, 10, 0, 20, 60, 0, 20}));
  tools.push_back(Mill({MILL_BALL, 10, 5, 20, 60, 0, 20}));
  tools.push_back(Mill({MILL_BULL, 10, 2, 20, 60, 0, 20}));
  // Same dimensions as the last entry, but with the type forced, so both stored forms of the
  // tapered flat tool are covered.
  tools.push_back(Mill({MILL_TAPER_TIP, 4, 0, 20, 60, 10, 20}, MILL_TAPER_FLAT_INPUT));
  tools.push_back(Mill({MILL_TAPER_BALL, 0, 3, 20, 60, 10, 20}));
  tools.push_back(Mill({MILL_TAPER_BULL, 4, 1, 20, 60, 10, 20}));
  tools.push_back(Mill({MILL_TAPER_POINT, 0, 0, 20, 60, 10, 20}));
  tools.push_back(Mill({MILL_TAPER_TIP, 4, 0, 20, 60, 10, 20}));
  return tools;
}

// A tolerance of 0 demands equal coordinates, which the tests use for outputs that must be exact
// or untouched.
void ExpectPoint(const POINT3_t& actual, const POINT3_t& expected, double tolerance = 1e-12) {
  EXPECT_NEAR(actual.x, expected.x, tolerance);
  EXPECT_NEAR(actual.y, expected.y, tolerance);
  EXPECT_NEAR(actual.z, expected.z, tolerance);
}

TEST(TPosContactTest, TipFromContactWorkedCases) {
  const MillPtr flat = Mill({MILL_FLAT, 10, 0, 20, 60, 0, 20});
  const MillPtr ball = Mill({MILL_BALL, 10, 5, 20, 60, 0, 20});
  const MillPtr tapered = Mill({MILL_TAPER_BALL, 0, 3, 20, 60, 10, 20});
  const MillPtr tip = Mill({MILL_TAPER_TIP, 4, 0, 20, 60, 10, 20});
  const double s = tapered->taperSin, c = tapered->taperCos;
  struct Case {
    const char* what;
    const MILLTOOL_t* tool;
    POINT3_t normal;
    POINT3_t offset;  // tip - contact
  };
  // Offsets follow from the tool's dimensions. A ball of radius 5 touched on its side has its
  // contact 5 above the tip and 5 from the axis, so normal (1, 0, 0) gives (5, 0, -5). The flat
  // mill's rim is at tip height, so its z offset stays 0.
  const Case cases[] = {
      {"flat on a level part", flat.get(), {0, 0, 1}, {0, 0, 0}},
      {"flat on its side", flat.get(), {1, 0, 0}, {5, 0, 0}},
      {"ball on a level part", ball.get(), {0, 0, 1}, {0, 0, 0}},
      {"ball on its side", ball.get(), {1, 0, 0}, {5, 0, -5}},
      // The cone's own normal: the circle where the ball meets the cone.
      {"tapered ball at the tangent circle",
       tapered.get(),
       {0, -c, s},
       {0, -tapered->taperBaseRadius, -tapered->cornerTopHeight}},
      {"tapered flat at its rim", tip.get(), {0, -tip->taperCos, tip->taperSin}, {0, -2, 0}},
      // Steeper than the cone: its top edge.
      {"tapered flat, top edge", tip.get(), {1, 0, 0}, {tip->fluteTopRadius, 0, -20}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // A contact away from the origin shows that the offset is added to it: the flat mill on its
    // side must end at (6, 2, 3).
    const POINT3_t contact{1, 2, 3};
    POINT3_t result{};
    ASSERT_EQ(TPosTipFromContact(k.tool, &contact, &k.normal, &result), 0);
    ExpectPoint(result, MathAdd(contact, k.offset));
  }
}

// TPosContactFromTip undoes TPosTipFromContact, branch by branch.
TEST(TPosContactTest, ContactFromTipUndoesTipFromContact) {
  std::mt19937 random(5511);
  std::uniform_real_distribution<double> coordinate(-50, 50);
  for (const MillPtr& tool : ShapeTools()) {
    SCOPED_TRACE(tool->type);
    // Level, horizontal and exactly the cone's own normal: the limits between branches, which
    // random directions would practically never hit.
    std::vector<POINT3_t> normals = {{0, 0, 1}, {1, 0, 0}, {0, -tool->taperCos, tool->taperSin}};
    for (int32_t i = 0; i < 500; ++i) {
      POINT3_t n = RandomUnitVector(random);
      // Folds the vector into the upper half space; its length stays 1.
      n.z = std::fabs(n.z);
      normals.push_back(n);
    }
    for (const POINT3_t& n : normals) {
      const POINT3_t contact{coordinate(random), coordinate(random), coordinate(random)};
      // Contacts lie within 50 of zero, so -99 left in any coordinate fails the comparison.
      POINT3_t tip{}, back{-99, -99, -99};
      ASSERT_EQ(TPosTipFromContact(tool.get(), &contact, &n, &tip), 0);
      ASSERT_EQ(TPosContactFromTip(tool.get(), &tip, &n, &back), 0);
      ExpectPoint(back, contact, 1e-12);
    }
  }
}

// One normal's offset places every contact where TPosTipFromContact puts
// it, bit for bit (the edge fans place both ends of an edge with it).
TEST(TPosContactTest, TipOffsetPlacesEveryContactBitForBit) {
  std::mt19937 random(5513);
  std::uniform_real_distribution<double> coordinate(-500, 500);
  for (const MillPtr& tool : ShapeTools()) {
    SCOPED_TRACE(tool->type);
    // The last normal is tilted by a mere 1e-9, almost but not exactly level, where a test for a
    // level normal could go either way.
    std::vector<POINT3_t> normals = {{0, 0, 1}, {1, 0, 0}, {0, -tool->taperCos, tool->taperSin}, {1e-9, 0, 1}};
    for (int32_t i = 0; i < 200; ++i) {
      POINT3_t n = RandomUnitVector(random);
      n.z = std::fabs(n.z);
      normals.push_back(n);
    }
    for (const POINT3_t& n : normals) {
      POINT3_t offset{};
      // Here 1 means that the tool has a contact shape; the other functions return 0 on success.
      ASSERT_EQ(TPosTipOffset(tool.get(), &n, &offset), 1);
      for (int32_t k = 0; k < 3; ++k) {
        // Scaling z to within 0.5 while x and y reach 500 mixes magnitudes, so a different order
        // of additions would show up in the rounding.
        const POINT3_t contact{coordinate(random), coordinate(random), coordinate(random) * 1e-3};
        POINT3_t tip{};
        ASSERT_EQ(TPosTipFromContact(tool.get(), &contact, &n, &tip), 0);
        const POINT3_t placed = MathAdd(contact, offset);
        EXPECT_EQ(placed.x, tip.x);
        EXPECT_EQ(placed.y, tip.y);
        EXPECT_EQ(placed.z, tip.z);
      }
    }
  }
}

// Where the tool's surface is curved, the normal the shape implies at a
// contact is the normal the contact was placed with.
TEST(TPosContactTest, NormalOfTheShapeAtItsOwnContact) {
  std::mt19937 random(5512);
  for (const MillPtr& tool : ShapeTools()) {
    SCOPED_TRACE(tool->type);
    const bool curved = tool->type == MILL_BALL || tool->type == MILL_BULL || tool->type == MILL_TAPER_BALL ||
                        tool->type == MILL_TAPER_BULL;
    // On flat parts and sharp edges the contact doesn't determine the normal: a flat mill's rim
    // accepts a whole range of them, so there is nothing unique to recover.
    if (!curved) continue;
    for (int32_t i = 0; i < 300; ++i) {
      POINT3_t n = RandomUnitVector(random);
      n.z = std::fabs(n.z);
      // Keeps to the rounded part. At or below taperSin the contact moves to the cone or the
      // cylinder side, and close to 1 the horizontal part that gives the direction vanishes.
      if (n.z <= tool->taperSin + 1e-2 || n.z > 1 - 1e-9) continue;
      const POINT3_t contact{3, -4, 5};
      POINT3_t tip{}, normal{};
      ASSERT_EQ(TPosTipFromContact(tool.get(), &contact, &n, &tip), 0);
      ASSERT_EQ(TPosContactNormal(tool.get(), &tip, &contact, &normal), 0);
      ExpectPoint(normal, n, 1e-9);
    }
  }
}

TEST(TPosContactTest, NormalCases) {
  const MillPtr flat = Mill({MILL_FLAT, 10, 0, 20, 60, 0, 20});
  const MillPtr bull = Mill({MILL_BULL, 10, 2, 20, 60, 0, 20});
  const MillPtr taper = Mill({MILL_TAPER_TIP, 4, 0, 20, 60, 10, 20});
  const MillPtr wide = Mill({MILL_BALL, 10, 5, 20, 60, 0, 25, 20});
  // With the tip at the origin, contact coordinates are measured directly from the tool's tip and
  // axis.
  const POINT3_t tip{0, 0, 0};
  struct Case {
    const char* what;
    const MILLTOOL_t* tool;
    POINT3_t contact;
    POINT3_t normal;
  };
  // The first two rows bracket the 1e-5 band in which a contact counts as the side: radius
  // 4.999991 is side, 4.999989 is underside. For the 45 degree corner, the rounding's centre is at
  // radius 5 - 2 = 3 and height 2; from the contact to it is (-sqrt 2, sqrt 2), which divided by
  // the corner radius 2 gives the expected normal.
  const Case cases[] = {
      {"flat side within 1e-5", flat.get(), {-(5 - 9e-6), 0, 0}, {1, 0, 0}},
      {"flat side 1.1e-5 inside", flat.get(), {-(5 - 1.1e-5), 0, 0}, {0, 0, 1}},
      {"flat 2e-5 inside", flat.get(), {0, -(5 - 2e-5), 0}, {0, 0, 1}},
      {"corner side", bull.get(), {0, 5, 2}, {0, -1, 0}},
      {"corner flat", bull.get(), {3, 0, 0}, {0, 0, 1}},
      {"corner at 45 degrees",
       bull.get(),
       {3 + std::sqrt(2.0), 0, 2 - std::sqrt(2.0)},
       {-std::sqrt(0.5), 0, std::sqrt(0.5)}},
      {"tapered flat tip", taper.get(), {1.5, 0, 0}, {0, 0, 1}},
      {"tapered cone", taper.get(), {3, 0, 5}, {-taper->taperCos, 0, taper->taperSin}},
      {"wide shank underside", wide.get(), {6, 0, 25}, {0, 0, 1}},
      {"ball of the wide-shanked tool", wide.get(), {5, 0, 5}, {-1, 0, 0}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    POINT3_t normal{};
    ASSERT_EQ(TPosContactNormal(k.tool, &tip, &k.contact, &normal), 0);
    ExpectPoint(normal, k.normal, 1e-12);
    POINT3_t at{};
    ASSERT_EQ(TPosContactNormalAt(k.tool, &tip, &k.contact, 3, nullptr, &at), 0);
    // Both functions must agree exactly, hence the zero tolerance.
    ExpectPoint(at, normal, 0);
  }
}

// Type 9 is a flat end of its radius; other types give a tip at the contact
// and leave contact and normal unwritten.
TEST(TPosContactTest, TypesWithoutShape) {
  const MillPtr keyseat = Mill({MILL_KEYSEAT, 10, 0, 20, 60, 0, 20});
  const MillPtr profile = Mill({MILL_USER_PROFILE, 10, 0, 20, 60, 0, 20});
  ASSERT_EQ(keyseat->type, MILL_KEYSEAT);
  const POINT3_t contact{1, 2, 3}, side{1, 0, 0};
  POINT3_t tip{}, back{-7, -7, -7}, normal{-7, -7, -7};
  ASSERT_EQ(TPosTipFromContact(keyseat.get(), &contact, &side, &tip), 0);
  // Radius 5 along the normal: 1 + 5 = 6, with no change in height.
  ExpectPoint(tip, {6, 2, 3});
  ASSERT_EQ(TPosContactFromTip(keyseat.get(), &tip, &side, &back), 0);
  ExpectPoint(back, contact);
  ASSERT_EQ(TPosContactNormal(keyseat.get(), &tip, &contact, &normal), 0);
  ExpectPoint(normal, side);

  ASSERT_EQ(TPosTipFromContact(profile.get(), &contact, &side, &tip), 0);
  ExpectPoint(tip, contact, 0);
  POINT3_t offset{-7, -7, -7};
  // Returns 0 for a tool without shape, yet still writes the offset, as zero, so adding it leaves
  // the tip at the contact.
  ASSERT_EQ(TPosTipOffset(profile.get(), &side, &offset), 0);
  ExpectPoint(offset, {0, 0, 0}, 0);
  // The keyseat calls above filled both, so they are preset again before checking that nothing is
  // written.
  back = normal = POINT3_t{-7, -7, -7};
  // The status is 0 although no contact is written, so a caller can't detect this case from the
  // return value.
  ASSERT_EQ(TPosContactFromTip(profile.get(), &tip, &side, &back), 0);
  ASSERT_EQ(TPosContactNormal(profile.get(), &tip, &contact, &normal), 0);
  ExpectPoint(back, {-7, -7, -7}, 0);
  ExpectPoint(normal, {-7, -7, -7}, 0);
}

TEST(TPosConeOnLineTest, ClosestApproachOfTheCone) {
  const MillPtr tool = Mill({MILL_TAPER_BALL, 0, 2, 20, 60, 10, 20});
  const POINT3_t q{0, 0, 0};
  POINT3_t contact{}, tip{};
  int32_t touched = 0;
  // A level line at distance 4 from the axis, between the cone's radii.
  const POINT3_t a{-10, 4, 7}, b{10, 4, 7};
  // The line passes the axis closest at (0, 4, 7), which becomes the contact.
  ASSERT_EQ(TPosConeOnLine(&q, tool.get(), &a, &b, &contact, &tip, &touched), 0);
  EXPECT_EQ(touched, 1);
  ExpectPoint(contact, {0, 4, 7});
  // Height above the tip at which the cone's radius reaches 4: the cone starts at taperBaseRadius,
  // at height cornerTopHeight, and widens by taperTan per unit of height. The tip lies that far
  // below the contact.
  const double side = (4 - tool->taperBaseRadius) / tool->taperTan + tool->cornerTopHeight;
  EXPECT_NEAR(tip.z, 7 - side, 1e-12);
  // Inside the cone's bottom circle, or beyond the segment: no contact.
  const POINT3_t c{-10, 1, 7}, d{10, 1, 7}, e{2, 4, 7}, f{10, 4, 7};
  for (const auto& [from, to] : {std::pair{c, d}, std::pair{e, f}}) {
    ASSERT_EQ(TPosConeOnLine(&q, tool.get(), &from, &to, &contact, &tip, &touched), 0);
    // A miss is reported through touched, not the status. The outputs still held the hit from
    // above, so these checks also show that a miss overwrites them.
    EXPECT_EQ(touched, 0);
    EXPECT_EQ(tip.z, TPOS_NO_CONTACT_Z);
    ExpectPoint(contact, {0, 0, 0}, 0);
  }
}

TEST(TPosContactTest, NullArgumentsAreRefused) {
  ScopedErrorRecorder errors;
  const MillPtr tool = Mill({MILL_FLAT, 10, 0, 20, 60, 0, 20});
  const POINT3_t p{0, 0, 0};
  POINT3_t out{};
  int32_t touched = 0;
  EXPECT_EQ(TPosTipFromContact(nullptr, &p, &p, &out), -2);
  EXPECT_EQ(TPosTipOffset(tool.get(), nullptr, &out), -2);
  EXPECT_EQ(TPosContactFromTip(tool.get(), &p, nullptr, &out), -2);
  EXPECT_EQ(TPosContactNormal(tool.get(), &p, &p, nullptr), -2);
  EXPECT_EQ(TPosConeOnLine(&p, tool.get(), &p, &p, &out, nullptr, &touched), -2);
  // One recorded error for each refused call; the tool was created while recording too, and must
  // add none.
  EXPECT_EQ(errors.Codes().size(), 5u);
}

}  // namespace
