/*
 * Tests the location of points against traces, which are runs of lines and arcs: whether a point
 * lies inside, outside or on a trace, on which side of it, whether one trace lies within another,
 * and how to find some point inside. Small shape builders feed point lists to ScopedTraces, and
 * the tests query the resulting traces. Expected answers come from hand-made tables, from an
 * independent even-odd count, or from TracePointInside, which serves as the reference for the
 * variant with a given box and for the prepared locator. Location answers are 1 for inside, 0 for
 * outside and -1 for on the trace, while the return value carries the status. The random tests use
 * fixed seeds, so a failing shape comes back on the next run.
 */
#include "tracelocate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "alloc.h"
#include "alloc_fixture.h"
#include "box.h"
#include "cvx.h"
#include "error_recorder.h"
#include "mathutil.h"
#include "matrix.h"
#include "tolerance.h"
#include "trace_fixture.h"
#include "tracebuild.h"
#include "tracemeasure.h"
#include "vec3.h"

namespace {

// The flag goes on the middle one of three vertices, which makes them one arc: {5,0}, {0,5},
// {-5,0} with flags 0, kArc, 0 is the upper half circle of radius 5, not two lines.
constexpr int32_t kArc = TRACEVTX_ARC_INTERIOR;

// Runs counter-clockwise and repeats its first corner at the end, which closes it. The side tests
// rely on this direction: the interior lies on the left of every edge.
std::vector<POINT3_t> Square(double side) {
  return {{0, 0, 0}, {side, 0, 0}, {side, side, 0}, {0, side, 0}, {0, 0, 0}};
}

// The C shape: a bar of height 1 at the bottom and top, joined on the left,
// open to the right; its first edge is the inner edge of the lower bar.
std::vector<POINT3_t> CShape() {
  return {{10, 1, 0}, {1, 1, 0}, {1, 9, 0}, {10, 9, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}, {10, 0, 0}, {10, 1, 0}};
}

int32_t Locate(const POINT3_t& p, const TRACE_t* trace) {
  // 7 is none of the answers -1, 0 and 1, so an output that was never written shows up as a
  // mismatch in the caller.
  int32_t location = 7;
  EXPECT_EQ(TracePointInside(&p, trace, &location), 0);
  return location;
}

// Even-odd rule by a horizontal ray, for polygons and points in general
// position.
int32_t EvenOdd(const POINT3_t& p, const std::vector<POINT3_t>& polygon) {
  bool inside = false;
  // Edges are the pairs of neighbouring points, so the polygon has to end with a copy of its first
  // point; otherwise the closing edge would be missing from the count.
  for (size_t i = 0; i + 1 < polygon.size(); ++i) {
    const POINT3_t& a = polygon[i];
    const POINT3_t& b = polygon[i + 1];
    // A corner level with p counts as not above it, so a crossing at a shared corner is counted
    // for one edge only. Level edges never pass this test, which also keeps the division below
    // away from zero.
    if ((a.y > p.y) != (b.y > p.y)) {
      const double x = a.x + (p.y - a.y) * (b.x - a.x) / (b.y - a.y);
      // Only crossings to the right of p toggle. For the 10 x 10 square and p = (5, 5), the right
      // edge gives x = 10 and toggles, the left edge gives x = 0 and does not, so p is inside.
      if (x > p.x) inside = !inside;
    }
  }
  return inside ? 1 : 0;
}

// A closed star-shaped polygon round the origin with random radii.
std::vector<POINT3_t> RandomStar(std::mt19937& random, int32_t count) {
  std::uniform_real_distribution<double> radius(3.0, 10.0), jitter(-0.3, 0.3);
  std::vector<POINT3_t> points;
  for (int32_t i = 0; i < count; ++i) {
    // Each angle stays between 0.2 and 0.8 of its own sector, so the angles strictly increase and
    // the edges cannot cross. With 5 corners, the fewest used here, neighbours are at most 1.6 *
    // 72 = 115.2 degrees apart, below 180, so the origin stays inside.
    const double angle = (i + 0.5 + jitter(random)) * MATH_TWO_PI / count;
    const double r = radius(random);
    points.push_back({r * std::cos(angle), r * std::sin(angle), 0.0});
  }
  points.push_back(points.front());
  return points;
}

// The convex polygon with an edge parallel to each of the 36 ray directions.
std::vector<POINT3_t> AllRayDirectionsPolygon() {
  std::vector<double> angles;
  for (int32_t k = 1; k <= 36; ++k) {
    // 11 and 180 have no common factor, so the 36 remainders all differ; k = 17, for instance,
    // gives 187 - 180 = 7 degrees. Adding the opposite direction as well makes the 72 unit edges
    // cancel out, which is what closes the polygon.
    const double degrees = std::fmod(11.0 * k, 180.0);
    angles.push_back(degrees);
    angles.push_back(degrees + 180.0);
  }
  // Laying the edges in order of rising angle turns the outline steadily to the left, which makes
  // it convex and counter-clockwise.
  std::sort(angles.begin(), angles.end());
  std::vector<POINT3_t> polygon{{0, 0, 0}};
  for (double degrees : angles) {
    const double a = degrees * MATH_PI / 180.0;
    polygon.push_back({polygon.back().x + std::cos(a), polygon.back().y + std::sin(a), 0.0});
  }
  // The sum of the unit edges returns to the start only up to rounding, so the last point is
  // replaced by an exact copy of the first.
  polygon.back() = polygon.front();
  return polygon;
}

// ---- TracePointInside --------------------------------------------------------

struct LocateCase {
  // One row of a table: the name labels a failure, and expected is 1 inside, 0 outside, -1 on the
  // trace.
  std::string name;
  POINT3_t point;
  int32_t expected;
};

TEST(TracePointInside, SquareTable) {
  ScopedTraces traces;
  const TRACE_t* square = traces.Make(Square(10));
  // The point 1e-13 beyond the right edge must give 0 and not -1: being very close to an edge does
  // not put a point on the trace once it is outside the box. The last row has z = 100 because
  // location works in plan view.
  const std::vector<LocateCase> cases = {
      {"on an edge", {5, 0, 0}, -1},
      {"at a vertex", {10, 10, 0}, -1},
      {"centre", {5, 5, 0}, 1},
      {"near a corner inside", {9.999, 0.001, 0}, 1},
      {"outside the box", {11, 5, 0}, 0},
      {"just outside the box", {10 + 1e-13, 5, 0}, 0},
      {"z does not matter", {5, 5, 100}, 1},
  };
  for (const LocateCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Locate(c.point, square), c.expected);
  }
}

TEST(TracePointInside, DiamondRayThroughVertexIsAbandoned) {
  ScopedTraces traces;
  const TRACE_t* diamond = traces.Make({{5, 0, 0}, {10, 5, 0}, {5, 10, 0}, {0, 5, 0}, {5, 0, 0}});
  // The first ray (11 degrees) from p passes through the vertex (10, 5).
  const double angle = 0.19198621771937627;
  // Steps back 4 from the vertex (10, 5) along the ray, which gives about (6.07, 4.24), well
  // inside the diamond. The end 40 further on lies beyond the whole shape, so the ray is sure to
  // leave it.
  const POINT3_t p{10 - 4 * std::cos(angle), 5 - 4 * std::sin(angle), 0};
  const POINT3_t rayEnd{p.x + 40 * std::cos(angle), p.y + 40 * std::sin(angle), 0};
  // A null cursor starts the walk at the first segment; TraceNextSegment moves it on and ends the
  // loop when no segment is left.
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t seg{};
  int32_t anyDegenerate = 0;
  while (TraceNextSegment(diamond, &cursor, &seg)) {
    int32_t count = 0, degenerate = 0, location = 0;
    EXPECT_EQ(TraceSegCrossRay(&p, &rayEnd, &seg, &count, &degenerate, &location), 0);
    anyDegenerate |= degenerate;
  }
  EXPECT_EQ(anyDegenerate, 1);
  // The first ray is useless here, as just shown, so the right answer proves that the location
  // goes on to another way of deciding.
  EXPECT_EQ(Locate(p, diamond), 1);
  // The mirrored point beyond the vertex has x of about 13.93, past the diamond's largest x of 10.
  EXPECT_EQ(Locate({10 + 4 * std::cos(angle), 5 + 4 * std::sin(angle), 0}, diamond), 0);
}

TEST(TracePointInside, CirclesAndArcs) {
  ScopedTraces traces;
  TRACE_t* circle = nullptr;
  const POINT3_t centre{0, 0, 0}, x{1, 0, 0}, z{0, 0, 1};
  ASSERT_EQ(TraceCreateCircle(&centre, 5.0, &x, &z, &circle), 0);
  traces.Add(circle);
  // A D: the upper half circle from (5, 0) over (0, 5) to (-5, 0), closed by
  // the diameter.
  const TRACE_t* d = traces.Make({{5, 0, 0}, {0, 5, 0}, {-5, 0, 0}, {5, 0, 0}}, {0, kArc, 0, 0});
  // (4.9, 4.9) is about 6.93 from the centre and thus outside the circle, yet within its 5 x 5
  // half box, so the box alone cannot settle it. (4.9, 0.5) is about 4.92 from the centre and just
  // inside.
  const std::vector<LocateCase> circleCases = {
      {"inside", {1, 1, 0}, 1},
      {"inside near the rim", {4.9, 0.5, 0}, 1},
      {"outside, inside the box", {4.9, 4.9, 0}, 0},
      {"on the start vertex", {5, 0, 0}, -1},
      {"outside the box", {0, 6, 0}, 0},
  };
  for (const LocateCase& c : circleCases) {
    SCOPED_TRACE("circle " + c.name);
    EXPECT_EQ(Locate(c.point, circle), c.expected);
  }
  // (4.5, 4.5) lies within the box but about 6.36 from the arc's centre, so it tests the curve and
  // not the box. The closing diameter is an ordinary line, and a point on it gives -1.
  const std::vector<LocateCase> dCases = {
      {"inside", {0, 2, 0}, 1},
      {"below the diameter", {0, -0.5, 0}, 0},
      {"beside the arc", {4.5, 4.5, 0}, 0},
      {"on the diameter", {1, 0, 0}, -1},
  };
  for (const LocateCase& c : dCases) {
    SCOPED_TRACE("D " + c.name);
    EXPECT_EQ(Locate(c.point, d), c.expected);
  }
}

TEST(TracePointInside, RandomStarsMatchEvenOdd) {
  std::mt19937 random(1913);
  // Coordinates reach to 11 while the corners lie at most 10 from the origin, so points fall
  // inside the star, in its notches and beyond it.
  std::uniform_real_distribution<double> coordinate(-11.0, 11.0);
  for (int32_t shape = 0; shape < 30; ++shape) {
    const std::vector<POINT3_t> polygon = RandomStar(random, 5 + shape);
    ScopedTraces traces;
    const TRACE_t* trace = traces.Make(polygon);
    for (int32_t i = 0; i < 100; ++i) {
      const POINT3_t p{coordinate(random), coordinate(random), 0.0};
      // EvenOdd never answers -1, so this comparison holds only for points that do not lie on the
      // outline, which random coordinates provide.
      ASSERT_EQ(Locate(p, trace), EvenOdd(p, polygon)) << shape << " " << p.x << " " << p.y;
    }
  }
}

// A convex polygon with an edge parallel to every one of the 36 ray
// directions, so that every ray is abandoned: the winding number decides.
TEST(TracePointInside, EveryRayAbandoned) {
  const std::vector<POINT3_t> polygon = AllRayDirectionsPolygon();
  ScopedTraces traces;
  const TRACE_t* trace = traces.Make(polygon);

  // The precondition: from the centre, every ray meets a parallel edge.
  POINT3_t centre{0, 0, 0};
  // The closing point repeats the first corner, so it is left out of both the sum and the divisor;
  // counting it twice would pull the average towards that corner.
  for (size_t i = 0; i + 1 < polygon.size(); ++i) {
    centre.x += polygon[i].x / (polygon.size() - 1);
    centre.y += polygon[i].y / (polygon.size() - 1);
  }
  const POINT3_t zAxis{0, 0, 1};
  MATRIX3_t rotation{};
  Mat3RotationCosSin(std::cos(0.19198621771937627), std::sin(0.19198621771937627), &zAxis, &rotation);
  POINT3_t d{1, 0, 0};
  for (int32_t ray = 0; ray < 36; ++ray) {
    // The direction is turned before it is used, so the first ray points at 11 degrees and not at
    // 0. Both new components are computed from the old d before the assignment, so the turned x
    // does not leak into y.
    d = {rotation.m[0] * d.x + rotation.m[1] * d.y, rotation.m[3] * d.x + rotation.m[4] * d.y, 0};
    const POINT3_t end{centre.x + 100 * d.x, centre.y + 100 * d.y, 0};
    bool abandoned = false;
    RINGNODE_t* cursor = nullptr;
    TRACESEG_t seg{};
    while (TraceNextSegment(trace, &cursor, &seg)) {
      int32_t count = 0, degenerate = 0, location = 0;
      EXPECT_GE(TraceSegCrossRay(&centre, &end, &seg, &count, &degenerate, &location), 0);
      // One parallel edge is enough to give up a ray, so the marks of all segments are merged.
      abandoned |= degenerate != 0;
    }
    ASSERT_TRUE(abandoned) << ray;
  }

  EXPECT_EQ(Locate(centre, trace), 1);
  EXPECT_EQ(Locate({centre.x + 3, centre.y + 2, 0}, trace), 1);
  EXPECT_EQ(Locate(polygon[1], trace), -1);
  // Outside near a corner of the box, where the polygon is rounded off.
  BOX_t box{};
  BoxInitEmpty(&box);
  for (const POINT3_t& p : polygon) BoxAddPoint(&p, &box);
  // These points are within the box, so they cannot be rejected by it and have to be found outside
  // by the same fallback as the inside points.
  EXPECT_EQ(Locate({box.minX + 0.05, box.minY + 0.05, 0}, trace), 0);
  EXPECT_EQ(Locate({box.maxX - 0.05, box.maxY - 0.05, 0}, trace), 0);
}

// A ray passes over lines that surely miss it without intersecting them:
// every line must count, abandon the ray or stop on the point exactly as
// the intersection of the two says.
TEST(TraceSegCrossRay, LinesAnswerAsTheirIntersection) {
  auto intersected = [](const POINT3_t& p, const POINT3_t& end, const TRACESEG_t& seg, int32_t* count,
                        int32_t* degenerate, int32_t* location) {
    *degenerate = 0;
    // Heights are dropped because the ray test works in plan view; a difference in z would
    // otherwise change the intersection.
    const POINT3_t a{seg.vtx0->x, seg.vtx0->y, 0}, b{seg.vtx1->x, seg.vtx1->y, 0};
    POINT3_t hit{}, hit2{};
    double t = 0, u = 0, t2 = 0, u2 = 0;
    int32_t status = 0;
    ASSERT_EQ(CvxIntersectSegments(&p, &end, &a, &b, &hit, &t, &u, &hit2, &t2, &u2, &status), 0);
    // A line parallel to the ray, or lying on it, has no single crossing to count, so the ray is
    // given up with neither a count nor a location.
    if (status == CVX_PARALLEL || status == CVX_OVERLAP) {
      *degenerate = 1;
      return;
    }
    if (status != CVX_MEET) return;
    // This has to come before the test of the line's ends: a line that ends exactly at p means
    // that p is on the trace, not that the ray met a vertex.
    if ((std::fabs(hit.x - p.x) <= EPS_ZERO && std::fabs(hit.y - p.y) <= EPS_ZERO) || std::fabs(t) <= EPS_ZERO) {
      *location = -1;
      return;
    }
    // t runs along the ray and u along the line. A crossing close to either end of the line gives
    // up the ray but may still be counted below, since a tiny positive u satisfies both
    // conditions; the tested function must report both in that case.
    if (std::fabs(u) <= EPS_ZERO || std::fabs(u - 1.0) <= EPS_ZERO) *degenerate = 1;
    if (t > 0.0 && t < 1.0 && u > 0.0 && u < 1.0) ++*count;
  };
  std::mt19937 random(8486);
  std::uniform_real_distribution<double> coordinate(-10, 10), turn(0, MATH_TWO_PI), tiny(-1e-8, 1e-8);
  const POINT3_t p{0.5, -0.25, 0};
  std::vector<POINT3_t> ends;
  // Takes the directions that the location itself uses, starting at one step and not at zero; the
  // level and the upright ray added afterwards cover the axis directions.
  for (int32_t k = 1; k <= TRACE_RAY_COUNT; ++k) {
    ends.push_back({p.x + 40 * std::cos(k * TRACE_RAY_STEP), p.y + 40 * std::sin(k * TRACE_RAY_STEP), 0});
  }
  ends.push_back({p.x + 40, p.y, 0});
  ends.push_back({p.x, p.y - 40, 0});
  // Random lines; lines nearly along each ray, beside it, on it and
  // through its ends; lines of almost no length in plan view.
  std::vector<POINT3_t> points;
  // The points become one long trace, so every pair of neighbours is a line to test, including the
  // joins between one group of points and the next.
  for (int32_t i = 0; i < 600; ++i) points.push_back({coordinate(random), coordinate(random), 0});
  for (const POINT3_t& end : ends) {
    // Each end is 40 away from p, so dividing by 40 gives a unit vector along the ray.
    const POINT3_t d{(end.x - p.x) / 40, (end.y - p.y) / 40, 0};
    // across shifts the line sideways off the ray and skew tilts it. The values run from exactly
    // on the ray, over distances at the scale of rounding, to clear misses, because a shortcut
    // that skips lines is most likely to differ from the full intersection near its thresholds.
    for (const double across : {0.0, 1e-13, 1e-9, 1e-3, 0.5}) {
      for (const double skew : {0.0, 1e-12, 1e-8, 1e-4}) {
        // The line starts about 3 along the ray, moved by at most 1e-7 so that the cases do not
        // repeat the same rounding, and ends about 5 further on, well within the ray's length of
        // 40.
        const double s = 10 * tiny(random) + 3;
        points.push_back({p.x + s * d.x - across * d.y, p.y + s * d.y + across * d.x, 0});
        points.push_back({points.back().x + 5 * d.x + skew, points.back().y + 5 * d.y - skew, 0});
      }
    }
    // Puts line ends exactly on the start and on the end of the ray, then a point one unit above
    // the end, shifted by at most 1e-8 in x.
    points.push_back(p);
    points.push_back(end);
    points.push_back({end.x + tiny(random), end.y + 1, 0});
  }
  const POINT3_t at{coordinate(random), coordinate(random), 0};
  points.push_back(at);
  // In space this line is 5 long, but in plan view it is only about 1e-15 long, so its direction
  // is next to meaningless there.
  points.push_back({at.x + 1e-15, at.y, 5});
  ScopedTraces traces;
  const TRACE_t* trace = traces.Make(points);
  // Every ray is tried against all the lines, not only against those built around it, so the near
  // cases of one ray serve as ordinary lines for the others.
  for (const POINT3_t& end : ends) {
    RINGNODE_t* cursor = nullptr;
    TRACESEG_t seg{};
    while (TraceNextSegment(trace, &cursor, &seg)) {
      int32_t count = 0, degenerate = 0, location = 0;
      ASSERT_EQ(TraceSegCrossRay(&p, &end, &seg, &count, &degenerate, &location), 0);
      int32_t expectedCount = 0, expectedDegenerate = 0, expectedLocation = 0;
      intersected(p, end, seg, &expectedCount, &expectedDegenerate, &expectedLocation);
      ASSERT_EQ(count, expectedCount) << seg.index << " " << end.x << " " << end.y;
      ASSERT_EQ(degenerate, expectedDegenerate) << seg.index << " " << end.x << " " << end.y;
      ASSERT_EQ(location, expectedLocation) << seg.index << " " << end.x << " " << end.y;
    }
  }
}

TEST(TracePointInside, BadInput) {
  ScopedTraces traces;
  const TRACE_t* square = traces.Make(Square(10));
  const TRACE_t* empty = traces.Make({});
  ScopedErrorRecorder errors;
  const POINT3_t p{5, 5, 0};
  int32_t location = 7;
  // A missing trace has its own code, -9; a missing point, a missing output and a coordinate that
  // is not a number all give -2. The location is set to 0 even on failure, so the 7 must be gone.
  EXPECT_EQ(TracePointInside(&p, nullptr, &location), -9);
  EXPECT_EQ(location, 0);
  EXPECT_EQ(TracePointInside(&p, square, nullptr), -2);
  EXPECT_EQ(TracePointInside(nullptr, square, &location), -2);
  const POINT3_t nan{std::nan(""), 5, 0};
  EXPECT_EQ(TracePointInside(&nan, square, &location), -2);
  EXPECT_EQ(errors.Codes(), (std::vector<int32_t>{-9, -2, -2, -2}));
  // A trace without points is valid input, not an error: it has no inside, so the status is 0 and
  // the location is 0.
  EXPECT_EQ(TracePointInside(&p, empty, &location), 0);
  EXPECT_EQ(location, 0);
}

// ---- Prepared location ------------------------------------------------------------

// Points that make the rays' hard cases on the trace: its vertices, the
// middles of its lines, points from which the first and second rays pass
// through a vertex or run along a line, points just off the vertices, and
// random points over its box.
std::vector<POINT3_t> HardPoints(std::mt19937& random, const TRACE_t* trace) {
  const std::vector<POINT3_t> vertices = TracePositions(trace);
  std::vector<POINT3_t> points;
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  // The stride limits the work on long traces to about 60 vertices: 401 positions give a stride of
  // 7 and 58 sampled vertices, while short traces use every one.
  for (size_t i = 0; i < vertices.size(); i += 1 + vertices.size() / 60) {
    const POINT3_t& v = vertices[i];
    points.push_back(v);
    if (i + 1 < vertices.size()) points.push_back(Vec3Midpoint(v, vertices[i + 1]));
    for (int32_t ray = 1; ray <= 2; ++ray) {
      // Going back from the vertex by 0.5 to 3.5 against the direction of the given ray makes that
      // ray pass through the vertex, and along the line if the line has the same direction.
      const double a = ray * TRACE_RAY_STEP, back = 0.5 + 3.0 * unit(random);
      points.push_back({v.x - back * std::cos(a), v.y - back * std::sin(a), 0});
    }
    points.push_back({v.x + 1e-9, v.y - 1e-9, 0});
  }
  BOX_t box{};
  TraceGetBox(trace, &box);
  // The range is 1 wider than the box on each side, so some of the points lie outside it and test
  // the early rejection.
  std::uniform_real_distribution<double> x(box.minX - 1, box.maxX + 1), y(box.minY - 1, box.maxY + 1);
  for (int32_t i = 0; i < 200; ++i) points.push_back({x(random), y(random), 0});
  return points;
}

// With the trace's box handed in, every hard point gets TracePointInside's
// answer, on lines and an arc bulging past its chord; a null box is refused.
TEST(TracePointInsideOfBox, AnswersAsThePlainTestAndRefusesANullBox) {
  std::mt19937 random(8423);
  ScopedTraces traces;
  const std::vector<const TRACE_t*> shapes = {
      traces.Make(RandomStar(random, 64)), traces.Make(CShape()),
      traces.Make({{5, 0, 0}, {0, 5, 0}, {-5, 0, 0}, {5, 0, 0}}, {0, kArc, 0, 0})};
  for (size_t shape = 0; shape < shapes.size(); ++shape) {
    SCOPED_TRACE(shape);
    BOX_t box{};
    TraceGetBox(shapes[shape], &box);
    for (const POINT3_t& p : HardPoints(random, shapes[shape])) {
      int32_t expected = 7, found = 7;
      ASSERT_EQ(TracePointInside(&p, shapes[shape], &expected), 0);
      ASSERT_EQ(TracePointInsideOfBox(&p, shapes[shape], &box, &found), 0);
      ASSERT_EQ(found, expected) << p.x << " " << p.y;
    }
  }
  ScopedErrorRecorder errors;
  const POINT3_t p{0, 0, 0};
  int32_t location = 7;
  // Created after the comparisons, the recorder holds only the one code raised by this call.
  EXPECT_EQ(TracePointInsideOfBox(&p, shapes[0], nullptr, &location), -2);
  EXPECT_EQ(errors.Codes(), (std::vector<int32_t>{-2}));
}

// A rectangle 20 x 10 with quarter arcs of radius 3 at its corners, its
// bottom edge cut into short lines, its start in the middle of the bottom:
// the rays pass runs of lines right before and after every arc.
std::vector<POINT3_t> RoundedRectangle(std::vector<int32_t>* flags) {
  // s is how far the middle of a corner arc stays away from both sides: 3 * (1 - 0.7071) is about
  // 0.879, so the lower right arc passes through (19.121, 0.879).
  const double r = 3.0, s = r * (1.0 - std::sqrt(0.5));
  std::vector<POINT3_t> points;
  // Half steps from x = 10 to x = 17, where the first arc starts. The last loop comes back from
  // 3.5 to 10 in the same way, so short lines lie directly on both sides of the bottom arcs.
  for (int32_t k = 0; k <= 14; ++k) points.push_back({10.0 + 0.5 * k, 0, 0});
  const std::vector<POINT3_t> corners = {{20 - s, s, 0},  {20, r, 0},  {20, 10 - r, 0}, {20 - s, 10 - s, 0},
                                         {20 - r, 10, 0}, {r, 10, 0},  {s, 10 - s, 0},   {0, 10 - r, 0},
                                         {0, r, 0},       {s, s, 0},   {r, 0, 0}};
  points.insert(points.end(), corners.begin(), corners.end());
  for (int32_t k = 1; k <= 14; ++k) points.push_back({r + 0.5 * k, 0, 0});
  flags->assign(points.size(), 0);
  for (size_t i = 0; i < points.size(); ++i) {
    const POINT3_t& p = points[i];
    // Only the four arc middles have x equal to s or 20 - s; the points along the bottom are
    // multiples of 0.5 and the other corners are whole numbers. A change to r or to the step must
    // keep this true, or lines would turn into arcs.
    if (std::fabs(p.x - (20 - s)) < 1e-12 || std::fabs(p.x - s) < 1e-12) (*flags)[i] = kArc;
  }
  points.push_back(points.front());
  flags->push_back(0);
  return points;
}

// Points between an arc and its two half chords through the arc's middle
// vertex are inside, points just beyond the arc outside, and every point
// gets the prepared test's answer: a line passed over from its vertices must
// never be an arc's first half.
TEST(TracePointInside, LinesPassedBesideArcs) {
  std::vector<int32_t> flags;
  const std::vector<POINT3_t> polygon = RoundedRectangle(&flags);
  ScopedTraces traces;
  const TRACE_t* trace = traces.Make(polygon, flags);
  const std::vector<POINT3_t> centres = {{17, 3, 0}, {17, 7, 0}, {3, 7, 0}, {3, 3, 0}};
  // Belongs to centres entry by entry: each corner's quarter turn starts at this angle and runs
  // counter-clockwise, the lower right one from -90 to 0 degrees.
  const std::vector<double> startAngles = {-0.5 * MATH_PI, 0.0, 0.5 * MATH_PI, MATH_PI};
  for (size_t corner = 0; corner < centres.size(); ++corner) {
    for (int32_t step = 1; step < 16; ++step) {
      const double a = startAngles[corner] + 0.5 * MATH_PI * step / 16.0;
      // 2.97 lies between chord and arc at every step but the middle one. At step 1 the half chord
      // is 3 * cos(22.5) / cos(16.875), about 2.90, from the centre, so a test that took the chord
      // for the outline would say outside. At step 8 the chords meet the arc at radius 3.
      for (const auto& [radius, expected] : std::vector<std::pair<double, int32_t>>{{2.97, 1}, {3.03, 0}}) {
        const POINT3_t p{centres[corner].x + radius * std::cos(a), centres[corner].y + radius * std::sin(a), 0};
        ASSERT_EQ(Locate(p, trace), expected) << corner << " " << step << " " << radius;
      }
    }
  }
  std::mt19937 random(5519);
  TRACELOCATOR_t* locator = nullptr;
  ASSERT_EQ(TraceLocatorCreate(trace, &locator), 0);
  for (const POINT3_t& p : HardPoints(random, trace)) {
    int32_t found = 7;
    ASSERT_EQ(TraceLocatorPointInside(locator, &p, &found), 0);
    ASSERT_EQ(Locate(p, trace), found) << p.x << " " << p.y;
  }
  TraceLocatorFree(&locator);
}

// A prepared trace answers every point as TracePointInside does: long
// random stars, shapes with level and upright edges, edges along the ray
// directions, arcs and circles, every ray abandoned.
TEST(TraceLocatorPointInside, AnswersAsThePlainTest) {
  std::mt19937 random(6071);
  ScopedTraces traces;
  // The order matters: the loop below recognises the polygon with all ray directions by its index
  // 3, so new shapes belong at the end.
  std::vector<const TRACE_t*> shapes = {traces.Make(RandomStar(random, 400)), traces.Make(RandomStar(random, 7)),
                                        traces.Make(CShape()), traces.Make(AllRayDirectionsPolygon()),
                                        traces.Make({{5, 0, 0}, {10, 5, 0}, {5, 10, 0}, {0, 5, 0}, {5, 0, 0}}),
                                        traces.Make({{5, 0, 0}, {0, 5, 0}, {-5, 0, 0}, {5, 0, 0}}, {0, kArc, 0, 0})};
  // A comb of upright teeth on the integer grid, open at the top.
  std::vector<POINT3_t> comb{{0, 0, 0}, {40, 0, 0}};
  // Each round adds one tooth 1 wide and 5 high and the gap to its left, from right to left. Tooth
  // 20 gives (40, 5), (39, 5), (39, 1), (38, 1), after which tooth 19 rises at x = 38. Whole
  // coordinates give many upright and level edges at shared heights.
  for (int32_t tooth = 20; tooth > 0; --tooth) {
    comb.push_back({2.0 * tooth, 5, 0});
    comb.push_back({2.0 * tooth - 1, 5, 0});
    comb.push_back({2.0 * tooth - 1, 1, 0});
    comb.push_back({2.0 * tooth - 2, 1, 0});
  }
  comb.push_back({0, 0, 0});
  shapes.push_back(traces.Make(comb));
  // A rectangle turned so that its edges run along the first ray direction.
  const double c = std::cos(TRACE_RAY_STEP), s = std::sin(TRACE_RAY_STEP);
  // An 8 x 3 rectangle: (c, s) runs along the first ray and (-s, c) across it, so rays of that
  // direction meet two parallel edges.
  shapes.push_back(traces.Make({{0, 0, 0}, {8 * c, 8 * s, 0}, {8 * c - 3 * s, 8 * s + 3 * c, 0}, {-3 * s, 3 * c, 0},
                                {0, 0, 0}}));
  TRACE_t* circle = nullptr;
  const POINT3_t centre{1, 2, 0}, xAxis{1, 0, 0}, zAxis{0, 0, 1};
  ASSERT_EQ(TraceCreateCircle(&centre, 5.0, &xAxis, &zAxis, &circle), 0);
  shapes.push_back(traces.Add(circle));
  for (size_t shape = 0; shape < shapes.size(); ++shape) {
    SCOPED_TRACE(shape);
    TRACELOCATOR_t* locator = nullptr;
    ASSERT_EQ(TraceLocatorCreate(shapes[shape], &locator), 0);
    std::vector<POINT3_t> points = HardPoints(random, shapes[shape]);
    if (shape == 3) {
      // From the middle every ray meets a parallel edge.
      const std::vector<POINT3_t> corners = TracePositions(shapes[shape]);
      // Opposite edges have opposite directions, so the polygon is symmetric about its middle, and
      // the corner half way round the list faces the first one. The midpoint of the two is
      // therefore the centre.
      points.push_back(Vec3Midpoint(corners[0], corners[corners.size() / 2]));
    }
    for (const POINT3_t& p : points) {
      int32_t expected = 7, found = 7;
      ASSERT_EQ(TracePointInside(&p, shapes[shape], &expected), 0);
      ASSERT_EQ(TraceLocatorPointInside(locator, &p, &found), 0);
      ASSERT_EQ(found, expected) << p.x << " " << p.y;
    }
    TraceLocatorFree(&locator);
    // Freeing takes the address of the pointer and clears it, so the same variable can be used
    // again and a stale handle does not remain.
    EXPECT_EQ(locator, nullptr);
  }
}

TEST(TraceLocatorPointInside, BadInputAndMemory) {
  std::mt19937 random(5);
  ScopedTraces traces;
  const TRACE_t* star = traces.Make(RandomStar(random, 100));
  const TRACE_t* empty = traces.Make({});
  TRACELOCATOR_t* locator = nullptr;
  int32_t location = 7;
  const POINT3_t p{1, 1, 0}, nan{std::nan(""), 5, 0};
  {
    ScopedErrorRecorder errors;
    EXPECT_EQ(TraceLocatorCreate(nullptr, &locator), -9);
    EXPECT_EQ(TraceLocatorCreate(star, nullptr), -2);
    EXPECT_EQ(TraceLocatorPointInside(nullptr, &p, &location), -2);
  }
  // An empty trace still gives a usable locator, which answers 0 for outside with status 0, as the
  // plain test does.
  ASSERT_EQ(TraceLocatorCreate(empty, &locator), 0);
  EXPECT_EQ(TraceLocatorPointInside(locator, &p, &location), 0);
  EXPECT_EQ(location, 0);
  TraceLocatorFree(&locator);
  ASSERT_EQ(TraceLocatorCreate(star, &locator), 0);
  {
    ScopedErrorRecorder errors;
    EXPECT_EQ(TraceLocatorPointInside(locator, &nan, &location), -2);
    EXPECT_EQ(TraceLocatorPointInside(locator, nullptr, &location), -2);
    EXPECT_EQ(TraceLocatorPointInside(locator, &p, nullptr), -2);
  }
  TraceLocatorFree(&locator);
  // Without memory for the record: -7; without memory for a ray
  // direction's filing: the same answer from a walk of every segment.
  int32_t expected = 7;
  ASSERT_EQ(TracePointInside(&p, star, &expected), 0);
  AllocHookGuard guard;
  // Makes the first allocation fail, then the second, and so on, over both the creation and the
  // query, until a round completes without reaching the planned failure. This covers each
  // allocation without fixing their number.
  for (int64_t failAt = 1;; ++failAt) {
    ScopedErrorRecorder errors;
    AllocFailAt(failAt);
    int32_t result = TraceLocatorCreate(star, &locator);
    if (result == 0) result = TraceLocatorPointInside(locator, &p, &location);
    // The failure was reached if at least failAt allocations were requested; without this the loop
    // could not tell a recovered failure from a round that had none.
    const bool faulted = AllocCount() >= failAt;
    AllocFailAt(0);
    // No locator means that the creation itself failed, which only the planned failure may cause.
    // If there is one, the query must succeed and agree with the plain test, even when an
    // allocation failed inside it.
    if (locator == nullptr) {
      ASSERT_TRUE(faulted);
      EXPECT_EQ(result, -7);
      continue;
    }
    EXPECT_EQ(result, 0);
    EXPECT_EQ(location, expected);
    TraceLocatorFree(&locator);
    if (!faulted) break;
  }
}

// ---- Sides -------------------------------------------------------------------------

TEST(TracePointSide, Table) {
  ScopedTraces traces;
  const TRACE_t* ccw = traces.Make(Square(10));
  const TRACE_t* cw = traces.Make({{0, 0, 0}, {0, 10, 0}, {10, 10, 0}, {10, 0, 0}, {0, 0, 0}});
  const TRACE_t* open = traces.Make({{0, 0, 0}, {10, 0, 0}});
  const TRACE_t* tiny = traces.Make({{0, 0, 0}, {0, 0, 0}, {10, 0, 0}});
  const TRACE_t* arc = traces.Make({{5, 0, 0}, {0, 5, 0}, {-5, 0, 0}}, {0, kArc, 0});
  struct SideCase {
    std::string name;
    const TRACE_t* trace;
    POINT3_t point;
    int32_t expected;
  };
  // 1 is left of the trace's direction, -1 right and 0 on it, so the same point changes sign
  // between the two squares. In the trace starting with two equal points, the first line has no
  // direction, and the next one has to decide. Heights play no part, as z = 7 shows.
  const std::vector<SideCase> cases = {
      {"inside a ccw square", ccw, {5, 1, 0}, 1},   {"outside a ccw square", ccw, {5, -1, 0}, -1},
      {"on the edge", ccw, {5, 0, 0}, 0},           {"inside a cw square", cw, {5, 1, 0}, -1},
      {"left of an open line", open, {5, 2, 7}, 1}, {"line of no length hands on", tiny, {5, -2, 0}, -1},
      {"inside a ccw arc", arc, {0, 4, 0}, 1},      {"outside a ccw arc", arc, {0, 6, 0}, -1},
  };
  for (const SideCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(TracePointSide(&c.point, c.trace), c.expected);
  }
  const POINT3_t p{1, 1, 0};
  EXPECT_EQ(TracePointSide(&p, nullptr), 0);
}

TEST(TracePointSideTol, CornersAndTolerance) {
  ScopedTraces traces;
  const TRACE_t* ccw = traces.Make(Square(10));
  struct TolCase {
    std::string name;
    double tol;
    POINT3_t point;
    int32_t expected;
  };
  // The two corner points are nearest to a vertex, not to the inside of an edge, so one edge alone
  // does not describe the side. At (0, 0) the two edges are the last and the first of the trace,
  // which tests the step across the closing point.
  const std::vector<TolCase> cases = {
      {"outside a convex corner", 0.0, {11, -1, 0}, -1},
      {"outside the closing corner", 0.0, {-1, -1, 0}, -1},
      {"beside an edge", 0.0, {5, 2, 0}, 1},
      {"within the tolerance", 0.5, {5, 0.3, 0}, 0},
      {"beyond the tolerance", 0.5, {5, -0.7, 0}, -1},
  };
  for (const TolCase& c : cases) {
    SCOPED_TRACE(c.name);
    POINT3_t closest{};
    double distance = 0.0;
    EXPECT_EQ(TracePointSideTol(c.tol, &c.point, ccw, &closest, &distance), c.expected);
    // The farthest point of the table is (5, 2), exactly 2 from its edge; the corner points are
    // about 1.41 away.
    EXPECT_LE(distance, 2.0);
  }
  // At the start of an open trace there is no incoming segment.
  const TRACE_t* open = traces.Make({{0, 0, 0}, {10, 0, 0}});
  // The nearest point is the start vertex, and with only one line there no corner can be formed,
  // so the answer is 0. The null outputs show that the closest point and the distance are
  // optional.
  const POINT3_t beforeStart{-1, 1, 0};
  EXPECT_EQ(TracePointSideTol(0.0, &beforeStart, open, nullptr, nullptr), 0);
  double distance = 0.0;
  const POINT3_t p{1, 1, 0};
  EXPECT_EQ(TracePointSideTol(0.0, &p, nullptr, nullptr, &distance), 0);
  // Without a trace the distance is the largest double, so a caller looking for the nearest trace
  // will not pick it.
  EXPECT_EQ(distance, DBL_MAX);
}

// Points whose nearest point is the vertex of a sharp corner: the direction
// across the corner is short but still tells the side, at every scale, and
// for either setting of the point tolerance.
TEST(TracePointSideTol, SharpCornersHaveASide) {
  ScopedTraces traces;
  // Thin counter-clockwise spike with its tip at (100, 0.5).
  const std::vector<POINT3_t> spike = {{0, 0, 0}, {100, 0.5, 0}, {0, 1, 0}, {0, 0, 0}};
  // Square with a narrow notch down to (10, 5) from its top edge.
  const std::vector<POINT3_t> notch = {{0, 0, 0},  {20, 0, 0},   {20, 20, 0}, {10.1, 20, 0},
                                       {10, 5, 0}, {9.9, 20, 0}, {0, 20, 0},  {0, 0, 0}};
  // A spike whose sides meet at an angle of 3.5e-8.
  const std::vector<POINT3_t> needle = {{0, 0, 0}, {1000, 0.0000175, 0}, {0, 0.000035, 0}, {0, 0, 0}};
  struct SharpCase {
    std::string name;
    std::vector<POINT3_t> polygon;
    POINT3_t point;
    int32_t expected;
  };
  const std::vector<SharpCase> cases = {
      {"beyond a spike's tip", spike, {101, 0.5, 0}, -1},
      {"beyond a spike's tip, off its axis", spike, {100.6, 1.2, 0}, -1},
      {"below a notch's bottom", notch, {10, 4.5, 0}, 1},
      {"below a notch's bottom, off its axis", notch, {10.3, 4.6, 0}, 1},
      {"beyond a needle's tip", needle, {1000.5, 0.0000175, 0}, -1},
  };
  // The preset is shared by the whole program, so it has to go back to 0 after the loop, or later
  // tests would run with the other tolerance. The checks inside are EXPECT and not ASSERT, so a
  // failed one does not skip that reset.
  for (int32_t preset : {0, 1}) {
    MathSetTolerancePreset(preset);
    for (const SharpCase& c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << ", preset " << preset);
      const TRACE_t* ccw = traces.Make(c.polygon);
      // Reversing the points swaps left and right but leaves the shape alone, so each answer must
      // change its sign and nothing else.
      std::vector<POINT3_t> reversed = c.polygon;
      std::reverse(reversed.begin(), reversed.end());
      const TRACE_t* cw = traces.Make(reversed);
      EXPECT_EQ(TracePointSideTol(0.0, &c.point, ccw, nullptr, nullptr), c.expected);
      EXPECT_EQ(TracePointSideTol(0.0, &c.point, cw, nullptr, nullptr), -c.expected);
    }
  }
  MathSetTolerancePreset(0);
}

TEST(TracePointInsideBySide, Table) {
  ScopedTraces traces;
  const TRACE_t* ccw = traces.Make(Square(10));
  const TRACE_t* cw = traces.Make({{0, 0, 0}, {0, 10, 0}, {10, 10, 0}, {10, 0, 0}, {0, 0, 0}});
  const TRACE_t* open = traces.Make({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}});
  struct Case {
    const TRACE_t* trace;
    POINT3_t point;
    int32_t expected;
  };
  // Unlike the plain side, the result takes the direction of the trace into account: (5, 1) is
  // right of the clockwise square and still inside. On the open trace the same point lies left of
  // the first line but gives 0, because nothing is enclosed.
  const std::vector<Case> cases = {
      {ccw, {5, 1, 0}, 1}, {ccw, {5, -1, 0}, 0}, {cw, {5, 1, 0}, 1}, {cw, {5, 11, 0}, 0}, {open, {5, 1, 0}, 0}};
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    int32_t inside = 7;
    EXPECT_EQ(TracePointInsideBySide(&cases[i].point, cases[i].trace, &inside), 0);
    EXPECT_EQ(inside, cases[i].expected);
  }
  ScopedErrorRecorder errors;
  int32_t inside = 0;
  EXPECT_EQ(TracePointInsideBySide(&cases[0].point, nullptr, &inside), -2);
}

// ---- Containment -------------------------------------------------------------------

TEST(TraceWhichInside, NestedAndDisjoint) {
  ScopedTraces traces;
  TRACE_t* big = traces.Make(Square(10));
  TRACE_t* small = traces.Make({{2, 2, 0}, {4, 2, 0}, {4, 4, 0}, {2, 4, 0}, {2, 2, 0}});
  TRACE_t* apart = traces.Make({{20, 0, 0}, {22, 0, 0}, {22, 2, 0}, {20, 2, 0}, {20, 0, 0}});
  TRACE_t* inner = nullptr;
  EXPECT_EQ(TraceWhichInside(big, small, &inner), 0);
  EXPECT_EQ(inner, small);
  // The arguments are swapped to show that the result names the inner trace whatever the order.
  // Traces apart from each other give null with status 0, which is an answer and not an error.
  EXPECT_EQ(TraceWhichInside(small, big, &inner), 0);
  EXPECT_EQ(inner, small);
  EXPECT_EQ(TraceWhichInside(big, apart, &inner), 0);
  EXPECT_EQ(inner, nullptr);
  ScopedErrorRecorder errors;
  EXPECT_EQ(TraceWhichInside(nullptr, apart, &inner), -2);
}

TEST(TraceWhichInside3D, RectanglesInPlanes) {
  ScopedTraces traces;
  // In plan view this rectangle shrinks to a line, so the containment has to be judged in its own
  // plane, y = 3. innerXY lies across that plane and parallelXZ 2 beside it; neither counts as
  // inside, although their x and z ranges fit.
  TRACE_t* outerXZ = traces.Make({{0, 3, 0}, {10, 3, 0}, {10, 3, 6}, {0, 3, 6}, {0, 3, 0}});
  TRACE_t* innerXZ = traces.Make({{2, 3, 1}, {4, 3, 1}, {4, 3, 3}, {2, 3, 3}, {2, 3, 1}});
  TRACE_t* innerXY = traces.Make({{2, 1, 1}, {4, 1, 1}, {4, 4, 1}, {2, 4, 1}, {2, 1, 1}});
  TRACE_t* parallelXZ = traces.Make({{2, 5, 1}, {4, 5, 1}, {4, 5, 3}, {2, 5, 3}, {2, 5, 1}});
  const std::vector<POINT3_t> outerBefore = TracePositions(outerXZ);
  TRACE_t* inner = nullptr;
  EXPECT_EQ(TraceWhichInside3D(outerXZ, innerXZ, &inner), 0);
  EXPECT_EQ(inner, innerXZ);
  EXPECT_EQ(TraceWhichInside3D(innerXZ, outerXZ, &inner), 0);
  EXPECT_EQ(inner, innerXZ);
  EXPECT_EQ(TraceWhichInside3D(outerXZ, innerXY, &inner), 0);
  EXPECT_EQ(inner, nullptr);
  EXPECT_EQ(TraceWhichInside3D(outerXZ, parallelXZ, &inner), 0);
  EXPECT_EQ(inner, nullptr);
  const std::vector<POINT3_t> outerAfter = TracePositions(outerXZ);
  // The coordinates must come back exactly, so the call may not leave the traces turned into
  // another plane or altered by rounding.
  for (size_t i = 0; i < outerBefore.size(); ++i) {
    EXPECT_EQ(outerAfter[i].x, outerBefore[i].x);
    EXPECT_EQ(outerAfter[i].z, outerBefore[i].z);
  }
}

FRAME_t TurnedFrame() {
  const double c = std::cos(0.7), s = std::sin(0.7);
  // An origin off zero followed by three axes turned by 0.7 radians about z. With such uneven
  // values, moving a trace into the frame and back would leave rounding behind.
  return {{0.3, -1.7, 0.2}, {c, s, 0}, {-s, c, 0}, {0, 0, 1}};
}

TEST(TraceIsInsideTrace, VerticesArcsAndEdges) {
  ScopedTraces traces;
  const TRACE_t* outer = traces.Make(CShape());
  const TRACE_t* inBar = traces.Make({{2, 0.2, 0}, {8, 0.2, 0}, {8, 0.8, 0}, {2, 0.2, 0}});
  // Both vertices lie in the bars; the edge between them crosses the gap.
  const TRACE_t* acrossGap = traces.Make({{5, 0.5, 0}, {5, 9.5, 0}});
  const TRACE_t* outsideVertex = traces.Make({{5, 0.5, 0}, {5, 5, 0}});
  // Its first edge runs along the outer trace's own edge y = 1, so this row fixes that contact
  // with the boundary still counts as inside.
  const TRACE_t* touching = traces.Make({{2, 1, 0}, {8, 1, 0}, {5, 0.5, 0}, {2, 1, 0}});
  TRACE_t* circle = nullptr;
  // The left bar spans x from 0 to 1. A radius of 0.4 about x = 0.5 reaches from 0.1 to 0.9 and
  // fits; 0.6 reaches from -0.1 to 1.1 and sticks out on both sides.
  const POINT3_t centre{0.5, 5, 0}, x{1, 0, 0}, z{0, 0, 1};
  ASSERT_EQ(TraceCreateCircle(&centre, 0.4, &x, &z, &circle), 0);
  traces.Add(circle);
  TRACE_t* bigCircle = nullptr;
  ASSERT_EQ(TraceCreateCircle(&centre, 0.6, &x, &z, &bigCircle), 0);
  traces.Add(bigCircle);
  struct Case {
    std::string name;
    const TRACE_t* inner;
    int32_t expected;
  };
  const std::vector<Case> cases = {
      {"triangle in the lower bar", inBar, 1},   {"edge across the gap", acrossGap, 0},
      {"a vertex in the gap", outsideVertex, 0}, {"touching the inner edge", touching, 1},
      {"circle in the left bar", circle, 1},     {"circle wider than the bar", bigCircle, 0},
  };
  const FRAME_t identity{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t inside = 7;
    EXPECT_EQ(TraceIsInsideTrace(&identity, outer, c.inner, &inside), 0);
    EXPECT_EQ(inside, c.expected);
  }
}

// The traces are read only: the frame works on copies, so nothing changes by
// rounding, bit for bit.
TEST(TraceIsInsideTrace, TracesUnchanged) {
  ScopedTraces traces;
  const TRACE_t* outer = traces.Make({{0.1, 0.2, 0.3}, {10.7, 0.1, 0}, {10.3, 9.9, 0.7}, {0.1, 0.2, 0.3}});
  const TRACE_t* inner = traces.Make({{3.3, 2.1, 0.1}, {5.7, 3.3, 0.2}});
  const std::vector<POINT3_t> outerBefore = TracePositions(outer);
  const std::vector<POINT3_t> innerBefore = TracePositions(inner);
  const FRAME_t frame = TurnedFrame();
  int32_t inside = 0;
  EXPECT_EQ(TraceIsInsideTrace(&frame, outer, inner, &inside), 0);
  EXPECT_EQ(inside, 1);
  const std::vector<POINT3_t> outerAfter = TracePositions(outer);
  const std::vector<POINT3_t> innerAfter = TracePositions(inner);
  for (size_t i = 0; i < outerBefore.size(); ++i) {
    // Compares bytes and not values, since == would take 0.0 and -0.0 as equal and miss such a
    // change.
    EXPECT_EQ(std::memcmp(&outerAfter[i], &outerBefore[i], sizeof(POINT3_t)), 0);
  }
  for (size_t i = 0; i < innerBefore.size(); ++i) {
    EXPECT_EQ(std::memcmp(&innerAfter[i], &innerBefore[i], sizeof(POINT3_t)), 0);
  }
}

TEST(TraceIsInsideTrace, BadInputAndMemory) {
  ScopedTraces traces;
  const TRACE_t* outer = traces.Make(Square(10));
  const TRACE_t* inner = traces.Make({{2, 2, 0}, {3, 3, 0}});
  const FRAME_t identity{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  ScopedErrorRecorder errors;
  int32_t inside = 7;
  EXPECT_EQ(TraceIsInsideTrace(&identity, nullptr, inner, &inside), -9);
  EXPECT_EQ(inside, 0);
  EXPECT_EQ(TraceIsInsideTrace(nullptr, outer, inner, &inside), -2);
  // Each of the first three allocations must fail cleanly with -7 and inside set to 0. If the
  // function comes to need fewer than three, the last round no longer fails and the bound has to
  // follow.
  for (int64_t n = 1; n <= 3; ++n) {
    AllocFailAt(n);
    const int32_t status = TraceIsInsideTrace(&identity, outer, inner, &inside);
    AllocFailAt(0);
    EXPECT_EQ(status, -7) << n;
    EXPECT_EQ(inside, 0);
  }
}

// ---- A point inside ------------------------------------------------------------------

TEST(TraceFindInsidePoint, SquarePasses) {
  ScopedTraces traces;
  const TRACE_t* square = traces.Make(Square(10));
  POINT3_t point{};
  int32_t found = 0;
  EXPECT_EQ(TraceFindInsidePoint(1.0, square, &point, &found), 0);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(Locate(point, square), 1);
  // 20 is more than the square's diagonal of about 14.14, so nothing qualifies. That is reported
  // through found with status 0, so callers have to check both. Two points enclose no area and
  // give the same result even with 0.
  EXPECT_EQ(TraceFindInsidePoint(20.0, square, &point, &found), 0);
  EXPECT_EQ(found, 0);
  const TRACE_t* two = traces.Make({{0, 0, 0}, {1, 0, 0}});
  EXPECT_EQ(TraceFindInsidePoint(0.0, two, &point, &found), 0);
  EXPECT_EQ(found, 0);
  ScopedErrorRecorder errors;
  EXPECT_EQ(TraceFindInsidePoint(1.0, nullptr, &point, &found), -9);
}

// From the seed on the inner edge of the C, the longest first chord runs
// across the open gap: its middle lies outside and must not be taken.
TEST(TraceFindInsidePoint, NonConvexPointIsInside) {
  ScopedTraces traces;
  const TRACE_t* c = traces.Make(CShape());
  POINT3_t point{};
  int32_t found = 0;
  EXPECT_EQ(TraceFindInsidePoint(0.2, c, &point, &found), 0);
  ASSERT_EQ(found, 1);
  EXPECT_EQ(Locate(point, c), 1);
  // A chord from the inner edge at y = 1 up to the one at y = 9 has its middle at y = 5, in the
  // gap. A result below 1 shows that the point was taken within the lower bar.
  EXPECT_LT(point.y, 1.0);
}

TEST(TraceFindInsidePoint, RandomStarsGiveInsidePoints) {
  std::mt19937 random(77);
  for (int32_t shape = 0; shape < 40; ++shape) {
    const std::vector<POINT3_t> polygon = RandomStar(random, 5 + shape % 12);
    ScopedTraces traces;
    const TRACE_t* trace = traces.Make(polygon);
    POINT3_t point{};
    int32_t found = 0;
    ASSERT_EQ(TraceFindInsidePoint(0.01, trace, &point, &found), 0);
    // Finding nothing is allowed for these shapes; what must hold is that a reported point is
    // really inside, judged by the even-odd count and not by the library's own location.
    if (found) {
      EXPECT_EQ(EvenOdd(point, polygon), 1) << shape;
    }
  }
}

}  // namespace
