/*
 * Tests the triangle mesh from creation through adding, copying, measuring, marking and scaling to
 * freeing. Vertices, edges and triangles sit in arrays of the mesh and refer to one another by raw
 * pointers, so when an array moves, the pointers into it must be re-aimed; many checks here are
 * about that. Helpers turn pointers into indices to compare meshes, and an error recorder collects
 * the codes that calls report. Allocation tests first build their input, then arm a failure at the
 * n-th allocation, and then make the call under test.
 */
#include "mesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "alloc.h"
#include "alloc_fixture.h"
#include "error.h"
#include "error_recorder.h"
#include "mesh_fixture.h"

namespace {

using Mesh = MeshPtr;

constexpr POINT3_t kUp{0.0, 0.0, 1.0};

// The capacity is taken by value so that its address can be passed on. The check is EXPECT because
// ASSERT needs a function returning void; after a failure the holder simply carries whatever
// pointer came back.
Mesh Create(int32_t capacity, const char16_t* name = u"Stock Mesh") {
  MESH_t* mesh = nullptr;
  EXPECT_EQ(MeshCreate(name, &capacity, &mesh), 0);
  return Mesh(mesh);
}

// The normal is passed separately and does not follow from the corners, so a test can pair any
// corner order with any normal.
int32_t Add(MESH_t* mesh, const POINT3_t& p0, const POINT3_t& p1, const POINT3_t& p2, const POINT3_t& normal = kUp) {
  return MeshAddTriangle(p0.x, p0.y, p0.z, p1.x, p1.y, p1.z, p2.x, p2.y, p2.z, &normal, mesh);
}

// Not a plain float cast: GCC 12 at -O2 folds the casts of a point's x and y away.
double Rounded(double value) { return MathNearestFloat(value); }

// The layout MeshAddTriangle promises for triangle k (before any weld).
::testing::AssertionResult FreshLayout(const MESH_t* mesh, int32_t k) {
  const MESHTRI_t& t = mesh->triangles[k];
  // Adding does not merge equal corners, so triangle k has vertices and edges 3k to 3k + 2 to
  // itself; triangle 2 starts at index 6 in both arrays.
  MESHVERTEX_t* v = mesh->vertices + 3 * k;
  MESHEDGE_t* e = mesh->edges + 3 * k;
  // The third edge runs from v0 to v2, not from v2 back to v0, so the three edges do not form a
  // directed loop.
  const bool edgesOk = t.e0 == &e[0] && t.e1 == &e[1] && t.e2 == &e[2] && e[0].vertA == &v[0] && e[0].vertB == &v[1] &&
                       e[1].vertA == &v[1] && e[1].vertB == &v[2] && e[2].vertA == &v[0] && e[2].vertB == &v[2];
  // A new edge belongs to one triangle only, so its second triangle stays null.
  const bool trianglesOk = e[0].triA == &t && e[1].triA == &t && e[2].triA == &t && e[0].triB == nullptr &&
                           e[1].triB == nullptr && e[2].triB == nullptr;
  // Each corner lists its two edges with the lower edge index first: v0 has e0 and e2, v1 has e0
  // and e1, v2 has e1 and e2.
  const bool listsOk = v[0].edgeCount == 2 && v[1].edgeCount == 2 && v[2].edgeCount == 2 && v[0].edges[0] == &e[0] &&
                       v[0].edges[1] == &e[2] && v[1].edges[0] == &e[0] && v[1].edges[1] == &e[1] &&
                       v[2].edges[0] == &e[1] && v[2].edges[1] == &e[2];
  if (edgesOk && trianglesOk && listsOk) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "triangle " << k << " edges " << edgesOk << " triangles " << trianglesOk
                                       << " lists " << listsOk;
}

// Compares bits, so 0.0 and -0.0 differ. Expected boxes must therefore come from the same
// arithmetic as the tested ones, not merely from nearly equal numbers.
bool SameBox(const BOX_t& a, const BOX_t& b) { return std::memcmp(&a, &b, sizeof(BOX_t)) == 0; }

BOX_t EmptyBox() {
  BOX_t box;
  BoxInitEmpty(&box);
  return box;
}

BOX_t BoxOf(std::initializer_list<POINT3_t> points) {
  BOX_t box = EmptyBox();
  for (const POINT3_t& point : points) BoxAddPoint(&point, &box);
  return box;
}

// What a test needs to see that a failed call changed nothing: counts, every
// position and every pointer as an index.
struct Snapshot {
  std::vector<int64_t> values;
  explicit Snapshot(const MESH_t* mesh) {
    // The order matters to the copy test, which removes the entry at index 3, the used edge slots,
    // before comparing.
    values = {mesh->vertexCount, mesh->edgeCount, mesh->triangleCount, mesh->edgeSlotsUsed};
    for (int32_t i = 0; i < mesh->vertexCount; ++i) {
      const MESHVERTEX_t& v = mesh->vertices[i];
      // Positions become whole millionths, so 0.1 is stored as 100000. This rounding has no
      // defined result for NaN, so snapshots suit only meshes with finite coordinates.
      for (double c : {v.x, v.y, v.z}) values.push_back(static_cast<int64_t>(std::llround(c * 1e6)));
      // A pointer minus the array start is an index, which stays the same when growth moves the
      // arrays and can be compared between a mesh and its copy.
      for (int32_t k = 0; k < v.edgeCount; ++k) values.push_back(v.edges[k] - mesh->edges);
    }
    for (int32_t i = 0; i < mesh->edgeCount; ++i) {
      const MESHEDGE_t& e = mesh->edges[i];
      // The second triangle is left out: it is null on a fresh edge, and a null pointer has no
      // index in the array.
      values.insert(values.end(), {e.vertA - mesh->vertices, e.vertB - mesh->vertices, e.triA - mesh->triangles});
    }
    for (int32_t i = 0; i < mesh->triangleCount; ++i) {
      const MESHTRI_t& t = mesh->triangles[i];
      values.insert(values.end(), {t.e0 - mesh->edges, t.e1 - mesh->edges, t.e2 - mesh->edges});
    }
  }
};

POINT3_t RandomPoint(std::mt19937& random) {
  std::uniform_real_distribution<double> coordinate(-100.0, 100.0);
  // Braced initialisers are evaluated from left to right, so x, y and z are drawn in that order
  // and a fixed seed gives repeatable points.
  return POINT3_t{coordinate(random), coordinate(random), coordinate(random)};
}

TEST(MeshCreate, ReservesTheCapacitiesForTheGivenTriangleCount) {
  struct Case {
    const int32_t* capacity;
    int32_t triangles;
  };
  const int32_t zero = 0;
  const int32_t one = 1;
  const int32_t seven = 7;
  // A null or zero capacity selects the default of 10000 triangles. The rest follows from the
  // triangle count: 7 triangles reserve 21 edges, 21 vertices and 224 edge slots.
  for (const Case& c : std::vector<Case>{{nullptr, 10000}, {&zero, 10000}, {&one, 1}, {&seven, 7}}) {
    MESH_t* mesh = nullptr;
    ASSERT_EQ(MeshCreate(u"Stock Mesh", c.capacity, &mesh), 0);
    EXPECT_EQ(mesh->triangleCapacity, c.triangles);
    EXPECT_EQ(mesh->edgeCapacity, 3 * c.triangles);
    EXPECT_EQ(mesh->vertexCapacity, 3 * c.triangles);
    EXPECT_EQ(mesh->edgeSlotCapacity, 32 * c.triangles);
    EXPECT_EQ(mesh->slotsPerVertex, MESH_SLOTS_PER_VERTEX);
    EXPECT_EQ(mesh->vertexCount + mesh->edgeCount + mesh->triangleCount + mesh->edgeSlotsUsed, 0);
    EXPECT_EQ(mesh->tolerancePreset, MathGetTolerancePreset());
    EXPECT_TRUE(SameBox(mesh->box, EmptyBox()));
    EXPECT_EQ(std::u16string(mesh->name), u"Stock Mesh");
    EXPECT_EQ(mesh->offsets, nullptr);
    MeshFree(&mesh);
  }
  // Both meshes are kept alive while their stamps are compared; the stamps must differ although
  // the arguments are the same.
  Mesh a = Create(1);
  Mesh b = Create(1);
  EXPECT_NE(a->stamp, b->stamp);
}

TEST(MeshCreate, CutsALongNameTo129UnitsAndTakesANullNameAsEmpty) {
  const std::u16string longName(200, u'x');
  const std::u16string exact(129, u'y');
  // The temporary mesh lives until the end of the full expression, so its name has to be copied
  // into a string within that expression.
  EXPECT_EQ(std::u16string(Create(1, longName.c_str())->name), longName.substr(0, 129));
  EXPECT_EQ(std::u16string(Create(1, exact.c_str())->name), exact);
  EXPECT_EQ(std::u16string(Create(1, nullptr)->name), u"");
}

TEST(MeshCreate, RefusesCapacitiesWhoseSizesDoNotFitWithoutAllocating) {
  ScopedErrorRecorder recorder;
  AllocHookGuard guard;
  // With 32 edge slots per triangle, 67108864 triangles would need 2147483648 slots, one more than
  // a signed 32-bit count can hold. Negative counts are refused by the same code.
  for (int32_t capacity : {-1, -10000, 67108864, std::numeric_limits<int32_t>::max()}) {
    MESH_t* mesh = nullptr;
    AllocFailAt(0);
    EXPECT_EQ(MeshCreate(u"m", &capacity, &mesh), -2) << capacity;
    EXPECT_EQ(mesh, nullptr);
    // The size check has to come before the first allocation, so that a refused capacity leaves
    // nothing to release.
    EXPECT_EQ(AllocCount(), 0) << capacity;
  }
  int32_t capacity = 1;
  EXPECT_EQ(MeshCreate(u"m", &capacity, nullptr), -2);
  EXPECT_EQ(recorder.Codes(), std::vector<int32_t>(5, -2));
}

TEST(MeshCreate, LeavesNothingAllocatedWhenAnAllocationFails) {
  ScopedErrorRecorder recorder;
  AllocHookGuard guard;
  // Creation makes at least five allocations, and each one is failed in turn. The caller gets back
  // a null pointer and so cannot free a partly built mesh; the call must release the earlier
  // allocations itself.
  for (int64_t failing = 1; failing <= 5; ++failing) {
    MESH_t* mesh = nullptr;
    int32_t capacity = 3;
    AllocFailAt(failing);
    EXPECT_EQ(MeshCreate(u"m", &capacity, &mesh), -7) << failing;
    EXPECT_EQ(mesh, nullptr);
  }
  EXPECT_EQ(recorder.Codes().back(), -7);
}

TEST(MeshAddTriangle, FromCapacityOneEachArrayGrowsByItsOwnRule) {
  Mesh mesh = Create(1);
  const MESHEDGE_t* edges = mesh->edges;
  const MESHTRI_t* triangles = mesh->triangles;
  ASSERT_EQ(Add(mesh.get(), {0, 0, 0}, {1, 0, 0}, {0, 1, 0}), 0);
  // 3 >= 3 grows the vertices; 3 > 3 and 1 > 1 leave edges and triangles.
  EXPECT_EQ(mesh->vertexCapacity, 6);
  EXPECT_EQ(mesh->edgeCapacity, 3);
  EXPECT_EQ(mesh->triangleCapacity, 1);
  EXPECT_EQ(mesh->edgeSlotCapacity, 32);
  // Each new vertex reserves 24 / 3 = 8 slots, although only two are filled at first; the spare
  // ones leave room for more edges.
  EXPECT_EQ(mesh->edgeSlotsUsed, 24);
  // Unchanged addresses show that these two arrays were not reallocated, not just that their
  // capacities stayed the same.
  EXPECT_EQ(mesh->edges, edges);
  EXPECT_EQ(mesh->triangles, triangles);
  ASSERT_EQ(Add(mesh.get(), {0, 0, 1}, {1, 0, 1}, {0, 1, 1}), 0);
  // Now 6 >= 6 doubles the vertices again, 6 > 3 doubles the edges, 2 > 1 doubles the triangles,
  // and the 48 slots needed exceed 32 and give 64.
  EXPECT_EQ(mesh->vertexCapacity, 12);
  EXPECT_EQ(mesh->edgeCapacity, 6);
  EXPECT_EQ(mesh->triangleCapacity, 2);
  EXPECT_EQ(mesh->edgeSlotCapacity, 64);
  EXPECT_EQ(mesh->edgeSlotsUsed, 48);
  EXPECT_TRUE(MeshLinksHold(mesh.get()));
  EXPECT_TRUE(FreshLayout(mesh.get(), 0));
  EXPECT_TRUE(FreshLayout(mesh.get(), 1));
}

TEST(MeshAddTriangle, GrowthFromCapacityOneKeepsEveryPointerInsideTheArrays) {
  std::mt19937 random(25);
  Mesh mesh = Create(1);
  std::vector<POINT3_t> corners;
  std::vector<POINT3_t> normals;
  for (int32_t k = 0; k < 400; ++k) {
    const POINT3_t p[3] = {RandomPoint(random), RandomPoint(random), RandomPoint(random)};
    const POINT3_t normal = RandomPoint(random);
    ASSERT_EQ(Add(mesh.get(), p[0], p[1], p[2], normal), 0);
    corners.insert(corners.end(), p, p + 3);
    normals.push_back(normal);
    // Checked after every triangle, because a pointer left aimed at an old array by one growth
    // could be hidden or spread by a later one.
    ASSERT_TRUE(MeshLinksHold(mesh.get())) << "after triangle " << k;
    // Vertices grow as soon as the count reaches the capacity, so after an add there is always at
    // least one free place.
    ASSERT_LT(mesh->vertexCount, mesh->vertexCapacity);
  }
  BOX_t expectedBox = EmptyBox();
  for (int32_t i = 0; i < mesh->vertexCount; ++i) {
    // Vertex i is corner i because nothing is merged. The box has to be built from the rounded
    // corners, since the mesh stores those and boxes are compared bit for bit.
    const POINT3_t rounded{Rounded(corners[i].x), Rounded(corners[i].y), Rounded(corners[i].z)};
    EXPECT_EQ(mesh->vertices[i].x, rounded.x);
    EXPECT_EQ(mesh->vertices[i].y, rounded.y);
    EXPECT_EQ(mesh->vertices[i].z, rounded.z);
    BoxAddPoint(&rounded, &expectedBox);
  }
  for (int32_t k = 0; k < mesh->triangleCount; ++k) {
    EXPECT_TRUE(FreshLayout(mesh.get(), k));
    // A bitwise match shows that the normal is neither rounded to float nor scaled to unit length;
    // the random normals here are far from unit length.
    EXPECT_EQ(std::memcmp(&mesh->triangles[k].normal, &normals[k], sizeof(POINT3_t)), 0);
  }
  EXPECT_TRUE(SameBox(mesh->box, expectedBox));
}

TEST(MeshAddTriangle, StoresCornersAtFloatPrecisionAndTheNormalAsGiven) {
  Mesh mesh = Create(4);
  const uint32_t stamp = mesh->stamp;
  const POINT3_t normal{0.1, 0.2, 0.3};
  ASSERT_EQ(Add(mesh.get(), {0.1, 0.2, 0.3}, {1.1, -0.7, 2.5}, {0.1, 3.0, -0.3}, normal), 0);
  // This is the float nearest to 0.1 written out as a double. The normal below keeps the plain
  // double 0.1, so only corners lose precision.
  EXPECT_EQ(mesh->vertices[0].x, 0.100000001490116119384765625);
  EXPECT_EQ(mesh->vertices[0].y, 0.20000000298023223876953125);
  EXPECT_EQ(mesh->triangles[0].normal.x, 0.1);
  EXPECT_EQ(mesh->triangles[0].normal.z, 0.3);
  const BOX_t expected{0.100000001490116119384765625,
                       -0.699999988079071044921875,
                       -0.300000011920928955078125,
                       1.10000002384185791015625,
                       3.0,
                       2.5};
  EXPECT_TRUE(SameBox(mesh->box, expected));
  // The stamp is set at creation, and adding a triangle must not change it.
  EXPECT_EQ(mesh->stamp, stamp);
  EXPECT_EQ(mesh->triangles[0].flags, 0u);
  EXPECT_EQ(mesh->triangles[0].visitMark, 0);
}

TEST(MeshAddTriangle, AFailedGrowthLeavesCountsAndContentsAsTheyWere) {
  ScopedErrorRecorder recorder;
  AllocHookGuard guard;
  // After one triangle at capacity 1 the next one grows all four arrays.
  for (int64_t failing = 1; failing <= 4; ++failing) {
    Mesh mesh = Create(1);
    ASSERT_EQ(Add(mesh.get(), {0, 0, 0}, {1, 0, 0}, {0, 1, 0}), 0);
    // Capacities are not part of the snapshot, so arrays that grew before the failing allocation
    // may stay larger. Their pointers must still be right, which the link check below covers.
    const Snapshot before(mesh.get());
    const BOX_t box = mesh->box;
    AllocFailAt(failing);
    EXPECT_EQ(Add(mesh.get(), {5, 5, 5}, {6, 5, 5}, {5, 6, 5}), -7) << failing;
    EXPECT_EQ(Snapshot(mesh.get()).values, before.values) << failing;
    EXPECT_TRUE(SameBox(mesh->box, box));
    EXPECT_TRUE(MeshLinksHold(mesh.get()));
    // Zero disarms the failure. The retry has to work on the same mesh and place its triangle at
    // index 1, as if the failed call had not happened.
    AllocFailAt(0);
    ASSERT_EQ(Add(mesh.get(), {5, 5, 5}, {6, 5, 5}, {5, 6, 5}), 0);
    EXPECT_TRUE(MeshLinksHold(mesh.get()));
    EXPECT_TRUE(FreshLayout(mesh.get(), 1));
  }
  EXPECT_EQ(recorder.Codes().back(), -7);
}

TEST(MeshAddTriangle, RefusesNullArgumentsAndAPackedMesh) {
  ScopedErrorRecorder recorder;
  Mesh mesh = Create(2);
  ASSERT_EQ(Add(mesh.get(), {0, 0, 0}, {1, 0, 0}, {0, 1, 0}), 0);
  MESH_t* packed = nullptr;
  ASSERT_EQ(MeshCopy(mesh.get(), &packed), 0);
  const Snapshot before(packed);
  const int32_t slotCapacity = packed->edgeSlotCapacity;
  // A packed copy gives each vertex just the slots its list fills, with no fixed number per
  // vertex, so adding is refused before any array grows: the vertex capacity stays 3 instead of
  // doubling.
  EXPECT_EQ(Add(packed, {5, 5, 5}, {6, 5, 5}, {5, 6, 5}), -2);
  EXPECT_EQ(Snapshot(packed).values, before.values);
  EXPECT_EQ(packed->edgeSlotCapacity, slotCapacity);
  EXPECT_EQ(packed->vertexCapacity, 3);
  EXPECT_EQ(MeshAddTriangle(0, 0, 0, 1, 0, 0, 0, 1, 0, &kUp, nullptr), -2);
  EXPECT_EQ(MeshAddTriangle(0, 0, 0, 1, 0, 0, 0, 1, 0, nullptr, mesh.get()), -2);
  EXPECT_EQ(mesh->triangleCount, 1);
  EXPECT_EQ(recorder.Codes(), std::vector<int32_t>(3, -2));
  MeshFree(&packed);
}

TEST(MeshAddTriangle, NaNCoordinatesAreStoredAndBoxQueriesSurviveThem) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  Mesh mesh = Create(2);
  ASSERT_EQ(Add(mesh.get(), {nan, 0, 0}, {1, nan, 0}, {0, 1, nan}), 0);
  ASSERT_EQ(Add(mesh.get(), {0, 0, 0}, {1, 0, 0}, {0, 1, 0}), 0);
  EXPECT_TRUE(std::isnan(mesh->vertices[0].x));
  BOX_t box;
  // Only the return codes are checked from here on, because NaN corners give no extent worth
  // comparing. The last two queries return nothing, so for them it is enough that they finish.
  EXPECT_EQ(MeshGetBox(mesh.get(), &box), 0);
  EXPECT_EQ(MeshRecomputeBox(mesh.get()), 0);
  EXPECT_EQ(MeshGetBoxInFrame(nullptr, mesh.get(), &box), 0);
  POINT3_t centroid;
  EXPECT_EQ(MeshGetCentroid(mesh.get(), &centroid), 0);
  double distance = 0, low = 0, high = 0;
  const POINT3_t origin{0, 0, 0};
  MeshGetAxisExtent(mesh.get(), &origin, &kUp, &distance, &low, &high);
  MeshGetMaxRayDistance(mesh.get(), &origin, &kUp, &distance);
}

// Hand-made triangles for the winding rules: P, Q, R and a stray vertex S.
struct WindingFixture {
  MESHVERTEX_t p{}, q{}, r{}, s{};
  MESHEDGE_t e0{}, e1{}, e2{};
  MESHTRI_t triangle{};
  // The triangle points at edges inside this object, so a fixture must stay where it was built; a
  // copy would still point at the old edges. The tests pass nulls and set the ends afterwards,
  // once the addresses of the fixture's own vertices are known.
  WindingFixture(MESHVERTEX_t* a0, MESHVERTEX_t* b0, MESHVERTEX_t* a1, MESHVERTEX_t* b1) {
    e0.vertA = a0, e0.vertB = b0, e1.vertA = a1, e1.vertB = b1;
    triangle.e0 = &e0, triangle.e1 = &e1, triangle.e2 = nullptr;  // e2 is never read
  }
};

TEST(MeshTriangleGetVertices, TakesTheWindingFromE0AndE1) {
  enum V { P, Q, R, S };
  struct Case {
    V a0, b0, a1, b1;
    int32_t expected;
    V first, second, third;
  };
  const std::vector<Case> cases = {
      {P, Q, Q, R, 0, P, Q, R},   // B0 = A1
      {P, Q, R, Q, 0, P, Q, R},   // B0 = B1
      {Q, P, Q, R, 0, P, Q, R},   // A0 = A1
      {Q, P, R, Q, 0, P, Q, R},   // A0 = B1
      {P, Q, Q, P, 0, P, Q, P},   // B0 = A1 decides before A0 = B1
      {P, Q, R, S, -2, P, P, P},  // no shared end
  };
  ScopedErrorRecorder recorder;
  // The vertex shared by e0 and e1 comes second, the other end of e0 first and the other end of e1
  // third. For e0 = (Q, P) and e1 = (R, Q) the shared one is Q, giving P, Q, R.
  for (const Case& c : cases) {
    WindingFixture f(nullptr, nullptr, nullptr, nullptr);
    MESHVERTEX_t* byName[] = {&f.p, &f.q, &f.r, &f.s};
    f.e0.vertA = byName[c.a0], f.e0.vertB = byName[c.b0], f.e1.vertA = byName[c.a1], f.e1.vertB = byName[c.b1];
    // Filling the output with S shows that a failed call leaves it alone. The names P, P, P in the
    // failing row are placeholders and are not compared.
    MESHVERTEX_t* sentinel = &f.s;
    MESHVERTEX_t* out[3] = {sentinel, sentinel, sentinel};
    EXPECT_EQ(MeshTriangleGetVertices(&f.triangle, out), c.expected);
    if (c.expected == 0) {
      EXPECT_EQ(out[0], byName[c.first]);
      EXPECT_EQ(out[1], byName[c.second]);
      EXPECT_EQ(out[2], byName[c.third]);
    } else {
      EXPECT_EQ(out[0], sentinel);
      EXPECT_EQ(out[2], sentinel);
    }
  }
  WindingFixture f(nullptr, nullptr, nullptr, nullptr);
  MESHVERTEX_t* out[3] = {};
  f.triangle.e0 = nullptr;
  EXPECT_EQ(MeshTriangleGetVertices(&f.triangle, out), -9);
  f.triangle.e0 = &f.e0;
  f.triangle.e1 = nullptr;
  EXPECT_EQ(MeshTriangleGetVertices(&f.triangle, out), -9);
  EXPECT_EQ(MeshTriangleGetVertices(nullptr, out), -9);
  EXPECT_EQ(out[0], nullptr);
  // One -2 comes from the row without a shared end; the three -9 come from the null e0, the null
  // e1 and the null triangle.
  EXPECT_EQ(recorder.Codes(), (std::vector<int32_t>{-2, -9, -9, -9}));
}

TEST(MeshTriangleGetVertexSet, GivesTheEdgeEndsInTheOrderMetNotTheWinding) {
  WindingFixture f(nullptr, nullptr, nullptr, nullptr);
  f.e0.vertA = &f.q, f.e0.vertB = &f.p;  // e0 = (Q, P), e1 = (Q, R), e2 = (P, R)
  f.e1.vertA = &f.q, f.e1.vertB = &f.r;
  f.e2.vertA = &f.p, f.e2.vertB = &f.r;
  f.triangle.e2 = &f.e2;
  MESHVERTEX_t* winding[3];
  ASSERT_EQ(MeshTriangleGetVertices(&f.triangle, winding), 0);
  EXPECT_EQ(winding[0], &f.p);
  EXPECT_EQ(winding[1], &f.q);
  EXPECT_EQ(winding[2], &f.r);
  MESHVERTEX_t* set[MESH_TRI_VERTEX_SET_MAX];
  int32_t count = -1;
  // The ends are met as Q, P, Q, R, P, R, and repeats are dropped, leaving Q, P, R. The winding of
  // the same triangle is P, Q, R, so the two calls cannot replace each other.
  ASSERT_EQ(MeshTriangleGetVertexSet(&f.triangle, set, &count), 0);
  ASSERT_EQ(count, 3);
  EXPECT_EQ(set[0], &f.q);
  EXPECT_EQ(set[1], &f.p);
  EXPECT_EQ(set[2], &f.r);

  f.triangle.flags = MESH_REMOVED;
  // A removed triangle is not an error: the call succeeds with an empty set, so callers must look
  // at the count.
  ASSERT_EQ(MeshTriangleGetVertexSet(&f.triangle, set, &count), 0);
  EXPECT_EQ(count, 0);
  ScopedErrorRecorder recorder;
  EXPECT_EQ(MeshTriangleGetVertexSet(nullptr, set, &count), -9);
}

// A mesh of four triangles with a removed triangle (and its edges and
// vertices), a vertex whose list is an allocation of its own, scratch and
// marks set, as the later stages leave a mesh.
Mesh Worked() {
  // Room for two triangles while four are added, so the mesh also goes through growth before it is
  // altered by hand.
  Mesh mesh = Create(2);
  const POINT3_t down{0, 0, -1};
  EXPECT_EQ(Add(mesh.get(), {0, 0, 0}, {1, 0, 0}, {0, 1, 0}), 0);
  EXPECT_EQ(Add(mesh.get(), {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, down), 0);
  EXPECT_EQ(Add(mesh.get(), {0, 0, 1}, {1, 0, 1}, {0, 1, 1}), 0);
  EXPECT_EQ(Add(mesh.get(), {9, 9, 9}, {10, 9, 9}, {9, 10, 9}), 0);
  MESHTRI_t& removed = mesh->triangles[3];
  // Removal only sets flags; the elements keep their places in the arrays and still count in the
  // totals.
  removed.flags = MESH_REMOVED;
  for (MESHEDGE_t* edge : {removed.e0, removed.e1, removed.e2}) edge->flags = MESH_REMOVED | MESH_EDGE_SHARP;
  for (int32_t i = 9; i < 12; ++i) mesh->vertices[i].flags = MESH_REMOVED;
  MESHVERTEX_t& own = mesh->vertices[4];
  // The list comes from the library's allocator because freeing the mesh releases it, guided by
  // the own-list flag set below. Without that flag the mesh would treat it as part of the shared
  // slot array.
  auto* list = static_cast<MESHEDGE_t**>(AllocBytes(3 * sizeof(MESHEDGE_t*)));
  // The second edge appears twice just to make the length 3, so this list differs in size from the
  // lists of two around it.
  list[0] = own.edges[0], list[1] = own.edges[1], list[2] = own.edges[1];
  own.edges = list;
  own.edgeCount = 3;
  own.flags = MESH_VERTEX_OWN_LIST | MESH_VERTEX_WORK;
  mesh->triangles[1].orientScratch[0] = 7;
  mesh->triangles[1].orientScratch[2] = -3;
  mesh->triangles[2].flags = MESH_HIGHLIGHT;
  mesh->vertices[0].visitMark = 5;
  mesh->edges[0].visitMark = 5;
  mesh->triangles[0].visitMark = 5;
  mesh->visitCounter = 5;
  mesh->flags = MESH_FLAG_HIGHLIGHTED;
  return mesh;
}

TEST(MeshCopy, MakesAPackedCopyWithFlagsKeptAndMarksCleared) {
  Mesh source = Worked();
  static int stray = 0;
  source->offsets = reinterpret_cast<MESHOFFSETS_t*>(&stray);  // neither copied nor freed
  MESH_t* copy = nullptr;
  ASSERT_EQ(MeshCopy(source.get(), &copy), 0);
  EXPECT_TRUE(MeshLinksHold(copy));
  EXPECT_EQ(std::u16string(copy->name), u"Stock Mesh");
  EXPECT_EQ(copy->stamp, 0u);
  EXPECT_EQ(copy->visitCounter, 0);
  EXPECT_EQ(copy->flags, 0);
  EXPECT_EQ(copy->offsets, nullptr);
  EXPECT_EQ(copy->slotsPerVertex, MESH_SLOTS_PACKED);
  EXPECT_TRUE(SameBox(copy->box, source->box));
  EXPECT_EQ(copy->tolerancePreset, source->tolerancePreset);
  EXPECT_EQ(copy->vertexCapacity, 12);
  EXPECT_EQ(copy->edgeCapacity, 12);
  EXPECT_EQ(copy->triangleCapacity, 4);
  EXPECT_EQ(copy->edgeSlotsUsed, 25);  // 11 lists of 2 and one of 3
  EXPECT_EQ(copy->edgeSlotCapacity, 25);
  int32_t slot = 0;
  for (int32_t i = 0; i < copy->vertexCount; ++i) {
    // Lists are packed end to end in vertex order: vertices 0 to 3 take slots 0 to 7, vertex 4
    // starts at 8 with three entries, and vertex 5 starts at 11.
    const MESHVERTEX_t& from = source->vertices[i];
    const MESHVERTEX_t& to = copy->vertices[i];
    EXPECT_EQ(to.edges, copy->edgeSlots + slot) << i;
    slot += to.edgeCount;
    // The own-list flag has to go, because the list now lies inside the copy's slot array; keeping
    // it would make freeing the copy release a pointer into the middle of that array.
    EXPECT_EQ(to.flags, from.flags & ~uint32_t{MESH_VERTEX_OWN_LIST});
    EXPECT_EQ(to.visitMark, 0);
    EXPECT_EQ(to.x, from.x);
    for (int32_t k = 0; k < to.edgeCount; ++k) EXPECT_EQ(to.edges[k] - copy->edges, from.edges[k] - source->edges);
  }
  for (int32_t i = 0; i < copy->edgeCount; ++i) {
    EXPECT_EQ(copy->edges[i].flags, source->edges[i].flags);
    EXPECT_EQ(copy->edges[i].visitMark, 0);
  }
  for (int32_t i = 0; i < copy->triangleCount; ++i) {
    EXPECT_EQ(copy->triangles[i].flags, source->triangles[i].flags);
    EXPECT_EQ(copy->triangles[i].visitMark, 0);
    EXPECT_EQ(std::memcmp(copy->triangles[i].orientScratch, source->triangles[i].orientScratch, 12), 0);
    EXPECT_EQ(copy->triangles[i].normal.z, source->triangles[i].normal.z);
  }
  std::vector<int64_t> copied = Snapshot(copy).values;
  std::vector<int64_t> original = Snapshot(source.get()).values;
  copied.erase(copied.begin() + 3);  // edgeSlotsUsed: packed in the copy
  original.erase(original.begin() + 3);
  EXPECT_EQ(copied, original);
  MeshFree(&copy);
}

TEST(MeshCopy, SourceAndCopyFreeCleanlyInEitherOrder) {
  for (bool sourceFirst : {true, false}) {
    // Ownership is released from the holder because the test frees the mesh itself, in both
    // orders; otherwise it would be freed twice.
    MESH_t* source = Worked().release();
    MESH_t* copy = nullptr;
    ASSERT_EQ(MeshCopy(source, &copy), 0);
    MESH_t* second = nullptr;
    ASSERT_EQ(MeshCopy(copy, &second), 0);  // a copy of a packed mesh
    EXPECT_TRUE(MeshLinksHold(second));
    EXPECT_EQ(MeshFree(sourceFirst ? &source : &copy), 0);
    // The survivor is walked after the other is gone, which would expose any pointer still leading
    // into the freed mesh.
    EXPECT_TRUE(MeshLinksHold(sourceFirst ? copy : source));
    EXPECT_EQ(MeshFree(sourceFirst ? &copy : &source), 0);
    EXPECT_EQ(source, nullptr);
    EXPECT_EQ(copy, nullptr);
    MeshFree(&second);
  }
}

TEST(MeshCopy, RefusesAnEmptySourceAndLeavesNothingWhenAllocationFails) {
  ScopedErrorRecorder recorder;
  AllocHookGuard guard;
  Mesh empty = Create(1);
  // The source is built before a failure is armed, so the counted allocations are those of the
  // copy. All five must succeed for a copy to be returned.
  Mesh source = Worked();
  MESH_t* copy = nullptr;
  EXPECT_EQ(MeshCopy(nullptr, &copy), -2);
  EXPECT_EQ(MeshCopy(empty.get(), &copy), -2);
  EXPECT_EQ(MeshCopy(source.get(), nullptr), -2);
  for (int64_t failing = 1; failing <= 5; ++failing) {
    AllocFailAt(failing);
    EXPECT_EQ(MeshCopy(source.get(), &copy), -7) << failing;
    EXPECT_EQ(copy, nullptr);
  }
  EXPECT_EQ(recorder.Codes().front(), -2);
  EXPECT_EQ(recorder.Codes().back(), -7);
}

TEST(MeshFree, NullAddressIsRefusedAndANullMeshIsFine) {
  ScopedErrorRecorder recorder;
  MESH_t* none = nullptr;
  // An address holding a null mesh means there is nothing to free and succeeds; a missing address
  // is an error and is reported.
  EXPECT_EQ(MeshFree(&none), 0);
  EXPECT_EQ(MeshFree(nullptr), -9);
  EXPECT_EQ(recorder.Codes(), std::vector<int32_t>{-9});
}

TEST(MeshRingFree, FreesEveryMeshAndTheRing) {
  RING_t* ring = nullptr;
  ASSERT_EQ(RingCreate(sizeof(MESH_t*), &ring), 0);
  for (int32_t i = 0; i < 3; ++i) {
    // The holder gives up the mesh, so from here the ring is responsible for it. The middle mesh
    // has a vertex list of its own, which must be freed as well.
    MESH_t* mesh = (i == 1 ? Worked() : Create(1)).release();
    ASSERT_EQ(RingAppend(ring, &mesh), 0);
  }
  MeshRingFree(&ring);
  EXPECT_EQ(ring, nullptr);
  MeshRingFree(&ring);
  MeshRingFree(nullptr);
}

TEST(MeshBox, StoredBoxKeepsRemovedTrianglesUntilRecomputed) {
  Mesh mesh = Create(4);
  BOX_t box;
  ASSERT_EQ(MeshGetBox(mesh.get(), &box), 0);
  EXPECT_TRUE(SameBox(box, EmptyBox()));
  ASSERT_EQ(Add(mesh.get(), {0, 0, 0}, {1, 0, 0}, {0, 1, 0}), 0);
  ASSERT_EQ(Add(mesh.get(), {0.1, 0.1, 0.1}, {5, 0, 0}, {0, 0, -2}), 0);
  mesh->triangles[1].flags |= MESH_REMOVED;
  ASSERT_EQ(MeshGetBox(mesh.get(), &box), 0);
  // The stored box only grows when triangles are added. Marking the second one removed leaves its
  // reach of x = 5 and z = -2 in place until a recompute.
  EXPECT_TRUE(SameBox(box, BoxOf({{0, 0, -2}, {5, 1, Rounded(0.1)}})));
  ASSERT_EQ(MeshRecomputeBox(mesh.get()), 0);
  EXPECT_TRUE(SameBox(mesh->box, BoxOf({{0, 0, 0}, {1, 1, 0}})));
  mesh->triangles[0].flags |= MESH_REMOVED;
  ASSERT_EQ(MeshRecomputeBox(mesh.get()), 0);
  // With no live triangle left, the recompute yields the empty box and does not keep the last
  // extent.
  EXPECT_TRUE(SameBox(mesh->box, EmptyBox()));
}

TEST(MeshBox, BrokenTrianglesAndNullMeshesAreReportedWithTheBoxUnchanged) {
  ScopedErrorRecorder recorder;
  Mesh mesh = Create(2);
  ASSERT_EQ(Add(mesh.get(), {0, 0, 0}, {1, 0, 0}, {0, 1, 0}), 0);
  const BOX_t stored = mesh->box;
  mesh->triangles[0].e1 = nullptr;
  EXPECT_EQ(MeshRecomputeBox(mesh.get()), -9);
  // The error appears in the middle of the walk, so the new box has to be gathered apart and
  // stored only when the walk succeeds.
  EXPECT_TRUE(SameBox(mesh->box, stored));
  BOX_t box = stored;
  EXPECT_EQ(MeshGetBoxInFrame(nullptr, mesh.get(), &box), -9);
  EXPECT_TRUE(SameBox(box, stored));
  EXPECT_EQ(MeshGetBox(nullptr, &box), -2);
  EXPECT_EQ(MeshRecomputeBox(nullptr), -2);
  EXPECT_EQ(MeshGetBoxInFrame(nullptr, nullptr, &box), -2);
  EXPECT_EQ(MeshRingGetBoxInFrame(nullptr, nullptr, &box), -2);
  EXPECT_EQ(recorder.Codes().back(), -2);
}

TEST(MeshGetBoxInFrame, MapsLiveVerticesIntoTheFrame) {
  std::mt19937 random(7);
  Mesh mesh = Create(8);
  for (int32_t k = 0; k < 8; ++k) {
    ASSERT_EQ(Add(mesh.get(), RandomPoint(random), RandomPoint(random), RandomPoint(random)), 0);
  }
  mesh->triangles[2].flags = MESH_REMOVED;
  // Both flags must be honoured: triangle 2 drops vertices 6 to 8, and vertex 0 is dropped
  // although triangle 0 is live. The loop below skips the same ones with i / 3 == 2 and i == 0.
  mesh->vertices[0].flags = MESH_REMOVED;  // a removed vertex of a live triangle
  const double angle = 0.7;
  const FRAME_t frame{
      {3, -2, 5}, {std::cos(angle), std::sin(angle), 0}, {-std::sin(angle), std::cos(angle), 0}, {0, 0, 1}};
  BOX_t expected = EmptyBox();
  BOX_t expectedWorld = EmptyBox();
  for (int32_t i = 0; i < mesh->vertexCount; ++i) {
    if (i / 3 == 2 || i == 0) continue;
    // A point enters the frame by subtracting the origin and then projecting on each axis. The
    // same steps in another order could round differently and fail the bitwise comparison.
    const POINT3_t p = MathSub(POINT3_t{mesh->vertices[i].x, mesh->vertices[i].y, mesh->vertices[i].z}, frame.origin);
    const POINT3_t local{MathDot(p, frame.xAxis), MathDot(p, frame.yAxis), MathDot(p, frame.zAxis)};
    const POINT3_t world{mesh->vertices[i].x, mesh->vertices[i].y, mesh->vertices[i].z};
    BoxAddPoint(&local, &expected);
    BoxAddPoint(&world, &expectedWorld);
  }
  BOX_t box;
  ASSERT_EQ(MeshGetBoxInFrame(&frame, mesh.get(), &box), 0);
  EXPECT_TRUE(SameBox(box, expected));
  ASSERT_EQ(MeshGetBoxInFrame(nullptr, mesh.get(), &box), 0);
  EXPECT_TRUE(SameBox(box, expectedWorld));

  Mesh other = Create(1);
  ASSERT_EQ(Add(other.get(), {500, 500, 500}, {501, 500, 500}, {500, 501, 500}), 0);
  RING_t* ring = nullptr;
  ASSERT_EQ(RingCreate(sizeof(MESH_t*), &ring), 0);
  for (MESH_t* m : {mesh.get(), other.get()}) ASSERT_EQ(RingAppend(ring, &m), 0);
  ASSERT_EQ(MeshRingGetBoxInFrame(nullptr, &ring, &box), 0);
  // The random points stay within 100 of the origin, so the minimum comes from the first mesh and
  // the maximum from the second; both must have been merged.
  EXPECT_TRUE(SameBox(box, BoxOf({{expectedWorld.minX, expectedWorld.minY, expectedWorld.minZ}, {501, 501, 500}})));
  RING_t* noRing = nullptr;
  ASSERT_EQ(MeshRingGetBoxInFrame(nullptr, &noRing, &box), 0);
  EXPECT_TRUE(SameBox(box, EmptyBox()));
  // Only the ring is freed here, since both meshes still belong to their holders.
  RingFree(&ring);
}

TEST(MeshExtent, AxisExtentAndRayDistanceOverLiveCorners) {
  const POINT3_t origin{0, 0, 0};
  const POINT3_t axis{0, 0, 2};
  double distance = -1, low = -1, high = -1;
  // Without a mesh the outputs are still written: distance 0, and a low above the high, which
  // marks an empty range.
  MeshGetAxisExtent(nullptr, &origin, &axis, &distance, &low, &high);
  EXPECT_EQ(distance, 0.0);
  EXPECT_EQ(low, DBL_MAX);
  EXPECT_EQ(high, -DBL_MAX);
  MeshGetMaxRayDistance(nullptr, &origin, &axis, &distance);
  EXPECT_EQ(distance, 0.0);

  Mesh mesh = Create(2);
  ASSERT_EQ(Add(mesh.get(), {0, 0, -1}, {1, 0, 2}, {0, 3, 4}), 0);
  ASSERT_EQ(Add(mesh.get(), {50, 0, 90}, {0, 0, -90}, {0, 0, 0}), 0);
  mesh->triangles[1].flags = MESH_REMOVED;
  MeshGetAxisExtent(mesh.get(), &origin, &axis, &distance, &low, &high);
  EXPECT_DOUBLE_EQ(distance, 3.0);
  // Low and high are measured in lengths of the axis, not in world units: the axis has length 2,
  // so heights -1 and 4 become -0.5 and 2. The distance is measured from the axis line, where (0,
  // 3, 4) gives 3. The removed triangle would have given 50.
  EXPECT_DOUBLE_EQ(low, -0.5);
  EXPECT_DOUBLE_EQ(high, 2.0);
  MeshGetMaxRayDistance(mesh.get(), &origin, &axis, &distance);
  EXPECT_DOUBLE_EQ(distance, 3.0);
}

TEST(MeshGetCentroid, AveragesLiveVerticesAndRefusesAMeshWithoutOne) {
  ScopedErrorRecorder recorder;
  Mesh mesh = Create(2);
  POINT3_t centroid{7, 7, 7};
  EXPECT_EQ(MeshGetCentroid(mesh.get(), &centroid), -1);
  // The output is cleared even when the call fails, so the earlier 7s must not survive.
  EXPECT_EQ(centroid.x + centroid.y + centroid.z, 0.0);
  ASSERT_EQ(Add(mesh.get(), {0, 0, 0}, {3, 0, 0}, {0, 6, 0}), 0);
  ASSERT_EQ(Add(mesh.get(), {90, 90, 90}, {3, 0, 0}, {0, 6, 0}), 0);
  mesh->vertices[3].flags = MESH_REMOVED;
  ASSERT_EQ(MeshGetCentroid(mesh.get(), &centroid), 0);
  // Five vertices remain, and corners at the same position count separately: x is (0 + 3 + 0 + 3 +
  // 0) / 5 and y is (0 + 0 + 6 + 0 + 6) / 5. It is a mean of vertices, not weighted by area.
  EXPECT_DOUBLE_EQ(centroid.x, 6.0 / 5.0);
  EXPECT_DOUBLE_EQ(centroid.y, 12.0 / 5.0);
  for (int32_t i = 0; i < mesh->vertexCount; ++i) mesh->vertices[i].flags = MESH_REMOVED;
  centroid = POINT3_t{7, 7, 7};
  EXPECT_EQ(MeshGetCentroid(mesh.get(), &centroid), -1);
  EXPECT_EQ(centroid.x + centroid.y + centroid.z, 0.0);
  EXPECT_EQ(MeshGetCentroid(nullptr, &centroid), -2);
  EXPECT_EQ(recorder.Codes(), (std::vector<int32_t>{-1, -1, -2}));
}

TEST(MeshTriangleQueries, CountsBoxCentroidAndNormal) {
  Mesh mesh = Worked();
  int32_t total = 0, downward = 0, removed = 0;
  ASSERT_EQ(MeshCountTriangles(mesh.get(), &total, &downward, &removed), 0);
  // The total includes the removed triangle, so live ones are total minus removed.
  EXPECT_EQ(total, 4);
  EXPECT_EQ(downward, 1);
  EXPECT_EQ(removed, 1);
  const MESHTRI_t* triangle = &mesh->triangles[1];  // (1,0,0) (1,1,0) (0,1,0)
  BOX_t box;
  ASSERT_EQ(MeshTriangleGetBox(triangle, &box), 0);
  EXPECT_TRUE(SameBox(box, BoxOf({{0, 0, 0}, {1, 1, 0}})));
  POINT3_t point;
  ASSERT_EQ(MeshTriangleGetCentroid(triangle, &point), 0);
  EXPECT_DOUBLE_EQ(point.x, 2.0 / 3.0);
  EXPECT_DOUBLE_EQ(point.y, 2.0 / 3.0);
  ASSERT_EQ(MeshTriangleGetNormal(triangle, &point), 0);
  // The corner order of this triangle would give a normal along +z, so -1 shows that the stored
  // normal is returned, not one computed from the corners.
  EXPECT_EQ(point.z, -1.0);
  ScopedErrorRecorder recorder;
  EXPECT_EQ(MeshCountTriangles(nullptr, &total, &downward, &removed), -2);
  EXPECT_EQ(MeshTriangleGetBox(nullptr, &box), -2);
  EXPECT_EQ(MeshTriangleGetCentroid(nullptr, &point), -2);
}

TEST(MeshVisitMarks, ResetMarksEveryElementAndListsSetOrClearTheVisitedBit) {
  Mesh mesh = Worked();
  MeshResetVisitMarks(mesh.get());
  MeshResetVisitMarks(nullptr);
  // The counter stood at 5 and restarts at 1, and all marks are set to match it, those of removed
  // elements included.
  EXPECT_EQ(mesh->visitCounter, 1);
  for (int32_t i = 0; i < mesh->vertexCount; ++i) EXPECT_EQ(mesh->vertices[i].visitMark, 1);
  for (int32_t i = 0; i < mesh->edgeCount; ++i) EXPECT_EQ(mesh->edges[i].visitMark, 1);
  for (int32_t i = 0; i < mesh->triangleCount; ++i) EXPECT_EQ(mesh->triangles[i].visitMark, 1);

  RING_t* triangles = nullptr;
  RING_t* vertices = nullptr;
  ASSERT_EQ(RingCreate(sizeof(void*), &triangles), 0);
  ASSERT_EQ(RingCreate(sizeof(void*), &vertices), 0);
  MESHTRI_t* t = &mesh->triangles[3];
  MESHVERTEX_t* v = &mesh->vertices[4];
  ASSERT_EQ(RingAppend(triangles, &t), 0);
  ASSERT_EQ(RingAppend(vertices, &v), 0);
  // Only bit 0 of the value decides: 3 turns the visited bit on, and 2 turns it off further down.
  // The other flags of the element must come through unchanged.
  ASSERT_EQ(MeshTriangleListSetVisited(triangles, 3), 0);
  ASSERT_EQ(MeshVertexListSetVisited(vertices, 1), 0);
  EXPECT_EQ(t->flags, uint32_t{MESH_REMOVED | MESH_VISITED});
  EXPECT_EQ(v->flags, uint32_t{MESH_VERTEX_OWN_LIST | MESH_VERTEX_WORK | MESH_VISITED});
  ASSERT_EQ(MeshTriangleListSetVisited(triangles, 2), 0);  // bit 0 clear: off
  ASSERT_EQ(MeshVertexListSetVisited(vertices, 0), 0);
  EXPECT_EQ(t->flags, uint32_t{MESH_REMOVED});
  EXPECT_EQ(v->flags, uint32_t{MESH_VERTEX_OWN_LIST | MESH_VERTEX_WORK});
  ScopedErrorRecorder recorder;
  EXPECT_EQ(MeshTriangleListSetVisited(nullptr, 1), -2);
  EXPECT_EQ(MeshVertexListSetVisited(nullptr, 1), -2);
  RingFree(&triangles);
  RingFree(&vertices);
}

TEST(MeshEdgeVertices, OtherEndAndCommonVertex) {
  MESHVERTEX_t v[4] = {};
  MESHEDGE_t ab{&v[0], &v[1], nullptr, nullptr, 0, 0};
  MESHEDGE_t bc{&v[1], &v[2], nullptr, nullptr, 0, 0};
  MESHEDGE_t ca{&v[2], &v[0], nullptr, nullptr, 0, 0};
  MESHEDGE_t cd{&v[2], &v[3], nullptr, nullptr, 0, 0};

  struct OtherCase {
    const MESHEDGE_t* edge;
    const MESHVERTEX_t* vertex;
    MESHVERTEX_t* other;
  };
  const OtherCase others[] = {{&ab, &v[0], &v[1]}, {&ab, &v[1], &v[0]}, {&ab, &v[2], nullptr}};
  for (const OtherCase& c : others) {
    // Starting from an unrelated vertex shows that null is really written when the given vertex is
    // not on the edge. That case still returns 0, so callers must test the pointer.
    MESHVERTEX_t* other = &v[3];
    EXPECT_EQ(MeshEdgeOtherVertex(c.edge, c.vertex, &other), 0);
    EXPECT_EQ(other, c.other);
  }

  struct CommonCase {
    const MESHEDGE_t *first, *second;
    MESHVERTEX_t* shared;
  };
  const CommonCase commons[] = {
      {&ab, &bc, &v[1]},                                                             // a's second end
      {&ab, &ca, &v[0]},                                                             // a's first end
      {&ca, &ab, &v[0]}, {&bc, &cd, &v[2]}, {&ab, &cd, nullptr}, {&ab, &ab, &v[0]},  // the same edge: its first end
  };
  for (const CommonCase& c : commons) {
    // As above, edges that do not touch give success with a null vertex, not an error code.
    MESHVERTEX_t* shared = &v[3];
    EXPECT_EQ(MeshEdgesCommonVertex(c.first, c.second, &shared), 0);
    EXPECT_EQ(shared, c.shared);
  }

  ScopedErrorRecorder recorder;
  MESHVERTEX_t* out = nullptr;
  EXPECT_EQ(MeshEdgeOtherVertex(nullptr, &v[0], &out), -2);
  EXPECT_EQ(MeshEdgeOtherVertex(&ab, nullptr, &out), -2);
  EXPECT_EQ(MeshEdgesCommonVertex(&ab, nullptr, &out), -2);
  EXPECT_EQ(MeshEdgesCommonVertex(nullptr, &ab, &out), -2);
  EXPECT_EQ(recorder.Codes(), (std::vector<int32_t>{-2, -2, -2, -2}));
}

TEST(MeshScale, IgnoresFactorsThatAreNotAScale) {
  MESH_t* mesh = nullptr;
  ASSERT_EQ(MeshCreate(u"m", nullptr, &mesh), 0);
  const POINT3_t normal{0, 0, 1};
  ASSERT_EQ(MeshAddTriangle(0, 0, 0, 1, 0, 0, 0, 1, 0, &normal, mesh), 0);
  // Zero, negative and unit factors leave the coordinates as they are, so the corner stays at 1.0
  // through the loop.
  for (const double factor : {0.0, -2.0, 1.0}) {
    MeshScale(mesh, factor);
    EXPECT_EQ(mesh->vertices[1].x, 1.0) << factor;
  }
  MeshScale(mesh, 0.1);
  // Scaled coordinates are rounded to float precision like added ones, so 1.0 * 0.1 is stored as
  // the float nearest to 0.1.
  EXPECT_EQ(mesh->vertices[1].x, static_cast<double>(0.1f));
  EXPECT_EQ(MeshFinalize(nullptr), ERR_NULL_OBJECT);
  MeshScale(nullptr, 2.0);
  ASSERT_EQ(MeshFree(&mesh), 0);
}

}  // namespace
