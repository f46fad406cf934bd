// Mesh offsets for a milling tool: the offset of a face, which edges and
// vertices get a region and which do not, that the stored float regions
// hold the tips of a tool resting at their element (far from the origin
// too), refused offsets, rebuilding in place (for another tool too) and a
// cancel.
#include "moffformill.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "contact_fixture.h"
#include "darray.h"
#include "dropsurface_fixture.h"
#include "error_recorder.h"
#include "mesh.h"
#include "mesh_fixture.h"
#include "mtoolquery.h"
#include "offset_fixture.h"
#include "progress.h"
#include "tpos_fixture.h"
#include "tposcont.h"
#include "tposshape.h"
#include "uid.h"
#include "vec3.h"

namespace {

POINT3_t Upward(const POINT3_t& n) { return n.z < 0 ? MathScale(n, -1) : n; }

// A mesh with its offset list, both freed at the end.
struct OffsetMesh {
  MeshPtr mesh;
  MESHOFFSETS_t* list = nullptr;
  explicit OffsetMesh(const std::vector<Triangle>& triangles) : mesh(MeshBuiltOf(triangles)) {}
  ~OffsetMesh() { MoffFreeMeshOffsets(&list); }
  OffsetMesh(const OffsetMesh&) = delete;
  OffsetMesh& operator=(const OffsetMesh&) = delete;
  int32_t Build(const MILLTOOL_t& tool, double offset) {
    return MoffBuildMeshOffsets(offset, &tool, mesh.get(), &list);
  }
};

template <class Record>
std::vector<Record*> Records(DARRAY_t* array) {
  std::vector<Record*> records;
  if (array == nullptr) return records;
  for (int32_t k = 0; k < array->count; ++k) records.push_back(static_cast<Record*>(DArrayGet(array, k)));
  return records;
}

const OFFSETEDGE_t* RecordOf(const MESHOFFSETS_t* list, const MESHEDGE_t* edge) {
  for (const OFFSETEDGE_t* record : Records<OFFSETEDGE_t>(list->edges)) {
    if (record->edge == edge) return record;
  }
  return nullptr;
}

// The last live edge with a face on each side (the one such edge of a
// two-face part).
const MESHEDGE_t* InnerEdge(const MESH_t* mesh) {
  const MESHEDGE_t* inner = nullptr;
  for (int32_t k = 0; k < mesh->edgeCount; ++k) {
    const MESHEDGE_t& edge = mesh->edges[k];
    if (MeshIsLive(edge.flags) && edge.triA != nullptr && edge.triB != nullptr) inner = &edge;
  }
  return inner;
}

const OFFSETCIRCLE_t* CircleOf(const MESHOFFSETS_t* list, const MESHVERTEX_t* vertex) {
  for (const OFFSETCIRCLE_t* record : Records<OFFSETCIRCLE_t>(list->circles)) {
    if (record->vertex == vertex) return record;
  }
  return nullptr;
}

std::vector<Triangle> Shifted(std::vector<Triangle> triangles, const POINT3_t& by) {
  for (Triangle& t : triangles) {
    for (POINT3_t& p : t) p = MathAdd(p, by);
  }
  return triangles;
}

TEST(MoffTriangleOffsetTest, FacesOfEverySlope) {
  MillHolder ball(MillSpec{MILL_BALL, 6, 3, 20, 60, 0, 20});
  struct FaceCase {
    const char* what;
    Triangle corners;
    POINT3_t offset;
  };
  const double s = std::sqrt(0.5);
  const std::vector<FaceCase> cases = {
      {"horizontal", {{{0, 0, 2}, {4, 0, 2}, {0, 4, 2}}}, {0, 0, 0}},
      {"facing down", {{{0, 0, 2}, {0, 4, 2}, {4, 0, 2}}}, {0, 0, 0}},
      {"vertical", {{{0, 0, 0}, {0, 4, 0}, {0, 4, 4}}}, {3, 0, -3}},
      {"at 45 degrees", {{{0, 0, 0}, {4, 0, 4}, {0, 4, 0}}}, {-3 * s, 0, 3 * s - 3}},
  };
  for (const FaceCase& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<HandMesh> mesh = HandMeshBuild({c.corners[0], c.corners[1], c.corners[2]}, {{0, 1, 2}});
    POINT3_t offset{9, 9, 9};
    ASSERT_EQ(MoffTriangleOffset(ball.get(), &mesh->triangles[0], &offset), 0);
    EXPECT_NEAR(offset.x, c.offset.x, 1e-12);
    EXPECT_NEAR(offset.y, c.offset.y, 1e-12);
    EXPECT_NEAR(offset.z, c.offset.z, 1e-12);
  }
  // A removed triangle leaves the offset alone.
  std::unique_ptr<HandMesh> mesh = HandMeshBuild({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
  mesh->triangles[0].flags |= MESH_REMOVED;
  POINT3_t offset{9, 9, 9};
  ASSERT_EQ(MoffTriangleOffset(ball.get(), &mesh->triangles[0], &offset), 0);
  EXPECT_EQ(offset.x, 9);
  ScopedErrorRecorder errors;
  EXPECT_EQ(MoffTriangleOffset(nullptr, &mesh->triangles[0], &offset), -9);
  EXPECT_EQ(MoffTriangleOffset(ball.get(), nullptr, &offset), -9);
}

// The build's triangle records hold what MoffTriangleOffset gives each face,
// bit for bit, on both sides of the length tolerance within which a face
// counts as upright (there the tool touches with its side, not along the
// face's upward normal).
TEST(MoffBuildMeshOffsetsTest, TriangleRecordsHoldEachFaceOffset) {
  const std::vector<double> normalZs = {1,  0.6, 2 * TPOS_LENGTH_TOL, TPOS_LENGTH_TOL, TPOS_LENGTH_TOL / 2, 0,
                                        -TPOS_LENGTH_TOL / 2, -TPOS_LENGTH_TOL, -2 * TPOS_LENGTH_TOL, -0.6, -1};
  std::vector<Triangle> triangles;
  for (size_t k = 0; k < normalZs.size(); ++k) {
    const double x = 10.0 * static_cast<double>(k);
    triangles.push_back({{{x, 0, 0}, {x + 1, 0, 0.5}, {x, 1, 0.25}}});
  }
  OffsetMesh part(triangles);
  ASSERT_EQ(part.mesh->triangleCount, static_cast<int32_t>(normalZs.size()));
  for (size_t k = 0; k < normalZs.size(); ++k) {
    const double z = normalZs[k], plan = std::sqrt(1 - z * z);
    part.mesh->triangles[k].normal = POINT3_t{0.6 * plan, -0.8 * plan, z};
  }
  const std::vector<MillSpec> tools = {{MILL_BALL, 6, 3, 20, 60, 0, 20}, {MILL_BULL, 8, 1.5, 20, 60, 0, 20}};
  for (const MillSpec& spec : tools) {
    MillHolder tool(spec);
    ASSERT_EQ(part.Build(*tool, 0.01), 0);
    const std::vector<OFFSETTRI_t*> records = Records<OFFSETTRI_t>(part.list->triangles);
    ASSERT_EQ(records.size(), normalZs.size());
    for (size_t k = 0; k < records.size(); ++k) {
      SCOPED_TRACE(normalZs[k]);
      POINT3_t expected{};
      ASSERT_EQ(MoffTriangleOffset(tool.get(), records[k]->triangle, &expected), 0);
      EXPECT_EQ(records[k]->offset.x, expected.x);
      EXPECT_EQ(records[k]->offset.y, expected.y);
      EXPECT_EQ(records[k]->offset.z, expected.z);
    }
  }
}

// Which elements of a wall, a plate, a fold and a steep pyramid get regions.
TEST(MoffBuildMeshOffsetsTest, WhichElementsGetRegions) {
  MillHolder ball(MillSpec{MILL_BALL, 6, 3, 20, 60, 0, 20});
  const double reach = MToolGetMaxRadius(0, ball.get()) + 1e-6;

  // An upright wall: its vertical sides and the diagonal between its two
  // coplanar faces get nothing, its top and bottom a band the tool's width.
  OffsetMesh wall({{{{0, -4, 0}, {0, 4, 0}, {0, 4, 3}}}, {{{0, -4, 0}, {0, 4, 3}, {0, -4, 3}}}});
  ASSERT_EQ(wall.Build(*ball, 0.01), 0);
  for (int32_t k = 0; k < wall.mesh->edgeCount; ++k) {
    const MESHEDGE_t& edge = wall.mesh->edges[k];
    if (!MeshIsLive(edge.flags)) continue;
    const bool vertical = edge.vertA->y == edge.vertB->y;
    const bool diagonal = edge.vertA->z != edge.vertB->z && !vertical;
    const OFFSETEDGE_t* record = RecordOf(wall.list, &edge);
    EXPECT_EQ(record != nullptr, !vertical && !diagonal) << k;
    EXPECT_EQ((edge.flags & MESH_EDGE_HAS_OFFSET) != 0, record != nullptr) << k;
    if (record == nullptr) continue;
    EXPECT_LE(record->vmin, -3);
    EXPECT_GE(record->vmax, 3);
    EXPECT_LE(record->umin, -reach);
    EXPECT_GE(record->umax, 8 + reach);
  }

  // A level plate of four squares: inner edges and the middle vertex lie
  // between level faces and get nothing.
  OffsetMesh plate(PlaneTriangles(2, 4, 0));
  ASSERT_EQ(plate.Build(*ball, 0.01), 0);
  for (int32_t k = 0; k < plate.mesh->edgeCount; ++k) {
    const MESHEDGE_t& edge = plate.mesh->edges[k];
    if (!MeshIsLive(edge.flags)) continue;
    const bool border = edge.triA == nullptr || edge.triB == nullptr;
    EXPECT_EQ(RecordOf(plate.list, &edge) != nullptr, border) << k;
  }
  for (int32_t k = 0; k < plate.mesh->vertexCount; ++k) {
    const MESHVERTEX_t& vertex = plate.mesh->vertices[k];
    if (!MeshIsLive(vertex.flags)) continue;
    const bool middle = vertex.x == 0 && vertex.y == 0;
    EXPECT_EQ(CircleOf(plate.list, &vertex) == nullptr, middle) << k;
    EXPECT_EQ((vertex.flags & MESH_VERTEX_HAS_OFFSET) == 0, middle) << k;
  }
  // Every face is offset, by nothing for a ball on a level face.
  ASSERT_EQ(plate.list->triangles->count, plate.mesh->triangleCount);
  for (const OFFSETTRI_t* record : Records<OFFSETTRI_t>(plate.list->triangles)) EXPECT_EQ(record->offset.z, 0);

  // A fold: both faces on one side of their edge. The edge is marked and
  // its region comes from the steeper-looking face, reaching away from it.
  OffsetMesh fold({{{{0, 0, 0}, {4, 0, 0}, {2, 3, 1}}}, {{{4, 0, 0}, {0, 0, 0}, {2, 2, 3}}}});
  ASSERT_EQ(fold.Build(*ball, 0.01), 0);
  const MESHEDGE_t* shared = InnerEdge(fold.mesh.get());
  ASSERT_NE(shared, nullptr);
  EXPECT_NE(shared->flags & MESH_EDGE_OFFSET_ONE_FACE, 0u);
  const OFFSETEDGE_t* foldRecord = RecordOf(fold.list, shared);
  ASSERT_NE(foldRecord, nullptr);
  // The steeper-looking face leans by 1 in 3; the tips lie right of the
  // edge (taken from (0, 0) to (4, 0)) from that lean to the horizontal.
  // The bounds carry margins of about a quarter of the offset.
  const double lean = 1 / std::sqrt(10.0);
  if (shared->vertA->x == 0) {
    EXPECT_NEAR(foldRecord->vmax, -3 * lean, 0.006);
    EXPECT_NEAR(foldRecord->vmin, -3, 0.006);
  } else {
    EXPECT_NEAR(foldRecord->vmin, 3 * lean, 0.006);
    EXPECT_NEAR(foldRecord->vmax, 3, 0.006);
  }

  // A steep pyramid: the apex's circle would be wider than the tool, so it
  // is the tool's reach about the apex.
  const POINT3_t apex{0, 0, 10};
  OffsetMesh pyramid({{{{-1, -1, 0}, {1, -1, 0}, apex}},
                      {{{1, -1, 0}, {1, 1, 0}, apex}},
                      {{{1, 1, 0}, {-1, 1, 0}, apex}},
                      {{{-1, 1, 0}, {-1, -1, 0}, apex}}});
  ASSERT_EQ(pyramid.Build(*ball, 0.01), 0);
  const MESHVERTEX_t* top = nullptr;
  for (int32_t k = 0; k < pyramid.mesh->vertexCount; ++k) {
    if (MeshIsLive(pyramid.mesh->vertices[k].flags) && pyramid.mesh->vertices[k].z == 10) {
      top = &pyramid.mesh->vertices[k];
    }
  }
  ASSERT_NE(top, nullptr);
  const OFFSETCIRCLE_t* circle = CircleOf(pyramid.list, top);
  ASSERT_NE(circle, nullptr);
  EXPECT_EQ(circle->centreX, 0);
  EXPECT_EQ(circle->centreY, 0);
  EXPECT_GE(circle->radius, reach + 4e-7);
  EXPECT_LE(circle->radius, reach + 1e-6);
}

// For every region, the tips of a tool resting on its element with the
// normals that bound it lie inside the stored floats: on random terrains,
// plates and walls placed up to 1000 from the origin, where a float's step
// is far above the margins.
TEST(MoffBuildMeshOffsetsTest, StoredRegionsHoldTheTipsFarFromTheOrigin) {
  std::mt19937 random(5711);
  std::uniform_real_distribution<double> unit(0, 1), far(300, 900);
  const std::vector<MillSpec> tools = {{MILL_BALL, 7.3, 3.65, 20, 60, 0, 20},
                                       {MILL_FLAT, 9.1, 0, 20, 60, 0, 20},
                                       {MILL_BULL, 12.6, 1.7, 20, 60, 0, 20},
                                       {MILL_TAPER_BALL, 0, 2.2, 20, 60, 12, 20}};
  int32_t edgeTips = 0, circleTips = 0;
  for (int32_t round = 0; round < 8; ++round) {
    const POINT3_t shift{far(random), far(random), far(random) / 3};
    std::vector<Triangle> triangles = RandomTerrain(random, 4, 23.7, round % 2 == 0 ? 40 : 2);
    if (round % 4 == 3) triangles = PlaneTriangles(3, 40, 0);
    OffsetMesh part(Shifted(triangles, shift));
    MillHolder tool(tools[round % tools.size()]);
    ASSERT_EQ(part.Build(*tool, 0.01), 0);
    const auto tipOf = [&](const POINT3_t& contact, const POINT3_t& normal) {
      POINT3_t tip{};
      EXPECT_EQ(TPosTipFromContact(tool.get(), &contact, &normal, &tip), 0);
      return tip;
    };
    for (const OFFSETEDGE_t* record : Records<OFFSETEDGE_t>(part.list->edges)) {
      const MESHEDGE_t& edge = *record->edge;
      const POINT3_t a = MeshVertexPosition(edge.vertA), b = MeshVertexPosition(edge.vertB);
      const double length = std::hypot(b.x - a.x, b.y - a.y);
      const POINT3_t d{(b.x - a.x) / length, (b.y - a.y) / length, 0}, left{-d.y, d.x, 0};
      // The normals at the ends of the edge's fan: the two faces' across a
      // ridge, the horizontal ones across the band of a level or upright
      // face alone (that band has no margins but the stored ones).
      std::vector<POINT3_t> normals;
      const bool twoFaces = edge.triA != nullptr && edge.triB != nullptr;
      if (twoFaces && (edge.flags & MESH_EDGE_OFFSET_ONE_FACE) == 0) {
        normals = {Upward(edge.triA->normal), Upward(edge.triB->normal)};
      } else if (!twoFaces) {
        const double nz = std::fabs((edge.triA != nullptr ? edge.triA : edge.triB)->normal.z);
        if (nz >= 0.99999999999999 || nz <= 1e-14) normals = {left, MathScale(left, -1)};
      }
      for (const POINT3_t& normal : normals) {
        for (int32_t k = 0; k < 4; ++k) {
          const double s = k < 2 ? k : unit(random);
          const POINT3_t tip = tipOf(Vec3AddScaled(a, s, MathSub(b, a)), normal);
          const double u = (tip.x - a.x) * d.x + (tip.y - a.y) * d.y;
          const double v = (tip.x - a.x) * left.x + (tip.y - a.y) * left.y;
          EXPECT_GE(u, record->umin) << round;
          EXPECT_LE(u, record->umax) << round;
          EXPECT_GE(v, record->vmin) << round;
          EXPECT_LE(v, record->vmax) << round;
          ++edgeTips;
        }
      }
    }
    for (const OFFSETCIRCLE_t* record : Records<OFFSETCIRCLE_t>(part.list->circles)) {
      const MESHVERTEX_t* vertex = record->vertex;
      for (int32_t k = 0; k < vertex->edgeCount; ++k) {
        const MESHEDGE_t* edge = vertex->edges[k];
        if ((edge->flags & MESH_EDGE_HAS_OFFSET) == 0) continue;
        // The faces' normals, or the horizontal ones across an edge alone.
        std::vector<POINT3_t> normals;
        if (edge->triA == nullptr || edge->triB == nullptr || (edge->flags & MESH_EDGE_OFFSET_ONE_FACE) != 0) {
          const POINT3_t a = MeshVertexPosition(edge->vertA), b = MeshVertexPosition(edge->vertB);
          const double length = std::hypot(b.x - a.x, b.y - a.y);
          const POINT3_t left{-(b.y - a.y) / length, (b.x - a.x) / length, 0};
          normals = {left, MathScale(left, -1)};
        } else {
          normals = {Upward(edge->triA->normal), Upward(edge->triB->normal)};
        }
        for (const POINT3_t& normal : normals) {
          const POINT3_t tip = tipOf(MeshVertexPosition(vertex), normal);
          EXPECT_LE(std::hypot(tip.x - record->centreX, tip.y - record->centreY), record->radius) << round;
          ++circleTips;
        }
      }
    }
  }
  EXPECT_GT(edgeTips, 1000);
  EXPECT_GT(circleTips, 200);
}

// A ridge's rectangle holds the tips of every normal between its faces',
// not only of the two faces' own: a flat end on a gentle ridge that falls
// along the edge swings half round the contact between them (a fan of one
// step, refined), and a ball on a steep ridge takes a fan of several steps.
TEST(MoffBuildMeshOffsetsTest, RidgeRegionHoldsTheTipsOfTheWholeFan) {
  struct RidgeCase {
    const char* what;
    double across, along;  // the faces' slopes away from the ridge and along it
    MillSpec tool;
  };
  const std::vector<RidgeCase> cases = {
      {"flat end on a gentle ridge", 0.02, 0.002, {MILL_FLAT, 10, 0, 20, 60, 0, 20}},
      {"ball on a steep ridge", 1.0, 0.3, {MILL_BALL, 6, 3, 20, 60, 0, 20}},
  };
  for (const RidgeCase& c : cases) {
    SCOPED_TRACE(c.what);
    const POINT3_t a{0, 0, 0}, b{0, 10, 10 * c.along};
    const double z = 5 * c.along - 5 * c.across;
    OffsetMesh part({{{a, b, {5, 5, z}}}, {{b, a, {-5, 5, z}}}});
    MillHolder tool(c.tool);
    ASSERT_EQ(part.Build(*tool, 0.01), 0);
    const MESHEDGE_t* ridge = InnerEdge(part.mesh.get());
    ASSERT_NE(ridge, nullptr);
    const OFFSETEDGE_t* record = RecordOf(part.list, ridge);
    ASSERT_NE(record, nullptr);
    const POINT3_t from = MeshVertexPosition(ridge->vertA), to = MeshVertexPosition(ridge->vertB);
    const double length = std::hypot(to.x - from.x, to.y - from.y);
    const POINT3_t d{(to.x - from.x) / length, (to.y - from.y) / length, 0}, left{-d.y, d.x, 0};
    const POINT3_t n1 = Upward(ridge->triA->normal), n2 = Upward(ridge->triB->normal);
    constexpr int32_t kSamples = 400;
    for (int32_t k = 0; k <= kSamples; ++k) {
      const double w = static_cast<double>(k) / kSamples;
      POINT3_t normal = MathAdd(MathScale(n1, 1 - w), MathScale(n2, w));
      normal = MathScale(normal, 1 / MathLength(normal));
      for (const POINT3_t& contact : {from, to}) {
        POINT3_t tip{};
        ASSERT_EQ(TPosTipFromContact(tool.get(), &contact, &normal, &tip), 0);
        const double u = (tip.x - from.x) * d.x + (tip.y - from.y) * d.y;
        const double v = (tip.x - from.x) * left.x + (tip.y - from.y) * left.y;
        EXPECT_GE(u, record->umin) << w;
        EXPECT_LE(u, record->umax) << w;
        EXPECT_GE(v, record->vmin) << w;
        EXPECT_LE(v, record->vmax) << w;
      }
    }
  }
}

// The apex of a cone of 24 facets: its disc is the box of the tips of all
// the faces about it (each meets the apex in two edges).
TEST(MoffVertexCircleTest, ApexOfManyFacesBoundsEveryFace) {
  MillHolder ball(MillSpec{MILL_BALL, 6, 3, 20, 60, 0, 20});
  constexpr int32_t kFacets = 24;
  std::vector<Triangle> triangles;
  for (int32_t k = 0; k < kFacets; ++k) {
    const double a0 = 2 * M_PI * k / kFacets, a1 = 2 * M_PI * (k + 1) / kFacets;
    triangles.push_back({{{0, 0, 2}, {4 * std::cos(a0), 4 * std::sin(a0), 0}, {4 * std::cos(a1), 4 * std::sin(a1), 0}}});
  }
  OffsetMesh cone(triangles);
  ASSERT_EQ(cone.Build(*ball, 0.01), 0);
  const MESHVERTEX_t* apex = nullptr;
  for (int32_t k = 0; k < cone.mesh->vertexCount; ++k) {
    if (MeshIsLive(cone.mesh->vertices[k].flags) && cone.mesh->vertices[k].z == 2) apex = &cone.mesh->vertices[k];
  }
  ASSERT_NE(apex, nullptr);
  ASSERT_EQ(MeshLiveTriangles(cone.mesh.get()), kFacets);
  double minX = HUGE_VAL, maxX = -HUGE_VAL, minY = HUGE_VAL, maxY = -HUGE_VAL;
  for (int32_t k = 0; k < cone.mesh->triangleCount; ++k) {
    if (!MeshIsLive(cone.mesh->triangles[k].flags)) continue;
    POINT3_t tip{};
    const POINT3_t position = MeshVertexPosition(apex);
    const POINT3_t normal = Upward(cone.mesh->triangles[k].normal);
    ASSERT_EQ(TPosTipFromContact(ball.get(), &position, &normal, &tip), 0);
    minX = std::min(minX, tip.x), maxX = std::max(maxX, tip.x);
    minY = std::min(minY, tip.y), maxY = std::max(maxY, tip.y);
  }
  POINT3_t centre{};
  double radius = 0;
  ASSERT_EQ(MoffVertexCircle(ball.get(), apex, &centre, &radius), 1);
  EXPECT_EQ(centre.x, (minX + maxX) / 2);
  EXPECT_EQ(centre.y, (minY + maxY) / 2);
  EXPECT_EQ(radius, std::hypot(maxX - minX, maxY - minY) / 2);
  EXPECT_GT(radius, 1);  // the faces lean every way: no cap, no single face
}

// A build's edge rectangles and vertex discs are those MoffBuildEdgeOffset
// and MoffVertexCircle make of each element alone (the build takes the
// faces' tips from a table of its own): on terrains, a dome and a pocket
// (upright walls, level floors, edges of one face), with three tools.
TEST(MoffBuildMeshOffsetsTest, RegionsAreThoseOfEachElementAlone) {
  std::mt19937 random(977);
  const std::vector<std::vector<Triangle>> parts = {RandomTerrain(random, 6, 23.7, 40),
                                                    RandomTerrain(random, 5, 11.2, 2), HemisphereTriangles(20, 16, 6),
                                                    PocketBlockTriangles()};
  const std::vector<MillSpec> tools = {
      {MILL_BALL, 7.3, 3.65, 20, 60, 0, 20}, {MILL_FLAT, 9.1, 0, 20, 60, 0, 20}, {MILL_BULL, 12.6, 1.7, 20, 60, 0, 20}};
  constexpr double kOffset = 0.01, kFloatRoom = 1e-5;
  int32_t rectangles = 0, discs = 0;
  for (size_t k = 0; k < parts.size(); ++k) {
    OffsetMesh part(parts[k]);
    MillHolder tool(tools[k % tools.size()]);
    ASSERT_EQ(part.Build(*tool, kOffset), 0);
    const double reach = MToolGetMaxRadius(1e-6, tool.get());
    const double stepAngle = std::acos((reach - kOffset) / reach);
    for (const OFFSETEDGE_t* record : Records<OFFSETEDGE_t>(part.list->edges)) {
      double bounds[4];
      ASSERT_EQ(MoffBuildEdgeOffset(stepAngle, tool.get(), record->edge, bounds), 4) << k;
      EXPECT_LE(record->umin, bounds[0]) << k;
      EXPECT_GE(record->umin, bounds[0] - kFloatRoom) << k;
      EXPECT_GE(record->umax, bounds[1]) << k;
      EXPECT_LE(record->umax, bounds[1] + kFloatRoom) << k;
      EXPECT_LE(record->vmin, bounds[2]) << k;
      EXPECT_GE(record->vmin, bounds[2] - kFloatRoom) << k;
      EXPECT_GE(record->vmax, bounds[3]) << k;
      EXPECT_LE(record->vmax, bounds[3] + kFloatRoom) << k;
      ++rectangles;
    }
    for (const OFFSETCIRCLE_t* record : Records<OFFSETCIRCLE_t>(part.list->circles)) {
      POINT3_t centre{};
      double radius = 0;
      ASSERT_EQ(MoffVertexCircle(tool.get(), record->vertex, &centre, &radius), 1) << k;
      EXPECT_EQ(record->centreX, static_cast<float>(centre.x)) << k;
      EXPECT_EQ(record->centreY, static_cast<float>(centre.y)) << k;
      EXPECT_GE(record->radius, radius) << k;
      EXPECT_LE(record->radius, radius + kFloatRoom) << k;
      ++discs;
    }
  }
  EXPECT_GT(rectangles, 100);
  EXPECT_GT(discs, 100);
}

TEST(MoffBuildMeshOffsetsTest, OffsetOutsideItsRangeBuildsNothing) {
  MillHolder ball(MillSpec{MILL_BALL, 6, 3, 20, 60, 0, 20});
  OffsetMesh part(PlaneTriangles(2, 4, 0.5));
  const uint32_t stamp = part.mesh->stamp;
  ScopedErrorRecorder errors;
  const double reach = MToolGetMaxRadius(1e-6, ball.get());
  for (const double offset : {0.0, -1.0, std::nan(""), 2 * reach + 1e-9, HUGE_VAL}) {
    EXPECT_EQ(part.Build(*ball, offset), -2) << offset;
    EXPECT_EQ(part.list, nullptr);
  }
  EXPECT_EQ(part.mesh->stamp, stamp);
  for (int32_t k = 0; k < part.mesh->edgeCount; ++k) EXPECT_EQ(part.mesh->edges[k].flags & MESH_EDGE_HAS_OFFSET, 0u);
  // The widest offset there is still builds.
  EXPECT_EQ(part.Build(*ball, 2 * reach), 0);
}

TEST(MoffBuildMeshOffsetsTest, BadInput) {
  MillHolder ball(MillSpec{MILL_BALL, 6, 3, 20, 60, 0, 20});
  OffsetMesh part(PlaneTriangles(1, 4, 0));
  MESH_t* empty = nullptr;
  ASSERT_EQ(MeshCreate(u"empty", nullptr, &empty), 0);
  const MeshPtr emptyMesh(empty);
  ScopedErrorRecorder errors;
  MESHOFFSETS_t* list = nullptr;
  EXPECT_EQ(MoffBuildMeshOffsets(0.01, nullptr, part.mesh.get(), &list), -9);
  EXPECT_EQ(MoffBuildMeshOffsets(0.01, ball.get(), nullptr, &list), -9);
  EXPECT_EQ(MoffBuildMeshOffsets(0.01, ball.get(), part.mesh.get(), nullptr), -2);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(MoffBuildMeshOffsets(0.01, ball.get(), emptyMesh.get(), &list), -2);
  MoffFreeMeshOffsets(&list);
  EXPECT_EQ(list, nullptr);
  MoffFreeMeshOffsets(nullptr);
  POINT3_t centre{};
  double radius = 0;
  double bounds[4];
  EXPECT_EQ(MoffVertexCircle(nullptr, &part.mesh->vertices[0], &centre, &radius), 0);
  EXPECT_EQ(MoffBuildEdgeOffset(0.1, ball.get(), nullptr, bounds), 0);
}

// Out of memory at any step: -7; a list that was made holds what was built
// and frees cleanly.
TEST(MoffBuildMeshOffsetsTest, OutOfMemory) {
  MillHolder ball(MillSpec{MILL_BALL, 6, 3, 20, 60, 0, 20});
  OffsetMesh part(PlaneTriangles(2, 4, 0.5));
  const int64_t count = AllocationsOf([&] {
    EXPECT_EQ(part.Build(*ball, 0.01), 0);
    MoffFreeMeshOffsets(&part.list);
  });
  ASSERT_GT(count, 3);
  WithEachAllocationFailing(
      count, [&] { return part.Build(*ball, 0.01); },
      [&](int32_t status, int64_t n) {
        EXPECT_EQ(status, -7) << n;
        EXPECT_EQ(part.list == nullptr, n == 1) << n;
        MoffFreeMeshOffsets(&part.list);
      });
}

// A rebuild refills the same lists and renews both stamps.
TEST(MoffBuildMeshOffsetsTest, RebuildInPlace) {
  MillHolder ball(MillSpec{MILL_BALL, 6, 3, 20, 60, 0, 20});
  std::mt19937 random(5712);
  OffsetMesh part(RandomTerrain(random, 5, 2, 3));
  ASSERT_EQ(part.Build(*ball, 0.01), 0);
  MESHOFFSETS_t* first = part.list;
  DARRAY_t* triangles = first->triangles;
  const int64_t stamp = first->stamp;
  const uint32_t meshStamp = part.mesh->stamp;
  const int32_t edges = first->edges->count, circles = first->circles->count;
  EXPECT_EQ(triangles->count, part.mesh->triangleCount);
  MillHolder bigger(MillSpec{MILL_BALL, 10, 5, 20, 60, 0, 20});
  ASSERT_EQ(part.Build(*bigger, 0.01), 0);
  EXPECT_EQ(part.list, first);
  EXPECT_EQ(part.list->triangles, triangles);
  EXPECT_EQ(part.list->triangles->count, part.mesh->triangleCount);
  EXPECT_EQ(part.list->edges->count, edges);
  EXPECT_EQ(part.list->circles->count, circles);
  EXPECT_NE(part.list->stamp, stamp);
  EXPECT_NE(part.mesh->stamp, meshStamp);
}

// Every record a reader of the lists reads, those below each array's count
// (the arrays are made without zero-filling them), is one the build wrote: a
// record for each face in order and one for each edge and each vertex it
// flagged, no other, with clear flags and cache slot; in a new list and in
// one rebuilt in place, on a terrain and on a pocket (edges of one face).
TEST(MoffBuildMeshOffsetsTest, EveryRecordBelowTheCountIsWritten) {
  MillHolder ball(MillSpec{MILL_BALL, 6, 3, 20, 60, 0, 20});
  std::mt19937 random(3301);
  for (const std::vector<Triangle>& triangles : {RandomTerrain(random, 6, 11.2, 4), PocketBlockTriangles()}) {
    OffsetMesh part(triangles);
    const MESH_t& mesh = *part.mesh;
    for (int32_t build = 0; build < 2; ++build) {
      ASSERT_EQ(part.Build(*ball, 0.01), 0);
      const std::vector<OFFSETTRI_t*> faces = Records<OFFSETTRI_t>(part.list->triangles);
      ASSERT_EQ(faces.size(), static_cast<size_t>(mesh.triangleCount));
      for (size_t k = 0; k < faces.size(); ++k) {
        EXPECT_EQ(faces[k]->triangle, &mesh.triangles[k]) << build;
        EXPECT_EQ(faces[k]->flags, 0u);
        EXPECT_EQ(faces[k]->cacheSlot, 0u);
      }
      std::set<const MESHEDGE_t*> flaggedEdges, edgeRecords;
      for (int32_t k = 0; k < mesh.edgeCount; ++k) {
        if ((mesh.edges[k].flags & MESH_EDGE_HAS_OFFSET) != 0) flaggedEdges.insert(&mesh.edges[k]);
      }
      for (const OFFSETEDGE_t* record : Records<OFFSETEDGE_t>(part.list->edges)) {
        EXPECT_TRUE(edgeRecords.insert(record->edge).second) << build;
        EXPECT_EQ(record->flags, 0u);
        EXPECT_EQ(record->cacheSlot, 0u);
      }
      EXPECT_EQ(edgeRecords, flaggedEdges) << build;
      std::set<const MESHVERTEX_t*> flaggedVertices, vertexRecords;
      for (int32_t k = 0; k < mesh.vertexCount; ++k) {
        if ((mesh.vertices[k].flags & MESH_VERTEX_HAS_OFFSET) != 0) flaggedVertices.insert(&mesh.vertices[k]);
      }
      for (const OFFSETCIRCLE_t* record : Records<OFFSETCIRCLE_t>(part.list->circles)) {
        EXPECT_TRUE(vertexRecords.insert(record->vertex).second) << build;
        EXPECT_EQ(record->flags, 0u);
      }
      EXPECT_EQ(vertexRecords, flaggedVertices) << build;
      EXPECT_FALSE(flaggedEdges.empty());
      EXPECT_FALSE(flaggedVertices.empty());
    }
  }
}

// The records of two lists built over meshes of the same triangles, compared
// by the elements' indices.
void ExpectSameLists(const OffsetMesh& a, const OffsetMesh& b) {
  const std::vector<OFFSETTRI_t*> trianglesA = Records<OFFSETTRI_t>(a.list->triangles);
  const std::vector<OFFSETTRI_t*> trianglesB = Records<OFFSETTRI_t>(b.list->triangles);
  ASSERT_EQ(trianglesA.size(), trianglesB.size());
  for (size_t k = 0; k < trianglesA.size(); ++k) {
    EXPECT_EQ(trianglesA[k]->triangle - a.mesh->triangles, trianglesB[k]->triangle - b.mesh->triangles) << k;
    const POINT3_t& x = trianglesA[k]->offset;
    const POINT3_t& y = trianglesB[k]->offset;
    EXPECT_TRUE(x.x == y.x && x.y == y.y && x.z == y.z) << k;
  }
  const std::vector<OFFSETEDGE_t*> edgesA = Records<OFFSETEDGE_t>(a.list->edges);
  const std::vector<OFFSETEDGE_t*> edgesB = Records<OFFSETEDGE_t>(b.list->edges);
  ASSERT_EQ(edgesA.size(), edgesB.size());
  for (size_t k = 0; k < edgesA.size(); ++k) {
    const OFFSETEDGE_t& x = *edgesA[k];
    const OFFSETEDGE_t& y = *edgesB[k];
    EXPECT_EQ(x.edge - a.mesh->edges, y.edge - b.mesh->edges) << k;
    EXPECT_EQ(x.edge->flags, y.edge->flags) << k;
    EXPECT_EQ(std::vector<float>({x.umin, x.umax, x.vmin, x.vmax}), std::vector<float>({y.umin, y.umax, y.vmin, y.vmax}))
        << k;
  }
  const std::vector<OFFSETCIRCLE_t*> circlesA = Records<OFFSETCIRCLE_t>(a.list->circles);
  const std::vector<OFFSETCIRCLE_t*> circlesB = Records<OFFSETCIRCLE_t>(b.list->circles);
  ASSERT_EQ(circlesA.size(), circlesB.size());
  for (size_t k = 0; k < circlesA.size(); ++k) {
    const OFFSETCIRCLE_t& x = *circlesA[k];
    const OFFSETCIRCLE_t& y = *circlesB[k];
    EXPECT_EQ(x.vertex - a.mesh->vertices, y.vertex - b.mesh->vertices) << k;
    EXPECT_EQ(std::vector<float>({x.centreX, x.centreY, x.radius}), std::vector<float>({y.centreX, y.centreY, y.radius}))
        << k;
  }
}

// Moves two inner vertices far up and down in place, turning edges about
// them convex and concave, and gives the mesh a new stamp as its changes do.
void RaiseAndSink(MESH_t* mesh) {
  int32_t moved = 0;
  for (int32_t k = 0; k < mesh->vertexCount && moved < 2; ++k) {
    MESHVERTEX_t& vertex = mesh->vertices[k];
    if (!MeshIsLive(vertex.flags) || vertex.edgeCount < 6) continue;
    vertex.z += moved == 0 ? 6 : -6;
    ++moved;
  }
  ASSERT_EQ(moved, 2);
  mesh->stamp = static_cast<uint32_t>(UidGetNext());
}

// A list rebuilt for another tool takes the convex edges its last build
// found while the mesh keeps the stamp that build left, and tests every edge
// again once the mesh changed: either way it holds what a new list for that
// tool holds.
TEST(MoffBuildMeshOffsetsTest, RebuildForAnotherToolHoldsWhatANewListHolds) {
  std::mt19937 random(5713);
  const std::vector<Triangle> terrain = RandomTerrain(random, 6, 2, 3);
  struct Case {
    const char* name;
    MillSpec first, second;
    bool changed;
  };
  const MillSpec ball10{MILL_BALL, 10, 5, 20, 60, 0, 20}, ball4{MILL_BALL, 4, 2, 20, 60, 0, 20};
  const MillSpec bull{MILL_BULL, 6, 1, 20, 60, 0, 20}, flat{MILL_FLAT, 3, 0, 20, 60, 0, 20};
  const std::vector<Case> cases = {{"ball 10 then 4", ball10, ball4, false},
                                   {"bull then flat", bull, flat, false},
                                   {"ball 4 then bull, mesh changed", ball4, bull, true},
                                   {"flat then ball 10, mesh changed", flat, ball10, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MillHolder first(c.first), second(c.second);
    OffsetMesh rebuilt(terrain), made(terrain);
    ASSERT_EQ(rebuilt.Build(*first, 0.01), 0);
    if (c.changed) {
      RaiseAndSink(rebuilt.mesh.get());
      RaiseAndSink(made.mesh.get());
    }
    ASSERT_EQ(rebuilt.Build(*second, 0.01), 0);
    ASSERT_EQ(made.Build(*second, 0.01), 0);
    ExpectSameLists(rebuilt, made);
  }
}

// A cancel through the progress pump ends the build quietly with what was
// built so far and no new stamps.
TEST(MoffBuildMeshOffsetsTest, CancelKeepsWhatWasBuilt) {
  struct Pump {
    int32_t checks = 0, abortAt = 0;
  };
  for (const int32_t abortAt : {1, 2, 3}) {
    SCOPED_TRACE(abortAt);
    Pump pump{0, abortAt};
    PROGRESSHOST_t host{};
    host.context = &pump;
    host.hasPendingMessage = [](void* context) -> int32_t {
      auto& p = *static_cast<Pump*>(context);
      if (++p.checks == p.abortAt) ProgressRequestAbort();
      return 0;
    };
    host.pumpMessage = [](void*) -> int32_t { return 1; };
    ProgressSetHost(&host);
    MillHolder ball(MillSpec{MILL_BALL, 6, 3, 20, 60, 0, 20});
    OffsetMesh part(PlaneTriangles(3, 6, 0.5));
    const uint32_t meshStamp = part.mesh->stamp;
    EXPECT_EQ(part.Build(*ball, 0.01), 0);
    ProgressSetHost(nullptr);
    ASSERT_NE(part.list, nullptr);
    EXPECT_EQ(part.list->stamp, 0);
    EXPECT_EQ(part.mesh->stamp, meshStamp);
    // Each pass serves the pump at its first item: the abort ends the pass
    // it falls in before anything is added to it.
    EXPECT_EQ(part.list->triangles->count, abortAt == 1 ? 0 : part.mesh->triangleCount);
    EXPECT_EQ(part.list->edges == nullptr, abortAt == 1);
    if (abortAt >= 2) {
      EXPECT_EQ(part.list->edges->count == 0, abortAt == 2);
    }
    EXPECT_EQ(part.list->circles == nullptr, abortAt < 3);
    if (abortAt == 3) {
      EXPECT_EQ(part.list->circles->count, 0);
    }
    EXPECT_EQ(ProgressIsEnabled(), 0);
  }
}

// The corners of an edge's region straight from the tips.
TEST(MoffBuildEdgeQuadTest, CornersOfTheRegion) {
  MillHolder ball(MillSpec{MILL_BALL, 6, 3, 20, 60, 0, 20});
  // A ridge along X rising by 1 in 4, faces leaning either way.
  std::unique_ptr<HandMesh> ridge =
      HandMeshBuild({{0, 0, 0}, {4, 0, 1}, {2, 2, -1}, {2, -2, -1}}, {{0, 1, 2}, {1, 0, 3}});
  MESHEDGE_t* edge = &ridge->edges[0];
  ASSERT_NE(edge->triB, nullptr);
  POINT3_t corners[4];
  ASSERT_EQ(MoffBuildEdgeQuad(ball.get(), edge, corners), 4);
  // The lower end moves out by the slope's share of the reach.
  const double stretch = (1 / std::sqrt(17.0)) * (3 + 1e-6);
  const POINT3_t first = Upward(ridge->triangles[0].normal);
  POINT3_t expected{};
  const POINT3_t lower{-stretch, 0, 0};
  ASSERT_EQ(TPosTipFromContact(ball.get(), &lower, &first, &expected), 0);
  EXPECT_NEAR(corners[0].x, expected.x, 1e-12);
  EXPECT_NEAR(corners[0].y, expected.y, 1e-12);
  // Two faces whose tips coincide: nothing.
  std::unique_ptr<HandMesh> flat = HandMeshBuild({{0, 0, 0}, {4, 0, 0}, {2, 2, 0}, {2, -2, 0}}, {{0, 1, 2}, {1, 0, 3}});
  EXPECT_EQ(MoffBuildEdgeQuad(ball.get(), &flat->edges[0], corners), 0);
}

}  // namespace
