#include "tracepocketspiral.h"

#include <cfloat>
#include <cmath>
#include <vector>

#include "alloc.h"
#include "clsmotion.h"
#include "error.h"
#include "nlibinterfacetrace.h"
#include "ownedtracelist.h"
#include "tracebuild.h"
#include "traceclean.h"
#include "traceclosest.h"
#include "tracecross.h"
#include "tracecut.h"
#include "tracejoin.h"
#include "tracelocate.h"
#include "tracemeasure.h"
#include "traceoffsetclosed.h"
#include "tracepocketing.h"
#include "tracepolyline.h"
#include "tracerestart.h"
#include "vec3.h"

namespace {

// A trace starting within this many tolerances of the path end joins it.
constexpr double kJoinTolerances = 5.0;
// The spiral's smoothing follows the blended points within this share of
// the tolerance.
constexpr double kSmoothShare = 0.4;
// An outer loop longer than the turn's ring by more than this many
// step-overs has parts the turn does not reach (a ring grows by 2 pi step
// over its inner loop; sharp corners of the outer loop add less than pi).
constexpr double kUncoveredSteps = 3.141592653589793;
// Clipped pieces bridge gaps up to this many tolerances.
constexpr double kGapTolerances = 2.0;

// The spiral needs 0 < tolerance < step: the ring lies step - tolerance
// outside the inner loop and the turn count divides by the half chord.
bool SpiralSettingsValid(double tolerance, double step) {
  return tolerance > 0.0 && step > 0.0 && tolerance < step && std::isfinite(step);
}

// A copy with every vertex flag set to the side (the arc-interior bit kept).
[[nodiscard]] int32_t FlaggedCopy(const TRACE_t* trace, int32_t side, TraceListPtr* list) {
  TracePtr copy;
  ERR_PASS(TraceCopy(trace, OwnedOut(copy)));
  TraceForEachVertex(copy.get(),
                     [side](TRACEVERTEX_t& vertex) { vertex.flags = (vertex.flags & TRACEVTX_ARC_INTERIOR) | side; });
  ERR_PASS(OwnedTraceListAppend(&copy, list));
  return 0;
}

[[nodiscard]] int32_t HalfLengthPoint(const TRACE_t* trace, POINT3_t* point) {
  ERR_PASS(TraceGetEnds(2, trace, point, nullptr));
  return 0;
}

// Reverses a group list in place: every trace, the order of the traces in
// every group and the order of the groups.
void ReversePath(TRACEGROUP_t** groups) {
  (void)TraceListForEach(*groups, [](TRACEGROUP_t* group) {
    (void)TraceListForEach(group->traces, [](TRACELISTNODE_t* node) {
      if (node->trace != nullptr) RingReverse(node->trace);
    });
    (void)BsListReverse(&group->traces);
  });
  (void)BsListReverse(groups);
}

// *crosses = true when the trace crosses the region's boundary or an island.
[[nodiscard]] int32_t CrossesWalls(double tolerance, const TRACE_t* trace, const TRACENEST_t* region, bool* crosses) {
  *crosses = false;
  if (region->trace != nullptr) {
    int32_t found = 0;
    ERR_PASS(TraceCrossesTrace(tolerance, trace, region->trace, &found));
    *crosses = found != 0;
  }
  ERR_PASS(TraceListForEach(region->children, [&](TRACENEST_t* island) -> int32_t {
    if (*crosses || island->trace == nullptr) return 0;
    int32_t found = 0;
    ERR_PASS(TraceCrossesTrace(tolerance, trace, island->trace, &found));
    *crosses = found != 0;
    return 0;
  }));
  return 0;
}

[[nodiscard]] int32_t AppendLoop(double tolerance, TRACENEST_t* node, TRACENEST_t* region) {
  ERR_PASS(TracePocketSpiralAppendPass(tolerance, node->trace, &region->passGroups));
  node->nestFlags |= TRACEPOCKETING_JOINED;
  return 0;
}

}  // namespace

int32_t TracePocketSpiralHasNoSide1(const TRACE_t* trace) {
  return trace != nullptr && TraceAnyVertexFlag(trace, TRACEVTX_SIDE1) == 0 ? 1 : 0;
}

int32_t TracePocketSpiralHasNoSide2(const TRACE_t* trace) {
  return trace != nullptr && TraceAnyVertexFlag(trace, TRACEVTX_SIDE2) == 0 ? 1 : 0;
}

int32_t TracePocketSpiralPathEnd(const TRACEGROUP_t* groups, POINT3_t* point) {
  if (groups == nullptr || point == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const TRACEGROUP_t* const last = BsListPrev(groups);
  if (last->traces == nullptr || BsListPrev(last->traces)->trace == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(TraceGetEnds(1, BsListPrev(last->traces)->trace, point, nullptr));
  return 0;
}

int32_t TracePocketSpiralAppendPass(double joinBase, const TRACE_t* trace, TRACEGROUP_t** groups) {
  if (trace == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (groups == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TracePtr copy;
  ERR_PASS(TraceCopy(trace, OwnedOut(copy)));
  copy->attribute = CLS_MOTION_CUT;
  POINT3_t end{};
  if (*groups != nullptr && copy->first != nullptr && TracePocketSpiralPathEnd(*groups, &end) == 0) {
    POINT3_t start{};
    ERR_PASS(TraceGetEnds(0, copy.get(), &start, nullptr));
    if (Vec3DistanceXY(start, end) <= kJoinTolerances * joinBase) {
      TRACELISTNODE_t* const last = BsListPrev(BsListPrev(*groups)->traces);
      TRACE_t* source = copy.release();
      const int32_t status = TraceAppend(&source, &last->trace);
      copy.reset(source);
      ERR_PASS(status);
      return 0;
    }
  }
  TRACELISTNODE_t* node = nullptr;
  ERR_PASS(TraceListNodeCreate(copy.get(), &node));
  node->tag = CLS_MOTION_CUT;
  auto* group = static_cast<TRACEGROUP_t*>(AllocZeroed(1, sizeof(TRACEGROUP_t)));
  if (group == nullptr) {
    AllocFree(node);
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  (void)copy.release();
  group->next = group->prev = group;
  group->traces = node;
  BsListAppend(group, groups);
  return 0;
}

int32_t TracePocketSpiralAppendList(double joinBase, const TRACELISTNODE_t* list, TRACEGROUP_t** groups) {
  return TraceListForEach(const_cast<TRACELISTNODE_t*>(list), [&](TRACELISTNODE_t* node) -> int32_t {
    if (node->trace == nullptr) return 0;
    ERR_PASS(TracePocketSpiralAppendPass(joinBase, node->trace, groups));
    return 0;
  });
}

int32_t TracePocketSpiralClipRing(double tolerance, TRACENEST_t* region, TRACE_t** ring) {
  if (region == nullptr || region->trace == nullptr || ring == nullptr || *ring == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  TRACE_t* const source = *ring;
  int32_t orientation = 0;
  ERR_PASS(TraceGetOrientation(source, &orientation));
  POINT3_t oldStart{};
  ERR_PASS(TraceGetEnds(0, source, &oldStart, nullptr));
  TraceListPtr pieces;
  ERR_PASS(FlaggedCopy(region->trace, TRACEVTX_SIDE2, &pieces));
  ERR_PASS(TraceListForEach(region->children, [&](TRACENEST_t* island) -> int32_t {
    if (island->trace != nullptr) ERR_PASS(FlaggedCopy(island->trace, TRACEVTX_SIDE2, &pieces));
    return 0;
  }));
  ERR_PASS(FlaggedCopy(source, TRACEVTX_SIDE1, &pieces));
  ERR_PASS(TraceListSplitAtCrossings(OwnedOut(pieces)));
  // Region pieces inside the ring, ring pieces inside the region.
  ERR_PASS(OwnedTraceListFilter(&pieces, [&](TRACELISTNODE_t* node, int32_t* keep) -> int32_t {
    *keep = 1;
    if (TraceAnyVertexFlag(node->trace, TRACEVTX_SIDE1) != 0) return 0;
    POINT3_t middle{};
    ERR_PASS(HalfLengthPoint(node->trace, &middle));
    int32_t location = 0;
    ERR_PASS(TracePointInside(&middle, source, &location));
    *keep = location != 0 ? 1 : 0;
    return 0;
  }));
  ERR_PASS(OwnedTraceListFilter(&pieces, [&](TRACELISTNODE_t* node, int32_t* keep) -> int32_t {
    *keep = 1;
    if (TraceAnyVertexFlag(node->trace, TRACEVTX_SIDE2) != 0) return 0;
    POINT3_t middle{};
    ERR_PASS(HalfLengthPoint(node->trace, &middle));
    int32_t where = 0;
    ERR_PASS(TraceNestLocatePointInRegion(&middle, region, region->children, &where));
    *keep = where != 0 ? 1 : 0;
    return 0;
  }));
  if (pieces) ERR_PASS(TraceListChainOpenTol(tolerance, OwnedOut(pieces)));
  if (pieces) (void)TraceListRemoveShorterThan(OwnedOut(pieces), tolerance);
  if (pieces) ERR_PASS(TraceListCloseGaps(kGapTolerances * tolerance, pieces.get()));
  (void)OwnedTraceListFilter(&pieces, [](TRACELISTNODE_t* node, int32_t* keep) -> int32_t {
    *keep = TraceIsClosedXY(node->trace) != 0 && TraceAllVerticesFlag(node->trace, TRACEVTX_SIDE2) == 0 ? 1 : 0;
    return 0;
  });
  if (!pieces) ERR_RETURN(ERR_FAILED);
  TracePtr kept;
  if (TraceListCount(pieces.get()) == 1) {
    kept.reset(pieces->trace);
    pieces->trace = nullptr;
    int32_t turn = 0;
    ERR_PASS(TraceGetOrientation(kept.get(), &turn));
    if (turn != orientation) RingReverse(kept.get());
    ERR_PASS(TraceSetStartNearPoint(0, &oldStart, kept.get()));
  } else {
    TRACELISTNODE_t* list = pieces.release();
    TRACE_t* largest = nullptr;
    const int32_t status = TraceListTakeLargest(&list, &largest);
    pieces.reset(list);
    kept.reset(largest);
    if (status == ERR_FAILED) ERR_RETURN(ERR_FAILED);
    ERR_PASS(status);
  }
  // Every vertex of the clipped ring is plain again.
  TraceForEachVertex(kept.get(), [](TRACEVERTEX_t& vertex) { vertex.flags &= TRACEVTX_ARC_INTERIOR; });
  kept->attribute = source->attribute;
  RingFree(ring);
  *ring = kept.release();
  return 0;
}

int32_t TracePocketSpiralTransition(double tolerance, double step, TRACENEST_t* outer, TRACENEST_t* inner,
                                    TRACENEST_t* region) {
  if (outer == nullptr || inner == nullptr || region == nullptr || outer->trace == nullptr ||
      inner->trace == nullptr) {
    return 0;
  }
  if (!SpiralSettingsValid(tolerance, step)) ERR_RETURN(ERR_BAD_ARGUMENT);
  const TRACE_t* const innerLoop = inner->trace;
  const double maxSimplify = tolerance;
  TracePtr ring;
  ERR_PASS(TraceOffsetOutside(step - tolerance, tolerance, &maxSimplify, innerLoop, OwnedOut(ring)));
  if (!ring) return 0;
  ERR_PASS(TraceArcsToLinesInPlace(tolerance, ring.get()));
  bool leaves = false;
  ERR_PASS(CrossesWalls(tolerance, ring.get(), region, &leaves));
  if (leaves) {
    TRACE_t* clipped = ring.release();
    const int32_t status = TracePocketSpiralClipRing(tolerance, region, &clipped);
    ring.reset(clipped);
    // Nothing of the ring in the region: the inner loop is cut plainly.
    if (status == ERR_FAILED) {
      ERR_PASS(TracePocketSpiralAppendPass(tolerance, innerLoop, &region->passGroups));
      return 0;
    }
    ERR_PASS(status);
  }
  // A turn sweeps the band between the ring and the inner loop. Where the
  // outer loop reaches far beyond the ring (parts of it with no inner loop
  // left, a ring clipped short), that band misses part of the outer loop's:
  // the outer loop is then cut whole first, once.
  double ringLength = 0.0, outerLength = 0.0;
  ERR_PASS(TraceLength(ring.get(), &ringLength));
  ERR_PASS(TraceLength(outer->trace, &outerLength));
  if ((outer->nestFlags & TRACEPOCKETING_JOINED) == 0 && outerLength > ringLength + kUncoveredSteps * step) {
    ERR_PASS(AppendLoop(tolerance, outer, region));
  }
  // The turn starts where the cut so far ended (the path's end; the outer
  // loop's end on an empty path), so that it continues the path.
  POINT3_t outerEnd{}, innerEnd{};
  if (region->passGroups == nullptr || TracePocketSpiralPathEnd(region->passGroups, &outerEnd) < 0) {
    ERR_PASS(TraceGetEnds(1, outer->trace, &outerEnd, nullptr));
  }
  ERR_PASS(TraceGetEnds(1, innerLoop, &innerEnd, nullptr));
  const TRACECLOSEST_t fromOuter = TraceClosestXY(&outerEnd, ring.get());
  const TRACECLOSEST_t fromInner = TraceClosestXY(&innerEnd, ring.get());
  const POINT3_t& from = fromOuter.distance < fromInner.distance ? outerEnd : innerEnd;
  ERR_PASS(TraceSetStartNearPoint(0, &from, ring.get()));

  double length = 0.0;
  ERR_PASS(TraceLength(ring.get(), &length));
  const double halfChord = std::sqrt(step * step - (step - tolerance) * (step - tolerance));
  const double turns = std::ceil(length / (2.0 * halfChord));
  if (!(turns >= 1.0) || turns > INT32_MAX - 1) ERR_RETURN(ERR_BAD_ARGUMENT);
  const int32_t count = static_cast<int32_t>(turns);
  TracePtr samples;
  ERR_PASS(TraceResample(ring.get(), nullptr, &count, OwnedOut(samples)));
  // Each sample moves towards its nearest point on the inner loop by a share
  // growing along the turn.
  int32_t k = 0;
  TraceForEachVertex(samples.get(), [&](TRACEVERTEX_t& vertex) {
    const POINT3_t a = TraceVertexPoint(&vertex);
    const TRACECLOSEST_t onInner = TraceClosestXY(&a, innerLoop);
    const double e = k * 2.0 * halfChord / length;
    if (onInner.node != nullptr) {
      TraceVertexSetPoint(&vertex, MathAdd(MathScale(a, 1.0 - e), MathScale(onInner.point, e)));
    }
    vertex.flags = 0;
    ++k;
  });
  TracePtr blended;
  ERR_PASS(TraceResample(samples.get(), nullptr, &count, OwnedOut(blended)));
  TracePtr smoothed;
  ERR_PASS(NLIBSmoothTrace(kSmoothShare * tolerance, blended.get(), OwnedOut(smoothed)));
  // A turn along a clipped ring cuts the corners of the walls it follows
  // between its samples: such a turn would gouge, the inner loop is cut
  // plainly instead.
  bool gouges = false;
  if (leaves) ERR_PASS(CrossesWalls(tolerance, smoothed.get(), region, &gouges));
  ERR_PASS(TracePocketSpiralAppendPass(tolerance, gouges ? innerLoop : smoothed.get(), &region->passGroups));
  return 0;
}

int32_t TracePocketSpiralJoin(double tolerance, int32_t travelAlongParent, double step, TRACENEST_t* passSet,
                              TRACENEST_t* region) {
  if (passSet == nullptr || passSet->trace == nullptr) return 0;
  if (region == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  std::vector<TRACENEST_t*> children;
  (void)TraceListForEach(passSet->children, [&](TRACENEST_t* child) {
    if (child->trace != nullptr) children.push_back(child);
  });
  if (children.empty()) {
    if ((passSet->nestFlags & TRACEPOCKETING_JOINED) == 0) ERR_PASS(AppendLoop(tolerance, passSet, region));
    return 0;
  }
  if (children.size() == 1) {
    ERR_PASS(TracePocketSpiralTransition(tolerance, step, passSet, children[0], region));
    ERR_PASS(TracePocketSpiralJoin(tolerance, travelAlongParent, step, children[0], region));
    return 0;
  }
  // A loop reached only by the turn into it is cut whole before the path
  // leaves it for its inner loops: the turn sweeps just half of the band
  // the loop stands for, and the inner loops' turns start on their own rings.
  if ((passSet->nestFlags & TRACEPOCKETING_JOINED) == 0) ERR_PASS(AppendLoop(tolerance, passSet, region));
  TRACE_t* const loop = passSet->trace;
  TRACEPOS_t remembered{};
  for (size_t i = 0; i < children.size(); ++i) {
    TRACENEST_t* const child = children[i];
    if (travelAlongParent != 0 && i > 0) {
      POINT3_t start{};
      ERR_PASS(TraceGetEnds(0, child->trace, &start, nullptr));
      const TRACECLOSEST_t nearest = TraceClosestXY(&start, loop);
      if (nearest.node != nullptr) {
        const TRACEPOS_t to{loop, nearest.node, nearest.point.x, nearest.point.y, nearest.point.z, nearest.t};
        TracePtr travel;
        ERR_PASS(TraceExtractBetween(1, loop, &remembered, &to, OwnedOut(travel)));
        ERR_PASS(TracePocketSpiralAppendPass(tolerance, travel.get(), &region->passGroups));
      }
    }
    // An innermost child is cut whole after its turn, as at the end of a
    // chain: the turn alone leaves the inside of the loop uncut.
    ERR_PASS(TracePocketSpiralTransition(tolerance, step, passSet, child, region));
    ERR_PASS(TracePocketSpiralJoin(tolerance, travelAlongParent, step, child, region));
    if (i + 1 == children.size()) break;
    POINT3_t end{};
    ERR_PASS(TracePocketSpiralPathEnd(region->passGroups, &end));
    const TRACECLOSEST_t nearest = TraceClosestXY(&end, loop);
    if (nearest.node == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
    TracePtr line;
    ERR_PASS(TraceCreateLine(&end, &nearest.point, OwnedOut(line)));
    if (line) ERR_PASS(TracePocketSpiralAppendPass(tolerance, line.get(), &region->passGroups));
    remembered = TRACEPOS_t{loop, nearest.node, nearest.point.x, nearest.point.y, nearest.point.z, nearest.t};
  }
  return 0;
}

int32_t TracePocketSpiralNode(int32_t outsideIn, int32_t travelAlongParent, double tolerance, double step,
                              TRACENEST_t* region) {
  if (region == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (!SpiralSettingsValid(tolerance, step)) ERR_RETURN(ERR_BAD_ARGUMENT);
  return TraceListForEach(region->subTree, [&](TRACENEST_t* passSet) -> int32_t {
    if (passSet->trace == nullptr) return 0;
    // Each pass set is built on a path of its own, so that its reversal
    // touches only its own groups.
    TRACEGROUP_t* const before = region->passGroups;
    region->passGroups = nullptr;
    int32_t status = AppendLoop(tolerance, passSet, region);
    if (status == 0) status = TracePocketSpiralJoin(tolerance, travelAlongParent, step, passSet, region);
    TRACEGROUP_t* own = region->passGroups;
    if (outsideIn == 0 && status == 0) ReversePath(&own);
    region->passGroups = before;
    BsListConcat(own, &region->passGroups);
    ERR_PASS(status);
    return 0;
  });
}

int32_t TracePocketSpiralTree(int32_t outsideIn, int32_t travelAlongParent, double tolerance, double step,
                              TRACENEST_t* regions) {
  if (!SpiralSettingsValid(tolerance, step)) ERR_RETURN(ERR_BAD_ARGUMENT);
  return TraceListForEach(regions, [&](TRACENEST_t* region) -> int32_t {
    ERR_PASS(TracePocketSpiralNode(outsideIn, travelAlongParent, tolerance, step, region));
    return TraceListForEach(region->children, [&](TRACENEST_t* island) -> int32_t {
      ERR_PASS(TracePocketSpiralTree(outsideIn, travelAlongParent, tolerance, step, island->children));
      return 0;
    });
  });
}
