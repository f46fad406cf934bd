/*
 * Runs the horizontal finishing, horizontal hill, contour hill and contour flat drivers on small
 * meshed parts and measures the toolpaths they fill. The fixtures own the stock, the parameter
 * blocks and a machining context; a test changes a few settings, calls a driver on a fresh
 * toolpath and reads the GOTO records back. Their heights are held against a brute-force drop of
 * the same tool on the same meshes, so a point more than kTol below it counts as a gouge. Side
 * effects matter too: the part must hold the same mesh pointers after success, refusal or
 * cancellation.
 */
#include "path3axiszlevel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "alloc.h"
#include "cls.h"
#include "clsprologue.h"
#include "clsquery.h"
#include "clsmotion.h"
#include "clsstats.h"
#include "dropsurface_fixture.h"
#include "error.h"
#include "geom.h"
#include "geombuild.h"
#include "progress_monitor_fixture.h"
#include "proj_fixture.h"
#include "sbuff.h"
#include "stock.h"
#include "zlevel_fixture.h"

namespace {

// Serves both as the cutting tolerance handed to the drivers and as the slack in the gouge checks,
// so loosening it weakens the tests as well as the paths.
constexpr double kTol = 0.01;
constexpr double kSphere = 10;
constexpr double kPlate = 16;
constexpr double kFlatLift = 9.999999999999999e-06;  // flat levels lie this far above the flat

// Builds a toolpath that already carries its prologue, with the origin at zero and identity axes,
// so GOTO points can be compared with part coordinates directly. The returned holder owns it.
// EXPECT is used here because gtest's ASSERT macros only compile in functions returning void.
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

// Walks the record ring once and returns the GOTO points in order. A GOTO carries no motion kind
// itself: it takes the kind of the last colour record before it, so the colour has to be carried
// along as state during the walk.
std::vector<Goto> Gotos(const CLS_t* toolpath) {
  std::vector<Goto> out;
  // Stands for "no colour seen yet"; a GOTO ahead of the first colour record is classified with
  // this code.
  int32_t code = -1;
  const CLSToolOp_t* record = toolpath->records;
  // An empty ring is a null pointer, and the do-while below reads the record before testing it.
  if (record == nullptr) return out;
  do {
    if (record->type == CLS_COLOR) code = ClsRecordColorCode(record);
    if (record->type == CLS_GOTO) {
      out.push_back({*static_cast<const POINT3_t*>(record->payload),
                     ClsIsCuttingKind(ClsColorToMotionKind(code)) == 1});
    }
    record = BsListNext(record);
  } while (record != toolpath->records);
  return out;
}

// Collects the mesh pointers of the part in ring order. Comparing two such lists shows a mesh that
// was added, removed, replaced or moved in the ring; it compares addresses, not the triangles
// behind them.
std::vector<const void*> MeshesOf(const GEOM_t* part) {
  std::vector<const void*> meshes;
  if (part->meshes == nullptr || part->meshes->first == nullptr) return meshes;
  const RINGNODE_t* node = part->meshes->first;
  do {
    // The node's data is the address of a slot holding the mesh pointer, hence the extra
    // dereference.
    meshes.push_back(*static_cast<void* const*>(node->data));
    node = BsListNext(node);
  } while (node != part->meshes->first);
  return meshes;
}

class HorizontalFinishing : public ::testing::Test {
 protected:
  // Describes a step-down of 2 through a stock 12 high, with flat levels on. The engage and
  // retract types 2 and 3 are marker values too: tests read them back after a run to see that the
  // caller's block is as it was.
  void SetUp() override {
    cut_.insideTolerance = kTol;
    cut_.outsideTolerance = kTol;
    cut_.stepType = 1;
    cut_.stepDistance = 1.5;
    cut_.stepdownType = 1;
    cut_.stepdownDistance = 2;
    cut_.flatLevelsOn = 1;
    clearance_.mode = 1;
    clearance_.partOffset = 2.0;
    engageRetract_.engageType = 2;
    engageRetract_.retractType = 3;
    stock_.type = STOCK_BOX;
    stock_.box = {-kPlate, -kPlate, 0.0, kPlate, kPlate, 12.0};
    const POINT3_t none{0, 0, 0};
    ASSERT_EQ(GeomCreateBoxStock(&stock_.box, &none, OwnedOut(stockShape_)), 0);
    // The stock only borrows the shape; stockShape_ keeps ownership and has to live as long as
    // stock_ is used.
    stock_.shape = stockShape_.get();
  }
  // gtest calls this even when an ASSERT in SetUp failed, so the buffer is released on that path
  // as well.
  void TearDown() override { (void)SBuffFree(&sbuff_); }

  int32_t Run(CProgressMonitor* monitor, CLS_t* toolpath) {
    return Path3AxisHorizontalFinish(monitor, &stock_, 0, rig_.Context(), 0.5, sbuff_, &cut_, &engageRetract_,
                                     &clearance_, nullptr, toolpath);
  }

  // Declaration order matters: rig_ and reference_ are constructed from meshes_, so meshes_ has to
  // come first.
  std::vector<std::vector<Triangle>> meshes_ = HemisphereOnPlate(kSphere, 32, 8, kPlate);
  ScanRig rig_{meshes_, BallSpec(6), kTol};
  DropPart reference_{meshes_};
  SBUFF_t* sbuff_ = static_cast<SBUFF_t*>(AllocZeroed(1, sizeof(SBUFF_t)));
  CUTPARAMS_t cut_{};
  ENGRETPARAMS_t engageRetract_{};
  CLEARANCEPARAMS_t clearance_{};
  STOCK_t stock_{};
  GeomPtr stockShape_;
};

TEST_F(HorizontalFinishing, CutsAtEveryStepDownAndAtThePlate) {
  const std::vector<const void*> before = MeshesOf(rig_.Context()->part);
  ToolpathPtr toolpath = FramedToolpath();
  ASSERT_EQ(Run(nullptr, toolpath.get()), 0);
  EXPECT_EQ(MeshesOf(rig_.Context()->part), before);
  EXPECT_EQ(engageRetract_.engageType, 2);
  EXPECT_EQ(engageRetract_.retractType, 3);

  const std::vector<Goto> gotos = Gotos(toolpath.get());
  ASSERT_FALSE(gotos.empty());
  const MILLTOOL_t& tool = *rig_.Context()->tool;
  std::vector<double> heights;
  for (const Goto& g : gotos) {
    // Rapid, engage and retract points are checked as well as cutting ones, since a gouge on a
    // linking move is just as wrong.
    EXPECT_GE(g.point.z, reference_.BruteDrop(tool, g.point.x, g.point.y) - kTol)
        << g.point.x << " " << g.point.y << " " << g.point.z;
    if (g.cutting) heights.push_back(g.point.z);
  }
  // Levels 2 apart below the stock top at 12 include 8, 6, 4 and 2, and the plate at 0 is cut at
  // the flat level. The match of 1e-6 is finer than the flat lift of about 1e-5, so a pass at
  // exactly 0 would not count as found.
  for (double z : {8.0, 6.0, 4.0, 2.0, kFlatLift}) {
    const bool found =
        std::any_of(heights.begin(), heights.end(), [z](double h) { return std::fabs(h - z) < 1e-6; });
    EXPECT_TRUE(found) << z;
  }
}

// A refused setting has to leave nothing behind: no motion records, the same meshes in the part
// and the caller's engage type intact. The fields set in the loop are overwritten for each case,
// so one row does not leak into the next.
TEST_F(HorizontalFinishing, BadSettings) {
  struct Case {
    int32_t type;
    double distance;
    int32_t count;
    int32_t flats;
    double upper;
    int32_t expected;
  };
  const std::vector<Case> cases = {
      {1, 1e-300, 0, 1, 0, ERR_BAD_ARGUMENT},  // a level count far beyond any level builder
      {1, 0, 0, 1, 0, ERR_BAD_ARGUMENT},
      {7, 1, 0, 1, 0, ERR_BAD_ARGUMENT},
      {0, 0, -2, 1, 0, ERR_BAD_ARGUMENT},
      {0, 0, 0, 0, 0, ERR_BAD_ARGUMENT},       // no levels at all
      {1, 2, 0, 1, -5, ERR_Z_RANGE},           // top below the bottom
  };
  const std::vector<const void*> before = MeshesOf(rig_.Context()->part);
  for (size_t k = 0; k < cases.size(); ++k) {
    cut_.stepdownType = cases[k].type;
    cut_.stepdownDistance = cases[k].distance;
    cut_.stepdownCount = cases[k].count;
    cut_.flatLevelsOn = cases[k].flats;
    // An upper value of 0 in the table means "no upper limit"; only the last row, with -5,
    // switches the limit on, below the stock bottom at 0.
    cut_.upperZOn = cases[k].upper != 0 ? 1 : 0;
    cut_.upperZ = cases[k].upper;
    ToolpathPtr toolpath = FramedToolpath();
    EXPECT_EQ(Run(nullptr, toolpath.get()), cases[k].expected) << k;
    EXPECT_EQ(ClsCountMotionRecords(toolpath.get()), 0) << k;
    EXPECT_EQ(MeshesOf(rig_.Context()->part), before) << k;
    EXPECT_EQ(engageRetract_.engageType, 2) << k;
  }
  // The settings of the last row are still in force and alone would give ERR_Z_RANGE. Expecting
  // ERR_BAD_ARGUMENT therefore also fixes that the null buffer is reported ahead of the Z range.
  ToolpathPtr toolpath = FramedToolpath();
  EXPECT_EQ(Path3AxisHorizontalFinish(nullptr, &stock_, 0, rig_.Context(), 0.5, nullptr, &cut_, &engageRetract_,
                                      &clearance_, nullptr, toolpath.get()),
            ERR_BAD_ARGUMENT);
}

TEST_F(HorizontalFinishing, CancelAtEveryPollLeavesNothing) {
  const std::vector<const void*> before = MeshesOf(rig_.Context()->part);
  // Steps of 4 instead of 2 mean fewer levels, which keeps the repeated runs short.
  cut_.stepdownDistance = 4;
  FakeProgressMonitor counting;
  {
    ToolpathPtr toolpath = FramedToolpath();
    ASSERT_EQ(Run(&counting, toolpath.get()), 0);
  }
  const int32_t polls = counting.CancelQueries();
  // With at least 4 polls, polls / 4 is at least 1, so the list below holds valid poll numbers.
  // For 40 polls it would be 1, 2, 10, 20, 39 and 40.
  ASSERT_GT(polls, 3);
  // The first, early, middle and last polls: a run for every poll takes a
  // minute under the sanitizers.
  for (int32_t from : {1, 2, polls / 4, polls / 2, polls - 1, polls}) {
    FakeProgressMonitor monitor(from);
    ToolpathPtr toolpath = FramedToolpath();
    EXPECT_EQ(Run(&monitor, toolpath.get()), ERR_CANCELLED) << from;
    EXPECT_EQ(ClsCountMotionRecords(toolpath.get()), 0) << from;
    EXPECT_EQ(MeshesOf(rig_.Context()->part), before) << from;
    EXPECT_EQ(engageRetract_.engageType, 2) << from;
    EXPECT_EQ(engageRetract_.retractType, 3) << from;
  }
}

}  // namespace

namespace {

// Degrees go in and radians come out, limited to 1 and 89 degrees: 45 gives 0.7854, while 0 and -5
// both give the radians of 1 degree and 95 those of 89. The limits keep the tangent of the angle
// finite and above zero.
TEST(Path3AxisSlopeAngle, ClampedToOneAndEightyNineDegrees) {
  const double degree = 0.017453292519943295;
  const std::vector<std::pair<double, double>> cases = {{0, 1}, {-5, 1}, {45, 45}, {89, 89}, {90, 89}, {95, 89}};
  for (const auto& [given, used] : cases) EXPECT_DOUBLE_EQ(Path3AxisSlopeAngle(given), used * degree) << given;
}

TEST_F(HorizontalFinishing, HillsCutOnlyTheShallowGround) {
  cut_.hillSlopeAngle = 45;
  const std::vector<const void*> before = MeshesOf(rig_.Context()->part);
  ToolpathPtr toolpath = FramedToolpath();
  MACHCTX_t* context = rig_.Context();
  ASSERT_EQ(Path3AxisHorizontalFinishHill(nullptr, &stock_, &context, 0.5, sbuff_, nullptr, &cut_, &engageRetract_,
                                          &clearance_, nullptr, toolpath.get()),
            0);
  // Without a second tool the driver must leave the caller's context pointer alone.
  EXPECT_EQ(context, rig_.Context());
  // The driver writes to the caller's cut parameters: this flag was zero before the call.
  EXPECT_EQ(cut_.regionTreeOn, 1);
  EXPECT_EQ(MeshesOf(rig_.Context()->part), before);
  EXPECT_EQ(engageRetract_.engageType, 2);
  const MILLTOOL_t& tool = *rig_.Context()->tool;
  // The ball of radius 3 meets the 45-degree slope at (R + r) / sqrt 2 and
  // leaves the dome at sqrt((R + r)^2 - r^2).
  const double limit = (kSphere + 3) / std::sqrt(2.0), foot = std::sqrt(13.0 * 13.0 - 9.0);
  int32_t cuts = 0;
  for (const Goto& g : Gotos(toolpath.get())) {
    EXPECT_GE(g.point.z, reference_.BruteDrop(tool, g.point.x, g.point.y) - kTol);
    if (!g.cutting) continue;
    ++cuts;
    const double r = std::hypot(g.point.x, g.point.y);
    // With a margin of 1 on both sides, cutting points are forbidden for radii between 10.19 and
    // 11.65: the steep flank. Smaller radii are the cap, larger ones the plate.
    EXPECT_FALSE(r > limit + 1 && r < foot - 1) << g.point.x << " " << g.point.y << " " << g.point.z;
  }
  // Without a cutting move the band check above would pass on an empty path.
  EXPECT_GT(cuts, 0);
}

}  // namespace

#include "path3axiscontour.h"

namespace {

// A square boss: walls facing X at x = +-6, facing Y at y = +-6.
class ContourHill : public ::testing::Test {
 protected:
  void SetUp() override {
    cut_.insideTolerance = kTol;
    cut_.outsideTolerance = kTol;
    cut_.stepType = 1;
    cut_.stepDistance = 1;
    cut_.hillSlopeAngle = 45;
    clearance_.mode = 1;
    clearance_.partOffset = 2.0;
    stock_.type = STOCK_BOX;
    stock_.box = {-kPlate, -kPlate, 0.0, kPlate, kPlate, 8.0};
    const POINT3_t none{0, 0, 0};
    ASSERT_EQ(GeomCreateBoxStock(&stock_.box, &none, OwnedOut(stockShape_)), 0);
    stock_.shape = stockShape_.get();
  }
  void TearDown() override { (void)SBuffFree(&sbuff_); }
  // Works on a local copy of the context pointer and checks that it comes back unchanged, as it
  // must with a null second tool. The result is returned rather than asserted, since some callers
  // expect an error.
  int32_t Run(CProgressMonitor* monitor, CLS_t* toolpath) {
    MACHCTX_t* context = rig_.Context();
    const int32_t result = Path3AxisContourHill(monitor, &stock_, 0.5, sbuff_, nullptr, &cut_, &engageRetract_,
                                                &clearance_, nullptr, &context, toolpath);
    EXPECT_EQ(context, rig_.Context());
    return result;
  }

  std::vector<std::vector<Triangle>> meshes_{BossTriangles(6, kPlate, 6)};
  ScanRig rig_{meshes_, BallSpec(4), kTol};
  DropPart reference_{meshes_};
  SBUFF_t* sbuff_ = static_cast<SBUFF_t*>(AllocZeroed(1, sizeof(SBUFF_t)));
  CUTPARAMS_t cut_{};
  ENGRETPARAMS_t engageRetract_{};
  CLEARANCEPARAMS_t clearance_{};
  STOCK_t stock_{};
  GeomPtr stockShape_;
};

TEST_F(ContourHill, PartKeepsItsMeshesAndNoMoveGouges) {
  const std::vector<const void*> before = MeshesOf(rig_.Context()->part);
  // Copied by value before the runs, so a change the driver makes to the part's own box shows up
  // in the comparison.
  const BOX_t box = rig_.Context()->part->box;
  for (int32_t wallMode : {0, 1, 2}) {
    cut_.wallDirectionMode = wallMode;
    ToolpathPtr toolpath = FramedToolpath();
    const int32_t result = Run(nullptr, toolpath.get());
    EXPECT_EQ(result, 0) << wallMode;
    EXPECT_GT(ClsCountMotionRecords(toolpath.get()), 0) << wallMode;
    EXPECT_EQ(MeshesOf(rig_.Context()->part), before) << wallMode;
    EXPECT_DOUBLE_EQ(rig_.Context()->part->box.minZ, box.minZ) << wallMode;
    const MILLTOOL_t& tool = *rig_.Context()->tool;
    for (const Goto& g : Gotos(toolpath.get())) {
      EXPECT_GE(g.point.z, reference_.BruteDrop(tool, g.point.x, g.point.y) - kTol) << wallMode;
    }
  }
}

TEST_F(ContourHill, TopBelowBottomAndCancels) {
  const std::vector<const void*> before = MeshesOf(rig_.Context()->part);
  // Both limits are switched on with the top at 1 and the bottom at 2, an empty range that has to
  // be reported before a path is made.
  cut_.upperZOn = 1;
  cut_.upperZ = 1;
  cut_.lowerZOn = 1;
  cut_.lowerZ = 2;
  {
    ToolpathPtr toolpath = FramedToolpath();
    EXPECT_EQ(Run(nullptr, toolpath.get()), ERR_Z_RANGE);
  }
  cut_.upperZOn = cut_.lowerZOn = 0;
  cut_.wallDirectionMode = 2;
  for (int32_t from : {1, 2, 3, 4, 6, 10}) {
    FakeProgressMonitor monitor(from);
    ToolpathPtr toolpath = FramedToolpath();
    const int32_t result = Run(&monitor, toolpath.get());
    EXPECT_EQ(MeshesOf(rig_.Context()->part), before) << from;
    // A run that needs fewer polls than the number given finishes normally, and larger numbers
    // would do the same, so the loop ends there. The mesh check stands ahead of this exit because
    // it holds for both outcomes.
    if (result == 0) break;
    EXPECT_EQ(result, ERR_CANCELLED) << from;
    EXPECT_EQ(ClsCountMotionRecords(toolpath.get()), 0) << from;
  }
}

}  // namespace

namespace {

// The steep boundaries, nested, bound the ground on their left: the cap
// and the plate, never the flank between.
TEST_F(HorizontalFinishing, ContourFlatCutsTheAreasTheSteepBoundariesBound) {
  // Sets the slope that divides steep ground from flat for this driver; the hill driver reads
  // hillSlopeAngle instead.
  cut_.flatSlopeAngle = 45;
  cut_.stepDistance = 1;
  const std::vector<const void*> before = MeshesOf(rig_.Context()->part);
  for (int32_t pattern : {0, 1}) {
    cut_.patternKind = pattern;
    ToolpathPtr toolpath = FramedToolpath();
    MACHCTX_t* context = rig_.Context();
    ASSERT_EQ(Path3AxisContourFinishFlat(nullptr, &stock_, 0.5, sbuff_, nullptr, &cut_, &engageRetract_, &clearance_,
                                         nullptr, &context, toolpath.get()),
              0)
        << pattern;
    EXPECT_EQ(MeshesOf(rig_.Context()->part), before);
    const MILLTOOL_t& tool = *rig_.Context()->tool;
    const double limit = (kSphere + 3) / std::sqrt(2.0), foot = std::sqrt(13.0 * 13.0 - 9.0);
    int32_t cuts = 0;
    for (const Goto& g : Gotos(toolpath.get())) {
      EXPECT_GE(g.point.z, reference_.BruteDrop(tool, g.point.x, g.point.y) - kTol);
      if (!g.cutting) continue;
      ++cuts;
      const double r = std::hypot(g.point.x, g.point.y);
      // The same forbidden band as for the hill driver, radii from 10.19 to 11.65, since part and
      // tool are the same.
      EXPECT_FALSE(r > limit + 1 && r < foot - 1) << pattern << ": " << g.point.x << " " << g.point.y;
    }
    EXPECT_GT(cuts, 0) << pattern;
  }
  cut_.patternKind = 2;  // no passes: the link step finds nothing to link
  ToolpathPtr toolpath = FramedToolpath();
  MACHCTX_t* context = rig_.Context();
  EXPECT_LT(Path3AxisContourFinishFlat(nullptr, &stock_, 0.5, sbuff_, nullptr, &cut_, &engageRetract_, &clearance_,
                                       nullptr, &context, toolpath.get()),
            0);
  EXPECT_EQ(ClsCountMotionRecords(toolpath.get()), 0);
}

}  // namespace

#include "stl_fixture.h"

namespace {

// A context of its own over the part read back from a binary STL file: with
// a second tool the drivers free the caller's context and leave one for
// that tool in its place, which this holder then frees.
class SwappableContext {
 public:
  // Joins the meshes into one facet list, because the part is read back from a single STL file. A
  // failed context creation leaves context_ null, which the caller asserts on.
  explicit SwappableContext(const std::vector<std::vector<Triangle>>& meshes) {
    std::vector<StlFacet> facets;
    for (const auto& mesh : meshes) facets.insert(facets.end(), mesh.begin(), mesh.end());
    part_.reset(StlPartReadBack(facets));
    MillHolder tool(BallSpec(6));
    // The context keeps the tool pointer, so the holder's own pointer is cleared afterwards;
    // otherwise the tool would be freed twice.
    EXPECT_EQ(ProjMachCtxCreate(nullptr, MACHCTX_THREE_AXIS, kTol, kTol, 0, tool.get(), part_.get(), &context_), 0);
    *tool.address() = nullptr;  // the context owns the tool now
  }
  ~SwappableContext() { ProjMachCtxFree(&context_); }
  SwappableContext(const SwappableContext&) = delete;
  SwappableContext& operator=(const SwappableContext&) = delete;
  // Hands out the address of the pointer, not the pointer, so that a driver can store a new
  // context there and the destructor frees whichever one is current.
  MACHCTX_t** Address() { return &context_; }
  GEOM_t* Part() const { return part_.get(); }

 private:
  GeomPtr part_;  // freed after the context
  MACHCTX_t* context_ = nullptr;
};

using SecondToolDriver = int32_t (*)(CProgressMonitor*, STOCK_t*, MACHCTX_t**, SBUFF_t*, const MILLTOOL_t*,
                                     CUTPARAMS_t*, ENGRETPARAMS_t*, CLEARANCEPARAMS_t*, CLS_t*);

// The three drivers behind one signature, the maximum cell 0.5.
int32_t RunHill(CProgressMonitor* monitor, STOCK_t* stock, MACHCTX_t** context, SBUFF_t* sbuff,
                const MILLTOOL_t* second, CUTPARAMS_t* cut, ENGRETPARAMS_t* engage, CLEARANCEPARAMS_t* clearance,
                CLS_t* toolpath) {
  // The context comes third here but near the end in the contour drivers; these wrappers hide that
  // difference so one loop can call the three.
  return Path3AxisHorizontalFinishHill(monitor, stock, context, 0.5, sbuff, second, cut, engage, clearance, nullptr,
                                       toolpath);
}
int32_t RunContourFlat(CProgressMonitor* monitor, STOCK_t* stock, MACHCTX_t** context, SBUFF_t* sbuff,
                       const MILLTOOL_t* second, CUTPARAMS_t* cut, ENGRETPARAMS_t* engage,
                       CLEARANCEPARAMS_t* clearance, CLS_t* toolpath) {
  return Path3AxisContourFinishFlat(monitor, stock, 0.5, sbuff, second, cut, engage, clearance, nullptr, context,
                                    toolpath);
}
int32_t RunContourHill(CProgressMonitor* monitor, STOCK_t* stock, MACHCTX_t** context, SBUFF_t* sbuff,
                       const MILLTOOL_t* second, CUTPARAMS_t* cut, ENGRETPARAMS_t* engage,
                       CLEARANCEPARAMS_t* clearance, CLS_t* toolpath) {
  return Path3AxisContourHill(monitor, stock, 0.5, sbuff, second, cut, engage, clearance, nullptr, context, toolpath);
}

// The areas are found with the first tool, the passes cut with the second:
// the caller's pointer holds a context of the second tool (the old one is
// freed: the sanitizers catch a driver that reads it through a copy), no
// move gouges with the second tool, the cutting moves touch the part as
// that tool does and some lie below where the first tool would stand.
TEST_F(HorizontalFinishing, SecondToolCutsThroughTheNewContext) {
  // The settings of the three drivers are set together, because one parameter block serves the
  // whole loop.
  cut_.hillSlopeAngle = 45;
  cut_.flatSlopeAngle = 45;
  cut_.stepDistance = 1;
  cut_.wallDirectionMode = 2;
  const struct {
    const char* name;
    SecondToolDriver run;
    std::vector<std::vector<Triangle>> meshes;
  } drivers[] = {{"horizontal hill", RunHill, meshes_},
                 {"contour flat", RunContourFlat, meshes_},
                 {"contour hill", RunContourHill, {BossTriangles(6, kPlate, 6)}}};
  MillHolder second(BallSpec(4));
  for (const auto& driver : drivers) {
    // A context per driver, since the call frees the one it is given; the fixture's rig_ must keep
    // its own and cannot be used here.
    SwappableContext context(driver.meshes);
    ASSERT_NE(*context.Address(), nullptr) << driver.name;
    const std::vector<const void*> before = MeshesOf(context.Part());
    ToolpathPtr toolpath = FramedToolpath();
    ASSERT_EQ(driver.run(nullptr, &stock_, context.Address(), sbuff_, second.get(), &cut_, &engageRetract_,
                         &clearance_, toolpath.get()),
              0)
        << driver.name;
    // Read again after the call: the address held before it may belong to the freed context.
    const MACHCTX_t* swapped = *context.Address();
    ASSERT_NE(swapped, nullptr) << driver.name;
    EXPECT_DOUBLE_EQ(swapped->tool->radius, 2.0) << driver.name;
    EXPECT_EQ(MeshesOf(context.Part()), before) << driver.name;
    EXPECT_EQ(engageRetract_.engageType, 2) << driver.name;

    DropPart reference(driver.meshes);
    MillHolder first(BallSpec(6));
    int32_t cuts = 0, touching = 0, beyondFirst = 0;
    for (const Goto& g : Gotos(toolpath.get())) {
      const double drop = reference.BruteDrop(*swapped->tool, g.point.x, g.point.y);
      EXPECT_GE(g.point.z, drop - kTol) << driver.name << ": " << g.point.x << " " << g.point.y << " " << g.point.z;
      if (!g.cutting) continue;
      ++cuts;
      if (g.point.z < drop + 2 * kTol) ++touching;
      // Near the dome the two balls differ clearly: at radius 12 the ball of radius 2 rests on the
      // plate at 0, while the ball of radius 3 is held up with its tip at 5 - 3 = 2.
      if (g.point.z < reference.BruteDrop(*first, g.point.x, g.point.y) - kTol) ++beyondFirst;
    }
    EXPECT_GT(cuts, 0) << driver.name;
    // More than nine tenths of the cutting points must lie within 0.02 of contact. Integer
    // division rounds the bound down: for 105 cuts it is 94, so 95 are needed.
    EXPECT_GT(touching, cuts * 9 / 10) << driver.name;
    EXPECT_GT(beyondFirst, 0) << driver.name;  // where the first tool stays above
  }
}

}  // namespace
