// The pocket machining drivers: regions (curves, or the pocket-like
// features linked to the operation) cut level by level with the pocket
// patterns, and the single-feature driver with its finishing profile.
#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "cls.h"
#include "clsarc.h"
#include "clsclean.h"
#include "error.h"
#include "featurebasedpathhelper.h"
#include "geom.h"
#include "mopmachfeature.h"
#include "mopmachfeatures.h"
#include "mtool.h"
#include "path2axis.h"
#include "path2axispocket.h"
#include "path2axisprofile.h"
#include "path3axis.h"
#include "pathoutput.h"
#include "pathoutputleads.h"
#include "pathoutputlinks.h"
#include "proj.h"
#include "tah.h"
#include "tahnest.h"
#include "tmregtrace.h"
#include "tpos.h"
#include "tracealong.h"
#include "tracecross.h"
#include "tracemeasure.h"
#include "tracepocketingcache.h"
#include "traceround.h"
#include "tracesort.h"
#include "tracetransform.h"

namespace {

constexpr int32_t kNoRegion = -79;
constexpr int32_t kBadStep = -61;
constexpr int32_t kPocketType = 34;
constexpr int32_t kProfileType = 35;
constexpr int32_t kFinishingType = 60;
// Region curves are closed at a quarter of the tolerance.
constexpr int32_t kRegionFlags = 4;
// An allowance difference at most this leaves nothing to finish.
constexpr double kNoFinishing = 1e-14;
// More finishing passes than this from one width is a bad step.
constexpr double kMaxPasses = 100000.0;
constexpr int32_t kHeightsReserved = 25;
constexpr int32_t kCrossingsReserved = 100;

using LevelListPtr = Owned<ZLEVEL_t, TahLevelListFree>;
using NestPtr = Owned<TRACENEST_t, TraceNestListFree>;
using OffsetCachePtr = Owned<TRACEPOCKETINGCACHE_t, TracePocketingCacheFree>;

// The level lists of the regions in region order, and the finishing nests
// hung on their levels (the level lists do not free those).
struct PocketLevels {
  PtrArrayPtr array;
  std::vector<TRACENEST_t*> finishing;

  ~PocketLevels() {
    if (array != nullptr) {
      for (int32_t i = 0; i < array->count; ++i) {
        auto* list = static_cast<ZLEVEL_t*>(array->items[i]);
        TahLevelListFree(&list);
      }
    }
    for (TRACENEST_t*& nest : finishing) (void)TraceNestListFree(&nest);
  }
};

struct WorkArrays {
  ARRAY_t* a = nullptr;
  ARRAY_t* b = nullptr;
  ARRAY_t* c = nullptr;
  ARRAY_t* d = nullptr;
  ~WorkArrays() { PathOutputWorkArraysFree(&a, &b, &c, &d); }
};

struct LinkProjectorHolder {
  LINKPROJECTOR_t* record = nullptr;
  ~LinkProjectorHolder() { Path2AxisLinkProjectorFree(&record); }
  PROJECTOR_t* projector() const { return record != nullptr ? record->projector : nullptr; }
};

bool HasSurface(const GEOM_t* part) {
  return part != nullptr && ((part->meshes != nullptr && RingCount(part->meshes) > 0) ||
                             (part->shells != nullptr && RingCount(part->shells) > 0));
}

// The radius of the tool's cutting edge at the top (tapered tools) less the
// allowance it was grown by.
double EffectiveRadius(const MILLTOOL_t* tool) {
  const double radius = tool->taperAngle > 0.0 ? tool->fluteTopRadius : tool->radius;
  return radius - tool->offsetAllowance;
}

// Fillets every region trace with the tool's radius on the side its
// orientation gives.
int32_t FilletRegions(double q, double radius, TRACELISTNODE_t* regions) {
  return TraceListForEach(regions, [&](TRACELISTNODE_t* node) -> int32_t {
    if (node->trace == nullptr) return 0;
    int32_t orientation = 0;
    if (TraceIsClosedXY(node->trace) == 1) ERR_PASS(TraceGetOrientation(node->trace, &orientation));
    ERR_PASS(TraceRoundFilletCorners(q, radius, orientation == 1 ? 1 : 0, node->trace));
    return 0;
  });
}

// Z placement of curve regions: mode 1 each trace at its mid-length height
// plus the total depth (with follow-part and a context, at the tool tip
// found there, the trace's height kept without contact); mode 2 all at the
// top height.
void PlaceRegions(const CUTPARAMS_t* cut, MACHCTX_t* context, TRACELISTNODE_t* regions) {
  TraceListForEach(regions, [&](TRACELISTNODE_t* node) {
    if (node->trace == nullptr) return;
    if (cut->zPlacementMode == 2) {
      TraceSetZ(cut->topZ, node->trace);
      return;
    }
    if (cut->zPlacementMode != 1) return;
    POINT3_t middle{}, direction{};
    if (TraceGetEnds(2, node->trace, &middle, &direction) != 0) return;
    if (cut->followPartOn != 0 && context != nullptr) {
      TOOLPOS_t position{};
      if (ProjToolAtPointAlong(context, &middle, &direction, &position) == 0 && (position.flags & TPOS_FOUND) != 0) {
        TraceSetZ(position.tip.z, node->trace);
      }
      return;
    }
    TraceSetZ(middle.z + cut->totalDepth, node->trace);
  });
}

// The regions as nodes with their islands, depth first: the traces are
// taken over (the nodes own them).
int32_t RegionNest(TraceListPtr* regions, NestPtr* nest) {
  BOX_t box{};
  ERR_PASS(TraceListGetBox(regions->get(), &box));
  ZLEVEL_t* made = nullptr;
  ERR_PASS(TahLevelCreate(box.maxZ, &made));
  LevelListPtr level(made);
  made->boundaries = regions->release();
  ERR_PASS(TahLevelNestBuild(made));
  // The nodes take the traces; the level keeps empty list nodes.
  TraceListForEach(made->boundaries, [](TRACELISTNODE_t* node) { node->trace = nullptr; });
  TRACENEST_t* forest = made->nest;
  made->nest = nullptr;
  nest->reset(forest);
  TRACENEST_t* regionsOut = nest->release();
  const int32_t code = TraceNestToRegionsDepthFirst(&regionsOut);
  nest->reset(regionsOut);
  ERR_PASS(code);
  return 0;
}

int32_t SortRegions(const CUTPARAMS_t* cut, NestPtr* nest) {
  const TRACESORT_t sort = CutParamsGetTraceSort(cut);
  const int32_t kind = sort.options & 0xF;
  if (kind != 1 && kind != 2) return 0;
  TRACENEST_t* nodes = nest->release();
  const int32_t code = kind == 2 ? TraceSortNodesFromCorner(sort.startCorner, 0, &nodes)
                                 : TraceSortNodesAlongDirection(&sort, &nodes);
  nest->reset(nodes);
  ERR_PASS(code);
  return 0;
}

// The node alone in a list of its own (same trace and islands), for the
// operations that walk a whole list.
TRACENEST_t AloneCopy(const TRACENEST_t* node) {
  TRACENEST_t alone = *node;
  alone.next = &alone;
  alone.prev = &alone;
  return alone;
}

// Levels of a curve region: from the top height (mode 2) or the region's
// top, the region curves' heights as extra levels when asked.
int32_t CurveRegionLevels(const CUTPARAMS_t* cut, MACHCTX_t* context, const TRACENEST_t* node, ZLEVEL_t** levels) {
  double top = cut->topZ;
  if (cut->zPlacementMode != 2) {
    BOX_t box{};
    ERR_PASS(TraceNestBox(node, &box));
    top = box.maxZ;
  }
  ArrayPtr extra;
  if (cut->regionLevelsOn != 0) {
    ARRAY_t* made = nullptr;
    ERR_PASS(ArrayCreate(sizeof(double), kHeightsReserved, kHeightsReserved, &made));
    extra.reset(made);
    TRACENEST_t alone = AloneCopy(node);
    ERR_PASS(TahCollectRegionLevels(&alone, made));
  }
  if (cut->followPartOn != 0 && context != nullptr) {
    ERR_PASS(TahCutLevelsBelowPart(TAH_LEVEL_LIFT, top, cut->stepdownDistance, cut->finishDepth, cut->finishStepdown,
                                   extra.get(), node, context, levels));
    return 0;
  }
  ERR_PASS(TahCutLevels(TAH_LEVEL_LIFT, top, cut->roughDepth, cut->stepdownDistance, cut->finishDepth,
                        cut->finishStepdown, extra.get(), levels));
  return 0;
}

// What the levels of one region are cut with.
struct LevelCut {
  CProgressMonitor* monitor;
  int32_t type;
  double tolerance;  // the driver's t; the pattern gets half of it
  double effectiveRadius;
  double stepover;
  double clearanceZ;
  double allowance;
  CUTPARAMS_t* cut;
  const ENGRETPARAMS_t* engageRetract;
  const CLEARANCEPARAMS_t* clearance;
  const MILLTOOL_t* tool;
  const ENTRYEXIT_t* block;
  const TRACELISTNODE_t* startPoints;
  // Finishing (single-feature driver): d > 1e-14 makes the passes.
  double finishWidth = 0.0;
  double finishStep = 0.0;
  const ENTRYEXIT_t* profileBlock = nullptr;
  ARRAY_t* crossings = nullptr;
  // The offset nests of the run's region loops, for the levels below.
  TRACEPOCKETINGCACHE_t* offsetCache = nullptr;
};

// Builds the finishing nest of the level from copies of its boundaries:
// nested, oriented, flattened.
int32_t FinishingNest(ZLEVEL_t* level, PocketLevels* out) {
  ERR_PASS(TahLevelNestCopyFromBoundaries(level));
  out->finishing.push_back(nullptr);
  const int32_t built = TraceNestBuild(&level->nestCopy);
  out->finishing.back() = level->nestCopy;
  ERR_PASS(built);
  ERR_PASS(TraceNestOrient(level->nestCopy));
  TRACENEST_t* flat = nullptr;
  TraceNestFlatten(&level->nestCopy, &flat);
  level->nestCopy = flat;
  out->finishing.back() = flat;
  return 0;
}

// Cuts one level: its boundaries, the pattern, and (when finishing) the
// finishing passes; then the kept copy is its boundaries again.
int32_t CutLevel(const LevelCut& run, const TRACENEST_t* node, bool last, ZLEVEL_t* level, PocketLevels* out) {
  if (Path2AxisNodeHasFeature(node)) {
    ERR_PASS(Path2AxisFeatureLevelBoundary(node, level));
  } else {
    TraceListPtr copies;
    ERR_PASS(TahNestNodeToTraceList(level->z, const_cast<TRACENEST_t*>(node), OwnedOut(copies)));
    if (copies != nullptr) BsListConcat(copies.release(), &level->boundaries);
  }
  if (level->boundaries == nullptr) return 0;
  TraceListPtr kept;
  ERR_PASS(TraceListCopy(level->boundaries, OwnedOut(kept)));
  ERR_PASS(TahLevelNestBuild(level));
  const bool finishing = run.finishWidth > kNoFinishing && (run.cut->finishAtLastLevel == 0 || last);
  if (finishing) ERR_PASS(FinishingNest(level, out));
  double offset = 0.0;
  ERR_PASS(Path2AxisPocketPatternReusing(
      run.offsetCache, run.monitor, run.type, 0, run.tolerance / 2.0, level->z, run.effectiveRadius, run.stepover,
      run.clearanceZ, run.cut->patternAngle * std::numbers::pi / 180.0, run.allowance, run.cut, run.engageRetract,
      run.clearance, run.tool, run.block, nullptr, &offset, run.startPoints, level));
  if (finishing) {
    ERR_PASS(Path2AxisProfilePasses(run.monitor, kFinishingType, 1, 1, run.cut->cutMethod, run.cut->compensationOn, 0,
                                    run.tolerance / 2.0, run.effectiveRadius, run.finishStep, run.cut->stepCount, 0.0,
                                    0, run.cut->finalAllowance, run.cut->compensationValue, run.crossings, run.cut,
                                    run.tool, run.profileBlock, kept.get(), nullptr, 0, 0, level));
  }
  // The tool-centre loops stay with the level (its nest refers to them).
  BsListConcat(level->boundaries, &level->extraTraces);
  level->boundaries = kept.release();
  level->offsetDistance = offset;
  return 0;
}

// The levels of every region node into out's array, in order.
int32_t CutRegions(const LevelCut& cutRun, MACHCTX_t* context, bool featureLevels, TRACENEST_t* nest,
                   PocketLevels* out) {
  TRACEPOCKETINGCACHE_t* cache = nullptr;
  ERR_PASS(TracePocketingCacheCreate(&cache));
  const OffsetCachePtr offsetCache(cache);
  LevelCut run = cutRun;
  run.offsetCache = offsetCache.get();
  return TraceListForEach(nest, [&](TRACENEST_t* node) -> int32_t {
    ZLEVEL_t* made = nullptr;
    if (featureLevels && Path2AxisNodeHasFeature(node)) {
      ERR_PASS(Path2AxisFeaturePocketLevelsEx(node, run.cut, &made));
    } else {
      ERR_PASS(CurveRegionLevels(run.cut, context, node, &made));
    }
    LevelListPtr levels(made);
    const int32_t count = TahLevelListCount(made);
    ZLEVEL_t* level = made;
    for (int32_t k = 0; k < count; ++k, level = level->next) {
      ERR_PASS(CutLevel(run, node, k == count - 1, level, out));
      ERR_PASS(Path2AxisCheckCancel(run.monitor));
    }
    if (made == nullptr) return 0;
    ERR_PASS(PtrArrayAppend(made, out->array.get()));
    (void)levels.release();
    return 0;
  });
}

int32_t ClearancePlane(const CLS_t* toolpath, STOCK_t* stock, GEOM_t* part, CVGEOM_t* curveGeometry,
                       const CLEARANCEPARAMS_t* clearance, const BOX_t& regionBox, double* z) {
  ERR_PASS(Path3AxisClearanceHeight(toolpath != nullptr ? &toolpath->msys : nullptr, stock, part, 0.0, curveGeometry,
                                    clearance, z));
  Path3AxisRaiseToClearance(clearance, regionBox.maxZ, z);
  return 0;
}

// The finishing width and step: d = stock - final allowance; n =
// ceil(d / s) passes of d / n, the pass count n + 1 written back. A count
// that is not finite or above 100,000 is a bad step.
int32_t FinishingSteps(CUTPARAMS_t* cut, const MILLTOOL_t* tool, double* width, double* step) {
  *width = cut->stockAllowance - cut->finalAllowance;
  *step = 0.0;
  if (!(*width > kNoFinishing)) return 0;
  CUTPARAMS_t finishing = *cut;
  finishing.stepType = cut->cutType;
  finishing.stepDistance = cut->finishingStepDistance;
  finishing.stepPercent = cut->finishingStepPercent;
  double s = 0.0;
  ERR_PASS(Path2AxisStepoverByType(&finishing, tool, &s));
  const double n = std::ceil(*width / s);
  if (!std::isfinite(n) || n < 1.0 || n > kMaxPasses) ERR_RETURN(kBadStep);
  cut->stepCount = static_cast<int32_t>(n) + 1;
  *step = *width / n;
  return 0;
}

// Copies of the region traces of a nest (for wall geometry).
int32_t NestTraceCopies(TRACENEST_t* nest, TraceListPtr* list) {
  ERR_PASS(TahNestToTraceList(1e300, nest, OwnedOut(*list)));
  return 0;
}

struct PocketInputs {
  CProgressMonitor* monitor;
  int32_t type;
  STOCK_t* stock;
  GEOM_t* part;
  CVGEOM_t* curveGeometry;
  const MILLTOOL_t* tool;
  CUTPARAMS_t* cut;
  ENGRETPARAMS_t* engageRetract;
  const CLEARANCEPARAMS_t* clearance;
  MACHCTX_t** callerContext;
  TRACELISTNODE_t* regions;
  CMopMachFeatures* features;
};

int32_t PocketMachineBody(const PocketInputs& in, PATH2AXISRUN_t* run) {
  if (in.tool == nullptr || in.cut == nullptr || in.engageRetract == nullptr || in.clearance == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const bool hasFeatures = in.features != nullptr && in.features->GetCount() > 0;
  if (in.regions == nullptr && !hasFeatures) ERR_RETURN(ERR_BAD_ARGUMENT);
  ENTRYEXIT_t block{};
  ERR_PASS(PathEntryExitFromParams(kPocketType, in.engageRetract, &block));
  double t = 0.0;
  ERR_PASS(Path2AxisTolerance(in.cut, 0, &t));
  const double a = in.cut->stockAllowance;
  const double q = t / 4.0;

  // Regions: the features', else closed regions of the curves; the marked
  // curves serve as avoid regions and start points either way.
  TraceListPtr regions;
  PATH2AXISFEATUREENTRY_t* madeEntries = nullptr;
  struct Entries {
    PATH2AXISFEATUREENTRY_t** list;
    ~Entries() { Path2AxisFeatureEntriesFree(list); }
  } entries{&madeEntries};
  if (hasFeatures) {
    ERR_PASS(Path2AxisFeatureRegionTracesEx(in.features, 0.0, nullptr, OwnedOut(regions), &madeEntries));
  }
  const bool featureRegions = regions != nullptr;
  TraceListPtr curves, avoid, starts;
  if (in.regions != nullptr) {
    ERR_PASS(Path2AxisSplitMarkedCopies(in.regions, OwnedOut(curves), OwnedOut(avoid), OwnedOut(starts)));
    if (!featureRegions) {
      if (curves == nullptr) ERR_RETURN(kNoRegion);
      ERR_PASS(TmRegTraceBuildRegions(kRegionFlags, q, curves.get(), OwnedOut(regions)));
    }
  }
  if (regions == nullptr) ERR_RETURN(kNoRegion);
  if (in.cut->cornerFilletOn != 0) ERR_PASS(FilletRegions(q, in.tool->radius, regions.get()));
  if (avoid != nullptr) {
    TRACELISTNODE_t* list = regions.release();
    const int32_t code = Path2AxisTrimAvoid(t, a, avoid.get(), &list);
    regions.reset(list);
    ERR_PASS(code);
  }
  MACHCTX_t* callerContext = in.callerContext != nullptr ? *in.callerContext : nullptr;
  if (!featureRegions) PlaceRegions(in.cut, callerContext, regions.get());

  BOX_t box{};
  ERR_PASS(TraceListGetBox(regions.get(), &box));
  double clearanceZ = 0.0;
  ERR_PASS(ClearancePlane(run->toolpath, in.stock, in.part, in.curveGeometry, in.clearance, box, &clearanceZ));
  double stepover = 0.0;
  ERR_PASS(Path3AxisStepover(in.cut, in.tool, &box, 0, &stepover));

  NestPtr nest;
  ERR_PASS(RegionNest(&regions, &nest));
  ERR_PASS(SortRegions(in.cut, &nest));
  WorkArrays work;
  ERR_PASS(PathOutputWorkArraysCreate(&work.a, &work.b, &work.c, &work.d));
  PocketLevels levels;
  {
    PTRARRAY_t* made = nullptr;
    ERR_PASS(PtrArrayCreate(std::max(BsListCount(nest.get()), 1), 1, &made));
    levels.array.reset(made);
  }
  LevelCut cutRun{in.monitor,       in.type,     t,      EffectiveRadius(in.tool), stepover, clearanceZ, a, in.cut,
                  in.engageRetract, in.clearance, in.tool, &block,                  starts.get()};
  ERR_PASS(CutRegions(cutRun, callerContext, true, nest.get(), &levels));

  PTRARRAY_t* array = levels.array.get();
  ERR_PASS(Path2AxisOutputLevels(in.type, in.cut->regionFirst, in.tool, in.cut, &block, 0, 0, clearanceZ, &array,
                                 nullptr, run->toolpath));

  // Links over the part, or over walls of the regions, on a context of the
  // driver's own when the caller's address holds none.
  LinkProjectorHolder links;
  if (in.clearance->transferMode == 1 && callerContext != nullptr) {
    ERR_PASS(Path2AxisLinkProjectorCreate(in.monitor, in.tool, in.cut, in.clearance, in.part, callerContext, nullptr,
                                          &links.record));
  } else if (in.clearance->transferMode == 1 && in.callerContext != nullptr) {
    TraceListPtr walls;
    if (!HasSurface(in.part)) ERR_PASS(NestTraceCopies(nest.get(), &walls));
    if (HasSurface(in.part) || walls != nullptr) {
      if (Path2AxisLinkProjectorCreate(in.monitor, in.tool, in.cut, in.clearance, in.part, nullptr, walls.get(),
                                       &links.record) < 0) {
        Path2AxisLinkProjectorFree(&links.record);
      }
    }
  }
  ERR_PASS(Path2AxisOutputTail(t, in.stock, links.projector(), in.cut, in.clearance, clearanceZ, run));
  return 0;
}

// The frame's output tail, but the approach and the retract are made with
// both types 0, which they keep.
int32_t FeatureOutputTail(double t, STOCK_t* stock, PROJECTOR_t* projector, const CUTPARAMS_t* cut,
                          const CLEARANCEPARAMS_t* clearance, double clearanceZ, PATH2AXISRUN_t* run) {
  CLS_t* toolpath = run->toolpath;
  ENGRETPARAMS_t* engret = run->engageRetract;
  if (toolpath->records != nullptr) {
    Path2AxisRunSetAside(P2A_SET_ASIDE_BOTH, run);
    ERR_PASS(PathOutputInsertLinks(t, stock, projector, engret, clearance, clearanceZ, 1, toolpath));
    run->savedEngage = 0;
    run->savedRetract = 0;
    engret->engageType = 0;
    engret->retractType = 0;
    ERR_PASS(PathOutputInsertApproach(t, nullptr, &cut->cutMethod, engret, clearanceZ, toolpath));
    ERR_PASS(PathOutputAppendRetract(t, nullptr, &cut->cutMethod, engret, clearanceZ, toolpath));
  }
  ERR_PASS(ClsLinearizeSmallArcs(1, t, 2.0 * t, toolpath));
  ERR_PASS(ClsDropNanRecords(toolpath));
  ERR_PASS(ClsCompactMarkers(toolpath));
  return 0;
}

// The hole's section circles at the hole section depth in the link's frame.
int32_t HoleRegions(CMopMachFeatures* features, CUTPARAMS_t* cut, TraceListPtr* regions) {
  CMopMachFeature* link = features != nullptr ? features->GetSingleFeature() : nullptr;
  CMachHoleFeature* hole = features != nullptr ? features->GetSingleHoleFeature() : nullptr;
  if (link == nullptr || hole == nullptr) ERR_RETURN(ERR_FAILED);
  cut->holeFlag = 1;
  regions->reset(hole->GetSectionTraces(&link->frame, cut->featureTopOffset));
  if (*regions == nullptr) ERR_RETURN(ERR_FAILED);
  return 0;
}

int32_t PocketFeatureBody(const PocketInputs& in, PATH2AXISRUN_t* run) {
  if (in.tool == nullptr || in.cut == nullptr || in.engageRetract == nullptr || in.clearance == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const bool hasFeatures = in.features != nullptr && in.features->GetCount() > 0;
  if (in.regions == nullptr && !hasFeatures) ERR_RETURN(ERR_BAD_ARGUMENT);
  ENTRYEXIT_t block{};
  ENTRYEXIT_t profileBlock{};
  ERR_PASS(PathEntryExitFromParams(kPocketType, in.engageRetract, &block));
  ERR_PASS(PathEntryExitFromParams(kProfileType, in.engageRetract, &profileBlock));
  double t = 0.0;
  ERR_PASS(Path2AxisTolerance(in.cut, 1, &t));
  const double a = in.cut->stockAllowance;

  TraceListPtr regions;
  if (in.regions != nullptr) {
    ERR_PASS(TmRegTraceBuildRegions(kRegionFlags, t / 4.0, in.regions, OwnedOut(regions)));
    if (regions == nullptr) ERR_RETURN(kNoRegion);
  } else {
    ERR_PASS(HoleRegions(in.features, in.cut, &regions));
  }
  MACHCTX_t* callerContext = in.callerContext != nullptr ? *in.callerContext : nullptr;
  PlaceRegions(in.cut, callerContext, regions.get());

  BOX_t box{};
  ERR_PASS(TraceListGetBox(regions.get(), &box));
  double clearanceZ = 0.0;
  ERR_PASS(ClearancePlane(run->toolpath, in.stock, in.part, in.curveGeometry, in.clearance, box, &clearanceZ));
  double stepover = 0.0;
  const BOX_t noBox{};
  ERR_PASS(Path3AxisStepover(in.cut, in.tool, &noBox, 0, &stepover));
  ArrayPtr crossings;
  {
    ARRAY_t* made = nullptr;
    ERR_PASS(ArrayCreate(sizeof(TRACECROSS_t), kCrossingsReserved, kCrossingsReserved, &made));
    crossings.reset(made);
  }
  double finishWidth = 0.0, finishStep = 0.0;
  ERR_PASS(FinishingSteps(in.cut, in.tool, &finishWidth, &finishStep));

  NestPtr nest;
  ERR_PASS(RegionNest(&regions, &nest));
  WorkArrays work;
  ERR_PASS(PathOutputWorkArraysCreate(&work.a, &work.b, &work.c, &work.d));
  PocketLevels levels;
  {
    PTRARRAY_t* made = nullptr;
    ERR_PASS(PtrArrayCreate(std::max(BsListCount(nest.get()), 1), 1, &made));
    levels.array.reset(made);
  }
  LevelCut cutRun{in.monitor,       in.type,      t,       EffectiveRadius(in.tool), stepover, clearanceZ, a, in.cut,
                  in.engageRetract, in.clearance, in.tool, &block,                   nullptr};
  cutRun.finishWidth = finishWidth;
  cutRun.finishStep = finishStep;
  cutRun.profileBlock = &profileBlock;
  cutRun.crossings = crossings.get();
  ERR_PASS(CutRegions(cutRun, callerContext, false, nest.get(), &levels));

  PTRARRAY_t* array = levels.array.get();
  ERR_PASS(Path2AxisOutputLevelsPlain(kFinishingType, in.cut->regionFirst, 1, in.cut->finishAfterAllLevels,
                                      clearanceZ, &array, run->toolpath));

  // Links over walls of the regions only, never the part.
  LinkProjectorHolder links;
  if (in.clearance->transferMode == 1) {
    TraceListPtr walls;
    ERR_PASS(NestTraceCopies(nest.get(), &walls));
    if (walls != nullptr &&
        Path2AxisLinkProjectorCreate(in.monitor, in.tool, in.cut, in.clearance, nullptr, nullptr, walls.get(),
                                     &links.record) < 0) {
      Path2AxisLinkProjectorFree(&links.record);
    }
  }
  ERR_PASS(FeatureOutputTail(t, in.stock, links.projector(), in.cut, in.clearance, clearanceZ, run));
  return 0;
}

}  // namespace

int32_t Path2AxisPocketMachine(CProgressMonitor* monitor, int32_t type, STOCK_t* stock, GEOM_t* part,
                               CVGEOM_t* curveGeometry, const MILLTOOL_t* tool, CUTPARAMS_t* cutParams,
                               ENGRETPARAMS_t* engageRetract, const CLEARANCEPARAMS_t* clearanceParams,
                               MACHCTX_t** callerContext, TRACELISTNODE_t** regions, CMopMachFeatures* features,
                               CLS_t* toolpath) {
  PATH2AXISRUN_t run{};
  Path2AxisRunBegin(P2A_POCKET, monitor, engageRetract, callerContext, toolpath, &run);
  const PocketInputs in{monitor,       type,        stock,           part,          curveGeometry,
                        tool,          cutParams,   engageRetract,   clearanceParams, callerContext,
                        regions != nullptr ? *regions : nullptr, features};
  int32_t rc = toolpath == nullptr ? ERR_BAD_ARGUMENT : PocketMachineBody(in, &run);
  if (rc < 0) ErrorReport(rc, __FILE__, __LINE__);
  return Path2AxisRunEnd(rc, &run);
}

int32_t Path2AxisPocketMachineFeature(CProgressMonitor* monitor, STOCK_t* stock, GEOM_t* part,
                                      CVGEOM_t* curveGeometry, const MILLTOOL_t* tool, CUTPARAMS_t* cutParams,
                                      ENGRETPARAMS_t* engageRetract, const CLEARANCEPARAMS_t* clearanceParams,
                                      MACHCTX_t** callerContext, TRACELISTNODE_t* regions,
                                      CMopMachFeatures* features, CLS_t* toolpath) {
  PATH2AXISRUN_t run{};
  Path2AxisRunBegin(P2A_POCKET_FEATURE, monitor, engageRetract, callerContext, toolpath, &run);
  const PocketInputs in{monitor,   kPocketType,   stock,           part,          curveGeometry, tool,
                        cutParams, engageRetract, clearanceParams, callerContext, regions,       features};
  int32_t rc = toolpath == nullptr ? ERR_BAD_ARGUMENT : PocketFeatureBody(in, &run);
  if (rc < 0) ErrorReport(rc, __FILE__, __LINE__);
  rc = Path2AxisRunEnd(rc, &run);
  // The approach and the retract were made with both types 0; they stay so.
  if (engageRetract != nullptr) {
    engageRetract->engageType = 0;
    engageRetract->retractType = 0;
  }
  return rc;
}

int32_t Path2AxisPocketOutputLevels(int32_t regionFirst, const MILLTOOL_t* tool, const CUTPARAMS_t* cutParams,
                                    const ENTRYEXIT_t* block, double clearanceZ, PTRARRAY_t** levels,
                                    CLS_t* toolpath) {
  if (levels != nullptr && *levels != nullptr) {
    for (int32_t i = 0; i < (*levels)->count; ++i) {
      auto* list = static_cast<ZLEVEL_t*>((*levels)->items[i]);
      ZLEVEL_t* level = list;
      for (int32_t k = TahLevelListCount(list); k > 0; --k, level = level->next) level->offsetDistance = 0.0;
    }
  }
  ERR_PASS(Path2AxisOutputLevels(kPocketType, regionFirst, tool, cutParams, block, 0, 0, clearanceZ, levels, nullptr,
                                 toolpath));
  return 0;
}
