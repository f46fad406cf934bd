/*
 * Checks offsetting of traces, vertex rings made of straight lines and three-point arcs, to the
 * left of their direction in XY. It works from the small steps up: one line, one arc or circle,
 * one corner and the inner-corner test, then the whole walk, which either splits into a list of
 * pieces or merges everything into one. Expected values come from tables worked out by hand or,
 * for seeded random polylines, from separate geometry in the tests. The walk tests build a ring,
 * run the offset, copy the resulting list into plain vectors and then free both list and ring.
 * Failure tests record the reported error codes and make chosen allocations fail.
 */
#include "traceoffset.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "alloc.h"
#include "error.h"
#include "error_recorder.h"
#include "mathutil.h"
#include "trace_fixture.h"

namespace {

// Short names for the flag bits the offset sets or reads. The tests mix them with small literals
// such as 0x1, 0x2 and 0x4, which serve as source flags that have to reappear on the right output
// vertices.
constexpr int32_t kOffset = TRACEVTX_OFFSET;
constexpr int32_t kCorner = TRACEVTX_CORNER;
constexpr int32_t kCap = TRACEVTX_CAP;
constexpr int32_t kReturn = TRACEVTX_RETURN;
constexpr int32_t kInterior = TRACEVTX_ARC_INTERIOR;

// Corner vertices of a turn of angle at chord height tol and radius dist,
// worked out from the chord geometry: the sweep whose chord lies tol below
// the arc is 2 acos(1 - tol / dist); a turn gets trunc(angle / sweep + 1)
// vertices, none when that is below 2.
int32_t ExpectedCornerCount(double angle, double dist, double tol) {
  // Needs 0 < tol < 2 dist: a zero tol gives a zero sweep and a division by zero, and a larger one
  // leaves the domain of acos. Callers whose tol may fall outside 0 to dist decide on zero
  // vertices before calling.
  const double sweep = 2.0 * std::acos(1.0 - tol / dist);
  const int32_t count = static_cast<int32_t>(angle / sweep + 1.0);
  return count >= 2 ? count : 0;
}

// A copy of one list node's trace. points[i] and flags[i] describe the same vertex, so the two
// vectors always have equal length.
struct Piece {
  std::vector<POINT3_t> points;
  std::vector<int32_t> flags;
};

std::vector<Piece> PiecesOf(const TRACELISTNODE_t* list) {
  std::vector<Piece> pieces;
  // The cast only satisfies the walker's parameter type; the callbacks read the vertices and copy
  // them, and change nothing in the list.
  TraceListForEach(const_cast<TRACELISTNODE_t*>(list), [&](TRACELISTNODE_t* node) {
    Piece piece;
    TraceForEachVertex(node->trace, [&](const TRACEVERTEX_t& vertex) {
      piece.points.push_back(TraceVertexPoint(&vertex));
      piece.flags.push_back(vertex.flags);
    });
    pieces.push_back(piece);
  });
  return pieces;
}

// Leaves z out because offsetting works in XY and each vertex keeps a z of its own.
double DistanceXY(const POINT3_t& a, const POINT3_t& b) { return std::hypot(a.x - b.x, a.y - b.y); }

// Compares each axis separately, z included, and the limit is inclusive. A tol of 0 therefore asks
// for exact equality, which the tests use to show that a closing vertex repeats the first one
// exactly.
bool SamePoint(const POINT3_t& a, const POINT3_t& b, double tol) {
  return std::fabs(a.x - b.x) <= tol && std::fabs(a.y - b.y) <= tol && std::fabs(a.z - b.z) <= tol;
}

bool IsZero(const POINT3_t& p) { return p.x == 0 && p.y == 0 && p.z == 0; }

// The offset vertices must carry nothing but flags and a position.
void ExpectOnlyFlagsAndPosition(const TRACELISTNODE_t* list) {
  TraceListForEach(const_cast<TRACELISTNODE_t*>(list), [&](TRACELISTNODE_t* node) {
    TraceForEachVertex(node->trace, [&](const TRACEVERTEX_t& v) {
      // The conditions are joined into one check, so a failure shows that some field is set but
      // not which one.
      EXPECT_TRUE(v.tagA == 0 && v.tagB == 0 && v.marker == 0 && v.extra == 0 && v.reserve[0] == 0 &&
                  v.reserve[1] == 0);
      EXPECT_TRUE(IsZero(v.pointA) && IsZero(v.pointB) && IsZero(v.vectorA) && IsZero(v.vectorB));
    });
  });
}

// ---- Lines ---------------------------------------------------------------

struct LineCase {
  const char* name;
  POINT3_t start, end;
  double dist;
  // Expected return value. When it is not 0 the points below stay empty, because the outputs must
  // then be left as they were.
  int32_t code;
  // One normal and one tangent are enough: a straight line has the same ones at both ends, and the
  // test compares each of them twice.
  POINT3_t startPoint, endPoint, normal, tangent;
};

TEST(TraceOffsetLineSegment, OffsetsToTheLeftInXY) {
  // Component of a unit vector along the diagonal. The direction (r, r) has the left normal (-r,
  // r), so a distance of 2 moves both ends by (-2r, 2r).
  const double r = std::sqrt(0.5);
  // The left normal of a direction (x, y) is (-y, x). Travelling along -y it is (1, 0), so the
  // line at x = 2 moves to x = 3. Length is measured in XY, which makes the vertical line
  // degenerate, and the limit is inclusive: 1e-6 is refused while 2e-6 still gives a full result.
  const std::vector<LineCase> cases = {
      {"along +x", {0, 0, 0}, {4, 0, 0}, 1.5, 0, {0, 1.5, 0}, {4, 1.5, 0}, {0, 1, 0}, {1, 0, 0}},
      {"along -y", {2, 5, 0}, {2, 1, 0}, 1, 0, {3, 5, 0}, {3, 1, 0}, {1, 0, 0}, {0, -1, 0}},
      {"diagonal keeps each z",
       {0, 0, 1},
       {3, 3, 7},
       2,
       0,
       {-2 * r, 2 * r, 1},
       {3 - 2 * r, 3 + 2 * r, 7},
       {-r, r, 0},
       {r, r, 0}},
      {"negative distance goes right", {0, 0, 0}, {0, 2, 0}, -1, 0, {1, 0, 0}, {1, 2, 0}, {-1, 0, 0}, {0, 1, 0}},
      {"vertical in space is degenerate", {1, 1, 0}, {1, 1, 9}, 1, ERR_DEGENERATE, {}, {}, {}, {}},
      {"XY length 1e-6", {0, 0, 0}, {1e-6, 0, 0}, 1, ERR_DEGENERATE, {}, {}, {}, {}},
      {"XY length just above 1e-6", {0, 0, 0}, {2e-6, 0, 0}, 1, 0, {0, 1, 0}, {2e-6, 1, 0}, {0, 1, 0}, {1, 0, 0}},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    TRACEVERTEX_t start{}, end{};
    TraceVertexSetPoint(&start, c.start);
    TraceVertexSetPoint(&end, c.end);
    // A value no case produces, so that a write to any of the six outputs of a refused segment
    // shows up.
    const POINT3_t unset{7, 7, 7};
    POINT3_t out[6] = {unset, unset, unset, unset, unset, unset};
    ScopedErrorRecorder recorder;
    ASSERT_EQ(TraceOffsetLineSegment(c.dist, &start, &end, &out[0], &out[1], &out[2], &out[3], &out[4], &out[5]),
              c.code);
    EXPECT_TRUE(recorder.Codes().empty());  // a skipped segment is no failure
    // Same order as the out array: start point, end point, start normal, end normal, start
    // tangent, end tangent.
    const std::vector<POINT3_t> expected =
        c.code == 0 ? std::vector<POINT3_t>{c.startPoint, c.endPoint, c.normal, c.normal, c.tangent, c.tangent}
                    : std::vector<POINT3_t>(6, unset);
    ExpectTracePositionsEqual(std::vector<POINT3_t>(out, out + 6), expected, 1e-12);
  }
}

TEST(TraceOffsetLineSegment, NullVertexWritesNothingNullOutputIsRefused) {
  TRACEVERTEX_t vertex{};
  POINT3_t out[6] = {};
  out[0] = {5, 5, 5};
  EXPECT_EQ(TraceOffsetLineSegment(1, nullptr, &vertex, &out[0], &out[1], &out[2], &out[3], &out[4], &out[5]), 0);
  EXPECT_EQ(out[0].x, 5);
  ScopedErrorRecorder recorder;
  // The same vertex is passed twice, which is also a segment of zero length. The expected code
  // shows that the null output is noticed before the length is judged.
  EXPECT_EQ(TraceOffsetLineSegment(1, &vertex, &vertex, nullptr, &out[1], &out[2], &out[3], &out[4], &out[5]),
            ERR_BAD_ARGUMENT);
  EXPECT_EQ(recorder.Codes(), std::vector<int32_t>{ERR_BAD_ARGUMENT});
}

// ---- Arcs and circles ----------------------------------------------------

struct ArcCase {
  const char* name;
  std::vector<POINT3_t> points;  // start, interior, end (a circle: start, two interior)
  // Tells the test how to read the third point: as the arc's end, or as a second point on the
  // circle, whose end is then its start.
  bool circle;
  double dist;
  // Three positions for an arc, four for a circle, whose start is repeated at the end.
  std::vector<POINT3_t> expected;  // the offset trace's positions
  POINT3_t startNormal, endNormal;
};

TEST(TraceOffsetArcSegment, ShrinksCounterClockwiseGrowsClockwise) {
  const double r = std::sqrt(0.5);
  // The left side of counter-clockwise travel faces the centre, so the radius shrinks, 2 - 0.5 =
  // 1.5; clockwise it grows, 2 + 0.5 = 2.5. With radius 1 and distance 3 the result is 1 - 3 = -2:
  // every point passes through the centre to the far side, (1, 0) to (-2, 0), while the normals
  // keep their source direction.
  const std::vector<ArcCase> cases = {
      {"ccw quarter shrinks",
       {{2, 0, 0}, {2 * r, 2 * r, 0}, {0, 2, 0}},
       false,
       0.5,
       {{1.5, 0, 0}, {1.5 * r, 1.5 * r, 0}, {0, 1.5, 0}},
       {-1, 0, 0},
       {0, -1, 0}},
      {"cw quarter grows",
       {{0, 2, 0}, {2 * r, 2 * r, 0}, {2, 0, 0}},
       false,
       0.5,
       {{0, 2.5, 0}, {2.5 * r, 2.5 * r, 0}, {2.5, 0, 0}},
       {0, 1, 0},
       {1, 0, 0}},
      {"radius below dist inverts",
       {{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}},
       false,
       3,
       {{-2, 0, 0}, {0, -2, 0}, {2, 0, 0}},
       {-1, 0, 0},
       {1, 0, 0}},
      {"ccw circle shrinks, closed by its first vertex",
       {{1, 0, 4}, {-0.5, std::sqrt(0.75), 4}, {-0.5, -std::sqrt(0.75), 4}},
       true,
       0.25,
       {{0.75, 0, 4}, {-0.375, 0.75 * std::sqrt(0.75), 4}, {-0.375, -0.75 * std::sqrt(0.75), 4}, {0.75, 0, 4}},
       {-1, 0, 0},
       {-1, 0, 0}},
      {"cw circle grows",
       {{1, 0, 0}, {-0.5, -std::sqrt(0.75), 0}, {-0.5, std::sqrt(0.75), 0}},
       true,
       1,
       {{2, 0, 0}, {-1, -2 * std::sqrt(0.75), 0}, {-1, 2 * std::sqrt(0.75), 0}, {2, 0, 0}},
       {1, 0, 0},
       {1, 0, 0}},
  };
  for (const ArcCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The interior bit on the third vertex is what tells a circle from an arc in the input; three
    // points alone would fit both.
    const int32_t endFlags = c.circle ? kInterior | 0x1 : 0x2;
    // The start vertex carries the interior bit as well, so the flag check below can see it being
    // removed there.
    TRACE_t* source = TraceFromPoints(c.points, {kInterior | 0x4, kInterior | 0x8, endFlags});
    TRACE_t* arc = nullptr;
    POINT3_t out[6] = {};
    // On success the arc is a new ring that the caller owns and has to free, apart from the source
    // ring.
    ASSERT_EQ(TraceOffsetArcSegment(c.dist, TraceVertexAtIndex(source, 0), TraceVertexAtIndex(source, 1),
                                    TraceVertexAtIndex(source, 2), &out[0], &out[1], &out[2], &out[3], &out[4], &out[5],
                                    &arc),
              0);
    ASSERT_NE(arc, nullptr);
    ExpectTracePositionsEqual(TracePositions(arc), c.expected, 1e-12);
    // The start loses the interior bit, the interior vertex has it, the end
    // keeps what it had (interior only on a circle's second vertex).
    std::vector<int32_t> flags;
    TraceForEachVertex(arc, [&](const TRACEVERTEX_t& v) { flags.push_back(v.flags); });
    std::vector<int32_t> expectedFlags = {0x4 | kOffset, 0x8 | kInterior | kOffset, endFlags | kOffset};
    // The closing vertex of a circle repeats the start, in its cleaned flags as well as its
    // position.
    if (c.circle) expectedFlags.push_back(0x4 | kOffset);
    EXPECT_EQ(flags, expectedFlags);
    ExpectTracePositionsEqual({out[0], out[1], out[2], out[3]},
                              {c.expected.front(), c.expected.back(), c.startNormal, c.endNormal}, 1e-12);
    // Tangents follow from the normals.
    EXPECT_NEAR(out[4].x, c.startNormal.y, 1e-12);
    // The tangent is the normal turned a quarter clockwise, (n.y, -n.x). At (2, 0) on the
    // counter-clockwise arc the normal (-1, 0) gives (0, 1), straight up. This holds for the
    // inverted arc too, so tangents follow the source direction.
    EXPECT_NEAR(out[4].y, -c.startNormal.x, 1e-12);
    EXPECT_NEAR(out[5].x, c.endNormal.y, 1e-12);
    EXPECT_NEAR(out[5].y, -c.endNormal.x, 1e-12);
    RingFree(&arc);
    RingFree(&source);
  }
}

// An arc without a centre counts as skipped: the status is 0, the outputs keep their values and
// the arc stays null, though an error is recorded. A caller must look at the arc pointer to learn
// whether it got a result, as the status does not tell.
TEST(TraceOffsetArcSegment, CollinearPointsGiveNothingAndAreReported) {
  TRACE_t* source = TraceFromPoints({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {0, kInterior, 0});
  TRACE_t* arc = nullptr;
  POINT3_t out[6] = {};
  out[0] = {9, 9, 9};
  ScopedErrorRecorder recorder;
  EXPECT_EQ(
      TraceOffsetArcSegment(1, TraceVertexAtIndex(source, 0), TraceVertexAtIndex(source, 1),
                            TraceVertexAtIndex(source, 2), &out[0], &out[1], &out[2], &out[3], &out[4], &out[5], &arc),
      0);
  EXPECT_EQ(arc, nullptr);
  EXPECT_EQ(out[0].x, 9);
  EXPECT_FALSE(recorder.Codes().empty());
  recorder.Clear();
  // A missing vertex is an error here, unlike in the line helper, where it returns 0 and does
  // nothing.
  EXPECT_EQ(TraceOffsetArcSegment(1, TraceVertexAtIndex(source, 0), nullptr, TraceVertexAtIndex(source, 2), &out[0],
                                  &out[1], &out[2], &out[3], &out[4], &out[5], &arc),
            ERR_BAD_ARGUMENT);
  EXPECT_EQ(recorder.Codes(), std::vector<int32_t>{ERR_BAD_ARGUMENT});
  RingFree(&source);
}

// An arc that cannot be stored is a failure, not a skipped segment.
TEST(TraceOffsetArcSegment, AllocationFailureIsReturned) {
  TRACE_t* source = TraceFromPoints({{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}}, {0, kInterior, 0});
  // The number selects which allocation of the call fails, counted from 1. Whichever it is, no
  // half-built arc may be handed out.
  for (int64_t failAt : {1, 2, 4}) {
    SCOPED_TRACE(failAt);
    TRACE_t* arc = nullptr;
    POINT3_t out[6] = {};
    ScopedErrorRecorder recorder;
    AllocFailAt(failAt);
    const int32_t status = TraceOffsetArcSegment(0.5, TraceVertexAtIndex(source, 0), TraceVertexAtIndex(source, 1),
                                                 TraceVertexAtIndex(source, 2), &out[0], &out[1], &out[2], &out[3],
                                                 &out[4], &out[5], &arc);
    // Zero switches the failure off again. It comes before the checks so that a check that leaves
    // the test early cannot let the setting spill into later tests.
    AllocFailAt(0);
    EXPECT_EQ(status, ERR_OUT_OF_MEMORY);
    EXPECT_EQ(arc, nullptr);
    ASSERT_FALSE(recorder.Codes().empty());
    // Only the last recorded code is compared; it has to match the returned one, whatever was
    // recorded before it.
    EXPECT_EQ(recorder.Codes().back(), ERR_OUT_OF_MEMORY);
  }
  RingFree(&source);
}

// ---- Corner arcs ---------------------------------------------------------

TEST(TraceOffsetCornerArc, StepsFromTheChordAngle) {
  struct Case {
    double angleDegrees, dist, tol;
  };
  // At dist 1 and tol 0.001 one sweep is about 5.125 degrees. A turn of 4 degrees gives trunc(0.78
  // + 1) = 1, which is dropped to none, while 5.2 degrees gives trunc(1.01 + 1) = 2. The last two
  // cases, a tol above dist and a tol of zero, must give no vertices and no error.
  const std::vector<Case> cases = {{90, 1, 0.001}, {90, 3, 0.01},   {45, 1, 0.001}, {170, 2, 0.001},
                                   {4, 1, 0.001},  {5.2, 1, 0.001}, {90, 1, 2},     {90, 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.angleDegrees);
    SCOPED_TRACE(c.tol);
    // A right turn by the angle at the origin, travelling along +x first.
    const double a = MathDegToRad(c.angleDegrees);
    const POINT3_t prevTangent{1, 0, 0}, prevNormal{0, 1, 0};
    // The previous normal (0, 1) turned clockwise by the angle: 90 degrees gives (1, 0), the left
    // side of travel along -y.
    const POINT3_t nextNormal{std::sin(a), std::cos(a), 0};
    const POINT3_t nextStart = MathScale(nextNormal, c.dist);
    TRACEVERTEX_t corner{}, templateVertex{};
    // The next start has z 0, so a z of 2 on the arc vertices shows that they do not take it from
    // there.
    corner.z = 2;
    templateVertex.flags = 0x41;
    // The ring already holds the end of the previous offset line, as it does during a walk. Arc
    // vertices therefore begin at index 1 and the count is one higher.
    TRACE_t* result = TraceFromPoints({{0, c.dist, 2}});
    ASSERT_EQ(TraceOffsetCornerArc(TRACEOFFSET_CORNER_ROUND, &corner, &prevTangent, &prevNormal, &nextNormal,
                                   &nextStart, c.dist, c.tol, result, &templateVertex),
              0);
    // Guards the formula, which is not meant for a zero tol or one that reaches dist.
    const int32_t count = c.tol > 0 && c.tol < c.dist ? ExpectedCornerCount(a, c.dist, c.tol) : 0;
    ASSERT_EQ(RingCount(result), count + 1);
    for (int32_t i = 1; i <= count; ++i) {
      const TRACEVERTEX_t* v = TraceVertexAtIndex(result, i);
      // The arc's two ends belong to the neighbouring lines, so count vertices divide the turn
      // into count + 1 equal steps: 18 vertices in 90 degrees are 90 / 19, about 4.737 degrees,
      // apart.
      const double step = a * i / (count + 1);
      EXPECT_NEAR(v->x, c.dist * std::sin(step), 1e-12);
      EXPECT_NEAR(v->y, c.dist * std::cos(step), 1e-12);
      EXPECT_EQ(v->z, 2);
      EXPECT_EQ(v->flags, 0x41 | kCorner);
    }
    // The mark stays on the template only when the arc got vertices.
    EXPECT_EQ(templateVertex.flags, count > 0 ? 0x41 | kCorner : 0x41);
    RingFree(&result);
  }
}

TEST(TraceOffsetCornerArc, QuarterTurnAtDistOneHasEighteenVertices) {
  EXPECT_EQ(ExpectedCornerCount(MATH_PI / 2, 1, 0.001), 18);
  double step = 0;
  // Holds the library's own chord angle against the figure behind the count: pi / 2 divided by
  // 0.0894502 is 17.56, plus 1 and truncated gives 18.
  ASSERT_EQ(MathChordAngle(1, 0.001, &step), 0);
  EXPECT_NEAR(step, 0.0894502, 1e-7);
}

// Without a turn there is nothing to round, so no vertex is added. The last vertex is pulled onto
// the next start instead, here from (4.9, 1.1) to (5, 1), and keeps its flags; neighbouring
// collinear lines thus do not leave two points at their join.
TEST(TraceOffsetCornerArc, ParallelNormalsMoveTheLastVertex) {
  const POINT3_t tangent{1, 0, 0}, normal{0, 1, 0}, nextStart{5, 1, 0};
  TRACEVERTEX_t corner{}, templateVertex{};
  TRACE_t* result = TraceFromPoints({{0, 1, 0}, {4.9, 1.1, 0}}, {0, 0x2});
  EXPECT_EQ(TraceOffsetCornerArc(0, &corner, &tangent, &normal, &normal, &nextStart, 1, 0.001, result, &templateVertex),
            0);
  ExpectTracePositionsEqual(TracePositions(result), {{0, 1, 0}, {5, 1, 0}});
  EXPECT_EQ(TraceVertexAtIndex(result, 1)->flags, 0x2);
  RingFree(&result);
  // An empty result has no vertex to move.
  TRACE_t* empty = TraceFromPoints({});
  EXPECT_EQ(TraceOffsetCornerArc(0, &corner, &tangent, &normal, &normal, &nextStart, 1, 0.001, empty, &templateVertex),
            0);
  EXPECT_EQ(RingCount(empty), 0);
  RingFree(&empty);
}

// Opposite normals alone do not say which way round the half turn goes. The arc has to pass ahead
// of the corner, on the side the previous tangent points to.
TEST(TraceOffsetCornerArc, UTurnPassesAroundTheFront) {
  // Travelling +x to the corner at the origin, then straight back.
  const POINT3_t tangent{1, 0, 0}, prevNormal{0, 1, 0}, nextNormal{0, -1, 0}, nextStart{0, -1, 0};
  TRACEVERTEX_t corner{}, templateVertex{};
  TRACE_t* result = TraceFromPoints({});
  ASSERT_EQ(TraceOffsetCornerArc(TRACEOFFSET_CORNER_CAP, &corner, &tangent, &prevNormal, &nextNormal, &nextStart, 1,
                                 0.001, result, &templateVertex),
            0);
  // pi / 0.0894502 is 35.12, so a half turn at distance 1 gets 36 vertices.
  const int32_t count = ExpectedCornerCount(MATH_PI, 1, 0.001);
  ASSERT_EQ(RingCount(result), count);
  TraceForEachVertex(result, [&](const TRACEVERTEX_t& v) {
    EXPECT_GT(v.x, 0);  // ahead of the corner
    EXPECT_NEAR(std::hypot(v.x, v.y), 1, 1e-12);
    // In cap mode the vertices carry the cap bit in place of the corner bit. Nothing else is set
    // because the template's flags are 0.
    EXPECT_EQ(v.flags, kCap);
  });
  // Clockwise: from the left normal down to the right one.
  EXPECT_GT(TraceVertexAtIndex(result, 0)->y, TraceVertexAtIndex(result, count - 1)->y);
  RingFree(&result);
}

// Only the result ring is missing here. The corner vertex doubles as the template, so every other
// pointer is valid.
TEST(TraceOffsetCornerArc, NullArgumentsAreRefused) {
  const POINT3_t v{0, 1, 0};
  TRACEVERTEX_t corner{};
  ScopedErrorRecorder recorder;
  EXPECT_EQ(TraceOffsetCornerArc(0, &corner, &v, &v, &v, &v, 1, 0.001, nullptr, &corner), ERR_BAD_ARGUMENT);
  EXPECT_EQ(recorder.Codes(), std::vector<int32_t>{ERR_BAD_ARGUMENT});
}

// ---- Inner corners -------------------------------------------------------

TEST(TraceOffsetIsInnerCorner, DotProductAboveOneMillionth) {
  struct Case {
    POINT3_t normal, tangent;
    int32_t inner;
    double dot;
  };
  // The dot product of the previous normal and the next tangent is the sine of the turn for unit
  // vectors, positive when the path bends to the left. The limit is strict: exactly 1e-6 is not an
  // inner corner, 2e-6 is.
  const std::vector<Case> cases = {
      {{0, 1, 0}, {0, 1, 0}, 1, 1},       {{0, 1, 0}, {0, -1, 0}, 0, -1},     {{0, 1, 0}, {1, 0, 0}, 0, 0},
      {{0, 1, 0}, {1, 1e-6, 0}, 0, 1e-6}, {{0, 1, 0}, {1, 2e-6, 0}, 1, 2e-6},
  };
  for (const Case& c : cases) {
    double dot = 99;
    EXPECT_EQ(TraceOffsetIsInnerCorner(&c.normal, &c.tangent, &dot), c.inner);
    // The dot product is written for both answers, so a caller can apply a stricter limit of its
    // own.
    EXPECT_EQ(dot, c.dot);
  }
  double dot = 99;
  // With a missing input the answer is 0 and the dot product is not written, hence the starting
  // value of 99. The dot output itself is optional.
  EXPECT_EQ(TraceOffsetIsInnerCorner(nullptr, &cases[0].tangent, &dot), 0);
  EXPECT_EQ(dot, 99);
  EXPECT_EQ(TraceOffsetIsInnerCorner(&cases[0].normal, &cases[0].tangent, nullptr), 1);
}

// Two lines meeting at the origin with a left turn of the angle (negative:
// right), offset by 1.
TEST(TraceOffsetSegments, InnerCornerEndsAPieceOnlyForSinesAboveFourTenths) {
  struct Case {
    double turnDegrees;
    size_t pieces;
    int32_t cornerVertices;
  };
  // The split follows the sine, not the angle: sin 23 = 0.391 and sin 157 = 0.391 stay whole, sin
  // 24 = 0.407 and sin 156 = 0.407 split. A left turn close to a reversal therefore remains in one
  // piece. Right turns have a negative sine, never split and get corner vertices instead.
  const std::vector<Case> cases = {
      {20, 1, 0},
      {23, 1, 0},
      {24, 2, 0},
      {30, 2, 0},
      {90, 2, 0},
      {150, 2, 0},
      {156, 2, 0},
      {157, 1, 0},
      {170, 1, 0},
      {-90, 1, 18},
      {-30, 1, ExpectedCornerCount(MathDegToRad(30), 1, 0.001)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.turnDegrees);
    const double a = MathDegToRad(c.turnDegrees);
    TRACE_t* trace = TraceFromPoints({{-5, 0, 0}, {0, 0, 0}, {5 * std::cos(a), 5 * std::sin(a), 0}}, {0x1, 0x2, 0});
    TRACELISTNODE_t* list = nullptr;
    ASSERT_EQ(TraceOffsetSegments(1, 0.001, trace, &list), 0);
    const std::vector<Piece> pieces = PiecesOf(list);
    ASSERT_EQ(pieces.size(), c.pieces);
    // The corner at the origin is offset twice, once with the left normal of each line. These two
    // points end the first line and begin the second.
    const POINT3_t firstEnd{0, 1, 0};
    const POINT3_t secondStart{-std::sin(a), std::cos(a), 0};
    const POINT3_t secondEnd{5 * std::cos(a) - std::sin(a), 5 * std::sin(a) + std::cos(a), 0};
    if (c.pieces == 2) {
      ExpectTracePositionsEqual(pieces[0].points, {{-5, 1, 0}, firstEnd}, 1e-12);
      ExpectTracePositionsEqual(pieces[1].points, {secondStart, secondEnd}, 1e-12);
      // Both ends of an offset line carry the flags of the segment's start vertex. The source end
      // vertex has flags 0, and that value does not appear.
      EXPECT_EQ(pieces[1].flags, (std::vector<int32_t>{0x2 | kOffset, 0x2 | kOffset}));
    } else {
      const Piece& piece = pieces[0];
      // Two ends for each of the two lines, plus the corner vertices. For a shallow or very sharp
      // left turn the ends follow each other directly with nothing between them.
      ASSERT_EQ(piece.points.size(), 4u + c.cornerVertices);
      EXPECT_TRUE(SamePoint(piece.points[1], firstEnd, 1e-12));
      EXPECT_TRUE(SamePoint(piece.points[2 + c.cornerVertices], secondStart, 1e-12));
      for (int32_t i = 0; i < c.cornerVertices; ++i) {
        EXPECT_NEAR(std::hypot(piece.points[2 + i].x, piece.points[2 + i].y), 1, 1e-12);
        EXPECT_EQ(piece.flags[2 + i], 0x2 | kOffset | kCorner);
      }
      EXPECT_EQ(piece.flags.front(), 0x1 | kOffset);
      EXPECT_EQ(piece.flags.back(), 0x2 | kOffset);
    }
    TraceListFree(&list);
    RingFree(&trace);
  }
}

// ---- Squares -------------------------------------------------------------

const std::vector<POINT3_t> kSquareCcw = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}};
// The same square walked the other way, so that left is outside. In both lists the last point
// repeats the first, which is what makes the trace closed.
const std::vector<POINT3_t> kSquareCw = {{0, 0, 0}, {0, 10, 0}, {10, 10, 0}, {10, 0, 0}, {0, 0, 0}};

TEST(TraceOffsetSegments, SquareInwardsGivesItsFourOverlappingSides) {
  TRACE_t* square = TraceFromPoints(kSquareCcw);
  TRACELISTNODE_t* list = nullptr;
  ASSERT_EQ(TraceOffsetSegments(1, 0.001, square, &list), 0);
  const std::vector<Piece> pieces = PiecesOf(list);
  // Each corner has sine 1. The three corners along the walk split it into four pieces, and the
  // closing corner, also an inner one, does not join the last piece to the first.
  ASSERT_EQ(pieces.size(), 4u);
  // The sides keep their full length and cross each other: the first two meet at (9, 1), yet the
  // first runs on to (10, 1) and the second starts at (9, 0). Trimming is not part of this step.
  const std::vector<std::vector<POINT3_t>> sides = {
      {{0, 1, 0}, {10, 1, 0}}, {{9, 0, 0}, {9, 10, 0}}, {{10, 9, 0}, {0, 9, 0}}, {{1, 10, 0}, {1, 0, 0}}};
  for (size_t i = 0; i < 4; ++i) {
    ExpectTracePositionsEqual(pieces[i].points, sides[i], 1e-12);
    EXPECT_EQ(pieces[i].flags, (std::vector<int32_t>{kOffset, kOffset}));
  }
  ExpectOnlyFlagsAndPosition(list);
  TraceListFree(&list);
  RingFree(&square);
}

// The offset to the right of a counter-clockwise square is the left offset
// of the reversed (clockwise) square.
TEST(TraceOffsetSegments, SquareOutwardsGetsQuarterCirclesOfEighteenVertices) {
  TRACE_t* square = TraceFromPoints(kSquareCw);
  TRACELISTNODE_t* list = nullptr;
  ASSERT_EQ(TraceOffsetSegments(1, 0.001, square, &list), 0);
  const std::vector<Piece> pieces = PiecesOf(list);
  ASSERT_EQ(pieces.size(), 1u);
  const Piece& piece = pieces[0];
  // Each side gives two line ends and 18 corner vertices, 20 in all, and a single vertex closes
  // the loop: 4 * 20 + 1 = 81.
  ASSERT_EQ(piece.points.size(), 4u * (2 + 18) + 1);
  const std::vector<POINT3_t> corners = {{0, 10, 0}, {10, 10, 0}, {10, 0, 0}, {0, 0, 0}};
  const std::vector<std::vector<POINT3_t>> sides = {
      {{-1, 0, 0}, {-1, 10, 0}}, {{0, 11, 0}, {10, 11, 0}}, {{11, 10, 0}, {11, 0, 0}}, {{10, -1, 0}, {0, -1, 0}}};
  const double step = MATH_PI / 2 / 19;
  for (size_t side = 0; side < 4; ++side) {
    SCOPED_TRACE(side);
    const size_t base = side * 20;
    EXPECT_TRUE(SamePoint(piece.points[base], sides[side][0], 1e-12));
    EXPECT_TRUE(SamePoint(piece.points[base + 1], sides[side][1], 1e-12));
    EXPECT_EQ(piece.flags[base], kOffset);
    EXPECT_EQ(piece.flags[base + 1], kOffset);
    // 19 equal steps of about 4.737 degrees from one side's end to the next start.
    POINT3_t previous = piece.points[base + 1];
    for (size_t i = 0; i < 19; ++i) {
      const POINT3_t& point = piece.points[base + 2 + i];
      // The nineteenth point is the start of the next side, or the closing vertex after the last
      // side. It ends the final step but carries no corner bit.
      if (i < 18) {
        EXPECT_NEAR(DistanceXY(point, corners[side]), 1, 1e-12);
        EXPECT_EQ(piece.flags[base + 2 + i], kOffset | kCorner);
      }
      // Equal chords show equal steps: at radius 1 a step of 4.737 degrees has a chord of 2
      // sin(step / 2), about 0.0827.
      EXPECT_NEAR(DistanceXY(point, previous), 2 * std::sin(step / 2), 1e-12);
      previous = point;
    }
  }
  // Closed by a vertex at the first start.
  EXPECT_TRUE(SamePoint(piece.points.back(), piece.points.front(), 0));
  EXPECT_EQ(piece.flags.back(), kOffset);
  ExpectOnlyFlagsAndPosition(list);
  TraceListFree(&list);
  RingFree(&square);
}

// The closing gap is the chord of the last corner, 0.01 sqrt(2): a closing
// vertex above tol, a moved end within it.
TEST(TraceOffsetSegments, DistanceBelowTolJoinsCornersByChords) {
  TRACE_t* square = TraceFromPoints(kSquareCw);
  for (double tol : {0.011, 0.02}) {
    SCOPED_TRACE(tol);
    TRACELISTNODE_t* list = nullptr;
    // Both tolerances are larger than the distance, so no corner gets vertices and just the eight
    // line ends remain before closing.
    ASSERT_EQ(TraceOffsetSegments(0.01, tol, square, &list), 0);
    const std::vector<Piece> pieces = PiecesOf(list);
    ASSERT_EQ(pieces.size(), 1u);
    // The gap is 0.01414. With tol 0.011 it is too wide and a ninth vertex closes the loop; with
    // tol 0.02 the eighth vertex is moved onto the start instead. The last vertex equals the first
    // exactly in both cases.
    EXPECT_EQ(pieces[0].points.size(), tol < 0.0142 ? 9u : 8u);
    EXPECT_TRUE(SamePoint(pieces[0].points.back(), {-0.01, 0, 0}, 0));
    for (int32_t flags : pieces[0].flags) EXPECT_EQ(flags, kOffset);
    TraceListFree(&list);
  }
  RingFree(&square);
}

TEST(TraceOffsetSegments, CollinearLinesMeetInOnePoint) {
  TRACE_t* trace = TraceFromPoints({{0, 0, 0}, {3, 0, 0}, {7, 0, 0}});
  TRACELISTNODE_t* list = nullptr;
  ASSERT_EQ(TraceOffsetSegments(2, 0.001, trace, &list), 0);
  const std::vector<Piece> pieces = PiecesOf(list);
  ASSERT_EQ(pieces.size(), 1u);
  // No vertex is left at (3, 2), where the two offset lines meet: the pair comes out as one line
  // from end to end.
  ExpectTracePositionsEqual(pieces[0].points, {{0, 2, 0}, {7, 2, 0}});
  TraceListFree(&list);
  RingFree(&trace);
}

// An open trace gets no closing corner or closing vertex. Its first and last output points are the
// offsets of its own ends and keep their z values, 1 and 3.
TEST(TraceOffsetSegments, OpenTraceStartsAndEndsAtItsEndsOffsets) {
  TRACE_t* trace = TraceFromPoints({{0, 0, 1}, {5, 0, 2}, {5, -5, 3}});
  TRACELISTNODE_t* list = nullptr;
  ASSERT_EQ(TraceOffsetSegments(1, 0.001, trace, &list), 0);
  const std::vector<Piece> pieces = PiecesOf(list);
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_TRUE(SamePoint(pieces[0].points.front(), {0, 1, 1}, 1e-12));
  EXPECT_TRUE(SamePoint(pieces[0].points.back(), {6, -5, 3}, 1e-12));
  EXPECT_EQ(pieces[0].points.size(), 4u + 18);
  TraceListFree(&list);
  RingFree(&trace);
}

TEST(TraceOffsetSegments, AppendsToTheListItIsGiven) {
  TRACE_t* square = TraceFromPoints(kSquareCcw);
  TRACELISTNODE_t* list = TraceListFromTraces({TraceFromPoints({{0, 0, 0}, {1, 0, 0}})});
  ASSERT_EQ(TraceOffsetSegments(1, 0.001, square, &list), 0);
  // The node given by the caller stays the head and keeps its two vertices, and the square's four
  // sides follow it. The merged function treats the list pointer differently.
  EXPECT_EQ(TraceListCount(list), 5);
  EXPECT_EQ(RingCount(list->trace), 2);
  TraceListFree(&list);
  RingFree(&square);
}

// ---- Circles -------------------------------------------------------------

TEST(TraceOffsetSegments, FullCircleGivesOneClosedTraceOfFourVertices) {
  const double h = std::sqrt(0.75);
  for (bool clockwise : {false, true}) {
    SCOPED_TRACE(clockwise);
    // Mirrors the circle in y, which reverses its sense while the start stays at (2, 0).
    const double s = clockwise ? -1 : 1;
    TRACE_t* circle =
        TraceFromPoints({{2, 0, 0}, {-1, 2 * s * h, 0}, {-1, -2 * s * h, 0}, {2, 0, 0}}, {0, kInterior, kInterior, 0});
    TRACELISTNODE_t* list = nullptr;
    ASSERT_EQ(TraceOffsetSegments(0.5, 0.001, circle, &list), 0);
    const std::vector<Piece> pieces = PiecesOf(list);
    ASSERT_EQ(pieces.size(), 1u);
    // Clockwise travel has the centre on its right, so the left offset grows the radius, 2 + 0.5;
    // counter-clockwise it shrinks to 1.5.
    const double radius = clockwise ? 2.5 : 1.5;
    ExpectTracePositionsEqual(
        pieces[0].points,
        {{radius, 0, 0}, {-radius / 2, s * radius * h, 0}, {-radius / 2, -s * radius * h, 0}, {radius, 0, 0}}, 1e-12);
    EXPECT_EQ(pieces[0].flags, (std::vector<int32_t>{kOffset, kOffset | kInterior, kOffset | kInterior, kOffset}));
    TraceListFree(&list);
    RingFree(&circle);
  }
}

// The segments after a circle are offset too, and the pieces before it stay.
TEST(TraceOffsetSegments, WalkGoesOnAfterACircle) {
  // A line to B, a clockwise circle of radius 2 about (2, 0) from B, a line down.
  TRACE_t* trace = TraceFromPoints({{-5, 0, 0}, {0, 0, 0}, {2, 2, 0}, {4, 0, 0}, {0, 0, 0}, {0, -5, 0}},
                                   {0, 0x1, kInterior, kInterior, 0x2, 0x4});
  TRACELISTNODE_t* list = nullptr;
  ASSERT_EQ(TraceOffsetSegments(0.5, 0.001, trace, &list), 0);
  const std::vector<Piece> pieces = PiecesOf(list);
  // The line turns left into the circle (dot product 1): a second piece.
  ASSERT_EQ(pieces.size(), 2u);
  ExpectTracePositionsEqual(pieces[0].points, {{-5, 0.5, 0}, {0, 0.5, 0}}, 1e-12);
  const Piece& second = pieces[1];
  // The circle returns to B travelling up and the next line goes down, a half turn. At distance
  // 0.5 the sweep is 0.1265, so pi / 0.1265 + 1 truncates to 25 vertices.
  const int32_t uTurn = ExpectedCornerCount(MATH_PI, 0.5, 0.001);
  ASSERT_EQ(second.points.size(), 4u + uTurn + 2);
  ExpectTracePositionsEqual({second.points.begin(), second.points.begin() + 4},
                            {{-0.5, 0, 0}, {2, 2.5, 0}, {4.5, 0, 0}, {-0.5, 0, 0}}, 1e-12);
  for (int32_t i = 0; i < uTurn; ++i) {
    const POINT3_t& p = second.points[4 + i];
    EXPECT_NEAR(std::hypot(p.x, p.y), 0.5, 1e-12);
    EXPECT_GT(p.y, 0);  // around the front of B, clockwise from the circle's normal
    EXPECT_EQ(second.flags[4 + i], 0x2 | kOffset | kCorner);
  }
  ExpectTracePositionsEqual({second.points.end() - 2, second.points.end()}, {{0.5, 0, 0}, {0.5, -5, 0}}, 1e-12);
  // The last vertex has the flags of the line's start, 0x2, and not the 0x4 of the source vertex
  // it was offset from.
  EXPECT_EQ(second.flags.back(), 0x2 | kOffset);
  TraceListFree(&list);
  RingFree(&trace);
}

TEST(TraceOffsetSegments, CircleThatVanishesKeepsTheRest) {
  // A counter-clockwise circle of radius 1 about (0, 1) between two lines, offset by 1.
  TRACE_t* trace = TraceFromPoints({{-5, 0, 0}, {0, 0, 0}, {1, 1, 0}, {0, 2, 0}, {0, 0, 0}, {5, 0, 0}},
                                   {0, 0, kInterior, kInterior, 0, 0});
  TRACELISTNODE_t* list = nullptr;
  ASSERT_EQ(TraceOffsetSegments(1, 0.001, trace, &list), 0);
  const std::vector<Piece> pieces = PiecesOf(list);
  ASSERT_EQ(pieces.size(), 1u);
  // The circle would shrink to radius 1 - 1 = 0 and adds no points. It leaves and reaches the
  // origin along +x, the direction of both lines, so these join without a corner and every
  // remaining point lies at y = 1.
  EXPECT_TRUE(SamePoint(pieces[0].points.front(), {-5, 1, 0}, 1e-12));
  EXPECT_TRUE(SamePoint(pieces[0].points.back(), {5, 1, 0}, 1e-12));
  for (const POINT3_t& p : pieces[0].points) EXPECT_NEAR(p.y, 1, 1e-12);
  TraceListFree(&list);
  RingFree(&trace);
}

// ---- Flags ---------------------------------------------------------------

// A clockwise "D": a line up, then a clockwise half circle back to the start.
// The closing corner takes the template as the arc left it: the flags of the
// arc's start vertex and the corner mark of the corner before the arc.
TEST(TraceOffsetSegments, TemplateFlagsPersistIntoTheClosingCorner) {
  TRACE_t* trace = TraceFromPoints({{0, -5, 0}, {0, 5, 0}, {5, 0, 0}, {0, -5, 0}}, {0x2, 0x1, kInterior | 0x8, 0x4});
  TRACELISTNODE_t* list = nullptr;
  ASSERT_EQ(TraceOffsetSegments(1, 0.001, trace, &list), 0);
  const std::vector<Piece> pieces = PiecesOf(list);
  ASSERT_EQ(pieces.size(), 1u);
  const Piece& piece = pieces[0];
  // line 2, corner 18, arc 3, closing corner 18, closing vertex 1
  ASSERT_EQ(piece.points.size(), 2u + 18 + 3 + 18 + 1);
  EXPECT_EQ(piece.flags[0], 0x2 | kOffset);
  EXPECT_EQ(piece.flags[1], 0x2 | kOffset);
  for (size_t i = 2; i < 20; ++i) {
    EXPECT_NEAR(DistanceXY(piece.points[i], {0, 5, 0}), 1, 1e-12);
    EXPECT_EQ(piece.flags[i], 0x1 | kOffset | kCorner);
  }
  EXPECT_EQ(piece.flags[20], 0x1 | kOffset);
  EXPECT_EQ(piece.flags[21], 0x8 | kInterior | kOffset);
  EXPECT_TRUE(SamePoint(piece.points[21], {6, 0, 0}, 1e-12));
  // The end of an arc keeps the flags of its own source vertex, here 0x4, whereas the end of a
  // line takes those of its start.
  EXPECT_EQ(piece.flags[22], 0x4 | kOffset);
  for (size_t i = 23; i < 41; ++i) {
    EXPECT_NEAR(DistanceXY(piece.points[i], {0, -5, 0}), 1, 1e-12);
    // The closing corner lies at a vertex with flags 0x4 but shows 0x1, from the start of the arc.
    // Changing when the template is refreshed in the walk would alter these flags.
    EXPECT_EQ(piece.flags[i], 0x1 | kOffset | kCorner);
  }
  // The closing vertex takes the flags of the last segment's start vertex.
  EXPECT_TRUE(SamePoint(piece.points[41], {-1, -5, 0}, 0));
  EXPECT_EQ(piece.flags[41], 0x1 | kOffset);
  TraceListFree(&list);
  RingFree(&trace);
}

TEST(TraceOffsetSegments, InnerClosingCornerLeavesThePieceOpen) {
  // The counter-clockwise square with its first side bent a little: a slight
  // left turn that keeps both halves in one piece, and an inner closing corner.
  TRACE_t* trace = TraceFromPoints({{0, 0, 0}, {5, -0.1, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}});
  TRACELISTNODE_t* list = nullptr;
  ASSERT_EQ(TraceOffsetSegments(1, 0.001, trace, &list), 0);
  const std::vector<Piece> pieces = PiecesOf(list);
  // The bend turns left by about 0.04 radians. Its sine is above 1e-6, so it is an inner corner
  // and gets no arc, but it is far below 0.4, so it does not split. Only the three right angles
  // along the walk do, which makes four pieces.
  ASSERT_EQ(pieces.size(), 4u);
  EXPECT_EQ(pieces[0].points.size(), 4u);
  // Left normal of the first half: the direction (5, -0.1) gives (0.1, 5), divided by its length.
  EXPECT_TRUE(SamePoint(pieces[0].points.front(), {0.1 / std::hypot(5, 0.1), 5 / std::hypot(5, 0.1), 0}, 1e-12));
  EXPECT_TRUE(SamePoint(pieces[3].points.back(), {1, 0, 0}, 1e-12));
  TraceListFree(&list);
  RingFree(&trace);
}

// ---- Merged variant ------------------------------------------------------

TEST(TraceOffsetSegmentsMerged, ThereAndBackLoopGetsCapsAtBothEnds) {
  // The far end appears twice, so the turn contains a segment of zero length. The walk has to step
  // over it and still see a half turn, from the outward line to the return line.
  TRACE_t* loop = TraceFromPoints({{0, 0, 0}, {10, 0, 0}, {10, 0, 0}, {0, 0, 0}}, {0, 0, kReturn, kReturn});
  TRACELISTNODE_t* list = nullptr;
  ASSERT_EQ(TraceOffsetSegmentsMerged(1, 0.001, loop, &list), 0);
  const std::vector<Piece> pieces = PiecesOf(list);
  ASSERT_EQ(pieces.size(), 1u);
  const Piece& piece = pieces[0];
  const int32_t cap = ExpectedCornerCount(MATH_PI, 1, 0.001);
  // Two outward line ends, a cap of 36, two return line ends, a second cap of 36 and the closing
  // vertex make 77.
  ASSERT_EQ(piece.points.size(), 2u + cap + 2 + cap + 1);
  ExpectTracePositionsEqual({piece.points[0], piece.points[1]}, {{0, 1, 0}, {10, 1, 0}}, 1e-12);
  EXPECT_EQ(piece.flags[0], kOffset);
  EXPECT_EQ(piece.flags[1], kOffset);
  for (int32_t i = 0; i < cap; ++i) {
    const POINT3_t& p = piece.points[2 + i];
    EXPECT_NEAR(DistanceXY(p, {10, 0, 0}), 1, 1e-12);
    EXPECT_GT(p.x, 10);
    // The cap at the far end has the return bit but not kOffset; the cap that closes the loop,
    // checked further down, has both.
    EXPECT_EQ(piece.flags[2 + i], kReturn | kCap);
  }
  const size_t back = 2 + cap;
  ExpectTracePositionsEqual({piece.points[back], piece.points[back + 1]}, {{10, -1, 0}, {0, -1, 0}}, 1e-12);
  EXPECT_EQ(piece.flags[back], kReturn | kOffset);
  EXPECT_EQ(piece.flags[back + 1], kReturn | kOffset);
  for (int32_t i = 0; i < cap; ++i) {
    const POINT3_t& p = piece.points[back + 2 + i];
    EXPECT_NEAR(DistanceXY(p, {0, 0, 0}), 1, 1e-12);
    EXPECT_LT(p.x, 0);
    EXPECT_EQ(piece.flags[back + 2 + i], kReturn | kOffset | kCap);
  }
  EXPECT_TRUE(SamePoint(piece.points.back(), {0, 1, 0}, 0));
  // The return bit is absent although the last segment is a return one, so the closing vertex
  // matches the first vertex in flags as well as position.
  EXPECT_EQ(piece.flags.back(), kOffset);
  TraceListFree(&list);
  RingFree(&loop);
}

TEST(TraceOffsetSegmentsMerged, InnerCornersAndCirclesStayInOnePiece) {
  // The inward square and a circle after a line: one piece each.
  TRACE_t* square = TraceFromPoints(kSquareCcw);
  TRACELISTNODE_t* list = nullptr;
  ASSERT_EQ(TraceOffsetSegmentsMerged(1, 0.001, square, &list), 0);
  // The splitting function gives four pieces for the same square. Merging never ends a piece at an
  // inner corner.
  ASSERT_EQ(TraceListCount(list), 1);
  TraceListFree(&list);
  TRACE_t* trace = TraceFromPoints({{-5, 0, 0}, {0, 0, 0}, {2, 2, 0}, {4, 0, 0}, {0, 0, 0}, {0, -5, 0}},
                                   {0, 0x1, kInterior, kInterior, 0x2, 0x4});
  ASSERT_EQ(TraceOffsetSegmentsMerged(0.5, 0.001, trace, &list), 0);
  ASSERT_EQ(TraceListCount(list), 1);
  const Piece piece = PiecesOf(list)[0];
  EXPECT_TRUE(SamePoint(piece.points.front(), {-5, 0.5, 0}, 1e-12));
  EXPECT_TRUE(SamePoint(piece.points.back(), {0.5, -5, 0}, 1e-12));
  // Merged lines end with the flags of their end vertex; corners carry no 0x20.
  EXPECT_EQ(piece.flags.back(), 0x4 | kOffset);
  // Counted from the back: the end of the last line, its start, then the last vertex of the corner
  // before it.
  EXPECT_EQ(piece.flags[piece.flags.size() - 3], 0x2 | kCorner);
  TraceListFree(&list);
  RingFree(&trace);
  RingFree(&square);
}

// The merged function stores a new list in the pointer and neither extends nor frees the old one.
// A caller that passes a non-null list must keep another pointer to it, as held does here, and
// free both.
TEST(TraceOffsetSegmentsMerged, ReplacesTheListPointer) {
  TRACE_t* line = TraceFromPoints({{0, 0, 0}, {1, 0, 0}});
  TRACELISTNODE_t* held = TraceListFromTraces({TraceFromPoints({{0, 0, 0}, {1, 0, 0}})});
  TRACELISTNODE_t* list = held;
  ASSERT_EQ(TraceOffsetSegmentsMerged(1, 0.001, line, &list), 0);
  ASSERT_NE(list, held);
  EXPECT_EQ(TraceListCount(list), 1);
  EXPECT_EQ(TraceListCount(held), 1);
  TraceListFree(&list);
  TraceListFree(&held);
  RingFree(&line);
}

// ---- Bad input and failures ----------------------------------------------

TEST(TraceOffsetSegments, NullTraceGivesNothingNullListIsRefused) {
  TRACELISTNODE_t* list = nullptr;
  // A missing trace is simply no work: the status is 0 and the list stays as it was. A missing
  // list pointer, by contrast, is refused and reported.
  EXPECT_EQ(TraceOffsetSegments(1, 0.001, nullptr, &list), 0);
  EXPECT_EQ(TraceOffsetSegmentsMerged(1, 0.001, nullptr, &list), 0);
  EXPECT_EQ(list, nullptr);
  TRACE_t* square = TraceFromPoints(kSquareCcw);
  ScopedErrorRecorder recorder;
  EXPECT_EQ(TraceOffsetSegments(1, 0.001, square, nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(TraceOffsetSegmentsMerged(1, 0.001, square, nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(recorder.Codes(), (std::vector<int32_t>{ERR_BAD_ARGUMENT, ERR_BAD_ARGUMENT}));
  RingFree(&square);
}

TEST(TraceOffsetSegments, DegenerateSegmentsAreSkipped) {
  // A zero step and a collinear arc: the lines around them are joined.
  TRACE_t* trace =
      TraceFromPoints({{0, 0, 0}, {5, 0, 0}, {5, 0, 3}, {6, 0, 3}, {7, 0, 3}, {7, -5, 3}}, {0, 0, 0, kInterior, 0, 0});
  TRACELISTNODE_t* list = nullptr;
  ScopedErrorRecorder recorder;
  ASSERT_EQ(TraceOffsetSegments(1, 0.001, trace, &list), 0);
  EXPECT_FALSE(recorder.Codes().empty());  // the collinear arc is reported
  ASSERT_EQ(TraceListCount(list), 1);
  const Piece piece = PiecesOf(list)[0];
  EXPECT_TRUE(SamePoint(piece.points.front(), {0, 1, 0}, 1e-12));
  EXPECT_TRUE(SamePoint(piece.points[1], {5, 1, 0}, 1e-12));
  EXPECT_TRUE(SamePoint(piece.points.back(), {8, -5, 3}, 1e-12));
  // The corner arc is centred on the start of the next line that has a direction, (7, 0, 3), and
  // takes its z. The offset line before it still ends above x = 5, so the skipped stretch is
  // bridged by one straight step.
  EXPECT_NEAR(DistanceXY(piece.points[2], {7, 0, 0}), 1, 1e-12);
  EXPECT_EQ(piece.points[2].z, 3);
  EXPECT_EQ(piece.points.size(), 4u + 18);
  TraceListFree(&list);
  RingFree(&trace);
}

// Every allocation in turn fails: the code comes back reported, and the list
// holds only whole pieces (the sanitizer checks that nothing leaks).
TEST(TraceOffsetSegments, AllocationFailuresAreReportedAndReturned) {
  // One trace with lines, a circle, an arc and a closed end, so that failures strike in the
  // different kinds of step.
  TRACE_t* trace = TraceFromPoints({{-5, 0, 0},
                                    {0, 0, 0},
                                    {2, 2, 0},
                                    {4, 0, 0},
                                    {0, 0, 0},
                                    {0, -5, 0},
                                    {-3, -1, 0},
                                    {-4, -2, 0},
                                    {-5, -5, 0},
                                    {-5, 0, 0}},
                                   {0, 0, kInterior, kInterior, 0, 0, kInterior, 0, 0, 0});
  for (bool merged : {false, true}) {
    SCOPED_TRACE(merged);
    int32_t status = ERR_OUT_OF_MEMORY;
    // The starting status lets the loop in. It ends by itself once failAt is larger than the
    // number of allocations the call makes, because the call then succeeds.
    for (int64_t failAt = 1; status == ERR_OUT_OF_MEMORY; ++failAt) {
      SCOPED_TRACE(failAt);
      TRACELISTNODE_t* list = nullptr;
      ScopedErrorRecorder recorder;
      AllocFailAt(failAt);
      status = merged ? TraceOffsetSegmentsMerged(1, 0.001, trace, &list) : TraceOffsetSegments(1, 0.001, trace, &list);
      AllocFailAt(0);
      if (status != 0) {
        ASSERT_EQ(status, ERR_OUT_OF_MEMORY);
        ASSERT_FALSE(recorder.Codes().empty());
        EXPECT_EQ(recorder.Codes().back(), ERR_OUT_OF_MEMORY);
        // After a failure the merged function hands out nothing. The splitting one may leave
        // pieces it had already finished, and the caller still has to free those.
        if (merged) {
          EXPECT_EQ(list, nullptr);
        }
      }
      TraceListForEach(list, [](TRACELISTNODE_t* node) { EXPECT_GE(RingCount(node->trace), 2); });
      TraceListFree(&list);
    }
    EXPECT_EQ(status, 0);
  }
  RingFree(&trace);
}

// ---- Seeded random polylines ---------------------------------------------

struct RandomPolyline {
  std::vector<POINT3_t> points;
  std::vector<int32_t> flags;
  // A closed polyline repeats its first point as its last, so n points always mean n - 1 segments,
  // and point n - 2 is the one before the closing corner.
  bool closed;
};

// Left-turn angle at each vertex from the unit directions of its segments.
double TurnAngle(const POINT3_t& a, const POINT3_t& b, const POINT3_t& c) {
  const double h0 = std::atan2(b.y - a.y, b.x - a.x), h1 = std::atan2(c.y - b.y, c.x - b.x);
  // Wraps the difference into -pi to pi. Headings of 170 and -170 degrees differ by -340, which
  // becomes a left turn of 20.
  return std::remainder(h1 - h0, MATH_TWO_PI);
}

// Random polylines whose turns keep clear of the thresholds (straight,
// U-turns, sines near 0.4, corner counts near a whole step).
RandomPolyline MakeRandomPolyline(std::mt19937& random, bool closed, double dist, double tol) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const int32_t flagBits[] = {0, 0x1, 0x2, 0x8, 0x40, 0x200, 0x800, 0x203};
  const double sweep = 2.0 * std::acos(1.0 - tol / dist);
  // Near a threshold, rounding could make the tested code and the expected values decide
  // differently, so such turns are thrown out.
  auto turnIsClear = [&](double turn) {
    const double a = std::fabs(turn);
    if (a < 0.02 || a > MATH_PI - 0.02) return false;
    if (std::fabs(std::fabs(std::sin(turn)) - 0.4) < 1e-3) return false;
    // The turn measured in sweeps. Close to a whole number, truncation could land on either side
    // and shift the vertex count by one.
    const double q = a / sweep;
    return std::fabs(q - std::round(q)) > 1e-6;
  };
  // Draws whole polylines until every turn is clear. Each attempt uses up random numbers, so a
  // change in what is drawn here changes all later rounds as well.
  for (;;) {
    RandomPolyline polyline{{}, {}, closed};
    const int32_t count = 3 + static_cast<int32_t>(unit(random) * 8);
    if (closed) {
      // A star-shaped loop about the origin, in either sense.
      const double sense = unit(random) < 0.5 ? 1 : -1;
      double angle = 0;
      for (int32_t i = 0; i < count; ++i) {
        const double radius = 2 + 6 * unit(random);
        polyline.points.push_back({radius * std::cos(sense * angle), radius * std::sin(sense * angle), 0});
        // Steps vary between 0.6 and 1.4 times a mean slightly below an even share of the circle.
        // For three points the mean is 120 * 2 / 3 = 80 degrees, and the steps lie between 48 and
        // 112.
        angle += MATH_TWO_PI / count * (0.6 + 0.8 * unit(random)) * (count - 1) / count;
      }
      polyline.points.push_back(polyline.points.front());
    } else {
      POINT3_t point{10 * unit(random), 10 * unit(random), 0};
      double heading = MATH_TWO_PI * unit(random);
      polyline.points.push_back(point);
      for (int32_t i = 1; i < count; ++i) {
        // The first segment keeps the drawn heading; each later one turns by up to 170 degrees to
        // either side.
        if (i > 1) heading += (unit(random) * 2 - 1) * MathDegToRad(170);
        const double length = 1 + 4 * unit(random);
        point = {point.x + length * std::cos(heading), point.y + length * std::sin(heading), 0};
        polyline.points.push_back(point);
      }
    }
    for (size_t i = 0; i < polyline.points.size(); ++i) {
      // The draw is below 1, so the index runs from 0 to 7 and fits the eight entries of flagBits.
      polyline.flags.push_back(flagBits[static_cast<int32_t>(unit(random) * 8)]);
    }
    const size_t n = polyline.points.size();
    bool clear = true;
    for (size_t i = 1; i + 1 < n; ++i) {
      clear = clear && turnIsClear(TurnAngle(polyline.points[i - 1], polyline.points[i], polyline.points[i + 1]));
    }
    // The closing corner lies outside the loop above: the last point repeats the first, so its
    // neighbours are points n - 2 and 1.
    if (closed) clear = clear && turnIsClear(TurnAngle(polyline.points[n - 2], polyline.points[0], polyline.points[1]));
    if (clear) return polyline;
  }
}

// Divides by the XY length, so the two points must differ in XY. The generators keep consecutive
// points apart.
POINT3_t LeftNormal(const POINT3_t& a, const POINT3_t& b) {
  const double length = std::hypot(b.x - a.x, b.y - a.y);
  return {-(b.y - a.y) / length, (b.x - a.x) / length, 0};
}

// The flags expected on an offset vertex made from a source vertex: the interior bit is cleared
// and kOffset added.
int32_t Clean(int32_t flags) { return (flags & ~kInterior) | kOffset; }

TEST(TraceOffsetSegments, RandomPolylinesOffsetAtTheirDistanceWithTheirFlags) {
  // The seed fixes the engine's output, but the standard leaves the distribution's mapping open,
  // so a given round may hold a different polyline with another standard library.
  std::mt19937 random(20240923);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int32_t round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    const bool closed = round % 2 == 1;
    // The distance lies between 0.2 and 2 and the tolerance stays near or below 0.01, well inside
    // the range ExpectedCornerCount needs.
    const double dist = 0.2 + 1.8 * unit(random);
    const double tol = 1e-4 + 1e-2 * unit(random);
    const RandomPolyline source = MakeRandomPolyline(random, closed, dist, tol);
    const std::vector<POINT3_t>& p = source.points;
    const size_t n = p.size();
    TRACE_t* trace = TraceFromPoints(p, source.flags);
    TRACELISTNODE_t* list = nullptr;
    ASSERT_EQ(TraceOffsetSegments(dist, tol, trace, &list), 0);
    const std::vector<Piece> pieces = PiecesOf(list);

    // Pieces: one, plus one for every inner vertex turning left with a sine above 0.4.
    size_t expectedPieces = 1;
    for (size_t i = 1; i + 1 < n; ++i) {
      if (std::sin(TurnAngle(p[i - 1], p[i], p[i + 1])) > 0.4) ++expectedPieces;
    }
    ASSERT_EQ(pieces.size(), expectedPieces);

    // Corner vertices expected around each right turn (the closing one around p[0]).
    std::vector<int32_t> expectedCorners(n, 0), foundCorners(n, 0);
    for (size_t i = 0; i + 1 < n; ++i) {
      // Corner 0 exists only on a loop, where it joins the last segment to the first.
      if (i == 0 && !closed) continue;
      const POINT3_t& before = i == 0 ? p[n - 2] : p[i - 1];
      const double turn = TurnAngle(before, p[i], p[i + 1]);
      if (turn < 0) expectedCorners[i] = ExpectedCornerCount(-turn, dist, tol);
    }
    size_t vertexCount = 0;
    for (const Piece& piece : pieces) {
      vertexCount += piece.points.size();
      for (size_t k = 0; k < piece.points.size(); ++k) {
        const POINT3_t& v = piece.points[k];
        const int32_t flags = piece.flags[k];
        bool explained = false;
        if (flags & kCorner) {
          // On the arc of radius dist about a right-turn corner, between its normals.
          for (size_t i = 0; i + 1 < n && !explained; ++i) {
            // Leaves out corners that get no vertices and those whose circle of radius dist does
            // not pass through the vertex.
            if (expectedCorners[i] == 0 || std::fabs(DistanceXY(v, p[i]) - dist) > 1e-9) continue;
            const size_t previous = i == 0 ? n - 2 : i - 1;
            // The closing corner takes its flags from the start of the last segment, since the
            // template still holds them; any other corner uses its own source vertex.
            const int32_t templateFlags = i == 0 ? source.flags[n - 2] : source.flags[i];
            const POINT3_t n0 = LeftNormal(p[previous], p[i]), n1 = LeftNormal(p[i], p[i + 1]);
            // Signed angle from the first normal to the second, from their cross and dot products.
            // It is negative for a right turn, so a vertex on the arc must lie strictly between 0
            // and total.
            const double total = std::atan2(n0.x * n1.y - n0.y * n1.x, n0.x * n1.x + n0.y * n1.y);
            const double along = std::atan2(n0.x * (v.y - p[i].y) - n0.y * (v.x - p[i].x),
                                            n0.x * (v.x - p[i].x) + n0.y * (v.y - p[i].y));
            if (along < 0 && along > total && flags == (Clean(templateFlags) | kCorner)) {
              explained = true;
              ++foundCorners[i];
            }
          }
        } else {
          // An end of a segment's offset, with the flags of the segment's start.
          for (size_t i = 0; i + 1 < n && !explained; ++i) {
            const POINT3_t normal = LeftNormal(p[i], p[i + 1]);
            const POINT3_t start{p[i].x + dist * normal.x, p[i].y + dist * normal.y, 0};
            const POINT3_t end{p[i + 1].x + dist * normal.x, p[i + 1].y + dist * normal.y, 0};
            const bool atEnd = SamePoint(v, start, 1e-9) || SamePoint(v, end, 1e-9);
            // Either end of a segment is accepted, but only with the flags of the segment's start.
            explained = atEnd && flags == Clean(source.flags[i]);
            // The closing vertex sits at the first start with the last segment's flags.
            if (closed && i == 0 && SamePoint(v, start, 1e-9) && flags == Clean(source.flags[n - 2])) {
              explained = true;
            }
          }
        }
        EXPECT_TRUE(explained) << "piece vertex " << k << " at " << v.x << ", " << v.y << " flags " << flags;
      }
    }
    // Counting per corner catches missing and surplus vertices, which the check of single vertices
    // would let pass.
    EXPECT_EQ(foundCorners, expectedCorners);
    // Two ends for every segment, the corners, and for a loop without an inner
    // closing corner its closing vertex.
    size_t cornerTotal = 0;
    for (int32_t c : expectedCorners) cornerTotal += c;
    // The end snaps onto the start when it lies within tol: the chord of the
    // closing corner's last step.
    const double closingTurn = closed ? TurnAngle(p[n - 2], p[0], p[1]) : 0;
    const bool closingInner = closed && std::sin(closingTurn) > 1e-6;
    // Chord of the last step: the turn is divided into expectedCorners[0] + 1 parts. A quarter
    // turn at distance 1 with 18 vertices leaves a gap of 0.0827, which calls for a closing vertex
    // at any tolerance drawn here.
    const double closingGap = 2 * dist * std::sin(std::fabs(closingTurn) / (2 * (expectedCorners[0] + 1)));
    const bool closingVertex = closed && !closingInner && closingGap > tol;
    // Two ends per segment is exact because the generator avoids straight joins, where two line
    // ends would merge.
    EXPECT_EQ(vertexCount, 2 * (n - 1) + cornerTotal + (closingVertex ? 1 : 0));
    if (closed && !closingInner) {
      EXPECT_TRUE(SamePoint(pieces.back().points.back(), pieces.front().points.front(), 0));
    }
    TraceListFree(&list);
    RingFree(&trace);
  }
}

// There-and-back loops of random polylines: one piece, caps of vertices
// flagged 0x100 and 0x200 around both ends, corners of the outward half
// flagged 0x80, those of the return half 0x280, ends of offset lines 0x20
// (outward) or 0x220 (return), and the loop closed.
TEST(TraceOffsetSegmentsMerged, RandomThereAndBackLoopsAreCappedAndFlagged) {
  std::mt19937 random(7031);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int32_t round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    const double dist = 0.2 + 1.8 * unit(random);
    const double tol = 1e-4 + 1e-2 * unit(random);
    const RandomPolyline half = MakeRandomPolyline(random, false, dist, tol);
    std::vector<POINT3_t> points = half.points;
    std::vector<int32_t> flags(points.size(), 0);
    // Testing before decrementing lets the unsigned index reach 0 without wrapping. The far end is
    // added a second time, so the loop turns on a zero-length step.
    for (size_t i = half.points.size(); i-- > 0;) {
      points.push_back(half.points[i]);
      flags.push_back(kReturn);
    }
    const std::vector<POINT3_t>& p = half.points;
    const size_t n = p.size();
    TRACE_t* loop = TraceFromPoints(points, flags);
    TRACELISTNODE_t* list = nullptr;
    ASSERT_EQ(TraceOffsetSegmentsMerged(dist, tol, loop, &list), 0);
    const std::vector<Piece> pieces = PiecesOf(list);
    ASSERT_EQ(pieces.size(), 1u);
    const Piece& piece = pieces[0];
    EXPECT_TRUE(SamePoint(piece.points.back(), piece.points.front(), 0));
    int32_t capVertices[2] = {0, 0};
    for (size_t k = 0; k < piece.points.size(); ++k) {
      const POINT3_t& v = piece.points[k];
      const int32_t f = piece.flags[k];
      if (f & kCap) {
        // Both caps carry the return bit: the far one from the vertex where the return half
        // begins, the other from the last return segment.
        EXPECT_TRUE(f & kReturn);
        const bool atStart = std::fabs(DistanceXY(v, p[0]) - dist) < 1e-9;
        const bool atEnd = std::fabs(DistanceXY(v, p[n - 1]) - dist) < 1e-9;
        EXPECT_TRUE(atStart || atEnd);
        // A vertex that happened to lie at the distance from both ends would be counted for the
        // far end.
        ++capVertices[atEnd ? 1 : 0];
        continue;
      }
      bool onSomething = false;
      for (size_t i = 0; i < n && !onSomething; ++i) {
        if (f & kCorner) {
          // Corners belong only to inner points of the polyline; the two ends have caps. Only the
          // distance is tested here, not the position along the arc.
          onSomething = i > 0 && i + 1 < n && std::fabs(DistanceXY(v, p[i]) - dist) < 1e-9;
        } else if (i + 1 < n) {
          // Outward lines on the left of the polyline, return lines on its right.
          const double side = (f & kReturn) ? -1 : 1;
          const POINT3_t normal = LeftNormal(p[i], p[i + 1]);
          for (const POINT3_t& q : {p[i], p[i + 1]}) {
            onSomething =
                onSomething || SamePoint(v, {q.x + side * dist * normal.x, q.y + side * dist * normal.y, 0}, 1e-9);
          }
        }
      }
      EXPECT_TRUE(onSomething) << k;
      // Without the return bit exactly one mark remains: corner vertices of the merged result have
      // no kOffset, unlike those of the splitting function.
      EXPECT_EQ(f & ~kReturn, (f & kCorner) ? kCorner : kOffset) << k;
    }
    // A cap is always a half turn, so its vertex count depends on distance and tolerance alone and
    // is the same at both ends.
    EXPECT_EQ(capVertices[0], ExpectedCornerCount(MATH_PI, dist, tol));
    EXPECT_EQ(capVertices[1], ExpectedCornerCount(MATH_PI, dist, tol));
    TraceListFree(&list);
    RingFree(&loop);
  }
}

}  // namespace
