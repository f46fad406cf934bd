#include "tracefacing.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <unordered_set>
#include <vector>

#include "clsmotion.h"
#include "error.h"
#include "mathutil.h"
#include "ownedtracelist.h"
#include "ring.h"
#include "tah.h"
#include "tahcutpattern.h"
#include "tahnest.h"
#include "tahoffset.h"
#include "tracealong.h"
#include "tracebuild.h"
#include "traceclean.h"
#include "traceclosest.h"
#include "tracecross.h"
#include "tracecut.h"
#include "tracegraph.h"
#include "tracegraphlink.h"
#include "tracejoin.h"
#include "tracelocate.h"
#include "tracemeasure.h"
#include "traceoffset.h"
#include "traceoffsetcheck.h"
#include "traceoffsetclosed.h"
#include "tracepocketing.h"
#include "tracerestart.h"
#include "traceround.h"
#include "traceseg.h"
#include "tracetransform.h"
#include "traceuncut.h"

namespace {

using NestPtr = Owned<TRACENEST_t, TraceNestListFree>;
using GroupsPtr = Owned<TRACEGROUP_t, TraceGroupListFree>;

// The callers promise a step of at least this; below it the rings would
// never leave the region.
constexpr double kMinStep = 1e-6;
// Ends and starts this near (XY) meet; traces shorter are not measured.
constexpr double kNearLength = 1e-6;
// Parameters this near 1 belong to the start of the next segment.
constexpr double kParamEnd = 1e-14;
// Split pieces are joined when their ends are this near.
constexpr double kJoinTol = 1e-14;
// The ring levels keep loops above 10 x TOL_POINT of area.
constexpr double kMinAreaFactor = 10.0;
// A ramp needs a sine above this.
constexpr double kMinSine = 0.001;
constexpr int32_t kCrossingsCapacity = 100;
// Share of the tolerance (of the simplification tolerance when smaller) that
// the chords of a ring level's flat arcs may stray from them; a quarter
// left an open-all-round plate with one retract more and a longer zigzag.
constexpr double kChordShareOfSimplify = 0.1;

double LinkReach(double step) { return std::sqrt(2.0) * step + 1e-6; }

// Whether every point of a trace in box lies farther than limit from point
// (XY) by more than the closest-point search's rounding, so that the search
// could not find it nearer: a pass end far from a ring spares the search
// (BM_TraceFacingPasses, bench/tracefacing_bench.cpp). An empty or NaN box
// decides nothing.
bool SurelyFartherFromBox(const POINT3_t& point, const BOX_t& box, double limit) {
  const double dx = std::max({box.minX - point.x, point.x - box.maxX, 0.0});
  const double dy = std::max({box.minY - point.y, point.y - box.maxY, 0.0});
  const double scale = std::fabs(point.x) + std::fabs(point.y) + std::fabs(box.minX) + std::fabs(box.maxX) +
                       std::fabs(box.minY) + std::fabs(box.maxY);
  return box.minX <= box.maxX && box.minY <= box.maxY && std::hypot(dx, dy) > limit + 1e-9 * (1.0 + scale);
}

// Empties the crossing records for the next collection. Only the records
// in use are zeroed (the free slots are zero already): ArrayClear zeroes
// every slot of an array that the largest level or chain grew
// (BM_TraceFacingPasses, bench/tracefacing_bench.cpp).
void EmptyCrossings(ARRAY_t* crossings) {
  (void)ArrayTruncate(crossings, 0);  // the callers' array is never null: nothing to fail
}

double DistanceXY(const POINT3_t& a, const POINT3_t& b) { return std::hypot(b.x - a.x, b.y - a.y); }

bool StartOf(const TRACE_t* trace, POINT3_t* point) {
  if (trace == nullptr || trace->first == nullptr) return false;
  *point = TraceVertexPoint(TraceNodeVertex(trace->first));
  return true;
}

bool EndOf(const TRACE_t* trace, POINT3_t* point) {
  if (trace == nullptr || trace->first == nullptr) return false;
  *point = TraceVertexPoint(TraceNodeVertex(BsListPrev(trace->first)));
  return true;
}

// Makes an unlinked node a list of its own.
void SelfLink(TRACENEST_t* node) {
  node->next = node;
  node->prev = node;
}

// Frees a single unlinked nest node with its payload and trace.
void FreeNestNode(TRACENEST_t* node) {
  SelfLink(node);
  (void)TraceNestListFree(&node);
}

// *node = a new ring node owning trace (taken over on success).
[[nodiscard]] int32_t RingNode(TRACE_t** trace, TRACENEST_t** node) {
  ERR_PASS(TraceNestCreate(*trace, node));
  *trace = nullptr;
  return 0;
}

// Appends a new list node holding *trace tagged code to *list.
[[nodiscard]] int32_t AppendTagged(int32_t code, TracePtr* trace, TRACELISTNODE_t** list) {
  TRACELISTNODE_t* node = nullptr;
  ERR_PASS(TraceListNodeCreate(trace->get(), &node));
  (void)trace->release();
  node->tag = code;
  BsListAppend(node, list);
  return 0;
}

int32_t Orientation(const TRACE_t* trace, int32_t* orientation) {
  *orientation = 0;
  ERR_PASS(TraceGetOrientation(trace, orientation));
  return 0;
}

// A closed trace made clockwise (reversed when counter-clockwise).
[[nodiscard]] int32_t MakeClockwise(TRACE_t* trace) {
  int32_t orientation = 0;
  ERR_PASS(Orientation(trace, &orientation));
  if (orientation == 1) RingReverse(trace);
  return 0;
}

// Every vertex becomes a wall vertex; the arc-interior bit stays.
void MarkWall(TRACE_t* trace) {
  TraceForEachVertex(
      trace, [](TRACEVERTEX_t& vertex) { vertex.flags = TRACEVTX_SIDE1 | (vertex.flags & TRACEVTX_ARC_INTERIOR); });
}

// 1 when the ring crosses the boundary; an open ring (a wall piece lying on
// the boundary) always counts as crossing.
[[nodiscard]] int32_t RingCrosses(const TRACE_t* ring, const TRACE_t* boundary, int32_t* crosses) {
  *crosses = 0;
  if (TraceIsClosedXY(ring) == 0) {
    *crosses = 1;
    return 0;
  }
  ERR_PASS(TraceCrossesTrace(0.0, ring, boundary, crosses));
  return 0;
}

// Index of the segment starting at node, with its end node.
bool SegmentAt(const TRACE_t* trace, const RINGNODE_t* node, TRACESEG_t* found) {
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t seg{};
  while (TraceNextSegment(trace, &cursor, &seg) != 0) {
    if (seg.startNode == node) {
      *found = seg;
      return true;
    }
  }
  return false;
}

// One side of a crossing record: the segment start node, its index and the
// parameter, moved to the next segment's start when the parameter is 1.
struct HitSide {
  RINGNODE_t* node = nullptr;
  double t = 0.0;
  int32_t key = 0;
};

HitSide SideOf(const TRACE_t* trace, RINGNODE_t* node, double t) {
  HitSide side{node, t, 0};
  TRACESEG_t seg{};
  if (!SegmentAt(trace, node, &seg)) {
    // Not the start of a segment (the last vertex): its index among the nodes.
    side.key = RingIndexOfNode(node, trace);
    return side;
  }
  side.key = seg.index;
  if (std::fabs(1.0 - t) <= kParamEnd) {
    side.node = seg.endNode;
    side.t = 0.0;
    side.key = seg.index + 1;
  }
  return side;
}

// The traces of the nest at every depth.
void CollectNestTraces(const TRACENEST_t* forest, std::unordered_set<const TRACE_t*>* traces) {
  (void)TraceListForEach(const_cast<TRACENEST_t*>(forest), [&](TRACENEST_t* node) {
    if (node->trace != nullptr) traces->insert(node->trace);
    CollectNestTraces(node->children, traces);
  });
}

// Drops the loops lying directly inside a loop of the same turn (freed) and
// open traces; the survivors stay in the list in order.
[[nodiscard]] int32_t DropSameOrientation(TraceListPtr* list) {
  ERR_PASS(OwnedTraceListFilter(list, [](TRACELISTNODE_t* node, int32_t* keep) -> int32_t {
    *keep = TraceIsClosedXY(node->trace) != 0 ? 1 : 0;
    return 0;
  }));
  if (TraceListCount(list->get()) < 2) return 0;
  TRACENEST_t* forest = nullptr;
  ERR_PASS(TraceNestFromTraceList(list->get(), &forest));
  NestPtr held(forest);
  TRACENEST_t* built = held.release();
  int32_t status = TraceNestBuild(&built);
  if (status >= 0) status = TraceNestMergeSameOrientation(built);
  std::unordered_set<const TRACE_t*> survivors;
  if (status >= 0) CollectNestTraces(built, &survivors);
  (void)TraceNestListRelease(&built);
  ERR_PASS(status);
  ERR_PASS(OwnedTraceListFilter(list, [&](TRACELISTNODE_t* node, int32_t* keep) -> int32_t {
    *keep = survivors.count(node->trace) != 0 ? 1 : 0;
    return 0;
  }));
  return 0;
}

// 1 when the segment of the trace nearest to the point (XY) has an open end
// (TRACEVTX_SIDE2 or TRACEVTX_SPLIT).
bool NearestSegmentOpen(const POINT3_t& point, const TRACE_t* trace) {
  POINT3_t nearest{};
  double distance = 1e10, t = 0.0;
  RINGNODE_t* node = nullptr;
  TraceClosestPointXY(&point, trace, &nearest, &distance, &t, nullptr, nullptr, &node, nullptr);
  if (node == nullptr) return false;
  const int32_t openMask = TRACEVTX_SIDE2 | TRACEVTX_SPLIT;
  if ((TraceNodeVertex(node)->flags & openMask) != 0) return true;
  TRACESEG_t seg{};
  RINGNODE_t* cursor = node;
  if (TraceNextSegment(trace, &cursor, &seg) == 0) return false;
  const TRACEVERTEX_t* last = TraceSegLastVertex(&seg);
  return last != nullptr && (last->flags & openMask) != 0;
}

// The rings are marked before they are cut at the boundary, so some of
// their markers lie beyond it: a visit there would run through a wall or
// into an island. A marker stays when each of its vertices lies in the
// region, on its boundary or beyond an open side of it.
[[nodiscard]] int32_t KeepMarkersInRegion(const TRACENEST_t* region, TraceListPtr* markers) {
  ERR_PASS(OwnedTraceListFilter(markers, [&](TRACELISTNODE_t* marker, int32_t* keep) -> int32_t {
    int32_t status = 0;
    TraceForEachVertex(marker->trace, [&](TRACEVERTEX_t& vertex) {
      if (status < 0 || *keep == 0) return;
      const POINT3_t point = TraceVertexPoint(&vertex);
      int32_t where = 0;
      status = TraceNestLocatePointInRegion(&point, region, region->children, &where);
      if (status < 0 || where != 0) return;
      int32_t outside = 0;
      status = TraceNestLocatePointInRegion(&point, region, nullptr, &outside);
      // In an island, or outside beside a wall.
      if (outside != 0 || !NearestSegmentOpen(point, region->trace)) *keep = 0;
    });
    ERR_PASS(status);
    return 0;
  }));
  return 0;
}

}  // namespace

// ---- Crossings and region tests ------------------------------------------------

int32_t TraceFacingAddCrossing(const POINT3_t* point, TRACE_t* traceA, RINGNODE_t* nodeA, double tA, TRACE_t* traceB,
                               RINGNODE_t* nodeB, double tB, ARRAY_t* crossings) {
  if (traceA == nullptr || nodeA == nullptr || traceB == nullptr || nodeB == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (point == nullptr || crossings == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const HitSide a = SideOf(traceA, nodeA, tA);
  const HitSide b = SideOf(traceB, nodeB, tB);
  ERR_PASS(TraceCrossAppend(point, traceA, a.node, a.t, a.key, point, traceB, b.node, b.t, b.key, crossings));
  return 0;
}

int32_t TraceFacingAddEndCrossings(TRACE_t* open, TRACE_t* reference, ARRAY_t* crossings) {
  if (open == nullptr || reference == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (crossings == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (open->first == nullptr) return 0;
  RINGNODE_t* const ends[2] = {open->first, BsListPrev(open->first)};
  for (RINGNODE_t* end : ends) {
    const POINT3_t at = TraceVertexPoint(TraceNodeVertex(end));
    POINT3_t nearest{};
    double distance = 0.0, t = 0.0;
    RINGNODE_t* node = nullptr;
    TraceClosestPointXY(&at, reference, &nearest, &distance, &t, nullptr, nullptr, &node, nullptr);
    if (node == nullptr) ERR_RETURN(ERR_FAILED);
    // The piece's own position: its first vertex, or the end of its last
    // segment.
    RINGNODE_t* ownNode = end;
    double ownT = 0.0;
    TRACESEG_t last{};
    if (end != open->first && TraceLastSegmentLonger(0.0, open, &last) == 0) {
      ownNode = last.startNode;
      ownT = 1.0;
    }
    ERR_PASS(TraceFacingAddCrossing(&nearest, open, ownNode, ownT, reference, node, t, crossings));
  }
  return 0;
}

int32_t TraceFacingTraceInRegion(const TRACE_t* trace, const TRACENEST_t* region, const TRACENEST_t* islands,
                                 int32_t* inside) {
  if (trace == nullptr || region == nullptr || inside == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *inside = 0;
  double length = 0.0;
  ERR_PASS(TraceLength(trace, &length));
  if (length < kNearLength) return 0;
  POINT3_t middle{};
  ERR_PASS(TracePointAtLengthOf(length / 2.0, length, trace, &middle, nullptr));
  int32_t where = 0;
  ERR_PASS(TraceNestLocatePointInRegion(&middle, region, islands, &where));
  *inside = where != 0 ? 1 : 0;
  return 0;
}

int32_t TraceFacingKeepInRegion(TRACENEST_t* region, TRACELISTNODE_t** list) {
  if (region == nullptr || list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TraceListPtr held(*list);
  *list = nullptr;
  const int32_t status = OwnedTraceListFilter(&held, [&](TRACELISTNODE_t* node, int32_t* keep) -> int32_t {
    int32_t crosses = 0;
    ERR_PASS(TraceCrossesTrace(0.0, node->trace, region->trace, &crosses));
    if (crosses == 0) {
      ERR_PASS(TraceListForEach(region->children, [&](TRACENEST_t* island) -> int32_t {
        if (crosses == 0) ERR_PASS(TraceCrossesTrace(0.0, node->trace, island->trace, &crosses));
        return 0;
      }));
    }
    if (crosses != 0) return 0;
    ERR_PASS(TraceFacingTraceInRegion(node->trace, region, region->children, keep));
    return 0;
  });
  *list = held.release();
  ERR_PASS(status);
  return 0;
}

// ---- Ring levels -----------------------------------------------------------------

namespace {

struct FreeClearances {
  void operator()(std::vector<TRACECLEARANCE_t*>* clearances) const {
    for (TRACECLEARANCE_t*& clearance : *clearances) TraceOffsetClearanceFree(&clearance);
    delete clearances;
  }
};

using ClearancesPtr = std::unique_ptr<std::vector<TRACECLEARANCE_t*>, FreeClearances>;

// The clearance test of every trace of the level, in level order.
[[nodiscard]] int32_t PrepareClearances(double dist, double tol, TRACENEST_t* level, ClearancesPtr* prepared) {
  auto* list = new (std::nothrow) std::vector<TRACECLEARANCE_t*>;
  if (list == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  ClearancesPtr held(list);
  ERR_PASS(TraceListForEach(level, [&](TRACENEST_t* source) -> int32_t {
    if (source->trace == nullptr) return 0;
    TRACECLEARANCE_t* clearance = nullptr;
    ERR_PASS(TraceOffsetClearanceCreate(dist, tol, source->trace, &clearance));
    try {
      held->push_back(clearance);
    } catch (const std::bad_alloc&) {
      TraceOffsetClearanceFree(&clearance);
      ERR_RETURN(ERR_OUT_OF_MEMORY);
    }
    return 0;
  }));
  *prepared = std::move(held);
  return 0;
}

// One offset of a ring level. With simplification its flat arcs become
// only the few chords the tolerance needs: where every level offsets the
// last, the tessellation's 15 chords or more per arc would pile up vertices
// and near-degenerate Voronoi sites level after level.
// The simplified and untangled copy a closed trace is offset from, made once
// for all the levels that offset the same trace (null for an open trace or one
// too small, which the offset treats apart).
struct WorkingCopy {
  bool made = false;
  TracePtr copy;
};

[[nodiscard]] int32_t MakeWorkingCopy(double tol, const double* maxSimplify, const TRACE_t* trace,
                                      WorkingCopy* working) {
  working->made = true;
  if (!TraceIsClosedXY(trace)) return 0;
  double area = 0.0;
  ERR_PASS(TraceArea(trace, &area));
  if (area < TraceOffsetMinArea()) return 0;
  const double simpTol = TraceOffsetSimplifyTol(tol, maxSimplify);
  ERR_PASS(TraceOffsetWorkingCopy(&simpTol, trace, OwnedOut(working->copy)));
  return 0;
}

// working (may be null) keeps the trace's working copy between calls.
[[nodiscard]] int32_t OffsetOnce(double step, double tol, const double* maxSimplify, const TRACE_t* trace,
                                 WorkingCopy* working, TraceListPtr* made) {
  if (maxSimplify != nullptr && *maxSimplify > 0.0 && tol > 0.0) {
    const double chordTol = kChordShareOfSimplify * std::min(tol, *maxSimplify);
    if (working != nullptr && !working->made) ERR_PASS(MakeWorkingCopy(tol, maxSimplify, trace, working));
    if (working != nullptr && working->copy != nullptr) {
      ERR_PASS(TraceOffsetWorkingCopyFewChords(step, tol, chordTol, maxSimplify, working->copy.get(), OwnedOut(*made)));
      return 0;
    }
    ERR_PASS(TraceOffsetTraceFewChords(TRACEOFFSET_LEFT, step, tol, chordTol, maxSimplify, trace, OwnedOut(*made),
                                       nullptr));
    return 0;
  }
  ERR_PASS(TraceOffsetTrace(TRACEOFFSET_LEFT, step, tol, maxSimplify, trace, OwnedOut(*made), nullptr));
  return 0;
}

// The loops at dist from the traces of sources (empty when nothing is left
// of them). With keepTouching an offset that the others only touch stays
// whole instead of being joined with theirs where they touch. workings (may
// be null) keeps the sources' working copies, in source order.
[[nodiscard]] int32_t LevelAt(bool keepTouching, double dist, double tol, const double* maxSimplify,
                              const double* roundRadius, ARRAY_t* crossings, TRACENEST_t* region, TRACENEST_t* sources,
                              std::vector<WorkingCopy>* workings, TraceListPtr* next) {
  double pointTol = 0.0;
  (void)MathGetTolerance(TOL_POINT, &pointTol);
  const double minArea = kMinAreaFactor * pointTol;
  TraceListPtr offsets;
  // The source of every offset, counted among the sources with a trace (the
  // order of the clearances below).
  std::vector<size_t> sourceOf;
  size_t sourceCount = 0;
  ERR_PASS(TraceListForEach(sources, [&](TRACENEST_t* node) -> int32_t {
    if (node->trace == nullptr) return 0;
    const size_t source = sourceCount++;
    WorkingCopy* working = nullptr;
    if (workings != nullptr) {
      try {
        if (workings->size() <= source) workings->resize(source + 1);
      } catch (const std::bad_alloc&) {
        ERR_RETURN(ERR_OUT_OF_MEMORY);
      }
      working = &(*workings)[source];
    }
    TraceListPtr made;
    ERR_PASS(OffsetOnce(dist, tol, maxSimplify, node->trace, working, &made));
    try {
      sourceOf.insert(sourceOf.end(), static_cast<size_t>(TraceListCount(made.get())), source);
    } catch (const std::bad_alloc&) {
      ERR_RETURN(ERR_OUT_OF_MEMORY);
    }
    OwnedTraceListConcat(&made, &offsets);
    return 0;
  }));
  EmptyCrossings(crossings);
  ERR_PASS(TraceListCollectCrossings(offsets.get(), crossings));
  TraceListPtr kept;
  if (ArrayGetCount(crossings) == 0) {
    kept = std::move(offsets);
  } else {
    // The sources prepared once for every piece of the level.
    ClearancesPtr clearances;
    ERR_PASS(PrepareClearances(dist, 2.0 * tol, sources, &clearances));
    size_t index = 0;
    ERR_PASS(TraceListForEach(offsets.get(), [&](TRACELISTNODE_t* offset) -> int32_t {
      const size_t own = sourceOf[index++];
      TraceListPtr pieces;
      ERR_PASS(TraceSplitAtCrossings(crossings, offset->trace, OwnedOut(pieces)));
      const int32_t split = TraceListCount(pieces.get());
      // A piece nearer than dist to a source lies inside another's offset;
      // its own source's offset keeps dist from it.
      ERR_PASS(OwnedTraceListFilter(&pieces, [&](TRACELISTNODE_t* piece, int32_t* keep) -> int32_t {
        for (size_t source = 0; source < clearances->size() && *keep != 0; ++source) {
          if (source != own) ERR_PASS(TraceOffsetClearanceCheck((*clearances)[source], piece->trace, keep));
        }
        return 0;
      }));
      if (!keepTouching || TraceListCount(pieces.get()) < split) {
        OwnedTraceListConcat(&pieces, &kept);
        return 0;
      }
      pieces.reset();
      TracePtr whole(offset->trace);
      offset->trace = nullptr;
      ERR_PASS(OwnedTraceListAppend(&whole, &kept));
      return 0;
    }));
    EmptyCrossings(crossings);
    offsets.reset();
  }
  if (kept == nullptr) return 0;
  ERR_PASS(TraceGraphJoinTraces(kJoinTol, 1, OwnedOut(kept)));
  if (maxSimplify != nullptr && kept != nullptr) {
    ERR_PASS(TraceListSimplify(*maxSimplify, nullptr, nullptr, OwnedOut(kept)));
  }
  {
    TRACELISTNODE_t* list = kept.release();
    (void)TraceListRemoveSmall(tol, std::max(tol * tol, minArea), &list);
    kept.reset(list);
  }
  ERR_PASS(DropSameOrientation(&kept));
  ERR_PASS(OwnedTraceListFilter(&kept, [&](TRACELISTNODE_t* node, int32_t* keep) -> int32_t {
    int32_t crosses = 0;
    ERR_PASS(TraceCrossesTrace(0.0, node->trace, region->trace, &crosses));
    if (crosses != 0) return 0;
    int32_t inside = 0;
    ERR_PASS(TraceNestTraceInTrace(node->trace, region->trace, &inside));
    *keep = inside == 1 ? 1 : 0;
    return 0;
  }));
  if (kept != nullptr && roundRadius != nullptr) {
    ERR_PASS(TraceRoundTraceList(tol, *roundRadius, crossings, OwnedOut(kept)));
  }
  *next = std::move(kept);
  return 0;
}

}  // namespace

namespace {

// The ring levels below level (see TraceFacingOffsetRings). fromWalls reads
// level k as the offset of level 0 by k step-overs instead of level k - 1 by
// one: the few walls and islands are offset instead of every ring so far,
// whose arcs, cut into chords level after level, made costly near-degenerate
// Voronoi sites; nor do simplification and chords pile up their errors. Rings
// that only touch (two offsets at exactly the same distance) then stay
// apart, as the step-by-step offsets, which part them by rounding, leave them.
[[nodiscard]] int32_t RingLevels(bool fromWalls, double step, double tol, const double* maxSimplify,
                                 const double* roundRadius, ARRAY_t* crossings, TRACENEST_t* region,
                                 TRACENEST_t* level) {
  if (level == nullptr) return 0;
  if (crossings == nullptr || region == nullptr || region->trace == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (step < kMinStep) ERR_RETURN(ERR_BAD_ARGUMENT);
  // One level after the other (the rings recurse once per step-over).
  TRACENEST_t* current = level;
  // Level 0's traces, offset again at every level, are simplified once.
  std::vector<WorkingCopy> workings;
  for (int32_t k = 1; current != nullptr; ++k) {
    TraceListPtr next;
    if (fromWalls) {
      ERR_PASS(LevelAt(true, k * step, tol, maxSimplify, roundRadius, crossings, region, level, &workings, &next));
    } else {
      ERR_PASS(LevelAt(false, step, tol, maxSimplify, roundRadius, crossings, region, current, nullptr, &next));
    }
    if (next == nullptr) return 0;
    NestPtr children;
    ERR_PASS(TraceListForEach(next.get(), [&](TRACELISTNODE_t* node) -> int32_t {
      TRACENEST_t* ring = nullptr;
      ERR_PASS(TraceNestCreate(node->trace, &ring));
      node->trace = nullptr;
      TRACENEST_t* head = children.release();
      BsListAppend(ring, &head);
      children.reset(head);
      return 0;
    }));
    current->children = children.release();
    current = current->children;
  }
  return 0;
}

}  // namespace

int32_t TraceFacingOffsetRings(double step, double tol, const double* maxSimplify, const double* roundRadius,
                               ARRAY_t* crossings, TRACENEST_t* region, TRACENEST_t* islands, TRACENEST_t* level) {
  (void)islands;  // rings grow away from the islands and never cross them
  ERR_PASS(RingLevels(false, step, tol, maxSimplify, roundRadius, crossings, region, level));
  return 0;
}

// ---- Chains ------------------------------------------------------------------------

int32_t TraceFacingLiftBranches(TRACENEST_t** list) {
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (*list == nullptr) return 0;
  TRACENEST_t* top = *list;
  do {
    TRACENEST_t* node = top;
    while (node->children != nullptr && BsListNext(node->children) == node->children) node = node->children;
    if (node->children != nullptr) {
      TRACENEST_t* moved = node->children;
      node->children = nullptr;
      TRACENEST_t* after = top;
      BsListInsertListAfter(moved, &after);
    }
    top = BsListNext(top);
  } while (top != *list);
  return 0;
}

int32_t TraceFacingSplitChains(TRACENEST_t* region, TRACENEST_t** rings, TRACENEST_t** crossingGroups,
                               TRACENEST_t** insideRings) {
  if (region == nullptr || region->trace == nullptr || rings == nullptr || crossingGroups == nullptr ||
      insideRings == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  while (*rings != nullptr) {
    // The holder first: a chain taken off the list is never left unowned.
    NestPtr holder;
    ERR_PASS(TraceNestCreate(nullptr, OwnedOut(holder)));
    TRACENEST_t* chain = nullptr;
    BsListPopFirst(rings, &chain);
    int32_t status = 0;
    while (chain != nullptr && status == 0) {
      TRACENEST_t* node = chain;
      chain = node->children;
      node->children = nullptr;
      SelfLink(node);
      int32_t crosses = 0;
      status = RingCrosses(node->trace, region->trace, &crosses);
      if (status < 0) {
        FreeNestNode(node);
        break;
      }
      if (crosses != 0) {
        TRACELISTNODE_t* item = nullptr;
        status = TraceListNodeCreate(node->trace, &item);
        if (status == 0) {
          node->trace = nullptr;
          item->tag = CLS_MOTION_CUT;
          if (node->cleanupPasses != nullptr) {
            status = TraceAttach(item->trace, TRACEATTACH_TRACELIST, node->cleanupPasses);
            if (status == 0) node->cleanupPasses = nullptr;
          }
          if (status == 0) status = TraceGroupListAppend(&item, &holder->passGroups);
          if (item != nullptr) (void)TraceListFree(&item);
        }
        FreeNestNode(node);
        continue;
      }
      int32_t inside = 0;
      status = TraceFacingTraceInRegion(node->trace, region, nullptr, &inside);
      if (status == 0 && inside != 0) {
        BsListAppend(node, insideRings);
      } else {
        FreeNestNode(node);
      }
    }
    if (chain != nullptr) {
      SelfLink(chain);
      (void)TraceNestListFree(&chain);
    }
    ERR_PASS(status);
    if (holder->passGroups != nullptr) {
      // A chain runs from its outermost ring in; the passes start at the
      // walls and grow away from them.
      BsListReverse(&holder->passGroups->traces);
      BsListAppend(holder.release(), crossingGroups);
    }
  }
  return 0;
}

int32_t TraceFacingClipRings(TRACENEST_t* region, ARRAY_t* crossings, TRACELISTNODE_t** rings, PTRARRAY_t** links,
                             PTRARRAY_t** passes) {
  if (region == nullptr || region->trace == nullptr || rings == nullptr || crossings == nullptr || links == nullptr ||
      passes == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const int32_t ringCount = TraceListCount(*rings);
  PTRARRAY_t* passArray = nullptr;
  ERR_PASS(PtrArrayCreate(std::max(1, ringCount), 5, &passArray));
  EmptyCrossings(crossings);
  // The rings stay alive until the boundary is cut: the crossing records
  // point into them.
  TraceListPtr done;
  TraceListPtr remaining(*rings);
  *rings = nullptr;
  int32_t motionCode = 0;
  int32_t status = 0;
  while (remaining != nullptr && status == 0) {
    TraceListPtr ring = OwnedTraceListPopFirst(&remaining);
    TRACE_t* trace = ring->trace;
    motionCode = trace->attribute;
    TraceListPtr kept;
    if (TraceIsClosedXY(trace) != 0) {
      const int32_t before = ArrayGetCount(crossings);
      status = TraceCollectCrossings(trace, region->trace, crossings);
      if (status == 0 && ArrayGetCount(crossings) > before) {
        status = TraceSplitAtCrossings(crossings, trace, OwnedOut(kept));
        if (status == 0) {
          status = OwnedTraceListFilter(&kept, [&](TRACELISTNODE_t* piece, int32_t* keep) -> int32_t {
            ERR_PASS(TraceFacingTraceInRegion(piece->trace, region, nullptr, keep));
            return 0;
          });
        }
      }
      const TRACEATTACH_t* attachment = trace->attachments;
      if (status == 0) {
        status = TraceListForEach(kept.get(), [&](TRACELISTNODE_t* piece) -> int32_t {
          piece->tag = CLS_MOTION_CUT;
          piece->trace->attribute = motionCode;
          TraceAttachmentsFree(&piece->trace->attachments);
          if (attachment == nullptr || attachment->data == nullptr) return 0;
          TraceListPtr markers;
          ERR_PASS(TraceListCopy(static_cast<TRACELISTNODE_t*>(attachment->data), OwnedOut(markers)));
          ERR_PASS(KeepMarkersInRegion(region, &markers));
          if (markers == nullptr) return 0;
          ERR_PASS(TraceAttach(piece->trace, TRACEATTACH_TRACELIST, markers.get()));
          (void)markers.release();
          return 0;
        });
      }
    } else {
      status = TraceFacingAddEndCrossings(trace, region->trace, crossings);
      if (status == 0) {
        TracePtr copy;
        status = TraceCopy(trace, OwnedOut(copy));
        if (status == 0) status = AppendTagged(CLS_MOTION_CUT, &copy, OwnedOut(kept));
        // The markers travel with the piece.
        const TRACEATTACH_t* attachment = trace->attachments;
        if (status == 0 && attachment != nullptr && attachment->kind == TRACEATTACH_TRACELIST) {
          TraceListPtr markers(static_cast<TRACELISTNODE_t*>(attachment->data));
          trace->attachments->data = nullptr;
          status = KeepMarkersInRegion(region, &markers);
          if (status == 0 && markers != nullptr) {
            status = TraceAttach(kept->trace, TRACEATTACH_TRACELIST, markers.get());
            if (status == 0) (void)markers.release();
          }
        }
      }
    }
    if (status == 0 && kept != nullptr) status = TraceListJoinEndToStart(kNearLength, OwnedOut(kept));
    if (status == 0 && kept != nullptr) {
      status = PtrArrayAppend(kept.get(), passArray);
      if (status == 0) (void)kept.release();
    }
    OwnedTraceListConcat(&ring, &done);
  }
  PTRARRAY_t* linkArray = nullptr;
  if (status == 0) status = PtrArrayCreate(std::max(2, 2 * ringCount), std::max(1, ringCount), &linkArray);
  if (status == 0 && ArrayGetCount(crossings) > 0) {
    TraceListPtr pieces;
    status = TraceSplitAtCrossings(crossings, region->trace, OwnedOut(pieces));
    if (status == 0) {
      (void)TraceListSetMotionCode(motionCode, pieces.get());
      status = PtrArrayAppend(pieces.get(), linkArray);
      if (status == 0) (void)pieces.release();
    }
  }
  EmptyCrossings(crossings);
  if (status < 0) {
    TraceGraphFreeListArray(&passArray);
    TraceGraphFreeListArray(&linkArray);
    ERR_PASS(status);
  }
  *passes = passArray;
  *links = linkArray;
  return 0;
}

// ---- Facing passes ------------------------------------------------------------------

namespace {

// The pocketing branch: nested offsets linked into the node's passGroups.
[[nodiscard]] int32_t PocketRegion(int32_t swapped, int32_t direction, int32_t markUncut, double toolRadius,
                                   int32_t cutMethod, double step, double tol, const double* roundRadius,
                                   TRACENEST_t* node, TRACENEST_t* islands) {
  int32_t method = cutMethod;
  if (swapped != 0 && (cutMethod == 0 || cutMethod == 1)) method = 1 - cutMethod;
  const double halfTol = tol * 0.5;
  NestPtr holder;
  ERR_PASS(TraceNestCreate(nullptr, OwnedOut(holder)));
  ERR_PASS(TracePocketingBuildPassSets(direction, markUncut, toolRadius, 1, method, step, tol, &halfTol, roundRadius,
                                       node, islands, &holder->subTree));
  const int32_t outsideIn = swapped != 0 ? 1 : direction;
  ERR_PASS(TracePocketingAlignNode(outsideIn, holder.get(), nullptr));
  if (markUncut != 0) ERR_PASS(TraceUncutVisitTree(toolRadius, step, holder.get()));
  ERR_PASS(TracePocketingLinkNode(1, 0, step, outsideIn, holder.get()));
  BsListConcat(holder->passGroups, &node->passGroups);
  holder->passGroups = nullptr;
  return 0;
}

// Level 0 of the rings: the wall pieces and islands, the open pieces as
// there-and-back loops for growing (their own copies in *openPieces).
[[nodiscard]] int32_t LevelZero(double tol, const double* roundRadius, ARRAY_t* crossings, TRACENEST_t* islands,
                                TraceListPtr* pieces, TraceListPtr* openPieces, NestPtr* level) {
  TraceListPtr loops;
  ERR_PASS(TraceListForEach(islands, [&](TRACENEST_t* island) -> int32_t {
    if (island->trace == nullptr) return 0;
    TracePtr copy;
    ERR_PASS(TraceCopy(island->trace, OwnedOut(copy)));
    ERR_PASS(MakeClockwise(copy.get()));
    ERR_PASS(OwnedTraceListAppend(&copy, &loops));
    return 0;
  }));
  if (roundRadius != nullptr) {
    if (*pieces != nullptr) ERR_PASS(TraceRoundTraceList(tol, *roundRadius, crossings, OwnedOut(*pieces)));
    if (loops != nullptr) ERR_PASS(TraceRoundTraceList(tol, *roundRadius, crossings, OwnedOut(loops)));
  }
  while (*pieces != nullptr) {
    TraceListPtr piece = OwnedTraceListPopFirst(pieces);
    MarkWall(piece->trace);
    if (TraceIsClosedXY(piece->trace) != 0) {
      OwnedTraceListConcat(&piece, &loops);
      continue;
    }
    TracePtr loop;
    ERR_PASS(TraceUncutThereAndBack(piece->trace, OwnedOut(loop)));
    loop->attribute = piece->trace->attribute;
    OwnedTraceListConcat(&piece, openPieces);
    TraceListPtr front;
    ERR_PASS(OwnedTraceListAppend(&loop, &front));
    OwnedTraceListConcat(&loops, &front);
    loops = std::move(front);
  }
  while (loops != nullptr) {
    TraceListPtr entry = OwnedTraceListPopFirst(&loops);
    TRACENEST_t* ring = nullptr;
    ERR_PASS(RingNode(&entry->trace, &ring));
    TRACENEST_t* head = level->release();
    BsListAppend(ring, &head);
    level->reset(head);
  }
  return 0;
}

// Puts the open wall pieces back in place of their there-and-back loops:
// the last piece replaces the first loop, and so on.
void RestoreOpenPieces(TraceListPtr* openPieces, TRACENEST_t* level) {
  TRACENEST_t* ring = level;
  while (*openPieces != nullptr && ring != nullptr) {
    TRACELISTNODE_t* head = openPieces->release();
    TRACELISTNODE_t* last = BsListPrev(head);
    BsListRemove(last, &head);
    openPieces->reset(head);
    RingFree(&ring->trace);
    ring->trace = last->trace;
    last->trace = nullptr;
    (void)TraceListFree(&last);
    ring = BsListNext(ring);
    if (ring == level) break;
  }
}

// All ring levels in one list, level after level; closed rings clockwise.
[[nodiscard]] int32_t FlattenLevels(TRACENEST_t* level) {
  TRACENEST_t* node = level;
  do {
    TRACENEST_t* children = node->children;
    node->children = nullptr;
    if (children != nullptr) {
      if (children->trace == nullptr) {
        (void)TraceNestListFree(&children);
      } else {
        TRACENEST_t* head = level;
        BsListConcat(children, &head);
      }
    }
    node = BsListNext(node);
  } while (node != level);
  return TraceListForEach(level, [](TRACENEST_t* ring) -> int32_t {
    if (ring->trace == nullptr || TraceIsClosedXY(ring->trace) == 0) return 0;
    ERR_PASS(MakeClockwise(ring->trace));
    return 0;
  });
}

// Clips and links the rings of every chain into *result.
[[nodiscard]] int32_t LinkChains(int32_t cutMethod, double tol, ARRAY_t* crossings, TRACENEST_t* node,
                                 TRACENEST_t* chains, GroupsPtr* result) {
  return TraceListForEach(chains, [&](TRACENEST_t* chain) -> int32_t {
    TRACEGROUP_t* group = chain->passGroups;
    if (group == nullptr) return 0;
    TRACELISTNODE_t* rings = group->traces;
    group->traces = nullptr;
    PTRARRAY_t* links = nullptr;
    PTRARRAY_t* passes = nullptr;
    int32_t status = TraceFacingClipRings(node, crossings, &rings, &links, &passes);
    if (status < 0) {
      group->traces = rings;  // what the clip did not take stays with the chain
      ERR_PASS(status);
    }
    TRACEGROUP_t* groups = result->release();
    if (cutMethod == 1) {
      status = TraceGraphLinkPasses(1, tol, passes, links, &groups);
    } else if (cutMethod == 2) {
      status = TraceGraphLinkPassesZigzag(tol, passes, links, &groups);
    } else {
      status = TraceGraphLinkPasses(0, tol, passes, links, &groups);
    }
    result->reset(groups);
    TraceGraphFreeListArray(&passes);
    TraceGraphFreeListArray(&links);
    ERR_PASS(status);
    return 0;
  });
}

// ---- Paths joined along the open side ----

// A segment of the boundary: its start node, whether it is a wall (an end
// flagged TRACEVTX_SIDE1, as TahSplitTraceByFlags takes it) and where it
// lies along the boundary.
struct BoundarySegment {
  const RINGNODE_t* start;
  bool wall;
  double from;
  double length;
};

struct BoundarySegments {
  std::vector<BoundarySegment> segments;
  double total = 0.0;
};

[[nodiscard]] int32_t BoundarySegmentsOf(const TRACE_t* boundary, BoundarySegments* out) {
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t seg{};
  while (TraceNextSegment(boundary, &cursor, &seg) != 0) {
    double length = 0.0;
    ERR_PASS(TraceSegLength(&seg, &length));
    const TRACEVERTEX_t* last = TraceSegLastVertex(&seg);
    const bool wall =
        ((TraceNodeVertex(seg.startNode)->flags | (last != nullptr ? last->flags : 0)) & TRACEVTX_SIDE1) != 0;
    try {
      out->segments.push_back({seg.startNode, wall, out->total, length});
    } catch (const std::bad_alloc&) {
      ERR_RETURN(ERR_OUT_OF_MEMORY);
    }
    out->total += length;
  }
  return 0;
}

// A place on the boundary: segment index and parameter, a parameter at the
// segment's end moved to the start of the next.
struct BoundaryPlace {
  size_t index;
  double t;
};

// A point farther than kNearLength from the boundary has no place: a link
// from there would leave a gap the pass-list writer lifts across.
bool PlaceOnBoundary(const POINT3_t& point, const TRACE_t* boundary, const BoundarySegments& table,
                     BoundaryPlace* place) {
  POINT3_t nearest{};
  double distance = 1e10, t = 0.0;
  RINGNODE_t* node = nullptr;
  TraceClosestPointXY(&point, boundary, &nearest, &distance, &t, nullptr, nullptr, &node, nullptr);
  if (node == nullptr || distance > kNearLength) return false;
  const auto found = std::find_if(table.segments.begin(), table.segments.end(),
                                  [&](const BoundarySegment& segment) { return segment.start == node; });
  if (found == table.segments.end()) return false;
  *place = {static_cast<size_t>(found - table.segments.begin()), t};
  if (t >= 1.0 - kParamEnd) *place = {(place->index + 1) % table.segments.size(), 0.0};
  return true;
}

// Length of the boundary's way forward from a to b, or -1 when it runs
// along a wall.
double OpenWayForward(const BoundarySegments& table, const BoundaryPlace& a, const BoundaryPlace& b) {
  const size_t count = table.segments.size();
  const auto along = [&](const BoundaryPlace& place) {
    const BoundarySegment& segment = table.segments[place.index];
    return segment.from + place.t * segment.length;
  };
  double length = along(b) - along(a);
  if (a.index == b.index && a.t <= b.t) return table.segments[a.index].wall && b.t > a.t ? -1.0 : length;
  if (length < 0.0) length += table.total;
  // a's segment from a on, the whole ones between, b's up to b.
  if (table.segments[a.index].wall) return -1.0;
  for (size_t index = (a.index + 1) % count; index != b.index; index = (index + 1) % count) {
    if (table.segments[index].wall) return -1.0;
  }
  return b.t > 0.0 && table.segments[b.index].wall ? -1.0 : length;
}

// The boundary piece from a to b (forward or backward), for the zigzag's
// links: the boundary restarted at a, cut at b. *piece stays null when the
// cut does not give two pieces.
[[nodiscard]] int32_t OpenWayPiece(const POINT3_t& a, const POINT3_t& b, bool forward, const TRACE_t* boundary,
                                   TracePtr* piece) {
  TracePtr copy;
  ERR_PASS(TraceCopy(boundary, OwnedOut(copy)));
  ERR_PASS(TraceSetStartNearPoint(0, &a, copy.get()));
  POINT3_t start{}, cut{};
  (void)StartOf(copy.get(), &start);
  double distance = 1e10, t = 0.0;
  RINGNODE_t* node = nullptr;
  TraceClosestPointXY(&b, copy.get(), &cut, &distance, &t, nullptr, nullptr, &node, nullptr);
  ARRAY_t* points = nullptr;
  ERR_PASS(ArrayCreate(sizeof(POINT3_t), 1, 1, &points));
  ArrayPtr held(points);
  ERR_PASS(ArrayAppend(&cut, points));
  TraceListPtr pieces;
  const int32_t status = TraceSplitAtPoints(0, points, copy.get(), OwnedOut(pieces));
  if (status == ERR_FAILED || TraceListCount(pieces.get()) != 2) return 0;
  ERR_PASS(status);
  POINT3_t firstStart{};
  (void)StartOf(pieces->trace, &firstStart);
  const bool firstForward = DistanceXY(firstStart, start) <= DistanceXY(firstStart, cut);
  TRACELISTNODE_t* chosen = firstForward == forward ? pieces.get() : BsListNext(pieces.get());
  piece->reset(chosen->trace);
  chosen->trace = nullptr;
  if (!forward) RingReverse(piece->get());
  (*piece)->attribute = 0;
  return 0;
}

// The way on from a zigzag path's end: the first pending path (in their
// order) starting on the boundary with open segments only between them, the
// shorter way when both are open. next null when none.
struct OpenWay {
  TRACEGROUP_t* next = nullptr;
  POINT3_t start{};
  double length = 0.0;
  bool forward = true;
};

OpenWay NextAlongOpenSide(const TRACE_t* boundary, const BoundarySegments& table, const POINT3_t& end,
                          TRACEGROUP_t* pending) {
  OpenWay way;
  BoundaryPlace from{};
  if (!PlaceOnBoundary(end, boundary, table, &from)) return way;
  (void)TraceListForEach(pending, [&](TRACEGROUP_t* group) {
    POINT3_t start{};
    BoundaryPlace to{};
    if (way.next != nullptr || TraceGroupGetEnd(0, group, &start, nullptr) < 0 ||
        !PlaceOnBoundary(start, boundary, table, &to)) {
      return;
    }
    for (const bool forward : {true, false}) {
      const double length = forward ? OpenWayForward(table, from, to) : OpenWayForward(table, to, from);
      if (length >= 0.0 && (way.next == nullptr || length < way.length)) way = {group, start, length, forward};
    }
  });
  return way;
}

// Zigzag paths joined where one ends and a later one starts on the boundary
// with only open segments between them: the boundary piece between them
// (103) links them as it links the passes of one path, so paths cut apart
// by an island or split from one ring do not lift. From each path's end the
// first such start in their order goes on: the rings stay in the order they
// grow in. (One-way paths hold passes only and lift between any two.)
[[nodiscard]] int32_t JoinZigzagAlongOpenSides(const TRACE_t* boundary, GroupsPtr* groups) {
  if (*groups == nullptr || BsListNext(groups->get()) == groups->get()) return 0;
  BoundarySegments table;
  ERR_PASS(BoundarySegmentsOf(boundary, &table));
  if (table.segments.empty()) return 0;
  GroupsPtr pending(groups->release());
  while (pending != nullptr) {
    TRACEGROUP_t* head = pending.release();
    TRACEGROUP_t* current = nullptr;
    BsListPopFirst(&head, &current);
    pending.reset(head);
    TRACEGROUP_t* joined = groups->release();
    BsListAppend(current, &joined);
    groups->reset(joined);
    POINT3_t end{};
    while (pending != nullptr && TraceGroupGetEnd(1, current, &end, nullptr) == 0) {
      OpenWay way = NextAlongOpenSide(boundary, table, end, pending.get());
      if (way.next == nullptr) break;
      if (way.length > kNearLength) {
        TracePtr piece;
        ERR_PASS(OpenWayPiece(end, way.start, way.forward, boundary, &piece));
        if (piece == nullptr) break;
        ERR_PASS(AppendTagged(TRACEGRAPH_TAG_LINK, &piece, &current->traces));
      }
      head = pending.release();
      BsListRemove(way.next, &head);
      pending.reset(head);
      BsListConcat(way.next->traces, &current->traces);
      way.next->traces = nullptr;
      (void)TraceGroupListFree(&way.next);
    }
  }
  return 0;
}

}  // namespace

int32_t TraceFacingPasses(void* reserved, int32_t linkRings, int32_t direction, int32_t markUncut, double toolRadius,
                          int32_t cutMethod, double step, double tol, const double* maxSimplify,
                          const double* roundRadius, TRACENEST_t* node, TRACENEST_t* islands, void* reserved2) {
  (void)reserved;
  (void)reserved2;
  if (node == nullptr || node->trace == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (!(step >= kMinStep)) ERR_RETURN(ERR_BAD_ARGUMENT);
  TraceListPtr pieces;
  int32_t whole = 0;
  ERR_PASS(TahSplitTraceByFlags(node->trace, OwnedOut(pieces), &whole));
  (void)TraceListSetMotionCode(node->trace->attribute, pieces.get());
  const bool noPieces = pieces == nullptr;
  if ((noPieces && islands == nullptr) || whole != 0) {
    const int32_t swapped = noPieces && islands == nullptr ? 1 : 0;
    ERR_PASS(PocketRegion(swapped, direction, markUncut, toolRadius, cutMethod, step, tol, roundRadius, node, islands));
    return 0;
  }
  ARRAY_t* crossingArray = nullptr;
  ERR_PASS(ArrayCreate(sizeof(TRACECROSS_t), kCrossingsCapacity, kCrossingsCapacity, &crossingArray));
  ArrayPtr crossings(crossingArray);
  if (!noPieces) {
    int32_t orientation = 0;
    ERR_PASS(Orientation(node->trace, &orientation));
    if (orientation == -1) (void)TraceListReverse(pieces.get());
  }
  TraceListPtr openPieces;
  NestPtr level;
  ERR_PASS(LevelZero(tol, roundRadius, crossings.get(), islands, &pieces, &openPieces, &level));
  // The uncut marks and their visits stay on the step-by-step rings.
  ERR_PASS(RingLevels(markUncut == 0, step, tol, maxSimplify, roundRadius, crossings.get(), node, level.get()));
  RestoreOpenPieces(&openPieces, level.get());
  ERR_PASS(FlattenLevels(level.get()));
  TRACENEST_t* nest = level.release();
  int32_t status = TraceNestBuildWithOpen(&nest);
  level.reset(nest);
  ERR_PASS(status);
  if (markUncut != 0) ERR_PASS(TraceUncutMarkTree(direction, toolRadius, maxSimplify, level.get()));
  ERR_PASS(TraceFacingLiftBranches(OwnedOut(level)));
  NestPtr chains;
  NestPtr inside;
  {
    TRACENEST_t* rings = level.release();
    TRACENEST_t* chainList = nullptr;
    TRACENEST_t* insideList = nullptr;
    status = TraceFacingSplitChains(node, &rings, &chainList, &insideList);
    level.reset(rings);
    // The chains nearest the walls were lifted out last; they are cut first.
    BsListReverse(&chainList);
    chains.reset(chainList);
    inside.reset(insideList);
    ERR_PASS(status);
  }
  GroupsPtr result;
  ERR_PASS(LinkChains(cutMethod, tol, crossings.get(), node, chains.get(), &result));
  if (inside != nullptr) {
    TRACENEST_t* insideList = inside.release();
    status = TraceNestBuildWithOpen(&insideList);
    inside.reset(insideList);
    ERR_PASS(status);
  }
  if (markUncut != 0) {
    ERR_PASS(TraceUncutVisitPassSets(toolRadius, step, inside.get()));
    ERR_PASS(TraceUncutVisitFacingPasses(toolRadius, step, result.get()));
  }
  ERR_PASS(TraceFacingLinkInsideRings(linkRings, cutMethod, step, node, result.get(), inside.get()));
  if (cutMethod == 2) ERR_PASS(JoinZigzagAlongOpenSides(node->trace, &result));
  ERR_PASS(TraceListForEach(inside.get(), [&](TRACENEST_t* ring) {
    TRACEGROUP_t* groups = result.release();
    BsListConcat(ring->passGroups, &groups);
    ring->passGroups = nullptr;
    result.reset(groups);
  }));
  if (result != nullptr) {
    TRACEGROUP_t* groups = result.release();
    status = TraceGroupListMergeTouching(&groups);
    result.reset(groups);
    ERR_PASS(status);
  }
  (void)TraceGroupListFree(&node->passGroups);
  node->passGroups = result.release();
  if (roundRadius != nullptr) ERR_PASS(TraceRoundCorners(nullptr, 0, tol, step, *roundRadius, node));
  return 0;
}

// ---- Inside rings ----------------------------------------------------------------------

int32_t TraceFacingStartRingsNearPasses(double step, TRACEGROUP_t* groups, TRACENEST_t* rings) {
  const double reach = LinkReach(step);
  return TraceListForEach(rings, [&](TRACENEST_t* ring) -> int32_t {
    if (ring->trace == nullptr || groups == nullptr) return 0;
    double best = reach;
    TRACEPOS_t position{};
    bool found = false;
    BOX_t box{};
    BoxInitEmpty(&box);
    TraceGetBox(ring->trace, &box);
    TRACEGROUP_t* group = BsListPrev(groups);
    for (;;) {
      if (group->traces != nullptr) {
        TRACELISTNODE_t* pass = BsListPrev(group->traces);
        for (;;) {
          POINT3_t ends[2]{};
          const bool haveEnds = StartOf(pass->trace, &ends[0]) && EndOf(pass->trace, &ends[1]);
          for (int32_t k = 0; haveEnds && k < 2; ++k) {
            if (SurelyFartherFromBox(ends[k], box, best)) continue;
            POINT3_t nearest{};
            double distance = 1e10, t = 0.0;
            RINGNODE_t* node = nullptr;
            TraceClosestPointXY(&ends[k], ring->trace, &nearest, &distance, &t, nullptr, nullptr, &node, nullptr);
            if (node != nullptr && distance < reach && distance < best) {
              best = distance;
              position = TRACEPOS_t{ring->trace, node, nearest.x, nearest.y, ends[k].z, t};
              found = true;
            }
          }
          if (found || pass == group->traces) break;
          pass = BsListPrev(pass);
        }
      }
      if (found || group == groups) break;
      group = BsListPrev(group);
    }
    if (found) ERR_PASS(TraceSetStartAt(&position, ring->trace));
    return 0;
  });
}

int32_t TraceFacingLinkPassesToRings(int32_t linkRings, double step, TRACENEST_t* region, TRACEGROUP_t* groups,
                                     TRACENEST_t* rings) {
  if (linkRings == 0 || region == nullptr || rings == nullptr) return 0;
  const double reach = LinkReach(step);
  return TraceListForEach(rings, [&](TRACENEST_t* ring) -> int32_t {
    TRACEGROUP_t* first = ring->passGroups;
    if (first == nullptr || first->traces == nullptr || first->traces->trace == nullptr) return 0;
    if (first->traces->tag == CLS_MOTION_CUT_TRANSITION) return 0;
    POINT3_t start{};
    if (!StartOf(first->traces->trace, &start)) return 0;
    POINT3_t from{};
    bool found = false;
    if (groups == nullptr) {
      if (region->trace == nullptr) return 0;
      double distance = 1e10, t = 0.0;
      RINGNODE_t* node = nullptr;
      TraceClosestPointXY(&start, region->trace, &from, &distance, &t, nullptr, nullptr, &node, nullptr);
      found = node != nullptr;
    } else {
      TRACEGROUP_t* group = BsListPrev(groups);
      for (;;) {
        if (group->traces != nullptr) {
          TRACELISTNODE_t* pass = BsListPrev(group->traces);
          for (;;) {
            POINT3_t end{};
            if (EndOf(pass->trace, &end)) {
              if (DistanceXY(end, start) < reach) {
                from = end;
                found = true;
              } else {
                POINT3_t nearest{};
                double distance = 1e10, t = 0.0;
                RINGNODE_t* node = nullptr;
                TraceClosestPointXY(&start, pass->trace, &nearest, &distance, &t, nullptr, nullptr, &node, nullptr);
                if (node != nullptr && distance < reach) {
                  from = nearest;
                  found = true;
                }
              }
            }
            if (found || pass == group->traces) break;
            pass = BsListPrev(pass);
          }
        }
        if (found || group == groups) break;
        group = BsListPrev(group);
      }
    }
    if (!found) return 0;
    from.z = start.z;
    TRACELISTNODE_t* link = nullptr;
    ERR_PASS(TraceListNodeCreateLine(&from, &start, &link, nullptr));
    link->tag = CLS_MOTION_CUT_TRANSITION;
    BsListPrepend(link, &first->traces);
    return 0;
  });
}

int32_t TraceFacingLinkPassSets(int32_t linkRings, double step, TRACENEST_t* list) {
  return TraceListForEach(list, [&](TRACENEST_t* node) -> int32_t {
    POINT3_t current{};
    int32_t state = 1;
    ERR_PASS(TracePocketingLinkPassSet(linkRings, 0, node, nullptr, step, &current, &state, &node->passGroups));
    return 0;
  });
}

int32_t TraceFacingAlignChildStarts(TRACENEST_t* list) {
  return TraceListForEach(list, [](TRACENEST_t* node) -> int32_t {
    ERR_PASS(TahNestAlignChildStarts(nullptr, node));
    return 0;
  });
}

int32_t TraceFacingLinkInsideRings(int32_t linkRings, int32_t cutMethod, double step, TRACENEST_t* region,
                                   TRACEGROUP_t* groups, TRACENEST_t* rings) {
  if (groups == nullptr && rings == nullptr) return 0;
  TahNestReverseTraces(cutMethod, 0, rings);
  if (groups != nullptr) ERR_PASS(TraceFacingStartRingsNearPasses(step, groups, rings));
  ERR_PASS(TraceFacingAlignChildStarts(rings));
  ERR_PASS(TraceFacingLinkPassSets(linkRings, step, rings));
  ERR_PASS(TraceFacingLinkPassesToRings(linkRings, step, region, groups, rings));
  return 0;
}

// ---- Nest helpers ----------------------------------------------------------------------

namespace {

// Moves the node's ring into a new CUT node at the end of the last group of
// owner's passGroups.
[[nodiscard]] int32_t MoveRingToPath(TRACENEST_t* ring, TRACENEST_t* owner) {
  TRACELISTNODE_t* item = nullptr;
  ERR_PASS(TraceListNodeCreate(ring->trace, &item));
  item->tag = CLS_MOTION_CUT;
  const int32_t status = TraceGroupListAppend(&item, &owner->passGroups);
  if (status < 0) {
    item->trace = nullptr;
    (void)TraceListFree(&item);
    ERR_PASS(status);
  }
  ring->trace = nullptr;
  return 0;
}

[[nodiscard]] int32_t AppendLinkToPath(const POINT3_t& from, const POINT3_t& to, TRACEGROUP_t** groups) {
  TRACELISTNODE_t* link = nullptr;
  ERR_PASS(TraceListNodeCreateLine(&from, &to, &link, nullptr));
  link->tag = CLS_MOTION_CUT_TRANSITION;
  const int32_t status = TraceGroupListAppend(&link, groups);
  if (link != nullptr) (void)TraceListFree(&link);
  ERR_PASS(status);
  return 0;
}

}  // namespace

int32_t TraceFacingLinkNestedRings(double step, TRACENEST_t** list) {
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (*list == nullptr) return 0;
  const double reach = LinkReach(step);
  TRACENEST_t* top = *list;
  do {
    TRACENEST_t* insertAfter = top;
    TRACENEST_t* current = top;
    if (top->trace != nullptr) {
      TRACE_t* ring = top->trace;
      ERR_PASS(MoveRingToPath(top, top));
      while (current->children != nullptr) {
        POINT3_t ringStart{}, ringEnd{};
        if (!StartOf(ring, &ringStart) || !EndOf(ring, &ringEnd)) break;
        TRACENEST_t* chosen = nullptr;
        double best = 0.0;
        ERR_PASS(TraceListForEach(current->children, [&](TRACENEST_t* child) -> int32_t {
          if (child->trace == nullptr) return 0;
          ERR_PASS(TraceSetStartNearTrace(1, ring, child->trace));
          POINT3_t childStart{};
          if (!StartOf(child->trace, &childStart)) return 0;
          const double distance = DistanceXY(childStart, ringEnd);
          if (chosen == nullptr || distance < best) {
            chosen = child;
            best = distance;
          }
          return 0;
        }));
        if (chosen == nullptr) break;
        POINT3_t chosenStart{};
        (void)StartOf(chosen->trace, &chosenStart);
        ERR_PASS(AppendLinkToPath(ringEnd, chosenStart, &top->passGroups));
        TRACENEST_t* others = current->children;
        BsListRemove(chosen, &others);
        current->children = nullptr;
        while (others != nullptr) {
          TRACENEST_t* other = nullptr;
          BsListPopFirst(&others, &other);
          if (other->trace != nullptr) {
            POINT3_t nearest{};
            ERR_PASS(TraceSetStartClosestTo(ring, &nearest, other->trace));
            POINT3_t otherStart{};
            if (StartOf(other->trace, &otherStart) && DistanceXY(nearest, otherStart) < reach) {
              nearest.z = otherStart.z;
              ERR_PASS(AppendLinkToPath(nearest, otherStart, &other->passGroups));
            }
          }
          BsListInsertAfter(other, &insertAfter);
          insertAfter = other;
        }
        ring = chosen->trace;
        ERR_PASS(MoveRingToPath(chosen, top));
        current->children = chosen;
        current = chosen;
      }
    }
    top = BsListNext(top);
  } while (top != *list);
  return 0;
}

int32_t TraceFacingNestInsert(TRACENEST_t** node, TRACENEST_t** forest) {
  if (node == nullptr || *node == nullptr || forest == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  TRACENEST_t* inserted = *node;
  if (*forest == nullptr) {
    *forest = inserted;
    *node = nullptr;
    return 0;
  }
  TRACENEST_t* container = nullptr;
  ERR_PASS(TraceListForEach(*forest, [&](TRACENEST_t* root) -> int32_t {
    if (container != nullptr) return 0;
    int32_t inside = 0;
    ERR_PASS(TraceNestTraceInTrace(inserted->trace, root->trace, &inside));
    if (inside == 1) container = root;
    return 0;
  }));
  if (container != nullptr) {
    ERR_PASS(TraceFacingNestInsert(node, &container->children));
    return 0;
  }
  std::vector<int32_t> verdicts;
  ERR_PASS(TraceListForEach(*forest, [&](TRACENEST_t* root) -> int32_t {
    int32_t inside = 0;
    ERR_PASS(TraceNestTraceInTrace(root->trace, inserted->trace, &inside));
    verdicts.push_back(inside);
    return 0;
  }));
  TRACENEST_t* kept = nullptr;
  for (int32_t verdict : verdicts) {
    TRACENEST_t* root = nullptr;
    BsListPopFirst(forest, &root);
    if (verdict == 1) {
      BsListAppend(root, &inserted->children);
    } else if (verdict == 0) {
      BsListAppend(root, &kept);
    } else {
      FreeNestNode(root);
    }
  }
  BsListConcat(kept, &inserted);
  *forest = inserted;
  *node = nullptr;
  return 0;
}

int32_t TraceFacingNestBuild(TRACENEST_t* list, TRACENEST_t** forest) {
  if (forest == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  TRACENEST_t* pending = list;
  while (pending != nullptr) {
    TRACENEST_t* later = nullptr;
    while (pending != nullptr) {
      TRACENEST_t* node = nullptr;
      BsListPopFirst(&pending, &node);
      BsListConcat(node->children, &later);
      node->children = nullptr;
      const int32_t status = TraceFacingNestInsert(&node, forest);
      if (status < 0) {
        BsListAppend(node, &pending);
        BsListConcat(later, &pending);
        ERR_PASS(status);
      }
    }
    pending = later;
  }
  return 0;
}

int32_t TraceFacingNestChain(TRACENEST_t** list) {
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACENEST_t* rebuilt = nullptr;
  while (*list != nullptr) {
    TRACENEST_t* node = nullptr;
    BsListPopFirst(list, &node);
    TRACENEST_t* last = rebuilt == nullptr ? nullptr : BsListPrev(rebuilt);
    int32_t inside = 0;
    if (last != nullptr) {
      const int32_t status = TraceNestTraceInTrace(node->trace, last->trace, &inside);
      if (status < 0) {
        BsListPrepend(node, list);
        BsListConcat(*list, &rebuilt);
        *list = rebuilt;
        ERR_PASS(status);
      }
    }
    if (inside == 1) {
      BsListAppend(node, &last->children);
    } else {
      BsListAppend(node, &rebuilt);
    }
  }
  *list = rebuilt;
  return 0;
}

// ---- Entries ---------------------------------------------------------------------------

namespace {

// 1 when the point lies on the segment of trace nearest to it (within 1e-6)
// and *open tells whether an end of that segment is an open side.
bool OnTrace(const POINT3_t& point, const TRACE_t* trace, bool* open) {
  if (trace == nullptr) return false;
  POINT3_t nearest{};
  double distance = 1e10, t = 0.0;
  RINGNODE_t* node = nullptr;
  TraceClosestPointXY(&point, trace, &nearest, &distance, &t, nullptr, nullptr, &node, nullptr);
  if (node == nullptr || distance > kNearLength) return false;
  const int32_t openMask = TRACEVTX_SIDE2 | TRACEVTX_SPLIT;
  *open = (TraceNodeVertex(node)->flags & openMask) != 0;
  TRACESEG_t seg{};
  RINGNODE_t* cursor = node;
  if (TraceNextSegment(trace, &cursor, &seg) != 0) {
    const TRACEVERTEX_t* last = TraceSegLastVertex(&seg);
    if (last != nullptr && (last->flags & openMask) != 0) *open = true;
  }
  return true;
}

// 1 when a path starting at point needs an entry: it starts on no boundary
// or island, or on a segment without an open end.
bool NeedsEntry(const POINT3_t& point, const TRACENEST_t* node) {
  bool open = false;
  if (OnTrace(point, node->trace, &open)) return !open;
  const TRACENEST_t* island = node->children;
  if (island != nullptr) {
    do {
      if (OnTrace(point, island->trace, &open)) return !open;
      island = BsListNext(island);
    } while (island != node->children);
  }
  return true;
}

}  // namespace

int32_t TraceFacingAddRamps(double tol, int32_t helixDirection, double clipZ, double loopOffset, int32_t type,
                            double leg, double angle, double rampDepth, double helixRadius, TRACENEST_t* node) {
  if (node == nullptr || !(std::sin(angle) > kMinSine)) return 0;
  const double rampLength = rampDepth / std::sin(angle);
  int32_t counted = 0;
  POINT3_t stored{};
  return TraceListForEach(node->passGroups, [&](TRACEGROUP_t* group) -> int32_t {
    TRACELISTNODE_t* firstNode = group->traces;
    if (firstNode == nullptr || firstNode->tag == CLS_MOTION_CUT_TRANSITION || firstNode->trace == nullptr) return 0;
    TRACE_t* pass = firstNode->trace;
    double length = 0.0;
    if (TraceLength(pass, &length) < 0 || length < kNearLength) return 0;
    POINT3_t start{}, end{};
    if (!StartOf(pass, &start) || !EndOf(pass, &end)) return 0;
    ++counted;
    if (counted > 1 && DistanceXY(start, stored) <= kNearLength) return 0;
    stored = end;
    if (!NeedsEntry(start, node)) return 0;
    TRACE_t* built = nullptr;
    int32_t code = 0;
    if (type == TAHENTRY_ZIGZAG) {
      ERR_PASS(TahZigzagEntry(node, clipZ, pass, rampDepth, leg, angle, &built));
      code = TAH_CODE_LINEARRAMP_ENGAGE;
    } else if (type == TAHENTRY_HELIX) {
      ERR_PASS(TahHelixEntry(tol, helixDirection, node, clipZ, pass, rampDepth, angle, helixRadius, &built));
      code = TAH_CODE_HELIXRAMP_ENGAGE;
    }
    TracePtr entry(built);
    if (entry == nullptr && angle > kMinSine) {
      ERR_PASS(TahRampEntryAlongPass(tol, 1, node, clipZ, loopOffset, pass, rampLength, angle, OwnedOut(entry)));
      code = TAH_CODE_PATHRAMP_ENGAGE;
    }
    if (entry == nullptr) return 0;
    TRACELISTNODE_t* item = nullptr;
    ERR_PASS(TraceListNodeCreate(entry.get(), &item));
    (void)entry.release();
    item->tag = code;
    BsListPrepend(item, &group->traces);
    return 0;
  });
}

int32_t TraceFacingAddRampsTree(double tol, int32_t helixDirection, double clipZ, double loopOffset, int32_t type,
                                double leg, double angle, double rampDepth, double helixRadius, TRACENEST_t* nodes) {
  return TraceListForEach(nodes, [&](TRACENEST_t* node) -> int32_t {
    ERR_PASS(
        TraceFacingAddRamps(tol, helixDirection, clipZ, loopOffset, type, leg, angle, rampDepth, helixRadius, node));
    return TraceListForEach(node->children, [&](TRACENEST_t* island) -> int32_t {
      ERR_PASS(TraceFacingAddRampsTree(tol, helixDirection, clipZ, loopOffset, type, leg, angle, rampDepth, helixRadius,
                                       island->children));
      return 0;
    });
  });
}

// ---- Region start -----------------------------------------------------------------------

int32_t TraceFacingStartBoundaryNear(TRACELISTNODE_t* list, double reach, TRACE_t* boundary, POINT3_t* point,
                                     char* near) {
  if (boundary == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (point == nullptr || near == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (list == nullptr || TraceIsClosed(boundary) == 0) return 0;
  *near = 0;
  double best = 1e300;
  POINT3_t remembered{};
  bool found = false;
  (void)TraceListForEach(list, [&](TRACELISTNODE_t* item) {
    POINT3_t start{};
    if (item->trace == nullptr || TraceGetEnds(0, item->trace, &start, nullptr) < 0) return;
    int32_t where = 0;
    if (TracePointInside(&start, boundary, &where) < 0) return;
    POINT3_t nearest{};
    double distance = 1e10, t = 0.0;
    RINGNODE_t* node = nullptr;
    TraceClosestPoint(&start, boundary, &nearest, &distance, &t, nullptr, nullptr, &node, nullptr);
    if (node == nullptr || (where == 0 && distance > reach)) return;
    if (distance < best) {
      best = distance;
      remembered = nearest;
      *point = start;
      *near = distance < reach + 1e-14 ? 1 : 0;
      found = true;
    }
  });
  if (!found) ERR_RETURN(ERR_FAILED);
  ERR_PASS(TraceSetStartNearPoint(0, &remembered, boundary));
  return 0;
}

namespace {

// Unit XY-free direction from a to b (zero for coincident points).
POINT3_t Direction(const POINT3_t& a, const POINT3_t& b) {
  const POINT3_t d = MathSub(b, a);
  const double length = MathLength(d);
  return length > 0.0 ? MathScale(d, 1.0 / length) : POINT3_t{};
}

bool SecondPoint(const TRACE_t* trace, POINT3_t* point) {
  if (trace == nullptr || RingCount(trace) < 2) return false;
  *point = TraceVertexPoint(TraceNodeVertex(BsListNext(trace->first)));
  return true;
}

// The boundary cut at F (a point on it) into two pieces both running from
// its start B to F: [0] and [1] in the order of the cut.
[[nodiscard]] int32_t PiecesFromStart(double tol, const POINT3_t& cut, const TRACE_t* boundary, TraceListPtr* out) {
  ARRAY_t* points = nullptr;
  ERR_PASS(ArrayCreate(sizeof(POINT3_t), 1, 1, &points));
  ArrayPtr held(points);
  ERR_PASS(ArrayAppend(&cut, points));
  TraceListPtr pieces;
  ERR_PASS(TraceSplitAtPoints(0, points, boundary, OwnedOut(pieces)));
  if (TraceListCount(pieces.get()) != 2) ERR_RETURN(ERR_FAILED);
  POINT3_t start{};
  (void)StartOf(boundary, &start);
  (void)TraceListForEach(pieces.get(), [&](TRACELISTNODE_t* piece) {
    POINT3_t pieceStart{};
    if (StartOf(piece->trace, &pieceStart) && MathPointsEqualTol(&pieceStart, &start, tol) == 0) {
      RingReverse(piece->trace);
    }
  });
  *out = std::move(pieces);
  return 0;
}

}  // namespace

int32_t TraceFacingJoinBoundaryToStart(int32_t cutMethod, double tol, const POINT3_t* point, char near,
                                       TRACENEST_t* node) {
  if (node == nullptr || node->trace == nullptr || node->passGroups == nullptr || node->passGroups->traces == nullptr ||
      node->passGroups->traces->trace == nullptr) {
    return 0;
  }
  if (near == 0 && point == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACELISTNODE_t* firstNode = node->passGroups->traces;
  TRACE_t* boundary = node->trace;
  POINT3_t start{}, first{};
  if (!StartOf(boundary, &start) || !StartOf(firstNode->trace, &first)) return 0;
  const int32_t motionCode = firstNode->trace->attribute;
  TracePtr path(firstNode->trace);
  firstNode->trace = nullptr;
  // Whatever happens below, the node gets a path back.
  struct GiveBack {
    TracePtr* path;
    TRACELISTNODE_t* node;
    ~GiveBack() { node->trace = path->release(); }
  } giveBack{&path, firstNode};
  if (MathPointsEqualTol(&start, &first, tol) == 0) {
    // The first pass may start off the boundary (an inside ring's start) or
    // beside it within rounding: cut at the boundary's point nearest to it.
    POINT3_t nearest{};
    double distance = 1e10, t = 0.0;
    RINGNODE_t* segNode = nullptr;
    TraceClosestPoint(&first, boundary, &nearest, &distance, &t, nullptr, nullptr, &segNode, nullptr);
    if (segNode == nullptr || distance > tol) return 0;
    int32_t orientation = 0;
    ERR_PASS(Orientation(boundary, &orientation));
    if (orientation == 0) ERR_RETURN(ERR_FAILED);
    TraceListPtr pieces;
    ERR_PASS(PiecesFromStart(tol, nearest, boundary, &pieces));
    TRACELISTNODE_t* firstPiece = pieces.get();
    TRACELISTNODE_t* secondPiece = BsListNext(firstPiece);
    POINT3_t boundarySecond{}, p1{}, p2{};
    (void)SecondPoint(boundary, &boundarySecond);
    (void)SecondPoint(firstPiece->trace, &p1);
    (void)SecondPoint(secondPiece->trace, &p2);
    POINT3_t a = Direction(start, boundarySecond);
    POINT3_t d1 = Direction(start, p1);
    POINT3_t d2 = Direction(start, p2);
    const bool firstClockwise = (MathVectorsSameDirectionTol(&d1, &a, tol) != 0 && orientation == -1) ||
                                (MathVectorsSameDirectionTol(&d2, &a, tol) != 0 && orientation == 1);
    TRACELISTNODE_t* clockwise = firstClockwise ? firstPiece : secondPiece;
    TRACELISTNODE_t* counter = firstClockwise ? secondPiece : firstPiece;
    TRACELISTNODE_t* chosen = counter;
    if (cutMethod == 0) {
      chosen = clockwise;
    } else if (cutMethod == 2) {
      double clockwiseLength = 0.0, counterLength = 0.0;
      ERR_PASS(TraceLength(clockwise->trace, &clockwiseLength));
      ERR_PASS(TraceLength(counter->trace, &counterLength));
      if (clockwiseLength < counterLength) chosen = clockwise;
    }
    TracePtr joined(chosen->trace);
    chosen->trace = nullptr;
    TRACE_t* target = joined.get();
    TRACE_t* source = path.release();
    const int32_t status = TraceJoin(&target, &source, tol);
    path.reset(source);
    if (status < 0) ERR_PASS(status);
    path = std::move(joined);
  }
  if (near == 0) {
    TracePtr line;
    ERR_PASS(TraceCreateLine(point, &start, OwnedOut(line)));
    TRACE_t* target = line.get();
    TRACE_t* source = path.release();
    const int32_t status = TraceJoin(&target, &source, tol);
    path.reset(source);
    if (status < 0) ERR_PASS(status);
    path = std::move(line);
  }
  path->attribute = motionCode;
  return 0;
}
