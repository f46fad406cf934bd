/*
 * Checks a remachining pass that clears the material a larger reference ball leaves in a valley,
 * using a V-groove whose answers can be worked out by hand. The fixture builds the part, a
 * machining context for the reference ball, the smaller cutter and the settings; the tests then
 * either ask for the valley traces or run the whole operation into a fresh toolpath. Traces are
 * compared with an analytic model of the ball in the groove, and toolpath points with a
 * brute-force drop of the cutter on the same meshes. A run changes the context, so tests that run
 * more than once rebuild it before the next run. The part's mesh list is captured before runs and
 * must be the same afterwards, whether they succeed, fail or are cancelled.
 */
#include "path3axisvalley.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "alloc.h"
#include "cls.h"
#include "clsmotion.h"
#include "clsprologue.h"
#include "clsquery.h"
#include "clsstats.h"
#include "contact_fixture.h"
#include "dropsurface_fixture.h"
#include "error.h"
#include "geom.h"
#include "geombuild.h"
#include "mathutil.h"
#include "mtool_fixture.h"
#include "progress_monitor_fixture.h"
#include "proj.h"
#include "proj_fixture.h"
#include "sbuff.h"
#include "stock.h"
#include "trace_fixture.h"

namespace {

constexpr double kTol = 0.01;
constexpr double kHalf = 20;
constexpr double kAngle = 30;

// Makes the toolpath that a run appends to, with its prologue already written for an identity
// frame at the origin, so goto points can be compared directly with part coordinates. The check is
// an EXPECT because the fatal ASSERT macros can't be used in a function that returns a value.
ToolpathPtr FramedToolpath() {
  const double origin[3] = {0, 0, 0};
  const double axes[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  CLS_t* made = nullptr;
  EXPECT_EQ(ClsBuildPrologue(0, u"op", nullptr, nullptr, origin, axes, &made), 0);
  return ToolpathPtr(made);
}

struct Goto {
  POINT3_t point;
  bool cutting;
};

// Flattens the record ring into goto points. Whether a move cuts isn't stored on the goto itself:
// it follows from the latest colour record, so the colour has to be carried along in record order.
// Gotos before the first colour are classified with code -1.
std::vector<Goto> Gotos(const CLS_t* toolpath) {
  std::vector<Goto> out;
  int32_t code = -1;
  const CLSToolOp_t* record = toolpath->records;
  if (record == nullptr) return out;
  // The records form a ring with no null end, so the walk stops on returning to the start. Testing
  // at the bottom lets the first record be visited, which a plain while loop with this condition
  // would skip.
  do {
    if (record->type == CLS_COLOR) code = ClsRecordColorCode(record);
    if (record->type == CLS_GOTO) {
      out.push_back({*static_cast<const POINT3_t*>(record->payload), ClsIsCuttingKind(ClsColorToMotionKind(code)) == 1});
    }
    record = BsListNext(record);
  } while (record != toolpath->records);
  return out;
}

// Collects the mesh pointers in ring order. Comparing two results therefore detects a mesh added,
// removed, replaced or reordered, but not a change to the contents of a mesh that stays in place.
// A part without meshes gives an empty vector.
std::vector<const void*> MeshesOf(const GEOM_t* part) {
  std::vector<const void*> meshes;
  if (part->meshes == nullptr || part->meshes->first == nullptr) return meshes;
  const RINGNODE_t* node = part->meshes->first;
  do {
    // The node's data points at a cell holding the mesh pointer, hence the extra dereference.
    meshes.push_back(*static_cast<void* const*>(node->data));
    node = BsListNext(node);
  } while (node != part->meshes->first);
  return meshes;
}

// The V-groove of two 30-degree planes along Y, a reference ball of radius
// 10 and a cutting ball of radius 4.
class ValleyRemachine : public ::testing::Test {
 protected:
  void SetUp() override {
    cut_.insideTolerance = kTol;
    cut_.outsideTolerance = kTol;
    cut_.stepType = 1;
    cut_.stepDistance = 2;
    cut_.pencilAngleLimit = 180;
    cut_.pencilMinLength = 5;
    clearance_.mode = 1;
    clearance_.partOffset = 2.0;
    stock_.type = STOCK_BOX;
    // The walls rise to 20 * tan(30°), about 11.55, at x = ±20, so a top at 15 encloses the whole
    // groove.
    stock_.box = {-kHalf, -kHalf, 0.0, kHalf, kHalf, 15.0};
    const POINT3_t none{0, 0, 0};
    ASSERT_EQ(GeomCreateBoxStock(&stock_.box, &none, OwnedOut(stockShape_)), 0);
    // Borrowed pointer: stockShape_ keeps ownership, so the shape must not be freed through
    // stock_.
    stock_.shape = stockShape_.get();
    // The context starts out with the reference ball, not the cutter; the cutter is handed over
    // separately in Run.
    ASSERT_EQ(ProjMachCtxUpdate(nullptr, 0, kTol, kTol, 0, reference_.get(), part_.get(), &context_), 0);
  }
  void TearDown() override {
    (void)SBuffFree(&sbuff_);
    // Freed here, before the fixture's members are destroyed, so the part and reference tool it
    // was built from still exist.
    ProjMachCtxFree(&context_);
  }
  int32_t Run(CProgressMonitor* monitor, CLS_t* toolpath) {
    return Path3AxisValleyRemachine(monitor, &stock_, 1.0, sbuff_, cutter_.get(), nullptr, &cut_, &engageRetract_,
                                    &clearance_, &context_, toolpath);
  }

  // Must stay declared before part_ and drop_, since members are initialised in declaration order
  // and both are built from these triangles. Sharing them means the drop check measures against
  // the same surface that is machined.
  std::vector<std::vector<Triangle>> meshes_{VGrooveAtAngle(20, kHalf, kAngle)};
  ProjPart part_{meshes_};
  DropPart drop_{meshes_};
  // BallSpec takes a diameter: 20 gives the reference radius of 10, and 8 below gives the cutter
  // radius of 4.
  MillHolder reference_{BallSpec(20)};
  MillHolder cutter_{BallSpec(8)};
  MACHCTX_t* context_ = nullptr;
  SBUFF_t* sbuff_ = static_cast<SBUFF_t*>(AllocZeroed(1, sizeof(SBUFF_t)));
  CUTPARAMS_t cut_{};
  ENGRETPARAMS_t engageRetract_{};
  CLEARANCEPARAMS_t clearance_{};
  STOCK_t stock_{};
  GeomPtr stockShape_;
};

TEST(ValleyPlan, FollowsTheListTable) {
  struct Row {
    int32_t separation, choice, k0, k1;
    PATH3AXISVALLEYPLAN_t plan;  // lists, firstIsSteep, floor, scan, steep, flat
  };
  // Rows differing in one input show what it decides. With k0 = 0 and k1 = 1, separation off gives
  // one list, while separation on with choice 0 gives two. Choice 2 marks the first list as steep
  // when separation is on, but not when it is off.
  const Row rows[] = {
      {0, 0, 0, 1, {1, 0, 0, 1, 1, 1}},  {0, 2, 1, 0, {1, 0, 1, 0, 0, 0}},
      {1, 2, 0, 1, {1, 1, 0, 1, 1, 1}},  {1, 2, 1, 0, {1, 1, 1, 0, 0, 0}},
      {1, 1, 4, 1, {1, 0, 0, 1, 1, 1}},  {1, 0, 0, 1, {2, 0, 1, 0, 0, 1}},
      {1, 3, 1, 5, {2, 0, 0, 0, 1, 0}},  {1, 0, 2, 4, {2, 0, 0, 1, 1, 1}},
  };
  for (const Row& row : rows) {
    const PATH3AXISVALLEYPLAN_t plan = Path3AxisValleyPlan(row.separation, row.choice, row.k0, row.k1);
    const auto at = ::testing::Message() << row.separation << " " << row.choice << " " << row.k0 << " " << row.k1;
    EXPECT_EQ(plan.lists, row.plan.lists) << at;
    EXPECT_EQ(plan.firstIsSteep, row.plan.firstIsSteep) << at;
    EXPECT_EQ(plan.floor, row.plan.floor) << at;
    EXPECT_EQ(plan.scanJoinMode, row.plan.scanJoinMode) << at;
    EXPECT_EQ(plan.steepJoinMode, row.plan.steepJoinMode) << at;
    EXPECT_EQ(plan.flatJoinMode, row.plan.flatJoinMode) << at;
  }
}

// The reference ball of radius R seen analytically: resting in the groove
// it touches both planes, its centre R / cos(a) above the groove's line and
// its contacts R sin(a) to either side; d beyond the groove's open end it
// rolls over the two end edges, its centre sqrt(R^2 - d^2) / cos(a) high and
// its contacts on the edges where they come nearest the centre.
struct BallInGroove {
  POINT3_t centre, left, right;
};
BallInGroove ReferenceBallAt(double y, double radius) {
  const double a = kAngle * M_PI / 180;
  const double d = std::max(0.0, std::fabs(y) - kHalf);
  BallInGroove ball{};
  // Beyond this distance the square root below would be taken of a negative number. The centre is
  // put far below instead, so such a sample loses the nearest-point search to any real position.
  if (d >= radius) return {{0, y, -1e9}, {}, {}};  // past the part's end
  const double centreZ = std::sqrt(radius * radius - d * d) / std::cos(a);
  // The contact lies centreZ * cos(a) from the centre, at right angles to the wall, and sin(a) of
  // that is its sideways offset. For R = 10 and y = 0, centreZ is 11.547 and contactX is 5. At y =
  // 26, d = 6 leaves sqrt(100 - 36) = 8 in the cross-section, so centreZ is 9.238 and contactX is
  // 4.
  const double contactX = std::sin(a) * std::cos(a) * centreZ;
  const double contactY = d > 0 ? std::copysign(kHalf, y) : y;
  ball.centre = {0, y, centreZ};
  ball.left = {-contactX, contactY, std::tan(a) * contactX};
  ball.right = {contactX, contactY, std::tan(a) * contactX};
  return ball;
}

TEST_F(ValleyRemachine, ValleyTracesFollowTheReferenceBallsLine) {
  const double radius = 10;
  for (int32_t separation : {0, 1}) {
    cut_.slopeSeparationOn = separation;
    cut_.stepdownType = 1;
    // A non-zero second step is needed once separation is on; the operation rejects zero, as the
    // bad-settings test shows.
    cut_.stepdownDistance = 1;
    TRACELISTNODE_t* first = nullptr;
    TRACELISTNODE_t* second = nullptr;
    ASSERT_EQ(Path3AxisValleyTraces(nullptr, 1.0, sbuff_, cutter_.get(), nullptr, &cut_, context_, &first, &second),
              0);
    // Takes ownership before any further checks, so both lists are released on every way out of
    // the loop body.
    TraceListPtr ownFirst(first), ownSecond(second);
    double lowY = 1e9, highY = -1e9;
    int32_t points = 0;
    for (TRACELISTNODE_t* list : {first, second}) {
      for (TRACE_t* trace : TraceListTraces(list)) {
        for (const TRACEVERTEX_t& v : TraceVertices(trace)) {
          ++points;
          lowY = std::min(lowY, v.y);
          highY = std::max(highY, v.y);
          // The nearest place of the analytic centre line (sampled every
          // 0.001 in y about the vertex).
          const POINT3_t centre{v.x, v.y, v.z + radius};
          BallInGroove nearest{};
          double best = 1e9;
          for (double y = v.y - 1; y <= v.y + 1; y += 1e-3) {
            const BallInGroove ball = ReferenceBallAt(y, radius);
            const double distance = MathDistance(centre, ball.centre);
            if (distance < best) {
              best = distance;
              nearest = ball;
            }
          }
          const auto at = ::testing::Message() << separation << " at " << v.x << " " << v.y << " " << v.z;
          EXPECT_LE(best, kTol) << at;
          // Which side pointA lies on isn't assumed; the two contacts are sorted by x before being
          // compared with the model.
          const POINT3_t& left = v.pointA.x < v.pointB.x ? v.pointA : v.pointB;
          const POINT3_t& right = v.pointA.x < v.pointB.x ? v.pointB : v.pointA;
          EXPECT_LE(MathDistance(left, nearest.left), kTol) << at;
          EXPECT_LE(MathDistance(right, nearest.right), kTol) << at;
        }
      }
    }
    EXPECT_GT(points, 0) << separation;
    // The line runs the groove's whole length.
    EXPECT_LT(lowY, -kHalf) << separation;
    // Both ends must pass y = ±20, because the reference ball keeps touching the end edges after
    // its centre has left the part.
    EXPECT_GT(highY, kHalf) << separation;
  }
}

TEST_F(ValleyRemachine, CrossPassesCleanTheGrooveWithoutGouging) {
  const std::vector<const void*> before = MeshesOf(part_.get());
  ToolpathPtr toolpath = FramedToolpath();
  ASSERT_EQ(Run(nullptr, toolpath.get()), 0);
  EXPECT_EQ(MeshesOf(part_.get()), before);
  ASSERT_NE(context_, nullptr);
  // After the run the context holds the 4 mm-radius cutter instead of the reference ball, which is
  // why it can't simply be reused for another run.
  EXPECT_DOUBLE_EQ(context_->tool->radius, 4.0);
  int32_t cuts = 0;
  for (const Goto& g : Gotos(toolpath.get())) {
    // Applies to non-cutting moves as well: no goto may lie lower than the height at which the
    // cutter touches the part there, less the tolerance.
    EXPECT_GE(g.point.z, drop_.BruteDrop(*cutter_, g.point.x, g.point.y) - kTol) << g.point.x << " " << g.point.y;
    if (!g.cutting) continue;
    ++cuts;
    // The reference ball leaves material within its contact width of the groove's line.
    EXPECT_LE(std::fabs(g.point.x), 10 * std::sin(kAngle * M_PI / 180) + 1);
  }
  EXPECT_GT(cuts, 0);
}

TEST_F(ValleyRemachine, MeshPatternsStayOnThePart) {
  for (int32_t kind : {1, 2, 4, 5}) {
    cut_.patternKind = kind;
    // The previous turn left the cutter in the context, so it is rebuilt around the reference ball
    // for each pattern.
    ProjMachCtxFree(&context_);
    ASSERT_EQ(ProjMachCtxUpdate(nullptr, 0, kTol, kTol, 0, reference_.get(), part_.get(), &context_), 0);
    const std::vector<const void*> before = MeshesOf(part_.get());
    ToolpathPtr toolpath = FramedToolpath();
    const int32_t result = Run(nullptr, toolpath.get());
    EXPECT_EQ(MeshesOf(part_.get()), before) << kind;
    EXPECT_EQ(result, 0) << kind;
    for (const Goto& g : Gotos(toolpath.get())) {
      EXPECT_GE(g.point.z, drop_.BruteDrop(*cutter_, g.point.x, g.point.y) - kTol) << kind;
    }
  }
}

// An unrecognised pattern counts as success with no motion, not as an error. Motion records are
// counted rather than the whole list, because the prologue has already put records there.
TEST_F(ValleyRemachine, UnknownPatternMachinesNothing) {
  cut_.patternKind = 3;
  ToolpathPtr toolpath = FramedToolpath();
  EXPECT_EQ(Run(nullptr, toolpath.get()), 0);
  EXPECT_EQ(ClsCountMotionRecords(toolpath.get()), 0);
}

TEST_F(ValleyRemachine, BadSettingsFailBeforeMachining) {
  struct Row {
    const char* what;
    void (*change)(CUTPARAMS_t*);
    int32_t expected;
  };
  const Row rows[] = {
      {"tolerances",
       [](CUTPARAMS_t* c) {
         c->insideTolerance = 5e-7;
         c->outsideTolerance = 5e-7;
       },
       -33},
      {"second step type 0", [](CUTPARAMS_t* c) { c->slopeSeparationOn = 1; c->stepdownType = 0; }, ERR_BAD_ARGUMENT},
      {"second step 0", [](CUTPARAMS_t* c) { c->slopeSeparationOn = 1; c->stepdownType = 1; }, ERR_BAD_ARGUMENT},
      {"second step NaN",
       [](CUTPARAMS_t* c) {
         c->slopeSeparationOn = 1;
         c->stepdownType = 2;
         c->stepdownPercent = NAN;
       },
       ERR_BAD_ARGUMENT},
  };
  for (const Row& row : rows) {
    // Each row edits the shared settings in place, so they are copied first and restored below;
    // otherwise one row's bad value would carry over into the next.
    CUTPARAMS_t saved = cut_;
    row.change(&cut_);
    const std::vector<const void*> before = MeshesOf(part_.get());
    ToolpathPtr toolpath = FramedToolpath();
    EXPECT_EQ(Run(nullptr, toolpath.get()), row.expected) << row.what;
    EXPECT_EQ(MeshesOf(part_.get()), before) << row.what;
    EXPECT_EQ(ClsCountMotionRecords(toolpath.get()), 0) << row.what;
    cut_ = saved;
    ProjMachCtxFree(&context_);
    ASSERT_EQ(ProjMachCtxUpdate(nullptr, 0, kTol, kTol, 0, reference_.get(), part_.get(), &context_), 0);
  }
  // A null context and a null toolpath are each tried with the other arguments valid, relying on
  // the loop having restored the settings and rebuilt context_.
  MACHCTX_t* none = nullptr;
  ToolpathPtr toolpath = FramedToolpath();
  EXPECT_EQ(Path3AxisValleyRemachine(nullptr, &stock_, 1.0, sbuff_, cutter_.get(), nullptr, &cut_, &engageRetract_,
                                     &clearance_, &none, toolpath.get()),
            ERR_BAD_ARGUMENT);
  EXPECT_EQ(Path3AxisValleyRemachine(nullptr, &stock_, 1.0, sbuff_, cutter_.get(), nullptr, &cut_, &engageRetract_,
                                     &clearance_, &context_, nullptr),
            ERR_BAD_ARGUMENT);
}

TEST_F(ValleyRemachine, CancelLeavesThePartAndAnEmptyToolpath) {
  cut_.patternKind = 1;  // the floor goes in and must come out again
  // The values spread the cancellation over different points of the run. Each must give the same
  // outcome: the cancel code, the original mesh list and no motion left behind from passes already
  // made.
  for (int32_t at : {1, 3, 8, 20, 60}) {
    ProjMachCtxFree(&context_);
    ASSERT_EQ(ProjMachCtxUpdate(nullptr, 0, kTol, kTol, 0, reference_.get(), part_.get(), &context_), 0);
    const std::vector<const void*> before = MeshesOf(part_.get());
    FakeProgressMonitor monitor(at);
    ToolpathPtr toolpath = FramedToolpath();
    EXPECT_EQ(Run(&monitor, toolpath.get()), ERR_CANCELLED) << at;
    EXPECT_EQ(MeshesOf(part_.get()), before) << at;
    EXPECT_EQ(ClsCountMotionRecords(toolpath.get()), 0) << at;
  }
}

}  // namespace
