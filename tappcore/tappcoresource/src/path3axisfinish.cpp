/*
 * Carries the course shared by finishing operations that fill regions with passes and drop them
 * onto the part. Path3AxisFinishSequence turns region curves into regions, nests them in one
 * level, lets the caller's pattern step add pass groups, and projects these into step-down bands
 * that are merged into the toolpath before links and leads. The steps share one PATH3AXISFINISH_t,
 * so each may use only what earlier ones have filled in. Projection gathers one pass at a time in
 * a collector, which has to be emptied before the next. A separate function at the end writes a
 * parameter dump.
 */
#include "path3axisfinish.h"

#include <charconv>
#include <cstdio>
#include <string>
#include <vector>

#include "array.h"
#include "cls.h"
#include "clsarc.h"
#include "clsclean.h"
#include "error.h"
#include "geom.h"
#include "pathoutput.h"
#include "pathoutputlinks.h"
#include "pathproject.h"
#include "progressmonitor.h"
#include "proj.h"
#include "tah.h"
#include "tahnest.h"
#include "tavoid.h"
#include "tmregtrace.h"
#include "tpos.h"
#include "traceclean.h"
#include "tracecut.h"
#include "tracenest.h"
#include "tracepolyline.h"
#include "tracetransform.h"
#include "ustr.h"

namespace {

// Nothing left to machine after the region curves and avoid regions.
constexpr int32_t kNothingToMachine = -79;
// TmRegTraceBuildRegions flags of the finishing drivers.
constexpr int32_t kRegionFlags = 2;
// An allowance above this grows the avoid regions for the machining regions.
constexpr double kAllowanceUsed = 1e-6;
// Arcs of the finished toolpath become lines within this.
constexpr double kArcToLineTolerance = 1e-6;
// Projected passes are simplified at this fraction of the mean tolerance.
constexpr double kSimplifyFraction = 0.1;

// Takes the avoid curves off the caller's region list and puts them back in
// their places on every way out: the host may run the operation again.
class AvoidCurvesAside {
 public:
  // The order is recorded before the split, while the nodes are still in one list.
  explicit AvoidCurvesAside(TRACELISTNODE_t** list) : list_(list) {
    (void)TraceListForEach(*list, [&](TRACELISTNODE_t* node) { order_.push_back(node); });
    TaAvoidSplitMarked(list, &avoid_);
  }
  // Rebuilds the list in the recorded order, taking each node from the list its flag points to:
  // curve A, avoid V, curve B are split into A, B and V and come back as A, V, B. For this to
  // work, no node may be freed and no avoid flag changed while the object lives.
  ~AvoidCurvesAside() {
    TRACELISTNODE_t* rest = *list_;
    TRACELISTNODE_t* whole = nullptr;
    for (TRACELISTNODE_t* node : order_) {
      BsListRemove(node, (node->nodeFlags & TRACENODE_AVOID) != 0 ? &avoid_ : &rest);
      BsListAppend(node, &whole);
    }
    *list_ = whole;
  }
  // A copy would relink the same nodes a second time on its way out.
  AvoidCurvesAside(const AvoidCurvesAside&) = delete;
  AvoidCurvesAside& operator=(const AvoidCurvesAside&) = delete;
  TRACELISTNODE_t* Avoid() const { return avoid_; }

 private:
  // The caller's own head pointer, which is rewritten on entry and exit and must outlive this
  // object.
  TRACELISTNODE_t** list_;
  // Borrowed from the caller's list; whoever gets it through Avoid() must not free it.
  TRACELISTNODE_t* avoid_ = nullptr;
  std::vector<TRACELISTNODE_t*> order_;
};

// Frees the traces still held by the collector when a projection stops halfway, before its reset.
struct CollectorOwner {
  PASSCOLLECTOR_t collector{};
  ~CollectorOwner() { Path3AxisCollectorFree(&collector); }
};

using PointProjectorPtr = Owned<POINTPROJECTOR_t, ProjPointProjectorFree>;
using LevelPtr = Owned<ZLEVEL_t, TahLevelListFree>;

int32_t PollCancel(CProgressMonitor* monitor) {
  if (monitor != nullptr && monitor->IsCancelled() != 0) ERR_RETURN(ERR_CANCELLED);
  return 0;
}

// The projection functions get no cut parameters, so they take the tolerances from the context.
double MeanTolerance(const MACHCTX_t* context) {
  return 0.5 * (context->insideTolerance + context->outsideTolerance);
}

// Simplifies at a tenth of the mean tolerance, 0.003 for a mean of 0.03. The list is tested again
// afterwards because the first call may change its head.
int32_t SimplifyPasses(double meanTolerance, TRACELISTNODE_t** list) {
  ERR_PASS(TraceListSimplify(kSimplifyFraction * meanTolerance, nullptr, nullptr, list));
  if (*list != nullptr) ERR_PASS(TraceListRemoveZeroSegments(list));
  return 0;
}

// Steps are optional: an empty one counts as success.
int32_t RunStep(const std::function<int32_t(PATH3AXISFINISH_t*)>& step, PATH3AXISFINISH_t* state) {
  if (step) ERR_PASS(step(state));
  return 0;
}

}  // namespace

// No region curves at all is a success with null regions, whereas a list holding only avoid curves
// gives kNothingToMachine. Callers can thus tell an unrestricted operation from one with nothing
// left to cut.
int32_t Path3AxisFinishRegions(double meanTolerance, double allowance, TRACELISTNODE_t** regionCurves,
                               TRACELISTNODE_t** regions) {
  if (regions == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *regions = nullptr;
  if (regionCurves == nullptr || *regionCurves == nullptr) return 0;
  AvoidCurvesAside aside(regionCurves);
  // The list was not empty a line earlier; it is now if it held only avoid curves. The destructor
  // puts them back on this return as well.
  if (*regionCurves == nullptr) ERR_RETURN(kNothingToMachine);
  TraceListPtr built;
  ERR_PASS(TmRegTraceBuildRegions(kRegionFlags, meanTolerance, *regionCurves, OwnedOut(built)));
  if (built != nullptr) ERR_PASS(TraceListArcsToLines(meanTolerance, OwnedOut(built)));
  if (aside.Avoid() != nullptr) {
    // The allowance is applied only above 1e-6, so 0.3 grows the avoid regions and zero or a
    // negative value leaves their size alone.
    const int32_t grow = allowance > kAllowanceUsed ? 1 : 0;
    // A failed trim is the operation's failure: an avoid region left out
    // would be cut into while the operation reports success.
    ERR_PASS(TaAvoidTrimTraces(TAAVOID_MODE_REGIONS, meanTolerance, aside.Avoid(), OwnedOut(built), grow, allowance));
    if (built == nullptr) ERR_RETURN(kNothingToMachine);
  }
  *regions = built.release();
  return 0;
}

// Moves the regions into a new level at height 0. They stay the caller's until the nesting has
// succeeded and belong to the level from then on, so a later failure frees them with the level and
// the caller finds null.
int32_t Path3AxisFinishLevelNest(TRACELISTNODE_t** regions, int32_t nestTree, ZLEVEL_t** level) {
  if (regions == nullptr || level == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  LevelPtr made;
  ERR_PASS(TahLevelCreate(0.0, OwnedOut(made)));
  made->boundaries = *regions;
  const int32_t status = TahLevelNestFromBoundaries(made.get());
  if (status < 0) {
    // The level only borrowed the regions so far; without this line its holder and the caller
    // would both free them.
    made->boundaries = nullptr;
    ERR_RETURN(status);
  }
  *regions = nullptr;
  if (nestTree != 0) ERR_PASS(TraceNestBuild(&made->nest));
  *level = made.release();
  return 0;
}

// The merge has to follow the projection, because passes split by step-down levels lie in separate
// paths until then.
int32_t Path3AxisFinishProjectPasses(CProgressMonitor* monitor, MACHCTX_t* context, double clearanceZ,
                                     const CLEARANCEPARAMS_t* clearance, TRACENEST_t* nest, CUTLEVELS_t* levels) {
  TOOLPOS_t work{};
  int32_t outputMade = 1;
  ERR_PASS(Path3AxisProjectNestPasses(monitor, context, clearanceZ, clearance, nest, &work, &outputMade, levels));
  ERR_PASS(Path3AxisMergeLevelPaths(levels));
  return 0;
}

int32_t Path3AxisFinishToolpath(const STOCK_t* stock, MACHCTX_t* context, const ENGRETPARAMS_t* engageRetract,
                                const CLEARANCEPARAMS_t* clearance, double clearanceZ, CLS_t* toolpath) {
  if (toolpath == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  CLS_t* linear = toolpath;
  // Arcs are turned into lines before links and leads are added, so this call does not touch what
  // the link step brings in.
  ERR_PASS(ClsLinearizeArcs(kArcToLineTolerance, &linear));
  ERR_PASS(PathOutputAddLinksAndLeads(stock, context, engageRetract, clearance, clearanceZ, toolpath));
  ERR_PASS(ClsCompactMarkers(toolpath));
  return 0;
}

// What a step finds in the state depends on its place: afterRegions has the regions, spacing also
// the clearance height, and pattern the cut levels and the nested level, with the regions already
// moved into that level. afterMerge runs once the band paths are joined, but before links exist.
int32_t Path3AxisFinishSequence(const PATH3AXISRUN_t* run, STOCK_t* stock, MACHCTX_t* context, CUTPARAMS_t* cutParams,
                                const ENGRETPARAMS_t* engageRetract, const CLEARANCEPARAMS_t* clearance,
                                TRACELISTNODE_t** regionCurves, const PATH3AXISFINISHSTEPS_t& steps) {
  if (run == nullptr || context == nullptr || context->part == nullptr || run->toolpath == nullptr ||
      cutParams == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  PATH3AXISFINISH_t state{run, stock, context, cutParams, nullptr, 0.0, 0.0, nullptr, nullptr};
  struct Owner {
    PATH3AXISFINISH_t* state;
    // Runs on every return and reads the state as it is then, so pointers replaced by a step are
    // covered. Regions handed to the level are null here and are not freed twice.
    ~Owner() {
      TraceListFree(&state->regions);
      Path3AxisCutLevelsFree(&state->levels);
      TahLevelListFree(&state->level);
    }
  } owner{&state};
  CLS_t* toolpath = run->toolpath;

  ERR_PASS(Path3AxisFinishRegions(run->meanTolerance, run->allowance, regionCurves, &state.regions));
  ERR_PASS(RunStep(steps.afterRegions, &state));
  ERR_PASS(Path3AxisClearanceHeight(&toolpath->msys, stock, context->part, run->toolRadius, nullptr, clearance,
                                    &state.clearanceZ));
  ERR_PASS(RunStep(steps.spacing, &state));
  const BOX_t& box = context->part->box;
  // Step-down levels span the part's own box, from its top to its bottom, and come after the
  // spacing step, which may still alter cutParams.
  ERR_PASS(Path3AxisStepDownLevels(cutParams, box.maxZ, box.minZ, run->toolRadius, toolpath, &state.levels));
  ERR_PASS(Path3AxisFinishLevelNest(&state.regions, steps.nestTree, &state.level));
  ERR_PASS(RunStep(steps.pattern, &state));
  // A cancel during the pattern step takes effect here, before projection begins.
  ERR_PASS(PollCancel(run->monitor));
  ERR_PASS(Path3AxisFinishProjectPasses(run->monitor, context, state.clearanceZ, clearance, state.level->nest,
                                        state.levels));
  ERR_PASS(RunStep(steps.afterMerge, &state));
  ERR_PASS(Path3AxisFinishToolpath(stock, context, engageRetract, clearance, state.clearanceZ, toolpath));
  return 0;
}

// ---- Level projection ----------------------------------------------------------

int32_t Path3AxisProjectNestPasses(CProgressMonitor* monitor, MACHCTX_t* context, double clearanceZ,
                                   const CLEARANCEPARAMS_t* /*clearance*/, TRACENEST_t* nest, TOOLPOS_t* work,
                                   int32_t* outputMade, CUTLEVELS_t* levels) {
  if (context == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Declared before the projector, which keeps a pointer to the collector: destruction runs in
  // reverse, so the projector goes first.
  CollectorOwner owner;
  PointProjectorPtr projector;
  ERR_PASS(ProjPointProjectorCreate(context, nullptr, nullptr, &owner.collector, Path3AxisCollectSink,
                                    OwnedOut(projector)));
  ERR_PASS(Path3AxisProjectRegionPasses(monitor, nest, projector.get(), clearanceZ, work, outputMade,
                                        &owner.collector, levels));
  return 0;
}

// Handles each pass completely, from projection through simplifying and output to the reset,
// before it takes the next. The same collector serves the recursion too, so it must be empty
// whenever this function is entered.
int32_t Path3AxisProjectRegionPasses(CProgressMonitor* monitor, TRACENEST_t* nodes, POINTPROJECTOR_t* projector,
                                     double clearanceZ, TOOLPOS_t* work, int32_t* outputMade,
                                     PASSCOLLECTOR_t* collector, CUTLEVELS_t* levels) {
  if (collector == nullptr) return 0;
  if (projector == nullptr || projector->projector == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double meanTolerance = MeanTolerance(projector->projector->context);
  ERR_PASS(TraceListForEach(nodes, [&](TRACENEST_t* node) -> int32_t {
    ERR_PASS(TraceListForEach(node->passGroups, [&](TRACEGROUP_t* group) -> int32_t {
      return TraceListForEach(group->traces, [&](TRACELISTNODE_t* pass) -> int32_t {
        if (pass->trace == nullptr) return 0;
        // Set before the projection, because the sink fills the collector while the trace is
        // running.
        collector->motionKind = pass->tag;
        ERR_PASS(PathProjectRunTrace(pass->trace, projector));
        // Polled once per pass, so a cancel waits for one pass at most. Traces collected by then
        // are left to the collector's owner.
        ERR_PASS(PollCancel(monitor));
        if (collector->traces != nullptr) ERR_PASS(SimplifyPasses(meanTolerance, &collector->traces));
        ERR_PASS(Path3AxisOutputLevelPasses(pass->tag, meanTolerance, clearanceZ, &collector->traces, levels));
        if (outputMade != nullptr) *outputMade = 1;
        // Without the reset, this pass would be written again along with the next one.
        Path3AxisCollectorReset(collector);
        return 0;
      });
    }));
    // Goes down two nest levels at a time: an island's own passes are not projected, but the
    // regions inside it are. With an outer region, an island and a pocket within that island, the
    // region and the pocket are handled.
    ERR_PASS(TraceListForEach(node->children, [&](TRACENEST_t* island) -> int32_t {
      ERR_PASS(Path3AxisProjectRegionPasses(monitor, island->children, projector, clearanceZ, work, outputMade,
                                            collector, levels));
      return 0;
    }));
    return 0;
  }));
  return 0;
}

// Splits the passes into bands, one per height, listed from the top down. With heights 10, 5 and
// 0, a point at Z 7 is lifted to 10 in the first band, kept in the second and clipped from the
// third, whose upper limit is 5.
int32_t Path3AxisOutputLevelPasses(int32_t /*motionKind*/, double meanTolerance, double clearanceZ,
                                   TRACELISTNODE_t** list, CUTLEVELS_t* levels) {
  if (list == nullptr || *list == nullptr || levels == nullptr) return 0;
  // The overall limits come before the bands, so they hold for each of them; clipping may leave
  // the list empty.
  if (levels->useBottom != 0) ERR_PASS(TraceListFloorAtZ(levels->bottom, *list));
  if (levels->useTop != 0) ERR_PASS(TraceListClipAboveZ(levels->top, list));
  if (*list == nullptr) return 0;
  const int32_t levelCount = levels->levels != nullptr ? ArrayGetCount(levels->levels) : 0;
  // Without step-down levels the passes go straight into the toolpath, and there is nothing for
  // bands to separate.
  if (levelCount == 0 || levels->levelPaths == nullptr) {
    ERR_PASS(SimplifyPasses(meanTolerance, list));
    ERR_PASS(PathOutputTraceList(clearanceZ, *list, levels->toolpath));
    return 0;
  }
  const double* heights = static_cast<const double*>(levels->levels->data);
  // Stops at the shorter of the two arrays, so each height used has a path to write to.
  for (int32_t i = 0; i < levelCount && i < levels->levelPaths->count; ++i) {
    TraceListPtr band;
    // Flooring and clipping change the traces, and the next band needs their full original course
    // again.
    ERR_PASS(TraceListCopy(*list, OwnedOut(band)));
    ERR_PASS(TraceListFloorAtZ(heights[i], band.get()));
    // The first band has no band above it, so only the overall top limits it.
    if (i > 0) ERR_PASS(TraceListClipAboveZ(heights[i - 1], OwnedOut(band)));
    // No pass reaches into this band; lower ones may still have some.
    if (band == nullptr) continue;
    ERR_PASS(SimplifyPasses(meanTolerance, OwnedOut(band)));
    ERR_PASS(PathOutputTraceList(clearanceZ, band.get(), static_cast<CLS_t*>(levels->levelPaths->items[i])));
  }
  return 0;
}

// Writes into a single toolpath, with an optional floor height instead of step-down bands, and
// leaves the walk through the nest to PathProjectNest.
int32_t Path3AxisProjectNestByPath(CProgressMonitor* monitor, int32_t floorOn, double floorZ, MACHCTX_t* context,
                                   double clearanceZ, const void* unusedWork, int32_t* written, const void* unused,
                                   TRACENEST_t* nest, CLS_t* toolpath) {
  if (context == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The collector again has to outlive the projector that points to it.
  CollectorOwner owner;
  PointProjectorPtr projector;
  ERR_PASS(ProjPointProjectorCreate(context, nullptr, nullptr, &owner.collector, Path3AxisCollectSink,
                                    OwnedOut(projector)));
  ERR_PASS(PathProjectNest(monitor, floorOn, floorZ, nest, projector.get(), clearanceZ, unusedWork, written, unused,
                           &owner.collector, toolpath));
  return 0;
}

// ---- Parameter dump ----------------------------------------------------------------

namespace {

// Fixed notation with six decimals and '.', whatever the locale.
std::string Fixed(double value) {
  char buffer[64];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, 6);
  // Fixed notation of a huge value such as 1e70 does not fit into 64 characters; the dump then
  // shows this word instead of a cut-off number.
  if (error != std::errc()) return "nan";
  // The conversion writes no terminating zero, so the end pointer sets the length.
  return std::string(buffer, end);
}

// Adds a slash only where the folder lacks a separator: "out" and "out/" give the same path. A
// null or empty folder leaves the bare name, which refers to the current directory.
std::u16string InFolder(const char16_t* folder, const char16_t* name) {
  std::u16string path = folder != nullptr ? folder : u"";
  if (!path.empty() && path.back() != u'/' && path.back() != u'\\') path += u'/';
  return path + name;
}

}  // namespace

// The text is assembled in memory and written in one go. Settings with a value not listed below
// simply leave out their line.
int32_t Path3AxisDumpParameters(const void* /*unused*/, const CUTPARAMS_t* cutParams,
                                const ENGRETPARAMS_t* engageRetract, const char16_t* folder) {
  if (cutParams == nullptr || engageRetract == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  FILE* file = UStrFOpen(InFolder(folder, u"ZKParameterDebugInfo.txt").c_str(), u"w");
  // A dump that cannot be opened counts as success, so it does not stop the operation; the mesh
  // file is then not touched either.
  if (file == nullptr) return 0;
  const std::string rule = std::string(66, '-') + "\n";
  std::string text = "Parameter Information\n" + rule;
  text += "Global Parameters: intol: " + Fixed(cutParams->insideTolerance) +
          ", outol: " + Fixed(cutParams->outsideTolerance) + ", stock: " + Fixed(cutParams->stockAllowance) + "\n";
  // The cases here and below compare plain numbers, so they have to be kept in step with the
  // enumerators named in the text.
  if (cutParams->cutType == 0) text += "Cut Type: ZKTAX_ZIGZAG \n";
  if (cutParams->cutType == 1) text += "Cut Type: ZKTAX_ZIG \n";
  switch (cutParams->stepType) {
    case 0: text += "Step Type: ZKTAX_STEPNUM - " + std::to_string(cutParams->stepCount) + "\n"; break;
    case 1: text += "Step Type: ZKTAX_STEPDIST - " + Fixed(cutParams->stepDistance) + "\n"; break;
    case 2: text += "Step Type: ZKTAX_STEPPERCENTDIA - " + Fixed(cutParams->stepPercent) + "\n"; break;
    default: break;
  }
  switch (cutParams->stepdownType) {
    case 0: text += "Step Type: ZKTAX_STEPDOWNNUM - " + std::to_string(cutParams->stepdownCount) + "\n"; break;
    case 1: text += "Step Type: ZKTAX_STEPDOWNDIST - " + Fixed(cutParams->stepdownDistance) + "\n"; break;
    case 2: text += "Step Type: ZKTAX_STEPDOWNPERCENTDIA - " + Fixed(cutParams->stepdownPercent) + "\n"; break;
    default: break;
  }
  text += "Engage Retract Information\n" + rule;
  switch (engageRetract->engageType) {
    case 1: text += "Engage Type: ZKTAX_ENGET_VERTICAL\n"; break;
    case 2: text += "Engage Type: ZKTAX_ENGRET_RAMP\n"; break;
    case 3: text += "Engage Type = ZKTAX_ENGRET_RADIAL\n"; break;
    default: break;
  }
  switch (engageRetract->retractType) {
    case 1: text += "retract Type: ZKTAX_ENGET_VERTICAL\n"; break;
    case 2: text += "retract Type: ZKTAX_ENGRET_RAMP\n"; break;
    case 3: text += "Retract Type = ZKTAX_ENGRET_RADIAL\n"; break;
    default: break;
  }
  text += "\nClearance Information\n" + rule;
  (void)std::fwrite(text.data(), 1, text.size(), file);
  std::fclose(file);
  // Opening for writing creates the file or empties an existing one, and since nothing is written,
  // it stays empty.
  FILE* mesh = UStrFOpen(InFolder(folder, u"ZKMeshDebugInfo.sla").c_str(), u"w");
  if (mesh != nullptr) std::fclose(mesh);
  return 0;
}
