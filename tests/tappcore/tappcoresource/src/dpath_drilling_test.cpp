/*
 * Runs DPathDrilling and its helper functions on small hole layouts and checks the GOTO, CYCLE and
 * text records they leave in a toolpath. Expectations are read by flattening the circular record
 * list into plain structs, which are then filtered by type and indexed in order. The fixture keeps
 * every parameter block as a member and passes its address to each call, so a test changes a field
 * and runs again. A run appends to the toolpath it is given, so tests that run repeatedly clear it
 * or take a fresh one. Holes come from curves in the first half and from hole features in the
 * second, where an operation is also written to bytes and read back.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "alloc_fixture.h"
#include "clsappend.h"
#include "clsarchive.h"
#include "clsquery.h"
#include "cvgeom.h"
#include "dpath.h"
#include "error.h"
#include "geom.h"
#include "machholefeature.h"
#include "mesh_fixture.h"
#include "mop.h"
#include "mopfile.h"
#include "mopmachfeatures.h"
#include "operation_fixture.h"
#include "progress_monitor_fixture.h"
#include "record_bytes.h"
#include "trace_fixture.h"
#include "tracebuild.h"

namespace {

// One toolpath record as the drilling tests look at it.
struct Rec {
  // Has no default, so a Rec must be value-initialised or assigned before this is read.
  int32_t type;
  POINT3_t point{};  // GOTO records
  // The value 2 marks the GOTO at a hole's top; the tests use it to tell holes from transfers and
  // approaches.
  int32_t flags = 0;
  double depth = 0;                 // CYCLE records
  // Borrowed from the record's payload, so it must be read before the toolpath is cleared or
  // replaced.
  const CLS_t* motion = nullptr;    // CYCLE records
  std::u16string text;              // text records: keyword and parameters
};

// Copies the records in list order; a toolpath whose head pointer is null gives an empty vector.
std::vector<Rec> Records(const CLS_t* toolpath) {
  std::vector<Rec> out;
  if (toolpath->records == nullptr) return out;
  const CLSToolOp_t* record = toolpath->records;
  // The last record links back to the first. The body has to run once before the comparison, since
  // a plain while loop would stop at the head and return nothing.
  do {
    Rec rec{};
    rec.type = record->type;
    if (record->type == CLS_GOTO) {
      const auto* go = static_cast<const CLSGOTO_t*>(record->payload);
      rec.point = go->point;
      rec.flags = go->flags;
    } else if (record->type == CLS_CYCLE) {
      const auto* cycle = static_cast<const CLSCYCLE_t*>(record->payload);
      rec.depth = cycle->depth;
      rec.motion = cycle->motion;
    } else if (record->type == CLS_TEXT) {
      const auto* text = static_cast<const CLSTEXT_t*>(record->payload);
      // Keyword CYCLE with parameters OFF becomes "CYCLE/OFF", so one comparison covers both
      // parts.
      rec.text = std::u16string(text->keyword) + u"/" + text->params;
    }
    out.push_back(rec);
    record = static_cast<const CLSToolOp_t*>(record->next);
  } while (record != toolpath->records);
  return out;
}

// Keeps the original order, so index n is the nth record of that type in the toolpath.
std::vector<Rec> OfType(const std::vector<Rec>& records, int32_t type) {
  std::vector<Rec> out;
  for (const Rec& rec : records) {
    if (rec.type == type) out.push_back(rec);
  }
  return out;
}

// The Z values of the position records of a cycle's expanded motion.
std::vector<double> MotionHeights(const CLS_t* motion) {
  std::vector<double> out;
  // Order is kept, so front() is the height the motion starts from and back() the height it ends
  // at.
  for (const Rec& rec : OfType(Records(motion), CLS_GOTO)) out.push_back(rec.point.z);
  return out;
}

// Gives each point its own one-vertex curve, so n points ask for n holes. The list comes back as a
// raw pointer that the caller has to put into a TraceListPtr.
TRACELISTNODE_t* PointCurves(const std::vector<POINT3_t>& points) {
  std::vector<TRACE_t*> traces;
  for (const POINT3_t& p : points) traces.push_back(TraceFromPoints({p}));
  return TraceListFromTraces(traces);
}

using CvGeomPtr = Owned<CVGEOM_t, CvGeomFree>;

// The blocks of a drilling operation and what it runs on: drill 10 mm with
// a 118-degree tip, clearance plane at Z 50, cycle clearance 2.
struct Drilling : ::testing::Test {
  void SetUp() override {
    // With type 100 the operation writes CYCLE records; a later test switches to 140, which writes
    // the moves without them.
    hole.opType = 100;
    hole.depth = 10;
    hole.drillCycle = 1;
    hole.peckStep = 2;
    cycle.clearance = 2;
    // Mode 3 fixes the plane whatever the hole tops are. The test of depth references uses mode 1
    // instead, where the plane follows the geometry curves plus the part offset.
    clearance.mode = 3;
    clearance.absoluteZ = 50;
    feeds.spindleSpeed = 1000;
    feeds.cutFeed = 200;
    ASSERT_EQ(CvGeomCreate(0, 0, OwnedOut(curves)), 0);
    ASSERT_EQ(ClsCreate(OwnedOut(toolpath)), 0);
  }
  // Copies sizeof(order) bytes into the parameter block, so hole.order has to be at least as large
  // as a DRILLORDER_t. Fields other than the method and the start corner are zero.
  void SetOrder(int32_t method, int32_t startCorner) {
    const DRILLORDER_t order{0, 0, 0, method, startCorner};
    std::memcpy(hole.order, &order, sizeof(order));
  }
  // Passes the fixture's current blocks and returns the status, which is 0 on success and negative
  // on failure. The arguments stand in another order than in DPathDrilling, where the monitor
  // comes first and the part third. Records already in the toolpath are not cleared here.
  int32_t Run(TRACELISTNODE_t* holeCurves, const CMopMachFeatures* links = nullptr, GEOM_t* part = nullptr,
              CProgressMonitor* monitor = nullptr) {
    return DPathDrilling(monitor, nullptr, part, curves.get(), tool.get(), &feeds, holeCurves, links, &hole, &cycle,
                         &clearance, toolpath.get());
  }
  // The curve list lives only for the call, so whatever a test checks afterwards has to come from
  // the toolpath.
  int32_t RunPoints(const std::vector<POINT3_t>& points, CProgressMonitor* monitor = nullptr) {
    TraceListPtr list(PointCurves(points));
    return Run(list.get(), nullptr, nullptr, monitor);
  }

  HOLEPARAMS_t hole{};
  HOLECYCLE_t cycle{};
  CLEARANCEPARAMS_t clearance{};
  FEEDPARAMS_t feeds{};
  // The diameter of 10 gives the radius of 5 used in the drill point figures below.
  ToolPtr tool = MakeDrillTool({.diameter = 10, .tipAngle = 118});
  CvGeomPtr curves;
  ToolpathPtr toolpath;
};

TEST_F(Drilling, EveryHoleGetsTransferCycleHoleGotoAndCycleOffThenALastTransfer) {
  ASSERT_EQ(RunPoints({{0, 0, 0}, {30, 0, -5}}), 0);
  const std::vector<Rec> records = Records(toolpath.get());
  const std::vector<int32_t> hole1 = {CLS_COLOR, CLS_GOTO, CLS_CYCLE, CLS_GOTO, CLS_TEXT};
  std::vector<int32_t> expected = hole1;
  expected.insert(expected.end(), hole1.begin(), hole1.end());
  // The closing transfer adds two records, so two holes give 2 * 5 + 2 = 12.
  expected.insert(expected.end(), {CLS_COLOR, CLS_GOTO});
  std::vector<int32_t> types;
  for (const Rec& rec : records) types.push_back(rec.type);
  EXPECT_EQ(types, expected);

  const std::vector<Rec> gotos = OfType(records, CLS_GOTO);
  // Two moves a hole, the transfer and the hole itself, plus the closing transfer: 2 * 2 + 1 = 5.
  ASSERT_EQ(gotos.size(), 5u);
  ExpectPointNear(gotos[0].point, {0, 0, 50});
  ExpectPointNear(gotos[1].point, {0, 0, 0});
  EXPECT_EQ(gotos[1].flags, 2);
  ExpectPointNear(gotos[2].point, {30, 0, 50});
  ExpectPointNear(gotos[3].point, {30, 0, -5});
  EXPECT_EQ(gotos[3].flags, 2);
  ExpectPointNear(gotos[4].point, {30, 0, 50});
  EXPECT_EQ(OfType(records, CLS_TEXT)[0].text, u"CYCLE/OFF");

  // Each cycle is expanded from the plane down the hole's depth and back.
  const std::vector<Rec> cycles = OfType(records, CLS_CYCLE);
  ASSERT_EQ(cycles.size(), 2u);
  for (size_t i = 0; i < cycles.size(); ++i) {
    EXPECT_DOUBLE_EQ(cycles[i].depth, 10);
    ASSERT_NE(cycles[i].motion, nullptr);
    const std::vector<double> z = MotionHeights(cycles[i].motion);
    ASSERT_FALSE(z.empty());
    EXPECT_DOUBLE_EQ(z.front(), 50);
    EXPECT_DOUBLE_EQ(z.back(), 50);
    // The bottoms lie at 0 - 10 = -10 and -5 - 10 = -15, so the depth counts from each hole's own
    // top and not from Z 0.
    const double top = i == 0 ? 0 : -5;
    EXPECT_NEAR(*std::min_element(z.begin(), z.end()), top - 10, 1e-9);
  }
}

struct DepthCase {
  const char* what;
  // Chooses a mill of diameter 10, in which case tipAngle is not used.
  bool mill;
  double tipAngle;
  int32_t addDrillPoint;
  int32_t drillCycle;
  double countersinkDiameter;
  double depth;
  // Expected status; when it is negative, cycleDepth is not compared.
  int32_t result;
  double cycleDepth;
};

// The drill point adds radius / tan(half the tip angle): 5 / tan 59° is about 3.0043, so a depth
// of 10 becomes 13.0043. Drill cycle 3 is a countersink and replaces the depth by half its
// diameter over the same tangent, 5 / tan 45° = 5, whatever hole.depth says. A mill without taper
// counts as a tip of 180 degrees, whose half angle of 90 adds nothing.
TEST_F(Drilling, DepthOfTheCycle) {
  const DepthCase cases[] = {
      {"plain depth", false, 118, 0, 1, 0, 10, 0, 10},
      {"drill point of a 118-degree drill of radius 5", false, 118, 1, 1, 0, 10, 0, 10 + 5 / std::tan(59 * M_PI / 180)},
      {"a mill without taper adds nothing", true, 0, 1, 1, 0, 10, 0, 10},
      {"countersink 10 at 90 degrees", false, 90, 0, 3, 10, 10, 0, 5},
      {"countersink ignores the drill point", false, 90, 1, 3, 10, 10, 0, 5},
      {"depth 0", false, 118, 0, 1, 0, 0, DPATH_ERR_NO_DEPTH, 0},
  };
  for (const DepthCase& c : cases) {
    SCOPED_TRACE(c.what);
    tool = c.mill ? MakeMillTool({.diameter = 10}) : MakeDrillTool({.diameter = 10, .tipAngle = c.tipAngle});
    hole.addDrillPoint = c.addDrillPoint;
    hole.drillCycle = c.drillCycle;
    hole.countersinkDiameter = c.countersinkDiameter;
    hole.depth = c.depth;
    // A record from before the call: a failure empties the whole toolpath.
    ASSERT_EQ(ClsAppendText(u"PPRINT", u"before", toolpath.get()), 0);
    ASSERT_EQ(RunPoints({{0, 0, 0}}), c.result);
    const std::vector<Rec> records = Records(toolpath.get());
    if (c.result < 0) {
      EXPECT_TRUE(records.empty());
      // The failed call has emptied the toolpath, so the next case starts clean without a
      // ClsClear.
      continue;
    }
    const std::vector<Rec> cycles = OfType(records, CLS_CYCLE);
    // The PPRINT record survives a successful call, which is why the check filters by type instead
    // of counting all records.
    ASSERT_EQ(cycles.size(), 1u);
    EXPECT_NEAR(cycles[0].depth, c.cycleDepth, 1e-9);
    (void)ClsClear(toolpath.get());
  }
  // Ties the formula used in the table to a literal, so a slip between degrees and radians in the
  // expectation would show.
  EXPECT_NEAR(5 / std::tan(59 * M_PI / 180), 3.0043, 1e-4);
}

TEST_F(Drilling, ATypeWithoutCycleLeavesTheCycleOfAnEarlierOperationAlone) {
  // Stands for an earlier operation: a cycle 7 deep with no expanded motion.
  ASSERT_EQ(ClsAppendCycle(100, 1, 0, 7, 0, 100, 1, 0, 0, 0, toolpath.get()), 0);
  hole.opType = 140;
  ASSERT_EQ(RunPoints({{0, 0, 0}, {10, 0, 0}}), 0);
  const std::vector<Rec> records = Records(toolpath.get());
  const std::vector<Rec> cycles = OfType(records, CLS_CYCLE);
  // The single cycle is the earlier one, since the run adds none. Its null motion shows that
  // expansion does not reach back to cycles from before the call.
  ASSERT_EQ(cycles.size(), 1u);
  EXPECT_DOUBLE_EQ(cycles[0].depth, 7);
  EXPECT_EQ(cycles[0].motion, nullptr);
  // The moves are written all the same.
  EXPECT_EQ(OfType(records, CLS_GOTO).size(), 5u);
  // One text record a hole, as in a run with cycles.
  EXPECT_EQ(OfType(records, CLS_TEXT).size(), 2u);
}

// Every CYCLE record's expanded motion runs over the hole drilled right
// after it, and every hole has one.
::testing::AssertionResult CyclesMatchTheirHoles(const std::vector<Rec>& records) {
  // Counts the cycles met, so that a hole that lost its cycle is caught at the end even if the
  // remaining ones match.
  int32_t cycles = 0;
  for (size_t k = 0; k < records.size(); ++k) {
    if (records[k].type != CLS_CYCLE) continue;
    ++cycles;
    if (records[k].motion == nullptr) return ::testing::AssertionFailure() << "cycle " << k << " not expanded";
    // The hole belonging to a cycle is the next GOTO with flags 2; moves between the two are
    // skipped.
    size_t h = k + 1;
    while (h < records.size() && !(records[h].type == CLS_GOTO && records[h].flags == 2)) ++h;
    if (h == records.size()) return ::testing::AssertionFailure() << "cycle " << k << " without its hole";
    for (const Rec& move : OfType(Records(records[k].motion), CLS_GOTO)) {
      // Compared exactly, without a tolerance: the expanded motion runs straight up and down, so
      // its X and Y must equal those of the hole.
      if (move.point.x != records[h].point.x || move.point.y != records[h].point.y) {
        return ::testing::AssertionFailure() << "cycle " << k << " moves over another hole";
      }
    }
  }
  // Tied to the caller's layout of two holes; another number of holes needs another count here.
  if (cycles != 2) return ::testing::AssertionFailure() << cycles << " cycles";
  return ::testing::AssertionSuccess();
}

TEST_F(Drilling, AFailedAllocationFailsTheCallOrLeavesEveryCycleOverItsHole) {
  // Runs the same two holes with the allocation numbered failAt set to fail. The toolpath and the
  // curves are built before the hook is armed, so only allocations made from Run onwards are
  // counted.
  const auto run = [&](int64_t failAt, int64_t* allocations) {
    ToolpathPtr fresh;
    EXPECT_EQ(ClsCreate(OwnedOut(fresh)), 0);
    toolpath = std::move(fresh);
    TraceListPtr list(PointCurves({{0, 0, 0}, {10, 0, 0}}));
    // Declared after the list, so the guard is destroyed first and the list is released once the
    // guard has gone.
    AllocHookGuard guard;
    AllocFailAt(failAt);
    const int32_t result = Run(list.get());
    if (allocations != nullptr) *allocations = AllocCount();
    return result;
  };
  int64_t allocations = 0;
  // The first pass sets a limit that is never reached and only counts the allocations; the loop
  // below then fails each one in turn.
  ASSERT_EQ(run(INT64_MAX, &allocations), 0);
  ASSERT_GT(allocations, 0);
  int32_t failed = 0;
  for (int64_t failAt = 1; failAt <= allocations; ++failAt) {
    // A failed allocation need not fail the call. Either the status is negative and the toolpath
    // is empty, or the call succeeds and both cycles must still be expanded over their own holes.
    const int32_t result = run(failAt, nullptr);
    if (result < 0) {
      ++failed;
      EXPECT_EQ(toolpath->records, nullptr) << "allocation " << failAt;
    } else {
      EXPECT_TRUE(CyclesMatchTheirHoles(Records(toolpath.get()))) << "allocation " << failAt;
    }
  }
  // Without at least one reported failure the loop would pass even if the hook had no effect on
  // the call.
  EXPECT_GT(failed, 0);
}

struct DwellCase {
  int32_t mode;
  double seconds;
  int32_t revolutions;
  double speed;
  int32_t result;
  double dwell;
};

// Mode 0 gives no dwell, mode 2 takes the seconds and mode 3 turns revolutions into seconds
// through the spindle speed: 10 / 600 * 60 = 1.0. The sign of the speed is dropped, and a speed of
// 0 is refused because the time would be undefined. The first two rows also fill in the values
// that their mode has to ignore.
TEST_F(Drilling, DwellOfTheCycle) {
  const DwellCase cases[] = {
      {0, 3, 4, 600, 0, 0},          {2, 1.5, 4, 600, 0, 1.5},    {3, 0, 10, 600, 0, 1.0},
      {3, 0, 10, -600, 0, 1.0},  // a counter-clockwise spindle
      {3, 0, 10, 0, ERR_BAD_ARGUMENT, 0},
  };
  for (const DwellCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " speed " << c.speed);
    hole.dwellMode = c.mode;
    hole.dwellSeconds = c.seconds;
    hole.dwellRevolutions = c.revolutions;
    feeds.spindleSpeed = c.speed;
    ASSERT_EQ(RunPoints({{0, 0, 0}}), c.result);
    if (c.result < 0) {
      EXPECT_EQ(toolpath->records, nullptr);
      continue;
    }
    const CLSToolOp_t* record = ClsLastRecordOfType(CLS_CYCLE, toolpath.get());
    ASSERT_NE(record, nullptr);
    EXPECT_DOUBLE_EQ(static_cast<const CLSCYCLE_t*>(record->payload)->dwell, c.dwell);
    (void)ClsClear(toolpath.get());
  }
}

TEST_F(Drilling, ACancelEmptiesTheToolpath) {
  // Asked after the clearance plane, after the points and after each hole.
  for (int32_t cancelFrom = 1; cancelFrom <= 4; ++cancelFrom) {
    SCOPED_TRACE(cancelFrom);
    FakeProgressMonitor monitor(cancelFrom);
    // A record from before the call, to show that a cancel drops earlier content as well.
    ASSERT_EQ(ClsAppendText(u"PPRINT", u"before", toolpath.get()), 0);
    EXPECT_EQ(RunPoints({{0, 0, 0}, {10, 0, 0}}, &monitor), ERR_CANCELLED);
    EXPECT_EQ(toolpath->records, nullptr);
    EXPECT_EQ(monitor.StartCalls(), 1);
    // The count stops at the query that was answered with a cancel, so the call does not ask again
    // afterwards.
    EXPECT_EQ(monitor.CancelQueries(), cancelFrom);
  }
  FakeProgressMonitor never;
  EXPECT_EQ(RunPoints({{0, 0, 0}, {10, 0, 0}}, &never), 0);
  // An uncancelled run asks 1 + 1 + 2 = 4 times, which is why the loop above ends at 4.
  EXPECT_EQ(never.CancelQueries(), 4);
}

TEST_F(Drilling, MissingInputs) {
  // Each call withholds one thing: the hole parameters, any source of holes, the geometry curves,
  // the tool and the toolpath. Null hole curves are refused only because the links are null too;
  // the feature tests below pass links without curves. The null monitor and part are accepted
  // elsewhere.
  TraceListPtr list(PointCurves({{0, 0, 0}}));
  EXPECT_EQ(DPathDrilling(nullptr, nullptr, nullptr, curves.get(), tool.get(), &feeds, list.get(), nullptr, nullptr,
                          &cycle, &clearance, toolpath.get()),
            ERR_BAD_ARGUMENT);
  EXPECT_EQ(DPathDrilling(nullptr, nullptr, nullptr, curves.get(), tool.get(), &feeds, nullptr, nullptr, &hole, &cycle,
                          &clearance, toolpath.get()),
            ERR_BAD_ARGUMENT);
  EXPECT_EQ(DPathDrilling(nullptr, nullptr, nullptr, nullptr, tool.get(), &feeds, list.get(), nullptr, &hole, &cycle,
                          &clearance, toolpath.get()),
            ERR_BAD_ARGUMENT);
  EXPECT_EQ(DPathDrilling(nullptr, nullptr, nullptr, curves.get(), nullptr, &feeds, list.get(), nullptr, &hole, &cycle,
                          &clearance, toolpath.get()),
            ERR_BAD_ARGUMENT);
  EXPECT_EQ(DPathDrilling(nullptr, nullptr, nullptr, curves.get(), tool.get(), &feeds, list.get(), nullptr, &hole,
                          &cycle, &clearance, nullptr),
            ERR_BAD_ARGUMENT);
}

// Two curves at (5, 5, 0) give two cycles with start corner 0 and a single one with start corner
// 1.
TEST_F(Drilling, CoincidentCurvePointsAreDroppedOnlyFromACorner) {
  for (int32_t startCorner : {0, 1}) {
    SetOrder(0, startCorner);
    ASSERT_EQ(RunPoints({{5, 5, 0}, {5, 5, 0}}), 0);
    EXPECT_EQ(OfType(Records(toolpath.get()), CLS_CYCLE).size(), startCorner == 0 ? 2u : 1u);
    (void)ClsClear(toolpath.get());
  }
}

TEST_F(Drilling, CurvesGiveCentresAndDepthReferencesMoveTheTops) {
  // A circle, an arc and a closed square: their centres.
  POINT3_t centre{20, 0, -3};
  TRACE_t* circle = nullptr;
  const POINT3_t x{1, 0, 0};
  const POINT3_t z{0, 0, 1};
  ASSERT_EQ(TraceCreateCircle(&centre, 4, &x, &z, &circle), 0);
  // The closing vertex repeats the first. A plain average of the five would give x = -1 / 5 =
  // -0.2, so the expected centre (0, 0, 2) shows that the repeat does not count twice.
  TRACE_t* square = TraceFromPoints({{-1, -1, 2}, {1, -1, 2}, {1, 1, 2}, {-1, 1, 2}, {-1, -1, 2}});
  // The middle vertex is marked as lying inside an arc from (45, 0) to (35, 0), so the centre is
  // (40, 0) with radius 5.
  TRACE_t* arc = TraceFromPoints({{45, 0, 1}, {40, 5, 1}, {35, 0, 1}}, {0, TRACEVTX_ARC_INTERIOR, 0});
  TraceListPtr list(TraceListFromTraces({square, circle, arc}));
  ASSERT_EQ(Run(list.get()), 0);
  std::vector<Rec> holes;
  for (const Rec& rec : OfType(Records(toolpath.get()), CLS_GOTO)) {
    if (rec.flags == 2) holes.push_back(rec);
  }
  ASSERT_EQ(holes.size(), 3u);
  ExpectPointNear(holes[0].point, {0, 0, 2}, 1e-9);
  ExpectPointNear(holes[1].point, {20, 0, -3}, 1e-9);
  ExpectPointNear(holes[2].point, {40, 0, 1}, 1e-9);

  // Depth reference 1: curves at z 0 with a depth of 20 give tops at 20; the
  // plane of the first and last transfers rises to 20 plus the part offset,
  // the holes are approached at the plane below it.
  (void)ClsClear(toolpath.get());
  hole.depthReference = 1;
  hole.depth = 20;
  clearance.mode = 1;
  clearance.partOffset = 5;
  ASSERT_EQ(CvGeomAddTrace(TraceFromPoints({{0, 0, 0}, {10, 0, 0}}), curves.get()), 0);  // plane 0 + 5
  ASSERT_EQ(RunPoints({{0, 0, 0}, {10, 0, 0}}), 0);
  std::vector<Rec> gotos = OfType(Records(toolpath.get()), CLS_GOTO);
  // One more than in the usual 2 * 2 + 1, because the first hole gets both the transfer at 25 and
  // an approach at 5.
  ASSERT_EQ(gotos.size(), 6u);
  ExpectPointNear(gotos[0].point, {0, 0, 25});
  ExpectPointNear(gotos[1].point, {0, 0, 5});
  ExpectPointNear(gotos[2].point, {0, 0, 20});
  ExpectPointNear(gotos[3].point, {10, 0, 5});
  ExpectPointNear(gotos[5].point, {10, 0, 25});

  // Depth reference 3: every top at the fixed Z.
  (void)ClsClear(toolpath.get());
  hole.depthReference = 3;
  hole.fixedZ = 8;
  // The curve's own Z of -4 plays no part. Clearance mode 1 with its offset of 5 is still set, so
  // the outer transfers run at 8 + 5 = 13.
  ASSERT_EQ(RunPoints({{0, 0, -4}}), 0);
  gotos = OfType(Records(toolpath.get()), CLS_GOTO);
  ASSERT_EQ(gotos.size(), 4u);
  ExpectPointNear(gotos[0].point, {0, 0, 13});
  ExpectPointNear(gotos[2].point, {0, 0, 8});
  ExpectPointNear(gotos[3].point, {0, 0, 13});
}

// A plate of unit squares over 0..20 x 0..6 at z 0 with a ridge 3 high
// between x 9 and 11.
GEOM_t* RidgePlate() {
  // Only the column i = 10 is raised, so the ridge is a roof: it climbs from x 9 to its peak at x
  // 10 and falls back to 0 at x 11.
  MESH_t* mesh = MeshBuiltOf(MeshPlateFacets(20, 6, [](int32_t, int32_t) { return false; },
                                             [](int32_t i, int32_t) { return i == 10 ? 3.0 : 0.0; }));
  return GeomOfMeshes({mesh});
}

TEST_F(Drilling, DepthReference2FindsTheTopsOnThePart) {
  GeomPtr part(RidgePlate());
  hole.depthReference = 2;
  // The first two curves lie far below and far above the part, so a top taken from their own Z
  // would be plainly wrong. The third is outside the plate, which ends at x 20.
  TraceListPtr list(PointCurves({{2, 3, -50}, {10, 3, 100}, {40, 3, 7}}));
  ASSERT_EQ(Run(list.get(), nullptr, part.get()), 0);
  std::vector<Rec> holes;
  for (const Rec& rec : OfType(Records(toolpath.get()), CLS_GOTO)) {
    if (rec.flags == 2) holes.push_back(rec);
  }
  ASSERT_EQ(holes.size(), 3u);
  ExpectPointNear(holes[0].point, {2, 3, 0}, 1e-9);
  ExpectPointNear(holes[1].point, {10, 3, 3}, 1e-9);
  ExpectPointNear(holes[2].point, {40, 3, 7}, 1e-9);  // off the part: as it stands
}

TEST_F(Drilling, SkimTransfersRiseOverThePartBetweenHoles) {
  GeomPtr part(RidgePlate());
  clearance.transferMode = 1;
  clearance.skimDistance = 1;
  // The way from the first hole to the second crosses the ridge at x 10, while the way to the
  // third stays at x 18 on flat ground.
  TraceListPtr list(PointCurves({{2, 3, 0}, {18, 3, 0}, {18, 5, 0}}));
  ASSERT_EQ(Run(list.get(), nullptr, part.get()), 0);
  const std::vector<Rec> gotos = OfType(Records(toolpath.get()), CLS_GOTO);
  // Three holes give 3 * 2 + 1 = 7, with the transfers at the even indexes.
  ASSERT_EQ(gotos.size(), 7u);
  ExpectPointNear(gotos[0].point, {2, 3, 50});  // the first hole from the plane
  // Over the ridge: its top plus the skim distance (the skim tool lies within
  // a few tolerances of the part).
  EXPECT_NEAR(gotos[2].point.z, 4, 0.02);
  // From one hole to the next on flat ground: the skim distance.
  EXPECT_NEAR(gotos[4].point.z, 1, 0.02);
  ExpectPointNear(gotos[6].point, {18, 5, 50});
  // The expanded cycle leaves at the height the next hole is approached at.
  const std::vector<Rec> cycles = OfType(Records(toolpath.get()), CLS_CYCLE);
  ASSERT_EQ(cycles.size(), 3u);
  // The two heights must agree exactly, or the expanded motion would end at another height than
  // the move that follows it.
  EXPECT_DOUBLE_EQ(MotionHeights(cycles[0].motion).back(), gotos[2].point.z);
}

TEST_F(Drilling, SkimOverHoleCurvesWithoutAPart) {
  clearance.transferMode = 1;
  clearance.skimDistance = 1;
  // No part is passed, so the ground comes from the hole curves, with tops at 0 and 4: 4 + 1 = 5.
  ASSERT_EQ(RunPoints({{0, 0, 0}, {20, 0, 4}}), 0);
  const std::vector<Rec> gotos = OfType(Records(toolpath.get()), CLS_GOTO);
  ASSERT_EQ(gotos.size(), 5u);
  // The walls of the holes are the highest ground: the higher top plus the skim distance.
  EXPECT_NEAR(gotos[2].point.z, 5, 0.02);
}

// ---- Hole features --------------------------------------------------------

struct HoleFeatures {
  HoleFeatures() {
    // Hole a: 12 deep at (0, 0, 0) and (40, 0, 0); hole b: 8 deep at (20, 0, -2).
    a = std::make_unique<CMachHoleFeature>(POINT3_t{0, 0, 0}, POINT3_t{0, 0, 1}, 3, 12);
    // EXPECT and not ASSERT, because the fatal macros return from the function and cannot be used
    // in a constructor.
    EXPECT_TRUE(a->AddPlacementAt({40, 0, 0}));
    b = std::make_unique<CMachHoleFeature>(POINT3_t{20, 0, -2}, POINT3_t{0, 0, 1}, 2, 8);
    links.AddFeature(a.get(), 0);
    links.AddFeature(b.get(), 0);
  }
  std::unique_ptr<CMachHoleFeature> a;
  std::unique_ptr<CMachHoleFeature> b;
  // Holds plain pointers to a and b. Being declared last, it is destroyed before the features it
  // refers to.
  CMopMachFeatures links;
};

TEST(DPathHolePoints, OnePointAPlacementMappedIntoTheLinksFrame) {
  HoleFeatures holes;
  ArrayPtr points;
  ARRAY_t* made = nullptr;
  // The second argument is added to every Z, so the hole at -2 yields a point at -0.5.
  ASSERT_EQ(DPathHolePointsFromFeatures(&holes.links, 1.5, &made), 0);
  points.reset(made);
  ASSERT_EQ(points->count, 3);
  const auto* all = static_cast<const DRILLPOINT_t*>(points->data);
  ExpectPointNear(all[0].position, {0, 0, 1.5});
  ExpectPointNear(all[1].position, {40, 0, 1.5});
  ExpectPointNear(all[2].position, {20, 0, -0.5});
  // A point keeps a pointer to its placement, through which DPathHoleDepth later finds the hole's
  // own depth.
  EXPECT_EQ(all[2].placement, holes.b->placements[0]);

  // A link frame shifted by (10, 0, 0) and turned a quarter about Z.
  const FRAME_t frame{{10, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
  // The point (40, 0, 0) less the origin is (30, 0, 0). Projected on the frame's axes (0, 1, 0),
  // (-1, 0, 0) and (0, 0, 1) it becomes (0, -30, 0).
  holes.links.SetFrame(&frame);
  ASSERT_EQ(DPathHolePointsFromFeatures(&holes.links, 0, &made), 0);
  points.reset(made);
  ExpectPointNear(static_cast<const DRILLPOINT_t*>(points->data)[1].position, {0, -30, 0}, 1e-12);

  // A null hole and a default-constructed one give ERR_FAILED, whereas a null link set is reported
  // as a bad argument.
  EXPECT_EQ(DPathAddHolePoints(nullptr, nullptr, 0, points.get()), ERR_FAILED);
  CMachHoleFeature empty;
  EXPECT_EQ(DPathAddHolePoints(&empty, nullptr, 0, points.get()), ERR_FAILED);
  EXPECT_EQ(DPathHolePointsFromFeatures(nullptr, 0, &made), ERR_BAD_ARGUMENT);
}

TEST(DPathHoleDepth, ByThePointsHole) {
  HoleFeatures holes;
  ToolPtr drill = MakeDrillTool({.diameter = 10, .tipAngle = 90});
  DRILLPOINT_t point{};
  point.placement = holes.b->placements[0];
  HOLEPARAMS_t params{};
  params.opType = 100;
  params.depth = 30;
  double depth = 0;
  // With the flag false the depth comes from the hole that owns the placement, and the parameters
  // may be null.
  ASSERT_EQ(DPathHoleDepth(&point, drill.get(), nullptr, false, &depth), 0);
  EXPECT_DOUBLE_EQ(depth, 8);
  // With the flag true the parameters' depth of 30 wins over the hole's 8.
  ASSERT_EQ(DPathHoleDepth(&point, drill.get(), &params, true, &depth), 0);
  EXPECT_DOUBLE_EQ(depth, 30);
  params.addDrillPoint = 1;
  ASSERT_EQ(DPathHoleDepth(&point, drill.get(), &params, false, &depth), 0);
  // A 90-degree tip of radius 5 adds 5 / tan 45° = 5 to the hole's 8.
  EXPECT_NEAR(depth, 8 + 5, 1e-12);
  params.drillCycle = 3;
  params.countersinkDiameter = 6;
  ASSERT_EQ(DPathHoleDepth(&point, drill.get(), &params, false, &depth), 0);
  // The countersink gives 3 / tan 45° = 3, ignoring both the hole's depth and the drill point,
  // which is still switched on.
  EXPECT_NEAR(depth, 3, 1e-12);

  // The flag asks for a depth from the parameters, so it cannot go with null ones.
  EXPECT_EQ(DPathHoleDepth(&point, drill.get(), nullptr, true, &depth), ERR_BAD_ARGUMENT);
  point.placement = nullptr;
  EXPECT_EQ(DPathHoleDepth(&point, drill.get(), &params, false, &depth), ERR_FAILED);
  FEATUREPLACEMENT_t foreign{};
  point.placement = &foreign;  // no owner
  EXPECT_EQ(DPathHoleDepth(&point, drill.get(), &params, false, &depth), ERR_FAILED);
}

TEST(DPathDrillingOperation, HoleFeaturesEndToEndAndThroughTheOperationRecord) {
  HoleFeatures holes;
  HOLEPARAMS_t hole{};
  hole.opType = 100;
  hole.drillCycle = 2;
  hole.peckStep = 3;
  hole.depth = 99;  // the holes give their own depths
  hole.topOffset = 0;
  const DRILLORDER_t order{0, 0, 0, 2, 0};  // nearest neighbour from the lower left
  std::memcpy(hole.order, &order, sizeof(order));
  HOLECYCLE_t cycle{};
  cycle.clearance = 2.5;
  CLEARANCEPARAMS_t clearance{};
  clearance.mode = 3;
  clearance.absoluteZ = 30;
  FEEDPARAMS_t feeds{};
  feeds.spindleSpeed = 800;
  feeds.cutFeed = 150;
  ToolPtr drill = MakeDrillTool({.diameter = 6, .tipAngle = 118});
  MopPtr op;
  ASSERT_EQ(MopCreateHoleMaking(100, u"Drill", drill.get(), &hole, &cycle, &clearance, &feeds, nullptr, &holes.links,
                                nullptr, nullptr, OwnedOut(op)),
            0);
  ASSERT_EQ(ClsCreate(&op->toolpath), 0);
  CvGeomPtr curves;
  ASSERT_EQ(CvGeomCreate(0, 0, OwnedOut(curves)), 0);
  // Runs on the blocks held by the operation and not on the locals, so the toolpath written later
  // belongs to exactly those blocks. The holes come from the links alone.
  ASSERT_EQ(DPathDrilling(nullptr, nullptr, nullptr, curves.get(), op->tool, op->feeds, nullptr, op->machFeatures,
                          op->holeParams, op->holeCycle, op->clearance, op->toolpath),
            0);
  const std::vector<Rec> records = Records(op->toolpath);
  const std::vector<Rec> cycles = OfType(records, CLS_CYCLE);
  ASSERT_EQ(cycles.size(), 3u);
  // In nearest order along X: the 12-deep hole, the 8-deep one, the 12-deep one.
  EXPECT_DOUBLE_EQ(cycles[0].depth, 12);
  EXPECT_DOUBLE_EQ(cycles[1].depth, 8);
  EXPECT_DOUBLE_EQ(cycles[2].depth, 12);
  std::vector<double> holeX;
  for (const Rec& rec : OfType(records, CLS_GOTO)) {
    if (rec.flags == 2) holeX.push_back(rec.point.x);
  }
  // The links list the holes at x 0, 40 and 20, so this result proves that the ordering took
  // effect and that each depth above travelled with its hole.
  EXPECT_EQ(holeX, (std::vector<double>{0, 20, 40}));
  for (const Rec& c : cycles) {
    ASSERT_NE(c.motion, nullptr);
    EXPECT_DOUBLE_EQ(MotionHeights(c.motion).front(), 30);
  }
  // Takes the last CYCLE record. The values checked come from the operation's blocks and not from
  // a hole: kind from opType, variant from drillCycle, increment from peckStep and feed from
  // cutFeed.
  const CLSCYCLE_t* first = static_cast<const CLSCYCLE_t*>(ClsLastRecordOfType(CLS_CYCLE, op->toolpath)->payload);
  EXPECT_EQ(first->kind, 100);
  EXPECT_EQ(first->variant, 2);
  EXPECT_DOUBLE_EQ(first->clearance, 2.5);
  EXPECT_DOUBLE_EQ(first->increment, 3);
  EXPECT_DOUBLE_EQ(first->feed, 150);

  // Equal depths take the parameters' depth.
  hole.depth = 7;
  CMopMachFeatures sameDepth;
  // Feature a alone has two placements, both 12 deep, so neither differs from the other and the 7
  // set above is used.
  sameDepth.AddFeature(holes.a.get(), 0);
  ToolpathPtr second;
  ASSERT_EQ(ClsCreate(OwnedOut(second)), 0);
  ASSERT_EQ(DPathDrilling(nullptr, nullptr, nullptr, curves.get(), drill.get(), &feeds, nullptr, &sameDepth, &hole,
                          &cycle, &clearance, second.get()),
            0);
  for (const Rec& c : OfType(Records(second.get()), CLS_CYCLE)) EXPECT_DOUBLE_EQ(c.depth, 7);

  // Written with its toolpath and read back: the same blocks and records.
  int32_t status = -1;
  // The tool is written as the index 4, which the reader hands back through toolIndex.
  const std::string bytes = BytesWritten([&](FILE* f) { return MopWrite(f, 1, op.get(), 4); }, &status);
  ASSERT_EQ(status, 0);
  MopPtr back;
  int32_t toolIndex = 0;
  ASSERT_EQ(ReadFromBytes(bytes, [&](FILE* f) { return MopReadLayout14(f, 1, &toolIndex, OwnedOut(back)); }), 0);
  EXPECT_EQ(toolIndex, 4);
  // Compares raw bytes, so every field of a block is covered, along with any padding it has.
  EXPECT_EQ(std::memcmp(back->holeParams, op->holeParams, sizeof(HOLEPARAMS_t)), 0);
  EXPECT_EQ(std::memcmp(back->holeCycle, op->holeCycle, sizeof(HOLECYCLE_t)), 0);
  EXPECT_EQ(std::memcmp(back->clearance, op->clearance, sizeof(CLEARANCEPARAMS_t)), 0);
  EXPECT_EQ(std::memcmp(back->feeds, op->feeds, sizeof(FEEDPARAMS_t)), 0);
  ASSERT_NE(back->toolpath, nullptr);
  // Comparing the archived bytes of both toolpaths covers all that the archive stores, not just
  // the fields that Rec copies.
  EXPECT_EQ(BytesWritten([&](FILE* f) { return ClsWriteArchive(back->toolpath, f); }),
            BytesWritten([&](FILE* f) { return ClsWriteArchive(op->toolpath, f); }));
  EXPECT_EQ(OfType(Records(back->toolpath), CLS_CYCLE).size(), 3u);
}

TEST(DPathDrillingOperation, ALinkWithoutAHolePlacementIsRefusedAndSkimRunsAtThePlaneWithoutGround) {
  HoleFeatures holes;
  HOLEPARAMS_t hole{};
  hole.opType = 100;
  hole.depth = 5;
  HOLECYCLE_t cycle{};
  CLEARANCEPARAMS_t clearance{};
  clearance.mode = 3;
  clearance.absoluteZ = 30;
  clearance.transferMode = 1;
  clearance.skimDistance = 1;
  // A spindle speed of 0 is accepted here because the dwell mode is 0; only a dwell in revolutions
  // needs the speed.
  FEEDPARAMS_t feeds{};
  ToolPtr drill = MakeDrillTool({});
  CvGeomPtr curves;
  ASSERT_EQ(CvGeomCreate(0, 0, OwnedOut(curves)), 0);
  ToolpathPtr toolpath;
  ASSERT_EQ(ClsCreate(OwnedOut(toolpath)), 0);
  // Links and no part: nothing to skim over, every move at the plane.
  ASSERT_EQ(DPathDrilling(nullptr, nullptr, nullptr, curves.get(), drill.get(), &feeds, nullptr, &holes.links, &hole,
                          &cycle, &clearance, toolpath.get()),
            0);
  for (const Rec& rec : OfType(Records(toolpath.get()), CLS_GOTO)) {
    // GOTOs with flags 2 lie at the hole tops; all others must be at 30 although skimming is
    // switched on.
    if (rec.flags != 2) {
      EXPECT_DOUBLE_EQ(rec.point.z, 30);
    }
  }
  // A placement whose owner went: -1 and an empty toolpath.
  holes.b->placements[0]->owner = nullptr;
  // The records of the run above are still in the toolpath, so the check below also shows that the
  // failure removes them.
  EXPECT_EQ(DPathDrilling(nullptr, nullptr, nullptr, curves.get(), drill.get(), &feeds, nullptr, &holes.links, &hole,
                          &cycle, &clearance, toolpath.get()),
            ERR_FAILED);
  EXPECT_EQ(toolpath->records, nullptr);
  // Puts the owner back, so the features are torn down in the state they were built in.
  holes.b->placements[0]->owner = holes.b.get();
}

// An angle of 180 stands for a flat tip and is the answer for a null tool, a drill with no angle,
// a mill without taper and a turning tool. A mill's taper is measured from the axis to one side,
// so 15 degrees give a tip of 30.
TEST(DPathToolTipAngle, ByToolKind) {
  EXPECT_DOUBLE_EQ(DPathToolTipAngle(nullptr), 180);
  EXPECT_DOUBLE_EQ(DPathToolTipAngle(MakeDrillTool({.tipAngle = 118}).get()), 118);
  EXPECT_DOUBLE_EQ(DPathToolTipAngle(MakeDrillTool({.tipAngle = 0}).get()), 180);
  EXPECT_DOUBLE_EQ(DPathToolTipAngle(MakeMillTool({.taperAngle = 15}).get()), 30);
  EXPECT_DOUBLE_EQ(DPathToolTipAngle(MakeMillTool({}).get()), 180);
  EXPECT_DOUBLE_EQ(DPathToolTipAngle(MakeTurnTool({}).get()), 180);
  double depth = 1;
  DPathAddDrillPoint(&depth, nullptr);
  // A null tool counts as flat, so the depth stays as it was.
  EXPECT_DOUBLE_EQ(depth, 1);
}

TEST(DPathHoleCylinders, WallsUnderEveryCurve) {
  TraceListPtr list(PointCurves({{0, 0, 5}, {10, 0, 2}}));
  GeomPtr walls;
  // The radius of 2 widens the box in X from 0..10 to -2..12. In Z it runs from the highest curve
  // at 5 to one unit below the lowest, 2 - 1 = 1.
  ASSERT_EQ(DPathHoleCylinders(list.get(), 2, OwnedOut(walls)), 0);
  ASSERT_NE(walls, nullptr);
  EXPECT_EQ(GeomMeshCount(walls.get()), 2);
  EXPECT_EQ(walls->sourceKind, 99);
  EXPECT_NEAR(walls->box.maxZ, 5, 1e-9);
  EXPECT_NEAR(walls->box.minZ, 1, 1e-9);
  EXPECT_NEAR(walls->box.minX, -2, 1e-9);
  EXPECT_NEAR(walls->box.maxX, 12, 1e-9);
  // The radius has to be positive here: 0 is refused even with valid curves.
  EXPECT_EQ(DPathHoleCylinders(list.get(), 0, OwnedOut(walls)), ERR_BAD_ARGUMENT);
  EXPECT_EQ(DPathHoleCylinders(nullptr, 1, OwnedOut(walls)), ERR_BAD_ARGUMENT);
}

}  // namespace
