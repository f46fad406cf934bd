/*
 * Turns slices of stock and part on every z level into closed regions of material left to clear. A
 * stock pass over the main levels parks its oriented loops in altBoundaries. A part pass then
 * slices all levels, moves the parked loops back to boundaries, cuts the part slices out of them
 * and joins the pieces into loops. The order matters because slicing leaves its result in
 * boundaries, the same field the finished regions end in. Small regions are dropped at the end,
 * and with a level tree the intermediate levels are hung under main levels. A further entry
 * restores sharp corners in level loops.
 */
#include "tahrough.h"

#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <vector>

#include "box.h"
#include "bslist.h"
#include "error.h"
#include "geom.h"
#include "mtoolquery.h"
#include "pathoutput.h"
#include "proj.h"
#include "progressmonitor.h"
#include "ring.h"
#include "sbuff.h"
#include "stock.h"
#include "tahcontainment.h"
#include "tahoffset.h"
#include "tahscan.h"
#include "traceclean.h"
#include "traceclosest.h"
#include "tracecross.h"
#include "tracecut.h"
#include "tracegraph.h"
#include "tracejoin.h"
#include "tracemeasure.h"
#include "tracenest.h"
#include "tracetransform.h"
#include "tpos.h"

namespace {

using NestNodesPtr = Owned<TRACENEST_t, TraceNestListRelease>;
using NestPtr = Owned<TRACENEST_t, TraceNestListFree>;

// Mean tolerances below this are refused.
constexpr double kMinMeanTol = 1e-6;
// Join mode: at a branch the walk takes the largest turning angle.
constexpr int32_t kJoinLargestTurn = 1;
// Vertex flags of loops copied from the level below onto an intermediate level.
constexpr int32_t kLowerContourFlag = 2;
// Work array of the projectors: 5 positions, growing by 5.
constexpr int32_t kPositionsStep = 5;
// Slicing requests: every level, main levels only.
constexpr int32_t kSliceAll = 1;
// The stock pass slices with this request. Intermediate levels get the copied contour of the level
// below as their outer limit instead, see TahCopyLowerContoursToSubLevels.
constexpr int32_t kSliceMain = 2;
// Pieces of a part slice shorter than this many mean tolerances are dropped.
constexpr double kShortPieceFactor = 0.9;

bool IsSub(const ZLEVEL_t* level) { return (level->flags & ZLEVEL_SUB) != 0; }

// A snapshot of the ring in order, starting at the given level, so callers can relink the levels
// while they walk it. A null ring gives an empty vector.
std::vector<ZLEVEL_t*> LevelsOf(ZLEVEL_t* levels) {
  std::vector<ZLEVEL_t*> all;
  if (levels == nullptr) return all;
  ZLEVEL_t* level = levels;
  do {
    all.push_back(level);
    level = level->next;
  } while (level != levels);
  return all;
}

// Inside 0.01 and outside 0.03 give 0.02. Material probes, joins and gap closing measure with this
// value.
double MeanTol(const MACHCTX_t* context) { return (context->insideTolerance + context->outsideTolerance) * 0.5; }
double MeanCell(const SBUFF_t* sbuff) { return 0.5 * (sbuff->cellX + sbuff->cellY); }

BOX_t Grown(const BOX_t& box, double by) {
  return BOX_t{box.minX - by, box.minY - by, box.minZ, box.maxX + by, box.maxY + by, box.maxZ};
}
// Touching boxes count as overlapping, and heights are not compared.
bool OverlapXY(const BOX_t& a, const BOX_t& b) {
  return a.minX <= b.maxX && b.minX <= a.maxX && a.minY <= b.maxY && b.minY <= a.maxY;
}

// The projector on a context, writing into its own position array.
struct Probe {
  ArrayPtr positions;
  ProjectorPtr projector;
};

// A Probe can be refilled for another context. The old projector goes first because it was created
// on the old position array, which the next reset frees. The new projector is stored last, so
// after a failure the probe holds none.
[[nodiscard]] int32_t MakeProbe(MACHCTX_t* context, Probe* probe) {
  probe->projector.reset();
  ARRAY_t* array = nullptr;
  ERR_PASS(ArrayCreate(sizeof(TOOLPOS_t), kPositionsStep, kPositionsStep, &array));
  probe->positions.reset(array);
  PROJECTOR_t* made = nullptr;
  ERR_PASS(ProjectorCreate(context, nullptr, nullptr, array, ProjAppendToolPos, nullptr, &made));
  probe->projector.reset(made);
  return 0;
}

// Runs a list operation on a held list.
template <class Step>
[[nodiscard]] int32_t OnHeld(TraceListPtr* held, Step step) {
  // The holder lets go while the step runs because the step may change or empty the head pointer.
  // It takes the list back before the status is returned, so a failed step leaks nothing. Inside a
  // step use its list argument, since the holder is empty then.
  TRACELISTNODE_t* list = held->release();
  const int32_t status = step(&list);
  held->reset(list);
  return status;
}

// Orients to the material, splits self-crossings, and orients again when
// anything was split.
[[nodiscard]] int32_t OrientAndUntangle(int32_t reverseAll, double probe, double cell, Probe* at,
                                        TraceListPtr* loops) {
  ERR_PASS(TahOrientTracesToMaterial(reverseAll, probe, at->positions.get(), at->projector.get(), loops->get()));
  int32_t crossed = 0;
  ERR_PASS(OnHeld(loops, [&](TRACELISTNODE_t** list) {
    return TahSplitSelfCrossingTraces(cell, cell * cell, list, &crossed);
  }));
  // The two lobes of a figure eight run in opposite directions, so a direction found before the
  // split need not hold for the loops that come out of it.
  if (crossed != 0) {
    ERR_PASS(TahOrientTracesToMaterial(reverseAll, probe, at->positions.get(), at->projector.get(), loops->get()));
  }
  return 0;
}

void FreeBoundaries(ZLEVEL_t* level) {
  (void)TraceNestListRelease(&level->nest);
  (void)TraceListFree(&level->boundaries);
  (void)TraceListFree(&level->altBoundaries);
}

// Every level from index on loses its boundaries and its stock loops.
void EmptyLevelsFrom(const std::vector<ZLEVEL_t*>& levels, size_t index) {
  for (size_t k = index; k < levels.size(); ++k) FreeBoundaries(levels[k]);
}

// A level whose boundaries are empty takes its stock loops back.
void RestoreStockLoops(ZLEVEL_t* levels) {
  for (ZLEVEL_t* level : LevelsOf(levels)) {
    // The loops are moved, not copied, so they keep a single owner. A level that has boundaries
    // leaves its altBoundaries as they are.
    if (level->boundaries == nullptr && level->altBoundaries != nullptr) {
      level->boundaries = level->altBoundaries;
      level->altBoundaries = nullptr;
    }
  }
}

// The region clean-up of a level's loops with the minimum width w.
[[nodiscard]] int32_t CleanRegions(double w, MACHCTX_t* partContext, TRACELISTNODE_t** loops) {
  // Callers pass the diagonal of a cell as w, which makes the limit the area of eight cells: cell
  // 0.5 gives w = 0.707 and 4 * w * w = 2.0. Without a part context the filter by start is
  // skipped.
  ERR_PASS(TahDropSmallRegions(4.0 * w * w, loops));
  ERR_PASS(TahKeepAlternatingLoops(loops));
  if (partContext != nullptr) ERR_PASS(TahFilterRegionsByStart(partContext, loops));
  return 0;
}

[[nodiscard]] int32_t CheckCancel(CProgressMonitor* progress) {
  if (progress != nullptr && progress->IsCancelled() != 0) ERR_RETURN(ERR_CANCELLED);
  return 0;
}

// Keeps the pieces for which keep(where) holds, where the piece's middle
// lies in the forest (1 inside, -1 on a boundary, 0 outside).
template <class Keep>
[[nodiscard]] int32_t FilterPieces(const TRACENEST_t* forest, Keep keep, TRACELISTNODE_t** list) {
  if (list == nullptr || *list == nullptr) return 0;
  TRACELISTNODE_t* node = *list;
  // The count is taken before the walk because pieces, the head included, may be removed on the
  // way, so the head can't serve as the end mark. Without a forest every piece counts as outside
  // (0).
  const int32_t count = BsListCount(*list);
  for (int32_t i = 0; i < count; ++i) {
    TRACELISTNODE_t* const next = BsListNext(node);
    int32_t where = 0;
    if (forest != nullptr) ERR_PASS(TahPieceWhere(node->trace, forest, &where));
    if (!keep(where)) {
      (void)BsListRemove(node, list);
      (void)TraceListFree(&node);
    }
    node = next;
  }
  return 0;
}

// A region tree over the list whose nodes hold copies of the loops.
[[nodiscard]] int32_t NestOfCopies(TRACELISTNODE_t* list, NestNodesPtr* nest, TraceListPtr* copies) {
  if (list == nullptr) return 0;
  TRACENEST_t* forest = nullptr;
  // The tree is built over the caller's loops and its nodes are then switched to copies, so the
  // caller may cut its own loops to pieces while the tree still knows them whole. nest holds only
  // the nodes and copies the loops, so both must live as long as the tree is queried. A null list
  // leaves both empty.
  ERR_PASS(TraceNestFromTraceList(list, &forest));
  const int32_t status = TraceNestBuild(&forest);
  nest->reset(forest);
  ERR_PASS(status);
  TRACELISTNODE_t* made = nullptr;
  const int32_t copied = TahNestDetachTraceCopies(nest->get(), &made);
  copies->reset(made);
  ERR_PASS(copied);
  return 0;
}

// Checks shared by both entries, in the order of the roughing with a region.
[[nodiscard]] int32_t CheckRoughInputs(const TRACENEST_t* region, bool needRegion, int32_t stockFlag,
                                       const MACHCTX_t* partContext, const SBUFF_t* partSbuff,
                                       const MACHCTX_t* stockContext, const SBUFF_t* stockSbuff,
                                       ZLEVEL_t* const* levels) {
  if (levels == nullptr || *levels == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (needRegion && region == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (partContext == nullptr || partContext->tool == nullptr || partContext->part == nullptr) {
    ERR_RETURN(ERR_NULL_OBJECT);
  }
  if (partSbuff == nullptr || stockSbuff == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (stockContext == nullptr || stockContext->tool == nullptr || stockContext->part == nullptr) {
    ERR_RETURN(ERR_NULL_OBJECT);
  }
  (void)stockFlag;  // a stock context without tool is refused above
  // Written as a negated comparison so that a NaN tolerance is refused too; exactly 1e-6 passes.
  if (!(MeanTol(partContext) >= kMinMeanTol)) ERR_RETURN(ERR_TOO_SMALL);
  return 0;
}

// One margin serves the boxes of both passes: the larger of the two tool radii times the factor. A
// null context counts as radius 0.
double Reach(const MACHCTX_t* partContext, const MACHCTX_t* stockContext) {
  double radius = 0.0;
  if (partContext != nullptr) radius = std::max(radius, MToolGetMaxRadius(0.0, partContext->tool));
  if (stockContext != nullptr) radius = std::max(radius, MToolGetMaxRadius(0.0, stockContext->tool));
  return radius * TAHROUGH_REACH_FACTOR;
}

// Step 5 of the roughing with a region: the part slices cut the stock loops
// of every level.
[[nodiscard]] int32_t SubtractPartInRegion(CProgressMonitor* progress, TRACENEST_t* region, double meanTol,
                                           double cellP, double w, MACHCTX_t* partContext, Probe* part,
                                           ZLEVEL_t* levels) {
  const std::vector<ZLEVEL_t*> all = LevelsOf(levels);
  bool hadPart = false;
  for (size_t k = 0; k < all.size(); ++k) {
    ZLEVEL_t* level = all[k];
    (void)TraceNestListRelease(&level->nest);
    // At this point boundaries holds the part's contours and altBoundaries the parked stock loops.
    // The stock loops take their place in boundaries while the contours stay in the local holder,
    // which frees them on any early exit. On an intermediate level the parked loops are the copied
    // contours of the level below.
    TraceListPtr slices(level->boundaries);
    level->boundaries = level->altBoundaries;
    level->altBoundaries = nullptr;
    if (slices != nullptr) {
      if (level->boundaries == nullptr) continue;  // no stock here: the slices go
      ERR_PASS(OrientAndUntangle(0, meanTol, cellP, part, &slices));
      // New corners can make a loop cross itself, which is why the self-crossing split runs a
      // second time right after this step.
      ERR_PASS(TahRestoreSharpCorners(cellP, part->positions.get(), part->projector.get(), slices.get()));
      ERR_PASS(OnHeld(&slices, [&](TRACELISTNODE_t** list) {
        return TahSplitSelfCrossingTraces(cellP, cellP * cellP, list, nullptr);
      }));
      // Both lists are cut where they cross, so slice pieces and stock pieces share end points
      // there and the later join can change over from one to the other.
      ERR_PASS(OnHeld(&slices, [&](TRACELISTNODE_t** list) {
        return TraceListsSplitAtCrossings(list, &level->boundaries);
      }));
      ERR_PASS(OnHeld(&slices, [&](TRACELISTNODE_t** list) { return TahClipTracesToRegion(level->z, region, list); }));
      ERR_PASS(OnHeld(&slices, [&](TRACELISTNODE_t** list) {
        return TraceListRemoveShorterThan(list, kShortPieceFactor * meanTol);
      }));
    }
    // hadPart tells the two kinds of level without slices apart: above the part's first slice the
    // stock loops stay whole, below its last one they must go.
    if (slices == nullptr && hadPart) {
      // Below the part's last slice the part fills the level.
      EmptyLevelsFrom(all, k);
      break;
    }
    if (slices != nullptr) hadPart = true;
    // The join picks its way among stock and slice pieces together, so the slices have to be in
    // the same list first. Where the level has no slices, the stock loops go through the same
    // steps alone.
    BsListConcat(slices.release(), &level->boundaries);
    ERR_PASS(TraceGraphJoinTraces(meanTol, kJoinLargestTurn, &level->boundaries));
    ERR_PASS(TraceListCloseGaps(meanTol, level->boundaries));
    (void)TraceListKeepAreaRange(4.0 * w * w, nullptr, &level->boundaries);  // always 0
    ERR_PASS(TahDropTracesAboveLevel(progress, level->z, partContext, &level->boundaries));
  }
  return 0;
}

}  // namespace

// levels must be the head of the ring that contains level, as it is the end mark. The walk runs
// from level to the end of the ring, and covers the whole ring when level is the head itself. Only
// the subLevels lists are freed; the levels stay in the ring.
void TahFreeSubLevelsFrom(ZLEVEL_t* level, ZLEVEL_t* levels) {
  if (level == nullptr || levels == nullptr) return;
  ZLEVEL_t* each = level;
  do {
    TahLevelListFree(&each->subLevels);
    each = each->next;
  } while (each != levels);
}

// For every main level without boundaries, the unbroken run of intermediate levels just before it
// in the ring loses its loops. With main A, two intermediate levels and an empty main B, those two
// are cleared and A is untouched. It works on neighbours in the flat ring, so it has to run before
// TahHangSubLevels.
int32_t TahClearSubLevelsAboveEmpty(ZLEVEL_t* levels) {
  const std::vector<ZLEVEL_t*> all = LevelsOf(levels);
  for (size_t k = 0; k < all.size(); ++k) {
    if (IsSub(all[k]) || all[k]->boundaries != nullptr) continue;
    for (size_t up = k; up > 0 && IsSub(all[up - 1]); --up) {
      (void)TraceNestListRelease(&all[up - 1]->nest);
      (void)TraceListFree(&all[up - 1]->boundaries);
    }
  }
  return 0;
}

// Turns the flat ring into main levels that own their intermediate levels. Those in front of a
// main level go to that level: S1 S2 M1 S3 M2 becomes M1 with S1 and S2, and M2 with S3. If M2 has
// no boundaries, S3 is freed while M2 itself stays in the list.
int32_t TahHangSubLevels(ZLEVEL_t** levels) {
  if (levels == nullptr || *levels == nullptr) return 0;
  const std::vector<ZLEVEL_t*> all = LevelsOf(*levels);
  ZLEVEL_t* rebuilt = nullptr;
  ZLEVEL_t* pending = nullptr;
  for (ZLEVEL_t* level : all) {
    // Each level becomes a ring of its own before it is appended. The old links are no longer
    // needed, as the order was saved in the vector.
    level->next = level;
    level->prev = level;
    if (IsSub(level)) {
      TahLevelListAppend(level, &pending);
      continue;
    }
    if (level->boundaries != nullptr) {
      TahLevelListConcat(pending, &level->subLevels);
    } else {
      TahLevelListFree(&pending);
    }
    // The collected levels now belong to the main level or are freed, so the next group has to
    // start empty.
    pending = nullptr;
    TahLevelListAppend(level, &rebuilt);
  }
  // Intermediate levels behind the last main level have no main level to hang under. In a ring
  // without main levels everything ends here and *levels becomes null.
  TahLevelListFree(&pending);
  *levels = rebuilt;
  return 0;
}

// Gives each intermediate level an outer limit for the part pass: the part contour of the next
// level in the ring, lifted to its own height. It has to run after the part slicing, which
// supplies those contours, and before the part pass moves altBoundaries to boundaries. The last
// level has no successor and gets nothing.
int32_t TahCopyLowerContoursToSubLevels(double meanTol, ARRAY_t* positions, PROJECTOR_t* projector,
                                        ZLEVEL_t* levels) {
  const std::vector<ZLEVEL_t*> all = LevelsOf(levels);
  for (size_t k = 0; k + 1 < all.size(); ++k) {
    ZLEVEL_t* upper = all[k];
    if (!IsSub(upper)) continue;
    ZLEVEL_t* lower = all[k + 1];
    if (lower->boundaries == nullptr) continue;
    TRACELISTNODE_t* node = lower->boundaries;
    do {
      int32_t side = 0;
      ERR_PASS(TahProbeMaterialSide(meanTol, projector, positions, node->trace, &side));
      // This turns the lower level's own loops, not a copy, so they stay turned after the call.
      if (side == -1) RingReverse(node->trace);
      node = BsListNext(node);
    } while (node != lower->boundaries);
    TRACELISTNODE_t* copies = nullptr;
    ERR_PASS(TraceListCopy(lower->boundaries, &copies));
    TRACELISTNODE_t* copy = copies;
    do {
      RINGNODE_t* vertexNode = copy->trace->first;
      if (vertexNode != nullptr) {
        do {
          auto* vertex = static_cast<TRACEVERTEX_t*>(vertexNode->data);
          vertex->flags = kLowerContourFlag;
          vertexNode = BsListNext(vertexNode);
        } while (vertexNode != copy->trace->first);
      }
      // The copies end up running opposite to the lower level's loops, because they serve as the
      // outer limit here and not as part slices.
      RingReverse(copy->trace);
      copy = BsListNext(copy);
    } while (copy != copies);
    TraceListSetZ(upper->z, copies);
    BsListConcat(copies, &upper->altBoundaries);
  }
  return 0;
}

// Measures each region as its outer loop less its islands: an outer loop of area 100 with an
// island of 40 counts 60. Region and islands are kept or dropped together, and a net area of
// exactly minArea is dropped. The kept loops end up in region order, not in the order of the
// input. The list is not relinked until all areas have been measured.
int32_t TahDropSmallRegions(double minArea, TRACELISTNODE_t** list) {
  if (list == nullptr || *list == nullptr) return 0;
  NestNodesPtr forest;
  {
    TRACENEST_t* made = nullptr;
    ERR_PASS(TraceNestFromTraceList(*list, &made));
    int32_t status = TraceNestBuild(&made);
    if (status == 0) status = TraceNestToRegions(&made);
    forest.reset(made);
    ERR_PASS(status);
  }
  std::vector<TRACELISTNODE_t*> nodes;
  {
    TRACELISTNODE_t* node = *list;
    do {
      nodes.push_back(node);
      node = BsListNext(node);
    } while (node != *list);
  }
  // Maps a loop back to its list node by pointer, which works because the forest refers to the
  // list's own traces and not to copies.
  auto nodeOf = [&](const TRACE_t* trace) -> TRACELISTNODE_t* {
    for (TRACELISTNODE_t* node : nodes) {
      if (node->trace == trace) return node;
    }
    return nullptr;
  };
  std::vector<TRACELISTNODE_t*> kept;
  std::vector<TRACELISTNODE_t*> dropped;
  TRACENEST_t* region = forest.get();
  if (region != nullptr) {
    do {
      double area = 0.0;
      ERR_PASS(TraceArea(region->trace, &area));
      double net = std::fabs(area);
      for (TRACENEST_t* island = region->children; island != nullptr;) {
        double islandArea = 0.0;
        ERR_PASS(TraceArea(island->trace, &islandArea));
        net -= std::fabs(islandArea);
        island = BsListNext(island);
        if (island == region->children) break;
      }
      std::vector<TRACELISTNODE_t*>& to = net > minArea ? kept : dropped;
      to.push_back(nodeOf(region->trace));
      for (TRACENEST_t* island = region->children; island != nullptr;) {
        to.push_back(nodeOf(island->trace));
        island = BsListNext(island);
        if (island == region->children) break;
      }
      region = BsListNext(region);
    } while (region != forest.get());
  }
  // Only the tree nodes go here. It has to happen before the dropped loops are freed, or the tree
  // would point at freed traces.
  forest.reset();
  std::unordered_set<TRACELISTNODE_t*> placed;
  TRACELISTNODE_t* rebuilt = nullptr;
  for (TRACELISTNODE_t* node : kept) {
    // placed makes sure that each list node is moved or freed once, even if the forest should name
    // a loop twice.
    if (node == nullptr || !placed.insert(node).second) continue;
    (void)BsListRemove(node, list);
    BsListAppend(node, &rebuilt);
  }
  for (TRACELISTNODE_t* node : dropped) {
    if (node == nullptr || !placed.insert(node).second) continue;
    (void)BsListRemove(node, list);
    (void)TraceListFree(&node);
  }
  // Anything the regions did not reach stays, behind them.
  BsListConcat(*list, &rebuilt);
  *list = rebuilt;
  return 0;
}

// The loops change owner twice: from the list to the forest, and from there back into the list.
// From the moment the list is emptied, a failure costs the caller the loops, because the forest
// frees them and *list stays null.
int32_t TahKeepAlternatingLoops(TRACELISTNODE_t** list) {
  if (list == nullptr || *list == nullptr) return 0;
  TRACENEST_t* made = nullptr;
  ERR_PASS(TraceNestFromTraceList(*list, &made));
  // The forest takes the traces over; the list keeps only its nodes.
  NestPtr forest(made);
  TRACELISTNODE_t* node = *list;
  do {
    // Without clearing these pointers, freeing the list would free the loops that the forest now
    // owns.
    node->trace = nullptr;
    node = BsListNext(node);
  } while (node != *list);
  (void)TraceListFree(list);
  made = forest.release();
  int32_t status = TraceNestBuild(&made);
  if (status == 0) status = TraceNestToRegions(&made);
  forest.reset(made);
  ERR_PASS(status);
  made = forest.release();
  ERR_PASS(TraceNestCollectAlternating(1, &made, list));
  return 0;
}

int32_t TahFilterRegionsByStart(MACHCTX_t* partContext, TRACELISTNODE_t** list) {
  if (list == nullptr || *list == nullptr) return 0;
  // Each loop is judged on its own: the region grouping changes nothing.
  ERR_PASS(TahDropTracesAboveStart(partContext, list));
  return 0;
}

// Draws each end of an open trace to the closest point on another trace, if that lies nearer than
// distance. The trace's own points are not considered, so a list with a single trace stays as it
// is. Traces extended earlier in the walk are already targets in their longer form.
int32_t TahExtendOpenEnds(double distance, TRACELISTNODE_t* list) {
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACELISTNODE_t* node = list;
  do {
    TRACE_t* trace = node->trace;
    if (trace != nullptr && trace->first != nullptr && TraceIsClosedXY(trace) == 0) {
      for (const bool atStart : {true, false}) {
        // The last vertex is the one before the first in the ring. It is looked up again for the
        // second end, after a vertex may have been put in front.
        RINGNODE_t* endNode = atStart ? trace->first : BsListPrev(trace->first);
        const TRACEVERTEX_t end = *static_cast<const TRACEVERTEX_t*>(endNode->data);
        const POINT3_t point = TraceVertexPoint(&end);
        double best = distance;
        POINT3_t target{};
        bool found = false;
        for (TRACELISTNODE_t* other = BsListNext(node); other != node; other = BsListNext(other)) {
          if (RingIsEmpty(other->trace) != 0) continue;
          POINT3_t nearest{};
          double gap = 0.0;
          double t = 0.0;
          TraceClosestPointXY(&point, other->trace, &nearest, &gap, &t, nullptr, nullptr, nullptr, nullptr);
          // best starts at the allowed distance and shrinks with each hit: with 0.75 allowed and
          // gaps of 0.9, 0.6 and 0.3, the first is refused and the third wins. A gap equal to the
          // limit does not count.
          if (gap < best) {
            best = gap;
            target = nearest;
            found = true;
          }
        }
        if (!found) continue;
        // The old end vertex stays and a copy of it is added at the target, so the new vertex
        // carries over the fields other than the position.
        TRACEVERTEX_t moved = end;
        moved.x = target.x;
        moved.y = target.y;
        moved.z = target.z;
        ERR_PASS(atStart ? RingPrepend(trace, &moved) : RingAppend(trace, &moved));
      }
    }
    node = BsListNext(node);
  } while (node != list);
  return 0;
}

// Prepares B minus A: listB keeps its pieces outside A and listA its pieces inside B, and the
// caller joins both. With A the square 0 to 10 and B the square 5 to 15, B loses its corner at
// (5,5) and A keeps only the two edges meeting at (10,10), which closes an L of area 75. Pieces of
// A on B's boundary stay unless strict is set; pieces of B on A's boundary always go.
int32_t TahSubtractRegionBoundaries(TRACELISTNODE_t** listA, TRACELISTNODE_t** listB, int32_t strict) {
  if (listA == nullptr || listB == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  NestNodesPtr nestA;
  NestNodesPtr nestB;
  TraceListPtr copiesA;
  TraceListPtr copiesB;
  // The trees must be made before the split, since afterwards the lists hold open pieces that no
  // longer bound an area.
  ERR_PASS(NestOfCopies(*listA, &nestA, &copiesA));
  ERR_PASS(NestOfCopies(*listB, &nestB, &copiesB));
  if (*listA != nullptr && *listB != nullptr) ERR_PASS(TraceListsSplitAtCrossings(listA, listB));
  if (nestA != nullptr) ERR_PASS(FilterPieces(nestA.get(), [](int32_t where) { return where == 0; }, listB));
  // With an empty listB there is no forest, every piece counts as outside, and listA ends up
  // empty.
  ERR_PASS(FilterPieces(
      nestB.get(), [strict](int32_t where) { return strict != 0 ? where == 1 : where != 0; }, listA));
  return 0;
}

int32_t TahRoughAgainstStock(CProgressMonitor* progress, TRACENEST_t* region, int32_t stockFlag, int32_t levelTree,
                             const STOCK_t* stock, double cell, double cellFactor, MACHCTX_t* partContext,
                             SBUFF_t* partSbuff, MACHCTX_t* stockContext, SBUFF_t* stockSbuff, ZLEVEL_t** levels) {
  ERR_PASS(CheckRoughInputs(region, true, stockFlag, partContext, partSbuff, stockContext, stockSbuff, levels));
  if (stock == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  const double reach = Reach(partContext, stockContext);
  const double grow = 2.0 * cell + reach;
  BOX_t regionBox{};
  ERR_PASS(TraceNestListBox(region, &regionBox));
  // The stock box is widened before the test, so a region just beside the stock still counts if
  // the tool could reach it. With cell 0.5 and a reach of 3 the margin is 4. The region's box is
  // widened afterwards, for the slicing.
  if (!OverlapXY(Grown(stock->box, grow), regionBox)) ERR_RETURN(TAHROUGH_OUTSIDE_STOCK);
  regionBox = Grown(regionBox, grow);
  // This works on the caller's own region tree. It has to come before the stock pass, where a
  // probe to the left of the region's loop depends on the direction of that loop.
  ERR_PASS(TraceNestOrient(region));

  // Stock pass: the stock loops of the main levels wait in altBoundaries.
  Probe at;
  ERR_PASS(ProjMachCtxRefresh(stockContext));
  ERR_PASS(MakeProbe(stockContext, &at));
  LEVELSLICE_t stockRequest{kSliceMain, *levels, nullptr, 0};
  ERR_PASS(TahSliceLevelsBySBuff(progress, cell, cellFactor, &regionBox, stockContext, stockSbuff, &stockRequest,
                                 *levels));
  const double cellS = MeanCell(stockSbuff);
  const double meanTol = MeanTol(partContext);
  bool hadStock = false;
  for (ZLEVEL_t* level : LevelsOf(*levels)) {
    // Intermediate levels were not sliced for the stock and get their parked loops in the part
    // pass.
    if (IsSub(level)) continue;
    (void)TraceNestListRelease(&level->nest);
    TraceListPtr loops(level->boundaries);
    level->boundaries = nullptr;
    if (loops != nullptr) {
      ERR_PASS(OrientAndUntangle(1, meanTol, cellS, &at, &loops));
      if (stockFlag != 0) {
        ERR_PASS(OnHeld(&loops, [&](TRACELISTNODE_t** list) { return TraceListSimplify(2.0 * meanTol, nullptr, nullptr, list); }));
      }
      ERR_PASS(OnHeld(&loops, [&](TRACELISTNODE_t** list) {
        return TahClipLevelLoopsToRegion(level->z, region, at.projector.get(), at.positions.get(), list);
      }));
    } else {
      // A level without a stock slice is either free of stock or filled by it across the whole
      // region, as no contour shows in both cases. Probing beside the start of the region's first
      // loop tells which.
      int32_t material = 0;
      (void)TahProbeLeftOfTraceStart(level->z, region->trace, at.projector.get(), at.positions.get(), &material);
      if (material == 0) continue;
      // The stock covers the whole region here.
      TRACELISTNODE_t* copies = nullptr;
      const int32_t status = TraceNestCopyRegionToList(region, &copies);
      loops.reset(copies);
      ERR_PASS(status);
      TraceListSetZ(level->z, loops.get());
      for (TRACELISTNODE_t* node = loops.get(); node != nullptr;) {
        RINGNODE_t* vertexNode = node->trace->first;
        if (vertexNode != nullptr) {
          do {
            // Overwrites whatever flags the copied vertices had. TahKeepHeldOrInsideTraces
            // recognises a loop by this flag on all its vertices and keeps it without a position
            // test.
            static_cast<TRACEVERTEX_t*>(vertexNode->data)->flags = TRACEVTX_HOLD_LINE;
            vertexNode = BsListNext(vertexNode);
          } while (vertexNode != node->trace->first);
        }
        node = BsListNext(node);
        if (node == loops.get()) break;
      }
    }
    if (loops == nullptr && hadStock) {
      TahFreeSubLevelsFrom(level, *levels);
      break;
    }
    if (loops != nullptr) hadStock = true;
    level->altBoundaries = loops.release();
  }

  // Part pass.
  ERR_PASS(ProjMachCtxRefresh(partContext));
  ERR_PASS(MakeProbe(partContext, &at));
  const BOX_t partBox = Grown(static_cast<const GEOM_t*>(partContext->part)->box, 2.0 * cellS + reach);
  double w = std::sqrt(2.0) * cellS;
  // If the part is out of reach of the region there is nothing to cut, and w keeps the value from
  // the stock buffer's cells. Otherwise it is taken anew from the part buffer.
  if (OverlapXY(partBox, regionBox)) {
    LEVELSLICE_t partRequest{kSliceAll, *levels, nullptr, 0};
    ERR_PASS(TahSliceLevelsBySBuff(progress, cellS, cellFactor, &regionBox, partContext, partSbuff, &partRequest,
                                   *levels));
    if (levelTree != 0) {
      ERR_PASS(TahCopyLowerContoursToSubLevels(meanTol, at.positions.get(), at.projector.get(), *levels));
    }
    const double cellP = MeanCell(partSbuff);
    w = std::sqrt(2.0) * cellP;
    ERR_PASS(SubtractPartInRegion(progress, region, meanTol, cellP, w, partContext, &at, *levels));
  }
  // A cancel noticed here leaves the levels without the final clean-up and, with a level tree,
  // still in the flat ring.
  ERR_PASS(CheckCancel(progress));

  // Parked loops are still there only when the part pass was skipped; otherwise
  // SubtractPartInRegion has moved or freed them on each level.
  RestoreStockLoops(*levels);
  for (ZLEVEL_t* level : LevelsOf(*levels)) ERR_PASS(CleanRegions(w, partContext, &level->boundaries));
  if (levelTree != 0) {
    (void)TahClearSubLevelsAboveEmpty(*levels);  // always 0
    (void)TahHangSubLevels(levels);              // always 0
  }
  return 0;
}

namespace {

// The closing steps of the roughing without region: empty levels take
// their stock slices back; with the level tree the intermediate levels are
// hung under the main levels.
void HandBackStockSlices(int32_t levelTree, ZLEVEL_t** levels) {
  // This matters for the call without a part, where all stock loops still wait in altBoundaries.
  // After a part pass every level has had them moved or freed.
  RestoreStockLoops(*levels);
  if (levelTree != 0) {
    (void)TahClearSubLevelsAboveEmpty(*levels);  // always 0
    (void)TahHangSubLevels(levels);              // always 0
  }
}

}  // namespace

// With a region the work goes to TahRoughAgainstStock, which needs part, stock and both buffers.
// Without one, the stock box bounds the work and the part is optional: if it is incomplete, the
// stock slices themselves become the regions.
int32_t TahScanRoughLevels(CProgressMonitor* progress, int32_t modeFlag, int32_t levelTree, const STOCK_t* stock,
                           int32_t reversal, double cell, double cellFactor, MACHCTX_t* partContext,
                           SBUFF_t* partSbuff, MACHCTX_t* stockContext, SBUFF_t* stockSbuff, TRACENEST_t* region,
                           ZLEVEL_t** levels) {
  (void)reversal;  // the passes' business, not the regions'
  if (levels == nullptr || *levels == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (modeFlag != 0 && (stockContext == nullptr || stockContext->tool == nullptr)) ERR_RETURN(ERR_NULL_OBJECT);
  const bool partComplete = partContext != nullptr && partContext->tool != nullptr && partContext->part != nullptr &&
                            partSbuff != nullptr;
  const bool stockComplete = stockContext != nullptr && stockContext->tool != nullptr && stockSbuff != nullptr;
  if (!partComplete && !stockComplete) ERR_RETURN(ERR_NULL_OBJECT);
  if (region != nullptr) {
    ERR_PASS(TahRoughAgainstStock(progress, region, modeFlag, levelTree, stock, cell, cellFactor, partContext,
                                  partSbuff, stockContext, stockSbuff, levels));
    return 0;
  }
  if (!stockComplete || stockContext->part == nullptr || stock == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  const MACHCTX_t* tolContext = partContext != nullptr ? partContext : stockContext;
  // Here w is the mean tolerance, while in TahRoughAgainstStock the same name stands for a minimum
  // width; this method calls that minWidth.
  const double w = MeanTol(tolContext);
  if (!(w >= kMinMeanTol)) ERR_RETURN(ERR_TOO_SMALL);
  const double reach = Reach(partContext, stockContext);
  const BOX_t roughBox = Grown(stock->box, 2.0 * cell + reach);

  // Stock pass.
  Probe at;
  ERR_PASS(MakeProbe(stockContext, &at));
  ERR_PASS(ProjMachCtxRefresh(stockContext));
  LEVELSLICE_t stockRequest{kSliceMain, *levels, nullptr, 0};
  ERR_PASS(TahSliceLevelsBySBuff(progress, cell, cellFactor, &roughBox, stockContext, stockSbuff, &stockRequest,
                                 *levels));
  const double u = MeanCell(stockSbuff);
  bool hadStock = false;
  for (ZLEVEL_t* level : LevelsOf(*levels)) {
    if (IsSub(level)) continue;
    (void)TraceNestListRelease(&level->nest);
    TraceListPtr loops(level->boundaries);
    level->boundaries = nullptr;
    if (loops != nullptr) {
      ERR_PASS(TahOrientTracesToMaterial(1, w, at.positions.get(), at.projector.get(), loops.get()));
      // Open ends are drawn to a neighbouring loop up to one and a half cells away, 0.75 for a
      // cell of 0.5. This precedes the split because the added segments can cross the loop they
      // belong to.
      ERR_PASS(TahExtendOpenEnds(1.5 * u, loops.get()));
      int32_t crossed = 0;
      ERR_PASS(OnHeld(&loops, [&](TRACELISTNODE_t** list) {
        return TahSplitSelfCrossingTraces(u, u * u, list, &crossed);
      }));
      if (crossed != 0) {
        ERR_PASS(TahOrientTracesToMaterial(1, w, at.positions.get(), at.projector.get(), loops.get()));
      }
      // With the flag set the loops are simplified twice, coarsely and then finely: for w = 0.02
      // with 0.04 and then 0.01. Without it only the fine step runs.
      if (modeFlag != 0) {
        ERR_PASS(OnHeld(&loops, [&](TRACELISTNODE_t** list) { return TraceListSimplify(2.0 * w, nullptr, nullptr, list); }));
      }
      ERR_PASS(OnHeld(&loops, [&](TRACELISTNODE_t** list) { return TraceListSimplify(0.5 * w, nullptr, nullptr, list); }));
    }
    // Empty levels before the first stock slice are passed over; the first empty one after it ends
    // the stock pass.
    if (loops == nullptr && hadStock) {
      TahFreeSubLevelsFrom(level, *levels);
      break;
    }
    if (loops != nullptr) hadStock = true;
    level->altBoundaries = loops.release();
  }
  if (!partComplete) {
    // The stock slices are the regions: nothing of the part to take away.
    HandBackStockSlices(levelTree, levels);
    return 0;
  }

  // Part pass.
  ERR_PASS(ProjMachCtxRefresh(partContext));
  ERR_PASS(MakeProbe(partContext, &at));
  const BOX_t partBox = Grown(static_cast<const GEOM_t*>(partContext->part)->box, 2.0 * u + reach);
  LEVELSLICE_t partRequest{kSliceAll, *levels, nullptr, 0};
  // The part is sliced with the mean cell of the stock buffer, not with the cell argument.
  ERR_PASS(TahSliceLevelsBySBuff(progress, u, cellFactor, &partBox, partContext, partSbuff, &partRequest, *levels));
  if (levelTree != 0) ERR_PASS(TahCopyLowerContoursToSubLevels(w, at.positions.get(), at.projector.get(), *levels));
  const double cellP = MeanCell(partSbuff);
  const double minWidth = std::sqrt(2.0) * cellP;
  const std::vector<ZLEVEL_t*> all = LevelsOf(*levels);
  bool hadPart = false;
  for (size_t k = 0; k < all.size(); ++k) {
    ZLEVEL_t* level = all[k];
    (void)TraceNestListRelease(&level->nest);
    TraceListPtr slices(level->boundaries);
    level->boundaries = level->altBoundaries;
    level->altBoundaries = nullptr;
    if (slices != nullptr && level->boundaries == nullptr) continue;  // no stock here
    if (slices != nullptr) {
      ERR_PASS(OrientAndUntangle(0, w, cellP, &at, &slices));
      ERR_PASS(TahRestoreSharpCorners(cellP, at.positions.get(), at.projector.get(), slices.get()));
      ERR_PASS(OnHeld(&slices, [&](TRACELISTNODE_t** list) {
        int32_t crossed = 0;
        ERR_PASS(TahSplitSelfCrossingTraces(cellP, cellP * cellP, list, &crossed));
        // The holder is empty inside the step, so the loops are reached through *list.
        if (crossed != 0) ERR_PASS(TahOrientTracesToMaterial(0, w, at.positions.get(), at.projector.get(), *list));
        return 0;
      }));
    }
    if (slices == nullptr && hadPart) {
      // Below the part's last slice the part fills the level: handing the
      // stock slices back would clear the stock through the part.
      EmptyLevelsFrom(all, k);
      break;
    }
    if (slices != nullptr) {
      hadPart = true;
      // Cuts both lists at their crossings, keeps the stock outside the part and the slices inside
      // or on the stock's edge. The pieces are still open here and become loops only in the join
      // below.
      ERR_PASS(OnHeld(&slices, [&](TRACELISTNODE_t** list) {
        return TahSubtractRegionBoundaries(list, &level->boundaries, 0);
      }));
      BsListConcat(slices.release(), &level->boundaries);
    }
    ERR_PASS(TraceGraphJoinTraces(w, kJoinLargestTurn, &level->boundaries));
    ERR_PASS(TraceListCloseGaps(w, level->boundaries));
    (void)TraceListKeepAreaRange(minWidth, nullptr, &level->boundaries);  // always 0
    ERR_PASS(CleanRegions(minWidth, partContext, &level->boundaries));
  }
  ERR_PASS(CheckCancel(progress));
  HandBackStockSlices(levelTree, levels);
  return 0;
}

// Keeps a loop if all its vertices carry the hold flag, or if its middle lies inside or on the
// edge of the nest. One vertex without the flag is enough to require the position test. An empty
// trace is not held, and without a nest only held loops remain.
int32_t TahKeepHeldOrInsideTraces(const TRACENEST_t* nest, TRACELISTNODE_t** list) {
  if (list == nullptr || *list == nullptr) return 0;
  TRACELISTNODE_t* node = *list;
  const int32_t count = BsListCount(*list);
  for (int32_t i = 0; i < count; ++i) {
    TRACELISTNODE_t* const next = BsListNext(node);
    bool held = node->trace != nullptr && node->trace->first != nullptr;
    if (held) {
      RINGNODE_t* vertexNode = node->trace->first;
      do {
        if ((static_cast<const TRACEVERTEX_t*>(vertexNode->data)->flags & TRACEVTX_HOLD_LINE) == 0) held = false;
        vertexNode = BsListNext(vertexNode);
      } while (held && vertexNode != node->trace->first);
    }
    int32_t where = held ? 1 : 0;
    if (!held && nest != nullptr) ERR_PASS(TahPieceWhere(node->trace, nest, &where));
    if (where == 0) {
      (void)BsListRemove(node, list);
      (void)TraceListFree(&node);
    }
    node = next;
  }
  return 0;
}

// If all traces are closed already, the list is returned untouched, even where loops cross one
// another. A single open trace is enough to have the whole list split at its crossings and joined
// anew, and what is still open after that is dropped.
int32_t TahJoinIntoClosedTraces(double tolerance, int32_t mode, TRACELISTNODE_t** list) {
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (*list == nullptr) return 0;
  bool allClosed = true;
  TraceListForEach(*list, [&](TRACELISTNODE_t* node) {
    if (TraceIsClosedXY(node->trace) == 0) allClosed = false;
  });
  if (allClosed) return 0;
  ERR_PASS(TraceListSplitAtCrossings(list));
  ERR_PASS(TraceGraphJoinTraces(tolerance, mode, list));
  (void)TraceListRemoveOpen(list);  // always 0
  return 0;
}

// The depth counts changes of height between neighbours in the list, not nesting: start heights
// -5, -5, -10 give depths 0, 0, 1. TahNestReverseTraces then reverses by mode and depth, so mode 2
// turns the loops of every second height. Nodes without vertices don't change the count but are
// still walked for their children.
void TahReverseNestsByLevelChange(int32_t mode, TRACENEST_t** list) {
  if (list == nullptr || *list == nullptr) return;
  TRACENEST_t* node = *list;
  int32_t depth = 0;
  double height = 0;
  bool first = true;
  do {
    TRACENEST_t* const next = BsListNext(node);
    if (node->trace != nullptr && node->trace->first != nullptr) {
      const double z = static_cast<const TRACEVERTEX_t*>(node->trace->first->data)->z;
      if (!first && std::fabs(z - height) > 1e-14) ++depth;
      height = z;
      first = false;
    }
    // One node at a time: the walk of the whole list below would count again.
    BSNODE_t* const after = node->next;
    // The node is cut out as a ring of one for the call, so only it and its children are walked.
    // Both links have to be put back before moving on, or the list falls apart.
    BSNODE_t* const before = node->prev;
    node->next = node;
    node->prev = node;
    TahNestReverseTraces(mode, depth, node);
    node->next = after;
    node->prev = before;
    node = next;
  } while (node != *list);
}

// ---- Corner-restored level loops ------------------------------------------------

namespace {

// Work array of the corner and gouge probes: 20 positions, growing by 20.
constexpr int32_t kRestoreProbeStep = 20;

// Puts the vertices of backup back into trace. The ring already holds at
// least as many nodes, so nothing is allocated.
[[nodiscard]] int32_t PutBack(const TRACE_t* backup, TRACE_t* trace) {
  RingClear(trace);
  if (backup->first == nullptr) return 0;
  const RINGNODE_t* node = backup->first;
  do {
    ERR_PASS(RingAppend(trace, node->data));
    node = BsListNext(node);
  } while (node != backup->first);
  return 0;
}

// Inside or on (TraceNestTraceInTrace not 0) against outside.
[[nodiscard]] int32_t InsideOrOn(const TRACE_t* a, const TRACE_t* b, bool* inside) {
  int32_t where = 0;
  ERR_PASS(TraceNestTraceInTrace(a, b, &where));
  *inside = where != 0;
  return 0;
}

// *fits when the restored loop may stand for the original in its level.
[[nodiscard]] int32_t RestoredLoopFits(const TRACE_t* original, TRACE_t* restored, TRACELISTNODE_t* boundaries,
                                       Probe* probe, bool* fits) {
  *fits = false;
  int32_t crosses = 0;
  // A self-crossing speaks against the restored loop only if the original had none.
  ERR_PASS(TahTraceSelfIntersects(restored, &crosses));
  if (crosses != 0) {
    int32_t crossedBefore = 0;
    ERR_PASS(TahTraceSelfIntersects(original, &crossedBefore));
    if (crossedBefore == 0) return 0;
  }
  bool kept = true;
  ERR_PASS(TraceListForEach(boundaries, [&](TRACELISTNODE_t* node) -> int32_t {
    const TRACE_t* other = node->trace;
    // The level's list contains the restored loop itself, as it was changed in place, so it is
    // skipped by pointer. After the first conflict the remaining loops are passed over.
    if (!kept || other == restored || RingIsEmpty(other) != 0) return 0;
    ERR_PASS(TraceCrossesTrace(0, restored, other, &crosses));
    bool was = false;
    bool is = false;
    // The crossing test alone isn't enough: a loop that grows right around a neighbour crosses
    // nothing, yet other then lies inside it where it lay outside before. So the nesting is
    // compared in both directions, before against after.
    ERR_PASS(InsideOrOn(original, other, &was));
    ERR_PASS(InsideOrOn(restored, other, &is));
    bool held = false;
    bool holds = false;
    ERR_PASS(InsideOrOn(other, original, &held));
    ERR_PASS(InsideOrOn(other, restored, &holds));
    kept = crosses == 0 && was == is && held == holds;
    return 0;
  }));
  if (!kept) return 0;
  int32_t gouges = 1;
  // The gouge check is the last test, reached only by loops that have passed all the others.
  ERR_PASS(PathOutputTraceGouges(restored, probe->projector.get(), probe->positions.get(), &gouges));
  *fits = gouges == 0;
  return 0;
}

// Restores the corners of one loop in place and keeps them when they fit.
[[nodiscard]] int32_t RestoreLoop(double cell, TRACE_t* trace, TRACELISTNODE_t* boundaries, Probe* probe) {
  TracePtr backup;
  // The corners are restored in the level's own loop, so this copy is the only way back.
  ERR_PASS(TraceCopy(trace, OwnedOut(backup)));
  TRACELISTNODE_t* single = nullptr;
  ERR_PASS(TraceListNodeCreate(trace, &single));
  int32_t status = TahRestoreSharpCorners(cell, probe->positions.get(), probe->projector.get(), single);
  // The one-node list only borrows the loop; without this line freeing it would free a loop the
  // level still uses.
  single->trace = nullptr;  // the level keeps the loop
  (void)TraceListFree(&single);
  bool fits = false;
  // An unchanged vertex count is taken to mean that no corner was added. The tests are skipped
  // then and the original vertices are put back.
  if (status == 0 && RingCount(trace) != RingCount(backup.get())) {
    status = RestoredLoopFits(backup.get(), trace, boundaries, probe, &fits);
  }
  // The original is put back before the status is checked, so a failed restoration or test does
  // not leave a half-changed loop in the level.
  if (!fits) ERR_PASS(PutBack(backup.get(), trace));
  ERR_PASS(status);
  return 0;
}

// Loops are handled one after another, and each is tested against its neighbours as they stand,
// with corners already restored in the earlier ones. The recursion reaches the intermediate levels
// hung under a main level.
[[nodiscard]] int32_t RestoreLevels(double cell, Probe* probe, ZLEVEL_t* levels) {
  for (ZLEVEL_t* level : LevelsOf(levels)) {
    ERR_PASS(TraceListForEach(level->boundaries, [&](TRACELISTNODE_t* node) -> int32_t {
      if (RingIsEmpty(node->trace) != 0) return 0;
      return RestoreLoop(cell, node->trace, level->boundaries, probe);
    }));
    if (level->subLevels != nullptr) ERR_PASS(RestoreLevels(cell, probe, level->subLevels));
  }
  return 0;
}

}  // namespace

// Changes the loops of all levels in place, using the mean of both cell sizes. The context is
// refreshed before a projector is created on it. Null levels are no error. If a loop fails, the
// ones handled before it keep their restored corners.
int32_t TahReplaceLevelTraces(double cellX, double cellY, MACHCTX_t* context, ZLEVEL_t* levels) {
  if (context == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (levels == nullptr) return 0;
  ERR_PASS(ProjMachCtxRefresh(context));
  Probe probe;
  ARRAY_t* array = nullptr;
  ERR_PASS(ArrayCreate(sizeof(TOOLPOS_t), kRestoreProbeStep, kRestoreProbeStep, &array));
  probe.positions.reset(array);
  PROJECTOR_t* made = nullptr;
  ERR_PASS(ProjectorCreate(context, nullptr, nullptr, array, ProjAppendToolPos, nullptr, &made));
  probe.projector.reset(made);
  return RestoreLevels(0.5 * (cellX + cellY), &probe, levels);
}
