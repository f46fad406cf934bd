// Lead moves of pass groups: the line and arc leads, their extensions and
// the conflict test against the boundary.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "alloc.h"
#include "mopparams.h"
#include "tracebuild.h"
#include "trace_fixture.h"
#include "tracemeasure.h"
#include "tracenest.h"
#include "traceprofile.h"

namespace {

constexpr POINT3_t kUp{0, 0, 1};

// A node whose boundary is the circle of radius 5 about the origin and whose
// one pass group holds a counter-clockwise quarter of the circle of radius 3
// from (3, 0) to (0, 3), at height z.
struct LeadNode {
  TRACENEST_t* node = nullptr;
  explicit LeadNode(double z = 0.0) {
    const POINT3_t centre{0, 0, z};
    const POINT3_t towards{1, 0, 0};
    TRACE_t* boundary = nullptr;
    EXPECT_EQ(TraceCreateCircle(&centre, 5.0, &towards, &kUp, &boundary), 0);
    EXPECT_EQ(TraceNestCreate(boundary, &node), 0);
    const double h = 3.0 / std::sqrt(2.0);
    TRACE_t* pass = TraceFromPoints({{3, 0, z}, {h, h, z}, {0, 3, z}}, {0, TRACEVTX_ARC_INTERIOR, 0});
    auto* group = static_cast<TRACEGROUP_t*>(AllocZeroed(1, sizeof(TRACEGROUP_t)));
    group->next = group;
    group->prev = group;
    EXPECT_EQ(TraceListNodeCreate(pass, &group->traces), 0);
    group->traces->tag = 118;
    node->passGroups = group;
  }
  ~LeadNode() { TraceNestListFree(&node); }
  LeadNode(const LeadNode&) = delete;
  LeadNode& operator=(const LeadNode&) = delete;

  std::vector<TRACELISTNODE_t*> Moves() const {
    std::vector<TRACELISTNODE_t*> moves;
    TRACELISTNODE_t* move = node->passGroups->traces;
    do {
      moves.push_back(move);
      move = BsListNext(move);
    } while (move != node->passGroups->traces);
    return moves;
  }
};

POINT3_t End(const TRACE_t* trace, int32_t mode) {
  POINT3_t point{};
  EXPECT_EQ(TraceGetEnds(mode, trace, &point, nullptr), 0);
  return point;
}

POINT3_t Tangent(const TRACE_t* trace, int32_t mode) {
  POINT3_t point{}, tangent{};
  EXPECT_EQ(TraceGetEnds(mode, trace, &point, &tangent), 0);
  return tangent;
}

}  // namespace

// Each engage and retract type gives its lead where the rule puts it: the
// pass starts at (3, 0) going +Y and ends at (0, 3) going -X; the free side
// is towards the centre (away from the boundary of radius 5).
TEST(TraceProfileLeads, LeadsFollowTheirTypes) {
  struct Case {
    const char* what;
    int32_t engageType;
    double leadInAngle;
    int32_t retractType;
    double leadOutAngle;
    std::vector<int32_t> tags;
    POINT3_t firstStart;
    POINT3_t lastEnd;
  };
  const double r = 1.0;
  const std::vector<Case> cases = {
      {"lines", 4, 0.0, 4, 0.0, {111, 118, 114}, {3, -2, 0}, {-2, 3, 0}},
      // Turned by 90 degrees about d x n (+Z): the lead-in comes from +X.
      {"turned lines", 4, 90.0, 4, 90.0, {111, 118, 114}, {5, 0, 0}, {0, 5, 0}},
      {"arcs", 5, 0.0, 5, 0.0, {112, 118, 115}, {3 - r, -r, 0}, {-r, 3 - r, 0}},
      {"none", 0, 0.0, 7, 0.0, {118}, {3, 0, 0}, {0, 3, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LeadNode lead;
    ENGRETPARAMS_t p{};
    p.engageType = c.engageType;
    p.retractType = c.retractType;
    p.engageLineLength = 2.0;
    p.retractLineLength = 2.0;
    p.leadInAngle = c.leadInAngle;
    p.leadOutAngle = c.leadOutAngle;
    p.engageArcRadius = r;
    p.retractArcRadius = r;
    ASSERT_EQ(TraceProfileAddLeads(0, &p, nullptr, lead.node), 0);
    const std::vector<TRACELISTNODE_t*> moves = lead.Moves();
    std::vector<int32_t> tags;
    for (const TRACELISTNODE_t* move : moves) tags.push_back(move->tag);
    EXPECT_EQ(tags, c.tags);
    ExpectPointNear(End(moves.front()->trace, 0), c.firstStart, 1e-9, "lead-in start");
    ExpectPointNear(End(moves.back()->trace, 1), c.lastEnd, 1e-9, "lead-out end");
    if (moves.size() == 1) continue;
    // The leads meet the pass where it starts and ends, and the arcs meet it
    // tangentially.
    ExpectPointNear(End(moves.front()->trace, 1), {3, 0, 0}, 1e-9, "into the pass");
    ExpectPointNear(End(moves.back()->trace, 0), {0, 3, 0}, 1e-9, "out of the pass");
    if (c.engageType == 5) {
      ExpectPointNear(Tangent(moves.front()->trace, 1), {0, 1, 0}, 1e-6, "lead-in tangent");
      ExpectPointNear(Tangent(moves.back()->trace, 0), {-1, 0, 0}, 1e-6, "lead-out tangent");
      // A quarter circle of the radius: its length is pi r / 2.
      double length = 0.0;
      ASSERT_EQ(TraceLength(moves.front()->trace, &length), 0);
      EXPECT_NEAR(length, M_PI * r / 2, 1e-9);
    }
  }
}

// Extension mode 3 adds straight pieces before the lead-in and after the
// lead-out, along the lead's own end directions turned by minus the angle.
TEST(TraceProfileLeads, ExtensionsContinueTheLeads) {
  LeadNode lead(-2.0);
  ENGRETPARAMS_t p{};
  p.engageType = 5;
  p.retractType = 5;
  p.engageArcRadius = 1.0;
  p.retractArcRadius = 1.0;
  p.approachType = 3;
  p.approachLength = 1.5;
  p.departureLength = 0.5;
  ASSERT_EQ(TraceProfileAddLeads(0, &p, nullptr, lead.node), 0);
  std::vector<TRACELISTNODE_t*> moves = lead.Moves();
  ASSERT_EQ(moves.size(), 5u);
  EXPECT_EQ(moves[0]->tag, 104);
  EXPECT_EQ(moves[4]->tag, 120);
  // The arc lead-in starts at (2, -1) going +X: the extension comes from (0.5, -1).
  ExpectPointNear(End(moves[0]->trace, 0), {0.5, -1, -2}, 1e-9, "extension start");
  ExpectPointNear(End(moves[0]->trace, 1), {2, -1, -2}, 1e-9, "extension end");
  // The arc lead-out ends at (-1, 2) going -Y: the extension runs on to (-1, 1.5).
  ExpectPointNear(End(moves[4]->trace, 0), {-1, 2, -2}, 1e-9, "extension start");
  ExpectPointNear(End(moves[4]->trace, 1), {-1, 1.5, -2}, 1e-9, "extension end");

  // Turned by an angle of 90: the extension comes in square to the lead.
  LeadNode turned;
  p.approachAngle = 90.0;
  ASSERT_EQ(TraceProfileAddLeads(0, &p, nullptr, turned.node), 0);
  moves = turned.Moves();
  ExpectPointNear(End(moves[0]->trace, 0), {2, 0.5, 0}, 1e-9, "turned extension start");
}

// With the conflict check a lead that crosses the boundary is left out;
// without it the lead stays. A node without groups, or no node, is no error.
TEST(TraceProfileLeads, ConflictsDropLeadsAndEmptyNodesPass) {
  ENGRETPARAMS_t p{};
  p.engageType = 4;
  p.engageLineLength = 4.0;
  p.leadInAngle = 90.0;  // from (7, 0): across the boundary at (5, 0)
  p.retractType = 5;
  p.retractArcRadius = 1.0;  // turning away from the boundary
  for (const int32_t check : {0, 1}) {
    LeadNode lead;
    ASSERT_EQ(TraceProfileAddLeads(check, &p, nullptr, lead.node), 0);
    const std::vector<TRACELISTNODE_t*> moves = lead.Moves();
    EXPECT_EQ(moves.front()->tag, check != 0 ? 118 : 111) << check;
    EXPECT_EQ(moves.back()->tag, 115) << check;
  }
  EXPECT_EQ(TraceProfileAddLeads(1, &p, nullptr, nullptr), 0);
  TRACENEST_t* bare = nullptr;
  ASSERT_EQ(TraceNestCreate(nullptr, &bare), 0);
  EXPECT_EQ(TraceProfileAddLeads(1, &p, nullptr, bare), 0);
  EXPECT_EQ(TraceProfileAddLeads(1, nullptr, nullptr, bare), 0);
  TraceNestListFree(&bare);
}
