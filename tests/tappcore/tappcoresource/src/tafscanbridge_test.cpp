/*
 * Checks how gaps between equally keyed vertices of a trace are bridged with ball-tool contacts,
 * and how a row of tool positions is split into traces. Most tests share a fixture with a flat
 * plate at z = 0, where tip and contact point coincide and expected values can be written down
 * directly. They go from the whole-trace call to the fill and the single probe, then to the list
 * call and its argument checks. The last test builds its own V-groove, because a crossing at a
 * given height needs sloping walls.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "array.h"
#include "contact_fixture.h"
#include "error.h"
#include "proj_fixture.h"
#include "tafscan.h"
#include "tpos.h"
#include "trace_fixture.h"
#include "zlevel_fixture.h"

namespace {

constexpr double kTol = 0.01;
constexpr int32_t kKey = 14;
// The ball radius: the tool is specified with twice this value, while the probes take it as it is.
constexpr double kBall = 3;

// A one-sided tip vertex on the plate z = 0: the ball's tip touches the
// plate where it stands.
TRACEVERTEX_t PlateVertex(double x, double y, int32_t flags) {
  // Value-initialised, so z, pointB and the remaining fields are zero; the fill test relies on
  // pointB.x being 0 for one-sided vertices.
  TRACEVERTEX_t v{};
  v.flags = flags;
  v.x = x;
  v.y = y;
  v.pointA = {x, y, 0};
  v.vectorA = {0, 0, 1};
  v.vectorB.x = -1;
  return v;
}

// Gives back a raw pointer, which each caller wraps in a TracePtr or hands to a trace list.
TRACE_t* PlateTrace(const std::vector<TRACEVERTEX_t>& vertices) { return MakeContactTrace(vertices); }

class BridgeOnPlate : public ::testing::Test {
 protected:
  // Must stay declared before scan_, which is constructed from it; members are initialised in
  // declaration order.
  ScanRig rig_{{FlatTriangles(10, 20, 0)}, BallSpec(2 * kBall), kTol};
  ContactScan scan_{rig_};
  const MILLTOOL_t* Tool() const { return rig_.Context()->tool; }
};

TEST_F(BridgeOnPlate, LeavesTracesWithoutAnOpenKeyedGap) {
  struct Row {
    const char* what;
    std::vector<TRACEVERTEX_t> vertices;
  };
  // All rows run with step 1.0 and key 14. In the second the keyed vertices are 0.4 apart, under
  // half a step (0.5); in the last they are 4 apart, so the gap is open and is really probed.
  const Row rows[] = {
      {"no keyed pair", {PlateVertex(-6, 0, 0), PlateVertex(-2, 0, 0), PlateVertex(2, 0, kKey), PlateVertex(6, 0, 0)}},
      {"keyed pair within half a step",
       {PlateVertex(-6, 0, 0), PlateVertex(-2, 0, kKey), PlateVertex(-1.6, 0, kKey), PlateVertex(6, 0, 0)}},
      {"other key", {PlateVertex(-6, 0, 0), PlateVertex(-2, 0, 15), PlateVertex(2, 0, 15), PlateVertex(6, 0, 0)}},
      // On a plate no probe finds a crossing: the gap stays open, nothing fails.
      {"probe finds nothing",
       {PlateVertex(-6, 0, 0), PlateVertex(-2, 0, kKey), PlateVertex(2, 0, kKey), PlateVertex(6, 0, 0)}},
  };
  for (const Row& row : rows) {
    TracePtr trace(PlateTrace(row.vertices));
    ASSERT_EQ(TafBridgeGapsOfTrace(0, scan_.Ctx(), Tool(), Tool(), kKey, 1.0, trace.get()), 0) << row.what;
    const std::vector<TRACEVERTEX_t> after = TraceVertices(trace.get());
    ASSERT_EQ(after.size(), row.vertices.size()) << row.what;
    for (size_t i = 0; i < after.size(); ++i) {
      // Exact comparison is intended: a trace left alone keeps its coordinates bit for bit, so no
      // tolerance is needed.
      EXPECT_EQ(after[i].x, row.vertices[i].x) << row.what;
      EXPECT_EQ(after[i].flags, row.vertices[i].flags) << row.what;
    }
  }
}

TEST_F(BridgeOnPlate, FillInsertsTheContactsBetweenTheEnds) {
  TracePtr trace(PlateTrace({PlateVertex(-5, 0, kKey), PlateVertex(5, 0, kKey)}));
  const TRACEVERTEX_t a = PlateVertex(-5, 0, kKey), b = PlateVertex(5, 0, kKey);
  TRACEVERTEX_t work{};
  work.flags = kKey;
  // In and out: the fill starts inserting behind this node and moves it on to the last node it
  // inserted.
  RINGNODE_t* after = trace->first;
  ASSERT_EQ(TafFillGapByProjection(scan_.Ctx(), &a, &b, &work, &after, trace.get()), 0);
  const std::vector<TRACEVERTEX_t> vertices = TraceVertices(trace.get());
  ASSERT_GT(vertices.size(), 3u);
  // The ring is circular, so first->prev is the closing end vertex and the node before it is the
  // last insertion.
  EXPECT_EQ(after, trace->first->prev->prev);
  for (size_t i = 1; i < vertices.size(); ++i) {
    EXPECT_GT(vertices[i].x, vertices[i - 1].x);
    EXPECT_EQ(vertices[i].flags, kKey);
    EXPECT_NEAR(vertices[i].z, 0, 1e-9);
    EXPECT_NEAR(vertices[i].vectorA.z, 1, 1e-9);
    EXPECT_EQ(vertices[i].pointB.x, 0);
  }
  TRACEVERTEX_t* none = nullptr;
  EXPECT_EQ(TafFillGapByProjection(scan_.Ctx(), &a, &b, none, &after, trace.get()), ERR_BAD_ARGUMENT);
}

TEST_F(BridgeOnPlate, NearestRunGivesThePointOnTheGap) {
  const TRACEVERTEX_t a = PlateVertex(-1, 0, kKey), b = PlateVertex(1, 0, kKey);
  const POINT3_t start{0.3, -3, 0}, end{0.3, 3, 0}, centre{0.3, -1, 0};
  int32_t level = 0;
  TRACEVERTEX_t vertex{};
  // The probe line x = 0.3 crosses the gap, which lies on y = 0, at (0.3, 0). The centre sits at y
  // = -1, so a result taken from the centre instead of the gap would fail the y check.
  ASSERT_EQ(TafBridgeProbeNearestRun(scan_.Ctx(), &level, &a, &b, &start, &end, &centre, kBall, Tool(), &vertex), 1);
  EXPECT_NEAR(vertex.x, 0.3, 1e-9);
  EXPECT_NEAR(vertex.y, 0, 1e-6);
  EXPECT_NEAR(vertex.z, 0, 1e-9);
  EXPECT_NEAR(vertex.pointA.z, 0, 1e-9);
  // A probe off the part finds no run.
  const POINT3_t farStart{40, -3, 0}, farEnd{40, 3, 0};
  // Finding nothing is reported as 0, distinct from the 1 for a found vertex and from an error
  // code.
  EXPECT_EQ(TafBridgeProbeNearestRun(scan_.Ctx(), &level, &a, &b, &farStart, &farEnd, &centre, kBall, Tool(), &vertex),
            0);
}

TEST_F(BridgeOnPlate, ArgumentsAreChecked) {
  TraceListPtr list(TraceListFromTraces({PlateTrace({PlateVertex(-5, 0, kKey), PlateVertex(5, 0, kKey)})}));
  // A null list counts as nothing to do and succeeds, unlike a null context or tool below.
  EXPECT_EQ(TafBridgeTraceGaps(rig_.Context(), Tool(), Tool(), kKey, 1.0, nullptr), 0);
  // NaN compares false with everything, so a plain "step <= 0" test would let it through; this
  // value guards against that.
  for (double step : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
    EXPECT_EQ(TafBridgeTraceGaps(rig_.Context(), Tool(), Tool(), kKey, step, list.get()), ERR_BAD_ARGUMENT) << step;
  }
  EXPECT_EQ(TafBridgeTraceGaps(rig_.Context(), nullptr, Tool(), kKey, 1.0, list.get()), ERR_BAD_ARGUMENT);
  EXPECT_EQ(TafBridgeTraceGaps(nullptr, Tool(), Tool(), kKey, 1.0, list.get()), ERR_BAD_ARGUMENT);
  // A straight gap of twice the step or more on the plate: the fill runs.
  ASSERT_EQ(TafBridgeTraceGaps(rig_.Context(), Tool(), Tool(), kKey, 1.0, list.get()), 0);
}

TEST(TafPositionRuns, OneTracePerRunOfContacts) {
  ARRAY_t* made = nullptr;
  ASSERT_EQ(ArrayCreate(sizeof(TOOLPOS_t), 10, 10, &made), 0);
  ArrayPtr positions(made);
  // Found positions 1-2, 4 and 7-9 give runs of 2, 1 and 3. A lone contact still makes a trace,
  // and the last run ends with the array, with no miss after it to close it.
  const bool pattern[] = {false, true, true, false, true, false, false, true, true, true};
  for (int32_t i = 0; i < 10; ++i) {
    TOOLPOS_t p{};
    // Tip and contact differ in z so that the checks below can tell which one fills the vertex
    // position (1) and which fills pointA (0).
    p.tip = {static_cast<double>(i), 0, 1};
    p.contact = {static_cast<double>(i), 0, 0};
    p.normal = {0, 0, 1};
    p.flags = pattern[i] ? TPOS_FOUND : 0;
    ASSERT_EQ(ArrayAppend(&p, positions.get()), 0);
  }
  TraceListPtr runs;
  ASSERT_EQ(TafPositionRunsToTraces(positions.get(), OwnedOut(runs)), 0);
  std::vector<int32_t> counts;
  for (TRACE_t* run : TraceListTraces(runs.get())) counts.push_back(RingCount(run));
  EXPECT_EQ(counts, (std::vector<int32_t>{2, 1, 3}));
  const std::vector<TRACEVERTEX_t> last = TraceVertices(TraceListTraces(runs.get()).back());
  EXPECT_EQ(last.front().x, 7.0);
  EXPECT_EQ(last.front().z, 1.0);
  EXPECT_EQ(last.front().pointA.z, 0.0);
  EXPECT_EQ(TafPositionRunsToTraces(nullptr, OwnedOut(runs)), ERR_BAD_ARGUMENT);
}

// Across the 30-degree groove the level probe finds where the tips cross
// the mean height of the gap's ends.
TEST(TafBridgeProbe, CrossingFindsTheMeanHeightOnTheGroove) {
  ScanRig rig{{VGrooveAtAngle(20, 20, 30)}, BallSpec(2 * kBall), kTol};
  ContactScan scan(rig);
  // A ball resting on a wall of slope angle 30 has its centre radius / cos(30) above the wall,
  // measured vertically. Less the radius, the tip is about 0.464 above the wall at the same x, so
  // tip height is slope * |x| + lift.
  const double slope = std::tan(30 * M_PI / 180), lift = kBall / std::cos(30 * M_PI / 180) - kBall;
  TRACEVERTEX_t a{}, b{};
  a.x = -4;
  a.z = 4 * slope + lift;
  b.x = -2;
  b.y = 2;
  b.z = 2 * slope + lift;
  // With |x| of 4 and 2 at the ends, the mean height is 3 * slope + lift, about 2.196, which the
  // tips reach at x = -3 and x = +3.
  const double h = 0.5 * (a.z + b.z);
  const POINT3_t start{-6, 1, 0}, end{6, 1, 0}, centre{0, 1, lift};
  // In and out: 1 asks for the crossing at the mean height, and the probe sets it to 0 when it
  // falls back to the sphere.
  int32_t level = 1;
  TRACEVERTEX_t vertex{};
  ASSERT_EQ(TafBridgeProbeCrossing(scan.Ctx(), &level, &a, &b, &start, &end, &centre, kBall, rig.Context()->tool,
                                   &vertex),
            1);
  EXPECT_EQ(level, 1);
  EXPECT_NEAR(vertex.z, h, 1e-3);
  EXPECT_NEAR(vertex.x, -3, 1e-2);  // the crossing nearer the ends, not the one at x = +3
  // The contact point must lie on the groove wall itself, whereas the vertex is the tip, which
  // hangs above it.
  EXPECT_NEAR(vertex.pointA.z, slope * std::fabs(vertex.pointA.x), 1e-3);
  EXPECT_NEAR(std::hypot(vertex.vectorA.x, vertex.vectorA.z), 1, 1e-9);
  // Ends far above every tip: the switch is cleared and the sphere decides.
  a.z = b.z = 100;
  level = 1;
  ASSERT_EQ(TafBridgeProbeCrossing(scan.Ctx(), &level, &a, &b, &start, &end, &centre, kBall, rig.Context()->tool,
                                   &vertex),
            1);
  EXPECT_EQ(level, 0);
  // The fallback point lies where the tips cross a sphere of the ball's radius, 3, about the given
  // centre.
  EXPECT_NEAR(std::hypot(vertex.x - centre.x, vertex.y - centre.y, vertex.z - centre.z), kBall, 1e-2);
}

}  // namespace
