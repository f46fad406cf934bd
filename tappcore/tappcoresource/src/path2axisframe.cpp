// Set-up, output tail and clean-up shared by the 2.5-axis drivers.
#include <cmath>

#include "cls.h"
#include "clsarc.h"
#include "clsclean.h"
#include "clsquery.h"
#include "error.h"
#include "path2axis.h"
#include "pathoutputleads.h"
#include "pathoutputlinks.h"
#include "progress.h"
#include "progressmonitor.h"
#include "proj.h"
#include "tavoid.h"
#include "tracestartpt.h"

namespace {

constexpr int32_t kNoRegion = -79;
constexpr double kMinTolerance = 1e-6;

// What the output tail learns of records in one walk: whether any is a
// CIRCLE, a position above the clearance height or has NaN geometry, and
// the first MOTION/START record.
struct TailSurvey {
  bool arcs = false;
  bool above = false;
  bool nan = false;
  CLSToolOp_t* motionStart = nullptr;
};

void SurveyRecord(CLSToolOp_t* record, double clearanceZ, TailSurvey* survey) {
  survey->arcs = survey->arcs || record->type == CLS_CIRCLE;
  survey->above = survey->above || (ClsIsPositionRecord(record) && ClsPositionPoint(record)->z > clearanceZ);
  survey->nan = survey->nan || ClsHasNanGeometry(record);
  if (survey->motionStart == nullptr && ClsIsMotionStart(record)) survey->motionStart = record;
}

// The records from first up to end, end not included; the walk stops at the
// first arc or position above when stopEarly is set.
void SurveyRange(CLSToolOp_t* first, const CLSToolOp_t* end, double clearanceZ, bool stopEarly, TailSurvey* survey) {
  for (CLSToolOp_t* record = first; record != end; record = BsListNext(record)) {
    SurveyRecord(record, clearanceZ, survey);
    if (stopEarly && (survey->arcs || survey->above)) return;
  }
}

// The approach and retract of a toolpath with records. Without CIRCLE
// records and positions above the clearance height (one walk tells, and
// stops at the first of them) the linearisation above it that both run has
// nothing to do: its walks over every record are left out, and the records
// they insert are surveyed instead, so that the caller can leave out the
// clean-up passes with nothing to do too. Then *survey holds what the whole
// toolpath holds; otherwise arcs and NaN geometry are taken as possible.
int32_t AddApproachAndRetract(double tolerance, const int32_t* side, const ENGRETPARAMS_t* params, double clearanceZ,
                              CLS_t* toolpath, TailSurvey* survey) {
  SurveyRecord(toolpath->records, clearanceZ, survey);
  if (!survey->arcs && !survey->above) {
    SurveyRange(BsListNext(toolpath->records), toolpath->records, clearanceZ, true, survey);
  }
  if (survey->arcs || survey->above) {
    *survey = TailSurvey{.arcs = true, .above = true, .nan = true};
    ERR_PASS(PathOutputInsertApproach(tolerance, nullptr, side, params, clearanceZ, toolpath));
    ERR_PASS(PathOutputAppendRetract(tolerance, nullptr, side, params, clearanceZ, toolpath));
    return 0;
  }
  // Both insert only positions and markers: the approach right after the
  // motion start, the retract after the last record.
  CLSToolOp_t* start = survey->motionStart;
  const CLSToolOp_t* afterStart = start != nullptr ? BsListNext(start) : nullptr;
  ERR_PASS(PathOutputInsertApproachLow(tolerance, nullptr, side, params, clearanceZ, start, toolpath));
  if (start != nullptr) SurveyRange(BsListNext(start), afterStart, clearanceZ, false, survey);
  CLSToolOp_t* last = BsListPrev(toolpath->records);
  if (survey->above) {
    ERR_PASS(PathOutputAppendRetract(tolerance, nullptr, side, params, clearanceZ, toolpath));
  } else {
    ERR_PASS(PathOutputAppendRetractLow(tolerance, nullptr, side, params, clearanceZ, toolpath));
  }
  SurveyRange(BsListNext(last), toolpath->records, clearanceZ, false, survey);
  return 0;
}

}  // namespace

void Path2AxisRunBegin(int32_t driver, CProgressMonitor* progress, ENGRETPARAMS_t* engageRetract,
                       MACHCTX_t** callerContext, CLS_t* toolpath, PATH2AXISRUN_t* run) {
  Path2AxisLogStart(driver);
  if (run == nullptr) return;
  *run = PATH2AXISRUN_t{};
  run->driver = driver;
  run->engageRetract = engageRetract;
  if (engageRetract != nullptr) {
    run->savedEngage = engageRetract->engageType;
    run->savedRetract = engageRetract->retractType;
  }
  run->callerContext = callerContext;
  run->toolpath = toolpath;
  if (progress != nullptr) (void)progress->Start();
}

void Path2AxisRunSetAside(int32_t mode, PATH2AXISRUN_t* run) {
  if (run == nullptr || run->engageRetract == nullptr) return;
  if (mode == P2A_SET_ASIDE_BOTH) {
    run->engageRetract->engageType = -1;
    run->engageRetract->retractType = -1;
  } else if (mode == P2A_SET_ASIDE_ENGAGE) {
    run->engageRetract->engageType = 0;
  } else {
    return;
  }
  // The widest set-aside in force decides what the end restores.
  if (mode > run->setAside) run->setAside = mode;
}

int32_t Path2AxisRunEnd(int32_t result, PATH2AXISRUN_t* run) {
  if (run != nullptr) {
    if (run->engageRetract != nullptr && run->setAside != P2A_SET_ASIDE_NONE) {
      run->engageRetract->engageType = run->savedEngage;
      if (run->setAside == P2A_SET_ASIDE_BOTH) run->engageRetract->retractType = run->savedRetract;
    }
    run->setAside = P2A_SET_ASIDE_NONE;
    if (run->callerContext != nullptr) ProjMachCtxFree(run->callerContext);
    if (result < 0 && run->toolpath != nullptr) (void)ClsClear(run->toolpath);
  }
  ProgressFinish();
  Path2AxisLogEnd(run != nullptr ? run->driver : -1);
  return result;
}

int32_t Path2AxisCheckCancel(CProgressMonitor* progress) {
  if (progress != nullptr && progress->IsCancelled() != 0) ERR_RETURN(ERR_CANCELLED);
  return 0;
}

int32_t Path2AxisTolerance(const CUTPARAMS_t* cutParams, int32_t bothTolerances, double* tolerance) {
  if (cutParams == nullptr || tolerance == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Written so that NaN fails too.
  if (!(cutParams->insideTolerance >= kMinTolerance) || !std::isfinite(cutParams->insideTolerance)) {
    ERR_RETURN(ERR_TOO_SMALL);
  }
  if (bothTolerances != 0 &&
      (!(cutParams->outsideTolerance >= kMinTolerance) || !std::isfinite(cutParams->outsideTolerance))) {
    ERR_RETURN(ERR_TOO_SMALL);
  }
  *tolerance = cutParams->insideTolerance;
  return 0;
}

int32_t Path2AxisSplitMarkedCopies(TRACELISTNODE_t* regions, TRACELISTNODE_t** curves, TRACELISTNODE_t** avoid,
                                   TRACELISTNODE_t** starts) {
  if (curves == nullptr || avoid == nullptr || starts == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *curves = nullptr;
  *avoid = nullptr;
  *starts = nullptr;
  if (regions == nullptr) return 0;
  TRACELISTNODE_t* copy = nullptr;
  ERR_PASS(TraceListCopy(regions, &copy));
  TRACELISTNODE_t* avoidCopy = nullptr;
  TRACELISTNODE_t* startCopy = nullptr;
  TaAvoidSplitMarked(&copy, &avoidCopy);
  TraceStartSplitMarked(&copy, &startCopy);
  *curves = copy;
  *avoid = avoidCopy;
  *starts = startCopy;
  return 0;
}

int32_t Path2AxisTrimAvoid(double tolerance, double allowance, TRACELISTNODE_t* avoid, TRACELISTNODE_t** list) {
  if (list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (avoid != nullptr) {
    ERR_PASS(TaAvoidTrimTraces(1, tolerance / 4.0, avoid, list, allowance > kMinTolerance ? 1 : 0, allowance));
  }
  if (*list == nullptr) ERR_RETURN(kNoRegion);
  return 0;
}

int32_t Path2AxisOutputTail(double tolerance, STOCK_t* stock, PROJECTOR_t* projector, const CUTPARAMS_t* cutParams,
                            const CLEARANCEPARAMS_t* clearanceParams, double clearanceZ, PATH2AXISRUN_t* run) {
  if (cutParams == nullptr || run == nullptr || run->toolpath == nullptr || run->engageRetract == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  CLS_t* toolpath = run->toolpath;
  TailSurvey survey{.arcs = true, .above = true, .nan = true};
  if (toolpath->records != nullptr) {
    Path2AxisRunSetAside(P2A_SET_ASIDE_BOTH, run);
    ERR_PASS(PathOutputInsertLinks(tolerance, stock, projector, run->engageRetract, clearanceParams, clearanceZ, 1,
                                   toolpath));
    survey = TailSurvey{};
    ERR_PASS(
        AddApproachAndRetract(tolerance, &cutParams->cutMethod, run->engageRetract, clearanceZ, toolpath, &survey));
  }
  if (survey.arcs) ERR_PASS(ClsLinearizeSmallArcs(1, tolerance, 2.0 * tolerance, toolpath));
  if (survey.nan) ERR_PASS(ClsDropNanRecords(toolpath));
  ERR_PASS(ClsCompactMarkers(toolpath));
  return 0;
}
