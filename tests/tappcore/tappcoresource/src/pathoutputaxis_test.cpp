// Links and leads along a tool axis and the lift replacement: the axis
// index, the highest contact along an axis, the clearance plane X = h and
// the links through it, the leads with "up" along X or Y against the Z
// leads in turned coordinates, and the records that replace lift pairs.
#include "pathoutputaxis.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <vector>

#include "array.h"
#include "box.h"
#include "cls_fixture.h"
#include "clsappend.h"
#include "clshit.h"
#include "clsmotion.h"
#include "clsquery.h"
#include "mopparams.h"
#include "pathoutput.h"
#include "pathoutputleads.h"
#include "proj_fixture.h"
#include "ring.h"
#include "trace_fixture.h"
#include "zlevel_fixture.h"

using namespace clsshape;

namespace {

constexpr double kH = 20.0;

// (x, y, z) of the Z geometry as it lies with "up" along X: (z, x, y).
POINT3_t UpAlongX(const POINT3_t& p) { return {p.z, p.x, p.y}; }

ArrayPtr NewPoints() {
  ARRAY_t* made = nullptr;
  EXPECT_EQ(ArrayCreate(sizeof(POINT3_t), 4, 4, &made), 0);
  return ArrayPtr(made);
}

// MOTION/START, CUT and a pass through the points.
ToolpathPtr PassToolpath(const std::vector<POINT3_t>& points) {
  ToolpathPtr toolpath = NewToolpath();
  EXPECT_EQ(ClsAppendText(u"MOTION", u"START", toolpath.get()), 0);
  EXPECT_EQ(ClsAppendColor(CLS_MOTION_CUT, toolpath.get()), 0);
  for (const POINT3_t& p : points) EXPECT_EQ(ClsAppendGoto(&p, nullptr, toolpath.get()), 0);
  return toolpath;
}

// The records of a toolpath as a table, points turned by the function.
std::vector<Rec> Records(const CLS_t* toolpath, POINT3_t (*turn)(const POINT3_t&)) {
  std::vector<Rec> records;
  for (CLSToolOp_t* record : RingNodes(toolpath->records)) {
    Rec rec{record->type};
    if (record->type == CLS_COLOR) rec.code = ClsRecordColorCode(record);
    if (ClsIsPositionRecord(record)) rec.point = turn(RecordPoint(record));
    records.push_back(rec);
  }
  return records;
}
POINT3_t Same(const POINT3_t& p) { return p; }

}  // namespace

TEST(PathOutputAxisTest, AxisIndex) {
  const struct {
    POINT3_t axis;
    int32_t index;
  } cases[] = {
      {{1, 0, 0}, 0}, {{-1, 0, 0}, 0}, {{1e-13, 0, 1}, 0}, {{1e-15, 1, 0}, 1},
      {{0, -1, 0}, 1}, {{0, 0, 1}, 2},  {{1e-15, 1e-15, -1}, 2},
  };
  for (const auto& c : cases) EXPECT_EQ(PathOutputAxisIndex(&c.axis), c.index) << c.axis.x << " " << c.axis.y;
  EXPECT_EQ(PathOutputAxisIndex(nullptr), 2);
}

// Over a plate at z = 2: the largest or (a negative component) smallest
// tip coordinate of the axis; without contact the far end of the doubles;
// -9 without a projector.
TEST(PathOutputAxisTest, MaxHeightAlongAxis) {
  ScanRig rig({FlatTriangles(4, 20, 2)}, BallSpec(4));
  const POINT3_t a{-5, 1, 0};
  const POINT3_t b{5, 3, 0};
  const struct {
    POINT3_t axis;
    double height;
  } cases[] = {
      {{0, 0, 1}, 2}, {{0, 0, -1}, 2}, {{1, 0, 0}, 5}, {{-1, 0, 0}, -5}, {{0, 1, 0}, 3}, {{0, -1, 0}, 1},
      // Not a unit axis: Z, and the smallest for a negative component.
      {{0.6, -0.8, 0}, 2},
  };
  for (const auto& c : cases) {
    double height = 0;
    ASSERT_EQ(PathOutputMaxHeightAlongAxis(&a, &b, nullptr, rig.Projector(), nullptr, 0, &c.axis, &height), 0);
    EXPECT_NEAR(height, c.height, 0.02) << c.axis.x << " " << c.axis.y << " " << c.axis.z;
  }
  const POINT3_t offA{40, 40, 0};
  const POINT3_t offB{50, 40, 0};
  const POINT3_t up{0, 0, 1};
  const POINT3_t down{0, 0, -1};
  double height = 0;
  ASSERT_EQ(PathOutputMaxHeightAlongAxis(&offA, &offB, nullptr, rig.Projector(), nullptr, 0, &up, &height), 0);
  EXPECT_EQ(height, -DBL_MAX);
  ASSERT_EQ(PathOutputMaxHeightAlongAxis(&offA, &offB, nullptr, rig.Projector(), nullptr, 0, &down, &height), 0);
  EXPECT_EQ(height, DBL_MAX);
  EXPECT_EQ(PathOutputMaxHeightAlongAxis(&a, &b, nullptr, nullptr, nullptr, 0, &up, &height), -9);
}

TEST(PathOutputAxisTest, ClearancePlaneX) {
  BOX_t box{-30, -1, -1, 40, 1, 1};
  BOX_t unset{};
  BoxInitEmpty(&unset);
  const struct {
    POINT3_t direction;
    const BOX_t* box;
    double height;
    double axisX;
  } cases[] = {
      {{1, 0, 0}, &box, -30, -1},  {{0, 1, 0}, &box, -30, -1}, {{-1e-9, 1, 0}, &box, 40, 1},
      {{-1, 0, 0}, nullptr, 0, 1}, {{1, 0, 0}, &unset, 0, -1},
  };
  for (const auto& c : cases) {
    double height = 7;
    POINT3_t axis{};
    ASSERT_EQ(PathOutputClearancePlaneX(&c.direction, c.box, &height, &axis), 0);
    EXPECT_EQ(height, c.height);
    ExpectPointNear(axis, {c.axisX, 0, 0}, 0, "axis");
  }
  double height = 0;
  POINT3_t axis{};
  EXPECT_EQ(PathOutputClearancePlaneX(nullptr, &box, &height, &axis), -2);
}

// A toolpath along a horizontal tool axis: every provisional link becomes
// TRANSFER, TRANSFER, PLUNGE through the plane X = h of the box (its
// minimum X when the next pass heads toward +X or along Y, else its
// maximum), no leads; a toolpath without a link is left as it was.
TEST(PathOutputAxisTest, LinksThroughThePlaneX) {
  BOX_t box{-30, -50, -50, 40, 50, 50};
  const struct {
    const char* name;
    POINT3_t nextEnd;  // the second pass runs from (0, 10, 0) to here
    double plane;
  } cases[] = {
      {"next pass along +Y", {0, 15, 0}, -30},
      {"next pass toward -X", {-5, 10, 0}, 40},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ToolpathPtr toolpath = NewToolpath();
    const POINT3_t p0{0, 0, 0};
    const POINT3_t p1{0, 5, 0};
    const POINT3_t p2{0, 10, 0};
    ASSERT_EQ(ClsAppendColor(CLS_MOTION_CUT, toolpath.get()), 0);
    ASSERT_EQ(ClsAppendGoto(&p0, nullptr, toolpath.get()), 0);
    ASSERT_EQ(ClsAppendGoto(&p1, nullptr, toolpath.get()), 0);
    ASSERT_EQ(PathOutputLinkViaClearance(&p1, nullptr, &p2, nullptr, 5.0, toolpath.get()), 0);
    ASSERT_EQ(ClsAppendColor(CLS_MOTION_CUT, toolpath.get()), 0);
    ASSERT_EQ(ClsAppendGoto(&p2, nullptr, toolpath.get()), 0);
    ASSERT_EQ(ClsAppendGoto(&c.nextEnd, nullptr, toolpath.get()), 0);
    CLEARANCEPARAMS_t clearance{};
    ASSERT_EQ(PathOutputInsertLinksAxisX(nullptr, nullptr, nullptr, nullptr, &clearance, &box, 1, toolpath.get()), 0);
    ExpectRecords(toolpath.get(),
                  {Marker(CLS_MOTION_CUT), Go(0, 0, 0), Go(0, 5, 0), Marker(CLS_MOTION_RETRACT),
                   Marker(CLS_MOTION_TRANSFER), Go(c.plane, 5, 0), Marker(CLS_MOTION_TRANSFER), Go(c.plane, 10, 0),
                   Marker(CLS_MOTION_PLUNGE), Go(0, 10, 0), Go(0, 10, 0), Marker(CLS_MOTION_CUT), Go(0, 10, 0),
                   Go(c.nextEnd.x, c.nextEnd.y, c.nextEnd.z)});
  }

  ToolpathPtr plain = PassToolpath({{0, 0, 0}, {0, 5, 0}});
  const std::vector<Rec> before = Records(plain.get(), Same);
  CLEARANCEPARAMS_t clearance{};
  ASSERT_EQ(PathOutputInsertLinksAxisX(nullptr, nullptr, nullptr, nullptr, &clearance, &box, 1, plain.get()), 0);
  ExpectRecords(plain.get(), before);
  ToolpathPtr empty = NewToolpath();
  EXPECT_EQ(PathOutputInsertLinksAxisX(nullptr, nullptr, nullptr, nullptr, &clearance, &box, 1, empty.get()), -2);
  EXPECT_EQ(PathOutputInsertLinksAxisX(nullptr, nullptr, nullptr, nullptr, &clearance, &box, 1, nullptr), -2);
}

// Skim mode along X: the plane lies the skim distance beyond the part's
// extreme X under the link (here the ends' own X), or, with the next start
// within twice the tool radius, the link is direct: across at the cut end's
// X and (a repeat there) no plunge move.
TEST(PathOutputAxisTest, SkimLinksAlongX) {
  ScanRig rig({FlatTriangles(4, 20, 0)}, BallSpec(4));
  const struct {
    const char* name;
    double startY;
    std::vector<Rec> link;
  } cases[] = {
      {"skim plane",
       10,
       {Marker(CLS_MOTION_TRANSFER), Go(-3, 5, 0), Marker(CLS_MOTION_TRANSFER), Go(-3, 10, 0),
        Marker(CLS_MOTION_PLUNGE), Go(0, 10, 0)}},
      {"direct", 7, {Marker(CLS_MOTION_TRANSFER), Go(0, 7, 0), Marker(CLS_MOTION_PLUNGE)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ToolpathPtr toolpath = NewToolpath();
    const POINT3_t p0{0, 0, 0};
    const POINT3_t p1{0, 5, 0};
    const POINT3_t p2{0, c.startY, 0};
    const POINT3_t p3{0, c.startY + 5, 0};
    ASSERT_EQ(ClsAppendColor(CLS_MOTION_CUT, toolpath.get()), 0);
    ASSERT_EQ(ClsAppendGoto(&p0, nullptr, toolpath.get()), 0);
    ASSERT_EQ(ClsAppendGoto(&p1, nullptr, toolpath.get()), 0);
    ASSERT_EQ(PathOutputLinkViaClearance(&p1, nullptr, &p2, nullptr, 5.0, toolpath.get()), 0);
    ASSERT_EQ(ClsAppendColor(CLS_MOTION_CUT, toolpath.get()), 0);
    ASSERT_EQ(ClsAppendGoto(&p2, nullptr, toolpath.get()), 0);
    ASSERT_EQ(ClsAppendGoto(&p3, nullptr, toolpath.get()), 0);
    CLEARANCEPARAMS_t clearance{};
    clearance.transferMode = 1;
    clearance.skimDistance = 3;
    BOX_t box{-30, -50, -50, 40, 50, 50};
    ASSERT_EQ(
        PathOutputInsertLinksAxisX(nullptr, nullptr, rig.Projector(), nullptr, &clearance, &box, 1, toolpath.get()), 0);
    std::vector<Rec> expected{Marker(CLS_MOTION_CUT), Go(0, 0, 0), Go(0, 5, 0), Marker(CLS_MOTION_RETRACT)};
    expected.insert(expected.end(), c.link.begin(), c.link.end());
    for (const Rec& r : {Go(0, c.startY, 0), Marker(CLS_MOTION_CUT), Go(0, c.startY, 0), Go(0, c.startY + 5, 0)}) {
      expected.push_back(r);
    }
    ExpectRecords(toolpath.get(), expected);
  }
}

// The approach and the retract along X are those along Z with the
// coordinates turned, for the engage and retract types 0 to 3; types 4 and
// 5 build no lead along an axis and write the plain moves of type 1. Along
// Z the axis writers agree with the plain ones.
TEST(PathOutputAxisTest, LeadsAlongXAreTheZLeadsTurned) {
  struct Case {
    const char* name;
    int32_t type;
    int32_t stretchOn;
    double stretch;
    int32_t zType;  // the type of the Z writers that gives the same records
  };
  const Case cases[] = {
      {"vertical", 1, 0, 0, 1},      {"straight", 0, 0, 0, 0},
      {"straight, stretch 2", 0, 1, 2, 0}, {"straight, stretch 30 beyond the clearance", 0, 1, 30, 0},
      {"ramp", 2, 0, 0, 2},          {"ramp, stretch 3", 2, 1, 3, 2},
      {"arc", 3, 0, 0, 3},           {"arc, stretch 1", 3, 1, 1, 3},
      {"side line: plain", 4, 0, 0, 1}, {"side arc: plain", 5, 1, 2, 1},
  };
  const POINT3_t alongZ{0, 0, 1};
  const POINT3_t alongX{1, 0, 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ENGRETPARAMS_t params{};
    params.engageType = c.type;
    params.retractType = c.type;
    params.engageRampLength = params.retractRampLength = 5;
    params.engageRampAngle = params.retractRampAngle = 30;
    params.engageArcRadius = params.retractArcRadius = 2;
    params.engageLineLength = params.retractLineLength = 2;
    params.retractSideArcRadius = 2;
    params.engageClearanceOn = params.retractLiftOn = c.stretchOn;
    params.engageClearance = params.retractLift = c.stretch;
    ENGRETPARAMS_t zParams = params;
    zParams.engageType = zParams.retractType = c.zType;

    const std::vector<POINT3_t> pass{{0, 0, 0}, {10, 0, -1}, {20, 0, -1}};
    std::vector<POINT3_t> turned;
    for (const POINT3_t& p : pass) turned.push_back(UpAlongX(p));
    // The approach and the retract apart: a Z writer lowers positions above
    // the clearance that the other one wrote.
    for (const bool approach : {true, false}) {
      SCOPED_TRACE(approach ? "approach" : "retract");
      const auto write = [&](const POINT3_t* axis, const ENGRETPARAMS_t& with, CLS_t* toolpath) {
        if (axis == nullptr) {
          return approach ? PathOutputInsertApproach(0.01, nullptr, nullptr, &with, kH, toolpath)
                          : PathOutputAppendRetract(0.01, nullptr, nullptr, &with, kH, toolpath);
        }
        return approach ? PathOutputInsertApproachAxis(axis, 0.01, nullptr, &with, kH, toolpath)
                        : PathOutputAppendRetractAxis(axis, 0.01, nullptr, &with, kH, toolpath);
      };
      ToolpathPtr reference = PassToolpath(pass);
      ASSERT_EQ(write(nullptr, zParams, reference.get()), 0);
      ToolpathPtr onZ = PassToolpath(pass);
      ASSERT_EQ(write(&alongZ, zParams, onZ.get()), 0);
      ExpectRecords(onZ.get(), Records(reference.get(), Same));
      ToolpathPtr onX = PassToolpath(turned);
      ASSERT_EQ(write(&alongX, params, onX.get()), 0);
      ExpectRecords(onX.get(), Records(reference.get(), UpAlongX));
    }
  }
  ToolpathPtr empty = NewToolpath();
  ENGRETPARAMS_t params{};
  EXPECT_EQ(PathOutputInsertApproachAxis(&alongX, 0.01, nullptr, &params, kH, empty.get()), -2);
  EXPECT_EQ(PathOutputAppendRetractAxis(&alongX, 0.01, nullptr, &params, kH, empty.get()), -2);
  ToolpathPtr pass = PassToolpath({{0, 0, 0}, {0, 5, 0}});
  EXPECT_EQ(PathOutputInsertApproachAxis(nullptr, 0.01, nullptr, &params, kH, pass.get()), -2);
}

// The pieces on their own: an engage ramp of 5 at 30 degrees along a pass
// heading +Y with the tool along X starts 2.5 out along X and
// 4.330127018922194 back along Y; a vertical arc along Y stays on its
// circle; a stretch along X reaching beyond the height raises it.
TEST(PathOutputAxisTest, LeadPieces) {
  const POINT3_t alongX{1, 0, 0};
  const POINT3_t alongY{0, -1e-3, 0};  // Y by its index, whatever its sign
  const POINT3_t p{1, 2, 3};
  const POINT3_t d{0, 1, 0};
  POINT3_t above{};
  POINT3_t end{};
  EXPECT_EQ(PathOutputRampLeadPointAxis(&alongX, 0, &p, &d, 2.0, 30, 5, &above, &end), 1);
  ExpectPointNear(end, {3.5, 2 - 4.330127018922194, 3}, 1e-12, "ramp end");
  ExpectPointNear(above, {3.5, 2 - 4.330127018922194, 3}, 1e-12, "point above: the end lies beyond h");
  const POINT3_t alongAxis{1, 0, 0};
  EXPECT_EQ(PathOutputRampLeadPointAxis(&alongX, 0, &p, &alongAxis, 9.0, 30, 5, &above, &end), 0);
  ExpectPointNear(above, {9, 2, 3}, 0, "no ramp along the axis itself");

  ArrayPtr lead = NewPoints();
  const POINT3_t dx{1, 0, 0};
  ASSERT_EQ(PathOutputVerticalArcLeadAxis(&alongY, 1, 0.01, &p, &dx, 0.0, 2.0, &above, lead.get()), 0);
  ASSERT_GT(lead->count, 3);
  const POINT3_t centre{1, 4, 3};
  const auto* points = static_cast<const POINT3_t*>(lead->data);
  for (int32_t i = 0; i < lead->count; ++i) EXPECT_NEAR(MathDistance(points[i], centre), 2.0, 1e-12);
  ExpectPointNear(points[lead->count - 1], {3, 4, 3}, 1e-12, "far end level with the centre along Y");
  ExpectPointNear(above, {3, 4, 3}, 1e-12, "point above");

  ENGRETPARAMS_t params{};
  params.retractLiftOn = 1;
  params.retractLift = 4;
  ArrayPtr stretch = NewPoints();
  double h = 3.0;
  ASSERT_EQ(PathOutputRetractLiftSegmentAxis(&alongX, &params, &p, nullptr, &h, &above, stretch.get()), 0);
  ASSERT_EQ(stretch->count, 2);
  ExpectPointNear(static_cast<const POINT3_t*>(stretch->data)[1], {5, 2, 3}, 0, "stretch top");
  EXPECT_EQ(h, 5.0);
  ExpectPointNear(above, {5, 2, 3}, 0, "point above raised");
  params.retractLift = 0.001;
  ASSERT_EQ(PathOutputRetractLiftSegmentAxis(&alongX, &params, &p, nullptr, &h, &above, stretch.get()), 0);
  EXPECT_EQ(stretch->count, 0);
}

namespace {

// CUT and positions along X at z = 0 from x = 0 to 5, a lift of the
// toolpath between the pairs' records.
struct LiftPath {
  ToolpathPtr toolpath = NewToolpath();
  std::vector<CLSToolOp_t*> positions;
  LiftPath() {
    EXPECT_EQ(ClsAppendColor(CLS_MOTION_CUT, toolpath.get()), 0);
    for (int32_t i = 0; i <= 5; ++i) {
      const POINT3_t p{static_cast<double>(i), 0, i == 3 ? 1.0 : 0.0};
      EXPECT_EQ(ClsAppendGoto(&p, nullptr, toolpath.get()), 0);
      positions.push_back(BsListPrev(toolpath->records));
    }
  }
};

using HitsPtr = RingPtr;

HitsPtr Pairs(const std::vector<CLSToolOp_t*>& records) {
  RING_t* ring = nullptr;
  EXPECT_EQ(ClsHitRingCreate(&ring), 0);
  for (CLSToolOp_t* record : records) EXPECT_EQ(ClsHitAppend(record, ClsPositionPoint(record), ring), 0);
  return HitsPtr(ring);
}

}  // namespace

// A lift pair's inner records give way to a vertical retract up to the
// height and a vertical engage down to the pair's second point, followed
// by the motion kind current before the pair; no retract from the first
// position record, no engage into the last.
TEST(PathOutputAxisTest, ReplaceLifts) {
  const auto retract = [](double x) {
    return std::vector<Rec>{Marker(CLS_MOTION_DEPART), Go(x, 0, kH), Marker(CLS_MOTION_TRANSFER)};
  };
  const auto engage = [](double x) {
    return std::vector<Rec>{Marker(CLS_MOTION_TRANSFER), Go(x, 0, kH),  Marker(CLS_MOTION_PLUNGE),
                            Marker(CLS_MOTION_ENGAGE),   Marker(CLS_MOTION_RADIAL_ENGAGE), Go(x, 0, 0),
                            Marker(CLS_MOTION_CUT)};
  };
  const auto cat = [](std::initializer_list<std::vector<Rec>> parts) {
    std::vector<Rec> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  struct Case {
    const char* name;
    int32_t first;
    int32_t second;
    std::vector<Rec> expected;
  };
  const std::vector<Case> cases = {
      {"inside", 2, 4,
       cat({{Marker(CLS_MOTION_CUT), Go(0, 0, 0), Go(1, 0, 0), Go(2, 0, 0)}, retract(2), engage(4),
            {Go(4, 0, 0), Go(5, 0, 0)}})},
      {"from the first position", 0, 2,
       cat({{Marker(CLS_MOTION_CUT), Go(0, 0, 0)}, engage(2), {Go(2, 0, 0), Go(3, 0, 1), Go(4, 0, 0), Go(5, 0, 0)}})},
      {"to the last position", 3, 5,
       cat({{Marker(CLS_MOTION_CUT), Go(0, 0, 0), Go(1, 0, 0), Go(2, 0, 0), Go(3, 0, 1)}, retract(3),
            {Go(5, 0, 0)}})},
  };
  ENGRETPARAMS_t params{};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LiftPath path;
    HitsPtr pairs = Pairs({path.positions[c.first], path.positions[c.second]});
    int32_t result = 0;
    ASSERT_EQ(PathOutputReplaceLifts(nullptr, &params, kH, pairs.get(), path.toolpath.get(), &result), 0);
    EXPECT_EQ(result, 1);
    ExpectRecords(path.toolpath.get(), c.expected);
  }

  LiftPath path;
  HitsPtr none = Pairs({});
  int32_t result = 7;
  ASSERT_EQ(PathOutputReplaceLifts(nullptr, &params, kH, none.get(), path.toolpath.get(), &result), 0);
  EXPECT_EQ(result, 0);
  ToolpathPtr empty = NewToolpath();
  EXPECT_EQ(PathOutputReplaceLifts(nullptr, &params, kH, none.get(), empty.get(), &result), -2);
  EXPECT_EQ(PathOutputReplaceLifts(nullptr, &params, kH, none.get(), nullptr, &result), -2);
  EXPECT_EQ(PathOutputReplaceLiftsCore(0, nullptr, &params, kH, none.get(), nullptr, &result), -2);
}
