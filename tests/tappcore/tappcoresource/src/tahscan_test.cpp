#include "tahscan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "alloc.h"
#include "alloc_fixture.h"
#include "dropsurface_fixture.h"
#include "error.h"
#include "geom.h"
#include "mathutil.h"
#include "mesh_fixture.h"
#include "mtool_fixture.h"
#include "proj.h"
#include "progress_monitor_fixture.h"
#include "proj_fixture.h"
#include "sbuff.h"
#include "sbuff_lattice_fixture.h"
#include "tpos.h"
#include "offset_fixture.h"
#include "trace_fixture.h"
#include "zlevel_fixture.h"
#include "tracemeasure.h"

namespace {

std::vector<double> Heights(const ZLEVEL_t* levels, std::vector<int32_t>* flags = nullptr) {
  std::vector<double> heights;
  if (levels == nullptr) return heights;
  const ZLEVEL_t* level = levels;
  do {
    heights.push_back(level->z);
    if (flags != nullptr) flags->push_back(level->flags);
    level = level->next;
  } while (level != levels);
  return heights;
}

void ExpectHeights(const std::vector<double>& actual, const std::vector<double>& expected, double tol = 1e-9) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(actual[i], expected[i], tol) << i;
}

void ExpectStrictlyDescending(const std::vector<double>& heights) {
  for (size_t i = 1; i < heights.size(); ++i) EXPECT_GT(heights[i - 1], heights[i]) << i;
}

struct LevelsHolder {
  ZLEVEL_t* list = nullptr;
  ~LevelsHolder() { TahLevelListFree(&list); }
};

// A part container whose box spans bottom to top (no meshes).
GeomPtr BoxPart(double bottom, double top) {
  GEOM_t* geom = nullptr;
  EXPECT_EQ(GeomCreate(0, GEOM_SOURCE_PLAIN, &geom), 0);
  geom->box = BOX_t{0, 0, bottom, 10, 10, top};
  return GeomPtr(geom);
}

MillSpec Ball(double diameter) { return MillSpec{MILL_BALL, diameter, diameter / 2, 20, 60, 0, 20}; }

CUTPARAMS_t Params(int32_t type, double distance, double percent, int32_t count) {
  CUTPARAMS_t params{};
  params.stepdownType = type;
  params.stepdownDistance = distance;
  params.stepdownPercent = percent;
  params.stepdownCount = count;
  return params;
}

// Upward square of side at height z from (x, 0).
void AddSquare(std::vector<MeshFacet>* facets, double x, double side, double z, bool down = false) {
  const POINT3_t a{x, 0, z}, b{x + side, 0, z}, c{x + side, side, z}, d{x, side, z};
  if (down) {
    facets->push_back({a, c, b});
    facets->push_back({a, d, c});
  } else {
    facets->push_back({a, b, c});
    facets->push_back({a, c, d});
  }
}

}  // namespace

TEST(TahScanLevels, RegularLevelsFromTheStepDownSettings) {
  struct Row {
    const char* what;
    CUTPARAMS_t params;
    double allowance;
    std::vector<double> expected;
    double step;
  };
  const Row rows[] = {
      {"distance 3 over 10", Params(ZKTAX_STEPDOWNDIST, 3, 0, 0), 0, {7, 4, 1, 0}, 3},
      {"count 4", Params(ZKTAX_STEPDOWNNUM, 0, 0, 4), 0, {7.5, 5, 2.5, 0}, 2.5},
      {"count 1: the bottom", Params(ZKTAX_STEPDOWNNUM, 0, 0, 1), 0, {0}, 10},
      {"percent of a 10 mm ball", Params(ZKTAX_STEPDOWNPERCENTDIA, 0, 25, 0), 0, {7.5, 5, 2.5, 0}, 2.5},
      {"allowance raises the top", Params(ZKTAX_STEPDOWNDIST, 3, 0, 0), 2, {9, 6, 3, 0}, 3},
      {"a negative allowance is ignored", Params(ZKTAX_STEPDOWNDIST, 3, 0, 0), -2, {7, 4, 1, 0}, 3},
  };
  MillHolder tool(Ball(10));
  GeomPtr part = BoxPart(0, 10);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    LevelsHolder levels;
    double step = 0;
    ASSERT_EQ(TahScanLevels(nullptr, 0.01, &row.params, nullptr, part.get(), tool.get(), row.allowance,
                            &levels.list, &step, nullptr),
              0);
    const std::vector<double> heights = Heights(levels.list);
    ExpectHeights(heights, row.expected);
    ExpectStrictlyDescending(heights);
    EXPECT_NEAR(step, row.step, 1e-12);
  }
}

TEST(TahScanLevels, UserLimitsAndTheSingleLevel) {
  MillHolder tool(Ball(10));
  GeomPtr part = BoxPart(0, 10);
  GeomPtr box = BoxPart(-5, 20);
  CUTPARAMS_t params = Params(ZKTAX_STEPDOWNDIST, 3, 0, 0);
  params.upperZOn = 1;
  params.upperZ = 8;
  LevelsHolder levels;
  // The box geometry gives the range when present: bottom -5.
  ASSERT_EQ(TahScanLevels(nullptr, 0.01, &params, box.get(), part.get(), tool.get(), 0, &levels.list, nullptr, nullptr),
            0);
  ExpectHeights(Heights(levels.list), {5, 2, -1, -4, -5});
  params.lowerZOn = 1;
  params.lowerZ = 8;
  LevelsHolder one;
  double step = -1;
  ASSERT_EQ(TahScanLevels(nullptr, 0.01, &params, nullptr, part.get(), tool.get(), 0, &one.list, &step, nullptr), 0);
  ExpectHeights(Heights(one.list), {8});
  EXPECT_EQ(step, 0);
}

TEST(TahScanLevels, BadInputIsRejectedAndNoOutputIsSet) {
  MillHolder tool(Ball(10));
  GeomPtr part = BoxPart(0, 10);
  struct Row {
    const char* what;
    CUTPARAMS_t params;
    bool withTool;
    bool withPart;
    int32_t expected;
  };
  CUTPARAMS_t above = Params(ZKTAX_STEPDOWNDIST, 3, 0, 0);
  above.upperZOn = above.lowerZOn = 1;
  above.upperZ = 1;
  above.lowerZ = 2;
  const Row rows[] = {
      {"bottom above top", above, true, true, ERR_Z_RANGE},
      {"unknown step-down type", Params(3, 3, 0, 0), true, true, ERR_BAD_ARGUMENT},
      {"negative count", Params(ZKTAX_STEPDOWNNUM, 0, 0, -2), true, true, ERR_BAD_ARGUMENT},
      {"zero count without flat levels", Params(ZKTAX_STEPDOWNDIST, 1e-6, 0, 0), true, true, ERR_BAD_ARGUMENT},
      {"zero percent", Params(ZKTAX_STEPDOWNPERCENTDIA, 0, 0, 0), true, true, ERR_BAD_ARGUMENT},
      {"count beyond the limit", Params(ZKTAX_STEPDOWNDIST, 1e-5, 0, 0), true, true, ERR_BAD_ARGUMENT},
      {"count of levels beyond the limit", Params(ZKTAX_STEPDOWNNUM, 0, 0, 200000), true, true, ERR_BAD_ARGUMENT},
      {"no tool", Params(ZKTAX_STEPDOWNDIST, 3, 0, 0), false, true, ERR_BAD_ARGUMENT},
      {"no geometry", Params(ZKTAX_STEPDOWNDIST, 3, 0, 0), true, false, ERR_BAD_ARGUMENT},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ZLEVEL_t* levels = nullptr;
    ZLEVEL_t* flats = nullptr;
    double step = 7;
    EXPECT_EQ(TahScanLevels(nullptr, 0.01, &row.params, nullptr, row.withPart ? part.get() : nullptr,
                            row.withTool ? tool.get() : nullptr, 0, &levels, &step, &flats),
              row.expected);
    EXPECT_EQ(levels, nullptr);
    EXPECT_EQ(flats, nullptr);
  }
  const CUTPARAMS_t params = Params(ZKTAX_STEPDOWNDIST, 3, 0, 0);
  EXPECT_EQ(TahScanLevels(nullptr, 0.01, &params, nullptr, part.get(), tool.get(), 0, nullptr, nullptr, nullptr),
            ERR_BAD_ARGUMENT);
  ZLEVEL_t* levels = nullptr;
  EXPECT_EQ(TahScanLevels(nullptr, 0.01, nullptr, nullptr, part.get(), tool.get(), 0, &levels, nullptr, nullptr),
            ERR_BAD_ARGUMENT);
}

// A stepped block made here: terraces at 20, 12.5 and 5 over a base at 0
// facing down.
TEST(TahScanLevels, SteppedBlockGivesAFlatLevelAtEveryTerraceAndTheBase) {
  std::vector<MeshFacet> facets;
  AddSquare(&facets, 0, 10, 20);
  AddSquare(&facets, 10, 10, 12.5);
  AddSquare(&facets, 20, 10, 5);
  AddSquare(&facets, 0, 30, 0, true);
  GeomPtr part(GeomOfMeshes({MeshBuiltOf(facets)}));
  MillHolder tool(Ball(10));
  const double tol = 0.01;
  CUTPARAMS_t params = Params(ZKTAX_STEPDOWNDIST, 3, 0, 0);
  params.flatLevelsOn = 1;
  for (const double allowance : {0.0, 0.25}) {
    SCOPED_TRACE(allowance);
    tool->offsetAllowance = allowance;
    LevelsHolder levels, flats;
    // The driver's stock allowance is the allowance the tool was grown by.
    ASSERT_EQ(TahScanLevels(nullptr, tol, &params, nullptr, part.get(), tool.get(), allowance, &levels.list, nullptr,
                            &flats.list),
              0);
    std::vector<int32_t> flags;
    const std::vector<double> flatHeights = Heights(flats.list, &flags);
    const double lift = allowance + 9.999999999999999e-06;
    ExpectHeights(flatHeights, {20 + lift, 12.5 + lift, 5 + lift, 0 + lift}, 1e-12);
    for (const int32_t flag : flags) EXPECT_EQ(flag, ZLEVEL_FLAT);
    // The flat's boundaries lie below the level: none is taken.
    const ZLEVEL_t* level = flats.list;
    do {
      EXPECT_EQ(level->boundaries, nullptr);
      level = level->next;
    } while (level != flats.list);
    const std::vector<double> heights = Heights(levels.list);
    ExpectStrictlyDescending(heights);
    ASSERT_FALSE(heights.empty());
    EXPECT_EQ(heights.back(), 0);
    EXPECT_LT(heights.front(), 20 + allowance + 2 * tol - 3 + 1e-9);
  }
}

TEST(TahScanLevels, FlatLevelsOnlyWhenTheCountIsZero) {
  std::vector<MeshFacet> facets;
  AddSquare(&facets, 0, 10, 4);
  AddSquare(&facets, 0, 20, 10);
  GeomPtr part(GeomOfMeshes({MeshBuiltOf(facets)}));
  MillHolder tool(Ball(6));
  CUTPARAMS_t params = Params(ZKTAX_STEPDOWNDIST, 0, 0, 0);
  params.flatLevelsOn = 1;
  LevelsHolder levels, flats;
  ASSERT_EQ(TahScanLevels(nullptr, 0.01, &params, nullptr, part.get(), tool.get(), 0, &levels.list, nullptr,
                          &flats.list),
            0);
  EXPECT_EQ(levels.list, nullptr);
  ExpectHeights(Heights(flats.list), {10 + 9.999999999999999e-06, 4 + 9.999999999999999e-06}, 1e-12);
  // Without a flat output a zero count gives the bottom.
  ASSERT_EQ(TahScanLevels(nullptr, 0.01, &params, nullptr, part.get(), tool.get(), 0, &levels.list, nullptr, nullptr),
            0);
  ExpectHeights(Heights(levels.list), {4});
}

TEST(TahAddIntermediateLevels, EveryGapDividedSoTheListStaysTopDown) {
  struct Row {
    double percent;
    std::vector<double> expected;
  };
  // Levels 7, 4, 1, 0 of step 3: the last step is 1.
  const Row rows[] = {
      {50, {8.5, 7, 5.5, 4, 2.5, 1, 0.5, 0}},
      {34, {9, 8, 7, 6, 5, 4, 3, 2, 1, 2.0 / 3, 1.0 / 3, 0}},
      {99.99999, {7, 4, 1, 0}},
      {0.00001, {7, 4, 1, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.percent);
    LevelsHolder levels;
    ARRAY_t* heights = nullptr;
    ASSERT_EQ(ArrayCreate(sizeof(double), 4, 4, &heights), 0);
    ArrayPtr owned(heights);
    for (const double z : {7.0, 4.0, 1.0, 0.0}) ASSERT_EQ(ArrayAppend(&z, heights), 0);
    ASSERT_EQ(TahLevelListAppendHeights(heights, &levels.list), 0);
    ASSERT_EQ(TahAddIntermediateLevels(row.percent, 3, &levels.list), 0);
    std::vector<int32_t> flags;
    const std::vector<double> result = Heights(levels.list, &flags);
    ExpectHeights(result, row.expected);
    ExpectStrictlyDescending(result);
    if (row.percent == 50) {
      EXPECT_EQ(flags, (std::vector<int32_t>{ZLEVEL_SUB, 0, ZLEVEL_SUB, 0, ZLEVEL_SUB, 0, ZLEVEL_SUB, 0}));
    }
  }
  ZLEVEL_t* empty = nullptr;
  EXPECT_EQ(TahAddIntermediateLevels(50, 3, &empty), 0);
  LevelsHolder one;
  ASSERT_EQ(TahLevelCreate(1, &one.list), 0);
  EXPECT_EQ(TahAddIntermediateLevels(50, NAN, &one.list), ERR_BAD_ARGUMENT);
  // 500,000 parts a gap would be too many levels.
  EXPECT_EQ(TahAddIntermediateLevels(0.0002, 3, &one.list), ERR_BAD_ARGUMENT);
  EXPECT_EQ(Heights(one.list).size(), 1u);
  ASSERT_EQ(TahAddIntermediateLevels(0.02, 3, &one.list), 0);
  const std::vector<double> many = Heights(one.list);
  EXPECT_EQ(many.size(), 5000u);
  ExpectStrictlyDescending(many);
}

TEST(TahAddIntermediateLevels, RunningOutOfMemoryLeavesTheList) {
  AllocHookGuard guard;
  LevelsHolder levels;
  ASSERT_EQ(TahLevelCreate(5, &levels.list), 0);
  ZLEVEL_t* second = nullptr;
  ASSERT_EQ(TahLevelCreate(2, &second), 0);
  TahLevelListAppend(second, &levels.list);
  WithEachAllocationFailing(
      4, [&] { return TahAddIntermediateLevels(25, 4, &levels.list); },
      [&](int32_t status, int64_t n) {
        if (status == 0) return;  // the allocations ran out before n
        EXPECT_EQ(status, ERR_OUT_OF_MEMORY) << n;
        ExpectHeights(Heights(levels.list), {5, 2});
      });
}

TEST(TahOffsetLevels, MovesEveryLevel) {
  LevelsHolder levels;
  ARRAY_t* heights = nullptr;
  ASSERT_EQ(ArrayCreate(sizeof(double), 2, 2, &heights), 0);
  ArrayPtr owned(heights);
  for (const double z : {3.0, 1.0}) ASSERT_EQ(ArrayAppend(&z, heights), 0);
  ASSERT_EQ(TahLevelListAppendHeights(heights, &levels.list), 0);
  ASSERT_EQ(TahOffsetLevels(-0.5, levels.list), 0);
  ExpectHeights(Heights(levels.list), {2.5, 0.5});
  EXPECT_EQ(TahOffsetLevels(1, nullptr), ERR_BAD_ARGUMENT);
}

TEST(TahMergeFlatLevels, SteppingRestartsAtEveryFlat) {
  struct Row {
    double top, bottom, step;
    std::vector<double> flats;
    std::vector<double> expected;
    std::vector<int32_t> flags;
  };
  const Row rows[] = {
      {10, 0, 2, {7.5, 4.2}, {8, 7.5, 5.5, 4.2, 2.2, 0.2, 0}, {0, ZLEVEL_FLAT, 0, ZLEVEL_FLAT, 0, 0, 0}},
      {10, 0, 3, {}, {7.5, 5, 2.5, 0}, {0, 0, 0, 0}},
      {5, 5, 0, {}, {5}, {0}},
      {4, 5, 1, {3}, {3}, {ZLEVEL_FLAT}},
  };
  for (const Row& row : rows) {
    ARRAY_t* flats = nullptr;
    ASSERT_EQ(ArrayCreate(sizeof(double), 4, 4, &flats), 0);
    ArrayPtr ownedFlats(flats);
    for (const double z : row.flats) ASSERT_EQ(ArrayAppend(&z, flats), 0);
    ARRAY_t* out = nullptr;
    ASSERT_EQ(ArrayCreate(sizeof(double), 4, 4, &out), 0);
    ArrayPtr ownedOut(out);
    LevelsHolder levels;
    ASSERT_EQ(TahMergeFlatLevels(row.top, row.bottom, row.step, flats, out, &levels.list), 0);
    std::vector<int32_t> flags;
    ExpectHeights(Heights(levels.list, &flags), row.expected);
    EXPECT_EQ(flags, row.flags);
    const auto* data = static_cast<const double*>(out->data);
    ExpectHeights(std::vector<double>(data, data + out->count), row.expected);
  }
}

TEST(TahMergeFlatLevels, AStepNotAboveZeroIsRejected) {
  ARRAY_t* out = nullptr;
  ASSERT_EQ(ArrayCreate(sizeof(double), 4, 4, &out), 0);
  ArrayPtr ownedOut(out);
  for (const double step : {0.0, -2.0, double{NAN}, 1e-6}) {
    LevelsHolder levels;
    EXPECT_EQ(TahMergeFlatLevels(10, 0, step, nullptr, out, &levels.list), ERR_BAD_ARGUMENT) << step;
    EXPECT_EQ(levels.list, nullptr);
  }
  LevelsHolder levels;
  EXPECT_EQ(TahMergeFlatLevels(10, 0, 2, nullptr, nullptr, &levels.list), ERR_BAD_ARGUMENT);
}

TEST(TahCutLevelsFromParams, TraceStartsBecomeLiftedLevels) {
  GeomPtr box = BoxPart(0, 10);
  MillHolder tool(Ball(10));
  const CUTPARAMS_t params = Params(ZKTAX_STEPDOWNNUM, 0, 0, 4);
  TraceListPtr traces(TraceListFromTraces({TraceFromPoints({{0, 0, 6}, {1, 0, 6}})}));
  LevelsHolder levels;
  ASSERT_EQ(TahCutLevelsFromParams(&params, box.get(), traces.get(), tool.get(), 0, &levels.list), 0);
  ExpectHeights(Heights(levels.list), {7.5, 6 + 1e-6 + 9.999999999999999e-06, 5, 2.5, 0}, 1e-12);
  EXPECT_EQ(TahCutLevelsFromParams(&params, nullptr, traces.get(), tool.get(), 0, &levels.list), ERR_BAD_ARGUMENT);
  const CUTPARAMS_t zero = Params(ZKTAX_STEPDOWNNUM, 0, 0, 0);
  EXPECT_EQ(TahCutLevelsFromParams(&zero, box.get(), traces.get(), tool.get(), 0, &levels.list), ERR_BAD_ARGUMENT);
  EXPECT_EQ(Heights(levels.list).size(), 5u);
}

TEST(TahLevelsFromTraceHeights, OneLevelPerDistinctStart) {
  TraceListPtr traces(TraceListFromTraces({TraceFromPoints({{0, 0, 2}, {1, 0, 6}}), TraceFromPoints({{0, 0, 5}}),
                                           TraceFromPoints({{0, 0, 2.0002}})}));
  LevelsHolder levels;
  ASSERT_EQ(TahLevelsFromTraceHeights(traces.get(), &levels.list), 0);
  ExpectHeights(Heights(levels.list), {5, 2});
  EXPECT_EQ(TahLevelsFromTraceHeights(nullptr, &levels.list), ERR_BAD_ARGUMENT);
}

// ---- Level trace utilities and contour repair over real parts ----------------------

namespace {

MillSpec FlatSpec(double diameter) { return {MILL_FLAT, diameter, 0, 20, 60, 0, 20}; }

struct ListHolder {
  TRACELISTNODE_t* list = nullptr;
  ~ListHolder() { (void)TraceListFree(&list); }
};

}  // namespace

// The step part: z 0 for x < 0, z 2 for x > 0. A ball of radius 1 meets the
// upper flat's edge from x = -1 on, so a contour along x = -0.9 has the
// material on the +x side.
TEST(TahProbeMaterialSideTest, SideOfTheHigherTipAcrossTheTrace) {
  ScanRig rig({StepTriangles(10, 5, 2)}, BallSpec(2));
  const struct {
    std::vector<POINT3_t> points;
    int32_t side;
  } cases[] = {
      {{{-0.9, -3, 0.5}, {-0.9, 3, 0.5}}, 1},                     // material to the right
      {{{-0.9, 3, 0.5}, {-0.9, -3, 0.5}}, -1},                    // to the left
      {{{-3, -3, 0}, {-3, 3, 0}}, 0},                             // open floor on both sides
      {{{-0.9, -3, 0.5}, {-0.9, -3, 0.5}, {-0.9, 3, 0.5}}, 1},    // a zero-length segment is passed over
      {{{-3, -3, 0}, {-3, 0, 0}, {-0.9, 0, 0.5}, {-0.9, 3, 0.5}}, 1},  // decided by a later segment
  };
  ScopedTraces traces;
  for (const auto& c : cases) {
    int32_t side = 7;
    ASSERT_EQ(TahProbeMaterialSide(0.3, rig.Projector(), rig.Positions(), traces.Make(c.points), &side), 0);
    EXPECT_EQ(side, c.side) << c.points.front().x << " " << c.points.front().y;
  }
}

TEST(TahOrientTracesToMaterialTest, MaterialEndsOnTheRightOrWithReverseAllOnTheLeft) {
  ScanRig rig({StepTriangles(10, 5, 2)}, BallSpec(2));
  for (const int32_t reverseAll : {0, 1}) {
    ListHolder list;
    list.list = TraceListFromTraces({TraceFromPoints({{-0.9, -3, 0.5}, {-0.9, 3, 0.5}}),
                                     TraceFromPoints({{-0.9, 3, 0.5}, {-0.9, -3, 0.5}}),
                                     TraceFromPoints({{-3, 3, 0}, {-3, -3, 0}})});
    ASSERT_EQ(TahOrientTracesToMaterial(reverseAll, 0.3, rig.Positions(), rig.Projector(), list.list), 0);
    const double up = reverseAll != 0 ? -3 : 3;
    TRACELISTNODE_t* node = list.list;
    for (int32_t i = 0; i < 2; ++i, node = BsListNext(node)) {
      EXPECT_DOUBLE_EQ(TracePositions(node->trace).back().y, up) << "trace " << i << " reverse all " << reverseAll;
    }
    // The undecided trace keeps its direction (reversed only by reverse all).
    EXPECT_DOUBLE_EQ(TracePositions(node->trace).back().y, reverseAll != 0 ? 3 : -3);
  }
  EXPECT_EQ(TahOrientTracesToMaterial(0, 0.3, nullptr, rig.Projector(), nullptr), -2);
}

TEST(TahMarkWallVerticesTest, WallBesideTheStepOpenOnTheFloor) {
  ScanRig rig({StepTriangles(10, 5, 2)}, BallSpec(2));
  ScopedTraces traces;
  // A counter-clockwise rectangle at the floor with its right side against
  // the step's tip surface.
  TRACE_t* trace = traces.Make({{-4, -2, 0}, {-2.5, -2, 0}, {-0.9, -2, 0}, {-0.9, 0, 0}, {-0.9, 2, 0},
                                {-2.5, 2, 0}, {-4, 2, 0}, {-4, 0, 0}, {-4, -2, 0}},
                               {0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40});
  ASSERT_EQ(TahMarkWallVertices(rig.Projector(), rig.Positions(), trace), 0);
  const std::vector<POINT3_t> points = TracePositions(trace);
  for (size_t i = 0; i < points.size(); ++i) {
    const int32_t expected = points[i].x > -1 ? TRACEVTX_SIDE1 : TRACEVTX_SIDE2;
    EXPECT_EQ(TraceVertexAtIndex(trace, static_cast<int32_t>(i))->flags, expected) << "vertex " << i;
  }
  // Vertices all within 1e-6 of one another keep their flags.
  TRACE_t* point = traces.Make({{-4, 0, 0}, {-4, 0, 5e-7}, {-4, 0, 0}}, {0x40, 0x40, 0x40});
  ASSERT_EQ(TahMarkWallVertices(rig.Projector(), rig.Positions(), point), 0);
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(TraceVertexAtIndex(point, i)->flags, 0x40);
  EXPECT_EQ(TahMarkWallVertices(nullptr, rig.Positions(), trace), -2);
}

TEST(TahDropTracesAboveStartTest, FreesOnlyTracesStartingBelowTheTipAheadWithoutWallVertices) {
  ScanRig rig({StepTriangles(10, 5, 2)}, BallSpec(2));
  ListHolder list;
  // Starting at the floor where the ball already sits on the step's edge:
  // in the air. The same with a wall vertex stays, as does one starting on
  // the open floor and one starting above the tip.
  list.list = TraceListFromTraces({TraceFromPoints({{-0.95, 0, 0}, {0, 0, 0}}),
                                   TraceFromPoints({{-0.95, 1, 0}, {0, 1, 0}}, {TRACEVTX_SIDE1, 0}),
                                   TraceFromPoints({{-3, 2, 0}, {-0.95, 2, 0}}),
                                   TraceFromPoints({{-0.95, 3, 2.5}, {0, 3, 2.5}})});
  ASSERT_EQ(TahDropTracesAboveStart(rig.Context(), &list.list), 0);
  std::vector<double> starts;
  TraceListForEach(list.list, [&](TRACELISTNODE_t* node) { starts.push_back(TracePositions(node->trace)[0].y); });
  EXPECT_EQ(starts, (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(TahDropTracesAboveStart(rig.Context(), nullptr), -2);
  EXPECT_EQ(TahDropTracesAboveStart(nullptr, &list.list), -9);
}

// A flat tool of radius 3 in a 40 x 40 pocket: the level contours are the
// square inset by 3 with sharp corners; a raster cuts each by a chamfer.
TEST(TahRestoreSharpCornersTest, PutsBackChamferedLeftCornersOnly) {
  ScanRig rig({PocketTriangles(20, 30, 10)}, FlatSpec(6));
  const double cell = 0.5, a = 17, c = 0.5;
  const std::vector<POINT3_t> chamfered = {{-a + c, -a, 5}, {a - c, -a, 5}, {a, -a + c, 5}, {a, a - c, 5},
                                           {a - c, a, 5},   {-a + c, a, 5}, {-a, a - c, 5}, {-a, -a + c, 5},
                                           {-a + c, -a, 5}};
  const std::vector<POINT3_t> corners = {{a, -a, 5}, {a, a, 5}, {-a, a, 5}, {-a, -a, 5}};
  for (const bool leftTurns : {true, false}) {
    std::vector<POINT3_t> points = chamfered;
    if (!leftTurns) std::reverse(points.begin(), points.end());
    ListHolder list;
    list.list = TraceListFromTraces({TraceFromPoints(points)});
    ASSERT_EQ(TahRestoreSharpCorners(cell, rig.Positions(), rig.Projector(), list.list), 0);
    const std::vector<POINT3_t> after = TracePositions(list.list->trace);
    if (!leftTurns) {
      EXPECT_EQ(after.size(), points.size());  // right turns are never restored
      continue;
    }
    ASSERT_EQ(after.size(), points.size() + 4);
    for (size_t k = 0; k < 4; ++k) ExpectPointNear(after[2 + 3 * k], corners[k], 0.02, "corner");
  }
  ListHolder none;
  EXPECT_EQ(TahRestoreSharpCorners(cell, rig.Positions(), nullptr, none.list), -2);
}

// The corner probe with its drop refined only where the tips meet or
// bracket the level finds the same crossing, bit for bit, wherever the tip
// path crosses the level at most once between two coarse positions, and
// drops the tool fewer times; over a ridge whose tip path rises above the
// level only between two coarse positions below it, it finds none.
TEST(TahLevelCrossingOnSegmentTest, BracketedProbeFindsTheSameCrossingWithFewerDrops) {
  ScanRig rig({RidgeTriangles(20, 10, 1)}, BallSpec(2));
  struct Row {
    const char* what;
    POINT3_t a, b;
    double z;
  };
  const Row rows[] = {
      {"down one flank", {-6, 0.3, 0}, {-1, 0.3, 0}, -3},
      {"across the ridge, both flanks cross", {-6, -2, 0}, {5, -2, 0}, -3},
      {"along the level line", {-3.3, -4, 0}, {-3.3, 4, 0}, -3},
      {"slanted, level near an end", {-7, -3, 0}, {-2, 1, 0}, -2.05},
      {"never reaching the level", {-6, 0, 0}, {-4, 0, 0}, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    CORNERPROBE_t plain{row.z, rig.Positions(), rig.Projector(), 0};
    CORNERPROBE_t bracketed{row.z, rig.Positions(), rig.Projector(), 1};
    TRACEVERTEX_t expected{}, actual{};
    const int32_t found = TahLevelCrossingOnSegment(&plain, &row.a, &row.b, &expected);
    const int32_t drops = rig.Positions()->count;
    EXPECT_EQ(TahLevelCrossingOnSegment(&bracketed, &row.a, &row.b, &actual), found);
    EXPECT_LE(rig.Positions()->count, drops);
    if (found == 0) continue;
    EXPECT_LT(rig.Positions()->count, drops);
    EXPECT_EQ(std::memcmp(&actual, &expected, sizeof actual), 0);
  }
  // The ball's tip is above -0.005 only within 0.1 of the ridge; the coarse
  // steps of 1 from x = -1.5 pass it at -0.5 and 0.5, below the level.
  const POINT3_t a{-1.5, 0, 0}, b{2.5, 0, 0};
  CORNERPROBE_t plain{-0.005, rig.Positions(), rig.Projector(), 0};
  CORNERPROBE_t bracketed{-0.005, rig.Positions(), rig.Projector(), 1};
  TRACEVERTEX_t out{};
  ASSERT_EQ(TahLevelCrossingOnSegment(&plain, &a, &b, &out), 1);
  EXPECT_GT(out.x, 0.05);  // between refined positions on the arc over the ridge
  EXPECT_LT(out.x, 0.1);
  EXPECT_EQ(TahLevelCrossingOnSegment(&bracketed, &a, &b, &out), 0);
}

// On the pocket's chamfered loop the bracketed probes confirm the same
// corners as the plain ones, vertex for vertex.
TEST(TahRestoreSharpCornersTest, BracketedProbesRestoreTheSameCorners) {
  ScanRig rig({PocketTriangles(20, 30, 10)}, BallSpec(6));
  const double cell = 0.5, a = 17, c = 0.5;
  for (const double z : {5.0, 1.5}) {
    SCOPED_TRACE(z);
    const std::vector<POINT3_t> chamfered = {{-a + c, -a, z}, {a - c, -a, z},  {a, -a + c, z},
                                             {a, a - c, z},   {a - c, a, z},   {-a + c, a, z},
                                             {-a, a - c, z},  {-a, -a + c, z}, {-a + c, -a, z}};
    ListHolder plain, bracketed;
    plain.list = TraceListFromTraces({TraceFromPoints(chamfered)});
    bracketed.list = TraceListFromTraces({TraceFromPoints(chamfered)});
    ASSERT_EQ(TahRestoreSharpCorners(cell, rig.Positions(), rig.Projector(), plain.list), 0);
    ASSERT_EQ(TahRestoreSharpCornersBracketed(cell, rig.Positions(), rig.Projector(), bracketed.list), 0);
    const std::vector<POINT3_t> expected = TracePositions(plain.list->trace);
    const std::vector<POINT3_t> actual = TracePositions(bracketed.list->trace);
    EXPECT_GT(expected.size(), chamfered.size());
    ASSERT_EQ(actual.size(), expected.size());
    for (size_t k = 0; k < actual.size(); ++k) {
      EXPECT_EQ(std::memcmp(&actual[k], &expected[k], sizeof(POINT3_t)), 0) << k;
    }
  }
  ListHolder none;
  EXPECT_EQ(TahRestoreSharpCornersBracketed(cell, rig.Positions(), nullptr, none.list), -2);
}

// The turn tests decide as the angle of MathAngleBetweenVectors does, also
// within a hair of every bound (none, 5 and 120 degrees, pi, a full turn)
// and on unit vectors made as the contour repair makes them; so does the
// corner shortcut on the plan vectors, where it decides.
TEST(TahTurnTest, DecideAsTheAngleAboutUp) {
  const double minTurn = 0.08726646259971647;  // 5 degrees
  const double maxTurn = 2.0943951023931953;   // 120 degrees
  const POINT3_t up{0, 0, 1};
  std::vector<double> turns;
  for (const double bound : {0.0, minTurn, maxTurn, MATH_PI, 2 * MATH_PI}) {
    for (const double hair : {0.0, 1e-15, 1e-12, 1e-10, 1e-9, 3e-9, 1e-8, 1e-7, 1e-6, 2e-6, 1e-5, 5e-5, 1e-3}) {
      turns.push_back(bound + hair);
      turns.push_back(bound - hair);
    }
  }
  std::mt19937 random(90);
  std::uniform_real_distribution<double> anyTurn(0.0, 2 * MATH_PI);
  for (int32_t k = 0; k < 500; ++k) turns.push_back(anyTurn(random));
  std::uniform_real_distribution<double> coordinate(-50.0, 50.0);
  const auto unitTo = [](double x, double y) {
    const double length = std::hypot(x, y);
    return POINT3_t{x / length, y / length, 0};
  };
  for (const double heading : {0.0, 0.7, 2.5, -1.9}) {
    for (const double turn : turns) {
      // As the repair's unit vectors: a plan difference over its length.
      const double reach = std::fabs(coordinate(random)) + 0.1;
      const POINT3_t u = unitTo(reach * std::cos(heading), reach * std::sin(heading));
      const POINT3_t v = unitTo(reach * std::cos(heading + turn), reach * std::sin(heading + turn));
      double angle = 0;
      ASSERT_EQ(MathAngleBetweenVectors(&u, &v, &up, &angle), 0);
      EXPECT_EQ(TahTurnsRight(&u, &v), angle > MATH_PI ? 1 : 0) << heading << " " << turn;
      EXPECT_EQ(TahCornerTurn(&u, &v), angle < minTurn || angle > maxTurn ? 0 : 1) << heading << " " << turn;
      // The shortcut on plan vectors of other lengths refuses only what the
      // corner test refuses, and refuses itself what lies clear of every
      // bound.
      const auto nearBound = [angle, minTurn, maxTurn]() {
        for (const double bound : {0.0, minTurn, maxTurn, MATH_PI, 2 * MATH_PI}) {
          if (std::fabs(angle - bound) < 1e-4) return true;
        }
        return false;
      };
      for (const double scale : {1e-12, 1.0, 1e4}) {
        const POINT3_t a{scale * reach * std::cos(heading), scale * reach * std::sin(heading), 0};
        const POINT3_t b{0.37 * scale * std::cos(heading + turn), 0.37 * scale * std::sin(heading + turn), 0};
        const int32_t sure = TahSurelyNoCornerTurn(&a, &b);
        if (sure != 0) {
          EXPECT_EQ(TahCornerTurn(&u, &v), 0) << heading << " " << turn << " " << scale;
        }
        if (!nearBound() && (angle < minTurn || angle > maxTurn)) {
          EXPECT_EQ(sure, 1) << heading << " " << turn << " " << scale;
        }
      }
    }
  }
}

TEST(TahTraceSelfIntersectsTest, OnlyNonAdjacentSegmentsCount) {
  const struct {
    std::vector<POINT3_t> points;
    int32_t crosses;
  } cases[] = {
      {{{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}, {0, 0, 0}}, 0},  // closed square: the closing pair touches
      {{{0, 0, 0}, {2, 2, 0}, {2, 0, 0}, {0, 2, 0}, {0, 0, 0}}, 1},  // bow tie
      {{{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {1, -1, 0}}, 1},            // open, end crosses the start
      {{{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {3, 3, 0}}, 0},             // open zig-zag
  };
  ScopedTraces traces;
  for (const auto& c : cases) {
    int32_t crosses = 7;
    ASSERT_EQ(TahTraceSelfIntersects(traces.Make(c.points), &crosses), 0);
    EXPECT_EQ(crosses, c.crosses) << c.points[1].x << " " << c.points[1].y;
  }
}

TEST(TahSplitSelfCrossingTracesTest, BowTieFallsIntoTwoLoopsPlainTracesStay) {
  ListHolder list;
  list.list = TraceListFromTraces({TraceFromPoints({{0, 0, 0}, {4, 4, 0}, {4, 0, 0}, {0, 4, 0}, {0, 0, 0}}),
                                   TraceFromPoints({{10, 0, 0}, {12, 0, 0}, {12, 2, 0}, {10, 2, 0}, {10, 0, 0}})});
  int32_t had = 0;
  ASSERT_EQ(TahSplitSelfCrossingTraces(0.01, 0.01, &list.list, &had), 0);
  EXPECT_EQ(had, 1);
  // The square stays; the bow tie gives its two triangles, each closed.
  ASSERT_EQ(TraceListCount(list.list), 3);
  std::vector<double> areas;
  TraceListForEach(list.list, [&](TRACELISTNODE_t* node) {
    EXPECT_EQ(TraceIsClosed(node->trace), 1);
    double area = 0;
    EXPECT_EQ(TraceArea(node->trace, &area), 0);
    areas.push_back(std::fabs(area));
  });
  std::sort(areas.begin(), areas.end());
  EXPECT_NEAR(areas[0], 4, 1e-9);
  EXPECT_NEAR(areas[1], 4, 1e-9);
  EXPECT_NEAR(areas[2], 4, 1e-9);
  EXPECT_EQ(TahSplitSelfCrossingTraces(0.01, 0.01, nullptr, &had), -2);
}

TEST(TahOffsetFreeRunsTest, WallEverywhereGivesNothingOpenEverywhereIsOffsetWhole) {
  ScopedTraces traces;
  const std::vector<POINT3_t> square = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}, {0, 10, 0}, {0, 0, 0}};
  TRACE_t* out = nullptr;
  ASSERT_EQ(TahOffsetFreeRuns(0.001, 1, traces.Make(square, {1, 1, 1, 1, 1}), &out), 0);
  EXPECT_EQ(out, nullptr);
  ASSERT_EQ(TahOffsetFreeRuns(0.001, 1, traces.Make(square, {2, 2, 2, 2, 2}), &out), 0);
  ASSERT_NE(out, nullptr);
  traces.Add(out);
  EXPECT_EQ(TraceIsClosed(out), 1);
  // Outward from the counter-clockwise square, rounded at the corners.
  for (const POINT3_t& p : TracePositions(out)) {
    const double dx = std::max({0.0, -p.x, p.x - 10}), dy = std::max({0.0, -p.y, p.y - 10});
    EXPECT_NEAR(std::hypot(dx, dy), 1, 0.01) << p.x << " " << p.y;
  }
  EXPECT_TRUE(TraceAllVerticesFlag(out, TRACEVTX_SIDE2));
}

// Two squares joined by a thin neck, clockwise: the offset to the inside
// falls apart into two loops; that is a failure, not "nothing to do".
TEST(TahOffsetFreeRunsTest, OffsetFallingApartIsAnErrorAndLeavesTheTrace) {
  ScopedTraces traces;
  const std::vector<POINT3_t> dumbbell = {{0, 0, 0},   {10, 0, 0},  {10, 4.5, 0}, {14, 4.5, 0}, {14, 0, 0},
                                          {24, 0, 0},  {24, 10, 0}, {14, 10, 0},  {14, 5.5, 0}, {10, 5.5, 0},
                                          {10, 10, 0}, {0, 10, 0},  {0, 0, 0}};
  std::vector<POINT3_t> clockwise(dumbbell.rbegin(), dumbbell.rend());
  TRACE_t* trace = traces.Make(clockwise, std::vector<int32_t>(clockwise.size(), 2));
  TRACE_t* out = nullptr;
  EXPECT_EQ(TahOffsetFreeRuns(0.001, 1, trace, &out), -1);
  EXPECT_EQ(out, nullptr);
  ExpectTracePositionsEqual(TracePositions(trace), clockwise);
}

TEST(TahExtendOpenTraceTest, AddsFlaggedEndsAlongTheEndTangents) {
  ScopedTraces traces;
  TRACE_t* trace = traces.Make({{0, 0, 0}, {0, 0, 0}, {2, 0, 0}, {2, 3, 0}, {2, 3, 0}}, {1, 1, 1, 1, 1});
  ASSERT_EQ(TahExtendOpenTrace(0.5, trace), 0);
  ExpectTracePositionsEqual(TracePositions(trace), {{-0.5, 0, 0}, {0, 0, 0}, {0, 0, 0}, {2, 0, 0}, {2, 3, 0},
                                                    {2, 3, 0}, {2, 3.5, 0}});
  EXPECT_EQ(TraceVertexAtIndex(trace, 0)->flags, TRACEVTX_EXTENSION);
  EXPECT_EQ(TraceVertexAtIndex(trace, 6)->flags, TRACEVTX_EXTENSION);
  EXPECT_EQ(TahExtendOpenTrace(0.5, traces.Make({{1, 1, 1}})), -2);
}

// Ends on arcs run on along the arc's tangent, either way round.
TEST(TahExtendOpenTraceTest, ArcEndsRunOnAlongTheArcTangent) {
  const double h = std::sqrt(0.5);
  struct Case {
    std::vector<POINT3_t> arc;
    std::vector<POINT3_t> expected;
  };
  const Case cases[] = {
      {{{1, 0, 0}, {h, h, 0}, {0, 1, 0}}, {{1, -0.5, 0}, {1, 0, 0}, {h, h, 0}, {0, 1, 0}, {-0.5, 1, 0}}},
      {{{0, 1, 0}, {h, h, 0}, {1, 0, 0}}, {{-0.5, 1, 0}, {0, 1, 0}, {h, h, 0}, {1, 0, 0}, {1, -0.5, 0}}},
  };
  for (const Case& c : cases) {
    ScopedTraces traces;
    TRACE_t* trace = traces.Make(c.arc, {0, TRACEVTX_ARC_INTERIOR, 0});
    ASSERT_EQ(TahExtendOpenTrace(0.5, trace), 0);
    ExpectTracePositionsEqual(TracePositions(trace), c.expected, 1e-12);
    EXPECT_NE(TraceVertexAtIndex(trace, 2)->flags & TRACEVTX_ARC_INTERIOR, 0);
  }
}

// A self-crossing loop comes back as one closed loop without crossings, a
// plain square as it was, and two open pieces meeting end to start are
// joined into one.
TEST(TahUntangleTracesTest, CrossingsGoAndTouchingPiecesJoin) {
  ListHolder list;
  const std::vector<POINT3_t> square = {{10, 0, 0}, {12, 0, 0}, {12, 2, 0}, {10, 2, 0}, {10, 0, 0}};
  list.list = TraceListFromTraces({TraceFromPoints({{0, 0, 0}, {4, 4, 0}, {4, 0, 0}, {0, 4, 0}, {0, 0, 0}}),
                                   TraceFromPoints(square), TraceFromPoints({{20, 0, 0}, {22, 0, 0}}),
                                   TraceFromPoints({{22, 0, 0}, {22, 2, 0}})});
  ASSERT_EQ(TahUntangleTraces(&list.list), 0);
  ASSERT_EQ(TraceListCount(list.list), 3);
  TraceListForEach(list.list, [&](TRACELISTNODE_t* node) {
    const std::vector<POINT3_t> points = TracePositions(node->trace);
    if (points.front().x < 10) {
      int32_t crosses = 1;
      EXPECT_EQ(TahTraceSelfIntersects(node->trace, &crosses), 0);
      EXPECT_EQ(crosses, 0);
      EXPECT_EQ(TraceIsClosed(node->trace), 1);
      double area = 0;
      EXPECT_EQ(TraceArea(node->trace, &area), 0);
      EXPECT_NEAR(std::fabs(area), 4, 1e-9) << "one of the two triangles";
    } else if (points.front().x < 20) {
      ExpectTracePositionsEqual(points, square);
    } else {
      ASSERT_GE(points.size(), 3u);
      EXPECT_EQ(points.front().x, 20);
      EXPECT_EQ(points.back().y, 2);
    }
  });
  ListHolder empty;
  EXPECT_EQ(TahUntangleTraces(&empty.list), 0);
  EXPECT_EQ(TahUntangleTraces(nullptr), -2);
}

// Each end of an open chain moves onto the nearest vertex (by grid steps)
// within 2 steps of any trace, its own first and last four excepted;
// 3 steps away or a closed chain stays where it is.
TEST(TahSnapOpenEndsToNeighboursTest, EndsTakeTheNearestVertexWithinTwoSteps) {
  ListHolder list;
  // An open chain of ten vertices along y = 0, tags (2k, 0).
  std::vector<POINT3_t> chain;
  for (int32_t k = 0; k < 10; ++k) chain.push_back({2.0 * k, 0, 0});
  TRACE_t* open = TraceFromPoints(chain);
  for (int32_t k = 0; k < 10; ++k) TraceVertexAtIndex(open, k)->tagA = 2 * k;
  // Own vertex 2 lies one step from the start but within the first four;
  // own vertex 5 lies two steps from it and may be taken.
  TraceVertexAtIndex(open, 2)->tagA = 1;
  TraceVertexAtIndex(open, 5)->tagA = 0;
  TraceVertexAtIndex(open, 5)->tagB = 2;
  // Another chain: one vertex 3 steps from the end, one 1 and one 2 steps
  // from the start of the closed loop below.
  TRACE_t* other = TraceFromPoints({{50, 50, 1}, {60, 60, 2}, {70, 70, 3}});
  TraceVertexAtIndex(other, 0)->tagA = 21;  // end tag (18, 0)
  TraceVertexAtIndex(other, 1)->tagA = 100;
  TraceVertexAtIndex(other, 1)->tagB = 101;
  TraceVertexAtIndex(other, 2)->tagA = 100;
  TraceVertexAtIndex(other, 2)->tagB = 102;
  TRACE_t* loop = TraceFromPoints({{5, 5, 5}, {6, 5, 5}, {6, 6, 5}, {5, 5, 5}});
  for (int32_t k = 0; k < 4; ++k) {
    TraceVertexAtIndex(loop, k)->tagA = 100;
    TraceVertexAtIndex(loop, k)->tagB = 100;
  }
  list.list = TraceListFromTraces({open, other, loop});
  ASSERT_EQ(TahSnapOpenEndsToNeighbours(list.list), 0);
  std::vector<POINT3_t> expected = chain;
  expected[0] = {10, 0, 0};  // own vertex 5
  ExpectTracePositionsEqual(TracePositions(open), expected);
  // The other chain's start (21, 0) finds the open chain's end (18, 0) 3
  // steps off and stays; its end (100, 102) passes over its own (100, 101),
  // one of its last four, and takes the loop's vertex two steps off.
  ExpectTracePositionsEqual(TracePositions(other), {{50, 50, 1}, {60, 60, 2}, {5, 5, 5}});
  ExpectTracePositionsEqual(TracePositions(loop), {{5, 5, 5}, {6, 5, 5}, {6, 6, 5}, {5, 5, 5}});
  EXPECT_EQ(TahSnapOpenEndsToNeighbours(nullptr), -2);
}

// ---- Level contours through the s-buffer ---------------------------------------------

namespace {

class SBuffHolder {
 public:
  SBuffHolder() : sbuff_(static_cast<SBUFF_t*>(AllocZeroed(1, sizeof(SBUFF_t)))) {}
  ~SBuffHolder() { (void)SBuffFree(&sbuff_); }
  SBuffHolder(const SBuffHolder&) = delete;
  SBuffHolder& operator=(const SBuffHolder&) = delete;
  SBUFF_t* get() const { return sbuff_; }

 private:
  SBUFF_t* sbuff_;
};

struct LevelHolder {
  ZLEVEL_t* list = nullptr;
  ~LevelHolder() { TahLevelListFree(&list); }
};

void AppendLevel(double z, int32_t flags, LevelHolder* levels) {
  ZLEVEL_t* level = nullptr;
  ASSERT_EQ(TahLevelCreate(z, &level), 0);
  level->flags = flags;
  TahLevelListAppend(level, &levels->list);
}

// count levels falling from 10 by random steps into levels, their heights
// sorted upwards into sorted.
void AppendRandomFallingLevels(int32_t count, std::mt19937& random, std::uniform_real_distribution<double>& height,
                               LevelHolder* levels, std::vector<double>* sorted) {
  double z = 10;
  for (int32_t i = 0; i < count; ++i) {
    z -= 0.5 * std::fabs(height(random)) / 10 + 1e-3;
    AppendLevel(z, 0, levels);
    sorted->push_back(z);
  }
  std::sort(sorted->begin(), sorted->end());
}

constexpr double kSphereRadius = 10;
constexpr int32_t kSphereSlices = 64;
constexpr int32_t kSphereStacks = 16;

std::vector<std::vector<Triangle>> SphereOnPlate() {
  return HemisphereOnPlate(kSphereRadius, kSphereSlices, kSphereStacks, 16);
}

TOOLPOS_t Position(double z, bool found) {
  TOOLPOS_t p{};
  p.tip.z = z;
  p.flags = found ? TPOS_FOUND : 0;
  return p;
}

}  // namespace

// A ball of radius r over a hemisphere of radius R on a plate: every level
// between the plate and the top is one closed loop of radius
// sqrt((R + r)^2 - (z + r)^2), on the drop-cutter's surface, with the
// material on its right once oriented. A level flagged ZLEVEL_SUB is left
// alone in mode 2.
TEST(TahSliceLevelsBySBuffTest, HemisphereLevelsAreCirclesOfTheAnalyticRadius) {
  const double r = 2;
  ScanRig rig(SphereOnPlate(), BallSpec(2 * r));
  DropPart brute(SphereOnPlate());
  SBuffHolder sbuff;
  LevelHolder levels;
  const std::vector<double> heights = {9, 6, 3.5, 2, 0.5};
  for (const double z : heights) AppendLevel(z, z == 3.5 ? ZLEVEL_SUB : 0, &levels);
  LEVELSLICE_t request{2, levels.list, nullptr, 0};
  const BOX_t box{-14, -14, 0, 14, 14, 0};
  ASSERT_EQ(TahSliceLevelsBySBuff(nullptr, 0.5, 1.0, &box, rig.Context(), sbuff.get(), &request, levels.list), 0);
  const double cell = 0.5 * (sbuff.get()->cellX + sbuff.get()->cellY);
  EXPECT_NEAR(cell, 0.28, 1e-12);  // the chord width 0.4 gives fewer than 100 cells
  const double meanTol = 0.01;
  const double chordError = kSphereRadius * (1 - std::cos(MATH_PI / kSphereSlices)) +
                            kSphereRadius * (1 - std::cos(MATH_PI / (2 * kSphereStacks)));
  ZLEVEL_t* level = levels.list;
  for (const double z : heights) {
    if (z == 3.5) {
      EXPECT_EQ(level->boundaries, nullptr);
      level = level->next;
      continue;
    }
    ASSERT_EQ(TraceListCount(level->boundaries), 1) << "level " << z;
    TRACE_t* loop = level->boundaries->trace;
    EXPECT_EQ(TraceIsClosed(loop), 1) << "level " << z;
    ASSERT_EQ(TahOrientTracesToMaterial(0, 0.3, rig.Positions(), rig.Projector(), level->boundaries), 0);
    int32_t orientation = 0;
    ASSERT_EQ(TraceGetOrientation(loop, &orientation), 0);
    EXPECT_EQ(orientation, -1) << "material inside lies to the right of a clockwise loop, level " << z;
    const double radius = std::sqrt((kSphereRadius + r) * (kSphereRadius + r) - (z + r) * (z + r));
    for (const POINT3_t& p : TracePositions(loop)) {
      EXPECT_NEAR(std::hypot(p.x, p.y), radius, cell / 2 + meanTol + chordError) << "level " << z;
      EXPECT_NEAR(brute.BruteDrop(*rig.Context()->tool, p.x, p.y), z, cell + meanTol) << "level " << z;
    }
    level = level->next;
  }
}

// A cell small enough for more than 1000 cells along both sides cuts the
// box into 2 x 2 tiles meeting near the sphere's axis: every level still
// comes back as one closed loop of the analytic radius across the borders.
TEST(TahSliceLevelsBySBuffTest, LoopsCloseAcrossTwoByTwoTiles) {
  const double r = 2, sphere = 10, tol = 0.005;
  const int32_t slices = 32, stacks = 8;
  const std::vector<std::vector<Triangle>> part = HemisphereOnPlate(sphere, slices, stacks, 8);
  ScanRig rig(part, BallSpec(2 * r), tol);
  SBuffHolder sbuff;
  LevelHolder levels;
  const std::vector<double> heights = {9.5, 8.5, 7.8};
  for (const double z : heights) AppendLevel(z, 0, &levels);
  LEVELSLICE_t request{1, levels.list, nullptr, 0};
  // 15.2 / 0.015 gives 1014 cells a side: two tiles of 507 cells each way,
  // the borders at x = y = 0.005.
  const BOX_t box{-7.6, -7.6, 0, 7.6, 7.6, 0};
  ASSERT_EQ(TahSliceLevelsBySBuff(nullptr, 0.015, 1.0, &box, rig.Context(), sbuff.get(), &request, levels.list), 0);
  const double cell = 0.5 * (sbuff.get()->cellX + sbuff.get()->cellY);
  EXPECT_NEAR(cell, 0.015, 1e-12);
  EXPECT_GT(sbuff.get()->box.minX, 0) << "the s-buffer is left with the last (upper right) tile";
  EXPECT_GT(sbuff.get()->box.minY, 0);
  const double chordError =
      sphere * (1 - std::cos(MATH_PI / slices)) + sphere * (1 - std::cos(MATH_PI / (2 * stacks)));
  ZLEVEL_t* level = levels.list;
  for (const double z : heights) {
    ASSERT_EQ(TraceListCount(level->boundaries), 1) << "level " << z;
    TRACE_t* loop = level->boundaries->trace;
    EXPECT_EQ(TraceIsClosed(loop), 1) << "level " << z;
    const double radius = std::sqrt((sphere + r) * (sphere + r) - (z + r) * (z + r));
    int32_t quadrants = 0;
    for (const POINT3_t& p : TracePositions(loop)) {
      EXPECT_NEAR(std::hypot(p.x, p.y), radius, cell / 2 + tol + chordError) << "level " << z;
      quadrants |= 1 << ((p.x > 0.005 ? 1 : 0) + (p.y > 0.005 ? 2 : 0));
    }
    EXPECT_EQ(quadrants, 15) << "the loop passes through all four tiles, level " << z;
    level = level->next;
  }
}

// Levels closer than the tip surface rises across a cell refine every grid
// edge on the flank, so far nodes of edges carry the next edge's index: every
// level is still one closed loop of the analytic radius, with nothing beside
// it.
TEST(TahSliceLevelsBySBuffTest, DenseLevelsGiveOneLoopEach) {
  const double r = 2;
  ScanRig rig(SphereOnPlate(), BallSpec(2 * r));
  SBuffHolder sbuff;
  LevelHolder levels;
  const int32_t count = 60;
  for (int32_t i = 0; i < count; ++i) AppendLevel(9.8 - 9.5 * i / (count - 1), 0, &levels);
  LEVELSLICE_t request{1, levels.list, nullptr, 0};
  const BOX_t box{-14, -14, 0, 14, 14, 0};
  ASSERT_EQ(TahSliceLevelsBySBuff(nullptr, 0.5, 1.0, &box, rig.Context(), sbuff.get(), &request, levels.list), 0);
  const double cell = 0.5 * (sbuff.get()->cellX + sbuff.get()->cellY);
  const double chordError = kSphereRadius * (1 - std::cos(MATH_PI / kSphereSlices)) +
                            kSphereRadius * (1 - std::cos(MATH_PI / (2 * kSphereStacks)));
  ZLEVEL_t* level = levels.list;
  do {
    ASSERT_EQ(TraceListCount(level->boundaries), 1) << "level " << level->z;
    TRACE_t* loop = level->boundaries->trace;
    EXPECT_EQ(TraceIsClosed(loop), 1) << "level " << level->z;
    const double radius = std::sqrt((kSphereRadius + r) * (kSphereRadius + r) - (level->z + r) * (level->z + r));
    for (const POINT3_t& p : TracePositions(loop)) {
      EXPECT_NEAR(std::hypot(p.x, p.y), radius, cell / 2 + 0.01 + chordError) << "level " << level->z;
    }
    level = level->next;
  } while (level != levels.list);
}

// The slicing keeps its edge records in a compact form of its own and makes
// full crossing records only of the level crossings: every contour vertex
// still carries the part's contact, interpolated between its edge records'
// contacts (on the sphere, one ball radius from the ball's centre over the
// tip), and nothing in the fields the edges never write.
TEST(TahSliceLevelsBySBuffTest, ContourVerticesCarryTheirContacts) {
  const double r = 2;
  ScanRig rig(SphereOnPlate(), BallSpec(2 * r));
  SBuffHolder sbuff;
  LevelHolder levels;
  for (const double z : {8.0, 5.0, 2.0}) AppendLevel(z, 0, &levels);
  LEVELSLICE_t request{1, levels.list, nullptr, 0};
  const BOX_t box{-14, -14, 0, 14, 14, 0};
  ASSERT_EQ(TahSliceLevelsBySBuff(nullptr, 0.5, 1.0, &box, rig.Context(), sbuff.get(), &request, levels.list), 0);
  // Facets and straight interpolation between contacts a cell apart.
  const double chordError = kSphereRadius * (1 - std::cos(MATH_PI / kSphereSlices)) +
                            kSphereRadius * (1 - std::cos(MATH_PI / (2 * kSphereStacks)));
  const double contactTol = chordError + 0.01;
  ZLEVEL_t* level = levels.list;
  do {
    ASSERT_EQ(TraceListCount(level->boundaries), 1) << "level " << level->z;
    int32_t vertices = 0;
    TraceForEachVertex(level->boundaries->trace, [&](const TRACEVERTEX_t& v) {
      ++vertices;
      const POINT3_t centre{v.x, v.y, v.z + r};
      EXPECT_NEAR(MathDistance(v.pointA, centre), r, contactTol) << "level " << level->z;
      EXPECT_NEAR(MathDistance(v.pointA, POINT3_t{0, 0, 0}), kSphereRadius, contactTol) << "level " << level->z;
      for (const POINT3_t& unwritten : {v.pointB, v.vectorA, v.vectorB}) {
        EXPECT_EQ(unwritten.x, 0);
        EXPECT_EQ(unwritten.y, 0);
        EXPECT_EQ(unwritten.z, 0);
      }
      EXPECT_EQ(v.marker, 0);
    });
    EXPECT_GT(vertices, 8) << "level " << level->z;
    level = level->next;
  } while (level != levels.list);
}

// Dense levels over the sphere's flanks: the simplification takes most of
// the tracer's vertices out of every chain, and the nodes it freed do not
// stay with the loops (at many levels they took more memory than anything
// else of the slicing). Each level is still one closed loop on the level.
TEST(TahSBuffLevelChainsTest, ChainsKeepOnlyTheirVertices) {
  const double r = 2, cell = 0.28;
  ScanRig rig(SphereOnPlate(), BallSpec(2 * r));
  SBuffHolder sbuff;
  LevelHolder levels;
  const int32_t count = 30;
  std::vector<double> heights;
  for (int32_t i = 0; i < count; ++i) {
    const double z = 9.8 - 9.5 * i / (count - 1);
    AppendLevel(z, 0, &levels);
    heights.insert(heights.begin(), z);
  }
  LEVELSLICE_t request{1, levels.list, heights.data(), count};
  const BOX_t box{-14, -14, 0, 14, 14, 0};
  ASSERT_EQ(SBuffSetup(SBUFF_SETUP_BOUNDARY_RINGS, rig.Context(), cell, &box, sbuff.get()), 0);
  ASSERT_EQ(SBuffProjectGrid(nullptr, rig.Context(), sbuff.get(), TahSBuffEdgeCrossesLevel, &request,
                             TahSBuffAddEdgePositions, &request),
            0);
  ASSERT_EQ(TahSBuffLevelChains(nullptr, 1, 0.01, 2 * cell, rig.Context(), sbuff.get(), levels.list), 0);
  ZLEVEL_t* level = levels.list;
  do {
    ASSERT_EQ(TraceListCount(level->boundaries), 1) << "level " << level->z;
    const TRACE_t* loop = level->boundaries->trace;
    EXPECT_EQ(loop->spare, nullptr) << "level " << level->z;
    EXPECT_EQ(TraceIsClosed(loop), 1) << "level " << level->z;
    // The chains of all levels come from one walk over the records of
    // more lines than are walked side by side: each vertex is one of the
    // crossings the level's own collection finds, bit for bit.
    ASSERT_EQ(TahSBuffCollectLevelCrossings(level->z, sbuff.get()), 0);
    std::set<std::pair<double, double>> crossings;
    for (const PTRARRAY_t* rings : {sbuff.get()->rowBoundaryRings, sbuff.get()->columnBoundaryRings}) {
      for (int32_t i = 0; i < rings->count; ++i) {
        for (const POINT3_t& p : TracePositions(static_cast<const RING_t*>(rings->items[i]))) {
          crossings.insert({p.x, p.y});
        }
      }
    }
    for (const POINT3_t& p : TracePositions(loop)) {
      EXPECT_EQ(p.z, level->z);
      EXPECT_EQ(crossings.count({p.x, p.y}), 1U) << "level " << level->z << " at " << p.x << " " << p.y;
    }
    level = level->next;
  } while (level != levels.list);
}

namespace {

// The XY distance of p from the closed polyline through the points.
double DistanceToLoop(const POINT3_t& p, const std::vector<POINT3_t>& loop) {
  double best = std::numeric_limits<double>::infinity();
  for (size_t k = 0; k < loop.size(); ++k) {
    const POINT3_t& a = loop[k];
    const POINT3_t& b = loop[(k + 1) % loop.size()];
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double length2 = dx * dx + dy * dy;
    const double t = length2 > 0 ? std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / length2, 0.0, 1.0) : 0.0;
    best = std::min(best, std::hypot(p.x - a.x - t * dx, p.y - a.y - t * dy));
  }
  return best;
}

// How far the crossings aimed at the levels may lie from those of the
// stepping drop-cutter refined end to end: both put them where the tip
// surface is within a sixteenth of the tolerance sum (the rig's 0.02) of
// the level, which on this sphere's flanks keeps them within a quarter of
// it of each other in plan.
constexpr double kCrossingsApart = 0.005;

// Slices the levels (given downwards) by TahSliceLevelsBySBuff and by the
// plain grid projection with the public callbacks, and expects the same
// loops, their vertices within kCrossingsApart of each other's loop.
void CompareNearAndPlainSlicing(ScanRig& rig, const BOX_t& box, const std::vector<double>& downwards) {
  const auto slice = [&](bool plain, LevelHolder* levels) {
    for (const double z : downwards) AppendLevel(z, 0, levels);
    SBuffHolder sbuff;
    LEVELSLICE_t request{1, levels->list, nullptr, 0};
    if (!plain) {
      ASSERT_EQ(TahSliceLevelsBySBuff(nullptr, 0.5, 1.0, &box, rig.Context(), sbuff.get(), &request, levels->list),
                0);
      return;
    }
    const double cell = 0.28;  // as the slicing takes it: 100 cells on the longer side
    std::vector<double> heights;
    ZLEVEL_t* level = levels->list;
    do {
      heights.insert(heights.begin(), level->z);
      level = level->next;
    } while (level != levels->list);
    request.sortedHeights = heights.data();
    request.sortedCount = static_cast<int32_t>(heights.size());
    ASSERT_EQ(SBuffSetup(SBUFF_SETUP_BOUNDARY_RINGS, rig.Context(), cell, &box, sbuff.get()), 0);
    ASSERT_EQ(SBuffProjectGrid(nullptr, rig.Context(), sbuff.get(), TahSBuffEdgeCrossesLevel, &request,
                               TahSBuffAddEdgePositions, &request),
              0);
    ASSERT_EQ(TahSBuffLevelChains(nullptr, 1, 0.01, 2 * cell, rig.Context(), sbuff.get(), levels->list), 0);
    ASSERT_EQ(TahSBuffJoinLevelChains(nullptr, 1, 0.01, cell, 2 * cell, &box, rig.Context(), sbuff.get(),
                                      levels->list),
              0);
  };
  LevelHolder near, plain;
  slice(false, &near);
  slice(true, &plain);
  ZLEVEL_t* a = near.list;
  ZLEVEL_t* b = plain.list;
  do {
    ASSERT_EQ(TraceListCount(a->boundaries), 1) << "level " << a->z;
    ASSERT_EQ(TraceListCount(b->boundaries), 1) << "level " << b->z;
    const std::vector<POINT3_t> got = TracePositions(a->boundaries->trace);
    const std::vector<POINT3_t> want = TracePositions(b->boundaries->trace);
    for (const POINT3_t& p : got) EXPECT_LE(DistanceToLoop(p, want), kCrossingsApart) << "level " << a->z;
    for (const POINT3_t& p : want) EXPECT_LE(DistanceToLoop(p, got), kCrossingsApart) << "level " << a->z;
    for (const POINT3_t& p : got) EXPECT_EQ(p.z, a->z);
    a = a->next;
    b = b->next;
  } while (a != near.list);
}

}  // namespace

// The slicing aims its drops at the crossings and looks the levels up from
// buckets of equal height spans; the plain grid projection, refining every
// crossing edge end to end with the callbacks' binary search, gives the
// same loops within kCrossingsApart (one tile). Evenly spaced levels
// dense enough to cross every flank edge, and uneven ones: clusters within
// one bucket, repeated heights, wide gaps.
TEST(TahSliceLevelsBySBuffTest, RefiningOnlyNearTheLevelsKeepsEveryVertex) {
  const double r = 2;
  ScanRig rig(SphereOnPlate(), BallSpec(2 * r));
  const BOX_t box{-14, -14, 0, 14, 14, 0};
  std::vector<std::vector<double>> cases(1);
  for (int32_t i = 0; i < 40; ++i) cases[0].push_back(9.9 - 9.7 * i / 39);
  cases.push_back({9.9, 9.85, 9.849, 9.849, 7.5, 7.49, 7.48, 7.47, 7.46, 3, 3, 2.999999, 0.4, 0.2});
  for (const std::vector<double>& downwards : cases) {
    SCOPED_TRACE(downwards.size());
    CompareNearAndPlainSlicing(rig, box, downwards);
  }
}

// Over the faces of a pyramid the tip surface is a plane, so the drops aimed
// at a crossing from the node heights land on the level itself but for
// rounding (levels from 3 to 27 take the rounding of three binades): every
// level is still one closed loop, and the drop-cutter at each vertex lies
// within the settling bounds of the level: a sixteenth of the tolerance sum
// in height plus a fortieth of it in plan at the faces' slope of 3.
TEST(TahSliceLevelsBySBuffTest, DropsLandingOnTheLevelKeepTheLoopsClosed) {
  const double r = 2, tol = 0.01;
  const std::vector<std::vector<Triangle>> part = {PyramidTriangles(10, 30)};
  ScanRig rig(part, BallSpec(2 * r), tol);
  DropPart brute(part);
  SBuffHolder sbuff;
  LevelHolder levels;
  const std::vector<double> heights = {27, 24.5, 22, 19.5, 17, 12, 9, 3};
  for (const double z : heights) AppendLevel(z, 0, &levels);
  LEVELSLICE_t request{1, levels.list, nullptr, 0};
  const BOX_t box{-14, -14, 0, 14, 14, 0};
  ASSERT_EQ(TahSliceLevelsBySBuff(nullptr, 0.5, 1.0, &box, rig.Context(), sbuff.get(), &request, levels.list), 0);
  const double bound = 2 * tol / 16 + 3 * 2 * tol / 40;
  ZLEVEL_t* level = levels.list;
  for (const double z : heights) {
    ASSERT_EQ(TraceListCount(level->boundaries), 1) << "level " << z;
    EXPECT_EQ(TraceIsClosed(level->boundaries->trace), 1) << "level " << z;
    double worst = 0;
    for (const POINT3_t& p : TracePositions(level->boundaries->trace)) {
      worst = std::max(worst, std::fabs(brute.BruteDrop(*rig.Context()->tool, p.x, p.y) - z));
    }
    EXPECT_LE(worst, bound) << "level " << z;
    level = level->next;
  }
}

namespace {

// A profile z(x) drawn through the points, extruded along Y over [y0, y1]:
// two upward triangles a stretch.
std::vector<Triangle> ExtrudedProfile(const std::vector<std::pair<double, double>>& profile, double y0, double y1) {
  std::vector<Triangle> triangles;
  for (size_t k = 0; k + 1 < profile.size(); ++k) {
    const auto [x0, z0] = profile[k];
    const auto [x1, z1] = profile[k + 1];
    const POINT3_t a{x0, y0, z0}, b{x1, y0, z1}, c{x1, y1, z1}, d{x0, y1, z0};
    triangles.push_back({a, b, c});
    triangles.push_back({a, c, d});
  }
  return triangles;
}

}  // namespace

// One grid edge of every row, from x = 10 (tip at 0) to 10.25 (tip at 3),
// holds a ridge up to 3.5 and a floor at 1.5 between its nodes. The drops
// for level 1 land on the floor, then on the ridge, before they settle on
// its near flank; those two drops show level 2 crossing the edge three
// times, where its nodes show once. Every crossing is settled: each
// vertex's drop-cutter height lies within the settling bounds of its level
// (a sixteenth of the tolerance sum in height, plus a fortieth of it in plan
// at the flanks' slope of 140), and a vertex lies near each crossing. The
// part is a strip round that edge (the box is 100 cells long for the cell),
// and the vertices where it ends are not looked at.
TEST(TahSliceLevelsBySBuffTest, EveryCrossingAnEarlierLevelsDropsRevealIsSettled) {
  const double r = 0.01, tol = 0.001;
  const std::vector<std::pair<double, double>> profile = {{9.6, 0},      {10.02, 0},     {10.045, 3.5},
                                                          {10.0625, 3.5}, {10.07, 1.5},  {10.1125, 1.5},
                                                          {10.25, 3},    {10.6, 3}};
  const std::vector<std::vector<Triangle>> part = {ExtrudedProfile(profile, -0.2, 0.7)};
  ScanRig rig(part, BallSpec(2 * r), tol);
  DropPart brute(part);
  SBuffHolder sbuff;
  LevelHolder levels;
  for (const double z : {2.0, 1.0}) AppendLevel(z, 0, &levels);
  LEVELSLICE_t request{1, levels.list, nullptr, 0};
  const BOX_t box{0, 0, 0, 25, 0.5, 0};
  ASSERT_EQ(TahSliceLevelsBySBuff(nullptr, 0.25, 100, &box, rig.Context(), sbuff.get(), &request, levels.list), 0);
  ASSERT_EQ(sbuff.get()->cellX, 0.25) << "the ridge and the floor lie between two nodes of a row";
  const double bound = 2 * tol / 16 + 140 * 2 * tol / 40;
  // The profile's crossings of each level.
  const std::vector<std::pair<double, std::vector<double>>> crossings = {
      {2.0, {10.02 + 0.025 * 2 / 3.5, 10.07 - 0.0075 / 4, 10.1125 + 0.1375 / 3}}, {1.0, {10.02 + 0.025 / 3.5}}};
  ZLEVEL_t* level = levels.list;
  for (const auto& [z, places] : crossings) {
    ASSERT_EQ(level->z, z);
    std::vector<POINT3_t> vertices;
    (void)TraceListForEach(level->boundaries, [&](TRACELISTNODE_t* node) {
      for (const POINT3_t& p : TracePositions(node->trace)) {
        if (p.x > 10 && p.x < 10.25) vertices.push_back(p);
      }
    });
    for (const POINT3_t& p : vertices) {
      EXPECT_LE(std::fabs(brute.BruteDrop(*rig.Context()->tool, p.x, p.y) - z), bound)
          << "level " << z << " at " << p.x << " " << p.y;
    }
    for (const double x : places) {
      EXPECT_TRUE(std::any_of(vertices.begin(), vertices.end(), [&](const POINT3_t& p) {
        return std::fabs(p.x - x) <= 2 * r;
      })) << "level " << z << " near x " << x;
    }
    level = level->next;
  }
}

TEST(TahSliceLevelsBySBuffTest, CancelAtAnyPollReturnsAndKeepsWhatWasMade) {
  ScanRig rig(SphereOnPlate(), BallSpec(4));
  const BOX_t box{-14, -14, 0, 14, 14, 0};
  for (const int32_t k : {1, 5, 150, 205}) {
    SBuffHolder sbuff;
    LevelHolder levels;
    for (const double z : {8.0, 4.0}) AppendLevel(z, 0, &levels);
    LEVELSLICE_t request{1, levels.list, nullptr, 0};
    FakeProgressMonitor monitor(k);
    EXPECT_EQ(TahSliceLevelsBySBuff(&monitor, 0.5, 1.0, &box, rig.Context(), sbuff.get(), &request, levels.list),
              -20)
        << "cancel at poll " << k;
  }
}

TEST(TahSliceLevelsBySBuffTest, BadInputIsRefusedBeforeAnySetUp) {
  ScanRig rig(SphereOnPlate(), BallSpec(4));
  SBuffHolder sbuff;
  LevelHolder levels;
  AppendLevel(5, 0, &levels);
  LEVELSLICE_t request{1, levels.list, nullptr, 0};
  const BOX_t box{-14, -14, 0, 14, 14, 0};
  const BOX_t flat{3, 3, 0, 3 + 5e-7, 3, 0};
  EXPECT_EQ(TahSliceLevelsBySBuff(nullptr, 0.5, 1, &box, nullptr, sbuff.get(), &request, levels.list), -9);
  EXPECT_EQ(TahSliceLevelsBySBuff(nullptr, 0.5, 1, &box, rig.Context(), nullptr, &request, levels.list), -9);
  EXPECT_EQ(TahSliceLevelsBySBuff(nullptr, 0.5, 1, &flat, rig.Context(), sbuff.get(), &request, levels.list), -2);
  // Zero tolerances with maxCell 0 give a cell of 0.
  rig.Context()->insideTolerance = rig.Context()->outsideTolerance = 0;
  EXPECT_EQ(TahSliceLevelsBySBuff(nullptr, 0, 1, &box, rig.Context(), sbuff.get(), &request, levels.list), -2);
  EXPECT_EQ(sbuff.get()->rowRings, nullptr);  // never set up
  EXPECT_EQ(levels.list->boundaries, nullptr);
}

// The binary search over the sorted heights answers as the rule applied to
// every level in turn.
TEST(TahSBuffEdgeCrossesLevelTest, SortedSearchAgreesWithAPlainScan) {
  std::mt19937 random(85);
  std::uniform_real_distribution<double> height(-1, 11);
  std::uniform_int_distribution<int32_t> coin(0, 3);
  for (int32_t round = 0; round < 40; ++round) {
    LevelHolder levels;
    std::vector<double> sorted;
    AppendRandomFallingLevels(1 + round, random, height, &levels, &sorted);
    LEVELSLICE_t plain{1, levels.list, nullptr, 0};
    LEVELSLICE_t search{1, levels.list, sorted.data(), static_cast<int32_t>(sorted.size())};
    for (int32_t k = 0; k < 200; ++k) {
      // Tips drawn at random, on a level, or 1e-14 off one.
      auto draw = [&]() {
        const int32_t kind = coin(random);
        const double level = sorted[static_cast<size_t>(k) % sorted.size()];
        const double zz = kind == 0 ? height(random) : kind == 1 ? level : level + (kind == 2 ? 1e-14 : -1e-14);
        return zz;
      };
      const double za = draw();
      const double zb = draw();
      const bool foundA = coin(random) != 0;
      const bool foundB = coin(random) != 0;
      const TOOLPOS_t a = Position(za, foundA);
      const TOOLPOS_t b = Position(zb, foundB);
      ASSERT_EQ(TahSBuffEdgeCrossesLevel(&a, &b, &search), TahSBuffEdgeCrossesLevel(&a, &b, &plain))
          << za << " " << zb << " " << foundA << foundB;
    }
  }
}

namespace {

// The crossings of height z between consecutive records of a ring, by the
// chaining's rule (the higher at least 1e-14 above z, the lower more than
// 1e-14 below it or on it): the pairs' records, bytewise.
std::vector<std::vector<unsigned char>> PairsReaching(const RING_t* ring, double z) {
  std::vector<std::vector<unsigned char>> pairs;
  for (int32_t i = 0; i + 1 < RingCount(ring); ++i) {
    const TRACEVERTEX_t* a = TraceVertexAtIndex(ring, i);
    const TRACEVERTEX_t* b = TraceVertexAtIndex(ring, i + 1);
    const double low = std::min(a->z, b->z), high = std::max(a->z, b->z);
    if (!(high >= z + 1e-14 && (low < z - 1e-14 || std::fabs(low - z) <= 1e-14))) continue;
    std::vector<unsigned char> bytes(2 * sizeof(TRACEVERTEX_t));
    std::memcpy(bytes.data(), a, sizeof(TRACEVERTEX_t));
    std::memcpy(bytes.data() + sizeof(TRACEVERTEX_t), b, sizeof(TRACEVERTEX_t));
    pairs.push_back(std::move(bytes));
  }
  return pairs;
}

// Whether any of the heights lies between the records a and b by the
// chaining's rule.
bool AnyReached(const std::vector<double>& heights, const TRACEVERTEX_t* a, const TRACEVERTEX_t* b) {
  const double low = std::min(a->z, b->z), high = std::max(a->z, b->z);
  return std::any_of(heights.begin(), heights.end(), [&](double z) {
    return high >= z + 1e-14 && (low < z - 1e-14 || std::fabs(low - z) <= 1e-14);
  });
}

// The records the add callback keeps out of every edge's records, by its
// rule read plainly: a record stays when a level lies between any two of
// the last one kept, itself and the next; an edge's last record always
// stays. edgeEnds: the count of records after each edge.
std::vector<const TRACEVERTEX_t*> KeptByRule(const RING_t* every, const std::vector<int32_t>& edgeEnds,
                                             const std::vector<double>& heights) {
  std::vector<const TRACEVERTEX_t*> kept;
  int32_t begin = 0;
  for (const int32_t end : edgeEnds) {
    for (int32_t i = begin; i < end; ++i) {
      const TRACEVERTEX_t* record = TraceVertexAtIndex(every, i);
      if (i + 1 < end && !kept.empty()) {
        const TRACEVERTEX_t* next = TraceVertexAtIndex(every, i + 1);
        if (!AnyReached(heights, kept.back(), record) && !AnyReached(heights, record, next) &&
            !AnyReached(heights, kept.back(), next))
          continue;
      }
      kept.push_back(record);
    }
    begin = end;
  }
  return kept;
}

}  // namespace

// With the sorted heights the add callback leaves out records that no level
// passes near; every level still meets the same record pairs, in the same
// order, as in the ring that keeps every position (edges of a row, joined at
// shared nodes or apart, tips on levels, 1e-14 off them or without contact).
// The records kept are exactly those of the plain rule.
TEST(TahSBuffAddEdgePositionsTest, LeftOutRecordsChangeNoLevelsPairs) {
  std::mt19937 random(185);
  std::uniform_real_distribution<double> height(-1, 11);
  std::uniform_int_distribution<int32_t> coin(0, 5);
  int32_t leftOut = 0;
  for (int32_t round = 0; round < 30; ++round) {
    LevelHolder levels;
    std::vector<double> sorted;
    for (int32_t i = 0; i < 1 + round % 7; ++i) {
      const double z = 10 - 1.5 * i - 0.1 * (round % 3);
      AppendLevel(z, 0, &levels);
      sorted.push_back(z);
    }
    std::sort(sorted.begin(), sorted.end());
    LEVELSLICE_t plain{1, levels.list, nullptr, 0};
    LEVELSLICE_t search{1, levels.list, sorted.data(), static_cast<int32_t>(sorted.size())};
    RING_t* kept = nullptr;
    RING_t* every = nullptr;
    ASSERT_EQ(RingCreate(sizeof(TRACEVERTEX_t), &kept), 0);
    ASSERT_EQ(RingCreate(sizeof(TRACEVERTEX_t), &every), 0);
    RingPtr keptHolder(kept), everyHolder(every);
    ARRAY_t* positions = nullptr;
    ASSERT_EQ(ArrayCreate(sizeof(TOOLPOS_t), 16, 16, &positions), 0);
    ArrayPtr positionsHolder(positions);
    double x = 0;
    std::vector<int32_t> edgeEnds;
    for (int32_t edge = 0; edge < 12; ++edge) {
      if (coin(random) == 0) x += 1;  // an edge apart from the last one
      (void)ArrayClear(positions);
      const int32_t count = 2 + coin(random) * 2;
      for (int32_t k = 0; k < count; ++k) {
        const int32_t kind = coin(random);
        const double level = sorted[static_cast<size_t>(k) % sorted.size()];
        const double z = kind <= 2 ? height(random) : kind == 3 ? level : level + (kind == 4 ? 1e-14 : -1e-14);
        TOOLPOS_t p = Position(z, coin(random) != 0);
        p.query = {x + static_cast<double>(k) / (count - 1), 0, 0};
        p.tip.x = p.query.x;
        ASSERT_EQ(ArrayAppend(&p, positions), 0);
      }
      x += 1;
      ASSERT_EQ(TahSBuffAddEdgePositions(edge, 3, positions, &search, kept), 0);
      ASSERT_EQ(TahSBuffAddEdgePositions(edge, 3, positions, &plain, every), 0);
      edgeEnds.push_back(RingCount(every));
    }
    leftOut += RingCount(every) - RingCount(kept);
    const std::vector<const TRACEVERTEX_t*> expected = KeptByRule(every, edgeEnds, sorted);
    ASSERT_EQ(RingCount(kept), static_cast<int32_t>(expected.size())) << "round " << round;
    for (int32_t i = 0; i < RingCount(kept); ++i) {
      EXPECT_EQ(std::memcmp(TraceVertexAtIndex(kept, i), expected[static_cast<size_t>(i)], sizeof(TRACEVERTEX_t)), 0)
          << "round " << round << " record " << i;
    }
    for (const double z : sorted) {
      ASSERT_EQ(PairsReaching(kept, z), PairsReaching(every, z)) << "round " << round << " level " << z;
    }
  }
  EXPECT_GT(leftOut, 0);
}

// Each record of an edge holds its own position alone, whatever the records
// before it held: a tip and contact, or for a position without contact its
// query point at the height below the lowest level; every other field zero.
// Positions with contact come first, so that any field one of them leaves
// behind shows in the records without contact after them.
TEST(TahSBuffAddEdgePositionsTest, RecordsHoldNothingOfThePositionsBefore) {
  LevelHolder levels;
  AppendLevel(5, 0, &levels);
  LEVELSLICE_t request{1, levels.list, nullptr, 0};
  const double zLow = 4;
  const struct {
    POINT3_t query;
    double tipZ;
    bool found;
    POINT3_t contact;
  } cases[] = {{{0, 0, 0}, 6, true, {0.5, 0.25, 5.5}},
               {{1, 0, 0}, 3, true, {1.5, -0.25, 2.5}},
               {{2, 0, 0}, 9, false, {7, 7, 7}},
               {{3, 0, 0}, 9, false, {8, 8, 8}},
               {{4, 0, 0}, 7, true, {4.5, 0.5, 6.5}}};
  RING_t* ring = nullptr;
  ASSERT_EQ(RingCreate(sizeof(TRACEVERTEX_t), &ring), 0);
  RingPtr ringHolder(ring);
  ARRAY_t* positions = nullptr;
  ASSERT_EQ(ArrayCreate(sizeof(TOOLPOS_t), 8, 8, &positions), 0);
  ArrayPtr positionsHolder(positions);
  for (const auto& c : cases) {
    TOOLPOS_t p = Position(c.tipZ, c.found);
    p.query = c.query;
    p.tip.x = c.query.x;
    p.tip.y = c.query.y;
    p.contact = c.contact;
    p.normal = {0, 0, 1};
    p.element = &p;
    ASSERT_EQ(ArrayAppend(&p, positions), 0);
  }
  ASSERT_EQ(TahSBuffAddEdgePositions(7, 9, positions, &request, ring), 0);
  ASSERT_EQ(RingCount(ring), 5);
  const POINT3_t zero{0, 0, 0};
  for (int32_t i = 0; i < 5; ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(i);
    const TRACEVERTEX_t* r = TraceVertexAtIndex(ring, i);
    const POINT3_t point = c.found ? POINT3_t{c.query.x, c.query.y, c.tipZ} : POINT3_t{c.query.x, c.query.y, zLow};
    EXPECT_EQ(r->flags, 1);
    ExpectPointNear(TraceVertexPoint(r), point, 0, "point");
    EXPECT_EQ(r->tagA, 7);
    EXPECT_EQ(r->tagB, 9);
    ExpectPointNear(r->pointA, c.found ? c.contact : point, 0, "pointA");
    ExpectPointNear(r->pointB, zero, 0, "pointB");
    ExpectPointNear(r->vectorA, zero, 0, "vectorA");
    ExpectPointNear(r->vectorB, zero, 0, "vectorB");
    EXPECT_EQ(r->marker, 0);
    EXPECT_EQ(r->extra, 0);
    EXPECT_EQ(r->reserve[0], 0u);
    EXPECT_EQ(r->reserve[1], 0u);
  }
}

// A node's level band meets the other node's wherever their edge crosses a
// level, so that the grid passes over no crossing edge; and the bands of
// many edges that cross none lie apart. Tips at random, on a level and
// 1e-14 off one; with and without contact.
TEST(TahSBuffLevelBandTest, BandsMeetWhereverTheEdgeCrossesALevel) {
  std::mt19937 random(851);
  std::uniform_real_distribution<double> height(-1, 11);
  std::uniform_int_distribution<int32_t> coin(0, 3);
  const auto apart = [](const SBUFFBAND_t& a, const SBUFFBAND_t& b) {
    return std::max(a.end, b.end) <= std::min(a.first, b.first);
  };
  int32_t uncrossed = 0, uncrossedApart = 0;
  for (int32_t round = 0; round < 40; ++round) {
    LevelHolder levels;
    std::vector<double> sorted;
    AppendRandomFallingLevels(1 + round, random, height, &levels, &sorted);
    LEVELSLICE_t request{1, levels.list, sorted.data(), static_cast<int32_t>(sorted.size())};
    for (int32_t k = 0; k < 200; ++k) {
      auto draw = [&]() {
        const int32_t kind = coin(random);
        const double level = sorted[static_cast<size_t>(k) % sorted.size()];
        return kind == 0 ? height(random) : kind == 1 ? level : level + (kind == 2 ? 1e-14 : -1e-14);
      };
      const TOOLPOS_t a = Position(draw(), coin(random) != 0);
      const TOOLPOS_t b = Position(draw(), coin(random) != 0);
      const bool bandsApart = apart(TahSBuffLevelBand(&a, &request), TahSBuffLevelBand(&b, &request));
      if (TahSBuffEdgeCrossesLevel(&a, &b, &request) != 0) {
        ASSERT_FALSE(bandsApart) << a.tip.z << " " << b.tip.z << " " << a.flags << " " << b.flags;
      } else {
        ++uncrossed;
        if (bandsApart) ++uncrossedApart;
      }
    }
  }
  EXPECT_GT(uncrossedApart, uncrossed / 4);
}

TEST(TahSBuffEdgeCrossesLevelTest, EdgeCases) {
  LevelHolder levels;
  AppendLevel(5, 0, &levels);
  AppendLevel(2, 0, &levels);
  LEVELSLICE_t request{1, levels.list, nullptr, 0};
  const struct {
    double za;
    bool foundA;
    double zb;
    bool foundB;
    int32_t crosses;
  } cases[] = {
      {1, false, 2 + 1e-14, true, 1},   // only b found, at the lowest level + 1e-14
      {1, false, 2, true, 0},           // exactly on it
      {5, true, 5 + 5e-15, true, 0},    // both on a level
      {4, true, 6, true, 1},            // through a level
      {3, true, 4, true, 0},            // between levels
      {9, false, 9, false, 0},          // nothing found
  };
  for (const auto& c : cases) {
    const TOOLPOS_t a = Position(c.za, c.foundA);
    const TOOLPOS_t b = Position(c.zb, c.foundB);
    EXPECT_EQ(TahSBuffEdgeCrossesLevel(&a, &b, &request), c.crosses) << c.za << " " << c.zb;
  }
}

// An edge's first position takes over the ring's last record (its tags
// move to the edge) only when the two lie within 1e-14 in XY by their
// Euclidean distance: not by the larger leg, nor by the sum of the legs.
TEST(TahSBuffAddEdgePositionsTest, FirstPositionTakesOverTheLastRecordWithin1e14) {
  LevelHolder levels;
  AppendLevel(5, 0, &levels);
  LEVELSLICE_t request{1, levels.list, nullptr, 0};
  const struct {
    double dx, dy;
    bool takenOver;
  } cases[] = {
      {0, 0, true},         {1e-14, 0, true},     {0, -1e-14, true},  {6e-15, 7e-15, true},
      {-7e-15, 7e-15, true}, {8e-15, 8e-15, false}, {2e-14, 0, false}, {0, 1.5e-14, false},
      {3, 0, false},        {0.5, -0.5, false},
  };
  for (const auto& c : cases) {
    RING_t* ring = nullptr;
    ASSERT_EQ(RingCreate(sizeof(TRACEVERTEX_t), &ring), 0);
    RingPtr ringHolder(ring);
    ARRAY_t* positions = nullptr;
    ASSERT_EQ(ArrayCreate(sizeof(TOOLPOS_t), 4, 4, &positions), 0);
    ArrayPtr positionsHolder(positions);
    TOOLPOS_t p = Position(4, true);
    p.query = {-1, 0, 0};
    ASSERT_EQ(ArrayAppend(&p, positions), 0);
    p = Position(6, true);
    p.query = {0, 0, 0};
    ASSERT_EQ(ArrayAppend(&p, positions), 0);
    ASSERT_EQ(TahSBuffAddEdgePositions(1, 2, positions, &request, ring), 0);
    ASSERT_EQ(RingCount(ring), 2);
    (void)ArrayClear(positions);
    p = Position(6, true);
    p.query = {c.dx, c.dy, 0};
    ASSERT_EQ(ArrayAppend(&p, positions), 0);
    p = Position(7, true);
    p.query = {1, 0, 0};
    ASSERT_EQ(ArrayAppend(&p, positions), 0);
    ASSERT_EQ(TahSBuffAddEdgePositions(2, 2, positions, &request, ring), 0);
    const TRACEVERTEX_t* last = TraceVertexAtIndex(ring, 1);
    EXPECT_EQ(RingCount(ring), c.takenOver ? 3 : 4) << c.dx << " " << c.dy;
    EXPECT_EQ(last->tagA, c.takenOver ? 2 : 1) << c.dx << " " << c.dy;
    EXPECT_EQ(last->x, 0);
  }
}

// A flat tool of radius 3 in a 40 x 40 pocket: the sliced loop, oriented,
// turns left at the corners of the square inset by 3, which the corner
// restoration puts back; every vertex lies against the walls. Round a square
// boss the loop turns right and keeps its vertices.
TEST(TahSliceLevelsBySBuffTest, PocketCornersComeBackBossLoopKeepsItsVertices) {
  const struct {
    std::vector<Triangle> part;
    bool pocket;
  } cases[] = {{PocketTriangles(20, 30, 10), true}, {BossTriangles(10, 30, 10), false}};
  for (const auto& c : cases) {
    ScanRig rig({c.part}, FlatSpec(6));
    SBuffHolder sbuff;
    LevelHolder levels;
    AppendLevel(5, 0, &levels);
    LEVELSLICE_t request{1, levels.list, nullptr, 0};
    const BOX_t box{-25, -25, 0, 25, 25, 0};
    ASSERT_EQ(TahSliceLevelsBySBuff(nullptr, 0.5, 1.0, &box, rig.Context(), sbuff.get(), &request, levels.list), 0);
    ASSERT_EQ(TraceListCount(levels.list->boundaries), 1) << (c.pocket ? "pocket" : "boss");
    ASSERT_EQ(TahOrientTracesToMaterial(0, 0.3, rig.Positions(), rig.Projector(), levels.list->boundaries), 0);
    TRACE_t* loop = levels.list->boundaries->trace;
    const double cell = 0.5 * (sbuff.get()->cellX + sbuff.get()->cellY);
    const std::vector<POINT3_t> before = TracePositions(loop);
    ASSERT_EQ(TahRestoreSharpCorners(cell, rig.Positions(), rig.Projector(), levels.list->boundaries), 0);
    const std::vector<POINT3_t> after = TracePositions(loop);
    if (!c.pocket) {
      EXPECT_EQ(after.size(), before.size());
      continue;
    }
    EXPECT_EQ(after.size(), before.size() + 4);
    for (const POINT3_t& corner : {POINT3_t{17, -17, 5}, POINT3_t{17, 17, 5}, POINT3_t{-17, 17, 5},
                                   POINT3_t{-17, -17, 5}}) {
      double nearest = 1e9;
      for (const POINT3_t& p : after) nearest = std::min(nearest, std::hypot(p.x - corner.x, p.y - corner.y));
      EXPECT_LE(nearest, 0.02) << corner.x << " " << corner.y;
    }
    ASSERT_EQ(TahMarkWallVertices(rig.Projector(), rig.Positions(), loop), 0);
    EXPECT_TRUE(TraceAllVerticesFlag(loop, TRACEVTX_SIDE1));
  }
}

// Crossings of z = 1 between consecutive records of the lattice lines: a
// record on the level counts from below only, a point met twice is kept
// once, and a row may cross the level more than once.
TEST(TahSBuffCollectLevelCrossingsTest, InterpolatedCrossingsTaggedByColumnAndRow) {
  SBuffLattice lattice(4, 4);
  SBUFF_t* sbuff = lattice.get();
  std::vector<RING_t*> made;
  for (PTRARRAY_t** rings : {&sbuff->columnBoundaryRings, &sbuff->rowBoundaryRings}) {
    ASSERT_EQ(PtrArrayCreate(4, 4, rings), 0);
    for (int32_t i = 0; i < 4; ++i) {
      RING_t* ring = nullptr;
      ASSERT_EQ(RingCreate(sizeof(TRACEVERTEX_t), &ring), 0);
      ASSERT_EQ(PtrArrayAppend(ring, *rings), 0);
      made.push_back(ring);
    }
  }
  lattice.AddOnRow(1, 0, 0);
  lattice.AddOnRow(1, 1, 2);
  lattice.AddOnRow(1, 2, 1);
  lattice.AddOnRow(1, 3, 0);
  lattice.AddOnRow(2, 0, 2);
  lattice.AddOnRow(2, 1, 1);
  lattice.AddOnRow(2, 2, 2);
  lattice.AddOnColumn(3, 0, 0);
  lattice.AddOnColumn(3, 3, 3);
  ASSERT_EQ(TahSBuffCollectLevelCrossings(1, sbuff), 0);
  auto ring = [](PTRARRAY_t* rings, int32_t i) { return static_cast<RING_t*>(rings->items[i]); };
  auto tags = [](const RING_t* r) {
    std::vector<int32_t> out;
    for (int32_t i = 0; i < RingCount(r); ++i) {
      const TRACEVERTEX_t* v = TraceVertexAtIndex(r, i);
      out.push_back(v->tagA);
      out.push_back(v->tagB);
    }
    return out;
  };
  ExpectTracePositionsEqual(TracePositions(ring(sbuff->rowBoundaryRings, 1)), {{0.5, 1, 1}, {2, 1, 1}});
  EXPECT_EQ(tags(ring(sbuff->rowBoundaryRings, 1)), (std::vector<int32_t>{0, 1, 2, 1}));
  ExpectTracePositionsEqual(TracePositions(ring(sbuff->rowBoundaryRings, 2)), {{1, 2, 1}});
  EXPECT_EQ(RingCount(ring(sbuff->rowBoundaryRings, 0)), 0);
  ExpectTracePositionsEqual(TracePositions(ring(sbuff->columnBoundaryRings, 3)), {{3, 1, 1}});
  EXPECT_EQ(tags(ring(sbuff->columnBoundaryRings, 3)), (std::vector<int32_t>{3, 0}));
  for (RING_t* r : made) RingFree(&r);
  PtrArrayFree(sbuff->columnBoundaryRings);
  PtrArrayFree(sbuff->rowBoundaryRings);
  sbuff->columnBoundaryRings = sbuff->rowBoundaryRings = nullptr;
}

namespace {

// Grid tags (column, row) of every record of a ring, in ring order.
std::vector<int32_t> RingTags(const RING_t* ring) {
  std::vector<int32_t> out;
  for (int32_t i = 0; i < RingCount(ring); ++i) {
    const TRACEVERTEX_t* v = TraceVertexAtIndex(ring, i);
    out.push_back(v->tagA);
    out.push_back(v->tagB);
  }
  return out;
}

RING_t* RingOf(PTRARRAY_t* rings, int32_t i) { return static_cast<RING_t*>(rings->items[i]); }

// The lattice's line rings lent out as its boundary rings for the length of
// a test.
class BoundaryAlias {
 public:
  explicit BoundaryAlias(SBUFF_t* sbuff) : sbuff_(sbuff) {
    sbuff_->rowBoundaryRings = sbuff_->rowRings;
    sbuff_->columnBoundaryRings = sbuff_->columnRings;
  }
  ~BoundaryAlias() { sbuff_->rowBoundaryRings = sbuff_->columnBoundaryRings = nullptr; }
  BoundaryAlias(const BoundaryAlias&) = delete;
  BoundaryAlias& operator=(const BoundaryAlias&) = delete;

 private:
  SBUFF_t* sbuff_;
};

// Empty row and column boundary rings made for a lattice, freed with it.
class OwnBoundaryRings {
 public:
  explicit OwnBoundaryRings(SBUFF_t* sbuff) : sbuff_(sbuff) {
    for (PTRARRAY_t** rings : {&sbuff_->columnBoundaryRings, &sbuff_->rowBoundaryRings}) {
      EXPECT_EQ(PtrArrayCreate(4, 4, rings), 0);
      const int32_t lines = rings == &sbuff_->columnBoundaryRings ? sbuff_->nx : sbuff_->ny;
      for (int32_t i = 0; i < lines; ++i) {
        RING_t* ring = nullptr;
        EXPECT_EQ(RingCreate(sizeof(TRACEVERTEX_t), &ring), 0);
        EXPECT_EQ(PtrArrayAppend(ring, *rings), 0);
      }
    }
  }
  ~OwnBoundaryRings() {
    for (PTRARRAY_t** rings : {&sbuff_->columnBoundaryRings, &sbuff_->rowBoundaryRings}) {
      for (int32_t i = 0; i < (*rings)->count; ++i) {
        auto* ring = static_cast<RING_t*>((*rings)->items[i]);
        RingFree(&ring);
      }
      PtrArrayFree(*rings);
      *rings = nullptr;
    }
  }
  OwnBoundaryRings(const OwnBoundaryRings&) = delete;
  OwnBoundaryRings& operator=(const OwnBoundaryRings&) = delete;

 private:
  SBUFF_t* sbuff_;
};

}  // namespace

// The slicing's add callback gives the far node of a refined edge the next
// edge's index. Where the profile falls along the line that node is the
// lower record of the pair before it, yet a crossing short of it lies in the
// cell before: the crossing must name the cell that holds it, or the chain
// tracer, which finds a cell's records by that index, breaks the contour.
TEST(TahSBuffCollectLevelCrossingsTest, CrossingsNameTheCellThatHoldsThem) {
  SBuffLattice lattice(4, 4);
  SBUFF_t* sbuff = lattice.get();
  OwnBoundaryRings boundary(sbuff);
  // Row 1 and column 1 falling from 3 to 0 over refined edges 0 to 2: (position
  // along the line, height, index as the add callback leaves it).
  const struct {
    double at, z;
    int32_t index;
  } profile[] = {{0, 3, 0}, {0.5, 2.5, 0}, {1, 2, 1}, {1.5, 1.5, 1}, {2, 1, 2}, {3, 0, 2}};
  for (const auto& p : profile) {
    lattice.AddOnRow(1, p.at, p.z, p.index);
    lattice.AddOnColumn(1, p.at, p.z, p.index);
  }
  const struct {
    double level, at;
    int32_t index;
  } cases[] = {
      {2.25, 0.75, 0},  // short of the re-tagged node at 1
      {2, 1, 1},        // on that node: the cell its record names holds it
      {1.25, 1.75, 1},  // short of the re-tagged node at 2
      {0.5, 2.5, 2},    // before the last node, which kept its edge's index
  };
  for (const auto& c : cases) {
    ASSERT_EQ(TahSBuffCollectLevelCrossings(c.level, sbuff), 0);
    ExpectTracePositionsEqual(TracePositions(RingOf(sbuff->rowBoundaryRings, 1)), {{c.at, 1, c.level}});
    EXPECT_EQ(RingTags(RingOf(sbuff->rowBoundaryRings, 1)), (std::vector<int32_t>{c.index, 1})) << c.level;
    ExpectTracePositionsEqual(TracePositions(RingOf(sbuff->columnBoundaryRings, 1)), {{1, c.at, c.level}});
    EXPECT_EQ(RingTags(RingOf(sbuff->columnBoundaryRings, 1)), (std::vector<int32_t>{1, c.index})) << c.level;
  }
}

// Rows compare columns, columns compare rows; a record goes when the other
// buffer's ring of the same line holds its index, from both buffers.
TEST(TahSBuffRemoveCommonCrossingsTest, RecordsAtIndicesTheOtherLineSharesGoFromBoth) {
  SBuffLattice a(4, 3), b(4, 3), taller(4, 4);
  BoundaryAlias aliasA(a.get()), aliasB(b.get()), aliasTaller(taller.get());
  for (const int32_t column : {0, 2, 3}) a.AddOnRow(1, column, 0, column);
  b.AddOnRow(1, 2, 0, 2);
  for (const int32_t column : {1, 1}) a.AddOnRow(2, column, 0, column);
  for (const int32_t column : {1, 3}) b.AddOnRow(2, column, 0, column);
  for (const int32_t row : {0, 1}) a.AddOnColumn(0, row, 0, row);
  b.AddOnColumn(0, 1, 0, 1);
  ASSERT_EQ(TahSBuffRemoveCommonCrossings(a.get(), b.get()), 0);
  EXPECT_EQ(RingTags(RingOf(a.Rows(), 1)), (std::vector<int32_t>{0, 1, 3, 1}));
  EXPECT_EQ(RingCount(RingOf(b.Rows(), 1)), 0);
  EXPECT_EQ(RingCount(RingOf(a.Rows(), 2)), 0);
  EXPECT_EQ(RingTags(RingOf(b.Rows(), 2)), (std::vector<int32_t>{3, 2}));
  EXPECT_EQ(RingTags(RingOf(a.Columns(), 0)), (std::vector<int32_t>{0, 0}));
  EXPECT_EQ(RingCount(RingOf(b.Columns(), 0)), 0);
  EXPECT_EQ(TahSBuffRemoveCommonCrossings(a.get(), taller.get()), -2);
  EXPECT_EQ(TahSBuffRemoveCommonCrossings(a.get(), nullptr), -2);
}

TEST(TahPositionsAboveFiltersTest, BothTouchingAndAboveTheQuery) {
  struct Case {
    bool foundA, foundB;
    double zA, zB;
    int32_t bothAbove, notBothAbove;
  };
  const Case cases[] = {
      {true, true, 6, 6, 1, 0},   {true, true, 5, 6, 0, 1},  {true, true, 6, 4, 0, 1},
      {true, false, 6, 6, 0, 0},  {false, true, 6, 6, 0, 0}, {false, false, 6, 6, 0, 1},
  };
  POINT3_t query{0, 0, 5};
  for (const Case& c : cases) {
    const TOOLPOS_t a = Position(c.zA, c.foundA), b = Position(c.zB, c.foundB);
    EXPECT_EQ(TahPositionsBothAbove(&query, &a, &b), c.bothAbove) << c.foundA << c.foundB << c.zA << c.zB;
    EXPECT_EQ(TahPositionsNotBothAbove(&query, &a, &b), c.notBothAbove) << c.foundA << c.foundB << c.zA << c.zB;
  }
}

// Every row ring gains a record at the first and the last column unless one
// lies there; every column ring likewise at the first and the last row.
TEST(TahSBuffAddBorderRecordsTest, FirstAndLastGridIndexOfEveryLine) {
  SBuffLattice lattice(4, 3, 0.5, 1, 2);
  lattice.AddOnRow(1, 1, 9, 0);
  lattice.AddOnRow(1, 2, 9, 2);
  lattice.AddOnRow(2, 2.5, 9, 3);
  lattice.AddOnColumn(1, 3, 9, 2);
  ASSERT_EQ(TahSBuffAddBorderRecords(7, lattice.get()), 0);
  EXPECT_EQ(RingTags(RingOf(lattice.Rows(), 0)), (std::vector<int32_t>{0, 0, 3, 0}));
  ExpectTracePositionsEqual(TracePositions(RingOf(lattice.Rows(), 0)), {{1, 2, 7}, {2.5, 2, 7}});
  EXPECT_EQ(RingTags(RingOf(lattice.Rows(), 1)), (std::vector<int32_t>{0, 1, 2, 1, 3, 1}));
  ExpectTracePositionsEqual(TracePositions(RingOf(lattice.Rows(), 1)), {{1, 2.5, 9}, {2, 2.5, 9}, {2.5, 2.5, 7}});
  EXPECT_EQ(RingTags(RingOf(lattice.Rows(), 2)), (std::vector<int32_t>{0, 2, 3, 2}));
  ExpectTracePositionsEqual(TracePositions(RingOf(lattice.Rows(), 2)), {{1, 3, 7}, {2.5, 3, 9}});
  EXPECT_EQ(RingTags(RingOf(lattice.Columns(), 1)), (std::vector<int32_t>{1, 0, 1, 2}));
  ExpectTracePositionsEqual(TracePositions(RingOf(lattice.Columns(), 1)), {{1.5, 2, 7}, {1.5, 3, 9}});
  EXPECT_EQ(RingTags(RingOf(lattice.Columns(), 3)), (std::vector<int32_t>{3, 0, 3, 2}));
  ExpectTracePositionsEqual(TracePositions(RingOf(lattice.Columns(), 3)), {{2.5, 2, 7}, {2.5, 3, 7}});
  EXPECT_EQ(TahSBuffAddBorderRecords(7, nullptr), -2);
}

// Traces of length 1e-6 or less go to the end of the zero list in order, the
// length summed over all segments (a sum passing 1e-6 only at the last one,
// a trace coming back to its start); z names the trace.
TEST(TahSplitOffZeroLengthTest, TracesUpTo1e6LongGoToTheEndOfTheZeroList) {
  TRACELISTNODE_t* list = TraceListFromTraces({
      TraceFromPoints({{0, 0, 1}}),
      TraceFromPoints({{0, 0, 2}, {1e-6, 0, 2}}),
      TraceFromPoints({{0, 0, 3}, {5e-7, 0, 3}, {1.2e-6, 0, 3}}),
      TraceFromPoints({{0, 0, 4}, {6e-7, 0, 4}, {0, 0, 4}}),
      TraceFromPoints({{0, 0, 5}, {3e-7, 0, 5}, {6e-7, 0, 5}, {9e-7, 0, 5}}),
      TraceFromPoints({{0, 0, 6}, {4e-7, 0, 6}, {8e-7, 0, 6}, {1.3e-6, 0, 6}}),
      TraceFromPoints({{0, 0, 7}, {1, 0, 7}, {2, 0, 7}}),
  });
  TRACELISTNODE_t* zero = TraceListFromTraces({TraceFromPoints({{0, 0, 8}})});
  EXPECT_EQ(TahSplitOffZeroLength(&list, &zero), 0);
  const auto names = [](const TRACELISTNODE_t* traces) {
    std::vector<double> z;
    for (const TRACE_t* trace : TraceListTraces(traces)) z.push_back(TraceNodeVertex(trace->first)->z);
    return z;
  };
  EXPECT_EQ(names(list), (std::vector<double>{3, 4, 6, 7}));
  EXPECT_EQ(names(zero), (std::vector<double>{8, 1, 2, 5}));
  EXPECT_EQ(TahSplitOffZeroLength(nullptr, &zero), 0);
  TraceListFree(&list);
  TraceListFree(&zero);
}
