#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "alloc.h"
#include "error_recorder.h"
#include "grid.h"
#include "mathutil.h"
#include "mesh.h"
#include "mesh_fixture.h"

namespace {

using Triangle = std::array<POINT3_t, 3>;

struct AllocHookGuard {
  ~AllocHookGuard() { AllocFailAt(0); }
};

struct MeshHolder {
  MESH_t* mesh = nullptr;
  explicit MeshHolder(MESH_t* made) : mesh(made) {}
  ~MeshHolder() { MeshFree(&mesh); }
};

int32_t LiveVertices(const MESH_t* mesh) {
  int32_t live = 0;
  for (int32_t k = 0; k < mesh->vertexCount; ++k) live += (mesh->vertices[k].flags & MESH_REMOVED) ? 0 : 1;
  return live;
}

// The vertex each vertex ends up as, by a brute-force weld under the same
// rules: cells of the weld grid, array order, any later live vertex of the
// same cell within the tolerance joins.
std::vector<int32_t> BruteForceWeld(const MESH_t* mesh, double tolerance, double cell) {
  const double xMin = mesh->box.minX - cell, yMin = mesh->box.minY - cell;
  const int32_t n = mesh->vertexCount;
  std::vector<std::pair<int64_t, int64_t>> cells(n);
  for (int32_t k = 0; k < n; ++k) {
    const MESHVERTEX_t& v = mesh->vertices[k];
    cells[k] = {static_cast<int64_t>((v.x - xMin) / cell - 1e-6), static_cast<int64_t>((v.y - yMin) / cell - 1e-6)};
  }
  std::vector<int32_t> into(n);
  std::vector<bool> removed(n, false);
  for (int32_t k = 0; k < n; ++k) into[k] = k;
  for (int32_t v = 0; v < n; ++v) {
    if (removed[v]) continue;
    for (int32_t w = 0; w < n; ++w) {
      if (w == v || removed[w] || cells[w] != cells[v]) continue;
      const MESHVERTEX_t &a = mesh->vertices[v], &b = mesh->vertices[w];
      const double dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
      if (std::sqrt(dx * dx + dy * dy + dz * dz) <= tolerance) {
        removed[w] = true;
        for (int32_t k = 0; k < n; ++k) {
          if (into[k] == w) into[k] = v;
        }
      }
    }
  }
  return into;
}

// The vertex indexes of every edge's ends.
std::vector<std::pair<int32_t, int32_t>> EdgeEnds(const MESH_t* mesh) {
  std::vector<std::pair<int32_t, int32_t>> ends;
  for (int32_t k = 0; k < mesh->edgeCount; ++k) {
    ends.push_back({static_cast<int32_t>(mesh->edges[k].vertA - mesh->vertices),
                    static_cast<int32_t>(mesh->edges[k].vertB - mesh->vertices)});
  }
  return ends;
}

// Every edge ends on live vertices, and each live vertex's list holds just
// the edges that end on it.
void ExpectConsistentLists(const MESH_t* mesh) {
  std::map<const MESHVERTEX_t*, std::multiset<const MESHEDGE_t*>> expected;
  for (int32_t k = 0; k < mesh->edgeCount; ++k) {
    const MESHEDGE_t* edge = &mesh->edges[k];
    EXPECT_EQ(edge->vertA->flags & MESH_REMOVED, 0u) << k;
    EXPECT_EQ(edge->vertB->flags & MESH_REMOVED, 0u) << k;
    expected[edge->vertA].insert(edge);
    if (edge->vertB != edge->vertA) expected[edge->vertB].insert(edge);
  }
  for (int32_t k = 0; k < mesh->vertexCount; ++k) {
    const MESHVERTEX_t* vertex = &mesh->vertices[k];
    if (vertex->flags & MESH_REMOVED) continue;
    std::set<const MESHEDGE_t*> listed(vertex->edges, vertex->edges + vertex->edgeCount);
    std::set<const MESHEDGE_t*> wanted(expected[vertex].begin(), expected[vertex].end());
    EXPECT_EQ(listed, wanted) << k;
    EXPECT_EQ(vertex->visitMark, 1) << k;
  }
}

TEST(GridWeldMesh, SoupEqualsTheBruteForceWeldUnderTheSameCellRule) {
  // 5001 vertices from a lattice of 300 points, each jittered well within
  // the tolerance: most corners meet others, some across cell borders.
  std::mt19937 random(21);
  const double tolerance = 0.01;
  std::uniform_int_distribution<int> lattice(0, 299);
  std::uniform_real_distribution<double> jitter(-0.002, 0.002);
  std::vector<POINT3_t> points;
  for (int k = 0; k < 300; ++k) points.push_back({(k % 20) * 0.53, (k / 20) * 0.71, (k % 7) * 0.1});
  std::vector<Triangle> soup;
  for (int t = 0; t < 1667; ++t) {
    Triangle triangle;
    for (POINT3_t& corner : triangle) {
      const POINT3_t& p = points[lattice(random)];
      corner = {p.x + jitter(random), p.y + jitter(random), p.z + jitter(random)};
    }
    soup.push_back(triangle);
  }
  MeshHolder mesh(MeshSoupOf(soup));
  ASSERT_EQ(mesh.mesh->vertexCount, 5001);
  // Box 10.07 x 9.94: 20 cells of 0.5 are fewer than 25, so the cell is 10.07 / 25.
  const double cell = (mesh.mesh->box.maxX - mesh.mesh->box.minX) / 25;
  const std::vector<int32_t> into = BruteForceWeld(mesh.mesh, tolerance, cell);
  const auto ends = EdgeEnds(mesh.mesh);

  ASSERT_EQ(GridWeldMesh(tolerance, mesh.mesh), 0);
  int32_t welded = 0;
  for (int32_t k = 0; k < mesh.mesh->vertexCount; ++k) {
    const bool removed = (mesh.mesh->vertices[k].flags & MESH_REMOVED) != 0;
    ASSERT_EQ(removed, into[k] != k) << k;
    welded += removed ? 1 : 0;
  }
  EXPECT_GT(welded, 4000);
  EXPECT_LT(LiveVertices(mesh.mesh), 450);  // 300 points, some split by borders
  for (int32_t k = 0; k < mesh.mesh->edgeCount; ++k) {
    EXPECT_EQ(mesh.mesh->edges[k].vertA - mesh.mesh->vertices, into[ends[k].first]) << k;
    EXPECT_EQ(mesh.mesh->edges[k].vertB - mesh.mesh->vertices, into[ends[k].second]) << k;
  }
  ExpectConsistentLists(mesh.mesh);
}

// A mesh with a triangle at two corners of the box and two test vertices
// (the first corners of two more triangles, whose other corners lie far).
struct Pair {
  POINT3_t a, b;
};

MESH_t* PairMesh(const BOX_t& box, const Pair& pair) {
  const POINT3_t lo{box.minX, box.minY, 0}, hi{box.maxX, box.maxY, 0};
  const POINT3_t far{box.maxX, box.minY, 0};
  return MeshSoupOf({{lo, POINT3_t{lo.x, lo.y + 0.01, 0}, POINT3_t{lo.x + 0.01, lo.y, 0}},
                     {hi, POINT3_t{hi.x, hi.y - 0.01, 0}, POINT3_t{hi.x - 0.01, hi.y, 0}},
                     {pair.a, POINT3_t{far.x - 0.3, far.y + 0.2, 0}, POINT3_t{far.x - 0.2, far.y + 0.3, 0}},
                     {pair.b, POINT3_t{far.x - 0.1, far.y + 0.4, 0}, POINT3_t{far.x - 0.4, far.y + 0.1, 0}}});
}

TEST(GridWeldMesh, ExamplesOfTheRules) {
  const double t = 0.001;
  struct Case {
    const char* what;
    BOX_t box;
    int32_t preset;
    Pair pair;
    bool welded;
  };
  // Cell borders lie at box.minX + k cell; a point up to 1e-6 cell beyond a
  // border still belongs to the lower cell.
  const std::vector<Case> cases{
      {"0.9t in x and y: 1.27t apart",
       {0, 0, 0, 50, 10, 0},
       0,
       {{2.2, 2.2, 0}, {2.2 + 0.9 * t, 2.2 + 0.9 * t, 0}},
       false},
      {"0.5t in x and y", {0, 0, 0, 50, 10, 0}, 0, {{2.2, 2.2, 0}, {2.2 + 0.5 * t, 2.2 + 0.5 * t, 0}}, true},
      {"0.9t in z only", {0, 0, 0, 50, 10, 0}, 0, {{2.2, 2.2, 0}, {2.2, 2.2, 0.9 * t}}, true},
      {"50 x 10, cell 0.5: a border at 2.5",
       {0, 0, 0, 50, 10, 0},
       0,
       {{2.5 - 0.05 * t, 2.2, 0}, {2.5 + 0.05 * t, 2.2, 0}},
       false},
      {"50 x 10, cell 0.5: 2.6 inside a cell",
       {0, 0, 0, 50, 10, 0},
       0,
       {{2.6 - 0.05 * t, 2.2, 0}, {2.6 + 0.05 * t, 2.2, 0}},
       true},
      {"5 x 5, cell 0.2: 2.5 inside a cell",
       {0, 0, 0, 5, 5, 0},
       0,
       {{2.5 - 0.05 * t, 2.1, 0}, {2.5 + 0.05 * t, 2.1, 0}},
       true},
      {"5 x 5, cell 0.2: a border at 2.6",
       {0, 0, 0, 5, 5, 0},
       0,
       {{2.6 - 0.05 * t, 2.1, 0}, {2.6 + 0.05 * t, 2.1, 0}},
       false},
      {"coarse, 500 x 10, cell 10: a border at 20",
       {0, 0, 0, 500, 10, 0},
       1,
       {{20 - 0.05 * t, 5.5, 0}, {20 + 0.05 * t, 5.5, 0}},
       false},
      {"coarse, 500 x 10, cell 10: 25 inside a cell",
       {0, 0, 0, 500, 10, 0},
       1,
       {{25 - 0.05 * t, 5.5, 0}, {25 + 0.05 * t, 5.5, 0}},
       true},
      {"10000 x 10, cell 100: 150 inside a cell",
       {0, 0, 0, 10000, 10, 0},
       0,
       {{150 - 0.05 * t, 5.5, 0}, {150 + 0.05 * t, 5.5, 0}},
       true},
      {"10000 x 10, cell 100: a border at 100",
       {0, 0, 0, 10000, 10, 0},
       0,
       {{100 - 0.2 * t, 5.5, 0}, {100 + 0.2 * t, 5.5, 0}},
       false},
  };
  for (const Case& c : cases) {
    MeshHolder mesh(PairMesh(c.box, c.pair));
    mesh.mesh->tolerancePreset = c.preset;
    for (int32_t k = 0; k < mesh.mesh->vertexCount; ++k) mesh.mesh->vertices[k].visitMark = 7;
    ASSERT_EQ(GridWeldMesh(t, mesh.mesh), 0) << c.what;
    EXPECT_EQ((mesh.mesh->vertices[9].flags & MESH_REMOVED) != 0, c.welded) << c.what;
    EXPECT_EQ(LiveVertices(mesh.mesh), c.welded ? 11 : 12) << c.what;
    ExpectConsistentLists(mesh.mesh);  // marks back at 1 too
  }
}

TEST(GridWeldMesh, IncidentListsGrowPastTheirSlotsAndInPackedMeshes) {
  // Twelve triangles around one point: its twelve copies become one vertex
  // with 24 edges, beyond the eight slots of a vertex.
  std::vector<Triangle> fan;
  for (int k = 0; k < 12; ++k) {
    const double a = k * MATH_PI / 6, b = (k + 1) * MATH_PI / 6;
    fan.push_back({POINT3_t{0, 0, 0}, POINT3_t{std::cos(a), std::sin(a), 0}, POINT3_t{std::cos(b), std::sin(b), 0}});
  }
  MeshHolder mesh(MeshSoupOf(fan));
  ASSERT_EQ(GridWeldMesh(1e-6, mesh.mesh), 0);
  EXPECT_EQ(LiveVertices(mesh.mesh), 13);
  EXPECT_EQ(mesh.mesh->vertices[0].edgeCount, 24);
  EXPECT_NE(mesh.mesh->vertices[0].flags & MESH_VERTEX_OWN_LIST, 0u);
  ExpectConsistentLists(mesh.mesh);

  // The same fan packed: every list that grows becomes a list of its own.
  MeshHolder soup(MeshSoupOf(fan));
  MESH_t* packed = nullptr;
  ASSERT_EQ(MeshCopy(soup.mesh, &packed), 0);
  MeshHolder packedHolder(packed);
  ASSERT_EQ(packed->slotsPerVertex, MESH_SLOTS_PACKED);
  ASSERT_EQ(GridWeldMesh(1e-6, packed), 0);
  EXPECT_EQ(LiveVertices(packed), 13);
  EXPECT_EQ(packed->vertices[0].edgeCount, 24);
  ExpectConsistentLists(packed);
}

TEST(GridWeldMesh, CellsOfMoreThan65535VerticesKeepTheirPositions) {
  // All vertices on one vertical line: a box without XY extent, one cell.
  // 70002 vertices 1e-3 apart in z sort before three copies of (0, 0, 1000),
  // which sit at positions above 65535 and must still find each other.
  std::vector<Triangle> soup;
  for (int k = 0; k < 23334; ++k) {
    soup.push_back({POINT3_t{0, 0, 3e-3 * k}, POINT3_t{0, 0, 3e-3 * k + 1e-3}, POINT3_t{0, 0, 3e-3 * k + 2e-3}});
  }
  soup.push_back({POINT3_t{0, 0, 1000}, POINT3_t{0, 0, 1000}, POINT3_t{0, 0, 1000}});
  MeshHolder mesh(MeshSoupOf(soup));
  ASSERT_EQ(GridWeldMesh(1e-6, mesh.mesh), 0);
  EXPECT_EQ(LiveVertices(mesh.mesh), 70003);
  EXPECT_EQ(mesh.mesh->vertices[70002].flags & MESH_REMOVED, 0u);
  EXPECT_NE(mesh.mesh->vertices[70003].flags & MESH_REMOVED, 0u);
  EXPECT_NE(mesh.mesh->vertices[70004].flags & MESH_REMOVED, 0u);
}

TEST(GridWeldMesh, BadInputAndFailedAllocations) {
  ScopedErrorRecorder recorder;
  EXPECT_EQ(GridWeldMesh(0.1, nullptr), -9);
  MESH_t* empty = nullptr;
  ASSERT_EQ(MeshCreate(u"empty", nullptr, &empty), 0);
  MeshHolder emptyHolder(empty);
  EXPECT_EQ(GridWeldMesh(0.1, empty), -2);
  // A NaN corner: no crash; the other vertices still weld where they can.
  MeshHolder withNan(MeshSoupOf({{POINT3_t{0, 0, 0}, POINT3_t{1, 0, 0}, POINT3_t{0, 1, 0}},
                                 {POINT3_t{0, 0, 0}, POINT3_t{1, 0, std::nan("")}, POINT3_t{0, 1, 0}}}));
  EXPECT_LE(GridWeldMesh(0.1, withNan.mesh), 0);
  for (int32_t k = 0; k < withNan.mesh->vertexCount; ++k) EXPECT_EQ(withNan.mesh->vertices[k].visitMark, 1);

  AllocHookGuard guard;
  std::vector<Triangle> fan;
  for (int k = 0; k < 12; ++k) {
    fan.push_back({POINT3_t{0, 0, 0}, POINT3_t{1.0 * k, 1, 0}, POINT3_t{1.0 * k + 1, 1, 0}});
  }
  for (int64_t failing = 1;; ++failing) {
    MeshHolder mesh(MeshSoupOf(fan));
    AllocFailAt(failing);
    const int32_t code = GridWeldMesh(1e-6, mesh.mesh);
    AllocFailAt(0);
    for (int32_t k = 0; k < mesh.mesh->vertexCount; ++k) EXPECT_EQ(mesh.mesh->vertices[k].visitMark, 1);
    if (code == 0) {
      EXPECT_EQ(LiveVertices(mesh.mesh), 14);
      break;
    }
    EXPECT_EQ(code, -7) << failing;
  }
}

TEST(GridPointMerging, HashBucketsAndCells) {
  ScopedErrorRecorder recorder;
  GRID_t* buckets = nullptr;
  ASSERT_EQ(GridCreateHashBuckets(81397, &buckets), 0);
  std::vector<MESHVERTEX_t> store(8);
  int32_t count = 0;
  MESHVERTEX_t* found = nullptr;
  struct Step {
    POINT3_t point;
    int32_t index;  // of the stored point returned
  };
  const std::vector<Step> steps{
      {{100, 100, 100}, 0},
      {{100.0000005, 100, 100}, 0},  // same float, within 1e-6
      {{100, 100, 100.000002}, 1},   // 2e-6 apart: never merged
      {{0, 0, 0}, 2},
      {{1e-15, 0, -0.0}, 2},  // tiny and negative zero share the bucket of 0
      {{100, 100, 100}, 0},
  };
  for (const Step& step : steps) {
    ASSERT_EQ(GridHashFindOrAddPoint(buckets, 81397, store.data(), &count, &step.point, &found), 0);
    EXPECT_EQ(found, &store[step.index]) << step.point.x << " " << step.point.z;
  }
  EXPECT_EQ(count, 3);
  EXPECT_EQ(store[1].z, 100.000002);
  EXPECT_EQ(store[1].edges, nullptr);
  const POINT3_t any{1, 2, 3};
  EXPECT_EQ(GridHashFindOrAddPoint(buckets, 81398, store.data(), &count, &any, &found), -2);
  EXPECT_EQ(GridHashFindOrAddPoint(buckets, 0, store.data(), &count, &any, &found), -2);
  EXPECT_EQ(GridCellFindOrAddPoint(buckets, 10, store.data(), &count, &any, &found), -2);  // no cell size
  GridFree(&buckets);

  // Grid cells as buckets: points of one cell merge, across a border they do not.
  GRID_t* grid = nullptr;
  const BOX_t box{0, 0, 0, 4, 4, 0};
  ASSERT_EQ(GridCreatePlain(&box, 1.0, &grid), 0);
  count = 0;
  const std::vector<Step> cellSteps{
      {{1.5, 1.5, 0}, 0}, {{1.5000004, 1.5, 0}, 0}, {{2.0 - 1e-7, 1.5, 0}, 1}, {{2.0 + 1e-7, 1.5, 0}, 2}};
  for (const Step& step : cellSteps) {
    ASSERT_EQ(GridCellFindOrAddPoint(grid, 5, store.data(), &count, &step.point, &found), 0);
    EXPECT_EQ(found, &store[step.index]) << step.point.x;
  }
  EXPECT_EQ(grid->cells[2 * grid->ny + 2].vertices->blockSize, 5);
  GridFree(&grid);
}

}  // namespace
