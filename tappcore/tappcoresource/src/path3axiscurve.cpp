/*
 * Turns drive curves, an existing toolpath or a table rotation into toolpath records. A driver
 * checks its arguments, runs its steps and hands the result code to Path3AxisClose together with a
 * run record. The two curve drivers work on a copied list: avoid curves are split off, the rest is
 * chained or built into regions, trimmed, and then made into passes that are projected with the
 * context's tool and part. Clearance height and stepover are settled before the first pass is
 * written, and links and leads come after the last one, because they join passes already in the
 * toolpath.
 */
#include "path3axiscurve.h"

#include <algorithm>
#include <cmath>

#include "clsappend.h"
#include "clsclean.h"
#include "cls.h"
#include "error.h"
#include "log.h"
#include "mtoolquery.h"
#include "path3axis.h"
#include "pathoutput.h"
#include "pathoutputlinks.h"
#include "pathproject.h"
#include "progressmonitor.h"
#include "proj.h"
#include "ta2curves.h"
#include "taftrace.h"
#include "tavoid.h"
#include "tmregtrace.h"
#include "tpos.h"
#include "trace.h"
#include "traceclean.h"
#include "tracejoin.h"
#include "traceoffsetrepeat.h"
#include "tracepolyline.h"
#include "tracetransform.h"

namespace {

// Scallop heights at or below this are refused before the tool is asked for a cut width.
constexpr double kTinyScallop = 1e-14;
constexpr double kChainFactor = 0.1;   // open drive curves chain within this x mean tolerance
constexpr double kRungFactor = 10.0;   // rungs of the flow passes at most this x mean tolerance apart
constexpr double kAvoidOffsetMin = 1e-6;  // avoid regions grow by the allowance above this
constexpr int32_t kCurveRegionFlags = 15;  // open results, no splitting, heights kept, no cleaning
constexpr int32_t kTraverse = 5;           // motion kind of the move before a table rotation

using GroupsHolder = Owned<TRACEGROUP_t, TraceGroupListFree>;

void WriteLine(int32_t driver, bool ending) {
  const std::u16string line = Path3AxisLogLine(driver, ending);
  (void)LogWrite(line.c_str());  // the log has no failure worth stopping for
}

// Both tolerances must be below the minimum to be refused. One of them may be zero while the other
// is large enough, since the steps work with the mean of the two.
bool TolerancesTooSmall(const CUTPARAMS_t* cutParams) {
  return cutParams->insideTolerance < PATH3AXIS_MIN_TOLERANCE && cutParams->outsideTolerance < PATH3AXIS_MIN_TOLERANCE;
}

// Inside 0.02 and outside 0.04 give 0.03; drive curves then chain within 0.003, and the rungs lie
// at most 0.3 apart.
double MeanTolerance(const CUTPARAMS_t* cutParams) {
  return 0.5 * (cutParams->insideTolerance + cutParams->outsideTolerance);
}

// The avoid curves of the list moved to *avoid.
void SplitAvoid(TraceListPtr* list, TraceListPtr* avoid) {
  // The holder gives up the list first because the split may take the front node away and change
  // the head. Both heads go back into holders afterwards, so each node has one owner again.
  TRACELISTNODE_t* head = list->release();
  TRACELISTNODE_t* split = nullptr;
  TaAvoidSplitMarked(&head, &split);
  list->reset(head);
  avoid->reset(split);
}

// Trims the curves by the avoid curves (mode 0, the stock allowance as
// offset); a failing trim gives its code.
int32_t TrimByAvoid(double tolerance, double allowance, TraceListPtr* avoid, TraceListPtr* list) {
  // Without avoid curves the list stays as it is, even when it is empty.
  if (avoid->get() == nullptr) return 0;
  TRACELISTNODE_t* head = list->release();
  // The flag before the allowance switches the offset on: an allowance of 0.5 passes 1, while zero
  // or a negative one passes 0.
  const int32_t status = TaAvoidTrimTraces(TAAVOID_MODE_CURVES, tolerance, avoid->get(), &head,
                                           allowance > kAvoidOffsetMin ? 1 : 0, allowance);
  // The head returns to its holder before the status is looked at, so a failed trim still leaves
  // the remaining nodes owned and freed.
  list->reset(head);
  avoid->reset();
  ERR_PASS(status);
  return 0;
}

// Projects and writes the traces of the list (none: nothing).
int32_t ProjectList(CProgressMonitor* monitor, MACHCTX_t* context, double clearanceZ, TRACELISTNODE_t* list,
                    CLS_t* toolpath) {
  if (list == nullptr) return 0;
  // Tool position and link state start fresh here and are carried from trace to trace within this
  // one call.
  TOOLPOS_t last{};
  int32_t linkState = 1;
  ERR_PASS(PathProjectTraces(monitor, context, clearanceZ, list, &last, &linkState, toolpath));
  return 0;
}

// Exactly two curves must remain after chaining and trimming, not on entry. A drive curve may
// therefore come in several open pieces that chain into one, while a trim that removes a curve or
// cuts it in two ends in TA2CURVES_ERR_COUNT.
int32_t Between2CurvesSteps(CProgressMonitor* monitor, const STOCK_t* stock, MACHCTX_t* context,
                            const CUTPARAMS_t* cutParams, const ENGRETPARAMS_t* engageRetract,
                            const CLEARANCEPARAMS_t* clearance, TRACELISTNODE_t* curves, CLS_t* toolpath) {
  const double mean = MeanTolerance(cutParams);
  TRACELISTNODE_t* copied = nullptr;
  // Removing, splitting, chaining and trimming below all rewrite the list, so they must work on a
  // copy.
  ERR_PASS(TraceListCopy(curves, &copied));
  TraceListPtr list(copied);
  TRACELISTNODE_t* head = list.release();
  (void)TraceListRemoveDegenerate(&head);
  list.reset(head);
  TraceListPtr avoid;
  SplitAvoid(&list, &avoid);
  // Reached when the input held nothing but avoid curves and degenerate ones.
  if (list == nullptr) ERR_RETURN(TA2CURVES_ERR_COUNT);
  head = list.release();
  const int32_t chained = TraceListChainOpenTol(kChainFactor * mean, &head);
  list.reset(head);
  ERR_PASS(chained);
  ERR_PASS(TrimByAvoid(mean, cutParams->stockAllowance, &avoid, &list));
  if (TraceListCount(list.get()) != 2) ERR_RETURN(TA2CURVES_ERR_COUNT);
  if (monitor != nullptr) (void)monitor->Start();  // its answer means nothing to the core
  // The tool is needed for the radius and the part for the clearance height, both just below.
  // Curve errors found above are returned ahead of this one.
  if (context->tool == nullptr || context->part == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double radius = Path3AxisEffectiveRadius(context->tool);
  double clearanceZ = 0.0;
  ERR_PASS(Path3AxisClearanceHeight(&toolpath->msys, stock, context->part, radius, nullptr, clearance, &clearanceZ));
  double step = 0.0;
  // The 1 permits the scallop step type, which CurveFinishSteps does not accept.
  ERR_PASS(Path3AxisCurveStep(cutParams, context->tool, radius, 1, &step));
  const int32_t oneWay = cutParams->cutType == ZKTAX_ZIG ? 1 : 0;
  if (cutParams->patternKind == TA2CURVES_ACROSS) {
    TRACELISTNODE_t* made = nullptr;
    ERR_PASS(Ta2CurvesPasses(mean, oneWay, TA2CURVES_ACROSS, step, list.get(), &made));
    TraceListPtr passes(made);
    ERR_PASS(ProjectList(monitor, context, clearanceZ, passes.get(), toolpath));
  } else {
    // Passes along the curves are derived from rungs across them. The rungs are spaced by the
    // smaller of ten mean tolerances and the stepover: with a mean of 0.03, a step of 0.5 gives
    // 0.3 and a step of 0.2 stays 0.2. They are requested one-way whatever the cut type, which
    // counts again only for the flow passes.
    TRACELISTNODE_t* rungs = nullptr;
    ERR_PASS(Ta2CurvesPasses(mean, 1, TA2CURVES_ACROSS, std::min(kRungFactor * mean, step), list.get(), &rungs));
    TRACEGROUP_t* made = nullptr;
    ERR_PASS(Ta2CurvesProjectRungs(monitor, context, &rungs, &made));
    GroupsHolder groups(made);
    made = groups.release();
    // The mode is 0 for one-way cutting and 2 otherwise. The status is kept until the groups are
    // back in their holder, so that a failure does not leak them.
    const int32_t status = Ta2CurvesFlowPasses(monitor, oneWay != 0 ? 0 : 2, step, context, &made);
    groups.reset(made);
    ERR_PASS(status);
    // No groups means no output here; the link step still runs and judges the toolpath as it
    // stands.
    if (groups != nullptr) ERR_PASS(PathOutputPassList(-1, 0, clearanceZ, groups.get(), nullptr, toolpath));
  }
  // Links need the complete series of passes, and markers are compacted last so that those brought
  // in by the link step are covered too.
  ERR_PASS(PathOutputAddLinksAndLeads(stock, context, engageRetract, clearance, clearanceZ, toolpath));
  ERR_PASS(ClsCompactMarkers(toolpath));
  return 0;
}

// The regions stand in for the drive curves from the build onwards: they are flattened to lines,
// trimmed by the avoid curves, and then the pattern kind decides whether they are dropped
// themselves or serve as the base for cross passes or offsets.
int32_t CurveFinishSteps(CProgressMonitor* monitor, const STOCK_t* stock, MACHCTX_t* context,
                         const CUTPARAMS_t* cutParams, const ENGRETPARAMS_t* engageRetract,
                         const CLEARANCEPARAMS_t* clearance, TRACELISTNODE_t* curves, CLS_t* toolpath) {
  if (monitor != nullptr) (void)monitor->Start();  // its answer means nothing to the core
  if (context->tool == nullptr || context->part == nullptr) return ERR_BAD_ARGUMENT;
  if (TolerancesTooSmall(cutParams)) ERR_RETURN(ERR_TOO_SMALL);
  const double mean = MeanTolerance(cutParams);
  // The caller's list stays as it is: its avoid nodes are taken out of a copy.
  TRACELISTNODE_t* copied = nullptr;
  ERR_PASS(TraceListCopy(curves, &copied));
  TraceListPtr list(copied);
  TraceListPtr avoid;
  SplitAvoid(&list, &avoid);
  if (list == nullptr) ERR_RETURN(PATH3AXIS_ERR_NOTHING_LEFT);
  // Region building, flattening and trimming share this finer value: tolerances of 0.01 and 0.03
  // have a mean of 0.02 and give 0.002 here.
  const double tolerance = kChainFactor * mean;
  TRACELISTNODE_t* built = nullptr;
  ERR_PASS(TmRegTraceBuildRegions(kCurveRegionFlags, tolerance, list.get(), &built));
  TraceListPtr regions(built);
  // The flattened copy replaces the regions, and the reset frees the earlier ones. An empty result
  // skips this and is caught after the trim.
  if (regions != nullptr) {
    TRACELISTNODE_t* lines = nullptr;
    ERR_PASS(TraceListToPolylines(tolerance, regions.get(), &lines));
    regions.reset(lines);
  }
  ERR_PASS(TrimByAvoid(tolerance, cutParams->stockAllowance, &avoid, &regions));
  // Covers both a build that gave no regions and a trim that removed them all.
  if (regions == nullptr) ERR_RETURN(PATH3AXIS_ERR_NOTHING_LEFT);
  const double radius = Path3AxisEffectiveRadius(context->tool);
  double clearanceZ = 0.0;
  ERR_PASS(Path3AxisClearanceHeight(&toolpath->msys, stock, context->part, radius, nullptr, clearance, &clearanceZ));
  double step = 0.0;
  // The step is worked out for every pattern kind, so an invalid step setting also stops dropped
  // curves, which do not use it. The 0 turns the scallop type into ERR_BAD_ARGUMENT.
  ERR_PASS(Path3AxisCurveStep(cutParams, context->tool, radius, 0, &step));
  const double width = cutParams->patternWidth;
  switch (cutParams->patternKind) {
    case PATH3AXIS_CURVES_DROPPED:
      ERR_PASS(ProjectList(monitor, context, clearanceZ, regions.get(), toolpath));
      break;
    case PATH3AXIS_CURVES_ACROSS: {
      // Written as negated comparisons so that NaN is refused as well as zero and negative values.
      // A step wider than the pattern is allowed here, unlike for the offsets.
      if (!(width > 0.0) || !(step > 0.0)) ERR_RETURN(PATH3AXIS_ERR_STEPOVER);
      TRACELISTNODE_t* made = nullptr;
      // The first flag is 1 for zigzag, the reverse of the one-way flag that Ta2CurvesPasses
      // takes.
      ERR_PASS(TafCurveCrossPasses(cutParams->cutType == ZKTAX_ZIGZAG ? 1 : 0, cutParams->cutDirection == 1 ? 1 : 0,
                                   cutParams->rasterSwitches, width, step, regions.get(), &made));
      TraceListPtr passes(made);
      ERR_PASS(ProjectList(monitor, context, clearanceZ, passes.get(), toolpath));
      break;
    }
    case PATH3AXIS_CURVES_OFFSETS: {
      // The step may equal the width but not exceed it: with a width of 10, a distance of 10
      // passes and 12 is refused. A step count of 4 gives 2.5.
      if (!(width > 0.0) || !(step > 0.0) || step > width) ERR_RETURN(PATH3AXIS_ERR_STEPOVER);
      const double simplify = 0.5 * mean;
      TRACEGROUP_t* made = nullptr;
      ERR_PASS(TraceOffsetRepeatedList(cutParams->cutType == ZKTAX_ZIGZAG ? 1 : 0,
                                       cutParams->cutDirection == 1 ? 1 : 0, cutParams->rasterSwitches, width, step,
                                       simplify, &simplify, regions.get(), &made));
      GroupsHolder groups(made);
      // The offsets took the traces out of the list's nodes.
      ERR_PASS(PathProjectTraceGroups(monitor, context, clearanceZ, groups.get(), toolpath));
      break;
    }
    default:
      break;  // nothing is made
  }
  // A cancel is honoured here before any work goes into links and leads.
  ERR_PASS(Path3AxisPollCancel(monitor));
  ERR_PASS(PathOutputAddLinksAndLeads(stock, context, engageRetract, clearance, clearanceZ, toolpath));
  ERR_PASS(ClsCompactMarkers(toolpath));
  return 0;
}

// Follows the curve steps from the clearance height on, but without a stepover, since the source
// toolpath already fixes the passes.
int32_t ToolpathProjectSteps(CProgressMonitor* monitor, CLS_t* source, MACHCTX_t* context,
                             const ENGRETPARAMS_t* engageRetract, const CLEARANCEPARAMS_t* clearance, CLS_t* target) {
  const double radius = Path3AxisEffectiveRadius(context->tool);
  double clearanceZ = 0.0;
  // This driver receives no stock, so null is passed here and to the link step.
  ERR_PASS(Path3AxisClearanceHeight(&target->msys, nullptr, context->part, radius, nullptr, clearance, &clearanceZ));
  TOOLPOS_t last{};
  int32_t linkState = 1;
  ERR_PASS(PathProjectToolpath(monitor, source, context, clearanceZ, clearance, &last, &linkState, target));
  ERR_PASS(Path3AxisPollCancel(monitor));
  ERR_PASS(PathOutputAddLinksAndLeads(nullptr, context, engageRetract, clearance, clearanceZ, target));
  return 0;
}

}  // namespace

// Reads and checks only the field that belongs to the chosen step type, and leaves *step unwritten
// on failure.
int32_t Path3AxisCurveStep(const CUTPARAMS_t* cutParams, const MILLTOOL_t* tool, double toolRadius,
                           int32_t allowScallop, double* step) {
  if (cutParams == nullptr || step == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  switch (cutParams->stepType) {
    case ZKTAX_STEPNUM:
      // Keeps the division below away from zero; a width of 12 with 4 passes gives 3.
      if (cutParams->stepCount < 1) ERR_RETURN(ERR_BAD_ARGUMENT);
      *step = cutParams->patternWidth / cutParams->stepCount;
      return 0;
    case ZKTAX_STEPDIST:
      // Zero passes this check. CurveFinishSteps refuses it itself for the patterns that need a
      // positive step.
      if (cutParams->stepDistance < 0.0) ERR_RETURN(ERR_BAD_ARGUMENT);
      *step = cutParams->stepDistance;
      return 0;
    case ZKTAX_STEPPERCENTDIA:
      // The percentage refers to the diameter: 40 with a radius of 5 gives 4.
      if (cutParams->stepPercent < 0.0) ERR_RETURN(ERR_BAD_ARGUMENT);
      *step = cutParams->stepPercent * 2.0 * toolRadius / 100.0;
      return 0;
    case ZKTAX_STEPSCALLOP: {
      if (allowScallop == 0 || tool == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
      // The negated comparison also refuses NaN.
      if (!(cutParams->scallopHeight > kTinyScallop)) ERR_RETURN(PATH3AXIS_ERR_STEPOVER);
      double width = 0.0;
      // A negative code from the tool query is replaced by the stepover error, so callers see one
      // code for an unusable scallop height.
      if (MToolGetCutWidthAtDepth(cutParams->scallopHeight, tool, &width) < 0) ERR_RETURN(PATH3AXIS_ERR_STEPOVER);
      *step = width;
      return 0;
    }
    default:
      ERR_RETURN(ERR_BAD_ARGUMENT);
  }
}

// Null arguments are tested first because the tolerance test reads cutParams. The failures found
// here still go through Path3AxisClose.
int32_t Path3AxisBetween2Curves(CProgressMonitor* monitor, const STOCK_t* stock, MACHCTX_t* context,
                                const CUTPARAMS_t* cutParams, const ENGRETPARAMS_t* engageRetract,
                                const CLEARANCEPARAMS_t* clearance, TRACELISTNODE_t* curves, CLS_t* toolpath) {
  WriteLine(PATH3AXIS_BETWEEN_2_CURVES, false);
  const PATH3AXISRUN_t run{PATH3AXIS_BETWEEN_2_CURVES, monitor, toolpath, 0.0, 0.0, 0.0};
  int32_t result = 0;
  if (context == nullptr || cutParams == nullptr || engageRetract == nullptr || clearance == nullptr ||
      toolpath == nullptr) {
    ErrorReport(result = ERR_BAD_ARGUMENT, __FILE__, __LINE__);
  } else if (curves == nullptr) {
    ErrorReport(result = TA2CURVES_ERR_COUNT, __FILE__, __LINE__);
  } else if (TolerancesTooSmall(cutParams)) {
    ErrorReport(result = ERR_TOO_SMALL, __FILE__, __LINE__);
  } else {
    result = Between2CurvesSteps(monitor, stock, context, cutParams, engageRetract, clearance, curves, toolpath);
  }
  return Path3AxisClose(&run, result);
}

// Tolerances are not checked here but in CurveFinishSteps, after the monitor has started and the
// tool and part have been found.
int32_t Path3AxisCurveFinish(CProgressMonitor* monitor, const STOCK_t* stock, MACHCTX_t* context,
                             const CUTPARAMS_t* cutParams, const ENGRETPARAMS_t* engageRetract,
                             const CLEARANCEPARAMS_t* clearance, TRACELISTNODE_t* curves, CLS_t* toolpath) {
  WriteLine(PATH3AXIS_CURVE_FINISH, false);
  const PATH3AXISRUN_t run{PATH3AXIS_CURVE_FINISH, monitor, toolpath, 0.0, 0.0, 0.0};
  int32_t result = 0;
  if (context == nullptr || cutParams == nullptr || engageRetract == nullptr || clearance == nullptr ||
      toolpath == nullptr) {
    result = ERR_BAD_ARGUMENT;
  } else if (curves == nullptr) {
    ErrorReport(result = PATH3AXIS_ERR_NO_CURVES, __FILE__, __LINE__);
  } else {
    result = CurveFinishSteps(monitor, stock, context, cutParams, engageRetract, clearance, curves, toolpath);
  }
  return Path3AxisClose(&run, result);
}

int32_t Path3AxisToolpathProject(CProgressMonitor* monitor, CLS_t* source, MACHCTX_t* context,
                                 const CUTPARAMS_t* cutParams, const ENGRETPARAMS_t* engageRetract,
                                 const CLEARANCEPARAMS_t* clearance, const void* unused, CLS_t* target) {
  // With no target there is no run to open or close, so the start line is written here and only a
  // cancel can change the result.
  if (target == nullptr) {
    WriteLine(PATH3AXIS_TOOLPATH_PROJECT, false);
    return monitor != nullptr && monitor->IsCancelled() != 0 ? ERR_CANCELLED : 0;
  }
  PATH3AXISRUN_t run{};
  // Path3AxisOpen fills the run record that the other drivers here build by hand. The steps run
  // only when it returns 0, while Path3AxisClose is called either way.
  int32_t result = Path3AxisOpen(PATH3AXIS_TOOLPATH_PROJECT, monitor, context, cutParams, engageRetract, clearance,
                                 target, &run);
  if (result == 0) result = ToolpathProjectSteps(monitor, source, context, engageRetract, clearance, target);
  return Path3AxisClose(&run, result);
}

int32_t Path3Axis4thAxisTableRotate(const POINT3_t* point, int32_t axis, const POINT3_t* values,
                                    const CLSROTATESETTINGS_t* settings, CLS_t* target) {
  WriteLine(PATH3AXIS_4TH_AXIS_TABLE_ROTATE, false);
  const PATH3AXISRUN_t run{PATH3AXIS_4TH_AXIS_TABLE_ROTATE, nullptr, target, 0.0, 0.0, 0.0};
  int32_t result = 0;
  // An axis outside 0 to 2 would write a table record without its axis word.
  if (settings == nullptr || target == nullptr || values == nullptr || axis < 0 || axis > 2) {
    result = ERR_BAD_ARGUMENT;
  } else if (point != nullptr) {
    const POINT3_t toolAxis{0.0, 0.0, 1.0};
    // The traverse goes in before the rotation record, so the tool is at the point, with its axis
    // along +Z, when the table turns.
    result = ClsAppendGotoByKind(kTraverse, point, &toolAxis, target);
  }
  // Skipped when the traverse could not be appended: a rotation without its preceding move must
  // not be written.
  if (result == 0) result = ClsAppendRotate(axis, values, settings, target);
  if (result < 0) ErrorReport(result, __FILE__, __LINE__);
  return Path3AxisClose(&run, result);
}
