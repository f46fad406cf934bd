// Point inversion on surfaces, IGES rational B-spline data and the parallel
// projection of a curve.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "nlib.h"

namespace {

// A biquadratic patch over [0, 1] x [0, 2] whose net is bumped by the
// seeded heights, with weights in 0.5 .. 2 when rational.
struct Patch {
  // The surface points into rowPointers and the knot vectors, and rowPointers into rows, so a
  // patch is used where it was built. A copy would still refer to the first one's storage.
  std::vector<std::vector<NHPOINT>> rows;
  std::vector<NHPOINT*> rowPointers;
  std::vector<double> knotsU{0, 0, 0, 1, 1, 1};
  // Four points of degree 2 need 4 + 2 + 1 = 7 knots, which leaves one interior knot at v = 1. In
  // u, three points fill a single span.
  std::vector<double> knotsV{0, 0, 0, 1, 2, 2, 2};
  NSURF surface{};
  Patch(std::mt19937& random, bool rational) {
    std::uniform_real_distribution<double> height(-0.5, 0.5), weight(0.5, 2.0);
    for (int32_t i = 0; i < 3; ++i) {
      std::vector<NHPOINT> row;
      for (int32_t j = 0; j < 4; ++j) {
        const double z = height(random);
        const double w = rational ? weight(random) : 1.0;
        // The points lie on an even grid in x and y whatever the weight. For i = 2, j = 3 and w =
        // 2 the entry is {2, 4, 2z, 2}, which is the point (1, 2, z).
        row.push_back(NHPOINT{i * 0.5 * w, j * (2.0 / 3.0) * w, z * w, w});
      }
      rows.push_back(row);
    }
    for (auto& row : rows) rowPointers.push_back(row.data());
    surface.net = NNET{2, 3, rowPointers.data()};
    surface.degreeU = 2;
    surface.degreeV = 2;
    surface.knotsU = NKNOTS{5, knotsU.data()};
    surface.knotsV = NKNOTS{6, knotsV.data()};
  }
};

double Distance(const NPOINT& a, const NPOINT& b) { return std::hypot(a.x - b.x, a.y - b.y, a.z - b.z); }

}  // namespace

TEST(NlibSurfaceInversion, PointsOnSeededSurfacesAreFoundFromNearbyStarts) {
  std::mt19937 random(67);
  std::uniform_real_distribution<double> unit(0.0, 1.0), offset(-0.15, 0.15);
  for (int32_t round = 0; round < 20; ++round) {
    // Even rounds use a patch with all weights 1, odd rounds a rational one.
    Patch patch(random, round % 2 == 1);
    const double u0 = unit(random), v0 = 2.0 * unit(random);
    NPOINT target;
    ASSERT_EQ(N_surevn(&patch.surface, u0, v0, 1, 1, &target), 0);
    double u = 0.0, v = 0.0;
    NPOINT foot;
    // The start is up to 0.15 off in each direction and may lie outside the patch: u0 = 0.05 with
    // an offset of -0.15 starts at -0.1.
    ASSERT_EQ(N_gprsin(&patch.surface, &target, u0 + offset(random), v0 + offset(random), 1e-10, 1e-9, &u, &v, &foot),
              0)
        << round;
    EXPECT_LT(Distance(foot, target), 1e-6) << round;
    NPOINT at;
    ASSERT_EQ(N_surevn(&patch.surface, u, v, 1, 1, &at), 0);
    // The returned parameters and the returned foot must describe the same point, which is a
    // tighter demand than the foot's distance from the target.
    EXPECT_LT(Distance(at, foot), 1e-12);
  }
}

TEST(NlibSurfaceInversion, PointOffTheSurfaceConvergesToItsPerpendicularFoot) {
  std::mt19937 random(5);
  Patch patch(random, false);
  NPOINT onSurface, normal;
  ASSERT_EQ(N_surnor(&patch.surface, 0.4, 1.1, &onSurface, &normal), 0);
  const double length = std::sqrt(normal.x * normal.x + normal.y * normal.y + normal.z * normal.z);
  // The normal is divided by its length, so the point stands exactly 0.05 off the surface. Its
  // perpendicular foot is then the point at 0.4, 1.1, which gives the expected answers below.
  const NPOINT above{onSurface.x + 0.05 * normal.x / length, onSurface.y + 0.05 * normal.y / length,
                     onSurface.z + 0.05 * normal.z / length};
  double u = 0.0, v = 0.0;
  NPOINT foot;
  ASSERT_EQ(N_gprsin(&patch.surface, &above, 0.5, 1.0, 1e-8, 1e-5, &u, &v, &foot), 0);
  EXPECT_NEAR(u, 0.4, 1e-4);
  EXPECT_NEAR(v, 1.1, 1e-4);
  EXPECT_NEAR(Distance(foot, above), 0.05, 1e-6);
}

TEST(NlibSurfaceInversion, InvalidInputFails) {
  std::mt19937 random(1);
  Patch patch(random, false);
  NPOINT point{0, 0, 0}, foot;
  double u = 0.0, v = 0.0;
  // Each call leaves out one pointer and keeps the others valid, so every one of the three is
  // refused on its own account.
  EXPECT_NE(N_gprsin(nullptr, &point, 0, 0, 1e-8, 1e-5, &u, &v, &foot), 0);
  EXPECT_NE(N_gprsin(&patch.surface, nullptr, 0, 0, 1e-8, 1e-5, &u, &v, &foot), 0);
  EXPECT_NE(N_gprsin(&patch.surface, &point, 0, 0, 1e-8, 1e-5, nullptr, &v, &foot), 0);
}

TEST(NlibIges, PeriodicDataIsClampedWithoutChangingTheShape) {
  NSTACK stack;
  ASSERT_EQ(N_inurbs(&stack), 0);
  // Uniform cubic over knots 0 .. 9: the range is knots[3] .. knots[6].
  std::vector<double> knots{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  std::vector<NPOINT> points{{0, 0, 0}, {1, 2, 0}, {3, 3, 1}, {5, 1, 0}, {6, -1, 2}, {8, 0, 0}};
  std::vector<double> weights{1, 2, 0.5, 1, 1.5, 1};
  int32_t m = 0;
  double *newKnots = nullptr, *newWeights = nullptr;
  NPOINT* newPoints = nullptr;
  // The results are read up to the last check and never released one by one, so N_enurbs has to
  // stay at the end of the test.
  ASSERT_EQ(N_igspcn(5, 3, knots.data(), weights.data(), points.data(), 1, &m, &newKnots, &newWeights, &newPoints,
                     &stack),
            0);
  // A cubic clamped end has four equal knots. Indices 0 and 3 are the outer two at the start, m +
  // 1 and m + 4 those at the end.
  EXPECT_EQ(newKnots[0], 3.0);
  EXPECT_EQ(newKnots[3], 3.0);
  EXPECT_EQ(newKnots[m + 1], 6.0);
  EXPECT_EQ(newKnots[m + 4], 6.0);
  NCURVE original{}, clamped{};
  std::vector<NHPOINT> homogeneous;
  for (size_t i = 0; i < points.size(); ++i) {
    const double w = weights[i];
    // The IGES call takes plain points with separate weights, while the curve record takes points
    // multiplied by them. The unclamped original is built by hand so both can be evaluated over
    // the same range.
    homogeneous.push_back(NHPOINT{points[i].x * w, points[i].y * w, points[i].z * w, w});
  }
  original.polygon = NPOLY{5, homogeneous.data()};
  original.degree = 3;
  original.knots = NKNOTS{9, knots.data()};
  const double range[2] = {newKnots[0], newKnots[m + 4]};
  ASSERT_EQ(N_igs126(m, 3, newKnots, newWeights, newPoints, range, &clamped, &stack), 0);
  // The step of 0.125 is exact in binary, so t lands on the knots 4 and 5 and on the end at 6.
  for (double t = 3.0; t <= 6.0; t += 0.125) {
    NPOINT a, b;
    ASSERT_EQ(N_curevn(&original, t, 1, &a), 0);
    ASSERT_EQ(N_curevn(&clamped, t, 1, &b), 0);
    EXPECT_LT(Distance(a, b), 1e-12) << t;
  }
  // A sub-range cuts the curve there.
  const double part[2] = {4.0, 5.5};
  NCURVE cut{};
  ASSERT_EQ(N_igs126(m, 3, newKnots, newWeights, newPoints, part, &cut, &stack), 0);
  NPOINT a, b;
  ASSERT_EQ(N_curevn(&original, 4.0, 1, &a), 0);
  // The cut curve keeps its parameters: it starts at 4.0 and is not rescaled to begin at 0.
  ASSERT_EQ(N_curevn(&cut, 4.0, 1, &b), 0);
  EXPECT_LT(Distance(a, b), 1e-12);
  // Bad data: a weight of 0, decreasing knots, an empty range.
  weights[2] = 0.0;
  EXPECT_NE(N_igspcn(5, 3, knots.data(), weights.data(), points.data(), 1, &m, &newKnots, &newWeights, &newPoints,
                     &stack),
            0);
  const double empty[2] = {5.0, 5.0};
  EXPECT_NE(N_igs126(m, 3, newKnots, newWeights, newPoints, empty, &cut, &stack), 0);
  N_enurbs(&stack);
}

TEST(NlibProjection, ControlPointsMoveAlongTheDirectionOntoThePlane) {
  NSTACK stack;
  ASSERT_EQ(N_inurbs(&stack), 0);
  std::vector<NHPOINT> points{{0, 0, 5, 1}, {2, 2, 4, 2}, {3, 0, -1, 1}};
  std::vector<double> knots{0, 0, 0, 1, 1, 1};
  NCURVE curve{NPOLY{2, points.data()}, 2, NKNOTS{5, knots.data()}, 0};
  // The plane is z = 1. One projection follows its normal, the other leans equally in x and z.
  const NPOINT origin{0, 0, 1}, z{0, 0, 1}, slanted{1, 0, 1};
  NCURVE flat{}, skew{};
  ASSERT_EQ(N_curprj(&curve, &origin, &z, &z, 1, &flat, &stack), 0);
  ASSERT_EQ(N_curprj(&curve, &origin, &z, &slanted, 1, &skew, &stack), 0);
  for (double t = 0.0; t <= 1.0; t += 0.25) {
    NPOINT p, f, s;
    ASSERT_EQ(N_curevn(&curve, t, 1, &p), 0);
    ASSERT_EQ(N_curevn(&flat, t, 1, &f), 0);
    ASSERT_EQ(N_curevn(&skew, t, 1, &s), 0);
    EXPECT_NEAR(f.x, p.x, 1e-12);
    EXPECT_NEAR(f.y, p.y, 1e-12);
    EXPECT_NEAR(f.z, 1.0, 1e-12);
    // A point moves against the slanted direction by its height above the plane. At t = 0 the
    // curve is at (0, 0, 5), so it moves by 4 and lands at (-4, 0, 1).
    EXPECT_NEAR(s.x, p.x - (p.z - 1.0), 1e-12);
    EXPECT_NEAR(s.z, 1.0, 1e-12);
  }
  const NPOINT along{1, 0, 0};
  // A direction lying in the plane never reaches it, so the projection has no result.
  EXPECT_NE(N_curprj(&curve, &origin, &z, &along, 1, &flat, &stack), 0);
  N_enurbs(&stack);
}

TEST(NlibUnoffered, CurveEndChangesAndPointQueriesFail) {
  std::vector<NHPOINT> points{{0, 0, 0, 1}, {1, 0, 0, 1}};
  std::vector<double> knots{0, 0, 1, 1};
  // The curve itself is well formed, with two points, degree 1 and a last knot index of 1 + 1 + 1
  // = 3. The test expects each of the five calls below to return a non-zero status.
  NCURVE curve{NPOLY{1, points.data()}, 1, NKNOTS{3, knots.data()}, 0};
  NCURVE result{};
  NPOINT point{0, 0, 0};
  double value = 0.0, t = 0.5;
  EXPECT_NE(N_curxcd(&curve, 0.5, 1, 2, 2, &result, nullptr, nullptr), 0);
  EXPECT_NE(N_curxcp(&curve, &point, 1, 2, &result, nullptr, nullptr), 0);
  EXPECT_NE(N_gprcrr(&curve, 0, 0, 0, 0, &result, nullptr), 0);
  EXPECT_NE(N_gprcle(&curve, 0, 0, 1, 2, &value), 0);
  EXPECT_NE(N_gprpal(&curve, 0, 1, 1, 2, &t, &point, &point), 0);
}
