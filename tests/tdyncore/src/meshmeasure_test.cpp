/*
 * Checks measuring queries on small boxes whose answers can be worked out by hand: ray hits,
 * containment in a closed trace, down-facing triangles, areas and outward normals. Each test
 * builds its mesh from box facets, runs a table of cases and then tries refused arguments, which
 * return -2. Rings and traces come back as raw pointers and are wrapped at once in owning
 * pointers; the triangles found belong to the mesh, so the box has to outlive them.
 */
#include "meshmeasure.h"

#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "error_recorder.h"
#include "mesh_fixture.h"
#include "stl_fixture.h"

namespace {

// Repeats the first corner as a fifth point to close the loop. The trace starts as null and is
// passed by address, so the first append can create it; the caller owns the result.
TRACE_t* SquareTrace(double low, double high) {
  TRACE_t* trace = nullptr;
  for (const POINT3_t& p : {POINT3_t{low, low, 0}, POINT3_t{high, low, 0}, POINT3_t{high, high, 0},
                            POINT3_t{low, high, 0}, POINT3_t{low, low, 0}}) {
    EXPECT_EQ(TraceAppendPoint(&p, &trace), 0);
  }
  return trace;
}

TEST(MeshIntersectRay, NearestHitOrNone) {
  MeshPtr box(MeshBuiltOf(StlBoxFacets({0, 0, 0}, {2, 2, 1})));
  struct Case {
    POINT3_t origin, direction;
    bool hits;
    double distance;
    double normalZ;
  };
  const std::vector<Case> cases = {
      {{0.5, 0.7, 5}, {0, 0, -1}, true, 4.0, 1.0},
      {{0.5, 0.7, -3}, {0, 0, 2}, true, 3.0, -1.0},
      {{0.5, 0.7, 5}, {0, 0, 1}, false, 0, 0},
      {{5, 5, 5}, {0, 0, -1}, false, 0, 0},
  };
  for (const Case& c : cases) {
    MESHTRI_t* triangle = nullptr;
    POINT3_t hit{-1, -1, -1};
    double distance = -1;
    ASSERT_EQ(MeshIntersectRay(box.get(), &c.origin, &c.direction, &hit, &triangle, &distance), 0);
    // Must be an ASSERT, since the checks below read through the triangle pointer.
    ASSERT_EQ(triangle != nullptr, c.hits);
    if (!c.hits) {
      // A miss has to leave the caller's point at its starting value.
      EXPECT_EQ(hit.x, -1.0);
      continue;
    }
    EXPECT_NEAR(distance, c.distance, 1e-12);
    EXPECT_NEAR(triangle->normal.z, c.normalZ, 1e-12);
    EXPECT_NEAR(hit.x, c.origin.x, 1e-12);
  }
  ScopedErrorRecorder recorder;
  MESHTRI_t* triangle = nullptr;
  const POINT3_t o{0, 0, 0};
  EXPECT_EQ(MeshIntersectRay(nullptr, &o, &o, nullptr, &triangle, nullptr), -2);
  EXPECT_EQ(MeshIntersectRay(box.get(), &o, &o, nullptr, nullptr, nullptr), -2);
}

TEST(MeshInsideTrace, EveryVertexInsideOrOn) {
  MeshPtr box(MeshBuiltOf(StlBoxFacets({0, 0, 0}, {2, 2, 1})));
  TracePtr wide(SquareTrace(-1, 3));
  TracePtr narrow(SquareTrace(0.5, 3));
  TracePtr onEdge(SquareTrace(0, 2));
  const std::vector<POINT3_t> before = TracePoints(wide.get());
  struct Case {
    TRACE_t* trace;
    int32_t inside;
  };
  // Moves the origin along z only, so x and y, and with them the expected answers, stay the same
  // as without a frame.
  const FRAME_t shifted{{0, 0, 7}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (const Case& c : {Case{wide.get(), 1}, Case{narrow.get(), 0}, Case{onEdge.get(), 1}}) {
    // The cast gives both list entries one type; a bare nullptr beside &shifted would not compile.
    for (const FRAME_t* frame : {static_cast<const FRAME_t*>(nullptr), &shifted}) {
      int32_t inside = -1;
      ASSERT_EQ(MeshInsideTrace(frame, c.trace, box.get(), &inside), 0);
      EXPECT_EQ(inside, c.inside);
    }
  }
  const std::vector<POINT3_t> after = TracePoints(wide.get());
  for (size_t k = 0; k < before.size(); ++k) EXPECT_LT(MathDistance(before[k], after[k]), 1e-9);
  int32_t inside = -1;
  // Without a trace the call still succeeds and answers "not inside".
  ASSERT_EQ(MeshInsideTrace(nullptr, nullptr, box.get(), &inside), 0);
  EXPECT_EQ(inside, 0);
}

TEST(MeshFindDownFacingTriangles, SelectsByAngleAndHeight) {
  MeshPtr box(MeshBuiltOf(StlBoxFacets({0, 0, 1}, {2, 2, 3})));
  struct Case {
    double angle, height;
    int32_t count;
  };
  // Bottom triangles face straight down (180 degrees), sides at 90.
  const std::vector<Case> cases = {{0, 0, 2}, {45, 0, 2}, {90, 0, 0}, {45, 3, 0}, {45, 1, 2}};
  for (const Case& c : cases) {
    RING_t* raw = nullptr;
    ASSERT_EQ(MeshFindDownFacingTriangles(box.get(), c.angle, nullptr, &raw, c.height), 0);
    RingPtr ring(raw);
    // Finding nothing still yields a ring, an empty one that has to be released too.
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(RingCount(ring.get()), c.count) << c.angle << " " << c.height;
  }
  // In a frame turned upside down the top faces down.
  const FRAME_t flipped{{0, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 0, -1}};
  RING_t* raw = nullptr;
  ASSERT_EQ(MeshFindDownFacingTriangles(box.get(), 10, &flipped, &raw, 0), 0);
  RingPtr top(raw);
  for (MESHTRI_t* triangle : RingPointers<MESHTRI_t>(top.get())) EXPECT_EQ(triangle->normal.z, 1.0);
  EXPECT_EQ(RingCount(top.get()), 2);

  ScopedErrorRecorder recorder;
  // Both 0 and 90 are accepted above, so these lie just outside the range. NaN fails every ordered
  // comparison, so a plain "below 0 or above 90" test would let it through.
  for (const double angle : {-1.0, 91.0, std::nan("")}) {
    EXPECT_EQ(MeshFindDownFacingTriangles(box.get(), angle, nullptr, &raw, 0), -2);
  }
}

TEST(MeshFindLargestTriangle, AreasAndOutwardNormals) {
  std::vector<MeshFacet> facets = StlBoxFacets({0, 0, 0}, {1, 2, 3});
  MeshPtr box(MeshBuiltOf(facets));
  MESHTRI_t* largest = nullptr;
  ASSERT_EQ(MeshFindLargestTriangle(box.get(), &largest), 0);
  ASSERT_NE(largest, nullptr);
  EXPECT_NEAR(std::fabs(largest->normal.x), 1.0, 1e-12);  // the 2 x 3 faces
  RING_t* raw = nullptr;
  ASSERT_EQ(MeshFindDownFacingTriangles(box.get(), 0, nullptr, &raw, 0), 0);
  RingPtr bottom(raw);
  double area = 0;
  ASSERT_EQ(MeshTriangleListArea(bottom.get(), &area), 0);
  // The bottom measures 1 x 2, split over two triangles of area 1.
  EXPECT_NEAR(area, 2.0, 1e-12);

  // Every triangle of a closed box turned inward gets its outward normal back.
  for (MeshFacet& facet : facets) std::swap(facet[1], facet[2]);
  MeshPtr inward(MeshBuiltOf(facets));
  for (int32_t k = 0; k < inward->triangleCount; ++k) {
    const MESHTRI_t* triangle = &inward->triangles[k];
    POINT3_t outward{};
    ASSERT_EQ(MeshTriangleGetOutwardNormal(inward.get(), triangle, &outward), 0);
    EXPECT_LT(MathDistance(outward, MathScale(triangle->normal, -1)), 1e-12) << k;
  }

  ScopedErrorRecorder recorder;
  EXPECT_EQ(MeshFindLargestTriangle(nullptr, &largest), -2);
  EXPECT_EQ(MeshTriangleListArea(nullptr, &area), -2);
  POINT3_t n{};
  EXPECT_EQ(MeshTriangleGetOutwardNormal(box.get(), nullptr, &n), -2);
}

}  // namespace
