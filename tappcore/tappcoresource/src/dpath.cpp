/*
 * Turns hole curves or linked hole features into a drilling toolpath. Each source becomes an array
 * of DRILLPOINT_t, which is put in order by rows or by nearest neighbour, and the driver then
 * walks it once, writing an approach, a cycle record, the hole position and the cycle end for each
 * hole. Curves must be moved to the hole tops before points are taken from them, and the points
 * must be ordered before heights between holes are worked out, as those depend on the next hole.
 * What a run allocates sits in one DrillWork, so an early return frees it. Depths, tip angles and
 * hole walls are worked out by separate functions that the driver calls.
 */
#include "dpath.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <vector>

#include "alloc.h"
#include "clsappend.h"
#include "clsdrill.h"
#include "customtool.h"
#include "cv.h"
#include "cvgeom.h"
#include "dtool.h"
#include "error.h"
#include "geom.h"
#include "grid.h"
#include "log.h"
#include "machholefeature.h"
#include "mesh.h"
#include "mop.h"
#include "meshprimitive.h"
#include "mopmachfeatures.h"
#include "mtool.h"
#include "path3axis.h"
#include "pathoutput.h"
#include "progress.h"
#include "proj.h"
#include "spos.h"
#include "stock.h"
#include "tolerance.h"
#include "tool.h"
#include "tpos.h"
#include "tracebuild.h"
#include "tracejoin.h"
#include "tracemeasure.h"
#include "tracepolyline.h"
#include "traceseg.h"
#include "tracetransform.h"
#include "ttool.h"

namespace {

// The array must have been created with DRILLPOINT_t as its element; the cast checks nothing. The
// pointer is taken again after appends in this code, since it refers to the array's current data.
DRILLPOINT_t* Points(const ARRAY_t* array) { return static_cast<DRILLPOINT_t*>(array->data); }

// Z is ignored. The square is enough because the callers only compare distances with each other.
double DistanceSquaredXY(const POINT3_t& a, const POINT3_t& b) {
  const double dx = a.x - b.x;
  const double dy = a.y - b.y;
  return dx * dx + dy * dy;
}

// The unit vector, or the vector itself when it has no length.
POINT3_t Unit(const POINT3_t& v) {
  const double length = MathLength(v);
  return length > 0.0 ? MathScale(v, 1.0 / length) : v;
}

// Row spacing below which two rows are one.
double RowTolerance() {
  double chord = 0.0;
  (void)MathGetTolerance(TOL_CHORD, &chord);  // a fixed index: cannot fail
  // With a chord tolerance of 0.01, points up to 0.05 apart across the rows fall into one row.
  return 5.0 * chord;
}

}  // namespace

// Picks the point nearest in XY to a corner of the points' bounding rectangle. Corner 1 is right
// and lower, 2 left and upper, 3 right and upper, and other values left and lower. For points
// (0,5) and (10,0) with corner 0, the corner is (0,0), the squared distances are 25 and 100, and
// index 0 is chosen. Either output may be null.
int32_t DPathStartPoint(int32_t startCorner, const ARRAY_t* points, POINT3_t* point, int32_t* index) {
  if (points == nullptr || points->count <= 0) return ERR_FAILED;
  const DRILLPOINT_t* all = Points(points);
  double minX = DBL_MAX, minY = DBL_MAX, maxX = -DBL_MAX, maxY = -DBL_MAX;
  for (int32_t i = 0; i < points->count; ++i) {
    minX = std::min(minX, all[i].position.x);
    minY = std::min(minY, all[i].position.y);
    maxX = std::max(maxX, all[i].position.x);
    maxY = std::max(maxY, all[i].position.y);
  }
  const bool right = startCorner == 1 || startCorner == 3;
  const bool upper = startCorner == 2 || startCorner == 3;
  const POINT3_t corner{right ? maxX : minX, upper ? maxY : minY, 0.0};
  int32_t best = 0;
  double bestDistance = DistanceSquaredXY(all[0].position, corner);
  for (int32_t i = 1; i < points->count; ++i) {
    const double distance = DistanceSquaredXY(all[i].position, corner);
    // The strict comparison leaves a tie with the lowest index.
    if (distance < bestDistance) {
      bestDistance = distance;
      best = i;
    }
  }
  if (point != nullptr) *point = all[best].position;
  if (index != nullptr) *index = best;
  return 0;
}

// Greedy order: starts at the point DPathStartPoint picks and goes on each time to the nearest
// point in XY not yet taken, so points at x 0, 10 and 4 come out as 0, 4, 10. This does not
// promise the shortest total path. On success the caller's array is freed and replaced by a new
// one; an empty or null array is left alone and counts as success.
int32_t DPathOrderNearest(const DRILLORDER_t* order, ARRAY_t** points) {
  if (order == nullptr || points == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ARRAY_t* source = *points;
  if (source == nullptr || source->count <= 0) return 0;
  int32_t last = 0;
  ERR_PASS(DPathStartPoint(order->startCorner, source, nullptr, &last));
  ARRAY_t* made = nullptr;
  ERR_PASS(ArrayCreate(sizeof(DRILLPOINT_t), source->count, 1, &made));
  ArrayPtr ordered(made);
  const DRILLPOINT_t* all = Points(source);
  // The untaken points as packed coordinates, removed by moving the last one
  // into the gap (dpath_bench, BM_DPathOrderNearest: a third of the time of
  // an ordered list); equal distances go to the lowest index all the same.
  // The source array itself is not marked, so a failure leaves it as it was.
  std::vector<double> xs;
  std::vector<double> ys;
  std::vector<int32_t> ids;
  xs.reserve(static_cast<size_t>(source->count));
  ys.reserve(static_cast<size_t>(source->count));
  ids.reserve(static_cast<size_t>(source->count));
  for (int32_t i = 0; i < source->count; ++i) {
    if (i == last) continue;
    xs.push_back(all[i].position.x);
    ys.push_back(all[i].position.y);
    ids.push_back(i);
  }
  ERR_PASS(ArrayAppend(&all[last], made));
  while (!ids.empty()) {
    const POINT3_t from = all[last].position;
    size_t best = 0;
    double bestDistance = DBL_MAX;
    for (size_t k = 0; k < ids.size(); ++k) {
      const double dx = xs[k] - from.x;
      const double dy = ys[k] - from.y;
      const double distance = dx * dx + dy * dy;
      // Moving the last entry into gaps mixes up the ids, so a tie has to be settled by comparing
      // them. Taking k == 0 unconditionally gives best a valid, matching distance even when no
      // distance is below DBL_MAX.
      if (distance < bestDistance || (distance == bestDistance && ids[k] < ids[best]) || k == 0) {
        bestDistance = distance;
        best = k;
      }
    }
    last = ids[best];
    // The three vectors must change together, as index k means the same point in all of them. If
    // best is already the last entry, it is assigned to itself and then popped.
    xs[best] = xs.back();
    ys[best] = ys.back();
    ids[best] = ids.back();
    xs.pop_back();
    ys.pop_back();
    ids.pop_back();
    ERR_PASS(ArrayAppend(&all[last], made));
  }
  // Only now may the source go: all points into it, and each append above copied from there.
  ArrayFree(source);
  *points = ordered.release();
  return 0;
}

// Describes each point by its offset from a line through the origin at rowAngle (row) and its
// position on that line (along), then sorts in place by these two. The array keeps its count, and
// its points keep their computed row, along and foot.
int32_t DPathOrderRows(const DRILLORDER_t* order, ARRAY_t* points) {
  if (order == nullptr || points == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  double angle = order->rowAngle;
  // Brings the angle towards 0 to 360 by at most one turn: -90 becomes 270 and 400 becomes 40.
  // Larger excesses stay, which does not change the sine and cosine.
  if (angle <= -EPS_ZERO) angle += 360.0;
  if (angle > 360.0) angle -= 360.0;
  const POINT3_t direction{std::cos(MathDegToRad(angle)), std::sin(MathDegToRad(angle)), 0.0};
  const POINT3_t origin{0.0, 0.0, 0.0};
  DRILLPOINT_t* all = Points(points);
  const int32_t count = points->count;
  double maxRight = 0.0;
  double maxLeft = 0.0;
  for (int32_t i = 0; i < count; ++i) {
    DRILLPOINT_t& point = all[i];
    double distance = 0.0;
    (void)CvProjectPointOnLine2D(&point.position, &origin, &direction, &point.foot, &point.along, &distance);
    // The Z sign of the cross product tells the side: positive is left of the direction, negative
    // right. A point on the line gives a zero vector, which Unit passes through, so it lands in
    // the left branch with distance 0.
    const POINT3_t side = Unit(MathCross(direction, Unit(MathSub(point.position, point.foot))));
    if (side.z < -EPS_ZERO) {
      point.row = -distance;
      maxRight = std::max(maxRight, distance);
    } else {
      point.row = distance;
      maxLeft = std::max(maxLeft, distance);
    }
  }
  for (int32_t i = 0; i < count; ++i) {
    // Start 0 counts rows from the rightmost one, start 1 from the leftmost. Rows -3 and 2 give
    // maxRight 3 and maxLeft 2: start 0 makes them 0 and 5, start 1 makes them 5 and 0. Other
    // values keep the signed rows, which sort from right to left as with 0.
    if (order->rowStart == 0) all[i].row += maxRight;
    if (order->rowStart == 1) all[i].row = std::fabs(all[i].row - maxLeft);
  }

  // Ascending row first, then the rows formed as runs within the tolerance of
  // their first point, then each row by along: a comparison that calls
  // values within a tolerance equal would give the sort no consistent order.
  std::vector<DRILLPOINT_t> sorted(all, all + count);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const DRILLPOINT_t& a, const DRILLPOINT_t& b) { return a.row < b.row; });
  const double tolerance = RowTolerance();
  int32_t rowNumber = 0;
  // Measuring from the first point of the run stops a row from drifting. With a tolerance of 0.05,
  // rows 0, 0.04 and 0.08 form one row of the first two and a second row of the last. Since end
  // starts beyond first, each pass moves on by at least one point.
  for (size_t first = 0; first < sorted.size(); ++rowNumber) {
    size_t end = first + 1;
    while (end < sorted.size() && std::fabs(sorted[end].row - sorted[first].row) <= tolerance) ++end;
    const auto rowBegin = sorted.begin() + static_cast<std::ptrdiff_t>(first);
    const auto rowEnd = sorted.begin() + static_cast<std::ptrdiff_t>(end);
    std::stable_sort(rowBegin, rowEnd,
                     [](const DRILLPOINT_t& a, const DRILLPOINT_t& b) { return a.along < b.along; });
    // Without oneWay every second row runs backwards, so the tool goes on from the near end: along
    // 0, 1, 2 in the first row is followed by 2, 1, 0 in the next.
    if (order->oneWay == 0 && rowNumber % 2 == 1) std::reverse(rowBegin, rowEnd);
    first = end;
  }
  std::copy(sorted.begin(), sorted.end(), all);
  return 0;
}

// Comparison in the form qsort takes: by row, then by along, with differences up to RowTolerance
// counted as equal. It reads the fields DPathOrderRows fills; fresh points hold DBL_MAX in both
// and therefore compare equal.
int DPathCompareRows(const void* a, const void* b) {
  const auto* first = static_cast<const DRILLPOINT_t*>(a);
  const auto* second = static_cast<const DRILLPOINT_t*>(b);
  const double tolerance = RowTolerance();
  if (std::fabs(first->row - second->row) <= tolerance) {
    if (std::fabs(first->along - second->along) <= tolerance) return 0;
    return first->along > second->along ? 1 : -1;
  }
  return first->row > second->row ? 1 : -1;
}

// ---- The toolpath of a hole-making operation -----------------------------

namespace {

constexpr double kTiny = 1e-14;
constexpr int32_t kMotionTransfer = 5;
constexpr int32_t kGotoHoleFlag = 2;
// Source kind of the hole walls made for skimming over hole curves.
constexpr int32_t kHoleWallsSourceKind = 99;

double ChordTolerance() {
  double chord = 0.0;
  (void)MathGetTolerance(TOL_CHORD, &chord);  // a fixed index: cannot fail
  return chord;
}

// Takes the full cone angle and halves it: 90 degrees gives tan 45, which is 1. At 180 degrees, a
// flat tip, the result is very large, so a length divided by it is practically zero.
double TanHalfDegrees(double angle) { return std::tan(MathDegToRad(angle / 2.0)); }

// The countersink depth of a diameter for the tool's tip.
double CountersinkDepth(double diameter, const TOOL_t* tool) {
  // The depth at which the cone reaches the diameter: 10 with a 90 degree tip gives 5 / 1 = 5.
  return (diameter / 2.0) / TanHalfDegrees(DPathToolTipAngle(tool));
}

// The radius the driver works with: 0 for specific tools, the nose radius,
// the drill radius, the mill radius (at the top of the flutes when tapered).
double ToolRadius(const TOOL_t* tool) {
  // The tool must not be null; Drill rejects null before it gets here. DPathAddDrillPoint picks
  // its radius differently: it asks a specific tool for one and uses the plain radius of a tapered
  // mill.
  switch (tool->kind) {
    case TOOLKIND_TURN: return tool->turn->noseRadius;
    case TOOLKIND_DRILL: return tool->drill->radius;
    case TOOLKIND_MILL: return tool->mill->taperAngle > 0.0 ? tool->mill->fluteTopRadius : tool->mill->radius;
    default: return 0.0;
  }
}

// The radius of the untapered tool with the same corner as a tapered mill.
double CornerToolRadius(const MILLTOOL_t* mill) {
  if (mill->type == MILL_TAPER_BALL || mill->type == MILL_TAPER_BULL) {
    // Example: a base radius of 5, a corner radius of 2 and a taper cosine of 0.98 give 5 - 1.96 +
    // 2 = 5.04.
    return mill->taperBaseRadius - mill->cornerRadius * mill->taperCos + mill->cornerRadius;
  }
  return mill->taperBaseRadius;
}

// The toolpath's frame; null (world) while it is still the zero frame of a
// new toolpath.
const FRAME_t* ToolpathFrame(const CLS_t* toolpath) {
  return MathLength(toolpath->msys.zAxis) > 0.0 ? &toolpath->msys : nullptr;
}

// The arguments of ClsAppendCycle that depend on the operation type. What CycleValuesOf does not
// set stays 0.
struct CycleValues {
  int32_t kind = 0;
  int32_t option = 0;
  double dwell = 0.0;
  double extra = 0.0;
};

int32_t CycleValuesOf(const HOLEPARAMS_t& hole, const FEEDPARAMS_t* feeds, CycleValues* values) {
  if (hole.dwellMode == 2) values->dwell = hole.dwellSeconds;
  if (hole.dwellMode == 3) {
    // A counter-clockwise spindle has a negative speed: the dwell is the time
    // of the revolutions either way, and without a speed there is none.
    const double speed = feeds != nullptr ? std::fabs(feeds->spindleSpeed) : 0.0;
    // Written as a negation so that a speed that is not a number is refused along with zero.
    if (!(speed > 0.0)) ERR_RETURN(ERR_BAD_ARGUMENT);
    // The factor 60 turns revolutions per minute into seconds: 2 revolutions at a speed of -600
    // give 120 / 600 = 0.2. The product is cut to a whole number before the division.
    values->dwell = static_cast<double>(static_cast<int32_t>(hole.dwellRevolutions * 60)) / speed;
  }
  switch (hole.opType) {
    case 100: values->kind = hole.drillCycle; break;
    case 110:
      values->kind = hole.tapHand;
      values->option = hole.tapCycle;
      break;
    case 120:
    case 130: values->kind = hole.boreCycle; break;
    default: break;
  }
  // Must follow the switch, because it reads the kind chosen there.
  if (hole.orientEnabled != 0 && (hole.opType == 130 || values->kind == 6)) values->extra = hole.orientValue;
  return 0;
}

// Types for which Drill writes a cycle record and builds its motion. Others still get their moves
// and the closing CYCLE text.
bool HasCycle(int32_t opType) { return opType == 100 || opType == 110 || opType == 120 || opType == 130; }

// What the driver makes and frees on every exit.
struct DrillWork {
  // Members are destroyed in reverse order of declaration, so the projector goes before the
  // context and the positions it was created with, and the context before the walls it may have
  // been built on. Keep this order when adding members.
  TraceListPtr curves;
  GridPtr grid;
  ArrayPtr points;
  ArrayPtr positions;
  GeomPtr walls;
  MachCtxPtr context;
  ProjectorPtr projector;
};

// Fills work->curves with a list the driver may change. A centre drill takes precedence over the
// given curves and yields a single point at the origin at fixedZ; otherwise the caller's curves
// are copied, since later steps close gaps and move them in Z. With neither, the list stays null
// and Drill needs links.
int32_t CurvesFor(const HOLEPARAMS_t& hole, TRACELISTNODE_t* holeCurves, double tol, DrillWork* work) {
  if (hole.centreDrill != 0) {
    const POINT3_t centre{0.0, 0.0, hole.fixedZ};
    TRACE_t* point = nullptr;
    ERR_PASS(TraceAppendPoint(&centre, &point));
    // Holds the point until the list has taken it, so that a failed append does not leak it.
    TracePtr held(point);
    TRACELISTNODE_t* list = nullptr;
    ERR_PASS(TraceListAppendTrace(point, &list));
    (void)held.release();
    work->curves.reset(list);
  } else if (holeCurves != nullptr) {
    TRACELISTNODE_t* copy = nullptr;
    const int32_t copied = TraceListCopy(holeCurves, &copy);
    // Adopted before the status is looked at, so that whatever a failed copy hands back is freed
    // too.
    work->curves.reset(copy);
    ERR_PASS(copied);
    ERR_PASS(TraceListCloseGaps(tol, work->curves.get()));
  }
  return 0;
}

// Moves every curve to its top (start z + depth, or the fixed Z) and
// returns the highest top.
double MoveCurvesToTops(TRACELISTNODE_t* curves, bool fixed, double value) {
  // The list must not be null, as the loop visits a node before it tests for the end of the ring.
  // A start Z of -10 with a depth of 10 gives a top of 0. If a curve's ends cannot be read, the
  // value itself is its top; a list without traces returns -DBL_MAX.
  double highest = -DBL_MAX;
  TRACELISTNODE_t* node = curves;
  do {
    if (node->trace != nullptr) {
      POINT3_t start{};
      double top = value;
      if (!fixed && TraceGetEnds(0, node->trace, &start, nullptr) == 0) top = start.z + value;
      TraceSetZ(top, node->trace);
      highest = std::max(highest, top);
    }
    node = static_cast<TRACELISTNODE_t*>(BsListNext(node));
  } while (node != curves);
  return highest;
}

// The skim tool over the part (or the hole walls) in a machining context
// with a projector into work->positions. Nothing without geometry to skim.
int32_t PrepareSkim(CProgressMonitor* monitor, GEOM_t* part, const TOOL_t* tool, double radius, double tol,
                    DrillWork* work) {
  double skimRadius = radius;
  // Replaces the radius at the top of the flutes, which ToolRadius gives for a tapered mill, by
  // the one near its tip.
  if (tool->kind == TOOLKIND_MILL && tool->mill->taperAngle > 0.0) skimRadius = CornerToolRadius(tool->mill);
  // Half the skim radius, but not less than 80 tolerances: with a tolerance of 0.01, a radius of 5
  // gives 2.5 and a radius of 0 gives 0.8. This keeps the temporary tool from having zero size
  // when the real tool has no radius.
  const double y = std::max({skimRadius / 2.0, 20.0 * 4.0 * tol, 4.0 * tol});
  MILLTOOL_t* made = nullptr;
  ERR_PASS(MToolCreate(u"Temporary", 1, 2.0 * y, 0.0, 5.0 * y, 10.0 * y, 0.0, 0.0, 0, 0.0, MILL_FLAT, 0.0, 2.0 * y,
                       5.0 * y, 0.0, nullptr, &made));
  MillToolPtr temporary(made);
  MILLTOOL_t* shrunk = nullptr;
  // The tool is made smaller by the tolerance where that works; otherwise a plain copy takes its
  // place. The copy is still a raw pointer at this point, hence the explicit free when it fails.
  if (MToolCreateOffset(temporary.get(), -tol, &shrunk) < 0) {
    shrunk = static_cast<MILLTOOL_t*>(AllocZeroed(1, sizeof(MILLTOOL_t)));
    if (shrunk == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
    const int32_t copied = MToolCopy(temporary.get(), shrunk);
    if (copied < 0) {
      AllocFree(shrunk);
      ERR_RETURN(copied);
    }
  }
  MillToolPtr skimTool(shrunk);
  temporary.reset();

  GEOM_t* skimmed = part;
  // Without part geometry the walls of the holes stand in for it. A tool with no radius uses y for
  // them, because DPathHoleCylinders refuses a zero radius.
  if (GeomHasContent(part) == 0) {
    skimmed = nullptr;
    if (work->curves != nullptr) {
      GEOM_t* walls = nullptr;
      ERR_PASS(DPathHoleCylinders(work->curves.get(), radius > kTiny ? radius : y, &walls));
      work->walls.reset(walls);
      skimmed = walls;
    }
  }
  if (skimmed == nullptr) return 0;  // nothing to skim over: transfers at the clearance plane

  MACHCTX_t* context = nullptr;
  ERR_PASS(ProjMachCtxCreate(monitor, MACHCTX_THREE_AXIS, 4.0 * tol, 4.0 * tol, -1.0, skimTool.get(), skimmed,
                             &context));
  (void)skimTool.release();  // the context owns it now
  work->context.reset(context);
  // One array for two users: the projector is created with it and ProjAppendToolPos, and Drill
  // hands the same array to PathOutputMaxHeightAlong.
  ARRAY_t* positions = nullptr;
  ERR_PASS(ArrayCreate(sizeof(TOOLPOS_t), 500, 500, &positions));
  work->positions.reset(positions);
  PROJECTOR_t* projector = nullptr;
  ERR_PASS(ProjectorCreate(context, nullptr, nullptr, positions, ProjAppendToolPos, nullptr, &projector));
  work->projector.reset(projector);
  return 0;
}

bool Cancelled(CProgressMonitor* monitor) { return monitor != nullptr && monitor->IsCancelled() != 0; }

// Runs in stages: curves, common depth, cycle values, clearance plane, hole points, order, skim
// set-up, then the motion of each hole. Errors and cancellation return at once and may leave
// records in the toolpath; DPathDrilling clears those.
int32_t Drill(CProgressMonitor* monitor, const STOCK_t* stock, GEOM_t* part, const CVGEOM_t* curves,
              const TOOL_t* tool, const FEEDPARAMS_t* feeds, TRACELISTNODE_t* holeCurves,
              const CMopMachFeatures* links, const HOLEPARAMS_t* hole, const HOLECYCLE_t* cycle,
              const CLEARANCEPARAMS_t* clearance, CLS_t* toolpath) {
  const bool hasLinks = MopMachFeaturesHasAny(links) != 0;
  if (hole == nullptr || clearance == nullptr || toolpath == nullptr) return ERR_BAD_ARGUMENT;
  const double tol = ChordTolerance();
  DrillWork work;
  ERR_PASS(CurvesFor(*hole, holeCurves, tol, &work));
  if (work.curves == nullptr && !hasLinks) return ERR_BAD_ARGUMENT;
  if (monitor != nullptr) (void)monitor->Start();  // its result is not looked at
  if ((part == nullptr && curves == nullptr) || tool == nullptr) return ERR_BAD_ARGUMENT;

  // The depth of every hole without links.
  const bool countersink = hole->opType == 100 && hole->drillCycle == 3;
  double depth = hole->depth;
  if (hole->opType == 100 && hole->addDrillPoint != 0) DPathAddDrillPoint(&depth, tool);
  // A countersink depth follows from its diameter and replaces the depth with the drill point
  // added.
  if (countersink) depth = CountersinkDepth(hole->countersinkDiameter, tool);
  // The distance from the curves up to the hole tops, without the added drill point. A depth of 20
  // with a radius of 5 and a 118 degree tip is drilled to about 23, yet the curves are raised by
  // 20.
  const double referenceDepth = countersink ? depth : hole->depth;
  // Also refuses a depth that is not a number. It applies to linked features as well, although
  // their depths are worked out per hole later.
  if (!(depth > 0.0)) return DPATH_ERR_NO_DEPTH;

  CycleValues values;
  ERR_PASS(CycleValuesOf(*hole, feeds, &values));
  const double radius = ToolRadius(tool);
  const double cycleClearance = cycle != nullptr ? cycle->clearance : 0.0;
  const double cutFeed = feeds != nullptr ? feeds->cutFeed : 0.0;
  double thread = 0.0;
  // Only tapping (type 110) passes a thread value: the drill record's tipCode, or the cycle
  // clearance for a tool of another kind.
  if (hole->opType == 110) thread = tool->kind == TOOLKIND_DRILL ? tool->drill->tipCode : cycleClearance;

  const FRAME_t* frame = ToolpathFrame(toolpath);
  double planeZ = 0.0;  // the clearance plane the holes are approached at
  ERR_PASS(Path3AxisClearanceHeight(frame, stock, part, radius, curves, clearance, &planeZ));
  if (Cancelled(monitor)) ERR_RETURN(ERR_CANCELLED);
  double clearZ = planeZ;  // raised above the hole tops: the first and last transfers

  if (work.curves != nullptr) {
    // Reference 1 raises each curve by the reference depth, and 3 puts them all at fixedZ. This
    // has to come before the points are taken from the curves. Only clearZ is raised; planeZ stays
    // as the approach height.
    if (hole->depthReference == 1 || hole->depthReference == 3) {
      const bool fixed = hole->depthReference == 3;
      const double top = MoveCurvesToTops(work.curves.get(), fixed, fixed ? hole->fixedZ : referenceDepth);
      Path3AxisRaiseToClearance(clearance, top, &clearZ);
    }
    const bool onPart = hole->depthReference == 2 && GeomMeshCount(part) > 0;
    if (onPart) {
      GRID_t* grid = nullptr;
      // The cell size follows the tool radius, with 1.0 in place of a radius near zero.
      const int32_t built = GridBuild(GRID_ITEM_TRIANGLE, part, &part->box, radius > 1e-6 ? radius : 1.0, &grid);
      work.grid.reset(grid);
      ERR_PASS(built);
    }
    DRILLORDER_t order{};
    // Copied as bytes, so hole->order must hold at least a whole DRILLORDER_t.
    std::memcpy(&order, hole->order, sizeof(order));
    ARRAY_t* points = nullptr;
    // Coincident points are dropped only when the start corner is not 0.
    ERR_PASS(DPathPointsFromCurves(order.startCorner != 0, work.curves.get(), &points));
    work.points.reset(points);
    if (onPart && points != nullptr) {
      DRILLPOINT_t* all = Points(points);
      for (int32_t i = 0; i < points->count; ++i) {
        POINT3_t hit{};
        int32_t found = 0;
        ERR_PASS(SPosAtPoint(&all[i].position, work.grid.get(), &hit, &found));
        // Where the part is not found at a point, the point keeps the height of its curve.
        if (found != 0) all[i].position = hit;
      }
    }
    if (Cancelled(monitor)) ERR_RETURN(ERR_CANCELLED);
  }
  if (hasLinks) {
    ARRAY_t* points = nullptr;
    ERR_PASS(DPathHolePointsFromFeatures(links, hole->topOffset, &points));
    // Points from links replace those from curves; the two are not merged. A clearZ raised for the
    // curves stays raised.
    work.points.reset(points);
  }

  DRILLORDER_t order{};
  std::memcpy(&order, hole->order, sizeof(order));
  if (work.points != nullptr && order.orderMethod == 1) ERR_PASS(DPathOrderRows(&order, work.points.get()));
  if (work.points != nullptr && order.orderMethod == 2) {
    // The ordering function may free and replace the array, so ownership is handed over for the
    // call. It is taken back before the status is checked, since the pointer is valid after a
    // failure too.
    ARRAY_t* points = work.points.release();
    const int32_t ordered = DPathOrderNearest(&order, &points);
    work.points.reset(points);
    ERR_PASS(ordered);
  }
  const bool equalDepth = hasLinks && links->HaveEqualDepth(tol);
  const bool skim = clearance->transferMode == 1;
  if (skim) ERR_PASS(PrepareSkim(monitor, part, tool, radius, tol, &work));

  const int32_t count = work.points != nullptr ? work.points->count : 0;
  const DRILLPOINT_t* all = count > 0 ? Points(work.points.get()) : nullptr;
  // linkZ is the height the current hole is approached at and leave the height it is left at,
  // which becomes the next linkZ. Without skimming both stay at planeZ. When skimming, the last
  // hole has no successor and is left at the height it was approached at.
  double linkZ = planeZ;
  double leave = planeZ;
  for (int32_t i = 0; i < count; ++i) {
    const POINT3_t at = all[i].position;
    double holeDepth = depth;
    if (hasLinks) ERR_PASS(DPathHoleDepth(&all[i], tool, hole, equalDepth, &holeDepth));
    if (!skim || work.projector == nullptr) {
      leave = linkZ;
    } else if (i + 1 < count) {
      const POINT3_t next = all[i + 1].position;
      double highest = -DBL_MAX;
      ERR_PASS(PathOutputMaxHeightAlong(&at, &next, stock, work.projector.get(), work.positions.get(),
                                        clearance->skimDistance, &highest));
      // The hole tops take part so that the link clears both of them whatever height was found
      // between. With highest 3, tops at 0 and 5 and a skim distance of 2, the link runs at 7.
      leave = std::max({highest, at.z, next.z}) + clearance->skimDistance;
    }
    // The extra first move is written only when clearZ is really higher, which avoids two moves to
    // the same place. With planeZ 10 and clearZ 25, the tool goes over the first hole at 25 and
    // then down to 10.
    if (i == 0 && clearZ - 1e-6 > linkZ) {
      const POINT3_t raised{at.x, at.y, clearZ};
      ERR_PASS(ClsAppendGotoByKind(kMotionTransfer, &raised, nullptr, toolpath));
    }
    const POINT3_t approach{at.x, at.y, linkZ};
    ERR_PASS(ClsAppendGotoByKind(kMotionTransfer, &approach, nullptr, toolpath));
    CLSToolOp_t* record = nullptr;
    if (HasCycle(hole->opType)) {
      ERR_PASS(ClsAppendCycle(hole->opType, values.kind, values.option, holeDepth, thread, cutFeed, cycleClearance,
                              hole->peckStep, values.dwell, values.extra, toolpath));
      // The previous node of the ring's head is its last record. This must be read before the next
      // append, after which prev would be another record.
      record = static_cast<CLSToolOp_t*>(toolpath->records->prev);  // the record just appended
    }
    ERR_PASS(ClsAppendGotoFlagged(kGotoHoleFlag, &at, nullptr, toolpath));
    ERR_PASS(ClsAppendText(u"CYCLE", u"OFF", toolpath));
    if (Cancelled(monitor)) ERR_RETURN(ERR_CANCELLED);
    if (record != nullptr) {
      const POINT3_t away{at.x, at.y, leave};
      ERR_PASS(ClsBuildDrillCycleMotion(&toolpath->msys, &approach, &at, &away, record));
    }
    linkZ = leave;
  }
  // Ends above the last hole at the raised clearance height. With no holes, nothing is written and
  // the result is 0.
  if (count > 0) {
    const POINT3_t last{all[count - 1].position.x, all[count - 1].position.y, clearZ};
    ERR_PASS(ClsAppendGotoByKind(kMotionTransfer, &last, nullptr, toolpath));
  }
  return 0;
}

}  // namespace

// Wraps Drill so that its many early returns share one ending: a negative result clears the
// toolpath, leaving no half-made motion, and the progress display is finished either way.
int32_t DPathDrilling(CProgressMonitor* monitor, const STOCK_t* stock, GEOM_t* part, const CVGEOM_t* curves,
                      const TOOL_t* tool, const FEEDPARAMS_t* feeds, TRACELISTNODE_t* holeCurves,
                      const CMopMachFeatures* links, const HOLEPARAMS_t* hole, const HOLECYCLE_t* cycle,
                      const CLEARANCEPARAMS_t* clearance, CLS_t* toolpath) {
  (void)LogWrite(u"Starting Drilling ***********************************");
  const int32_t result =
      Drill(monitor, stock, part, curves, tool, feeds, holeCurves, links, hole, cycle, clearance, toolpath);
  if (result < 0) (void)ClsClear(toolpath);
  ProgressFinish();
  return result;
}

// The full tip angle in degrees. A mill's taper is measured from its axis to one side and is
// therefore doubled: 45 gives 90. No tool, another kind or an angle of practically zero counts as
// flat, 180.
double DPathToolTipAngle(const TOOL_t* tool) {
  double angle = 0.0;
  if (tool != nullptr && tool->record != nullptr) {
    if (tool->kind == TOOLKIND_DRILL) angle = tool->drill->tipAngle;
    if (tool->kind == TOOLKIND_MILL) angle = 2.0 * tool->mill->taperAngle;
  }
  return std::fabs(angle) <= kTiny ? 180.0 : angle;
}

// Adds the length of the conical tip, radius / tan(half the angle), so that the full diameter
// reaches the asked depth. A radius of 4 with a 90 degree tip adds 4; a flat tip adds practically
// nothing. Null arguments and unknown kinds leave the depth as it is.
void DPathAddDrillPoint(double* depth, const TOOL_t* tool) {
  if (depth == nullptr || tool == nullptr || tool->record == nullptr) return;
  double radius = 0.0;
  switch (tool->kind) {
    case TOOLKIND_DRILL: radius = tool->drill->radius; break;
    case TOOLKIND_MILL: radius = tool->mill->radius; break;
    case TOOLKIND_TURN: radius = tool->turn->noseRadius; break;
    case TOOLKIND_SPECIFIC: radius = tool->specific->GetRadius(); break;
    default: return;
  }
  const double t = TanHalfDegrees(DPathToolTipAngle(tool));
  if (t > kTiny) *depth += radius / t;
}

namespace {

// The point a curve stands for (DPathPointsFromCurves).
int32_t CurvePoint(const TRACE_t* trace, POINT3_t* point) {
  // A single arc or circle stands for its centre, another closed curve for its centroid in XY at
  // the start's Z, and an open curve for its start. A closed square from (0,0) to (10,10) thus
  // gives (5,5).
  POINT3_t start{};
  ERR_PASS(TraceGetEnds(0, trace, &start, nullptr));
  *point = start;
  TRACESEG_t segment{};
  if (TraceSegmentCount(trace) == 1 && TraceFirstSegmentLonger(kTiny, trace, &segment) == 0 &&
      (segment.kind == TRACESEG_ARC || segment.kind == TRACESEG_CIRCLE)) {
    ERR_PASS(TraceVerticesArcCentre(segment.vtx0, segment.vtx1, segment.vtx2, point));
  } else if (TraceIsClosedXY(trace) != 0) {
    POINT3_t centroid{};
    ERR_PASS(TraceCentroid(trace, &centroid));
    *point = {centroid.x, centroid.y, start.z};
  }
  return 0;
}

}  // namespace

// Makes one point per curve, in list order. No curves is a success with *out null, so callers must
// test the pointer as well as the status.
int32_t DPathPointsFromCurves(bool skipCoincident, const TRACELISTNODE_t* curves, ARRAY_t** out) {
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *out = nullptr;
  const int32_t count = TraceListCount(curves);
  if (count == 0) return 0;
  ARRAY_t* made = nullptr;
  ERR_PASS(ArrayCreate(sizeof(DRILLPOINT_t), count, 1, &made));
  ArrayPtr points(made);
  const TRACELISTNODE_t* node = curves;
  do {
    if (node->trace != nullptr) {
      DRILLPOINT_t point{};
      ERR_PASS(CurvePoint(node->trace, &point.position));
      bool coincident = false;
      const DRILLPOINT_t* taken = Points(made);
      for (int32_t i = 0; skipCoincident && !coincident && i < made->count; ++i) {
        // Measured in three dimensions, so holes at the same XY but different heights are both
        // kept.
        coincident = MathLength(MathSub(taken[i].position, point.position)) <= kTiny;
      }
      if (!coincident) {
        // Placeholders until DPathOrderRows computes the real values.
        point.row = DBL_MAX;
        point.along = DBL_MAX;
        ERR_PASS(ArrayAppend(&point, made));
      }
    }
    node = static_cast<const TRACELISTNODE_t*>(BsListNext(node));
  } while (node != curves);
  *out = points.release();
  return 0;
}

// Appends the top of each placement of the hole, moved by topOffset along the placement's own Z
// axis. A hole without placements is an error. If an append fails, the points added before it
// remain in the array.
int32_t DPathAddHolePoints(const CMachHoleFeature* hole, const FRAME_t* frame, double topOffset, ARRAY_t* points) {
  if (hole == nullptr || points == nullptr || hole->placements.empty()) ERR_RETURN(ERR_FAILED);
  for (FEATUREPLACEMENT_t* placement : hole->placements) {
    if (placement == nullptr) continue;
    DRILLPOINT_t point{};
    POINT3_t top = MathAdd(placement->frame.origin, MathScale(placement->frame.zAxis, topOffset));
    if (frame != nullptr) {
      const POINT3_t d = MathSub(top, frame->origin);
      // Dot products with the axes give coordinates in the frame, which requires unit axes at
      // right angles. For an upright frame with its origin at Z 10, a top at Z 25 becomes 15.
      top = {MathDot(d, frame->xAxis), MathDot(d, frame->yAxis), MathDot(d, frame->zAxis)};
    }
    point.position = top;
    point.row = DBL_MAX;
    point.along = DBL_MAX;
    // A borrowed pointer: DPathHoleDepth follows it later to find the owning feature, so the
    // features must outlive the points.
    point.placement = placement;
    ERR_PASS(ArrayAppend(&point, points));
  }
  return 0;
}

int32_t DPathHolePointsFromFeatures(const CMopMachFeatures* links, double topOffset, ARRAY_t** out) {
  if (links == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ARRAY_t* made = nullptr;
  // The size is kept at 1 or more, since there may be no links. Unlike DPathPointsFromCurves, this
  // gives an empty array rather than null when no hole is found.
  ERR_PASS(ArrayCreate(sizeof(DRILLPOINT_t), std::max<int32_t>(links->GetCount(), 1), 10, &made));
  ArrayPtr points(made);
  for (const CMopMachFeature* link : links->primary) {
    const CMachHoleFeature* hole = link != nullptr ? link->GetHoleFeature() : nullptr;
    if (hole != nullptr) ERR_PASS(DPathAddHolePoints(hole, &link->frame, topOffset, made));
  }
  *out = points.release();
  return 0;
}

// Builds a wall 1.0 high, going down from each curve. Curves that have shrunk to a point become
// circles of the given radius, while others keep their own shape and ignore it. The work is done
// on a copy, so the caller's curves do not change. If no curve yields a mesh, the result is 0 with
// *out null, which PrepareSkim takes as nothing to skim over.
int32_t DPathHoleCylinders(const TRACELISTNODE_t* curves, double radius, GEOM_t** out) {
  if (curves == nullptr || out == nullptr || std::fabs(radius) <= kTiny) ERR_RETURN(ERR_BAD_ARGUMENT);
  *out = nullptr;
  TRACELISTNODE_t* copied = nullptr;
  const int32_t copiedStatus = TraceListCopy(const_cast<TRACELISTNODE_t*>(curves), &copied);
  TraceListPtr copy(copied);
  ERR_PASS(copiedStatus);
  TRACELISTNODE_t* node = copy.get();
  do {
    if (node->trace != nullptr && TraceIsDegenerate(node->trace) != 0) {
      POINT3_t centre{};
      ERR_PASS(TraceCentroid(node->trace, &centre));
      if (node->trace->first != nullptr) centre.z = TraceNodeVertex(node->trace->first)->z;
      const POINT3_t normal{0.0, 0.0, 1.0};
      const POINT3_t direction{1.0, 0.0, 0.0};
      TRACE_t* circle = nullptr;
      ERR_PASS(TraceCreateCircle(&centre, std::fabs(radius), &direction, &normal, &circle));
      // The old trace is freed only once its circle exists, so a failure above leaves the list
      // whole for its owner to free.
      RingFree(&node->trace);
      node->trace = circle;
    }
    node = static_cast<TRACELISTNODE_t*>(BsListNext(node));
  } while (node != copy.get());
  TRACELISTNODE_t* lines = nullptr;
  ERR_PASS(TraceListToPolylines(ChordTolerance(), copy.get(), &lines));
  TraceListPtr polylines(lines);
  GeomPtr walls;
  const POINT3_t down{0.0, 0.0, -1.0};
  node = polylines.get();
  do {
    MESH_t* made = nullptr;
    if (node->trace != nullptr) ERR_PASS(MeshCreateExtrusion(node->trace, &down, 1.0, &made));
    MeshPtr mesh(made);
    if (mesh != nullptr) {
      // Created with the first mesh, so that no empty geometry is ever returned.
      if (walls == nullptr) ERR_PASS(GeomCreate(MathGetTolerancePreset(), kHoleWallsSourceKind, OwnedOut(walls)));
      // The mesh is released only after it has been added; if that fails, its owner still frees
      // it.
      ERR_PASS(GeomAddMesh(mesh.get(), walls.get()));
      (void)mesh.release();
    }
    node = static_cast<TRACELISTNODE_t*>(BsListNext(node));
  } while (node != polylines.get());
  *out = walls.release();
  return 0;
}

// The depth of one linked hole, from the parameters when useParamDepth is set and otherwise from
// the feature. The point must come from DPathAddHolePoints, as points made from curves have no
// placement and are refused.
int32_t DPathHoleDepth(const DRILLPOINT_t* point, const TOOL_t* tool, const HOLEPARAMS_t* params, bool useParamDepth,
                       double* depth) {
  if (point == nullptr || depth == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (point->placement == nullptr) ERR_RETURN(ERR_FAILED);
  const auto* hole = dynamic_cast<const CMachHoleFeature*>(point->placement->owner);
  if (hole == nullptr) ERR_RETURN(ERR_FAILED);
  if (useParamDepth && params == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  double d = useParamDepth ? params->depth : hole->GetHoleDepth();
  if (params != nullptr) {
    if (params->addDrillPoint != 0) DPathAddDrillPoint(&d, tool);
    if (params->opType == 100 && params->drillCycle == 3) {
      // A countersink replaces the depth found so far. The feature's own top radius is used if it
      // has a chamfer, else the one from the parameters: a diameter of 12 with a 90 degree tip
      // gives 6 / 1 = 6.
      const double topRadius =
          hole->HasTopChamfer(ChordTolerance()) ? hole->GetTopRadius() : params->countersinkDiameter / 2.0;
      d = topRadius / TanHalfDegrees(DPathToolTipAngle(tool));
    }
  }
  *depth = d;
  return 0;
}
