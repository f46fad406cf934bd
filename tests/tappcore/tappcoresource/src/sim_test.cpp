/*
 * Walks simulation steppers over hand-made toolpaths and compares the positions, motion kinds and
 * return codes they report with values worked out by hand. A test appends GOTO, arc, cycle or
 * marker records, opens a stepper over the ring of operations and takes one position a call until
 * the operation is reported finished. Two modes are covered: record by record, and a fixed step
 * length measured along the path. Other tests follow the links and stamps shared by a stepper and
 * its simulation records, and the smaller stepper that yields the points of a single toolpath. The
 * toolpaths must outlive the stepper, so they are declared before it.
 */
#include "sim.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "alloc.h"
#include "cls_fixture.h"
#include "clsappend.h"
#include "clsmotion.h"
#include "clsstepper.h"
#include "cutsim.h"
#include "gbuff.h"
#include "gridsim_fixture.h"
#include "mop.h"
#include "stock_fixture.h"

namespace {

// Zeroed operations over toolpaths of the test, in a ring of MOP_t pointers.
class Operations {
 public:
  // The ring's elements are pointers, so RingAppend below is given the address of the pointer.
  // Failures are only recorded here, because the ASSERT macros of gtest cannot be used in a
  // constructor.
  Operations() { EXPECT_EQ(RingCreate(sizeof(MOP_t*), &ring_), 0); }
  ~Operations() {
    // The ring goes before the operations its elements point to. The toolpaths are released last,
    // by the member destructors that run after this body.
    RingFree(&ring_);
    for (MOP_t* op : ops_) AllocFree(op);
  }
  // A copy would hold the same ring and operations and free them a second time.
  Operations(const Operations&) = delete;
  Operations& operator=(const Operations&) = delete;

  // A new operation of the type over a new empty toolpath; returns the toolpath.
  CLS_t* Add(int32_t type, TOOL_t* tool = nullptr) {
    auto* op = static_cast<MOP_t*>(AllocZeroed(1, sizeof(MOP_t)));
    op->type = type;
    op->tool = tool;
    toolpaths_.push_back(NewToolpath());
    // The operation only borrows the toolpath; toolpaths_ owns it. Growth of the vector moves the
    // owning pointers, not the toolpaths, so this address stays valid.
    op->toolpath = toolpaths_.back().get();
    ops_.push_back(op);
    EXPECT_EQ(RingAppend(ring_, &op), 0);
    return op->toolpath;
  }
  MOP_t* Op(size_t i) const { return ops_[i]; }
  RING_t* Ring() const { return ring_; }

 private:
  RING_t* ring_ = nullptr;
  std::vector<MOP_t*> ops_;
  std::vector<ToolpathPtr> toolpaths_;
};

// Frees the stepper on every way out of a test, including a failed ASSERT. A holder that was never
// opened is fine too, since SimStepperFree accepts a null stepper.
struct StepperHolder {
  SIMSTEPPER_t* stepper = nullptr;
  ~StepperHolder() { (void)SimStepperFree(&stepper); }
};

// ASSERT_EQ returns from this helper only: a failed append marks the test as failed, but the
// calling test runs on with a shorter toolpath.
void Goto(CLS_t* toolpath, double x, double y, double z, int32_t flags = 0) {
  const POINT3_t point{x, y, z};
  ASSERT_EQ(ClsAppendGotoFlagged(flags, &point, nullptr, toolpath), 0);
}

struct Position {
  POINT3_t previous, current;
  int32_t kind;
};

// Every position up to the end of the current operation.
std::vector<Position> StepAll(SIMSTEPPER_t* stepper) {
  std::vector<Position> positions;
  // The bound ends the loop for a stepper that never reports the end; the size checks of the
  // callers then fail. A step that returns an error leaves finished at 0, so its position is still
  // collected.
  for (int32_t guard = 0; guard < 100000; ++guard) {
    int32_t finished = 0;
    EXPECT_EQ(SimStepperNext(stepper, &finished), 0);
    if (finished != 0) break;
    // The origins are copied because the next call changes the frames in the stepper.
    positions.push_back({stepper->previousFrame.origin, stepper->currentFrame.origin, stepper->motionKind});
  }
  return positions;
}

void ExpectPoint(const POINT3_t& actual, const POINT3_t& expected, const char* what) {
  EXPECT_NEAR(actual.x, expected.x, 1e-9) << what;
  EXPECT_NEAR(actual.y, expected.y, 1e-9) << what;
  EXPECT_NEAR(actual.z, expected.z, 1e-9) << what;
}

}  // namespace

TEST(SimStepper, RecordModePositionsKindsAndSkippedPositions) {
  struct Case {
    const char* name;
    std::vector<POINT3_t> points;
    std::vector<int32_t> flags;
    std::vector<bool> transfer;  // a TRANSFER marker before the point
    std::vector<POINT3_t> expected;
    std::vector<int32_t> kinds;
  };
  // Flag 2 makes the stepper pass over a point, and a marker turns the kind of the next position
  // from 1 into 5. In the second case (10, 0, 0) has flag 2, so five points give four positions,
  // and the kind 5 belongs to (10, 0, 5), which follows the marker.
  const std::vector<Case> cases = {
      {"one goto", {{1, 2, 3}}, {0}, {false}, {{1, 2, 3}}, {1}},
      {"transfer and skip",
       {{0, 0, 5}, {10, 0, 5}, {10, 0, 0}, {20, 0, 0}, {30, 0, 0}},
       {0, 0, 2, 0, 0},
       {false, true, false, false, false},
       {{0, 0, 5}, {10, 0, 5}, {20, 0, 0}, {30, 0, 0}},
       {1, 5, 1, 1}},
      {"skipped first", {{9, 9, 9}, {1, 0, 0}, {2, 0, 0}}, {2, 0, 0}, {false, false, true}, {{1, 0, 0}, {2, 0, 0}}, {1, 5}},
  };
  for (const Case& c : cases) {
    Operations ops;
    CLS_t* toolpath = ops.Add(1);
    for (size_t i = 0; i < c.points.size(); ++i) {
      if (c.transfer[i]) {
        ASSERT_EQ(ClsAppendColor(CLS_MOTION_TRANSFER, toolpath), 0);
      }
      Goto(toolpath, c.points[i].x, c.points[i].y, c.points[i].z, c.flags[i]);
    }
    StepperHolder s;
    ASSERT_EQ(SimStepperOpen(ops.Ring(), nullptr, nullptr, 0, &s.stepper), 0);
    // The open call asked for 0 subdivisions; the stepper holds 1 instead.
    EXPECT_EQ(s.stepper->subdivisions, 1);
    const std::vector<Position> got = StepAll(s.stepper);
    ASSERT_EQ(got.size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < got.size(); ++i) {
      ExpectPoint(got[i].current, c.expected[i], c.name);
      // The first position has nothing before it, so its previous origin equals its current one.
      ExpectPoint(got[i].previous, i == 0 ? c.expected[0] : c.expected[i - 1], c.name);
      EXPECT_EQ(got[i].kind, c.kinds[i]) << c.name << " " << i;
    }
    EXPECT_EQ(s.stepper->active, 0);
    int32_t finished = 0;
    ASSERT_EQ(SimStepperNext(s.stepper, &finished), 0);
    EXPECT_EQ(finished, 0) << "a finished stepper starts again";
  }
}

TEST(SimStepper, FixedStepCarriesTheRemainderOverAVertex) {
  Operations ops;
  CLS_t* toolpath = ops.Add(1);
  Goto(toolpath, 0, 0, 0);
  Goto(toolpath, 2.5, 0, 0);
  Goto(toolpath, 2.5, 1.2, 0);
  Goto(toolpath, 2.5, 1.2, 0.1);
  StepperHolder s;
  ASSERT_EQ(SimStepperOpen(ops.Ring(), nullptr, nullptr, 1, &s.stepper), 0);
  SimStepperSetStep(s.stepper, 1);
  const std::vector<Position> got = StepAll(s.stepper);
  // With step 1 the first leg gives x 1 and 2, then stops at the vertex 2.5 with 0.5 of the step
  // used. The next call spends the other 0.5 and reaches y 0.5. A full step from there would reach
  // 1.5, beyond the vertex at 1.2, so the vertex is reported with 0.7 used.
  const std::vector<POINT3_t> expected = {{0, 0, 0},   {1, 0, 0},   {2, 0, 0},     {2.5, 0, 0},
                                          {2.5, 0.5, 0}, {2.5, 1.2, 0}, {2.5, 1.2, 0.1}};
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) ExpectPoint(got[i].current, expected[i], "fixed step");
  // 0.7 was left over from the second leg and the last leg adds 0.1, which is too short to
  // complete a step.
  EXPECT_NEAR(s.stepper->travelled, 0.8, 1e-12);
}

// A stepper reopened in fixed-step mode gets a step length of 0: it steps
// record by record instead of standing still.
TEST(SimStepper, ReopenedWithoutStepLengthStepsByRecord) {
  Operations ops;
  CLS_t* toolpath = ops.Add(1);
  Goto(toolpath, 0, 0, 0);
  Goto(toolpath, 5, 0, 0);
  Goto(toolpath, 5, 5, 0);
  StepperHolder s;
  ASSERT_EQ(SimStepperOpen(ops.Ring(), nullptr, nullptr, 1, &s.stepper), 0);
  SimStepperSetStep(s.stepper, 1);
  // The start plus five steps on each of the two legs of length 5.
  EXPECT_EQ(StepAll(s.stepper).size(), 11u);
  ASSERT_EQ(SimStepperOpen(ops.Ring(), nullptr, nullptr, 1, &s.stepper), 0);
  EXPECT_EQ(s.stepper->fixedStep, 1);
  // One position for each GOTO, although fixedStep is still 1.
  EXPECT_EQ(StepAll(s.stepper).size(), 3u);
  // A step length that is not a number is treated like 0, so the walk is again by record.
  SimStepperSetStep(s.stepper, std::nan(""));
  ASSERT_EQ(SimStepperReset(s.stepper), 0);
  EXPECT_EQ(StepAll(s.stepper).size(), 3u);
  SimStepperSetStep(s.stepper, 2.5);
  ASSERT_EQ(SimStepperReset(s.stepper), 0);
  // The start plus two steps of 2.5 on each leg.
  EXPECT_EQ(StepAll(s.stepper).size(), 5u);
  SimStepperClearStep(s.stepper);
  ASSERT_EQ(SimStepperReset(s.stepper), 0);
  EXPECT_EQ(StepAll(s.stepper).size(), 3u);
}

TEST(SimStepper, ClockwiseArcSweepsThroughTheRotationAngles) {
  Operations ops;
  CLS_t* toolpath = ops.Add(291);
  ASSERT_EQ(ClsAppendRotAxis(false, u"C", 10, false, nullptr, 0, false, 0, toolpath, nullptr), 0);
  Goto(toolpath, 10, 0, 0);
  // The axis points to -Z, so the arc runs from (10, 0, 0) to (0, -10, 0) clockwise seen from +Z.
  // The rotation goes from 10 to 350 degrees, which in that direction is a turn of -20 degrees and
  // not of +340.
  const POINT3_t centre{0, 0, 0}, axis{0, 0, -1};
  ASSERT_EQ(ClsAppendArc(&centre, &axis, 10, toolpath, nullptr), 0);
  ASSERT_EQ(ClsAppendRotAxis(false, u"C", 350, false, nullptr, 0, false, 0, toolpath, nullptr), 0);
  Goto(toolpath, 0, -10, 0);
  StepperHolder s;
  ASSERT_EQ(SimStepperOpen(ops.Ring(), nullptr, nullptr, 1, &s.stepper), 0);
  int32_t finished = 0;
  ASSERT_EQ(SimStepperNext(s.stepper, &finished), 0);
  EXPECT_NEAR(s.stepper->currentFrame.xAxis.x, std::cos(10 * M_PI / 180), 1e-12);
  ASSERT_EQ(SimStepperNext(s.stepper, &finished), 0);
  ASSERT_EQ(s.stepper->record->type, CLS_CIRCLE);
  std::vector<double> angles;
  std::vector<POINT3_t> points;
  // Once the stepper stands on the circle record, its work toolpath holds the arc broken into
  // points, with a rotation record for each point.
  for (CLSToolOp_t* node : RingNodes(s.stepper->work->records)) {
    if (node->type == CLS_ROTAXIS) angles.push_back(ClsPayload<CLSROTAXIS_t>(node)->primaryAngle);
    if (node->type == CLS_GOTO) points.push_back(*ClsPositionPoint(node));
  }
  ASSERT_GE(angles.size(), 3u);
  ASSERT_EQ(angles.size(), points.size());
  const double n = static_cast<double>(angles.size());
  // The start point is not among the n points, so the first one is already turned by a share of 20
  // / n degrees.
  EXPECT_NEAR(angles.front(), 10 - 20 / n, 1e-9);
  EXPECT_NEAR(angles.back(), -10, 1e-9) << "the last point at the end angle";
  ExpectPoint(points.back(), {0, -10, 0}, "arc end");
  for (const POINT3_t& p : points) {
    EXPECT_NEAR(std::hypot(p.x, p.y), 10, 1e-9);
    EXPECT_LE(p.y, 1e-9) << "the clockwise quarter";
  }
  // The arc's points are produced one a call; the end record then comes as
  // a move of length 0.
  std::vector<Position> rest = StepAll(s.stepper);
  // The second call above already took the first arc point. The remaining n - 1 points and the end
  // record make n positions again.
  ASSERT_EQ(rest.size(), points.size());
  ExpectPoint(rest.back().previous, {0, -10, 0}, "end record");
  ExpectPoint(rest.back().current, {0, -10, 0}, "last position");
}

TEST(SimStepper, CornerShiftIsAppliedOnce) {
  const ToolPtr bull = MakeMillHolder(MILL_BULL, 6, 1, 0);
  // Both modes must shift alike. All programmed points have z 0, so each position must come out at
  // z -1; a point of the arc that was shifted once when produced and again when reported would
  // show -2.
  for (const bool fixed : {false, true}) {
    Operations ops;
    CLS_t* toolpath = ops.Add(1, bull.get());
    ops.Op(0)->toolReference = 1;
    Goto(toolpath, 10, 0, 0);
    const POINT3_t centre{0, 0, 0}, axis{0, 0, 1};
    ASSERT_EQ(ClsAppendArc(&centre, &axis, 10, toolpath, nullptr), 0);
    Goto(toolpath, 0, 10, 0);
    Goto(toolpath, 0, 0, 0);
    StepperHolder s;
    ASSERT_EQ(SimStepperOpen(ops.Ring(), nullptr, nullptr, 1, &s.stepper), 0);
    if (fixed) SimStepperSetStep(s.stepper, 0.7);
    const std::vector<Position> got = StepAll(s.stepper);
    // The toolpath has only four motion records, so more than five positions prove that the arc
    // was broken up.
    ASSERT_GT(got.size(), 5u);
    for (const Position& p : got) EXPECT_NEAR(p.current.z, -1, 1e-12) << (fixed ? "fixed step" : "record mode");
    ExpectPoint(got.back().current, {0, 0, -1}, "end");
  }
}

TEST(SimStepper, CyclesStepThroughTheirMotion) {
  Operations ops;
  CLS_t* toolpath = ops.Add(1);
  Goto(toolpath, 0, 0, 10);
  ASSERT_EQ(ClsAppendCycle(100, 1, 0, 5, 0, 100, 2, 0, 0, 0, toolpath), 0);
  // The list is closed on itself: the entry before its head is the record just appended.
  CLSToolOp_t* withMotion = BsListPrev(toolpath->records);
  ASSERT_EQ(ClsAppendCycle(100, 1, 0, 5, 0, 100, 2, 0, 0, 0, toolpath), 0);  // no motion: passed over
  Goto(toolpath, 20, 0, 10);
  CLS_t* motion = nullptr;
  ASSERT_EQ(ClsCreate(&motion), 0);
  ClsPayload<CLSCYCLE_t>(withMotion)->motion = motion;  // owned by the cycle from here
  Goto(motion, 5, 0, 2);
  Goto(motion, 5, 0, -5);
  Goto(motion, 5, 0, 2);
  StepperHolder s;
  ASSERT_EQ(SimStepperOpen(ops.Ring(), nullptr, nullptr, 1, &s.stepper), 0);
  const std::vector<Position> got = StepAll(s.stepper);
  std::vector<double> zs;
  for (const Position& p : got) zs.push_back(p.current.z);
  // At least the first GOTO, the three points of the cycle's motion and the last GOTO. The second
  // cycle has no motion and adds nothing of its own.
  ASSERT_GE(got.size(), 5u);
  ExpectPoint(got.back().current, {20, 0, 10}, "after the cycles");
  bool reachedBottom = false;
  for (const Position& p : got) reachedBottom |= std::fabs(p.current.z + 5) < 1e-12 && std::fabs(p.current.x - 5) < 1e-12;
  EXPECT_TRUE(reachedBottom);
}

TEST(SimStepper, OperationsZLevelsStalenessAndEvents) {
  Operations ops;
  CLS_t* first = ops.Add(1);
  Goto(first, 0, 0, 0);
  ASSERT_EQ(ClsAppendColor(CLS_MOTION_ZLEVEL, first), 0);
  Goto(first, 1, 0, 0);
  ops.Add(1);  // no positions: passed over
  CLS_t* third = ops.Add(1);
  Goto(third, 7, 0, 0);
  StepperHolder s;
  ASSERT_EQ(SimStepperOpen(ops.Ring(), nullptr, nullptr, 1, &s.stepper), 0);
  // Starting found at -1 shows that the search writes its answer.
  int32_t finished = 0, found = -1;
  ASSERT_EQ(SimStepperNext(s.stepper, &finished), 0);
  // The search stops on the marker record itself, which is no position; the step after it delivers
  // the GOTO behind the marker.
  ASSERT_EQ(SimStepperSkipToZLevel(s.stepper, &found), 0);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(s.stepper->record->type, CLS_COLOR);
  ASSERT_EQ(SimStepperNext(s.stepper, &finished), 0);
  ExpectPoint(s.stepper->currentFrame.origin, {1, 0, 0}, "after the level marker");
  ASSERT_EQ(SimStepperSkipToZLevel(s.stepper, &found), 0);
  // No marker is left in this operation. That is an answer of 0 in found, not an error code.
  EXPECT_EQ(found, 0);
  EXPECT_EQ(SimStepperIsStale(ops.Op(0), nullptr, s.stepper), 0);
  // The stepper still stands on the first operation, so it is stale for any other one asked about.
  EXPECT_EQ(SimStepperIsStale(ops.Op(2), nullptr, s.stepper), 1);
  int32_t event = 0;
  EXPECT_TRUE(SimStepperCurrentEvent(s.stepper, &event)) << "no event on a plain position";
  ASSERT_EQ(SimStepperNext(s.stepper, &finished), 0);
  // The end is reported for each operation, not for the ring: the caller moves on with
  // SimStepperNextMop.
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(SimStepperNextMop(s.stepper), 1);
  ASSERT_EQ(SimStepperNext(s.stepper, &finished), 0);
  ASSERT_EQ(finished, 0);
  ExpectPoint(s.stepper->currentFrame.origin, {7, 0, 0}, "the next operation with positions");
  // Index 2 is the third operation; the empty one at index 1 was passed over on the way.
  EXPECT_EQ(s.stepper->currentNode, RingGetNodeAt(ops.Ring(), 2));
  EXPECT_EQ(SimStepperNextMop(s.stepper), 0) << "round to the first again";
}

TEST(SimStepper, AttachedRecordsAreUnlinkedWhenTheStepperIsFreed) {
  CUTSIM_t simulation{};
  CUTSIM_t linked{};
  simulation.stamp = 41;
  linked.stamp = 42;
  SIMSTEPPER_t* stepper = nullptr;
  ASSERT_EQ(SimStepperOpen(nullptr, nullptr, &linked, 1, &stepper), 0);
  EXPECT_EQ(linked.stepper, stepper);
  // The stamp is taken over from the record attached last: 42 from the linked one here, then 41
  // from the simulation below.
  EXPECT_EQ(stepper->stamp, 42);
  ASSERT_EQ(SimStepperAttachCutSim(stepper, &simulation), 0);
  EXPECT_EQ(simulation.stepper, stepper);
  EXPECT_EQ(stepper->stamp, 41);
  EXPECT_EQ(SimStepperAttachCutSim(stepper, nullptr), -9);
  EXPECT_EQ(SimStepperAttachLinked(nullptr, &linked), -9);
  SIMSTEPPER_t other{};
  CUTSIM_t third{};
  third.stepper = &other;  // linked to another stepper: left alone
  // Set directly and not through the attach call, so third keeps pointing at the other stepper.
  // Freeing may clear a back pointer only where it names the stepper being freed.
  stepper->linked = &third;
  ASSERT_EQ(SimStepperFree(&stepper), 0);
  EXPECT_EQ(stepper, nullptr);
  EXPECT_EQ(simulation.stepper, nullptr);
  EXPECT_EQ(third.stepper, &other);
  EXPECT_EQ(SimStepperFree(&stepper), 0);
}

TEST(SimStepper, FailuresOfCreationAndOfArcs) {
  // Fails the first allocation, then the second and so on, until creation needs fewer than n and
  // succeeds. Each failure must return -7 and leave the caller's pointer null.
  for (int64_t n = 1; n <= 8; ++n) {
    SIMSTEPPER_t* stepper = nullptr;
    int32_t code = 0;
    {
      // The fault is confined to this block, so it no longer acts when the stepper is freed below.
      const AllocFault fault(n);
      code = SimStepperCreate(&stepper);
    }
    if (code == 0) {
      (void)SimStepperFree(&stepper);
      break;
    }
    EXPECT_EQ(code, -7);
    EXPECT_EQ(stepper, nullptr);
  }
  EXPECT_EQ(SimStepperCreate(nullptr), -2);
  // An arc whose start lies on its axis cannot be measured.
  Operations ops;
  CLS_t* toolpath = ops.Add(1);
  Goto(toolpath, 0, 0, 0);
  const POINT3_t centre{0, 0, 0}, axis{0, 0, 1};
  ASSERT_EQ(ClsAppendArc(&centre, &axis, 10, toolpath, nullptr), 0);
  CLSToolOp_t* arc = BsListPrev(toolpath->records);
  Goto(toolpath, 0, 10, 0);
  // A step of 0 walks by record and 0.5 by fixed length; both have to measure the arc and give the
  // same code. Its start equals its centre, so the radius there is 0.
  for (const double step : {0.0, 0.5}) {
    StepperHolder s;
    ASSERT_EQ(SimStepperOpen(ops.Ring(), nullptr, nullptr, 1, &s.stepper), 0);
    if (step > 0) SimStepperSetStep(s.stepper, step);
    int32_t finished = 0;
    ASSERT_EQ(SimStepperNext(s.stepper, &finished), 0);
    EXPECT_EQ(SimStepperNext(s.stepper, &finished), -3) << step;
    // The stepper stays on the record that failed, so a caller can tell which one it was.
    EXPECT_EQ(s.stepper->record, arc) << step;
  }
  int32_t finished = 0;
  EXPECT_EQ(SimStepperNext(nullptr, &finished), -2);
}

TEST(ClsStepper, PointsOfAToolpathAndTheEnd) {
  ToolpathPtr toolpath = NewToolpath();
  Goto(toolpath.get(), 1, 0, 0);
  Goto(toolpath.get(), 2, 0, 0, 2);
  Goto(toolpath.get(), 3, 0, 0);
  CLSSTEPPER_t* stepper = nullptr;
  EXPECT_EQ(ClsStepperOpen(nullptr, &stepper), -2);
  EXPECT_EQ(stepper, nullptr);
  ASSERT_EQ(ClsStepperOpen(toolpath.get(), &stepper), 0);
  // The second pass shows that a rewind brings back the same points. The middle point has flag 2
  // and is left out, which gives 1 and 3.
  for (int32_t pass = 0; pass < 2; ++pass) {
    std::vector<double> xs;
    POINT3_t point{};
    int32_t flag = -1;
    while (ClsStepperNextPoint(stepper, &point, &flag) == 1) {
      xs.push_back(point.x);
      EXPECT_EQ(flag, 0);
    }
    EXPECT_EQ(xs, (std::vector<double>{1, 3}));
    EXPECT_EQ(point.x, 3) << "the end repeats the last point";
    EXPECT_EQ(ClsStepperRewind(stepper), 0);
  }
  EXPECT_EQ(ClsStepperStep(stepper), 1);
  EXPECT_EQ(ClsStepperStep(nullptr), 0);
  EXPECT_EQ(ClsStepperNextPoint(nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(ClsStepperClose(&stepper), 0);
  EXPECT_EQ(stepper, nullptr);
  // Closing releases the stepper only; the toolpath still belongs to the caller.
  EXPECT_EQ(RecordTypes(toolpath.get()).size(), 3u) << "the toolpath stays";
  for (int64_t n = 1; n <= 12; ++n) {
    CLSSTEPPER_t* failed = nullptr;
    int32_t code = 0;
    {
      const AllocFault fault(n);
      code = ClsStepperOpen(toolpath.get(), &failed);
    }
    if (code == 0) {
      ASSERT_EQ(ClsStepperClose(&failed), 0);
      break;
    }
    EXPECT_EQ(code, -7);
    EXPECT_EQ(failed, nullptr);
  }
}

TEST(SimStepper, OpenedOverAStockTouchesAndAttachesItsSimulation) {
  const StockPtr stock = MakeGridStock(3, 3, 1.0, [](int32_t, int32_t) { return 1.0; });
  CUTSIM_t* record = stock->cutSim;
  const int32_t before = record->stamp;
  // Declared after the stock, so the stepper is freed first, while the simulation record it has to
  // unlink still exists.
  StepperHolder s;
  ASSERT_EQ(SimStepperOpen(nullptr, stock.get(), nullptr, 3, &s.stepper), 0);
  EXPECT_NE(record->stamp, before);
  EXPECT_EQ(s.stepper->stamp, record->stamp);
  EXPECT_EQ(record->stepper, s.stepper);
  EXPECT_EQ(s.stepper->cutsim, record);
  EXPECT_EQ(s.stepper->subdivisions, 3);
  // Opening gives the record a new stamp, and the stepper, the record and its grid then all carry
  // the same one.
  EXPECT_EQ(static_cast<int32_t>(record->grid->stamp), record->stamp);
  EXPECT_EQ(SimStepperIsStale(nullptr, record, s.stepper), 0);
  // Only the grid's stamp is changed. The stepper still agrees with the record, yet it must count
  // as stale.
  record->grid->stamp = static_cast<uint32_t>(record->stamp + 5);
  EXPECT_EQ(SimStepperIsStale(nullptr, record, s.stepper), 1);
  // A zeroed stock has no simulation record to attach.
  STOCK_t bare{};
  ASSERT_EQ(SimStepperOpen(nullptr, &bare, nullptr, 1, &s.stepper), 0) << "reported, not failed";
  int32_t finished = 0;
  ASSERT_EQ(SimStepperNext(s.stepper, &finished), 0);
  EXPECT_EQ(finished, 1) << "no operations";
}

// A step that fails ends the walk of the toolpath stepper: the point source
// stops instead of repeating the failing record, and the code is kept.
TEST(ClsStepper, AFailingStepEndsTheWalkAndKeepsItsCode) {
  ToolpathPtr toolpath = NewToolpath();
  Goto(toolpath.get(), 0, 0, 0);
  const POINT3_t centre{0, 0, 0}, axis{0, 0, 1};
  ASSERT_EQ(ClsAppendArc(&centre, &axis, 10, toolpath.get(), nullptr), 0);  // its start lies on its axis
  Goto(toolpath.get(), 0, 10, 0);
  CLSSTEPPER_t* stepper = nullptr;
  ASSERT_EQ(ClsStepperOpen(toolpath.get(), &stepper), 0);
  POINT3_t point{};
  int32_t flag = -1;
  EXPECT_EQ(ClsStepperNextPoint(stepper, &point, &flag), 1);
  EXPECT_EQ(stepper->status, 0);
  // The return value 0 means a plain end as well as a failure; only status tells them apart.
  EXPECT_EQ(ClsStepperNextPoint(stepper, &point, &flag), 0);
  EXPECT_EQ(stepper->status, -3);
  const CLSToolOp_t* failed = stepper->stepper->record;
  EXPECT_EQ(ClsStepperNextPoint(stepper, &point, &flag), 0);
  EXPECT_EQ(ClsStepperStep(stepper), 0);
  EXPECT_EQ(stepper->stepper->record, failed) << "not stepped again";
  // Rewinding clears the kept code, and the point before the arc can be read again.
  EXPECT_EQ(ClsStepperRewind(stepper), 0);
  EXPECT_EQ(stepper->status, 0);
  EXPECT_EQ(ClsStepperNextPoint(stepper, &point, &flag), 1);
  ASSERT_EQ(ClsStepperClose(&stepper), 0);
}
