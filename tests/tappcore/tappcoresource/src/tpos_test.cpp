// The drop-cutter at a point over whole parts: against analytic heights on
// planes, a V-groove and a hemisphere, against a brute-force drop over every
// face, edge and vertex of random parts, through both the grid of triangles
// and the cell chains of the mesh offsets; and the bookkeeping around it
// (visit keys, flags, allowance, bad input).
#include "tpos.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dropsurface_fixture.h"
#include "error_recorder.h"
#include "geom.h"
#include "grid.h"
#include "mesh.h"
#include "mesh_fixture.h"
#include "mtoolquery.h"
#include "tposshape.h"

namespace {

struct ToolCase {
  const char* name;
  MillSpec spec;
};

// Flat 10, ball 6, corner radius 10/1 and a 90-degree cone.
const ToolCase kTools[] = {
    {"flat 10", {MILL_FLAT, 10, 0, 20, 60, 0, 20}},
    {"ball 6", {MILL_BALL, 6, 3, 20, 60, 0, 20}},
    {"corner 10/1", {MILL_BULL, 10, 1, 20, 60, 0, 20}},
    {"cone 90", {MILL_TAPER_POINT, 0, 0, 20, 60, 45, 20}},
};

// How far above a plane of the slope (rise over run) the tip stands, at the
// plane's height under the axis.
double LiftOnSlope(const MILLTOOL_t& tool, double slope) {
  const double m = std::fabs(slope), secant = std::sqrt(1 + m * m);
  switch (tool.type) {
    case MILL_FLAT: return tool.radius * m;
    case MILL_BALL: return tool.radius * (secant - 1);
    case MILL_BULL: return (tool.radius - tool.cornerRadius) * m + tool.cornerRadius * (secant - 1);
    default:
      // The cone rests on its point on planes flatter than its side, else
      // on its top circle.
      return m <= tool.taperTan ? 0 : tool.fluteTopRadius * m - tool.fluteLength;
  }
}

// The tip over a sphere of the radius about the origin at plan distance d
// from its centre.
double TipOverSphere(const MILLTOOL_t& tool, double radius, double d) {
  if (tool.type == MILL_TAPER_POINT) {
    // The 45-degree side touches where the sphere's normal leans by 45 degrees.
    return d <= radius / std::sqrt(2.0) ? std::sqrt(radius * radius - d * d) : radius * std::sqrt(2.0) - d;
  }
  const double corner = tool.type == MILL_FLAT ? 0 : tool.cornerRadius;
  const double centres = tool.radius - corner;
  if (d <= centres) return radius;
  const double reach = radius + corner;
  return std::sqrt(reach * reach - (d - centres) * (d - centres)) - corner;
}

// The radii between which a tessellated sphere lies: its largest corner
// distance and its faces' smallest plane distance from the centre.
void SphereBounds(const MESH_t& mesh, double* inner, double* outer) {
  *inner = DBL_MAX, *outer = 0;
  for (int32_t k = 0; k < mesh.vertexCount; ++k) {
    const MESHVERTEX_t& v = mesh.vertices[k];
    if (MeshIsLive(v.flags)) *outer = std::max(*outer, std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z));
  }
  for (int32_t k = 0; k < mesh.triangleCount; ++k) {
    const MESHTRI_t& t = mesh.triangles[k];
    if (!MeshIsLive(t.flags)) continue;
    const MESHVERTEX_t* a = t.e0->vertA;
    *inner = std::min(*inner, std::fabs(a->x * t.normal.x + a->y * t.normal.y + a->z * t.normal.z));
  }
}

// Both paths at each point, checked against an expected height or range.
void CheckBothPaths(DropPart& part, const MILLTOOL_t& tool, const std::vector<POINT3_t>& points,
                    const std::function<void(double x, double y, double* low, double* high)>& expect) {
  part.PrepareChains(tool, 0.01);
  for (const POINT3_t& p : points) {
    double lowest = 0, highest = 0;
    expect(p.x, p.y, &lowest, &highest);
    const TOOLPOS_t grid = part.GridDrop(tool, p.x, p.y);
    ASSERT_NE(grid.flags & TPOS_FOUND, 0) << p.x << ", " << p.y;
    EXPECT_GE(grid.tip.z, lowest) << "grid at " << p.x << ", " << p.y;
    EXPECT_LE(grid.tip.z, highest) << "grid at " << p.x << ", " << p.y;
    EXPECT_GE(grid.normal.z, 0);
    // A column through the point, from one side of the part to the other.
    const POINT3_t start{p.x, -60, 0}, end{p.x, 60, 0};
    const TOOLPOS_t chain = part.ChainDrop(tool, start, end, {p})[0];
    ASSERT_NE(chain.flags & TPOS_FOUND, 0) << p.x << ", " << p.y;
    EXPECT_GE(chain.tip.z, lowest) << "chain at " << p.x << ", " << p.y;
    EXPECT_LE(chain.tip.z, highest) << "chain at " << p.x << ", " << p.y;
    EXPECT_GE(chain.normal.z, 0);
  }
}

std::vector<POINT3_t> QueryPoints(std::mt19937& random, int32_t count, double half) {
  std::uniform_real_distribution<double> place(-half, half);
  std::vector<POINT3_t> points{{0, 0, 0}, {half / 2, -half / 3, 0}};
  while (static_cast<int32_t>(points.size()) < count) points.push_back({place(random), place(random), 0});
  return points;
}

// Every byte of the position is cleared, as by assigning TOOLPOS_t{}.
TEST(TPosClearTest, EveryByteCleared) {
  TOOLPOS_t position;
  std::memset(&position, 0xA5, sizeof position);
  TPosClear(&position);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&position);
  for (size_t k = 0; k < sizeof position; ++k) ASSERT_EQ(bytes[k], 0) << "byte " << k;
}

TEST(TPosAtPointTest, PlanesAndGrooveGiveTheAnalyticHeights) {
  struct Surface {
    const char* name;
    std::vector<Triangle> triangles;
    double slope;
    bool groove;
  };
  // Corners on float values: 4-unit squares, slopes of short binary fractions.
  const std::vector<Surface> surfaces = {
      {"horizontal plane", PlaneTriangles(32, 64, 0), 0, false},
      {"plane of slope 0.25", PlaneTriangles(32, 64, 0.25), 0.25, false},
      {"plane of slope 1.75", PlaneTriangles(32, 64, 1.75), 1.75, false},
      {"V-groove of slope 0.375", VGrooveTriangles(32, 64, 0.375), 0.375, true},
  };
  std::mt19937 random(5701);
  for (const Surface& surface : surfaces) {
    SCOPED_TRACE(surface.name);
    DropPart part({surface.triangles});
    for (const ToolCase& tc : kTools) {
      SCOPED_TRACE(tc.name);
      MillHolder tool(tc.spec);
      ASSERT_EQ(MToolIsShankWithinCutter(tool.get()), 1);
      const double lift = LiftOnSlope(*tool, surface.slope);
      CheckBothPaths(part, *tool, QueryPoints(random, 6, 16), [&](double x, double, double* low, double* high) {
        const double z = (surface.groove ? surface.slope * std::fabs(x) : surface.slope * x) + lift;
        *low = z - 1e-9, *high = z + 1e-9;
      });
    }
  }
}

TEST(TPosAtPointTest, HemisphereWithinItsTessellation) {
  const double radius = 50;
  DropPart part({HemisphereTriangles(radius, 128, 32)});
  double inner = 0, outer = 0;
  SphereBounds(*part.Mesh(0), &inner, &outer);
  ASSERT_GT(inner, radius - 0.1);
  std::mt19937 random(5702);
  for (const ToolCase& tc : kTools) {
    SCOPED_TRACE(tc.name);
    MillHolder tool(tc.spec);
    std::vector<POINT3_t> points;
    std::uniform_real_distribution<double> distance(0, 30), angle(0, 2 * MATH_PI);
    for (int32_t k = 0; k < 8; ++k) {
      const double d = distance(random), a = angle(random);
      points.push_back({d * std::cos(a), d * std::sin(a), 0});
    }
    // The mesh lies between the spheres of the two radii, and the tip over
    // it between the tips over them.
    CheckBothPaths(part, *tool, points, [&](double x, double y, double* low, double* high) {
      const double d = std::hypot(x, y);
      *low = TipOverSphere(*tool, inner - 1e-6, d) - 1e-9;
      *high = TipOverSphere(*tool, outer, d) + 1e-9;
    });
  }
}

// Random terrains, from gentle (ridges whose faces are nearly level) to
// steep, and loose triangles of any slope (overhangs included).
std::vector<std::vector<Triangle>> RandomPart(std::mt19937& random, int32_t index) {
  const double amplitudes[] = {0.2, 3, 20};
  std::vector<std::vector<Triangle>> meshes{RandomTerrain(random, 10, 2.5, amplitudes[index % 3])};
  if (index % 4 == 3) meshes.push_back(RandomTriangles(random, 12, 20, 5));
  return meshes;
}

class TPosAtPointRandomTest : public testing::TestWithParam<int32_t> {};

// Over the grid the drop equals the highest of the shape tests over every
// face, edge and vertex; through the cell chains it agrees with the grid
// for a shank that fits the cutter. The chains stand on the offsets the
// contact geometry gives a tool resting on a face, which has no type-4
// shape: that type is dropped over grids only.
TEST_P(TPosAtPointRandomTest, GridEqualsBruteForceAndChainsEqualGrid) {
  const int32_t type = GetParam();
  std::mt19937 random(5703 + type);
  std::uniform_real_distribution<double> place(0, 25);
  int32_t found = 0;
  const bool chains = type != MILL_RESERVED;
  for (int32_t index = 0; index < 6; ++index) {
    DropPart part(RandomPart(random, index));
    for (int32_t wide = 0; wide < 2; ++wide) {
      const MillPtr tool(RandomDropTool(random, type, wide == 1));
      ASSERT_NE(tool, nullptr);
      const bool chained = chains && wide == 0;
      if (chained) part.PrepareChains(*tool, 0.005);
      for (int32_t column = 0; column < 3; ++column) {
        const double x = place(random);
        const POINT3_t start{x, -2, 0}, end{x, 27, 0};
        std::vector<POINT3_t> points;
        for (int32_t k = 0; k < 8; ++k) points.push_back({x, place(random), 0});
        const std::vector<TOOLPOS_t> chain =
            chained ? part.ChainDrop(*tool, start, end, points) : std::vector<TOOLPOS_t>();
        for (size_t k = 0; k < points.size(); ++k) {
          const POINT3_t& p = points[k];
          const TOOLPOS_t grid = part.GridDrop(*tool, p.x, p.y);
          const double brute = part.BruteDrop(*tool, p.x, p.y);
          if (brute == TPOS_NO_CONTACT_Z) {
            EXPECT_EQ(grid.flags & TPOS_FOUND, 0);
            continue;
          }
          ASSERT_NE(grid.flags & TPOS_FOUND, 0) << "index " << index << " at " << p.x << ", " << p.y;
          EXPECT_NEAR(grid.tip.z, brute, 1e-9) << "index " << index << " wide " << wide << " at " << p.x << ", " << p.y;
          ++found;
          if (!chained) continue;
          ASSERT_NE(chain[k].flags & TPOS_FOUND, 0) << "index " << index << " at " << p.x << ", " << p.y;
          EXPECT_NEAR(chain[k].tip.z, grid.tip.z, 1e-6) << "index " << index << " at " << p.x << ", " << p.y;
          EXPECT_EQ(chain[k].flags & TPOS_SHANK, 0);
        }
      }
    }
  }
  EXPECT_GT(found, 100);
}

INSTANTIATE_TEST_SUITE_P(EveryShape, TPosAtPointRandomTest,
                         testing::Values(MILL_FLAT, MILL_BALL, MILL_BULL, MILL_RESERVED, MILL_TAPER_FLAT_INPUT,
                                         MILL_TAPER_BALL, MILL_TAPER_BULL, MILL_TAPER_POINT, MILL_TAPER_TIP));

// A ball end's normal points from its contact to the ball's centre, a
// radius above the tip, over faces, edges and vertices, through the grid and
// through the chains alike.
TEST(TPosAtPointTest, BallNormalPointsToItsCentre) {
  std::mt19937 random(5711);
  DropPart part({RandomTerrain(random, 10, 2.5, 3)});
  MillHolder tool(kTools[1].spec);
  part.PrepareChains(*tool, 0.005);
  std::uniform_real_distribution<double> place(0, 25);
  int32_t checked = 0;
  for (int32_t column = 0; column < 3; ++column) {
    const double x = place(random);
    std::vector<POINT3_t> points;
    for (int32_t k = 0; k < 8; ++k) points.push_back({x, place(random), 0});
    const std::vector<TOOLPOS_t> chain = part.ChainDrop(*tool, {x, -2, 0}, {x, 27, 0}, points);
    for (size_t k = 0; k < points.size(); ++k) {
      for (const TOOLPOS_t& position : {part.GridDrop(*tool, points[k].x, points[k].y), chain[k]}) {
        ASSERT_NE(position.flags & TPOS_FOUND, 0) << k;
        const POINT3_t centre{position.tip.x, position.tip.y, position.tip.z + tool->radius};
        const POINT3_t towards = MathScale(MathSub(centre, position.contact), 1 / tool->radius);
        EXPECT_NEAR(position.normal.x, towards.x, 1e-9) << k;
        EXPECT_NEAR(position.normal.y, towards.y, 1e-9) << k;
        EXPECT_NEAR(position.normal.z, towards.z, 1e-9) << k;
        ++checked;
      }
    }
  }
  EXPECT_EQ(checked, 48);
}

TEST(TPosAtPointTest, NothingInReach) {
  DropPart part({PlaneTriangles(4, 8, 0)});
  MillHolder tool(kTools[0].spec);
  for (const POINT3_t& p : {POINT3_t{40, 0, 0}, POINT3_t{-13.01, 13.01, 0}}) {
    TOOLPOS_t position{};
    position.flags = TPOS_FOUND | 0x100;
    ASSERT_EQ(TPosAtPoint(tool.get(), &p, part.Geom(), part.TriangleGrid(), nullptr, &position), 0);
    EXPECT_EQ(position.flags, 0x100);  // the caller's bits stay
    EXPECT_EQ(position.tip.x, p.x);
    EXPECT_EQ(position.tip.y, p.y);
    EXPECT_EQ(position.tip.z, DBL_MAX);
  }
}

// A grown tool's tip carries its allowance back: the position stands on the
// part as the grown tool touches it, raised by the growth.
TEST(TPosAtPointTest, AllowanceIsAddedToTheTip) {
  DropPart part({PlaneTriangles(8, 16, 0.25)});
  MillHolder tool(kTools[1].spec);
  MILLTOOL_t* grown = nullptr;
  ASSERT_EQ(MToolCreateOffset(tool.get(), 0.5, &grown), 0);
  const TOOLPOS_t position = part.GridDrop(*grown, 1, 2);
  EXPECT_NEAR(position.tip.z, part.BruteDrop(*grown, 1, 2) + 0.5, 1e-12);
  MToolFree(&grown);
}

// A face whose contact falls on its first side does not carry the tool: its
// side (or its corner, when the contact is there) does.
TEST(TPosAtPointTest, ContactOnTheBorderGoesToTheEdgeOrVertex) {
  struct BorderCase {
    const char* what;
    Triangle triangle;
    int16_t kind;
  };
  // Plane z = x / 4 under a flat end of radius 5 at the origin: it rests on
  // its rim at (5, 0, 1.25).
  const std::vector<BorderCase> cases = {
      {"inside the side", {{{5, -10, 1.25}, {5, 10, 1.25}, {-10, 0, -2.5}}}, TPOS_ON_EDGE},
      {"at the corner", {{{5, 0, 1.25}, {5, 10, 1.25}, {-10, -5, -2.5}}}, TPOS_ON_VERTEX},
  };
  MillHolder tool(kTools[0].spec);
  for (const BorderCase& c : cases) {
    SCOPED_TRACE(c.what);
    DropPart part({{c.triangle}});
    const TOOLPOS_t position = part.GridDrop(*tool, 0, 0);
    ASSERT_NE(position.flags & TPOS_FOUND, 0);
    EXPECT_EQ(position.kind, c.kind);
    EXPECT_NEAR(position.tip.z, 1.25, 1e-12);
    const MESHTRI_t& triangle = part.Mesh(0)->triangles[0];
    EXPECT_EQ(position.element,
              c.kind == TPOS_ON_EDGE ? static_cast<void*>(triangle.e0) : static_cast<void*>(triangle.e0->vertA));
  }
}

// A later triangle replaces the best only when strictly higher.
TEST(TPosAtPointTest, TriangleReplacesOnlyWhenStrictlyHigher) {
  DropPart part({PlaneTriangles(1, 8, 0)});
  MillHolder tool(kTools[1].spec);
  MESHTRI_t* triangle = &part.Mesh(0)->triangles[0];
  const POINT3_t point{-1, -6, 0};
  for (const double below : {0.0, 5e-7}) {
    TOOLPOS_t position{};
    double best = -below;
    int32_t found = -1;
    const int32_t key = GeomTakeVisitKey(part.Geom());
    ASSERT_EQ(TPosTryTriangleAndEdges(key, tool.get(), &point, triangle, &best, 1e-6, &position, &found), 0);
    EXPECT_EQ(found, below > 0 ? 1 : 0) << below;
    EXPECT_EQ(best, below > 0 ? 0.0 : -below);
  }
}

// A wider shank's disc that reaches a face's plane marks the position even
// when the cutter's contact is the higher one; the chain drop never does.
TEST(TPosAtPointTest, ShankFlagOfAFace) {
  DropPart part({PlaneTriangles(16, 32, 0.25)});
  MillHolder tool(MillSpec{MILL_FLAT, 4, 0, 20, 60, 0, 20, 10});
  ASSERT_EQ(MToolIsShankWithinCutter(tool.get()), 0);
  // The rim's contact, 2 uphill at (2, 1), lies inside a face, off the
  // squares' sides, so that no tie of equal tops decides the element.
  const TOOLPOS_t grid = part.GridDrop(*tool, 0, 1);
  ASSERT_EQ(grid.kind, TPOS_ON_TRIANGLE);
  EXPECT_NEAR(grid.tip.z, 0.5, 1e-12);
  EXPECT_NE(grid.flags & TPOS_SHANK, 0);
  part.PrepareChains(*tool, 0.01);
  const TOOLPOS_t chain = part.ChainDrop(*tool, {0, -30, 0}, {0, 30, 0}, {{0, 1, 0}})[0];
  ASSERT_NE(chain.flags & TPOS_FOUND, 0);
  EXPECT_NEAR(chain.tip.z, 0.5, 1e-12);
  EXPECT_EQ(chain.flags & TPOS_SHANK, 0);
}

// Keys stay within the 32-bit marks: INT32_MAX - 1 goes on to INT32_MAX,
// INT32_MAX and a counter of 0 start again at 2 after every mark was reset
// to 1; the 16-bit limit of 65535 is passed without a reset.
TEST(TPosAtPointTest, VisitKeyWrapsWithinTheMarks) {
  struct KeyCase {
    int32_t counter, key;
    bool reset;
  };
  DropPart part({PlaneTriangles(8, 16, 0.25)});
  MillHolder tool(kTools[2].spec);
  const double expected = part.BruteDrop(*tool, 3, -2);
  MESH_t* mesh = part.Mesh(0);
  // A triangle far from the query, which the query does not claim.
  MESHTRI_t& far = mesh->triangles[0];
  for (const KeyCase& c : {KeyCase{INT32_MAX - 1, INT32_MAX, false}, KeyCase{INT32_MAX, 2, true},
                           KeyCase{65535, 65536, false}, KeyCase{70000, 70001, false}, KeyCase{0, 2, true},
                           KeyCase{40000, 40001, false}}) {
    SCOPED_TRACE(c.counter);
    part.Geom()->visitCounter = c.counter;
    far.visitMark = 7;
    const TOOLPOS_t position = part.GridDrop(*tool, 3, -2);
    EXPECT_EQ(part.Geom()->visitCounter, c.key);
    EXPECT_EQ(far.visitMark, c.reset ? 1 : 7);
    EXPECT_NEAR(position.tip.z, expected, 1e-12);
    // The element under the tool holds the key.
    const auto* element = static_cast<const MESHTRI_t*>(position.element);
    ASSERT_EQ(position.kind, TPOS_ON_TRIANGLE);
    EXPECT_EQ(element->visitMark, c.key);
  }
}

TEST(TPosAtPointTest, SharpAndHighlightedElements) {
  std::unique_ptr<HandMesh> mesh = HandMeshBuild({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {1, 3, 2}});
  MESHTRI_t* triangle = &mesh->triangles[0];
  MESHEDGE_t* edge = &mesh->edges[0];
  MESHVERTEX_t* vertex = edge->vertA;
  struct FlagCase {
    const char* what;
    void* element;
    int16_t kind;
    uint32_t* flags;
    uint32_t bit;
    int32_t sharp, highlighted;
  };
  const std::vector<FlagCase> cases = {
      {"sharp edge", edge, TPOS_ON_EDGE, &edge->flags, MESH_EDGE_SHARP, 1, 0},
      {"vertex of a sharp edge", vertex, TPOS_ON_VERTEX, &edge->flags, MESH_EDGE_SHARP, 1, 0},
      {"triangle with a sharp edge", triangle, TPOS_ON_TRIANGLE, &edge->flags, MESH_EDGE_SHARP, 0, 0},
      {"highlighted triangle", triangle, TPOS_ON_TRIANGLE, &triangle->flags, MESH_HIGHLIGHT, 0, 1},
      {"highlighted edge", edge, TPOS_ON_EDGE, &edge->flags, MESH_HIGHLIGHT, 0, 1},
      {"highlighted vertex", vertex, TPOS_ON_VERTEX, &vertex->flags, MESH_VERTEX_HIGHLIGHT, 0, 1},
      {"vertex of a highlighted edge", vertex, TPOS_ON_VERTEX, &edge->flags, MESH_HIGHLIGHT, 0, 1},
      {"vertex with its own list bit", vertex, TPOS_ON_VERTEX, &vertex->flags, MESH_VERTEX_OWN_LIST, 0, 0},
  };
  for (const FlagCase& c : cases) {
    SCOPED_TRACE(c.what);
    *c.flags |= c.bit;
    TOOLPOS_t position{};
    position.element = c.element;
    position.kind = c.kind;
    EXPECT_EQ(TPosIsOnSharpEdge(&position), 0) << "not found";
    EXPECT_EQ(TPosIsOnHighlighted(&position), 0) << "not found";
    position.flags = TPOS_FOUND;
    EXPECT_EQ(TPosIsOnSharpEdge(&position), c.sharp);
    EXPECT_EQ(TPosIsOnHighlighted(&position), c.highlighted);
    *c.flags &= ~c.bit;
  }
  EXPECT_EQ(TPosIsOnSharpEdge(nullptr), 0);
  EXPECT_EQ(TPosIsOnHighlighted(nullptr), 0);
}

// At equal height a vertex sorts before a triangle before an edge.
TEST(TPosAtPointTest, CandidateOrder) {
  int dummy = 0;
  std::vector<TPOSCAND_t> candidates = {{1, GRID_ITEM_EDGE, &dummy, 0},   {2, GRID_ITEM_TRIANGLE, &dummy, 0},
                                        {1, GRID_ITEM_VERTEX, &dummy, 0}, {1, GRID_ITEM_TRIANGLE, &dummy, 0},
                                        {3, GRID_ITEM_EDGE, &dummy, 0},   {1, GRID_ITEM_VERTEX, &dummy, 0}};
  std::sort(candidates.begin(), candidates.end(),
            [](const TPOSCAND_t& a, const TPOSCAND_t& b) { return TPosCandCompare(&a, &b) < 0; });
  const std::vector<std::pair<double, int32_t>> expected = {{3, GRID_ITEM_EDGE},     {2, GRID_ITEM_TRIANGLE},
                                                            {1, GRID_ITEM_VERTEX},   {1, GRID_ITEM_VERTEX},
                                                            {1, GRID_ITEM_TRIANGLE}, {1, GRID_ITEM_EDGE}};
  for (size_t k = 0; k < expected.size(); ++k) {
    EXPECT_EQ(candidates[k].z, expected[k].first) << k;
    EXPECT_EQ(candidates[k].kind, expected[k].second) << k;
  }
  const TPOSCAND_t other{1, GRID_ITEM_OFFSET_EDGE, &dummy, 0}, vertex{1, GRID_ITEM_VERTEX, &dummy, 0};
  const TPOSCAND_t triangle{1, GRID_ITEM_TRIANGLE, &dummy, 0}, edge{1, GRID_ITEM_EDGE, &dummy, 0};
  EXPECT_LT(TPosCandCompare(&vertex, &other), 0);
  EXPECT_GT(TPosCandCompare(&edge, &other), 0);
  EXPECT_EQ(TPosCandCompare(&triangle, &other), 0);
}

// A grid of other kinds than triangles alone is searched by stages: over
// its triangles (its edges lie in the plane and lift nothing).
TEST(TPosAtPointTest, GridOfOtherKindsIsSearchedByStages) {
  DropPart part({PlaneTriangles(4, 8, 0)});
  GRID_t* grid = nullptr;
  BOX_t box = part.Geom()->box;
  ASSERT_EQ(GridBuild(GRID_ITEM_TRIANGLE | GRID_ITEM_EDGE, part.Geom(), &box, 1, &grid), 0);
  MillHolder tool(kTools[0].spec);
  const POINT3_t point{0, 0, 0};
  TOOLPOS_t position{};
  EXPECT_EQ(TPosAtPoint(tool.get(), &point, part.Geom(), grid, nullptr, &position), 0);
  EXPECT_NE(position.flags & TPOS_FOUND, 0);
  EXPECT_NEAR(position.tip.z, 0, 1e-12);
  GridFree(&grid);
}

TEST(TPosAtPointTest, BadInput) {
  ScopedErrorRecorder errors;
  DropPart part({PlaneTriangles(2, 4, 0)});
  MillHolder tool(kTools[0].spec);
  const POINT3_t point{0, 0, 0};
  TOOLPOS_t position{};
  EXPECT_EQ(TPosAtPoint(nullptr, &point, part.Geom(), part.TriangleGrid(), nullptr, &position), -2);
  EXPECT_EQ(TPosAtPoint(tool.get(), &point, part.Geom(), nullptr, nullptr, &position), -2);
  EXPECT_EQ(TPosAtPoint(tool.get(), &point, nullptr, part.TriangleGrid(), nullptr, &position), -2);
  EXPECT_EQ(TPosAtPoint(tool.get(), &point, part.Geom(), part.TriangleGrid(), nullptr, nullptr), -2);
  EXPECT_EQ(TPosDropOverGrid(2, tool.get(), &point, nullptr, &position), -2);
  EXPECT_EQ(TPosDropOverGrid(2, nullptr, &point, part.TriangleGrid(), &position), -2);
  double best = 0;
  EXPECT_EQ(TPosDropOnTriangleCands(2, tool.get(), &point, nullptr, &best, &position), -9);
  for (const ErrorRecord& record : errors.Records()) {
    EXPECT_NE(std::string(record.sourceFile).find("tpos"), std::string::npos);
  }
  EXPECT_EQ(errors.Codes(), (std::vector<int32_t>{-2, -2, -2, -2, -2, -2, -9}));
}

// The helpers kept with the search: the sorted check and the distance to a
// line.
TEST(TPosAtPointTest, SortCheckAndLineDistance) {
  ARRAY_t* candidates = nullptr;
  ASSERT_EQ(ArrayCreate(sizeof(TPOSCAND_t), 4, 4, &candidates), 0);
  for (const double z : {5.0, 4.0, 6.0, 5.0}) {
    const TPOSCAND_t candidate{z, GRID_ITEM_TRIANGLE, nullptr, 0};
    ASSERT_EQ(ArrayAppend(&candidate, candidates), 0);
  }
  testing::internal::CaptureStdout();
  EXPECT_EQ(TPosCandCheckSorted(candidates), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "PROBLEM IN SORTING\n");
  ArrayFree(candidates);
  EXPECT_EQ(TPosCandCheckSorted(nullptr), 0);
  const POINT3_t a{0, 0, 0}, b{4, 0, 9}, p{1, 3, -2};
  EXPECT_DOUBLE_EQ(TPosPointLineDistSq(&p, &a, &b), 9);
  EXPECT_EQ(TPosPointLineDistSq(&p, &a, &a), 0);
}

}  // namespace
