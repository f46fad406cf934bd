/*
 * Checks the triangulators by exact id lists for small polygons, by signed area for combs, and
 * against a slow ear scan that the clipper must match id for id. A vertex's id travels in tagA,
 * set by TaggedTrace before the clip, or is its position in an index list. It comes back in a flat
 * int32 array, three ids per triangle. Clipping takes vertices out of the ring it is given, so two
 * algorithms can be compared only on separate rings. The tests own the rings, arrays and tess
 * records and free them at their end.
 */
#include "tess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "array.h"
#include "tracejoin.h"
#include "tracemeasure.h"
#include "trace_fixture.h"

namespace {

// Copies the ids out, so the result stays valid after ArrayFree. The array must exist and hold
// int32 elements, since the cast isn't checked.
std::vector<int32_t> Ints(const ARRAY_t* a) {
  const auto* p = static_cast<const int32_t*>(a->data);
  return {p, p + a->count};
}

// Tags follow ring order, and a closing vertex gets a tag of its own: a closed square tagged from
// 10 carries 10 to 14, where 14 sits on the same point as 10.
TRACE_t* TaggedTrace(const std::vector<POINT3_t>& pts, int32_t firstId) {
  TRACE_t* t = TraceFromPoints(pts);
  int32_t id = firstId;
  TraceForEachVertex(t, [&id](TRACEVERTEX_t& v) { v.tagA = id++; });
  return t;
}

// Positive for counter-clockwise rings, with z ignored. The modulo closes the ring, so the first
// point need not be repeated. The unit square sums 0 + 1 + 1 + 0 = 2, halved to 1.
double Shoelace(const std::vector<POINT3_t>& p) {
  double a = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    const POINT3_t& q = p[i];
    const POINT3_t& r = p[(i + 1) % p.size()];
    a += q.x * r.y - q.y * r.x;
  }
  return a / 2;
}

// Sum of signed triangle areas; every triangle's sign checked against sense.
double TriangleArea(const std::vector<POINT3_t>& p, const std::vector<int32_t>& tri, int32_t sense) {
  double total = 0;
  // Written as t + 2 < size because size() - 2 would wrap round for an empty list.
  for (size_t t = 0; t + 2 < tri.size(); t += 3) {
    const double a = Shoelace({p[tri[t]], p[tri[t + 1]], p[tri[t + 2]]});
    // Without the sign check a flipped triangle could cancel an overlapping one in the total. The
    // small slack admits collinear triangles whose area rounds to just below zero.
    EXPECT_GE(a * sense, -1e-15) << "triangle " << t / 3;
    total += a;
  }
  return total;
}

// A comb: flat bottom, a zigzag top of n - 2 vertices (many reflex ones).
std::vector<POINT3_t> Comb(int32_t n) {
  std::vector<POINT3_t> p = {{0, 0, 0}, {1, 0, 0}};
  const int32_t top = n - 2;
  // For n = 12 the top has 10 vertices at x = 1 - i/9, running from right to left at heights 1.0,
  // 0.6, 1.0 and so on, which keeps the ring counter-clockwise. n must be at least 4, or top - 1
  // is no longer a valid divisor.
  for (int32_t i = 0; i < top; ++i) p.push_back({1.0 - static_cast<double>(i) / (top - 1), i % 2 == 0 ? 1.0 : 0.6, 0});
  return p;
}

TEST(TessTrace, SquareGivesTwoEarsStartingAtTheFirstVertex) {
  for (bool closed : {false, true}) {
    std::vector<POINT3_t> pts = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    if (closed) pts.push_back(pts[0]);
    TRACE_t* t = TaggedTrace(pts, 10);
    ARRAY_t* ids = nullptr;
    ASSERT_EQ(ArrayCreate(sizeof(int32_t), 6, 3, &ids), 0);
    ASSERT_EQ(TessClipTraceEars(t, ids), 0);
    const std::vector<int32_t> got = Ints(ids);
    ASSERT_EQ(got.size(), 6u) << closed;
    // A triangle is listed as ear, next, previous. The previous vertex of 10 is 13 in both passes,
    // so the closing vertex 14 must be gone before the first cut.
    EXPECT_EQ(std::vector<int32_t>(got.begin(), got.begin() + 3), (std::vector<int32_t>{10, 11, 13}));
    ArrayFree(ids);
    RingFree(&t);
  }
}

TEST(TessTrace, LargeCombAndClockwiseCopiesTriangulateFully) {
  for (int32_t sense : {1, -1}) {
    SCOPED_TRACE(sense);
    const std::vector<POINT3_t> comb = Comb(500);
    // The clockwise input is the comb read backwards. Turned counter-clockwise it has the comb's
    // own order again, so the ids index comb, not pts, in both passes.
    const std::vector<POINT3_t> pts = sense > 0 ? comb : std::vector<POINT3_t>(comb.rbegin(), comb.rend());
    TRACE_t* t = TraceFromPoints(pts);
    ARRAY_t* ids = nullptr;
    ASSERT_EQ(TessTriangulateTrace(t, &ids), 0);
    ASSERT_NE(ids, nullptr);
    EXPECT_EQ(ids->count, 3 * 498);
    // Ids number the counter-clockwise copy.
    EXPECT_NEAR(TriangleArea(comb, Ints(ids), 1), Shoelace(comb), 1e-12);
    ArrayFree(ids);
    RingFree(&t);
  }
}

TEST(TessTrace, ShortAndNullInput) {
  ARRAY_t* ids = nullptr;
  TRACE_t* two = TraceFromPoints({{0, 0, 0}, {1, 0, 0}});
  // Fewer than three vertices is a success without an array, while a null trace is an error.
  EXPECT_EQ(TessTriangulateTrace(two, &ids), 0);
  EXPECT_EQ(ids, nullptr);
  EXPECT_EQ(TessTriangulateTrace(nullptr, &ids), -2);
  RingFree(&two);
}

// A ring that runs round twice has convex vertices but no ear.
std::vector<POINT3_t> Pentagram() {
  std::vector<POINT3_t> p;
  for (int32_t k = 0; k < 5; ++k) {
    // Each vertex lies two fifths of a turn past the last: 90, 234, 18, 162 and 306 degrees.
    const double a = std::numbers::pi / 2 + 2 * std::numbers::pi * (2 * k) / 5;
    p.push_back({std::cos(a), std::sin(a), 0});
  }
  return p;
}

TEST(TessTrace, SelfCrossingRingStopsWithMinusOne) {
  TRACE_t* t = TaggedTrace(Pentagram(), 0);
  ARRAY_t* ids = nullptr;
  ASSERT_EQ(ArrayCreate(sizeof(int32_t), 9, 3, &ids), 0);
  EXPECT_EQ(TessClipTraceEars(t, ids), -1);
  ArrayFree(ids);
  RingFree(&t);
}

// A sliver left of a cut cell: edges shorter than the inside test's length
// tolerance must not keep the last triangle from being cut.
TEST(TessTrace, SliverTriangleIsCut) {
  // The legs are about 1.8e-7 and 4.0e-7 long. The fourth point repeats the first, so its tag 10
  // must not show up in the result.
  TRACE_t* t = TaggedTrace({{0.17187482124291389, 0.406840337, 0},
                            {0.171875, 0.40683993619060732, 0},
                            {0.171875, 0.406840337, 0},
                            {0.17187482124291389, 0.406840337, 0}},
                           7);
  ARRAY_t* ids = nullptr;
  ASSERT_EQ(ArrayCreate(sizeof(int32_t), 3, 3, &ids), 0);
  EXPECT_EQ(TessClipTraceEars(t, ids), 0);
  EXPECT_EQ(Ints(ids), (std::vector<int32_t>{7, 8, 9}));
  ArrayFree(ids);
  RingFree(&t);
}

// The ear scan as written, one whole-ring scan per ear: the reference the
// clipper must match triangle for triangle.
int32_t ScanEars(TRACE_t* trace, ARRAY_t* ids) {
  while (RingCount(trace) > 2) {
    if (TraceIsClosedXY(trace)) {
      EXPECT_EQ(TraceRemoveClosingVertex(trace), 0);
    }
    // Dropping the closing vertex can take the ring from three vertices to two, where no triangle
    // is left.
    if (RingCount(trace) < 3) break;
    RINGNODE_t* ear = nullptr;
    // Each search starts again at the ring's first vertex. The order of the triangles depends on
    // this, so the clipper has to find the same ear from the same start.
    RINGNODE_t* p = trace->first;
    do {
      const int32_t c = TessTraceVertexConvexity(p);
      if ((c == 1 || c == 2) && TessTraceIsEar(p, trace)) ear = p;
      p = BsListNext(p);
    } while (ear == nullptr && p != trace->first);
    if (ear == nullptr) return -1;
    // The neighbours are read while the ear is still linked, and its node is released only after
    // the three ids are stored.
    for (RINGNODE_t* n : {ear, BsListNext(ear), BsListPrev(ear)}) {
      const int32_t id = TraceNodeVertex(n)->tagA;
      EXPECT_EQ(ArrayAppend(&id, ids), 0);
    }
    EXPECT_EQ(RingReleaseNode(ear, trace), 0);
  }
  return 0;
}

// Polygons where the shortcuts of the clipper could go wrong: long wiggly
// chains (a cut cell), coordinates on a coarse grid (collinear and touching
// vertices), edges parallel to the directions of the inside test's rays and
// a ring that touches itself.
std::vector<std::vector<POINT3_t>> HardPolygons() {
  std::vector<std::vector<POINT3_t>> out;
  // The fixed seed repeats the same noise from run to run.
  std::mt19937 random(66);
  std::uniform_real_distribution<double> noise(-1, 1);
  std::vector<POINT3_t> cell = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}};
  for (int32_t k = 1; k < 300; ++k) {
    const double s = 1.0 - k / 300.0;
    cell.push_back({s + 0.02 * std::sin(40 * s), s + 0.05 * std::sin(170 * s) + 0.001 * noise(random), 0});
  }
  out.push_back(cell);
  std::vector<POINT3_t> grid;
  for (int32_t k = 0; k < 200; ++k) {
    const double a = 2 * std::numbers::pi * k / 200, r = 1 + 0.4 * std::sin(9 * a) + 0.05 * noise(random);
    // Rounding to steps of 0.01 puts neighbouring vertices on common lines and can drop two of
    // them on one point.
    grid.push_back({std::round(100 * r * std::cos(a)) / 100, std::round(100 * r * std::sin(a)) / 100, 0});
  }
  out.push_back(grid);
  // Steps whose treads run at 11 degrees (the first ray) and 22 degrees.
  std::vector<POINT3_t> stairs = {{0, -1, 0}};
  POINT3_t at{0, 0, 0};
  for (int32_t k = 0; k < 80; ++k) {
    stairs.push_back(at);
    const double a = (k % 2 == 0 ? 11.0 : 22.0) * std::numbers::pi / 180;
    at = {at.x + 0.01 * std::cos(a), at.y + 0.01 * std::sin(a), 0};
    stairs.push_back(at);
    at.y -= 0.002;
  }
  stairs.push_back({at.x, -1, 0});
  // Built from the lower left over the steps to the lower right, the outline is clockwise, so it
  // is turned round here.
  std::reverse(stairs.begin(), stairs.end());
  out.push_back(stairs);
  // Two squares meeting at one corner, as one ring.
  out.push_back({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {2, 1, 0}, {2, 2, 0}, {1, 2, 0}, {1, 1, 0}, {0, 1, 0}});
  out.push_back(Pentagram());
  return out;
}

TEST(TessTrace, ClipperMatchesTheWholeRingScan) {
  for (const std::vector<POINT3_t>& polygon : HardPolygons()) {
    SCOPED_TRACE(polygon.size());
    std::vector<POINT3_t> ring = polygon;
    ring.push_back(polygon[0]);
    TRACE_t* fast = TaggedTrace(ring, 0);
    TRACE_t* scan = TaggedTrace(ring, 0);
    ARRAY_t* fastIds = nullptr;
    ARRAY_t* scanIds = nullptr;
    ASSERT_EQ(ArrayCreate(sizeof(int32_t), 30, 30, &fastIds), 0);
    ASSERT_EQ(ArrayCreate(sizeof(int32_t), 30, 30, &scanIds), 0);
    EXPECT_EQ(TessClipTraceEars(fast, fastIds), ScanEars(scan, scanIds));
    EXPECT_EQ(Ints(fastIds), Ints(scanIds));
    // Equal counts show that a clip ending in -1 gave up at the same stage as the scan.
    EXPECT_EQ(RingCount(fast), RingCount(scan));
    ArrayFree(fastIds);
    ArrayFree(scanIds);
    RingFree(&fast);
    RingFree(&scan);
  }
}

// Owns a point array and the index list 0 to n - 1, so a returned id is also a position in pts. It
// must not be copied, as both copies would free the same arrays.
struct Indexed {
  ARRAY_t* points = nullptr;
  ARRAY_t* indices = nullptr;
  explicit Indexed(const std::vector<POINT3_t>& pts) {
    // The + 1 keeps the requested size above zero for an empty list. EXPECT is used because ASSERT
    // can't return from a constructor.
    EXPECT_EQ(ArrayCreate(sizeof(POINT3_t), static_cast<int32_t>(pts.size()) + 1, 1, &points), 0);
    EXPECT_EQ(ArrayCreate(sizeof(int32_t), static_cast<int32_t>(pts.size()) + 1, 1, &indices), 0);
    for (int32_t i = 0; i < static_cast<int32_t>(pts.size()); ++i) {
      EXPECT_EQ(ArrayAppend(&pts[i], points), 0);
      EXPECT_EQ(ArrayAppend(&i, indices), 0);
    }
  }
  ~Indexed() {
    ArrayFree(points);
    ArrayFree(indices);
  }
};

TEST(TessFrame, SquareWithMidpointCutsItFirstAndListsEarsAtTheFront) {
  enum { A, M, B, C, D };
  Indexed poly({{0, 0, 0}, {0.5, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
  TESS_t* tess = nullptr;
  ASSERT_EQ(TessTriangulateIndexed(poly.points, poly.indices, &tess), 0);
  // M lies on the line from A to B. Its flat triangle M, B, A is cut first yet stands last,
  // because later ears go in front of it.
  EXPECT_EQ(Ints(tess->triangles), (std::vector<int32_t>{D, C, B, D, B, A, M, B, A}));
  EXPECT_EQ(tess->cutCount, 1);
  // The record is reused: the plain variant keeps M as a vertex of its own.
  ASSERT_EQ(TessTriangulateIndexedPlain(poly.points, poly.indices, &tess), 0);
  EXPECT_EQ(tess->triangles->count, 9);
  EXPECT_EQ(tess->cutCount, 0);
  TessFree(&tess);
  EXPECT_EQ(tess, nullptr);
}

TEST(TessFrame, PolygonsInSpaceAndBeyondTwoHundredVertices) {
  // The comb tilted into space: areas are kept by the plane frame.
  const double c = std::cos(0.7), s = std::sin(0.7);
  for (int32_t n : {12, 500}) {
    SCOPED_TRACE(n);
    std::vector<POINT3_t> flat = Comb(n), tilted;
    // A turn of 0.7 about the x axis and a lift of 3 keep lengths and vertex order, so the ids can
    // be measured on the flat comb.
    for (const POINT3_t& p : flat) tilted.push_back({p.x, p.y * c, p.y * s + 3});
    Indexed poly(tilted);
    TESS_t* tess = nullptr;
    ASSERT_EQ(TessTriangulateIndexed(poly.points, poly.indices, &tess), 0);
    EXPECT_EQ(tess->triangles->count, 3 * (n - 2));
    // Frame ears run against the polygon's sense.
    EXPECT_NEAR(TriangleArea(flat, Ints(tess->triangles), -1), -Shoelace(flat), 1e-12);
    TessFree(&tess);
  }
}

TEST(TessFrame, RingTagsAndBadInput) {
  TRACE_t* t = TaggedTrace({{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {0, 1, 0}}, 7);
  TESS_t* tess = nullptr;
  ASSERT_EQ(TessTriangulateRing(t, &tess), 0);
  for (int32_t id : Ints(tess->triangles)) EXPECT_TRUE(id >= 7 && id <= 10) << id;
  EXPECT_EQ(tess->triangles->count, 6);
  Indexed empty({});
  EXPECT_EQ(TessTriangulateIndexed(empty.points, empty.indices, &tess), -2);
  EXPECT_EQ(TessTriangulateIndexed(nullptr, empty.indices, &tess), -2);
  Indexed line({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
  // Three collinear points are complete input but span no plane, so the result is -1 rather than
  // the -2 for missing input.
  EXPECT_EQ(TessTriangulateIndexedPlain(line.points, line.indices, &tess), -1);
  TessFree(&tess);
  RingFree(&t);
}

}  // namespace
