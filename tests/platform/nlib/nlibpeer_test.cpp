// The stand-in's evaluation against OpenCASCADE's B-splines on seeded random
// rational curves and surfaces: points and first derivatives at random
// parameters, at the knots and at the ends.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include <Geom_BSplineCurve.hxx>
#include <Geom_BSplineSurface.hxx>
#include <TColStd_Array1OfInteger.hxx>
#include <TColStd_Array1OfReal.hxx>
#include <TColStd_Array2OfReal.hxx>
#include <TColgp_Array1OfPnt.hxx>
#include <TColgp_Array2OfPnt.hxx>

#include "nlib.h"

namespace {

// Agreement is asked relative to the size of the value; ExpectNear turns this into an absolute
// tolerance.
constexpr double kRelative = 1e-12;

// A knot vector clamped at 0 and 1 for n + 1 points of degree p, with interior
// knots repeated up to p times now and then.
std::vector<double> RandomKnots(std::mt19937& random, int32_t n, int32_t p) {
  std::uniform_real_distribution<double> unit(0.05, 0.95);
  std::uniform_int_distribution<int32_t> repeat(1, p);
  std::vector<double> interior;
  // With two clamped ends of p + 1 knots, n - p interior knots give n + p + 2 in all. For n = 5
  // and p = 2 that is 3 + 3 + 3 = 9 knots, the last at index 8.
  while (static_cast<int32_t>(interior.size()) < n - p) {
    const double knot = unit(random);
    // The repeat is capped by the places still free, so the total stays exact. A knot repeated p
    // times leaves the curve continuous but lets its slope jump there.
    const int32_t times = std::min<int32_t>(random() % 3 == 0 ? repeat(random) : 1, n - p - interior.size());
    interior.insert(interior.end(), times, knot);
  }
  // Sorting also brings equal knots together, which SplitKnots relies on since it compares a knot
  // only with the one before.
  std::sort(interior.begin(), interior.end());
  std::vector<double> knots(p + 1, 0.0);
  knots.insert(knots.end(), interior.begin(), interior.end());
  knots.insert(knots.end(), p + 1, 1.0);
  return knots;
}

NHPOINT RandomPoint(std::mt19937& random) {
  std::uniform_real_distribution<double> coordinate(-10.0, 10.0), weight(0.5, 2.0);
  const double w = weight(random);
  // Braces evaluate their entries from left to right, so x, y and z take their draws in a fixed
  // order. The coordinates are multiplied by w here and divided by it again for the peer's poles.
  return NHPOINT{coordinate(random) * w, coordinate(random) * w, coordinate(random) * w, w};
}

// Distinct knots and their multiplicities, as OpenCASCADE takes them.
void SplitKnots(const std::vector<double>& flat, TColStd_Array1OfReal** knots, TColStd_Array1OfInteger** mults) {
  std::vector<double> values;
  std::vector<int32_t> counts;
  for (double knot : flat) {
    // Exact comparison is enough because repeats are copies of one value. The flat vector {0, 0,
    // 0.4, 1, 1} becomes the values {0, 0.4, 1} with counts {2, 1, 2}. The caller owns both arrays
    // made from them.
    if (!values.empty() && values.back() == knot) {
      ++counts.back();
    } else {
      values.push_back(knot);
      counts.push_back(1);
    }
  }
  *knots = new TColStd_Array1OfReal(1, static_cast<int32_t>(values.size()));
  *mults = new TColStd_Array1OfInteger(1, static_cast<int32_t>(values.size()));
  for (size_t i = 0; i < values.size(); ++i) {
    (*knots)->SetValue(static_cast<int32_t>(i) + 1, values[i]);
    (*mults)->SetValue(static_cast<int32_t>(i) + 1, counts[i]);
  }
}

void ExpectNear(const gp_Pnt& expected, const NPOINT& actual, double scale, const char* what, double at) {
  // The floor of 1 keeps small values from asking for less than rounding allows. A scale of 10
  // allows 1e-11, a derivative of length 250 allows 2.5e-10.
  const double allowed = kRelative * std::max(1.0, scale);
  EXPECT_NEAR(actual.x, expected.X(), allowed) << what << " at " << at;
  EXPECT_NEAR(actual.y, expected.Y(), allowed) << what << " at " << at;
  EXPECT_NEAR(actual.z, expected.Z(), allowed) << what << " at " << at;
}

void ExpectNear(const gp_Vec& expected, const NPOINT& actual, const char* what, double at) {
  ExpectNear(gp_Pnt(expected.XYZ()), actual, expected.Magnitude(), what, at);
}

// The curve holds pointers into points and knots, so those vectors must not grow or be replaced
// afterwards. A copy of this struct would still point into the original's vectors, while a move
// keeps their buffers and stays valid.
struct RandomCurve {
  std::vector<NHPOINT> points;
  std::vector<double> knots;
  int32_t degree;
  NCURVE curve;
};

RandomCurve MakeCurve(std::mt19937& random, int32_t degree) {
  RandomCurve made;
  made.degree = degree;
  // n is between degree and degree + 7. At its least there are no interior knots and the curve is
  // a single span.
  const int32_t n = degree + static_cast<int32_t>(random() % 8);
  for (int32_t i = 0; i <= n; ++i) made.points.push_back(RandomPoint(random));
  made.knots = RandomKnots(random, n, degree);
  // The pointers are taken only after both vectors are complete, as a later push_back could move
  // their storage. The last field of the knot record is the highest index, not the count.
  made.curve = NCURVE{NPOLY{n, made.points.data()}, static_cast<int16_t>(degree),
                      NKNOTS{static_cast<int32_t>(made.knots.size()) - 1, made.knots.data()}, 3};
  return made;
}

Handle(Geom_BSplineCurve) PeerCurve(const RandomCurve& made) {
  const auto count = static_cast<int32_t>(made.points.size());
  TColgp_Array1OfPnt poles(1, count);
  TColStd_Array1OfReal weights(1, count);
  for (int32_t i = 0; i < count; ++i) {
    const NHPOINT& p = made.points[i];
    // The peer wants plain points and separate weights in arrays that start at 1, so the weight is
    // divided out and each index moves up by one.
    poles.SetValue(i + 1, gp_Pnt(p.x / p.w, p.y / p.w, p.z / p.w));
    weights.SetValue(i + 1, p.w);
  }
  TColStd_Array1OfReal* knots = nullptr;
  TColStd_Array1OfInteger* mults = nullptr;
  SplitKnots(made.knots, &knots, &mults);
  Handle(Geom_BSplineCurve) peer = new Geom_BSplineCurve(poles, weights, *knots, *mults, made.degree);
  // The peer copies the arrays it is built from, so both can go before it is returned.
  delete knots;
  delete mults;
  return peer;
}

// Random parameters, every knot and both ends.
std::vector<double> Parameters(std::mt19937& random, const std::vector<double>& knots) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // The clamped knot vector already contains 0 and 1, which is how both ends get in. Repeated
  // knots are simply tested more than once.
  std::vector<double> parameters(knots.begin(), knots.end());
  for (int32_t i = 0; i < 20; ++i) parameters.push_back(unit(random));
  return parameters;
}

}  // namespace

TEST(NlibPeer, RationalCurvesAgreeInPointsAndFirstDerivatives) {
  std::mt19937 random(20240613);
  for (int32_t round = 0; round < 60; ++round) {
    // Degrees 1 to 5 take turns, so 60 rounds give each of them 12 curves. All draws come from one
    // generator, so an added or removed draw changes every later curve.
    const int32_t degree = 1 + round % 5;
    RandomCurve made = MakeCurve(random, degree);
    Handle(Geom_BSplineCurve) peer = PeerCurve(made);
    for (double t : Parameters(random, made.knots)) {
      gp_Pnt point;
      gp_Vec first;
      peer->D1(t, point, first);
      NPOINT evaluated;
      ASSERT_EQ(N_curevn(&made.curve, t, 1, &evaluated), 0) << t;
      ExpectNear(point, evaluated, 10.0, "point", t);
      NPOINT ders[2];
      // At a knot repeated as often as the degree the slope can differ on its two sides. Side 1
      // has to pick the same span as the peer there, or the derivative check below would fail
      // although the point agrees.
      ASSERT_EQ(N_curder(&made.curve, t, 1, 1, ders), 0);
      ExpectNear(point, ders[0], 10.0, "point", t);
      // At the end the peer takes the span before it, as side 2 does.
      if (t == 1.0) {
        ASSERT_EQ(N_curder(&made.curve, t, 2, 1, ders), 0);
      }
      ExpectNear(first, ders[1], "first derivative", t);
    }
  }
}

TEST(NlibPeer, RationalSurfacesAgreeInPointsAndFirstDerivatives) {
  std::mt19937 random(77031);
  for (int32_t round = 0; round < 25; ++round) {
    // p changes every round and q every fifth, so 25 rounds meet each pair of degrees from 1 to 5
    // once. Round 7, for instance, has p = 3 and q = 2.
    const int32_t p = 1 + round % 5, q = 1 + (round / 5) % 5;
    const int32_t n = p + static_cast<int32_t>(random() % 5), m = q + static_cast<int32_t>(random() % 5);
    std::vector<std::vector<NHPOINT>> grid(n + 1);
    std::vector<NHPOINT*> rows;
    TColgp_Array2OfPnt poles(1, n + 1, 1, m + 1);
    TColStd_Array2OfReal weights(1, n + 1, 1, m + 1);
    for (int32_t i = 0; i <= n; ++i) {
      for (int32_t j = 0; j <= m; ++j) {
        const NHPOINT point = RandomPoint(random);
        grid[i].push_back(point);
        poles.SetValue(i + 1, j + 1, gp_Pnt(point.x / point.w, point.y / point.w, point.z / point.w));
        weights.SetValue(i + 1, j + 1, point.w);
      }
      // The row's address is taken once the row is full, because push_back may move it while it
      // grows.
      rows.push_back(grid[i].data());
    }
    std::vector<double> knotsU = RandomKnots(random, n, p), knotsV = RandomKnots(random, m, q);
    const NSURF surface{NNET{n, m, rows.data()}, static_cast<int16_t>(p), static_cast<int16_t>(q),
                        NKNOTS{static_cast<int32_t>(knotsU.size()) - 1, knotsU.data()},
                        NKNOTS{static_cast<int32_t>(knotsV.size()) - 1, knotsV.data()}};
    TColStd_Array1OfReal *uKnots = nullptr, *vKnots = nullptr;
    TColStd_Array1OfInteger *uMults = nullptr, *vMults = nullptr;
    SplitKnots(knotsU, &uKnots, &uMults);
    SplitKnots(knotsV, &vKnots, &vMults);
    Handle(Geom_BSplineSurface) peer =
        new Geom_BSplineSurface(poles, weights, *uKnots, *vKnots, *uMults, *vMults, p, q);
    delete uKnots;
    delete vKnots;
    delete uMults;
    delete vMults;
    const std::vector<double> us = Parameters(random, knotsU), vs = Parameters(random, knotsV);
    for (size_t k = 0; k < us.size(); ++k) {
      // Every u is visited and v wraps round when its list is shorter. Both lists start with their
      // knots, so knots in u meet knots in v and the corner at 0, 0 is included.
      const double u = us[k], v = vs[k % vs.size()];
      gp_Pnt point;
      gp_Vec du, dv;
      peer->D1(u, v, point, du, dv);
      NPOINT evaluated;
      ASSERT_EQ(N_surevn(&surface, u, v, 1, 1, &evaluated), 0);
      ExpectNear(point, evaluated, 10.0, "point", u);
      NPOINT ders[4];
      ASSERT_EQ(N_surder(&surface, u, v, u == 1.0 ? 2 : 1, v == 1.0 ? 2 : 1, 1, ders), 0);
      ExpectNear(point, ders[0], 10.0, "point", u);
      // The results are laid out with the order in v running fastest, two to a row: the point is
      // at 0, the v derivative at 1 and the u derivative at 2.
      ExpectNear(du, ders[2], "derivative in u", u);
      ExpectNear(dv, ders[1], "derivative in v", v);
    }
  }
}

TEST(NlibPeer, DegreeElevationAndSplitAgreeWithThePeer) {
  std::mt19937 random(64064);
  std::uniform_real_distribution<double> inside(0.1, 0.9);
  NSTACK stack{};
  N_inurbs(&stack);
  for (int32_t round = 0; round < 30; ++round) {
    const int32_t degree = 1 + round % 5, by = 1 + round % 2;
    RandomCurve made = MakeCurve(random, degree);
    NCURVE raised{};
    ASSERT_EQ(N_toocde(&made.curve, by, &raised, &stack, &stack), 0);
    Handle(Geom_BSplineCurve) peer = PeerCurve(made);
    peer->IncreaseDegree(degree + by);
    // This must stop the test on a mismatch, since the loop below uses one count to index the
    // poles of both curves. A single span of degree 2 has 3 poles and gets 4 when raised by one.
    ASSERT_EQ(raised.polygon.n + 1, peer->NbPoles()) << round;
    for (int32_t i = 0; i <= raised.polygon.n; ++i) {
      NPOINT pole;
      A_euclid(&raised.polygon.points[i], &pole);
      ExpectNear(peer->Pole(i + 1), pole, 10.0, "pole", i);
      // Equal points would not show a common factor in all the weights, so the weights are
      // compared as well.
      EXPECT_NEAR(raised.polygon.points[i].w, peer->Weight(i + 1), 1e-12) << i;
    }
    const double at = inside(random);
    NCURVE first{}, second{};
    ASSERT_EQ(N_toocsp(&made.curve, at, &first, &second, &stack), 0);
    // Segment changes the curve it is called on, so each piece starts from its own fresh peer.
    Handle(Geom_BSplineCurve) before = PeerCurve(made), after = PeerCurve(made);
    before->Segment(0.0, at);
    after->Segment(at, 1.0);
    EXPECT_EQ(first.polygon.n + 1, before->NbPoles()) << round;
    EXPECT_EQ(second.polygon.n + 1, after->NbPoles()) << round;
    for (int32_t k = 0; k <= 20; ++k) {
      // Both pieces keep the parameters of the whole curve. With at = 0.5 and k = 10 they are
      // sampled at 0.25 and 0.75. The minimum stops rounding at k = 20 from stepping past the end
      // of a piece.
      const double t0 = std::min(at, at * k / 20), t1 = std::min(1.0, at + (1.0 - at) * k / 20);
      NPOINT a, b;
      ASSERT_EQ(N_curevn(&first, t0, 1, &a), 0) << t0;
      ASSERT_EQ(N_curevn(&second, t1, 1, &b), 0);
      ExpectNear(before->Value(t0), a, 10.0, "first piece", t0);
      ExpectNear(after->Value(t1), b, 10.0, "second piece", t1);
    }
  }
  N_enurbs(&stack);
}
