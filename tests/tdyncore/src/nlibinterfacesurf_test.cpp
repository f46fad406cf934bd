/*
 * Checks the surface, curve, face-loop and extrusion builders by evaluating what they make and
 * comparing it with geometry worked out by hand. Tests build from points, arrays, traces or
 * curves, expect return code 0, then sample the result through At and NormalAt or read its control
 * net directly. Refused input is checked by its exact negative code, and in several tests also by
 * an output that stays null. Release depends on who made the record: surfaces returned by pointer
 * go to NLIBSurfaceFree, records living in the test give up their inner surface to U_kilsur, and
 * curves go to NLIBCurveFreeOwnStack.
 */
#include "nlibinterfacesurf.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <numbers>
#include <vector>

#include "array.h"
#include "mesh.h"
#include "nlibinterfaceconvert.h"
#include "nlibinterfacemesh.h"
#include "nlibinterfaceprim.h"
#include "shell.h"
#include "trace_fixture.h"

namespace {

// Lets a failing ASSERT, which returns from the test at once, still release the surface.
struct SurfaceRelease {
  void operator()(NURBSSURFACE_t* surface) const { NLIBSurfaceFree(nullptr, surface); }
};
using SurfaceHolder = std::unique_ptr<NURBSSURFACE_t, SurfaceRelease>;
struct ShellRelease {
  // ShellFree takes the address of a handle. It gets the address of this by-value parameter, so
  // the pointer inside the unique_ptr is not touched.
  void operator()(SHELL_t* shell) const { ShellFree(&shell); }
};
using ShellHolder = std::unique_ptr<SHELL_t, ShellRelease>;

// Uses EXPECT because ASSERT returns without a value and so cannot be used in a function that
// returns a point. After a failed evaluation the test carries on with whatever p holds, which
// starts as the origin.
POINT3_t At(const NURBSSURFACE_t* surface, double u, double v) {
  NPOINT p{};
  EXPECT_EQ(N_surevn(surface->surface, u, v, 1, 1, &p), 0);
  return POINT3_t{p.x, p.y, p.z};
}

// The normal is passed on without being scaled to unit length here, so callers should rely on its
// direction and not on its size.
POINT3_t NormalAt(const NURBSSURFACE_t* surface, double u, double v) {
  NPOINT p{}, n{};
  EXPECT_EQ(N_surnor(surface->surface, u, v, &p, &n), 0);
  return POINT3_t{n.x, n.y, n.z};
}

TEST(MathPerpendicularAxes, AxesOfTheWorkedExamples) {
  struct Case {
    POINT3_t axis, x, y;
  };
  // In both rows x cross y gives back the axis: (0,1,0) x (-1,0,0) = (0,0,1).
  const Case cases[] = {
      {{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}},
      {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}},
  };
  for (const Case& c : cases) {
    POINT3_t x{}, y{};
    ASSERT_EQ(MathPerpendicularAxes(&c.axis, &x, &y), 0);
    ExpectPointNear(x, c.x, 1e-15);
    ExpectPointNear(y, c.y, 1e-15);
  }
  // A length of 1e-15 must be treated like zero, since dividing by it would turn rounding noise
  // into a direction.
  const POINT3_t zero{0, 0, 0}, tiny{1e-15, 0, 0};
  // Filled with 5 so that the zero check on x below proves the failing call cleared it, not that
  // it was never written.
  POINT3_t x{5, 5, 5}, y{5, 5, 5};
  EXPECT_EQ(MathPerpendicularAxes(&zero, &x, &y), -2);
  ExpectPointNear(x, zero);
  EXPECT_EQ(MathPerpendicularAxes(&tiny, &x, &y), -2);
  EXPECT_EQ(MathPerpendicularAxes(nullptr, &x, &y), -2);
}

TEST(MathPerpendicularAxes, RightHandedAboutAnyAxis) {
  const POINT3_t axes[] = {{1, 2, 3}, {-1, 0.5, 0}, {0, -3, 1}, {0, 0, -2}};
  for (const POINT3_t& axis : axes) {
    POINT3_t x{}, y{};
    ASSERT_EQ(MathPerpendicularAxes(&axis, &x, &y), 0);
    // The cross product of x and y. Swapped axes would give the negated direction, and axes that
    // are not perpendicular unit vectors would in general give the wrong length, so one comparison
    // with the unit axis covers both.
    const POINT3_t z{x.y * y.z - x.z * y.y, x.z * y.x - x.x * y.z, x.x * y.y - x.y * y.x};
    const double length = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
    ExpectPointNear(z, POINT3_t{axis.x / length, axis.y / length, axis.z / length}, 1e-12);
  }
}

// Every analytic surface: points on the solid it describes and normals
// pointing out of it, over a grid of parameters.
TEST(NLIBAnalyticSurfaces, PointsLieOnTheSolidAndNormalsPointOut) {
  NLIBSTACK_t* stack = NLIBStackDefault();
  const POINT3_t origin{1, 2, 3}, z{0, 0, 1}, x{1, 0, 0};
  struct Case {
    const char* name;
    std::function<int32_t(NURBSSURFACE_t**)> build;
    // Signed distance from the surface, and the outward direction at a point.
    std::function<double(const POINT3_t&)> distance;
    std::function<POINT3_t(const POINT3_t&)> outward;
  };
  // The angle is in radians, as std::tan expects. Over the height 4 the cone narrows from radius 2
  // to 2 - 4 * tan(0.3), about 0.76, so it ends before its apex.
  const double r = 2.0, h = 4.0, angle = 0.3;
  // Leaving out z is enough for the cone too: its outward normal leans upwards but keeps a
  // positive radial part, so the dot product stays positive.
  auto radial = [=](const POINT3_t& p) { return POINT3_t{p.x - origin.x, p.y - origin.y, 0.0}; };
  const std::vector<Case> cases = {
      {"cylinder", [&](NURBSSURFACE_t** s) { return NLIBSurfaceCylinder(stack, &origin, &z, &x, r, h, s); },
       [=](const POINT3_t& p) { return std::hypot(p.x - origin.x, p.y - origin.y) - r; }, radial},
      {"cone", [&](NURBSSURFACE_t** s) { return NLIBSurfaceCone(stack, &origin, &z, &x, r, h, angle, s); },
       [=](const POINT3_t& p) {
         // Measured horizontally against the radius at this height, not at right angles to the
         // slope. Both are zero on the same points, which is what the test needs.
         return std::hypot(p.x - origin.x, p.y - origin.y) - (r - (p.z - origin.z) * std::tan(angle));
       },
       radial},
      {"sphere", [&](NURBSSURFACE_t** s) { return NLIBSurfaceSphere(stack, &origin, r, s); },
       [=](const POINT3_t& p) { return std::hypot(p.x - origin.x, p.y - origin.y, p.z - origin.z) - r; },
       [=](const POINT3_t& p) { return POINT3_t{p.x - origin.x, p.y - origin.y, p.z - origin.z}; }},
      {"torus", [&](NURBSSURFACE_t** s) { return NLIBSurfaceTorus(stack, &origin, &z, 3.0, 1.0, s); },
       [=](const POINT3_t& p) {
         // Distance from the axis less the ring radius 3. Together with the height it gives the
         // offset from the tube's centre circle, whose length must be the tube radius 1.
         const double ring = std::hypot(p.x - origin.x, p.y - origin.y) - 3.0;
         return std::hypot(ring, p.z - origin.z) - 1.0;
       },
       [=](const POINT3_t& p) {
         const double rho = std::hypot(p.x - origin.x, p.y - origin.y);
         // The point of the centre circle nearest to p. On this torus rho lies between 2 and 4, so
         // the division is never by zero.
         const POINT3_t tube{origin.x + 3.0 * (p.x - origin.x) / rho, origin.y + 3.0 * (p.y - origin.y) / rho,
                             origin.z};
         return POINT3_t{p.x - tube.x, p.y - tube.y, p.z - tube.z};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NURBSSURFACE_t* made = nullptr;
    ASSERT_EQ(c.build(&made), 0);
    SurfaceHolder surface(made);
    for (int32_t i = 0; i <= 8; ++i) {
      // u takes both of its ends, but v stays within 1/8 and 7/8. No normal is asked for on the
      // edges v = 0 and v = 1, where a surface may shrink to a point, as at a pole, and have no
      // defined normal.
      for (int32_t j = 1; j < 8; ++j) {
        const double u = i / 8.0, v = j / 8.0;
        const POINT3_t p = At(surface.get(), u, v);
        EXPECT_NEAR(c.distance(p), 0.0, 1e-12);
        const POINT3_t n = NormalAt(surface.get(), u, v), out = c.outward(p);
        // Tests the sign alone, so neither vector has to be of unit length.
        EXPECT_GT(n.x * out.x + n.y * out.y + n.z * out.z, 0.0);
      }
    }
  }
}

// Compares control points with exact equality, not a tolerance: with a zero angle the cone must
// arrive at the very same doubles as the cylinder.
TEST(NLIBAnalyticSurfaces, ConeOfHalfAngleZeroIsTheCylinder) {
  NLIBSTACK_t* stack = NLIBStackDefault();
  const POINT3_t origin{0, 0, 0}, z{0, 0, 1}, x{0, 1, 0};
  NURBSSURFACE_t *cone = nullptr, *cylinder = nullptr;
  ASSERT_EQ(NLIBSurfaceCone(stack, &origin, &z, &x, 1.5, 2.0, 0.0, &cone), 0);
  SurfaceHolder coneHolder(cone);
  ASSERT_EQ(NLIBSurfaceCylinder(stack, &origin, &z, &x, 1.5, 2.0, &cylinder), 0);
  SurfaceHolder cylinderHolder(cylinder);
  const NNET& a = cone->surface->net;
  const NNET& b = cylinder->surface->net;
  ASSERT_EQ(a.n, b.n);
  ASSERT_EQ(a.m, b.m);
  // n and m are the highest indices of the net, not counts, hence the inclusive bounds.
  for (int32_t i = 0; i <= a.n; ++i) {
    for (int32_t j = 0; j <= a.m; ++j) {
      EXPECT_EQ(a.rows[i][j].x, b.rows[i][j].x);
      EXPECT_EQ(a.rows[i][j].y, b.rows[i][j].y);
      EXPECT_EQ(a.rows[i][j].z, b.rows[i][j].z);
      EXPECT_EQ(a.rows[i][j].w, b.rows[i][j].w);
    }
  }
  EXPECT_EQ(cone->closedU, 1);
  EXPECT_EQ(cone->rational, 1);
}

TEST(NLIBAnalyticSurfaces, BadInput) {
  NLIBSTACK_t* stack = NLIBStackDefault();
  const POINT3_t origin{0, 0, 0}, z{0, 0, 1}, zero{0, 0, 0};
  NURBSSURFACE_t* out = nullptr;
  EXPECT_EQ(NLIBSurfaceSphere(nullptr, &origin, 1.0, &out), -2);
  EXPECT_EQ(NLIBSurfaceSphere(stack, &origin, 0.0, &out), -53);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(NLIBSurfaceTorus(stack, &origin, &zero, 2.0, 1.0, &out), -2);
  // The reference direction is bad here as well, so the -2 shows that a missing stack is reported
  // ahead of the -53 for geometry.
  EXPECT_EQ(NLIBSurfaceCylinder(nullptr, &origin, &z, &z, 1.0, 1.0, &out), -2);
  // A reference direction along the axis spans no circle.
  EXPECT_EQ(NLIBSurfaceCylinder(stack, &origin, &z, &z, 1.0, 1.0, &out), -53);
  EXPECT_EQ(out, nullptr);
}

// The corners at (1,0) and (0,1) stay at the box's minimum z, and the one at (1,1) takes the
// maximum. With zmax = 0 the patch is flat, with zmax = 5 it is twisted.
TEST(NLIBSurfacePlaneFromBox, FlatOrTwistedAtTheMaximumCorner) {
  NLIBSTACK_t* stack = NLIBStackDefault();
  for (double zmax : {0.0, 5.0}) {
    const BOX_t box{0, 0, 0, 2, 3, zmax};
    NURBSSURFACE_t* made = nullptr;
    ASSERT_EQ(NLIBSurfacePlaneFromBox(stack, nullptr, nullptr, &box, &made), 0);
    SurfaceHolder surface(made);
    ExpectPointNear(At(made, 1, 1), POINT3_t{2, 3, zmax}, 1e-15);
    ExpectPointNear(At(made, 1, 0), POINT3_t{2, 0, 0}, 1e-15);
    ExpectPointNear(At(made, 0, 1), POINT3_t{0, 3, 0}, 1e-15);
  }
}

// The third point belongs to parameter (1,1) and the fourth to (0,1). Passing points row by row
// instead would cross the patch over itself.
TEST(NLIBSurfaceBilinear, CornersInCyclicOrderWithTheDefaultStack) {
  const POINT3_t p[4] = {{0, 0, 0}, {2, 0, 0}, {2, 1, 1}, {0, 1, 0}};
  NURBSSURFACE_t record{};
  ASSERT_EQ(NLIBSurfaceBilinear(&p[0], &p[1], &p[2], &p[3], &record), 0);
  // No stack was passed in, so the surface must have been allocated on the default one.
  EXPECT_EQ(U_blkstk(record.surface), NLIBStackDefault());
  ExpectPointNear(At(&record, 0, 0), p[0]);
  ExpectPointNear(At(&record, 1, 0), p[1]);
  ExpectPointNear(At(&record, 1, 1), p[2]);
  ExpectPointNear(At(&record, 0, 1), p[3]);
  U_kilsur(record.surface, nullptr);
}

// Curves and surfaces treat weights differently: the curve builder multiplies coordinates by the
// weight, while the surface builder stores them as they come.
TEST(NLIBArrays, CurveWeightedSurfaceAsGiven) {
  NLIBSTACK_t* stack = NLIBStackDefault();
  const double knots[] = {0, 0, 0, 1, 1, 1};
  // Packed x, y, z triples: (1,0,0), (1,1,0), (0,1,0). Three points of degree 2 need 3 + 2 + 1 = 6
  // knots.
  const double points[] = {1, 0, 0, 1, 1, 0, 0, 1, 0};
  const double weights[] = {1, 0.5, 1};
  NURBSCURVE_t* curve = nullptr;
  ASSERT_EQ(NLIBCurveFromArrays(stack, 2, 6, knots, 3, points, weights, 0, 0, 1, &curve), 0);
  POINT3_t point{};
  double weight = 0.0;
  ASSERT_EQ(NLIBCurveGetControlPoint(curve, 1, &point, &weight), 0);
  // The given point (1,1,0) comes back multiplied by its weight 0.5.
  ExpectPointNear(point, POINT3_t{0.5, 0.5, 0});
  EXPECT_EQ(weight, 0.5);
  NLIBCurveFreeOwnStack(curve);
  EXPECT_EQ(NLIBCurveFromArrays(stack, 2, 6, knots, 3, points, nullptr, 0, 0, 0, &curve), -2);

  // The U index runs fastest: the second triple (1,0,0) lands in rows[1][0] and the third,
  // (0,1,0), in rows[0][1].
  const double uv[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0};
  const double w4[] = {1, 2, 1, 1};
  const double k4[] = {0, 0, 1, 1};
  const int32_t flags[2] = {0, 0};
  NURBSSURFACE_t* surface = nullptr;
  ASSERT_EQ(NLIBSurfaceFromArrays(stack, 1, 1, 4, k4, 4, k4, 2, 2, uv, w4, flags, flags, 1, &surface), 0);
  // Point 1 (U index 1, V index 0) keeps its coordinates beside weight 2.
  EXPECT_EQ(surface->surface->net.rows[1][0].x, 1.0);
  EXPECT_EQ(surface->surface->net.rows[1][0].w, 2.0);
  EXPECT_EQ(surface->surface->net.rows[0][1].y, 1.0);
  NLIBSurfaceFree(nullptr, surface);
}

// ---- Natural loops ----

SHELL_t* EmptyShell() {
  SHELL_t* shell = nullptr;
  EXPECT_EQ(ShellCreate(&shell), 0);
  return shell;
}

TEST(NLIBFaceNaturalLoop, FourSidesCounterClockwiseWithSharedCorners) {
  ShellHolder shell(EmptyShell());
  const POINT3_t p[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  // The record comes from the heap because the holder hands it to NLIBSurfaceFree, unlike the
  // local records elsewhere, where just the inner surface is released.
  SurfaceHolder surface(static_cast<NURBSSURFACE_t*>(calloc(1, sizeof(NURBSSURFACE_t))));
  ASSERT_EQ(NLIBSurfaceBilinear(&p[0], &p[1], &p[2], &p[3], surface.get()), 0);
  SHELLLOOP_t* loop = nullptr;
  ASSERT_EQ(NLIBFaceNaturalLoop(nullptr, surface.get(), shell.get(), &loop), 0);
  EXPECT_EQ(loop->type, LOOP_OUTER);
  ASSERT_EQ(RingCount(loop->trims), 4);
  // Corners in parameter space, with the first repeated at the end so that k + 1 needs no wrap for
  // the last side.
  const double corners[5][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}};
  for (int32_t k = 0; k < 4; ++k) {
    // The rings store pointers, so RingGetAt yields the address of a pointer and needs one more
    // dereference.
    const auto* trim = *static_cast<SHELLTRIM_t**>(RingGetAt(loop->trims, k));
    const NHPOINT* cp = trim->parCurve->curve->polygon.points;
    EXPECT_EQ(cp[0].x, corners[k][0]);
    EXPECT_EQ(cp[0].y, corners[k][1]);
    EXPECT_EQ(cp[1].x, corners[k + 1][0]);
    EXPECT_EQ(cp[1].y, corners[k + 1][1]);
    const auto* edge = *static_cast<SHELLEDGE_t**>(RingGetAt(loop->edges, k));
    const auto* next = *static_cast<SHELLEDGE_t**>(RingGetAt(loop->edges, (k + 1) % 4));
    // Compares addresses, not coordinates: neighbouring edges must share one vertex object. For k
    // = 3 the next edge wraps round to the first.
    EXPECT_EQ(edge->endVertex, next->startVertex);
    ExpectPointNear(POINT3_t{edge->startVertex->x, edge->startVertex->y, edge->startVertex->z}, p[k]);
  }
  EXPECT_EQ(RingCount(shell->vertices), 4);
  ShellLoopFree(&loop);
}

// The squares touch at (1,1,0) alone, so the shell should hold 4 + 4 - 1 = 7 vertices. That corner
// starts the third edge of the first loop and the first edge of the second.
TEST(NLIBFaceNaturalLoop, SurfacesSharingACornerReuseItsVertex) {
  ShellHolder shell(EmptyShell());
  const POINT3_t a[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  const POINT3_t b[4] = {{1, 1, 0}, {2, 1, 0}, {2, 2, 0}, {1, 2, 0}};
  std::vector<SHELLLOOP_t*> loops;
  for (const POINT3_t* p : {a, b}) {
    NURBSSURFACE_t record{};
    ASSERT_EQ(NLIBSurfaceBilinear(&p[0], &p[1], &p[2], &p[3], &record), 0);
    SHELLLOOP_t* loop = nullptr;
    ASSERT_EQ(NLIBFaceNaturalLoop(nullptr, &record, shell.get(), &loop), 0);
    loops.push_back(loop);
    U_kilsur(record.surface, nullptr);
  }
  EXPECT_EQ(RingCount(shell->vertices), 7);
  const auto* third = *static_cast<SHELLEDGE_t**>(RingGetAt(loops[0]->edges, 2));
  const auto* first = *static_cast<SHELLEDGE_t**>(RingGetAt(loops[1]->edges, 0));
  EXPECT_EQ(third->startVertex, first->startVertex);
  // Taken by reference because ShellLoopFree wants the address of the handle. The loops are
  // released while the shell is still alive.
  for (SHELLLOOP_t*& loop : loops) ShellLoopFree(&loop);
}

TEST(NLIBFaceNaturalLoop, NullInput) {
  ShellHolder shell(EmptyShell());
  NURBSSURFACE_t empty{};
  SHELLLOOP_t* loop = nullptr;
  EXPECT_EQ(NLIBFaceNaturalLoop(nullptr, nullptr, shell.get(), &loop), -2);
  // A record whose inner surface is null is refused just like a missing record.
  EXPECT_EQ(NLIBFaceNaturalLoop(nullptr, &empty, shell.get(), &loop), -2);
  SHELLFACE_t* face = nullptr;
  ASSERT_EQ(NLIBFaceAlloc(&face), 0);
  EXPECT_EQ(face->attributes.shininess, 128);
  free(face);
  EXPECT_EQ(NLIBFaceAlloc(nullptr), -2);
}

// ---- IGES entities ----

ARRAY_t* PointArray(const std::vector<POINT3_t>& points) {
  ARRAY_t* array = nullptr;
  EXPECT_EQ(ArrayCreate(sizeof(POINT3_t), 4, 4, &array), 0);
  for (const POINT3_t& p : points) EXPECT_EQ(ArrayAppend(&p, array), 0);
  return array;
}

// The fifth point repeats the first, leaving 4 distinct points. Degree 3 wraps 3 of them round
// again, giving 7 control points and 7 + 3 + 1 = 11 knots.
TEST(NLIBCurveIges126, PeriodicDataWrapsPointsAndSpacesKnots) {
  ARRAY_t* points = PointArray({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}});
  double* knots = nullptr;
  double* weights = nullptr;
  NPOINT* controls = nullptr;
  int32_t highest = 0;
  ASSERT_EQ(NLIBIges126Arrays(3, 1, 0, points, nullptr, &knots, &weights, &controls, &highest, NLIBStackDefault()),
            0);
  EXPECT_EQ(highest + 1, 7);
  // The step is 1/4, one span for each distinct point. Knot 3 is 0 and knot 7 is 1, so the usable
  // range is 0 to 1, with three knots beyond it on either side.
  for (int32_t k = 0; k < 11; ++k) EXPECT_DOUBLE_EQ(knots[k], -0.75 + 0.25 * k);
  EXPECT_EQ(controls[5].x, 1.0);  // point 1 again
  EXPECT_EQ(controls[6].y, 1.0);  // point 2 again
  // The three arrays belong to the caller and are given back block by block.
  U_kilblk(knots);
  U_kilblk(weights);
  U_kilblk(controls);

  NURBSCURVE_t* curve = nullptr;
  ASSERT_EQ(NLIBCurveIges126(3, 1, 0, points, nullptr, 0, &curve), 0);
  EXPECT_EQ(curve->periodic, 1);
  EXPECT_EQ(curve->closed, 1);
  NLIBCurveFreeOwnStack(curve);
  ArrayFree(points);
}

TEST(NLIBCurveIges126, ClampedRationalAndBadInput) {
  ARRAY_t* points = PointArray({{1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
  ARRAY_t* weights = nullptr;
  ASSERT_EQ(ArrayCreate(sizeof(double), 3, 3, &weights), 0);
  // The middle weight is cos 45 degrees, which makes a quadratic over these three points an exact
  // quarter circle. The third weight is held back at first to provoke the count mismatch.
  for (double w : {1.0, std::sqrt(0.5)}) ASSERT_EQ(ArrayAppend(&w, weights), 0);
  NURBSCURVE_t* curve = nullptr;
  // Two weights for three points.
  EXPECT_EQ(NLIBCurveIges126(2, 0, 1, points, weights, 0, &curve), -2);
  EXPECT_EQ(curve, nullptr);
  const double one = 1.0;
  ASSERT_EQ(ArrayAppend(&one, weights), 0);
  ASSERT_EQ(NLIBCurveIges126(2, 0, 1, points, weights, 0, &curve), 0);
  POINT3_t middle{};
  ASSERT_EQ(NLIBCurveEvaluate(curve, 0.5, &middle), 0);
  // Without the weights the middle would be (0.75, 0.75), at a distance of about 1.06 from the
  // origin.
  EXPECT_NEAR(std::hypot(middle.x, middle.y), 1.0, 1e-12);  // a quarter circle
  NLIBCurveFreeOwnStack(curve);
  // Having no points counts as success with no curve. The variable still holds the old pointer
  // before this call, so the null checked next was written by it.
  EXPECT_EQ(NLIBCurveIges126(2, 0, 0, nullptr, nullptr, 0, &curve), 0);
  EXPECT_EQ(curve, nullptr);
  ArrayFree(weights);
  ArrayFree(points);
}

// The trace can be freed straight away, as the curve is used after it is gone. The caller releases
// the curve.
NURBSCURVE_t* LineCurve(const POINT3_t& a, const POINT3_t& b) {
  TRACE_t* trace = TraceFromPoints({a, b});
  NURBSCURVE_t* curve = nullptr;
  EXPECT_EQ(NLIBCurveRecordFromTrace(trace, 0.001, &curve), 0);
  RingFree(&trace);
  return curve;
}

TEST(NLIBSurfaceIges122, SweepsTheDirectrixAndPassesAFailureOn) {
  NURBSCURVE_t* line = LineCurve({0, 0, 0}, {2, 0, 0});
  NURBSSURFACE_t record{};
  // The directrix starts at the origin, so the end point of the generatrix and the sweep vector
  // are the same numbers here.
  const POINT3_t end{0, 0, 3};
  ASSERT_EQ(NLIBSurfaceIges122(line, &end, &record), 0);
  ExpectPointNear(At(&record, 1, 1), POINT3_t{2, 0, 3}, 1e-15);
  U_kilsur(record.surface, nullptr);
  // A generatrix of no length makes no surface: the code comes back.
  NURBSSURFACE_t untouched{};
  const POINT3_t start{0, 0, 0};
  EXPECT_EQ(NLIBSurfaceIges122(line, &start, &untouched), -53);
  EXPECT_EQ(untouched.surface, nullptr);
  NLIBCurveFreeOwnStack(line);
}

// The angles are in degrees: turning (2,0,5) by 90 about the z axis gives (0,2,5), the corner at
// (1,1).
TEST(NLIBSurfaceIges120, RevolvedLineIsACylinder) {
  NURBSCURVE_t* line = LineCurve({2, 0, 0}, {2, 0, 5});
  NURBSSURFACE_t record{};
  const POINT3_t a{0, 0, 0}, b{0, 0, 1};
  ASSERT_EQ(NLIBSurfaceIges120(line, 0.0, 90.0, &a, &b, &record), 0);
  ExpectPointNear(At(&record, 1, 1), POINT3_t{0, 2, 5}, 1e-12);
  const POINT3_t p = At(&record, 0.3, 0.4);
  EXPECT_NEAR(std::hypot(p.x, p.y), 2.0, 1e-12);
  U_kilsur(record.surface, nullptr);
  // Two equal points define no axis of revolution.
  EXPECT_EQ(NLIBSurfaceIges120(line, 0.0, 90.0, &a, &a, &record), -53);
  NLIBCurveFreeOwnStack(line);
}

// The traces have three and two points, so the builder must cope with unequal counts. Halfway
// along both lie (1,0,0) and (1,1,1), whose midpoint is (1, 0.5, 0.5).
TEST(NLIBSurfaceIges118, RuledBetweenTwoPolylines) {
  TRACE_t* bottom = TraceFromPoints({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
  TRACE_t* top = TraceFromPoints({{0, 1, 1}, {2, 1, 1}});
  NURBSSURFACE_t record{};
  ASSERT_EQ(NLIBSurfaceIges118(bottom, top, &record), 0);
  ExpectPointNear(At(&record, 0.5, 0.5), POINT3_t{1, 0.5, 0.5}, 1e-12);
  ExpectPointNear(At(&record, 1, 1), POINT3_t{2, 1, 1}, 1e-12);
  U_kilsur(record.surface, nullptr);
  EXPECT_EQ(NLIBSurfaceIges118(nullptr, top, &record), -9);
  RingFree(&bottom);
  RingFree(&top);
}

TEST(NLIBSurfaceCoons, ReproducesItsFourBoundaries) {
  // A saddle's four boundary curves, listed out of order, two of them backwards.
  auto edge = [](std::function<POINT3_t(double)> f) {
    std::vector<POINT3_t> points;
    for (int32_t k = 0; k <= 16; ++k) points.push_back(f(k / 16.0));
    return points;
  };
  // The four curves are chosen to meet at their ends; bottom and right, for instance, share (1, 0,
  // 0.2 * sin 3). A change to one formula must keep its corners in step with its neighbours.
  const auto bottom = edge([](double t) { return POINT3_t{t, 0, std::sin(3 * t) * 0.2}; });
  const auto right = edge([](double t) {
    return POINT3_t{1 + 0.1 * std::sin(std::numbers::pi * t), t, std::sin(3.0) * 0.2 * (1 - t) + 0.3 * t};
  });
  const auto top = edge([](double t) { return POINT3_t{t, 1, 0.3 * t * t}; });
  const auto left = edge([](double t) { return POINT3_t{0, t, 0.3 * t * (1 - t)}; });
  auto reversed = [](std::vector<POINT3_t> p) {
    std::reverse(p.begin(), p.end());
    return p;
  };
  TRACELISTNODE_t* list = TraceListFromTraces(
      {TraceFromPoints(bottom), TraceFromPoints(reversed(top)), TraceFromPoints(right), TraceFromPoints(reversed(left))});
  NURBSSURFACE_t record{};
  ASSERT_EQ(NLIBSurfaceCoons(list, &record), 0);
  const struct {
    const std::vector<POINT3_t>* points;
    bool alongU;
    double fixed;
  } sides[] = {{&bottom, true, 0.0}, {&top, true, 1.0}, {&left, false, 0.0}, {&right, false, 1.0}};
  for (const auto& side : sides) {
    const auto& p = *side.points;
    // Sampled densely, the boundary of the patch stays on the polyline.
    for (int32_t s = 0; s <= 40; ++s) {
      const double t = s / 40.0;
      const POINT3_t q = side.alongU ? At(&record, t, side.fixed) : At(&record, side.fixed, t);
      // Takes the distance to the nearest segment rather than to the point at the same t, so the
      // test does not depend on how the patch spaces its parameter along a side.
      double nearest = 1e300;
      for (size_t i = 1; i < p.size(); ++i) {
        const POINT3_t a = p[i - 1], b = p[i];
        const POINT3_t d{b.x - a.x, b.y - a.y, b.z - a.z};
        double f = ((q.x - a.x) * d.x + (q.y - a.y) * d.y + (q.z - a.z) * d.z) / (d.x * d.x + d.y * d.y + d.z * d.z);
        // Keeps the foot of the perpendicular within the segment. Otherwise a point beyond an end
        // could pass by lying on the segment's extended line.
        f = std::clamp(f, 0.0, 1.0);
        nearest = std::min(nearest, std::hypot(q.x - a.x - f * d.x, q.y - a.y - f * d.y, q.z - a.z - f * d.z));
      }
      // The smooth sine leaves its chords by up to about 0.0009, so this bound holds the patch to
      // the polyline and not to the formula.
      EXPECT_LT(nearest, 1e-9);
    }
  }
  U_kilsur(record.surface, nullptr);
  TraceListFree(&list);
}

TEST(NLIBSurfaceCoons, NeedsAListOfFourTraces) {
  NURBSSURFACE_t record{};
  EXPECT_EQ(NLIBSurfaceCoons(nullptr, &record), -9);
  // The three traces close into a triangle, so the refusal is about their number and not about a
  // gap.
  TRACELISTNODE_t* list =
      TraceListFromTraces({TraceFromPoints({{0, 0, 0}, {1, 0, 0}}), TraceFromPoints({{1, 0, 0}, {1, 1, 0}}),
                           TraceFromPoints({{1, 1, 0}, {0, 0, 0}})});
  EXPECT_EQ(NLIBSurfaceCoons(list, &record), -2);
  EXPECT_EQ(record.surface, nullptr);
  TraceListFree(&list);
}

// ---- Extrusions ----

NURBSCURVE_t* SquareCurve(double x0, double y0, double x1, double y1, bool counterClockwise) {
  std::vector<POINT3_t> p = {{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}, {x0, y0, 0}};
  if (!counterClockwise) std::reverse(p.begin(), p.end());
  TRACE_t* trace = TraceFromPoints(p);
  NURBSCURVE_t* curve = nullptr;
  EXPECT_EQ(NLIBCurveRecordFromTrace(trace, 0.001, &curve), 0);
  RingFree(&trace);
  return curve;
}

TEST(NLIBExtrudeCurves, SquareWithASquareHoleHasTheAnalyticVolume) {
  // The outer square given clockwise and the hole counter-clockwise: both
  // are turned.
  RING_t* curves = nullptr;
  ASSERT_EQ(RingCreate(sizeof(void*), &curves), 0);
  // The hole goes into the ring first, so the outer boundary cannot be recognised by its position.
  NURBSCURVE_t* hole = SquareCurve(1, 1, 2, 2, true);
  NURBSCURVE_t* outer = SquareCurve(0, 0, 4, 3, false);
  ASSERT_EQ(RingAppend(curves, &hole), 0);
  ASSERT_EQ(RingAppend(curves, &outer), 0);
  const POINT3_t vector{0, 0, 10};
  RING_t* shells = nullptr;
  ASSERT_EQ(NLIBExtrudeCurves(0.001, curves, &vector, &shells), 0);
  ASSERT_EQ(RingCount(shells), 1);
  SHELL_t* shell = *static_cast<SHELL_t**>(RingGetAt(shells, 0));
  EXPECT_EQ(RingCount(shell->faces), 4);  // two sides, two caps
  ASSERT_EQ(NLIBMeshShell(0.001, shell, nullptr, nullptr), 0);
  double volume = 0.0, topZ = -1e300;
  for (int32_t f = 0; f < RingCount(shell->faces); ++f) {
    const SHELLFACE_t* face = *static_cast<SHELLFACE_t**>(RingGetAt(shell->faces, f));
    ASSERT_NE(face->mesh, nullptr);
    for (int32_t t = 0; t < face->mesh->triangleCount; ++t) {
      const MESHTRI_t* triangle = &face->mesh->triangles[t];
      // Removed triangles stay in the array with a flag set; counting them would add false volume.
      if ((triangle->flags & MESH_REMOVED) != 0) continue;
      MESHVERTEX_t* c[3] = {};
      ASSERT_EQ(MeshTriangleGetVertices(triangle, c), 0);
      const POINT3_t a{c[1]->x - c[0]->x, c[1]->y - c[0]->y, c[1]->z - c[0]->z};
      const POINT3_t b{c[2]->x - c[0]->x, c[2]->y - c[0]->y, c[2]->z - c[0]->z};
      POINT3_t n{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
      // Turns the computed normal to agree with the stored one, so the order of the vertices does
      // not matter. The sign of the volume then rests on the stored normals: a face turned inwards
      // would spoil the total.
      if (n.x * triangle->normal.x + n.y * triangle->normal.y + n.z * triangle->normal.z < 0) {
        n = POINT3_t{-n.x, -n.y, -n.z};
      }
      // Signed volume of the tetrahedron between the origin and the triangle, as n is twice the
      // area long. The top cap gives 10 * 22 / 6, about 36.67, the outer sides 80 and the hole's
      // sides -6.67, together 110.
      volume += (c[0]->x * n.x + c[0]->y * n.y + c[0]->z * n.z) / 6.0;
      for (const MESHVERTEX_t* v : c) topZ = std::max(topZ, v->z);
    }
  }
  EXPECT_NEAR(volume, (12.0 - 1.0) * 10.0, 1e-6);
  EXPECT_NEAR(topZ, 10.0, 1e-12);
  ShellListDelete(&shells);
  NLIBCurveListFree(&curves);
}

TEST(NLIBExtrudeCurveGroup, EveryRegionGetsItsCaps) {
  // Two squares side by side: two regions, each with a bottom and a top cap.
  RING_t* curves = nullptr;
  ASSERT_EQ(RingCreate(sizeof(void*), &curves), 0);
  NURBSCURVE_t* first = SquareCurve(0, 0, 1, 1, true);
  NURBSCURVE_t* second = SquareCurve(3, 0, 4, 1, true);
  ASSERT_EQ(RingAppend(curves, &first), 0);
  ASSERT_EQ(RingAppend(curves, &second), 0);
  const POINT3_t vector{0, 0, 2};
  SHELL_t* built = nullptr;
  ASSERT_EQ(NLIBExtrudeCurveGroup(0.001, curves, &vector, &built), 0);
  ShellHolder shell(built);
  // One side face for each closed curve, not one for each straight edge, plus two caps for each
  // region: 2 + 4 = 6, all in a single shell.
  EXPECT_EQ(RingCount(shell->faces), 6);
  NLIBCurveListFree(&curves);
}

TEST(NLIBExtrudeCurves, NullInput) {
  const POINT3_t vector{0, 0, 1};
  RING_t* shells = nullptr;
  EXPECT_EQ(NLIBExtrudeCurves(0.01, nullptr, &vector, &shells), -2);
  SHELL_t* shell = nullptr;
  EXPECT_EQ(NLIBExtrudeCurveGroup(0.01, nullptr, &vector, &shell), -2);
}

}  // namespace
