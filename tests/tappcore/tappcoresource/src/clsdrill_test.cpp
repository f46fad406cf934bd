/*
 * Checks the expansion of a drilling cycle record into a motion toolpath of its own, which the
 * builders hang on the cycle's payload. One builder drills along z at the hole's x and y; the
 * radial one drills towards an axis, along the ray from that axis through the hole. CycleFixture
 * supplies a toolpath with a single cycle, and Steps flattens the resulting motion into markers
 * and positions so that whole sequences can be compared, order included. A rebuild replaces the
 * earlier motion, and the failures tried on a valid cycle record leave its motion null.
 */
#include "clsdrill.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "cls_fixture.h"
#include "clsappend.h"
#include "clsgrammar.h"
#include "clsmotion.h"
#include "error.h"
#include "error_recorder.h"

namespace {

// A step of the expanded motion: a marker code, or a position (code 0).
struct Step {
  int32_t code;
  // Stays zero for a marker, so two markers are equal exactly when their codes are.
  POINT3_t point;
};

// Compares doubles exactly. That works because the expected sequences use small whole numbers,
// which the additions and subtractions of the expansion represent without rounding; the random
// test uses tolerances instead.
bool operator==(const Step& a, const Step& b) {
  return a.code == b.code && a.point.x == b.point.x && a.point.y == b.point.y && a.point.z == b.point.z;
}

std::ostream& operator<<(std::ostream& out, const Step& step) {
  if (step.code != 0) return out << "marker " << step.code;
  return out << "(" << step.point.x << ", " << step.point.y << ", " << step.point.z << ")";
}

Step Marker(int32_t code) { return {code, {}}; }
Step At(double x, double y, double z) { return {0, {x, y, z}}; }

constexpr int32_t TRANSFER = CLS_MOTION_TRANSFER;
constexpr int32_t CUT = CLS_MOTION_CUT;
constexpr int32_t RETRACT = CLS_MOTION_RETRACT;

// Reads any record that is not a colour marker as a position and relies on the point coming first
// in its payload. The tool axis of a GOTOAXIS record is dropped here, so the radial tests check it
// separately.
std::vector<Step> Steps(const CLS_t* motion) {
  std::vector<Step> steps;
  for (const CLSToolOp_t* record : RingNodes(motion->records)) {
    if (record->type == CLS_COLOR) {
      steps.push_back(Marker(ClsRecordColorCode(record)));
    } else {
      steps.push_back({0, *ClsPayload<POINT3_t>(record)});
    }
  }
  return steps;
}

// A toolpath holding one cycle record with the given values.
struct CycleFixture {
  ToolpathPtr toolpath = NewToolpath();
  // Points into the toolpath above, which owns it, and is valid only as long as that toolpath
  // lives.
  CLSToolOp_t* record = nullptr;

  CycleFixture(int32_t variant, int32_t tapVariant, double depth, double clearance, double increment) {
    // A fatal ASSERT cannot be used in a constructor, hence EXPECT. Results of zero or more count
    // as success.
    EXPECT_GE(
        ClsAppendCycle(CLS_CYCLE_DRILL, variant, tapVariant, depth, 0, 10, clearance, increment, 0, 0, toolpath.get()),
        0);
    // The toolpath was empty before, so its head is the cycle just appended.
    record = toolpath->records;
  }
  CLSCYCLE_t* Cycle() const { return ClsPayload<CLSCYCLE_t>(record); }
};

const FRAME_t kIdentity{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
// Start and end have different heights, 50 and 60, and lie off the hole in x and y. The expected
// lists can therefore show that the way in and the way out take z from these points but x and y
// from the hole.
const POINT3_t kStart{0, 0, 50};
const POINT3_t kHole{10, 20, 0};
const POINT3_t kEnd{0, 0, 60};

// With the hole at z 0, clearance 2 and depth 5, the heights run 50, 2, -5, 2, 60. Each of the
// five moves has its own marker in front.
TEST(ClsBuildDrillCycleMotion, SimpleCycleGivesExactlyFiveMoves) {
  CycleFixture fixture(CLS_VARIANT_DRILL, 0, 5, 2, 0);
  const FRAME_t frame{{1, 2, 3}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
  ASSERT_EQ(ClsBuildDrillCycleMotion(&frame, &kStart, &kHole, &kEnd, fixture.record), 0);
  const CLS_t* motion = fixture.Cycle()->motion;
  ASSERT_NE(motion, nullptr);
  EXPECT_EQ(Steps(motion),
            (std::vector<Step>{Marker(TRANSFER), At(10, 20, 50), Marker(TRANSFER), At(10, 20, 2), Marker(CUT),
                               At(10, 20, -5), Marker(RETRACT), At(10, 20, 2), Marker(TRANSFER), At(10, 20, 60)}));
  // The frame is stored with the motion and not applied to its points: the positions above are the
  // same as they would be without the turn and the offset.
  EXPECT_EQ(motion->msys.origin.z, 3);
  EXPECT_EQ(motion->msys.xAxis.y, 1);
}

TEST(ClsBuildDrillCycleMotion, PeckCyclesByVariant) {
  struct Case {
    const char* name;
    int32_t variant;
    int32_t tapVariant;
    double depth;
    double increment;
    std::vector<Step> pecks;  // between the two transfers in and the transfer out
  };
  // Depth 5 in steps of 2 gives pecks at -2, -4 and -5, the last one cut short at the depth.
  // Between pecks DEEP rises to the clearance height 2, while BRKCHP rises by one increment, from
  // -2 to 0 and from -4 to -2. The move down to -4 has no marker of its own and runs under the CUT
  // written before the rise. Tapping to 4 reaches the depth exactly with its second peck.
  const std::vector<Case> cases = {
      {"DEEP returns to the clearance point",
       CLS_VARIANT_DEEP,
       0,
       5,
       2,
       {Marker(CUT), At(10, 20, -2), Marker(CUT), At(10, 20, 2), At(10, 20, -4), Marker(CUT), At(10, 20, 2),
        Marker(CUT), At(10, 20, -5), Marker(RETRACT), At(10, 20, 2)}},
      {"BRKCHP backs up one step",
       CLS_VARIANT_BRKCHP,
       0,
       5,
       2,
       {Marker(CUT), At(10, 20, -2), Marker(CUT), At(10, 20, 0), At(10, 20, -4), Marker(CUT), At(10, 20, -2),
        Marker(CUT), At(10, 20, -5), Marker(RETRACT), At(10, 20, 2)}},
      {"PECK TAPPING backs up one step",
       CLS_VARIANT_RIGHT,
       CLS_TAP_PECK,
       4,
       2,
       {Marker(CUT), At(10, 20, -2), Marker(CUT), At(10, 20, 0), Marker(CUT), At(10, 20, -4), Marker(RETRACT),
        At(10, 20, 2)}},
      {"an increment of 0 drills in one peck",
       CLS_VARIANT_DEEP,
       0,
       5,
       0,
       {Marker(CUT), Marker(CUT), At(10, 20, -5), Marker(RETRACT), At(10, 20, 2)}},
      {"a negative depth writes no peck", CLS_VARIANT_DEEP, 0, -1, 2, {Marker(CUT)}},
  };
  for (const Case& c : cases) {
    CycleFixture fixture(c.variant, c.tapVariant, c.depth, 2, c.increment);
    ASSERT_EQ(ClsBuildDrillCycleMotion(&kIdentity, &kStart, &kHole, &kEnd, fixture.record), 0) << c.name;
    // The two moves in and the one move out are the same for each case, so the table lists just
    // what lies between them.
    std::vector<Step> expected{Marker(TRANSFER), At(10, 20, 50), Marker(TRANSFER), At(10, 20, 2)};
    expected.insert(expected.end(), c.pecks.begin(), c.pecks.end());
    expected.push_back(Marker(TRANSFER));
    expected.push_back(At(10, 20, 60));
    EXPECT_EQ(Steps(fixture.Cycle()->motion), expected) << c.name;
  }
}

TEST(ClsBuildDrillCycleMotion, ASecondCallReplacesTheFirstMotion) {
  CycleFixture fixture(CLS_VARIANT_DRILL, 0, 5, 2, 0);
  ASSERT_EQ(ClsBuildDrillCycleMotion(&kIdentity, &kStart, &kHole, &kEnd, fixture.record), 0);
  const POINT3_t otherHole{1, 1, 0};
  ASSERT_EQ(ClsBuildDrillCycleMotion(&kIdentity, &kStart, &otherHole, &kEnd, fixture.record), 0);
  // Ten steps, not twenty: the second motion took the place of the first and was not appended to
  // it. Index 1 is the first position, since a marker comes before it.
  const std::vector<Step> steps = Steps(fixture.Cycle()->motion);
  ASSERT_EQ(steps.size(), 10u);
  EXPECT_EQ(steps[1], At(1, 1, 50));
}

// The number of pecks is depth over increment, so 1 over 1e-13 would ask for 10,000,000,000,000 of
// them. Such counts, and depths that are not finite, have to be refused before records pile up.
TEST(ClsBuildDrillCycleMotion, RunawayPeckCountsFailWithoutMotion) {
  struct Case {
    const char* name;
    double depth;
    double increment;
  };
  const Case cases[] = {
      {"a step tiny against the depth", 1, 1e-13},
      {"10,001 pecks", 10001, 1},
      {"a NaN depth", std::nan(""), 1},
      {"an infinite depth", INFINITY, 1},
  };
  for (const Case& c : cases) {
    CycleFixture fixture(CLS_VARIANT_DEEP, 0, 5, 2, 1);
    // A valid motion is built first, so the null check further down shows that a refused call
    // removes the old motion instead of leaving one that no longer matches the cycle's values.
    ASSERT_EQ(ClsBuildDrillCycleMotion(&kIdentity, &kStart, &kHole, &kEnd, fixture.record), 0);
    // Written straight into the payload, so that the same record turns from valid to refused.
    fixture.Cycle()->depth = c.depth;
    fixture.Cycle()->increment = c.increment;
    ScopedErrorRecorder errors;
    EXPECT_EQ(ClsBuildDrillCycleMotion(&kIdentity, &kStart, &kHole, &kEnd, fixture.record), ERR_BAD_ARGUMENT) << c.name;
    EXPECT_EQ(fixture.Cycle()->motion, nullptr) << c.name;
    ASSERT_FALSE(errors.Codes().empty());
    EXPECT_EQ(errors.Codes().back(), ERR_BAD_ARGUMENT);
  }
  // The other side of the limit: 10,000 pecks are accepted where 10,001 were refused. The sum
  // below comes to 30,008 records.
  CycleFixture limit(CLS_VARIANT_BRKCHP, 0, 10000, 2, 1);
  ASSERT_EQ(ClsBuildDrillCycleMotion(&kIdentity, &kStart, &kHole, &kEnd, limit.record), 0);
  // Five records in, 9,999 pecks of three, the last peck and the retract of
  // four, two out.
  EXPECT_EQ(RingNodes(limit.Cycle()->motion->records).size(), 5 + 9999u * 3 + 4 + 2);
}

TEST(ClsBuildDrillCycleMotion, NullArgumentsAndRecordsOfOtherTypes) {
  CycleFixture fixture(CLS_VARIANT_DRILL, 0, 5, 2, 0);
  ToolpathPtr other = NewToolpath();
  EXPECT_GE(ClsAppendDwell(1, other.get()), 0);
  // Has the right type but no payload, so checking the type alone is not enough to accept a
  // record.
  CLSToolOp_t bare{};
  bare.type = CLS_CYCLE;
  ScopedErrorRecorder errors;
  EXPECT_EQ(ClsBuildDrillCycleMotion(&kIdentity, &kStart, &kHole, &kEnd, nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(ClsBuildDrillCycleMotion(&kIdentity, &kStart, &kHole, &kEnd, &bare), ERR_BAD_ARGUMENT);
  EXPECT_EQ(ClsBuildDrillCycleMotion(&kIdentity, &kStart, &kHole, &kEnd, other->records), ERR_BAD_ARGUMENT);
  EXPECT_EQ(ClsBuildDrillCycleMotion(nullptr, &kStart, &kHole, &kEnd, fixture.record), ERR_BAD_ARGUMENT);
  EXPECT_EQ(ClsBuildDrillCycleMotion(&kIdentity, &kStart, nullptr, &kEnd, fixture.record), ERR_BAD_ARGUMENT);
  const POINT3_t axis{1, 0, 0};
  EXPECT_EQ(ClsBuildRadialDrillCycleMotion(&kHole, &axis, &kIdentity, &kStart, &kHole, &kEnd, nullptr),
            ERR_BAD_ARGUMENT);
  EXPECT_EQ(ClsBuildRadialDrillCycleMotion(nullptr, &axis, &kIdentity, &kStart, &kHole, &kEnd, fixture.record),
            ERR_BAD_ARGUMENT);
  // Seven refused calls give seven entries, so each failure is reported exactly once.
  EXPECT_EQ(errors.Codes(), std::vector<int32_t>(7, ERR_BAD_ARGUMENT));
  // A call refused because of the record type must not have written into the payload, which
  // belongs to a DWELL record here and has no motion to reset.
  EXPECT_EQ(ClsPayload<CLSDWELL_t>(other->records)->time, 1);
}

// Moves the failure one allocation further on each round, so that each allocation of the build
// fails once. The loop ends at the first n beyond the last allocation, where the build succeeds.
TEST(ClsBuildDrillCycleMotion, OutOfMemoryLeavesNoMotion) {
  CycleFixture fixture(CLS_VARIANT_DEEP, 0, 5, 2, 2);
  for (int64_t n = 1;; ++n) {
    int32_t result = 0;
    {
      // Lives in its own block so that the fault is over before the checks below run.
      AllocFault fault(n);
      result = ClsBuildDrillCycleMotion(&kIdentity, &kStart, &kHole, &kEnd, fixture.record);
    }
    if (result == 0) break;
    ASSERT_EQ(result, ERR_OUT_OF_MEMORY) << n;
    EXPECT_EQ(fixture.Cycle()->motion, nullptr) << n;
  }
  EXPECT_NE(fixture.Cycle()->motion, nullptr);
}

// Radial holes about the X axis through the origin.
const POINT3_t kAxisPoint{0, 0, 0};
const POINT3_t kAxisDirection{1, 0, 0};

// The hole at (3, 10, 0) is 10 from the axis in direction +y. Clearance 2 and depth 5 are measured
// along that ray, giving distances 12 and 5. Start and end keep their x and their distance from
// the axis but are turned into the hole's direction: (7, 0, 50) becomes (7, 50, 0).
TEST(ClsBuildRadialDrillCycleMotion, SimpleCycleAlongTheToolAxis) {
  CycleFixture fixture(CLS_VARIANT_DRILL, 0, 5, 2, 0);
  const POINT3_t hole{3, 10, 0};
  const POINT3_t start{7, 0, 50};  // 50 from the axis
  const POINT3_t end{-4, 0, -60};  // 60 from the axis
  ASSERT_EQ(
      ClsBuildRadialDrillCycleMotion(&kAxisPoint, &kAxisDirection, &kIdentity, &start, &hole, &end, fixture.record), 0);
  const CLS_t* motion = fixture.Cycle()->motion;
  EXPECT_EQ(Steps(motion),
            (std::vector<Step>{Marker(TRANSFER), At(7, 50, 0), Marker(TRANSFER), At(3, 12, 0), Marker(CUT), At(3, 5, 0),
                               Marker(RETRACT), At(3, 12, 0), Marker(TRANSFER), At(-4, 60, 0)}));
  // Each position also carries the tool axis, which points away from the rotation axis through the
  // hole.
  for (const CLSToolOp_t* record : RingNodes(motion->records)) {
    if (record->type == CLS_COLOR) continue;
    ASSERT_EQ(record->type, CLS_GOTOAXIS);
    const POINT3_t& axis = ClsPayload<CLSGOTOAXIS_t>(record)->axis;
    EXPECT_EQ(axis.x, 0);
    EXPECT_EQ(axis.y, 1);
    EXPECT_EQ(axis.z, 0);
  }
}

// From radius 10, depth 5 in steps of 2 gives pecks at 8, 6 and 5. After each full step the tool
// rises by 2, to 10 and then to 8, under a RETRACT marker. Both variants give the same motion,
// whereas the z-direction builder tells DEEP from BRKCHP.
TEST(ClsBuildRadialDrillCycleMotion, EveryPeckBacksUpOneStepUnderRetract) {
  const POINT3_t hole{0, 10, 0};
  const POINT3_t start{0, 30, 0};
  for (const int32_t variant : {CLS_VARIANT_DEEP, CLS_VARIANT_BRKCHP}) {
    CycleFixture fixture(variant, 0, 5, 2, 2);
    ASSERT_EQ(
        ClsBuildRadialDrillCycleMotion(&kAxisPoint, &kAxisDirection, &kIdentity, &start, &hole, &start, fixture.record),
        0);
    EXPECT_EQ(
        Steps(fixture.Cycle()->motion),
        (std::vector<Step>{Marker(TRANSFER), At(0, 30, 0), Marker(TRANSFER), At(0, 12, 0), Marker(CUT), At(0, 8, 0),
                           Marker(RETRACT), At(0, 10, 0), At(0, 6, 0), Marker(RETRACT), At(0, 8, 0), Marker(CUT),
                           At(0, 5, 0), Marker(RETRACT), At(0, 12, 0), Marker(TRANSFER), At(0, 30, 0)}))
        << variant;
  }
}

// Depth 4 is exactly two steps of 2, so no shorter peck remains, and the CUT marker that goes with
// such a rest is not written. The move from 10 to 6 follows the rise directly, and the final
// retract goes to 11, the clearance distance.
TEST(ClsBuildRadialDrillCycleMotion, APeckEndingAtTheDepthHasNoCutMarker) {
  const POINT3_t hole{0, 0, 10};
  CycleFixture fixture(CLS_VARIANT_DEEP, 0, 4, 1, 2);
  ASSERT_EQ(
      ClsBuildRadialDrillCycleMotion(&kAxisPoint, &kAxisDirection, &kIdentity, &hole, &hole, &hole, fixture.record), 0);
  EXPECT_EQ(Steps(fixture.Cycle()->motion),
            (std::vector<Step>{Marker(TRANSFER), At(0, 0, 10), Marker(TRANSFER), At(0, 0, 11), Marker(CUT), At(0, 0, 8),
                               Marker(RETRACT), At(0, 0, 10), At(0, 0, 6), Marker(RETRACT), At(0, 0, 11),
                               Marker(TRANSFER), At(0, 0, 10)}));
}

// The drilling direction runs from the nearest axis point to the hole. Here the two coincide, the
// vector has length zero, and the call reports a degenerate case instead of choosing a direction.
TEST(ClsBuildRadialDrillCycleMotion, AHoleOnTheAxisHasNoToolDirection) {
  CycleFixture fixture(CLS_VARIANT_DRILL, 0, 5, 2, 0);
  const POINT3_t onAxis{4, 0, 0};
  ScopedErrorRecorder errors;
  EXPECT_EQ(
      ClsBuildRadialDrillCycleMotion(&kAxisPoint, &kAxisDirection, &kIdentity, &kStart, &onAxis, &kEnd, fixture.record),
      ERR_DEGENERATE);
  EXPECT_EQ(fixture.Cycle()->motion, nullptr);
  EXPECT_EQ(errors.Codes(), std::vector<int32_t>{ERR_DEGENERATE});
}

// Seeded random holes: every position lies on the ray from the axis through
// the hole at the expected distance, the tool axis points along it, and the
// pecks go down monotonically to the depth.
TEST(ClsBuildRadialDrillCycleMotion, PositionsStayOnTheHoleRay) {
  // The fixed seed makes a failing trial number repeatable with the same standard library.
  std::mt19937 random(33);
  std::uniform_real_distribution<double> coordinate(-50, 50);
  std::uniform_real_distribution<double> positive(0.5, 10);
  for (int trial = 0; trial < 200; ++trial) {
    POINT3_t direction{coordinate(random), coordinate(random), coordinate(random)};
    // Unit length is needed below, where a dot product with this direction serves directly as a
    // distance along the axis.
    EXPECT_GE(MathNormalize(&direction), 0);
    const POINT3_t axisPoint{coordinate(random), coordinate(random), coordinate(random)};
    const POINT3_t hole{coordinate(random), coordinate(random), coordinate(random)};
    // Depth stays below 10 and the increment is at least 0.5 / 3, so there are at most about 60
    // pecks, far from the limit that would refuse the cycle.
    const double depth = positive(random), clearance = positive(random), increment = positive(random) / 3;
    const int32_t variant = trial % 3 == 0 ? CLS_VARIANT_DRILL : CLS_VARIANT_DEEP;
    CycleFixture fixture(variant, 0, depth, clearance, increment);
    // The hole doubles as start and end point, so the motion has to finish at the hole's own
    // distance from the axis; the last check of the trial relies on this.
    ASSERT_EQ(ClsBuildRadialDrillCycleMotion(&axisPoint, &direction, &kIdentity, &hole, &hole, &hole, fixture.record),
              0);
    // Projects the hole onto the axis. The foot of that perpendicular is the origin from which the
    // heights below are measured.
    const POINT3_t along = MathScale(direction, MathDot(MathSub(hole, axisPoint), direction));
    const POINT3_t foot = MathAdd(axisPoint, along);
    const double radius = MathDistance(hole, foot);
    double previous = INFINITY;
    double deepest = INFINITY;
    for (const CLSToolOp_t* record : RingNodes(fixture.Cycle()->motion->records)) {
      if (record->type == CLS_COLOR) continue;
      const auto* position = ClsPayload<CLSGOTOAXIS_t>(record);
      const POINT3_t offset = MathSub(position->point, foot);
      // A zero cross product puts the position on the line through the foot along the tool axis.
      // The next check fixes the sense: the dot product equals plus the radius only if the axis
      // points towards the hole.
      EXPECT_NEAR(MathLength(MathCross(offset, position->axis)), 0, 1e-9) << trial;
      EXPECT_NEAR(MathDot(position->axis, MathSub(hole, foot)), radius, 1e-9) << trial;
      // Signed distance from the foot. It turns negative once the depth exceeds the radius: radius
      // 3 and depth 8 reach -5, beyond the axis.
      const double height = MathDot(offset, position->axis);
      EXPECT_GE(height, radius - depth - 1e-6) << trial;
      deepest = std::min(deepest, height);
      // After the loop this holds the height of the last position.
      previous = height;
    }
    EXPECT_NEAR(deepest, radius - depth, 1e-6) << trial;
    EXPECT_NEAR(previous, radius, 1e-9) << trial;  // back at the hole's distance
  }
}

}  // namespace
