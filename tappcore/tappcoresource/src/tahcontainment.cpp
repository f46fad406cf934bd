/*
 * Clips traces and level boundaries against nested loops, and drops traces according to what their
 * projection finds. The clipping routines work on copies of the region's loops: they split at the
 * crossings, keep pieces by where their middle lies and, where loops are wanted, join what is
 * left. The split has to come before the middle test, because one point can answer for a whole
 * piece only if the piece crosses no loop. Flags set on vertices before the join show afterwards
 * which loops consist of region edge alone.
 */
#include "tahcontainment.h"

#include <algorithm>
#include <cmath>

#include "array.h"
#include "box.h"
#include "bslist.h"
#include "error.h"
#include "pathproject.h"
#include "proj.h"
#include "progressmonitor.h"
#include "ring.h"
#include "tah.h"
#include "traceclean.h"
#include "tracecut.h"
#include "tracegraph.h"
#include "tracejoin.h"
#include "tracemeasure.h"
#include "tracerestart.h"
#include "tracetransform.h"
#include "tpos.h"

namespace {

using NestNodesPtr = Owned<TRACENEST_t, TraceNestListRelease>;
using PointProjectorPtr = Owned<POINTPROJECTOR_t, ProjPointProjectorFree>;

// Pieces and boundary pieces are chained within this.
constexpr double kJoinTol = 1e-6;
// Join mode: at a branch the walk takes the largest turning angle.
constexpr int32_t kJoinLargestTurn = 1;
// Level loops are closed across gaps up to this.
constexpr double kLoopGap = 0.001;
// A projected run may reach this far above the level.
constexpr double kAboveLevelTol = 1e-6;
// Positions the part probes reserve in their ring.
constexpr int32_t kProbeRingReserve = 500;

// Covers both a missing list pointer and a list without nodes, so callers may dereference *list
// once this is false.
bool IsEmpty(const TRACELISTNODE_t* const* list) { return list == nullptr || *list == nullptr; }

// The point at half the piece's length.
[[nodiscard]] int32_t PieceMiddle(const TRACE_t* trace, POINT3_t* middle) {
  // The trace must have at least one vertex, since first is read without a test; callers check
  // RingIsEmpty beforehand.
  const auto* firstVertex = static_cast<const TRACEVERTEX_t*>(trace->first->data);
  const POINT3_t start = TraceVertexPoint(firstVertex);
  ERR_PASS(TraceGetMidPointBetween(trace, nullptr, &start, nullptr, nullptr, nullptr, middle, nullptr));
  return 0;
}

// Keeps the pieces whose middle lies inside or on the region node (outer
// loop minus its direct islands; regionTest) or the forest; frees the rest.
[[nodiscard]] int32_t KeepPieces(const TRACENEST_t* nest, bool regionTest, TRACELISTNODE_t** list) {
  // Without a nest there is nothing to test against, so every piece stays.
  if (nest == nullptr || IsEmpty(list)) return 0;
  TRACELISTNODE_t* node = *list;
  // The count is taken up front because the head node may itself be removed, which leaves no fixed
  // node to stop at.
  const int32_t count = BsListCount(*list);
  for (int32_t i = 0; i < count; ++i) {
    // The successor is fetched before the node can be freed.
    TRACELISTNODE_t* const next = BsListNext(node);
    int32_t where = 1;  // an empty piece has no middle to test: it stays
    if (RingIsEmpty(node->trace) == 0) {
      POINT3_t middle{};
      ERR_PASS(PieceMiddle(node->trace, &middle));
      where = 0;
      if (regionTest) {
        // The direct children are passed as the islands to subtract, so a piece inside an island
        // is dropped here, while loops nested deeper play no part.
        ERR_PASS(TraceNestLocatePointInRegion(&middle, nest, nest->children, &where));
      } else {
        ERR_PASS(TraceNestLocatePoint(&middle, nest, &where));
      }
    }
    // Only 0 means outside; any other answer, including a middle lying on a loop, keeps the piece.
    if (where == 0) {
      (void)BsListRemove(node, list);  // the node is on the list
      (void)TraceListFree(&node);
    }
    node = next;
  }
  return 0;
}

// Visits the vertices once each in ring order. The ring is circular, so the walk ends on returning
// to first, and the visitor must not remove nodes.
template <class Visit>
void ForEachVertex(const TRACE_t* trace, Visit visit) {
  if (trace == nullptr || trace->first == nullptr) return;
  RINGNODE_t* node = trace->first;
  do {
    visit(static_cast<TRACEVERTEX_t*>(node->data));
    node = BsListNext(node);
  } while (node != trace->first);
}

// Sets every vertex's flags to value, keeping TRACEVTX_ARC_INTERIOR.
void SetFlags(int32_t value, TRACELISTNODE_t* list) {
  if (list == nullptr) return;
  TRACELISTNODE_t* node = list;
  do {
    ForEachVertex(node->trace, [value](TRACEVERTEX_t* vertex) {
      vertex->flags = value | (vertex->flags & TRACEVTX_ARC_INTERIOR);
    });
    node = BsListNext(node);
  } while (node != list);
}

// 1 when every vertex carries the flag bit.
bool AllVerticesFlagged(int32_t flag, const TRACE_t* trace) {
  // Starts as true, so a trace without vertices counts as fully flagged.
  bool all = true;
  ForEachVertex(trace, [&](const TRACEVERTEX_t* vertex) {
    if ((vertex->flags & flag) == 0) all = false;
  });
  return all;
}

// Turns the copies of a region's loops: the first (outer) counter-clockwise,
// the islands clockwise.
[[nodiscard]] int32_t OrientRegionCopies(TRACELISTNODE_t* list) {
  if (list == nullptr) return 0;
  TRACELISTNODE_t* node = list;
  do {
    int32_t orientation = 0;
    ERR_PASS(TraceGetOrientation(node->trace, &orientation));
    // Relies on the outer loop being the first in the list. With 1 for counter-clockwise and -1
    // for clockwise, an outer loop measured as -1 is reversed while an island measured as -1
    // stays. The material then lies to the left of every loop.
    const int32_t wanted = node == list ? 1 : -1;
    if (orientation != wanted) RingReverse(node->trace);
    node = BsListNext(node);
  } while (node != list);
  return 0;
}

// Frees the traces for which drop answers true.
template <class Drop>
[[nodiscard]] int32_t DropTraces(TRACELISTNODE_t** list, Drop drop) {
  if (IsEmpty(list)) return 0;
  TRACELISTNODE_t* node = *list;
  const int32_t count = BsListCount(*list);
  for (int32_t i = 0; i < count; ++i) {
    TRACELISTNODE_t* const next = BsListNext(node);
    bool dropIt = false;
    // If the test fails the walk stops there: traces already dropped are gone, the others remain
    // on the list.
    ERR_PASS(drop(node, &dropIt));
    if (dropIt) {
      (void)BsListRemove(node, list);
      (void)TraceListFree(&node);
    }
    node = next;
  }
  return 0;
}

[[nodiscard]] int32_t JoinPieces(TRACELISTNODE_t** list) {
  ERR_PASS(TraceGraphJoinTraces(kJoinTol, kJoinLargestTurn, list));
  return 0;
}

// A temporary region tree over copies of the loops; the copies in *copies.
[[nodiscard]] int32_t TreeOverCopies(TRACELISTNODE_t* loops, TraceListPtr* copies, NestNodesPtr* tree) {
  TRACELISTNODE_t* made = nullptr;
  ERR_PASS(TraceListCopy(loops, &made));
  copies->reset(made);
  TRACENEST_t* forest = nullptr;
  ERR_PASS(TraceNestFromTraceList(made, &forest));
  tree->reset(forest);
  // The build may change the root pointer, so the tree is released to a plain pointer for the call
  // and handed back before the status is checked. That way a failed build is still freed.
  forest = tree->release();
  const int32_t status = TraceNestBuild(&forest);
  tree->reset(forest);
  ERR_PASS(status);
  return 0;
}

// Steps 3 to 5 of the level intersection: the loops of *boundaries and the
// cutters are split at their crossings, the cutter pieces kept inside the
// boundaries' material, the boundary pieces inside the region node
// (regionTest) or the forest, and all joined.
[[nodiscard]] int32_t IntersectWithCutters(const TRACENEST_t* nest, bool regionTest, TraceListPtr* cutters,
                                           TRACELISTNODE_t** boundaries) {
  // The tree needs whole loops, so it is built over copies before the split below breaks
  // *boundaries into pieces. Example: boundaries are the square 0 to 10 in X and Y, the cutter the
  // square 5 to 15. They cross at (10,5) and (5,10); the cutter keeps its run through (5,5), the
  // boundary its run through (10,10), and the join gives the square 5 to 10.
  TraceListPtr copies;
  NestNodesPtr tree;
  ERR_PASS(TreeOverCopies(*boundaries, &copies, &tree));
  {
    // The split may replace the head of the cutter list, so the owner lets go for the call and
    // takes the new head back before any error return.
    TRACELISTNODE_t* cut = cutters->release();
    const int32_t status = TraceListsSplitAtCrossings(boundaries, &cut);
    cutters->reset(cut);
    ERR_PASS(status);
  }
  {
    TRACELISTNODE_t* cut = cutters->release();
    const int32_t status = KeepPieces(tree.get(), false, &cut);
    cutters->reset(cut);
    ERR_PASS(status);
  }
  // The two tests are crossed: cutter pieces were checked against the boundaries' tree, boundary
  // pieces are checked against the nest the cutters came from.
  ERR_PASS(KeepPieces(nest, regionTest, boundaries));
  BsListConcat(cutters->release(), boundaries);
  ERR_PASS(JoinPieces(boundaries));
  return 0;
}

// Copies of the region node's outer loop and direct islands (regionOnly)
// or of every loop of the forest, held by *copies.
[[nodiscard]] int32_t CopyLoops(bool regionOnly, const TRACENEST_t* nest, TraceListPtr* copies) {
  TRACELISTNODE_t* made = nullptr;
  // The list is handed to *copies before the status is checked, so a partly filled list is freed
  // on failure.
  const int32_t status = regionOnly ? TraceNestCopyRegionToList(nest, &made) : TraceNestCopyTracesToList(nest, &made);
  copies->reset(made);
  ERR_PASS(status);
  return 0;
}

// Creates the ring that receives projected positions; its element size must match the TOOLPOS_t
// that TahProjectionSinkAppend adds.
[[nodiscard]] int32_t ProbeRing(RING_t** ring) {
  ERR_PASS(RingCreateReserved(sizeof(TOOLPOS_t), kProbeRingReserve, ring));
  return 0;
}

// Stores the highest Z of the trace's box in *top.
[[nodiscard]] int32_t BottomOfBox(const TRACE_t* trace, double* top) {
  BOX_t box{};
  TraceGetBox(trace, &box);
  *top = box.maxZ;
  return 0;
}

}  // namespace

// Gives the same answer as the forest test in KeepPieces for a single piece, including 1 for an
// empty one, but treats a null argument as an error.
int32_t TahPieceWhere(const TRACE_t* piece, const TRACENEST_t* forest, int32_t* where) {
  if (piece == nullptr || forest == nullptr || where == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *where = 1;
  if (RingIsEmpty(piece) != 0) return 0;
  POINT3_t middle{};
  ERR_PASS(PieceMiddle(piece, &middle));
  *where = 0;
  ERR_PASS(TraceNestLocatePoint(&middle, forest, where));
  return 0;
}

// Nothing is split here, so each trace stays or goes as a whole. A straight trace from X 0 to 10
// against a loop covering X 4 to 20 has its middle at 5 and stays complete, including the part
// from 0 to 4 outside.
int32_t TahKeepTracesInNest(double unused, const TRACENEST_t* forest, TRACELISTNODE_t** traces) {
  (void)unused;
  ERR_PASS(KeepPieces(forest, false, traces));
  return 0;
}

// The region's loops serve only as cutters and are freed on return. The kept pieces are not
// joined, so a trace that crosses the region may come back as several open pieces.
int32_t TahClipTracesToRegion(double height, const TRACENEST_t* region, TRACELISTNODE_t** traces) {
  if (region == nullptr || IsEmpty(traces)) return 0;
  TraceListPtr cutters;
  ERR_PASS(CopyLoops(true, region, &cutters));
  TraceListSetZ(height, cutters.get());
  ERR_PASS(TraceListSplitByList(cutters.get(), traces));
  ERR_PASS(KeepPieces(region, true, traces));
  return 0;
}

// Closes the clipped contours along the region's edges. Edge pieces are not filtered by position;
// those that join no contour piece are removed after the join by their flags.
int32_t TahClipContoursToRegion(double height, const TRACENEST_t* region, TRACELISTNODE_t** traces) {
  if (region == nullptr || IsEmpty(traces)) return 0;
  (void)TahOrientTracesByPointA(1, *traces);  // always 0
  TraceListPtr edges;
  ERR_PASS(CopyLoops(true, region, &edges));
  // The copies, not the caller's region, are turned.
  ERR_PASS(OrientRegionCopies(edges.get()));
  {
    TRACELISTNODE_t* cut = edges.release();
    const int32_t status = TraceListsSplitAtCrossings(traces, &cut);
    edges.reset(cut);
    ERR_PASS(status);
  }
  ERR_PASS(KeepPieces(region, true, traces));
  // With no contour piece left the edges alone have nothing to close, so they are freed with their
  // owner.
  if (*traces == nullptr) return 0;
  // Flags are set after the split so that the vertices at the crossings carry them too, and before
  // the join, because afterwards the two origins could not be told apart.
  SetFlags(TAHCLIP_PIECE, *traces);
  SetFlags(TAHCLIP_CONTOUR_EDGE, edges.get());
  BsListConcat(edges.release(), traces);
  ERR_PASS(JoinPieces(traces));
  // A trace with even one vertex from a contour piece stays; only traces made entirely of region
  // edge go.
  ERR_PASS(DropTraces(traces, [](TRACELISTNODE_t* node, bool* drop) -> int32_t {
    *drop = AllVerticesFlagged(TAHCLIP_CONTOUR_EDGE, node->trace);
    return 0;
  }));
  // The height is applied last, to contour and edge vertices alike, since the edge copies have
  // kept the region's own Z until now.
  TraceListSetZ(height, *traces);
  return 0;
}

int32_t TahIntersectLevelWithRegion(int32_t regionOnly, const TRACENEST_t* region, ZLEVEL_t* level) {
  if (region == nullptr || level == nullptr) return 0;
  TraceListPtr cutters;
  ERR_PASS(CopyLoops(regionOnly != 0, region, &cutters));
  TraceListSetZ(level->z, cutters.get());
  SetFlags(TAHCLIP_PIECE, cutters.get());
  // The nest shares the traces the clip replaces.
  (void)TraceNestListRelease(&level->nest);
  // A level without boundaries takes over the region's loops whole, already at the level's height
  // and flagged.
  if (level->boundaries == nullptr) {
    level->boundaries = cutters.release();
    return 0;
  }
  ERR_PASS(IntersectWithCutters(region, regionOnly != 0, &cutters, &level->boundaries));
  return 0;
}

// Walks the circular list of levels. Unlike TahIntersectLevelWithRegion, a level without
// boundaries is skipped and stays empty. The nest of each clipped level is released and not
// rebuilt here.
int32_t TahIntersectLevelsWithNest(const TRACENEST_t* forest, ZLEVEL_t* levels) {
  if (forest == nullptr || levels == nullptr) return 0;
  ZLEVEL_t* level = levels;
  do {
    if (level->boundaries != nullptr) {
      TraceListPtr cutters;
      ERR_PASS(CopyLoops(false, forest, &cutters));
      TraceListSetZ(level->z, cutters.get());
      SetFlags(TAHCLIP_PIECE, cutters.get());
      (void)TraceNestListRelease(&level->nest);
      ERR_PASS(IntersectWithCutters(forest, false, &cutters, &level->boundaries));
    }
    level = level->next;
  } while (level != levels);
  return 0;
}

// The cutters keep the forest's own Z and flags here, as no level supplies a height.
int32_t TahIntersectLoopsWithNest(const TRACENEST_t* forest, TRACELISTNODE_t** loops) {
  if (forest == nullptr || IsEmpty(loops)) return 0;
  TraceListPtr cutters;
  ERR_PASS(CopyLoops(false, forest, &cutters));
  ERR_PASS(IntersectWithCutters(forest, false, &cutters, loops));
  return 0;
}

// Keeps the parts of the traces inside the loops' material. *loops is changed as well: it comes
// back split at the crossings and is not joined again.
int32_t TahClipTraceListToLoops(TRACELISTNODE_t** loops, TRACELISTNODE_t** traces) {
  if (IsEmpty(loops) || IsEmpty(traces)) return 0;
  NestNodesPtr tree;
  {
    TRACENEST_t* forest = nullptr;
    ERR_PASS(TraceNestFromTraceList(*loops, &forest));
    const int32_t status = TraceNestBuild(&forest);
    tree.reset(forest);
    ERR_PASS(status);
  }
  // The tree keeps the unsplit loops.
  TraceListPtr copies;
  {
    TRACELISTNODE_t* made = nullptr;
    // Points the tree's nodes at copies before the split, which would otherwise cut the very loops
    // the middle test needs. The copies list owns them and must last until that test is done.
    const int32_t status = TahNestDetachTraceCopies(tree.get(), &made);
    copies.reset(made);
    ERR_PASS(status);
  }
  ERR_PASS(TraceListsSplitAtCrossings(traces, loops));
  ERR_PASS(KeepPieces(tree.get(), false, traces));
  return 0;
}

int32_t TahClipLevelLoopsToRegion(double height, const TRACENEST_t* region, PROJECTOR_t* projector,
                                  ARRAY_t* positions, TRACELISTNODE_t** loops) {
  if (region == nullptr || IsEmpty(loops)) return 0;
  TraceListPtr edges;
  ERR_PASS(CopyLoops(true, region, &edges));
  TraceListSetZ(height, edges.get());
  // Set before the split and join so that a loop made only of region edge can be recognised below.
  SetFlags(TAHCLIP_LEVEL_EDGE, edges.get());
  {
    TRACELISTNODE_t* cut = edges.release();
    const int32_t status = TraceListsSplitAtCrossings(loops, &cut);
    edges.reset(cut);
    ERR_PASS(status);
  }
  ERR_PASS(KeepPieces(region, false, loops));
  BsListConcat(edges.release(), loops);
  ERR_PASS(JoinPieces(loops));
  // Small gaps are closed first, because the next step removes whatever is still open.
  ERR_PASS(TraceListCloseGaps(kLoopGap, *loops));
  (void)TraceListRemoveOpen(loops);  // always 0
  ERR_PASS(DropTraces(loops, [&](TRACELISTNODE_t* node, bool* drop) -> int32_t {
    // A loop with any vertex from the original level loops is kept without probing.
    if (!AllVerticesFlagged(TAHCLIP_LEVEL_EDGE, node->trace)) return 0;
    int32_t material = 0;
    // An edge-only loop survives only if the probe finds material. Without a projector or
    // positions, or when the probe fails, material stays 0 and the loop is dropped.
    if (projector != nullptr && positions != nullptr) {
      (void)TahProbeLeftOfTraceStart(height, node->trace, projector, positions, &material);  // always 0
    }
    *drop = material == 0;
    return 0;
  }));
  return 0;
}

// Answers whether the part reaches the given height just left of the trace's start. Errors are
// reported but not returned: the result is 0 with *material at 0. The positions array must be the
// one the projector fills, as nothing here connects the two.
int32_t TahProbeLeftOfTraceStart(double height, const TRACE_t* trace, PROJECTOR_t* projector, ARRAY_t* positions,
                                 int32_t* material) {
  if (material == nullptr) return 0;
  *material = 0;
  if (trace == nullptr || projector == nullptr || positions == nullptr || projector->context == nullptr) return 0;
  POINT3_t start{};
  POINT3_t tangent{};
  int32_t status = TraceGetEnds(0, trace, &start, &tangent);
  if (status < 0) {
    ErrorReport(status, __FILE__, __LINE__);
    return 0;
  }
  // The tangent turned a quarter counter-clockwise in XY: (1,0) gives (0,1), which is the left
  // side. For a counter-clockwise loop that is its inside.
  POINT3_t normal{-tangent.y, tangent.x, 0.0};
  const double length = MathLength(normal);
  // A tangent with no XY part gives length 0; skipping the scaling avoids a division by zero, and
  // the segment then shrinks to the start point.
  if (length > 0.0) normal = MathScale(normal, 1.0 / length);
  const MACHCTX_t* context = projector->context;
  // The probe is as long as the mean of the two tolerances: 0.02 and 0.01 give 0.015.
  const double d = (context->outsideTolerance + context->insideTolerance) * 0.5;
  // Clears results of earlier probes, so that the count tested below belongs to this segment.
  ArrayClear(positions);
  POINT3_t from = start;
  POINT3_t to = MathAdd(start, MathScale(normal, d));
  status = ProjectorSetSegment(&from, &to, projector);
  if (status == 0) status = ProjectorCompute(projector);
  if (status < 0) {
    ErrorReport(status, __FILE__, __LINE__);
    return 0;
  }
  if (positions->count > 0) {
    const auto* first = static_cast<const TOOLPOS_t*>(positions->data);
    // Only the first position counts. At height 5, a found tip at Z 7 or exactly 5 means material,
    // one at Z 4 does not.
    if ((first->flags & TPOS_FOUND) != 0 && height <= first->tip.z) *material = 1;
  }
  return 0;
}

// Callback given to the point projector; the untyped argument must be the RING_t passed when the
// projector was created.
int32_t TahProjectionSinkAppend(void* ring, TOOLPOS_t* position) {
  if (ring == nullptr || position == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(RingAppend(static_cast<RING_t*>(ring), position));
  return 0;
}

int32_t TahDropTracesAboveLevel(CProgressMonitor* progress, double height, MACHCTX_t* context,
                                TRACELISTNODE_t** traces) {
  if (IsEmpty(traces)) return 0;
  if (context == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  // Length cut from the ends of open runs: ten times the larger tolerance, plus a positive stock
  // allowance. Tolerances 0.01 and 0.02 with allowance 0.5 give 0.2 + 0.5 = 0.7; a negative
  // allowance adds nothing.
  double trim = 10.0 * std::max(std::fabs(context->insideTolerance), std::fabs(context->outsideTolerance));
  if (context->stockAllowance > 0.0) trim += context->stockAllowance;
  RING_t* ringMade = nullptr;
  ERR_PASS(ProbeRing(&ringMade));
  // Declared before the projector so that it is destroyed after it, since the projector holds this
  // ring as its sink.
  RingPtr ring(ringMade);
  POINTPROJECTOR_t* made = nullptr;
  ERR_PASS(ProjPointProjectorCreate(context, nullptr, nullptr, ring.get(), TahProjectionSinkAppend, &made));
  PointProjectorPtr projector(made);
  ERR_PASS(DropTraces(traces, [&](TRACELISTNODE_t* node, bool* drop) -> int32_t {
    TraceListPtr runs;
    {
      TRACELISTNODE_t* list = nullptr;
      const int32_t status = TahTraceRunsWithFlag(TRACEVTX_HOLD_LINE, node->trace, &list);
      runs.reset(list);
      ERR_PASS(status);
    }
    // A trace without runs carrying the flag is never projected and stays.
    if (runs == nullptr) return 0;
    TRACELISTNODE_t* run = runs.get();
    do {
      bool probe = true;
      if (TraceIsClosedXY(run->trace) == 0) {
        int32_t trimmed = 0;
        ERR_PASS(TraceTrimEnds(2, trim, &run->trace, &trimmed));
        // An open run that reports no trimming is not probed, so its untrimmed ends cannot cause a
        // drop. Closed runs have no ends and are projected as they are.
        probe = trimmed != 0;
      }
      if (probe) {
        TRACE_t* projected = nullptr;
        ERR_PASS(PathProjectTrace(progress, run->trace, projector.get(), ring.get(), &projected));
        TracePtr holder(projected);
        if (RingIsEmpty(projected) == 0) {
          double top = 0.0;
          ERR_PASS(BottomOfBox(projected, &top));
          // One run that is too high drops the whole trace, so the remaining runs need no
          // projection. At height 10 a top of 10.0000005 passes, 10.00001 does not.
          if (top > height + kAboveLevelTol) {
            *drop = true;
            return 0;
          }
        }
      }
      run = BsListNext(run);
    } while (run != runs.get());
    return 0;
  }));
  return 0;
}

// Projects each trace whole, without picking runs or trimming ends, and one ring and projector
// serve the entire list.
int32_t TahKeepTracesTouchingPart(CProgressMonitor* progress, MACHCTX_t* context, TRACELISTNODE_t** traces) {
  if (IsEmpty(traces)) return 0;
  if (context == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  RING_t* ringMade = nullptr;
  ERR_PASS(ProbeRing(&ringMade));
  RingPtr ring(ringMade);
  POINTPROJECTOR_t* made = nullptr;
  ERR_PASS(ProjPointProjectorCreate(context, nullptr, nullptr, ring.get(), TahProjectionSinkAppend, &made));
  PointProjectorPtr projector(made);
  ERR_PASS(DropTraces(traces, [&](TRACELISTNODE_t* node, bool* drop) -> int32_t {
    TRACE_t* projected = nullptr;
    ERR_PASS(PathProjectTrace(progress, node->trace, projector.get(), ring.get(), &projected));
    TracePtr holder(projected);
    // The projection holds only touching or bridged positions.
    *drop = RingIsEmpty(projected) != 0;
    return 0;
  }));
  return 0;
}

// Gives every node, children included, its own copy of its trace and appends the copies to
// *copies. The former traces are not freed here. Afterwards the nodes point into that list, so it
// must outlive any use of the tree's traces, even after a failure midway.
int32_t TahNestDetachTraceCopies(TRACENEST_t* forest, TRACELISTNODE_t** copies) {
  if (forest == nullptr || copies == nullptr) return 0;
  TRACENEST_t* node = forest;
  do {
    if (node->trace != nullptr) {
      TRACE_t* copy = nullptr;
      ERR_PASS(TraceCopy(node->trace, &copy));
      TracePtr holder(copy);
      ERR_PASS(TraceListAppendTrace(copy, copies));
      // The holder lets go only once the append has succeeded; until then a failure frees the copy
      // and the node keeps its old trace.
      node->trace = holder.release();
    }
    // The recursion ends at a node without children, because a null forest returns 0 at once.
    ERR_PASS(TahNestDetachTraceCopies(node->children, copies));
    node = BsListNext(node);
  } while (node != forest);
  return 0;
}
