/*
 * Checks a triangle mesh whose vertices, edges and triangles sit in three arrays and point at one
 * another. Most tests build a small mesh from facets, call one function, then compare its return
 * code, its outputs and, where links matter, the whole pointer graph. Removed records keep their
 * slot with MESH_REMOVED set until a compaction closes the gaps, so the helpers filter on that
 * flag before trusting a record. Flags, the allocation hook and the drawing sink are shared state:
 * tests that use them check or restore them before going on. Calls expected to return a negative
 * code run while a ScopedErrorRecorder is alive.
 */
#include "meshelements.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "alloc.h"
#include "dbgdraw.h"
#include "error_recorder.h"
#include "mesh_fixture.h"
#include "meshadjacency.h"
#include "meshtopology.h"
#include "stl_fixture.h"

namespace {

// Sets the allocation hook back to 0 when the scope ends, however the test leaves it, so that a
// forced failure can't leak into the tests that run afterwards.
struct AllocHookGuard {
  ~AllocHookGuard() { AllocFailAt(0); }
};

bool Live(uint32_t flags) { return (flags & MESH_REMOVED) == 0; }

// Compares by distance with a tolerance of 1e-6, so points that differ by rounding alone still
// count as equal.
bool Same(const POINT3_t& a, const POINT3_t& b) { return MathDistance(a, b) < 1e-6; }

POINT3_t At(const MESHVERTEX_t* v) { return POINT3_t{v->x, v->y, v->z}; }

// The corners of every live triangle in winding order: the surface a
// compaction must not change.
std::multiset<std::array<double, 9>> Surface(const MESH_t* mesh) {
  // Coordinates are stored instead of pointers because compaction moves records. The multiset
  // ignores the order of the triangles but counts duplicates. The nine numbers keep the starting
  // corner, so a triangle whose corners are rotated counts as a change.
  std::multiset<std::array<double, 9>> surface;
  for (int32_t k = 0; k < mesh->triangleCount; ++k) {
    if (!Live(mesh->triangles[k].flags)) continue;
    MESHVERTEX_t* v[3];
    EXPECT_EQ(MeshTriangleGetVertices(&mesh->triangles[k], v), 0);
    surface.insert({v[0]->x, v[0]->y, v[0]->z, v[1]->x, v[1]->y, v[1]->z, v[2]->x, v[2]->y, v[2]->z});
  }
  return surface;
}

// Every pointer of the mesh as an index, with counts and flags: what a call
// that must change nothing is compared by.
std::vector<int64_t> Snapshot(const MESH_t* mesh) {
  // The counts come first, so a record that is added or dropped shows even if the remaining links
  // agree.
  std::vector<int64_t> values = {mesh->vertexCount, mesh->edgeCount, mesh->triangleCount};
  // Turns a pointer into its record number, or -1 for null. Numbers stay comparable between two
  // snapshots and show in a failure message which record a link went to.
  const auto index = [](const auto* p, const auto* base) { return p == nullptr ? -1 : p - base; };
  for (int32_t i = 0; i < mesh->vertexCount; ++i) {
    const MESHVERTEX_t& v = mesh->vertices[i];
    // Coordinates are rounded to millionths so that they fit among the integers: 1.01 becomes
    // 1010000.
    values.insert(values.end(), {v.flags, v.edgeCount, std::llround(v.x * 1e6), std::llround(v.z * 1e6)});
    for (int32_t k = 0; k < v.edgeCount; ++k) values.push_back(index(v.edges[k], mesh->edges));
  }
  for (int32_t i = 0; i < mesh->edgeCount; ++i) {
    const MESHEDGE_t& e = mesh->edges[i];
    values.insert(values.end(), {e.flags, index(e.vertA, mesh->vertices), index(e.vertB, mesh->vertices),
                                 index(e.triA, mesh->triangles), index(e.triB, mesh->triangles)});
  }
  for (int32_t i = 0; i < mesh->triangleCount; ++i) {
    const MESHTRI_t& t = mesh->triangles[i];
    // The z part of the normal is kept in billionths with its sign, so a flipped horizontal face
    // shows up as 1000000000 against -1000000000.
    values.insert(values.end(), {t.flags, index(t.e0, mesh->edges), index(t.e1, mesh->edges), index(t.e2, mesh->edges),
                                 std::llround(t.normal.z * 1e9)});
  }
  return values;
}

// Two triangles with a common side: T0 (0,0)-(1,0)-(0,1) and T1
// (1,0)-(1,1)-(0,1). After the build V0, V1, V2 and V4 are live; e1 is the
// shared side (T0, T1); e5 its removed duplicate.
MeshPtr Pair() {
  // The six corners become V0 to V5 and the six sides e0 to e5. Building welds V3 to V1 and V5 to
  // V2, which makes e5 (V2 to V1) a second copy of e1 (V1 to V2); T1 then uses e1 as its third
  // side. Many tests below rely on these exact indices.
  return MeshPtr(MeshBuiltOf({{POINT3_t{0, 0, 0}, POINT3_t{1, 0, 0}, POINT3_t{0, 1, 0}},
                              {POINT3_t{1, 0, 0}, POINT3_t{1, 1, 0}, POINT3_t{0, 1, 0}}}));
}

// Scans the array from the start and returns the first live vertex at the point, or null. Removed
// records are passed over because a vertex that was welded away may still hold the same
// coordinates.
MESHVERTEX_t* VertexAt(MESH_t* mesh, const POINT3_t& point) {
  for (int32_t k = 0; k < mesh->vertexCount; ++k) {
    MESHVERTEX_t* v = &mesh->vertices[k];
    if (Live(v->flags) && Same(At(v), point)) return v;
  }
  return nullptr;
}

TEST(MeshFindEdge, EitherDirectionAmongThreeEdgesOrTheShorterList) {
  MeshPtr mesh = Pair();
  MESHVERTEX_t* v = mesh->vertices;
  MESHEDGE_t* found = nullptr;
  ASSERT_EQ(MeshFindEdge(&v[1], &v[2], nullptr, &found), 0);
  EXPECT_EQ(found, &mesh->edges[1]);
  ASSERT_EQ(MeshFindEdge(&v[2], &v[1], nullptr, &found), 0);  // stored from V1 to V2
  EXPECT_EQ(found, &mesh->edges[1]);
  // The sides of T1 are e3, e4 and e1. Handing them over limits the search to these three edges
  // instead of the lists of the vertices.
  MESHEDGE_t* sides[3] = {mesh->triangles[1].e0, mesh->triangles[1].e1, mesh->triangles[1].e2};
  ASSERT_EQ(MeshFindEdge(&v[2], &v[1], sides, &found), 0);
  EXPECT_EQ(found, &mesh->edges[1]);
  ASSERT_EQ(MeshFindEdge(&v[0], &v[4], nullptr, &found), 0);  // opposite corners
  EXPECT_EQ(found, nullptr);
  // V0 to V1 is e0, a live edge, but it belongs to T0. Finding nothing still returns 0, so callers
  // have to test the output for null and not the code.
  ASSERT_EQ(MeshFindEdge(&v[0], &v[1], sides, &found), 0);  // not among the three
  EXPECT_EQ(found, nullptr);
  // Setting the flag directly leaves e1 in the lists of both vertices, so the search itself has to
  // pass over removed edges.
  mesh->edges[1].flags |= MESH_REMOVED;
  ASSERT_EQ(MeshFindEdge(&v[1], &v[2], nullptr, &found), 0);
  EXPECT_EQ(found, nullptr);
  ScopedErrorRecorder recorder;
  EXPECT_EQ(MeshFindEdge(nullptr, &v[2], nullptr, &found), -2);
  EXPECT_EQ(MeshFindEdge(&v[1], &v[2], nullptr, nullptr), -2);
}

TEST(MeshEdgeOtherTriangle, AcrossTheEdgeOrNull) {
  MeshPtr mesh = Pair();
  MESHTRI_t* t = mesh->triangles;
  MESHEDGE_t* e = mesh->edges;
  struct Case {
    MESHTRI_t* triangle;
    MESHEDGE_t* edge;
    int32_t code;
    MESHTRI_t* other;
  };
  ScopedErrorRecorder recorder;
  // In order: across the shared side both ways, a border side with nothing beyond it, a triangle
  // that doesn't lie on the edge, and a null triangle. Code 0 with a null result means border,
  // while -1 with a null result means the question didn't fit.
  for (const Case& c : std::vector<Case>{{&t[0], &e[1], 0, &t[1]},
                                         {&t[1], &e[1], 0, &t[0]},
                                         {&t[0], &e[0], 0, nullptr},
                                         {&t[1], &e[0], -1, nullptr},
                                         {nullptr, &e[0], -2, nullptr}}) {
    // Starts as a non-null pointer, so an expected null proves that the function wrote it.
    MESHTRI_t* other = &t[0];
    EXPECT_EQ(MeshEdgeOtherTriangle(c.triangle, c.edge, &other), c.code);
    if (c.code != -2) {
      EXPECT_EQ(other, c.other);
    }
  }
}

TEST(MeshVertexGetNormal, SumsTheNormalsOnTheLiveEdges) {
  // A roof: left face rising by 1, right face by 2 towards the ridge; at a
  // ridge end each face has two edges.
  MeshPtr roof(MeshBuiltOf({{POINT3_t{0, -1, 2}, POINT3_t{0, 1, 2}, POINT3_t{-1, 0, 1}},
                            {POINT3_t{0, 1, 2}, POINT3_t{0, -1, 2}, POINT3_t{1, 0, 0}}}));
  POINT3_t normal;
  ASSERT_EQ(MeshVertexGetNormal(&roof->vertices[0], &normal), 0);
  // The ridge counts for both faces and each sloping side for its own, so both normals carry the
  // same weight. That weight cancels when the length is brought to 1, and the plain sum of the two
  // gives the direction, about (0.16, 0, 0.99).
  POINT3_t expected = MathAdd(roof->triangles[0].normal, roof->triangles[1].normal);
  expected = MathScale(expected, 1 / MathLength(expected));
  EXPECT_NEAR(normal.x, expected.x, 1e-12);
  EXPECT_NEAR(normal.z, expected.z, 1e-12);
  // With both faces removed there is nothing to sum. The call still returns 0 and gives a zero
  // vector, so a caller that divides by the length has to check it first.
  roof->triangles[0].flags |= MESH_REMOVED;
  roof->triangles[1].flags |= MESH_REMOVED;
  ASSERT_EQ(MeshVertexGetNormal(&roof->vertices[0], &normal), 0);
  EXPECT_EQ(MathLength(normal), 0.0);
  ScopedErrorRecorder recorder;
  EXPECT_EQ(MeshVertexGetNormal(nullptr, &normal), -9);
}

TEST(MeshEdgeClassifyFlatBorder, SidesOfFlatTriangles) {
  // A floor from x = 0 to 1 and a wall rising from its edge at x = 1.
  std::vector<MeshFacet> facets = {{POINT3_t{0, 0, 0}, POINT3_t{1, 0, 0}, POINT3_t{1, 1, 0}},
                                   {POINT3_t{0, 0, 0}, POINT3_t{1, 1, 0}, POINT3_t{0, 1, 0}},
                                   {POINT3_t{1, 0, 0}, POINT3_t{1, 0, 1}, POINT3_t{1, 1, 1}},
                                   {POINT3_t{1, 0, 0}, POINT3_t{1, 1, 1}, POINT3_t{1, 1, 0}}};
  MeshPtr floor(MeshBuiltOf(facets));
  MeshPtr box(MeshBuiltOf(StlBoxFacets({0, 0, -1}, {1, 1, 0})));
  struct Case {
    const char* what;
    MESH_t* mesh;
    std::function<bool(const MESHEDGE_t&)> pick;
    int32_t result, side;
  };
  // Flat means nearly horizontal, facing up or down; null counts as not flat. Two triangles giving
  // different answers therefore mark an edge where a horizontal face meets a steep one.
  const auto flat = [](const MESHTRI_t* t) { return t != nullptr && std::fabs(t->normal.z) > 0.9; };
  // The expected side is 1 where the flat face ends at a drop or at nothing, 2 where a wall rises
  // from it, and 0 together with result 0 when the edge borders no flat face or lies inside one.
  const std::vector<Case> cases = {
      {"top rim of a box", box.get(),
       [&](const MESHEDGE_t& e) { return e.triB && flat(e.triA) != flat(e.triB) && e.vertA->z == 0; }, 1, 1},
      {"floor at the foot of a wall", floor.get(),
       [&](const MESHEDGE_t& e) { return e.triB && flat(e.triA) != flat(e.triB); }, 1, 2},
      {"border of the floor", floor.get(), [&](const MESHEDGE_t& e) { return !e.triB && flat(e.triA); }, 1, 1},
      {"inside the floor", floor.get(), [&](const MESHEDGE_t& e) { return e.triB && flat(e.triA) && flat(e.triB); }, 0,
       0},
      {"border of the wall", floor.get(), [&](const MESHEDGE_t& e) { return !e.triB && !flat(e.triA); }, 0, 0},
  };
  for (const Case& c : cases) {
    const MESHEDGE_t* edge = nullptr;
    for (int32_t k = 0; k < c.mesh->edgeCount && edge == nullptr; ++k) {
      if (Live(c.mesh->edges[k].flags) && c.pick(c.mesh->edges[k])) edge = &c.mesh->edges[k];
    }
    // A pick that matches nothing must stop the test. A null edge also gives result 0, so the
    // cases that expect 0 would otherwise pass without having looked at an edge.
    ASSERT_NE(edge, nullptr) << c.what;
    int32_t side = 0;
    EXPECT_EQ(MeshEdgeClassifyFlatBorder(edge, &side), c.result) << c.what;
    EXPECT_EQ(side, c.side) << c.what;
  }
  // Edge 0 runs from (0,0,0) to (1,0,0) on the border of the floor, where the result would be 1.
  // The 0 therefore comes from the visited mark, which lets a walk avoid edges it has already
  // used.
  MESHEDGE_t* any = &floor->edges[0];
  any->flags |= MESH_VISITED;
  int32_t side = 0;
  EXPECT_EQ(MeshEdgeClassifyFlatBorder(any, &side), 0);
  EXPECT_EQ(MeshEdgeClassifyFlatBorder(nullptr, &side), 0);
}

TEST(MeshFindNearestTriangle, SmallestDistanceFirstOfEquals) {
  MeshPtr plate(MeshBuiltOf(MeshPlateFacets(2, 1, nullptr)));
  // Lies above the diagonal of the first square, so triangles 0 and 1 are both exactly 3 away. The
  // lower index has to win, which means a later triangle replaces the best one only if it is
  // strictly nearer.
  const POINT3_t onDiagonal{0.5, 0.5, 3};
  POINT3_t closest;
  MESHTRI_t* triangle = nullptr;
  double distance = 0;
  ASSERT_EQ(MeshFindNearestTriangle(plate.get(), &onDiagonal, &closest, &triangle, &distance), 0);
  EXPECT_EQ(triangle, &plate->triangles[0]);  // the diagonal is shared: a tie
  EXPECT_NEAR(distance, 3.0, 1e-12);
  EXPECT_TRUE(Same(closest, {0.5, 0.5, 0}));
  // Lies outside the plate, whose right border is at x = 2. The nearest point is (2, 0.2, 0), on
  // the side of triangle 2, hence the distance of 0.5.
  const POINT3_t beyond{2.5, 0.2, 0};
  ASSERT_EQ(MeshFindNearestTriangle(plate.get(), &beyond, &closest, &triangle, &distance), 0);
  EXPECT_EQ(triangle, &plate->triangles[2]);
  EXPECT_NEAR(distance, 0.5, 1e-12);

  ScopedErrorRecorder recorder;
  for (int32_t k = 0; k < plate->triangleCount; ++k) plate->triangles[k].flags |= MESH_REMOVED;
  // With no live triangle left the outputs are reset and not left at the previous answer: a null
  // triangle, the largest double as distance and a zero point.
  EXPECT_EQ(MeshFindNearestTriangle(plate.get(), &beyond, &closest, &triangle, &distance), -1);
  EXPECT_EQ(triangle, nullptr);
  EXPECT_EQ(distance, DBL_MAX);
  EXPECT_EQ(closest.x, 0.0);
  EXPECT_EQ(MeshFindNearestTriangle(nullptr, &beyond, &closest, &triangle, &distance), -2);
}

TEST(MeshSelectTriangles, TestsInOrderEachTriangleOnce) {
  // T0: sides 1, 1, 1.41; T1: a sliver 10 long with an angle of about 177
  // degrees and sides 10, 5, 5; T2: equilateral of side 2.
  MeshPtr mesh(MeshSoupOf({{POINT3_t{0, 0, 0}, POINT3_t{1, 0, 0}, POINT3_t{0, 1, 0}},
                           {POINT3_t{10, 0, 0}, POINT3_t{20, 0, 0}, POINT3_t{15, 0.1, 0}},
                           {POINT3_t{30, 0, 0}, POINT3_t{32, 0, 0}, POINT3_t{31, std::sqrt(3.0), 0}}}));
  struct Case {
    int32_t bits;
    double a, b, c, d;
    std::vector<int32_t> selected;
  };
  // Parameter a is the limit for short sides, b for long sides, c the least ratio of longest to
  // shortest side and d the angle in degrees. The ratios are about 1.41, 2.00 and 1, so 1.9 picks
  // T1 alone. With limits 1.2 and 1.3 T0 passes both the short and the long test, yet must be
  // listed once.
  const std::vector<Case> cases = {
      {MESH_SELECT_SHORT_EDGE, 1.2, 0, 0, 0, {0}},
      {MESH_SELECT_LONG_EDGE, 0, 9, 0, 0, {1}},
      {MESH_SELECT_SHORT_EDGE | MESH_SELECT_LONG_EDGE, 1.2, 1.3, 0, 0, {0, 1, 2}},
      {MESH_SELECT_WIDE_ANGLE, 0, 0, 0, 120, {1}},
      {MESH_SELECT_EDGE_RATIO, 0, 0, 1.9, 0, {1}},
      {MESH_SELECT_EDGE_RATIO | MESH_SELECT_WIDE_ANGLE, 0, 0, 1.3, 100, {0, 1}},
      {0, 0, 0, 0, 0, {}},
  };
  for (const Case& c : cases) {
    RING_t* out = nullptr;
    ASSERT_EQ(MeshSelectTriangles(mesh.get(), c.bits, c.a, c.b, c.c, c.d, &out), 0) << c.bits;
    RingPtr ring(out);
    std::vector<int32_t> selected;
    for (MESHTRI_t* t : RingPointers<MESHTRI_t>(out)) selected.push_back(static_cast<int32_t>(t - mesh->triangles));
    EXPECT_EQ(selected, c.selected) << c.bits;
    // An empty selection comes back as a null ring, not as a ring with no entries.
    if (c.selected.empty()) {
      EXPECT_EQ(out, nullptr);
    }
  }
  ScopedErrorRecorder recorder;
  struct Bad {
    int32_t bits;
    double a, b, c, d;
    int32_t code;
  };
  // Limits are checked for the tests that are switched on: negative lengths, an angle above 180
  // degrees and a ratio of 0 are refused before a ring is handed out.
  for (const Bad& c : std::vector<Bad>{{MESH_SELECT_SHORT_EDGE, -1, 0, 0, 0, -2},
                                       {MESH_SELECT_LONG_EDGE, 0, -1, 0, 0, -2},
                                       {MESH_SELECT_WIDE_ANGLE, 0, 0, 0, 181, -2},
                                       {MESH_SELECT_EDGE_RATIO, 0, 0, 0, 0, -2}}) {
    RING_t* out = nullptr;
    EXPECT_EQ(MeshSelectTriangles(mesh.get(), c.bits, c.a, c.b, c.c, c.d, &out), c.code) << c.bits;
    EXPECT_EQ(out, nullptr);
  }
  // Two corners coincide, so the shortest side is 0 long and the ratio has no value. This gives
  // -3, apart from the -2 for bad arguments.
  MeshPtr degenerate(MeshSoupOf({{POINT3_t{0, 0, 0}, POINT3_t{0, 0, 0}, POINT3_t{1, 0, 0}}}));
  RING_t* out = nullptr;
  EXPECT_EQ(MeshSelectTriangles(degenerate.get(), MESH_SELECT_EDGE_RATIO, 0, 0, 2, 0, &out), -3);
  EXPECT_EQ(MeshSelectTriangles(nullptr, MESH_SELECT_EDGE_RATIO, 0, 0, 2, 0, &out), -2);
}

TEST(MeshTrianglesOfMarkedVertices, TrianglesWhoseCornersAreAllMarked) {
  MeshPtr plate(MeshBuiltOf(MeshPlateFacets(2, 1, nullptr)));
  const std::vector<POINT3_t> corners = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
  RING_t* made = nullptr;
  ASSERT_EQ(RingCreate(sizeof(MESHVERTEX_t*), &made), 0);
  // Takes ownership of the ring, while made goes on naming the same ring because the function
  // wants the address of a ring pointer.
  RingPtr vertices(made);
  for (size_t k = 0; k < 3; ++k) {
    MESHVERTEX_t* v = VertexAt(plate.get(), corners[k]);
    // A vertex has to be both flagged and in the ring: the ring says where to look, the flag lets
    // a triangle test its three corners.
    v->flags |= MESH_VISITED;
    ASSERT_EQ(RingAppend(vertices.get(), &v), 0);
  }
  RING_t* out = nullptr;
  ASSERT_EQ(MeshTrianglesOfMarkedVertices(&made, &out), 0);
  RingPtr first(out);
  // The marked corners touch other triangles as well, such as those of the second square at (1,
  // 0), but each of these has a corner without a mark. Triangle 0 is reached from all three
  // corners and listed once.
  EXPECT_EQ(RingPointers<MESHTRI_t>(out), std::vector<MESHTRI_t*>{&plate->triangles[0]});
  MESHVERTEX_t* fourth = VertexAt(plate.get(), corners[3]);
  fourth->flags |= MESH_VISITED;
  ASSERT_EQ(RingAppend(vertices.get(), &fourth), 0);
  // The fourth corner completes the other half of the square. Getting 2 also proves that the first
  // call left the marks of the first three vertices in place, since just the fourth was flagged in
  // between.
  ASSERT_EQ(MeshTrianglesOfMarkedVertices(&made, &out), 0);
  RingPtr second(out);
  EXPECT_EQ(RingCount(out), 2);
  // The triangles must come back without visited marks, or a later search that uses the same flag
  // would skip them.
  for (int32_t k = 0; k < plate->triangleCount; ++k) EXPECT_EQ(plate->triangles[k].flags & MESH_VISITED, 0u);
  RING_t* none = nullptr;
  ASSERT_EQ(MeshTrianglesOfMarkedVertices(&none, &out), 0);
  EXPECT_EQ(out, nullptr);
  ScopedErrorRecorder recorder;
  EXPECT_EQ(MeshTrianglesOfMarkedVertices(nullptr, &out), -2);
}

TEST(MeshVertexRanges, WidensBothRangesOverEveryVertex) {
  MeshPtr mesh = Pair();
  // The first range starts inside the data and has to grow on both sides. The second starts
  // inverted, as an empty range, so the first value sets both of its ends.
  double min1 = 0.5, max1 = 0.5, min2 = DBL_MAX, max2 = -DBL_MAX;
  // The function is called for each vertex and yields two values at once. The limits are passed as
  // both minima, then both maxima, and not range by range. The largest x + y is 2, at corner (1,
  // 1).
  MeshVertexRanges(
      mesh.get(),
      [](const MESHVERTEX_t* v, double* a, double* b) {
        *a = v->x;
        *b = v->x + v->y;
      },
      &min1, &min2, &max1, &max2);
  EXPECT_EQ(min1, 0.0);
  EXPECT_EQ(max1, 1.0);
  EXPECT_EQ(min2, 0.0);
  EXPECT_EQ(max2, 2.0);
  MeshVertexRanges(nullptr, nullptr, &min1, &min2, &max1, &max2);
}

TEST(MeshFlipTriangles, ReversesLiveTrianglesAndTwiceRestoresThem) {
  MeshPtr sphere(MeshBuiltOf(MeshSphereFacets(5, 12, 6)));
  // Marked before the snapshot is taken, so the flag belongs to the expected state and the
  // triangle must stay as it is through both flips.
  sphere->triangles[3].flags |= MESH_REMOVED;
  const std::vector<int64_t> before = Snapshot(sphere.get());
  std::vector<std::array<MESHVERTEX_t*, 3>> windings;
  for (int32_t k = 0; k < sphere->triangleCount; ++k) {
    std::array<MESHVERTEX_t*, 3> v;
    ASSERT_EQ(MeshTriangleGetVertices(&sphere->triangles[k], v.data()), 0);
    windings.push_back(v);
  }
  const uint32_t stamp = sphere->stamp;
  ASSERT_EQ(MeshFlipTriangles(sphere.get()), 0);
  // A flip changes no counts, so the stamp is what tells others that the mesh has changed. A call
  // that changes nothing leaves it alone, as the collapse test with a small tolerance checks.
  EXPECT_NE(sphere->stamp, stamp);
  for (int32_t k = 0; k < sphere->triangleCount; ++k) {
    std::array<MESHVERTEX_t*, 3> v;
    ASSERT_EQ(MeshTriangleGetVertices(&sphere->triangles[k], v.data()), 0);
    if (k == 3) {
      EXPECT_EQ(v, windings[k]);
    } else {
      // Reversal swaps the first and third corner and keeps the second: corners a, b, c become c,
      // b, a. Because the middle one stays, a second flip restores the exact order and not just
      // the winding.
      EXPECT_EQ(v, (std::array<MESHVERTEX_t*, 3>{windings[k][2], windings[k][1], windings[k][0]})) << k;
    }
  }
  EXPECT_TRUE(MeshIntact(sphere.get()));
  ASSERT_EQ(MeshFlipTriangles(sphere.get()), 0);
  EXPECT_EQ(Snapshot(sphere.get()), before);
  ScopedErrorRecorder recorder;
  EXPECT_EQ(MeshFlipTriangles(nullptr), -9);
}

TEST(MeshClearWorkFlags, ClearsOnlyTheWorkBits) {
  MeshPtr mesh = Pair();
  mesh->triangles[0].flags = 0xff;
  mesh->vertices[0].flags = 0xff & ~uint32_t{MESH_VERTEX_OWN_LIST};  // its list is a slice
  mesh->edges[0].flags = 0xff;
  MeshClearWorkFlags(mesh.get());
  // Each kind of record has its own set of work bits. Starting from 0xff, the triangle keeps 0xf9,
  // the vertex 0x75 and the edge 0xdd; the other bits must survive.
  EXPECT_EQ(mesh->triangles[0].flags, 0xffu & ~0x6u);
  EXPECT_EQ(mesh->vertices[0].flags, 0xffu & ~0x8au);
  EXPECT_EQ(mesh->edges[0].flags, 0xffu & ~0x22u);
  MeshClearWorkFlags(nullptr);
}

using Compaction = int32_t (*)(MESH_t*);

TEST(MeshCompact, EveryOrderKeepsTheSurfaceAndTheLinks) {
  // Each of the three compactions comes first at least once, so it has to cope with removed
  // records that the other two have not cleared away yet.
  const std::vector<std::vector<Compaction>> orders = {
      {MeshCompactTriangles, MeshCompactEdges, MeshCompactVertices},
      {MeshCompactVertices, MeshCompactEdges, MeshCompactTriangles},
      {MeshCompactEdges, MeshCompactVertices, MeshCompactTriangles},
      {MeshCompactEdges, MeshCompactTriangles, MeshCompactVertices},
  };
  // The fixed seed makes every run use the same meshes, so a failure can be repeated.
  std::mt19937 random(4545);
  for (size_t order = 0; order < orders.size(); ++order) {
    std::vector<POINT3_t> pool;
    std::uniform_real_distribution<double> coordinate(-5, 5);
    // Corners are drawn from a small pool so that the random triangles meet at exactly equal
    // points. This can produce sides with more than two triangles and triangles that name one
    // corner twice.
    for (int32_t k = 0; k < 60; ++k) pool.push_back({coordinate(random), coordinate(random), coordinate(random)});
    std::uniform_int_distribution<size_t> pick(0, pool.size() - 1);
    std::vector<MeshFacet> facets = MeshSphereFacets(20, 16, 8);
    for (int32_t k = 0; k < 150; ++k) facets.push_back({pool[pick(random)], pool[pick(random)], pool[pick(random)]});
    MeshPtr mesh(MeshBuiltOf(facets));
    const auto surface = Surface(mesh.get());
    // Counted before the first compaction. Afterwards the array counts must equal these numbers,
    // which shows that no live record was lost and no removed one kept.
    const int32_t live[3] = {MeshLiveTriangles(mesh.get()), MeshLiveEdges(mesh.get()), MeshLiveVertices(mesh.get())};
    for (Compaction compact : orders[order]) {
      ASSERT_EQ(compact(mesh.get()), 0);
      // Checked after each step and not just at the end, because the mesh has to be usable between
      // two compactions.
      ASSERT_TRUE(MeshIntact(mesh.get())) << order;
      EXPECT_EQ(Surface(mesh.get()), surface) << order;
    }
    EXPECT_EQ(mesh->triangleCount, live[0]);
    EXPECT_EQ(mesh->edgeCount, live[1]);
    EXPECT_EQ(mesh->vertexCount, live[2]);
    // The freed records start clean: the mesh fills and builds again.
    const POINT3_t up{0, 0, 1};
    // The new triangle sits at x = 50, beyond the sphere of radius 20 and the pool within 5, so it
    // welds to nothing and adds exactly one live triangle.
    ASSERT_EQ(MeshAddTriangle(50, 0, 0, 51, 0, 0, 50, 1, 0, &up, mesh.get()), 0);
    ASSERT_EQ(MeshBuildTopologyDefault(mesh.get()), 0);
    EXPECT_TRUE(MeshIntact(mesh.get()));
    EXPECT_EQ(MeshLiveTriangles(mesh.get()), live[0] + 1);
  }
}

TEST(MeshCompactTriangles, RemovingTheFirstOfThreeMovesTheOthersDown) {
  // The callback leaves out the second square, so the plate keeps two triangles. The one added
  // below stands on the side at y = 1 and becomes the third.
  MeshPtr strip(MeshBuiltOf(MeshPlateFacets(1, 2, [](int32_t, int32_t j) { return j == 1; })));
  const POINT3_t up{0, 0, 1};
  ASSERT_EQ(MeshAddTriangle(0, 1, 0, 1, 1, 0, 0.5, 2, 0, &up, strip.get()), 0);
  ASSERT_EQ(MeshBuildTopologyDefault(strip.get()), 0);
  ASSERT_EQ(strip->triangleCount, 3);
  const std::vector<int64_t> untouched = Snapshot(strip.get());
  ASSERT_EQ(MeshCompactTriangles(strip.get()), 0);  // nothing removed
  EXPECT_EQ(Snapshot(strip.get()), untouched);

  // Compacting triangles doesn't move edges, so this pointer stays valid and identifies the second
  // triangle after it has moved to slot 0.
  const MESHEDGE_t* e0OfSecond = strip->triangles[1].e0;
  strip->triangles[0].flags |= MESH_REMOVED;
  ASSERT_EQ(MeshCompactTriangles(strip.get()), 0);
  EXPECT_EQ(strip->triangleCount, 2);
  EXPECT_EQ(strip->triangles[0].e0, e0OfSecond);
  EXPECT_EQ(strip->triangles[2].e0, nullptr);  // the tail is zeroed
  EXPECT_TRUE(MeshIntact(strip.get()));
  // Seven sides remain. Without triangle 0, the bottom and right side have no triangle; the
  // diagonal, the left side and the two upper sides have one each. Only the side at y = 1 still
  // has two, which leaves 6 open.
  int32_t open = 0;
  ASSERT_EQ(MeshCountOpenEdges(strip.get(), &open), 0);
  EXPECT_EQ(open, 6);  // the removed triangle's sides lost it: two of them are bare
}

TEST(MeshCompactEdges, ReportsLiveEdgesOnRemovedVertices) {
  MeshPtr mesh = Pair();
  mesh->vertices[4].flags |= MESH_REMOVED;  // (1, 1): ends of two live edges
  ::testing::internal::CaptureStdout();
  // The two edges are e3 and e4, with one message each. The message is just a report: the
  // compaction carries on and returns 0.
  ASSERT_EQ(MeshCompactEdges(mesh.get()), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Ha! bad vertex found\nHa! bad vertex found\n");
}

TEST(MeshCompact, AFailedAllocationChangesNothing) {
  ScopedErrorRecorder recorder;
  AllocHookGuard guard;
  for (Compaction compact : {MeshCompactTriangles, MeshCompactEdges, MeshCompactVertices}) {
    MeshPtr mesh(MeshBuiltOf(MeshSphereFacets(5, 8, 4)));
    const std::vector<int64_t> before = Snapshot(mesh.get());
    // Makes the first allocation of the compaction fail. A compaction therefore has to obtain its
    // memory before it moves a record or redirects a link.
    AllocFailAt(1);
    EXPECT_EQ(compact(mesh.get()), -7);
    // Switched off before going on, because the next round builds a new mesh and needs its
    // allocations to succeed.
    AllocFailAt(0);
    EXPECT_EQ(Snapshot(mesh.get()), before);
  }
  EXPECT_EQ(MeshCompactTriangles(nullptr), -9);
  EXPECT_EQ(MeshCompactEdges(nullptr), -9);
  EXPECT_EQ(MeshCompactVertices(nullptr), -9);
}

// Column 2 of grid points sits 0.01 right of column 1: the squares between
// them are slivers whose short sides are 0.01 long.
std::vector<MeshFacet> SliverPlate() {
  // One entry for each of the five point columns of a plate four squares wide. The original x
  // serves as the index, so it must be a whole number from 0 to 4: x = 2 becomes 1.01, and x = 4
  // becomes 3.
  const double columns[] = {0, 1, 1.01, 2, 3};
  std::vector<MeshFacet> facets = MeshPlateFacets(4, 2, nullptr);
  for (MeshFacet& facet : facets) {
    for (POINT3_t& corner : facet) corner.x = columns[static_cast<int32_t>(corner.x)];
  }
  return facets;
}

TEST(MeshCollapseShortEdges, WeldsTheShortEdgeThenJoinsTheNeighbours) {
  MeshPtr mesh(MeshBuiltOf(SliverPlate()));
  // Eight squares of two triangles each. The tolerance of 0.05 catches the three sides of length
  // 0.01. Each of the four sliver triangles has one of them and vanishes, leaving 12, and the 15
  // grid points shrink to 4 columns of 3.
  ASSERT_EQ(MeshLiveTriangles(mesh.get()), 16);
  ASSERT_EQ(MeshCollapseShortEdges(0.05, mesh.get()), 0);
  EXPECT_TRUE(MeshIntact(mesh.get()));
  EXPECT_EQ(MeshLiveTriangles(mesh.get()), 12);
  EXPECT_EQ(MeshLiveVertices(mesh.get()), 12);
  int32_t open = 0;
  ASSERT_EQ(MeshCountOpenEdges(mesh.get(), &open), 0);
  // 3 + 3 + 2 + 2 sides. If the triangles left and right of the vanished slivers were not joined
  // along their now common sides, those sides would count as open too.
  EXPECT_EQ(open, 10);  // the border of a 3 x 2 plate: no seam left
  for (int32_t k = 0; k < mesh->vertexCount; ++k) {
    if (Live(mesh->vertices[k].flags)) {
      // No live vertex may remain at the right-hand column of the slivers.
      EXPECT_NE(mesh->vertices[k].x, 1.01f);
    }
  }
  // Compacting afterwards shows that the collapse left no live record pointing at a removed one.
  ASSERT_EQ(MeshCompactTriangles(mesh.get()), 0);
  ASSERT_EQ(MeshCompactEdges(mesh.get()), 0);
  ASSERT_EQ(MeshCompactVertices(mesh.get()), 0);
  EXPECT_TRUE(MeshIntact(mesh.get()));
  EXPECT_EQ(mesh->triangleCount, 12);
}

TEST(MeshCollapseShortEdges, AToleranceBelowEveryEdgeChangesNothing) {
  MeshPtr mesh(MeshBuiltOf(SliverPlate()));
  const std::vector<int64_t> before = Snapshot(mesh.get());
  const uint32_t stamp = mesh->stamp;
  // The shortest side is 0.01, so nothing falls below 0.005. Such a call must leave the stamp
  // alone as well, or the mesh would look changed.
  ASSERT_EQ(MeshCollapseShortEdges(0.005, mesh.get()), 0);
  EXPECT_EQ(Snapshot(mesh.get()), before);
  EXPECT_EQ(mesh->stamp, stamp);
  ScopedErrorRecorder recorder;
  EXPECT_EQ(MeshCollapseShortEdges(0.1, nullptr), -9);
}

TEST(MeshCollapseShortEdges, RandomAndDuplicateInputKeepsItsLinks) {
  std::mt19937 random(45);
  std::uniform_real_distribution<double> coordinate(-3, 3);
  for (int32_t round = 0; round < 8; ++round) {
    std::vector<POINT3_t> pool;
    for (int32_t k = 0; k < 50; ++k) pool.push_back({coordinate(random), coordinate(random), coordinate(random)});
    std::uniform_int_distribution<size_t> pick(0, pool.size() - 1);
    std::vector<MeshFacet> facets = MeshSphereFacets(1, 24, 12);
    for (int32_t k = 0; k < 120; ++k) facets.push_back({pool[pick(random)], pool[pick(random)], pool[pick(random)]});
    // The sides of the first facet already carry two triangles on the closed sphere, so the copy
    // brings a third. Appending an element of the vector to itself is allowed even if the vector
    // has to grow.
    facets.push_back(facets[0]);  // a duplicate triangle
    MeshPtr mesh(MeshBuiltOf(facets));
    // The tolerance runs from 0.2 to 2.3 over the eight rounds. The last exceeds the sphere's
    // diameter of 2, so the test goes from a few welds to a mesh that falls together almost
    // entirely.
    ASSERT_EQ(MeshCollapseShortEdges(0.2 + 0.3 * round, mesh.get()), 0);
    ASSERT_TRUE(MeshIntact(mesh.get())) << round;
    ASSERT_EQ(MeshCompactEdges(mesh.get()), 0);
    ASSERT_EQ(MeshCompactTriangles(mesh.get()), 0);
    ASSERT_EQ(MeshCompactVertices(mesh.get()), 0);
    ASSERT_TRUE(MeshIntact(mesh.get())) << round;
  }
}

// Finds the corner (0, 0, 1) of a box. Exact comparison works because the box is built from small
// whole numbers.
MESHVERTEX_t* TopCorner(MESH_t* box) {
  for (int32_t k = 0; k < box->vertexCount; ++k) {
    MESHVERTEX_t* v = &box->vertices[k];
    if (Live(v->flags) && v->z == 1 && v->x == 0 && v->y == 0) return v;
  }
  return nullptr;
}

TEST(MeshWalkVertexChain, FollowsTheTopRimOfABox) {
  MeshPtr box(MeshBuiltOf(StlBoxFacets({0, 0, 0}, {3, 2, 1})));
  MESHVERTEX_t* corner = TopCorner(box.get());
  ASSERT_NE(corner, nullptr);
  TRACE_t* trace = nullptr;
  // The arguments after the mesh are the start, the vertex the walk came from and the target.
  // Start and target are the same here, so the walk must go all the way round: four sides give
  // five points, the first repeated as the last.
  ASSERT_EQ(MeshWalkVertexChain(box.get(), corner, nullptr, corner, &trace), 0);
  RingPtr holder(trace);
  const std::vector<POINT3_t> points = TracePoints(trace);
  ASSERT_EQ(points.size(), 5u);
  EXPECT_TRUE(Same(points.front(), At(corner)));
  EXPECT_TRUE(Same(points.back(), At(corner)));
  for (const POINT3_t& p : points) EXPECT_EQ(p.z, 1.0);
  // Not back the way it came: with the first step's end as previous the walk
  // turns the other way round.
  MESHVERTEX_t* first = VertexAt(box.get(), points[1]);
  // The trace pointer is overwritten by each call, so a separate holder owns each result. Going
  // round as 0, 3, 2, 1, 0 instead of 0, 1, 2, 3, 0 makes the second point equal to the earlier
  // fourth.
  ASSERT_EQ(MeshWalkVertexChain(box.get(), corner, first, corner, &trace), 0);
  RingPtr other(trace);
  const std::vector<POINT3_t> reverse = TracePoints(trace);
  ASSERT_EQ(reverse.size(), 5u);
  EXPECT_TRUE(Same(reverse[1], points[3]));
  // The walk marks vertices on its way and has to clear them again, or the next walk would find
  // its path blocked.
  for (int32_t k = 0; k < box->vertexCount; ++k) EXPECT_EQ(box->vertices[k].flags & MESH_VISITED, 0u);

  MeshPtr plate(MeshBuiltOf(MeshPlateFacets(2, 2, nullptr)));
  MESHVERTEX_t* centre = VertexAt(plate.get(), {1, 1, 0});
  // The centre of a 2 x 2 plate lies on no border and no bend, so there is no edge to follow. That
  // gives 0 and a null trace, not an error.
  ASSERT_EQ(MeshWalkVertexChain(plate.get(), centre, nullptr, centre, &trace), 0);
  EXPECT_EQ(trace, nullptr);
  ScopedErrorRecorder recorder;
  EXPECT_EQ(MeshWalkVertexChain(nullptr, centre, nullptr, centre, &trace), -2);
}

TEST(MeshWalkShortestPath, KeepsTheShorterWayRoundTheBorder) {
  // The border of a 3 x 1 plate: every border side is a feature edge.
  MeshPtr plate(MeshBuiltOf(MeshPlateFacets(3, 1, nullptr)));
  MESH_t* m = plate.get();
  MESHVERTEX_t* origin = VertexAt(m, {0, 0, 0});
  MESHVERTEX_t* right = VertexAt(m, {1, 0, 0});
  MESHVERTEX_t* up = VertexAt(m, {0, 1, 0});
  MESHVERTEX_t* upRight = VertexAt(m, {1, 1, 0});
  MESHEDGE_t *bottom = nullptr, *top = nullptr;
  ASSERT_EQ(MeshFindEdge(origin, right, nullptr, &bottom), 0);
  ASSERT_EQ(MeshFindEdge(up, upRight, nullptr, &top), 0);
  ASSERT_NE(bottom, nullptr);
  ASSERT_NE(top, nullptr);

  // To (0, 1): along the bottom is seven sides, up the left side one.
  TRACE_t* trace = nullptr;
  // Start and target are each given as an edge with one of its vertices. The border has 3 + 1 + 3
  // + 1 = 8 sides, so the two ways round add up to 8, and the shorter one wins whichever is walked
  // first.
  ASSERT_EQ(MeshWalkShortestPath(m, bottom, origin, top, up, &trace), 0);
  RingPtr shortWay(trace);
  std::vector<POINT3_t> points = TracePoints(trace);
  ASSERT_EQ(points.size(), 2u);
  EXPECT_TRUE(Same(points[1], {0, 1, 0}));

  // To (1, 0) over the bottom side itself: the first way is one side.
  ASSERT_EQ(MeshWalkShortestPath(m, bottom, origin, bottom, right, &trace), 0);
  RingPtr direct(trace);
  points = TracePoints(trace);
  ASSERT_EQ(points.size(), 2u);
  EXPECT_TRUE(Same(points[1], {1, 0, 0}));
  for (int32_t k = 0; k < m->vertexCount; ++k) EXPECT_EQ(m->vertices[k].flags & MESH_VISITED, 0u);

  // Start and target coincide, so the path has no sides and the trace is null with code 0.
  ASSERT_EQ(MeshWalkShortestPath(m, bottom, origin, bottom, origin, &trace), 0);
  EXPECT_EQ(trace, nullptr);
  ScopedErrorRecorder recorder;
  EXPECT_EQ(MeshWalkShortestPath(nullptr, bottom, origin, top, up, &trace), -2);
}

TEST(MeshCheckIntegrity, PrintsTheFirstBrokenReference) {
  // These records lie outside the arrays of every mesh, and just their addresses matter. They are
  // static so that the lambdas below can name them without a capture, which converting to a plain
  // function pointer requires.
  static MESHEDGE_t strayEdge;
  static MESHVERTEX_t strayVertex;
  static MESHTRI_t strayTriangle;
  struct Case {
    const char* message;
    int32_t code;
    void (*corrupt)(MESH_t*);
  };
  // The expected messages follow the order vertices, edges, triangles, and the first fault ends
  // the check. A case aimed at a later stage therefore also has to repair the links of the earlier
  // ones: before e0 gets a foreign vertex, V0 drops e0 from its list, and before T1 gets a foreign
  // side, e1 stops naming T1.
  const std::vector<Case> cases = {
      {"", 0, [](MESH_t*) {}},
      {"Serious error, vertex-edge does not point to vertex\n", -2,
       [](MESH_t* m) { m->vertices[0].edges[0] = &m->edges[4]; }},
      {"Serious error, vertex-edge not in edge array \n", -2, [](MESH_t* m) { m->vertices[0].edges[0] = &strayEdge; }},
      {"Serious error, edge-vertex does not point to edge\n", -2,
       [](MESH_t* m) { m->vertices[0].edges[0] = m->vertices[0].edges[1]; }},
      {"Serious error, edge-vertex not in vertex array \n", -2,
       [](MESH_t* m) {
         m->vertices[0].edges[0] = m->vertices[0].edges[1];
         m->edges[0].vertA = &strayVertex;
       }},
      {"Serious error, edge-polygon does not point to edge\n", -2,
       [](MESH_t* m) { m->edges[0].triB = &m->triangles[1]; }},
      {"Serious error, edge-polygon not in polygon array \n", -2, [](MESH_t* m) { m->edges[0].triB = &strayTriangle; }},
      {"Serious error, polygon-edge does not point to polygon\n", -2,
       [](MESH_t* m) {
         // T1 names the removed duplicate of the shared side again.
         m->triangles[1].e2 = &m->edges[5];
         m->edges[5].triA = nullptr;
         m->edges[1].triB = nullptr;
       }},
      {"Serious error, poly-edge not in edge array \n", -2,
       [](MESH_t* m) {
         m->triangles[1].e2 = &strayEdge;
         m->edges[1].triB = nullptr;
       }},
      {"Serious error, poly does not have 3 vertices \n", 0,
       [](MESH_t* m) {
         m->triangles[0].e1 = m->triangles[0].e2 = &m->edges[0];
         m->edges[1].triA = &m->triangles[1];
         m->edges[1].triB = nullptr;
         m->edges[2].triA = nullptr;
       }},
  };
  ScopedErrorRecorder recorder;
  for (const Case& c : cases) {
    MeshPtr mesh = Pair();
    // The corruptions depend on this layout, so it is checked first. A change in how meshes are
    // built then fails here and not with a puzzling message.
    ASSERT_EQ(mesh->triangles[1].e2, &mesh->edges[1]);
    ASSERT_TRUE(mesh->edges[5].flags & MESH_REMOVED);
    c.corrupt(mesh.get());
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(MeshCheckIntegrity(mesh.get()), c.code) << c.message;
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.message);
  }
  MeshPtr mesh = Pair();
  // Repeats the last corruption, because the loop compares just the code and the text and doesn't
  // look at the mesh afterwards. Both remaining sides name e0, which leaves the triangle with two
  // corners.
  mesh->triangles[0].e1 = mesh->triangles[0].e2 = &mesh->edges[0];
  mesh->edges[1].triA = &mesh->triangles[1];
  mesh->edges[1].triB = nullptr;
  mesh->edges[2].triA = nullptr;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(MeshCheckIntegrity(mesh.get()), 0);
  (void)::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(Live(mesh->triangles[0].flags));  // the two-corner triangle is removed
  EXPECT_EQ(MeshCheckIntegrity(nullptr), -9);
}

TEST(MeshDrawDegenerateEdges, DrawsEdgesShorterThan1e14) {
  // Collects the points from both point calls and ignores lines and arcs, so the test doesn't
  // depend on whether a colour is used.
  struct PointSink : CDbgDrawSink {
    std::vector<POINT3_t> points;
    void Clear() override {}
    void DrawPoint(const POINT3_t* p) override { points.push_back(*p); }
    void DrawPointColor(int32_t, const POINT3_t* p) override { points.push_back(*p); }
    void DrawLine(const POINT3_t*, const POINT3_t*) override {}
    void DrawLineColor(int32_t, const POINT3_t*, const POINT3_t*) override {}
    void DrawArc(int32_t, const POINT3_t*, const POINT3_t*, const POINT3_t*) override {}
    void DrawCircleArc(int32_t, const POINT3_t*, const POINT3_t*, const POINT3_t*) override {}
  } sink;
  MeshPtr mesh(MeshSoupOf({{POINT3_t{2, 0, 0}, POINT3_t{2, 0, 0}, POINT3_t{3, 0, 0}},
                           {POINT3_t{0, 0, 0}, POINT3_t{1, 0, 0}, POINT3_t{0, 1, 0}}}));
  // Edge 4 ran from (1, 0, 0) to (0, 1, 0) and now has length 0. The first triangle has the other
  // form of a degenerate edge, two separate records at the same place, so one point is expected
  // for each form.
  mesh->edges[4].vertB = mesh->edges[4].vertA;  // one record at both ends
  DbgDrawSetSink(&sink);
  EXPECT_EQ(MeshDrawDegenerateEdges(mesh.get()), 0);
  // The sink is a local object, so it has to be unregistered before the function ends, and before
  // the assertion below, which can return early.
  DbgDrawSetSink(nullptr);
  ASSERT_EQ(sink.points.size(), 2u);
  EXPECT_TRUE(Same(sink.points[0], {2, 0, 0}));
  EXPECT_TRUE(Same(sink.points[1], {1, 0, 0}));
  ScopedErrorRecorder recorder;
  EXPECT_EQ(MeshDrawDegenerateEdges(nullptr), -9);
}

TEST(ArrayReportDuplicates, ComparesTheSecondAndThirdWords) {
  // Four words of 8 bytes each, with a and b as the second and third. The other two differ in all
  // elements, so a report shows that they aren't compared.
  struct Element {
    int64_t id;
    double a, b;
    int64_t extra;
  };
  ARRAY_t* array = nullptr;
  ASSERT_EQ(ArrayCreate(sizeof(Element), 4, 4, &array), 0);
  for (const Element& e :
       {Element{1, 1.0, 2.0, 5}, Element{2, 1.0, 2.0, 6}, Element{3, 1.0, 3.0, 7}, Element{4, 1.0, 2.0, 8}}) {
    ASSERT_EQ(ArrayAppend(&e, array), 0);
  }
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(ArrayReportDuplicates(array), 0);
  std::string printed = ::testing::internal::GetCapturedStdout();
  // Elements 1, 2 and 4 agree: three pairs.
  EXPECT_EQ(printed, "Duplicate elements found\nDuplicate elements found\nDuplicate elements found\n");
  ArrayFree(array);
  ASSERT_EQ(ArrayCreate(16, 2, 2, &array), 0);  // too short to hold the words
  const char bytes[16] = {};
  ASSERT_EQ(ArrayAppend(bytes, array), 0);
  // The two elements are equal, but each has 16 bytes and the third word would begin at byte 16.
  // Nothing may be compared or printed, because reading it would run past the element.
  ASSERT_EQ(ArrayAppend(bytes, array), 0);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(ArrayReportDuplicates(array), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  ArrayFree(array);
  EXPECT_EQ(ArrayReportDuplicates(nullptr), 0);
}

TEST(MeshCountStlFacets, CountsOuterWordsWithLongWordsBounded) {
  struct Case {
    std::string text;
    int32_t count;
  };
  const std::string longWord(5000, 'x');
  // Whole words are counted, as outer or OUTER: Outer and outerloop don't count, so the second
  // text gives 2. In the third, the first outer is glued to 5000 other characters and is part of
  // that word, which leaves the two that stand alone.
  const std::vector<Case> cases = {
      {"solid a\n facet normal 0 0 1\n  outer loop\n  endloop\n endfacet\n facet\n OUTER LOOP\nendsolid", 2},
      {"solid a\r\n outer\r\n Outer\r\n outerloop\r\n\touter", 2},
      {longWord + "outer outer " + longWord + " outer", 2},
      {"", 0},
  };
  for (const Case& c : cases) {
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    std::fwrite(c.text.data(), 1, c.text.size(), file);
    // Goes back to the start. The C library also requires a positioning call between writing to a
    // stream and reading from it.
    std::rewind(file);
    // Starts at -1 so that the 0 expected for the empty text must have been written by the call.
    int32_t count = -1;
    EXPECT_EQ(MeshCountStlFacets(file, &count), 0);
    EXPECT_EQ(count, c.count) << c.text.substr(0, 40);
    std::fclose(file);
  }
  ScopedErrorRecorder recorder;
  int32_t count = 0;
  EXPECT_EQ(MeshCountStlFacets(nullptr, &count), -2);
}

TEST(MeshGetVolume, EnclosedVolumeOfClosedMeshesLeavesThemUnchanged) {
  MeshPtr cube(MeshBuiltOf(StlBoxFacets({-1, -2, -3}, {1, 1, 1})));
  const std::vector<int64_t> before = Snapshot(cube.get());
  // The snapshot doesn't cover the bounding box, so it is copied and compared byte by byte
  // separately.
  const BOX_t box = cube->box;
  double volume = 0;
  ASSERT_EQ(MeshGetVolume(cube.get(), &volume), 0);
  EXPECT_DOUBLE_EQ(volume, 2.0 * 3.0 * 4.0);
  EXPECT_EQ(Snapshot(cube.get()), before);
  EXPECT_EQ(std::memcmp(&box, &cube->box, sizeof box), 0);

  // A UV sphere holds a little less than the ball it is inscribed in.
  const double radius = 10;
  MeshPtr sphere(MeshBuiltOf(MeshSphereFacets(radius, 96, 48)));
  ASSERT_EQ(MeshGetVolume(sphere.get(), &volume), 0);
  const double ball = 4.0 / 3.0 * MATH_PI * radius * radius * radius;
  EXPECT_LT(volume, ball);
  EXPECT_GT(volume, 0.99 * ball);

  ScopedErrorRecorder recorder;
  // With the faces turned inwards the signed sum becomes negative. The volume is still written, as
  // -24, and the code -1 reports the wrong orientation.
  ASSERT_EQ(MeshFlipTriangles(cube.get()), 0);
  EXPECT_EQ(MeshGetVolume(cube.get(), &volume), -1);
  EXPECT_DOUBLE_EQ(volume, -24.0);
  std::vector<MeshFacet> facets = StlBoxFacets({0, 0, 0}, {1, 1, 1});
  // Without its last facet the box has a hole and encloses nothing, which returns -2, the same
  // code as for a null mesh.
  facets.pop_back();
  MeshPtr open(MeshBuiltOf(facets));
  EXPECT_EQ(MeshGetVolume(open.get(), &volume), -2);
  EXPECT_EQ(MeshGetVolume(nullptr, &volume), -2);
}

}  // namespace
