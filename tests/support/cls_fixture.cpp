/*
 * Builds toolpaths for tests and compares them record by record. BuildEveryType and
 * ToolpathBuilder append records to a ring through the Cls appenders, or through AppendBare with
 * the payload filled in by hand. The comparing functions turn the ring into a vector with
 * RingNodes, check the lengths first and then go through both sides by index. A failed append is
 * reported as a test failure where it happens, and building goes on.
 */
#include "cls_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "clsappend.h"
#include "clsmopinfo.h"
#include "clsmotion.h"

namespace {

// The cycle must stay the last record: BuildEveryType finds it by stepping back from the start of
// the ring.
void BuildNested(CLS_t* nested, double seed) {
  const POINT3_t hole{seed, 2 * seed, -5};
  EXPECT_GE(ClsAppendGoto(&hole, nullptr, nested), 0);
  const MOPINFO_t info{110, 0.25 * seed, 0.01, 0.02};
  EXPECT_GE(ClsAppendMopInfoRecord(&info, nested), 0);
  EXPECT_GE(ClsAppendCycle(110, 13, 13, 4, 20, 50, 1, 0, 0, 0, nested), 0);
}

}  // namespace

// The seed goes into many of the payloads, so toolpaths built from different seeds differ in
// content while their record types match. The order of the first seven appends is fixed by the
// lookup of the cycle further down.
void BuildEveryType(CLS_t* toolpath, double seed) {
  const POINT3_t point{seed, seed + 1, seed + 2};
  const POINT3_t axis{0, 0, 1};
  AppendBare(CLS_RAPID, toolpath);
  EXPECT_GE(ClsAppendFedrat(u"MMPM", 1200 + seed, toolpath), 0);
  EXPECT_GE(ClsAppendGoto(&point, &axis, toolpath), 0);
  EXPECT_GE(ClsAppendArc(&point, &axis, 5 + seed, toolpath, nullptr), 0);
  // The payload starts out zeroed, so only the fields that should differ from zero are set here
  // and in the other bare records.
  ClsPayload<CLSPAINT_t>(AppendBare(CLS_PAINT, toolpath))->colour = 3;
  EXPECT_GE(ClsAppendText(u"MOTION", u"START", toolpath), 0);
  EXPECT_GE(ClsAppendCycle(100, 2, 0, 10 + seed, 0, 300, 2, 1, 0.5, 0, toolpath), 0);
  EXPECT_GE(ClsAppendColor(CLS_MOTION_CUT, toolpath), 0);
  const CLSROTATESETTINGS_t settings{0, 1, 1, 90 + seed, 0};
  EXPECT_GE(ClsAppendRotate(1, &point, &settings, toolpath), 0);
  EXPECT_GE(ClsAppendGotoAxis(&point, &axis, toolpath), 0);
  EXPECT_GE(ClsAppendHelix(1 + seed, 10, toolpath), 0);
  EXPECT_GE(ClsAppendSpiral(2 + seed, 20, toolpath), 0);
  EXPECT_GE(ClsAppendHParms(&point, &axis, 3, toolpath), 0);
  EXPECT_GE(ClsAppendSParms(&point, &axis, 4, toolpath), 0);
  // CLS_ROTABL and CLS_RESERVED16 are both filled through CLSROTABL_t; a different text field is
  // set in each.
  ClsCopyText(ClsPayload<CLSROTABL_t>(AppendBare(CLS_ROTABL, toolpath))->axis, u"AAXIS");
  ClsCopyText(ClsPayload<CLSROTABL_t>(AppendBare(CLS_RESERVED16, toolpath))->mode, u"INC");
  auto* fedset = ClsPayload<CLSFEDRAT_t>(AppendBare(CLS_FEDSET, toolpath));
  fedset->kind = 4;
  fedset->feed = 800 + seed;
  ClsPayload<CLSSTKBOX_t>(AppendBare(CLS_STKBOX, toolpath))->corner2 = point;
  ClsPayload<CLSTLCHPT_t>(AppendBare(CLS_TLCHPT, toolpath))->point = point;
  EXPECT_GE(ClsAppendDwell(1.5 + seed, toolpath), 0);
  ClsPayload<CLSTHREAD_t>(AppendBare(CLS_THREAD, toolpath))->v11 = seed;
  EXPECT_GE(ClsAppendRotAxis(true, u"A", 30 + seed, true, u"C", 45, false, 32, toolpath, nullptr), 0);
  const POINT3_t machine{seed, 0, 7};
  EXPECT_GE(ClsAppendGoto5Ax(&point, &axis, &machine, &axis, 0.5, 1, 0.25, -1, toolpath), 0);
  ClsPayload<CLSEXTRUSION_t>(AppendBare(CLS_EXTRUSION, toolpath))->amount = 0.75 + seed;
  EXPECT_GE(ClsAppendFeedChange(0.5, toolpath), 0);
  const MOPINFO_t info{65, seed, 0.001, 0.002};
  EXPECT_GE(ClsAppendMopInfoRecord(&info, toolpath), 0);

  // Index 6 is the cycle, after rapid, feed rate, goto, arc, paint and text. A record inserted
  // before it would make the cast below write into the wrong payload.
  CLSToolOp_t* cycle = RingNodes(toolpath->records)[6];
  CLS_t* nested = nullptr;
  EXPECT_GE(ClsCreate(&nested), 0);
  BuildNested(nested, seed);
  CLS_t* inner = nullptr;
  EXPECT_GE(ClsCreate(&inner), 0);
  const POINT3_t deep{seed, seed, -9};
  EXPECT_GE(ClsAppendGoto(&deep, nullptr, inner), 0);
  // The ring is circular, so the node before the first is the last one, the cycle from
  // BuildNested. The result is three levels: toolpath, nested, inner. Nothing is freed here, since
  // each cycle owns its motion.
  ClsPayload<CLSCYCLE_t>(BsListPrev(nested->records))->motion = inner;
  ClsPayload<CLSCYCLE_t>(cycle)->motion = nested;
}

// Compares values and also demands separate storage, so a copy that shares a payload or a nested
// toolpath with its source fails. An ASSERT leaves only the current call; after a failure in a
// nested toolpath the outer comparison goes on.
void ExpectSameRecords(const CLS_t* a, const CLS_t* b) {
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  const std::vector<CLSToolOp_t*> left = RingNodes(a->records);
  const std::vector<CLSToolOp_t*> right = RingNodes(b->records);
  ASSERT_EQ(left.size(), right.size());
  for (size_t i = 0; i < left.size(); ++i) {
    const CLSToolOp_t* x = left[i];
    const CLSToolOp_t* y = right[i];
    SCOPED_TRACE("record " + std::to_string(i) + " of type " + std::to_string(x->type));
    ASSERT_EQ(x->type, y->type);
    EXPECT_EQ(x->flags, y->flags);
    // A rapid is compared by type and flags alone, before the checks that require a payload.
    if (x->type == CLS_RAPID) continue;
    if (x->type == CLS_COLOR) {
      EXPECT_EQ(ClsRecordColorCode(x), ClsRecordColorCode(y));
      continue;
    }
    // The opposite case, where only y lacks the object, is caught by the null check on y's payload
    // below.
    if (x->type == CLS_MOPINFO && x->payload == nullptr) {  // a MOP-info record without its object
      EXPECT_EQ(y->payload, nullptr);
      continue;
    }
    ASSERT_NE(x->payload, nullptr);
    ASSERT_NE(y->payload, nullptr);
    EXPECT_NE(x->payload, y->payload) << "a payload shared between two records";
    if (x->type == CLS_MOPINFO) {
      const auto* p = ClsPayload<MOPINFO_t>(x);
      const auto* q = ClsPayload<MOPINFO_t>(y);
      EXPECT_EQ(p->opType, q->opType);
      EXPECT_EQ(p->stockAllowance, q->stockAllowance);
      EXPECT_EQ(p->insideTolerance, q->insideTolerance);
      EXPECT_EQ(p->outsideTolerance, q->outsideTolerance);
    } else if (x->type == CLS_CYCLE) {
      // Works on copies, so that the motion pointers can be cleared without touching the records.
      CLSCYCLE_t p = *ClsPayload<CLSCYCLE_t>(x);
      CLSCYCLE_t q = *ClsPayload<CLSCYCLE_t>(y);
      ASSERT_EQ(p.motion == nullptr, q.motion == nullptr);
      if (p.motion != nullptr) {
        EXPECT_NE(p.motion, q.motion) << "a nested toolpath shared between two cycles";
        ExpectSameRecords(p.motion, q.motion);
      }
      // The pointers have to differ in two separate toolpaths, so they are cleared before the
      // bytes are compared; what they point to has been compared above.
      p.motion = q.motion = nullptr;
      EXPECT_EQ(std::memcmp(&p, &q, sizeof p), 0);
    } else {
      // Payload blocks are zero-filled when allocated, so padding compares too.
      ASSERT_EQ(ClsRecordPayloadSize(x), ClsRecordPayloadSize(y));
      EXPECT_EQ(std::memcmp(x->payload, y->payload, ClsRecordPayloadSize(x)), 0);
    }
  }
}

ToolpathBuilder::ToolpathBuilder() : toolpath_(NewToolpath()) {}

// Like the other steps, returns the builder even after a failed append, so a chain runs to its end
// and the failure is reported by the EXPECT.
ToolpathBuilder& ToolpathBuilder::Goto(double x, double y, double z) {
  const POINT3_t point{x, y, z};
  EXPECT_GE(ClsAppendGoto(&point, nullptr, toolpath_.get()), 0);
  return *this;
}

ToolpathBuilder& ToolpathBuilder::GotoAxis(const POINT3_t& point, const POINT3_t& axis) {
  EXPECT_GE(ClsAppendGotoAxis(&point, &axis, toolpath_.get()), 0);
  return *this;
}

ToolpathBuilder& ToolpathBuilder::Goto5Ax(const POINT3_t& point, const POINT3_t& axis) {
  // The point and axis are passed a second time in the place where BuildEveryType gives the
  // machine position, and the remaining values are zero.
  EXPECT_GE(ClsAppendGoto5Ax(&point, &axis, &point, &axis, 0.0, 0, 0.0, 0, toolpath_.get()), 0);
  return *this;
}

ToolpathBuilder& ToolpathBuilder::Arc(const POINT3_t& centre, const POINT3_t& axis, double radius) {
  EXPECT_GE(ClsAppendArc(&centre, &axis, radius, toolpath_.get(), nullptr), 0);
  return *this;
}

ToolpathBuilder& ToolpathBuilder::Color(int32_t code) {
  EXPECT_GE(ClsAppendColor(code, toolpath_.get()), 0);
  return *this;
}

ToolpathBuilder& ToolpathBuilder::Paint(int32_t colour, const char16_t* keyword) {
  CLSToolOp_t* node = AppendBare(CLS_PAINT, toolpath_.get());
  auto* paint = ClsPayload<CLSPAINT_t>(node);
  ClsCopyText(paint->keyword, keyword);
  paint->colour = colour;
  return *this;
}

ToolpathBuilder& ToolpathBuilder::Text(const char16_t* keyword, const char16_t* params) {
  EXPECT_GE(ClsAppendText(keyword, params, toolpath_.get()), 0);
  return *this;
}

ToolpathBuilder& ToolpathBuilder::Fedrat(double feed) {
  EXPECT_GE(ClsAppendFedrat(u"MMPM", feed, toolpath_.get()), 0);
  return *this;
}

ToolpathBuilder& ToolpathBuilder::Rapid() {
  AppendBare(CLS_RAPID, toolpath_.get());
  return *this;
}

// The points must not be empty, since the first and last are read at once. The first point is
// written twice, as the end of the plunge and as the start of the cut. Two points A and B at
// height 10 give nine records: TRANSFER, A at 10, PLUNGE, A, CUT, A, B, RETRACT, B at 10.
ToolpathBuilder& ToolpathBuilder::Cut(const std::vector<POINT3_t>& points, double height) {
  const POINT3_t& first = points.front();
  const POINT3_t& last = points.back();
  Color(CLS_MOTION_TRANSFER).Goto(first.x, first.y, height).Color(CLS_MOTION_PLUNGE);
  Goto(first.x, first.y, first.z).Color(CLS_MOTION_CUT);
  for (const POINT3_t& point : points) Goto(point.x, point.y, point.z);
  return Color(CLS_MOTION_RETRACT).Goto(last.x, last.y, height);
}

std::vector<POINT3_t> PositionPoints(const CLS_t* toolpath) {
  std::vector<POINT3_t> points;
  for (CLSToolOp_t* node : RingNodes(toolpath->records)) {
    // The filter is needed because RecordPoint reads the start of the payload as a point without
    // looking at the type.
    if (ClsIsPositionRecord(node)) points.push_back(RecordPoint(node));
  }
  return points;
}

namespace clsshape {

namespace {

// The ring as text, for a failure message: "8:101 3(0,0,5) 22 ...".
std::string Describe(const std::vector<CLSToolOp_t*>& nodes) {
  std::ostringstream text;
  for (const CLSToolOp_t* node : nodes) {
    text << node->type;
    if (node->type == CLS_COLOR) text << ':' << ClsRecordColorCode(node);
    if (ClsIsPositionRecord(node)) {
      const POINT3_t p = RecordPoint(node);
      text << '(' << p.x << ',' << p.y << ',' << p.z << ')';
    }
    text << ' ';
  }
  return text.str();
}

}  // namespace

void ExpectRecords(const CLS_t* toolpath, const std::vector<Rec>& expected) {
  const std::vector<CLSToolOp_t*> nodes = RingNodes(toolpath->records);
  // Must stop here when the lengths differ, as the loop indexes both lists; the message shows the
  // whole ring.
  ASSERT_EQ(nodes.size(), expected.size()) << Describe(nodes);
  for (size_t i = 0; i < nodes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(nodes[i]->type, expected[i].type);
    if (expected[i].type == CLS_COLOR) {
      EXPECT_EQ(ClsRecordColorCode(nodes[i]), expected[i].code);
    }
    // Coordinates are compared for these two types only. Another position record, such as a 5-axis
    // goto, is matched by its type.
    if (expected[i].type == CLS_GOTO || expected[i].type == CLS_GOTOAXIS) {
      const POINT3_t p = RecordPoint(nodes[i]);
      EXPECT_NEAR(p.x, expected[i].point.x, 1e-9);
      EXPECT_NEAR(p.y, expected[i].point.y, 1e-9);
      EXPECT_NEAR(p.z, expected[i].point.z, 1e-9);
    }
  }
}

void ExpectRotations(const CLS_t* toolpath, const std::vector<Rotation>& expected) {
  std::vector<Rotation> rotations;
  for (CLSToolOp_t* record : RingNodes(toolpath->records)) {
    // Other records are passed over, so the expected list holds the rotations alone and says
    // nothing about what lies between them.
    if (record->type != CLS_ROTAXIS) continue;
    const auto* rotation = ClsPayload<CLSROTAXIS_t>(record);
    rotations.push_back({rotation->primaryAngle, rotation->primaryDirection});
  }
  ASSERT_EQ(rotations.size(), expected.size());
  for (size_t i = 0; i < rotations.size(); ++i) {
    EXPECT_NEAR(rotations[i].angle, expected[i].angle, 1e-9) << i;
    EXPECT_EQ(rotations[i].direction, expected[i].direction) << i;
  }
}

}  // namespace clsshape
