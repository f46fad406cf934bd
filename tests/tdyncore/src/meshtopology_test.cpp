#include "meshtopology.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "alloc.h"
#include "error_recorder.h"
#include "grid.h"
#include "mesh_fixture.h"
#include "meshadjacency.h"
#include "meshelements.h"
#include "stl_fixture.h"

namespace {

struct AllocHookGuard {
  ~AllocHookGuard() { AllocFailAt(0); }
};

bool Live(uint32_t flags) { return (flags & MESH_REMOVED) == 0; }

// For every triangle, the indexes of the triangles across its three sides
// (-1 where there is none; -2 for a removed triangle): the topology a weld
// gives, independent of which records survive.
std::vector<std::array<int64_t, 3>> Neighbours(const MESH_t* mesh) {
  std::vector<std::array<int64_t, 3>> result;
  for (int32_t k = 0; k < mesh->triangleCount; ++k) {
    const MESHTRI_t& t = mesh->triangles[k];
    if (!Live(t.flags)) {
      result.push_back({-2, -2, -2});
      continue;
    }
    std::array<int64_t, 3> across{};
    int32_t side = 0;
    for (const MESHEDGE_t* e : {t.e0, t.e1, t.e2}) {
      const MESHTRI_t* other = e->triA == &t ? e->triB : e->triA;
      across[side++] = other == nullptr ? -1 : other - mesh->triangles;
    }
    std::sort(across.begin(), across.end());
    result.push_back(across);
  }
  return result;
}

// Adds a vertex without edges (as the weld sees it: a record to compare).
void AddLoneVertex(MESH_t* mesh, const POINT3_t& at) {
  ASSERT_LT(mesh->vertexCount, mesh->vertexCapacity);
  MESHVERTEX_t& vertex = mesh->vertices[mesh->vertexCount++];
  vertex = MESHVERTEX_t{at.x, at.y, at.z, nullptr, 0, 0, 0};
  BoxAddPoint(&at, &mesh->box);
}

TEST(MeshBuildTopology, TwoTrianglesWithACommonSide) {
  MeshPtr mesh(MeshSoupOf({{POINT3_t{0, 0, 0}, POINT3_t{1, 0, 0}, POINT3_t{0, 1, 0}},
                           {POINT3_t{1, 0, 0}, POINT3_t{1, 1, 0}, POINT3_t{0, 1, 0}}}));
  mesh->triangles[1].normal = {0, 0, -1};  // recomputed from the winding
  const uint32_t stamp = mesh->stamp;
  ASSERT_EQ(MeshBuildTopologyDefault(mesh.get()), 0);
  EXPECT_EQ(MeshLiveVertices(mesh.get()), 4);
  EXPECT_EQ(MeshLiveEdges(mesh.get()), 5);
  EXPECT_EQ(MeshTwoSidedEdges(mesh.get()), 1);
  EXPECT_EQ(MeshLiveTriangles(mesh.get()), 2);
  for (int32_t k = 0; k < 2; ++k) {
    EXPECT_DOUBLE_EQ(mesh->triangles[k].normal.z, 1.0) << k;
    EXPECT_EQ(mesh->triangles[k].normal.x, 0.0);
  }
  EXPECT_NE(mesh->stamp, stamp);
  EXPECT_EQ(mesh->box.minX, 0.0);
  EXPECT_EQ(mesh->box.maxY, 1.0);
  for (int32_t k = 0; k < mesh->vertexCount; ++k) EXPECT_EQ(mesh->vertices[k].visitMark, 1);
  EXPECT_EQ(mesh->visitCounter, 1);
  EXPECT_TRUE(MeshIntact(mesh.get()));
}

TEST(MeshBuildTopology, CollapsedAndCollinearTrianglesAreRemovedWithTheirNormals) {
  MeshPtr mesh(MeshSoupOf({{POINT3_t{0, 0, 0}, POINT3_t{1, 0, 0}, POINT3_t{0, 1, 0}},
                           // corners within the tolerance of each other
                           {POINT3_t{5, 5, 5}, POINT3_t{5.0001, 5, 5}, POINT3_t{5, 5.0001, 5}},
                           // distinct but collinear
                           {POINT3_t{-3, 0, 0}, POINT3_t{-2, 0, 0}, POINT3_t{-1, 0, 0}}}));
  ASSERT_EQ(MeshBuildTopology(0.001, mesh.get()), 0);
  EXPECT_TRUE(Live(mesh->triangles[0].flags));
  EXPECT_FALSE(Live(mesh->triangles[1].flags));
  EXPECT_FALSE(Live(mesh->triangles[2].flags));
  EXPECT_EQ(mesh->triangles[2].normal.z, 1.0);
  // The collinear triangle widens the box, the collapsed one does not.
  EXPECT_EQ(mesh->box.minX, -3.0);
  EXPECT_EQ(mesh->box.maxX, 1.0);
  EXPECT_EQ(mesh->box.maxZ, 0.0);
  EXPECT_TRUE(MeshIntact(mesh.get()));
}

TEST(MeshBuildTopology, BothWeldPathsGiveTheSameTopologyOnExactCorners) {
  // A wavy height field: every shared corner is computed from the same grid
  // point, so copies are exactly equal.
  const auto facets = MeshPlateFacets(
      20, 20, [](int32_t i, int32_t j) { return (i * 7 + j * 3) % 11 == 0; },
      [](int32_t i, int32_t j) { return std::sin(i * 0.3) * std::cos(j * 0.2); });
  MeshPtr grid(MeshSoupOf(facets));
  ASSERT_GT(grid->vertexCount, MESH_BRUTE_WELD_MAX_VERTICES);
  ASSERT_EQ(MeshBuildTopologyDefault(grid.get()), 0);

  MeshPtr pairwise(MeshSoupOf(facets));
  ASSERT_EQ(MeshWeldVerticesDefault(pairwise.get()), 0);
  ASSERT_EQ(MeshRemoveCollapsedEdges(pairwise.get()), 0);
  ASSERT_EQ(MeshMergeDuplicateEdges(pairwise.get()), 0);
  MeshRemoveBareEdges(pairwise.get());
  ASSERT_EQ(MeshFinalize(pairwise.get()), 0);

  EXPECT_EQ(Neighbours(grid.get()), Neighbours(pairwise.get()));
  EXPECT_EQ(MeshLiveVertices(grid.get()), MeshLiveVertices(pairwise.get()));
  EXPECT_EQ(MeshLiveEdges(grid.get()), MeshLiveEdges(pairwise.get()));
  EXPECT_TRUE(MeshIntact(grid.get()));
  EXPECT_TRUE(MeshIntact(pairwise.get()));
}

TEST(MeshBuildTopology, UpTo1000VerticesWeldPairwiseAbove1000OnTheGrid) {
  // A strip along X from 0 to 50 (grid cells of 0.5, one boundary at x = 1)
  // and two lone vertices 0.002 apart across that boundary: the pairwise
  // weld joins them at 0.01, the grid weld compares only within a cell.
  for (const int32_t vertexCount : {1000, 1001}) {
    std::vector<MeshFacet> strip;
    for (int32_t k = 0; k < 332; ++k) {
      const double x = 50.0 * k / 331;
      strip.push_back({POINT3_t{x, 0, 0}, POINT3_t{x + 0.1, 0, 0}, POINT3_t{x, 0.1, 0}});
    }
    MeshPtr mesh(MeshSoupOf(strip));
    AddLoneVertex(mesh.get(), {0.999, 0.5, 0});
    while (mesh->vertexCount < vertexCount - 1) AddLoneVertex(mesh.get(), {40, 0.5, 0});
    AddLoneVertex(mesh.get(), {1.001, 0.5, 0});
    ASSERT_EQ(mesh->vertexCount, vertexCount);
    ASSERT_EQ(MeshBuildTopology(0.01, mesh.get()), 0) << vertexCount;
    const bool welded = !Live(mesh->vertices[mesh->vertexCount - 1].flags);
    EXPECT_EQ(welded, vertexCount == 1000) << vertexCount;
  }
}

TEST(MeshWeldVertices, ComparesLiveVerticesBoxFirstAndKeepsTheEarlier) {
  struct Case {
    POINT3_t second;
    double tolerance;
    bool welded;
  };
  const std::vector<Case> cases = {
      {{0.5, 0.5, 0.5}, 1.0, true},   // squared distance 0.75 <= 1
      {{0.7, 0.7, 0.7}, 1.0, false},  // inside the box, outside the sphere
      {{1.0, 0.0, 0.0}, 1.0, true},   // on the sphere
      {{1.5, 0.0, 0.0}, 1.0, false},  // outside the box
      {{0, 0, 0}, 0.0, true},         // equal at zero tolerance
      {{std::nan(""), 0, 0}, 1.0, false},
  };
  for (const Case& c : cases) {
    MeshPtr mesh(MeshSoupOf({{POINT3_t{0, 0, 0}, POINT3_t{10, 0, 0}, POINT3_t{0, 10, 0}},
                             {c.second, POINT3_t{20, 0, 0}, POINT3_t{0, 20, 0}}}));
    ASSERT_EQ(MeshWeldVertices(c.tolerance, mesh.get()), 0);
    EXPECT_TRUE(Live(mesh->vertices[0].flags));
    EXPECT_EQ(!Live(mesh->vertices[3].flags), c.welded) << c.second.x;
    if (c.welded) {
      EXPECT_EQ(mesh->vertices[0].edgeCount, 4);
      EXPECT_EQ(mesh->vertices[3].edgeCount, 2);  // the welded vertex keeps its list
      EXPECT_EQ(mesh->edges[3].vertA, &mesh->vertices[0]);
      EXPECT_EQ(mesh->edges[5].vertA, &mesh->vertices[0]);
    }
  }
  // A removed vertex is not compared again.
  MeshPtr mesh(MeshSoupOf({{POINT3_t{0, 0, 0}, POINT3_t{10, 0, 0}, POINT3_t{0, 10, 0}},
                           {POINT3_t{0, 0, 0}, POINT3_t{20, 0, 0}, POINT3_t{0, 20, 0}}}));
  mesh->vertices[3].flags |= MESH_REMOVED;
  ASSERT_EQ(MeshWeldVerticesDefault(mesh.get()), 0);
  EXPECT_EQ(mesh->vertices[0].edgeCount, 2);
}

// n triangles around the origin: the origin's n copies weld into the first.
std::vector<MeshFacet> Fan(int32_t n) {
  std::vector<MeshFacet> fan;
  for (int32_t k = 0; k < n; ++k) {
    const double a = 2 * MATH_PI * k / n, b = 2 * MATH_PI * (k + 1) / n;
    fan.push_back({POINT3_t{0, 0, 0}, POINT3_t{std::cos(a), std::sin(a), 0}, POINT3_t{std::cos(b), std::sin(b), 0}});
  }
  return fan;
}

TEST(MeshWeldVertices, ListsOutgrowTheirSlotsBySlotsPerVertex) {
  AllocHookGuard guard;
  // 16 triangles: the centre collects 32 edges, moving to lists of 16, 24
  // and 32 entries (three allocations; no other list outgrows 8).
  MeshPtr mesh(MeshSoupOf(Fan(16)));
  AllocFailAt(0);
  ASSERT_EQ(MeshWeldVerticesDefault(mesh.get()), 0);
  EXPECT_EQ(AllocCount(), 3);
  EXPECT_EQ(mesh->vertices[0].edgeCount, 32);
  EXPECT_NE(mesh->vertices[0].flags & MESH_VERTEX_OWN_LIST, 0u);
  EXPECT_EQ(mesh->vertices[1].flags & MESH_VERTEX_OWN_LIST, 0u);

  // A packed mesh gets a new list one longer for every edge a vertex takes.
  MeshPtr soup(MeshSoupOf(Fan(4)));
  MESH_t* packed = nullptr;
  ASSERT_EQ(MeshCopy(soup.get(), &packed), 0);
  MeshPtr packedHolder(packed);
  AllocFailAt(0);
  ASSERT_EQ(MeshBuildTopologyDefault(packed), 0);
  // Centre: 3 copies of 2 edges; each rim vertex once: 1 copy of 2 edges.
  EXPECT_EQ(AllocCount(), 6 + 4 * 2);
  EXPECT_EQ(packed->vertices[0].edgeCount, 8);
  EXPECT_TRUE(MeshIntact(packed));
}

TEST(MeshWeldVertices, AFailedAllocationLeavesEveryVertexWholeOrUnwelded) {
  ScopedErrorRecorder recorder;
  AllocHookGuard guard;
  for (int64_t failing = 1;; ++failing) {
    MeshPtr mesh(MeshSoupOf(Fan(16)));
    AllocFailAt(failing);
    const int32_t code = MeshBuildTopologyDefault(mesh.get());
    AllocFailAt(0);
    EXPECT_TRUE(MeshLinksHold(mesh.get())) << failing;
    if (code == 0) {
      EXPECT_EQ(MeshLiveVertices(mesh.get()), 17);
      EXPECT_TRUE(MeshIntact(mesh.get()));
      break;
    }
    ASSERT_EQ(code, -7) << failing;
  }
}

TEST(MeshBuildTopology, ListsTheGridWeldGrewTakeMorePairwiseWelds) {
  // Five wedges that meet only at the origin: its list holds ten live edges.
  // Welded on the grid (more than 1000 vertices), compacted below 1001 and
  // then appended to, so that the pairwise weld appends to the list the grid
  // weld made.
  std::vector<MeshFacet> facets;
  for (int32_t k = 0; k < 5; ++k) {
    const double a = 2 * MATH_PI * k / 5;
    facets.push_back(
        {POINT3_t{0, 0, 0}, POINT3_t{std::cos(a), std::sin(a), 0}, POINT3_t{std::cos(a + 0.3), std::sin(a + 0.3), 0}});
  }
  // A plate away from them: 990 corners that weld to 192.
  for (MeshFacet facet : MeshPlateFacets(15, 11, nullptr)) {
    for (POINT3_t& corner : facet) corner.x += 10;
    facets.push_back(facet);
  }
  MeshPtr mesh(MeshBuiltOf(facets));
  ASSERT_GT(mesh->vertexCount, MESH_BRUTE_WELD_MAX_VERTICES);
  ASSERT_EQ(mesh->vertices[0].edgeCount, 10);
  ASSERT_EQ(MeshCompactTriangles(mesh.get()), 0);
  ASSERT_EQ(MeshCompactEdges(mesh.get()), 0);
  ASSERT_EQ(MeshCompactVertices(mesh.get()), 0);
  ASSERT_LE(mesh->vertexCount, MESH_BRUTE_WELD_MAX_VERTICES);
  ASSERT_EQ(mesh->vertices[0].edgeCount, 10);
  MeshPtr more(MeshSoupOf({{POINT3_t{0, 0, 0}, POINT3_t{0, -1, 0}, POINT3_t{0.5, -1, 0}},
                           {POINT3_t{0, 0, 0}, POINT3_t{-0.5, -1, 0}, POINT3_t{0, -1, 0}}}));
  ASSERT_EQ(MeshAppendMesh(more.get(), mesh.get(), 0), 0);
  EXPECT_EQ(mesh->vertices[0].edgeCount, 14);
  EXPECT_TRUE(MeshIntact(mesh.get()));
}

TEST(MeshMergeDuplicateEdges, ThreeTrianglesOnOneEdgeKeepEveryTriangleLinked) {
  // Three pages around the edge from (0,0,0) to (1,0,0), and four around
  // another edge further on.
  std::vector<MeshFacet> pages;
  for (int32_t k = 0; k < 3; ++k) {
    const double a = 2 * MATH_PI * k / 3;
    pages.push_back({POINT3_t{0, 0, 0}, POINT3_t{1, 0, 0}, POINT3_t{0.5, std::cos(a), std::sin(a)}});
  }
  for (int32_t k = 0; k < 4; ++k) {
    const double a = 2 * MATH_PI * k / 4;
    pages.push_back({POINT3_t{5, 0, 0}, POINT3_t{6, 0, 0}, POINT3_t{5.5, std::cos(a), std::sin(a)}});
  }
  MeshPtr mesh(MeshBuiltOf(pages));
  EXPECT_EQ(MeshLiveTriangles(mesh.get()), 7);
  EXPECT_TRUE(MeshIntact(mesh.get()));
  // 3 pages: one two-sided edge and a border edge; 4 pages: two two-sided.
  EXPECT_EQ(MeshTwoSidedEdges(mesh.get()), 3);
  // Compaction keeps them all: no live triangle names a removed edge.
  ASSERT_EQ(MeshCompactEdges(mesh.get()), 0);
  ASSERT_EQ(MeshCompactTriangles(mesh.get()), 0);
  ASSERT_EQ(MeshCompactVertices(mesh.get()), 0);
  EXPECT_EQ(mesh->triangleCount, 7);
  EXPECT_TRUE(MeshIntact(mesh.get()));
}

TEST(MeshMergeDuplicateEdges, SlotsOfRemovedTrianglesAreFree) {
  // Triangle 0 is removed before the merge: its slot on the shared edge takes
  // triangle 1, the other slot triangle 2.
  MeshPtr mesh(MeshSoupOf({{POINT3_t{0, 0, 0}, POINT3_t{1, 0, 0}, POINT3_t{0, 1, 0}},
                           {POINT3_t{1, 0, 0}, POINT3_t{0, 0, 0}, POINT3_t{0, -1, 0}},
                           {POINT3_t{1, 0, 0}, POINT3_t{0, 0, 0}, POINT3_t{0, -2, 0}}}));
  ASSERT_EQ(MeshWeldVerticesDefault(mesh.get()), 0);
  mesh->triangles[0].flags |= MESH_REMOVED;
  ASSERT_EQ(MeshMergeDuplicateEdges(mesh.get()), 0);
  const MESHEDGE_t& shared = mesh->edges[0];
  EXPECT_TRUE(Live(shared.flags));
  EXPECT_EQ(shared.triA, &mesh->triangles[1]);
  EXPECT_EQ(shared.triB, &mesh->triangles[2]);
  EXPECT_EQ(mesh->triangles[1].e0, &shared);
  EXPECT_EQ(mesh->triangles[2].e0, &shared);
  EXPECT_FALSE(Live(mesh->edges[3].flags));
  EXPECT_FALSE(Live(mesh->edges[6].flags));
}

TEST(MeshBuildTopology, DegenerateDuplicateAndNaNInputBuildsWithoutBreakingLinks) {
  std::vector<MeshFacet> facets;
  for (int32_t k = 0; k < 50; ++k) facets.push_back({POINT3_t{1, 2, 3}, POINT3_t{1, 2, 3}, POINT3_t{1, 2, 3}});
  MeshPtr points(MeshBuiltOf(facets));
  EXPECT_EQ(MeshLiveTriangles(points.get()), 0);
  EXPECT_GT(points->box.minX, points->box.maxX);
  EXPECT_TRUE(MeshIntact(points.get()));

  const MeshFacet t{POINT3_t{0, 0, 0}, POINT3_t{1, 0, 0}, POINT3_t{0, 1, 0}};
  MeshPtr duplicates(MeshBuiltOf({t, t, t, {t[0], t[2], t[1]}}));
  EXPECT_TRUE(MeshIntact(duplicates.get()));

  const double nan = std::nan("");
  MeshPtr withNan(MeshBuiltOf({t, {POINT3_t{1, 0, 0}, POINT3_t{nan, 0, 0}, POINT3_t{0, 1, 0}}}));
  EXPECT_TRUE(MeshLinksHold(withNan.get()));
  EXPECT_EQ(MeshLiveVertices(withNan.get()), 4);
}

TEST(MeshBuildTopology, RandomSoupsWithSharedCornersStayIntact) {
  std::mt19937 random(45);
  for (int32_t round = 0; round < 6; ++round) {
    // Corners drawn from a small pool: shared sides, duplicates, fans and
    // degenerate triangles all occur.
    std::vector<POINT3_t> pool;
    std::uniform_real_distribution<double> coordinate(-5, 5);
    for (int32_t k = 0; k < 40; ++k) pool.push_back({coordinate(random), coordinate(random), coordinate(random)});
    std::uniform_int_distribution<size_t> pick(0, pool.size() - 1);
    std::vector<MeshFacet> facets;
    const int32_t count = round % 2 == 0 ? 200 : 400;  // 600 or 1200 vertices: both welds
    for (int32_t k = 0; k < count; ++k) facets.push_back({pool[pick(random)], pool[pick(random)], pool[pick(random)]});
    MeshPtr mesh(MeshBuiltOf(facets));
    EXPECT_TRUE(MeshIntact(mesh.get())) << round;
    EXPECT_LE(MeshLiveVertices(mesh.get()), 40);
  }
}

TEST(MeshBuildTopology, NullMeshesGiveTheirCodes) {
  ScopedErrorRecorder recorder;
  EXPECT_EQ(MeshBuildTopology(1e-6, nullptr), -2);
  EXPECT_EQ(MeshBuildTopologyDefault(nullptr), -2);
  EXPECT_EQ(MeshWeldVertices(1e-6, nullptr), -9);
  EXPECT_EQ(MeshWeldVerticesDefault(nullptr), -9);
  EXPECT_EQ(MeshRemoveCollapsedEdges(nullptr), -9);
  EXPECT_EQ(MeshMergeDuplicateEdges(nullptr), -9);
  EXPECT_EQ(MeshFinalize(nullptr), -9);
  EXPECT_EQ(MeshWeldVertexInto(nullptr, nullptr, nullptr), -9);
  MeshRemoveBareEdges(nullptr);
  MeshClear(nullptr);
  MESH_t* empty = nullptr;
  ASSERT_EQ(MeshCreate(u"empty", nullptr, &empty), 0);
  MeshPtr holder(empty);
  EXPECT_EQ(MeshBuildTopologyDefault(empty), 0);
}

TEST(MeshAppendMesh, AddsTheLiveTrianglesAndRebuilds) {
  MeshPtr source(MeshBuiltOf(StlBoxFacets({0, 0, 0}, {1, 1, 1})));
  source->triangles[0].flags |= MESH_REMOVED;
  MeshPtr target(MeshBuiltOf(StlBoxFacets({5, 0, 0}, {6, 1, 1})));
  const int32_t targetTriangles = target->triangleCount;
  ASSERT_EQ(MeshAppendMesh(source.get(), target.get(), 0), 0);
  EXPECT_EQ(target->triangleCount, targetTriangles + 11);
  EXPECT_EQ(MeshLiveTriangles(target.get()), 23);
  EXPECT_EQ(target->box.minX, 0.0);
  EXPECT_TRUE(MeshIntact(target.get()));
  // The appended copy of the top face faces up as its source does.
  const MESHTRI_t& appended = target->triangles[targetTriangles + 1];
  EXPECT_DOUBLE_EQ(MathDot(appended.normal, source->triangles[2].normal), 1.0);

  MeshPtr reversed(MeshBuiltOf(StlBoxFacets({5, 0, 0}, {6, 1, 1})));
  ASSERT_EQ(MeshAppendMesh(source.get(), reversed.get(), 1), 0);
  const MESHTRI_t& flipped = reversed->triangles[targetTriangles + 1];
  EXPECT_DOUBLE_EQ(MathDot(flipped.normal, source->triangles[2].normal), -1.0);
  EXPECT_TRUE(MeshIntact(reversed.get()));
}

TEST(MeshAppendMesh, GrowsTheTargetToExactlyTheSummedCounts) {
  MeshPtr source(MeshSoupOf(StlBoxFacets({0, 0, 0}, {1, 1, 1})));
  MESH_t* made = nullptr;
  const int32_t one = 1;
  ASSERT_EQ(MeshCreate(u"target", &one, &made), 0);
  MeshPtr target(made);
  const POINT3_t up{0, 0, 1};
  ASSERT_EQ(MeshAddTriangle(9, 9, 9, 10, 9, 9, 9, 10, 9, &up, target.get()), 0);
  const int32_t edges = target->edgeCount, triangles = target->triangleCount, slots = target->edgeSlotsUsed;
  ASSERT_EQ(MeshReserve(target.get(), target->vertexCount + source->vertexCount, edges + source->edgeCount,
                        triangles + source->triangleCount, slots + source->edgeSlotsUsed),
            0);
  EXPECT_EQ(target->edgeCapacity, edges + source->edgeCount);
  EXPECT_EQ(target->triangleCapacity, triangles + source->triangleCount);
  EXPECT_EQ(target->edgeSlotCapacity, slots + source->edgeSlotsUsed);
  EXPECT_EQ(target->vertexCapacity, 3 + source->vertexCount);
  EXPECT_TRUE(MeshLinksHold(target.get()));
  ASSERT_EQ(MeshAppendMesh(source.get(), target.get(), 0), 0);
  EXPECT_EQ(MeshLiveTriangles(target.get()), 13);
  EXPECT_TRUE(MeshIntact(target.get()));
}

TEST(MeshAppendMesh, RefusesItselfAndANullTargetAndIgnoresAnEmptySource) {
  ScopedErrorRecorder recorder;
  MeshPtr mesh(MeshBuiltOf(StlBoxFacets({0, 0, 0}, {1, 1, 1})));
  const int32_t count = mesh->triangleCount;
  EXPECT_EQ(MeshAppendMesh(mesh.get(), mesh.get(), 0), -2);
  EXPECT_EQ(MeshAppendMesh(mesh.get(), nullptr, 0), -2);
  EXPECT_EQ(MeshAppendMesh(nullptr, mesh.get(), 0), 0);
  MESH_t* empty = nullptr;
  ASSERT_EQ(MeshCreate(u"empty", nullptr, &empty), 0);
  MeshPtr emptyHolder(empty);
  EXPECT_EQ(MeshAppendMesh(empty, mesh.get(), 0), 0);
  EXPECT_EQ(mesh->triangleCount, count);
  // A packed target takes no triangles.
  MESH_t* packed = nullptr;
  ASSERT_EQ(MeshCopy(mesh.get(), &packed), 0);
  MeshPtr packedHolder(packed);
  EXPECT_EQ(MeshAppendMesh(mesh.get(), packed, 0), -2);
}

TEST(MeshClear, EmptiesTheMeshAndKeepsItsRoom) {
  MeshPtr mesh(MeshBuiltOf(Fan(16)));  // the centre has a list of its own
  ASSERT_NE(mesh->vertices[0].flags & MESH_VERTEX_OWN_LIST, 0u);
  const int32_t capacity = mesh->triangleCapacity;
  const BOX_t box = mesh->box;
  MeshClear(mesh.get());
  EXPECT_EQ(mesh->vertexCount + mesh->edgeCount + mesh->triangleCount + mesh->edgeSlotsUsed, 0);
  EXPECT_EQ(mesh->stamp, 0u);
  EXPECT_EQ(mesh->triangleCapacity, capacity);
  EXPECT_EQ(std::memcmp(&mesh->box, &box, sizeof box), 0);
  EXPECT_EQ(std::u16string(mesh->name), u"soup");
  EXPECT_EQ(mesh->vertices[0].flags, 0u);
  // It fills and builds again.
  const POINT3_t up{0, 0, 1};
  ASSERT_EQ(MeshAddTriangle(0, 0, 0, 1, 0, 0, 0, 1, 0, &up, mesh.get()), 0);
  ASSERT_EQ(MeshBuildTopologyDefault(mesh.get()), 0);
  EXPECT_TRUE(MeshIntact(mesh.get()));
}

TEST(MeshPointArrayFindOrAdd, MergesPointsWithin1e6OnEachAxis) {
  std::vector<MESHVERTEX_t> records(4);
  records[1].flags = 77;  // other fields of a new record stay
  int32_t count = 0;
  MESHVERTEX_t* found = nullptr;
  const POINT3_t first{100, 100, 100};
  ASSERT_EQ(MeshPointArrayFindOrAdd(records.data(), &count, &first, &found), 0);
  EXPECT_EQ(found, &records[0]);
  const POINT3_t near{100 + 5e-7, 100 - 5e-7, 100 + 5e-7};
  ASSERT_EQ(MeshPointArrayFindOrAdd(records.data(), &count, &near, &found), 0);
  EXPECT_EQ(found, &records[0]);
  EXPECT_EQ(count, 1);
  const POINT3_t far{100, 100 + 2e-6, 100};
  ASSERT_EQ(MeshPointArrayFindOrAdd(records.data(), &count, &far, &found), 0);
  EXPECT_EQ(found, &records[1]);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(records[1].y, 100 + 2e-6);
  EXPECT_EQ(records[1].flags, 77u);
  ScopedErrorRecorder recorder;
  EXPECT_EQ(MeshPointArrayFindOrAdd(nullptr, &count, &far, &found), -9);
  EXPECT_EQ(MeshPointArrayFindOrAdd(records.data(), nullptr, &far, &found), -2);
}

}  // namespace
