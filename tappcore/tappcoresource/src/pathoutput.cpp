#include "pathoutput.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "array.h"
#include "clsappend.h"
#include "clsmotion.h"
#include "clspath.h"
#include "clsquery.h"
#include "cvarc.h"
#include "error.h"
#include "proj.h"
#include "tpos.h"
#include "tracejoin.h"
#include "tracemeasure.h"
#include "tracenest.h"
#include "tracepolyline.h"
#include "traceseg.h"
#include "ustr.h"

int32_t PathOutputMaxHeightAlong(const POINT3_t* start, const POINT3_t* end, const STOCK_t* stock,
                                 PROJECTOR_t* projector, const ARRAY_t* positions, double skimDistance, double* z) {
  if (start == nullptr || end == nullptr || projector == nullptr || z == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  auto* found = projector->point == ProjAppendToolPos ? static_cast<ARRAY_t*>(projector->output) : nullptr;
  if (found != nullptr) ArrayClear(found);
  POINT3_t from = *start;
  POINT3_t to = *end;
  ERR_PASS(ProjectorSetSegment(&from, &to, projector));
  ERR_PASS(ProjectorCompute(projector));
  double highest = -DBL_MAX;
  if (found != nullptr) {
    const auto* all = static_cast<const TOOLPOS_t*>(found->data);
    for (int32_t i = 0; i < found->count; ++i) {
      if ((all[i].flags & TPOS_FOUND) != 0) highest = std::max(highest, all[i].tip.z);
    }
  }
  *z = highest;
  return 0;
}

namespace {

// A null trace handed to the trace writer.
constexpr int32_t kErrNoTrace = -34;
// Points closer than this (3D) need no link.
constexpr double kLinkDistance = 1e-6;
// A direction shorter than this is kept as the raw difference.
constexpr double kShortDirection = 1e-14;

double DistanceXY(const POINT3_t& a, const POINT3_t& b) { return std::hypot(b.x - a.x, b.y - a.y); }

[[nodiscard]] int32_t AppendPosition(const POINT3_t& point, CLS_t* toolpath) {
  ERR_PASS(ClsAppendGoto(&point, nullptr, toolpath));
  return 0;
}

// The marker of a list node's motion code; 0 writes CUT.
int32_t NodeMarkerCode(const TRACELISTNODE_t* node) {
  if (node->tag == 0) return CLS_MOTION_CUT;
  int32_t code = CLS_MOTION_CUT;
  (void)ClsSegmentAttrToColor(node->tag, &code);  // always 1
  return code;
}

}  // namespace

int32_t PathOutputLinkViaClearance(const POINT3_t* from, const POINT3_t* fromDirection, const POINT3_t* to,
                                   const POINT3_t* toDirection, double height, CLS_t* toolpath) {
  if (from == nullptr || to == nullptr || toolpath == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (MathDistance(*from, *to) <= kLinkDistance) return 0;
  ERR_PASS(PathOutputLinkViaClearanceAlways(from, fromDirection, to, toDirection, height, toolpath));
  return 0;
}

int32_t PathOutputLinkViaClearanceAlways(const POINT3_t* from, const POINT3_t* fromDirection, const POINT3_t* to,
                                         const POINT3_t* toDirection, double height, CLS_t* toolpath) {
  (void)fromDirection;  // the clearance link goes straight up and down
  (void)toDirection;
  if (from == nullptr || to == nullptr || toolpath == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // A clearance below either end would make the "retract" a move down and
  // the transfer a cut through the part.
  const double safe = std::max({height, from->z, to->z});
  const POINT3_t up{from->x, from->y, safe};
  const POINT3_t across{to->x, to->y, safe};
  ERR_PASS(ClsAppendColorByKind(CLS_KIND_RETRACT, toolpath));
  ERR_PASS(AppendPosition(up, toolpath));
  ERR_PASS(ClsAppendColorByKind(CLS_KIND_TRANSFER, toolpath));
  ERR_PASS(AppendPosition(across, toolpath));
  ERR_PASS(ClsAppendColorByKind(CLS_KIND_ENGAGE, toolpath));
  ERR_PASS(AppendPosition(*to, toolpath));
  return 0;
}

int32_t PathOutputTrace(const TRACE_t* trace, POINT3_t* end, POINT3_t* direction, CLS_t* toolpath) {
  if (trace == nullptr) ERR_RETURN(kErrNoTrace);
  if (toolpath == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  POINT3_t current{0.0, 0.0, 0.0};
  POINT3_t heading{0.0, 0.0, 0.0};
  // The heading of a last straight segment is worked out after the walk, from
  // its start: a square root and a division per vertex showed in the hole
  // drivers (path2axis_holes_bench), and only the last heading is handed out.
  POINT3_t lineStart{};
  bool endsWithLine = false;
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t seg{};
  bool any = false;
  while (TraceNextSegment(trace, &cursor, &seg) != 0) {
    any = true;
    const POINT3_t start = TraceVertexPoint(seg.vtx0);
    ERR_PASS(AppendPosition(start, toolpath));
    if (seg.kind == TRACESEG_ARC || seg.kind == TRACESEG_CIRCLE) {
      const POINT3_t second = TraceVertexPoint(seg.vtx1);
      const POINT3_t third = TraceVertexPoint(seg.vtx2);
      POINT3_t atEnd{};
      endsWithLine = false;
      if (seg.kind == TRACESEG_ARC) {
        ERR_PASS(ClsAppendArc3P(&start, &second, &third, toolpath));
        current = third;
        ERR_PASS(CvArcPointAtParameter(1, &start, &second, &third, 1.0, &atEnd, &heading));
      } else {
        ERR_PASS(ClsAppendFullCircle(&start, &second, &third, toolpath));
        current = TraceVertexPoint(seg.vtx3);
        ERR_PASS(CvArcPointAtParameter(0, &start, &second, &third, 1.0, &atEnd, &heading));
      }
      continue;
    }
    current = TraceVertexPoint(seg.vtx1);
    lineStart = start;
    endsWithLine = true;
  }
  if (!any) return 0;  // an empty trace writes nothing
  ERR_PASS(AppendPosition(current, toolpath));
  if (end != nullptr) *end = current;
  if (direction != nullptr && endsWithLine) {
    heading = MathSub(current, lineStart);
    const double length = MathLength(heading);
    if (length > kShortDirection) heading = MathScale(heading, 1.0 / length);
  }
  if (direction != nullptr) *direction = heading;
  return 0;
}

int32_t PathOutputTraceList(double clearanceZ, const TRACELISTNODE_t* list, CLS_t* toolpath) {
  if (list == nullptr) return 0;
  if (toolpath == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const TRACELISTNODE_t* node = list;
  do {
    POINT3_t start{};
    ERR_PASS(TraceGetEnds(0, node->trace, &start, nullptr));
    POINT3_t last{};
    if (ClsGetEndPoint(toolpath, nullptr, &last, nullptr) == 0) {
      if (DistanceXY(last, start) > kLinkDistance) {
        ERR_PASS(PathOutputLinkViaClearance(&last, nullptr, &start, nullptr, clearanceZ, toolpath));
        ERR_PASS(ClsAppendColorByKind(CLS_KIND_CUT, toolpath));
      }
    } else if (ClsLastMotionKind(toolpath) != CLS_KIND_CUT) {
      ERR_PASS(ClsAppendColorByKind(CLS_KIND_CUT, toolpath));
    }
    ERR_PASS(ClsAppendColor(NodeMarkerCode(node), toolpath));
    ERR_PASS(PathOutputTrace(node->trace, nullptr, nullptr, toolpath));
    node = BsListNext(node);
  } while (node != list);
  return 0;
}

// ---- Linked traces, pass lists, trees and tool-position streams --------------

namespace {

// Pieces that continue the last position this close in XY need no link.
constexpr double kContinueDistance = 1e-6;
// A connecting move that drops more than this is marked FEEDFACTOR_CUT.
constexpr double kDropForFeedFactor = 0.002;
// A cut lift's feed factor this close to 1 needs no feed change.
constexpr double kUnitFactor = 1e-14;
// Tips this close (3D, or XY for a move straight up or down) are one place.
constexpr double kSameTip = 1e-14;
// The FEDRAT kind after which a pass list writes no initial CUT marker.
constexpr int32_t kFedratKindNoCut = 1;
// Group marker code meaning "none".
constexpr int32_t kNoGroupCode = -1;

// The clearance link from last to start when they lie more than 1e-6 apart
// in XY, followed by a CUT marker; *linked tells whether it was made.
[[nodiscard]] int32_t LinkIfApart(const POINT3_t& last, const POINT3_t& start, double clearanceZ, CLS_t* toolpath,
                                  bool* linked) {
  *linked = DistanceXY(last, start) > kContinueDistance;
  if (!*linked) return 0;
  ERR_PASS(PathOutputLinkViaClearance(&last, nullptr, &start, nullptr, clearanceZ, toolpath));
  ERR_PASS(ClsAppendColorByKind(CLS_KIND_CUT, toolpath));
  return 0;
}

// "ZELBRIK_RAPID_CUTLIFT" beginning with "1": cut lifts as traverses.
bool RapidCutLifts() {
  const char16_t* value = UStrGetEnv(u"ZELBRIK_RAPID_CUTLIFT");
  return value != nullptr && value[0] == u'1';
}

// The feed factor of a cut lift: the double at its trace's first attachment
// when that is a plain block or a reference, else 1.
double CutLiftFactor(const TRACE_t* trace) {
  const TRACEATTACH_t* first = trace->attachments;
  if (first == nullptr || first->data == nullptr) return 1.0;
  if (first->kind != TRACEATTACH_BLOCK && first->kind != TRACEATTACH_REFERENCE) return 1.0;
  double factor = 1.0;
  std::memcpy(&factor, first->data, sizeof factor);
  return factor;
}

// The CUTCOM parameter a compensation code writes before its node; null
// for codes that write nothing.
const char16_t* CompensationWord(int32_t compensation) {
  switch (compensation) {
    case PATHOUTPUT_CUTCOM_LEFT_REVERSED:
    case PATHOUTPUT_CUTCOM_LEFT:
    case PATHOUTPUT_CUTCOM_LEFT_PENDING:
      return u"LEFT";
    case PATHOUTPUT_CUTCOM_RIGHT_REVERSED:
    case PATHOUTPUT_CUTCOM_RIGHT:
    case PATHOUTPUT_CUTCOM_RIGHT_PENDING:
      return u"RIGHT";
    case PATHOUTPUT_CUTCOM_OFF:
      return u"OFF";
    default:
      return nullptr;
  }
}

[[nodiscard]] int32_t AppendCutcom(const char16_t* word, CLS_t* toolpath) {
  ERR_PASS(ClsAppendText(u"CUTCOM", word, toolpath));
  return 0;
}

// An arc the toolpath refuses as degenerate is left out: the position
// record that follows still ends it.
[[nodiscard]] int32_t KeepUnlessDegenerate(int32_t status) {
  if (status == ERR_COLLINEAR || status == ERR_DEGENERATE) return 0;
  ERR_PASS(status);
  return 0;
}

// The vertices of a pass in ring order: a position per plain vertex, an arc
// through a flagged vertex and its neighbours, a full circle through two
// flagged vertices in a row and the vertex before them. A flagged vertex
// without a neighbour on either side is written as a position.
[[nodiscard]] int32_t AppendPassVertices(const TRACE_t* trace, CLS_t* toolpath) {
  RINGNODE_t* const first = trace->first;
  RINGNODE_t* node = first;
  do {
    const TRACEVERTEX_t* vertex = TraceNodeVertex(node);
    RINGNODE_t* next = BsListNext(node);
    const bool hasPrev = node != first;
    const bool hasNext = next != first;
    if ((vertex->flags & TRACEVTX_ARC_INTERIOR) != 0 && hasPrev && hasNext) {
      const POINT3_t before = TraceVertexPoint(TraceNodeVertex(BsListPrev(node)));
      const POINT3_t through = TraceVertexPoint(vertex);
      const TRACEVERTEX_t* following = TraceNodeVertex(next);
      const POINT3_t after = TraceVertexPoint(following);
      if ((following->flags & TRACEVTX_ARC_INTERIOR) != 0) {
        ERR_PASS(KeepUnlessDegenerate(ClsAppendFullCircle(&before, &through, &after, toolpath)));
        node = next;  // the second interior vertex belongs to the circle
      } else {
        ERR_PASS(KeepUnlessDegenerate(ClsAppendArc3P(&before, &through, &after, toolpath)));
      }
    } else {
      ERR_PASS(AppendPosition(TraceVertexPoint(vertex), toolpath));
    }
    node = BsListNext(node);
  } while (node != first);
  return 0;
}

// Where the tool stands after a pass list's previous piece.
struct PassPosition {
  bool known = false;
  POINT3_t point{};
  POINT3_t direction{};
};

// The move onto a node that continues the previous piece without a link:
// its feed factor or 202 marker, the move itself and the marker after it.
// *restoreFeed is set when a feed change must be undone after the node.
[[nodiscard]] int32_t AppendConnectingMove(const TRACELISTNODE_t* node, const PassPosition& last,
                                           const POINT3_t& start, bool rapidLifts, CLS_t* toolpath,
                                           bool* restoreFeed) {
  const bool cutLift = node->tag == PATHOUTPUT_KIND_CUTLIFT;
  if (node->tag == PATHOUTPUT_KIND_LINK) {
    ERR_PASS(ClsAppendColorByKind(CLS_KIND_FEEDFACTOR_CUT, toolpath));
  } else if (cutLift) {
    if (!rapidLifts) {
      const double factor = CutLiftFactor(node->trace);
      if (std::fabs(factor - 1.0) > kUnitFactor) {
        ERR_PASS(ClsAppendFeedChange(factor, toolpath));
        *restoreFeed = true;
      }
    }
  } else if (last.point.z > start.z + kDropForFeedFactor) {
    ERR_PASS(ClsAppendColorByKind(CLS_KIND_FEEDFACTOR_CUT, toolpath));
  }
  ERR_PASS(AppendPosition(start, toolpath));
  ERR_PASS(ClsAppendColorByKind(rapidLifts && cutLift ? CLS_KIND_TRANSFER : CLS_KIND_CUT, toolpath));
  return 0;
}

// What a pass list carries from node to node and from group to group.
struct PassListState {
  bool rapidLifts = false;
  PassPosition last;
  int32_t lastCode = 0;        // the node marker written last; 0 after a link and at a group's start
  bool compensationOn = false;  // a 208/209 node waits for a link piece
  TracePtr reversed;            // the group's pending reversed pass (203/204)
};

// One node of a pass list; *written is set when its trace was written.
[[nodiscard]] int32_t AppendPassNode(double clearanceZ, TRACELISTNODE_t* node, PassListState* state, CLS_t* toolpath,
                                     bool* written) {
  *written = false;
  if (node->trace == nullptr || node->trace->first == nullptr) return 0;
  // The caller's trace is cleaned in place; a failure or nothing left is a skip.
  if (TraceRemoveZeroSegments(&node->trace) != 0 || node->trace == nullptr) return 0;
  POINT3_t start{};
  if (TraceGetEnds(0, node->trace, &start, nullptr) != 0) return 0;

  bool restoreFeed = false;
  if (state->last.known) {
    bool linked = false;
    ERR_PASS(LinkIfApart(state->last.point, start, clearanceZ, toolpath, &linked));
    if (linked) {
      state->lastCode = 0;
    } else {
      ERR_PASS(AppendConnectingMove(node, state->last, start, state->rapidLifts, toolpath, &restoreFeed));
    }
  }
  int32_t code = CLS_MOTION_CUT;
  (void)ClsSegmentAttrToColor(node->tag, &code);  // always 1
  if (code != state->lastCode) {
    ERR_PASS(ClsAppendColor(code, toolpath));
    state->lastCode = code;
  }
  if (const char16_t* word = CompensationWord(node->compensation); word != nullptr) {
    ERR_PASS(AppendCutcom(word, toolpath));
  }
  if (node->compensation == PATHOUTPUT_CUTCOM_LEFT_REVERSED ||
      node->compensation == PATHOUTPUT_CUTCOM_RIGHT_REVERSED) {
    TRACE_t* copy = nullptr;
    ERR_PASS(TraceCopy(node->trace, &copy));
    RingReverse(copy);
    state->reversed.reset(copy);
  }
  ERR_PASS(AppendPassVertices(node->trace, toolpath));
  if (node->tag == PATHOUTPUT_KIND_LINK && state->compensationOn) {
    ERR_PASS(AppendCutcom(u"OFF", toolpath));
    state->compensationOn = false;
  }
  if (node->compensation == PATHOUTPUT_CUTCOM_LEFT_PENDING ||
      node->compensation == PATHOUTPUT_CUTCOM_RIGHT_PENDING) {
    state->compensationOn = true;
  }
  if (restoreFeed) ERR_PASS(ClsAppendFeedChange(1.0, toolpath));
  ERR_PASS(TraceGetEnds(1, node->trace, &state->last.point, &state->last.direction));
  state->last.known = true;
  *written = true;
  return 0;
}

// Every trace of a node's pass groups, linked; entries without a trace are
// skipped.
[[nodiscard]] int32_t AppendGroupTraces(const TRACEGROUP_t* groups, double clearanceZ, CLS_t* toolpath) {
  if (groups == nullptr) return 0;
  const TRACEGROUP_t* group = groups;
  do {
    if (group->traces != nullptr) {
      const TRACELISTNODE_t* node = group->traces;
      do {
        if (node->trace != nullptr) ERR_PASS(PathOutputTraceLinked(clearanceZ, node->trace, toolpath));
        node = BsListNext(node);
      } while (node != group->traces);
    }
    group = BsListNext(group);
  } while (group != groups);
  return 0;
}

// ZLEVEL and the node's own trace (when it has one), linked.
[[nodiscard]] int32_t AppendNodeTrace(const TRACENEST_t* node, double clearanceZ, CLS_t* toolpath) {
  ERR_PASS(ClsAppendColor(CLS_MOTION_ZLEVEL, toolpath));
  if (node->trace != nullptr) ERR_PASS(PathOutputTraceLinked(clearanceZ, node->trace, toolpath));
  return 0;
}

// True when the node's first child has a trace that starts higher than
// the node's own start.
[[nodiscard]] int32_t FirstChildStartsHigher(const TRACENEST_t* node, const POINT3_t& start, bool* higher) {
  *higher = false;
  const TRACENEST_t* child = node->children;
  if (child == nullptr || child->trace == nullptr) return 0;
  POINT3_t childStart{};
  ERR_PASS(TraceGetEnds(0, child->trace, &childStart, nullptr));
  *higher = childStart.z > start.z;
  return 0;
}

}  // namespace

int32_t PathOutputTraceLinked(double clearanceZ, const TRACE_t* trace, CLS_t* toolpath) {
  if (trace == nullptr) ERR_RETURN(kErrNoTrace);
  if (toolpath == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (trace->first == nullptr) return 0;  // an empty trace writes nothing
  POINT3_t last{};
  if (ClsGetEndPoint(toolpath, nullptr, &last, nullptr) == 0) {
    POINT3_t start{};
    ERR_PASS(TraceGetEnds(0, trace, &start, nullptr));
    bool linked = false;
    ERR_PASS(LinkIfApart(last, start, clearanceZ, toolpath, &linked));
  } else {
    ERR_PASS(ClsAppendColorByKind(CLS_KIND_CUT, toolpath));
  }
  ERR_PASS(PathOutputTrace(trace, nullptr, nullptr, toolpath));
  return 0;
}

namespace {

// PathOutputPassList asking the feed mode through the memo.
[[nodiscard]] int32_t WritePassList(int32_t groupCode, double clearanceZ, TRACEGROUP_t* groups, int32_t* count,
                                    CLSFEEDMEMO_t* memo, CLS_t* toolpath) {
  PassListState state;
  state.rapidLifts = RapidCutLifts();
  state.last.known = ClsGetEndPoint(toolpath, nullptr, &state.last.point, &state.last.direction) == 0;
  if (groupCode != kNoGroupCode) ERR_PASS(ClsAppendColor(groupCode, toolpath));
  const CLSToolOp_t* feedMode = ClsLastFeedModeRecordMemo(toolpath, memo);
  const bool cutSuppressed = feedMode != nullptr && feedMode->type == CLS_FEDRAT &&
                             ClsPayload<CLSFEDRAT_t>(feedMode)->kind == kFedratKindNoCut;
  if (!cutSuppressed) ERR_PASS(ClsAppendColorByKind(CLS_KIND_CUT, toolpath));
  if (groups == nullptr) return 0;
  TRACEGROUP_t* group = groups;
  do {
    state.lastCode = 0;
    if (group->traces != nullptr) {
      TRACELISTNODE_t* node = group->traces;
      do {
        bool written = false;
        ERR_PASS(AppendPassNode(clearanceZ, node, &state, toolpath, &written));
        if (written && count != nullptr) ++*count;
        node = BsListNext(node);
      } while (node != group->traces);
    }
    if (state.reversed != nullptr) {
      // The compensated pass is cut back along itself; the tool then stands
      // at the reversed pass's end, where the next piece is reached from.
      ERR_PASS(PathOutputTrace(state.reversed.get(), &state.last.point, &state.last.direction, toolpath));
      ERR_PASS(AppendCutcom(u"OFF", toolpath));
      state.reversed.reset();
    }
    group = BsListNext(group);
  } while (group != groups);
  return 0;
}

[[nodiscard]] int32_t WriteRegionTree(int32_t groupCode, TRACENEST_t* nodes, double clearanceZ, CLSFEEDMEMO_t* memo,
                                      CLS_t* toolpath) {
  if (groupCode != kNoGroupCode) ERR_PASS(ClsAppendColor(groupCode, toolpath));
  if (nodes == nullptr) return 0;
  TRACENEST_t* node = nodes;
  do {
    int32_t written = 0;
    ERR_PASS(WritePassList(kNoGroupCode, clearanceZ, node->passGroups, &written, memo, toolpath));
    if (TRACENEST_t* island = node->children; island != nullptr) {
      do {
        ERR_PASS(WriteRegionTree(kNoGroupCode, island->children, clearanceZ, memo, toolpath));
        island = BsListNext(island);
      } while (island != node->children);
    }
    node = BsListNext(node);
  } while (node != nodes);
  return 0;
}

}  // namespace

int32_t PathOutputPassList(int32_t groupCode, int32_t unused, double clearanceZ, TRACEGROUP_t* groups,
                           int32_t* count, CLS_t* toolpath) {
  (void)unused;
  if (toolpath == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  CLSFEEDMEMO_t memo{};
  ERR_PASS(WritePassList(groupCode, clearanceZ, groups, count, &memo, toolpath));
  return 0;
}

int32_t PathOutputPassListAppending(int32_t groupCode, double clearanceZ, TRACEGROUP_t* groups, int32_t* count,
                                    CLSFEEDMEMO_t* memo, CLS_t* toolpath) {
  if (toolpath == nullptr || memo == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(WritePassList(groupCode, clearanceZ, groups, count, memo, toolpath));
  return 0;
}

int32_t PathOutputRegionTree(int32_t groupCode, TRACENEST_t* nodes, double clearanceZ, const void* unusedA,
                             const void* unusedB, const void* unusedC, CLS_t* toolpath) {
  (void)unusedA;
  (void)unusedB;
  (void)unusedC;
  if (toolpath == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Only this writer appends while the tree is written.
  CLSFEEDMEMO_t memo{};
  ERR_PASS(WriteRegionTree(groupCode, nodes, clearanceZ, &memo, toolpath));
  return 0;
}

int32_t PathOutputRegionTreeAppending(int32_t groupCode, TRACENEST_t* nodes, double clearanceZ, CLSFEEDMEMO_t* memo,
                                      CLS_t* toolpath) {
  if (toolpath == nullptr || memo == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(WriteRegionTree(groupCode, nodes, clearanceZ, memo, toolpath));
  return 0;
}

int32_t PathOutputTraceTreeNodeFirst(const void* unusedA, double clearanceZ, const void* unusedB, const void* unusedC,
                                     TRACENEST_t* node, CLS_t* toolpath) {
  if (node == nullptr || toolpath == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(AppendNodeTrace(node, clearanceZ, toolpath));
  ERR_PASS(AppendGroupTraces(node->passGroups, clearanceZ, toolpath));
  if (TRACENEST_t* child = node->children; child != nullptr) {
    do {
      ERR_PASS(PathOutputTraceTreeNodeFirst(unusedA, clearanceZ, unusedB, unusedC, child, toolpath));
      child = BsListNext(child);
    } while (child != node->children);
  }
  return 0;
}

int32_t PathOutputTraceTreeChildrenFirst(const void* unusedA, double clearanceZ, const void* unusedB,
                                         const void* unusedC, TRACENEST_t* node, CLS_t* toolpath) {
  if (node == nullptr || toolpath == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (TRACENEST_t* child = node->children; child != nullptr) {
    do {
      ERR_PASS(PathOutputTraceTreeChildrenFirst(unusedA, clearanceZ, unusedB, unusedC, child, toolpath));
      child = BsListNext(child);
    } while (child != node->children);
  }
  ERR_PASS(AppendGroupTraces(node->passGroups, clearanceZ, toolpath));
  ERR_PASS(AppendNodeTrace(node, clearanceZ, toolpath));
  return 0;
}

int32_t PathOutputTraceTree(const void* unusedA, double clearanceZ, const void* unusedB, TRACENEST_t** tree,
                            CLS_t* toolpath) {
  if (tree == nullptr || toolpath == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACENEST_t* const first = *tree;
  if (first == nullptr) return 0;
  TRACENEST_t* node = first;
  do {
    if (node->trace != nullptr) {
      POINT3_t start{};
      ERR_PASS(TraceGetEnds(0, node->trace, &start, nullptr));
      bool childrenFirst = false;
      ERR_PASS(FirstChildStartsHigher(node, start, &childrenFirst));
      if (childrenFirst) {
        ERR_PASS(PathOutputTraceTreeChildrenFirst(unusedA, clearanceZ, unusedB, nullptr, node, toolpath));
      } else {
        ERR_PASS(PathOutputTraceTreeNodeFirst(unusedA, clearanceZ, unusedB, nullptr, node, toolpath));
      }
    } else if (node->passGroups != nullptr && node->passGroups->traces != nullptr) {
      ERR_PASS(ClsAppendColor(CLS_MOTION_ZLEVEL, toolpath));
      ERR_PASS(AppendGroupTraces(node->passGroups, clearanceZ, toolpath));
    }
    node = BsListNext(node);
  } while (node != first);
  return 0;
}

int32_t PathOutputTreeNodeTrace(const void* unusedA, const void* unusedB, double clearanceZ, const void* unusedC,
                                const TRACENEST_t* node, CLS_t* toolpath) {
  (void)unusedA;
  (void)unusedB;
  (void)unusedC;
  if (node == nullptr || toolpath == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(AppendNodeTrace(node, clearanceZ, toolpath));
  return 0;
}

int32_t PathOutputTreeNodeGroups(const TRACENEST_t* node, double clearanceZ, CLS_t* toolpath) {
  if (node == nullptr || toolpath == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ClsAppendColor(CLS_MOTION_ZLEVEL, toolpath));
  ERR_PASS(AppendGroupTraces(node->passGroups, clearanceZ, toolpath));
  return 0;
}

int32_t PathOutputProjectedPoints(double clearanceZ, TOOLPOS_t* last, int32_t* state, POINT3_t* direction,
                                  const RING_t* positions, CLS_t* toolpath) {
  if (last == nullptr || state == nullptr || direction == nullptr || toolpath == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  if (positions == nullptr || positions->first == nullptr) return 0;
  if (positions->elementSize != static_cast<int32_t>(sizeof(TOOLPOS_t))) ERR_RETURN(ERR_BAD_ARGUMENT);
  const RINGNODE_t* node = positions->first;
  do {
    const auto* position = static_cast<const TOOLPOS_t*>(node->data);
    node = BsListNext(node);
    if ((position->flags & TPOS_FOUND) == 0) {
      *state = 1;
      continue;
    }
    const POINT3_t& tip = position->tip;
    if (*state == 1) {
      if ((last->flags & TPOS_FOUND) != 0) {
        if (DistanceXY(last->tip, tip) <= kSameTip) {
          ERR_PASS(AppendPosition(tip, toolpath));
        } else if (MathDistance(last->tip, tip) > kSameTip) {
          ERR_PASS(PathOutputLinkViaClearance(&last->tip, nullptr, &tip, nullptr, clearanceZ, toolpath));
        }
      }
      ERR_PASS(ClsAppendColorByKind(CLS_KIND_CUT, toolpath));
      ERR_PASS(AppendPosition(tip, toolpath));
    } else if (*state == 0) {
      *direction = MathSub(tip, last->tip);
      const double length = MathLength(*direction);
      if (length > kSameTip) {
        *direction = MathScale(*direction, 1.0 / length);
        ERR_PASS(AppendPosition(tip, toolpath));
      }
    }
    *last = *position;
    *state = 0;
  } while (node != positions->first);
  return 0;
}

int32_t PathOutputToolPosArray(double tolerance, int32_t code, double clearanceZ, int32_t* currentCode,
                               const ARRAY_t* positions, CLS_t* toolpath) {
  if (currentCode == nullptr || toolpath == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (positions == nullptr) return 0;
  if (positions->elementSize != static_cast<int32_t>(sizeof(TOOLPOS_t))) ERR_RETURN(ERR_BAD_ARGUMENT);
  const auto* all = static_cast<const TOOLPOS_t*>(positions->data);
  bool stretchStart = true;
  for (int32_t i = 0; i < positions->count; ++i) {
    if ((all[i].flags & TPOS_FOUND) == 0) {
      stretchStart = true;
      continue;
    }
    const POINT3_t& tip = all[i].tip;
    if (stretchStart) {
      POINT3_t last{};
      if (ClsGetEndPoint(toolpath, nullptr, &last, nullptr) == 0 && DistanceXY(last, tip) > 0.1 * tolerance) {
        ERR_PASS(PathOutputLinkViaClearance(&last, nullptr, &tip, nullptr, clearanceZ, toolpath));
        *currentCode = ClsLastColorCode(toolpath);
      }
      stretchStart = false;
    }
    if (code != *currentCode) ERR_PASS(ClsAppendColor(code, toolpath));
    ERR_PASS(AppendPosition(tip, toolpath));
    *currentCode = code;
  }
  return 0;
}

int32_t PathOutputWorkArraysCreate(ARRAY_t** toolPositions, ARRAY_t** leadPoints, ARRAY_t** clearancePoints,
                                   ARRAY_t** liftPoints) {
  if (toolPositions == nullptr || leadPoints == nullptr || clearancePoints == nullptr || liftPoints == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  ERR_PASS(ArrayCreate(sizeof(TOOLPOS_t), 500, 500, toolPositions));
  for (ARRAY_t** points : {leadPoints, clearancePoints, liftPoints}) {
    ERR_PASS(ArrayCreate(sizeof(POINT3_t), 20, 20, points));
  }
  return 0;
}

void PathOutputWorkArraysFree(ARRAY_t** toolPositions, ARRAY_t** leadPoints, ARRAY_t** clearancePoints,
                              ARRAY_t** liftPoints) {
  for (ARRAY_t** array : {toolPositions, leadPoints, clearancePoints, liftPoints}) {
    if (array == nullptr) continue;
    ArrayFree(*array);
    *array = nullptr;
  }
}

// ---- Probes of the part ------------------------------------------------------

namespace {

// An array that holds tool positions, by its element size.
bool HoldsToolPositions(const ARRAY_t* positions) {
  return positions != nullptr && positions->elementSize == static_cast<int32_t>(sizeof(TOOLPOS_t));
}

// tol2 of the gouge tests: twice the tolerance sum of the context.
double GougeTolerance(const MACHCTX_t* context) { return 2.0 * (context->insideTolerance + context->outsideTolerance); }

// The gouge test along a trace; contacts within ignoreRadius (XY) of
// *ignoreNear are passed over when it is given.
[[nodiscard]] int32_t TraceGougesExcept(const TRACE_t* trace, PROJECTOR_t* projector, ARRAY_t* positions,
                                        const POINT3_t* ignoreNear, double ignoreRadius, int32_t* gouges) {
  const double tol2 = GougeTolerance(projector->context);
  TracePtr polyline;
  const TRACE_t* walked = trace;
  if (TraceHasArcs(trace) != 0) {
    TRACE_t* made = nullptr;
    ERR_PASS(TraceToPolyline(tol2, trace, &made));
    polyline.reset(made);
    walked = made;
  }
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t seg{};
  while (TraceNextSegment(walked, &cursor, &seg) != 0) {
    if (seg.kind != TRACESEG_LINE) continue;
    POINT3_t from = TraceVertexPoint(seg.vtx0);
    POINT3_t to = TraceVertexPoint(seg.vtx1);
    const POINT3_t start = from;
    const POINT3_t end = to;
    const double length = DistanceXY(start, end);
    if (length < kShortDirection) continue;
    ArrayClear(positions);
    ERR_PASS(ProjectorSetSegment(&from, &to, projector));
    ERR_PASS(ProjectorCompute(projector));
    const auto* all = static_cast<const TOOLPOS_t*>(positions->data);
    for (int32_t i = 0; i < positions->count; ++i) {
      if ((all[i].flags & TPOS_FOUND) == 0) continue;
      if (ignoreNear != nullptr && DistanceXY(*ignoreNear, all[i].tip) <= ignoreRadius) continue;
      const double along = DistanceXY(start, all[i].tip);
      const double lineZ = start.z + along / length * (end.z - start.z);
      if (all[i].tip.z > lineZ + tol2) return 0;
    }
  }
  *gouges = 0;
  return 0;
}

// The tool dropped along start-end: the tip Z of the last position (the
// lowest double without contact) and of the last found one (the same when
// none is found), with that position.
struct SideProbe {
  double lastZ = -DBL_MAX;
  double lastFoundZ = -DBL_MAX;
  bool lastHasContact = false;
  bool found = false;
  TOOLPOS_t lastFound{};
};

[[nodiscard]] int32_t ProbeSide(const POINT3_t& start, const POINT3_t& end, PROJECTOR_t* projector, ARRAY_t* positions,
                                SideProbe* probe) {
  ArrayClear(positions);
  POINT3_t from = start;
  POINT3_t to = end;
  ERR_PASS(ProjectorSetSegment(&from, &to, projector));
  ERR_PASS(ProjectorCompute(projector));
  const auto* all = static_cast<const TOOLPOS_t*>(positions->data);
  if (positions->count == 0) return 0;
  const TOOLPOS_t& last = all[positions->count - 1];
  probe->lastHasContact = (last.flags & TPOS_FOUND) != 0;
  if (probe->lastHasContact) probe->lastZ = last.tip.z;
  for (int32_t i = positions->count - 1; i >= 0; --i) {
    if ((all[i].flags & TPOS_FOUND) == 0) continue;
    probe->found = true;
    probe->lastFound = all[i];
    probe->lastFoundZ = all[i].tip.z;
    break;
  }
  return 0;
}

}  // namespace

int32_t PathOutputTraceGouges(const TRACE_t* trace, PROJECTOR_t* projector, ARRAY_t* positions, int32_t* gouges) {
  if (gouges == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *gouges = 1;
  if (trace == nullptr || projector == nullptr || !HoldsToolPositions(positions) || projector->context == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  ERR_PASS(TraceGougesExcept(trace, projector, positions, nullptr, 0.0, gouges));
  return 0;
}

int32_t PathOutputTraceGougesAwayFromEnd(int32_t fromStart, const TRACE_t* trace, PROJECTOR_t* projector,
                                         ARRAY_t* positions, int32_t* gouges) {
  if (gouges == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *gouges = 1;
  if (trace == nullptr || projector == nullptr || !HoldsToolPositions(positions) || projector->context == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  POINT3_t end{};
  ERR_PASS(TraceGetEnds(fromStart == 1 ? 0 : 1, trace, &end, nullptr));
  const double radius = 3.0 * GougeTolerance(projector->context);
  ERR_PASS(TraceGougesExcept(trace, projector, positions, &end, radius, gouges));
  return 0;
}

int32_t PathOutputLowerSideDirection(const POINT3_t* point, const void* unused, PROJECTOR_t* projector,
                                     ARRAY_t* positions, POINT3_t* direction) {
  (void)unused;
  if (point == nullptr || projector == nullptr || !HoldsToolPositions(positions) || direction == nullptr ||
      projector->context == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const MACHCTX_t* context = projector->context;
  const double reach = 5.0 * 0.5 * (context->insideTolerance + context->outsideTolerance);
  const POINT3_t step = MathScale(*direction, reach);
  SideProbe forward;
  SideProbe backward;
  ERR_PASS(ProbeSide(*point, MathAdd(*point, step), projector, positions, &forward));
  ERR_PASS(ProbeSide(*point, MathSub(*point, step), projector, positions, &backward));
  bool reverse = false;
  if (forward.found && backward.found && std::fabs(forward.lastFoundZ - backward.lastFoundZ) <= kLinkDistance) {
    if (forward.lastHasContact != backward.lastHasContact) {
      // The side whose probe runs off the part is the lower one.
      reverse = forward.lastHasContact;
    } else {
      const POINT3_t& tip = forward.lastFound.tip;
      const POINT3_t& contact = forward.lastFound.contact;
      const double along = (contact.x - tip.x) * direction->x + (contact.y - tip.y) * direction->y;
      reverse = along < 0.0;
    }
  } else {
    reverse = forward.lastFoundZ > backward.lastFoundZ;
  }
  if (reverse) *direction = MathScale(*direction, -1.0);
  return 0;
}

int32_t PathOutputLinkGouges(int32_t skipNearStart, const ARRAY_t* polyline, PROJECTOR_t* projector,
                             ARRAY_t* positions, int32_t* gouges) {
  if (gouges == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *gouges = 1;
  if (polyline == nullptr || polyline->count == 0) return 0;
  if (polyline->elementSize != static_cast<int32_t>(sizeof(POINT3_t)) || projector == nullptr ||
      !HoldsToolPositions(positions) || projector->context == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const double tol2 = GougeTolerance(projector->context);
  const auto* points = static_cast<const POINT3_t*>(polyline->data);
  for (int32_t i = 1; i < polyline->count; ++i) {
    const POINT3_t start = points[i - 1];
    const POINT3_t end = points[i];
    const double length = DistanceXY(start, end);
    if (length < kShortDirection) continue;
    POINT3_t from = start;
    POINT3_t to = end;
    ArrayClear(positions);
    ERR_PASS(ProjectorSetSegment(&from, &to, projector));
    ERR_PASS(ProjectorCompute(projector));
    const auto* all = static_cast<const TOOLPOS_t*>(positions->data);
    for (int32_t k = 0; k < positions->count; ++k) {
      if ((all[k].flags & TPOS_FOUND) == 0) continue;
      if (skipNearStart != 0 && DistanceXY(points[0], all[k].tip) <= tol2) continue;
      const double along = DistanceXY(start, all[k].tip);
      if (all[k].tip.z > start.z + along / length * (end.z - start.z) + tol2) return 0;
    }
  }
  *gouges = 0;
  return 0;
}
