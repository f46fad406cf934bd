/*
 * Exercises the code that reads a ring of flagged vertices as segments: points, lines, arcs and
 * circles. Small helpers turn segments into vertex indices and collect the forward and backward
 * walks, so that both can be compared with hand-written lists or with a separate statement of the
 * segment rule. The later tests take segments from those walks and check length, position,
 * tangents, normals, searching, stepping back, copying and cutting against values worked out by
 * hand. Out parameters are often preset to odd values such as 9 or 7, so that a result left
 * unwritten can be told from one written as zero. Each test builds its own traces and frees them
 * with RingFree.
 */
#include "traceseg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "alloc.h"
#include "cvarc.h"
#include "error_recorder.h"
#include "trace_fixture.h"
#include "traceseglines.h"
#include "vec3.h"

namespace {

constexpr int32_t kArc = TRACEVTX_ARC_INTERIOR;
constexpr double kPi = MATH_PI;

// Compares addresses, not coordinates, so two vertices at the same position keep separate indices.
// A pointer that is not in the ring gives -1, which then shows up as a mismatch in the index
// lists.
int32_t IndexOf(const TRACE_t* trace, const TRACEVERTEX_t* vertex) {
  for (int32_t i = 0; i < RingCount(trace); ++i) {
    if (TraceVertexAtIndex(trace, i) == vertex) return i;
  }
  return -1;
}

// A segment as vertex positions in the trace: kind and the indices of the
// vertices it uses.
struct SegmentIndices {
  int32_t kind;
  std::vector<int32_t> vertices;
  // Lets whole vectors of segments be compared in a single expectation, kind and indices together.
  bool operator==(const SegmentIndices&) const = default;
};

// Relies on the order of the kind constants: from TRACESEG_ARC upwards a segment has a third
// vertex, and a circle has a fourth too. vtx2 and vtx3 are read just for the kinds that use them,
// because the walks leave unused fields as they were. A point segment gives the same index twice,
// as in {0, 0}.
SegmentIndices Indices(const TRACE_t* trace, const TRACESEG_t& seg) {
  SegmentIndices s{seg.kind, {IndexOf(trace, seg.vtx0), IndexOf(trace, seg.vtx1)}};
  if (seg.kind >= TRACESEG_ARC) s.vertices.push_back(IndexOf(trace, seg.vtx2));
  if (seg.kind == TRACESEG_CIRCLE) s.vertices.push_back(IndexOf(trace, seg.vtx3));
  return s;
}

// Starts from a null cursor and lets the walk move it. After each step the cursor must be the node
// where the segment ends, since that node is also where the following segment starts; the index
// must equal the number of segments already collected.
std::vector<SegmentIndices> ForwardWalk(const TRACE_t* trace) {
  std::vector<SegmentIndices> segments;
  TRACESEG_t seg{};
  RINGNODE_t* cursor = nullptr;
  while (TraceNextSegment(trace, &cursor, &seg)) {
    EXPECT_EQ(seg.index, static_cast<int32_t>(segments.size()));
    EXPECT_EQ(cursor, seg.endNode);
    segments.push_back(Indices(trace, seg));
  }
  return segments;
}

// Mirror of ForwardWalk: the cursor must end on the start node of each segment, and the indices
// run down from count - 1. The count is taken first because the expected index depends on it.
std::vector<SegmentIndices> BackwardWalk(const TRACE_t* trace) {
  std::vector<SegmentIndices> segments;
  TRACESEG_t seg{};
  RINGNODE_t* cursor = nullptr;
  const int32_t count = TraceSegmentCount(trace);
  while (TracePrevSegment(trace, &cursor, &seg)) {
    EXPECT_EQ(seg.index, count - 1 - static_cast<int32_t>(segments.size()));
    EXPECT_EQ(cursor, seg.startNode);
    // Inserting at the front turns the list back into forward order, so both walks can be checked
    // against the same expected list.
    segments.insert(segments.begin(), Indices(trace, seg));
  }
  return segments;
}

// The segment rule written out over the flags alone, independently of the
// ring walk.
std::vector<SegmentIndices> SegmentsByRule(const std::vector<int32_t>& flags) {
  const int32_t n = static_cast<int32_t>(flags.size());
  auto interior = [&](int32_t i) { return (flags[i] & kArc) != 0; };
  std::vector<SegmentIndices> segments;
  // A lone vertex has no successor to form a line with, so it is handled apart: a point if it is
  // not interior, nothing if it is. An empty flag list passes this test and the loop below, and
  // gives no segments.
  if (n == 1) {
    if (!interior(0)) segments.push_back({TRACESEG_POINT, {0, 0}});
    return segments;
  }
  for (int32_t start = 0; start < n - 1;) {
    if (!interior(start + 1)) {
      segments.push_back({TRACESEG_LINE, {start, start + 1}});
      start += 1;
    } else if (start + 1 == n - 1) {
      // An interior vertex at the very end has nothing to close it, so the unfinished run gives no
      // segment.
      break;
    } else if (!interior(start + 2)) {
      segments.push_back({TRACESEG_ARC, {start, start + 1, start + 2}});
      start += 2;
    } else if (start + 2 == n - 1) {
      break;
    } else {
      // Two interior vertices in a row settle the kind. The fourth vertex ends the circle whatever
      // its own flag says, which is why a run of three interior vertices does not make a longer
      // segment.
      segments.push_back({TRACESEG_CIRCLE, {start, start + 1, start + 2, start + 3}});
      start += 3;
    }
  }
  return segments;
}

// The positions are free to be random because the segment split depends on the flags alone. The
// braces fix the order in which x, y and z are drawn, so a given seed yields the same points
// within one library.
std::vector<POINT3_t> RandomPoints(std::mt19937& rng, size_t count) {
  std::uniform_real_distribution<double> value(-5.0, 5.0);
  std::vector<POINT3_t> points;
  for (size_t i = 0; i < count; ++i) points.push_back({value(rng), value(rng), value(rng)});
  return points;
}

// Hand-written flag lists with the segments they must give, including runs that are cut off at the
// end. Unlike the random test below, the expected values do not pass through SegmentsByRule, so a
// mistake shared by the rule and the walk would still show here.
TEST(TraceSegmentWalk, WorkedShapes) {
  struct Case {
    const char* name;
    std::vector<int32_t> flags;
    std::vector<SegmentIndices> segments;
  };
  const std::vector<Case> cases = {
      {"one vertex", {0}, {{TRACESEG_POINT, {0, 0}}}},
      {"one interior vertex", {kArc}, {}},
      {"line", {0, 0}, {{TRACESEG_LINE, {0, 1}}}},
      {"ends in an interior vertex", {0, kArc}, {}},
      {"circle", {0, kArc, kArc, 0}, {{TRACESEG_CIRCLE, {0, 1, 2, 3}}}},
      {"three interior make a circle ending at the third",
       {0, kArc, kArc, kArc, 0},
       {{TRACESEG_CIRCLE, {0, 1, 2, 3}}, {TRACESEG_LINE, {3, 4}}}},
      {"arc then line", {0, kArc, 0, 0}, {{TRACESEG_ARC, {0, 1, 2}}, {TRACESEG_LINE, {2, 3}}}},
      {"interior first vertex", {kArc, 0, 0}, {{TRACESEG_LINE, {0, 1}}, {TRACESEG_LINE, {1, 2}}}},
      {"circle ending on an interior vertex, then an arc",
       {0, kArc, kArc, kArc, kArc, 0},
       {{TRACESEG_CIRCLE, {0, 1, 2, 3}}, {TRACESEG_ARC, {3, 4, 5}}}},
      {"two interior at the end", {0, 0, kArc, kArc}, {{TRACESEG_LINE, {0, 1}}}},
      {"other flags do not count",
       {TRACEVTX_SPLIT, TRACEVTX_HOLD_LINE | TRACEVTX_SIDE2, 0},
       {{TRACESEG_LINE, {0, 1}}, {TRACESEG_LINE, {1, 2}}}},
  };
  std::mt19937 rng(4103);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRACE_t* trace = TraceFromPoints(RandomPoints(rng, c.flags.size()), c.flags);
    EXPECT_EQ(ForwardWalk(trace), c.segments);
    EXPECT_EQ(BackwardWalk(trace), c.segments);
    EXPECT_EQ(TraceSegmentCount(trace), static_cast<int32_t>(c.segments.size()));
    RingFree(&trace);
  }
}

// Random flag patterns, malformed runs included: both walks give the rule's
// segments, the backward one in reverse order.
TEST(TraceSegmentWalk, ForwardAndBackwardAgreeOnRandomFlagPatterns) {
  std::mt19937 rng(1503);
  std::uniform_int_distribution<int> length(1, 14);
  // A chance near one half makes runs of one, two and more interior vertices all frequent, so
  // lines, arcs, circles and cut-off runs turn up often within 14 vertices.
  std::bernoulli_distribution interior(0.45);
  int circles = 0, arcs = 0;
  for (int i = 0; i < 2000; ++i) {
    std::vector<int32_t> flags(static_cast<size_t>(length(rng)));
    for (int32_t& f : flags) f = interior(rng) ? kArc : 0;
    TRACE_t* trace = TraceFromPoints(RandomPoints(rng, flags.size()), flags);
    const std::vector<SegmentIndices> expected = SegmentsByRule(flags);
    ASSERT_EQ(ForwardWalk(trace), expected);
    ASSERT_EQ(BackwardWalk(trace), expected);
    int32_t curved = 0;
    for (const SegmentIndices& s : expected) {
      // Arcs and circles both count as curved, matching what TraceArcSegmentCount is expected to
      // return.
      curved += s.kind >= TRACESEG_ARC;
      circles += s.kind == TRACESEG_CIRCLE;
      arcs += s.kind == TRACESEG_ARC;
    }
    EXPECT_EQ(TraceArcSegmentCount(trace), curved);
    const int32_t segments = static_cast<int32_t>(expected.size());
    // The limit runs from below zero to past the real count. With 3 segments, the limits -1, 0, 1,
    // 2, 3 and 4 must give 0, 0, 1, 2, 3 and 3: a negative limit acts as 0, and a large one does
    // not raise the count.
    for (int32_t limit = -1; limit <= segments + 1; ++limit) {
      ASSERT_EQ(TraceSegmentCountUpTo(trace, limit), std::clamp(segments, 0, std::max(limit, 0)));
    }
    RingFree(&trace);
  }
  // Guards against a test that passes without testing: if the patterns stopped producing circles
  // or arcs, the comparisons above would still hold.
  EXPECT_GT(circles, 100);
  EXPECT_GT(arcs, 100);
}

// The walk that takes lines in place delivers, from the start and from every
// node as a cursor, exactly the plain walk's records, field by field (the
// fields a kind does not use kept as they were), the same cursors and the
// same end, malformed runs and other flags included.
TEST(TraceSegmentWalk, LinesInPlaceMatchThePlainWalk) {
  std::mt19937 rng(2207);
  std::uniform_int_distribution<int> length(1, 12);
  std::uniform_int_distribution<int> flag(0, 9);
  // Compares the raw bytes, so fields that the kind does not use, and any padding, count as well.
  // That works because both records start from the same fill pattern.
  auto same = [](const TRACESEG_t& a, const TRACESEG_t& b) { return std::memcmp(&a, &b, sizeof a) == 0; };
  int32_t lines = 0;
  for (int i = 0; i < 600; ++i) {
    std::vector<int32_t> flags(static_cast<size_t>(length(rng)));
    // Two draws decide a flag: 4 in 10 vertices become interior, and of the rest 2 in 10 get the
    // split flag, about 12 percent overall. The remaining 48 percent have no flag.
    for (int32_t& f : flags) f = flag(rng) < 4 ? kArc : (flag(rng) < 2 ? TRACEVTX_SPLIT : 0);
    TRACE_t* trace = TraceFromPoints(RandomPoints(rng, flags.size()), flags);
    // The null start stands for the beginning of the trace. Every node follows as a cursor,
    // interior ones included, so the two walks are also compared when entered in the middle of an
    // arc.
    std::vector<RINGNODE_t*> starts = {nullptr};
    for (int32_t k = 0; k < RingCount(trace); ++k) starts.push_back(RingGetNodeAt(trace, k));
    for (RINGNODE_t* start : starts) {
      TRACESEG_t plain, inPlace;
      // Both records get the same non-zero pattern. If one walk writes a field that the other
      // leaves alone, the byte comparison sees it, which zero filling could hide when the value
      // written is itself zero.
      std::memset(&plain, 0x5a, sizeof plain);
      std::memset(&inPlace, 0x5a, sizeof inPlace);
      RINGNODE_t* plainCursor = start;
      RINGNODE_t* inPlaceCursor = start;
      for (;;) {
        const int32_t plainMore = TraceNextSegment(trace, &plainCursor, &plain);
        ASSERT_EQ(TraceNextSegmentLinesInPlace(trace, &inPlaceCursor, &inPlace), plainMore) << i;
        ASSERT_EQ(inPlaceCursor, plainCursor) << i;
        ASSERT_TRUE(same(inPlace, plain)) << i;
        // The break comes after the comparisons, so the cursor and record left behind by the call
        // that reports the end are checked as well.
        if (plainMore == 0) break;
        lines += plain.kind == TRACESEG_LINE;
      }
    }
    RingFree(&trace);
  }
  EXPECT_GT(lines, 1000);
}

// At every node that is the first or no arc interior, the lookup gives the
// segment the forward walk starts there (none where the walk starts none),
// malformed runs included; at other nodes it gives none.
TEST(TraceSegmentAtBoundary, TheWalksSegmentAtEveryBoundary) {
  std::mt19937 rng(3313);
  std::uniform_int_distribution<int> length(1, 12);
  std::bernoulli_distribution interior(0.45);
  int32_t found = 0, refused = 0;
  for (int i = 0; i < 600; ++i) {
    std::vector<int32_t> flags(static_cast<size_t>(length(rng)));
    for (int32_t& f : flags) f = interior(rng) ? kArc : 0;
    TRACE_t* trace = TraceFromPoints(RandomPoints(rng, flags.size()), flags);
    // Records the forward walk by the index of each segment's start vertex. No two segments of a
    // walk start at the same vertex, so each slot is written at most once.
    std::vector<TRACESEG_t> walked(flags.size());
    std::vector<bool> starts(flags.size(), false);
    TRACESEG_t seg{};
    RINGNODE_t* cursor = nullptr;
    while (TraceNextSegment(trace, &cursor, &seg)) {
      const int32_t at = IndexOf(trace, seg.vtx0);
      walked[at] = seg;
      starts[at] = true;
    }
    for (int32_t k = 0; k < RingCount(trace); ++k) {
      TRACESEG_t looked{};
      const int32_t got = TraceSegmentAtBoundary(trace, RingGetNodeAt(trace, k), &looked);
      // The first node is exempt because the walk starts there whatever its flag. Other interior
      // nodes are refused even if the walk does start a segment there: with flags 0, arc, arc,
      // arc, 0 it starts a line at node 3, where the circle ended, yet the lookup must give 0.
      if (k > 0 && (flags[k] & kArc) != 0) {
        ASSERT_EQ(got, 0) << i << " " << k;
        ++refused;
        continue;
      }
      // Covers the boundary nodes where the walk starts nothing too: the last node of a longer
      // trace, or a node followed by an unfinished run of interior vertices.
      ASSERT_EQ(got, starts[k] ? 1 : 0) << i << " " << k;
      if (got == 0) continue;
      ++found;
      // The lookup begins at a node without counting the segments before it, so the index is
      // expected to be -1 and not the walk's number.
      EXPECT_EQ(looked.index, -1);
      EXPECT_EQ(Indices(trace, looked), Indices(trace, walked[k])) << i << " " << k;
      EXPECT_EQ(looked.startNode, walked[k].startNode);
      EXPECT_EQ(looked.endNode, walked[k].endNode);
    }
    RingFree(&trace);
  }
  EXPECT_GT(found, 1000);
  EXPECT_GT(refused, 500);
  TRACESEG_t seg{};
  EXPECT_EQ(TraceSegmentAtBoundary(nullptr, nullptr, &seg), 0);
}

// Four vertices in a row make three lines, so the backward walk must number them 2, 1, 0 and then
// stop. The rest covers null and empty traces, which count as having no segments and are not
// treated as failures.
TEST(TraceSegmentWalk, BackwardIndicesCountDown) {
  TRACE_t* trace = TraceFromPoints({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}});
  TRACESEG_t seg{};
  RINGNODE_t* cursor = nullptr;
  for (int32_t expected : {2, 1, 0}) {
    ASSERT_EQ(TracePrevSegment(trace, &cursor, &seg), 1);
    EXPECT_EQ(seg.index, expected);
  }
  EXPECT_EQ(TracePrevSegment(trace, &cursor, &seg), 0);
  EXPECT_EQ(TraceNextSegment(nullptr, &cursor, &seg), 0);
  EXPECT_EQ(TracePrevSegment(trace, nullptr, &seg), 0);
  TRACE_t* empty = TraceFromPoints({});
  // The old cursor points into the other ring, so it is cleared before walking this one.
  cursor = nullptr;
  EXPECT_EQ(TraceNextSegment(empty, &cursor, &seg), 0);
  EXPECT_EQ(TracePrevSegment(empty, &cursor, &seg), 0);
  EXPECT_EQ(TraceSegmentCount(empty), 0);
  EXPECT_EQ(TraceSegmentCount(nullptr), 0);
  EXPECT_EQ(TraceSegmentCountUpTo(nullptr, 5), 0);
  EXPECT_EQ(TraceArcSegmentCount(nullptr), 0);
  RingFree(&empty);
  RingFree(&trace);
}

// Lengths of lines, arcs and circles in tilted planes against their
// analytic values.
TEST(TraceSegLength, MatchesAnalyticLengths) {
  const POINT3_t c{1, 2, 3};
  // Orthonormal axes of a tilted plane.
  const double s = 1 / std::sqrt(2.0);
  const POINT3_t u{s, 0, s}, v{0, 1, 0};
  // Point at the given angle on the circle about c in the tilted plane. The angle runs from u
  // towards v.
  auto at = [&](double radius, double angle) {
    return Vec3AddScaled(Vec3AddScaled(c, radius * std::cos(angle), u), radius * std::sin(angle), v);
  };
  struct Case {
    const char* name;
    std::vector<POINT3_t> points;
    std::vector<int32_t> flags;
    double length;
  };
  // The expected lengths come from radius times angle: 2 * pi/2 = pi for the quarter arc, 2 * 1.5
  // pi = 3 pi for the three-quarter arc, and 3 * 2 pi = 6 pi for the circle. The line is sqrt(4 +
  // 9 + 36) = 7. An arc with its three vertices on one line has no centre and measures its chord,
  // here 3.
  const std::vector<Case> cases = {
      {"line", {{0, 0, 0}, {2, 3, 6}}, {}, 7.0},
      {"quarter arc", {at(2, 0), at(2, kPi / 4), at(2, kPi / 2)}, {0, kArc, 0}, kPi},
      {"three-quarter arc", {at(2, 0), at(2, kPi), at(2, 1.5 * kPi)}, {0, kArc, 0}, 3 * kPi},
      {"circle", {at(3, 0.3), at(3, 1.3), at(3, 4.0), at(3, 0.3)}, {0, kArc, kArc, 0}, 6 * kPi},
      {"point", {{1, 1, 1}}, {}, 0.0},
      {"collinear arc: the chord", {{0, 0, 0}, {1, 0, 0}, {3, 0, 0}}, {0, kArc, 0}, 3.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRACE_t* trace = TraceFromPoints(c.points, c.flags);
    TRACESEG_t seg{};
    // Used as a short way to fetch the first segment: a length equal to the limit is accepted, so
    // a limit of 0 also lets the point segment of length 0 through.
    ASSERT_EQ(TraceFirstSegmentLonger(0.0, trace, &seg), 0);
    double length = -1;
    ASSERT_EQ(TraceSegLength(&seg, &length), 0);
    EXPECT_NEAR(length, c.length, 1e-13);
    RingFree(&trace);
  }
  EXPECT_EQ(TraceSegLength(nullptr, nullptr), 0);
}

TEST(TraceSegPointAt, PointsAndTangentsOnEachKind) {
  // Gives three segments in turn: a line of length 4, a half circle of radius 2 about (2, 0, 1),
  // and a line between two equal vertices.
  TRACE_t* trace = TraceFromPoints({{0, 0, 1}, {4, 0, 1}, {2, 2, 1}, {0, 0, 1}, {0, 0, 1}}, {0, 0, kArc, 0, 0});
  TRACESEG_t seg{};
  RINGNODE_t* cursor = nullptr;
  POINT3_t point{}, tangent{};
  ASSERT_EQ(TraceNextSegment(trace, &cursor, &seg), 1);
  // A quarter of the way along a line of length 4 from x = 0 is x = 1.
  ASSERT_EQ(TraceSegPointAt(&seg, 0.25, &point, &tangent), 0);
  ExpectPointNear(point, {1, 0, 1}, 1e-15);
  ExpectPointNear(tangent, {1, 0, 0}, 1e-15);
  EXPECT_GE(TraceSegMidPoint(&seg, &point), 0);
  ExpectPointNear(point, {2, 0, 1}, 1e-15);
  ASSERT_EQ(TraceNextSegment(trace, &cursor, &seg), 1);
  ASSERT_EQ(seg.kind, TRACESEG_ARC);
  // Half way round the half circle is its top. The arc runs counter-clockwise from (4, 0) to (0,
  // 0), so the direction there is towards negative x.
  ASSERT_EQ(TraceSegPointAt(&seg, 0.5, &point, &tangent), 0);
  ExpectPointNear(point, {2, 2, 1}, 1e-14);
  ExpectPointNear(tangent, {-1, 0, 0}, 1e-14);
  EXPECT_GE(TraceSegMidPoint(&seg, &point), 0);
  ExpectPointNear(point, {2, 2, 1}, 1e-14);
  ASSERT_EQ(TraceNextSegment(trace, &cursor, &seg), 1);
  ASSERT_EQ(seg.kind, TRACESEG_LINE);  // of length 0: no direction
  // Preset so that the zero tangent expected below must really be written, and is not just left
  // from an earlier call.
  point = {9, 9, 9};
  tangent = {9, 9, 9};
  ASSERT_EQ(TraceSegPointAt(&seg, 0.5, &point, &tangent), 0);
  ExpectPointNear(point, {0, 0, 1}, 0);
  ExpectPointNear(tangent, {0, 0, 0}, 0);
  RingFree(&trace);

  trace = TraceFromPoints({{3, 4, 5}});
  cursor = nullptr;
  ASSERT_EQ(TraceNextSegment(trace, &cursor, &seg), 1);
  ASSERT_EQ(TraceSegPointAt(&seg, 0.5, &point, &tangent), 0);
  ExpectPointNear(point, {3, 4, 5}, 0);
  // Here the preset value has to survive: the call succeeds on a point segment but gives no
  // midpoint, so a caller must not read the output as one.
  point = {7, 7, 7};
  EXPECT_GE(TraceSegMidPoint(&seg, &point), 0);
  ExpectPointNear(point, {7, 7, 7}, 0);  // a point segment leaves it
  RingFree(&trace);
}

// Tangents and normals are taken in the xy plane: the line that climbs 5 still has the tangent (1,
// 0, 0). The normal is the tangent turned left, (x, y) to (-y, x). A counter-clockwise arc
// therefore has normals towards its centre, and a clockwise one has them pointing away.
TEST(TraceSegGetFrames, NormalsAndTangentsAtTheEnds) {
  const double s = std::sqrt(0.5);
  struct Case {
    const char* name;
    std::vector<POINT3_t> points;
    std::vector<int32_t> flags;
    POINT3_t startNormal, endNormal, startTangent, endTangent;
  };
  const std::vector<Case> cases = {
      {"line", {{0, 0, 0}, {1, 0, 5}}, {}, {0, 1, 0}, {0, 1, 0}, {1, 0, 0}, {1, 0, 0}},
      {"zero-length line", {{0, 0, 0}, {1e-15, 0, 3}}, {}, {}, {}, {1e-15, 0, 0}, {}},
      {"counter-clockwise arc",
       {{1, 0, 0}, {s, s, 0}, {0, 1, 0}},
       {0, kArc, 0},
       {-1, 0, 0},
       {0, -1, 0},
       {0, 1, 0},
       {-1, 0, 0}},
      {"clockwise arc", {{0, 1, 2}, {s, s, 2}, {1, 0, 2}}, {0, kArc, 0}, {0, 1, 0}, {1, 0, 0}, {1, 0, 0}, {0, -1, 0}},
      {"clockwise circle",
       {{0, 1, 0}, {1, 0, 0}, {0, -1, 0}, {0, 1, 0}},
       {0, kArc, kArc, 0},
       {0, 1, 0},
       {0, 1, 0},
       {1, 0, 0},
       {1, 0, 0}},
      {"collinear arc", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {0, kArc, 0}, {}, {}, {}, {}},
      {"point", {{1, 1, 1}}, {}, {}, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRACE_t* trace = TraceFromPoints(c.points, c.flags);
    TRACESEG_t seg{};
    RINGNODE_t* cursor = nullptr;
    ASSERT_EQ(TraceNextSegment(trace, &cursor, &seg), 1);
    // The collinear arc and the point expect zero vectors in all four outputs, so starting from 9
    // shows that they are written even where no frame exists.
    POINT3_t n0{9, 9, 9}, n1{9, 9, 9}, t0{9, 9, 9}, t1{9, 9, 9};
    ASSERT_EQ(TraceSegGetFrames(&seg, &n0, &n1, &t0, &t1), 0);
    ExpectPointNear(n0, c.startNormal, 1e-14);
    ExpectPointNear(n1, c.endNormal, 1e-14);
    ExpectPointNear(t0, c.startTangent, 1e-14);
    ExpectPointNear(t1, c.endTangent, 1e-14);
    RingFree(&trace);
  }
}

TEST(TraceVertices, CentresMidPointsAndQuadrants) {
  ScopedErrorRecorder recorder;
  // Four vertices at the quarter points of a unit circle about (0, 0, 2). The flags alternate so
  // that v0, v1, v2 reads as an arc and v0, v1, v3 as a circle.
  TRACE_t* trace = TraceFromPoints({{1, 0, 2}, {0, 1, 2}, {-1, 0, 2}, {0, -1, 2}}, {0, kArc, 0, kArc});
  TRACEVERTEX_t* v0 = TraceVertexAtIndex(trace, 0);
  TRACEVERTEX_t* v1 = TraceVertexAtIndex(trace, 1);
  TRACEVERTEX_t* v2 = TraceVertexAtIndex(trace, 2);
  TRACEVERTEX_t* v3 = TraceVertexAtIndex(trace, 3);
  POINT3_t centre{};
  ASSERT_EQ(TraceVerticesArcCentre(v0, v1, v2, &centre), 0);
  ExpectPointNear(centre, {0, 0, 2}, 1e-15);
  double radius = 0;
  ASSERT_EQ(TraceVerticesCircleCentre(v0, v1, v3, &centre, &radius), 0);
  EXPECT_NEAR(radius, 1.0, 1e-15);
  POINT3_t point{};
  ASSERT_EQ(TraceVerticesArcMidPoint(v0, v1, v2, &point), 0);  // an arc: v2 not interior
  ExpectPointNear(point, {0, 1, 2}, 1e-15);
  // The flag of the third vertex decides the meaning. Since v3 is interior, the three vertices
  // describe a full circle from v0, and half way round from (1, 0) is (-1, 0).
  ASSERT_EQ(TraceVerticesArcMidPoint(v0, v1, v3, &point), 0);  // a circle: v3 interior
  ExpectPointNear(point, {-1, 0, 2}, 1e-14);

  POINT3_t quadrants[4] = {};
  int32_t count = 0;
  ASSERT_EQ(TraceVerticesArcQuadrantPoints(v0, v1, v2, quadrants, &count), 0);
  // The half circle reaches three quarter points, with both of its ends included. The full circle
  // further down gives four, as its start is not repeated, so the output array needs room for four
  // points.
  ASSERT_EQ(count, 3);
  ExpectPointNear(quadrants[0], {1, 0, 2}, 1e-15);
  ExpectPointNear(quadrants[1], {0, 1, 2}, 1e-15);
  ExpectPointNear(quadrants[2], {-1, 0, 2}, 1e-15);
  ASSERT_EQ(TraceVerticesArcQuadrantPoints(v0, v1, v3, quadrants, &count), 0);
  EXPECT_EQ(count, 4);
  ExpectPointNear(quadrants[3], {0, -1, 2}, 1e-15);
  recorder.Clear();

  // A null vertex gives -9, while -1 answers a second vertex that is not interior. In the circle
  // call the positions (1, 0), (-1, 0) and (0, -1) would define a circle, so the refusal does not
  // come from the geometry.
  EXPECT_EQ(TraceVerticesArcCentre(nullptr, v1, v2, &centre), -9);
  EXPECT_EQ(TraceVerticesCircleCentre(v0, v2, v3, &centre, &radius), -1);
  EXPECT_EQ(TraceVerticesArcMidPoint(v0, v0, v2, &point), -1);
  EXPECT_EQ(TraceVerticesArcQuadrantPoints(v0, v1, nullptr, quadrants, &count), -9);
  RingFree(&trace);

  // Collinear positions are no failure here: nothing is given.
  trace = TraceFromPoints({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, {0, kArc, 0});
  // The status is 0 even though no centre exists, and the output keeps its old value. A caller
  // that needs a centre cannot rely on the status alone.
  centre = {7, 7, 7};
  EXPECT_EQ(TraceVerticesArcCentre(TraceVertexAtIndex(trace, 0), TraceVertexAtIndex(trace, 1),
                                   TraceVertexAtIndex(trace, 2), &centre),
            0);
  ExpectPointNear(centre, {7, 7, 7}, 0);
  count = 9;
  EXPECT_EQ(TraceVerticesArcQuadrantPoints(TraceVertexAtIndex(trace, 0), TraceVertexAtIndex(trace, 1),
                                           TraceVertexAtIndex(trace, 2), quadrants, &count),
            0);
  EXPECT_EQ(count, 0);
  TRACESEG_t seg{};
  RINGNODE_t* cursor = nullptr;
  ASSERT_EQ(TraceNextSegment(trace, &cursor, &seg), 1);
  // Reset because the previous call already set it to 0; the segment version has to write the 0
  // itself.
  count = 9;
  EXPECT_EQ(TraceSegQuadrantPoints(&seg, quadrants, &count), 0);
  EXPECT_EQ(count, 0);
  RingFree(&trace);
}

// The midpoint of an arc keeps the height of the arc.
TEST(TraceLongestSegmentMidPoint, LongestSegmentWinsAndArcsKeepTheirHeight) {
  // The lengths are 4 for the line, 2 pi or about 6.28 for the half circle, and 3 for the vertical
  // line, so the arc wins although its chord is no longer than the first line.
  TRACE_t* trace = TraceFromPoints({{2, 0, 3}, {-2, 0, 3}, {0, -2, 3}, {2, 0, 3}, {2, 0, 0}}, {0, 0, kArc, 0, 0});
  POINT3_t point{}, direction{};
  ASSERT_EQ(TraceLongestSegmentMidPoint(trace, &point, &direction), 0);
  ExpectPointNear(point, {0, -2, 3}, 1e-14);  // the half circle of length 2 pi
  ExpectPointNear(direction, {1, 0, 0}, 1e-14);
  RingFree(&trace);

  // Lengths 8, 1 and 1. The longest segment is vertical, so this holds only if height counts in
  // the length.
  trace = TraceFromPoints({{0, 0, 0}, {0, 0, 8}, {0, 1, 8}, {1, 1, 8}});
  ASSERT_EQ(TraceLongestSegmentMidPoint(trace, &point, &direction), 0);
  ExpectPointNear(point, {0, 0, 4}, 0);
  ExpectPointNear(direction, {0, 0, 1}, 0);
  RingFree(&trace);

  trace = TraceFromPoints({{5, 5, 5}, {5, 5, 5}});
  // With nothing but a segment of length 0 the call still succeeds: the point is the shared
  // position and the direction is overwritten with zero.
  direction = {9, 9, 9};
  ASSERT_EQ(TraceLongestSegmentMidPoint(trace, &point, &direction), 0);
  ExpectPointNear(point, {5, 5, 5}, 0);
  ExpectPointNear(direction, {0, 0, 0}, 0);
  RingFree(&trace);
  ScopedErrorRecorder recorder;
  EXPECT_EQ(TraceLongestSegmentMidPoint(nullptr, &point, &direction), -2);
}

TEST(TraceTangentAtParameter, FirstSegmentWithADirection) {
  ScopedErrorRecorder recorder;
  // The first two vertices coincide, so that segment has no direction and is passed over. The next
  // one goes by (3, 0, 4), length 5, which gives the tangent (0.6, 0, 0.8).
  TRACE_t* trace = TraceFromPoints({{0, 0, 4}, {0, 0, 4}, {3, 0, 8}, {0, 3, 8}, {-3, 0, 8}}, {0, 0, 0, kArc, 0});
  POINT3_t point{}, tangent{}, normal{};
  ASSERT_EQ(TraceTangentAtParameter(0.3, nullptr, trace, &point, &tangent), 0);
  ExpectPointNear(point, {0, 0, 4}, 0);  // a line leaves the first vertex
  ExpectPointNear(tangent, {0.6, 0, 0.8}, 1e-15);
  ASSERT_EQ(TraceTangentAndNormalAtParameter(0.3, nullptr, trace, &point, &tangent, &normal), 0);
  // This normal is the tangent turned right in the xy plane, (x, y) to (y, -x), the opposite side
  // from TraceSegGetFrames. It drops the height and is not scaled back to length 1, hence 0.6.
  ExpectPointNear(normal, {0, -0.6, 0}, 1e-15);
  // From the arc: its point at t keeps the arc's height.
  RINGNODE_t* arcStart = RingGetNodeAt(trace, 2);
  // A given node makes the search begin there and not at the start of the trace, so the arc is the
  // first segment with a direction.
  ASSERT_EQ(TraceTangentAtParameter(0.5, arcStart, trace, &point, &tangent), 0);
  ExpectPointNear(point, {0, 3, 8}, 1e-14);
  ExpectPointNear(tangent, {-1, 0, 0}, 1e-14);
  ASSERT_EQ(TraceTangentAndNormalAtParameter(0.5, arcStart, trace, &point, &tangent, &normal), 0);
  ExpectPointNear(point, {0, 3, 8}, 1e-14);
  ExpectPointNear(normal, {0, 1, 0}, 1e-14);
  // A null trace fails.
  recorder.Clear();
  EXPECT_EQ(TraceTangentAtParameter(0.5, nullptr, nullptr, &point, &tangent), -2);
  EXPECT_EQ(TraceTangentAndNormalAtParameter(0.5, nullptr, nullptr, &point, &tangent, &normal), -2);
  // Each of the two failing calls must record its code exactly once.
  EXPECT_EQ(recorder.Codes(), (std::vector<int32_t>{-2, -2}));
  RingFree(&trace);
}

TEST(TraceSegmentSearch, ByLengthForwardAndBackward) {
  ScopedErrorRecorder recorder;
  // Segment lengths 1, 3, 0.5, 4.
  TRACE_t* trace = TraceFromPoints({{0, 0, 0}, {1, 0, 0}, {1, 3, 0}, {1.5, 3, 0}, {1.5, 7, 0}});
  TRACESEG_t seg{};
  ASSERT_EQ(TraceFirstSegmentLonger(2.0, trace, &seg), 0);
  EXPECT_EQ(seg.index, 1);
  ASSERT_EQ(TraceFirstSegmentLonger(3.0, trace, &seg), 0);  // not below counts
  EXPECT_EQ(seg.index, 1);
  // Searches from the end, so the last segment, of length 4, is met first, although the one of
  // length 3 would qualify too.
  ASSERT_EQ(TraceLastSegmentLonger(0.7, trace, &seg), 0);
  EXPECT_EQ(seg.index, 3);
  ASSERT_EQ(TraceLastSegmentLonger(3.5, trace, &seg), 0);
  EXPECT_EQ(IndexOf(trace, seg.vtx0), 3);
  // A search without a match returns -2 but still leaves a segment in the output: the last one
  // going forward, the first one going backward. The status has to be checked before the segment
  // is used.
  EXPECT_EQ(TraceFirstSegmentLonger(5.0, trace, &seg), -2);
  EXPECT_EQ(IndexOf(trace, seg.vtx0), 3);  // the last segment examined
  EXPECT_EQ(TraceLastSegmentLonger(5.0, trace, &seg), -2);
  EXPECT_EQ(IndexOf(trace, seg.vtx0), 0);

  RINGNODE_t* cursor = RingGetNodeAt(trace, 2);
  // The search starts with the segment leaving node 2, of length 0.5, rejects it and finds the one
  // from node 3 to node 4. The cursor ends on the end node, ready for the next call.
  ASSERT_EQ(TraceNextSegmentLonger(2.0, trace, &cursor, &seg), 0);
  EXPECT_EQ(IndexOf(trace, seg.vtx0), 3);
  EXPECT_EQ(cursor, RingGetNodeAt(trace, 4));
  cursor = RingGetNodeAt(trace, 3);
  // From node 3 the segment 2-3 of length 0.5 is too short, so 1-2 of length 3 is taken. Going
  // backward the cursor stops on the start node, and the next call carries on from there to
  // segment 0-1.
  ASSERT_EQ(TracePrevSegmentLonger(2.0, trace, &cursor, &seg), 0);
  EXPECT_EQ(IndexOf(trace, seg.vtx0), 1);
  EXPECT_EQ(cursor, RingGetNodeAt(trace, 1));
  ASSERT_EQ(TracePrevSegmentLonger(0.5, trace, &cursor, &seg), 0);
  EXPECT_EQ(IndexOf(trace, seg.vtx0), 0);
  // The cursor has reached the first node, so no segment is left before it.
  EXPECT_EQ(TracePrevSegmentLonger(0.5, trace, &cursor, &seg), -2);
  RingFree(&trace);
}

TEST(TraceStepBackward, WalksTheVertexChainBack) {
  TRACE_t* trace = TraceFromPoints({{0, 0, 0}, {10, 0, 0}, {10, 10, 0}});
  struct Case {
    double distance;
    int32_t fromNode;  // -1: from the end
    POINT3_t from;
    int32_t result;
    POINT3_t point;
    int32_t node;
  };
  // The two chords are 10 long each. Going back 15 from the end uses up the last chord and 5 of
  // the first, giving (5, 0, 0). The node returned is the one ending the chord that holds the
  // point, so exactly 10 still gives node 2. Going back 100 stops at the first vertex with node 0.
  // Starting at (10, 4, 0), 8 splits into 4 down to the corner and 4 along the first chord.
  const std::vector<Case> cases = {
      {5, -1, {}, 1, {10, 5, 0}, 2},       {15, -1, {}, 1, {5, 0, 0}, 1},  {10, -1, {}, 1, {10, 0, 0}, 2},
      {100, -1, {}, 1, {0, 0, 0}, 0},      {0, -1, {}, 1, {10, 10, 0}, 2}, {2, 1, {6, 0, 0}, 1, {4, 0, 0}, 1},
      {8, 2, {10, 4, 0}, 1, {6, 0, 0}, 1}, {1, 0, {0, 0, 0}, 0, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.distance);
    RINGNODE_t* node = c.fromNode < 0 ? nullptr : RingGetNodeAt(trace, c.fromNode);
    TRACEVERTEX_t point{};
    // The point is input as well as output: with a node given, the step starts from this position
    // on the chord that ends at that node. With a null node it starts from the end of the trace.
    TraceVertexSetPoint(&point, c.from);
    EXPECT_EQ(TraceStepBackward(trace, c.distance, &node, &point), c.result);
    // Where the result is 0, as at the first node with nothing behind it, the outputs are not
    // checked.
    if (c.result == 1) {
      ExpectPointNear(TraceVertexPoint(&point), c.point, 1e-15);
      EXPECT_EQ(node, RingGetNodeAt(trace, c.node));
    }
  }
  RingFree(&trace);
}

// Repeated vertices make chords of length 0, which have no direction: the
// walk neither divides by their length nor stops on nothing.
TEST(TraceStepBackward, RepeatedVerticesGiveNoNan) {
  TRACE_t* trace = TraceFromPoints({{0, 0, 0}, {5, 0, 0}, {5, 0, 0}});
  RINGNODE_t* node = nullptr;
  TRACEVERTEX_t point{};
  ASSERT_EQ(TraceStepBackward(trace, 0.0, &node, &point), 1);
  ExpectPointNear(TraceVertexPoint(&point), {5, 0, 0}, 0);
  node = nullptr;
  // The last chord has length 0 and uses up none of the distance, so all of the 2 comes off the
  // first chord: 5 - 2 = 3, with node 1 as the end of that chord.
  ASSERT_EQ(TraceStepBackward(trace, 2.0, &node, &point), 1);
  ExpectPointNear(TraceVertexPoint(&point), {3, 0, 0}, 0);
  EXPECT_EQ(node, RingGetNodeAt(trace, 1));
  RingFree(&trace);

  trace = TraceFromPoints({{1, 1, 1}, {1, 1, 1}});
  node = nullptr;
  point = {};
  EXPECT_EQ(TraceStepBackward(trace, 1.0, &node, &point), 0);  // nothing to walk
  // When every chord has length 0 the call gives 0 and leaves the node null, so the caller's state
  // does not move.
  EXPECT_EQ(node, nullptr);
  TRACE_t* single = TraceFromPoints({{1, 1, 1}});
  EXPECT_EQ(TraceStepBackward(single, 1.0, &node, &point), 0);
  EXPECT_EQ(TraceStepBackward(nullptr, 1.0, &node, &point), 0);
  ScopedErrorRecorder recorder;
  EXPECT_EQ(TraceStepBackward(trace, 1.0, nullptr, &point), -2);
  RingFree(&single);
  RingFree(&trace);
}

// The two ways of reading a cursor end differently. TraceCursorNextPoint delivers the last point
// together with a 0, meaning that nothing follows, while TraceCursorNextVertex returns 1 for each
// vertex delivered and 0 on the call after the last. A loop written for one would drop or repeat a
// point with the other.
TEST(TraceCursor, NextPointAndNextVertex) {
  TRACE_t* trace = TraceFromPoints({{1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, {0, TRACEVTX_HOLD_LINE, 0});
  TRACECURSOR_t cursor{trace, trace->first, nullptr};
  std::vector<int32_t> results, holds;
  std::vector<double> xs;
  for (int i = 0; i < 3; ++i) {
    POINT3_t point{};
    // Preset to 9 so that the 0 expected for vertices without the hold flag must be written by the
    // call.
    int32_t hold = 9;
    results.push_back(TraceCursorNextPoint(&cursor, &point, &hold));
    holds.push_back(hold);
    xs.push_back(point.x);
  }
  EXPECT_EQ(results, (std::vector<int32_t>{1, 1, 0}));
  EXPECT_EQ(holds, (std::vector<int32_t>{0, 1, 0}));
  EXPECT_EQ(xs, (std::vector<double>{1, 2, 3}));

  cursor = {trace, trace->first, nullptr};
  results.clear();
  xs.clear();
  for (int i = 0; i < 4; ++i) {
    POINT3_t point{-1, -1, -1};
    results.push_back(TraceCursorNextVertex(&cursor, &point));
    xs.push_back(point.x);
  }
  EXPECT_EQ(results, (std::vector<int32_t>{1, 1, 1, 0}));
  // The -1 at the end is the preset value: the fourth call delivers nothing and leaves the point
  // alone.
  EXPECT_EQ(xs, (std::vector<double>{1, 2, 3, -1}));

  TRACECURSOR_t empty{nullptr, nullptr, nullptr};
  POINT3_t point{};
  int32_t hold = 9;
  EXPECT_EQ(TraceCursorNextPoint(&empty, &point, &hold), 0);
  EXPECT_EQ(hold, 0);
  EXPECT_EQ(TraceCursorNextVertex(&empty, &point), 0);
  RingFree(&trace);
}

// The vectors go into the appended copies; the source keeps its records.
TEST(TraceSegAppendWithVectors, WritesTheVectorsIntoTheCopiesOnly) {
  TRACE_t* source = TraceFromPoints({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {2, 2, 2}}, {0, 0, kArc, 0, 0});
  // Gives every source vertex a recognisable vector, so the copies show which vectors were
  // replaced and which were carried over.
  for (int32_t i = 0; i < RingCount(source); ++i) TraceVertexAtIndex(source, i)->vectorA = {7, 7, 7};
  std::vector<TRACEVERTEX_t> before;
  // Copies the records by value before any append, to be compared byte by byte with the source
  // afterwards.
  for (int32_t i = 0; i < RingCount(source); ++i) before.push_back(*TraceVertexAtIndex(source, i));
  const POINT3_t startVector{0, 0, 1}, endVector{0, 0, -1};
  TRACE_t* built = nullptr;
  TRACESEG_t seg{};
  RINGNODE_t* cursor = nullptr;
  while (TraceNextSegment(source, &cursor, &seg)) {
    ASSERT_EQ(TraceSegAppendWithVectors(&seg, &startVector, &endVector, &built), 0);
  }
  for (int32_t i = 0; i < RingCount(source); ++i) {
    EXPECT_EQ(std::memcmp(TraceVertexAtIndex(source, i), &before[i], sizeof(TRACEVERTEX_t)), 0) << i;
  }
  // Line 0-1, arc 1-2-3, line 3-4.
  ASSERT_EQ(RingCount(built), 7);
  // 1 marks a start vector and -1 an end vector. The 7 stands for the interior vertex of the arc,
  // which keeps the vector it had in the source.
  const std::vector<double> vectorZ = {1, -1, 1, 7, -1, 1, -1};
  const std::vector<int32_t> sourceIndex = {0, 1, 1, 2, 3, 3, 4};
  for (int32_t i = 0; i < 7; ++i) {
    // Apart from vectorA the whole record must match its source vertex, flags included.
    TRACEVERTEX_t expected = before[sourceIndex[i]];
    expected.vectorA = vectorZ[i] == 7 ? POINT3_t{7, 7, 7} : POINT3_t{0, 0, vectorZ[i]};
    EXPECT_EQ(std::memcmp(TraceVertexAtIndex(built, i), &expected, sizeof(TRACEVERTEX_t)), 0) << i;
  }
  RingFree(&built);
  RingFree(&source);
}

TEST(TraceSegAppendWithVectors, CirclesPointsAndFailures) {
  TRACE_t* circle = TraceFromPoints({{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {1, 0, 0}}, {0, kArc, kArc, 0});
  const POINT3_t a{1, 0, 0}, b{0, 1, 0};
  TRACESEG_t seg{};
  RINGNODE_t* cursor = nullptr;
  ASSERT_EQ(TraceNextSegment(circle, &cursor, &seg), 1);
  TRACE_t* built = nullptr;
  ASSERT_EQ(TraceSegAppendWithVectors(&seg, &a, &b, &built), 0);
  ASSERT_EQ(RingCount(built), 4);
  EXPECT_EQ(TraceVertexAtIndex(built, 0)->vectorA.x, 1);
  EXPECT_EQ(TraceVertexAtIndex(built, 2)->flags, kArc);
  EXPECT_EQ(TraceVertexAtIndex(built, 3)->vectorA.y, 1);

  // Running out of memory takes back this call's vertices.
  for (int64_t failing = 1; failing <= 8; ++failing) {
    AllocFailAt(failing);
    const int32_t status = TraceSegAppendWithVectors(&seg, &a, &b, &built);
    // Switched off before the checks, so that allocations made by the checks or by later calls are
    // not hit.
    AllocFailAt(0);
    const int32_t expectedCount = status == 0 ? 8 : 4;
    EXPECT_TRUE(status == 0 || status == -7);
    ASSERT_EQ(RingCount(built), expectedCount);
    if (status == 0) break;
  }
  TRACE_t* fresh = nullptr;
  AllocFailAt(2);
  EXPECT_EQ(TraceSegAppendWithVectors(&seg, &a, &b, &fresh), -7);
  AllocFailAt(0);
  // Starting from a null trace, a failure part way through must leave the pointer null again, not
  // a half-filled trace.
  EXPECT_EQ(fresh, nullptr);

  TRACE_t* single = TraceFromPoints({{5, 5, 5}});
  cursor = nullptr;
  ASSERT_EQ(TraceNextSegment(single, &cursor, &seg), 1);
  ASSERT_EQ(TraceSegAppendWithVectors(&seg, &a, &b, &fresh), 0);
  // A point segment has one vertex, so one is appended, and it gets the start vector.
  ASSERT_EQ(RingCount(fresh), 1);
  EXPECT_EQ(TraceVertexAtIndex(fresh, 0)->vectorA.x, 1);
  // A null destination is accepted and nothing is done, whereas a null vector is an error with -2.
  EXPECT_EQ(TraceSegAppendWithVectors(&seg, &a, &b, nullptr), 0);
  ScopedErrorRecorder recorder;
  EXPECT_EQ(TraceSegAppendWithVectors(&seg, nullptr, &b, &fresh), -2);
  for (TRACE_t** t : {&circle, &built, &single, &fresh}) RingFree(t);
}

TEST(TraceExtractBetweenNodes, PiecesOfOneSegment) {
  TRACE_t* trace = TraceFromPoints({{0, 0, 0}, {4, 0, 0}, {2, 2, 0}, {0, 0, 0}}, {0, 0, kArc, 0});
  const POINT3_t a{1, 0, 0}, b{3, 0, 0};
  TRACE_t* piece = nullptr;
  // The positions (1, 0) and (3, 0) lie at 0.25 and 0.75 of the first line. Position and parameter
  // are both passed, and each has to agree with the other.
  ASSERT_EQ(TraceExtractBetweenNodes(trace, trace->first, &a, 0.25, trace->first, &b, 0.75, &piece), 0);
  ASSERT_EQ(RingCount(piece), 2);
  EXPECT_EQ(TraceVertexAtIndex(piece, 0)->flags, TRACEVTX_SPLIT);
  EXPECT_EQ(TraceVertexAtIndex(piece, 1)->flags, TRACEVTX_SPLIT);
  ExpectPointNear(TraceVertexPoint(TraceVertexAtIndex(piece, 1)), b, 0);
  RingFree(&piece);

  // On the arc from (4,0) over (2,2) to (0,0) about (2,0).
  RINGNODE_t* arcStart = RingGetNodeAt(trace, 1);
  const double s = std::sqrt(0.5);
  // The arc has radius 2 and spans half a turn, so 0.25 and 0.75 are the angles 45 and 135
  // degrees: 2 plus or minus 2 * sqrt(0.5) in x, and 2 * sqrt(0.5) in y.
  const POINT3_t p{2 + 2 * s, 2 * s, 0}, q{2 - 2 * s, 2 * s, 0};
  ASSERT_EQ(TraceExtractBetweenNodes(trace, arcStart, &p, 0.25, arcStart, &q, 0.75, &piece), 0);
  ASSERT_EQ(RingCount(piece), 3);
  EXPECT_EQ(TraceVertexAtIndex(piece, 1)->flags, kArc);
  ExpectPointNear(TraceVertexPoint(TraceVertexAtIndex(piece, 1)), {2, 2, 0}, 1e-14);
  EXPECT_EQ(TraceVertexAtIndex(piece, 2)->flags, TRACEVTX_SPLIT);
  RingFree(&piece);

  // Preset to something other than null, so that the null result must be written. The pointer is
  // just borrowed here; the trace is still freed once, through its own variable.
  piece = trace;
  // The parameters 0.25 and 0.5 differ but the positions are the same, and the equal positions are
  // enough to give an empty result.
  ASSERT_EQ(TraceExtractBetweenNodes(trace, arcStart, &p, 0.25, arcStart, &p, 0.5, &piece), 0);
  EXPECT_EQ(piece, nullptr);  // no length
  RingFree(&trace);
}

// Across several segments: whole records are copied, the split marks of the
// source stay, and an end inside an arc gets an interior vertex.
TEST(TraceExtractBetweenNodes, AcrossSegmentsKeepsTheSource) {
  TRACE_t* trace =
      TraceFromPoints({{0, 0, 0}, {2, 0, 0}, {4, 0, 0}, {6, 2, 0}, {8, 0, 0}}, {0, TRACEVTX_SPLIT, 0, kArc, 0});
  TraceVertexAtIndex(trace, 2)->tagA = 55;
  const POINT3_t a{1, 0, 0}, b{6, 2, 0};
  TRACE_t* piece = nullptr;
  // The piece runs from the middle of the first line to the top of the arc: a, copies of nodes 1
  // and 2, a new interior vertex and b, five vertices in all. The split mark on node 1 is cleared
  // in the copy, and the ends get their own.
  ASSERT_EQ(TraceExtractBetweenNodes(trace, trace->first, &a, 0.5, RingGetNodeAt(trace, 2), &b, 0.5, &piece), 0);
  EXPECT_EQ(TraceVertexAtIndex(trace, 1)->flags, TRACEVTX_SPLIT);  // the source keeps it
  ASSERT_EQ(RingCount(piece), 5);
  const std::vector<int32_t> flags = {TRACEVTX_SPLIT, 0, 0, kArc, TRACEVTX_SPLIT};
  for (int32_t i = 0; i < 5; ++i) EXPECT_EQ(TraceVertexAtIndex(piece, i)->flags, flags[i]) << i;
  EXPECT_EQ(TraceVertexAtIndex(piece, 2)->tagA, 55);
  ExpectPointNear(TraceVertexPoint(TraceVertexAtIndex(piece, 4)), b, 0);
  // The new interior vertex lies on the source arc, half way to b.
  ExpectPointNear(TraceVertexPoint(TraceVertexAtIndex(piece, 3)), {6 - 2 * std::sqrt(0.5), 2 * std::sqrt(0.5), 0},
                  1e-14);
  double length = 0;
  TRACESEG_t seg{};
  RINGNODE_t* cursor = nullptr;
  // Steps over the lines a to node 1 and node 1 to node 2; the third segment is the shortened arc,
  // a quarter turn of radius 2 and so pi long.
  for (int32_t i = 0; i < 3; ++i) ASSERT_EQ(TraceNextSegment(piece, &cursor, &seg), 1);
  EXPECT_EQ(seg.kind, TRACESEG_ARC);
  TraceSegLength(&seg, &length);
  EXPECT_NEAR(length, kPi, 1e-14);
  RingFree(&piece);

  // Ending at parameter 0 moves the copied node record onto b.
  const POINT3_t atNode{4, 0, 0};
  ASSERT_EQ(TraceExtractBetweenNodes(trace, trace->first, &a, 0.5, RingGetNodeAt(trace, 2), &atNode, 0.0, &piece), 0);
  // Nothing of the arc is left at parameter 0, so the piece ends at the copy of node 2, which
  // keeps its tag and gains the split mark.
  ASSERT_EQ(RingCount(piece), 3);
  EXPECT_EQ(TraceVertexAtIndex(piece, 2)->flags, TRACEVTX_SPLIT);
  EXPECT_EQ(TraceVertexAtIndex(piece, 2)->tagA, 55);
  RingFree(&piece);

  ScopedErrorRecorder recorder;
  piece = trace;
  EXPECT_EQ(TraceExtractBetweenNodes(trace, RingGetNodeAt(trace, 2), &b, 0.5, trace->first, &a, 0.5, &piece),
            -2);  // b before a
  // A failed call also clears the output, so a pointer from before the call is not mistaken for a
  // piece.
  EXPECT_EQ(piece, nullptr);
  EXPECT_EQ(TraceExtractBetweenNodes(nullptr, trace->first, &a, 0.5, trace->first, &b, 0.5, &piece), -2);
  RingFree(&trace);
}

TEST(TraceDivideLength, RequestedCountOrStep) {
  struct Case {
    double total;
    bool withCount;
    int32_t requested;
    double stepIn;
    int32_t count;
    double step, covered;
  };
  // With a requested count the incoming step, 99 here, is replaced by total / count: 10 / 4 = 2.5.
  // Requests of 0 and -2 count as 1. Without one the count is the whole steps in the total plus 1,
  // so 10 and 9 with step 3 both give 4 and cover 12, and a total of 0 gives 1.
  const std::vector<Case> cases = {
      {10, true, 0, 99, 1, 10, 10}, {10, true, 4, 99, 4, 2.5, 10}, {10, false, 0, 3, 4, 3, 12},
      {9, false, 0, 3, 4, 3, 12},   {0, false, 0, 3, 1, 3, 3},     {10, true, -2, 0, 1, 10, 10},
  };
  for (const Case& c : cases) {
    int32_t count = -9;
    double covered = -9, step = c.stepIn;
    ASSERT_EQ(TraceDivideLength(c.total, c.withCount ? &c.requested : nullptr, &count, &covered, &step), 0);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(step, c.step);
    EXPECT_EQ(covered, c.covered);
  }
  // A step of 0 or a NaN gives no count an int can hold.
  ScopedErrorRecorder recorder;
  // 10 / 1e-300 is about 1e301, far beyond a 32-bit integer, so a tiny step must be refused just
  // like 0 and NaN. The count keeps its preset value on failure.
  for (double step : {0.0, std::numeric_limits<double>::quiet_NaN(), 1e-300}) {
    int32_t count = -9;
    double covered = -9;
    EXPECT_EQ(TraceDivideLength(10, nullptr, &count, &covered, &step), -2);
    EXPECT_EQ(count, -9);
  }
}

// NaN coordinates walk and measure without a crash; the values propagate.
TEST(TraceSegment, NanCoordinatesPropagate) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  TRACE_t* trace = TraceFromPoints({{0, 0, 0}, {nan, 0, 0}, {1, 1, 0}, {2, 0, 0}}, {0, 0, kArc, 0});
  EXPECT_EQ(TraceSegmentCount(trace), 2);
  TRACESEG_t seg{};
  RINGNODE_t* cursor = nullptr;
  while (TraceNextSegment(trace, &cursor, &seg)) {
    double length = 0;
    TraceSegLength(&seg, &length);
    EXPECT_TRUE(std::isnan(length));
  }
  RINGNODE_t* node = nullptr;
  TRACEVERTEX_t point{};
  // Only the status is checked here and in the midpoint call below; the point is to show that both
  // return normally when distances compare as neither larger nor smaller.
  EXPECT_EQ(TraceStepBackward(trace, 1.0, &node, &point), 1);
  POINT3_t mid{}, direction{};
  EXPECT_EQ(TraceLongestSegmentMidPoint(trace, &mid, &direction), 0);
  RingFree(&trace);
}

}  // namespace
