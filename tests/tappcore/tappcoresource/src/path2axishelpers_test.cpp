/*
 * Checks the Path2Axis helpers that derive clearance boxes, the flat mill standing in for a saw,
 * T-slot cutter limits, cutting levels and step counts. Most tests run a table of cases through
 * one helper and compare both the status code and the values it writes, with bad input expected to
 * give a negative code. The helpers hand results back through out pointers, so tools and geometry
 * made here go straight into owning holders, while level lists are copied to a vector and freed.
 */
#include "path2axishelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "cvgeom.h"
#include "mtool_fixture.h"
#include "path2axistslot.h"
#include "sawtool.h"
#include "tool.h"
#include "tracebuild.h"

namespace {

struct CvGeomFreer {
  // The free function takes the address of the pointer; here that is the deleter's own copy, so
  // the pointer stored in the unique_ptr is not changed by it.
  void operator()(CVGEOM_t* geom) const { CvGeomFree(&geom); }
};
using CvGeomHolder = std::unique_ptr<CVGEOM_t, CvGeomFreer>;

// Curves whose box runs from (10, 20, -5) to (40, 60, 3).
CvGeomHolder CurveBox() {
  CVGEOM_t* geom = nullptr;
  EXPECT_EQ(CvGeomCreate(0, 0, &geom), 0);
  const POINT3_t a{10, 20, -5}, b{40, 60, 3};
  TRACE_t* line = nullptr;
  EXPECT_EQ(TraceCreateLine(&a, &b, &line), 0);
  // The line is not freed here once it has been added; only the geometry goes into the holder.
  EXPECT_EQ(CvGeomAddTrace(line, geom), 0);
  return CvGeomHolder(geom);
}

// The checks are non-fatal, so one run reports all the sides that differ. A NaN side fails too,
// since NaN compares equal to nothing.
void ExpectBox(const BOX_t& box, const BOX_t& expected) {
  EXPECT_DOUBLE_EQ(box.minX, expected.minX);
  EXPECT_DOUBLE_EQ(box.minY, expected.minY);
  EXPECT_DOUBLE_EQ(box.minZ, expected.minZ);
  EXPECT_DOUBLE_EQ(box.maxX, expected.maxX);
  EXPECT_DOUBLE_EQ(box.maxY, expected.maxY);
  EXPECT_DOUBLE_EQ(box.maxZ, expected.maxZ);
}

// The callback does nothing: the tests need an owner only for its identity and for being present
// or null.
class Owner : public CToolOwner {
 public:
  void OnToolChanged() override {}
};

// A saw holder: blade radius 50, thickness 3, the given diameter and hub.
struct SawSpec {
  double diameter;
  double hub;
};
// Returns a raw holder that the caller must wrap in a ToolPtr. The owner may be null, which the
// saw test uses to provoke a refusal.
TOOL_t* MakeSaw(const SawSpec& spec, std::shared_ptr<CToolOwner> owner) {
  auto* saw = new CSawTool();
  saw->SetRadius(50);
  saw->SetThickness(3);
  saw->SetDiameter(spec.diameter);
  saw->SetFlangeDiameter(spec.hub);
  saw->SetLength(80);
  TOOL_t* holder = nullptr;
  EXPECT_EQ(ToolCreate(TOOLKIND_SPECIFIC, saw, &holder, owner), 0);
  return holder;
}

}  // namespace

// The clearance box by mode over curves boxed (10, 20, -5) to (40, 60, 3),
// and over nothing at all: the origin with its top at 10 stands for it.
TEST(Path2AxisHelpers, ClearanceBoxByMode) {
  struct Case {
    int32_t mode;
    bool curves;
    BOX_t expected;
  };
  // Mode 1 grows each side by 1, so X runs from 10 - 1 = 9 to 40 + 1 = 41. Without curves the same
  // offset turns the top of 10 into 11 and the other sides into -1 or 1. Mode 3 ignores the curves
  // and spans -20 to 20 on each axis.
  const Case cases[] = {
      {0, true, {8, 18, -7, 42, 62, 5}},  // the larger of the offsets, 2
      {1, true, {9, 19, -6, 41, 61, 4}},  // the part offset, 1
      {2, true, {8, 18, -7, 42, 62, 5}},  // no stock: the curves grown by the stock offset
      {3, true, {-20, -20, -20, 20, 20, 20}},
      {1, false, {-1, -1, -1, 1, 1, 11}},
      {2, false, {-2, -2, -2, 2, 2, 12}},
  };
  CvGeomHolder curves = CurveBox();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    CLEARANCEPARAMS_t clearance{};
    clearance.mode = c.mode;
    clearance.partOffset = 1;
    clearance.stockOffset = 2;
    clearance.absoluteZ = 20;
    BOX_t box{};
    ASSERT_EQ(Path2AxisClearanceBox(nullptr, nullptr, nullptr, 0.0, c.curves ? curves.get() : nullptr, &clearance,
                                    &box),
              0);
    ExpectBox(box, c.expected);
    for (double side : {box.minX, box.minY, box.minZ, box.maxX, box.maxY, box.maxZ}) EXPECT_TRUE(std::isfinite(side));
  }
  CLEARANCEPARAMS_t bad{};
  // Six distinct values make any write visible: modes -1 and 4, just outside the range 0 to 3,
  // must be refused with the box left as it was.
  BOX_t untouched{1, 2, 3, 4, 5, 6};
  for (int32_t mode : {-1, 4}) {
    bad.mode = mode;
    EXPECT_EQ(Path2AxisClearanceBox(nullptr, nullptr, nullptr, 0.0, curves.get(), &bad, &untouched), -60);
    ExpectBox(untouched, {1, 2, 3, 4, 5, 6});
  }
  EXPECT_EQ(Path2AxisClearanceBox(nullptr, nullptr, nullptr, 0.0, nullptr, nullptr, &untouched), -2);
}

TEST(Path2AxisHelpers, ClearanceSideFacingADirection) {
  const BOX_t box{-1, -2, -3, 4, 5, 6};
  struct Case {
    POINT3_t direction;
    double expected;
  };
  // The six sides are all different numbers, so picking a wrong one shows. (0.6, 0.8, 0) has unit
  // length but lies along no axis and falls back to the maximum Z, 6. The entry with 1 + 1e-15
  // needs a tolerant comparison with 1.
  const Case cases[] = {
      {{1, 0, 0}, 4},   {{-1, 0, 0}, -1}, {{0, 1, 0}, 5},       {{0, -1, 0}, -2},
      {{0, 0, -1}, -3}, {{0, 0, 1}, 6},   {{0.6, 0.8, 0}, 6},   {{1 + 1e-15, 0, 0}, 4},
      // x is tested first: (1, 0, -1) is the maximum X.
      {{1, 0, -1}, 4},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Path2AxisClearanceInDirection(&box, &c.direction), c.expected)
        << c.direction.x << " " << c.direction.y << " " << c.direction.z;
  }
}

// The stand-in mill of a saw: its flute length is the blade radius less half
// the larger of blade and hub diameter, so a blade diameter of 2R leaves no
// flutes, and a larger hub a negative length the mill refuses.
TEST(Path2AxisHelpers, SawFlatMill) {
  // The tool's owner is read through lock(), so the tool does not keep it alive; this pointer has
  // to last as long as the checks on it.
  auto owner = std::make_shared<Owner>();
  {
    // Flutes: 50 - max(60, 40) / 2 = 20. The expected mill radius of 3 equals the thickness set on
    // the saw, not half of it.
    ToolPtr saw(MakeSaw({60, 40}, owner));
    TOOL_t* made = nullptr;
    ASSERT_EQ(Path2AxisSawFlatMillTool(saw.get(), &made), 0);
    ToolPtr mill(made);
    ASSERT_EQ(mill->kind, TOOLKIND_MILL);
    EXPECT_EQ(mill->owner.lock(), owner);
    EXPECT_DOUBLE_EQ(mill->mill->radius, 3.0);
    EXPECT_DOUBLE_EQ(mill->mill->fluteLength, 20.0);
    EXPECT_DOUBLE_EQ(mill->mill->overallLength, 100.0);
    EXPECT_EQ(std::u16string(mill->mill->name), u"TempFlatMillTool");
  }
  {
    // Here the hub is the larger: 50 - 120 / 2 = -10. The out pointer must stay null, so there is
    // nothing to free after the failure.
    ToolPtr saw(MakeSaw({100, 120}, owner));
    TOOL_t* made = nullptr;
    EXPECT_LT(Path2AxisSawFlatMillTool(saw.get(), &made), 0);
    EXPECT_EQ(made, nullptr);
  }
  {
    // The dimensions are those of the case that succeeds, so the missing owner alone causes the
    // -1.
    ToolPtr saw(MakeSaw({60, 40}, nullptr));
    TOOL_t* made = nullptr;
    EXPECT_EQ(Path2AxisSawFlatMillTool(saw.get(), &made), -1);
    EXPECT_EQ(made, nullptr);
  }
  MILLTOOL_t* flat = nullptr;
  ASSERT_EQ(CreateMill({MILL_FLAT, 6, 0, 20, 50, 0, 20}, &flat), 0);
  TOOL_t* holder = nullptr;
  ASSERT_EQ(ToolCreate(TOOLKIND_MILL, flat, &holder, owner), 0);
  ToolPtr millHolder(holder);
  TOOL_t* made = nullptr;
  // A holder of another kind gives the same code as a null one.
  EXPECT_EQ(Path2AxisSawFlatMillTool(millHolder.get(), &made), -2);
  EXPECT_EQ(Path2AxisSawFlatMillTool(nullptr, &made), -2);
  EXPECT_EQ(made, nullptr);
}

// The cutter check of a disc of radius 10: its height against the head
// height less both allowances, the head extension less the stock allowance
// against the radius less half the neck.
TEST(Path2AxisHelpers, TSlotCutterCheck) {
  struct Case {
    int32_t type;
    double neck;
    double disc;
    double headHeight;
    double extension;
    double allowance;
    int32_t expected;
  };
  const double nan = std::nan("");
  // The first case sits exactly on the limit, 4.5 - 0.5 = 4 against 10 - 6 = 4, and must pass. The
  // NaN cases expect the same codes as values that are too large; a plain "greater than" test is
  // false for NaN and would let them through.
  const Case cases[] = {
      {MILL_KEYSEAT, 12, 6, 8, 4.5, 0.5, 0},      // 4 <= 10 - 6
      {MILL_KEYSEAT, 14, 6, 8, 4.5, 0.5, -1201},  // 4 > 10 - 7
      {MILL_KEYSEAT, 12, 7.6, 8, 4.5, 0.5, -1200},  // 7.6 > 8 - 0.5
      {MILL_KEYSEAT, 12, 7, 8, 4.5, 0.5, 0},
      {MILL_FLAT, 0, 6, 8, 4.5, 0.5, -1013},
      {MILL_KEYSEAT, 12, 6, nan, 4.5, 0.5, -1200},
      {MILL_KEYSEAT, 12, 6, 8, nan, 0.5, -1201},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " " << c.neck << " " << c.disc << " " << c.headHeight);
    MILLTOOL_t* tool = nullptr;
    ASSERT_EQ(CreateMill({c.type, 20, 0, c.disc, 60, 0, 30, 12, c.neck}, &tool), 0);
    MillHolder held(tool);
    CUTPARAMS_t cut{};
    cut.headHeight = c.headHeight;
    // The two allowances add up to the 0.5 taken off the head height. Quarters and halves are
    // exact in binary, so rounding cannot tip the limit cases.
    cut.ceilingAllowance = 0.25;
    cut.floorAllowance = 0.25;
    cut.headExtension = c.extension;
    cut.stockAllowance = c.allowance;
    EXPECT_EQ(Path2AxisTSlotCutterCheck(tool, &cut), c.expected);
  }
  EXPECT_EQ(Path2AxisTSlotCutterCheck(nullptr, nullptr), -2);
}

// Roughing and finishing levels under a wall at 0: neck 12, head 8, disc 2.
TEST(Path2AxisHelpers, TSlotLevels) {
  MillHolder tool({MILL_KEYSEAT, 18, 0, 2, 60, 0, 30, 8, 8});
  // Collects the heights in list order, stopping at a null link or on returning to the first node,
  // then frees the list. Only the local pointer is passed to the free call, so the caller's
  // pointer is stale afterwards and must not be walked again.
  const auto heights = [](ZLEVEL_t* levels) {
    std::vector<double> z;
    for (ZLEVEL_t* level = levels; level != nullptr;) {
      z.push_back(level->z);
      level = level->next == levels ? nullptr : level->next;
    }
    TahLevelListFree(&levels);
    return z;
  };
  ZLEVEL_t* rough = nullptr;
  ASSERT_EQ(Path2AxisTSlotRoughLevels(0, tool.get(), 12, 8, 0.5, 0.5, 2.5, &rough), 0);
  // From -12 - 0.5 - 2 down to -20 + 0.5: a range of 5 in two steps.
  const std::vector<double> roughZ = heights(rough);
  ASSERT_EQ(roughZ.size(), 3u);
  EXPECT_NEAR(roughZ[0], -14.5, 1e-9);
  EXPECT_NEAR(roughZ[1], -17.0, 1e-9);
  EXPECT_NEAR(roughZ[2], -19.5, 1e-9);
  ZLEVEL_t* finish = nullptr;
  // Without allowances the range is -12 - 2 = -14 down to -20. Its 6 at a step of at most 4 takes
  // two steps of 3, and both ends count as levels, which makes three.
  ASSERT_EQ(Path2AxisTSlotFinishLevels(0, tool.get(), 12, 8, 0, 0, 4, &finish), 0);
  const std::vector<double> finishZ = heights(finish);
  ASSERT_EQ(finishZ.size(), 3u);
  EXPECT_NEAR(finishZ[0], -14.0, 1e-9);
  EXPECT_NEAR(finishZ[1], -17.0, 1e-9);
  EXPECT_NEAR(finishZ[2], -20.0, 1e-9);
  EXPECT_EQ(Path2AxisTSlotRoughLevels(0, nullptr, 12, 8, 0.5, 0.5, 2.5, &rough), -2);
}

TEST(Path2AxisHelpers, LevelCounts) {
  struct Case {
    int32_t combine, separate;
    double roughDepth, roughStep, finishDepth, finishStep;
    int32_t roughCount;
    double roughSize;
    int32_t finishCount;
    double finishSize;
    int32_t result;
  };
  // A count is the number of steps plus one: 10 / 3 rounds up to 4 steps of 2.5, so 5 levels. A
  // depth of zero gives zero counts without an error, whereas a tiny step or a NaN depth gives
  // -61. A bad finishing step also clears the roughing results, although 10 by 3 alone is valid.
  const Case cases[] = {
      {0, 0, 10, 3, 0, 0, 5, 2.5, 0, 0, 0},
      {0, 1, 10, 3, 1, 0.5, 5, 2.5, 3, 0.5, 0},
      // The whole 12 in steps of the rough size 2.5: 5 of 2.4, one more.
      {1, 0, 10, 3, 2, 0.5, 6, 2.4, 0, 0, 0},
      {0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0},
      {0, 0, 10, 1e-14, 0, 0, 0, 0, 0, 0, -61},
      {0, 0, 10, 3, 1, 1e-300, 0, 0, 0, 0, -61},
      {1, 0, 1e300, 1e-300, 0, 0, 0, 0, 0, 0, -61},
      {0, 0, std::nan(""), 3, 0, 0, 0, 0, 0, 0, -61},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.roughDepth << " / " << c.roughStep << ", " << c.finishDepth << " / "
                                    << c.finishStep);
    // Starting at -1 proves that the helper writes its zeros, even when it returns -61.
    int32_t roughCount = -1, finishCount = -1;
    double roughSize = -1, finishSize = -1;
    EXPECT_EQ(Path2AxisLevelCounts(c.combine, c.separate, c.roughDepth, c.roughStep, c.finishDepth, c.finishStep,
                                   &roughCount, &roughSize, &finishCount, &finishSize),
              c.result);
    EXPECT_EQ(roughCount, c.roughCount);
    EXPECT_NEAR(roughSize, c.roughSize, 1e-12);
    EXPECT_EQ(finishCount, c.finishCount);
    EXPECT_NEAR(finishSize, c.finishSize, 1e-12);
  }
  int32_t count = 0;
  double size = 0;
  EXPECT_EQ(Path2AxisLevelCounts(0, 0, 10, 3, 0, 0, nullptr, &size, &count, &size), -2);
}

// The step counts: 50 % of a fifth of radius 10 steps by 1; a head
// extension of 5 less 0.5 in 6 passes of 0.9; the finishing counts over the
// head (ceiling, floor) and the stock allowance (walls).
TEST(Path2AxisTSlotStepCounts, SideAndFinishingSteps) {
  MillHolder tool({MILL_KEYSEAT, 20, 0, 6, 60, 0, 30, 12, 12});
  struct Case {
    int32_t types;
    double sidePercent, sideDistance, finishPercent, finishDistance;
    double ceiling, allowance, floor;
    double sideStep;
    int32_t sideCount;
    int32_t ceilingCount, wallCount, floorCount;
    int32_t result;
  };
  // First case: the finishing step is 25 % of 2 = 0.5, so the head of 5 takes 10 steps and 11
  // passes, and the allowance of 0.5 one step and 2 passes. Second case: a side distance of 2 over
  // 4.5 rounds up to 3 steps of 1.5, so 4 passes. A step of exactly zero turns its passes off, but
  // a tiny nonzero one is refused.
  const Case cases[] = {
      {0, 50, 0, 25, 0, 0.2, 0.5, 0.2, 0.9, 6, 11, 2, 11, 0},
      {0x10001, 0, 2, 0, 5, 0, 0.5, 0, 1.5, 4, 0, 2, 0, 0},
      {0, 0, 0, 0, 0, 0.2, 0.5, 0.2, 0, 0, 0, 0, 0, 0},
      {1, 0, 1e-13, 0, 0, 0, 0.5, 0, 0, 0, 0, 0, 0, -61},
      {0x10000, 50, 0, 0, 2e-14, 0, 0.5, 0, 0.9, 6, 0, 0, 0, -61},
      {1, 0, std::nan(""), 0, 0, 0, 0.5, 0, 0, 0, 0, 0, 0, -61},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.types << std::dec << " " << c.sideDistance << " "
                                    << c.finishDistance);
    CUTPARAMS_t cut{};
    // Bit 0 selects distance instead of percent for the side step, and bit 16 does so for the
    // finishing step.
    cut.tslotStepTypes = c.types;
    cut.tslotSideStepPercent = c.sidePercent;
    cut.tslotSideStepDistance = c.sideDistance;
    cut.tslotFinishStepPercent = c.finishPercent;
    cut.tslotFinishStepDistance = c.finishDistance;
    cut.stepdownType = 0;
    // Half of the disc height 6 is the step down of 3 expected below.
    cut.stepdownPercent = 50;
    double stepDown = 0, side = 0, ceilingStep = 0, wallStep = 0, floorStep = 0;
    int32_t sideCount = 0, ceilingCount = 0, wallCount = 0, floorCount = 0;
    ASSERT_EQ(Path2AxisTSlotStepCounts(tool.get(), &cut, 0, 5, c.ceiling, c.allowance, c.floor, &stepDown, &side,
                                       &sideCount, &ceilingStep, &ceilingCount, &wallStep, &wallCount, &floorStep,
                                       &floorCount),
              c.result);
    // On failure the outputs are not compared, so the step values in the refused rows have no
    // effect.
    if (c.result < 0) continue;
    EXPECT_DOUBLE_EQ(stepDown, 3.0);
    EXPECT_NEAR(side, c.sideStep, 1e-12);
    EXPECT_EQ(sideCount, c.sideCount);
    EXPECT_EQ(ceilingCount, c.ceilingCount);
    EXPECT_EQ(wallCount, c.wallCount);
    EXPECT_EQ(floorCount, c.floorCount);
    // Passes include both ends, so the step times one less than the count must span the whole
    // head: 0.5 * 10 = 5. A count of zero has no span to check.
    if (ceilingCount > 0) {
      EXPECT_NEAR(ceilingStep * (ceilingCount - 1), 5.0, 1e-12);
    }
    if (wallCount > 0) {
      EXPECT_NEAR(wallStep * (wallCount - 1), c.allowance, 1e-12);
    }
  }
}
