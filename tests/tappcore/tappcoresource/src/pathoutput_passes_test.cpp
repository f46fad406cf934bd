// The pass writers of the path output against hand-built traces, lists,
// pass groups, region trees and position streams: the record sequences they
// append (as short texts), and that no failure is reported as success.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "alloc.h"
#include "array.h"
#include "cls.h"
#include "cls_fixture.h"
#include "clsappend.h"
#include "clsmotion.h"
#include "clsquery.h"
#include "pathoutput.h"
#include "scoped_env.h"
#include "tpos.h"
#include "trace.h"
#include "trace_fixture.h"
#include "tracenest.h"

namespace {

constexpr double kClearance = 10.0;
constexpr int32_t kArcFlag = TRACEVTX_ARC_INTERIOR;

// A coordinate as text, rounded so that arc points computed in floating
// point read as the values a reader expects.
std::string Num(double value) {
  double rounded = std::round(value * 1e6) / 1e6 + 0.0;
  if (rounded == 0.0) rounded = 0.0;
  char text[32];
  std::snprintf(text, sizeof text, "%g", rounded);
  return text;
}

std::string Narrow(const char16_t* text) {
  std::string out;
  for (; *text != u'\0'; ++text) out.push_back(static_cast<char>(*text));
  return out;
}

// One record as text: "M101" a marker, "G x y z" a position, "ARC", the
// text records as keyword/params, "FEED f", "FEDRAT", else "T<type>".
std::string Describe(const CLSToolOp_t* record) {
  switch (record->type) {
    case CLS_COLOR:
      return "M" + std::to_string(ClsRecordColorCode(record));
    case CLS_GOTO: {
      const POINT3_t p = RecordPoint(record);
      return "G " + Num(p.x) + " " + Num(p.y) + " " + Num(p.z);
    }
    case CLS_CIRCLE:
      return "ARC";
    case CLS_TEXT: {
      const auto* text = ClsPayload<CLSTEXT_t>(record);
      return Narrow(text->keyword) + "/" + Narrow(text->params);
    }
    case CLS_FEEDCHANGE:
      return "FEED " + Num(ClsPayload<CLSFEEDCHANGE_t>(record)->factor);
    case CLS_FEDRAT:
      return "FEDRAT";
    default:
      return "T" + std::to_string(record->type);
  }
}

std::vector<std::string> Shape(const CLS_t* toolpath) {
  std::vector<std::string> shape;
  for (const CLSToolOp_t* record : RingNodes(toolpath->records)) shape.push_back(Describe(record));
  return shape;
}

// A feed factor for the cut lifts that hold a reference to it.
double gReferencedFactor = 0.25;

// One node of a pass group: its points (none: a node without a trace), flags
// per vertex, motion kind, compensation and an optional feed factor at the
// trace's first attachment (attachKind -1: none; 0 a block holding factor,
// 4 a reference to gReferencedFactor, 5 a block without data).
struct NodeSpec {
  std::vector<POINT3_t> points;
  int32_t tag = 0;
  int32_t compensation = 0;
  std::vector<int32_t> flags = {};
  int32_t attachKind = -1;
  double factor = 1.0;
  bool emptyTrace = false;  // a trace without vertices instead of no trace
};
using GroupSpec = std::vector<NodeSpec>;

void GroupsFree(TRACEGROUP_t* groups) { TraceGroupListFree(&groups); }
using GroupsPtr = std::unique_ptr<TRACEGROUP_t, decltype(&GroupsFree)>;

TRACELISTNODE_t* MakeList(const GroupSpec& spec) {
  std::vector<TRACE_t*> traces;
  for (const NodeSpec& node : spec) {
    TRACE_t* trace = nullptr;
    if (node.emptyTrace) {
      EXPECT_EQ(RingCreate(sizeof(TRACEVERTEX_t), &trace), 0);
    } else if (!node.points.empty()) {
      trace = TraceFromPoints(node.points, node.flags);
    }
    if (trace != nullptr && node.attachKind == 0) {
      auto* block = static_cast<double*>(AllocZeroed(1, sizeof(double)));
      *block = node.factor;
      EXPECT_EQ(TraceAttach(trace, TRACEATTACH_BLOCK, block), 0);
    } else if (trace != nullptr && node.attachKind == 4) {
      EXPECT_EQ(TraceAttach(trace, TRACEATTACH_REFERENCE, &gReferencedFactor), 0);
    } else if (trace != nullptr && node.attachKind == 5) {
      EXPECT_EQ(TraceAttach(trace, TRACEATTACH_BLOCK, nullptr), 0);
    }
    traces.push_back(trace);
  }
  TRACELISTNODE_t* list = TraceListFromTraces(traces);
  TRACELISTNODE_t* node = list;
  for (const NodeSpec& nodeSpec : spec) {
    node->tag = nodeSpec.tag;
    node->compensation = nodeSpec.compensation;
    node = BsListNext(node);
  }
  return list;
}

// A list of groups, one per spec, each holding its list of nodes.
GroupsPtr MakeGroups(const std::vector<GroupSpec>& specs) {
  TRACEGROUP_t* groups = nullptr;
  for (const GroupSpec& spec : specs) {
    auto* group = static_cast<TRACEGROUP_t*>(AllocZeroed(1, sizeof(TRACEGROUP_t)));
    group->next = group->prev = group;
    group->traces = spec.empty() ? nullptr : MakeList(spec);
    BsListAppend(group, &groups);
  }
  return GroupsPtr(groups, &GroupsFree);
}

void SetFedratKind(int32_t kind, CLS_t* toolpath) {
  ASSERT_EQ(ClsAppendFedrat(u"MMPM", 500, toolpath), 0);
  ClsPayload<CLSFEDRAT_t>(BsListPrev(toolpath->records))->kind = kind;
}

TOOLPOS_t Found(double x, double y, double z) {
  TOOLPOS_t position{};
  position.tip = {x, y, z};
  position.query = {x, y, 0};
  position.flags = TPOS_FOUND;
  return position;
}
TOOLPOS_t Missed(double x, double y) {
  TOOLPOS_t position{};
  position.tip = {x, y, -1e30};
  position.query = {x, y, 0};
  return position;
}

using Shape_t = std::vector<std::string>;

// The clearance link from (fx, fy, fz) to (tx, ty, tz) at height h.
Shape_t Link(double fx, double fy, double tx, double ty, double tz, double h) {
  return {"M115", "G " + Num(fx) + " " + Num(fy) + " " + Num(h), "M100", "G " + Num(tx) + " " + Num(ty) + " " + Num(h),
          "M98",  "G " + Num(tx) + " " + Num(ty) + " " + Num(tz)};
}
Shape_t Cat(std::initializer_list<Shape_t> parts) {
  Shape_t all;
  for (const Shape_t& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

}  // namespace

// One trace: a position per vertex and one at the end, arcs through their
// three points, full circles as two halves, and the end direction.
TEST(PathOutputTraceTest, RecordsAndEndDirection) {
  struct Case {
    const char* name;
    std::vector<POINT3_t> points;
    std::vector<int32_t> flags;
    Shape_t shape;
    POINT3_t direction;
  };
  const std::vector<Case> cases = {
      {"one vertex", {{1, 2, 3}}, {}, {"G 1 2 3", "G 1 2 3"}, {0, 0, 0}},
      {"open", {{0, 0, 0}, {3, 0, 0}, {3, 4, 0}}, {}, {"G 0 0 0", "G 3 0 0", "G 3 4 0"}, {0, 1, 0}},
      {"closed",
       {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 0, 0}},
       {},
       {"G 0 0 0", "G 2 0 0", "G 2 2 0", "G 0 0 0"},
       {-std::sqrt(0.5), -std::sqrt(0.5), 0}},
      {"arc", {{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}}, {0, kArcFlag}, {"G 1 0 0", "ARC", "G -1 0 0"}, {0, -1, 0}},
      {"line after an arc",
       {{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {-3, 0, 0}},
       {0, kArcFlag},
       {"G 1 0 0", "ARC", "G -1 0 0", "G -3 0 0"},
       {-1, 0, 0}},
      {"arc after a line",
       {{3, 0, 0}, {1, 0, 0}, {0, 1, 0}, {-1, 0, 0}},
       {0, 0, kArcFlag},
       {"G 3 0 0", "G 1 0 0", "ARC", "G -1 0 0"},
       {0, -1, 0}},
      {"full circle",
       {{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {1, 0, 0}},
       {0, kArcFlag, kArcFlag},
       {"G 1 0 0", "ARC", "G -1 0 0", "ARC", "G 1 0 0"},
       {0, 1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolpathPtr toolpath = NewToolpath();
    TracePtr trace(TraceFromPoints(c.points, c.flags));
    POINT3_t end{9, 9, 9};
    POINT3_t direction{9, 9, 9};
    ASSERT_EQ(PathOutputTrace(trace.get(), &end, &direction, toolpath.get()), 0);
    EXPECT_EQ(Shape(toolpath.get()), c.shape);
    ExpectPointNear(end, c.points.back(), 1e-12, "end");
    ExpectPointNear(direction, c.direction, 1e-9, "direction");
  }
}

// A linked trace: CUT in front of the first move of a toolpath, a link (and
// CUT) only across an XY gap, never a marker of its own; a null trace gives
// -34 and appends nothing.
TEST(PathOutputTraceLinkedTest, LinkOnlyAcrossGaps) {
  struct Case {
    const char* name;
    std::vector<POINT3_t> before;  // positions already in the toolpath
    Shape_t shape;
  };
  const std::vector<Case> cases = {
      {"empty toolpath", {}, {"M101", "G 0 0 5", "G 4 0 5"}},
      {"straight above", {{0, 0, 1}}, {"G 0 0 1", "G 0 0 5", "G 4 0 5"}},
      {"apart", {{7, 0, 1}}, Cat({{"G 7 0 1"}, Link(7, 0, 0, 0, 5, kClearance), {"M101", "G 0 0 5", "G 4 0 5"}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolpathPtr toolpath = NewToolpath();
    for (const POINT3_t& p : c.before) ASSERT_EQ(ClsAppendGoto(&p, nullptr, toolpath.get()), 0);
    TracePtr trace(TraceFromPoints({{0, 0, 5}, {4, 0, 5}}));
    ASSERT_EQ(PathOutputTraceLinked(kClearance, trace.get(), toolpath.get()), 0);
    EXPECT_EQ(Shape(toolpath.get()), c.shape);
  }
  ToolpathPtr toolpath = NewToolpath();
  EXPECT_EQ(PathOutputTraceLinked(kClearance, nullptr, toolpath.get()), -34);
  EXPECT_TRUE(toolpath->records == nullptr);
}

// A clearance link goes up, across and down at the largest of the height
// and the two ends' Z: a height below either end never moves the tool down
// into the part on its way. Both forms; only the plain one skips points
// within 1e-6.
TEST(PathOutputLinkViaClearanceTest, NeverBelowItsEnds) {
  struct Case {
    const char* name;
    POINT3_t from;
    POINT3_t to;
    double height;
    Shape_t shape;
  };
  const std::vector<Case> cases = {
      {"above both", {0, 0, 1}, {5, 0, 2}, 9, Link(0, 0, 5, 0, 2, 9)},
      {"below the start", {0, 0, 12}, {5, 0, 2}, 9, Link(0, 0, 5, 0, 2, 12)},
      {"below the end", {0, 0, 1}, {5, 0, 15}, 9, Link(0, 0, 5, 0, 15, 15)},
      {"below both", {0, 0, 3}, {5, 0, 4}, -20, Link(0, 0, 5, 0, 4, 4)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ToolpathPtr plain = NewToolpath();
    ASSERT_EQ(PathOutputLinkViaClearance(&c.from, nullptr, &c.to, nullptr, c.height, plain.get()), 0);
    EXPECT_EQ(Shape(plain.get()), c.shape);
    ToolpathPtr always = NewToolpath();
    ASSERT_EQ(PathOutputLinkViaClearanceAlways(&c.from, nullptr, &c.to, nullptr, c.height, always.get()), 0);
    EXPECT_EQ(Shape(always.get()), c.shape);
  }
  const POINT3_t p{1, 1, 1};
  ToolpathPtr always = NewToolpath();
  ASSERT_EQ(PathOutputLinkViaClearanceAlways(&p, nullptr, &p, nullptr, 5, always.get()), 0);
  EXPECT_EQ(Shape(always.get()), Link(1, 1, 1, 1, 1, 5));
  ToolpathPtr plain = NewToolpath();
  ASSERT_EQ(PathOutputLinkViaClearance(&p, nullptr, &p, nullptr, 5, plain.get()), 0);
  EXPECT_TRUE(plain->records == nullptr);
  EXPECT_EQ(PathOutputLinkViaClearanceAlways(nullptr, nullptr, &p, nullptr, 5, always.get()), -2);
}

// Pass lists: the record sequence of each case, and how many traces were
// counted.
TEST(PathOutputPassListTest, RecordSequences) {
  const POINT3_t o{0, 0, 0}, a{5, 0, 0}, b{5, 5, 0}, c{0, 5, 0};
  struct Case {
    const char* name;
    std::vector<GroupSpec> groups;
    Shape_t shape;
    int32_t count;
    int32_t groupCode = -1;
    const char* rapidCutLift = nullptr;  // the variable's value, null: unset
    int32_t fedratKind = -1;             // a FEDRAT of this kind first; -1 none
    bool nullGroups = false;
  };
  const NodeSpec first{{o, a}};
  const Shape_t start = {"M101", "M101", "G 0 0 0", "G 5 0 0"};
  const std::vector<Case> cases = {
      {"null list with a group marker", {}, {"M201", "M101"}, 0, 201, nullptr, -1, true},
      {"after a FEDRAT of kind 1", {}, {"FEDRAT"}, 0, -1, nullptr, 1, true},
      {"after a FEDRAT of kind 0", {}, {"FEDRAT", "M101"}, 0, -1, nullptr, 0, true},
      {"continuing, same kind: one node marker",
       {{first, {{a, b}}}},
       Cat({start, {"G 5 0 0", "M101", "G 5 0 0", "G 5 5 0"}}),
       2},
      {"continuing within 1e-6 in XY",
       {{first, {{{5, 4e-7, 0}, b}}}},
       Cat({start, {"G 5 0 0", "M101", "G 5 0 0", "G 5 5 0"}}),
       2},
      {"continuing with a drop above 0.002: 202",
       {{first, {{{5, 0, -1}, {5, 5, -1}}}}},
       Cat({start, {"M202", "G 5 0 -1", "M101", "G 5 0 -1", "G 5 5 -1"}}),
       2},
      {"continuing with a drop of 0.001: no 202",
       {{first, {{{5, 0, -0.001}, {5, 5, -0.001}}}}},
       Cat({start, {"G 5 0 -0.001", "M101", "G 5 0 -0.001", "G 5 5 -0.001"}}),
       2},
      {"into a link piece: 202 and its own marker",
       {{first, {{a, b}, 102}}},
       Cat({start, {"M202", "G 5 0 0", "M101", "M102", "G 5 0 0", "G 5 5 0"}}),
       2},
      {"across a gap: a link, CUT and the node marker again",
       {{first, {{{20, 0, 0}, {25, 0, 0}}}}},
       Cat({start, Link(5, 0, 20, 0, 0, kClearance), {"M101", "M101", "G 20 0 0", "G 25 0 0"}}),
       2},
      {"a gap just above 1e-6: linked",
       {{first, {{{5, 2e-6, 0}, b}}}},
       Cat({start, Link(5, 0, 5, 2e-6, 0, kClearance), {"M101", "M101", "G 5 2e-06 0", "G 5 5 0"}}),
       2},
      {"a new group writes the node marker again",
       {{first}, {{{a, b}}}},
       Cat({start, {"G 5 0 0", "M101", "M101", "G 5 0 0", "G 5 5 0"}}),
       2},
      {"cut lift at its block's factor",
       {{first, {{a, {5, 0, 3}, {8, 0, 3}}, 133, 0, {}, 0, 0.5}}},
       Cat({start, {"FEED 0.5", "G 5 0 0", "M101", "G 5 0 0", "G 5 0 3", "G 8 0 3", "FEED 1"}}),
       2},
      {"cut lift at a referenced factor",
       {{first, {{a, {5, 0, 3}}, 133, 0, {}, 4}}},
       Cat({start, {"FEED 0.25", "G 5 0 0", "M101", "G 5 0 0", "G 5 0 3", "FEED 1"}}),
       2},
      {"cut lift at factor 1",
       {{first, {{a, {5, 0, 3}}, 133, 0, {}, 0, 1.0}}},
       Cat({start, {"G 5 0 0", "M101", "G 5 0 0", "G 5 0 3"}}),
       2},
      {"cut lift with a block without data",
       {{first, {{a, {5, 0, 3}}, 133, 0, {}, 5}}},
       Cat({start, {"G 5 0 0", "M101", "G 5 0 0", "G 5 0 3"}}),
       2},
      {"cut lift without attachment",
       {{first, {{a, {5, 0, 3}}, 133}}},
       Cat({start, {"G 5 0 0", "M101", "G 5 0 0", "G 5 0 3"}}),
       2},
      {"cut lift as a traverse",
       {{first, {{a, {5, 0, 3}}, 133, 0, {}, 0, 0.5}}},
       Cat({start, {"G 5 0 0", "M100", "G 5 0 0", "G 5 0 3"}}),
       2,
       -1,
       "1"},
      {"cut lift, variable \"0\"",
       {{first, {{a, {5, 0, 3}}, 133, 0, {}, 0, 0.5}}},
       Cat({start, {"FEED 0.5", "G 5 0 0", "M101", "G 5 0 0", "G 5 0 3", "FEED 1"}}),
       2,
       -1,
       "0"},
      {"cut lift, variable empty",
       {{first, {{a, {5, 0, 3}}, 133, 0, {}, 0, 0.5}}},
       Cat({start, {"FEED 0.5", "G 5 0 0", "M101", "G 5 0 0", "G 5 0 3", "FEED 1"}}),
       2,
       -1,
       ""},
      {"CUTCOM 203: the pass reversed after the group, then OFF",
       {{{{o, a, b}, 0, 203}}},
       {"M101", "M101", "CUTCOM/LEFT", "G 0 0 0", "G 5 0 0", "G 5 5 0", "G 5 5 0", "G 5 0 0", "G 0 0 0",
        "CUTCOM/OFF"},
       1},
      {"CUTCOM 204 then the next group starts where the reversed pass ended",
       {{{{o, a}, 0, 204}}, {{{o, c}}}},
       {"M101", "M101", "CUTCOM/RIGHT", "G 0 0 0", "G 5 0 0", "G 5 0 0", "G 0 0 0", "CUTCOM/OFF", "G 0 0 0",
        "M101", "M101", "G 0 0 0", "G 0 5 0"},
       2},
      {"CUTCOM 205, 206, 207 and an unknown code",
       {{{{o, a}, 0, 205}, {{a, b}, 0, 206}, {{b, c}, 0, 207}, {{c, o}, 0, 300}}},
       {"M101", "M101", "CUTCOM/LEFT", "G 0 0 0", "G 5 0 0", "G 5 0 0", "M101", "CUTCOM/RIGHT", "G 5 0 0",
        "G 5 5 0", "G 5 5 0", "M101", "CUTCOM/OFF", "G 5 5 0", "G 0 5 0", "G 0 5 0", "M101", "G 0 5 0", "G 0 0 0"},
       4},
      {"CUTCOM 208 stays on across groups until a link piece",
       {{{{o, a}, 0, 208}, {{a, b}}}, {{{b, c}, 102}, {{c, o}}}},
       {"M101", "M101", "CUTCOM/LEFT", "G 0 0 0", "G 5 0 0", "G 5 0 0", "M101", "G 5 0 0", "G 5 5 0", "M202",
        "G 5 5 0", "M101", "M102", "G 5 5 0", "G 0 5 0", "CUTCOM/OFF", "G 0 5 0", "M101", "M101", "G 0 5 0",
        "G 0 0 0"},
       4},
      {"an arc from a flagged vertex",
       {{{{o, {1, 1, 0}, {2, 0, 0}, {3, 0, 0}}, 0, 0, {0, kArcFlag}}}},
       {"M101", "M101", "G 0 0 0", "ARC", "G 2 0 0", "G 3 0 0"},
       1},
      {"a full circle from two flagged vertices",
       {{{{{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {1, 0, 0}}, 0, 0, {0, kArcFlag, kArcFlag}}}},
       {"M101", "M101", "G 1 0 0", "ARC", "G -1 0 0", "ARC", "G 1 0 0"},
       1},
      {"a collinear arc is left out, its end stays",
       {{{{o, {1, 0, 0}, {2, 0, 0}}, 0, 0, {0, kArcFlag}}}},
       {"M101", "M101", "G 0 0 0", "G 2 0 0"},
       1},
      {"nodes without a trace, empty or of zero length are skipped, uncounted",
       {{NodeSpec{}, NodeSpec{{}, 0, 0, {}, -1, 1.0, true}, {{a, a}}, first}},
       start,
       1},
      {"a node marker mapped by the attribute table",
       {{{{o, a}, 131}, {{a, b}, 114}}},
       {"M101", "M202", "G 0 0 0", "G 5 0 0", "G 5 0 0", "M101", "M116", "G 5 0 0", "G 5 5 0"},
       2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env("ZELBRIK_RAPID_CUTLIFT", c.rapidCutLift);
    ToolpathPtr toolpath = NewToolpath();
    if (c.fedratKind >= 0) SetFedratKind(c.fedratKind, toolpath.get());
    GroupsPtr groups = MakeGroups(c.groups);
    int32_t count = 0;
    ASSERT_EQ(PathOutputPassList(c.groupCode, 1, kClearance, c.nullGroups ? nullptr : groups.get(), &count,
                                 toolpath.get()),
              0);
    EXPECT_EQ(Shape(toolpath.get()), c.shape);
    EXPECT_EQ(count, c.count);
  }
}

// Zero-length segments go from the caller's traces in place; a trace that
// vanishes is freed and its node cleared. A toolpath that already holds a
// position is linked from it.
TEST(PathOutputPassListTest, CleansTracesAndLinksFromTheToolpath) {
  GroupsPtr groups = MakeGroups({{{{{0, 0, 0}, {0, 0, 0}}}, {{{5, 0, 0}, {5, 0, 0}, {9, 0, 0}}}}});
  ToolpathPtr toolpath = NewToolpath();
  const POINT3_t before{1, 1, 1};
  ASSERT_EQ(ClsAppendGoto(&before, nullptr, toolpath.get()), 0);
  int32_t count = 0;
  ASSERT_EQ(PathOutputPassList(-1, 0, kClearance, groups.get(), &count, toolpath.get()), 0);
  EXPECT_EQ(count, 1);
  const TRACELISTNODE_t* first = groups->traces;
  EXPECT_EQ(first->trace, nullptr);
  ExpectTracePositionsEqual(TracePositions(BsListNext(first)->trace), {{5, 0, 0}, {9, 0, 0}});
  EXPECT_EQ(Shape(toolpath.get()),
            Cat({{"G 1 1 1", "M101"}, Link(1, 1, 5, 0, 0, kClearance), {"M101", "M101", "G 5 0 0", "G 9 0 0"}}));
  // A null counter is allowed.
  EXPECT_EQ(PathOutputPassList(-1, 0, kClearance, groups.get(), nullptr, toolpath.get()), 0);
  EXPECT_EQ(PathOutputPassList(-1, 0, kClearance, groups.get(), nullptr, nullptr), -2);
}

// The variable is read at every call, never kept from an earlier one.
TEST(PathOutputPassListTest, ReadsTheVariableAtEveryCall) {
  const std::vector<GroupSpec> spec = {{{{{0, 0, 0}, {5, 0, 0}}}, {{{5, 0, 0}, {5, 0, 3}}, 133, 0, {}, 0, 0.5}}};
  std::vector<Shape_t> shapes;
  for (const char* value : std::vector<const char*>{"1", "0", "1x", nullptr}) {
    ScopedEnv env("ZELBRIK_RAPID_CUTLIFT", value);
    ToolpathPtr toolpath = NewToolpath();
    GroupsPtr groups = MakeGroups(spec);
    ASSERT_EQ(PathOutputPassList(-1, 0, kClearance, groups.get(), nullptr, toolpath.get()), 0);
    shapes.push_back(Shape(toolpath.get()));
  }
  const auto traverses = [](const Shape_t& shape) {
    return std::find(shape.begin(), shape.end(), "M100") != shape.end();
  };
  EXPECT_TRUE(traverses(shapes[0]));
  EXPECT_FALSE(traverses(shapes[1]));
  EXPECT_TRUE(traverses(shapes[2]));
  EXPECT_FALSE(traverses(shapes[3]));
}

namespace {

// A square loop of the half width about (cx, cy) at z.
TRACE_t* Square(double cx, double cy, double half, double z) {
  return TraceFromPoints({{cx - half, cy - half, z},
                          {cx + half, cy - half, z},
                          {cx + half, cy + half, z},
                          {cx - half, cy + half, z},
                          {cx - half, cy - half, z}});
}

TRACENEST_t* NestNode(TRACE_t* trace, const std::vector<GroupSpec>& groups) {
  TRACENEST_t* node = nullptr;
  EXPECT_EQ(TraceNestCreate(trace, &node), 0);
  if (!groups.empty()) node->passGroups = MakeGroups(groups).release();
  return node;
}

void NestFree(TRACENEST_t* nest) { TraceNestListFree(&nest); }
using NestPtr = std::unique_ptr<TRACENEST_t, decltype(&NestFree)>;

}  // namespace

// A region with an island that holds a region: the outer and the inner
// region's passes are written, the island's are not.
TEST(PathOutputRegionTreeTest, IslandsPassesAreLeftOut) {
  TRACENEST_t* outer = NestNode(Square(50, 50, 50, 0), {{{{{10, 10, 0}, {20, 10, 0}}}}});
  TRACENEST_t* island = NestNode(Square(50, 50, 10, 0), {{{{{39, 39, 0}, {61, 39, 0}}}}});
  TRACENEST_t* inner = NestNode(Square(50, 50, 5, 0), {{{{{46, 46, 0}, {54, 46, 0}}}}});
  outer->children = island;
  island->children = inner;
  NestPtr nest(outer, &NestFree);
  ToolpathPtr toolpath = NewToolpath();
  ASSERT_EQ(PathOutputRegionTree(201, nest.get(), kClearance, nullptr, nullptr, nullptr, toolpath.get()), 0);
  EXPECT_EQ(Shape(toolpath.get()), Cat({{"M201", "M101", "M101", "G 10 10 0", "G 20 10 0", "M101"},
                                        Link(20, 10, 46, 46, 0, kClearance),
                                        {"M101", "M101", "G 46 46 0", "G 54 46 0"}}));
  ToolpathPtr none = NewToolpath();
  ASSERT_EQ(PathOutputRegionTree(-1, nullptr, kClearance, nullptr, nullptr, nullptr, none.get()), 0);
  EXPECT_TRUE(none->records == nullptr);
}

// Trees written one after another through one memo, with FEDRAT records of
// both kinds appended between them, give the plain writer's records: no CUT
// marker opens the trees written after the FEDRAT of kind 1. A node's pass
// list written through the memo is its one-node tree.
TEST(PathOutputRegionTreeTest, AppendingThroughAMemoWritesTheSame) {
  enum class Writer { kTree, kTreeAppending, kPassListAppending };
  const auto writeAll = [](Writer writer) {
    ToolpathPtr toolpath = NewToolpath();
    CLSFEEDMEMO_t feed{};
    for (int32_t k = 0; k < 4; ++k) {
      if (k == 1) SetFedratKind(1, toolpath.get());
      if (k == 3) SetFedratKind(0, toolpath.get());
      const double y = 10.0 * k;
      NestPtr nest(NestNode(Square(50, 50, 50, 0), {{{{{10, y, 0}, {20, y, 0}}}}}), &NestFree);
      int32_t status = 0;
      switch (writer) {
        case Writer::kTree:
          status = PathOutputRegionTree(201, nest.get(), kClearance, nullptr, nullptr, nullptr, toolpath.get());
          break;
        case Writer::kTreeAppending:
          status = PathOutputRegionTreeAppending(201, nest.get(), kClearance, &feed, toolpath.get());
          break;
        case Writer::kPassListAppending:
          status = PathOutputPassListAppending(201, kClearance, nest->passGroups, nullptr, &feed, toolpath.get());
          break;
      }
      EXPECT_EQ(status, 0);
    }
    return Shape(toolpath.get());
  };
  const Shape_t plain = writeAll(Writer::kTree);
  EXPECT_EQ(writeAll(Writer::kTreeAppending), plain);
  EXPECT_EQ(writeAll(Writer::kPassListAppending), plain);
  int32_t opened = 0;
  for (size_t i = 0; i + 1 < plain.size(); ++i) opened += plain[i] == "M201" && plain[i + 1] == "M101" ? 1 : 0;
  EXPECT_EQ(opened, 2);
  ToolpathPtr toolpath = NewToolpath();
  EXPECT_EQ(PathOutputRegionTreeAppending(201, nullptr, kClearance, nullptr, toolpath.get()), -2);
  EXPECT_EQ(PathOutputPassListAppending(201, kClearance, nullptr, nullptr, nullptr, toolpath.get()), -2);
  CLSFEEDMEMO_t feed{};
  EXPECT_EQ(PathOutputPassListAppending(201, kClearance, nullptr, nullptr, &feed, nullptr), -2);
}

// A tree of traces: children first when the first child starts higher,
// else node first; ZLEVEL before every node's own trace; a top node without
// a trace writes its groups' traces; entries without a trace are skipped.
TEST(PathOutputTraceTreeTest, ChildrenFirstWhenTheFirstChildIsHigher) {
  struct Case {
    const char* name;
    double childZ;
    Shape_t shape;
  };
  const std::vector<Case> cases = {
      {"child higher: children first", -0.5,
       Cat({{"M201", "M101", "G 0 5 -0.5", "G 10 5 -0.5", "M201"},
            Link(10, 5, 0, 0, -1, kClearance),
            {"M101", "G 0 0 -1", "G 10 0 -1"}})},
      {"child lower: node first", -2,
       Cat({{"M201", "M101", "G 0 0 -1", "G 10 0 -1", "M201"},
            Link(10, 0, 0, 5, -2, kClearance),
            {"M101", "G 0 5 -2", "G 10 5 -2"}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TRACENEST_t* top = NestNode(TraceFromPoints({{0, 0, -1}, {10, 0, -1}}), {});
    top->children = NestNode(TraceFromPoints({{0, 5, c.childZ}, {10, 5, c.childZ}}), {});
    NestPtr nest(top, &NestFree);
    ToolpathPtr toolpath = NewToolpath();
    TRACENEST_t* root = nest.get();
    ASSERT_EQ(PathOutputTraceTree(nullptr, kClearance, nullptr, &root, toolpath.get()), 0);
    EXPECT_EQ(Shape(toolpath.get()), c.shape);
  }

  // A top node without a trace: ZLEVEL and its groups' traces, the node
  // without a trace skipped.
  TRACENEST_t* bare = NestNode(nullptr, {{NodeSpec{}, {{{0, 0, -1}, {3, 0, -1}}}}});
  NestPtr nest(bare, &NestFree);
  ToolpathPtr toolpath = NewToolpath();
  TRACENEST_t* root = nest.get();
  ASSERT_EQ(PathOutputTraceTree(nullptr, kClearance, nullptr, &root, toolpath.get()), 0);
  EXPECT_EQ(Shape(toolpath.get()), (Shape_t{"M201", "M101", "G 0 0 -1", "G 3 0 -1"}));

  // The two pieces on their own.
  TRACENEST_t* node = NestNode(TraceFromPoints({{0, 0, 0}, {1, 0, 0}}), {{{{{1, 0, 0}, {2, 0, 0}}}}});
  NestPtr one(node, &NestFree);
  ToolpathPtr pieces = NewToolpath();
  ASSERT_EQ(PathOutputTreeNodeTrace(nullptr, nullptr, kClearance, nullptr, one.get(), pieces.get()), 0);
  ASSERT_EQ(PathOutputTreeNodeGroups(one.get(), kClearance, pieces.get()), 0);
  EXPECT_EQ(Shape(pieces.get()), (Shape_t{"M201", "M101", "G 0 0 0", "G 1 0 0", "M201", "G 1 0 0", "G 2 0 0"}));
  EXPECT_EQ(PathOutputTraceTree(nullptr, kClearance, nullptr, nullptr, pieces.get()), -2);
}

// Projected points: a link from the last written position into every
// stretch after a gap (a direct move straight above or below it), repeats
// of the last tip left out, nothing for an unknown state.
TEST(PathOutputProjectedPointsTest, StretchesGapsAndRepeats) {
  struct Case {
    const char* name;
    std::vector<TOOLPOS_t> positions;
    int32_t state;
    Shape_t shape;
  };
  const std::vector<Case> cases = {
      {"first stretch, repeat, gap, link",
       {Found(0, 0, 1), Found(1, 0, 1), Found(1, 0, 1), Missed(3, 0), Found(5, 0, 2)},
       1,
       Cat({{"M101", "G 0 0 1", "G 1 0 1"}, Link(1, 0, 5, 0, 2, kClearance), {"M101", "G 5 0 2"}})},
      {"after a gap straight above", {Found(1, 0, 1), Missed(2, 0), Found(1, 0, 3)}, 1,
       {"M101", "G 1 0 1", "G 1 0 3", "M101", "G 1 0 3"}},
      {"an unknown state appends nothing for the first", {Found(0, 0, 1), Found(2, 0, 1)}, 2, {"G 2 0 1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RING_t* made = nullptr;
    ASSERT_EQ(RingCreate(sizeof(TOOLPOS_t), &made), 0);
    RingPtr ring(made);
    for (const TOOLPOS_t& position : c.positions) ASSERT_EQ(RingAppend(ring.get(), &position), 0);
    ToolpathPtr toolpath = NewToolpath();
    TOOLPOS_t last{};
    int32_t state = c.state;
    POINT3_t direction{};
    ASSERT_EQ(PathOutputProjectedPoints(kClearance, &last, &state, &direction, ring.get(), toolpath.get()), 0);
    EXPECT_EQ(Shape(toolpath.get()), c.shape);
    EXPECT_EQ(state, 0);
    ExpectPointNear(last.tip, c.positions.back().tip, 0.0, "last");
  }

  // A ring of other elements is refused before anything is appended.
  RING_t* made = nullptr;
  ASSERT_EQ(RingCreate(sizeof(POINT3_t), &made), 0);
  RingPtr wrong(made);
  const POINT3_t p{0, 0, 0};
  ASSERT_EQ(RingAppend(wrong.get(), &p), 0);
  ToolpathPtr untouched = NewToolpath();
  TOOLPOS_t last{};
  int32_t state = 1;
  POINT3_t direction{};
  EXPECT_EQ(PathOutputProjectedPoints(kClearance, &last, &state, &direction, wrong.get(), untouched.get()), -2);
  EXPECT_TRUE(untouched->records == nullptr);
}

// An array of positions under one code: a link into a stretch only beyond
// 0.1 x the tolerance, after which the code is written again.
TEST(PathOutputToolPosArrayTest, StretchesAndCodes) {
  ToolpathPtr toolpath = NewToolpath();
  const POINT3_t before{0, 0, 0};
  ASSERT_EQ(ClsAppendColor(CLS_MOTION_TRANSFER, toolpath.get()), 0);
  ASSERT_EQ(ClsAppendGoto(&before, nullptr, toolpath.get()), 0);
  ARRAY_t* made = nullptr;
  ASSERT_EQ(ArrayCreate(sizeof(TOOLPOS_t), 8, 8, &made), 0);
  ArrayPtr positions(made);
  for (const TOOLPOS_t& p : {Found(0.005, 0, 0), Found(1, 0, 0), Missed(3, 0), Found(5, 0, 0), Found(6, 0, 0)}) {
    ASSERT_EQ(ArrayAppend(&p, positions.get()), 0);
  }
  int32_t current = -1;
  ASSERT_EQ(PathOutputToolPosArray(0.1, CLS_MOTION_CUT, kClearance, &current, positions.get(), toolpath.get()), 0);
  EXPECT_EQ(Shape(toolpath.get()), Cat({{"M100", "G 0 0 0", "M101", "G 0.005 0 0", "G 1 0 0"},
                                        Link(1, 0, 5, 0, 0, kClearance),
                                        {"M101", "G 5 0 0", "G 6 0 0"}}));
  EXPECT_EQ(current, CLS_MOTION_CUT);

  // An array of other elements is refused before anything is appended.
  ARRAY_t* points = nullptr;
  ASSERT_EQ(ArrayCreate(sizeof(POINT3_t), 4, 4, &points), 0);
  ArrayPtr wrong(points);
  const POINT3_t p{0, 0, 0};
  ASSERT_EQ(ArrayAppend(&p, wrong.get()), 0);
  ToolpathPtr untouched = NewToolpath();
  EXPECT_EQ(PathOutputToolPosArray(0.1, CLS_MOTION_CUT, kClearance, &current, wrong.get(), untouched.get()), -2);
  EXPECT_TRUE(untouched->records == nullptr);
}

TEST(PathOutputWorkArraysTest, CreateAndFree) {
  ARRAY_t* positions = nullptr;
  ARRAY_t* lead = nullptr;
  ARRAY_t* clearance = nullptr;
  ARRAY_t* lift = nullptr;
  ASSERT_EQ(PathOutputWorkArraysCreate(&positions, &lead, &clearance, &lift), 0);
  EXPECT_EQ(positions->elementSize, static_cast<int32_t>(sizeof(TOOLPOS_t)));
  EXPECT_GE(positions->capacity, 500);
  for (const ARRAY_t* points : {lead, clearance, lift}) {
    EXPECT_EQ(points->elementSize, static_cast<int32_t>(sizeof(POINT3_t)));
    EXPECT_GE(points->capacity, 20);
  }
  PathOutputWorkArraysFree(&positions, &lead, nullptr, &lift);
  EXPECT_EQ(positions, nullptr);
  EXPECT_EQ(lift, nullptr);
  PathOutputWorkArraysFree(nullptr, nullptr, &clearance, nullptr);
  EXPECT_EQ(clearance, nullptr);
  EXPECT_EQ(PathOutputWorkArraysCreate(nullptr, &lead, &clearance, &lift), -2);
}

namespace {

// Runs write on the input of make, first clean, then with every allocation
// of that run failing in turn (inputs made before the fault is armed): the
// writer either reports a failure or has written every record of the clean
// run.
template <class Make, class Write>
void ExpectNoSilentLoss(Make make, Write write) {
  auto cleanInput = make();
  ToolpathPtr clean = NewToolpath();
  int64_t allocations = 0;
  int32_t status = -1;
  {
    AllocCounter counter;
    status = write(cleanInput, clean.get());
    allocations = counter.Count();
  }
  ASSERT_EQ(status, 0);
  ASSERT_GT(allocations, 0);
  const Shape_t full = Shape(clean.get());
  for (int64_t n = 1; n <= allocations; ++n) {
    SCOPED_TRACE(n);
    auto input = make();
    ToolpathPtr toolpath = NewToolpath();
    {
      AllocFault fault(n);
      status = write(input, toolpath.get());
    }
    if (status == 0) {
      EXPECT_EQ(Shape(toolpath.get()), full);
    } else {
      EXPECT_LT(status, 0);
    }
  }
}

}  // namespace

// A lost CUTCOM record, reversed pass or linked trace reported as success
// would leave compensation on at the controller or a piece uncut.
TEST(PathOutputFailuresTest, NoRecordLostOnSuccess) {
  const std::vector<GroupSpec> passSpec = {
      {{{{0, 0, 0}, {5, 0, 0}, {5, 5, 0}}, 0, 203}, {{{5, 5, 0}, {6, 6, 0}, {7, 5, 0}}, 0, 208, {0, kArcFlag}}},
      {{{{7, 5, 0}, {9, 9, 0}}, 102}, {{{20, 0, 0}, {21, 0, 0}}, 0, 207}}};
  ExpectNoSilentLoss([&] { return MakeGroups(passSpec); },
                     [](GroupsPtr& groups, CLS_t* toolpath) {
                       int32_t count = 0;
                       return PathOutputPassList(201, 0, kClearance, groups.get(), &count, toolpath);
                     });
  const auto makeTree = [] {
    TRACENEST_t* top = NestNode(TraceFromPoints({{0, 0, -1}, {10, 0, -1}}), {{{{{0, 3, -1}, {10, 3, -1}}}}});
    top->children = NestNode(TraceFromPoints({{0, 5, -0.5}, {10, 5, -0.5}}), {});
    return NestPtr(top, &NestFree);
  };
  ExpectNoSilentLoss(makeTree, [](NestPtr& nest, CLS_t* toolpath) {
    TRACENEST_t* root = nest.get();
    return PathOutputTraceTree(nullptr, kClearance, nullptr, &root, toolpath);
  });
  ExpectNoSilentLoss(makeTree, [](NestPtr& nest, CLS_t* toolpath) {
    return PathOutputRegionTree(201, nest.get(), kClearance, nullptr, nullptr, nullptr, toolpath);
  });
}
