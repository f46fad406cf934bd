// The mesh raster against an independent one: vertical rays cast down onto
// a CGAL AABB tree of the same (float-rounded) triangles.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include <CGAL/AABB_traits.h>
#include <CGAL/AABB_tree.h>
#include <CGAL/AABB_triangle_primitive.h>
#include <CGAL/Simple_cartesian.h>

#include "gbuff_fixture.h"
#include "gbuffscan.h"
#include "geom.h"
#include "mesh.h"
#include "mesh_fixture.h"
#include "tpos_fixture.h"

namespace {

using PeerKernel = CGAL::Simple_cartesian<double>;
using PeerTriangle = PeerKernel::Triangle_3;
using PeerPrimitive = CGAL::AABB_triangle_primitive<PeerKernel, std::vector<PeerTriangle>::const_iterator>;
using PeerTree = CGAL::AABB_tree<CGAL::AABB_traits<PeerKernel, PeerPrimitive>>;

// The live triangles of the container's meshes as the raster reads them.
std::vector<PeerTriangle> PeerTriangles(const GEOM_t* geom) {
  std::vector<PeerTriangle> triangles;
  RingForEachPtr<MESH_t>(geom->meshes, [&](MESH_t* mesh) {
    for (int32_t t = 0; t < mesh->triangleCount; ++t) {
      MESHVERTEX_t* v[3] = {};
      EXPECT_EQ(MeshTriangleGetVertices(&mesh->triangles[t], v), 0);
      triangles.emplace_back(PeerKernel::Point_3(v[0]->x, v[0]->y, v[0]->z),
                             PeerKernel::Point_3(v[1]->x, v[1]->y, v[1]->z),
                             PeerKernel::Point_3(v[2]->x, v[2]->y, v[2]->z));
    }
  });
  return triangles;
}

// The highest point of the triangles over (x, y); false when none.
bool PeerHeight(const PeerTree& tree, double x, double y, double top, double* z) {
  const PeerKernel::Ray_3 ray(PeerKernel::Point_3(x, y, top), PeerKernel::Direction_3(0, 0, -1));
  const auto hit = tree.first_intersection(ray);
  if (!hit) return false;
  const auto* point = boost::get<PeerKernel::Point_3>(&hit->first);
  if (point == nullptr) return false;  // a ray along a vertical face
  *z = point->z();
  return true;
}

}  // namespace

TEST(GBuffScanGeomPeerTest, RandomTerrainAgreesWithVerticalRays) {
  std::mt19937 random(59);
  const int32_t cells = 16;
  const double side = 1.0, amplitude = 3.0;
  GeomPtr geom(GeomOfMeshes({MeshSoupOf(RandomTerrain(random, cells, side, amplitude))}));
  const std::vector<PeerTriangle> triangles = PeerTriangles(geom.get());
  PeerTree tree(triangles.begin(), triangles.end());
  // A lattice not aligned with the terrain's squares, reaching past it.
  GBuffHolder buffer = MakeGBuff();
  const GBUFFRANGE_t range{-1.013, cells + 1.0, -0.987, cells + 1.0, 0, 0};
  ASSERT_EQ(GBuffSetupPartRaster(GBUFF_LAYER_Z, geom.get(), &range, -100, 0.111, 0.01, buffer.get()), 0);
  int32_t compared = 0, missing = 0;
  for (int32_t i = 0; i < buffer->nx; ++i) {
    for (int32_t j = 0; j < buffer->ny; ++j) {
      const double x = buffer->xmin + i * buffer->dx, y = buffer->ymin + j * buffer->dy;
      const float height = GBuffHeightAt(*buffer, i, j);
      double peer = 0;
      const bool hit = PeerHeight(tree, x, y, amplitude + 10, &peer);
      // Samples within a hair of the terrain's border may fall either way.
      const bool border =
          std::fabs(x) < 1e-6 || std::fabs(y) < 1e-6 || std::fabs(x - cells) < 1e-6 || std::fabs(y - cells) < 1e-6;
      if (hit && height != -100.0f) {
        EXPECT_NEAR(height, peer, 1e-5 * std::max(1.0, std::fabs(peer))) << x << " " << y;
        ++compared;
      } else if (!border && hit != (height != -100.0f)) {
        ++missing;
        ADD_FAILURE() << "one raster only at " << x << " " << y;
      }
    }
  }
  EXPECT_GT(compared, 15000);
  EXPECT_EQ(missing, 0);
}
