/*
 * Checks the two flat-region scanners, one working through an s-buffer and one through a g-buffer,
 * against loop areas worked out by hand. A test builds a part and ball tool in a ScanRig, makes a
 * list of levels, and sends both through RunCore, which hides the differing signatures. The
 * scanner leaves its loops in the levels' boundaries, where Traces and Areas read them back for
 * comparison. Holders own the levels, nests and s-buffers, so these are released even when an
 * ASSERT leaves a test early. The tests also compare the part's mesh pointers before and after a
 * scan.
 */
#include "tahflatregions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "alloc.h"
#include "error_recorder.h"
#include "raster_fixture.h"
#include "geom.h"
#include "progress_monitor_fixture.h"
#include "ring.h"
#include "sbuff.h"
#include "trace_fixture.h"
#include "tracemeasure.h"
#include "tracenest.h"
#include "zlevel_fixture.h"

namespace {

// Owns one zero-filled SBUFF_t. Copying is deleted because two holders of the same pointer would
// both free it.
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

// Owns a level list whose order follows the given heights, so a test can find a level again by its
// position in the constructor argument.
struct LevelHolder {
  ZLEVEL_t* list = nullptr;
  explicit LevelHolder(const std::vector<double>& heights) {
    for (const double z : heights) {
      ZLEVEL_t* level = nullptr;
      // EXPECT rather than ASSERT, since a fatal assertion returns from the function and gtest
      // does not allow that in a constructor.
      EXPECT_EQ(TahLevelCreate(z, &level), 0);
      TahLevelListAppend(level, &list);
    }
  }
  ~LevelHolder() { TahLevelListFree(&list); }
  LevelHolder(const LevelHolder&) = delete;
  LevelHolder& operator=(const LevelHolder&) = delete;
  // Steps along next without looking for the end, so index must be below the number of heights
  // given.
  ZLEVEL_t* At(int32_t index) const {
    ZLEVEL_t* level = list;
    for (int32_t i = 0; i < index; ++i) level = level->next;
    return level;
  }
};

struct NestHolder {
  TRACENEST_t* nest = nullptr;
  ~NestHolder() { TraceNestListFree(&nest); }
};

// The pointers are borrowed from the list and are good only while the level or nest that owns it
// lives.
std::vector<TRACE_t*> Traces(TRACELISTNODE_t* list) {
  std::vector<TRACE_t*> traces;
  TraceListForEach(list, [&](TRACELISTNODE_t* node) { traces.push_back(node->trace); });
  return traces;
}

// Loop areas of the level, largest first.
std::vector<double> Areas(const ZLEVEL_t* level) {
  std::vector<double> areas;
  for (TRACE_t* loop : Traces(level->boundaries)) {
    double area = 0;
    EXPECT_EQ(TraceArea(loop, &area), 0);
    // The sign of an area depends on which way the loop turns. Dropping it lets outer loops and
    // islands be sorted and compared by size alone.
    areas.push_back(std::fabs(area));
  }
  std::sort(areas.rbegin(), areas.rend());
  return areas;
}

// Collects the mesh pointers in ring order, so comparing two results shows a replaced, added,
// removed or reordered mesh, but not a change inside one.
std::vector<MESH_t*> MeshesOf(const GEOM_t* part) {
  std::vector<MESH_t*> meshes;
  RingForEachPtr<MESH_t>(part->meshes, [&](MESH_t* mesh) { meshes.push_back(mesh); });
  return meshes;
}

constexpr double kTol = 0.01;
constexpr double kToolRadius = 3;
constexpr double kCell = 0.5;
constexpr double kBossHalf = 10;
constexpr double kBossHeight = 10;
constexpr double kPlateHalf = 40;
constexpr double kSphereRadius = 10;

// The two cores under one signature.
enum class Core { kSBuffer, kGBuffer };

int32_t RunCore(Core core, ScanRig* rig, const TRACENEST_t* containment, LevelHolder* levels,
                CProgressMonitor* progress = nullptr) {
  if (core == Core::kGBuffer) {
    return TahScanFlatRegionsByGBuffer(progress, containment, kCell, rig->Context(), levels->list);
  }
  // The s-buffer lives for one call, so no run starts with what an earlier one left in it.
  SBuffHolder sbuff;
  return TahScanFlatRegions(progress, kCell, 1.0, rig->Context(), sbuff.get(), containment, &levels->list);
}

// A boss top, the plate around the boss and a height on the boss wall.
struct BossCase {
  const char* name;
  double z;
  std::vector<double> areas;  // expected loop areas, largest first
};

// Loop areas within this share, or the cell along the perimeter.
double Slack(double area) { return 0.03 * area + 4 * std::sqrt(area) * kCell; }

}  // namespace

// The boss's top is one square; the plate is one region around the boss
// (the tool's reach around it an island); halfway up the wall both probes
// see the same loop and no region is left. Both cores agree.
TEST(TahScanFlatRegionsTest, BossTopPlateAndWall) {
  ScanRig rig({BossTriangles(kBossHalf, kPlateHalf, kBossHeight)}, BallSpec(2 * kToolRadius), kTol);
  const std::vector<MESH_t*> before = MeshesOf(rig.Context()->part);
  // The tool centre stays one radius off the boss, giving a square of side 2 * (10 + 3) = 26 with
  // corners rounded at radius 3. The rounding takes (4 - pi) * 9, about 7.7, off 676, so the
  // island is about 668.3.
  const double reach = 2 * (kBossHalf + kToolRadius);
  const std::vector<BossCase> cases = {
      {"boss top", kBossHeight + TAH_LEVEL_LIFT, {4 * kBossHalf * kBossHalf}},
      {"plate", TAH_LEVEL_LIFT,
       {4 * kPlateHalf * kPlateHalf, reach * reach - (4 - MATH_PI) * kToolRadius * kToolRadius}},
  };
  // Indexed by core, then level (0 boss top, 1 plate), then loop.
  std::vector<std::vector<std::vector<double>>> byCore;
  for (const Core core : {Core::kSBuffer, Core::kGBuffer}) {
    SCOPED_TRACE(core == Core::kSBuffer ? "s-buffer" : "g-buffer");
    // Built anew for each core, so loops from the first run cannot be counted in the second.
    LevelHolder levels({kBossHeight + TAH_LEVEL_LIFT, 0.5 * kBossHeight, TAH_LEVEL_LIFT});
    ASSERT_EQ(RunCore(core, &rig, nullptr, &levels), 0);
    EXPECT_EQ(MeshesOf(rig.Context()->part), before);
    for (int32_t index : {0, 2}) {
      // Level 1 is the wall and has no entry in cases, so level 2 maps to entry 1.
      const BossCase& c = cases[index == 0 ? 0 : 1];
      SCOPED_TRACE(c.name);
      const ZLEVEL_t* level = levels.At(index);
      const std::vector<double> areas = Areas(level);
      ASSERT_EQ(areas.size(), c.areas.size());
      // For the boss top, area 400, Slack allows 0.03 * 400 + 4 * 20 * 0.5 = 52.
      for (size_t i = 0; i < areas.size(); ++i) EXPECT_NEAR(areas[i], c.areas[i], Slack(c.areas[i])) << i;
      for (TRACE_t* loop : Traces(level->boundaries)) {
        EXPECT_EQ(TraceIsClosedXY(loop), 1);
        EXPECT_NEAR(TraceVertexAtIndex(loop, 0)->z, level->z, 1e-9);
      }
    }
    EXPECT_EQ(levels.At(1)->boundaries, nullptr) << "wall level";
    byCore.push_back({Areas(levels.At(0)), Areas(levels.At(2))});
  }
  // The cores agree within a cell along the loops.
  ASSERT_EQ(byCore.size(), 2u);
  for (size_t level = 0; level < 2; ++level) {
    ASSERT_EQ(byCore[0][level].size(), byCore[1][level].size());
    for (size_t i = 0; i < byCore[0][level].size(); ++i) {
      const double area = byCore[0][level][i];
      // Tighter than Slack, as the 3 percent share is left out: a loop of area 400 may differ by
      // 40 between the cores.
      EXPECT_NEAR(byCore[1][level][i], area, 4 * std::sqrt(area) * kCell) << level << " " << i;
    }
  }
}

// The plate top around the hemisphere: one region whose island is the circle
// at which the ball first touches the sphere.
TEST(TahScanFlatRegionsTest, PlateAroundHemisphere) {
  ScanRig rig(HemisphereOnPlate(kSphereRadius, 48, 12, kPlateHalf), BallSpec(2 * kToolRadius), kTol);
  // This is a squared radius. With the ball resting on the plate its centre is 3 up and 13 from
  // the sphere's centre, so the horizontal distance squared is 169 - 9 = 160, a circle of radius
  // about 12.65.
  const double touch = std::pow(kSphereRadius + kToolRadius, 2) - kToolRadius * kToolRadius;
  for (const Core core : {Core::kSBuffer, Core::kGBuffer}) {
    SCOPED_TRACE(core == Core::kSBuffer ? "s-buffer" : "g-buffer");
    LevelHolder levels({TAH_LEVEL_LIFT});
    ASSERT_EQ(RunCore(core, &rig, nullptr, &levels), 0);
    const std::vector<double> areas = Areas(levels.list);
    ASSERT_EQ(areas.size(), 2u);
    EXPECT_NEAR(areas[0], 4 * kPlateHalf * kPlateHalf, Slack(4 * kPlateHalf * kPlateHalf));
    EXPECT_NEAR(areas[1], MATH_PI * touch, Slack(MATH_PI * touch));
    std::vector<TRACE_t*> loops = Traces(levels.list->boundaries);
    double first = 0;
    ASSERT_EQ(TraceArea(loops[0], &first), 0);
    // The list order of the loops is not assumed: the larger one is moved to the front, so the
    // check below asks whether the island lies in the outer loop.
    if (std::fabs(first) < areas[0] - 1e-9) std::swap(loops[0], loops[1]);
    int32_t inside = 0;
    ASSERT_EQ(TraceNestTraceInTrace(loops[1], loops[0], &inside), 0);
    EXPECT_EQ(inside, 1);
  }
}

// A containment node over the left half of the plate: only the part of the
// plate's region inside it is left, closed along the node's boundary.
TEST(TahScanFlatRegionsTest, ContainmentKeepsThePartInsideTheNode) {
  ScanRig rig({BossTriangles(kBossHalf, kPlateHalf, kBossHeight)}, BallSpec(2 * kToolRadius), kTol);
  NestHolder node;
  node.nest = NestOfRegion({{{-30, -30, 0}, {-5, -30, 0}, {-5, 30, 0}, {-30, 30, 0}}});
  // The node's rectangle minus the part of the boss's reach inside it.
  const double cut = (kBossHalf + kToolRadius) - 5;
  // The node covers 25 * 60 = 1500. The boss's reach runs from x = -13 to 13 and so crosses the
  // node's edge at -5, cutting a notch 8 * 26 = 208 and leaving 1292. The notch opens on that
  // edge, so one loop is expected and no island. The rounded corners, about 4 in area, are left to
  // Slack.
  const double expected = 25 * 60 - cut * 2 * (kBossHalf + kToolRadius);
  for (const Core core : {Core::kSBuffer, Core::kGBuffer}) {
    SCOPED_TRACE(core == Core::kSBuffer ? "s-buffer" : "g-buffer");
    LevelHolder levels({TAH_LEVEL_LIFT});
    ASSERT_EQ(RunCore(core, &rig, node.nest, &levels), 0);
    const std::vector<double> areas = Areas(levels.list);
    ASSERT_EQ(areas.size(), 1u);
    EXPECT_NEAR(areas[0], expected, Slack(expected));
    for (TRACE_t* loop : Traces(levels.list->boundaries)) {
      for (int32_t i = 0; i < RingCount(loop); ++i) {
        EXPECT_GE(TraceVertexAtIndex(loop, i)->x, -30 - 1e-3);
        EXPECT_LE(TraceVertexAtIndex(loop, i)->x, -5 + 1e-3);
      }
    }
  }
}

// Bad input and cancels: the codes, and the part keeps its meshes.
TEST(TahScanFlatRegionsTest, BadInputAndCancel) {
  ScanRig rig({BossTriangles(kBossHalf, kPlateHalf, kBossHeight)}, BallSpec(2 * kToolRadius), kTol);
  MACHCTX_t* context = rig.Context();
  const std::vector<MESH_t*> before = MeshesOf(context->part);
  ScopedErrorRecorder errors;
  SBuffHolder sbuff;
  LevelHolder levels({TAH_LEVEL_LIFT});
  // A plain struct copy with one pointer cleared; the other pointers still refer to the rig's
  // objects, and the rig's own context is untouched.
  MACHCTX_t toolless = *context;
  toolless.tool = nullptr;
  MACHCTX_t partless = *context;
  partless.part = nullptr;
  EXPECT_EQ(TahScanFlatRegions(nullptr, kCell, 1, &toolless, sbuff.get(), nullptr, &levels.list), -9);
  EXPECT_EQ(TahScanFlatRegions(nullptr, kCell, 1, &partless, sbuff.get(), nullptr, &levels.list), -9);
  EXPECT_EQ(TahScanFlatRegions(nullptr, kCell, 1, context, nullptr, nullptr, &levels.list), -9);
  EXPECT_EQ(TahScanFlatRegionsByGBuffer(nullptr, nullptr, kCell, &toolless, levels.list), -9);
  MACHCTX_t fine = *context;
  fine.insideTolerance = fine.outsideTolerance = 5e-7;
  EXPECT_EQ(TahScanFlatRegionsByGBuffer(nullptr, nullptr, kCell, &fine, levels.list), -33);
  for (const Core core : {Core::kSBuffer, Core::kGBuffer}) {
    FakeProgressMonitor cancel(1);
    // Two levels, fresh for each core like the monitor, so neither run inherits the other's
    // progress or loops.
    LevelHolder cancelled({kBossHeight + TAH_LEVEL_LIFT, TAH_LEVEL_LIFT});
    EXPECT_EQ(RunCore(core, &rig, nullptr, &cancelled, &cancel), -20);
    // Compared right after the cancel, so a core that leaves the part changed on its early way out
    // is the one named by the failure.
    EXPECT_EQ(MeshesOf(context->part), before);
  }
  EXPECT_EQ(MeshesOf(context->part), before);
}
