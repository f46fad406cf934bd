/*
 * Cuts slots given as curves or as machining features and writes the moves to a toolpath.
 * Path2AxisSlotMachining checks the input and runs SlotBody between the run's begin and end calls.
 * SlotBody gathers region curves and feature outlines into one sorted list, and CutSlot turns an
 * outline into a list of depth levels whose nests hold the passes. Path2AxisSlotOutputLevels then
 * adds entry and exit moves, writes the nests and frees the levels. The stepover and entry block
 * must be set before the first slot is cut, and the slots are built before output starts.
 */
#include "path2axisslot.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "box.h"
#include "cls.h"
#include "error.h"
#include "machprismaticslotfeature.h"
#include "machvslotfeature.h"
#include "mathutil.h"
#include "mopmachfeatures.h"
#include "mtool.h"
#include "ownedtracelist.h"
#include "path2axis.h"
#include "path3axis.h"
#include "pathoutput.h"
#include "ring.h"
#include "tah.h"
#include "tracealong.h"
#include "taslot.h"
#include "tavoid.h"
#include "tmregtrace.h"
#include "tool.h"
#include "tracejoin.h"
#include "tracemeasure.h"
#include "tracenest.h"
#include "tracepolyline.h"
#include "traceprofile.h"
#include "tracesort.h"
#include "tracetransform.h"

namespace {

constexpr int32_t kNoRegion = -79;
constexpr int32_t kBadStep = -61;
constexpr int32_t kNoCurve = -19;
constexpr int32_t kNoLink = -1;
constexpr int32_t kEntryKind = 55;
// Entry type for nodes flagged as a single centre pass; other nodes take kSlotEntry for both entry
// and exit.
constexpr int32_t kCentreEntry = 40;
constexpr int32_t kSlotEntry = 62;
constexpr int32_t kRegionsMarker = 201;
constexpr int32_t kTransferSkim = 1;
// Node flag of a slot cut by one centre pass.
constexpr int32_t kCentrePass = 0x2;
// Vertex flags of slot curves: every vertex, and the ends of the open side.
constexpr int32_t kSlotVertex = 0x1;
constexpr int32_t kOpenSide = 0x42;
// An inside tolerance at or below this is replaced by the chord tolerance.
constexpr double kMinTolerance = 1e-6;
constexpr double kMinWidth = 1e-6;
constexpr double kRegionTolerance = 1e-6;
constexpr double kChainGap = 0.001;

using LevelPtr = Owned<ZLEVEL_t, TahLevelListFree>;

double ChordTolerance() {
  // The status of the call below is dropped, so the value starts at a defined 0.0.
  double value = 0.0;
  (void)MathGetTolerance(TOL_CHORD, &value);
  return value;
}

TRACEVERTEX_t* Vertex(TRACE_t* trace, int32_t index) { return static_cast<TRACEVERTEX_t*>(RingGetAt(trace, index)); }

// Every vertex flag 1; an open curve is closed, the ends of its closing edge
// (the open side of the slot) flagged 0x42, its first vertex kept at 1.
int32_t MarkSlotCurve(TRACE_t* trace) {
  if (trace == nullptr || RingCount(trace) == 0) return 0;
  TraceSetVertexFlags(kSlotVertex, trace);
  if (TraceIsClosed(trace) != 0) return 0;
  // The count is taken before the curve is closed, so n - 1 still names the last vertex of the
  // open curve.
  const int32_t n = RingCount(trace);
  Vertex(trace, 0)->flags = kOpenSide;
  Vertex(trace, n - 1)->flags = kOpenSide;
  ERR_PASS(TraceClose(trace));
  // Only now may the first vertex lose its open-side flag, since closing the curve has to see both
  // ends flagged.
  Vertex(trace, 0)->flags = kSlotVertex;
  return 0;
}

int32_t MarkSlotCurves(TRACELISTNODE_t* list) {
  return TraceListForEach(list, [](TRACELISTNODE_t* node) -> int32_t { return MarkSlotCurve(node->trace); });
}

// The feature link a feature outline carries; null for a curve.
CMopMachFeature* LinkOf(const TRACE_t* trace, bool* fromFeature) {
  *fromFeature = false;
  if (trace == nullptr || trace->attachments == nullptr) return nullptr;
  const TRACEATTACH_t* item = trace->attachments;
  do {
    // A reference whose data is null still sets fromFeature. CutSlot then goes to FeatureSlot,
    // which reports kNoLink, instead of cutting the outline as a plain curve.
    if (item->kind == TRACEATTACH_REFERENCE) {
      *fromFeature = true;
      return static_cast<CMopMachFeature*>(item->data);
    }
    item = BsListNext(item);
  } while (item != trace->attachments);
  return nullptr;
}

// Values shared by the slots of one run. The pointers are borrowed: avoid points into a list
// SlotBody owns, so that list has to outlive the cutting. SlotBody fills in t, stepover and block
// before the first CutSlot reads them.
struct SlotRun {
  CProgressMonitor* progress = nullptr;
  const MILLTOOL_t* mill = nullptr;
  const CUTPARAMS_t* cut = nullptr;
  ENTRYEXIT_t block{};
  double t = 0.0;
  double stepover = 0.0;
  const TRACELISTNODE_t* avoid = nullptr;
};

// Drops the pieces of every pass of the node inside the avoid regions; each
// pass is trimmed on its own so that the passes keep their order.
int32_t TrimPasses(const SlotRun& run, TRACENEST_t* node) {
  // Without avoid curves the passes stay untouched.
  if (run.avoid == nullptr || node->passGroups == nullptr) return 0;
  TRACEGROUP_t* group = node->passGroups;
  do {
    TraceListPtr kept;
    while (group->traces != nullptr) {
      TRACELISTNODE_t* item = group->traces;
      (void)BsListRemove(item, &group->traces);
      // Linked to itself the node is a complete one-element ring, so the trim works on this pass
      // alone and may replace it by several pieces or by none.
      item->next = item->prev = item;
      TRACELISTNODE_t* pieces = item;
      const int32_t status =
          TaAvoidTrimTraces(TAAVOID_MODE_CURVES, run.t, const_cast<TRACELISTNODE_t*>(run.avoid), &pieces, 0, 0.0);
      // The pieces join the kept list before the status is looked at. On failure they are
      // therefore freed with it, while passes not yet reached still belong to the group.
      TRACELISTNODE_t* all = kept.release();
      BsListConcat(pieces, &all);
      kept.reset(all);
      ERR_PASS(status);
    }
    // A group whose passes were trimmed away entirely stays in the node with an empty list.
    group->traces = kept.release();
    group = BsListNext(group);
  } while (group != node->passGroups);
  return 0;
}

// Where a slot's levels and centre line come from.
struct Slot {
  // Owned polyline. CutSlot may turn it round, and startOpen and endOpen must then be swapped with
  // it, because they describe its first and last end.
  TracePtr centre;
  double halfWidth = 0.0;
  int32_t startOpen = 0;
  int32_t endOpen = 0;
  // Set to 1 only for a V-slot feature; a slot made from a curve leaves it 0.
  char vSlot = 0;
  // Owned until CutSlot has appended the list to the array.
  LevelPtr levels;
};

int32_t FeatureSlot(const SlotRun& run, CMopMachFeature* link, Slot* slot) {
  if (link == nullptr || link->feature == nullptr) ERR_RETURN(kNoLink);
  auto* feature = dynamic_cast<CMachSlotFeature*>(link->feature);
  // A link to a feature that is not a slot, or to a slot without a path, ends the operation with
  // kNoLink.
  if (feature == nullptr || feature->path == nullptr) ERR_RETURN(kNoLink);
  double bottom = 0.0;
  double top = 0.0;
  ERR_PASS(feature->GetZRange(&link->frame, &bottom, &top));
  const CUTPARAMS_t* cut = run.cut;
  // A slot shallower than the finish depth is cut in finish steps down to
  // its floor, not a finish depth below its top.
  const double depth = top - bottom;
  // The two depths always add up to the slot's own depth when that and the finish depth are not
  // negative. With a finish depth of 2, a slot 5 deep gets 3 in roughing and 2 in finishing, and a
  // slot 1 deep gets 0 and 1.
  ERR_PASS(TahCutLevels(TAH_LEVEL_LIFT, top, std::max(depth - cut->finishDepth, 0.0), cut->stepdownDistance,
                        std::min(cut->finishDepth, std::max(depth, 0.0)), cut->finishStepdown, nullptr,
                        OwnedOut(slot->levels)));
  ERR_PASS(TraceToPolyline(run.t, feature->path, OwnedOut(slot->centre)));
  // The path is stored in the feature's own coordinates. The Z range above was already asked for
  // in the link's frame, so the centre line has to be moved into the same frame.
  TraceTransform(0, &link->frame, slot->centre.get());
  slot->startOpen = feature->openStart != 0 ? 1 : 0;
  slot->endOpen = feature->openEnd != 0 ? 1 : 0;
  slot->halfWidth = feature->width / 2.0;
  slot->vSlot = feature->GetType() == MACHFEAT_VSLOT ? 1 : 0;
  return 0;
}

int32_t CurveSlot(const SlotRun& run, TRACE_t* outline, Slot* slot) {
  const CUTPARAMS_t* cut = run.cut;
  // Half the set width is only the starting value: the next call receives its address and may
  // replace it with the width it finds for the outline.
  slot->halfWidth = cut->slotWidth / 2.0;
  ERR_PASS(TaSlotCentreLine(cut->slotCentreLineOn, run.t, outline, OwnedOut(slot->centre), &slot->halfWidth));
  BOX_t box{};
  TraceGetBox(slot->centre.get(), &box);
  // The highest point of the centre line is the top of the slot, and the depths come straight from
  // the cut parameters.
  ERR_PASS(TahCutLevels(TAH_LEVEL_LIFT, box.maxZ, cut->roughDepth, cut->stepdownDistance, cut->finishDepth,
                        cut->finishStepdown, nullptr, OwnedOut(slot->levels)));
  // This has to come before the open-end test, which reads the Z of the last level through the
  // list head's prev.
  if (slot->levels == nullptr) return 0;
  ERR_PASS(TaSlotOpenEnds(run.t, nullptr, outline, slot->centre.get(), slot->halfWidth, slot->levels->prev->z,
                          &slot->startOpen, &slot->endOpen));
  return 0;
}

// The levels of one slot: a region node per level with the slot's passes.
int32_t CutSlot(const SlotRun& run, TRACE_t* outline, PTRARRAY_t* lists) {
  Slot slot;
  bool fromFeature = false;
  CMopMachFeature* link = LinkOf(outline, &fromFeature);
  if (fromFeature) {
    ERR_PASS(FeatureSlot(run, link, &slot));
  } else {
    ERR_PASS(CurveSlot(run, outline, &slot));
  }
  // A depth and step-down of different signs give no level: nothing to cut.
  if (slot.levels == nullptr) return 0;
  const CUTPARAMS_t* cut = run.cut;
  const double lift = run.block.approachHeight + slot.halfWidth;
  // The builders take the helix radius, half the set diameter.
  const double helixRadius = run.block.helixDiameter / 2.0;
  const double* helix = run.block.entryKind == ENTRY_HELIX ? &helixRadius : nullptr;
  TRACE_t* centre = slot.centre.get();
  // A slot open at one end only is always started from the open end. Open flags of 0 and 1 become
  // 1 and 0, with the centre line reversed to match.
  if (slot.startOpen == 0 && slot.endOpen != 0) {
    RingReverse(centre);
    std::swap(slot.startOpen, slot.endOpen);
  }
  ZLEVEL_t* level = slot.levels.get();
  do {
    TracePtr flat;
    // Flattening changes the trace in place, so each level works on its own copy and the outline
    // keeps its heights.
    ERR_PASS(TraceCopy(outline, OwnedOut(flat)));
    TraceSetZ(level->z, flat.get());
    TRACENEST_t* node = nullptr;
    ERR_PASS(TraceNestCreate(flat.get(), &node));
    // Stored at once, so that the level list frees the node if a later step fails.
    level->nest = node;
    // The level keeps the flattened copy; the node shares it.
    TRACELISTNODE_t* item = nullptr;
    ERR_PASS(TraceListNodeCreate(flat.get(), &item));
    (void)flat.release();
    BsListAppend(item, &level->extraTraces);
    if (cut->cutDirection != 0 && slot.startOpen == slot.endOpen) RingReverse(centre);
    ERR_PASS(TaSlotPasses(run.t, run.mill, cut->cutMethod, cut->boundaryPassOn, level->z, slot.halfWidth,
                          cut->stockAllowance, run.stepover, lift, helix, centre, slot.startOpen, slot.endOpen, node,
                          slot.vSlot));
    ERR_PASS(TrimPasses(run, node));
    // In zigzag the next level starts at the end where this one finished. Line and flags turn
    // together: a slot open only at its start, flags 1 and 0, goes on to the next level as 0 and
    // 1.
    if (cut->cutType == ZKTAX_ZIGZAG) {
      RingReverse(centre);
      std::swap(slot.startOpen, slot.endOpen);
    }
    level = level->next;
  } while (level != nullptr && level != slot.levels.get());
  // Ownership passes to the array only after the append succeeds; until then a failure frees the
  // levels here.
  ERR_PASS(PtrArrayAppend(slot.levels.get(), lists));
  (void)slot.levels.release();
  return 0;
}

// The level lists of the array, freed with it.
class SlotLists {
 public:
  SlotLists() = default;
  ~SlotLists() {
    // The array pointer is still null when its creation failed.
    if (array_ == nullptr) return;
    for (int32_t i = 0; i < array_->count; ++i) {
      // Path2AxisSlotOutputLevels sets an entry to null once it has freed that list, so no list is
      // freed twice after a partial output.
      auto* list = static_cast<ZLEVEL_t*>(array_->items[i]);
      TahLevelListFree(&list);
    }
    PtrArrayFree(array_);
  }
  SlotLists(const SlotLists&) = delete;
  SlotLists& operator=(const SlotLists&) = delete;
  PTRARRAY_t** address() { return &array_; }
  PTRARRAY_t* get() const { return array_; }

 private:
  PTRARRAY_t* array_ = nullptr;
};

// True as soon as one node has a trace with at least one vertex. A list made only of empty traces
// counts as having no curves.
bool HasCurves(const TRACELISTNODE_t* curves) {
  if (curves == nullptr) return false;
  const TRACELISTNODE_t* node = curves;
  do {
    if (node->trace != nullptr && RingCount(node->trace) > 0) return true;
    node = BsListNext(node);
  } while (node != curves);
  return false;
}

bool HasFeatures(const CMopMachFeatures* features) { return features != nullptr && !features->IsEmpty(); }

// The slot curves of the region list, the avoid curves apart.
int32_t CurvesOfRegions(const SlotRun& run, TRACELISTNODE_t* regions, TraceListPtr* curves, TraceListPtr* avoid) {
  if (regions == nullptr) return 0;
  TraceListPtr copy;
  ERR_PASS(TraceListToPolylinesKeepAxisArcs(run.t / 2.0, regions, OwnedOut(copy)));
  {
    // The split may change the head of the list, so the owner lets go of it for the call and takes
    // back whatever is left. The marked curves go to the caller's avoid list.
    TRACELISTNODE_t* list = copy.release();
    TRACELISTNODE_t* marked = nullptr;
    TaAvoidSplitMarked(&list, &marked);
    copy.reset(list);
    avoid->reset(marked);
  }
  // Regions that consist of avoid curves only leave nothing to cut.
  if (copy == nullptr) ERR_RETURN(kNoRegion);
  ERR_PASS(TmRegTraceBuildRegions(1, kRegionTolerance, copy.get(), OwnedOut(*curves)));
  {
    TRACELISTNODE_t* list = curves->release();
    // The head may change here as well. The list is handed back to its owner before the status is
    // tested, so a failure does not leak it.
    const int32_t status = TraceListChainOpen(kChainGap, &list);
    curves->reset(list);
    ERR_PASS(status);
  }
  if (*curves == nullptr) ERR_RETURN(kNoRegion);
  // The flags are needed only when the curves are slot outlines. Curves used directly as centre
  // lines must stay open, and marking would close them.
  if (run.cut->slotCentreLineOn == 0) ERR_PASS(MarkSlotCurves(curves->get()));
  return 0;
}

// Mode 1 raises a curve by the total depth, so one at Z 0 with a depth of 5 goes to 5. Mode 2
// moves its start to topZ: a start at 3 with topZ 10 moves up by 7. Other modes leave it in place.
// SlotBody calls this before feature outlines join the list, so those keep the height of their
// feature.
void PlaceCurves(const CUTPARAMS_t* cut, TRACELISTNODE_t* curves) {
  TraceListForEach(curves, [&](TRACELISTNODE_t* node) {
    if (cut->zPlacementMode == 1) {
      const POINT3_t lift{0.0, 0.0, cut->totalDepth};
      TraceTranslate(node->trace, &lift);
    } else if (cut->zPlacementMode == 2) {
      const POINT3_t move{0.0, 0.0, cut->topZ - TraceGetStartZ(node->trace)};
      TraceTranslate(node->trace, &move);
    }
  });
}

// The outlines of the linked slot features, each carrying its link.
int32_t FeatureOutlines(CMopMachFeatures* features, TraceListPtr* outlines) {
  const MopMachFeatureList links = features->primary;
  for (CMopMachFeature* link : links) {
    if (link == nullptr || link->feature == nullptr) continue;
    TracePtr outline;
    if (CMachVSlotFeature* vSlot = link->GetVSlotFeature(); vSlot != nullptr) {
      ERR_PASS(vSlot->GetTopRectangle(OwnedOut(outline)));
    } else if (CMachPrismaticSlotFeature* slot = link->GetPrismaticSlotFeature(); slot != nullptr) {
      ERR_PASS(slot->GetBoundaryOutline(nullptr, OwnedOut(outline), false));
    } else {
      // Links to other kinds of feature are passed over without an error.
      continue;
    }
    TraceTransform(0, &link->frame, outline.get());
    // This attachment is what LinkOf finds later to send the outline to FeatureSlot. It is the
    // bare link pointer, so the features must stay alive while the curves are in use.
    ERR_PASS(TraceAttach(outline.get(), TRACEATTACH_REFERENCE, link));
    ERR_PASS(MarkSlotCurve(outline.get()));
    ERR_PASS(OwnedTraceListAppend(&outline, outlines));
  }
  return 0;
}

int32_t SlotBody(CProgressMonitor* progress, STOCK_t* stock, GEOM_t* part, CVGEOM_t* curveGeometry,
                 const TOOL_t* tool, CUTPARAMS_t* cut, ENGRETPARAMS_t* engret,
                 const CLEARANCEPARAMS_t* clearance, TRACELISTNODE_t* regions, CMopMachFeatures* features,
                 PATH2AXISRUN_t* run) {
  if (run->toolpath == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Either source is enough on its own; only the lack of both is an error.
  if (!HasCurves(regions) && !HasFeatures(features)) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (!std::isfinite(cut->insideTolerance)) ERR_RETURN(ERR_TOO_SMALL);
  const MILLTOOL_t* mill = tool->mill;
  SlotRun slot;
  slot.progress = progress;
  slot.mill = mill;
  slot.cut = cut;
  // An inside tolerance of 0, for example, gives the chord tolerance. The value goes into the
  // curve building, the passes and the trimming.
  slot.t = cut->insideTolerance > kMinTolerance ? cut->insideTolerance : ChordTolerance();
  // Written as a negated comparison so that a width that is not a number is refused too.
  if (cut->slotCentreLineOn != 0 && !(cut->slotWidth >= kMinWidth)) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (!std::isfinite(cut->stepdownDistance) || !std::isfinite(cut->finishStepdown)) ERR_RETURN(kBadStep);

  double clearanceZ = 0.0;
  // A first clearance height, taken before the curves are known; it is adjusted below once their
  // box has been measured.
  ERR_PASS(Path3AxisClearanceHeight(&run->toolpath->msys, stock, part, mill->radius, curveGeometry, clearance,
                                    &clearanceZ));
  TraceListPtr curves;
  TraceListPtr avoid;
  if (HasCurves(regions)) ERR_PASS(CurvesOfRegions(slot, regions, &curves, &avoid));
  slot.avoid = avoid.get();
  PlaceCurves(cut, curves.get());
  if (HasFeatures(features)) {
    TraceListPtr outlines;
    ERR_PASS(FeatureOutlines(features, &outlines));
    // With features present, loose curves are cut along with the outlines but skip the region and
    // start-point steps of the other branches.
    TRACELISTNODE_t* all = curves.release();
    BsListConcat(outlines.release(), &all);
    curves.reset(all);
  } else if (cut->slotCentreLineOn == 0) {
    if (curves == nullptr) ERR_RETURN(kNoCurve);
    TRACELISTNODE_t* list = curves.release();
    // The list may be replaced or emptied here, which is why it is tested for null again
    // afterwards.
    const int32_t status = TaSlotRegions(slot.t, cut->slotStartMode, &list);
    curves.reset(list);
    ERR_PASS(status);
    if (curves == nullptr) ERR_RETURN(kNoCurve);
  } else if (cut->slotStartMode != 0) {
    // Only closed centre lines get a new start point; an open one keeps its ends.
    ERR_PASS(TraceListForEach(curves.get(), [](TRACELISTNODE_t* node) -> int32_t {
      if (TraceIsClosed(node->trace) != 0) ERR_PASS(TraceProfileSetStart(nullptr, 0.0, 1, node->trace));
      return 0;
    }));
  }
  // Reached with an empty list when, for example, none of the linked features is a slot.
  if (curves == nullptr) ERR_RETURN(kNoCurve);
  {
    const TRACESORT_t sort = CutParamsGetTraceSort(cut);
    TRACELISTNODE_t* list = curves.release();
    const int32_t status = TraceSortRegions(slot.t, &sort, 0, &list);
    curves.reset(list);
    ERR_PASS(status);
  }
  // The box is measured after the feature outlines have joined, so the stepover and the clearance
  // height take them into account.
  BOX_t box{};
  ERR_PASS(TraceListGetBox(curves.get(), &box));
  ERR_PASS(Path3AxisStepover(cut, mill, &box, 1, &slot.stepover));
  Path3AxisRaiseToClearance(clearance, box.maxZ, &clearanceZ);
  ERR_PASS(PathEntryExitFromParams(kEntryKind, engret, &slot.block));

  SlotLists lists;
  ERR_PASS(PtrArrayCreate(8, 8, lists.address()));
  ERR_PASS(TraceListForEach(curves.get(), [&](TRACELISTNODE_t* node) -> int32_t {
    if (node->trace == nullptr) return 0;
    ERR_PASS(CutSlot(slot, node->trace, lists.get()));
    // Checked after each slot, so a cancelled run stops before the next one. The levels built so
    // far are freed by lists.
    ERR_PASS(Path2AxisCheckCancel(progress));
    return 0;
  }));
  // A local copy of the pointer is passed on; lists keeps the array and frees it on return.
  PTRARRAY_t* array = lists.get();
  ERR_PASS(Path2AxisSlotOutputLevels(tool, cut, &slot.block, clearanceZ, &array, run->toolpath));

  LINKPROJECTOR_t* links = nullptr;
  // The curves are handed to the projector here, so they must still be alive at this point.
  if (clearance->transferMode == kTransferSkim) {
    ERR_PASS(Path2AxisLinkProjectorCreate(progress, mill, cut, clearance, part, nullptr, curves.get(), &links));
  }
  // The status is held back until the projector is freed; returning at once on a failure would
  // leak it.
  const int32_t status = Path2AxisOutputTail(slot.t, stock, links != nullptr ? links->projector : nullptr, cut,
                                             clearance, clearanceZ, run);
  Path2AxisLinkProjectorFree(&links);
  ERR_PASS(status);
  return 0;
}

}  // namespace

// Writes the slots in array order and, within a slot, the levels in list order. Finished lists are
// freed and their entries set to null. After a failure the current list and the later ones stay in
// the array for its owner to free.
int32_t Path2AxisSlotOutputLevels(const TOOL_t* tool, const CUTPARAMS_t* cutParams, const ENTRYEXIT_t* block,
                                  double clearanceZ, PTRARRAY_t** levels, CLS_t* toolpath) {
  if (levels == nullptr || *levels == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (tool == nullptr || tool->kind != TOOLKIND_MILL || tool->mill == nullptr || cutParams == nullptr ||
      block == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const CUTPARAMS_t* cut = cutParams;
  // The mean of both tolerances: 0.01 inside and 0.03 outside give 0.02.
  const double m = (cut->insideTolerance + cut->outsideTolerance) / 2.0;
  const bool every = block->everyLevel != 0;
  const double radius = tool->mill->radius;
  PTRARRAY_t* array = *levels;
  for (int32_t i = 0; i < array->count; ++i) {
    auto* list = static_cast<ZLEVEL_t*>(array->items[i]);
    if (list == nullptr) continue;
    // Carried from one entry or exit call to the next through the levels of a slot, and started
    // afresh for each slot.
    int32_t state = 0;
    ZLEVEL_t* level = list;
    do {
      const bool first = level == list;
      const bool last = level->next == nullptr || level->next == list;
      // The drop from the level before: levels at 10 and 8 give 0 for the first and 2 for the
      // second. The first level must not use prev, which in a ring is the last level.
      const double depthStep = first ? 0.0 : level->prev->z - level->z;
      const TRACELISTNODE_t* boundaries = level->boundaries;
      const double offset = boundaries != nullptr && boundaries->trace != nullptr ? level->offsetDistance : 0.0;
      ERR_PASS(TraceListForEach(level->nest, [&](TRACENEST_t* node) -> int32_t {
        const bool centre = (node->nestFlags & kCentrePass) != 0;
        const int32_t type = centre ? kCentreEntry : kSlotEntry;
        // Without everyLevel only the first level gets an entry, with a step of 0; with it, each
        // level gets one with its own drop.
        if (every || first) {
          ERR_PASS(PathEntryExitEntryOnly(m, &state, type, cut->cutMethod, cut->cutDirection, cut->compensationOn, 1,
                                          clearanceZ, every ? depthStep : 0.0, 0, block, boundaries, nullptr, offset,
                                          radius, node));
        }
        // Nodes cut by one centre pass get no exit move here. The others get one on the last
        // level, or on each level when everyLevel is set.
        if (!centre && (every || last)) {
          ERR_PASS(PathEntryExitExitOnly(m, &state, kSlotEntry, cut->cutMethod, cut->cutDirection,
                                         cut->compensationOn, 1, clearanceZ, 0, block, boundaries, nullptr, offset,
                                         radius, node));
        }
        return 0;
      }));
      // The entry and exit moves have to be in the nest before it is written, and it is released
      // straight afterwards.
      ERR_PASS(PathOutputRegionTree(kRegionsMarker, level->nest, clearanceZ, nullptr, nullptr, nullptr, toolpath));
      (void)TraceNestListRelease(&level->nest);
      level = level->next;
    } while (level != nullptr && level != list);
    // The levels can go only after the loop, because each one reads the Z of the level before it.
    TahLevelListFree(&list);
    array->items[i] = nullptr;
  }
  return 0;
}

int32_t Path2AxisSlotMachining(CProgressMonitor* progress, STOCK_t* stock, GEOM_t* part, CVGEOM_t* curveGeometry,
                               const TOOL_t* tool, CUTPARAMS_t* cutParams, ENGRETPARAMS_t* engageRetract,
                               const CLEARANCEPARAMS_t* clearanceParams, MACHCTX_t** callerContext,
                               TRACELISTNODE_t* regions, CMopMachFeatures* features, CLS_t* toolpath) {
  PATH2AXISRUN_t run{};
  // The begin call comes before the argument check and the end call is reached on each path. Bad
  // arguments therefore set rc instead of returning, and SlotBody is free to leave early at any
  // failing step.
  Path2AxisRunBegin(P2A_SLOT, progress, engageRetract, callerContext, toolpath, &run);
  int32_t rc = 0;
  // Only a mill has the radius the passes and the entry moves read.
  if (tool == nullptr || tool->kind != TOOLKIND_MILL || tool->mill == nullptr || cutParams == nullptr ||
      engageRetract == nullptr || clearanceParams == nullptr) {
    ErrorReport(ERR_BAD_ARGUMENT, __FILE__, __LINE__);
    rc = ERR_BAD_ARGUMENT;
  } else {
    rc = SlotBody(progress, stock, part, curveGeometry, tool, cutParams, engageRetract, clearanceParams,
                  regions, features, &run);
  }
  return Path2AxisRunEnd(rc, &run);
}
