// Test helpers for planar regions and face meshes: closed rectangle and
// polygon traces, and the live triangles of a mesh with their measures.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "box.h"
#include "mesh.h"
#include "trace.h"
#include "tracenest.h"

// A closed rectangle trace in the plane z, counter-clockwise or clockwise.
TRACE_t* RectangleTrace(double x0, double y0, double x1, double y1, bool counterClockwise, double z = 0);
// A closed regular polygon of the sides about the centre, counter-clockwise
// or clockwise.
TRACE_t* PolygonTrace(double cx, double cy, double radius, int32_t sides, bool counterClockwise);
// The corners of every live triangle, in winding order.
std::vector<std::array<POINT3_t, 3>> LiveFacets(const MESH_t* mesh);
// The summed area of the live triangles, and of their XY projections.
double FacetArea(const std::vector<std::array<POINT3_t, 3>>& facets);
double FacetAreaXY(const std::vector<std::array<POINT3_t, 3>>& facets);
POINT3_t FacetCentroid(const std::array<POINT3_t, 3>& facet);

// A nest of the traces, built as the planar meshers expect it (outer loops
// with their islands), and the box of its top level. The list owns the
// traces; the nest refers to them.
struct RegionNest {
  TRACELISTNODE_t* list = nullptr;
  TRACENEST_t* nest = nullptr;
  BOX_t box{};
  explicit RegionNest(const std::vector<TRACE_t*>& traces);
  ~RegionNest();
  RegionNest(const RegionNest&) = delete;
  RegionNest& operator=(const RegionNest&) = delete;
};
