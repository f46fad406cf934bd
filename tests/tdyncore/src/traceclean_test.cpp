/*
 * Exercises the clean-up operations on traces, which are rings of vertices, and on lists of
 * traces: simplifying, resampling, comparing, filtering and taking traces out. Vertices are tagged
 * with their starting index, and traces are known by pointer or attribute, so a test can state
 * exactly what survives and in which order. The simplifier is checked on worked cases and against
 * a slower reference routine, which gets an identical trace from the same fixed-seed random input
 * and must leave the same vertex records. List operations take the address of the list head,
 * because removing or taking nodes can change it. Allocation failures are forced one at a time to
 * check the error paths.
 */
#include "traceclean.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "alloc.h"
#include "cv.h"
#include "cvarc.h"
#include "error.h"
#include "error_recorder.h"
#include "frame.h"
#include "mathutil.h"
#include "trace_fixture.h"
#include "tracemeasure.h"
#include "traceseg.h"
#include "vec3.h"

namespace {

// Flag of a vertex in the interior of an arc; the vertices before and after it are the arc's ends
// and do not carry the flag.
constexpr int32_t kArc = TRACEVTX_ARC_INTERIOR;

// Vertex i carries tag i, so the vertices that stay can be named.
TRACE_t* Tagged(const std::vector<POINT3_t>& points, const std::vector<int32_t>& flags = {}) {
  TRACE_t* trace = TraceFromPoints(points, flags);
  for (int32_t i = 0; i < RingCount(trace); ++i) TraceVertexAtIndex(trace, i)->tagA = i;
  return trace;
}

// Lists the trace pointers in node order, with nullptr for a node without a trace, so expected
// lists can name such nodes too. The pointers are borrowed: the list still owns the traces.
std::vector<TRACE_t*> TracesOf(TRACELISTNODE_t* list) {
  std::vector<TRACE_t*> traces;
  TraceListForEach(list, [&](TRACELISTNODE_t* node) { traces.push_back(node->trace); });
  return traces;
}

// ---- Simplifying ----

int32_t Refuse(void*, const TRACEVERTEX_t*, const TRACEVERTEX_t*, const TRACEVERTEX_t*) { return 0; }

// Allows a vertex only when its tag is even; counts its calls.
int32_t EvenTagsOnly(void* calls, const TRACEVERTEX_t* candidate, const TRACEVERTEX_t* previous,
                     const TRACEVERTEX_t* next) {
  ++*static_cast<int32_t*>(calls);
  // Tags rise along a fresh trace and removal keeps the order, so the three vertices handed in
  // must have strictly rising tags. A swapped previous and next, or a wrap past the end, breaks
  // this.
  EXPECT_LT(previous->tagA, candidate->tagA);
  EXPECT_LT(candidate->tagA, next->tagA);
  return candidate->tagA % 2 == 0;
}

struct SimplifyCase {
  const char* name;
  // Both vectors are indexed by vertex; an empty flags vector means a trace of plain vertices.
  std::vector<POINT3_t> points;
  std::vector<int32_t> flags;
  TraceSimplifyTest test;
  // Tags, which are starting indices, of the vertices that must remain, in order.
  std::vector<int32_t> kept;
};

TEST(TraceSimplify, WorkedExamples) {
  // All cases run with tol 0.1. In the flat arc, (1, 0.01, 0) rises 0.01 above its chord and goes,
  // while the round arc rises 1 and stays. An arc's start vertex stays even when the arc is
  // flattened, hence {0, 1, 3}. An arc that begins at the first vertex is not flattened, and
  // neither is one in a run with a caller test. The circle whose points coincide loses both
  // interior vertices.
  const std::vector<SimplifyCase> cases = {
      {"B at half tol goes", {{0, 0, 0}, {1, 0.05, 0}, {2, 0, 0}}, {}, nullptr, {0, 2}},
      {"B at twice tol stays", {{0, 0, 0}, {1, 0.2, 0}, {2, 0, 0}}, {}, nullptr, {0, 1, 2}},
      {"two vertices", {{0, 0, 0}, {2, 0, 0}}, {}, nullptr, {0, 1}},
      {"points on a line", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {5, 0, 0}}, {}, nullptr, {0, 5}},
      {"a test that refuses", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}}, {}, Refuse, {0, 1, 2, 3}},
      {"flat arc after a line", {{-5, 0, 0}, {0, 0, 0}, {1, 0.01, 0}, {2, 0, 0}}, {0, 0, kArc, 0}, nullptr, {0, 1, 3}},
      {"flat arc first stays", {{0, 0, 0}, {1, 0.01, 0}, {2, 0, 0}, {5, 0, 0}}, {0, kArc, 0, 0}, nullptr, {0, 1, 2, 3}},
      {"round arc stays", {{-5, 0, 0}, {0, 0, 0}, {1, 1, 0}, {2, 0, 0}}, {0, 0, kArc, 0}, nullptr, {0, 1, 2, 3}},
      {"arc with a test stays",
       {{-5, 0, 0}, {0, 0, 0}, {1, 0.01, 0}, {2, 0, 0}},
       {0, 0, kArc, 0},
       Refuse,
       {0, 1, 2, 3}},
      {"circle of no radius",
       {{-1, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
       {0, 0, kArc, kArc, 0},
       nullptr,
       {0, 1, 4}},
      {"vertices next to an arc stay",
       {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 1, 0}, {4, 0, 0}},
       {0, 0, 0, kArc, 0},
       Refuse,
       {0, 1, 2, 3, 4}},
  };
  for (const SimplifyCase& c : cases) {
    SCOPED_TRACE(c.name);
    TRACE_t* trace = Tagged(c.points, c.flags);
    EXPECT_EQ(TraceSimplify(0.1, nullptr, c.test, trace), 0);
    EXPECT_EQ(TraceVertexTags(trace), c.kept);
    RingFree(&trace);
  }
  // Installed before the call that is meant to fail, so that the reported error is recorded.
  ScopedErrorRecorder errors;
  EXPECT_EQ(TraceSimplify(0.1, nullptr, nullptr, nullptr), ERR_BAD_ARGUMENT);
}

// A tolerance of 0 removes only vertices exactly on the segment; a negative
// or NaN one removes nothing.
TEST(TraceSimplify, TolerancesOfZeroOrLess) {
  // With tol 0, vertex 1 lies exactly between 0 and 2 and goes. Vertex 2 is then measured against
  // the segment from 0 to 3, which passes about 6.7e-10 above it, so it stays.
  const std::vector<POINT3_t> points = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 1e-9, 0}};
  struct Case {
    double tol;
    std::vector<int32_t> kept;
  };
  // Distances are not negative and a comparison with NaN is false, so in the last two cases no
  // vertex can pass a check of the form distance <= tol.
  for (const Case& c : std::vector<Case>{
           {0.0, {0, 2, 3}}, {-1.0, {0, 1, 2, 3}}, {std::numeric_limits<double>::quiet_NaN(), {0, 1, 2, 3}}}) {
    SCOPED_TRACE(c.tol);
    TRACE_t* trace = Tagged(points);
    EXPECT_EQ(TraceSimplify(c.tol, nullptr, nullptr, trace), 0);
    EXPECT_EQ(TraceVertexTags(trace), c.kept);
    RingFree(&trace);
  }
}

TEST(TraceSimplify, TheTestGetsTheCandidateBetweenItsNeighbours) {
  TRACE_t* trace = Tagged({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {5, 0, 0}});
  int32_t calls = 0;
  EXPECT_EQ(TraceSimplify(0.1, &calls, EvenTagsOnly, trace), 0);
  // Vertex 1 is refused and becomes the anchor, 2 goes between 1 and 3, 3 is refused and becomes
  // the anchor, and 4 goes between 3 and 5. The last vertex is not a candidate.
  EXPECT_EQ(TraceVertexTags(trace), (std::vector<int32_t>{0, 1, 3, 5}));
  EXPECT_GT(calls, 0);
  RingFree(&trace);
}

// On noisy random polylines every removed vertex lies within tol of the
// segment that replaces it, the kept vertices keep their whole records and
// the first and last vertices always stay.
TEST(TraceSimplify, StaysWithinTolOfEveryRemovedVertex) {
  // A fixed seed makes a failing round repeat on the next run; the round number is put in the
  // failure message.
  std::mt19937 random(131);
  std::uniform_real_distribution<double> noise(-1.0, 1.0), unit(0.0, 1.0);
  for (int32_t round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    // From 3 to 202 vertices, so there is at least one that could be removed.
    const int32_t count = 3 + static_cast<int32_t>(random() % 200);
    const double tol = 0.01 + unit(random);
    std::vector<POINT3_t> points;
    double heading = 0;
    POINT3_t at{0, 0, 0};
    // A walk in unit steps whose heading drifts by at most 0.3 radians a step. The points
    // themselves get extra noise in x and y, which does not feed back into the walk.
    for (int32_t i = 0; i < count; ++i) {
      heading += 0.3 * noise(random);
      at = {at.x + std::cos(heading), at.y + std::sin(heading), at.z + 0.2 * noise(random)};
      points.push_back({at.x + 0.3 * noise(random), at.y + 0.3 * noise(random), at.z});
    }
    TRACE_t* trace = Tagged(points);
    // The simplifier changes the trace in place, so an untouched copy is needed to compare whole
    // records afterwards.
    TRACE_t* original = nullptr;
    ASSERT_EQ(TraceCopy(trace, &original), 0);
    int32_t calls = 0;
    const bool withTest = round % 3 == 0;
    ASSERT_EQ(TraceSimplify(tol, &calls, withTest ? EvenTagsOnly : nullptr, trace), 0);
    const std::vector<int32_t> kept = TraceVertexTags(trace);
    ASSERT_GE(kept.size(), 2u);
    EXPECT_EQ(kept.front(), 0);
    EXPECT_EQ(kept.back(), count - 1);
    // The tag leads from a kept vertex back to its starting record. Comparing the bytes shows that
    // neither the position nor the flags nor other fields changed.
    for (int32_t i = 0; i < RingCount(trace); ++i) {
      const TRACEVERTEX_t* vertex = TraceVertexAtIndex(trace, i);
      EXPECT_EQ(std::memcmp(vertex, TraceVertexAtIndex(original, vertex->tagA), sizeof(TRACEVERTEX_t)), 0);
    }
    // Two neighbouring kept tags bound a gap, and the indices strictly between them are the
    // removed vertices. With kept tags 4 and 7, vertices 5 and 6 are measured against the segment
    // from 4 to 7.
    for (size_t k = 0; k + 1 < kept.size(); ++k) {
      const POINT3_t a = points[kept[k]], b = points[kept[k + 1]];
      for (int32_t removed = kept[k] + 1; removed < kept[k + 1]; ++removed) {
        // EvenTagsOnly refuses odd tags, so an odd index in a gap means the caller's test was
        // ignored.
        if (withTest) {
          EXPECT_EQ(removed % 2, 0);
        }
        POINT3_t foot{};
        double t = 0, distance = 0;
        // Measures to the segment and not to the endless line, so a removed vertex that lies past
        // an end is caught as well.
        CvClosestPointOnSegment3D(&points[removed], &a, &b, &foot, &t, &distance);
        EXPECT_LE(distance, tol);
      }
    }
    RingFree(&trace);
    RingFree(&original);
  }
}

// The simplification as first stated: every vertex removed between the
// anchor and the vertex after the candidate is measured again, one by one.
void SimplifyByMeasuringEveryVertex(double tol, void* userData, TraceSimplifyTest test, TRACE_t* trace) {
  // Removal happens in two stages: vertices are first marked through their flags, and the nodes
  // leave the ring only after the walk. Until then marked vertices stay reachable and can be
  // measured again.
  constexpr int32_t kMark = TRACEVTX_DELETE_MARK;
  RINGNODE_t* const first = trace->first;
  auto at = [](const RINGNODE_t* node) { return TraceVertexPoint(TraceNodeVertex(node)); };
  // Compares the whole flags value, so a vertex counts as removed only when the mark is its only
  // flag. Marking assigns flags outright, which also clears the arc bit.
  auto marked = [](const RINGNODE_t* node) { return TraceNodeVertex(node)->flags == kMark; };
  auto arcVertex = [](const RINGNODE_t* node) { return (TraceNodeVertex(node)->flags & kArc) != 0; };
  // Steps over marked vertices but stops at the first node in any case. Getting the first node
  // back therefore means the walk has passed the end of the ring.
  auto nextUnmarked = [&](RINGNODE_t* node) {
    do node = BsListNext(node);
    while (node != first && marked(node));
    return node;
  };
  auto distance = [](const POINT3_t& p, const POINT3_t& a, const POINT3_t& b) {
    POINT3_t foot{};
    double t = 0, d = 0;
    CvClosestPointOnSegment3D(&p, &a, &b, &foot, &t, &d);
    return d;
  };
  // The anchor is the last vertex known to stay. Each turn tries the next unmarked vertex, and
  // either marks it and keeps the anchor or moves the anchor forward.
  RINGNODE_t* anchor = first;
  for (;;) {
    RINGNODE_t* candidate = nextUnmarked(anchor);
    if (candidate == first) break;
    // The segment lookup takes the address of its cursor, so it works on a copy and candidate
    // still points to the vertex under trial.
    RINGNODE_t* cursor = candidate;
    TRACESEG_t seg{};
    const bool hasSegment = TraceNextSegment(trace, &cursor, &seg) != 0;
    // Arcs are flattened only without a caller test. With one, an arc falls through to the vertex
    // rules below, where the arc flag keeps its interior vertex.
    if (test == nullptr && hasSegment && (seg.kind == TRACESEG_ARC || seg.kind == TRACESEG_CIRCLE)) {
      const POINT3_t p0 = TraceVertexPoint(seg.vtx0), p1 = TraceVertexPoint(seg.vtx1);
      const POINT3_t p2 = TraceVertexPoint(seg.vtx2);
      CVARC_t arc{};
      FRAME_t frame{};
      POINT3_t middle{};
      if (seg.kind == TRACESEG_CIRCLE) {
        // A circle that cannot be built, or whose radius is next to nothing, has no shape to
        // preserve, so both interior vertices go. Other circles are left as they are.
        if (CvCircleFromThreePoints3D(&p0, &p1, &p2, &arc, &frame) < 0 || arc.radius <= 1e-14) {
          seg.vtx1->flags = kMark;
          seg.vtx2->flags = kMark;
        }
      } else if (CvArcFromThreePoints3D(&p0, &p1, &p2, &arc, &frame) < 0) {
        // No arc can be built through the three points, for instance because they lie on one line,
        // so the chord replaces it.
        seg.vtx1->flags = kMark;
      } else if (std::fabs(arc.radius - MathDistance(Vec3Midpoint(p0, p2), Vec3FramePointToWorld(frame, arc.centre))) <=
                 tol) {
        // Radius less the distance from centre to chord gives the height of the smaller side only,
        // so the arc's middle is measured too. At radius 10 and a sweep of 350 degrees the first
        // value is about 0.04, but the middle lies about 19.96 from the chord. With tol 0.1 such
        // an arc would be lost without this second check.
        if (CvArcPointAtParameter(1, &p0, &p1, &p2, 0.5, &middle, nullptr) < 0 || distance(middle, p0, p2) <= tol) {
          seg.vtx1->flags = kMark;
        }
      }
      // The arc's end becomes the anchor whether or not the arc was flattened. Its start was not
      // marked, so both ends stay and no straight run is merged across them.
      anchor = seg.endNode;
      continue;
    }
    RINGNODE_t* next = nextUnmarked(candidate);
    // The candidate is the last unmarked vertex. With nothing after it there is no segment that
    // could replace it, so the walk ends.
    if (next == first) break;
    // An arc is defined by its interior vertex and the two beside it. Removing one of these would
    // change the curve, so a straight merge must touch no arc vertex.
    bool removable = !arcVertex(anchor) && !arcVertex(candidate) && !arcVertex(next);
    // Walks all nodes between anchor and next, including marked ones, because the new segment
    // replaces them all. Measuring the candidate alone would let small deviations add up along a
    // gentle bend until an early vertex lay outside tol.
    for (RINGNODE_t* node = BsListNext(anchor); removable && node != next; node = BsListNext(node)) {
      removable = distance(at(node), at(anchor), at(next)) <= tol;
    }
    // The caller's test is asked last, and only about vertices that already pass the distance
    // check.
    if (removable && test != nullptr) {
      removable = test(userData, TraceNodeVertex(candidate), TraceNodeVertex(anchor), TraceNodeVertex(next)) != 0;
    }
    if (removable) {
      // The anchor stays where it is, so the next candidate is tried with a longer segment from
      // the same start.
      TraceNodeVertex(candidate)->flags = kMark;
      if (BsListNext(anchor) == first) break;
    } else {
      anchor = candidate;
    }
  }
  RINGNODE_t* const last = BsListPrev(first);
  // The second stage takes the marked nodes out of the ring, leaving out the first and last. The
  // following node is read beforehand because a recycled node no longer leads onward.
  for (RINGNODE_t* node = BsListNext(first); node != last;) {
    RINGNODE_t* following = BsListNext(node);
    if (marked(node)) RingRecycleNode(node, trace);
    node = following;
  }
}

// Seeded random runs that stay near a line for a long stretch, with noise
// from well inside to just beyond the tolerance, large coordinates, vertices
// marked removed on entry, arcs and corners, with and without a caller test:
// the same vertex records stay as when every vertex is measured again.
TEST(TraceSimplify, RemovesWhatMeasuringEveryVertexRemoves) {
  std::mt19937 random(4131);
  std::uniform_real_distribution<double> unit(0.0, 1.0), noise(-1.0, 1.0);
  for (int32_t round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    // Every fifth round uses a tolerance close to the rounding error of the large coordinates,
    // where a shortcut without a margin would decide differently.
    const double tol = round % 5 == 0 ? 1e-9 : 0.001 + 0.05 * unit(random);
    // The noise reaches from 0.2 to 1.1 times tol, or 1.05 times in every fourth round, so some
    // vertices fall just outside and end a run.
    const double amplitude = tol * (round % 4 == 0 ? 1.05 : 0.2 + 0.9 * unit(random));
    const POINT3_t origin{round % 3 == 0 ? 1e5 : 0.0, round % 7 == 0 ? -3e4 : 0.0, 10 * unit(random)};
    std::vector<POINT3_t> points;
    std::vector<int32_t> flags;
    POINT3_t at = origin;
    double heading = unit(random) * 6.28;
    // Between 400 and 999 vertices with few corners, so a single anchor can span many removed
    // vertices.
    const int32_t count = 400 + static_cast<int32_t>(random() % 600);
    for (int32_t i = 0; i < count; ++i) {
      // One draw decides what is special about the vertex: below 0.01 a corner, above 0.99 an arc
      // vertex, and from 0.97 to 0.98 a mark on entry. The ranges do not overlap, so a vertex gets
      // at most one of these.
      const double kind = unit(random);
      if (kind < 0.01) heading += 1.5 * noise(random);  // a corner
      const double step = 0.01 + 0.2 * unit(random);
      at = {at.x + step * std::cos(heading), at.y + step * std::sin(heading), at.z + 0.1 * step * noise(random)};
      const double across = amplitude * noise(random);
      // The noise is applied square to the heading and only to the stored point, so the walk
      // itself keeps to its line.
      points.push_back({at.x - across * std::sin(heading), at.y + across * std::cos(heading), at.z});
      int32_t flag = 0;
      // An arc needs a vertex before it and one after it, and two interior vertices in a row are
      // avoided so that arcs with a single interior vertex are made.
      if (kind > 0.99 && i > 0 && i + 2 < count && flags.back() != kArc) flag = kArc;
      // Vertices already marked on entry must be dropped by both routines; the first and last are
      // left unmarked because they stay in any case.
      if (kind > 0.97 && kind <= 0.98 && i > 0 && i + 1 < count) flag = TRACEVTX_DELETE_MARK;
      flags.push_back(flag);
    }
    // Both traces are built from the same points and flags, so a difference afterwards can only
    // come from the simplifying.
    TRACE_t* ours = Tagged(points, flags);
    TRACE_t* theirs = Tagged(points, flags);
    int32_t calls = 0;
    // Rounds 1, 4, 7 and so on use a caller test, which also switches off the flattening of arcs;
    // the other rounds cover it.
    const TraceSimplifyTest test = round % 3 == 1 ? EvenTagsOnly : nullptr;
    ASSERT_EQ(TraceSimplify(tol, &calls, test, ours), 0);
    SimplifyByMeasuringEveryVertex(tol, &calls, test, theirs);
    ASSERT_EQ(RingCount(ours), RingCount(theirs));
    // Guards against a pass without content: if neither routine removed a vertex, the comparison
    // below would still succeed.
    EXPECT_LT(RingCount(ours), count);
    for (int32_t i = 0; i < RingCount(ours); ++i) {
      EXPECT_EQ(std::memcmp(TraceVertexAtIndex(ours, i), TraceVertexAtIndex(theirs, i), sizeof(TRACEVERTEX_t)), 0);
    }
    RingFree(&ours);
    RingFree(&theirs);
  }
}

// Runs at one height, most of the offsets' and slices' vertices, taken in
// plan view by the quick test: level stretches at heights of their own,
// joined by a few rising steps, near a line with noise about the
// tolerance; the same vertex records stay as when every vertex is measured.
TEST(TraceSimplify, LevelRunsRemoveWhatMeasuringEveryVertexRemoves) {
  std::mt19937 random(1122);
  std::uniform_real_distribution<double> unit(0.0, 1.0), noise(-1.0, 1.0);
  // The coarse and fine tolerances are crossed with an origin at 0 and at 1e5, since the rounding
  // error grows with the coordinate while tol does not.
  for (const double tol : {1e-9, 0.001, 0.02}) {
    for (int32_t round = 0; round < 6; ++round) {
      SCOPED_TRACE(tol);
      SCOPED_TRACE(round);
      // Even rounds reach 5 percent past tol so that some vertices must stay; odd rounds stay at
      // half of it, so that corners and height steps are what ends a run.
      const double amplitude = tol * (round % 2 == 0 ? 1.05 : 0.5);
      std::vector<POINT3_t> points;
      POINT3_t at{round % 3 == 0 ? 1e5 : 0.0, 0.0, 10 * unit(random)};
      double heading = unit(random) * 6.28;
      for (int32_t i = 0; i < 300; ++i) {
        const double kind = unit(random);
        if (kind < 0.01) heading += 1.5 * noise(random);
        if (kind > 0.97) at.z += 0.1 * noise(random);  // a step to another height
        const double step = 0.01 + 0.2 * unit(random);
        // The height is carried over unchanged, so vertices between two height steps have exactly
        // equal z and not merely close values.
        at = {at.x + step * std::cos(heading), at.y + step * std::sin(heading), at.z};
        const double across = amplitude * noise(random);
        points.push_back({at.x - across * std::sin(heading), at.y + across * std::cos(heading), at.z});
      }
      TRACE_t* ours = Tagged(points);
      TRACE_t* theirs = Tagged(points);
      ASSERT_EQ(TraceSimplify(tol, nullptr, nullptr, ours), 0);
      SimplifyByMeasuringEveryVertex(tol, nullptr, nullptr, theirs);
      ASSERT_EQ(RingCount(ours), RingCount(theirs));
      EXPECT_LT(RingCount(ours), 300);
      for (int32_t i = 0; i < RingCount(ours); ++i) {
        EXPECT_EQ(std::memcmp(TraceVertexAtIndex(ours, i), TraceVertexAtIndex(theirs, i), sizeof(TRACEVERTEX_t)), 0);
      }
      RingFree(&ours);
      RingFree(&theirs);
    }
  }
}

// Single arcs after a line, of radii from below the point tolerance to
// 1,000, sweeps from a few thousandths to nearly a whole turn, the interior
// vertex anywhere along, flat, tilted and far from the origin, with tol
// about their sagitta: the arcs flatten or stay as when each is built and
// measured (an arc kept unbuilt on a bound too weak, or one whose
// construction would have failed and flattened it, differs).
TEST(TraceSimplify, ArcsFlattenAsWhenEachIsBuilt) {
  std::mt19937 random(2718);
  std::uniform_real_distribution<double> unit(0.0, 1.0), noise(-1.0, 1.0);
  int32_t flattened = 0, kept = 0;
  for (int32_t round = 0; round < 600; ++round) {
    SCOPED_TRACE(round);
    // The exponent runs from -6.5 to 3, which spreads the radii evenly over the magnitudes from
    // about 3e-7 to 1,000.
    const double radius = std::pow(10.0, -6.5 + 9.5 * unit(random));
    double sweep = 0.02 + (2.0 * M_PI - 0.04) * unit(random);
    // These two rounds in ten override the random sweep with the extremes, an arc that almost
    // closes and one that is almost straight.
    if (round % 10 == 3) sweep = 2.0 * M_PI - 1e-4;
    if (round % 10 == 7) sweep = 1e-3;
    // A negative sweep runs the arc the other way round; the height below is unaffected because
    // cosine is even.
    if (round % 2 == 1) sweep = -sweep;
    // Where the interior vertex sits between the ends, as a part of the sweep. Off the middle, its
    // own distance to the chord is smaller than the arc's height, so judging by that vertex alone
    // would flatten too much.
    const double share = round % 4 == 0 ? 0.5 : 0.05 + 0.9 * unit(random);
    // Greatest height of the arc over its chord. For a half turn this is the radius, and for a
    // sweep near a whole turn it approaches twice the radius.
    const double sagitta = radius * (1.0 - std::cos(0.5 * sweep));
    // Within 20 percent of the height on either side, so the decision is close and falls both
    // ways.
    const double tol = round % 9 == 0 ? 1e-9 : sagitta * (1.0 + 0.2 * noise(random));
    const POINT3_t centre{round % 3 == 0 ? 1e5 : noise(random), noise(random), noise(random)};
    POINT3_t u{1, 0, 0}, v{0, 1, 0};
    // A tilted plane (v stays square to u).
    if (round % 5 == 1) u = MathScale(POINT3_t{1, 0, 0.4}, 1.0 / std::sqrt(1.16));
    const double start = 2.0 * M_PI * unit(random);
    auto at = [&](double angle) {
      return MathAdd(centre, MathAdd(MathScale(u, radius * std::cos(angle)), MathScale(v, radius * std::sin(angle))));
    };
    const POINT3_t p0 = at(start), p1 = at(start + share * sweep), p2 = at(start + sweep);
    const POINT3_t chord = MathSub(p2, p0);
    // The lead-in vertex is needed because an arc that starts at the first vertex is not
    // flattened. Both extra vertices lie on the extended chord, yet the arc's ends stay, so a
    // flattened arc leaves exactly four vertices and a kept one leaves five.
    const std::vector<POINT3_t> points{MathSub(p0, chord), p0, p1, p2, MathAdd(p2, chord)};
    const std::vector<int32_t> flags{0, 0, kArc, 0, 0};
    TRACE_t* ours = Tagged(points, flags);
    TRACE_t* theirs = Tagged(points, flags);
    ASSERT_EQ(TraceSimplify(tol, nullptr, nullptr, ours), 0);
    SimplifyByMeasuringEveryVertex(tol, nullptr, nullptr, theirs);
    ASSERT_EQ(RingCount(ours), RingCount(theirs));
    (RingCount(ours) < 5 ? flattened : kept) += 1;
    for (int32_t i = 0; i < RingCount(ours); ++i) {
      EXPECT_EQ(std::memcmp(TraceVertexAtIndex(ours, i), TraceVertexAtIndex(theirs, i), sizeof(TRACEVERTEX_t)), 0);
    }
    RingFree(&ours);
    RingFree(&theirs);
  }
  // Both ways are met.
  EXPECT_GT(flattened, 100);
  EXPECT_GT(kept, 100);
}

// Middle vertices within a few roundings of tol from the chord of their
// neighbours, in space, at small and large coordinates, fine and coarse
// tolerances: a vertex goes exactly when its measured distance is within tol
// (a quick failure taken without its margin fails some kept ones).
TEST(TraceSimplify, VerticesAtTolFromTheChordGoAsMeasured) {
  std::mt19937 random(9107);
  std::uniform_real_distribution<double> unit(0.0, 1.0), noise(-1.0, 1.0);
  // The gap between 1.0 and the next double, which scales the offsets below to a few rounding
  // errors of the coordinates.
  const double epsilon = std::numeric_limits<double>::epsilon();
  for (const double tol : {1e-8, 0.005, 0.3}) {
    for (const double origin : {0.0, 3.0, 1e5}) {
      int32_t removed = 0, kept = 0;
      for (int32_t round = 0; round < 400; ++round) {
        const POINT3_t a{origin + noise(random), origin + noise(random), origin * unit(random)};
        // In even rounds the chord is level and in odd rounds it slopes, which covers both plan
        // and spatial distances.
        POINT3_t along{noise(random), noise(random), round % 2 == 0 ? 0.0 : noise(random)};
        const double length = MathLength(along);
        along = MathScale(along, 1.0 / length);
        // A unit vector square to the chord.
        POINT3_t across = MathCross(along, {noise(random), noise(random), noise(random)});
        across = MathScale(across, 1.0 / MathLength(across));
        // At origin 1e5 the shift is at most about 1.8e-10 to either side of tol, small enough
        // that rounding in the points can decide the result.
        const double distance = tol + 8.0 * epsilon * (std::fabs(origin) + 2.0) * noise(random);
        // Keeps the vertex between 10 and 90 percent along the chord, so the nearest point is
        // inside it and not one of its ends.
        const double share = 0.1 + 0.8 * unit(random);
        const POINT3_t b = MathAdd(a, MathScale(along, length));
        const POINT3_t p = MathAdd(MathAdd(a, MathScale(along, share * length)), MathScale(across, distance));
        TRACE_t* trace = Tagged({a, p, b});
        POINT3_t foot{};
        double t = 0, measured = 0;
        // Expectation comes from the distance measured on the stored points. The distance asked
        // for above cannot serve, because rounding moves the vertex by amounts as large as the
        // shift.
        CvClosestPointOnSegment3D(&p, &a, &b, &foot, &t, &measured);
        ASSERT_EQ(TraceSimplify(tol, nullptr, nullptr, trace), 0);
        EXPECT_EQ(RingCount(trace), measured <= tol ? 2 : 3) << tol << " " << origin << " " << round;
        (measured <= tol ? removed : kept) += 1;
        RingFree(&trace);
      }
      // Both ways are met near tol.
      EXPECT_GT(removed, 40) << tol << " " << origin;
      EXPECT_GT(kept, 40) << tol << " " << origin;
    }
  }
}

// A vertex within a few roundings of tol from its neighbours' chord, the
// three far from the origin along one axis only, beside a vertex at the
// origin before or after them: the quick failure's margin covers the
// largest coordinate of the vertices it measures, whichever vertex and axis
// hold it (a margin from the first vertex only, or from x and y only, fails
// kept ones).
TEST(TraceSimplify, MarginFromTheLargestCoordinateOfAnyVertex) {
  std::mt19937 random(5309);
  std::uniform_real_distribution<double> unit(0.0, 1.0), noise(-1.0, 1.0);
  const double epsilon = std::numeric_limits<double>::epsilon();
  // Far enough that one rounding error at this coordinate is much larger than one at the origin,
  // so a margin taken from the wrong vertex or axis is too small.
  constexpr double kFar = 1e5;
  for (const double tol : {1e-8, 0.005}) {
    // Only one axis is far away in each pass, so a margin that leaves out x, y or z shows up by
    // itself.
    for (int32_t axis = 0; axis < 3; ++axis) {
      for (const bool originFirst : {true, false}) {
        int32_t removed = 0, kept = 0;
        for (int32_t round = 0; round < 200; ++round) {
          POINT3_t a{noise(random), noise(random), noise(random)};
          (axis == 0 ? a.x : axis == 1 ? a.y : a.z) += kFar;
          POINT3_t along{noise(random), noise(random), noise(random)};
          const double length = MathLength(along);
          along = MathScale(along, 1.0 / length);
          POINT3_t across = MathCross(along, {noise(random), noise(random), noise(random)});
          across = MathScale(across, 1.0 / MathLength(across));
          // A shift of at most about 4.4e-11 around tol, which lies inside the rounding error of
          // the far coordinate.
          const double distance = tol + 2.0 * epsilon * (kFar + 2.0) * noise(random);
          const POINT3_t b = MathAdd(a, MathScale(along, length));
          const POINT3_t p =
              MathAdd(MathAdd(a, MathScale(along, (0.1 + 0.8 * unit(random)) * length)), MathScale(across, distance));
          const POINT3_t origin{0, 0, 0};
          // Placing the origin vertex first makes it the first anchor, with small coordinates;
          // placing it last means the far vertices are met first.
          const std::vector<POINT3_t> points =
              originFirst ? std::vector<POINT3_t>{origin, a, p, b} : std::vector<POINT3_t>{a, p, b, origin};
          TRACE_t* ours = Tagged(points);
          TRACE_t* theirs = Tagged(points);
          ASSERT_EQ(TraceSimplify(tol, nullptr, nullptr, ours), 0);
          // The reference decides here, since a can also go when it lies close to the segment from
          // the origin to p. The distance of p from its chord alone then no longer settles the
          // result.
          SimplifyByMeasuringEveryVertex(tol, nullptr, nullptr, theirs);
          ASSERT_EQ(RingCount(ours), RingCount(theirs)) << tol << " " << axis << " " << originFirst << " " << round;
          bool pStays = false;
          for (int32_t i = 0; i < RingCount(ours); ++i) {
            EXPECT_EQ(TraceVertexAtIndex(ours, i)->tagA, TraceVertexAtIndex(theirs, i)->tagA);
            // The vertex p has tag 2 when the origin vertex comes first and tag 1 otherwise.
            pStays = pStays || TraceVertexAtIndex(theirs, i)->tagA == (originFirst ? 2 : 1);
          }
          (pStays ? kept : removed) += 1;
          RingFree(&ours);
          RingFree(&theirs);
        }
        // Both ways are met near tol.
        EXPECT_GT(removed, 15) << tol << " " << axis << " " << originFirst;
        EXPECT_GT(kept, 15) << tol << " " << axis << " " << originFirst;
      }
    }
  }
}

// A node without a trace stops the list; the traces simplified before it stay.
TEST(TraceListSimplify, KeepsWhatItSimplifiedWhenAFailureStopsIt) {
  TRACE_t* empty = nullptr;
  // Makes a trace with no vertices at all, which differs from a node whose trace pointer is null.
  ASSERT_EQ(RingCreate(sizeof(TRACEVERTEX_t), &empty), 0);
  TRACE_t* first = Tagged({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
  TRACE_t* last = Tagged({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}});
  TRACELISTNODE_t* list = TraceListFromTraces({first, empty, nullptr, last});
  ScopedErrorRecorder errors;
  EXPECT_EQ(TraceListSimplify(0.1, nullptr, nullptr, &list), ERR_BAD_ARGUMENT);
  // The trace without vertices has left the list and did not stop the run. The null trace did, so
  // last is unreached and still has its three vertices.
  EXPECT_EQ(TracesOf(list), (std::vector<TRACE_t*>{first, nullptr, last}));
  EXPECT_EQ(RingCount(first), 2);
  EXPECT_EQ(RingCount(last), 3);
  TraceListFree(&list);

  list = TraceListFromTraces({Tagged({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}), Tagged({{0, 0, 0}, {1, 1, 0}, {2, 0, 0}})});
  EXPECT_EQ(TraceListSimplify(0.1, nullptr, nullptr, &list), 0);
  ASSERT_EQ(TraceListCount(list), 2);
  EXPECT_EQ(RingCount(list->trace), 2);
  // The middle vertex of the second trace is 1 away from its chord, ten times tol, so all three
  // stay.
  EXPECT_EQ(RingCount(BsListNext(list)->trace), 3);
  TraceListFree(&list);
  // A null list address counts as nothing to do and not as an error.
  EXPECT_EQ(TraceListSimplify(0.1, nullptr, nullptr, nullptr), 0);
}

TEST(TraceListRemoveZeroSegments, FreesNodesWhoseTracesVanish) {
  TRACE_t* kept = TraceFromPoints({{0, 0, 0}, {0, 0, 0}, {1, 0, 0}});
  TRACELISTNODE_t* list =
      TraceListFromTraces({TraceFromPoints({{0, 0, 0}, {0, 0, 0}}), nullptr, kept, TraceFromPoints({{3, 3, 3}})});
  // The doubled point and the single vertex have no segment of any length, so their nodes go, as
  // does the node without a trace. The trace that stays loses only its repeated vertex.
  EXPECT_EQ(TraceListRemoveZeroSegments(&list), 0);
  EXPECT_EQ(TracesOf(list), std::vector<TRACE_t*>{kept});
  EXPECT_EQ(RingCount(kept), 2);
  TraceListFree(&list);
}

// ---- Resampling ----

struct ResampleCase {
  const char* name;
  std::vector<POINT3_t> points;
  // Step and count are pointers so that null can mean not given, which differs from a value of 0.
  const double* step;
  const int32_t* count;
  int32_t result;
  std::vector<double> xs;  // positions along x of the result
};

TEST(TraceResample, StepsCountsAndBadArguments) {
  const double step3 = 3, step20 = 20, step10 = 10, step0 = 0, tiny = 1e-15;
  const int32_t count4 = 4, count1 = 1, count0 = 0, countMinus = -1;
  const std::vector<POINT3_t> line = {{0, 0, 0}, {4, 0, 0}, {10, 0, 0}};
  // The line is 10 long. Step 3 gives 4 equal segments of 2.5, and a step equal to the length
  // gives 2 segments of 5, so the spacing comes out below the step. Step 20 and counts 0 and 1
  // leave only the two ends. Repeated vertices add no length and do not shift the result.
  const std::vector<ResampleCase> cases = {
      {"step 3", line, &step3, nullptr, 0, {0, 2.5, 5, 7.5, 10}},
      {"count 4", line, nullptr, &count4, 0, {0, 2.5, 5, 7.5, 10}},
      {"step wins", line, &step3, &count1, 0, {0, 2.5, 5, 7.5, 10}},
      {"step the length", line, &step10, nullptr, 0, {0, 5, 10}},
      {"step 20", line, &step20, nullptr, 0, {0, 10}},
      {"count 1", line, nullptr, &count1, 0, {0, 10}},
      {"count 0", line, nullptr, &count0, 0, {0, 10}},
      {"neither", line, nullptr, nullptr, 0, {0, 10}},
      {"count -1", line, nullptr, &countMinus, ERR_BAD_ARGUMENT, {}},
      {"step 0", line, &step0, nullptr, ERR_BAD_ARGUMENT, {}},
      {"step below 1e-14", line, &tiny, nullptr, ERR_BAD_ARGUMENT, {}},
      {"repeated vertices",
       {{0, 0, 0}, {0, 0, 0}, {5, 0, 0}, {5, 0, 0}, {10, 0, 0}},
       nullptr,
       &count4,
       0,
       {0, 2.5, 5, 7.5, 10}},
  };
  ScopedErrorRecorder errors;
  for (const ResampleCase& c : cases) {
    SCOPED_TRACE(c.name);
    TRACE_t* trace = TraceFromPoints(c.points);
    TRACE_t* out = nullptr;
    EXPECT_EQ(TraceResample(trace, c.step, c.count, &out), c.result);
    std::vector<POINT3_t> expected;
    for (double x : c.xs) expected.push_back({x, 0, 0});
    if (c.result == 0) {
      ExpectTracePositionsEqual(TracePositions(out), expected, 1e-12);
    } else {
      // On failure the output must still be the null it was set to, so a caller has nothing to
      // free.
      EXPECT_EQ(out, nullptr);
    }
    RingFree(&out);
    RingFree(&trace);
  }
  TRACE_t* out = nullptr;
  EXPECT_EQ(TraceResample(nullptr, &step3, nullptr, &out), ERR_NULL_OBJECT);
}

// Every new vertex is a copy of the record that starts its segment; the ends
// are copies of the ends.
TEST(TraceResample, InteriorVerticesTakeTheirSegmentsRecord) {
  TRACE_t* trace = Tagged({{0, 0, 0}, {4, 0, 0}, {10, 0, 0}}, {0x1, 0x40, 0x2});
  const int32_t count = 5;
  TRACE_t* out = nullptr;
  ASSERT_EQ(TraceResample(trace, nullptr, &count, &out), 0);
  ExpectTracePositionsEqual(TracePositions(out), {{0, 0, 0}, {2, 0, 0}, {4, 0, 0}, {6, 0, 0}, {8, 0, 0}, {10, 0, 0}},
                            1e-12);
  // Spacing is 2. The new vertex at x = 4 falls exactly on vertex 1 but still ends the first
  // segment, so it carries tag 0; those at 6 and 8 carry tag 1.
  EXPECT_EQ(TraceVertexTags(out), (std::vector<int32_t>{0, 0, 0, 1, 1, 2}));
  EXPECT_EQ(TraceVertexAtIndex(out, 3)->flags, 0x40);
  EXPECT_EQ(TraceVertexAtIndex(out, 5)->flags, 0x2);
  RingFree(&out);
  RingFree(&trace);
}

// Points of a straight polyline with random vertices resample to exactly
// even fractions of its length.
TEST(TraceResample, EvenFractionsOfRandomStraightPolylines) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int32_t round = 0; round < 100; ++round) {
    SCOPED_TRACE(round);
    const POINT3_t direction{unit(random) - 0.5, unit(random) - 0.5, unit(random) - 0.5};
    std::vector<double> at = {0};
    // Positions along the direction grow by random amounts, so the vertices are unevenly spaced
    // but do not turn back.
    for (int32_t i = 0, n = 1 + static_cast<int32_t>(random() % 20); i < n; ++i) at.push_back(at.back() + unit(random));
    std::vector<POINT3_t> points;
    for (double s : at) points.push_back(MathScale(direction, s));
    const double length = at.back() * MathLength(direction);
    TRACE_t* trace = TraceFromPoints(points);
    const int32_t count = 1 + static_cast<int32_t>(random() % 30);
    TRACE_t* out = nullptr;
    ASSERT_EQ(TraceResample(trace, nullptr, &count, &out), 0);
    const std::vector<POINT3_t> result = TracePositions(out);
    ASSERT_EQ(static_cast<int32_t>(result.size()), std::max(count, 1) + 1);
    for (size_t i = 0; i < result.size(); ++i) {
      // All points lie in order on one straight line, so the distance from the first point equals
      // the length travelled. With count 4, result 1 must be a quarter of the length away.
      const double expected = count > 1 ? length * static_cast<double>(i) / count : (i == 0 ? 0 : length);
      EXPECT_NEAR(MathDistance(result[i], points.front()), expected, 1e-6);
    }
    RingFree(&out);
    RingFree(&trace);
  }
}

TEST(TraceResample, ArcsAreTessellatedFirst) {
  TRACE_t* arc = TraceFromPoints({{10, 0, 0}, {0, 10, 0}, {-10, 0, 0}}, {0, kArc, 0});
  // Four segments over a half turn of radius 10 put the third vertex at the top, (0, 10). The
  // loose tolerance of 0.01 allows for points on the chords of the tessellation, which lie
  // slightly inside the circle.
  const int32_t count = 4;
  TRACE_t* out = nullptr;
  ASSERT_EQ(TraceResample(arc, nullptr, &count, &out), 0);
  const std::vector<POINT3_t> result = TracePositions(out);
  ASSERT_EQ(result.size(), 5u);
  for (const POINT3_t& p : result) EXPECT_NEAR(MathLength(p), 10, 0.01);
  EXPECT_NEAR(result[2].x, 0, 0.01);
  EXPECT_NEAR(result[2].y, 10, 0.01);
  // The new vertices are points of a polyline, so the arc flag must not come along with the copied
  // records.
  EXPECT_EQ(TraceHasArcs(out), 0);
  RingFree(&out);
  RingFree(&arc);
}

TEST(TraceResampleProjected, MeasuresAcrossTheDirection) {
  const POINT3_t up{0, 0, 1};
  const int32_t count = 2;
  // A vertical step has no length across a vertical direction.
  TRACE_t* trace = TraceFromPoints({{0, 0, 0}, {0, 0, 5}, {10, 0, 5}});
  TRACE_t* out = nullptr;
  // The vertical step of 5 counts for nothing, which leaves a length of 10. Half of it ends at x =
  // 5, at the height reached after the step.
  ASSERT_EQ(TraceResampleProjected(trace, nullptr, &count, &up, &out), 0);
  ExpectTracePositionsEqual(TracePositions(out), {{0, 0, 0}, {5, 0, 5}, {10, 0, 5}}, 1e-12);
  RingFree(&out);
  RingFree(&trace);
  // A ramp counts its plan length.
  trace = TraceFromPoints({{0, 0, 0}, {3, 0, 9}, {10, 0, 9}});
  // Plan lengths are 3 and 7, so halfway is x = 5, past the ramp. Measured in space, the lengths
  // are about 9.49 and 7, and the middle would still be on the ramp near x = 2.6.
  ASSERT_EQ(TraceResampleProjected(trace, nullptr, &count, &up, &out), 0);
  ExpectTracePositionsEqual(TracePositions(out), {{0, 0, 0}, {5, 0, 9}, {10, 0, 9}}, 1e-12);
  RingFree(&out);
  ScopedErrorRecorder errors;
  EXPECT_EQ(TraceResampleProjected(trace, nullptr, &count, nullptr, &out), ERR_BAD_ARGUMENT);
  RingFree(&trace);
}

TEST(TraceResample, OutOfMemoryHandsOutNothing) {
  TRACE_t* arc = TraceFromPoints({{10, 0, 0}, {0, 10, 0}, {-10, 0, 0}}, {0, kArc, 0});
  const int32_t count = 6;
  // Each turn lets a later allocation fail. The loop ends at the first turn in which the call
  // succeeds, so the failures before that point have all been tried.
  for (int64_t failAt = 1;; ++failAt) {
    SCOPED_TRACE(failAt);
    TRACE_t* out = nullptr;
    ScopedErrorRecorder errors;
    AllocFailAt(failAt);
    const int32_t status = TraceResample(arc, nullptr, &count, &out);
    // Failing is switched off right after the call, so the checks and frees that follow are not
    // affected.
    AllocFailAt(0);
    if (status == 0) {
      // Six segments have seven vertices.
      EXPECT_EQ(RingCount(out), 7);
      RingFree(&out);
      break;
    }
    EXPECT_EQ(status, ERR_OUT_OF_MEMORY);
    EXPECT_EQ(out, nullptr);
  }
  RingFree(&arc);
}

// ---- Sameness ----

TEST(TraceSameVertices, ForwardOrBackwardByTheFirstPair) {
  // Both squares start and end at the same corner, so the first vertices match and the comparison
  // goes forward. The second vertices are then (1, 0, 0) and (0, 1, 0), and the answer is 0
  // although the outline is the same.
  const std::vector<POINT3_t> square = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}, {0, 0, 0}};
  const std::vector<POINT3_t> reversedSquare = {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}, {0, 0, 0}};
  struct Case {
    const char* name;
    std::vector<POINT3_t> a, b;
    int32_t same;
  };
  const std::vector<Case> cases = {
      {"equal", {{0, 0, 0}, {1, 2, 3}}, {{0, 0, 0}, {1, 2, 3}}, 1},
      {"within tol", {{0, 0, 0}, {1, 2, 3}}, {{0.01, 0, 0}, {1, 2, 3.01}}, 1},
      {"beyond tol", {{0, 0, 0}, {1, 2, 3}}, {{0, 0, 0}, {1, 2, 3.2}}, 0},
      {"reversed", {{0, 0, 0}, {1, 0, 0}, {2, 5, 0}}, {{2, 5, 0}, {1, 0, 0}, {0, 0, 0}}, 1},
      {"other count", {{0, 0, 0}, {1, 0, 0}}, {{0, 0, 0}, {1, 0, 0}, {1, 0, 0}}, 0},
      {"closed and reversed: the first pair picks forward", square, reversedSquare, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRACE_t* a = TraceFromPoints(c.a);
    TRACE_t* b = TraceFromPoints(c.b);
    // Starts at a value that is neither answer, so a call that leaves the output unwritten fails
    // the check.
    int32_t same = -1;
    EXPECT_EQ(TraceSameVertices(a, b, 0.05, &same), 0);
    EXPECT_EQ(same, c.same);
    RingFree(&a);
    RingFree(&b);
  }
  ScopedErrorRecorder errors;
  int32_t same = 0;
  EXPECT_EQ(TraceSameVertices(nullptr, nullptr, 0.1, &same), ERR_BAD_ARGUMENT);
}

TEST(TraceIsShorterThan, ShortDegenerateAndMissingTraces) {
  TRACE_t* line = TraceFromPoints({{0, 0, 0}, {2, 0, 0}});
  TRACE_t* point = TraceFromPoints({{0, 0, 0}});
  EXPECT_EQ(TraceIsShorterThan(line, 1.0), 0);
  // The comparison is strict: a trace of exactly the limit is not shorter. A single vertex and a
  // missing trace count as shorter even at a limit of 0.
  EXPECT_EQ(TraceIsShorterThan(line, 2.0), 0);
  EXPECT_EQ(TraceIsShorterThan(line, 2.5), 1);
  EXPECT_EQ(TraceIsShorterThan(point, 0.0), 1);
  EXPECT_EQ(TraceIsShorterThan(nullptr, 0.0), 1);
  RingFree(&line);
  RingFree(&point);
}

// ---- Filters ----

std::vector<POINT3_t> Square(double side) {
  // The first corner is repeated at the end, which is what closes the trace. The perimeter is 4 *
  // side and the area side * side.
  return {{0, 0, 0}, {side, 0, 0}, {side, side, 0}, {0, side, 0}, {0, 0, 0}};
}

// The traces every filter row runs on, by name; "none" is a node without a trace.
const std::vector<std::string> kFilterNames = {"sq05", "sq02", "sq2", "open15", "open05", "upright", "point", "none"};

TRACELISTNODE_t* FilterList() {
  std::vector<TRACE_t*> traces = {TraceFromPoints(Square(0.5)),
                                  TraceFromPoints(Square(0.2)),
                                  TraceFromPoints(Square(2)),
                                  TraceFromPoints({{0, 0, 0}, {1.5, 0, 0}}),
                                  TraceFromPoints({{0, 0, 0}, {0.5, 0, 0}}),
                                  TraceFromPoints({{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}, {0, 0, 0}}),
                                  TraceFromPoints({{7, 7, 7}}),
                                  nullptr};
  // The attribute holds the trace's position in kFilterNames, so the order of the traces above
  // must match the names.
  for (size_t i = 0; i < traces.size(); ++i) {
    if (traces[i] != nullptr) traces[i]->attribute = static_cast<int32_t>(i);
  }
  return TraceListFromTraces(traces);
}

std::vector<std::string> NamesOf(TRACELISTNODE_t* list) {
  std::vector<std::string> names;
  // The null check comes first because a node without a trace has no attribute to look up.
  for (TRACE_t* trace : TracesOf(list)) names.push_back(trace == nullptr ? "none" : kFilterNames[trace->attribute]);
  return names;
}

struct FilterCase {
  const char* name;
  // Takes the list head's address, as the filters do. The capture or the lambda fixes the limits,
  // so all rows can be run by one loop.
  std::function<int32_t(TRACELISTNODE_t**)> filter;
  int32_t result;
  std::vector<std::string> kept;
};

TEST(TraceListFilters, WhatEachFilterKeeps) {
  // Passed by address, because this filter takes null to mean no upper limit; others in the table
  // use a maximum of 0 for that.
  const double maxArea = 1.0;
  // Lengths are 2, 0.8, 8, 1.5, 0.5 and 4 for the first six traces. The areas are 0.25, 0.04 and 4
  // for the three flat squares, and 1 for the upright one, whose plan area is 0. Limits of 1 for
  // length and 0.1 for area thus separate them. A single vertex counts as closed, so RemoveOpen
  // keeps it.
  const std::vector<FilterCase> cases = {
      {"RemoveTiny",
       [](TRACELISTNODE_t** l) { return TraceListRemoveTiny(1, 1, l); },
       0,
       {"sq05", "sq2", "open15", "upright"}},
      {"RemoveTinyClosed",
       [](TRACELISTNODE_t** l) { return TraceListRemoveTinyClosed(1, 1, l); },
       0,
       {"sq05", "sq2", "open15", "open05", "upright", "none"}},
      {"RemoveSmall",
       [](TRACELISTNODE_t** l) { return TraceListRemoveSmall(1, 0.1, l); },
       0,
       {"sq05", "sq2", "open15"}},
      {"RemoveSmallProjected",
       [](TRACELISTNODE_t** l) { return TraceListRemoveSmallProjected(1, 0.1, l); },
       0,
       {"sq05", "sq2", "open15", "upright"}},
      {"KeepAreaRange with max",
       [&](TRACELISTNODE_t** l) { return TraceListKeepAreaRange(0.1, &maxArea, l); },
       0,
       {"sq05"}},
      {"KeepAreaRange without max",
       [](TRACELISTNODE_t** l) { return TraceListKeepAreaRange(0.1, nullptr, l); },
       0,
       {"sq05", "sq2"}},
      {"KeepAreaBetween",
       [](TRACELISTNODE_t** l) { return TraceListKeepAreaBetween(0.1, 1, l); },
       0,
       {"sq05", "open15", "open05", "none"}},
      {"KeepAreaBetween without max",
       [](TRACELISTNODE_t** l) { return TraceListKeepAreaBetween(0.1, 0, l); },
       0,
       {"sq05", "sq2", "open15", "open05", "none"}},
      {"KeepLengthRange",
       [](TRACELISTNODE_t** l) { return TraceListKeepLengthRange(1, 5, l); },
       0,
       {"sq05", "open15", "upright"}},
      {"KeepLengthRange without max",
       [](TRACELISTNODE_t** l) { return TraceListKeepLengthRange(1, 0, l); },
       0,
       {"sq05", "sq2", "open15", "upright"}},
      {"RemoveShort reports the node without a trace",
       [](TRACELISTNODE_t** l) { return TraceListRemoveShort(1, l); },
       ERR_NULL_OBJECT,
       {"sq05", "sq2", "open15", "upright"}},
      {"RemoveShorterThan",
       [](TRACELISTNODE_t** l) { return TraceListRemoveShorterThan(l, 1); },
       0,
       {"sq05", "sq2", "open15", "upright"}},
      {"RemoveDegenerate",
       [](TRACELISTNODE_t** l) { return TraceListRemoveDegenerate(l); },
       0,
       {"sq05", "sq02", "sq2", "open15", "open05", "upright"}},
      {"RemoveOpen",
       [](TRACELISTNODE_t** l) { return TraceListRemoveOpen(l); },
       0,
       {"sq05", "sq02", "sq2", "upright", "point"}},
  };
  for (const FilterCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew for each row, since a filter frees the traces it removes.
    TRACELISTNODE_t* list = FilterList();
    ScopedErrorRecorder errors;
    EXPECT_EQ(c.filter(&list), c.result);
    EXPECT_EQ(NamesOf(list), c.kept);
    if (c.result < 0) {
      ASSERT_FALSE(errors.Codes().empty());
      // The last error recorded must be the one returned.
      EXPECT_EQ(errors.Codes().back(), c.result);
    }
    TraceListFree(&list);
    // Each filter also accepts a null list address and reports success.
    EXPECT_EQ(c.filter(nullptr), 0);
  }
}

// An area that fails (no memory for an arc's tessellation) is returned; the
// trace stays in the list.
TEST(TraceListKeepAreaBetween, ReturnsAFailingAreaAndKeepsTheTrace) {
  // Shows that at least one turn really hit a failing allocation; without it, a call that
  // succeeded at once would pass unnoticed.
  bool failed = false;
  for (int64_t failAt = 1;; ++failAt) {
    SCOPED_TRACE(failAt);
    // One trace is a half disc closed by a straight line, the other a circle with two interior
    // vertices. Both areas lie far above the minimum of 0.1, so neither trace may be removed for
    // its size.
    TRACELISTNODE_t* list = TraceListFromTraces(
        {TraceFromPoints({{10, 0, 0}, {0, 10, 0}, {-10, 0, 0}, {10, 0, 0}}, {0, kArc, 0, 0}),
         TraceFromPoints({{10, 0, 0}, {-5, 8.66, 0}, {-5, -8.66, 0}, {10, 0, 0}}, {0, kArc, kArc, 0})});
    ScopedErrorRecorder errors;
    AllocFailAt(failAt);
    const int32_t status = TraceListKeepAreaBetween(0.1, 0, &list);
    AllocFailAt(0);
    // Counted before the list is freed, and compared only when the call has failed.
    const int32_t count = TraceListCount(list);
    TraceListFree(&list);
    if (status == 0) break;
    failed = true;
    EXPECT_LT(status, 0);
    EXPECT_EQ(count, 2);
  }
  EXPECT_TRUE(failed);
}

TEST(TraceListRemoveStrayPoints, DropsPointsOnOtherTracesOnly) {
  TRACE_t* line = TraceFromPoints({{0, 0, 0}, {10, 0, 0}});
  TRACE_t* away = TraceFromPoints({{5, 5, 0}});
  // The single vertex is 3 above the line but on it in plan, and it is dropped. The one at (5, 5,
  // 0) lies beside the line and stays, as does the node without a trace.
  TRACELISTNODE_t* list = TraceListFromTraces({TraceFromPoints({{5, 0, 3}}), line, away, nullptr});
  TraceListRemoveStrayPoints(&list);
  EXPECT_EQ(TracesOf(list), (std::vector<TRACE_t*>{line, away, nullptr}));
  TraceListFree(&list);
  TraceListRemoveStrayPoints(nullptr);
}

// Of each set of copies the first stays.
TEST(TraceListRemoveDuplicates, KeepsTheFirstOccurrence) {
  TRACE_t* a = TraceFromPoints({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}});
  TRACE_t* b = TraceFromPoints({{5, 0, 0}, {6, 0, 0}});
  // The third trace is the first one reversed with one end 0.001 off, inside the tolerance of
  // 0.01, so it counts as a copy. Comparing pointers afterwards shows that the earlier trace
  // stayed and not an equal later one.
  TRACELISTNODE_t* list = TraceListFromTraces({a, b, TraceFromPoints({{1, 1, 0}, {1, 0, 0}, {0, 0, 0.001}}), nullptr,
                                               TraceFromPoints({{5, 0, 0}, {6, 0, 0}}),
                                               TraceFromPoints({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}})});
  EXPECT_EQ(TraceListRemoveDuplicates(&list, 0.01), 0);
  EXPECT_EQ(TracesOf(list), (std::vector<TRACE_t*>{a, b, nullptr}));
  TraceListFree(&list);
  ScopedErrorRecorder errors;
  EXPECT_EQ(TraceListRemoveDuplicates(&list, 0.01), ERR_BAD_ARGUMENT);
}

// ---- Takes ----

TEST(TraceListTakeLargest, TakesTheLargestAndFreesTheRest) {
  TRACE_t* largest = TraceFromPoints(Square(2));
  // Two squares tie at area 4 and the earlier one must win. The open diagonal has a larger box but
  // encloses nothing, so it is not considered.
  TRACELISTNODE_t* list = TraceListFromTraces({TraceFromPoints(Square(1)), nullptr, largest, TraceFromPoints(Square(2)),
                                               TraceFromPoints({{0, 0, 0}, {9, 9, 0}})});
  TRACE_t* taken = nullptr;
  EXPECT_EQ(TraceListTakeLargest(&list, &taken), 0);
  EXPECT_EQ(taken, largest);
  // After success the list is used up: the other traces are freed and the head is null, while the
  // taken trace belongs to the caller.
  EXPECT_EQ(list, nullptr);
  RingFree(&taken);
  EXPECT_EQ(TraceListTakeLargest(nullptr, &taken), 0);
}

// Without a closed trace the list stays the caller's, whole.
TEST(TraceListTakeLargest, FailureLeavesTheList) {
  TRACE_t* open = TraceFromPoints({{0, 0, 0}, {1, 1, 0}});
  TRACELISTNODE_t* list = TraceListFromTraces({open, nullptr});
  TRACE_t* taken = nullptr;
  ScopedErrorRecorder errors;
  EXPECT_EQ(TraceListTakeLargest(&list, &taken), ERR_FAILED);
  EXPECT_EQ(TracesOf(list), (std::vector<TRACE_t*>{open, nullptr}));
  EXPECT_EQ(taken, nullptr);
  // The same list works here because a box needs no closed trace; the open diagonal spans 1 by 1
  // in plan.
  EXPECT_EQ(TraceListTakeLargestBox(&list, &taken), 0);
  EXPECT_EQ(taken, open);
  EXPECT_EQ(list, nullptr);
  RingFree(&taken);
  // The list is empty by now, which is a failure, unlike a null list address.
  EXPECT_EQ(TraceListTakeLargest(&list, &taken), ERR_FAILED);

  TRACE_t* point = TraceFromPoints({{1, 1, 1}});
  // Runs along y, so its plan box has a height but no width. With the single point beside it, no
  // box in the list has an area, and the list must stay whole.
  TRACE_t* vertical = TraceFromPoints({{0, 0, 0}, {0, 5, 0}});
  list = TraceListFromTraces({point, vertical});
  EXPECT_EQ(TraceListTakeLargestBox(&list, &taken), ERR_FAILED);
  EXPECT_EQ(TracesOf(list), (std::vector<TRACE_t*>{point, vertical}));
  TraceListFree(&list);
}

TEST(TraceListTakeLargestBox, TakesTheLargestPlanBox) {
  // The boxes are 4 by 3 and 3 by 4, a tie at 12 that goes to the earlier trace. The rise of 50 in
  // the first trace does not count, as its plan box is only 4.
  TRACE_t* wide = TraceFromPoints({{0, 0, 0}, {4, 3, 0}});
  TRACELISTNODE_t* list =
      TraceListFromTraces({TraceFromPoints({{0, 0, 0}, {2, 2, 50}}), wide, TraceFromPoints({{0, 0, 0}, {3, 4, 0}})});
  TRACE_t* taken = nullptr;
  EXPECT_EQ(TraceListTakeLargestBox(&list, &taken), 0);
  EXPECT_EQ(taken, wide);
  EXPECT_EQ(list, nullptr);
  RingFree(&taken);
}

TEST(TraceListTakeZeroLength, MovesTracesOfNoLength) {
  TRACE_t* point = TraceFromPoints({{1, 1, 1}});
  // Two vertices at one place: there is a segment, but it has no length.
  TRACE_t* doubled = TraceFromPoints({{1, 1, 1}, {1, 1, 1}});
  TRACE_t* line = TraceFromPoints({{0, 0, 0}, {1, 0, 0}});
  TRACE_t* loop = TraceFromPoints(Square(1));
  TRACELISTNODE_t* list = TraceListFromTraces({point, line, nullptr, doubled, loop});
  TRACELISTNODE_t* out = nullptr;
  // The loop ends where it starts but has a length of 4, so it is not moved by this call.
  EXPECT_EQ(TraceListTakeZeroLength(&list, &out), 0);
  EXPECT_EQ(TracesOf(out), (std::vector<TRACE_t*>{point, doubled}));
  EXPECT_EQ(TracesOf(list), (std::vector<TRACE_t*>{line, nullptr, loop}));
  // Adds to the end of an output list that already has traces, and leaves the open trace and the
  // node without a trace where they are.
  EXPECT_EQ(TraceListTakeClosed(&list, &out), 0);
  EXPECT_EQ(TracesOf(out), (std::vector<TRACE_t*>{point, doubled, loop}));
  EXPECT_EQ(TracesOf(list), (std::vector<TRACE_t*>{line, nullptr}));
  TraceListFree(&list);
  TraceListFree(&out);
  ScopedErrorRecorder errors;
  // Without an output list the traces would have nowhere to go, so a null one is refused.
  EXPECT_EQ(TraceListTakeClosed(&list, nullptr), ERR_BAD_ARGUMENT);
}

}  // namespace
