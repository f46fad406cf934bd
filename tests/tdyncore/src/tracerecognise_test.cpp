#include "tracerecognise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "alloc.h"
#include "cvarc.h"
#include "error.h"
#include "error_recorder.h"
#include "trace_fixture.h"
#include "tracebuild.h"
#include "tracemeasure.h"
#include "traceseg.h"

namespace {

constexpr double kPi = MATH_PI;
constexpr int32_t kArc = TRACEVTX_ARC_INTERIOR;
constexpr double kTol = 0.001;  // TOL_CHORD of the default preset
const POINT3_t kOrigin{0, 0, 0};
const POINT3_t kAxisX{1, 0, 0};
const POINT3_t kAxisZ{0, 0, 1};

// Sets TOL_CHORD for one test and puts the old value back.
class ScopedChordTolerance {
 public:
  explicit ScopedChordTolerance(double value) {
    MathGetTolerance(TOL_CHORD, &saved_);
    EXPECT_EQ(MathSetTolerance(TOL_CHORD, value), 0);
  }
  ~ScopedChordTolerance() { (void)MathSetTolerance(TOL_CHORD, saved_); }  // the value read before: valid
  ScopedChordTolerance(const ScopedChordTolerance&) = delete;
  ScopedChordTolerance& operator=(const ScopedChordTolerance&) = delete;

 private:
  double saved_ = 0.0;
};

class TraceRecogniseTest : public ::testing::Test {
 protected:
  void SetUp() override { tolerance_ = std::make_unique<ScopedChordTolerance>(kTol); }
  void TearDown() override {
    AllocFailAt(0);
    TraceListFree(&list_);
    TraceListFree(&out_);
    tolerance_.reset();
  }
  std::unique_ptr<ScopedChordTolerance> tolerance_;
  ScopedTraces traces_;
  TRACELISTNODE_t* list_ = nullptr;
  TRACELISTNODE_t* out_ = nullptr;
};

// count points from angle a0 over sweep (radians, negative clockwise).
std::vector<POINT3_t> ArcPoints(const POINT3_t& centre, double radius, double a0, double sweep, int32_t count) {
  std::vector<POINT3_t> points;
  for (int32_t i = 0; i < count; ++i) {
    const double a = a0 + sweep * i / (count - 1);
    points.push_back({centre.x + radius * std::cos(a), centre.y + radius * std::sin(a), centre.z});
  }
  return points;
}

// Appends more, leaving out its first point (the join it shares with points).
std::vector<POINT3_t> Joined(std::vector<POINT3_t> points, const std::vector<POINT3_t>& more) {
  points.insert(points.end(), more.begin() + 1, more.end());
  return points;
}

// A unit vector perpendicular to the unit normal.
POINT3_t Perpendicular(const POINT3_t& normal) {
  POINT3_t direction = MathCross(normal, std::fabs(normal.x) < 0.9 ? kAxisX : POINT3_t{0, 1, 0});
  EXPECT_GE(MathNormalize(&direction), 0);
  return direction;
}

// Seeded uniform numbers for the random cases.
class RandomSource {
 public:
  explicit RandomSource(uint32_t seed) : engine_(seed) {}
  double Unit() { return unit_(engine_); }
  // A point in the box [-100, 100] x [-100, 100] x [-10, 10].
  POINT3_t Point() {
    const double x = 200 * Unit() - 100;
    const double y = 200 * Unit() - 100;
    return {x, y, 20 * Unit() - 10};
  }

 private:
  std::mt19937 engine_;
  std::uniform_real_distribution<double> unit_{0.0, 1.0};
};

struct ArcAnswer {
  int32_t isArc = 0;
  double radius = -1.0;
  POINT3_t centre{-1, -1, -1};
  POINT3_t start{}, middle{}, end{};
};

ArcAnswer RecogniseArc(const TRACE_t* trace) {
  ArcAnswer answer;
  answer.isArc = TraceRecogniseArc(trace, &answer.radius, &answer.centre, &answer.start, &answer.middle, &answer.end);
  return answer;
}

struct CircleAnswer {
  int32_t isCircle = 0;
  double radius = -1.0;
  POINT3_t centre{-1, -1, -1};
};

CircleAnswer RecogniseCircle(const TRACE_t* trace) {
  CircleAnswer answer;
  answer.isCircle = TraceRecogniseCircle(trace, &answer.radius, &answer.centre);
  return answer;
}

// ---- Arcs ------------------------------------------------------------------

// Quarter circles of radius 10 as polylines: the chord limit
// 2 sqrt(21 tol) + 2 tol (about 0.29) and the midpoint limit 5 tol decide.
TEST_F(TraceRecogniseTest, QuarterCirclePolylinesByPointCount) {
  struct Case {
    int32_t points;
    int32_t isArc;
  };
  const std::vector<Case> cases = {
      {100, 1},  // chords 0.16
      {61, 1},   // chords 0.26
      {41, 0},   // chords 0.39: midpoints within 5 tol, chords too long
      {20, 0},   // chords 0.83
      {3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.points);
    const std::vector<POINT3_t> points = ArcPoints(kOrigin, 10.0, 0.0, kPi / 2, c.points);
    const ArcAnswer answer = RecogniseArc(traces_.Make(points));
    EXPECT_EQ(answer.isArc, c.isArc);
    if (c.isArc == 0) {
      EXPECT_EQ(answer.radius, 0.0);
      ExpectPointNear(answer.centre, kOrigin, 0.0);
    }
  }
}

// The arc handed back goes through the first point, the half-length point
// (on an odd number of equal chords the middle of the middle chord) and the
// last point, not through the averaged triples.
TEST_F(TraceRecogniseTest, RecognisedArcGoesThroughStartHalfLengthAndEnd) {
  const std::vector<POINT3_t> points = ArcPoints({3, -2, 1.5}, 10.0, 0.0, kPi / 2, 100);
  const ArcAnswer answer = RecogniseArc(traces_.Make(points));
  ASSERT_EQ(answer.isArc, 1);
  const POINT3_t half = MathScale(MathAdd(points[49], points[50]), 0.5);
  CVARC_t expected{};
  ASSERT_EQ(CvArcFromThreePoints(&points.front(), &half, &points.back(), &expected), 0);
  EXPECT_NEAR(answer.radius, expected.radius, 1e-9);
  ExpectPointNear(answer.centre, expected.centre, 1e-9);
  ExpectPointNear(answer.start, points.front(), 1e-12);
  ExpectPointNear(answer.middle, half, 1e-9);
  ExpectPointNear(answer.end, points.back(), 1e-12);
  EXPECT_NEAR(answer.radius, 10.0, kTol);
}

// The chord limit widens with TOL_CHORD, which is read from the table.
TEST_F(TraceRecogniseTest, ArcToleranceComesFromTheTable) {
  const std::vector<POINT3_t> points = ArcPoints(kOrigin, 10.0, 0.0, kPi / 2, 41);
  const TRACE_t* trace = traces_.Make(points);
  EXPECT_EQ(RecogniseArc(trace).isArc, 0);
  ScopedChordTolerance coarse(0.01);
  EXPECT_EQ(RecogniseArc(trace).isArc, 1);
}

// An arc of radius 10 continued tangentially by one of another radius,
// each half made of whole triples so that no triple straddles the join.
// Radii beyond the chord tolerance make two arcs, not one.
TEST_F(TraceRecogniseTest, MixedRadiiAreNotOneArc) {
  struct Case {
    double secondRadius;
    int32_t isArc;
  };
  const std::vector<Case> cases = {
      {10.0, 1}, {10.0005, 1}, {10.5, 0}, {9.5, 0}, {12.0, 0}, {5.0, 0},
  };
  const double joinAngle = 0.6;
  const POINT3_t outward{std::cos(joinAngle), std::sin(joinAngle), 0};
  const std::vector<POINT3_t> first = ArcPoints(kOrigin, 10.0, 0.0, joinAngle, 41);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.secondRadius);
    const POINT3_t centre = MathSub(first.back(), MathScale(outward, c.secondRadius));
    const std::vector<POINT3_t> second = ArcPoints(centre, c.secondRadius, joinAngle, 6.0 / c.secondRadius, 41);
    EXPECT_EQ(RecogniseArc(traces_.Make(Joined(first, second))).isArc, c.isArc);
  }
}

// Two arcs of equal radius turning opposite ways: the first triple on the
// second arc has the reference radius but a centre 20 away.
TEST_F(TraceRecogniseTest, SCurveIsNotAnArc) {
  const std::vector<POINT3_t> first = ArcPoints(kOrigin, 10.0, -kPi / 2, kPi / 2, 81);
  const std::vector<POINT3_t> second = ArcPoints({20, 0, 0}, 10.0, kPi, -kPi / 2, 81);
  EXPECT_EQ(RecogniseArc(traces_.Make(Joined(first, second))).isArc, 0);
  EXPECT_EQ(RecogniseArc(traces_.Make(first)).isArc, 1);
}

// A polyline of an even number of vertices ends in a segment that starts no
// full triple: its end is still held to the arc.
TEST_F(TraceRecogniseTest, LastVertexOfEvenPolylineIsTested) {
  std::vector<POINT3_t> points = ArcPoints(kOrigin, 10.0, 0.0, kPi / 2, 100);
  ASSERT_EQ(RecogniseArc(traces_.Make(points)).isArc, 1);
  points.back() = MathAdd(points[98], {0.1, 0.1, 0});
  EXPECT_EQ(RecogniseArc(traces_.Make(points)).isArc, 0);
  points.back() = MathAdd(points[98], {-0.2, 0, 0});
  EXPECT_EQ(RecogniseArc(traces_.Make(points)).isArc, 0);
}

TEST_F(TraceRecogniseTest, ShapesThatAreNotArcs) {
  struct Case {
    const char* name;
    std::vector<POINT3_t> points;
    std::vector<int32_t> flags;
  };
  std::vector<POINT3_t> closed = ArcPoints(kOrigin, 10.0, 0.0, 2 * kPi, 400);
  closed.back() = closed.front();
  std::vector<POINT3_t> withLine = ArcPoints(kOrigin, 10.0, 0.0, kPi / 2, 101);
  withLine.push_back({-1, 10, 0});
  withLine.push_back({-1.1, 10, 0});
  const std::vector<Case> cases = {
      {"empty", {}, {}},
      {"one vertex", {{1, 2, 3}}, {}},
      {"one segment", {{0, 0, 0}, {0.1, 0, 0}}, {}},
      {"straight", {{0, 0, 0}, {0.1, 0, 0}, {0.2, 0, 0}, {0.3, 0, 0}, {0.4, 0, 0}}, {}},
      {"repeated vertex", {{10, 0, 0}, {10, 0, 0}, {9.9995, 0.1, 0}}, {}},
      {"vertical", {{0, 0, 0}, {0, 0, 0.1}, {0.001, 0, 0.2}}, {}},
      {"closed", closed, {}},
      {"arc then line", withLine, {}},
      {"closed single arc", {{1, 0, 0}, {0, 1, 0}, {1, 0, 0}}, {0, kArc, 0}},
      {"single circle", {{1, 0, 0}, {-0.5, 0.8, 0}, {-0.5, -0.8, 0}, {1, 0, 0}}, {0, kArc, kArc, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TRACE_t* trace = traces_.Make(c.points, c.flags);
    ASSERT_NE(trace, nullptr);
    const std::vector<POINT3_t> before = TracePositions(trace);
    const ArcAnswer answer = RecogniseArc(trace);
    EXPECT_EQ(answer.isArc, 0);
    EXPECT_EQ(answer.radius, 0.0);
    ExpectPointNear(answer.centre, kOrigin, 0.0);
    EXPECT_EQ(TracePositions(trace).size(), before.size());
  }
}

// One arc segment is taken as it stands, whatever its chord.
TEST_F(TraceRecogniseTest, SingleArcSegmentIsAcceptedAtOnce) {
  const TRACE_t* trace = traces_.Make({{10, 0, 1}, {0, 10, 2}, {-10, 0, 3}}, {0, kArc, 0});
  const ArcAnswer answer = RecogniseArc(trace);
  ASSERT_EQ(answer.isArc, 1);
  EXPECT_NEAR(answer.radius, 10.0, 1e-12);
  ExpectPointNear(answer.centre, {0, 0, 2}, 1e-12);
  ExpectPointNear(answer.start, {10, 0, 1}, 0.0);
  ExpectPointNear(answer.middle, {0, 10, 2}, 0.0);
  ExpectPointNear(answer.end, {-10, 0, 3}, 0.0);
}

// Arc segments are tested through their tessellation.
TEST_F(TraceRecogniseTest, CoCircularArcSegmentsAreOneArc) {
  const std::vector<POINT3_t> points = ArcPoints({1, 1, 0}, 5.0, 0.0, 1.6, 5);
  const ArcAnswer answer = RecogniseArc(traces_.Make(points, {0, kArc, 0, kArc, 0}));
  ASSERT_EQ(answer.isArc, 1);
  EXPECT_NEAR(answer.radius, 5.0, 1e-9);
  ExpectPointNear(answer.centre, {1, 1, 0}, 1e-9);
  ExpectPointNear(answer.middle, points[2], 1e-9);
  const std::vector<POINT3_t> bent =
      Joined(points, ArcPoints({1 + 2 * std::cos(1.6), 1 + 2 * std::sin(1.6), 0}, 3.0, 1.6, 1.0, 3));
  EXPECT_EQ(RecogniseArc(traces_.Make(bent, {0, kArc, 0, kArc, 0, kArc, 0})).isArc, 0);
}

TEST_F(TraceRecogniseTest, ArcNullArgumentsAnswerNo) {
  ScopedErrorRecorder errors;
  const TRACE_t* trace = traces_.Make(ArcPoints(kOrigin, 10.0, 0.0, kPi / 2, 100));
  double radius = -1.0;
  POINT3_t centre{1, 1, 1}, start{}, middle{}, end{};
  EXPECT_EQ(TraceRecogniseArc(nullptr, &radius, &centre, &start, &middle, &end), 0);
  EXPECT_EQ(radius, 0.0);
  EXPECT_EQ(TraceRecogniseArc(trace, &radius, &centre, &start, nullptr, &end), 0);
  EXPECT_EQ(TraceRecogniseArc(trace, nullptr, &centre, &start, &middle, &end), 0);
  EXPECT_EQ(errors.Codes(), (std::vector<int32_t>{ERR_BAD_ARGUMENT, ERR_BAD_ARGUMENT, ERR_BAD_ARGUMENT}));
}

// A working copy that cannot be made answers 0, reported, input unchanged.
TEST_F(TraceRecogniseTest, ArcWorkingCopyFailureAnswersNo) {
  const std::vector<POINT3_t> points = ArcPoints(kOrigin, 10.0, 0.0, kPi / 2, 100);
  const TRACE_t* trace = traces_.Make(points);
  ScopedErrorRecorder errors;
  AllocFailAt(1);
  EXPECT_EQ(RecogniseArc(trace).isArc, 0);
  AllocFailAt(0);
  EXPECT_FALSE(errors.Codes().empty());
  EXPECT_EQ(errors.Codes().back(), ERR_OUT_OF_MEMORY);
  EXPECT_EQ(TracePositions(trace).size(), points.size());
  EXPECT_EQ(RecogniseArc(trace).isArc, 1);
}

// Seeded random arcs, both ways round, sampled finely enough: recognised as
// the arc through start, half-length point and end. One vertex pushed off
// by 20 tol anywhere, first and last included, undoes it.
TEST_F(TraceRecogniseTest, RandomArcsAreRecognisedAndKinksAreNot) {
  RandomSource random(20111);
  for (int32_t round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    const POINT3_t centre = random.Point();
    const double radius = 1.0 + 49.0 * random.Unit();
    const double sweep = (0.2 + 5.0 * random.Unit()) * (random.Unit() < 0.5 ? -1.0 : 1.0);
    const double chord = std::sqrt(8.0 * radius * kTol) / 2.0;
    const int32_t count = std::max(10, static_cast<int32_t>(std::ceil(std::fabs(sweep) * radius / chord)) + 1);
    std::vector<POINT3_t> points = ArcPoints(centre, radius, 2 * kPi * random.Unit(), sweep, count);
    const ArcAnswer answer = RecogniseArc(traces_.Make(points));
    ASSERT_EQ(answer.isArc, 1);
    const size_t last = points.size() - 1;
    const POINT3_t half =
        last % 2 == 0 ? points[last / 2] : MathScale(MathAdd(points[last / 2], points[last / 2 + 1]), 0.5);
    CVARC_t expected{};
    ASSERT_EQ(CvArcFromThreePoints(&points.front(), &half, &points.back(), &expected), 0);
    EXPECT_NEAR(answer.radius, expected.radius, 1e-6 * radius);
    ExpectPointNear(answer.centre, expected.centre, 1e-6 * radius);
    ExpectPointNear(answer.middle, half, 1e-9);

    const size_t kinked = std::min(points.size() - 1, static_cast<size_t>(random.Unit() * points.size()));
    const POINT3_t outward = MathSub(points[kinked], centre);
    points[kinked] = MathAdd(points[kinked], MathScale(outward, 20 * kTol / radius));
    EXPECT_EQ(RecogniseArc(traces_.Make(points)).isArc, 0) << "vertex " << kinked;
  }
}

// ---- Circles ---------------------------------------------------------------

// Regular polygons: vertices on the circle, edge midpoints within 10 t of it
// with t = min(tol, radius / 100), and at least 12 vertices.
TEST_F(TraceRecogniseTest, RegularPolygonsAsCircles) {
  struct Case {
    double radius;
    int32_t corners;
    int32_t isCircle;
  };
  const std::vector<Case> cases = {
      {0.05, 11, 1},   // t = radius / 100: midpoints 0.04 r inside, limit 0.1 r
      {0.05, 10, 0},   // 11 vertices
      {10.0, 11, 0},   // midpoints 0.4 inside
      {10.0, 100, 1},  // midpoints 0.0049 inside, limit 0.01
      {10.0, 60, 0},   // midpoints 0.0137 inside
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.radius << " " << c.corners);
    const POINT3_t centre{2, -3, 4};
    TRACE_t* polygon = nullptr;
    ASSERT_EQ(TraceCreatePolygon(&centre, c.radius, &kAxisX, &kAxisZ, c.corners, &polygon), 0);
    traces_.Add(polygon);
    const CircleAnswer answer = RecogniseCircle(polygon);
    EXPECT_EQ(answer.isCircle, c.isCircle);
    if (c.isCircle != 0) {
      EXPECT_NEAR(answer.radius, c.radius, 1e-12);
      ExpectPointNear(answer.centre, centre, 1e-12);
    } else {
      EXPECT_EQ(answer.radius, 0.0);
      ExpectPointNear(answer.centre, kOrigin, 0.0);
    }
  }
}

// One circle segment is taken at once: centre its planar centroid, radius
// the distance of its start, in any plane.
TEST_F(TraceRecogniseTest, SingleCircleSegmentIsAcceptedAtOnce) {
  const POINT3_t centre{1, 2, 3};
  POINT3_t normal{0.3, -0.4, 0.8};
  EXPECT_GE(MathNormalize(&normal), 0);
  TRACE_t* circle = nullptr;
  const POINT3_t start = Perpendicular(normal);
  ASSERT_EQ(TraceCreateCircle(&centre, 0.002, &start, &normal, &circle), 0);
  traces_.Add(circle);
  const CircleAnswer answer = RecogniseCircle(circle);
  ASSERT_EQ(answer.isCircle, 1);
  EXPECT_NEAR(answer.radius, 0.002, 1e-9);
  ExpectPointNear(answer.centre, centre, 1e-9);
}

TEST_F(TraceRecogniseTest, CircleOfTwoArcSegments) {
  const TRACE_t* trace = traces_.Make({{5, 1, 2}, {0, 6, 2}, {-5, 1, 2}, {0, -4, 2}, {5, 1, 2}}, {0, kArc, 0, kArc, 0});
  const CircleAnswer answer = RecogniseCircle(trace);
  ASSERT_EQ(answer.isCircle, 1);
  EXPECT_NEAR(answer.radius, 5.0, 1e-9);
  ExpectPointNear(answer.centre, {0, 1, 2}, 1e-9);
}

TEST_F(TraceRecogniseTest, ShapesThatAreNotCircles) {
  struct Case {
    const char* name;
    std::vector<POINT3_t> points;
    bool quiet;  // a plain "no" reports nothing
  };
  std::vector<POINT3_t> open = ArcPoints(kOrigin, 10.0, 0.0, 1.9 * kPi, 200);
  std::vector<POINT3_t> ellipse;
  for (int32_t i = 0; i <= 200; ++i) {
    const double a = 2 * kPi * i / 200;
    ellipse.push_back({10.02 * std::cos(i == 200 ? 0.0 : a), 10.0 * std::sin(i == 200 ? 0.0 : a), 0});
  }
  const std::vector<Case> cases = {
      {"open", open, true},
      {"square", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}}, true},
      {"ellipse", ellipse, true},
      // Start on the centroid: radius 0, tolerance 0.
      {"bow tie", {{0, 0, 0}, {1, 1, 0}, {1, -1, 0}, {0, 0, 0}, {-1, -1, 0}, {-1, 1, 0}, {0, 0, 0}}, true},
      {"one vertex", {{1, 1, 1}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TRACE_t* trace = traces_.Make(c.points);
    ScopedErrorRecorder errors;
    const CircleAnswer answer = RecogniseCircle(trace);
    EXPECT_EQ(answer.isCircle, 0);
    EXPECT_EQ(answer.radius, 0.0);
    ExpectPointNear(answer.centre, kOrigin, 0.0);
    if (c.quiet) {
      EXPECT_TRUE(errors.Codes().empty());
    }
  }
}

TEST_F(TraceRecogniseTest, CircleNullArgumentsAnswerNo) {
  ScopedErrorRecorder errors;
  double radius = -1.0;
  POINT3_t centre{1, 1, 1};
  EXPECT_EQ(TraceRecogniseCircle(nullptr, &radius, &centre), 0);
  EXPECT_EQ(radius, 0.0);
  ExpectPointNear(centre, kOrigin, 0.0);
  EXPECT_EQ(TraceRecogniseCircle(traces_.Make({{0, 0, 0}}), nullptr, &centre), 0);
  EXPECT_EQ(errors.Codes(), (std::vector<int32_t>{ERR_BAD_ARGUMENT, ERR_BAD_ARGUMENT}));
}

// Seeded random circles as polygons in random planes, fine enough for their
// tolerance: recognised with their centre and radius; one vertex pushed off
// by 10 t (the centroid follows it a little) is not.
TEST_F(TraceRecogniseTest, RandomPolygonCirclesInAnyPlane) {
  RandomSource random(4111);
  for (int32_t round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    const POINT3_t centre = random.Point();
    const double radius = 0.02 + 30.0 * random.Unit();
    POINT3_t normal{random.Unit() - 0.5, random.Unit() - 0.5, random.Unit() - 0.5};
    if (MathNormalize(&normal) < 0) normal = kAxisZ;
    const double t = std::min(kTol, radius / 100);
    const int32_t corners = std::max(11, static_cast<int32_t>(std::ceil(kPi / std::acos(1.0 - 5.0 * t / radius))));
    TRACE_t* polygon = nullptr;
    const POINT3_t start = Perpendicular(normal);
    ASSERT_EQ(TraceCreatePolygon(&centre, radius, &start, &normal, corners, &polygon), 0);
    traces_.Add(polygon);
    const CircleAnswer answer = RecogniseCircle(polygon);
    ASSERT_EQ(answer.isCircle, 1);
    EXPECT_NEAR(answer.radius, radius, 1e-9 * (1 + radius));
    ExpectPointNear(answer.centre, centre, 1e-8);

    TRACEVERTEX_t* pushed = TraceVertexAtIndex(polygon, 1 + static_cast<int32_t>(random.Unit() * (corners - 1)));
    const POINT3_t outward = MathSub(TraceVertexPoint(pushed), centre);
    TraceVertexSetPoint(pushed, MathAdd(TraceVertexPoint(pushed), MathScale(outward, 10 * t / radius)));
    EXPECT_EQ(RecogniseCircle(polygon).isCircle, 0);
  }
}

// ---- Lists -----------------------------------------------------------------

TRACE_t* PolygonCircle(const POINT3_t& centre, double radius, int32_t corners) {
  TRACE_t* polygon = nullptr;
  EXPECT_EQ(TraceCreatePolygon(&centre, radius, &kAxisX, &kAxisZ, corners, &polygon), 0);
  return polygon;
}

// Polygonal circle, polygonal arc and square, then an exact circle in a
// tilted plane and an exact arc; the node without a trace is passed over.
void BuildMixedList(TRACELISTNODE_t** list) {
  ASSERT_EQ(TraceListAppendTrace(PolygonCircle({1, 2, 3}, 4.0, 200), list), 0);
  ASSERT_EQ(TraceListAppendTrace(TraceFromPoints(ArcPoints({-5, 0, 1}, 10.0, 0.0, kPi / 2, 100)), list), 0);
  ASSERT_EQ(TraceListAppendTrace(TraceFromPoints({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}}), list), 0);
  TRACELISTNODE_t* empty = nullptr;
  ASSERT_EQ(TraceListNodeCreate(TraceFromPoints({{0, 0, 0}}), &empty), 0);
  RingFree(&empty->trace);
  BsListAppend(empty, list);
  TRACE_t* tilted = nullptr;
  const POINT3_t centre{0, 0, 0}, normal{0, 0.6, 0.8};
  const POINT3_t start = Perpendicular(normal);
  ASSERT_EQ(TraceCreateCircle(&centre, 2.0, &start, &normal, &tilted), 0);
  ASSERT_EQ(TraceListAppendTrace(tilted, list), 0);
  ASSERT_EQ(TraceListAppendTrace(TraceFromPoints({{3, 0, 0}, {0, 3, 0}, {-3, 0, 0}}, {0, kArc, 0}), list), 0);
}

std::vector<std::vector<POINT3_t>> ListPositions(TRACELISTNODE_t* list) {
  std::vector<std::vector<POINT3_t>> positions;
  TraceListForEach(list, [&](TRACELISTNODE_t* node) { positions.push_back(TracePositions(node->trace)); });
  return positions;
}

bool SamePositions(const std::vector<std::vector<POINT3_t>>& a, const std::vector<std::vector<POINT3_t>>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].size() != b[i].size()) return false;
    for (size_t j = 0; j < a[i].size(); ++j) {
      if (!MathPointsEqual(&a[i][j], &b[i][j])) return false;
    }
  }
  return true;
}

// Per output trace: 'C' one circle segment, 'A' one arc segment.
std::vector<char> Kinds(TRACELISTNODE_t* list) {
  std::vector<char> kinds;
  TraceListForEach(list, [&](TRACELISTNODE_t* node) {
    kinds.push_back(TraceIsCircle(node->trace) ? 'C' : TraceIsSingleArc(node->trace) ? 'A' : '?');
  });
  return kinds;
}

TEST_F(TraceRecogniseTest, ListKeepsWhatTheModeAsksFor) {
  BuildMixedList(&list_);
  const auto before = ListPositions(list_);
  struct Case {
    int32_t mode;
    std::vector<char> kinds;
  };
  const std::vector<Case> cases = {
      {0, {}},
      {TRACERECOGNISE_CIRCLES, {'C', 'C'}},
      {TRACERECOGNISE_ARCS, {'A', 'A'}},
      {TRACERECOGNISE_CIRCLES | TRACERECOGNISE_ARCS, {'C', 'A', 'C', 'A'}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(TraceListRecogniseArcs(c.mode, list_, &out_), 0);
    EXPECT_EQ(Kinds(out_), c.kinds);
    TraceListFree(&out_);
  }
  EXPECT_TRUE(SamePositions(ListPositions(list_), before));
  EXPECT_EQ(TraceListCount(list_), 6);
}

// Recognised traces are rebuilt exactly; single segments are copied as
// they are, the tilted circle staying tilted.
TEST_F(TraceRecogniseTest, ListRebuildsRecognisedTraces) {
  BuildMixedList(&list_);
  ASSERT_EQ(TraceListRecogniseArcs(TRACERECOGNISE_CIRCLES | TRACERECOGNISE_ARCS, list_, &out_), 0);
  const auto in = ListPositions(list_);
  const auto out = ListPositions(out_);
  ASSERT_EQ(out.size(), 4u);

  const std::vector<POINT3_t> expectedCircle = {{5, 2, 3},
                                                {1 + 4 * std::cos(2 * kPi / 3), 2 + 4 * std::sin(2 * kPi / 3), 3},
                                                {1 + 4 * std::cos(4 * kPi / 3), 2 + 4 * std::sin(4 * kPi / 3), 3},
                                                {5, 2, 3}};
  ASSERT_EQ(out[0].size(), 4u);
  for (size_t i = 0; i < 4; ++i) ExpectPointNear(out[0][i], expectedCircle[i], 1e-9);
  int32_t orientation = 0;
  ASSERT_EQ(TraceGetOrientation(out_->trace, &orientation), 0);
  EXPECT_EQ(orientation, 1);

  ASSERT_EQ(out[1].size(), 3u);
  ExpectPointNear(out[1][0], in[1].front(), 0.0);
  ExpectPointNear(out[1][1], MathScale(MathAdd(in[1][49], in[1][50]), 0.5), 1e-9);
  ExpectPointNear(out[1][2], in[1].back(), 0.0);

  EXPECT_TRUE(SamePositions({out[2], out[3]}, {in[4], in[5]}));
  TraceListForEach(out_, [](TRACELISTNODE_t* node) {
    EXPECT_EQ(node->id, 0);
    EXPECT_EQ(node->tag, 0);
  });
}

TEST_F(TraceRecogniseTest, ListBadInput) {
  EXPECT_EQ(TraceListRecogniseArcs(3, nullptr, &out_), 0);
  EXPECT_EQ(out_, nullptr);
  BuildMixedList(&list_);
  ScopedErrorRecorder errors;
  EXPECT_EQ(TraceListRecogniseArcs(3, list_, nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(errors.Codes(), std::vector<int32_t>{ERR_BAD_ARGUMENT});

  // A list of nodes without traces ends and keeps its nodes.
  TRACELISTNODE_t* bare = nullptr;
  for (int32_t i = 0; i < 3; ++i) {
    TRACELISTNODE_t* node = nullptr;
    ASSERT_EQ(TraceListNodeCreate(TraceFromPoints({{0, 0, 0}}), &node), 0);
    RingFree(&node->trace);
    BsListAppend(node, &bare);
  }
  EXPECT_EQ(TraceListRecogniseArcs(3, bare, &out_), 0);
  EXPECT_EQ(out_, nullptr);
  EXPECT_EQ(TraceListCount(bare), 3);
  TraceListFree(&bare);
}

// Every allocation failing in turn: either -7 with nothing handed out, or
// success with the traces whose recognition could still be made; the input
// list is never changed and nothing leaks.
TEST_F(TraceRecogniseTest, ListAllocationFailures) {
  BuildMixedList(&list_);
  const auto before = ListPositions(list_);
  AllocFailAt(0);
  ASSERT_EQ(TraceListRecogniseArcs(3, list_, &out_), 0);
  TraceListFree(&out_);
  const int64_t allocations = AllocCount();
  ASSERT_GT(allocations, 0);
  int32_t failures = 0;
  for (int64_t n = 1; n <= allocations; ++n) {
    SCOPED_TRACE(n);
    AllocFailAt(n);
    const int32_t status = TraceListRecogniseArcs(3, list_, &out_);
    AllocFailAt(0);
    if (status < 0) {
      ++failures;
      EXPECT_EQ(status, ERR_OUT_OF_MEMORY);
      EXPECT_EQ(out_, nullptr);
    } else {
      EXPECT_LE(TraceListCount(out_), 4);
    }
    TraceListFree(&out_);
    EXPECT_TRUE(SamePositions(ListPositions(list_), before));
  }
  EXPECT_GT(failures, 0);
}

}  // namespace
