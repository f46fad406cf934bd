/*
 * Builds containers from boxes, cylinders, nested planar regions, shells and file paths, then
 * derives boundaries, sections, merged meshes and STL files from containers. Results are checked
 * through numbers that can be worked out by hand: counts, areas, volumes and box limits. The
 * region tests turn rectangles into traces, nest them in a RegionNest and pass the nest by
 * address, since the builder may rearrange it. Results land in owning pointers through OwnedOut,
 * so a failed check does not leak them. Refusals are negative codes, and in two marker cases a
 * usable solid comes back along with the code.
 */
#include "geombuild.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "alloc_fixture.h"
#include "mesh_fixture.h"
#include "meshadjacency.h"
#include "meshelements.h"
#include "meshorient.h"
#include "meshprimitive.h"
#include "region_fixture.h"
#include "scratch_dir.h"
#include "shell_builder.h"
#include "trace_fixture.h"

namespace {

MeshFacet Facet(POINT3_t a, POINT3_t b, POINT3_t c) { return {a, b, c}; }

// Returns an unowned mesh, which the callers pass straight to GeomOfMeshes so that the container
// frees it.
MESH_t* Block(const POINT3_t& low, const POINT3_t& high) {
  const BOX_t box{low.x, low.y, low.z, high.x, high.y, high.z};
  MESH_t* mesh = nullptr;
  EXPECT_EQ(MeshCreateBox(&box, 0.0, 0.0, 0.0, &mesh), 0);
  return mesh;
}

// Lines of a text file without line ends.
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // Dropping the carriage return lets the same comparisons hold for files with either kind of
    // line end.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Compares whole lines, indentation included, so counting "SOLID" does not also count "ENDSOLID".
int32_t CountLines(const std::vector<std::string>& lines, const std::string& wanted) {
  int32_t count = 0;
  for (const std::string& line : lines) count += line == wanted ? 1 : 0;
  return count;
}

// One builder call bound to its arguments, so that builders with different parameters can share a
// table and one set of checks.
struct BuilderCase {
  const char* name;
  std::function<int32_t(GEOM_t**)> build;
  int32_t expected;
};

TEST(GeomBuilders, ExtentChecksKindsAndPresets) {
  const BOX_t part{0.0, 0.0, 0.0, 10.0, 5.0, 2.0};
  const BOX_t flat{0.0, 0.0, 1.0, 10.0, 5.0, 1.0};
  const BOX_t line{0.0, 0.0, 0.0, 10.0, 0.0, 2.0};
  const POINT3_t margins{1.0, 1.0, 1.0};
  const POINT3_t none{0.0, 0.0, 0.0};
  // A bottom needs extent in x and y, a stock box in all three directions, and margins count
  // towards it. The line has no y extent, so it fails unless widened by 0.5. A margin of -10 uses
  // up the part's x extent of 10. The flat box has no height until the z margin of 1 gives it
  // some.
  const std::vector<BuilderCase> cases = {
      {"bottom", [&](GEOM_t** g) { return GeomCreateBoxBottom(&part, 1.0, 1.0, g); }, 0},
      {"bottom of a line widened", [&](GEOM_t** g) { return GeomCreateBoxBottom(&line, 0.0, 0.5, g); }, 0},
      {"bottom of a line", [&](GEOM_t** g) { return GeomCreateBoxBottom(&line, 0.0, 0.0, g); }, -2},
      {"bottom shrunk away", [&](GEOM_t** g) { return GeomCreateBoxBottom(&part, -10.0, 0.0, g); }, -2},
      {"stock", [&](GEOM_t** g) { return GeomCreateBoxStock(&part, &margins, g); }, 0},
      {"stock of a flat box raised", [&](GEOM_t** g) { return GeomCreateBoxStock(&flat, &margins, g); }, 0},
      {"stock of a flat box", [&](GEOM_t** g) { return GeomCreateBoxStock(&flat, &none, g); }, -2},
      {"parting plane", [&](GEOM_t** g) { return GeomCreatePartingPlane(&part, g); }, 0},
      {"parting plane of a line", [&](GEOM_t** g) { return GeomCreatePartingPlane(&line, g); }, -2},
  };
  for (const BuilderCase& c : cases) {
    GEOM_t* raw = nullptr;
    EXPECT_EQ(c.build(&raw), c.expected) << c.name;
    // Takes ownership before the first check, so a container that came back by mistake together
    // with an error code is freed as well.
    GeomPtr geom(raw);
    if (c.expected < 0) {
      EXPECT_EQ(geom, nullptr) << c.name;
      continue;
    }
    ASSERT_NE(geom, nullptr) << c.name;
    EXPECT_EQ(geom->sourceKind, GEOM_SOURCE_PLAIN) << c.name;
    EXPECT_EQ(geom->tolerancePreset, 0) << c.name;
    EXPECT_EQ(GeomMeshCount(geom.get()), 1) << c.name;
  }
}

TEST(GeomBuilders, GeneratedSolidsHaveKind99) {
  const POINT3_t base{0, 0, 0}, start{1, 0, 0}, axis{0, 0, 1};
  GeomPtr cylinder;
  ASSERT_EQ(GeomCreateCylinderStock(&base, &start, &axis, 5.0, 2.0, OwnedOut(cylinder), 1), 0);
  EXPECT_EQ(cylinder->sourceKind, GEOM_SOURCE_GENERATED);
  EXPECT_EQ(GeomMeshCount(cylinder.get()), 1);
  // The axis runs along z from the origin, so the height of 5 shows as the top of the box and the
  // radius of 2 as its x limit.
  EXPECT_NEAR(cylinder->box.maxZ, 5.0, 1e-6);
  EXPECT_NEAR(cylinder->box.maxX, 2.0, 1e-6);

  // Without a profile the revolved solid has no mesh.
  GeomPtr revolved;
  ASSERT_EQ(GeomCreateRevolved(0.01, nullptr, &base, &axis, OwnedOut(revolved)), 0);
  EXPECT_EQ(revolved->sourceKind, GEOM_SOURCE_GENERATED);
  EXPECT_EQ(GeomMeshCount(revolved.get()), 0);
}

// Rectangles (x0, y0, x1, y1) at z, the first counter-clockwise and the
// others clockwise.
std::vector<TRACE_t*> Rectangles(const std::vector<std::array<double, 4>>& rectangles, double z = 0) {
  std::vector<TRACE_t*> traces;
  for (size_t k = 0; k < rectangles.size(); ++k) {
    const auto& r = rectangles[k];
    traces.push_back(RectangleTrace(r[0], r[1], r[2], r[3], k == 0, z));
  }
  return traces;
}

// Visits the nodes of the top list only. Islands below them are not counted, which is what makes a
// lifted region visible as one more node.
int32_t TopLevelCount(TRACENEST_t* nest) {
  int32_t count = 0;
  TraceListForEach(nest, [&count](TRACENEST_t*) { ++count; });
  return count;
}

// The normal that follows from the corner order, independent of the one stored in the triangle. It
// is not normalised: its length is twice the triangle's area. Corners (0,0,0), (1,0,0), (0,1,0)
// give (0,0,1), for an area of 0.5.
POINT3_t WindingNormal(const MESHTRI_t& triangle) {
  MESHVERTEX_t* corners[3] = {};
  EXPECT_EQ(MeshTriangleGetVertices(&triangle, corners), 0);
  const POINT3_t a = MeshVertexPosition(corners[0]);
  return MathCross(MathSub(MeshVertexPosition(corners[1]), a), MathSub(MeshVertexPosition(corners[2]), a));
}

// The first rectangle is the outer loop and the rest are nested or placed inside it. The regions
// lie at z 1, so the swept height is the distance from 1 to zTarget.
struct ExtrudedCase {
  const char* name;
  std::vector<std::array<double, 4>> rectangles;
  double zTarget;
  double area;     // of the regions
  int32_t regions;  // top-level nodes once regions inside islands are lifted
};

// The areas follow from the nesting: an island is subtracted and a region inside it added back. A
// 4 by 4 island leaves 100 - 16 = 84. The nested case gives 100 - 36 + 4 = 68, and its inner
// square is a second region. Two islands leave 100 - 4 - 9 = 87.
const std::vector<ExtrudedCase> kExtrudedCases = {
    {"square down", {{0, 0, 10, 10}}, -5, 100, 1},
    {"square with island down", {{0, 0, 10, 10}, {3, 3, 7, 7}}, -5, 84, 1},
    {"square with island up", {{0, 0, 10, 10}, {3, 3, 7, 7}}, 4, 84, 1},
    {"region inside an island", {{0, 0, 10, 10}, {2, 2, 8, 8}, {4, 4, 6, 6}}, -2, 100 - 36 + 4, 2},
    {"two islands", {{0, 0, 10, 10}, {1, 1, 3, 3}, {6, 6, 9, 9}}, -1, 100 - 4 - 9, 1},
};

// The solid of the case's regions at z 1 swept to the target.
GeomPtr ExtrudedSolid(const ExtrudedCase& c, int32_t merge, RegionNest* regions) {
  GeomPtr solid;
  EXPECT_EQ(GeomCreateExtrudedRegions(c.zTarget, 0.01, &regions->nest, &regions->box, OwnedOut(solid), merge), 0)
      << c.name;
  return solid;
}

TEST(GeomCreateExtrudedRegions, MergedSolidIsClosedOutwardAndOfItsVolume) {
  for (const ExtrudedCase& c : kExtrudedCases) {
    RegionNest regions(Rectangles(c.rectangles, 1));
    GeomPtr solid = ExtrudedSolid(c, 1, &regions);
    ASSERT_EQ(GeomMeshCount(solid.get()), 1) << c.name;
    const MESH_t* mesh = ItemAt<MESH_t>(solid->meshes, 0);
    int32_t closed = 0;
    ASSERT_EQ(MeshIsClosed(mesh, &closed), 0);
    EXPECT_EQ(closed, 1) << c.name;
    EXPECT_EQ(MeshCountInconsistentEdges(mesh), 0) << c.name;
    // Area times height: the square swept from 1 to -5 has 100 * 6 = 600, and the square with an
    // island swept up to 4 has 84 * 3 = 252. Both directions must give a positive volume, so the
    // builder has to orient the solid by the sign of the sweep.
    double volume = 0;
    EXPECT_EQ(MeshGetVolume(mesh, &volume), 0) << c.name;  // -1 for an inward solid
    EXPECT_NEAR(volume, c.area * std::fabs(c.zTarget - 1), 1e-3) << c.name;
    // The regions' own plane stays one end of the solid whichever way the sweep goes: -5 to 1
    // downwards, 1 to 4 upwards.
    EXPECT_NEAR(solid->box.minZ, std::min(1.0, c.zTarget), 1e-6) << c.name;
    EXPECT_NEAR(solid->box.maxZ, std::max(1.0, c.zTarget), 1e-6) << c.name;
  }
}

TEST(GeomCreateExtrudedRegions, CapsWithoutMergeFaceTheirNormals) {
  for (const ExtrudedCase& c : kExtrudedCases) {
    RegionNest regions(Rectangles(c.rectangles, 1));
    GeomPtr solid = ExtrudedSolid(c, 0, &regions);
    // The face mesh, its moved copy, one wall per loop.
    ASSERT_EQ(GeomMeshCount(solid.get()), 2 + static_cast<int32_t>(c.rectangles.size())) << c.name;
    // Regions inside islands stand at the top level of the caller's nest.
    EXPECT_EQ(TopLevelCount(regions.nest), c.regions) << c.name;
    const double capZ[2] = {1, c.zTarget};
    for (int32_t cap = 0; cap < 2; ++cap) {
      const MESH_t* mesh = ItemAt<MESH_t>(solid->meshes, cap);
      // The face at z 1 looks up and its moved copy looks down, whatever the direction of the
      // sweep. For the sweep up to 4 both therefore point into the solid, so unmerged caps must
      // not be taken for an outward surface.
      const POINT3_t normal{0, 0, cap == 0 ? 1.0 : -1.0};
      double area = 0;
      for (int32_t k = 0; k < mesh->triangleCount; ++k) {
        const MESHTRI_t& triangle = mesh->triangles[k];
        // Removed triangles stay in the array up to triangleCount, so they have to be skipped or
        // they would add to the area.
        if (!MeshIsLive(triangle.flags)) continue;
        const POINT3_t winding = WindingNormal(triangle);
        // Winding and stored normal are checked separately, since one can be right while the other
        // is flipped. The winding has the triangle's size and is tested by sign; the stored normal
        // has to match exactly.
        EXPECT_GT(MathDot(winding, normal), 0) << c.name << " cap " << cap << " triangle " << k;
        EXPECT_EQ(MathDistance(triangle.normal, normal), 0) << c.name << " cap " << cap;
        area += MathLength(winding) / 2;
      }
      EXPECT_NEAR(area, c.area, 1e-4) << c.name << " cap " << cap;
      EXPECT_NEAR(mesh->box.minZ, capZ[cap], 1e-9) << c.name << " cap " << cap;
      EXPECT_NEAR(mesh->box.maxZ, capZ[cap], 1e-9) << c.name << " cap " << cap;
    }
    // The walls span the height.
    for (int32_t wall = 2; wall < GeomMeshCount(solid.get()); ++wall) {
      const MESH_t* mesh = ItemAt<MESH_t>(solid->meshes, wall);
      EXPECT_NEAR(mesh->box.maxZ - mesh->box.minZ, std::fabs(c.zTarget - 1), 1e-6) << c.name;
    }
  }
}

TEST(GeomCreateExtrudedRegionWithMarker, MarkerStandsOnTheFirstTwoCornersOfTheSolid) {
  RegionNest region(Rectangles({{0, 0, 10, 10}, {3, 3, 7, 7}}, 1));
  GeomPtr solid;
  ASSERT_EQ(GeomCreateExtrudedRegionWithMarker(-4, 0.01, &region.nest, &region.box, OwnedOut(solid)), 0);
  ASSERT_EQ(GeomMeshCount(solid.get()), 2);
  const MESH_t* body = ItemAt<MESH_t>(solid->meshes, 0);
  double volume = 0;
  EXPECT_EQ(MeshGetVolume(body, &volume), 0);
  // The island leaves an area of 84, and the sweep from 1 to -4 is 5 high, so the volume is 420.
  // The marker is a mesh of its own and adds nothing to it.
  EXPECT_NEAR(volume, 84 * 5, 1e-3);
  const POINT3_t p0 = MeshVertexPosition(&body->vertices[0]);
  POINT3_t p1{};
  // Repeats the choice of the second corner: the first later vertex at least 1e-6 away from vertex
  // 0. Closer ones are passed over because they give no usable direction. Reordering the vertices
  // of the body moves the marker with them.
  for (int32_t k = 1; k < body->vertexCount; ++k) {
    p1 = MeshVertexPosition(&body->vertices[k]);
    if (MathDistance(p0, p1) >= 1e-6) break;
  }
  const MESH_t* marker = ItemAt<MESH_t>(solid->meshes, 1);
  ASSERT_EQ(MeshLiveTriangles(marker), 1);
  std::vector<POINT3_t> corners;
  // Each facet would overwrite the one before, which is fine because the marker was just found to
  // have a single live triangle.
  for (const auto& facet : LiveFacets(marker)) corners.assign(facet.begin(), facet.end());
  // The third corner is the first one at the target height. The corners are searched for in any
  // order, and the direction of the triangle is checked through its normal below.
  const POINT3_t expected[3] = {p0, p1, {p0.x, p0.y, -4}};
  for (const POINT3_t& want : expected) {
    const bool found = std::any_of(corners.begin(), corners.end(),
                                   [&](const POINT3_t& p) { return MathDistance(p, want) <= 1e-6; });
    EXPECT_TRUE(found) << want.x << " " << want.y << " " << want.z;
  }
  const POINT3_t along = MathScale(MathSub(p1, p0), 1 / MathDistance(p0, p1));
  // The direction from p0 to p1 turned a quarter counter-clockwise about z: (1, 0, 0) gives (0, 1,
  // 0).
  EXPECT_NEAR(MathDistance(marker->triangles[0].normal, POINT3_t{-along.y, along.x, 0}), 0, 1e-6);
}

TEST(GeomCreateExtrudedRegionWithMarker, BadInputAndNoDirection) {
  RegionNest two(Rectangles({{0, 0, 1, 1}, {5, 5, 6, 6}}));
  RegionNest one(Rectangles({{0, 0, 1, 1}}));
  TRACENEST_t* empty = nullptr;
  // Starts with a real container so that the first refused call has something to clear. The
  // builder overwrites the pointer without freeing it, so kept holds the container for the release
  // further down.
  GEOM_t* out = GeomOfMeshes({});
  GEOM_t* kept = out;
  EXPECT_EQ(GeomCreateExtrudedRegionWithMarker(-1, 0.01, nullptr, &one.box, &out), -2);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(GeomCreateExtrudedRegionWithMarker(-1, 0.01, &empty, &one.box, &out), -2);
  // The marker variant takes exactly one region. Two separate squares are two top-level nodes and
  // get a code of their own, unlike the missing and the empty nest.
  EXPECT_EQ(GeomCreateExtrudedRegionWithMarker(-1, 0.01, &two.nest, &two.box, &out), -24);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(GeomCreateExtrudedRegions(-1, 0.01, nullptr, &one.box, &out, 0), -2);
  EXPECT_EQ(GeomCreateExtrudedRegions(-1, 0.01, &one.nest, nullptr, &out, 0), -2);
  EXPECT_EQ(GeomCreateExtrudedRegions(-1, 0.01, &one.nest, &one.box, nullptr, 0), -2);
  EXPECT_EQ(out, nullptr);
  GeomFree(&kept);

  // A region too small for two corners 1e-6 apart, not swept: the solid is
  // kept without marker.
  RegionNest speck(Rectangles({{0, 0, 4e-7, 4e-7}}));
  GeomPtr solid;
  EXPECT_EQ(GeomCreateExtrudedRegionWithMarker(0, 1e-8, &speck.nest, &speck.box, OwnedOut(solid)), -3);
  ASSERT_NE(solid, nullptr);
  EXPECT_EQ(GeomMeshCount(solid.get()), 1);
}

// Every allocation of the builder failing in turn: nothing leaks, and when
// the marker cannot be added the solid comes back without it.
TEST(GeomCreateExtrudedRegionWithMarker, FailingAllocationsLeakNothing) {
  AllocHookGuard guard;
  int64_t total = 0;
  {
    RegionNest region(Rectangles({{0, 0, 2, 2}}));
    GeomPtr solid;
    // A first run with nothing failing counts the allocations. The region is built beforehand, so
    // the count covers the builder alone and matches the positions that fail in the loop.
    AllocFailAt(0);
    ASSERT_EQ(GeomCreateExtrudedRegionWithMarker(-1, 0.1, &region.nest, &region.box, OwnedOut(solid)), 0);
    total = AllocCount();
  }
  ASSERT_GT(total, 0);
  for (int64_t n = 1; n <= total; ++n) {
    RegionNest region(Rectangles({{0, 0, 2, 2}}));
    GeomPtr solid;
    AllocFailAt(n);
    const int32_t result = GeomCreateExtrudedRegionWithMarker(-1, 0.1, &region.nest, &region.box, OwnedOut(solid));
    // Switches the failures off before the checks and the clean-up, which may allocate as well.
    AllocFailAt(0);
    // Admits 0 as well as negative codes, because not every failed allocation has to make the call
    // fail. What must not appear is a positive code.
    EXPECT_LE(result, 0) << n;
    // Relies on the marker being added last. If the builder gains an allocation after that step,
    // this branch looks at the wrong one.
    if (n == total) {
      // The last allocation is the marker's place in the container.
      EXPECT_EQ(result, -7);
      ASSERT_NE(solid, nullptr);
      EXPECT_EQ(GeomMeshCount(solid.get()), 1);
    }
  }
}

TEST(GeomMeshShells, FaceMeshesPassOnToTheContainer) {
  GeomPtr geom(GeomOfMeshes({}));
  // Two shells of one and two squares of side 1, 2 and 3.
  const std::vector<std::vector<double>> sides = {{1}, {2, 3}};
  for (const auto& shellSides : sides) {
    SHELL_t* shell = MakeEmptyShell();
    for (double side : shellSides) {
      SHELLFACE_t* face = MakeQuadFace(shell->stack, {{{0, 0, side}, {side, 0, side}, {side, side, side}, {0, side, side}}});
      ASSERT_EQ(ShellAddFace(face, shell), 0);
    }
    ASSERT_EQ(GeomAddShell(shell, geom.get()), 0);
  }
  // The faces have to be meshed before their meshes can be taken: the second call passes on what
  // the first one left on the faces.
  ASSERT_EQ(GeomMeshShells(0.01, geom.get(), nullptr, nullptr), 0);
  ASSERT_EQ(GeomTakeFaceMeshes(geom.get()), 0);
  ASSERT_EQ(GeomMeshCount(geom.get()), 3);
  for (int32_t k = 0; k < 3; ++k) {
    // Expects the meshes in the order in which shells and faces were added, across the border
    // between the two shells: areas 1, 4 and 9 at heights 1, 2 and 3.
    const double side = k + 1;
    const auto facets = LiveFacets(ItemAt<MESH_t>(geom->meshes, k));
    EXPECT_NEAR(FacetArea(facets), side * side, 1e-9) << k;
    for (const auto& facet : facets) {
      for (const POINT3_t& p : facet) EXPECT_NEAR(p.z, side, 1e-9) << k;
    }
  }
  EXPECT_EQ(GeomMeshShells(0.01, nullptr, nullptr, nullptr), -2);
  // A container without shells has nothing to mesh.
  GeomPtr none(GeomOfMeshes({}));
  EXPECT_EQ(GeomMeshShells(0.01, none.get(), nullptr, nullptr), 0);
}

TEST(GeomCreateForFile, NeedsAReadableFileAndReadsNothing) {
  ScratchDir dir;
  // The content is deliberately no STL, so a call that tried to parse it could not succeed. The
  // kind set below is a preset for the later import, not something found in the file.
  WriteBytes(dir.File("part.stl"), "not an STL at all");
  GeomPtr geom;
  ASSERT_EQ(GeomCreateForFile(dir.WideFile("part.stl").c_str(), OwnedOut(geom)), 0);
  EXPECT_EQ(geom->sourceKind, GEOM_SOURCE_STL_BINARY);
  EXPECT_EQ(GeomMeshCount(geom.get()), 0);
  EXPECT_EQ(geom->name[0], u'\0');

  GEOM_t sentinel{};
  GEOM_t* missing = &sentinel;  // cleared before the file is tried
  EXPECT_EQ(GeomCreateForFile(dir.WideFile("missing.stl").c_str(), &missing), -8);
  EXPECT_EQ(missing, nullptr);
}

TEST(GeomDerived, FlatBoundariesOfEveryMesh) {
  GeomPtr geom(GeomOfMeshes({Block({0, 0, 0}, {1, 1, 1}), Block({3, 0, 0}, {4, 2, 2})}));
  TraceListPtr loops;
  ASSERT_EQ(GeomGetFlatBoundaries(1, geom.get(), OwnedOut(loops)), 0);
  // Both meshes are plain boxes, so the 4 loops come as two from each, collected in one list.
  EXPECT_EQ(TraceListCount(loops.get()), 4);
  EXPECT_EQ(GeomGetFlatBoundaries(1, geom.get(), nullptr), -2);
}

TEST(GeomDerived, SectionOfEveryMesh) {
  // Both blocks reach from z 0 to 2, so the plane at z 1 cuts them halfway up, away from their
  // flat faces, and each yields one closed section.
  GeomPtr geom(GeomOfMeshes({Block({0, 0, 0}, {1, 1, 2}), Block({3, 0, 0}, {4, 2, 2})}));
  const POINT3_t point{0, 0, 1}, normal{0, 0, 1};
  TraceListPtr sections;
  ASSERT_EQ(GeomSectionWithPlane(1, &point, &normal, geom.get(), OwnedOut(sections)), 0);
  EXPECT_EQ(TraceListCount(sections.get()), 2);
  for (const POINT3_t& p : TracePoints(sections->trace)) EXPECT_NEAR(p.z, 1.0, 1e-9);
}

TEST(GeomMergeMeshes, WeldsSharedCornersOfLiveTriangles) {
  MESH_t* left = MeshSoupOf({Facet({0, 0, 0}, {1, 0, 0}, {1, 1, 0}), Facet({0, 0, 0}, {1, 1, 0}, {0, 1, 0})});
  MESH_t* right = MeshSoupOf({Facet({1, 0, 0}, {2, 0, 0}, {2, 1, 0}), Facet({1, 0, 0}, {2, 1, 0}, {1, 1, 0}),
                              Facet({2, 0, 0}, {3, 0, 0}, {2, 1, 0}), Facet({5, 5, 5}, {6, 5, 5}, {5, 6, 5})});
  // The flagged triangle stays in the array but must not reach the merged mesh. It lies apart from
  // the others, so its corners would show up as extra vertices.
  right->triangles[3].flags |= MESH_REMOVED;
  GeomPtr geom(GeomOfMeshes({left, right}));
  const uint32_t stamp = geom->stamp;
  MeshPtr merged;
  ASSERT_EQ(GeomMergeMeshes(geom.get(), OwnedOut(merged)), 0);
  EXPECT_EQ(std::u16string(merged->name), u"Merged Mesh");
  // Two triangles from the left and three from the right. Their corners are the four of the left
  // square plus (2,0), (2,1) and (3,0), 7 in all. The edges with two sides are the two diagonals,
  // the border between the squares and the edge from (2,0) to (2,1). Without welding across meshes
  // the border would not be among them.
  EXPECT_EQ(MeshLiveTriangles(merged.get()), 5);
  EXPECT_EQ(MeshLiveVertices(merged.get()), 7);
  EXPECT_EQ(MeshTwoSidedEdges(merged.get()), 4);
  EXPECT_TRUE(MeshIntact(merged.get()));
  // The sources are only read: the container's stamp is unchanged and the right mesh keeps its
  // three live triangles.
  EXPECT_EQ(geom->stamp, stamp);
  EXPECT_EQ(MeshLiveTriangles(right), 3);
}

TEST(GeomMergeMeshes, SkipsALiveTriangleWhoseCornersCannotBeRead) {
  MESH_t* mesh = MeshSoupOf({Facet({0, 0, 0}, {1, 0, 0}, {1, 1, 0}), Facet({0, 0, 0}, {1, 1, 0}, {0, 1, 0})});
  MESHEDGE_t* unlinked = mesh->triangles[1].e1;
  // Corners are found through a triangle's edges, so without this link they cannot be determined.
  // The merge leaves the triangle out and still succeeds with the other one.
  mesh->triangles[1].e1 = nullptr;
  GeomPtr geom(GeomOfMeshes({mesh}));
  MeshPtr merged;
  ASSERT_EQ(GeomMergeMeshes(geom.get(), OwnedOut(merged)), 0);
  EXPECT_EQ(MeshLiveTriangles(merged.get()), 1);
  EXPECT_TRUE(MeshIntact(merged.get()));
  // Puts the link back so that the mesh is whole again when the container frees it.
  mesh->triangles[1].e1 = unlinked;
}

TEST(GeomMergeMeshes, RefusesAContainerWithoutTriangles) {
  GeomPtr empty(GeomOfMeshes({}));
  MESH_t* merged = nullptr;
  EXPECT_EQ(GeomMergeMeshes(empty.get(), &merged), -2);
  EXPECT_EQ(GeomMergeMeshes(nullptr, &merged), -2);
  EXPECT_EQ(merged, nullptr);

  // Removed triangles size the mesh but add nothing; whatever the build
  // makes of an empty mesh, nothing is lost or leaked.
  MESH_t* gone = MeshSoupOf({Facet({0, 0, 0}, {1, 0, 0}, {0, 1, 0})});
  gone->triangles[0].flags |= MESH_REMOVED;
  GeomPtr removed(GeomOfMeshes({gone}));
  MeshPtr result;
  // Either outcome is accepted, but code and pointer must agree: success brings a mesh without
  // live triangles, failure leaves the pointer null.
  if (GeomMergeMeshes(removed.get(), OwnedOut(result)) == 0) {
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(MeshLiveTriangles(result.get()), 0);
  } else {
    EXPECT_EQ(result, nullptr);
  }
}

// A new folder and container for each test. The two meshes store 3 + 4 = 7 triangles, of which 6
// are live, so the totals show whether a writer counts removed ones. The first mesh lies within 0
// to 1 in x and y and the second starts at x 5, which the window test uses to separate them.
class GeomStl : public ::testing::Test {
 protected:
  void SetUp() override {
    MESH_t* three = MeshSoupOf({Facet({0, 0, 0}, {1, 0, 0}, {0, 1, 0}), Facet({1, 0, 0}, {1, 1, 0}, {0, 1, 0}),
                                Facet({0, 0, 1}, {1, 0, 1}, {0, 1, 1})});
    MESH_t* four = MeshSoupOf({Facet({5, 0, 0}, {6, 0, 0}, {5, 1, 0}), Facet({6, 0, 0}, {6, 1, 0}, {5, 1, 0}),
                               Facet({5, 0, 1}, {6, 0, 1}, {5, 1, 1}), Facet({9, 9, 9}, {8, 9, 9}, {9, 8, 9})});
    four->triangles[3].flags |= MESH_REMOVED;
    geom_.reset(GeomOfMeshes({three, four}));
  }
  ScratchDir dir_;
  GeomPtr geom_;
};

TEST_F(GeomStl, BinaryCountsEveryTriangle) {
  ASSERT_EQ(GeomWriteStlBinary(dir_.WideFile("part.stl").c_str(), geom_.get()), 0);
  const std::string bytes = ReadBytes(dir_.File("part.stl"));
  // 80 bytes of header text, 4 of count and 50 for each triangle: 84 + 350 = 434. The removed
  // triangle is written too, so the count in the file agrees with the number of records behind it.
  ASSERT_EQ(bytes.size(), 84u + 7u * 50u);
  EXPECT_EQ(bytes.compare(0, std::strlen(STL_HEADER_TEXT), STL_HEADER_TEXT), 0);
  // The length is given explicitly because the literal contains zero bytes and would otherwise end
  // after the first character.
  EXPECT_EQ(bytes.substr(80, 4), std::string("\x07\x00\x00\x00", 4));
}

TEST_F(GeomStl, AsciiWritesOneSolidPerMesh) {
  ASSERT_EQ(GeomWriteStlAscii(dir_.WideFile("part.stl").c_str(), geom_.get()), 0);
  const std::vector<std::string> lines = LinesOf(ReadBytes(dir_.File("part.stl")));
  EXPECT_EQ(CountLines(lines, "SOLID"), 2);
  EXPECT_EQ(CountLines(lines, "ENDSOLID"), 2);
  // Unlike the binary file, the text leaves out the removed triangle, so 6 of the 7 appear.
  EXPECT_EQ(CountLines(lines, "    OUTER LOOP"), 6);
}

TEST_F(GeomStl, UncreatableFilesAreRefused) {
  const std::u16string path = dir_.WideFile("no/such/folder/part.stl");
  EXPECT_EQ(GeomWriteStlAscii(path.c_str(), geom_.get()), -17);
  EXPECT_EQ(GeomWriteStlBinary(path.c_str(), geom_.get()), -17);
  EXPECT_EQ(GeomWriteStlAscii(dir_.WideFile("part.stl").c_str(), nullptr), -2);
}

TEST_F(GeomStl, WindowKeepsTrianglesInsideInWindingOrder) {
  std::FILE* stream = std::tmpfile();
  ASSERT_NE(stream, nullptr);
  // The limits are x from -0.5 to 1 and y from -0.5 to 1. Corners at exactly 1 still count as
  // inside. Height is not limited, so the triangle at z 1 is kept along with the two at z 0.
  ASSERT_EQ(GeomWriteStlAsciiInWindow(stream, geom_.get(), -0.5, 1.0, -0.5, 1.0), 0);
  std::string text;
  // The writer leaves the stream open and positioned at its end, so the test rewinds it before
  // reading and closes it itself.
  std::rewind(stream);
  for (int c; (c = std::fgetc(stream)) != EOF;) text.push_back(static_cast<char>(c));
  std::fclose(stream);
  const std::vector<std::string> lines = LinesOf(text);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front(), "SOLID");
  EXPECT_EQ(lines.back(), "ENDSOLID");
  EXPECT_EQ(CountLines(lines, "    OUTER LOOP"), 3);

  // Corners follow the winding order of each triangle.
  MESH_t* first = *static_cast<MESH_t**>(RingGetAt(geom_->meshes, 0));
  MESHVERTEX_t* corners[3] = {};
  ASSERT_EQ(MeshTriangleGetVertices(&first->triangles[1], corners), 0);
  char expected[3][128];
  for (int32_t k = 0; k < 3; ++k) {
    std::snprintf(expected[k], sizeof expected[k], "      VERTEX   %e %e %e", corners[k]->x, corners[k]->y,
                  corners[k]->z);
  }
  bool found = false;
  // The three lines must follow one another in this order, so a triangle written with swapped
  // corners is not found.
  for (size_t i = 0; i + 2 < lines.size(); ++i) {
    found = found || (lines[i] == expected[0] && lines[i + 1] == expected[1] && lines[i + 2] == expected[2]);
  }
  EXPECT_TRUE(found);

  // This writer answers a missing stream and a missing container with the same code, which differs
  // from the -2 of the writers that take a path.
  EXPECT_EQ(GeomWriteStlAsciiInWindow(nullptr, geom_.get(), 0, 1, 0, 1), -9);
  EXPECT_EQ(GeomWriteStlAsciiInWindow(stdout, nullptr, 0, 1, 0, 1), -9);
}

}  // namespace
