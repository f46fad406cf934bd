// The pocket drivers on a real part: a 120 x 80 x 25 plate with a 100 x 60
// pocket (corner radius 8) 10 deep around a round island of 20, cut by a
// flat mill of 6 with an allowance of 0.2 in four levels of 2.5, checked on
// the toolpath: no cutting move comes nearer a wall than the tool radius
// plus the allowance (less the tolerance), and the moves of each level sweep
// the level's region less the allowance (Clipper).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "clsmotion.h"
#include "clsoutput.h"
#include "clsprologue.h"
#include "clsread.h"
#include "cls_fixture.h"
#include "error.h"
#include "geom.h"
#include "log.h"
#include "mopmachfeature.h"
#include "mopmachfeatures.h"
#include "mtool_fixture.h"
#include "nc_program.h"
#include "operation_fixture.h"
#include "pass_level_fixture.h"
#include "path2axis.h"
#include "path2axispocket.h"
#include "post_fixture.h"
#include "post_host.h"
#include "progress_monitor_fixture.h"
#include "proj.h"
#include "scratch_dir.h"
#include "tavoid.h"
#include "toolpath_walk_fixture.h"
#include "trace_fixture.h"
#include "tracebuild.h"
#include "tracestartpt.h"
#include "ustr.h"

namespace {

using passlevel::Polygon;

constexpr double kTol = 0.01;
constexpr double kAllowance = 0.2;
constexpr double kRadius = 3.0;
constexpr double kTop = 25.0;
constexpr double kFloor = 15.0;
// 60 percent of the mill's diameter of 6, which is how Params() passes it on.
constexpr double kStepover = 3.6;
const MillSpec kMill{MILL_FLAT, 6.0, 0.0, 20.0, 50.0, 0.0, 20.0};
// Lies inside the pocket, clear of the island and the avoid square. Its height differs from the
// curves', and CheckPocket looks for it in XY only.
constexpr POINT3_t kStart{20, 60, 0};

// The rectangle with rounded corners, counter-clockwise from (x0 + r, y0).
Polygon RoundedRectangle(double x0, double y0, double x1, double y1, double r, int32_t perCorner) {
  Polygon points;
  const double centres[4][2] = {{x1 - r, y0 + r}, {x1 - r, y1 - r}, {x0 + r, y1 - r}, {x0 + r, y0 + r}};
  for (int32_t c = 0; c < 4; ++c) {
    for (int32_t k = 0; k <= perCorner; ++k) {
      const double angle = passlevel::kPi / 2 * (c - 1) + passlevel::kPi / 2 * k / perCorner;
      points.push_back({centres[c][0] + r * std::cos(angle), centres[c][1] + r * std::sin(angle), 0});
    }
  }
  return points;
}

// The corner radius shrinks along with the sides, which makes the result a true parallel offset:
// an inset of 0.2 gives 10.2 to 109.8 in X with corners of 7.8. The inset has to stay below 8.
Polygon Pocket(double inset = 0) {
  return RoundedRectangle(10 + inset, 10 + inset, 110 - inset, 70 - inset, 8 - inset, 12);
}
Polygon Island(double grow = 0) { return passlevel::Circle(60, 40, 10 + grow, 90, false); }
// The avoid region: a square off the island.
Polygon AvoidSquare(double grow = 0) { return passlevel::Rectangle(84 - grow, 50 - grow, 94 + grow, 60 + grow); }

TRACE_t* At(const Polygon& polygon, double z) { return passlevel::ClosedTrace(polygon, z); }

// The pocket and the island as the user draws them: lines and true arcs.
TRACE_t* PocketCurve(double z) {
  // c is how far the middle of a corner arc lies from both sides, 8 x (1 - 0.7071) = 2.34, so the
  // lower right arc passes through (107.66, 12.34).
  const double r = 8, c = r * (1 - std::sqrt(0.5));
  const int32_t arc = TRACEVTX_ARC_INTERIOR;
  return TraceFromPoints({{18, 10, z}, {102, 10, z}, {110 - c, 10 + c, z}, {110, 18, z}, {110, 62, z},
                          {110 - c, 70 - c, z}, {102, 70, z}, {18, 70, z}, {10 + c, 70 - c, z}, {10, 62, z},
                          {10, 18, z}, {10 + c, 10 + c, z}, {18, 10, z}},
                         {0, 0, arc, 0, 0, arc, 0, 0, arc, 0, 0, arc, 0});
}
TRACE_t* IslandCurve(double z) {
  const int32_t arc = TRACEVTX_ARC_INTERIOR;
  // Two half circles, each given by start, middle and end, because three such points can't
  // describe a full circle whose start and end coincide.
  return TraceFromPoints({{70, 40, z}, {60, 50, z}, {50, 40, z}, {60, 30, z}, {70, 40, z}}, {0, arc, 0, arc, 0});
}

// Signed distance of p from an axis-aligned box with rounded corners
// (negative inside).
double BoxDistance(const POINT3_t& p, double x0, double y0, double x1, double y1, double r) {
  // qx and qy tell how far p lies beyond the box shrunk by r. The hypot covers points beyond that
  // core, the min term those within it. For the pocket and p = (14, 40), qx = 46 - 42 = 4 and qy =
  // -22, giving 4 + 0 - 8 = -4: 4 inside the wall.
  const double qx = std::fabs(p.x - (x0 + x1) / 2) - ((x1 - x0) / 2 - r);
  const double qy = std::fabs(p.y - (y0 + y1) / 2) - ((y1 - y0) / 2 - r);
  return std::hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - r;
}

// The XY distance of a tool centre from the nearest wall: the pocket's, the
// island's and, when given, the avoid square's.
double WallDistance(const POINT3_t& p, bool avoid) {
  // The pocket's distance is negated because the tool belongs inside it, whereas it belongs
  // outside the island and the square. A positive result thus means the right side of every wall
  // considered.
  double d = std::min(-BoxDistance(p, 10, 10, 110, 70, 8), std::hypot(p.x - 60, p.y - 40) - 10);
  if (avoid) d = std::min(d, BoxDistance(p, 84, 50, 94, 60, 0));
  return d;
}

CUTPARAMS_t Params(int32_t pattern) {
  CUTPARAMS_t cut{};
  CutParamsSetDefaults(1, &cut);
  cut.insideTolerance = kTol;
  cut.outsideTolerance = kTol;
  cut.stockAllowance = kAllowance;
  cut.patternKind = pattern;
  // Step type 2 goes with the percentage, here 3.6 / 6 x 100 = 60; the case without a step below
  // uses type 1 with a distance instead.
  cut.stepType = 2;
  cut.stepPercent = kStepover / 6.0 * 100.0;
  cut.roughDepth = 10;
  // A depth of 10 in steps of 2.5 gives the four levels that Inputs expects by default. A test
  // that changes this has to change levels too if it calls CheckPocket.
  cut.stepdownDistance = 2.5;
  cut.finishDepth = 0;
  cut.regionFirst = 1;
  cut.cutMethod = 0;
  cut.cutDirection = 0;
  cut.patternCentre = {60, 40, 0};
  return cut;
}

CLEARANCEPARAMS_t Clearance() {
  CLEARANCEPARAMS_t clearance{};
  clearance.mode = 3;
  // 5 above the top of the plate.
  clearance.absoluteZ = 30;
  return clearance;
}

// The cutting moves of the toolpath as polylines per level height.
std::map<double, std::vector<passlevel::Move>> CutsByLevel(const CLS_t* toolpath) {
  std::map<double, std::vector<passlevel::Move>> levels;
  passlevel::Move run{};
  double runZ = 0;
  auto flush = [&]() {
    // A single point sweeps nothing and is dropped, which also discards the samples of a cutting
    // move that changes height all the way. Rounding the key to 0.001 keeps numerical noise from
    // splitting one level into two.
    if (run.points.size() >= 2) levels[std::round(runZ * 1000) / 1000].push_back(run);
    run.points.clear();
  };
  for (const WalkedPoint& walked : WalkSamples(toolpath, 1.0)) {
    const bool cutting = ClsIsCuttingKind(ClsColorToMotionKind(walked.code)) == 1;
    if (!cutting || (!run.points.empty() && std::fabs(walked.point.z - runZ) > 1e-6)) flush();
    if (!cutting) continue;
    if (run.points.empty()) runZ = walked.point.z;
    run.points.push_back(walked.point);
  }
  // A path that ends while cutting has no later point to close its last run.
  flush();
  return levels;
}

struct PocketRun {
  int32_t result = 0;
  ToolpathPtr toolpath;
};

// levels holds the expected heights from the top down and isn't passed to the driver; it must
// agree with the stepdown in cut.
struct Inputs {
  int32_t type = 34;
  CUTPARAMS_t cut;
  bool avoid = false;
  bool start = false;
  bool features = false;
  double curveZ = kTop;
  std::vector<double> levels{22.5, 20.0, 17.5, 15.0};
};

// The regions: the pocket and the island (or, with features, a decoy curve
// that must be left alone), the marked avoid square and start point.
TRACELISTNODE_t* Regions(const Inputs& in) {
  std::vector<TRACE_t*> traces;
  if (in.features) {
    // The decoy is the outline of the plate. Cutting it would take the tool outside the pocket's
    // walls, which CheckPocket would report.
    traces.push_back(At(passlevel::Rectangle(0, 0, 120, 80), in.curveZ));
  } else {
    traces.push_back(PocketCurve(in.curveZ));
    traces.push_back(IslandCurve(in.curveZ));
  }
  TRACELISTNODE_t* list = TraceListFromTraces(traces);
  if (in.avoid) {
    TRACELISTNODE_t* avoid = TraceListFromTraces({At(AvoidSquare(), in.curveZ)});
    // Marked while still a separate list, so the mark reaches the avoid curves alone and not the
    // pocket they are joined to.
    TaAvoidMarkList(avoid);
    BsListConcat(avoid, &list);
  }
  if (in.start) {
    TRACELISTNODE_t* start = TraceListFromTraces({TraceFromPoints({kStart})});
    TraceStartMarkList(start);
    BsListConcat(start, &list);
  }
  return list;
}

// The caller owns the feature returned. Its boundary lies at the top and the depth of 10 leads
// down to the floor, where the island's curve is placed.
CMachPrismaticPocketFeature* PocketFeature() {
  auto* pocket = new CMachPrismaticPocketFeature(
      new CPocketFeatureBoundary(1e-6, -1.0, PocketCurve(kTop), 2), kTop - kFloor, POINT3_t{0, 0, 1});
  EXPECT_EQ(pocket->AddIsland(new CPocketFeatureBoundary(1e-6, -1.0, IslandCurve(kFloor), 2)), 0);
  return pocket;
}

// Takes the inputs by a non-const reference, because the driver may write to the cutting
// parameters, as it does with the pattern for type 62.
PocketRun Machine(Inputs& in, TRACELISTNODE_t* regions, CMopMachFeatures* features) {
  MillHolder tool(kMill);
  ENGRETPARAMS_t engret{};
  const CLEARANCEPARAMS_t clearance = Clearance();
  PocketRun run;
  run.toolpath = NewToolpath();
  TRACELISTNODE_t* list = regions;
  run.result = Path2AxisPocketMachine(nullptr, in.type, nullptr, nullptr, nullptr, tool.get(), &in.cut, &engret,
                                      &clearance, nullptr, &list, features, run.toolpath.get());
  // The driver gets the address of the list head, yet the head must be the same afterwards, since
  // the caller still owns that list.
  EXPECT_EQ(list, regions);
  return run;
}

// The invariants of a run: the four levels, the walls kept, the level
// regions swept.
void CheckPocket(const CLS_t* toolpath, const Inputs& in, const std::string& what) {
  const auto levels = CutsByLevel(toolpath);
  std::vector<double> heights;
  for (const auto& entry : levels) heights.push_back(entry.first);
  // The map yields heights from the bottom up, while in.levels runs from the top down.
  std::sort(heights.rbegin(), heights.rend());
  ASSERT_EQ(heights.size(), in.levels.size()) << what;
  for (size_t i = 0; i < heights.size(); ++i) EXPECT_NEAR(heights[i], in.levels[i], 1e-6) << what;

  std::vector<Polygon> left{Pocket(kAllowance), Island(kAllowance)};
  // The square is enlarged by 2 x 0.2 + 3 = 3.4, so nothing within that band round it has to be
  // swept.
  if (in.avoid) left.push_back(AvoidSquare(2 * kAllowance + kRadius));
  double nearest = 1e9;
  for (const WalkedPoint& walked : WalkPositions(toolpath)) {
    if (ClsIsCuttingKind(ClsColorToMotionKind(walked.code)) == 1) {
      nearest = std::min(nearest, WallDistance(walked.point, in.avoid));
    }
  }
  // The least distance allowed is 3 + 0.2 - 0.01 = 3.19.
  EXPECT_GE(nearest, kRadius + kAllowance - kTol) << what;
  for (const auto& [z, moves] : levels) {
    const passlevel::Uncut uncut = passlevel::MeasureUncut(left, moves, kRadius, kStepover);
    EXPECT_LT(uncut.wideArea, 0.05) << what << " z " << z << " uncut " << uncut.area;
  }
  // The wavefront places the start points itself.
  if (in.start && in.cut.patternKind != 5) {
    const std::vector<POINT3_t> cuts = CutPositions(toolpath);
    EXPECT_TRUE(std::any_of(cuts.begin(), cuts.end(), [](const POINT3_t& p) {
      return std::hypot(p.x - kStart.x, p.y - kStart.y) <= 1e-6;
    })) << what;
  }
}

// Patterns 0 to 5 on drawn curves, the three Z placements, fillets, an
// avoid region and a start point, then the same pocket as a feature; each
// run writes its start and end lines.
TEST(Path2AxisPocketDriver, PocketsThePlateInEveryPatternAndPlacement) {
  struct Case {
    const char* what;
    int32_t pattern;
    int32_t zMode;
    bool extras;    // corner fillets, avoid region, start point
    bool features;  // the pocket linked as a feature
    bool allLevels;  // the four levels of 2.5, else two of 5 (to keep the run short)
  };
  const Case cases[] = {
      {"lines", 0, 0, true, false, false},
      {"offsets", 1, 0, true, false, false},
      {"spiral", 2, 0, false, false, false},
      {"radial", 3, 0, false, false, false},
      {"wavefront", 5, 0, false, false, false},
      {"placed from the floor", 0, 1, false, false, false},
      {"placed at the top", 0, 2, false, false, false},
      {"feature offsets", 1, 0, true, true, true},
      {"feature offset spiral", 4, 0, false, true, false},
  };
  ScratchDir dir;
  (void)LogSetFile(dir.WideFile("pocket.log").c_str());
  for (const Case& c : cases) {
    Inputs in;
    in.cut = Params(c.pattern);
    in.cut.zPlacementMode = c.zMode;
    in.cut.cornerFilletOn = c.extras ? 1 : 0;
    in.avoid = c.extras;
    in.start = c.extras;
    in.features = c.features;
    // Two levels of 5 over the depth of 10 end at 20 and 15, so the expected heights change
    // together with the stepdown.
    if (!c.allLevels) {
      in.cut.stepdownDistance = 5;
      in.levels = {20.0, 15.0};
    }
    // Mode 1 has the curves at the floor with the total depth above them, mode 2 has them at 0
    // with the top given separately. Both describe the same pocket as curves drawn at the top, so
    // the same levels are expected.
    if (c.zMode == 1) {
      in.curveZ = kFloor;
      in.cut.totalDepth = kTop - kFloor;
    } else if (c.zMode == 2) {
      in.curveZ = 0;
      in.cut.topZ = kTop;
    }
    TraceListPtr regions(Regions(in));
    const int32_t count = TraceListCount(regions.get());
    // Declared before the collection that is given its raw pointer, so that it is destroyed after
    // it.
    std::unique_ptr<CMachPrismaticPocketFeature> feature;
    CMopMachFeatures features(true, false);
    if (c.features) {
      feature.reset(PocketFeature());
      features.AddFeature(feature.get(), 0);
    }
    const PocketRun run = Machine(in, regions.get(), c.features ? &features : nullptr);
    ASSERT_EQ(run.result, 0) << c.what;
    // Avoid curves and start points travel in the same list; none of them may be taken out of the
    // caller's copy.
    EXPECT_EQ(TraceListCount(regions.get()), count) << c.what;
    CheckPocket(run.toolpath.get(), in, c.what);
  }
  ASSERT_EQ(LogSetFile(u""), 0);
  const std::string log = ReadBytes(dir.File("pocket.log"));
  const std::string stars(35, '*');
  auto count = [&](const std::string& line) {
    size_t n = 0;
    for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1)) ++n;
    return n;
  };
  // One start line and one end line are expected for each case, so a run that left without its end
  // line would show here.
  EXPECT_EQ(count("Starting Pocket Machine        " + stars), std::size(cases));
  EXPECT_EQ(count("Ending Pocket Machine      " + stars), std::size(cases));
}

// Operation type 62 always cuts the wavefront and says so in the block.
TEST(Path2AxisPocketDriver, WavefrontTypeWritesItsPatternBack) {
  Inputs in;
  in.type = 62;
  in.cut = Params(0);
  // One step covers the whole depth of 10, since only the pattern written back and the presence of
  // cuts matter here.
  in.cut.stepdownDistance = 10;
  TraceListPtr regions(Regions(in));
  const PocketRun run = Machine(in, regions.get(), nullptr);
  ASSERT_EQ(run.result, 0);
  EXPECT_EQ(in.cut.patternKind, 5);
  EXPECT_FALSE(CutPositions(run.toolpath.get()).empty());
}

// The linked hole's section circle pocketed with finishing passes: stock
// allowance 0.5 down to 0.1 by steps of at most 0.15 gives three steps of
// 0.1333 and a pass count of 4.
TEST(Path2AxisPocketDriver, SingleHoleFeatureWithFinishingPasses) {
  CMachHoleFeature hole(POINT3_t{60, 40, kTop}, POINT3_t{0, 0, 1}, 10, 10);
  CMopMachFeatures features(true, false);
  features.AddFeature(&hole, 0);
  CUTPARAMS_t cut = Params(1);
  cut.stockAllowance = 0.5;
  cut.finalAllowance = 0.1;
  cut.cutType = 1;
  cut.finishingStepDistance = 0.15;
  cut.stepdownDistance = 5;
  ENGRETPARAMS_t engret{};
  // Both types are set to something other than 0, so the zeros checked after the call show that
  // the driver reset them.
  engret.engageType = 4;
  engret.retractType = 5;
  const CLEARANCEPARAMS_t clearance = Clearance();
  MillHolder tool(kMill);
  ToolpathPtr toolpath = NewToolpath();
  ASSERT_EQ(Path2AxisPocketMachineFeature(nullptr, nullptr, nullptr, nullptr, tool.get(), &cut, &engret, &clearance,
                                          nullptr, nullptr, &features, toolpath.get()),
            0);
  EXPECT_EQ(cut.holeFlag, 1);
  EXPECT_EQ(cut.stepCount, 4);
  EXPECT_EQ(engret.engageType, 0);
  EXPECT_EQ(engret.retractType, 0);
  // The finishing passes run at the final allowance and 1, 2 steps of
  // 0.1333 in from it; nothing goes nearer the wall.
  std::vector<double> radii;
  // The hole's axis stands at (60, 40), so a position's distance from it tells which circular pass
  // it belongs to.
  for (const POINT3_t& p : CutPositions(toolpath.get())) radii.push_back(std::hypot(p.x - 60, p.y - 40));
  ASSERT_FALSE(radii.empty());
  // The hole's wall is at radius 10, so a tool centre touching it would run at 7. The three
  // finishing passes are then expected at 6.9, 6.767 and 6.633.
  const double wall = 10 - kRadius;
  EXPECT_LE(*std::max_element(radii.begin(), radii.end()), wall - 0.1 + kTol);
  for (const double expected : {wall - 0.1, wall - 0.1 - 0.4 / 3, wall - 0.1 - 0.8 / 3}) {
    EXPECT_TRUE(std::any_of(radii.begin(), radii.end(), [&](double r) { return std::fabs(r - expected) <= kTol; }))
        << expected;
  }
  const auto levels = CutsByLevel(toolpath.get());
  ASSERT_EQ(levels.size(), 2u);
  // The first entry of the map is the deepest level, here 25 - 10 = 15.
  EXPECT_NEAR(levels.begin()->first, kTop - 10, 1e-6);
}

// Bad input: the code, an empty toolpath, the caller's context freed and
// the caller's blocks and regions as they were (the pattern aside).
TEST(Path2AxisPocketDriver, BadInputLeavesAnEmptyToolpath) {
  struct Case {
    const char* what;
    bool featureDriver;
    int32_t expected;
  };
  // Names the way each case is spoilt; the loop below turns it into actual inputs. featureDriver
  // in Case selects which of the two drivers is called.
  enum Setup { kNullCut, kNothing, kTolerance, kOutside, kAvoidAll, kNoSection, kNoStep, kTinyFinish, kCancel,
               kOpenAvoid, kPatternCancel };
  const struct {
    Setup setup;
    Case c;
  } cases[] = {
      {kNullCut, {"null cutting parameters", false, ERR_BAD_ARGUMENT}},
      {kNothing, {"no region, no feature", false, ERR_BAD_ARGUMENT}},
      {kTolerance, {"tolerance", false, -33}},
      {kOutside, {"outside tolerance", true, -33}},
      {kAvoidAll, {"avoided entirely", false, -79}},
      {kNoSection, {"hole without sections", true, ERR_FAILED}},
      {kNoStep, {"no step", false, -61}},
      {kTinyFinish, {"finishing step just above zero", true, -61}},
      {kCancel, {"cancelled", false, ERR_CANCELLED}},
      {kOpenAvoid, {"open avoid curve", false, ERR_TRACE_OPEN}},
      {kPatternCancel, {"pattern cancelled at the second level", false, ERR_CANCELLED}},
  };
  MillHolder tool(kMill);
  TraceListPtr wallCurves(TraceListFromTraces({At(passlevel::Rectangle(0, 0, 10, 10), 0)}));
  // One wall geometry serves the contexts of all the cases. The driver frees each context but has
  // to leave these walls alone, as the next case uses them again.
  GEOM_t* walls = nullptr;
  ASSERT_EQ(Path2AxisWallGeomFromTraces(wallCurves.get(), &walls), 0);
  for (const auto& [setup, c] : cases) {
    Inputs in;
    in.cut = Params(1);
    TraceListPtr regions(setup == kNothing ? nullptr : Regions(in));
    if (setup == kAvoidAll || setup == kOpenAvoid) {
      TRACELISTNODE_t* avoid =
          TraceListFromTraces({setup == kAvoidAll ? At(passlevel::Rectangle(-10, -10, 130, 90), kTop)
                                                  : TraceFromPoints({{20, 20, kTop}, {40, 20, kTop}})});
      TaAvoidMarkList(avoid);
      // The smart pointer gives up the list before the join, because the join may change the head;
      // it then takes over whatever head results.
      TRACELISTNODE_t* head = regions.release();
      BsListConcat(avoid, &head);
      regions.reset(head);
    }
    CMachHoleFeature emptyHole;
    CMopMachFeatures features(true, false);
    if (setup == kNoSection) features.AddFeature(&emptyHole, 0);
    CUTPARAMS_t* cut = setup == kNullCut ? nullptr : &in.cut;
    if (setup == kTolerance) in.cut.insideTolerance = 1e-7;
    if (setup == kOutside) in.cut.outsideTolerance = 1e-7;
    if (setup == kNoStep) {
      in.cut.stepType = 1;
      in.cut.stepDistance = 0;
    }
    if (setup == kTinyFinish) {
      in.cut.finalAllowance = 0.1;
      in.cut.cutType = 1;
      // The 0.1 between the two allowances, divided by 2e-14, would ask for 5e12 passes, far more
      // than a 32-bit count can hold. The step is above zero, so a test for zero alone would let
      // it through.
      in.cut.finishingStepDistance = 2e-14;
    }
    if (setup == kPatternCancel) in.cut.roundLinks = 1;
    // The cases that are to fail for reasons of their own get 0; the case stopped at the second
    // level gets a larger number than the one cancelled outright.
    FakeProgressMonitor monitor(setup == kCancel ? 1 : setup == kPatternCancel ? 3 : 0);
    ENGRETPARAMS_t engret{};
    const CLEARANCEPARAMS_t clearance = Clearance();
    MILLTOOL_t* copy = nullptr;
    ASSERT_EQ(MToolCreateOffset(tool.get(), 0.0, &copy), 0);
    MACHCTX_t* context = nullptr;
    // Made anew for each case, since the driver frees the context and clears the caller's pointer
    // even when it fails.
    ASSERT_EQ(ProjMachCtxCreate(nullptr, 0, kTol, kTol, 0.0, copy, walls, &context), 0) << c.what;
    ToolpathPtr toolpath = NewToolpath();
    // Puts a record in beforehand, so that the empty toolpath checked below proves the driver
    // cleared it and not merely that it added nothing.
    ASSERT_NE(AppendBare(CLS_GOTO, toolpath.get()), nullptr);
    const int32_t count = TraceListCount(regions.get());
    int32_t result = 0;
    if (c.featureDriver) {
      result = Path2AxisPocketMachineFeature(&monitor, nullptr, nullptr, nullptr, tool.get(), cut, &engret, &clearance,
                                             &context, setup == kNoSection ? nullptr : regions.get(), &features,
                                             toolpath.get());
    } else {
      TRACELISTNODE_t* list = regions.get();
      result = Path2AxisPocketMachine(&monitor, 34, nullptr, nullptr, nullptr, tool.get(), cut, &engret, &clearance,
                                      &context, &list, &features, toolpath.get());
      EXPECT_EQ(list, regions.get()) << c.what;
    }
    EXPECT_EQ(result, c.expected) << c.what;
    EXPECT_EQ(context, nullptr) << c.what;
    EXPECT_EQ(toolpath->records, nullptr) << c.what;
    EXPECT_EQ(TraceListCount(regions.get()), count) << c.what;
  }
  GeomFree(&walls);
}

// The lowest Z word of the NC lines.
double LowestNcZ(const std::vector<std::string>& lines) {
  double lowest = 1e9;
  for (const std::string& line : lines) {
    if (line.empty() || line[0] == '(' || line[0] == '%') continue;
    std::istringstream words(line);
    std::string word;
    while (words >> word) {
      if (word.size() > 1 && word[0] == 'Z') lowest = std::min(lowest, std::stod(word.substr(1)));
    }
  }
  return lowest;
}

// Turns commas into blanks and reads until something isn't a number, so "1.5, 2, -3" gives three
// values and any text after them is ignored.
std::vector<double> Numbers(const std::string& arguments) {
  std::string text = arguments;
  for (char& ch : text) {
    if (ch == ',') ch = ' ';
  }
  std::istringstream in(text);
  std::vector<double> numbers;
  double value = 0;
  while (in >> value) numbers.push_back(value);
  return numbers;
}

}  // namespace

// The feature pocket on its way to NC code: written as CL text, read back,
// posted; the NC goes down to the last level and, where LinuxCNC's
// interpreter is installed, its feed moves keep off the walls as the CL did.
TEST(Path2AxisPocketDriver, PostsTheFeaturePocket) {
  const double origin[3] = {0, 0, 0};
  const double axes[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  // Has the diameter, flute length and overall length of kMill, so CheckPocket's radius holds here
  // too. The number 1 has to match the T1 of the prologue and of the tool table below.
  ToolPtr tool = MakeMillTool({.diameter = 6, .fluteLength = 20, .overallLength = 50, .number = 1});
  MopPtr op = MakeOperation(102, u"POCKET", true, false);
  op->tool = tool.get();
  op->feeds->cutFeed = 400;
  op->feeds->plungeFeed = 150;
  op->feeds->approachFeed = 300;
  op->feeds->engageFeed = 200;
  op->feeds->retractFeed = 500;
  op->feeds->departFeed = 500;
  op->feeds->transferFeed = 2000;
  op->feeds->spindleSpeed = 3000;
  CLS_t* out = nullptr;
  ASSERT_EQ(ClsBuildPrologue(1, u"POCKET", u"T1", tool.get(), origin, axes, &out), 0);
  // The driver adds its moves behind this prologue, so that the operation holds a complete
  // toolpath when it is written out.
  op->toolpath = out;

  std::unique_ptr<CMachPrismaticPocketFeature> feature(PocketFeature());
  CMopMachFeatures features(true, false);
  features.AddFeature(feature.get(), 0);
  Inputs in;
  in.cut = Params(0);
  in.features = true;
  ENGRETPARAMS_t engret{};
  const CLEARANCEPARAMS_t clearance = Clearance();
  // No region list is passed, which leaves the feature as the only description of the pocket.
  ASSERT_EQ(Path2AxisPocketMachine(nullptr, 34, nullptr, nullptr, nullptr, tool->mill, &in.cut, &engret, &clearance,
                                   nullptr, nullptr, &features, op->toolpath),
            0);
  CheckPocket(op->toolpath, in, "posted");

  ScratchDir dir;
  FILE* file = UStrFOpen(dir.WideFile("pocket.cl").c_str(), u"w");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(ClsWriteOperationCl(1, 1, 0, 0, nullptr, 0, 0, 0, nullptr, nullptr, op.get(), nullptr, file), 0);
  // Closed before it is opened again, since buffered text might otherwise not be on disk yet.
  std::fclose(file);
  FILE* in2 = UStrFOpen(dir.WideFile("pocket.cl").c_str(), u"r");
  ASSERT_NE(in2, nullptr);
  CLS_t* readBack = nullptr;
  const int32_t readStatus = ClsReadClText(in2, &readBack);
  std::fclose(in2);
  ASSERT_GE(readStatus, 0);
  ToolpathPtr read(readBack);
  // The CL text keeps the positions: down to the last level, off the walls.
  const std::vector<WalkedPoint> readPoints = WalkPositions(read.get());
  ASSERT_FALSE(readPoints.empty());
  double lowest = 1e9;
  double nearest = 1e9;
  for (const WalkedPoint& walked : readPoints) {
    lowest = std::min(lowest, walked.point.z);
    // Only positions below the top of the plate can meet a wall; moves above it may cross the
    // island or leave the pocket.
    if (walked.point.z < kTop) nearest = std::min(nearest, WallDistance(walked.point, false));
  }
  EXPECT_NEAR(lowest, kFloor, 1e-6);
  EXPECT_GE(nearest, kRadius + kAllowance - kTol);

  PostPlainEnvironment environment;
  PostHostJob job;
  const std::string definition = PostDataFile("e2e/ngc.spm");
  // Widens the path one char at a time, which is right only as long as the path is plain ASCII.
  job.definition = std::u16string(definition.begin(), definition.end());
  job.clFiles = {dir.WideFile("pocket.cl")};
  job.nc = dir.WideFile("pocket.ngc");
  PostHostResult result;
  ASSERT_EQ(PostHostRun(job, &result), 0) << result.prepared << " " << result.posted;
  EXPECT_EQ(result.finished, 0);
  const std::string nc = ReadBytes(dir.File("pocket.ngc"));
  EXPECT_NEAR(LowestNcZ(SplitLines(nc)), kFloor, 0.001) << nc.substr(0, 2000);

  const std::string rs274 = Rs274Path();
  // Without the interpreter the test ends here, having checked the CL text and the depth of the NC
  // code.
  if (rs274.empty()) return;
  WriteBytes(dir.File("tool.tbl"), "T1 P1 D6 Z0\n");
  // Runs inside the scratch directory, which also serves as HOME, so that files stay out of the
  // user's own directories. Input comes from /dev/null, so a prompt can't hang the test.
  const std::string command = "cd '" + dir.Path() + "' && HOME=\"$PWD\" '" + rs274 +
                              "' -t tool.tbl -g pocket.ngc > canon.txt 2> errors.txt < /dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0) << ReadBytes(dir.File("errors.txt"));
  const std::string canon = ReadBytes(dir.File("canon.txt"));
  // The interpreter prints this when it reaches the end of the program, so a run that broke off
  // early is noticed.
  EXPECT_NE(canon.find("PROGRAM_END()"), std::string::npos) << canon.substr(0, 2000);
  int32_t feeds = 0;
  nearest = 1e9;
  for (const std::string& line : SplitLines(canon)) {
    for (const char* move : {"STRAIGHT_FEED(", "ARC_FEED("}) {
      const size_t open = line.find(move);
      if (open == std::string::npos) continue;
      const size_t from = open + std::string(move).size();
      const std::vector<double> v = Numbers(line.substr(from, line.rfind(')') - from));
      ASSERT_GE(v.size(), 3u) << line;
      // Both kinds of call begin with the X and Y of the end point, so arcs are judged by where
      // they end.
      const POINT3_t end{v[0], v[1], 0};
      // Feed moves at the clearance or straight down have no wall to keep.
      if (std::string(move) == "STRAIGHT_FEED(" && v[2] > kTop) continue;
      nearest = std::min(nearest, WallDistance(end, false));
      ++feeds;
    }
  }
  // With no feed move found, nearest would still be 1e9 and the check below would pass without
  // having tested anything.
  EXPECT_GT(feeds, 0) << canon.substr(0, 2000);
  // A further 0.001 is allowed for the limited decimals of the NC text, which makes the limit
  // 3.189.
  EXPECT_GE(nearest, kRadius + kAllowance - kTol - 0.001);
}

