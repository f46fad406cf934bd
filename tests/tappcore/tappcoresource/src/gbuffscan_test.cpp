#include "gbuffscan.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>
#include <vector>

#include "dropsurface_fixture.h"
#include "error_recorder.h"
#include "gbuff_fixture.h"
#include "geom.h"
#include "mesh.h"
#include "mesh_fixture.h"

namespace {

using Facets = std::vector<std::array<POINT3_t, 3>>;

// A raster over [x0, x0 + (n - 1) cell]^2 of the facets as one mesh.
struct Raster {
  GeomPtr geom;
  GBuffHolder buffer;
};

Raster RasterOf(const Facets& facets, int32_t n, double cell, double x0, double emptyZ = -100.0) {
  Raster raster{GeomPtr(GeomOfMeshes({MeshSoupOf(facets)})), MakeGBuff()};
  const GBUFFRANGE_t range{x0, x0 + (n - 1) * cell, x0, x0 + (n - 1) * cell, 0, 0};
  EXPECT_EQ(GBuffSetupPartRaster(GBUFF_LAYER_Z, raster.geom.get(), &range, emptyZ, cell, 0.01, raster.buffer.get()), 0);
  EXPECT_EQ(raster.buffer->nx, n);
  return raster;
}

}  // namespace

// Acceptance: every covered sample holds the plane's height.
TEST(GBuffScanGeomTest, TiltedPlaneHeightsAtEveryCoveredSample) {
  const double half = 8.0;
  std::vector<Triangle> plane = PlaneTriangles(16, half, 0.0);
  for (Triangle& t : plane) {
    for (POINT3_t& p : t) p.z = 0.3 * p.x - 0.2 * p.y + 1.0;
  }
  Raster raster = RasterOf(Facets(plane.begin(), plane.end()), 41, 0.5, -10.0);
  const GBUFF_t& b = *raster.buffer;
  int32_t covered = 0;
  for (int32_t i = 0; i < b.nx; ++i) {
    for (int32_t j = 0; j < b.ny; ++j) {
      const double x = b.xmin + i * b.dx, y = b.ymin + j * b.dy;
      const float z = GBuffHeightAt(b, i, j);
      if (std::fabs(x) <= half && std::fabs(y) <= half) {
        EXPECT_NEAR(z, 0.3 * x - 0.2 * y + 1.0, 1e-5) << x << " " << y;
        ++covered;
      } else {
        EXPECT_EQ(z, -100.0f) << x << " " << y;
      }
      EXPECT_EQ(GBuffFlagsAt(b, i, j), 0);  // the raster writes no flags
    }
  }
  EXPECT_EQ(covered, 33 * 33);
  EXPECT_NEAR(b.zmax, 0.3 * 8 + 0.2 * 8 + 1, 1e-9);
  EXPECT_NEAR(b.zmin, -0.3 * 8 - 0.2 * 8 + 1, 1e-9);
  EXPECT_NEAR(b.zBase, b.zmin, 1e-6);
}

TEST(GBuffScanGeomTest, TrianglesThatCoverNoSample) {
  struct Case {
    const char* what;
    Facets facets;
  };
  const std::vector<Case> cases = {
      // Vertical: nothing, even where no other triangle covers the cell.
      {"vertical", {{POINT3_t{0, 0, 0}, POINT3_t{4, 0, 0}, POINT3_t{2, 0, 3}}}},
      // Smaller than a cell, between four sample points.
      {"small", {{POINT3_t{1.2, 1.2, 5}, POINT3_t{1.6, 1.3, 5}, POINT3_t{1.4, 1.7, 5}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Raster raster = RasterOf(c.facets, 6, 1.0, 0.0);
    for (int32_t k = 0; k < 36; ++k) EXPECT_EQ(raster.buffer->z[k], -100.0f);
    EXPECT_EQ(raster.buffer->zmin, DBL_MAX);
    EXPECT_EQ(raster.buffer->zmax, -DBL_MAX);
  }
}

// Two triangles share the diagonal through the sample (2, 2): the higher
// interpolation wins there, and each holds its own cells elsewhere.
TEST(GBuffScanGeomTest, SharedEdgeThroughASampleTakesTheHigher) {
  const Facets facets = {
      {POINT3_t{0, 0, 0}, POINT3_t{4, 0, 0}, POINT3_t{4, 4, 4}},  // below the diagonal: z = y
      {POINT3_t{0, 0, 1}, POINT3_t{4, 4, 5}, POINT3_t{0, 4, 1}},  // above it: z = x + 1
  };
  Raster raster = RasterOf(facets, 5, 1.0, 0.0);
  EXPECT_FLOAT_EQ(GBuffHeightAt(*raster.buffer, 2, 2), 3.0f);
  EXPECT_FLOAT_EQ(GBuffHeightAt(*raster.buffer, 3, 1), 1.0f);
  EXPECT_FLOAT_EQ(GBuffHeightAt(*raster.buffer, 1, 3), 2.0f);
}

// Column scans (wider in X) accept a height equal to the stored one, row
// scans (taller in Y, or square) only a higher one: seen in zmin and zmax
// when the triangle lies exactly at the empty height.
TEST(GBuffScanGeomTest, EqualHeightsCountOnlyInColumnScans) {
  struct Case {
    const char* what;
    Facets facets;
    bool counted;
  };
  const std::vector<Case> cases = {
      {"wide", {{POINT3_t{0, 0, 2}, POINT3_t{4, 0, 2}, POINT3_t{0, 2, 2}}}, true},
      {"tall", {{POINT3_t{0, 0, 2}, POINT3_t{2, 0, 2}, POINT3_t{0, 4, 2}}}, false},
      {"square", {{POINT3_t{0, 0, 2}, POINT3_t{4, 0, 2}, POINT3_t{0, 4, 2}}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Raster raster = RasterOf(c.facets, 5, 1.0, 0.0, 2.0);
    EXPECT_EQ(raster.buffer->zmax, c.counted ? 2.0 : -DBL_MAX);
  }
}

TEST(GBuffScanTriangleTest, ScansIntoTheHeightsAsTheyAre) {
  GBuffHolder buffer = MakeSizedGBuff(5, 5, 1.0);
  std::fill(buffer->z, buffer->z + 25, 1.0f);
  buffer->zmin = 7;
  const POINT3_t a{0, 0, 0}, b{4, 0, 4}, c{4, 4, 4};  // z = x
  ASSERT_EQ(GBuffScanTriangle(&a, &b, &c, buffer.get()), 0);
  EXPECT_EQ(GBuffHeightAt(*buffer, 0, 0), 1.0f);  // lower than what was there
  EXPECT_EQ(GBuffHeightAt(*buffer, 3, 1), 3.0f);
  EXPECT_EQ(GBuffHeightAt(*buffer, 1, 3), 1.0f);  // not under the triangle
  EXPECT_EQ(buffer->zmin, 7);
  EXPECT_EQ(GBuffScanTriangle(&a, &b, nullptr, buffer.get()), -2);
}

TEST(GBuffScanGeomTest, PartWithoutMeshesAndBadInput) {
  GeomPtr geom(GeomOfMeshes({}));
  geom->box = BOX_t{0, 0, -3, 1, 1, 2};
  GBuffHolder buffer = MakeSizedGBuff(4, 4, 1.0);
  ASSERT_EQ(GBuffScanGeom(0, geom.get(), buffer.get()), 0);
  EXPECT_EQ(buffer->z[5], static_cast<float>(buffer->emptyZ));
  EXPECT_EQ(buffer->zmin, DBL_MAX);
  EXPECT_EQ(buffer->zBase, -3);
  ScopedErrorRecorder errors;
  EXPECT_EQ(GBuffScanGeom(0, nullptr, buffer.get()), -2);
  EXPECT_EQ(GBuffScanGeom(0, geom.get(), nullptr), -2);
}
