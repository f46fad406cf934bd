#include "path2axisknife.h"

#include <cmath>
#include <memory>
#include <vector>

#include "box.h"
#include "cls.h"
#include "clsblade.h"
#include "clsknife.h"
#include "error.h"
#include "knifetool.h"
#include "mathutil.h"
#include "mtool.h"
#include "path2axissaw.h"
#include "ring.h"
#include "stock.h"
#include "tool.h"
#include "tracearcfit.h"
#include "tracebuild.h"
#include "tracegraphjoin.h"
#include "tracejoin.h"
#include "tracemeasure.h"
#include "tracepolyline.h"
#include "traceseg.h"

namespace {

// Returned when the number of depth passes exceeds the limit below; a count under 1 is reported as
// a bad argument instead.
constexpr int32_t kBadStep = -61;
// Returned when the tool's owner no longer exists, so the temporary tool cannot be registered with
// it.
constexpr int32_t kNoOwner = -1;
// More depth passes than this is a bad step, not a plan.
constexpr int32_t kMaxDepthPasses = 100000;
// A line shorter than this gives no segment trace.
constexpr double kShortestLine = 1e-6;
constexpr double kTaperAngle = 0.5;
constexpr double kKnifeValueA = 0.035;
constexpr double kKnifeValueB = 0.07;

double ChordTolerance() {
  double value = 0.001;
  // The default is set again because a failed call may have left something else in the variable.
  if (MathGetTolerance(TOL_CHORD, &value) < 0) value = 0.001;
  return value;
}

// Gives null when the specific tool is not a knife; the tool itself must not be null.
const CKnifeTool* KnifeOf(const TOOL_t* tool) { return dynamic_cast<const CKnifeTool*>(tool->specific); }

// Unit direction from the first to the last vertex of a piece; zero when
// they coincide.
POINT3_t PieceDirection(const TRACE_t* piece) {
  if (piece == nullptr || piece->first == nullptr) return {};
  const TRACEVERTEX_t* a = TraceNodeVertex(piece->first);
  // The vertices form a ring, so the one before the first is the last.
  const TRACEVERTEX_t* b = TraceNodeVertex(BsListPrev(piece->first));
  POINT3_t d{b->x - a->x, b->y - a->y, b->z - a->z};
  const double length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
  // Written as a negated test so that a NaN length also gives the zero direction.
  if (!(length > 0.0)) return {};
  return {d.x / length, d.y / length, d.z / length};
}

// Chains and joins the list at t (nothing for an empty list).
int32_t ChainAndJoin(double t, TRACELISTNODE_t** list) {
  // Works in place through the list pointer, so after a failure the caller still owns whatever the
  // pointer holds.
  if (*list == nullptr) return 0;
  ERR_PASS(TraceListChainOpenTol(t, list));
  ERR_PASS(TraceGraphJoinChains(t, list));
  return 0;
}

// The reference height of the knife's cut height.
double ReferenceHeight(const STOCK_t* stock, const CUTPARAMS_t* cut, const TRACELISTNODE_t* prepared) {
  // Stock takes precedence over the placement mode. Without stock, mode 2 takes the given top,
  // mode 1 adds the total depth to the highest point of the curves, and other modes use that
  // highest point itself. Curves at Z -5 with a total depth of 5 give 0 in mode 1 and -5 in mode
  // 0.
  BOX_t box{};
  if (stock != nullptr) {
    (void)StockGetBox(stock, &box);
    return box.maxZ;
  }
  if (cut->zPlacementMode == 2) return cut->topZ;
  if (TraceListGetBox(prepared, &box) < 0) box.maxZ = 0.0;
  return cut->zPlacementMode == 1 ? box.maxZ + cut->totalDepth : box.maxZ;
}

// Checks the input, builds the temporary tool, prepares the curves, engraves them and orients the
// result. It may return with a partly filled toolpath; the caller clears it.
int32_t RunKnife(CProgressMonitor* progress, STOCK_t* stock, GEOM_t* part, CVGEOM_t* curves, TOOL_t* tool,
                 CUTPARAMS_t* cut, ENGRETPARAMS_t* engage, CLEARANCEPARAMS_t* clearance, TRACELISTNODE_t* regions,
                 CMopMachFeatures* features, int32_t linearise, CLS_t* toolpath) {
  if (tool == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (tool->kind != TOOLKIND_SPECIFIC) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (tool->specific == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  const CKnifeTool* knife = KnifeOf(tool);
  if (knife == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (cut == nullptr || engage == nullptr || clearance == nullptr || toolpath == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  // No depth pass would divide the depth by zero.
  if (cut->stepdownCount < 1) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (cut->stepdownCount > kMaxDepthPasses) ERR_RETURN(kBadStep);

  const double width = knife->GetWidth();
  const double length = knife->GetBladeLength();
  MILLTOOL_t* mill = nullptr;
  // Sized from the knife's width and blade length, this mill takes the knife's place in the
  // engraving call. Until ToolCreate succeeds it is a raw pointer, so both failure exits below
  // must free it by hand.
  ERR_PASS(MToolCreate(u"Temporary", 0, width, width, length / 2.0, length, kTaperAngle, 0.0, 0, 0.0,
                       MILL_TAPER_POINT, 0.0, width, length / 2.0, 0.0, nullptr, &mill));
  // The tool holds its owner only weakly. The locked pointer is declared before the temporary tool
  // and therefore outlives it.
  const std::shared_ptr<CToolOwner> owner = tool->owner.lock();
  if (owner == nullptr) {
    MToolFree(&mill);
    ERR_RETURN(kNoOwner);
  }
  TOOL_t* madeTool = nullptr;
  const int32_t wrapped = ToolCreate(TOOLKIND_MILL, mill, &madeTool, owner);
  if (wrapped < 0) {
    MToolFree(&mill);
    ERR_RETURN(wrapped);
  }
  const ToolPtr stand(madeTool);

  // The engraving settings are changed in a copy, so the caller's block keeps its own rough depth,
  // which the cut height below still needs.
  CUTPARAMS_t copy = *cut;
  copy.cutType = ZKTAX_ZIG;
  copy.roughDepth = cut->totalDepth;
  copy.finishDepth = 0.0;
  // The whole depth is split evenly: a total of 6 in 3 passes gives steps of 2. The count was
  // checked above to be at least 1.
  copy.stepdownDistance = cut->totalDepth / cut->stepdownCount;
  const double t = ChordTolerance();

  TRACELISTNODE_t* madePrepared = nullptr;
  ERR_PASS(Path2AxisKnifePrepareCurves(t, regions, cut->cornerAngle, &madePrepared));
  const TraceListPtr prepared(madePrepared);
  ERR_PASS(Path2AxisEngraveMachine(progress, stock, part, curves, stand.get(), &copy, engage, clearance,
                                   prepared.get(), features, toolpath));

  KNIFEPARAMS_t params{};
  params.knifeMode = cut->patternKind;
  params.bladeOffset = knife->GetBladeOffset();
  const double h = ReferenceHeight(stock, cut, prepared.get());
  // Uses the caller's rough depth, not the copy's, which now holds the total depth. With a
  // reference height of 10 and a rough depth of 3, pattern kind 0 gives 7 and the others give 13.
  params.cutHeight = cut->patternKind == 0 ? h - cut->roughDepth : h + cut->roughDepth;
  // A two-edged knife is reported as such only when the pattern kind is not 0.
  params.twoEdged = knife->IsTwoEdged() && cut->patternKind != 0 ? 1 : 0;
  params.liftAngle = cut->cornerAngle;
  params.reserved1 = kKnifeValueA;
  params.reserved2 = kKnifeValueB;
  ERR_PASS(ClsOrientKnife(toolpath, linearise != 0, &params));
  return 0;
}

}  // namespace

// Wraps RunKnife so that its many early returns share one place for clearing the toolpath. The
// null test is needed because a null toolpath is itself one of the errors RunKnife reports.
int32_t Path2AxisKnifeMachining(CProgressMonitor* progress, STOCK_t* stock, GEOM_t* part, CVGEOM_t* curves,
                                TOOL_t* tool, CUTPARAMS_t* cutParams, ENGRETPARAMS_t* engageRetract,
                                CLEARANCEPARAMS_t* clearance, TRACELISTNODE_t* regions, CMopMachFeatures* features,
                                int32_t linearise, CLS_t* toolpath) {
  const int32_t status = RunKnife(progress, stock, part, curves, tool, cutParams, engageRetract, clearance, regions,
                                  features, linearise, toolpath);
  // Every failure leaves the toolpath empty, a failing knife motion too.
  if (status < 0 && toolpath != nullptr) (void)ClsClear(toolpath);
  return status < 0 ? status : 0;
}

// Builds a new list in the order of the input and leaves the input untouched. Traces without arcs
// after the fit move over as they are; those with arcs are replaced by their refitted form. The
// output is set only on success and then belongs to the caller.
int32_t Path2AxisKnifePrepareCurves(double tolerance, TRACELISTNODE_t* list, double cornerAngle,
                                    TRACELISTNODE_t** out) {
  if (list == nullptr || out == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  *out = nullptr;
  TRACELISTNODE_t* madeCopy = nullptr;
  const int32_t copied = TraceListCopy(list, &madeCopy);
  TraceListPtr copy(madeCopy);
  // Checked only after the copy has an owner, so a partly built list is freed as well.
  ERR_PASS(copied);
  // With a tolerance of 0.001 the two fit limits are 0.002 and 0.004.
  ERR_PASS(TraceArcFitTraceList(2.0 * tolerance, 4.0 * tolerance, copy.get()));
  TraceListPtr result;
  TRACELISTNODE_t* rest = copy.release();
  int32_t status = 0;
  while (rest != nullptr) {
    TRACELISTNODE_t* node = nullptr;
    (void)BsListPopFirst(&rest, &node);
    // Makes the popped node a ring of its own, so that it can be appended or freed without
    // touching its former neighbours.
    node->next = node;
    node->prev = node;
    if (status < 0 || node->trace == nullptr || TraceHasArcs(node->trace) == 0) {
      // After a failure the loop keeps running just to free the remaining nodes, since they are
      // held by a raw pointer.
      if (status < 0) {
        (void)TraceListFree(&node);
        continue;
      }
      TRACELISTNODE_t* all = result.release();
      BsListAppend(node, &all);
      result.reset(all);
      continue;
    }
    TRACE_t* refitted = nullptr;
    status = Path2AxisKnifeRefitArcs(node->trace, tolerance, cornerAngle, &refitted);
    TRACELISTNODE_t* fresh = nullptr;
    if (status >= 0) {
      status = TraceListNodeCreate(refitted, &fresh);
      // The node was not created, so the refitted trace still has to be freed here.
      if (status < 0) RingFree(&refitted);
    }
    (void)TraceListFree(&node);
    if (status >= 0) {
      TRACELISTNODE_t* all = result.release();
      BsListAppend(fresh, &all);
      result.reset(all);
    }
  }
  ERR_PASS(status);
  *out = result.release();
  return 0;
}

// A trace without arcs is simply copied. Otherwise the arcs are flattened and the pieces sorted by
// the turn between neighbours, so that arcs are fitted only to the smooth group and corner pieces
// stay straight.
int32_t Path2AxisKnifeRefitArcs(const TRACE_t* trace, double tolerance, double cornerAngle, TRACE_t** out) {
  if (trace == nullptr || out == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  *out = nullptr;
  if (TraceHasArcs(trace) == 0) {
    ERR_PASS(TraceCopy(trace, out));
    return 0;
  }
  TRACE_t* madePolyline = nullptr;
  ERR_PASS(TraceToPolyline(tolerance, trace, &madePolyline));
  const TracePtr polyline(madePolyline);
  TRACELISTNODE_t* madePieces = nullptr;
  const int32_t split = Path2AxisSplitIntoSegments(polyline.get(), &madePieces);
  TraceListPtr pieces(madePieces);
  ERR_PASS(split);

  // Each piece to the list chosen by the turn into it; the first is a corner piece.
  TraceListPtr smooth;
  TraceListPtr corner;
  bool toSmooth = false;
  POINT3_t previous{};
  bool first = true;
  TRACELISTNODE_t* rest = pieces.release();
  while (rest != nullptr) {
    TRACELISTNODE_t* node = nullptr;
    (void)BsListPopFirst(&rest, &node);
    node->next = node;
    node->prev = node;
    const POINT3_t direction = PieceDirection(node->trace);
    if (!first) {
      double degrees = 0.0;
      (void)MathAngleBetweenVectors2D(&previous, &direction, nullptr, nullptr, &degrees);
      // Brings the angle into a signed range: 350 becomes -10. With a corner angle of 30, a turn
      // of 20 goes to the smooth list and one of 40 to the corner list.
      if (degrees > 180.0) degrees -= 360.0;
      // The signed turn is compared: a right turn always counts as smooth.
      toSmooth = degrees <= cornerAngle;
    }
    TraceListPtr& target = toSmooth ? smooth : corner;
    TRACELISTNODE_t* all = target.release();
    BsListAppend(node, &all);
    target.reset(all);
    previous = direction;
    first = false;
  }

  // From here to the final owner the lists are raw pointers, so failures are kept in the status
  // instead of returning at once.
  TRACELISTNODE_t* smoothList = smooth.release();
  int32_t status = ChainAndJoin(tolerance, &smoothList);
  if (status >= 0 && smoothList != nullptr) {
    status = TraceArcFitTraceList(2.0 * tolerance, 4.0 * tolerance, smoothList);
  }
  TRACELISTNODE_t* all = corner.release();
  (void)BsListConcat(smoothList, &all);
  if (status >= 0) status = ChainAndJoin(tolerance, &all);
  const TraceListPtr joined(all);
  ERR_PASS(status);
  // The list is empty when the split dropped all pieces as too short.
  if (joined == nullptr || joined->trace == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  ERR_PASS(TraceCopy(joined->trace, out));
  return 0;
}

// Gives one node per point or line, in trace order. Segments of other kinds add nothing, so arcs
// must be flattened beforehand. Nodes gathered before a failure are freed by the local owner.
int32_t Path2AxisSplitIntoSegments(const TRACE_t* trace, TRACELISTNODE_t** out) {
  if (trace == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *out = nullptr;
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t seg{};
  TraceListPtr result;
  const auto append = [&](TRACELISTNODE_t* node) {
    TRACELISTNODE_t* all = result.release();
    BsListAppend(node, &all);
    result.reset(all);
  };
  // A trace that yields no segment is passed on whole, as a list of one copy.
  if (TraceNextSegment(trace, &cursor, &seg) != 1) {
    TRACE_t* copy = nullptr;
    ERR_PASS(TraceCopy(trace, &copy));
    const int32_t wrapped = TraceListNodeCreate(copy, out);
    if (wrapped < 0) RingFree(&copy);
    ERR_PASS(wrapped);
    return 0;
  }
  do {
    if (seg.kind == TRACESEG_POINT) {
      const POINT3_t point = TraceVertexPoint(seg.vtx0);
      TRACELISTNODE_t* node = nullptr;
      int32_t status = 0;
      ERR_PASS(TraceListNodeCreatePoint(&point, &node, &status));
      append(node);
    } else if (seg.kind == TRACESEG_LINE) {
      const POINT3_t a = TraceVertexPoint(seg.vtx0);
      const POINT3_t b = TraceVertexPoint(seg.vtx1);
      // In this loop continue jumps to the condition at the bottom, so the next segment is still
      // fetched.
      if (MathDistance(a, b) < kShortestLine) continue;
      TRACE_t* line = nullptr;
      ERR_PASS(TraceCreateLine(&a, &b, &line));
      TRACELISTNODE_t* node = nullptr;
      const int32_t wrapped = TraceListNodeCreate(line, &node);
      if (wrapped < 0) RingFree(&line);
      ERR_PASS(wrapped);
      append(node);
    }
  } while (TraceNextSegment(trace, &cursor, &seg) == 1);
  *out = result.release();
  return 0;
}
