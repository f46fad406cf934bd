/*
 * Checks the triangle routines for measures, containment, closest points, ray hits, plane cuts,
 * shape quality and neighbour flooding. Most tests build a small mesh by hand, run a table of
 * cases through one routine and compare both the status code and the outputs. Outputs are preset
 * to values such as -1 or 7 so that a written zero can be told from an untouched variable. The
 * random tests use fixed seeds and compare a routine with an independent calculation or with a
 * second routine that answers the same question. Where a call is meant to fail, a
 * ScopedErrorRecorder is created before it and its list of codes is often checked as well.
 */
#include "tri.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>
#include <vector>

#include "alloc.h"
#include "alloc_fixture.h"
#include "error_recorder.h"
#include "mesh_fixture.h"
#include "ray.h"
#include "vec3.h"

namespace {

using Ring = RingPtr;

POINT3_t At(const MESHVERTEX_t& v) { return {v.x, v.y, v.z}; }

// Compares axis by axis, so tol bounds the error of a single coordinate and not the distance. A
// tol of 0 demands exact equality, which the tests use to show that an output was left alone.
void ExpectNear(const POINT3_t& a, const POINT3_t& b, double tol = 1e-12) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

// One triangle P (0,0,0), Q (4,0,0), R (0,3,0).
std::unique_ptr<HandMesh> RightTriangle() { return HandMeshBuild({{0, 0, 0}, {4, 0, 0}, {0, 3, 0}}, {{{0, 1, 2}}}); }

// A square pyramid: apex above the centre of a 2 x 2 base, four sides and a
// base of two triangles, all facing outwards.
std::unique_ptr<HandMesh> Pyramid() {
  // Later tests rely on this order: triangles 0 to 3 are the sides facing -y, +x, +y and -x, and 4
  // and 5 are the base halves, which meet on the diagonal from corner 0 to corner 2. Reordering
  // them would break the expected hits, counts and neighbours.
  return HandMeshBuild({{-1, -1, 0}, {1, -1, 0}, {1, 1, 0}, {-1, 1, 0}, {0, 0, 2}},
                       {{{0, 1, 4}}, {{1, 2, 4}}, {{2, 3, 4}}, {{3, 0, 4}}, {{0, 2, 1}}, {{0, 3, 2}}});
}

TEST(TriNormal, UnitDegenerateAndCollinear) {
  const POINT3_t o{0, 0, 0}, x{1, 0, 0}, y{0, 1, 0};
  POINT3_t n{7, 7, 7};
  EXPECT_EQ(TriNormal(&o, &x, &y, &n), 1);
  ExpectNear(n, {0, 0, 1});

  // The output is reset because the next call must be seen not to write it. A side of 5e-14 is
  // rejected before the result is stored, so the sevens survive.
  n = {7, 7, 7};
  const POINT3_t near{5e-14, 0, 0};
  EXPECT_EQ(TriNormal(&o, &near, &y, &n), 0);
  ExpectNear(n, {7, 7, 7}, 0);  // untouched

  // Here both sides are long enough to pass the length check, but they are collinear and their
  // cross product is zero. The return value is 0 as before, yet the output is overwritten, so a
  // caller cannot rely on its old value after a 0.
  const POINT3_t x2{2, 0, 0};
  EXPECT_EQ(TriNormal(&o, &x, &x2, &n), 0);
  ExpectNear(n, {0, 0, 0}, 0);  // the raw cross product
}

TEST(TriMeasures, AreaCentroidAspect) {
  // The legs from p0 are 4 along x and 3 along z, so the area is 4 * 3 / 2 = 6. The centroid is
  // the mean of the corners: (1+5+1)/3, 1 and (1+1+4)/3 = 2.
  const POINT3_t p0{1, 1, 1}, p1{5, 1, 1}, p2{1, 1, 4};
  EXPECT_DOUBLE_EQ(TriArea(&p0, &p1, &p2), 6.0);
  POINT3_t centroid;
  EXPECT_EQ(TriCentroid(&p0, &p1, &p2, &centroid), 0);
  ExpectNear(centroid, {7.0 / 3, 1, 2});

  double ratio = -1;
  EXPECT_EQ(TriAspectRatio(&p0, &p1, &p2, &ratio), 0);
  EXPECT_NEAR(ratio, 0.75, 1e-12);  // box of 4 x 3 in the triangle's plane
  // Two equal corners, and below it three corners on one line, give a ratio of 0 with status 0.
  // Degenerate triangles are an ordinary answer here and not an error.
  EXPECT_EQ(TriAspectRatio(&p0, &p0, &p2, &ratio), 0);
  EXPECT_EQ(ratio, 0.0);
  const POINT3_t onLine{9, 1, 1};
  EXPECT_EQ(TriAspectRatio(&p0, &p1, &onLine, &ratio), 0);
  EXPECT_EQ(ratio, 0.0);

  auto mesh = RightTriangle();
  EXPECT_EQ(TriCentroidMesh(&mesh->triangles[0], &centroid), 0);
  ExpectNear(centroid, {4.0 / 3, 1, 0});
  ScopedErrorRecorder recorder;
  // A null triangle yields -2 here, while TriPointInMeshTriangle and TriClosestPointMesh answer -9
  // for it, so callers cannot test for one common code.
  EXPECT_EQ(TriCentroidMesh(nullptr, &centroid), -2);
  EXPECT_EQ(recorder.Codes(), std::vector<int32_t>{-2});
}

TEST(TriPointInTriangle2D, Table) {
  // The sides are y = x/2, y = 1 and y = x. Most of the 2 x 1 box lies outside this thin triangle,
  // so a point that passes the box check still has to be settled by the sides.
  const POINT3_t triangle[3] = {{0, 0, 0}, {2, 1, 0}, {1, 1, 0}};  // box 2 x 1
  struct Case {
    POINT3_t point;
    int32_t inside;
  };
  // The offsets of 5e-7 probe the box margin: a point that far outside gets through the widened
  // box but must still be refused by the side tests, so the margin never turns into a hit.
  const Case cases[] = {
      {{1.2, 0.8, 5}, 1},     // inside, z ignored
      {{0, 0, 0}, 1},         // corner
      {{1.5, 1, 0}, 1},       // on the side p1-p2
      {{1, 0.5, 0}, 1},       // on the side p0-p1
      {{1, 0.2, 0}, 0},       // below p0-p1
      {{2 - 5e-7, 1, 0}, 1},  // on the side p1-p2 next to p1
      {{2 + 5e-7, 1, 0}, 0},  // beyond p1 on that side's line, inside the widened box
      {{0.5, 1, 0}, 0},       // on the line of p1-p2 beyond p2, inside the box
      {{1, -5e-7, 0}, 0},     // in the widened box, beyond a side
      {{3, 1, 0}, 0},         // outside the box
  };
  for (const Case& c : cases) {
    int32_t inside = -1;
    EXPECT_EQ(TriPointInTriangle2D(&c.point, triangle, &inside), 0);
    EXPECT_EQ(inside, c.inside) << c.point.x << ", " << c.point.y;
  }
  // The bounding box of these corners is 2 x 2 and the point lies on their line, so neither the
  // box nor a simple on-line test would refuse it. The expected 0 comes from the missing area.
  const POINT3_t flat[3] = {{0, 0, 0}, {1, 1, 0}, {2, 2, 0}};
  const POINT3_t onIt{1, 1, 0};
  int32_t inside = -1;
  EXPECT_EQ(TriPointInTriangle2D(&onIt, flat, &inside), 0);
  EXPECT_EQ(inside, 0);  // no area
}

// Classifies the same points through barycentric weights. A point is inside exactly when its
// smallest weight is positive.
TEST(TriPointInTriangle2D, AgreesWithBarycentricOnRandomPoints) {
  std::mt19937 random(17);
  std::uniform_real_distribution<double> coordinate(-5, 5);
  for (int32_t round = 0; round < 2000; ++round) {
    const POINT3_t t[3] = {{coordinate(random), coordinate(random), 0},
                           {coordinate(random), coordinate(random), 0},
                           {coordinate(random), coordinate(random), 0}};
    const POINT3_t q{coordinate(random), coordinate(random), 0};
    // This is twice the signed area. Dividing the weights by it cancels the sign, so clockwise and
    // counterclockwise corners give the same weights.
    const double area = (t[1].x - t[0].x) * (t[2].y - t[0].y) - (t[1].y - t[0].y) * (t[2].x - t[0].x);
    // Slivers are skipped because dividing by a tiny area magnifies rounding in the reference
    // weights.
    if (std::fabs(area) < 1e-3) continue;
    const double l1 = ((q.x - t[0].x) * (t[2].y - t[0].y) - (q.y - t[0].y) * (t[2].x - t[0].x)) / area;
    const double l2 = ((t[1].x - t[0].x) * (q.y - t[0].y) - (t[1].y - t[0].y) * (q.x - t[0].x)) / area;
    const double l0 = 1 - l1 - l2;
    const double margin = std::min({l0, l1, l2});
    // A point this close to a side could fall either way through rounding alone, so it proves
    // nothing about the routine.
    if (std::fabs(margin) < 1e-9) continue;
    int32_t inside = -1;
    TriPointInTriangle2D(&q, t, &inside);
    EXPECT_EQ(inside, margin > 0 ? 1 : 0) << round;
  }
}

TEST(TriPointInTriangle3D, TiltedTriangleAndShortNormal) {
  const POINT3_t triangle[3] = {{0, 0, 0}, {2, 0, 2}, {0, 2, 0}};
  const POINT3_t normal{-1 / std::sqrt(2.0), 0, 1 / std::sqrt(2.0)};
  int32_t inside = -1;
  // The triangle lies in the plane z = x and so do both points, so only their place within that
  // plane decides. Measured along the two sides from the first corner, the first point has weights
  // 0.25 and 0.25, while the second has 0.75 and 0.75, whose sum of 1.5 exceeds 1.
  const POINT3_t in{0.5, 0.5, 0.5}, out{1.5, 1.5, 1.5};
  EXPECT_EQ(TriPointInTriangle3D(&in, triangle, &normal, &inside), 0);
  EXPECT_EQ(inside, 1);
  EXPECT_EQ(TriPointInTriangle3D(&out, triangle, &normal, &inside), 0);
  EXPECT_EQ(inside, 0);

  ScopedErrorRecorder recorder;
  // A normal of length 1e-7 is too short to use and gives -3. The flag is still set to 0, so a
  // caller that ignores the status sees "outside".
  const POINT3_t tiny{0, 0, 1e-7};
  inside = -1;
  EXPECT_EQ(TriPointInTriangle3D(&in, triangle, &tiny, &inside), -3);
  EXPECT_EQ(inside, 0);
  EXPECT_FALSE(recorder.Codes().empty());
}

TEST(TriPointInMeshTriangle, InsideOnEdgeAndOutside) {
  auto mesh = RightTriangle();  // e0 P-Q along y = 0
  MESHTRI_t* triangle = &mesh->triangles[0];
  struct Case {
    POINT3_t point;
    int32_t inside;
    MESHEDGE_t* edge;
  };
  const Case cases[] = {
      {{1, 1, 0}, 1, nullptr},      {{2, 0, 0}, 1, triangle->e0},  // on e0
      {{0, 0, 0}, 1, triangle->e0},                                // corner P, also on e0
      {{0, 1, 0}, 1, nullptr},                                     // on e2: only e0 is named
      {{9, 0, 0}, 0, nullptr},                                     // on e0's line, far outside the triangle
      {{-3, 0, 0}, 0, nullptr},                                    // the same behind P
      {{3, 3, 0}, 0, nullptr},
  };
  for (const Case& c : cases) {
    // Starting from e2 instead of null shows that the routine really stores null when the point is
    // not on e0. The cases at x = 9 and x = -3 also show that lying on e0's line is not enough:
    // the edge is named only for points inside.
    MESHEDGE_t* edge = triangle->e2;  // cleared first
    int32_t inside = -1;
    EXPECT_EQ(TriPointInMeshTriangle(&c.point, triangle, &edge, &inside), 0);
    EXPECT_EQ(inside, c.inside) << c.point.x << ", " << c.point.y;
    EXPECT_EQ(edge, c.edge) << c.point.x << ", " << c.point.y;
  }
}

TEST(TriPointInMeshTriangle, NullAndRemovedTriangles) {
  ScopedErrorRecorder recorder;
  auto mesh = RightTriangle();
  const POINT3_t point{1, 1, 0};
  int32_t inside = -1;
  EXPECT_EQ(TriPointInMeshTriangle(&point, nullptr, nullptr, &inside), -9);
  EXPECT_EQ(inside, 0);
  // A removed triangle is refused with its own code, different from the one for null, and the
  // inside flag is cleared in both failures.
  mesh->triangles[0].flags |= MESH_REMOVED;
  inside = -1;
  EXPECT_EQ(TriPointInMeshTriangle(&point, &mesh->triangles[0], nullptr, &inside), -2);
  EXPECT_EQ(inside, 0);
  EXPECT_EQ(recorder.Codes(), (std::vector<int32_t>{-9, -2}));
}

// Nearest of a dense sample of the triangle.
double SampledDistance(const POINT3_t t[3], const POINT3_t& q) {
  // Walks a grid of weights a = i/60 and b = j/60 with i + j <= 60. Both limits are inclusive, so
  // corners and sides are sampled too. Each sample lies in the triangle, so the result can only be
  // equal to or larger than the true distance, apart from rounding.
  double best = DBL_MAX;
  const int32_t steps = 60;
  for (int32_t i = 0; i <= steps; ++i) {
    for (int32_t j = 0; i + j <= steps; ++j) {
      const double a = double(i) / steps, b = double(j) / steps;
      const POINT3_t p{t[0].x + a * (t[1].x - t[0].x) + b * (t[2].x - t[0].x),
                       t[0].y + a * (t[1].y - t[0].y) + b * (t[2].y - t[0].y),
                       t[0].z + a * (t[1].z - t[0].z) + b * (t[2].z - t[0].z)};
      best = std::min(best, MathDistance(p, q));
    }
  }
  return best;
}

TEST(TriClosestPoint, MatchesDenseSamplingOnRandomTriangles) {
  std::mt19937 random(4171);
  std::uniform_real_distribution<double> coordinate(-3, 3);
  for (int32_t round = 0; round < 60; ++round) {
    std::vector<POINT3_t> p(3);
    for (POINT3_t& corner : p) corner = {coordinate(random), coordinate(random), coordinate(random)};
    POINT3_t normal;
    // Degenerate and very small triangles are left out, because they have no reliable normal to
    // hand to TriClosestPoint.
    if (TriNormal(&p[0], &p[1], &p[2], &normal) != 1 || TriArea(&p[0], &p[1], &p[2]) < 0.5) continue;
    auto mesh = HandMeshBuild(p, {{{0, 1, 2}}});
    const POINT3_t corners[3] = {p[0], p[1], p[2]};
    const POINT3_t q{coordinate(random), coordinate(random), coordinate(random)};
    double distance = -1, meshDistance = -1;
    POINT3_t closest, meshClosest;
    // The same query goes through both entry points, one given corners and a normal and the other
    // a mesh triangle, so that they are held to the same answer.
    EXPECT_EQ(TriClosestPoint(corners, &normal, &q, &distance, &closest), 0);
    EXPECT_EQ(TriClosestPointMesh(&mesh->triangles[0], &q, &meshDistance, &meshClosest), 0);
    const double sampled = SampledDistance(corners, q);
    // The sample is an upper bound, which gives the tight limit on this side. On the other side a
    // side can be at most 6 * sqrt(3), about 10.4, long, so grid neighbours are at most about 0.17
    // apart and the nearest sample overshoots by less than 0.15.
    EXPECT_LE(distance, sampled + 1e-9) << round;
    EXPECT_GE(distance, sampled - 0.15) << round;  // sample spacing
    // Ties the two outputs together: the returned point must really lie at the returned distance.
    EXPECT_NEAR(MathDistance(closest, q), distance, 1e-9);
    EXPECT_NEAR(meshDistance, distance, 1e-6) << round;
    ExpectNear(meshClosest, closest, 1e-6);
  }
}

TEST(TriClosestPointMesh, FootInsideAndBadTriangles) {
  auto mesh = RightTriangle();
  // Despite the name, this point lies below the triangle at z = -2. Its foot is (1,1,0) and the
  // expected distance is +2, so the result carries no sign for the side of the plane.
  const POINT3_t above{1, 1, -2};
  double distance = 0;
  POINT3_t closest;
  EXPECT_EQ(TriClosestPointMesh(&mesh->triangles[0], &above, &distance, &closest), 0);
  EXPECT_DOUBLE_EQ(distance, 2.0);
  ExpectNear(closest, {1, 1, 0});

  ScopedErrorRecorder recorder;
  EXPECT_EQ(TriClosestPointMesh(nullptr, &above, &distance, &closest), -9);
  // On a null triangle the distance becomes DBL_MAX, so code that keeps the smallest distance
  // would not pick the failed result.
  EXPECT_EQ(distance, DBL_MAX);
  mesh->triangles[0].flags |= MESH_REMOVED;
  EXPECT_EQ(TriClosestPointMesh(&mesh->triangles[0], &above, &distance, &closest), -2);
}

TEST(TriDropPointToPlane, Table) {
  struct Case {
    POINT3_t point, planePoint, normal;
    int32_t ok;
    double z;
  };
  // The drop runs parallel to z and not along the normal. For the plane z = x, the point (3,4,0)
  // lands at z = 3, whereas its perpendicular foot would have x = z = 1.5.
  const double s = 1 / std::sqrt(2.0);
  const Case cases[] = {
      {{3, 4, 99}, {0, 0, 5}, {0, 0, 1}, 1, 5},           // level plane, own z ignored
      {{3, 4, 0}, {0, 0, 0}, {-s, 0, s}, 1, 3},           // z = x
      {{2, 0, 0}, {0, 0, 1}, {0, s, s}, 1, 1},            // z = 1 - y
      {{1, 1, 0}, {0, 0, 3e-7}, {0, 0, 1}, 1, 0},         // offset below 1e-6 gives 0
      {{1, 1, 0}, {0, 0, 0}, {1, 0, 0}, 0, -DBL_MAX},     // vertical plane
      {{1, 1, 0}, {0, 0, 0}, {1, 0, 9e-7}, 0, -DBL_MAX},  // nearly vertical
  };
  for (const Case& c : cases) {
    POINT3_t result{-1, -1, -1};
    int32_t ok = -1;
    EXPECT_EQ(TriDropPointToPlane(&c.point, &c.planePoint, &c.normal, &result, &ok), 0);
    EXPECT_EQ(ok, c.ok);
    EXPECT_NEAR(result.z, c.z, 1e-12);
    // x and y are compared exactly because a vertical drop must pass them through unchanged. When
    // ok is 0 only z is specified, as -DBL_MAX.
    if (ok) {
      EXPECT_EQ(result.x, c.point.x);
      EXPECT_EQ(result.y, c.point.y);
    }
  }
}

TEST(TriIntersectRay, HitsEdgesParallelAndBehind) {
  auto mesh = RightTriangle();
  const MESHTRI_t* triangle = &mesh->triangles[0];
  struct Case {
    POINT3_t origin, dir;
    int32_t result;
    double t;
  };
  // t counts multiples of dir, so a drop of 5 with a direction of length 2 gives 2.5. The last two
  // cases bracket the smallest accepted t between 1e-15 and 1e-13, which keeps a ray from hitting
  // the surface it starts on.
  const Case cases[] = {
      {{1, 1, 5}, {0, 0, -1}, 1, 5},         {{1, 1, 5}, {0, 0, -2}, 1, 2.5},  // t in lengths of dir
      {{0, 1, 5}, {0, 0, -1}, 1, 5},                                           // on the side P-R (u = 0)
      {{4, 0, 5}, {0, 0, -1}, 1, 5},                                           // corner Q
      {{3, 3, 5}, {0, 0, -1}, 0, 0},                                           // misses
      {{1, 1, 5}, {1, 0, 0}, 0, 0},                                            // parallel
      {{1, 1, -5}, {0, 0, -1}, 0, 0},                                          // behind
      {{1, 1, 1e-15}, {0, 0, -1}, 0, 0},                                       // 1e-15 ahead
      {{1, 1, 1e-13}, {0, 0, -1}, 1, 1e-13},
  };
  for (const Case& c : cases) {
    double t = -1;
    EXPECT_EQ(TriIntersectRay(&c.origin, &c.dir, triangle, &t), c.result) << c.origin.x << " " << c.origin.z;
    if (c.result == 1) {
      EXPECT_NEAR(t, c.t, 1e-15);
    }
  }
}

TEST(TriIntersectRay, MissingCornersAreErrors) {
  ScopedErrorRecorder recorder;
  auto mesh = RightTriangle();
  const POINT3_t origin{1, 1, 5}, dir{0, 0, -1};
  double t = -1;
  EXPECT_EQ(TriIntersectRay(&origin, &dir, nullptr, &t), -9);
  // The damage is done to a copy, which still points to the mesh's edges and vertices, so the mesh
  // stays intact for the following cases.
  MESHTRI_t broken = mesh->triangles[0];
  broken.e1 = nullptr;
  EXPECT_EQ(TriIntersectRay(&origin, &dir, &broken, &t), -9);
  MESHEDGE_t apart = *mesh->triangles[0].e1;
  MESHVERTEX_t elsewhere[2] = {};
  // This edge is present but its end points belong to no other edge of the triangle. The three
  // corners can therefore not be worked out from the edges, which gives -2 instead of the -9 for a
  // null edge.
  apart.vertA = &elsewhere[0], apart.vertB = &elsewhere[1];
  broken = mesh->triangles[0];
  broken.e1 = &apart;
  EXPECT_EQ(TriIntersectRay(&origin, &dir, &broken, &t), -2);
  // None of the three failures wrote t.
  EXPECT_EQ(t, -1);
}

TEST(TriIntersectRay, HitCountsOnThePyramid) {
  auto mesh = Pyramid();
  struct Case {
    POINT3_t origin, dir;
    int32_t hits;
  };
  const Case cases[] = {
      {{0.3, -0.4, 10}, {0, 0, -1}, 2},   // a side, then the base
      {{0.3, -0.4, -10}, {0, 0, 1}, 2},   // the same from below
      {{0.3, -0.4, 0.5}, {0, 0, -1}, 1},  // from inside: the base only
      {{0.5, 0.5, 10}, {0, 0, -1}, 4},    // an edge between two faces, then the base diagonal
      {{-5, 0.2, 0.5}, {1, 0, 0}, 2},     // through two opposite sides
      {{0, 0, 10}, {0, 0, -1}, 6},        // the apex lies on four faces, the centre on two
      {{3, 3, 10}, {0, 0, -1}, 0},
  };
  for (const Case& c : cases) {
    int32_t hits = 0;
    for (const MESHTRI_t& triangle : mesh->triangles) {
      double t = 0;
      // Adding up the return values works because a hit is 1 and a miss is 0. Faces count from
      // both sides, since the downward ray also hits the base whose normal points down, and a hit
      // on a shared edge counts once for each triangle on it.
      hits += TriIntersectRay(&c.origin, &c.dir, &triangle, &t);
    }
    EXPECT_EQ(hits, c.hits) << c.origin.x << " " << c.origin.y << " " << c.origin.z;
  }
}

TEST(TriIntersectRayByPlane, AgreesWithMoellerTrumboreOnThePyramid) {
  auto mesh = Pyramid();
  std::mt19937 random(173);
  std::uniform_real_distribution<double> coordinate(-3, 3);
  int32_t hits = 0;
  for (int32_t round = 0; round < 500; ++round) {
    // Adding 1 to z puts the origins between -2 and 4, centred on the pyramid's height range of 0
    // to 2.
    const POINT3_t origin{coordinate(random), coordinate(random), coordinate(random) + 1};
    const POINT3_t dir{coordinate(random), coordinate(random), coordinate(random)};
    for (const MESHTRI_t& triangle : mesh->triangles) {
      double t1 = -1, t2 = -1;
      POINT3_t point;
      const int32_t byPlane = TriIntersectRayByPlane(&origin, &dir, &triangle, &t2, &point);
      const int32_t direct = TriIntersectRay(&origin, &dir, &triangle, &t1);
      if (byPlane != direct) {
        // Only grazing rays may disagree: the two tests use different tolerances.
        EXPECT_TRUE(std::fabs(MathDot(dir, triangle.normal)) < 1e-6 || t2 < 1e-9) << round;
        continue;
      }
      if (direct == 1) {
        ++hits;
        EXPECT_NEAR(t1, t2, 1e-9);
        // The returned point must be the one reached by travelling t along the ray from its
        // origin.
        ExpectNear(point, Vec3AddScaled(origin, t1, dir), 1e-9);
      }
    }
  }
  // Guards against an empty success: if the random rays rarely met the pyramid, the comparisons
  // above would prove little.
  EXPECT_GT(hits, 30);
}

TEST(TriIntersectRayByPlane, RemovedAndNullTrianglesMiss) {
  auto mesh = RightTriangle();
  const POINT3_t origin{1, 1, 5}, dir{0, 0, -1};
  double t = -1;
  POINT3_t point{};
  EXPECT_EQ(TriIntersectRayByPlane(&origin, &dir, &mesh->triangles[0], &t, &point), 1);
  // Null and removed triangles count as plain misses here, while TriIntersectRay answers -9 for
  // null. Code that switches between the two must allow for this.
  EXPECT_EQ(TriIntersectRayByPlane(&origin, &dir, nullptr, &t, &point), 0);
  mesh->triangles[0].flags |= MESH_REMOVED;
  EXPECT_EQ(TriIntersectRayByPlane(&origin, &dir, &mesh->triangles[0], &t, &point), 0);
  // The plane is met but outside the triangle: t and the point are written.
  mesh->triangles[0].flags = 0;
  const POINT3_t aside{7, 7, 5};
  t = -1;
  EXPECT_EQ(TriIntersectRayByPlane(&aside, &dir, &mesh->triangles[0], &t, &point), 0);
  EXPECT_EQ(t, 5);
  ExpectNear(point, {7, 7, 0});
}

TEST(RayIntersectTriangleList, NearestHitOnThePyramid) {
  auto mesh = Pyramid();
  std::vector<MESHTRI_t*> all;
  // The ring refers to the triangles by address, so the mesh's triangle list must not be resized
  // while the ring is in use.
  for (MESHTRI_t& triangle : mesh->triangles) all.push_back(&triangle);
  Ring ring(HandMeshTriangleRing(all));
  // Straight down through the side 0 (facing -y) and the base behind it.
  const POINT3_t origin{0, -0.4, 10}, down{0, 0, -1};
  MESHTRI_t* hit = nullptr;
  double t = -1;
  POINT3_t point{};
  EXPECT_EQ(RayIntersectTriangleList(&origin, &down, ring.get(), &hit, &t, &point), 0);
  EXPECT_EQ(hit, &mesh->triangles[0]);
  // Side 0 rises from y = -1 at z = 0 to the apex at y = 0, z = 2, so at y = -0.4 its height is 2
  // * (1 - 0.4) = 1.2. The base lies further along the same ray at t = 10 and has to lose.
  EXPECT_NEAR(t, 10 - 1.2, 1e-12);
  ExpectNear(point, {0, -0.4, 1.2});

  // Up from below: the base is hit first.
  const POINT3_t below{0.3, -0.4, -1}, up{0, 0, 1};
  EXPECT_EQ(RayIntersectTriangleList(&below, &up, ring.get(), &hit, &t, &point), 0);
  EXPECT_EQ(hit, &mesh->triangles[4]);
  EXPECT_NEAR(t, 1, 1e-12);

  // Through the apex: all four sides meet the ray at one t; the first wins.
  const POINT3_t apexAbove{0, 0, 5};
  EXPECT_EQ(RayIntersectTriangleList(&apexAbove, &down, ring.get(), &hit, &t, &point), 0);
  // All four sides give t = 5 - 2 = 3. An equal t must not replace the hit already held, so the
  // ring order decides between them.
  EXPECT_EQ(hit, &mesh->triangles[0]);
  EXPECT_NEAR(t, 3, 1e-12);

  // A miss writes nothing.
  const POINT3_t away{5, 5, 5};
  // The earlier hits left values behind, so both are reset first. The status is 0 for a miss as
  // well as for a hit, which leaves the hit pointer as the way to tell them apart.
  hit = nullptr, t = -1;
  EXPECT_EQ(RayIntersectTriangleList(&away, &down, ring.get(), &hit, &t, &point), 0);
  EXPECT_EQ(hit, nullptr);
  EXPECT_EQ(t, -1);
}

TEST(RayIntersectTriangleList, BadArguments) {
  ScopedErrorRecorder recorder;
  auto mesh = Pyramid();
  // The valid triangle comes first on purpose: the ray below does hit it, so the walk already has
  // a result by the time it reaches the null entry.
  Ring ring(HandMeshTriangleRing({&mesh->triangles[0], nullptr}));
  Ring empty(HandMeshTriangleRing({}));
  const POINT3_t origin{0, -0.4, 10}, down{0, 0, -1};
  MESHTRI_t* hit = nullptr;
  double t = -1;
  POINT3_t point{9, 9, 9};
  EXPECT_EQ(RayIntersectTriangleList(&origin, &down, nullptr, &hit, &t, &point), -2);
  EXPECT_EQ(RayIntersectTriangleList(&origin, &down, ring.get(), nullptr, &t, &point), -2);
  EXPECT_EQ(RayIntersectTriangleList(&origin, &down, ring.get(), &hit, nullptr, &point), -2);
  EXPECT_EQ(RayIntersectTriangleList(&origin, &down, ring.get(), &hit, &t, nullptr), -2);
  EXPECT_EQ(RayIntersectTriangleList(&origin, &down, empty.get(), &hit, &t, &point), 0);
  // One code per refused call, and none for the empty ring, which is a normal miss.
  EXPECT_EQ(recorder.Codes(), (std::vector<int32_t>{-2, -2, -2, -2}));
  // A null triangle in the ring is an error and nothing is written.
  EXPECT_EQ(RayIntersectTriangleList(&origin, &down, ring.get(), &hit, &t, &point), -9);
  // The hit on the first triangle is discarded, which shows that results are held back until the
  // whole ring has been walked without error.
  EXPECT_EQ(hit, nullptr);
  EXPECT_EQ(t, -1);
  ExpectNear(point, {9, 9, 9}, 0);
}

TEST(TriTouchesPlane, SidesParallelAndNull) {
  auto mesh = Pyramid();
  const MESHTRI_t* side = &mesh->triangles[0];  // from z 0 to the apex at z 2
  struct Case {
    POINT3_t planePoint, normal;
    int32_t touches;
  };
  // Meeting the plane in a single corner counts as touching, so a zero distance is not treated as
  // being on one side.
  const Case cases[] = {
      {{0, 0, 1}, {0, 0, 1}, 1},   // crosses
      {{0, 0, 2}, {0, 0, 1}, 1},   // through the apex only
      {{0, 0, 3}, {0, 0, 1}, 0},   // all below
      {{0, 0, -1}, {0, 0, 1}, 0},  // all above
      {{5, 0, 0}, {1, 0, 0}, 0},   // all on one side of x = 5
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TriTouchesPlane(side, &c.planePoint, &c.normal), c.touches) << c.planePoint.z;
  }
  const MESHTRI_t* base = &mesh->triangles[4];
  const POINT3_t level{0, 0, 0}, up{0, 0, 1};
  // This triangle lies within the plane z = 0 and is still reported as not touching, because
  // parallel planes are ruled out whatever their offset.
  EXPECT_EQ(TriTouchesPlane(base, &level, &up), 0);  // parallel planes
  EXPECT_EQ(TriTouchesPlane(nullptr, &level, &up), 0);
}

// Corner of the triangle whose index in P, Q, R is i.
POINT3_t CornerOf(const MESHTRI_t* triangle, int32_t i) {
  MESHVERTEX_t* v[3];
  EXPECT_GE(MeshTriangleGetVertices(triangle, v), 0);
  return At(*v[i]);
}

TEST(TriIntersectPlane, ThroughEachCornerGivesTheCornerAndTheCrossing) {
  auto mesh = RightTriangle();  // P (0,0,0), Q (4,0,0), R (0,3,0)
  const MESHTRI_t* triangle = &mesh->triangles[0];
  // A vertical plane through each corner, crossing the opposite side at its middle.
  const POINT3_t middles[3] = {{2, 1.5, 0}, {0, 1.5, 0}, {2, 0, 0}};
  // The edge at index i is the one that does not contain corner i: e1 is Q-R, e2 is R-P and e0 is
  // P-Q.
  const MESHEDGE_t* opposite[3] = {triangle->e1, triangle->e2, triangle->e0};
  for (int32_t i = 0; i < 3; ++i) {
    const POINT3_t corner = CornerOf(triangle, i);
    const POINT3_t along = MathSub(middles[i], corner);
    // Turning the direction by 90 degrees in the xy plane gives a normal whose plane holds both
    // the corner and the middle. For Q the direction is (-4, 1.5, 0) and the normal (-1.5, -4, 0),
    // with a dot product of 6 - 6 = 0.
    const POINT3_t normal{-along.y, along.x, 0};
    POINT3_t point1{}, point2{};
    MESHEDGE_t *edge1 = nullptr, *edge2 = nullptr;
    int32_t count = -1;
    EXPECT_EQ(TriIntersectPlane(triangle, &corner, &normal, &point1, &edge1, &point2, &edge2, &count), 0);
    ASSERT_EQ(count, 2) << "corner " << i;
    // The order of the two points is not part of the contract, so the test first finds out which
    // one is the corner. Only the crossing's edge is checked, since a corner belongs to two edges.
    const bool firstIsCorner = MathDistance(point1, corner) < 1e-12;
    ExpectNear(firstIsCorner ? point1 : point2, corner);
    ExpectNear(firstIsCorner ? point2 : point1, middles[i]);
    EXPECT_EQ(firstIsCorner ? edge2 : edge1, opposite[i]) << "corner " << i;

    TRISPLIT_t split{};
    int32_t pieces = -1;
    EXPECT_EQ(TriSplitByPlane(triangle, &corner, &normal, &split, &pieces), 0);
    // A cut through a corner leaves no four-sided rest, so there are two pieces instead of three.
    // Their areas must add up to the whole triangle's 4 * 3 / 2 = 6.
    EXPECT_EQ(pieces, 2) << "corner " << i;
    double area = 0;
    for (int32_t k = 0; k < pieces; ++k) {
      area += TriArea(&split.triangles[k][0], &split.triangles[k][1], &split.triangles[k][2]);
      ExpectNear(split.triangles[k][0], corner);  // W first
    }
    EXPECT_NEAR(area, 6, 1e-12);
  }
}

TEST(TriSplitByPlane, TwoSidesCutGiveTheTipFirst) {
  auto mesh = RightTriangle();
  const MESHTRI_t* triangle = &mesh->triangles[0];
  const POINT3_t planePoint{1, 0, 0}, normal{1, 0, 0};  // x = 1 cuts P-Q and R-P... and Q-R
  TRISPLIT_t split{};
  int32_t pieces = -1;
  EXPECT_EQ(TriSplitByPlane(triangle, &planePoint, &normal, &split, &pieces), 0);
  // Stops the test here on failure, because the checks below read three pieces.
  ASSERT_EQ(pieces, 3);
  // x = 1 crosses e0 (P-Q) at (1,0,0) and e1 (Q-R) at (1, 2.25, 0); they share Q.
  ExpectNear(split.triangles[0][0], {4, 0, 0});
  double area = 0;
  for (int32_t k = 0; k < 3; ++k) {
    area += TriArea(&split.triangles[k][0], &split.triangles[k][1], &split.triangles[k][2]);
  }
  EXPECT_NEAR(area, 6, 1e-12);
  // The tip at Q has a base of 4 - 1 = 3 along e0 and a height of 3 * (1 - 1/4) = 2.25, so its
  // area is 3.375. The other two pieces share the remaining 2.625.
  EXPECT_NEAR(TriArea(&split.triangles[0][0], &split.triangles[0][1], &split.triangles[0][2]), 0.5 * 3 * 2.25, 1e-12);
}

TEST(TriSplitByPlane, PiecesCoverTheTriangleOnRandomPlanes) {
  std::mt19937 random(5);
  std::uniform_real_distribution<double> coordinate(-2, 2);
  int32_t splits = 0;
  for (int32_t round = 0; round < 300; ++round) {
    std::vector<POINT3_t> p(3);
    for (POINT3_t& corner : p) corner = {coordinate(random), coordinate(random), coordinate(random)};
    if (TriArea(&p[0], &p[1], &p[2]) < 0.1) continue;
    auto mesh = HandMeshBuild(p, {{{0, 1, 2}}});
    // Halving the coordinates keeps the planes near the middle of the space the triangles occupy,
    // so more of them cut.
    const POINT3_t planePoint{coordinate(random) / 2, coordinate(random) / 2, coordinate(random) / 2};
    const POINT3_t normal{coordinate(random), coordinate(random), coordinate(random)};
    TRISPLIT_t split{};
    int32_t pieces = -1;
    ASSERT_EQ(TriSplitByPlane(&mesh->triangles[0], &planePoint, &normal, &split, &pieces), 0);
    const int32_t touches = TriTouchesPlane(&mesh->triangles[0], &planePoint, &normal);
    // No pieces must mean no contact. The two routines can differ when a plane meets just one
    // corner, which counts as touching but does not split, but random planes practically never do
    // that.
    if (pieces == 0) {
      EXPECT_EQ(touches, 0) << round;
      continue;
    }
    ++splits;
    EXPECT_EQ(pieces, 3);
    double area = 0;
    for (int32_t k = 0; k < pieces; ++k) {
      area += TriArea(&split.triangles[k][0], &split.triangles[k][1], &split.triangles[k][2]);
      // No piece reaches across the plane.
      double low = 0, high = 0;
      for (const POINT3_t& corner : split.triangles[k]) {
        // The normal is not of unit length, so this is a distance scaled by that length; its sign
        // still tells the side.
        const double side = MathDot(MathSub(corner, planePoint), normal);
        low = std::min(low, side), high = std::max(high, side);
      }
      // low and high both start at 0, so a piece on one side with values 0, 0 and 2 gives min(0,
      // 2) = 0. A piece reaching across with -1 and 2 would give 1 and fail.
      EXPECT_LT(std::min(-low, high), 1e-9) << round;
    }
    EXPECT_NEAR(area, TriArea(&p[0], &p[1], &p[2]), 1e-9) << round;
  }
  EXPECT_GT(splits, 50);
}

TEST(TriSplitByPlane, CountsOnThePyramid) {
  auto mesh = Pyramid();
  // z = 1 cuts two sides of each face; the base is parallel to it.
  const POINT3_t level{0, 0, 1}, up{0, 0, 1};
  // x = 0 passes through the apex: faces 0 and 2 split through it, faces 1
  // and 3 only touch it; both base triangles are cut across two sides.
  const POINT3_t middle{0, 0, 0}, east{1, 0, 0};
  struct Case {
    POINT3_t planePoint, normal;
    std::vector<int32_t> counts;
  };
  const Case cases[] = {
      {level, up, {3, 3, 3, 3, 0, 0}},
      {middle, east, {2, 0, 2, 0, 3, 3}},
  };
  for (const Case& c : cases) {
    std::vector<int32_t> counts;
    // The counts are gathered in mesh order, so each table row reads as sides 0 to 3 followed by
    // the two base triangles. A face that meets the plane only at the apex gives 0 pieces.
    for (const MESHTRI_t& triangle : mesh->triangles) {
      TRISPLIT_t split{};
      int32_t pieces = -1;
      EXPECT_EQ(TriSplitByPlane(&triangle, &c.planePoint, &c.normal, &split, &pieces), 0);
      counts.push_back(pieces);
    }
    EXPECT_EQ(counts, c.counts);
  }
}

TEST(TriSplitByPlane, BadInput) {
  ScopedErrorRecorder recorder;
  auto mesh = RightTriangle();
  const POINT3_t planePoint{1, 0, 0}, zero{0, 0, 0}, normal{1, 0, 0};
  TRISPLIT_t split{};
  int32_t pieces = -1;
  EXPECT_EQ(TriSplitByPlane(nullptr, &planePoint, &normal, &split, &pieces), -9);
  // The piece count is cleared on failure, so a loop over the pieces does nothing even if the
  // status is ignored.
  EXPECT_EQ(pieces, 0);
  EXPECT_EQ(TriSplitByPlane(&mesh->triangles[0], &planePoint, &zero, &split, &pieces), -2);
  MESHTRI_t broken = mesh->triangles[0];
  broken.e0 = nullptr;
  EXPECT_EQ(TriSplitByPlane(&broken, &planePoint, &normal, &split, &pieces), -9);
  POINT3_t p1, p2;
  MESHEDGE_t *edge1, *edge2;
  EXPECT_EQ(TriIntersectPlane(nullptr, &planePoint, &normal, &p1, &edge1, &p2, &edge2, &pieces), -9);
  EXPECT_EQ(recorder.Codes().front(), -9);
}

TEST(TriQuality, AnglesOfARightTriangle) {
  auto mesh = RightTriangle();  // right angle at P, 36.87 degrees at Q, 53.13 at R
  const MESHTRI_t* triangle = &mesh->triangles[0];
  MESHVERTEX_t* p = &mesh->vertices[0];
  MESHVERTEX_t* q = &mesh->vertices[1];
  const double atQ = std::atan2(3, 4) * 180 / MATH_PI;
  struct Case {
    bool wide;
    double limit;
    int32_t found;
    MESHVERTEX_t* vertex;
    double angle;
  };
  // At the wide limit 53 both P and R (53.13) qualify, and at the narrow limit 60 both Q and R do.
  // The expected corner is P in the first case and Q in the second, each time the more extreme
  // angle and also the earlier corner.
  const Case cases[] = {
      {true, 90, 1, p, 90},  // limit <= angle
      {true, 60, 1, p, 90},   {true, 53, 1, p, 90},       {true, 91, 0, nullptr, 0}, {false, 40, 1, q, atQ},
      {false, 60, 1, q, atQ}, {false, 36, 0, nullptr, 0}, {false, 0, 0, nullptr, 0},
  };
  for (const Case& c : cases) {
    int32_t found = -1;
    double angle = -1;
    MESHVERTEX_t* vertex = nullptr;
    const int32_t status = c.wide ? TriFindWideAngle(c.limit, triangle, &found, &angle, &vertex)
                                  : TriFindNarrowAngle(c.limit, triangle, &found, &angle, &vertex);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(found, c.found) << c.limit;
    EXPECT_EQ(vertex, c.vertex) << c.limit;
    if (c.found) {
      EXPECT_NEAR(angle, c.angle, 1e-9);
    } else {
      EXPECT_EQ(angle, -1);  // optional outputs only when found
    }
  }
  // An angle of exactly 0: R on the ray from P through Q.
  auto flat = HandMeshBuild({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {{{0, 1, 2}}});
  int32_t found = -1;
  MESHVERTEX_t* vertex = nullptr;
  // The limit is inclusive, so an angle of 0 meets a limit of 0. P and R both have that angle and
  // the earlier corner is returned. The angle output is null here, so the call must work without
  // it.
  EXPECT_EQ(TriFindNarrowAngle(0, &flat->triangles[0], &found, nullptr, &vertex), 0);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(vertex, &flat->vertices[0]);
}

TEST(TriQuality, EdgeRatioAndLengths) {
  auto mesh = RightTriangle();  // |PQ| 4, |PR| 3, |QR| 5
  const MESHTRI_t* triangle = &mesh->triangles[0];
  struct Case {
    double limit;
    int32_t found;
    int32_t vertex;  // index, -1 none
    double ratio;
  };
  // The ratio at a corner is the longer of its two sides over the shorter: 4/3 at P, 5/4 at Q and
  // 5/3 at R. With limit 1.3 both P and R qualify and P is returned, so the search yields the
  // first match in corner order and not the largest ratio.
  const Case cases[] = {{1.3, 1, 0, 4.0 / 3}, {1.34, 1, 2, 5.0 / 3}, {1.7, 0, -1, 0}, {1.25, 1, 0, 4.0 / 3}};
  for (const Case& c : cases) {
    int32_t found = -1;
    double ratio = 0;
    MESHVERTEX_t* vertex = nullptr;
    EXPECT_EQ(TriFindEdgeRatio(c.limit, triangle, &found, &ratio, &vertex), 0);
    EXPECT_EQ(found, c.found) << c.limit;
    EXPECT_EQ(vertex, c.vertex < 0 ? nullptr : &mesh->vertices[c.vertex]) << c.limit;
    if (c.found) {
      EXPECT_NEAR(ratio, c.ratio, 1e-12);
    }
  }

  struct LengthCase {
    bool longer;
    double limit;
    std::vector<MESHEDGE_t*> edges;  // in the order e0, e2, e1
  };
  MESHTRI_t* t = &mesh->triangles[0];
  // Length limits are strict, unlike the angle limits: the side of length 5 is not longer than 5,
  // and the side of length 3 is not shorter than 3.
  const LengthCase lengthCases[] = {
      {true, 3.5, {t->e0, t->e1}},
      {true, 0, {t->e0, t->e2, t->e1}},
      {true, 5, {}},
      {false, 4.5, {t->e0, t->e2}},
      {false, 3, {}},
  };
  for (const LengthCase& c : lengthCases) {
    int32_t found = -1;
    // A non-null value that is no ring shows that the output is set even when nothing is found. If
    // it were left as it is, the ring calls below would work on a bad pointer.
    RING_t* edges = reinterpret_cast<RING_t*>(&found);  // overwritten
    const int32_t status = c.longer ? TriFindEdgesLongerThan(c.limit, t, &found, &edges)
                                    : TriFindEdgesShorterThan(c.limit, t, &found, &edges);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(found, c.edges.empty() ? 0 : 1);
    // The caller owns the returned ring, so it is handed to an owner before any check on its
    // contents.
    Ring owned(edges);
    std::vector<MESHEDGE_t*> listed;
    // The ring stores edge pointers and RingGetAt gives the address of the slot, hence the extra
    // level of indirection.
    for (int32_t i = 0; i < RingCount(edges); ++i) listed.push_back(*static_cast<MESHEDGE_t**>(RingGetAt(edges, i)));
    EXPECT_EQ(listed, c.edges) << c.limit;
    if (c.edges.empty()) {
      EXPECT_EQ(edges, nullptr);
    }
    // Runs the same search without a ring output; the found flag must come out the same.
    found = -1;
    EXPECT_EQ(c.longer ? TriFindEdgesLongerThan(c.limit, t, &found, nullptr)
                       : TriFindEdgesShorterThan(c.limit, t, &found, nullptr),
              0);
    EXPECT_EQ(found, c.edges.empty() ? 0 : 1);
  }
}

TEST(TriQuality, BadArgumentsAndRingFailures) {
  ScopedErrorRecorder recorder;
  AllocHookGuard guard;
  auto mesh = RightTriangle();
  const MESHTRI_t* t = &mesh->triangles[0];
  int32_t found = -1;
  // Angle limits outside 0 to 180 degrees are refused, tested here at -1 and 181. Further down, a
  // ratio limit of 0 is refused as well, although a length limit of 0 is valid and only a negative
  // one fails.
  EXPECT_EQ(TriFindWideAngle(-1, t, &found, nullptr, nullptr), -2);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(TriFindNarrowAngle(181, t, &found, nullptr, nullptr), -2);
  EXPECT_EQ(TriFindWideAngle(90, nullptr, &found, nullptr, nullptr), -2);
  EXPECT_EQ(TriFindEdgeRatio(0, t, &found, nullptr, nullptr), -2);
  EXPECT_EQ(TriFindEdgesLongerThan(-1, t, &found, nullptr), -2);
  EXPECT_EQ(TriFindEdgesShorterThan(1, nullptr, &found, nullptr), -2);
  // P and Q coincide, so one side has length 0. Neither a ratio nor an angle can be formed with
  // it, which gives -3 for bad geometry instead of -2 for a bad argument.
  auto point = HandMeshBuild({{0, 0, 0}, {0, 0, 0}, {1, 0, 0}}, {{{0, 1, 2}}});
  EXPECT_EQ(TriFindEdgeRatio(2, &point->triangles[0], &found, nullptr, nullptr), -3);
  EXPECT_EQ(TriFindWideAngle(90, &point->triangles[0], &found, nullptr, nullptr), -3);

  // A failing ring allocation frees what was made and leaves the output.
  for (int64_t failing = 1; failing <= 4; ++failing) {
    RING_t* edges = nullptr;
    AllocFailAt(failing);
    const int32_t status = TriFindEdgesLongerThan(0, t, &found, &edges);
    // The failure is switched off right after the call, so the checks and RingFree below run with
    // normal allocation.
    AllocFailAt(0);
    // A run may succeed when the call makes fewer allocations than the number chosen to fail. The
    // ring is then complete and has to be freed here.
    if (status == 0) {
      EXPECT_EQ(RingCount(edges), 3);
      RingFree(&edges);
      continue;
    }
    EXPECT_EQ(status, -7) << failing;
    EXPECT_EQ(edges, nullptr);
  }
}

TEST(TriCollectNeighbours, FloodsAPatchAndFlagsDepth) {
  auto mesh = Pyramid();
  Ring ring(HandMeshTriangleRing({}));
  int32_t tooDeep = 0;
  // The start is marked by the caller, because the flood marks and appends only the triangles it
  // reaches. Unmarked, the start could be reached again through a neighbour and be appended too.
  mesh->triangles[0].flags |= MESH_VISITED;
  EXPECT_EQ(TriCollectNeighbours(&mesh->triangles[0], ring.get(), 0, &tooDeep), 0);
  EXPECT_EQ(RingCount(ring.get()), 5);  // every other triangle once
  EXPECT_EQ(tooDeep, 0);
  for (const MESHTRI_t& triangle : mesh->triangles) EXPECT_TRUE(triangle.flags & MESH_VISITED);
  EXPECT_EQ(TriHasUnvisitedNeighbour(&mesh->triangles[3]), 0);
  // Base triangle 4 shares the edge between corners 0 and 1 with side 0, so clearing its flags
  // gives side 0 an unvisited neighbour again.
  mesh->triangles[4].flags = 0;
  EXPECT_EQ(TriHasUnvisitedNeighbour(&mesh->triangles[0]), 1);
  EXPECT_EQ(TriHasUnvisitedNeighbour(nullptr), 0);

  ScopedErrorRecorder recorder;
  EXPECT_EQ(TriCollectNeighbours(nullptr, ring.get(), 0, &tooDeep), -2);
  EXPECT_EQ(TriCollectNeighbours(&mesh->triangles[0], nullptr, 0, &tooDeep), -2);
}

TEST(TriCollectNeighbours, LongStripStopsDescendingAndRestartsFlood) {
  const int32_t count = 2500;
  auto mesh = HandMeshStrip(count);
  Ring ring(HandMeshTriangleRing({}));
  MESHTRI_t* start = &mesh->triangles[0];
  // Marking and appending the start is the caller's part of the protocol. Appending it also
  // matters for the restart, which looks for unfinished triangles only among the ring's entries.
  start->flags |= MESH_VISITED;
  EXPECT_GE(RingAppend(ring.get(), &start), 0);
  int32_t tooDeep = 0;
  EXPECT_EQ(TriCollectNeighbours(start, ring.get(), 0, &tooDeep), 0);
  // Reaching the depth limit is reported through this flag while the status stays 0, so a caller
  // that checks only the status would miss that the patch is incomplete.
  EXPECT_EQ(tooDeep, 1);
  // Depths 0..1000 each append one triangle: the start and 1001 more.
  EXPECT_EQ(RingCount(ring.get()), 1002);

  // The restart protocol reaches the whole strip.
  while (tooDeep) {
    tooDeep = 0;
    // The ring grows while it is being walked, so the count is fixed first and new entries wait
    // for the next pass. Here the count goes from 1002 to 2003 and then to 2500, where the flag
    // stays 0 and the loop ends.
    const int32_t known = RingCount(ring.get());
    for (int32_t i = 0; i < known; ++i) {
      MESHTRI_t* triangle = *static_cast<MESHTRI_t**>(RingGetAt(ring.get(), i));
      // Skips triangles whose surroundings are already done, so only those at the rim of the known
      // patch start a new flood, again from depth 0.
      if (TriHasUnvisitedNeighbour(triangle)) {
        ASSERT_EQ(TriCollectNeighbours(triangle, ring.get(), 0, &tooDeep), 0);
      }
    }
  }
  // An exact match shows that the restarts neither missed a triangle nor appended one twice.
  EXPECT_EQ(RingCount(ring.get()), count);
}

TEST(TriAdjacency, EqualSharedAndCoplanar) {
  auto mesh = Pyramid();
  MESHTRI_t* side0 = &mesh->triangles[0];
  MESHTRI_t* side1 = &mesh->triangles[1];
  MESHTRI_t* side2 = &mesh->triangles[2];
  MESHTRI_t* base0 = &mesh->triangles[4];
  MESHTRI_t* base1 = &mesh->triangles[5];

  MESHTRI_t copy = *side0;
  EXPECT_EQ(TriEqual(side0, &copy), 1);
  // The two steps add up: after 4e-7 the normals still count as equal, and after a total of 6e-7
  // they do not, which places the tolerance between these values.
  copy.normal.x += 4e-7;
  EXPECT_EQ(TriEqual(side0, &copy), 1);
  copy.normal.x += 2e-7;
  EXPECT_EQ(TriEqual(side0, &copy), 0);
  copy = *side0;
  std::swap(copy.e0, copy.e1);
  EXPECT_EQ(TriEqual(side0, &copy), 0);  // same edges in other places
  EXPECT_EQ(TriEqual(side0, nullptr), 0);

  Ring ring(HandMeshTriangleRing({side1, side2}));
  Ring empty(HandMeshTriangleRing({}));
  // The ring holds the original's address and the query uses a copy, so the match has to come from
  // the contents.
  MESHTRI_t side2Copy = *side2;
  EXPECT_EQ(TriRingContainsEqual(ring.get(), &side2Copy), 1);
  EXPECT_EQ(TriRingContainsEqual(ring.get(), side0), 0);
  EXPECT_EQ(TriRingContainsEqual(empty.get(), side2), 0);
  EXPECT_EQ(TriRingContainsEqual(nullptr, side2), 0);

  EXPECT_EQ(TriSharesEdge(side0, side1), 1);
  // A shared corner does not make two triangles neighbours; they need a common edge.
  EXPECT_EQ(TriSharesEdge(side0, side2), 0);  // only the apex in common
  EXPECT_EQ(TriSharesEdge(base0, base1), 1);
  EXPECT_EQ(TriSharesEdge(nullptr, base1), 0);
  EXPECT_EQ(TriRingHasEdgeNeighbour(ring.get(), side0), 1);
  EXPECT_EQ(TriRingHasEdgeNeighbour(ring.get(), side2), 1);  // itself
  EXPECT_EQ(TriRingHasEdgeNeighbour(ring.get(), base1), 1);  // side 2 shares the base edge 2-3
  EXPECT_EQ(TriRingHasEdgeNeighbour(empty.get(), side0), 0);

  EXPECT_EQ(TriCoplanar(base0, base1), 1);
  EXPECT_EQ(TriCoplanar(side0, side1), 0);
  MESHTRI_t flipped = *base1;
  flipped.normal = MathScale(flipped.normal, -1);
  EXPECT_EQ(TriCoplanar(base0, &flipped), 0);  // normals must point the same way
  // Triangle, edge and vertex are copied in turn so that one corner can be raised to z = 1 without
  // moving the mesh's own vertex. The stored normal stays as it was, so the position alone has to
  // reveal the other plane.
  MESHTRI_t raised = *base1;
  MESHEDGE_t raisedEdge = *base1->e0;
  MESHVERTEX_t high = *raisedEdge.vertA;
  high.z = 1;
  raisedEdge.vertA = &high;
  raised.e0 = &raisedEdge;
  EXPECT_EQ(TriCoplanar(base0, &raised), 0);  // parallel, other plane
  EXPECT_EQ(TriCoplanar(base0, base0), 1);    // coincident first corners
  EXPECT_EQ(TriCoplanar(nullptr, base0), 0);
}

}  // namespace
