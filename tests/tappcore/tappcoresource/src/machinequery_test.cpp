/*
 * Tests the queries that turn a wanted tool axis into one or two rotary angles, and the rules that
 * choose between the two solutions of a two-axis machine. The last angles stored in the machine
 * link one query to the next: a query picks the solution nearest to them, falls back if a range
 * rules it out, stores the result and counts angles out of range. Tests therefore set the last
 * angles first where the answer depends on them, with MACHINE_NO_ANGLE for none known. Many
 * answers are checked by running the angles forward again and comparing tool axes.
 */
#include "machinequery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "error.h"
#include "error_recorder.h"
#include "machine_fixture.h"
#include "matrix.h"

namespace {

constexpr double kPi = M_PI;
constexpr double kTwoPi = 2.0 * M_PI;
// Angles passed to and from the queries are in radians, while the range limits rotary1Min and
// rotary1Max are in degrees.
constexpr double kDeg = M_PI / 180.0;
constexpr POINT3_t kX{1, 0, 0}, kY{0, 1, 0}, kZ{0, 0, 1};
const FRAME_t kIdentity{{0, 0, 0}, kX, kY, kZ};

// Gives a frame at the origin whose Z is toolAxis. Mat3FromZAxis settles where X and Y point, and
// turnAboutAxis (radians) then turns both about Z, which leaves the tool axis as it was.
FRAME_t ToolFrameFor(const POINT3_t& toolAxis, double turnAboutAxis = 0.0) {
  MATRIX3_t axes;
  EXPECT_GE(Mat3FromZAxis(&toolAxis, &axes), 0);
  FRAME_t frame{};
  Mat3GetRows(&axes, &frame.xAxis, &frame.yAxis, &frame.zAxis);
  frame.xAxis = TurnVector(frame.zAxis, turnAboutAxis, frame.xAxis);
  frame.yAxis = TurnVector(frame.zAxis, turnAboutAxis, frame.yAxis);
  return frame;
}

// The orthogonal head-head's tool axis for a turn about Z and a tilt about X.
POINT3_t HeadHeadAxis(double turn, double tilt) { return TurnVector(kZ, turn, TurnVector(kX, tilt, kZ)); }

TEST(MachineQuery, LastAnglesAndTheOutOfRangeCount) {
  MachinePtr m = MakeMachine(MACHINE_ONE_ROTARY, ROTARY_TABLE, kX, kY);
  m->angleMode1 = ANGLE_MODE_0_360;
  // A nonzero start makes it visible that unknown angles reset the count.
  m->outOfRangeCount = 3;
  MachineSetLastAngles(m.get(), MACHINE_NO_ANGLE, MACHINE_NO_ANGLE);
  EXPECT_EQ(m->outOfRangeCount, 0);
  // 7.0 is more than a full turn (about 6.283), so it falls outside the 0 to 360 mode.
  MachineSetLastAngles(m.get(), 7.0, 7.0);  // axis 2 is not counted on type 1
  EXPECT_EQ(m->outOfRangeCount, 1);
  // An angle within its limits neither adds to the count nor clears it.
  MachineSetLastAngles(m.get(), 1.0, 0.0);
  EXPECT_EQ(m->outOfRangeCount, 1);
  double a1 = 0, a2 = 0;
  MachineGetLastAngles(m.get(), &a1, &a2);
  EXPECT_EQ(a1, 1.0);
  EXPECT_EQ(a2, 0.0);
  m->machineType = MACHINE_TWO_ROTARY;
  m->angleMode2 = ANGLE_MODE_180;
  // Both axes count now: 7.0 exceeds a full turn and 4.0 exceeds the half turn (about 3.142) of
  // the 180 mode, so 1 becomes 3.
  MachineSetLastAngles(m.get(), 7.0, 4.0);
  EXPECT_EQ(m->outOfRangeCount, 3);
  // Clearing one axis alone is enough to reset the shared count.
  MachineSetLastAngle2(m.get(), MACHINE_NO_ANGLE);
  EXPECT_EQ(m->outOfRangeCount, 0);
  m->machineType = MACHINE_NO_ROTARY;
  // Without a rotary axis the angle is still stored but no longer counted.
  MachineSetLastAngle1(m.get(), 70.0);
  EXPECT_EQ(m->outOfRangeCount, 0);
  EXPECT_EQ(m->lastAngle1, 70.0);

  a1 = a2 = 5.0;
  // A null machine reads as zero angles; the 5.0 set before shows that both outputs are written.
  MachineGetLastAngles(nullptr, &a1, &a2);
  EXPECT_EQ(a1, 0.0);
  EXPECT_EQ(a2, 0.0);
  // These two calls have no result to check: a null output pointer and a null machine must simply
  // be accepted.
  MachineGetLastAngles(m.get(), nullptr, &a2);
  MachineSetLastAngles(nullptr, 1.0, 1.0);
}

TEST(MachineQuery, NearestSolution) {
  struct Case {
    double last1, last2;
    double axis1[2], axis2[2];
    int32_t expected;
  };
  // Solution 1 has to be clearly nearer to win; ties go to solution 0. In the fifth row it lies
  // 0.5 away on each axis against 1.0, so it is chosen. In the third both axis 1 angles lie 0.5
  // from 1.0, which is a tie.
  const Case cases[] = {
      {0.2, 1.0, {0.2, 3.0}, {2.0, 1.1}, 0},   // solution 0 keeps axis 1 where it was
      {6.2, 0.0, {0.05, 3.0}, {0.0, 0.0}, 0},  // 0.133 across 2pi beats 3.2
      {1.0, 1.0, {1.5, 0.5}, {1.0, 1.0}, 0},   // axis 2 keeps its angle in both: tie
      {1.0, 1.0, {1.5, 1.2}, {1.0, 1.0}, 1},   // axis 2 in both: axis 1 decides
      {0.0, 0.0, {1.0, 0.5}, {1.0, 0.5}, 1},
      {0.0, 0.0, {1.0, 1.0 - 5e-7}, {1.0, 1.0}, 0},  // not shorter by more than 1e-6
      {0.0, 0.0, {-0.3, 0.5}, {0.0, 3.0}, 0},        // compared on the circle
  };
  for (const Case& c : cases) {
    // Starts at 9, which is no valid choice, so a call that writes nothing fails the check.
    int32_t chosen = 9;
    MachineChooseNearestSolution(nullptr, c.last1, c.last2, c.axis1, c.axis2, &chosen);
    EXPECT_EQ(chosen, c.expected) << c.last1 << " " << c.last2 << " " << c.axis1[0] << " " << c.axis1[1];
  }
}

// With the tool along the turntable's own axis, each turn of the table gives the same tool
// direction. The solver's angle is then arbitrary, and keeping the last one avoids a needless
// move.
TEST(MachineQuery, VerticalToolOnATurntableKeepsItsTurn) {
  MachinePtr m = MakeMachine(MACHINE_TWO_ROTARY, ROTARY_TABLE_HEAD, kZ, kX);
  MachineSetLastAngles(m.get(), 1.2, 0.4);
  POINT3_t axis = kZ, position{0, 0, 0};
  double axis1[2], axis2[2];
  int32_t fail[2] = {9, 9};
  ASSERT_EQ(MachineGetTwoAxisAngles(m.get(), &axis, &kIdentity, axis1, axis2, 0.0, &position, fail), 0);
  EXPECT_EQ(m->lastAngle1, 1.2);
  EXPECT_NEAR(m->lastAngle2, 0.0, 1e-14);
  // The kept angle is written into both solutions, so it holds whichever is chosen.
  EXPECT_EQ(axis1[1], 1.2);
  EXPECT_EQ(fail[0], 0);
  EXPECT_EQ(fail[1], 0);

  // Without known last angles there is nothing to keep.
  double a1[2] = {0, 0}, a2[2] = {0, 0};
  int32_t chosen = 9;
  // With axis 1 unknown the arrays stay as they are and solution 0 is taken.
  MachineChooseNearestRotarySolution(m.get(), MACHINE_NO_ANGLE, 0.4, a1, a2, &chosen);
  EXPECT_EQ(chosen, 0);
  EXPECT_EQ(a1[0], 0.0);
  // A vertical axis 2 keeps its angle when axis 1 is not vertical.
  MachinePtr second = MakeMachine(MACHINE_TWO_ROTARY, ROTARY_TABLE_HEAD, kX, {0, 0, -1});
  // Axis 2 points along -Z, which counts as vertical too. Only its angles are replaced by the last
  // 0.9; axis 1 keeps the 0 it came with.
  MachineChooseNearestRotarySolution(second.get(), 0.3, 0.9, a1, a2, &chosen);
  EXPECT_EQ(a1[0], 0.0);
  EXPECT_EQ(a2[0], 0.9);
  EXPECT_EQ(a2[1], 0.9);
}

// A head-head reaches one tool axis in two ways: turn and tilt, or half a turn further with the
// tilt reversed. Here these are (20, 30) and (200, 330) degrees.
TEST(MachineQuery, RangeFallBackTakesTheSolutionThatFits) {
  MachinePtr m = MakeMachine(MACHINE_TWO_ROTARY, ROTARY_HEAD_HEAD, kZ, kX);
  m->angleMode1 = ANGLE_MODE_RANGE;
  m->rotary1Min = 0;
  m->rotary1Max = 90;
  // The last angles lie at the second solution (200, 330 degrees), whose axis
  // 1 angle the range cannot take; the first (20, 30 degrees) fits.
  MachineSetLastAngles(m.get(), 200 * kDeg, 330 * kDeg);
  POINT3_t axis = HeadHeadAxis(20 * kDeg, 30 * kDeg), position{0, 0, 0};
  double axis1[2], axis2[2];
  int32_t fail[2] = {9, 9};
  ASSERT_EQ(MachineGetTwoAxisAngles(m.get(), &axis, &kIdentity, axis1, axis2, 0.0, &position, fail), 0);
  EXPECT_NEAR(m->lastAngle1, 20 * kDeg, 1e-12);
  EXPECT_EQ(fail[0], 0);
  EXPECT_EQ(fail[1], 0);
  EXPECT_LE(Distance(ForwardToolAxis(*m, m->lastAngle1, m->lastAngle2), axis), 1e-12);

  // When neither fits, the flags tell and the nearest stays.
  m->rotary1Max = 10;
  MachineSetLastAngles(m.get(), 200 * kDeg, 330 * kDeg);
  // Cleared after the setter, which itself counts angles out of range, so that the 1 expected
  // below comes from the query alone.
  m->outOfRangeCount = 0;
  ASSERT_EQ(MachineGetTwoAxisAngles(m.get(), &axis, &kIdentity, axis1, axis2, 0.0, &position, fail), 0);
  EXPECT_EQ(fail[0], 1);
  // The angle is kept at 200 degrees and not clipped to the limit, since a clipped angle would
  // point the tool elsewhere.
  EXPECT_NEAR(m->lastAngle1, 200 * kDeg, 1e-12);
  EXPECT_EQ(m->outOfRangeCount, 1);
}

// Both solutions give the same tool axis but opposite X directions of the tool, so the frame's X
// axis can decide between them where the tool axis cannot.
TEST(MachineQuery, ChooseByFrameKeepsTheToolsXDirection) {
  MachinePtr m = MakeMachine(MACHINE_TWO_ROTARY, ROTARY_HEAD_HEAD, kZ, kX);
  const POINT3_t t = HeadHeadAxis(20 * kDeg, 30 * kDeg);
  const double axis1[2] = {20 * kDeg, 200 * kDeg};
  const double axis2[2] = {30 * kDeg, 330 * kDeg};
  // The frame that solution 0 produces: X turned by 20 degrees, Y also tilted by 30.
  const FRAME_t straight{
      {0, 0, 0}, TurnVector(kZ, 20 * kDeg, kX), TurnVector(kZ, 20 * kDeg, TurnVector(kX, 30 * kDeg, kY)), t};
  // Negating both X and Y is a half turn about the tool axis. The frame stays right-handed and
  // matches solution 1, whose X lies at 200 degrees.
  const FRAME_t reversed{{0, 0, 0},
                         {-straight.xAxis.x, -straight.xAxis.y, -straight.xAxis.z},
                         {-straight.yAxis.x, -straight.yAxis.y, -straight.yAxis.z},
                         t};
  int32_t chosen = 9;
  MachineChooseByFrame(&straight, m.get(), axis1, axis2, &chosen);
  EXPECT_EQ(chosen, 0);
  MachineChooseByFrame(&reversed, m.get(), axis1, axis2, &chosen);
  EXPECT_EQ(chosen, 1);
  // Under this configuration the frame that gave 1 a moment ago gives 0.
  m->rotaryConfiguration = ROTARY_TABLE_HEAD_KEEP;
  MachineChooseByFrame(&reversed, m.get(), axis1, axis2, &chosen);
  EXPECT_EQ(chosen, 0);
}

TEST(MachineQuery, ChooseRotarySolutionReportsTheFirstChoicesFlags) {
  MachinePtr m = MakeMachine(MACHINE_TWO_ROTARY, ROTARY_HEAD_HEAD, kZ, kX);
  m->angleMode1 = ANGLE_MODE_RANGE;
  m->rotary1Min = 0;
  m->rotary1Max = 90;
  const POINT3_t t = HeadHeadAxis(20 * kDeg, 30 * kDeg);
  const FRAME_t reversed = ToolFrameFor(t, kPi);
  // The tool frame turned a half turn favours solution 1 (200 degrees).
  const FRAME_t favoured{
      {0, 0, 0}, TurnVector(kZ, 200 * kDeg, kX), TurnVector(kZ, 200 * kDeg, TurnVector(kX, -30 * kDeg, kY)), t};
  double axis1[2] = {20 * kDeg, 200 * kDeg};
  double axis2[2] = {30 * kDeg, 330 * kDeg};
  int32_t chosen = 9, fail1 = 9, fail2 = 9;
  // The frame favours solution 1, but 200 degrees is outside 0 to 90, so solution 0 is returned.
  // The flags still describe the first choice: a caller sees fail1 set although the solution
  // handed back fits.
  ASSERT_EQ(MachineChooseRotarySolution(&favoured, m.get(), axis1, axis2, &chosen, &fail1, &fail2), 0);
  EXPECT_EQ(chosen, 0);
  EXPECT_EQ(fail1, 1);
  EXPECT_EQ(fail2, 0);
  EXPECT_NEAR(axis1[0], 20 * kDeg, 1e-15);
  // The two flag pointers may be null when the caller does not need them.
  ASSERT_EQ(MachineChooseRotarySolution(&reversed, m.get(), axis1, axis2, &chosen, nullptr, nullptr), 0);
  ScopedErrorRecorder errors;
  EXPECT_EQ(MachineChooseRotarySolution(nullptr, m.get(), axis1, axis2, &chosen, nullptr, nullptr), -9);
  EXPECT_EQ(errors.Codes(), std::vector<int32_t>{-9});
}

TEST(MachineQuery, RotaryAnglesAreWrappedByTheModes) {
  MachinePtr m = MakeMachine(MACHINE_TWO_ROTARY, ROTARY_HEAD_HEAD, kZ, kX);
  // The 180 mode brings 200 degrees to -160. Axis 2 is free, so its second solution stays at 330
  // instead of becoming -30.
  m->angleMode1 = ANGLE_MODE_180;
  m->angleMode2 = ANGLE_MODE_FREE;
  const FRAME_t frame = ToolFrameFor(HeadHeadAxis(200 * kDeg, 30 * kDeg));
  int32_t k1 = 9, k2 = 9;
  double axis1[2], axis2[2];
  ASSERT_EQ(MachineGetRotaryAngles(&frame, m.get(), &k1, &k2, axis1, axis2), 0);
  EXPECT_EQ(k1, 2);
  EXPECT_EQ(k2, 0);
  EXPECT_NEAR(axis1[0], -160 * kDeg, 1e-12);
  EXPECT_NEAR(axis1[1], 20 * kDeg, 1e-12);
  EXPECT_NEAR(axis2[1], 330 * kDeg, 1e-12);

  // A configuration the solver does not know. Only the last posted code is checked, so others may
  // come before it.
  m->rotaryConfiguration = 4;
  ScopedErrorRecorder errors;
  EXPECT_EQ(MachineGetRotaryAngles(&frame, m.get(), &k1, &k2, axis1, axis2), -1);
  ASSERT_FALSE(errors.Codes().empty());
  EXPECT_EQ(errors.Codes().back(), -1);
}

// One machine for the path tests. The name only labels failures; the other fields go to
// MakeMachine in this order.
struct PathMachine {
  const char* name;
  int32_t configuration;
  POINT3_t d1, d2;
  double nutation;
};

const PathMachine kPathMachines[] = {
    {"head-head", ROTARY_HEAD_HEAD, kZ, kX, 0.0},
    {"nutating", ROTARY_HEAD_HEAD, kZ, kY, 45.0},
    {"table X, turntable", ROTARY_TABLE_TABLE, kX, kZ, 0.0},
    {"tables Y then X", ROTARY_TABLE_TABLE, kY, kX, 0.0},
    {"turntable under an X head", ROTARY_TABLE_HEAD, kZ, kX, 0.0},
    {"X table under a Y head", ROTARY_TABLE_HEAD, kX, kY, 0.0},
};

// A smooth tool-axis path: a random walk on the sphere in small steps, kept
// between minZ and maxZ, away from the machines' singular directions.
std::vector<POINT3_t> SmoothPath(uint64_t seed, int count, double minZ, double maxZ) {
  // The seed is fixed, so within one build each machine walks the same path and a failure can be
  // repeated.
  std::mt19937_64 random(seed);
  std::normal_distribution<double> wobble(0.0, 0.02);
  std::vector<POINT3_t> path;
  POINT3_t t{0.3, -0.2, 0.93};
  for (int i = 0; i < count; ++i) {
    POINT3_t next{t.x + wobble(random), t.y + wobble(random), t.z + wobble(random)};
    double length = std::sqrt(next.x * next.x + next.y * next.y + next.z * next.z);
    next = {next.x / length, next.y / length, next.z / length};
    // Values past a limit are mirrored, not clipped: with minZ 0.3, 0.28 becomes 0.32. The walk so
    // turns back instead of sliding along the limit. Mirroring changes the vector's length, hence
    // the second normalising below.
    if (next.z < minZ) next.z = 2 * minZ - next.z;
    if (next.z > maxZ) next.z = 2 * maxZ - next.z;
    length = std::sqrt(next.x * next.x + next.y * next.y + next.z * next.z);
    t = {next.x / length, next.y / length, next.z / length};
    path.push_back(t);
  }
  return path;
}

// Great circles that pass just beside the vertical, where a head or a
// turntable must change over to the other solution to stay continuous. The
// tilts on either side differ by more than 0.001: within it the nearest rule
// keeps solution 0 because its tilt equals the last one.
std::vector<POINT3_t> PoleCrossings() {
  std::vector<POINT3_t> path;
  for (const double heading : {0.3, 1.9, 4.0}) {
    for (int k = 0; k < 100; ++k) {
      // The extra 0.003 keeps the path off the pole itself: the nearest samples are -0.007 (k =
      // 49) and 0.003 (k = 50). Their tilts of 0.007 and 0.003 differ by 0.004, which is above the
      // 0.001 named above.
      const double s = -0.5 + 0.01 * k + 0.003;
      // A negative s gives the opposite heading, so the path runs straight over the pole and the
      // heading flips by half a turn there.
      path.push_back({std::sin(s) * std::cos(heading), std::sin(s) * std::sin(heading), std::cos(s)});
    }
  }
  return path;
}

// Runs the two-axis query along the path; checks each answer by forward
// kinematics and returns the largest change of an angle between positions.
double LargestStep(const PathMachine& pm, const std::vector<POINT3_t>& path) {
  MachinePtr m = MakeMachine(MACHINE_TWO_ROTARY, pm.configuration, pm.d1, pm.d2, pm.nutation);
  // The first position has no history to follow; from then on each query starts from the angles
  // the one before it stored.
  MachineSetLastAngles(m.get(), MACHINE_NO_ANGLE, MACHINE_NO_ANGLE);
  double previous1 = 0.0, previous2 = 0.0, largest = 0.0;
  for (size_t i = 0; i < path.size(); ++i) {
    // The query receives these by pointer and may rewrite them, so it works on copies and the
    // check compares against path[i].
    POINT3_t axis = path[i], position{1, 2, 3};
    double axis1[2], axis2[2];
    int32_t fail[2];
    EXPECT_EQ(MachineGetTwoAxisAngles(m.get(), &axis, &kIdentity, axis1, axis2, 0.0, &position, fail), 0);
    // Angles within 1e-6 of a quarter turn are snapped onto it.
    EXPECT_LE(Distance(ForwardToolAxis(*m, m->lastAngle1, m->lastAngle2), path[i]), 1e-6) << pm.name << " at " << i;
    // A new pass (a jump back to its start) is not a step.
    if (i > 0 && Distance(path[i], path[i - 1]) < 0.1) {
      largest = std::max({largest, std::fabs(m->lastAngle1 - previous1), std::fabs(m->lastAngle2 - previous2)});
    }
    // Updated after a jump as well, so the first step of a new pass is measured from that pass's
    // own start.
    previous1 = m->lastAngle1;
    previous2 = m->lastAngle2;
  }
  EXPECT_EQ(m->outOfRangeCount, 0) << pm.name;
  return largest;
}

TEST(MachineQuery, TwoAxisQueryAlongASmoothPathNeverJumps) {
  // The bound of 0.5 separates two cases. At 0.3 rad from a singular direction a step of 0.035 can
  // turn an axis by about 0.035 / 0.3, or 0.12 rad, while changing solution needlessly would turn
  // it by about 3.14.
  for (const PathMachine& pm : kPathMachines) {
    // Steps of about 0.035 rad at least 0.3 rad from the singular directions.
    EXPECT_LT(LargestStep(pm, SmoothPath(99, 3000, 0.3, 0.95)), 0.5) << pm.name;
  }
}

TEST(MachineQuery, TwoAxisQueryChangesSolutionBesideTheVertical) {
  // At the pole the heading flips, so a head must either turn by about 3.14 or change solution and
  // let the tilt run on through zero. Only the second stays below the bound.
  for (const PathMachine& pm : kPathMachines) {
    // Steps of 0.01 rad; staying with one solution would turn by half a turn.
    EXPECT_LT(LargestStep(pm, PoleCrossings()), 0.1) << pm.name;
  }
}

TEST(MachineQuery, QueriesMapToMachineCoordinatesWhenAsked) {
  MachinePtr m = MakeMachine(MACHINE_TWO_ROTARY, ROTARY_TABLE_TABLE, kX, kZ);
  // With this set the query overwrites axis and position with their machine coordinates.
  m->machineCoordinates = 1;
  m->rotary1Centre = {0, 0, -50};
  MachineSetLastAngles(m.get(), MACHINE_NO_ANGLE, MACHINE_NO_ANGLE);
  POINT3_t axis{0.6, 0, 0.8}, position{10, 0, 0};
  double axis1[2], axis2[2];
  int32_t fail[2];
  ASSERT_EQ(MachineGetTwoAxisAngles(m.get(), &axis, &kIdentity, axis1, axis2, 0.0, &position, fail), 0);
  // The tables bring the tool axis onto the machine Z axis.
  EXPECT_LE(Distance(axis, kZ), 1e-12);
  // A turn about a centre keeps the distance to it, here the root of 10² + 50², about 51. This
  // checks the position without fixing which way the tables turn.
  EXPECT_NEAR(Distance(position, {0, 0, -50}), Distance({10, 0, 0}, {0, 0, -50}), 1e-9);
}

TEST(MachineQuery, OneAxisQuery) {
  MachinePtr m = MakeMachine(MACHINE_ONE_ROTARY, ROTARY_TABLE, kX, kY);
  m->angleMode1 = ANGLE_MODE_FREE;
  MachineSetLastAngles(m.get(), 6.2, 0.0);
  // The table angle 0.1 continues from 6.2 instead of jumping back a turn.
  POINT3_t axis = ForwardToolAxis(*m, 0.1, 0.0), position{0, 10, 0};
  double angle = 0;
  int32_t fail = 9;
  ASSERT_EQ(MachineGetOneAxisAngle(m.get(), &axis, &kIdentity, &angle, 0.0, &position, &fail), 0);
  // In free mode the angle may pass a full turn: 6.383 lies 0.183 from the last 6.2, while 0.1
  // lies 6.1 away.
  EXPECT_NEAR(angle, 0.1 + kTwoPi, 1e-12);
  EXPECT_EQ(m->lastAngle1, angle);
  EXPECT_EQ(m->lastAngle2, 0.0);
  EXPECT_EQ(fail, 0);
  double aligned = 0;
  // The aligned solver also continues from the last angle, which the query has just set, so both
  // agree.
  ASSERT_EQ(MachineSolveOneAxisAligned(m.get(), &axis, &kIdentity, &aligned), 0);
  EXPECT_NEAR(aligned, angle, 1e-12);

  // A range it cannot reach: flagged, kept, counted; machine coordinates on.
  m->angleMode1 = ANGLE_MODE_RANGE;
  // The range is in degrees and 0.5 rad is about 29 degrees, well below its start. The last angle
  // is cleared next so that 0.5 is not moved by a full turn.
  m->rotary1Min = 90;
  m->rotary1Max = 180;
  m->machineCoordinates = 1;
  MachineSetLastAngles(m.get(), MACHINE_NO_ANGLE, 0.0);
  axis = ForwardToolAxis(*m, 0.5, 0.0);
  position = {0, 10, 0};
  ASSERT_EQ(MachineGetOneAxisAngle(m.get(), &axis, &kIdentity, &angle, 0.0, &position, &fail), 0);
  EXPECT_EQ(fail, 1);
  EXPECT_NEAR(angle, 0.5, 1e-12);
  EXPECT_EQ(m->outOfRangeCount, 1);
  EXPECT_LE(Distance(axis, kZ), 1e-12);
  // The position is carried along by the same table turn that brings the tool axis onto Z, even
  // though the angle is out of range.
  EXPECT_LE(Distance(position, TurnVector(kX, 0.5, {0, 10, 0})), 1e-12);
}

TEST(MachineQuery, ToolAxisOfAPairOfAngles) {
  MachinePtr m = MakeMachine(MACHINE_TWO_ROTARY, ROTARY_HEAD_HEAD, kZ, kX);
  m->machineFrame.axes = MATRIX3_t{{0, 1, 0, 0, 0, 1, 1, 0, 0}};
  // Its axes are those of the machine frame, so the machine's Z reads as Z here. The origin (5, 5,
  // 5) must have no effect, since a direction is turned but not shifted.
  const FRAME_t part{{5, 5, 5}, kY, kZ, kX};
  POINT3_t axis{};
  ASSERT_EQ(MachineGetToolAxis(m.get(), &part, 0.0, 0.0, &axis), 0);
  // The machine Z axis is world X, which is the part frame's Z axis.
  EXPECT_LE(Distance(axis, kZ), 1e-15);

  // On a head-head in identity frames the tool axis is the solved one.
  m->machineFrame.axes = MATRIX3_t{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
  const POINT3_t t = HeadHeadAxis(1.1, 0.7);
  ASSERT_EQ(MachineGetToolAxis(m.get(), &kIdentity, 1.1, 0.7, &axis), 0);
  EXPECT_LE(Distance(axis, t), 1e-12);
  // The second angle, 0.7, is now ignored, and a turn about Z leaves the vertical tool axis in
  // place.
  m->machineType = MACHINE_ONE_ROTARY;
  ASSERT_EQ(MachineGetToolAxis(m.get(), &kIdentity, kPi / 2, 0.7, &axis), 0);
  EXPECT_LE(Distance(axis, kZ), 1e-12);  // about the vertical axis 1 only
  m->machineType = MACHINE_HORIZONTAL_FRAME;
  // This type has no rotary angles to apply: the call returns 3 instead of 0 and still writes an
  // exact Z axis.
  EXPECT_EQ(MachineGetToolAxis(m.get(), &kIdentity, 1.0, 1.0, &axis), 3);
  EXPECT_LE(Distance(axis, kZ), 0.0);
  ScopedErrorRecorder errors;
  EXPECT_EQ(MachineGetToolAxis(nullptr, &kIdentity, 1.0, 1.0, &axis), -9);
}

TEST(MachineQuery, AlignedSolverLeavesTheLastAngles) {
  MachinePtr m = MakeMachine(MACHINE_TWO_ROTARY, ROTARY_HEAD_HEAD, kZ, kX);
  MachineSetLastAngles(m.get(), 6.0, 0.2);
  const POINT3_t t = HeadHeadAxis(0.1, 0.3);
  double axis1[2], axis2[2];
  ASSERT_EQ(MachineSolveTwoAxisAligned(m.get(), &t, &kIdentity, axis1, axis2), 0);
  // Near 6.0 the solution 0.1 is moved up a full turn to 6.383, which is 0.383 away instead of
  // 5.9. The tilt of 0.3 is already near 0.2 and stays.
  EXPECT_NEAR(axis1[0], 0.1 + kTwoPi, 1e-12);
  EXPECT_NEAR(axis2[0], 0.3, 1e-12);
  // Unlike MachineGetTwoAxisAngles, this solver only reads the last angles, so it can be called
  // without affecting the next query.
  EXPECT_EQ(m->lastAngle1, 6.0);
  EXPECT_EQ(m->lastAngle2, 0.2);
}

}  // namespace

namespace {

TEST(MachineQuery, ToolAxesWithoutADirectionAreRefusedAndPostNothing) {
  const double nan = std::nan("");
  // A zero vector, a NaN, an infinity and a vector too short to give a direction.
  const POINT3_t bad[] = {{0, 0, 0}, {nan, 0, 1}, {0, INFINITY, 1}, {1e-9, 0, 0}};
  for (const POINT3_t& given : bad) {
    MachinePtr m = MakeMachine(MACHINE_TWO_ROTARY, ROTARY_TABLE_TABLE, kX, kY);
    MachineSetLastAngles(m.get(), 0.5, 0.25);
    POINT3_t axis = given, position{1, 2, 3};
    // The outputs start with marker values, so the checks show that a refused query returns before
    // it writes a result or changes the last angles.
    double axis1[2] = {7, 7}, axis2[2] = {7, 7};
    int32_t fail[2] = {5, 5};
    ScopedErrorRecorder errors;
    EXPECT_EQ(MachineGetTwoAxisAngles(m.get(), &axis, &kIdentity, axis1, axis2, 0.0, &position, fail),
              ERR_BAD_ARGUMENT);
    EXPECT_EQ(m->lastAngle1, 0.5);
    EXPECT_EQ(m->lastAngle2, 0.25);
    EXPECT_EQ(axis1[0], 7.0);
    EXPECT_EQ(fail[0], 5);
    EXPECT_EQ(position.x, 1.0);
    MachinePtr one = MakeMachine(MACHINE_ONE_ROTARY, ROTARY_TABLE, kX, kY);
    MachineSetLastAngles(one.get(), 0.5, 0.0);
    double angle = 9.0;
    int32_t failed = 5;
    EXPECT_EQ(MachineGetOneAxisAngle(one.get(), &axis, &kIdentity, &angle, 0.0, &position, &failed), ERR_BAD_ARGUMENT);
    EXPECT_EQ(one->lastAngle1, 0.5);
    EXPECT_EQ(failed, 5);
  }
}

TEST(MachineQuery, UnsupportedArrangementsPassTheSolversCodeOn) {
  // Two horizontal table axes other than X and Y.
  MachinePtr m = MakeMachine(MACHINE_TWO_ROTARY, ROTARY_TABLE_TABLE, kX, {0.6, 0.8, 0});
  MachineSetLastAngles(m.get(), 0.5, 0.25);
  POINT3_t axis{0, 0.6, 0.8}, position{1, 2, 3};
  double axis1[2] = {7, 7}, axis2[2] = {7, 7};
  int32_t fail[2] = {0, 0};
  ScopedErrorRecorder errors;
  EXPECT_EQ(MachineGetTwoAxisAngles(m.get(), &axis, &kIdentity, axis1, axis2, 0.0, &position, fail), ERR_FAILED);
  // The solver's failure must be passed on before anything is stored, so the next query still
  // starts from the last good angles.
  EXPECT_EQ(m->lastAngle1, 0.5);
  EXPECT_EQ(axis1[1], 7.0);
  double aligned1[2], aligned2[2];
  EXPECT_EQ(MachineSolveTwoAxisAligned(m.get(), &axis, &kIdentity, aligned1, aligned2), ERR_FAILED);
  // 7 is no arrangement that the one-axis solver handles.
  MachinePtr one = MakeMachine(MACHINE_ONE_ROTARY, 7, kX, kY);
  double angle = 0.0;
  int32_t failed = 0;
  EXPECT_EQ(MachineGetOneAxisAngle(one.get(), &axis, &kIdentity, &angle, 0.0, &position, &failed), ERR_FAILED);
}

TEST(MachineQuery, NoisySweepOnATableTablePostsEveryTilt) {
  MachinePtr m = MakeMachine(MACHINE_TWO_ROTARY, ROTARY_TABLE_TABLE, kX, kY);
  MachineSetLastAngles(m.get(), MACHINE_NO_ANGLE, MACHINE_NO_ANGLE);
  for (int step = 1; step <= 8; ++step) {
    const double tilt = 0.1 * step;
    // X flips its sign at each step by an amount far below the tilt. Its sign alone must not
    // disturb the solution or make the query keep the previous angles.
    POINT3_t axis{step % 2 == 0 ? 1e-12 : -1e-12, std::sin(tilt), std::cos(tilt)}, position{0, 0, 0};
    double axis1[2], axis2[2];
    int32_t fail[2];
    ASSERT_EQ(MachineGetTwoAxisAngles(m.get(), &axis, &kIdentity, axis1, axis2, 0.0, &position, fail), 0);
    const POINT3_t reached = ForwardToolAxis(*m, m->lastAngle1, m->lastAngle2);
    // Neighbouring tilts lie 0.1 rad apart, so an angle left over from the step before would miss
    // this limit by far.
    EXPECT_LE(Distance(reached, axis), 1e-9) << "step " << step;
  }
}

}  // namespace
