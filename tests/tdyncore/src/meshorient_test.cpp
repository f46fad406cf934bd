/*
 * Turns badly wound triangle meshes around and judges the result by signed volume, by edges whose
 * two triangles disagree, and by stored normals. Meshes are built from facet lists, some with
 * corners swapped on purpose, and a MeshPtr owns each one while it is checked. Closed shapes can
 * be judged by volume, since outward winding makes it positive; an open sheet is judged by
 * agreement between neighbours. The later tests take single steps alone: facing a direction,
 * flipping, counting disagreeing edges and rebuilding in reverse.
 */
#include "meshorient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "error_recorder.h"
#include "mesh_fixture.h"
#include "meshadjacency.h"
#include "meshelements.h"
#include "stl_fixture.h"

namespace {

// Swapping the last two corners reverses the winding while the facet still begins at the same
// corner.
MeshFacet Reversed(const MeshFacet& facet) { return {facet[0], facet[2], facet[1]}; }

std::vector<MeshFacet> Reversed(std::vector<MeshFacet> facets) {
  for (MeshFacet& facet : facets) facet = Reversed(facet);
  return facets;
}

std::vector<MeshFacet> Joined(std::vector<MeshFacet> a, const std::vector<MeshFacet>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

double Volume(const MESH_t* mesh) {
  double volume = 0;
  (void)MeshGetVolume(mesh, &volume);  // -1 only says the volume is negative
  return volume;
}

// Orientation leaves the visited mark on triangles it has reached, so a live triangle without the
// mark belongs to a piece that no seed started. Removed triangles are exempt.
bool AllLiveVisited(const MESH_t* mesh) {
  for (int32_t k = 0; k < mesh->triangleCount; ++k) {
    const uint32_t flags = mesh->triangles[k].flags;
    if (MeshIsLive(flags) && !MeshIsVisited(flags)) return false;
  }
  return true;
}

// The stored normal of every live triangle agrees with its winding.
bool NormalsFollowWinding(const MESH_t* mesh) {
  for (int32_t k = 0; k < mesh->triangleCount; ++k) {
    const MESHTRI_t& triangle = mesh->triangles[k];
    if (!MeshIsLive(triangle.flags)) continue;
    // The call gives 1 for agreement and 0 otherwise; a zero stored normal also gives 0 and so
    // fails here.
    if (MeshTriangleFacesDirection(&triangle, &triangle.normal) != 1) return false;
  }
  return true;
}

TEST(MeshOrientTriangles, TurnsClosedPiecesOutward) {
  struct Case {
    const char* what;
    std::vector<MeshFacet> facets;
    double volume;
  };
  const std::vector<MeshFacet> cubeA = StlBoxFacets({0, 0, 0}, {1, 1, 1});
  // Edge length 2 gives volume 8, so the pair must come to 1 + 8 = 9. Leaving just this cube
  // inward would give 1 - 8 = -7.
  const std::vector<MeshFacet> cubeB = StlBoxFacets({3, 0, -2}, {5, 2, 0});
  const std::vector<Case> cases = {
      {"cube facing inward", Reversed(cubeA), 1.0},
      {"two cubes, one inward", Joined(cubeA, Reversed(cubeB)), 9.0},
      {"two cubes inward", Reversed(Joined(cubeA, cubeB)), 9.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MeshPtr mesh(MeshBuiltOf(c.facets));
    ASSERT_EQ(MeshOrientTriangles(mesh.get()), 0);
    EXPECT_NEAR(Volume(mesh.get()), c.volume, 1e-9);
    EXPECT_EQ(MeshCountInconsistentEdges(mesh.get()), 0);
    EXPECT_TRUE(AllLiveVisited(mesh.get()));
    EXPECT_TRUE(NormalsFollowWinding(mesh.get()));
    EXPECT_TRUE(MeshIntact(mesh.get()));
  }
}

TEST(MeshOrientTriangles, RepairsRandomlyFlippedSpheres) {
  // The fixed seed makes a failing round repeatable.
  std::mt19937 random(47);
  for (int32_t round = 0; round < 6; ++round) {
    std::vector<MeshFacet> facets = MeshSphereFacets(5.0 + round, 24 + 4 * round, 12 + 2 * round);
    std::bernoulli_distribution flip(0.3);
    for (MeshFacet& facet : facets) {
      if (flip(random)) facet = Reversed(facet);
    }
    MeshPtr mesh(MeshBuiltOf(facets));
    // Without this check, a mesh that the flips had left consistent would pass with nothing to
    // repair.
    ASSERT_GT(MeshCountInconsistentEdges(mesh.get()), 0);
    ASSERT_EQ(MeshOrientTriangles(mesh.get()), 0);
    EXPECT_EQ(MeshCountInconsistentEdges(mesh.get()), 0);
    EXPECT_GT(Volume(mesh.get()), 0.0);
    EXPECT_TRUE(NormalsFollowWinding(mesh.get()));
  }
}

TEST(MeshOrientTriangles, OpenMeshFollowsItsFirstTriangle) {
  // A square of two triangles wound against each other.
  MeshPtr mesh(MeshBuiltOf({{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}}, {{{0, 0, 0}, {1, 1, 0}, {0, 1, 0}}}}));
  // Here the second triangle faces down while the first faces up, so both run along the shared
  // diagonal in the same direction. In the mesh above the two already agree.
  MeshPtr flipped(MeshBuiltOf({{{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}}, {{{0, 0, 0}, {0, 1, 0}, {1, 1, 0}}}}));
  for (MESH_t* m : {mesh.get(), flipped.get()}) {
    ASSERT_EQ(MeshOrientTriangles(m), 0);
    EXPECT_EQ(MeshCountInconsistentEdges(m), 0);
    const MESHTRI_t& first = m->triangles[0];
    EXPECT_EQ(first.orientScratch[0], 0);
    MESHVERTEX_t* corners[3];
    ASSERT_EQ(MeshTriangleGetVertices(&first, corners), 0);
    EXPECT_EQ(corners[0], first.e0->vertA);  // runs along e0 from vertA to vertB
    EXPECT_EQ(corners[1], first.e0->vertB);
    // An open sheet has no outside, so the first triangle may face up or down; the second only has
    // to match its sign.
    EXPECT_NEAR(std::fabs(first.normal.z), 1.0, 1e-12);
    EXPECT_NEAR(m->triangles[1].normal.z, first.normal.z, 1e-12);
  }
}

TEST(MeshOrientTriangles, OrientsPiecesWithoutAnUpwardTriangle) {
  // Two coincident vertical triangles of opposite winding share all three
  // edges: a closed piece that no top seed can start.
  const MeshFacet wall = {{{10, 0, 0}, {11, 0, 0}, {10, 0, 1}}};
  // The pair is tried alone and then beside an inward cube, where orienting the cube must not end
  // the work before the pair is reached.
  for (const auto& facets : {std::vector<MeshFacet>{wall, Reversed(wall)},
                             Joined(Reversed(StlBoxFacets({0, 0, 0}, {1, 1, 1})), {wall, Reversed(wall)})}) {
    MeshPtr mesh(MeshBuiltOf(facets));
    int32_t closed = 0;
    ASSERT_EQ(MeshIsClosed(mesh.get(), &closed), 0);
    // An open mesh here would leave the case of a closed piece with no upward triangle untested.
    ASSERT_EQ(closed, 1);
    ASSERT_EQ(MeshOrientTriangles(mesh.get()), 0);
    EXPECT_TRUE(AllLiveVisited(mesh.get()));
    EXPECT_EQ(MeshCountInconsistentEdges(mesh.get()), 0);
  }
}

TEST(MeshOrientTriangles, NullArgumentsAreReported) {
  ScopedErrorRecorder recorder;
  EXPECT_EQ(MeshOrientTriangles(nullptr), -9);
  EXPECT_EQ(MeshOrientFlood(nullptr), -9);
  EXPECT_EQ(MeshTriangleFlip(nullptr), -2);
  MESHTRI_t* seed = nullptr;
  EXPECT_EQ(MeshOrientFindTopSeed(nullptr, &seed), -2);
  EXPECT_EQ(MeshOrientFindFirstSeed(nullptr), nullptr);
  EXPECT_EQ(MeshCountInconsistentEdges(nullptr), 0);
  // Two of the calls above return -2 but only one -2 is recorded, so one of them reports by its
  // return value alone. The null seed and the zero count add no entry either.
  EXPECT_EQ(recorder.Codes(), (std::vector<int32_t>{-9, -9, -2}));
}

TEST(MeshTriangleFacesDirection, TestsTheWindingNormal) {
  MeshPtr mesh(MeshBuiltOf({{{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}}}));
  MESHTRI_t* triangle = &mesh->triangles[0];
  struct Case {
    POINT3_t direction;
    int32_t expected;
  };
  // The triangle's winding normal is +Z. A perpendicular direction counts as faced and a zero
  // vector does not, though both dot products are 0. Squaring 1e-300 underflows to 0, so a length
  // test by squares would mistake that direction for the zero vector.
  const std::vector<Case> cases = {
      {{0, 0, 1}, 1}, {{0, 0, -1}, 0}, {{0, 0, 1e-300}, 1}, {{0, 0, -1e-300}, 0}, {{1, 0, 0}, 1}, {{0, 0, 0}, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(MeshTriangleFacesDirection(triangle, &c.direction), c.expected);
  // The same upward direction gave 1 above; the removed mark alone turns the answer to 0.
  triangle->flags |= MESH_REMOVED;
  const POINT3_t up{0, 0, 1};
  EXPECT_EQ(MeshTriangleFacesDirection(triangle, &up), 0);
}

TEST(MeshTriangleFlip, ReversesWindingAndTwiceRestores) {
  MeshPtr cube(MeshBuiltOf(StlBoxFacets({0, 0, 0}, {2, 1, 1})));
  // A copy by value, because the flips below change the triangle in place.
  const MESHTRI_t before = cube->triangles[0];
  for (int32_t k = 0; k < cube->triangleCount; ++k) ASSERT_EQ(MeshTriangleFlip(&cube->triangles[k]), 0);
  EXPECT_NEAR(Volume(cube.get()), -2.0, 1e-12);
  EXPECT_TRUE(NormalsFollowWinding(cube.get()));
  // Flipping both triangles at an edge keeps them in agreement, so a cube turned wholly inward
  // still counts 0.
  EXPECT_EQ(MeshCountInconsistentEdges(cube.get()), 0);
  for (int32_t k = 0; k < cube->triangleCount; ++k) ASSERT_EQ(MeshTriangleFlip(&cube->triangles[k]), 0);
  EXPECT_NEAR(Volume(cube.get()), 2.0, 1e-12);
  // Two flips must put the same edge back in its slot and restore the normal exactly, hence no
  // tolerance.
  EXPECT_EQ(cube->triangles[0].e1, before.e1);
  EXPECT_EQ(cube->triangles[0].normal.z, before.normal.z);
}

TEST(MeshCountInconsistentEdges, CountsEachDisagreeingEdge) {
  std::vector<MeshFacet> facets = StlBoxFacets({0, 0, 0}, {1, 1, 1});
  MeshPtr cube(MeshBuiltOf(facets));
  EXPECT_EQ(MeshCountInconsistentEdges(cube.get()), 0);
  facets[0] = Reversed(facets[0]);
  MeshPtr one(MeshBuiltOf(facets));
  EXPECT_EQ(MeshCountInconsistentEdges(one.get()), 3);  // its three edges
}

TEST(MeshRebuildReversed, ReplacesTheMeshByItsReverse) {
  MESH_t* mesh = MeshBuiltOf(StlBoxFacets({0, 0, 0}, {1, 2, 3}));
  ASSERT_EQ(MeshRebuildReversed(&mesh), 0);
  // Ownership is taken only after the rebuild, since the call may change the pointer; an owner
  // made earlier would hold the old one.
  MeshPtr held(mesh);
  EXPECT_EQ(std::u16string(mesh->name), u"name");
  EXPECT_NEAR(Volume(mesh), -6.0, 1e-12);
  EXPECT_EQ(MeshCountInconsistentEdges(mesh), 0);
  EXPECT_TRUE(MeshIntact(mesh));
  ScopedErrorRecorder recorder;
  // A pointer to a null mesh and a null pointer are both refused with -2.
  MESH_t* none = nullptr;
  EXPECT_EQ(MeshRebuildReversed(&none), -2);
  EXPECT_EQ(MeshRebuildReversed(nullptr), -2);
}

}  // namespace
