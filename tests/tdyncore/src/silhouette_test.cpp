/*
 * Checks that the outline of a part seen from above comes back as closed loops, one around each
 * separate body and one around each hole. The parts are plates of unit cells, so loop counts,
 * areas and edges are known beforehand. The cell size passed to SilhouetteOfPart sets how far the
 * outline may stray from the true edges. Loop lists are handed to an owner right after the call,
 * which frees them at the end of the scope.
 */
#include "silhouette.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "error.h"
#include "error_recorder.h"
#include "geom.h"
#include "mesh.h"
#include "mesh_fixture.h"
#include "trace.h"
#include "tracejoin.h"
#include "tracemeasure.h"

namespace {

// Frees the geom at the end of the scope, also when an ASSERT leaves the test early. Copying is
// deleted because two holders would free the same geom.
struct PartHolder {
  GEOM_t* geom;
  explicit PartHolder(const std::vector<MESH_t*>& meshes) : geom(GeomOfMeshes(meshes)) {}
  ~PartHolder() { GeomFree(&geom); }
  PartHolder(const PartHolder&) = delete;
  PartHolder& operator=(const PartHolder&) = delete;
};

// A plate of unit cells at a height, moved in plan, with holes.
std::vector<MeshFacet> Plate(int32_t nx, int32_t ny, double x0, double y0, double z,
                             const std::function<bool(int32_t, int32_t)>& hole) {
  std::vector<MeshFacet> facets = MeshPlateFacets(nx, ny, hole, [z](int32_t, int32_t) { return z; });
  // Each facet holds its own copies of its corners, so a corner shared by several facets is still
  // shifted once in each.
  for (MeshFacet& f : facets) {
    for (POINT3_t& p : f) p.x += x0, p.y += y0;
  }
  return facets;
}

// The sign of the area depends on the loop's direction; dropping it makes holes add to the sum.
double AbsArea(const TRACE_t* trace) {
  double area = 0;
  EXPECT_EQ(TraceArea(trace, &area), 0);
  return std::fabs(area);
}

}  // namespace

TEST(SilhouetteTest, LoopCountsAreaAndHeightOfSimpleParts) {
  auto none = [](int32_t, int32_t) { return false; };
  struct Case {
    const char* name;
    std::vector<std::vector<MeshFacet>> bodies;
    int32_t loops;
    double area;  // of all loops, holes counted positive
  };
  // The plate with a hole has an outer loop of 25 and a hole of 1, so 26 rather than the 24 of its
  // material; the two bodies give 9 + 4 = 13.
  const Case cases[] = {
      {"block", {Plate(6, 4, 0, 0, 2.5, none)}, 1, 24},
      {"through hole", {Plate(5, 5, 0, 0, 2.5, [](int32_t i, int32_t j) { return i == 2 && j == 2; })}, 2, 26},
      {"two bodies", {Plate(3, 3, 0, 0, 2.5, none), Plate(2, 2, 6, 0, 1.0, none)}, 2, 13},
  };
  const double cell = 0.05;
  for (const Case& c : cases) {
    std::vector<MESH_t*> meshes;
    for (const auto& body : c.bodies) meshes.push_back(MeshBuiltOf(body));
    PartHolder part(meshes);
    TRACELISTNODE_t* loops = nullptr;
    ASSERT_EQ(SilhouetteOfPart(0.01, part.geom, cell, &loops), 0) << c.name;
    TraceListPtr owner(loops);
    EXPECT_EQ(TraceListCount(loops), c.loops) << c.name;
    double area = 0;
    TraceListForEach(loops, [&](TRACELISTNODE_t* node) {
      EXPECT_NE(TraceIsClosedXY(node->trace), 0) << c.name;
      area += AbsArea(node->trace);
      // Loops lie at the height of the whole part: the second body is only 1.0 high, yet its loop
      // is expected at 2.5 too.
      TraceForEachVertex(node->trace, [&](const TRACEVERTEX_t& v) { EXPECT_DOUBLE_EQ(v.z, 2.5) << c.name; });
    });
    // Outline within a cell of the edges: the area within a cell's perimeter band.
    EXPECT_NEAR(area, c.area, 0.05 * c.area) << c.name;
  }
}

TEST(SilhouetteTest, OutlineLiesWithinACellOfTheBlockEdges) {
  PartHolder part({MeshBuiltOf(Plate(6, 4, 1, 2, 3, [](int32_t, int32_t) { return false; }))});
  const double cell = 0.1;
  TRACELISTNODE_t* loops = nullptr;
  ASSERT_EQ(SilhouetteOfPart(0.01, part.geom, cell, &loops), 0);
  TraceListPtr owner(loops);
  ASSERT_EQ(TraceListCount(loops), 1);
  TraceForEachVertex(loops->trace, [&](const TRACEVERTEX_t& v) {
    // The plate covers x from 1 to 7 and y from 2 to 6; a vertex has to be near one of these four
    // lines.
    const double dx = std::min(std::fabs(v.x - 1), std::fabs(v.x - 7));
    const double dy = std::min(std::fabs(v.y - 2), std::fabs(v.y - 6));
    EXPECT_LE(std::min(dx, dy), cell) << v.x << " " << v.y;
    // The edge lines run on beyond the corners, so the range in x is bounded as well.
    EXPECT_GE(v.x, 1 - cell);
    EXPECT_LE(v.x, 7 + cell);
  });
}

TEST(SilhouetteTest, BadInput) {
  ScopedErrorRecorder errors;
  GEOM_t* empty = nullptr;
  ASSERT_EQ(GeomCreate(0, 0, &empty), 0);
  TRACELISTNODE_t* loops = nullptr;
  EXPECT_EQ(SilhouetteOfPart(0.01, empty, 0.1, &loops), ERR_FAILED);
  EXPECT_EQ(loops, nullptr);
  GeomFree(&empty);
  PartHolder part({MeshBuiltOf(Plate(2, 2, 0, 0, 1, [](int32_t, int32_t) { return false; }))});
  EXPECT_EQ(SilhouetteOfPart(0.01, nullptr, 0.1, &loops), ERR_BAD_ARGUMENT);
  EXPECT_EQ(SilhouetteOfPart(0.01, part.geom, 0.0, &loops), ERR_BAD_ARGUMENT);
  // NaN needs its own case because a test such as cell <= 0 is false for it.
  EXPECT_EQ(SilhouetteOfPart(0.01, part.geom, NAN, &loops), ERR_BAD_ARGUMENT);
  EXPECT_EQ(SilhouetteOfPart(0.01, part.geom, 0.1, nullptr), ERR_BAD_ARGUMENT);
}
