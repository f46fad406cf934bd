#include "tahflatlink.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dropsurface_fixture.h"
#include "proj.h"
#include "proj_fixture.h"
#include "region_fixture.h"
#include "ring.h"
#include "tah.h"
#include "trace.h"
#include "trace_fixture.h"
#include "tracemeasure.h"
#include "tracenest.h"
#include "zlevel_fixture.h"

namespace {

constexpr double kTol = 0.01;  // inside and outside tolerance of the rigs

struct LinkHolder {
  TRACELISTNODE_t* link = nullptr;
  ~LinkHolder() { TraceListFree(&link); }
};

}  // namespace

// Links between pass ends over a boss of height 10 (ball of radius 2): none
// when the ends coincide or lie more than a tool diameter apart, a vertical
// line when they lie over one another, otherwise the tool's path along the
// part, never below the lower end and nowhere below the brute-force
// drop-cutter height by more than 2 x the tolerance sum; a link to a
// higher pass runs from the higher end.
TEST(TahBuildLevelLinkTest, VerticalFollowingOrNone) {
  const std::vector<std::vector<Triangle>> part = {BossTriangles(10, 30, 10)};
  ScanRig rig(part, BallSpec(4), kTol);
  DropPart brute(part);
  const double gap = kTol;
  struct Case {
    const char* name;
    POINT3_t p;  // end of a
    POINT3_t q;  // start of b
    int32_t vertices;  // -1: none; 0: following the part (checked below)
  };
  const std::vector<Case> cases = {
      {"coincident", {-15, 0, 0}, {-15, 0.005, 0.005}, -1},
      {"one above the other", {-15, 0, 0}, {-15, 0.005, 3}, 2},
      {"farther than the diameter", {-15, 0, 0}, {-15, 4.5, 0}, -1},
      {"along the floor", {-15, 0, 0}, {-15, 3.5, 0}, 0},
      {"up over the boss edge", {-13, 0, 0}, {-10, 0.5, 10}, 0},
      {"down from the boss edge", {-10, 0.5, 10}, {-13, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    ScopedTraces traces;
    TRACE_t* a = traces.Make({{-30, -20, c.p.z}, c.p});
    TRACE_t* b = traces.Make({c.q, {-30, 20, c.q.z}});
    LinkHolder holder;
    ASSERT_EQ(TahBuildLevelLink(gap, rig.Positions(), rig.Projector(), a, b, &holder.link), 0) << c.name;
    if (c.vertices < 0) {
      EXPECT_EQ(holder.link, nullptr) << c.name;
      continue;
    }
    ASSERT_NE(holder.link, nullptr) << c.name;
    EXPECT_EQ(holder.link->tag, 102) << c.name;
    const std::vector<POINT3_t> v = TracePositions(holder.link->trace);
    if (c.vertices > 0) {
      EXPECT_EQ(static_cast<int32_t>(v.size()), c.vertices) << c.name;
    }
    const bool reversed = c.vertices == 0 && c.q.z > c.p.z;
    const POINT3_t& low = c.q.z > c.p.z ? c.p : c.q;
    ExpectPointNear(v.front(), reversed ? c.q : c.p, 1e-9, c.name);
    ExpectPointNear(v.back(), reversed ? c.p : c.q, 1e-9, c.name);
    for (const POINT3_t& x : v) {
      EXPECT_GE(x.z, low.z - 1e-12) << c.name;
      if (c.vertices == 0) {
        const double drop = brute.BruteDrop(*rig.Context()->tool, x.x, x.y);
        EXPECT_GE(x.z, drop - 2 * (kTol + kTol)) << c.name << " at " << x.x << " " << x.y;
      }
    }
  }
  LinkHolder holder;
  ScopedTraces traces;
  TRACE_t* a = traces.Make({{-30, 0, 0}, {-15, 0, 0}});
  TRACE_t* b = traces.Make({{-15, 3, 0}, {-30, 3, 0}});
  ASSERT_EQ(TahBuildLevelLink(gap, rig.Positions(), nullptr, a, b, &holder.link), 0);
  EXPECT_EQ(holder.link, nullptr) << "no projector";
  ASSERT_EQ(TahBuildLevelLink(gap, rig.Positions(), rig.Projector(), nullptr, b, &holder.link), 0);
  EXPECT_EQ(holder.link, nullptr) << "no trace";
  EXPECT_EQ(TahBuildLevelLink(gap, rig.Positions(), rig.Projector(), a, b, nullptr), -2);
}

// The point at a fraction: repeated vertices are passed over (no NaN at
// fraction 0), arcs are followed, a trace of no length gives -3.
TEST(TahTracePointAtFractionTest, RepeatedVerticesAndNoLength) {
  ScopedTraces traces;
  TRACE_t* repeated = traces.Make({{0, 0, 0}, {0, 0, 0}, {10, 0, 0}, {10, 0, 0}, {10, 10, 0}});
  struct Case {
    double fraction;
    POINT3_t point;
    POINT3_t direction;
  };
  const std::vector<Case> cases = {
      {0, {0, 0, 0}, {10, 0, 0}},
      {0.25, {5, 0, 0}, {10, 0, 0}},
      {0.75, {10, 5, 0}, {0, 10, 0}},
      {1, {10, 10, 0}, {0, 10, 0}},
  };
  for (const Case& c : cases) {
    POINT3_t point{};
    POINT3_t direction{};
    ASSERT_EQ(TahTracePointAtFraction(repeated, c.fraction, &point, &direction), 0) << c.fraction;
    ExpectPointNear(point, c.point, 1e-12, "point");
    ExpectPointNear(direction, c.direction, 1e-12, "direction");
  }
  POINT3_t point{};
  TRACE_t* still = traces.Make({{1, 1, 1}, {1, 1, 1}});
  EXPECT_EQ(TahTracePointAtFraction(still, 0, &point, nullptr), -3);
  EXPECT_EQ(TahTracePointAtFraction(nullptr, 0, &point, nullptr), -2);
}

// Contours probed across at five points over a boss whose top is the flat
// at 10: the rim contour (tool on the flat on one side) is kept, one over
// the plate away from the boss is not at the level, a contour of no length
// fails its probe; TahKeepFlatTraces keeps the rim contour only.
TEST(TahTraceLiesOnFlatTest, RimKeptOthersDropped) {
  ScanRig rig({BossTriangles(10, 30, 10)}, BallSpec(4), kTol);
  ScopedTraces traces;
  TRACE_t* rim = traces.Make({{10, -5, 10}, {10, 5, 10}});
  TRACE_t* away = traces.Make({{20, -5, 10}, {20, 5, 10}});
  TRACE_t* point = traces.Make({{0, 0, 10}, {0, 0, 10}});
  const double h = 0.5;
  EXPECT_EQ(TahTraceLiesOnFlat(h, 10, rig.Positions(), rig.Projector(), rim), 1);
  EXPECT_EQ(TahTraceLiesOnFlat(h, 10, rig.Positions(), rig.Projector(), away), 0);
  EXPECT_EQ(TahTraceLiesOnFlat(h, 10, rig.Positions(), rig.Projector(), point), 0);
  EXPECT_EQ(TahTraceLiesOnFlat(h, 10, rig.Positions(), nullptr, rim), 0);

  TRACE_t* rimCopy = nullptr;
  TRACE_t* awayCopy = nullptr;
  ASSERT_EQ(TraceCopy(rim, &rimCopy), 0);
  ASSERT_EQ(TraceCopy(away, &awayCopy), 0);
  TRACELISTNODE_t* list = TraceListFromTraces({awayCopy, rimCopy});
  EXPECT_EQ(TahKeepFlatTraces(h, 10, rig.Positions(), rig.Projector(), &list), 0);
  ASSERT_EQ(TraceListCount(list), 1);
  EXPECT_EQ(list->trace, rimCopy);
  TraceListFree(&list);
}

namespace {

struct LevelHolder {
  ZLEVEL_t* list = nullptr;
  ~LevelHolder() { TahLevelListFree(&list); }
  ZLEVEL_t* Add(double z, const std::vector<TRACE_t*>& traces) {
    ZLEVEL_t* level = nullptr;
    EXPECT_EQ(TahLevelCreate(z, &level), 0);
    level->boundaries = traces.empty() ? nullptr : TraceListFromTraces(traces);
    TahLevelListAppend(level, &list);
    return level;
  }
};

double AreaOf(const TRACE_t* trace) {
  double area = 0;
  EXPECT_EQ(TraceArea(trace, &area), 0);
  return std::fabs(area);
}

}  // namespace

// Closing flat contours against a 10 x 10 boundary with cell 0.5: an open
// contour ending 0.5 inside the boundary at both ends is extended, cut at
// the boundary (the overhang dropped) and closed through one half of the
// boundary into a loop of half the square; a level whose contours are all
// closed is left as it is; loops of boundary only are not added.
TEST(TahCloseFlatRegionsTest, OpenContourClosedThroughTheBoundary) {
  TRACENEST_t* containment = nullptr;
  ASSERT_EQ(TraceNestCreate(RectangleTrace(0, 0, 10, 10, true, 0), &containment), 0);
  LevelHolder levels;
  ZLEVEL_t* open = levels.Add(2, {TraceFromPoints({{5, 0.5, 2}, {5, 9.5, 2}})});
  ZLEVEL_t* closed = levels.Add(1, {RectangleTrace(2, 2, 4, 4, true, 1)});
  const TRACE_t* closedLoop = closed->boundaries->trace;
  ASSERT_EQ(TahCloseFlatRegions(0, 0.5, containment, levels.list), 0);
  ASSERT_EQ(TraceListCount(open->boundaries), 1);
  const TRACE_t* loop = open->boundaries->trace;
  EXPECT_EQ(TraceIsClosedXY(loop), 1);
  EXPECT_NEAR(AreaOf(loop), 50, 1e-6);
  for (const POINT3_t& p : TracePositions(loop)) {
    EXPECT_GE(p.y, -1e-9) << "no overhang";
    EXPECT_LE(p.y, 10 + 1e-9) << "no overhang";
    EXPECT_NEAR(p.z, 2, 1e-9);
  }
  ASSERT_EQ(TraceListCount(closed->boundaries), 1);
  EXPECT_EQ(closed->boundaries->trace, closedLoop);
  EXPECT_EQ(TahCloseFlatRegions(0, 0.5, nullptr, levels.list), 0);
  EXPECT_EQ(TahCloseFlatRegions(0, 0.5, containment, nullptr), 0);
  TraceTreeFree(&containment);
}

// The uncalled helpers: the largest closed trace of a list (consumed), -1
// when none is closed; the middle of a trace in a nest.
TEST(TahFlatHelpersTest, LargestClosedAndMiddleInNest) {
  TRACELISTNODE_t* list = TraceListFromTraces({RectangleTrace(0, 0, 2, 2, true), TraceFromPoints({{0, 0, 0}, {9, 9, 0}}),
                                               RectangleTrace(0, 0, 3, 3, true), RectangleTrace(5, 5, 8, 8, false)});
  TRACE_t* largest = nullptr;
  ASSERT_EQ(TahTakeLargestClosed(&list, &largest), 0);
  EXPECT_EQ(list, nullptr);
  EXPECT_NEAR(AreaOf(largest), 9, 1e-12);
  EXPECT_EQ(TracePositions(largest).front().x, 0) << "the first of equal areas";
  RingFree(&largest);
  list = TraceListFromTraces({TraceFromPoints({{0, 0, 0}, {9, 9, 0}})});
  EXPECT_EQ(TahTakeLargestClosed(&list, &largest), -1);
  EXPECT_EQ(list, nullptr);

  TRACENEST_t* nest = nullptr;
  ASSERT_EQ(TraceNestCreate(RectangleTrace(0, 0, 10, 10, true), &nest), 0);
  ScopedTraces traces;
  struct Case {
    const char* name;
    TRACE_t* trace;
    int32_t inside;
  };
  const std::vector<Case> cases = {
      {"inside", traces.Make({{1, 1, 0}, {9, 1, 0}}), 1},
      {"ends outside, middle inside", traces.Make({{-5, 5, 0}, {15, 5, 0}}), 1},
      {"outside", traces.Make({{11, 1, 0}, {19, 1, 0}}), 0},
  };
  for (const Case& c : cases) {
    int32_t inside = -1;
    ASSERT_EQ(TahTraceMiddleInNest(c.trace, nest, &inside), 0) << c.name;
    EXPECT_EQ(inside, c.inside) << c.name;
  }
  TraceTreeFree(&nest);
}

// Splitting by cutters: a trace crossing a cutter is cut there and its
// pieces in the nest kept, with the cutter's pieces at that crossing; with
// nothing kept the traces become the cutters. The cutter list ends empty;
// no nest or no cutters give -2.
TEST(TahSplitByCuttersTest, PiecesInTheNestAndCutters) {
  TRACENEST_t* nest = nullptr;
  ASSERT_EQ(TraceNestCreate(RectangleTrace(0, 0, 10, 10, true), &nest), 0);
  struct Case {
    const char* name;
    std::vector<POINT3_t> trace;
    size_t pieces;
    bool cuttersBack;  // the result is the cutter list unchanged
  };
  const std::vector<Case> cases = {
      {"crossing", {{1, 5, 0}, {9, 5, 0}}, 4, false},
      {"outside, uncrossed", {{20, 0, 0}, {30, 0, 0}}, 1, true},
  };
  for (const Case& c : cases) {
    TRACELISTNODE_t* cutters = TraceListFromTraces({TraceFromPoints({{5, 1, 0}, {5, 9, 0}})});
    TRACELISTNODE_t* traces = TraceListFromTraces({TraceFromPoints(c.trace)});
    ASSERT_EQ(TahSplitByCutters(nest, &cutters, &traces), 0) << c.name;
    EXPECT_EQ(cutters, nullptr) << c.name;
    EXPECT_EQ(static_cast<size_t>(TraceListCount(traces)), c.pieces) << c.name;
    if (c.cuttersBack) {
      EXPECT_EQ(TracePositions(traces->trace).front().x, 5) << c.name;
    }
    TraceListFree(&traces);
  }
  TRACELISTNODE_t* none = nullptr;
  TRACELISTNODE_t* traces = nullptr;
  EXPECT_EQ(TahSplitByCutters(nest, &none, &traces), -2);
  EXPECT_EQ(TahSplitByCutters(nullptr, &none, &traces), -2);
  TraceTreeFree(&nest);
}
