// Circle events of a point and two segments decided about the point, of two
// points and a segment about the points, and of three segments about a
// corner: where the floating formula takes an event,
// its centre and lowest x agree with Boost's exact arithmetic within the
// error bound (for pss both roots); it takes most events, nearly parallel
// ones too; the sweep's predicate gives Boost's own result where it
// declines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "vronibigint.h"
#include "vronicircle.h"

#include <boost/polygon/detail/voronoi_structures.hpp>

namespace {

using Site = boost::polygon::detail::site_event<int32_t>;
using Circle = boost::polygon::detail::circle_event<double>;
using ExactFormation = VroniPredicatesBase::mp_circle_formation_functor<Site, Circle>;
using BoostFormation = VroniPredicatesBase::lazy_circle_formation_functor<Site, Circle>;

constexpr double kGridLimit = 2013265920.0;  // the snapped grid's half range

// A point and two segments as the sweep hands them to pss.
struct PssCase {
  Site point, segment1, segment2;
};

int32_t Grid(double value) { return static_cast<int32_t>(std::lround(std::clamp(value, -kGridLimit, kGridLimit))); }

Site SegmentSite(double x0, double y0, double x1, double y1) { return Site(Grid(x0), Grid(y0), Grid(x1), Grid(y1)); }

// Segments of nearly parallel lines (turning by 1e-7 to 1e-1, either way,
// and running along or against each other) at 1e2 to 1e8 units apart, and a
// point by the first one's end, a little off its line, or anywhere between:
// the chords of smooth loops facing each other across a narrow band.
PssCase NearlyParallelCase(std::mt19937_64& random) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const auto power = [&](double low, double high) { return std::pow(10.0, low + (high - low) * unit(random)); };
  const double ox = (2 * unit(random) - 1) * 1e9, oy = (2 * unit(random) - 1) * 1e9;
  const double angle = 2 * M_PI * unit(random);
  const double ux = std::cos(angle), uy = std::sin(angle);
  const double length1 = power(3, 7), length2 = power(3, 7);
  const double width = power(2, 8) * (unit(random) < 0.5 ? -1 : 1);
  const double turn = power(-7, -1) * (unit(random) < 0.5 ? -1 : 1) + (unit(random) < 0.5 ? M_PI : 0);
  const double vx = std::cos(angle + turn), vy = std::sin(angle + turn);
  const double shift = (2 * unit(random) - 1) * length1;
  const double sx = ox - uy * width + ux * shift, sy = oy + ux * width + uy * shift;
  PssCase c{Site(0, 0), SegmentSite(ox, oy, ox + ux * length1, oy + uy * length1),
            SegmentSite(sx, sy, sx + vx * length2, sy + vy * length2)};
  double px = 0, py = 0;
  if (unit(random) < 0.7) {
    const double off = power(0, 4) * (unit(random) < 0.5 ? -1 : 1);
    px = ox + ux * length1 * unit(random) * 1e-3 - uy * off;
    py = oy + uy * length1 * unit(random) * 1e-3 + ux * off;
  } else {
    const double across = unit(random) * width, along = (2 * unit(random) - 1) * length1;
    px = ox + ux * along - uy * across;
    py = oy + uy * along + ux * across;
  }
  c.point = Site(Grid(px), Grid(py));
  if (unit(random) < 0.5) c.segment1.inverse();  // the sweep hands segments either way round
  if (unit(random) < 0.5) c.segment2.inverse();
  return c;
}

// A circle of any size, anywhere in the grid or (near) about the origin,
// where Boost's formula, which works in the grid's own coordinates, loses
// little), two segments on lines touching it, each
// running either way with the circle on the sides Boost's bisector puts it
// (left of one, right of the other), and the point on the circle.
PssCase TouchingCase(std::mt19937_64& random, bool near) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const auto power = [&](double low, double high) { return std::pow(10.0, low + (high - low) * unit(random)); };
  const double radius = power(2, 8), reach = near ? radius : 1e9;
  const double cx = (2 * unit(random) - 1) * reach, cy = (2 * unit(random) - 1) * reach;
  const auto on = [&](double angle) { return std::pair{cx + radius * std::cos(angle), cy + radius * std::sin(angle)}; };
  const auto tangent = [&](double angle, double side) {
    const auto [tx, ty] = on(angle);
    const double ux = -std::sin(angle) * side, uy = std::cos(angle) * side;  // the circle on the left for side 1
    const double before = power(1, 7) * (unit(random) < 0.8 ? 1 : -0.5), after = power(1, 7);
    return SegmentSite(tx - ux * before, ty - uy * before, tx + ux * after, ty + uy * after);
  };
  const double side = unit(random) < 0.5 ? 1 : -1;
  // The first segment enters pss end first: its left is the right of the
  // direction pss takes, so both get the circle on the same hand here.
  PssCase c{Site(0, 0), tangent(2 * M_PI * unit(random), side), tangent(2 * M_PI * unit(random), side)};
  const auto [px, py] = on(2 * M_PI * unit(random));
  c.point = Site(Grid(px), Grid(py));
  return c;
}

Circle Exact(const PssCase& c, int32_t pointIndex) {
  Circle circle;
  ExactFormation().pss(c.point, c.segment1, c.segment2, pointIndex, circle);
  return circle;
}

// Distance of a from b in ulps of b.
double Ulps(double a, double b) { return std::fabs(a - b) / (std::fabs(b) * DBL_EPSILON); }

// Our bound and the error of Boost's exact evaluation (some ulps) together.
constexpr double kAgreeUlps = kVroniCircleUlps + 16;

// The centre and lowest x of a formed event agree with the exact ones.
void ExpectAgrees(const Circle& formed, const Circle& exact, const std::string& where) {
  EXPECT_LE(Ulps(formed.x(), exact.x()), kAgreeUlps) << where;
  EXPECT_LE(Ulps(formed.y(), exact.y()), kAgreeUlps) << where;
  EXPECT_LE(Ulps(formed.lower_x(), exact.lower_x()), kAgreeUlps) << where;
}

struct Tally {
  int32_t taken = 0, boostTook = 0, offered = 0;
};

// Every event the formula takes agrees with the exact one.
Tally CheckAgainstExact(PssCase (*make)(std::mt19937_64&), uint64_t seed, int32_t count) {
  std::mt19937_64 random(seed);
  Tally tally;
  for (int32_t k = 0; k < count; ++k) {
    const PssCase c = make(random);
    for (int32_t pointIndex : {1, 2}) {
      const Circle exact = Exact(c, pointIndex);
      if (!std::isfinite(exact.x()) || !std::isfinite(exact.y()) || !std::isfinite(exact.lower_x())) continue;
      ++tally.offered;
      Circle fast;
      if (!VroniPssAboutPoint(c.point, c.segment1, c.segment2, pointIndex, &fast)) continue;
      ++tally.taken;
      const std::string where = "case " + std::to_string(k) + " point index " + std::to_string(pointIndex);
      ExpectAgrees(fast, exact, where);
    }
  }
  return tally;
}

// The inline conversion rounds as the compiler's own: at the ends of the
// halves, where the low half's top bit or a tie decides, and on random
// values of every width, ties among them (low bits cleared to a half).
TEST(VroniCircle, WideConversionRoundsAsTheCompilers) {
  const __int128 one = 1;
  std::vector<__int128> values = {0, 1, -1, INT64_MAX, INT64_MIN, (one << 63), -(one << 63) - 1, (one << 64) - 1,
                                  -(one << 64), -(one << 64) + 1, (one << 64) + 1, (one << 65) + 3,
                                  ((one << 126) - 1) * 2 + 1, -(((one << 126) - 1) * 2 + 1),
                                  (one << 100) + (one << 36) + (one << 35), (one << 100) + (one << 36) + (one << 37)};
  std::mt19937_64 random(12);
  for (int width = 1; width <= 127; ++width) {
    for (int k = 0; k < 20; ++k) {
      const unsigned __int128 bits = (static_cast<unsigned __int128>(random()) << 64) | random();
      __int128 value = static_cast<__int128>(bits & ((static_cast<unsigned __int128>(1) << width) - 1));
      if (k % 4 == 0 && width > 65) value = (value >> (width - 64)) << (width - 64) | (one << (width - 65));
      values.push_back(k % 2 == 0 ? value : -value);
    }
  }
  for (const __int128 value : values) {
    const volatile __int128 opaque = value;  // converted at run time, as the library does
    EXPECT_EQ(VroniWideOf(value), static_cast<VroniWide>(opaque))
        << static_cast<double>(value) << " " << static_cast<uint64_t>(value);
  }
}

// The cross product without sign branches gives Boost's own value to the
// bit (Boost's own routine reached through traits of another name, which
// the sweep's replacement does not cover): zeros of every sign pattern
// (Boost's sign of zero follows the operands), the largest magnitudes,
// values about 2^53, 2^63 and 2^64 (a sum Boost lets wrap), and seeded
// random operands of every width.
TEST(VroniCircle, CrossProductIsBoostsToTheBit) {
  struct OtherTraits : boost::polygon::detail::voronoi_ctype_traits<int32_t> {};
  using BoostPredicates = boost::polygon::detail::voronoi_predicates<OtherTraits>;
  const int64_t top = (int64_t{1} << 32) - 1;
  const int64_t two26 = int64_t{1} << 26, two31 = int64_t{1} << 31;
  std::vector<std::vector<int64_t>> operands = {
      {0, 0, 0, 0},        {0, 0, 5, -3},      {0, 0, -5, 3},       {0, 0, -5, -3},   {0, 7, 0, -2},
      {-4, 0, 0, 9},       {3, 2, 3, 2},       {-3, 2, 3, -2},      {3, -2, -3, 2},   {-3, -2, -3, -2},
      {top, top, top, top}, {top, -top, top, top}, {-top, top, top, top}, {top, top, -top, top},
      {two26 + 1, two26 - 1, two26 + 3, two26 - 5}, {two31, two31 + 1, -two31, two31 - 1},
      {top, 1, -1, top},   {-top, 1, 1, top},  {top, top - 1, top - 2, top - 3}};
  std::mt19937_64 random(31);
  for (int width = 1; width <= 32; ++width) {
    for (int k = 0; k < 200; ++k) {
      std::vector<int64_t> four;
      for (int i = 0; i < 4; ++i) {
        const auto magnitude = static_cast<int64_t>(random() & ((uint64_t{1} << width) - 1));
        four.push_back((random() & 1) != 0 ? -magnitude : magnitude);
      }
      operands.push_back(four);
    }
  }
  for (const std::vector<int64_t>& o : operands) {
    const double fast = VroniPredicatesBase::robust_cross_product(o[0], o[1], o[2], o[3]);
    const double boost = BoostPredicates::robust_cross_product(o[0], o[1], o[2], o[3]);
    EXPECT_EQ(std::memcmp(&fast, &boost, sizeof fast), 0)
        << o[0] << " " << o[1] << " " << o[2] << " " << o[3] << ": " << fast << " against " << boost;
  }
}

// The weighted sum: a small term's loose bound does not spoil a large sum;
// a sum that cancels to zero is exact only when its terms are; a bound that
// is not a number never passes.
TEST(VroniCircle, SumBoundsFollowTheTermsSizes) {
  struct Case {
    VroniRobust a, b;
    bool within;
  };
  const Case cases[] = {
      {VroniRobust(1e9L, 0.0L), VroniRobust(1.0L, 1e6L), true},  // a point plus a rough small offset
      {VroniRobust(1e9L, 0.0L), VroniRobust(-1e9L + 1, 1e3L), false},  // cancels
      {VroniRobust(3.0L, 0.0L), VroniRobust(-3.0L, 0.0L), true},  // exact zero
      {VroniRobust(3.0L, 1.0L), VroniRobust(-3.0L, 1.0L), false},  // zero, but only up to the terms' errors
      {VroniRobust(3.0L, NAN), VroniRobust(1.0L, 0.0L), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VroniWithinBound(VroniRobustSum(c.a, c.b)), c.within)
        << static_cast<double>(c.a.fpv()) << " + " << static_cast<double>(c.b.fpv());
  }
}

TEST(VroniCircle, EventsTakenAgreeWithExactArithmetic) {
  const Tally parallel = CheckAgainstExact(NearlyParallelCase, 11, 500);
  const Tally touching =
      CheckAgainstExact([](std::mt19937_64& random) { return TouchingCase(random, false); }, 12, 500);
  // Most of either kind are taken: a formula that gave up everywhere would
  // pass the comparisons.
  EXPECT_GT(parallel.taken, parallel.offered * 99 / 100) << parallel.taken << " of " << parallel.offered;
  EXPECT_GT(touching.taken, touching.offered * 99 / 100) << touching.taken << " of " << touching.offered;
}
// The sweep's predicate: every event within the bound of Boost's exact
// one, and Boost's own lazy result, to the bit, for those the formula
// declines.
TEST(VroniCircle, FormationFallsBackToBoostsOwn) {
  std::mt19937_64 random(13);
  int32_t declined = 0;
  for (int32_t k = 0; k < 500; ++k) {
    const PssCase c = k % 2 == 0 ? TouchingCase(random, true) : NearlyParallelCase(random);
    for (int32_t pointIndex : {1, 2}) {
      const Circle exact = Exact(c, pointIndex);
      if (!std::isfinite(exact.x()) || !std::isfinite(exact.y()) || !std::isfinite(exact.lower_x())) continue;
      Circle boost, fast, ours;
      BoostFormation().pss(c.point, c.segment1, c.segment2, pointIndex, boost);
      VroniCircleFormation<Site, Circle>().pss(c.point, c.segment1, c.segment2, pointIndex, ours);
      const std::string where = "case " + std::to_string(k) + " point index " + std::to_string(pointIndex);
      ExpectAgrees(ours, exact, where);
      if (VroniPssAboutPoint(c.point, c.segment1, c.segment2, pointIndex, &fast)) continue;
      ++declined;
      ASSERT_EQ(ours.x(), boost.x()) << where;
      ASSERT_EQ(ours.y(), boost.y()) << where;
      ASSERT_EQ(ours.lower_x(), boost.lower_x()) << where;
    }
  }
  EXPECT_GT(declined, 0);
}

// A point on one of the two segments' lines (most pss events that come to
// exact arithmetic: the point ends a segment), at either end of a segment
// or whole steps of it beyond, the segments either way round and at
// random, or mirrored about the x axis: then a circle's centre lies on
// the axis, a coordinate of zero signed by the point's term.
PssCase OnLineCase(std::mt19937_64& random) {
  std::uniform_int_distribution<int32_t> coordinate(-1000000, 1000000), steps(-3, 3), pick(0, 3);
  const int32_t x0 = coordinate(random), y0 = coordinate(random), x1 = coordinate(random), y1 = coordinate(random);
  PssCase c{Site(0, 0), Site(x0, y0, x1, y1),
            pick(random) < 2 ? Site(x0, -y0, x1, -y1)
                             : Site(coordinate(random), coordinate(random), coordinate(random), coordinate(random))};
  const Site& line = pick(random) < 2 ? c.segment1 : c.segment2;
  const int32_t step = steps(random);
  c.point = Site(line.x0() + step * (line.x1() - line.x0()), line.y0() + step * (line.y1() - line.y0()));
  if (pick(random) < 2) c.segment1.inverse();
  if (pick(random) < 2) c.segment2.inverse();
  return c;
}

// The exact stage with its shared terms gives Boost's own circles, to the
// bit, for every set of coordinates the lazy stage may ask it for (each
// evaluation takes a different path through the shared terms), on three
// kinds of cases: nearly parallel lines, where the evaluations cancel,
// circles touching lines at any turn, and points on a line, where the
// point's term is zero.
TEST(VroniCircle, ExactPssGivesBoostsOwnCirclesToTheBit) {
  using SharedExact = VroniPredicatesBase::mp_circle_formation_functor<Site, VroniPssCircle>;
  const auto sameBits = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  const auto expectBoostsOwn = [&](const PssCase& c, const std::string& name) {
    for (int32_t pointIndex : {1, 2}) {
      for (const int32_t asked : {1, 2, 4, 7}) {  // x, y, lowest x, all
        const bool x = (asked & 1) != 0, y = (asked & 2) != 0, lower = (asked & 4) != 0;
        Circle expected(0.5, 1.5, 2.5);
        VroniPssCircle actual(0.5, 1.5, 2.5);
        ExactFormation().pss(c.point, c.segment1, c.segment2, pointIndex, expected, x, y, lower);
        SharedExact().pss(c.point, c.segment1, c.segment2, pointIndex, actual, x, y, lower);
        const std::string where =
            name + " point index " + std::to_string(pointIndex) + " asked " + std::to_string(asked);
        EXPECT_TRUE(sameBits(expected.x(), actual.x())) << where;
        EXPECT_TRUE(sameBits(expected.y(), actual.y())) << where;
        EXPECT_TRUE(sameBits(expected.lower_x(), actual.lower_x())) << where;
      }
    }
  };
  std::mt19937_64 random(15);
  for (int32_t k = 0; k < 150; ++k) {
    expectBoostsOwn(k % 2 == 0 ? NearlyParallelCase(random) : TouchingCase(random, k % 4 == 1),
                    "case " + std::to_string(k));
  }
  std::mt19937_64 onLine(16);
  for (int32_t k = 0; k < 200; ++k) expectBoostsOwn(OnLineCase(onLine), "point on a line, case " + std::to_string(k));
}

// A point where both segments' lines meet takes the formula's own answer
// to the bit without working it out: the point itself, or no circle where
// a component of the bisector's direction cancels (lines mirrored about an
// axis, at less or more than a right angle). Lines through the point at
// the turns of the table, and at random ones, of any lengths and either
// way round, reaching the point or not.
TEST(VroniCircle, PssAtTheCornerGivesTheFormulasAnswer) {
  struct Turn {
    int64_t x1, y1, x2, y2;  // the lines' directions
  };
  const std::vector<Turn> turns = {
      {1, 1, -1, 1},  {3, 1, -3, 1},   {1, 3, 1, -3}, {5, 2, 5, -2},      {1, 0, 0, 1},
      {1, 0, 1, 1},   {0, 1, -1, 0},   {7, 3, -2, 9}, {1000, 1, 1000, 2}, {1000, 1, -1000, 2},
      {2, 1, -1, -3}, {40, 9, 40, -9}, {-4, 7, 3, 8},
  };
  const auto sameBits = [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  std::mt19937_64 random(17);
  std::uniform_int_distribution<int64_t> coordinate(-2000000000, 2000000000), reach(1, 20000), small(-50, 50);
  int32_t taken = 0, declined = 0;
  for (int32_t k = 0; k < 400; ++k) {
    const Turn turn = k < static_cast<int32_t>(turns.size()) * 8
                          ? turns[k / 8]
                          : Turn{small(random), small(random), small(random), small(random)};
    if (turn.x1 * turn.y2 == turn.y1 * turn.x2) continue;  // parallel: not a corner
    const int64_t px = k % 8 == 0 ? 0 : coordinate(random), py = coordinate(random);
    // Each segment from the point or from a little way off it along its line.
    const auto segment = [&](int64_t dx, int64_t dy) {
      const int64_t from = random() % 3 == 0 ? -reach(random) : 0, to = reach(random);
      Site site(static_cast<int32_t>(px + dx * from), static_cast<int32_t>(py + dy * from),
                static_cast<int32_t>(px + dx * to), static_cast<int32_t>(py + dy * to));
      if (random() % 2 == 0) site.inverse();
      return site;
    };
    const PssCase c{Site(static_cast<int32_t>(px), static_cast<int32_t>(py)), segment(turn.x1, turn.y1),
                    segment(turn.x2, turn.y2)};
    for (int32_t pointIndex : {1, 2}) {
      Circle atCorner(0.5, 1.5, 2.5), byFormula(0.5, 1.5, 2.5);
      const bool cornerTook = VroniPssAboutPoint(c.point, c.segment1, c.segment2, pointIndex, &atCorner);
      const bool formulaTook = VroniPssAboutPoint<false>(c.point, c.segment1, c.segment2, pointIndex, &byFormula);
      const std::string where = "case " + std::to_string(k) + " point index " + std::to_string(pointIndex);
      ASSERT_EQ(cornerTook, formulaTook) << where;
      EXPECT_TRUE(sameBits(atCorner.x(), byFormula.x())) << where;
      EXPECT_TRUE(sameBits(atCorner.y(), byFormula.y())) << where;
      EXPECT_TRUE(sameBits(atCorner.lower_x(), byFormula.lower_x())) << where;
      ++(cornerTook ? taken : declined);
    }
  }
  EXPECT_GT(taken, 0);
  EXPECT_GT(declined, 0);
}

// Three segments as the sweep hands them to sss.
struct SssCase {
  Site segment1, segment2, segment3;
};

// Three chords of a polygon standing for a circle (3 to 100,000 sides, of
// 1e2 to 1e9 units, anywhere in the grid), counter-clockwise, a few sides
// apart or next to each other: the offsets of round islands.
SssCase ChordsCase(std::mt19937_64& random) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const auto power = [&](double low, double high) { return std::pow(10.0, low + (high - low) * unit(random)); };
  const double radius = power(2, 9);
  const double reach = std::max(0.0, kGridLimit - radius);
  const double cx = (2 * unit(random) - 1) * reach, cy = (2 * unit(random) - 1) * reach;
  const int32_t sides = static_cast<int32_t>(power(0.5, 5));
  const double step = 2 * M_PI / sides, first = 2 * M_PI * unit(random);
  const auto chord = [&](int32_t index) {
    const double a = first + index * step, b = a + step;
    return SegmentSite(cx + radius * std::cos(a), cy + radius * std::sin(a), cx + radius * std::cos(b),
                       cy + radius * std::sin(b));
  };
  std::uniform_int_distribution<int32_t> gap(1, 4);
  const int32_t second = gap(random), third = second + gap(random);
  SssCase c{chord(0), chord(second), chord(third)};
  if (unit(random) < 0.5) std::swap(c.segment1, c.segment3);
  return c;
}

// Three segments on lines touching a circle anywhere, each running either
// way and reaching past its point of contact or not.
SssCase TangentsCase(std::mt19937_64& random) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const auto power = [&](double low, double high) { return std::pow(10.0, low + (high - low) * unit(random)); };
  const double radius = power(1, 8);
  const double cx = (2 * unit(random) - 1) * 1e9, cy = (2 * unit(random) - 1) * 1e9;
  const auto tangent = [&]() {
    const double angle = 2 * M_PI * unit(random), side = unit(random) < 0.5 ? 1 : -1;
    const double tx = cx + radius * std::cos(angle), ty = cy + radius * std::sin(angle);
    const double ux = -std::sin(angle) * side, uy = std::cos(angle) * side;
    const double before = power(1, 7) * (unit(random) < 0.8 ? 1 : -0.5), after = power(1, 7);
    return SegmentSite(tx - ux * before, ty - uy * before, tx + ux * after, ty + uy * after);
  };
  return SssCase{tangent(), tangent(), tangent()};
}

// Segments spanning the whole grid, whose integer terms about a corner pass
// 128 bits.
SssCase SpanningCase(std::mt19937_64& random) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const auto far = [&]() { return (unit(random) < 0.5 ? -1 : 1) * kGridLimit * (0.9 + 0.1 * unit(random)); };
  return SssCase{SegmentSite(far(), far(), far(), far()), SegmentSite(far(), far(), far(), far()),
                 SegmentSite(far(), far(), far(), far())};
}

SssCase WithSitesTurned(SssCase c, std::mt19937_64& random) {
  for (Site* site : {&c.segment1, &c.segment2, &c.segment3}) {
    if (random() % 2 == 0) site->inverse();
  }
  return c;
}

bool FiniteCircle(const Circle& circle) {
  return std::isfinite(circle.x()) && std::isfinite(circle.y()) && std::isfinite(circle.lower_x());
}

// Equal to the bit, a coordinate that is not a number (parallel lines)
// matching one that is not either.
bool SameCircle(const Circle& a, const Circle& b) {
  const auto same = [](double u, double v) { return u == v || (std::isnan(u) && std::isnan(v)); };
  return same(a.x(), b.x()) && same(a.y(), b.y()) && same(a.lower_x(), b.lower_x());
}

Circle ExactSss(const SssCase& c) {
  Circle circle;
  ExactFormation().sss(c.segment1, c.segment2, c.segment3, circle);
  return circle;
}

TEST(VroniCircle, SssEventsTakenAgreeWithExactArithmetic) {
  struct Family {
    const char* name;
    SssCase (*make)(std::mt19937_64&);
    double leastTaken;  // share of the finite events
  };
  const Family families[] = {{"chords", ChordsCase, 0.99}, {"tangents", TangentsCase, 0.99}};
  for (const Family& family : families) {
    std::mt19937_64 random(21);
    int32_t offered = 0, taken = 0;
    for (int32_t k = 0; k < 1000; ++k) {
      const SssCase c = WithSitesTurned(family.make(random), random);
      const Circle exact = ExactSss(c);
      if (!FiniteCircle(exact)) continue;
      ++offered;
      Circle fast;
      if (!VroniSssAboutCorner(c.segment1, c.segment2, c.segment3, &fast)) continue;
      ++taken;
      const std::string where = std::string(family.name) + " case " + std::to_string(k);
      ExpectAgrees(fast, exact, where);
    }
    EXPECT_GE(taken, offered * family.leastTaken) << family.name << ": " << taken << " of " << offered;
  }
}

// The sweep's sss: the formula's event where it takes one, else Boost's own
// lazy result, to the bit (segments spanning the grid, whose terms pass 128
// bits, are declined; there Boost's lazy bound can itself miss its exact
// event, so only the identity is checked).
TEST(VroniCircle, SssFormationFallsBackToBoostsOwn) {
  std::mt19937_64 random(22);
  int32_t declined = 0;
  for (int32_t k = 0; k < 600; ++k) {
    const SssCase c = WithSitesTurned(k % 3 == 0 ? ChordsCase(random) : k % 3 == 1 ? TangentsCase(random)
                                                                                    : SpanningCase(random),
                                      random);
    Circle boost, fast, ours;
    BoostFormation().sss(c.segment1, c.segment2, c.segment3, boost);
    VroniCircleFormation<Site, Circle>().sss(c.segment1, c.segment2, c.segment3, ours);
    const std::string where = "case " + std::to_string(k);
    if (VroniSssAboutCorner(c.segment1, c.segment2, c.segment3, &fast)) {
      ASSERT_TRUE(SameCircle(ours, fast)) << where;
      continue;
    }
    ++declined;
    ASSERT_TRUE(SameCircle(ours, boost)) << where;
  }
  EXPECT_GT(declined, 0);
}

// Two points and a segment as the sweep hands them to pps.
struct PpsCase {
  Site point1, point2, segment;
};

// Two neighbouring corners of a polygon standing for a circle (of 1e2 to
// 1e8 units, 8 to 100,000 sides) and a segment across from them, nearly
// parallel to their chord or at any angle, 1e1 to 1e8 units off: a round
// island's corners facing another wall.
PpsCase CornersCase(std::mt19937_64& random) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const auto power = [&](double low, double high) { return std::pow(10.0, low + (high - low) * unit(random)); };
  const double radius = power(2, 8);
  const double cx = (2 * unit(random) - 1) * 1e9, cy = (2 * unit(random) - 1) * 1e9;
  const double step = 2 * M_PI / power(0.9, 5), first = 2 * M_PI * unit(random);
  const double middle = first + 0.5 * step;
  const double gap = power(1, 8);
  const double wx = cx + (radius + gap) * std::cos(middle), wy = cy + (radius + gap) * std::sin(middle);
  const double tilt = unit(random) < 0.5 ? power(-8, -1) * (unit(random) < 0.5 ? -1 : 1) : 2 * M_PI * unit(random);
  const double ux = -std::sin(middle + tilt), uy = std::cos(middle + tilt);
  const double before = power(1, 8), after = power(1, 8);
  return PpsCase{Site(Grid(cx + radius * std::cos(first)), Grid(cy + radius * std::sin(first))),
                 Site(Grid(cx + radius * std::cos(first + step)), Grid(cy + radius * std::sin(first + step))),
                 SegmentSite(wx - ux * before, wy - uy * before, wx + ux * after, wy + uy * after)};
}

// Two points anywhere within 1e2 to 1e9 units of each other and a segment
// anywhere.
PpsCase ScatteredCase(std::mt19937_64& random) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const auto power = [&](double low, double high) { return std::pow(10.0, low + (high - low) * unit(random)); };
  const double reach = power(2, 9);
  const double ox = (2 * unit(random) - 1) * 1e9, oy = (2 * unit(random) - 1) * 1e9;
  const auto near = [&]() {
    return std::pair{ox + (2 * unit(random) - 1) * reach, oy + (2 * unit(random) - 1) * reach};
  };
  const auto [x1, y1] = near();
  const auto [x2, y2] = near();
  const auto [x3, y3] = near();
  const auto [x4, y4] = near();
  return PpsCase{Site(Grid(x1), Grid(y1)), Site(Grid(x2), Grid(y2)), SegmentSite(x3, y3, x4, y4)};
}

// A large circle about a point near the grid's origin through two points,
// touching a segment: centres of a few units against points 1e8 to 1e9
// units off, where only the error bound keeps a rounded centre out.
PpsCase AboutOriginCase(std::mt19937_64& random) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const double radius = std::pow(10.0, 8 + unit(random));
  const double cx = (2 * unit(random) - 1) * 10, cy = (2 * unit(random) - 1) * 10;
  const auto on = [&](double angle) {
    return Site(Grid(cx + radius * std::cos(angle)), Grid(cy + radius * std::sin(angle)));
  };
  const double touch = 2 * M_PI * unit(random);
  const double tx = cx + radius * std::cos(touch), ty = cy + radius * std::sin(touch);
  const double ux = -std::sin(touch), uy = std::cos(touch);
  return PpsCase{on(2 * M_PI * unit(random)), on(2 * M_PI * unit(random)),
                 SegmentSite(tx - ux * 1e6, ty - uy * 1e6, tx + ux * 1e6, ty + uy * 1e6)};
}

Circle ExactPps(const PpsCase& c, int32_t segmentIndex) {
  Circle circle;
  ExactFormation().pps(c.point1, c.point2, c.segment, segmentIndex, circle);
  return circle;
}

TEST(VroniCircle, PpsEventsTakenAgreeWithExactArithmetic) {
  struct Family {
    const char* name;
    PpsCase (*make)(std::mt19937_64&);
    double leastTaken;  // share of the finite events right of the segment
  };
  const Family families[] = {
      {"corners", CornersCase, 0.99}, {"scattered", ScatteredCase, 0.99}, {"about the origin", AboutOriginCase, 0}};
  for (const Family& family : families) {
    std::mt19937_64 random(31);
    int32_t offered = 0, taken = 0;
    for (int32_t k = 0; k < 1000; ++k) {
      PpsCase c = family.make(random);
      if (random() % 2 == 0) c.segment.inverse();
      for (int32_t segmentIndex : {1, 2, 3}) {
        const Circle exact = ExactPps(c, segmentIndex);
        if (!FiniteCircle(exact)) continue;
        Circle fast;
        // Points left of the segment: Boost's exact lower x lies left of the
        // centre there, its floating one right; the formula declines them.
        if (exact.lower_x() < exact.x()) {
          EXPECT_FALSE(VroniPpsAboutPoints(c.point1, c.point2, c.segment, segmentIndex, &fast));
          continue;
        }
        ++offered;
        if (!VroniPpsAboutPoints(c.point1, c.point2, c.segment, segmentIndex, &fast)) continue;
        ++taken;
        const std::string where =
            std::string(family.name) + " case " + std::to_string(k) + " index " + std::to_string(segmentIndex);
        ExpectAgrees(fast, exact, where);
      }
    }
    EXPECT_GE(taken, offered * family.leastTaken) << family.name << ": " << taken << " of " << offered;
  }
}

// The sweep's pps: the formula's event where it takes one, else Boost's own
// lazy result, to the bit (points on a line parallel to the segment among
// the declined).
TEST(VroniCircle, PpsFormationFallsBackToBoostsOwn) {
  std::mt19937_64 random(32);
  int32_t declined = 0;
  for (int32_t k = 0; k < 600; ++k) {
    PpsCase c = k % 2 == 0 ? CornersCase(random) : ScatteredCase(random);
    if (k % 5 == 0) c.point2 = Site(c.point1.x() + (c.segment.x1() - c.segment.x0()) / 4,
                                    c.point1.y() + (c.segment.y1() - c.segment.y0()) / 4);
    for (int32_t segmentIndex : {1, 2, 3}) {
      Circle boost, fast, ours;
      BoostFormation().pps(c.point1, c.point2, c.segment, segmentIndex, boost);
      VroniCircleFormation<Site, Circle>().pps(c.point1, c.point2, c.segment, segmentIndex, ours);
      const std::string where = "case " + std::to_string(k) + " index " + std::to_string(segmentIndex);
      if (VroniPpsAboutPoints(c.point1, c.point2, c.segment, segmentIndex, &fast)) {
        ASSERT_TRUE(SameCircle(ours, fast)) << where;
        continue;
      }
      ++declined;
      ASSERT_TRUE(SameCircle(ours, boost)) << where;
    }
  }
  EXPECT_GT(declined, 0);
}
}  // namespace
