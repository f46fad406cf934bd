#include "path2axisremachine.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "box.h"
#include "clsclean.h"
#include "clsquery.h"
#include "cls.h"
#include "error.h"
#include "gbuff.h"
#include "mtool.h"
#include "path2axis.h"
#include "path3axis.h"
#include "pathoutput.h"
#include "proj.h"
#include "tah.h"
#include "tahnest.h"
#include "tahsortlevels.h"
#include "tavoid.h"
#include "tmregtrace.h"
#include "tpos.h"
#include "tracealong.h"
#include "traceclean.h"
#include "tracefacing.h"
#include "tracemeasure.h"
#include "tracejoin.h"
#include "tracenest.h"
#include "traceprofile.h"
#include "tracetransform.h"
#include "traceuncut.h"

namespace {

constexpr int32_t kNoRegion = -79;
constexpr int32_t kBadStep = -61;
constexpr int32_t kToolNotLarger = -1000;
constexpr int32_t kEntryKind = 36;
constexpr int32_t kRegionsMarker = 201;
constexpr int32_t kBoundaryMode = 2;
constexpr int32_t kTransferSkim = 1;
constexpr double kMinTolerance = 1e-6;
// Lengths and heights within this are one.
constexpr double kSame = 1e-6;
// Region start heights within this are one user level.
constexpr double kSameLevel = 0.001;
// Chaining gap of the open curves.
constexpr double kChainGap = 1e-6;

// The sorted region nodes share the levels' boundaries.
using NodesPtr = Owned<TRACENEST_t, TraceNestListRelease>;
using LevelPtr = Owned<ZLEVEL_t, TahLevelListFree>;

void GBuffRelease(GBUFF_t** buffer) { (void)GBuffFree(buffer); }
using GBuffPtr = Owned<GBUFF_t, GBuffRelease>;

// The level lists of the array, freed with it.
class LevelLists {
 public:
  LevelLists() = default;
  ~LevelLists() {
    if (array_ == nullptr) return;
    for (int32_t i = 0; i < array_->count; ++i) {
      auto* list = static_cast<ZLEVEL_t*>(array_->items[i]);
      TahLevelListFree(&list);
    }
    PtrArrayFree(array_);
  }
  LevelLists(const LevelLists&) = delete;
  LevelLists& operator=(const LevelLists&) = delete;
  int32_t Create() { return PtrArrayCreate(8, 8, &array_); }
  int32_t Append(LevelPtr* list) {
    ERR_PASS(PtrArrayAppend(list->get(), array_));
    (void)list->release();
    return 0;
  }
  PTRARRAY_t* get() const { return array_; }

 private:
  PTRARRAY_t* array_ = nullptr;
};

// The radius where the corner meets the taper (tapered tools), else the
// radius: what the two tools are compared by.
double TipRadius(const MILLTOOL_t* tool) { return tool->taperAngle > 0.0 ? tool->cornerOuterRadius : tool->radius; }

// The facing passes' radius: at the top of the flutes for a tapered tool,
// less the tool's allowance.
double EffectiveRadius(const MILLTOOL_t* tool) {
  return (tool->taperAngle > 0.0 ? tool->fluteTopRadius : tool->radius) - tool->offsetAllowance;
}

struct ReRun {
  CProgressMonitor* progress = nullptr;
  const MILLTOOL_t* tool = nullptr;
  CUTPARAMS_t* cut = nullptr;
  MACHCTX_t* context = nullptr;  // the caller's, may be null
  double m = 0.0;                // mean tolerance
  double q = 0.0;                // region tolerance
};

// The regions of the caller's list: copied, cleaned, chained, built and
// trimmed by the avoid curves.
int32_t BuildRegions(const ReRun& run, TRACELISTNODE_t* regions, TraceListPtr* built) {
  TraceListPtr work;
  ERR_PASS(TraceListCopy(regions, OwnedOut(work)));
  {
    TRACELISTNODE_t* list = work.release();
    int32_t status = TraceListRemoveDegenerate(&list);
    if (status >= 0) status = TraceListChainOpenTol(kChainGap, &list);
    work.reset(list);
    ERR_PASS(status);
  }
  TraceListPtr avoid;
  {
    TRACELISTNODE_t* list = work.release();
    TRACELISTNODE_t* marked = nullptr;
    TaAvoidSplitMarked(&list, &marked);
    work.reset(list);
    avoid.reset(marked);
  }
  if (work == nullptr) ERR_RETURN(kNoRegion);
  const int32_t flags = run.cut->remachineMode == kBoundaryMode ? 1 : 0;
  ERR_PASS(TmRegTraceBuildRegions(flags, run.q, work.get(), OwnedOut(*built)));
  if (avoid != nullptr && *built != nullptr) {
    const double a = run.cut->stockAllowance;
    TRACELISTNODE_t* list = built->release();
    const int32_t status = TaAvoidTrimTraces(1, run.q, avoid.get(), &list, a > kMinTolerance ? 1 : 0, a);
    built->reset(list);
    // Untrimmed regions would be cut inside the avoided area.
    ERR_PASS(status);
  }
  if (*built == nullptr) ERR_RETURN(kNoRegion);
  return 0;
}

// Z placement: mode 1 at the half-length point plus the total depth (or on
// the part with the follow-part flag and a context), mode 2 at the top
// height.
int32_t PlaceRegions(const ReRun& run, TRACELISTNODE_t* regions) {
  const CUTPARAMS_t* cut = run.cut;
  return TraceListForEach(regions, [&](TRACELISTNODE_t* node) -> int32_t {
    if (cut->zPlacementMode == 1) {
      POINT3_t middle{};
      POINT3_t tangent{};
      ERR_PASS(TraceGetEnds(2, node->trace, &middle, &tangent));
      if (cut->followPartOn != 0 && run.context != nullptr) {
        TOOLPOS_t position{};
        if (ProjToolAtPointAlong(run.context, &middle, &tangent, &position) >= 0 &&
            (position.flags & TPOS_FOUND) != 0) {
          TraceSetZ(position.tip.z, node->trace);
        }
        return 0;
      }
      TraceSetZ(middle.z + cut->totalDepth, node->trace);
    } else if (cut->zPlacementMode == 2) {
      TraceSetZ(cut->topZ, node->trace);
    }
    return 0;
  });
}

// The start heights of the node's boundary and of its islands, top down,
// one within kSameLevel.
int32_t RegionLevels(const TRACENEST_t* node, ARRAY_t* heights) {
  std::vector<double> found;
  const auto add = [&](const TRACE_t* trace) {
    if (trace == nullptr) return;
    const double z = TraceGetStartZ(trace);
    if (!std::isfinite(z)) return;
    for (double h : found) {
      if (std::fabs(h - z) <= kSameLevel) return;
    }
    found.push_back(z);
  };
  add(node->trace);
  if (node->children != nullptr) {
    const TRACENEST_t* island = node->children;
    do {
      add(island->trace);
      island = BsListNext(island);
    } while (island != node->children);
  }
  std::sort(found.begin(), found.end(), [](double a, double b) { return a > b; });
  for (double z : found) ERR_PASS(ArrayAppend(&z, heights));
  return 0;
}

// The cut levels of one region node; null when its range gives none.
int32_t RegionCutLevels(const ReRun& run, double top, TRACENEST_t* node, LevelPtr* levels) {
  const CUTPARAMS_t* cut = run.cut;
  ArrayPtr user;
  if (cut->regionLevelsOn != 0) {
    ERR_PASS(ArrayCreate(sizeof(double), 8, 8, OwnedOut(user)));
    ERR_PASS(RegionLevels(node, user.get()));
  }
  GBuffPtr buffer;
  if (cut->followPartOn != 0 && run.context != nullptr && node->trace != nullptr) {
    ERR_PASS(GBuffCreateForContext(node->trace, run.context, OwnedOut(buffer)));
    // A buffer without heights (collider contexts) would cut down to z = 0.
    if (buffer != nullptr && buffer->source == GBUFF_SRC_NONE) buffer.reset();
  }
  if (buffer != nullptr) {
    ERR_PASS(TahCutLevelsBelowGBuffer(TAH_LEVEL_LIFT, top, cut->stepdownDistance, cut->finishDepth,
                                      cut->finishStepdown, user.get(), node, buffer.get(), OwnedOut(*levels)));
  } else {
    ERR_PASS(TahCutLevels(TAH_LEVEL_LIFT, top, cut->roughDepth, cut->stepdownDistance, cut->finishDepth,
                          cut->finishStepdown, user.get(), OwnedOut(*levels)));
  }
  return 0;
}

// The previous tool for a region whose levels span range.
int32_t PreviousTool(const CUTPARAMS_t* cut, double range, MillToolPtr* tool) {
  double d = range;
  if (!(d > kSame)) d = 1.5 * cut->previousToolDiameter;
  const double taper = cut->previousToolTaper;
  ERR_PASS(MToolCreate(u"", 0, cut->previousToolDiameter, 0.0, d, 1.5 * d, taper, 0.0, 0, 0.0,
                       taper > kSame ? MILL_TAPER_FLAT_INPUT : MILL_FLAT, 0.0, 0.0, d, 0.0, nullptr,
                       OwnedOut(*tool)));
  return 0;
}

// 1 when the two traces are the same in plan: vertex for vertex the same
// x, y and flags.
bool SameTraceInPlan(const TRACE_t* a, const TRACE_t* b) {
  if (a == nullptr || b == nullptr) return a == b;
  if (RingCount(a) != RingCount(b)) return false;
  const RINGNODE_t* va = a->first;
  const RINGNODE_t* vb = b->first;
  for (int32_t k = RingCount(a); k > 0; --k) {
    const auto* x = static_cast<const TRACEVERTEX_t*>(va->data);
    const auto* y = static_cast<const TRACEVERTEX_t*>(vb->data);
    if (x->x != y->x || x->y != y->y || x->flags != y->flags) return false;
    va = BsListNext(va);
    vb = BsListNext(vb);
  }
  return true;
}

// 1 when the two lists (trace lists or nest lists) hold the same traces in
// plan, in the same order.
template <typename Node>
bool SameInPlan(const Node* a, const Node* b) {
  const int32_t count = BsListCount(a);
  if (count != BsListCount(b)) return false;
  for (int32_t i = count; i > 0; --i) {
    if (!SameTraceInPlan(a->trace, b->trace)) return false;
    a = BsListNext(a);
    b = BsListNext(b);
  }
  return true;
}

// The level above's rest regions stand for this level's when both levels
// hold the same boundaries in plan and the region modes work with radii
// that do not change with the height (no taper on either tool).
bool SameRestAsAbove(const ReRun& run, const MILLTOOL_t* previous, const ZLEVEL_t* above, const ZLEVEL_t* level) {
  const int32_t mode = run.cut->remachineMode;
  if (above == nullptr || (mode != 0 && mode != 1)) return false;
  if (run.tool->taperAngle > kSame || previous->taperAngle > kSame) return false;
  return SameInPlan(above->extraTraces, level->extraTraces);
}

// The rest regions of one level of node h; above is the level over it
// (null for the first).
int32_t RestOfLevel(const ReRun& run, const MILLTOOL_t* previous, TRACENEST_t* h, const ZLEVEL_t* above,
                    ZLEVEL_t* level) {
  const CUTPARAMS_t* cut = run.cut;
  ERR_PASS(TahNestNodeToTraceList(level->z, h, &level->boundaries));
  if (level->boundaries != nullptr) ERR_PASS(TraceListCopy(level->boundaries, &level->extraTraces));
  if (level->boundaries != nullptr && SameRestAsAbove(run, previous, above, level)) {
    TraceListPtr rest;
    if (above->boundaries != nullptr) ERR_PASS(TraceListCopy(above->boundaries, OwnedOut(rest)));
    TraceListSetZ(level->z, rest.get());
    TraceListFree(&level->boundaries);
    level->boundaries = rest.release();
    return 0;
  }
  ERR_PASS(TahLevelNestFromBoundaries(level));
  TraceListPtr rest;
  double q = run.q;
  if (level->nest != nullptr) {
    if (cut->remachineMode == kBoundaryMode) {
      ERR_PASS(TraceUncutRestTree(run.tool, level->z, cut->stockAllowance, 1, previous, &q, level->nest,
                                  OwnedOut(rest)));
    } else if (cut->remachineMode == 0 || cut->remachineMode == 1) {
      ERR_PASS(TraceNestBuild(&level->nest));
      ERR_PASS(TraceUncutRestRegions(run.tool, level->z, cut->stockAllowance, cut->remachineMode, previous, &q,
                                     level->nest, OwnedOut(rest)));
    }
  }
  (void)TraceListForEach(rest.get(), [&](TRACELISTNODE_t* node) -> int32_t {
    TraceSetZ(level->z, node->trace);
    return 0;
  });
  (void)TraceNestListRelease(&level->nest);
  TraceListFree(&level->boundaries);
  level->boundaries = rest.release();
  return 0;
}

// The rest levels of every region node into the array.
int32_t RestLevels(const ReRun& run, TRACELISTNODE_t* regions, LevelLists* lists) {
  BOX_t box{};
  ERR_PASS(TraceListGetBox(regions, &box));
  ZLEVEL_t* made = nullptr;
  ERR_PASS(TahLevelCreate(box.maxZ, &made));
  LevelPtr top(made);
  ERR_PASS(TraceListCopy(regions, &top->boundaries));
  ERR_PASS(TahLevelNestFromBoundaries(top.get()));
  ERR_PASS(TraceNestBuild(&top->nest));
  ERR_PASS(TraceNestToRegionsDepthFirst(&top->nest));
  if (top->nest == nullptr) return 0;
  const CUTPARAMS_t* cut = run.cut;
  TRACENEST_t* h = top->nest;
  do {
    double topZ = cut->topZ;
    if (cut->zPlacementMode == 0) {
      BOX_t nodeBox{};
      ERR_PASS(TraceNestBox(h, &nodeBox));
      topZ = nodeBox.maxZ;
    }
    LevelPtr levels;
    ERR_PASS(RegionCutLevels(run, topZ, h, &levels));
    // A depth and step-down of different signs give no level: nothing to cut.
    if (levels != nullptr) {
      const double range = levels->z - levels->prev->z;
      MillToolPtr previous;
      ERR_PASS(PreviousTool(cut, range, &previous));
      if (TipRadius(previous.get()) < TipRadius(run.tool) + kSame) return kToolNotLarger;
      ZLEVEL_t* level = levels.get();
      const ZLEVEL_t* above = nullptr;
      do {
        ERR_PASS(RestOfLevel(run, previous.get(), h, above, level));
        ERR_PASS(Path2AxisCheckCancel(run.progress));
        above = level;
        level = level->next;
      } while (level != nullptr && level != levels.get());
      ERR_PASS(lists->Append(&levels));
    }
    h = BsListNext(h);
  } while (h != top->nest);
  return 0;
}

int32_t ReMachineBody(CProgressMonitor* progress, STOCK_t* stock, GEOM_t* part, CVGEOM_t* curveGeometry,
                      const MILLTOOL_t* tool, CUTPARAMS_t* cut, ENGRETPARAMS_t* engret,
                      const CLEARANCEPARAMS_t* clearance, MACHCTX_t* context, TRACELISTNODE_t* regions,
                      PATH2AXISRUN_t* run) {
  if (regions == nullptr || run->toolpath == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ENTRYEXIT_t block{};
  ERR_PASS(PathEntryExitFromParams(kEntryKind, engret, &block));
  ReRun re;
  re.progress = progress;
  re.tool = tool;
  re.cut = cut;
  re.context = context;
  re.m = (cut->insideTolerance + cut->outsideTolerance) / 2.0;
  if (!(re.m >= kMinTolerance) || !std::isfinite(re.m)) ERR_RETURN(ERR_TOO_SMALL);
  re.q = re.m / 4.0;
  if (!std::isfinite(cut->stepdownDistance) || !std::isfinite(cut->finishStepdown)) ERR_RETURN(kBadStep);

  TraceListPtr built;
  ERR_PASS(BuildRegions(re, regions, &built));
  ERR_PASS(PlaceRegions(re, built.get()));

  double clearanceZ = 0.0;
  ERR_PASS(Path3AxisClearanceHeight(&run->toolpath->msys, stock, part, tool->radius, curveGeometry, clearance,
                                    &clearanceZ));
  BOX_t box{};
  ERR_PASS(TraceListGetBox(built.get(), &box));
  Path3AxisRaiseToClearance(clearance, box.maxZ, &clearanceZ);
  double stepover = 0.0;
  ERR_PASS(Path3AxisStepover(cut, tool, &box, 1, &stepover));
  if (cut->remachineMode == kBoundaryMode) ERR_PASS(TraceProfileOrientTraces(cut->cutDirection & 0xFF, built.get()));

  LevelLists lists;
  ERR_PASS(lists.Create());
  {
    const int32_t status = RestLevels(re, built.get(), &lists);
    if (status == kToolNotLarger) return status;  // returned without report
    ERR_PASS(status);
  }
  const int32_t entry = engret->pocketEntryType;
  const int32_t pocketEntry = entry == 2 || entry == 7 || entry == 8 ? entry : 0;
  ERR_PASS(Path2AxisReMachineOutputLevels(progress, stepover, clearanceZ, stock, tool, cut, pocketEntry, &block,
                                          clearance, lists.get(), run->toolpath));
  // Nothing written leaves the links nothing to join: they refuse.
  if (run->toolpath->records == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);

  LINKPROJECTOR_t* links = nullptr;
  if (clearance->transferMode == kTransferSkim) {
    ERR_PASS(Path2AxisLinkProjectorCreate(progress, tool, cut, clearance, part, context, built.get(), &links));
  }
  const int32_t status = Path2AxisOutputTail(re.m, stock, links != nullptr ? links->projector : nullptr, cut,
                                             clearance, clearanceZ, run);
  Path2AxisLinkProjectorFree(&links);
  ERR_PASS(status);
  return 0;
}

// The node's level in the region's list: the one at the start height of
// its boundary, and the height of the level above it (its own when first).
const ZLEVEL_t* LevelOfNode(const ZLEVEL_t* levels, const TRACENEST_t* node, double* depthStep) {
  *depthStep = 0.0;
  if (levels == nullptr || node->trace == nullptr) return nullptr;
  const double z = TraceGetStartZ(node->trace);
  const ZLEVEL_t* level = levels;
  do {
    if (std::fabs(level->z - z) <= kSame) {
      if (level != levels) *depthStep = level->prev->z - level->z;
      return level;
    }
    level = level->next;
  } while (level != nullptr && level != levels);
  return nullptr;
}

// *copy = the pass groups copied, every trace at height z.
int32_t CopyPassGroups(const TRACEGROUP_t* groups, double z, TRACEGROUP_t** copy) {
  *copy = nullptr;
  TRACEGROUP_t* made = nullptr;
  const int32_t status = TraceListForEach(groups, [&](const TRACEGROUP_t* group) -> int32_t {
    TraceListPtr traces;
    if (group->traces != nullptr) ERR_PASS(TraceListCopy(group->traces, OwnedOut(traces)));
    TraceListSetZ(z, traces.get());
    TRACEGROUP_t* one = nullptr;
    while (traces != nullptr) {
      TRACELISTNODE_t* head = traces.release();
      TRACELISTNODE_t* node = nullptr;
      BsListPopFirst(&head, &node);
      traces.reset(head);
      const int32_t appended = TraceGroupListAppend(&node, &one);
      if (appended < 0) {
        TraceListFree(&node);
        (void)TraceGroupListFree(&one);
        ERR_PASS(appended);
      }
    }
    BsListConcat(one, &made);
    return 0;
  });
  if (status < 0) {
    (void)TraceGroupListFree(&made);
    ERR_PASS(status);
  }
  *copy = made;
  return 0;
}

// The facing passes of the nodes written so far, by node: a node the same
// in plan as one before it (the same rest region a level lower) takes a
// copy of its passes at its own height.
class FacingMemo {
 public:
  FacingMemo() = default;
  ~FacingMemo() {
    for (Kept& kept : kept_) (void)TraceGroupListFree(&kept.groups);
  }
  FacingMemo(const FacingMemo&) = delete;
  FacingMemo& operator=(const FacingMemo&) = delete;

  // True when the node got the passes of an earlier node.
  bool Recall(TRACENEST_t* node) const {
    for (const Kept& kept : kept_) {
      if (!SameTraceInPlan(kept.node->trace, node->trace) || !SameInPlan(kept.node->children, node->children)) {
        continue;
      }
      TRACEGROUP_t* copy = nullptr;
      if (CopyPassGroups(kept.groups, TraceGetStartZ(node->trace), &copy) < 0) return false;
      (void)TraceGroupListFree(&node->passGroups);
      node->passGroups = copy;
      return true;
    }
    return false;
  }
  int32_t Keep(const TRACENEST_t* node) {
    Kept kept{node, nullptr};
    ERR_PASS(CopyPassGroups(node->passGroups, TraceGetStartZ(node->trace), &kept.groups));
    kept_.push_back(kept);
    return 0;
  }

 private:
  struct Kept {
    const TRACENEST_t* node;
    TRACEGROUP_t* groups;
  };
  std::vector<Kept> kept_;
};

int32_t WriteRegionLevels(CProgressMonitor* progress, double stepover, double clearanceZ, const MILLTOOL_t* tool,
                          const CUTPARAMS_t* cut, int32_t pocketEntryType, const ENTRYEXIT_t* block,
                          ZLEVEL_t* levels, CLS_t* toolpath) {
  const double m = (cut->insideTolerance + cut->outsideTolerance) / 2.0;
  const double e = EffectiveRadius(tool);
  ArrayPtr entries;
  const int32_t capacity = std::max(1, 3 * TahLevelListCount(levels));
  ERR_PASS(ArrayCreate(sizeof(TAHCHAINENTRY_t), capacity, capacity, OwnedOut(entries)));
  NodesPtr nodes;
  {
    TRACENEST_t* made = nullptr;
    const int32_t status = cut->regionFirst != 0 ? TahSortRegionsByDepth(levels, &made, entries.get())
                                                 : TahSortRegionsByLevel(levels, &made, entries.get());
    nodes.reset(made);
    ERR_PASS(status);
  }
  // The sort's nodes stand in for the levels' nests.
  for (ZLEVEL_t* level = levels; level != nullptr;) {
    (void)TraceNestListRelease(&level->nest);
    level = level->next == levels ? nullptr : level->next;
  }
  const int32_t count = ArrayGetCount(entries.get());
  auto* list = static_cast<TAHCHAINENTRY_t*>(entries->data);
  FacingMemo memo;
  for (int32_t i = 0; i < count; ++i) {
    TRACENEST_t* node = list[i].node;
    if (list[i].chainStart == -1 || node == nullptr || node->trace == nullptr) continue;
    if (!memo.Recall(node)) {
      double half = m / 2.0;
      ERR_PASS(TraceFacingPasses(nullptr, 1, cut->cutDirection, cut->boundaryPassOn, e, cut->cutMethod, stepover,
                                 m / 2.0, &half, nullptr, node, node->children, nullptr));
      ERR_PASS(memo.Keep(node));
    }
    ERR_PASS(Path2AxisCheckCancel(progress));
    if (pocketEntryType == 0) continue;
    double depthStep = 0.0;
    const ZLEVEL_t* level = LevelOfNode(levels, node, &depthStep);
    int32_t state = 1;
    // The moves are judged against the level's boundary copy.
    TRACE_t* boundary = node->trace;
    node->trace = nullptr;
    const int32_t status = PathEntryExitPassGroups(m, &state, kEntryKind, cut->cutMethod, cut->cutDirection,
                                                   cut->compensationOn, 1, clearanceZ, depthStep, 0, block,
                                                   level != nullptr ? level->extraTraces : nullptr, nullptr, 0.0,
                                                   tool->radius, node);
    node->trace = boundary;
    ERR_PASS(status);
  }
  int32_t written = 0;
  CLSFEEDMEMO_t feedMemo{};  // the levels' pass lists only append
  for (int32_t i = 0; i < count; ++i) {
    TRACENEST_t* node = list[i].node;
    if (node == nullptr || node->passGroups == nullptr) continue;
    ERR_PASS(PathOutputPassListAppending(kRegionsMarker, clearanceZ, node->passGroups, &written, &feedMemo, toolpath));
    ERR_PASS(Path2AxisCheckCancel(progress));
  }
  return 0;
}

}  // namespace

int32_t Path2AxisReMachineOutputLevels(CProgressMonitor* progress, double stepover, double clearanceZ,
                                       STOCK_t* unusedStock, const MILLTOOL_t* tool, const CUTPARAMS_t* cutParams,
                                       int32_t pocketEntryType, const ENTRYEXIT_t* block,
                                       const CLEARANCEPARAMS_t* clearanceParams, PTRARRAY_t* levels,
                                       CLS_t* toolpath) {
  (void)unusedStock;
  if (levels == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (tool == nullptr || cutParams == nullptr || block == nullptr || clearanceParams == nullptr) {
    if (toolpath != nullptr) (void)ClsClear(toolpath);
    return ERR_BAD_ARGUMENT;
  }
  int32_t status = 0;
  for (int32_t i = 0; i < levels->count && status >= 0; ++i) {
    auto* list = static_cast<ZLEVEL_t*>(levels->items[i]);
    if (list == nullptr) continue;
    status = WriteRegionLevels(progress, stepover, clearanceZ, tool, cutParams, pocketEntryType, block, list,
                               toolpath);
  }
  if (status >= 0) status = ClsCompactMarkers(toolpath);
  if (status < 0) {
    if (toolpath != nullptr) (void)ClsClear(toolpath);
    ERR_PASS(status);
  }
  return 0;
}

int32_t Path2AxisReMachining(CProgressMonitor* progress, STOCK_t* stock, GEOM_t* part, CVGEOM_t* curveGeometry,
                             const MILLTOOL_t* tool, CUTPARAMS_t* cutParams, ENGRETPARAMS_t* engageRetract,
                             const CLEARANCEPARAMS_t* clearanceParams, MACHCTX_t** callerContext,
                             TRACELISTNODE_t* regions, CLS_t* toolpath) {
  PATH2AXISRUN_t run{};
  Path2AxisRunBegin(P2A_REMACHINING, progress, engageRetract, callerContext, toolpath, &run);
  // A missing tool or block is returned without report.
  if (tool == nullptr || cutParams == nullptr || engageRetract == nullptr || clearanceParams == nullptr) {
    return Path2AxisRunEnd(ERR_BAD_ARGUMENT, &run);
  }
  MACHCTX_t* context = callerContext != nullptr ? *callerContext : nullptr;
  const int32_t rc = ReMachineBody(progress, stock, part, curveGeometry, tool, cutParams, engageRetract,
                                   clearanceParams, context, regions, &run);
  return Path2AxisRunEnd(rc, &run);
}
