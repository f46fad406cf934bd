/*
 * Tests the plunge roughing functions by running them on small triangle parts and reading back the
 * points they write. Helpers flatten the two circular lists involved, a toolpath's records and a
 * sampled ring, into vectors, so the tests can check positions by index. The fixture pairs a dome
 * on a plate with a block of stock and compares plunge bottoms with a brute-force drop height
 * taken independently of the code under test. Calls that are refused must leave both the toolpath
 * and the caller's engage settings alone.
 */
#include "path3axisplunge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "cls.h"
#include "clsmotion.h"
#include "clsprologue.h"
#include "clsquery.h"
#include "clsstats.h"
#include "dropsurface_fixture.h"
#include "error.h"
#include "geom.h"
#include "geombuild.h"
#include "path3axis.h"
#include "proj_fixture.h"
#include "stock.h"
#include "trace_fixture.h"
#include "zlevel_fixture.h"

namespace {

constexpr double kTol = 0.01;
// With a tolerance of 0.01 on both sides this is 2 * 0.02 = 0.04, the depth a bottom may lie under
// the reference height before it counts as a gouge.
constexpr double kGouge = 2 * (kTol + kTol);
constexpr double kDome = 10;
constexpr double kPlate = 16;
constexpr double kStockTop = 12;
constexpr double kStart = 1.5;  // engageClearanceCopy: plunges start this far above the top

// The flute length fills two slots of the spec; the region pass test varies it to move the depth
// at which a plunge without contact stops.
MillSpec FlatSpec(double diameter, double flutes = 25) { return {MILL_FLAT, diameter, 0, flutes, 60, 0, flutes}; }

// Gives a toolpath holding just a prologue, with its origin at zero and identity axes, so written
// points read back in plain part coordinates. EXPECT is used because gtest's ASSERT macros cannot
// return from a function that yields a value.
ToolpathPtr FramedToolpath() {
  const double origin[3] = {0, 0, 0};
  const double axes[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  CLS_t* made = nullptr;
  EXPECT_EQ(ClsBuildPrologue(0, u"op", nullptr, nullptr, origin, axes, &made), 0);
  return ToolpathPtr(made);
}

struct Move {
  POINT3_t point;
  int32_t code;
};

// Lists the goto points in order, each with the colour code in force. A colour record applies to
// the gotos after it until the next one, and gotos ahead of the first colour record get -1.
std::vector<Move> Moves(const CLS_t* toolpath) {
  std::vector<Move> out;
  int32_t code = -1;
  const CLSToolOp_t* record = toolpath->records;
  if (record == nullptr) return out;
  // The records form a circle, so the walk must test for the start after stepping; a test at the
  // top would end it before the first record.
  do {
    if (record->type == CLS_COLOR) code = ClsRecordColorCode(record);
    if (record->type == CLS_GOTO) out.push_back({*static_cast<const POINT3_t*>(record->payload), code});
    record = BsListNext(record);
  } while (record != toolpath->records);
  return out;
}

// Frees the nodes and their payload, not the traces (held by the test).
void ReleaseForest(TRACENEST_t* forest) { (void)TraceNestListRelease(&forest); }

// Copies the vertices out of a circular ring, starting at its first node. A null ring or one
// without nodes gives an empty vector.
std::vector<TRACEVERTEX_t> RingSamples(const RING_t* ring) {
  std::vector<TRACEVERTEX_t> out;
  if (ring == nullptr || ring->first == nullptr) return out;
  const RINGNODE_t* node = ring->first;
  do {
    out.push_back(*TraceNodeVertex(node));
    node = BsListNext(node);
  } while (node != ring->first);
  return out;
}

TEST(Path3AxisPlungeSampleSegment, SamplesAtTheSpacingAndTheEnd) {
  ScanRig rig({FlatTriangles(4, 20, 2)}, FlatSpec(4), kTol);
  struct Case {
    double length;
    double spacing;
    int32_t code;
    size_t samples;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {10, 1, 0, 11},      // 0, 1, ..., 10: the end is the last sample
      {10.5, 1, 0, 12},    // 0 to 10, then the end
      {0, 1, 0, 1},        // a point: one sample at it
      {10, 3, 0, 5},       // 0, 3, 6, 9 and the end
      {10, 0, ERR_BAD_ARGUMENT, 0},
      {10, -1, ERR_BAD_ARGUMENT, 0},
      {10, 1e-7, ERR_BAD_ARGUMENT, 0},
      {10, nan, ERR_BAD_ARGUMENT, 0},
      {10, inf, ERR_BAD_ARGUMENT, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    SCOPED_TRACE(c.spacing);
    // The segment starts at x = -5 and runs along x, so sample k is expected at -5 + k * spacing.
    TracePtr line(TraceFromPoints({{-5, 1, 0}, {-5 + c.length, 1, 0}}));
    RingPtr ring;
    ASSERT_EQ(Path3AxisPlungeSampleSegment(line.get(), rig.Projector(), c.spacing, OwnedOut(ring)), c.code);
    if (c.code != 0) {
      // A refused spacing must not hand out a partly built ring.
      EXPECT_EQ(ring.get(), nullptr);
      continue;
    }
    const std::vector<TRACEVERTEX_t> samples = RingSamples(ring.get());
    ASSERT_EQ(samples.size(), c.samples);
    for (size_t k = 0; k < samples.size(); ++k) {
      EXPECT_EQ(samples[k].flags, PATH3AXISPLUNGE_FOUND);
      EXPECT_NEAR(samples[k].z, 2, 1e-9);  // the flat tool sits on the plate
      // The last sample belongs to the segment's end, not to the spacing grid: for length 10.5 and
      // spacing 1, sample 10 is at x = 5 and sample 11 at 5.5. With length 0 the single sample is
      // the last one, at -5.
      const double x = k + 1 < samples.size() ? -5 + static_cast<double>(k) * c.spacing : -5 + c.length;
      EXPECT_NEAR(samples[k].x, x, 1e-9) << k;
    }
  }
  // Off the part: the query points, marked as missed.
  TracePtr away(TraceFromPoints({{100, 0, 0}, {102, 0, 0}}));
  RingPtr ring;
  ASSERT_EQ(Path3AxisPlungeSampleSegment(away.get(), rig.Projector(), 1, OwnedOut(ring)), 0);
  for (const TRACEVERTEX_t& s : RingSamples(ring.get())) EXPECT_EQ(s.flags, PATH3AXISPLUNGE_MISSED);
  EXPECT_EQ(Path3AxisPlungeSampleSegment(nullptr, rig.Projector(), 1, OwnedOut(ring)), ERR_BAD_ARGUMENT);
}

TEST(Path3AxisPlungeWrite, TheFirstPlungeStartsWithACutMarker) {
  ToolpathPtr toolpath = FramedToolpath();
  const POINT3_t top1{0, 0, 10}, bottom1{0, 0, 2};
  const POINT3_t top2{5, 0, 8}, bottom2{5, 0, 3};
  ASSERT_EQ(Path3AxisPlungeWrite(&top1, &bottom1, 1, 0.5, toolpath.get()), 0);
  ASSERT_EQ(Path3AxisPlungeWrite(&top2, &bottom2, 1, 0.5, toolpath.get()), 0);
  const std::vector<Move> moves = Moves(toolpath.get());
  // Three moves for each plunge and at least two for the link between them.
  ASSERT_GE(moves.size(), 8u);
  // The first plunge: down from 1 above the top and back, no link before it.
  EXPECT_EQ(moves[0].code, CLS_MOTION_CUT);
  const double first[] = {11, 2, 11};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_DOUBLE_EQ(moves[i].point.z, first[i]) << i;
    EXPECT_DOUBLE_EQ(moves[i].point.x, 0) << i;
  }
  // The link to the second runs no lower than the higher end.
  for (size_t i = 3; i + 3 < moves.size(); ++i) EXPECT_GE(moves[i].point.z, 11) << i;
  // The second plunge starts 1 above its own top, 8 + 1 = 9, goes down to 3 and returns to 9. It
  // makes up the last three moves, which is why the loop over the link stops short of them.
  EXPECT_EQ(moves.back().code, CLS_MOTION_CUT);
  EXPECT_DOUBLE_EQ(moves[moves.size() - 2].point.z, 3);
  EXPECT_DOUBLE_EQ(moves.back().point.z, 9);
  EXPECT_EQ(Path3AxisPlungeWrite(nullptr, &bottom1, 1, 0.5, toolpath.get()), ERR_BAD_ARGUMENT);
}

// A dome on a plate in a stock box; the second context is the stock block.
class PlungeRoughing : public ::testing::Test {
 protected:
  void SetUp() override {
    cut_.insideTolerance = kTol;
    cut_.outsideTolerance = kTol;
    cut_.stepType = ZKTAX_STEPDIST;
    cut_.stepDistance = 2;
    clearance_.mode = 2;  // the stock top and its offset: above where the plunges start
    // Stock top 12 plus 4 puts the clearance at 16, above the plunge start at 12 + 1.5 = 13.5.
    clearance_.stockOffset = 4.0;
    clearance_.skimDistance = 1;
    engage_.engageClearanceCopy = kStart;
    // These two types differ from the vertical type a successful run writes back, so the tests can
    // tell whether the settings were changed.
    engage_.engageType = 3;
    engage_.retractType = 2;
    stock_.type = STOCK_BOX;
    stock_.box = {-kPlate, -kPlate, 0.0, kPlate, kPlate, kStockTop};
    const POINT3_t none{0, 0, 0};
    ASSERT_EQ(GeomCreateBoxStock(&stock_.box, &none, OwnedOut(stockShape_)), 0);
    // The stock borrows the shape; stockShape_ in the fixture stays its owner and keeps it alive
    // through the test.
    stock_.shape = stockShape_.get();
  }

  // The block's context goes ahead of the part's; the plunges start from the first and end on the
  // second.
  int32_t Run(CLS_t* toolpath, TRACELISTNODE_t** curves = nullptr) {
    return Path3AxisPlungeRoughing(nullptr, &stock_, block_.Context(), part_.Context(), &cut_, &engage_, &clearance_,
                                   curves, toolpath);
  }

  // The plunges: each goes down from the start height above the
  // stock top to a bottom on the part, not below the floor, and back.
  void ExpectPlunges(const CLS_t* toolpath, size_t minimum) {
    const std::vector<Move> moves = Moves(toolpath);
    size_t plunges = 0;
    // Both neighbours of a move are examined, so the first and last moves can't be bottoms
    // themselves.
    for (size_t i = 1; i + 1 < moves.size(); ++i) {
      const Move& m = moves[i];
      // Exact comparison works here because the three moves of a plunge share the same x and y; a
      // link that shifts sideways fails it.
      const bool sameXY = moves[i - 1].point.x == m.point.x && moves[i - 1].point.y == m.point.y &&
                          moves[i + 1].point.x == m.point.x && moves[i + 1].point.y == m.point.y;
      if (m.code != CLS_MOTION_CUT || !sameXY) continue;
      // A bottom must lie strictly below both neighbours, which leaves out the top points and
      // level moves.
      if (!(m.point.z < moves[i - 1].point.z && m.point.z < moves[i + 1].point.z)) continue;
      ++plunges;
      EXPECT_NEAR(moves[i - 1].point.z, kStockTop + kStart, 1e-9);
      EXPECT_NEAR(moves[i + 1].point.z, kStockTop + kStart, 1e-9);
      EXPECT_GE(m.point.z, 0.0);
      // The reference tool is thinner by twice the gouge allowance and the height is lowered by it
      // as well, so a steep wall just inside tolerance isn't reported as a gouge.
      EXPECT_GE(m.point.z, reference_.BruteDrop(*gougeTool_, m.point.x, m.point.y) - kGouge)
          << m.point.x << " " << m.point.y << " " << m.point.z;
    }
    // Without a minimum, a toolpath in which nothing matched the plunge pattern would pass with no
    // checks made.
    EXPECT_GE(plunges, minimum);
  }

  // Must stay ahead of part_ and reference_: members are initialised in declaration order and both
  // are built from these meshes.
  std::vector<std::vector<Triangle>> meshes_ = HemisphereOnPlate(kDome, 32, 8, kPlate);
  ScanRig part_{meshes_, FlatSpec(6), kTol};
  ScanRig block_{{FlatTriangles(2, kPlate, kStockTop), FlatTriangles(2, kPlate, 0)}, FlatSpec(6), kTol};
  DropPart reference_{meshes_};
  // Diameter 6 - 2 * 0.04 = 5.92.
  MillHolder gougeTool_{FlatSpec(6 - 2 * kGouge)};
  CUTPARAMS_t cut_{};
  ENGRETPARAMS_t engage_{};
  CLEARANCEPARAMS_t clearance_{};
  STOCK_t stock_{};
  GeomPtr stockShape_;
};

TEST_F(PlungeRoughing, PlungesFromTheStockTopToThePart) {
  for (const int32_t transfer : {0, 1}) {
    SCOPED_TRACE(transfer);
    clearance_.transferMode = transfer;
    // A successful run overwrites the engage type, so it is set again for the second transfer mode
    // to show the change anew.
    engage_.engageType = 3;
    ToolpathPtr toolpath = FramedToolpath();
    ASSERT_EQ(Run(toolpath.get()), 0);
    ExpectPlunges(toolpath.get(), 100);
    EXPECT_EQ(engage_.engageType, ZKTAX_ENGET_VERTICAL);
    EXPECT_EQ(engage_.retractType, ZKTAX_ENGET_VERTICAL);
  }
}

// Without contact at the bottom the plunge goes down the second tool's
// cutting length, never below the floor.
TEST(Path3AxisPlungeRegionPasses, ABottomWithoutContactStopsAtTheCuttingLengthOrTheFloor) {
  ScanRig smallPart({FlatTriangles(2, 2, 0)}, FlatSpec(6), kTol);  // nothing under the line below
  for (const double flutes : {5.0, 40.0}) {
    SCOPED_TRACE(flutes);
    ScanRig block({FlatTriangles(2, 40, kStockTop)}, FlatSpec(6, flutes), kTol);
    const double floorZ = 0;
    TracePtr boundary(TraceFromPoints({{19, -1, 0}, {29, -1, 0}, {29, 1, 0}, {19, 1, 0}, {19, -1, 0}}));
    TRACENEST_t* made = nullptr;
    ASSERT_EQ(TraceNestCreate(boundary.get(), &made), 0);
    // Declared after the boundary, so the node is released first, while the trace it points to
    // still exists.
    Owned<TRACENEST_t, ReleaseForest> node(made);
    TRACELISTNODE_t* pass = nullptr;
    ASSERT_EQ(TraceListNodeCreate(TraceFromPoints({{20, 0, 0}, {28, 0, 0}}), &pass), 0);
    ASSERT_EQ(TraceGroupListAppend(&pass, &node->passGroups), 0);
    ToolpathPtr toolpath = FramedToolpath();
    ASSERT_EQ(Path3AxisPlungeRegionPasses(nullptr, floorZ, block.Context(), smallPart.Context(), node.get(), 2,
                                          kStart, 0, 1, 20, toolpath.get()),
              0);
    // From the stock top at 12, a flute length of 5 stops at 7; a length of 40 would reach -28, so
    // the floor at 0 takes over.
    const double expected = std::max(kStockTop - flutes, floorZ);
    int32_t bottoms = 0;
    for (const Move& m : Moves(toolpath.get())) {
      // Starts and returns lie 1.5 above the stock top, so a point below the top can only be a
      // bottom here.
      if (m.point.z < kStockTop) {
        ++bottoms;
        EXPECT_DOUBLE_EQ(m.point.z, expected);
      }
    }
    EXPECT_EQ(bottoms, 5);  // 20, 22, ..., 28
  }
}

TEST_F(PlungeRoughing, BadInput) {
  ToolpathPtr toolpath = FramedToolpath();
  EXPECT_EQ(Path3AxisPlungeRoughing(nullptr, &stock_, nullptr, part_.Context(), &cut_, &engage_, &clearance_, nullptr,
                                    toolpath.get()),
            ERR_BAD_ARGUMENT);
  EXPECT_EQ(Path3AxisPlungeRoughing(nullptr, nullptr, block_.Context(), part_.Context(), &cut_, &engage_, &clearance_,
                                    nullptr, toolpath.get()),
            ERR_BAD_ARGUMENT);
  // A step given as a count is refused even though the count itself is set.
  cut_.stepType = ZKTAX_STEPNUM;
  cut_.stepCount = 4;
  EXPECT_EQ(Run(toolpath.get()), PATH3AXIS_ERR_STEPOVER);
  // The distance step is restored so that the tolerance is the one setting left to refuse.
  cut_.stepType = ZKTAX_STEPDIST;
  cut_.insideTolerance = 1e-7;
  cut_.outsideTolerance = 1e-7;
  EXPECT_EQ(Run(toolpath.get()), ERR_TOO_SMALL);
  EXPECT_EQ(ClsCountMotionRecords(toolpath.get()), 0);
  // Still the value from SetUp: these calls fail before the engage settings are rewritten.
  EXPECT_EQ(engage_.engageType, 3);
}

}  // namespace
