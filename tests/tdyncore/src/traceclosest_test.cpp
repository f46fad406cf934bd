/*
 * Tests the closest-point, distance and hit queries on traces of lines, three-point arcs and full
 * circles, mostly by comparing an answer with one reached by slower means. RandomTrace builds
 * shapes from seeded generators, Samples turns a trace into dense points, and SegmentAt with
 * PointOnSegment turns a reported node and t back into a place, so that distance, point, node and
 * parameter are checked against one another. Where no difference is allowed, a plain loop over the
 * segments or pairs gives the expected value and the comparison is exact. Hand-made cases pin
 * ties, start values, misses and error codes.
 */
#include "traceclosest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "cv.h"
#include "error_recorder.h"
#include "mathutil.h"
#include "trace_fixture.h"
#include "tracecross.h"
#include "vec3.h"

namespace {

// Marks a vertex as the interior point of an arc. One such vertex between two plain ones makes a
// three-point arc; two in a row, with equal ends, make a full circle.
constexpr int32_t kArc = TRACEVTX_ARC_INTERIOR;

// The segment of the trace that starts at node.
TRACESEG_t SegmentAt(const TRACE_t* trace, const RINGNODE_t* node) {
  // A null cursor starts the walk at the first segment. The lookup goes by node and not by index,
  // because an arc covers more vertices than a line, so segment numbers and node numbers drift
  // apart.
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t seg{};
  while (TraceNextSegment(trace, &cursor, &seg)) {
    if (seg.startNode == node) return seg;
  }
  // ADD_FAILURE marks the test as failed but does not stop it, so the caller goes on with whatever
  // the walk last left in seg.
  ADD_FAILURE() << "no segment starts at the node";
  return seg;
}

// Evaluates the segment at t, where 0 is its start and 1 its end. A failing evaluation is reported
// without stopping the test.
POINT3_t PointOnSegment(const TRACESEG_t& seg, double t) {
  POINT3_t point{};
  EXPECT_EQ(TraceSegPointAt(&seg, t, &point, nullptr), 0);
  return point;
}

// Dense samples of every segment of the trace (the exact spatial arcs).
std::vector<POINT3_t> Samples(const TRACE_t* trace, int32_t perSegment) {
  std::vector<POINT3_t> samples;
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t seg{};
  while (TraceNextSegment(trace, &cursor, &seg)) {
    // The upper bound is inclusive, so both ends are sampled: perSegment = 3000 gives 3001 points.
    // A joint between two segments therefore appears twice, which does not matter when a minimum
    // is taken.
    for (int32_t i = 0; i <= perSegment; ++i) {
      samples.push_back(PointOnSegment(seg, static_cast<double>(i) / perSegment));
    }
  }
  return samples;
}

// A random trace of lines, three-point arcs and full circles (either sense);
// flat at height z unless spatial.
TRACE_t* RandomTrace(ScopedTraces& traces, std::mt19937& random, bool spatial, double z = 0.0) {
  // Coordinates lie within 5 of the origin, but an arc or circle may bulge beyond that. The
  // generator is passed by reference, so each trace depends on the draws made before it; adding or
  // removing a draw changes the traces that follow.
  std::uniform_real_distribution<double> coordinate(-5.0, 5.0);
  auto point = [&]() { return POINT3_t{coordinate(random), coordinate(random), spatial ? coordinate(random) : z}; };
  std::vector<POINT3_t> points{point()};
  // Runs in step with points: each push to one needs a push to the other, or the arc marks land on
  // the wrong vertices.
  std::vector<int32_t> flags{0};
  for (int32_t i = 0; i < 5; ++i) {
    // 0 is a line, 1 a three-point arc, 2 a full circle. Each piece starts at the last vertex
    // pushed, so the trace stays connected.
    const int32_t kind = static_cast<int32_t>(random() % 3);
    if (kind == 2) {
      // A circle through the current end: two more points of a circle in a
      // random plane through it.
      const POINT3_t start = points.back();
      // Gives a radius of 0.5, 1.5, 2.5 or 3.5.
      const double r = 0.5 + (random() % 4);
      POINT3_t u{1, 0, 0}, v{0, 1, 0};
      if (spatial) {
        // The tilt is between -1 and 1 radian and turns v about the x axis. v keeps length 1 and
        // stays perpendicular to u, so the points below still lie on a true circle.
        const double tilt = coordinate(random) / 5.0;
        v = {0, std::cos(tilt), std::sin(tilt)};
      }
      // With the centre r back along u, start is the point of the circle at angle 0.
      const POINT3_t centre = Vec3AddScaled(start, -r, u);
      const double sense = random() % 2 ? 1.0 : -1.0;
      // Angles of 2 and 4 radians, with the return to start at about 6.28, go round
      // counterclockwise; -2 and -4 go round clockwise. Both vertices are marked as interior
      // points, so the whole circle is one segment.
      for (double a : {2.0, 4.0}) {
        const double angle = sense * a;
        points.push_back(Vec3AddScaled(Vec3AddScaled(centre, r * std::cos(angle), u), r * std::sin(angle), v));
        flags.push_back(kArc);
      }
      // The circle closes on exactly the coordinates it began with. start is a copy and not a
      // reference into points, since the pushes above may reallocate the vector.
      points.push_back(start);
      flags.push_back(0);
      continue;
    }
    // An arc first gets a random interior point, then shares the end vertex pushed below with the
    // plain line.
    if (kind == 1) {
      points.push_back(point());
      flags.push_back(kArc);
    }
    points.push_back(point());
    flags.push_back(0);
  }
  return traces.Make(points, flags);
}

// ---- Closest points against brute force -------------------------------------

// The closest point of random traces with arcs and circles agrees with dense
// sampling, and the reported parameter gives the reported point on the
// reported segment (clockwise circles included).
TEST(TraceClosestPoint, AgreesWithDenseSampling) {
  // A fixed seed makes a failing round repeatable. The flat and the spatial rounds draw from the
  // same generator, so the order of the loops is part of what is tested.
  std::mt19937 random(112);
  std::uniform_real_distribution<double> coordinate(-8.0, 8.0);
  for (bool spatial : {false, true}) {
    for (int32_t round = 0; round < 25; ++round) {
      SCOPED_TRACE(std::string(spatial ? "3D " : "XY ") + std::to_string(round));
      ScopedTraces traces;
      TRACE_t* trace = RandomTrace(traces, random, spatial, 2.5);
      const std::vector<POINT3_t> samples = Samples(trace, 3000);
      for (int32_t q = 0; q < 8; ++q) {
        const POINT3_t query{coordinate(random), coordinate(random), coordinate(random)};
        double brute = DBL_MAX;
        for (const POINT3_t& sample : samples) {
          // The flat query has a random height of its own, so the reference must ignore z just as
          // the plan-view function does.
          brute = std::min(brute, spatial ? MathDistance(query, sample) : Vec3DistanceXY(query, sample));
        }
        POINT3_t nearest{};
        double distance = 0, t = -1;
        TRACEVERTEX_t *vtx0 = nullptr, *vtx1 = nullptr;
        RINGNODE_t *node = nullptr, *next = nullptr;
        if (spatial) {
          TraceClosestPoint(&query, trace, &nearest, &distance, &t, &vtx0, &vtx1, &node, &next);
        } else {
          TraceClosestPointXY(&query, trace, &nearest, &distance, &t, &vtx0, &vtx1, &node, &next);
        }
        // The two bounds differ on purpose. No sample can be nearer than the true closest point,
        // so above brute only rounding is allowed. Below it the samples may miss the foot: a
        // circle of radius 3.5 is about 22 long, 3000 steps lie about 0.0073 apart, and the
        // nearest sample can be some 0.004 away from the foot.
        EXPECT_LE(distance, brute + 1e-9);
        EXPECT_GE(distance, brute - 0.02);
        const TRACESEG_t seg = SegmentAt(trace, node);
        EXPECT_EQ(vtx0, seg.vtx0);
        EXPECT_EQ(vtx1, seg.vtx1);
        // The second node is the neighbour in the list. TraceMinDistance below is checked against
        // the segment's endNode instead.
        EXPECT_EQ(next, BsListNext(node));
        EXPECT_GE(t, -1e-9);
        EXPECT_LE(t, 1 + 1e-9);
        // Evaluating the segment at the reported t must lead back to the reported point. This
        // catches a parameter counted from the wrong end, which the distance alone would not show.
        const POINT3_t at = PointOnSegment(seg, t);
        EXPECT_NEAR(at.x, nearest.x, 1e-7);
        EXPECT_NEAR(at.y, nearest.y, 1e-7);
        if (spatial) {
          EXPECT_NEAR(at.z, nearest.z, 1e-7);
        }
        const double measured = spatial ? MathDistance(query, nearest) : Vec3DistanceXY(query, nearest);
        EXPECT_NEAR(measured, distance, 1e-7);
      }
    }
  }
}

// The plan-view distance of two traces agrees with dense sampling of one
// against the exact closest point of the other; crossing traces give 0.
TEST(TraceMinDistance, AgreesWithDenseSampling) {
  std::mt19937 random(2024);
  // Counts the pairs that really cross, so that the check for a distance of exactly 0 cannot pass
  // merely because no pair ever reached it.
  int32_t crossing = 0;
  for (int32_t round = 0; round < 30; ++round) {
    SCOPED_TRACE(round);
    ScopedTraces traces;
    // The traces lie at heights 1 and 4. Any height leaking into the plan-view distance would make
    // it at least 3, and each reported point must keep the height of its own trace.
    TRACE_t* a = RandomTrace(traces, random, false, 1.0);
    TRACE_t* b = RandomTrace(traces, random, false, 4.0);
    // Move B aside now and then so that not every pair crosses.
    if (round % 2) {
      // Shifting every vertex by the same amount keeps the arcs and circles in shape.
      TraceForEachVertex(b, [](TRACEVERTEX_t& vertex) { vertex.x += 9.0; });
    }
    double brute = DBL_MAX;
    // Only A is sampled, since the distance from a sample to B is exact. The minimum can thus be
    // too large by the sampling of A but, apart from rounding, not too small.
    for (const POINT3_t& sample : Samples(a, 1500)) {
      double d = 0;
      TraceClosestPointXY(&sample, b, nullptr, &d, nullptr, nullptr, nullptr, nullptr, nullptr);
      brute = std::min(brute, d);
    }
    double distance = -1, tA = -1, tB = -1;
    POINT3_t pointA{}, pointB{};
    // Entry 0 belongs to the start of the segment and entry 1 to its end.
    TRACEVERTEX_t* verticesA[2]{};
    TRACEVERTEX_t* verticesB[2]{};
    RINGNODE_t* nodesA[2]{};
    RINGNODE_t* nodesB[2]{};
    TraceMinDistance(a, b, &distance, &tA, &pointA, verticesA, nodesA, &tB, &pointB, verticesB, nodesB);
    EXPECT_LE(distance, brute + 1e-9);
    EXPECT_GE(distance, brute - 0.02);
    EXPECT_NEAR(Vec3DistanceXY(pointA, pointB), distance, 1e-7);
    const TRACESEG_t segA = SegmentAt(a, nodesA[0]);
    const TRACESEG_t segB = SegmentAt(b, nodesB[0]);
    EXPECT_EQ(verticesA[0], segA.vtx0);
    EXPECT_EQ(nodesA[1], segA.endNode);
    EXPECT_EQ(nodesB[1], segB.endNode);
    const POINT3_t atA = PointOnSegment(segA, tA), atB = PointOnSegment(segB, tB);
    EXPECT_NEAR(Vec3DistanceXY(atA, pointA), 0.0, 1e-7);
    EXPECT_NEAR(Vec3DistanceXY(atB, pointB), 0.0, 1e-7);
    EXPECT_NEAR(pointA.z, 1.0, 1e-12);
    EXPECT_NEAR(pointB.z, 4.0, 1e-12);
    int32_t crosses = 0;
    // The crossing test is a separate function, so it serves as an independent witness for the
    // distance of 0.
    ASSERT_EQ(TraceCrossesTrace(1e-14, a, b, &crosses), 0);
    if (crosses) {
      ++crossing;
      // Compared exactly: a crossing must be recognised as such and not come out as a tiny
      // measured distance.
      EXPECT_EQ(distance, 0.0);
    }
  }
  EXPECT_GT(crossing, 3);
}

// In space, arcs count by their tessellation: within the chord tolerance of
// the exact distance.
TEST(TraceMinDistance3D, AgreesWithDenseSampling) {
  // The tolerance is read from the library and not written as a number, so the bounds below follow
  // whatever chord tolerance is set.
  double chord = 0;
  ASSERT_EQ(MathGetTolerance(TOL_CHORD, &chord), 0);
  std::mt19937 random(77);
  for (int32_t round = 0; round < 15; ++round) {
    SCOPED_TRACE(round);
    ScopedTraces traces;
    TRACE_t* a = RandomTrace(traces, random, true);
    TRACE_t* b = RandomTrace(traces, random, true);
    double brute = DBL_MAX;
    for (const POINT3_t& sample : Samples(a, 1500)) {
      double d = 0;
      TraceClosestPoint(&sample, b, nullptr, &d, nullptr, nullptr, nullptr, nullptr, nullptr);
      brute = std::min(brute, d);
    }
    double distance = -1, tA = -1, tB = -1;
    POINT3_t pointA{}, pointB{};
    TRACEVERTEX_t* verticesA[2]{};
    TRACEVERTEX_t* verticesB[2]{};
    RINGNODE_t* nodesA[2]{};
    RINGNODE_t* nodesB[2]{};
    TraceMinDistance3D(a, b, &distance, &tA, &pointA, verticesA, nodesA, &tB, &pointB, verticesB, nodesB);
    // A chord may run nearer to the other trace than its arc or farther from it, so the tolerance
    // is allowed on both sides. The lower bound adds the 0.02 for the sampling of A.
    EXPECT_LE(distance, brute + chord);
    EXPECT_GE(distance, brute - 0.02 - chord);
    EXPECT_NEAR(MathDistance(pointA, pointB), distance, 1e-9);
    const POINT3_t atA = PointOnSegment(SegmentAt(a, nodesA[0]), tA);
    // tA is evaluated on the exact arc while pointA lies on the tessellation, so the two may
    // differ by more than rounding.
    EXPECT_LE(MathDistance(atA, pointA), 2 * chord);
  }
}

// ---- Closest point cases --------------------------------------------------------

TEST(TraceClosestPointXY, VerticesTiesAndHeights) {
  ScopedTraces traces;
  // The first line rises from 0 to 10 along x, the second falls back to 0 along y. Each place on
  // the trace thus has a height that tells whether z was taken at the right t.
  TRACE_t* trace = traces.Make({{0, 0, 0}, {10, 0, 10}, {10, 10, 0}});
  struct ClosestCase {
    std::string name;
    POINT3_t query;
    int32_t segment;
    double t;
    POINT3_t nearest;
    double distance;
  };
  // Queries at heights 99 and 100 show that z takes no part in the distance. For the tie, (12, -2)
  // is 2 off in both x and y from the corner (10, 0), which is the foot on both lines, hence the
  // square root of 8.
  const std::vector<ClosestCase> cases = {
      // A vertex between two segments belongs to the earlier one, at t = 1.
      {"own vertex", {10, 0, 99}, 0, 1.0, {10, 0, 10}, 0.0},
      // Equally near both segments: the earlier one.
      {"tie", {12, -2, 0}, 0, 1.0, {10, 0, 10}, std::sqrt(8.0)},
      // The height of the foot is that of the line at the foot.
      {"sloping line", {5, 3, 100}, 0, 0.5, {5, 0, 5}, 3.0},
      {"second segment", {11, 5, 0}, 1, 0.5, {10, 5, 5}, 1.0},
  };
  for (const ClosestCase& c : cases) {
    SCOPED_TRACE(c.name);
    POINT3_t nearest{};
    double distance = -1, t = -1;
    TRACEVERTEX_t *vtx0 = nullptr, *vtx1 = nullptr;
    RINGNODE_t *node = nullptr, *next = nullptr;
    TraceClosestPointXY(&c.query, trace, &nearest, &distance, &t, &vtx0, &vtx1, &node, &next);
    // Node numbers equal segment numbers here only because the trace has no arcs.
    EXPECT_EQ(node, RingGetNodeAt(trace, c.segment));
    EXPECT_EQ(next, RingGetNodeAt(trace, c.segment + 1));
    EXPECT_NEAR(t, c.t, 1e-12);
    EXPECT_NEAR(nearest.x, c.nearest.x, 1e-12);
    EXPECT_NEAR(nearest.y, c.nearest.y, 1e-12);
    EXPECT_NEAR(nearest.z, c.nearest.z, 1e-12);
    EXPECT_NEAR(distance, c.distance, 1e-12);
    // The gathered answer is the same.
    const TRACECLOSEST_t closest = TraceClosestXY(&c.query, trace);
    EXPECT_EQ(closest.node, node);
    // No tolerance: TraceClosestXY has to return the same bits as the call with separate outputs.
    EXPECT_EQ(closest.t, t);
    EXPECT_EQ(closest.distance, distance);
    ExpectPointNear(closest.point, nearest);
  }
  // Nothing to be near: no segment and the starting distance.
  const POINT3_t query{1, 1, 1};
  const TRACECLOSEST_t none = TraceClosestXY(&query, nullptr);
  EXPECT_EQ(none.node, nullptr);
  // 1e10 is the distance the search starts from. It is also a limit: a trace farther away than
  // that counts as not found.
  EXPECT_EQ(none.distance, 1e10);
}

// Lines whose boxes lie beyond the nearest distance so far (or the reach
// asked about) are not measured: the answer must be the one of measuring
// every line in order, bit for bit, in plan view and in space, near and
// far, on ties and on lines of no length.
TEST(TraceClosestPoint, EqualsMeasuringEveryLine) {
  // The defaults are the search's start values, so an Answer that no line has improved equals the
  // result of a search that found nothing.
  struct Answer {
    POINT3_t point{};
    double distance = 1e10, t = 0;
    RINGNODE_t* node = nullptr;
  };
  // The reference: measures each segment in walk order, with nothing passed over. It treats
  // segments as straight lines, so the shapes given to it must have no arcs.
  auto measured = [](bool inSpace, const POINT3_t& query, const TRACE_t* trace) {
    Answer best;
    RINGNODE_t* cursor = nullptr;
    TRACESEG_t seg{};
    while (TraceNextSegment(trace, &cursor, &seg)) {
      const POINT3_t a = TraceVertexPoint(seg.vtx0), b = TraceVertexPoint(seg.vtx1);
      Answer found;
      found.node = seg.startNode;
      if (inSpace) {
        EXPECT_EQ(CvClosestPointOnSegment3D(&query, &a, &b, &found.point, &found.t, &found.distance), 0);
      } else {
        EXPECT_EQ(CvClosestPointOnSegment2D(&query, &a, &b, &found.point, &found.t, &found.distance), 0);
        // The 2D foot needs its height worked out separately, from the segment at the found t.
        found.point.z = TraceSegZAt(&seg, found.t);
      }
      // Strictly less, so the earlier of two equally near lines stays. With "<=" the reference
      // would name another node on ties than the functions under test do.
      if (found.distance < best.distance) best = found;
    }
    return best;
  };
  std::mt19937 random(8485);
  std::uniform_real_distribution<double> coordinate(-100, 100), height(-5, 5);
  ScopedTraces traces;
  std::vector<const TRACE_t*> shapes;
  // Two vertices make a single line, nine a short trace and 300 a long one, where most lines can
  // be passed over.
  for (int32_t count : {2, 9, 300}) {
    std::vector<POINT3_t> points;
    for (int32_t i = 0; i < count; ++i) points.push_back({coordinate(random), coordinate(random), height(random)});
    shapes.push_back(traces.Make(points));
  }
  // A fine circle gives near ties, repeated vertices give lines of no length.
  std::vector<POINT3_t> circle;
  // Half-degree steps make lines about 0.26 long, all nearly 30 from the centre. Going up to 720
  // closes the ring, and each multiple of 90 repeats its vertex to give a line of no length.
  for (int32_t i = 0; i <= 720; ++i) {
    const double angle = i * MATH_TWO_PI / 720;
    circle.push_back({30 * std::cos(angle), 30 * std::sin(angle), 0});
    if (i % 90 == 0) circle.push_back(circle.back());
  }
  shapes.push_back(traces.Make(circle));
  // Level lines stepping nearer to the origin by ever smaller steps, down to
  // the rounding of the distances: each must be measured to win.
  std::vector<POINT3_t> steps;
  double y = 1.0;
  // The levels run 0.999, 0.998999 and so on. Doubles just below 1 are about 1.1e-16 apart, so
  // even the step of 1e-15 gives a smaller y. The final step of 0 repeats the level exactly: a
  // true tie, which the earlier line must win.
  for (const double step : {1e-3, 1e-6, 1e-9, 1e-12, 1e-15, 0.0}) {
    y -= step;
    // Alternating the side makes a zigzag: each level starts at the x where the last one ended, so
    // the lines between levels are very short, and the last of them has no length at all.
    const double side = steps.size() % 4 == 0 ? -1.0 : 1.0;
    steps.push_back({side, y, 0.5});
    steps.push_back({-side, y, 0.5});
  }
  shapes.push_back(traces.Make(steps));
  // The origin is the centre of the ring, (30, 0, 0) lies on a repeated vertex, and -1e12 is
  // beyond the start distance of 1e10, so for that query no line is found and node stays null.
  std::vector<POINT3_t> queries = {{0, 0, 0}, {30, 0, 0}, {1e6, -1e6, 3}, {-1e12, 0, 0}, {15, 15, 100}};
  for (int32_t i = 0; i < 40; ++i) queries.push_back({coordinate(random), coordinate(random), height(random)});
  for (size_t shape = 0; shape < shapes.size(); ++shape) {
    for (const POINT3_t& query : queries) {
      for (const bool inSpace : {false, true}) {
        SCOPED_TRACE(testing::Message() << shape << " " << query.x << " " << query.y << " " << inSpace);
        const Answer expected = measured(inSpace, query, shapes[shape]);
        Answer got;
        if (inSpace) {
          TraceClosestPoint(&query, shapes[shape], &got.point, &got.distance, &got.t, nullptr, nullptr, &got.node,
                            nullptr);
        } else {
          TraceClosestPointXY(&query, shapes[shape], &got.point, &got.distance, &got.t, nullptr, nullptr, &got.node,
                              nullptr);
        }
        // Compared with EXPECT_EQ and not with a tolerance: passing over a line may save work but
        // must not change a single bit of the distance or of t.
        EXPECT_EQ(got.node, expected.node);
        EXPECT_EQ(got.distance, expected.distance);
        EXPECT_EQ(got.t, expected.t);
        ExpectPointNear(got.point, expected.point);
        // The functions that take a reach are plan-view ones, so the spatial pass ends here.
        if (inSpace) continue;
        // The plan-view question "within reach?" answers as the distance
        // does; the closest point from a reach, right or wrong, is the
        // closest point, and below a reach it is found when it lies below.
        const double d = expected.distance;
        auto expectSame = [&](const Answer& answer, double reach) {
          EXPECT_EQ(answer.node, got.node) << reach;
          EXPECT_EQ(answer.distance, got.distance) << reach;
          EXPECT_EQ(answer.t, got.t) << reach;
          // Uses == on the coordinates, as the point must be identical whichever reach was given.
          EXPECT_TRUE(answer.point.x == got.point.x && answer.point.y == got.point.y && answer.point.z == got.point.z)
              << reach;
        };
        // The neighbours of d one representable step away pin the boundary: a reach of exactly d
        // counts as within but not as below. With NaN both comparisons are false, so both answers
        // are 0, while the closest point must still be found.
        for (const double reach : {d, std::nextafter(d, 0.0), std::nextafter(d, DBL_MAX), 0.5 * d, 2 * d, 0.0, 1e10,
                                   HUGE_VAL, std::nan("")}) {
          EXPECT_EQ(TraceWithinXY(&query, shapes[shape], reach), d <= reach ? 1 : 0) << reach;
          Answer within;
          // The reach is only a hint here. Even with 0 or NaN the full closest point must come
          // back.
          TraceClosestPointXYWithin(reach, &query, shapes[shape], &within.point, &within.distance, &within.t, nullptr,
                                    nullptr, &within.node, nullptr);
          expectSame(within, reach);
          Answer below;
          // A value no search returns, so that the check for 1e10 below proves the distance was
          // written.
          below.distance = -1;
          const int32_t isBelow = TraceClosestPointXYBelow(reach, &query, shapes[shape], &below.point, &below.distance,
                                                           &below.t, nullptr, nullptr, &below.node, nullptr);
          // The node must be tested as well as the distance. For the query at -1e12, d is the
          // start value 1e10; a reach of 2e10 is larger, yet nothing was found and the answer must
          // be 0.
          EXPECT_EQ(isBelow, got.node != nullptr && d < reach ? 1 : 0) << reach;
          if (isBelow != 0) {
            expectSame(below, reach);
          } else {
            EXPECT_EQ(below.distance, 1e10) << reach;
            EXPECT_EQ(below.node, nullptr) << reach;
          }
        }
      }
    }
  }
}

// The query is about 3e10 from the line, beyond the start distance of 1e10, so no segment wins.
// The distance is then set to 1e10 while the point, t and node keep what the caller put there; a
// caller must look at the node or the distance before using the rest.
TEST(TraceClosestPoint, FartherThanTheStartLeavesTheOutputs) {
  ScopedTraces traces;
  TRACE_t* trace = traces.Make({{0, 0, 0}, {1, 0, 0}});
  const POINT3_t far{3e10, 0, 0};
  POINT3_t nearest{7, 7, 7};
  double distance = -1, t = -1;
  TRACEVERTEX_t* vtx0 = nullptr;
  RINGNODE_t* node = nullptr;
  TraceClosestPoint(&far, trace, &nearest, &distance, &t, &vtx0, nullptr, &node, nullptr);
  EXPECT_EQ(distance, 1e10);
  EXPECT_EQ(nearest.x, 7);
  EXPECT_EQ(t, -1);
  EXPECT_EQ(node, nullptr);
  TraceClosestPoint(&far, nullptr, &nearest, &distance, &t, &vtx0, nullptr, &node, nullptr);
  EXPECT_EQ(distance, 1e10);
}

// The foot lies at 60 degrees on both half circles. Counterclockwise from 0 degrees that is 60/180
// = 1/3. Clockwise from 180 degrees it would be 120/180 = 2/3, but the oriented function counts
// such an arc from its other end, so both traces give 1/3.
TEST(TraceClosestPointOriented, ClockwiseSingleArcCountsTheOtherWay) {
  ScopedTraces traces;
  TRACE_t* clockwise = traces.Make({{-1, 0, 0}, {0, 1, 0}, {1, 0, 0}}, {0, kArc, 0});
  TRACE_t* counter = traces.Make({{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}}, {0, kArc, 0});
  const POINT3_t query{2, 2 * std::sqrt(3.0), 0};  // towards 60 degrees
  for (TRACE_t* trace : {clockwise, counter}) {
    POINT3_t nearest{};
    double distance = 0, t = -1;
    TRACEVERTEX_t *vtx0 = nullptr, *vtx1 = nullptr;
    RINGNODE_t *node = nullptr, *next = nullptr;
    ASSERT_EQ(TraceClosestPointOriented(&query, trace, &nearest, &distance, &t, &vtx0, &vtx1, &node, &next), 0);
    EXPECT_NEAR(t, 1.0 / 3.0, 1e-9);
  }
  ScopedErrorRecorder errors;
  double t = 0;
  // Without a place for the nearest point the call returns -2 and reports that code exactly once.
  EXPECT_EQ(TraceClosestPointOriented(&query, clockwise, nullptr, nullptr, &t, nullptr, nullptr, nullptr, nullptr), -2);
  EXPECT_EQ(errors.Codes(), std::vector<int32_t>{-2});
}

// ---- Distances of traces and segments -----------------------------------------

TEST(TraceMinDistance, CrossingLinesAreZeroApart) {
  ScopedTraces traces;
  TRACE_t* a = traces.Make({{0, 0, 0}, {4, 0, 0}});
  TRACE_t* b = traces.Make({{1, -1, 5}, {1, 3, 9}});
  double distance = -1, tA = -1, tB = -1;
  POINT3_t pointA{}, pointB{};
  // B crosses at (1, 0). That is 1 of 4 along A and, from y = -1 to 3, also 1 of 4 along B, where
  // the height is 5 + 0.25 * 4 = 6. Each point keeps the height of its own trace.
  TraceMinDistance(a, b, &distance, &tA, &pointA, nullptr, nullptr, &tB, &pointB, nullptr, nullptr);
  EXPECT_EQ(distance, 0);
  EXPECT_NEAR(tA, 0.25, 1e-12);
  EXPECT_NEAR(tB, 0.25, 1e-12);
  EXPECT_EQ(pointA.z, 0);
  EXPECT_NEAR(pointB.z, 6, 1e-12);

  // The segment distance of two crossing lines is that of the nearest end.
  RINGNODE_t *cursorA = nullptr, *cursorB = nullptr;
  TRACESEG_t segA{}, segB{};
  ASSERT_TRUE(TraceNextSegment(a, &cursorA, &segA));
  ASSERT_TRUE(TraceNextSegment(b, &cursorB, &segB));
  // The lines cross, yet the result is 1, the distance from an end such as (1, -1) to the other
  // line. Whoever needs 0 for crossing segments has to test for an intersection first.
  ASSERT_EQ(TraceSegMinDistance(&segA, &segB, &distance, &pointA, &pointB, &tA, &tB), 0);
  EXPECT_NEAR(distance, 1.0, 1e-12);

  // Nothing to pair: the start values.
  TRACE_t* tiny = traces.Make({{0, 0, 0}, {1e-7, 0, 0}});
  // A line only 1e-7 long gives no pair to measure. The start values here are DBL_MAX, not the
  // 1e10 of the closest-point functions.
  TraceMinDistance(tiny, b, &distance, &tA, &pointA, nullptr, nullptr, &tB, &pointB, nullptr, nullptr);
  EXPECT_EQ(distance, DBL_MAX);
  EXPECT_EQ(tA, DBL_MAX);
  EXPECT_EQ(tB, DBL_MAX);
}

// Long traces whose segments mostly lie far apart (the walk passes over
// pairs whose boxes are farther than the nearest so far): the same pair,
// distance and parameters as measuring every pair, with arcs, full circles
// and near ties (rings of equal radius spaced so that many pairs are equally
// near).
TEST(TraceMinDistance, LongTracesGiveTheNearestOfEveryPair) {
  // A closed ring of n vertices round (cx, cy), every third vertex the
  // interior point of an arc; a wave of the given amplitude on the radius.
  const auto ring = [](ScopedTraces& traces, double cx, double cy, double radius, double wave, int32_t n, double z) {
    std::vector<POINT3_t> points;
    std::vector<int32_t> flags;
    for (int32_t i = 0; i <= n; ++i) {
      // i % n brings the last vertex back to exactly the first, so the ring closes without
      // rounding.
      const double a = 2.0 * 3.14159265358979 * (i % n) / n;
      const double r = radius + wave * std::sin(7.0 * a);
      points.push_back({cx + r * std::cos(a), cy + r * std::sin(a), z});
      // Vertices 0, 1, 2 form an arc, 2 to 3 a line, and so on. Both counts used, 90 and 75, are
      // multiples of three, so the closing vertex is a plain end and not an interior point. They
      // give 60 and 50 segments.
      flags.push_back(i % 3 == 1 ? kArc : 0);
    }
    return traces.Make(points, flags);
  };
  struct LongCase {
    std::string name;
    double dx, dy, wave;
  };
  // The rings have radius 10, so centres 20 apart make them touch and 21 apart leave a gap of
  // about 1. The inner ring of the "inside" case gets radius 4 further down.
  const std::vector<LongCase> cases{
      {"apart", 25.0, 3.0, 0.7}, {"touching", 20.0, 0.0, 0.0}, {"crossing", 12.0, 5.0, 1.3},
      {"inside", 0.5, -0.25, 0.4}, {"equal rings apart", 21.0, 0.0, 0.0}};
  for (const LongCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTraces traces;
    TRACE_t* a = ring(traces, 0.0, 0.0, 10.0, c.wave, 90, 1.0);
    TRACE_t* b = ring(traces, c.dx, c.dy, c.name == "inside" ? 4.0 : 10.0, c.wave, 75, 2.0);
    double best = DBL_MAX, bestTA = DBL_MAX, bestTB = DBL_MAX;
    RINGNODE_t *bestNodeA = nullptr, *bestNodeB = nullptr;
    RINGNODE_t* cursorA = nullptr;
    TRACESEG_t segA{};
    // The reference measures all pairs, A in the outer loop and B in the inner one. On equal
    // distances this order decides which pair is reported.
    while (TraceNextSegment(a, &cursorA, &segA)) {
      RINGNODE_t* cursorB = nullptr;
      TRACESEG_t segB{};
      while (TraceNextSegment(b, &cursorB, &segB)) {
        POINT3_t p1{}, p2{}, onA{}, onB{};
        double tA1 = 0, tB1 = 0, tA2 = 0, tB2 = 0, d = DBL_MAX, tA = 0, tB = 0;
        int32_t count = 0;
        // The intersection comes first because TraceSegMinDistance does not give 0 for crossing
        // segments. When there are two crossings, the parameters of the first are kept.
        ASSERT_EQ(TraceSegIntersect(&segA, &segB, &p1, &tA1, &tB1, &p2, &tA2, &tB2, &count), 0);
        if (count >= 1) {
          d = 0.0, tA = tA1, tB = tB1;
        } else {
          ASSERT_EQ(TraceSegMinDistance(&segA, &segB, &d, &onA, &onB, &tA, &tB), 0);
        }
        // Only a strictly nearer pair replaces the best, so the first of several equal pairs
        // stays, which matters for touching, crossing and evenly spaced rings.
        if (!(d < best)) continue;
        best = d, bestTA = tA, bestTB = tB, bestNodeA = segA.startNode, bestNodeB = segB.startNode;
      }
    }
    double distance = -1, tA = -1, tB = -1;
    POINT3_t pointA{}, pointB{};
    RINGNODE_t* nodesA[2]{};
    RINGNODE_t* nodesB[2]{};
    TraceMinDistance(a, b, &distance, &tA, &pointA, nullptr, nodesA, &tB, &pointB, nullptr, nodesB);
    // Exact equality of distance and parameters, and the same nodes: skipping far pairs must leave
    // the choice among near ties unchanged too.
    EXPECT_EQ(distance, best);
    EXPECT_EQ(tA, bestTA);
    EXPECT_EQ(tB, bestTB);
    EXPECT_EQ(nodesA[0], bestNodeA);
    EXPECT_EQ(nodesB[0], bestNodeB);
  }
}

// A line passing an arc's end: the end against the line, not the nearest
// pair of ends.
TEST(TraceSegMinDistance, ArcEndAgainstTheMiddleOfALine) {
  ScopedTraces traces;
  TRACE_t* line = traces.Make({{0, -10, 0}, {0, 10, 0}});
  const double h = std::sqrt(0.5);
  // A quarter circle of radius 1 about (5, 0), from (6, 0) up to (5, 1).
  TRACE_t* arc = traces.Make({{6, 0, 0}, {5 + h, h, 0}, {5, 1, 0}}, {0, kArc, 0});
  RINGNODE_t *cursorA = nullptr, *cursorB = nullptr;
  TRACESEG_t segA{}, segB{};
  ASSERT_TRUE(TraceNextSegment(line, &cursorA, &segA));
  ASSERT_TRUE(TraceNextSegment(arc, &cursorB, &segB));
  double distance = -1, tA = -1, tB = -1;
  POINT3_t pointA{}, pointB{};
  ASSERT_EQ(TraceSegMinDistance(&segA, &segB, &distance, &pointA, &pointB, &tA, &tB), 0);
  // The arc's end (5, 1) is 5 away from the line x = 0. Its foot at y = 1 is 11 of 20 along the
  // line, so tA = 0.55, while tB = 1 is the end of the arc.
  EXPECT_NEAR(distance, 5.0, 1e-12);
  EXPECT_NEAR(pointA.y, 1.0, 1e-12);
  EXPECT_NEAR(tA, 0.55, 1e-12);
  EXPECT_NEAR(tB, 1.0, 1e-12);
  ScopedErrorRecorder errors;
  EXPECT_EQ(TraceSegMinDistance(nullptr, &segB, &distance, &pointA, &pointB, &tA, &tB), -9);
  EXPECT_EQ(TraceSegMinDistance3D(&segA, &segB, &distance, nullptr, &pointB, &tA, &tB), -2);
}

// ---- Ends and nearest traces -------------------------------------------------------

TEST(TraceNearestEnds, PairingsAndTheTraceWithItself) {
  ScopedTraces traces;
  TRACE_t* open = traces.Make({{0, 0, 0}, {5, 0, 0}});
  TRACE_t* closed = traces.Make({{0, 0, 0}, {5, 0, 0}, {5, 5, 0}, {0, 0, 0}});
  struct EndsCase {
    std::string name;
    const TRACE_t* a;
    std::vector<POINT3_t> b;
    int32_t pairing;
    double distance;
  };
  // The pairing names the end of A first: 0 is end to start, 1 end to end, 2 start to start, 3
  // start to end. The last case is 4 apart in height alone, so z counts here.
  const std::vector<EndsCase> cases = {
      {"end to start", open, {{6, 0, 0}, {9, 9, 0}}, 0, 1},
      {"end to end", open, {{9, 9, 0}, {5, 2, 0}}, 1, 2},
      {"start to start", open, {{0, 3, 0}, {9, 9, 0}}, 2, 3},
      {"start to end", open, {{9, 9, 0}, {0, 0, 4}}, 3, 4},
  };
  for (const EndsCase& c : cases) {
    SCOPED_TRACE(c.name);
    TRACE_t* b = traces.Make(c.b);
    int32_t pairing = -1;
    double distance = -1;
    ASSERT_EQ(TraceNearestEnds(c.a, b, &pairing, &distance), 0);
    EXPECT_EQ(pairing, c.pairing);
    EXPECT_NEAR(distance, c.distance, 1e-12);
  }
  int32_t pairing = -1;
  double distance = -1;
  // A closed trace meets itself end to start, which is pairing 0. An open one against itself has
  // end to end and start to start both at 0, and the lower number, 1, is reported.
  ASSERT_EQ(TraceNearestEnds(closed, closed, &pairing, &distance), 0);
  EXPECT_EQ(pairing, 0);
  EXPECT_EQ(distance, 0);
  ASSERT_EQ(TraceNearestEnds(open, open, &pairing, &distance), 0);
  EXPECT_EQ(pairing, 1);
  EXPECT_EQ(distance, 0);
  TRACE_t* far = traces.Make({{1e6, 0, 0}});
  pairing = -1;
  // Traces more than 1e5 apart give no pairing, but the call still returns 0. The caller has to
  // check the pairing and not just the return value.
  ASSERT_EQ(TraceNearestEnds(open, far, &pairing, &distance), 0);
  EXPECT_EQ(pairing, -1);
  EXPECT_EQ(distance, 1e5);
}

TEST(TraceListNearestTwo, TwoSidesAndAUShape) {
  TRACELISTNODE_t* list = nullptr;
  // These traces are made with TraceFromPoints and not through ScopedTraces; the test gives them
  // up by freeing the list.
  ASSERT_EQ(TraceListAppendTrace(TraceFromPoints({{-1, -5, 0}, {-1, 5, 0}}), &list), 0);
  ASSERT_EQ(TraceListAppendTrace(TraceFromPoints({{1, -5, 2}, {1, 5, 4}}), &list), 0);
  const POINT3_t point{0, 0, 0};
  TRACENEAREST_t nearest{}, second{};
  // Both lines are 1 away in plan view, although the second one is at height 3 beside the point.
  // Which of the two comes first is left open, so the checks use only sums and inequality.
  TraceListNearestTwo(1e-3, &point, list, &nearest, &second);
  ASSERT_NE(nearest.trace, nullptr);
  ASSERT_NE(second.trace, nullptr);
  EXPECT_NE(nearest.trace, second.trace);
  EXPECT_EQ(nearest.distance, 1);
  EXPECT_EQ(second.distance, 1);
  EXPECT_NEAR(nearest.point.z + second.point.z, 3.0, 1e-12);  // 0 on one, 3 on the other

  // Farther apart than the tolerance: no second.
  const POINT3_t offCentre{0.5, 0, 0};
  // The distances are now 0.5 and 1.5. They differ by 1, far more than the 1e-3 tolerance, so only
  // the nearer trace is reported.
  TraceListNearestTwo(1e-3, &offCentre, list, &nearest, &second);
  EXPECT_EQ(nearest.trace, BsListNext(list)->trace);
  EXPECT_EQ(second.trace, nullptr);
  TraceListFree(&list);

  // A U around the point: the same trace is nearest and second.
  ASSERT_EQ(TraceListAppendTrace(TraceFromPoints({{-1, 5, 0}, {-1, -1, 0}, {1, -1, 0}, {1, 5, 0}}), &list), 0);
  const POINT3_t inside{0, 3, 0};
  // The sides of the U are both 1 away and its bottom is 4 away, so the two answers are different
  // segments of one trace. That is why the segment index is compared and not the trace.
  TraceListNearestTwo(1e-3, &inside, list, &nearest, &second);
  EXPECT_EQ(nearest.trace, list->trace);
  EXPECT_EQ(second.trace, list->trace);
  EXPECT_NE(nearest.segmentIndex, second.segmentIndex);
  // Nothing in reach.
  TraceListNearestTwo(1e-3, &inside, nullptr, &nearest, &second);
  // Both results still held the U from the last call, so this shows that an empty list resets
  // them.
  EXPECT_EQ(nearest.trace, nullptr);
  EXPECT_EQ(nearest.distance, 1e10);
  TraceListFree(&list);
}

TEST(TraceListVertexProximity, RecordsAndTheirOrder) {
  TRACELISTNODE_t* sources = nullptr;
  TRACELISTNODE_t* others = nullptr;
  ASSERT_EQ(TraceListAppendTrace(TraceFromPoints({{0, 1, 0}, {2, 1, 0}, {4, 0, 0}}), &sources), 0);
  ASSERT_EQ(TraceListAppendTrace(TraceFromPoints({{-1, 0, 0}, {5, 0, 6}}), &others), 0);
  ARRAY_t* records = nullptr;
  ASSERT_EQ(ArrayCreate(sizeof(TRACEPROXIMITY_t), 4, 4, &records), 0);
  // The other line runs from x = -1 to 5 and rises by 6. Vertex (2, 1) has its foot at (2, 0),
  // half way along, so t = 0.5 and z = 3. Vertex (4, 0) lies on the line, within the tolerance,
  // and is left out.
  ASSERT_EQ(TraceListVertexProximity(1e-3, sources, others, records), 0);
  // The third vertex lies on the other trace: no record for it.
  ASSERT_EQ(records->count, 2);
  const TRACEPROXIMITY_t* found = static_cast<const TRACEPROXIMITY_t*>(records->data);
  EXPECT_EQ(found[0].vertexIndex, 0);
  EXPECT_EQ(found[1].vertexIndex, 1);
  EXPECT_EQ(found[1].sourceTrace, sources->trace);
  EXPECT_EQ(found[1].trace, others->trace);
  EXPECT_NEAR(found[1].x, 2, 1e-12);
  EXPECT_NEAR(found[1].z, 3, 1e-12);
  EXPECT_NEAR(found[1].t, 0.5, 1e-12);
  // The first record has its foot at t = 1/6, the second at t = 0.5, so the first sorts before the
  // second, and swapping the arguments flips the sign.
  EXPECT_EQ(TraceProximityCompare(&found[0], &found[1]), -1);
  EXPECT_EQ(TraceProximityCompare(&found[1], &found[0]), 1);
  // The same place: by the side of the second source vertex.
  TRACEPROXIMITY_t left = found[1], right = found[1];
  left.sourceX = 1;  // left of the line from (2, 1) down to (2, 0)
  right.sourceX = 3;
  // The copies differ from the second record in sourceX alone. The resulting order is sourceX 1,
  // then 2, then 3.
  EXPECT_EQ(TraceProximityCompare(&found[1], &right), -1);
  EXPECT_EQ(TraceProximityCompare(&found[1], &left), 1);
  EXPECT_EQ(TraceProximityCompare(&found[1], &found[1]), 0);
  ScopedErrorRecorder errors;
  EXPECT_EQ(TraceListVertexProximity(1e-3, sources, others, nullptr), -2);
  // The records hold pointers to traces of both lists, so they are of use only as long as the
  // lists exist.
  ArrayFree(records);
  TraceListFree(&sources);
  TraceListFree(&others);
}

TEST(TraceListNodeCompareStartDistance, FromTheReferencePoint) {
  TRACELISTNODE_t* list = nullptr;
  ASSERT_EQ(TraceListAppendTrace(TraceFromPoints({{5, 0, 0}, {6, 0, 0}}), &list), 0);
  ASSERT_EQ(TraceListAppendTrace(TraceFromPoints({{1, 0, 0}, {0, 0, 0}}), &list), 0);
  // The comparison takes pointers to array elements, as a sort over an array of node pointers
  // would pass them, hence &nodes[i] and not nodes[i].
  TRACELISTNODE_t* nodes[3] = {list, BsListNext(list), nullptr};
  // The reference point is a global that the comparison reads. It is saved here and put back at
  // the end so that other tests see it unchanged; the EXPECT checks in between do not leave the
  // test early.
  const POINT3_t saved = TraceOrderReferencePoint;
  TraceOrderReferencePoint = {0, 0, 0};
  // From the origin the traces start at distances 5 and 1, so the first sorts later. Moving the
  // reference to (6, 0, 0) makes them 1 and 5 and turns the order round.
  EXPECT_EQ(TraceListNodeCompareStartDistance(&nodes[0], &nodes[1]), 1);
  EXPECT_EQ(TraceListNodeCompareStartDistance(&nodes[1], &nodes[0]), -1);
  TraceOrderReferencePoint = {6, 0, 0};
  EXPECT_EQ(TraceListNodeCompareStartDistance(&nodes[0], &nodes[1]), -1);
  EXPECT_EQ(TraceListNodeCompareStartDistance(&nodes[0], &nodes[0]), 0);
  // A null node compares as equal instead of being read.
  EXPECT_EQ(TraceListNodeCompareStartDistance(&nodes[0], &nodes[2]), 0);
  TraceOrderReferencePoint = saved;
  TraceListFree(&list);
}

// ---- Lines -------------------------------------------------------------------------

TEST(TraceLineExtents, PolylineOfTheArcs) {
  ScopedTraces traces;
  // A line along x, then the half circle of radius 2 about (6, 0) above it.
  TRACE_t* trace = traces.Make({{0, 0, 0}, {4, 0, 0}, {6, 2, 0}, {8, 0, 0}}, {0, 0, kArc, 0});
  double chord = 0;
  ASSERT_EQ(MathGetTolerance(TOL_CHORD, &chord), 0);
  // The direction has length 2 on purpose, to show that parameters along the line count in
  // direction lengths: the far end at x = 8 gives 4, not 8.
  const POINT3_t linePoint{0, 0, 0}, direction{2, 0, 0};
  // The distance is both input and output: the function raises it where the trace lies farther
  // out, so a caller can gather the maximum over several traces. It must be set before the call.
  double distance = 0.5;
  TraceMaxDistanceToLine(trace, &linePoint, &direction, &distance);
  EXPECT_LE(distance, 2.0);  // a polyline point near the top of the arc
  EXPECT_GE(distance, 2.0 - chord);
  const double measured = distance;
  distance = 7;
  TraceMaxDistanceToLine(trace, &linePoint, &direction, &distance);
  EXPECT_EQ(distance, 7);  // never lowered
  double maxDistance = 0, minT = 0, maxT = 0;
  TraceExtentAlongLine(trace, &linePoint, &direction, &maxDistance, &minT, &maxT);
  EXPECT_EQ(maxDistance, measured);
  EXPECT_EQ(minT, 0);
  EXPECT_EQ(maxT, 4);  // in direction lengths
  TraceExtentAlongLine(nullptr, &linePoint, &direction, &maxDistance, &minT, &maxT);
  // Without any point the range stays inverted, with minT above maxT, which a caller can use to
  // recognise an empty extent.
  EXPECT_EQ(minT, DBL_MAX);
  EXPECT_EQ(maxT, -DBL_MAX);
}

// ---- Ray and plane hits ----------------------------------------------------------------

TEST(TraceRayHit, NearestHitWithinTheRay) {
  ScopedTraces traces;
  struct RayCase {
    std::string name;
    std::vector<POINT3_t> points;
    std::vector<int32_t> flags;
    POINT3_t origin;
    POINT3_t direction;
    bool hit;
    double distance;
    double t;
  };
  // In the second case the ray at y = 0.5 meets x = 5 and x = 2; the nearer line runs down from y
  // = 1 to -1, so t = 0.5/2 = 0.25. The circle is met at x = 1 and x = 3; the nearer crossing is 6
  // away and half way round from the start at (3, 0), so t = 0.5.
  const std::vector<RayCase> cases = {
      {"starts on a line", {{0, -1, 3}, {0, 1, 5}}, {}, {0, 0, 0}, {1, 0, 0}, true, 0, 0.5},
      {"nearer of two lines",
       {{5, -1, 0}, {5, 1, 0}, {2, 1, 0}, {2, -1, 0}},
       {},
       {0, 0.5, 0},
       {1, 0, 0},
       true,
       2,
       0.25},
      // Beyond 10000 x direction the ray has ended.
      {"line beyond the ray's end", {{20000, -1, 0}, {20000, 1, 0}}, {}, {0, 0, 0}, {1, 0, 0}, false, 1e10, -1},
      {"line behind the origin", {{-2, -1, 0}, {-2, 1, 0}}, {}, {0, 0, 0}, {1, 0, 0}, false, 1e10, -1},
      {"circle: the nearer crossing",
       {{3, 0, 0}, {2 - std::sqrt(0.5), std::sqrt(0.5), 0}, {2 - std::sqrt(0.5), -std::sqrt(0.5), 0}, {3, 0, 0}},
       {0, kArc, kArc, 0},
       {-5, 0, 0},
       {1, 0, 0},
       true,
       6,
       0.5},
      {"single vertex on the ray", {{3, 0, 0}}, {}, {0, 0, 0}, {1, 0, 0}, true, 3, 0},
      {"single vertex behind", {{-3, 0, 0}}, {}, {0, 0, 0}, {1, 0, 0}, false, 1e10, -1},
  };
  for (const RayCase& c : cases) {
    SCOPED_TRACE(c.name);
    TRACE_t* trace = traces.Make(c.points, c.flags);
    // Filled with 9 so that a miss, which sets the hit point to 0, can be told from a point left
    // alone.
    POINT3_t hit{9, 9, 9};
    double distance = -1, t = -1;
    TRACEVERTEX_t *vtx0 = nullptr, *vtx1 = nullptr;
    RINGNODE_t *node = nullptr, *next = nullptr;
    ASSERT_EQ(TraceRayHit(&c.origin, &c.direction, trace, &hit, &distance, &t, &vtx0, &vtx1, &node, &next), 0);
    EXPECT_NEAR(distance, c.distance, 1e-9);
    EXPECT_NEAR(t, c.t, 1e-9);
    EXPECT_EQ(node != nullptr, c.hit);
    if (c.hit) {
      // The hit takes the height of the segment's first vertex and is not interpolated: in the
      // first case z is 3, although the line is at height 4 where the ray meets it.
      EXPECT_EQ(hit.z, vtx0->z);
    } else {
      EXPECT_EQ(hit.x, 0);
    }
    // Over all the walk's segments the cast over given segments answers
    // alike; without the hit segment it finds nothing nearer.
    std::vector<TRACESEG_t> segments;
    RINGNODE_t* cursor = nullptr;
    TRACESEG_t seg{};
    while (TraceNextSegment(trace, &cursor, &seg)) segments.push_back(seg);
    // TraceRayHitOnSegments takes an array of segments and a list of indices into it, so a caller
    // can cast against a chosen few. Here the list names each of them.
    std::vector<int32_t> all(segments.size());
    for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int32_t>(i);
    POINT3_t given{9, 9, 9};
    double givenDistance = -1;
    ASSERT_EQ(TraceRayHitOnSegments(&c.origin, &c.direction, segments.data(), all.data(),
                                    static_cast<int32_t>(all.size()), &given, &givenDistance),
              0);
    // This also holds for the trace of one vertex, so the walk must yield a segment for it too.
    EXPECT_EQ(givenDistance, distance);
    ExpectPointNear(given, hit, 0.0);
    std::vector<int32_t> others;
    for (size_t i = 0; i < segments.size(); ++i) {
      // On a miss node is null, no segment matches it, and the list stays complete.
      if (segments[i].startNode != node) others.push_back(static_cast<int32_t>(i));
    }
    ASSERT_EQ(TraceRayHitOnSegments(&c.origin, &c.direction, segments.data(), others.data(),
                                    static_cast<int32_t>(others.size()), &given, &givenDistance),
              0);
    if (c.hit) {
      // Strictly greater, because in these cases no other segment is hit at the same distance.
      // Where the hit segment was the only one, the distance goes back to 1e10.
      EXPECT_GT(givenDistance, distance);
    }
  }
  POINT3_t hit{};
  double distance = 0;
  const POINT3_t origin{0, 0, 0};
  // With a count of 0 the null arrays are not an error, and the answer is the plain miss.
  EXPECT_EQ(TraceRayHitOnSegments(&origin, &origin, nullptr, nullptr, 0, &hit, &distance), 0);
  EXPECT_EQ(distance, 1e10);
  const int32_t first = 0;
  EXPECT_EQ(TraceRayHitOnSegments(&origin, &origin, nullptr, &first, 1, &hit, &distance), ERR_BAD_ARGUMENT);
}

TEST(TracePlaneHitNearest, LinesArcsAndParallelPlanes) {
  ScopedTraces traces;
  // A line, then the clockwise upper half circle of radius 1 about (2, 0).
  TRACE_t* trace = traces.Make({{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {3, 0, 0}}, {0, 0, kArc, 0});
  const POINT3_t normal{1, 0, 0};
  TRACEPOS_t position{};
  int32_t found = -1;
  // The plane is x = 2.5, and the trace is still found although the point lies 300 away within it.
  // The half circle is met at 60 degrees; clockwise from 180 degrees that is 120/180, so t = 2/3,
  // counted in the direction of travel.
  const POINT3_t farAlong{2.5, -300, 0};
  ASSERT_EQ(TracePlaneHitNearest(trace, &farAlong, &normal, &position, &found), 0);
  ASSERT_EQ(found, 1);
  EXPECT_EQ(position.trace, trace);
  EXPECT_EQ(position.node, RingGetNodeAt(trace, 1));
  EXPECT_NEAR(position.x, 2.5, 1e-12);
  EXPECT_NEAR(position.y, std::sqrt(0.75), 1e-12);
  EXPECT_NEAR(position.t, 2.0 / 3.0, 1e-12);

  const POINT3_t onLine{0.25, 0, 0};
  ASSERT_EQ(TracePlaneHitNearest(trace, &onLine, &normal, &position, &found), 0);
  ASSERT_EQ(found, 1);
  EXPECT_EQ(position.node, RingGetNodeAt(trace, 0));
  EXPECT_NEAR(position.t, 0.25, 1e-12);

  TRACE_t* line = traces.Make({{0, 0, 0}, {0, 5, 0}});
  // Cleared so that the null check below cannot be affected by the previous answer. The line x = 0
  // is parallel to the plane x = 0.25, which gives found = 0 with a return value of 0: no hit is
  // not an error.
  position = TRACEPOS_t{};
  ASSERT_EQ(TracePlaneHitNearest(line, &onLine, &normal, &position, &found), 0);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(position.trace, nullptr);
  ScopedErrorRecorder errors;
  EXPECT_EQ(TracePlaneHitNearest(trace, &onLine, &normal, nullptr, &found), -2);
}

}  // namespace
