/*
 * Checks the offsetting of open traces with shapes whose results can be worked out by hand, such
 * as a straight line, an L and x-monotone polylines. A test builds a source trace, asks for its
 * offset, copies the resulting list into plain vectors and measures distance, side, direction and
 * vertex flags there. Error paths are driven by closed or null traces, a tiny distance and
 * allocations that fail in turn. Source traces and result lists belong to the test, which frees
 * both; the tolerance changed for one test is global state and is put back by a scope object.
 */
#include "traceoffsetopen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "alloc.h"
#include "error.h"
#include "error_recorder.h"
#include "mathutil.h"
#include "offset_fixture.h"
#include "trace_fixture.h"
#include "traceoffset.h"

namespace {

constexpr double kTol = 0.001;

// The two vectors run in parallel: flags[i] belongs to points[i], so a loop by index can pick
// vertices by flag and then measure their positions.
struct OpenPiece {
  std::vector<POINT3_t> points;
  std::vector<int32_t> flags;
};

// Copies positions and flags out of the list, so the pieces stay usable after the list is freed.
// The cast only satisfies the iteration helper; the callback reads the nodes and changes nothing.
std::vector<OpenPiece> OpenPiecesOf(const TRACELISTNODE_t* list) {
  std::vector<OpenPiece> pieces;
  TraceListForEach(const_cast<TRACELISTNODE_t*>(list), [&](TRACELISTNODE_t* node) {
    OpenPiece piece;
    TraceForEachVertex(node->trace, [&](const TRACEVERTEX_t& v) {
      piece.points.push_back(TraceVertexPoint(&v));
      piece.flags.push_back(v.flags);
    });
    pieces.push_back(piece);
  });
  return pieces;
}

// Compares x and y and ignores z. The bound is inclusive, so a tolerance of 0 demands exactly
// equal coordinates.
bool Near(const POINT3_t& a, const POINT3_t& b, double tol) { return std::hypot(a.x - b.x, a.y - b.y) <= tol; }

// Measures the vertices, not the segments between them. A failing ASSERT leaves this helper only;
// the calling test carries on with its next statement.
void ExpectAtDistanceFromPolyline(const OpenPiece& piece, const std::vector<POINT3_t>& polyline, double dist,
                                  double slack) {
  for (const POINT3_t& p : piece.points) {
    ASSERT_NEAR(DistanceToPolylineXY(p, polyline), dist, slack) << p.x << ", " << p.y;
  }
}

const std::vector<POINT3_t> kLine = {{0, 0, 0}, {10, 0, 0}};

// The height of an x-monotone polyline at x (its end heights beyond them).
double HeightAt(const std::vector<POINT3_t>& polyline, double x) {
  if (x <= polyline.front().x) return polyline.front().y;
  for (size_t i = 0; i + 1 < polyline.size(); ++i) {
    const POINT3_t& a = polyline[i];
    const POINT3_t& b = polyline[i + 1];
    // Takes the first segment whose right end reaches x and interpolates on it: from (0, 0) to
    // (10, 5), x = 4 gives 0 + 5 * 4 / 10 = 2. The x values must rise strictly, or the division is
    // by zero.
    if (x <= b.x) return a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x);
  }
  return polyline.back().y;
}

// ---- The there-and-back loop -----------------------------------------------

TEST(TraceOffsetThereAndBackLoop, RunsOutAndBackWithReturnFlags) {
  // Puts the third vertex on the circle of radius 5 about (10, 5): its offset from that centre is
  // (5s, -5s), whose length is 5 because 2 * s * s = 1.
  const double s = std::sqrt(0.5);
  TRACE_t* trace = TraceFromPoints({{0, 0, 0}, {10, 0, 0}, {10 + 5 * s, 5 - 5 * s, 0}, {15, 5, 0}},
                                   {TRACEVTX_SIDE1, TRACEVTX_CORNER, TRACEVTX_ARC_INTERIOR | TRACEVTX_SIDE2, 0x4});
  TRACE_t* loop = nullptr;
  ASSERT_EQ(TraceOffsetThereAndBackLoop(trace, &loop), 0);
  const std::vector<POINT3_t> points = TracePositions(loop);
  ASSERT_EQ(points.size(), 8u);
  const std::vector<POINT3_t> source = TracePositions(trace);
  // The far end is not merged: source vertex 3 appears at both index 3 and index 4, which is why
  // four vertices become eight.
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(Near(points[i], source[i], 0));
    EXPECT_TRUE(Near(points[7 - i], source[i], 0));
  }
  std::vector<int32_t> flags;
  TraceForEachVertex(loop, [&](const TRACEVERTEX_t& v) { flags.push_back(v.flags); });
  // Of the source flags only TRACEVTX_ARC_INTERIOR survives, and on both passes: source vertex 2
  // shows up at index 2 and again at 7 - 2 = 5. The return flag starts at index 4, the second copy
  // of the far end.
  EXPECT_EQ(flags, (std::vector<int32_t>{0, 0, TRACEVTX_ARC_INTERIOR, 0, TRACEVTX_RETURN,
                                         TRACEVTX_RETURN | TRACEVTX_ARC_INTERIOR, TRACEVTX_RETURN, TRACEVTX_RETURN}));
  // The source keeps its flags.
  EXPECT_EQ(TraceVertexAtIndex(trace, 0)->flags, TRACEVTX_SIDE1);
  RingFree(&loop);
  RingFree(&trace);
  ScopedErrorRecorder recorder;
  EXPECT_EQ(TraceOffsetThereAndBackLoop(nullptr, &loop), ERR_BAD_ARGUMENT);
}

// ---- One side ----------------------------------------------------------------

TEST(TraceOffsetOpenOneSide, StraightLineOnEitherSideRunsLikeTheSource) {
  TRACE_t* line = TraceFromPoints(kLine);
  struct Case {
    int32_t side;
    double y;
  };
  for (const Case& c : {Case{TRACEOFFSET_LEFT, 1.0}, Case{TRACEOFFSET_RIGHT, -1.0}}) {
    SCOPED_TRACE(c.side);
    TRACELISTNODE_t* results = nullptr;
    ASSERT_EQ(TraceOffsetOpenOneSide(c.side, 1, kTol, nullptr, line, &results), 0);
    const auto pieces = OpenPiecesOf(results);
    ASSERT_EQ(pieces.size(), 1u);
    // The comparison is in order, so it also proves the direction: an offset running from x = 10
    // back to 0 would fail.
    ExpectTracePositionsEqual(pieces[0].points, {{0, c.y, 0}, {10, c.y, 0}}, 1e-12);
    TraceListFree(&results);
  }
  RingFree(&line);
}

TEST(TraceOffsetOpenOneSide, BendKeepsItsCornerArcOnTheOutsideOnly) {
  // The L turns left at (10, 0): its left is the inside of the bend.
  TRACE_t* l = TraceFromPoints({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}});
  TRACELISTNODE_t* results = nullptr;
  ASSERT_EQ(TraceOffsetOpenOneSide(TRACEOFFSET_LEFT, 1, kTol, nullptr, l, &results), 0);
  auto pieces = OpenPiecesOf(results);
  ASSERT_EQ(pieces.size(), 1u);
  // On the inside the offset lines y = 1 and x = 9 simply meet at (9, 1), so one vertex replaces
  // the bend and no arc appears.
  ExpectTracePositionsEqual(pieces[0].points, {{0, 1, 0}, {9, 1, 0}, {9, 10, 0}}, 1e-9);
  TraceListFree(&results);

  ASSERT_EQ(TraceOffsetOpenOneSide(TRACEOFFSET_RIGHT, 1, kTol, nullptr, l, &results), 0);
  pieces = OpenPiecesOf(results);
  ASSERT_EQ(pieces.size(), 1u);
  EXPECT_TRUE(Near(pieces[0].points.front(), {0, -1, 0}, 1e-9));
  EXPECT_TRUE(Near(pieces[0].points.back(), {11, 10, 0}, 1e-9));
  int32_t corner = 0;
  for (size_t i = 0; i < pieces[0].points.size(); ++i) {
    if (!(pieces[0].flags[i] & TRACEVTX_CORNER)) continue;
    ++corner;
    EXPECT_NEAR(std::hypot(pieces[0].points[i].x - 10, pieces[0].points[i].y), 1.0, 1e-9);
  }
  // A chord on radius 1 may stray from the arc by 0.001 if it spans at most 2 * acos(0.999), about
  // 0.0894 radians. A quarter circle then needs 1.5708 / 0.0894 = 17.6, rounded up to 18 steps.
  // The number therefore changes with kTol or the distance.
  EXPECT_EQ(corner, 18);
  TraceListFree(&results);
  RingFree(&l);
}

TEST(TraceOffsetOpenOneSide, RandomPolylinesStayAtTheDistance) {
  // x-monotone polylines cannot cross themselves; each side's offset keeps
  // its distance and runs in the direction of the source.
  std::mt19937 random(23);
  std::uniform_real_distribution<double> step(1.0, 4.0), rise(-3.0, 3.0);
  for (int32_t round = 0; round < 30; ++round) {
    std::vector<POINT3_t> polyline{{0, 0, 0}};
    // Gives 2 to 8 segments: round 0 has 2, round 6 has 8, and round 7 starts again at 2.
    const int32_t count = 2 + round % 7;
    // A step of at least 1 keeps x strictly rising, which both HeightAt and the no-crossing
    // argument rely on.
    for (int32_t i = 0; i < count; ++i) polyline.push_back({polyline.back().x + step(random), rise(random), 0});
    TRACE_t* trace = TraceFromPoints(polyline);
    for (int32_t side : {TRACEOFFSET_LEFT, TRACEOFFSET_RIGHT}) {
      SCOPED_TRACE(round * 2 + side);
      TRACELISTNODE_t* results = nullptr;
      ASSERT_EQ(TraceOffsetOpenOneSide(side, 0.5, kTol, nullptr, trace, &results), 0);
      const auto pieces = OpenPiecesOf(results);
      // More than one piece is accepted; each must then pass the distance, direction and side
      // checks by itself.
      ASSERT_GE(pieces.size(), 1u);
      for (const OpenPiece& piece : pieces) {
        ExpectAtDistanceFromPolyline(piece, polyline, 0.5, kTol);
        EXPECT_LT(piece.points.front().x, piece.points.back().x);
        // The left of an x-monotone polyline is above it.
        for (const POINT3_t& p : piece.points) {
          // One comparison serves both sides, as above must be true for left and false for right.
          // Vertices may lie beyond the source's ends: if the first segment climbs at 45 degrees,
          // the left offset starts near (-0.354, 0.354), where HeightAt returns the end height 0.
          EXPECT_EQ(p.y > HeightAt(polyline, p.x), side == TRACEOFFSET_LEFT) << p.x << ", " << p.y;
        }
      }
      TraceListFree(&results);
    }
    RingFree(&trace);
  }
}

TEST(TraceOffsetOpenOneSide, ClosedTraceIsRefused) {
  TRACE_t* closed = ClosedTrace(SquarePolygon(5));
  TRACELISTNODE_t* results = nullptr;
  ScopedErrorRecorder recorder;
  EXPECT_EQ(TraceOffsetOpenOneSide(TRACEOFFSET_LEFT, 1, kTol, nullptr, closed, &results), ERR_BAD_ARGUMENT);
  EXPECT_EQ(TraceOffsetOpenWithCaps(TRACEOFFSET_LEFT, 1, kTol, nullptr, closed, &results), ERR_BAD_ARGUMENT);
  EXPECT_EQ(TraceOffsetOpenByVoronoi(TRACEOFFSET_LEFT, 1, kTol, nullptr, closed, &results), ERR_BAD_ARGUMENT);
  EXPECT_EQ(results, nullptr);
  const std::vector<int32_t> codes = recorder.Codes();
  EXPECT_FALSE(codes.empty());
  EXPECT_TRUE(std::all_of(codes.begin(), codes.end(), [](int32_t code) { return code == ERR_BAD_ARGUMENT; }));
  // Drops the codes of the refused calls, so the final emptiness check speaks for the null-trace
  // calls alone. A null trace counts as nothing to offset: status 0, no result and no error.
  recorder.Clear();
  EXPECT_EQ(TraceOffsetOpenOneSide(TRACEOFFSET_LEFT, 1, kTol, nullptr, nullptr, &results), 0);
  EXPECT_EQ(TraceOffsetOpenWithCaps(TRACEOFFSET_LEFT, 1, kTol, nullptr, nullptr, &results), 0);
  EXPECT_EQ(TraceOffsetOpenOutline(1, kTol, nullptr, nullptr, &results), 0);
  EXPECT_EQ(TraceOffsetOpenByVoronoi(TRACEOFFSET_LEFT, 1, kTol, nullptr, nullptr, &results), 0);
  EXPECT_EQ(results, nullptr);
  EXPECT_TRUE(recorder.Codes().empty());
  RingFree(&closed);
}

TEST(TraceOffsetOpen, OutOfMemoryHandsOutNothing) {
  TRACE_t* l = TraceFromPoints({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}});
  TRACELISTNODE_t* results = nullptr;
  using Entry = int32_t (*)(int32_t, double, double, const double*, const TRACE_t*, TRACELISTNODE_t**);
  for (Entry entry : {Entry{TraceOffsetOpenOneSide}, Entry{TraceOffsetOpenWithCaps}}) {
    const auto call = [&]() -> int32_t { return entry(TRACEOFFSET_RIGHT, 1, kTol, nullptr, l, &results); };
    // The undisturbed run proves that the call succeeds and counts its allocations, which tells
    // the failure loop how many positions to try.
    const int64_t count = AllocationsOf([&] { EXPECT_EQ(call(), 0); });
    EXPECT_NE(results, nullptr);
    TraceListFree(&results);
    WithEachAllocationFailing(count, call, [&](int32_t status, int64_t n) {
      if (status < 0) {
        EXPECT_EQ(results, nullptr) << n;
      }
      // Frees on both outcomes, so a list from one round is neither leaked nor mistaken for the
      // output of the next.
      TraceListFree(&results);
    });
  }
  // Handled apart from the loop above because the outline takes no side and so does not fit the
  // Entry signature.
  const auto outline = [&]() -> int32_t { return TraceOffsetOpenOutline(1, kTol, nullptr, l, &results); };
  const int64_t count = AllocationsOf([&] { EXPECT_EQ(outline(), 0); });
  TraceListFree(&results);
  WithEachAllocationFailing(count, outline, [&](int32_t status, int64_t n) {
    if (status < 0) {
      EXPECT_EQ(results, nullptr) << n;
    }
    TraceListFree(&results);
  });
  RingFree(&l);
}

// ---- With caps -----------------------------------------------------------------

TEST(TraceOffsetOpenWithCaps, RunsAroundBothEndsIntoTheFarSide) {
  TRACE_t* line = TraceFromPoints(kLine);
  struct Case {
    int32_t side;
    // The y of the side opposite the requested one, where the piece starts and ends. For left it
    // runs from (0, -1) around x = -1, along y = 1, around x = 11 and back to (10, -1).
    double farY;
  };
  for (const Case& c : {Case{TRACEOFFSET_LEFT, -1.0}, Case{TRACEOFFSET_RIGHT, 1.0}}) {
    SCOPED_TRACE(c.side);
    TRACELISTNODE_t* results = nullptr;
    ASSERT_EQ(TraceOffsetOpenWithCaps(c.side, 1, kTol, nullptr, line, &results), 0);
    const auto pieces = OpenPiecesOf(results);
    ASSERT_EQ(pieces.size(), 1u);
    const OpenPiece& piece = pieces[0];
    EXPECT_TRUE(Near(piece.points.front(), {0, c.farY, 0}, 1e-9));
    EXPECT_TRUE(Near(piece.points.back(), {10, c.farY, 0}, 1e-9));
    ExpectAtDistanceFromPolyline(piece, kLine, 1.0, 1e-9);
    // Around both ends: vertices beyond x 0 and beyond x 10.
    EXPECT_TRUE(std::any_of(piece.points.begin(), piece.points.end(), [](const POINT3_t& p) { return p.x < -0.99; }));
    EXPECT_TRUE(std::any_of(piece.points.begin(), piece.points.end(), [](const POINT3_t& p) { return p.x > 10.99; }));
    // On the far side it only goes around the ends.
    for (const POINT3_t& p : piece.points) {
      // The product is positive only on the far side, whatever the sign of farY. For left, (5, -1)
      // gives 1 and would fail the x test, while (5, 1) gives -1 and is skipped.
      if (p.y * c.farY > 1e-9) {
        EXPECT_TRUE(p.x < 1e-9 || p.x > 10 - 1e-9) << p.x << ", " << p.y;
      }
    }
    TraceListFree(&results);
  }
  RingFree(&line);
}

// ---- Outline -------------------------------------------------------------------

TEST(TraceOffsetOpenOutline, OneLoopOfTwoSidesAndTwoHalfCircles) {
  TRACE_t* line = TraceFromPoints(kLine);
  TRACELISTNODE_t* results = nullptr;
  ASSERT_EQ(TraceOffsetOpenOutline(1, kTol, nullptr, line, &results), 0);
  const auto pieces = OpenPiecesOf(results);
  ASSERT_EQ(pieces.size(), 1u);
  const OpenPiece& loop = pieces[0];
  ASSERT_TRUE(Near(loop.points.front(), loop.points.back(), 0));
  ExpectAtDistanceFromPolyline(loop, kLine, 1.0, 1e-9);
  // The last point repeats the first, so it is left out of the polygon. The absolute value makes
  // the check independent of the loop's direction.
  const double area = std::fabs(SignedAreaXY(std::vector<POINT3_t>(loop.points.begin(), loop.points.end() - 1)));
  EXPECT_NEAR(area, 20.0 + M_PI, 0.01);
  // The exact shape is a 10 by 2 rectangle plus two half circles of radius 1. Chords cut inside
  // the arcs, so the area must fall short, by about 0.004 with 36 chords per half circle, well
  // within the 0.01 above.
  EXPECT_LT(area, 20.0 + M_PI);
  // The flags tell the halves and the caps apart.
  int32_t caps = 0, returns = 0;
  for (int32_t f : loop.flags) {
    caps += (f & TRACEVTX_CAP) != 0;
    // Masking both flags and comparing with the return flag alone counts return vertices that are
    // not on a cap; the straight return side has at least its two ends.
    returns += (f & (TRACEVTX_CAP | TRACEVTX_RETURN)) == TRACEVTX_RETURN;
  }
  // A half circle takes 3.1416 / 0.0894, about 35.1 steps at this tolerance, hence at least 35 cap
  // vertices at each end.
  EXPECT_GE(caps, 2 * 35);
  EXPECT_GE(returns, 2);
  TraceListFree(&results);
  RingFree(&line);
}

// ---- By Voronoi ----------------------------------------------------------------

TEST(TraceOffsetOpenByVoronoi, StraightLineOnEitherSideRunsLikeTheSource) {
  TRACE_t* line = TraceFromPoints(kLine);
  for (int32_t side : {TRACEOFFSET_LEFT, TRACEOFFSET_RIGHT}) {
    SCOPED_TRACE(side);
    TRACELISTNODE_t* results = nullptr;
    ASSERT_EQ(TraceOffsetOpenByVoronoi(side, 1, kTol, nullptr, line, &results), 0);
    const auto pieces = OpenPiecesOf(results);
    ASSERT_EQ(pieces.size(), 1u);
    const double y = side == TRACEOFFSET_LEFT ? 1.0 : -1.0;
    // Checks the ends and the distance instead of an exact vertex list, so extra vertices along
    // the straight run are accepted.
    EXPECT_TRUE(Near(pieces[0].points.front(), {0, y, 0}, 1e-9));
    EXPECT_TRUE(Near(pieces[0].points.back(), {10, y, 0}, 1e-9));
    ExpectAtDistanceFromPolyline(pieces[0], kLine, 1.0, 1e-9);
    TraceListFree(&results);
  }
  RingFree(&line);
}

TEST(TraceOffsetOpenByVoronoi, TinyDistanceIsRefused) {
  TRACE_t* line = TraceFromPoints(kLine);
  TRACELISTNODE_t* results = nullptr;
  ScopedErrorRecorder recorder;
  EXPECT_EQ(TraceOffsetOpenByVoronoi(TRACEOFFSET_LEFT, 5e-7, kTol, nullptr, line, &results), ERR_BAD_ARGUMENT);
  EXPECT_EQ(results, nullptr);
  EXPECT_FALSE(recorder.Codes().empty());
  RingFree(&line);
}

// Sets a tolerance for the test's scope.
class ScopedTolerance {
 public:
  // The old value must be read before the new one is set, since the destructor writes it back.
  // Nested scopes unwind in reverse order and so restore correctly.
  ScopedTolerance(int32_t index, double value) : index_(index) {
    MathGetTolerance(index, &saved_);
    EXPECT_GE(MathSetTolerance(index, value), 0);
  }
  ~ScopedTolerance() { (void)MathSetTolerance(index_, saved_); }  // the value read before: valid

 private:
  int32_t index_;
  double saved_ = 0.0;
};

TEST(TraceOffsetOpenByVoronoi, SmallPiecesAreMeasuredByLength) {
  // With TOL_POINT 0.5 the least area is 5: a piece of length 4 is longer
  // than every length bound and must stay.
  ScopedTolerance pointTol(TOL_POINT, 0.5);
  TRACE_t* line = TraceFromPoints({{0, 0, 0}, {4, 0, 0}});
  TRACELISTNODE_t* results = nullptr;
  ASSERT_EQ(TraceOffsetOpenByVoronoi(TRACEOFFSET_LEFT, 1, kTol, nullptr, line, &results), 0);
  // If the piece's length 4 were compared with the area bound 5, it would be discarded and the
  // count would be 0.
  ASSERT_EQ(TraceListCount(results), 1);
  TraceListFree(&results);
  RingFree(&line);
}

TEST(TraceOffsetOpenByVoronoi, FailuresAreReturned) {
  TRACE_t* l = TraceFromPoints({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}});
  TRACELISTNODE_t* results = nullptr;
  const auto call = [&]() -> int32_t {
    return TraceOffsetOpenByVoronoi(TRACEOFFSET_RIGHT, 1, kTol, nullptr, l, &results);
  };
  const int64_t count = AllocationsOf([&] { EXPECT_EQ(call(), 0); });
  EXPECT_EQ(TraceListCount(results), 1);
  TraceListFree(&results);
  WithEachAllocationFailing(count, call, [&](int32_t status, int64_t n) {
    if (status < 0) {
      EXPECT_EQ(results, nullptr) << n;
    } else {
      // A run may survive a failed allocation, but then it must deliver the full result of one
      // piece; success with an empty or partial list is not accepted.
      EXPECT_EQ(TraceListCount(results), 1) << n;
    }
    TraceListFree(&results);
  });
  RingFree(&l);
}

}  // namespace
