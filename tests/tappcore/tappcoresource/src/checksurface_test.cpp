// Check-surface regions over a hemisphere on a plate (ball 6): the area where
// the tool rests on the drive meshes against a brute-force 0/1 raster of the
// same question, the orientation, and the failures.
#include "checksurface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "dropsurface_fixture.h"
#include "geom.h"
#include "mesh.h"
#include "meshtransform.h"
#include "progress_monitor_fixture.h"
#include "proj.h"
#include "ring.h"
#include "tpos_fixture.h"
#include "trace.h"
#include "tracemeasure.h"
#include "zlevel_fixture.h"

namespace {

constexpr double kTol = 0.01;
constexpr double kSphere = 10.0;
constexpr double kPlate = 20.0;
// Cell of the brute-force raster, and the band around the dome's reach in
// which it is sampled (inside the band the ball rests on the dome, outside
// on the plate).
constexpr double kCell = 0.2;
constexpr double kBandInner = 11.0;
constexpr double kBandOuter = 14.0;

std::vector<MESH_t*> PartMeshes(const GEOM_t* part) {
  std::vector<MESH_t*> meshes;
  RingForEachPtr<MESH_t>(part->meshes, [&](MESH_t* mesh) { meshes.push_back(mesh); });
  return meshes;
}

double TotalArea(const TRACELISTNODE_t* list) {
  double total = 0.0;
  (void)TraceListForEach(list, [&](const TRACELISTNODE_t* node) {
    double area = 0.0;
    EXPECT_EQ(TraceArea(node->trace, &area), 0);
    int32_t orientation = 0;
    EXPECT_EQ(TraceGetOrientation(node->trace, &orientation), 0);
    total += orientation >= 0 ? area : -area;
    return 0;
  });
  return total;
}

double TotalPerimeter(const TRACELISTNODE_t* list) {
  double total = 0.0;
  (void)TraceListForEach(list, [&](const TRACELISTNODE_t* node) {
    const TRACE_t* trace = node->trace;
    const RINGNODE_t* n = trace->first;
    do {
      const auto* a = static_cast<const TRACEVERTEX_t*>(n->data);
      const auto* b = static_cast<const TRACEVERTEX_t*>(static_cast<const RINGNODE_t*>(n->next)->data);
      total += std::hypot(b->x - a->x, b->y - a->y);
      n = static_cast<const RINGNODE_t*>(n->next);
    } while (n != trace->first);
    return 0;
  });
  return total;
}

class CheckSurface : public ::testing::Test {
 protected:
  std::vector<std::vector<Triangle>> meshes_ = HemisphereOnPlate(kSphere, 24, 8, kPlate);
  ScanRig rig_{meshes_, BallSpec(6), kTol};
  DropPart sphereOnly_{{meshes_[1]}};
  DropPart plateOnly_{{meshes_[0]}};
};

// One probe through the grid's search and the pooled one: the same status,
// and where the grid finds a point the same one bit for bit. True when found.
bool PooledProbeMatches(int32_t mode, CHECKSURFCTX_t* plain, CHECKSURFCTX_t* pooled, const POINT3_t& from,
                        const POINT3_t& to, const std::string& label) {
  POINT3_t expected{}, got{};
  const int32_t grid = CheckSurfaceFindBoundary(mode, plain, &from, &to, &expected);
  EXPECT_EQ(CheckSurfaceFindBoundary(mode, pooled, &from, &to, &got), grid) << label;
  if (grid == 0) return false;
  EXPECT_EQ(got.x, expected.x) << label << " mode " << mode;
  EXPECT_EQ(got.y, expected.y) << label << " mode " << mode;
  EXPECT_EQ(got.z, expected.z) << label << " mode " << mode;
  return true;
}

}  // namespace

// The plate is the check surface: the region is where the ball rests on the
// dome, which the brute-force raster (dome above plate) measures cell by cell.
TEST_F(CheckSurface, DomeRegionMatchesBruteForceRaster) {
  MACHCTX_t* context = rig_.Context();
  const std::vector<MESH_t*> meshes = PartMeshes(context->part);
  ASSERT_EQ(meshes.size(), 2u);
  ASSERT_EQ(MeshSetHighlight(meshes[0], 1), 0);
  TRACELISTNODE_t* regions = nullptr;
  ASSERT_EQ(CheckSurfaceRegions(nullptr, context, nullptr, 0, &regions), 0);
  TraceListPtr owned(regions);
  ASSERT_EQ(MeshSetHighlight(meshes[0], 0), 0);
  ASSERT_EQ(TraceListCount(regions), 1);

  const MILLTOOL_t& tool = *context->tool;
  int32_t onDome = 0;
  for (double x = -kBandOuter + kCell / 2; x < kBandOuter; x += kCell) {
    for (double y = -kBandOuter + kCell / 2; y < kBandOuter; y += kCell) {
      const double r = std::hypot(x, y);
      if (r < kBandInner || r > kBandOuter) {
        onDome += r < kBandInner ? 1 : 0;
        continue;
      }
      const double dome = sphereOnly_.BruteDrop(tool, x, y);
      if (dome < 1e100 && dome > plateOnly_.BruteDrop(tool, x, y) + 1e-9) ++onDome;
    }
  }
  const double rasterArea = onDome * kCell * kCell;
  const double area = TotalArea(regions);
  EXPECT_GT(area, 0.0) << "counter-clockwise around the drive area";
  EXPECT_NEAR(area, rasterArea, TotalPerimeter(regions) * (kCell + kTol));
}

// With nothing highlighted the region is the whole contact area: the plate
// grown by the ball's radius, corners rounded.
TEST_F(CheckSurface, NothingHighlightedGivesTheContactOutline) {
  TRACELISTNODE_t* regions = nullptr;
  ASSERT_EQ(CheckSurfaceRegions(nullptr, rig_.Context(), nullptr, 0, &regions), 0);
  TraceListPtr owned(regions);
  ASSERT_EQ(TraceListCount(regions), 1);
  const double r = 3.0;
  const double side = 2 * kPlate;
  const double expected = side * side + 4 * side * r + M_PI * r * r;
  EXPECT_NEAR(TotalArea(regions), expected, TotalPerimeter(regions) * 2 * kTol);
}

// Searches that share a pool of the grid's cells find what searches asking
// the grid find, bit for bit: probes of every length (long ones and ones
// split into pieces, short ones), both ways across the edge of the dome's
// region all round it, so that later probes take the cells earlier ones
// read, and probes near a cell's corner read several.
TEST_F(CheckSurface, PooledSearchesFindWhatTheGridFinds) {
  MACHCTX_t* context = rig_.Context();
  const std::vector<MESH_t*> meshes = PartMeshes(context->part);
  ASSERT_EQ(meshes.size(), 2u);
  ASSERT_EQ(MeshSetHighlight(meshes[0], 1), 0);
  CheckSurfacePoolPtr pool;
  ASSERT_EQ(CheckSurfacePoolCreate(OwnedOut(pool)), 0);
  CHECKSURFCTX_t plain{kTol, 2e-6, 0, rig_.Positions(), rig_.Projector(), nullptr, nullptr};
  CHECKSURFCTX_t pooled = plain;
  pooled.pool = pool.get();
  // The ball (radius 3) leaves the dome (radius 10) for the plate near here.
  const double edge = std::sqrt(13.0 * 13.0 - 3.0 * 3.0);
  int32_t probes = 0, found = 0;
  for (double degrees = 0.5; degrees < 360; degrees += 5) {
    const double c = std::cos(degrees * M_PI / 180), s = std::sin(degrees * M_PI / 180);
    for (const double half : {2.0, 0.4, 0.05}) {
      const POINT3_t inner{(edge - half) * c, (edge - half) * s, 0}, outer{(edge + half) * c, (edge + half) * s, 0};
      for (const int32_t mode : {1, 2}) {
        for (const bool outward : {true, false}) {
          const POINT3_t& from = outward ? inner : outer;
          const POINT3_t& to = outward ? outer : inner;
          ++probes;
          if (PooledProbeMatches(mode, &plain, &pooled, from, to,
                                 std::to_string(degrees) + " " + std::to_string(half))) {
            ++found;
          }
        }
      }
    }
  }
  ASSERT_EQ(MeshSetHighlight(meshes[0], 0), 0);
  // Mode 2 finds nothing from the drive side out; the rest mostly cross.
  EXPECT_GT(found, probes / 2);
}

// A short probe (0.105 long at tolerance 0.01: 12 steps of about 0.009, no
// piece searched) finds its boundary at a tip of the projector's own
// fixed-step walk over the segment, bit for bit: the search's samples lie
// where that walk puts its queries and drop as its positions do, the tool's
// allowance on the tip's height included.
TEST_F(CheckSurface, ShortProbeFindsATipOfTheProjectorsWalk) {
  MACHCTX_t* context = rig_.Context();
  const std::vector<MESH_t*> meshes = PartMeshes(context->part);
  ASSERT_EQ(meshes.size(), 2u);
  ASSERT_EQ(MeshSetHighlight(meshes[0], 1), 0);
  CHECKSURFCTX_t plain{kTol, 2e-6, 0, rig_.Positions(), rig_.Projector(), nullptr, nullptr};
  const double edge = std::sqrt(13.0 * 13.0 - 3.0 * 3.0);
  const double half = 0.0525;
  constexpr int32_t kSteps = 12;
  const double allowance = context->tool->offsetAllowance;
  for (const double extra : {0.0, 0.25}) {
    // Both the search and the walk read the tool's allowance as they drop.
    context->tool->offsetAllowance = allowance + extra;
    int32_t found = 0;
    for (double degrees = 0.5; degrees < 360; degrees += 7) {
      const double c = std::cos(degrees * M_PI / 180), s = std::sin(degrees * M_PI / 180);
      for (const bool outward : {true, false}) {
        POINT3_t from{(edge - half) * c, (edge - half) * s, 0}, to{(edge + half) * c, (edge + half) * s, 0};
        if (!outward) std::swap(from, to);
        POINT3_t boundary{};
        if (CheckSurfaceFindBoundary(1, &plain, &from, &to, &boundary) == 0) continue;
        ++found;
        // The step of the probe as given; the segment's ends are rounded.
        const double step = std::hypot(to.x - from.x, to.y - from.y) / kSteps;
        ASSERT_EQ(ProjectorSetSegment(&from, &to, rig_.Projector()), 0);
        ASSERT_EQ(ProjectorWalk(step, rig_.Projector()), 0);
        const ARRAY_t* walk = rig_.Positions();
        ASSERT_EQ(walk->count, kSteps + 1);
        const auto* positions = static_cast<const TOOLPOS_t*>(walk->data);
        bool onWalk = false;
        for (int32_t k = 0; k < walk->count; ++k) {
          const POINT3_t& tip = positions[k].tip;
          onWalk = onWalk || (tip.x == boundary.x && tip.y == boundary.y && tip.z == boundary.z);
        }
        EXPECT_TRUE(onWalk) << degrees << (outward ? " outward" : " inward") << " allowance " << extra;
      }
    }
    EXPECT_GT(found, 20) << extra;
  }
  context->tool->offsetAllowance = allowance;
  ASSERT_EQ(MeshSetHighlight(meshes[0], 0), 0);
}

// On rough ground the pooled searches leave out the items too low to hold
// the ball anywhere along a probe; they still find what the grid finds, bit
// for bit. Ground of 16 x 16 unit squares at random heights up to 5, its
// left half one mesh (highlighted), its right half another; probes of
// several lengths and directions across the seam, both ways, both modes.
TEST(CheckSurfaceRough, PooledSearchesFindWhatTheGridFinds) {
  std::mt19937 random(7);
  const std::vector<Triangle> ground = RandomTerrain(random, 16, 1.0, 5.0);
  std::vector<std::vector<Triangle>> halves(2);
  for (const Triangle& t : ground) halves[(t[0].x + t[1].x + t[2].x) / 3 < 8 ? 0 : 1].push_back(t);
  ScanRig rig(halves, BallSpec(6), kTol);
  const std::vector<MESH_t*> meshes = PartMeshes(rig.Context()->part);
  ASSERT_EQ(meshes.size(), 2u);
  ASSERT_EQ(MeshSetHighlight(meshes[0], 1), 0);
  CheckSurfacePoolPtr pool;
  ASSERT_EQ(CheckSurfacePoolCreate(OwnedOut(pool)), 0);
  CHECKSURFCTX_t plain{kTol, 2e-6, 0, rig.Positions(), rig.Projector(), nullptr, nullptr};
  CHECKSURFCTX_t pooled = plain;
  pooled.pool = pool.get();
  std::uniform_real_distribution<double> across(5, 11), along(3, 13), turn(0, 2 * M_PI);
  int32_t probes = 0, found = 0;
  for (int32_t k = 0; k < 96; ++k) {
    const double x = across(random), y = along(random), angle = turn(random);
    for (const double half : {2.0, 0.4, 0.05}) {
      const POINT3_t a{x - half * std::cos(angle), y - half * std::sin(angle), 0};
      const POINT3_t b{x + half * std::cos(angle), y + half * std::sin(angle), 0};
      for (const int32_t mode : {1, 2}) {
        for (const bool forward : {true, false}) {
          const POINT3_t& from = forward ? a : b;
          const POINT3_t& to = forward ? b : a;
          ++probes;
          if (PooledProbeMatches(mode, &plain, &pooled, from, to, std::to_string(k) + " " + std::to_string(half))) {
            ++found;
          }
        }
      }
    }
  }
  ASSERT_EQ(MeshSetHighlight(meshes[0], 0), 0);
  // Enough of them cross between the halves to matter.
  EXPECT_GT(found, probes / 8);
}

TEST_F(CheckSurface, FailuresAppendNothing) {
  TRACELISTNODE_t* regions = nullptr;
  EXPECT_EQ(CheckSurfaceRegions(nullptr, nullptr, nullptr, 0, &regions), -9);
  MACHCTX_t noTool = *rig_.Context();
  noTool.tool = nullptr;
  EXPECT_EQ(CheckSurfaceRegions(nullptr, &noTool, nullptr, 0, &regions), -9);
  MACHCTX_t noPart = *rig_.Context();
  noPart.part = nullptr;
  EXPECT_EQ(CheckSurfaceRegions(nullptr, &noPart, nullptr, 0, &regions), -9);
  EXPECT_EQ(regions, nullptr);
  for (int32_t from : {1, 2, 3}) {
    FakeProgressMonitor monitor(from);
    EXPECT_EQ(CheckSurfaceRegions(&monitor, rig_.Context(), nullptr, 0, &regions), -20) << from;
    EXPECT_EQ(regions, nullptr);
  }
}
