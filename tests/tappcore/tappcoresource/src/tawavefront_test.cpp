#include "tawavefront.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

#include "clsmotion.h"
#include "draw_recorder.h"
#include "error_recorder.h"
#include "pocket_meter.h"
#include "region_fixture.h"
#include "ring.h"
#include "trace_fixture.h"
#include "tracebuild.h"
#include "traceclean.h"
#include "tracelocate.h"
#include "tracemeasure.h"
#include "traceoffsetopen.h"
#include "tracerecognise.h"
#include "vroniexport.h"
#include "vroniinterface.h"

namespace {

using pocketmeter::Points;
constexpr double kTol = 0.01;

struct GroupsHolder {
  TRACEGROUP_t* groups = nullptr;
  ~GroupsHolder() { TraceGroupListFree(&groups); }
};

struct ListHolder {
  TRACELISTNODE_t* list = nullptr;
  ~ListHolder() { TraceListFree(&list); }
};

std::vector<TRACELISTNODE_t*> Nodes(TRACELISTNODE_t* list) {
  std::vector<TRACELISTNODE_t*> nodes;
  (void)TraceListForEach(list, [&](TRACELISTNODE_t* node) { nodes.push_back(node); });
  return nodes;
}

std::vector<TRACELISTNODE_t*> AllNodes(TRACEGROUP_t* groups) {
  std::vector<TRACELISTNODE_t*> nodes;
  (void)TraceListForEach(groups, [&](TRACEGROUP_t* group) {
    for (TRACELISTNODE_t* node : Nodes(group->traces)) nodes.push_back(node);
  });
  return nodes;
}

POINT3_t Start(const TRACE_t* trace) {
  POINT3_t p{};
  EXPECT_EQ(TraceGetEnds(0, trace, &p, nullptr), 0);
  return p;
}
POINT3_t End(const TRACE_t* trace) {
  POINT3_t p{};
  EXPECT_EQ(TraceGetEnds(1, trace, &p, nullptr), 0);
  return p;
}

double DistanceXY(const POINT3_t& a, const POINT3_t& b) { return std::hypot(a.x - b.x, a.y - b.y); }

// A circle polygon (counter-clockwise) of many sides, closed.
TRACE_t* CircleTrace(const POINT3_t& c, double radius, int32_t sides = 360) {
  std::vector<POINT3_t> points;
  for (int32_t i = 0; i <= sides; ++i) {
    const double a = 2.0 * std::numbers::pi * (i % sides) / sides;
    points.push_back({c.x + radius * std::cos(a), c.y + radius * std::sin(a), c.z});
  }
  return TraceFromPoints(points);
}

Points CirclePolygon(const POINT3_t& c, double radius) {
  Points points;
  for (int32_t i = 0; i < 720; ++i) {
    const double a = 2.0 * std::numbers::pi * i / 720.0;
    points.push_back({c.x + radius * std::cos(a), c.y + radius * std::sin(a), 0.0});
  }
  return points;
}

// The centres of a walk along the path: each new centre is put into the
// path behind the cursor, which then moves onto it (as the chain walk does).
struct Centre {
  double x, radius, advance;
};
std::vector<Centre> WalkCentres(const TRACELISTNODE_t* walls, TRACE_t* path, double radius, double step) {
  std::vector<Centre> centres;
  RINGNODE_t* cursor = nullptr;
  double advance = 0.0;
  TRACEVERTEX_t vertex{};
  while (TaWavefrontStep(kTol, walls, path, &cursor, radius, step, &advance, &vertex, &radius) == 1) {
    centres.push_back({vertex.x, radius, advance});
    if (centres.size() > 1000) break;
    EXPECT_EQ(RingInsertAfter(cursor, path, &vertex), 0);
    cursor = BsListNext(cursor);
  }
  return centres;
}

const TRACEATTACH_t* FirstAttachment(const TRACE_t* trace) { return trace->attachments; }

}  // namespace

// ---- Steps -----------------------------------------------------------------

// In a channel of parallel walls the radius stays the half width and the
// advance is the walked distance; a centre outside the previous circle is
// taken at once.
TEST(TaWavefrontStep, ParallelChannel) {
  ScopedTraces traces;
  ListHolder walls;
  walls.list = TraceListFromTraces({RectangleTrace(-10, -5, 110, 5, true)});
  const TRACE_t* path = traces.Make({{0, 0, 0}, {50, 0, 0}, {100, 0, 0}});
  struct Case {
    double prevRadius, step, walked;
  };
  const Case cases[] = {{5.0, 2.0, 2.0}, {5.0, 0.5, 0.5}, {1.0, 2.0, 2.0}};
  for (const Case& c : cases) {
    RINGNODE_t* cursor = nullptr;
    double advance = 0.0, radius = 0.0;
    TRACEVERTEX_t vertex{};
    ASSERT_EQ(TaWavefrontStep(kTol, walls.list, path, &cursor, c.prevRadius, c.step, &advance, &vertex, &radius), 1);
    EXPECT_NEAR(radius, 5.0, 1e-9);
    EXPECT_NEAR(vertex.x, c.walked, 1e-9);
    EXPECT_NEAR(advance, 5.0 + c.walked - c.prevRadius, 1e-9);
    EXPECT_EQ(cursor, path->first);
  }
  // Walking on from each new centre, one step-over at a time, to the end.
  TRACE_t* walked = traces.Make({{0, 0, 0}, {50, 0, 0}, {100, 0, 0}});
  const std::vector<Centre> centres = WalkCentres(walls.list, walked, 5.0, 2.0);
  ASSERT_GE(centres.size(), 48u);
  ASSERT_LE(centres.size(), 50u);
  for (size_t i = 0; i < centres.size(); ++i) {
    EXPECT_NEAR(centres[i].x, 2.0 * (i + 1), 1e-9);
    EXPECT_NEAR(centres[i].advance, 2.0, 1e-9);
  }
}

// A channel that narrows to nothing ends the chain before its tip.
TEST(TaWavefrontStep, NarrowingChannelEnds) {
  ScopedTraces traces;
  ListHolder walls;
  walls.list =
      TraceListFromTraces({TraceFromPoints({{-10, -5, 0}, {50, -1e-4, 0}, {50, 1e-4, 0}, {-10, 5, 0}, {-10, -5, 0}})});
  TRACE_t* path = traces.Make({{0, 0, 0}, {50, 0, 0}});
  const std::vector<Centre> centres = WalkCentres(walls.list, path, 5.0 * 50.0 / 60.0, 0.5);
  ASSERT_GT(centres.size(), 3u);
  ASSERT_LT(centres.size(), 1000u);
  for (size_t i = 0; i < centres.size(); ++i) {
    EXPECT_GT(centres[i].radius, 2.0 * kTol);
    EXPECT_LT(centres[i].x, 50.0);
    if (i > 0) {
      EXPECT_GT(centres[i].x, centres[i - 1].x);
    }
  }
}

// ---- Touch points, arcs and mid points ------------------------------------

TEST(TaWavefrontTouch, BothSidesOneSideAndTheCloserOfTwo) {
  ScopedTraces traces;
  ListHolder channel, oneWall, twoOnOneSide;
  channel.list = TraceListFromTraces({RectangleTrace(-10, -5, 110, 5, true)});
  oneWall.list = TraceListFromTraces({TraceFromPoints({{-10, 5, 0}, {110, 5, 0}})});
  twoOnOneSide.list = TraceListFromTraces(
      {TraceFromPoints({{-10, 5.004, 0}, {110, 5.004, 0}}), TraceFromPoints({{-10, 5.001, 0}, {110, 5.001, 0}})});
  const POINT3_t c{10, 0, 0}, t{1, 0, 0};
  WAVETOUCH_t touch{};
  int32_t count = 0;
  EXPECT_EQ(TaWavefrontTouchPoints(kTol, &c, &t, channel.list, 5.0, &touch, &count), 0);
  EXPECT_EQ(count, 2);
  ExpectPointNear(touch.left, {10, 5, 0}, 1e-9);
  ExpectPointNear(touch.right, {10, -5, 0}, 1e-9);
  EXPECT_EQ(TaWavefrontTouchPoints(kTol, &c, &t, oneWall.list, 5.0, &touch, &count), 0);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(TaWavefrontTouchPointsOnce(kTol, &c, &t, twoOnOneSide.list, 5.0, &touch, &count), 0);
  EXPECT_EQ(count, 1);
  ExpectPointNear(touch.left, {10, 5.001, 0}, 1e-9);
  // A wall beyond the first window is found by a widened try.
  const POINT3_t off{10, 0.05, 0};
  EXPECT_EQ(TaWavefrontTouchPointsOnce(kTol, &off, &t, channel.list, 5.0, &touch, &count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(TaWavefrontTouchPoints(kTol, &off, &t, channel.list, 5.0, &touch, &count), 0);
  EXPECT_EQ(count, 2);
  POINT3_t nearest{};
  const POINT3_t ref{100, 100, 0};
  ASSERT_EQ(TaWavefrontNearestTouchPoint(kTol, &ref, &c, channel.list, 5.0, &nearest), 1);
  ExpectPointNear(nearest, {10, 5, 0}, 1e-9);
  EXPECT_EQ(TaWavefrontNearestTouchPoint(kTol, &ref, &c, channel.list, 3.0, &nearest), 0);
  EXPECT_NEAR(TaWavefrontClearance(&c, channel.list), 5.0, 1e-12);
  EXPECT_EQ(TaWavefrontClearance(&c, nullptr), DBL_MAX);
}

// The arc turns by the flag however the touch points are given; the mid
// point lies on the arc in that sense, however long.
TEST(TaWavefrontArc, TurningSenseFollowsTheFlag) {
  const POINT3_t c{0, 0, 0}, t{1, 0, 0};
  const WAVETOUCH_t touch{{0, 5, 0}, {0, -5, 0}};
  for (int32_t clockwise : {0, 1}) {
    ListHolder arc;
    ASSERT_EQ(TaWavefrontArc(clockwise, &c, &t, 5.0, &touch, &arc.list), 0);
    ASSERT_EQ(TraceListCount(arc.list), 1);
    EXPECT_EQ(arc.list->tag, 0);
    const auto points = TracePositions(arc.list->trace);
    ASSERT_EQ(points.size(), 3u);
    ExpectPointNear(points[1], {5, 0, 0});
    ExpectPointNear(points[0], clockwise != 0 ? touch.left : touch.right);
  }
  struct Case {
    int32_t clockwise;
    POINT3_t p1, p2, mid;
    int32_t result;
  };
  const double h = std::sqrt(0.5);
  const Case cases[] = {
      {0, {1, 0, 0}, {0, 1, 0}, {h, h, 0}, 1},
      {1, {1, 0, 0}, {0, 1, 0}, {-h, -h, 0}, 1},
      {0, {0, 1, 0}, {1, 0, 0}, {-h, -h, 0}, 1},
      {1, {1, 0, 0}, {1, 0, 0}, {1, 0, 0}, 0},
  };
  for (const Case& k : cases) {
    POINT3_t mid{};
    EXPECT_EQ(TaWavefrontArcMidPoint(k.clockwise, &c, &k.p1, &k.p2, &mid), k.result);
    ExpectPointNear(mid, k.mid, 1e-12);
  }
}

TEST(TaWavefrontSmallTests, CirclesAndChainStarts) {
  const POINT3_t a{0, 0, 0}, b{1, 0, 0};
  EXPECT_EQ(TaWavefrontCircleNotInside(0.5, &a, 2.0, &b, 4.0), 0);
  EXPECT_EQ(TaWavefrontCircleNotInside(1.5, &a, 2.0, &b, 4.0), 1);
  TRACEGRAPHVERTEX_t vertex{};
  vertex.x = 1;
  ArrayPtr chain;
  ASSERT_EQ(ArrayCreate(sizeof(WAVESTEP_t), 5, 5, OwnedOut(chain)), 0);
  const WAVESTEP_t step{&vertex, 10.0, nullptr, 0.0, nullptr, 0};
  ASSERT_EQ(ArrayAppend(&step, chain.get()), 0);
  void* items[2] = {nullptr, chain.get()};
  const PTRARRAY_t chains{items, 2, 2, 2, 1};
  int32_t inside = 0;
  EXPECT_NEAR(TaWavefrontInsideChainStart(1.0, &a, 2.0, 2, &chains, &inside), 3.0, 1e-12);
  EXPECT_EQ(inside, 1);
  EXPECT_NEAR(TaWavefrontInsideChainStart(1.0, &a, 8.0, 2, &chains, &inside), 9.0, 1e-12);
  EXPECT_EQ(inside, 0);
  EXPECT_EQ(TaWavefrontInsideChainStart(0.25, &a, 8.0, 1, &chains, &inside), 0.25);
  ScopedTraces traces;
  const TRACE_t* line = traces.Make({{0, 0, 0}, {10, 0, 0}});
  const TRACEPOS_t at{const_cast<TRACE_t*>(line), line->first, 4, 0, 0, 0.4};
  EXPECT_NEAR(TaWavefrontLengthTo(line, &at), 4.0, 1e-12);
  EXPECT_EQ(TaWavefrontLengthTo(nullptr, &at), DBL_MAX);
}

// ---- Links -------------------------------------------------------------------

// Lift 0 gives one straight level link of code 133; a feed percent other
// than 0 and 100 rides on it as a shared factor; a lift with room for it
// rises and descends around a raised level part.
TEST(TaWavefrontLinks, LiftLinkFormsAndFeedFactor) {
  const POINT3_t from{0, 0, 0}, to{10, 0, 0}, near{1, 0, 0};
  struct Case {
    double lift, feed;
    const POINT3_t* to;
    size_t nodes;
    double factor;  // 0: no attachment
    double levelZ;
  };
  const Case cases[] = {
      {0.0, 100.0, &to, 1, 0.0, 0.0}, {0.0, 50.0, &to, 1, 0.5, 0.0},    {0.0, 0.0, &to, 1, 0.0, 0.0},
      {1.0, 50.0, &to, 3, 0.5, 1.0},  {1.0, 100.0, &near, 1, 0.0, 0.0}, {0.001, 75.0, &to, 1, 0.75, 0.0},
  };
  const double* shared = nullptr;
  for (const Case& c : cases) {
    ListHolder link;
    ASSERT_EQ(TaWavefrontLiftLink(kTol, c.lift, c.feed, &from, c.to, &link.list), 0);
    const auto nodes = Nodes(link.list);
    ASSERT_EQ(nodes.size(), c.nodes) << c.lift << " " << c.feed;
    const TRACELISTNODE_t* level = nodes[nodes.size() / 2];
    EXPECT_EQ(level->tag, TAWAVEFRONT_RETURN_LINK);
    EXPECT_NEAR(Start(level->trace).z, c.levelZ, 1e-12);
    EXPECT_NEAR(End(level->trace).z, c.levelZ, 1e-12);
    ExpectPointNear(Start(nodes.front()->trace), from, 1e-12);
    ExpectPointNear(End(nodes.back()->trace), *c.to, 1e-12);
    const TRACEATTACH_t* attachment = FirstAttachment(level->trace);
    if (c.factor == 0.0) {
      EXPECT_EQ(attachment, nullptr);
    } else {
      ASSERT_NE(attachment, nullptr);
      EXPECT_EQ(attachment->kind, TRACEATTACH_REFERENCE);
      EXPECT_EQ(*static_cast<const double*>(attachment->data), c.factor);
      if (c.factor == 0.5) {
        if (shared != nullptr) {
          EXPECT_EQ(attachment->data, shared);  // one factor, held once
        }
        shared = static_cast<const double*>(attachment->data);
      }
    }
    for (size_t i = 0; i < nodes.size(); ++i) {
      if (i != nodes.size() / 2) {
        EXPECT_EQ(nodes[i]->tag, 0);
      }
    }
  }
  ScopedErrorRecorder errors;
  EXPECT_EQ(TaWavefrontLiftLink(kTol, 0.0, 100.0, &from, &to, nullptr), -2);
}

// The return path: small arcs of the step-over (half the radius for a
// small circle) around a straight level link, from the arc's end back to
// its start.
TEST(TaWavefrontLinks, ReturnLinkRunsBackToTheArcStart) {
  const POINT3_t c{0, 0, 0}, t{1, 0, 0};
  struct Case {
    double step, radius;
    int32_t clockwise;
  };
  const Case cases[] = {{1.0, 5.0, 0}, {1.0, 5.0, 1}, {3.0, 5.0, 0}};
  for (const Case& k : cases) {
    const POINT3_t left{0, k.radius, 0}, right{0, -k.radius, 0};
    const POINT3_t& start = k.clockwise != 0 ? left : right;
    const POINT3_t& end = k.clockwise != 0 ? right : left;
    ListHolder back;
    ASSERT_EQ(TaWavefrontReturnLink(kTol, k.clockwise, k.step, 0.0, 100.0, &c, &t, &start, &end, k.radius, &back.list),
              0);
    const auto nodes = Nodes(back.list);
    ASSERT_EQ(nodes.size(), 3u);
    EXPECT_EQ(nodes[1]->tag, TAWAVEFRONT_RETURN_LINK);
    ExpectPointNear(Start(nodes[0]->trace), end, 1e-12);
    ExpectPointNear(End(nodes[2]->trace), start, 1e-12);
    const double small = k.radius < 2.0 * k.step ? 0.5 * k.radius : k.step;
    // The level link lies one small radius behind the centre line.
    EXPECT_NEAR(Start(nodes[1]->trace).x, -small, 1e-12);
    EXPECT_NEAR(std::fabs(Start(nodes[1]->trace).y), k.radius - small, 1e-12);
  }
}

// Wall links follow the loop that holds both points, the way that leaves
// towards the target; none across loops or beyond 2.5 step-overs.
TEST(TaWavefrontLinks, WallLinkAlongOneLoop) {
  TRACENEST_t* region = nullptr;
  ASSERT_EQ(TraceNestCreate(RectangleTrace(0, 0, 20, 20, true), &region), 0);
  TRACENEST_t* island = nullptr;
  ASSERT_EQ(TraceNestCreate(RectangleTrace(8, 8, 12, 12, false), &island), 0);
  BsListAppend(island, &region->children);
  struct Case {
    POINT3_t from, to;
    double step;
    bool link;
  };
  const Case cases[] = {
      {{0, 5, 0}, {0, 8, 0}, 2.0, true},    // against the loop's way: the backward piece
      {{0, 8, 0}, {0, 5, 0}, 2.0, true},    // along it
      {{1, 19, 0}, {0, 16, 0}, 2.0, true},  // round the corner
      {{0, 5, 0}, {0, 12, 0}, 2.0, false},  // beyond 2.5 step-overs
      {{0, 9, 0}, {8, 9, 0}, 4.0, false},   // two loops
  };
  for (const Case& c : cases) {
    ListHolder link;
    ASSERT_EQ(TaWavefrontWallLink(c.step, &c.from, &c.to, region, &link.list), 0);
    ASSERT_EQ(link.list != nullptr, c.link) << c.from.x << "," << c.from.y;
    if (!c.link) continue;
    ExpectPointNear(Start(link.list->trace), c.from, 1.1, "start");
    ExpectPointNear(End(link.list->trace), c.to, 1.1, "end");
    double length = 0.0;
    ASSERT_EQ(TraceLength(link.list->trace, &length), 0);
    EXPECT_LT(length, 6.0);
  }
  TraceNestListFree(&region);
}

// Pieces of a loop keep its arcs; a backward piece whose ends lie on one
// arc runs along that arc between them.
TEST(TaWavefrontLinks, TraceBetweenKeepsArcs) {
  ScopedTraces traces;
  TRACE_t* circle = nullptr;
  const POINT3_t c{0, 0, 0}, dir{1, 0, 0}, up{0, 0, 1};
  ASSERT_EQ(TraceCreateCircle(&c, 5.0, &dir, &up, &circle), 0);
  traces.Add(circle);
  const auto at = [&](double t) {
    const double a = 2.0 * std::numbers::pi * t;
    return TRACEPOS_t{circle, circle->first, 5 * std::cos(a), 5 * std::sin(a), 0, t};
  };
  const TRACEPOS_t a = at(0.25), b = at(0.5);
  struct Case {
    int32_t forward;
    const TRACEPOS_t* from;
    const TRACEPOS_t* to;
    double length;
  };
  const double quarter = 0.5 * std::numbers::pi * 5.0;
  const Case cases[] = {
      {1, &a, &b, quarter}, {0, &b, &a, quarter}, {1, &b, &a, 3.0 * quarter}, {0, &a, &b, 3.0 * quarter}};
  for (const Case& k : cases) {
    TRACE_t* piece = nullptr;
    ASSERT_EQ(TaWavefrontTraceBetween(k.forward, circle, k.from, k.to, &piece), 0);
    traces.Add(piece);
    ExpectPointNear(Start(piece), {k.from->x, k.from->y, 0}, 1e-9);
    ExpectPointNear(End(piece), {k.to->x, k.to->y, 0}, 1e-9);
    for (const POINT3_t& p : pocketmeter::PolylineOf(piece, 0.05, 0.001)) EXPECT_NEAR(std::hypot(p.x, p.y), 5.0, 1e-9);
    double length = 0.0;
    ASSERT_EQ(TraceLength(piece, &length), 0);
    EXPECT_NEAR(length, k.length, 1e-6) << k.forward;
  }
  TRACE_t* none = nullptr;
  ScopedErrorRecorder errors;
  EXPECT_EQ(TaWavefrontTraceBetween(1, nullptr, &a, &b, &none), -2);
}

// Arc links: two small arcs and a line, or the simpler forms the turns allow.
TEST(TaWavefrontLinks, ArcLinksJoinThePasses) {
  const POINT3_t pEnd{0, 5, 0}, pCentre{0, 0, 0}, nStart{2, -5, 0}, nCentre{2, 0, 0};
  for (int32_t clockwise : {0, 1}) {
    ListHolder link, circleLink;
    ASSERT_EQ(TaWavefrontArcLink(clockwise, 1.0, &pEnd, &pCentre, 5.0, &nStart, &nCentre, 5.0, &link.list), 0);
    ASSERT_EQ(TaWavefrontCircleArcLink(clockwise, 1.0, &pEnd, &pCentre, 5.0, &nStart, &nCentre, 5.0, &circleLink.list),
              0);
    for (TRACELISTNODE_t* list : {link.list, circleLink.list}) {
      if (list == nullptr) continue;
      ExpectPointNear(Start(list->trace), pEnd, 1e-12);
    }
  }
  ListHolder whole;
  ASSERT_EQ(TaWavefrontCircleLinkChoose(0, 1.0, &pEnd, &pCentre, 5.0, 0, &nStart, &nCentre, 5.0, 0, &whole.list), 0);
  const auto nodes = Nodes(whole.list);
  ASSERT_EQ(nodes.size(), 2u);
  // The closing circle lies on the next circle.
  for (const POINT3_t& p : pocketmeter::PolylineOf(nodes[1]->trace, 0.1, 0.001)) {
    EXPECT_NEAR(DistanceXY(p, nCentre), 5.0, 1e-9);
  }
  ListHolder none;
  ASSERT_EQ(TaWavefrontLinkAndCircle(0, 1.0, &pEnd, &pCentre, 5.0, 0, &nCentre, 5.0, 2, &none.list), 0);
  EXPECT_EQ(none.list, nullptr);
}

// Moves meeting within 5 x tol with the same code join one trace, with
// another code one group; far apart a new group. Attachments move to the
// copies.
TEST(TaWavefrontLinks, AppendPassesGroupsByEndsAndCodes) {
  GroupsHolder out;
  ScopedTraces traces;
  ListHolder list;
  list.list = TraceListFromTraces({TraceFromPoints({{0, 0, 0}, {1, 0, 0}}), TraceFromPoints({{1.03, 0, 0}, {2, 0, 0}}),
                                   TraceFromPoints({{2, 0, 0}, {3, 0, 0}}), TraceFromPoints({{9, 0, 0}, {10, 0, 0}})});
  auto nodes = Nodes(list.list);
  nodes[2]->tag = TAWAVEFRONT_RETURN_LINK;
  static double factor = 0.5;
  ASSERT_EQ(TraceAttach(nodes[2]->trace, TRACEATTACH_REFERENCE, &factor), 0);
  ASSERT_EQ(TaWavefrontAppendPasses(kTol, list.list, &out.groups), 0);
  ASSERT_EQ(BsListCount(out.groups), 2);
  const auto first = Nodes(out.groups->traces);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(TracePositions(first[0]->trace).size(), 4u);
  EXPECT_EQ(first[1]->tag, TAWAVEFRONT_RETURN_LINK);
  ASSERT_NE(first[1]->trace->attachments, nullptr);
  EXPECT_EQ(first[1]->trace->attachments->data, &factor);
  EXPECT_EQ(nodes[2]->trace->attachments, nullptr);
  // The source list is not consumed.
  EXPECT_EQ(TraceListCount(list.list), 4);
  ScopedErrorRecorder errors;
  EXPECT_EQ(TaWavefrontAppendPasses(kTol, list.list, nullptr), -2);
}

// ---- Circular regions and entries ---------------------------------------------

// A circle hardly wider than the step-over, or narrower, is cleared from
// half its radius out; only a circle of a channel end's size gets nothing.
TEST(TaWavefrontCircle, SmallCirclesAreCleared) {
  const double step = 2.4;
  struct Case {
    double radius;
    bool passes;
  };
  const Case cases[] = {{0.015, false},      {0.5, true},         {step, true},
                        {step + 1e-7, true}, {step + 0.02, true}, {10.0, true}};
  const POINT3_t c{3, 4, 0};
  for (const Case& k : cases) {
    ScopedTraces traces;
    const TRACE_t* circle = traces.Add(CircleTrace(c, k.radius));
    GroupsHolder out;
    ASSERT_EQ(TaWavefrontCircleRegion(kTol, 0, -2.0, step, nullptr, nullptr, circle, &out.groups), 0) << k.radius;
    const auto nodes = AllNodes(out.groups);
    if (!k.passes) {
      EXPECT_TRUE(nodes.empty()) << k.radius;
      continue;
    }
    ASSERT_EQ(nodes.size(), 2u) << k.radius;
    EXPECT_EQ(nodes[0]->tag, CLS_MOTION_DEPARTURE_119);
    EXPECT_EQ(nodes[1]->tag, 0);
    const TRACEATTACH_t* entry = FirstAttachment(nodes[0]->trace);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->kind, TRACEATTACH_TRACE);
    EXPECT_NE(entry->data, nullptr);
    std::vector<Points> moves;
    for (const TRACELISTNODE_t* node : nodes) {
      moves.push_back(pocketmeter::PolylineOf(node->trace, 0.05, 0.001));
      for (const POINT3_t& p : moves.back()) {
        EXPECT_EQ(p.z, -2.0);
        EXPECT_LE(DistanceXY(p, c), k.radius + kTol);
      }
    }
    // A tool whose diameter is 2.5 step-overs leaves nothing in the circle
    // widened by its radius.
    const double tool = 1.25 * step;
    const pocketmeter::Result meter = pocketmeter::MeasureUncut({CirclePolygon(c, k.radius + tool)}, moves, tool, 0.05);
    EXPECT_LE(meter.widestBlob, 0.1) << k.radius << " at " << meter.widestAt.x << "," << meter.widestAt.y;
  }
  GroupsHolder out;
  ASSERT_EQ(TaWavefrontCircleRegion(kTol, 0, 0.0, step, nullptr, nullptr, nullptr, &out.groups), 0);
  ScopedTraces traces;
  const TRACE_t* square = traces.Add(RectangleTrace(0, 0, 10, 10, true));
  ASSERT_EQ(TaWavefrontCircleRegion(kTol, 0, 0.0, step, nullptr, nullptr, square, &out.groups), 0);
  EXPECT_EQ(out.groups, nullptr);
}

// The entry value sizes the entry circle; a value not above tol leaves the
// attachment without a circle.
TEST(TaWavefrontCircle, EntryCircleFromTheEntryValue) {
  ScopedTraces traces;
  const POINT3_t c{0, 0, 0};
  const TRACE_t* circle = traces.Add(CircleTrace(c, 10.0));
  struct Case {
    double value;
    bool circle;
  };
  for (const Case& k : {Case{1.5, true}, Case{kTol, false}, Case{0.0, false}}) {
    GroupsHolder out;
    ASSERT_EQ(TaWavefrontCircleRegion(kTol, 1, 0.0, 2.0, &k.value, nullptr, circle, &out.groups), 0);
    const TRACEATTACH_t* entry = FirstAttachment(AllNodes(out.groups)[0]->trace);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->data != nullptr, k.circle) << k.value;
    if (k.circle) {
      for (const POINT3_t& p : TracePositions(static_cast<const TRACE_t*>(entry->data))) {
        EXPECT_NEAR(std::hypot(p.x, p.y), k.value, 1e-9);
      }
    }
  }
}

// An entry point within one step-over of the centre: circle, line, spiral,
// circle; farther: a slot first; outside the circle or too near its wall:
// the plain circular passes.
TEST(TaWavefrontCircle, EntryPointsOfACircle) {
  const double step = 2.0;
  ScopedTraces traces;
  const POINT3_t c{0, 0, 0};
  const TRACE_t* circle = traces.Add(CircleTrace(c, 10.0));
  struct Case {
    POINT3_t entry;
    int32_t made;
    int32_t firstCode;
    size_t minimumMoves;
  };
  const Case cases[] = {
      {{1, 0, 0}, 1, 0, 4},
      {{5, 0, 0}, 1, 0, 4},
      {{9, 0, 0}, 0, 0, 0},   // too near the wall: no room for the slot
      {{20, 0, 0}, 0, 0, 0},  // outside
  };
  for (const Case& k : cases) {
    ListHolder entries;
    entries.list = TraceListFromTraces({TraceFromPoints({k.entry, {k.entry.x + 1, 0, 0}})});
    GroupsHolder out;
    int32_t made = -1;
    ASSERT_EQ(TaWavefrontCircleEntry(kTol, 0, 0.0, step, nullptr, entries.list, circle, &made, &out.groups), 0);
    EXPECT_EQ(made, k.made) << k.entry.x;
    const auto nodes = AllNodes(out.groups);
    if (k.made == 0) {
      EXPECT_TRUE(nodes.empty());
      GroupsHolder plain;
      ASSERT_EQ(TaWavefrontCircleRegion(kTol, 0, 0.0, step, nullptr, entries.list, circle, &plain.groups), 0);
      EXPECT_EQ(AllNodes(plain.groups)[0]->tag, CLS_MOTION_DEPARTURE_119);
      continue;
    }
    ASSERT_GE(nodes.size(), k.minimumMoves);
    ExpectPointNear(Start(nodes[0]->trace), k.entry, 2.0 * step + kTol, "begins at the entry point");
    std::vector<Points> moves;
    bool spiral = false;
    for (const TRACELISTNODE_t* node : nodes) {
      spiral = spiral || node->tag == CLS_MOTION_DEPARTURE_119;
      moves.push_back(pocketmeter::PolylineOf(node->trace, 0.05, 0.001));
      for (const POINT3_t& p : moves.back()) EXPECT_LE(DistanceXY(p, c), 10.0 + kTol) << k.entry.x;
    }
    EXPECT_TRUE(spiral);
    const double tool = 1.25 * step;
    const pocketmeter::Result meter = pocketmeter::MeasureUncut({CirclePolygon(c, 10.0 + tool)}, moves, tool, 0.05);
    EXPECT_LE(meter.widestBlob, 0.1) << k.entry.x;
  }
}

// The region entry of a root chain: spiral, clearance circle and wall link
// in front of the first pass, once.
TEST(TaWavefrontEntry, RegionEntryInFrontOfTheFirstPass) {
  TRACENEST_t* region = nullptr;
  ASSERT_EQ(TraceNestCreate(RectangleTrace(0, 0, 20, 20, true), &region), 0);
  ListHolder boundary;
  boundary.list = TraceListFromTraces({RectangleTrace(0, 0, 20, 20, true)});
  TRACEGRAPHVERTEX_t root{};
  root.x = 10, root.y = 10, root.mark = -1;
  WAVESTEP_t first{&root, 10.0, nullptr, 0.0, nullptr, 0};
  GroupsHolder out;
  ScopedTraces traces;
  ListHolder pass;
  pass.list = TraceListFromTraces({TraceFromPoints({{20, 12, 0}, {18, 14, 0}})});
  ASSERT_EQ(TaWavefrontAppendPasses(kTol, pass.list, &out.groups), 0);
  const double entryValue = 0.0;
  ASSERT_EQ(
      TaWavefrontAddRegionEntry(kTol, 0, 0.0, 3.0, &entryValue, region, boundary.list, &first, nullptr, &out.groups),
      0);
  EXPECT_EQ(root.mark, 1);
  auto nodes = AllNodes(out.groups);
  ASSERT_GE(nodes.size(), 3u);
  EXPECT_EQ(nodes[0]->tag, CLS_MOTION_DEPARTURE_119);
  ASSERT_NE(FirstAttachment(nodes[0]->trace), nullptr);
  EXPECT_EQ(FirstAttachment(nodes[0]->trace)->data, nullptr);  // entry value 0: no circle
  ExpectPointNear(Start(nodes[0]->trace), {13, 10, 0}, 1e-9, "spiral start");
  // The spiral ends on the wall point nearest the first pass: (20, 10).
  ExpectPointNear(End(nodes[0]->trace), {20, 10, 0}, 1e-6, "spiral end");
  ExpectPointNear(Start(nodes.back()->trace), {20, 12, 0}, 1e-12, "the first pass stays last");
  EXPECT_EQ(nodes[1]->tag, 0);  // the clearance circle
  for (const POINT3_t& p : pocketmeter::PolylineOf(nodes[1]->trace, 0.1, 0.001)) {
    EXPECT_NEAR(DistanceXY(p, {10, 10, 0}), 10.0, 1e-9);
  }
  const size_t count = nodes.size();
  ASSERT_EQ(TaWavefrontAddRegionEntry(kTol, 0, 0.0, 3.0, nullptr, region, boundary.list, &first, nullptr, &out.groups),
            0);
  EXPECT_EQ(AllNodes(out.groups).size(), count);
  TraceNestListFree(&region);
}

// Entry points of a region: within a step-over of the centre a circle and a
// line go first; farther a slot; a slot that would cut a wall is ignored.
TEST(TaWavefrontEntry, EntryPointsOfARegion) {
  struct Case {
    POINT3_t entry;
    bool fromEntry;
  };
  const Case cases[] = {{{11, 10, 0}, true}, {{4, 10, 0}, true}, {{10, 2.5, 0}, false}};
  for (const Case& k : cases) {
    TRACENEST_t* region = nullptr;
    ASSERT_EQ(TraceNestCreate(RectangleTrace(0, 0, 20, 20, true), &region), 0);
    // A thin wall between the entry point (10, 2.5) and the centre.
    TRACENEST_t* island = nullptr;
    ASSERT_EQ(TraceNestCreate(RectangleTrace(5, 4, 15, 4.5, false), &island), 0);
    BsListAppend(island, &region->children);
    ListHolder boundary;
    boundary.list = TraceListFromTraces({RectangleTrace(0, 0, 20, 20, true), RectangleTrace(5, 4, 15, 4.5, false)});
    ListHolder entries;
    entries.list = TraceListFromTraces({TraceFromPoints({k.entry, {0, 0, 0}})});
    TRACEGRAPHVERTEX_t root{};
    root.x = 10, root.y = 10, root.mark = -1;
    WAVESTEP_t first{&root, 5.5, nullptr, 0.0, nullptr, 0};
    GroupsHolder out;
    ASSERT_EQ(
        TaWavefrontAddRegionEntry(kTol, 0, 1.0, 2.0, nullptr, region, boundary.list, &first, entries.list, &out.groups),
        0);
    const auto nodes = AllNodes(out.groups);
    ASSERT_FALSE(nodes.empty());
    // The first move begins at the entry point (within a step-over), or
    // near the centre when the entry point is ignored.
    const POINT3_t begin = Start(nodes[0]->trace);
    if (k.fromEntry) {
      EXPECT_LE(DistanceXY(begin, k.entry), 2.0 + kTol) << k.entry.x;
    } else {
      EXPECT_EQ(nodes[0]->tag, CLS_MOTION_DEPARTURE_119);
      EXPECT_LE(DistanceXY(begin, {10, 10, 0}), 2.0 + kTol);
    }
    for (const TRACELISTNODE_t* node : nodes) {
      for (const POINT3_t& p : TracePositions(node->trace)) EXPECT_EQ(p.z, 1.0);
    }
    TraceNestListFree(&region);
  }
}

// ---- Slots -----------------------------------------------------------------

struct Slot {
  ScopedTraces traces;
  TRACE_t* centreLine = nullptr;
  ListHolder outline;
  Slot() {
    centreLine = traces.Make({{5, 5, 0}, {45, 5, 0}});
    EXPECT_EQ(TraceOffsetOpenOutline(5.0, kTol, nullptr, centreLine, &outline.list), 0);
  }
};

// Half circles ahead of centres at most one step-over apart, every move
// inside the outline, all at z; the slot is cleared.
TEST(TaWavefrontSlot, SlotIsClearedInside) {
  Slot slot;
  ASSERT_NE(slot.outline.list, nullptr);
  for (int32_t leadIn : {0, 1}) {
    for (int32_t finalContour : {0, 1}) {
      GroupsHolder out;
      ASSERT_EQ(TaWavefrontTraceListRegion(kTol, -3.0, 1, finalContour, leadIn, 5.0, 2.0, nullptr, slot.centreLine,
                                           slot.outline.list, &out.groups),
                0);
      const auto nodes = AllNodes(out.groups);
      ASSERT_FALSE(nodes.empty());
      EXPECT_EQ(nodes[0]->tag, leadIn != 0 ? 0 : CLS_MOTION_DEPARTURE_119);
      std::vector<Points> moves;
      std::vector<double> fronts;
      for (const TRACELISTNODE_t* node : nodes) {
        moves.push_back(pocketmeter::PolylineOf(node->trace, 0.05, 0.001));
        for (const POINT3_t& p : moves.back()) {
          EXPECT_EQ(p.z, -3.0);
          // Inside the outline: within the half width of the centre line.
          const double along = std::clamp(p.x, 5.0, 45.0);
          EXPECT_LE(std::hypot(p.x - along, p.y - 5.0), 5.0 + kTol) << p.x << "," << p.y;
        }
        // The half circles' front points: the arcs through (x + 5, 5).
        if (finalContour != 0) continue;  // the outline's caps would count too
        const auto points = TracePositions(node->trace);
        for (size_t i = 1; i + 1 < points.size(); ++i) {
          if ((TraceVertexAtIndex(node->trace, static_cast<int32_t>(i))->flags & TRACEVTX_ARC_INTERIOR) != 0 &&
              std::fabs(points[i].y - 5.0) < 1e-9 &&
              std::fabs(DistanceXY(points[i - 1], points[i + 1]) - 10.0) < 1e-6) {
            fronts.push_back(points[i].x);
          }
        }
      }
      if (finalContour == 0) {
        ASSERT_GE(fronts.size(), 2u);
        std::sort(fronts.begin(), fronts.end());
        for (size_t i = 1; i < fronts.size(); ++i) EXPECT_LE(fronts[i] - fronts[i - 1], 2.0 + kTol);
        EXPECT_NEAR(fronts.front(), 10.0, 1e-6);
        EXPECT_NEAR(fronts.back(), 50.0, 1e-6);
      }
      // A lead-in comes from outside the slot's start (an open end): the cap
      // behind the first centre is not cleared then.
      if (leadIn != 0) continue;
      Points material;
      for (const POINT3_t& p : pocketmeter::PolylineOf(slot.outline.list->trace, 0.05, 0.001)) material.push_back(p);
      material.pop_back();
      const pocketmeter::Result meter = pocketmeter::MeasureUncut({material}, moves, 1.0, 0.05);
      EXPECT_LE(meter.widestBlob, 0.1) << meter.widestAt.x << "," << meter.widestAt.y;
    }
  }
}

// An outline that is one full circle is a circular pocket: its passes only.
TEST(TaWavefrontSlot, CircleOutlineIsACircularPocket) {
  ScopedTraces traces;
  const TRACE_t* centreLine = traces.Make({{0, 0, 0}, {1, 0, 0}});
  ListHolder outline;
  outline.list = TraceListFromTraces({CircleTrace({0, 0, 0}, 6.0)});
  GroupsHolder out;
  ASSERT_EQ(TaWavefrontTraceListRegion(kTol, -1.0, 1, 1, 1, 6.0, 2.0, nullptr, centreLine, outline.list, &out.groups),
            0);
  const auto nodes = AllNodes(out.groups);
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0]->tag, CLS_MOTION_DEPARTURE_119);
}

TEST(TaWavefrontSlot, BadInput) {
  Slot slot;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    double step;
    bool centre, outline;
    int32_t expected;
  };
  const Case cases[] = {
      {"step 0", 0.0, true, true, -2},          {"step 1e-15", 1e-15, true, true, -2},
      {"step not finite", nan, true, true, -2}, {"no centre line", 2.0, false, true, -9},
      {"no outline", 2.0, true, false, -9},
  };
  for (const Case& c : cases) {
    ScopedErrorRecorder errors;
    GroupsHolder out;
    EXPECT_EQ(TaWavefrontTraceListRegion(kTol, 0.0, 1, 0, 0, 5.0, c.step, nullptr, c.centre ? slot.centreLine : nullptr,
                                         c.outline ? slot.outline.list : nullptr, &out.groups),
              c.expected)
        << c.what;
    EXPECT_EQ(out.groups, nullptr) << c.what;
  }
  ScopedErrorRecorder errors;
  ListHolder list;
  EXPECT_EQ(TaWavefrontSlotAlongTrace(kTol, 0.0, 1, 2.0, 2.0, nullptr, &list.list), -9);
  GroupsHolder out;
  EXPECT_EQ(TaWavefrontSlotPasses(kTol, 0, 5.0, 1e-15, nullptr, nullptr, slot.centreLine, &out.groups), -2);
}

// A slot along an open trace comes back as one list starting with its
// entry spiral, every move at z.
TEST(TaWavefrontSlot, SlotAlongATrace) {
  ScopedTraces traces;
  const TRACE_t* trace = traces.Make({{0, 0, 5}, {20, 0, 5}, {30, 10, 5}});
  ListHolder list;
  ASSERT_EQ(TaWavefrontSlotAlongTrace(kTol, -2.0, 1, 3.0, 1.5, trace, &list.list), 0);
  const auto nodes = Nodes(list.list);
  ASSERT_GT(nodes.size(), 3u);
  EXPECT_EQ(nodes[0]->tag, CLS_MOTION_DEPARTURE_119);
  for (const TRACELISTNODE_t* node : nodes) {
    for (const POINT3_t& p : TracePositions(node->trace)) EXPECT_EQ(p.z, -2.0);
  }
}

// ---- Region clearing along the medial axis -----------------------------------

namespace {

struct NestHolder {
  TRACENEST_t* nest = nullptr;
  ~NestHolder() { TraceNestListFree(&nest); }
};

// A region node owning its outer loop, with islands as children.
TRACENEST_t* RegionOf(TRACE_t* outer, const std::vector<TRACE_t*>& islands) {
  TRACENEST_t* node = nullptr;
  EXPECT_EQ(TraceNestCreate(outer, &node), 0);
  for (TRACE_t* island : islands) {
    TRACENEST_t* child = nullptr;
    EXPECT_EQ(TraceNestCreate(island, &child), 0);
    BsListAppend(child, &node->children);
  }
  return node;
}

}  // namespace

namespace {

bool HasVertexNear(TRACEGROUP_t* groups, const POINT3_t& p, double tol) {
  for (TRACELISTNODE_t* node : AllNodes(groups)) {
    for (const POINT3_t& q : TracePositions(node->trace)) {
      if (DistanceXY(p, q) <= tol) return true;
    }
  }
  return false;
}

void ExpectAllAtZ(TRACEGROUP_t* groups, double z) {
  for (TRACELISTNODE_t* node : AllNodes(groups)) {
    for (const POINT3_t& p : TracePositions(node->trace)) ASSERT_NEAR(p.z, z, 1e-9);
    const TRACEATTACH_t* attachment = node->trace->attachments;
    if (node->tag == CLS_MOTION_DEPARTURE_119 && attachment != nullptr && attachment->data != nullptr) {
      for (const POINT3_t& p : TracePositions(static_cast<TRACE_t*>(attachment->data))) ASSERT_NEAR(p.z, z, 1e-9);
    }
  }
}

// The medial-axis steps of a region, up to its chains.
struct Skeleton {
  TRACELISTNODE_t* boundary = nullptr;
  TRACELISTNODE_t* axis = nullptr;
  VRONICONTEXT_t* context = nullptr;
  TRACEGRAPHVERTEX_t* graph = nullptr;
  PTRARRAY_t* chains = nullptr;
  NestHolder region;
  Skeleton(TRACE_t* outer, const std::vector<TRACE_t*>& islands) {
    std::vector<TRACE_t*> all{outer};
    all.insert(all.end(), islands.begin(), islands.end());
    boundary = TraceListFromTraces(all);
    TRACE_t* outerCopy = nullptr;
    EXPECT_EQ(TraceCopy(outer, &outerCopy), 0);
    std::vector<TRACE_t*> islandCopies;
    for (TRACE_t* island : islands) {
      TRACE_t* copy = nullptr;
      EXPECT_EQ(TraceCopy(island, &copy), 0);
      islandCopies.push_back(copy);
    }
    region.nest = RegionOf(outerCopy, islandCopies);
    context = VroniCreateContext();
    EXPECT_EQ(VroniAddTraceList(context, kTol, boundary), 0);
    EXPECT_EQ(VroniComputeMedialAxis(context, 1, kTol, &axis, 0), 0);
    EXPECT_EQ(TraceListSimplify(0.1 * kTol, nullptr, nullptr, &axis), 0);
    EXPECT_EQ(TaWavefrontClipToRegion(boundary, &axis), 0);
    (void)TraceListRemoveShorterThan(&axis, 2.5 * kTol);
    EXPECT_EQ(TraceGraphBuildHashed(1e-6, axis, &graph), 0);
    EXPECT_EQ(TraceGraphMergeVertices(kTol, &graph), 0);
    EXPECT_EQ(PtrArrayCreate(10, 10, &chains), 0);
  }
  ~Skeleton() {
    TaWavefrontFreeChains(&chains);
    (void)TraceGraphFreeVertices(&graph);
    VroniFreeContext(&context);
    TraceListFree(&axis);
    TraceListFree(&boundary);
  }
  std::vector<const ARRAY_t*> Chains() const {
    std::vector<const ARRAY_t*> out;
    for (int32_t i = 0; i < chains->count; ++i) {
      if (chains->items[i] != nullptr) out.push_back(static_cast<const ARRAY_t*>(chains->items[i]));
    }
    return out;
  }
};

const WAVESTEP_t& StepAt(const ARRAY_t* chain, int32_t i) { return static_cast<const WAVESTEP_t*>(chain->data)[i]; }

POINT3_t At(const TRACEGRAPHVERTEX_t* v) { return {v->x, v->y, 0.0}; }

}  // namespace

TEST(TaWavefrontChains, ClearanceOfEveryChainVertexIsItsDistanceToTheWalls) {
  struct Case {
    const char* name;
    TRACE_t* outer;
    std::vector<TRACE_t*> islands;
  };
  const std::vector<Case> cases{
      {"rectangle", RectangleTrace(0, 0, 10, 4, true), {}},
      {"L", TraceFromPoints({{0, 0, 0}, {8, 0, 0}, {8, 3, 0}, {3, 3, 0}, {3, 6, 0}, {0, 6, 0}, {0, 0, 0}}), {}},
      {"island", RectangleTrace(0, 0, 20, 20, true), {RectangleTrace(8, 8, 12, 12, false)}},
      {"octagon", PolygonTrace(0, 0, 5, 8, true), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Skeleton skeleton(c.outer, c.islands);
    ASSERT_EQ(
        TaWavefrontBuildChains(kTol, skeleton.context, skeleton.graph, skeleton.region.nest, nullptr, skeleton.chains),
        0);
    const auto chains = skeleton.Chains();
    ASSERT_FALSE(chains.empty());
    EXPECT_EQ(StepAt(chains.front(), 0).from->mark, -1);
    for (const ARRAY_t* chain : chains) {
      for (int32_t i = 0; i < chain->count; ++i) {
        const WAVESTEP_t& s = StepAt(chain, i);
        const POINT3_t from = At(s.from), to = At(s.to);
        EXPECT_NEAR(s.fromRadius, TaWavefrontClearance(&from, skeleton.boundary), 2 * kTol);
        EXPECT_NEAR(s.toRadius, TaWavefrontClearance(&to, skeleton.boundary), 2 * kTol);
        if (i > 0) {
          EXPECT_EQ(StepAt(chain, i - 1).to, s.from);  // steps follow each other
        }
        EXPECT_EQ(s.edge->visited, 1);
      }
    }
    // Every edge between valid nodes is walked once.
    int32_t unwalked = 0;
    TRACEGRAPHVERTEX_t* v = skeleton.graph;
    do {
      TRACEGRAPHEDGE_t* e = v->outEdges;
      if (e != nullptr) {
        do {
          if (e->visited == 0) ++unwalked;
          e = static_cast<TRACEGRAPHEDGE_t*>(e->next);
        } while (e != v->outEdges);
      }
      v = static_cast<TRACEGRAPHVERTEX_t*>(v->next);
    } while (v != skeleton.graph);
    EXPECT_EQ(unwalked, 0);
  }
}

TEST(TaWavefrontChains, RectangleSkeletonAndIslandLoop) {
  {
    // The long middle edge of a 10 x 4 rectangle runs from (2, 2) to (8, 2)
    // with clearance 2; the first chain starts on it and walks it first.
    Skeleton skeleton(RectangleTrace(0, 0, 10, 4, true), {});
    ASSERT_EQ(
        TaWavefrontBuildChains(kTol, skeleton.context, skeleton.graph, skeleton.region.nest, nullptr, skeleton.chains),
        0);
    const auto chains = skeleton.Chains();
    ASSERT_FALSE(chains.empty());
    const WAVESTEP_t& first = StepAt(chains.front(), 0);
    EXPECT_NEAR(first.fromRadius, 2.0, kTol);
    EXPECT_NEAR(first.from->y, 2.0, kTol);
    EXPECT_NEAR(std::fabs(first.to->x - first.from->x), 6.0, kTol);
    EXPECT_NEAR(first.to->y, 2.0, kTol);
  }
  {
    Skeleton skeleton(RectangleTrace(0, 0, 20, 20, true), {RectangleTrace(8, 8, 12, 12, false)});
    ASSERT_EQ(
        TaWavefrontBuildChains(kTol, skeleton.context, skeleton.graph, skeleton.region.nest, nullptr, skeleton.chains),
        0);
    int32_t closed = 0;
    for (const ARRAY_t* chain : skeleton.Chains()) {
      if (StepAt(chain, chain->count - 1).to == StepAt(chain, 0).from) ++closed;
    }
    EXPECT_EQ(closed, 1);
  }
}

TEST(TaWavefrontChains, BadInput) {
  Skeleton skeleton(RectangleTrace(0, 0, 10, 4, true), {});
  EXPECT_EQ(TaWavefrontBuildChains(kTol, nullptr, skeleton.graph, skeleton.region.nest, nullptr, skeleton.chains), -9);
  EXPECT_EQ(TaWavefrontBuildChains(kTol, skeleton.context, nullptr, skeleton.region.nest, nullptr, skeleton.chains),
            -9);
  EXPECT_EQ(TaWavefrontBuildChains(kTol, skeleton.context, skeleton.graph, nullptr, nullptr, skeleton.chains), -9);
  // A tag that names no node is no node: no root.
  TRACEGRAPHVERTEX_t* lone = nullptr;
  const POINT3_t far{100, 100, 0};
  ASSERT_EQ(TraceGraphVertexCreate(&far, 1 << 30, &lone), 0);
  EXPECT_EQ(TaWavefrontBuildChains(kTol, skeleton.context, lone, skeleton.region.nest, nullptr, skeleton.chains), -1);
  (void)TraceGraphFreeVertices(&lone);
}

TEST(TaWavefrontRegion, RectangleHalfCirclesOneStepApartTouchBothLongWalls) {
  NestHolder region{RegionOf(RectangleTrace(0, 0, 10, 4, true), {})};
  GroupsHolder out;
  ASSERT_EQ(TaWavefrontRegion(kTol, -3.0, 1, 0, 1.0, 0.0, 100.0, nullptr, nullptr, region.nest, nullptr, &out.groups),
            0);
  ASSERT_NE(out.groups, nullptr);
  ExpectAllAtZ(out.groups, -3.0);
  // Centres 1 apart along y = 2: each half circle of radius 2 runs from one
  // long wall through the apex ahead of its centre to the other, and the
  // return behind it is a level link at the centre's x.
  for (double x = 3.0; x <= 7.0; x += 1.0) {
    SCOPED_TRACE(x);
    EXPECT_TRUE(HasVertexNear(out.groups, {x, 0.0, 0.0}, 0.02));
    EXPECT_TRUE(HasVertexNear(out.groups, {x + 2.0, 2.0, 0.0}, 0.02));
    EXPECT_TRUE(HasVertexNear(out.groups, {x, 4.0, 0.0}, 0.02) || HasVertexNear(out.groups, {x, 3.0, 0.0}, 0.02));
    bool returned = false;
    for (TRACELISTNODE_t* node : AllNodes(out.groups)) {
      returned = returned || (node->tag == TAWAVEFRONT_RETURN_LINK && std::fabs(Start(node->trace).x - x) < 0.02 &&
                              std::fabs(End(node->trace).x - x) < 0.02);
    }
    EXPECT_TRUE(returned);
  }
  // Every cutting move stays inside the rectangle.
  for (TRACELISTNODE_t* node : AllNodes(out.groups)) {
    for (const POINT3_t& p : TracePositions(node->trace)) {
      EXPECT_TRUE(p.x > -kTol && p.x < 10 + kTol && p.y > -kTol && p.y < 4 + kTol);
    }
  }
}

TEST(TaWavefrontRegion, CircleWithoutIslandsIsSpiralAndCircle) {
  NestHolder region{RegionOf(CircleTrace({0, 0, 0}, 5.0), {})};
  GroupsHolder out;
  ASSERT_EQ(TaWavefrontRegion(kTol, 2.0, 1, 0, 1.0, 0.0, 100.0, nullptr, nullptr, region.nest, nullptr, &out.groups),
            0);
  ASSERT_NE(out.groups, nullptr);
  ExpectAllAtZ(out.groups, 2.0);
  EXPECT_EQ(AllNodes(out.groups).front()->tag, CLS_MOTION_DEPARTURE_119);
  // No return links: nothing came from a medial axis.
  for (TRACELISTNODE_t* node : AllNodes(out.groups)) EXPECT_NE(node->tag, TAWAVEFRONT_RETURN_LINK);
}

TEST(TaWavefrontRegion, FinalContourRunsWithTheCutAndIslandsAgainstIt) {
  NestHolder region{RegionOf(RectangleTrace(0, 0, 20, 20, true), {RectangleTrace(8, 8, 12, 12, true)})};
  GroupsHolder out;
  ASSERT_EQ(TaWavefrontRegion(kTol, 0.0, 0, 1, 2.0, 0.0, 100.0, nullptr, nullptr, region.nest, region.nest->children,
                              &out.groups),
            0);
  const auto nodes = AllNodes(out.groups);
  ASSERT_GE(nodes.size(), 3U);
  // The outer loop, then the island, after all passes.
  const TRACE_t* outer = nodes[nodes.size() - 2]->trace;
  const TRACE_t* island = nodes.back()->trace;
  int32_t outerSense = 0, islandSense = 0;
  ASSERT_EQ(TraceGetOrientation(outer, &outerSense), 0);
  ASSERT_EQ(TraceGetOrientation(island, &islandSense), 0);
  double area = 0.0;
  ASSERT_EQ(TraceArea(outer, &area), 0);
  EXPECT_NEAR(std::fabs(area), 400.0, 1e-6);
  EXPECT_EQ(outerSense, -1);
  EXPECT_EQ(islandSense, 1);
  ExpectAllAtZ(out.groups, 0.0);
  // Every move keeps out of the island and inside the outer loop.
  for (size_t i = 0; i + 2 < nodes.size(); ++i) {
    for (const POINT3_t& p : TracePositions(nodes[i]->trace)) {
      EXPECT_TRUE(p.x > -kTol && p.x < 20 + kTol && p.y > -kTol && p.y < 20 + kTol);
      EXPECT_FALSE(p.x > 8 + kTol && p.x < 12 - kTol && p.y > 8 + kTol && p.y < 12 - kTol);
    }
  }
}

TEST(TaWavefrontRegion, BadInputLeavesThePassesAsTheyWere) {
  struct Case {
    const char* name;
    double tol;
    double step;
    bool node;
    bool sliver;
    int32_t code;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<Case> cases{
      {"no node", kTol, 1.0, false, false, -9},     {"step 1e-15", kTol, 1e-15, true, false, -2},
      {"step NaN", kTol, nan, true, false, -2},     {"step infinite", kTol, INFINITY, true, false, -2},
      {"tolerance 0", 0.0, 1.0, true, false, -2},   {"tolerance NaN", nan, 1.0, true, false, -2},
      {"empty skeleton", 0.5, 0.2, true, true, -9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NestHolder region{RegionOf(c.sliver ? RectangleTrace(0, 0, 1, 0.6, true) : RectangleTrace(0, 0, 10, 4, true), {})};
    TRACELISTNODE_t* marker = TraceListFromTraces({RectangleTrace(0, 0, 1, 1, true)});
    ASSERT_EQ(TraceGroupListAppend(&marker, &region.nest->passGroups), 0);
    TRACEGROUP_t* const before = region.nest->passGroups;
    ScopedErrorRecorder errors;
    EXPECT_EQ(TaWavefrontRegion(c.tol, 0.0, 1, 0, c.step, 0.0, 100.0, nullptr, nullptr, c.node ? region.nest : nullptr,
                                nullptr, &region.nest->passGroups),
              c.code);
    EXPECT_EQ(region.nest->passGroups, before);
  }
  EXPECT_EQ(TaWavefrontTree(kTol, 0.0, 1, 0, 1.0, 0.0, 100.0, nullptr, nullptr, nullptr), -2);
}

TEST(TaWavefrontRegion, TreeClearsPocketsInsideIslands) {
  // A frame with an island holding a pocket of its own.
  TRACENEST_t* pocket = RegionOf(RectangleTrace(4, 4, 16, 16, true), {});
  TRACENEST_t* island = RegionOf(RectangleTrace(2, 2, 18, 18, false), {});
  BsListAppend(pocket, &island->children);
  NestHolder tree{RegionOf(RectangleTrace(0, 0, 20, 20, true), {})};
  BsListAppend(island, &tree.nest->children);
  ASSERT_EQ(TaWavefrontTree(kTol, -1.0, 1, 0, 0.8, 0.0, 100.0, nullptr, nullptr, tree.nest), 0);
  EXPECT_NE(tree.nest->passGroups, nullptr);
  EXPECT_NE(pocket->passGroups, nullptr);
  ExpectAllAtZ(tree.nest->passGroups, -1.0);
  ExpectAllAtZ(pocket->passGroups, -1.0);
}

TEST(TaWavefrontRegion, LShapeWithIslandCutsOnlyInsideTheRegion) {
  // The tool-centre region of an L pocket 80 x 60 with a 40 x 30 notch and a
  // round island, for a tool of radius 5.
  TRACE_t* outer =
      TraceFromPoints({{5, 5, 0}, {75, 5, 0}, {75, 25, 0}, {35, 25, 0}, {35, 55, 0}, {5, 55, 0}, {5, 5, 0}});
  TRACE_t* island = CircleTrace({20, 35, 0}, 10.0, 72);
  RingReverse(island);
  NestHolder region{RegionOf(outer, {island})};
  GroupsHolder out;
  ASSERT_EQ(TaWavefrontRegion(kTol, -2.0, 1, 0, 4.0, 0.0, 100.0, nullptr, nullptr, region.nest, region.nest->children,
                              &out.groups),
            0);
  int32_t moves = 0;
  for (TRACELISTNODE_t* node : AllNodes(out.groups)) {
    if (node->tag != 0) continue;
    for (const POINT3_t& p : TracePositions(node->trace)) {
      ++moves;
      int32_t inOuter = 0, inIsland = 0;
      ASSERT_EQ(TracePointInside(&p, outer, &inOuter), 0);
      ASSERT_EQ(TracePointInside(&p, island, &inIsland), 0);
      const double toIsland = std::fabs(DistanceXY(p, {20, 35, 0}) - 10.0);
      const bool onWall = toIsland <= 0.05 || std::fabs(p.x - 5) <= kTol || std::fabs(p.y - 5) <= kTol ||
                          std::fabs(p.x - 75) <= kTol || std::fabs(p.y - 55) <= kTol ||
                          (std::fabs(p.y - 25) <= kTol && p.x >= 35 - kTol) ||
                          (std::fabs(p.x - 35) <= kTol && p.y >= 25 - kTol);
      EXPECT_TRUE(onWall || (inOuter == 1 && inIsland == 0)) << p.x << " " << p.y;
    }
  }
  EXPECT_GT(moves, 100);
  ExpectAllAtZ(out.groups, -2.0);
}

// ---- Variants of the chain passes ------------------------------------------------

namespace {

// A 30 x 4 channel: its skeleton, first chain and that chain's path.
struct Channel {
  Skeleton skeleton{RectangleTrace(0, 0, 30, 4, true), {}};
  const ARRAY_t* chain = nullptr;
  TRACE_t* path = nullptr;
  double startX = 0.0;
  double direction = 1.0;  // +1 when the chain walks towards +x
  Channel() {
    EXPECT_EQ(
        TaWavefrontBuildChains(kTol, skeleton.context, skeleton.graph, skeleton.region.nest, nullptr, skeleton.chains),
        0);
    const auto chains = skeleton.Chains();
    if (chains.empty()) return;
    chain = chains.front();
    EXPECT_EQ(TaWavefrontChainPath(chain, &path), 0);
    startX = StepAt(chain, 0).from->x;
    direction = StepAt(chain, 0).to->x > startX ? 1.0 : -1.0;
  }
  ~Channel() { RingFree(&path); }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
};

void ExpectInsideChannel(TRACEGROUP_t* groups) {
  for (TRACELISTNODE_t* node : AllNodes(groups)) {
    for (const POINT3_t& p : TracePositions(node->trace)) {
      ASSERT_TRUE(p.x > -kTol && p.x < 30 + kTol && p.y > -kTol && p.y < 4 + kTol) << p.x << " " << p.y;
    }
  }
}

}  // namespace

TEST(TaWavefrontVariants, ConstantRadiusProbeDrawsWhileCirclesOverlap) {
  struct Case {
    double radius;
    bool reaches;  // circles one step-over apart still overlap
  };
  // The part of each circle inside the one before must cross the path,
  // which begins at the start centre: with radius 2 the first circle's lies
  // behind the start; radius 0.4 circles one step-over apart do not meet.
  for (const Case& c : {Case{0.8, true}, Case{2.0, false}, Case{0.4, false}}) {
    SCOPED_TRACE(c.radius);
    Channel channel;
    ASSERT_NE(channel.path, nullptr);
    const POINT3_t start = At(StepAt(channel.chain, 0).from);
    ScopedRecordingSink sink;
    const int32_t drawn = TaWavefrontConstantRadiusProbe(0, 1.0, channel.skeleton.region.nest,
                                                         channel.skeleton.boundary, &start, c.radius, channel.path);
    if (c.reaches) {
      // A circle at every step-over along the whole path.
      double length = 0.0;
      ASSERT_EQ(TraceLength(channel.path, &length), 0);
      EXPECT_GE(drawn, std::floor(length) - 1);
      EXPECT_LE(drawn, std::floor(length) + 1);
    } else {
      EXPECT_EQ(drawn, 0);
    }
    EXPECT_FALSE(sink.Records().empty());  // the start circle at least
  }
  Channel channel;
  const POINT3_t start{0, 0, 0};
  ScopedErrorRecorder errors;
  EXPECT_EQ(TaWavefrontConstantRadiusProbe(0, 0.0, nullptr, nullptr, &start, 2.0, channel.path), -2);
}

TEST(TaWavefrontVariants, ChainPassesWithTheProbeMakeNoWavefront) {
  for (const int32_t probe : {0, 1}) {
    SCOPED_TRACE(probe);
    Channel channel;
    ScopedRecordingSink sink;
    GroupsHolder out;
    ASSERT_EQ(TaWavefrontChainPasses(probe, kTol, 0.0, 0, 1.0, 0.0, 100.0, nullptr, channel.skeleton.context,
                                     channel.skeleton.region.nest, channel.skeleton.boundary, nullptr,
                                     channel.skeleton.chains, &out.groups),
              0);
    int32_t returns = 0;
    for (TRACELISTNODE_t* node : AllNodes(out.groups)) returns += node->tag == TAWAVEFRONT_RETURN_LINK ? 1 : 0;
    if (probe != 0) {
      EXPECT_EQ(returns, 0);
      EXPECT_FALSE(sink.Records().empty());
    } else {
      EXPECT_GT(returns, 20);
    }
  }
}

TEST(TaWavefrontVariants, CrescentsClearTheChannelOutsideEachPreviousCircle) {
  Channel channel;
  ASSERT_NE(channel.chain, nullptr);
  GroupsHolder out;
  ASSERT_EQ(
      TaWavefrontCrescentPasses(kTol, 1, 1.0, channel.skeleton.boundary, channel.chain, channel.path, &out.groups), 0);
  ASSERT_NE(out.groups, nullptr);
  ExpectInsideChannel(out.groups);
  // The crescents reach the far end of the channel; none is a whole circle
  // of radius 2 (each new circle crosses the one before).
  double farthest = 0.0;
  int32_t wholeCircles = 0;
  for (TRACELISTNODE_t* node : AllNodes(out.groups)) {
    for (const POINT3_t& p : TracePositions(node->trace)) {
      farthest = std::max(farthest, channel.direction * (p.x - channel.startX));
    }
    double radius = 0.0;
    POINT3_t centre{};
    if (TraceRecogniseCircle(node->trace, &radius, &centre) == 1) ++wholeCircles;
  }
  EXPECT_GT(farthest, 12.5);
  EXPECT_EQ(wholeCircles, 0);
  // Passes only come from chains with a first step.
  GroupsHolder none;
  EXPECT_EQ(TaWavefrontCrescentPasses(kTol, 1, 1.0, channel.skeleton.boundary, nullptr, channel.path, &none.groups), 0);
  EXPECT_EQ(none.groups, nullptr);
  ScopedErrorRecorder errors;
  EXPECT_EQ(
      TaWavefrontCrescentPasses(kTol, 1, 1e-15, channel.skeleton.boundary, channel.chain, channel.path, &none.groups),
      -2);
}

TEST(TaWavefrontVariants, SplitPassesStopWhereTheArcsLeaveTheDivide) {
  Channel channel;
  ASSERT_NE(channel.chain, nullptr);
  // The divide runs along the middle of the channel for 8 from the start.
  ScopedTraces traces;
  const TRACE_t* divide =
      traces.Make({{channel.startX - channel.direction, 2, 0}, {channel.startX + 8.0 * channel.direction, 2, 0}});
  GroupsHolder out;
  RINGNODE_t* stopNode = nullptr;
  double stopRadius = 0.0;
  ASSERT_EQ(TaWavefrontSplitPasses(kTol, 0, 1.0, 0.0, 100.0, channel.skeleton.region.nest, channel.skeleton.boundary,
                                   channel.path, 2.0, divide, 2.0, 2.0, &stopNode, &stopRadius, &out.groups),
            0);
  ASSERT_NE(out.groups, nullptr);
  ExpectInsideChannel(out.groups);
  // Arcs reach 2 ahead of their centres: the last one that meets the divide
  // has its centre within 6 of the start.
  EXPECT_NE(stopNode, nullptr);
  EXPECT_NEAR(stopRadius, 2.0, 2 * kTol);
  int32_t below = 0, above = 0;
  for (TRACELISTNODE_t* node : AllNodes(out.groups)) {
    for (const POINT3_t& p : TracePositions(node->trace)) {
      EXPECT_LE(channel.direction * (p.x - channel.startX), 8.0 + kTol);
      below += p.y < 2.0 - kTol ? 1 : 0;
      above += p.y > 2.0 + kTol ? 1 : 0;
    }
  }
  EXPECT_GT(below, 0);
  EXPECT_GT(above, 0);
  // The cutting pieces keep to their sides of the divide; their turns reach
  // past it by less than the end radius (half the step-over). Only the
  // return between the sides runs across.
  int32_t across = 0;
  for (TRACELISTNODE_t* node : AllNodes(out.groups)) {
    if (node->tag != 0) continue;
    double low = DBL_MAX, high = -DBL_MAX;
    for (const POINT3_t& p : TracePositions(node->trace)) {
      low = std::min(low, p.y);
      high = std::max(high, p.y);
    }
    if (low < 2.0 - 0.5 && high > 2.0 + 0.5) ++across;
  }
  EXPECT_LE(across, 2);
}

TEST(TaWavefrontRegion, FarEntryPointIsReachedByASlotFirst) {
  NestHolder region{RegionOf(RectangleTrace(0, 0, 20, 20, true), {})};
  ListHolder entries;
  entries.list = TraceListFromTraces({TraceFromPoints({{4, 10, 0}, {0, 0, 0}})});
  const double entryRadius = 0.5;
  GroupsHolder out;
  ASSERT_EQ(TaWavefrontRegion(kTol, -1.5, 1, 0, 2.0, 0.0, 100.0, &entryRadius, entries.list, region.nest, nullptr,
                              &out.groups),
            0);
  ExpectAllAtZ(out.groups, -1.5);
  const auto nodes = AllNodes(out.groups);
  ASSERT_FALSE(nodes.empty());
  // The entry spiral begins within a step-over of the entry point.
  EXPECT_EQ(nodes[0]->tag, CLS_MOTION_DEPARTURE_119);
  EXPECT_LE(DistanceXY(Start(nodes[0]->trace), {4, 10, 0}), 2.0 + kTol);
  // Then a slot one step-over to each side runs from there towards the
  // centre: its returns step along y = 10 to the centre before any move
  // leaves the band.
  std::vector<double> returns;
  for (size_t i = 1; i < nodes.size(); ++i) {
    bool inBand = true;
    for (const POINT3_t& p : TracePositions(nodes[i]->trace)) inBand = inBand && std::fabs(p.y - 10.0) <= 2.0 + kTol;
    if (!inBand) break;
    if (nodes[i]->tag == TAWAVEFRONT_RETURN_LINK) returns.push_back(Start(nodes[i]->trace).x);
  }
  ASSERT_GE(returns.size(), 3u);
  for (size_t i = 1; i < returns.size(); ++i) EXPECT_GT(returns[i], returns[i - 1]);
  EXPECT_GE(returns.back(), 10.0 - 2.0 - kTol);
  // The region is cleared after it: moves reach every wall.
  double low = DBL_MAX, high = -DBL_MAX;
  for (TRACELISTNODE_t* node : nodes) {
    for (const POINT3_t& p : TracePositions(node->trace)) {
      EXPECT_TRUE(p.x > -kTol && p.x < 20 + kTol && p.y > -kTol && p.y < 20 + kTol);
      low = std::min(low, p.y);
      high = std::max(high, p.y);
    }
  }
  EXPECT_NEAR(low, 0.0, kTol);
  EXPECT_NEAR(high, 20.0, kTol);
}

namespace {

// The points of the arc about centre from angle a0 to a1 (degrees), ends included.
void AddArcPoints(const POINT3_t& centre, double radius, double a0, double a1, Points* points) {
  const int32_t n = std::max(2, static_cast<int32_t>(std::fabs(a1 - a0) / 2.0));
  for (int32_t i = 0; i <= n; ++i) {
    const double a = (a0 + (a1 - a0) * i / n) * std::numbers::pi / 180.0;
    points->push_back({centre.x + radius * std::cos(a), centre.y + radius * std::sin(a), 0.0});
  }
}

}  // namespace

// The L pocket 80 x 60 with a 40 x 30 notch, 5 mm fillets and a Ø16 island,
// cut with a Ø10 tool at step-over 4: the tool-centre region is cleared, and
// the meter finds uncut material only where chains end in narrow passages.
TEST(TaWavefrontRegion, LPocketLeavesBlobsOnlyWhereChainsEnd) {
  const double tool = 5.0;
  const POINT3_t islandCentre{20, 40, 0};
  // The pocket: convex corners filleted 5, the inner corner of the notch too.
  Points pocket;
  AddArcPoints({5, 5, 0}, 5, 180, 270, &pocket);
  AddArcPoints({75, 5, 0}, 5, 270, 360, &pocket);
  AddArcPoints({75, 25, 0}, 5, 0, 90, &pocket);
  AddArcPoints({45, 35, 0}, 5, 270, 180, &pocket);
  AddArcPoints({35, 55, 0}, 5, 0, 90, &pocket);
  AddArcPoints({5, 55, 0}, 5, 90, 180, &pocket);
  // Its tool-centre region: the fillets of 5 offset by 5 are sharp corners,
  // the inner one an arc of 10.
  std::vector<POINT3_t> centreLoop{{5, 5, 0}, {75, 5, 0}, {75, 25, 0}};
  Points inner;
  AddArcPoints({45, 35, 0}, 10, 270, 180, &inner);
  centreLoop.insert(centreLoop.end(), inner.begin(), inner.end());
  centreLoop.insert(centreLoop.end(), {{35, 55, 0}, {5, 55, 0}, {5, 5, 0}});
  TRACE_t* outer = TraceFromPoints(centreLoop);
  TRACE_t* island = CircleTrace(islandCentre, 8.0 + tool, 72);
  RingReverse(island);
  NestHolder region{RegionOf(outer, {island})};
  GroupsHolder out;
  ASSERT_EQ(TaWavefrontRegion(kTol, -2.0, 1, 0, 4.0, 0.0, 100.0, nullptr, nullptr, region.nest, region.nest->children,
                              &out.groups),
            0);
  const std::vector<Points> moves = pocketmeter::MovesOf(out.groups, 0.5, 0.005);
  const pocketmeter::Result meter =
      pocketmeter::MeasureUncut({pocket, CirclePolygon(islandCentre, 8.0)}, moves, tool, 0.05);
  // The moves stay in the tool-centre region (see the test above); what is
  // left is a small part of the reachable material.
  EXPECT_LT(meter.uncutArea, 0.01 * meter.reachableArea);
  const auto toWall = [&](const POINT3_t& p) {
    double d = std::fabs(DistanceXY(p, islandCentre) - 8.0);
    for (size_t k = 0; k + 1 < pocket.size(); ++k)
      d = std::min(d, pocketmeter::PointSegmentDistance(p, pocket[k], pocket[k + 1]));
    return std::min(d, pocketmeter::PointSegmentDistance(p, pocket.back(), pocket.front()));
  };
  // The blobs wider than the cusps between arcs, each where a chain runs
  // into a corner of the tool-centre region (its clearance falls to 2 x tol):
  // the last centre before such an end lies far out on the spoke, so the
  // walls beside the corner keep material.
  struct Known {
    POINT3_t at;
    double widest;
    const char* where;
  };
  const Known known[] = {
      {{1.8, 1.6, 0}, 0.8, "corner (0, 0): chain ends at (5, 5)"},
      {{8.9, 0.2, 0}, 0.45, "bottom wall beside that corner"},
      {{15.0, 0.3, 0}, 0.7, "bottom wall beside that corner"},
      {{79.0, 13.6, 0}, 2.2, "right wall: chain ends at (75, 5)"},
      {{77.5, 29.0, 0}, 0.6, "corner (80, 30): chain ends at (75, 25)"},
      {{67.0, 29.7, 0}, 0.6, "notch wall beside that corner"},
  };
  for (const pocketmeter::Blob& blob : meter.blobList) {
    SCOPED_TRACE(testing::Message() << "blob at " << blob.at.x << " " << blob.at.y << " width " << blob.width);
    // Cusps between the arcs and raster noise: thin and against a wall.
    if (blob.width <= 0.35) {
      EXPECT_LE(toWall(blob.at), 0.5);
      continue;
    }
    const Known* match = nullptr;
    for (const Known& k : known) {
      if (DistanceXY(blob.at, k.at) <= 1.5) match = &k;
    }
    ASSERT_NE(match, nullptr) << "an uncut blob where no chain ends";
    EXPECT_LE(blob.width, match->widest) << match->where;
  }
}

// A regular polygon of many sides, every corner flatter than the medial
// axis' angle filter: cleared along the spokes into its corners.
TEST(TaWavefrontRegion, ManySidedPolygonIsCleared) {
  const int32_t sides = 48;
  NestHolder region{RegionOf(PolygonTrace(0, 0, 20, sides, true), {})};
  GroupsHolder out;
  ASSERT_EQ(TaWavefrontRegion(kTol, 0.0, 1, 0, 2.0, 0.0, 100.0, nullptr, nullptr, region.nest, nullptr, &out.groups),
            0);
  ASSERT_NE(out.groups, nullptr);
  // A tool of radius 1 on the tool-centre polygon grown by it.
  Points material;
  for (int32_t i = 0; i < sides; ++i) {
    const double a = 2.0 * std::numbers::pi * i / sides;
    material.push_back({21.0 * std::cos(a), 21.0 * std::sin(a), 0.0});
  }
  const std::vector<Points> moves = pocketmeter::MovesOf(out.groups, 0.1, 0.001);
  const pocketmeter::Result meter = pocketmeter::MeasureUncut({material}, moves, 1.0, 0.05);
  EXPECT_LT(meter.uncutArea, 0.01 * meter.reachableArea);
  for (const Points& move : moves) {
    for (const POINT3_t& p : move) EXPECT_LE(std::hypot(p.x, p.y), 20.0 + kTol);
  }
}
