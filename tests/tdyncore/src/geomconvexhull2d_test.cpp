/*
 * Checks GeomConvexHull2D, which turns the triangles of a geometry into a closed outline in the xy
 * plane. Worked soups pin the exact corner order, random soups are compared with the hull that
 * TraceConvexHullOfTrace finds for the same corners, and the last test covers removed triangles,
 * an empty geometry and null arguments. The expected outlines run counterclockwise from the lowest
 * point on the least x, lie at z 0 and repeat their first point at the end.
 */
#include "geomconvexhull2d.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "geom.h"
#include "mesh.h"
#include "mesh_fixture.h"
#include "trace_fixture.h"
#include "traceconvexhull.h"

namespace {

using Triangle = std::array<POINT3_t, 3>;

std::vector<POINT3_t> HullOfTriangles(const std::vector<Triangle>& triangles) {
  GEOM_t* geom = GeomOfMeshes({MeshSoupOf(triangles)});
  TRACE_t* hull = nullptr;
  EXPECT_EQ(GeomConvexHull2D(nullptr, geom, &hull), 0);
  std::vector<POINT3_t> points = TracePositions(hull);
  RingFree(&hull);
  GeomFree(&geom);
  return points;
}

// Gives twice the signed area of o, a, b in xy: positive for a left turn, zero when collinear. For
// (0,0), (4,0), (4,4) it is 4 * 4 - 0 * 4 = 16.
double Turn(const POINT3_t& o, const POINT3_t& a, const POINT3_t& b) {
  return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x);
}

TEST(GeomConvexHull2D, WorkedOutlines) {
  struct Case {
    const char* name;
    std::vector<Triangle> triangles;
    std::vector<POINT3_t> hull;
  };
  const std::vector<Case> cases = {
      // Three collinear corners on the hull leave the two ends.
      {"collinear corners",
       {{{{0, 0, 5}, {1, 0, 5}, {2, 0, 5}}}, {{{0, 0, 1}, {2, 0, 1}, {1, 2, 1}}}},
       {{0, 0, 0}, {2, 0, 0}, {1, 2, 0}, {0, 0, 0}}},
      // Repeated corners of neighbouring triangles and an inner point.
      {"square of two triangles",
       {{{{0, 0, 0}, {4, 0, 0}, {4, 4, 0}}}, {{{0, 0, 0}, {4, 4, 0}, {0, 4, 0}}}, {{{1, 1, 3}, {2, 1, 3}, {1, 2, 3}}}},
       {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}, {0, 0, 0}}},
      // Points above one another on the least x start the hull at the lowest.
      {"vertical edge",
       {{{{0, 2, 0}, {0, -1, 0}, {3, 0, 0}}}},
       {{0, -1, 0}, {3, 0, 0}, {0, 2, 0}, {0, -1, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectTracePositionsEqual(HullOfTriangles(c.triangles), c.hull, 0.0);
  }
}

TEST(GeomConvexHull2D, RandomSoupsMatchTheTraceHullAndEncloseEveryCorner) {
  std::mt19937 random(1234);
  for (int32_t round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    const std::vector<Triangle> triangles = RandomTriangles(random, 60, 20.0, 3.0);
    MESH_t* mesh = MeshSoupOf(triangles);
    // The corners as stored (float precision) are the points of both hulls.
    std::vector<POINT3_t> corners;
    for (int32_t i = 0; i < mesh->vertexCount; ++i) corners.push_back(MeshVertexPosition(&mesh->vertices[i]));
    GEOM_t* geom = GeomOfMeshes({mesh});
    TRACE_t* hull = nullptr;
    ASSERT_EQ(GeomConvexHull2D(nullptr, geom, &hull), 0);
    const std::vector<POINT3_t> points = TracePositions(hull);

    TRACE_t* cloud = TraceFromPoints(corners);
    TRACE_t* reference = nullptr;
    ASSERT_EQ(TraceConvexHullOfTrace(nullptr, cloud, &reference), 0);
    std::vector<POINT3_t> expected = TracePositions(reference);
    // The outline under test is flat, so the heights in the reference are cleared before the
    // comparison.
    for (POINT3_t& p : expected) p.z = 0.0;
    ExpectTracePositionsEqual(points, expected, 0.0);

    ASSERT_GE(points.size(), 4u);
    EXPECT_EQ(points.front().x, points.back().x);
    EXPECT_EQ(points.front().y, points.back().y);
    for (size_t i = 0; i + 1 < points.size(); ++i) {
      // The modulus leaves out the repeated closing point: with 5 points, i = 3 takes points 3, 4
      // and 5 % 4 = 1. The strict comparison also rejects collinear corners.
      EXPECT_GT(Turn(points[i], points[i + 1], points[(i + 2) % (points.size() - 1)]), 0.0) << i;
      // The small negative bound lets a corner on the edge itself pass despite rounding.
      for (const POINT3_t& p : corners) EXPECT_GE(Turn(points[i], points[i + 1], p), -1e-9) << i;
    }
    RingFree(&reference);
    RingFree(&cloud);
    RingFree(&hull);
    GeomFree(&geom);
  }
}

TEST(GeomConvexHull2D, RemovedTrianglesAndEmptyGeometry) {
  MESH_t* mesh = MeshSoupOf({{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}, {{{10, 10, 0}, {11, 10, 0}, {10, 11, 0}}}});
  // The far triangle's corners stay in the vertex array, so the result is right only if the hull
  // skips triangles with this flag.
  mesh->triangles[1].flags |= MESH_REMOVED;
  GEOM_t* geom = GeomOfMeshes({mesh});
  TRACE_t* hull = nullptr;
  ASSERT_EQ(GeomConvexHull2D(nullptr, geom, &hull), 0);
  ExpectTracePositionsEqual(TracePositions(hull), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 0}}, 0.0);
  RingFree(&hull);
  GeomFree(&geom);

  GEOM_t* empty = GeomOfMeshes({});
  TRACE_t* stale = TraceFromPoints({{0, 0, 0}});
  // The non-null start value shows that the call itself clears the output; stale keeps the old
  // trace, which the test still has to free.
  hull = stale;
  EXPECT_EQ(GeomConvexHull2D(nullptr, empty, &hull), 0);
  EXPECT_EQ(hull, nullptr);
  RingFree(&stale);
  EXPECT_EQ(GeomConvexHull2D(nullptr, nullptr, &hull), -2);
  EXPECT_EQ(GeomConvexHull2D(nullptr, empty, nullptr), -2);
  GeomFree(&empty);
}

}  // namespace
