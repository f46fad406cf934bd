/*
 * Checks the questions a mesh answers about its own neighbourhoods: whether an edge is convex, a
 * crease, a border or a silhouette, which triangles surround a vertex or continue a surface, and
 * how open borders and creases join into loops. Small meshes are either hand-built, so that a test
 * can null a triangle pointer or set a removed flag directly, or built from facets. Results come
 * back as rings and trace lists that the caller owns, so the tests put them into holders before
 * using them further. Several walks share the MESH_VISITED flag, and the tests pin down which
 * methods leave it set and which clear it. Refused arguments are checked by their exact return
 * codes.
 */
#include "meshadjacency.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cv.h"
#include "dbgdraw.h"
#include "error_recorder.h"
#include "mesh_fixture.h"
#include "meshtopology.h"
#include "stl_fixture.h"

namespace {

// The deleter receives the pointer by value, so it can hand TraceListFree the address of its own
// copy. unique_ptr does not call a deleter for a null pointer, so a holder of an empty list frees
// nothing.
struct ListDeleter {
  void operator()(TRACELISTNODE_t* list) const { TraceListFree(&list); }
};
using TraceList = std::unique_ptr<TRACELISTNODE_t, ListDeleter>;

// Compares by distance because trace points are copies of vertex positions, not references to the
// vertices; 1e-6 is far below the spacing of the points compared in these tests.
bool Same(const POINT3_t& a, const POINT3_t& b) { return MathDistance(a, b) < 1e-6; }

// Two triangles on the edge from A = (0, -1, ridge) to B = (0, 1, ridge):
// triangle 0 (A, B, L) with L = (-1, 0, left) holds it in triA, triangle 1
// (B, A, R) with R = (1, 0, right) in triB. Both face up.
std::unique_ptr<HandMesh> TwoFaces(double ridge, double left, double right) {
  // Vertices 0 to 3 are A, B, L and R. Triangle 0 runs the shared edge from A to B and triangle 1
  // from B to A, which gives both a normal with positive z: (left - ridge, 0, 1) and (ridge -
  // right, 0, 1) before scaling. The tests rely on the shared edge being edges[0].
  return HandMeshBuild({{0, -1, ridge}, {0, 1, ridge}, {-1, 0, left}, {1, 0, right}}, {{0, 1, 2}, {1, 0, 3}});
}

TEST(MeshEdgeIsConvex, JudgesTheEdgeFromAbove) {
  struct Case {
    const char* what;
    double ridge, left, right;
    // A plain function pointer suffices because the lambdas in the table capture nothing. It runs
    // on a mesh freshly built for that case, so no change carries over into the next.
    void (*change)(HandMesh&);
    int32_t convex;
  };
  // Does nothing, so that the loop can call change for each case without testing for null.
  const auto none = [](HandMesh&) {};
  // Heights are ridge, left, right. In the slope case A and B lie at 0, L at 1 and R at -1, all on
  // the plane z = -x, so the edge is flat and counts as convex just like the flat case. The cases
  // without two live faces pin down the fallbacks: one live triangle gives 1, removed triangles
  // with no live one give 0, and an edge with no triangle at all gives 1.
  const std::vector<Case> cases = {
      {"ridge", 1, 0, 0, none, 1},
      {"valley", 0, 1, 1, none, 0},
      {"flat", 0, 0, 0, none, 1},
      {"slope through the edge", 0, 1, -1, none, 1},
      {"open, triA live", 1, 0, 0, [](HandMesh& m) { m.edges[0].triB = nullptr; }, 1},
      {"open, triA removed", 1, 0, 0,
       [](HandMesh& m) {
         // Clearing triB turns the shared edge into a border. With its remaining triangle also
         // removed nothing live is left, and the answer drops from 1 to 0.
         m.edges[0].triB = nullptr;
         m.triangles[0].flags = MESH_REMOVED;
       },
       0},
      {"open, only triB", 0, 1, 1, [](HandMesh& m) { m.edges[0].triA = nullptr; }, 1},
      {"valley, triA removed", 0, 1, 1, [](HandMesh& m) { m.triangles[0].flags = MESH_REMOVED; }, 1},
      {"valley, triB removed", 0, 1, 1, [](HandMesh& m) { m.triangles[1].flags = MESH_REMOVED; }, 1},
      {"both removed", 0, 1, 1,
       [](HandMesh& m) {
         m.triangles[0].flags = MESH_REMOVED;
         m.triangles[1].flags = MESH_REMOVED;
       },
       0},
      {"no triangle", 0, 1, 1,
       [](HandMesh& m) {
         m.edges[0].triA = nullptr;
         m.edges[0].triB = nullptr;
       },
       1},
      {"removed edge", 1, 0, 0, [](HandMesh& m) { m.edges[0].flags = MESH_REMOVED; }, 0},
  };
  // Only edges between two live faces reach the faces' centroids: there the
  // offsets are the centroids less their feet on the edge's line x = 0, triA's
  // left of it, triB's right, bit for bit as measured apart.
  const std::set<std::string> measured = {"ridge", "valley", "flat", "slope through the edge"};
  for (const Case& c : cases) {
    auto mesh = TwoFaces(c.ridge, c.left, c.right);
    c.change(*mesh);
    const MESHEDGE_t* edge = &mesh->edges[0];
    EXPECT_EQ(MeshEdgeIsConvex(edge), c.convex) << c.what;
    // The 9s are values the method would not produce for known, so the check below fails if it
    // leaves the field untouched.
    MESHEDGEFACEOFFSETS_t offsets{{9, 9, 9}, {9, 9, 9}, 9};
    EXPECT_EQ(MeshEdgeIsConvexWithOffsets(edge, &offsets), c.convex) << c.what;
    EXPECT_EQ(MeshEdgeIsConvexWithOffsets(edge, nullptr), c.convex) << c.what;
    // known must be written on each path: 1 for the four cases with two live faces, 0 for the
    // others. The offsets are examined only after a 1, because with 0 they carry no result.
    ASSERT_EQ(offsets.known, measured.count(c.what) != 0 ? 1 : 0) << c.what;
    if (offsets.known == 0) continue;
    const POINT3_t a = MeshVertexPosition(edge->vertA), b = MeshVertexPosition(edge->vertB);
    const MESHTRI_t* faces[2] = {edge->triA, edge->triB};
    const POINT3_t* got[2] = {&offsets.offsetA, &offsets.offsetB};
    // The left centroid has x = (0 + 0 - 1) / 3 = -1/3 and its foot lies on x = 0, so the offset's
    // x is -1/3; the right one mirrors it. This check does not depend on the library's own
    // centroid and projection, which the exact comparisons below use.
    const double side[2] = {-1.0 / 3, 1.0 / 3};
    for (int32_t f = 0; f < 2; ++f) {
      POINT3_t centroid{}, foot{};
      double t = 0;
      ASSERT_EQ(MeshTriangleGetCentroid(faces[f], &centroid), 0);
      ASSERT_EQ(CvProjectPointOnLine2D(&centroid, &a, &b, &foot, &t, nullptr), 0);
      EXPECT_EQ(got[f]->x, centroid.x - foot.x) << c.what << f;
      EXPECT_EQ(got[f]->y, centroid.y - foot.y) << c.what << f;
      EXPECT_EQ(got[f]->z, centroid.z - foot.z) << c.what << f;
      EXPECT_NEAR(got[f]->x, side[f], 1e-12) << c.what << f;
    }
  }
  EXPECT_EQ(MeshEdgeIsConvex(nullptr), 0);
  // A null edge must still reset known, here from 9 to 0, so a caller that reads the structure
  // afterwards does not take old offsets for new ones.
  MESHEDGEFACEOFFSETS_t offsets{{}, {}, 9};
  EXPECT_EQ(MeshEdgeIsConvexWithOffsets(nullptr, &offsets), 0);
  EXPECT_EQ(offsets.known, 0);
}

TEST(MeshEdgeIsFeature, BordersAndCreasesFrom60To120Degrees) {
  struct Case {
    double slope;  // each face rises by slope towards the edge
    int32_t feature;
  };
  // Unit normals (slope, 0, 1) and (-slope, 0, 1): dot (1 - s^2) / (1 + s^2).
  for (const Case& c : std::vector<Case>{{0.0, 0}, {0.55, 0}, {0.6, 1}, {1.0, 1}, {1.7, 1}, {1.8, 0}}) {
    // Raising the edge by s over faces one unit wide folds the normals apart by 2 * atan(s). For
    // 0.55 that is 57.6 degrees (dot 0.536), for 0.6 it is 61.9 (0.471), for 1.7 it is 119.1
    // (-0.486) and for 1.8 it is 121.9 (-0.528). The four values therefore enclose the limits at
    // dot 0.5 and -0.5 closely from both sides.
    auto mesh = TwoFaces(c.slope, 0, 0);
    EXPECT_EQ(MeshEdgeIsFeature(&mesh->edges[0]), c.feature) << c.slope;
  }
  auto mesh = TwoFaces(0, 0, 0);
  EXPECT_EQ(MeshEdgeIsFeature(&mesh->edges[1]), 1);  // a border
  // The pointers are cleared one after the other on the same edge: with one triangle left, in
  // either slot, it is a border and so a feature, with none it is not.
  mesh->edges[0].triA = nullptr;
  EXPECT_EQ(MeshEdgeIsFeature(&mesh->edges[0]), 1);  // only triB
  mesh->edges[0].triB = nullptr;
  EXPECT_EQ(MeshEdgeIsFeature(&mesh->edges[0]), 0);
  auto removed = TwoFaces(1, 0, 0);
  // Slope 1 folds the faces by 90 degrees, a feature while both are live. A removed triangle makes
  // the answer 0; the edge is not treated as a border of the face that remains.
  removed->triangles[1].flags = MESH_REMOVED;
  EXPECT_EQ(MeshEdgeIsFeature(&removed->edges[0]), 0);
  EXPECT_EQ(MeshEdgeIsFeature(nullptr), 0);

  // On a flat 2 by 2 plate the vertex (1, 1) is inside, with coplanar faces all round, while (0,
  // 0) lies on two border edges. The vertex tests follow from the edge tests: a vertex qualifies
  // when an edge at it does.
  MeshPtr plate(MeshBuiltOf(MeshPlateFacets(2, 2, nullptr)));
  const MESHVERTEX_t* centre = nullptr;
  const MESHVERTEX_t* corner = nullptr;
  for (int32_t k = 0; k < plate->vertexCount; ++k) {
    const MESHVERTEX_t& v = plate->vertices[k];
    // Removed records still lie within vertexCount, so a search by position has to pass over them.
    if (v.flags & MESH_REMOVED) continue;
    if (v.x == 1 && v.y == 1) centre = &v;
    if (v.x == 0 && v.y == 0) corner = &v;
  }
  ASSERT_NE(centre, nullptr);
  EXPECT_EQ(MeshVertexOnFeatureEdge(centre), 0);
  EXPECT_EQ(MeshVertexOnFeatureEdge(corner), 1);
  // Seen from above, all faces of the flat plate turn the same way, so the centre is on no
  // silhouette. The corner is on one because a border edge counts whatever the view.
  const POINT3_t down{0, 0, -1};
  EXPECT_EQ(MeshVertexOnSilhouette(centre, &down), 0);
  EXPECT_EQ(MeshVertexOnSilhouette(corner, &down), 1);
  const POINT3_t above{1, 1, 10};
  EXPECT_EQ(MeshVertexOnSilhouetteFromPoint(centre, &above), 0);
}

TEST(MeshEdgeIsSilhouette, FacesTurnedApartFromTheView) {
  auto ridge = TwoFaces(1, 0, 0);
  const MESHEDGE_t* edge = &ridge->edges[0];
  // The unscaled normals are (-1, 0, 1) and (1, 0, 1). Their products with down are -1 and -1, the
  // same sign, so no silhouette; with across they are -1 and 1, which makes one. Looking along the
  // edge gives 0 for both, and that counts as a silhouette too.
  const POINT3_t down{0, 0, -1}, across{1, 0, 0}, along{0, 1, 0};
  EXPECT_EQ(MeshEdgeIsSilhouette(edge, &down), 0);
  EXPECT_EQ(MeshEdgeIsSilhouette(edge, &across), 1);
  EXPECT_EQ(MeshEdgeIsSilhouette(edge, &along), 1);  // both products 0
  // From the side point the left face is seen from its front (product 100) and the right one from
  // behind (-100). From the top point both products are 99, so the faces agree.
  const POINT3_t side{-100, 0, 1}, top{0, 0, 100};
  EXPECT_EQ(MeshEdgeIsSilhouetteFromPoint(edge, &side), 1);
  EXPECT_EQ(MeshEdgeIsSilhouetteFromPoint(edge, &top), 0);
  // Removed marks are not consulted.
  ridge->triangles[1].flags = MESH_REMOVED;
  EXPECT_EQ(MeshEdgeIsSilhouette(edge, &down), 0);
  EXPECT_EQ(MeshEdgeIsSilhouette(&ridge->edges[1], &down), 1);  // one triangle
  // edge still points at edges[0], so the change shows through it. Without triangles there is no
  // face to turn away, and the answer is 0, unlike the single-triangle border above.
  ridge->edges[0].triA = ridge->edges[0].triB = nullptr;
  EXPECT_EQ(MeshEdgeIsSilhouette(edge, &down), 0);
  EXPECT_EQ(MeshEdgeIsSilhouette(nullptr, &down), 0);
}

TEST(MeshVertexGetSmoothNormal, AddsNeighboursWithin0_8OncePerSharedEdge) {
  // Around C: T flat; S tilted a little (its normal counts, and S shares two
  // edges with C); W steep (does not count).
  auto fan =
      HandMeshBuild({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0.2}, {0, -1, 3}}, {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}});
  const MESHTRI_t& t = fan->triangles[0];
  const MESHTRI_t& s = fan->triangles[1];
  POINT3_t normal;
  ASSERT_EQ(MeshVertexGetSmoothNormal(&fan->vertices[0], &t, &normal), 0);
  // T's normal is (0, 0, 1) and S's is (0.2, 0, 1) scaled, z about 0.98, above the 0.8 limit; W's
  // z is about 0.32, below it. S touches C along two edges, to (0, 1, 0) and (-1, 0, 0.2), and is
  // added for both, while T itself enters the sum once.
  POINT3_t expected = MathAdd(t.normal, MathScale(s.normal, 2.0));
  expected = MathScale(expected, 1.0 / MathLength(expected));
  EXPECT_NEAR(normal.x, expected.x, 1e-12);
  EXPECT_NEAR(normal.z, expected.z, 1e-12);
  // A removed neighbour does not count.
  fan->triangles[1].flags = MESH_REMOVED;
  // With S removed and W too steep, T's own normal is all that is left, so z is exactly 1.
  ASSERT_EQ(MeshVertexGetSmoothNormal(&fan->vertices[0], &t, &normal), 0);
  EXPECT_DOUBLE_EQ(normal.z, 1.0);
  ScopedErrorRecorder recorder;
  EXPECT_EQ(MeshVertexGetSmoothNormal(nullptr, &t, &normal), -9);
  EXPECT_EQ(MeshVertexGetSmoothNormal(&fan->vertices[0], nullptr, &normal), -2);
}

TEST(MeshVertexGetTriangles, EachTriangleOnceInListOrderMarksLeftSet) {
  std::vector<MeshFacet> fan;
  for (int32_t k = 0; k < 6; ++k) {
    // Six triangles of 60 degrees round the origin. The centre is the first point of the first
    // facet and ends up as vertices[0], which the calls below rely on.
    const double a = 2 * MATH_PI * k / 6, b = 2 * MATH_PI * (k + 1) / 6;
    fan.push_back({POINT3_t{0, 0, 0}, POINT3_t{std::cos(a), std::sin(a), 0}, POINT3_t{std::cos(b), std::sin(b), 0}});
  }
  MeshPtr mesh(MeshBuiltOf(fan));
  RING_t* made = nullptr;
  ASSERT_EQ(MeshVertexGetTriangles(&mesh->vertices[0], &made), 0);
  RingPtr ring(made);
  const std::vector<MESHTRI_t*> triangles = RingPointers<MESHTRI_t>(ring.get());
  EXPECT_EQ(triangles.size(), 6u);
  // Each triangle has two edges at the centre, so a walk over the edges meets it twice. Equal
  // sizes of list and set show that it is listed once.
  EXPECT_EQ(std::set<MESHTRI_t*>(triangles.begin(), triangles.end()).size(), 6u);
  EXPECT_EQ(triangles[0], &mesh->triangles[0]);
  // The method uses the visited mark to avoid duplicates and does not take it back, so clearing it
  // is left to the caller.
  for (const MESHTRI_t* t : triangles) EXPECT_NE(t->flags & MESH_VISITED, 0u);

  ScopedErrorRecorder recorder;
  // A zeroed vertex has no edges. That gives -1, a code apart from the -2 for a null vertex.
  MESHVERTEX_t lonely{0, 0, 0, nullptr, 0, 0, 0};
  EXPECT_EQ(MeshVertexGetTriangles(&lonely, &made), -1);
  EXPECT_EQ(MeshVertexGetTriangles(nullptr, &made), -2);
}

TEST(MeshFindValence3Vertices, TetrahedronCornersQualifyByTheAngle) {
  // Four alternate corners of a cube form a regular tetrahedron, where three edges and three
  // triangles meet at each corner. Its face normals are arccos(-1/3), about 109.5 degrees, apart:
  // within a limit of 120, beyond one of 100.
  const POINT3_t p[4] = {{1, 1, 1}, {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}};
  MeshPtr tetra(MeshBuiltOf({{p[0], p[1], p[2]}, {p[0], p[3], p[1]}, {p[0], p[2], p[3]}, {p[1], p[3], p[2]}}));
  RING_t* made = nullptr;
  // Face normals meet at cos = -1/3.
  ASSERT_EQ(MeshFindValence3Vertices(tetra.get(), &made, 120.0), 0);
  RingPtr ring(made);
  EXPECT_EQ(RingCount(ring.get()), 4);
  // made still holds the address of the first ring here, so the null found afterwards proves that
  // the method writes it when nothing qualifies. The first ring is not lost, since its holder took
  // it over before this call.
  ASSERT_EQ(MeshFindValence3Vertices(tetra.get(), &made, 100.0), 0);
  EXPECT_EQ(made, nullptr);
  MeshPtr plate(MeshBuiltOf(MeshPlateFacets(3, 3, nullptr)));
  ASSERT_EQ(MeshFindValence3Vertices(plate.get(), &made, 179.0), 0);
  EXPECT_EQ(made, nullptr);  // no vertex of three edges with three triangles
  ScopedErrorRecorder recorder;
  EXPECT_EQ(MeshFindValence3Vertices(nullptr, &made, 90.0), -1);
}

TEST(MeshCollectParallelTriangles, FloodsAcrossParallelAndOppositeNormals) {
  // The first two columns flat, the rest rising at 45 degrees.
  MeshPtr mesh(MeshBuiltOf(MeshPlateFacets(4, 2, nullptr, [](int32_t i, int32_t) { return i > 2 ? i - 2.0 : 0.0; })));
  // Triangles 0 to 7 are the flat columns: two columns of two cells, two triangles a cell. Turning
  // one normal over must not stop the flood, because parallel is judged without regard to sign.
  mesh->triangles[2].normal = {0, 0, -1};  // opposite still counts
  // A mark left over from an earlier walk must not hide a triangle. All eight are still found, and
  // the loop at the end sees that no mark remains, not even this one.
  mesh->triangles[5].flags |= MESH_VISITED;
  RING_t* made = nullptr;
  ASSERT_EQ(MeshCollectParallelTriangles(mesh.get(), &mesh->triangles[0], &made), 0);
  RingPtr ring(made);
  const std::vector<MESHTRI_t*> found = RingPointers<MESHTRI_t>(ring.get());
  ASSERT_EQ(found.size(), 8u);
  EXPECT_EQ(found[0], &mesh->triangles[0]);
  for (const MESHTRI_t* t : found) EXPECT_LT(t - mesh->triangles, 8);
  for (int32_t k = 0; k < mesh->triangleCount; ++k) EXPECT_EQ(mesh->triangles[k].flags & MESH_VISITED, 0u);

  ScopedErrorRecorder recorder;
  // A zero normal has no direction to compare, so the collection ends with its own code, -3,
  // instead of passing over the triangle.
  mesh->triangles[1].normal = {0, 0, 0};
  EXPECT_EQ(MeshCollectParallelTriangles(mesh.get(), &mesh->triangles[0], &made), -3);
  EXPECT_EQ(MeshCollectParallelTriangles(nullptr, &mesh->triangles[0], &made), -9);
}

TEST(MeshCollectSteepNeighbours, WallsOfABoxAndALongWall) {
  MeshPtr box(MeshBuiltOf(StlBoxFacets({0, 0, 0}, {2, 2, 1})));
  MESHTRI_t* top = nullptr;
  for (int32_t k = 0; k < box->triangleCount; ++k) {
    // Both top triangles serve equally well as a start; the loop simply keeps the last one.
    if (box->triangles[k].normal.z > 0.5) top = &box->triangles[k];
  }
  ASSERT_NE(top, nullptr);
  RING_t* made = nullptr;
  // The caller creates the ring, with elements the size of a pointer, and the method adds to it.
  // It goes into its holder at once, so made can be used again for the tall wall.
  ASSERT_EQ(RingCreate(sizeof(MESHTRI_t*), &made), 0);
  RingPtr walls(made);
  ASSERT_EQ(MeshCollectSteepNeighbours(top, walls.get()), 0);
  const std::vector<MESHTRI_t*> found = RingPointers<MESHTRI_t>(walls.get());
  // Four walls of two triangles each. The start touches no more than two walls, so the others are
  // reached from wall to wall. Neither the start nor the other top triangle is collected.
  EXPECT_EQ(found.size(), 8u);
  for (const MESHTRI_t* t : found) EXPECT_EQ(t->normal.z, 0.0);
  EXPECT_EQ(top->flags & MESH_VISITED, 0u);
  // A null start is no error here: it returns 0 and has nothing to add.
  EXPECT_EQ(MeshCollectSteepNeighbours(nullptr, walls.get()), 0);

  // 40000 triangles in one vertical strip: one long path of the walk.
  std::vector<MeshFacet> wall = MeshPlateFacets(1, 20000, nullptr);
  for (MeshFacet& facet : wall) {
    // Stands the plate upright by moving y to z and setting y to 0, so the normals are horizontal
    // and each triangle counts as steep.
    for (POINT3_t& corner : facet) corner = {corner.x, 0.0, corner.y};
  }
  MeshPtr tall(MeshBuiltOf(wall));
  ASSERT_EQ(RingCreate(sizeof(MESHTRI_t*), &made), 0);
  RingPtr collected(made);
  ASSERT_EQ(MeshCollectSteepNeighbours(&tall->triangles[0], collected.get()), 0);
  // All 40000 triangles but the start. A walk that called itself once per triangle would nest
  // about that deep on this strip.
  EXPECT_EQ(RingCount(collected.get()), 39999);
}

// Every loop is closed, its trace follows its edges from the start edge's
// vertA, and together the loops hold every open edge once.
void ExpectLoopsCoverTheBorder(const MESH_t* mesh, const TRACELISTNODE_t* rings, const TRACELISTNODE_t* traces,
                               std::multiset<size_t> sizes) {
  std::multiset<size_t> found;
  // Two checks on this set work together: a failing insert shows an edge used twice, and the final
  // size against MeshCountOpenEdges shows an edge left out. Passing both means the loops divide up
  // the border exactly.
  std::set<const MESHEDGE_t*> covered;
  const TRACELISTNODE_t* ring = rings;
  const TRACELISTNODE_t* trace = traces;
  // The two lists run in step: node k of traces is the point sequence of the edges in node k of
  // rings.
  for (int32_t k = 0; k < TraceListCount(rings); ++k) {
    const std::vector<MESHEDGE_t*> edges = RingPointers<MESHEDGE_t>(ring->trace);
    const std::vector<POINT3_t> points = TracePoints(trace->trace);
    found.insert(edges.size());
    // A closed trace repeats its first point at the end, so a hole of 4 edges has 5 points. A
    // failed ASSERT leaves this helper but not the test that called it.
    ASSERT_EQ(points.size(), edges.size() + 1);
    EXPECT_TRUE(Same(points.front(), points.back()));
    const MESHEDGE_t* start = edges.front();
    EXPECT_TRUE(Same(points.front(), {start->vertA->x, start->vertA->y, start->vertA->z}));
    for (size_t i = 0; i + 1 < points.size(); ++i) {
      // Point i and point i + 1 are the ends of one edge of the loop.
      const bool joined = std::any_of(edges.begin(), edges.end(), [&](const MESHEDGE_t* e) {
        // An edge's vertA and vertB follow the triangle that made it, not the direction of the
        // loop, so both orders are accepted.
        const POINT3_t a{e->vertA->x, e->vertA->y, e->vertA->z}, b{e->vertB->x, e->vertB->y, e->vertB->z};
        return (Same(a, points[i]) && Same(b, points[i + 1])) || (Same(b, points[i]) && Same(a, points[i + 1]));
      });
      EXPECT_TRUE(joined) << "loop " << k << " point " << i;
    }
    for (const MESHEDGE_t* e : edges) EXPECT_TRUE(covered.insert(e).second);
    ring = static_cast<const TRACELISTNODE_t*>(ring->next);
    trace = static_cast<const TRACELISTNODE_t*>(trace->next);
  }
  // A multiset ignores the order in which loops are found yet still counts equal sizes, as in {16,
  // 4, 4}.
  EXPECT_EQ(found, sizes);
  int32_t open = 0;
  ASSERT_EQ(MeshCountOpenEdges(mesh, &open), 0);
  EXPECT_EQ(covered.size(), static_cast<size_t>(open));
}

TEST(MeshGetOpenLoops, LoopsOfAPlateWithHolesAreItsBorderRings) {
  MeshPtr mesh(MeshBuiltOf(MeshPlateFacets(
      6, 6, [](int32_t i, int32_t j) { return (i == 1 && j == 1) || (j == 3 && (i == 3 || i == 4)); })));
  TRACELISTNODE_t* rings = nullptr;
  TRACELISTNODE_t* traces = nullptr;
  ASSERT_EQ(MeshGetOpenLoops(mesh.get(), &rings, &traces), 0);
  // rings and traces are separate lists, so each needs a holder of its own.
  TraceList ringHolder(rings), traceHolder(traces);
  // The outer border has 4 * 6 = 24 edges, the single missing cell 4, and the two missing cells
  // side by side 6, since the edge between them is gone.
  ASSERT_EQ(TraceListCount(rings), 3);
  ExpectLoopsCoverTheBorder(mesh.get(), rings, traces, {24, 4, 6});
}

TEST(MeshGetOpenLoops, HolesMeetingAtACornerGiveTheShortestLoops) {
  // Cells (1, 1) and (2, 2) are missing and touch at the vertex (2, 2), where four open edges
  // meet. Going straight on there would join both holes into one loop of 8 edges; the expected
  // result is two loops of 4.
  MeshPtr mesh(MeshBuiltOf(MeshPlateFacets(4, 4, [](int32_t i, int32_t j) { return i == j && (i == 1 || i == 2); })));
  TRACELISTNODE_t* rings = nullptr;
  TRACELISTNODE_t* traces = nullptr;
  ASSERT_EQ(MeshGetOpenLoops(mesh.get(), &rings, &traces), 0);
  TraceList ringHolder(rings), traceHolder(traces);
  ExpectLoopsCoverTheBorder(mesh.get(), rings, traces, {16, 4, 4});
}

TEST(MeshGetOpenLoops, ALongBorderIsOneLoop) {
  MeshPtr mesh(MeshBuiltOf(MeshPlateFacets(1, 20000, nullptr)));
  TRACELISTNODE_t* rings = nullptr;
  TRACELISTNODE_t* traces = nullptr;
  ASSERT_EQ(MeshGetOpenLoops(mesh.get(), &rings, &traces), 0);
  TraceList ringHolder(rings), traceHolder(traces);
  ASSERT_EQ(TraceListCount(rings), 1);
  // The strip's border has 2 * (1 + 20000) = 40002 edges, and the closed trace one point more.
  EXPECT_EQ(RingCount(rings->trace), 40002);
  EXPECT_EQ(RingCount(traces->trace), 40003);
}

TEST(MeshFindOpenLoop, RunsBackwardsFromTheStartEdge) {
  MeshPtr mesh(MeshBuiltOf({{POINT3_t{0, 0, 0}, POINT3_t{1, 0, 0}, POINT3_t{0, 1, 0}}}));
  MESHEDGE_t* e = mesh->edges;
  RING_t* ring = nullptr;
  TRACE_t* trace = nullptr;
  int32_t found = 0;
  ASSERT_EQ(MeshFindOpenLoop(&e[0], &e[0], 1, &ring, &found, &trace), 0);
  RingPtr ringHolder(ring), traceHolder(trace);
  ASSERT_EQ(found, 1);
  // The edges are 0-1, 1-2 and 2-0 in vertex numbers. From vertA of the first edge the walk leaves
  // through the third, reaches vertex 2 and comes back along the second.
  EXPECT_EQ(RingPointers<MESHEDGE_t>(ring), (std::vector<MESHEDGE_t*>{&e[0], &e[2], &e[1]}));
  const std::vector<POINT3_t> points = TracePoints(trace);
  // Three edges give three points: this trace does not repeat its start, unlike the traces from
  // MeshGetOpenLoops.
  ASSERT_EQ(points.size(), 3u);
  EXPECT_TRUE(Same(points[0], {0, 0, 0}));
  EXPECT_TRUE(Same(points[1], {0, 1, 0}));
  EXPECT_TRUE(Same(points[2], {1, 0, 0}));
  // The marks stay set after the call. They keep a following search off edges already used, which
  // the second call shows by finding nothing and still returning 0.
  for (int32_t k = 0; k < 3; ++k) EXPECT_NE(e[k].flags & MESH_VISITED, 0u);

  // Nothing left to walk: all edges visited.
  RING_t* none = nullptr;
  TRACE_t* noTrace = nullptr;
  ASSERT_EQ(MeshFindOpenLoop(&e[0], &e[0], 1, &none, &found, &noTrace), 0);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(none, nullptr);
  ScopedErrorRecorder recorder;
  EXPECT_EQ(MeshFindOpenLoop(&e[0], &e[0], 2, &none, &found, &noTrace), -2);
}

TEST(MeshVertexGetOpenEdges, OpenUnvisitedEdgesWithTheirEndIndex) {
  auto faces = TwoFaces(0, 0, 0);
  RING_t* edges = nullptr;
  RING_t* ends = nullptr;
  // Two rings filled in step: the edge pointers, and for each an int32_t telling which end of that
  // edge is the vertex.
  ASSERT_EQ(RingCreate(sizeof(MESHEDGE_t*), &edges), 0);
  ASSERT_EQ(RingCreate(sizeof(int32_t), &ends), 0);
  RingPtr edgeHolder(edges), endHolder(ends);
  // At A (vertA of the shared edge): the borders A-L (from triangle 0, A is
  // its vertB) and A-R (from triangle 1, A is its vertA).
  ASSERT_EQ(MeshVertexGetOpenEdges(&faces->edges[0], 0, edges, ends), 0);
  const std::vector<MESHEDGE_t*> found = RingPointers<MESHEDGE_t>(edges);
  // Three edges meet at A. The shared one has two triangles and is not open, so two remain.
  ASSERT_EQ(found.size(), 2u);
  for (int32_t k = 0; k < 2; ++k) {
    const int32_t end = *static_cast<int32_t*>(RingGetAt(ends, k));
    // End 1 means that the vertex is the edge's vertB, end 0 its vertA; either way it must be A.
    EXPECT_EQ(end == 1 ? found[k]->vertB : found[k]->vertA, &faces->vertices[0]);
  }
  ScopedErrorRecorder recorder;
  EXPECT_EQ(MeshVertexGetOpenEdges(&faces->edges[0], 3, edges, ends), -2);
  EXPECT_EQ(MeshVertexGetOpenEdges(nullptr, 0, edges, ends), -2);
}

TEST(MeshTraceFeatureChain, AroundTheTopOfABox) {
  MeshPtr box(MeshBuiltOf(StlBoxFacets({0, 0, 0}, {3, 2, 1})));
  MESHEDGE_t* rim = nullptr;
  for (int32_t k = 0; k < box->edgeCount && rim == nullptr; ++k) {
    MESHEDGE_t* e = &box->edges[k];
    // The height test alone would also let through the diagonal across the top. Its two triangles
    // are coplanar, so the feature test rules it out.
    if (!(e->flags & MESH_REMOVED) && e->vertA->z == 1 && e->vertB->z == 1 && MeshEdgeIsFeature(e)) rim = e;
  }
  ASSERT_NE(rim, nullptr);
  TRACE_t* trace = nullptr;
  ASSERT_EQ(MeshTraceFeatureChain(box.get(), rim, &trace), 0);
  RingPtr holder(trace);
  const std::vector<POINT3_t> points = TracePoints(trace);
  // Four corners and the first one again. The vertical edges are creases of 90 degrees as well,
  // yet the chain stays on the top, as the z check below confirms.
  ASSERT_EQ(points.size(), 5u);
  EXPECT_TRUE(Same(points.front(), points.back()));
  std::set<std::pair<double, double>> corners;
  for (const POINT3_t& p : points) {
    EXPECT_EQ(p.z, 1.0);
    corners.insert({p.x, p.y});
  }
  // The closing point falls together with the first in the set, so five points leave four corners.
  EXPECT_EQ(corners.size(), 4u);
  // The visited marks on the vertices are cleared before the method returns.
  for (int32_t k = 0; k < box->vertexCount; ++k) EXPECT_EQ(box->vertices[k].flags & MESH_VISITED, 0u);
}

TEST(MeshTraceFeatureChain, AnOpenFirstWalkIsJoinedWithTheSecond) {
  // Three triangles meeting at corners only: every side is a border. From
  // A-B the first walk runs B, V, C, D and stops; the second runs from A
  // round E and F back to A.
  const POINT3_t a{-2, -1, 0.5}, b{-2, 1, 0.5}, v{0, 0, 0}, c{2, 1, 0.1}, d{2, -1, 0.2}, e{-4, -0.5, 0.6},
      f{-3, -3, 0.9};
  MeshPtr mesh(MeshBuiltOf({{a, b, v}, {v, c, d}, {a, e, f}}));
  TRACE_t* trace = nullptr;
  ASSERT_EQ(MeshTraceFeatureChain(mesh.get(), &mesh->edges[0], &trace), 0);
  RingPtr holder(trace);
  const std::vector<POINT3_t> points = TracePoints(trace);
  // The second walk, A, E, F, A, is turned round and put in front of the first, B, V, C, D. A
  // therefore occurs twice and the chain has eight points.
  const std::vector<POINT3_t> expected = {a, f, e, a, b, v, c, d};
  ASSERT_EQ(points.size(), expected.size());
  for (size_t k = 0; k < expected.size(); ++k) EXPECT_TRUE(Same(points[k], expected[k])) << k;
}

TEST(MeshOpenEdges, CountsAndClosedness) {
  MeshPtr box(MeshBuiltOf(StlBoxFacets({0, 0, 0}, {1, 1, 1})));
  // Starting at -1 shows that the methods really write their results, since both 0 and 1 are
  // expected below.
  int32_t count = -1, flag = -1;
  ASSERT_EQ(MeshCountOpenEdges(box.get(), &count), 0);
  EXPECT_EQ(count, 0);
  ASSERT_EQ(MeshHasOpenEdges(box.get(), &flag), 0);
  EXPECT_EQ(flag, 0);
  ASSERT_EQ(MeshIsClosed(box.get(), &flag), 0);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(MeshCheckClosedDebug(box.get()), 1);

  std::vector<MeshFacet> facets = StlBoxFacets({0, 0, 0}, {1, 1, 1});
  // Taking one triangle off the closed box leaves its three sides with a single triangle each,
  // hence the count of 3.
  facets.pop_back();
  MeshPtr open(MeshBuiltOf(facets));
  ASSERT_EQ(MeshCountOpenEdges(open.get(), &count), 0);
  EXPECT_EQ(count, 3);
  ASSERT_EQ(MeshHasOpenEdges(open.get(), &flag), 0);
  EXPECT_EQ(flag, 1);
  ASSERT_EQ(MeshIsClosed(open.get(), &flag), 0);
  EXPECT_EQ(flag, 0);

  // The debug check draws the first open edge.
  struct Lines : CDbgDrawSink {
    int32_t lines = 0;
    void Clear() override {}
    void DrawPoint(const POINT3_t*) override {}
    void DrawPointColor(int32_t, const POINT3_t*) override {}
    void DrawLine(const POINT3_t*, const POINT3_t*) override { ++lines; }
    void DrawLineColor(int32_t, const POINT3_t*, const POINT3_t*) override { ++lines; }
    void DrawArc(int32_t, const POINT3_t*, const POINT3_t*, const POINT3_t*) override {}
    void DrawCircleArc(int32_t, const POINT3_t*, const POINT3_t*, const POINT3_t*) override {}
  } sink;
  DbgDrawSetSink(&sink);
  EXPECT_EQ(MeshCheckClosedDebug(open.get()), 0);
  // The sink is a local object, so it has to be unhooked before it goes out of scope; otherwise
  // the drawing code would keep a dangling pointer.
  DbgDrawSetSink(nullptr);
  // The mesh has three open edges but one line is drawn, so the check stops at the first.
  EXPECT_EQ(sink.lines, 1);

  ScopedErrorRecorder recorder;
  EXPECT_EQ(MeshCountOpenEdges(nullptr, &count), -2);
  EXPECT_EQ(MeshHasOpenEdges(nullptr, &flag), -2);
  EXPECT_EQ(MeshIsClosed(nullptr, &flag), -9);
  // This method returns the answer itself rather than a status, so null reads as not closed.
  EXPECT_EQ(MeshCheckClosedDebug(nullptr), 0);
}

TEST(MeshMeasures, TetraVolumeHeronAreaAndCheckHooks) {
  const POINT3_t o{0, 0, 0}, x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1};
  // A third of the base area 1/2 times the height 1. Swapping the first two points below reverses
  // the orientation, and the result must keep its sign.
  EXPECT_DOUBLE_EQ(MeshTetraVolume(&o, &x, &y, &z), 1.0 / 6);
  EXPECT_DOUBLE_EQ(MeshTetraVolume(&x, &o, &y, &z), 1.0 / 6);  // unsigned
  EXPECT_EQ(MeshTetraVolume(&o, &x, &y, &o), 0.0);             // P3 = P0
  const POINT3_t a{0, 0, 0}, b{3, 0, 0}, c{3, 4, 0}, mid{1.5, 0, 0}, tiny{1e-7, 1e-7, 0};
  // Sides 3, 4, 5 have the half-perimeter 6, and the root of 6 * 3 * 2 * 1 is 6.
  EXPECT_NEAR(MeshTriangleAreaHeron(&a, &b, &c), 6.0, 1e-12);
  EXPECT_EQ(MeshTriangleAreaHeron(&a, &mid, &b), 0.0);   // collinear
  // The half-perimeter exceeds the side a-b by about 2e-8, less than the 1e-6 limit, so the result
  // is exactly 0 although the triangle has an area of 1.5e-7.
  EXPECT_EQ(MeshTriangleAreaHeron(&a, &b, &tiny), 0.0);  // a side within 1e-6 of the half-perimeter
  auto faces = TwoFaces(1, 0, 0);
  // The three checks return 0 for a live element, and the triangle check does so for null too.
  EXPECT_EQ(MeshTriangleCheck(&faces->triangles[0]), 0);
  EXPECT_EQ(MeshEdgeCheck(&faces->edges[0]), 0);
  EXPECT_EQ(MeshVertexCheck(&faces->vertices[0]), 0);
  EXPECT_EQ(MeshTriangleCheck(nullptr), 0);
}

}  // namespace
