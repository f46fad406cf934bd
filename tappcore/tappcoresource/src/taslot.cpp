/*
 * Finds the centre line of a slot outline, decides which of its ends are open, and builds the
 * passes that clear the slot at one level. TaSlotRegions sorts closed outlines into slots by
 * trying TaSlotCentreLine on each, and attaches a lone island to its outline so that the centre
 * line runs between the two. TaSlotOpenEnds tests the ends, either against the part or against the
 * tagged sides of the outline. TaSlotPasses then compares tool radius and half width and takes one
 * pass along the centre or the wide pattern of circles, entry and lead-out. Passes are collected
 * in a local group list and handed over when complete.
 */
#include "taslot.h"

#include <cfloat>
#include <cmath>
#include <numbers>
#include <vector>

#include "error.h"
#include "mtoolquery.h"
#include "ownedtracelist.h"
#include "proj.h"
#include "ring.h"
#include "tawavefront.h"
#include "tpos.h"
#include "tracealong.h"
#include "tracebuild.h"
#include "traceclean.h"
#include "traceclosest.h"
#include "tracecross.h"
#include "tracecut.h"
#include "tracegraphjoin.h"
#include "tracejoin.h"
#include "tracemeasure.h"
#include "tracenest.h"
#include "traceoffsetclosed.h"
#include "traceoffsetrepeat.h"
#include "tracepocketspiral.h"
#include "tracepolyline.h"
#include "traceprofile.h"
#include "tracerecognise.h"
#include "tracerestart.h"
#include "tracetransform.h"
#include "vec3.h"
#include "vroniexport.h"
#include "vroniinterface.h"

namespace {

// Distance below which two points count as one, in the units of the traces.
constexpr double kSamePoint = 1e-6;
// Floor for values that are divided by or stepped with: vector lengths, steps and the determinant
// in TaSlotLeadOutArc. Also the gap up to which a centre line's two ends count as meeting.
constexpr double kTiny = 1e-14;
// Medial-axis chains are split where they turn by more than this (degrees).
constexpr double kCornerAngle = 120.0;
// Traces shorter than this many tolerances are dropped from the passes.
constexpr double kShortTolerances = 7.5;

bool TolValid(double tol) { return std::isfinite(tol) && tol > 0.0; }
bool StepValid(double step) { return std::isfinite(step) && step > kTiny; }

// Normalises in XY and drops Z. A vector too short to have a direction, or one that is not a
// number, comes back as zero instead of being divided by its length.
POINT3_t Unit(const POINT3_t& v) {
  const double length = std::hypot(v.x, v.y);
  if (!(length > kTiny)) return {0.0, 0.0, 0.0};
  return {v.x / length, v.y / length, 0.0};
}

int32_t AddEndVertex(bool front, const POINT3_t& point, TRACE_t* trace) {
  TRACEVERTEX_t vertex{};
  TraceVertexSetPoint(&vertex, point);
  if (front) {
    ERR_PASS(RingPrepend(trace, &vertex));
  } else {
    ERR_PASS(RingAppend(trace, &vertex));
  }
  return 0;
}

// The point at length beyond an end along its tangent (before the start,
// after the end).
int32_t ExtendEnd(bool start, double length, TRACE_t* trace) {
  POINT3_t point{}, tangent{};
  ERR_PASS(TraceGetEnds(start ? 0 : 1, trace, &point, &tangent));
  // Tangents point along the direction of travel at both ends, so going outward from the start
  // means going against it. For a line from (0,0) to (10,0) and a length of 2 the new points are
  // (-2,0) and (12,0).
  const double sign = start ? -1.0 : 1.0;
  const POINT3_t beyond{point.x + sign * length * tangent.x, point.y + sign * length * tangent.y, point.z};
  ERR_PASS(AddEndVertex(start, beyond, trace));
  return 0;
}

// Frees the Voronoi context on each way out. TaSlotCentreLine needs the context beyond the medial
// axis, as the largest inscribed circle is read from it too.
struct ContextHolder {
  VRONICONTEXT_t* context = nullptr;
  ~ContextHolder() { VroniFreeContext(&context); }
};

// 1 when a circle of radius at the chain's start or end touches the walls on
// both sides.
bool TouchesBothWalls(double tol, const TRACE_t* chain, const TRACELISTNODE_t* boundary, double radius) {
  for (int32_t mode = 0; mode < 2; ++mode) {
    POINT3_t point{}, tangent{};
    // An end that cannot be read is skipped; the other one may still qualify the chain.
    if (TraceGetEnds(mode, chain, &point, &tangent) != 0) continue;
    point.z = 0.0;
    WAVETOUCH_t touch{};
    int32_t count = 0;
    (void)TaWavefrontTouchPoints(tol, &point, &tangent, boundary, radius, &touch, &count);
    // Two touch points mean a wall on either side, so the slot has its full width there. The
    // status above is ignored and count starts at 0, so a call that yields nothing reads as no
    // contact.
    if (count >= 2) return true;
  }
  return false;
}

// 1 when the chain's start or end lies on the boundary (within tol): a
// branch of the medial axis into a convex corner of the outline.
bool RunsIntoCorner(double tol, const TRACE_t* chain, const TRACELISTNODE_t* boundary) {
  // Mode 0 is the start and mode 1 the end. One end on the outline is enough.
  for (int32_t mode = 0; mode < 2; ++mode) {
    POINT3_t point{};
    if (TraceGetEnds(mode, chain, &point, nullptr) != 0) continue;
    bool near = false;
    (void)TraceListForEach(boundary, [&](const TRACELISTNODE_t* node) {
      near = near || TraceNestPointNearTrace(&point, tol, node->trace) != 0;
    });
    if (near) return true;
  }
  return false;
}

// Drops the chains that run into corners of the outline, unless no other
// chain is left: joined to the centre line they would lead the tool into
// the corners of a square-ended slot, through its walls.
void DropCornerBranches(double tol, const TRACELISTNODE_t* boundary, TRACELISTNODE_t** chains) {
  TRACELISTNODE_t* branches = nullptr;
  TRACELISTNODE_t* rest = nullptr;
  // Nodes move one by one into two lists, so each chain ends up in exactly one of them and keeps
  // its relative order.
  while (*chains != nullptr) {
    TRACELISTNODE_t* node = nullptr;
    BsListPopFirst(chains, &node);
    BsListAppend(node, RunsIntoCorner(tol, node->trace, boundary) ? &branches : &rest);
  }
  // Without this a slot whose chains all end on the outline would lose its centre line altogether.
  if (rest == nullptr) {
    *chains = branches;
    return;
  }
  TraceListFree(&branches);
  *chains = rest;
}

// Last step over finished passes: drops tiny traces, simplifies the rest and sets them to the
// level. The Z step is needed because the final contour is copied from outlines that were
// flattened to Z 0. With a tolerance of 0.01 traces shorter than 0.075 go.
int32_t FinishGroups(double tol, double z, TRACEGROUP_t* groups) {
  ERR_PASS(TraceListForEach(groups, [&](TRACEGROUP_t* group) -> int32_t {
    (void)TraceListRemoveShorterThan(&group->traces, kShortTolerances * tol);  // always 0
    ERR_PASS(TraceListSimplify(kSamePoint, nullptr, nullptr, &group->traces));
    (void)TraceListForEach(group->traces, [&](TRACELISTNODE_t* node) { TraceSetZ(z, node->trace); });
    return 0;
  }));
  return 0;
}

// Owns groups under construction. Code that hands them on must null the pointer, or they are freed
// at scope end.
struct GroupsHolder {
  TRACEGROUP_t* groups = nullptr;
  ~GroupsHolder() { TraceGroupListFree(&groups); }
};

// Releases nest nodes without freeing their traces, which another list owns or has taken over.
struct BorrowedNest {
  TRACENEST_t* forest = nullptr;
  ~BorrowedNest() { TraceNestListRelease(&forest); }
};

// Gives the point where the path so far ends: the end of the last trace in the first group. The
// list is circular, so the node before the head is the last. Returns false when there is no path
// yet, which callers take as nothing to link to.
bool PathEnd(TRACEGROUP_t* const* groups, POINT3_t* end, POINT3_t* tangent) {
  if (groups == nullptr || *groups == nullptr || (*groups)->traces == nullptr) return false;
  const auto* last = static_cast<const TRACELISTNODE_t*>((*groups)->traces->prev);
  return last->trace != nullptr && TraceGetEnds(1, last->trace, end, tangent) == 0;
}

int32_t LineTrace(const POINT3_t& from, const POINT3_t& to, TracePtr* line) {
  TRACE_t* made = nullptr;
  ERR_PASS(RingCreate(sizeof(TRACEVERTEX_t), &made));
  // Holds the ring from here on, so a failed append frees it and leaves *line as it was.
  TracePtr held(made);
  ERR_PASS(AddEndVertex(false, from, made));
  ERR_PASS(AddEndVertex(false, to, made));
  *line = std::move(held);
  return 0;
}

}  // namespace

// ---- Centre lines ------------------------------------------------------------

int32_t TaSlotExtendEnds(int32_t flags, double length, TRACE_t* trace) {
  if (trace == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  // Bit 1 extends the start and bit 2 the end, so 3 does both. The trace is changed in place, and
  // a failure at the end leaves the start already extended.
  if ((flags & 1) != 0) ERR_PASS(ExtendEnd(true, length, trace));
  if ((flags & 2) != 0) ERR_PASS(ExtendEnd(false, length, trace));
  return 0;
}

// Takes the longer of the tangents at the nearest point and scales it to unit length. *direction
// is read as well as written: its incoming value stays unless a tangent is longer, so callers set
// it to zero first when they want the trace to decide.
int32_t TaSlotTangentAt(const POINT3_t* point, const TRACE_t* trace, POINT3_t* direction) {
  if (point == nullptr || trace == nullptr || direction == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  POINT3_t nearest{};
  double distance = 0.0, t = 0.0;
  TRACEVERTEX_t *v0 = nullptr, *v1 = nullptr;
  RINGNODE_t *node = nullptr, *next = nullptr;
  TraceClosestPointXY(point, trace, &nearest, &distance, &t, &v0, &v1, &node, &next);
  // No node means the search found no segment to take a tangent from.
  if (node == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  POINT3_t first{}, second{};
  int32_t count = 0;
  ERR_PASS(TraceGetTangentsAt(trace, v0, v1, node, next, &nearest, t, &first, &second, &count));
  POINT3_t best = *direction;
  const auto consider = [&](const POINT3_t& v) {
    // Strictly longer, so when both tangents at a corner have the same length the first one wins.
    if (std::hypot(v.x, v.y) > std::hypot(best.x, best.y)) best = v;
  };
  consider(first);
  if (count > 1) consider(second);
  *direction = Unit(best);
  return 0;
}

// Adds the middle of the piece as a new first vertex for end 0, otherwise as a new last one. A
// flag of 0 leaves the line untouched.
int32_t TaSlotExtendToPiece(int32_t end, const TRACE_t* piece, int32_t flag, TRACE_t* centreLine) {
  if (piece == nullptr || centreLine == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (flag == 0) return 0;
  POINT3_t mid{};
  ERR_PASS(TraceGetEnds(2, piece, &mid, nullptr));
  ERR_PASS(AddEndVertex(end == 0, mid, centreLine));
  return 0;
}

int32_t TaSlotEndOpenBySides(double tol, double radius, const POINT3_t* point, const POINT3_t* direction,
                             const TRACELISTNODE_t* pieces, int32_t* open) {
  if (open != nullptr) *open = 0;
  if (point == nullptr || direction == nullptr || open == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Slightly more than the radius, so that a side at exactly that distance is still crossed:
  // radius 5 and tolerance 0.01 reach 5.1. The direction is expected to be a unit vector pointing
  // out of the slot.
  const double reach = 10.0 * tol + radius;
  const POINT3_t far{point->x + reach * direction->x, point->y + reach * direction->y, point->z};
  TracePtr probe;
  ERR_PASS(LineTrace(*point, far, &probe));
  ERR_PASS(TraceListForEach(const_cast<TRACELISTNODE_t*>(pieces), [&](TRACELISTNODE_t* piece) -> int32_t {
    // Pieces tagged 1 are walls and do not open an end. Once a crossing is found the remaining
    // pieces are passed over.
    if (*open != 0 || piece->tag == 1) return 0;
    int32_t crosses = 0;
    ERR_PASS(TraceCrossesTrace(0.0, probe.get(), piece->trace, &crosses));
    *open = crosses != 0 ? 1 : 0;
    return 0;
  }));
  return 0;
}

// Sends a probe out of each end and looks for a side that is not a wall. An end that meets one is
// marked open and the centre line is lengthened to the middle of that side, so this test changes
// the line as well as the flags.
int32_t TaSlotEndsBySides(double tol, double radius, const TRACELISTNODE_t* pieces, TRACE_t* centreLine,
                          int32_t* startOpen, int32_t* endOpen) {
  if (centreLine == nullptr || startOpen == nullptr || endOpen == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  *startOpen = 0;
  *endOpen = 0;
  // Radius 5 with tolerance 0.01 gives 7.07 + 0.1 = 7.17, farther than the probe in
  // TaSlotEndOpenBySides.
  const double reach = std::numbers::sqrt2 * radius + 10.0 * tol;
  for (int32_t end = 0; end < 2; ++end) {
    POINT3_t point{}, tangent{};
    ERR_PASS(TraceGetEnds(end, centreLine, &point, &tangent));
    const double sign = end == 0 ? -1.0 : 1.0;
    const POINT3_t far{point.x + sign * reach * tangent.x, point.y + sign * reach * tangent.y, point.z};
    TracePtr probe;
    ERR_PASS(LineTrace(point, far, &probe));
    const TRACELISTNODE_t* hit = nullptr;
    // Failures of the tests are passed on: a failure must not read as two
    // closed ends.
    ERR_PASS(TraceListForEach(const_cast<TRACELISTNODE_t*>(pieces), [&](TRACELISTNODE_t* piece) -> int32_t {
      // The first open side hit in list order wins, and it alone decides where the line is
      // extended to.
      if (hit != nullptr || piece->tag == 1) return 0;
      int32_t crosses = 0;
      ERR_PASS(TraceCrossesTrace(0.0, probe.get(), piece->trace, &crosses));
      if (crosses != 0) hit = piece;
      return 0;
    }));
    if (hit == nullptr) continue;
    *(end == 0 ? startOpen : endOpen) = 1;
    ERR_PASS(TaSlotExtendToPiece(end, hit->trace, 1, centreLine));
  }
  return 0;
}

int32_t TaSlotEndOpenByPart(double tol, double radius, double levelZ, PROJECTOR_t* projector, ARRAY_t* positions,
                            const POINT3_t* point, const POINT3_t* direction, int32_t* open) {
  if (open != nullptr) *open = 0;
  if (projector == nullptr || positions == nullptr || point == nullptr || direction == nullptr || open == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  // The outward stretch that the projector examines, a little longer than the radius.
  const double reach = 10.0 * tol + radius;
  POINT3_t from = *point;
  POINT3_t to{point->x + reach * direction->x, point->y + reach * direction->y, point->z};
  // A zero direction gives no stretch to examine, and the end stays closed. The negated form sends
  // values that are not numbers the same way.
  if (!(std::hypot(to.x - from.x, to.y - from.y) >= kSamePoint)) return 0;
  ERR_PASS(ProjectorSetSegment(&from, &to, projector));
  ERR_PASS(ProjectorCompute(projector));
  // Part material at the level (or above it) beyond the end closes it.
  const auto* found = static_cast<const TOOLPOS_t*>(positions->data);
  for (int32_t i = 0; i < positions->count; ++i) {
    // One position at the level or higher is enough to close the end. With level -5 and tolerance
    // 0.01, a tip at -5.005 closes it, while tips at -6 leave it open.
    if ((found[i].flags & TPOS_FOUND) != 0 && found[i].tip.z >= levelZ - tol) return 0;
  }
  *open = 1;
  return 0;
}

int32_t TaSlotOpenEndsByPart(double tol, MACHCTX_t* machiningContext, const TRACE_t* centreLine, double radius,
                             double levelZ, int32_t* startOpen, int32_t* endOpen) {
  if (startOpen != nullptr) *startOpen = 0;
  if (endOpen != nullptr) *endOpen = 0;
  if (machiningContext == nullptr || centreLine == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (startOpen == nullptr || endOpen == nullptr || !TolValid(tol)) ERR_RETURN(ERR_BAD_ARGUMENT);
  // A closed line has no ends to test, and both flags stay 0.
  if (TraceIsClosed(centreLine) == 1) return 0;
  ARRAY_t* positionsMade = nullptr;
  ERR_PASS(ArrayCreate(sizeof(TOOLPOS_t), 50, 50, &positionsMade));
  ArrayPtr positions(positionsMade);
  PROJECTOR_t* projectorMade = nullptr;
  ERR_PASS(
      ProjectorCreate(machiningContext, nullptr, nullptr, positionsMade, ProjAppendToolPos, nullptr, &projectorMade));
  // Created after the array, so it is destroyed first: the projector refers to the array that its
  // callback appends to.
  ProjectorPtr projector(projectorMade);
  for (int32_t end = 0; end < 2; ++end) {
    POINT3_t point{}, tangent{};
    ERR_PASS(TraceGetEnds(end, centreLine, &point, &tangent));
    // Both directions point out of the slot. The start tangent points into it and is therefore
    // turned round.
    const POINT3_t direction = end == 0 ? POINT3_t{-tangent.x, -tangent.y, 0.0} : POINT3_t{tangent.x, tangent.y, 0.0};
    ERR_PASS(TaSlotEndOpenByPart(tol, radius, levelZ, projectorMade, positionsMade, &point, &direction,
                                 end == 0 ? startOpen : endOpen));
  }
  return 0;
}

int32_t TaSlotOpenEnds(double tol, MACHCTX_t* machiningContext, const TRACE_t* outline, TRACE_t* centreLine,
                       double radius, double levelZ, int32_t* startOpen, int32_t* endOpen) {
  if (startOpen != nullptr) *startOpen = 0;
  if (endOpen != nullptr) *endOpen = 0;
  if (outline == nullptr || centreLine == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (startOpen == nullptr || endOpen == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (TraceIsClosed(centreLine) == 1) return 0;
  // With a machining context the part itself decides and the centre line keeps its shape. Without
  // one the tagged sides decide, and open ends get extended.
  if (machiningContext != nullptr) {
    ERR_PASS(TaSlotOpenEndsByPart(tol, machiningContext, centreLine, radius, levelZ, startOpen, endOpen));
    return 0;
  }
  TRACELISTNODE_t* partsMade = nullptr;
  int32_t allSide1 = 0, allSide2 = 0;
  const int32_t split = TraceOffsetSplitBySide(outline, &partsMade, &allSide1, &allSide2);
  // The parts are put in their holder before the status is checked, so that a failed split frees
  // what it had made.
  TraceListPtr parts(partsMade);
  ERR_PASS(split);
  if (partsMade == nullptr) {
    // With no pieces and neither flag set there is nothing that could open an end, so both stay
    // closed.
    if (allSide1 == 0 && allSide2 == 0) return 0;
    // Wholly one side: the outline is the one piece.
    TRACE_t* copy = nullptr;
    ERR_PASS(TraceCopy(outline, &copy));
    TracePtr held(copy);
    TRACELISTNODE_t* node = nullptr;
    ERR_PASS(TraceListNodeCreate(copy, &node));
    (void)held.release();
    // Uses the same tags as the split pieces: 1 is skipped as a wall by the tests, 2 counts as
    // open.
    node->tag = allSide2 != 0 ? 2 : 1;
    parts.reset(node);
  }
  ERR_PASS(TaSlotEndsBySides(tol, radius, parts.get(), centreLine, startOpen, endOpen));
  return 0;
}

// Derives the centre line from the medial axis: split it into chains, keep those that reach full
// width, join them and return the longest. When the caller says the outline is already a centre
// line, it is merely copied and *halfWidth is not written. *centreLine is null after a failure in
// the derivation, and the caller owns it on success.
int32_t TaSlotCentreLine(int32_t centreLineGiven, double tol, const TRACE_t* outline, TRACE_t** centreLine,
                         double* halfWidth) {
  if (outline == nullptr || centreLine == nullptr || halfWidth == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  *centreLine = nullptr;
  if (centreLineGiven != 0) {
    ERR_PASS(TraceCopy(outline, centreLine));
    return 0;
  }
  if (!TolValid(tol)) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (TraceIsClosed(outline) != 1) ERR_RETURN(ERR_TRACE_OPEN);
  ContextHolder context{VroniCreateContext()};
  if (context.context == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  TRACE_t* copy = nullptr;
  ERR_PASS(TraceCopy(outline, &copy));
  TraceListPtr input;
  {
    TRACELISTNODE_t* made = nullptr;
    const int32_t status = TraceListNodeCreate(copy, &made);
    // The node did not take the copy, so it has to be freed here.
    if (status < 0) {
      RingFree(&copy);
      ERR_RETURN(status);
    }
    input.reset(made);
  }
  // The outline gets orientation 1 and the island further down 0, so the two walls run in opposite
  // senses.
  TraceListOrient(1, input.get());
  POINT3_t outlineStart{};
  ERR_PASS(TraceGetEnds(0, outline, &outlineStart, nullptr));
  // The axis is put back at the height of the outline's start once it has been computed.
  const double z0 = outlineStart.z;
  const TRACEATTACH_t* attachment = outline->attachments;
  // This is where TaSlotRegions hangs the single island of a ring-shaped slot. The first trace of
  // the attached list becomes the second wall, and the centre line then runs between the two.
  if (attachment != nullptr && attachment->kind == TRACEATTACH_TRACELIST && attachment->data != nullptr) {
    const auto* islands = static_cast<const TRACELISTNODE_t*>(attachment->data);
    TRACE_t* island = nullptr;
    ERR_PASS(TraceCopy(islands->trace, &island));
    TracePtr held(island);
    TRACELISTNODE_t* node = nullptr;
    ERR_PASS(TraceListNodeCreate(island, &node));
    (void)held.release();
    TraceListOrient(0, node);
    TRACELISTNODE_t* head = input.release();
    BsListAppend(node, &head);
    input.reset(head);
  }
  ERR_PASS(VroniAddTraceList(context.context, tol, input.get()));
  TRACELISTNODE_t* axisMade = nullptr;
  const int32_t computed = VroniComputeMedialAxis(context.context, 1, tol, &axisMade, 0);
  TraceListPtr axis(axisMade);
  ERR_PASS(computed);
  {
    TRACELISTNODE_t* list = axis.release();
    const int32_t status = TraceListSplitAtCorners(kCornerAngle, &list);
    axis.reset(list);
    ERR_PASS(status);
  }
  POINT3_t centre{};
  double r = 0.0;
  // The largest inscribed circle gives the half width of the slot; it serves as the yardstick for
  // the chains below and is returned to the caller.
  ERR_PASS(VroniMaxInscribedCircle(context.context, &centre, &r));
  // Chains whose end circles of the half width touch both walls.
  TRACELISTNODE_t* kept = nullptr;
  {
    TRACELISTNODE_t* list = axis.release();
    while (list != nullptr) {
      TRACELISTNODE_t* node = nullptr;
      BsListPopFirst(&list, &node);
      // Chains that do not reach the full width at either end are freed at once, so kept holds
      // only the candidates for the centre line.
      if (TouchesBothWalls(tol, node->trace, input.get(), r)) {
        BsListAppend(node, &kept);
      } else {
        TraceListFree(&node);
      }
    }
    axis.reset(kept);
  }
  if (kept == nullptr) ERR_RETURN(TASLOT_NO_CENTRE_LINE);
  {
    TRACELISTNODE_t* list = axis.release();
    DropCornerBranches(tol, input.get(), &list);
    // Joins run from strict to loose. Chains that share a point are joined first, and only then
    // are gaps up to tol bridged, so a loose match cannot take the place of an exact one. Each
    // later join is skipped when the list is empty or an earlier one failed.
    int32_t status = TraceGraphJoinChains(kSamePoint, &list);
    if (status >= 0 && list != nullptr) status = TraceListChainOpenTol(kSamePoint, &list);
    if (status >= 0 && list != nullptr) status = TraceListChainOpenTol(tol, &list);
    axis.reset(list);
    ERR_PASS(status);
  }
  if (axis == nullptr) ERR_RETURN(TASLOT_NO_CENTRE_LINE);
  const TRACE_t* longest = nullptr;
  // Starts below 0 so that even a chain of zero length is taken. Of equally long chains the first
  // stays.
  double longestLength = -1.0;
  ERR_PASS(TraceListForEach(axis.get(), [&](TRACELISTNODE_t* node) -> int32_t {
    double length = 0.0;
    ERR_PASS(TraceLength(node->trace, &length));
    if (length > longestLength) {
      longestLength = length;
      longest = node->trace;
    }
    return 0;
  }));
  TRACE_t* lineMade = nullptr;
  ERR_PASS(TraceCopy(longest, &lineMade));
  TracePtr line(lineMade);
  TraceSetZ(z0, lineMade);
  POINT3_t start{}, end{};
  ERR_PASS(TraceGetEnds(0, lineMade, &start, nullptr));
  ERR_PASS(TraceGetEnds(1, lineMade, &end, nullptr));
  // Where the ends meet the line is a loop, and its start can move along it to the point nearest
  // the outline's start. An open line can only be turned round: with the outline starting at
  // (0,0), a line from (50,0) to (5,0) is reversed so that it begins at (5,0).
  if (std::hypot(start.x - end.x, start.y - end.y) <= kTiny) {
    ERR_PASS(TraceSetStartNearPoint(0, &outlineStart, lineMade));
  } else if (Vec3DistanceXY(outlineStart, end) < Vec3DistanceXY(outlineStart, start)) {
    RingReverse(lineMade);
  }
  TraceSetZ(z0, lineMade);
  *halfWidth = r;
  *centreLine = line.release();
  return 0;
}

// Replaces *list by the outlines that turn out to be slots. Open traces are dropped, the rest are
// nested to tell outlines from islands, and each candidate is kept only if TaSlotCentreLine
// succeeds on it. After the nest is built the original nodes are gone, so callers must not keep
// pointers into the list.
int32_t TaSlotRegions(double tol, int32_t restartMode, TRACELISTNODE_t** list) {
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (*list == nullptr) ERR_RETURN(TASLOT_NO_SLOT);
  (void)TraceListRemoveOpen(list);
  if (*list == nullptr) ERR_RETURN(TASLOT_NO_SLOT);
  BorrowedNest nest;
  ERR_PASS(TraceNestFromTraceList(*list, &nest.forest));
  ERR_PASS(TraceNestBuild(&nest.forest));
  ERR_PASS(TraceNestToRegions(&nest.forest));
  // The nest holds the traces from here on; the list's own nodes go.
  (void)TraceListForEach(*list, [](TRACELISTNODE_t* node) { node->trace = nullptr; });
  TraceListFree(list);
  TraceListPtr outlines;
  // Moves one trace from the nest to the outlines. The nest node's pointer is cleared once the new
  // list node holds the trace, so that it has one owner at a time.
  const auto take = [&](TRACENEST_t* node, bool restart) -> int32_t {
    if (restart) ERR_PASS(TraceProfileSetStart(nullptr, 0.0, restartMode, node->trace));
    TRACELISTNODE_t* made = nullptr;
    ERR_PASS(TraceListNodeCreate(node->trace, &made));
    node->trace = nullptr;
    TRACELISTNODE_t* head = outlines.release();
    BsListAppend(made, &head);
    outlines.reset(head);
    return 0;
  };
  if (nest.forest != nullptr) {
    TRACENEST_t* region = nest.forest;
    // Siblings form a ring, hence a loop that ends on returning to the first node instead of on
    // null.
    do {
      TRACENEST_t* islands = region->children;
      const int32_t islandCount = BsListCount(islands);
      // One island makes a ring-shaped slot, so it is attached to its outline as the second wall.
      // With several islands nothing is attached, and outline and islands are each tried as
      // outlines of their own further down.
      if (islandCount == 1 && islands->trace != nullptr) {
        TRACELISTNODE_t* attached = nullptr;
        ERR_PASS(TraceListNodeCreate(islands->trace, &attached));
        const int32_t status = TraceAttach(region->trace, TRACEATTACH_TRACELIST, attached);
        if (status < 0) {
          // The failed attach leaves the trace with the nest, so it is taken out of the node
          // before the node is freed.
          attached->trace = nullptr;
          TraceListFree(&attached);
          ERR_RETURN(status);
        }
        islands->trace = nullptr;
      }
      // The outlines of regions with islands start at their longest side.
      const bool restart = restartMode != 0 && islandCount > 0;
      ERR_PASS(take(region, restart));
      if (islandCount > 1) {
        TRACENEST_t* island = islands;
        do {
          if (island->trace != nullptr) ERR_PASS(take(island, restart));
          island = static_cast<TRACENEST_t*>(island->next);
        } while (island != islands);
      }
      region = static_cast<TRACENEST_t*>(region->next);
    } while (region != nest.forest);
  }
  // Only outlines with a centre line stay.
  TRACELISTNODE_t* slots = nullptr;
  TRACELISTNODE_t* rest = outlines.release();
  while (rest != nullptr) {
    TRACELISTNODE_t* node = nullptr;
    BsListPopFirst(&rest, &node);
    TRACE_t* centre = nullptr;
    double halfWidth = 0.0;
    // Used purely as a test: the centre line is discarded, and any error counts as not being a
    // slot.
    if (TaSlotCentreLine(0, tol, node->trace, &centre, &halfWidth) >= 0) {
      BsListAppend(node, &slots);
    } else {
      TraceListFree(&node);
    }
    RingFree(&centre);
  }
  *list = slots;
  // A slot that failed its test is dropped; the others are the answer.
  if (slots == nullptr) ERR_RETURN(TASLOT_NO_SLOT);
  return 0;
}

// ---- Passes ------------------------------------------------------------------

int32_t TaSlotPasses(double tol, const MILLTOOL_t* tool, int32_t cutMethod, int32_t finalContour, double levelZ,
                     double halfWidth, double allowance, double step, double extension, const double* entryData,
                     const TRACE_t* centreLine, int32_t startOpen, int32_t endOpen, TRACENEST_t* regionNode,
                     char forceSingle) {
  if (centreLine == nullptr || regionNode == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (!TolValid(tol) || !StepValid(step)) ERR_RETURN(ERR_BAD_ARGUMENT);
  POINT3_t start{};
  ERR_PASS(TraceGetEnds(0, centreLine, &start, nullptr));
  // Tool radius at the height where the tool meets the top of the slot: a line at Z 0 and a level
  // of -4 ask for the radius 4 above the tip. The allowance is then added, so the comparison
  // covers the material to be left as well.
  double radius = 0.0;
  ERR_PASS(MToolGetRadiusAtHeight(tool, start.z - levelZ, &radius, 0));
  radius += allowance;
  if (radius > halfWidth + tol) ERR_RETURN(TASLOT_TOOL_TOO_WIDE);
  // With half width 5 and tolerance 0.01, a radius of 5.02 has been refused above, 5.005 fits in a
  // single centre pass and 4 takes the wide pattern. forceSingle picks the centre pass for
  // narrower tools too.
  if (forceSingle != 0 || std::fabs(radius - halfWidth) <= tol) {
    ERR_PASS(TaSlotCentrePass(tol, levelZ, centreLine, extension, startOpen, endOpen, regionNode));
    // Bit 2 records that the region was cut by a single centre pass; the wide branch clears it, so
    // a value from an earlier run does not linger.
    regionNode->nestFlags |= 2;
    return 0;
  }
  ERR_PASS(TaSlotWidePasses(tol, levelZ, cutMethod, finalContour, halfWidth, radius, step, extension, entryData,
                            centreLine, startOpen, endOpen, regionNode));
  regionNode->nestFlags &= ~2;
  return 0;
}

int32_t TaSlotCentrePass(double tol, double levelZ, const TRACE_t* centreLine, double extension, int32_t startOpen,
                         int32_t endOpen, TRACENEST_t* regionNode) {
  if (centreLine == nullptr || regionNode == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  TRACE_t* made = nullptr;
  ERR_PASS(TraceCopy(centreLine, &made));
  TracePtr line(made);
  TraceSetZ(levelZ, made);
  // Works on the copy, so the caller's centre line keeps its length and height.
  ERR_PASS(TaSlotExtendEnds((startOpen != 0 ? 1 : 0) | (endOpen != 0 ? 2 : 0), extension, made));
  // Appends to the groups already on the region, whereas TaSlotWidePasses replaces them.
  ERR_PASS(TracePocketSpiralAppendPass(tol, made, &regionNode->passGroups));
  return 0;
}

int32_t TaSlotWidePasses(double tol, double levelZ, int32_t cutMethod, int32_t finalContour, double halfWidth,
                         double cutRadius, double step, double extension, const double* entryData,
                         const TRACE_t* centreLine, int32_t startOpen, int32_t endOpen, TRACENEST_t* regionNode) {
  if (centreLine == nullptr || regionNode == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (!TolValid(tol) || !StepValid(step)) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACE_t* made = nullptr;
  ERR_PASS(TraceCopy(centreLine, &made));
  TracePtr line(made);
  TraceSetZ(levelZ, made);
  // An extension not beyond the end would fold the line back into the slot.
  const double e = extension - 2.0 * step;
  // With both ends open the start gets the long extension and the end a single step. An extension
  // of 10 with step 2 gives e = 6.
  if (startOpen != 0) {
    if (e > kSamePoint) ERR_PASS(ExtendEnd(true, e, made));
    if (endOpen != 0) ERR_PASS(ExtendEnd(false, step, made));
  } else if (endOpen != 0) {
    if (e > kSamePoint) ERR_PASS(ExtendEnd(false, e, made));
    // Only the far end is open here, so the line is turned round and the passes begin from the
    // open end.
    RingReverse(made);
  }
  // How far the tool centre may stray from the centre line: half width 10 and cutting radius 4
  // leave 6.
  const double r = halfWidth - cutRadius;
  TraceListPtr outlines;
  const double maxSimplify = tol;
  // A closed line needs two limits for the tool centre, one offset on each side. An open line is
  // instead wrapped by a single offset around its there-and-back loop.
  if (TraceIsClosed(made) == 1) {
    TRACELISTNODE_t* inside = nullptr;
    const int32_t status = TraceOffsetInside(r, tol, &maxSimplify, made, &inside, nullptr);
    outlines.reset(inside);
    ERR_PASS(status);
    TRACE_t* outside = nullptr;
    ERR_PASS(TraceOffsetOutside(r, tol, &maxSimplify, made, &outside));
    if (outside != nullptr) {
      TRACELISTNODE_t* head = outlines.release();
      const int32_t appended = TraceListAppendTrace(outside, &head);
      outlines.reset(head);
      // A failed append has not taken the trace, so it is still owned here.
      if (appended < 0) RingFree(&outside);
      ERR_PASS(appended);
    }
  } else {
    // The there-and-back loop of the line.
    TRACE_t* backMade = nullptr;
    ERR_PASS(TraceCopy(made, &backMade));
    TracePtr back(backMade);
    RingReverse(backMade);
    TRACE_t* loopMade = nullptr;
    ERR_PASS(TraceCopy(made, &loopMade));
    TracePtr loop(loopMade);
    TraceForEachVertex(loopMade, [](TRACEVERTEX_t& v) { v.flags = 0; });
    // Marks the vertices of the way back, which lie exactly on those of the way out and could not
    // be told apart by position.
    TraceForEachVertex(backMade, [](TRACEVERTEX_t& v) { v.flags = TRACEVTX_RETURN; });
    (void)RingReleaseNode(backMade->first, backMade);
    // Both rings leave their holders for the splice. The first node of the way back was removed
    // above because it repeats the turning point: A B C and C B A become A B C B A, not A B C C B
    // A.
    RING_t* source = back.release();
    RING_t* destination = loop.release();
    (void)RingAppendRing(&source, &destination);
    loop.reset(destination);
    TRACELISTNODE_t* offsets = nullptr;
    const int32_t status = TraceOffsetClosedRetry(1, r, tol, loop.get(), &offsets);
    outlines.reset(offsets);
    ERR_PASS(status);
  }
  GroupsHolder groups;
  ERR_PASS(TaSlotPassesAlongCentre(tol, levelZ, cutMethod, finalContour, startOpen, r, step, entryData, made,
                                   outlines.get(), &groups.groups));
  // The region's old passes go only now, when the new ones are complete; an earlier failure leaves
  // them in place.
  TraceGroupListFree(&regionNode->passGroups);
  regionNode->passGroups = groups.groups;
  groups.groups = nullptr;
  return 0;
}

// Strings full circles of radius r along the centre line, one at each resampled point, with
// straight links between them. Links start where the path currently ends, so the circles must be
// appended in order along the line.
int32_t TaSlotCirclePasses(double tol, int32_t cutMethod, double r, double step, const TRACE_t* centreLine,
                           TRACEGROUP_t** groups) {
  if (centreLine == nullptr) return 0;
  if (groups == nullptr || !StepValid(step)) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The circle runs counter-clockwise seen from +Z for a nonzero cut method and clockwise for 0,
  // matching the clockwise switch in TaSlotPassesAlongCentre.
  const POINT3_t normal{0.0, 0.0, cutMethod != 0 ? 1.0 : -1.0};
  TRACE_t* pointsMade = nullptr;
  ERR_PASS(TraceResample(centreLine, &step, nullptr, &pointsMade));
  TracePtr points(pointsMade);
  std::vector<POINT3_t> centres;
  TraceForEachVertex(pointsMade, [&](const TRACEVERTEX_t& vertex) { centres.push_back(TraceVertexPoint(&vertex)); });
  bool first = true;
  for (const POINT3_t& v : centres) {
    POINT3_t tangent{};
    ERR_PASS(TaSlotTangentAt(&v, centreLine, &tangent));
    // Each circle starts to the left of the direction of travel: a tangent of (1,0) gives (0,1).
    // Neighbouring circles thus start on the same side, which keeps the links short.
    const POINT3_t left{-tangent.y, tangent.x, 0.0};
    TRACE_t* circleMade = nullptr;
    ERR_PASS(TraceCreateCircle(&v, r, &left, &normal, &circleMade));
    TracePtr circle(circleMade);
    // The first circle gets no link, even when the groups passed in already hold a path.
    if (!first) {
      POINT3_t end{}, start{};
      if (PathEnd(groups, &end, nullptr)) {
        ERR_PASS(TraceGetEnds(0, circleMade, &start, nullptr));
        TracePtr link;
        ERR_PASS(LineTrace(end, start, &link));
        ERR_PASS(TracePocketSpiralAppendPass(tol, link.get(), groups));
      }
    }
    first = false;
    ERR_PASS(TracePocketSpiralAppendPass(tol, circleMade, groups));
  }
  return 0;
}

// Adds one round of the outline, started at the point nearest to where the path ends. Without a
// path to continue from it does nothing and reports success.
int32_t TaSlotFinalContour(double tol, int32_t clockwise, const TRACE_t* outline, TRACEGROUP_t** groups) {
  POINT3_t end{};
  if (outline == nullptr || !PathEnd(groups, &end, nullptr)) return 0;
  TRACE_t* made = nullptr;
  ERR_PASS(TraceCopy(outline, &made));
  TracePtr contour(made);
  if (clockwise != 0) RingReverse(made);
  POINT3_t nearest{};
  double distance = 0.0;
  TraceClosestPointXY(&end, made, &nearest, &distance, nullptr, nullptr, nullptr, nullptr, nullptr);
  ERR_PASS(TraceSetStartNearPoint(0, &nearest, made));
  // Within tolerance the path is already on the contour, and a link would be a needless tiny move.
  if (distance > tol) {
    TracePtr link;
    ERR_PASS(LineTrace(end, nearest, &link));
    ERR_PASS(TracePocketSpiralAppendPass(tol, link.get(), groups));
  }
  ERR_PASS(TracePocketSpiralAppendPass(tol, made, groups));
  return 0;
}

// Adds an arc from the end of the path to the end of the centre line. Cases without a usable arc
// return 0 and leave the path as it is: no path, the two points coinciding, or no circle through
// them with its centre on the normal.
int32_t TaSlotLeadOutArc(const TRACE_t* centreLine, TRACEGROUP_t** groups) {
  POINT3_t e{}, t{};
  if (centreLine == nullptr || groups == nullptr || *groups == nullptr || !PathEnd(groups, &e, &t)) return 0;
  POINT3_t g{};
  ERR_PASS(TraceGetEnds(1, centreLine, &g, nullptr));
  const double c = std::hypot(g.x - e.x, g.y - e.y);
  if (c < kSamePoint) return 0;
  // The centre lies on the normal at e and on the middle perpendicular of e g.
  const POINT3_t n1 = Unit({-t.y, t.x, 0.0});
  // Unit vector along the chord from g to e; n2 is perpendicular to it, so m plus multiples of n2
  // gives the points equally far from both.
  const POINT3_t u = Unit({e.x - g.x, e.y - g.y, 0.0});
  const POINT3_t n2{-u.y, u.x, 0.0};
  const POINT3_t m{0.5 * (e.x + g.x), 0.5 * (e.y + g.y), e.z};
  const double det = n1.x * (-n2.y) - n1.y * (-n2.x);
  // The two lines are parallel when the path's end tangent runs along the chord, and then no
  // finite circle fits.
  if (std::fabs(det) < kTiny) return 0;
  // Cramer's rule for the distance s along n1. With e (0,6), t (-1,0) and g (6,0), n1 is (0,-1)
  // and m is (3,3); s becomes 6, the centre (0,0) and the radius 6.
  const double s = ((m.x - e.x) * (-n2.y) - (m.y - e.y) * (-n2.x)) / det;
  const POINT3_t x{e.x + s * n1.x, e.y + s * n1.y, e.z};
  const double a = std::hypot(e.x - x.x, e.y - x.y);
  if (a < kSamePoint) return 0;
  // Third point for the arc, on the circle in the direction of n2. In the same example it is about
  // (-4.24,-4.24).
  const POINT3_t through{x.x + a * n2.x, x.y + a * n2.y, e.z};
  const POINT3_t gAt{g.x, g.y, e.z};
  TRACE_t* arcMade = nullptr;
  ERR_PASS(TraceCreateArc(&e, &through, &gAt, &arcMade));
  TracePtr arc(arcMade);
  TRACELISTNODE_t* node = nullptr;
  ERR_PASS(TraceListNodeCreate(arcMade, &node));
  (void)arc.release();
  node->tag = 0;
  // Goes to the end of the first group, the one whose last trace PathEnd has read.
  BsListAppend(node, &(*groups)->traces);
  return 0;
}

// Assembles the whole path of a wide slot in order: circles along the line, lead-in or spiral
// entry, optional final contour, lead-out arc, clean-up. The later steps read the path's current
// end, so they cannot be swapped freely. The caller's groups are replaced only after success.
int32_t TaSlotPassesAlongCentre(double tol, double levelZ, int32_t cutMethod, int32_t finalContour, int32_t leadIn,
                                double r, double step, const double* entryData, const TRACE_t* centreLine,
                                const TRACELISTNODE_t* outlines, TRACEGROUP_t** groups) {
  if (centreLine == nullptr || outlines == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (groups == nullptr || !TolValid(tol) || !StepValid(step)) ERR_RETURN(ERR_BAD_ARGUMENT);
  const int32_t clockwise = cutMethod == 0 ? 1 : 0;
  GroupsHolder made;
  // A single circular outline is left entirely to the circle routine, which takes the place of the
  // steps below.
  if (TraceListCount(outlines) == 1 && outlines->trace != nullptr) {
    double radius = 0.0;
    POINT3_t centre{};
    if (TraceRecogniseCircle(outlines->trace, &radius, &centre) == 1) {
      ERR_PASS(
          TaWavefrontCircleRegion(tol, clockwise, levelZ, step, entryData, nullptr, outlines->trace, &made.groups));
      TraceGroupListFree(groups);
      *groups = made.groups;
      made.groups = nullptr;
      return 0;
    }
  }
  TRACE_t* polyline = nullptr;
  ERR_PASS(TraceToPolyline(tol, centreLine, &polyline));
  TracePtr line(polyline);
  ERR_PASS(TaSlotCirclePasses(tol, cutMethod, r, step, polyline, &made.groups));
  TRACELISTNODE_t* copied = nullptr;
  const int32_t copyStatus = TraceListCopy(const_cast<TRACELISTNODE_t*>(outlines), &copied);
  TraceListPtr copies(copied);
  ERR_PASS(copyStatus);
  (void)TraceListForEach(copied, [](TRACELISTNODE_t* node) { TraceSetZ(0.0, node->trace); });
  // Declared after the copies and so released before them; the copies own the traces that the nest
  // refers to.
  BorrowedNest nest;
  ERR_PASS(TraceNestFromTraceList(copied, &nest.forest));
  ERR_PASS(TraceNestBuild(&nest.forest));
  ERR_PASS(TraceNestOrient(nest.forest));
  if (leadIn != 0) {
    ERR_PASS(TaWavefrontAddLeadIn(tol, clockwise, step, r, polyline, nest.forest, &made.groups));
  } else {
    ERR_PASS(
        TaWavefrontAddSpiralEntry(tol, clockwise, levelZ, step, r, entryData, polyline, nest.forest, &made.groups));
  }
  // Uses the first copied outline, whose direction the nest orientation above may have changed
  // through the shared trace.
  if (finalContour != 0 && copied != nullptr && made.groups != nullptr) {
    ERR_PASS(TaSlotFinalContour(tol, clockwise, copied->trace, &made.groups));
  }
  ERR_PASS(TaSlotLeadOutArc(polyline, &made.groups));
  ERR_PASS(FinishGroups(tol, levelZ, made.groups));
  TraceGroupListFree(groups);
  *groups = made.groups;
  made.groups = nullptr;
  return 0;
}
