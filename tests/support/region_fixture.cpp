/*
 * Builds closed traces, turns them into a region nest and measures the triangles a mesher made
 * from it. The facet helpers work on plain corner copies taken from the mesh, so area and centroid
 * need no further access to it. Failures while building a nest are reported as test expectations.
 */
#include "region_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "trace_fixture.h"
#include "tri.h"

TRACE_t* RectangleTrace(double x0, double y0, double x1, double y1, bool counterClockwise, double z) {
  std::vector<POINT3_t> points{{x0, y0, z}, {x1, y0, z}, {x1, y1, z}, {x0, y1, z}};
  // Swapping the second and fourth corners reverses the direction but keeps the start; the flag
  // holds for x0 < x1 and y0 < y1.
  if (!counterClockwise) std::swap(points[1], points[3]);
  points.push_back(points.front());
  return TraceFromPoints(points);
}

TRACE_t* PolygonTrace(double cx, double cy, double radius, int32_t sides, bool counterClockwise) {
  std::vector<POINT3_t> points;
  for (int32_t k = 0; k < sides; ++k) {
    const double angle = (counterClockwise ? 1 : -1) * 2 * std::numbers::pi * k / sides;
    points.push_back({cx + radius * std::cos(angle), cy + radius * std::sin(angle), 0});
  }
  // Copying the first point closes the loop exactly, where computing the last angle could round
  // differently.
  points.push_back(points.front());
  return TraceFromPoints(points);
}

std::vector<std::array<POINT3_t, 3>> LiveFacets(const MESH_t* mesh) {
  std::vector<std::array<POINT3_t, 3>> facets;
  for (int32_t i = 0; mesh != nullptr && i < mesh->triangleCount; ++i) {
    const MESHTRI_t& triangle = mesh->triangles[i];
    if (triangle.flags & MESH_REMOVED) continue;
    MESHVERTEX_t* corners[3] = {};
    EXPECT_EQ(MeshTriangleGetVertices(&triangle, corners), 0);
    if (corners[0] == nullptr) continue;
    facets.push_back({MeshVertexPosition(corners[0]), MeshVertexPosition(corners[1]), MeshVertexPosition(corners[2])});
  }
  return facets;
}

double FacetArea(const std::vector<std::array<POINT3_t, 3>>& facets) {
  double area = 0;
  for (const auto& f : facets) area += TriArea(&f[0], &f[1], &f[2]);
  return area;
}

// The absolute value is taken for each triangle, so opposite windings add up instead of
// cancelling, and a vertical triangle adds 0.
double FacetAreaXY(const std::vector<std::array<POINT3_t, 3>>& facets) {
  double area = 0;
  for (const auto& f : facets)
    area += std::fabs((f[1].x - f[0].x) * (f[2].y - f[0].y) - (f[1].y - f[0].y) * (f[2].x - f[0].x)) / 2;
  return area;
}

POINT3_t FacetCentroid(const std::array<POINT3_t, 3>& f) {
  return {(f[0].x + f[1].x + f[2].x) / 3, (f[0].y + f[1].y + f[2].y) / 3, (f[0].z + f[1].z + f[2].z) / 3};
}

RegionNest::RegionNest(const std::vector<TRACE_t*>& traces) : list(TraceListFromTraces(traces)) {
  EXPECT_EQ(TraceNestFromTraceList(list, &nest), 0);
  EXPECT_EQ(TraceNestBuild(&nest), 0);
  EXPECT_EQ(TraceNestListBox(nest, &box), 0);
}

RegionNest::~RegionNest() {
  // The nest goes first because it refers to traces that the list frees.
  TraceNestListRelease(&nest);
  TraceListFree(&list);
}
