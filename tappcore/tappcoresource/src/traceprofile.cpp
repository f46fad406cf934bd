#include "traceprofile.h"

#include <cmath>

#include "error.h"
#include "matrix.h"
#include "mopparams.h"
#include "mtoolquery.h"
#include "traceclosest.h"
#include "tracecross.h"
#include "tracemeasure.h"
#include "tracerestart.h"
#include "traceseg.h"
#include "tracebuild.h"
#include "tracenest.h"

namespace {

// Distances within this count as equal, and below it as no distance at all.
constexpr double kDistanceTol = 1e-6;
// A compensation value this close to -1 means no tool radius.
constexpr double kNoRadiusTol = 1e-14;
// Crossings this close (as a fraction) to the free ends are touches.
constexpr double kEndFraction = 1e-6;

}  // namespace

int32_t TraceProfileConflicts(double distance, const TRACE_t* a, const TRACE_t* b) {
  if (std::fabs(distance) > kDistanceTol) {
    for (const int32_t mode : {2, 1}) {  // the half-length point, then the end point
      POINT3_t point{};
      if (TraceGetEnds(mode, a, &point, nullptr) < 0) continue;
      POINT3_t nearest{};
      double gap = 1e10;
      double t = 0.0;
      TraceClosestPointXY(&point, b, &nearest, &gap, &t, nullptr, nullptr, nullptr, nullptr);
      if (distance > gap + kDistanceTol) return 1;
    }
  }
  int32_t crosses = 0;
  if (TraceCrossesTraceInside(kEndFraction, a, b, &crosses) != 0 || crosses != 0) return 1;
  return 0;
}

int32_t TraceProfileSetStart(const TRACELISTNODE_t* startPoints, double distance, int32_t longestSegment,
                             TRACE_t* trace) {
  if (trace == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (TraceIsClosed(trace) != 1 || (startPoints == nullptr && longestSegment == 0)) return 0;
  bool found = false;
  POINT3_t best{};
  double bestGap = distance;
  ERR_PASS(TraceListForEach(const_cast<TRACELISTNODE_t*>(startPoints), [&](TRACELISTNODE_t* node) -> int32_t {
    POINT3_t start{};
    if (node->trace == nullptr || TraceGetEnds(0, node->trace, &start, nullptr) < 0) return 0;
    POINT3_t nearest{};
    double gap = 1e300;
    TraceClosestPoint(&start, trace, &nearest, &gap, nullptr, nullptr, nullptr, nullptr, nullptr);
    if (gap < bestGap) {
      bestGap = gap;
      best = start;
      found = true;
    }
    return 0;
  }));
  if (found) {
    ERR_PASS(TraceSetStartNearPoint(1, &best, trace));
    return 0;
  }
  if (longestSegment == 0) return 0;
  POINT3_t middle{}, direction{};
  ERR_PASS(TraceLongestSegmentMidPoint(trace, &middle, &direction));
  ERR_PASS(TraceSetStartNearPoint(0, &middle, trace));
  return 0;
}

int32_t TraceProfileOffsetAtDepth(const TRACE_t* trace, const MILLTOOL_t* tool, double z, double extra,
                                  double compensation, double* out) {
  if (trace == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  POINT3_t start{};
  ERR_PASS(TraceGetEnds(0, trace, &start, nullptr));
  if (std::fabs(compensation + 1.0) <= kNoRadiusTol) {
    *out = extra;
    return 0;
  }
  double radius = 0.0;
  ERR_PASS(MToolGetRadiusAtHeight(tool, start.z - z, &radius, 0));
  *out = radius + extra;
  return 0;
}

// ---- Lead moves of a pass group -----------------------------------------------

namespace {

constexpr double kLeadDegree = 0.017453292519943295;
// Node tags of the leads.
constexpr int32_t kLineLeadIn = 111;
constexpr int32_t kArcLeadIn = 112;
constexpr int32_t kLeadInExtension = 104;
constexpr int32_t kLineLeadOut = 114;
constexpr int32_t kArcLeadOut = 115;
constexpr int32_t kLeadOutExtension = 120;
constexpr int32_t kLineLead = 4;
constexpr int32_t kArcLead = 5;
constexpr int32_t kExtensions = 3;

// Where a lead meets its pass: the point, the flat unit direction pointing
// into the pass (the start direction, or the end direction reversed), the
// side towards the free side away from the boundary and the axis d x n.
struct LeadFrame {
  POINT3_t point;
  POINT3_t direction;
  POINT3_t side;
  POINT3_t axis;
  double boundaryGap;
};

// False when the trace end has no flat direction of 1e-6 or more.
bool MakeLeadFrame(const TRACE_t* trace, int32_t atEnd, const TRACE_t* boundary, LeadFrame* frame) {
  POINT3_t point{}, tangent{};
  if (TraceGetEnds(atEnd != 0 ? 1 : 0, trace, &point, &tangent) < 0) return false;
  POINT3_t d{tangent.x, tangent.y, 0.0};
  if (atEnd != 0) d = MathScale(d, -1.0);
  if (MathLength(d) < kDistanceTol || MathNormalize(&d) < 0) return false;
  POINT3_t n{-d.y, d.x, 0.0};
  frame->boundaryGap = 0.0;
  if (boundary != nullptr) {
    POINT3_t nearest{};
    double gap = 1e10, t = 0.0;
    TraceClosestPointXY(&point, boundary, &nearest, &gap, &t, nullptr, nullptr, nullptr, nullptr);
    const POINT3_t away{point.x - nearest.x, point.y - nearest.y, 0.0};
    if (MathDot(away, n) < 0.0) n = MathScale(n, -1.0);
    frame->boundaryGap = gap;
  }
  frame->point = point;
  frame->direction = d;
  frame->side = n;
  frame->axis = MathCross(d, n);
  if (MathNormalize(&frame->axis) < 0) frame->axis = {0.0, 0.0, 1.0};
  return true;
}

POINT3_t TurnedDirection(const LeadFrame& frame, double angleDeg) {
  if (std::fabs(angleDeg) <= kDistanceTol) return frame.direction;
  POINT3_t turned{};
  (void)MathRotateVectorAboutAxis(&frame.direction, &frame.axis, angleDeg * kLeadDegree, &turned);
  return turned;
}

int32_t MakeLine(const POINT3_t& from, const POINT3_t& to, TracePtr* lead) {
  TRACE_t* line = nullptr;
  ERR_PASS(TraceAppendPoint(&from, &line));
  TracePtr holder(line);
  ERR_PASS(TraceAppendPoint(&to, &line));
  *lead = std::move(holder);
  return 0;
}

// The line that ends (into the pass) at the frame's point, coming along the
// direction turned by the angle; a lead-out runs it backwards.
int32_t LineLead(const LeadFrame& frame, double length, double angleDeg, int32_t leadOut, TracePtr* lead) {
  if (!(length > kDistanceTol) || !std::isfinite(length)) return 0;
  const POINT3_t turned = TurnedDirection(frame, angleDeg);
  const POINT3_t far = MathSub(frame.point, MathScale(turned, length));
  return leadOut != 0 ? MakeLine(frame.point, far, lead) : MakeLine(far, frame.point, lead);
}

// The quarter circle of the radius tangent to the direction at the point,
// its centre on the free side.
int32_t ArcLead(const LeadFrame& frame, double radius, int32_t leadOut, TracePtr* lead) {
  if (!(radius > kDistanceTol) || !std::isfinite(radius)) return 0;
  const POINT3_t centre = MathAdd(frame.point, MathScale(frame.side, radius));
  const POINT3_t far = MathSub(centre, MathScale(frame.direction, radius));
  POINT3_t bisector = MathScale(MathAdd(frame.direction, frame.side), -1.0);
  if (MathNormalize(&bisector) < 0) return 0;
  const POINT3_t middle = MathAdd(centre, MathScale(bisector, radius));
  TRACE_t* arc = nullptr;
  if (leadOut != 0) {
    ERR_PASS(TraceCreateArc(&frame.point, &middle, &far, &arc));
  } else {
    ERR_PASS(TraceCreateArc(&far, &middle, &frame.point, &arc));
  }
  lead->reset(arc);
  return 0;
}

// Puts the lead in front of (atEnd 0) or behind the group's traces under
// the tag, unless the conflict test drops it.
int32_t AddLead(TracePtr* lead, int32_t tag, int32_t atEnd, int32_t conflictCheck, const TRACE_t* boundary,
                double gap, TRACEGROUP_t* group) {
  if (*lead == nullptr) return 0;
  if (conflictCheck != 0 && boundary != nullptr && TraceProfileConflicts(gap, lead->get(), boundary) != 0) return 0;
  TRACELISTNODE_t* node = nullptr;
  ERR_PASS(TraceListNodeCreate(lead->get(), &node));
  (void)lead->release();
  node->tag = tag;
  if (atEnd != 0) {
    BsListAppend(node, &group->traces);
  } else {
    BsListPrepend(node, &group->traces);
  }
  return 0;
}

// The straight extension before the group's first trace (atEnd 0) or after
// its last, along that trace's end direction turned by minus the angle.
int32_t AddExtension(double length, double angleDeg, int32_t atEnd, int32_t conflictCheck, const TRACE_t* boundary,
                     TRACEGROUP_t* group) {
  const TRACELISTNODE_t* end = atEnd != 0 ? BsListPrev(group->traces) : group->traces;
  LeadFrame frame{};
  if (end->trace == nullptr || !MakeLeadFrame(end->trace, atEnd, boundary, &frame)) return 0;
  TracePtr lead;
  ERR_PASS(LineLead(frame, length, -angleDeg, atEnd, &lead));
  ERR_PASS(AddLead(&lead, atEnd != 0 ? kLeadOutExtension : kLeadInExtension, atEnd, conflictCheck, boundary,
                   frame.boundaryGap, group));
  return 0;
}

int32_t AddGroupLeads(int32_t conflictCheck, const ENGRETPARAMS_t& p, const TRACE_t* boundary,
                      TRACEGROUP_t* group) {
  const bool extensions = p.approachType == kExtensions;
  LeadFrame frame{};
  const TRACELISTNODE_t* first = group->traces;
  if (first->trace != nullptr && MakeLeadFrame(first->trace, 0, boundary, &frame)) {
    TracePtr lead;
    int32_t tag = 0;
    if (p.engageType == kLineLead) {
      ERR_PASS(LineLead(frame, p.engageLineLength, p.leadInAngle, 0, &lead));
      tag = kLineLeadIn;
    } else if (p.engageType == kArcLead) {
      ERR_PASS(ArcLead(frame, p.engageArcRadius, 0, &lead));
      tag = kArcLeadIn;
    }
    ERR_PASS(AddLead(&lead, tag, 0, conflictCheck, boundary, frame.boundaryGap, group));
    if (extensions) ERR_PASS(AddExtension(p.approachLength, p.approachAngle, 0, conflictCheck, boundary, group));
  }
  const TRACELISTNODE_t* last = BsListPrev(group->traces);
  if (last->trace != nullptr && MakeLeadFrame(last->trace, 1, boundary, &frame)) {
    TracePtr lead;
    int32_t tag = 0;
    if (p.retractType == kLineLead) {
      ERR_PASS(LineLead(frame, p.retractLineLength, p.leadOutAngle, 1, &lead));
      tag = kLineLeadOut;
    } else if (p.retractType == kArcLead) {
      ERR_PASS(ArcLead(frame, p.retractArcRadius, 1, &lead));
      tag = kArcLeadOut;
    }
    ERR_PASS(AddLead(&lead, tag, 1, conflictCheck, boundary, frame.boundaryGap, group));
    if (extensions) ERR_PASS(AddExtension(p.departureLength, p.departureAngle, 1, conflictCheck, boundary, group));
  }
  return 0;
}

}  // namespace

int32_t TraceProfileAddLeads(int32_t conflictCheck, const ENGRETPARAMS_t* engageRetract, const void* /*unused*/,
                             TRACENEST_t* node) {
  if (node == nullptr || node->passGroups == nullptr || engageRetract == nullptr) return 0;
  TRACEGROUP_t* group = node->passGroups;
  do {
    if (group->traces != nullptr) ERR_PASS(AddGroupLeads(conflictCheck, *engageRetract, node->trace, group));
    group = BsListNext(group);
  } while (group != node->passGroups);
  return 0;
}
