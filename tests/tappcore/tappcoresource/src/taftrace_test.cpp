/*
 * Checks the functions that turn contact traces, whose vertices hold a position, two side contacts
 * and two normals, into band loops, side tip traces, joined or closed traces and steep or flat
 * runs. Small builders make the input from a groove, a flat path or the foot of a wall, and
 * expected values follow from the geometry of a ball of diameter 6. Most tests walk a table of
 * cases and name the failing one. Results come back through pointers to raw lists, which a test
 * must hand to an owning pointer, and that step differs between functions that add a list and
 * those that change one in place.
 */
#include "taftrace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "contact_fixture.h"
#include "error.h"
#include "error_recorder.h"
#include "proj_fixture.h"
#include "tpos_fixture.h"
#include "trace_fixture.h"
#include "tracemeasure.h"

namespace {

const POINT3_t kUp{0, 0, 1};
// The cosine of 30 degrees. With 0.5 as the sine it makes both face normals unit vectors (0.25 +
// 0.75 = 1), which matters because tips are found by stepping a full radius along them.
const double kC30 = 0.8660254037844386;
// The faces of a V-groove along Y: side A on the face left of +y (x < 0).
const POINT3_t kLeftFace{0.5, 0, kC30};
const POINT3_t kRightFace{-0.5, 0, kC30};

// Side A touches at x = -1 and side B at x = 1, both 0.5 above the vertex, so the sign of x in a
// result tells which side it came from.
TRACEVERTEX_t GrooveVertex(double y) {
  return ContactVertex({0, y, 0}, {-1, y, 0.5}, kLeftFace, {1, y, 0.5}, kRightFace);
}

// Both contacts coincide with the position and both normals point up. A ball touching there has
// its tip at the vertex itself, so distances between tips can be read straight from the input
// points.
TRACEVERTEX_t FlatVertex(const POINT3_t& p, int32_t flags = 0) {
  TRACEVERTEX_t v = ContactVertex(p, p, kUp, p, kUp);
  v.flags = flags;
  return v;
}

// Returns a raw list that the caller must own. Tests that let a function replace the list head
// keep the raw pointer as well as the owner.
TRACELISTNODE_t* ListOfContactTraces(const std::vector<std::vector<TRACEVERTEX_t>>& traces) {
  std::vector<TRACE_t*> made;
  for (const auto& vertices : traces) made.push_back(MakeContactTrace(vertices));
  return TraceListFromTraces(made);
}

// Uses EXPECT because an ASSERT can't leave a function that returns a value; a failed call reports
// and yields 0, which also fails the caller's comparison with 1.
int32_t Orientation(const TRACE_t* trace) {
  int32_t orientation = 0;
  EXPECT_EQ(TraceGetOrientation(trace, &orientation), 0);
  return orientation;
}

// The shoelace sum without a term from the last point back to the first, so it gives the area only
// for a trace that repeats its start at the end. Counterclockwise loops count positive. Writing k
// + 1 < size keeps an empty trace from wrapping the unsigned size below zero.
double Area(const TRACE_t* trace) {
  double area = 0;
  const std::vector<POINT3_t> p = TracePositions(trace);
  for (size_t k = 0; k + 1 < p.size(); ++k) area += p[k].x * p[k + 1].y - p[k + 1].x * p[k].y;
  return 0.5 * area;
}

// ---- Band loops ---------------------------------------------------------------

TEST(TafSideTraces, OneLoopOrTwoWhenTheSidesCross) {
  struct Case {
    const char* name;
    POINT3_t a1, b1;  // the sides of the second vertex (the first: A (-1, 0), B (1, 0))
    size_t loops;
    double area;      // of all loops together
  };
  // The band is 2 wide and 2 long, area 4. In the figure of eight, side A runs from (-1, 0) to (1,
  // 2) and side B from (1, 0) to (-1, 2); they cross at (0, 1) and leave two triangles of base 2
  // and height 1, together 2. Left as one loop, the two halves would wind in opposite senses and
  // their areas would cancel to 0.
  const Case cases[] = {
      {"a band", {-1, 2, 0}, {1, 2, 0}, 1, 4},
      {"a figure of eight", {1, 2, 0}, {-1, 2, 0}, 2, 2},
  };
  for (const Case& c : cases) {
    TRACEVERTEX_t v0 = ContactVertex({0, 0, 0}, {-1, 0, 0}, kLeftFace, {1, 0, 0}, kRightFace);
    TRACEVERTEX_t v1 = ContactVertex({0, 2, 0}, c.a1, kLeftFace, c.b1, kRightFace);
    TraceListPtr list(ListOfContactTraces({{v0, v1}}));
    TRACELISTNODE_t* bands = nullptr;
    ASSERT_EQ(TafSideTraces(list.get(), &bands), 0) << c.name;
    TraceListPtr owned(bands);
    const std::vector<TRACE_t*> loops = TraceListTraces(bands);
    ASSERT_EQ(loops.size(), c.loops) << c.name;
    double area = 0;
    for (TRACE_t* loop : loops) {
      // Up side A and back down side B is clockwise for the band, so orientation 1 with a positive
      // area shows that TafSideTraces hands its loops out counterclockwise, unlike the plain order
      // that TafSideBandLoop gives below.
      EXPECT_EQ(Orientation(loop), 1) << c.name;
      EXPECT_NE(TraceIsClosed(loop), 0) << c.name;
      area += Area(loop);
    }
    EXPECT_NEAR(area, c.area, 1e-9) << c.name;
  }
}

TEST(TafSideTraces, NullAndEmptyInputGiveNothing) {
  // The outputs start as a non-null junk pointer, so the null checks pass only if the functions
  // write the output even when there is nothing to build.
  TRACELISTNODE_t* bands = reinterpret_cast<TRACELISTNODE_t*>(0x1);
  EXPECT_EQ(TafSideTraces(nullptr, &bands), 0);
  EXPECT_EQ(bands, nullptr);
  TRACE_t* loop = reinterpret_cast<TRACE_t*>(0x1);
  EXPECT_EQ(TafSideBandLoop(nullptr, &loop), 0);
  EXPECT_EQ(loop, nullptr);
  // A node without vertices is skipped.
  TRACE_t* empty = nullptr;
  ASSERT_EQ(RingCreate(sizeof(TRACEVERTEX_t), &empty), 0);
  TraceListPtr list(TraceListFromTraces({empty}));
  EXPECT_EQ(TafSideTraces(list.get(), &bands), 0);
  EXPECT_EQ(bands, nullptr);
}

TEST(TafSideBandLoop, SideAForwardSideBBackAndClosed) {
  TraceListPtr list(ListOfContactTraces({{GrooveVertex(0), GrooveVertex(1), GrooveVertex(2)}}));
  TRACE_t* loop = nullptr;
  // Three vertices give seven points: three contacts of side A in order, three of side B in
  // reverse, and the first one again to close the loop. The loop is a new trace with its own
  // owner, while the list keeps the contact trace.
  ASSERT_EQ(TafSideBandLoop(list->trace, &loop), 0);
  TracePtr owned(loop);
  ExpectTracePositionsEqual(TracePositions(loop), {{-1, 0, 0.5},
                                                   {-1, 1, 0.5},
                                                   {-1, 2, 0.5},
                                                   {1, 2, 0.5},
                                                   {1, 1, 0.5},
                                                   {1, 0, 0.5},
                                                   {-1, 0, 0.5}});
}

TEST(TafSpikeVertex, NarrowArmsGoUnlessFlagged15) {
  struct Case {
    const char* name;
    double degrees;  // between the two arms
    int32_t flags;
    int32_t removed;
  };
  // The angle lies between the directions from the vertex to its two neighbours, so 180 degrees is
  // a straight path and a small angle a path that doubles back. The limit is a cosine that has to
  // fall between cos 10 (0.985) and cos 5 (0.996). A joint flag of 14 does not protect a spike;
  // the end flag of a side tip trace does.
  const Case cases[] = {
      {"5 degrees", 5, 0, 1},
      {"10 degrees", 10, 0, 0},
      {"5 degrees, an end of a side tip trace", 5, TAFTRACE_SIDE_TIP_END, 0},
      {"5 degrees, a joint", 5, 14, 1},
      {"straight on", 180, 0, 0},
  };
  double limit = TAFTRACE_SPIKE_COSINE;
  for (const Case& c : cases) {
    const double a = c.degrees * MATH_PI / 180;
    const TRACEVERTEX_t v = FlatVertex({0, 0, 0}, c.flags);
    // Arms of different lengths and heights: only their XY directions count.
    const TRACEVERTEX_t p = FlatVertex({2, 0, 5});
    const TRACEVERTEX_t n = FlatVertex({7 * std::cos(a), 7 * std::sin(a), -3});
    EXPECT_EQ(TafSpikeVertex(&limit, &v, &p, &n), c.removed) << c.name;
  }
  const TRACEVERTEX_t v = FlatVertex({0, 0, 0});
  // A null limit gives 0, meaning the vertex is kept, even with neighbours that coincide with it
  // and so have no direction.
  EXPECT_EQ(TafSpikeVertex(nullptr, &v, &v, &v), 0);
}

// ---- Side tip traces -------------------------------------------------------------

TEST(TafSideTipTraces, TheSideOnTheLeftOfMoreSegmentsRunsForwardSideBOnATie) {
  MillPtr tool = MakeMill(BallSpec(6));
  struct Case {
    const char* name;
    std::vector<double> ys;  // vertex positions along the groove
    bool sideAForward;
  };
  // Along +y side A (x < 0) lies left: (vA x vB) . d is negative.
  const Case cases[] = {
      {"along +y", {0, 1, 2, 3}, false},
      {"along -y", {3, 2, 1, 0}, true},
      {"a tie", {0, 1, 0}, false},
      {"one vertex", {0}, false},
  };
  for (const Case& c : cases) {
    // The normals of the two sides give vA x vB = (0, -0.866, 0). A segment along +y makes the
    // product with its direction -0.866 and the first trace follows side B; along -y it is +0.866
    // and the first trace follows side A. Going out and back, or having no segment at all, leaves
    // no majority and falls to side B.
    std::vector<TRACEVERTEX_t> vertices;
    for (double y : c.ys) vertices.push_back(GrooveVertex(y));
    // Marks an end with 3 and an inner vertex with 9, so the flag check below can tell an end that
    // was overwritten from an inner flag that was carried over.
    vertices.front().flags = 3;
    if (vertices.size() > 2) vertices[1].flags = 9;
    TracePtr trace(MakeContactTrace(vertices));
    TRACELISTNODE_t* tips = nullptr;
    ASSERT_EQ(TafSideTipTraces(tool.get(), trace.get(), &tips), 0) << c.name;
    TraceListPtr owned(tips);
    const std::vector<TRACE_t*> pair = TraceListTraces(tips);
    ASSERT_EQ(pair.size(), 2u) << c.name;
    for (int32_t pass = 0; pass < 2; ++pass) {
      // The second trace takes the other side and runs the opposite way, so its expected values
      // come from the reversed source. The pair therefore runs up one side and back down the
      // other.
      const bool sideA = pass == 0 ? c.sideAForward : !c.sideAForward;
      std::vector<TRACEVERTEX_t> source = vertices;
      if (pass == 1) std::reverse(source.begin(), source.end());
      const std::vector<TRACEVERTEX_t> got = TraceVertices(pair[pass]);
      ASSERT_EQ(got.size(), source.size()) << c.name;
      for (size_t k = 0; k < got.size(); ++k) {
        const POINT3_t contact = sideA ? source[k].pointA : source[k].pointB;
        const POINT3_t normal = sideA ? source[k].vectorA : source[k].vectorB;
        // The contact and normal of the chosen side land in pointA and vectorA whichever side it
        // was, and the tolerance of 0 demands plain copies rather than recomputed values.
        ExpectPointNear(got[k].pointA, contact, 0, c.name);
        ExpectPointNear(got[k].vectorA, normal, 0, c.name);
        // The ball of radius 3 touching there: its centre 3 along the normal.
        const POINT3_t tip{contact.x + 3 * normal.x, contact.y, contact.z + 3 * normal.z - 3};
        // For the contact (-1, y, 0.5) with normal (0.5, 0, 0.866) the centre is at x = -1 + 1.5 =
        // 0.5 and z = 0.5 + 2.598 = 3.098, which puts the tip 3 lower, at 0.098. The contact's y
        // is used as it is because the groove normals have no y part.
        ExpectPointNear(TraceVertexPoint(&got[k]), tip, 1e-12, c.name);
        const bool end = k == 0 || k + 1 == got.size();
        EXPECT_EQ(got[k].flags, end ? TAFTRACE_SIDE_TIP_END : source[k].flags) << c.name << " " << k;
        // In a side tip trace vectorB is no normal: its x holds the number of the contact trace at
        // both ends and -1 on the vertices between. A single contact trace gets number 1.
        EXPECT_EQ(got[k].vectorB.x, end ? 1.0 : -1.0) << c.name << " " << k;
      }
    }
  }
}

TEST(TafSideTipTraces, StockAllowanceRaisesTheTipsAndNullGivesNothing) {
  MillPtr tool = MakeMill(BallSpec(6));
  // With the normals straight up, an allowance of 0.25 lifts the ball by exactly that much, so
  // tips on contacts at z = 0 come out at 0.25 on both side traces.
  tool->offsetAllowance = 0.25;
  TracePtr trace(MakeContactTrace({ContactVertex({0, 0, 0}, {0, 0, 0}, kUp, {0, 0, 0}, kUp),
                                   ContactVertex({1, 0, 0}, {1, 0, 0}, kUp, {1, 0, 0}, kUp)}));
  TRACELISTNODE_t* tips = nullptr;
  ASSERT_EQ(TafSideTipTraces(tool.get(), trace.get(), &tips), 0);
  TraceListPtr owned(tips);
  for (TRACE_t* t : TraceListTraces(tips)) {
    for (const TRACEVERTEX_t& v : TraceVertices(t)) EXPECT_DOUBLE_EQ(v.z, 0.25);
  }
  TRACELISTNODE_t* none = reinterpret_cast<TRACELISTNODE_t*>(0x1);
  EXPECT_EQ(TafSideTipTraces(tool.get(), nullptr, &none), 0);
  EXPECT_EQ(none, nullptr);
}

TEST(TafSideTipTraceList, EachContactTraceHasItsOwnIdAtTheEnds) {
  MillPtr tool = MakeMill(BallSpec(6));
  TraceListPtr list(ListOfContactTraces({{GrooveVertex(0), GrooveVertex(1), GrooveVertex(2)},
                                         {GrooveVertex(5), GrooveVertex(6)}}));
  TRACELISTNODE_t* tips = nullptr;
  ASSERT_EQ(TafSideTipTraceList(tool.get(), list.get(), &tips), 0);
  TraceListPtr owned(tips);
  const std::vector<TRACE_t*> all = TraceListTraces(tips);
  ASSERT_EQ(all.size(), 4u);
  // Each contact trace yields two neighbouring side tip traces with the same number, so two
  // contact traces give 1, 1, 2, 2. The second one has only two vertices, both of them ends, and
  // so no inner vertex marked -1.
  const double ids[] = {1, 1, 2, 2};
  for (size_t k = 0; k < all.size(); ++k) {
    const std::vector<TRACEVERTEX_t> v = TraceVertices(all[k]);
    EXPECT_EQ(v.front().vectorB.x, ids[k]);
    EXPECT_EQ(v.back().vectorB.x, ids[k]);
    for (size_t i = 1; i + 1 < v.size(); ++i) EXPECT_EQ(v[i].vectorB.x, -1.0);
  }
}

// ---- Joining and closing by end tips ----------------------------------------------

// A contact trace lying flat at z 0 (the tips of a ball are the contacts).
std::vector<TRACEVERTEX_t> FlatPath(const std::vector<POINT3_t>& points) {
  std::vector<TRACEVERTEX_t> out;
  for (const POINT3_t& p : points) out.push_back(FlatVertex(p));
  return out;
}

TEST(TafJoinNearEnds, ClosesATraceOnItselfOrAppendsTheNearestStart) {
  MillPtr tool = MakeMill(BallSpec(6));
  {
    TRACELISTNODE_t* list = ListOfContactTraces({FlatPath({{0, 0, 0}, {5, 0, 0}, {5, 5, 0}, {0, 5, 0}, {0, 0.5, 0}})});
    TraceListPtr owner(list);
    int32_t joined = 0;
    // The trace ends 0.5 from its own start, below the limit of 1. Closing it adds a copy of the
    // start as a sixth vertex, and the flag 14 marks the start and the former last vertex, the two
    // ends of the closing segment.
    ASSERT_EQ(TafJoinNearEnds(1, tool.get(), 14, &joined, &list), 0);
    // The call may change the list head, so the owner gives up its old pointer before it takes the
    // new one. A reset without the release would free the old head, whose nodes may still be part
    // of the updated list.
    owner.release();
    owner.reset(list);
    EXPECT_EQ(joined, 1);
    ASSERT_EQ(TraceListCount(list), 1);
    const std::vector<TRACEVERTEX_t> v = TraceVertices(list->trace);
    ASSERT_EQ(v.size(), 6u);
    EXPECT_EQ(v.front().flags, 14);
    EXPECT_EQ(v[4].flags, 14);
    EXPECT_NE(TraceIsClosed(list->trace), 0);
  }
  {
    // a ends 0.2 from b's start and 1 from its own: b is appended.
    TRACELISTNODE_t* list = ListOfContactTraces(
        {FlatPath({{0, 0, 0}, {1, 0, 0}}), FlatPath({{3, 0, 0}, {4, 0, 0}}), FlatPath({{1.2, 0, 0}, {2, 0, 0}})});
    TraceListPtr owner(list);
    int32_t joined = 0;
    // The start at 1.2 is the nearest one to the end at 1, so it wins over the start at 3 although
    // its trace comes later in the list.
    ASSERT_EQ(TafJoinNearEnds(1, tool.get(), 14, &joined, &list), 0);
    owner.release();
    owner.reset(list);
    EXPECT_EQ(joined, 1);
    // Then the joined trace ends 1 from the third's start: not less than 1.
    ASSERT_EQ(TraceListCount(list), 2);
    ExpectTracePositionsEqual(TracePositions(list->trace), {{0, 0, 0}, {1, 0, 0}, {1.2, 0, 0}, {2, 0, 0}});
    const std::vector<TRACEVERTEX_t> v = TraceVertices(list->trace);
    // Both ends of the new segment from 1 to 1.2 carry the joint flag.
    EXPECT_EQ(v[1].flags, 14);
    EXPECT_EQ(v[2].flags, 14);
  }
  ScopedErrorRecorder errors;
  // Starts at 7 to show that the count is set to 0 even when the call is refused for an empty
  // list.
  int32_t joined = 7;
  TRACELISTNODE_t* empty = nullptr;
  EXPECT_EQ(TafJoinNearEnds(1, tool.get(), 14, &joined, &empty), ERR_BAD_ARGUMENT);
  EXPECT_EQ(joined, 0);
  EXPECT_EQ(TafJoinNearEnds(1, tool.get(), 14, &joined, nullptr), ERR_BAD_ARGUMENT);
}

TEST(TafCloseNearEnds, ClosesOpenTracesWithNearEndTipsOnly) {
  MillPtr tool = MakeMill(BallSpec(6));
  TRACELISTNODE_t* list = ListOfContactTraces({
      FlatPath({{0, 0, 0}, {5, 0, 0}, {5, 5, 0}, {0, 0, 0}}),    // closed already
      FlatPath({{0, 0, 0}, {5, 0, 0}, {5, 5, 0}, {0, 0.5, 0}}),  // ends 0.5 apart
      FlatPath({{0, 0, 0}, {5, 0, 0}, {5, 5, 0}, {0, 2, 0}}),    // ends 2 apart
  });
  // The owner is not reset after the call, unlike in the join test, so this relies on
  // TafCloseNearEnds leaving the list head where it was and changing only the traces.
  TraceListPtr owner(list);
  int32_t closed = 0;
  ASSERT_EQ(TafCloseNearEnds(1, tool.get(), 14, &closed, &list), 0);
  EXPECT_EQ(closed, 1);
  const std::vector<TRACE_t*> traces = TraceListTraces(list);
  ASSERT_EQ(traces.size(), 3u);
  // The first trace already ends on its start, so it keeps four vertices and gets no joint flag.
  // Only the second grows to five, with 14 on its start and on vertex 3, its former end.
  EXPECT_EQ(RingCount(traces[0]), 4);
  EXPECT_EQ(TraceVertices(traces[0]).front().flags, 0);
  EXPECT_EQ(RingCount(traces[1]), 5);
  EXPECT_EQ(TraceVertices(traces[1]).front().flags, 14);
  EXPECT_EQ(TraceVertices(traces[1])[3].flags, 14);
  EXPECT_EQ(RingCount(traces[2]), 4);
  // The flag is never cleared.
  TraceListPtr far(ListOfContactTraces({FlatPath({{0, 0, 0}, {9, 0, 0}})}));
  TRACELISTNODE_t* farList = far.get();
  ASSERT_EQ(TafCloseNearEnds(1, tool.get(), 14, &closed, &farList), 0);
  // The 1 is left from the earlier call, since ends 9 apart are not closed. A caller that wants to
  // know about one call has to set the value to 0 before it.
  EXPECT_EQ(closed, 1);
  ScopedErrorRecorder errors;
  TRACELISTNODE_t* empty = nullptr;
  EXPECT_EQ(TafCloseNearEnds(1, tool.get(), 14, &closed, &empty), ERR_BAD_ARGUMENT);
  EXPECT_EQ(TafCloseNearEnds(1, tool.get(), 14, &closed, nullptr), ERR_BAD_ARGUMENT);
}

// ---- Side repair, orientation and clamping --------------------------------------------

// A wall foot along +x: side A on the wall (y = 1, facing -y), side B on
// the floor; the vertices from swapFrom on have their sides exchanged.
std::vector<TRACEVERTEX_t> WallFoot(int32_t count, int32_t swapFrom) {
  std::vector<TRACEVERTEX_t> out;
  for (int32_t k = 0; k < count; ++k) {
    const double x = k;
    // The vertex runs along y = 0 with the wall contact at height 1 and the floor contact at
    // height 0, so pointA.y and vectorB.z alone tell which side holds the wall.
    TRACEVERTEX_t v = ContactVertex({x, 0, 0}, {x, 1, 1}, {0, -1, 0}, {x, 0, 0}, kUp);
    // A swapFrom at or beyond count, such as the 99 used below, leaves the sides consistent, while
    // 0 exchanges them on the whole path.
    if (k >= swapFrom) {
      std::swap(v.pointA, v.pointB);
      std::swap(v.vectorA, v.vectorB);
    }
    out.push_back(v);
  }
  return out;
}

TEST(TafFixContactSides, SwapsBackFromTheFirstCrossedVertexAndThenChangesNothing) {
  struct Case {
    const char* name;
    int32_t swapFrom;
    bool wallOnA;  // where the wall lies after the repair
  };
  const Case cases[] = {
      {"exchanged from the fifth vertex", 4, true},
      {"consistent", 99, true},
      // An open trace is not checked at its first vertex: the others follow it.
      {"only the first vertex exchanged", 0, false},
  };
  for (const Case& c : cases) {
    std::vector<TRACEVERTEX_t> vertices = WallFoot(8, c.swapFrom);
    // With swapFrom 0 the builder exchanges every vertex, so vertices 1 to 7 are put back from a
    // consistent path and only the first stays exchanged. The repair takes its sides from that
    // first vertex, and the wall ends up on side B throughout.
    if (c.swapFrom == 0) {
      for (size_t k = 1; k < vertices.size(); ++k) vertices[k] = WallFoot(8, 99)[k];
    }
    TraceListPtr list(ListOfContactTraces({vertices}));
    EXPECT_EQ(TafFixContactSides(list.get()), 0);
    for (const TRACEVERTEX_t& v : TraceVertices(list->trace)) {
      EXPECT_DOUBLE_EQ(v.pointA.y, c.wallOnA ? 1.0 : 0.0) << c.name << " at " << v.x;
      EXPECT_DOUBLE_EQ(v.vectorB.z, c.wallOnA ? 1.0 : 0.0) << c.name << " at " << v.x;
    }
    const std::vector<TRACEVERTEX_t> once = TraceVertices(list->trace);
    // A second run has to leave the contacts exactly as they are, since a repair that toggled
    // sides would undo itself when applied twice.
    EXPECT_EQ(TafFixContactSides(list.get()), 0);
    const std::vector<TRACEVERTEX_t> twice = TraceVertices(list->trace);
    for (size_t k = 0; k < once.size(); ++k) ExpectPointNear(twice[k].pointA, once[k].pointA, 0, c.name);
  }
  EXPECT_EQ(TafFixContactSides(nullptr), 0);
}

TEST(TafFixContactSides, AVerticalStepOrNormalsMatchingCrosswiseSwap) {
  // A vertical step: the tip rises straight up and the contacts trade places.
  TRACEVERTEX_t u = ContactVertex({0, 0, 0}, {0, 1, 1}, {0, -1, 0}, {0, -1, 0}, kUp);
  TRACEVERTEX_t v = ContactVertex({0, 0, 1}, {0, -1, 0}, {0.0, 0.1, 0.995}, {0, 1, 1}, {0.1, -0.995, 0});
  // The step has no direction in XY, so left and right of travel can't be told. The normals can:
  // the first A normal against the second B normal gives 0.995 but against the second A normal
  // -0.1, so the second vertex has its sides exchanged.
  TraceListPtr list(ListOfContactTraces({{u, v}}));
  EXPECT_EQ(TafFixContactSides(list.get()), 0);
  const std::vector<TRACEVERTEX_t> got = TraceVertices(list->trace);
  ExpectPointNear(got[1].pointA, {0, 1, 1});
  ExpectPointNear(got[1].pointB, {0, -1, 0});
}

TEST(TafOrientTracesByZ, ByTheEndHeightsBeyond1e6) {
  struct Case {
    int32_t mode;
    double rise;  // end z - start z
    bool reversed;
  };
  // Mode 0 makes a trace end no lower than it starts and mode 1 no higher, in both cases only for
  // a difference above 1e-6. A drop of 5e-7 in mode 0 therefore leaves the order alone. The x of
  // the first vertex, 0 or 2, shows whether the trace was turned.
  const Case cases[] = {{0, -2e-6, true}, {0, -5e-7, false}, {0, 1, false},
                        {1, 2e-6, true},  {1, 5e-7, false},  {1, -1, false}};
  for (const Case& c : cases) {
    TraceListPtr list(ListOfContactTraces({FlatPath({{0, 0, 0}, {1, 0, 0}, {2, 0, c.rise}})}));
    ASSERT_EQ(TafOrientTracesByZ(0, c.mode, 0, list.get(), nullptr, nullptr), 0);
    EXPECT_EQ(TraceVertices(list->trace).front().x, c.reversed ? 2.0 : 0.0) << c.mode << " " << c.rise;
  }
}

TEST(TafOrientTracesByZ, ListsAAndBGetTheHigherSideOnTheRightThenTheReverse) {
  for (int32_t reverse : {0, 1}) {
    // The wall (side A, higher) lies left of +x travel.
    TraceListPtr a(ListOfContactTraces({WallFoot(4, 99)}));
    TraceListPtr b(ListOfContactTraces({WallFoot(4, 99)}));
    // Travel along +x has the wall at y = 1 on its left. Without reverse the path is turned to
    // start at x = 3, which puts the wall on the right; with reverse set it ends up starting at x
    // = 0 again. The first list may be null when only the other two are given.
    ASSERT_EQ(TafOrientTracesByZ(0, 0, reverse, nullptr, a.get(), b.get()), 0);
    for (TRACELISTNODE_t* list : {a.get(), b.get()}) {
      EXPECT_EQ(TraceVertices(list->trace).front().x, reverse == 1 ? 0.0 : 3.0) << reverse;
    }
  }
}

TEST(TafClampSideContacts, ContactsAtOrAboveTheLimitTouchTheFlank) {
  MillPtr tool = MakeMill(BallSpec(6));
  struct Case {
    double height;  // of point A above the tip
    bool clamped;
  };
  // The limit equals the ball's radius, where the sphere is at its widest. A contact at exactly 3
  // is clamped and one at 2.999 is left as it was.
  for (const Case& c : {Case{3, true}, Case{2.999, false}, Case{4, true}}) {
    TraceListPtr list(ListOfContactTraces(
        {{ContactVertex({0, 0, 0}, {-1, 0, c.height}, {0.6, 0, 0.8}, {0, 0, 0}, kUp)}}));
    EXPECT_EQ(TafClampSideContacts(nullptr, tool.get(), 3, list.get()), 0);
    const TRACEVERTEX_t v = TraceVertices(list->trace).front();
    if (c.clamped) {
      // The normal (0.6, 0, 0.8) loses its z part and is scaled back to length 1. From the ball's
      // centre at (0, 0, 3) one radius against it gives (-3, 0, 3), so a contact at height 4 also
      // comes down to 3.
      ExpectPointNear(v.vectorA, {1, 0, 0}, 1e-15);
      ExpectPointNear(v.pointA, {-3, 0, 3}, 1e-12);
    } else {
      ExpectPointNear(v.pointA, {-1, 0, c.height});
    }
    // Side B touches at height 0, below the limit, and has to stay unchanged while side A of the
    // same vertex is clamped.
    ExpectPointNear(v.pointB, {0, 0, 0});
    ExpectPointNear(v.vectorB, kUp);
  }
  EXPECT_EQ(TafClampSideContacts(nullptr, tool.get(), 3, nullptr), 0);
}

TEST(TafTrimJumpingEnds, ShortEndSegmentsWithJumpingContactsGo) {
  TRACEVERTEX_t jumpStart = FlatVertex({0, 0, 0});
  // Contact A moves about 5 to the next vertex while the position moves only 0.1. At the other end
  // position and contacts both move 1, so that vertex stays.
  jumpStart.pointA = {0, 5, 0};
  TraceListPtr list(ListOfContactTraces(
      {{jumpStart, FlatVertex({0.1, 0, 0}), FlatVertex({3, 0, 0}), FlatVertex({4, 0, 0})}}));
  ASSERT_EQ(TafTrimJumpingEnds(1, list.get()), 0);
  // The start jumped along a short segment; the last segment is 1 long.
  ExpectTracePositionsEqual(TracePositions(list->trace), {{0.1, 0, 0}, {3, 0, 0}, {4, 0, 0}});
}

TEST(TafSideNormals, FromTheToolShape) {
  MillPtr tool = MakeMill(BallSpec(6));
  // Contacts on the ball of radius 3 over the tip at the origin.
  TracePtr trace(MakeContactTrace({ContactVertex({0, 0, 0}, {-3, 0, 3}, kUp, {0, 0, 0}, {1, 0, 0})}));
  // The vertex starts with a normal on each side that is wrong for its contact. The results point
  // from the contact to the ball's centre at (0, 0, 3): along +x from (-3, 0, 3) and straight up
  // from the tip.
  ASSERT_EQ(TafSideNormals(tool.get(), trace.get()), 0);
  const TRACEVERTEX_t v = TraceVertices(trace.get()).front();
  ExpectPointNear(v.vectorA, {1, 0, 0}, 1e-12);
  ExpectPointNear(v.vectorB, kUp, 1e-12);
}

// ---- Slope runs -----------------------------------------------------------------------

// Climbs at 45 degrees to x = 2, runs level to x = 5, climbs again to x = 7.
std::vector<POINT3_t> ClimbLevelClimb() {
  return {{0, 0, 0}, {1, 0, 1}, {2, 0, 2}, {3, 0, 2}, {4, 0, 2}, {5, 0, 2}, {6, 0, 3}, {7, 0, 4}};
}

// Holds copies of the positions, so the runs stay valid after the lists they came from are freed
// at the end of SlopeRuns.
struct Runs {
  std::vector<std::vector<POINT3_t>> steep, flat;
};

Runs SlopeRuns(const std::vector<POINT3_t>& points, double extension, double minSteep, double minFlat) {
  MillPtr tool = MakeMill(BallSpec(6));
  TraceListPtr list(ListOfContactTraces({FlatPath(points)}));
  TRACELISTNODE_t* steep = nullptr;
  TRACELISTNODE_t* flat = nullptr;
  // The slope limit is fixed at 30 degrees, so the 45-degree stretches of the test paths count as
  // steep and the level ones as flat.
  EXPECT_EQ(TafSlopeRuns(30, tool.get(), extension, minSteep, minFlat, list.get(), &steep, &flat), 0);
  TraceListPtr ownSteep(steep), ownFlat(flat);
  Runs runs;
  for (TRACE_t* t : TraceListTraces(steep)) runs.steep.push_back(TracePositions(t));
  for (TRACE_t* t : TraceListTraces(flat)) runs.flat.push_back(TracePositions(t));
  return runs;
}

void ExpectRuns(const std::vector<std::vector<POINT3_t>>& got, const std::vector<std::vector<POINT3_t>>& expected,
                const char* what) {
  // The ASSERT leaves only this helper, which stops it from indexing past the shorter list; the
  // calling test goes on.
  ASSERT_EQ(got.size(), expected.size()) << what;
  for (size_t k = 0; k < got.size(); ++k) {
    SCOPED_TRACE(what);
    ExpectTracePositionsEqual(got[k], expected[k], 1e-12);
  }
}

TEST(TafSlopeRuns, CutsClimbLevelClimbIntoThreeRuns) {
  const std::vector<POINT3_t> p = ClimbLevelClimb();
  const Runs runs = SlopeRuns(p, 0, 0, 0);
  // The vertices at a change of slope, p[2] and p[5], belong to the runs on both sides, so
  // neighbouring runs meet without a gap.
  ExpectRuns(runs.steep, {{p[0], p[1], p[2]}, {p[5], p[6], p[7]}}, "steep");
  ExpectRuns(runs.flat, {{p[2], p[3], p[4], p[5]}}, "flat");
}

TEST(TafSlopeRuns, ShortRunsMergeIntoTheNextAndTurnsCutLongSteepRuns) {
  struct Case {
    const char* name;
    std::vector<POINT3_t> points;
    double minSteep, minFlat;
    std::vector<std::vector<POINT3_t>> steep, flat;
  };
  const POINT3_t a{0, 0, 0}, b{1, 0, 1}, c{2, 0, 2}, d{3, 0, 2}, e{4, 0, 2}, f{5, 0, 3}, g{6, 0, 4};
  const POINT3_t up{1, 0, 1}, top{2, 0, 2}, down{3, 0, 1}, bottom{4, 0, 0};
  // A flat run that is too short is given to the run after it, not the one before: a, b, c stays a
  // run of its own and c to g becomes the second. In the rise and fall the whole path is steep,
  // 5.66 long, so it is cut at the top for a minimum of 2 but left in one piece for 6.
  const Case cases[] = {
      // A level stretch of 2 below the minimum flat length of 5 joins the
      // steep run that follows it.
      {"short level stretch", {a, b, c, d, e, f, g}, 0, 5, {{a, b, c}, {c, d, e, f, g}}, {}},
      {"rise and fall longer than the minimum", {a, up, top, down, bottom}, 2, 0,
       {{a, up, top}, {top, down, bottom}}, {}},
      // The run length counts the segments that turn: 4 x 1.41 is not above 6.
      {"rise and fall not longer than the minimum", {a, up, top, down, bottom}, 6, 0,
       {{a, up, top, down, bottom}}, {}},
  };
  for (const Case& cs : cases) {
    const Runs runs = SlopeRuns(cs.points, 0, cs.minSteep, cs.minFlat);
    ExpectRuns(runs.steep, cs.steep, cs.name);
    ExpectRuns(runs.flat, cs.flat, cs.name);
  }
}

TEST(TafSlopeRuns, RunsExtendAlongTheSourceButNotPastItsEnds) {
  const std::vector<POINT3_t> p = ClimbLevelClimb();
  // The extension of 0.5 is measured along the path. On the level it moves 0.5 in x, but on a
  // 45-degree stretch it moves 0.354 in both x and z.
  const double s = 0.5 / std::sqrt(2.0);
  {
    const Runs runs = SlopeRuns(p, 0.5, 0, 0);
    // The first run starts at the trace's start and the last ends at its
    // end: neither is extended there.
    ExpectRuns(runs.steep, {{p[0], p[1], p[2], {2.5, 0, 2}}, {{4.5, 0, 2}, p[5], p[6], p[7]}}, "steep");
    // Extended runs overlap their neighbours: the flat run reaches back down the first climb and
    // up the second, while the steep runs reach onto the level.
    ExpectRuns(runs.flat, {{{2 - s, 0, 2 - s}, p[2], p[3], p[4], p[5], {5 + s, 0, 2 + s}}}, "flat");
  }
  {
    // An extension longer than the rest of the source stops at its ends
    // (minimum lengths below 1e-6 would be twice the extension).
    const Runs runs = SlopeRuns(p, 20, 0.5, 0.5);
    // The whole source is 8.66 long, so an extension of 20 makes the flat run equal to it. With
    // minimum lengths of 0 the limit would become 40 and the runs, 2.83 and 3 long, would count as
    // too short.
    ExpectRuns(runs.flat, {p}, "flat");
  }
}

TEST(TafSlopeRuns, OneVertexTracesAreFreedNullNodesRefused) {
  MillPtr tool = MakeMill(BallSpec(6));
  TraceListPtr list(ListOfContactTraces({FlatPath({{0, 0, 0}})}));
  TRACELISTNODE_t* steep = nullptr;
  TRACELISTNODE_t* flat = nullptr;
  EXPECT_EQ(TafSlopeRuns(30, tool.get(), 0, 0, 0, list.get(), &steep, &flat), 0);
  // The list node stays in place with its trace pointer set to null, so code that walks the list
  // afterwards has to expect nodes without a trace.
  EXPECT_EQ(list->trace, nullptr);
  EXPECT_EQ(steep, nullptr);
  EXPECT_EQ(flat, nullptr);
  ScopedErrorRecorder errors;
  EXPECT_EQ(TafSlopeRuns(30, tool.get(), 0, 0, 0, nullptr, &steep, &flat), ERR_BAD_ARGUMENT);
  EXPECT_EQ(errors.Codes(), std::vector<int32_t>{ERR_BAD_ARGUMENT});
}

TEST(TafSplitTracesBySlope, KeepsTheFlatRunsOnly) {
  MillPtr tool = MakeMill(BallSpec(6));
  const std::vector<POINT3_t> p = ClimbLevelClimb();
  TRACELISTNODE_t* list = ListOfContactTraces({FlatPath(p), FlatPath({{0, 0, 0}, {0, 0, 5}})});
  ASSERT_EQ(TafSplitTracesBySlope(30, tool.get(), &list), 0);
  // The call replaces the caller's list with the runs it keeps, so the owner takes the pointer
  // only afterwards. The vertical trace has no flat run and adds nothing to the result.
  TraceListPtr owner(list);
  ASSERT_EQ(TraceListCount(list), 1);
  ExpectTracePositionsEqual(TracePositions(list->trace), {p[2], p[3], p[4], p[5]});
}

TEST(TafFilterTracesByLength, ShortPiecesJoinTheOtherKindOrGoToTheShortList) {
  MillPtr tool = MakeMill(BallSpec(6));
  const double t = 0.1;
  // The offset in x and z of a 45-degree piece that is 0.3 long, that is 3 t.
  const double r = 0.3 / std::sqrt(2.0);
  // A long flat stretch then a steep one of 0.71 (between 5 t and the
  // minimum steep length 2) that starts where the flat one ends; a steep
  // piece of 3 t alone; a steep piece of 0.71 alone.
  TRACELISTNODE_t* input = ListOfContactTraces({
      FlatPath({{0, 0, 0}, {3, 0, 0}, {3.5, 0, 0.5}}),
      FlatPath({{10, 0, 0}, {10 + r, 0, r}}),
      FlatPath({{20, 0, 0}, {20.5, 0, 0.5}}),
  });
  TRACELISTNODE_t* steep = nullptr;
  TRACELISTNODE_t* flat = nullptr;
  TRACELISTNODE_t* shortPieces = nullptr;
  ASSERT_EQ(TafFilterTracesByLength(t, tool.get(), 30, 2, 1, 0, &input, &steep, &flat, &shortPieces), 0);
  TraceListPtr ownSteep(steep), ownFlat(flat), ownShort(shortPieces);
  // The input list is used up and its pointer cleared, which is why it has no owner here; the
  // pieces now belong to the three result lists.
  EXPECT_EQ(input, nullptr);
  ASSERT_EQ(TraceListCount(flat), 1);
  ExpectTracePositionsEqual(TracePositions(flat->trace), {{0, 0, 0}, {3, 0, 0}, {3.5, 0, 0.5}});
  ASSERT_EQ(TraceListCount(steep), 1);
  // The 3 t piece stays in the steep list although it is the shortest of the three. The piece of
  // 0.71 goes to the short list when it stands alone, but joins the flat trace when it touches
  // one.
  ExpectTracePositionsEqual(TracePositions(steep->trace), {{10, 0, 0}, {10 + r, 0, r}}, 1e-12);
  ASSERT_EQ(TraceListCount(shortPieces), 1);
  ExpectTracePositionsEqual(TracePositions(shortPieces->trace), {{20, 0, 0}, {20.5, 0, 0.5}});
}

}  // namespace
