/*
 * Checks the steps that make passes across a valley: building one pass from projected tool
 * positions, walking and densifying traces by their side contacts, comparing and thinning
 * sections, and crossing a plain curve. The first tests feed hand-made positions and vertices, so
 * their results can be worked out on paper. The later ones run the complete generators on a
 * V-groove with a ball of 6, using a valley computed by hand for a reference ball of 10. Expected
 * tips there come from the groove's 30-degree walls. Invalid steps are refused with an error,
 * while null input gives success and no result.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "array.h"
#include "dropsurface_fixture.h"
#include "error.h"
#include "proj.h"
#include "taftrace.h"
#include "tpos.h"
#include "trace_fixture.h"
#include "tracemeasure.h"
#include "zlevel_fixture.h"

namespace {

// The tolerance handed to the functions. Heights in the cross pass cases are multiples of it,
// because the choice between raising a tip, adding a point and starting later depends on that
// ratio.
constexpr double kT = 0.01;

using GroupsHolder = Owned<TRACEGROUP_t, TraceGroupListFree>;

// A position that was not found gets y = 99, away from the line y = 0 that the passes lie on, so a
// result that used such a tip by mistake would stand out.
TOOLPOS_t Pos(double x, double z, bool found = true) {
  TOOLPOS_t p{};
  p.query = {x, 0, 0};
  p.tip = {x, found ? 0.0 : 99.0, z};
  p.flags = found ? TPOS_FOUND : 0;
  return p;
}

ArrayPtr Positions(const std::vector<TOOLPOS_t>& all) {
  ARRAY_t* array = nullptr;
  EXPECT_EQ(ArrayCreate(sizeof(TOOLPOS_t), 10, 10, &array), 0);
  for (const TOOLPOS_t& p : all) EXPECT_EQ(ArrayAppend(&p, array), 0);
  return ArrayPtr(array);
}

// Starts from a zeroed vertex, so the normals and flags are 0 unless a test sets them afterwards.
TRACEVERTEX_t Station(const POINT3_t& position, const POINT3_t& a, const POINT3_t& b) {
  TRACEVERTEX_t v{};
  TraceVertexSetPoint(&v, position);
  v.pointA = a;
  v.pointB = b;
  return v;
}

// Returns a raw ring that the caller has to own. The EXPECT checks report a failure but let the
// function go on to its return.
TRACE_t* TraceOfVertices(const std::vector<TRACEVERTEX_t>& vertices) {
  TRACE_t* trace = nullptr;
  EXPECT_EQ(RingCreate(sizeof(TRACEVERTEX_t), &trace), 0);
  for (const TRACEVERTEX_t& v : vertices) EXPECT_EQ(RingAppend(trace, &v), 0);
  return trace;
}

}  // namespace

// Where the cross pass starts and ends against P and Q.
TEST(TafCrossPassTest, StartAndEndCases) {
  struct Case {
    const char* name;
    std::vector<TOOLPOS_t> positions;
    POINT3_t p, q;
    std::vector<POINT3_t> pass;
  };
  // P lies above the first tip in several cases and the gap decides the start: at 0.05 t the tip
  // is lifted, at 0.5 t P is put before it, and at 3 t P is left out and the pass begins at x = 2
  // t, where the path climbs to P's height. For Q at x = 1.5 the path is first cut at that x and
  // then led up to Q.
  const std::vector<Case> cases = {
      {"P and Q on the end tips",
       {Pos(0, 0), Pos(1, 0), Pos(2, 0)},
       {0, 0, 0},
       {2, 0, 0},
       {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}},
      {"a tip 0.05 t below P is raised to it",
       {Pos(0, 0), Pos(1, 0), Pos(2, 0)},
       {0, 0, 0.05 * kT},
       {2, 0, 0},
       {{0, 0, 0.05 * kT}, {1, 0, 0}, {2, 0, 0}}},
      {"a tip 0.5 t below P gets P before it",
       {Pos(0, 0), Pos(1, 0), Pos(2, 0)},
       {0, 0, 0.5 * kT},
       {2, 0, 0},
       {{0, 0, 0.5 * kT}, {0, 0, 0}, {1, 0, 0}, {2, 0, 0}}},
      {"3 t below P: the pass starts where the path reaches P's height",
       {Pos(0, -3 * kT), Pos(2 * kT, 0), Pos(1, 0), Pos(2, 0)},
       {0, 0, 0},
       {2, 0, 0},
       {{2 * kT, 0, 0}, {1, 0, 0}, {2, 0, 0}}},
      {"Q between two tips, 0.5 t above the path: Q added",
       {Pos(0, 0), Pos(1, 0), Pos(2, 0)},
       {0, 0, 0},
       {1.5, 0, 0.5 * kT},
       {{0, 0, 0}, {1, 0, 0}, {1.5, 0, 0}, {1.5, 0, 0.5 * kT}}},
      {"gaps: ends take their neighbour, inner runs the lower one",
       {Pos(0, 0, false), Pos(1, 2), Pos(2, 0, false), Pos(3, 1), Pos(4, 0, false)},
       {0, 0, 2},
       {4, 0, 1},
       {{0, 0, 2}, {1, 0, 2}, {2, 0, 1}, {3, 0, 1}, {4, 0, 1}}},
      {"a second vertex turning back is trimmed",
       {Pos(0, 0), Pos(1, 5), Pos(2, 5)},
       {0, 0, 0.5 * kT},
       {2, 0, 5},
       {{0, 0, 0.5 * kT}, {1, 0, 5}, {2, 0, 5}}},
  };
  // In the turning back case P is followed by a drop to (0, 0, 0) and then a climb to (1, 0, 5),
  // nearly the reverse direction, so the middle point goes. In the 0.5 t case the same drop is
  // followed by a level move at a right angle, and the point stays.
  for (const Case& c : cases) {
    ArrayPtr positions = Positions(c.positions);
    TRACE_t* pass = nullptr;
    ASSERT_EQ(TafCrossPass(kT, &c.p, &c.q, positions.get(), &pass), 0) << c.name;
    TracePtr held(pass);
    ExpectTracePositionsEqual(TracePositions(pass), c.pass, 1e-12);
    // HasFailure looks at the whole test, so once one case has failed the later ones report their
    // names too; the first name given is the one to look at.
    if (::testing::Test::HasFailure()) ADD_FAILURE() << c.name;
  }
  const POINT3_t p{0, 0, 0}, q{1, 0, 0};
  // With no position found there is no neighbour to fill a gap from, so the call is refused and
  // the output is cleared.
  ArrayPtr none = Positions({Pos(0, 0, false), Pos(1, 0, false)});
  TRACE_t* pass = reinterpret_cast<TRACE_t*>(1);
  EXPECT_EQ(TafCrossPass(kT, &p, &q, none.get(), &pass), ERR_BAD_ARGUMENT);
  EXPECT_EQ(pass, nullptr);
  EXPECT_EQ(TafCrossPass(kT, &p, &q, nullptr, &pass), 0);
  EXPECT_EQ(pass, nullptr);
}

// The earlier variant snaps the start within 0.5 t, adds P only beyond
// t, and ends at the first position found walking back from Q, never at Q.
TEST(TafCrossPassTest, EarlierVariantEndsAtTheFirstPositionFound) {
  struct Case {
    const char* name;
    POINT3_t p, q;
    std::vector<POINT3_t> pass;
  };
  // With Q at x = 1.5 the pass stops at the position x = 1. TafCrossPass would add the path point
  // at 1.5 and then Q itself, so the two functions differ by two points on the same input.
  const std::vector<Case> cases = {
      {"0.3 t below P snapped", {0, 0, 0.3 * kT}, {2, 0, 0}, {{0, 0, 0.3 * kT}, {1, 0, 0}, {2, 0, 0}}},
      {"0.8 t below P: P added", {0, 0, 0.8 * kT}, {2, 0, 0}, {{0, 0, 0.8 * kT}, {0, 0, 0}, {1, 0, 0}, {2, 0, 0}}},
      {"Q between two tips, above", {0, 0, 0}, {1.5, 0, 0.5 * kT}, {{0, 0, 0}, {1, 0, 0}}},
  };
  for (const Case& c : cases) {
    ArrayPtr positions = Positions({Pos(0, 0), Pos(1, 0), Pos(2, 0)});
    TRACE_t* pass = nullptr;
    ASSERT_EQ(TafCrossPassFirstFound(kT, &c.p, &c.q, positions.get(), &pass), 0) << c.name;
    TracePtr held(pass);
    ExpectTracePositionsEqual(TracePositions(pass), c.pass, 1e-12);
    if (::testing::Test::HasFailure()) ADD_FAILURE() << c.name;
  }
}

// The walk: a level trace of 10 at step 3 gives 0, 3, 6, 9 and 10; steep
// pieces count longer, near-vertical ones nothing; the larger contact
// distance leads.
TEST(TafWalkSidesTest, StationsAlongTheTrace) {
  const MillPtr tool = MakeMill({MILL_BALL, 6, 3, 20, 60, 0, 20});
  struct Case {
    const char* name;
    std::vector<TRACEVERTEX_t> vertices;
    double step, verticalStep;
    int32_t keep;
    std::vector<POINT3_t> stations;
  };
  const double s = std::sqrt(0.5);
  // On a 45-degree piece a point comes every 3 x k of length, k = (1 - m)
  // (1 - 1.5 / 3) + 1.5 / 3 with m the slope's sine.
  auto Slanted = [](double m) {
    // For m = 0.707, k is 0.646 and a station comes every 1.94 along the slope, which moves x and
    // z by 1.37 each. The slope is 14.14 long, so seven stations fit between the start and the
    // end.
    const double k = (1 - m) * 0.5 + 0.5;
    std::vector<POINT3_t> points{{0, 0, 0}};
    for (int32_t j = 1; 3 * j * k < 10 / m; ++j) points.push_back({3 * j * k * m, 0, 3 * j * k * m});
    points.push_back({10, 0, 10});
    return points;
  };
  // Keeping vertices restarts the count at each one: after the vertex at 5 the next station is at
  // 8, not 6. On the vertical piece the climb of 10 uses up none of the step, so the second
  // station is 3 along the level part at z = 10. Where contact A moves 10 while the position moves
  // 1, a step of 3 on the contact is only 0.3 on the trace.
  const std::vector<Case> cases = {
      {"level",
       {Station({0, 0, 0}, {}, {}), Station({5, 0, 0}, {}, {}), Station({10, 0, 0}, {}, {})},
       3, 3, 0,
       {{0, 0, 0}, {3, 0, 0}, {6, 0, 0}, {9, 0, 0}, {10, 0, 0}}},
      {"level, keeping vertices",
       {Station({0, 0, 0}, {}, {}), Station({5, 0, 0}, {}, {}), Station({10, 0, 0}, {}, {})},
       3, 3, 1,
       {{0, 0, 0}, {3, 0, 0}, {5, 0, 0}, {8, 0, 0}, {10, 0, 0}}},
      {"a vertical piece counts nothing",
       {Station({0, 0, 0}, {}, {}), Station({0, 0, 10}, {}, {}), Station({5, 0, 10}, {}, {})},
       3, 3, 0,
       {{0, 0, 0}, {3, 0, 10}, {5, 0, 10}}},
      {"45 degrees at half the vertical step",
       {Station({0, 0, 0}, {}, {}), Station({10, 0, 10}, {}, {})},
       3, 1.5, 0,
       Slanted(s)},
      {"contact A moves farther",
       {Station({0, 0, 0}, {0, 1, 0}, {0, -1, 0}), Station({1, 0, 0}, {10, 1, 0}, {0, -1, 0})},
       3, 3, 0,
       {{0, 0, 0}, {0.3, 0, 0}, {0.6, 0, 0}, {0.9, 0, 0}, {1, 0, 0}}},
  };
  for (const Case& c : cases) {
    TracePtr trace(TraceOfVertices(c.vertices));
    // A null cursor starts the walk, and the cursor and the record carry its state from one call
    // to the next, so both have to stay the same variables for the whole walk.
    RINGNODE_t* cursor = nullptr;
    TRACEVERTEX_t record{};
    std::vector<POINT3_t> stations;
    // The limit of 50 turns a walk that fails to end into a wrong list of stations instead of a
    // test that hangs.
    while (stations.size() < 50) {
      const int32_t more = TafWalkSides(trace.get(), tool.get(), c.step, c.verticalStep, c.keep, &cursor, &record);
      // A negative result is an error, 0 means the walk is over and leaves no new station, and a
      // positive one means the record holds the next station.
      ASSERT_GE(more, 0) << c.name;
      if (more == 0) break;
      stations.push_back(TraceVertexPoint(&record));
    }
    ExpectTracePositionsEqual(stations, c.stations, 1e-9);
    if (::testing::Test::HasFailure()) ADD_FAILURE() << c.name;
  }
}

// A step of 0 would give one point for ever: -2.
TEST(TafWalkSidesTest, RefusesStepsThatNeverAdvance) {
  const MillPtr tool = MakeMill({MILL_BALL, 6, 3, 20, 60, 0, 20});
  TracePtr trace(TraceOfVertices({Station({0, 0, 0}, {}, {}), Station({10, 0, 0}, {}, {})}));
  // NaN needs its own case because step <= 0 is false for it, so a check written that way would
  // let it through.
  for (const double step : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
    RINGNODE_t* cursor = nullptr;
    TRACEVERTEX_t record{};
    EXPECT_EQ(TafWalkSides(trace.get(), tool.get(), step, 1, 0, &cursor, &record), ERR_BAD_ARGUMENT);
  }
  // TafDensifySides may change the pointer it is given, so the owner lets go of the trace first
  // and takes it back once the calls are done.
  TRACE_t* held = trace.release();
  for (const double step : {0.0, -2.0}) EXPECT_EQ(TafDensifySides(nullptr, step, &held), ERR_BAD_ARGUMENT);
  trace.reset(held);
  RINGNODE_t* cursor = nullptr;
  TRACEVERTEX_t record{};
  EXPECT_EQ(TafWalkSides(nullptr, tool.get(), 1, 1, 0, &cursor, &record), 0);
}

TEST(TafDensifySidesTest, SideContactsAtMostTheStepApart) {
  TRACE_t* trace = TraceOfVertices({Station({0, 0, 0}, {0, 1, 0}, {0, -1, 0}), Station({1, 0, 0}, {1, 1, 0}, {5, -1, 0})});
  ASSERT_EQ(TafDensifySides(nullptr, 2.0, &trace), 0);
  // Ownership starts only after the call, because the trace pointer may have been replaced by it.
  TracePtr held(trace);
  // B moves 5: n = int(5 / 2) + 1 = 3 parts.
  ASSERT_EQ(RingCount(trace), 4);
  // The position moves only 1 and contact B moves 5, so B decides the number of parts. One third
  // of the way the position is at 0.333 and B at 1.667, within the step of 2.
  const TRACEVERTEX_t* second = TraceVertexAtIndex(trace, 1);
  ExpectPointNear(TraceVertexPoint(second), {1.0 / 3, 0, 0}, 1e-12);
  ExpectPointNear(second->pointB, {5.0 / 3, -1, 0}, 1e-12);
}

// Sections whose start and end distances agree are parallel in plan,
// whatever their heights; otherwise distances, heights and lengths decide.
TEST(TafPassesDifferTest, DecidesByDistancesHeightsAndLengths) {
  struct Case {
    const char* name;
    std::vector<POINT3_t> a, b;
    int32_t differ;
  };
  // In the first case the plan distance is 1 at both ends, which settles it although the heights
  // differ by up to 50. In the last two the distances are 1 and 1.5; the section that rises to 3
  // in the middle counts as different, the level one of nearly equal length does not.
  const std::vector<Case> cases = {
      {"parallel in plan, different heights", {{0, 0, 0}, {10, 0, 0}}, {{0, 1, 50}, {10, 1, 9}}, 0},
      {"fanning out in 3D", {{0, 0, 0}, {10, 0, 0}}, {{0, 1, 0}, {10, 5, 0}}, 1},
      {"fanning a little, one high", {{0, 0, 0}, {10, 0, 0}}, {{0, 1, 0}, {5, 1.2, 3}, {10, 1.5, 0}}, 1},
      {"fanning a little, as long", {{0, 0, 0}, {10, 0, 0}}, {{0, 1, 0}, {10, 1.5, 0}}, 0},
  };
  ScopedTraces traces;
  for (const Case& c : cases) {
    double la = -1, lowA = -1, highA = -1, lb = -1, lowB = -1, highB = -1;
    int32_t differ = -1;
    EXPECT_EQ(TafPassesDiffer(kT, 1.0, 3.0, traces.Make(c.a), &la, &lowA, &highA, traces.Make(c.b), &lb, &lowB,
                              &highB, &differ),
              0);
    EXPECT_EQ(differ, c.differ) << c.name;
  }
  int32_t differ = -1;
  double d[6] = {-1, -1, -1, -1, -1, -1};
  // Null sections count as not different, and the result is written, since differ was set to -1
  // before the call.
  EXPECT_EQ(TafPassesDiffer(kT, 1, 3, nullptr, &d[0], &d[1], &d[2], nullptr, &d[3], &d[4], &d[5], &differ), 0);
  EXPECT_EQ(differ, 0);
}

// Thinning keeps the first two, the last two, and every section that does
// not repeat its neighbours.
TEST(TafThinPassesTest, DropsSectionsThatRepeatTheirNeighbours) {
  struct Case {
    const char* name;
    int32_t count;
    double length, spacing;
    std::vector<double> kept;  // y of the sections kept
  };
  // In the last case the sections lie at y = 0, 3, 6 and so on to 33. Both pairs at the ends stay,
  // and between them only 15 and 27 remain, so neighbours that are kept there lie 12 apart.
  // Sections of length 2 at spacing 3 are shorter than the gap between them, and none is dropped.
  const std::vector<Case> cases = {
      {"four sections stay", 4, 10, 3, {0, 3, 6, 9}},
      {"shorter than their spacing", 6, 2, 3, {0, 3, 6, 9, 12, 15}},
      {"length 10 at 3", 12, 10, 3, {0, 3, 15, 27, 30, 33}},
  };
  for (const Case& c : cases) {
    std::vector<TRACE_t*> sections;
    for (int32_t i = 0; i < c.count; ++i) {
      sections.push_back(TraceFromPoints({{0, c.spacing * i, 0}, {c.length, c.spacing * i, 0}}));
    }
    TRACEGROUP_t group{};
    // The group is a ring of one that points to itself, as the group lists here are circular. It
    // lives on the stack, so only its traces are freed at the end.
    group.next = group.prev = &group;
    group.traces = TraceListFromTraces(sections);
    ASSERT_EQ(TafThinPasses(kT, &group), 0);
    std::vector<double> kept;
    for (TRACE_t* trace : TraceListTraces(group.traces)) kept.push_back(TracePositions(trace)[0].y);
    // Exact comparison of doubles works because the y values are small multiples of 3 and the
    // sections that are kept are not recomputed.
    EXPECT_EQ(kept, c.kept) << c.name;
    TraceListFree(&group.traces);
  }
}

// Passes across a curve of 10 at step 3 lie at 3, 6, 9 and its end, the
// last one square to the last segment.
TEST(TafCurveCrossPassesTest, PassesAcrossAtTheStep) {
  struct Case {
    const char* name;
    int32_t zigzag, side, both;
    std::vector<std::vector<POINT3_t>> passes;
  };
  // The curve runs along +x, so its right side is at negative y. A pass on one side starts 1 away
  // and ends on the curve; with both sides it starts on the chosen side and crosses to the other.
  // The zigzag is a single trace in which alternate passes are turned, so a link such as (3, -1)
  // to (6, -1) runs along one side.
  const std::vector<Case> cases = {
      {"right side",
       0, 0, 0,
       {{{3, -1, 1}, {3, 0, 1}}, {{6, -1, 1}, {6, 0, 1}}, {{9, -1, 1}, {9, 0, 1}}, {{10, -1, 1}, {10, 0, 1}}}},
      {"left side, both sides",
       0, 1, 1,
       {{{3, 1, 1}, {3, -1, 1}}, {{6, 1, 1}, {6, -1, 1}}, {{9, 1, 1}, {9, -1, 1}}, {{10, 1, 1}, {10, -1, 1}}}},
      {"zigzag",
       1, 1, 1,
       {{{3, 1, 1}, {3, -1, 1}, {6, -1, 1}, {6, 1, 1}, {9, 1, 1}, {9, -1, 1}, {10, -1, 1}, {10, 1, 1}}}},
  };
  for (const Case& c : cases) {
    // The inner vertex at x = 4 does not restart the count: the second pass is at 6, not at 7. The
    // start of the curve gets no pass.
    TraceListPtr curves(TraceListFromTraces({TraceFromPoints({{0, 0, 1}, {4, 0, 1}, {10, 0, 1}})}));
    TRACELISTNODE_t* made = nullptr;
    ASSERT_EQ(TafCurveCrossPasses(c.zigzag, c.side, c.both, 1.0, 3.0, curves.get(), &made), 0) << c.name;
    TraceListPtr passes(made);
    const std::vector<TRACE_t*> traces = TraceListTraces(passes.get());
    ASSERT_EQ(traces.size(), c.passes.size()) << c.name;
    for (size_t i = 0; i < traces.size(); ++i) ExpectTracePositionsEqual(TracePositions(traces[i]), c.passes[i], 1e-12);
    if (::testing::Test::HasFailure()) ADD_FAILURE() << c.name;
  }
  TraceListPtr curves(TraceListFromTraces({TraceFromPoints({{0, 0, 1}, {10, 0, 1}})}));
  TRACELISTNODE_t* made = nullptr;
  // Infinity is refused along with zero and negative steps, so being positive is not enough for a
  // step.
  for (const double step : {0.0, -3.0, std::numeric_limits<double>::infinity()}) {
    EXPECT_EQ(TafCurveCrossPasses(0, 0, 0, 1.0, step, curves.get(), &made), ERR_BAD_ARGUMENT);
  }
  EXPECT_EQ(TafCurveCrossPasses(0, 0, 0, 1.0, 3.0, nullptr, &made), 0);
  EXPECT_EQ(made, nullptr);
}

namespace {

// A V-groove of two 30-degree planes along Y, the valley of a reference
// ball of 10 along its bottom, and a ball of 6 in the context.
class TafValleyOnAGroove : public ::testing::Test {
 protected:
  static constexpr double kSlope = 0.57735026918962573;  // tan 30
  static std::vector<std::vector<Triangle>> Part() { return {VGrooveTriangles(16, 32, kSlope)}; }

  // The valley of the reference ball (radius 5): contacts 2.5 to each side.
  static TRACE_t* Valley(double y0, double y1, int32_t count) {
    std::vector<TRACEVERTEX_t> vertices;
    const double sine = 0.5, cosine = std::sqrt(0.75);
    // Runs to count inclusive, so a count of 4 over a length of 20 gives five stations 5 apart.
    for (int32_t i = 0; i <= count; ++i) {
      const double y = y0 + (y1 - y0) * i / count;
      // A ball of radius 5 resting on both walls has its centre at height 5 / cos 30 = 5.774 and
      // its tip at 0.774. It touches at x = 5 sin 30 = 2.5 and z = 2.5 tan 30 = 1.443. Side A is
      // the one at positive x here.
      TRACEVERTEX_t v = Station({0, y, 5 / cosine - 5}, {2.5, y, 2.5 * kSlope}, {-2.5, y, 2.5 * kSlope});
      // The normals point from the walls towards the ball's centre: the wall at positive x has a
      // normal that leans towards negative x.
      v.vectorA = {-sine, 0, cosine};
      v.vectorB = {sine, 0, cosine};
      vertices.push_back(v);
    }
    return TraceOfVertices(vertices);
  }

  ScanRig rig_{Part(), BallSpec(6), kT};
  MillPtr reference_ = MakeMill({MILL_BALL, 10, 5, 20, 60, 0, 20});
};

}  // namespace

// Each section runs from wall to wall through the bottom and ends at the
// tips touching the two contacts.
TEST_F(TafValleyOnAGroove, SectionsRunWallToWallThroughTheBottom) {
  TraceListPtr valleys(TraceListFromTraces({Valley(-10, 10, 4)}));
  // Type 0 runs the sections from positive to negative x, type 1 the other way, and type 2
  // alternates and links them. The step of 5 over a valley of 20 gives sections at y = -10, -5, 0,
  // 5 and 10.
  for (const int32_t passType : {0, 1, 2}) {
    TRACEGROUP_t* made = nullptr;
    ASSERT_EQ(TafValleyCrossPasses(nullptr, reference_.get(), passType, 1.0, 0.0, valleys.get(), rig_.Context(),
                                   rig_.Positions(), 5.0, &made),
              0);
    GroupsHolder groups(made);
    ASSERT_NE(made, nullptr);
    // A single valley gives a single group, and in a circular list its next node is itself.
    EXPECT_EQ(BsListNext(made), made);
    const std::vector<TRACE_t*> sections = TraceListTraces(made->traces);
    ASSERT_EQ(sections.size(), 5u) << passType;
    // The tip of the ball of 6 against a wall contact at x = 2.5.
    const double wallTip = 2.5 * kSlope + 3 * std::sqrt(0.75) - 3;
    // Touching the wall at x = 2.5, the ball of radius 3 has its centre at x = 2.5 - 1.5 = 1 and z
    // = 1.443 + 2.598 = 4.041, so its tip is at height 1.041. Resting in the bottom on both walls
    // its tip is at 3 / cos 30 - 3 = 0.464.
    const double bottomTip = 3 / std::sqrt(0.75) - 3;
    for (size_t i = 0; i < sections.size(); ++i) {
      std::vector<POINT3_t> points = TracePositions(sections[i]);
      const bool reversed = passType == 1 || (passType == 2 && i % 2 == 1);
      const double y = -10 + 5.0 * i;
      POINT3_t first{1, y, wallTip}, last{-1, y, wallTip};
      if (reversed) std::swap(first, last);
      ExpectPointNear(points.front(), first, kT, "section start");
      // In type 2 a section that has a successor ends with the link point instead of the wall tip,
      // so only the last section is checked against the wall.
      if (passType != 2 || i + 1 == sections.size()) ExpectPointNear(points.back(), last, kT, "section end");
      double lowest = 1e9;
      for (const POINT3_t& p : points) lowest = std::min(lowest, p.z);
      EXPECT_NEAR(lowest, bottomTip, 2 * kT);
      if (passType == 2 && i + 1 < sections.size()) {
        // The link to the next section: flags 8 and the next start.
        const TRACEVERTEX_t* end = static_cast<TRACEVERTEX_t*>(BsListPrev(sections[i]->first)->data);
        // The vertex ring is circular, so the node before the first is the last one.
        EXPECT_EQ(end->flags, TRACEVTX_HOLD_LINE);
        ExpectPointNear(TraceVertexPoint(end), TracePositions(sections[i + 1]).front(), 1e-9, "link end");
      }
    }
    EXPECT_FALSE(::testing::Test::HasFailure()) << "pass type " << passType;
  }
  TRACEGROUP_t* made = nullptr;
  EXPECT_EQ(TafValleyCrossPasses(nullptr, reference_.get(), 0, 1.0, 0.0, valleys.get(), rig_.Context(),
                                 rig_.Positions(), 0.0, &made),
            ERR_BAD_ARGUMENT);
}

// The toolpath mesh: sections first to last along the valley, dense on
// the walls at the spacing.
TEST_F(TafValleyOnAGroove, ToolpathMeshSectionsInValleyOrder) {
  TraceListPtr valleys(TraceListFromTraces({Valley(-10, 10, 4)}));
  TRACEGROUP_t* made = nullptr;
  // The 2.0 is the argument refused below when it is 0. Over the valley's length of 20 the test
  // asks for at least ten sections.
  ASSERT_EQ(TafValleyToolpathMesh(nullptr, reference_.get(), 2.0, 0.0, valleys.get(), rig_.Context(),
                                  rig_.Positions(), 0.5, 0, &made),
            0);
  GroupsHolder groups(made);
  ASSERT_NE(made, nullptr);
  const std::vector<TRACE_t*> sections = TraceListTraces(made->traces);
  ASSERT_GE(sections.size(), 10u);
  double y = -1e9;
  for (TRACE_t* section : sections) {
    const std::vector<POINT3_t> points = TracePositions(section);
    // Sections may not go back along the valley. The start value of -1e9 lets the first one pass,
    // and after the loop y holds the place of the last section, which has to be the valley's end
    // at 10.
    EXPECT_GT(points.front().y, y - 1e-9);
    y = points.front().y;
    for (size_t i = 1; i < points.size(); ++i) EXPECT_LE(MathDistance(points[i - 1], points[i]), 6 * 0.5 + 1e-9);
  }
  EXPECT_NEAR(y, 10, 1e-6);
  EXPECT_EQ(TafValleyToolpathMesh(nullptr, reference_.get(), 0.0, 0.0, valleys.get(), rig_.Context(),
                                  rig_.Positions(), 0.5, 0, &made),
            ERR_BAD_ARGUMENT);
  // Null valleys are no error, but the output is cleared. The mesh made above is not lost when
  // that pointer is overwritten, since groups already owns it.
  EXPECT_EQ(TafValleyToolpathMesh(nullptr, reference_.get(), 2.0, 0.0, nullptr, rig_.Context(), rig_.Positions(),
                                  0.5, 0, &made),
            0);
  EXPECT_EQ(made, nullptr);
}

// The probe: a path that never reaches the mid height gives 0, and the
// callbacks fall back to the midpoint.
TEST_F(TafValleyOnAGroove, MidHeightCrossingAndItsFallback) {
  TAFPROBECTX_t probe{kT, 1.0, {}, {}, rig_.Positions(), rig_.Projector()};
  const POINT3_t a{-10, 0, 0}, b{10, 0, 0};
  // The mid height is the mean of the two z values, here 50. The walls are only 5.8 high at x =
  // -10 and 10, so the path of the tool does not reach it.
  probe.segmentStart = {0, 0, 40};
  probe.segmentEnd = {0, 0, 60};
  TRACEVERTEX_t vertex{};
  EXPECT_EQ(TafMidHeightCrossing(&probe, &a, &b, &vertex), 0);
  // The callback returns 1 even without a crossing and uses the middle of a and b, so its result
  // does not tell whether the height was reached.
  EXPECT_EQ(TafProbeCrossingPoint(&probe, &a, &b, &vertex), 1);
  ExpectPointNear(TraceVertexPoint(&vertex), {0, 0, 0}, 1e-12);
  // Mid height 2: the path from -10 comes down through it on the left wall.
  probe.segmentStart = {0, 0, 1};
  probe.segmentEnd = {0, 0, 3};
  ASSERT_EQ(TafMidHeightCrossing(&probe, &a, &b, &vertex), 1);
  EXPECT_EQ(vertex.z, 2);
  EXPECT_LT(vertex.x, 0);
  // On a wall the tip is at |x| tan 30 + 0.464, which reaches 2 at x = -2.66. The height is met
  // exactly, while x may be off by 0.2 because the path between a and b is sampled.
  EXPECT_NEAR(vertex.x, -(2 - (3 / std::sqrt(0.75) - 3)) / kSlope, 0.2);
  // The probe moves only x and y.
  TRACEVERTEX_t moved{};
  TraceVertexSetPoint(&moved, {-10, 0, 7});
  const POINT3_t along{1, 0, 0};
  // The vertex starts at height 7, far from the tips on the walls, so an unchanged z together with
  // a changed x shows that the crossing's height is dropped.
  EXPECT_EQ(TafProbeAlong(20, &moved, &along, &probe, TafProbeCrossingPoint), 1);
  EXPECT_EQ(moved.z, 7);
  EXPECT_NE(moved.x, -10);
}

// The probed side tips: along the groove's walls at the tips touching the
// side contacts.
TEST_F(TafValleyOnAGroove, SideTipTracesAlongTheWalls) {
  TracePtr valley(Valley(-10, 10, 4));
  TRACELISTNODE_t* made = nullptr;
  ASSERT_EQ(TafSideTipTracesProbed(1.0, valley.get(), rig_.Context(), 5.0, &made), 0);
  TraceListPtr sides(made);
  const std::vector<TRACE_t*> traces = TraceListTraces(made);
  ASSERT_EQ(traces.size(), 2u);
  const double wallTip = 2.5 * kSlope + 3 * std::sqrt(0.75) - 3;
  for (size_t k = 0; k < 2; ++k) {
    const std::vector<POINT3_t> points = TracePositions(traces[k]);
    ASSERT_GE(points.size(), 2u);
    for (const POINT3_t& p : points) {
      // The first trace belongs to side A, whose contact at x = 2.5 puts the ball's tip at x = 1;
      // the second mirrors it at -1.
      EXPECT_NEAR(p.x, k == 0 ? 1.0 : -1.0, 1e-6);
      EXPECT_NEAR(p.z, wallTip, 1e-6);
    }
    // Both traces run the same way along the valley, unlike the pair from TafSideTipTraces, whose
    // second trace runs backwards. With a step of 5 they begin one step in, at y = -5, and reach
    // the valley's end at 10.
    EXPECT_NEAR(points.front().y, -5, 1e-6);
    EXPECT_NEAR(points.back().y, 10, 1e-6);
  }
  EXPECT_EQ(TafSideTipTracesProbed(1.0, nullptr, rig_.Context(), 5.0, &made), 0);
  EXPECT_EQ(made, nullptr);
  EXPECT_EQ(TafSideTipTracesProbed(1.0, valley.get(), rig_.Context(), 0.0, &made), ERR_BAD_ARGUMENT);
}
