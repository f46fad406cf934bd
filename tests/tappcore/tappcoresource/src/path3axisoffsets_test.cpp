// The pencil and 3D-offset drivers end to end over small parts, checked
// against the brute-force drop-cutter; and the part's outline as regions.
#include "path3axisoffsets.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>
#include <memory>
#include <limits>
#include <vector>

#include "alloc.h"
#include "cls.h"
#include "cls_fixture.h"
#include "clsmotion.h"
#include "clsprologue.h"
#include "contact_fixture.h"
#include "dropsurface_fixture.h"
#include "error.h"
#include "error_recorder.h"
#include "geom.h"
#include "geombuild.h"
#include "mesh_fixture.h"
#include "progress_monitor_fixture.h"
#include "proj_fixture.h"
#include "region_fixture.h"
#include "sbuff.h"
#include "stock.h"
#include "tavoid.h"
#include "toolpath_walk_fixture.h"
#include "trace_fixture.h"
#include "tracemeasure.h"
#include "zlevel_fixture.h"

namespace {

constexpr double kTol = 0.01;

ToolpathPtr FramedToolpath() {
  const double origin[3] = {0, 0, 0};
  const double axes[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  CLS_t* made = nullptr;
  EXPECT_EQ(ClsBuildPrologue(0, u"op", nullptr, nullptr, origin, axes, &made), 0);
  return ToolpathPtr(made);
}

bool Cutting(int32_t code) { return ClsIsCuttingKind(ClsColorToMotionKind(code)) == 1; }

int32_t MeshCount(const GEOM_t* part) { return RingCount(part->meshes); }

struct SBuffHolder {
  SBUFF_t* sbuff = static_cast<SBUFF_t*>(AllocZeroed(1, sizeof(SBUFF_t)));
  ~SBuffHolder() { SBuffFree(&sbuff); }
};

class OffsetDrivers : public ::testing::Test {
 protected:
  void SetUpPart(const std::vector<std::vector<Triangle>>& meshes, const BOX_t& stockBox) {
    meshes_ = meshes;
    rig_ = std::make_unique<ScanRig>(meshes_, BallSpec(6), kTol);
    reference_ = std::make_unique<DropPart>(meshes_);
    cut_.insideTolerance = kTol;
    cut_.outsideTolerance = kTol;
    cut_.stepType = 1;
    cut_.stepDistance = 1.5;
    clearance_.mode = 1;
    clearance_.partOffset = 2.0;
    stock_.type = STOCK_BOX;
    stock_.box = stockBox;
    GeomPtr shape;
    const POINT3_t none{0, 0, 0};
    ASSERT_EQ(GeomCreateBoxStock(&stock_.box, &none, OwnedOut(shape)), 0);
    stockShape_ = std::move(shape);
    stock_.shape = stockShape_.get();
  }

  // Every cutting position lies on the dropped tool: no gouge below the
  // brute-force drop by more than the inside tolerance, no lift above it by
  // more than the outside tolerance and the allowed slack (none checked
  // when negative). Where the tool stands against a vertical wall its
  // height jumps within a hair's breadth in plan, so the drop is taken at
  // the point and 1e-6 to each side: the lowest for gouges, the highest for
  // lifts. The number of cutting positions.
  int32_t ExpectOnTheSurface(const CLS_t* toolpath, double liftSlack) {
    const std::vector<WalkedPoint> walked = WalkPositions(toolpath);
    EXPECT_GT(walked.size(), 2u);
    if (walked.size() < 2) return 0;
    EXPECT_FALSE(Cutting(walked.front().code));
    EXPECT_FALSE(Cutting(walked.back().code));
    const MILLTOOL_t& tool = *rig_->Context()->tool;
    int32_t cuts = 0;
    constexpr double kHair = 1e-6;
    const double offsets[5][2] = {{0, 0}, {kHair, 0}, {-kHair, 0}, {0, kHair}, {0, -kHair}};
    for (const WalkedPoint& p : walked) {
      if (!Cutting(p.code)) continue;
      ++cuts;
      double lowest = DBL_MAX, highest = -DBL_MAX;
      for (const auto& d : offsets) {
        const double surface = reference_->BruteDrop(tool, p.point.x + d[0], p.point.y + d[1]);
        lowest = std::min(lowest, surface);
        highest = std::max(highest, surface);
      }
      EXPECT_GE(p.point.z, lowest - kTol - 1e-9) << p.point.x << " " << p.point.y;
      if (liftSlack >= 0) {
        EXPECT_LE(p.point.z, highest + kTol + liftSlack) << p.point.x << " " << p.point.y;
      }
    }
    return cuts;
  }

  int32_t Pocket(TRACELISTNODE_t* curves, CLS_t* toolpath, CProgressMonitor* monitor = nullptr) {
    return Path3Axis3DOffsetsPocketMachine(monitor, &stock_, rig_->Context(), kSeed, &cut_, &engageRetract_,
                                           &clearance_, curves, toolpath);
  }
  int32_t Profile(TRACELISTNODE_t* curves, CLS_t* toolpath) {
    return Path3AxisProfile3DOffsetsMachine(nullptr, &stock_, rig_->Context(), kSeed, &cut_, &engageRetract_,
                                            &clearance_, curves, toolpath);
  }
  int32_t Pencil(TRACELISTNODE_t* curves, CLS_t* toolpath) {
    SBuffHolder sbuff;
    return Path3AxisPencilTrace(nullptr, &stock_, 1.0, sbuff.sbuff, rig_->Context(), curves, &cut_, &engageRetract_,
                                &clearance_, toolpath);
  }

  static constexpr double kSeed = 0.1;
  std::vector<std::vector<Triangle>> meshes_;
  std::unique_ptr<ScanRig> rig_;
  std::unique_ptr<DropPart> reference_;
  CUTPARAMS_t cut_{};
  ENGRETPARAMS_t engageRetract_{};
  CLEARANCEPARAMS_t clearance_{};
  STOCK_t stock_{};
  GeomPtr stockShape_;
};

}  // namespace

// ---- 3D-offset pocket -----------------------------------------------------------

TEST_F(OffsetDrivers, PocketOverADomeStaysOnTheSurfaceAndTakesItsFloorAway) {
  SetUpPart(HemisphereOnPlate(5, 32, 8, 10), {-10, -10, 0, 10, 10, 8});
  const int32_t meshes = MeshCount(rig_->Context()->part);
  TraceListPtr curves(TraceListFromTraces({RectangleTrace(-7, -7, 7, 7, true)}));
  ToolpathPtr toolpath = FramedToolpath();
  ASSERT_EQ(Pocket(curves.get(), toolpath.get()), 0);
  EXPECT_EQ(MeshCount(rig_->Context()->part), meshes);  // the floor mesh is gone
  // The scan cell of the region is below a step.
  EXPECT_GT(ExpectOnTheSurface(toolpath.get(), 1.5), 100);
}

TEST_F(OffsetDrivers, PocketWithoutRegionsWorksOnTheSilhouette) {
  SetUpPart({BossTriangles(3, 6, 2)}, {-6, -6, 0, 6, 6, 4});
  ToolpathPtr toolpath = FramedToolpath();
  cut_.stepDistance = 2;
  ASSERT_EQ(Pocket(nullptr, toolpath.get()), 0);
  EXPECT_GT(ExpectOnTheSurface(toolpath.get(), -1), 20);
}

// ---- Profile 3D offsets ---------------------------------------------------------

TEST_F(OffsetDrivers, ProfileBandOfTwoPassesASideAlongAnOpenCurve) {
  SetUpPart({FlatTriangles(20, 20, 0)}, {-20, -20, 0, 20, 20, 4});
  cut_.stepDistance = 1;
  cut_.patternWidth = 2.5;  // 2 passes a side
  cut_.rasterSwitches = 1;
  cut_.cutType = ZKTAX_ZIG;
  TraceListPtr curves(TraceListFromTraces({TraceFromPoints({{-8, 0, 0}, {8, 0, 0}})}));
  ToolpathPtr toolpath = FramedToolpath();
  ASSERT_EQ(Profile(curves.get(), toolpath.get()), 0);
  std::vector<double> rows;
  for (const POINT3_t& p : CutPositions(toolpath.get())) {
    // Cut square at the planes through the ends of the pass each grew from.
    EXPECT_LE(std::fabs(p.x), 8.15);
    bool known = false;
    for (double y : rows) known = known || std::fabs(y - p.y) < 0.1;
    if (!known) rows.push_back(p.y);
  }
  std::sort(rows.begin(), rows.end());
  ASSERT_EQ(rows.size(), 5u);
  for (size_t k = 0; k < 5; ++k) EXPECT_NEAR(rows[k], static_cast<double>(k) - 2, 0.05);
  ExpectOnTheSurface(toolpath.get(), 0.5);

  // One side only: left with cut direction 1.
  cut_.rasterSwitches = 0;
  cut_.cutDirection = 1;
  ToolpathPtr left = FramedToolpath();
  ASSERT_EQ(Profile(curves.get(), left.get()), 0);
  for (const POINT3_t& p : CutPositions(left.get())) EXPECT_GE(p.y, -0.05);
}

TEST_F(OffsetDrivers, ProfileBandsThatCannotBeCounted) {
  SetUpPart({FlatTriangles(4, 10, 0)}, {-10, -10, 0, 10, 10, 4});
  TraceListPtr curves(TraceListFromTraces({TraceFromPoints({{-2, 0, 0}, {2, 0, 0}})}));
  ScopedErrorRecorder errors;
  for (double width : {std::numeric_limits<double>::infinity(), std::nan(""), 1e9}) {
    cut_.patternWidth = width;
    ToolpathPtr toolpath = FramedToolpath();
    EXPECT_EQ(Profile(curves.get(), toolpath.get()), -61) << width;
  }
}

// ---- Pencil ---------------------------------------------------------------------

TEST_F(OffsetDrivers, PencilSinglePassesAndOffsetLoopsInAPocket) {
  SetUpPart({RectPocketTriangles(15, 12, 8, 6, 6, 2)}, {-15, -12, 0, 15, 12, 8});
  cut_.pencilAngleLimit = 180;
  cut_.pencilMinLength = 1;
  struct Case {
    int32_t pattern;
    int32_t steps;
  };
  size_t single = 0;
  for (const Case& c : {Case{0, 0}, Case{1, 3}}) {
    SCOPED_TRACE(testing::Message() << "pattern " << c.pattern);
    cut_.patternKind = c.pattern;
    cut_.stepCount = c.steps;
    cut_.stepDistance = 1;
    ToolpathPtr toolpath = FramedToolpath();
    ASSERT_EQ(Pencil(nullptr, toolpath.get()), 0) << c.pattern;
    const std::vector<POINT3_t> cuts = CutPositions(toolpath.get());
    ASSERT_FALSE(cuts.empty());
    // The pencil traces lie in the floor's corner ring, a tool radius from the walls.
    if (c.pattern == 0) single = cuts.size();
    if (c.pattern != 0) {
      EXPECT_GT(cuts.size(), single);
    }
    ExpectOnTheSurface(toolpath.get(), -1);
  }
}

// A region without corners means nothing there: the other region's pencil
// traces stay, and only when no region has any is it -34.
TEST_F(OffsetDrivers, PencilRegionWithoutCornersLosesNothing) {
  SetUpPart({RectPocketTriangles(20, 12, 8, 6, 6, 2)}, {-20, -12, 0, 20, 12, 8});
  cut_.pencilAngleLimit = 180;
  cut_.pencilMinLength = 1;
  TraceListPtr both(TraceListFromTraces({RectangleTrace(12, -10, 19, 10, true), RectangleTrace(-10, -8, 10, 8, true)}));
  ToolpathPtr toolpath = FramedToolpath();
  ASSERT_EQ(Pencil(both.get(), toolpath.get()), 0);
  EXPECT_FALSE(CutPositions(toolpath.get()).empty());
  TraceListPtr flat(TraceListFromTraces({RectangleTrace(12, -10, 19, 10, true)}));
  ToolpathPtr none = FramedToolpath();
  ScopedErrorRecorder errors;
  EXPECT_EQ(Pencil(flat.get(), none.get()), -34);
}

// ---- Shared failures -------------------------------------------------------------

TEST_F(OffsetDrivers, FailuresOfAllThree) {
  SetUpPart({FlatTriangles(4, 10, 0)}, {-10, -10, 0, 10, 10, 4});
  ScopedErrorRecorder errors;
  TraceListPtr avoidOnly(TraceListFromTraces({RectangleTrace(-2, -2, 2, 2, true)}));
  avoidOnly->nodeFlags = TRACENODE_AVOID;
  using Run = std::function<int32_t(TRACELISTNODE_t*, CLS_t*)>;
  const Run runs[] = {[&](TRACELISTNODE_t* c, CLS_t* t) { return Pocket(c, t); },
                      [&](TRACELISTNODE_t* c, CLS_t* t) { return Profile(c, t); },
                      [&](TRACELISTNODE_t* c, CLS_t* t) { return Pencil(c, t); }};
  for (const Run& run : runs) {
    ToolpathPtr toolpath = FramedToolpath();
    cut_.insideTolerance = cut_.outsideTolerance = kTol;
    EXPECT_EQ(run(avoidOnly.get(), toolpath.get()), -79);
    EXPECT_EQ(TraceListCount(avoidOnly.get()), 1);  // the caller's avoid curve stays
    cut_.insideTolerance = cut_.outsideTolerance = 1e-7;
    EXPECT_EQ(run(nullptr, toolpath.get()), -33);
    cut_.insideTolerance = cut_.outsideTolerance = kTol;
    EXPECT_EQ(run(nullptr, nullptr), ERR_BAD_ARGUMENT);
  }
}

TEST_F(OffsetDrivers, ACancelEmptiesTheToolpathAndTakesTheFloorAway) {
  SetUpPart(HemisphereOnPlate(5, 16, 6, 10), {-10, -10, 0, 10, 10, 8});
  const int32_t meshes = MeshCount(rig_->Context()->part);
  TraceListPtr curves(TraceListFromTraces({RectangleTrace(-6, -6, 6, 6, true)}));
  for (int32_t from : {1, 3}) {
    FakeProgressMonitor monitor(from);
    ToolpathPtr toolpath = FramedToolpath();
    ScopedErrorRecorder errors;
    EXPECT_EQ(Pocket(curves.get(), toolpath.get(), &monitor), ERR_CANCELLED);
    EXPECT_TRUE(CutPositions(toolpath.get()).empty());
    EXPECT_EQ(MeshCount(rig_->Context()->part), meshes);
  }
}

// ---- The block of stepped pocket, chamfer groove and boss --------------------

namespace {

// The top of the 100 x 80 x 30 block over [-50, 50] x [-40, 40]: a stepped
// pocket (20 deep over [-40, -10] x [-25, 25], 10 more over [-35, -15] x
// [-15, 15]), a 45-degree chamfer groove 5 deep along Y about x = 25, and a
// boss 6 high over [0, 10] x [15, 25].
double BlockTop(double x, double y, double cx, double cy) {
  if (cx > 20 && cx < 30) return 30 - (5 - std::fabs(x - 25));
  if (cx > -35 && cx < -15 && cy > -15 && cy < 15) return 10;
  if (cx > -40 && cx < -10 && cy > -25 && cy < 25) return 20;
  if (cx > 0 && cx < 10 && cy > 15 && cy < 25) return 36;
  (void)y;
  return 30;
}

// The block as cells between the features' edges: each cell's top, and
// vertical walls where neighbouring tops differ and round the block.
std::vector<Triangle> FeatureBlockTriangles() {
  const std::vector<double> xs = {-50, -40, -35, -15, -10, 0, 10, 20, 25, 30, 50};
  const std::vector<double> ys = {-40, -25, -15, 15, 25, 40};
  std::vector<Triangle> out;
  auto quad = [&](const POINT3_t& a, const POINT3_t& b, const POINT3_t& c, const POINT3_t& d) {
    out.push_back({a, b, c});
    out.push_back({a, c, d});
  };
  auto top = [&](size_t i, size_t j, double x, double y) {
    return BlockTop(x, y, 0.5 * (xs[i] + xs[i + 1]), 0.5 * (ys[j] + ys[j + 1]));
  };
  const size_t nx = xs.size() - 1, ny = ys.size() - 1;
  for (size_t i = 0; i < nx; ++i) {
    for (size_t j = 0; j < ny; ++j) {
      const double x0 = xs[i], x1 = xs[i + 1], y0 = ys[j], y1 = ys[j + 1];
      quad({x0, y0, top(i, j, x0, y0)}, {x1, y0, top(i, j, x1, y0)}, {x1, y1, top(i, j, x1, y1)},
           {x0, y1, top(i, j, x0, y1)});
      // The wall to the next cell in X (or the block's side) and in Y.
      const double zl0 = top(i, j, x1, y0), zl1 = top(i, j, x1, y1);
      const double zr0 = i + 1 < nx ? top(i + 1, j, x1, y0) : 0, zr1 = i + 1 < nx ? top(i + 1, j, x1, y1) : 0;
      if (zl0 != zr0 || zl1 != zr1) quad({x1, y0, zl0}, {x1, y1, zl1}, {x1, y1, zr1}, {x1, y0, zr0});
      const double zb0 = top(i, j, x0, y1), zb1 = top(i, j, x1, y1);
      const double zt0 = j + 1 < ny ? top(i, j + 1, x0, y1) : 0, zt1 = j + 1 < ny ? top(i, j + 1, x1, y1) : 0;
      if (zb0 != zt0 || zb1 != zt1) quad({x0, y1, zb0}, {x1, y1, zb1}, {x1, y1, zt1}, {x0, y1, zt0});
      if (i == 0) quad({x0, y0, 0}, {x0, y1, 0}, {x0, y1, top(i, j, x0, y1)}, {x0, y0, top(i, j, x0, y0)});
      if (j == 0) quad({x0, y0, 0}, {x1, y0, 0}, {x1, y0, top(i, j, x1, y0)}, {x0, y0, top(i, j, x0, y0)});
    }
  }
  return out;
}

}  // namespace

// Each driver over the feature block (one test each, so that they run side
// by side): it succeeds, leaves the part's meshes as they were and cuts on
// the surface.
namespace {

class OffsetDriversOnTheFeatureBlock : public OffsetDrivers {
 protected:
  void SetUp() override {
    SetUpPart({FeatureBlockTriangles()}, {-50, -40, 0, 50, 40, 40});
    cut_.pencilAngleLimit = 180;
    cut_.pencilMinLength = 1;
  }

  void ExpectCutsOnTheSurface(const std::function<int32_t(CLS_t*)>& run, double liftSlack) {
    const int32_t meshes = MeshCount(rig_->Context()->part);
    ToolpathPtr toolpath = FramedToolpath();
    ASSERT_EQ(run(toolpath.get()), 0);
    EXPECT_EQ(MeshCount(rig_->Context()->part), meshes);
    EXPECT_GT(ExpectOnTheSurface(toolpath.get(), liftSlack), 50);
  }
};

}  // namespace

TEST_F(OffsetDriversOnTheFeatureBlock, Pocket) {
  cut_.stepDistance = 4;
  ExpectCutsOnTheSurface([&](CLS_t* t) { return Pocket(nullptr, t); }, 1.0);
}

TEST_F(OffsetDriversOnTheFeatureBlock, Profile) {
  cut_.stepDistance = 2;
  cut_.patternWidth = 4.5;
  cut_.rasterSwitches = 1;
  ExpectCutsOnTheSurface([&](CLS_t* t) { return Profile(nullptr, t); }, 1.0);
}

TEST_F(OffsetDriversOnTheFeatureBlock, Pencil) {
  cut_.stepDistance = 1;
  cut_.patternKind = 1;
  cut_.stepCount = 2;
  ExpectCutsOnTheSurface([&](CLS_t* t) { return Pencil(nullptr, t); }, -1);
}

// ---- Silhouette regions ------------------------------------------------------------

TEST(SilhouetteRegionsTest, APartBelowZeroGivesTheSameRegionsAndComesBack) {
  auto plate = [](double z) {
    std::vector<MeshFacet> facets = MeshPlateFacets(6, 4, [](int32_t i, int32_t j) { return i == 2 && j == 1; },
                                                    [z](int32_t, int32_t) { return z; });
    return GeomOfMeshes({MeshBuiltOf(facets)});
  };
  GEOM_t* above = plate(3);
  GEOM_t* below = plate(-5);
  TRACELISTNODE_t* high = nullptr;
  TRACELISTNODE_t* low = nullptr;
  ASSERT_EQ(Path3AxisSilhouetteRegions(0, 0.01, 0.05, nullptr, above, &high), 0);
  ASSERT_EQ(Path3AxisSilhouetteRegions(0, 0.01, 0.05, nullptr, below, &low), 0);
  EXPECT_DOUBLE_EQ(below->box.minZ, -5);
  ASSERT_EQ(TraceListCount(high), 2);
  ASSERT_EQ(TraceListCount(low), 2);
  const std::vector<TRACE_t*> a = TraceListTraces(high), b = TraceListTraces(low);
  for (size_t k = 0; k < a.size(); ++k) {
    const std::vector<POINT3_t> pa = TracePositions(a[k]), pb = TracePositions(b[k]);
    ASSERT_EQ(pa.size(), pb.size());
    for (size_t i = 0; i < pa.size(); ++i) {
      EXPECT_NEAR(pa[i].x, pb[i].x, 1e-9);
      EXPECT_NEAR(pa[i].y, pb[i].y, 1e-9);
      EXPECT_NEAR(pb[i].z, -5, 1e-9);
    }
  }
  // A failing tracing leaves the part where it was, and the list as it was.
  {
    ScopedErrorRecorder errors;
    EXPECT_EQ(Path3AxisSilhouetteRegions(0, 0.01, 0, nullptr, below, &low), ERR_BAD_ARGUMENT);
  }
  EXPECT_DOUBLE_EQ(below->box.minZ, -5);
  EXPECT_EQ(TraceListCount(low), 2);
  // A record that says so leaves the result alone; a null result frees the regions.
  const int32_t record = 37;
  EXPECT_EQ(Path3AxisSilhouetteRegions(0, 0.01, 0.05, &record, below, &low), 0);
  EXPECT_EQ(TraceListCount(low), 2);
  EXPECT_EQ(Path3AxisSilhouetteRegions(0, 0.01, 0.05, nullptr, below, nullptr), 0);
  EXPECT_EQ(Path3AxisSilhouetteRegions(0, 0.01, 0.05, nullptr, nullptr, &low), ERR_BAD_ARGUMENT);
  TraceListFree(&high);
  TraceListFree(&low);
  GeomFree(&above);
  GeomFree(&below);
}
