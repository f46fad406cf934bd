/*
 * Checks the conversion of traces with arcs into chains of straight segments: into a new trace, in
 * place, over whole lists and into point arrays, with boxes in a frame and an arc placed at the
 * origin tested at the end. Inputs are small vertex lists with per-vertex flags, and results are
 * judged by vertex counts, positions and the tags that show which input record each output vertex
 * was copied from. Traces made or registered through ScopedTraces need no release in the test,
 * while lists, point arrays and the arcs at the origin are freed by hand. Tests that provoke
 * errors create a ScopedErrorRecorder before the failing calls, and simulated allocation failures
 * are switched off again before results are examined.
 */
#include "tracepolyline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "alloc.h"
#include "error_recorder.h"
#include "trace_fixture.h"
#include "tracebuild.h"
#include "tracemeasure.h"
#include "traceseg.h"
#include "vec3.h"

namespace {

// Flags a vertex that lies inside an arc. One such vertex between two plain ones gives an arc
// through three points; two in a row, with the last vertex back at the start, give a full circle.
constexpr int32_t kArc = TRACEVTX_ARC_INTERIOR;

// Vertex i carries tag A = 100 + i, so records can be traced.
TRACE_t* Tagged(ScopedTraces& traces, const std::vector<POINT3_t>& points, const std::vector<int32_t>& flags = {}) {
  TRACE_t* trace = traces.Make(points, flags);
  int32_t i = 0;
  TraceForEachVertex(trace, [&](TRACEVERTEX_t& vertex) {
    vertex.tagA = 100 + i++;
    // Or-ed in, not assigned, so that the arc flags passed to Make survive. The bit is a second
    // marker that must reach the inserted vertices too.
    vertex.flags |= TRACEVTX_SIDE2;
  });
  return trace;
}

// Comparing the whole list checks the vertex count, the order and the source of each record at
// once.
std::vector<int32_t> Tags(const TRACE_t* trace) {
  std::vector<int32_t> tags;
  TraceForEachVertex(trace, [&](const TRACEVERTEX_t& vertex) { tags.push_back(vertex.tagA); });
  return tags;
}

double Chord() {
  double chord = 0;
  // EXPECT, because the ASSERT macros return without a value and so cannot be used in a function
  // that returns one.
  EXPECT_EQ(MathGetTolerance(TOL_CHORD, &chord), 0);
  return chord;
}

// ---- TraceToPolyline -----------------------------------------------------------

// Every vertex keeps its own record; points between come from the start.
TEST(TraceToPolyline, EndVerticesKeepTheirOwnRecords) {
  ScopedTraces traces;
  TRACE_t* lines = Tagged(traces, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}});
  TRACE_t* polyline = nullptr;
  ASSERT_EQ(TraceToPolyline(0.001, lines, &polyline), 0);
  traces.Add(polyline);
  EXPECT_EQ(TracePositions(polyline).size(), 3u);
  EXPECT_EQ(Tags(polyline), (std::vector<int32_t>{100, 101, 102}));

  // A semicircle of radius 1 about (1, 0), followed by a line. Tag 101 sits on the arc's interior
  // vertex, which only defines the arc and must not appear in the output.
  TRACE_t* arc = Tagged(traces, {{0, 0, 0}, {1, 1, 0}, {2, 0, 0}, {3, 0, 0}}, {0, kArc, 0, 0});
  ASSERT_EQ(TraceToPolyline(0.001, arc, &polyline), 0);
  traces.Add(polyline);
  const std::vector<int32_t> tags = Tags(polyline);
  // At least 16 vertices for the semicircle, both its ends included, and one more for the end of
  // the line.
  ASSERT_GE(tags.size(), 17u);
  EXPECT_EQ(tags.front(), 100);
  EXPECT_EQ(tags[tags.size() - 2], 102);  // the arc's end
  EXPECT_EQ(tags.back(), 103);
  // Stops short of the last two vertices, which have tags of their own: with 17 vertices, i runs
  // from 1 to 14, leaving 15 for the arc's end and 16 for the line's end.
  for (size_t i = 1; i + 2 < tags.size(); ++i) EXPECT_EQ(tags[i], 100);
  EXPECT_EQ(TraceAnyVertexFlag(polyline, kArc), 0);
  // Inserted points copy the start's record with its other flags, so SIDE2 is on every vertex
  // while the arc flag is on none.
  EXPECT_EQ(TraceAllVerticesFlag(polyline, TRACEVTX_SIDE2), 1);
}

TEST(TraceToPolyline, PointsOnTheArcsWithinTheTolerance) {
  ScopedTraces traces;
  // A quarter arc, a line, and a clockwise circle.
  TRACE_t* trace = traces.Make({{10, 0, 1},
                                {10 * std::sqrt(0.5), 10 * std::sqrt(0.5), 1},
                                {0, 10, 1},
                                {0, 12, 1},
                                {-1, 13, 1},
                                {-1, 11, 1},
                                {0, 12, 1}},
                               {0, kArc, 0, 0, kArc, kArc, 0});
  TRACE_t* polyline = nullptr;
  ASSERT_EQ(TraceToPolyline(0.01, trace, &polyline), 0);
  traces.Add(polyline);
  EXPECT_EQ(TraceHasArcs(polyline), 0);
  for (const POINT3_t& p : TracePositions(polyline)) {
    // r1 is the distance from the quarter arc's centre at the origin, r2 the distance from the
    // circle's centre at (-1, 12). The straight piece runs along x = 0, which the third
    // alternative below admits.
    const double r1 = std::hypot(p.x, p.y), r2 = std::hypot(p.x + 1, p.y - 12);
    EXPECT_TRUE(std::fabs(r1 - 10) < 1e-9 || std::fabs(r2 - 1) < 1e-9 || p.x == 0) << p.x;
    EXPECT_EQ(p.z, 1);
  }
  // Every chord stays within the tolerance of its arc.
  const std::vector<POINT3_t> points = TracePositions(polyline);
  for (size_t i = 0; i + 1 < points.size(); ++i) {
    // A chord is farthest from its arc at its midpoint, so testing that one point bounds the whole
    // chord.
    const POINT3_t mid = Vec3Midpoint(points[i], points[i + 1]);
    const double r = std::hypot(mid.x, mid.y);
    // Picks out the chords of the quarter arc. The line's midpoint is at r = 11, and the small
    // circle comes no nearer to the origin than about 11.04, so neither is measured against radius
    // 10.
    if (r > 9 && r < 10.5) {
      // 10 - r is the height of the arc over the chord, about c * c / 80 for a chord of length c.
      // The limit of 0.01 therefore allows chords of up to about 0.89.
      EXPECT_LT(10 - r, 0.01);
    }
  }
}

TEST(TraceToPolyline, ClosedCircleAndSemicircle) {
  ScopedTraces traces;
  TRACE_t* circle = nullptr;
  const POINT3_t centre{3, 4, 5}, x{1, 0, 0}, z{0, 0, 1};
  ASSERT_EQ(TraceCreateCircle(&centre, 10, &x, &z, &circle), 0);
  traces.Add(circle);
  TRACE_t* polyline = nullptr;
  ASSERT_EQ(TraceToPolyline(0.001, circle, &polyline), 0);
  traces.Add(polyline);
  EXPECT_EQ(TraceIsClosed(polyline), 1);
  const std::vector<POINT3_t> points = TracePositions(polyline);
  // At coordinates near 13 this allows only a few units of rounding, so the last point has to land
  // on the first and not merely near it.
  EXPECT_LE(MathDistance(points.front(), points.back()), 1e-14);

  // The tolerances push the chord count against both limits. On a half circle of radius 1, 1e-6
  // would need about 1111 chords, more than the 1000 that 1001 vertices allow, while 0.1 would
  // need only 4 and 100 exceeds the radius itself.
  for (double tolerance : {1e-6, 0.1, 100.0}) {
    SCOPED_TRACE(tolerance);
    TRACE_t* half = traces.Make({{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}}, {0, kArc, 0});
    ASSERT_EQ(TraceToPolyline(tolerance, half, &polyline), 0);
    traces.Add(polyline);
    EXPECT_GE(RingCount(polyline), 16);
    EXPECT_LE(RingCount(polyline), 1001);
  }
}

TEST(TraceToPolyline, EmptyOneVertexAndClosingGaps) {
  ScopedTraces traces;
  TRACE_t* empty = nullptr;
  ASSERT_EQ(RingCreate(sizeof(TRACEVERTEX_t), &empty), 0);
  traces.Add(empty);
  TRACE_t* polyline = nullptr;
  ASSERT_EQ(TraceToPolyline(0.001, empty, &polyline), 0);
  traces.Add(polyline);
  // An empty trace is not an error: the result is an empty trace, not a null one.
  EXPECT_EQ(RingCount(polyline), 0);

  TRACE_t* dot = Tagged(traces, {{1, 2, 3}});
  ASSERT_EQ(TraceToPolyline(0.001, dot, &polyline), 0);
  traces.Add(polyline);
  // A single vertex serves as both start and end, so the polyline holds two copies of its record.
  // TraceToPointArray gives just one point for such a trace.
  EXPECT_EQ(Tags(polyline), (std::vector<int32_t>{100, 100}));

  // A closed square stays closed, with its own closing record.
  TRACE_t* square = Tagged(traces, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}});
  ASSERT_EQ(TraceToPolyline(0.001, square, &polyline), 0);
  traces.Add(polyline);
  EXPECT_EQ(Tags(polyline), (std::vector<int32_t>{100, 101, 102, 103}));
}

// A tessellation that fails ends the conversion with its code: no trace
// comes back without the arc.
TEST(TraceToPolyline, FailuresAreReturned) {
  ScopedTraces traces;
  ScopedErrorRecorder errors;
  // A circle through three collinear points cannot be tessellated.
  TRACE_t* flat = traces.Make({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 0, 0}}, {0, kArc, kArc, 0});
  TRACE_t* polyline = nullptr;
  EXPECT_EQ(TraceToPolyline(0.001, flat, &polyline), -12);
  EXPECT_EQ(polyline, nullptr);
  EXPECT_EQ(errors.Codes().back(), -12);

  TRACE_t* arc = traces.Make({{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}}, {0, kArc, 0});
  // Lets the nth allocation fail. Success is accepted as well, since n may lie beyond the last
  // allocation the conversion makes; its result must then be registered for release.
  for (int64_t n = 1; n <= 6; ++n) {
    AllocFailAt(n);
    const int32_t status = TraceToPolyline(0.001, arc, &polyline);
    // Switched off at once, so that the bookkeeping and checks below cannot run into the simulated
    // failure.
    AllocFailAt(0);
    if (status == 0) {
      traces.Add(polyline);
    } else {
      EXPECT_EQ(status, -7);
      EXPECT_EQ(polyline, nullptr);
    }
  }
  // A null trace and a null output pointer have different codes here. The list and point array
  // forms answer -2 to a null input instead.
  EXPECT_EQ(TraceToPolyline(0.001, nullptr, &polyline), -9);
  EXPECT_EQ(TraceToPolyline(0.001, arc, nullptr), -2);
}

// ---- Lists ---------------------------------------------------------------------

TEST(TraceListToPolylines, CopiesNodesAndStopsAtTheFirstFailure) {
  TRACELISTNODE_t* list = nullptr;
  // No pointer to the new trace is kept: it belongs to the list and is released by TraceListFree.
  ASSERT_EQ(TraceListAppendTrace(TraceFromPoints({{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}}, {0, kArc, 0}), &list), 0);
  ASSERT_EQ(TraceListAppendTrace(TraceFromPoints({{0, 0, 0}, {5, 0, 0}}), &list), 0);
  // Values other than zero, so that a node whose fields were not copied would show up.
  list->id = 77;
  list->tag = 5;
  list->data[3] = 9;
  TRACELISTNODE_t* polylines = nullptr;
  ASSERT_EQ(TraceListToPolylines(0.001, list, &polylines), 0);
  ASSERT_EQ(TraceListCount(polylines), 2);
  EXPECT_EQ(polylines->id, 77);
  EXPECT_EQ(polylines->tag, 5);
  EXPECT_EQ(polylines->data[3], 9);
  EXPECT_EQ(TraceHasArcs(polylines->trace), 0);
  EXPECT_GE(RingCount(polylines->trace), 16);
  // The copy has a trace of its own, so freeing the polylines leaves the input list usable for the
  // calls below.
  EXPECT_NE(polylines->trace, list->trace);
  TraceListFree(&polylines);

  ScopedErrorRecorder errors;
  ASSERT_EQ(
      TraceListAppendTrace(TraceFromPoints({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 0, 0}}, {0, kArc, kArc, 0}), &list),
      0);
  // The first two nodes convert and the third fails, yet nothing is handed out: the copying form
  // gives the whole list or none of it.
  EXPECT_EQ(TraceListToPolylines(0.001, list, &polylines), -12);
  EXPECT_EQ(polylines, nullptr);
  EXPECT_EQ(TraceListToPolylines(0.001, nullptr, &polylines), -2);

  // In place: the nodes before the failing one are converted, it keeps its
  // trace, and traces without arcs stay the same objects.
  TRACE_t* lineTrace = BsListNext(list)->trace;
  TRACE_t* flatCircle = BsListPrev(list)->trace;
  // Unlike the copying form, this one does not undo its work on failure, so after -12 a caller
  // holds a list that is partly converted.
  EXPECT_EQ(TraceListArcsToLines(0.001, &list), -12);
  EXPECT_EQ(TraceHasArcs(list->trace), 0);
  EXPECT_EQ(BsListNext(list)->trace, lineTrace);
  EXPECT_EQ(BsListPrev(list)->trace, flatCircle);
  EXPECT_EQ(TraceListArcsToLines(0.001, nullptr), -2);
  TraceListFree(&list);
}

TEST(TraceListToPolylinesKeepAxisArcs, ListForm) {
  TRACELISTNODE_t* list = nullptr;
  ASSERT_EQ(TraceListAppendTrace(TraceFromPoints({{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}}, {0, kArc, 0}), &list), 0);
  list->id = 3;
  TRACELISTNODE_t* out = nullptr;
  ASSERT_EQ(TraceListToPolylinesKeepAxisArcs(0.001, list, &out), 0);
  ASSERT_EQ(TraceListCount(out), 1);
  EXPECT_EQ(out->id, 3);
  // The semicircle lies in the plane z = 0, so it stays an arc of three vertices instead of
  // becoming 16 or more.
  EXPECT_EQ(RingCount(out->trace), 3);
  TraceListFree(&out);
  TraceListFree(&list);
}

// ---- In place ------------------------------------------------------------------

TEST(TraceArcsToLinesInPlace, InnerPointsWithRadialVectors) {
  ScopedTraces traces;
  TRACE_t* lines = Tagged(traces, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}});
  ASSERT_EQ(TraceArcsToLinesInPlace(0.001, lines), 0);
  EXPECT_EQ(Tags(lines), (std::vector<int32_t>{100, 101, 102}));

  // A line, then a circle of radius 2 about (3, 0) from (1, 0), then a line.
  TRACE_t* trace =
      Tagged(traces, {{0, 0, 0}, {1, 0, 0}, {4, std::sqrt(3.0), 0}, {4, -std::sqrt(3.0), 0}, {1, 0, 0}, {0, -1, 0}},
             {0, 0, kArc, kArc, 0, 0});
  // A marker no computed vector could match, as the radial vectors written to the inner points
  // have length 1. It shows whether the circle's start is overwritten.
  TraceVertexAtIndex(trace, 1)->vectorA = {7, 7, 7};
  ASSERT_EQ(TraceArcsToLinesInPlace(0.001, trace), 0);
  EXPECT_EQ(TraceHasArcs(trace), 0);
  const std::vector<int32_t> tags = Tags(trace);
  const int32_t count = RingCount(trace);
  ASSERT_GT(count, 16);
  EXPECT_EQ(tags[0], 100);
  EXPECT_EQ(tags[1], 101);
  // The circle's end directly follows the inserted points; the two interior vertices, tags 102 and
  // 103, are gone.
  EXPECT_EQ(tags[count - 2], 104);
  EXPECT_EQ(tags[count - 1], 105);
  const TRACEVERTEX_t* start = TraceVertexAtIndex(trace, 1);
  EXPECT_EQ(start->vectorA.x, 7);  // start and end records stay as they were
  // Covers the inserted points only: indices 0 and 1 are the first line's ends, and the last two
  // are the circle's end and the final line's end.
  for (int32_t i = 2; i < count - 2; ++i) {
    const TRACEVERTEX_t* vertex = TraceVertexAtIndex(trace, i);
    EXPECT_EQ(vertex->tagA, 101);
    EXPECT_EQ(vertex->flags & kArc, 0);
    EXPECT_NEAR(std::hypot(vertex->x - 3, vertex->y), 2, 1e-9);
    // vectorA is the unit vector from the centre (3, 0) outwards: a point at (5, 0) would get (1,
    // 0). The rest of the record is copied from the circle's start.
    EXPECT_NEAR(vertex->vectorA.x, (vertex->x - 3) / 2, 1e-9);
    EXPECT_NEAR(vertex->vectorA.y, vertex->y / 2, 1e-9);
  }
}

TEST(TraceArcsToLinesInPlace, AFailingArcStaysAsItWas) {
  ScopedTraces traces;
  ScopedErrorRecorder errors;
  TRACE_t* trace = traces.Make({{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {-2, 0, 0}, {-3, 0, 0}}, {0, kArc, 0, kArc, 0});
  EXPECT_EQ(TraceArcsToLinesInPlace(0.001, trace), -12);  // the second arc is straight
  // The first arc has already been replaced when the second fails, so one of the two remains and
  // the trace is left partly converted.
  EXPECT_EQ(TraceArcSegmentCount(trace), 1);
  const std::vector<POINT3_t> points = TracePositions(trace);
  // The vertex before the last is the interior vertex of the failing arc, still in its place.
  EXPECT_EQ(points[points.size() - 2].x, -2);
  EXPECT_EQ(TraceArcsToLinesInPlace(0.001, nullptr), -9);

  TRACE_t* arc = traces.Make({{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}}, {0, kArc, 0});
  // Each round works on the same trace, so a failed round must leave it whole for the next. Once a
  // round succeeds no arc is left, and later rounds have nothing to convert.
  for (int64_t n = 1; n <= 8; ++n) {
    AllocFailAt(n);
    const int32_t status = TraceArcsToLinesInPlace(0.001, arc);
    AllocFailAt(0);
    if (status < 0) {
      EXPECT_EQ(status, -7);
      EXPECT_EQ(RingCount(arc), 3);
      EXPECT_EQ(TraceArcSegmentCount(arc), 1);
    }
  }
}

// ---- Keeping axis-plane arcs ---------------------------------------------------

TEST(TraceToPolylineKeepAxisArcs, KeepsArcsInCoordinatePlanes) {
  ScopedTraces traces;
  struct KeepCase {
    std::string name;
    std::vector<POINT3_t> points;
    std::vector<int32_t> flags;
    bool kept;
  };
  // Puts (0, h, h) at distance 1 from the origin, making the tilted case a true semicircle in the
  // plane y = z.
  const double h = std::sqrt(0.5);
  // The kept arcs have one constant coordinate, z = 2 and y = 3: the plane need only be parallel
  // to a coordinate plane, not pass through the origin.
  const std::vector<KeepCase> cases = {
      {"horizontal", {{1, 0, 2}, {0, 1, 2}, {-1, 0, 2}}, {0, kArc, 0}, true},
      {"vertical", {{1, 3, 0}, {0, 3, 1}, {-1, 3, 0}}, {0, kArc, 0}, true},
      {"tilted by 45 degrees", {{1, 0, 0}, {0, h, h}, {-1, 0, 0}}, {0, kArc, 0}, false},
  };
  for (const KeepCase& c : cases) {
    SCOPED_TRACE(c.name);
    TRACE_t* trace = traces.Make(c.points, c.flags);
    TRACE_t* out = nullptr;
    ASSERT_EQ(TraceToPolylineKeepAxisArcs(0.001, trace, &out), 0);
    traces.Add(out);
    if (c.kept) {
      EXPECT_EQ(RingCount(out), 3);
      EXPECT_EQ(TraceVertexAtIndex(out, 1)->flags, kArc);
    } else {
      EXPECT_GE(RingCount(out), 16);
      EXPECT_EQ(TraceHasArcs(out), 0);
    }
  }
  // Lines keep their records; a closed input stays closed.
  TRACE_t* square = Tagged(traces, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}});
  TRACE_t* out = nullptr;
  ASSERT_EQ(TraceToPolylineKeepAxisArcs(0.001, square, &out), 0);
  traces.Add(out);
  EXPECT_EQ(Tags(out), (std::vector<int32_t>{100, 101, 102, 103}));
  EXPECT_EQ(TraceIsClosed(out), 1);
}

// ---- Point arrays --------------------------------------------------------------

TEST(TraceToPointArray, PointsWithoutRepeats) {
  ScopedTraces traces;
  TRACE_t* trace = traces.Make({{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {3, 0, 0}, {4, 0, 0}}, {0, 0, kArc, 0, 0});
  // Starting from null makes the call create the array; the second call below passes the same
  // array in again.
  ARRAY_t* points = nullptr;
  ASSERT_EQ(TraceToPointArray(0.001, trace, &points), 0);
  ASSERT_NE(points, nullptr);
  const POINT3_t* p = static_cast<const POINT3_t*>(points->data);
  // At least 16 points for the arc from x = 1 to x = 3, its ends included, plus the outer ends of
  // the two lines.
  EXPECT_GE(points->count, 18);
  EXPECT_EQ(p[0].x, 0);
  EXPECT_EQ(p[1].x, 1);
  EXPECT_EQ(p[points->count - 2].x, 3);
  EXPECT_EQ(p[points->count - 1].x, 4);
  // The point where a line meets the arc belongs to both segments but must be written only once.
  for (int32_t i = 0; i + 1 < points->count; ++i) EXPECT_GT(MathDistance(p[i], p[i + 1]), 1e-9);
  // An existing array is cleared first.
  TRACE_t* dot = traces.Make({{7, 7, 7}});
  ASSERT_EQ(TraceToPointArray(0.001, dot, &points), 0);
  EXPECT_EQ(points->count, 1);
  ArrayFree(points);
  ScopedErrorRecorder errors;
  EXPECT_EQ(TraceToPointArray(0.001, nullptr, &points), -2);
  EXPECT_EQ(TraceToPointArray(0.001, trace, nullptr), -2);
  // Null again, so that the last check shows a failed call hands out no array.
  points = nullptr;
  TRACE_t* flat = traces.Make({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {0, 0, 0}}, {0, kArc, kArc, 0});
  EXPECT_EQ(TraceToPointArray(0.001, flat, &points), -12);
  EXPECT_EQ(points, nullptr);
}

// ---- Boxes in frames -----------------------------------------------------------

TEST(TraceGetBoxInFrame, VertexBoxAndRotatedFrame) {
  ScopedTraces traces;
  TRACE_t* trace = traces.Make({{1, 2, 3}, {5, 3, -1}, {2, 9, 0}});
  BOX_t box{};
  // Without a frame the box is in world coordinates. It starts as all zeros, so minX = 1 and minY
  // = 2 below show that it is replaced and not widened, which would have kept 0.
  TraceGetBoxInFrame(nullptr, trace, &box);
  EXPECT_EQ(box.minX, 1);
  EXPECT_EQ(box.maxX, 5);
  EXPECT_EQ(box.minY, 2);
  EXPECT_EQ(box.maxY, 9);
  EXPECT_EQ(box.minZ, -1);
  EXPECT_EQ(box.maxZ, 3);
  // A frame turned by 90 degrees about Z exchanges the x and y extents.
  const FRAME_t turned{{0, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
  BOX_t local{};
  TraceGetBoxInFrame(&turned, trace, &local);
  // World y runs from 2 to 9, which gives the local x extent of 7; world x from 1 to 5 gives 4 in
  // y. Only extents are compared, since the turn also reverses a sign: local y runs from -5 to -1.
  EXPECT_NEAR(local.maxX - local.minX, 7, 1e-12);
  EXPECT_NEAR(local.maxY - local.minY, 4, 1e-12);
  EXPECT_NEAR(local.maxZ - local.minZ, 4, 1e-12);
  // A null trace leaves the box as it was.
  TraceGetBoxInFrame(nullptr, nullptr, &box);
  EXPECT_EQ(box.maxY, 9);
}

// The box holds the whole arc, not only its tessellation points, and is not
// much larger.
TEST(TraceGetBoxInFrame, ArcsLieInsideTheirBox) {
  // A fixed seed, so that a failing round can be run again. Braced initialisers are evaluated from
  // left to right, which keeps the order of the draws fixed.
  std::mt19937 random(9);
  std::uniform_real_distribution<double> coordinate(-20.0, 20.0);
  const double chord = Chord();
  for (int32_t round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    ScopedTraces traces;
    const POINT3_t p0{coordinate(random), coordinate(random), coordinate(random)};
    const POINT3_t p1{coordinate(random), coordinate(random), coordinate(random)};
    // Odd rounds put the arc's start and end at the same height. The frame turns about Z only, so
    // they are level in the frame too.
    const POINT3_t p2{coordinate(random), coordinate(random), round % 2 ? p0.z : coordinate(random)};
    TRACE_t* trace = traces.Make({p0, p1, p2}, {0, kArc, 0});
    const double angle = coordinate(random);
    const FRAME_t frame{
        {1, 2, 3}, {std::cos(angle), std::sin(angle), 0}, {-std::sin(angle), std::cos(angle), 0}, {0, 0, 1}};
    BOX_t box{};
    TraceGetBoxInFrame(&frame, trace, &box);
    ASSERT_EQ(BoxIsSet(&box), 1);
    RINGNODE_t* cursor = nullptr;
    TRACESEG_t seg{};
    ASSERT_TRUE(TraceNextSegment(trace, &cursor, &seg));
    BOX_t exact{};
    // A box of zeros would contain the frame's origin and could be larger than the arc, so it has
    // to be emptied before points are added.
    BoxInitEmpty(&exact);
    // Both ends are included. Neighbouring samples are at most 2 pi / 20000 apart in angle, so the
    // sampled box falls short of the true one by no more than about 1.3e-8 of the radius.
    for (int32_t i = 0; i <= 20000; ++i) {
      POINT3_t world{};
      ASSERT_EQ(TraceSegPointAt(&seg, i / 20000.0, &world, nullptr), 0);
      const POINT3_t local = Vec3WorldPointToFrame(frame, world);
      BoxAddPoint(&local, &exact);
    }
    const double slack = 1e-9;
    // These six checks make the box contain every sample, with the slack covering rounding only.
    EXPECT_LE(box.minX, exact.minX + slack);
    EXPECT_GE(box.maxX, exact.maxX - slack);
    EXPECT_LE(box.minY, exact.minY + slack);
    EXPECT_GE(box.maxY, exact.maxY - slack);
    EXPECT_LE(box.minZ, exact.minZ + slack);
    EXPECT_GE(box.maxZ, exact.maxZ - slack);
    // The opposite direction, tried on two of the sides: the box may exceed the sampled arc by at
    // most ten chord tolerances.
    EXPECT_GE(box.minX, exact.minX - 10 * chord);
    EXPECT_LE(box.maxY, exact.maxY + 10 * chord);
  }
}

TEST(TraceListGetBoxInFrame, UnionOfTheTraces) {
  TRACELISTNODE_t* list = nullptr;
  ASSERT_EQ(TraceListAppendTrace(TraceFromPoints({{0, 0, 0}, {1, 1, 1}}), &list), 0);
  ASSERT_EQ(TraceListAppendTrace(TraceFromPoints({{-4, 3, 0}, {-3, 7, 2}}), &list), 0);
  BOX_t box{};
  ASSERT_EQ(TraceListGetBoxInFrame(nullptr, list, &box), 0);
  // Both traces have to contribute: minX comes from the second and maxX from the first.
  EXPECT_EQ(box.minX, -4);
  EXPECT_EQ(box.maxX, 1);
  EXPECT_EQ(box.maxY, 7);
  EXPECT_EQ(box.maxZ, 2);
  ScopedErrorRecorder errors;
  EXPECT_EQ(TraceListGetBoxInFrame(nullptr, nullptr, &box), -9);
  EXPECT_EQ(TraceListGetBoxInFrame(nullptr, list, nullptr), -2);
  TraceListFree(&list);
}

// ---- The canonical arc ---------------------------------------------------------

TEST(TraceCreateArcAtOrigin, RadiusAndSweepOfTheArc) {
  struct OriginCase {
    std::string name;
    double startAngle, endAngle;
    int32_t clockwise;
    double sweep;
  };
  // The sweep is written out as the positive angle travelled, whichever way the arc turns. From
  // 5.5 through zero to 0.5 it is 0.5 + 6.283 - 5.5, about 1.283.
  const std::vector<OriginCase> cases = {
      {"quarter", 0.0, MATH_PI / 2, 0, MATH_PI / 2},
      {"clockwise quarter", MATH_PI / 2, 0.0, 1, MATH_PI / 2},
      // The angle range passes through 0: the arc is the short one.
      {"through zero", 5.5, 0.5, 0, 0.5 + MATH_TWO_PI - 5.5},
  };
  const POINT3_t centre{10, 20, 30};
  for (const OriginCase& c : cases) {
    SCOPED_TRACE(c.name);
    const double r = 3;
    const POINT3_t start{centre.x + r * std::cos(c.startAngle), centre.y + r * std::sin(c.startAngle), 30};
    const POINT3_t end{centre.x + r * std::cos(c.endAngle), centre.y + r * std::sin(c.endAngle), 30};
    TRACE_t* arc = nullptr;
    ASSERT_EQ(TraceCreateArcAtOrigin(&centre, &start, &end, r, c.clockwise, &arc), 0);
    ASSERT_EQ(RingCount(arc), 3);
    const TRACEVERTEX_t* first = TraceVertexAtIndex(arc, 0);
    const TRACEVERTEX_t* middle = TraceVertexAtIndex(arc, 1);
    const TRACEVERTEX_t* last = TraceVertexAtIndex(arc, 2);
    // Exact, not near: the result starts on the positive x axis at distance r, whatever the start
    // angle of the input.
    EXPECT_EQ(first->x, r);
    EXPECT_EQ(first->y, 0);
    EXPECT_EQ(middle->flags, kArc);
    // The result runs clockwise from there for either input direction, so its angles are negative.
    // A quarter has its middle at -pi / 4 and its end at -pi / 2, well inside the range of atan2.
    EXPECT_NEAR(std::atan2(middle->y, middle->x), -c.sweep / 2, 1e-12);
    EXPECT_NEAR(std::atan2(last->y, last->x), -c.sweep, 1e-12);
    EXPECT_NEAR(std::hypot(last->x, last->y), r, 1e-12);
    double length = 0;
    ASSERT_EQ(TraceLength(arc, &length), 0);
    // Checks the arc as a whole: with radius 3 a quarter is 4.712 long, whereas an arc taken the
    // long way round would measure 14.137.
    EXPECT_NEAR(length, r * c.sweep, 1e-9);
    RingFree(&arc);
  }
  ScopedErrorRecorder errors;
  TRACE_t* arc = nullptr;
  // Start and end coincide with the centre, so neither gives a direction from which an angle could
  // be taken.
  EXPECT_EQ(TraceCreateArcAtOrigin(&centre, &centre, &centre, 3, 0, &arc), -3);
  EXPECT_EQ(arc, nullptr);
}

}  // namespace
