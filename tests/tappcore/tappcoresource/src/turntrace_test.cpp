/*
 * Checks the turning-trace functions with GoogleTest on small profiles whose areas, volumes and
 * vertices can be worked out by hand, on seeded random shafts, and on input that must be refused.
 * A typical test builds traces from point lists, calls one function, copies the result into plain
 * points and compares those, so that comparing does not depend on the code under test. Status
 * codes are 0 for success and negative for failure, and the failure tests also check that the
 * caller's traces, lists and output pointers stay as they were. Ownership goes through scope
 * objects or explicit frees; where a call may replace a trace, it is handed to its owner after the
 * call. Some tests change process-wide state, namely tolerances, the allocation hook and the
 * direct-offset hook, and it has to be put back before the next test runs.
 */
#include "turntrace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "alloc.h"
#include "alloc_fixture.h"
#include "error.h"
#include "error_recorder.h"
#include "geom.h"
#include "mathutil.h"
#include "mesh_fixture.h"
#include "offset_fixture.h"
#include "trace_fixture.h"
#include "tracemeasure.h"
#include "tracelocate.h"
#include "tracenest.h"
#include "tracepolyline.h"
#include "stock.h"
#include "ttool.h"

namespace {

constexpr double kPi = 3.141592653589793;

using Points = std::vector<POINT3_t>;

// Volume of the polygon revolved about the X axis (Pappus: 2 pi times the
// first moment of the area about the axis).
double RevolvedVolume(const Points& p) {
  // Gathers six times the first moment, hence the division by 6 at the end. The index wraps round,
  // so the loop may be given without its closing vertex.
  double moment = 0.0;
  for (size_t i = 0; i < p.size(); ++i) {
    const POINT3_t& a = p[i];
    const POINT3_t& b = p[(i + 1) % p.size()];
    // For the rectangle (0,0), (2,0), (2,3), (0,3) the four edges add 0, 18, 36 and 0, so moment
    // is 54 and the volume 2 pi x 54 / 6 = 18 pi, which is the cylinder of radius 3 and length 2.
    moment += (a.x * b.y - b.x * a.y) * (a.y + b.y);
  }
  // The sign of the moment follows the direction the loop is drawn in; fabs makes clockwise and
  // counter-clockwise loops give the same volume.
  return std::fabs(2.0 * kPi * moment / 6.0);
}

// A trace with no vertices at all, which is a different input from a null trace: the tests below
// expect other codes for it. The caller owns the ring and has to free it.
TRACE_t* EmptyTrace() {
  TRACE_t* trace = nullptr;
  // EXPECT and not ASSERT, because ASSERT macros leave the function with a plain return, which
  // does not compile in a function that returns a value.
  EXPECT_EQ(RingCreate(sizeof(TRACEVERTEX_t), &trace), 0);
  return trace;
}

// Copies the points out, one entry per list node, so the result stays valid after the list is
// freed. The const_cast is there for the walker's non-const signature; the callback just reads.
std::vector<Points> ListPositions(const TRACELISTNODE_t* list) {
  std::vector<Points> all;
  (void)TraceListForEach(const_cast<TRACELISTNODE_t*>(list),
                         [&](TRACELISTNODE_t* node) { all.push_back(TracePositions(node->trace)); });
  return all;
}

// ---- The stepped shaft: Ø40 x 20, Ø30 x 35 with a 2 x 45° chamfer, Ø20 x 25 ----

const Points kShaftQuadrant = {{0, 20, 0},  {20, 20, 0}, {20, 15, 0}, {53, 15, 0},
                               {55, 13, 0}, {55, 10, 0}, {80, 10, 0}, {80, 0, 0}};

// The shaft drawn from left of the face line to below the axis.
Points ShaftDrawnAcrossTheLines() {
  // Moving the two ends alone keeps the crossings known: the first run meets x = 0 at y = 20 and
  // the last wall meets y = 0 at x = 80, so trimming has to give back exactly kShaftQuadrant.
  Points p = kShaftQuadrant;
  p.front().x = -3.0;
  p.back().y = -4.0;
  return p;
}

// Trims once and then closes the same profile in two ways: a copy with the flags (1, 0), which
// stays open with the origin in front, and the profile itself with (1, 1), which becomes a loop.
// The loop is then measured as a solid and as an area.
TEST(TurnTrace, StockRoadTrimsAndClosesTheShaftToItsSolid) {
  ScopedTraces traces;
  TRACE_t* profile = TraceFromPoints(ShaftDrawnAcrossTheLines());
  ASSERT_EQ(TurnTraceTrimToHalfPlane(&profile), 0);
  ExpectTracePositionsEqual(TracePositions(profile), kShaftQuadrant, 1e-12);

  TRACE_t* open = nullptr;
  // The copy has to be made before the profile is closed below, since closing works on the trace
  // it is given.
  ASSERT_EQ(TraceCopy(profile, &open), 0);
  ASSERT_EQ(TurnTraceCloseToAxis(1, 0, &open), 0);
  // Handed to the scope after the last call that takes the pointer's address, because such a call
  // can put another trace in its place and the scope would then hold a stale one.
  traces.Add(open);
  Points chain = {{0, 0, 0}};
  chain.insert(chain.end(), kShaftQuadrant.begin(), kShaftQuadrant.end());
  ExpectTracePositionsEqual(TracePositions(open), chain, 1e-12);

  ASSERT_EQ(TurnTraceCloseToAxis(1, 1, &profile), 0);
  traces.Add(profile);
  ASSERT_TRUE(TraceIsClosed(profile));
  // The loop repeats its first point at the end; the copy drops that point before the area and
  // volume are taken.
  Points loop = TracePositions(profile);
  loop.pop_back();
  // The corner cut off lies between (53,15), (55,15) and (55,13): its legs of 2 give area 2 and
  // its centroid height is (15 + 15 + 13) / 3 = 43/3. Revolved, it sweeps 2 pi x 43/3 x 2.
  const double chamfer = 2.0 * kPi * (43.0 / 3.0) * 2.0;  // triangle of area 2, centroid at y = 43/3
  const double shaft = kPi * (20.0 * 20.0 * 20.0 + 15.0 * 15.0 * 35.0 + 10.0 * 10.0 * 25.0) - chamfer;
  EXPECT_NEAR(RevolvedVolume(loop), shaft, 1e-9 * shaft);
  // 400 + 525 - 2 + 250 = 1173, the area of the half section. The absolute value is taken because
  // the loop is drawn clockwise here.
  EXPECT_NEAR(std::fabs(SignedAreaXY(loop)), 20.0 * 20.0 + 15.0 * 35.0 - 2.0 + 10.0 * 25.0, 1e-9);
}

// The tube overhangs the shaft at both ends and above, so what is left of it after taking out the
// shaft is one connected loop. Its area and orientation are checked, and then the origin of its
// vertices.
TEST(TurnTrace, RemovalRegionsOfTheShaftInATube) {
  ScopedTraces traces;
  TRACE_t* part = traces.Make(kShaftQuadrant);
  TRACE_t* stock = traces.Make({{-2, 5, 0}, {85, 5, 0}, {85, 22, 0}, {-2, 22, 0}, {-2, 5, 0}});
  TRACELISTNODE_t* regions = nullptr;
  ASSERT_EQ(TurnTraceRemovalRegions(stock, part, &regions), 0);
  TraceListPtr owner(regions);
  ASSERT_EQ(TraceListCount(regions), 1);
  // An orientation of 1 means counter-clockwise, which agrees with the positive signed area
  // expected further down.
  int32_t orientation = 0;
  ASSERT_EQ(TraceGetOrientation(regions->trace, &orientation), 0);
  EXPECT_EQ(orientation, 1);
  EXPECT_TRUE(TraceIsClosed(regions->trace));
  Points loop = TracePositions(regions->trace);
  loop.pop_back();
  // The stock's area less its overlap with the part (x 0..20 above 5, then
  // 20..55 less the chamfer, then 55..80).
  const double overlap = 20.0 * 15.0 + (35.0 * 10.0 - 2.0) + 25.0 * 5.0;
  // The stock has 87 x 17 = 1479 and the overlap is 300 + 348 + 125 = 773, so 706 must remain.
  // There is no fabs here: a clockwise loop would fail by its sign.
  EXPECT_NEAR(SignedAreaXY(loop), 87.0 * 17.0 - overlap, 1e-9);
  int32_t partVertices = 0, stockVertices = 0;
  TraceForEachVertex(regions->trace, [&](const TRACEVERTEX_t& v) {
    // The low two bits say where a vertex comes from: 1 for the part, 2 for the stock. They are
    // masked out because higher bits, such as the arc bit, may be set as well.
    const int32_t from = v.flags & 3;
    EXPECT_TRUE(from == 1 || from == 2) << v.flags;
    // Stock vertices lie on its outline, part vertices on or under the profile.
    if (from == 2) {
      ++stockVertices;
      const bool onOutline = std::fabs(v.x + 2.0) < 1e-9 || std::fabs(v.x - 85.0) < 1e-9 ||
                             std::fabs(v.y - 5.0) < 1e-9 || std::fabs(v.y - 22.0) < 1e-9;
      EXPECT_TRUE(onOutline) << v.x << " " << v.y;
    } else {
      ++partVertices;
      EXPECT_LE(v.y, 20.0);
    }
  });
  // Without these two counts the checks in the callback would also pass for a region whose
  // vertices all came from one side.
  EXPECT_GT(partVertices, 0);
  EXPECT_GT(stockVertices, 0);
}

// Seeded stepped shafts in stock rectangles that cross them at the face line
// and the shaft's end: the regions are counter-clockwise loops whose areas
// add up to the stock's less its overlap with the shaft, whatever the stock's
// top cuts off.
TEST(TurnTrace, RemovalRegionsOfRandomShaftsHoldTheStockLessThePart) {
  // A fixed seed repeats the same shafts on every run with one standard library. The distributions
  // are not specified bit for bit, so another library may draw other shafts; the checks therefore
  // compute their expected values from the drawn numbers.
  std::mt19937 random(1151);
  std::uniform_real_distribution<double> step(0.5, 8.0);
  std::uniform_real_distribution<double> radius(3.0, 30.0);
  std::uniform_real_distribution<double> bottom(0.5, 2.5);
  std::uniform_real_distribution<double> top(10.0, 35.0);
  std::uniform_int_distribution<int> steps(1, 10);
  for (int shaft = 0; shaft < 30; ++shaft) {
    SCOPED_TRACE(shaft);
    const int count = steps(random);
    const double stockBottom = bottom(random);
    const double stockTop = top(random);
    Points profile;
    double x = 0.0, overlap = 0.0;
    // Each round adds one horizontal run at radius r. The next round starts at the same x with
    // another radius, which makes the vertical wall between the two steps.
    for (int i = 0; i < count; ++i) {
      const double r = radius(random);
      const double length = step(random);
      profile.push_back({x, r, 0.0});
      x += length;
      profile.push_back({x, r, 0.0});
      // The share of the step inside the stock's height. With r = 12, stockTop = 10, stockBottom =
      // 1 and length = 4 it is 4 x (10 - 1) = 36; with r = 7 it is 4 x 6 = 24. A step higher than
      // the stock is cut off at its top.
      overlap += length * std::max(0.0, std::min(r, stockTop) - stockBottom);
    }
    profile.push_back({x, 0.0, 0.0});
    // The stock reaches 2 beyond the face and 3 beyond the shaft's end, so its left and right
    // edges never coincide with a wall of the shaft.
    const double left = -2.0, right = x + 3.0;
    ScopedTraces traces;
    TRACE_t* part = traces.Make(profile);
    TRACE_t* stock = traces.Make({{left, stockBottom, 0}, {right, stockBottom, 0}, {right, stockTop, 0},
                                  {left, stockTop, 0}, {left, stockBottom, 0}});
    TRACELISTNODE_t* regions = nullptr;
    ASSERT_EQ(TurnTraceRemovalRegions(stock, part, &regions), 0);
    TraceListPtr owner(regions);
    ASSERT_GE(TraceListCount(regions), 1);
    double area = 0.0;
    // Taken by value because the closing vertex is removed from the copy. A low stock top can
    // split the material into several loops, hence the sum over the list instead of one area.
    for (Points loop : ListPositions(regions)) {
      loop.pop_back();
      const double loopArea = SignedAreaXY(loop);
      // Checked loop by loop: in the sum alone a clockwise loop could be hidden by larger ones.
      EXPECT_GT(loopArea, 0.0);
      area += loopArea;
    }
    const double expected = (right - left) * (stockTop - stockBottom) - overlap;
    // The tolerance is relative, since the areas differ widely between a shaft of one step and one
    // of ten.
    EXPECT_NEAR(area, expected, 1e-9 * expected);
    (void)TraceListForEach(regions, [](TRACELISTNODE_t* node) {
      TraceForEachVertex(node->trace, [](const TRACEVERTEX_t& v) {
        EXPECT_TRUE((v.flags & 3) == 1 || (v.flags & 3) == 2) << v.flags;
      });
    });
    // The part is an input and must come back vertex for vertex the same.
    ExpectTracePositionsEqual(TracePositions(part), profile);
  }
}

// Arcs are stored as a vertex flagged as the arc's interior point between two ordinary ones. The
// region has to carry this flag over from the part next to its own origin bits, or the rounded
// corner would turn into two chords.
TEST(TurnTrace, RemovalRegionsKeepTheArcBit) {
  ScopedTraces traces;
  // At 45 degrees the point on the arc of radius 2 about (18, 18) is 2 cos 45 = sqrt 2 away from
  // the centre in both directions.
  const double s = std::sqrt(2.0);
  // A rounded shoulder: the arc from (18, 20) to (20, 18) about (18, 18).
  TRACE_t* part = traces.Make({{0, 20, 0}, {18, 20, 0}, {18 + s, 18 + s, 0}, {20, 18, 0}, {20, 10, 0}, {40, 10, 0},
                               {40, 0, 0}},
                              {0, 0, TRACEVTX_ARC_INTERIOR});
  TRACE_t* stock = traces.Make({{-2, 5, 0}, {45, 5, 0}, {45, 22, 0}, {-2, 22, 0}, {-2, 5, 0}});
  TRACELISTNODE_t* regions = nullptr;
  ASSERT_EQ(TurnTraceRemovalRegions(stock, part, &regions), 0);
  TraceListPtr owner(regions);
  ASSERT_EQ(TraceListCount(regions), 1);
  bool arcKept = false;
  TraceForEachVertex(regions->trace, [&](const TRACEVERTEX_t& v) {
    if ((v.flags & TRACEVTX_ARC_INTERIOR) != 0) {
      arcKept = true;
      // The stock is made of straight edges, so an arc vertex in the region can come from the part
      // alone.
      EXPECT_EQ(v.flags & 3, 1);
    }
  });
  EXPECT_TRUE(arcKept);
  double area = 0.0;
  // Measured by TraceArea on the trace itself. The polygon area of the bare positions would
  // replace the arc by its chords.
  ASSERT_EQ(TraceArea(regions->trace, &area), 0);
  // Stock 47 x 17 less the part above y = 5: 20 x 15 less the rounded corner
  // (4 - pi), and 20 x 5.
  EXPECT_NEAR(area, 47.0 * 17.0 - (300.0 - (4.0 - kPi) + 100.0), 0.05);
}

// A stock that does not touch the part is told apart from a null argument by its code, -52 against
// -9, and no list is handed back.
TEST(TurnTrace, RemovalRegionsBadInput) {
  ScopedTraces traces;
  TRACE_t* part = traces.Make(kShaftQuadrant);
  // Starts at x = 100, beyond the shaft's end at x = 80, so the two share no area.
  TRACE_t* apart = traces.Make({{100, 0, 0}, {120, 0, 0}, {120, 30, 0}, {100, 30, 0}, {100, 0, 0}});
  TRACELISTNODE_t* regions = nullptr;
  EXPECT_EQ(TurnTraceRemovalRegions(apart, part, &regions), -52);
  EXPECT_EQ(regions, nullptr);
  EXPECT_EQ(TurnTraceRemovalRegions(nullptr, part, &regions), -9);
  EXPECT_EQ(TurnTraceRemovalRegions(apart, nullptr, &regions), -9);
  // Checked after all three refusals, so none of them may have turned or trimmed the part.
  ExpectTracePositionsEqual(TracePositions(part), kShaftQuadrant);
}

// ---- Closing to the axis ----

TEST(TurnTrace, CloseToAxisByFlagsAndOrientation) {
  // The same outline in both directions. With it the rows show that the two flags name the axes
  // and not the ends: the first adds the line from the origin to the end on the face line, (0, 5),
  // and the second the line to the end on the axis, (8, 0).
  const Points clockwise = {{0, 5, 0}, {6, 5, 0}, {6, 3, 0}, {8, 3, 0}, {8, 0, 0}};
  const Points counter = {{8, 0, 0}, {8, 3, 0}, {6, 3, 0}, {6, 5, 0}, {0, 5, 0}};
  const POINT3_t o{0, 0, 0};
  struct Row {
    const char* what;
    Points profile;
    int32_t addFirst, addSecond;
    Points expected;
  };
  // For the clockwise outline the flags (1, 0) put the origin first, since the face-line end comes
  // first; for the counter-clockwise one the same flags put it last. With both flags the origin
  // stands at both ends and the trace is a loop.
  const std::vector<Row> rows = {
      {"cw (1, 0)", clockwise, 1, 0, {o, {0, 5, 0}, {6, 5, 0}, {6, 3, 0}, {8, 3, 0}, {8, 0, 0}}},
      {"cw (0, 1)", clockwise, 0, 1, {{0, 5, 0}, {6, 5, 0}, {6, 3, 0}, {8, 3, 0}, {8, 0, 0}, o}},
      {"cw (1, 1)", clockwise, 1, 1, {o, {0, 5, 0}, {6, 5, 0}, {6, 3, 0}, {8, 3, 0}, {8, 0, 0}, o}},
      {"cw (0, 0)", clockwise, 0, 0, clockwise},
      {"ccw (1, 0)", counter, 1, 0, {{8, 0, 0}, {8, 3, 0}, {6, 3, 0}, {6, 5, 0}, {0, 5, 0}, o}},
      {"ccw (0, 1)", counter, 0, 1, {o, {8, 0, 0}, {8, 3, 0}, {6, 3, 0}, {6, 5, 0}, {0, 5, 0}}},
      // Starting at the origin: the first line has no length and vanishes.
      {"from the origin", {o, {0, 5, 0}, {8, 5, 0}, {8, 1, 0}}, 1, 0, {o, {0, 5, 0}, {8, 5, 0}, {8, 1, 0}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TRACE_t* profile = TraceFromPoints(row.profile);
    ASSERT_EQ(TurnTraceCloseToAxis(row.addFirst, row.addSecond, &profile), 0);
    ExpectTracePositionsEqual(TracePositions(profile), row.expected);
    // The origin vertices that closing adds must be as plain as the drawn ones; a leftover flag
    // would be taken as a marker by later steps.
    TraceForEachVertex(profile, [](const TRACEVERTEX_t& v) { EXPECT_EQ(v.flags, 0); });
    // Freed by hand for each row, through the pointer as the call left it.
    RingFree(&profile);
  }
}

// Closing needs the profile and its new lines to chain into a single trace. Both rows prevent that
// in different ways, and the call must then give back the very trace it was given.
TEST(TurnTrace, CloseToAxisFailsWithoutOneChainAndKeepsTheProfile) {
  struct Row {
    const char* what;
    Points profile;
  };
  const std::vector<Row> rows = {
      // The first line is 0.0005 long: too short to chain, too long to vanish.
      {"short closing line", {{0, 0.0005, 0}, {0, 5, 0}, {8, 5, 0}, {8, 0, 0}}},
      // Ends within 0.001: the profile counts as closed and is not chained.
      {"nearly closed profile", {{1, 1, 0}, {5, 1, 0}, {5, 4, 0}, {1, 4, 0}, {1, 1.0005, 0}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TRACE_t* profile = TraceFromPoints(row.profile);
    // Kept to compare the address: equal points alone would not show whether the trace had been
    // replaced by a copy.
    TRACE_t* const before = profile;
    EXPECT_EQ(TurnTraceCloseToAxis(1, 0, &profile), -1);
    EXPECT_EQ(profile, before);
    ExpectTracePositionsEqual(TracePositions(profile), row.profile);
    RingFree(&profile);
  }
  // A null pointer and a pointer to a null trace are refused with the same code.
  EXPECT_EQ(TurnTraceCloseToAxis(1, 1, nullptr), -9);
  TRACE_t* none = nullptr;
  EXPECT_EQ(TurnTraceCloseToAxis(1, 1, &none), -9);
}

// ---- Trimming to the quadrant ----

TEST(TurnTrace, TrimToHalfPlaneWorkedCases) {
  // The rows walk through the distances that matter. An end on a line stays, one 1e-10 off is
  // snapped onto it, and one 5e-7 off makes the whole profile move by 1e-6 so that it really
  // crosses the line and can be cut there. Farther away it counts as inside.
  struct Row {
    const char* what;
    Points profile;
    int32_t result;
    Points expected;  // on success
  };
  // In the nudged rows the shift shows in the vertices away from the cut: x = 8 comes back as 8 -
  // 1e-6, while the cut end lies at 0 exactly. The row with two parts is refused because its dip
  // to y = -2 leaves two separate pieces in the quadrant.
  const std::vector<Row> rows = {
      {"on the lines", {{0, 5, 0}, {8, 5, 0}, {8, 0, 0}}, 0, {{0, 5, 0}, {8, 5, 0}, {8, 0, 0}}},
      {"snapped onto the lines", {{1e-10, 5, 0}, {8, 5, 0}, {8, -1e-10, 0}}, 0, {{0, 5, 0}, {8, 5, 0}, {8, 0, 0}}},
      {"nudged across the face line",
       {{5e-7, 5, 0}, {8, 5, 0}, {8, 0, 0}},
       0,
       {{0, 5, 0}, {8 - 1e-6, 5, 0}, {8 - 1e-6, 0, 0}}},
      {"nudged across the axis line",
       {{0, 5, 0}, {8, 5, 0}, {8, 5e-7, 0}},
       0,
       {{0, 5 - 1e-6, 0}, {8, 5 - 1e-6, 0}, {8, 0, 0}}},
      {"below the axis", {{0, 5, 0}, {8, 5, 0}, {8, -3, 0}}, 0, {{0, 5, 0}, {8, 5, 0}, {8, 0, 0}}},
      {"inside without crossing", {{1, 5, 0}, {8, 5, 0}, {8, 1, 0}}, 0, {{1, 5, 0}, {8, 5, 0}, {8, 1, 0}}},
      {"two parts in the quadrant", {{1, 5, 0}, {3, -2, 0}, {5, 5, 0}}, -1003, {}},
      {"left of the face line", {{-8, 5, 0}, {-1, 5, 0}, {-1, 1, 0}}, -1003, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TRACE_t* profile = TraceFromPoints(row.profile);
    EXPECT_EQ(TurnTraceTrimToHalfPlane(&profile), row.result);
    // Whatever the result, a trace is still there for the caller to free.
    ASSERT_NE(profile, nullptr);
    // 1e-12 is far below the nudge of 1e-6, so a result that was shifted without need, or not
    // shifted when needed, fails here.
    if (row.result == 0) ExpectTracePositionsEqual(TracePositions(profile), row.expected, 1e-12);
    RingFree(&profile);
  }
  EXPECT_EQ(TurnTraceTrimToHalfPlane(nullptr), -9);
  TRACE_t* none = nullptr;
  EXPECT_EQ(TurnTraceTrimToHalfPlane(&none), -9);
  // A trace without vertices has its own code, -19, and is still the caller's to free afterwards.
  TRACE_t* empty = EmptyTrace();
  EXPECT_EQ(TurnTraceTrimToHalfPlane(&empty), -19);
  RingFree(&empty);
}

// The snap and the nudge are made on the caller's profile before the cut and
// stay when the cut fails.
TEST(TurnTrace, TrimToHalfPlaneKeepsItsNudgeOnFailure) {
  // Combines the nudge with a profile that cannot be cut into one piece: x = 5e-7 starts the shift
  // by -1e-6, and the dip to y = -2 then makes the cut fail. The last z of 1e-10 shows that the
  // snap leaves z alone.
  TRACE_t* profile = TraceFromPoints({{5e-7, 5, 0}, {3, -2, 0}, {5, 5, 1e-10}});
  TRACE_t* const before = profile;
  EXPECT_EQ(TurnTraceTrimToHalfPlane(&profile), -1003);
  // An ASSERT, because the lines below read and free the trace through this pointer.
  ASSERT_EQ(profile, before);
  ExpectTracePositionsEqual(TracePositions(profile), {{5e-7 - 1e-6, 5, 0}, {3 - 1e-6, -2, 0}, {5 - 1e-6, 5, 1e-10}},
                            1e-15);
  RingFree(&profile);
}

// One failing call must leave one record: the error is reported where it arises and not a second
// time on the way out. The file name is searched for a part of it, so the directory in front plays
// no role.
TEST(TurnTrace, FailuresAreReportedWithTheirCodeFromTheModule) {
  ScopedErrorRecorder recorder;
  TRACE_t* profile = TraceFromPoints({{1, 5, 0}, {3, -2, 0}, {5, 5, 0}});
  EXPECT_EQ(TurnTraceTrimToHalfPlane(&profile), -1003);
  RingFree(&profile);
  ASSERT_EQ(recorder.Records().size(), 1u);
  EXPECT_EQ(recorder.Records()[0].code, -1003);
  EXPECT_NE(std::string(recorder.Records()[0].sourceFile).find("turntrace"), std::string::npos);
}

// Seeded stepped shafts drawn across both lines: the trimmed and closed loop
// lies in the quadrant and has the shaft's area and volume.
TEST(TurnTrace, RandomSteppedShaftsTrimAndCloseToTheirSolid) {
  // Builds the shaft's area and volume from the same numbers as its outline, so trimming and
  // closing can be checked against the sums without a second geometry routine.
  std::mt19937 random(20261213);
  std::uniform_real_distribution<double> step(0.5, 10.0);
  std::uniform_real_distribution<double> radius(0.5, 30.0);
  std::uniform_int_distribution<int> steps(1, 12);
  for (int shaft = 0; shaft < 40; ++shaft) {
    SCOPED_TRACE(shaft);
    const int count = steps(random);
    Points drawn;
    double x = 0.0, area = 0.0, volume = 0.0;
    const double before = step(random);
    for (int i = 0; i < count; ++i) {
      const double r = radius(random);
      const double length = step(random);
      // The first run starts left of the face line, while x itself starts at 0. So the sums count
      // the part right of the line, which is what trimming should leave.
      drawn.push_back({i == 0 ? -before : x, r, 0.0});
      x += length;
      drawn.push_back({x, r, 0.0});
      area += r * length;
      volume += kPi * r * r * length;
    }
    const double below = step(random);
    // The last wall goes on below the axis by a random length, which the trim has to cut off at y
    // = 0.
    drawn.push_back({x, -below, 0.0});

    TRACE_t* profile = TraceFromPoints(drawn);
    ASSERT_EQ(TurnTraceTrimToHalfPlane(&profile), 0);
    ASSERT_EQ(TurnTraceCloseToAxis(1, 1, &profile), 0);
    ASSERT_TRUE(TraceIsClosed(profile));
    Points loop = TracePositions(profile);
    // The points are copied already, so the trace can go before the checks, which work on the
    // copy.
    RingFree(&profile);
    for (const POINT3_t& p : loop) {
      // Compared with 0 and no tolerance: the cut vertices have to lie on the axes or inside the
      // quadrant exactly.
      EXPECT_GE(p.x, 0.0);
      EXPECT_GE(p.y, 0.0);
    }
    loop.pop_back();
    EXPECT_NEAR(std::fabs(SignedAreaXY(loop)), area, 1e-9 * area);
    EXPECT_NEAR(RevolvedVolume(loop), volume, 1e-9 * volume);
  }
}

TEST(TurnTrace, ListTrimToQuadrantChainsPiecesAgain) {
  // Dips below the axis by 1e-7: the two quadrant pieces meet within 1e-6.
  TRACELISTNODE_t* list =
      TraceListFromTraces({TraceFromPoints({{0, 5, 0}, {4, 5, 0}, {5, -1e-7, 0}, {6, 5, 0}, {9, 5, 0}})});
  ASSERT_EQ(TurnTraceListTrimToQuadrant(&list), 0);
  TraceListPtr owner(list);
  // The quadrant holds two pieces after the split. They end a little over 3e-9 apart at y = 0,
  // close enough to be joined again, so the list still has one trace.
  ASSERT_EQ(TraceListCount(list), 1);
  for (const POINT3_t& p : TracePositions(list->trace)) EXPECT_GE(p.y, 0.0);
  POINT3_t start{}, end{};
  ASSERT_EQ(TraceGetEnds(0, list->trace, &start, nullptr), 0);
  ASSERT_EQ(TraceGetEnds(1, list->trace, &end, nullptr), 0);
  // Chaining may give the joined trace either direction, so the ends are compared in the order in
  // which they are found.
  const bool forward = start.x < end.x;
  ExpectPointNear(forward ? start : end, {0, 5, 0}, 1e-12);
  ExpectPointNear(forward ? end : start, {9, 5, 0}, 1e-12);
}

TEST(TurnTrace, ListTrimToQuadrantReachesProfilesFarAlongTheAxis) {
  // Ten times the extent (20) would end the axis line at x = 200, short of
  // the crossing at x = 505.
  TRACELISTNODE_t* list = TraceListFromTraces({TraceFromPoints({{500, 10, 0}, {510, -10, 0}})});
  ASSERT_EQ(TurnTraceListTrimToQuadrant(&list), 0);
  TraceListPtr owner(list);
  ASSERT_EQ(TraceListCount(list), 1);
  // The segment falls by 20 over 10 in x, so it meets y = 0 half-way, at x = 505.
  ExpectTracePositionsEqual(TracePositions(list->trace), {{500, 10, 0}, {505, 0, 0}}, 1e-9);
}

// A failing split leaves every trace of the caller's list as it was.
TEST(TurnTrace, ListTrimToQuadrantFailureKeepsTheCallersList) {
  // The first trace could be trimmed without trouble and the second, which is empty, makes the
  // call fail. If the work were done in place, the first would already be cut when the failure
  // shows.
  const Points crossing = {{-2, 5, 0}, {8, 5, 0}, {8, -3, 0}};
  TRACELISTNODE_t* list = TraceListFromTraces({TraceFromPoints(crossing), EmptyTrace()});
  TraceListPtr owner(list);
  TRACE_t* const first = list->trace;
  // The call gets the pointer the owner holds, so the owner stays right whether or not the list is
  // replaced. The code is tested for its sign alone.
  EXPECT_LT(TurnTraceListTrimToQuadrant(OwnedOut(owner)), 0);
  ASSERT_EQ(owner.get(), list);
  ASSERT_EQ(TraceListCount(owner.get()), 2);
  EXPECT_EQ(owner->trace, first);
  ExpectTracePositionsEqual(TracePositions(owner->trace), crossing);
  EXPECT_EQ(TurnTraceListTrimToQuadrant(nullptr), -9);
  // A trace without vertices fails alone too, its list kept.
  TRACELISTNODE_t* hollow = TraceListFromTraces({EmptyTrace()});
  TRACELISTNODE_t* const hollowBefore = hollow;
  // The one empty trace gives the same code, -19, as trimming an empty trace by itself.
  EXPECT_EQ(TurnTraceListTrimToQuadrant(&hollow), -19);
  EXPECT_EQ(hollow, hollowBefore);
  TraceListFree(&hollow);
  TRACELISTNODE_t* empty = nullptr;
  // A null list is refused here, whereas several other list functions below take it as nothing to
  // do.
  EXPECT_EQ(TurnTraceListTrimToQuadrant(&empty), -9);
}

// ---- Extending and normalising ----

TEST(TurnTrace, ExtendAndNormalizeWorkedCases) {
  // One table serves both functions, and normalize picks which one runs. An end is led to the axes
  // along them: the end with the smaller x goes level to x = 0, the other one straight down to y =
  // 0.
  struct Row {
    const char* what;
    bool normalize;
    Points profile;
    int32_t result;
    Points expected;
  };
  // In the row of the longest piece the line from (2,-2) to (3,6) rises 8 over 1, so it meets the
  // axis at x = 2 + 2/8 = 2.25. The piece from there to (9,6) beats the short one ending at
  // (1.5,0), and is then led to (0,0) and (9,0).
  const std::vector<Row> rows = {
      {"extend right", false, {{2, 5, 0}, {4, 3, 0}, {9, 1, 0}}, 0,
       {{0, 5, 0}, {2, 5, 0}, {4, 3, 0}, {9, 1, 0}, {9, 0, 0}}},
      {"extend reversed", false, {{9, 1, 0}, {4, 3, 0}, {2, 5, 0}}, 0,
       {{9, 0, 0}, {9, 1, 0}, {4, 3, 0}, {2, 5, 0}, {0, 5, 0}}},
      {"extend from the face line", false, {{0, 5, 0}, {4, 3, 0}, {9, 1, 0}}, 0,
       {{0, 5, 0}, {4, 3, 0}, {9, 1, 0}, {9, 0, 0}}},
      {"extend on the lines", false, {{0, 5, 0}, {9, 5, 0}, {9, 0, 0}}, 0, {{0, 5, 0}, {9, 5, 0}, {9, 0, 0}}},
      {"extend closed", false, {{1, 1, 0}, {5, 1, 0}, {5, 4, 0}, {1, 1, 0}}, -2, {}},
      {"extend two pieces", false, {{1, 5, 0}, {3, -2, 0}, {5, 5, 0}}, -1, {}},
      {"normalize the line at y = 4", true, {{1, 4, 0}, {7, 4, 0}}, 0, {{0, 4, 0}, {7, 4, 0}, {7, 0, 0}}},
      {"normalize a vertical line", true, {{6, 1, 0}, {6, 3, 0}}, 0, {{0, 3, 0}, {6, 3, 0}, {6, 0, 0}}},
      {"normalize like extend", true, {{2, 5, 0}, {4, 3, 0}, {9, 1, 0}}, 0,
       {{0, 5, 0}, {2, 5, 0}, {4, 3, 0}, {9, 1, 0}, {9, 0, 0}}},
      {"normalize keeps a closed outline on the axis", true,
       {{2, 0, 0}, {5, 0, 0}, {5, 3, 0}, {2, 3, 0}, {2, 0, 0}}, 0,
       {{2, 0, 0}, {5, 0, 0}, {5, 3, 0}, {2, 3, 0}, {2, 0, 0}}},
      {"normalize keeps the longest piece", true, {{1, 2, 0}, {2, -2, 0}, {3, 6, 0}, {9, 6, 0}}, 0,
       {{0, 0, 0}, {2.25, 0, 0}, {3, 6, 0}, {9, 6, 0}, {9, 0, 0}}},
      {"normalize a closed loop", true, {{1, 1, 0}, {5, 1, 0}, {5, 4, 0}, {1, 1, 0}}, -2, {}},
      {"normalize a point", true, {{3, 3, 0}, {3, 3, 0}}, -2, {}},
      {"normalize outside the quadrant", true, {{-3, -3, 0}, {-1, -5, 0}}, -1, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScopedTraces traces;
    TRACE_t* profile = traces.Make(row.profile);
    TRACE_t* result = nullptr;
    const int32_t status = row.normalize ? TurnTraceNormalizeProfile(profile, &result)
                                         : TurnTraceExtendToAxes(profile, &result);
    // Handed over before the status is looked at, so a result is freed even when the checks below
    // fail. For a refused profile the pointer is null.
    traces.Add(result);
    EXPECT_EQ(status, row.result);
    // Both functions build a new trace; the profile given stays as drawn in the failing rows too.
    ExpectTracePositionsEqual(TracePositions(profile), row.profile);
    if (row.result == 0) {
      ExpectTracePositionsEqual(TracePositions(result), row.expected, 1e-12);
    } else {
      EXPECT_EQ(result, nullptr);
    }
  }
  TRACE_t* result = nullptr;
  // Both report a null profile with -2, the code they also use for a closed loop or a single
  // point.
  EXPECT_EQ(TurnTraceExtendToAxes(nullptr, &result), -2);
  EXPECT_EQ(TurnTraceNormalizeProfile(nullptr, &result), -2);
}

// ---- Regions and lists ----

TEST(TurnTrace, RegionAddOutsideSplicesOutsidePieces) {
  // The box has an area of 50. A piece that runs outside it is spliced into its outline at the
  // points nearest to the piece's ends, so the region grows by what the piece encloses.
  const Points box = {{0, 0, 0}, {10, 0, 0}, {10, 5, 0}, {0, 5, 0}, {0, 0, 0}};
  struct Row {
    const char* what;
    Points region;
    std::vector<Points> pieces;
    double area;
  };
  // The bridge from x = 2 to 7 and from y = 5 up to 9 adds 5 x 4 = 20, hence 70 whichever way the
  // piece is drawn. In the last row the region keeps its own 9 x 5 = 45.
  const std::vector<Row> rows = {
      // Both ends go to their closest points (2, 5) and (7, 5); the piece
      // inside is dropped.
      {"closest points", box, {{{2, 7, 0}, {2, 9, 0}, {7, 9, 0}, {7, 7, 0}}, {{2, 1, 0}, {3, 2, 0}}}, 70.0},
      {"reversed piece", box, {{{7, 7, 0}, {7, 9, 0}, {2, 9, 0}, {2, 7, 0}}}, 70.0},
      // The start lies on the face line, whose ray along -Y misses the region.
      {"ray meets nothing",
       {{1, 0, 0}, {10, 0, 0}, {10, 5, 0}, {1, 5, 0}, {1, 0, 0}},
       {{{0, 8, 0}, {5, 8, 0}, {5, 7, 0}}},
       45.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<TRACE_t*> made;
    for (const Points& p : row.pieces) made.push_back(TraceFromPoints(p));
    // The list made from the traces owns them, so made is left with borrowed pointers and must not
    // free them.
    TraceListPtr list(TraceListFromTraces(made));
    TRACE_t* region = TraceFromPoints(row.region);
    // The region is replaced through its pointer, the list is just read.
    ASSERT_EQ(TurnTraceRegionAddOutside(list.get(), &region), 0);
    EXPECT_TRUE(TraceIsClosed(region));
    Points loop = TracePositions(region);
    loop.pop_back();
    // The signed area also checks that splicing keeps the region counter-clockwise, even when the
    // piece is drawn the other way.
    EXPECT_NEAR(SignedAreaXY(loop), row.area, 1e-9);
    RingFree(&region);
    // The list is the caller's and stays as it was.
    const std::vector<Points> after = ListPositions(list.get());
    ASSERT_EQ(after.size(), row.pieces.size());
    for (size_t i = 0; i < after.size(); ++i) ExpectTracePositionsEqual(after[i], row.pieces[i]);
  }
  TRACE_t* none = nullptr;
  // With nothing to add the call succeeds, even when there is no region or no place for one.
  EXPECT_EQ(TurnTraceRegionAddOutside(nullptr, &none), 0);
  EXPECT_EQ(TurnTraceRegionAddOutside(nullptr, nullptr), 0);
}

// Three functions around one boundary: removing the inside from a list in place, cutting a single
// trace into its outside pieces as a new list, and appending copies to a list.
TEST(TurnTrace, ListRemoveInsideKeepOutsideAndAppendCopy) {
  ScopedTraces traces;
  TRACE_t* boundary = traces.Make({{0, 0, 0}, {10, 0, 0}, {10, 5, 0}, {0, 5, 0}, {0, 0, 0}});
  // Crosses the box at x = 0 and x = 10, so it leaves a piece of length 5 on either side.
  const Points across = {{-5, 2, 0}, {15, 2, 0}};
  const std::vector<Points> outside = {{{-5, 2, 0}, {0, 2, 0}}, {{10, 2, 0}, {15, 2, 0}}};

  // The second trace lies wholly in the box and has to vanish, so the two traces left are the two
  // pieces of the first one.
  TRACELISTNODE_t* list = TraceListFromTraces({TraceFromPoints(across), TraceFromPoints({{2, 1, 0}, {3, 4, 0}})});
  ASSERT_EQ(TurnTraceListRemoveInside(boundary, &list), 0);
  TraceListPtr owner(list);
  ASSERT_EQ(TraceListCount(list), 2);
  const std::vector<Points> kept = ListPositions(list);
  for (size_t i = 0; i < kept.size(); ++i) ExpectTracePositionsEqual(kept[i], outside[i], 1e-12);
  // A null boundary means nothing is inside. The owner already holds the list at this point, so
  // the call must leave the pointer as it is.
  EXPECT_EQ(TurnTraceListRemoveInside(nullptr, &list), 0);
  EXPECT_EQ(TurnTraceListRemoveInside(boundary, nullptr), 0);

  TRACE_t* line = traces.Make(across);
  TRACELISTNODE_t* pieces = nullptr;
  ASSERT_EQ(TurnTraceKeepOutside(boundary, line, &pieces), 0);
  TraceListPtr piecesOwner(pieces);
  ASSERT_EQ(TraceListCount(pieces), 2);
  const std::vector<Points> found = ListPositions(pieces);
  // The pieces come in the order in which the trace runs, which is why they can be compared index
  // by index.
  for (size_t i = 0; i < found.size(); ++i) ExpectTracePositionsEqual(found[i], outside[i], 1e-12);

  TRACE_t* above = traces.Make({{-5, 7, 0}, {15, 7, 0}});
  TRACELISTNODE_t* whole = nullptr;
  ASSERT_EQ(TurnTraceKeepOutside(boundary, above, &whole), 0);
  TraceListPtr wholeOwner(whole);
  ASSERT_EQ(TraceListCount(whole), 1);
  // Even a trace that lies outside completely comes back as a copy: the new list frees its own
  // trace and above belongs to the scope.
  EXPECT_NE(whole->trace, above);
  ExpectTracePositionsEqual(TracePositions(whole->trace), {{-5, 7, 0}, {15, 7, 0}});
  TRACELISTNODE_t* empty = nullptr;
  // Without a boundary this function makes no pieces, which differs from the list version above,
  // where the list stays.
  EXPECT_EQ(TurnTraceKeepOutside(nullptr, above, &empty), 0);
  EXPECT_EQ(empty, nullptr);

  TRACELISTNODE_t* copies = nullptr;
  ASSERT_EQ(TurnTraceListAppendCopy(above, &copies), 0);
  ASSERT_EQ(TurnTraceListAppendCopy(boundary, &copies), 0);
  TraceListPtr copiesOwner(copies);
  ASSERT_EQ(TraceListCount(copies), 2);
  // The first entry is a copy, so the list and the scope each free their own trace.
  EXPECT_NE(copies->trace, above);
  // A null trace is an error, while a null list on the next line is passed over with 0.
  EXPECT_EQ(TurnTraceListAppendCopy(nullptr, &copies), -9);
  EXPECT_EQ(TurnTraceListAppendCopy(above, nullptr), 0);
}

TEST(TurnTrace, ListSplitAtAxesCutsAtBothRays) {
  // The line falls by 1 for each 1 in x, so it meets x = 0 at y = 1 and y = 0 at x = 1. The cuts
  // make three pieces that stay in the order of the original trace and share their end points.
  TRACELISTNODE_t* list = TraceListFromTraces({TraceFromPoints({{-2, 3, 0}, {4, -3, 0}})});
  ASSERT_EQ(TurnTraceListSplitAtAxes(&list), 0);
  TraceListPtr owner(list);
  const std::vector<Points> pieces = ListPositions(list);
  ASSERT_EQ(pieces.size(), 3u);
  ExpectTracePositionsEqual(pieces[0], {{-2, 3, 0}, {0, 1, 0}}, 1e-9);
  ExpectTracePositionsEqual(pieces[1], {{0, 1, 0}, {1, 0, 0}}, 1e-9);
  ExpectTracePositionsEqual(pieces[2], {{1, 0, 0}, {4, -3, 0}}, 1e-9);
  EXPECT_EQ(TurnTraceListSplitAtAxes(nullptr), -9);
}

// ---- Vertices on the lines, limits and clearances ----

TEST(TurnTrace, DropAxisVerticesWorkedCases) {
  // a is the x of the vertical line and b the y of the level one. A run of vertices along such a
  // line keeps its two ends, and at an open end of the trace it shrinks to the vertex where the
  // profile leaves the line.
  struct Row {
    const char* what;
    double a, b;
    Points trace;
    Points expected;  // empty: the trace is freed
  };
  // Setting b to -100 moves the level line away, so that row tests the vertical line by itself. In
  // the square the corner (0,0) sits on both lines and goes; the loop then starts at (4,0) and is
  // closed again there. The triangle and the trace of three vertices have too few to lose one.
  const std::vector<Row> rows = {
      {"closed triangle left alone", 0, 0, {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {0, 0, 0}},
       {{0, 0, 0}, {4, 0, 0}, {0, 4, 0}, {0, 0, 0}}},
      {"run along x = a loses its middle", 0, -100, {{5, 5, 0}, {0, 1, 0}, {0, 2, 0}, {0, 3, 0}, {5, 6, 0}},
       {{5, 5, 0}, {0, 1, 0}, {0, 3, 0}, {5, 6, 0}}},
      {"open ends on the lines", 0, 0, {{0, 0, 0}, {0, 5, 0}, {6, 5, 0}, {6, 0, 0}, {9, 0, 0}},
       {{0, 5, 0}, {6, 5, 0}, {6, 0, 0}}},
      {"corner of a closed square stays closed", 0, 0, {{0, 0, 0}, {4, 0, 0}, {4, 4, 0}, {0, 4, 0}, {0, 0, 0}},
       {{4, 0, 0}, {4, 4, 0}, {0, 4, 0}, {4, 0, 0}}},
      {"along the line throughout", 2, 0, {{2, 1, 0}, {2, 2, 0}, {2, 3, 0}, {2, 4, 0}}, {}},
      {"three vertices", 0, 0, {{0, 0, 0}, {0, 1, 0}, {0, 2, 0}}, {{0, 0, 0}, {0, 1, 0}, {0, 2, 0}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TRACE_t* trace = TraceFromPoints(row.trace);
    ASSERT_EQ(TurnTraceDropAxisVertices(row.a, row.b, &trace), 0);
    // When the whole trace lies along the line nothing useful is left, so the call frees it and
    // clears the caller's pointer.
    if (row.expected.empty()) {
      EXPECT_EQ(trace, nullptr);
    } else {
      ExpectTracePositionsEqual(TracePositions(trace), row.expected);
    }
    RingFree(&trace);
  }
  EXPECT_EQ(TurnTraceDropAxisVertices(0, 0, nullptr), -2);
}

// The line rises 4 over 10. It reaches y = 3 at x = 5 and has y = 1 + 0.4 x 4 = 2.6 at x = 4;
// those are the cut points expected below. Type 0 keeps what is below the limit, 1 what is above
// and 2 what is to the left.
TEST(TurnTrace, TrimAtLimitKeepsTheNearSide) {
  const Points line = {{0, 1, 0}, {10, 5, 0}};
  struct Row {
    const char* what;
    int32_t type;
    double limit;
    Points trace;
    int32_t result;
    Points expected;  // the caller's trace when the call fails
  };
  // A limit beyond the trace on the kept side leaves it whole and succeeds, as with 9 for type 0.
  // A limit beyond it on the other side would leave nothing, and that is refused with -42 instead
  // of giving back an empty trace.
  const std::vector<Row> rows = {
      {"below", 0, 3, line, 0, {{0, 1, 0}, {5, 3, 0}}},
      {"above", 1, 3, line, 0, {{5, 3, 0}, {10, 5, 0}}},
      {"left", 2, 4, line, 0, {{0, 1, 0}, {4, 2.6, 0}}},
      {"whole below", 0, 9, line, 0, line},
      {"limit below the trace", 0, 0.5, line, -42, line},
      {"limit above the trace", 1, 6, line, -42, line},
      {"limit left of the trace", 2, -1, line, -42, line},
      // The limit line runs from x = 0 on and misses the trace left of it:
      // no piece lies below, and the trace stays whole.
      {"no piece on the kept side", 0, 5, {{-10, 0, 0}, {-6, 10, 0}}, -42, {{-10, 0, 0}, {-6, 10, 0}}},
      {"another type", 3, 3, line, -2, line},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TRACE_t* trace = TraceFromPoints(row.trace);
    TRACE_t* const before = trace;
    EXPECT_EQ(TurnTraceTrimAtLimit(row.type, row.limit, &trace), row.result);
    ASSERT_NE(trace, nullptr);
    if (row.result != 0) {
      // On failure the address must be the same too, not just the points.
      EXPECT_EQ(trace, before);
    }
    ExpectTracePositionsEqual(TracePositions(trace), row.expected, 1e-12);
    RingFree(&trace);
  }
  EXPECT_EQ(TurnTraceTrimAtLimit(0, 1, nullptr), -2);
}

// For a box up to x = 10 and y = 8 and a clearance of 1.0 the levels come out at y = 10, y = -2
// and x = 12. Extending leads both ends of the pass to the level; closing adds the run along the
// level as well.
TEST(TurnTrace, ClearanceLevelsByType) {
  const Points pass = {{2, 5, 0}, {6, 3, 0}};
  const BOX_t box{0, 0, 0, 10, 8, 0};
  struct Row {
    int32_t type;
    Points extended;
    Points closed;
  };
  // With the unknown type 7 there is no level: extending gives back the pass as it is, and closing
  // joins its ends directly.
  const std::vector<Row> rows = {
      {0, {{2, 10, 0}, {2, 5, 0}, {6, 3, 0}, {6, 10, 0}}, {{2, 5, 0}, {6, 3, 0}, {6, 10, 0}, {2, 10, 0}, {2, 5, 0}}},
      // At or below the axis, whatever the box.
      {1, {{2, -2, 0}, {2, 5, 0}, {6, 3, 0}, {6, -2, 0}}, {{2, 5, 0}, {6, 3, 0}, {6, -2, 0}, {2, -2, 0}, {2, 5, 0}}},
      {2, {{12, 5, 0}, {2, 5, 0}, {6, 3, 0}, {12, 3, 0}}, {{2, 5, 0}, {6, 3, 0}, {12, 3, 0}, {12, 5, 0}, {2, 5, 0}}},
      {7, pass, {{2, 5, 0}, {6, 3, 0}, {2, 5, 0}}},
  };
  ScopedTraces traces;
  TRACE_t* trace = traces.Make(pass);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type);
    TRACE_t* out = nullptr;
    // One output pointer serves both calls of a row, so the first result has to be freed before
    // the second call writes to it.
    ASSERT_EQ(TurnTraceExtendToClearance(row.type, 1.0, trace, &box, &out), 0);
    ExpectTracePositionsEqual(TracePositions(out), row.extended);
    RingFree(&out);
    ASSERT_EQ(TurnTraceCloseAtClearance(row.type, 1.0, trace, &box, &out), 0);
    ExpectTracePositionsEqual(TracePositions(out), row.closed);
    EXPECT_TRUE(TraceIsClosed(out));
    RingFree(&out);
  }
  BOX_t empty{};
  BoxInitEmpty(&empty);
  // A loop has no ends that could be led to a level, so it is refused like a null trace or an
  // empty box.
  TRACE_t* closedTrace = traces.Make({{1, 1, 0}, {4, 1, 0}, {4, 3, 0}, {1, 1, 0}});
  TRACE_t* out = nullptr;
  EXPECT_EQ(TurnTraceExtendToClearance(0, 1.0, nullptr, &box, &out), -2);
  EXPECT_EQ(TurnTraceExtendToClearance(0, 1.0, closedTrace, &box, &out), -2);
  EXPECT_EQ(TurnTraceCloseAtClearance(0, 1.0, trace, nullptr, &out), -2);
  EXPECT_EQ(TurnTraceCloseAtClearance(0, 1.0, trace, &empty, &out), -2);
  // None of the four refusals may have written to the output.
  EXPECT_EQ(out, nullptr);
  ExpectTracePositionsEqual(TracePositions(trace), pass);
}

// ---- Plunge, lathe frame and taper ----

TEST(TurnTrace, ShiftAlongPlungeByDirection) {
  // The shift goes the way the tool moves into the material: outside turning down in y, inside
  // turning up in y, facing to smaller x.
  struct Row {
    int32_t direction;
    POINT3_t expected;
  };
  // A distance of 3 takes (1, 2) to (1, -1), (1, 5) and (-2, 2). The direction 9 is not known; the
  // call still succeeds and moves nothing.
  const Row rows[] = {{TURNDIR_OUTSIDE, {1, -1, 0}}, {TURNDIR_INSIDE, {1, 5, 0}}, {TURNDIR_FACE, {-2, 2, 0}},
                      {9, {1, 2, 0}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.direction);
    TURNPARAMS_t params{};
    params.directionType = row.direction;
    TraceListPtr list(TraceListFromTraces({TraceFromPoints({{1, 2, 0}})}));
    ASSERT_EQ(TurnTraceListShiftAlongPlunge(&params, 3.0, list.get()), 0);
    ExpectPointNear(TracePositions(list->trace)[0], row.expected);
  }
  // The missing parameters are found before the null list is looked at.
  EXPECT_EQ(TurnTraceListShiftAlongPlunge(nullptr, 3.0, nullptr), -9);
}

TEST(TurnTrace, PointAndCurvesToTheLatheFrame) {
  const FRAME_t world{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  const POINT3_t partZero{0, 0, -5};  // c = 5
  POINT3_t lathe{};
  FRAME_t frame{};
  const POINT3_t point{1, 2, 3};
  // The lathe coordinates of (x, y, z) are (z - c, x, y). With c = 5 the point (1, 2, 3) goes to
  // (3 - 5, 1, 2) = (-2, 1, 2).
  ASSERT_EQ(TurnTracePointToLathe(&world, &partZero, &point, &lathe, &frame), 0);
  ExpectPointNear(lathe, {-2, 1, 2});
  // The frame says the same in world terms: its origin lies at z = 5, its X axis runs along world
  // Z, its Y axis along world X and its Z axis along world Y.
  ExpectPointNear(frame.origin, {0, 0, 5});
  ExpectPointNear(frame.xAxis, {0, 0, 1});
  ExpectPointNear(frame.yAxis, {1, 0, 0});
  ExpectPointNear(frame.zAxis, {0, 1, 0});
  // With the part zero at the world origin c is 0 and x stays 3. The frame is optional and may be
  // null.
  ASSERT_EQ(TurnTracePointToLathe(&world, &world.origin, &point, &lathe, nullptr), 0);
  ExpectPointNear(lathe, {3, 1, 2});

  struct Row {
    const char* what;
    Points curve;
    int32_t result;
    Points expected;
    double originZ;
  };
  // For the straight line the frame's origin is expected at z = 0 and not at 5, so its end (0,0,5)
  // goes to x = 5 instead of 0. The curve with a constant y of 2 at its start and a y of 5 later
  // lies in the plane z = 1, which is not the turning plane.
  const std::vector<Row> rows = {
      // In the plane y = 0: (x, y, z) goes to (z - c, x, y).
      {"turning plane", {{1, 0, 2}, {3, 0, 2}, {3, 0, 7}}, 0, {{-3, 1, 0}, {-3, 3, 0}, {2, 3, 0}}, 5},
      {"straight line from y = 0", {{0, 0, 0}, {0, 0, 5}}, 0, {{0, 0, 0}, {5, 0, 0}}, 0},
      {"off the turning plane", {{0, 2, 1}, {3, 2, 1}, {3, 5, 1}}, -1310, {}, 0},
      {"not planar", {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {1, 1, 1}}, -4, {}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TraceListPtr list(TraceListFromTraces({TraceFromPoints(row.curve)}));
    TRACELISTNODE_t* out = nullptr;
    FRAME_t latheFrame{};
    EXPECT_EQ(TurnTraceListToLathe(&world, &partZero, list.get(), &out, &latheFrame), row.result);
    TraceListPtr outOwner(out);
    if (row.result != 0) {
      // A curve that cannot be carried over leaves no partial list behind.
      EXPECT_EQ(out, nullptr);
      continue;
    }
    ASSERT_EQ(TraceListCount(out), 1);
    ExpectTracePositionsEqual(TracePositions(out->trace), row.expected, 1e-12);
    // Compared without a tolerance, since the origin is a given number and not the result of a
    // rotation.
    EXPECT_EQ(latheFrame.origin.z, row.originZ);
    // The curves are carried over as copies; the list given stays in world coordinates.
    ExpectTracePositionsEqual(TracePositions(list->trace), row.curve);
  }
}

// The end of a straight pass is replaced by a slanted segment that leaves the material. Its sign
// in y follows the direction type, up for outside and down for inside, and its sign in x follows
// sideSign.
TEST(TurnTrace, EndTaperByDirectionAndSide) {
  ScopedTraces traces;
  TRACE_t* pass = traces.Make({{0, 0, 0}, {20, 0, 0}});
  // The slope is the depth 2 over the step 3, whose length is sqrt(4 + 9) = sqrt 13. A segment of
  // length 3 along it covers 9 / sqrt 13 in x and 6 / sqrt 13 in y.
  const double n = std::sqrt(13.0);
  struct Row {
    const char* what;
    int32_t direction, side;
    double step;
    int32_t result;
    Points expected;
  };
  // With a step of 3 the level part ends at x = 7 and the slant starts there. A step equal to the
  // taper length 10 leaves no room for a slant, so the pass comes back as it was. For facing no
  // slant is defined and the call fails.
  const std::vector<Row> rows = {
      {"outside", TURNDIR_OUTSIDE, 1, 3, 0, {{0, 0, 0}, {7, 0, 0}, {7 + 9 / n, 6 / n, 0}}},
      {"inside", TURNDIR_INSIDE, 1, 3, 0, {{0, 0, 0}, {7, 0, 0}, {7 + 9 / n, -6 / n, 0}}},
      {"outside flipped", TURNDIR_OUTSIDE, -1, 3, 0, {{0, 0, 0}, {7, 0, 0}, {7 - 9 / n, 6 / n, 0}}},
      {"step not below the length", TURNDIR_OUTSIDE, 1, 10, 0, {{0, 0, 0}, {20, 0, 0}}},
      {"face", TURNDIR_FACE, 1, 3, -1, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TURNPARAMS_t params{};
    params.directionType = row.direction;
    params.sideSign = row.side;
    params.depthValue = 2.0;
    params.taperLength = 10.0;
    params.taperStep = row.step;
    TRACE_t* out = nullptr;
    EXPECT_EQ(TurnTraceEndTaper(&params, pass, &out), row.result);
    traces.Add(out);
    if (row.result == 0) ExpectTracePositionsEqual(TracePositions(out), row.expected, 1e-12);
  }
}

TEST(TurnTrace, MaxHeightUnderARealInsert) {
  TURNTOOL_t* insert = nullptr;
  ASSERT_EQ(TToolCreate(u"Groove", 0, 0, 4, 5, 3, 12, 8, 0, 0, 0, 0, 0, 0, 1, TTOOL_GROOVE, &insert), 0);
  TurnToolPtr owner(insert);
  ScopedTraces traces;
  // On this line y = 10 - x, but it has points for x from 0 to 10 alone. A probe outside that span
  // meets nothing and does not count.
  TRACE_t* slope = traces.Make({{0, 10, 0}, {10, 0, 0}});
  struct Row {
    double x0;
    double expected;
  };
  // Probes at x0, x0 + 2 and x0 + 4 (the insert is 8 wide).
  const Row rows[] = {{2, 8}, {-3, 9}, {20, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.x0);
    // From x0 = 2 the probes at 2, 4 and 6 give 8, 6 and 4, so the highest is 8. From -3 the
    // probes are -3, -1 and 1, and just the last one hits, with height 9. From 20 none hits and
    // the height is 0.
    double height = -1.0;
    ASSERT_EQ(TurnTraceMaxHeightUnderInsert(insert, slope, row.x0, &height), 0);
    EXPECT_NEAR(height, row.expected, 1e-12);
  }
  double height = -1.0;
  TRACE_t* empty = traces.Add(EmptyTrace());
  // A profile without vertices counts as one that no probe meets, so the call succeeds with 0. A
  // null profile or insert is an error.
  ASSERT_EQ(TurnTraceMaxHeightUnderInsert(insert, empty, 0, &height), 0);
  EXPECT_EQ(height, 0.0);
  EXPECT_EQ(TurnTraceMaxHeightUnderInsert(insert, nullptr, 0, &height), -2);
  EXPECT_EQ(TurnTraceMaxHeightUnderInsert(nullptr, slope, 0, &height), -2);
}

// ---- Links, nests, values ----

TEST(TurnTrace, CanLinkDirectOnlyWhenEveryQueryAgrees) {
  // A direct link is the straight way from the end of one pass to the start of the next. It is
  // allowed when it is no longer than d and does not run into the part.
  ScopedTraces traces;
  TRACE_t* part = traces.Make({{0, 0, 0}, {10, 0, 0}, {10, 5, 0}, {0, 5, 0}, {0, 0, 0}});
  TRACE_t* empty = traces.Add(EmptyTrace());
  TRACE_t* endAbove = traces.Make({{0, 9, 0}, {2, 7, 0}});
  struct Row {
    const char* what;
    const TRACE_t* closed;
    double d;
    const TRACE_t* a;
    Points b;
    int32_t expected;
  };
  // The link starts at (2, 7). To (6, 7) it is 4 long, which 5 allows and 3 does not. To (6, -2)
  // it would run through the box, and (2, 4) lies inside it, so a generous d of 20 does not help
  // there.
  const std::vector<Row> rows = {
      {"clear and near", part, 5, endAbove, {{6, 7, 0}, {9, 9, 0}}, 1},
      {"too far", part, 3, endAbove, {{6, 7, 0}, {9, 9, 0}}, 0},
      {"through the part", part, 20, endAbove, {{6, -2, 0}, {9, -4, 0}}, 0},
      {"b starts inside", part, 20, endAbove, {{2, 4, 0}, {9, 9, 0}}, 0},
      // A query that fails never links straight through.
      {"a without vertices", part, 5, empty, {{6, 7, 0}, {9, 9, 0}}, 0},
      {"null closed", nullptr, 5, endAbove, {{6, 7, 0}, {9, 9, 0}}, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TRACE_t* b = traces.Make(row.b);
    // The answer is a plain yes or no, so a failed query has no code of its own and must read as
    // no.
    EXPECT_EQ(TurnTraceCanLinkDirect(row.closed, row.d, row.a, b), row.expected);
  }
  EXPECT_EQ(TurnTraceCanLinkDirect(part, 5, endAbove, empty), 0);
  EXPECT_EQ(TurnTraceCanLinkDirect(part, 5, endAbove, nullptr), 0);
}

// Raising sets the end of a pass to at least the given height and leaves a higher end alone. The
// start level decides from which depth of the tree on this is done.
TEST(TurnTrace, NestRaiseEndsDescendsUntilANodeWithoutTrace) {
  ScopedTraces traces;
  // The traces belong to the scope and the nodes merely point at them, which is why the nodes are
  // released one by one at the end.
  auto node = [&](double endY) {
    TRACENEST_t* made = nullptr;
    EXPECT_EQ(TraceNestCreate(traces.Make({{0, 1, 0}, {4, endY, 0}}), &made), 0);
    return made;
  };
  TRACENEST_t* root = node(1);
  TRACENEST_t* child = node(2);
  TRACENEST_t* sibling = node(9);
  TRACENEST_t* grandchild = node(0);
  TRACENEST_t* bare = nullptr;
  ASSERT_EQ(TraceNestCreate(nullptr, &bare), 0);
  TRACENEST_t* hidden = node(0);
  BsListAppend(child, &root->children);
  BsListAppend(sibling, &root->children);
  BsListAppend(bare, &root->children);
  BsListAppend(grandchild, &child->children);
  // Placed below the node without a trace, so that it shows whether the walk goes on past such a
  // node.
  BsListAppend(hidden, &bare->children);

  // Start level 1 leaves out the root. The child goes from 2 to 5 and the grandchild from 0 to 5,
  // the sibling stays at 9, and the node under the bare one is not reached and stays at 0.
  ASSERT_EQ(TurnTraceNestRaiseEnds(1, 5.0, root), 0);
  auto endY = [](const TRACENEST_t* n) { return TracePositions(n->trace).back().y; };
  EXPECT_EQ(endY(root), 1.0);
  EXPECT_EQ(endY(child), 5.0);
  EXPECT_EQ(endY(sibling), 9.0);
  EXPECT_EQ(endY(grandchild), 5.0);
  EXPECT_EQ(endY(hidden), 0.0);
  // The end alone is raised; the start of the pass keeps its height.
  EXPECT_EQ(TracePositions(child->trace).front().y, 1.0);
  // Start level 0 takes in the root as well, which goes from 1 to 5. The others are at 5 or higher
  // already.
  ASSERT_EQ(TurnTraceNestRaiseEnds(0, 5.0, root), 0);
  EXPECT_EQ(endY(root), 5.0);

  // Plain free on the nodes: freeing the nest as a whole would release the traces too, and the
  // scope does that.
  for (TRACENEST_t* n : {root, child, sibling, grandchild, bare, hidden}) free(n);
}

// Zero stands for a value that is not set and is skipped. When nothing else is left, or the list
// is empty, the result is DBL_MAX, so it can go straight into a comparison for the smallest value.
TEST(TurnTrace, ListMinValueSkipsZeros) {
  struct Row {
    std::vector<double> values;
    double expected;
  };
  const std::vector<Row> rows = {
      {{0, 3.5, 2, 0}, 2}, {{4, -1, 0}, -1}, {{0, 0}, DBL_MAX}, {{}, DBL_MAX},
  };
  for (const Row& row : rows) {
    // Both vectors get their final size before the nodes are linked. Growing them later would move
    // the elements and leave the links pointing at old memory.
    std::vector<TURNVALUE_t> records(row.values.size());
    std::vector<TURNVALUENODE_t> nodes(row.values.size());
    TURNVALUENODE_t* list = nullptr;
    for (size_t i = 0; i < row.values.size(); ++i) {
      records[i] = {static_cast<int32_t>(i), 0, row.values[i]};
      nodes[i].record = &records[i];
      // The lists are rings, so a node has to be linked to itself before it is appended.
      nodes[i].next = nodes[i].prev = &nodes[i];
      BsListAppend(&nodes[i], &list);
    }
    double smallest = 0.0;
    ASSERT_EQ(TurnTraceListMinValue(&list, &smallest), 0);
    EXPECT_EQ(smallest, row.expected);
    // Without a place for the result the call has nothing to write and still succeeds.
    EXPECT_EQ(TurnTraceListMinValue(&list, nullptr), 0);
  }
  EXPECT_EQ(TurnTraceListMinValue(nullptr, nullptr), -9);
}

}  // namespace

// ---- Regions, clearances, offsets and offset trees ---------------------------------

namespace {

// Fields that are not named here are zero. A stockMode of 1, the default, leaves stockLimit out of
// play; the tests that want the limit line pass 0.
TURNPARAMS_t TurnParams(int32_t directionType, int32_t stockMode = 1, double stockLimit = 0.0) {
  TURNPARAMS_t params{};
  params.directionType = directionType;
  params.stockMode = stockMode;
  params.stockLimit = stockLimit;
  return params;
}

// Counter-clockwise when x0 < x1 and y0 < y1, with the first corner repeated at the end so that it
// counts as closed.
Points Rectangle(double x0, double y0, double x1, double y1) {
  return {{x0, y0, 0}, {x1, y0, 0}, {x1, y1, 0}, {x0, y1, 0}, {x0, y0, 0}};
}

// Expects a closed trace, since it removes the last vertex without looking. The result is positive
// for a counter-clockwise loop.
double LoopArea(const TRACE_t* trace) {
  Points loop = TracePositions(trace);
  loop.pop_back();
  return SignedAreaXY(loop);
}

// The flags 1 (part) and 2 (stock) of a region's vertices, counted.
void ExpectPartAndStockFlags(const TRACE_t* region) {
  int32_t part = 0, stock = 0;
  TraceForEachVertex(region, [&](const TRACEVERTEX_t& v) {
    const int32_t from = v.flags & 3;
    EXPECT_TRUE(from == 1 || from == 2) << v.flags;
    (from == 1 ? part : stock) += 1;
  });
  // Both kinds have to occur: a region whose outline came from one source alone would not lie
  // between part and stock.
  EXPECT_GT(part, 0);
  EXPECT_GT(stock, 0);
}

// The sine and cosine of 45 degrees, used for arc middles, the taper and the overlap of two
// halves.
const double kHalfRoot2 = std::sqrt(0.5);

// The shaft with an R2 fillet at the foot of its first step (an arc through
// its middle point) and a 2 x 45 degree chamfer, face line to axis line.
struct Profile {
  Points points;
  // Runs parallel to points, one flag per vertex. It may be left empty when the profile has
  // straight segments alone.
  std::vector<int32_t> flags;
};
Profile FilletedShaft() {
  // The fillet has its centre at (22, 17) and radius 2. Half-way round, the point lies 2 x 0.7071
  // left of and below it, at (20.586, 15.586), which is m = 0.586 from the corner (20, 15).
  const double m = 2.0 - 2.0 * kHalfRoot2;  // the arc's middle, 45 degrees round from its ends
  return {{{0, 20, 0}, {20, 20, 0}, {20, 17, 0}, {20 + m, 15 + m, 0}, {22, 15, 0}, {53, 15, 0}, {55, 13, 0},
           {55, 10, 0}, {80, 10, 0}, {80, 0, 0}},
          {0, 0, 0, TRACEVTX_ARC_INTERIOR, 0, 0, 0, 0, 0, 0}};
}
// A blind bore from the face: a chamfer at its mouth, a step, to the axis.
Profile Bore() { return {{{0, 12, 0}, {2, 10, 0}, {30, 10, 0}, {30, 6, 0}, {50, 6, 0}, {50, 0, 0}}, {}}; }
// A faced end with a chamfer at its rim, from the face line to the axis.
Profile FacedEnd() { return {{{0, 30, 0}, {8, 30, 0}, {10, 28, 0}, {10, 0, 0}}, {}}; }

// The profile closed through the origin as the offset sees it, arcs as fine
// chords, for distances worked out here.
Points ClosedThroughOrigin(const TRACE_t* profile) {
  // Arcs have to become chords before distances are taken, because the bare position of an arc's
  // middle vertex says nothing about the curve beside it. With 1e-7 the chords add nothing that
  // matters next to the tolerance of 0.01 used with this.
  TRACE_t* fine = nullptr;
  EXPECT_EQ(TraceToPolyline(1e-7, profile, &fine), 0);
  Points points = TracePositions(fine);
  RingFree(&fine);
  // A profile that already begins at the origin must not get it twice. Otherwise the origin goes
  // after the last point, and the first point is repeated to close the loop.
  if (points.front().x != 0.0 || points.front().y != 0.0) points.push_back({0, 0, 0});
  points.push_back(points.front());
  return points;
}

// Every vertex of every trace lies distance from the polyline within tol.
void ExpectAtDistance(const std::vector<Points>& traces, const Points& from, double distance, double tol) {
  // An empty result would pass the loops below without a single check.
  ASSERT_FALSE(traces.empty());
  for (const Points& trace : traces) {
    for (const POINT3_t& p : trace) {
      // Tested at the vertices. The number may be off to either side, so an offset that comes too
      // near fails just as one that is too far.
      EXPECT_NEAR(DistanceToPolylineXY(p, from), distance, tol) << p.x << " " << p.y;
    }
  }
}

// Changes one process-wide tolerance for the length of a scope. The destructor restores it even
// when an ASSERT leaves the test early, so that later tests run with the usual value.
class ScopedTolerance {
 public:
  // The old value has to be read before the new one is set, or the destructor would restore the
  // test's own value.
  ScopedTolerance(int32_t index, double value) : index_(index) {
    MathGetTolerance(index, &saved_);
    EXPECT_EQ(MathSetTolerance(index, value), 0);
  }
  ~ScopedTolerance() { (void)MathSetTolerance(index_, saved_); }
  // Not copyable: a copy would put the old value back while the original is still meant to hold
  // the new one.
  ScopedTolerance(const ScopedTolerance&) = delete;
  ScopedTolerance& operator=(const ScopedTolerance&) = delete;

 private:
  int32_t index_;
  double saved_ = 0.0;
};

}  // namespace

// The material between the shaft and a bar: one counter-clockwise loop, the
// bar's area above the axis less the shaft's.
TEST(TurnTraceRegions, RegionBetweenTheShaftAndABar) {
  ScopedTraces traces;
  TRACE_t* part = traces.Make(kShaftQuadrant);
  TRACE_t* stock = traces.Make(Rectangle(-2, 0, 85, 22));
  // 400 + 525 - 2 + 250 = 1173, the half section of the shaft with its chamfer taken off.
  const double shaft = 20.0 * 20.0 + 35.0 * 15.0 - 2.0 + 25.0 * 10.0;
  // The two line modes must give the same region here, since the profile already ends on both
  // lines.
  for (int32_t lineMode : {0, 1}) {
    SCOPED_TRACE(lineMode);
    const TURNPARAMS_t params = TurnParams(TURNDIR_OUTSIDE);
    TRACELISTNODE_t* region = nullptr;
    ASSERT_EQ(TurnTraceRegionBetween(lineMode, &params, part, stock, &region), 0);
    TraceListPtr owner(region);
    ASSERT_EQ(TraceListCount(region), 1);
    EXPECT_TRUE(TraceIsClosedXY(region->trace));
    // The bar begins at x = -2, yet the area counts from x = 0: 85 x 22 - 1173 = 697. The strip
    // left of the face line is not part of the region.
    EXPECT_NEAR(LoopArea(region->trace), 85.0 * 22.0 - shaft, 1e-6);
    ExpectPartAndStockFlags(region->trace);
  }
}

// A bore in a tube that starts away from the face line: the connecting lines
// end at the tube's smallest radius, and the region is the material between
// that radius and the bore.
TEST(TurnTraceRegions, RegionBetweenABoreAndATubeReachesTheTubesBore) {
  ScopedTraces traces;
  // The bore ends at radius 8 and starts at radius 12, so neither of its ends lies on the axis or
  // the face line. The connecting lines have to be led from there.
  Points bore = {{10, 12, 0}, {12, 10, 0}, {40, 10, 0}, {40, 8, 0}, {60, 8, 0}};
  TRACE_t* part = traces.Make(bore);
  TRACE_t* stock = traces.Make(Rectangle(10, 6, 60, 30));
  const TURNPARAMS_t params = TurnParams(TURNDIR_INSIDE);
  TRACELISTNODE_t* region = nullptr;
  ASSERT_EQ(TurnTraceRegionBetween(0, &params, part, stock, &region), 0);
  TraceListPtr owner(region);
  ASSERT_EQ(TraceListCount(region), 1);
  // Above radius 6: the chamfer (mean radius 11 over 2), 10 over 28, 8 over 20.
  EXPECT_NEAR(LoopArea(region->trace), 5.0 * 2.0 + 4.0 * 28.0 + 2.0 * 20.0, 1e-6);
  ExpectPartAndStockFlags(region->trace);
}

TEST(TurnTraceRegions, RegionBetweenBadInput) {
  ScopedTraces traces;
  TRACE_t* part = traces.Make(kShaftQuadrant);
  TRACE_t* stock = traces.Make(Rectangle(-2, 0, 85, 22));
  struct Case {
    int32_t lineMode, type, code;
  };
  // A direction type outside 0 to 2 and a line mode outside 0 and 1 are refused with one code.
  for (const Case& c : {Case{0, 3, -9}, Case{0, -1, -9}, Case{2, 0, -9}}) {
    const TURNPARAMS_t params = TurnParams(c.type);
    TRACELISTNODE_t* region = nullptr;
    EXPECT_EQ(TurnTraceRegionBetween(c.lineMode, &params, part, stock, &region), c.code);
    EXPECT_EQ(region, nullptr);
  }
  const TURNPARAMS_t params = TurnParams(TURNDIR_OUTSIDE);
  TRACELISTNODE_t* region = nullptr;
  // Without a part there is no region to find; this is a success with a null list and not an
  // error.
  EXPECT_EQ(TurnTraceRegionBetween(0, &params, nullptr, stock, &region), 0);
  EXPECT_EQ(region, nullptr);
}

// The stock region of an open outline: the whole of it without a limit line;
// the limit at radius 20 keeps the larger part below it.
TEST(TurnTraceRegions, StockRegionWithAndWithoutTheLimitLine) {
  // The outline covers 60 x 25. Outside turning keeps what is below the limit radius, inside
  // turning what is above it, and facing what is left of the limit.
  struct Case {
    int32_t type, stockMode;
    double limit;
    double area;
  };
  // The areas are 1500 without the limit, 60 x 20 = 1200 below radius 20, again 60 x 20 = 1200
  // above radius 5, and 45 x 25 = 1125 left of x = 45. The first row also passes a limit of 20,
  // which stockMode 1 must ignore.
  for (const Case& c : {Case{0, 1, 20.0, 60.0 * 25.0}, Case{0, 0, 20.0, 60.0 * 20.0}, Case{1, 0, 5.0, 60.0 * 20.0},
                        Case{2, 0, 45.0, 45.0 * 25.0}}) {
    SCOPED_TRACE(c.limit);
    TRACELISTNODE_t* list = TraceListFromTraces({TraceFromPoints({{0, 25, 0}, {60, 25, 0}, {60, 0, 0}})});
    TraceListPtr owner(list);
    const TURNPARAMS_t params = TurnParams(c.type, c.stockMode, c.limit);
    TRACE_t* region = nullptr;
    ASSERT_EQ(TurnTraceStockRegion(&params, list, &region), 0);
    TracePtr held(region);
    ASSERT_NE(region, nullptr);
    // The absolute value, since just the size of the region is of interest here and not its
    // direction.
    EXPECT_NEAR(std::fabs(LoopArea(region)), c.area, 1e-3);
  }
}

TEST(TurnTraceRegions, StockRegionBadInput) {
  TRACELISTNODE_t* list = TraceListFromTraces({TraceFromPoints({{0, 25, 0}, {60, 25, 0}, {60, 0, 0}})});
  TraceListPtr owner(list);
  TRACE_t* region = nullptr;
  // stockMode 0 asks for the limit line, and where that line goes depends on the direction type.
  const TURNPARAMS_t badType = TurnParams(5, 0, 20.0);
  EXPECT_EQ(TurnTraceStockRegion(&badType, list, &region), -9);
  const TURNPARAMS_t params = TurnParams(TURNDIR_OUTSIDE);
  EXPECT_EQ(TurnTraceStockRegion(&params, nullptr, &region), 0);
  EXPECT_EQ(region, nullptr);
  // Declared after the calls above, so the lower tolerance applies to the last call alone. The
  // point tolerance of 1e-7 is below what the offset code accepts.
  ScopedTolerance small(TOL_POINT, 1e-7);
  EXPECT_EQ(TurnTraceStockRegion(&params, list, &region), -33);
  EXPECT_EQ(region, nullptr);
}

TEST(TurnTraceRegions, RegionIntersectListKeepsTheCommonLoops) {
  ScopedTraces traces;
  TRACE_t* region = traces.Make(Rectangle(0, 0, 10, 10));
  TRACELISTNODE_t* list = TraceListFromTraces({TraceFromPoints(Rectangle(5, 5, 15, 15)),
                                               TraceFromPoints(Rectangle(30, 30, 40, 40))});
  TraceListPtr original(list);
  // The argument is read as the list to cut with and overwritten with the result. A second
  // variable keeps the original list reachable for its owner.
  TRACELISTNODE_t* result = list;
  ASSERT_EQ(TurnTraceRegionIntersectList(region, &result), 0);
  TraceListPtr owner(result);
  ASSERT_EQ(TraceListCount(result), 1);
  // The squares share the corner from (5,5) to (10,10), which is 5 x 5 = 25. The second square is
  // far away and adds no loop.
  EXPECT_NEAR(LoopArea(result->trace), 25.0, 1e-9);
  // The list passed in stays the caller's, untouched.
  EXPECT_EQ(TraceListCount(list), 2);

  TRACELISTNODE_t* apart = TraceListFromTraces({TraceFromPoints(Rectangle(30, 30, 40, 40))});
  TraceListPtr apartOwner(apart);
  // With nothing in common the pointer becomes null while the call still succeeds. The list itself
  // stays with apartOwner.
  TRACELISTNODE_t* none = apart;
  ASSERT_EQ(TurnTraceRegionIntersectList(region, &none), 0);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(TurnTraceRegionIntersectList(region, nullptr), -9);
}

// A trace enters the profile when it crosses the outline and has a piece inside. Lying inside as a
// whole is not enough, as the last row shows.
TEST(TurnTraceRegions, EntersProfileByPieces) {
  ScopedTraces traces;
  TRACE_t* profile = traces.Make(kShaftQuadrant);
  struct Case {
    Points trace;
    int32_t enters;
  };
  const Case cases[] = {
      {{{5, 17, 0}, {30, 17, 0}}, 1},   // from inside out through the first step
      {{{30, 25, 0}, {30, 5, 0}}, 1},   // down into the shaft
      {{{25, 17, 0}, {30, 17, 0}}, 0},  // outside, crossing nothing
      {{{5, 10, 0}, {15, 10, 0}}, 0},   // wholly inside, crossing nothing
  };
  for (const Case& c : cases) {
    TRACE_t* trace = traces.Make(c.trace);
    // Starts with a value that is neither answer, so a call that forgets to write it is noticed.
    int32_t enters = -5;
    ASSERT_EQ(TurnTraceEntersProfile(profile, trace, &enters), 0);
    EXPECT_EQ(enters, c.enters) << c.trace.front().x << " " << c.trace.front().y;
  }
  int32_t enters = 0;
  EXPECT_EQ(TurnTraceEntersProfile(nullptr, profile, &enters), -9);
}

// ---- Clearance and shifts ----

namespace {

// The tests below show the modes: 1 goes by the part, 2 by the stock, 0 by whichever reaches
// farther, and 3 gives the absolute value across the feed. The absolute value matters in mode 3
// alone and defaults to 0.
CLEARANCEPARAMS_t Clearance(int32_t mode, double partOffset, double stockOffset, double absolute = 0.0) {
  CLEARANCEPARAMS_t clearance{};
  clearance.mode = mode;
  clearance.partOffset = partOffset;
  clearance.stockOffset = stockOffset;
  clearance.absoluteZ = absolute;
  return clearance;
}

// A stock whose shape reaches x = 45.
struct ShapedStock {
  ShapedStock() {
    // One triangle is enough, since the tests use nothing but how far the shape reaches in x.
    stock.shape = GeomOfMeshes({MeshSoupOf({{POINT3_t{0, 0, 0}, POINT3_t{45, 0, 0}, POINT3_t{0, 30, 0}}})});
    stock.modelValid = 1;
  }
  // The shape belongs to this object, so a pointer to stock is good for as long as the object
  // lives.
  ~ShapedStock() { GeomFree(&stock.shape); }
  STOCK_t stock{};
};

}  // namespace

// The part ends at x = 40, the stock shape at 45 and the stock profile at 50. From these three
// ends and the offsets every expected value can be added up.
TEST(TurnTraceClearance, AlongTheAxisByMode) {
  ShapedStock shaped;
  TRACELISTNODE_t* profiles = TraceListFromTraces({TraceFromPoints({{0, 15, 0}, {40, 15, 0}, {40, 0, 0}})});
  TraceListPtr owner(profiles);
  TRACELISTNODE_t* stockProfiles = TraceListFromTraces({TraceFromPoints({{0, 20, 0}, {50, 20, 0}})});
  TraceListPtr stockOwner(stockProfiles);
  struct Case {
    CLEARANCEPARAMS_t clearance;
    const STOCK_t* stock;
    const TRACELISTNODE_t* stockList;
    double value;
  };
  // Mode 1 gives 40 + 2 = 42 although a stock is there. Mode 0 takes the farther of 40 + 1 and 45
  // + 3, which is 48. Without a stock, mode 0 gives 40 + 3 = 43 and mode 2 gives 40 + 2 = 42, so
  // the stock's offset is then laid on the part. The last two rows end at 0: a tiny rest is
  // rounded off and a negative value raised to it.
  const Case cases[] = {
      {Clearance(1, 2, 0), &shaped.stock, stockProfiles, 42.0},
      {Clearance(0, 1, 3), &shaped.stock, nullptr, 48.0},
      {Clearance(3, 1, 3, 99.0), &shaped.stock, nullptr, 48.0},  // the absolute value plays no part
      {Clearance(0, 1, 3), nullptr, nullptr, 43.0},
      {Clearance(2, 0, 2), nullptr, stockProfiles, 52.0},
      {Clearance(2, 0, 2), nullptr, nullptr, 42.0},
      {Clearance(1, -40.0 + 5e-15, 0), nullptr, nullptr, 0.0},
      {Clearance(1, -50.0, 0), nullptr, nullptr, 0.0},
  };
  for (const Case& c : cases) {
    double value = -1.0;
    ASSERT_EQ(TurnTraceClearance(&c.clearance, c.stock, profiles, c.stockList, &value), 0);
    // Allows a few units in the last place, which near 0 is practically nothing. The row with
    // 5e-15 therefore fails unless the rest is really set to 0.
    EXPECT_DOUBLE_EQ(value, c.value) << c.clearance.mode;
  }
  const CLEARANCEPARAMS_t bad = Clearance(4, 0, 0);
  double value = -1.0;
  EXPECT_EQ(TurnTraceClearance(&bad, nullptr, profiles, nullptr, &value), -60);
  // The value from before the call is still there: a refused mode writes nothing.
  EXPECT_EQ(value, -1.0);
}

// The clearance is measured along the direction in which the tool retracts: up from the largest
// radius for outside turning, down from the bore for inside turning, along x for facing.
TEST(TurnTraceClearance, AcrossTheFeedByDirection) {
  TRACELISTNODE_t* outside = TraceListFromTraces({TraceFromPoints({{0, 15, 0}, {40, 15, 0}, {40, 0, 0}})});
  TraceListPtr outsideOwner(outside);
  TRACELISTNODE_t* bore = TraceListFromTraces({TraceFromPoints({{0, 0, 0}, {0, 8, 0}, {20, 8, 0}, {20, 6, 0}})});
  TraceListPtr boreOwner(bore);
  struct Case {
    int32_t type;
    CLEARANCEPARAMS_t clearance;
    const TRACELISTNODE_t* profiles;
    double value;
  };
  // Outside 15 + 2 = 17 and facing 40 + 2 = 42. The bore's smallest radius is 6, its vertex on the
  // axis left out, so inside turning gives 6 - 1 = 5, and with the larger offset of mode 0 it
  // gives 6 - 3 = 3. In mode 3 the absolute 33 counts as it stands.
  const Case cases[] = {
      {TURNDIR_OUTSIDE, Clearance(1, 2, 0), outside, 17.0},
      {TURNDIR_INSIDE, Clearance(1, 1, 0), bore, 5.0},
      {TURNDIR_INSIDE, Clearance(0, 1, 3), bore, 3.0},
      {TURNDIR_FACE, Clearance(1, 2, 0), outside, 42.0},
      {TURNDIR_OUTSIDE, Clearance(3, 2, 0, 33.0), outside, 33.0},
  };
  for (const Case& c : cases) {
    const TURNPARAMS_t params = TurnParams(c.type);
    double value = -1.0;
    // The three clearances belong to the three directions. They are the same here, so the rows
    // test the rule and not which of the three is picked.
    ASSERT_EQ(TurnTraceClearanceByDirection(&params, &c.clearance, &c.clearance, &c.clearance, nullptr, c.profiles,
                                            nullptr, &value),
              0);
    EXPECT_DOUBLE_EQ(value, c.value) << c.type;
  }
  const CLEARANCEPARAMS_t good = Clearance(1, 1, 0);
  const CLEARANCEPARAMS_t bad = Clearance(7, 1, 0);
  const TURNPARAMS_t params = TurnParams(3);
  double value = -1.0;
  EXPECT_EQ(TurnTraceClearanceByDirection(&params, &good, &good, &good, nullptr, outside, nullptr, &value), -9);
  const TURNPARAMS_t outsideParams = TurnParams(TURNDIR_OUTSIDE);
  // The bad clearance stands in the first place and the direction is outside turning, so the error
  // shows that the first one is used for it.
  EXPECT_EQ(TurnTraceClearanceByDirection(&outsideParams, &bad, &good, &good, nullptr, outside, nullptr, &value), -60);
  EXPECT_EQ(value, -1.0);
}

TEST(TurnTraceShift, InsertAngleShiftByDirectionAndSide) {
  struct Case {
    int32_t type, sideMode, firstFlag, secondFlag;
    POINT3_t shift;
  };
  // A depth of 5 less 2.0 gives 3 in y, upward for outside and downward for inside turning. With
  // an included angle of 90 degrees the shift in x has the same size; side mode 2 takes it to the
  // right and 1 to the left. Mode 3 depends on the two flags, and the unknown mode 7 has no x
  // shift.
  const Case cases[] = {
      {0, 2, 0, 0, {3, 3, 0}},  {0, 1, 0, 0, {-3, 3, 0}}, {1, 2, 0, 0, {3, -3, 0}}, {1, 1, 0, 0, {-3, -3, 0}},
      {0, 3, 1, 0, {2, 3, 0}},  {0, 3, 1, 1, {0, 3, 0}},  {1, 3, 1, 0, {0, -3, 0}}, {0, 7, 1, 0, {0, 3, 0}},
  };
  for (const Case& c : cases) {
    TURNPARAMS_t params = TurnParams(c.type);
    params.includedAngle = 90.0;
    params.depthValue = 5.0;
    params.insertSideMode = c.sideMode;
    TracePtr trace(TraceFromPoints({{1, 1, 0}, {4, 2, 0}}));
    // The trace is moved in place, which is why a plain pointer is passed and the owner can keep
    // hold of it.
    ASSERT_EQ(TurnTraceInsertAngleShift(c.firstFlag, c.secondFlag, 2.0, 4.0, &params, trace.get()), 0);
    ExpectTracePositionsEqual(TracePositions(trace.get()),
                              {{1 + c.shift.x, 1 + c.shift.y, 0}, {4 + c.shift.x, 2 + c.shift.y, 0}}, 1e-12);
  }
  ScopedErrorRecorder recorder;
  const TURNPARAMS_t face = TurnParams(TURNDIR_FACE);
  TracePtr trace(TraceFromPoints({{1, 1, 0}, {4, 2, 0}}));
  EXPECT_EQ(TurnTraceInsertAngleShift(0, 0, 2.0, 4.0, &face, trace.get()), -1);
  ExpectTracePositionsEqual(TracePositions(trace.get()), {{1, 1, 0}, {4, 2, 0}});
  // The refused direction gives -1 without adding an error record, so callers have to look at the
  // return value.
  EXPECT_TRUE(recorder.Records().empty());
}

// A failing taper leaves the trace as it was: a type without a shift, and a
// trace whose ends coincide (no axis to turn about).
TEST(TurnTraceShift, TaperRotateTurnsAndMovesOrFailsUnchanged) {
  // The trace is turned about its start by 45 degrees and then moved down by the taper length 2.
  // Its end (10, 10) goes to (7.071, 17.071) and from there to (7.071, 15.071), while its start
  // drops to (0, 8).
  TURNPARAMS_t params = TurnParams(TURNDIR_OUTSIDE);
  params.taperAngle = 45.0;
  params.taperLength = 2.0;
  TracePtr trace(TraceFromPoints({{0, 10, 0}, {10, 10, 0}}));
  ASSERT_EQ(TurnTraceTaperRotate(&params, trace.get()), 0);
  ExpectTracePositionsEqual(TracePositions(trace.get()), {{0, 8, 0}, {10 * kHalfRoot2, 10 + 10 * kHalfRoot2 - 2, 0}},
                            1e-9);

  struct Case {
    int32_t type;
    Points trace;
    int32_t code;
  };
  const Case cases[] = {
      {TURNDIR_FACE, {{0, 10, 0}, {10, 10, 0}}, -1},
      {TURNDIR_INSIDE, {{0, 10, 0}, {5, 14, 0}, {0, 10, 0}}, -3},
  };
  for (const Case& c : cases) {
    // The angle and length set above stay in params, so these rows differ from the working case in
    // direction and trace alone.
    params.directionType = c.type;
    TracePtr held(TraceFromPoints(c.trace));
    EXPECT_EQ(TurnTraceTaperRotate(&params, held.get()), c.code);
    ExpectTracePositionsEqual(TracePositions(held.get()), c.trace);
  }
  // Starts from fresh parameters: an angle of 0 and a length of 0 are allowed and leave the trace
  // where it is.
  params = TurnParams(TURNDIR_INSIDE);
  TracePtr flat(TraceFromPoints({{0, 10, 0}, {10, 10, 0}}));
  ASSERT_EQ(TurnTraceTaperRotate(&params, flat.get()), 0);
  ExpectTracePositionsEqual(TracePositions(flat.get()), {{0, 10, 0}, {10, 10, 0}});
}

// ---- Offsets ----

// The nose offset of real profiles: 0.8 + 0.2 - 0.01 = 0.99 from the profile
// closed through the origin, at every vertex.
TEST(TurnTraceOffsets, OffsetForNoseLiesAtTheNoseDistance) {
  TURNTOOL_t tool{};
  tool.noseRadius = 0.8;
  for (const Profile& profile : {FilletedShaft(), Bore(), FacedEnd()}) {
    // Side picks on which side of the profile the offset lies. The distance has to hold for both,
    // inside the loop and around it.
    for (int32_t side : {0, 1}) {
      SCOPED_TRACE(testing::Message() << profile.points[1].x << " side " << side);
      TracePtr source(TraceFromPoints(profile.points, profile.flags));
      TRACE_t* result = nullptr;
      ASSERT_EQ(TurnTraceOffsetForNose(source.get(), side, 0.01, &tool, 0.2, 0.2, &result), 0);
      TracePtr held(result);
      EXPECT_TRUE(TraceIsClosedXY(result));
      // The distance is measured to the loop through the origin and not to the open profile, since
      // the offset closes the profile that way before it works.
      ExpectAtDistance({TracePositions(result)}, ClosedThroughOrigin(source.get()), 0.99, 0.01);
      // The profile passed in is not changed.
      ExpectTracePositionsEqual(TracePositions(source.get()), profile.points);
    }
  }
}

TEST(TurnTraceOffsets, OffsetForNoseUsesTheToleranceWithoutANose) {
  TURNTOOL_t tool{};
  TracePtr source(TraceFromPoints(Bore().points));
  TRACE_t* result = nullptr;
  // With a nose radius of 0 and no allowances there is no distance to go by, and the tolerance
  // 0.05 takes its place.
  ASSERT_EQ(TurnTraceOffsetForNose(source.get(), 1, 0.05, &tool, 0.0, 0.0, &result), 0);
  TracePtr held(result);
  ExpectAtDistance({TracePositions(result)}, ClosedThroughOrigin(source.get()), 0.05, 0.01);
  EXPECT_EQ(TurnTraceOffsetForNose(nullptr, 1, 0.05, &tool, 0.0, 0.0, &result), -2);
}

// Open profiles are offset through their there-and-back loop: the pieces
// keep none of its caps or return vertices and lie at the distance.
TEST(TurnTraceOffsets, OpenProfilesLoseTheLoopsFlaggedVertices) {
  // These two start on the face line and end on the axis but are passed open, so TurnTraceOffset
  // has to close them on its own, by going along the profile and back again.
  for (const Profile& profile : {FilletedShaft(), Bore()}) {
    for (int32_t side : {0, 1}) {
      TracePtr source(TraceFromPoints(profile.points, profile.flags));
      TRACELISTNODE_t* result = nullptr;
      ASSERT_EQ(TurnTraceOffset(side, 0, 1.5, 0.01, nullptr, source.get(), &result), 0);
      TraceListPtr owner(result);
      ASSERT_NE(result, nullptr);
      (void)TraceListForEach(result, [&](TRACELISTNODE_t* node) {
        TraceForEachVertex(node->trace, [&](const TRACEVERTEX_t& v) {
          // The cap and return flags mark the vertices of that artificial way back. None of them
          // may be left in the result, or the caller would get passes that follow no real contour.
          EXPECT_EQ(v.flags & (TRACEVTX_CAP | TRACEVTX_RETURN), 0);
        });
      });
      TRACE_t* fine = nullptr;
      ASSERT_EQ(TraceToPolyline(1e-7, source.get(), &fine), 0);
      TracePtr fineOwner(fine);
      // The distance is taken to the open profile itself, so a piece that went round the caps
      // would show up as well.
      ExpectAtDistance(ListPositions(result), TracePositions(fine), 1.5, 0.01);
      // noOpenOffset leaves an open source without offset.
      TRACELISTNODE_t* none = nullptr;
      // The second argument is now 1. The call succeeds and hands back nothing, so a null list
      // here does not mean an error.
      ASSERT_EQ(TurnTraceOffset(side, 1, 1.5, 0.01, nullptr, source.get(), &none), 0);
      EXPECT_EQ(none, nullptr);
    }
  }
}

namespace {

// Global because the hook is a plain function pointer and has no place for data of the caller. It
// must be set to 0 before each use.
int32_t g_failedDirectAttempts = 0;

// Reports success but gives no offset, which the caller has to treat as a failed attempt just as
// it would an error code.
int32_t FailingDirect(int32_t, int32_t, double, double, const TRACE_t*, TRACELISTNODE_t** result) {
  ++g_failedDirectAttempts;
  *result = nullptr;
  return 0;
}

}  // namespace

// A profile whose direct attempts all fail reaches the Voronoi offset after
// the fourth.
TEST(TurnTraceOffsets, DifficultProfileReachesTheVoronoiOffset) {
  TracePtr source(TraceFromPoints(kShaftQuadrant));
  // Closed beforehand, in place, so the offset starts from a loop and the distances below can be
  // measured against the same loop.
  ASSERT_EQ(TurnTraceCloseForOffset(source.get()), 0);
  g_failedDirectAttempts = 0;
  const TurnTraceDirectOffsetFn previous = TurnTraceSetDirectOffset(FailingDirect);
  TRACELISTNODE_t* result = nullptr;
  // The code is kept and checked later. An ASSERT at this point could leave the test with the
  // failing function still installed, and later offsets would then go through it.
  const int32_t code = TurnTraceOffset(1, 0, 1.0, 0.01, nullptr, source.get(), &result);
  (void)TurnTraceSetDirectOffset(previous);
  TraceListPtr owner(result);
  ASSERT_EQ(code, 0);
  // The count pins how many direct attempts are made before the fallback; one more or one less
  // would fail here.
  EXPECT_EQ(g_failedDirectAttempts, 4);
  ASSERT_NE(result, nullptr);
  // The fallback works on the copy simplified at 81 x 0.01.
  ExpectAtDistance(ListPositions(result), TracePositions(source.get()), 1.0, 0.81 + 0.01);
}

TEST(TurnTraceOffsets, OffsetBadInputAndEmptyResults) {
  // A square of 1e-4 is too small to leave an offset at distance 1.0. That is a success with an
  // empty list.
  TracePtr tiny(TraceFromPoints(Rectangle(0, 0, 1e-4, 1e-4)));
  TRACELISTNODE_t* result = nullptr;
  ASSERT_EQ(TurnTraceOffset(1, 0, 1.0, 0.01, nullptr, tiny.get(), &result), 0);
  EXPECT_EQ(result, nullptr);
  EXPECT_EQ(TurnTraceOffset(1, 0, 1.0, 0.01, nullptr, nullptr, &result), 0);
  TracePtr closed(TraceFromPoints(Rectangle(0, 0, 10, 10)));
  // The function for open profiles refuses a loop, which has no ends to go round.
  EXPECT_EQ(TurnTraceOffsetOpen(1, 0, 1.0, 0.01, nullptr, closed.get(), &result), -2);
  // Stays in force to the end of the test, so both calls below run with the low tolerance.
  ScopedTolerance small(TOL_POINT, 1e-7);
  EXPECT_EQ(TurnTraceOffset(1, 0, 1.0, 0.01, nullptr, closed.get(), &result), -33);
  EXPECT_EQ(TurnTraceOffsetDirect(0, 0, 1.0, 0.01, closed.get(), &result), -33);
  EXPECT_EQ(result, nullptr);
}

// Seeded stepped shafts, closed through the origin: the offsets on both sides
// lie at the distance from the loop at every vertex.
TEST(TurnTraceOffsets, RandomSteppedProfilesOffsetAtTheirDistance) {
  // The outline starts at radius 40 and drops five times by less than 6, so it stays above 10 and
  // never reaches the axis early. Runs of at least 4 and drops of at least 2 are longer than twice
  // the offset of 0.75, so no step is swallowed.
  std::mt19937 random(124);
  std::uniform_real_distribution<double> length(4.0, 12.0);
  std::uniform_real_distribution<double> drop(2.0, 6.0);
  for (int32_t round = 0; round < 12; ++round) {
    Points points;
    double x = 0.0, y = 40.0;
    points.push_back({x, y, 0});
    for (int32_t step = 0; step < 5; ++step) {
      x += length(random);
      points.push_back({x, y, 0});
      y -= drop(random);
      points.push_back({x, y, 0});
    }
    x += length(random);
    points.push_back({x, y, 0});
    points.push_back({x, 0, 0});
    TracePtr source(TraceFromPoints(points));
    ASSERT_EQ(TurnTraceCloseForOffset(source.get()), 0);
    // Copied after closing, since the offset is measured against the loop with the origin in it.
    const Points loop = TracePositions(source.get());
    for (int32_t side : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "round " << round << " side " << side);
      TRACELISTNODE_t* result = nullptr;
      ASSERT_EQ(TurnTraceOffset(side, 0, 0.75, 0.005, nullptr, source.get(), &result), 0);
      TraceListPtr owner(result);
      // The tolerance equals the one given to the offset, 0.005, so the result may use all of its
      // allowance but no more.
      ExpectAtDistance(ListPositions(result), loop, 0.75, 0.005);
    }
  }
}

TEST(TurnTraceOffsets, CloseForOffsetWorkedCases) {
  struct Case {
    Points profile;
    Points closed;
  };
  // In the second row both ends lie on the axis. A line from the origin to (2,0) would run over
  // the way back from (7,0), so the nearer end is lifted by 2e-6 and reached by a path just above
  // the axis.
  const Case cases[] = {
      {{{0, 6, 0}, {9, 0, 0}}, {{0, 0, 0}, {0, 6, 0}, {9, 0, 0}, {0, 0, 0}}},
      {{{2, 0, 0}, {4, 3, 0}, {7, 0, 0}},
       {{0, 0, 0}, {0, 2e-6, 0}, {2, 2e-6, 0}, {4, 3, 0}, {7, 0, 0}, {0, 0, 0}}},
      // Both ends on the face line: the lower end moves off it.
      {{{0, 2, 0}, {3, 4, 0}, {0, 6, 0}},
       {{0, 0, 0}, {2e-6, 0, 0}, {2e-6, 2, 0}, {3, 4, 0}, {0, 6, 0}, {0, 0, 0}}},
  };
  for (const Case& c : cases) {
    TracePtr trace(TraceFromPoints(c.profile));
    ASSERT_EQ(TurnTraceCloseForOffset(trace.get()), 0);
    // 1e-15 is far finer than the shift of 2e-6, so the shifted vertices have to be right to
    // nearly the last digit.
    ExpectTracePositionsEqual(TracePositions(trace.get()), c.closed, 1e-15);
  }
  // Neither end lies on an axis, so no line from the origin can close the profile along the axes.
  // It is refused and stays open.
  const Points off = {{1, 3, 0}, {4, 5, 0}};
  TracePtr trace(TraceFromPoints(off));
  EXPECT_EQ(TurnTraceCloseForOffset(trace.get()), -2);
  ExpectTracePositionsEqual(TracePositions(trace.get()), off);
  EXPECT_EQ(TurnTraceCloseForOffset(nullptr), -9);
}

TEST(TurnTraceOffsets, OffsetSideOfHalfProfiles) {
  struct Case {
    Points trace;
    int32_t side;
  };
  // A profile that runs to +X along its top has its outside on one side, the same profile drawn
  // backwards on the other. A counter-clockwise loop goes with the backward one, as its top runs
  // to -X.
  const Case cases[] = {
      {kShaftQuadrant, 1},                                         // highest segment toward +X
      {{{80, 0, 0}, {80, 10, 0}, {20, 20, 0}, {0, 20, 0}}, 0},    // toward -X
      {Rectangle(0, 0, 5, 5), 0},                                  // counter-clockwise loop
      {Bore().points, 1},
  };
  for (const Case& c : cases) {
    TracePtr trace(TraceFromPoints(c.trace));
    int32_t side = -1;
    ASSERT_EQ(TurnTraceOffsetSide(trace.get(), &side), 0);
    EXPECT_EQ(side, c.side);
  }
  int32_t side = 0;
  EXPECT_EQ(TurnTraceOffsetSide(nullptr, &side), -9);
}

// The distance used is the third argument less the fourth, and the three calls show what happens
// when it is zero, not a number, and a normal value.
TEST(TurnTraceOffsets, OffsetAndCloseByDistanceLessReduction) {
  TracePtr profile(TraceFromPoints(kShaftQuadrant));
  TRACELISTNODE_t* result = nullptr;
  // 2.0 - 2.0 leaves nothing to offset, so a copy of the profile comes back, and it is still open.
  ASSERT_EQ(TurnTraceOffsetAndClose(0.01, profile.get(), 2.0, 2.0, &result), 0);
  {
    TraceListPtr owner(result);
    ASSERT_EQ(TraceListCount(result), 1);
    ExpectTracePositionsEqual(TracePositions(result->trace), kShaftQuadrant);
  }
  result = nullptr;
  // NaN gives an empty list and success, and not an error code.
  ASSERT_EQ(TurnTraceOffsetAndClose(0.01, profile.get(), std::nan(""), 0.0, &result), 0);
  EXPECT_EQ(result, nullptr);
  ASSERT_EQ(TurnTraceOffsetAndClose(0.01, profile.get(), 3.0, 1.0, &result), 0);
  TraceListPtr owner(result);
  ASSERT_EQ(TraceListCount(result), 1);
  EXPECT_TRUE(TraceIsClosedXY(result->trace));
  BOX_t box{};
  TraceGetBox(result->trace, &box);
  // 3.0 - 1.0 = 2, so the top rises from 20 to 22. The lower bounds of 0 show that the result is
  // closed along the two axes and does not go round behind them.
  EXPECT_NEAR(box.maxY, 22.0, 1e-6);
  EXPECT_NEAR(box.minY, 0.0, 1e-9);
  EXPECT_NEAR(box.minX, 0.0, 1e-9);
}

TEST(TurnTraceOffsets, NestAndListOffsets) {
  TRACENEST_t* nest = nullptr;
  ASSERT_EQ(TraceNestCreate(TraceFromPoints(Rectangle(0, 0, 20, 10)), &nest), 0);
  // The two distances add up to 1.5 inwards on every side, so 20 x 10 becomes 17 x 7 = 119. The
  // result is stored twice, as a pass and as the root of the sub-tree.
  ASSERT_EQ(TurnTraceNestOffset(1, 0, 0.01, 1.0, 0.5, nest), 0);
  ASSERT_NE(nest->subTree, nullptr);
  ASSERT_EQ(TraceListCount(nest->passes), 1);
  EXPECT_NEAR(std::fabs(LoopArea(nest->passes->trace)), 17.0 * 7.0, 1e-6);
  EXPECT_NEAR(std::fabs(LoopArea(nest->subTree->trace)), 17.0 * 7.0, 1e-6);

  TURNTOOL_t tool{};
  tool.noseRadius = 0.4;
  TRACELISTNODE_t* list = nullptr;
  ASSERT_EQ(TurnTraceListOffsetForNose(1, 0, 0.01, 1.0, &tool, nest, &list), 0);
  TraceListPtr owner(list);
  ASSERT_EQ(TraceListCount(list), 1);
  // 18 x 8 = 144 is the rectangle 1.0 further in on every side. The nose radius of 0.4 does not
  // add to the distance here.
  EXPECT_NEAR(std::fabs(LoopArea(list->trace)), 18.0 * 8.0, 1e-6);
  // An offset that vanishes fails and leaves the node as it was.
  TRACE_t* passes = nest->passes->trace;
  // 6 from both long sides is more than the height of 10 has room for, so no loop is left.
  EXPECT_EQ(TurnTraceNestOffset(1, 0, 0.01, 6.0, 0.0, nest), -1);
  // The earlier passes are still in place: the node is changed only once the new offset exists.
  EXPECT_EQ(nest->passes->trace, passes);
  EXPECT_EQ(TurnTraceNestOffset(1, 0, 0.01, 1.0, 0.0, nullptr), -2);
  (void)TraceNestListFree(&nest);
}

TEST(TurnTraceOffsets, AxialLinesAlongTheProfile) {
  TRACELISTNODE_t* list = TraceListFromTraces({TraceFromPoints(kShaftQuadrant)});
  TraceListPtr owner(list);
  const double x = 60.0;
  TRACELISTNODE_t* result = nullptr;
  // The first argument picks the height, 1 for the 12.0 and 0 for the 5.0. The line starts at x
  // and goes 30 in the given direction, -1 here, so it runs from 60 to 30.
  ASSERT_EQ(TurnTraceListAxialLines(1, 1, -1, 0.01, 0.0, 0.0, 30.0, &x, 12.0, 5.0, list, &result), 0);
  {
    TraceListPtr lines(result);
    ASSERT_EQ(TraceListCount(result), 1);
    ExpectTracePositionsEqual(TracePositions(result->trace), {{60, 12, 0}, {30, 12, 0}});
  }
  result = nullptr;
  ASSERT_EQ(TurnTraceListAxialLines(0, 1, 1, 0.01, 0.5, 0.5, 10.0, &x, 12.0, 5.0, list, &result), 0);
  TraceListPtr lines(result);
  ASSERT_NE(result, nullptr);
  // With choice 0 the line from 60 to 70 at y = 5 is offset by 0.5 + 0.5 = 1.0, so the result is
  // measured against that line and not against the profile.
  ExpectAtDistance(ListPositions(result), {{60, 5, 0}, {70, 5, 0}}, 1.0, 0.01);
  struct Case {
    int32_t choice, direction;
  };
  // A choice other than 0 or 1 and a direction other than 1 or -1 are refused.
  for (const Case& c : {Case{2, 1}, Case{0, 0}, Case{1, 2}}) {
    TRACELISTNODE_t* none = nullptr;
    EXPECT_EQ(TurnTraceListAxialLines(c.choice, 1, c.direction, 0.01, 0.0, 0.0, 10.0, &x, 1.0, 1.0, list, &none),
              -2);
    EXPECT_EQ(none, nullptr);
  }
}

// ---- Offset trees ----

namespace {

// The number of levels below the node: 0 for a leaf, otherwise one more than its deepest child
// has.
int32_t TreeDepth(const TRACENEST_t* node) {
  int32_t deepest = 0;
  if (node->children == nullptr) return 0;
  const TRACENEST_t* child = node->children;
  // Children form a ring, so the walk ends when it is back at the first one. A test against null
  // would not stop it.
  do {
    deepest = std::max(deepest, 1 + TreeDepth(child));
    child = BsListNext(child);
  } while (child != node->children);
  return deepest;
}

}  // namespace

TEST(TurnTraceTrees, DepthDistanceAndAvoidTraces) {
  struct Case {
    double distance;
    int32_t maxDepth;
    int32_t levels;
  };
  // maxDepth counts the node itself, so 3 allows two levels below it and 1 allows none. A distance
  // of 0 gives copies, which do not shrink, so the depth alone ends the chain and 4 gives three
  // levels.
  for (const Case& c : {Case{1.0, 3, 2}, Case{1.0, 1, 0}, Case{0.0, 4, 3}}) {
    TRACENEST_t* node = nullptr;
    ASSERT_EQ(TraceNestCreate(TraceFromPoints({{0, 20, 0}, {40, 20, 0}, {40, 0, 0}, {0, 0, 0}, {0, 20, 0}}), &node),
              0);
    ASSERT_EQ(TurnTraceOffsetTree(TURNDIR_OUTSIDE, 0.01, nullptr, nullptr, c.distance, 0, c.maxDepth, nullptr, node),
              0);
    EXPECT_EQ(TreeDepth(node), c.levels);
    if (c.distance == 0.0) {
      // A chain of copies.
      const Points top = TracePositions(node->trace);
      // Follows the first child from level to level and checks that it has no siblings, so the
      // tree is a simple chain.
      for (const TRACENEST_t* child = node->children; child != nullptr; child = child->children) {
        EXPECT_EQ(BsListCount(child), 1);
        ExpectTracePositionsEqual(TracePositions(child->trace), top);
      }
    }
    (void)TraceNestListFree(&node);
  }

  // An avoid trace across the first offset: -1 and nothing attached.
  TRACENEST_t* avoid = nullptr;
  ASSERT_EQ(TraceNestCreate(nullptr, &avoid), 0);
  // The avoid trace hangs in the sub-tree of a node that has no trace of its own, and that is
  // where the offset tree looks for it.
  ASSERT_EQ(TraceNestCreate(TraceFromPoints({{-5, 10, 0}, {5, 10, 0}}), &avoid->subTree), 0);
  TRACENEST_t* node = nullptr;
  ASSERT_EQ(TraceNestCreate(TraceFromPoints({{0, 20, 0}, {40, 20, 0}, {40, 0, 0}, {0, 0, 0}, {0, 20, 0}}), &node), 0);
  ScopedErrorRecorder recorder;
  // The trace at y = 10 crosses the left side of the first offset. The offset has to be thrown
  // away, so the node is left without children, and the failure is recorded.
  EXPECT_EQ(TurnTraceOffsetTree(TURNDIR_OUTSIDE, 0.01, nullptr, nullptr, 1.0, 0, 5, avoid, node), -1);
  EXPECT_EQ(node->children, nullptr);
  EXPECT_FALSE(recorder.Records().empty());
  EXPECT_EQ(TurnTraceOffsetTree(TURNDIR_OUTSIDE, 0.01, nullptr, nullptr, 1.0, 0, 5, nullptr, nullptr), -2);
  (void)TraceNestListFree(&node);
  (void)TraceNestListFree(&avoid);
}

// ---- Positions and limits ----

TEST(TurnTracePositions, FindAlongAxisByPreference) {
  TRACE_t* tent = TraceFromPoints({{0, 0, 0}, {5, 10, 0}, {10, 0, 0}});
  TracePtr owner(tent);
  struct Case {
    double x, y;
    int32_t alongX, preferNearStart;
    POINT3_t expected;
  };
  // On the tent y = 5 is reached at x = 2.5 going up and at x = 7.5 going down, and the preference
  // picks the one nearer to the start or the other. (2, 4) lies on the left flank, where y = 2x,
  // and stays where it is. Above (3, 2) the flank has y = 6.
  const Case cases[] = {
      {5, 5, 1, 1, {2.5, 5, 0}},  {5, 5, 1, 0, {7.5, 5, 0}},
      {2, 4, 1, 0, {2, 4, 0}},    {2, 4, 0, 1, {2, 4, 0}},  // on the profile: its own projection
      {3, 2, 0, 1, {3, 6, 0}},                             // only the upward line hits
  };
  for (const Case& c : cases) {
    TRACEPOS_t position{nullptr, nullptr, c.x, c.y, 0.0, 0.0};
    ASSERT_EQ(TurnTraceFindAlongAxis(c.x, c.y, c.alongX, c.preferNearStart, &tent, &position), 0);
    ExpectPointNear({position.x, position.y, position.z}, c.expected, 1e-12);
    // The trace is passed by its address, but a search must not replace it.
    EXPECT_EQ(position.trace, tent);
  }
  TRACEPOS_t missed{nullptr, nullptr, 30.0, 30.0, 0.0, 0.0};
  ASSERT_EQ(TurnTraceFindAlongAxis(30, 30, 1, 1, &tent, &missed), 0);
  // A miss is told by the null node, not by the return code, which is 0 here as well.
  EXPECT_EQ(missed.node, nullptr);
  TRACE_t* none = nullptr;
  EXPECT_EQ(TurnTraceFindAlongAxis(1, 1, 1, 1, &none, &missed), -9);
}

// Crossings at x that are not exactly representable still count as on the
// profile.
TEST(TurnTracePositions, TrimBetweenPointsAboveTheShaft) {
  TRACE_t* shaft = TraceFromPoints(kShaftQuadrant);
  TracePtr owner(shaft);
  ASSERT_EQ(TurnTraceTrimBetweenPoints(0, 10.1, 25.0, 60.3, 25.0, &shaft), 0);
  (void)owner.release();
  // The call may have put a new trace behind the owner's back. The old pointer is therefore
  // released and not freed, and the owner then takes the trace that shaft points to now.
  owner.reset(shaft);
  const Points trimmed = TracePositions(shaft);
  ASSERT_GE(trimmed.size(), 2u);
  // The points lie above the shaft, so they are dropped straight down onto it: at x = 10.1 onto
  // the step of radius 20 and at x = 60.3 onto the one of radius 10.
  ExpectPointNear(trimmed.front(), {10.1, 20, 0}, 1e-12);
  ExpectPointNear(trimmed.back(), {60.3, 10, 0}, 1e-12);

  const Points before = TracePositions(shaft);
  // x = 100 is beyond the end of the shaft at 80, so the line down from it meets nothing and the
  // trim is refused as a whole.
  EXPECT_EQ(TurnTraceTrimBetweenPoints(0, 100.0, 25.0, 60.3, 25.0, &shaft), -1);
  ExpectTracePositionsEqual(TracePositions(shaft), before);
  TRACE_t* none = nullptr;
  EXPECT_EQ(TurnTraceTrimBetweenPoints(0, 0, 0, 1, 1, &none), -9);
}

TEST(TurnTracePositions, LimitSpanLineByDirection) {
  TURNTOOL_t tool{};
  tool.noseRadius = 0.4;
  double chord = 0.0;
  MathGetTolerance(TOL_CHORD, &chord);
  struct Case {
    int32_t type;
    double limit;
    Points profile;
    Points line;
  };
  // The line keeps the nose radius 0.4 away from the limit: 20.4 outside, 5 - 0.4 = 4.6 inside,
  // 12.4 for facing. It spans the profile from 2 to 30 in x, or from 2 to 20 in y for facing.
  const Case cases[] = {
      {TURNDIR_OUTSIDE, 20.0, {{2, 18, 0}, {30, 18, 0}, {30, 0, 0}}, {{2, 20.4, 0}, {30, 20.4, 0}}},
      {TURNDIR_INSIDE, 5.0, {{2, 8, 0}, {30, 8, 0}, {30, 6, 0}}, {{2, 4.6, 0}, {30, 4.6, 0}}},
      {TURNDIR_FACE, 12.0, {{10, 20, 0}, {10, 2, 0}}, {{12.4, 20, 0}, {12.4, 2, 0}}},
  };
  for (const Case& c : cases) {
    const TURNPARAMS_t params = TurnParams(c.type, 0, c.limit);
    TracePtr profile(TraceFromPoints(c.profile));
    TRACE_t* line = nullptr;
    ASSERT_EQ(TurnTraceLimitSpanLine(&params, &tool, profile.get(), 1, &line), 0);
    TracePtr held(line);
    Points got = TracePositions(line);
    // The line may come in either direction. It is turned so that it runs to larger x, or downward
    // for facing, the way the expected lines are written.
    if (got.front().x > got.back().x || got.front().y < got.back().y) std::reverse(got.begin(), got.end());
    ExpectTracePositionsEqual(got, c.line, 1e-9);
  }
  const TURNPARAMS_t params = TurnParams(TURNDIR_OUTSIDE, 0, 20.0);
  TRACE_t* line = nullptr;
  // A null profile and a profile that spans nothing have the same code, since both leave no piece
  // of the line.
  EXPECT_EQ(TurnTraceLimitSpanLine(&params, &tool, nullptr, 1, &line), -52);
  // Ends with one x: the span holds no piece of the line.
  TracePtr upright(TraceFromPoints({{5, 18, 0}, {5, 0, 0}}));
  EXPECT_EQ(TurnTraceLimitSpanLine(&params, &tool, upright.get(), 1, &line), -52);
  EXPECT_EQ(line, nullptr);
}

TEST(TurnTracePositions, SplitAtMiddleOverlapsTheHalves) {
  // The lengths 4, 2.83 and 4 add up to 10.83, so the middle lies on the slope at (5, 4). Both
  // halves keep that vertex and go 0.5 past it.
  TracePtr profile(TraceFromPoints({{0, 5, 0}, {4, 5, 0}, {6, 3, 0}, {10, 3, 0}}));
  TRACELISTNODE_t* halves = nullptr;
  ASSERT_EQ(TurnTraceSplitAtMiddle(TURNDIR_OUTSIDE, 0.5, profile.get(), &halves), 0);
  TraceListPtr owner(halves);
  ASSERT_EQ(TraceListCount(halves), 2);
  // 0.5 along a slope of 45 degrees is 0.354 in x and in y. The first half ends that far beyond
  // (5, 4) and the second starts that far before it.
  const double step = 0.5 * kHalfRoot2;
  ExpectTracePositionsEqual(TracePositions(halves->trace), {{0, 5, 0}, {4, 5, 0}, {5, 4, 0}, {5 + step, 4 - step, 0}},
                            1e-12);
  ExpectTracePositionsEqual(TracePositions(BsListNext(halves)->trace),
                            {{5 - step, 4 + step, 0}, {5, 4, 0}, {6, 3, 0}, {10, 3, 0}}, 1e-12);
  TRACELISTNODE_t* none = nullptr;
  // Without a profile there is nothing to split, which counts as success.
  EXPECT_EQ(TurnTraceSplitAtMiddle(TURNDIR_OUTSIDE, 0.5, nullptr, &none), 0);
  EXPECT_EQ(none, nullptr);
}

TEST(TurnTracePositions, ClipToBoxAndClipAndClose) {
  BOX_t box{};
  // Makes every field defined before the bounds are set one by one below.
  BoxInitEmpty(&box);
  box.minX = 0;
  box.minY = 0;
  box.minZ = -1;
  box.maxX = 50;
  box.maxY = 30;
  box.maxZ = 1;
  // Apart from the box: unchanged.
  TRACE_t* apart = TraceFromPoints({{60, 0, 0}, {70, 10, 0}});
  TracePtr apartOwner(apart);
  ASSERT_EQ(TurnTraceClipToBox(&box, &apart), 0);
  // The trace was not even copied: the pointer is the one its owner holds.
  EXPECT_EQ(apart, apartOwner.get());
  // Round the box's corner, inside its overlap, crossing nothing: refused.
  TRACE_t* around = TraceFromPoints({{45, 40, 0}, {60, 40, 0}, {60, 25, 0}});
  TracePtr aroundOwner(around);
  EXPECT_EQ(TurnTraceClipToBox(&box, &around), -1003);
  EXPECT_EQ(around, aroundOwner.get());

  ScopedTraces traces;
  TRACE_t* clipper = traces.Make(Rectangle(0, 0, 50, 30));
  // Enters the rectangle at (0, 20) and leaves it at (40, 0). The piece between is closed by way
  // of the origin, so the loop begins and ends at (0, 0).
  TRACE_t* profile = TraceFromPoints({{-5, 20, 0}, {20, 20, 0}, {20, 10, 0}, {40, 10, 0}, {40, -5, 0}});
  ASSERT_EQ(TurnTraceClipAndClose(clipper, &profile), 0);
  TracePtr held(profile);
  ExpectTracePositionsEqual(TracePositions(profile), {{0, 0, 0}, {0, 20, 0}, {20, 20, 0}, {20, 10, 0}, {40, 10, 0},
                                                      {40, 0, 0}, {0, 0, 0}},
                            1e-12);
  TRACE_t* none = nullptr;
  EXPECT_EQ(TurnTraceClipAndClose(clipper, &none), -52);
  // A null clipper is noticed before the null profile, whose own code on the line above is -52.
  EXPECT_EQ(TurnTraceClipAndClose(nullptr, &none), -9);
}

// Tolerances below 1e-6 are refused before anything is made.
TEST(TurnTraceOffsets, SmallTolerancesAreRefused) {
  ScopedTraces traces;
  TRACE_t* open = traces.Make(kShaftQuadrant);
  TRACE_t* closed = traces.Make(Rectangle(0, 0, 10, 10));
  TRACELISTNODE_t* list = TraceListFromTraces({TraceFromPoints(Rectangle(0, 0, 10, 10))});
  TraceListPtr owner(list);
  const TURNPARAMS_t params = TurnParams(TURNDIR_OUTSIDE);
  // Pairs a tolerance with a call, since some functions check the point tolerance, some the chord
  // tolerance and the open offset checks both.
  struct Case {
    int32_t tolerance;
    std::function<int32_t(TRACELISTNODE_t**)> call;
  };
  // The calls have different signatures. The two that make no list ignore the output, which then
  // stays null anyway.
  const Case cases[] = {
      {TOL_POINT, [&](TRACELISTNODE_t** out) { return TurnTraceOffset(1, 0, 1.0, 0.01, nullptr, closed, out); }},
      {TOL_POINT, [&](TRACELISTNODE_t** out) { return TurnTraceOffsetDirect(0, 0, 1.0, 0.01, closed, out); }},
      {TOL_POINT, [&](TRACELISTNODE_t** out) { return TurnTraceOffsetOpen(1, 0, 1.0, 0.01, nullptr, open, out); }},
      {TOL_CHORD, [&](TRACELISTNODE_t** out) { return TurnTraceOffsetOpen(1, 0, 1.0, 0.01, nullptr, open, out); }},
      {TOL_CHORD, [&](TRACELISTNODE_t**) {
         int32_t side = 0;
         return TurnTraceOffsetSide(open, &side);
       }},
      {TOL_POINT, [&](TRACELISTNODE_t**) {
         TRACE_t* region = nullptr;
         return TurnTraceStockRegion(&params, list, &region);
       }},
  };
  for (const Case& c : cases) {
    // Made anew in each round, so one tolerance is back at its usual value before the next is
    // lowered.
    ScopedTolerance small(c.tolerance, 1e-7);
    TRACELISTNODE_t* out = nullptr;
    EXPECT_EQ(c.call(&out), -33);
    EXPECT_EQ(out, nullptr);
  }
}

// A clip that fails leaves the caller's profile as it was.
TEST(TurnTracePositions, ClipAndCloseFailureKeepsTheProfile) {
  ScopedTraces traces;
  TRACE_t* clipper = traces.Make(Rectangle(0, 0, 50, 30));
  // Goes round the corner (50, 30) of the rectangle without touching it, so there is no piece
  // inside that could be closed.
  const Points around = {{45, 40, 0}, {60, 40, 0}, {60, 25, 0}};
  TRACE_t* profile = TraceFromPoints(around);
  TracePtr owner(profile);
  EXPECT_EQ(TurnTraceClipAndClose(clipper, &profile), -1003);
  // The pointer was not replaced, so the owner still holds the right trace and frees it.
  EXPECT_EQ(profile, owner.get());
  ExpectTracePositionsEqual(TracePositions(profile), around);
}

// ---- Grooving plunges ------------------------------------------------------------

namespace {

// Read anew on each call, so the shapes built from it fit the tolerance in force at that moment.
double Chord() {
  double chord = 0.0;
  MathGetTolerance(TOL_CHORD, &chord);
  return chord;
}

// The top of a shaft 10 high with a groove 3..7 down to y = 6, drawn in +X;
// its plunge range (inside the margins of 2 chord lengths) is exactly
// [0, 10].
Points GroovedShaftTop() {
  // The range leaves 2 chord lengths free at both ends. Drawing the top that much longer on either
  // side makes it 0 to 10 to within rounding, whatever the tolerance is.
  const double d = 2.0 * Chord();
  return {{-d, 10, 0}, {3, 10, 0}, {3, 6, 0}, {7, 6, 0}, {7, 10, 0}, {10 + d, 10, 0}};
}

// The whole shaft as a loop (its ends meet, so it counts as drawn in -X).
Points GroovedShaft() {
  const double d = 2.0 * Chord();
  // Closed along y = 0, so there is an inside that can be tested for; the open top above has none.
  return {{-d, 0, 0}, {-d, 10, 0}, {3, 10, 0}, {3, 6, 0}, {7, 6, 0}, {7, 10, 0}, {10 + d, 10, 0}, {10 + d, 0, 0},
          {-d, 0, 0}};
}

// A groove whose left wall overhangs: material at x 2..4 over y 8..10 hangs
// above the floor at y = 4. The loop starts on the floor, so the floor comes
// first in segment order.
Points OverhangGroove() {
  const double d = 2.0 * Chord();
  return {{2, 4, 0},  {8, 4, 0},  {8, 10, 0}, {10 + d, 10, 0}, {10 + d, 0, 0}, {-d, 0, 0},
          {-d, 10, 0}, {4, 10, 0}, {4, 8, 0},  {2, 8, 0},       {2, 4, 0}};
}

// Reaches 5 beyond the shaft on both sides, and its top at y = 12 lies 2 above it, so each plunge
// in [0, 10] meets the stock at 12.
const Points kGrooveStock = {{-5, 0, 0}, {-5, 12, 0}, {15, 12, 0}, {15, 0, 0}, {-5, 0, 0}};

struct PlungeLists {
  TRACELISTNODE_t* part = nullptr;
  TRACELISTNODE_t* stock = nullptr;
  // Frees what a call has handed back even if an ASSERT leaves the test early. Lists that were not
  // made are still null.
  ~PlungeLists() {
    (void)TraceListFree(&part);
    (void)TraceListFree(&stock);
  }
};

TURNPARAMS_t GrooveParams(int32_t type, int32_t mode, int32_t order) {
  TURNPARAMS_t params{};
  params.directionType = type;
  // Mode 0 steps by a percentage of the insert's width, 1 by a distance and 2 by a count, as the
  // rows of the tests below show.
  params.grooveStepMode = mode;
  params.orderFlag = order;
  return params;
}

TurnToolPtr GrooveInsert() {
  // A code-43 groove insert 4 wide.
  TURNTOOL_t* insert = nullptr;
  EXPECT_EQ(TToolCreate(u"Groove", 0.2, 0, 4, 5, 4, 12, 8, 0, 0, 0, 0, 0, 0, 1, TTOOL_GROOVE, &insert), 0);
  return TurnToolPtr(insert);
}

// The plunge coordinate (x, or y for face grooving) of every vertex, per sweep.
std::vector<std::vector<double>> PlungeCoordinates(const TRACELISTNODE_t* list, bool alongY) {
  std::vector<std::vector<double>> sweeps;
  for (const Points& sweep : ListPositions(list)) {
    sweeps.emplace_back();
    // Turned into single numbers so that the same comparison serves outside, inside and face
    // grooving.
    for (const POINT3_t& p : sweep) sweeps.back().push_back(alongY ? p.y : p.x);
  }
  return sweeps;
}

void ExpectSweeps(const std::vector<std::vector<double>>& actual, const std::vector<std::vector<double>>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t s = 0; s < actual.size(); ++s) {
    // The lengths are compared before the elements, so the loop below cannot read past the shorter
    // one.
    ASSERT_EQ(actual[s].size(), expected[s].size()) << "sweep " << s;
    for (size_t i = 0; i < actual[s].size(); ++i) EXPECT_NEAR(actual[s][i], expected[s][i], 1e-9) << s << "/" << i;
  }
}

}  // namespace

TEST(TurnTraceGroove, PlungePositionsByStepModeAndOrder) {
  struct Row {
    int32_t mode, order, count;
    double step, percent;
    bool reversed;
    std::vector<std::vector<double>> expected;
  };
  // Order 0 starts in the middle and makes two sweeps outward, order 1 makes one sweep from end to
  // end. A step of 3 is reduced to 2.5 so that it fits the range of 10. Half of the insert's width
  // of 4 gives steps of 2. A count of 1 still gives both ends of the range.
  const Row rows[] = {
      {1, 0, 0, 2.5, 0, false, {{5, 7.5, 10}, {5, 2.5, 0}}},
      {1, 1, 0, 2.5, 0, false, {{0, 2.5, 5, 7.5, 10}}},
      {1, 1, 0, 3, 0, false, {{0, 2.5, 5, 7.5, 10}}},
      {1, 1, 0, 6, 0, false, {{0, 10}}},
      {1, 0, 0, 6, 0, false, {{5, 10}, {5, 0}}},
      {1, 0, 0, 2.5, 0, true, {{5, 2.5, 0}, {5, 7.5, 10}}},
      {1, 1, 0, 2.5, 0, true, {{10, 7.5, 5, 2.5, 0}}},
      {2, 0, 1, 0, 0, false, {{0, 10}}},
      {2, 0, 2, 0, 0, false, {{0, 10}}},
      {2, 1, 3, 0, 0, false, {{0, 5, 10}}},
      {0, 1, 0, 0, 50, false, {{0, 2, 4, 6, 8, 10}}},
  };
  TurnToolPtr insert = GrooveInsert();
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "mode " << row.mode << " order " << row.order << " step " << row.step);
    ScopedTraces traces;
    Points shaft = GroovedShaftTop();
    // Drawing the part the other way changes the order of the plunges, not their places: the first
    // sweep then goes to the left.
    if (row.reversed) std::reverse(shaft.begin(), shaft.end());
    TRACE_t* part = traces.Make(shaft);
    TRACE_t* stock = traces.Make(kGrooveStock);
    TURNPARAMS_t params = GrooveParams(TURNDIR_OUTSIDE, row.mode, row.order);
    params.grooveCount = row.count;
    params.grooveStepDistance = row.step;
    params.grooveStepPercent = row.percent;
    PlungeLists lists;
    ASSERT_EQ(TurnTraceGroovePlunges(&params, insert.get(), part, stock, &lists.part, &lists.stock), 0);
    ExpectSweeps(PlungeCoordinates(lists.part, false), row.expected);
    ExpectSweeps(PlungeCoordinates(lists.stock, false), row.expected);
    for (const Points& sweep : ListPositions(lists.part)) {
      // The floor at 6 counts strictly between the walls. A plunge exactly at x = 3 or x = 7 meets
      // the upper end of the wall first, so its bottom is at 10.
      for (const POINT3_t& p : sweep) EXPECT_NEAR(p.y, p.x > 3 + 1e-9 && p.x < 7 - 1e-9 ? 6.0 : 10.0, 1e-9);
    }
    for (const Points& sweep : ListPositions(lists.stock)) {
      for (const POINT3_t& p : sweep) EXPECT_NEAR(p.y, 12.0, 1e-9);
    }
  }
}

// Every plunge bottom is the first point of the part a ray from outside meets,
// and no plunge line from the stock down to it runs through material: over
// an overhang the floor below is never reached.
TEST(TurnTraceGroove, PlungesStopAtTheFirstMaterialAndNeverCrossThePart) {
  struct Row {
    int32_t type;
    Points part;
  };
  const double d = 2.0 * Chord();
  // A face groove: the shaft's face x = 10 with a groove of depth 3 from y 3
  // to 7; a bore: material above y = 4 with a recess down from the bore.
  const Row rows[] = {
      {TURNDIR_OUTSIDE, OverhangGroove()},
      {TURNDIR_OUTSIDE, GroovedShaft()},
      {TURNDIR_FACE,
       {{0, -d, 0}, {10, -d, 0}, {10, 3, 0}, {7, 3, 0}, {7, 7, 0}, {10, 7, 0}, {10, 10 + d, 0}, {0, 10 + d, 0},
        {0, -d, 0}}},
      {TURNDIR_INSIDE,
       {{0, 4, 0}, {3, 4, 0}, {3, 6, 0}, {7, 6, 0}, {7, 4, 0}, {10, 4, 0}, {10, 12, 0}, {0, 12, 0}, {0, 4, 0}}},
  };
  TurnToolPtr insert = GrooveInsert();
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "type " << row.type);
    ScopedTraces traces;
    TRACE_t* part = traces.Make(row.part);
    TRACE_t* stock =
        traces.Make({{-5, -5, 0}, {-5, 15, 0}, {15, 15, 0}, {15, -5, 0}, {-5, -5, 0}});
    TURNPARAMS_t params = GrooveParams(row.type, 1, 0);
    // A fine step, so that plunges come down on walls, over the overhang and on the floor.
    params.grooveStepDistance = 0.25;
    PlungeLists lists;
    ASSERT_EQ(TurnTraceGroovePlunges(&params, insert.get(), part, stock, &lists.part, &lists.stock), 0);
    const std::vector<Points> bottoms = ListPositions(lists.part);
    const std::vector<Points> tops = ListPositions(lists.stock);
    ASSERT_EQ(bottoms.size(), tops.size());
    int32_t plunges = 0;
    for (size_t s = 0; s < bottoms.size(); ++s) {
      ASSERT_EQ(bottoms[s].size(), tops[s].size());
      for (size_t i = 0; i < bottoms[s].size(); ++i, ++plunges) {
        const POINT3_t bottom = bottoms[s][i], top = tops[s][i];
        // The probes go from the top down to 199/200 of the way. The bottom itself is left out
        // because it lies on the outline and has its own check.
        for (int32_t k = 0; k < 200; ++k) {
          const double f = k / 200.0;
          const POINT3_t probe{top.x + f * (bottom.x - top.x), top.y + f * (bottom.y - top.y), 0.0};
          int32_t location = 0;
          ASSERT_EQ(TracePointInside(&probe, part, &location), 0);
          // 1 means inside the material and -1 on its outline, so the way down has to be outside
          // or at most touch.
          ASSERT_NE(location, 1) << "plunge " << i << " runs through material at " << probe.x << ", " << probe.y;
        }
        int32_t location = 1;
        ASSERT_EQ(TracePointInside(&bottom, part, &location), 0);
        EXPECT_EQ(location, -1) << "the bottom lies on the part";
      }
    }
    // Guards against a result with few or no plunges, for which the loops above would prove
    // little.
    EXPECT_GT(plunges, 30);
  }
}

TEST(TurnTraceGroove, RayHitTakesTheCrossingNearestTheOrigin) {
  ScopedTraces traces;
  TRACE_t* part = traces.Make(OverhangGroove());
  const POINT3_t down{0, -1, 0};
  struct Row {
    POINT3_t origin;
    int32_t found;
    double y;
  };
  // Looking down at x = 3 the ray meets the top of the overhang at 10 before its underside and the
  // floor. From (3, 9), inside the overhang, the next outline below is its underside at 8. At x =
  // 6 the way to the floor at 4 is free.
  const Row rows[] = {{{3, 20, 0}, 1, 10}, {{3, 9, 0}, 1, 8}, {{6, 20, 0}, 1, 4}, {{30, 20, 0}, 0, -7}};
  for (const Row& row : rows) {
    POINT3_t hit{-7, -7, -7};
    int32_t found = -1;
    ASSERT_EQ(TurnTraceRayHit(&row.origin, &down, part, &hit, &found), 0);
    EXPECT_EQ(found, row.found);
    // On a miss the point must be left as it was, so -7 is expected in the last row.
    EXPECT_NEAR(hit.y, row.y, 1e-12);
  }
  POINT3_t hit{};
  int32_t found = -1;
  const POINT3_t origin{3, 20, 0};
  // No profile counts as nothing hit, with found set to 0. A null found is an error, since the
  // answer could not be given.
  ASSERT_EQ(TurnTraceRayHit(&origin, &down, nullptr, &hit, &found), 0);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(TurnTraceRayHit(&origin, &down, part, &hit, nullptr), ERR_BAD_ARGUMENT);
}

TEST(TurnTraceGroove, PlungeMissesRepeatThePreviousHitFlagged) {
  ScopedTraces traces;
  TRACE_t* part = traces.Make(GroovedShaftTop());
  // The stock covers only x 4..12: plunges at 0 and 2.5 miss it.
  TRACE_t* stock = traces.Make({{4, 0, 0}, {4, 12, 0}, {12, 12, 0}, {12, 0, 0}, {4, 0, 0}});
  // Mode 1 with order 1 gives one sweep at 0, 2.5, 5, 7.5 and 10, so the flags can be read from
  // left to right.
  TURNPARAMS_t params = GrooveParams(TURNDIR_OUTSIDE, 1, 1);
  params.grooveStepDistance = 2.5;
  TurnToolPtr insert = GrooveInsert();
  PlungeLists lists;
  ASSERT_EQ(TurnTraceGroovePlunges(&params, insert.get(), part, stock, &lists.part, &lists.stock), 0);
  std::vector<int32_t> flags;
  Points stockHits;
  TraceForEachVertex(lists.stock->trace, [&](TRACEVERTEX_t& v) {
    flags.push_back(v.flags);
    stockHits.push_back(TraceVertexPoint(&v));
  });
  // A miss is marked by -1 in the flags. The first two have no earlier hit to repeat, so they
  // carry the origin. The vertex is still there, which keeps the stock list in step with the part
  // list index by index.
  EXPECT_EQ(flags, (std::vector<int32_t>{-1, -1, 0, 0, 0}));
  ExpectTracePositionsEqual(stockHits, {{0, 0, 0}, {0, 0, 0}, {5, 12, 0}, {7.5, 12, 0}, {10, 12, 0}}, 1e-9);
}

TEST(TurnTraceGroove, BadPlungeInputFailsAndLeavesTheOutputs) {
  TurnToolPtr insert = GrooveInsert();
  ScopedTraces traces;
  TRACE_t* part = traces.Make(GroovedShaft());
  TRACE_t* stock = traces.Make(kGrooveStock);
  const double c = Chord();
  // Narrower than the margins 2 x 2c.
  TRACE_t* sliver = traces.Make({{0, 0, 0}, {0, 10, 0}, {3 * c, 10, 0}, {3 * c, 0, 0}, {0, 0, 0}});
  struct Row {
    const char* what;
    int32_t type, mode, count;
    double step;
    const TRACE_t* part;
    const TRACE_t* stock;
    int32_t code;
  };
  // A step of 1e-6 is allowed by itself, but in a range of 10 it would make about ten million
  // plunges, and that is refused. The direction type and the step mode have another code, -2, than
  // numbers out of range, -61.
  const Row rows[] = {
      {"null part", 0, 1, 0, 2.5, nullptr, stock, -52},
      {"null stock", 0, 1, 0, 2.5, part, nullptr, -52},
      {"count 0", 0, 2, 0, 0, part, stock, -61},
      {"step 0", 0, 1, 0, 0, part, stock, -61},
      {"step below 1e-6", 0, 1, 0, 5e-7, part, stock, -61},
      {"step NaN", 0, 1, 0, std::nan(""), part, stock, -61},
      {"step infinite", 0, 1, 0, HUGE_VAL, part, stock, -61},
      {"too many plunges", 0, 1, 0, 1e-6, part, stock, -61},
      {"part narrower than the margins", 0, 1, 0, 2.5, sliver, stock, -61},
      {"direction type 3", 3, 1, 0, 2.5, part, stock, -2},
      {"step mode 5", 0, 5, 0, 2.5, part, stock, -2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TURNPARAMS_t params = GrooveParams(row.type, row.mode, 1);
    params.grooveCount = row.count;
    params.grooveStepDistance = row.step;
    TRACELISTNODE_t placeholder{};
    // The address of a local node, used as a mark that is never freed. Starting from null would
    // not show whether a failing call had written null to the outputs.
    TRACELISTNODE_t* const sentinel = &placeholder;
    TRACELISTNODE_t* partHits = sentinel;
    TRACELISTNODE_t* stockHits = sentinel;
    ScopedErrorRecorder recorder;
    EXPECT_EQ(TurnTraceGroovePlunges(&params, insert.get(), row.part, row.stock, &partHits, &stockHits),
              row.code);
    EXPECT_EQ(partHits, sentinel);
    EXPECT_EQ(stockHits, sentinel);
    // At least one error was recorded. How many is left open.
    EXPECT_FALSE(recorder.Codes().empty());
  }
}

// ---- Pass patterns -----------------------------------------------------------------

namespace {

// A region node owning a closed rectangle x0..x1, y0..y1 (clockwise).
struct RegionNode {
  TRACENEST_t* node = nullptr;
  // EXPECT, since ASSERT cannot be used in a constructor, which may not return a value.
  RegionNode(double x0, double y0, double x1, double y1) {
    TRACE_t* loop = TraceFromPoints({{x0, y0, 0}, {x0, y1, 0}, {x1, y1, 0}, {x1, y0, 0}, {x0, y0, 0}});
    EXPECT_EQ(TraceNestCreate(loop, &node), 0);
  }
  // Frees the node together with the loop and whatever the tests have attached to it.
  ~RegionNode() { (void)TraceNestListFree(&node); }
  // A copy would free the same node a second time.
  RegionNode(const RegionNode&) = delete;
  RegionNode& operator=(const RegionNode&) = delete;
};

// Every pass of the node's groups as its positions.
std::vector<Points> GroupPasses(const TRACEGROUP_t* groups) {
  std::vector<Points> passes;
  (void)TraceListForEach(const_cast<TRACEGROUP_t*>(groups), [&](TRACEGROUP_t* group) {
    // Group by group and in list order, so the tests can also check the order of the passes.
    for (const Points& p : ListPositions(group->traces)) passes.push_back(p);
  });
  return passes;
}

// The distinct values of one coordinate over straight passes along the other,
// sorted; a pass that is not straight along it fails the test.
std::vector<double> LineOffsets(const std::vector<Points>& passes, bool constantX) {
  std::vector<double> offsets;
  for (const Points& pass : passes) {
    for (const POINT3_t& p : pass) {
      const double value = constantX ? p.x : p.y;
      EXPECT_NEAR(value, constantX ? pass.front().x : pass.front().y, 1e-9);
      // Values less than 1e-6 apart count as the same line, because one line may be cut into
      // several passes.
      if (std::none_of(offsets.begin(), offsets.end(), [&](double o) { return std::fabs(o - value) < 1e-6; })) {
        offsets.push_back(value);
      }
    }
  }
  // The passes may alternate or start from either side; sorted, the spacing can be taken between
  // neighbours.
  std::sort(offsets.begin(), offsets.end());
  return offsets;
}

// The line builder keeps lines a few 1e-6 inside the region's edges.
void ExpectEvenSpacing(const std::vector<double>& offsets, double step) {
  // With fewer than two lines there is no spacing to test and the loop would pass without a check.
  ASSERT_GE(offsets.size(), 2u);
  for (size_t i = 1; i < offsets.size(); ++i) EXPECT_NEAR(offsets[i] - offsets[i - 1], step, 1e-5) << i;
}

TRACELISTNODE_t* NodeOf(TRACE_t* trace, int32_t code) {
  // The code sits on the trace and not on the list node, and it is set before the node takes the
  // trace over.
  trace->attribute = code;
  TRACELISTNODE_t* node = nullptr;
  EXPECT_EQ(TraceListNodeCreate(trace, &node), 0);
  return node;
}

}  // namespace

TEST(TurnTracePatterns, GrooveLinesOfAFourMillimetreInsertAtHalfItsWidth) {
  TurnToolPtr insert = GrooveInsert();
  RegionNode region(0, 0, 12, 5);
  TURNPARAMS_t params = GrooveParams(TURNDIR_OUTSIDE, 0, 0);
  params.tolerance = 0.01;
  params.grooveStepPercent = 50;
  // Half of the insert's width of 4 is a step of 2. The lines stand upright because an outside
  // groove is plunged in y.
  ASSERT_EQ(TurnTraceGrooveLines(&params, insert.get(), 0, region.node), 0);
  // The angle is written into the caller's parameters, so they are changed by a successful call.
  EXPECT_EQ(params.lineAngle, 90.0);
  ExpectEvenSpacing(LineOffsets(GroupPasses(region.node->passGroups), true), 2.0);
}

TEST(TurnTracePatterns, RoughLinesByCountAndByDistance) {
  struct Row {
    int32_t type, stepMode, count;
    double distance, step;
  };
  // Types 0 and 1 rough along the axis across the region's height, type 2
  // across it over its width.
  const Row rows[] = {{TURNDIR_OUTSIDE, 0, 4, 0, 2.5}, {TURNDIR_INSIDE, 0, 4, 0, 2.5}, {TURNDIR_OUTSIDE, 1, 0, 2, 2},
                      {TURNDIR_FACE, 0, 5, 0, 4}};
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "type " << row.type << " mode " << row.stepMode);
    RegionNode region(0, 0, 20, 10);
    TURNPARAMS_t params{};
    params.tolerance = 0.01;
    params.directionType = row.type;
    params.passStepMode = row.stepMode;
    params.passCount = row.count;
    params.passDistance = row.distance;
    ASSERT_EQ(TurnTraceRoughLines(&params, region.node), 0);
    // Counts divide the extent: 10 / 4 = 2.5 over the height and, for facing, 20 / 5 = 4 over the
    // width. A distance of 2 is used as it is. Facing lines keep x constant, the others y.
    ExpectEvenSpacing(LineOffsets(GroupPasses(region.node->passGroups), row.type == TURNDIR_FACE), row.step);
  }
}

TEST(TurnTracePatterns, BadStepsAndTypesAreRefusedBeforeAnyPass) {
  TurnToolPtr insert = GrooveInsert();
  struct Row {
    const char* what;
    int32_t type, grooveMode, grooveCount, passMode, passCount;
    double grooveDistance, passDistance;
    int32_t groove, rough;
  };
  // The row type gives -2 and the rows with a useless step or count -61, for the three functions
  // alike. NaN and infinity are in the table because a simple test for a step of at most 0 lets
  // them through.
  const Row rows[] = {
      {"type 3", 3, 1, 0, 1, 0, 1, 1, -2, -2},
      {"zero steps", 0, 1, 0, 1, 0, 0, 0, -61, -61},
      {"tiny steps", 0, 1, 0, 1, 0, 1e-15, 1e-15, -61, -61},
      {"steps not finite", 0, 1, 0, 1, 0, std::nan(""), HUGE_VAL, -61, -61},
      {"counts 0", 0, 2, 0, 0, 0, 1, 1, -61, -61},
      {"negative counts", 0, 2, -3, 0, -3, 1, 1, -61, -61},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    RegionNode region(0, 0, 12, 5);
    TURNPARAMS_t params{};
    params.directionType = row.type;
    params.grooveStepMode = row.grooveMode;
    params.grooveCount = row.grooveCount;
    params.grooveStepDistance = row.grooveDistance;
    params.passStepMode = row.passMode;
    params.passCount = row.passCount;
    params.passDistance = row.passDistance;
    // A mark: a successful groove call overwrites the angle, so finding 33 afterwards shows that
    // nothing was set before the refusal.
    params.lineAngle = 33.0;
    EXPECT_EQ(TurnTraceGrooveLines(&params, insert.get(), 0, region.node), row.groove);
    EXPECT_EQ(TurnTraceRoughLines(&params, region.node), row.rough);
    EXPECT_EQ(TurnTraceFacingPasses(0.01, &params, region.node), row.rough);
    EXPECT_EQ(params.lineAngle, 33.0);
    // Nothing was attached to the node by any of the three calls, so the caller can correct the
    // parameters and call again.
    EXPECT_EQ(region.node->passGroups, nullptr);
  }
  TURNPARAMS_t params{};
  // No region is no error for these functions, and the parameters are then not even looked at.
  EXPECT_EQ(TurnTraceGrooveLines(&params, insert.get(), 0, nullptr), 0);
  EXPECT_EQ(TurnTraceRoughLines(&params, nullptr), 0);
  EXPECT_EQ(TurnTraceFacingPasses(0.01, &params, nullptr), 0);
}

TEST(TurnTracePatterns, LimitLinesByDirectionType) {
  ScopedTraces traces;
  TRACE_t* profile = traces.Make({{0, 2, 0}, {10, 2, 0}, {10, 8, 0}, {0, 8, 0}, {0, 2, 0}});
  TRACE_t* given = traces.Make({{1, 1, 0}, {2, 2, 0}});
  struct Row {
    int32_t limitMode, type;
    Points expected;
  };
  // The profile's box runs from 0 to 10 and from 2 to 8. At a distance of 1 inside it the line
  // lies at y = 7 for outside, y = 3 for inside and x = 9 for facing. Limit mode 1 takes the given
  // line instead, and an unknown type has none.
  const Row rows[] = {
      {0, TURNDIR_OUTSIDE, {{0, 7, 0}, {10, 7, 0}}}, {0, TURNDIR_INSIDE, {{0, 3, 0}, {10, 3, 0}}},
      {0, TURNDIR_FACE, {{9, 2, 0}, {9, 8, 0}}},     {1, TURNDIR_OUTSIDE, {{1, 1, 0}, {2, 2, 0}}},
      {0, 7, {}},
  };
  for (const Row& row : rows) {
    TURNPARAMS_t params{};
    params.limitMode = row.limitMode;
    params.directionType = row.type;
    params.limitDistance = 1.0;
    // Starts as the given trace, so a null result shows that the pointer was really written.
    TRACE_t* out = given;
    ASSERT_EQ(TurnTraceLimitLine(&params, given, profile, &out), 0);
    // The scope already owns given. In mode 1 the result therefore has to be a copy, or the trace
    // would be freed twice.
    traces.Add(out);
    if (row.expected.empty()) {
      EXPECT_EQ(out, nullptr);
    } else {
      ExpectTracePositionsEqual(TracePositions(out), row.expected, 1e-12);
    }
  }
  TURNPARAMS_t params{};
  TRACE_t* untouched = given;
  // With no line given the call does nothing and leaves the output, even though limit mode 0 would
  // not use it.
  EXPECT_EQ(TurnTraceLimitLine(&params, nullptr, profile, &untouched), 0);
  EXPECT_EQ(untouched, given);
}

TEST(TurnTracePatterns, PlungeLevelsStepDownBetweenTwoBoundaries) {
  ScopedTraces traces;
  // Boundary A at y = 10 (where the plunges start), boundary B its floor:
  // y = 2 under x = 1, a miss under x = 2, y = 6 under x = 3.
  TRACE_t* a = TraceFromPoints({{1, 10, 0}, {2, 10, 0}, {3, 10, 0}});
  // The flag -1 on the middle vertex marks the miss, the same mark the groove plunges set. Its y
  // of 0 still stretches the box and so decides where the last level lies.
  TRACE_t* b = TraceFromPoints({{1, 2, 0}, {2, 0, 0}, {3, 6, 0}}, {0, -1, 0});
  TraceListPtr listA, listB;
  ASSERT_EQ(TraceListAppendTrace(a, OwnedOut(listA)), 0);
  ASSERT_EQ(TraceListAppendTrace(b, OwnedOut(listB)), 0);
  struct Row {
    double first, step;
    std::vector<double> levels;
    // Per level: the plunges as (x, from y, to y).
    std::vector<std::vector<POINT3_t>> plunges;
  };
  // The union box runs from y 10 down to y 0 (the missed vertex still counts).
  const Row rows[] = {
      {3, 3, {7, 4, 1, 0},
       {{{1, 10, 7}, {3, 10, 7}}, {{1, 7, 4}, {3, 7, 6}}, {{1, 4, 2}}, {}}},
      {20, 3, {0}, {{{1, 10, 2}, {3, 10, 6}}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.first);
    TURNPARAMS_t params{};
    params.directionType = TURNDIR_OUTSIDE;
    params.firstPlungeStep = row.first;
    params.plungeStep = row.step;
    ZLEVEL_t* levels = nullptr;
    ASSERT_EQ(TurnTracePlungeLevels(&params, listA.get(), listB.get(), &levels), 0);
    // Checked before the walk, since the loop follows next for as many levels as are expected.
    ASSERT_EQ(TahLevelListCount(levels), static_cast<int32_t>(row.levels.size()));
    const ZLEVEL_t* level = levels;
    for (size_t i = 0; i < row.levels.size(); ++i, level = level->next) {
      EXPECT_NEAR(level->z, row.levels[i], 1e-12);
      std::vector<POINT3_t> made;
      // A level at which no plunge has anything left to cut may come without a nest.
      if (level->nest != nullptr) {
        const TRACELISTNODE_t* lines = level->nest->passGroups->traces;
        const std::vector<Points> all = ListPositions(lines);
        int32_t index = 0;
        (void)TraceListForEach(const_cast<TRACELISTNODE_t*>(lines), [&](TRACELISTNODE_t* node) {
          const Points& p = all[index++];
          if (node->tag == TURN_TAG_PLUNGE) {
            // A point is used as a holder for three numbers here: x, the y at the start and the y
            // at the end. It is not a place in space.
            made.push_back({p[0].x, p[0].y, p[1].y});
          } else {
            EXPECT_EQ(node->tag, TURN_TAG_RETURN);
          }
        });
        // Each plunge is paired with one return, so there are twice as many lines as plunges. That
        // includes levels without plunges, where both are 0.
        EXPECT_EQ(all.size(), 2 * made.size());
      }
      ASSERT_EQ(made.size(), row.plunges[i].size()) << "level " << i;
      for (size_t k = 0; k < made.size(); ++k) {
        EXPECT_NEAR(made[k].x, row.plunges[i][k].x, 1e-12);
        EXPECT_NEAR(made[k].y, row.plunges[i][k].y, 1e-12);
        EXPECT_NEAR(made[k].z, row.plunges[i][k].z, 1e-12);
      }
    }
    TahLevelListFree(&levels);
  }
}

TEST(TurnTracePatterns, PlungeLevelsEdgesAndBadSteps) {
  // Both boundaries lie at y = 5, so there is no depth to divide into levels.
  TraceListPtr flatA, flatB;
  ASSERT_EQ(TraceListAppendTrace(TraceFromPoints({{1, 5, 0}, {2, 5, 0}}), OwnedOut(flatA)), 0);
  ASSERT_EQ(TraceListAppendTrace(TraceFromPoints({{1, 5, 0}, {2, 5, 0}}), OwnedOut(flatB)), 0);
  TURNPARAMS_t params{};
  params.firstPlungeStep = 1;
  params.plungeStep = 1;
  ZLEVEL_t* levels = nullptr;
  // A range equal to its start: no level.
  ASSERT_EQ(TurnTracePlungeLevels(&params, flatA.get(), flatB.get(), &levels), 0);
  EXPECT_EQ(levels, nullptr);
  // A missing boundary is treated like an empty range: success and no levels.
  ASSERT_EQ(TurnTracePlungeLevels(&params, nullptr, flatB.get(), &levels), 0);
  EXPECT_EQ(levels, nullptr);
  struct Row {
    double first, step;
    int32_t type, code;
  };
  // Both steps have to be positive, finite and not tiny: 1e-13 would make far too many levels. The
  // direction type is refused with its own code.
  const Row rows[] = {{0, 1, 0, -61}, {1, 0, 0, -61}, {1, -1, 0, -61}, {std::nan(""), 1, 0, -61},
                      {1, 1e-13, 0, -61}, {1, 1, 3, -2}};
  // Lies 5 below flatA, so there is depth to cut. With the flat pair the call could end before it
  // looks at the steps.
  TraceListPtr deepB;
  ASSERT_EQ(TraceListAppendTrace(TraceFromPoints({{1, 0, 0}, {2, 0, 0}}), OwnedOut(deepB)), 0);
  for (const Row& row : rows) {
    params.firstPlungeStep = row.first;
    params.plungeStep = row.step;
    params.directionType = row.type;
    ZLEVEL_t* untouched = nullptr;
    EXPECT_EQ(TurnTracePlungeLevels(&params, flatA.get(), deepB.get(), &untouched), row.code);
    EXPECT_EQ(untouched, nullptr);
  }
}

TEST(TurnTracePatterns, NestPassesGatherChildrenFirstIntoTheRegion) {
  RegionNode region(0, 0, 20, 20);
  // Sub-tree: two top-level loops, the first with one child.
  TRACENEST_t* first = nullptr;
  TRACENEST_t* inner = nullptr;
  TRACENEST_t* second = nullptr;
  ASSERT_EQ(TraceNestCreate(TraceFromPoints({{1, 1, 0}, {1, 9, 0}, {9, 9, 0}, {1, 1, 0}}), &first), 0);
  ASSERT_EQ(TraceNestCreate(TraceFromPoints({{2, 2, 0}, {2, 3, 0}, {3, 3, 0}, {2, 2, 0}}), &inner), 0);
  ASSERT_EQ(TraceNestCreate(TraceFromPoints({{11, 1, 0}, {11, 9, 0}, {19, 9, 0}, {11, 1, 0}}), &second), 0);
  // Set directly instead of appended: a new node is already a list of one.
  first->children = inner;
  (void)BsListAppend(first, &region.node->subTree);
  (void)BsListAppend(second, &region.node->subTree);
  // Moves the loops of the sub-tree into pass groups of the region. The left x of each loop, 2, 1
  // and 11, tells the test which is which.
  ASSERT_EQ(TurnTraceCollectPasses(region.node), 0);
  ASSERT_EQ(TraceListCount(region.node->passGroups->traces) + TraceListCount(
      static_cast<TRACEGROUP_t*>(region.node->passGroups->next)->traces), 3);
  const std::vector<Points> passes = GroupPasses(region.node->passGroups);
  ASSERT_EQ(passes.size(), 3u);
  // The inner loop comes before the loop that holds it, and the second top-level loop comes last.
  EXPECT_EQ(passes[0].front().x, 2.0);
  EXPECT_EQ(passes[1].front().x, 1.0);
  EXPECT_EQ(passes[2].front().x, 11.0);
  (void)TraceListForEach(region.node->passGroups, [&](TRACEGROUP_t* group) {
    (void)TraceListForEach(group->traces, [&](TRACELISTNODE_t* node) { EXPECT_EQ(node->tag, TURN_TAG_PASS); });
  });
  // The traces are handed over and not copied. The nodes have to give them up, or both the groups
  // and the sub-tree would free them.
  EXPECT_EQ(first->trace, nullptr);
  EXPECT_EQ(inner->trace, nullptr);
  EXPECT_EQ(first->passGroups, nullptr);
  EXPECT_EQ(TurnTraceNestToGroups(first, nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(TurnTraceCollectPasses(nullptr), 0);
}

TEST(TurnTracePatterns, JoinPassesLinksTouchingPassesOfOneMotionCodeOnly) {
  ScopedTraces traces;
  // The part lies below y = 0; the passes run above it.
  TRACE_t* part = traces.Make({{0, -5, 0}, {0, 0, 0}, {20, 0, 0}, {20, -5, 0}, {0, -5, 0}});
  struct Row {
    int32_t codes[3];
    size_t expected;
  };
  // The three passes touch end to end, so the codes alone decide. A pass with code 0 in the middle
  // keeps its two neighbours apart, while at the start it still lets the other two join.
  const Row rows[] = {{{202, 202, 202}, 1}, {{202, 0, 202}, 3}, {{0, 202, 202}, 2}};
  for (const Row& row : rows) {
    TRACEGROUP_t* groups = nullptr;
    // Neighbouring passes share a value of x, so the end of one is exactly the start of the next.
    const double xs[4] = {0, 5, 10, 15};
    for (int32_t i = 0; i < 3; ++i) {
      TRACELISTNODE_t* node =
          NodeOf(TraceFromPoints({{xs[i], 1, 0}, {xs[i + 1], 1, 0}}), row.codes[i]);
      // The first pass in a group of its own, the others in a second group.
      if (i == 1) {
        TRACEGROUP_t* group = static_cast<TRACEGROUP_t*>(AllocZeroed(1, sizeof(TRACEGROUP_t)));
        // A group that is not in a list yet must be a ring of one before it is appended.
        group->next = group;
        group->prev = group;
        (void)BsListAppend(group, &groups);
      }
      ASSERT_EQ(TraceGroupListAppend(&node, &groups), 0);
    }
    // The joined passes sit in two groups, so the join has to work across the border between them.
    ASSERT_EQ(TurnTraceJoinPasses(part, 0.5, &groups), 0);
    const std::vector<Points> passes = GroupPasses(groups);
    EXPECT_EQ(passes.size(), row.expected) << row.codes[0] << row.codes[1] << row.codes[2];
    size_t vertices = 0;
    for (const Points& p : passes) vertices += p.size();
    // Joining keeps the vertices of both passes, the doubled one at the joint included: three
    // passes of two vertices make six, however many of them were joined.
    EXPECT_EQ(vertices, 6u);
    (void)TraceListForEach(groups, [&](TRACEGROUP_t* group) { EXPECT_NE(group->traces, nullptr); });
    (void)TraceGroupListFree(&groups);
  }
  EXPECT_EQ(TurnTraceJoinPasses(part, 0.5, nullptr), ERR_NULL_OBJECT);
}

TEST(TurnTracePatterns, CompensationSideOfTheLeadInBeforeTheFirstCut) {
  ScopedTraces traces;
  TRACE_t* part = traces.Make({{0, 0, 0}, {0, 5, 0}, {20, 5, 0}, {20, 0, 0}, {0, 0, 0}});
  struct Row {
    Points cut;
    int32_t compensation;
  };
  // Running in -X above the part, the part lies to the left of the cut and
  // the tool to its right (204); in +X the other way round (203).
  const Row rows[] = {{{{15, 6, 0}, {5, 6, 0}}, TURN_COMP_RIGHT}, {{{5, 6, 0}, {15, 6, 0}}, TURN_COMP_LEFT}};
  // The same cut in both directions above the part, so the side of the tool is the single
  // difference.
  for (const Row& row : rows) {
    RegionNode region(0, 0, 1, 1);
    // The approach comes first with code 0 and the cut follows with the cut code. The third entry
    // is a copy of the approach, to show that what comes after the cut gets no compensation.
    TRACELISTNODE_t* approach = NodeOf(TraceFromPoints({{5, 10, 0}, {5, 6, 0}}), 0);
    TRACELISTNODE_t* cut = NodeOf(TraceFromPoints(row.cut), TURN_MOTION_CUT);
    TRACELISTNODE_t* second = NodeOf(TraceFromPoints({{5, 10, 0}, {5, 6, 0}}), 0);
    ASSERT_EQ(TraceGroupListAppend(&approach, &region.node->passGroups), 0);
    ASSERT_EQ(TraceGroupListAppend(&cut, &region.node->passGroups), 0);
    ASSERT_EQ(TraceGroupListAppend(&second, &region.node->passGroups), 0);
    // The result goes to the approach, since compensation has to be switched on before the cut
    // begins.
    ASSERT_EQ(TurnTraceSetCompensation(part, region.node), 0);
    const TRACELISTNODE_t* first = region.node->passGroups->traces;
    EXPECT_EQ(first->compensation, row.compensation);
    // The cut itself stays at 0, as does the motion after it.
    EXPECT_EQ(static_cast<const TRACELISTNODE_t*>(first->next)->compensation, 0);
    EXPECT_EQ(static_cast<const TRACELISTNODE_t*>(first->next->next)->compensation, 0);
  }
}

// ---- Insert-angle trimming ------------------------------------------------------------

namespace {

// An 80-degree rhombic insert with an end edge at endAngle.
TurnToolPtr RhombicInsert(double endAngle) {
  TURNTOOL_t* insert = nullptr;
  EXPECT_EQ(TToolCreate(u"Rhombic", 0.4, 12, 4, 0, 0, 0, 0, 0, endAngle, 80, 0, 0, 0, 0, TTOOL_RHOMBIC, &insert), 0);
  return TurnToolPtr(insert);
}

// A counter-clockwise part: the block 0..10 x 0..5.
const Points kTrimPart = {{0, 0, 0}, {10, 0, 0}, {10, 5, 0}, {0, 5, 0}, {0, 0, 0}};

}  // namespace

TEST(TurnTraceTrim, BackAngleCutFallsToTheAxisAtFiveDegrees) {
  TurnToolPtr insert = RhombicInsert(90);
  ScopedTraces traces;
  TRACE_t* part = traces.Make(kTrimPart);
  // Up the right end, then back up and left into a corner the insert's end
  // cannot follow: the pass turns counter-clockwise at (10, 5).
  TRACE_t* pass = TraceFromPoints({{10, 0, 0}, {10, 5, 0}, {5, 10, 0}, {0, 10, 0}});
  // The pass is replaced, so it is added to the scope after the call.
  ASSERT_EQ(TurnTraceBackAngleTrim(part, insert.get(), 0, &pass), 0);
  traces.Add(pass);
  const Points result = TracePositions(pass);
  ASSERT_GE(result.size(), 3u);
  EXPECT_NEAR(result.front().x, 10, 1e-12);
  EXPECT_NEAR(result.front().y, 0, 1e-12);
  // From the corner (10, 5) the cut falls to the left at 5 degrees. It drops 5 over 5 / tan 5 =
  // 57.15, so it meets the axis at x = -47.15.
  const double axisX = 10 - 5 / std::tan(5 * kPi / 180);
  EXPECT_NEAR(result.back().x, axisX, 1e-9);
  EXPECT_NEAR(result.back().y, 0, 1e-12);
  // What went up from the corner is gone, so nothing of the pass lies higher than the corner
  // itself.
  for (const POINT3_t& p : result) EXPECT_LE(p.y, 5 + 1e-9);
  EXPECT_EQ(pass->attribute, 0);
  // The trim may turn the part round to work on it. With a tolerance of 0 the part has to be back
  // in its old direction with the same numbers.
  ExpectTracePositionsEqual(TracePositions(part), kTrimPart, 0);
}

TEST(TurnTraceTrim, PassesThatNeverRunBackComeBackUnchanged) {
  TurnToolPtr insert = RhombicInsert(90);
  struct Row {
    bool face;
    int32_t mode;
    Points pass;
  };
  // Worked on, they run only in +X (back form) or only in +Y (face form);
  // the modes that work on the pass reversed get it drawn the other way.
  const Row rows[] = {
      {false, 0, {{0, 8, 0}, {4, 8, 0}, {6, 6, 0}, {12, 6, 0}}},
      {false, 1, {{12, 6, 0}, {6, 6, 0}, {4, 8, 0}, {0, 8, 0}}},
      {true, 0, {{12, 0, 0}, {12, 4, 0}, {14, 6, 0}, {14, 12, 0}}},
      {true, -1, {{14, 12, 0}, {14, 6, 0}, {12, 4, 0}, {12, 0, 0}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << (row.face ? "face" : "back") << " mode " << row.mode);
    ScopedTraces traces;
    TRACE_t* part = traces.Make(kTrimPart);
    TRACE_t* pass = TraceFromPoints(row.pass);
    ASSERT_EQ(row.face ? TurnTraceFaceAngleTrim(part, insert.get(), row.mode, &pass)
                       : TurnTraceBackAngleTrim(part, insert.get(), row.mode, &pass),
              0);
    traces.Add(pass);
    // Compared with tolerance 0: where nothing has to be cut, the vertices must not even be
    // computed again. This covers the turning round in the two modes that work on the reversed
    // pass.
    ExpectTracePositionsEqual(TracePositions(pass), row.pass, 0);
    ExpectTracePositionsEqual(TracePositions(part), kTrimPart, 0);
  }
}

TEST(TurnTraceTrim, BadInputLeavesPartAndPass) {
  TurnToolPtr insert = RhombicInsert(90);
  ScopedTraces traces;
  TRACE_t* part = traces.Make(kTrimPart);
  TRACE_t* pass = traces.Make({{10, 0, 0}, {10, 5, 0}, {5, 10, 0}});
  TRACE_t* nullPass = nullptr;
  // Each of the pointers is null once, and the pass is tried both with a null address and with a
  // null trace behind it.
  EXPECT_EQ(TurnTraceBackAngleTrim(nullptr, insert.get(), 0, &pass), ERR_NULL_OBJECT);
  EXPECT_EQ(TurnTraceBackAngleTrim(part, nullptr, 0, &pass), ERR_NULL_OBJECT);
  EXPECT_EQ(TurnTraceBackAngleTrim(part, insert.get(), 0, nullptr), ERR_NULL_OBJECT);
  EXPECT_EQ(TurnTraceBackAngleTrim(part, insert.get(), 0, &nullPass), ERR_NULL_OBJECT);
  EXPECT_EQ(TurnTraceFaceAngleTrim(nullptr, insert.get(), 0, &pass), ERR_NULL_OBJECT);
  EXPECT_EQ(TurnTraceFaceAngleTrim(part, insert.get(), 0, &nullPass), ERR_NULL_OBJECT);
  ExpectTracePositionsEqual(TracePositions(part), kTrimPart, 0);
  // The same pass is handed to most of the calls above, so this one check at the end covers them
  // together.
  ExpectTracePositionsEqual(TracePositions(pass), {{10, 0, 0}, {10, 5, 0}, {5, 10, 0}}, 0);
}

// A failure at any allocation leaves the (counter-clockwise) part turned as
// it was and the pass as given.
TEST(TurnTraceTrim, FailedTrimLeavesPartAndPassAsTheyWere) {
  TurnToolPtr insert = RhombicInsert(90);
  const Points given = {{10, 0, 0}, {10, 5, 0}, {5, 10, 0}, {0, 10, 0}};
  // Puts the allocation hook back when the test ends, also when a failed ASSERT ends it early.
  AllocHookGuard guard;
  int32_t failures = 0;
  // Lets the first allocation fail, then the second and so on, until the call gets through without
  // reaching the failing one. In this way every allocation on the path has failed once.
  for (int64_t failAt = 1; failAt < 10000; ++failAt) {
    ScopedTraces traces;
    TRACE_t* part = traces.Make(kTrimPart);
    TRACE_t* pass = TraceFromPoints(given);
    TRACE_t* const held = pass;
    AllocFailAt(failAt);
    const int32_t result = TurnTraceBackAngleTrim(part, insert.get(), 0, &pass);
    // Switched off before the checks, because reading the positions allocates as well and would
    // otherwise be hit.
    AllocFailAt(0);
    ExpectTracePositionsEqual(TracePositions(part), kTrimPart, 0);
    traces.Add(pass);
    // Success means that the call needs fewer than failAt allocations, so higher numbers would
    // show nothing new. The part has been checked before this point for both outcomes.
    if (result == 0) break;
    ++failures;
    EXPECT_EQ(pass, held);
    ExpectTracePositionsEqual(TracePositions(pass), given, 0);
  }
  // If the hook had no effect, the first round would succeed and the test would end without having
  // tested anything.
  EXPECT_GT(failures, 3);
}

// A failure at any allocation hands back no plunge list and no level list.
TEST(TurnTraceGroove, FailedAllocationsHandBackNothing) {
  TurnToolPtr insert = GrooveInsert();
  ScopedTraces traces;
  TRACE_t* part = traces.Make(GroovedShaftTop());
  TRACE_t* stock = traces.Make(kGrooveStock);
  TURNPARAMS_t params = GrooveParams(TURNDIR_OUTSIDE, 1, 0);
  params.grooveStepDistance = 2.5;
  params.firstPlungeStep = 3;
  params.plungeStep = 3;
  AllocHookGuard guard;
  int32_t failures = 0;
  for (int64_t failAt = 1; failAt < 10000; ++failAt) {
    // A fresh pair in each round; the destructor frees what the plunges have made when the levels
    // fail afterwards.
    PlungeLists lists;
    AllocFailAt(failAt);
    const int32_t plunged = TurnTraceGroovePlunges(&params, insert.get(), part, stock, &lists.part, &lists.stock);
    ZLEVEL_t* levels = nullptr;
    // The second call runs when the first has succeeded, so the failure moves on from the plunges
    // into the levels as failAt grows. The stock hits come first because the plunges start there.
    const int32_t levelled =
        plunged == 0 ? TurnTracePlungeLevels(&params, lists.stock, lists.part, &levels) : plunged;
    AllocFailAt(0);
    // If the plunges fail, both lists have to be null: a part list without its stock list would be
    // of no use to the caller.
    if (plunged < 0) {
      EXPECT_EQ(lists.part, nullptr);
      EXPECT_EQ(lists.stock, nullptr);
    }
    if (levelled < 0) {
      // Here the plunge lists may exist already. The level list alone must be null.
      EXPECT_EQ(levels, nullptr);
      ++failures;
      continue;
    }
    // The stock hits lie at y = 12 and the deepest part hit at 6, so steps of 3 give the levels 9
    // and 6.
    EXPECT_EQ(TahLevelListCount(levels), 2);  // 12 down to 6 by 3
    TahLevelListFree(&levels);
    break;
  }
  EXPECT_GT(failures, 5);
}

// ---- Groove finishing pass ------------------------------------------------------------

namespace {

// A groove insert 4 wide with the nose radius and reference code.
TurnToolPtr GrooveInsertAt(double noseRadius, int32_t referenceSide) {
  // The reference code says which point of the insert the path is made for: 1 for its middle, 0
  // and 2 for its two corners, as the wall shifts in the tests below show.
  TURNTOOL_t* insert = nullptr;
  EXPECT_EQ(TToolCreate(u"Groove", noseRadius, 0, 4, 5, 4, 12, 8, 0, 0, 0, 0, 0, 0, referenceSide, TTOOL_GROOVE,
                        &insert),
            0);
  return TurnToolPtr(insert);
}

// The material an outside groove 10 wide (x 3..13) and 4 deep (y 6..10)
// removes, clockwise from the opening's left end.
const Points kOutsideGroove = {{3, 10, 0}, {13, 10, 0}, {13, 6, 0}, {3, 6, 0}, {3, 10, 0}};
// A face groove plunged in -X from x = 10 down to x = 6, y 3..13, clockwise.
const Points kFaceGroove = {{6, 13, 0}, {10, 13, 0}, {10, 3, 0}, {6, 3, 0}, {6, 13, 0}};

struct GrooveRegion {
  TRACENEST_t* node = nullptr;
  explicit GrooveRegion(const Points& boundary) { EXPECT_EQ(TraceNestCreate(TraceFromPoints(boundary), &node), 0); }
  // The passes and the sub-tree are freed before the node that points to them.
  ~GrooveRegion() {
    (void)TraceListFree(&node->passes);
    (void)TraceNestListFree(&node->subTree);
    (void)TraceNestListFree(&node);
  }
  // Copies would free the same node, passes and sub-tree again.
  GrooveRegion(const GrooveRegion&) = delete;
  GrooveRegion& operator=(const GrooveRegion&) = delete;
};

BOX_t BoxOf(const Points& points) {
  // Starts inside out, so the first point sets all four bounds. The z bounds are not touched
  // afterwards and must not be read.
  BOX_t box{DBL_MAX, DBL_MAX, DBL_MAX, -DBL_MAX, -DBL_MAX, -DBL_MAX};
  for (const POINT3_t& p : points) {
    box.minX = std::min(box.minX, p.x);
    box.minY = std::min(box.minY, p.y);
    box.maxX = std::max(box.maxX, p.x);
    box.maxY = std::max(box.maxY, p.y);
  }
  return box;
}

// True when both ends of the trace are the two points, in either order.
bool EndsAre(const Points& trace, const POINT3_t& a, const POINT3_t& b, double tol) {
  // Measured in x and y alone; z is left out.
  auto at = [&](const POINT3_t& p, const POINT3_t& q) { return std::hypot(p.x - q.x, p.y - q.y) <= tol; };
  return (at(trace.front(), a) && at(trace.back(), b)) || (at(trace.front(), b) && at(trace.back(), a));
}

}  // namespace

// The material a bore groove removes: x 3..13, from the bore at y = 10 out
// to y = 14, clockwise from the opening's right end.
const Points kBoreGroove = {{13, 10, 0}, {3, 10, 0}, {3, 14, 0}, {13, 14, 0}, {13, 10, 0}};

// The reference point runs the nose centre's distance c = r + allowance from
// the floor, and the walls moved by the insert's side distances: for code 1
// both by w/2 - r toward the groove's middle, for code 0 only the trail wall
// by w - 2r, for code 2 only the lead wall. The pass runs between the cut
// lines through its start and end and nothing of it lies beyond them.
TEST(TurnTraceGroovePass, WallsAndFloorAtTheInsertsReferencePoint) {
  const double w = 4.0;
  struct Row {
    int32_t type;
    int32_t reference;
    double r, allowance;
  };
  const Row rows[] = {
      {TURNDIR_OUTSIDE, 1, 0.2, 0.0}, {TURNDIR_OUTSIDE, 0, 0.2, 0.3}, {TURNDIR_OUTSIDE, 2, 0.4, 0.0},
      {TURNDIR_OUTSIDE, 1, 0.2, -1.0}, {TURNDIR_FACE, 1, 0.2, 0.0},   {TURNDIR_FACE, 0, 0.4, 0.1},
      {TURNDIR_INSIDE, 1, 0.2, 0.0},  {TURNDIR_INSIDE, 2, 0.2, 0.2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "type " << row.type << " code " << row.reference << " r " << row.r);
    // A negative allowance counts as 0 and cannot bring the nose nearer to the wall than its own
    // radius. The row with -1.0 therefore expects the same path as one with 0.
    const double c = row.r + std::max(row.allowance, 0.0);
    // For code 1 and r = 0.2 both walls move by 2 - 0.2 = 1.8, so the outside groove has its walls
    // at 3 + 0.2 + 1.8 = 5 and 13 - 0.2 - 1.8 = 11 and its floor at 6.2. For code 0 one wall keeps
    // its place and the other moves by 4 - 0.4 = 3.6.
    const double leadShift = row.reference == 1 ? w / 2 - row.r : row.reference == 2 ? w - 2 * row.r : 0.0;
    const double trailShift = row.reference == 1 ? w / 2 - row.r : row.reference == 0 ? w - 2 * row.r : 0.0;
    const Points& boundary =
        row.type == TURNDIR_FACE ? kFaceGroove : row.type == TURNDIR_INSIDE ? kBoreGroove : kOutsideGroove;
    GrooveRegion region(boundary);
    TurnToolPtr insert = GrooveInsertAt(row.r, row.reference);
    // Where the walls and the floor of the pass lie, and the line of its ends.
    double lead = 0, trail = 0, floorAt = 0, endLine = 0;
    POINT3_t start{}, end{};
    switch (row.type) {
      case TURNDIR_OUTSIDE:
        // The cut lines lie at 9, one below the opening at 10. The pass has to end there although
        // the walls go on above it.
        lead = 3 + c + leadShift, trail = 13 - c - trailShift, floorAt = 6 + c, endLine = 9;
        start = {lead, endLine, 0}, end = {trail, endLine, 0};
        break;
      case TURNDIR_INSIDE:
        // Seen along the loop, the bore groove is turned round: its lead wall is the one at x =
        // 13, its floor lies outward at y = 14, and the cut lines stand at 11, one beyond the
        // opening.
        lead = 13 - c - leadShift, trail = 3 + c + trailShift, floorAt = 14 - c, endLine = 11;
        start = {lead, endLine, 0}, end = {trail, endLine, 0};
        break;
      default:
        // The face groove is the same with x and y exchanged: the walls are found in y, the floor
        // at x = 6 and the cut lines at x = 9.
        lead = 13 - c - leadShift, trail = 3 + c + trailShift, floorAt = 6 + c, endLine = 9;
        start = {endLine, lead, 0}, end = {endLine, trail, 0};
        break;
    }
    ASSERT_EQ(TurnTraceGroovePass(row.type, 0.001, row.allowance, &start, &end, insert.get(), region.node), 0);
    ASSERT_EQ(TraceListCount(region.node->passes), 1);
    const Points pass = TracePositions(region.node->passes->trace);
    // Either direction is accepted here; the test of the counter-clockwise boundary below checks
    // the direction.
    EXPECT_TRUE(EndsAre(pass, start, end, 1e-6));
    const BOX_t box = BoxOf(pass);
    switch (row.type) {
      case TURNDIR_OUTSIDE:
        EXPECT_NEAR(box.minX, lead, 1e-3);
        EXPECT_NEAR(box.maxX, trail, 1e-3);
        EXPECT_NEAR(box.minY, floorAt, 1e-3);
        EXPECT_LE(box.maxY, endLine + 1e-6);
        break;
      case TURNDIR_INSIDE:
        EXPECT_NEAR(box.maxX, lead, 1e-3);
        EXPECT_NEAR(box.minX, trail, 1e-3);
        EXPECT_NEAR(box.maxY, floorAt, 1e-3);
        EXPECT_GE(box.minY, endLine - 1e-6);
        break;
      default:
        EXPECT_NEAR(box.maxY, lead, 1e-3);
        EXPECT_NEAR(box.minY, trail, 1e-3);
        EXPECT_NEAR(box.minX, floorAt, 1e-3);
        EXPECT_LE(box.maxX, endLine + 1e-6);
        break;
    }
    // The sub-tree holds its own copy of the pass.
    ASSERT_NE(region.node->subTree, nullptr);
    // Two separate traces, since the passes and the sub-tree are freed independently of each
    // other.
    EXPECT_NE(region.node->subTree->trace, region.node->passes->trace);
    ExpectTracePositionsEqual(TracePositions(region.node->subTree->trace), pass, 0.0);
  }
}

// A groove whose walls lean out under the opening (a dovetail, 8 wide at the
// top and 10 at the floor): for every reference code the pass stays inside
// the region, never nearer its boundary than the nose centre's distance,
// and runs from the start's cut line to the end's.
TEST(TurnTraceGroovePass, OverhangingWallsKeepTheNoseInsideTheRegion) {
  // The flanks lean 1 over a height of 4, so at y = 9 they stand at x = 3.75 and 12.25.
  const Points dovetail = {{4, 10, 0}, {12, 10, 0}, {13, 6, 0}, {3, 6, 0}, {4, 10, 0}};
  for (const int32_t reference : {0, 1, 2}) {
    for (const double allowance : {0.0, 0.25}) {
      SCOPED_TRACE(testing::Message() << "code " << reference << " allowance " << allowance);
      GrooveRegion region(dovetail);
      TurnToolPtr insert = GrooveInsertAt(0.2, reference);
      const double c = 0.2 + allowance;
      // The walls' paths at y = 9: the flanks (slope 4) moved c square to
      // themselves, then by the side distances; the cut lines start half a
      // millimetre inside them.
      const double across = c * std::sqrt(17.0) / 4.0;
      // The insert is 4 wide with a nose of 0.2. That is 4 / 2 - 0.2 = 1.8 for the middle and 4 -
      // 0.4 = 3.6 for a corner on the far side.
      const double leadShift = reference == 1 ? 1.8 : reference == 2 ? 3.6 : 0.0;
      const double trailShift = reference == 1 ? 1.8 : reference == 0 ? 3.6 : 0.0;
      // For code 1 without allowance the start is 3.75 + 0.206 + 1.8 + 0.5 = 6.256. Half a
      // millimetre further in than the wall's path, the cut line is sure to cross the pass below
      // the overhang.
      const POINT3_t start{3.75 + across + leadShift + 0.5, 9, 0}, end{12.25 - across - trailShift - 0.5, 9, 0};
      ASSERT_EQ(TurnTraceGroovePass(TURNDIR_OUTSIDE, 0.001, allowance, &start, &end, insert.get(), region.node), 0);
      ASSERT_EQ(TraceListCount(region.node->passes), 1);
      const Points pass = TracePositions(region.node->passes->trace);
      EXPECT_NEAR(pass.front().y, 9.0, 1e-6);
      EXPECT_NEAR(pass.back().y, 9.0, 1e-6);
      for (const POINT3_t& p : pass) {
        int32_t location = 0;
        ASSERT_EQ(TracePointInside(&p, region.node->trace, &location), 0);
        EXPECT_EQ(location, 1) << p.x << " " << p.y;
        // The distance is taken to the whole outline, so the pass may not come too near the
        // leaning walls even where its side shift would allow it at the height of the cut lines.
        EXPECT_GE(DistanceToPolylineXY(p, dovetail), c - 1e-3) << p.x << " " << p.y;
      }
      EXPECT_NEAR(BoxOf(pass).minY, 6 + c, 1e-3);
    }
  }
}

// A counter-clockwise boundary is made clockwise in place; the pass runs the
// way the loop ran before, so along the floor in +X here (clockwise: -X).
TEST(TurnTraceGroovePass, CounterClockwiseBoundaryStaysClockwiseAndThePassKeepsItsSense) {
  // With code 1 and r = 0.2 the walls of the path lie at 5 and 11, which is where the two cut
  // lines are drawn.
  TurnToolPtr insert = GrooveInsertAt(0.2, 1);
  const POINT3_t start{5, 9, 0}, end{11, 9, 0};
  for (const bool counterClockwise : {false, true}) {
    Points boundary = kOutsideGroove;
    if (counterClockwise) std::reverse(boundary.begin(), boundary.end());
    GrooveRegion region(boundary);
    ASSERT_EQ(TurnTraceGroovePass(TURNDIR_OUTSIDE, 0.001, 0.0, &start, &end, insert.get(), region.node), 0);
    int32_t orientation = 0;
    ASSERT_EQ(TraceGetOrientation(region.node->trace, &orientation), 0);
    // Holds in both rounds: the counter-clockwise boundary has been turned in the node, and the
    // caller finds it clockwise afterwards.
    EXPECT_EQ(orientation, -1);
    const Points pass = TracePositions(region.node->passes->trace);
    // The floor's run: the vertices at its height, first to last.
    std::vector<double> floorXs;
    for (const POINT3_t& p : pass) {
      // The floor of the path lies the nose radius above the floor of the groove, at 6 + 0.2.
      if (std::fabs(p.y - 6.2) < 1e-6) floorXs.push_back(p.x);
    }
    ASSERT_GE(floorXs.size(), 2u);
    // The first and the last vertex on the floor tell which way the pass runs along it.
    EXPECT_EQ(floorXs.back() > floorXs.front(), counterClockwise);
  }
}

TEST(TurnTraceGroovePass, BadInputFailsAndLeavesTheRegion) {
  TurnToolPtr insert = GrooveInsertAt(0.2, 1);
  TurnToolPtr badCode = GrooveInsertAt(0.2, 1);
  // Changed after the insert was made, so the code 3 reaches the groove pass itself and is refused
  // there.
  badCode->referenceSide = 3;
  const POINT3_t start{5, 9, 0}, end{11, 9, 0};
  // No segment of the diamond faces the plunge: no opening.
  const Points diamond = {{8, 10, 0}, {10, 8, 0}, {8, 6, 0}, {6, 8, 0}, {8, 10, 0}};
  struct Row {
    const Points* boundary;
    int32_t type;
    const TURNTOOL_t* tool;
    int32_t code;
  };
  const Row rows[] = {
      {&kOutsideGroove, TURNDIR_OUTSIDE, nullptr, ERR_NULL_OBJECT},
      {&kOutsideGroove, 3, insert.get(), ERR_BAD_ARGUMENT},
      {&kOutsideGroove, TURNDIR_OUTSIDE, badCode.get(), ERR_BAD_ARGUMENT},
      {&diamond, TURNDIR_OUTSIDE, insert.get(), TURN_ERR_NO_RESULT},
  };
  for (const Row& row : rows) {
    GrooveRegion region(*row.boundary);
    TRACELISTNODE_t* earlier = TraceListFromTraces({TraceFromPoints({{0, 0, 0}, {1, 0, 0}})});
    // Something for a failing call to lose. The region frees the list at the end of the round
    // along with its other passes.
    region.node->passes = earlier;
    EXPECT_EQ(TurnTraceGroovePass(row.type, 0.001, 0.0, &start, &end, row.tool, region.node), row.code);
    EXPECT_EQ(region.node->passes, earlier);
    // The sub-tree must not be filled either: the two are set together or not at all.
    EXPECT_EQ(region.node->subTree, nullptr);
  }
  EXPECT_EQ(TurnTraceGroovePass(TURNDIR_OUTSIDE, 0.001, 0.0, &start, &end, insert.get(), nullptr), ERR_NULL_OBJECT);
  GrooveRegion empty(kOutsideGroove);
  TRACE_t* boundary = empty.node->trace;
  // A node without a boundary is made by lifting the trace out for the call. It is put back below
  // so that the destructor frees it.
  empty.node->trace = nullptr;
  EXPECT_EQ(TurnTraceGroovePass(TURNDIR_OUTSIDE, 0.001, 0.0, &start, &end, insert.get(), empty.node),
            ERR_NULL_OBJECT);
  empty.node->trace = boundary;
}

TEST(TurnTraceGroovePass, SplitByNormalGroupsTheBoundary) {
  // Four lists come out of one boundary, sorted by the direction in which each segment faces. Lead
  // wall and trail wall are named in the order in which a clockwise loop passes them.
  struct Row {
    const char* what;
    Points profile;
    int32_t type;
    // lead walls, trail walls, floors, openings: the ends of their one trace
    // (an empty pair for an empty list).
    std::vector<std::pair<POINT3_t, POINT3_t>> ends;
  };
  // Two points at the origin stand for an empty list.
  const std::pair<POINT3_t, POINT3_t> none{};
  const Row rows[] = {
      {"outside groove",
       kOutsideGroove,
       TURNDIR_OUTSIDE,
       {{{3, 6, 0}, {3, 10, 0}}, {{13, 10, 0}, {13, 6, 0}}, {{13, 6, 0}, {3, 6, 0}}, {{3, 10, 0}, {13, 10, 0}}}},
      // Starting in the middle of the floor: its two stretches chain into one.
      {"floor split by the start",
       {{8, 6, 0}, {3, 6, 0}, {3, 10, 0}, {13, 10, 0}, {13, 6, 0}, {8, 6, 0}},
       TURNDIR_OUTSIDE,
       {{{3, 6, 0}, {3, 10, 0}}, {{13, 10, 0}, {13, 6, 0}}, {{13, 6, 0}, {3, 6, 0}}, {{3, 10, 0}, {13, 10, 0}}}},
      {"face groove",
       kFaceGroove,
       TURNDIR_FACE,
       {{{6, 13, 0}, {10, 13, 0}}, {{10, 3, 0}, {6, 3, 0}}, {{6, 3, 0}, {6, 13, 0}}, {{10, 13, 0}, {10, 3, 0}}}},
      // One group throughout: the whole profile lands in one list.
      {"one floor", {{9, 6, 0}, {5, 6, 0}, {1, 6, 0}}, TURNDIR_OUTSIDE, {none, none, {{9, 6, 0}, {1, 6, 0}}, none}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ScopedTraces traces;
    TRACE_t* profile = traces.Make(row.profile);
    TRACELISTNODE_t* lists[4] = {};
    ASSERT_EQ(TurnTraceSplitByNormal(row.type, profile, &lists[0], &lists[1], &lists[2], &lists[3]), 0);
    for (int i = 0; i < 4; ++i) {
      const std::vector<Points> traces4 = ListPositions(lists[i]);
      // Looks at x alone, so a row with real ends must not have x = 0 at both of them.
      if (row.ends[i].first.x == 0 && row.ends[i].second.x == 0) {
        EXPECT_TRUE(traces4.empty()) << i;
      } else {
        ASSERT_EQ(traces4.size(), 1u) << i;
        // Either direction is accepted, since chaining the segments may turn a piece round.
        EXPECT_TRUE(EndsAre(traces4[0], row.ends[i].first, row.ends[i].second, 1e-9)) << i;
      }
      (void)TraceListFree(&lists[i]);
    }
  }
  TRACELISTNODE_t* list = nullptr;
  // The profile is checked first, so one variable can serve for the four outputs here.
  EXPECT_EQ(TurnTraceSplitByNormal(TURNDIR_OUTSIDE, nullptr, &list, &list, &list, &list), ERR_NULL_OBJECT);
}

TEST(TurnTraceGroovePass, ExtendAlongLengthensTheEndThatRunsThatWay) {
  struct Row {
    POINT3_t direction;
    Points expected;
  };
  // The extension is a little longer than asked for, by 1e-6, so the end lies past the target and
  // not just short of it.
  const double e = 2.0 + 1e-6;
  const Row rows[] = {
      {{1, 0, 0}, {{0, 0, 0}, {4, 0, 0}, {4 + e, 0, 0}}},
      {{-1, 0, 0}, {{-e, 0, 0}, {0, 0, 0}, {4, 0, 0}}},
      // Across the trace: before its start.
      {{0, 1, 0}, {{0, e, 0}, {0, 0, 0}, {4, 0, 0}}},
  };
  for (const Row& row : rows) {
    ScopedTraces traces;
    TRACE_t* trace = traces.Make({{0, 0, 0}, {4, 0, 0}});
    // Lengthened in place: the caller's pointer stays valid. The end whose direction agrees with
    // the given one is moved on; when neither does, the new vertex goes before the start.
    ASSERT_EQ(TurnTraceExtendAlong(&row.direction, 2.0, trace), 0);
    ExpectTracePositionsEqual(TracePositions(trace), row.expected, 1e-12);
    // The new vertex is zero but for its position.
    const TRACEVERTEX_t* added = TraceVertexAtIndex(trace, row.direction.x > 0 ? 2 : 0);
    EXPECT_EQ(added->flags, 0);
  }
  const POINT3_t along{1, 0, 0};
  // No trace, nothing to lengthen, and no error.
  EXPECT_EQ(TurnTraceExtendAlong(&along, 2.0, nullptr), 0);
}

// The loop of a finished groove (x 5..11, floor at 6.2, open at 10) cut
// between two points: by the lines through them, or at the loop's closest
// points when a line misses it; what lies above both points is dropped.
TEST(TurnTraceGroovePass, CutPassBetweenTwoPoints) {
  const Points loop = {{5, 10, 0}, {11, 10, 0}, {11, 6.2, 0}, {5, 6.2, 0}, {5, 10, 0}};
  // p and q are the points given, endP and endQ the ends the cut piece should have. They differ in
  // x because a point is carried over to the wall of the loop.
  struct Row {
    POINT3_t p, q;
    POINT3_t endP, endQ;
  };
  // In the first row the lines at y = 9 meet the walls at x = 5 and x = 11. In the second the
  // points lie 4 away on either side, and the nearest points of the walls are at the same height,
  // y = 8.
  const Row rows[] = {
      {{6, 9, 0}, {10, 9, 0}, {5, 9, 0}, {11, 9, 0}},
      // Both lines miss the loop: its closest points.
      {{1, 8, 0}, {15, 8, 0}, {5, 8, 0}, {11, 8, 0}},
  };
  for (const Row& row : rows) {
    ScopedTraces traces;
    TRACE_t* trace = traces.Make(loop);
    TRACELISTNODE_t* out = nullptr;
    ASSERT_EQ(TurnTraceCutPassBetween(TURNDIR_OUTSIDE, &row.p, &row.q, trace, &out), 0);
    TraceListPtr owner(out);
    const std::vector<Points> pieces = ListPositions(out);
    ASSERT_EQ(pieces.size(), 1u);
    EXPECT_TRUE(EndsAre(pieces[0], row.endP, row.endQ, 1e-9));
    EXPECT_LE(BoxOf(pieces[0]).maxY, row.endP.y + 1e-9);
    // The floor at 6.2 is still there, so the lower part of the loop was kept and not the part at
    // the opening.
    EXPECT_NEAR(BoxOf(pieces[0]).minY, 6.2, 1e-12);
    // The loop is an input; the piece is cut from a copy.
    ExpectTracePositionsEqual(TracePositions(trace), loop, 0.0);
  }
  TRACELISTNODE_t* out = nullptr;
  const POINT3_t p{6, 9, 0};
  EXPECT_EQ(TurnTraceCutPassBetween(TURNDIR_OUTSIDE, &p, &p, nullptr, &out), ERR_BAD_ARGUMENT);
  EXPECT_EQ(out, nullptr);
}

// ---- Reachable envelopes -------------------------------------------------------------

namespace {

using EnvelopeFn = std::function<int32_t(TRACE_t**)>;

// The name serves for the trace of a failed check and also for picking the input that suits an
// envelope.
struct NamedEnvelope {
  const char* name;
  EnvelopeFn apply;
};

std::vector<NamedEnvelope> AllEnvelopes() {
  // Static, because the functions in the table outlive this call and still use the two boxes. The
  // first one is written to by the top envelope.
  static BOX_t box{};
  static const BOX_t top{0, 0, 0, 10, 8, 0};
  return {
      {"angle back 80", [](TRACE_t** p) { return TurnTraceApplyInsertAngle(0, 0, 80, p); }},
      {"angle down 90", [](TRACE_t** p) { return TurnTraceApplyInsertAngle(1, 0, 90, p); }},
      {"y extremes", [](TRACE_t** p) { return TurnTraceYExtremesEnvelope(p); }},
      {"x extremes", [](TRACE_t** p) { return TurnTraceXExtremesEnvelope(p); }},
      {"top", [](TRACE_t** p) { return TurnTraceTopEnvelope(&box, p); }},
      {"box top", [](TRACE_t** p) { return TurnTraceBoxTopEnvelope(&top, p); }},
  };
}

// The loop's vertices from its start, the closing vertex left out.
Points OpenLoop(const TRACE_t* trace) {
  // A trace with one vertex or none is left as it is, so an empty trace cannot make it fail.
  Points points = TracePositions(trace);
  if (points.size() > 1) points.pop_back();
  return points;
}

// A dovetail groove in a shaft 20 x 10, counter-clockwise: its right flank
// runs down and out under an overhang (outgoing angle 315 at (10, 10)).
const Points kDovetailShaft = {{0, 0, 0},   {20, 0, 0}, {20, 10, 0}, {10, 10, 0}, {14, 6, 0},
                               {6, 6, 0},   {6, 10, 0}, {0, 10, 0},  {0, 0, 0}};

// A shaft 20 x 10 with a square groove x 8..12 down to y = 6, counter-clockwise.
const Points kGroovedShaft = {{0, 0, 0},  {20, 0, 0}, {20, 10, 0}, {12, 10, 0}, {12, 6, 0},
                              {8, 6, 0},  {8, 10, 0}, {0, 10, 0},  {0, 0, 0}};

}  // namespace

// A convex profile has no corner to cut: it comes back simplified (the
// vertex in the middle of its base goes) and started at its vertex nearest
// the origin, in the orientation it had. The top cuts take the x maximum
// of a profile chamfered at its right up to the top, and the peaks of one
// chamfered at its left across to the face line: their convex profiles
// have the chamfer where that reaches nothing.
TEST(TurnTraceEnvelope, ConvexProfileComesBackButForSimplificationAndStart) {
  // Each profile has an extra vertex at (5, 0) in the middle of its base and starts at its upper
  // right corner. The result has to lose the first and start at (0, 0) instead.
  const Points chamferRight = {{10, 6, 0}, {4, 8, 0}, {0, 8, 0}, {0, 0, 0}, {5, 0, 0}, {10, 0, 0}, {10, 6, 0}};
  const Points chamferRightExpected = {{0, 0, 0}, {10, 0, 0}, {10, 6, 0}, {4, 8, 0}, {0, 8, 0}};
  const Points chamferLeft = {{10, 8, 0}, {2, 8, 0}, {0, 6, 0}, {0, 0, 0}, {5, 0, 0}, {10, 0, 0}, {10, 8, 0}};
  const Points chamferLeftExpected = {{0, 0, 0}, {10, 0, 0}, {10, 8, 0}, {2, 8, 0}, {0, 6, 0}};
  const Points box = {{10, 8, 0}, {0, 8, 0}, {0, 0, 0}, {5, 0, 0}, {10, 0, 0}, {10, 8, 0}};
  const Points boxExpected = {{0, 0, 0}, {10, 0, 0}, {10, 8, 0}, {0, 8, 0}};
  for (const NamedEnvelope& envelope : AllEnvelopes()) {
    SCOPED_TRACE(envelope.name);
    const std::string name = envelope.name;
    const bool top = name == "top";
    const bool boxTop = name == "box top";
    // The two top cuts would change the chamfer on the right, so they get profiles on which they
    // have nothing to do. The other four share one.
    const Points& given = top ? chamferLeft : boxTop ? box : chamferRight;
    const Points& expected = top ? chamferLeftExpected : boxTop ? boxExpected : chamferRightExpected;
    for (const bool reversed : {false, true}) {
      Points points = given;
      Points wanted = expected;
      if (reversed) {
        std::reverse(points.begin(), points.end());
        // The start stays in its place and the rest is turned round, since the result begins at
        // the origin in both directions.
        std::reverse(wanted.begin() + 1, wanted.end());
      }
      TRACE_t* profile = TraceFromPoints(points);
      ASSERT_EQ(envelope.apply(&profile), 0);
      ExpectTracePositionsEqual(OpenLoop(profile), wanted, 1e-9);
      RingFree(&profile);
    }
  }
}

// With a = 90 the down cut takes no corner (its window is [269, 270)); the
// back cut takes the overhang's outgoing 315 and fills the space under it
// that a straight plunge at x = 10 cannot reach (the triangle 10..14 x 6..10).
TEST(TurnTraceEnvelope, InsertAngleOfNinetyDegrees) {
  // The groove is 4 wide at the top, 8 at the floor and 4 deep. Its area of 24 is 16 for the
  // square under the opening and 8 for the triangle under the overhang.
  const double shaftArea = 200.0 - 16.0 - 8.0;
  struct Row {
    int32_t mode;
    double area;
  };
  // The down cut leaves 200 - 24 = 176. The back cut fills the triangle and gives 184.
  for (const Row& row : {Row{1, shaftArea}, Row{0, shaftArea + 8.0}}) {
    SCOPED_TRACE(row.mode);
    TRACE_t* profile = TraceFromPoints(kDovetailShaft);
    ASSERT_EQ(TurnTraceApplyInsertAngle(row.mode, 0, 90.0, &profile), 0);
    EXPECT_NEAR(LoopArea(profile), row.area, 1e-6);
    RingFree(&profile);
  }
  // The same through a tool: orientation code 0 is the back cut.
  TurnToolPtr rhombic = RhombicInsert(0);
  // The insert's own angle and orientation are overwritten, so the tool leads to the same cut as
  // mode 0 with 90 degrees in the loop above.
  rhombic->insertAngle = 90;
  rhombic->orientation = 0;
  TRACE_t* profile = TraceFromPoints(kDovetailShaft);
  ASSERT_EQ(TurnTraceInsertAngleEnvelope(rhombic.get(), &profile), 0);
  EXPECT_NEAR(LoopArea(profile), shaftArea + 8.0, 1e-6);
  RingFree(&profile);
}

// An insert of 60 degrees cannot follow a wall that drops square: each drop
// (at x = 10 onto the step, at x = 20 onto the axis) gains the wedge down
// along 300 degrees, 5 high and 5 tan 30 wide; the second is found on the
// level after the first cut.
TEST(TurnTraceEnvelope, DownCutsFollowTheInsertAngleCornerAfterCorner) {
  const Points stepped = {{0, 0, 0}, {0, 10, 0}, {10, 10, 0}, {10, 5, 0}, {20, 5, 0}, {20, 0, 0}, {0, 0, 0}};
  // At 60 degrees the cut leans 30 away from the wall. Over a drop of 5 that is 5 tan 30 = 2.887
  // to the side, so the wedge has an area of 7.217.
  const double wedge = 0.5 * 5.0 * 5.0 * std::tan(kPi / 6.0);
  TRACE_t* profile = TraceFromPoints(stepped);
  ASSERT_EQ(TurnTraceApplyInsertAngle(1, 0, 60.0, &profile), 0);
  // The profile is drawn clockwise, so its area is negative and has to stay so: 150 plus the two
  // wedges is 164.43.
  EXPECT_NEAR(LoopArea(profile), -(150.0 + 2.0 * wedge), 1e-6);
  const BOX_t box = BoxOf(TracePositions(profile));
  // The second wedge sticks out beyond the shaft's end and reaches x = 22.887 on the axis.
  EXPECT_NEAR(box.maxX, 20.0 + 5.0 * std::tan(kPi / 6.0), 1e-9);
  RingFree(&profile);
}

// Peaks cut across to the face line close the groove: the shaft's box.
TEST(TurnTraceEnvelope, YExtremesCloseAGrooveToTheFaceLine) {
  TRACE_t* profile = TraceFromPoints(kGroovedShaft);
  ASSERT_EQ(TurnTraceYExtremesEnvelope(&profile), 0);
  // The groove of 4 x 4 takes 16 from the shaft's 200. Filled, the full area is back, and the box
  // shows that nothing was added outside the shaft.
  EXPECT_NEAR(LoopArea(profile), 200.0, 1e-6);
  const BOX_t box = BoxOf(TracePositions(profile));
  EXPECT_NEAR(box.minY, 0.0, 1e-12);
  EXPECT_NEAR(box.maxY, 10.0, 1e-12);
  RingFree(&profile);
}

// A tube's section that does not touch the axis is cut down to it, to the
// origin and up the face line to its top.
TEST(TurnTraceEnvelope, XExtremesRunDownToTheAxisAndUpTheFaceLine) {
  TRACE_t* profile = TraceFromPoints(Rectangle(0, 5, 10, 8));
  ASSERT_EQ(TurnTraceXExtremesEnvelope(&profile), 0);
  // The section is 10 x 3 = 30 by itself. Carried down to the axis it becomes 10 x 8 = 80.
  EXPECT_NEAR(LoopArea(profile), 80.0, 1e-6);
  RingFree(&profile);
}

// The x maximum of a chamfered profile is cut up to the top: its own box's
// (written for the caller) or the caller's.
TEST(TurnTraceEnvelope, TopCutsRiseToTheBoxTop) {
  const Points chamfered = {{0, 0, 0}, {10, 0, 0}, {10, 6, 0}, {4, 8, 0}, {0, 8, 0}, {0, 0, 0}};
  BOX_t written{};
  TRACE_t* profile = TraceFromPoints(chamfered);
  // The chamfer takes 6 x 2 / 2 = 6 off the box of 80. Raised to the top the corner is filled, and
  // the box of the profile is handed back through the first argument.
  ASSERT_EQ(TurnTraceTopEnvelope(&written, &profile), 0);
  EXPECT_NEAR(LoopArea(profile), 80.0, 1e-6);
  EXPECT_EQ(written.maxY, 8.0);
  EXPECT_EQ(written.maxX, 10.0);
  RingFree(&profile);
  const BOX_t high{0, 0, 0, 10, 100, 0};
  profile = TraceFromPoints(chamfered);
  ASSERT_EQ(TurnTraceBoxTopEnvelope(&high, &profile), 0);
  // The caller's top is used even when it is far above the profile: 10 wide and up to 100 gives
  // 1000.
  EXPECT_NEAR(LoopArea(profile), 1000.0, 1e-6);
  RingFree(&profile);
}

// Insert angle 0 or an orientation code other than 0 and 1 leave the
// profile alone; null pointers and an unknown mode fail; a failed call
// leaves the profile as it was.
TEST(TurnTraceEnvelope, NothingToDoAndBadInput) {
  TurnToolPtr rhombic = RhombicInsert(0);
  // The first pair has no angle, the second an orientation code that stands for no cut. Both
  // return 0 without touching the profile.
  for (const auto& [angle, code] : {std::pair{0.0, 0}, std::pair{80.0, 2}}) {
    rhombic->insertAngle = angle;
    rhombic->orientation = code;
    TRACE_t* profile = TraceFromPoints(kDovetailShaft);
    TRACE_t* before = profile;
    ASSERT_EQ(TurnTraceInsertAngleEnvelope(rhombic.get(), &profile), 0);
    // The same trace and not an equal copy.
    EXPECT_EQ(profile, before);
    ExpectTracePositionsEqual(TracePositions(profile), kDovetailShaft, 0.0);
    RingFree(&profile);
  }
  TRACE_t* none = nullptr;
  EXPECT_EQ(TurnTraceInsertAngleEnvelope(nullptr, &none), ERR_BAD_ARGUMENT);
  EXPECT_EQ(TurnTraceInsertAngleEnvelope(rhombic.get(), nullptr), ERR_BAD_ARGUMENT);
  for (const NamedEnvelope& envelope : AllEnvelopes()) {
    SCOPED_TRACE(envelope.name);
    // A null trace behind a valid address is nothing to do, while a null address is an error. The
    // same holds for all six envelopes.
    EXPECT_EQ(envelope.apply(&none), 0);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(envelope.apply(nullptr), ERR_NULL_OBJECT);
  }
  BOX_t box{};
  TRACE_t* profile = TraceFromPoints(kDovetailShaft);
  EXPECT_EQ(TurnTraceTopEnvelope(nullptr, &profile), ERR_BAD_ARGUMENT);
  EXPECT_EQ(TurnTraceApplyInsertAngle(2, 0, 80, &profile), ERR_FAILED);
  {
    // The lowered tolerance is confined to this block, because the calls after it need the usual
    // one to get as far as their own error.
    ScopedTolerance coarse(TOL_CHORD, 1e-7);
    EXPECT_EQ(TurnTraceApplyInsertAngle(0, 0, 90, &profile), ERR_TOO_SMALL);
    EXPECT_EQ(TurnTraceTopEnvelope(&box, &profile), ERR_TOO_SMALL);
  }
  // Open, the dovetail needs a cut that leaves no closed loop to go on from.
  Points open = kDovetailShaft;
  // Taking away the closing vertex leaves an outline that looks the same but has two ends.
  open.pop_back();
  TRACE_t* openProfile = TraceFromPoints(open);
  TRACE_t* before = openProfile;
  EXPECT_EQ(TurnTraceApplyInsertAngle(0, 0, 90, &openProfile), ERR_FAILED);
  EXPECT_EQ(openProfile, before);
  ExpectTracePositionsEqual(TracePositions(openProfile), open, 0.0);
  // This profile has been through all the failing calls above and must still have each of its
  // vertices unchanged.
  ExpectTracePositionsEqual(TracePositions(profile), kDovetailShaft, 0.0);
  RingFree(&openProfile);
  RingFree(&profile);
  TRACE_t* out = nullptr;
  EXPECT_EQ(TurnTraceCutAtAngleDown(80, 0, nullptr, 0, nullptr, &out), ERR_NULL_OBJECT);
}

// The plunges find, ray for ray, what the plain ray cast finds, bit for bit:
// on jagged self-crossing profiles whose vertices partly sit on the plunge
// positions, with arcs, for every direction type.
TEST(TurnTraceGroove, PlungeHitsAreThoseOfThePlainRayCast) {
  // Every round draws a new profile, and the three direction types take turns. Nothing is known
  // about the right answer here; the single ray cast serves as the measure for the plunges.
  std::mt19937 random(125);
  std::uniform_real_distribution<double> across(0.0, 10.0);
  std::uniform_real_distribution<double> height(1.0, 10.0);
  std::uniform_int_distribution<int32_t> pick(0, 3);
  const double chord = Chord();
  // 41 plunges divide a range of 10 into steps of 0.25, which is why the snapped vertices further
  // down are rounded to quarters.
  const int32_t count = 41;
  for (int32_t round = 0; round < 12; ++round) {
    const int32_t type = round % 3;
    const bool face = type == TURNDIR_FACE;
    // Vertices along the plunge axis; every fourth on a plunge position of
    // the range [0, 10] the margins leave.
    Points points;
    std::vector<int32_t> flags;
    for (int32_t i = 0; i < 60; ++i) {
      double along = across(random);
      // About one vertex in four is moved to a multiple of 0.25, so that rays run right through
      // vertices, where it is easiest for two ways of computing to disagree.
      if (pick(random) == 0) along = std::round(along * 4.0) / 4.0;
      const double off = height(random);
      points.push_back(face ? POINT3_t{off, along, 0} : POINT3_t{along, off, 0});
      // A few arcs, never at the ends.
      const int32_t flagDraw = pick(random);
      // The number is drawn beforehand in any case, so rounds with and without arcs use the random
      // sequence alike. The first and last vertex are left plain because an arc needs a point on
      // either side.
      flags.push_back(i > 0 && i < 59 && round % 2 == 1 && flagDraw == 0 ? TRACEVTX_ARC_INTERIOR : 0);
    }
    // An arc's middle point needs plain neighbours, so the second of two flags in a row is taken
    // away. Going forward, a flag removed here allows the one after it to stay.
    for (size_t i = 1; i < flags.size(); ++i) {
      if (flags[i] != 0 && flags[i - 1] != 0) flags[i] = 0;
    }
    // Pin the range to [0, 10] inside the margins.
    const double d = 2.0 * chord;
    // Overwrites the first and last vertex after the random ones are made, so the extent along the
    // plunge axis is the same in every round.
    points.front() = face ? POINT3_t{5, -d, 0} : POINT3_t{-d, 5, 0};
    points.back() = face ? POINT3_t{5, 10 + d, 0} : POINT3_t{10 + d, 5, 0};
    ScopedTraces traces;
    TRACE_t* part = traces.Make(points, flags);
    TRACE_t* stock = traces.Make(face ? Rectangle(0, -5, 20, 15) : Rectangle(-5, 0, 15, 20));
    BOX_t partBox{}, stockBox{};
    TraceGetBox(part, &partBox);
    TraceGetBox(stock, &stockBox);
    TURNPARAMS_t params = GrooveParams(type, 2, 1);
    // Mode 2 with order 1 gives one sweep with exactly count plunges, so the index of a vertex
    // tells its position.
    params.grooveCount = count;
    PlungeLists lists;
    TurnToolPtr insert = GrooveInsert();
    ASSERT_EQ(TurnTraceGroovePlunges(&params, insert.get(), part, stock, &lists.part, &lists.stock), 0);
    // For inside grooving the margin is a fixed 1e-6 instead of two chord lengths, so there the
    // range is a little wider than 0 to 10.
    const double margin = type == TURNDIR_INSIDE ? 1e-6 : d;
    const double lo = (face ? partBox.minY : partBox.minX) + margin;
    const double hi = (face ? partBox.maxY : partBox.maxX) - margin;
    // The sums below have to be done in the same order as in the function under test: a rearranged
    // formula could differ in the last bit and fail the exact comparison.
    const double w = (hi - lo) / (count - 1);
    // The rays start ten chord lengths outside both boxes: from the right for facing, from below
    // for inside grooving and from above for outside grooving.
    const double o = face                      ? std::max(stockBox.maxX, partBox.maxX) + 10.0 * chord
                     : type == TURNDIR_INSIDE ? std::min(stockBox.minY, partBox.minY) - 10.0 * chord
                                              : std::max(partBox.maxY, stockBox.maxY) + 10.0 * chord;
    const POINT3_t direction = face ? POINT3_t{-1, 0, 0} : POINT3_t{0, type == TURNDIR_INSIDE ? 1.0 : -1.0, 0};
    const Points hits = TracePositions(lists.part->trace);
    ASSERT_EQ(hits.size(), static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
      const double at = lo + i * w;
      const POINT3_t origin = face ? POINT3_t{o, at, 0} : POINT3_t{at, o, 0};
      POINT3_t hit{};
      int32_t found = 0;
      ASSERT_EQ(TurnTraceRayHit(&origin, &direction, part, &hit, &found), 0);
      const TRACEVERTEX_t* vertex = TraceVertexAtIndex(lists.part->trace, i);
      // The plunge has to miss where the single ray misses. Compared as an assertion, since a
      // wrong flag makes the point meaningless.
      ASSERT_EQ(vertex->flags == 0, found == 1) << round << "/" << i;
      if (found == 1) {
        // No tolerance, since both ways have to do the same arithmetic on the same segment.
        EXPECT_EQ(hits[i].x, hit.x) << round << "/" << i;
        EXPECT_EQ(hits[i].y, hit.y) << round << "/" << i;
      }
    }
  }
}

// An allocation failing anywhere in the groove pass or an envelope leaves
// the region's passes and sub-tree, and the profile, as they were.
TEST(TurnTraceGroovePass, FailedAllocationsLeaveRegionAndProfile) {
  TurnToolPtr insert = GrooveInsertAt(0.2, 1);
  const POINT3_t start{5, 9, 0}, end{11, 9, 0};
  AllocHookGuard guard;
  int32_t failures = 0;
  bool done = false;
  // The number grows by 1 up to 16 and then by ever larger steps, about a sixteenth of itself. The
  // groove pass makes many allocations, and failing each of them in turn would take far too long.
  for (int64_t failAt = 1; failAt < 1000000 && !done; failAt += 1 + failAt / 16) {
    GrooveRegion region(kOutsideGroove);
    AllocFailAt(failAt);
    const int32_t code = TurnTraceGroovePass(TURNDIR_OUTSIDE, 0.001, 0.0, &start, &end, insert.get(), region.node);
    // Off again before the checks and before the region is freed at the end of the round.
    AllocFailAt(0);
    if (code < 0) {
      EXPECT_EQ(region.node->passes, nullptr);
      EXPECT_EQ(region.node->subTree, nullptr);
      ++failures;
    } else {
      EXPECT_EQ(TraceListCount(region.node->passes), 1);
      // Ends the loop with the first run that gets through; done shows afterwards that this was
      // reached and that the loop did not just run out of numbers.
      done = true;
    }
  }
  EXPECT_TRUE(done);
  EXPECT_GT(failures, 5);

  // Both are reset, because the second loop needs its own proof that it failed several times and
  // then got through.
  failures = 0;
  done = false;
  for (int64_t failAt = 1; failAt < 1000000 && !done; failAt += 1 + failAt / 16) {
    TRACE_t* profile = TraceFromPoints(kDovetailShaft);
    TRACE_t* before = profile;
    AllocFailAt(failAt);
    const int32_t code = TurnTraceApplyInsertAngle(0, 0, 90.0, &profile);
    AllocFailAt(0);
    if (code < 0) {
      // The new outline may replace the caller's trace at the very end alone, when nothing can
      // fail any more. Until then the pointer and the vertices have to be the old ones.
      EXPECT_EQ(profile, before);
      ExpectTracePositionsEqual(TracePositions(profile), kDovetailShaft, 0.0);
      ++failures;
    } else {
      done = true;
    }
    RingFree(&profile);
  }
  EXPECT_TRUE(done);
  EXPECT_GT(failures, 5);
}
