/*
 * Cuts meshes with planes and splits them into pieces, then compares the results with geometry
 * computed separately in the tests. A section comes back as a circular list of traces, which the
 * helpers turn into vectors so that loops can be counted, measured and checked for closure.
 * Expected lengths come from box perimeters, from regular polygons on a sphere, or from cutting
 * each triangle directly. The splitting tests check which side of the plane the vertices lie on
 * and how many triangles and shared edges each piece has.
 */
#include "meshsection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "error_recorder.h"
#include "mesh_fixture.h"
#include "meshorient.h"
#include "stl_fixture.h"
#include "tracebuild.h"
#include "tracemeasure.h"

namespace {

std::vector<MeshFacet> Joined(std::vector<MeshFacet> a, const std::vector<MeshFacet>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<TRACE_t*> TracesOf(TRACELISTNODE_t* list) {
  std::vector<TRACE_t*> traces;
  // The loop below reads a node before testing for the end, so an empty list must leave here.
  if (list == nullptr) return traces;
  TRACELISTNODE_t* node = list;
  do {
    traces.push_back(node->trace);
    // The list is circular: the walk ends on returning to the first node, not at a null. The
    // collected traces still belong to the list and must not outlive it.
    node = BsListNext(node);
  } while (node != list);
  return traces;
}

double Length(const TRACE_t* trace) {
  double length = 0;
  EXPECT_EQ(TraceLength(trace, &length), 0);
  return length;
}

bool Closed(const TRACE_t* trace) {
  const std::vector<POINT3_t> points = TracePoints(trace);
  // A closed loop repeats its first point at the end. More than two points are required, so a tiny
  // two-point segment does not count as a loop.
  return points.size() > 2 && MathDistance(points.front(), points.back()) <= 1e-14;
}

TEST(MeshSectionWithPlane, BoxGivesOneClosedLoop) {
  MeshPtr box(MeshBuiltOf(StlBoxFacets({0, 0, 0}, {2, 3, 2})));
  const POINT3_t point{0, 0, 1}, up{0, 0, 1};
  TraceListPtr list;
  ASSERT_EQ(MeshSectionWithPlane(&point, nullptr, &up, box.get(), 0.01, 0, 0, OwnedOut(list)), 0);
  const std::vector<TRACE_t*> traces = TracesOf(list.get());
  ASSERT_EQ(traces.size(), 1u);
  EXPECT_TRUE(Closed(traces[0]));
  // The plane cuts the 2 by 3 outline of the box, whose perimeter is 2 * (2 + 3) = 10.
  EXPECT_NEAR(Length(traces[0]), 10.0, 1e-9);
  for (const POINT3_t& p : TracePoints(traces[0])) EXPECT_NEAR(p.z, 1.0, 1e-12);
  // The section must leave no visited mark behind, while the above or below mark on the vertices
  // does remain after the call.
  for (int32_t k = 0; k < box->triangleCount; ++k) EXPECT_FALSE(MeshIsVisited(box->triangles[k].flags));
  EXPECT_TRUE(box->vertices[0].flags & (MESH_VERTEX_ABOVE | MESH_VERTEX_BELOW));
}

TEST(MeshSectionWithPlane, SphereLoopsMatchTheirCircles) {
  const double radius = 10;
  const int32_t slices = 48, stacks = 24;
  MeshPtr sphere(MeshBuiltOf(MeshSphereFacets(radius, slices, stacks)));
  for (const int32_t ring : {3, 8, 12, 17}) {
    SCOPED_TRACE(ring);
    // Through a ring of vertices: the loop is that ring's polygon.
    const double z = radius * std::cos(MATH_PI * ring / stacks);
    const double rho = radius * std::sin(MATH_PI * ring / stacks);
    const POINT3_t point{0, 0, z}, up{0, 0, 1};
    TraceListPtr list;
    ASSERT_EQ(MeshSectionWithPlane(&point, nullptr, &up, sphere.get(), 1e-3, 0, 0, OwnedOut(list)), 0);
    const std::vector<TRACE_t*> traces = TracesOf(list.get());
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_TRUE(Closed(traces[0]));
    // A ring is a regular polygon with 48 sides of 2 * rho * sin(pi / 48) each. At ring 12, the
    // equator, rho is 10 and the length about 62.79, just under the circle's 62.83.
    EXPECT_NEAR(Length(traces[0]), slices * 2 * rho * std::sin(MATH_PI / slices), 1e-4);
    // An inscribed polygon cannot be longer than its circle, so a stretch walked twice would show
    // up here.
    EXPECT_LE(Length(traces[0]), 2 * MATH_PI * rho);
  }
  // Between rings, and on a slanted plane: one closed loop.
  for (const POINT3_t& normal : {POINT3_t{0, 0, 1}, POINT3_t{0.3, 0.2, 1}}) {
    // Height 0.37 falls between the vertex rings at 0 and about 1.31. Both planes pass within 0.42
    // of the centre, so the cut circles are almost full size and their length is close to 20 pi.
    const POINT3_t point{0.1, 0.2, 0.37};
    TraceListPtr list;
    ASSERT_EQ(MeshSectionWithPlane(&point, nullptr, &normal, sphere.get(), 1e-3, 0, 0, OwnedOut(list)), 0);
    const std::vector<TRACE_t*> traces = TracesOf(list.get());
    ASSERT_EQ(traces.size(), 1u);
    EXPECT_TRUE(Closed(traces[0]));
    EXPECT_NEAR(Length(traces[0]), 2 * MATH_PI * radius, 0.05 * radius);
  }
}

// A valley-shaped band of strips (the shape of a toolpath mesh over a
// rounded valley), split into two triangles per cell the way the strips are.
std::vector<MeshFacet> BandFacets(int32_t rungs, int32_t points) {
  auto at = [&](int32_t i, int32_t k) {
    // The grid runs over X from -10 to 10 and Y from -8 to 8. Dividing by one less than each count
    // puts points on both borders, so both counts must be at least 2.
    const double x = -10 + 20.0 * k / (points - 1), y = -8 + 16.0 * i / (rungs - 1);
    return POINT3_t{x, y, 0.05 * x * x + 0.5 * std::sin(y / 7)};
  };
  std::vector<MeshFacet> facets;
  for (int32_t i = 1; i < rungs; ++i) {
    for (int32_t k = 1; k < points; ++k) {
      // The two triangles of a cell share the diagonal from (i, k - 1) to (i - 1, k) and are wound
      // alike. A band of 161 by 41 points gives 160 * 40 * 2 = 12800 triangles.
      facets.push_back({at(i - 1, k - 1), at(i, k - 1), at(i - 1, k)});
      facets.push_back({at(i, k - 1), at(i, k), at(i - 1, k)});
    }
  }
  return facets;
}

// The length of the plane z = level's cut through each triangle (at its
// stored corners), summed.
double CutLength(const MESH_t* mesh, double level) {
  double total = 0;
  for (int32_t i = 0; i < mesh->triangleCount; ++i) {
    MESHVERTEX_t* corners[3];
    EXPECT_EQ(MeshTriangleGetVertices(&mesh->triangles[i], corners), 0);
    std::vector<POINT3_t> cuts;
    for (int32_t k = 0; k < 3; ++k) {
      const POINT3_t p = MeshVertexPosition(corners[k]);
      const POINT3_t q = MeshVertexPosition(corners[(k + 1) % 3]);
      // Only edges with ends strictly on opposite sides pass, which also keeps the divisor below
      // from being zero. An end exactly on the plane gives no cut, so this reference holds for
      // levels that meet no stored corner.
      if ((p.z - level) * (q.z - level) >= 0) continue;
      // For example, heights 1 and 3 with level 1.5 give t = 0.25, a quarter of the way from p to
      // q.
      const double t = (level - p.z) / (q.z - p.z);
      cuts.push_back({p.x + t * (q.x - p.x), p.y + t * (q.y - p.y), level});
    }
    if (cuts.size() == 2) total += MathDistance(cuts[0], cuts[1]);
  }
  return total;
}

// Every stretch of the section is walked once: walks that start beside a
// stretch already walked turn back instead of leaving a second copy of a
// short cut behind.
TEST(MeshSectionWithPlane, SectionLengthIsTheSumOfTheCuts) {
  MeshPtr band(MeshBuiltOf(BandFacets(161, 41)));
  const POINT3_t up{0, 0, 1};
  for (int32_t i = 0; i < 60; ++i) {
    // The levels step down from 4.995 to about 0.088. The band reaches from about -0.46 to 5.46 in
    // height, so each level cuts it.
    const double level = 4.995 - i * 4.99 / 60;
    const POINT3_t point{0, 0, level};
    TraceListPtr list;
    // The same band is cut 60 times, so later sections run on a mesh that earlier ones have worked
    // on. Only the first call passes 0 in the last flag.
    ASSERT_EQ(MeshSectionWithPlane(&point, nullptr, &up, band.get(), 1e-9, 0, i == 0 ? 0 : 1, OwnedOut(list)), 0);
    double total = 0;
    for (const TRACE_t* trace : TracesOf(list.get())) total += Length(trace);
    const double expected = CutLength(band.get(), level);
    // The tolerance is relative and tight enough that even a short cut counted twice would fail.
    EXPECT_NEAR(total, expected, 1e-9 * expected) << level;
  }
}

TEST(MeshSectionWithPlane, MissesAndNearestMode) {
  MeshPtr cubes(MeshBuiltOf(Joined(StlBoxFacets({0, 0, 0}, {1, 1, 2}), StlBoxFacets({5, 0, 0}, {6, 1, 2}))));
  const POINT3_t up{0, 0, 1};
  // A plane missing the mesh leaves the caller's list as it was.
  TraceListPtr earlier;
  const POINT3_t a{0, 0, 0}, b{1, 0, 0};
  TRACE_t* line = nullptr;
  ASSERT_EQ(TraceCreateLine(&a, &b, &line), 0);
  ASSERT_EQ(TraceListAppendTrace(line, OwnedOut(earlier)), 0);
  // Height 5 is above the cubes' tops at 2, so the plane misses both.
  const POINT3_t above{0, 0, 5};
  ASSERT_EQ(MeshSectionWithPlane(&above, nullptr, &up, cubes.get(), 0.01, 0, 0, OwnedOut(earlier)), 0);
  EXPECT_EQ(TraceListCount(earlier.get()), 1);

  TraceListPtr list;

  const POINT3_t middle{0, 0, 1};
  ASSERT_EQ(MeshSectionWithPlane(&middle, nullptr, &up, cubes.get(), 0.01, 0, 0, OwnedOut(list)), 0);
  EXPECT_EQ(TracesOf(list.get()).size(), 2u);
  // Nearest mode keeps the loop one of whose ends lies at the point.
  const std::vector<POINT3_t> second = TracePoints(TracesOf(list.get())[1]);
  TraceListPtr nearest;
  // The point is the start of the second loop, so that loop is at distance 0 while the other
  // belongs to the cube 4 units away.
  ASSERT_EQ(MeshSectionWithPlane(&second.front(), nullptr, &up, cubes.get(), 0.01, 1, 0, OwnedOut(nearest)), 0);
  const std::vector<TRACE_t*> kept = TracesOf(nearest.get());
  ASSERT_EQ(kept.size(), 1u);
  const std::vector<POINT3_t> keptPoints = TracePoints(kept[0]);
  ASSERT_EQ(keptPoints.size(), second.size());
  // Exact equality is expected, since nearest mode must give the same points in the same order as
  // the full section.
  for (size_t k = 0; k < second.size(); ++k) EXPECT_EQ(MathDistance(keptPoints[k], second[k]), 0.0);

  ScopedErrorRecorder recorder;
  EXPECT_EQ(MeshSectionWithPlane(&middle, nullptr, &up, nullptr, 0.01, 0, 0, OwnedOut(list)), -2);
}

TEST(MeshSectionSegments, ChainsLiveCutsOnly) {
  MeshPtr box(MeshBuiltOf(StlBoxFacets({0, 0, 0}, {2, 3, 2})));
  const POINT3_t point{0, 0, 1}, up{0, 0, 1};
  TraceListPtr whole;
  ASSERT_EQ(MeshSectionSegments(&point, &up, box.get(), nullptr, OwnedOut(whole)), 0);
  double total = 0;
  for (TRACE_t* trace : TracesOf(whole.get())) total += Length(trace);
  EXPECT_NEAR(total, 10.0, 1e-9);
  // A removed side triangle leaves its part of the loop out.
  int32_t removed = 0;
  for (int32_t k = 0; k < box->triangleCount && removed == 0; ++k) {
    // A normal of -1 in X picks the side at X = 0. The plane at mid height crosses each of its two
    // triangles for 1.5, so dropping one leaves about 8.5 of the length 10.
    if (std::fabs(box->triangles[k].normal.x + 1) < 1e-9) {
      box->triangles[k].flags |= MESH_REMOVED;
      ++removed;
    }
  }
  TraceListPtr cut;
  ASSERT_EQ(MeshSectionSegments(&point, &up, box.get(), nullptr, OwnedOut(cut)), 0);
  total = 0;
  for (TRACE_t* trace : TracesOf(cut.get())) total += Length(trace);
  // The bound asks only for a visible loss of length, not for the exact remainder.
  EXPECT_LT(total, 10.0 - 1e-3);
}

TEST(MeshSplitWithPlane, HalvesLieOnTheirSides) {
  MeshPtr sphere(MeshBuiltOf(MeshSphereFacets(5, 24, 12)));
  const POINT3_t point{0, 0, 0.7}, normal{0, 0.2, 1};
  MESH_t* left = nullptr;
  MESH_t* right = nullptr;
  ASSERT_EQ(MeshSplitWithPlane(sphere.get(), &point, &normal, &left, &right), 0);
  // The owners take both halves at once, because the raw pointers are used again for the next
  // split.
  MeshPtr below(left), above(right);
  ASSERT_NE(below, nullptr);
  ASSERT_NE(above, nullptr);
  EXPECT_EQ(std::u16string(below->name), u"Left mesh");
  EXPECT_EQ(std::u16string(above->name), u"Right mesh");
  for (const auto& [mesh, sign] : {std::pair{below.get(), -1.0}, std::pair{above.get(), 1.0}}) {
    for (int32_t k = 0; k < mesh->vertexCount; ++k) {
      if (!MeshIsLive(mesh->vertices[k].flags)) continue;
      // The sign turns the test around for the lower half. The normal is not of unit length, so
      // the value is the distance times about 1.02; vertices on the cut itself give nearly 0,
      // hence the small allowance.
      EXPECT_GE(sign * MathDot(MathSub(MeshVertexPosition(&mesh->vertices[k]), point), normal), -1e-5);
    }
    EXPECT_EQ(MeshCountInconsistentEdges(mesh), 0);
    EXPECT_GT(MeshTwoSidedEdges(mesh), 0);  // welded
    EXPECT_TRUE(MeshIntact(mesh));
  }

  // The sphere reaches down only to -5, so it lies wholly above this plane: the left result is
  // null and the right one keeps the full triangle count.
  const POINT3_t low{0, 0, -50};
  ASSERT_EQ(MeshSplitWithPlane(sphere.get(), &low, &normal, &left, &right), 0);
  MeshPtr whole(right);
  EXPECT_EQ(left, nullptr);
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(MeshLiveTriangles(whole.get()), MeshLiveTriangles(sphere.get()));

  ScopedErrorRecorder recorder;
  const POINT3_t zero{0, 0, 0};
  EXPECT_EQ(MeshSplitWithPlane(sphere.get(), &point, &zero, &left, &right), -2);
  EXPECT_EQ(MeshSplitWithPlane(nullptr, &point, &normal, &left, &right), -2);
  EXPECT_EQ(left, nullptr);
  // Before the failing calls this pointer still held the mesh owned by whole, so null here shows
  // that they clear their outputs.
  EXPECT_EQ(right, nullptr);
}

TEST(MeshSplitConnected, HandsOutTwoOrMorePieces) {
  // A gap of 2 in X separates the boxes, so they share no vertex or edge.
  MeshPtr cubes(MeshBuiltOf(Joined(StlBoxFacets({0, 0, 0}, {1, 1, 1}), StlBoxFacets({3, 0, 0}, {4, 2, 1}))));
  RING_t* raw = nullptr;
  ASSERT_EQ(MeshSplitConnected(cubes.get(), &raw), 0);
  Owned<RING_t, MeshRingFree> pieces(raw);
  const std::vector<MESH_t*> meshes = RingPointers<MESH_t>(pieces.get());
  ASSERT_EQ(meshes.size(), 2u);
  for (MESH_t* mesh : meshes) {
    EXPECT_EQ(std::u16string(mesh->name), u"Mesh");
    EXPECT_EQ(MeshLiveTriangles(mesh), 12);
    // Each of the 12 triangles has three edges and each edge is shared by two, which gives 12 * 3
    // / 2 = 18.
    EXPECT_EQ(MeshTwoSidedEdges(mesh), 18);
  }

  MeshPtr one(MeshBuiltOf(StlBoxFacets({0, 0, 0}, {1, 1, 1})));
  raw = nullptr;
  ASSERT_EQ(MeshSplitConnected(one.get(), &raw), 0);
  // A mesh in one piece succeeds without handing out a ring, so callers must expect null along
  // with a return of 0.
  EXPECT_EQ(raw, nullptr);

  // A strip of three squares whose middle one is removed falls in two.
  MeshPtr strip(MeshBuiltOf(MeshPlateFacets(3, 1, [](int32_t, int32_t) { return false; })));
  int32_t removed = 0;
  for (int32_t k = 0; k < strip->triangleCount; ++k) {
    POINT3_t centroid{};
    ASSERT_EQ(MeshTriangleGetCentroid(&strip->triangles[k], &centroid), 0);
    // The centroids of the middle square's two triangles lie between 1 and 2 in X, those of its
    // neighbours outside that range.
    if (centroid.x > 1 && centroid.x < 2) {
      strip->triangles[k].flags |= MESH_REMOVED;
      ++removed;
    }
  }
  // If the selection missed, the strip would stay whole or lose the wrong triangles, and the split
  // below would prove nothing.
  ASSERT_EQ(removed, 2);
  ASSERT_EQ(MeshSplitConnected(strip.get(), &raw), 0);
  Owned<RING_t, MeshRingFree> halves(raw);
  const std::vector<MESH_t*> parts = RingPointers<MESH_t>(halves.get());
  ASSERT_EQ(parts.size(), 2u);
  for (MESH_t* mesh : parts) EXPECT_EQ(MeshLiveTriangles(mesh), 2);

  ScopedErrorRecorder recorder;
  // A null mesh and a null output are refused with -1 here, unlike the -2 given by the plane
  // section and the plane split.
  EXPECT_EQ(MeshSplitConnected(nullptr, &raw), -1);
  EXPECT_EQ(MeshSplitConnected(one.get(), nullptr), -1);
}

}  // namespace
