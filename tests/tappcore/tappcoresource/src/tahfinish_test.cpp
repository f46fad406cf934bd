/*
 * Runs the scan-finishing calls, in their s-buffer and g-buffer variants, on parts whose correct
 * cuts can be worked out independently, then judges the toolpath they write. A rig supplies the
 * part and ball tool, a holder supplies the Z levels, and the resulting records are split back
 * into cutting passes. Those passes are compared with sphere geometry, a brute-force drop-cutter
 * or expected pass counts. Further tests cover status codes, posting to NC code and the order in
 * which a nest of traces is written. The level list and the s-buffer belong to holders that must
 * outlive the call using them.
 */
#include "tahfinish.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "alloc.h"
#include "cls.h"
#include "cls_fixture.h"
#include "clsmotion.h"
#include "dropsurface_fixture.h"
#include "geom.h"
#include "mopparams.h"
#include "progress_monitor_fixture.h"
#include "ring.h"
#include "sbuff.h"
#include "scoped_env.h"
#include "cls_text_fixture.h"
#include "clsoutput.h"
#include "clsprologue.h"
#include "operation_fixture.h"
#include "post_fixture.h"
#include "post_host.h"
#include "scratch_dir.h"
#include "ustr.h"
#include "trace_fixture.h"
#include "tracenest.h"
#include "zlevel_fixture.h"

namespace {

// Owns a zero-filled s-buffer for the length of a scope, so an ASSERT that leaves a test early
// still frees it. Copying is deleted because two holders would free the same pointer.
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

// Builds a level list in the order of the given heights and frees it on scope exit. The order
// matters: one test depends on an empty level standing between two others. Copying is deleted
// because both copies would free the same list.
struct LevelHolder {
  ZLEVEL_t* list = nullptr;
  explicit LevelHolder(const std::vector<double>& heights, double flatZ = -1) {
    for (const double z : heights) {
      ZLEVEL_t* level = nullptr;
      // EXPECT is used because the ASSERT macros contain a return statement that a constructor
      // cannot hold.
      EXPECT_EQ(TahLevelCreate(z, &level), 0);
      // The exact comparison works because callers pass the same constant as height and as flatZ:
      // {8, 5, 2} with 5 flags the middle level alone. The default of -1 equals none of the
      // heights used with it.
      if (z == flatZ) level->flags = ZLEVEL_FLAT;
      TahLevelListAppend(level, &list);
    }
  }
  ~LevelHolder() { TahLevelListFree(&list); }
  LevelHolder(const LevelHolder&) = delete;
  LevelHolder& operator=(const LevelHolder&) = delete;
};

// Collects mesh addresses in ring order. Comparing two results therefore detects a mesh that was
// replaced, removed, added or reordered, but not one edited in place.
std::vector<MESH_t*> MeshesOf(const GEOM_t* part) {
  std::vector<MESH_t*> meshes;
  RingForEachPtr<MESH_t>(part->meshes, [&](MESH_t* mesh) { meshes.push_back(mesh); });
  return meshes;
}

constexpr double kTol = 0.01;
constexpr double kToolRadius = 3;
constexpr double kSphere = 10;
constexpr double kPlate = 20;
constexpr double kCell = 0.5;
constexpr double kClearance = 25;
// Kept from highest to lowest without repeats, because the heights found in a toolpath are sorted
// that way before being compared with this list.
const std::vector<double> kLevels = {9, 8, 7, 6, 5, 4, 3, 2, 1};

std::vector<std::vector<Triangle>> Hemisphere() { return HemisphereOnPlate(kSphere, 48, 12, kPlate); }

struct FinishRun {
  int32_t status;
  ToolpathPtr toolpath;
};

enum class Variant { kSBuffer, kGBuffer };

// Runs one variant with zeroed parameters apart from the region tree flag, and with a new
// toolpath, so nothing carries over from an earlier run. The list is passed by its head pointer
// and stays with the caller's holder. The toolpath is returned whatever the status, so callers
// check the status first.
FinishRun Finish(ScanRig* rig, int32_t regionTree, LevelHolder* levels, CProgressMonitor* progress = nullptr,
                 Variant variant = Variant::kSBuffer) {
  CUTPARAMS_t params{};
  params.regionTreeOn = regionTree;
  ENGRETPARAMS_t engage{};
  SBuffHolder sbuff;
  FinishRun run{0, NewToolpath()};
  if (variant == Variant::kGBuffer) {
    run.status = TahScanFinishByGBuffer(progress, 0, &params, &engage, kClearance, 1.0, rig->Context(), kCell,
                                        nullptr, levels->list, run.toolpath.get());
  } else {
    run.status = TahScanFinishBySBuff(progress, 0, &params, &engage, kClearance, 1.0, rig->Context(), kCell,
                                      sbuff.get(), nullptr, nullptr, levels->list, run.toolpath.get());
  }
  return run;
}

// The positions written after each CUT marker, pass by pass.
std::vector<std::vector<POINT3_t>> CutPasses(const CLS_t* toolpath) {
  std::vector<std::vector<POINT3_t>> passes;
  bool cutting = false;
  for (CLSToolOp_t* record : RingNodes(toolpath->records)) {
    if (record->type == CLS_COLOR) {
      cutting = ClsRecordColorCode(record) == CLS_MOTION_CUT;
      if (cutting) passes.emplace_back();
    } else if (cutting && ClsIsPositionRecord(record)) {
      passes.back().push_back(RecordPoint(record));
    }
  }
  // A CUT marker with no position after it leaves an empty pass. Removing these lets callers take
  // front() of a pass and keeps the pass counts meaningful.
  passes.erase(std::remove_if(passes.begin(), passes.end(), [](const auto& p) { return p.empty(); }), passes.end());
  return passes;
}

// The centre radius of the ball resting on the sphere with its tip at z.
double BallRadiusAt(double z) {
  // The ball centre is 3 above its tip and 10 + 3 = 13 from the sphere's centre, so Pythagoras
  // gives the horizontal radius. At z = 9 it is sqrt(169 - 144) = 5, and at z = 2 it is sqrt(169 -
  // 25) = 12.
  return std::sqrt(std::pow(kSphere + kToolRadius, 2) - std::pow(z + kToolRadius, 2));
}

}  // namespace

// Both variants and both arrangements write one pass per level, each at its level's height and
// at the analytic radius; no written point lies below the drop-cutter; a
// second run writes the same toolpath; the part keeps its meshes.
TEST(TahScanFinishBySBuffTest, HemisphereLevelsBothArrangements) {
  ScanRig rig(Hemisphere(), BallSpec(2 * kToolRadius), kTol);
  DropPart brute(Hemisphere());
  const std::vector<MESH_t*> before = MeshesOf(rig.Context()->part);
  std::vector<size_t> passCounts;
  // Each number encodes a combination: the parity selects the region tree flag, and 0 and 1 use
  // the s-buffer while 2 and 3 use the g-buffer.
  for (const int32_t run : {0, 1, 2, 3}) {
    const int32_t regionTree = run % 2;
    const Variant variant = run < 2 ? Variant::kSBuffer : Variant::kGBuffer;
    SCOPED_TRACE(run);
    std::vector<POINT3_t> first;
    for (int32_t repeat = 0; repeat < 2; ++repeat) {
      LevelHolder levels(kLevels);
      FinishRun finish = Finish(&rig, regionTree, &levels, nullptr, variant);
      ASSERT_EQ(finish.status, 0);
      EXPECT_EQ(MeshesOf(rig.Context()->part), before);
      const std::vector<POINT3_t> points = PositionPoints(finish.toolpath.get());
      if (repeat == 1) {
        ASSERT_EQ(points.size(), first.size());
        for (size_t i = 0; i < points.size(); ++i) {
          // Equality is exact on purpose: the same input has to give the same bits, not just
          // nearby points.
          EXPECT_EQ(points[i].x, first[i].x);
          EXPECT_EQ(points[i].y, first[i].y);
          EXPECT_EQ(points[i].z, first[i].z);
        }
        // The repeat has just been matched point by point with the first run, so the geometric
        // checks below would add nothing.
        continue;
      }
      first = points;
      const std::vector<std::vector<POINT3_t>> passes = CutPasses(finish.toolpath.get());
      passCounts.push_back(passes.size());
      std::vector<double> heights;
      for (const std::vector<POINT3_t>& pass : passes) {
        const double z = pass.front().z;
        heights.push_back(z);
        for (const POINT3_t& p : pass) {
          EXPECT_NEAR(p.z, z, 1e-9);
          // The allowance is one grid cell plus the tolerance, 0.5 + 0.01 = 0.51, since the
          // contour is found on a grid with that cell size.
          EXPECT_NEAR(std::hypot(p.x, p.y), BallRadiusAt(z), kCell + kTol) << "level " << z;
        }
      }
      // Sorting from the highest down makes the check independent of the order in which the passes
      // were written.
      std::sort(heights.rbegin(), heights.rend());
      // A missing level, a level cut twice or a height that is off by a rounding error fails here,
      // because whole vectors of doubles are compared.
      EXPECT_EQ(heights, kLevels);
      for (const POINT3_t& p : points) {
        EXPECT_FALSE(std::isnan(p.x) || std::isnan(p.y) || std::isnan(p.z));
        // Points at the clearance height of 25 are travel moves far above the sphere's top at 10.
        // The rest, including moves down to a pass, must stay above the part.
        if (p.z >= kClearance - 1e-9) continue;
        EXPECT_GE(p.z, brute.BruteDrop(*rig.Context()->tool, p.x, p.y) - kTol) << p.x << " " << p.y;
      }
    }
  }
  for (const size_t count : passCounts) EXPECT_EQ(count, kLevels.size());
}

// The flats filter drops a flat level's contours that do not run along a
// flat (here a level flagged flat halfway up the sphere) unless the
// variable starts with '1'; it is read at every call.
TEST(TahScanFinishBySBuffTest, FlatsFilterFollowsTheVariable) {
  ScanRig rig(Hemisphere(), BallSpec(2 * kToolRadius), kTol);
  struct Case {
    const char* value;
    size_t passes;
  };
  // The value "10" shows that only the first character counts, and the null entry stands for the
  // variable being unset. Two passes also show that dropping the flagged level does not stop the
  // level at 2 from being cut; otherwise one pass would remain.
  for (const Case& c : std::vector<Case>{{"1", 3}, {"10", 3}, {"0", 2}, {"x", 2}, {nullptr, 2}}) {
    SCOPED_TRACE(c.value == nullptr ? "unset" : c.value);
    ScopedEnv env("ZELBRIK_SKIP_FLATS_FILTER", c.value);
    LevelHolder levels({8, 5, 2}, 5);
    FinishRun run = Finish(&rig, 0, &levels);
    ASSERT_EQ(run.status, 0);
    EXPECT_EQ(CutPasses(run.toolpath.get()).size(), c.passes);
  }
}

// A level without contours after levels with contours ends the level loop:
// the later levels' raw slices are freed, not cut.
TEST(TahScanFinishBySBuffTest, LevelsAfterAnEmptyOneAreDropped) {
  ScanRig rig(Hemisphere(), BallSpec(2 * kToolRadius), kTol);
  for (const int32_t regionTree : {0, 1}) {
    SCOPED_TRACE(regionTree);
    // The height 40 is above the sphere's top at 10, so that level has no contour. The level at 2
    // would give a pass if the loop went on.
    LevelHolder levels({8, 40, 2});
    FinishRun run = Finish(&rig, regionTree, &levels);
    ASSERT_EQ(run.status, 0);
    const std::vector<std::vector<POINT3_t>> passes = CutPasses(run.toolpath.get());
    ASSERT_EQ(passes.size(), 1u);
    EXPECT_EQ(passes[0].front().z, 8.0);
  }
}

// Bad input, no pass and cancel.
TEST(TahScanFinishBySBuffTest, BadInputNoPassAndCancel) {
  ScanRig rig(Hemisphere(), BallSpec(2 * kToolRadius), kTol);
  MACHCTX_t* context = rig.Context();
  const std::vector<MESH_t*> before = MeshesOf(context->part);
  CUTPARAMS_t params{};
  ENGRETPARAMS_t engage{};
  SBuffHolder sbuff;
  ToolpathPtr toolpath = NewToolpath();
  LevelHolder levels({5});
  // Only this copy loses its tool; the rig's context keeps its own for the calls that follow.
  MACHCTX_t toolless = *context;
  toolless.tool = nullptr;
  EXPECT_EQ(TahScanFinishBySBuff(nullptr, 0, &params, &engage, kClearance, 1, &toolless, kCell, sbuff.get(), nullptr,
                                 nullptr, levels.list, toolpath.get()),
            -9);
  EXPECT_EQ(TahScanFinishBySBuff(nullptr, 0, &params, &engage, kClearance, 1, context, kCell, nullptr, nullptr,
                                 nullptr, levels.list, toolpath.get()),
            -9);
  EXPECT_EQ(TahScanFinishBySBuff(nullptr, 0, &params, &engage, kClearance, 1, context, kCell, sbuff.get(), nullptr,
                                 nullptr, nullptr, toolpath.get()),
            -2);
  EXPECT_EQ(TahScanFinishByGBuffer(nullptr, 0, &params, &engage, kClearance, 1, &toolless, kCell, nullptr,
                                   levels.list, toolpath.get()),
            -9);
  EXPECT_EQ(TahScanFinishByGBuffer(nullptr, 0, &params, &engage, kClearance, 1, context, kCell, nullptr, nullptr,
                                   toolpath.get()),
            -2);
  for (const Variant variant : {Variant::kSBuffer, Variant::kGBuffer}) {
    for (const int32_t regionTree : {0, 1}) {
      LevelHolder above({40});
      // A lone level above the part gives no pass at all, which is an error status, unlike an
      // empty level that follows a cut one.
      EXPECT_EQ(Finish(&rig, regionTree, &above, nullptr, variant).status, -52);
      FakeProgressMonitor cancel(1);
      LevelHolder cancelled(kLevels);
      EXPECT_EQ(Finish(&rig, regionTree, &cancelled, &cancel, variant).status, -20);
      // Runs that end early must also leave the part with its original meshes.
      EXPECT_EQ(MeshesOf(context->part), before);
    }
  }
  EXPECT_EQ(MeshesOf(context->part), before);
}

// Posted: the operation with its tool and the finishing toolpath (arc leads
// in and out on every pass) through its CL text into NC code: no error, the
// arcs as G02/G03, every level's Z, no "nan".
TEST(TahScanFinishBySBuffTest, PostsThroughTheClText) {
  ScanRig rig(Hemisphere(), BallSpec(2 * kToolRadius), kTol);
  const double origin[3] = {0, 0, 0};
  const double axes[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  ToolPtr mill = MakeMillTool({.diameter = 2 * kToolRadius, .fluteLength = 15, .overallLength = 40, .number = 2});
  MopPtr op = MakeOperation(102, u"ZFINISH", true, false);
  op->tool = mill.get();
  op->feeds->cutFeed = 800;
  op->feeds->spindleSpeed = 6000;
  CLS_t* out = nullptr;
  ASSERT_EQ(ClsBuildPrologue(1, u"ZFINISH", u"T2", mill.get(), origin, axes, &out), 0);
  // The operation and the finishing call share this toolpath, so the passes written below land
  // after the prologue and are seen through the operation.
  op->toolpath = out;
  CUTPARAMS_t params{};
  params.regionTreeOn = 1;
  ENGRETPARAMS_t engage{};
  engage.engageType = 5;
  engage.engageArcRadius = 2;
  engage.retractType = 5;
  engage.retractArcRadius = 2;
  engage.leadsOnEveryPass = 1;
  engage.retractBetweenPasses = 1;
  SBuffHolder sbuff;
  LevelHolder levels({8, 6, 4, 2});
  ASSERT_EQ(TahScanFinishBySBuff(nullptr, 0, &params, &engage, kClearance, 2.0, rig.Context(), kCell, sbuff.get(),
                                 nullptr, nullptr, levels.list, out),
            0);
  PostPlainEnvironment environment;
  ScratchDir dir;
  FILE* file = UStrFOpen(dir.WideFile("op.cl").c_str(), u"w");
  ASSERT_NE(file, nullptr);
  // EXPECT rather than ASSERT, so that a failure still reaches the fclose below.
  EXPECT_EQ(ClsWriteOperationCl(1, 1, 0, 0, nullptr, 0, 0, 0, nullptr, nullptr, op.get(), nullptr, file), 0);
  // Closing flushes the buffered text to disk; the post opens the file by its path and would
  // otherwise read it incomplete.
  std::fclose(file);
  PostHostJob job;
  const std::string definition = PostDataFile("e2e/ngc.spm");
  job.definition = std::u16string(definition.begin(), definition.end());
  job.clFiles = {dir.WideFile("op.cl")};
  job.nc = dir.WideFile("op.nc");
  PostHostResult result;
  ASSERT_EQ(PostHostRun(job, &result), 0);
  EXPECT_EQ(result.finished, 0);
  const std::string nc = ReadBytes(dir.File("op.nc"));
  EXPECT_EQ(nc.find("nan"), std::string::npos);
  EXPECT_EQ(nc.find("NAN"), std::string::npos);
  EXPECT_TRUE(nc.find("G02") != std::string::npos || nc.find("G03") != std::string::npos);
  // The dot ends the whole-number part, so a clearance move written as Z25. cannot pass for the
  // level Z2.
  for (const char* z : {"Z8.", "Z6.", "Z4.", "Z2."}) EXPECT_NE(nc.find(z), std::string::npos) << z;
}

// With the flat-pocketing flag the floor of a square pocket is cleared by
// offset passes lying on it, inside the wall contour; without it the floor
// level has its contour alone.
TEST(TahScanFinishBySBuffTest, FlatPocketingClearsThePocketFloor) {
  constexpr double kHalf = 15;
  ScanRig rig({PocketTriangles(kHalf, 25, 10)}, BallSpec(2 * kToolRadius), kTol);
  // The ball's centre stops one tool radius from the wall, at 15 - 3 = 12. The further 1 puts the
  // limit at 11, so wall contour points, even a grid cell off, are not counted as clearing passes.
  const double inner = kHalf - kToolRadius - 1;
  for (const Variant variant : {Variant::kSBuffer, Variant::kGBuffer}) {
    for (const int32_t pocketing : {0, 1}) {
      SCOPED_TRACE(pocketing);
      SCOPED_TRACE(variant == Variant::kSBuffer ? "s-buffer" : "g-buffer");
      // Finish() has no argument for the pocketing flag, so the parameters and both calls are set
      // up here.
      CUTPARAMS_t params{};
      params.regionTreeOn = 1;
      params.flatPocketingOn = pocketing;
      ENGRETPARAMS_t engage{};
      SBuffHolder sbuff;
      LevelHolder levels({8, 5, TAH_LEVEL_LIFT}, TAH_LEVEL_LIFT);
      ToolpathPtr toolpath = NewToolpath();
      const int32_t status =
          variant == Variant::kGBuffer
              ? TahScanFinishByGBuffer(nullptr, 0, &params, &engage, kClearance, 3.0, rig.Context(), kCell, nullptr,
                                       levels.list, toolpath.get())
              : TahScanFinishBySBuff(nullptr, 0, &params, &engage, kClearance, 3.0, rig.Context(), kCell,
                                     sbuff.get(), nullptr, nullptr, levels.list, toolpath.get());
      ASSERT_EQ(status, 0);
      int32_t onFloorInside = 0;
      for (const std::vector<POINT3_t>& pass : CutPasses(toolpath.get())) {
        for (const POINT3_t& p : pass) {
          // The larger of |x| and |y| measures distance from the centre in a square pocket, so one
          // limit serves all four walls.
          if (std::fabs(p.z) <= kTol && std::max(std::fabs(p.x), std::fabs(p.y)) < inner) ++onFloorInside;
        }
      }
      if (pocketing != 0) {
        EXPECT_GT(onFloorInside, 0);
      } else {
        EXPECT_EQ(onFloorInside, 0);
      }
    }
  }
}

// The chain writer follows the chain downwards: a node above its child is
// written before it, and a child standing higher is written first.
TEST(TahWriteFinishTreeTest, ParentsFirstDownTheChain) {
  const ENGRETPARAMS_t params{};
  struct Case {
    const char* name;
    double nodeZ, childZ;
    std::vector<double> heights;
  };
  // Both cases expect 5 before 0 although parent and child swap heights, so neither a fixed
  // parent-first nor a fixed child-first order would pass.
  const std::vector<Case> cases = {{"child below", 5, 0, {5, 0}}, {"child above", 0, 5, {5, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRACENEST_t* node = nullptr;
    // The first point is repeated at the end to close the triangle. The child's triangle below
    // lies inside this one in XY.
    ASSERT_EQ(TraceNestCreate(TraceFromPoints({{0, 0, c.nodeZ}, {10, 0, c.nodeZ}, {10, 10, c.nodeZ},
                                               {0, 0, c.nodeZ}}),
                              &node),
              0);
    TRACENEST_t* child = nullptr;
    ASSERT_EQ(TraceNestCreate(TraceFromPoints({{2, 1, c.childZ}, {8, 1, c.childZ}, {8, 7, c.childZ},
                                                {2, 1, c.childZ}}),
                              &child),
              0);
    BsListAppend(child, &node->children);
    ToolpathPtr toolpath = NewToolpath();
    ASSERT_EQ(TahWriteFinishTree(kTol, &params, kClearance, nullptr, nullptr, node, toolpath.get()), 0);
    std::vector<double> heights;
    // The heights stay in written order, unlike in the hemisphere test, because the order is what
    // is being checked.
    for (const std::vector<POINT3_t>& pass : CutPasses(toolpath.get())) heights.push_back(pass.front().z);
    EXPECT_EQ(heights, c.heights);
    TraceNestListFree(&node);
  }
}
