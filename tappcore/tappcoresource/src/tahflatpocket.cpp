/*
 * Turns the flat regions of a nest into linked pocket passes. TahFlatPocketPasses walks the nest
 * recursively; for a region lying on a known level it gathers islands from that level and its
 * neighbours, offsets the region inward around them and nests the resulting loops. Each outermost
 * loop then goes through a fixed sequence: build pass sets, link them from the boundary's start,
 * close the groups with a line, project them onto the part. A region's groups are finally sorted
 * along its boundary, joined by pieces of it and moved to the region's passGroups. Until that move
 * they belong to a local holder, so an early return leaves the region's passGroups as they were.
 */
#include "tahflatpocket.h"

#include <cmath>
#include <vector>

#include "alloc.h"
#include "array.h"
#include "box.h"
#include "bslist.h"
#include "error.h"
#include "pathproject.h"
#include "proj.h"
#include "progressmonitor.h"
#include "ring.h"
#include "tahcontainment.h"
#include "tahlevelpass.h"
#include "tahnest.h"
#include "tahoffset.h"
#include "tracebuild.h"
#include "traceclean.h"
#include "traceclosest.h"
#include "tracelocate.h"
#include "tracemeasure.h"
#include "tracenest.h"
#include "tracepocketing.h"
#include "tracerestart.h"
#include "tracetransform.h"
#include "tpos.h"

namespace {

using NestRefPtr = Owned<TRACENEST_t, TraceNestListRelease>;
using NestPtr = Owned<TRACENEST_t, TraceNestListFree>;

// A region's level is the one at its start height within this.
constexpr double kLevelMatch = 1e-14;
// Offsets: the first loop lies this many stepovers in; links reach this many.
constexpr double kFirstOffsetFactor = 0.75;
constexpr double kLinkFactor = 2.0;
// Island test points lie this many margins out of the candidate.
constexpr double kIslandProbeFactor = 1.3;
// Motion code of the boundary pieces and closing lines.
constexpr int32_t kCodeCut = 101;
// directionMode that alternates the nested loops.
constexpr int32_t kAlternate = 2;

// Without a progress monitor the run cannot be cancelled.
[[nodiscard]] int32_t CheckCancel(CProgressMonitor* progress) {
  if (progress != nullptr && progress->IsCancelled() != 0) ERR_RETURN(ERR_CANCELLED);
  return 0;
}

double ChordTol() {
  double value = 0;
  (void)MathGetTolerance(TOL_CHORD, &value);  // a valid index
  return value;
}

// The level whose height is the trace's start height; null when none.
ZLEVEL_t* LevelOf(const TRACE_t* trace, ZLEVEL_t* levels) {
  POINT3_t start{};
  if (levels == nullptr || TraceGetEnds(0, trace, &start, nullptr) != 0) return nullptr;
  ZLEVEL_t* level = levels;
  do {
    // The tolerance is close to exact equality: from a height of 64 upwards neighbouring doubles
    // lie about 1.4e-14 apart, so there only an identical value matches. A boundary must therefore
    // carry its level's z unaltered.
    if (std::fabs(level->z - start.z) <= kLevelMatch) return level;
    level = level->next;
  } while (level != levels);
  return nullptr;
}

// A new trace-list node with the trace (taken over) and the code.
[[nodiscard]] int32_t CodedNode(TracePtr* trace, int32_t code, TRACELISTNODE_t** node) {
  *node = nullptr;
  // The trace is released only after the node exists; if the creation fails, the caller's holder
  // still owns it and frees it.
  ERR_PASS(TraceListNodeCreate(trace->get(), node));
  (void)trace->release();
  (*node)->tag = code;
  return 0;
}

// The position of the boundary nearest (XY) to the point.
TRACEPOS_t NearestOn(const TRACE_t* boundary, const POINT3_t& point) {
  TRACEPOS_t position{};
  position.trace = const_cast<TRACE_t*>(boundary);
  POINT3_t nearest{};
  double distance = 0;
  TRACEVERTEX_t* v0 = nullptr;
  TRACEVERTEX_t* v1 = nullptr;
  RINGNODE_t* next = nullptr;
  // The search ignores z because the passes have been projected onto the part and may lie at
  // another height than the boundary. The z of the result is the boundary's own.
  TraceClosestPointXY(&point, boundary, &nearest, &distance, &position.t, &v0, &v1, &position.node, &next);
  position.x = nearest.x;
  position.y = nearest.y;
  position.z = nearest.z;
  return position;
}

// The boundary must have a first vertex, which both callers check beforehand. The parameter t
// stays 0 from the initializer, so the position is that vertex itself.
TRACEPOS_t StartOf(const TRACE_t* boundary) {
  TRACEPOS_t position{};
  position.trace = const_cast<TRACE_t*>(boundary);
  position.node = boundary->first;
  const auto* vertex = static_cast<const TRACEVERTEX_t*>(boundary->first->data);
  position.x = vertex->x;
  position.y = vertex->y;
  position.z = vertex->z;
  return position;
}

// An emptied group yields null, which the sort callback uses to move it to the end.
const TRACE_t* FirstTrace(const TRACEGROUP_t* group) {
  return group->traces == nullptr ? nullptr : group->traces->trace;
}

// The boundary piece from a forward to b as a node of code 101.
[[nodiscard]] int32_t BoundaryPiece(const TRACE_t* boundary, const TRACEPOS_t& a, const TRACEPOS_t& b,
                                    TraceListPtr* piece) {
  TracePtr trace;
  ERR_PASS(TraceExtractBetween(1, boundary, &a, &b, OwnedOut(trace)));
  // No trace between the two positions is a success that leaves *piece null, so callers test the
  // piece before appending it.
  if (trace == nullptr) return 0;
  TRACELISTNODE_t* node = nullptr;
  ERR_PASS(CodedNode(&trace, kCodeCut, &node));
  piece->reset(node);
  return 0;
}

// Frees groups not yet handed over.
struct GroupHolder {
  std::vector<TRACEGROUP_t*> groups;
  // Covers the early returns between the building of the groups and their move to the region. The
  // vector must be cleared once the region owns them.
  ~GroupHolder() {
    for (TRACEGROUP_t* group : groups) (void)TraceGroupFree(&group);
  }
};

// The island candidates of the region: loops of its level (but its own),
// of the next and of the previous level that touch it from inside.
[[nodiscard]] int32_t CollectIslands(int32_t includeOpen, const TRACE_t* region, ZLEVEL_t* level, ZLEVEL_t* levels,
                                     TRACENEST_t* work) {
  BOX_t regionBox{};
  TraceGetBox(region, &regionBox);
  const double chordTol = ChordTol();
  BoxGrowBy(&regionBox, chordTol);
  std::vector<ZLEVEL_t*> sources{level};
  // The levels form a ring, so the last level's next is the first and the first level's prev is
  // the last. These two tests stop the wrap-around: with two levels, each one gets the other
  // exactly once.
  if (level->next != levels) sources.push_back(level->next);
  if (level != levels) sources.push_back(level->prev);
  for (ZLEVEL_t* source : sources) {
    ERR_PASS(TraceListForEach(source->boundaries, [&](TRACELISTNODE_t* item) -> int32_t {
      TRACE_t* candidate = item->trace;
      if (candidate == nullptr || candidate == region) return 0;
      if (includeOpen == 0 && TraceAnyVertexFlag(candidate, TRACEVTX_SIDE2) != 0) return 0;
      int32_t isIsland = 0;
      ERR_PASS(TahLoopIsIslandOf(chordTol, candidate, region, &regionBox, &isIsland));
      if (isIsland == 0) return 0;
      TRACENEST_t* island = nullptr;
      ERR_PASS(TraceNestCreate(candidate, &island));
      (void)BsListAppend(island, &work->children);  // always 0
      return 0;
    }));
  }
  // A single node in a ring is its own next, so this asks for at least two islands; one alone
  // needs no nesting.
  if (work->children != nullptr && BsListNext(work->children) != work->children) {
    ERR_PASS(TraceNestBuild(&work->children));
    ERR_PASS(TraceListForEach(work->children, [](TRACENEST_t* island) -> int32_t {
      (void)TraceNestListRelease(&island->children);  // only the outermost islands stay
      return 0;
    }));
  }
  return 0;
}

// Filled by position in TahFlatPocketPasses, so a change in the order of the fields must be
// repeated there; swapped doubles would compile without a word. The pointers are borrowed from the
// caller.
struct PocketArgs {
  CProgressMonitor* progress;
  int32_t includeOpen;
  int32_t directionMode;
  double stepover;
  double meanTol;
  double zFloor;
  double zTop;
  ZLEVEL_t* levels;
  RING_t* positions;
  POINTPROJECTOR_t* projector;
  const TRACENEST_t* containment;
};

// The pass groups of one offset nest node v, moved into out.
[[nodiscard]] int32_t GroupsOfOffsetNest(const PocketArgs& args, TRACENEST_t* work, TRACENEST_t* v,
                                         GroupHolder* out) {
  // The scratch node r has no trace of its own; it collects the pass sets in subTree and the
  // linked groups in passGroups.
  NestPtr holder;
  ERR_PASS(TraceNestCreate(nullptr, OwnedOut(holder)));
  TRACENEST_t* r = holder.get();
  ERR_PASS(TracePocketingBuildPassSets(0, 0, 0.0, 0, args.directionMode, args.stepover, args.meanTol, nullptr,
                                       nullptr, v, v->children, &r->subTree));
  if (args.directionMode == kAlternate) TahNestOrientTraces(kAlternate, 0, r->subTree);
  if (r->subTree != nullptr) {
    ERR_PASS(TracePocketingAlignNode(1, r, work));
    ERR_PASS(TahLinkPassSetsFromStart(kLinkFactor * args.stepover, work->trace, r));
  }
  // Closing comes before projecting, so that the closing line is laid onto the part like the other
  // traces of its group.
  ERR_PASS(TahCloseGroupsWithLine(r->passGroups));
  // Projector and ring are demanded only here, so a run that produces no passes succeeds without
  // them.
  if (r->passGroups != nullptr) {
    if (args.projector == nullptr || args.positions == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
    ERR_PASS(TahProjectPassGroups(args.progress, args.zFloor, args.zTop, args.positions, args.projector,
                                  r->passGroups));
  }
  // Each group is taken out of r's ring before it is stored, so it has one owner when the scratch
  // node is freed. Groups emptied by the projection move along too.
  while (r->passGroups != nullptr) {
    TRACEGROUP_t* group = r->passGroups;
    (void)BsListRemove(group, &r->passGroups);  // always 0
    out->groups.push_back(group);
  }
  return 0;
}

// Declared ahead because PocketRegion and PocketList call each other to descend through the nest.
[[nodiscard]] int32_t PocketRegion(const PocketArgs& args, TRACENEST_t* q);

[[nodiscard]] int32_t PocketList(const PocketArgs& args, TRACENEST_t* regions) {
  return TraceListForEach(regions, [&](TRACENEST_t* q) -> int32_t {
    ERR_PASS(PocketRegion(args, q));
    return 0;
  });
}

// Regions that are open without includeOpen, or on no level, get no groups here, but their
// children are still visited. A node without a trace ends the descent at once.
int32_t PocketRegion(const PocketArgs& args, TRACENEST_t* q) {
  ERR_PASS(CheckCancel(args.progress));
  if (q->trace == nullptr) return 0;
  if (args.includeOpen == 0 && TraceAnyVertexFlag(q->trace, TRACEVTX_SIDE2) != 0) {
    PocketArgs closedOnly = args;
    closedOnly.includeOpen = 0;
    ERR_PASS(PocketList(closedOnly, q->children));
    return 0;
  }
  // The level is looked up again from the trace's start height, as the nest node is not asked for
  // one. It decides which boundary lists supply the islands.
  ZLEVEL_t* level = LevelOf(q->trace, args.levels);
  if (level == nullptr) {
    // On no level: left a pass of its own.
    ERR_PASS(PocketList(args, q->children));
    return 0;
  }
  NestRefPtr work;
  ERR_PASS(TraceNestCreate(q->trace, OwnedOut(work)));
  ERR_PASS(CollectIslands(args.includeOpen, q->trace, level, args.levels, work.get()));

  TraceListPtr loops;
  // With a stepover of 4 the first loop lies 3 inside the region. When nothing is left of the
  // offset, no groups arise and the boundary stays a pass.
  ERR_PASS(TahOffsetRegionFixed(args.meanTol, kFirstOffsetFactor * args.stepover, work.get(), work->children,
                                OwnedOut(loops)));
  ERR_PASS(CheckCancel(args.progress));
  {
    TRACELISTNODE_t* list = loops.release();
    (void)TraceListRemoveTiny(args.stepover, args.stepover * args.stepover, &list);  // always 0
    loops.reset(list);
  }
  if (args.containment != nullptr) {
    TRACELISTNODE_t* list = loops.release();
    // The call may change the list's head, so the holder gives the list up and takes back whatever
    // remains. The status is checked only after that, otherwise a failure would leak the list.
    const int32_t status = TahIntersectLoopsWithNest(args.containment, &list);
    loops.reset(list);
    ERR_PASS(status);
  }
  GroupHolder groups;
  {
    NestRefPtr loopNest;
    if (loops != nullptr) {
      ERR_PASS(TraceNestFromTraceList(loops.get(), OwnedOut(loopNest)));
      ERR_PASS(TraceNestBuild(OwnedOut(loopNest)));
    }
    // A region that is pinched in the middle can offset to two separate loops. Each then runs
    // through the sequence by itself, so a group rejected for its height affects only the later
    // groups of the same loop.
    ERR_PASS(TraceListForEach(loopNest.get(), [&](TRACENEST_t* v) -> int32_t {
      ERR_PASS(GroupsOfOffsetNest(args, work.get(), v, &groups));
      return 0;
    }));
  }
  if (!groups.groups.empty()) {
    PTRARRAY_t* array = nullptr;
    ERR_PASS(PtrArrayCreate(static_cast<int32_t>(groups.groups.size()), 4, &array));
    PtrArrayPtr held(array);
    for (TRACEGROUP_t* group : groups.groups) ERR_PASS(PtrArrayAppend(group, array));
    // This sorts the array, not the holder's vector. The groups must therefore be appended from
    // the array below to reach the region in boundary order.
    ERR_PASS(TahConnectGroupsAlongBoundary(q->trace, array));
    bool anyTrace = false;
    for (int32_t i = 0; i < PtrArrayGetCount(array); ++i) {
      auto* group = static_cast<TRACEGROUP_t*>(array->items[i]);
      // The reference served only to give the sort callback the boundary.
      group->reference = nullptr;
      // Emptied groups are handed over as well but do not count. If the projection emptied them
      // all, no boundary pieces were made either, and the boundary has to remain a pass.
      anyTrace = anyTrace || group->traces != nullptr;
      (void)BsListAppend(group, &q->passGroups);  // always 0
    }
    // The region owns the groups now; without this the holder's destructor would free them a
    // second time. No step between the first append and this line can return early.
    groups.groups.clear();
    // The boundary stays a pass of its own unless a group pockets its area.
    if (anyTrace) q->trace->attribute = TAH_PASS_NOT_CUT;
  }
  ERR_PASS(PocketList(args, q->children));
  return 0;
}

}  // namespace

int32_t TahRingAppendPosition(void* ring, TOOLPOS_t* position) {
  ERR_PASS(TahProjectionSinkAppend(ring, position));
  return 0;
}

int32_t TahLoopIsIslandOf(double margin, const TRACE_t* candidate, const TRACE_t* region, const BOX_t* regionBox,
                          int32_t* isIsland) {
  if (candidate == nullptr || region == nullptr || regionBox == nullptr || isIsland == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  *isIsland = 0;
  BOX_t box{};
  TraceGetBox(candidate, &box);
  // The box test is cheap and rejects most distant loops before any probing. The caller has grown
  // the region's box by the margin, so a loop may stick out by that much.
  if (box.minX < regionBox->minX || box.maxX > regionBox->maxX || box.minY < regionBox->minY ||
      box.maxY > regionBox->maxY) {
    return 0;
  }
  int32_t orientation = 0;
  ERR_PASS(TraceGetOrientation(candidate, &orientation));
  // The sign turns the probe to the outer side. For a margin of 0.01 and a counter-clockwise loop
  // with a segment from (0,0) to (10,0), the probe is (0,-0.013), below the edge; a clockwise loop
  // gets the opposite side.
  const double side = orientation == -1 ? -1.0 : 1.0;
  RINGNODE_t* node = candidate->first;
  if (node == nullptr) return 0;
  do {
    RINGNODE_t* next = BsListNext(node);
    if (next == candidate->first) break;  // the last vertex starts no segment
    const auto* a = static_cast<const TRACEVERTEX_t*>(node->data);
    const auto* b = static_cast<const TRACEVERTEX_t*>(next->data);
    const double tx = b->x - a->x;
    const double ty = b->y - a->y;
    const double length = std::hypot(tx, ty);
    // Advancing before the length test keeps a point segment from repeating for ever through the
    // continue.
    node = next;
    if (length <= 0) continue;  // a point segment
    // Out of the candidate: right of a counter-clockwise loop.
    const POINT3_t probe{a->x + side * kIslandProbeFactor * margin * ty / length,
                         a->y - side * kIslandProbeFactor * margin * tx / length, a->z};
    int32_t where = 0;
    ERR_PASS(TracePointInside(&probe, region, &where));
    // One probe inside or on the region is enough, so a loop that only partly borders the region
    // still counts as its island.
    if (where == 1 || where == -1) {
      *isIsland = 1;
      return 0;
    }
  } while (node != candidate->first);
  return 0;
}

int TahCompareGroupsAlongBoundary(const void* a, const void* b) {
  const auto* groupA = *static_cast<TRACEGROUP_t* const*>(a);
  const auto* groupB = *static_cast<TRACEGROUP_t* const*>(b);
  const TRACE_t* traceA = FirstTrace(groupA);
  const TRACE_t* traceB = FirstTrace(groupB);
  if (traceA == nullptr || traceB == nullptr) return traceA == traceB ? 0 : (traceA == nullptr ? 1 : -1);
  // Only the first group's reference is read, so both groups must carry the same boundary. Without
  // one they compare as equal.
  const auto* boundary = static_cast<const TRACE_t*>(groupA->reference);
  if (boundary == nullptr || boundary->first == nullptr) return 0;
  const TRACEPOS_t start = StartOf(boundary);
  double lengths[2] = {0, 0};
  const TRACE_t* traces[2] = {traceA, traceB};
  for (int32_t i = 0; i < 2; ++i) {
    POINT3_t first{};
    // A callback cannot report an error, so a failed measurement makes the groups compare as
    // equal.
    if (TraceGetEnds(0, traces[i], &first, nullptr) != 0) return 0;
    const TRACEPOS_t at = NearestOn(boundary, first);
    if (TraceLengthBetween(boundary, &start, &at, &lengths[i]) != 0) return 0;
  }
  // On a counter-clockwise square of side 10 starting at (0,0), a group starting near (10,5)
  // measures 15 and one near (5,10) measures 25, so the first goes ahead.
  return lengths[0] < lengths[1] ? -1 : (lengths[0] > lengths[1] ? 1 : 0);
}

int32_t TahConnectGroupsAlongBoundary(TRACE_t* boundary, PTRARRAY_t* groups) {
  if (boundary == nullptr || groups == nullptr || boundary->first == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const int32_t count = PtrArrayGetCount(groups);
  if (count > 1) {
    // The callback receives only the two groups, so the boundary travels in their reference. A
    // single group needs neither.
    for (int32_t i = 0; i < count; ++i) static_cast<TRACEGROUP_t*>(groups->items[i])->reference = boundary;
    (void)PtrArraySort(groups, TahCompareGroupsAlongBoundary);  // always 0
  }
  // Emptied groups are passed over: the piece to the boundary's end goes to
  // the last group that has traces.
  int32_t lastWithTraces = -1;
  for (int32_t i = 0; i < count; ++i) {
    if (static_cast<TRACEGROUP_t*>(groups->items[i])->traces != nullptr) lastWithTraces = i;
  }
  TRACEPOS_t p = StartOf(boundary);
  for (int32_t i = 0; i <= lastWithTraces; ++i) {
    auto* group = static_cast<TRACEGROUP_t*>(groups->items[i]);
    // The position p is left alone, so the next group's piece starts where the last group with
    // traces ended.
    if (group->traces == nullptr) continue;
    POINT3_t first{};
    ERR_PASS(TraceGetEnds(0, group->traces->trace, &first, nullptr));
    TraceListPtr lead;
    ERR_PASS(BoundaryPiece(boundary, p, NearestOn(boundary, first), &lead));
    POINT3_t last{};
    ERR_PASS(TraceGetEnds(1, BsListPrev(group->traces)->trace, &last, nullptr));
    // A group closed by TahCloseGroupsWithLine ends where it began, so the next piece starts where
    // this one stopped. With the groups sorted, the pieces then follow the boundary round once.
    const TRACEPOS_t after = NearestOn(boundary, last);
    if (lead != nullptr) {
      TRACELISTNODE_t* node = lead.release();
      (void)BsListAppend(node, &group->traces);  // always 0
      group->traces = node;                      // the last of a ring becomes its first
    }
    if (i == lastWithTraces) {
      POINT3_t end{};
      ERR_PASS(TraceGetEnds(1, boundary, &end, nullptr));
      TraceListPtr tail;
      ERR_PASS(BoundaryPiece(boundary, after, NearestOn(boundary, end), &tail));
      if (tail != nullptr) (void)BsListAppend(tail.release(), &group->traces);  // always 0
    }
    p = after;
  }
  return 0;
}

int32_t TahLinkPassSetsFromStart(double distance, const TRACE_t* boundary, TRACENEST_t* node) {
  if (node == nullptr || boundary == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (node->subTree == nullptr) return 0;
  POINT3_t current{};
  ERR_PASS(TraceGetEnds(0, boundary, &current, nullptr));
  int32_t state = 1;
  // Despite its name this is 0 for the first pass set and 1 for the later ones. Together with
  // current and state it carries the linking on from one pass set to the next.
  int32_t firstCall = 0;
  ERR_PASS(TraceListForEach(node->subTree, [&](TRACENEST_t* passSet) -> int32_t {
    ERR_PASS(TracePocketingLinkPassSet(firstCall, 0, passSet, nullptr, distance, &current, &state,
                                       &node->passGroups));
    firstCall = 1;
    return 0;
  }));
  return 0;
}

int32_t TahCloseGroupsWithLine(TRACEGROUP_t* groups) {
  return TraceListForEach(groups, [](TRACEGROUP_t* group) -> int32_t {
    if (group->traces == nullptr) return 0;
    POINT3_t end{};
    POINT3_t start{};
    // In the ring the node before the head is the last trace, also when the group has just one.
    ERR_PASS(TraceGetEnds(1, BsListPrev(group->traces)->trace, &end, nullptr));
    ERR_PASS(TraceGetEnds(0, group->traces->trace, &start, nullptr));
    TRACELISTNODE_t* line = nullptr;
    ERR_PASS(TraceListNodeCreateLine(&end, &start, &line, nullptr));
    line->tag = kCodeCut;
    (void)BsListAppend(line, &group->traces);  // always 0
    return 0;
  });
}

int32_t TahProjectPassGroups(CProgressMonitor* progress, double zFloor, double zTop, RING_t* positions,
                             POINTPROJECTOR_t* projector, TRACEGROUP_t* groups) {
  if (projector == nullptr || positions == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const MACHCTX_t* context = projector->projector != nullptr ? projector->projector->context : nullptr;
  // This is half the mean tolerance: 0.01 inside and 0.03 outside give 0.01. Without a context the
  // tolerance is 0.
  const double simplifyTol =
      context != nullptr ? (context->insideTolerance + context->outsideTolerance) / 4.0 : 0.0;
  bool gone = false;
  return TraceListForEach(groups, [&](TRACEGROUP_t* group) -> int32_t {
    // Once a group has been emptied, the later ones start out empty and are dropped without being
    // projected.
    bool empty = gone;
    ERR_PASS(TraceListForEach(group->traces, [&](TRACELISTNODE_t* item) -> int32_t {
      if (empty || item->trace == nullptr) return 0;
      TracePtr laid;
      ERR_PASS(PathProjectTrace(progress, item->trace, projector, positions, OwnedOut(laid)));
      BOX_t box{};
      if (laid == nullptr || RingCount(laid.get()) == 0) {
        empty = true;
        return 0;
      }
      TraceGetBox(laid.get(), &box);
      if (box.minZ < zFloor) ERR_PASS(TraceFloorAtZ(zFloor, laid.get()));
      ERR_PASS(TraceSimplify(simplifyTol, nullptr, nullptr, laid.get()));
      // The box is measured again because flooring and simplifying may have changed the trace; the
      // height limit applies to the final shape.
      TraceGetBox(laid.get(), &box);
      if (box.maxZ > zTop) {
        empty = true;
        return 0;
      }
      RingFree(&item->trace);
      item->trace = laid.release();
      return 0;
    }));
    // The traces are freed after the inner walk has ended, since freeing them inside would destroy
    // the list being walked. One rejected trace costs the group all its traces, including those
    // already laid.
    if (empty) {
      (void)TraceListFree(&group->traces);
      gone = true;
    }
    return 0;
  });
}

int32_t TahAlignPassSetStarts(TRACENEST_t* node) {
  if (node == nullptr) return 0;
  return TraceListForEach(node->subTree, [](TRACENEST_t* passSet) -> int32_t {
    if (passSet->trace == nullptr || passSet->children == nullptr) return 0;
    return TraceListForEach(passSet->children, [&](TRACENEST_t* child) -> int32_t {
      ERR_PASS(TahNestAlignChildStarts(passSet, child));
      return 0;
    });
  });
}

int32_t TahFlatPocketPasses(CProgressMonitor* progress, int32_t includeOpen, int32_t directionMode, double stepover,
                            double meanTol, double zFloor, double zTop, double clearance, ZLEVEL_t* levels,
                            RING_t* positions, POINTPROJECTOR_t* projector, const TRACENEST_t* containment,
                            TRACENEST_t* regions) {
  (void)clearance;
  const PocketArgs args{progress, includeOpen, directionMode, stepover, meanTol, zFloor,
                        zTop,     levels,      positions,     projector, containment};
  ERR_PASS(PocketList(args, regions));
  return 0;
}
