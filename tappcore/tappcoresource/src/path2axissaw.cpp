/*
 * Turns curves into toolpaths that follow them: straight passes for a saw blade, or the curves
 * themselves (or the centres of a hole feature) for engraving. Both drivers check the parameters,
 * find the clearance height, then place and sort the curves. They hand them to one LevelWriter,
 * which cuts each pass level by level, and finish with a shared tail that adds links, approach and
 * retract. The saw driver also breaks the curves into straight runs, shortens and lifts them for
 * the round blade and shifts them for its thickness. A run record opened before the work and
 * closed after it frames each driver, whatever step fails. The writer moves and reverses the
 * passes in place, so whatever needs the curves as they were is copied first.
 */
#include "path2axissaw.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "alloc.h"
#include "array.h"
#include "box.h"
#include "cls.h"
#include "clsappend.h"
#include "clsarc.h"
#include "clsclean.h"
#include "clsedit.h"
#include "clsmotion.h"
#include "customtool.h"
#include "dtool.h"
#include "error.h"
#include "geom.h"
#include "machholefeature.h"
#include "mopmachfeatures.h"
#include "mtool.h"
#include "path2axis.h"
#include "path2axisprofilebridges.h"
#include "path3axis.h"
#include "pathentryexit.h"
#include "pathoutput.h"
#include "pathoutputleads.h"
#include "pathoutputlinks.h"
#include "proj.h"
#include "progressmonitor.h"
#include "ring.h"
#include "sawtool.h"
#include "tah.h"
#include "tavoid.h"
#include "tmregtrace.h"
#include "tool.h"
#include "tpos.h"
#include "trace.h"
#include "traceclean.h"
#include "tracecut.h"
#include "tracejoin.h"
#include "tracemeasure.h"
#include "traceprofile.h"
#include "tracerestart.h"
#include "traceseg.h"
#include "tracesort.h"
#include "tracetransform.h"
#include "ttool.h"

namespace {

constexpr int32_t kBadStep = -61;
constexpr int32_t kNoPass = -52;
constexpr int32_t kNoCurve = -79;
constexpr int32_t kToleranceNotBelowBlade = -68;
constexpr int32_t kNoCentres = -1;
// Same number as kNoCentres, but read and not raised: it is the answer of the ramp writer that
// Link takes as "no ramp here" and does not pass on as a failure.
constexpr int32_t kNoRamp = -1;

// A tolerance at or below this is replaced by the chord tolerance.
constexpr double kMinTolerance = 1e-6;
// The ramp entry needs a ramp angle above this.
constexpr double kMinRampAngle = 1e-6;
// Open curves whose ends meet within this are chained.
constexpr double kChainGap = 0.001;
// Corner test of the saw passes.
constexpr double kCornerTolerance = 1e-9;
// A segment not longer than this has no direction.
constexpr double kNoDirection = 1e-14;
constexpr int32_t kEntryExitKind = 40;
constexpr int32_t kSkimTransfer = 1;
constexpr int32_t kRampEntryMode = 2;
constexpr int32_t kStepDownMarker = 202;
constexpr int32_t kCutMarker = 101;
constexpr int32_t kPositionsReserved = 500;

constexpr POINT3_t kUp{0.0, 0.0, 1.0};

using ToolPosArrayPtr = Owned<ARRAY_t, ArrayFree>;

// The value is set again after a failed lookup, so whatever the failed call may have left in it is
// not used.
double ChordTolerance() {
  double value = 0.001;
  if (MathGetTolerance(TOL_CHORD, &value) < 0) value = 0.001;
  return value;
}

// t: the inside tolerance, the chord tolerance at or below 1e-6; -33 when
// it is not finite.
int32_t CurveTolerance(const CUTPARAMS_t* cut, double* t) {
  // Tested first because a NaN would fail the comparison below and quietly become the chord
  // tolerance, while an infinity would pass it.
  if (!std::isfinite(cut->insideTolerance)) ERR_RETURN(ERR_TOO_SMALL);
  *t = cut->insideTolerance > kMinTolerance ? cut->insideTolerance : ChordTolerance();
  return 0;
}

bool HasTraces(const TRACELISTNODE_t* list) { return list != nullptr && TraceListCount(list) > 0; }

// The cutting radius of a tool by its kind, for the skim tool's size.
double ToolRadiusByKind(const TOOL_t* tool) {
  // The kind decides which member is read. A tapered mill counts with the radius at the top of its
  // flutes. A tool of another kind gives 0, and RunEngrave's lower bound of 20 tolerances then
  // sets the size.
  if (tool == nullptr || tool->record == nullptr) return 0.0;
  switch (tool->kind) {
    case TOOLKIND_MILL: return tool->mill->taperAngle > 0.0 ? tool->mill->fluteTopRadius : tool->mill->radius;
    case TOOLKIND_DRILL: return tool->drill->radius;
    case TOOLKIND_TURN: return tool->turn->noseRadius;
    default: return 0.0;
  }
}

// Link and CurveOutputTail both ask this, so the writer's ramps and the setting aside of the
// engage type go by the same condition. A NaN angle counts as no ramp.
bool RampEntry(const ENGRETPARAMS_t* engage) {
  return engage->entryMode == kRampEntryMode && engage->rampAngle > kMinRampAngle;
}

// Box top of a trace list; -inf for an empty one.
int32_t ListTop(const TRACELISTNODE_t* list, double* top) {
  BOX_t box{};
  ERR_PASS(TraceListGetBox(list, &box));
  *top = box.maxZ;
  return 0;
}

// Z placement of the curves (attached traces move along).
void PlaceCurves(const CUTPARAMS_t* cut, TRACELISTNODE_t* list) {
  // Mode 1 shifts by the total depth; mode 2 brings the first vertex to topZ, so with topZ 5 and a
  // first vertex at 2 the whole curve rises by 3. Only that vertex is measured, and a curve of
  // varying height keeps its shape. Other modes leave the curves where they are.
  if (list == nullptr || (cut->zPlacementMode != 1 && cut->zPlacementMode != 2)) return;
  TraceListForEach(list, [&](TRACELISTNODE_t* node) {
    if (node->trace == nullptr || node->trace->first == nullptr) return;
    POINT3_t by{0.0, 0.0, cut->totalDepth};
    if (cut->zPlacementMode == 2) by.z = cut->topZ - TraceNodeVertex(node->trace->first)->z;
    TmRegTraceTranslate(node->trace, &by);
  });
}

// The curves of the region list: region copies (arcs off the principal
// planes made polylines), the avoid curves split off and cut out, the open
// curves chained, the cut direction applied.
int32_t PrepareCurves(double t, const CUTPARAMS_t* cut, TRACELISTNODE_t* regions, TraceListPtr* curves) {
  TRACELISTNODE_t* converted = nullptr;
  // Half the tolerance is spent here and the other half in the avoid trim below, so the two
  // together stay within t.
  ERR_PASS(TmRegTraceListConvert(t / 2.0, regions, &converted));
  TraceListPtr work(converted);
  ERR_PASS(TmRegTraceMarkClosedCopies(work.get()));
  TRACELISTNODE_t* list = work.release();
  TRACELISTNODE_t* avoidList = nullptr;
  TaAvoidSplitMarked(&list, &avoidList);
  work.reset(list);
  const TraceListPtr avoid(avoidList);
  // Catches a list that held nothing but avoid curves; the same test further down catches curves
  // that the avoid trim removed entirely.
  if (!HasTraces(work.get())) ERR_RETURN(kNoCurve);
  // The callee may replace the head of the list, so the raw pointer is handed out and taken back
  // before its code is tested. Testing first would lose the list on a failure. The same pattern
  // recurs wherever a list is passed by address.
  list = work.release();
  const int32_t chained = TraceListChainOpenTol(kChainGap, &list);
  work.reset(list);
  ERR_PASS(chained);
  if (avoid != nullptr) {
    list = work.release();
    const int32_t trimmed = TaAvoidTrimTraces(TAAVOID_MODE_CURVES, t / 2.0, avoid.get(), &list, 0, 0.0);
    work.reset(list);
    // An avoid curve that does not close leaves the curves untrimmed: cutting them would enter the avoided area.
    ERR_PASS(trimmed);
  }
  if (!HasTraces(work.get())) ERR_RETURN(kNoCurve);
  if (cut->cutDirection != 0) (void)TraceListReverse(work.get());
  *curves = std::move(work);
  return 0;
}

// The depth and step checks of the level writer: -61 for a value that is
// not finite.
int32_t CheckSteps(const CUTPARAMS_t* cut) {
  // A NaN makes each comparison in SignsDiffer false and would slip through there, so it has to be
  // refused before the levels are worked out.
  if (!std::isfinite(cut->roughDepth) || !std::isfinite(cut->stepdownDistance) || !std::isfinite(cut->finishDepth) ||
      !std::isfinite(cut->finishStepdown) || !std::isfinite(cut->totalDepth)) {
    ERR_RETURN(kBadStep);
  }
  return 0;
}

// Zero agrees with either sign: 3 and -1 differ, 0 and -1 do not. A depth of 0 with a nonzero step
// is therefore let through.
bool SignsDiffer(double a, double b) { return (a > 0.0 && b < 0.0) || (a < 0.0 && b > 0.0); }

// The skim projector of a driver (any member may stay null: the links are
// then made without it).
void MakeSkimProjector(CProgressMonitor* progress, double t, double diameter, GEOM_t* part, TRACELISTNODE_t* skimCopy,
                       LINKPROJECTOR_t* made) {
  GEOM_t* geometry = part;
  // A part with content is used as it is. Otherwise walls raised from the skim copy stand in for
  // it, and they are kept in the record so that they are released with it.
  if (GeomHasContent(part) == 0) {
    if (Path2AxisWallGeomFromTraces(skimCopy, &made->wallGeometry) < 0 || made->wallGeometry == nullptr) return;
    geometry = made->wallGeometry;
  }
  MILLTOOL_t* tool = nullptr;
  if (MToolCreate(u"Temp", 0, diameter, 0.0, 2.0 * diameter, 2.5 * diameter, 0.0, 0.0, 0, 0.0, MILL_FLAT, 0.0,
                  diameter, 2.0 * diameter, 0.0, nullptr, &tool) < 0) {
    return;
  }
  const int32_t rc = ProjMachCtxCreate(progress, 0, t, t, 0.0, tool, geometry, &made->context);
  if (rc < 0) {
    if (made->context == nullptr && rc == ERR_BAD_ARGUMENT) MToolFree(&tool);
    return;
  }
  // Each piece goes into the record once it has been made, so an early return below leaves nothing
  // loose: the record's release takes what is there.
  made->tool = tool;
  if (ArrayCreate(sizeof(TOOLPOS_t), kPositionsReserved, kPositionsReserved, &made->positions) < 0) return;
  PROJECTOR_t* projector = nullptr;
  if (ProjectorCreate(made->context, nullptr, nullptr, made->positions, ProjAppendToolPos, nullptr, &projector) < 0) {
    return;
  }
  made->projector = projector;
}

// Owns the link record for the length of a driver. Copying is barred because two owners would free
// the same record. get() gives null both without a record and with one whose building stopped
// early, and the links are then made without a projector.
struct SkimProjector {
  LINKPROJECTOR_t* record = nullptr;
  SkimProjector() = default;
  ~SkimProjector() { Path2AxisLinkProjectorFree(&record); }
  SkimProjector(const SkimProjector&) = delete;
  SkimProjector& operator=(const SkimProjector&) = delete;
  PROJECTOR_t* get() const { return record != nullptr ? record->projector : nullptr; }
};

int32_t BuildSkim(CProgressMonitor* progress, double t, double diameter, GEOM_t* part, TRACELISTNODE_t* skimCopy,
                  SkimProjector* skim) {
  // No copy means that the transfer mode is not the skimming one, so there is nothing to build.
  // Past this point only a failed allocation is an error; a projector that could not be made is
  // tolerated. The record starts zeroed because members not reached must read as null.
  if (skimCopy == nullptr) return 0;
  skim->record = static_cast<LINKPROJECTOR_t*>(AllocZeroed(1, sizeof(LINKPROJECTOR_t)));
  if (skim->record == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  MakeSkimProjector(progress, t, diameter, part, skimCopy, skim->record);
  return 0;
}

bool HasPosition(const CLS_t* toolpath) {
  // The records form a ring, so the walk ends on returning to its head. A toolpath holding only
  // markers has no position, and the tail then adds no links, approach or retract to it.
  if (toolpath->records == nullptr) return false;
  const CLSToolOp_t* record = toolpath->records;
  do {
    if (record->type == CLS_GOTO || record->type == CLS_GOTOAXIS) return true;
    record = BsListNext(record);
  } while (record != toolpath->records);
  return false;
}

// The output tail of both drivers: links, approach and retract with the
// engage type set aside while the ramp entry is in force, small arcs made
// straight, NaN records dropped, markers compacted.
int32_t CurveOutputTail(double t, STOCK_t* stock, PROJECTOR_t* projector, const int32_t* side,
                        const CLEARANCEPARAMS_t* clearance, double clearanceZ, PATH2AXISRUN_t* run) {
  CLS_t* toolpath = run->toolpath;
  // Uses the same test as LevelWriter::Link, which has already tried to write the ramps by the
  // time this runs. The change goes through the run record that Path2AxisRunEnd receives.
  if (RampEntry(run->engageRetract)) Path2AxisRunSetAside(P2A_SET_ASIDE_ENGAGE, run);
  if (HasPosition(toolpath)) {
    ERR_PASS(PathOutputInsertLinks(t, stock, projector, run->engageRetract, clearance, clearanceZ, 1, toolpath));
    ERR_PASS(PathOutputInsertApproach(t, nullptr, side, run->engageRetract, clearanceZ, toolpath));
    ERR_PASS(PathOutputAppendRetract(t, nullptr, side, run->engageRetract, clearanceZ, toolpath));
  }
  // The clean-up follows the links and leads so that it also covers the moves they added.
  ERR_PASS(ClsLinearizeSmallArcs(1, t, 2.0 * t, toolpath));
  ERR_PASS(ClsDropNanRecords(toolpath));
  ERR_PASS(ClsCompactMarkers(toolpath));
  return 0;
}

// ---- Saw ----------------------------------------------------------------------------------

const CSawTool* SawOf(const TOOL_t* tool) {
  // The kind is checked before the cast, and a specific tool of another class still gives null.
  // RunSaw refuses such a tool, while Path2AxisCurveBridgeOffset gives it an offset of 0.
  if (tool == nullptr || tool->kind != TOOLKIND_SPECIFIC || tool->specific == nullptr) return nullptr;
  return dynamic_cast<const CSawTool*>(tool->specific);
}

int32_t RunSaw(CProgressMonitor* progress, STOCK_t* stock, GEOM_t* part, CVGEOM_t* curves, TOOL_t* tool,
               CUTPARAMS_t* cut, ENGRETPARAMS_t* engage, CLEARANCEPARAMS_t* clearance, TRACELISTNODE_t* regions,
               PATH2AXISRUN_t* run) {
  CLS_t* toolpath = run->toolpath;
  if (tool == nullptr || cut == nullptr || engage == nullptr || clearance == nullptr || toolpath == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  if (!HasTraces(regions)) ERR_RETURN(ERR_BAD_ARGUMENT);
  const CSawTool* saw = SawOf(tool);
  if (saw == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (cut->sawSide < 0 || cut->sawSide > 2) ERR_RETURN(ERR_BAD_ARGUMENT);
  // A negative depth would take the root of a negative number for the chord.
  if (!std::isfinite(cut->totalDepth) || cut->totalDepth < 0.0) ERR_RETURN(ERR_BAD_ARGUMENT);
  double t = 0.0;
  ERR_PASS(CurveTolerance(cut, &t));
  ERR_PASS(CheckSteps(cut));
  const double radius = saw->GetRadius();
  const double thickness = saw->GetThickness();
  // Written as a negated "less than" so that a NaN thickness is refused too.
  // Path2AxisSawOffsetByThickness makes the same test, but only after the curves have been
  // prepared and split.
  if (!(t < thickness)) ERR_RETURN(kToleranceNotBelowBlade);
  ENTRYEXIT_t block{};
  // Only the return code matters here: engage parameters that cannot be turned into a block stop
  // the run before the curves are touched.
  ERR_PASS(PathEntryExitFromParams(kEntryExitKind, engage, &block));

  double clearanceZ = 0.0;
  ERR_PASS(Path3AxisClearanceHeight(&toolpath->msys, stock, part, radius, curves, clearance, &clearanceZ));
  // The passes are lifted by the blade radius further down, so the clearance height rises with
  // them. With a radius of 50, a height of 10 becomes 60.
  clearanceZ += radius;

  TraceListPtr work;
  ERR_PASS(PrepareCurves(t, cut, regions, &work));
  PlaceCurves(cut, work.get());
  TRACELISTNODE_t* attached = nullptr;
  // Taken off after PlaceCurves, so the attached traces have moved with their curves, and before
  // the sorting. They serve as bridge points and must stay alive until the levels are written,
  // since the settings only borrow them.
  ERR_PASS(TmRegTraceDetachAttached(work.get(), &attached));
  const TraceListPtr bridgePoints(attached);
  {
    const TRACESORT_t sort = CutParamsGetTraceSort(cut);
    TRACELISTNODE_t* list = work.release();
    const int32_t sorted = TraceSortRegions(t, &sort, 0, &list);
    work.reset(list);
    ERR_PASS(sorted);
  }
  TRACELISTNODE_t* madePasses = nullptr;
  ERR_PASS(Path2AxisSawLinePasses(work.get(), t, cut->totalDepth, radius, &madePasses, 1));
  TraceListPtr passes(madePasses);
  // Null when the curves held nothing straight, for instance only circles and arcs.
  if (passes == nullptr) ERR_RETURN(kNoPass);
  TraceListPtr skimCopy;
  if (clearance->transferMode == kSkimTransfer) {
    TRACELISTNODE_t* copy = nullptr;
    // Copied before the trimming, the lift and the sideways shift, so that walls made from it
    // stand on the curves themselves and not on the path of the raised blade.
    const int32_t copied = TraceListCopy(passes.get(), &copy);
    skimCopy.reset(copy);
    ERR_PASS(copied);
  }
  // Without overrun the passes are shortened so that the blade's cut ends where the curve ends.
  // With it they keep their full length and the round blade cuts past both ends.
  if (cut->endOverrunOn == 0) {
    TRACELISTNODE_t* list = passes.release();
    const int32_t trimmed = Path2AxisSawTrimEnds(0.0F, cut->totalDepth, radius, &list);
    passes.reset(list);
    ERR_PASS(trimmed);
  }
  const POINT3_t lift{0.0, 0.0, radius};
  TraceListForEach(passes.get(), [&](TRACELISTNODE_t* node) { TraceTranslate(node->trace, &lift); });
  // Must come before any reversal: the shift takes its side from the direction of the pass, and a
  // reversed pass would move to the other side.
  ERR_PASS(Path2AxisSawOffsetByThickness(cut->sawSide, t, thickness, passes.get()));
  double top = 0.0;
  ERR_PASS(ListTop(passes.get(), &top));
  Path3AxisRaiseToClearance(clearance, top, &clearanceZ);
  // Cut method 0 runs the job backwards. The order of the passes is turned here, and
  // LevelWriter::Pass turns each single pass.
  if (cut->cutMethod == 0) {
    TRACELISTNODE_t* list = passes.release();
    (void)BsListReverse(&list);
    passes.reset(list);
  }

  const CURVELEVELS_t settings{1, cut, engage, tool, bridgePoints.get(), t, clearanceZ};
  ERR_PASS(Path2AxisOutputCurveLevels(progress, &settings, passes.get(), toolpath));

  SkimProjector skim;
  // The size is the blade thickness but at least 20 tolerances: with thickness 3, a tolerance of
  // 0.01 gives 3 and one of 0.2 gives 4.
  ERR_PASS(BuildSkim(progress, t, std::max(thickness, 20.0 * t), part, skimCopy.get(), &skim));
  ERR_PASS(CurveOutputTail(t, stock, skim.get(), &cut->cutMethod, clearance, clearanceZ, run));
  // Passes cut backwards need the blade turned by half a circle, so 90 becomes -90. This comes
  // after the tail, so that the links and leads are already in the toolpath when it is oriented.
  const double angle = cut->cutMethod != 0 ? saw->GetBladeAngle() : saw->GetBladeAngle() - 180.0;
  ERR_PASS(ClsOrientSawBlade(toolpath, angle));
  return 0;
}

// ---- Engrave ------------------------------------------------------------------------------

int32_t HoleCentres(CMopMachFeatures* features, double depth, TraceListPtr* curves) {
  CMopMachFeature* link = features != nullptr ? features->GetSingleFeature() : nullptr;
  CMachHoleFeature* hole = features != nullptr ? features->GetSingleHoleFeature() : nullptr;
  // Both are needed: the centres come from the hole, the frame they are placed in from its link.
  if (hole == nullptr || link == nullptr) ERR_RETURN(kNoCentres);
  TRACELISTNODE_t* centres = hole->GetCentrePoints(&link->frame, depth);
  if (centres == nullptr) ERR_RETURN(kNoCentres);
  curves->reset(centres);
  return 0;
}

int32_t RunEngrave(CProgressMonitor* progress, STOCK_t* stock, GEOM_t* part, CVGEOM_t* curves, TOOL_t* tool,
                   CUTPARAMS_t* cut, ENGRETPARAMS_t* engage, CLEARANCEPARAMS_t* clearance, TRACELISTNODE_t* regions,
                   CMopMachFeatures* features, PATH2AXISRUN_t* run) {
  CLS_t* toolpath = run->toolpath;
  if (tool == nullptr || tool->record == nullptr || cut == nullptr || engage == nullptr || clearance == nullptr ||
      toolpath == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  // Regions take precedence: the hole feature is used only when there are none.
  const bool fromRegions = HasTraces(regions);
  CMachHoleFeature* hole = features != nullptr ? features->GetSingleHoleFeature() : nullptr;
  if (!fromRegions && hole == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  double t = 0.0;
  ERR_PASS(CurveTolerance(cut, &t));
  ERR_PASS(CheckSteps(cut));
  ENTRYEXIT_t block{};
  ERR_PASS(PathEntryExitFromParams(kEntryExitKind, engage, &block));
  double clearanceZ = 0.0;
  ERR_PASS(Path3AxisClearanceHeight(&toolpath->msys, stock, part, 0.0, curves, clearance, &clearanceZ));

  TraceListPtr work;
  if (fromRegions) {
    ERR_PASS(PrepareCurves(t, cut, regions, &work));
  } else {
    // Hole centres skip PrepareCurves, so they are neither chained nor reversed, and no avoid
    // curves are cut out of them.
    ERR_PASS(HoleCentres(features, cut->holePointDepth, &work));
  }
  PlaceCurves(cut, work.get());
  TRACELISTNODE_t* attached = nullptr;
  ERR_PASS(TmRegTraceDetachAttached(work.get(), &attached));
  const TraceListPtr bridgePoints(attached);
  double top = 0.0;
  // Measured after the placement, which may have moved the curves up, so that the clearance height
  // is judged against where they really lie.
  ERR_PASS(ListTop(work.get(), &top));
  Path3AxisRaiseToClearance(clearance, top, &clearanceZ);
  {
    const TRACESORT_t sort = CutParamsGetTraceSort(cut);
    TRACELISTNODE_t* list = work.release();
    const int32_t sorted = TraceSortRegions(t, &sort, 0, &list);
    work.reset(list);
    ERR_PASS(sorted);
  }
  TraceListPtr skimCopy;
  if (clearance->transferMode == kSkimTransfer) {
    // The level writer leaves the curves at their lowest level and possibly reversed, so the
    // skimming needs its own copy made beforehand.
    TRACELISTNODE_t* copy = nullptr;
    const int32_t copied = TraceListCopy(work.get(), &copy);
    skimCopy.reset(copy);
    ERR_PASS(copied);
  }

  const CURVELEVELS_t settings{0, cut, engage, tool, bridgePoints.get(), t, clearanceZ};
  ERR_PASS(Path2AxisOutputCurveLevels(progress, &settings, work.get(), toolpath));

  SkimProjector skim;
  ERR_PASS(BuildSkim(progress, t, std::max(ToolRadiusByKind(tool), 20.0 * t), part, skimCopy.get(), &skim));
  ERR_PASS(CurveOutputTail(t, stock, skim.get(), nullptr, clearance, clearanceZ, run));
  // Reached only on success, and only when the path was made from hole centres.
  if (!fromRegions) cut->holeFlag = 1;
  return 0;
}

// ---- Level writer -------------------------------------------------------------------------

struct LevelWriter {
  // Writes passes one after another and carries the state between them: last and lastDirection are
  // the end of what was written last, and firstCut holds until the first level of the first pass
  // has been linked. One writer must therefore serve the whole list, in cutting order.
  const CURVELEVELS_t& s;
  CLS_t* toolpath;
  bool firstCut = true;
  bool havePosition = false;
  POINT3_t last{};
  POINT3_t lastDirection{};

  // The link to p; *linked tells whether one was written.
  int32_t Link(const TRACE_t* pass, const POINT3_t& p, const POINT3_t& v, bool* linked) {
    const ENGRETPARAMS_t* e = s.engageRetract;
    const bool ramp = RampEntry(e);
    *linked = false;
    // Nothing has been cut yet, so there is no end to link from. linked stays false even when a
    // ramp is written.
    if (firstCut) {
      if (!ramp) return 0;
      const int32_t rc = PathOutputRampAlongTrace(s.tolerance, e->rampAngle, e->rampHeight, s.clearanceZ, &p, pass,
                                                  toolpath);
      // Without a ramp the approach of the output tail leads to the first pass.
      if (rc == kNoRamp) return 0;
      ERR_PASS(rc);
      return 0;
    }
    // When engraving, a start within the tolerance of the last end in XY needs no link, and on a
    // later level Pass then steps straight down. Height is ignored, so a closed curve begins its
    // next level this way at distance 0. Leads on each pass switch the shortcut off, and the saw
    // never takes it.
    if (s.saw == 0) {
      const double dx = p.x - last.x;
      const double dy = p.y - last.y;
      if (e->leadsOnEveryPass == 0 && std::sqrt(dx * dx + dy * dy) <= s.tolerance) return 0;
    }
    *linked = true;
    if (ramp) {
      const int32_t rc = PathOutputRampAlongTrace(s.tolerance, e->rampAngle, e->rampHeight, s.clearanceZ, &p, pass,
                                                  toolpath);
      // Without a ramp the move falls through to the clearance link below; a real failure is
      // passed on.
      if (rc != kNoRamp) {
        ERR_PASS(rc);
        return 0;
      }
    }
    if (s.saw != 0) {
      ERR_PASS(PathOutputLinkViaClearanceAlways(&last, &lastDirection, &p, &v, s.clearanceZ, toolpath));
    } else {
      ERR_PASS(PathOutputLinkViaClearance(&last, &lastDirection, &p, &v, s.clearanceZ, toolpath));
    }
    return 0;
  }

  // The pass at level z cut into bridge pieces below the bridge height
  // (null when it keeps no bridge).
  int32_t Bridges(const TRACE_t* pass, double top, double z, double lowest, TraceListPtr* pieces) const {
    const CUTPARAMS_t* cut = s.cutParams;
    if ((cut->bridgeFlags & (P2A_BRIDGE_RAMP | P2A_BRIDGE_FLAT)) == 0) return 0;
    // The bridge height left above this level. With height 2 and a lowest level of -10, the level
    // at -10 gives 2 and the one at -9 gives 1. The level at -8 gives 0, so it is cut whole: the
    // pieces stay null.
    const double h = cut->bridgeHeight - (z - lowest);
    if (!(h > 0.0)) return 0;
    TraceListPtr points;
    if (s.bridgePoints != nullptr) {
      TRACELISTNODE_t* copy = nullptr;
      const int32_t copied = TraceListCopy(s.bridgePoints, &copy);
      points.reset(copy);
      ERR_PASS(copied);
      // The points are shared by all passes and levels and stay at curve height, so a copy is
      // taken down by as much as this pass has gone: top 0 and level -9 shift it by -9.
      const POINT3_t by{0.0, 0.0, z - top};
      TraceListForEach(points.get(), [&](TRACELISTNODE_t* node) { TraceTranslate(node->trace, &by); });
    }
    double offset = 0.0;
    ERR_PASS(Path2AxisCurveBridgeOffset(s.tool, pass, z, top - z, &offset));
    TRACELISTNODE_t* made = nullptr;
    // The keep-apart bit is masked out of the flags and handed over as an argument of its own.
    const int32_t rc = Path2AxisBridgesOnTrace(cut->bridgeFlags & ~P2A_BRIDGE_KEEP_APART,
                                               (cut->bridgeFlags & P2A_BRIDGE_KEEP_APART) != 0 ? 1 : 0, offset,
                                               cut->bridgeByDistance, cut->bridgeCount, cut->bridgeDistance,
                                               cut->bridgeLength, h, points.get(), pass, &made);
    pieces->reset(made);
    ERR_PASS(rc);
    return 0;
  }

  // The bridge pieces in order, a marker wherever the motion code changes.
  int32_t WritePieces(const TRACELISTNODE_t* pieces) {
    // Differs from the cut marker, so a first piece that cuts still gets its marker.
    int32_t previous = -1;
    return TraceListForEach(pieces, [&](const TRACELISTNODE_t* node) -> int32_t {
      if (node->trace == nullptr) return 0;
      int32_t code = kCutMarker;
      (void)ClsSegmentAttrToColor(node->tag, &code);
      if (code != previous) ERR_PASS(ClsAppendColor(code, toolpath));
      previous = code;
      ERR_PASS(PathOutputTrace(node->trace, &last, &lastDirection, toolpath));
      return 0;
    });
  }

  // Cuts one trace at each of its levels. The trace itself is moved down and may be reversed, so
  // the caller gets it back changed.
  int32_t Pass(TRACE_t* pass) {
    const CUTPARAMS_t* cut = s.cutParams;
    if (pass == nullptr || pass->first == nullptr) return 0;
    if (s.saw != 0 && cut->cutMethod == 0) RingReverse(pass);
    // A depth whose sign differs from its step has no level.
    if (SignsDiffer(cut->roughDepth, cut->stepdownDistance) || SignsDiffer(cut->finishDepth, cut->finishStepdown)) {
      return 0;
    }
    BOX_t box{};
    TraceGetBox(pass, &box);
    const double top = box.maxZ;
    ZLEVEL_t* madeLevels = nullptr;
    ERR_PASS(TahCutLevels(TAH_LEVEL_LIFT, top, cut->roughDepth, cut->stepdownDistance, cut->finishDepth,
                          cut->finishStepdown, nullptr, &madeLevels));
    const Owned<ZLEVEL_t, TahLevelListFree> levels(madeLevels);
    if (madeLevels == nullptr) return 0;
    // The levels form a ring from the top down, so the one before the head is the deepest. Bridge
    // heights are measured from it.
    const double lowest = madeLevels->prev->z;
    double at = top;
    const ZLEVEL_t* level = madeLevels;
    bool firstLevel = true;
    do {
      // The shift is relative to where the trace stands now, not to its top: from 0, levels -2 and
      // -4 move it by -2 twice.
      const POINT3_t shift{0.0, 0.0, level->z - at};
      TraceTranslate(pass, &shift);
      at = level->z;
      TraceListPtr pieces;
      ERR_PASS(Bridges(pass, top, level->z, lowest, &pieces));
      POINT3_t p{};
      POINT3_t v{};
      // Read after the shift, so the start point already has this level's height, and after any
      // reversal made on the level before.
      ERR_PASS(TraceGetEnds(0, pass, &p, &v));
      bool linked = false;
      ERR_PASS(Link(pass, p, v, &linked));
      firstCut = false;
      // A later level needs its own move down when Link wrote nothing; the saw gets the marker and
      // the move even after a link. The first level is left to the link or the approach.
      if (!firstLevel && (s.saw != 0 || !linked)) {
        ERR_PASS(ClsAppendColor(kStepDownMarker, toolpath));
        ERR_PASS(ClsAppendGoto(&p, &kUp, toolpath));
      }
      ERR_PASS(ClsAppendColor(kCutMarker, toolpath));
      if (pieces == nullptr) {
        ERR_PASS(PathOutputTrace(pass, &last, &lastDirection, toolpath));
      } else {
        ERR_PASS(WritePieces(pieces.get()));
      }
      havePosition = true;
      // The next level then starts where this one ended, so Link finds no XY distance and the tool
      // can step straight down. Bridge pieces are cut anew from the trace on each level and follow
      // its direction.
      if (s.saw == 0 && cut->cutType == ZKTAX_ZIGZAG) RingReverse(pass);
      firstLevel = false;
      level = level->next;
    } while (level != madeLevels);
    return 0;
  }
};

}  // namespace

int32_t Path2AxisSawMachining(CProgressMonitor* progress, STOCK_t* stock, GEOM_t* part, CVGEOM_t* curves, TOOL_t* tool,
                              CUTPARAMS_t* cutParams, ENGRETPARAMS_t* engageRetract, CLEARANCEPARAMS_t* clearance,
                              MACHCTX_t** callerContext, TRACELISTNODE_t* regions, CMopMachFeatures* features,
                              CLS_t* toolpath) {
  (void)features;
  PATH2AXISRUN_t run{};
  Path2AxisRunBegin(P2A_SAW, progress, engageRetract, callerContext, toolpath, &run);
  // The work sits in a function of its own so that it may return at any step and Path2AxisRunEnd
  // still runs. A positive code counts as success.
  const int32_t status =
      RunSaw(progress, stock, part, curves, tool, cutParams, engageRetract, clearance, regions, &run);
  return Path2AxisRunEnd(status < 0 ? status : 0, &run);
}

int32_t Path2AxisEngraveMachine(CProgressMonitor* progress, STOCK_t* stock, GEOM_t* part, CVGEOM_t* curves,
                                TOOL_t* tool, CUTPARAMS_t* cutParams, ENGRETPARAMS_t* engageRetract,
                                CLEARANCEPARAMS_t* clearance, TRACELISTNODE_t* regions, CMopMachFeatures* features,
                                CLS_t* toolpath) {
  PATH2AXISRUN_t run{};
  // Unlike the saw, engraving has no caller's context to hand over, hence the null.
  Path2AxisRunBegin(P2A_ENGRAVE, progress, engageRetract, nullptr, toolpath, &run);
  const int32_t status =
      RunEngrave(progress, stock, part, curves, tool, cutParams, engageRetract, clearance, regions, features, &run);
  return Path2AxisRunEnd(status < 0 ? status : 0, &run);
}

int32_t Path2AxisOutputCurveLevels(CProgressMonitor* progress, const CURVELEVELS_t* settings, TRACELISTNODE_t* passes,
                                   CLS_t* toolpath) {
  if (settings == nullptr || settings->cutParams == nullptr || settings->engageRetract == nullptr ||
      toolpath == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  // Repeated although the drivers have checked already, because this function can be called on its
  // own.
  ERR_PASS(CheckSteps(settings->cutParams));
  if (passes == nullptr) return 0;
  LevelWriter writer{*settings, toolpath};
  TRACELISTNODE_t* node = passes;
  do {
    // Asked once per pass, so a pass that has begun is cut through all its levels before a cancel
    // takes effect.
    ERR_PASS(Path2AxisCheckCancel(progress));
    ERR_PASS(writer.Pass(node->trace));
    node = BsListNext(node);
  } while (node != passes);
  return 0;
}

double Path2AxisSawChord(double radius, double depth) {
  // The length a disc cuts at the surface when sunk by depth. Radius 50 and depth 10 give r = 40
  // and 2 * sqrt(2500 - 1600) = 60. From the centre down the full diameter holds; the formula
  // would shrink again there, and past the diameter it would take the root of a negative number.
  // Zero, negative and NaN depths give 0.
  if (!(depth > 0.0)) return 0.0;
  if (depth >= radius) return 2.0 * radius;
  const double r = radius - depth;
  return 2.0 * std::sqrt(radius * radius - r * r);
}

int32_t Path2AxisCurveBridgeOffset(const TOOL_t* tool, const TRACE_t* pass, double z, double depth, double* offset) {
  if (tool == nullptr || tool->record == nullptr || pass == nullptr || offset == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  // Half the width the tool cuts, for setting the bridges. Only a mill looks at the pass and at z.
  // A saw uses half its chord at the given depth, 30 for radius 50 and depth 10; a tool of unknown
  // shape gives 0.
  switch (tool->kind) {
    case TOOLKIND_MILL: ERR_PASS(TraceProfileOffsetAtDepth(pass, tool->mill, z, 0.0, 0.0, offset)); return 0;
    case TOOLKIND_DRILL: *offset = tool->drill->radius; return 0;
    case TOOLKIND_TURN: *offset = tool->turn->noseRadius; return 0;
    default: break;
  }
  const CSawTool* saw = SawOf(tool);
  *offset = saw != nullptr ? 0.5 * Path2AxisSawChord(saw->GetRadius(), depth) : 0.0;
  return 0;
}

// ---- Saw passes ---------------------------------------------------------------------------

int32_t Path2AxisSawLinePasses(TRACELISTNODE_t* list, double tolerance, double depth, double radius,
                               TRACELISTNODE_t** out, int32_t unused) {
  (void)tolerance, (void)depth, (void)radius, (void)unused;
  if (list == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *out = nullptr;
  TraceListPtr kept;
  ERR_PASS(TraceListForEach(list, [&](TRACELISTNODE_t* node) -> int32_t {
    // Full circles have no straight part and are dropped, and curves with arcs keep their line
    // runs. The others are copied, so the caller's list stays as it was.
    if (node->trace == nullptr || TraceIsCircle(node->trace) != 0) return 0;
    TRACELISTNODE_t* pieces = nullptr;
    if (TraceHasArcs(node->trace) != 0) {
      ERR_PASS(Path2AxisTraceLineRuns(node->trace, &pieces));
    } else {
      TRACE_t* copy = nullptr;
      ERR_PASS(TraceCopy(node->trace, &copy));
      const int32_t wrapped = TraceListNodeCreate(copy, &pieces);
      // Until a node holds it the copy has no owner, so it is freed by hand here.
      if (wrapped < 0) {
        RingFree(&copy);
        ERR_RETURN(wrapped);
      }
    }
    TRACELISTNODE_t* all = kept.release();
    (void)BsListConcat(pieces, &all);
    kept.reset(all);
    return 0;
  }));
  // Not an error at this point: *out stays null, and RunSaw turns that into its own code.
  if (kept == nullptr) return 0;
  // The direction is settled while the curves are still whole. The pieces cut below inherit it,
  // and the later sideways shift reads its side from it.
  ERR_PASS(TraceProfileOrientTraces(TRACEPROFILE_KEEP, kept.get()));
  TraceListPtr result;
  ERR_PASS(TraceListForEach(kept.get(), [&](TRACELISTNODE_t* node) -> int32_t {
    TRACELISTNODE_t* pieces = nullptr;
    ERR_PASS(Path2AxisSplitAtCorners(kCornerTolerance, node->trace, &pieces));
    TRACELISTNODE_t* all = result.release();
    (void)BsListConcat(pieces, &all);
    result.reset(all);
    return 0;
  }));
  *out = result.release();
  return 0;
}

int32_t Path2AxisTraceLineRuns(const TRACE_t* trace, TRACELISTNODE_t** out) {
  if (trace == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *out = nullptr;
  TRACELISTNODE_t* madePieces = nullptr;
  const int32_t split = TraceSplitAtArcs(trace, &madePieces);
  TraceListPtr pieces(madePieces);
  ERR_PASS(split);
  TRACELISTNODE_t* runs = nullptr;
  TRACELISTNODE_t* rest = pieces.release();
  // rest and runs are plain pointers here, so the loop must not return early or both would leak.
  while (rest != nullptr) {
    TRACELISTNODE_t* node = nullptr;
    (void)BsListPopFirst(&rest, &node);
    // The popped node is closed into a ring of its own before it is appended or freed, since its
    // old links may still point at its former neighbours.
    node->next = node;
    node->prev = node;
    if (node->trace != nullptr && TraceIsSingleArc(node->trace) == 0 && TraceHasArcs(node->trace) == 0) {
      BsListAppend(node, &runs);
    } else {
      (void)TraceListFree(&node);
    }
  }
  *out = runs;
  return 0;
}

int32_t Path2AxisSplitAtCorners(double tol, const TRACE_t* trace, TRACELISTNODE_t** out) {
  if (trace == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *out = nullptr;
  if (TraceIsStraight(trace, tol, nullptr, nullptr) == 1) {
    TRACE_t* copy = nullptr;
    ERR_PASS(TraceCopy(trace, &copy));
    const int32_t wrapped = TraceListNodeCreate(copy, out);
    if (wrapped < 0) RingFree(&copy);
    ERR_PASS(wrapped);
    return 0;
  }
  ARRAY_t* madePoints = nullptr;
  ERR_PASS(ArrayCreate(sizeof(POINT3_t), 16, 16, &madePoints));
  const Owned<ARRAY_t, ArrayFree> points(madePoints);
  const int32_t count = TraceSegmentCount(trace);
  // Takes unit vectors and compares their dot product with 1. For small angles that is half the
  // angle squared, so the saw's 1e-9 lets a turn of about 4.5e-5 radians pass as straight on.
  const auto differs = [tol](const POINT3_t& a, const POINT3_t& b) {
    return std::fabs(a.x * b.x + a.y * b.y + a.z * b.z - 1.0) > tol;
  };
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t seg{};
  bool haveFirst = false;
  bool havePrevious = false;
  bool endCorner = false;
  POINT3_t first{};
  POINT3_t previous{};
  while (TraceNextSegment(trace, &cursor, &seg) == 1) {
    const TRACEVERTEX_t* end = TraceSegLastVertex(&seg);
    POINT3_t d{end->x - seg.vtx0->x, end->y - seg.vtx0->y, end->z - seg.vtx0->z};
    const double length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    // A segment without length is skipped and does not become the previous direction, so the
    // corner test compares the real segments on either side of it.
    if (!(length > kNoDirection)) continue;
    d = {d.x / length, d.y / length, d.z / length};
    if (havePrevious) {
      if (differs(d, previous)) {
        const POINT3_t split = TraceVertexPoint(seg.vtx0);
        ERR_PASS(ArrayAppend(&split, points.get()));
      }
      // The closing corner has no segment after it, so the last direction is held against the
      // first. A square begun at a corner has one there; begun in the middle of a side it has
      // none, and the join below makes four pieces out of five.
      if (seg.index == count - 1 && haveFirst && differs(first, d)) endCorner = true;
    }
    if (!haveFirst) {
      first = d;
      haveFirst = true;
    }
    previous = d;
    havePrevious = true;
  }
  // The end of a closed trace is a cut only at a corner there: elsewhere its
  // last piece runs on into its first.
  const int32_t join = TraceIsClosed(trace) == 1 && !endCorner ? 1 : 0;
  ERR_PASS(TraceSplitAtPoints(join, points.get(), trace, out));
  return 0;
}

int32_t Path2AxisSawOffsetByThickness(int32_t side, double tolerance, double thickness, TRACELISTNODE_t* list) {
  if (list == nullptr || side < 0 || side > 2) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (!(tolerance < thickness)) ERR_RETURN(kToleranceNotBelowBlade);
  // The shift is to the right of travel: for a pass along +X and thickness 3, side 1 moves it by
  // -1.5 in Y and side 2 by -3. Side 0 leaves it on the curve.
  const double s = side == 0 ? 0.0 : side == 1 ? -thickness / 2.0 : -thickness;
  if (s == 0.0) return 0;
  return TraceListForEach(list, [&](TRACELISTNODE_t* node) -> int32_t {
    if (node->trace == nullptr || node->trace->first == nullptr) return 0;
    POINT3_t start{};
    POINT3_t tangent{};
    // The tangent at the start stands for the whole pass, which holds because the passes are
    // straight.
    ERR_PASS(TraceGetEnds(0, node->trace, &start, &tangent));
    const POINT3_t by{-tangent.y * s, tangent.x * s, 0.0};
    TraceTranslate(node->trace, &by);
    return 0;
  });
}

int32_t Path2AxisSawTrimEnds(float unused, double depth, double radius, TRACELISTNODE_t** list) {
  (void)unused;
  if (list == nullptr || !std::isfinite(depth) || !std::isfinite(radius) || depth < 0.0) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  if (*list == nullptr) return 0;
  const double chord = Path2AxisSawChord(radius, depth);
  (void)TraceListRemoveShorterThan(list, chord);
  if (*list == nullptr) ERR_RETURN(kNoPass);
  ERR_PASS(TraceListForEach(*list, [&](TRACELISTNODE_t* node) -> int32_t {
    int32_t trimmed = 0;
    ERR_PASS(TraceTrimEnds(2, chord / 2.0, &node->trace, &trimmed));
    return 0;
  }));
  return 0;
}
