// The mesh walks draw through two channels: the debug sink (recorded by a
// RecordingSink) and OpenGL (recorded in feedback mode of an offscreen
// context). Every mesh lies inside the visible scene, x and y in [0, 64].
#include "meshdisplay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <sstream>
#include <string>
#include <vector>

#include <GL/osmesa.h>

#include "array.h"
#include "display.h"
#include "draw_recorder.h"
#include "error.h"
#include "error_recorder.h"
#include "mesh_fixture.h"
#include "meshadjacency.h"
#include "meshelements.h"
#include "offscreen_gl.h"

namespace {

// A welded mesh without removed elements (the weld leaves merged edges in the
// arrays; they are compacted away).
MeshPtr CleanMesh(const std::vector<MeshFacet>& facets) {
  MeshPtr mesh(MeshBuiltOf(facets));
  EXPECT_EQ(MeshCompactTriangles(mesh.get()), 0);
  EXPECT_EQ(MeshCompactEdges(mesh.get()), 0);
  EXPECT_EQ(MeshCompactVertices(mesh.get()), 0);
  return mesh;
}

// The square (10, 10)-(20, 20) at z = 0 as two upward triangles.
const std::vector<MeshFacet> kSquare = {{{{10, 10, 0}, {20, 10, 0}, {20, 20, 0}}},
                                        {{{10, 10, 0}, {20, 20, 0}, {10, 20, 0}}}};
constexpr POINT3_t kSquareCorners[4] = {{10, 10, 0}, {20, 10, 0}, {20, 20, 0}, {10, 20, 0}};

// An upward triangle and a second one turned about their shared edge
// (10, 10, 0)-(20, 10, 0) so that it hangs at the given tilt from the first.
std::vector<MeshFacet> Fold(double tiltDegrees) {
  const double angle = tiltDegrees * M_PI / 180.0;
  const POINT3_t far{15, 10 - 10 * std::cos(angle), -10 * std::sin(angle)};
  return {{{{10, 10, 0}, {20, 10, 0}, {15, 20, 0}}}, {{{20, 10, 0}, {10, 10, 0}, far}}};
}
constexpr POINT3_t kHingeA{10, 10, 0}, kHingeB{20, 10, 0};

::testing::AssertionResult At(const POINT3_t& actual, const POINT3_t& expected) {
  if (MathDistance(actual, expected) == 0.0) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << actual.x << " " << actual.y << " " << actual.z << ") is not ("
                                       << expected.x << " " << expected.y << " " << expected.z << ")";
}

// A line record with its ends in a fixed order, so that lists compare as sets.
DrawRecord Normalised(DrawRecord record) {
  auto before = [](const POINT3_t& a, const POINT3_t& b) {
    return a.x != b.x ? a.x < b.x : a.y != b.y ? a.y < b.y : a.z < b.z;
  };
  if (record.points.size() == 2 && before(record.points[1], record.points[0])) {
    std::swap(record.points[0], record.points[1]);
  }
  return record;
}
std::vector<DrawRecord> Sorted(std::vector<DrawRecord> records) {
  for (DrawRecord& record : records) record = Normalised(record);
  std::sort(records.begin(), records.end(), [](const DrawRecord& a, const DrawRecord& b) {
    std::ostringstream left, right;
    left << a;
    right << b;
    return left.str() < right.str();
  });
  return records;
}
DrawRecord GlLine(POINT3_t p, POINT3_t q) { return {"GlLine", kDrawNoColor, {p, q}}; }
DrawRecord SinkLine(POINT3_t p, POINT3_t q, int32_t color = kDrawNoColor) { return {"Line", color, {p, q}}; }

std::vector<DrawRecord> SquareSides(DrawRecord (*make)(POINT3_t, POINT3_t)) {
  std::vector<DrawRecord> sides;
  for (int32_t k = 0; k < 4; ++k) sides.push_back(make(kSquareCorners[k], kSquareCorners[(k + 1) % 4]));
  return sides;
}
DrawRecord GlSide(POINT3_t p, POINT3_t q) { return GlLine(p, q); }
DrawRecord SinkSide(POINT3_t p, POINT3_t q) { return SinkLine(p, q); }

// What the visitors hand over, gathered by plain functions.
std::vector<std::vector<POINT3_t>> g_visits;
void RecordEdge(const POINT3_t* a, const POINT3_t* b) { g_visits.push_back({*a, *b}); }
void RecordVertex(const POINT3_t* p) { g_visits.push_back({*p}); }
void RecordTriangle(const POINT3_t* a, const POINT3_t* b, const POINT3_t* c, const POINT3_t* n) {
  g_visits.push_back({*a, *b, *c, *n});
}
void RecordSmooth(const POINT3_t* a, const POINT3_t* na, const POINT3_t* b, const POINT3_t* nb, const POINT3_t* c,
                  const POINT3_t* nc) {
  g_visits.push_back({*a, *na, *b, *nb, *c, *nc});
}
std::vector<DrawRecord> VisitsAsLines() {
  std::vector<DrawRecord> lines;
  for (const auto& visit : g_visits) lines.push_back(SinkLine(visit[0], visit[1]));
  return Sorted(lines);
}

// Screen position = the rounded x and y; or everything far off screen.
void ProjectXY(const POINT3_t* p, int32_t* x, int32_t* y) {
  *x = static_cast<int32_t>(std::lround(p->x));
  *y = static_cast<int32_t>(std::lround(p->y));
}
void ProjectFar(const POINT3_t* p, int32_t* x, int32_t* y) {
  *x = 10000 + static_cast<int32_t>(std::lround(p->x));
  *y = 0;
}

class ScopedProjection {
 public:
  explicit ScopedProjection(DisplayProjection projection) : before_(DisplaySetProjection(projection)) {}
  ~ScopedProjection() { DisplaySetProjection(before_); }
  ScopedProjection(const ScopedProjection&) = delete;
  ScopedProjection& operator=(const ScopedProjection&) = delete;

 private:
  DisplayProjection before_;
};

class MeshDisplayTest : public OffscreenGl {
 protected:
  void SetUp() override {
    OffscreenGl::SetUp();
    g_visits.clear();
  }
  std::vector<DrawRecord> SinkRecords() { return Sorted(sink_.Records()); }

  ScopedRecordingSink sink_;
};

TEST_F(MeshDisplayTest, NullMeshGivesNullObjectToTheDrawingWalks) {
  struct Case {
    const char* name;
    int32_t (*draw)(const MESH_t*);
  };
  const Case cases[] = {
      {"edges", MeshDisplayDrawEdges},
      {"open edges", [](const MESH_t* mesh) { return MeshDisplayDrawOpenEdges(2, mesh); }},
      {"creases", MeshDisplayDrawCreases},
      {"silhouette", MeshDisplayDrawSilhouette},
  };
  for (const Case& c : cases) {
    ScopedErrorRecorder errors;
    EXPECT_EQ(c.draw(nullptr), ERR_NULL_OBJECT) << c.name;
    ASSERT_FALSE(errors.Records().empty()) << c.name;
    EXPECT_EQ(errors.Records().back().code, ERR_NULL_OBJECT) << c.name;
  }
  EXPECT_TRUE(sink_.Records().empty());
  EXPECT_EQ(MeshDisplayDrawMarkedPoints(nullptr), 0);

  // The visitors and pickers find nothing in no mesh.
  MeshForEachEdge(nullptr, RecordEdge);
  MeshForEachFeatureEdge(nullptr, RecordEdge);
  MeshForEachFeatureVertex(nullptr, RecordVertex);
  MeshForEachTriangle(nullptr, RecordTriangle);
  MeshForEachTriangleSmooth(nullptr, RecordSmooth);
  EXPECT_TRUE(g_visits.empty());
  MESHEDGE_t edge{};
  MESHVERTEX_t vertex{};
  MESHEDGE_t* pickedEdge = &edge;
  MESHVERTEX_t* pickedVertex = &vertex;
  MeshPickEdge(nullptr, 0, 0, &pickedEdge, &pickedVertex);
  EXPECT_EQ(pickedEdge, nullptr);
  EXPECT_EQ(pickedVertex, nullptr);
}

TEST_F(MeshDisplayTest, FlatSquareShowsItsFourSidesAndNoDiagonal) {
  MeshPtr mesh = CleanMesh(kSquare);
  ASSERT_EQ(MeshLiveEdges(mesh.get()), 5);

  // Creases and silhouette: the open sides through OpenGL, nothing through the sink.
  for (auto draw : {MeshDisplayDrawCreases, MeshDisplayDrawSilhouette}) {
    int32_t code = -1;
    const std::vector<DrawRecord> lines = Feedback([&] { code = draw(mesh.get()); });
    EXPECT_EQ(code, 0);
    EXPECT_EQ(Sorted(lines), Sorted(SquareSides(GlSide)));
  }
  EXPECT_TRUE(sink_.Records().empty());

  EXPECT_EQ(MeshDisplayDrawOpenEdges(3, mesh.get()), 0);
  std::vector<DrawRecord> open;
  for (const DrawRecord& side : SquareSides(SinkSide)) open.push_back(SinkLine(side.points[0], side.points[1], 3));
  EXPECT_EQ(SinkRecords(), Sorted(open));

  MeshForEachFeatureEdge(mesh.get(), RecordEdge);
  EXPECT_EQ(VisitsAsLines(), Sorted(SquareSides(SinkSide)));
  g_visits.clear();
  MeshForEachEdge(mesh.get(), RecordEdge);
  std::vector<DrawRecord> all = SquareSides(SinkSide);
  all.push_back(SinkLine(kSquareCorners[0], kSquareCorners[2]));
  EXPECT_EQ(VisitsAsLines(), Sorted(all));
  g_visits.clear();
  MeshForEachFeatureVertex(mesh.get(), RecordVertex);
  EXPECT_EQ(g_visits.size(), 4u);
}

TEST_F(MeshDisplayTest, DrawEdgesDrawsEachLiveTriangleAndSkipsOnesWithoutThreeCorners) {
  MeshPtr mesh = CleanMesh(kSquare);
  EXPECT_EQ(MeshDisplayDrawEdges(mesh.get()), 0);
  std::vector<DrawRecord> expected = SquareSides(SinkSide);
  expected.push_back(SinkLine(kSquareCorners[0], kSquareCorners[2]));
  expected.push_back(SinkLine(kSquareCorners[0], kSquareCorners[2]));
  EXPECT_EQ(SinkRecords(), Sorted(expected));

  // A live triangle whose three sides are one edge has two corners only.
  MESHTRI_t& collapsed = mesh->triangles[1];
  collapsed.e1 = collapsed.e0;
  collapsed.e2 = collapsed.e0;
  sink_.Records().clear();
  EXPECT_EQ(MeshDisplayDrawEdges(mesh.get()), 0);
  EXPECT_EQ(sink_.Records().size(), 3u);

  for (int32_t i = 0; i < mesh->triangleCount; ++i) mesh->triangles[i].flags |= MESH_REMOVED;
  sink_.Records().clear();
  EXPECT_EQ(MeshDisplayDrawEdges(mesh.get()), 0);
  EXPECT_TRUE(sink_.Records().empty());
}

TEST_F(MeshDisplayTest, RemovedEdgesAreShownAsCreasesOnly) {
  MeshPtr mesh = CleanMesh(kSquare);
  MESHEDGE_t* removed = nullptr;
  for (int32_t i = 0; i < mesh->edgeCount && removed == nullptr; ++i) {
    if (mesh->edges[i].triB == nullptr) removed = &mesh->edges[i];
  }
  ASSERT_NE(removed, nullptr);
  removed->flags |= MESH_REMOVED;

  EXPECT_EQ(Feedback([&] { EXPECT_EQ(MeshDisplayDrawCreases(mesh.get()), 0); }).size(), 4u);
  EXPECT_EQ(Feedback([&] { EXPECT_EQ(MeshDisplayDrawSilhouette(mesh.get()), 0); }).size(), 3u);
  EXPECT_EQ(MeshDisplayDrawOpenEdges(1, mesh.get()), 0);
  EXPECT_EQ(sink_.Records().size(), 3u);
  MeshForEachEdge(mesh.get(), RecordEdge);
  EXPECT_EQ(g_visits.size(), 4u);
}

// The shared edge of two triangles at a tilt: crease below a dot product of
// 0.85, feature edge at |dot| 0.5 or less, silhouette when one triangle faces
// up and the other not and the edge is convex. The other four edges are open.
TEST_F(MeshDisplayTest, SharedEdgeByTheAngleOfItsTriangles) {
  struct Case {
    double tilt;  // degrees the second triangle hangs below the first's plane
    bool crease, feature, silhouette;
  };
  const Case cases[] = {
      {90, true, true, true},     // a table edge: dot 0, the side faces along -Y
      {150, true, false, true},   // an overhang: dot -0.87, the side faces down
      {30, false, false, false},  // a gentle bend, both face up
      {45, true, false, false},   // dot 0.71: a crease, not a feature
      {-70, true, true, false},   // a valley: dot 0.34, both face up
  };
  const DrawRecord hinge = Normalised(SinkLine(kHingeA, kHingeB));
  const DrawRecord glHinge = Normalised(GlLine(kHingeA, kHingeB));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tilt);
    MeshPtr mesh = CleanMesh(Fold(c.tilt));
    ASSERT_EQ(MeshTwoSidedEdges(mesh.get()), 1);

    sink_.Records().clear();
    const std::vector<DrawRecord> creaseLines = Sorted(Feedback([&] { (void)MeshDisplayDrawCreases(mesh.get()); }));
    EXPECT_EQ(creaseLines.size(), 4u);
    EXPECT_EQ(SinkRecords(), c.crease ? std::vector<DrawRecord>{hinge} : std::vector<DrawRecord>{});

    g_visits.clear();
    MeshForEachFeatureEdge(mesh.get(), RecordEdge);
    const std::vector<DrawRecord> features = VisitsAsLines();
    EXPECT_EQ(features.size(), c.feature ? 5u : 4u);
    EXPECT_EQ(std::count(features.begin(), features.end(), hinge), c.feature ? 1 : 0);

    const std::vector<DrawRecord> outline = Sorted(Feedback([&] { (void)MeshDisplayDrawSilhouette(mesh.get()); }));
    EXPECT_EQ(outline.size(), c.silhouette ? 5u : 4u);
    EXPECT_EQ(std::count(outline.begin(), outline.end(), glHinge), c.silhouette ? 1 : 0);
  }
}

TEST_F(MeshDisplayTest, MarkedPointsOfKindOneAreDrawn) {
  // The record layout: an 8-byte field, the 32-bit kind, the position.
  static_assert(offsetof(MESHMARKEDPOINT_t, kind) == 8);
  static_assert(offsetof(MESHMARKEDPOINT_t, position) == 16);
  static_assert(sizeof(MESHMARKEDPOINT_t) == 40);
  ARRAY_t* raw = nullptr;
  ASSERT_EQ(ArrayCreate(sizeof(MESHMARKEDPOINT_t), 4, 0, &raw), 0);
  ArrayPtr points(raw);
  const MESHMARKEDPOINT_t records[] = {{7, 1, {5, 6, 1}}, {7, 0, {8, 8, 0}}, {0, 2, {9, 9, 0}}, {-1, 1, {30, 40, -2}}};
  for (const MESHMARKEDPOINT_t& record : records) ASSERT_EQ(ArrayAppend(&record, points.get()), 0);

  int32_t code = -1;
  const std::vector<DrawRecord> drawn = Feedback([&] { code = MeshDisplayDrawMarkedPoints(points.get()); });
  EXPECT_EQ(code, 0);
  const std::vector<DrawRecord> expected = {{"GlPoint", kDrawNoColor, {{5, 6, 1}}},
                                            {"GlPoint", kDrawNoColor, {{30, 40, -2}}}};
  EXPECT_EQ(drawn, expected);
}

TEST_F(MeshDisplayTest, EdgeCheckReportsNonUnitNormalsAndEdgesTheirTriangleLacks) {
  MeshPtr mesh = CleanMesh(Fold(90));
  MESHEDGE_t* shared = nullptr;
  MESHEDGE_t* open = nullptr;
  for (int32_t i = 0; i < mesh->edgeCount; ++i) {
    MESHEDGE_t& edge = mesh->edges[i];
    if (edge.triB != nullptr) {
      shared = &edge;
    } else if (open == nullptr) {
      open = &edge;
    }
  }
  ASSERT_NE(shared, nullptr);
  ASSERT_NE(open, nullptr);

  testing::internal::CaptureStdout();
  MeshDisplayCheckEdges(mesh.get());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(sink_.Records().empty());

  // One triangle's normal doubled; an open edge given the other triangle,
  // which does not hold it.
  MESHTRI_t* own = open->triA;
  MESHTRI_t* other = shared->triA == own ? shared->triB : shared->triA;
  own->normal = MathScale(own->normal, 2.0);
  open->triB = other;
  testing::internal::CaptureStdout();
  MeshDisplayCheckEdges(mesh.get());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "HaHa");
  const POINT3_t a = MeshVertexPosition(open->vertA), b = MeshVertexPosition(open->vertB);
  EXPECT_EQ(SinkRecords(), std::vector<DrawRecord>{Normalised(SinkLine(a, b))});
}

TEST_F(MeshDisplayTest, TriangleVisitorsPassWindingOrderAndNormals) {
  MeshPtr mesh = CleanMesh(Fold(30));
  MeshForEachTriangle(mesh.get(), RecordTriangle);
  ASSERT_EQ(g_visits.size(), 2u);
  for (const auto& visit : g_visits) {
    POINT3_t winding = MathCross(MathSub(visit[1], visit[0]), MathSub(visit[2], visit[1]));
    ASSERT_EQ(MathNormalize(&winding), 0);
    EXPECT_LT(MathDistance(winding, visit[3]), 1e-6);
  }

  // Each corner comes with its smoothed normal; on the shared edge (the
  // triangles meet at a dot product of 0.87, above 0.8) that is not the
  // triangle's own.
  g_visits.clear();
  MeshForEachTriangleSmooth(mesh.get(), RecordSmooth);
  ASSERT_EQ(g_visits.size(), 2u);
  for (int32_t t = 0; t < 2; ++t) {
    const MESHTRI_t* triangle = &mesh->triangles[t];
    MESHVERTEX_t* corners[3] = {};
    ASSERT_EQ(MeshTriangleGetVertices(triangle, corners), 0);
    for (int32_t k = 0; k < 3; ++k) {
      EXPECT_TRUE(At(g_visits[t][2 * k], MeshVertexPosition(corners[k])));
      POINT3_t smooth;
      ASSERT_EQ(MeshVertexGetSmoothNormal(corners[k], triangle, &smooth), 0);
      EXPECT_LT(MathDistance(g_visits[t][2 * k + 1], smooth), 1e-12) << t << " " << k;
      const bool onHinge = corners[k]->y == 10;
      EXPECT_EQ(MathDistance(smooth, triangle->normal) > 1e-3, onHinge) << t << " " << k;
    }
  }
}

// One triangle, all three corners on open edges.
const std::vector<MeshFacet> kPickTriangle = {{{{5, 1, 0}, {20, 20, 0}, {4, 4, 0}}}};

// Screen positions are the rounded x and y. From (0, 0) the corner (5, 1)
// is nearer by squared distance (26 against 32), the corner (4, 4) by the
// larger pixel difference (4 against 5).
TEST_F(MeshDisplayTest, PickersMeasureScreenDistanceTheirOwnWay) {
  ScopedProjection projection(ProjectXY);
  MeshPtr mesh = CleanMesh(kPickTriangle);
  MESHEDGE_t* edge = nullptr;
  MESHVERTEX_t* vertex = nullptr;
  MeshPickEdge(mesh.get(), 0, 0, &edge, &vertex);
  ASSERT_NE(vertex, nullptr);
  EXPECT_TRUE(At(MeshVertexPosition(vertex), {5, 1, 0}));
  ASSERT_NE(edge, nullptr);
  EXPECT_TRUE(edge->vertA == vertex || edge->vertB == vertex);
  // On a tie the first edge met stays.
  for (int32_t i = 0; i < mesh->edgeCount && &mesh->edges[i] != edge; ++i) {
    EXPECT_NE(mesh->edges[i].vertA, vertex);
    EXPECT_NE(mesh->edges[i].vertB, vertex);
  }

  POINT3_t picked{-1, -1, -1};
  MeshPickVertex(mesh.get(), 0, 0, &picked);
  EXPECT_TRUE(At(picked, {4, 4, 0}));
  MeshPickVertex(mesh.get(), 21, 19, &picked);
  EXPECT_TRUE(At(picked, {20, 20, 0}));
}

TEST_F(MeshDisplayTest, PickersFindNothingFarOrWithoutEdges) {
  MeshPtr triangle = CleanMesh(kPickTriangle);
  const POINT3_t untouched{-7, -7, -7};
  {
    // Every corner 10004 pixels or more away.
    ScopedProjection projection(ProjectFar);
    POINT3_t point = untouched;
    MeshPickVertex(triangle.get(), 0, 0, &point);
    EXPECT_TRUE(At(point, untouched));
    MeshPickVertex(triangle.get(), 10, 0, &point);  // 9994 pixels from (4, 4)
    EXPECT_TRUE(At(point, {4, 4, 0}));
  }

  MESH_t* raw = nullptr;
  const int32_t capacity = 4;
  ASSERT_EQ(MeshCreate(u"empty", &capacity, &raw), 0);
  MeshPtr empty(raw);
  MESHEDGE_t* edge = &triangle->edges[0];
  MESHVERTEX_t* vertex = &triangle->vertices[0];
  MeshPickEdge(empty.get(), 3, 3, &edge, &vertex);
  EXPECT_EQ(edge, nullptr);
  EXPECT_EQ(vertex, nullptr);
  POINT3_t point = untouched;
  MeshPickVertex(empty.get(), 3, 3, &point);
  EXPECT_TRUE(At(point, untouched));
}

// Without a projection every vertex reads as the screen origin: the pickers
// read defined positions, not what the caller's variables held.
TEST_F(MeshDisplayTest, WithoutProjectionEveryVertexIsAtTheScreenOrigin) {
  ScopedProjection none(nullptr);
  MeshPtr mesh = CleanMesh(kPickTriangle);
  MESHEDGE_t* edge = nullptr;
  MESHVERTEX_t* vertex = nullptr;
  MeshPickEdge(mesh.get(), 0, 0, &edge, &vertex);
  ASSERT_NE(edge, nullptr);
  EXPECT_EQ(edge, &mesh->edges[0]);
  EXPECT_EQ(vertex, mesh->edges[0].vertA);

  POINT3_t point{-1, -1, -1};
  MeshPickVertex(mesh.get(), 9999, -9999, &point);
  EXPECT_TRUE(At(point, MeshVertexPosition(&mesh->vertices[0])));
  point = {-1, -1, -1};
  MeshPickVertex(mesh.get(), 10000, 0, &point);
  EXPECT_TRUE(At(point, {-1, -1, -1}));
}

}  // namespace
