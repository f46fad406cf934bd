#include "traceprofile.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>
#include <vector>

#include "alloc.h"
#include "array.h"
#include "box.h"
#include "cv.h"
#include "error.h"
#include "matrix.h"
#include "mopparams.h"
#include "mtool.h"
#include "mtoolquery.h"
#include "ring.h"
#include "tracebuild.h"
#include "traceclean.h"
#include "traceclosest.h"
#include "tracecorners.h"
#include "tracecross.h"
#include "tracecut.h"
#include "tracejoin.h"
#include "tracemeasure.h"
#include "tracenest.h"
#include "traceoffsetcheck.h"
#include "traceoffsetclosed.h"
#include "traceoffsetopen.h"
#include "tracepolyline.h"
#include "tracerestart.h"
#include "traceround.h"
#include "traceseg.h"
#include "tracetransform.h"
#include "traceuncut.h"
#include "vroniinterface.h"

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

// ---- Passes of one level -----------------------------------------------------------------

namespace {

constexpr int32_t kBadStep = -61;
constexpr int32_t kBadTolerance = -33;
// Tolerances below this are no tolerance (the frame's rule).
constexpr double kMinTolerance = 1e-6;
// Passes are simplified to this before they are restarted.
constexpr double kPassSimplify = 1e-6;
// Links reach this many link distances.
constexpr double kLinkReach = 1.5;
// A ray meets a pass at a vertex within this segment parameter.
constexpr double kAtVertex = 1e-6;
// The rounding scratch array.
constexpr int32_t kRoundReserve = 25;
// The tool type measured from its top.
constexpr int32_t kConcaveRadius = 15;
// The corner move builders want a context that they never read.
constexpr int32_t kCornerContext = 1;

using NestPtr = Owned<TRACENEST_t, TraceTreeFree>;

// Moves one node from one held list to the end of another.
void MoveNode(TRACELISTNODE_t* node, TraceListPtr& from, TraceListPtr& to) {
  TRACELISTNODE_t* source = from.release();
  TRACELISTNODE_t* destination = to.release();
  BsListRemove(node, &source);
  BsListAppend(node, &destination);
  from.reset(source);
  to.reset(destination);
}

// Appends a whole list to a held one.
void ConcatInto(TRACELISTNODE_t* list, TraceListPtr& to) {
  TRACELISTNODE_t* destination = to.release();
  BsListConcat(list, &destination);
  to.reset(destination);
}

// The nodes of a sibling list in order.
template <class Node>
std::vector<Node*> Siblings(Node* list) {
  std::vector<Node*> nodes;
  if (list == nullptr) return nodes;
  Node* node = list;
  do {
    nodes.push_back(node);
    node = BsListNext(node);
  } while (node != list);
  return nodes;
}

// Every node of a forest, each before its children (no recursion).
std::vector<TRACENEST_t*> PreOrder(TRACENEST_t* forest) {
  std::vector<TRACENEST_t*> order;
  std::vector<TRACENEST_t*> stack;
  std::vector<TRACENEST_t*> top = Siblings(forest);
  for (auto it = top.rbegin(); it != top.rend(); ++it) stack.push_back(*it);
  while (!stack.empty()) {
    TRACENEST_t* node = stack.back();
    stack.pop_back();
    order.push_back(node);
    std::vector<TRACENEST_t*> children = Siblings(node->children);
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
  }
  return order;
}

// Moves the traces of the list into new pass nodes appended to *nest (the
// list's nodes are freed, the traces owned by the nest); an empty list adds
// none.
int32_t ListIntoNest(TRACELISTNODE_t** list, TRACENEST_t** nest) {
  // Every piece cut away: no node to add.
  if (*list == nullptr) return 0;
  ERR_PASS(TraceNestFromTraceList(*list, nest));
  TraceListForEach(*list, [](TRACELISTNODE_t* node) { node->trace = nullptr; });
  TraceListFree(list);
  return 0;
}

int32_t BoundaryHeight(const TRACE_t* boundary, double z, double* height) {
  POINT3_t start{};
  ERR_PASS(TraceGetEnds(0, boundary, &start, nullptr));
  *height = start.z - z;
  return 0;
}

// The traces of the top nodes of a region's pass nest.
std::vector<TRACE_t*> FirstPasses(TRACENEST_t* region) {
  std::vector<TRACE_t*> passes;
  for (TRACENEST_t* pass : Siblings(region->subTree)) {
    if (pass->trace != nullptr) passes.push_back(pass->trace);
  }
  return passes;
}

// verdict 1 when every vertex of piece keeps distance (less tol) from the
// boundary.
int32_t KeepsClear(double distance, double tol, const TRACE_t* boundary, const TRACE_t* piece, bool* clear) {
  int32_t verdict = 1;
  ERR_PASS(TraceOffsetCheckVertexClearance(distance, tol, boundary, piece, &verdict));
  *clear = verdict == 1;
  return 0;
}

int32_t CleanedCopy(TRACE_t* trace, TracePtr* copy) {
  TRACE_t* made = nullptr;
  const int32_t code = TraceOffsetRemoveSelfIntersections(trace, &made);
  copy->reset(made);
  ERR_PASS(code);
  return 0;
}

// Loops of this many segments or fewer are offset directly, not on a diagram.
constexpr int32_t kDirectMaxSegments = 16;

using ContextPtr = Owned<VRONICONTEXT_t, VroniFreeContext>;
using ClearancePtr = Owned<TRACECLEARANCE_t, TraceOffsetClearanceFree>;

// A region's boundary as TraceOffsetTrace prepares it (a copy, reversed for
// the right side) with its diagram; pass is the one first pass read from it.
struct RegionDiagram {
  const TRACENEST_t* region = nullptr;
  const TRACENEST_t* pass = nullptr;
  TracePtr copy;
  ContextPtr context;
  int32_t side = 0;
  int32_t orientation = 0;
  double distance = 0.0;
  double tol = 0.0;
};

}  // namespace

struct TRACEPROFILEDIAGRAMS_t {
  double reach = 0.0;
  std::vector<RegionDiagram> regions;
};

namespace {

// True when the offsets of the loop would take the diagram's way
// (TraceOffsetTrace).
bool TakesDiagram(const TRACE_t* trace) {
  double area = 0.0;
  return TraceIsClosedXY(trace) != 0 && TraceArea(trace, &area) == 0 && area >= TraceOffsetMinArea() &&
         TraceSegmentCount(trace) > kDirectMaxSegments;
}

// The frame margin of a diagram whose offsets reach farthest on the left of
// the prepared copy; 0 where an outward pass would reach past the loop's
// size (such a frame would dwarf the loop). Inside a counter-clockwise copy
// every offset stays within the loop whatever the pass count.
double DiagramMargin(const TRACE_t* copy, int32_t orientation, double farthest) {
  BOX_t box{};
  TraceGetBox(copy, &box);
  const double size = std::max(box.maxX - box.minX, box.maxY - box.minY);
  if (orientation == 1) return 2.0 * std::min(farthest, size);
  return farthest <= size ? 2.0 * farthest : 0.0;
}

// True for a clockwise loop of lines turning right at every vertex: the
// diagram's offsets grow such loops outward without a diagram.
bool ClockwiseConvexLines(const TRACE_t* trace) {
  std::vector<POINT3_t> corners;
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t seg{};
  while (TraceNextSegment(trace, &cursor, &seg)) {
    if (seg.kind != TRACESEG_LINE) return false;
    corners.push_back(TraceVertexPoint(seg.vtx0));
  }
  const size_t n = corners.size();
  for (size_t i = 0; i < n; ++i) {
    const POINT3_t& a = corners[i];
    const POINT3_t& b = corners[(i + 1) % n];
    const POINT3_t& c = corners[(i + 2) % n];
    if ((b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x) >= 0.0) return false;
  }
  return n >= 3;
}

// The loops at distance d from the region's boundary, read from its diagram
// and cleaned and filtered as TraceOffsetTrace's own. As there, a failed
// reading leaves the offset its other ways (nothing in *loops) unless
// memory ran out.
int32_t ReadOnDiagram(const RegionDiagram& held, double d, TraceListPtr* loops) {
  TraceListPtr read;
  int32_t code = VroniOffsetClosedTraceOnDiagram(held.context.get(), TRACEOFFSET_LEFT, d, held.tol, held.tol,
                                                 held.copy.get(), OwnedOut(read));
  if (code >= 0) {
    code = TraceOffsetFinishVoronoiLoops(held.orientation, d, held.tol, held.tol, held.copy.get(), OwnedOut(read));
  }
  if (code == ERR_OUT_OF_MEMORY) ERR_PASS(code);
  if (code < 0) return 0;
  if (held.side == TRACEOFFSET_RIGHT && read != nullptr) TraceListReverse(read.get());
  *loops = std::move(read);
  return 0;
}

// The first passes of a region at d read from a new diagram of its boundary,
// which diagrams keeps; nothing in *passes leaves them to TraceOffsetTrace.
int32_t FirstPassesOnDiagram(int32_t side, double d, double tol, const TRACE_t* cleaned, const TRACENEST_t* region,
                             TRACEPROFILEDIAGRAMS_t* diagrams, TraceListPtr* passes) {
  if (!TakesDiagram(cleaned)) return 0;
  RegionDiagram held;
  held.region = region;
  held.side = side;
  held.distance = d;
  held.tol = tol;
  ERR_PASS(TraceOffsetWorkingCopy(nullptr, cleaned, OwnedOut(held.copy)));
  if (side == TRACEOFFSET_RIGHT) RingReverse(held.copy.get());
  if (ClockwiseConvexLines(held.copy.get())) return 0;
  ERR_PASS(TraceGetOrientation(held.copy.get(), &held.orientation));
  const double margin = DiagramMargin(held.copy.get(), held.orientation, d + diagrams->reach);
  // A diagram that cannot be built leaves the offset its other ways.
  if (margin <= 0.0 || VroniDiagramOfClosedTrace(held.copy.get(), margin, tol, OwnedOut(held.context)) != 0) return 0;
  ERR_PASS(ReadOnDiagram(held, d, passes));
  if (*passes != nullptr) diagrams->regions.push_back(std::move(held));
  return 0;
}

// The first passes of one region (step 3 of the offsets).
int32_t RegionFirstPasses(double z, int32_t side, double tol, double extra, double compensation,
                          const ProfileRadiusCallback& radius, double* distanceOut, TRACEPROFILEDIAGRAMS_t* diagrams,
                          TRACENEST_t* region) {
  TraceTreeFree(&region->subTree);
  TraceListFree(&region->passes);
  double height = 0.0;
  ERR_PASS(BoundaryHeight(region->trace, z, &height));
  double r = 0.0;
  ERR_PASS(radius(height, &r));
  if (std::fabs(compensation + 1.0) <= kNoRadiusTol) r = 0.0;
  const double d = r + extra;
  if (!std::isfinite(d)) ERR_RETURN(kBadStep);
  if (distanceOut != nullptr) *distanceOut = d;
  TracePtr cleaned;
  ERR_PASS(CleanedCopy(region->trace, &cleaned));
  TraceListPtr passes;
  if (std::fabs(d) <= kDistanceTol) {
    ERR_PASS(TraceListNodeCreate(cleaned.get(), OwnedOut(passes)));
    (void)cleaned.release();
  } else if (d > 0) {
    if (diagrams != nullptr) ERR_PASS(FirstPassesOnDiagram(side, d, tol, cleaned.get(), region, diagrams, &passes));
    if (passes == nullptr) ERR_PASS(TraceOffsetTrace(side, d, tol, nullptr, cleaned.get(), OwnedOut(passes), nullptr));
  } else {
    ERR_PASS(TraceOffsetTrace(side == 0 ? 1 : 0, -d, tol, nullptr, cleaned.get(), OwnedOut(passes), nullptr));
    int32_t wanted = 0;
    ERR_PASS(TraceGetOrientation(cleaned.get(), &wanted));
    ERR_PASS(TraceListForEach(passes.get(), [&](TRACELISTNODE_t* node) -> int32_t {
      int32_t orientation = 0;
      ERR_PASS(TraceGetOrientation(node->trace, &orientation));
      if (orientation != wanted) RingReverse(node->trace);
      return 0;
    }));
  }
  ERR_PASS(TraceListForEach(passes.get(), [](TRACELISTNODE_t* node) -> int32_t {
    ERR_PASS(TraceSimplify(kPassSimplify, nullptr, nullptr, node->trace));
    return 0;
  }));
  ERR_PASS(TraceListRemoveZeroSegments(OwnedOut(passes)));
  if (passes == nullptr) return 0;
  ERR_PASS(TraceListForEach(passes.get(), [&](TRACELISTNODE_t* node) -> int32_t {
    ERR_PASS(TraceOffsetAlignStart(1, 3.0 * tol, region->trace, node->trace));
    TraceSetZ(z, node->trace);
    return 0;
  }));
  TraceListPtr copies;
  ERR_PASS(TraceListCopy(passes.get(), OwnedOut(copies)));
  TRACELISTNODE_t* list = passes.release();
  const int32_t code = ListIntoNest(&list, &region->subTree);
  TraceListFree(&list);
  ERR_PASS(code);
  region->passes = copies.release();
  return 0;
}

// Whether box meets the boundary's box grown by distance: else nothing in
// box comes within distance of the boundary.
bool MayReachBoundary(const BOX_t& box, const TRACE_t* boundary, double distance) {
  BOX_t reach{};
  TraceGetBox(boundary, &reach);
  BoxGrowBy(&reach, distance);
  int32_t meets = 1;
  (void)BoxOverlap2D(&box, &reach, &meets);
  return meets != 0;
}

// clear: no segment of piece, measured whole, comes nearer than distance
// less twice tol to the boundary, whose chords are prepared into *prepared
// when a piece first comes within reach. The second tol leaves room for the
// chords of an arc at the distance, which the vertex check passes.
int32_t SegmentsKeepClear(double distance, double tol, const TRACE_t* boundary, const TRACE_t* piece,
                          ClearancePtr* prepared, bool* clear) {
  BOX_t box{};
  TraceGetBox(piece, &box);
  *clear = true;
  if (!MayReachBoundary(box, boundary, distance)) return 0;
  if (*prepared == nullptr) {
    ERR_PASS(TraceOffsetClearanceCreate(distance - tol, tol, boundary, OwnedOut(*prepared)));
  }
  int32_t verdict = 1;
  ERR_PASS(TraceOffsetClearanceCheckSegments(prepared->get(), piece, &verdict));
  *clear = verdict == 1;
  return 0;
}

// Step 5 of the offsets: the passes of a region cut at the crossings, the
// pieces that keep the radius from every other region kept.
int32_t CutCrossingPasses(double z, double tol, double simplifyTol, const double* rounding, ARRAY_t* roundScratch,
                          const ARRAY_t* crossings, const std::vector<TRACENEST_t*>& regions,
                          const ProfileRadiusCallback& radius, TRACENEST_t* region) {
  double height = 0.0;
  ERR_PASS(BoundaryHeight(region->trace, z, &height));
  double r = 0.0;
  ERR_PASS(radius(height, &r));
  // Each other boundary's chords, prepared when a piece first needs them.
  std::vector<ClearancePtr> segmentClearances(regions.size());
  NestPtr rebuilt;
  for (TRACE_t* pass : FirstPasses(region)) {
    TraceListPtr pieces;
    ERR_PASS(TraceSplitAtCrossings(crossings, pass, OwnedOut(pieces)));
    TraceListPtr kept;
    for (TRACELISTNODE_t* piece : Siblings(pieces.get())) {
      bool clear = true;
      for (TRACENEST_t* other : regions) {
        if (other == region || !clear) continue;
        ERR_PASS(KeepsClear(r, tol, other->trace, piece->trace, &clear));
      }
      // A piece between two crossings keeps the radius at its ends, yet one
      // long segment between them can run through the other boundary.
      for (size_t i = 0; i < regions.size() && clear; ++i) {
        if (regions[i] == region) continue;
        ERR_PASS(SegmentsKeepClear(r, tol, regions[i]->trace, piece->trace, &segmentClearances[i], &clear));
      }
      if (!clear) continue;
      MoveNode(piece, pieces, kept);
    }
    ERR_PASS(TraceListForEach(kept.get(), [&](TRACELISTNODE_t* node) -> int32_t {
      TraceSetZ(z, node->trace);
      ERR_PASS(TraceSimplify(simplifyTol, nullptr, nullptr, node->trace));
      return 0;
    }));
    if (rounding != nullptr) ERR_PASS(TraceRoundTraceList(tol, *rounding, roundScratch, OwnedOut(kept)));
    TRACELISTNODE_t* list = kept.release();
    TRACENEST_t* made = rebuilt.release();
    const int32_t code = ListIntoNest(&list, &made);
    rebuilt.reset(made);
    TraceListFree(&list);
    ERR_PASS(code);
  }
  TraceTreeFree(&region->subTree);
  region->subTree = rebuilt.release();
  return 0;
}

// Step 6 of the offsets with rounding: the passes of a region simplified,
// rounded and restarted near the boundary's start.
int32_t RoundRegionPasses(double tol, double simplifyTol, double rounding, ARRAY_t* roundScratch,
                          TRACENEST_t* region) {
  TraceListPtr list;
  for (TRACENEST_t* pass : Siblings(region->subTree)) {
    if (pass->trace == nullptr) continue;
    ERR_PASS(TraceSimplify(simplifyTol, nullptr, nullptr, pass->trace));
    ERR_PASS(TraceListAppendTrace(pass->trace, OwnedOut(list)));
    pass->trace = nullptr;
  }
  TraceTreeFree(&region->subTree);
  ERR_PASS(TraceRoundTraceList(tol, rounding, roundScratch, OwnedOut(list)));
  ERR_PASS(TraceListForEach(list.get(), [&](TRACELISTNODE_t* node) -> int32_t {
    ERR_PASS(TraceSetStartNearTrace(0, region->trace, node->trace));
    return 0;
  }));
  TRACELISTNODE_t* held = list.release();
  const int32_t code = ListIntoNest(&held, &region->subTree);
  TraceListFree(&held);
  ERR_PASS(code);
  return 0;
}

}  // namespace

namespace {

// Keeps the diagrams of the regions whose passes stay whole loops at exact
// distances: one first pass, no crossing cut, no rounding.
void KeepWholeLoopDiagrams(bool cut, TRACEPROFILEDIAGRAMS_t* diagrams) {
  if (diagrams == nullptr) return;
  std::vector<RegionDiagram> kept;
  for (RegionDiagram& held : diagrams->regions) {
    TRACENEST_t* passes = held.region->subTree;
    if (cut || passes == nullptr || BsListNext(passes) != passes || passes->trace == nullptr) continue;
    held.pass = passes;
    kept.push_back(std::move(held));
  }
  diagrams->regions = std::move(kept);
}

}  // namespace

int32_t TraceProfileDiagramsCreate(double reach, TRACEPROFILEDIAGRAMS_t** diagrams) {
  if (diagrams == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *diagrams = nullptr;
  if (!std::isfinite(reach) || reach < 0.0) ERR_RETURN(ERR_BAD_ARGUMENT);
  *diagrams = new (std::nothrow) TRACEPROFILEDIAGRAMS_t;
  if (*diagrams == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  (*diagrams)->reach = reach;
  return 0;
}

void TraceProfileDiagramsFree(TRACEPROFILEDIAGRAMS_t** diagrams) {
  if (diagrams == nullptr) return;
  delete *diagrams;
  *diagrams = nullptr;
}

int32_t TraceProfileOffsetRegions(double z, int32_t side, double tol, double simplifyTol, double extra,
                                  double compensation, int32_t startMode, const double* rounding, ARRAY_t* crossings,
                                  double* distanceOut, TRACENEST_t* regions, const ProfileRadiusCallback& radius) {
  ERR_PASS(TraceProfileOffsetRegionsKeeping(z, side, tol, simplifyTol, extra, compensation, startMode, rounding,
                                            crossings, distanceOut, regions, radius, nullptr));
  return 0;
}

int32_t TraceProfileOffsetRegionsKeeping(double z, int32_t side, double tol, double simplifyTol, double extra,
                                         double compensation, int32_t startMode, const double* rounding,
                                         ARRAY_t* crossings, double* distanceOut, TRACENEST_t* regions,
                                         const ProfileRadiusCallback& radius, TRACEPROFILEDIAGRAMS_t* diagrams) {
  if (regions == nullptr || !radius) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (diagrams != nullptr) diagrams->regions.clear();
  if (!std::isfinite(tol) || tol < kMinTolerance || !std::isfinite(simplifyTol)) ERR_RETURN(kBadTolerance);
  if (!std::isfinite(extra) || !std::isfinite(z) || (rounding != nullptr && !std::isfinite(*rounding))) {
    ERR_RETURN(kBadStep);
  }
  ArrayPtr roundScratch;
  if (rounding != nullptr) {
    ARRAY_t* made = nullptr;
    ERR_PASS(ArrayCreate(sizeof(TRACECROSS_t), kRoundReserve, kRoundReserve, &made));
    roundScratch.reset(made);
  }
  ArrayPtr ownCrossings;
  if (crossings == nullptr) {
    ARRAY_t* made = nullptr;
    ERR_PASS(ArrayCreate(sizeof(TRACECROSS_t), kRoundReserve, kRoundReserve, &made));
    ownCrossings.reset(made);
    crossings = made;
  }
  const std::vector<TRACENEST_t*> nodes = Siblings(regions);
  if (startMode != 0) {
    for (TRACENEST_t* node : nodes) {
      if (node->trace != nullptr) ERR_PASS(TraceProfileSetStart(nullptr, 0.0, startMode, node->trace));
    }
  }
  for (TRACENEST_t* node : nodes) {
    if (node->trace == nullptr) continue;
    ERR_PASS(RegionFirstPasses(z, side, tol, extra, compensation, radius, distanceOut, diagrams, node));
  }
  ArrayClear(crossings);
  for (size_t i = 0; i < nodes.size(); ++i) {
    for (size_t j = i + 1; j < nodes.size(); ++j) {
      for (TRACE_t* a : FirstPasses(nodes[i])) {
        for (TRACE_t* b : FirstPasses(nodes[j])) ERR_PASS(TraceCollectCrossings(a, b, crossings));
      }
    }
  }
  KeepWholeLoopDiagrams(crossings->count > 0 || rounding != nullptr, diagrams);
  if (crossings->count > 0) {
    for (TRACENEST_t* node : nodes) {
      if (node->subTree == nullptr) continue;
      ERR_PASS(CutCrossingPasses(z, tol, simplifyTol, rounding, roundScratch.get(), crossings, nodes, radius, node));
    }
    return 0;
  }
  for (TRACENEST_t* node : nodes) {
    if (node->subTree == nullptr) continue;
    if (rounding != nullptr) {
      ERR_PASS(RoundRegionPasses(tol, simplifyTol, *rounding, roundScratch.get(), node));
      continue;
    }
    for (TRACE_t* pass : FirstPasses(node)) ERR_PASS(TraceSimplify(simplifyTol, nullptr, nullptr, pass));
  }
  return 0;
}

ProfileRadiusCallback TraceProfileRadiusByTool(const MILLTOOL_t* tool, int32_t shankOnly) {
  return [tool, shankOnly](double height, double* result) -> int32_t {
    if (result == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
    ERR_PASS(MToolGetRadiusAtHeight(tool, height, result, shankOnly));
    return 0;
  };
}

ProfileRadiusCallback TraceProfileRadiusFromTop(const MILLTOOL_t* tool) {
  return [tool](double height, double* result) -> int32_t {
    if (result == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
    if (tool->type != kConcaveRadius) {
      ERR_PASS(MToolGetRadiusAtHeight(tool, height, result, 0));
      return 0;
    }
    const double width = 2.0 * (tool->cornerRadius + tool->radius);
    double r = 0.0;
    ERR_PASS(MToolGetRadiusAtHeight(tool, tool->cornerRadius - height, &r, 0));
    *result = width - r;
    return 0;
  };
}

int32_t TraceProfileOffsetRegionsByRadius(const MILLTOOL_t* tool, int32_t shankOnly, double z, int32_t side,
                                          double tol, double simplifyTol, double extra, double compensation,
                                          int32_t startMode, const double* rounding, ARRAY_t* crossings,
                                          double* distanceOut, TRACENEST_t* regions) {
  if (tool == nullptr || regions == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(TraceProfileOffsetRegions(z, side, tol, simplifyTol, extra, compensation, startMode, rounding, crossings,
                                     distanceOut, regions, TraceProfileRadiusByTool(tool, shankOnly)));
  return 0;
}

int32_t TraceProfileOffsetRegionsFromTop(const MILLTOOL_t* tool, double z, int32_t side, double tol,
                                         double simplifyTol, double extra, double compensation, int32_t startMode,
                                         const double* rounding, ARRAY_t* crossings, double* distanceOut,
                                         TRACENEST_t* regions) {
  if (tool == nullptr || regions == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(TraceProfileOffsetRegions(z, side, tol, simplifyTol, extra, compensation, startMode, rounding, crossings,
                                     distanceOut, regions, TraceProfileRadiusFromTop(tool)));
  return 0;
}

namespace {

// One pass node waiting for its further passes.
struct PendingPass {
  TRACENEST_t* node;
  int32_t stepIndex;
  int32_t finishIndex;
  const RegionDiagram* diagram;  // null: offset the pass itself
  double distance;               // the pass's distance from the diagram's boundary
};

struct NextPassRun {
  const MILLTOOL_t* tool;
  double z;
  int32_t side;
  double stepover;
  int32_t passCount;
  double finishStep;
  int32_t finishCount;
  double tol;
  const double* rounding;
  int32_t uncutSwitch;
  double uncutSize;
  const double* simplifyTol;
  ARRAY_t* crossings;
  ARRAY_t* roundScratch;
  std::vector<TRACENEST_t*> regions;
  std::vector<double> regionRadii;              // the tool radius at each region's height
  std::vector<ClearancePtr> clearances;         // each boundary's chords, prepared when first needed
  std::vector<ClearancePtr> segmentClearances;  // the same at the radius less tol, for whole segments
  TraceListPtr clearanceLoops;                  // made when a pass first needs them
  bool clearanceMade = false;

  // Whether the pass's box meets region i's box grown by the radius.
  bool MayReach(const BOX_t& box, size_t i) const { return MayReachBoundary(box, regions[i]->trace, regionRadii[i]); }

  // keeps: check passes the pass against every boundary it may reach, each
  // prepared at the radius less lessBy when first needed.
  template <typename Check>
  int32_t KeepsFrom(const TRACE_t* pass, double lessBy, std::vector<ClearancePtr>* prepared, Check check, bool* keeps) {
    *keeps = true;
    BOX_t box{};
    TraceGetBox(pass, &box);
    prepared->resize(regions.size());
    for (size_t i = 0; i < regions.size() && *keeps; ++i) {
      if (!MayReach(box, i)) continue;
      ClearancePtr& clearance = (*prepared)[i];
      if (clearance == nullptr) {
        ERR_PASS(TraceOffsetClearanceCreate(regionRadii[i] - lessBy, tol, regions[i]->trace, OwnedOut(clearance)));
      }
      int32_t verdict = 1;
      ERR_PASS(check(clearance.get(), pass, &verdict));
      *keeps = verdict == 1;
    }
    return 0;
  }

  // keeps: no segment of the pass, measured whole, comes nearer than the
  // radius less twice tol to a boundary. A long segment can pass a corner
  // between ends that keep the radius; the second tol leaves room for the
  // chords of an arc at the radius, which the vertex check passes.
  int32_t SegmentsKeep(const TRACE_t* pass, bool* keeps) {
    return KeepsFrom(pass, tol, &segmentClearances, TraceOffsetClearanceCheckSegments, keeps);
  }

  // keeps: no vertex of the pass comes nearer than the radius (less tol) to
  // a boundary it may reach, nor a segment as SegmentsKeep measures it.
  int32_t KeepsRadius(const TRACE_t* pass, bool* keeps) {
    ERR_PASS(KeepsFrom(pass, 0.0, &clearances, TraceOffsetClearanceCheck, keeps));
    if (*keeps) ERR_PASS(SegmentsKeep(pass, keeps));
    return 0;
  }

  // The loops at the tool radius round every region's boundary, both sides
  // of a closed one, the outline of an open one: the border of the material
  // a further pass must keep off.
  int32_t MakeClearanceLoops() {
    if (clearanceMade) return 0;
    clearanceMade = true;
    for (size_t i = 0; i < regions.size(); ++i) {
      if (regionRadii[i] <= kDistanceTol) continue;
      TraceListPtr loops;
      if (TraceIsClosed(regions[i]->trace) == 1) {
        TracePtr cleaned;
        ERR_PASS(CleanedCopy(regions[i]->trace, &cleaned));
        for (const int32_t loopSide : {TRACEOFFSET_RIGHT, TRACEOFFSET_LEFT}) {
          TraceListPtr made;
          ERR_PASS(TraceOffsetTrace(loopSide, regionRadii[i], tol, nullptr, cleaned.get(), OwnedOut(made), nullptr));
          ConcatInto(made.release(), loops);
        }
      } else {
        ERR_PASS(TraceOffsetOpenOutline(regionRadii[i], tol, nullptr, regions[i]->trace, OwnedOut(loops)));
      }
      ConcatInto(loops.release(), clearanceLoops);
    }
    return 0;
  }

  // A further pass that crosses no first pass can still come nearer than
  // the radius to a boundary: past the end of a neighbour's first pass that
  // the crossing clean-up cut short, the neighbour's wall has no pass to
  // cross. Such a pass gets its crossings with the clearance loops, so that
  // only its pieces that keep the radius stay (one wholly within the radius
  // crosses none and goes whole); *clear false when there is one.
  int32_t CrossClearance(TRACELISTNODE_t* next, bool* clear) {
    *clear = true;
    for (TRACELISTNODE_t* candidate : Siblings(next)) {
      bool keeps = true;
      ERR_PASS(KeepsRadius(candidate->trace, &keeps));
      if (keeps) continue;
      *clear = false;
      ERR_PASS(MakeClearanceLoops());
      for (TRACELISTNODE_t* loop : Siblings(clearanceLoops.get())) {
        ERR_PASS(TraceCollectCrossings(candidate->trace, loop->trace, crossings));
      }
    }
    return 0;
  }

  // Attaches every uncut region of the list to the node (nearest child).
  int32_t AttachUncut(TRACELISTNODE_t** uncut, TRACENEST_t* node) const {
    while (*uncut != nullptr) {
      TRACELISTNODE_t* first = *uncut;
      BsListRemove(first, uncut);
      TRACE_t* region = first->trace;
      first->trace = nullptr;
      TraceListFree(&first);
      const int32_t code = TraceUncutAddMarker(1, uncutSize, &region, node);
      RingFree(&region);
      ERR_PASS(code);
    }
    return 0;
  }

  // The uncut regions between pass and the inner passes (closed pass only).
  int32_t Uncut(const TRACE_t* pass, const TRACELISTNODE_t* inner, TraceListPtr* uncut) const {
    if (uncutSwitch == 0 || TraceIsClosed(pass) != 1) return 0;
    TRACELISTNODE_t* found = nullptr;
    const int32_t code = TraceUncutPassRegions(uncutSize, simplifyTol, pass, inner, &found);
    TraceListPtr held(found);
    ERR_PASS(code);
    ConcatInto(held.release(), *uncut);
    return 0;
  }

  // The next passes of one node, hung under it; the new nodes pushed.
  int32_t Step(const PendingPass& pending, std::vector<PendingPass>* stack) {
    TRACENEST_t* node = pending.node;
    if (node->trace == nullptr) return 0;
    const int32_t k = pending.finishIndex + 1;
    int32_t stepIndex = pending.stepIndex;
    double step = finishStep;
    if (k >= finishCount) {
      ++stepIndex;
      if (stepIndex >= passCount) return 0;
      step = stepover;
    }
    TraceListPtr next;
    const RegionDiagram* diagram = pending.diagram;
    const bool read = step > kDistanceTol && diagram != nullptr;
    if (read) ERR_PASS(ReadFromDiagram(*diagram, pending.distance + step, tol, node->trace, &next));
    // Offset the pass itself where the diagram gave nothing.
    TracePtr cleaned;
    if (next == nullptr) {
      if (read) diagram = nullptr;
      ERR_PASS(CleanedCopy(node->trace, &cleaned));
      if (step > kDistanceTol) {
        ERR_PASS(TraceOffsetTrace(side, step, tol, &tol, cleaned.get(), OwnedOut(next), nullptr));
      } else {
        ERR_PASS(TraceListNodeCreate(cleaned.get(), OwnedOut(next)));
        (void)cleaned.release();
      }
    }
    if (next == nullptr) {
      TraceListPtr uncut;
      ERR_PASS(Uncut(node->trace, nullptr, &uncut));
      TRACELISTNODE_t* list = uncut.release();
      const int32_t code = AttachUncut(&list, node);
      TraceListFree(&list);
      ERR_PASS(code);
      return 0;
    }
    ArrayClear(crossings);
    // A repeat of the path was cleared with the pass it repeats: crossings
    // with its own twin would only cut it up.
    for (TRACELISTNODE_t* candidate : step > kDistanceTol ? Siblings(next.get()) : std::vector<TRACELISTNODE_t*>{}) {
      for (TRACENEST_t* region : regions) {
        for (TRACE_t* first : FirstPasses(region)) ERR_PASS(TraceCollectCrossings(candidate->trace, first, crossings));
      }
    }
    bool clear = true;
    if (crossings->count == 0 && step > kDistanceTol) ERR_PASS(CrossClearance(next.get(), &clear));
    const bool cut = crossings->count != 0 || !clear;
    // The cleaned copy offset above is the reference; a repeat of the path
    // handed it on, and the diagram's passes need it only for the uncut check.
    TracePtr reference = std::move(cleaned);
    if (reference == nullptr && uncutSwitch != 0) ERR_PASS(CleanedCopy(node->trace, &reference));
    TraceListPtr uncut;
    if (!cut) {
      if (rounding != nullptr) ERR_PASS(TraceRoundTraceList(tol, *rounding, roundScratch, OwnedOut(next)));
      ERR_PASS(Uncut(reference.get(), next.get(), &uncut));
    } else {
      TraceListPtr kept;
      for (TRACELISTNODE_t* candidate : Siblings(next.get())) {
        TraceListPtr pieces;
        ERR_PASS(TraceSplitAtCrossings(crossings, candidate->trace, OwnedOut(pieces)));
        TraceListPtr keptHere;
        for (TRACELISTNODE_t* piece : Siblings(pieces.get())) {
          bool clear = true;
          for (size_t i = 0; i < regions.size() && clear; ++i) {
            ERR_PASS(KeepsClear(regionRadii[i], tol, regions[i]->trace, piece->trace, &clear));
          }
          // A piece between two crossings keeps the radius at its ends.
          if (clear) ERR_PASS(SegmentsKeep(piece->trace, &clear));
          if (!clear) continue;
          MoveNode(piece, pieces, keptHere);
        }
        ERR_PASS(Uncut(reference.get(), keptHere.get(), &uncut));
        ConcatInto(keptHere.release(), kept);
      }
      next = std::move(kept);
      if (rounding != nullptr && next != nullptr) {
        ERR_PASS(TraceRoundTraceList(tol, *rounding, roundScratch, OwnedOut(next)));
      }
    }
    const std::vector<TRACENEST_t*> before = Siblings(node->children);
    TRACELISTNODE_t* list = next.release();
    const int32_t code = ListIntoNest(&list, &node->children);
    TraceListFree(&list);
    ERR_PASS(code);
    TRACELISTNODE_t* uncutList = uncut.release();
    const int32_t attached = AttachUncut(&uncutList, node);
    TraceListFree(&uncutList);
    ERR_PASS(attached);
    // Only the children made here start chains of their own; a single
    // whole loop reads the next one from the diagram too.
    std::vector<TRACENEST_t*> made;
    for (TRACENEST_t* child : Siblings(node->children)) {
      if (std::find(before.begin(), before.end(), child) == before.end()) made.push_back(child);
    }
    if (made.size() != 1 || cut || rounding != nullptr) diagram = nullptr;
    const double distance = pending.distance + (step > kDistanceTol ? step : 0.0);
    for (auto it = made.rbegin(); it != made.rend(); ++it) stack->push_back({*it, stepIndex, k, diagram, distance});
    return 0;
  }

  // The loops of the next pass read from the diagram, simplified at tol as
  // the first passes are and restarted near the start of the pass they
  // follow, as its own offsets would be.
  static int32_t ReadFromDiagram(const RegionDiagram& diagram, double d, double tol, const TRACE_t* pass,
                                 TraceListPtr* loops) {
    ERR_PASS(ReadOnDiagram(diagram, d, loops));
    POINT3_t start{};
    ERR_PASS(TraceGetEnds(0, pass, &start, nullptr));
    ERR_PASS(TraceListForEach(loops->get(), [&](TRACELISTNODE_t* node) -> int32_t {
      ERR_PASS(TraceSimplify(tol, nullptr, nullptr, node->trace));
      ERR_PASS(TraceSetStartNearPoint(0, &start, node->trace));
      return 0;
    }));
    return 0;
  }
};

}  // namespace

int32_t TraceProfileNextPasses(const MILLTOOL_t* tool, double z, int32_t side, double stepover, int32_t stepIndex,
                               int32_t passCount, double finishStep, int32_t finishIndex, int32_t finishCount,
                               double tol, const double* rounding, int32_t uncutSwitch, double uncutSize,
                               const double* simplifyTol, ARRAY_t* crossings, TRACENEST_t* regions,
                               TRACENEST_t* passNode) {
  ERR_PASS(TraceProfileNextPassesKeeping(tool, z, side, stepover, stepIndex, passCount, finishStep, finishIndex,
                                         finishCount, tol, rounding, uncutSwitch, uncutSize, simplifyTol, crossings,
                                         regions, passNode, nullptr));
  return 0;
}

int32_t TraceProfileNextPassesKeeping(const MILLTOOL_t* tool, double z, int32_t side, double stepover,
                                      int32_t stepIndex, int32_t passCount, double finishStep, int32_t finishIndex,
                                      int32_t finishCount, double tol, const double* rounding, int32_t uncutSwitch,
                                      double uncutSize, const double* simplifyTol, ARRAY_t* crossings,
                                      TRACENEST_t* regions, TRACENEST_t* passNode, TRACEPROFILEDIAGRAMS_t* diagrams) {
  if (passNode == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (!std::isfinite(tol) || tol < kMinTolerance) ERR_RETURN(kBadTolerance);
  if (!std::isfinite(stepover) || !std::isfinite(finishStep) || stepover < 0 || finishStep < 0) {
    ERR_RETURN(kBadStep);
  }
  NextPassRun run{tool, z,        side,        stepover,  passCount,   finishStep, finishCount,
                  tol,  rounding, uncutSwitch, uncutSize, simplifyTol, crossings,  nullptr,
                  {},   {},       {},          {},        {},          false};
  ArrayPtr ownCrossings, roundScratch;
  if (crossings == nullptr) {
    ARRAY_t* made = nullptr;
    ERR_PASS(ArrayCreate(sizeof(TRACECROSS_t), kRoundReserve, kRoundReserve, &made));
    ownCrossings.reset(made);
    run.crossings = made;
  }
  if (rounding != nullptr) {
    ARRAY_t* made = nullptr;
    ERR_PASS(ArrayCreate(sizeof(TRACECROSS_t), kRoundReserve, kRoundReserve, &made));
    roundScratch.reset(made);
    run.roundScratch = made;
  }
  for (TRACENEST_t* region : Siblings(regions)) {
    if (region->trace == nullptr) continue;
    double height = 0.0;
    ERR_PASS(BoundaryHeight(region->trace, z, &height));
    double r = 0.0;
    if (tool == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
    ERR_PASS(MToolGetRadiusAtHeight(tool, height, &r, 0));
    run.regions.push_back(region);
    run.regionRadii.push_back(r);
  }
  // An explicit stack in place of one call level per pass.
  // A diagram kept with other settings (tolerance, side) is not read.
  PendingPass first{passNode, stepIndex, finishIndex, nullptr, 0.0};
  if (diagrams != nullptr && rounding == nullptr) {
    for (const RegionDiagram& held : diagrams->regions) {
      if (held.pass == passNode && held.side == side && held.tol == tol) {
        first = {passNode, stepIndex, finishIndex, &held, held.distance};
      }
    }
  }
  std::vector<PendingPass> stack{first};
  while (!stack.empty()) {
    const PendingPass pending = stack.back();
    stack.pop_back();
    ERR_PASS(run.Step(pending, &stack));
  }
  return 0;
}

namespace {

// The normal of a direction towards the passes' side (0 right, 1 left).
POINT3_t TowardsSide(int32_t side, const POINT3_t& direction) {
  return side != 0 ? POINT3_t{-direction.y, direction.x, 0.0} : POINT3_t{direction.y, -direction.x, 0.0};
}

struct RayHit {
  POINT3_t point{};
  double distance = 1e10;
  double t = 0.0;
  RINGNODE_t* node = nullptr;
  RINGNODE_t* next = nullptr;
};

RayHit CastRay(const POINT3_t& origin, const POINT3_t& direction, const TRACE_t* pass) {
  RayHit hit;
  TRACEVERTEX_t* v0 = nullptr;
  TRACEVERTEX_t* v1 = nullptr;
  TraceRayHit(&origin, &direction, pass, &hit.point, &hit.distance, &hit.t, &v0, &v1, &hit.node, &hit.next);
  return hit;
}

// Outside corners: the first pass that rolls round the corner at distance
// r gets the corner move of the style.
int32_t OutsideCorner(const CUTPARAMS_t& cut, int32_t style, int32_t side, double tol, double r,
                      const TRACECORNER_t& corner, TRACENEST_t* region) {
  static const int32_t context = kCornerContext;
  const POINT3_t inNormal = TowardsSide(side, corner.incoming);
  const POINT3_t outNormal = TowardsSide(side, corner.outgoing);
  for (TRACENEST_t* pass : Siblings(region->subTree)) {
    if (pass->trace == nullptr) continue;
    const RayHit first = CastRay(corner.point, inNormal, pass->trace);
    const RayHit second = CastRay(corner.point, outNormal, pass->trace);
    if (first.node == nullptr || second.node == nullptr || std::fabs(first.distance - r) > tol ||
        std::fabs(second.distance - r) > tol) {
      continue;
    }
    if (style == 1 || style == 2) {
      const double fillet = style == 2 ? cut.depth : 0.0;
      ERR_PASS(TraceCornersMakeCornerMoves(tol, r, fillet, &corner, &first.point, first.node, first.t, &second.point,
                                           second.node, second.t, &context, &pass->trace));
    } else if (style == 3) {
      ERR_PASS(TraceCornersMakeLoop(r, cut.secondAllowance, &corner, &first.point, first.node, first.t,
                                    &second.point, second.node, second.t, &context, &pass->trace));
    }
    return 0;
  }
  return 0;
}

// Inside corners: a there-and-back move from the pass's corner vertex
// towards the corner of the boundary.
int32_t InsideCorner(int32_t style, double r, const TRACECORNER_t& corner, TRACENEST_t* region) {
  POINT3_t bisector{corner.outgoing.x - corner.incoming.x, corner.outgoing.y - corner.incoming.y, 0.0};
  const double length = std::hypot(bisector.x, bisector.y);
  if (length <= kDistanceTol) return 0;
  bisector.x /= length;
  bisector.y /= length;
  for (TRACENEST_t* pass : Siblings(region->subTree)) {
    if (pass->trace == nullptr) continue;
    const RayHit hit = CastRay(corner.point, bisector, pass->trace);
    if (hit.node == nullptr || hit.distance >= 1e10) continue;
    RINGNODE_t* vertex = nullptr;
    if (hit.t <= kAtVertex) {
      vertex = hit.node;
    } else if (hit.t >= 1.0 - kAtVertex) {
      vertex = hit.next;
    }
    if (vertex == nullptr) continue;
    const POINT3_t at = TraceVertexPoint(TraceNodeVertex(vertex));
    POINT3_t target{};
    if (style == 1) {
      target = {corner.point.x + r * bisector.x, corner.point.y + r * bisector.y, at.z};
    } else {
      const POINT3_t ahead{at.x + r * corner.incoming.x, at.y + r * corner.incoming.y, at.z};
      double t = 0.0;
      CvProjectPointOnLine2D(&corner.point, &at, &ahead, &target, &t, nullptr);
      target.z = at.z;
      if (t < kAtVertex) return 0;
    }
    TRACE_t* move = nullptr;
    ERR_PASS(TraceAppendPoint(&target, &move));
    TracePtr held(move);
    ERR_PASS(TraceAppendPoint(&at, &move));
    TRACE_t* source = held.release();
    const int32_t code = RingInsertRingAfter(&source, vertex, pass->trace);
    RingFree(&source);
    ERR_PASS(code);
    return 0;
  }
  return 0;
}

}  // namespace

int32_t TraceProfileCornerMoves(const CUTPARAMS_t* cutParams, const MILLTOOL_t* tool, double z, int32_t side,
                                double tol, TRACENEST_t* regions) {
  if (regions == nullptr || cutParams == nullptr || tool == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const int32_t outsideStyle = static_cast<int32_t>(CutParamsGetOption1(cutParams));
  const int32_t insideStyle = static_cast<int32_t>(CutParamsGetOption2(cutParams));
  if (outsideStyle == 0 && insideStyle == 0) return 0;
  for (TRACENEST_t* region : Siblings(regions)) {
    if (region->trace == nullptr || region->subTree == nullptr) continue;
    double height = 0.0;
    ERR_PASS(BoundaryHeight(region->trace, z, &height));
    double r = 0.0;
    ERR_PASS(MToolGetRadiusAtHeight(tool, height, &r, 0));
    r += cutParams->stockAllowance;
    ARRAY_t* found = nullptr;
    ERR_PASS(TraceCornersFind(side, 2.0 * tol, cutParams->cornerMinA, cutParams->cornerMaxA, cutParams->cornerMinB,
                              cutParams->cornerMaxB, region->trace, &found));
    ArrayPtr corners(found);
    if (corners == nullptr) continue;
    for (int32_t i = 0; i < corners->count; ++i) {
      const TRACECORNER_t corner = static_cast<const TRACECORNER_t*>(corners->data)[i];
      if (corner.kind == 0 && outsideStyle != 0) {
        ERR_PASS(OutsideCorner(*cutParams, outsideStyle, side, tol, r, corner, region));
      } else if (corner.kind == 1 && (insideStyle == 1 || insideStyle == 2)) {
        ERR_PASS(InsideCorner(insideStyle, r, corner, region));
      }
    }
  }
  return 0;
}

namespace {

// Every node of the forest after all of its descendants (no recursion).
std::vector<TRACENEST_t*> PostOrder(TRACENEST_t* top) {
  std::vector<TRACENEST_t*> order;
  std::vector<std::pair<TRACENEST_t*, bool>> stack{{top, false}};
  while (!stack.empty()) {
    auto [node, expanded] = stack.back();
    stack.pop_back();
    if (expanded) {
      order.push_back(node);
      continue;
    }
    stack.push_back({node, true});
    std::vector<TRACENEST_t*> children = Siblings(node->children);
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back({*it, false});
  }
  return order;
}

// The passes under one top pass node into its own group list.
int32_t GroupPasses(double linkDistance, TRACENEST_t* top, TRACEGROUP_t** groups) {
  for (TRACENEST_t* pass : PostOrder(top)) {
    if (pass->trace == nullptr) continue;
    if (*groups != nullptr) {
      TRACEGROUP_t* last = BsListPrev(*groups);
      if (last->traces != nullptr) {
        POINT3_t end{}, start{};
        ERR_PASS(TraceGetEnds(1, BsListPrev(last->traces)->trace, &end, nullptr));
        ERR_PASS(TraceGetEnds(0, pass->trace, &start, nullptr));
        if (std::hypot(start.x - end.x, start.y - end.y) > kLinkReach * linkDistance) {
          auto* group = static_cast<TRACEGROUP_t*>(AllocZeroed(1, sizeof(TRACEGROUP_t)));
          if (group == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
          group->next = group->prev = group;
          BsListAppend(group, groups);
        } else {
          TRACELISTNODE_t* link = nullptr;
          ERR_PASS(TraceListNodeCreateLine(&end, &start, &link, nullptr));
          link->tag = TRACEPROFILE_TAG_LINK;
          const int32_t code = TraceGroupListAppend(&link, groups);
          TraceListFree(&link);
          ERR_PASS(code);
        }
      }
    }
    TRACELISTNODE_t* item = nullptr;
    ERR_PASS(TraceListNodeCreate(pass->trace, &item));
    pass->trace = nullptr;
    item->tag = TRACEPROFILE_TAG_PASS;
    if (pass->cleanupPasses != nullptr) {
      const int32_t code = TraceAttach(item->trace, TRACEATTACH_TRACELIST, pass->cleanupPasses);
      if (code < 0) {
        TraceListFree(&item);
        ERR_PASS(code);
      }
      pass->cleanupPasses = nullptr;
    }
    const int32_t code = TraceGroupListAppend(&item, groups);
    TraceListFree(&item);
    ERR_PASS(code);
  }
  return 0;
}

}  // namespace

void TraceProfileFlattenPassNest(TRACENEST_t** nest) {
  if (nest == nullptr || *nest == nullptr) return;
  const std::vector<TRACENEST_t*> nodes = PreOrder(*nest);
  for (TRACENEST_t* node : nodes) {
    node->children = nullptr;
    node->next = node->prev = node;
  }
  *nest = nullptr;
  for (TRACENEST_t* node : nodes) BsListAppend(node, nest);
}

int32_t TraceProfileOrderPasses(int32_t mode, int32_t depthBase, double linkDistance, TRACENEST_t* region) {
  if (region == nullptr || region->subTree == nullptr) return 0;
  // Reversal by depth (TahNestReverseTraces' rule) and starts near the
  // parent's, walked without recursion.
  std::vector<std::pair<TRACENEST_t*, int32_t>> stack;
  for (TRACENEST_t* top : Siblings(region->subTree)) stack.push_back({top, depthBase});
  while (!stack.empty()) {
    auto [node, depth] = stack.back();
    stack.pop_back();
    if (node->trace != nullptr && (mode == 1 || (mode == 2 && depth % 2 == 1))) RingReverse(node->trace);
    for (TRACENEST_t* child : Siblings(node->children)) stack.push_back({child, depth + 1});
  }
  for (TRACENEST_t* node : PreOrder(region->subTree)) {
    for (TRACENEST_t* child : Siblings(node->children)) {
      if (child->trace == nullptr || node->trace == nullptr || TraceIsClosed(child->trace) != 1) continue;
      ERR_PASS(TraceSetStartNearTrace(0, node->trace, child->trace));
    }
  }
  TRACEGROUP_t* all = nullptr;
  for (TRACENEST_t* top : Siblings(region->subTree)) {
    TRACEGROUP_t* groups = nullptr;
    const int32_t code = GroupPasses(linkDistance, top, &groups);
    BsListConcat(groups, &all);
    if (code < 0) {
      TraceGroupListFree(&region->passGroups);
      region->passGroups = all;
      TraceProfileFlattenPassNest(&region->subTree);
      ERR_PASS(code);
    }
  }
  TraceGroupListFree(&region->passGroups);
  region->passGroups = all;
  TraceProfileFlattenPassNest(&region->subTree);
  TraceTreeFree(&region->subTree);
  return 0;
}

int32_t TraceProfileOrientTraces(int32_t flags, TRACELISTNODE_t* list) {
  if (list == nullptr) return 0;
  const bool keep = (flags & TRACEPROFILE_KEEP) != 0;
  if ((flags & TRACEPROFILE_BY_NESTING) == 0) {
    return TraceListForEach(list, [&](TRACELISTNODE_t* node) -> int32_t {
      if (node->trace == nullptr) return 0;
      const bool closed = TraceIsClosedXY(node->trace) == 1;
      int32_t orientation = 0;
      if (closed) ERR_PASS(TraceGetOrientation(node->trace, &orientation));
      bool reverse = false;
      if (closed && (flags & TRACEPROFILE_CCW) != 0) {
        reverse = orientation < 0;
      } else if (closed && (flags & TRACEPROFILE_CW) != 0) {
        reverse = orientation > 0;
      } else {
        reverse = !keep;
      }
      if (reverse) RingReverse(node->trace);
      return 0;
    });
  }
  TRACENEST_t* forest = nullptr;
  int32_t code = TraceNestFromTraceList(list, &forest);
  if (code >= 0) code = TraceNestBuild(&forest);
  if (code >= 0) code = TraceNestOrient(forest);
  if (code >= 0 && !keep) TraceNestReverseAll(forest);
  TraceNestListRelease(&forest);
  ERR_PASS(code);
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

// ---- Bridge spots -------------------------------------------------------------

namespace {

constexpr int32_t kBadValue = -61;
// More bridges than this on one trace is a bad setting, not a plan.
constexpr double kMaxBridgeSpots = 100000.0;
// Walked lengths this close to a vertex land on it.
constexpr double kStepSnap = 1e-6;
// Bridge points farther than this many chord tolerances from a trace miss it.
constexpr double kPointReach = 10.0;
// Two bridges at points closer than the bridge length plus this overlap.
constexpr double kSpotGap = 2e-6;

// A trace taken as its polyline, with the length walked up to each vertex.
struct Polyline {
  std::vector<POINT3_t> points;
  std::vector<double> walked;
  double length = 0.0;
  bool closed = false;
};

int32_t PolylineOf(const TRACE_t* trace, Polyline* line, TracePtr* keep) {
  double chord = 0.0;
  (void)MathGetTolerance(TOL_CHORD, &chord);
  TracePtr poly;
  ERR_PASS(TraceToPolyline(chord, trace, OwnedOut(poly)));
  TraceForEachVertex(poly.get(), [&](const TRACEVERTEX_t& vertex) {
    const POINT3_t point = TraceVertexPoint(&vertex);
    line->length += line->points.empty() ? 0.0 : MathDistance(line->points.back(), point);
    line->points.push_back(point);
    line->walked.push_back(line->length);
  });
  line->closed = TraceIsClosed(trace) != 0;
  if (keep != nullptr) *keep = std::move(poly);
  return 0;
}

// The point at the walked length s (round the start of a closed line,
// clamped to the ends of an open one).
POINT3_t PolylineAt(const Polyline& line, double s) {
  if (line.points.empty()) return {};
  if (line.closed && line.length > 0.0) {
    s = std::fmod(s, line.length);
    if (s < 0.0) s += line.length;
  }
  s = std::clamp(s, 0.0, line.length);
  const auto after = std::lower_bound(line.walked.begin(), line.walked.end(), s);
  if (after == line.walked.end()) return line.points.back();
  const size_t i = static_cast<size_t>(after - line.walked.begin());
  if (*after - s <= kStepSnap || i == 0) return line.points[i];
  if (s - line.walked[i - 1] <= kStepSnap) return line.points[i - 1];
  const double span = line.walked[i] - line.walked[i - 1];
  const double f = span > 0.0 ? (s - line.walked[i - 1]) / span : 0.0;
  return MathAdd(line.points[i - 1], MathScale(MathSub(line.points[i], line.points[i - 1]), f));
}

BRIDGESPOT_t SpotAt(const Polyline& line, double middle, double length, const POINT3_t* middlePoint,
                    const TRACE_t* trace) {
  BRIDGESPOT_t spot{};
  spot.start = PolylineAt(line, middle - length / 2.0);
  spot.middle = middlePoint != nullptr ? *middlePoint : PolylineAt(line, middle);
  spot.end = PolylineAt(line, middle + length / 2.0);
  spot.trace = const_cast<TRACE_t*>(trace);
  return spot;
}

// Appends the spots to *spots (made when null).
int32_t HandOutSpots(const std::vector<BRIDGESPOT_t>& made, ARRAY_t** spots) {
  if (made.empty()) return 0;
  ArrayPtr fresh;
  ARRAY_t* target = *spots;
  if (target == nullptr) {
    ERR_PASS(ArrayCreate(sizeof(BRIDGESPOT_t), static_cast<int32_t>(made.size()), 0, OwnedOut(fresh)));
    target = fresh.get();
  }
  const int32_t before = target->count;
  for (const BRIDGESPOT_t& spot : made) {
    const int32_t code = ArrayAppend(&spot, target);
    if (code < 0) {
      (void)ArrayTruncate(target, before);
      ERR_PASS(code);
    }
  }
  if (fresh != nullptr) *spots = fresh.release();
  return 0;
}

}  // namespace

int32_t TraceProfileBridgeSpotsEven(const TRACE_t* trace, int32_t byDistance, int32_t count, double distance,
                                    double length, double unused, ARRAY_t** spots) {
  (void)unused;
  if (trace == nullptr || spots == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (!std::isfinite(length) || length < 0.0 || (byDistance != 0 && !std::isfinite(distance))) {
    ERR_RETURN(kBadValue);
  }
  if (trace->first == nullptr) return 0;
  Polyline line;
  ERR_PASS(PolylineOf(trace, &line, nullptr));
  const double total = line.length;
  if (length > total || total <= 0.0) return 0;
  double spacing = 0.0;
  double spotCount = 0.0;
  if (byDistance == 0 || distance < kStepSnap) {
    spotCount = std::max(count, 1);
    spacing = total / (spotCount + 1.0);
  } else {
    spotCount = std::floor(total / distance) - 1.0;
    spacing = distance;
    if (spotCount < 1.0) {
      spotCount = 2.0;
      spacing = total / 3.0;
    }
  }
  if (spotCount > kMaxBridgeSpots) ERR_RETURN(kBadValue);
  const int32_t k = static_cast<int32_t>(spotCount);
  double first = spacing;
  if (line.closed) {
    spacing = k == 1 ? total / 2.0 : total / k;
    first = spacing / 2.0;
  }
  std::vector<BRIDGESPOT_t> made;
  made.reserve(static_cast<size_t>(k));
  for (int32_t i = 0; i < k; ++i) made.push_back(SpotAt(line, first + i * spacing, length, nullptr, trace));
  ERR_PASS(HandOutSpots(made, spots));
  return 0;
}

int32_t TraceProfileBridgeSpotsAtPoints(const TRACE_t* trace, const TRACELISTNODE_t* points, double length,
                                        ARRAY_t** spots) {
  if (trace == nullptr || spots == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (!std::isfinite(length) || length < 0.0) ERR_RETURN(kBadValue);
  if (trace->first == nullptr || points == nullptr) return 0;
  Polyline line;
  TracePtr poly;
  ERR_PASS(PolylineOf(trace, &line, &poly));
  if (line.length < length + kSpotGap) return 0;
  double chord = 0.0;
  (void)MathGetTolerance(TOL_CHORD, &chord);

  struct Hit {
    double along;
    POINT3_t point;
  };
  std::vector<Hit> hits;
  (void)TraceListForEach(const_cast<TRACELISTNODE_t*>(points), [&](TRACELISTNODE_t* node) {
    TraceForEachVertex(node->trace, [&](const TRACEVERTEX_t& vertex) {
      const POINT3_t point = TraceVertexPoint(&vertex);
      POINT3_t nearest{};
      double gap = 1e10;
      RINGNODE_t* segment = nullptr;
      TraceClosestPoint(&point, poly.get(), &nearest, &gap, nullptr, nullptr, nullptr, &segment, nullptr);
      if (segment == nullptr || gap > kPointReach * chord) return;
      const int32_t index = TraceListIndexOf(&poly->first, segment);
      if (index < 0 || static_cast<size_t>(index) >= line.points.size()) return;
      const size_t i = static_cast<size_t>(index);
      hits.push_back({line.walked[i] + MathDistance(line.points[i], nearest), nearest});
    });
  });
  std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.along < b.along; });
  std::vector<BRIDGESPOT_t> made;
  double lastKept = 0.0;
  for (const Hit& hit : hits) {
    if (!made.empty() && hit.along - lastKept < length + kSpotGap) continue;
    made.push_back(SpotAt(line, hit.along, length, &hit.point, trace));
    lastKept = hit.along;
  }
  ERR_PASS(HandOutSpots(made, spots));
  return 0;
}
