/*
 * Writes the passes of a nest of traces into a toolpath: per pass a level marker, an optional lead
 * in, the cut and an optional lead out, with the node's pass groups before or after it as links.
 * The walkers differ in the order they visit nodes; they compare pass ends with the ends of those
 * groups to choose the lead flags and hand these to TahWriteLevelPass. Straight and arc lead
 * pieces are tested for gouging before they are written. The by-height walk records its progress
 * in nestFlags, so marks from an earlier walk must be gone before it runs again.
 */
#include "tahlevelpass.h"

#include <cmath>

#include "bslist.h"
#include "clsappend.h"
#include "clsmotion.h"
#include "clsquery.h"
#include "error.h"
#include "matrix.h"
#include "mopparams.h"
#include "pathoutput.h"
#include "tahcutpattern.h"
#include "trace.h"
#include "tracebuild.h"
#include "tracemeasure.h"

namespace {

// Angles and radii at or below this count as zero.
constexpr double kAngleTol = 1e-6;
// An engage or retract arc at or below this radius is not built; the extension then joins the pass
// itself.
constexpr double kMinArcRadius = 1e-6;
// Lead flags of the tree writers compare ends within this.
constexpr double kTreeLinkTol = 1e-6;
// TahWriteNestByHeight: a child this much above its node is written first.
constexpr double kHigherChild = 2e-6;
// A child 1.5e-6 above its node is neither level by this nor higher by kHigherChild, so ByHeight
// writes it after the node.
constexpr double kSameHeight = 1e-6;
// Codes of the lead pieces in their trace-list nodes.
constexpr int32_t kCodeApproach = CLS_MOTION_APPROACH_104;
constexpr int32_t kCodePathRamp = CLS_MOTION_PATHRAMP_ENGAGE;
constexpr int32_t kCodeLineIn = CLS_MOTION_HLINEAR_ENGAGE;
constexpr int32_t kCodeArcIn = CLS_MOTION_HRADIAL_ENGAGE;
constexpr int32_t kCodeLineOut = 114;  // written as HLINEAR_RETRACT
constexpr int32_t kCodeArcOut = 115;   // written as HRADIAL_RETRACT
// Engage and retract types and the extension type.
constexpr int32_t kLeadStraight = 4;
constexpr int32_t kLeadArc = 5;
constexpr int32_t kExtensionStraight = 3;
constexpr int32_t kEntryRamp = 2;
// PathOutputTraceGougesAwayFromEnd: which end meets the pass.
constexpr int32_t kNearStart = 1;
constexpr int32_t kNearEnd = 0;

// Z is left out, so a link that ends straight above a pass start counts as joined to it.
double DistanceXY(const POINT3_t& a, const POINT3_t& b) { return std::hypot(a.x - b.x, a.y - b.y); }

// The test also fails for a NaN length, so the fallback covers that as well as the zero vector.
POINT3_t UnitOr(const POINT3_t& v, const POINT3_t& fallback) {
  const double length = MathLength(v);
  return length > 0 ? MathScale(v, 1.0 / length) : fallback;
}

POINT3_t Rotated(const POINT3_t& v, const POINT3_t& axis, double degrees) {
  POINT3_t out{};
  (void)MathRotateVectorAboutAxis(&v, &axis, degrees * MATH_PI / 180.0, &out);  // always 0
  return out;
}

// Wraps a built piece in a trace-list node with its code.
[[nodiscard]] int32_t Wrap(TracePtr* piece, int32_t code, TraceListPtr* node) {
  if (*piece == nullptr) return 0;
  TRACELISTNODE_t* made = nullptr;
  // The piece gives up the trace after the node has been made, so on a failed create it still
  // frees it.
  ERR_PASS(TraceListNodeCreate(piece->get(), &made));
  (void)piece->release();
  made->tag = code;
  node->reset(made);
  return 0;
}

// Drops the piece when the tool dropped along it gouges away from the end
// that meets the pass (or the lead).
[[nodiscard]] int32_t DropIfGouging(int32_t nearStart, PROJECTOR_t* projector, ARRAY_t* positions,
                                    TracePtr* piece) {
  if (*piece == nullptr) return 0;
  int32_t gouges = 0;
  ERR_PASS(PathOutputTraceGougesAwayFromEnd(nearStart, piece->get(), projector, positions, &gouges));
  if (gouges != 0) piece->reset();
  return 0;
}

// The unit normal left of the direction, turned to the open side at point.
[[nodiscard]] int32_t FreeSideNormal(const POINT3_t& point, const POINT3_t& direction, PROJECTOR_t* projector,
                                     ARRAY_t* positions, POINT3_t* normal) {
  *normal = UnitOr(POINT3_t{-direction.y, direction.x, 0}, POINT3_t{1, 0, 0});
  // The left normal goes in as the candidate and the same variable carries the result: direction
  // (1, 0, 0) goes in as (0, 1, 0). A vertical direction has no left side in XY and goes in as +X.
  ERR_PASS(PathOutputLowerSideDirection(&point, nullptr, projector, positions, normal));
  return 0;
}

// Builds the lead backwards from the pass start, first the piece that touches the pass, then the
// extension in front of it, and writes them in the opposite order because the tool runs the
// extension first. The ramp mode replaces both.
[[nodiscard]] int32_t WriteEntry(double meanTol, const ENGRETPARAMS_t& params, double clearance,
                                 PROJECTOR_t* projector, ARRAY_t* positions, const TRACE_t* pass,
                                 CLS_t* toolpath) {
  POINT3_t start{};
  POINT3_t tangent{};
  ERR_PASS(TraceGetEnds(0, pass, &start, &tangent));
  if (params.entryMode == kEntryRamp) {
    // A zero ramp angle ends the entry with nothing written, which also avoids dividing by sin(0)
    // below. The negated comparison sends NaN the same way.
    if (!(params.rampAngle > kAngleTol)) return 0;
    const double angle = params.rampAngle * MATH_PI / 180.0;
    TracePtr ramp;
    // Height over sine is the length along the slope: height 1 at 30 degrees gives 1 / 0.5 = 2.
    ERR_PASS(TahRampAlongTrace(meanTol, clearance, &start, pass, 1, params.rampHeight / std::sin(angle), angle,
                               OwnedOut(ramp)));
    TraceListPtr node;
    ERR_PASS(Wrap(&ramp, kCodePathRamp, &node));
    ERR_PASS(PathOutputTraceList(clearance, node.get(), toolpath));
    return 0;
  }
  // The ramp above works without a projector; the other leads need it and the positions to find
  // the open side and to test for gouging.
  if (projector == nullptr || positions == nullptr) return 0;
  tangent = UnitOr(tangent, POINT3_t{1, 0, 0});
  POINT3_t normal{};
  ERR_PASS(FreeSideNormal(start, tangent, projector, positions, &normal));
  // For a pass along +X the axis is +Z with the open side at +Y and -Z with it at -Y, so a turn by
  // the same angle is mirrored with the side.
  const POINT3_t axis = UnitOr(MathCross(tangent, normal), POINT3_t{0, 0, 1});

  TracePtr lead;
  if (params.engageType == kLeadStraight) {
    const double length = params.engageLineLength;
    const double angle = params.leadInAngle;
    POINT3_t from{};
    // At 90 degrees the lead comes in square from the open side: start (0, 0), normal +Y and
    // length 3 begin it at (0, 3).
    if (std::fabs(angle - 90.0) <= kAngleTol) {
      from = MathAdd(start, MathScale(normal, length));
    } else if (std::fabs(params.approachAngle) <= kAngleTol) {
      from = MathSub(start, MathScale(tangent, length));
    } else {
      const POINT3_t along = angle > kAngleTol ? Rotated(tangent, axis, angle) : tangent;
      from = MathSub(start, MathScale(along, length));
    }
    ERR_PASS(TraceCreateLine(&from, &start, OwnedOut(lead)));
  } else if (params.engageType == kLeadArc && params.engageArcRadius > kMinArcRadius) {
    const double radius = params.engageArcRadius;
    // A quarter circle tangent to the pass at its start. With start (0, 0), tangent +X, normal +Y
    // and radius 2 the centre is (0, 2), the arc starts at (-2, 2) and the interior point is about
    // (-1.41, 0.59).
    const POINT3_t centre = MathAdd(start, MathScale(normal, radius));
    const POINT3_t arcStart = MathSub(centre, MathScale(tangent, radius));
    // The chord's midpoint, pushed out from the centre to the radius, gives the third point, which
    // settles which of the two arcs between the ends is meant.
    const POINT3_t middle = MathScale(MathAdd(start, arcStart), 0.5);
    const POINT3_t interior = MathAdd(centre, MathScale(UnitOr(MathSub(middle, centre), normal), radius));
    ERR_PASS(TraceCreateArc(&arcStart, &interior, &start, OwnedOut(lead)));
  }
  ERR_PASS(DropIfGouging(kNearEnd, projector, positions, &lead));
  // When no lead was built, or it was dropped for gouging, the extension attaches to the pass
  // start and its tangent instead.
  POINT3_t entry = start;
  POINT3_t entryTangent = tangent;
  if (lead != nullptr) {
    ERR_PASS(TraceGetEnds(0, lead.get(), &entry, &entryTangent));
    entryTangent = UnitOr(entryTangent, tangent);
  }

  TracePtr extension;
  if (params.approachType == kExtensionStraight) {
    const double angle = params.approachAngle;
    // The extension continues the lead's own start direction; a zero or negative angle leaves it
    // straight.
    const POINT3_t along = angle > kAngleTol ? Rotated(entryTangent, axis, -angle) : entryTangent;
    const POINT3_t from = MathSub(entry, MathScale(along, params.approachLength));
    ERR_PASS(TraceCreateLine(&from, &entry, OwnedOut(extension)));
    ERR_PASS(DropIfGouging(kNearEnd, projector, positions, &extension));
  }
  TraceListPtr extensionNode;
  ERR_PASS(Wrap(&extension, kCodeApproach, &extensionNode));
  TraceListPtr leadNode;
  ERR_PASS(Wrap(&lead, params.engageType == kLeadArc ? kCodeArcIn : kCodeLineIn, &leadNode));
  ERR_PASS(PathOutputTraceList(clearance, extensionNode.get(), toolpath));
  ERR_PASS(PathOutputTraceList(clearance, leadNode.get(), toolpath));
  return 0;
}

// Counterpart of WriteEntry at the pass end: the lead touches the pass and the departure follows,
// so they are written in the order they are built. There is no ramp form.
[[nodiscard]] int32_t WriteExit(const ENGRETPARAMS_t& params, double clearance, PROJECTOR_t* projector,
                                ARRAY_t* positions, const TRACE_t* pass, CLS_t* toolpath) {
  POINT3_t end{};
  POINT3_t endTangent{};
  ERR_PASS(TraceGetEnds(1, pass, &end, &endTangent));
  // The travel direction is reversed so that the entry's formulas carry over: subtracting a
  // multiple of back moves on past the end.
  const POINT3_t back = MathScale(UnitOr(endTangent, POINT3_t{1, 0, 0}), -1.0);
  POINT3_t normal{};
  ERR_PASS(FreeSideNormal(end, back, projector, positions, &normal));
  const POINT3_t axis = UnitOr(MathCross(back, normal), POINT3_t{0, 0, 1});

  TracePtr lead;
  if (params.retractType == kLeadArc && params.retractArcRadius > kMinArcRadius) {
    const double radius = params.retractArcRadius;
    // With end (0, 0), travel +X, normal +Y and radius 2 the centre is (0, 2) and the arc ends at
    // (2, 2), a quarter circle leaving the pass tangentially.
    const POINT3_t centre = MathAdd(end, MathScale(normal, radius));
    const POINT3_t arcEnd = MathSub(centre, MathScale(back, radius));
    const POINT3_t middle = MathScale(MathAdd(end, arcEnd), 0.5);
    const POINT3_t interior = MathAdd(centre, MathScale(UnitOr(MathSub(middle, centre), normal), radius));
    ERR_PASS(TraceCreateArc(&end, &interior, &arcEnd, OwnedOut(lead)));
  } else if (params.retractType == kLeadStraight) {
    const double angle = params.leadOutAngle;
    const POINT3_t along = angle > kAngleTol ? Rotated(back, axis, -angle) : back;
    // At angle zero, end (0, 0), travel +X and length 3 give (3, 0).
    const POINT3_t to = MathSub(end, MathScale(along, params.retractLineLength));
    ERR_PASS(TraceCreateLine(&end, &to, OwnedOut(lead)));
  }
  ERR_PASS(DropIfGouging(kNearStart, projector, positions, &lead));
  POINT3_t exit = end;
  POINT3_t exitBack = back;
  if (lead != nullptr) {
    POINT3_t leadTangent{};
    ERR_PASS(TraceGetEnds(1, lead.get(), &exit, &leadTangent));
    // The lead's end tangent points along the travel, so it is negated to match the sense of back.
    exitBack = MathScale(UnitOr(leadTangent, MathScale(back, -1.0)), -1.0);
  }

  TracePtr departure;
  if (params.departureType == kExtensionStraight) {
    const double angle = params.departureAngle;
    const POINT3_t along = angle > kAngleTol ? Rotated(exitBack, axis, -angle) : exitBack;
    const POINT3_t to = MathSub(exit, MathScale(along, params.departureLength));
    ERR_PASS(TraceCreateLine(&exit, &to, OwnedOut(departure)));
    ERR_PASS(DropIfGouging(kNearEnd, projector, positions, &departure));
  }
  TraceListPtr leadNode;
  ERR_PASS(Wrap(&lead, params.retractType == kLeadArc ? kCodeArcOut : kCodeLineOut, &leadNode));
  TraceListPtr departureNode;
  ERR_PASS(Wrap(&departure, kCodeLineOut, &departureNode));
  ERR_PASS(PathOutputTraceList(clearance, leadNode.get(), toolpath));
  ERR_PASS(PathOutputTraceList(clearance, departureNode.get(), toolpath));
  return 0;
}

// ---- Walker helpers -----------------------------------------------------------

bool Excluded(const TRACENEST_t* node, int32_t includeOpen) {
  // One vertex with the SIDE2 flag is enough to leave the node out unless includeOpen is set; a
  // node without a trace is left out either way.
  return node->trace == nullptr || (includeOpen == 0 && TraceAnyVertexFlag(node->trace, TRACEVTX_SIDE2) != 0);
}

// A failed end query counts as having no point and is not passed on as an error; the lead
// decisions then treat the trace as not connected.
bool StartOf(const TRACE_t* trace, POINT3_t* point) {
  return trace != nullptr && TraceGetEnds(0, trace, point, nullptr) == 0;
}
bool EndOf(const TRACE_t* trace, POINT3_t* point) {
  return trace != nullptr && TraceGetEnds(1, trace, point, nullptr) == 0;
}

// The last trace of the node's last pass group; null when there is none.
const TRACE_t* LastGroupTrace(const TRACENEST_t* node) {
  if (node->passGroups == nullptr) return nullptr;
  // The lists are rings, so the element before the head is the last one.
  const TRACEGROUP_t* group = BsListPrev(node->passGroups);
  return group->traces == nullptr ? nullptr : BsListPrev(group->traces)->trace;
}
// The first trace of the node's first pass group; null when there is none.
const TRACE_t* FirstGroupTrace(const TRACENEST_t* node) {
  if (node->passGroups == nullptr || node->passGroups->traces == nullptr) return nullptr;
  return node->passGroups->traces->trace;
}

// A trace ends (starts) within tol of the point; false without one.
bool EndsNear(const TRACE_t* trace, const POINT3_t& point, double tol) {
  POINT3_t end{};
  return EndOf(trace, &end) && DistanceXY(end, point) <= tol;
}
bool StartsNear(const TRACE_t* trace, const POINT3_t& point, double tol) {
  POINT3_t start{};
  return StartOf(trace, &start) && DistanceXY(start, point) <= tol;
}

// Entry of the parents-first, list and node writers: after nothing, or after
// pass groups that do not end at this pass's start.
bool EntryAfter(const TRACENEST_t* previous, const TRACENEST_t* node, double tol) {
  if (previous == nullptr) return true;
  // A previous node without groups calls for no lead in, unlike no previous node at all.
  if (previous->passGroups == nullptr) return false;
  POINT3_t start{};
  if (!StartOf(node->trace, &start)) return true;
  return !EndsNear(LastGroupTrace(previous), start, tol);
}

// Exit when the node's pass groups do not start at its pass's end.
bool ExitBeforeGroups(const TRACENEST_t* node, double tol) {
  // Without groups this gives no reason for an exit; the callers add their own, such as a node
  // without children or the last of a list.
  if (node->passGroups == nullptr) return false;
  POINT3_t end{};
  if (!EndOf(node->trace, &end)) return true;
  return !StartsNear(FirstGroupTrace(node), end, tol);
}

// leadsOnEveryPass overrides what the walkers worked out, so both leads are asked for even where a
// link joins the pass.
int32_t EveryPass(const ENGRETPARAMS_t& params, int32_t flags) {
  return params.leadsOnEveryPass != 0 ? (TAHLEAD_ENTRY | TAHLEAD_EXIT) : flags;
}

// Every trace of every pass group: links (CUT_TRANSITION) behind a
// FEEDFACTOR_CUT marker; in the list writers anything else behind a CUT
// marker unless the toolpath already cuts.
[[nodiscard]] int32_t WriteGroups(bool listStyle, double clearance, const TRACENEST_t* node, CLS_t* toolpath) {
  return TraceListForEach(node->passGroups, [&](TRACEGROUP_t* group) -> int32_t {
    return TraceListForEach(group->traces, [&](TRACELISTNODE_t* item) -> int32_t {
      if (item->trace == nullptr) return 0;
      if (item->tag == CLS_MOTION_CUT_TRANSITION) {
        ERR_PASS(ClsAppendColorByKind(CLS_KIND_FEEDFACTOR_CUT, toolpath));
      } else if (listStyle && ClsLastMotionKind(toolpath) != CLS_KIND_CUT) {
        ERR_PASS(ClsAppendColorByKind(CLS_KIND_CUT, toolpath));
      }
      ERR_PASS(PathOutputTraceLinked(clearance, item->trace, toolpath));
      return 0;
    });
  });
}

// Bundles the arguments that stay the same through a walk; the pointers are borrowed. The walkers
// fill it by position, so the field order must match their initialiser lists.
struct Writer {
  double meanTol;
  int32_t includeOpen;
  const ENGRETPARAMS_t* params;
  double clearance;
  PROJECTOR_t* projector;
  ARRAY_t* positions;
  CLS_t* toolpath;

  [[nodiscard]] int32_t Pass(int32_t flags, const TRACE_t* pass) const {
    ERR_PASS(TahWriteLevelPass(meanTol, EveryPass(*params, flags), params, clearance, projector, positions, pass,
                               toolpath));
    return 0;
  }
  // TahWriteLevelPass appends the same marker itself; this one gives an excluded node its level
  // marker although no pass is written.
  [[nodiscard]] int32_t Marker() const {
    ERR_PASS(ClsAppendColor(CLS_MOTION_ZLEVEL, toolpath));
    return 0;
  }
  // The node writer and its list form.
  [[nodiscard]] int32_t Node(bool listForm, bool last, TRACENEST_t* previous, TRACENEST_t* node) const {
    if (Excluded(node, includeOpen)) {
      ERR_PASS(Marker());
    } else {
      int32_t flags = EntryAfter(previous, node, meanTol) ? TAHLEAD_ENTRY : 0;
      // In list form the last node gets a lead out, in node form a node without children does. In
      // both, groups that do not start at the pass end also call for one.
      const bool exit = listForm ? (last || ExitBeforeGroups(node, meanTol))
                                 : (node->children == nullptr || ExitBeforeGroups(node, meanTol));
      if (exit) flags |= TAHLEAD_EXIT;
      ERR_PASS(Pass(flags, node->trace));
    }
    ERR_PASS(WriteGroups(true, clearance, node, toolpath));
    return 0;
  }
};

// The fallback decides how a trace without a start compares: ByHeight passes -HUGE_VAL for
// children, which makes them neither higher nor level.
double StartZ(const TRACE_t* trace, double fallback) {
  POINT3_t start{};
  return StartOf(trace, &start) ? start.z : fallback;
}

// Compared without a tolerance and on the first child alone; false when either start is missing,
// which sends TahWriteNestTree to the parents-first order.
bool FirstChildHigher(const TRACENEST_t* node) {
  if (node->children == nullptr || node->children->trace == nullptr || node->trace == nullptr) return false;
  POINT3_t own{};
  POINT3_t child{};
  return StartOf(node->trace, &own) && StartOf(node->children->trace, &child) && child.z > own.z;
}

// Follows the first child at each step and ignores its siblings; a node without children is its
// own result.
const TRACENEST_t* DeepestFirstChild(const TRACENEST_t* node) {
  while (node->children != nullptr) node = node->children;
  return node;
}

[[nodiscard]] int32_t ByHeight(const Writer& w, TRACENEST_t* previous, TRACENEST_t* node);

}  // namespace

int32_t TahWriteLevelPass(double meanTol, int32_t leadFlags, const ENGRETPARAMS_t* params, double clearance,
                          PROJECTOR_t* projector, ARRAY_t* positions, const TRACE_t* pass, CLS_t* toolpath) {
  if (pass == nullptr || params == nullptr || toolpath == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ClsAppendColor(CLS_MOTION_ZLEVEL, toolpath));
  if ((leadFlags & TAHLEAD_ENTRY) != 0) {
    ERR_PASS(WriteEntry(meanTol, *params, clearance, projector, positions, pass, toolpath));
  }
  // A pass marked as not cut gets neither the CUT marker nor its motion, yet the level marker and
  // the leads asked for are still handled.
  if (pass->attribute != TAH_PASS_NOT_CUT) {
    ERR_PASS(ClsAppendColor(CLS_MOTION_CUT, toolpath));
    ERR_PASS(PathOutputTraceLinked(clearance, pass, toolpath));
  }
  // A lead out asked for without a projector or positions is skipped without an error; WriteExit
  // relies on both.
  if ((leadFlags & TAHLEAD_EXIT) != 0 && projector != nullptr && positions != nullptr) {
    ERR_PASS(WriteExit(*params, clearance, projector, positions, pass, toolpath));
  }
  return 0;
}

// Picks the order from the first child's height: with the node at -5 and that child at -3 the
// children go first, otherwise the node does. includeOpen is passed as 0, so passes with a SIDE2
// vertex are left out.
int32_t TahWriteNestTree(double meanTol, const ENGRETPARAMS_t* params, double clearance, PROJECTOR_t* projector,
                         ARRAY_t* positions, TRACENEST_t* node, CLS_t* toolpath) {
  if (node == nullptr || node->trace == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (FirstChildHigher(node)) {
    ERR_PASS(TahWriteNestChildrenFirst(meanTol, 0, params, clearance, projector, positions, nullptr, node, toolpath));
  } else {
    ERR_PASS(TahWriteNestParentsFirst(meanTol, 0, params, clearance, projector, positions, nullptr, node, toolpath));
  }
  return 0;
}

// Recurses to the leaves and writes on the way back up. A node's groups are written before its own
// pass, as the way in from the children: its last group trace is matched with this pass's start,
// the parent's first with this pass's end.
int32_t TahWriteNestChildrenFirst(double meanTol, int32_t includeOpen, const ENGRETPARAMS_t* params, double clearance,
                                  PROJECTOR_t* projector, ARRAY_t* positions, TRACENEST_t* parent, TRACENEST_t* node,
                                  CLS_t* toolpath) {
  if (node == nullptr || params == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(TraceListForEach(node->children, [&](TRACENEST_t* child) -> int32_t {
    ERR_PASS(TahWriteNestChildrenFirst(meanTol, includeOpen, params, clearance, projector, positions, node, child,
                                       toolpath));
    return 0;
  }));
  const Writer w{meanTol, includeOpen, params, clearance, projector, positions, toolpath};
  const bool excluded = Excluded(node, includeOpen);
  // The marker has to precede the groups here, since no pass follows that would write it.
  if (excluded) ERR_PASS(w.Marker());
  ERR_PASS(WriteGroups(false, clearance, node, toolpath));
  if (excluded) return 0;
  POINT3_t start{};
  POINT3_t end{};
  const bool hasStart = StartOf(node->trace, &start);
  const bool hasEnd = EndOf(node->trace, &end);
  int32_t flags = 0;
  // The lead in is saved when there are children, the start is known and the last group trace ends
  // within 1e-6 of it in XY.
  if (!(node->children != nullptr && hasStart && EndsNear(LastGroupTrace(node), start, kTreeLinkTol))) {
    flags |= TAHLEAD_ENTRY;
  }
  if (parent == nullptr ||
      (parent->trace != nullptr && !(hasEnd && StartsNear(FirstGroupTrace(parent), end, kTreeLinkTol)))) {
    flags |= TAHLEAD_EXIT;
  }
  ERR_PASS(w.Pass(flags, node->trace));
  return 0;
}

// A node's groups follow its pass here and lead on to the children, so the matching is reversed
// from the children-first order: the parent's last group trace with this start, this node's first
// with this end.
int32_t TahWriteNestParentsFirst(double meanTol, int32_t includeOpen, const ENGRETPARAMS_t* params, double clearance,
                                 PROJECTOR_t* projector, ARRAY_t* positions, TRACENEST_t* parent, TRACENEST_t* node,
                                 CLS_t* toolpath) {
  if (node == nullptr || params == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const Writer w{meanTol, includeOpen, params, clearance, projector, positions, toolpath};
  if (Excluded(node, includeOpen)) {
    ERR_PASS(w.Marker());
  } else {
    int32_t flags = EntryAfter(parent, node, kTreeLinkTol) ? TAHLEAD_ENTRY : 0;
    if (node->children == nullptr || ExitBeforeGroups(node, kTreeLinkTol)) flags |= TAHLEAD_EXIT;
    ERR_PASS(w.Pass(flags, node->trace));
  }
  ERR_PASS(WriteGroups(false, clearance, node, toolpath));
  // Siblings are each judged against this node's groups, not against the sibling written before
  // them.
  ERR_PASS(TraceListForEach(node->children, [&](TRACENEST_t* child) -> int32_t {
    ERR_PASS(TahWriteNestParentsFirst(meanTol, includeOpen, params, clearance, projector, positions, node, child,
                                      toolpath));
    return 0;
  }));
  return 0;
}

// Walks the ring once, starting at first. Each later node is compared with the one before it; the
// first has no predecessor, so it gets a lead in unless it is left out.
int32_t TahWriteRegionList(double meanTol, int32_t includeOpen, const ENGRETPARAMS_t* params, double clearance,
                           PROJECTOR_t* projector, ARRAY_t* positions, TRACENEST_t* first, CLS_t* toolpath) {
  if (params == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (first == nullptr) return 0;
  const Writer w{meanTol, includeOpen, params, clearance, projector, positions, toolpath};
  TRACENEST_t* previous = nullptr;
  TRACENEST_t* node = first;
  do {
    // The successor also tells the last node, the one whose next is first; in a ring of one the
    // same node is first and last.
    TRACENEST_t* const next = BsListNext(node);
    ERR_PASS(w.Node(true, next == first, previous, node));
    previous = node;
    node = next;
  } while (node != first);
  return 0;
}

// Writes this node without its children; the caller walks the nest and supplies the node written
// before, null for none.
int32_t TahWriteNestNode(double meanTol, int32_t includeOpen, const ENGRETPARAMS_t* params, double clearance,
                         PROJECTOR_t* projector, ARRAY_t* positions, TRACENEST_t* previous, TRACENEST_t* node,
                         CLS_t* toolpath) {
  if (node == nullptr || params == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const Writer w{meanTol, includeOpen, params, clearance, projector, positions, toolpath};
  ERR_PASS(w.Node(false, false, previous, node));
  return 0;
}

int32_t TahWriteListNode(double meanTol, int32_t includeOpen, const ENGRETPARAMS_t* params, double clearance,
                         PROJECTOR_t* projector, ARRAY_t* positions, TRACENEST_t* previous, TRACENEST_t* node,
                         CLS_t* toolpath) {
  if (node == nullptr || params == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const Writer w{meanTol, includeOpen, params, clearance, projector, positions, toolpath};
  // A node counts as last here when it is alone in its ring.
  ERR_PASS(w.Node(true, BsListNext(node) == node, previous, node));
  return 0;
}

namespace {

int32_t ByHeight(const Writer& w, TRACENEST_t* previous, TRACENEST_t* node) {
  // A node without a trace ends the branch: its children are not written either.
  if (node->trace == nullptr) return 0;
  TRACENEST_t* const first = node->children;
  // With one child or none, heights are not compared and the child follows its node.
  if (first == nullptr || BsListNext(first) == first) {
    ERR_PASS(w.Node(false, false, previous, node));
    if (first != nullptr) ERR_PASS(ByHeight(w, node, first));
    return 0;
  }
  const double z = StartZ(node->trace, 0);
  // Children standing higher than the node go before it.
  TRACENEST_t* lastEarly = nullptr;
  // The loop starts at the second child; the first is kept for after the node whatever its height.
  // With the node at -5 and children at -10, -3 and -8 the order is -3, the node, -10, -8.
  for (TRACENEST_t* child = BsListNext(first); child != first; child = BsListNext(child)) {
    const double childZ = StartZ(child->trace, -HUGE_VAL);
    const bool higher = childZ > z + kHigherChild;
    // A level child goes early when the end of its line of first children is level too; if that
    // line ends at another height, the child waits until after the node.
    const bool level = std::fabs(childZ - z) <= kSameHeight &&
                       std::fabs(StartZ(DeepestFirstChild(child)->trace, -HUGE_VAL) - z) <= kSameHeight;
    if (!higher && !level) continue;
    ERR_PASS(ByHeight(w, lastEarly != nullptr ? lastEarly : node, child));
    // The mark makes the last loop skip this child, which would otherwise be written twice.
    child->nestFlags |= TAH_NEST_WRITTEN;
    lastEarly = child;
  }
  ERR_PASS(w.Node(false, false, previous, node));
  ERR_PASS(ByHeight(w, node, first));
  first->nestFlags |= TAH_NEST_WRITTEN;
  TRACENEST_t* before = lastEarly != nullptr ? lastEarly : node;
  for (TRACENEST_t* child = BsListNext(first); child != first; child = BsListNext(child)) {
    // A mark left by an earlier walk would skip the child here as well, together with its whole
    // branch.
    if ((child->nestFlags & TAH_NEST_WRITTEN) != 0) continue;
    ERR_PASS(ByHeight(w, before, child));
    before = child;
  }
  return 0;
}

}  // namespace

// previous steers the lead in of the top node; further down the recursion supplies its own.
int32_t TahWriteNestByHeight(double meanTol, int32_t includeOpen, const ENGRETPARAMS_t* params, double clearance,
                             PROJECTOR_t* projector, ARRAY_t* positions, TRACENEST_t* previous, TRACENEST_t* node,
                             CLS_t* toolpath) {
  if (node == nullptr || params == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const Writer w{meanTol, includeOpen, params, clearance, projector, positions, toolpath};
  ERR_PASS(ByHeight(w, previous, node));
  return 0;
}

// Clears the mark bits and keeps the other flags. It does not descend, so the children need calls
// of their own; a null node is accepted.
int32_t TahClearWriteMarks(void* unused, TRACENEST_t* node) {
  (void)unused;
  if (node != nullptr) node->nestFlags &= ~TAH_NEST_MARKS;
  return 0;
}
