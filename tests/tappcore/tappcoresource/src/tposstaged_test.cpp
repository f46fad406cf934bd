// The staged drop over grids of vertices, edges and triangles: the same
// heights as the grid of triangles, the vertex stage alone on a grid of
// vertices, no candidates on a grid of offset items, border contacts of the
// face test, edge contacts recorded as edges and the acceptance within 1e-6
// below the best.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <random>
#include <vector>

#include "dropsurface_fixture.h"
#include "error_recorder.h"
#include "geom.h"
#include "grid.h"
#include "grid_fixture.h"
#include "mesh.h"
#include "mesh_fixture.h"
#include "mtoolquery.h"
#include "tpos.h"
#include "tposvertex.h"
#include "tri.h"

namespace {

const MillSpec kFlat10{MILL_FLAT, 10, 0, 20, 60, 0, 20};
const MillSpec kBall6{MILL_BALL, 6, 3, 20, 60, 0, 20};
const MillSpec kCorner10{MILL_BULL, 10, 1, 20, 60, 0, 20};
const MillSpec kCone90{MILL_TAPER_POINT, 0, 0, 20, 60, 45, 20};

// A grid of the part's items of the kinds; every edge counts as one with an
// offset record, so that the grid takes it.
GridPtr KindsGrid(GEOM_t* part, int32_t kinds, double cell) {
  for (MESH_t* mesh : RingPointers<MESH_t>(part->meshes)) {
    for (int32_t k = 0; k < mesh->edgeCount; ++k) mesh->edges[k].flags |= MESH_EDGE_HAS_OFFSET;
  }
  BOX_t box = part->box;
  GRID_t* grid = nullptr;
  EXPECT_EQ(GridBuild(kinds, part, &box, cell, &grid), 0);
  return GridPtr(grid);
}

TOOLPOS_t DropOver(const MILLTOOL_t& tool, GEOM_t* part, GRID_t* grid, double x, double y) {
  TOOLPOS_t position{};
  const POINT3_t point{x, y, 0};
  EXPECT_EQ(TPosAtPoint(&tool, &point, part, grid, nullptr, &position), 0);
  return position;
}

TEST(TPosStagedTest, MixedGridGivesTheHeightsOfTheTriangleGrid) {
  struct Surface {
    const char* name;
    std::vector<Triangle> triangles;
  };
  const std::vector<Surface> surfaces = {
      {"plane of slope 0.25", PlaneTriangles(16, 32, 0.25)},
      {"V-groove of slope 0.375", VGrooveTriangles(16, 32, 0.375)},
      {"ridge", VGrooveTriangles(16, 32, -0.5)},
      {"hemisphere", HemisphereTriangles(20, 48, 12)},
  };
  std::mt19937 random(62107);
  std::uniform_real_distribution<double> place(-24, 24);
  for (const Surface& surface : surfaces) {
    SCOPED_TRACE(surface.name);
    DropPart part({surface.triangles});
    const GridPtr mixed = KindsGrid(part.Geom(), GRID_ITEM_VERTEX | GRID_ITEM_EDGE | GRID_ITEM_TRIANGLE, 2);
    ASSERT_NE(mixed, nullptr);
    for (const MillSpec& spec : {kFlat10, kBall6, kCorner10, kCone90}) {
      MillHolder tool(spec);
      SCOPED_TRACE(tool->type);
      for (int32_t k = 0; k < 25; ++k) {
        // Also points over vertices and edges of the 4-unit squares.
        const double x = k < 5 ? 4.0 * k - 8 : place(random), y = k < 5 ? 2.0 * k : place(random);
        const TOOLPOS_t reference = part.GridDrop(*tool, x, y);
        const TOOLPOS_t staged = DropOver(*tool, part.Geom(), mixed.get(), x, y);
        ASSERT_EQ(staged.flags & TPOS_FOUND, reference.flags & TPOS_FOUND) << x << ", " << y;
        EXPECT_NEAR(staged.tip.z, reference.tip.z, 1e-6) << x << ", " << y;
        EXPECT_GE(staged.normal.z, 0);
      }
    }
  }
}

TEST(TPosStagedTest, GridOfOffsetItemsYieldsNoCandidates) {
  DropPart part({PlaneTriangles(8, 16, 0)});
  MillHolder tool(kBall6);
  part.PrepareChains(*tool, 0.01);
  ASSERT_NE(part.OffsetGrid(), nullptr);
  ASSERT_EQ(part.OffsetGrid()->kinds, GRID_ITEM_OFFSETS);
  const TOOLPOS_t position = DropOver(*tool, part.Geom(), part.OffsetGrid(), 1, 2);
  EXPECT_EQ(position.flags & TPOS_FOUND, 0);
  EXPECT_EQ(position.tip.z, DBL_MAX);
}

// Vertices standing alone (each the corner of a triangle whose other corners
// lie far out of reach), searched through a grid of vertices only.
struct VertexCase {
  const char* name;
  std::vector<POINT3_t> vertices;
  int32_t winner;  // index of the vertex that must hold the position
};

GEOM_t* LoneVertices(const std::vector<POINT3_t>& vertices) {
  std::vector<MESH_t*> meshes;
  for (const POINT3_t& v : vertices) {
    meshes.push_back(MeshBuiltOf({{v, MathAdd(v, POINT3_t{60, 0, -50}), MathAdd(v, POINT3_t{0, 60, -50})}}));
  }
  return GeomOfMeshes(meshes);
}

// The plan distance at which a ball of radius r over a vertex at height z
// has its tip at the height tip.
double BallDistanceFor(double r, double z, double tip) {
  const double rise = tip - z + r;
  return std::sqrt(r * r - rise * rise);
}

TEST(TPosStagedTest, VertexGridRunsTheVertexStageAlone) {
  const double r = 3;
  const double d0 = BallDistanceFor(r, 1.5, 1);
  const std::vector<VertexCase> cases = {
      // Walked later for its lower top, a vertex whose tip lies less than
      // 1e-6 below the best takes the position.
      {"within 1e-6 below", {{d0, 0, 1.5}, {0, BallDistanceFor(r, 1.2, 1 - 5e-7), 1.2}}, 1},
      // More than 1e-6 below: the first keeps it.
      {"more than 1e-6 below", {{d0, 0, 1.5}, {0, BallDistanceFor(r, 1.2, 1 - 2e-6), 1.2}}, 0},
      // The higher tip wins whatever the tops.
      {"higher tip, lower top", {{2.5, 0, 1.5}, {0, 0.5, 1.2}}, 1},
  };
  MillHolder tool(kBall6);
  for (const VertexCase& c : cases) {
    SCOPED_TRACE(c.name);
    GeomPtr part(LoneVertices(c.vertices));
    const GridPtr grid = KindsGrid(part.get(), GRID_ITEM_VERTEX, 2);
    ASSERT_NE(grid, nullptr);
    const TOOLPOS_t position = DropOver(*tool, part.get(), grid.get(), 0, 0);
    ASSERT_NE(position.flags & TPOS_FOUND, 0);
    ASSERT_EQ(position.kind, TPOS_ON_VERTEX);
    const auto* vertex = static_cast<const MESHVERTEX_t*>(position.element);
    EXPECT_EQ(vertex->x, static_cast<float>(c.vertices[c.winner].x));
    EXPECT_EQ(vertex->y, static_cast<float>(c.vertices[c.winner].y));
    EXPECT_EQ(vertex->z, static_cast<float>(c.vertices[c.winner].z));
    POINT3_t tip{};
    int32_t touched = 0, shank = 0;
    const POINT3_t query{0, 0, 0};
    const POINT3_t at = MeshVertexPosition(vertex);
    ASSERT_EQ(TPosDropToVertex(&query, tool.get(), &at, &tip, &touched, &shank), 0);
    EXPECT_DOUBLE_EQ(position.tip.z, tip.z);
  }
}

// One horizontal triangle: the face test takes a contact on its border (the
// containment test counts it inside) as kind 2 with the side that test
// names, and one inside off the sides as kind 1.
// The side of the triangle whose segment holds the point in plan, or null.
MESHEDGE_t* SideThrough(const MESHTRI_t* triangle, const POINT3_t& p) {
  for (MESHEDGE_t* side : {triangle->e0, triangle->e1, triangle->e2}) {
    const POINT3_t a = MeshVertexPosition(side->vertA), b = MeshVertexPosition(side->vertB);
    const double cross = (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
    const double along = (b.x - a.x) * (p.x - a.x) + (b.y - a.y) * (p.y - a.y);
    const double length2 = (b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y);
    if (std::fabs(cross) < 1e-12 && along > 0 && along < length2) return side;
  }
  return nullptr;
}

// The edge of the mesh from a to b (either way), or null.
MESHEDGE_t* EdgeBetween(MESH_t* mesh, const POINT3_t& a, const POINT3_t& b) {
  for (int32_t k = 0; k < mesh->edgeCount; ++k) {
    MESHEDGE_t* edge = &mesh->edges[k];
    if (!MeshIsLive(edge->flags)) continue;
    const POINT3_t p = MeshVertexPosition(edge->vertA), q = MeshVertexPosition(edge->vertB);
    if ((MathDistance(p, a) < 1e-6 && MathDistance(q, b) < 1e-6) || (MathDistance(p, b) < 1e-6 && MathDistance(q, a) < 1e-6)) {
      return edge;
    }
  }
  return nullptr;
}

TEST(TPosStagedTest, BorderContactOfTheFaceIsTheSide) {
  GEOM_t* raw = GeomOfMeshes({MeshBuiltOf({{POINT3_t{0, 0, 2}, POINT3_t{8, 0, 2}, POINT3_t{0, 8, 2}}})});
  GeomPtr part(raw);
  MESH_t* mesh = RingPointers<MESH_t>(raw->meshes)[0];
  MESHTRI_t* triangle = &mesh->triangles[0];
  MillHolder ball(kBall6);
  // Query points inside, on the first side (which the containment test
  // names) and on the other two sides.
  const POINT3_t points[] = {{2, 2, 0}, {4, 0, 0}, {4, 4, 0}, {0, 3, 0}};
  for (const POINT3_t& point : points) {
    double best = -DBL_MAX;
    TOOLPOS_t position{};
    int32_t found = 0;
    ASSERT_EQ(TPosTryTriangleCand(ball.get(), &point, triangle, &best, 1e-6, &position, &found), 0);
    ASSERT_EQ(found, 1) << point.x << ", " << point.y;
    const POINT3_t contact{point.x, point.y, 2};
    MESHEDGE_t* named = nullptr;
    int32_t inside = 0;
    ASSERT_EQ(TriPointInMeshTriangle(&contact, triangle, &named, &inside), 0);
    ASSERT_EQ(inside, 1);
    if (point.y == 0) {
      ASSERT_NE(named, nullptr);
      EXPECT_EQ(named, SideThrough(triangle, point));
    }
    EXPECT_EQ(position.kind, named != nullptr ? TPOS_ON_EDGE : TPOS_ON_TRIANGLE) << point.x << ", " << point.y;
    EXPECT_EQ(position.element, named != nullptr ? static_cast<void*>(named) : static_cast<void*>(triangle));
    EXPECT_NEAR(best, 2, 1e-12);
    EXPECT_EQ(position.normal.z, triangle->normal.z);
  }
  // A contact off the triangle is no contact; nor is a face below the best.
  double best = -DBL_MAX;
  TOOLPOS_t position{};
  int32_t found = 1;
  const POINT3_t outside{6, 6, 0};
  ASSERT_EQ(TPosTryTriangleCand(ball.get(), &outside, triangle, &best, 1e-6, &position, &found), 0);
  EXPECT_EQ(found, 0);
  best = 5;
  const POINT3_t inside{2, 2, 0};
  ASSERT_EQ(TPosTryTriangleCand(ball.get(), &inside, triangle, &best, 1e-6, &position, &found), 0);
  EXPECT_EQ(found, 0);
}

// An edge contact is kind 2 with the edge, also at one of its ends, and
// claims both ends.
TEST(TPosStagedTest, EdgeCandidateIsAlwaysTheEdge) {
  GEOM_t* raw = GeomOfMeshes({MeshBuiltOf({{POINT3_t{0, 0, 1}, POINT3_t{8, 0, 3}, POINT3_t{0, 8, -20}}})});
  GeomPtr part(raw);
  MESHEDGE_t* edge = EdgeBetween(RingPointers<MESH_t>(raw->meshes)[0], {0, 0, 1}, {8, 0, 3});
  ASSERT_NE(edge, nullptr);
  MillHolder flat(kFlat10);
  const POINT3_t points[] = {{4, 1, 0}, {10, 0, 0}, {-3, 0.5, 0}};
  for (const POINT3_t& point : points) {
    double best = -DBL_MAX;
    TOOLPOS_t position{};
    int32_t found = 0;
    const int32_t key = GeomTakeVisitKey(raw);
    ASSERT_EQ(TPosTryEdgeCand(key, flat.get(), &point, edge, &best, 1e-6, &position, &found), 0);
    ASSERT_EQ(found, 1) << point.x;
    EXPECT_EQ(position.kind, TPOS_ON_EDGE);
    EXPECT_EQ(position.element, edge);
    EXPECT_TRUE(MeshMarkIs(edge->vertA->visitMark, key));
    EXPECT_TRUE(MeshMarkIs(edge->vertB->visitMark, key));
  }
}

// All three collectors into one array: the face over which the point lies,
// the edges and the vertex within the ball's radius of it.
TEST(TPosStagedTest, CollectAllGathersEveryKindInReach) {
  GEOM_t* raw = GeomOfMeshes({MeshBuiltOf({{POINT3_t{0, 0, 0}, POINT3_t{4, 0, 0}, POINT3_t{0, 4, 0}}})});
  GeomPtr part(raw);
  const GridPtr grid = KindsGrid(raw, GRID_ITEM_VERTEX | GRID_ITEM_EDGE | GRID_ITEM_TRIANGLE, 1);
  MillHolder ball(kBall6);
  const POINT3_t point{1, 1, 0};
  const double window[4] = {-2, 4, -2, 4};
  int32_t i0 = 0, i1 = 0, j0 = 0, j1 = 0;
  ASSERT_EQ(GridGetCellRange(grid.get(), window[0], window[1], window[2], window[3], &i0, &i1, &j0, &j1), 0);
  ARRAY_t* candidates = nullptr;
  ASSERT_EQ(ArrayCreate(sizeof(TPOSCAND_t), 10, 10, &candidates), 0);
  const ArrayPtr holder(candidates);
  ASSERT_EQ(TPosCollectAll(GeomTakeVisitKey(raw), grid.get(), &point, ball.get(), window, i0, i1, j0, j1, candidates),
            0);
  int32_t counts[3] = {0, 0, 0};
  const auto* records = static_cast<const TPOSCAND_t*>(candidates->data);
  for (int32_t k = 0; k < candidates->count; ++k) {
    counts[records[k].kind == GRID_ITEM_VERTEX ? 0 : (records[k].kind == GRID_ITEM_EDGE ? 1 : 2)]++;
  }
  EXPECT_EQ(counts[0], 1);
  EXPECT_EQ(counts[1], 3);
  EXPECT_EQ(counts[2], 1);
}

// The staged drop and the box collector read the cells through
// GridReadCell: over a grid filled on demand they find the full grid's
// positions and candidates.
TEST(TPosStagedTest, AGridFilledOnDemandGivesTheFullGridsDrops) {
  DropPart part({HemisphereTriangles(20, 48, 12)});
  const GridPtr full = KindsGrid(part.Geom(), GRID_ITEM_VERTEX | GRID_ITEM_EDGE | GRID_ITEM_TRIANGLE, 2);
  ASSERT_NE(full, nullptr);
  GridCopiedOnRead copier;
  GRID_t* made = nullptr;
  ASSERT_EQ(GridMakeCopiedOnRead(full.get(), &copier, &made), 0);
  const GridPtr twin(made);
  MillHolder tool(kBall6);
  std::mt19937 random(5);
  std::uniform_real_distribution<double> place(-24, 24);
  for (int32_t k = 0; k < 40; ++k) {
    const double x = place(random), y = place(random);
    const TOOLPOS_t expected = DropOver(*tool, part.Geom(), full.get(), x, y);
    const TOOLPOS_t onDemand = DropOver(*tool, part.Geom(), twin.get(), x, y);
    ASSERT_EQ(onDemand.flags, expected.flags) << x << ", " << y;
    ASSERT_EQ(onDemand.tip.z, expected.tip.z) << x << ", " << y;
    ASSERT_EQ(onDemand.element, expected.element) << x << ", " << y;
  }
  EXPECT_GT(copier.fills, 0);
  const double window[4] = {-6, 9, -3, 4};
  int32_t i0 = 0, i1 = 0, j0 = 0, j1 = 0;
  ASSERT_EQ(GridGetCellRange(full.get(), window[0], window[1], window[2], window[3], &i0, &i1, &j0, &j1), 0);
  std::vector<void*> found[2];
  for (const GRID_t* grid : {full.get(), twin.get()}) {
    ARRAY_t* candidates = nullptr;
    ASSERT_EQ(ArrayCreate(sizeof(TPOSCAND_t), 10, 10, &candidates), 0);
    const ArrayPtr holder(candidates);
    ASSERT_EQ(TPosCollectTrianglesInBox(GeomTakeVisitKey(part.Geom()), grid, window, -DBL_MAX, i0, i1, j0, j1,
                                        candidates),
              0);
    const auto* records = static_cast<const TPOSCAND_t*>(candidates->data);
    for (int32_t k = 0; k < candidates->count; ++k) found[grid == twin.get()].push_back(records[k].item);
  }
  EXPECT_FALSE(found[0].empty());
  EXPECT_EQ(found[1], found[0]);
}

TEST(TPosStagedTest, BadInput) {
  DropPart part({PlaneTriangles(2, 4, 0)});
  MillHolder tool(kBall6);
  const POINT3_t point{0, 0, 0};
  TOOLPOS_t position{};
  double best = -DBL_MAX;
  ScopedErrorRecorder errors;
  EXPECT_EQ(TPosWalkCands(1, nullptr, tool.get(), &point, &position, &best), -9);
  ARRAY_t* wrong = nullptr;
  ASSERT_EQ(ArrayCreate(8, 4, 4, &wrong), 0);
  const ArrayPtr wrongHolder(wrong);
  EXPECT_EQ(TPosWalkCands(1, wrong, tool.get(), &point, &position, &best), -2);
  const double window[4] = {-1, 1, -1, 1};
  EXPECT_EQ(TPosCollectVertices(1, nullptr, &point, tool.get(), window, 0, 0, 0, 0, 0, wrong), -2);
  EXPECT_EQ(TPosCollectTriangles(1, part.TriangleGrid(), &point, tool.get(), window, 0, 0, 0, 0, 0, wrong), -2);
  EXPECT_EQ(TPosCollectEdges(1, part.TriangleGrid(), &point, nullptr, window, 0, 0, 0, 0, 0, wrong), -2);
  int32_t found = 0;
  EXPECT_EQ(TPosTryTriangleCand(nullptr, &point, nullptr, &best, 1e-6, &position, &found), -2);
  EXPECT_EQ(TPosTryEdgeCand(1, tool.get(), &point, nullptr, &best, 1e-6, nullptr, &found), -2);
  EXPECT_EQ(TPosTryVertexCand(tool.get(), nullptr, nullptr, &best, 1e-6, &position, &found), -2);
  EXPECT_FALSE(errors.Records().empty());
  // Null items give nothing.
  EXPECT_EQ(TPosTryTriangleCand(tool.get(), &point, nullptr, &best, 1e-6, &position, &found), 0);
  EXPECT_EQ(found, 0);
}

}  // namespace
