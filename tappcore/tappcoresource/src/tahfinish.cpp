/*
 * Turns a ring of Z levels into finishing passes on a tool path, by two routes: one slices a
 * surface buffer, the other traces a raster of tool-tip heights. Both clean the contours, hang
 * them on the levels, arrange them as a region tree or a plain node list, join neighbouring passes
 * with links and write the result. A Probe, one position array with the projector that fills it,
 * serves the corner repair, the link builders and the writers. Direction and start points must be
 * settled before linking, because links are built from the ends of the traces. In tree mode the
 * nodes borrow the levels' traces, so the levels must outlive the nodes.
 */
#include "tahfinish.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "alloc.h"
#include "array.h"
#include "box.h"
#include "clsappend.h"
#include "clsmotion.h"
#include "pathoutput.h"
#include "bslist.h"
#include "error.h"
#include "gbuffertoolpos.h"
#include "geom.h"
#include "mopparams.h"
#include "mtoolquery.h"
#include "proj.h"
#include "progressmonitor.h"
#include "sbuff.h"
#include "sbuffscan.h"
#include "tahcutpattern.h"
#include "tahflatlink.h"
#include "tahflatpocket.h"
#include "tahlevelpass.h"
#include "tahnest.h"
#include "tahoffset.h"
#include "tahrough.h"
#include "tahscan.h"
#include "traceclean.h"
#include "tracebuild.h"
#include "tracecross.h"
#include "traceloops.h"
#include "tracemeasure.h"
#include "tracepocketing.h"
#include "tracerestart.h"
#include "tracetransform.h"
#include "tpos.h"

namespace {

using NestRefPtr = Owned<TRACENEST_t, TraceNestListRelease>;
using NestPtr = Owned<TRACENEST_t, TraceNestListFree>;

// Slicing request: every level; the cell factor of the finishing slices.
constexpr int32_t kSliceAll = 1;
constexpr double kCellFactor = 1.0;
// Projector work array: 100 positions, growing by 100.
constexpr int32_t kPositionsStep = 100;
// Crossing array of the region clip: 50 entries, growing by 25.
constexpr int32_t kCrossingsInitial = 50;
constexpr int32_t kCrossingsStep = 25;
// Entry types that ask for entry moves.
constexpr int32_t kEntryRamp = 2;
constexpr int32_t kEntry7 = 7;
constexpr int32_t kEntry8 = 8;
// Positions reserved for the laying of flat pocket passes.
constexpr int32_t kPocketPositions = 500;
// nestFlags bit of the first node of a level run (TahLevelListToNests).
constexpr int32_t kRunStart = 0x2;

// Midpoint of the two machining tolerances and the base for the tolerances used below: 0.01 inside
// and 0.03 outside give 0.02, and the contour simplification then works with a tenth of that,
// 0.002.
double MeanTol(const MACHCTX_t* context) { return 0.5 * (context->insideTolerance + context->outsideTolerance); }

// A null monitor means the run cannot be cancelled. The check sits between long steps, so a cancel
// leaves through the normal error return and the owning pointers on the stack clean up.
[[nodiscard]] int32_t CheckCancel(CProgressMonitor* progress) {
  if (progress != nullptr && progress->IsCancelled() != 0) ERR_RETURN(ERR_CANCELLED);
  return 0;
}

// Flattens the circular level ring into a vector in ring order; null gives an empty vector. The
// do-while visits the head before testing for it, so a single level linked to itself is still
// returned. Callers index the result to reach later levels or to keep parallel arrays.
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

// Bridges an owning pointer to list functions that may replace the head. The list is handed out
// raw, the step edits it, and whatever head remains is taken back even when the step fails, so an
// error return neither leaks the list nor leaves the owner with an outdated head.
template <class Step>
[[nodiscard]] int32_t OnHeld(TraceListPtr* held, Step step) {
  TRACELISTNODE_t* list = held->release();
  const int32_t status = step(&list);
  held->reset(list);
  return status;
}

// The projector is given the array as its output, so the member order matters: members are
// destroyed in reverse, which makes the projector go before the array it points to.
struct Probe {
  ArrayPtr positions;
  ProjectorPtr projector;
};

// Each object moves into the probe as soon as it exists, so if the projector cannot be made the
// array is still freed with the probe. The projector appends its results to that array, which is
// why users of the probe pass the two together.
[[nodiscard]] int32_t MakeProbe(MACHCTX_t* context, Probe* probe) {
  ARRAY_t* array = nullptr;
  ERR_PASS(ArrayCreate(sizeof(TOOLPOS_t), kPositionsStep, kPositionsStep, &array));
  probe->positions.reset(array);
  PROJECTOR_t* made = nullptr;
  ERR_PASS(ProjectorCreate(context, nullptr, nullptr, array, ProjAppendToolPos, nullptr, &made));
  probe->projector.reset(made);
  return 0;
}

// The user's bottom and top, else the whole range of doubles.
double UserBottom(const CUTPARAMS_t& params) { return params.lowerZOn != 0 ? params.lowerZ : -DBL_MAX; }
double UserTop(const CUTPARAMS_t& params) { return params.upperZOn != 0 ? params.upperZ : DBL_MAX; }

// The flats filter is off when the variable starts with '1'.
bool SkipFlatsFilter() {
  const char* value = std::getenv("ZELBRIK_SKIP_FLATS_FILTER");
  return value != nullptr && value[0] == '1';
}

// A new empty pass group appended to the node's groups.
[[nodiscard]] int32_t AppendGroup(TRACENEST_t* node, TRACEGROUP_t** group) {
  // The new group starts as a ring of one, which the list append relies on. Once appended it
  // belongs to the node; the pointer handed back is for filling it. If the allocation fails, the
  // node's groups are unchanged.
  auto* made = static_cast<TRACEGROUP_t*>(AllocZeroed(1, sizeof(TRACEGROUP_t)));
  if (made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  made->next = made;
  made->prev = made;
  (void)BsListAppend(made, &node->passGroups);  // always 0
  *group = made;
  return 0;
}

// In these circular lists the element before the head is the last one, so two steps back give the
// final trace of the final group. The result is null when the node has no groups or its last group
// holds no traces, a state LinkChains can leave behind.
const TRACE_t* LastGroupTrace(const TRACENEST_t* node) {
  if (node->passGroups == nullptr) return nullptr;
  const TRACEGROUP_t* group = BsListPrev(node->passGroups);
  return group->traces == nullptr ? nullptr : BsListPrev(group->traces)->trace;
}

// A missing trace, or one whose ends cannot be read, counts as height 0.0, so height comparisons
// still give an answer instead of failing.
double StartZ(const TRACE_t* trace) {
  POINT3_t start{};
  return trace != nullptr && TraceGetEnds(0, trace, &start, nullptr) == 0 ? start.z : 0.0;
}

// The level's contours made ready: small and degenerate pieces out, flats
// filtered, oriented, corners restored, open pieces joined, clipped.
[[nodiscard]] int32_t CleanLevel(CProgressMonitor* progress, double meanTol, double cell, Probe* probe,
                                 ARRAY_t* crossings, TRACENEST_t* region, ZLEVEL_t* level, TraceListPtr* list) {
  // The filter needs both a level marked flat and the environment switch left off. It may drop the
  // whole list, which is why emptiness is tested straight after it.
  if (!SkipFlatsFilter() && (level->flags & ZLEVEL_FLAT) != 0) {
    ERR_PASS(OnHeld(list, [&](TRACELISTNODE_t** traces) {
      return TahKeepFlatTraces(meanTol, level->z, probe->positions.get(), probe->projector.get(), traces);
    }));
  }
  if (*list == nullptr) return 0;
  ERR_PASS(TahOrientTracesToMaterial(0, meanTol, probe->positions.get(), probe->projector.get(), list->get()));
  ERR_PASS(TahRestoreSharpCorners(cell, probe->positions.get(), probe->projector.get(), list->get()));
  // The gap allowed when joining is the diagonal of a cell: a cell of 0.5 gives about 0.707.
  // Joining comes before the clip, so pieces broken by the raster are made whole before the region
  // cuts them where it should.
  ERR_PASS(OnHeld(list, [&](TRACELISTNODE_t** traces) { return SBuffJoinOpenTraces(std::sqrt(2.0) * cell, traces); }));
  if (region != nullptr) {
    ERR_PASS(OnHeld(list, [&](TRACELISTNODE_t** traces) { return TraceListClipToNest(crossings, region, traces); }));
  }
  ERR_PASS(CheckCancel(progress));
  // Clipping and joining can leave zero-length segments. They go first, then traces that have
  // become degenerate, and the vertex flags are set last, when this function no longer changes the
  // vertices.
  ERR_PASS(OnHeld(list, [](TRACELISTNODE_t** traces) { return TraceListRemoveZeroSegments(traces); }));
  (void)OnHeld(list, [](TRACELISTNODE_t** traces) { return TraceListRemoveDegenerate(traces); });  // always 0
  TraceListSetVertexFlags(0, list->get());
  return 0;
}

// Contours of every level: slices, then per level the clean-up. A level
// left without traces after earlier ones had some ends the loop; it and the
// later levels lose their raw slices.
[[nodiscard]] int32_t ContourLevels(CProgressMonitor* progress, double cellSize, MACHCTX_t* context, SBUFF_t* sbuff,
                                    TRACENEST_t* region, ZLEVEL_t* levels, Probe* probe) {
  // The slices must cover more than the region itself, since the tool can touch material beyond
  // its border. The box starts from the region's trace, or from the part when there is none, and
  // grows by two cells, a multiple of the tool radius and the size of the stock allowance, whose
  // sign is dropped.
  BOX_t box{};
  if (region != nullptr && region->trace != nullptr) {
    TraceGetBox(region->trace, &box);
  } else {
    box = static_cast<const GEOM_t*>(context->part)->box;
  }
  BoxGrowBy(&box, 2.0 * cellSize + TAHFINISH_REACH_FACTOR * MToolGetMaxRadius(0, context->tool) +
                      std::fabs(context->stockAllowance));
  LEVELSLICE_t request{kSliceAll, levels, nullptr, 0};
  ERR_PASS(TahSliceLevelsBySBuff(progress, cellSize, kCellFactor, &box, context, sbuff, &request, levels));
  ERR_PASS(CheckCancel(progress));
  ERR_PASS(MakeProbe(context, probe));
  ARRAY_t* crossingArray = nullptr;
  ERR_PASS(ArrayCreate(sizeof(TRACECROSS_t), kCrossingsInitial, kCrossingsStep, &crossingArray));
  ArrayPtr crossings(crossingArray);

  const double meanTol = MeanTol(context);
  // One cell size stands for both directions: cells of 0.4 by 0.6 give 0.5. The small-trace limits
  // below then become 1.0 for the first and 0.25 for the second.
  const double cell = 0.5 * (sbuff->cellX + sbuff->cellY);
  const std::vector<ZLEVEL_t*> all = LevelsOf(levels);
  bool hadTraces = false;
  for (size_t i = 0; i < all.size(); ++i) {
    ZLEVEL_t* level = all[i];
    // The local owner takes the contours and the level lets go of them, so a failure in the next
    // few steps frees them once and leaves no dangling pointer on the level.
    TraceListPtr list(level->boundaries);
    level->boundaries = nullptr;
    (void)OnHeld(&list, [&](TRACELISTNODE_t** traces) {
      return TraceListRemoveSmall(2.0 * cell, cell * cell, traces);
    });  // always 0
    ERR_PASS(CheckCancel(progress));
    ERR_PASS(OnHeld(&list, [&](TRACELISTNODE_t** traces) {
      return TraceListSimplify(0.1 * meanTol, nullptr, nullptr, traces);
    }));
    ERR_PASS(CheckCancel(progress));
    (void)OnHeld(&list, [](TRACELISTNODE_t** traces) { return TraceListRemoveDegenerate(traces); });  // always 0
    // Levels that are empty before the first contour turns up do not stop the loop. With contours
    // on levels 3 to 5 and none on level 6, levels 1 and 2 are passed over, and level 6 ends the
    // work and clears level 7 onwards.
    if (list == nullptr && hadTraces) {
      // The raw slices of the later levels would be kept by the prune and
      // cut outside the region: they go now.
      for (size_t j = i + 1; j < all.size(); ++j) (void)TraceListFree(&all[j]->boundaries);
      break;
    }
    const int32_t status = CleanLevel(progress, meanTol, cell, probe, crossings.get(), region, level, &list);
    // The contours return to the level before the status is tested, so a failed clean-up still
    // leaves them with an owner.
    level->boundaries = list.release();
    ERR_PASS(status);
    if (level->boundaries != nullptr) hadTraces = true;
  }
  return 0;
}

// Links and the free-side split as the flags ask.
[[nodiscard]] int32_t LinkPasses(int32_t treeMode, int32_t freeSide, int32_t retractBetween, double meanTol,
                                 Probe* probe, TRACENEST_t* nodes) {
  // Linking runs before splitting. When free-sided links are not wanted, passes with free-side
  // vertices are kept out of the linking, and the split then cuts those same passes into pieces.
  // The split also looks up the last group of a parent, which may be a link group made here.
  if (retractBetween == 0) {
    ERR_PASS(TahLinkNodePasses(treeMode, freeSide != 0 ? 1 : 0, meanTol, probe->positions.get(),
                               probe->projector.get(), nodes));
  }
  if (freeSide == 0) {
    ERR_PASS(TahSplitFreeSidePasses(meanTol, probe->positions.get(), probe->projector.get(), nullptr, nodes));
  }
  return 0;
}

}  // namespace

// Gives a node an extra pass group holding the link to its partner, so the link is stored with the
// pass it leaves. Without linkFreeSided a link is made when neither trace has a SIDE2 vertex. No
// partner, or no link built, leaves the node without a new group.
int32_t TahLinkNodePasses(int32_t treeMode, int32_t linkFreeSided, double tolerance, ARRAY_t* positions,
                          PROJECTOR_t* projector, TRACENEST_t* nodes) {
  return TraceListForEach(nodes, [&](TRACENEST_t* node) -> int32_t {
    if (node->trace != nullptr) {
      const TRACE_t* partner = nullptr;
      if (treeMode != 0) {
        // A child whose successor is itself is an only child. At a fork no child is preferred, so
        // a node with two or more children gets no link; their own subtrees are still linked by
        // the recursion.
        if (node->children != nullptr && BsListNext(node->children) == node->children) {
          partner = node->children->trace;
        }
      } else if (BsListNext(node) != nodes) {
        partner = BsListNext(node)->trace;
      }
      if (partner != nullptr &&
          (linkFreeSided != 0 || (TraceAnyVertexFlag(node->trace, TRACEVTX_SIDE2) == 0 &&
                                  TraceAnyVertexFlag(partner, TRACEVTX_SIDE2) == 0))) {
        TraceListPtr link;
        ERR_PASS(TahBuildLevelLink(tolerance, positions, projector, node->trace, partner, OwnedOut(link)));
        if (link != nullptr) {
          TRACEGROUP_t* group = nullptr;
          ERR_PASS(AppendGroup(node, &group));
          group->traces = link.release();
        }
      }
    }
    if (treeMode != 0) {
      ERR_PASS(TahLinkNodePasses(treeMode, linkFreeSided, tolerance, positions, projector, node->children));
    }
    return 0;
  });
}

// Replaces passes along a free side by a group of separate pieces with links between them. The
// node's own trace stays as it is; the pieces go into a new group placed first. The parent is null
// at the top level, so no link is made from above there.
int32_t TahSplitFreeSidePasses(double tolerance, ARRAY_t* positions, PROJECTOR_t* projector, TRACENEST_t* parent,
                               TRACENEST_t* nodes) {
  return TraceListForEach(nodes, [&](TRACENEST_t* node) -> int32_t {
    if (node->trace != nullptr && TraceAnyVertexFlag(node->trace, TRACEVTX_SIDE2) != 0) {
      TraceListPtr pieces;
      int32_t whole = 0;
      ERR_PASS(TahSplitTraceByFlags(node->trace, OwnedOut(pieces), &whole));
      if (pieces != nullptr) {
        // Links between consecutive pieces.
        TraceListPtr linked;
        TRACE_t* previous = nullptr;
        // Pieces are taken off the front one by one and moved to the output with a link before
        // each where one can be built: P1, P2, P3 become P1, link, P2, link, P3. Each piece is
        // held by an owner of its own in between, so a failed link build frees it.
        while (pieces != nullptr) {
          TRACELISTNODE_t* head = pieces.release();
          TRACELISTNODE_t* piece = head;
          (void)BsListRemove(piece, &head);  // always 0
          pieces.reset(head);
          TraceListPtr held(piece);
          if (previous != nullptr) {
            TraceListPtr link;
            ERR_PASS(TahBuildLevelLink(tolerance, positions, projector, previous, piece->trace, OwnedOut(link)));
            if (link != nullptr) {
              TRACELISTNODE_t* list = linked.release();
              (void)BsListAppend(link.release(), &list);  // always 0
              linked.reset(list);
            }
          }
          // This pointer stays valid after the piece moves on, because the output list keeps the
          // piece and its trace alive for the next round.
          previous = piece->trace;
          TRACELISTNODE_t* list = linked.release();
          (void)BsListAppend(held.release(), &list);  // always 0
          linked.reset(list);
        }
        // A link from the parent's last group trace to the first piece.
        const TRACE_t* parentEnd = parent != nullptr ? LastGroupTrace(parent) : nullptr;
        if (parentEnd != nullptr) {
          TraceListPtr link;
          ERR_PASS(TahBuildLevelLink(tolerance, positions, projector, parentEnd, linked->trace, OwnedOut(link)));
          if (link != nullptr) {
            TRACEGROUP_t* last = BsListPrev(parent->passGroups);
            (void)BsListAppend(link.release(), &last->traces);  // always 0
          }
        }
        TRACEGROUP_t* group = nullptr;
        ERR_PASS(AppendGroup(node, &group));
        group->traces = linked.release();
        // In a ring, moving the head to the last element puts it in front without relinking:
        // groups G1, G2 plus the new N read as N, G1, G2. The last group is then G2 again, which
        // is what LastGroupTrace finds.
        node->passGroups = group;  // the new group first
      }
    }
    // The recursion comes after this node's groups are final, since the children attach their
    // incoming links to them.
    ERR_PASS(TahSplitFreeSidePasses(tolerance, positions, projector, node, node->children));
    return 0;
  });
}

// Looks at the nodes of the given ring and their first child, without recursing here; nodes
// lacking a trace, a child or a child trace are passed over. A node starting at 10 above a child
// at 8 gives higher = 1, while equal heights give 0.
int32_t TahAlignRegionChainStarts(TRACENEST_t* nodes) {
  return TraceListForEach(nodes, [&](TRACENEST_t* node) -> int32_t {
    TRACENEST_t* child = node->children;
    if (node->trace == nullptr || child == nullptr || child->trace == nullptr) return 0;
    const int32_t higher = StartZ(node->trace) > StartZ(child->trace) ? 1 : 0;
    ERR_PASS(TracePocketingAlignStarts(1, higher, nullptr, node, child));
    return 0;
  });
}

// Adds entry moves to nodes that have pass groups and then goes down to the children. The ramp
// angle is in radians; the callers convert it from degrees.
int32_t TahAddEntriesToTree(double tolerance, int32_t reversal, double clearance, double step, int32_t entryType,
                            double entryLength, double rampAngle, double entryDepth, double entryRadius,
                            TRACENEST_t* nodes) {
  return TraceListForEach(nodes, [&](TRACENEST_t* node) -> int32_t {
    if (node->passGroups != nullptr) {
      ERR_PASS(TahAddEntryMoves(tolerance, reversal, clearance, 0.5 * step, entryType, entryLength, rampAngle,
                                entryDepth, entryRadius, node));
    }
    // The full step is handed down and halved once at each node, so a step of 4 gives 2 at any
    // depth instead of shrinking level by level.
    ERR_PASS(TahAddEntriesToTree(tolerance, reversal, clearance, step, entryType, entryLength, rampAngle, entryDepth,
                                 entryRadius, node->children));
    return 0;
  });
}

// Sets up the positions ring and a point projector that appends to it, then lets the pocketing
// fill the nodes. The projector's owner is declared after the ring's, so it is destroyed first and
// does not outlive its output.
int32_t TahFlatPocketTree(CProgressMonitor* progress, int32_t freeSide, int32_t reversal, double step,
                          double tolerance, double bottom, double top, double clearance, MACHCTX_t* context,
                          ZLEVEL_t* levels, const TRACENEST_t* region, TRACENEST_t* nodes) {
  RING_t* ring = nullptr;
  ERR_PASS(RingCreateReserved(sizeof(TOOLPOS_t), kPocketPositions, &ring));
  RingPtr positions(ring);
  POINTPROJECTOR_t* made = nullptr;
  ERR_PASS(ProjPointProjectorCreate(context, nullptr, nullptr, ring, TahRingAppendPosition, &made));
  Owned<POINTPROJECTOR_t, ProjPointProjectorFree> projector(made);
  ERR_PASS(TahFlatPocketPasses(progress, freeSide, reversal, step, tolerance, bottom, top, clearance, levels, ring,
                               made, region, nodes));
  return 0;
}

// Moves the contours out of the levels into one node list, level by level, leaving the levels
// empty. New nodes are appended to *nodes, which is read before it is written, so it must be null
// or a valid ring on entry.
int32_t TahLevelListToNests(int32_t linkStarts, ZLEVEL_t* levels, TRACENEST_t** nodes) {
  if (nodes == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  for (ZLEVEL_t* level : LevelsOf(levels)) {
    TRACENEST_t* runStart = nullptr;
    while (level->boundaries != nullptr) {
      TRACELISTNODE_t* item = level->boundaries;
      TRACENEST_t* node = nullptr;
      // The node is made while the item is still on the level, so a failure here leaves the
      // contour where it was. After that the item's trace pointer is cleared, because freeing the
      // item would otherwise take the trace that the node now owns.
      ERR_PASS(TraceNestCreate(item->trace, &node));
      (void)BsListRemove(item, &level->boundaries);  // always 0
      item->trace = nullptr;
      (void)TraceListFree(&item);
      // Closed contours can begin anywhere, so each new trace gets its start near the trace before
      // it, which shortens the move between them. The very first node has nothing to follow.
      if (linkStarts != 0 && *nodes != nullptr) {
        const TRACENEST_t* previous = BsListPrev(*nodes);
        if (previous->trace != nullptr) ERR_PASS(TraceSetStartNearTrace(1, previous->trace, node->trace));
      }
      if (runStart == nullptr) {
        runStart = node;
        node->nestFlags |= kRunStart;
      }
      (void)BsListAppend(node, nodes);  // always 0
    }
    // The first trace of a level is restarted once more, near the start of the second. With A on
    // one level and B, C on the next, B is first placed by A, C by B, and then B by C. The ring
    // test skips a level with a single contour, whose successor would be the head of the whole
    // list.
    if (linkStarts != 0 && runStart != nullptr && BsListNext(runStart) != *nodes) {
      POINT3_t next{};
      ERR_PASS(TraceGetEnds(0, BsListNext(runStart)->trace, &next, nullptr));
      ERR_PASS(TraceSetStartNearPoint(1, &next, runStart->trace));
    }
    if (runStart != nullptr) runStart->nestFlags &= ~kRunStart;
  }
  return 0;
}

// Write marks are cleared before and after the run. The first clearing is needed even so, because
// a failed write returns before reaching the second and would leave marks from the broken run.
int32_t TahWriteNestPasses(double tolerance, int32_t includeOpen, const ENGRETPARAMS_t* params, double clearance,
                           PROJECTOR_t* projector, ARRAY_t* positions, TRACENEST_t* nodes, CLS_t* toolpath) {
  (void)TraceNestVisit(nodes, nullptr, TahClearWriteMarks);  // always 0
  // Holds the last node that was actually written, passing over nodes without a trace, so the
  // writer is given the real predecessor of each pass, or null for the first.
  TRACENEST_t* previous = nullptr;
  ERR_PASS(TraceListForEach(nodes, [&](TRACENEST_t* node) -> int32_t {
    if (node->trace == nullptr) return 0;
    ERR_PASS(TahWriteNestByHeight(tolerance, includeOpen, params, clearance, projector, positions, previous, node,
                                  toolpath));
    previous = node;
    return 0;
  }));
  (void)TraceNestVisit(nodes, nullptr, TahClearWriteMarks);  // always 0
  return 0;
}

int32_t TahScanFinishBySBuff(CProgressMonitor* progress, int32_t reserved, const CUTPARAMS_t* params,
                             const ENGRETPARAMS_t* engageRetract, double clearance, double step, MACHCTX_t* context,
                             double cellSize, SBUFF_t* sbuff, TRACELISTNODE_t* startTraces, TRACENEST_t* region,
                             ZLEVEL_t* levels, CLS_t* toolpath) {
  (void)reserved;
  if (context == nullptr || context->tool == nullptr || context->part == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (sbuff == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (levels == nullptr || params == nullptr || engageRetract == nullptr || toolpath == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const double meanTol = MeanTol(context);
  Probe probe;
  ERR_PASS(ContourLevels(progress, cellSize, context, sbuff, region, levels, &probe));
  // Emptied levels are pruned before the nodes are built, so tree and list are made from levels
  // that still have contours.
  TahLevelListPruneEmpty(levels);
  // Start points given by the caller override the automatic ones. That is why the chain alignment
  // and the start linking further down are both switched off when startTraces is set.
  if (startTraces != nullptr) ERR_PASS(TahRestartLevelsNearPoints(DBL_MAX, startTraces, levels));

  const int32_t treeMode = params->regionTreeOn != 0 ? 1 : 0;
  // Tree nodes share the levels' traces; list nodes own theirs.
  NestRefPtr chains;
  NestPtr listNodes;
  if (treeMode != 0) {
    ERR_PASS(TahCloseFlatRegions(meanTol, cellSize, region, levels));
    ERR_PASS(TahLevelRegionTree(levels, OwnedOut(chains)));
    ERR_PASS(CheckCancel(progress));
    {
      // Sorting and hanging may both change the head, so the list is worked on raw and handed back
      // before the status is tested.
      TRACENEST_t* list = chains.release();
      (void)BsListSort(TahCompareFlatNests, &list);  // always 0
      const int32_t status = TahHangFlatRegions(&list);
      chains.reset(list);
      ERR_PASS(status);
    }
    // Reversal comes before the alignment of starts, so the starts are matched on traces that
    // already run in their final direction.
    TahNestReverseTraces(params->traceReversal, 0, chains.get());
    if (startTraces == nullptr) {
      ERR_PASS(TahAlignRegionChainStarts(chains.get()));
      ERR_PASS(CheckCancel(progress));
    }
    if (params->flatPocketingOn != 0) {
      ERR_PASS(TahFlatPocketTree(progress, params->freeSideLinks != 0 ? 1 : 0, params->traceReversal, step, meanTol,
                                 UserBottom(*params), UserTop(*params), clearance, context, levels, region,
                                 chains.get()));
    }
    // Entry moves need pass groups, so they follow the pocketing. They also come before the links
    // are made, since a link group would otherwise be enough to give a node an entry.
    const int32_t entryType = engageRetract->engageType;
    if (entryType == kEntryRamp || entryType == kEntry7 || entryType == kEntry8) {
      ERR_PASS(TahAddEntriesToTree(meanTol, params->traceReversal, clearance, step, entryType,
                                   engageRetract->entryLength, engageRetract->rampAngle * MATH_PI / 180.0,
                                   engageRetract->entryDepth, engageRetract->entryRadius, chains.get()));
    }
  } else {
    ERR_PASS(TahLevelListToNests(startTraces == nullptr ? 1 : 0, levels, OwnedOut(listNodes)));
    ERR_PASS(CheckCancel(progress));
    TRACENEST_t* list = listNodes.release();
    TahReverseNestsByLevelChange(params->traceReversal, &list);
    listNodes.reset(list);
  }
  // A borrowed view of whichever list was built; chains or listNodes keeps the ownership until the
  // function returns. An empty list is reported as TAH_NO_PASS before anything is written.
  TRACENEST_t* const nodes = treeMode != 0 ? chains.get() : listNodes.get();
  if (nodes == nullptr) ERR_RETURN(TAH_NO_PASS);

  ERR_PASS(LinkPasses(treeMode, params->freeSideLinks, engageRetract->retractBetweenPasses, meanTol, &probe, nodes));
  const int32_t freeSide = params->freeSideLinks != 0 ? 1 : 0;
  if (treeMode != 0) {
    ERR_PASS(TahWriteNestPasses(meanTol, freeSide, engageRetract, clearance, probe.projector.get(),
                                probe.positions.get(), nodes, toolpath));
  } else {
    ERR_PASS(TahWriteRegionList(meanTol, freeSide, engageRetract, clearance, probe.projector.get(),
                                probe.positions.get(), nodes, toolpath));
  }
  return 0;
}

// ---- The variant over a tool-tip raster ---------------------------------------------

namespace {

// Links of a chain node to its child are built only between wall passes.
bool WallThroughout(const TRACE_t* trace) {
  return trace != nullptr && TraceAllVerticesFlag(trace, TRACEVTX_SIDE1) != 0;
}

// For a tapered tool the base radius counts. It sets how far a dropped link may reach: a base
// radius of 5 allows links up to 10 long in XY.
double ToolRadius(const MACHCTX_t* context) {
  const MILLTOOL_t* tool = context->tool;
  return tool->taperAngle > 0 ? tool->taperBaseRadius : tool->radius;
}

double DistanceXY(const POINT3_t& a, const POINT3_t& b) { return std::hypot(a.x - b.x, a.y - b.y); }

// The link A-B of the chain and group linkers: straight within tolerance,
// else the dropped tool along A-B up to twice the radius, never below the
// lower end; reversed when B lies higher. *link null when none is made.
[[nodiscard]] int32_t BuildDroppedLink(double tolerance, double radius, const POINT3_t& a, const POINT3_t& b,
                                       ARRAY_t* positions, PROJECTOR_t* projector, TraceListPtr* link) {
  link->reset();
  const double d = DistanceXY(a, b);
  // With a tolerance of 0.02 and a radius of 5, ends 0.01 apart get a straight line, ends 8 apart
  // a dropped path, and ends 12 apart no link at all. Without a projector or array the straight
  // case is the only one left.
  if (d < tolerance) {
    ERR_PASS(TraceListNodeCreateLine(&a, &b, OwnedOut(*link), nullptr));
  } else if (projector != nullptr && positions != nullptr && d <= 2.0 * radius) {
    // The projector takes non-const pointers, so it works on copies and the true ends remain
    // available for the comparisons below.
    POINT3_t from = a;
    POINT3_t to = b;
    ERR_PASS(ProjectorSetSegment(&from, &to, projector));
    ERR_PASS(ProjectorCompute(projector));
    const double floorZ = std::min(a.z, b.z);
    TracePtr trace;
    ERR_PASS(TraceAppendPoint(&a, OwnedOut(trace)));
    // Read after the projection has run, because the array may have moved its storage while
    // growing.
    auto* found = static_cast<TOOLPOS_t*>(positions->data);
    const int32_t count = ArrayGetCount(positions);
    POINT3_t last = a;
    // The first projected position is skipped: point A itself was appended, so the link begins
    // exactly at the pass it leaves. Heights are lifted to the lower end: between ends at 5 and 3,
    // a drop to 2.4 becomes 3 while 4.1 stays.
    for (int32_t i = 1; i < count; ++i) {
      found[i].tip.z = std::max(found[i].tip.z, floorZ);
      last = found[i].tip;
      ERR_PASS(TraceAppendPoint(&last, OwnedOut(trace)));
    }
    // The last projected position may stop short of B in XY; B is then added so that the link
    // reaches the next pass.
    if (DistanceXY(last, b) > tolerance) ERR_PASS(TraceAppendPoint(&b, OwnedOut(trace)));
    TRACELISTNODE_t* node = nullptr;
    // The list node takes the trace over, so the owner lets go only after the node exists; on
    // failure the trace is still freed here.
    ERR_PASS(TraceListNodeCreate(trace.get(), &node));
    (void)trace.release();
    link->reset(node);
  }
  if (*link == nullptr) return 0;
  // The link ends up running from its higher end to its lower one: from A at 3 to B at 5 it is
  // stored as B to A.
  if (b.z > a.z) (void)TraceListReverse(link->get());  // always 0
  (*link)->tag = TAH_CODE_CUT_TRANSITION;
  return 0;
}

// Joins the end of a node's pass to the start of its first child, provided both run along a wall
// for their whole length, and then descends. Other nodes get no group but their children are still
// visited.
[[nodiscard]] int32_t LinkChains(double tolerance, double radius, ARRAY_t* positions, PROJECTOR_t* projector,
                                 TRACENEST_t* nodes) {
  return TraceListForEach(nodes, [&](TRACENEST_t* node) -> int32_t {
    TRACENEST_t* child = node->children;
    if (child != nullptr && WallThroughout(node->trace) && WallThroughout(child->trace)) {
      TRACEGROUP_t* group = nullptr;
      // The group is made before the link is tried and remains when none results, so code reading
      // the groups must cope with one that has no traces.
      ERR_PASS(AppendGroup(node, &group));
      POINT3_t a{};
      POINT3_t b{};
      ERR_PASS(TraceGetEnds(1, node->trace, &a, nullptr));
      ERR_PASS(TraceGetEnds(0, child->trace, &b, nullptr));
      TraceListPtr link;
      ERR_PASS(BuildDroppedLink(tolerance, radius, a, b, positions, projector, &link));
      group->traces = link.release();
    }
    ERR_PASS(LinkChains(tolerance, radius, positions, projector, node->children));
    return 0;
  });
}

[[nodiscard]] int32_t LinkGroups(double tolerance, double radius, ARRAY_t* positions, PROJECTOR_t* projector,
                                 TRACENEST_t* nodes) {
  return TraceListForEach(nodes, [&](TRACENEST_t* node) -> int32_t {
    // Nodes with a trace of their own are left to LinkChains. The ones handled here carry nothing
    // but groups, as the holder made by TahMergeNestIntoOnePass does.
    if (node->trace != nullptr) return 0;
    return TraceListForEach(node->passGroups, [&](TRACEGROUP_t* group) -> int32_t {
      // The passes are copied to a vector first because links are spliced into the same ring
      // during the loop; walking the ring directly would meet the new links as if they were
      // passes.
      std::vector<TRACELISTNODE_t*> passes;
      TraceListForEach(group->traces, [&](TRACELISTNODE_t* item) { passes.push_back(item); });
      for (size_t i = 0; i + 1 < passes.size(); ++i) {
        POINT3_t a{};
        POINT3_t b{};
        ERR_PASS(TraceGetEnds(1, passes[i]->trace, &a, nullptr));
        ERR_PASS(TraceGetEnds(0, passes[i + 1]->trace, &b, nullptr));
        const double d = DistanceXY(a, b);
        TraceListPtr link;
        // Both distances must be within tolerance for the passes to count as meeting. At a
        // tolerance of 0.02, ends 0.01 apart in XY but 1 apart in height still get a straight
        // link.
        if (d < tolerance && std::fabs(a.z - b.z) <= tolerance) {
          // Meeting passes: the first gains a copy of its own end, as written.
          TRACE_t* trace = passes[i]->trace;
          ERR_PASS(TraceAppendPoint(&a, &trace));
          continue;
        }
        ERR_PASS(BuildDroppedLink(tolerance, radius, a, b, positions, projector, &link));
        if (link == nullptr) continue;
        // Dropped links carry a point per projected position and are thinned out; a straight link
        // has just its two ends and needs no thinning.
        if (d >= tolerance) {
          ERR_PASS(TraceSimplify(0.1 * tolerance, nullptr, nullptr, link->trace));
        }
        // Between the two passes.
        TRACELISTNODE_t* made = link.release();
        made->next = passes[i + 1];
        made->prev = passes[i];
        passes[i]->next = made;
        passes[i + 1]->prev = made;
      }
      return 0;
    });
  });
}

// The chain from the node down its first children: its top and bottom traces.
void ChainEnds(const TRACENEST_t* chain, const TRACE_t** top, const TRACE_t** bottom) {
  *top = chain->trace;
  while (chain->children != nullptr) chain = chain->children;
  *bottom = chain->trace;
}

// Compares bounding boxes, not the contours. Equal boxes count as inside, so on a vertical wall
// InnerOuter takes the top trace as the inner one; when neither box contains the other it takes
// the bottom.
bool InsideXY(const TRACE_t* a, const TRACE_t* b) {
  BOX_t boxA{};
  BOX_t boxB{};
  TraceGetBox(a, &boxA);
  TraceGetBox(b, &boxB);
  return boxA.minX >= boxB.minX && boxA.maxX <= boxB.maxX && boxA.minY >= boxB.minY && boxA.maxY <= boxB.maxY;
}

// The inner and outer end of a chain (the inner's box inside the other's).
void InnerOuter(const TRACENEST_t* chain, const TRACE_t** inner, const TRACE_t** outer) {
  const TRACE_t* top = nullptr;
  const TRACE_t* bottom = nullptr;
  ChainEnds(chain, &top, &bottom);
  if (InsideXY(top, bottom)) {
    *inner = top;
    *outer = bottom;
  } else {
    *inner = bottom;
    *outer = top;
  }
}

// A trace whose orientation cannot be determined gives false and so passes the negated tests in
// TahCompareRegionChains.
bool Clockwise(const TRACE_t* trace) {
  int32_t orientation = 0;
  return TraceGetOrientation(trace, &orientation) == 0 && orientation == -1;
}

// A failed containment test counts as not inside, which lets the comparison fall through to the
// height rule.
bool TraceInside(const TRACE_t* a, const TRACE_t* b) {
  int32_t inside = 0;
  return TraceNestTraceInTrace(a, b, &inside) == 0 && inside == 1;
}

// Takes the higher of the two chain ends, so the result does not depend on whether the chain was
// built upwards or downwards.
double HigherStart(const TRACENEST_t* chain) {
  const TRACE_t* top = nullptr;
  const TRACE_t* bottom = nullptr;
  ChainEnds(chain, &top, &bottom);
  return std::max(StartZ(top), StartZ(bottom));
}

}  // namespace

// Comparison for sorting the chains; it answers 1 or 0, with no negative result. Nesting goes
// before height: among traces not clockwise the enclosed chain gets 1, among clockwise ones the
// enclosing chain does. Otherwise the lower start gets 1: a chain at 8 compared with one at 12
// gives 1, the other way round 0.
int32_t TahCompareRegionChains(BSNODE_t* a, BSNODE_t* b) {
  if (a == b) return 0;
  const auto* chainA = static_cast<const TRACENEST_t*>(a);
  const auto* chainB = static_cast<const TRACENEST_t*>(b);
  if (chainA->trace == nullptr || chainB->trace == nullptr) return 0;
  const TRACE_t* innerA = nullptr;
  const TRACE_t* outerA = nullptr;
  const TRACE_t* innerB = nullptr;
  const TRACE_t* outerB = nullptr;
  InnerOuter(chainA, &innerA, &outerA);
  InnerOuter(chainB, &innerB, &outerB);
  if (innerA == nullptr || outerA == nullptr || innerB == nullptr || outerB == nullptr) return 0;
  if (TraceInside(innerA, outerB) && !Clockwise(innerA) && !Clockwise(outerB)) return 1;
  if (TraceInside(innerB, outerA) && Clockwise(innerB) && Clockwise(outerA)) return 1;
  return HigherStart(chainA) < HigherStart(chainB) ? 1 : 0;
}

int32_t TahLinkRegionChains(double tolerance, ARRAY_t* positions, PROJECTOR_t* projector, TRACENEST_t* nodes) {
  // Without a projector, context or tool the radius is 0, so no dropped path fits within twice the
  // radius and links are limited to ends closer than the tolerance.
  const double radius = projector != nullptr ? (projector->context != nullptr && projector->context->tool != nullptr ? ToolRadius(projector->context) : 0.0) : 0.0;
  ERR_PASS(LinkChains(tolerance, radius, positions, projector, nodes));
  return 0;
}

int32_t TahLinkPassGroups(double tolerance, ARRAY_t* positions, PROJECTOR_t* projector, TRACENEST_t* nodes) {
  const double radius = projector != nullptr ? (projector->context != nullptr && projector->context->tool != nullptr ? ToolRadius(projector->context) : 0.0) : 0.0;
  ERR_PASS(LinkGroups(tolerance, radius, positions, projector, nodes));
  return 0;
}

// Gathers the plain nodes into a single holder node with one pass group and appends it to the
// chains. Three flat nodes with traces end as one node with three passes. Both input lists are
// consumed on success; with no flat nodes the chains go through unchanged.
int32_t TahMergeNestIntoOnePass(CProgressMonitor* progress, TRACENEST_t** chains, TRACENEST_t** flatNodes,
                                TRACENEST_t** out) {
  if (chains == nullptr || flatNodes == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The chains are taken over at once and the caller's pointer is cleared, so an error return
  // releases the nodes here and the caller's own reset finds nothing to release twice.
  NestRefPtr result(*chains);
  *chains = nullptr;
  if (*flatNodes != nullptr) {
    // Ordering comes first because the passes are collected in list order, and that order becomes
    // the cutting order within the group.
    ERR_PASS(TahOrderNestsByHeight(flatNodes));
    TRACENEST_t* holder = *flatNodes;
    (void)BsListRemove(holder, flatNodes);  // always 0
    TRACEGROUP_t* group = nullptr;
    const int32_t status = AppendGroup(holder, &group);
    // At this point the holder is in neither list, so it has to be freed by hand on failure; after
    // the append below, the result list is responsible for it.
    if (status < 0) {
      (void)TraceNestListFree(&holder);
      ERR_RETURN(status);
    }
    TRACELISTNODE_t* passNode = nullptr;
    if (holder->trace != nullptr) {
      const int32_t made = TraceListNodeCreate(holder->trace, &passNode);
      if (made < 0) {
        (void)TraceNestListFree(&holder);
        ERR_RETURN(made);
      }
      // The trace moves from the node into the group. The cleared pointer also marks the holder as
      // a node without a trace, which is how LinkGroups and TahWriteFinishTree recognise it.
      holder->trace = nullptr;
      group->traces = passNode;
    }
    TRACENEST_t* list = result.release();
    (void)BsListAppend(holder, &list);  // always 0
    result.reset(list);
    while (*flatNodes != nullptr) {
      TRACENEST_t* node = *flatNodes;
      (void)BsListRemove(node, flatNodes);  // always 0
      // Each emptied node is freed at the end of its round. Its trace pointer is cleared once the
      // pass item has taken the trace, so the trace itself survives; nodes without one just
      // disappear.
      NestPtr owned(node);
      if (node->trace == nullptr) continue;
      TRACELISTNODE_t* item = nullptr;
      ERR_PASS(TraceListNodeCreate(node->trace, &item));
      node->trace = nullptr;
      (void)BsListAppend(item, &group->traces);  // always 0
    }
  }
  ERR_PASS(CheckCancel(progress));
  *out = result.release();
  return 0;
}

// Two kinds of node are written differently: chain nodes go through the tree writer, while a node
// holding only groups is written group by group under the Z-level colour. A node with neither
// trace nor passes produces no output.
int32_t TahWriteFinishTree(double tolerance, const ENGRETPARAMS_t* params, double clearance, PROJECTOR_t* projector,
                           ARRAY_t* positions, TRACENEST_t* nodes, CLS_t* toolpath) {
  return TraceListForEach(nodes, [&](TRACENEST_t* node) -> int32_t {
    if (node->trace != nullptr) {
      // The writer follows the chain's direction: children first when the
      // region below starts higher, so a link runs from node to child.
      ERR_PASS(TahWriteNestTree(tolerance, params, clearance, projector, positions, node, toolpath));
      return 0;
    }
    if (node->passGroups == nullptr || node->passGroups->traces == nullptr) return 0;
    ERR_PASS(ClsAppendColor(CLS_MOTION_ZLEVEL, toolpath));
    ERR_PASS(TraceListForEach(node->passGroups, [&](TRACEGROUP_t* group) -> int32_t {
      ERR_PASS(PathOutputTraceList(clearance, group->traces, toolpath));
      return 0;
    }));
    return 0;
  });
}

int32_t TahScanFinishByGBuffer(CProgressMonitor* progress, int32_t reserved, const CUTPARAMS_t* params,
                               const ENGRETPARAMS_t* engageRetract, double clearance, double step,
                               MACHCTX_t* context, double cellSize, TRACENEST_t* region, ZLEVEL_t* levels,
                               CLS_t* toolpath) {
  (void)reserved;
  if (context == nullptr || context->tool == nullptr || context->part == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  // Writing the size test as a negated comparison also rejects a NaN cell size, which a plain test
  // for zero or less would let through.
  if (levels == nullptr || params == nullptr || engageRetract == nullptr || toolpath == nullptr ||
      !(cellSize > 0)) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const double meanTol = MeanTol(context);
  const double radius = ToolRadius(context);

  // The raster (and its floor) outlives the probe, whose projections end
  // with the writer's lead tests.
  CGBufferToolPos raster(context);
  raster.regions = region;
  raster.stepX = cellSize;
  raster.cancelHook = progress;
  ERR_PASS(raster.Fill());
  Probe probe;
  ERR_PASS(MakeProbe(context, &probe));
  ARRAY_t* crossingArray = nullptr;
  ERR_PASS(ArrayCreate(sizeof(TRACECROSS_t), kCrossingsInitial, kCrossingsStep, &crossingArray));
  ArrayPtr crossings(crossingArray);

  // The contours of every level first: their crossings are then found
  // again side by side, each cell side dropped along once for all levels.
  const std::vector<ZLEVEL_t*> all = LevelsOf(levels);
  // From here on heights, lists and contours run parallel to the level vector: index i means the
  // same level in each of them.
  std::vector<double> heights;
  for (const ZLEVEL_t* level : all) heights.push_back(level->z);
  std::vector<TRACELISTNODE_t*> lists(all.size(), nullptr);
  ERR_PASS(raster.TraceContoursOfLevels(static_cast<int32_t>(all.size()), heights.data(), lists.data()));
  std::vector<TraceListPtr> contours;
  contours.reserve(lists.size());
  // Ownership moves to contours at once, so that any later error frees the traces; lists is kept
  // as a plain array of heads for the raster calls.
  for (TRACELISTNODE_t* list : lists) contours.emplace_back(list);
  for (size_t i = 0; i < all.size(); ++i) {
    TraceListPtr& list = contours[i];
    if (region != nullptr) {
      ERR_PASS(OnHeld(&list, [&](TRACELISTNODE_t** traces) {
        return raster.SplitOffHighPieces(GBUFFER_HIGH_THRESHOLD, traces);
      }));
    }
    // Splitting off the high pieces can change the head of a list, so the array entry is refreshed
    // before the raster reads it again.
    lists[i] = list.get();
  }
  ERR_PASS(raster.TraceRegionsOfLevels(static_cast<int32_t>(all.size()), heights.data(), lists.data()));

  for (size_t i = 0; i < all.size(); ++i) {
    ZLEVEL_t* level = all[i];
    TraceListPtr list(contours[i].release());
    (void)OnHeld(&list, [&](TRACELISTNODE_t** traces) {
      // The first limit depends on the tool here and not on the cell: a radius of 5 and a cell of
      // 0.2 give 0.5 and 0.04.
      return TraceListRemoveSmall(0.1 * radius, cellSize * cellSize, traces);
    });  // always 0
    ERR_PASS(CheckCancel(progress));
    ERR_PASS(OnHeld(&list, [&](TRACELISTNODE_t** traces) {
      return TraceListSimplify(0.1 * meanTol, nullptr, nullptr, traces);
    }));
    ERR_PASS(CheckCancel(progress));
    (void)OnHeld(&list, [](TRACELISTNODE_t** traces) { return TraceListRemoveDegenerate(traces); });  // always 0
    // The probes look for the level's crossing only: stretches of their
    // drop on one side of it are not refined.
    if (list != nullptr) {
      ERR_PASS(TahRestoreSharpCornersBracketed(cellSize, probe.positions.get(), probe.projector.get(), list.get()));
    }
    if (region != nullptr) {
      ERR_PASS(OnHeld(&list, [&](TRACELISTNODE_t** traces) {
        return TraceListClipToNest(crossings.get(), region, traces);
      }));
    }
    ERR_PASS(CheckCancel(progress));
    // The new contours are joined to those the level already has instead of replacing them, so
    // boundaries supplied by the caller are cut as well.
    TRACELISTNODE_t* boundaries = level->boundaries;
    (void)BsListConcat(list.release(), &boundaries);  // always 0
    level->boundaries = boundaries;
  }

  // Just one of the two lists is filled, depending on regionTreeOn; the other stays null, and the
  // merge below accepts either.
  NestRefPtr chains;
  NestPtr flatNodes;
  if (params->regionTreeOn != 0) {
    ERR_PASS(TahLevelRegionTree(levels, OwnedOut(chains)));
    ERR_PASS(CheckCancel(progress));
    {
      TRACENEST_t* list = chains.release();
      (void)BsListSort(TahCompareRegionChains, &list);  // always 0
      chains.reset(list);
    }
    TahNestReverseTraces(params->traceReversal, 0, chains.get());
    // Starts are aligned after the reversal, on the final direction of the traces, and before any
    // entries or links are built from them.
    ERR_PASS(TahAlignRegionChainStarts(chains.get()));
    ERR_PASS(CheckCancel(progress));
    if (params->flatPocketingOn != 0) {
      ERR_PASS(TahFlatPocketTree(progress, 1, params->traceReversal, step, meanTol, UserBottom(*params),
                                 UserTop(*params), clearance, context, levels, region, chains.get()));
    }
    const int32_t entryType = engageRetract->engageType;
    if (entryType == kEntryRamp || entryType == kEntry7 || entryType == kEntry8) {
      ERR_PASS(TahAddEntriesToTree(meanTol, params->traceReversal, clearance, step, entryType,
                                   engageRetract->entryLength, engageRetract->rampAngle * MATH_PI / 180.0,
                                   engageRetract->entryDepth, engageRetract->entryRadius, chains.get()));
    }
  } else {
    ERR_PASS(TahLevelListToNests(1, levels, OwnedOut(flatNodes)));
    ERR_PASS(CheckCancel(progress));
    TRACENEST_t* list = flatNodes.release();
    TahReverseNestsByLevelChange(params->traceReversal, &list);
    flatNodes.reset(list);
  }
  // Chain nodes share the levels' traces; the merged flat passes belong to
  // the holder's group, so the joined list is released, not freed.
  NestRefPtr joined;
  {
    // The merge works on raw heads and may stop halfway, so whatever is left in the three lists
    // goes back to its owner before the status is tested.
    TRACENEST_t* chainList = chains.release();
    TRACENEST_t* flatList = flatNodes.release();
    TRACENEST_t* out = nullptr;
    const int32_t status = TahMergeNestIntoOnePass(progress, &chainList, &flatList, &out);
    chains.reset(chainList);
    flatNodes.reset(flatList);
    joined.reset(out);
    ERR_PASS(status);
  }
  if (joined == nullptr) ERR_RETURN(TAH_NO_PASS);
  // The two linkers do not meet on the same node: the first needs a trace on the node, the second
  // skips nodes that have one. When a retract between passes is requested, neither runs and the
  // passes stay separate.
  if (engageRetract->retractBetweenPasses == 0) {
    ERR_PASS(TahLinkRegionChains(meanTol, probe.positions.get(), probe.projector.get(), joined.get()));
    ERR_PASS(TahLinkPassGroups(meanTol, probe.positions.get(), probe.projector.get(), joined.get()));
  }
  ERR_PASS(TahWriteFinishTree(meanTol, engageRetract, clearance, probe.projector.get(), probe.positions.get(),
                              joined.get(), toolpath));
  return 0;
}
