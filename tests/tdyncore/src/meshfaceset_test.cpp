/*
 * Checks how an indexed triangle list becomes a linked mesh of vertices, edges and triangles, and
 * how that mesh is read back. Most tests build through MeshFaceSetOf; those about status codes or
 * ownership call the builder directly with an index array and a block of vertex records. That
 * block belongs to the test until the builder has its mesh record, and to the builder from then
 * on. Expected links are written as indices, which IndexOf recovers from the pointers inside the
 * mesh. The later tests export the arrays, rebuild from them, and look up edges by their end
 * vertices.
 */
#include "meshfaceset.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "alloc.h"
#include "error.h"
#include "error_recorder.h"
#include "mesh_fixture.h"
#include "mesh_record_fixture.h"
#include "meshelements.h"

namespace {

// Owns one ARRAY_t for the length of a scope, so a test that leaves early through a failed ASSERT
// still releases it.
struct ArrayHolder {
  ARRAY_t* array = nullptr;
  explicit ArrayHolder(int32_t elementSize) { EXPECT_EQ(ArrayCreate(elementSize, 4, 0, &array), 0); }
  ~ArrayHolder() { ArrayFree(array); }
  // Counts in units of T, not in array elements: with elements of three doubles, At<double>(3 * i)
  // is the start of element i. T is not checked against the element size.
  template <class T>
  const T* At(int32_t i) const {
    return static_cast<const T*>(array->data) + i;
  }
};

// Switches the forced allocation failure off on every way out of the scope, so it cannot reach
// into a later test.
struct AllocHookGuard {
  ~AllocHookGuard() { AllocFailAt(0); }
};

// ASSERT_EQ needs a function returning void, and a failure leaves this helper only; the calling
// test runs on with a shorter array.
void AppendIndices(const std::vector<MeshTriple>& triples, ARRAY_t* indices) {
  for (const MeshTriple& triple : triples) {
    for (const int32_t index : triple) ASSERT_EQ(ArrayAppend(&index, indices), 0);
  }
}

// Vertex records for the builder, in a block of the core's allocator.
MESHVERTEX_t* VertexRecords(const std::vector<POINT3_t>& points) {
  auto* records = static_cast<MESHVERTEX_t*>(AllocZeroed(points.size(), sizeof(MESHVERTEX_t)));
  // Only the coordinates are written; the other fields keep what AllocZeroed left in them.
  for (size_t i = 0; i < points.size(); ++i) {
    records[i].x = points[i].x;
    records[i].y = points[i].y;
    records[i].z = points[i].z;
  }
  // The caller owns the block and must either pass it to a builder that takes it over or release
  // it with AllocFree.
  return records;
}

// Valid only for a vertex inside this mesh's own array, because it subtracts pointers; null is not
// handled here.
int32_t IndexOf(const MESH_t* mesh, const MESHVERTEX_t* vertex) {
  return static_cast<int32_t>(vertex - mesh->vertices);
}
// Null becomes -1, so a table of expected edges can write a side without a triangle as a plain
// number.
int32_t IndexOf(const MESH_t* mesh, const MESHTRI_t* triangle) {
  return triangle == nullptr ? -1 : static_cast<int32_t>(triangle - mesh->triangles);
}

// Two triangles have six sides, but the shared one is stored once, which leaves five edges.
TEST(MeshFaceSetCreateMesh, TwoTrianglesShareTheirMiddleEdgeInAPackedLayout) {
  MeshPtr mesh = MeshFaceSetOf({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {2, 1, 3}});
  ASSERT_NE(mesh, nullptr);
  EXPECT_TRUE(MeshIntact(mesh.get()));
  EXPECT_EQ(mesh->vertexCount, 4);
  EXPECT_EQ(mesh->edgeCount, 5);
  // Capacity equal to count means no spare records, which is why a triangle added to such a mesh
  // later finds no room.
  EXPECT_EQ(mesh->edgeCapacity, 5);
  EXPECT_EQ(mesh->triangleCount, 2);
  EXPECT_EQ(mesh->triangleCapacity, 2);
  EXPECT_EQ(mesh->slotsPerVertex, MESH_SLOTS_PACKED);
  // Lists exactly as long as needed, vertex after vertex.
  const std::vector<int32_t> listLengths = {2, 3, 3, 2};
  // Each edge is listed at both of its ends, so five edges need ten slots.
  EXPECT_EQ(mesh->edgeSlotCapacity, 10);
  // The offset must grow before i does, since it adds the length of the list just checked. The
  // lists start at slots 0, 2, 5 and 8.
  for (int32_t i = 0, offset = 0; i < 4; offset += listLengths[i], ++i) {
    EXPECT_EQ(mesh->vertices[i].edgeCount, listLengths[i]) << i;
    EXPECT_EQ(mesh->vertices[i].edges, mesh->edgeSlots + offset) << i;
  }
  // Edges run from their first user's corner: (0 1) (1 2) (2 0), then (1 3) (3 2).
  const std::vector<std::array<int32_t, 4>> edges = {
      {0, 1, 0, -1}, {1, 2, 0, 1}, {2, 0, 0, -1}, {1, 3, 1, -1}, {3, 2, 1, -1}};
  for (int32_t e = 0; e < 5; ++e) {
    const MESHEDGE_t& edge = mesh->edges[e];
    // Compares ends and triangles as indices; {1, 2, 0, 1} is the edge from vertex 1 to 2 used by
    // triangles 0 and 1.
    EXPECT_EQ((std::array<int32_t, 4>{IndexOf(mesh.get(), edge.vertA), IndexOf(mesh.get(), edge.vertB),
                                      IndexOf(mesh.get(), edge.triA), IndexOf(mesh.get(), edge.triB)}),
              edges[e])
        << e;
  }
  // Triangle 1 walks this side from 2 to 1, yet it must point at the edge stored as (1 2), not at
  // a second one.
  EXPECT_EQ(mesh->triangles[1].e0, &mesh->edges[1]);
  EXPECT_EQ(mesh->triangles[1].e1, &mesh->edges[3]);
  EXPECT_EQ(mesh->triangles[1].e2, &mesh->edges[4]);
  for (int32_t t = 0; t < 2; ++t) EXPECT_NEAR(mesh->triangles[t].normal.z, 1.0, 1e-15) << t;
  EXPECT_EQ(mesh->box.maxX, 1.0);
  EXPECT_EQ(mesh->vertices[0].visitMark, 1);
}

// The two kinds of useless triangle end differently: a triple that repeats an index gets no
// record, while a flat one keeps its record and is flagged as removed.
TEST(MeshFaceSetCreateMesh, SkipsRepeatedIndicesRemovesFlatTrianglesAndIgnoresAPartialTriple) {
  ArrayHolder indices(sizeof(int32_t));
  AppendIndices({{0, 0, 1}, {0, 1, 2}, {0, 1, 3}}, indices.array);
  // These two bring the array to 11 indices: three whole triples and a remainder that must not
  // become a triangle.
  for (const int32_t trailing : {3, 2}) ASSERT_EQ(ArrayAppend(&trailing, indices.array), 0);
  // Point 3 lies on the line through 0 and 1.
  MESHVERTEX_t* records = VertexRecords({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {2, 0, 0}});
  MESH_t* made = nullptr;
  ASSERT_EQ(MeshFaceSetCreateMesh(u"m", indices.array, 4, &records, &made), 0);
  MeshPtr mesh(made);
  EXPECT_EQ(mesh->triangleCount, 2);
  EXPECT_TRUE(MeshIsLive(mesh->triangles[0].flags));
  EXPECT_FALSE(MeshIsLive(mesh->triangles[1].flags));
  // Three points on a line define no direction, so the flat triangle is expected to carry an
  // upward normal.
  EXPECT_EQ(mesh->triangles[1].normal.z, 1.0);
  EXPECT_EQ(MeshLiveTriangles(mesh.get()), 1);
}

TEST(MeshFaceSetCreateMesh, NamesAreCutTo128AndTheBufferBuilderNamesItsMeshTEMP) {
  const std::u16string longName(200, u'n');
  MeshPtr mesh = MeshFaceSetOf({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {{0, 1, 2}}, longName.c_str());
  EXPECT_EQ(std::u16string(mesh->name), longName.substr(0, 128));
  const double points[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  const int32_t triples[] = {0, 1, 2};
  MESH_t* made = nullptr;
  ASSERT_EQ(MeshFaceSetCreateFromBuffers(points, 3, triples, 1, &made), 0);
  MeshPtr fromBuffers(made);
  EXPECT_EQ(std::u16string(fromBuffers->name), u"TEMP");
  EXPECT_EQ(MeshLiveTriangles(fromBuffers.get()), 1);
}

// Every refusal must leave both output parameters as they were, so a caller can still release its
// own vertices.
TEST(MeshFaceSetCreateMesh, RefusesBadInputWithNothingHandedOutAndTheVerticesStillTheCallers) {
  const std::vector<POINT3_t> points = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
  struct Case {
    const char* what;
    std::vector<MeshTriple> triples;
    int32_t vertexCount;
  };
  const std::vector<Case> cases = {
      {"negative index", {{0, 1, -1}}, 3},
      {"index equal to the count", {{0, 1, 3}}, 3},
      {"huge index", {{0, INT32_MAX, 1}}, 3},
      {"bad index in a repeated triple", {{5, 5, 1}}, 3},
      {"no triple", {}, 3},
      {"no vertex", {{0, 1, 2}}, 0},
      {"negative vertex count", {{0, 1, 2}}, -3},
  };
  ScopedErrorRecorder errors;
  for (const Case& c : cases) {
    ArrayHolder indices(sizeof(int32_t));
    AppendIndices(c.triples, indices.array);
    MESHVERTEX_t* records = VertexRecords(points);
    // Any recognisable non-null value would do; it is only compared, never followed. A builder
    // that cleared the output on failure would be caught here.
    MESH_t* out = reinterpret_cast<MESH_t*>(&errors);  // must stay as it is
    EXPECT_EQ(MeshFaceSetCreateMesh(u"m", indices.array, c.vertexCount, &records, &out), ERR_BAD_ARGUMENT) << c.what;
    EXPECT_EQ(out, reinterpret_cast<MESH_t*>(&errors)) << c.what;
    // A null pointer here would mean that the builder had taken the block over, and the AllocFree
    // below would then release nothing.
    EXPECT_NE(records, nullptr) << c.what;
    AllocFree(records);
  }
  MESH_t* out = nullptr;
  ArrayHolder indices(sizeof(int32_t));
  AppendIndices({{0, 1, 2}}, indices.array);
  MESHVERTEX_t* none = nullptr;
  EXPECT_EQ(MeshFaceSetCreateMesh(u"m", indices.array, 3, &none, &out), ERR_BAD_ARGUMENT);
  EXPECT_EQ(MeshFaceSetCreateMesh(u"m", nullptr, 3, &none, &out), ERR_BAD_ARGUMENT);
  ArrayHolder wide(sizeof(double));
  MESHVERTEX_t* records = VertexRecords(points);
  EXPECT_EQ(MeshFaceSetCreateMesh(u"m", wide.array, 3, &records, &out), ERR_BAD_ARGUMENT);
  AllocFree(records);
  const double buffer[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
  const int32_t badTriple[] = {0, 1, 3};
  EXPECT_EQ(MeshFaceSetCreateFromBuffers(buffer, 3, badTriple, 1, &out), ERR_BAD_ARGUMENT);
  EXPECT_EQ(MeshFaceSetCreateFromBuffers(buffer, 3, badTriple, 0, &out), ERR_BAD_ARGUMENT);
  EXPECT_EQ(out, nullptr);
}

// Fails the first allocation, then the second, and so on until a build gets through, so each
// allocation of the build has its turn at failing.
TEST(MeshFaceSetCreateMesh, AFailedAllocationFreesEverythingAndTheVerticesAreTakenOverOnceTheMeshExists) {
  ScopedErrorRecorder errors;
  AllocHookGuard guard;
  std::vector<POINT3_t> points;
  std::vector<MeshTriple> triples;
  MeshIndexedFacets(MeshSphereFacets(1.0, 8, 6), &points, &triples);
  ArrayHolder indices(sizeof(int32_t));
  AppendIndices(triples, indices.array);
  int32_t succeededAt = 0;
  for (int64_t failing = 1; failing < 20 && succeededAt == 0; ++failing) {
    MESHVERTEX_t* records = VertexRecords(points);
    MESH_t* out = nullptr;
    // Armed only after VertexRecords has made its own allocation; otherwise that one would be
    // counted as the first.
    AllocFailAt(failing);
    const int32_t status =
        MeshFaceSetCreateMesh(u"m", indices.array, static_cast<int32_t>(points.size()), &records, &out);
    AllocFailAt(0);
    if (status == 0) {
      // A non-zero value ends the loop. If no build succeeds within 19 rounds it stays 0 and the
      // final check fails.
      succeededAt = static_cast<int32_t>(failing);
      MeshFree(&out);
      continue;
    }
    EXPECT_EQ(status, ERR_OUT_OF_MEMORY) << failing;
    EXPECT_EQ(out, nullptr) << failing;
    // The first allocation is the mesh record: before it the array stays the caller's.
    EXPECT_EQ(records == nullptr, failing > 1) << failing;
    // Releases the block only in round 1; in later rounds the pointer is expected to be null
    // already.
    AllocFree(records);
  }
  // Above 2 means that at least rounds 1 and 2 failed, so both sides of the ownership change were
  // exercised.
  EXPECT_GT(succeededAt, 2);
}

// An edge has room for two triangles, so further ones on the same vertex pair open a second edge
// instead of overwriting a link.
TEST(MeshFaceSetCreateMesh, AThirdTriangleOnAVertexPairGetsAnEdgeOfItsOwn) {
  // Fans of three and four triangles on the pair (0, 1).
  const std::vector<POINT3_t> points = {{0, 0, 0}, {1, 0, 0}, {0.5, 1, 0}, {0.5, -1, 0}, {0.5, 0, 1}, {0.5, 0, -1}};
  for (const int32_t fan : {3, 4}) {
    std::vector<MeshTriple> triples;
    for (int32_t k = 0; k < fan; ++k) triples.push_back({0, 1, 2 + k});
    MeshPtr mesh = MeshFaceSetOf(points, triples);
    ASSERT_NE(mesh, nullptr);
    EXPECT_TRUE(MeshLinksHold(mesh.get())) << fan;
    std::vector<const MESHEDGE_t*> onPair;
    for (int32_t e = 0; e < mesh->edgeCount; ++e) {
      const MESHEDGE_t& edge = mesh->edges[e];
      // Two different indices that add up to 1 can only be 0 and 1, in either order.
      if (IndexOf(mesh.get(), edge.vertA) + IndexOf(mesh.get(), edge.vertB) == 1) onPair.push_back(&edge);
    }
    ASSERT_EQ(onPair.size(), 2u) << fan;
    EXPECT_NE(onPair[0]->triB, nullptr) << fan;
    // With three triangles the second edge has one user; the fourth triangle must join it rather
    // than open a third edge.
    EXPECT_EQ(onPair[1]->triB != nullptr, fan == 4) << fan;
    // One edge runs to each outer point, plus the two on the pair: 3 + 2 = 5, or 4 + 2 = 6.
    EXPECT_EQ(mesh->vertices[0].edgeCount, fan + 2) << fan;
  }
}

TEST(MeshFaceSetCreateMesh, ASphereBuildsClosedWithEulerCharacteristicTwo) {
  std::vector<POINT3_t> points;
  std::vector<MeshTriple> triples;
  MeshIndexedFacets(MeshSphereFacets(10.0, 24, 12), &points, &triples);
  MeshPtr mesh = MeshFaceSetOf(points, triples);
  ASSERT_NE(mesh, nullptr);
  EXPECT_TRUE(MeshIntact(mesh.get()));
  const int32_t v = MeshLiveVertices(mesh.get()), e = MeshLiveEdges(mesh.get()), f = MeshLiveTriangles(mesh.get());
  EXPECT_EQ(f, static_cast<int32_t>(triples.size()));
  // On a closed surface every live edge has a triangle on both sides.
  EXPECT_EQ(MeshTwoSidedEdges(mesh.get()), e);
  EXPECT_EQ(v - e + f, 2);
  double volume = 0;
  EXPECT_EQ(MeshGetVolume(mesh.get(), &volume), 0);
  // The ball holds about 4188.8 and the bound is about 3769.9, because flat facets enclose less
  // than the ball. A negative volume fails as well.
  EXPECT_GT(volume, 0.9 * 4.0 / 3.0 * MATH_PI * 1000);
}

TEST(MeshFaceSetGetArrays, GiveBackWhatTheBuildTookAndRebuildTheSameMesh) {
  std::vector<POINT3_t> points;
  std::vector<MeshTriple> triples;
  MeshIndexedFacets(MeshPlateFacets(
                        6, 5, [](int32_t i, int32_t j) { return i == 2 && j == 2; },
                        [](int32_t i, int32_t j) { return 0.25 * i * j; }),
                    &points, &triples);
  MeshPtr mesh = MeshFaceSetOf(points, triples);
  // One vertex element holds three doubles while an index element is a single integer, so the
  // counts below are points and corners.
  ArrayHolder vertices(sizeof(double) * 3), indices(sizeof(int32_t));
  ASSERT_EQ(MeshFaceSetGetArrays(mesh.get(), vertices.array, indices.array), 0);
  ASSERT_EQ(vertices.array->count, static_cast<int32_t>(points.size()));
  for (int32_t i = 0; i < vertices.array->count; ++i) {
    EXPECT_EQ(vertices.At<double>(3 * i)[0], points[i].x);
    EXPECT_EQ(vertices.At<double>(3 * i)[2], points[i].z);
  }
  ASSERT_EQ(indices.array->count, 3 * static_cast<int32_t>(triples.size()));
  for (size_t t = 0; t < triples.size(); ++t) {
    EXPECT_EQ(
        (MeshTriple{*indices.At<int32_t>(3 * t), *indices.At<int32_t>(3 * t + 1), *indices.At<int32_t>(3 * t + 2)}),
        triples[t])
        << t;
  }
  MESH_t* rebuilt = nullptr;
  ASSERT_EQ(MeshFaceSetCreateFromArrays(u"again", vertices.array, indices.array, &rebuilt), 0);
  MeshPtr again(rebuilt);
  EXPECT_EQ(again->edgeCount, mesh->edgeCount);
  EXPECT_EQ(MeshLiveTriangles(again.get()), MeshLiveTriangles(mesh.get()));
  for (int32_t t = 0; t < mesh->triangleCount; ++t) {
    EXPECT_EQ(again->triangles[t].normal.z, mesh->triangles[t].normal.z) << t;
  }
  // A removed triangle is left out of the indices, its vertices stay.
  mesh->triangles[0].flags |= MESH_REMOVED;
  // The arrays still hold the first export; the smaller index count shows that they are refilled,
  // not appended to.
  ASSERT_EQ(MeshFaceSetGetArrays(mesh.get(), vertices.array, indices.array), 0);
  EXPECT_EQ(indices.array->count, 3 * (static_cast<int32_t>(triples.size()) - 1));
  EXPECT_EQ(vertices.array->count, static_cast<int32_t>(points.size()));
}

// Vertices are not duplicated per triangle: four points give 12 position floats and 12 normal
// floats.
TEST(MeshFaceSetGetRenderArrays, FloatsWithTheFirstTriangleNormalOrUp) {
  // Point 3 is used by no triangle; the triangle winds clockwise seen from +Z.
  MeshPtr mesh = MeshFaceSetOf({{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {0.1, 0.1, 0.1}}, {{0, 1, 2}});
  ArrayHolder positions(sizeof(float)), normals(sizeof(float)), indices(sizeof(int32_t));
  ASSERT_EQ(MeshFaceSetGetRenderArrays(mesh.get(), positions.array, normals.array, indices.array), 0);
  ASSERT_EQ(positions.array->count, 12);
  ASSERT_EQ(normals.array->count, 12);
  // Float 9 is the x of point 3, the unused one, which is still exported so that the indices stay
  // valid.
  EXPECT_EQ(*positions.At<float>(9), 0.1f);
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(*normals.At<float>(3 * i + 2), -1.0f) << i;
  EXPECT_EQ(*normals.At<float>(11), 1.0f);
  EXPECT_EQ(indices.array->count, 3);
  ArrayHolder doubles(sizeof(double));
  // The element size has to match: an array of doubles is refused where floats are to be written.
  EXPECT_EQ(MeshFaceSetGetRenderArrays(mesh.get(), doubles.array, normals.array, indices.array), ERR_BAD_ARGUMENT);
  EXPECT_EQ(MeshFaceSetGetRenderArrays(nullptr, positions.array, normals.array, indices.array), ERR_BAD_ARGUMENT);
  EXPECT_EQ(MeshFaceSetGetArrays(mesh.get(), nullptr, indices.array), ERR_BAD_ARGUMENT);
}

// The pair (2, 1) must find the edge stored as (1 2), and the output parameter is optional.
TEST(MeshFaceSetFindEdge, FindsAPairInEitherOrderAndNothingElse) {
  MeshPtr mesh = MeshFaceSetOf({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}}, {{0, 1, 2}, {2, 1, 3}});
  MESHVERTEX_t* v = mesh->vertices;
  MESHEDGE_t* edge = nullptr;
  EXPECT_EQ(MeshFaceSetFindEdge(&v[2], &v[1], &edge), &mesh->edges[1]);
  EXPECT_EQ(edge, &mesh->edges[1]);
  EXPECT_EQ(MeshFaceSetFindEdge(&v[0], &v[3], &edge), nullptr);
  // A miss must clear the result of the previous search, not leave the old edge behind.
  EXPECT_EQ(edge, nullptr);
  EXPECT_EQ(MeshFaceSetFindEdge(&v[3], &v[1], nullptr), &mesh->edges[3]);
  EXPECT_EQ(MeshFaceSetUnsupported(nullptr, nullptr), ERR_BAD_ARGUMENT);
  // Adding to a built mesh finds no room and changes nothing.
  MeshFaceSetAddTriangle(0, 3, 1, mesh.get());
  // Index 9 lies beyond the four vertices; the call returns no status, so only the unchanged mesh
  // shows the refusal.
  MeshFaceSetAddTriangle(0, 1, 9, mesh.get());
  EXPECT_EQ(mesh->triangleCount, 2);
  EXPECT_TRUE(MeshIntact(mesh.get()));
}

}  // namespace
