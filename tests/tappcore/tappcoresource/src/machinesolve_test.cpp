/*
 * Tests the rotary axis solvers mainly by round trip: a tool axis goes in, and the angle pairs
 * that come back are run through a forward model, which must give the tool axis again. Helpers
 * list the machine arrangements and supply tool axes well off, exactly on and slightly off the
 * coordinate planes. Other tests pin what a round trip cannot see: signs, angle ranges, the order
 * of the two solutions, the choice where an axis is free, and error codes. Rotary angles are in
 * radians, while a machine's nutation angle is in degrees. One test changes the shared tolerance
 * preset and must restore it.
 */
#include "machinesolve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "error_recorder.h"
#include "machine_fixture.h"
#include "machineangle.h"
#include "matrix.h"

namespace {

constexpr double kPi = M_PI;
constexpr double kTwoPi = 2.0 * M_PI;
constexpr POINT3_t kX{1, 0, 0}, kY{0, 1, 0}, kZ{0, 0, 1};
constexpr POINT3_t kMinusX{-1, 0, 0}, kMinusY{0, -1, 0}, kMinusZ{0, 0, -1};

// Holds one answer of the solver; the arrays are indexed by solution, so solution i is the pair
// axis1[i], axis2[i]. The start values -1 and 9 are ones the tests do not expect back, so an
// output the solver failed to write shows up as a mismatch instead of passing as zero.
struct Solutions {
  int32_t result = 0;
  int32_t kind1 = -1, kind2 = -1;
  double axis1[2] = {9, 9};
  double axis2[2] = {9, 9};
};

// A tool frame at the origin with the tool axis as Z (X and Y as the queries
// build them).
FRAME_t ToolFrameFor(const POINT3_t& toolAxis) {
  MATRIX3_t axes;
  // EXPECT rather than ASSERT, because a fatal gtest assertion contains a plain return and
  // compiles only in functions returning void.
  EXPECT_EQ(Mat3FromZAxis(&toolAxis, &axes), 0);
  FRAME_t frame{};
  Mat3GetRows(&axes, &frame.xAxis, &frame.yAxis, &frame.zAxis);
  return frame;
}

// Runs the solver on a frame whose X and Y follow from the tool axis alone. Tests that care about
// the tool's X direction build or turn the frame themselves and call MachineSolveRotaryAxes
// directly.
Solutions Solve(const MACHINE_t& machine, const POINT3_t& toolAxis) {
  Solutions s;
  const FRAME_t frame = ToolFrameFor(toolAxis);
  s.result = MachineSolveRotaryAxes(&frame, &machine, &s.kind1, &s.kind2, s.axis1, s.axis2);
  return s;
}

std::string Describe(const MACHINE_t& m) {
  char text[200];
  // snprintf cuts off at the buffer size and still terminates the text, so long coordinates can
  // shorten a failure message but not overrun the array.
  std::snprintf(text, sizeof text, "type %d config %d d1 (%g %g %g) d2 (%g %g %g) nutation %g", m.machineType,
                m.rotaryConfiguration, m.rotary1Direction.x, m.rotary1Direction.y, m.rotary1Direction.z,
                m.rotary2Direction.x, m.rotary2Direction.y, m.rotary2Direction.z, m.nutationAngle);
  return text;
}

// Random axes off the coordinate planes by more than the head-head snapping
// tolerance; the planes themselves are covered by the exact-axis table.
std::vector<POINT3_t> RandomToolAxes(uint64_t seed, int count, double minZ = -1.0) {
  // The seed is passed in so that a failing axis turns up again when the test is rerun.
  std::mt19937_64 random(seed);
  std::vector<POINT3_t> axes;
  // Rejection sampling: draws that fail the filter are thrown away and do not count, so the result
  // has exactly count axes. A minZ of 1 or more would leave nothing to accept and the loop would
  // not end.
  while (static_cast<int>(axes.size()) < count) {
    const POINT3_t t = RandomUnit(random);
    if (std::fabs(t.x) < 1e-3 || std::fabs(t.y) < 1e-3 || std::fabs(t.z) < 1e-3 || t.z < minZ) continue;
    axes.push_back(t);
  }
  return axes;
}

// Tool axes on the coordinate axes and in the coordinate planes, exactly.
std::vector<POINT3_t> ExactToolAxes() {
  // Sine and cosine of one angle keep these vectors at unit length, while the zero components are
  // exact literals. There are 6 signed coordinate axes and 9 in-plane directions, 15 in total.
  const double s = std::sin(0.7), c = std::cos(0.7);
  return {kX,         kMinusX,   kY,         kMinusY,    kZ,        kMinusZ,    {0, s, c}, {0, -s, c},
          {0, s, -c}, {s, 0, c}, {-s, 0, c}, {s, 0, -c}, {s, c, 0}, {-s, c, 0}, {s, -c, 0}};
}

// Solves for t and sends both angle pairs through ForwardToolAxis. The angles themselves are not
// compared, so a solver may answer with either of two equivalent turns; the tests with worked
// numbers fix which one it is.
void ExpectBothSolutionsReach(const MACHINE_t& machine, const POINT3_t& t, double tolerance) {
  const Solutions s = Solve(machine, t);
  // A failed ASSERT leaves this helper only. The caller's loop goes on with the next tool axis, so
  // one bad arrangement can report many failures.
  ASSERT_EQ(s.result, 0) << Describe(machine);
  for (int i = 0; i < 2; ++i) {
    const POINT3_t reached = ForwardToolAxis(machine, s.axis1[i], s.axis2[i]);
    EXPECT_LE(Distance(reached, t), tolerance) << Describe(machine) << " tool (" << t.x << " " << t.y << " " << t.z
                                               << ") solution " << i << " angles " << s.axis1[i] << " " << s.axis2[i];
  }
}

std::vector<POINT3_t> Signed(const POINT3_t& d) { return {d, {-d.x, -d.y, -d.z}}; }

// Every pair of signed directions of the two base directions.
std::vector<std::pair<POINT3_t, POINT3_t>> SignedPairs(const POINT3_t& d1, const POINT3_t& d2) {
  // The pairs come out in the order (+,+), (+,-), (-,+), (-,-), with the sign of d1 changing
  // slowest.
  std::vector<std::pair<POINT3_t, POINT3_t>> pairs;
  for (const POINT3_t& a : Signed(d1)) {
    for (const POINT3_t& b : Signed(d2)) pairs.push_back({a, b});
  }
  return pairs;
}

struct Arrangement {
  int32_t configuration;
  POINT3_t d1, d2;
};

// Lists the orthogonal two-axis layouts: 2 head-head pairs, 4 table pairs and 6 mixed pairs, each
// in 4 sign combinations. The mixed pairs are taken for both mixed configurations, which makes 8 +
// 16 + 48 = 72 arrangements.
std::vector<Arrangement> TwoAxisArrangements() {
  std::vector<Arrangement> all;
  // Head-head pairs start with Z because the solver refuses a head-head machine whose first axis
  // is not vertical; the failure cases further down check that refusal.
  const std::vector<std::pair<POINT3_t, POINT3_t>> headHead = {{kZ, kX}, {kZ, kY}};
  const std::vector<std::pair<POINT3_t, POINT3_t>> tables = {{kX, kY}, {kY, kX}, {kX, kZ}, {kY, kZ}};
  const std::vector<std::pair<POINT3_t, POINT3_t>> mixed = {{kX, kY}, {kY, kX}, {kZ, kX}, {kX, kZ}, {kZ, kY}, {kY, kZ}};
  for (const auto& [a, b] : headHead) {
    for (const auto& [d1, d2] : SignedPairs(a, b)) all.push_back({ROTARY_HEAD_HEAD, d1, d2});
  }
  for (const auto& [a, b] : tables) {
    for (const auto& [d1, d2] : SignedPairs(a, b)) all.push_back({ROTARY_TABLE_TABLE, d1, d2});
  }
  for (const int32_t configuration : {ROTARY_TABLE_HEAD, ROTARY_TABLE_HEAD_KEEP}) {
    for (const auto& [a, b] : mixed) {
      for (const auto& [d1, d2] : SignedPairs(a, b)) all.push_back({configuration, d1, d2});
    }
  }
  return all;
}

TEST(MachineSolve, BothSolutionsGiveBackRandomToolAxes) {
  // The axes are drawn once and reused, so each of the 72 arrangements meets the same 300
  // directions and their results can be compared.
  const std::vector<POINT3_t> axes = RandomToolAxes(29, 300);
  for (const Arrangement& a : TwoAxisArrangements()) {
    const MachinePtr machine = MakeMachine(MACHINE_TWO_ROTARY, a.configuration, a.d1, a.d2);
    for (const POINT3_t& t : axes) ExpectBothSolutionsReach(*machine, t, 1e-9);
  }
}

TEST(MachineSolve, BothSolutionsGiveBackToolAxesOnTheCoordinatePlanes) {
  for (const Arrangement& a : TwoAxisArrangements()) {
    const MachinePtr machine = MakeMachine(MACHINE_TWO_ROTARY, a.configuration, a.d1, a.d2);
    for (const POINT3_t& t : ExactToolAxes()) ExpectBothSolutionsReach(*machine, t, 1e-9);
  }
}

TEST(MachineSolve, NutatingHeadReachesItsHemisphere) {
  for (const double nutation : {45.0, 30.0}) {
    // The head tilts up to 180 - 2 * nutation degrees from the vertical.
    const double minZ = std::cos(kPi - 2.0 * nutation * kPi / 180.0) + 1e-3;
    for (const POINT3_t& d2 : {kX, kY}) {
      const MachinePtr machine = MakeMachine(MACHINE_TWO_ROTARY, ROTARY_HEAD_HEAD, kZ, d2, nutation);
      for (const POINT3_t& t : RandomToolAxes(45, 300, minZ)) ExpectBothSolutionsReach(*machine, t, 1e-9);
    }
  }
}

TEST(MachineSolve, OneRotaryAngleGivesBackReachableToolAxes) {
  std::mt19937_64 random(7);
  std::uniform_real_distribution<double> angles(0.0, kTwoPi);
  for (const int32_t configuration : {ROTARY_TABLE, ROTARY_HEAD}) {
    for (const POINT3_t& d1 : {kX, kMinusX, kY, kMinusY}) {
      const MachinePtr machine = MakeMachine(MACHINE_ONE_ROTARY, configuration, d1, kY);
      for (int i = 0; i < 100; ++i) {
        // A single rotary axis can reach only the directions on one circle, so a random tool axis
        // would usually have no solution. Turning the machine forward by a random angle gives an
        // axis that is certain to be reachable.
        const POINT3_t t = ForwardToolAxis(*machine, angles(random), 0.0);
        const Solutions s = Solve(*machine, t);
        ASSERT_EQ(s.result, 0);
        // Compares directions, not angles: the solved angle may differ from the drawn one by a
        // whole turn and still be right.
        EXPECT_LE(Distance(ForwardToolAxis(*machine, s.axis1[0], 0.0), t), 1e-9) << Describe(*machine);
        // One rotary axis has a single solution and no second angle. The unused slots must be
        // written as zero, not left at their start value of 9.
        EXPECT_EQ(s.axis1[1], 0.0);
        EXPECT_EQ(s.axis2[0], 0.0);
      }
    }
  }
}

TEST(MachineSolve, ToolFrameIsTakenIntoMachineCoordinates) {
  std::mt19937_64 random(3);
  MATRIX3_t axes;
  const POINT3_t z = RandomUnit(random);
  ASSERT_EQ(Mat3FromZAxis(&z, &axes), 0);
  for (const Arrangement& a : {Arrangement{ROTARY_HEAD_HEAD, kZ, kX}, Arrangement{ROTARY_TABLE_TABLE, kX, kZ},
                               Arrangement{ROTARY_TABLE_HEAD, kY, kX}}) {
    MachinePtr machine = MakeMachine(MACHINE_TWO_ROTARY, a.configuration, a.d1, a.d2);
    // Tilts the machine itself. The solver has to express the tool axis in this frame before it
    // computes angles; with an untilted frame a missing or inverted conversion would go unnoticed.
    machine->machineFrame.axes = axes;
    POINT3_t rows[3];
    Mat3GetRows(&axes, &rows[0], &rows[1], &rows[2]);
    for (const POINT3_t& t : RandomToolAxes(11, 50)) {
      const Solutions s = Solve(*machine, t);
      for (int i = 0; i < 2; ++i) {
        const POINT3_t m = ForwardToolAxis(*machine, s.axis1[i], s.axis2[i]);
        // The rows are the machine's X, Y and Z in world coordinates, so a machine vector goes
        // back to the world as m.x * X + m.y * Y + m.z * Z. This is the inverse of the dot
        // products that take a world vector into the machine.
        const POINT3_t world{rows[0].x * m.x + rows[1].x * m.y + rows[2].x * m.z,
                             rows[0].y * m.x + rows[1].y * m.y + rows[2].y * m.z,
                             rows[0].z * m.x + rows[1].z * m.y + rows[2].z * m.z};
        EXPECT_LE(Distance(world, t), 1e-9) << Describe(*machine);
      }
    }
  }
}

// Sign conventions of the one-rotary solver: the head turns the tool onto the
// axis, the table turns the axis onto Z.
TEST(MachineSolve, OneRotarySignConventions) {
  struct Case {
    int32_t configuration;
    POINT3_t d1;
    POINT3_t toolAxis;
    double expected;
  };
  // Turning +Z about +X by 90 degrees gives -Y, so the head case is pi/2. The table has to bring
  // -Y onto +Z, which about the same axis takes 270 degrees, so the table case is 3 * pi/2.
  // Reversing the rotary axis swaps the two values.
  const Case cases[] = {
      {ROTARY_HEAD, kX, kMinusY, kPi / 2},
      {ROTARY_TABLE, kX, kMinusY, 3 * kPi / 2},
      {ROTARY_HEAD, kMinusX, kMinusY, 3 * kPi / 2},
      {ROTARY_TABLE, kMinusX, kMinusY, kPi / 2},
      {ROTARY_HEAD, kY, kX, kPi / 2},
      {ROTARY_TABLE, kY, kX, 3 * kPi / 2},
  };
  for (const Case& c : cases) {
    const MachinePtr machine = MakeMachine(MACHINE_ONE_ROTARY, c.configuration, c.d1, kY);
    const Solutions s = Solve(*machine, c.toolAxis);
    EXPECT_EQ(s.result, 0);
    EXPECT_DOUBLE_EQ(s.axis1[0], c.expected) << Describe(*machine);
  }
}

// Expected angles grouped by solution: first holds axis 1 and axis 2 of solution 0, second those
// of solution 1. The solver's arrays are grouped by axis instead, so ExpectPairs crosses the
// indices.
struct PairCase {
  int32_t configuration;
  POINT3_t d1, d2;
  POINT3_t toolAxis;
  double first[2];
  double second[2];
};

void ExpectPairs(const PairCase& c, double nutation = 0.0) {
  const MachinePtr machine = MakeMachine(MACHINE_TWO_ROTARY, c.configuration, c.d1, c.d2, nutation);
  const Solutions s = Solve(*machine, c.toolAxis);
  ASSERT_EQ(s.result, 0) << Describe(*machine);
  // The angles are compared as they stand, not modulo a whole turn. The cases therefore also fix
  // the range each arrangement answers in, for example -pi/2 for a mixed machine but 2 * pi - 0.5
  // for a head-head one.
  EXPECT_NEAR(s.axis1[0], c.first[0], 1e-12) << Describe(*machine);
  EXPECT_NEAR(s.axis2[0], c.first[1], 1e-12) << Describe(*machine);
  EXPECT_NEAR(s.axis1[1], c.second[0], 1e-12) << Describe(*machine);
  EXPECT_NEAR(s.axis2[1], c.second[1], 1e-12) << Describe(*machine);
}

TEST(MachineSolve, WorkedTwoAxisExamples) {
  // With the head-head case {s3, 0, c3}, a tilt of 0.3 about X moves Z to (0, -s3, c3), and the
  // turn of pi/2 about Z carries that to (s3, 0, c3). The second solution turns half a revolution
  // further and tilts the other way, by 2 * pi - 0.3.
  const double s5 = std::sin(0.5), c5 = std::cos(0.5);
  const double s3 = std::sin(0.3), c3 = std::cos(0.3);
  // In the mixed case with axis 1 along Z and axis 2 along X, a head angle of -pi/2 points the
  // tool along +Y. The table at pi/2 has carried the part's X direction to +Y as well, so in the
  // part the tool lies along +X, as asked.
  const PairCase cases[] = {
      // Mixed, axis 1 along X and axis 2 along Y.
      {ROTARY_TABLE_HEAD, kX, kY, kZ, {0, 0}, {kPi, kPi}},
      {ROTARY_TABLE_HEAD, kX, kY, kMinusZ, {kPi, 0}, {0, kPi}},
      // Mixed with a vertical axis: the same angles whichever axis is vertical.
      {ROTARY_TABLE_HEAD, kZ, kX, kX, {kPi / 2, -kPi / 2}, {-kPi / 2, kPi / 2}},
      {ROTARY_TABLE_HEAD, kX, kZ, kX, {-kPi / 2, kPi / 2}, {kPi / 2, -kPi / 2}},
      // Head-head, orthogonal (wrapped into (-pi, pi] by nothing: [0, 2pi)).
      {ROTARY_HEAD_HEAD, kZ, kX, {0, -s5, c5}, {0, 0.5}, {kPi, kTwoPi - 0.5}},
      {ROTARY_HEAD_HEAD, kZ, kX, {s3, 0, c3}, {kPi / 2, 0.3}, {3 * kPi / 2, kTwoPi - 0.3}},
      // A vertical tool turns the head to the tool's X direction (+X here).
      {ROTARY_HEAD_HEAD, kZ, kX, kZ, {0, 0}, {kPi, 0}},
      // Tables: X tilting with a vertical turntable, and X then Y.
      {ROTARY_TABLE_TABLE, kX, kZ, kZ, {0, 0}, {0, kPi}},
      {ROTARY_TABLE_TABLE, kX, kY, kZ, {0, 0}, {kPi, kPi}},
  };
  for (const PairCase& c : cases) ExpectPairs(c);
}

TEST(MachineSolve, NegativeAxisTwoMirrorsItsAngles) {
  const MachinePtr plus = MakeMachine(MACHINE_TWO_ROTARY, ROTARY_TABLE_HEAD, kX, kY);
  const MachinePtr minus = MakeMachine(MACHINE_TWO_ROTARY, ROTARY_TABLE_HEAD, kX, kMinusY);
  for (const POINT3_t& t : RandomToolAxes(5, 40)) {
    const Solutions a = Solve(*plus, t);
    const Solutions b = Solve(*minus, t);
    for (int i = 0; i < 2; ++i) {
      EXPECT_DOUBLE_EQ(a.axis1[i], b.axis1[i]);
      // Same turn about the opposite axis: the angles sum to a whole turn.
      EXPECT_NEAR(std::remainder(a.axis2[i] + b.axis2[i], kTwoPi), 0.0, 1e-12);
    }
  }
}

TEST(MachineSolve, TableXZTurnsTheTiltingTableOverForADownwardTool) {
  // Without the half turn both solutions would keep the part upright.
  for (const POINT3_t& d1 : {kX, kY}) {
    const MachinePtr machine = MakeMachine(MACHINE_TWO_ROTARY, ROTARY_TABLE_TABLE, d1, kZ);
    // A downward tool needs the tilting table at pi in both solutions. The tool axis then lies
    // along the turntable's axis, so the turntable angle does not affect the direction, and the
    // solutions differ in that angle alone: 0 and pi.
    const Solutions s = Solve(*machine, kMinusZ);
    ASSERT_EQ(s.result, 0);
    EXPECT_DOUBLE_EQ(s.axis1[0], kPi);
    EXPECT_DOUBLE_EQ(s.axis2[0], 0.0);
    EXPECT_DOUBLE_EQ(s.axis1[1], kPi);
    EXPECT_DOUBLE_EQ(s.axis2[1], kPi);
  }
}

// The X-Y table takes its Y angle from the tool's X direction only where the
// tool axis lies along Y (where the Y table is free); along Z and elsewhere in
// the YZ plane the angle must keep the tool axis on Z whatever X direction the
// tool frame has.
TEST(MachineSolve, TableXYIgnoresTheToolXDirectionOffItsSingularity) {
  const MachinePtr machine = MakeMachine(MACHINE_TWO_ROTARY, ROTARY_TABLE_TABLE, kX, kY);
  const double s = std::sin(0.4), c = std::cos(0.4);
  for (const POINT3_t& t : std::vector<POINT3_t>{kZ, kMinusZ, {0, s, c}, {0, s, -c}}) {
    // Each turn spins the frame's X and Y about the tool axis and leaves Z alone, so the required
    // direction stays the same. Angles that leaned on the X direction here would miss the tool
    // axis for some of these turns.
    for (const double turn : {0.0, 0.9, kPi / 2, 2.5}) {
      FRAME_t frame = ToolFrameFor(t);
      frame.xAxis = TurnVector(t, turn, frame.xAxis);
      frame.yAxis = TurnVector(t, turn, frame.yAxis);
      Solutions sol;
      ASSERT_EQ(MachineSolveRotaryAxes(&frame, machine.get(), &sol.kind1, &sol.kind2, sol.axis1, sol.axis2), 0);
      for (int i = 0; i < 2; ++i) {
        EXPECT_LE(Distance(ForwardToolAxis(*machine, sol.axis1[i], sol.axis2[i]), t), 1e-12)
            << "tool (" << t.x << " " << t.y << " " << t.z << ") turn " << turn << " solution " << i;
      }
    }
  }
  // Along Y the Y table is free and follows the tool's X direction.
  FRAME_t frame = ToolFrameFor(kY);
  double x = 0.0, y = 0.0;
  // Calls the solver below the dispatch so that the X direction, here +Z, can be given directly.
  // The X table at pi/2 brings +Y onto +Z, and the Y angle of pi/2 comes from the X direction.
  MachineSolveTableXY(0, &frame.zAxis, &kZ, &x, &y);
  EXPECT_DOUBLE_EQ(x, kPi / 2);
  EXPECT_DOUBLE_EQ(y, kPi / 2);
}

TEST(MachineSolve, HeadHeadSingularTurnFollowsTheToolX) {
  const MachinePtr machine = MakeMachine(MACHINE_TWO_ROTARY, ROTARY_HEAD_HEAD, kZ, kX);
  // Built by hand because ToolFrameFor would choose the X direction itself. This frame is
  // right-handed, with the tool vertical and its X along +Y, a quarter turn from machine X.
  FRAME_t frame{};
  frame.xAxis = kY;
  frame.yAxis = kMinusX;
  frame.zAxis = kZ;
  Solutions s;
  ASSERT_EQ(MachineSolveRotaryAxes(&frame, machine.get(), &s.kind1, &s.kind2, s.axis1, s.axis2), 0);
  // With the tool vertical the tilt is zero and any head turn reaches it, so the turn is taken
  // from the tool's X: pi/2, and half a turn more for the second solution.
  EXPECT_DOUBLE_EQ(s.axis1[0], kPi / 2);
  EXPECT_DOUBLE_EQ(s.axis1[1], 3 * kPi / 2);
  EXPECT_DOUBLE_EQ(s.axis2[0], 0.0);
  EXPECT_DOUBLE_EQ(s.axis2[1], 0.0);
}

TEST(MachineSolve, NutatingHeadEdgeValues) {
  // Starts at 1 so that the zeros expected below must have been written by the solver.
  double turn = 1, nutation = 1;
  MachineSolveNutatingHead(0, &kZ, 45.0, &turn, &nutation);
  EXPECT_EQ(turn, 0.0);
  EXPECT_EQ(nutation, 0.0);
  MachineSolveNutatingHead(1, &kZ, 45.0, &turn, &nutation);
  // For a vertical tool solution 1 is the same position as solution 0 given one whole turn later,
  // as exactly 2 * pi and not 0.
  EXPECT_EQ(turn, kTwoPi);
  EXPECT_EQ(nutation, kTwoPi);
  // A unit vector about 143 degrees from the vertical. A head nutated by 45 degrees reaches 90
  // degrees at most, so both calls must answer with the beyond-reach turn, pi for solution 0 and
  // -pi for solution 1.
  const POINT3_t below{0.6, 0, -0.8};
  MachineSolveNutatingHead(0, &below, 45.0, &turn, &nutation);
  EXPECT_EQ(nutation, kPi);
  MachineSolveNutatingHead(1, &below, 45.0, &turn, &nutation);
  EXPECT_EQ(nutation, -kPi);
}

TEST(MachineSolve, NutatingHeadTakesUnfindableCentresAsBeyondReach) {
  // Tips on both sides of the pivot leave no frame to find centres in.
  const POINT3_t pivot{0, 0, 0}, tip{0, 0, -1}, target{0, 0, 1};
  POINT3_t c0{7, 7, 7}, c1{7, 7, 7};
  {
    // The inner block ends the recorder's life before the solve below, so the codes seen here
    // belong to the centre search alone.
    ScopedErrorRecorder errors;
    EXPECT_LT(MachineNutationCircleCentres(&pivot, &tip, &target, kPi / 4, &c0, &c1), 0);
    EXPECT_FALSE(errors.Codes().empty());
  }
  // A head nutated so little that its reach test lets a downward tool pass
  // meets exactly these tips: it answers with the beyond-reach turn, which
  // points the tool down, instead of solving with centres it never found.
  const MachinePtr machine = MakeMachine(MACHINE_TWO_ROTARY, ROTARY_HEAD_HEAD, kZ, kX, 0.01);
  const Solutions s = Solve(*machine, kMinusZ);
  ASSERT_EQ(s.result, 0);
  EXPECT_EQ(s.axis2[0], kPi);
  EXPECT_EQ(s.axis2[1], -kPi);
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(std::isfinite(s.axis1[i]));
    // Half a turn of the nutating axis points the tool within 0.02 degrees of straight down, well
    // inside this bound.
    EXPECT_LT(ForwardToolAxis(*machine, s.axis1[i], s.axis2[i]).z, -0.999);
  }
}

TEST(MachineSolve, CircleCentresLieOnTheNutatingCone) {
  const double phi = kPi / 4;
  const POINT3_t pivot{0, 0, 0}, tip{0, 0, -1};
  // The lower bound of 0.05 on z keeps the tools inside the 90 degrees that a 45 degree nutation
  // can reach, so centres exist for each of them.
  for (const POINT3_t& t : RandomToolAxes(17, 50, 0.05)) {
    // The tip sits at -Z from the pivot when the tool axis is +Z, so the tip for another tool axis
    // is that axis negated.
    const POINT3_t target{-t.x, -t.y, -t.z};
    POINT3_t c[2];
    ASSERT_EQ(MachineNutationCircleCentres(&pivot, &tip, &target, phi, &c[0], &c[1]), 0);
    for (const POINT3_t& centre : c) {
      // Pivot, centre and tip form a right triangle whose hypotenuse is the tool length 1, with
      // legs cos(phi) to the pivot and sin(phi) to the tip. Equal distances to tip and target mean
      // that one turn about the centre line carries the first onto the second.
      EXPECT_NEAR(Distance(centre, pivot), std::cos(phi), 1e-12);
      EXPECT_NEAR(Distance(centre, tip), Distance(centre, target), 1e-12);
      EXPECT_NEAR(Distance(centre, tip), std::sin(phi), 1e-12);
    }
  }
}

TEST(MachineSolve, AxisKindsFollowTheDirections) {
  const MachinePtr machine = MakeMachine(MACHINE_TWO_ROTARY, ROTARY_TABLE_HEAD, kMinusZ, kY);
  const Solutions s = Solve(*machine, kX);
  // The kind numbers the coordinate axis as 0, 1 or 2 for X, Y or Z and ignores the sign, so -Z
  // still gives 2.
  EXPECT_EQ(s.kind1, 2);
  EXPECT_EQ(s.kind2, 1);
}

// One arrangement the solver refuses, with the code it must return. The name serves only to
// identify the case in a failure message.
struct FailureCase {
  const char* name;
  int32_t type;
  int32_t configuration;
  POINT3_t d1, d2;
  int32_t expected;
};

// Arrangements no solver covers answer -1 with zero angles, so that callers
// count an error instead of posting zero angles.
TEST(MachineSolve, FailuresReportTheirCodeAndLeaveZeroAngles) {
  const FailureCase cases[] = {
      {"axes parallel in the same sense", MACHINE_TWO_ROTARY, ROTARY_TABLE_HEAD, kX, kX, -2},
      {"horizontal tables not X and Y", MACHINE_TWO_ROTARY, ROTARY_TABLE_TABLE, kX, {0.6, 0.8, 0}, -1},
      {"head-head axis 1 not vertical", MACHINE_TWO_ROTARY, ROTARY_HEAD_HEAD, kX, kY, -1},
      {"tables both vertical-ish", MACHINE_TWO_ROTARY, ROTARY_TABLE_TABLE, kZ, kX, -1},
      {"mixed opposite axes", MACHINE_TWO_ROTARY, ROTARY_TABLE_HEAD, kX, kMinusX, -1},
      {"configuration 4", MACHINE_TWO_ROTARY, 4, kX, kY, -1},
      {"one rotary configuration 2", MACHINE_ONE_ROTARY, 2, kX, kY, -1},
  };
  for (const FailureCase& c : cases) {
    const MachinePtr machine = MakeMachine(c.type, c.configuration, c.d1, c.d2);
    // Created after the machine, so that only errors raised by the solver are recorded.
    ScopedErrorRecorder errors;
    const Solutions s = Solve(*machine, {0.6, 0, 0.8});
    EXPECT_EQ(s.result, c.expected) << c.name;
    // Must stay fatal: calling back() on an empty vector is undefined, so the test stops here if
    // nothing was recorded.
    ASSERT_FALSE(errors.Codes().empty()) << c.name;
    EXPECT_EQ(errors.Codes().back(), c.expected) << c.name;
    // Zeros here prove that the solver cleared its outputs on failure, since Solve hands them over
    // filled with 9.
    EXPECT_EQ(s.axis1[0], 0.0) << c.name;
    EXPECT_EQ(s.axis1[1], 0.0) << c.name;
    EXPECT_EQ(s.axis2[0], 0.0) << c.name;
    EXPECT_EQ(s.axis2[1], 0.0) << c.name;
  }
}

TEST(MachineSolve, NullsAndWrongTypes) {
  const MachinePtr one = MakeMachine(MACHINE_ONE_ROTARY, ROTARY_HEAD, kX, kY);
  const MachinePtr two = MakeMachine(MACHINE_TWO_ROTARY, ROTARY_TABLE_HEAD, kX, kY);
  const FRAME_t frame = ToolFrameFor(kZ);
  Solutions s;
  ScopedErrorRecorder errors;
  EXPECT_EQ(MachineSolveRotaryAxes(nullptr, one.get(), &s.kind1, &s.kind2, s.axis1, s.axis2), -9);
  EXPECT_EQ(MachineSolveRotaryAxes(&frame, nullptr, &s.kind1, &s.kind2, s.axis1, s.axis2), -9);
  // A recognisable value: the wrong-type call below has to reset it to zero.
  double angle = 5;
  EXPECT_EQ(MachineSolveOneAxis(two.get(), &kZ, &angle), MACHINE_ERR_WRONG_TYPE);
  EXPECT_EQ(angle, 0.0);
  EXPECT_EQ(MachineSolveOneAxis(nullptr, &kZ, &angle), -9);
  EXPECT_EQ(MachineSolveTwoAxes(one.get(), &kZ, &kX, &s.kind1, &s.kind2, s.axis1, s.axis2), MACHINE_ERR_WRONG_TYPE);
  EXPECT_EQ(MachineSolveTwoAxes(nullptr, &kZ, &kX, &s.kind1, &s.kind2, s.axis1, s.axis2), -9);
  // One code for each of the six failing calls, in call order. This shows that a failure is
  // recorded exactly once, even when the outer function passes on the error of an inner one.
  EXPECT_EQ(errors.Codes(), (std::vector<int32_t>{-9, -9, -1100, -9, -1100, -9}));
}

TEST(MachineSolve, MachinesWithoutRotarySolutionGiveZeroAngles) {
  // These machine types count as solved, with result 0, because there is nothing to turn. The
  // kinds are still filled from the directions, X giving 0 and Y giving 1.
  for (const int32_t type : {MACHINE_NO_ROTARY, MACHINE_HORIZONTAL_FRAME}) {
    const MachinePtr machine = MakeMachine(type, 0, kX, kY);
    const Solutions s = Solve(*machine, {0.6, 0, 0.8});
    EXPECT_EQ(s.result, 0);
    EXPECT_EQ(s.kind1, 0);
    EXPECT_EQ(s.kind2, 1);
    // The four angles add up to 36 if left untouched, so the sum catches outputs that were not
    // written.
    EXPECT_EQ(s.axis1[0] + s.axis1[1] + s.axis2[0] + s.axis2[1], 0.0);
  }
}

TEST(MachineSolve, StandAloneArrangementsMatchTheDispatch) {
  using Arranged = void (*)(const MACHINE_t*, int32_t, const POINT3_t*, const POINT3_t*, double*, double*);
  // Pairs a directly callable solver with the configuration and directions for which the dispatch
  // should choose it. A wrong choice or a swapped argument shows up as a difference in angles.
  struct Case {
    Arranged solver;
    int32_t configuration;
    POINT3_t d1, d2;
  };
  const Case cases[] = {
      {MachineSolveTableXZArrangement, ROTARY_TABLE_TABLE, kMinusX, kZ},
      {MachineSolveTableYZArrangement, ROTARY_TABLE_TABLE, kY, kMinusZ},
      {MachineSolveTableXYArrangement, ROTARY_TABLE_TABLE, kX, kMinusY},
      {MachineSolveTableYXArrangement, ROTARY_TABLE_TABLE, kY, kMinusX},
      {MachineSolveMixedZXArrangement, ROTARY_TABLE_HEAD, kX, kMinusZ},
      {MachineSolveMixedXYArrangement, ROTARY_TABLE_HEAD, kMinusX, kY},
      {MachineSolveMixedYX, ROTARY_TABLE_HEAD, kMinusY, kX},
      {MachineSolveMixedZY, ROTARY_TABLE_HEAD, kZ, kMinusY},
  };
  for (const Case& c : cases) {
    const MachinePtr machine = MakeMachine(MACHINE_TWO_ROTARY, c.configuration, c.d1, c.d2);
    for (const POINT3_t& t : RandomToolAxes(23, 20)) {
      const FRAME_t frame = ToolFrameFor(t);
      const Solutions s = Solve(*machine, t);
      for (int i = 0; i < 2; ++i) {
        double a1 = 0, a2 = 0;
        c.solver(machine.get(), i, &frame.zAxis, &frame.xAxis, &a1, &a2);
        // The dispatch hands out snapped angles while these solvers return raw ones, so the same
        // snapping is applied here before comparing to within a few units in the last place.
        MachineSnapAngle(0, &a1);
        MachineSnapAngle(0, &a2);
        EXPECT_DOUBLE_EQ(a1, s.axis1[i]) << Describe(*machine);
        EXPECT_DOUBLE_EQ(a2, s.axis2[i]) << Describe(*machine);
      }
    }
  }
}

TEST(MachineSolve, CoarseToleranceWidensTheHeadSnapping) {
  const MachinePtr machine = MakeMachine(MACHINE_TWO_ROTARY, ROTARY_HEAD_HEAD, kZ, kX);
  const double e = 5e-4;  // beyond 1e-4, within 1e-3
  // The z component is computed from e so that the vector keeps unit length while leaning by about
  // 5e-4 radians.
  const POINT3_t nearlyVertical{e, 0, std::sqrt(1 - e * e)};
  const Solutions fine = Solve(*machine, nearlyVertical);
  EXPECT_GT(fine.axis2[0], 0.0);
  // The preset is not an argument of the solver but state shared by the whole process. It is put
  // back before the last expectation, so a failure here cannot loosen the tests that run
  // afterwards.
  MathSetTolerancePreset(1);
  const Solutions coarse = Solve(*machine, nearlyVertical);
  MathSetTolerancePreset(0);
  EXPECT_EQ(coarse.axis2[0], 0.0);
}

}  // namespace

// Tool axes a little off a coordinate plane or axis: the solvers snap angles
// near quarter turns, so the axis is reached within that snapping, never a
// whole solution lost.
std::vector<POINT3_t> NearPlaneToolAxes() {
  // Each noise value is applied to one zero component at a time. The 6 coordinate axes have two
  // zeros each and the 9 in-plane directions one, giving 21 axes per noise value and 105 in total.
  std::vector<POINT3_t> axes;
  for (const double noise : {1e-12, -1e-12, 1e-9, 3e-7, -3e-7}) {
    for (const POINT3_t& t : ExactToolAxes()) {
      for (int component = 0; component < 3; ++component) {
        POINT3_t moved = t;
        double* values[3] = {&moved.x, &moved.y, &moved.z};
        // Components that are not zero stay as they are; moving them would slide the axis along
        // the plane instead of off it.
        if (*values[component] != 0.0) continue;
        *values[component] = noise;
        // Brings the moved vector back to unit length, as the distance check against the forward
        // model compares unit directions.
        const double length = std::sqrt(moved.x * moved.x + moved.y * moved.y + moved.z * moved.z);
        axes.push_back({moved.x / length, moved.y / length, moved.z / length});
      }
    }
  }
  return axes;
}

TEST(MachineSolve, BothSolutionsGiveBackToolAxesJustOffTheCoordinatePlanes) {
  const std::vector<POINT3_t> axes = NearPlaneToolAxes();
  for (const Arrangement& a : TwoAxisArrangements()) {
    const MachinePtr machine = MakeMachine(MACHINE_TWO_ROTARY, a.configuration, a.d1, a.d2);
    // The head-head solvers snap within 100 point tolerances (1e-4).
    const double tolerance = a.configuration == ROTARY_HEAD_HEAD ? 3e-4 : 3e-6;
    for (const POINT3_t& t : axes) ExpectBothSolutionsReach(*machine, t, tolerance);
  }
}

TEST(MachineSolve, SweepInThePlaneWithNoiseKeepsTheTilt) {
  // A tilt swept in the YZ plane on an X-then-Y table with rounding noise in
  // x: every position keeps its tilt.
  const MachinePtr machine = MakeMachine(MACHINE_TWO_ROTARY, ROTARY_TABLE_TABLE, kX, kY);
  for (int step = 1; step <= 10; ++step) {
    const double tilt = 0.1 * step;
    // The sign alternates from step to step, so the axis keeps crossing the YZ plane, as rounding
    // noise in a real path would make it do.
    const double noise = step % 2 == 0 ? 1e-12 : -1e-12;
    const POINT3_t t{noise, -std::sin(tilt), std::cos(tilt)};
    const Solutions s = Solve(*machine, t);
    // The table turns against the tilt, so the angle may be reported as -0.3 or as 2 * pi - 0.3.
    // The remainder maps both to -0.3 and fabs gives the tilt of 0.3.
    EXPECT_NEAR(std::fabs(std::remainder(s.axis1[0], kTwoPi)), tilt, 1e-9) << "step " << step;
    ExpectBothSolutionsReach(*machine, t, 1e-9);
  }
}
