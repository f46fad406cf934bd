/*
 * Cuts a part in constant-Z levels, either over its whole height range or only over its shallow
 * areas. Both entry points run an open, steps, close sequence: the steps find a clearance height,
 * build the level list, turn the caller's curves into a nest of regions and hand each region with
 * the shared levels to a scan core that appends to the toolpath. Links and leads come last,
 * because they need the finished passes and temporarily changed engage types. Level, region and
 * curve lists belong to a per-call work object, while changes to the caller's data are undone by a
 * guard that must be gone before the close step runs.
 */
#include "path3axiszlevel.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "array.h"
#include "cls.h"
#include "clsclean.h"
#include "error.h"
#include "geom.h"
#include "mtool.h"
#include "owned.h"
#include "pathoutputlinks.h"
#include "proj.h"
#include "progressmonitor.h"
#include "sbuff.h"
#include "tah.h"
#include "tahfinish.h"
#include "tahnest.h"
#include "tahscan.h"
#include "taoscan.h"
#include "tavoid.h"
#include "tmregtrace.h"
#include "tracenest.h"
#include "tracepolyline.h"
#include "tracestartpt.h"
#include "ownedtracelist.h"

namespace {

// Returned when curves were given but no region is left to cut, either because they were all avoid
// curves or because trimming removed everything.
constexpr int32_t kNothingToMachine = -79;
constexpr int32_t kRegionFlags = 2;
constexpr double kAllowanceUsed = 1e-6;     // smaller allowances do not grow the avoid regions
constexpr double kZeroCount = 1e-14;        // level counts, distances and percents this small are none
constexpr double kFlatTolerance = 1e-6;     // flat faces found within this
constexpr int32_t kHeightsCapacity = 25;
constexpr int32_t kEngageVertical = -1;     // both types act as the vertical type
constexpr double kDegree = 0.017453292519943295;
constexpr double kMinSlopeDegrees = 1;
constexpr double kMaxSlopeDegrees = 89;

using LevelPtr = Owned<ZLEVEL_t, TahLevelListFree>;

// The levels, the region level and the curve lists of one call, freed on
// every exit; the region level's boundaries are the region traces.
struct ZLevelWork {
  ArrayPtr flatHeights;
  ArrayPtr levelHeights;
  LevelPtr levels;
  LevelPtr regionLevel;
  // Holds the region traces only while they are built and trimmed; afterwards the region level
  // owns them and this is empty.
  TraceListPtr regions;
  TraceListPtr avoid;
  TraceListPtr starts;
};

// The caller's region curves: start points and avoid curves leave the
// list, the rest become trimmed region traces in *regions.
int32_t BuildRegions(int32_t regionFlags, double tolerance, double allowance, TRACELISTNODE_t** regionCurves,
                     ZLevelWork* work) {
  // No curves is a success with no region level, which callers take as no region limit. The same
  // holds below when the list held nothing but start points.
  if (regionCurves == nullptr || *regionCurves == nullptr) return 0;
  TRACELISTNODE_t* starts = nullptr;
  // Start points go first, so that a list of start points alone still counts as unlimited, while a
  // list left empty by the avoid split is an error.
  TraceStartSplitMarked(regionCurves, &starts);
  work->starts.reset(starts);
  if (*regionCurves == nullptr) return 0;
  TRACELISTNODE_t* avoid = nullptr;
  TaAvoidSplitMarked(regionCurves, &avoid);
  work->avoid.reset(avoid);
  if (*regionCurves == nullptr) ERR_RETURN(kNothingToMachine);
  ERR_PASS(TmRegTraceBuildRegions(regionFlags, tolerance, *regionCurves, OwnedOut(work->regions)));
  // Arcs become lines before the avoid trimming, so the trimming works on the same polylines that
  // later form the nest.
  if (work->regions.get() != nullptr) ERR_PASS(TraceListArcsToLines(tolerance, OwnedOut(work->regions)));
  if (work->avoid.get() != nullptr) {
    const int32_t grow = allowance > kAllowanceUsed ? 1 : 0;
    ERR_PASS(TaAvoidTrimTraces(TAAVOID_MODE_REGIONS, tolerance, work->avoid.get(), OwnedOut(work->regions), grow,
                               allowance));
  }
  if (work->regions.get() == nullptr) ERR_RETURN(kNothingToMachine);
  ERR_PASS(TahLevelCreate(0.0, OwnedOut(work->regionLevel)));
  // Ownership moves to the level before the nest is built from its boundaries, so a failure in the
  // next two calls still frees the traces, through the region level.
  work->regionLevel->boundaries = work->regions.release();
  ERR_PASS(TahLevelNestFromBoundaries(work->regionLevel.get()));
  ERR_PASS(TraceNestBuild(&work->regionLevel->nest));
  return 0;
}

// The level count m of the step-down settings over the Z range. -2 for an
// unknown type, a distance or percent too small, or an m that is not
// finite or too large for the level builder.
int32_t LevelCount(const CUTPARAMS_t* cutParams, double top, double bottom, double radius, double* count) {
  // The count may be fractional, since the caller divides the range by it to get the step back: a
  // range of 30 with distance 4 gives 7.5, and 30 / 7.5 is 4 again.
  double m = 0;
  switch (cutParams->stepdownType) {
    case ZKTAX_STEPDOWNNUM:
      m = cutParams->stepdownCount;
      break;
    case ZKTAX_STEPDOWNDIST:
      // Written as a negated comparison so that a NaN distance is refused too, as is a NaN percent
      // or radius below.
      if (!(cutParams->stepdownDistance >= kZeroCount)) ERR_RETURN(ERR_BAD_ARGUMENT);
      m = (top - bottom) / cutParams->stepdownDistance;
      break;
    case ZKTAX_STEPDOWNPERCENTDIA:
      if (!(cutParams->stepdownPercent >= kZeroCount) || !(radius > 0)) ERR_RETURN(ERR_BAD_ARGUMENT);
      // The percent is of the tool diameter: radius 5 and 50 percent give a step of 5, so a range
      // of 30 yields 6.
      m = (top - bottom) / (cutParams->stepdownPercent * 2 * radius / 100);
      break;
    default:
      ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  if (!std::isfinite(m) || m > PATH3AXISZLEVEL_MAX_LEVELS) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (m < -kZeroCount) ERR_RETURN(ERR_BAD_ARGUMENT);
  // A count of zero, as from equal top and bottom with a distance, is accepted only with flat
  // levels on; the caller then cuts the flat faces alone.
  if (std::fabs(m) <= kZeroCount && cutParams->flatLevelsOn == 0) ERR_RETURN(ERR_BAD_ARGUMENT);
  *count = m;
  return 0;
}

// Saves both engage types, sets them to the vertical type for the links
// and leads and has the guard put them back.
int32_t OverrideEngageTypes(ENGRETPARAMS_t* engageRetract, CPath3AxisRestore* guard) {
  const int32_t engage = engageRetract->engageType, retract = engageRetract->retractType;
  // The old values are captured and registered before the types change, so a failed registration
  // leaves them as they were. The guard keeps the pointer, so the parameters must outlive it.
  ERR_PASS(guard->Add([engageRetract, engage, retract]() {
    engageRetract->engageType = engage;
    engageRetract->retractType = retract;
  }));
  engageRetract->engageType = kEngageVertical;
  engageRetract->retractType = kEngageVertical;
  return 0;
}

// What stays the same over the core runs of one call; region and levels are passed separately. The
// pointers are borrowed, so the work object that owns the start points must outlive this.
struct CoreCall {
  CProgressMonitor* monitor;
  int32_t gbufferCore;
  const CUTPARAMS_t* cutParams;
  const ENGRETPARAMS_t* engageRetract;
  double clearanceZ;
  double step;
  MACHCTX_t* context;
  double maxCell;
  SBUFF_t* sbuff;
  TRACELISTNODE_t* starts;
  CLS_t* toolpath;
};

// Only the second core receives the surface buffer and the start points; with the G-buffer core
// the start points have no effect on the passes.
int32_t RunCore(const CoreCall& call, TRACENEST_t* region, ZLEVEL_t* levels) {
  if (call.gbufferCore != 0) {
    ERR_PASS(TahScanFinishByGBuffer(call.monitor, 0, call.cutParams, call.engageRetract, call.clearanceZ, call.step,
                                    call.context, call.maxCell, region, levels, call.toolpath));
  } else {
    ERR_PASS(TahScanFinishBySBuff(call.monitor, 0, call.cutParams, call.engageRetract, call.clearanceZ, call.step,
                                  call.context, call.maxCell, call.sbuff, call.starts, region, levels,
                                  call.toolpath));
  }
  return 0;
}

// One core run per top-level region and one per island holding regions;
// with emptyBetween the levels' contents go after every run. With
// passlessAllowed a run that finds no pass (an area whose ground no level
// meets) is no failure as long as some run finds one.
int32_t RunCorePerRegion(const CoreCall& call, TRACENEST_t* nest, bool emptyBetween, bool passlessAllowed,
                         ZLEVEL_t* levels) {
  // Without a nest there is one run with no region, and here finding no pass is a failure even
  // when passlessAllowed is set.
  if (nest == nullptr) {
    ERR_PASS(RunCore(call, nullptr, levels));
    return 0;
  }
  int32_t written = 0;
  auto run = [&](TRACENEST_t* region) -> int32_t {
    const int32_t code = RunCore(call, region, levels);
    // A tolerated empty run is not counted and leaves the levels uncleared; other failures still
    // end the walk at once.
    if (code == TAH_NO_PASS && passlessAllowed) return 0;
    ERR_PASS(code);
    ++written;
    if (emptyBetween) TahLevelListClear(levels);
    return 0;
  };
  // The sibling lists are rings, hence the do loops that stop on returning to the head. Two
  // top-level regions, the first with two islands of which one holds regions, make three runs: two
  // for the regions and one for that island's children.
  TRACENEST_t* node = nest;
  do {
    ERR_PASS(run(node));
    TRACENEST_t* island = node->children;
    if (island != nullptr) {
      do {
        if (island->children != nullptr) ERR_PASS(run(island->children));
        island = BsListNext(island);
      } while (island != node->children);
    }
    node = BsListNext(node);
  } while (node != nest);
  // Reached with a zero count only when empty runs are tolerated, since otherwise the first one
  // has already returned its code.
  if (written == 0) ERR_RETURN(TAH_NO_PASS);
  return 0;
}

// Levels come from the step-down settings, optionally merged with flat face heights, or from the
// flat faces alone when the level count is zero. The surface buffer is required even when the
// G-buffer core is chosen.
int32_t HorizontalFinishSteps(const PATH3AXISRUN_t& run, STOCK_t* stock, int32_t gbufferCore, MACHCTX_t* context,
                              double maxCell, SBUFF_t* sbuff, CUTPARAMS_t* cutParams,
                              ENGRETPARAMS_t* engageRetract, const CLEARANCEPARAMS_t* clearance,
                              TRACELISTNODE_t** regionCurves, CPath3AxisRestore* guard) {
  if (sbuff == nullptr) return ERR_BAD_ARGUMENT;
  const GEOM_t* part = context->part;
  const MILLTOOL_t* tool = context->tool;
  const double t = run.meanTolerance;
  // The Z limits are taken before the floor mesh joins the context, so the part's own box sets
  // them where the user gave none.
  const double bottom = cutParams->lowerZOn != 0 ? cutParams->lowerZ : part->box.minZ;
  const double top = cutParams->upperZOn != 0 ? cutParams->upperZ : part->box.maxZ;
  if (top < bottom) ERR_RETURN(ERR_Z_RANGE);

  // Tool diameter plus twice the tolerance: radius 5 and tolerance 0.01 give 10.02.
  const double floorSize = 2 * (t + run.toolRadius);
  MESH_t* floor = ProjMachCtxAddFloorMesh(&part->box, floorSize, floorSize, context);
  if (floor == nullptr) ERR_RETURN(ERR_FAILED);
  // Registered right after the mesh is added, so each later exit takes it out again. The lambda is
  // mutable because the removal needs the address of its own copy of the pointer.
  ERR_PASS(guard->Add([floor, context]() mutable { ProjMachCtxRemoveMesh(&floor, context); }));

  double clearanceZ = 0;
  ERR_PASS(Path3AxisClearanceHeight(&run.toolpath->msys, stock, part, run.toolRadius, nullptr, clearance,
                                    &clearanceZ));
  double m = 0;
  ERR_PASS(LevelCount(cutParams, top, bottom, run.toolRadius, &m));
  ZLevelWork work;
  ARRAY_t* array = nullptr;
  ERR_PASS(ArrayCreate(sizeof(double), kHeightsCapacity, kHeightsCapacity, &array));
  work.flatHeights.reset(array);
  array = nullptr;
  ERR_PASS(ArrayCreate(sizeof(double), kHeightsCapacity, kHeightsCapacity, &array));
  work.levelHeights.reset(array);

  double step = 0;
  // The magnitude is tested because the count check lets a tiny negative value through as zero.
  if (std::fabs(m) > kZeroCount) {
    if (cutParams->flatLevelsOn != 0) {
      ERR_PASS(TahFlatLevels(kFlatTolerance, part, top, tool->offsetAllowance, work.flatHeights.get(), nullptr));
      ERR_PASS(Path3AxisPollCancel(run.monitor));
    }
    step = (top - bottom) / m;
    // With flat levels off the flat height array is still empty here, so the merge works from the
    // regular steps alone.
    ERR_PASS(TahMergeFlatLevels(top, bottom, step, work.flatHeights.get(), work.levelHeights.get(),
                                OwnedOut(work.levels)));
  } else {
    ERR_PASS(TahFlatLevels(kFlatTolerance, part, top, tool->offsetAllowance, work.flatHeights.get(), nullptr));
    if (work.flatHeights->count == 0) return 0;  // no flat face: nothing to cut
    ERR_PASS(TahLevelListAppendHeights(work.flatHeights.get(), OwnedOut(work.levels)));
    ZLEVEL_t* level = work.levels.get();
    do {
      // These levels come from flat faces only, so the whole ring is marked as flat.
      level->flags |= ZLEVEL_FLAT;
      level = level->next;
    } while (level != work.levels.get());
  }
  // Flat levels only without flat-area passes would hand the core no step:
  // the stepover serves as with the passes.
  if (cutParams->flatPocketingOn != 0 || !(step > 0)) {
    // This replaces the step-down in step with the sideways stepover. The levels are already built
    // by now, so their spacing is unaffected.
    const int32_t code = Path3AxisStepover(cutParams, tool, &part->box, 0, &step);
    if (code < 0) ERR_RETURN(PATH3AXIS_ERR_STEPOVER);
  }
  // Raises the clearance height to the head level when that lies higher; the core and the links
  // then use the same height.
  if (work.levels.get() != nullptr) clearanceZ = std::max(clearanceZ, work.levels->z);

  ERR_PASS(BuildRegions(kRegionFlags, t, run.allowance, regionCurves, &work));
  const CoreCall call{run.monitor, gbufferCore, cutParams, engageRetract, clearanceZ, step, context,
                      maxCell,     sbuff,       work.starts.get(), run.toolpath};
  TRACENEST_t* nest = work.regionLevel.get() != nullptr ? work.regionLevel->nest : nullptr;
  // The level list is shared by the regions, so its contents are cleared after each run and the
  // next region does not meet the previous one's. A region without a pass fails the call.
  ERR_PASS(RunCorePerRegion(call, nest, true, false, work.levels.get()));

  ERR_PASS(Path3AxisPollCancel(run.monitor));
  // Done after the core runs, which still see the caller's engage types; only links and leads use
  // the vertical ones.
  ERR_PASS(OverrideEngageTypes(engageRetract, guard));
  ERR_PASS(PathOutputAddLinksAndLeads(stock, context, engageRetract, clearance, clearanceZ, run.toolpath));
  ERR_PASS(ClsCompactMarkers(run.toolpath));
  return 0;
}

// Finds the shallow areas with the tool in the context on entry, then cuts them, with a second
// tool if one is given. The caller's context pointer may therefore point to a new context
// afterwards.
int32_t HorizontalFinishHillSteps(const PATH3AXISRUN_t& run, STOCK_t* stock, MACHCTX_t** contextAddress,
                                  double maxCell, SBUFF_t* sbuff, const MILLTOOL_t* secondTool,
                                  CUTPARAMS_t* cutParams, ENGRETPARAMS_t* engageRetract,
                                  const CLEARANCEPARAMS_t* clearance, TRACELISTNODE_t** regionCurves,
                                  CPath3AxisRestore* guard) {
  if (sbuff == nullptr) return ERR_BAD_ARGUMENT;
  MACHCTX_t* context = *contextAddress;
  GEOM_t* part = context->part;
  const double t = run.meanTolerance;
  cutParams->regionTreeOn = 1;
  const double angle = Path3AxisSlopeAngle(cutParams->hillSlopeAngle);
  const double patternAngle = cutParams->patternAngle * kDegree;
  // Unit vector in the XY plane: a pattern angle of 90 degrees gives about (0, 1, 0).
  const POINT3_t direction{std::cos(patternAngle), std::sin(patternAngle), 0};

  double clearanceZ = 0;
  ERR_PASS(Path3AxisClearanceHeight(&run.toolpath->msys, stock, part, run.toolRadius, nullptr, clearance,
                                    &clearanceZ));
  ZLevelWork work;
  double step = 0;
  // Levels and step are worked out with the entry tool, before a second tool can replace the
  // context.
  ERR_PASS(TahScanLevels(&run.toolpath->msys, t, cutParams, nullptr, part, context->tool, 0.0,
                         OwnedOut(work.levels), &step, nullptr));
  if (work.levels.get() != nullptr) clearanceZ = std::max(clearanceZ, work.levels->z);

  ERR_PASS(BuildRegions(kRegionFlags, t, run.allowance, regionCurves, &work));
  TraceListPtr areas;
  {
    TRACENEST_t* nest = work.regionLevel.get() != nullptr ? work.regionLevel->nest : nullptr;
    TRACELISTNODE_t* found = nullptr;
    const int32_t code = TaoScanSlopeAreas(run.monitor, SLOPE_SHALLOW, angle, -DBL_MAX, DBL_MAX, &direction, nullptr,
                                           context, maxCell, sbuff, nest, &found);
    // The found list is taken into ownership before the code is checked, so a failing scan cannot
    // leak a partial result.
    areas.reset(found);
    ERR_PASS(code);
    // The nest belongs to the region level, so the level may go only after the scan. The areas
    // replace it as the limit for the runs below.
    work.regionLevel.reset();
  }
  ERR_PASS(Path3AxisPollCancel(run.monitor));
  if (secondTool != nullptr) {
    // Must follow the level and area scans, which need the old context. The part pointer was read
    // earlier and is reused for the new context, so the part must outlive the freed one.
    ProjMachCtxFree(contextAddress);
    ERR_PASS(ProjMachCtxUpdate(run.monitor, 0, cutParams->insideTolerance, cutParams->outsideTolerance,
                               cutParams->stockAllowance, secondTool, part, contextAddress));
    // The local copy still points to the freed context and has to be reread before the core and
    // the links use it.
    context = *contextAddress;
  }
  const CoreCall call{run.monitor, 0, cutParams, engageRetract, clearanceZ, step, context, maxCell, sbuff, nullptr,
                      run.toolpath};
  if (areas.get() == nullptr) {
    ERR_PASS(RunCore(call, nullptr, work.levels.get()));
  } else {
    LevelPtr areaLevel;
    ERR_PASS(TahLevelCreate(0.0, OwnedOut(areaLevel)));
    areaLevel->boundaries = areas.release();
    ERR_PASS(TahLevelNestFromBoundaries(areaLevel.get()));
    ERR_PASS(TraceNestBuild(&areaLevel->nest));
    // Level contents are kept between areas here, and an area without a pass is skipped. The call
    // fails only if no area yields one, or on another error.
    ERR_PASS(RunCorePerRegion(call, areaLevel->nest, false, true, work.levels.get()));
  }
  ERR_PASS(Path3AxisPollCancel(run.monitor));
  ERR_PASS(OverrideEngageTypes(engageRetract, guard));
  ERR_PASS(PathOutputAddLinksAndLeads(stock, context, engageRetract, clearance, clearanceZ, run.toolpath));
  ERR_PASS(ClsCompactMarkers(run.toolpath));
  return 0;
}

}  // namespace

// Gives other callers the same region building without cutting. A null level with code 0 means no
// region limit. The caller owns both results; start points are freed here when starts is null, and
// on failure neither output is written.
int32_t Path3AxisSlopeRegionLevel(int32_t regionFlags, double tolerance, double allowance,
                                  TRACELISTNODE_t** regionCurves, TRACELISTNODE_t** starts, ZLEVEL_t** level) {
  if (level == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ZLevelWork work;
  ERR_PASS(BuildRegions(regionFlags, tolerance, allowance, regionCurves, &work));
  if (starts != nullptr) OwnedTraceListHandOver(&work.starts, starts);
  *level = work.regionLevel.release();
  return 0;
}

// Returns radians for an angle limited to 1 to 89 degrees: 0 becomes 1 degree, about 0.01745, and
// 120 becomes 89 degrees, about 1.5533.
double Path3AxisSlopeAngle(double degrees) {
  // NaN needs its own test, because its comparisons are all false and clamp would pass it through.
  const double clamped = std::isnan(degrees) ? kMinSlopeDegrees : std::clamp(degrees, kMinSlopeDegrees, kMaxSlopeDegrees);
  return clamped * kDegree;
}

int32_t Path3AxisHorizontalFinishHill(CProgressMonitor* monitor, STOCK_t* stock, MACHCTX_t** context, double maxCell,
                                      SBUFF_t* sbuff, const MILLTOOL_t* secondTool, CUTPARAMS_t* cutParams,
                                      ENGRETPARAMS_t* engageRetract, const CLEARANCEPARAMS_t* clearance,
                                      TRACELISTNODE_t** regionCurves, CLS_t* toolpath) {
  PATH3AXISRUN_t run{};
  // A null address is turned into a null context for the opening check; the steps dereference the
  // address without testing it, so they may run only after that check succeeds.
  MACHCTX_t* opened = context != nullptr ? *context : nullptr;
  int32_t result = Path3AxisOpen(PATH3AXIS_HORIZONTAL_FINISH_HILL, monitor, opened, cutParams, engageRetract,
                                 clearance, toolpath, &run);
  if (result == 0) {
    CPath3AxisRestore guard;
    result = HorizontalFinishHillSteps(run, stock, context, maxCell, sbuff, secondTool, cutParams, engageRetract,
                                       clearance, regionCurves, &guard);
  }
  // Runs after a failed opening as well, and after the guard's scope has ended, so the engage
  // types are already restored.
  return Path3AxisClose(&run, result);
}

int32_t Path3AxisHorizontalFinish(CProgressMonitor* monitor, STOCK_t* stock, int32_t gbufferCore, MACHCTX_t* context,
                                  double maxCell, SBUFF_t* sbuff, CUTPARAMS_t* cutParams,
                                  ENGRETPARAMS_t* engageRetract, const CLEARANCEPARAMS_t* clearance,
                                  TRACELISTNODE_t** regionCurves, CLS_t* toolpath) {
  PATH3AXISRUN_t run{};
  int32_t result = Path3AxisOpen(PATH3AXIS_HORIZONTAL_FINISH, monitor, context, cutParams, engageRetract, clearance,
                                 toolpath, &run);
  if (result == 0) {
    // The guard undoes the floor mesh and the engage types before the end
    // sequence empties a failed toolpath.
    CPath3AxisRestore guard;
    result = HorizontalFinishSteps(run, stock, gbufferCore, context, maxCell, sbuff, cutParams, engageRetract,
                                   clearance, regionCurves, &guard);
  }
  // Receives the opening's code or the steps' code and supplies the final result, so both paths
  // end through the same close step.
  return Path3AxisClose(&run, result);
}
