/*
 * Exercises the corrections that carry a tool position and tool axis through a machine's rotary
 * angles, and their inverses. Each test builds a machine from a type, a configuration and two axis
 * directions, adjusts its centres, frames or coordinate flag, and lets the functions rewrite
 * position and axis in place. Hand-computed cases fix the signs; random round trips, the angles of
 * the rotary solver and the axis-only forms then check the functions against one another. Because
 * the arguments are overwritten, a test must restore them before reusing them as input.
 */
#include "machinecorrect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "error_recorder.h"
#include "machine_fixture.h"
#include "machinesolve.h"
#include "matrix.h"

namespace {

constexpr double kPi = M_PI;
constexpr POINT3_t kX{1, 0, 0}, kY{0, 1, 0}, kZ{0, 0, 1};
const FRAME_t kIdentity{{0, 0, 0}, kX, kY, kZ};

// Compares by distance, so a tolerance of 0.0 demands exactly the same coordinates; the tests use
// that to show that nothing was changed.
void ExpectNear(const POINT3_t& actual, const POINT3_t& expected, double tolerance, const std::string& what) {
  EXPECT_LE(Distance(actual, expected), tolerance)
      << what << ": (" << actual.x << " " << actual.y << " " << actual.z << ") expected (" << expected.x << " "
      << expected.y << " " << expected.z << ")";
}

FRAME_t RandomFrame(std::mt19937_64& random) {
  std::uniform_real_distribution<double> coordinate(-100.0, 100.0);
  const POINT3_t z = RandomUnit(random);
  MATRIX3_t axes;
  EXPECT_GE(Mat3FromZAxis(&z, &axes), 0);
  FRAME_t frame;
  Mat3GetRows(&axes, &frame.xAxis, &frame.yAxis, &frame.zAxis);
  // Turned about its Z axis too, so that X is not tied to the builder's choice.
  const double turn = coordinate(random);
  frame.xAxis = TurnVector(frame.zAxis, turn, frame.xAxis);
  frame.yAxis = TurnVector(frame.zAxis, turn, frame.yAxis);
  frame.origin = {coordinate(random), coordinate(random), coordinate(random)};
  return frame;
}

TEST(MachineCorrect, OneRotaryTableTurnsThePositionAboutItsAxis) {
  // With an identity part frame both settings of the flag must give the same result. Turning (0,
  // 10, 0) by 270 degrees about X gives y = 10 cos 270 = 0 and z = 10 sin 270 = -10, which fixes
  // the sense of rotation.
  for (const int32_t machineCoordinates : {1, 0}) {
    MachinePtr m = MakeMachine(MACHINE_ONE_ROTARY, ROTARY_TABLE, kX, kY);
    m->machineCoordinates = machineCoordinates;
    POINT3_t position{0, 10, 0}, axis{0, -1, 0};
    EXPECT_EQ(MachineApplyOneAxisRotation(m.get(), &kIdentity, 0.0, 3 * kPi / 2, &position, &axis), 0);
    ExpectNear(position, {0, 0, -10}, 1e-12, "position");
    ExpectNear(axis, {0, 0, 1}, 1e-12, "axis");
  }
}

TEST(MachineCorrect, OneRotaryHeadPlacesThePivot) {
  for (const int32_t machineCoordinates : {1, 0}) {
    MachinePtr m = MakeMachine(MACHINE_ONE_ROTARY, ROTARY_HEAD, kX, kY);
    m->machineCoordinates = machineCoordinates;
    // A head leaves the tool axis alone and shifts only the position: tip plus 50 times the axis
    // is (1, -48, 3), and taking 50 off z gives (1, -48, -47). The angle does not enter this
    // result, because the axis passed in already carries the tilt.
    POINT3_t position{1, 2, 3}, axis{0, -1, 0};
    EXPECT_EQ(MachineApplyOneAxisRotation(m.get(), &kIdentity, 50.0, kPi / 2, &position, &axis), 1);
    ExpectNear(position, {1, -48, -47}, 1e-12, "position");
    ExpectNear(axis, {0, -1, 0}, 1e-12, "axis");
  }
}

TEST(MachineCorrect, HeadHeadWithMeetingAxesAddsNoOffset) {
  MachinePtr m = MakeMachine(MACHINE_TWO_ROTARY, ROTARY_HEAD_HEAD, kZ, kX);
  m->machineCoordinates = 1;
  // An angle other than zero makes the check meaningful: the offset must vanish because the axes
  // meet, not because nothing was turned.
  m->lastAngle1 = 1.1;
  POINT3_t position{5, 6, 7};
  MachineApplyHeadOffset(m.get(), &position);
  ExpectNear(position, {5, 6, 7}, 0.0, "offset");
  const double s = std::sin(0.4), c = std::cos(0.4);
  // This is the Z axis turned by 0.4 about X, matching the second angle passed below. With s about
  // 0.389 and c about 0.921, the position becomes roughly (5, -1.788, 5.421).
  POINT3_t axis{0, -s, c};
  position = {5, 6, 7};
  ASSERT_EQ(MachineApplyTwoAxisRotation(m.get(), &kIdentity, 20.0, 0.0, 0.4, &position, &axis), 0);
  ExpectNear(position, {5, 6 - 20 * s, 7 + 20 * c - 20}, 1e-12, "tip + L axis - L z");
}

TEST(MachineCorrect, HeadOffsetTurnsWithTheLastAngle) {
  MachinePtr m = MakeMachine(MACHINE_TWO_ROTARY, ROTARY_HEAD_HEAD, kZ, kX);
  m->rotary1Centre = {0, 0, 0};
  m->rotary2Centre = {0, 3, 0};  // axis 2 crosses 3 along Y from axis 1
  m->lastAngle1 = kPi / 2;
  POINT3_t position{0, 0, 0};
  MachineApplyHeadOffset(m.get(), &position);
  // D = F1 - F2 = (0, -3, 0) turned a quarter about Z: (3, 0, 0); F1 = 0.
  ExpectNear(position, {3, 0, 0}, 1e-12, "offset");
  // The centres and the angle stay as they were, so the configuration alone must switch the offset
  // off.
  m->rotaryConfiguration = ROTARY_TABLE_HEAD;
  position = {0, 0, 0};
  MachineApplyHeadOffset(m.get(), &position);
  ExpectNear(position, {0, 0, 0}, 0.0, "not head-head");
}

TEST(MachineCorrect, CorrectionsThatDoNotApplyChangeNothing) {
  MachinePtr one = MakeMachine(MACHINE_ONE_ROTARY, ROTARY_TABLE, kX, kY);
  one->machineCoordinates = 1;
  POINT3_t position{1, 2, 3}, axis{0, 0.6, 0.8};
  // Length and angles are nonzero, so a correction applied by mistake would move the point. The
  // same position and axis pass through all three calls without a reset, which lets a later check
  // catch a change made earlier.
  EXPECT_EQ(MachineApplyTwoAxisRotation(one.get(), &kIdentity, 10.0, 0.5, 0.5, &position, &axis), 0);
  ExpectNear(position, {1, 2, 3}, 0.0, "type 1, two-axis");
  MachinePtr five = MakeMachine(MACHINE_ONE_ROTARY, 5, kX, kY);
  // The one-axis form can return a positive number without failing, here 5 and for a head 1;
  // callers have to test for a negative result, not for nonzero.
  EXPECT_EQ(MachineApplyOneAxisRotation(five.get(), &kIdentity, 10.0, 0.5, &position, &axis), 5);
  ExpectNear(position, {1, 2, 3}, 0.0, "configuration 5");
  ExpectNear(axis, {0, 0.6, 0.8}, 0.0, "configuration 5 axis");
  MachinePtr twoFive = MakeMachine(MACHINE_TWO_ROTARY, 5, kX, kY);
  EXPECT_EQ(MachineApplyTwoAxisRotation(twoFive.get(), &kIdentity, 10.0, 0.5, 0.5, &position, &axis), 0);
  ExpectNear(position, {1, 2, 3}, 0.0, "two-axis configuration 5");
}

TEST(MachineCorrect, NullsAndVanishingAxes) {
  MachinePtr m = MakeMachine(MACHINE_ONE_ROTARY, ROTARY_TABLE, kX, kY);
  POINT3_t position{1, 2, 3}, axis{0, 0, 0};
  ScopedErrorRecorder errors;
  EXPECT_EQ(MachineApplyOneAxisRotation(nullptr, &kIdentity, 0, 0, &position, &axis), -9);
  EXPECT_EQ(MachineApplyTwoAxisRotation(m.get(), nullptr, 0, 0, 0, &position, &axis), -9);
  EXPECT_EQ(MachineUndoOneAxisRotation(nullptr, &kIdentity, 0, 0, &position, &axis), -9);
  EXPECT_EQ(MachineUndoTwoAxisRotation(m.get(), nullptr, 0, 0, 0, &position, &axis), -9);
  EXPECT_EQ(errors.Codes(), (std::vector<int32_t>{-9, -9, -9, -9}));
  errors.Clear();
  // A zero axis cannot be turned: -3, and the position is left as it was.
  EXPECT_EQ(MachineApplyOneAxisRotation(m.get(), &kIdentity, 0, 0.3, &position, &axis), -3);
  ExpectNear(position, {1, 2, 3}, 0.0, "position kept");
  // This has to stop the test, since back() on an empty vector is undefined. Just the last code is
  // compared, so others may precede it.
  ASSERT_FALSE(errors.Codes().empty());
  EXPECT_EQ(errors.Codes().back(), -3);
}

struct CorrectionSetup {
  int32_t type;
  int32_t configuration;
};

// Apply then Undo gives back the position and the axis, for every type and
// configuration, in machine and in part coordinates, with frames, axis lines
// and angles of every kind.
TEST(MachineCorrect, UndoReversesApply) {
  std::mt19937_64 random(2029);
  std::uniform_real_distribution<double> coordinate(-100.0, 100.0);
  std::uniform_real_distribution<double> angle(-7.0, 7.0);
  std::uniform_real_distribution<double> length(0.0, 200.0);
  int checked = 0;
  // The sweep includes pairs to which a correction does not apply, such as configuration 5 or the
  // two-axis form on a machine with one rotary axis. Apply and Undo must then both leave the
  // values alone, so the round trip still holds.
  for (int32_t type = 0; type <= 3; ++type) {
    for (int32_t configuration = 0; configuration <= 5; ++configuration) {
      for (const int32_t machineCoordinates : {0, 1}) {
        for (int trial = 0; trial < 20; ++trial) {
          MachinePtr m = MakeMachine(type, configuration, RandomUnit(random), RandomUnit(random));
          m->machineCoordinates = machineCoordinates;
          m->rotary1Centre = {coordinate(random), coordinate(random), coordinate(random)};
          m->rotary2Centre = {coordinate(random), coordinate(random), coordinate(random)};
          m->lastAngle1 = angle(random);
          const FRAME_t machineFrame = RandomFrame(random);
          m->machineFrame.origin = machineFrame.origin;
          // The machine frame stores its axes as the rows of a flat array of nine: the Y axis, r =
          // 1, fills elements 3, 4 and 5.
          const POINT3_t rows[3] = {machineFrame.xAxis, machineFrame.yAxis, machineFrame.zAxis};
          for (int r = 0; r < 3; ++r) {
            m->machineFrame.axes.m[3 * r] = rows[r].x;
            m->machineFrame.axes.m[3 * r + 1] = rows[r].y;
            m->machineFrame.axes.m[3 * r + 2] = rows[r].z;
          }
          const FRAME_t part = RandomFrame(random);
          const POINT3_t position0{coordinate(random), coordinate(random), coordinate(random)};
          const POINT3_t axis0 = RandomUnit(random);
          const double L = length(random), a1 = angle(random), a2 = angle(random);

          POINT3_t position = position0, axis = axis0;
          ASSERT_GE(MachineApplyOneAxisRotation(m.get(), &part, L, a1, &position, &axis), 0);
          // The one-axis Undo takes the angle before the length, the reverse of Apply and of the
          // two-axis Undo. Both are doubles, so swapped arguments compile without complaint and
          // merely give a wrong position.
          ASSERT_EQ(MachineUndoOneAxisRotation(m.get(), &part, a1, L, &position, &axis) >= 0, true);
          ExpectNear(position, position0, 1e-9, "one-axis position");
          ExpectNear(axis, axis0, 1e-12, "one-axis axis");

          // Starts again from the exact input, so rounding left by the first round trip does not
          // count against the second.
          position = position0;
          axis = axis0;
          ASSERT_EQ(MachineApplyTwoAxisRotation(m.get(), &part, L, a1, a2, &position, &axis), 0);
          ASSERT_EQ(MachineUndoTwoAxisRotation(m.get(), &part, L, a1, a2, &position, &axis), 0);
          ExpectNear(position, position0, 1e-9, "two-axis position");
          ExpectNear(axis, axis0, 1e-12, "two-axis axis");
          ++checked;
        }
      }
    }
  }
  EXPECT_EQ(checked, 4 * 6 * 2 * 20);
}

// The corrections turn the solved tool axis the way the machine does: a table
// brings it onto the machine Z axis, a table under a head onto the head's
// direction.
TEST(MachineCorrect, SolvedAnglesTurnTheToolAxisOntoTheMachine) {
  struct Case {
    int32_t type, configuration;
    POINT3_t d1, d2;
  };
  const Case cases[] = {
      {MACHINE_ONE_ROTARY, ROTARY_TABLE, kX, kY},
      {MACHINE_ONE_ROTARY, ROTARY_TABLE, {0, -1, 0}, kY},
      {MACHINE_TWO_ROTARY, ROTARY_TABLE_TABLE, kX, {0, 0, -1}},
      {MACHINE_TWO_ROTARY, ROTARY_TABLE_TABLE, {0, -1, 0}, kX},
      {MACHINE_TWO_ROTARY, ROTARY_TABLE_HEAD, kX, kY},
      {MACHINE_TWO_ROTARY, ROTARY_TABLE_HEAD, {0, 0, -1}, kX},
  };
  std::mt19937_64 random(4);
  for (const Case& c : cases) {
    MachinePtr m = MakeMachine(c.type, c.configuration, c.d1, c.d2);
    m->machineCoordinates = 1;
    m->rotary1Centre = {10, -20, 5};
    m->rotary2Centre = {-3, 4, 60};
    for (int i = 0; i < 50; ++i) {
      POINT3_t t = RandomUnit(random);
      // A single rotary axis cannot reach an arbitrary direction, so a solvable one is produced by
      // the forward model from an angle between 0 and 5.994. With two axes the random direction is
      // used as it is.
      if (c.type == MACHINE_ONE_ROTARY) t = ForwardToolAxis(*m, 6.0 * (random() % 1000) / 1000.0, 0.0);
      MATRIX3_t axes;
      EXPECT_GE(Mat3FromZAxis(&t, &axes), 0);
      FRAME_t toolFrame{};
      Mat3GetRows(&axes, &toolFrame.xAxis, &toolFrame.yAxis, &toolFrame.zAxis);
      int32_t k1 = 0, k2 = 0;
      double axis1[2], axis2[2];
      ASSERT_EQ(MachineSolveRotaryAxes(&toolFrame, m.get(), &k1, &k2, axis1, axis2), 0);
      POINT3_t position{1, 2, 3}, axis = t;
      if (c.type == MACHINE_ONE_ROTARY) {
        EXPECT_GE(MachineApplyOneAxisRotation(m.get(), &kIdentity, 0.0, axis1[0], &position, &axis), 0);
        ExpectNear(axis, kZ, 1e-9, "one rotary table");
        // The remaining checks need a second rotary axis. Only the tool axis is compared in this
        // test; the position is passed because the functions require it.
        continue;
      }
      EXPECT_GE(MachineApplyTwoAxisRotation(m.get(), &kIdentity, 0.0, axis1[0], axis2[0], &position, &axis), 0);
      // Two tables together bring the tool axis onto Z. With a table under a head, the table does
      // only its share, and the axis must end where the head points: Z turned about the second
      // direction by the second angle.
      const POINT3_t expected = c.configuration == ROTARY_TABLE_TABLE ? kZ : TurnVector(c.d2, axis2[0], kZ);
      ExpectNear(axis, expected, 1e-9, "two rotary");
    }
  }
}

TEST(MachineCorrect, AxisOnlyFormsMatchTheFullCorrections) {
  std::mt19937_64 random(12);
  for (int32_t configuration = 0; configuration <= 4; ++configuration) {
    for (const int32_t machineCoordinates : {0, 1}) {
      MachinePtr m = MakeMachine(MACHINE_TWO_ROTARY, configuration, RandomUnit(random), RandomUnit(random));
      m->machineCoordinates = machineCoordinates;
      m->rotary1Centre = {1, 2, 3};
      const FRAME_t part = RandomFrame(random);
      const POINT3_t axis0 = RandomUnit(random);
      POINT3_t position{0, 0, 0}, full = axis0, alone = axis0;
      EXPECT_GE(MachineApplyTwoAxisRotation(m.get(), &part, 5.0, 0.7, -1.3, &position, &full), 0);
      EXPECT_GE(MachineApplyTwoAxisRotationToAxis(m.get(), &part, 0.7, -1.3, &alone), 0);
      ExpectNear(alone, full, 1e-12, "two-axis");
      // Both copies were turned by the two-axis calls and must start again from the same axis. The
      // position is not reset, as it has no bearing on the direction being compared.
      full = alone = axis0;
      EXPECT_GE(MachineApplyOneAxisRotation(m.get(), &part, 5.0, 0.7, &position, &full), 0);
      EXPECT_GE(MachineApplyOneAxisRotationToAxis(m.get(), &part, 0.7, &alone), 0);
      ExpectNear(alone, full, 1e-12, "one-axis");
    }
  }
}

TEST(MachineCorrect, ToMachineCoordinatesOnlyWhenAsked) {
  MachinePtr m = MakeMachine(MACHINE_TWO_ROTARY, ROTARY_TABLE_TABLE, kX, kZ);
  m->machineFrame.origin = {100, 0, 0};
  const FRAME_t part{{0, 0, 10}, kX, kY, kZ};
  POINT3_t position{1, 2, 3}, axis{0, 0, 1};
  EXPECT_EQ(MachineToMachineCoordinates(m.get(), &part, &position, &axis), 0);
  ExpectNear(position, {1, 2, 3}, 0.0, "flag off");
  // From here the point goes out of the part frame, which adds 10 to z, and into the machine
  // frame, which takes 100 off x: (1, 2, 3) becomes (-99, 2, 13). The tool axis is a direction, so
  // the origins must not affect it.
  m->machineCoordinates = 1;
  EXPECT_EQ(MachineToMachineCoordinates(m.get(), &part, &position, &axis), 0);
  ExpectNear(position, {-99, 2, 13}, 1e-12, "flag on");
  ExpectNear(axis, {0, 0, 1}, 1e-12, "axis");
}

}  // namespace
