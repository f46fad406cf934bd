/*
 * Checks how corners are found on traces and how the arc that an offset makes around an outside
 * corner is replaced by a sharp corner, a fillet or a loop. Finding yields corner records; the
 * move builders take such a record and two cut positions P1 and P2, each given as a point, a node
 * and a parameter, and may put a new trace behind the caller's pointer. Splitting and splicing are
 * also tested on their own. Nodes are therefore looked up in the current trace just before use,
 * and allocation faults are switched off again after each faulted call.
 */
#include "tracecorners.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "alloc.h"
#include "error.h"
#include "error_recorder.h"
#include "trace_fixture.h"
#include "tracebuild.h"
#include "tracemeasure.h"

namespace {

using Points = std::vector<POINT3_t>;
constexpr double kPi = std::numbers::pi;
const double kRoot2 = std::sqrt(2.0);
// Marks the middle one of three vertices that describe an arc: start, a point on the arc, end.
constexpr int32_t kArc = TRACEVTX_ARC_INTERIOR;

// A context the move builders must never read.
const void* const kUnreadableContext = reinterpret_cast<const void*>(uintptr_t{1});

// Walks index steps from the first node without checking the trace's length. A negative index
// gives the first node, so a failed IndexOf would go unnoticed here.
RINGNODE_t* NodeAt(const TRACE_t* trace, int32_t index) {
  RINGNODE_t* node = trace->first;
  for (int32_t i = 0; i < index; ++i) node = BsListNext(node);
  return node;
}

// Positions with consecutive repeats (joint points held twice) removed.
Points Distinct(const TRACE_t* trace) {
  Points out;
  for (const POINT3_t& p : TracePositions(trace)) {
    // Compares x and y with the last point kept, so only neighbours merge; the closing vertex of a
    // closed trace stays, and so does a step in height alone if it comes with a move in x or y.
    if (out.empty() || std::hypot(p.x - out.back().x, p.y - out.back().y) > 1e-9) out.push_back(p);
  }
  return out;
}

std::vector<TRACECORNER_t> Corners(const ARRAY_t* array) {
  // No corners is reported as a null array, which becomes an empty vector. Otherwise the records
  // are copied, so the array can be freed while they are still in use; their node pointers still
  // refer to the trace.
  if (array == nullptr) return {};
  const auto* data = static_cast<const TRACECORNER_t*>(array->data);
  return {data, data + array->count};
}

// ---- Finding corners ---------------------------------------------------------

TEST(TraceCornersFind, CounterClockwiseSquareHasFourLeftCorners) {
  ScopedTraces traces;
  TRACE_t* square = traces.Make({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}});
  ARRAY_t* array = nullptr;
  // The first window, 180 to 360, applies to kind 0 and the second, 80 to 100, to kind 1. The
  // square's left turns all measure 90 degrees and fall into the second.
  ASSERT_EQ(TraceCornersFind(1, 0.0, 180, 360, 80, 100, square, &array), 0);
  const auto corners = Corners(array);
  ASSERT_EQ(corners.size(), 4u);
  const Points expected = {{10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(corners[i].trace, square);
    EXPECT_EQ(corners[i].node, NodeAt(square, static_cast<int32_t>(i) + 1));  // the last at the closing vertex
    EXPECT_EQ(corners[i].kind, 1);
    // Windows are given in degrees, but the angle comes back in radians.
    EXPECT_NEAR(corners[i].angle, kPi / 2, 1e-12);
    EXPECT_EQ(corners[i].point.x, expected[i].x);
    EXPECT_EQ(corners[i].point.y, expected[i].y);
  }
  EXPECT_NEAR(corners[0].incoming.x, 1.0, 1e-15);
  EXPECT_NEAR(corners[0].outgoing.y, 1.0, 1e-15);
  ArrayFree(array);

  // A minimum distance beyond the diagonal keeps the first corner; one
  // between the side and the diagonal the first and the third.
  for (const auto& [distance, count] : std::vector<std::pair<double, size_t>>{{15.0, 1}, {12.0, 2}, {9.0, 4}}) {
    // The side is 10 and the diagonal about 14.14. With 12, (10, 10) is too near the first corner
    // (10, 0), (0, 10) is far enough away, and (0, 0) is only 10 from both of those.
    ASSERT_EQ(TraceCornersFind(1, distance, 180, 360, 80, 100, square, &array), 0);
    const auto kept = Corners(array);
    ASSERT_EQ(kept.size(), count) << distance;
    if (count == 2) {
      EXPECT_EQ(kept[1].point.x, 0.0);
    }
    ArrayFree(array);
  }
  // Windows are degrees: a window in radians finds nothing; the other sense
  // sees the same turns as kind 0 at 270 degrees.
  ASSERT_EQ(TraceCornersFind(1, 0.0, 180, 360, 1.4, 1.7, square, &array), 0);
  EXPECT_EQ(array, nullptr);
  ASSERT_EQ(TraceCornersFind(0, 0.0, 260, 280, 0, 180, square, &array), 0);
  ASSERT_EQ(Corners(array).size(), 4u);
  EXPECT_EQ(Corners(array)[0].kind, 0);
  EXPECT_NEAR(Corners(array)[0].angle, 1.5 * kPi, 1e-12);
  ArrayFree(array);
}

TEST(TraceCornersFind, BadInput) {
  ScopedTraces traces;
  // Starts as a non-null dummy address, so the null below shows that the call itself cleared the
  // output.
  ARRAY_t* array = reinterpret_cast<ARRAY_t*>(uintptr_t{8});
  EXPECT_EQ(TraceCornersFind(1, 0.0, 180, 360, 0, 180, nullptr, &array), 0);
  EXPECT_EQ(array, nullptr);
  EXPECT_EQ(TraceCornersFind(1, 0.0, 180, 360, 0, 180, traces.Make({{0, 0, 0}}), nullptr), ERR_BAD_ARGUMENT);
  // An open polyline: its ends are never corners.
  ASSERT_EQ(TraceCornersFind(1, 0.0, 0, 360, 0, 360, traces.Make({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}), &array), 0);
  ASSERT_EQ(Corners(array).size(), 1u);
  EXPECT_EQ(Corners(array)[0].point.x, 1.0);
  ArrayFree(array);
  // An allocation failure: its code, no array.
  TRACE_t* bent = traces.Make({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}});
  // Armed only after the trace is built, so that the failing allocation falls inside the search.
  AllocFailAt(1);
  EXPECT_EQ(TraceCornersFind(1, 0.0, 0, 360, 0, 360, bent, &array), ERR_OUT_OF_MEMORY);
  AllocFailAt(0);
  EXPECT_EQ(array, nullptr);
}

TEST(TraceCornersTestVertex, TurnsAndTheirWindows) {
  struct Case {
    const char* name;
    Points points;
    // May be shorter than the points, as in the arc case with two flags for four points; the
    // vertices beyond it are plain.
    std::vector<int32_t> flags;
    int32_t index;
    int32_t sense;
    // The accepted angles in degrees for kind 0 (w0) and kind 1 (w1).
    double w0min, w0max, w1min, w1max;
    int32_t result;
    int32_t kind;
    // The angle between the two legs, measured on the side that sense picks. For sense 1 that is
    // the left: a left turn of t gives 180 - t and a right turn 180 + t, so turns of 90 give 90
    // and 270. Sense 0 mirrors this.
    double degrees;
  };
  const Points left = {{-1, 0, 0}, {0, 0, 0}, {0, 1, 0}};
  const Points right = {{-1, 0, 0}, {0, 0, 0}, {0, -1, 0}};
  // The hairpin turns left by about 174.3 degrees and so measures about 5.7. The straight run, the
  // reversal and the open ends are given windows of 0 to 360, so it is not the window that turns
  // them down.
  const std::vector<Case> cases = {
      {"left turn, sense 1", left, {}, 1, 1, 180, 360, 0, 180, 1, 1, 90},
      {"right turn, sense 1", right, {}, 1, 1, 180, 360, 0, 180, 1, 0, 270},
      {"right turn, sense 0", right, {}, 1, 0, 180, 360, 0, 180, 1, 1, 90},
      {"left turn, sense 0", left, {}, 1, 0, 180, 360, 0, 180, 1, 0, 270},
      {"outside the kind-1 window", left, {}, 1, 1, 180, 360, 0, 89, 0, 0, 0},
      {"window edge with slack", left, {}, 1, 1, 180, 360, 90.0000005, 100, 1, 1, 90},
      {"hairpin",
       {{-1, 0, 0}, {0, 0, 0}, {-1, 0.1, 0}},
       {},
       1,
       1,
       180,
       360,
       0,
       180,
       1,
       1,
       std::atan2(0.1, 1.0) * 180 / kPi},
      {"straight run", {{-1, 0, 0}, {0, 0, 0}, {1, 0, 0}}, {}, 1, 1, 0, 360, 0, 360, 0, 0, 0},
      {"reversal", {{-1, 0, 0}, {0, 0, 0}, {-2, 0, 0}}, {}, 1, 1, 0, 360, 0, 360, 0, 0, 0},
      {"open start", left, {}, 0, 1, 0, 360, 0, 360, 0, 0, 0},
      {"open end", left, {}, 2, 1, 0, 360, 0, 360, 0, 0, 0},
      {"short step looked past",
       {{-1, 0, 0}, {0, 0, 0}, {1e-8, 0, 0}, {1e-8, 1, 0}},
       {},
       1,
       1,
       180,
       360,
       0,
       180,
       1,
       1,
       90},
      // A quarter arc arriving along -x, then a line along +y: a right turn.
      {"after an arc",
       {{1, 0, 0}, {kRoot2 / 2, kRoot2 / 2, 0}, {0, 1, 0}, {0, 2, 0}},
       {0, kArc},
       2,
       1,
       180,
       360,
       0,
       180,
       1,
       0,
       270},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTraces traces;
    TRACE_t* trace = traces.Make(c.points, c.flags);
    TRACECORNER_t corner{};
    // Set beforehand so that the null expected for a vertex that is no corner shows that the call
    // cleared it.
    corner.trace = trace;
    const int32_t result =
        TraceCornersTestVertex(0, c.sense, c.w0min, c.w0max, c.w1min, c.w1max, trace, NodeAt(trace, c.index), &corner);
    EXPECT_EQ(result, c.result);
    if (result != 1) {
      EXPECT_EQ(corner.trace, nullptr);
      continue;
    }
    EXPECT_EQ(corner.kind, c.kind);
    // The arc case needs the arc's true tangent at (0, 1), which points along -x. Its last chord,
    // from (0.71, 0.71), would give 247.5 instead of 270.
    EXPECT_NEAR(corner.angle * 180 / kPi, c.degrees, 1e-9);
  }
}

TEST(TraceCornersTestVertex, ClosedTraceLooksAcrossTheClosingVertex) {
  ScopedTraces traces;
  TRACE_t* square = traces.Make({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}});
  // Both ends of the closed square sit at (0, 0). Each must see the last side coming down from (0,
  // 10) and the first side leaving along +x, instead of counting as an open end.
  for (int32_t index : {0, 4}) {
    TRACECORNER_t corner{};
    ASSERT_EQ(TraceCornersTestVertex(1, 1, 180, 360, 0, 180, square, NodeAt(square, index), &corner), 1);
    EXPECT_EQ(corner.kind, 1);
    EXPECT_NEAR(corner.incoming.y, -1.0, 1e-15);
    EXPECT_NEAR(corner.outgoing.x, 1.0, 1e-15);
  }
  TRACECORNER_t corner{};
  // A null trace simply has no corner, while a null output record is an error.
  EXPECT_EQ(TraceCornersTestVertex(1, 1, 180, 360, 0, 180, nullptr, nullptr, &corner), 0);
  EXPECT_EQ(TraceCornersTestVertex(1, 1, 180, 360, 0, 180, square, square->first, nullptr), ERR_BAD_ARGUMENT);
}

// ---- Corner moves on the worked example ------------------------------------------

// The right turn at the origin, in (1, 0, 0), out (0, -1, 0), and the open
// offset b on its left: the line to P1 = (0, b), the corner arc to
// P2 = (b, 0), the line on.
constexpr double kB = 2.0;
// Passed as the fillet argument, this is not the radius: the arc gets radius kB - kC = 1.5 about
// (0.5, 0.5). An argument of 0 asks for a sharp corner.
constexpr double kC = 0.5;
// The loop's radius; its centre lies at (kB + kR, kB + kR) = (3, 3).
constexpr double kR = 1.0;
const POINT3_t kP1 = {0, kB, 0};
const POINT3_t kP2 = {kB, 0, 0};

// The record's trace and node stay null, so the builders tested with it have to work from P1, P2
// and their nodes. A right turn of 90 degrees measured on the left gives 270, hence kind 0.
TRACECORNER_t ExampleCorner() {
  TRACECORNER_t corner{};
  corner.point = {0, 0, 0};
  corner.incoming = {1, 0, 0};
  corner.outgoing = {0, -1, 0};
  corner.angle = 1.5 * kPi;
  corner.kind = 0;
  return corner;
}

// Owns a trace that the operation under test may replace.
struct HeldTrace {
  TRACE_t* trace;
  explicit HeldTrace(TRACE_t* made) : trace(made) {}
  // Frees whatever the pointer holds at the end, be it the first trace or its replacement.
  ~HeldTrace() { RingFree(&trace); }
  // A copy would free the same ring a second time.
  HeldTrace(const HeldTrace&) = delete;
  HeldTrace& operator=(const HeldTrace&) = delete;
};

// Node 1 is P1, node 3 is P2 and node 2 is the arc's middle at 45 degrees; the tests rely on these
// indices.
TRACE_t* ExampleOffset() {
  return TraceFromPoints({{-10, kB, 0}, kP1, {kB / kRoot2, kB / kRoot2, 0}, kP2, {kB, -10, 0}}, {0, 0, kArc, 0, 0});
}

TEST(TraceCornersMakeCornerMoves, SharpFilletAndLoopOnTheWorkedExample) {
  const TRACECORNER_t corner = ExampleCorner();
  {
    HeldTrace held(ExampleOffset());
    // P1 and P2 sit exactly on vertices, so each is given as its node with parameter 0.
    ASSERT_EQ(TraceCornersMakeCornerMoves(1e-6, kB, 0.0, &corner, &kP1, NodeAt(held.trace, 1), 0.0, &kP2,
                                          NodeAt(held.trace, 3), 0.0, kUnreadableContext, &held.trace),
              0);
    // The offset lines y = 2 and x = 2 meet at (2, 2), which takes the place of the arc.
    ExpectTracePositionsEqual(Distinct(held.trace), {{-10, kB, 0}, kP1, {kB, kB, 0}, kP2, {kB, -10, 0}}, 1e-12);
    EXPECT_EQ(TraceAnyVertexFlag(held.trace, kArc), 0);
  }
  {
    HeldTrace held(ExampleOffset());
    ASSERT_EQ(TraceCornersMakeCornerMoves(1e-6, kB, kC, &corner, &kP1, NodeAt(held.trace, 1), 0.0, &kP2,
                                          NodeAt(held.trace, 3), 0.0, kUnreadableContext, &held.trace),
              0);
    const double m = kC + (kB - kC) / kRoot2;  // centre (c, c), radius b - c
    // With m about 1.56 the path leaves the line at (0.5, 2), rounds through (1.56, 1.56) and
    // joins the other line at (2, 0.5), before P2.
    ExpectTracePositionsEqual(Distinct(held.trace),
                              {{-10, kB, 0}, kP1, {kC, kB, 0}, {m, m, 0}, {kB, kC, 0}, kP2, {kB, -10, 0}}, 1e-12);
    EXPECT_EQ(TraceAnyVertexFlag(held.trace, kArc), 1);
  }
  {
    HeldTrace held(ExampleOffset());
    ASSERT_EQ(TraceCornersMakeLoop(kB, kR, &corner, &kP1, NodeAt(held.trace, 1), 0.0, &kP2, NodeAt(held.trace, 3), 0.0,
                                   kUnreadableContext, &held.trace),
              0);
    const double c = kB + kR;  // the loop centre (b + r, b + r)
    const double m = c + kR / kRoot2;
    // The line runs on past the meeting point (2, 2) to (3, 2), circles counter-clockwise through
    // about (3.71, 3.71) to (2, 3) and comes down to P2. The right turn of 90 degrees is thus made
    // as a left turn of 270.
    ExpectTracePositionsEqual(Distinct(held.trace),
                              {{-10, kB, 0}, kP1, {c, kB, 0}, {m, m, 0}, {kB, c, 0}, kP2, {kB, -10, 0}}, 1e-12);
    double length = 0.0;
    ASSERT_EQ(TraceLength(held.trace, &length), 0);
    // In along the top past the corner, three quarters round, back down.
    EXPECT_NEAR(length, 10 + (kB + kR) + 1.5 * kPi * kR + (kR + kB) + 10, 1e-9);
  }
}

TEST(TraceCornersMakeCornerMoves, NothingIsDoneWithoutContextOrMeetingLines) {
  HeldTrace held(ExampleOffset());
  // Kept to prove at the end that no call exchanged the trace; this is also why n1 and n3 can be
  // reused throughout.
  TRACE_t* const trace = held.trace;
  const Points before = TracePositions(trace);
  TRACECORNER_t corner = ExampleCorner();
  RINGNODE_t* n1 = NodeAt(trace, 1);
  RINGNODE_t* n3 = NodeAt(trace, 3);
  // A null context is no error: the call reports success and leaves the trace alone.
  EXPECT_EQ(TraceCornersMakeCornerMoves(1e-6, kB, 0, &corner, &kP1, n1, 0, &kP2, n3, 0, nullptr, &held.trace), 0);
  EXPECT_EQ(TraceCornersMakeLoop(kB, kR, &corner, &kP1, n1, 0, &kP2, n3, 0, nullptr, &held.trace), 0);
  TRACE_t* none = nullptr;
  EXPECT_EQ(TraceCornersMakeCornerMoves(1e-6, kB, 0, &corner, &kP1, n1, 0, &kP2, n3, 0, kUnreadableContext, &none), 0);
  EXPECT_EQ(TraceCornersMakeCornerMoves(1e-6, kB, 0, &corner, &kP1, n1, 0, &kP2, n3, 0, kUnreadableContext, nullptr),
            0);
  EXPECT_EQ(
      TraceCornersMakeCornerMoves(1e-6, kB, 0, &corner, nullptr, n1, 0, &kP2, n3, 0, kUnreadableContext, &held.trace),
      ERR_BAD_ARGUMENT);
  EXPECT_EQ(TraceCornersMakeLoop(kB, kR, nullptr, &kP1, n1, 0, &kP2, n3, 0, kUnreadableContext, &held.trace),
            ERR_BAD_ARGUMENT);
  // Parallel offset lines never meet: nothing is done (X is never used unset).
  corner.outgoing = {-1, 0, 0};
  // The way out is now along -x, whose left side is below, so its offset line is y = -2, parallel
  // to y = 2.
  const POINT3_t below = {0, -kB, 0};
  EXPECT_EQ(
      TraceCornersMakeCornerMoves(1e-6, kB, 0, &corner, &kP1, n1, 0, &below, n3, 0, kUnreadableContext, &held.trace),
      0);
  EXPECT_EQ(
      TraceCornersMakeCornerMoves(1e-6, kB, kC, &corner, &kP1, n1, 0, &below, n3, 0, kUnreadableContext, &held.trace),
      0);
  EXPECT_EQ(TraceCornersMakeLoop(kB, kR, &corner, &kP1, n1, 0, &below, n3, 0, kUnreadableContext, &held.trace), 0);
  // A degenerate loop bisector: nothing done.
  corner.outgoing = corner.incoming;
  EXPECT_EQ(TraceCornersMakeLoop(kB, kR, &corner, &kP1, n1, 0, &kP2, n3, 0, kUnreadableContext, &held.trace), 0);
  // A node that is not in the trace: nothing done.
  corner = ExampleCorner();
  ScopedTraces other;
  // Its nodes are valid but belong to another ring, so P1 cannot be located in the held trace.
  TRACE_t* stranger = other.Make({{0, 0, 0}, {1, 0, 0}});
  EXPECT_EQ(TraceCornersMakeCornerMoves(1e-6, kB, 0, &corner, &kP1, stranger->first, 0, &kP2, n3, 0, kUnreadableContext,
                                        &held.trace),
            0);
  EXPECT_EQ(held.trace, trace);
  ExpectTracePositionsEqual(TracePositions(trace), before);
}

// ---- Closed offsets -------------------------------------------------------------

POINT3_t EdgeNormal(const POINT3_t& a, const POINT3_t& b) {
  // The result is the unit normal on the left of a -> b. For (0, 0) to (0, -10) it is (1, 0). The
  // two points must differ, or the division is by zero.
  const double length = std::hypot(b.x - a.x, b.y - a.y);
  return {-(b.y - a.y) / length, (b.x - a.x) / length, 0};
}

// The unit vector halfway between two unit vectors, used for the middle of an arc. Opposite
// vectors would sum to zero and leave no direction.
POINT3_t Unit(const POINT3_t& a, const POINT3_t& b) {
  const double length = std::hypot(a.x + b.x, a.y + b.y);
  return {(a.x + b.x) / length, (a.y + b.y) / length, 0};
}

// The closed offset at b on the left (outside) of the clockwise convex
// polygon through corners, with an arc about every corner. It starts where
// the first edge's offset line begins or, with startOnArc, in the middle of
// the arc about the first corner.
struct Offset {
  Points points;
  // Runs parallel to points, one flag for each.
  std::vector<int32_t> flags;
};

Offset MakeOffset(const Points& corners, double b, bool startOnArc) {
  Offset o;
  const size_t n = corners.size();
  // The arc about corner i, whole or its first or second half.
  auto arc = [&](size_t i, bool firstHalf, bool secondHalf) {
    // Adding n before taking the remainder keeps the unsigned index from wrapping below zero at
    // corner 0.
    const POINT3_t nIn = EdgeNormal(corners[(i + n - 1) % n], corners[i]);
    const POINT3_t nOut = EdgeNormal(corners[i], corners[(i + 1) % n]);
    const POINT3_t mid = Unit(nIn, nOut);
    const POINT3_t from = firstHalf ? nIn : mid;
    const POINT3_t to = secondHalf ? nOut : mid;
    const POINT3_t& v = corners[i];
    // Each arc, whole or half, becomes three vertices with only the middle one flagged. The
    // straight sides need no vertices of their own: they run from one arc's end to the next one's
    // start.
    for (const auto& [direction, flag] : std::vector<std::pair<POINT3_t, int32_t>>{
             {from, 0}, {firstHalf && secondHalf ? mid : Unit(from, to), kArc}, {to, 0}}) {
      o.points.push_back({v.x + b * direction.x, v.y + b * direction.y, v.z});
      o.flags.push_back(flag);
    }
  };
  if (startOnArc) arc(0, false, true);
  // k % n visits corner 0 last. With startOnArc its second half was put in first, so only its
  // first half is added here, and it ends at the starting point and closes the trace.
  for (size_t k = 1; k <= n; ++k) arc(k % n, true, !(startOnArc && k == n));
  if (!startOnArc) {
    // Corner 0's arc ends where the first edge's offset line begins, so repeating that last point
    // at the front closes the trace.
    o.points.insert(o.points.begin(), o.points.back());
    o.flags.insert(o.flags.begin(), 0);
  }
  return o;
}

int32_t IndexOf(const Offset& offset, const POINT3_t& p) {
  // The last vertex is left out because no segment starts there. In a closed offset a point at the
  // seam is therefore found at index 0.
  for (int32_t i = 0; i + 1 < static_cast<int32_t>(offset.points.size()); ++i) {
    if (std::hypot(offset.points[i].x - p.x, offset.points[i].y - p.y) < 1e-12) return i;
  }
  return -1;
}

// The vertices of a closed polyline at which it turns.
Points TurningVertices(const Points& closed) {
  Points out;
  // The closing vertex repeats the first, so it is not counted; at k = 0 the neighbour before is
  // the last distinct vertex. The input must not be empty.
  const size_t m = closed.size() - 1;
  for (size_t k = 0; k < m; ++k) {
    const POINT3_t& a = closed[(k + m - 1) % m];
    const POINT3_t& p = closed[k];
    const POINT3_t& c = closed[k + 1];
    const double cross = (p.x - a.x) * (c.y - p.y) - (p.y - a.y) * (c.x - p.x);
    // Dividing by both lengths would give the sine of the turn, so the bound does not depend on
    // scale. A repeated point has a side of length zero and never passes, which is why callers
    // remove repeats with Distinct first.
    if (std::fabs(cross) > 1e-9 * std::hypot(p.x - a.x, p.y - a.y) * std::hypot(c.x - p.x, c.y - p.y)) {
      out.push_back(p);
    }
  }
  return out;
}

TEST(TraceCornersMakeCornerMoves, ClosedOffsetRestartsAtTheNewCornerOnlyWhenItStartedOnTheArc) {
  // The clockwise square with the worked example's corner at the origin.
  const Points fromOrigin = {{0, 0, 0}, {0, -10, 0}, {-10, -10, 0}, {-10, 0, 0}};
  const Points fromLeft = {{-10, 0, 0}, {0, 0, 0}, {0, -10, 0}, {-10, -10, 0}};
  struct Case {
    const char* name;
    // Only a reference, so the point lists above must outlive the cases.
    const Points& corners;
    bool startOnArc;
    bool moved;
  };
  // The offset begins at the end of the first corner's arc. For fromLeft that is (-10, 2), which
  // the change does not touch; for fromOrigin it is P2 itself or, with startOnArc, the middle of
  // the arc being removed.
  const std::vector<Case> cases = {{"start on another arc's end", fromLeft, false, false},
                                   {"start in the middle of the arc", fromOrigin, true, true},
                                   {"start at P2", fromOrigin, false, true}};
  for (const Case& c : cases) {
    for (double fillet : {0.0, kC}) {
      SCOPED_TRACE(testing::Message() << c.name << ", fillet " << fillet);
      const Offset offset = MakeOffset(c.corners, kB, c.startOnArc);
      HeldTrace held(TraceFromPoints(offset.points, offset.flags));
      ASSERT_EQ(TraceIsClosed(held.trace), 1);
      const int32_t i1 = IndexOf(offset, kP1), i2 = IndexOf(offset, kP2);
      // Checked because NodeAt would turn -1 into the first node.
      ASSERT_GE(i1, 0);
      ASSERT_GE(i2, 0);
      const TRACECORNER_t corner = ExampleCorner();
      ASSERT_EQ(TraceCornersMakeCornerMoves(1e-6, kB, fillet, &corner, &kP1, NodeAt(held.trace, i1), 0.0, &kP2,
                                            NodeAt(held.trace, i2), 0.0, kUnreadableContext, &held.trace),
                0);
      EXPECT_EQ(TraceIsClosed(held.trace), 1);
      const POINT3_t start = TracePositions(held.trace).front();
      // When the start has to move, it goes to the end of what was inserted: the sharp corner (2,
      // 2) or the fillet's end (2, 0.5).
      const POINT3_t expected = !c.moved ? offset.points[0] : fillet > 0 ? POINT3_t{kB, kC, 0} : POINT3_t{kB, kB, 0};
      EXPECT_NEAR(start.x, expected.x, 1e-12);
      EXPECT_NEAR(start.y, expected.y, 1e-12);
      // Three corner arcs stay; the fourth is gone or became the fillet.
      int32_t arcs = 0;
      TraceForEachVertex(held.trace, [&](TRACEVERTEX_t& v) { arcs += (v.flags & kArc) != 0 ? 1 : 0; });
      EXPECT_EQ(arcs, fillet > 0 ? 4 : 3);
      double length = 0.0;
      ASSERT_EQ(TraceLength(held.trace, &length), 0);
      // What replaces the arc between P1 and P2: two straight pieces of 2 each, or two of 0.5 and
      // a quarter circle of radius 1.5, about 3.36.
      const double corners = fillet > 0 ? 2 * kC + kPi * (kB - kC) / 2 : 2 * kB;
      // Four sides of 10, three quarter arcs of radius 2 and the new corner: about 53.42 when
      // sharp and 52.78 with the fillet.
      EXPECT_NEAR(length, 40 + 3 * kPi * kB / 2 + corners, 1e-9);
    }
  }
}

// Sharp corners at every outside corner of a random convex polygon's offset:
// the result turns exactly where the offset lines of neighbouring edges meet.
TEST(TraceCornersMakeSharp, EveryOutsideCornerOfAConvexOffsetBecomesSharp) {
  std::mt19937 random(151);
  for (int32_t round = 0; round < 30; ++round) {
    const int32_t n = std::uniform_int_distribution<int32_t>(3, 8)(random);
    std::vector<double> angles;
    for (int32_t i = 0; i < n; ++i) {
      // Each angle strays at most a quarter step from its place, so the order holds and neighbours
      // stay at least half a step apart. Points on a circle in angular order form a convex
      // polygon.
      angles.push_back(2 * kPi * (i + std::uniform_real_distribution<double>(-0.25, 0.25)(random)) / n);
    }
    const double radius = std::uniform_real_distribution<double>(10, 40)(random);
    Points corners;
    // Going clockwise puts the outside on the left, where MakeOffset places the offset.
    for (int32_t i = n - 1; i >= 0; --i) {  // clockwise
      corners.push_back({radius * std::cos(angles[i]), radius * std::sin(angles[i]), 1.5});
    }
    SCOPED_TRACE(testing::Message() << "round " << round << " corners " << n);
    const double b = std::uniform_real_distribution<double>(0.2, 2.0)(random);
    // Odd rounds start in the middle of an arc, so the seam itself has to be replaced there.
    const Offset offset = MakeOffset(corners, b, round % 2 == 1);
    Points profile = corners;
    profile.push_back(corners[0]);
    ScopedTraces traces;
    ARRAY_t* found = nullptr;
    // Seen from the left, the clockwise polygon's right turns measure more than 180 degrees, so
    // all of them are kind 0.
    ASSERT_EQ(TraceCornersFind(1, 0.0, 180, 360, 0, 180, traces.Make(profile), &found), 0);
    const auto all = Corners(found);
    ASSERT_EQ(all.size(), static_cast<size_t>(n));
    for (const TRACECORNER_t& corner : all) EXPECT_EQ(corner.kind, 0);
    TRACELISTNODE_t* list = TraceListFromTraces({TraceFromPoints(offset.points, offset.flags)});
    ASSERT_EQ(TraceCornersMakeSharp(1e-6, b, found, kUnreadableContext, list), 0);
    // Freed only after the corners were used. The records point into the profile trace, which
    // traces keeps alive until the end of the round.
    ArrayFree(found);
    EXPECT_EQ(TraceIsClosed(list->trace), 1);
    EXPECT_EQ(TraceAnyVertexFlag(list->trace, kArc), 0);
    const Points turns = TurningVertices(Distinct(list->trace));
    ASSERT_EQ(turns.size(), static_cast<size_t>(n));
    for (const POINT3_t& p : turns) {
      bool matched = false;
      for (int32_t i = 0; i < n && !matched; ++i) {
        const POINT3_t& v = corners[i];
        const POINT3_t nIn = EdgeNormal(corners[(i + n - 1) % n], v);
        const POINT3_t nOut = EdgeNormal(v, corners[(i + 1) % n]);
        // The meeting point X = v + s(nIn + nOut) must lie b away from each edge, so s(1 +
        // nIn.nOut) = b. At a right angle the product is 0 and s = b, which gives (2, 2) in the
        // worked example.
        const double s = b / (1.0 + nIn.x * nOut.x + nIn.y * nOut.y);
        matched =
            std::hypot(p.x - (v.x + s * (nIn.x + nOut.x)), p.y - (v.y + s * (nIn.y + nOut.y))) < 1e-9 && p.z == 1.5;
      }
      EXPECT_TRUE(matched) << p.x << "," << p.y;
    }
    TraceListFree(&list);
  }
}

TEST(TraceCornersMakeSharp, NothingWithoutContextOrCorners) {
  TRACELISTNODE_t* list = TraceListFromTraces({TraceFromPoints({{0, 0, 0}, {1, 0, 0}})});
  ARRAY_t* corners = nullptr;
  // Filled with one real corner, so that the first call is held back by the null context alone.
  ASSERT_EQ(ArrayCreate(sizeof(TRACECORNER_t), 1, 1, &corners), 0);
  const TRACECORNER_t corner = ExampleCorner();
  EXPECT_GE(ArrayAppend(&corner, corners), 0);
  EXPECT_EQ(TraceCornersMakeSharp(1e-6, kB, corners, nullptr, list), 0);
  EXPECT_EQ(TraceCornersMakeSharp(1e-6, kB, nullptr, kUnreadableContext, list), 0);
  EXPECT_EQ(TraceCornersMakeSharp(1e-6, kB, corners, kUnreadableContext, list), 0);  // no offset round it
  ExpectTracePositionsEqual(TracePositions(list->trace), {{0, 0, 0}, {1, 0, 0}});
  ArrayFree(corners);
  TraceListFree(&list);
}

// ---- Splicing ------------------------------------------------------------------

TRACELISTNODE_t* Moves(const std::vector<Points>& lines) {
  // One trace for each polyline, in the given order; the list then holds the traces, and a test
  // whose splice fails frees them through it.
  std::vector<TRACE_t*> traces;
  for (const Points& line : lines) traces.push_back(TraceFromPoints(line));
  return TraceListFromTraces(traces);
}

TEST(TraceCornersInsertMoves, ASpliceThatDoesNotCloseFailsAndChangesNothing) {
  // Closed: a move from P1 that never reaches P2 closes no loop.
  {
    const Offset offset = MakeOffset({{0, 0, 0}, {0, -10, 0}, {-10, -10, 0}, {-10, 0, 0}}, kB, false);
    HeldTrace held(TraceFromPoints(offset.points, offset.flags));
    TRACE_t* const trace = held.trace;
    const Points before = TracePositions(trace);
    // Starts at P1 but ends at (5, 5), so the rest of the offset cannot be joined up again.
    TRACELISTNODE_t* moves = Moves({{kP1, {5, 5, 0}}});
    TRACELISTNODE_t* const head = moves;
    ScopedErrorRecorder errors;
    EXPECT_EQ(TraceCornersInsertMoves(&kP1, NodeAt(trace, IndexOf(offset, kP1)), 0, &kP2,
                                      NodeAt(trace, IndexOf(offset, kP2)), 0, &moves, &held.trace),
              ERR_FAILED);
    ASSERT_FALSE(errors.Codes().empty());
    EXPECT_EQ(errors.Codes().back(), ERR_FAILED);
    EXPECT_EQ(held.trace, trace);
    ExpectTracePositionsEqual(TracePositions(trace), before);
    // After a failure the moves still belong to the caller, with the same head and contents, and
    // have to be freed here.
    EXPECT_EQ(moves, head);
    ExpectTracePositionsEqual(TracePositions(moves->trace), {kP1, {5, 5, 0}});
    TraceListFree(&moves);
  }
  // Open: a move that meets neither part leaves three traces.
  {
    HeldTrace held(ExampleOffset());
    TRACE_t* const trace = held.trace;
    TRACELISTNODE_t* moves = Moves({{{50, 50, 0}, {60, 60, 0}}});
    EXPECT_EQ(TraceCornersInsertMoves(&kP1, NodeAt(trace, 1), 0, &kP2, NodeAt(trace, 3), 0, &moves, &held.trace),
              ERR_FAILED);
    EXPECT_EQ(held.trace, trace);
    EXPECT_EQ(RingCount(trace), 5);
    EXPECT_EQ(TraceListCount(moves), 1);
    TraceListFree(&moves);
  }
}

TEST(TraceCornersInsertMoves, BadInputAndFailures) {
  HeldTrace held(ExampleOffset());
  TRACE_t* const trace = held.trace;
  RINGNODE_t* n1 = NodeAt(trace, 1);
  RINGNODE_t* n3 = NodeAt(trace, 3);
  // The two moves meet at the sharp corner (2, 2) and together lead from P1 to P2.
  TRACELISTNODE_t* moves = Moves({{kP1, {kB, kB, 0}}, {{kB, kB, 0}, kP2}});
  TRACELISTNODE_t* empty = nullptr;
  TRACE_t* none = nullptr;
  // An empty list of moves, or none, is success with nothing to do, while a missing trace or point
  // is a failure.
  EXPECT_EQ(TraceCornersInsertMoves(&kP1, n1, 0, &kP2, n3, 0, &empty, &held.trace), 0);
  EXPECT_EQ(TraceCornersInsertMoves(&kP1, n1, 0, &kP2, n3, 0, nullptr, &held.trace), 0);
  EXPECT_EQ(TraceCornersInsertMoves(&kP1, n1, 0, &kP2, n3, 0, &moves, &none), ERR_FAILED);
  EXPECT_EQ(TraceCornersInsertMoves(&kP1, n1, 0, &kP2, n3, 0, &moves, nullptr), ERR_FAILED);
  EXPECT_EQ(TraceCornersInsertMoves(nullptr, n1, 0, &kP2, n3, 0, &moves, &held.trace), ERR_FAILED);
  EXPECT_EQ(TraceCornersInsertMoves(&kP1, nullptr, 0, &kP2, n3, 0, &moves, &held.trace), 0);  // not in the trace
  EXPECT_EQ(held.trace, trace);
  EXPECT_EQ(TraceListCount(moves), 2);
  // Out of memory at every step: the trace and the moves as they were.
  for (int64_t failAt = 1;; ++failAt) {
    AllocFailAt(failAt);
    const int32_t result = TraceCornersInsertMoves(&kP1, n1, 0, &kP2, n3, 0, &moves, &held.trace);
    // Read before the fault is switched off, while the count still belongs to this splice.
    const bool faulted = AllocCount() >= failAt;
    AllocFailAt(0);
    if (result == 0) {
      // Success uses the moves up and clears the caller's list.
      EXPECT_EQ(moves, nullptr);
      ExpectTracePositionsEqual(Distinct(held.trace), {{-10, kB, 0}, kP1, {kB, kB, 0}, kP2, {kB, -10, 0}}, 1e-12);
      break;
    }
    // A failure must come from the injected fault. This also ends the loop should the splice keep
    // failing once failAt lies beyond its last allocation.
    ASSERT_TRUE(faulted);
    EXPECT_EQ(result, ERR_OUT_OF_MEMORY);
    ASSERT_EQ(held.trace, trace);
    EXPECT_EQ(RingCount(trace), 5);
    EXPECT_EQ(TraceListCount(moves), 2);
  }
  TraceListFree(&moves);
}

TEST(TraceCornersInsertMoves, KeepsTheMotionCode) {
  HeldTrace held(ExampleOffset());
  // An arbitrary non-zero value, so that a result with a freshly cleared attribute would be
  // noticed.
  held.trace->attribute = 101;
  TRACELISTNODE_t* moves = Moves({{kP1, {kB, kB, 0}}, {{kB, kB, 0}, kP2}});
  ASSERT_EQ(
      TraceCornersInsertMoves(&kP1, NodeAt(held.trace, 1), 0, &kP2, NodeAt(held.trace, 3), 0, &moves, &held.trace), 0);
  EXPECT_EQ(held.trace->attribute, 101);
}

TEST(TraceCornersSplitOpen, KeepsThePartsBeforeP1AndFromP2) {
  struct Case {
    const char* name;
    // Index of the vertex that starts the segment holding P1; node2 does the same for P2.
    int32_t node1;
    POINT3_t p1;
    int32_t node2;
    POINT3_t p2;
    std::vector<Points> expected;
  };
  // (0,0) (10,0) (10,10) (0,10): cut positions on its segments.
  const std::vector<Case> cases = {
      {"middle", 0, {5, 0, 0}, 1, {10, 5, 0}, {{{0, 0, 0}, {5, 0, 0}}, {{10, 5, 0}, {10, 10, 0}, {0, 10, 0}}}},
      {"P1 at the start", 0, {0, 0, 0}, 1, {10, 5, 0}, {{{10, 5, 0}, {10, 10, 0}, {0, 10, 0}}}},
      {"P2 on the last segment", 0, {5, 0, 0}, 2, {5, 10, 0}, {{{0, 0, 0}, {5, 0, 0}}, {{5, 10, 0}, {0, 10, 0}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedTraces traces;
    TRACE_t* trace = traces.Make({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}});
    // The parameter is the fraction of the segment's length from its start: (5, 0) on (0, 0) to
    // (10, 0) gives 0.5. The node must not be the last vertex.
    auto param = [&](int32_t node, const POINT3_t& p) {
      const Points pts = TracePositions(trace);
      const POINT3_t a = pts[static_cast<size_t>(node)], b = pts[static_cast<size_t>(node) + 1];
      return std::hypot(p.x - a.x, p.y - a.y) / std::hypot(b.x - a.x, b.y - a.y);
    };
    TRACELISTNODE_t* pieces = nullptr;
    ASSERT_EQ(TraceCornersSplitOpen(&c.p1, NodeAt(trace, c.node1), param(c.node1, c.p1), &c.p2, NodeAt(trace, c.node2),
                                    param(c.node2, c.p2), &trace, &pieces),
              0);
    ASSERT_EQ(TraceListCount(pieces), static_cast<int32_t>(c.expected.size()));
    size_t i = 0;
    TraceListForEach(pieces, [&](TRACELISTNODE_t* node) {
      ExpectTracePositionsEqual(TracePositions(node->trace), c.expected[i++], 1e-12);
    });
    EXPECT_EQ(RingCount(trace), 4);  // the trace itself unchanged
    TraceListFree(&pieces);
  }
  ScopedTraces traces;
  TRACE_t* trace = traces.Make({{0, 0, 0}, {10, 0, 0}});
  TRACELISTNODE_t* pieces = nullptr;
  const POINT3_t p = {5, 0, 0};
  // Missing pointers are failures, while a node from another trace, further down, is success
  // without any pieces.
  EXPECT_EQ(TraceCornersSplitOpen(nullptr, trace->first, 0.5, &p, trace->first, 0.5, &trace, &pieces), ERR_FAILED);
  EXPECT_EQ(TraceCornersSplitOpen(&p, trace->first, 0.5, &p, trace->first, 0.5, nullptr, &pieces), ERR_FAILED);
  EXPECT_EQ(TraceCornersSplitOpen(&p, trace->first, 0.5, &p, trace->first, 0.5, &trace, nullptr), ERR_FAILED);
  ScopedTraces other;
  TRACE_t* stranger = other.Make({{0, 0, 0}, {1, 0, 0}});
  EXPECT_EQ(TraceCornersSplitOpen(&p, stranger->first, 0.5, &p, trace->first, 0.5, &trace, &pieces), 0);
  EXPECT_EQ(pieces, nullptr);
}

}  // namespace
