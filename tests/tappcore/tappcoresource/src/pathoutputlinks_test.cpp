// Links between passes: provisional links replaced through the clearance
// height, by skims and by direct moves, with every engage and retract type
// over a hemisphere on a plate checked against the brute-force drop; the
// traverse between side leads over a rise beside the straight link; shaped
// links between finishing passes over an L step; blend arcs.
#include "pathoutputlinks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "array.h"
#include "cls_fixture.h"
#include "cls_text_fixture.h"
#include "clsappend.h"
#include "clsmotion.h"
#include "clsoutput.h"
#include "clspath.h"
#include "clsprologue.h"
#include "clsquery.h"
#include "clsread.h"
#include "contact_fixture.h"
#include "dropsurface_fixture.h"
#include "mopparams.h"
#include "nc_program.h"
#include "operation_fixture.h"
#include "pathoutput.h"
#include "pathoutputleads.h"
#include "post_fixture.h"
#include "post_host.h"
#include "proj.h"
#include "scratch_dir.h"
#include "toolpath_walk_fixture.h"
#include "tpos.h"
#include "trace.h"
#include "trace_fixture.h"
#include "ustr.h"
#include "zlevel_fixture.h"

using namespace clsshape;

namespace {

constexpr double kTol = 0.01;         // inside and outside tolerance of every rig
constexpr double kTol2 = 4 * kTol;    // 2 x (inside + outside)
constexpr double kTolSum = 2 * kTol;  // inside + outside
constexpr double kClearance = 15.0;

// Appends the positions as moves (under a CUT marker first).
void AppendPass(const std::vector<POINT3_t>& points, CLS_t* toolpath) {
  ASSERT_EQ(ClsAppendColor(CLS_MOTION_CUT, toolpath), 0);
  for (const POINT3_t& p : points) ASSERT_EQ(ClsAppendGoto(&p, nullptr, toolpath), 0);
}

// Passes joined by provisional links at the clearance height.
ToolpathPtr LinkedPasses(const std::vector<std::vector<POINT3_t>>& passes) {
  ToolpathPtr toolpath = NewToolpath();
  for (size_t i = 0; i < passes.size(); ++i) {
    if (i > 0) {
      EXPECT_EQ(PathOutputLinkViaClearance(&passes[i - 1].back(), nullptr, &passes[i].front(), nullptr, kClearance,
                                           toolpath.get()),
                0);
    }
    AppendPass(passes[i], toolpath.get());
  }
  return toolpath;
}

bool HasProvisionalLink(const CLS_t* toolpath) {
  CLSToolOp_t* cursor = nullptr;
  return ClsFindNextLink(toolpath, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &cursor, nullptr, nullptr) !=
         0;
}

// The points written under the motion code.
std::vector<POINT3_t> PositionsUnder(const CLS_t* toolpath, int32_t code) {
  std::vector<POINT3_t> points;
  for (const WalkedPoint& walked : WalkPositions(toolpath)) {
    if (walked.code == code) points.push_back(walked.point);
  }
  return points;
}

const std::set<int32_t> kLeadCodes = {CLS_MOTION_APPROACH,      CLS_MOTION_ENGAGE,  CLS_MOTION_RAMP_ENGAGE,
                                      CLS_MOTION_RADIAL_ENGAGE, CLS_MOTION_RETRACT, CLS_MOTION_DEPART,
                                      CLS_MOTION_PLUNGE};

}  // namespace

// Through the clearance height without a projector: vertical retract and
// plunge, traverse at the height; a lift above the clearance raises the
// link height of its own and every later link.
TEST(PathOutputInsertLinksTest, ClearanceLinksAndRaisedHeights) {
  const std::vector<std::vector<POINT3_t>> passes = {
      {{0, 0, 0}, {10, 0, 0}}, {{10, 5, -20}, {0, 5, -20}}, {{0, 10, -20}, {10, 10, -20}}};
  ENGRETPARAMS_t params{};
  params.engageType = 1;
  params.retractType = 1;
  CLEARANCEPARAMS_t clearance{};
  {
    ToolpathPtr toolpath = LinkedPasses(passes);
    ASSERT_EQ(PathOutputInsertLinks(kTol2, nullptr, nullptr, &params, &clearance, kClearance, 1, toolpath.get()), 0);
    EXPECT_FALSE(HasProvisionalLink(toolpath.get()));
    ExpectRecords(toolpath.get(),
                  {Marker(101),          Go(0, 0, 0),           Go(10, 0, 0),          Marker(115),
                   Marker(100),          Go(10, 0, kClearance), Marker(100),           Go(10, 5, kClearance),
                   Marker(96),           Go(10, 5, -20),        Go(10, 5, -20),        Marker(101),
                   Go(10, 5, -20),       Go(0, 5, -20),         Marker(115),           Marker(100),
                   Go(0, 5, kClearance), Marker(100),           Go(0, 10, kClearance), Marker(96),
                   Go(0, 10, -20),       Go(0, 10, -20),        Marker(101),           Go(0, 10, -20),
                   Go(10, 10, -20)});
  }
  // A lift of 30 from z = 0 reaches 30: that link and the next traverse at 30.
  params.retractType = 0;
  params.retractLiftOn = 1;
  params.retractLift = 30;
  ToolpathPtr toolpath = LinkedPasses(passes);
  ASSERT_EQ(PathOutputInsertLinks(kTol2, nullptr, nullptr, &params, &clearance, kClearance, 1, toolpath.get()), 0);
  EXPECT_FALSE(HasProvisionalLink(toolpath.get()));
  const std::vector<POINT3_t> traverses = PositionsUnder(toolpath.get(), CLS_MOTION_TRANSFER);
  ASSERT_FALSE(traverses.empty());
  for (const POINT3_t& p : traverses) EXPECT_EQ(p.z, 30.0);
  // Under RETRACT with the lift switch on and a lift of at most 0.001.
  params.retractLift = 0.001;
  ToolpathPtr small = LinkedPasses(passes);
  ASSERT_EQ(PathOutputInsertLinks(kTol2, nullptr, nullptr, &params, &clearance, kClearance, 1, small.get()), 0);
  const std::vector<POINT3_t> retracts = PositionsUnder(small.get(), CLS_MOTION_RETRACT);
  ASSERT_EQ(retracts.size(), 2u);
  ExpectPointNear(retracts[0], {10, 0, kClearance}, 0, "plain retract");
}

// Skim mode over a flat plate: close ends with the part below give a direct
// link (flag 1), else a skim at the offset above the higher end; skimDistance
// 0 takes the larger absolute tolerance; the flag 0 always skims.
TEST(PathOutputInsertLinksTest, SkimAndDirectLinks) {
  ScanRig rig({PlaneTriangles(8, 20, 0)}, BallSpec(6), kTol);
  ENGRETPARAMS_t params{};
  params.engageType = 1;
  params.retractType = 1;
  CLEARANCEPARAMS_t clearance{};
  clearance.transferMode = 1;
  struct Case {
    const char* name;
    double nextY;
    double nextZ;
    double skimDistance;
    int32_t directLinks;
    std::vector<Rec> link;  // between the retract marker and the next start
  };
  const Case cases[] = {
      {"direct, up", 4, 1, 0.5, 1, {Marker(100), Go(10, 0, 1)}},
      {"direct, across and down", 4, 0, 0.5, 1, {Marker(100), Go(10, 4, 0), Marker(96)}},
      {"direct links off",
       4,
       0,
       0.5,
       0,
       {Marker(100), Go(10, 0, 0.5), Marker(100), Go(10, 4, 0.5), Marker(96), Go(10, 4, 0)}},
      {"apart, skim 0.5",
       8,
       0,
       0.5,
       1,
       {Marker(100), Go(10, 0, 0.5), Marker(100), Go(10, 8, 0.5), Marker(96), Go(10, 8, 0)}},
      {"apart, skim from the tolerance",
       8,
       2,
       0,
       1,
       {Marker(100), Go(10, 0, 2.01), Marker(100), Go(10, 8, 2.01), Marker(96), Go(10, 8, 2)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clearance.skimDistance = c.skimDistance;
    ToolpathPtr toolpath = LinkedPasses({{{0, 0, 0}, {10, 0, 0}}, {{10, c.nextY, c.nextZ}, {0, c.nextY, c.nextZ}}});
    ASSERT_EQ(PathOutputInsertLinks(kTol2, nullptr, rig.Projector(), &params, &clearance, kClearance, c.directLinks,
                                    toolpath.get()),
              0);
    std::vector<Rec> expected{Marker(101), Go(0, 0, 0), Go(10, 0, 0), Marker(115)};
    expected.insert(expected.end(), c.link.begin(), c.link.end());
    for (const Rec& r : {Go(10, c.nextY, c.nextZ), Marker(101), Go(10, c.nextY, c.nextZ), Go(0, c.nextY, c.nextZ)}) {
      expected.push_back(r);
    }
    ExpectRecords(toolpath.get(), expected);
  }
}

// Side leads aside a link whose straight path stays clear of a boss: the
// traverse between the leads' far ends crosses the boss and rises over it.
TEST(PathOutputInsertLinksTest, SkimTraverseBetweenSideLeadsClearsARiseBeside) {
  const std::vector<std::vector<Triangle>> meshes = {BossTriangles(1, 20, 5)};
  ScanRig rig(meshes, BallSpec(6), kTol);
  DropPart reference(meshes);
  const double y = 3 * std::sqrt(2.0);
  ToolpathPtr toolpath = LinkedPasses({{{-8, 10, 0}, {-8, y, 0}}, {{8, y, 0}, {8, 10, 0}}});
  ENGRETPARAMS_t params{};
  params.engageType = 4;
  params.retractType = 4;
  params.engageLineLength = 5;
  params.retractLineLength = 5;
  CLEARANCEPARAMS_t clearance{};
  clearance.transferMode = 1;
  clearance.skimDistance = 0.5;
  ASSERT_EQ(PathOutputInsertLinks(kTol2, nullptr, rig.Projector(), &params, &clearance, kClearance, 1, toolpath.get()),
            0);
  EXPECT_FALSE(PositionsUnder(toolpath.get(), CLS_MOTION_RADIAL_ENGAGE).empty()) << "the engage lead is kept";
  const std::vector<POINT3_t> traverses = PositionsUnder(toolpath.get(), CLS_MOTION_TRANSFER);
  ASSERT_FALSE(traverses.empty());
  for (const POINT3_t& p : traverses) EXPECT_GE(p.z, 5.5 - 1e-9);
  const MILLTOOL_t& tool = *rig.Context()->tool;
  for (const WalkedPoint& sample : WalkSamples(toolpath.get(), 0.2)) {
    if (sample.code != CLS_MOTION_TRANSFER) continue;
    EXPECT_GE(sample.point.z, reference.BruteDrop(tool, sample.point.x, sample.point.y) - kTolSum);
  }
}

// A ramp engage into a pass that runs down a 45-degree slope would lie in
// the slope at 30 degrees (plain moves written) but not at 60.
TEST(PathOutputInsertLinksTest, GougingLeadBecomesThePlainMoves) {
  ScanRig rig({PlaneTriangles(8, 20, 1)}, BallSpec(6), kTol);
  const MILLTOOL_t& tool = *rig.Context()->tool;
  auto tip = [&](double x, double y) {
    TOOLPOS_t at{};
    const POINT3_t p{x, y, 0};
    const POINT3_t along{1, 0, 0};
    EXPECT_EQ(ProjToolAtPointAlong(rig.Context(), &p, &along, &at), 0);
    return at.tip;
  };
  (void)tool;
  for (const double angle : {30.0, 60.0}) {
    SCOPED_TRACE(angle);
    ToolpathPtr toolpath = LinkedPasses({{tip(-6, 0), tip(-2, 0)}, {tip(2, 6), tip(-6, 6)}});
    ENGRETPARAMS_t params{};
    params.engageType = 2;
    params.retractType = 1;
    params.engageRampLength = 3;
    params.engageRampAngle = angle;
    CLEARANCEPARAMS_t clearance{};
    ASSERT_EQ(
        PathOutputInsertLinks(kTol2, nullptr, rig.Projector(), &params, &clearance, kClearance, 1, toolpath.get()), 0);
    const size_t ramps = PositionsUnder(toolpath.get(), CLS_MOTION_RAMP_ENGAGE).size();
    EXPECT_EQ(ramps > 0, angle > 45.0);
  }
}

// A ramp engage that would pass a boss's corner too closely is swung by
// +5 degrees about the pass start, away from it, and written.
TEST(PathOutputInsertLinksTest, GougingLeadIsSwung) {
  ScanRig rig({BossTriangles(1, 20, 5)}, BallSpec(6), kTol);
  const POINT3_t start{3.9, 4.5, 0};
  ToolpathPtr toolpath = LinkedPasses({{{15, 10, 0}, {15, -10, 0}}, {start, {3.9, 10, 0}}});
  ENGRETPARAMS_t params{};
  params.engageType = 2;
  params.retractType = 1;
  params.engageRampLength = 6;
  params.engageRampAngle = 30;
  CLEARANCEPARAMS_t clearance{};
  ASSERT_EQ(PathOutputInsertLinks(kTol2, nullptr, rig.Projector(), &params, &clearance, kClearance, 1, toolpath.get()),
            0);
  // Unswung the ramp passes the boss's face x = 1 at 2.9, low; swung, at 3.2.
  const double back = 6 * std::cos(MathDegToRad(30));
  const double turn = MathDegToRad(5);
  const POINT3_t swung{start.x + back * std::sin(turn), start.y - back * std::cos(turn), 3};
  const std::vector<POINT3_t> plunges = PositionsUnder(toolpath.get(), CLS_MOTION_PLUNGE);
  ASSERT_EQ(plunges.size(), 1u);
  ExpectPointNear(plunges[0], swung, 1e-9, "swung far end");
  EXPECT_FALSE(PositionsUnder(toolpath.get(), CLS_MOTION_RAMP_ENGAGE).empty());
}

namespace {

// Passes over the hemisphere on a plate in one direction (-17 to end),
// dropped by the projector and written into a toolpath with a prologue.
struct HemisphereJob {
  explicit HemisphereJob(double passEnd)
      : meshes(HemisphereOnPlate(10, 32, 8, 20)), rig(meshes, BallSpec(6), kTol), reference(meshes) {
    mill = MakeMillTool({.diameter = 6, .fluteLength = 15, .overallLength = 40, .number = 1});
    const double origin[3] = {0, 0, 0};
    const double axes[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    CLS_t* out = nullptr;
    EXPECT_EQ(ClsBuildPrologue(1, u"LINKS", u"T1", mill.get(), origin, axes, &out), 0);
    base.reset(out);
    int32_t current = -1;
    for (int32_t k = 0; k <= 8; ++k) {
      POINT3_t start{-17, -14 + 3.5 * k, 0};
      POINT3_t end{passEnd, start.y, 0};
      ArrayClear(rig.Positions());
      EXPECT_EQ(ProjectorSetSegment(&start, &end, rig.Projector()), 0);
      EXPECT_EQ(ProjectorCompute(rig.Projector()), 0);
      EXPECT_EQ(PathOutputToolPosArray(kTol, CLS_MOTION_CUT, kClearance, &current, rig.Positions(), base.get()), 0);
    }
  }
  std::vector<std::vector<Triangle>> meshes;
  ScanRig rig;
  DropPart reference;
  ToolPtr mill;
  ToolpathPtr base;
};

}  // namespace

namespace {

// Every engage and retract type, with and without stretches, through the
// clearance height and skimming: no provisional link is left, the approach
// follows MOTION/START and the retract ends the toolpath, no lead point lies
// more than tol2 below the brute-force drop and no traverse more than the
// tolerance sum. Passes across the hemisphere (ending at 17) and ending on
// its flank (at 4).
void CompleteWithEveryType(double passEnd, int32_t mode) {
  HemisphereJob job(passEnd);
  const MILLTOOL_t& tool = *job.rig.Context()->tool;
  for (int32_t type = 0; type <= 5; ++type) {
    for (const int32_t stretches : {0, 1}) {
      SCOPED_TRACE(testing::Message() << "end " << passEnd << " type " << type << " stretches " << stretches << " skim "
                                      << mode);
      ENGRETPARAMS_t params{};
      params.engageType = type;
      params.retractType = type;
      params.engageRampLength = params.retractRampLength = 4;
      params.engageRampAngle = params.retractRampAngle = 30;
      params.engageArcRadius = params.retractArcRadius = params.retractSideArcRadius = 3;
      params.engageLineLength = params.retractLineLength = 4;
      params.engageClearanceOn = params.retractLiftOn = stretches;
      params.engageClearance = params.retractLift = 2;
      CLEARANCEPARAMS_t clearance{};
      clearance.transferMode = mode;
      clearance.skimDistance = 0.5;
      CLS_t* copy = nullptr;
      ASSERT_EQ(ClsCopy(job.base.get(), &copy), 0);
      ToolpathPtr toolpath(copy);
      ASSERT_EQ(PathOutputAddLinksAndLeads(nullptr, job.rig.Context(), &params, &clearance, kClearance, toolpath.get()),
                0);
      EXPECT_FALSE(HasProvisionalLink(toolpath.get()));
      const CLSToolOp_t* start = ClsFindMotionStart(toolpath.get());
      ASSERT_NE(start, nullptr);
      const CLSToolOp_t* afterStart = BsListNext(start);
      EXPECT_EQ(afterStart->type, CLS_COLOR);
      EXPECT_EQ(ClsRecordColorCode(afterStart), CLS_MOTION_TRANSFER);
      const std::vector<WalkedPoint> positions = WalkPositions(toolpath.get());
      ASSERT_FALSE(positions.empty());
      EXPECT_EQ(positions.back().code, CLS_MOTION_TRANSFER);
      EXPECT_GE(positions.back().point.z, kClearance);
      // Nothing of the part reaches above the hemisphere's top (10).
      const double partTop = 10.0 + kTol2;
      int32_t failures = 0;
      for (const WalkedPoint& p : positions) {
        if (kLeadCodes.count(p.code) == 0 || p.point.z > partTop || failures > 3) continue;
        const double floor = job.reference.BruteDrop(tool, p.point.x, p.point.y);
        if (p.point.z < floor - kTol2) ++failures;
        EXPECT_GE(p.point.z, floor - kTol2) << p.code << " " << p.point.x << " " << p.point.y;
      }
      for (const WalkedPoint& s : WalkSamples(toolpath.get(), 0.25)) {
        if (s.code != CLS_MOTION_TRANSFER || s.point.z > partTop || failures > 3) continue;
        const double floor = job.reference.BruteDrop(tool, s.point.x, s.point.y);
        if (s.point.z < floor - kTolSum) ++failures;
        EXPECT_GE(s.point.z, floor - kTolSum) << s.point.x << " " << s.point.y;
      }
    }
  }
}

}  // namespace

TEST(PathOutputAddLinksAndLeadsTest, EveryTypeAcrossTheHemisphereThroughTheClearance) { CompleteWithEveryType(17, 0); }
TEST(PathOutputAddLinksAndLeadsTest, EveryTypeAcrossTheHemisphereSkimming) { CompleteWithEveryType(17, 1); }
TEST(PathOutputAddLinksAndLeadsTest, EveryTypeOnTheFlankThroughTheClearance) { CompleteWithEveryType(4, 0); }
TEST(PathOutputAddLinksAndLeadsTest, EveryTypeOnTheFlankSkimming) { CompleteWithEveryType(4, 1); }

TEST(PathOutputAddLinksAndLeadsTest, BadInput) {
  HemisphereJob job(17);
  ENGRETPARAMS_t params{};
  CLEARANCEPARAMS_t clearance{};
  ToolpathPtr empty = NewToolpath();
  EXPECT_EQ(PathOutputAddLinksAndLeads(nullptr, job.rig.Context(), &params, &clearance, kClearance, nullptr), -2);
  EXPECT_EQ(PathOutputAddLinksAndLeads(nullptr, nullptr, &params, &clearance, kClearance, job.base.get()), -2);
  EXPECT_EQ(PathOutputAddLinksAndLeads(nullptr, job.rig.Context(), &params, &clearance, kClearance, empty.get()),
            -1301);
  ToolpathPtr textOnly = NewToolpath();
  ASSERT_EQ(ClsAppendText(u"MOTION", u"START", textOnly.get()), 0);
  EXPECT_EQ(PathOutputAddLinksAndLeads(nullptr, job.rig.Context(), &params, &clearance, kClearance, textOnly.get()),
            -1301);
  EXPECT_EQ(PathOutputInsertLinks(kTol2, nullptr, nullptr, &params, &clearance, kClearance, 1, empty.get()), -2);
  EXPECT_EQ(PathOutputShapeLinks(nullptr, job.rig.Context(), &params, kClearance, empty.get()), -2);
  EXPECT_EQ(PathOutputShapeLinks(nullptr, nullptr, &params, kClearance, job.base.get()), -2);
  CLSToolOp_t* cursor = job.base->records;
  ArrayPtr none;
  {
    ARRAY_t* made = nullptr;
    ASSERT_EQ(ArrayCreate(sizeof(POINT3_t), 4, 4, &made), 0);
    none.reset(made);
  }
  EXPECT_EQ(PathOutputInsertTransitionPoints(none.get(), &cursor, job.base.get()), -2);
  EXPECT_EQ(PathOutputInsertTransitionPoints(nullptr, &cursor, job.base.get()), -2);
}

namespace {

// Two finishing passes joined by a CUT_TRANSITION span.
ToolpathPtr TransitionPasses(const std::vector<POINT3_t>& first, const POINT3_t& step,
                             const std::vector<POINT3_t>& second) {
  ToolpathPtr toolpath = NewToolpath();
  AppendPass(first, toolpath.get());
  EXPECT_EQ(ClsAppendColor(CLS_MOTION_CUT_TRANSITION, toolpath.get()), 0);
  EXPECT_EQ(ClsAppendGoto(&step, nullptr, toolpath.get()), 0);
  AppendPass(second, toolpath.get());
  return toolpath;
}

}  // namespace

// Shaped links over the L step: ramps and arcs between passes on the
// plateau; a ramp that would run into the step's wall leaves the span as it
// was; shape 0 touches nothing.
TEST(PathOutputShapeLinksTest, RampsAndArcsOverTheLStep) {
  const std::vector<std::vector<Triangle>> meshes = {LStepTriangles(10, 5)};
  ScanRig rig(meshes, BallSpec(6), kTol);
  DropPart reference(meshes);
  const MILLTOOL_t& tool = *rig.Context()->tool;
  const std::vector<POINT3_t> onTopA = {{-8, -5, 5}, {-2, -5, 5}};
  const std::vector<POINT3_t> onTopB = {{-2, -3, 5}, {-8, -3, 5}};
  struct Case {
    const char* name;
    int32_t shape;
    int32_t blend;
  };
  for (const Case& c :
       {Case{"ramps", 1, 0}, Case{"ramps, blended", 1, 1}, Case{"arcs", 2, 0}, Case{"arcs, blended", 2, 1}}) {
    SCOPED_TRACE(c.name);
    ToolpathPtr toolpath = TransitionPasses(onTopA, {-2, -3, 5}, onTopB);
    ENGRETPARAMS_t params{};
    params.linkShape = c.shape;
    params.linkBlend = c.blend;
    params.linkRampAngle = 30;
    params.linkRampLength = 2;
    params.linkArcRadius = 1;
    ASSERT_EQ(PathOutputShapeLinks(nullptr, rig.Context(), &params, kClearance, toolpath.get()), 0);
    const std::vector<POINT3_t> link = PositionsUnder(toolpath.get(), CLS_MOTION_CUT_TRANSITION);
    ASSERT_GE(link.size(), 3u);
    double top = -DBL_MAX;
    for (const POINT3_t& p : link) {
      top = std::max(top, p.z);
      EXPECT_GE(p.z, reference.BruteDrop(tool, p.x, p.y) - kTol2);
    }
    EXPECT_GT(top, 5.9);
    ExpectPointNear(link.back(), onTopB.front(), 1e-12, "link end");
  }

  // On the floor, heading into the wall: the ramp would cut the step.
  const std::vector<POINT3_t> floorA = {{8, 4, 0}, {5, 4, 0}};
  const std::vector<POINT3_t> floorB = {{5, 6, 0}, {8, 6, 0}};
  ENGRETPARAMS_t params{};
  params.linkShape = 1;
  params.linkRampAngle = 30;
  params.linkRampLength = 4;
  ToolpathPtr toolpath = TransitionPasses(floorA, {5, 6, 0}, floorB);
  ToolpathPtr before = TransitionPasses(floorA, {5, 6, 0}, floorB);
  ASSERT_EQ(PathOutputShapeLinks(nullptr, rig.Context(), &params, kClearance, toolpath.get()), 0);
  ExpectSameRecords(toolpath.get(), before.get());
  params.linkShape = 0;
  ToolpathPtr untouched = TransitionPasses(onTopA, {-2, -3, 5}, onTopB);
  ASSERT_EQ(PathOutputShapeLinks(nullptr, rig.Context(), &params, kClearance, untouched.get()), 0);
  ToolpathPtr same = TransitionPasses(onTopA, {-2, -3, 5}, onTopB);
  ExpectSameRecords(untouched.get(), same.get());
}

// The blend arc: a half circle about the midpoint bulging along the mean
// direction; no refinement without a positive tolerance, a bounded one
// below the rounding, nothing for degenerate input.
TEST(PathOutputBlendArcTest, HalfCircleAndLimits) {
  ARRAY_t* made = nullptr;
  ASSERT_EQ(ArrayCreate(sizeof(POINT3_t), 4, 4, &made), 0);
  ArrayPtr arc(made);
  const POINT3_t a{0, 0, 0};
  const POINT3_t b{4, 0, 0};
  const POINT3_t up{0, 0, 1};
  ASSERT_EQ(PathOutputBlendArc(0.001, &a, &up, &b, &up, arc.get()), 0);
  const auto* points = static_cast<const POINT3_t*>(arc->data);
  ASSERT_GT(arc->count, 3);
  ExpectPointNear(points[0], a, 0, "start");
  ExpectPointNear(points[arc->count - 1], b, 0, "end");
  for (int32_t i = 0; i < arc->count; ++i) {
    EXPECT_NEAR(MathDistance(points[i], {2, 0, 0}), 2.0, 1e-12);
    EXPECT_GE(points[i].z, 0.0);
  }
  for (const double tolerance : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
    ASSERT_EQ(PathOutputBlendArc(tolerance, &a, &up, &b, &up, arc.get()), 0);
    EXPECT_EQ(arc->count, 3);
  }
  ASSERT_EQ(PathOutputBlendArc(1e-300, &a, &up, &b, &up, arc.get()), 0);
  EXPECT_LE(arc->count, PATHOUTPUT_ARC_POINT_LIMIT);
  const POINT3_t down{0, 0, -1};
  const POINT3_t tiny{0, 0, 1e-7};
  struct Degenerate {
    POINT3_t directionA;
    POINT3_t end;
    POINT3_t directionB;
  };
  for (const Degenerate& d : {Degenerate{up, b, down}, Degenerate{tiny, b, up}, Degenerate{up, a, up}}) {
    ASSERT_EQ(PathOutputBlendArc(0.001, &a, &d.directionA, &d.end, &d.directionB, arc.get()), 0);
    EXPECT_EQ(arc->count, 0);
  }
  EXPECT_EQ(PathOutputBlendArc(0.001, nullptr, &up, &b, &up, arc.get()), -2);
}

namespace {

}  // namespace

// The completed toolpath of an operation (transfer at rapid) written as CL
// text, read back and posted: traverses as G00, leads at feed, the arc as
// G02/G03, every endpoint the CL point at the output's precision, no NaN.
TEST(PathOutputAddLinksAndLeadsTest, PostedThroughADefinition) {
  HemisphereJob job(4);
  // A last pass with an arc on the plate.
  TRACE_t* arcPass = TraceFromPoints({{12, -16, 0}, {14, -18, 0}, {16, -16, 0}}, {0, TRACEVTX_ARC_INTERIOR});
  TRACELISTNODE_t* node = nullptr;
  ASSERT_EQ(TraceListNodeCreate(arcPass, &node), 0);
  TraceListPtr list(node);
  ASSERT_EQ(PathOutputTraceList(kClearance, node, job.base.get()), 0);
  ENGRETPARAMS_t params{};
  params.engageType = 3;
  params.retractType = 2;
  params.engageArcRadius = 2;
  params.retractRampLength = 3;
  params.retractRampAngle = 30;
  CLEARANCEPARAMS_t clearance{};
  clearance.transferMode = 1;
  clearance.skimDistance = 1;
  ASSERT_EQ(PathOutputAddLinksAndLeads(nullptr, job.rig.Context(), &params, &clearance, kClearance, job.base.get()), 0);

  MopPtr op = MakeOperation(102, u"LINKS", true, false);
  op->tool = job.mill.get();
  op->feeds->cutFeed = 400;
  op->feeds->plungeFeed = 150;
  op->feeds->approachFeed = 300;
  op->feeds->engageFeed = 200;
  op->feeds->retractFeed = 500;
  op->feeds->departFeed = 500;
  op->feeds->transferFeed = 2000;
  op->feeds->transferAtRapid = 1;
  op->feeds->spindleSpeed = 2000;
  op->toolpath = job.base.release();

  PostPlainEnvironment environment;
  ScratchDir dir;
  FILE* file = UStrFOpen(dir.WideFile("op.cl").c_str(), u"w");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(ClsWriteOperationCl(1, 1, 0, 0, nullptr, 0, 0, 0, nullptr, nullptr, op.get(), nullptr, file), 0);
  std::fclose(file);
  FILE* in = UStrFOpen(dir.WideFile("op.cl").c_str(), u"r");
  ASSERT_NE(in, nullptr);
  CLS_t* readBack = nullptr;
  const int32_t readStatus = ClsReadClText(in, &readBack);
  std::fclose(in);
  ASSERT_GE(readStatus, 0);
  ToolpathPtr read(readBack);

  PostHostJob post;
  post.definition = [] {
    const std::string path = PostDataFile("e2e/ngc.spm");
    return std::u16string(path.begin(), path.end());
  }();
  post.clFiles = {dir.WideFile("op.cl")};
  post.nc = dir.WideFile("op.nc");
  PostHostResult result;
  ASSERT_EQ(PostHostRun(post, &result), 0);
  EXPECT_EQ(result.finished, 0);
  const std::string nc = ReadBytes(dir.File("op.nc"));
  std::string lower = nc;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  EXPECT_EQ(lower.find("nan"), std::string::npos) << nc;

  // The CL positions with the code of the move into each, repeats dropped.
  std::vector<WalkedPoint> cl;
  for (const WalkedPoint& walked : WalkPositions(op->toolpath)) {
    if (!cl.empty() && MathDistance(cl.back().point, walked.point) <= 1e-9) continue;
    cl.push_back(walked);
  }
  const std::vector<NcMove> moves = NcMoves(SplitLines(nc));
  ASSERT_EQ(moves.size(), cl.size()) << nc;
  std::set<int32_t> arcCodes;
  int32_t traverses = 0;
  int32_t leads = 0;
  for (size_t i = 0; i < moves.size(); ++i) {
    SCOPED_TRACE(i);
    ExpectPointNear(moves[i].point, cl[i].point, 5e-4 + 1e-9, "NC endpoint");
    if (cl[i].code == CLS_MOTION_TRANSFER) {
      ++traverses;
      EXPECT_EQ(moves[i].g, 0);
    } else if (kLeadCodes.count(cl[i].code) != 0) {
      ++leads;
      EXPECT_EQ(moves[i].g, 1);
    }
    if (moves[i].g == 2 || moves[i].g == 3) arcCodes.insert(moves[i].g);
  }
  EXPECT_GT(traverses, 8);
  EXPECT_GT(leads, 8);
  EXPECT_EQ(arcCodes.size(), 1u) << nc;
}
