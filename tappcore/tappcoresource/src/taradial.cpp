/*
 * Lays out straight passes that radiate from a centre and stores them on the nodes of a region
 * tree. TaRadialPasses walks sibling regions; TaRadialRegionPasses settles centre, reach and angle
 * for one region, hands over to TaRadialBuildPasses, then descends through the islands to the
 * regions inside them. The build step gets its lines from TaRadialLines and runs them through the
 * crossing steps in a fixed order: collect, sort, filter, link, chain, group. TaRadialLinkLineEnds
 * works on the same kind of crossing lists, tying line ends together around the centre. Half-built
 * results sit in local holders, so an early error return frees them.
 */
#include "taradial.h"

#include <climits>
#include <cmath>
#include <numbers>

#include "error.h"
#include "mathutil.h"
#include "ring.h"
#include "tracebuild.h"
#include "tracelocate.h"
#include "tracemeasure.h"
#include "traceuncut.h"
#include "vcut.h"

namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;
// The lines reach this far beyond the farthest boundary vertex.
constexpr double kLineOvershoot = 1.0;
// The small circle about a centre inside the region, in chord tolerances.
constexpr double kCentreCircleChords = 2.0;

int32_t AppendPoint(const POINT3_t& point, TRACE_t* trace) {
  TRACEVERTEX_t vertex{};
  TraceVertexSetPoint(&vertex, point);
  ERR_PASS(RingAppend(trace, &vertex));
  return 0;
}

// The circle starts at its +X side and lies flat at z; the Z of the centre passed in is ignored.
// The result goes into *circle only on success.
int32_t CreateCircle(const POINT3_t& centre, double radius, double z, TracePtr* circle) {
  const POINT3_t startDirection{1.0, 0.0, 0.0};
  const POINT3_t normal{0.0, 0.0, 1.0};
  const POINT3_t at{centre.x, centre.y, z};
  TRACE_t* made = nullptr;
  ERR_PASS(TraceCreateCircle(&at, radius, &startDirection, &normal, &made));
  circle->reset(made);
  return 0;
}

// A sibling list of work nodes that refer to traces held elsewhere.
struct WorkIslands {
  TRACENEST_t* list = nullptr;
  // Lets go of the nodes only, since the traces still belong to the region tree or to a TracePtr
  // of the caller. WorkCircleFree below uses TraceNestListFree instead, because its node owns its
  // circle.
  ~WorkIslands() { (void)TraceNestListRelease(&list); }
  int32_t Add(TRACE_t* trace) {
    TRACENEST_t* node = nullptr;
    ERR_PASS(TraceNestCreate(trace, &node));
    (void)BsListAppend(node, &list);
    return 0;
  }
};

// 1 when the centre lies inside the boundary and inside (or on) no island.
int32_t CentreInsideRegion(const POINT3_t& centre, const TRACENEST_t* region, TRACENEST_t* islands, bool* inside) {
  int32_t location = 0;
  ERR_PASS(TracePointInside(&centre, region->trace, &location));
  *inside = location == 1;
  if (!*inside) return 0;
  ERR_PASS(TraceListForEach(islands, [&](TRACENEST_t* island) -> int32_t {
    int32_t where = 0;
    ERR_PASS(TracePointInside(&centre, island->trace, &where));
    // Any nonzero location counts against the centre, so lying exactly on an island's edge is
    // treated like lying in it.
    if (where != 0) *inside = false;
    return 0;
  }));
  return 0;
}

struct ChainsFree {
  PTRARRAY_t* chains = nullptr;
  ~ChainsFree() { VCutChainsFree(&chains); }
};
struct RayListsFree {
  ARRAY_t* lists = nullptr;
  ~RayListsFree() { VCutRayCrossListsFree(&lists); }
};

}  // namespace

int32_t TaRadialLines(double z, int32_t inward, const POINT3_t* centre, double outerRadius, double angle,
                      TRACELISTNODE_t** lines) {
  if (centre == nullptr || lines == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (!(std::isfinite(angle) && angle > 0.0) || !std::isfinite(outerRadius)) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The whole part of 2 pi / angle plus one, in floating point as it falls.
  const double count = 1.0 - std::trunc(-kTwoPi / angle);
  // Written as a negated comparison so that an infinite count, which a tiny angle produces, is
  // refused too. The cast below is defined only for values that fit an int.
  if (!(count <= static_cast<double>(INT_MAX))) ERR_RETURN(ERR_BAD_ARGUMENT);
  // An angle of 1.0 gives 6.28, so 6 + 1 = 7 lines about 51.4 degrees apart. An angle that divides
  // the circle evenly also gets the extra line: 4 + 1 = 5 for a quarter turn. The real spacing is
  // therefore smaller than the angle asked for.
  const int32_t k = static_cast<int32_t>(count);
  const double length = outerRadius + kLineOvershoot;
  TRACELISTNODE_t* head = nullptr;
  TraceListPtr made;
  for (int32_t i = 0; i < k; ++i) {
    const double a = i * kTwoPi / k;
    const POINT3_t inner{centre->x, centre->y, z};
    const POINT3_t outer{centre->x + length * std::cos(a), centre->y + length * std::sin(a), z};
    TRACE_t* ring = nullptr;
    ERR_PASS(RingCreate(sizeof(TRACEVERTEX_t), &ring));
    TracePtr line(ring);
    ERR_PASS(AppendPoint(inward != 0 ? outer : inner, line.get()));
    ERR_PASS(AppendPoint(inward != 0 ? inner : outer, line.get()));
    // The append may set a new head, so the list leaves its holder for the call and returns to it
    // before the status is looked at. That way a failure frees both the list and the line; after
    // success the list owns the line.
    head = made.release();
    const int32_t status = TraceListAppendTrace(line.get(), &head);
    made.reset(head);
    ERR_PASS(status);
    (void)line.release();
  }
  *lines = made.release();
  return 0;
}

int32_t TaRadialLinkLineEnds(int32_t lastEnd, TRACELISTNODE_t* lines, ARRAY_t* rayLists, ARRAY_t* loopLists) {
  if (lines == nullptr || rayLists == nullptr || loopLists == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (rayLists->elementSize != static_cast<int32_t>(sizeof(VCUTCROSSLIST_t)) ||
      loopLists->elementSize != static_cast<int32_t>(sizeof(VCUTCROSSLIST_t))) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const auto* rays = static_cast<const VCUTCROSSLIST_t*>(rayLists->data);
  // Entry i of the ray lists belongs to line i, so the walk stops at the shorter of the two.
  const int32_t lineCount = std::min(TraceListCount(lines), rayLists->count);
  VCUTCROSS_t* first = nullptr;
  VCUTCROSS_t* last = nullptr;
  for (int32_t i = 0; i < lineCount; ++i) {
    VCUTCROSS_t* head = rays[i].first;
    if (head == nullptr) continue;
    // The sibling lists are circular, so the node before the head is the last crossing of the
    // line.
    VCUTCROSS_t* end = lastEnd != 0 ? BsListPrev(head) : head;
    if (first == nullptr) {
      first = end;
    } else {
      last->loopNext = end;
      end->loopPrev = last;
    }
    last = end;
  }
  if (first == nullptr) return 0;
  last->loopNext = first;
  first->loopPrev = last;
  int32_t nextIndex = 0;
  const auto* loops = static_cast<const VCUTCROSSLIST_t*>(loopLists->data);
  // Loop entries with indices 0 and 4 give the new chain index 5; an empty list gives 0.
  for (int32_t i = 0; i < loopLists->count; ++i) nextIndex = std::max(nextIndex, loops[i].index + 1);
  const VCUTCROSSLIST_t chain{VCUT_LOOP_LIST, nextIndex, first};
  ERR_PASS(ArrayAppend(&chain, loopLists));
  return 0;
}

int32_t TaRadialBuildPasses(double z, int32_t oneWay, int32_t inward, int32_t cutMethod, int32_t boundaryPasses,
                            double angle, const POINT3_t* centre, double outerRadius, TRACENEST_t* region,
                            TRACENEST_t* islands, TRACEGROUP_t** groups) {
  if (region == nullptr || region->trace == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (centre == nullptr || groups == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACELISTNODE_t* made = nullptr;
  ERR_PASS(TaRadialLines(z, inward, centre, outerRadius, angle, &made));
  TraceListPtr lines(made);
  // Reversing the list changes the order in which the lines are visited, not the direction of each
  // line, which the inward switch has already set.
  if (cutMethod == 1) {
    TRACELISTNODE_t* head = lines.release();
    BsListReverse(&head);
    lines.reset(head);
  }

  // A centre inside the region gets a small island of its own, so that the
  // lines stop short of it instead of all meeting in one point.
  WorkIslands work;
  ERR_PASS(TraceListForEach(islands, [&](TRACENEST_t* island) -> int32_t {
    ERR_PASS(work.Add(island->trace));
    return 0;
  }));
  bool inside = false;
  // Tested against the islands passed in. A centre circle that TaRadialRegionPasses has put among
  // them already contains the centre, so the small circle is not added on top of it.
  ERR_PASS(CentreInsideRegion(*centre, region, islands, &inside));
  TracePtr smallCircle;
  if (inside) {
    double chord = 0.0;
    ERR_PASS(MathGetTolerance(TOL_CHORD, &chord));
    ERR_PASS(CreateCircle(*centre, kCentreCircleChords * chord, z, &smallCircle));
    ERR_PASS(work.Add(smallCircle.get()));
  }

  RayListsFree rayLists;
  // The order of the next steps matters: linking and chaining work on crossings that are already
  // sorted along each line and filtered. The same region and work islands go to each step, so that
  // a crossing refers to the same outlines throughout.
  ERR_PASS(VCutCollectRayCrossings(lines.get(), region, work.list, &rayLists.lists));
  ERR_PASS(VCutSortRayCrossLists(rayLists.lists));
  ERR_PASS(VCutFilterRayCrossings(region, work.list, rayLists.lists));
  ARRAY_t* loops = nullptr;
  ERR_PASS(VCutLinkLoopCrossings(region, work.list, rayLists.lists, &loops));
  const ArrayPtr loopLists(loops);
  ChainsFree chains;
  // One way chaining does not take the lines; the zigzag variant does, as it joins neighbouring
  // lines.
  if (oneWay != 0) {
    ERR_PASS(VCutChainCrossingsPaired(nullptr, rayLists.lists, &chains.chains));
  } else {
    ERR_PASS(VCutChainCrossings(lines.get(), rayLists.lists, &chains.chains));
  }
  TRACEGROUP_t* built = nullptr;
  // Declared after the group pointer it watches, and frees whatever that pointer holds at scope
  // end. Clearing the pointer after the concat hands the groups to the caller.
  struct GroupsFree {
    TRACEGROUP_t** groups;
    ~GroupsFree() { TraceGroupListFree(groups); }
  } heldGroups{&built};
  ERR_PASS(VCutChainsToPassGroups(chains.chains, nullptr, &built));
  if (boundaryPasses != 0 && built != nullptr) {
    ERR_PASS(TraceUncutAddBoundaryPasses(cutMethod == 1 ? 1 : 0, nullptr, region, work.list, &built));
  }
  BsListConcat(built, groups);
  built = nullptr;
  return 0;
}

int32_t TaRadialRegionPasses(double z, double centreCircleRadius, POINT3_t* centre, int32_t centreGiven,
                             int32_t oneWay, int32_t inward, int32_t cutMethod, int32_t boundaryPasses,
                             const double* angle, const double* stepLength, TRACENEST_t* region) {
  if (region == nullptr) return 0;
  if (region->trace == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (centre == nullptr || (angle == nullptr && stepLength == nullptr)) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (RingIsEmpty(region->trace)) ERR_RETURN(ERR_BAD_ARGUMENT);

  POINT3_t regionCentre = *centre;
  // Worked out afresh for each region, including those reached by recursion, so without a given
  // centre each fan has its own middle.
  if (centreGiven == 0) {
    ERR_PASS(TraceCentroid(region->trace, &regionCentre));
  }
  double outerRadius = 0.0;
  TraceForEachVertex(region->trace, [&](const TRACEVERTEX_t& vertex) {
    outerRadius = std::max(outerRadius, std::hypot(vertex.x - regionCentre.x, vertex.y - regionCentre.y));
  });
  // The step length is the arc between lines at the farthest vertex: a step of 2 at radius 10
  // gives 0.2 rad, hence 32 lines. A radius of 0 makes the quotient infinite or not a number,
  // which the next check refuses.
  const double lineAngle = angle != nullptr ? *angle : *stepLength / outerRadius;
  // The line count is checked before the region's passes go.
  if (!(std::isfinite(lineAngle) && lineAngle > 0.0) ||
      !(1.0 - std::trunc(-kTwoPi / lineAngle) <= static_cast<double>(INT_MAX))) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  (void)TraceGroupListFree(&region->passGroups);
  regionCentre.z = z;
  *centre = regionCentre;

  // The centre circle stays in the tree among the region's islands; a
  // region without islands uses it as a work island only.
  TRACENEST_t* workCircle = nullptr;
  // Frees the circle node only when it was kept out of the tree; once it hangs among the region's
  // children, workCircle stays null.
  struct WorkCircleFree {
    TRACENEST_t** node;
    ~WorkCircleFree() { (void)TraceNestListFree(node); }
  } heldCircle{&workCircle};
  TRACENEST_t* islands = region->children;
  if (centreCircleRadius > TARADIAL_MIN_CENTRE_CIRCLE) {
    TracePtr circle;
    ERR_PASS(CreateCircle(regionCentre, centreCircleRadius, z, &circle));
    TRACENEST_t* node = nullptr;
    ERR_PASS(TraceNestCreate(circle.get(), &node));
    (void)circle.release();
    if (region->children != nullptr) {
      (void)BsListAppend(node, &region->children);
      islands = region->children;
    } else {
      workCircle = node;
      islands = workCircle;
    }
  }

  ERR_PASS(TaRadialBuildPasses(z, oneWay, inward, cutMethod, boundaryPasses, lineAngle, &regionCentre, outerRadius,
                               region, islands, &region->passGroups));

  // Children are islands and their children are regions again, so the recursion goes down two
  // levels at a time. A centre circle appended above is visited as well but has no children.
  ERR_PASS(TraceListForEach(region->children, [&](TRACENEST_t* island) -> int32_t {
    ERR_PASS(TraceListForEach(island->children, [&](TRACENEST_t* inner) -> int32_t {
      ERR_PASS(TaRadialRegionPasses(z, centreCircleRadius, centre, centreGiven, oneWay, inward, cutMethod,
                                    boundaryPasses, angle, stepLength, inner));
      return 0;
    }));
    return 0;
  }));
  return 0;
}

int32_t TaRadialPasses(double z, double centreCircleRadius, POINT3_t* centre, int32_t centreGiven, int32_t oneWay,
                       int32_t inward, int32_t cutMethod, int32_t boundaryPasses, const double* angle,
                       const double* stepLength, TRACENEST_t* regions) {
  if (regions == nullptr) return 0;
  ERR_PASS(TraceListForEach(regions, [&](TRACENEST_t* region) -> int32_t {
    ERR_PASS(TaRadialRegionPasses(z, centreCircleRadius, centre, centreGiven, oneWay, inward, cutMethod,
                                  boundaryPasses, angle, stepLength, region));
    return 0;
  }));
  return 0;
}
