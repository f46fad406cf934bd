#include "tahlevelpass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "bslist.h"
#include "cls.h"
#include "cls_fixture.h"
#include "clsmotion.h"
#include "mopparams.h"
#include "trace_fixture.h"
#include "tracebuild.h"
#include "zlevel_fixture.h"

namespace {

constexpr double kTol = 0.01;
constexpr double kToolRadius = 3;
constexpr double kBossHalf = 10;
constexpr double kClearance = 30;

// The tool-centre pass around the boss at the plate, counter-clockwise from
// the middle of its +x side: start (13, 0, 0), tangent +y, the open side +x.
TRACE_t* PassAroundBoss() {
  const double d = kBossHalf + kToolRadius;
  return TraceFromPoints({{d, 0, 0}, {d, d, 0}, {-d, d, 0}, {-d, -d, 0}, {d, -d, 0}, {d, 0, 0}});
}

TRACE_t* Square(double x, double y, double z, double side) {
  return TraceFromPoints({{x, y, z}, {x + side, y, z}, {x + side, y + side, z}, {x, y + side, z}, {x, y, z}});
}

ENGRETPARAMS_t NoLeads() {
  ENGRETPARAMS_t params{};
  return params;
}

std::vector<int32_t> Markers(const CLS_t* toolpath) {
  std::vector<int32_t> codes;
  for (CLSToolOp_t* record : RingNodes(toolpath->records)) {
    if (record->type == CLS_COLOR) codes.push_back(ClsRecordColorCode(record));
  }
  return codes;
}

int32_t Count(const std::vector<int32_t>& codes, int32_t code) {
  return static_cast<int32_t>(std::count(codes.begin(), codes.end(), code));
}

// The positions written after the first marker of the code, up to the next marker.
std::vector<POINT3_t> PointsAfter(const CLS_t* toolpath, int32_t code) {
  std::vector<POINT3_t> points;
  bool inside = false;
  for (CLSToolOp_t* record : RingNodes(toolpath->records)) {
    if (record->type == CLS_COLOR) {
      if (inside) break;
      inside = ClsRecordColorCode(record) == code;
      continue;
    }
    if (inside && ClsIsPositionRecord(record)) points.push_back(RecordPoint(record));
  }
  return points;
}

void ExpectPoint(const POINT3_t& p, const POINT3_t& expected) {
  EXPECT_NEAR(p.x, expected.x, 1e-6);
  EXPECT_NEAR(p.y, expected.y, 1e-6);
  EXPECT_NEAR(p.z, expected.z, 1e-6);
}

struct NestHolder {
  TRACENEST_t* nest = nullptr;
  ~NestHolder() { TraceNestListFree(&nest); }
};

TRACENEST_t* NodeOf(TRACE_t* trace) {
  TRACENEST_t* node = nullptr;
  EXPECT_EQ(TraceNestCreate(trace, &node), 0);
  return node;
}

// A pass group holding one link (CUT_TRANSITION) from a to b.
void AddLink(const POINT3_t& a, const POINT3_t& b, TRACENEST_t* node) {
  TRACELISTNODE_t* link = nullptr;
  ASSERT_EQ(TraceListNodeCreateLine(&a, &b, &link, nullptr), 0);
  link->tag = CLS_MOTION_CUT_TRANSITION;
  ASSERT_EQ(TraceGroupListAppend(&link, &node->passGroups), 0);
}

// The z of every cut pass in writing order (the first position after each CUT marker).
std::vector<double> CutHeights(const CLS_t* toolpath) {
  std::vector<double> heights;
  bool next = false;
  for (CLSToolOp_t* record : RingNodes(toolpath->records)) {
    if (record->type == CLS_COLOR) {
      next = ClsRecordColorCode(record) == CLS_MOTION_CUT;
    } else if (next && ClsIsPositionRecord(record)) {
      heights.push_back(RecordPoint(record).z);
      next = false;
    }
  }
  return heights;
}

}  // namespace

// The lead-in and lead-out forms at the pass around the boss: where each
// starts, which are dropped (gouging, zero radius, disabled ramp), and the
// pass not cut on its own.
TEST(TahWriteLevelPassTest, LeadForms) {
  ScanRig rig({BossTriangles(kBossHalf, 40, 10)}, BallSpec(2 * kToolRadius), kTol);
  TracePtr pass(PassAroundBoss());
  const double d = kBossHalf + kToolRadius;
  struct Case {
    const char* name;
    ENGRETPARAMS_t params;
    int32_t flags;
    int32_t attribute;
    std::vector<int32_t> markers;
    int32_t leadMarker;        // 0: none checked
    POINT3_t leadStart;
  };
  auto with = [](auto set) {
    ENGRETPARAMS_t params{};
    set(params);
    return params;
  };
  const std::vector<Case> cases = {
      {"no leads", NoLeads(), 3, 0, {201, 101, 101}, 0, {}},
      {"straight at 90 degrees from the open side",
       with([](ENGRETPARAMS_t& p) { p.engageType = 4; p.engageLineLength = 5; p.leadInAngle = 90; }), 1, 0,
       {201, 101, 111, 101}, 111, {d + 5, 0, 0}},
      {"approach angle 0: along the pass whatever the angle",
       with([](ENGRETPARAMS_t& p) { p.engageType = 4; p.engageLineLength = 5; p.leadInAngle = 30; }), 1, 0,
       {201, 101, 111, 101}, 111, {d, -5, 0}},
      {"angled into the wall: gouges, dropped",
       with([](ENGRETPARAMS_t& p) {
         p.engageType = 4; p.engageLineLength = 5; p.leadInAngle = 30; p.approachAngle = 10;
       }), 1, 0, {201, 101, 101}, 0, {}},
      {"arc lead-in", with([](ENGRETPARAMS_t& p) { p.engageType = 5; p.engageArcRadius = 2; }), 1, 0,
       {201, 101, 112, 101}, 112, {d + 2, -2, 0}},
      {"arc of no radius: no lead", with([](ENGRETPARAMS_t& p) { p.engageType = 5; p.engageArcRadius = 1e-7; }), 1, 0,
       {201, 101, 101}, 0, {}},
      {"other engage type: the extension alone",
       with([](ENGRETPARAMS_t& p) { p.engageType = 3; p.approachType = 3; p.approachLength = 4; }), 1, 0,
       {201, 101, 104, 101}, 104, {d, -4, 0}},
      {"ramp of no angle: no entry", with([](ENGRETPARAMS_t& p) { p.entryMode = 2; p.rampHeight = 2; p.rampAngle = 1e-7; }),
       1, 0, {201, 101, 101}, 0, {}},
      {"straight lead-out", with([](ENGRETPARAMS_t& p) { p.retractType = 4; p.retractLineLength = 3; }), 2, 0,
       {201, 101, 101, 116}, 116, {d, 0, 0}},
      {"arc lead-out of no radius", with([](ENGRETPARAMS_t& p) { p.retractType = 5; p.retractArcRadius = 0; }), 2, 0,
       {201, 101, 101}, 0, {}},
      {"not cut: markers and leads only",
       with([](ENGRETPARAMS_t& p) { p.engageType = 4; p.engageLineLength = 5; p.leadInAngle = 90; }), 1, -1,
       {201, 101, 111}, 111, {d + 5, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pass->attribute = c.attribute;
    ToolpathPtr toolpath = NewToolpath();
    ASSERT_EQ(TahWriteLevelPass(kTol, c.flags, &c.params, kClearance, rig.Projector(), rig.Positions(), pass.get(),
                                toolpath.get()),
              0);
    std::vector<int32_t> markers = Markers(toolpath.get());
    // On an empty toolpath the pass (or the lead) opens with a CUT marker of its own.
    EXPECT_EQ(markers, c.markers);
    if (c.leadMarker != 0) {
      const std::vector<POINT3_t> points = PointsAfter(toolpath.get(), c.leadMarker);
      ASSERT_FALSE(points.empty());
      if (c.leadMarker == 116) {
        ExpectPoint(points.front(), c.leadStart);
        ExpectPoint(points.back(), {d, 3, 0});
      } else {
        ExpectPoint(points.front(), c.leadStart);
        ExpectPoint(points.back(), {d, 0, 0});
      }
    }
    for (const POINT3_t& p : PositionPoints(toolpath.get())) {
      EXPECT_FALSE(std::isnan(p.x) || std::isnan(p.y) || std::isnan(p.z));
    }
  }
  pass->attribute = 0;
  ToolpathPtr toolpath = NewToolpath();
  const ENGRETPARAMS_t params{};
  EXPECT_EQ(TahWriteLevelPass(kTol, 0, &params, kClearance, nullptr, nullptr, nullptr, toolpath.get()), -2);
  EXPECT_EQ(TahWriteLevelPass(kTol, 0, nullptr, kClearance, nullptr, nullptr, pass.get(), toolpath.get()), -2);
}

// A flat list: a pass whose link reaches the next pass's start hands over
// without leads; after a node without groups there is no lead-in either; the
// last node leaves with its lead-out. Every pass is cut once.
TEST(TahWriteRegionListTest, LeadsWhereThePassesDoNotContinue) {
  ScanRig rig({FlatTriangles(2, 60, 0)}, BallSpec(2 * kToolRadius), kTol);
  ENGRETPARAMS_t params{};
  params.engageType = 4;
  params.engageLineLength = 2;
  params.leadInAngle = 90;
  params.retractType = 4;
  params.retractLineLength = 2;
  NestHolder list;
  TRACENEST_t* a = NodeOf(Square(0, 0, 0, 10));
  TRACENEST_t* b = NodeOf(Square(20, 0, 0, 10));
  TRACENEST_t* c = NodeOf(Square(40, 0, 0, 10));
  AddLink({0, 0, 0}, {20, 0, 0}, a);
  for (TRACENEST_t* node : {a, b, c}) BsListAppend(node, &list.nest);
  ToolpathPtr toolpath = NewToolpath();
  ASSERT_EQ(TahWriteRegionList(kTol, 0, &params, kClearance, rig.Projector(), rig.Positions(), list.nest,
                               toolpath.get()),
            0);
  const std::vector<int32_t> markers = Markers(toolpath.get());
  EXPECT_EQ(Count(markers, CLS_MOTION_ZLEVEL), 3);
  EXPECT_EQ(Count(markers, CLS_MOTION_HLINEAR_ENGAGE), 1);
  EXPECT_EQ(Count(markers, CLS_MOTION_HLINEAR_RETRACT), 1);
  EXPECT_EQ(Count(markers, CLS_MOTION_FEEDFACTOR_CUT), 1);
  EXPECT_EQ(CutHeights(toolpath.get()).size(), 3u);
  // The lead-out belongs to the last pass.
  ExpectPoint(PointsAfter(toolpath.get(), CLS_MOTION_HLINEAR_RETRACT).front(), {40, 0, 0});

  // With leads on every pass, each pass has both.
  params.leadsOnEveryPass = 1;
  ToolpathPtr every = NewToolpath();
  ASSERT_EQ(TahWriteRegionList(kTol, 0, &params, kClearance, rig.Projector(), rig.Positions(), list.nest,
                               every.get()),
            0);
  EXPECT_EQ(Count(Markers(every.get()), CLS_MOTION_HLINEAR_ENGAGE), 3);
  EXPECT_EQ(Count(Markers(every.get()), CLS_MOTION_HLINEAR_RETRACT), 3);
}

// The tree walkers' order: a child standing higher than its node is written
// before it; a pass with an open side is left out with its marker; a node
// without pass is refused by the tree writer.
TEST(TahWriteNestTest, OrderByHeight) {
  const ENGRETPARAMS_t params{};
  struct Case {
    const char* name;
    double childZ;
    std::vector<double> heights;
  };
  for (const Case& c : std::vector<Case>{{"child higher", 5, {5, 0}}, {"child lower", -5, {0, -5}}}) {
    SCOPED_TRACE(c.name);
    NestHolder tree;
    tree.nest = NodeOf(Square(0, 0, 0, 30));
    BsListAppend(NodeOf(Square(5, 5, c.childZ, 10)), &tree.nest->children);
    ToolpathPtr toolpath = NewToolpath();
    ASSERT_EQ(TahWriteNestTree(kTol, &params, kClearance, nullptr, nullptr, tree.nest, toolpath.get()), 0);
    EXPECT_EQ(CutHeights(toolpath.get()), c.heights);
  }
  {
    NestHolder open;
    TRACE_t* trace = Square(0, 0, 0, 10);
    TraceVertexAtIndex(trace, 1)->flags = TRACEVTX_SIDE2;
    open.nest = NodeOf(trace);
    ToolpathPtr toolpath = NewToolpath();
    ASSERT_EQ(TahWriteNestTree(kTol, &params, kClearance, nullptr, nullptr, open.nest, toolpath.get()), 0);
    EXPECT_EQ(Markers(toolpath.get()), std::vector<int32_t>{CLS_MOTION_ZLEVEL});
    ToolpathPtr included = NewToolpath();
    ASSERT_EQ(TahWriteNestParentsFirst(kTol, 1, &params, kClearance, nullptr, nullptr, nullptr, open.nest,
                                       included.get()),
              0);
    EXPECT_EQ(CutHeights(included.get()).size(), 1u);
  }
  NestHolder empty;
  empty.nest = NodeOf(nullptr);
  ToolpathPtr toolpath = NewToolpath();
  EXPECT_EQ(TahWriteNestTree(kTol, &params, kClearance, nullptr, nullptr, empty.nest, toolpath.get()), -2);
}

// Nested flat regions: a node with two children writes the second child
// first when it stands higher, then the node, then its first child; every
// pass exactly once; the marks are cleared by the visit.
TEST(TahWriteNestByHeightTest, HigherChildrenFirstEveryPassOnce) {
  const ENGRETPARAMS_t params{};
  NestHolder tree;
  tree.nest = NodeOf(Square(0, 0, 0, 60));
  BsListAppend(NodeOf(Square(5, 5, -4, 10)), &tree.nest->children);
  BsListAppend(NodeOf(Square(30, 5, 6, 10)), &tree.nest->children);
  BsListAppend(NodeOf(Square(30, 30, -2, 10)), &tree.nest->children);
  ASSERT_EQ(TraceNestVisit(tree.nest, nullptr, TahClearWriteMarks), 0);
  ToolpathPtr toolpath = NewToolpath();
  ASSERT_EQ(TahWriteNestByHeight(kTol, 0, &params, kClearance, nullptr, nullptr, nullptr, tree.nest, toolpath.get()),
            0);
  EXPECT_EQ(CutHeights(toolpath.get()), (std::vector<double>{6, 0, -4, -2}));
  ASSERT_EQ(TraceNestVisit(tree.nest, nullptr, TahClearWriteMarks), 0);
  TraceListForEach(tree.nest->children, [](TRACENEST_t* child) { EXPECT_EQ(child->nestFlags & TAH_NEST_MARKS, 0); });
}
