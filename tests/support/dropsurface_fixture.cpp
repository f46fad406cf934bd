/*
 * Builds test surfaces and finds tool heights over them in three ways that a test can compare:
 * through the grid of triangles, through cell chains made from mesh offsets, and by trying the
 * faces, edges and vertices one by one. The constructor welds the meshes and builds the triangle
 * grid, which is enough for GridDrop, while BruteDrop reads the meshes directly. ChainDrop also
 * needs PrepareChains to have run for the same tool, since it searches the offset grid. Failed
 * library calls are reported as test failures.
 */
#include "dropsurface_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <initializer_list>

#include "array.h"
#include "geom.h"
#include "grid.h"
#include "mesh.h"
#include "mesh_fixture.h"
#include "meshoffsets.h"
#include "moffformill.h"
#include "mtoolquery.h"
#include "tposline.h"
#include "tposplane.h"
#include "tposshape.h"
#include "tposvertex.h"
#include "tri.h"

namespace {

// The height depends on x alone, so these surfaces run unchanged along y.
template <class Height>
std::vector<Triangle> SquareTriangles(int32_t cells, double half, Height height) {
  // Cells 4 and half 2 give a step of 1, so i = 3 lies at x = 1.
  const double step = 2 * half / cells;
  return GridTriangles(cells, [&](int32_t i, int32_t j) {
    const double x = -half + i * step, y = -half + j * step;
    return POINT3_t{x, y, height(x)};
  });
}

// The face test of the drop as the grid search makes it.
double FaceTip(const MILLTOOL_t& tool, const POINT3_t& q, const MESHTRI_t& triangle) {
  MESHVERTEX_t* corners[3];
  EXPECT_EQ(MeshTriangleGetVertices(&triangle, corners), 0);
  const POINT3_t p0 = MeshVertexPosition(corners[0]);
  // A point on a side does not count as inside; BruteDrop covers such contacts with its edge and
  // vertex tests.
  const auto inside = [&](const POINT3_t& point) {
    MESHEDGE_t* side = nullptr;
    int32_t in = 0;
    EXPECT_EQ(TriPointInMeshTriangle(&point, &triangle, &side, &in), 0);
    return in == 1 && side == nullptr;
  };
  POINT3_t contact{}, tip = q;
  int32_t touched = 0;
  EXPECT_EQ(TPosDropToPlane(&q, &tool, &p0, &triangle.normal, &contact, &tip, &touched), 0);
  if (MToolIsShankWithinCutter(&tool) == 0) {
    POINT3_t shankContact{}, shankTip = q;
    int32_t shank = 0;
    EXPECT_EQ(TPosDropShankToPlane(&q, &tool, &p0, &triangle.normal, &shankContact, &shankTip, &shank), 0);
    // The shank wins when its own contact lies inside the triangle and the cutter missed the plane
    // or sits lower by more than 1e-14. The margin keeps rounding from replacing an equal cutter
    // contact.
    if (shank == 1 && inside(shankContact) && (touched != 1 || shankTip.z > tip.z + 1e-14)) {
      contact = shankContact, tip = shankTip, touched = 1;
    }
  }
  // The drop was made to the unbounded plane, so a contact outside the triangle is turned into no
  // contact here.
  return touched == 1 && inside(contact) ? tip.z : TPOS_NO_CONTACT_Z;
}

}  // namespace

std::vector<Triangle> PlaneTriangles(int32_t cells, double half, double slope) {
  return SquareTriangles(cells, half, [slope](double x) { return slope * x; });
}

std::vector<Triangle> VGrooveTriangles(int32_t cells, double half, double slope) {
  // The groove bottom is sharp only with an even number of cells. With 3 cells and half 3 the
  // corners lie at x = -3, -1, 1 and 3, so the middle strip is flat at z = slope.
  return SquareTriangles(cells, half, [slope](double x) { return slope * std::fabs(x); });
}

std::vector<Triangle> HemisphereTriangles(double radius, int32_t slices, int32_t stacks) {
  std::vector<Triangle> triangles;
  for (const MeshFacet& facet : MeshSphereFacets(radius, slices, 2 * stacks)) {
    // A facet with one corner below z = 0 is dropped whole, not cut at the equator.
    if (facet[0].z >= 0 && facet[1].z >= 0 && facet[2].z >= 0) triangles.push_back(facet);
  }
  return triangles;
}

DropPart::DropPart(const std::vector<std::vector<Triangle>>& meshes) {
  for (const auto& triangles : meshes) meshes_.push_back(MeshBuiltOf(triangles));
  geom_ = GeomOfMeshes(meshes_);
  BOX_t box = geom_->box;
  // The cell is a hundredth of the longer side in plan: a 60 x 40 part gets cells of 0.6.
  const double cell = std::max(box.maxX - box.minX, box.maxY - box.minY) / 100;
  EXPECT_EQ(GridBuild(GRID_ITEM_TRIANGLE, geom_, &box, cell, &triangleGrid_), 0);
}

DropPart::~DropPart() {
  // The grids go before the offsets and triangles they were built over. GeomFree comes last
  // because the loop still reads the meshes.
  GridFree(&offsetGrid_);
  GridFree(&triangleGrid_);
  for (MESH_t* mesh : meshes_) MoffFreeMeshOffsets(&mesh->offsets);
  GeomFree(&geom_);
}

TOOLPOS_t DropPart::GridDrop(const MILLTOOL_t& tool, double x, double y) const {
  TOOLPOS_t position{};
  const POINT3_t point{x, y, 0};
  EXPECT_EQ(TPosAtPoint(&tool, &point, geom_, triangleGrid_, nullptr, &position), 0);
  return position;
}

void DropPart::PrepareChains(const MILLTOOL_t& tool, double tolerance) {
  // ASSERT_EQ returns at the first failure, so the offset grid is not rebuilt after a mesh whose
  // offsets could not be made.
  for (MESH_t* mesh : meshes_) ASSERT_EQ(MoffBuildMeshOffsets(tolerance, &tool, mesh, &mesh->offsets), 0);
  BOX_t box = geom_->box;
  GridFree(&offsetGrid_);
  ASSERT_EQ(GridBuild(GRID_ITEM_OFFSETS, geom_, &box, MToolGetMaxRadius(0, &tool), &offsetGrid_), 0);
}

std::vector<TOOLPOS_t> DropPart::ChainDrop(const MILLTOOL_t& tool, const POINT3_t& start, const POINT3_t& end,
                                           const std::vector<POINT3_t>& points, double cellLength) const {
  std::vector<TOOLPOS_t> positions(points.size());
  ARRAY_t* candidates = nullptr;
  ARRAY_t* tipsegs = nullptr;
  TPOSCELLS_t* cells = nullptr;
  EXPECT_EQ(ArrayCreate(sizeof(TPOSCAND_t), 500, 100, &candidates), 0);
  EXPECT_EQ(ArrayCreate(sizeof(TIPSEG_t), 500, 100, &tipsegs), 0);
  // The steps feed each other: the offset grid yields candidates along the segment, these yield
  // tip segments, and the segments fill the cells that TPosAtPoint reads. Filling must therefore
  // be complete before the first point is dropped.
  EXPECT_EQ(TPosCellsCreate(&start, &end, cellLength > 0 ? cellLength : MToolGetMaxRadius(0, &tool), &cells), 0);
  EXPECT_EQ(GridCollectAlongSegment(GRID_ITEM_OFFSETS, &start, &end, offsetGrid_, candidates), 0);
  EXPECT_EQ(TPosCellsCollectTipSegs(&start, &end, &tool, candidates, tipsegs), 0);
  EXPECT_EQ(TPosCellsFill(&start, &end, tipsegs, cells), 0);
  for (size_t k = 0; k < points.size(); ++k) {
    // Cells are passed and the grid is null, the reverse of GridDrop, so both searches go through
    // the same entry point. Results keep the order of the points.
    EXPECT_EQ(TPosAtPoint(&tool, &points[k], geom_, nullptr, cells, &positions[k]), 0);
  }
  TPosCellsFree(&cells);
  ArrayFree(tipsegs);
  ArrayFree(candidates);
  return positions;
}

double DropPart::BruteDrop(const MILLTOOL_t& tool, double x, double y) const {
  const POINT3_t q{x, y, 0};
  // FaceTip returns this same value for a miss, so passing it to keep leaves the best height
  // unchanged.
  double best = TPOS_NO_CONTACT_Z;
  const auto keep = [&best](double z) { best = std::max(best, z); };
  // Whatever the tool touches lies within its largest radius of the axis in
  // plan; a face, edge or vertex whose box in plan lies beyond twice that
  // (ample margin) cannot be touched, and its shape tests are skipped.
  const double reach = 2 * MToolGetMaxRadius(0, &tool) + 1e-6;
  const auto beyondReach = [&](std::initializer_list<const MESHVERTEX_t*> corners) {
    double minX = DBL_MAX, minY = DBL_MAX, maxX = -DBL_MAX, maxY = -DBL_MAX;
    for (const MESHVERTEX_t* corner : corners) {
      minX = std::min(minX, corner->x), maxX = std::max(maxX, corner->x);
      minY = std::min(minY, corner->y), maxY = std::max(maxY, corner->y);
    }
    // Distance in plan from the axis to the box, zero along a direction where the axis is within
    // it: x = 0 against a box from 5 to 8 gives dx = 5.
    const double dx = std::max({minX - x, x - maxX, 0.0}), dy = std::max({minY - y, y - maxY, 0.0});
    return dx * dx + dy * dy > reach * reach;
  };
  for (const MESH_t* mesh : meshes_) {
    for (int32_t k = 0; k < mesh->triangleCount; ++k) {
      const MESHTRI_t& triangle = mesh->triangles[k];
      if (!MeshIsLive(triangle.flags)) continue;
      // Two sides hold the three corners.
      if (beyondReach({triangle.e0->vertA, triangle.e0->vertB, triangle.e1->vertA, triangle.e1->vertB})) continue;
      keep(FaceTip(tool, q, triangle));
    }
    for (int32_t k = 0; k < mesh->edgeCount; ++k) {
      const MESHEDGE_t& edge = mesh->edges[k];
      if (!MeshIsLive(edge.flags) || beyondReach({edge.vertA, edge.vertB})) continue;
      const POINT3_t a = MeshVertexPosition(edge.vertA), b = MeshVertexPosition(edge.vertB);
      POINT3_t contact{}, tip{};
      int32_t kind = 0, shank = 0;
      EXPECT_EQ(TPosDropToEdge(&q, &tool, &a, &b, &contact, &tip, &kind, &shank), 0);
      if (kind != 0) keep(tip.z);
    }
    for (int32_t k = 0; k < mesh->vertexCount; ++k) {
      const MESHVERTEX_t& vertex = mesh->vertices[k];
      // A vertex without edges bounds no face, so it is no part of the surface.
      if (!MeshIsLive(vertex.flags) || vertex.edgeCount == 0 || beyondReach({&vertex})) continue;
      const POINT3_t point = MeshVertexPosition(&vertex);
      POINT3_t tip{};
      int32_t touched = 0, shank = 0;
      EXPECT_EQ(TPosDropToVertex(&q, &tool, &point, &tip, &touched, &shank), 0);
      if (touched == 1) keep(tip.z);
    }
  }
  return best;
}
