#include "grid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "alloc.h"
#include "alloc_fixture.h"
#include "array.h"
#include "cv.h"
#include "error.h"
#include "error_recorder.h"
#include "geom.h"
#include "grid_fixture.h"
#include "log.h"
#include "mesh.h"
#include "mesh_fixture.h"
#include "meshoffsets.h"
#include "rapid.h"
#include "scratch_dir.h"
#include "tolerance.h"
#include "tri.h"
#include "uid.h"

namespace {

TEST(GridHashPoint, IndicesFromFloatBitPatterns) {
  // Expected values computed independently from the float bit patterns.
  struct Case {
    POINT3_t point;
    int32_t n;
    int32_t index;
  };
  const Case cases[] = {
      {{1, 2, 3}, 81397, 70506},
      {{1, 2, 3}, 7, 4},
      {{100, 100, 100}, 81397, 43804},
      {{-1.5, 0.25, -7}, 81397, 44915},
      {{1e5, -2e5, 3e5}, 81397, 15710},
      {{0, 0, 0}, 81397, 0},
      {{1e-15, -0.0, 0}, 81397, 0},  // tiny and negative zero count as +0
      {{1, 2, 3}, 1, 0},
      {{1, 2, 3}, 0, 0},  // no buckets: no index to give
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GridHashPoint(c.n, &c.point), c.index) << c.point.x << " " << c.n;
  }
  // Points whose floats agree share a bucket.
  const POINT3_t a{100, 100, 100}, b{100.0000005, 100, 100};
  EXPECT_EQ(GridHashPoint(81397, &a), GridHashPoint(81397, &b));
}

TEST(GridCreateHashBuckets, OneColumnOfEmptyCells) {
  GRID_t* grid = nullptr;
  EXPECT_EQ(GridCreateHashBuckets(81397, &grid), 0);
  ASSERT_NE(grid, nullptr);
  EXPECT_EQ(grid->nx, 1);
  EXPECT_EQ(grid->ny, 81397);
  EXPECT_EQ(grid->kinds, 0);
  EXPECT_EQ(grid->geom, nullptr);
  EXPECT_EQ(grid->cells[81396].vertices, nullptr);
  GRID_t* second = nullptr;
  EXPECT_EQ(GridCreateHashBuckets(3, &second), 0);
  EXPECT_NE(second->stamp, grid->stamp);  // a fresh id each

  // Lists made by the user are freed with the grid (the leak check sees it).
  int32_t items[2] = {1, 2};
  const POINT3_t point{1, 2, 3};
  const int32_t bucket = GridHashPoint(81397, &point);
  ASSERT_EQ(DArrayPtrCreate(10, &grid->cells[bucket].vertices), 0);
  ASSERT_EQ(DArrayPtrAppend(&items[0], grid->cells[bucket].vertices), 0);
  ASSERT_EQ(DArrayPtrCreate(10, &grid->cells[0].offsetCircles), 0);
  EXPECT_EQ(DArrayPtrGet(grid->cells[bucket].vertices, 0), &items[0]);
  GridFree(&grid);
  EXPECT_EQ(grid, nullptr);
  GridFree(&second);
  GridFree(&second);  // null accepted
  GridFree(nullptr);
}

TEST(GridCreateHashBuckets, BadCountAndFailedAllocation) {
  ScopedErrorRecorder recorder;
  AllocHookGuard guard;
  GRID_t* grid = nullptr;
  EXPECT_EQ(GridCreateHashBuckets(0, &grid), -2);
  EXPECT_EQ(GridCreateHashBuckets(5, nullptr), -2);
  for (int64_t failing = 1; failing <= 2; ++failing) {
    AllocFailAt(failing);
    EXPECT_EQ(GridCreateHashBuckets(5, &grid), -7) << failing;
    EXPECT_EQ(grid, nullptr);
  }
  EXPECT_EQ(recorder.Codes(), (std::vector<int32_t>{-2, -2, -7, -7}));
}

}  // namespace

// Grids over part geometry.
namespace {

struct GridHolder {
  GRID_t* grid = nullptr;
  ~GridHolder() { GridFree(&grid); }
};

struct GeomHolder {
  GEOM_t* geom = nullptr;
  explicit GeomHolder(GEOM_t* made) : geom(made) {}
  ~GeomHolder() { GeomFree(&geom); }
};

// Offset records built by hand for a mesh and hung on it; freed with it.
struct OffsetsHolder {
  MESHOFFSETS_t offsets{};
  MESH_t* mesh = nullptr;
  ~OffsetsHolder() {
    DArrayFree(&offsets.triangles);
    DArrayFree(&offsets.edges);
    DArrayFree(&offsets.circles);
    if (mesh != nullptr) mesh->offsets = nullptr;
  }
};

BOX_t Box(double x0, double y0, double z0, double x1, double y1, double z1) { return BOX_t{x0, y0, z0, x1, y1, z1}; }

using Triangle = std::array<POINT3_t, 3>;

std::vector<Triangle> RandomSoup(std::mt19937& random, int32_t count, double size, double height, double side) {
  std::uniform_real_distribution<double> place(0.0, size), up(0.0, height), offset(-side, side);
  std::vector<Triangle> triangles;
  for (int32_t k = 0; k < count; ++k) {
    const POINT3_t base{place(random), place(random), up(random)};
    Triangle t;
    for (POINT3_t& c : t) c = {base.x + offset(random), base.y + offset(random), base.z + offset(random) * 0.1};
    triangles.push_back(t);
  }
  return triangles;
}

// Random offset records: every triangle moved, about a third of the edges
// with rectangles and of the vertices with circles (the mesh bits set).
void HangRandomOffsets(std::mt19937& random, MESH_t* mesh, OffsetsHolder* holder) {
  std::uniform_real_distribution<double> shift(-0.3, 0.3), unit(0.0, 1.0);
  holder->mesh = mesh;
  ASSERT_EQ(DArrayCreate(sizeof(OFFSETTRI_t), 64, &holder->offsets.triangles), 0);
  ASSERT_EQ(DArrayCreate(sizeof(OFFSETEDGE_t), 64, &holder->offsets.edges), 0);
  ASSERT_EQ(DArrayCreate(sizeof(OFFSETCIRCLE_t), 64, &holder->offsets.circles), 0);
  for (int32_t k = 0; k < mesh->triangleCount; ++k) {
    const OFFSETTRI_t record{&mesh->triangles[k], {shift(random), shift(random), shift(random)}, 0};
    ASSERT_EQ(DArrayAppend(&record, holder->offsets.triangles), 0);
  }
  for (int32_t k = 0; k < mesh->edgeCount; ++k) {
    if (unit(random) > 0.35) continue;
    MESHEDGE_t* edge = &mesh->edges[k];
    edge->flags |= MESH_EDGE_HAS_OFFSET;
    const double length = std::hypot(edge->vertB->x - edge->vertA->x, edge->vertB->y - edge->vertA->y);
    const float reach = static_cast<float>(0.1 + 0.3 * unit(random));
    const OFFSETEDGE_t record{edge, -reach, static_cast<float>(length) + reach, -reach, 0.5f * reach, 0};
    ASSERT_EQ(DArrayAppend(&record, holder->offsets.edges), 0);
  }
  for (int32_t k = 0; k < mesh->vertexCount; ++k) {
    if (unit(random) > 0.35) continue;
    MESHVERTEX_t* vertex = &mesh->vertices[k];
    vertex->flags |= MESH_VERTEX_HAS_OFFSET;
    const OFFSETCIRCLE_t record{vertex, static_cast<float>(vertex->x + shift(random)),
                                static_cast<float>(vertex->y + shift(random)), static_cast<float>(0.4 * unit(random)),
                                0};
    ASSERT_EQ(DArrayAppend(&record, holder->offsets.circles), 0);
  }
  mesh->offsets = &holder->offsets;
}

// All items of one kind of a mesh, in array order.
std::vector<void*> ItemsOf(MESH_t* mesh, int32_t kind) {
  std::vector<void*> items;
  const auto records = [&](const DARRAY_t* array) {
    if (array == nullptr) return;
    for (int32_t k = 0; k < array->count; ++k) items.push_back(DArrayGet(array, k));
  };
  switch (kind) {
    case GRID_ITEM_VERTEX:
      for (int32_t k = 0; k < mesh->vertexCount; ++k) items.push_back(&mesh->vertices[k]);
      break;
    case GRID_ITEM_EDGE:
      for (int32_t k = 0; k < mesh->edgeCount; ++k) items.push_back(&mesh->edges[k]);
      break;
    case GRID_ITEM_TRIANGLE:
      for (int32_t k = 0; k < mesh->triangleCount; ++k) items.push_back(&mesh->triangles[k]);
      break;
    default:
      if (mesh->offsets == nullptr) break;
      records(kind == GRID_ITEM_OFFSET_TRIANGLE ? mesh->offsets->triangles
              : kind == GRID_ITEM_OFFSET_EDGE   ? mesh->offsets->edges
                                                : mesh->offsets->circles);
  }
  return items;
}

constexpr int32_t kAllKinds[6] = {GRID_ITEM_VERTEX,          GRID_ITEM_EDGE,        GRID_ITEM_TRIANGLE,
                                  GRID_ITEM_OFFSET_TRIANGLE, GRID_ITEM_OFFSET_EDGE, GRID_ITEM_OFFSET_CIRCLE};

POINT3_t At(const MESHVERTEX_t* v) { return {v->x, v->y, v->z}; }

double SegmentDistance(const POINT3_t& p, const POINT3_t& a, const POINT3_t& b) {
  POINT3_t foot;
  double t, d;
  CvClosestPointOnSegment2D(&p, &a, &b, &foot, &t, &d);
  return d;
}

bool NearTriangle(const POINT3_t& centre, const POINT3_t t[3], double radius) {
  for (int k = 0; k < 3; ++k) {
    if (SegmentDistance(centre, t[k], t[(k + 1) % 3]) <= radius) return true;
  }
  int32_t inside = 0;
  TriPointInTriangle2D(&centre, t, &inside);
  return inside != 0;
}

bool ZMisses(const GRID_t* grid, double low, double high) {
  return low > grid->zMax + 1e-14 || high < grid->zMin - 1e-14;
}

// Whether a cell lies in the span of cells an item's XY box [lo, hi] is
// looked for in (one cell further where the box ends within 1e-6 of a border).
bool InSpan(const GRID_t* grid, int32_t i, int32_t j, const POINT3_t& lo, const POINT3_t& hi) {
  const auto first = [&](double v, double origin) {
    return std::max(0.0, std::trunc((v - origin) / grid->cell - 1e-6));
  };
  const auto last = [&](double v, double origin) { return std::trunc((v - origin) / grid->cell + 1e-6); };
  return i >= first(lo.x, grid->xMin) && i <= last(hi.x, grid->xMin) && j >= first(lo.y, grid->yMin) &&
         j <= last(hi.y, grid->yMin);
}

// Brute force over every cell: whether the insertion rules put the item into
// the cell at (i, j): a cell of the item's span whose centre lies within R.
bool BelongsTo(const GRID_t* grid, int32_t kind, void* item, int32_t i, int32_t j) {
  const POINT3_t centre{grid->xMin + (i + 0.5) * grid->cell, grid->yMin + (j + 0.5) * grid->cell, 0};
  const double R = std::sqrt(2.1) * grid->cell / 2 + 1e-6;
  const auto spanOf = [&](const POINT3_t* points, int count) {
    POINT3_t lo = points[0], hi = points[0];
    for (int k = 1; k < count; ++k) {
      lo = {std::min(lo.x, points[k].x), std::min(lo.y, points[k].y), std::min(lo.z, points[k].z)};
      hi = {std::max(hi.x, points[k].x), std::max(hi.y, points[k].y), std::max(hi.z, points[k].z)};
    }
    return std::make_pair(lo, hi);
  };
  switch (kind) {
    case GRID_ITEM_VERTEX: {
      const auto* v = static_cast<MESHVERTEX_t*>(item);
      if ((v->flags & MESH_REMOVED) || ZMisses(grid, v->z, v->z)) return false;
      const int32_t ci = std::clamp(static_cast<int32_t>((v->x - grid->xMin) / grid->cell - 1e-6), 0, grid->nx - 1);
      const int32_t cj = std::clamp(static_cast<int32_t>((v->y - grid->yMin) / grid->cell - 1e-6), 0, grid->ny - 1);
      return ci == i && cj == j;
    }
    case GRID_ITEM_EDGE: {
      const auto* e = static_cast<MESHEDGE_t*>(item);
      if ((e->flags & MESH_REMOVED) || !(e->flags & MESH_EDGE_HAS_OFFSET)) return false;
      const POINT3_t ends[2] = {At(e->vertA), At(e->vertB)};
      const auto [lo, hi] = spanOf(ends, 2);
      if (ZMisses(grid, lo.z, hi.z) || !InSpan(grid, i, j, lo, hi)) return false;
      return SegmentDistance(centre, ends[0], ends[1]) <= R;
    }
    case GRID_ITEM_TRIANGLE:
    case GRID_ITEM_OFFSET_TRIANGLE: {
      const MESHTRI_t* triangle =
          kind == GRID_ITEM_TRIANGLE ? static_cast<MESHTRI_t*>(item) : static_cast<OFFSETTRI_t*>(item)->triangle;
      if (triangle->flags & MESH_REMOVED) return false;
      MESHVERTEX_t* v[3];
      EXPECT_EQ(MeshTriangleGetVertices(triangle, v), 0);
      const POINT3_t shift = kind == GRID_ITEM_TRIANGLE ? POINT3_t{0, 0, 0} : static_cast<OFFSETTRI_t*>(item)->offset;
      const POINT3_t t[3] = {MathAdd(At(v[0]), shift), MathAdd(At(v[1]), shift), MathAdd(At(v[2]), shift)};
      const auto [lo, hi] = spanOf(t, 3);
      if (ZMisses(grid, lo.z, hi.z) || !InSpan(grid, i, j, lo, hi)) return false;
      return NearTriangle(centre, t, R);
    }
    case GRID_ITEM_OFFSET_EDGE: {
      POINT3_t p[4];
      EXPECT_EQ(OffsetGeomEdgeGetCorners(static_cast<OFFSETEDGE_t*>(item), p), 0);
      const auto [lo, hi] = spanOf(p, 4);
      if (!InSpan(grid, i, j, lo, hi)) return false;
      const POINT3_t first[3] = {p[0], p[1], p[3]}, second[3] = {p[2], p[3], p[0]};
      return NearTriangle(centre, first, R) || NearTriangle(centre, second, R);
    }
    default: {
      const auto* c = static_cast<OFFSETCIRCLE_t*>(item);
      const double r = c->radius;
      if (!InSpan(grid, i, j, {c->centreX - r, c->centreY - r, 0}, {c->centreX + r, c->centreY + r, 0})) return false;
      const double dx = centre.x - c->centreX, dy = centre.y - c->centreY;
      return dx * dx + dy * dy < (R + r) * (R + r) + 1e-14;
    }
  }
}

// Whether the segment query hands the item out once it is in a visited cell.
bool PassesQuery(int32_t kind, void* item, const POINT3_t& p0, const POINT3_t& p1) {
  const auto straddles = [&](const POINT3_t* corners, int count) {
    int32_t first;
    CvPointSide2D(&p0, &p1, &corners[0], &first);
    for (int k = 1; k < count; ++k) {
      int32_t side;
      CvPointSide2D(&p0, &p1, &corners[k], &side);
      if (side != first) return true;
    }
    return first == 0;
  };
  switch (kind) {
    case GRID_ITEM_VERTEX: return (static_cast<MESHVERTEX_t*>(item)->flags & MESH_VERTEX_HAS_OFFSET) != 0;
    case GRID_ITEM_EDGE:
    case GRID_ITEM_TRIANGLE: return true;  // the insertion already asked for live items
    case GRID_ITEM_OFFSET_TRIANGLE: {
      POINT3_t corners[3], moved[3];
      EXPECT_EQ(OffsetGeomTriangleGetPoints(static_cast<OFFSETTRI_t*>(item), corners, moved), 0);
      return straddles(moved, 3);
    }
    case GRID_ITEM_OFFSET_EDGE: {
      POINT3_t corners[4];
      EXPECT_EQ(OffsetGeomEdgeGetCorners(static_cast<OFFSETEDGE_t*>(item), corners), 0);
      return straddles(corners, 4);
    }
    default: {
      const auto* c = static_cast<OFFSETCIRCLE_t*>(item);
      return SegmentDistance({c->centreX, c->centreY, 0}, p0, p1) <= c->radius + 1e-6;
    }
  }
}

using HitSet = std::set<std::pair<int32_t, void*>>;

HitSet BruteForceHits(const GRID_t* grid, MESH_t* mesh, const POINT3_t& p0, const POINT3_t& p1) {
  const double R = std::sqrt(2.1) * grid->cell / 2 + 1e-6;
  const auto index = [&](double value, int32_t n) { return std::clamp(static_cast<int32_t>(value), 0, n - 1); };
  const int32_t i0 = index((std::min(p0.x, p1.x) - grid->xMin) / grid->cell, grid->nx);
  const int32_t i1 = std::max(i0, index((std::max(p0.x, p1.x) - grid->xMin) / grid->cell, grid->nx));
  const int32_t j0 = index((std::min(p0.y, p1.y) - grid->yMin) / grid->cell, grid->ny);
  const int32_t j1 = std::max(j0, index((std::max(p0.y, p1.y) - grid->yMin) / grid->cell, grid->ny));
  std::vector<std::pair<int32_t, int32_t>> looked;
  for (int32_t i = i0; i <= i1; ++i) {
    for (int32_t j = j0; j <= j1; ++j) {
      const POINT3_t centre{grid->xMin + (i + 0.5) * grid->cell, grid->yMin + (j + 0.5) * grid->cell, 0};
      if (SegmentDistance(centre, p0, p1) <= R) looked.push_back({i, j});
    }
  }
  HitSet expected;
  for (int32_t kind : kAllKinds) {
    for (void* item : ItemsOf(mesh, kind)) {
      const bool inLooked = std::any_of(looked.begin(), looked.end(),
                                        [&](const auto& c) { return BelongsTo(grid, kind, item, c.first, c.second); });
      if (inLooked && PassesQuery(kind, item, p0, p1)) expected.insert({kind, item});
    }
  }
  return expected;
}

HitSet HitsOf(const ARRAY_t* hits) {
  HitSet set;
  const auto* records = static_cast<const GRIDHIT_t*>(hits->data);
  for (int32_t k = 0; k < hits->count; ++k) {
    EXPECT_EQ(records[k].value0, 0.0);
    EXPECT_EQ(records[k].value1, 0.0);
    EXPECT_TRUE(set.insert({records[k].kind, records[k].item}).second) << "an item handed out twice";
  }
  return set;
}

int32_t MarkedItems(MESH_t* mesh) {
  int32_t marked = 0;
  for (int32_t kind : kAllKinds) {
    for (void* item : ItemsOf(mesh, kind)) {
      uint32_t flags = 0, bit = MESH_VISITED;
      switch (kind) {
        case GRID_ITEM_VERTEX: flags = static_cast<MESHVERTEX_t*>(item)->flags; break;
        case GRID_ITEM_EDGE: flags = static_cast<MESHEDGE_t*>(item)->flags; break;
        case GRID_ITEM_TRIANGLE: flags = static_cast<MESHTRI_t*>(item)->flags; break;
        case GRID_ITEM_OFFSET_TRIANGLE: flags = static_cast<OFFSETTRI_t*>(item)->flags, bit = OFFSET_MARKED; break;
        case GRID_ITEM_OFFSET_EDGE: flags = static_cast<OFFSETEDGE_t*>(item)->flags, bit = OFFSET_MARKED; break;
        default: flags = static_cast<OFFSETCIRCLE_t*>(item)->flags, bit = OFFSET_MARKED;
      }
      if (flags & bit) ++marked;
    }
  }
  return marked;
}

// Whether the XY segments ab and cd meet (touching included).
bool SegmentsMeet(const POINT3_t& a, const POINT3_t& b, const POINT3_t& c, const POINT3_t& d) {
  const auto cross = [](const POINT3_t& o, const POINT3_t& p, const POINT3_t& q) {
    return (p.x - o.x) * (q.y - o.y) - (p.y - o.y) * (q.x - o.x);
  };
  const double d1 = cross(c, d, a), d2 = cross(c, d, b), d3 = cross(a, b, c), d4 = cross(a, b, d);
  return d1 * d2 <= 0 && d3 * d4 <= 0 && std::max(a.x, b.x) >= std::min(c.x, d.x) &&
         std::max(c.x, d.x) >= std::min(a.x, b.x) && std::max(a.y, b.y) >= std::min(c.y, d.y) &&
         std::max(c.y, d.y) >= std::min(a.y, b.y);
}

struct SoupScene {
  std::mt19937 random{7};
  MESH_t* mesh = nullptr;
  GeomHolder geom{nullptr};
  OffsetsHolder offsets;
  GridHolder grid;
  SoupScene() {
    mesh = MeshSoupOf(RandomSoup(random, 300, 10.0, 3.0, 0.6));
    geom.geom = GeomOfMeshes({mesh});
    HangRandomOffsets(random, mesh, &offsets);
    for (int32_t k = 0; k < mesh->triangleCount; k += 17) mesh->triangles[k].flags |= MESH_REMOVED;
    BOX_t box = geom.geom->box;
    EXPECT_EQ(GridBuild(0x111111, geom.geom, &box, 0.5, &grid.grid), 0);
  }
};

TEST(GridCreate, SizingTable) {
  struct Case {
    BOX_t box;
    double cell;
    double cellOut;
    int32_t nx, ny;
  };
  const Case cases[] = {
      {Box(0, 0, 0, 1000, 10, 1), 0.1, 2.0, 502, 7},                // 500 cells at most
      {Box(0, 0, 0, 1000, 1000, 1), 0.1, 4000.0 / 1500, 377, 377},  // (dx + dy) / cell <= 750
      {Box(0, 0, 0, 10.00000000001, 0.5, 1), 1.0, 1.0, 13, 3},      // remainder above 1e-14
      {Box(0, 0, 0, 10.000000000000002, 0.5, 1), 1.0, 1.0, 12, 3},  // below it
      {Box(0, 0, 0, 10, 0.5, 1), 1.0, 1.0, 12, 3},                  // exact
      {Box(3, 3, 0, 3, 3, 0), 1.0, 1.0, 2, 2},                      // a point
      {Box(3, 3, 0, 3, 9, 0), -1.0, 12.0 / 1500, 2, 752},           // no cell asked for
  };
  for (const Case& c : cases) {
    GridHolder holder;
    ASSERT_EQ(GridCreate(GRID_ITEM_TRIANGLE, nullptr, &c.box, c.cell, nullptr, &holder.grid), 0);
    const GRID_t* grid = holder.grid;
    EXPECT_DOUBLE_EQ(grid->cell, c.cellOut) << c.box.maxX;
    EXPECT_EQ(grid->nx, c.nx) << c.box.maxX;
    EXPECT_EQ(grid->ny, c.ny) << c.box.maxX;
    EXPECT_EQ(grid->xMin, c.box.minX - grid->cell);
    EXPECT_EQ(grid->yMax, c.box.maxY + grid->cell);
    // Without a geometry or range, Z is the box's grown by two cells.
    EXPECT_EQ(grid->zMin, c.box.minZ - 2 * grid->cell);
    EXPECT_EQ(grid->kinds, GRID_ITEM_TRIANGLE);
    EXPECT_NE(grid->cells[0].triangles, nullptr);
    EXPECT_EQ(grid->cells[0].vertices, nullptr);
    EXPECT_EQ(grid->cells[0].triangles->blockSize, 20);
  }
}

TEST(GridCreate, ZRangeAndListBlocksFromTheGeometry) {
  std::mt19937 random(3);
  GeomHolder geom(GeomOfMeshes({MeshSoupOf(RandomSoup(random, 2000, 4.0, 7.0, 0.2))}));
  const BOX_t box = Box(0, 0, 0, 4, 4, 0);
  GridHolder fromGeom, fromRange;
  ASSERT_EQ(GridCreate(GRID_ITEM_VERTEX | GRID_ITEM_EDGE, geom.geom, &box, 1.0, nullptr, &fromGeom.grid), 0);
  EXPECT_EQ(fromGeom.grid->zMin, geom.geom->box.minZ);
  EXPECT_EQ(fromGeom.grid->zMax, geom.geom->box.maxZ);
  EXPECT_EQ(fromGeom.grid->geom, geom.geom);
  // (20 + 2000) / 36 cells = 56.
  EXPECT_EQ(fromGeom.grid->cells[35].edges->blockSize, 56);
  EXPECT_EQ(fromGeom.grid->cells[35].vertices->blockSize, 56);
  const double range[2] = {-1, 2};
  ASSERT_EQ(GridCreate(GRID_ITEM_EDGE, geom.geom, &box, 1.0, range, &fromRange.grid), 0);
  EXPECT_EQ(fromRange.grid->zMin, -1);
  EXPECT_EQ(fromRange.grid->zMax, 2);

  // Over two points: the geometry's Z range, or the box rule without one.
  GridHolder overPoints, withoutGeom;
  const POINT3_t p0{3, 1, 5}, p1{1, 2, -5};
  ASSERT_EQ(GridCreateOverPoints(0, geom.geom, &p0, &p1, 0.5, &overPoints.grid), 0);
  EXPECT_EQ(overPoints.grid->xMin, 0.5);
  EXPECT_EQ(overPoints.grid->zMax, geom.geom->box.maxZ);
  ASSERT_EQ(GridCreateOverPoints(0, nullptr, &p0, &p1, 0.5, &withoutGeom.grid), 0);
  EXPECT_EQ(withoutGeom.grid->zMin, -1.0);
  EXPECT_EQ(withoutGeom.grid->zMax, 1.0);
}

TEST(GridCreate, BadBoxesAndCellsAndFailedAllocations) {
  ScopedErrorRecorder recorder;
  AllocHookGuard guard;
  const double nan = std::nan("");
  const BOX_t bad[] = {Box(3, 3, 0, 3, 3, 0), Box(1, 0, 0, 0, 1, 1), Box(0, nan, 0, 1, 1, 1),
                       Box(0, 0, 0, INFINITY, 1, 1), Box(DBL_MAX, DBL_MAX, DBL_MAX, -DBL_MAX, -DBL_MAX, -DBL_MAX)};
  for (const BOX_t& box : bad) {
    for (double cell : {0.0, -1.0}) {
      GRID_t* grid = nullptr;
      EXPECT_EQ(GridCreate(GRID_ITEM_VERTEX, nullptr, &box, cell, nullptr, &grid), -2);
      EXPECT_EQ(GridCreatePlain(&box, cell, &grid), -2);
      EXPECT_EQ(grid, nullptr);
    }
  }
  GRID_t* untouched = reinterpret_cast<GRID_t*>(&recorder);
  EXPECT_EQ(GridCreate(GRID_ITEM_VERTEX, nullptr, nullptr, 1.0, nullptr, &untouched), 0);
  EXPECT_EQ(GridCreatePlain(nullptr, 1.0, &untouched), 0);
  EXPECT_EQ(GridBuild(GRID_ITEM_VERTEX, nullptr, nullptr, 1.0, &untouched), 0);
  EXPECT_EQ(untouched, reinterpret_cast<GRID_t*>(&recorder));
  const BOX_t box = Box(0, 0, 0, 3, 2, 1);
  EXPECT_EQ(GridCreate(GRID_ITEM_VERTEX, nullptr, &box, 1.0, nullptr, nullptr), -2);
  // Every allocation of a grid with lists failing in turn: nothing made.
  for (int64_t failing = 1;; ++failing) {
    GridHolder holder;
    AllocFailAt(failing);
    const int32_t code =
        GridCreate(GRID_ITEM_VERTEX | GRID_ITEM_OFFSET_CIRCLE, nullptr, &box, 1.0, nullptr, &holder.grid);
    AllocFailAt(0);
    if (code == 0) break;
    EXPECT_EQ(code, -7);
    EXPECT_EQ(holder.grid, nullptr);
  }
}

TEST(GridCreatePlain, AtMostAHundredCellsAndNoLists) {
  GridHolder holder;
  const BOX_t box = Box(0, 0, 0, 1000, 10, 0);
  ASSERT_EQ(GridCreatePlain(&box, 0.1, &holder.grid), 0);
  EXPECT_EQ(holder.grid->cell, 10.0);
  EXPECT_EQ(holder.grid->nx, 102);
  EXPECT_EQ(holder.grid->ny, 3);
  EXPECT_EQ(holder.grid->kinds, 0);
  EXPECT_EQ(holder.grid->geom, nullptr);
  for (int32_t k = 0; k < 306; ++k) EXPECT_EQ(holder.grid->cells[k].triangles, nullptr);
}

// Every cell's lists hold exactly the items the brute-force rule puts there,
// in the order of insertion.
void ExpectCellsOfTheRule(const GRID_t* grid, MESH_t* mesh) {
  for (int32_t kind : kAllKinds) {
    for (int32_t i = 0; i < grid->nx; ++i) {
      for (int32_t j = 0; j < grid->ny; ++j) {
        GRIDCELL_t* cell = &grid->cells[i * grid->ny + j];
        DPTRARRAY_t* list = kind == GRID_ITEM_VERTEX            ? cell->vertices
                            : kind == GRID_ITEM_EDGE            ? cell->edges
                            : kind == GRID_ITEM_TRIANGLE        ? cell->triangles
                            : kind == GRID_ITEM_OFFSET_TRIANGLE ? cell->offsetTriangles
                            : kind == GRID_ITEM_OFFSET_EDGE     ? cell->offsetEdges
                                                                : cell->offsetCircles;
        std::vector<void*> listed;
        for (int32_t k = 0; list != nullptr && k < list->count; ++k) listed.push_back(DArrayPtrGet(list, k));
        std::vector<void*> expected;
        for (void* item : ItemsOf(mesh, kind)) {
          if (BelongsTo(grid, kind, item, i, j)) expected.push_back(item);
        }
        ASSERT_EQ(listed, expected) << kind << " " << i << " " << j;  // insertion order too
      }
    }
  }
}

TEST(GridInsert, EveryItemGoesIntoExactlyTheCellsOfTheRule) {
  SoupScene scene;
  EXPECT_EQ(scene.grid.grid->kinds, 0x111111);
  ExpectCellsOfTheRule(scene.grid.grid, scene.mesh);
}

// Items mostly inside one cell each (put there without the near test), and a
// grid over the middle of the soup only: the items beyond its border, within
// a cell of it or farther, still go only where the rule puts them.
TEST(GridInsert, ItemsInsideOneCellAndBeyondTheBorderFollowTheRule) {
  std::mt19937 random(31);
  MESH_t* mesh = MeshSoupOf(RandomSoup(random, 400, 10.0, 3.0, 0.05));
  GeomHolder geom{GeomOfMeshes({mesh})};
  OffsetsHolder offsets;
  HangRandomOffsets(random, mesh, &offsets);
  GridHolder grid;
  BOX_t box = Box(4.5, 2.7, 0, 5.5, 7.3, 3);
  ASSERT_EQ(GridBuild(0x111111, geom.geom, &box, 2.0, &grid.grid), 0);
  // The soup, over 0 to 10, reaches more than a cell beyond the grid in X,
  // less than one in Y.
  ASSERT_GT(grid.grid->xMin, grid.grid->cell);
  ASSERT_LT(grid.grid->yMin, grid.grid->cell);
  ExpectCellsOfTheRule(grid.grid, mesh);
}

// Triangles whose first two sides meet in each of the four ways (either side
// either way round): every offset record still goes into exactly the cells
// of its moved corners as MeshTriangleGetVertices orders them.
TEST(GridInsert, OffsetTrianglesWhoseSidesMeetEveryWay) {
  std::mt19937 random(53);
  MESH_t* mesh = MeshSoupOf(RandomSoup(random, 160, 10.0, 3.0, 1.5));
  GeomHolder geom{GeomOfMeshes({mesh})};
  OffsetsHolder offsets;
  HangRandomOffsets(random, mesh, &offsets);
  std::set<std::pair<bool, bool>> ways;
  for (int32_t k = 0; k < mesh->triangleCount; ++k) {
    MESHTRI_t& triangle = mesh->triangles[k];
    if ((k & 1) != 0) std::swap(triangle.e0->vertA, triangle.e0->vertB);
    if ((k & 2) != 0) std::swap(triangle.e1->vertA, triangle.e1->vertB);
    ways.insert({triangle.e0->vertB == triangle.e1->vertA || triangle.e0->vertB == triangle.e1->vertB,
                 triangle.e1->vertA == triangle.e0->vertA || triangle.e1->vertA == triangle.e0->vertB});
  }
  EXPECT_EQ(ways.size(), 4u);
  GridHolder grid;
  BOX_t box = geom.geom->box;
  ASSERT_EQ(GridBuild(0x111111, geom.geom, &box, 0.5, &grid.grid), 0);
  ExpectCellsOfTheRule(grid.grid, mesh);
}

TEST(GridCollectAlongSegment, EqualsTheBruteForceSelectionAndLeavesNoMark) {
  SoupScene scene;
  GRID_t* grid = scene.grid.grid;
  std::uniform_real_distribution<double> place(-2.0, 12.0), step(-1.5, 1.5);
  ARRAY_t* hits = nullptr;
  ASSERT_EQ(ArrayCreate(sizeof(GRIDHIT_t), 4, 4, &hits), 0);
  int32_t nonEmpty = 0;
  for (int round = 0; round < 300; ++round) {
    const POINT3_t p0{place(scene.random), place(scene.random), 0};
    const POINT3_t p1 = round % 3 == 0 ? POINT3_t{place(scene.random), place(scene.random), 0}
                                       : POINT3_t{p0.x + step(scene.random), p0.y + step(scene.random), 0};
    ASSERT_EQ(ArrayClear(hits), 0);
    ASSERT_EQ(GridCollectAlongSegment(0x111111, &p0, &p1, grid, hits), 0);
    const HitSet found = HitsOf(hits);
    ASSERT_EQ(found, BruteForceHits(grid, scene.mesh, p0, p1)) << round;
    ASSERT_EQ(MarkedItems(scene.mesh), 0) << round;
    nonEmpty += found.empty() ? 0 : 1;
    // A live triangle whose XY shape the segment crosses is never missed.
    for (int32_t k = 0; k < scene.mesh->triangleCount; ++k) {
      MESHTRI_t* triangle = &scene.mesh->triangles[k];
      if (triangle->flags & MESH_REMOVED) continue;
      MESHVERTEX_t* v[3];
      ASSERT_EQ(MeshTriangleGetVertices(triangle, v), 0);
      const POINT3_t t[3] = {At(v[0]), At(v[1]), At(v[2])};
      int32_t inside = 0;
      TriPointInTriangle2D(&p0, t, &inside);
      const bool crossed = inside || SegmentsMeet(p0, p1, t[0], t[1]) || SegmentsMeet(p0, p1, t[1], t[2]) ||
                           SegmentsMeet(p0, p1, t[2], t[0]);
      if (crossed) {
        EXPECT_TRUE(found.count({GRID_ITEM_TRIANGLE, triangle})) << round << " " << k;
      }
    }
  }
  EXPECT_GT(nonEmpty, 200);
  // Kinds asked for alone give the matching part of the whole.
  const POINT3_t p0{1, 1, 0}, p1{9, 8, 0};
  ASSERT_EQ(ArrayClear(hits), 0);
  ASSERT_EQ(GridCollectAlongSegment(GRID_ITEM_OFFSET_EDGE, &p0, &p1, grid, hits), 0);
  HitSet edgesOnly;
  for (const auto& hit : BruteForceHits(grid, scene.mesh, p0, p1)) {
    if (hit.first == GRID_ITEM_OFFSET_EDGE) edgesOnly.insert(hit);
  }
  EXPECT_EQ(HitsOf(hits), edgesOnly);
  ArrayFree(hits);
}

// Lines through the corners of offset quads and moved triangles, and a
// hair beside them, are where a shortcut of the corner test would show.
TEST(GridCollectAlongSegment, LinesGrazingOffsetCornersGiveTheBruteForceSelection) {
  SoupScene scene;
  GRID_t* grid = scene.grid.grid;
  std::uniform_real_distribution<double> angle(0.0, M_PI), reach(0.5, 3.0);
  ARRAY_t* hits = nullptr;
  ASSERT_EQ(ArrayCreate(sizeof(GRIDHIT_t), 4, 4, &hits), 0);
  std::vector<POINT3_t> corners;
  const std::vector<void*> quads = ItemsOf(scene.mesh, GRID_ITEM_OFFSET_EDGE);
  for (size_t k = 0; k < quads.size(); k += 13) {
    POINT3_t c[4];
    ASSERT_EQ(OffsetGeomEdgeGetCorners(static_cast<OFFSETEDGE_t*>(quads[k]), c), 0);
    corners.insert(corners.end(), c, c + 4);
  }
  const std::vector<void*> triangles = ItemsOf(scene.mesh, GRID_ITEM_OFFSET_TRIANGLE);
  for (size_t k = 0; k < triangles.size(); k += 29) {
    POINT3_t c[3], moved[3];
    ASSERT_EQ(OffsetGeomTriangleGetPoints(static_cast<OFFSETTRI_t*>(triangles[k]), c, moved), 0);
    corners.insert(corners.end(), moved, moved + 3);
  }
  ASSERT_GT(corners.size(), 80u);
  for (size_t k = 0; k < corners.size(); ++k) {
    const double a = angle(scene.random), before = reach(scene.random), after = reach(scene.random);
    const POINT3_t along{std::cos(a), std::sin(a), 0}, across{-along.y, along.x, 0};
    for (double beside : {0.0, 1e-9, -1e-6}) {
      const POINT3_t on{corners[k].x + beside * across.x, corners[k].y + beside * across.y, 0};
      const POINT3_t p0{on.x - before * along.x, on.y - before * along.y, 0};
      const POINT3_t p1{on.x + after * along.x, on.y + after * along.y, 0};
      ASSERT_EQ(ArrayClear(hits), 0);
      ASSERT_EQ(GridCollectAlongSegment(0x111111, &p0, &p1, grid, hits), 0);
      ASSERT_EQ(HitsOf(hits), BruteForceHits(grid, scene.mesh, p0, p1)) << k << " " << beside;
    }
  }
  ArrayFree(hits);
}

TEST(GridCollectAlongSegment, AFailedAppendClearsTheMarksItSet) {
  SoupScene scene;
  AllocHookGuard guard;
  ScopedErrorRecorder recorder;
  const POINT3_t p0{0.5, 0.5, 0}, p1{9.5, 9.0, 0};
  const HitSet expected = BruteForceHits(scene.grid.grid, scene.mesh, p0, p1);
  ASSERT_GT(expected.size(), 20u);
  for (int64_t failing : {1, 2, 5}) {
    ARRAY_t* hits = nullptr;
    ASSERT_EQ(ArrayCreate(sizeof(GRIDHIT_t), 1, 1, &hits), 0);
    AllocFailAt(failing);
    EXPECT_EQ(GridCollectAlongSegment(0x111111, &p0, &p1, scene.grid.grid, hits), -7);
    AllocFailAt(0);
    EXPECT_EQ(MarkedItems(scene.mesh), 0) << failing;
    ASSERT_EQ(ArrayClear(hits), 0);
    ASSERT_EQ(GridCollectAlongSegment(0x111111, &p0, &p1, scene.grid.grid, hits), 0);
    EXPECT_EQ(HitsOf(hits), expected);
    ArrayFree(hits);
  }
}

TEST(GridCollectAlongSegment, VertexRulesAndRefusals) {
  ScopedErrorRecorder recorder;
  // Two vertices of offset circles' meshes: one with the offset bit, one
  // without (and marked beforehand: the query leaves its mark alone).
  GeomHolder geom(GeomOfMeshes({MeshSoupOf({{POINT3_t{1, 1, 0}, POINT3_t{2, 1, 0}, POINT3_t{1, 2, 0}}})}));
  MESH_t* mesh = *static_cast<MESH_t**>(geom.geom->meshes->first->data);
  mesh->vertices[0].flags |= MESH_VERTEX_HAS_OFFSET;
  mesh->vertices[1].flags |= MESH_VISITED;
  GridHolder grid;
  const BOX_t box = Box(0, 0, -1, 3, 3, 1);
  ASSERT_EQ(GridBuild(GRID_ITEM_VERTEX, geom.geom, &box, 1.0, &grid.grid), 0);
  ARRAY_t* hits = nullptr;
  ASSERT_EQ(ArrayCreate(sizeof(GRIDHIT_t), 4, 4, &hits), 0);
  const POINT3_t p0{0, 0, 0}, p1{3, 3, 0};
  for (int twice = 0; twice < 2; ++twice) {
    ASSERT_EQ(ArrayClear(hits), 0);
    ASSERT_EQ(GridCollectAlongSegment(GRID_ITEM_VERTEX, &p0, &p1, grid.grid, hits), 0);
    ASSERT_EQ(hits->count, 1);
    EXPECT_EQ(static_cast<GRIDHIT_t*>(hits->data)[0].item, &mesh->vertices[0]);
    EXPECT_EQ(static_cast<GRIDHIT_t*>(hits->data)[0].kind, GRID_ITEM_VERTEX);
    EXPECT_EQ(mesh->vertices[0].flags & MESH_VISITED, 0u);
    EXPECT_NE(mesh->vertices[1].flags & MESH_VISITED, 0u);
  }
  // A vertex on a cell border sits in the lower cell; one below the range in none.
  EXPECT_EQ(grid.grid->xMin, -1.0);
  EXPECT_EQ(grid.grid->cells[1 * grid.grid->ny + 1].vertices->count, 1);  // x = 1 is the border of columns 1 and 2
  EXPECT_EQ(DArrayPtrGet(grid.grid->cells[1 * grid.grid->ny + 1].vertices, 0), &mesh->vertices[0]);
  mesh->vertices[2].z = geom.geom->box.minZ - 2e-14;
  ASSERT_EQ(GridBuild(GRID_ITEM_VERTEX, geom.geom, &box, 1.0, &grid.grid), 0);
  int32_t listed = 0;
  for (int32_t c = 0; c < grid.grid->nx * grid.grid->ny; ++c) {
    listed += grid.grid->cells[c].vertices == nullptr ? 0 : grid.grid->cells[c].vertices->count;
  }
  EXPECT_EQ(listed, 2);

  EXPECT_EQ(GridCollectAlongSegment(GRID_ITEM_VERTEX, nullptr, &p1, grid.grid, hits), -2);
  ARRAY_t* wrongSize = nullptr;
  ASSERT_EQ(ArrayCreate(8, 4, 4, &wrongSize), 0);
  EXPECT_EQ(GridCollectAlongSegment(GRID_ITEM_VERTEX, &p0, &p1, grid.grid, wrongSize), -2);
  EXPECT_EQ(MeshGridItemsClearVisited(nullptr), 0);
  // A NaN segment visits nothing and hands out nothing.
  const POINT3_t nanPoint{std::nan(""), 1, 0};
  ASSERT_EQ(ArrayClear(hits), 0);
  EXPECT_EQ(GridCollectAlongSegment(GRID_ITEM_VERTEX, &nanPoint, &p1, grid.grid, hits), 0);
  EXPECT_EQ(hits->count, 0);
  ArrayFree(hits);
  ArrayFree(wrongSize);
}

using HitList = std::vector<std::pair<int32_t, void*>>;

HitList HitListOf(const ARRAY_t* hits) {
  HitList list;
  const auto* records = static_cast<const GRIDHIT_t*>(hits->data);
  for (int32_t k = 0; k < hits->count; ++k) list.push_back({records[k].kind, records[k].item});
  return list;
}

// The memo's answers are the plain query's, in its order, for every line one
// memo serves: rows and columns (where boxes decide most items) through
// item corners, a hair and a box margin beside them, random ones, and
// oblique lines (where every item is tested as before).
TEST(GridCollectAlongSegmentByMemo, GivesThePlainQuerysHitsInItsOrder) {
  SoupScene scene;
  GRID_t* grid = scene.grid.grid;
  GRIDBOXMEMO_t* memo = nullptr;
  ASSERT_EQ(GridBoxMemoCreate(grid, &memo), 0);
  ARRAY_t* plain = nullptr;
  ARRAY_t* memoHits = nullptr;
  ASSERT_EQ(ArrayCreate(sizeof(GRIDHIT_t), 4, 4, &plain), 0);
  ASSERT_EQ(ArrayCreate(sizeof(GRIDHIT_t), 4, 4, &memoHits), 0);
  std::vector<POINT3_t> through;
  const std::vector<void*> quads = ItemsOf(scene.mesh, GRID_ITEM_OFFSET_EDGE);
  for (size_t k = 0; k < quads.size(); k += 5) {
    POINT3_t c[4];
    ASSERT_EQ(OffsetGeomEdgeGetCorners(static_cast<OFFSETEDGE_t*>(quads[k]), c), 0);
    through.push_back(c[k % 4]);
  }
  const std::vector<void*> triangles = ItemsOf(scene.mesh, GRID_ITEM_OFFSET_TRIANGLE);
  for (size_t k = 0; k < triangles.size(); k += 5) {
    POINT3_t c[3], moved[3];
    ASSERT_EQ(OffsetGeomTriangleGetPoints(static_cast<OFFSETTRI_t*>(triangles[k]), c, moved), 0);
    through.push_back(moved[k % 3]);
  }
  ASSERT_GT(through.size(), 80u);
  std::uniform_real_distribution<double> place(-2.0, 12.0);
  for (int k = 0; k < 50; ++k) through.push_back({place(scene.random), place(scene.random), 0});
  int32_t lines = 0, nonEmpty = 0;
  const auto compare = [&](const POINT3_t& p0, const POINT3_t& p1, int32_t kinds) {
    ASSERT_EQ(ArrayClear(plain), 0);
    ASSERT_EQ(ArrayClear(memoHits), 0);
    ASSERT_EQ(GridCollectAlongSegment(kinds, &p0, &p1, grid, plain), 0);
    ASSERT_EQ(GridCollectAlongSegmentByMemo(kinds, &p0, &p1, memo, memoHits), 0);
    ASSERT_EQ(HitListOf(memoHits), HitListOf(plain)) << p0.x << " " << p0.y << " " << p1.x << " " << p1.y;
    ASSERT_EQ(MarkedItems(scene.mesh), 0);
    ++lines;
    nonEmpty += plain->count > 0 ? 1 : 0;
  };
  for (size_t k = 0; k < through.size(); ++k) {
    const POINT3_t& c = through[k];
    for (double beside : {0.0, 1e-9, -1e-9, 1e-6, -1e-6, 2e-6, -2e-6}) {
      compare({-3, c.y + beside, 0}, {13, c.y + beside, 0}, 0x111111);  // a row
      compare({c.x + beside, 13, 0}, {c.x + beside, -3, 0}, 0x111111);  // a column, downwards
    }
    if (k % 7 == 0) {
      compare({c.x - 1, c.y - 0.3, 0}, {c.x + 2, c.y + 0.5, 0}, 0x111111);
      compare({c.x, c.y, 0}, {c.x + 5e-4, c.y, 0}, 0x111111);  // too short for the boxes
      compare({-3, c.y, 0}, {13, c.y, 0}, GRID_ITEM_OFFSET_EDGE | GRID_ITEM_OFFSET_CIRCLE);
    }
  }
  EXPECT_GT(nonEmpty, lines / 2);
  ScopedErrorRecorder recorder;
  const POINT3_t p0{0, 0, 0}, p1{1, 0, 0};
  EXPECT_EQ(GridCollectAlongSegmentByMemo(0x111111, nullptr, &p1, memo, memoHits), -2);
  EXPECT_EQ(GridCollectAlongSegmentByMemo(0x111111, &p0, &p1, nullptr, memoHits), -2);
  EXPECT_EQ(GridCollectAlongSegmentByMemo(0x111111, &p0, &p1, memo, nullptr), -2);
  GRIDBOXMEMO_t* none = nullptr;
  EXPECT_EQ(GridBoxMemoCreate(nullptr, &none), -2);
  EXPECT_EQ(none, nullptr);
  GridBoxMemoFree(&memo);
  EXPECT_EQ(memo, nullptr);
  GridBoxMemoFree(&memo);  // a null memo is left alone
  ArrayFree(plain);
  ArrayFree(memoHits);
}

// The stretch [low, high] of an offset item's corners (a circle's reach)
// along the unit direction from p0.
void ExtentAlongLine(int32_t kind, void* item, const POINT3_t& p0, const POINT3_t& unit, double* low, double* high) {
  POINT3_t c[4], moved[3];
  std::vector<POINT3_t> points;
  if (kind == GRID_ITEM_OFFSET_TRIANGLE) {
    ASSERT_EQ(OffsetGeomTriangleGetPoints(static_cast<OFFSETTRI_t*>(item), c, moved), 0);
    points.assign(moved, moved + 3);
  } else if (kind == GRID_ITEM_OFFSET_EDGE) {
    ASSERT_EQ(OffsetGeomEdgeGetCorners(static_cast<OFFSETEDGE_t*>(item), c), 0);
    points.assign(c, c + 4);
  } else if (kind == GRID_ITEM_OFFSET_CIRCLE) {
    const auto* circle = static_cast<const OFFSETCIRCLE_t*>(item);
    points.push_back({circle->centreX - circle->radius * unit.x, circle->centreY - circle->radius * unit.y, 0});
    points.push_back({circle->centreX + circle->radius * unit.x, circle->centreY + circle->radius * unit.y, 0});
  } else {  // a mesh element: unbounded here
    *low = -HUGE_VAL;
    *high = HUGE_VAL;
    return;
  }
  *low = HUGE_VAL;
  *high = -HUGE_VAL;
  for (const POINT3_t& p : points) {
    const double along = (p.x - p0.x) * unit.x + (p.y - p0.y) * unit.y;
    *low = std::min(*low, along);
    *high = std::max(*high, along);
  }
}

// The stretch [low, high] of an offset item's corners (a circle's reach)
// along axis (0 X, 1 Y).
void ExtentAlong(int32_t kind, void* item, int32_t axis, double* low, double* high) {
  const POINT3_t unit = axis == 0 ? POINT3_t{1, 0, 0} : POINT3_t{0, 1, 0};
  ExtentAlongLine(kind, item, {0, 0, 0}, unit, low, high);
}

// The memo keeps a frame for every offset edge hit with both ends, in the
// hits' order: its corners (OffsetEdgeFrameCorners) are the record's own bit
// for bit, along rows, columns and oblique lines, with windows too, also for
// the same edge met again in another cell or query; a failed query keeps
// none.
TEST(GridCollectAlongSegmentByMemo, HitFramesGiveTheEdgesCorners) {
  SoupScene scene;
  GRIDBOXMEMO_t* memo = nullptr;
  ASSERT_EQ(GridBoxMemoCreate(scene.grid.grid, &memo), 0);
  ARRAY_t* hits = nullptr;
  ASSERT_EQ(ArrayCreate(sizeof(GRIDHIT_t), 4, 4, &hits), 0);
  int32_t framed = 0;
  const auto check = [&](const POINT3_t& p0, const POINT3_t& p1, const std::vector<double>* windows) {
    ASSERT_EQ(ArrayClear(hits), 0);
    if (windows == nullptr) {
      ASSERT_EQ(GridCollectAlongSegmentByMemo(0x111111, &p0, &p1, memo, hits), 0);
    } else {
      const auto count = static_cast<int32_t>(windows->size() / 2);
      ASSERT_EQ(GridCollectAlongSegmentByMemoWithin(0x111111, &p0, &p1, windows->data(), count, memo, hits), 0);
    }
    int32_t count = -1;
    const GRIDEDGEHITFRAME_t* frames = GridBoxMemoHitFrames(memo, &count);
    int32_t next = 0;
    for (int32_t k = 0; k < hits->count; ++k) {
      const GRIDHIT_t& hit = static_cast<const GRIDHIT_t*>(hits->data)[k];
      if (hit.kind != GRID_ITEM_OFFSET_EDGE) continue;
      const auto* record = static_cast<const OFFSETEDGE_t*>(hit.item);
      POINT3_t own[4], made[4];
      ASSERT_EQ(OffsetGeomEdgeGetCorners(record, own), 0);
      ASSERT_LT(next, count);
      ASSERT_EQ(frames[next].record, record);
      OffsetEdgeFrameCorners(*frames[next].frame, *record, made);
      EXPECT_EQ(std::memcmp(own, made, sizeof(own)), 0) << k;
      ++next;
    }
    EXPECT_EQ(next, count);
    framed += count;
  };
  const std::vector<double> windows = {1.0, 2.5, 6.0, 9.0};
  for (double at = -1.0; at < 11.0; at += 0.37) {
    check({-3, at, 0}, {13, at, 0}, nullptr);
    check({at, 13, 0}, {at, -3, 0}, nullptr);
    check({-3, at, 0}, {13, at + 2, 0}, nullptr);
    check({at, -3, 0}, {at, 13, 0}, &windows);
  }
  EXPECT_GT(framed, 500);
  ScopedErrorRecorder recorder;
  const POINT3_t p0{0, 0, 0};
  EXPECT_EQ(GridCollectAlongSegmentByMemo(0x111111, &p0, nullptr, memo, hits), -2);
  int32_t count = -1;
  (void)GridBoxMemoHitFrames(memo, &count);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(GridBoxMemoHitFrames(nullptr, &count), nullptr);
  EXPECT_EQ(count, 0);
  ArrayFree(hits);
  GridBoxMemoFree(&memo);
}

// Windows along rows and columns: the hits are the plain memo query's in its
// order less the items whose stretch along the line lies clear of every
// window (those within 1e-6 of one may go either way); oblique lines keep
// every hit.
TEST(GridCollectAlongSegmentByMemo, WindowsKeepTheItemsReachingThem) {
  SoupScene scene;
  GRIDBOXMEMO_t* memo = nullptr;
  ASSERT_EQ(GridBoxMemoCreate(scene.grid.grid, &memo), 0);
  ARRAY_t* all = nullptr;
  ARRAY_t* within = nullptr;
  ASSERT_EQ(ArrayCreate(sizeof(GRIDHIT_t), 4, 4, &all), 0);
  ASSERT_EQ(ArrayCreate(sizeof(GRIDHIT_t), 4, 4, &within), 0);
  // Many ascending windows are searched, others walked: out of order, one
  // inside another, and many short ones as a column at many levels has,
  // also in descending order.
  std::vector<std::vector<double>> windowSets = {{},
                                                 {4.0, 4.5},
                                                 {1.0, 1.25, 6.0, 6.1},
                                                 {-1.0, 0.5, 2.0, 3.0, 8.5, 11.0},
                                                 {-5.0, 15.0},
                                                 {6.0, 6.1, 1.0, 1.25},
                                                 {2.0, 9.0, 3.0, 4.0},
                                                 {}};
  for (double low = -0.5; low < 11.0; low += 0.9) {
    windowSets.back().push_back(low);
    windowSets.back().push_back(low + 0.2);
  }
  std::vector<double> descending;
  for (size_t w = windowSets.back().size(); w >= 2; w -= 2) {
    descending.insert(descending.end(), windowSets.back().begin() + (w - 2), windowSets.back().begin() + w);
  }
  windowSets.push_back(descending);
  int32_t dropped = 0, kept = 0;
  std::uniform_real_distribution<double> place(0.0, 10.0);
  for (int32_t line = 0; line < 40; ++line) {
    const double at = place(scene.random);
    const int32_t axis = line % 2;  // the coordinate that varies along the line
    const POINT3_t p0 = axis == 0 ? POINT3_t{-3, at, 0} : POINT3_t{at, -3, 0};
    const POINT3_t p1 = axis == 0 ? POINT3_t{13, at, 0} : POINT3_t{at, 13, 0};
    const POINT3_t q1{p1.x + 0.5, p1.y + 0.7, 0};  // oblique
    for (const std::vector<double>& windows : windowSets) {
      const auto count = static_cast<int32_t>(windows.size() / 2);
      ASSERT_EQ(ArrayClear(all), 0);
      ASSERT_EQ(ArrayClear(within), 0);
      ASSERT_EQ(GridCollectAlongSegmentByMemo(0x111111, &p0, &q1, memo, all), 0);
      ASSERT_EQ(GridCollectAlongSegmentByMemoWithin(0x111111, &p0, &q1, windows.data(), count, memo, within), 0);
      ASSERT_EQ(HitListOf(within), HitListOf(all));
      ASSERT_EQ(ArrayClear(all), 0);
      ASSERT_EQ(ArrayClear(within), 0);
      ASSERT_EQ(GridCollectAlongSegmentByMemo(0x111111, &p0, &p1, memo, all), 0);
      ASSERT_EQ(GridCollectAlongSegmentByMemoWithin(0x111111, &p0, &p1, windows.data(), count, memo, within), 0);
      ASSERT_EQ(MarkedItems(scene.mesh), 0);
      const HitList got = HitListOf(within);
      HitList expected;  // the plain hits that must stay
      HitList allowed;   // those that may
      for (const auto& hit : HitListOf(all)) {
        double low = 0, high = 0;
        ExtentAlong(hit.first, hit.second, axis, &low, &high);
        bool meets = false, near = false;
        for (int32_t w = 0; w < count; ++w) {
          meets = meets || (low <= windows[2 * w + 1] - 1e-6 && windows[2 * w] + 1e-6 <= high);
          near = near || (low <= windows[2 * w + 1] + 1e-6 && windows[2 * w] - 1e-6 <= high);
        }
        if (meets) expected.push_back(hit);
        if (near) allowed.push_back(hit);
      }
      // got is a subsequence of allowed holding every expected hit, in order.
      size_t g = 0;
      for (const auto& hit : allowed) {
        if (g < got.size() && got[g] == hit) {
          ++g;
        } else {
          ASSERT_EQ(std::find(expected.begin(), expected.end(), hit), expected.end()) << hit.first;
        }
      }
      ASSERT_EQ(g, got.size());
      dropped += static_cast<int32_t>(all->count - within->count);
      kept += within->count;
    }
  }
  EXPECT_GT(dropped, 100);
  EXPECT_GT(kept, 100);
  ScopedErrorRecorder recorder;
  const POINT3_t p0{0, 0, 0}, p1{1, 0, 0};
  const double window[2] = {0, 1};
  EXPECT_EQ(GridCollectAlongSegmentByMemoWithin(0x111111, &p0, &p1, window, -1, memo, within), -2);
  EXPECT_EQ(GridCollectAlongSegmentByMemoWithin(0x111111, &p0, &p1, nullptr, 1, memo, within), -2);
  EXPECT_EQ(GridCollectAlongSegmentByMemoWithin(0x111111, &p0, &p1, window, 1, nullptr, within), -2);
  EXPECT_EQ(GridCollectAlongSegmentByMemoWithin(0x111111, nullptr, &p1, window, 1, memo, within), -2);
  GridBoxMemoFree(&memo);
  ArrayFree(all);
  ArrayFree(within);
}

// Ascending windows are searched only among those meeting the hull of each
// cell's items, and a cell whose hull meets none is passed over: the same
// windows walked one by one (given in descending order) keep the same hits
// in the same order. Short windows with gaps up to a few cells wide, as a
// column's pending edges at many levels, so that many cells meet none.
TEST(GridCollectAlongSegmentByMemo, SearchedWindowsKeepTheWalkedWindowsHits) {
  SoupScene scene;
  GRIDBOXMEMO_t* memo = nullptr;
  ASSERT_EQ(GridBoxMemoCreate(scene.grid.grid, &memo), 0);
  ARRAY_t* searched = nullptr;
  ARRAY_t* walked = nullptr;
  ASSERT_EQ(ArrayCreate(sizeof(GRIDHIT_t), 4, 4, &searched), 0);
  ASSERT_EQ(ArrayCreate(sizeof(GRIDHIT_t), 4, 4, &walked), 0);
  std::uniform_real_distribution<double> place(0.0, 10.0);
  std::uniform_real_distribution<double> length(0.01, 0.3);
  int32_t kept = 0, dropped = 0;
  for (const double widestGap : {0.2, 1.0, 3.0}) {
    std::uniform_real_distribution<double> gap(0.0, widestGap);
    std::vector<double> ascending;
    for (double low = -1 + gap(scene.random); low < 11; low += length(scene.random) + gap(scene.random)) {
      ascending.push_back(low);
      ascending.push_back(low + length(scene.random));
    }
    std::vector<double> descending;
    for (size_t w = ascending.size(); w >= 2; w -= 2) {
      descending.insert(descending.end(), ascending.begin() + (w - 2), ascending.begin() + w);
    }
    const auto count = static_cast<int32_t>(ascending.size() / 2);
    for (int32_t line = 0; line < 20; ++line) {
      const double at = place(scene.random);
      const POINT3_t p0 = line % 2 == 0 ? POINT3_t{-3, at, 0} : POINT3_t{at, -3, 0};
      const POINT3_t p1 = line % 2 == 0 ? POINT3_t{13, at, 0} : POINT3_t{at, 13, 0};
      ASSERT_EQ(ArrayClear(searched), 0);
      ASSERT_EQ(ArrayClear(walked), 0);
      ASSERT_EQ(GridCollectAlongSegmentByMemoWithin(0x111111, &p0, &p1, ascending.data(), count, memo, searched), 0);
      ASSERT_EQ(GridCollectAlongSegmentByMemoWithin(0x111111, &p0, &p1, descending.data(), count, memo, walked), 0);
      ASSERT_EQ(HitListOf(searched), HitListOf(walked)) << widestGap << " " << p0.x << " " << p0.y;
      ASSERT_EQ(ArrayClear(walked), 0);
      ASSERT_EQ(GridCollectAlongSegmentByMemo(0x111111, &p0, &p1, memo, walked), 0);
      kept += searched->count;
      dropped += walked->count - searched->count;
    }
  }
  EXPECT_GT(kept, 100);
  EXPECT_GT(dropped, 100);
  GridBoxMemoFree(&memo);
  ArrayFree(searched);
  ArrayFree(walked);
}

struct SegCacheHolder {
  GRIDSEGCACHE_t* cache = nullptr;
  ~SegCacheHolder() { GridSegCacheFree(&cache); }
};

// Two cached queries compared side by side, each with its own cache and hit
// array.
struct CachedQueryPair {
  SegCacheHolder first, second;
  ArrayPtr firstHits, secondHits;
};

void MakeCachedQueryPair(CachedQueryPair* pair) {
  ASSERT_EQ(GridSegCacheCreate(&pair->first.cache), 0);
  ASSERT_EQ(GridSegCacheCreate(&pair->second.cache), 0);
  ARRAY_t* made = nullptr;
  ASSERT_EQ(ArrayCreate(sizeof(GRIDHIT_t), 4, 4, &made), 0);
  pair->firstHits.reset(made);
  ASSERT_EQ(ArrayCreate(sizeof(GRIDHIT_t), 4, 4, &made), 0);
  pair->secondHits.reset(made);
}

// Runs of segments over the same cells (parallel lines a little apart, short
// probes side by side, a repeat), jumps to other cells, and a grid changed
// under the cache: every query hands out the uncached query's hits in its
// order and leaves no mark.
TEST(GridCollectAlongSegmentCached, TheUncachedHitsInTheirOrder) {
  SoupScene scene;
  GRID_t* grid = scene.grid.grid;
  SegCacheHolder holder;
  ASSERT_EQ(GridSegCacheCreate(&holder.cache), 0);
  ARRAY_t* expected = nullptr;
  ARRAY_t* hits = nullptr;
  ASSERT_EQ(ArrayCreate(sizeof(GRIDHIT_t), 4, 4, &expected), 0);
  ASSERT_EQ(ArrayCreate(sizeof(GRIDHIT_t), 4, 4, &hits), 0);
  auto compare = [&](int32_t kinds, const POINT3_t& p0, const POINT3_t& p1, GRIDSEGCACHE_t* cache) {
    ASSERT_EQ(ArrayClear(expected), 0);
    ASSERT_EQ(ArrayClear(hits), 0);
    ASSERT_EQ(GridCollectAlongSegment(kinds, &p0, &p1, grid, expected), 0);
    ASSERT_EQ(GridCollectAlongSegmentCached(kinds, &p0, &p1, grid, cache, hits), 0);
    ASSERT_EQ(HitListOf(hits), HitListOf(expected)) << kinds << " " << p0.x << " " << p0.y << " " << p1.x << " " << p1.y;
    ASSERT_EQ(MarkedItems(scene.mesh), 0);
  };
  std::uniform_real_distribution<double> place(0.0, 10.0), nudge(-0.05, 0.05);
  int32_t nonEmpty = 0;
  for (int round = 0; round < 60; ++round) {
    // Rows and columns (either way along) test their items by their own
    // rules, slanted lines by the general one.
    const double y = place(scene.random), x = place(scene.random);
    for (double d : {0.0, 0.01, 0.02, 0.03, 0.2, 0.21}) {
      compare(GRID_ITEM_OFFSETS, {-1, y + d, 0}, {11, y + d, 0}, holder.cache);
      compare(GRID_ITEM_OFFSETS, {x + d, 11, 0}, {x + d, -1, 0}, holder.cache);
      compare(GRID_ITEM_OFFSETS, {-1, y + d, 0}, {11, y + d + 0.3, 0}, holder.cache);
    }
    const POINT3_t at{place(scene.random), place(scene.random), 0};
    for (int probe = 0; probe < 4; ++probe) {
      const POINT3_t a{at.x + nudge(scene.random), at.y + nudge(scene.random), 0};
      const POINT3_t b{a.x + nudge(scene.random), a.y + nudge(scene.random), 0};
      compare(GRID_ITEM_OFFSETS, a, b, holder.cache);
      compare(GRID_ITEM_OFFSETS, a, b, holder.cache);
      nonEmpty += hits->count > 0 ? 1 : 0;
    }
    // One kind alone, all kinds (not cached) and no cache at all.
    compare(GRID_ITEM_OFFSET_EDGE, at, {at.x + 0.01, at.y, 0}, holder.cache);
    compare(0x111111, at, {at.x + 0.01, at.y, 0}, holder.cache);
    compare(GRID_ITEM_OFFSETS, at, {at.x + 0.01, at.y, 0}, nullptr);
  }
  EXPECT_GT(nonEmpty, 150);
  // Lines through the items' corners and circles' rims, tangent to the
  // circle about the corners' mean and at a random angle, on them and a hair
  // and a margin beside: each asked twice, the second time past the discs.
  struct Touch {
    POINT3_t at, along;
  };
  std::vector<Touch> touches;
  auto addCorners = [&](const POINT3_t* c, int32_t count) {
    POINT3_t mean{0, 0, 0};
    for (int32_t k = 0; k < count; ++k) mean = {mean.x + c[k].x / count, mean.y + c[k].y / count, 0};
    for (int32_t k = 0; k < count; ++k) {
      const double dx = c[k].x - mean.x, dy = c[k].y - mean.y, r = std::hypot(dx, dy);
      if (r > 0) touches.push_back({c[k], {-dy / r, dx / r, 0}});
    }
  };
  for (void* quad : ItemsOf(scene.mesh, GRID_ITEM_OFFSET_EDGE)) {
    POINT3_t c[4];
    ASSERT_EQ(OffsetGeomEdgeGetCorners(static_cast<OFFSETEDGE_t*>(quad), c), 0);
    addCorners(c, 4);
  }
  for (void* triangle : ItemsOf(scene.mesh, GRID_ITEM_OFFSET_TRIANGLE)) {
    POINT3_t c[3], moved[3];
    ASSERT_EQ(OffsetGeomTriangleGetPoints(static_cast<OFFSETTRI_t*>(triangle), c, moved), 0);
    addCorners(moved, 3);
  }
  for (void* item : ItemsOf(scene.mesh, GRID_ITEM_OFFSET_CIRCLE)) {
    const auto* circle = static_cast<OFFSETCIRCLE_t*>(item);
    touches.push_back({{circle->centreX + circle->radius + EPS_LENGTH_POINT, circle->centreY, 0}, {0, 1, 0}});
  }
  std::uniform_real_distribution<double> angle(0.0, M_PI), reach(0.01, 3.0);
  for (size_t k = 0; k < touches.size(); k += 5) {
    const double a = angle(scene.random), before = reach(scene.random), after = reach(scene.random);
    for (const POINT3_t& along : {touches[k].along, POINT3_t{std::cos(a), std::sin(a), 0}}) {
      const POINT3_t across{-along.y, along.x, 0};
      for (double beside : {0.0, 1e-9, -1e-9, -1e-6, 2e-6, -5e-6}) {
        const POINT3_t on{touches[k].at.x + beside * across.x, touches[k].at.y + beside * across.y, 0};
        const POINT3_t p0{on.x - before * along.x, on.y - before * along.y, 0};
        const POINT3_t p1{on.x + after * along.x, on.y + after * along.y, 0};
        compare(GRID_ITEM_OFFSETS, p0, p1, holder.cache);
        compare(GRID_ITEM_OFFSETS, p0, p1, holder.cache);
      }
    }
    // Tangent lines starting a hair beside the corner, whose side is then 0.
    const POINT3_t& along = touches[k].along;
    for (double beside : {1e-8, -1e-8}) {
      const POINT3_t on{touches[k].at.x - beside * along.y, touches[k].at.y + beside * along.x, 0};
      compare(GRID_ITEM_OFFSETS, on, {on.x + after * along.x, on.y + after * along.y, 0}, holder.cache);
    }
  }

  // Items added to the cells without a clear, then a rebuild over a moved
  // mesh (the grid reused: same address, new stamp).
  const POINT3_t p0{2, 3, 0}, p1{8, 3.1, 0};
  compare(GRID_ITEM_OFFSETS, p0, p1, holder.cache);
  auto* circles = static_cast<OFFSETCIRCLE_t*>(DArrayGet(scene.offsets.offsets.circles, 0));
  OFFSETCIRCLE_t added = *circles;
  added.centreX = 5;
  added.centreY = 3;
  added.radius = 0.3f;
  ASSERT_EQ(GridInsertOffsetCircle(grid, &added), 0);
  compare(GRID_ITEM_OFFSETS, p0, p1, holder.cache);
  const auto withAdded = HitListOf(hits);
  EXPECT_EQ(std::count(withAdded.begin(), withAdded.end(), std::pair<int32_t, void*>(GRID_ITEM_OFFSET_CIRCLE, &added)), 1);
  for (int32_t k = 0; k < scene.mesh->vertexCount; ++k) scene.mesh->vertices[k].y += 1.5;
  BOX_t box = scene.geom.geom->box;
  const GRID_t* before = grid;
  ASSERT_EQ(GridBuild(0x111111, scene.geom.geom, &box, 0.5, &scene.grid.grid), 0);
  ASSERT_EQ(scene.grid.grid, before);
  compare(GRID_ITEM_OFFSETS, p0, p1, holder.cache);
  ArrayFree(expected);
  ArrayFree(hits);
}

// Spans about short probes (the grid's cell is 0.5), each asked twice (the
// second time over the cells just met): the hits are the cached query's in its
// order less some whose stretch along the segment lies wholly before
// `before` ahead of p0 or beyond `after` past p1; none reaching into the
// spanned stretch by 1e-6 goes. Spans that are infinite, negative or not a
// number, and stretches of a cell or longer, keep every hit.
TEST(GridCollectAlongSegmentCached, SpansKeepTheItemsReachingThem) {
  SoupScene scene;
  GRID_t* grid = scene.grid.grid;
  CachedQueryPair pair;
  ASSERT_NO_FATAL_FAILURE(MakeCachedQueryPair(&pair));
  SegCacheHolder &plainCache = pair.first, &spanCache = pair.second;
  ARRAY_t* all = pair.firstHits.get();
  ARRAY_t* within = pair.secondHits.get();
  struct Span {
    double before, after;
    bool keepsAll;
  };
  const std::vector<Span> spans = {{0.0, 0.0, false},     {0.05, 0.0, false}, {0.0, 0.1, false},
                                   {0.1, 0.05, false},    {0.2, 0.3, true},   {HUGE_VAL, 0.0, true},
                                   {-1.0, 0.0, true},     {0.0, std::nan(""), true}};
  int32_t dropped = 0, kept = 0;
  std::uniform_real_distribution<double> place(0.0, 10.0), angle(0.0, 2 * M_PI), length(0.005, 0.3);
  for (int32_t line = 0; line < 40; ++line) {
    const double a = angle(scene.random), l = line % 10 == 0 ? 12.0 : length(scene.random);
    const POINT3_t unit{std::cos(a), std::sin(a), 0};
    const POINT3_t p0{place(scene.random), place(scene.random), 0};
    const POINT3_t p1{p0.x + l * unit.x, p0.y + l * unit.y, 0};
    for (const Span& span : spans) {
      for (int32_t ask = 0; ask < 2; ++ask) {
        ASSERT_EQ(ArrayClear(all), 0);
        ASSERT_EQ(ArrayClear(within), 0);
        ASSERT_EQ(GridCollectAlongSegmentCached(GRID_ITEM_OFFSETS, &p0, &p1, grid, plainCache.cache, all), 0);
        ASSERT_EQ(GridCollectAlongSegmentCachedWithin(GRID_ITEM_OFFSETS, &p0, &p1, span.before, span.after, grid,
                                                      spanCache.cache, within),
                  0);
        ASSERT_EQ(MarkedItems(scene.mesh), 0);
        const HitList got = HitListOf(within);
        if (span.keepsAll || l > 1.0) {
          ASSERT_EQ(got, HitListOf(all)) << span.before << " " << span.after << " " << l;
          continue;
        }
        size_t g = 0;
        for (const auto& hit : HitListOf(all)) {
          if (g < got.size() && got[g] == hit) {
            ++g;
            continue;
          }
          double low = 0, high = 0;
          ExtentAlongLine(hit.first, hit.second, p0, unit, &low, &high);
          ASSERT_TRUE(high < -span.before + 1e-6 || low > l + span.after - 1e-6)
              << hit.first << " " << low << " " << high << " " << l << " " << span.before << " " << span.after;
          ++dropped;
        }
        ASSERT_EQ(g, got.size());
        kept += static_cast<int32_t>(got.size());
      }
    }
  }
  EXPECT_GT(dropped, 100);
  EXPECT_GT(kept, 500);
}

// Short probes across a winding path in steps of a few hundredths, their
// spans short and long, with a jump now and then to other cells: one cache
// serving them all hands out what a new cache hands out for each probe, in
// its order (a cache keeps what it learnt near the probes before).
TEST(GridCollectAlongSegmentCached, ProbesAlongAPathGiveAFreshCachesHits) {
  SoupScene scene;
  GRID_t* grid = scene.grid.grid;
  SegCacheHolder kept;
  ASSERT_EQ(GridSegCacheCreate(&kept.cache), 0);
  ARRAY_t* expected = nullptr;
  ARRAY_t* hits = nullptr;
  ASSERT_EQ(ArrayCreate(sizeof(GRIDHIT_t), 4, 4, &expected), 0);
  ASSERT_EQ(ArrayCreate(sizeof(GRIDHIT_t), 4, 4, &hits), 0);
  struct Probe {
    double half, before, after;
  };
  const Probe probes[] = {{0.02, 0.04, 0.0}, {0.005, 0.0, 0.0}, {0.1, 0.2, 0.05}, {0.05, 0.3, 0.0}};
  std::uniform_real_distribution<double> place(0.0, 10.0), turn(-0.3, 0.3);
  int32_t nonEmpty = 0;
  for (int32_t path = 0; path < 6; ++path) {
    POINT3_t at{place(scene.random), place(scene.random), 0};
    double heading = place(scene.random);
    for (int32_t step = 0; step < 150; ++step) {
      heading += turn(scene.random);
      at = {at.x + 0.03 * std::cos(heading), at.y + 0.03 * std::sin(heading), 0};
      const Probe& probe = probes[step % 4];
      const POINT3_t across{-std::sin(heading) * probe.half, std::cos(heading) * probe.half, 0};
      const POINT3_t p0{at.x - across.x, at.y - across.y, 0}, p1{at.x + across.x, at.y + across.y, 0};
      SegCacheHolder fresh;
      ASSERT_EQ(GridSegCacheCreate(&fresh.cache), 0);
      ASSERT_EQ(ArrayClear(expected), 0);
      ASSERT_EQ(ArrayClear(hits), 0);
      ASSERT_EQ(GridCollectAlongSegmentCachedWithin(GRID_ITEM_OFFSETS, &p0, &p1, probe.before, probe.after, grid,
                                                    fresh.cache, expected),
                0);
      ASSERT_EQ(GridCollectAlongSegmentCachedWithin(GRID_ITEM_OFFSETS, &p0, &p1, probe.before, probe.after, grid,
                                                    kept.cache, hits),
                0);
      ASSERT_EQ(HitListOf(hits), HitListOf(expected)) << path << " " << step;
      ASSERT_EQ(MarkedItems(scene.mesh), 0);
      nonEmpty += hits->count > 0 ? 1 : 0;
    }
  }
  EXPECT_GT(nonEmpty, 300);
  ArrayFree(expected);
  ArrayFree(hits);
}

// Two points a little apart, in one cell or in cells side by side: the
// pair's hits hold each point's own hits, every item once, and leave no
// mark.
TEST(GridCollectNearPointsCached, APairHoldsTheHitsOfEachPoint) {
  SoupScene scene;
  GRID_t* grid = scene.grid.grid;
  SegCacheHolder holder;
  ASSERT_EQ(GridSegCacheCreate(&holder.cache), 0);
  ARRAY_t* hits = nullptr;
  ASSERT_EQ(ArrayCreate(sizeof(GRIDHIT_t), 4, 4, &hits), 0);
  const auto near = [&](const POINT3_t& a, const POINT3_t& b, const POINT3_t* points, int32_t count) {
    EXPECT_EQ(ArrayClear(hits), 0);
    EXPECT_EQ(GridCollectNearPointsCached(GRID_ITEM_OFFSETS, &a, &b, points, count, 0.1, grid, holder.cache, hits), 0);
    EXPECT_EQ(MarkedItems(scene.mesh), 0);
    const HitList list = HitListOf(hits);
    return std::set<std::pair<int32_t, void*>>(list.begin(), list.end());
  };
  std::uniform_real_distribution<double> place(0.0, 10.0), apart(-0.8, 0.8);
  int32_t apartCells = 0, pointHits = 0;
  for (int32_t pair = 0; pair < 200; ++pair) {
    const POINT3_t a{place(scene.random), place(scene.random), 0};
    const POINT3_t b{a.x + apart(scene.random), a.y + apart(scene.random), 0};
    const POINT3_t points[2] = {a, b};
    ASSERT_EQ(ArrayClear(hits), 0);
    ASSERT_EQ(GridCollectNearPointsCached(GRID_ITEM_OFFSETS, &a, &b, points, 2, 0.1, grid, holder.cache, hits), 0);
    const HitList both = HitListOf(hits);
    const std::set<std::pair<int32_t, void*>> distinct(both.begin(), both.end());
    ASSERT_EQ(distinct.size(), both.size()) << pair;
    for (const POINT3_t& point : points) {
      const auto own = near(a, b, &point, 1);
      ASSERT_TRUE(std::includes(distinct.begin(), distinct.end(), own.begin(), own.end())) << pair;
      pointHits += static_cast<int32_t>(own.size());
    }
    const auto cellOf = [&](double v, double low) { return static_cast<int32_t>(std::floor((v - low) / grid->cell)); };
    apartCells += cellOf(a.x, grid->xMin) != cellOf(b.x, grid->xMin) || cellOf(a.y, grid->yMin) != cellOf(b.y, grid->yMin);
  }
  EXPECT_GT(apartCells, 50);
  EXPECT_GT(pointHits, 400);
  ArrayFree(hits);
}

// The XY distance from the point to an offset item's shape: the convex hull
// of a triangle's moved corners or an edge's corners (0 inside), a circle's
// disc; *flat when the hull has no area, *beyond the most the point lies
// outside one of the hull's side lines (the distance for a circle). Worked
// out afresh here, the hull by the corners' angles about their centre.
double DistanceToShape(int32_t kind, void* item, const POINT3_t& point, bool* flat, double* beyond) {
  *flat = false;
  *beyond = -HUGE_VAL;
  if (kind == GRID_ITEM_OFFSET_CIRCLE) {
    const auto* circle = static_cast<const OFFSETCIRCLE_t*>(item);
    *beyond = std::max(0.0, std::hypot(point.x - circle->centreX, point.y - circle->centreY) - circle->radius);
    return *beyond;
  }
  POINT3_t c[4], moved[3];
  std::vector<POINT3_t> hull;
  if (kind == GRID_ITEM_OFFSET_TRIANGLE) {
    EXPECT_EQ(OffsetGeomTriangleGetPoints(static_cast<OFFSETTRI_t*>(item), c, moved), 0);
    hull.assign(moved, moved + 3);
  } else {
    EXPECT_EQ(OffsetGeomEdgeGetCorners(static_cast<OFFSETEDGE_t*>(item), c), 0);
    hull.assign(c, c + 4);
  }
  double cx = 0, cy = 0;
  for (const POINT3_t& q : hull) cx += q.x / hull.size(), cy += q.y / hull.size();
  std::sort(hull.begin(), hull.end(), [&](const POINT3_t& u, const POINT3_t& v) {
    return std::atan2(u.y - cy, u.x - cx) < std::atan2(v.y - cy, v.x - cx);
  });
  double area = 0, nearest = HUGE_VAL;
  bool inside = true;
  for (size_t k = 0; k < hull.size(); ++k) {
    const POINT3_t& a = hull[k];
    const POINT3_t& b = hull[(k + 1) % hull.size()];
    area += a.x * b.y - a.y * b.x;
    const double sx = b.x - a.x, sy = b.y - a.y, length2 = sx * sx + sy * sy;
    const double left = sx * (point.y - a.y) - sy * (point.x - a.x);
    inside = inside && left >= 0;
    if (length2 > 0) *beyond = std::max(*beyond, -left / std::sqrt(length2));
    const double t = length2 > 0 ? std::clamp(((point.x - a.x) * sx + (point.y - a.y) * sy) / length2, 0.0, 1.0) : 0;
    nearest = std::min(nearest, std::hypot(point.x - (a.x + t * sx), point.y - (a.y + t * sy)));
  }
  *flat = std::fabs(area) < 1e-9;
  return inside ? 0.0 : nearest;
}

// Point queries about pairs and lone points, at two reaches: every item of
// the segment query whose shape comes within reach of a point is handed
// out, and no triangle or edge whose shape has every point clearly farther
// than that beyond one of its sides, though its disc may come near (an
// edge's band fills a small share of its disc).
TEST(GridCollectNearPointsCached, HitsAreTheItemsWhoseShapesComeNear) {
  SoupScene scene;
  GRID_t* grid = scene.grid.grid;
  CachedQueryPair pair;
  ASSERT_NO_FATAL_FAILURE(MakeCachedQueryPair(&pair));
  SegCacheHolder &holder = pair.first, &plain = pair.second;
  ARRAY_t* hits = pair.firstHits.get();
  ARRAY_t* along = pair.secondHits.get();
  std::uniform_real_distribution<double> place(0.0, 10.0), apart(-0.3, 0.3);
  int32_t nearShapes = 0, justOutside = 0, passedOver = 0;
  for (int32_t query = 0; query < 300; ++query) {
    const double reach = query % 2 == 0 ? 0.1 : 0.02;
    const POINT3_t a{place(scene.random), place(scene.random), 0};
    const POINT3_t b{a.x + apart(scene.random), a.y + apart(scene.random), 0};
    const POINT3_t points[2] = {a, b};
    const int32_t count = query % 3 == 0 ? 1 : 2;
    ASSERT_EQ(ArrayClear(hits), 0);
    ASSERT_EQ(ArrayClear(along), 0);
    ASSERT_EQ(GridCollectNearPointsCached(GRID_ITEM_OFFSETS, &a, &b, points, count, reach, grid, holder.cache, hits),
              0);
    ASSERT_EQ(GridCollectAlongSegmentCached(GRID_ITEM_OFFSETS, &a, &b, grid, plain.cache, along), 0);
    const HitList got = HitListOf(hits);
    const std::set<std::pair<int32_t, void*>> handed(got.begin(), got.end());
    for (const auto& [kind, item] : HitListOf(along)) {
      bool flat = false;
      double distance = HUGE_VAL, clear = HUGE_VAL;
      for (int32_t q = 0; q < count; ++q) {
        double beyond = 0;
        distance = std::min(distance, DistanceToShape(kind, item, points[q], &flat, &beyond));
        clear = std::min(clear, beyond);
      }
      const bool kept = handed.count({kind, item}) != 0;
      if (distance <= reach - 1e-9) {
        ASSERT_TRUE(kept) << query << " " << kind << " " << distance << " " << reach;
        ++nearShapes;
        justOutside += distance > 0 ? 1 : 0;
      } else if (clear > reach + 1e-6 && kind != GRID_ITEM_OFFSET_CIRCLE && !flat) {
        ASSERT_FALSE(kept) << query << " " << kind << " " << distance << " " << reach;
        ++passedOver;
      }
    }
  }
  EXPECT_GT(nearShapes, 300);
  EXPECT_GT(justOutside, 100);
  EXPECT_GT(passedOver, 500);
}

// Every query through the cache hands out one corner entry a hit it
// appended, in the hits' order: an offset edge's corners as
// OffsetGeomEdgeGetCorners reads them, null for other kinds. Long and short
// segments, with and without spans, runs over the same cells, and the point
// queries about them; a query of other kinds, a failed one and a null cache
// hand out none.
TEST(GridSegCacheHitCorners, OneEntryAHitWithTheEdgesOwnCorners) {
  SoupScene scene;
  GRID_t* grid = scene.grid.grid;
  SegCacheHolder holder;
  ASSERT_EQ(GridSegCacheCreate(&holder.cache), 0);
  ARRAY_t* hits = nullptr;
  ASSERT_EQ(ArrayCreate(sizeof(GRIDHIT_t), 4, 4, &hits), 0);
  int32_t edges = 0;
  const auto check = [&](const char* query) {
    int32_t count = -1;
    const POINT3_t* const* corners = GridSegCacheHitCorners(holder.cache, &count);
    ASSERT_EQ(count, hits->count) << query;
    const auto* records = static_cast<const GRIDHIT_t*>(hits->data);
    for (int32_t k = 0; k < count; ++k) {
      if (records[k].kind != GRID_ITEM_OFFSET_EDGE) {
        EXPECT_EQ(corners[k], nullptr) << query << " " << k;
        continue;
      }
      POINT3_t own[4];
      ASSERT_EQ(OffsetGeomEdgeGetCorners(static_cast<const OFFSETEDGE_t*>(records[k].item), own), 0);
      ASSERT_NE(corners[k], nullptr) << query << " " << k;
      for (int32_t c = 0; c < 4; ++c) {
        EXPECT_EQ(corners[k][c].x, own[c].x) << query << " " << k;
        EXPECT_EQ(corners[k][c].y, own[c].y) << query << " " << k;
        EXPECT_EQ(corners[k][c].z, own[c].z) << query << " " << k;
      }
      ++edges;
    }
  };
  std::uniform_real_distribution<double> place(0.0, 10.0), angle(0.0, 2 * M_PI), length(0.005, 0.3);
  for (int32_t line = 0; line < 30; ++line) {
    const double a = angle(scene.random), l = line % 5 == 0 ? 12.0 : length(scene.random);
    const POINT3_t p0{place(scene.random), place(scene.random), 0};
    for (const double shift : {0.0, 0.02}) {  // the second over the same cells
      const POINT3_t from{p0.x + shift, p0.y, 0}, to{from.x + l * std::cos(a), from.y + l * std::sin(a), 0};
      for (const double before : {HUGE_VAL, 0.05}) {
        ASSERT_EQ(ArrayClear(hits), 0);
        ASSERT_EQ(
            GridCollectAlongSegmentCachedWithin(GRID_ITEM_OFFSETS, &from, &to, before, 0.0, grid, holder.cache, hits),
            0);
        check("segment");
      }
      const POINT3_t points[2] = {from, to};
      ASSERT_EQ(ArrayClear(hits), 0);
      ASSERT_EQ(GridCollectNearPointsCached(GRID_ITEM_OFFSETS, &from, &to, points, l < 0.2 ? 2 : 1, 0.1, grid,
                                            holder.cache, hits),
                0);
      check("points");
    }
  }
  EXPECT_GT(edges, 200);
  const POINT3_t p0{1, 1, 0}, p1{9, 8, 0};
  ASSERT_EQ(ArrayClear(hits), 0);
  ASSERT_EQ(GridCollectAlongSegmentCachedWithin(0x111111, &p0, &p1, HUGE_VAL, HUGE_VAL, grid, holder.cache, hits), 0);
  int32_t count = -1;
  (void)GridSegCacheHitCorners(holder.cache, &count);
  EXPECT_EQ(count, 0);
  ASSERT_GT(hits->count, 0);
  {
    ScopedErrorRecorder errors;
    ASSERT_EQ(
        GridCollectAlongSegmentCachedWithin(GRID_ITEM_OFFSETS, &p0, &p1, HUGE_VAL, HUGE_VAL, grid, holder.cache, hits),
        0);
    (void)GridSegCacheHitCorners(holder.cache, &count);
    ASSERT_GT(count, 0);
    EXPECT_EQ(GridCollectNearPointsCached(GRID_ITEM_OFFSETS, &p0, &p1, &p0, 3, 0.1, grid, holder.cache, hits), -2);
    (void)GridSegCacheHitCorners(holder.cache, &count);
    EXPECT_EQ(count, 0);
  }
  EXPECT_EQ(GridSegCacheHitCorners(nullptr, &count), nullptr);
  EXPECT_EQ(count, 0);
  ArrayFree(hits);
}

// Items a caller marks after the cache met their cells stay out of the
// cached query as out of the plain one: the triangles and quads tested over
// the corners the cache kept still read their marks.
TEST(GridCollectAlongSegmentCached, ItemsMarkedLaterStayOutAsInThePlainQuery) {
  SoupScene scene;
  SegCacheHolder holder;
  ASSERT_EQ(GridSegCacheCreate(&holder.cache), 0);
  ARRAY_t* plain = nullptr;
  ARRAY_t* cached = nullptr;
  ASSERT_EQ(ArrayCreate(sizeof(GRIDHIT_t), 4, 4, &plain), 0);
  ASSERT_EQ(ArrayCreate(sizeof(GRIDHIT_t), 4, 4, &cached), 0);
  const POINT3_t p0{0.5, 4.2, 0}, p1{9.5, 4.3, 0};
  ASSERT_EQ(GridCollectAlongSegmentCached(GRID_ITEM_OFFSETS, &p0, &p1, scene.grid.grid, holder.cache, cached), 0);
  ASSERT_EQ(GridCollectAlongSegment(GRID_ITEM_OFFSETS, &p0, &p1, scene.grid.grid, plain), 0);
  ASSERT_EQ(HitListOf(cached), HitListOf(plain));
  std::vector<uint32_t*> marked;
  for (const auto& [kind, item] : HitListOf(plain)) {
    if (kind == GRID_ITEM_OFFSET_TRIANGLE) marked.push_back(&static_cast<OFFSETTRI_t*>(item)->flags);
    if (kind == GRID_ITEM_OFFSET_EDGE) marked.push_back(&static_cast<OFFSETEDGE_t*>(item)->flags);
  }
  ASSERT_GT(marked.size(), 10u);
  for (size_t k = 0; k < marked.size(); k += 2) *marked[k] |= OFFSET_MARKED;
  ASSERT_EQ(ArrayClear(plain), 0);
  ASSERT_EQ(GridCollectAlongSegment(GRID_ITEM_OFFSETS, &p0, &p1, scene.grid.grid, plain), 0);
  for (int visit = 1; visit < 3; ++visit) {
    ASSERT_EQ(ArrayClear(cached), 0);
    ASSERT_EQ(GridCollectAlongSegmentCached(GRID_ITEM_OFFSETS, &p0, &p1, scene.grid.grid, holder.cache, cached), 0);
    EXPECT_EQ(HitListOf(cached), HitListOf(plain)) << visit;
  }
  for (size_t k = 0; k < marked.size(); k += 2) *marked[k] &= ~OFFSET_MARKED;
  ArrayFree(plain);
  ArrayFree(cached);
}

// Probes stepping along lines, each step over a few cells more or less, two
// caches taking turns over the same items (each rebuild of one moves the
// items' slots) and a mesh moved under a rebuilt grid: every query hands out
// the uncached query's hits, the shapes carried over from a former
// gathering only where they are the item's own.
TEST(GridCollectAlongSegmentCached, ShapesCarriedOverAreTheItemsOwn) {
  SoupScene scene;
  SegCacheHolder first, second;
  ASSERT_EQ(GridSegCacheCreate(&first.cache), 0);
  ASSERT_EQ(GridSegCacheCreate(&second.cache), 0);
  ARRAY_t* expected = nullptr;
  ARRAY_t* hits = nullptr;
  ASSERT_EQ(ArrayCreate(sizeof(GRIDHIT_t), 4, 4, &expected), 0);
  ASSERT_EQ(ArrayCreate(sizeof(GRIDHIT_t), 4, 4, &hits), 0);
  std::uniform_real_distribution<double> place(0.0, 10.0), turn(0.0, 2 * M_PI), span(0.05, 0.8);
  int32_t nonEmpty = 0;
  auto compare = [&](const POINT3_t& a, const POINT3_t& b, GRIDSEGCACHE_t* cache) {
    ASSERT_EQ(ArrayClear(expected), 0);
    ASSERT_EQ(ArrayClear(hits), 0);
    ASSERT_EQ(GridCollectAlongSegment(GRID_ITEM_OFFSETS, &a, &b, scene.grid.grid, expected), 0);
    ASSERT_EQ(GridCollectAlongSegmentCached(GRID_ITEM_OFFSETS, &a, &b, scene.grid.grid, cache, hits), 0);
    ASSERT_EQ(HitListOf(hits), HitListOf(expected)) << a.x << " " << a.y << " " << b.x << " " << b.y;
    nonEmpty += hits->count > 0 ? 1 : 0;
  };
  for (int32_t line = 0; line < 40; ++line) {
    const double angle = turn(scene.random);
    POINT3_t a{place(scene.random), place(scene.random), 0};
    for (int32_t step = 0; step < 12; ++step) {
      const double length = span(scene.random);
      const POINT3_t b{a.x + length * std::cos(angle), a.y + length * std::sin(angle), 0};
      compare(a, b, step % 3 == 2 ? second.cache : first.cache);
      a = {b.x + 0.5 * length * std::cos(angle), b.y + 0.5 * length * std::sin(angle), 0};
    }
  }
  EXPECT_GT(nonEmpty, 200);
  // A probe asked again over the moved mesh's rebuilt grid: the same cells
  // and items, their shapes moved.
  const POINT3_t a{4.2, 5.1, 0}, b{4.7, 5.3, 0};
  compare(a, b, first.cache);
  ASSERT_GT(hits->count, 5);
  for (int32_t k = 0; k < scene.mesh->vertexCount; ++k) scene.mesh->vertices[k].x += 0.2;
  BOX_t box = scene.geom.geom->box;
  ASSERT_EQ(GridBuild(0x111111, scene.geom.geom, &box, 0.5, &scene.grid.grid), 0);
  compare(a, b, first.cache);
  EXPECT_EQ(MarkedItems(scene.mesh), 0);
  ArrayFree(expected);
  ArrayFree(hits);
}

TEST(GridCollectAlongSegmentCached, FailuresLeaveNoMarkAndACacheThatStillServes) {
  SoupScene scene;
  AllocHookGuard guard;
  ScopedErrorRecorder recorder;
  SegCacheHolder holder;
  EXPECT_EQ(GridSegCacheCreate(nullptr), -2);
  ASSERT_EQ(GridSegCacheCreate(&holder.cache), 0);
  const POINT3_t p0{0.5, 0.5, 0}, p1{9.5, 9.0, 0};
  ARRAY_t* hits = nullptr;
  ASSERT_EQ(ArrayCreate(sizeof(GRIDHIT_t), 1, 1, &hits), 0);
  ASSERT_EQ(GridCollectAlongSegment(GRID_ITEM_OFFSETS, &p0, &p1, scene.grid.grid, hits), 0);
  const auto expected = HitListOf(hits);
  ASSERT_GT(expected.size(), 20u);
  // Appends failing into a fresh array, with the cache to be made and kept.
  for (int64_t failing : {1, 2, 5, 1}) {
    ARRAY_t* fresh = nullptr;
    ASSERT_EQ(ArrayCreate(sizeof(GRIDHIT_t), 1, 1, &fresh), 0);
    AllocFailAt(failing);
    EXPECT_EQ(GridCollectAlongSegmentCached(GRID_ITEM_OFFSETS, &p0, &p1, scene.grid.grid, holder.cache, fresh), -7);
    AllocFailAt(0);
    EXPECT_EQ(MarkedItems(scene.mesh), 0) << failing;
    ASSERT_EQ(ArrayClear(fresh), 0);
    ASSERT_EQ(GridCollectAlongSegmentCached(GRID_ITEM_OFFSETS, &p0, &p1, scene.grid.grid, holder.cache, fresh), 0);
    EXPECT_EQ(HitListOf(fresh), expected);
    ArrayFree(fresh);
  }
  EXPECT_EQ(GridCollectAlongSegmentCached(GRID_ITEM_OFFSETS, nullptr, &p1, scene.grid.grid, holder.cache, hits), -2);
  EXPECT_EQ(GridCollectAlongSegmentCached(GRID_ITEM_OFFSETS, &p0, &p1, nullptr, holder.cache, hits), -2);
  ARRAY_t* wrongSize = nullptr;
  ASSERT_EQ(ArrayCreate(8, 4, 4, &wrongSize), 0);
  EXPECT_EQ(GridCollectAlongSegmentCached(GRID_ITEM_OFFSETS, &p0, &p1, scene.grid.grid, holder.cache, wrongSize), -2);
  GridSegCacheFree(nullptr);
  ArrayFree(hits);
  ArrayFree(wrongSize);
}

TEST(GridInsert, RefusalsAndMeshesWithoutOffsets) {
  ScopedErrorRecorder recorder;
  std::mt19937 random(2);
  MESH_t* withOffsets = MeshSoupOf(RandomSoup(random, 20, 5, 1, 0.5));
  MESH_t* without = MeshSoupOf(RandomSoup(random, 20, 5, 1, 0.5));
  GeomHolder geom(GeomOfMeshes({without, withOffsets}));
  OffsetsHolder offsets;
  HangRandomOffsets(random, withOffsets, &offsets);
  GridHolder grid;
  const BOX_t box = geom.geom->box;
  // Offset kinds with a mesh that has no offset lists: that mesh is passed over.
  ASSERT_EQ(GridBuild(GRID_ITEM_OFFSETS, geom.geom, &box, 0.5, &grid.grid), 0);
  int32_t circles = 0;
  for (int32_t c = 0; c < grid.grid->nx * grid.grid->ny; ++c) circles += grid.grid->cells[c].offsetCircles->count;
  EXPECT_GT(circles, 0);

  recorder.Clear();
  // An edge into a grid without edge lists; null records; a triangle list
  // into a grid without triangles.
  withOffsets->edges[0].flags |= MESH_EDGE_HAS_OFFSET;
  EXPECT_EQ(GridInsertEdge(grid.grid, &withOffsets->edges[0]), -2);
  EXPECT_EQ(GridInsertOffsetEdge(grid.grid, nullptr), -2);
  EXPECT_EQ(GridInsertOffsetCircle(nullptr, static_cast<OFFSETCIRCLE_t*>(DArrayGet(offsets.offsets.circles, 0))), -2);
  EXPECT_EQ(GridInsertOffsetTriangle(nullptr, nullptr), 0);
  DPTRARRAY_t* list = nullptr;
  ASSERT_EQ(DArrayPtrCreate(4, &list), 0);
  ASSERT_EQ(DArrayPtrAppend(&withOffsets->triangles[0], list), 0);
  EXPECT_EQ(GridInsertTriangleList(list, grid.grid), -2);
  EXPECT_EQ(GridInsertVertices(nullptr, grid.grid), 0);
  EXPECT_EQ(GridInsertItems(GRID_ITEM_VERTEX, geom.geom, nullptr), 0);
  // A vertex into a grid without vertex lists gets a list of its own.
  ASSERT_EQ(GridAddVertex(&without->vertices[0], grid.grid), 0);
  int32_t i, j;
  const POINT3_t position = At(&without->vertices[0]);
  GridGetCellOfPoint(grid.grid, &position, &i, &j);
  EXPECT_EQ(grid.grid->cells[i * grid.grid->ny + j].vertices->blockSize, 10);
  // A triangle list into a grid with triangles: the live ones go in.
  GridHolder triangles;
  ASSERT_EQ(GridCreate(GRID_ITEM_TRIANGLE, nullptr, &box, 0.5, nullptr, &triangles.grid), 0);
  without->triangles[1].flags |= MESH_REMOVED;
  ASSERT_EQ(DArrayPtrAppend(&without->triangles[1], list), 0);
  ASSERT_EQ(GridInsertTriangleList(list, triangles.grid), 0);
  int32_t listed = 0;
  for (int32_t c = 0; c < triangles.grid->nx * triangles.grid->ny; ++c) {
    for (int32_t k = 0; k < triangles.grid->cells[c].triangles->count; ++k) {
      EXPECT_EQ(DArrayPtrGet(triangles.grid->cells[c].triangles, k), &withOffsets->triangles[0]);
      ++listed;
    }
  }
  EXPECT_GT(listed, 0);
  DArrayPtrFree(&list);
  EXPECT_EQ(recorder.Codes().empty(), false);
}

TEST(GridBuild, ReusedOnlyForTheSameRequest) {
  AllocHookGuard guard;
  std::mt19937 random(4);
  GeomHolder geom(GeomOfMeshes({MeshSoupOf(RandomSoup(random, 50, 5, 1, 0.5))}));
  const BOX_t box = geom.geom->box;
  GridHolder grid;
  ASSERT_EQ(GridBuild(GRID_ITEM_TRIANGLE, geom.geom, &box, 0.5, &grid.grid), 0);
  const uint32_t stamp = grid.grid->stamp;
  // The same request: emptied and refilled, no allocation.
  AllocFailAt(0);
  ASSERT_EQ(GridBuild(GRID_ITEM_TRIANGLE, geom.geom, &box, 0.5, &grid.grid), 0);
  EXPECT_EQ(AllocCount(), 0);
  EXPECT_NE(grid.grid->stamp, stamp);
  // Another box, another kind, a coarser cell or a changed geometry: made anew.
  const BOX_t other = Box(box.minX, box.minY, box.minZ, box.maxX + 1, box.maxY, box.maxZ);
  struct Request {
    const BOX_t* box;
    int32_t kinds;
    double cell;
    bool touch;
  };
  for (const Request& r :
       {Request{&other, GRID_ITEM_TRIANGLE, 0.5, false},
        Request{&box, GRID_ITEM_TRIANGLE | GRID_ITEM_VERTEX, 0.5, false}, Request{&box, GRID_ITEM_TRIANGLE, 0.8, false},
        Request{&box, GRID_ITEM_TRIANGLE, 0.5, true}}) {
    if (r.touch) geom.geom->stamp = static_cast<uint32_t>(UidGetNext());
    AllocFailAt(0);
    ASSERT_EQ(GridBuild(r.kinds, geom.geom, r.box, r.cell, &grid.grid), 0);
    EXPECT_GT(AllocCount(), 0) << r.kinds << " " << r.cell;
    AllocFailAt(0);
    ASSERT_EQ(GridBuild(r.kinds, geom.geom, r.box, r.cell, &grid.grid), 0);
    EXPECT_EQ(AllocCount(), 0) << r.kinds << " " << r.cell;
  }
  // A finer cell reuses the grid.
  AllocFailAt(0);
  ASSERT_EQ(GridBuild(GRID_ITEM_TRIANGLE, geom.geom, &box, 0.25, &grid.grid), 0);
  EXPECT_EQ(AllocCount(), 0);
  ScopedErrorRecorder recorder;
  EXPECT_EQ(GridBuildOverPoints(GRID_ITEM_TRIANGLE, geom.geom, nullptr, nullptr, 0.5, &grid.grid), -2);
}

}  // namespace

namespace {

TEST(ZGridBuild, SlabsOverTheBoxAndReuse) {
  AllocHookGuard guard;
  std::mt19937 random(9);
  GeomHolder geom(GeomOfMeshes({MeshSoupOf(RandomSoup(random, 40, 1000, 10, 0.5))}));
  ZGRID_t* layered = nullptr;
  const BOX_t box = Box(0, 0, 0, 1000, 1000, 10);
  ASSERT_EQ(ZGridBuild(GRID_ITEM_TRIANGLE, geom.geom, &box, 0.1, 0.1, &layered), 0);
  EXPECT_EQ(layered->slabHeight, 0.4);
  EXPECT_EQ(layered->slabCount, 26);
  EXPECT_EQ(layered->cell, 10.0);  // at most 100 cells an axis
  EXPECT_EQ(layered->nx, 102);
  EXPECT_EQ(layered->zMin, 0.0);
  EXPECT_EQ(layered->zMax, 10.0);
  for (int32_t k = 0; k < layered->slabCount; ++k) {
    const GRID_t* slab = layered->slabs[k];
    EXPECT_EQ(slab->nx, 102);
    EXPECT_DOUBLE_EQ(slab->zMin, 0.4 * k);
    EXPECT_DOUBLE_EQ(slab->zMax, 0.4 * (k + 1));
  }
  // A triangle is in the slabs its Z range meets.
  MESH_t* mesh = *static_cast<MESH_t**>(geom.geom->meshes->first->data);
  MESHVERTEX_t* v[3];
  ASSERT_EQ(MeshTriangleGetVertices(&mesh->triangles[0], v), 0);
  const double low = std::min({v[0]->z, v[1]->z, v[2]->z}), high = std::max({v[0]->z, v[1]->z, v[2]->z});
  for (int32_t k = 0; k < layered->slabCount; ++k) {
    const GRID_t* slab = layered->slabs[k];
    bool listed = false;
    for (int32_t c = 0; c < slab->nx * slab->ny; ++c) {
      for (int32_t n = 0; n < slab->cells[c].triangles->count; ++n) {
        listed = listed || DArrayPtrGet(slab->cells[c].triangles, n) == &mesh->triangles[0];
      }
    }
    EXPECT_EQ(listed, !ZMisses(slab, low, high)) << k;
  }
  // The same request reuses it; another box makes it anew.
  AllocFailAt(0);
  ASSERT_EQ(ZGridBuild(GRID_ITEM_TRIANGLE, geom.geom, &box, 0.1, 0.1, &layered), 0);
  EXPECT_EQ(AllocCount(), 0);
  const BOX_t other = Box(0, 0, 0, 1000, 1000, 1);
  ASSERT_EQ(ZGridBuild(GRID_ITEM_TRIANGLE, geom.geom, &other, 0.1, 0.1, &layered), 0);
  EXPECT_GT(AllocCount(), 0);
  EXPECT_EQ(layered->slabCount, 11);  // 1 / 0.1 steps, no raise
  ZGridFree(&layered);
  ZGridFree(&layered);
  EXPECT_EQ(layered, nullptr);

  ScopedErrorRecorder recorder;
  EXPECT_EQ(ZGridBuild(GRID_ITEM_TRIANGLE, geom.geom, nullptr, 0.1, 0.1, &layered), 0);
  EXPECT_EQ(ZGridBuild(GRID_ITEM_TRIANGLE, geom.geom, &box, 0.1, 0.1, nullptr), -2);
  const BOX_t flat = Box(0, 0, 2, 10, 10, 2);
  EXPECT_EQ(ZGridBuild(GRID_ITEM_TRIANGLE, geom.geom, &flat, 0.1, 0.0, &layered), -2);  // no slab height
  EXPECT_EQ(ZGridBuild(GRID_ITEM_TRIANGLE, geom.geom, &flat, 0.1, 1.0, &layered), 0);
  EXPECT_EQ(layered->slabCount, 1);
  ZGridFree(&layered);
  // Every allocation failing in turn, over a small box: nothing is left.
  const BOX_t small = Box(0, 0, 0, 2, 2, 2);
  for (int64_t failing = 1;; ++failing) {
    AllocFailAt(failing);
    const int32_t code = ZGridBuild(GRID_ITEM_TRIANGLE, geom.geom, &small, 1, 1, &layered);
    AllocFailAt(0);
    if (code == 0) break;
    EXPECT_EQ(code, -7);
    EXPECT_EQ(layered, nullptr);
  }
  ZGridFree(&layered);
}

std::vector<int64_t> CellIndices(RING_t* cells, const GRID_t* grid) {
  std::vector<int64_t> out;
  RingForEachPtr<GRIDCELL_t>(cells, [&](GRIDCELL_t* cell) { out.push_back(cell - grid->cells); });
  RingClear(cells);
  return out;
}

// Every query of a grid filled on demand gives the full grid's answer: a
// reader that took a cell without GridReadCell would find it empty. Only
// the cells read are filled, a failed filling is tried again at the next
// read, and GridFillAllCells completes the grid.
TEST(GridReadCell, QueriesOfAGridFilledOnDemandGiveTheFullGridsAnswers) {
  SoupScene scene;
  const GRID_t* full = scene.grid.grid;
  GridCopiedOnRead copier;
  GridHolder twin;
  ASSERT_EQ(GridMakeCopiedOnRead(full, &copier, &twin.grid), 0);
  ASSERT_EQ(twin.grid->nx, full->nx);
  ASSERT_EQ(twin.grid->ny, full->ny);
  ArrayPtr fullHits, twinHits;
  ARRAY_t* made = nullptr;
  ASSERT_EQ(ArrayCreate(sizeof(GRIDHIT_t), 4, 4, &made), 0);
  fullHits.reset(made);
  ASSERT_EQ(ArrayCreate(sizeof(GRIDHIT_t), 4, 4, &made), 0);
  twinHits.reset(made);
  SegCacheHolder fullCache, twinCache;
  ASSERT_EQ(GridSegCacheCreate(&fullCache.cache), 0);
  ASSERT_EQ(GridSegCacheCreate(&twinCache.cache), 0);
  GRIDBOXMEMO_t* fullMemo = nullptr;
  GRIDBOXMEMO_t* twinMemo = nullptr;
  ASSERT_EQ(GridBoxMemoCreate(const_cast<GRID_t*>(full), &fullMemo), 0);
  ASSERT_EQ(GridBoxMemoCreate(twin.grid, &twinMemo), 0);
  RING_t* cells = nullptr;
  ASSERT_EQ(RingCreate(sizeof(GRIDCELL_t*), &cells), 0);
  // Runs the query on both grids and compares the hits.
  const auto same = [&](const char* name, const auto& query) {
    ASSERT_EQ(ArrayClear(fullHits.get()), 0);
    ASSERT_EQ(ArrayClear(twinHits.get()), 0);
    ASSERT_EQ(query(const_cast<GRID_t*>(full), fullCache.cache, fullMemo, fullHits.get()), 0) << name;
    ASSERT_EQ(query(twin.grid, twinCache.cache, twinMemo, twinHits.get()), 0) << name;
    ASSERT_EQ(HitListOf(twinHits.get()), HitListOf(fullHits.get())) << name;
  };
  std::uniform_real_distribution<double> place(0.0, 10.0), apart(-0.8, 0.8);
  for (int32_t k = 0; k < 12; ++k) {
    const POINT3_t a{place(scene.random), place(scene.random), 0};
    const POINT3_t b{a.x + apart(scene.random), a.y + apart(scene.random), 0};
    const POINT3_t points[2] = {a, b};
    // Each query first on cells nobody read before: the last queries of a
    // round move on to fresh cells.
    const int32_t before = copier.fills;
    same("segment", [&](GRID_t* g, GRIDSEGCACHE_t*, GRIDBOXMEMO_t*, ARRAY_t* hits) {
      return GridCollectAlongSegment(0x111111, &a, &b, g, hits);
    });
    if (k == 0) {
      EXPECT_GT(copier.fills, before);
    }
    const POINT3_t c{a.y, a.x, 0}, d{b.y, b.x, 0};
    same("cached", [&](GRID_t* g, GRIDSEGCACHE_t* cache, GRIDBOXMEMO_t*, ARRAY_t* hits) {
      return GridCollectAlongSegmentCached(GRID_ITEM_OFFSETS, &c, &d, g, cache, hits);
    });
    const POINT3_t e{a.x + 2, 11 - a.y, 0}, f{e.x + 0.3, e.y - 0.2, 0};
    const POINT3_t near[2] = {e, f};
    same("near points", [&](GRID_t* g, GRIDSEGCACHE_t* cache, GRIDBOXMEMO_t*, ARRAY_t* hits) {
      return GridCollectNearPointsCached(GRID_ITEM_OFFSETS, &e, &f, near, 2, 0.1, g, cache, hits);
    });
    const POINT3_t g0{-3, 10 - a.x, 0}, g1{13, 10 - a.x, 0};
    same("memo", [&](GRID_t*, GRIDSEGCACHE_t*, GRIDBOXMEMO_t* memo, ARRAY_t* hits) {
      return GridCollectAlongSegmentByMemo(0x111111, &g0, &g1, memo, hits);
    });
    ASSERT_EQ(GridCollectCellsAlongSegment(&points[0], &points[1], 0.3, const_cast<GRID_t*>(full), cells), 0);
    const std::vector<int64_t> fullCells = CellIndices(cells, full);
    ASSERT_EQ(GridCollectCellsAlongSegment(&points[0], &points[1], 0.3, twin.grid, cells), 0);
    ASSERT_EQ(CellIndices(cells, twin.grid), fullCells);
    const POINT3_t direction{1, k - 6.0, 0};
    ASSERT_EQ(GridCollectCellsAlongLine(&a, &direction, 0.0, twin.grid, cells), 0);
    for (const int64_t cell : CellIndices(cells, twin.grid)) {
      EXPECT_NE(twin.grid->filler->filled[cell], 0) << cell;
    }
  }
  const int64_t cellCount = int64_t{twin.grid->nx} * twin.grid->ny;
  EXPECT_LT(copier.fills, cellCount);
  // A failed filling leaves the cell to the next read.
  int64_t unread = 0;
  while (twin.grid->filler->filled[unread] != 0) ++unread;
  GRIDCELL_t* cell = nullptr;
  copier.failNext = ERR_OUT_OF_MEMORY;
  EXPECT_EQ(GridReadCell(twin.grid, unread, &cell), ERR_OUT_OF_MEMORY);
  EXPECT_EQ(twin.grid->filler->filled[unread], 0);
  ASSERT_EQ(GridReadCell(twin.grid, unread, &cell), 0);
  EXPECT_EQ(cell, &twin.grid->cells[unread]);
  ASSERT_EQ(GridFillAllCells(twin.grid), 0);
  EXPECT_EQ(copier.fills, cellCount);
  for (int64_t c = 0; c < cellCount; ++c) {
    const auto count = [](const DPTRARRAY_t* list) { return list == nullptr ? 0 : list->count; };
    ASSERT_EQ(count(twin.grid->cells[c].offsetEdges), count(full->cells[c].offsetEdges)) << c;
  }
  GridBoxMemoFree(&fullMemo);
  GridBoxMemoFree(&twinMemo);
  RingFree(&cells);
}

// The filler goes with the grid: its release runs when the grid is freed,
// cleared (every cell then counts as filled) or when setting it fails.
TEST(GridSetFiller, ReleasedWithTheGridAndRefusals) {
  int32_t released = 0;
  const auto release = [](void* object) { ++*static_cast<int32_t*>(object); };
  const auto fill = [](void*, GRID_t*, int64_t) { return 0; };
  const BOX_t box = Box(0, 0, 0, 4, 3, 0);
  GridHolder grid;
  ASSERT_EQ(GridCreate(GRID_ITEM_OFFSETS, nullptr, &box, 1.0, nullptr, &grid.grid), 0);
  ASSERT_EQ(GridSetFiller(grid.grid, fill, release, &released), 0);
  {
    ScopedErrorRecorder recorder;
    EXPECT_EQ(GridSetFiller(grid.grid, fill, release, &released), ERR_BAD_ARGUMENT);  // one filler a grid
    EXPECT_EQ(released, 1);
    EXPECT_EQ(GridSetFiller(nullptr, fill, nullptr, nullptr), ERR_BAD_ARGUMENT);
  }
  ASSERT_EQ(GridClear(GRID_ITEM_OFFSETS, grid.grid), 0);
  EXPECT_EQ(released, 2);
  EXPECT_EQ(grid.grid->filler, nullptr);
  ASSERT_EQ(GridSetFiller(grid.grid, fill, release, &released), 0);
  GridFree(&grid.grid);
  EXPECT_EQ(released, 3);
}

class GridLog : public ::testing::Test {
 protected:
  void SetUp() override { LogSetFile(dir_.WideFile("grid.log").c_str()); }
  void TearDown() override { LogSetFile(u""); }
  // The log without the time stamp that starts each line.
  std::string Lines() const {
    static const std::regex stamp(R"((^|\n)\d{1,2}/\d{1,2}/\d{4}-\d{1,2}:\d{1,2}:\d{1,2}:\d{1,3}: )");
    return std::regex_replace(ReadBytes(dir_.File("grid.log")), stamp, "$1");
  }
  ScratchDir dir_;
};

TEST_F(GridLog, StatisticsLines) {
  // A 3 x 2 grid of cell 1 with offset lists of block 20: one cell holds
  // two offset triangles and one offset edge.
  GridHolder grid;
  const BOX_t box = Box(0, 0, 0, 1, 0, 0);
  ASSERT_EQ(GridCreate(GRID_ITEM_OFFSETS, nullptr, &box, 1.0, nullptr, &grid.grid), 0);
  ASSERT_EQ(grid.grid->nx, 3);
  ASSERT_EQ(grid.grid->ny, 2);
  int32_t dummy[2];
  ASSERT_EQ(DArrayPtrAppend(&dummy[0], grid.grid->cells[1].offsetTriangles), 0);
  ASSERT_EQ(DArrayPtrAppend(&dummy[1], grid.grid->cells[1].offsetTriangles), 0);
  ASSERT_EQ(DArrayPtrAppend(&dummy[0], grid.grid->cells[4].offsetEdges), 0);
  GridPrintStatistics(grid.grid);
  GridPrintStatistics(nullptr);
  // 6 x 48 bytes of cells and 18 lists of 32 + 20 x 8 + 24 bytes: 4176 / 1024.
  EXPECT_EQ(Lines(),
            "Grid Statistics: 3 X 2 \r\n"
            "Maxtcount: 2, Maxecount: 1, Maxvcount: 0\r\n"
            "Mintcount: 2, Minecount: 1, Minvcount: 1000000\r\n"
            "Memory for Grid Cells:  4  Kb\r\n");
}

TEST_F(GridLog, OffsetStatisticsLines) {
  std::mt19937 random(1);
  MESH_t* first = MeshSoupOf(RandomSoup(random, 30, 5, 1, 0.5));
  MESH_t* second = MeshSoupOf(RandomSoup(random, 30, 5, 1, 0.5));
  GeomHolder geom(GeomOfMeshes({first, second}));
  OffsetsHolder offsets;
  HangRandomOffsets(random, first, &offsets);
  const int64_t circles = DArrayGetMemSize(offsets.offsets.circles), edges = DArrayGetMemSize(offsets.offsets.edges),
                triangles = DArrayGetMemSize(offsets.offsets.triangles);
  OffsetGeomPrintStatistics(geom.geom);
  OffsetGeomPrintStatistics(nullptr);
  const int64_t total = (circles + edges + triangles + static_cast<int64_t>(sizeof(MESHOFFSETS_t))) / 1024;
  EXPECT_EQ(Lines(),
            "Offset Geom Statistics: \r\n"
            "Total Memory for vertex offsets:  " +
                std::to_string(circles / 1024) +
                " Kb\r\n"
                "Total Memory for edge offsets:  " +
                std::to_string(edges / 1024) +
                " Kb\r\n"
                "Total Memory for triangle offsets:  " +
                std::to_string(triangles / 1024) +
                " Kb\r\n"
                "Total Memory for 2 offset meshes:  " +
                std::to_string(total) + " Kb\r\n");
}

TEST(OffsetGeom, EdgeCornersAndMovedTriangle) {
  MESHVERTEX_t a{1, 1, 2, nullptr, 0, 0, 0}, b{4, 5, 7, nullptr, 0, 0, 0};
  MESHEDGE_t edge{&a, &b, nullptr, nullptr, 0, 0};
  const OFFSETEDGE_t record{&edge, -1.0f, 6.0f, -0.5f, 0.5f, 0};
  POINT3_t p[4];
  ASSERT_EQ(OffsetGeomEdgeGetCorners(&record, p), 0);
  // u = (0.6, 0.8), w = (-0.8, 0.6), all at A's z.
  const POINT3_t expected[4] = {{0.8, -0.1, 2}, {0.0, 0.5, 2}, {5.0, 5.5, 2}, {4.2, 6.1, 2}};
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(p[k].x, expected[k].x, 1e-12) << k;
    EXPECT_NEAR(p[k].y, expected[k].y, 1e-12) << k;
    EXPECT_EQ(p[k].z, 2.0);
  }
  ScopedErrorRecorder recorder;
  const OFFSETEDGE_t orphan{nullptr, 0, 1, 0, 1, 0};
  EXPECT_EQ(OffsetGeomEdgeGetCorners(&orphan, p), -9);
  EXPECT_EQ(OffsetGeomEdgeGetCorners(nullptr, p), -2);

  MESH_t* mesh = MeshSoupOf({{POINT3_t{0, 0, 0}, POINT3_t{1, 0, 0}, POINT3_t{0, 1, 1}}});
  const OFFSETTRI_t moved{&mesh->triangles[0], {0.5, -1, 2}, 0};
  POINT3_t corners[3], shifted[3];
  ASSERT_EQ(OffsetGeomTriangleGetPoints(&moved, corners, shifted), 0);
  EXPECT_EQ(corners[1].x, 1.0);
  EXPECT_EQ(shifted[2].z, 3.0);
  EXPECT_EQ(shifted[0].y, -1.0);
  const OFFSETTRI_t broken{nullptr, {0, 0, 0}, 0};
  POINT3_t untouched[3] = {{7, 7, 7}, {7, 7, 7}, {7, 7, 7}};
  EXPECT_EQ(OffsetGeomTriangleGetPoints(&broken, untouched, shifted), -9);
  EXPECT_EQ(untouched[0].x, 7.0);
  MeshFree(&mesh);
}

TEST(GridCollectCells, AlongASegmentAndALine) {
  GridHolder grid;
  const BOX_t box = Box(0, 0, 0, 10, 6, 0);
  ASSERT_EQ(GridCreatePlain(&box, 1.0, &grid.grid), 0);
  RING_t* cells = nullptr;
  ASSERT_EQ(RingCreate(sizeof(GRIDCELL_t*), &cells), 0);
  const auto collected = [&] {
    std::vector<GRIDCELL_t*> out;
    RingForEachPtr<GRIDCELL_t>(cells, [&](GRIDCELL_t* cell) { out.push_back(cell); });
    RingClear(cells);
    return out;
  };
  const double R = std::sqrt(2.1) / 2 + 1e-6;
  const POINT3_t p0{1.2, 1.3, 0}, p1{7.7, 4.1, 0};
  for (double margin : {0.0, 0.8}) {
    ASSERT_EQ(GridCollectCellsAlongSegment(&p0, &p1, margin, grid.grid, cells), 0);
    std::vector<GRIDCELL_t*> expected;
    for (int32_t i = 0; i < grid.grid->nx; ++i) {
      for (int32_t j = 0; j < grid.grid->ny; ++j) {
        const POINT3_t centre{grid.grid->xMin + i + 0.5, grid.grid->yMin + j + 0.5, 0};
        const bool inBox = i >= 2 && i <= 8 && j >= 2 && j <= 5;  // the segment's cells
        if (inBox && SegmentDistance(centre, p0, p1) <= R + margin) expected.push_back(&grid.grid->cells[i * 8 + j]);
      }
    }
    EXPECT_EQ(collected(), expected) << margin;
  }
  const POINT3_t direction{2, 1, 0};
  for (const POINT3_t& d : {direction, POINT3_t{0, 0, 1}}) {
    ASSERT_EQ(GridCollectCellsAlongLine(&p0, &d, 0.2, grid.grid, cells), 0);
    std::vector<GRIDCELL_t*> expected;
    for (int32_t i = 0; i < grid.grid->nx; ++i) {
      for (int32_t j = 0; j < grid.grid->ny; ++j) {
        const POINT3_t centre{grid.grid->xMin + i + 0.5, grid.grid->yMin + j + 0.5, 0};
        const double distance =
            d.x == 0 ? std::hypot(p0.x - centre.x, p0.y - centre.y)
                     : std::fabs(d.y * (p0.x - centre.x) - d.x * (p0.y - centre.y)) / std::hypot(d.x, d.y);
        if (distance <= R + 0.2) expected.push_back(&grid.grid->cells[i * 8 + j]);
      }
    }
    EXPECT_EQ(collected(), expected);
  }
  ScopedErrorRecorder recorder;
  RING_t* wrong = nullptr;
  ASSERT_EQ(RingCreate(4, &wrong), 0);
  EXPECT_EQ(GridCollectCellsAlongLine(&p0, &direction, 0, grid.grid, wrong), -2);
  EXPECT_EQ(GridCollectCellsAlongSegment(&p0, &p1, 0, nullptr, cells), -2);
  int32_t i0, i1, j0, j1;
  ASSERT_EQ(GridGetCellRange(grid.grid, -50, 3.5, 2.2, 99, &i0, &i1, &j0, &j1), 0);
  EXPECT_EQ(i0, 0);
  EXPECT_EQ(i1, 4);
  EXPECT_EQ(j0, 3);
  EXPECT_EQ(j1, 7);
  EXPECT_EQ(GridGetCellRange(nullptr, 0, 0, 0, 0, &i0, &i1, &j0, &j1), -2);
  RingFree(&cells);
  RingFree(&wrong);
}

TEST(GridCollider, RebuildAndFree) {
  ScopedErrorRecorder recorder;
  AllocHookGuard guard;
  GeomHolder geom(GeomOfMeshes({MeshSoupOf({{POINT3_t{0, 0, 0}, POINT3_t{1, 0, 0}, POINT3_t{0, 1, 0}}})}));
  MESHCOLLIDER_t* collider = nullptr;
  ASSERT_EQ(GridColliderRebuild(geom.geom, &collider), 0);
  ASSERT_NE(collider->model, nullptr);
  EXPECT_EQ(collider->model->itemCount, 1);
  EXPECT_EQ(collider->hits->blockSize, 100);
  ASSERT_EQ(GridColliderRebuild(geom.geom, &collider), 0);  // the old one freed (leak check)
  MESH_t* mesh = *static_cast<MESH_t**>(geom.geom->meshes->first->data);
  mesh->triangles[0].flags |= MESH_REMOVED;
  EXPECT_EQ(GridColliderRebuild(geom.geom, &collider), 5);
  EXPECT_EQ(collider, nullptr);
  EXPECT_EQ(GridColliderRebuild(nullptr, &collider), -2);
  EXPECT_EQ(GridColliderRebuild(geom.geom, nullptr), -2);
  mesh->triangles[0].flags = 0;
  for (int64_t failing = 1;; ++failing) {
    AllocFailAt(failing);
    const int32_t code = GridColliderRebuild(geom.geom, &collider);
    AllocFailAt(0);
    if (code == 0) break;
    EXPECT_EQ(code, -7);
    EXPECT_EQ(collider, nullptr);
  }
  GridColliderFree(&collider);
  GridColliderFree(&collider);
  EXPECT_EQ(collider, nullptr);
}

}  // namespace
