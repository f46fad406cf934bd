/*
 * Holds the steps that 3-axis drivers share: opening and closing a run, deriving clearance,
 * stepover and step-down values from the cutting parameters, and turning tool positions into
 * traces. Path3AxisOpen fills the run record that Path3AxisClose later uses to settle the result,
 * empty a failed toolpath and write the ending log line. Step-down levels live in one record with
 * a path per level; Path3AxisMergeLevelPaths appends those paths to the toolpath before
 * Path3AxisCutLevelsFree releases them. The pass collector carries state from one position to the
 * next and recycles its traces and vertex nodes between resets. Results are codes, with 0 for
 * success, and most outputs are written only once the checks have passed.
 */
#include "path3axis.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "array.h"
#include "box.h"
#include "cls.h"
#include "clsjoin.h"
#include "clsmotion.h"
#include "clsprologue.h"
#include "clsquery.h"
#include "cvgeom.h"
#include "error.h"
#include "geom.h"
#include "log.h"
#include "mtool.h"
#include "mtoolquery.h"
#include "progress.h"
#include "progressmonitor.h"
#include "proj.h"
#include "ring.h"
#include "stock.h"
#include "tah.h"
#include "tpos.h"
#include "trace.h"

namespace {

// The stock's box as the clearance plane sees it; empty when the stock
// gives none (a stock without a shape bounds nothing).
BOX_t StockBox(const FRAME_t* frame, const STOCK_t* stock, const GEOM_t* part) {
  BOX_t box;
  BoxInitEmpty(&box);
  // A stock with modelValid 2 is measured without the frame. The box is emptied again after a
  // failed query, so a partly written box can't reach the height calculation.
  const FRAME_t* in = stock->modelValid == 2 ? nullptr : frame;
  if (StockGetBoxInFrame(in, part != nullptr ? &part->box : nullptr, stock, &box) < 0) BoxInitEmpty(&box);
  return box;
}

// An unset box yields -DBL_MAX, which sorts below every real height and is so large that adding an
// ordinary offset leaves it unchanged. Path3AxisClearanceHeight relies on this to recognise that
// nothing gave a height.
double Top(const BOX_t& box) { return BoxIsSet(&box) != 0 ? box.maxZ : -DBL_MAX; }

// The log name of every driver and the blanks between it and the asterisks
// in its start and end lines.
struct DriverLogName {
  const char16_t* name;
  int32_t startBlanks;
  int32_t endBlanks;
};
// The driver number is the index, so the order here must follow the driver constants. An extra
// entry fails to compile, but a missing one would leave a null name at the end of the table for
// Path3AxisLogLine to read.
constexpr DriverLogName kDriverLogNames[PATH3AXIS_DRIVER_COUNT] = {
    {u"3Ax Pocket Machine", 8, 6},
    {u"Between 2 Curves", 5, 5},
    {u"Clear Flats", 3, 5},
    {u"Curve Finish", 10, 10},
    {u"Contour Finish Flat", 1, 3},
    {u"Contour Hill", 1, 3},
    {u"Contour Finish", 1, 1},
    {u"Radial Finish", 9, 11},
    {u"Spiral Finish", 9, 11},
    {u"4thAxisTableRotate", 1, 1},
    {u"Contact Boundaries Regions", 1, 3},
    {u"Horizontal Finish", 3, 5},
    {u"Horizontal Finish Hill", 0, 2},
    {u"Horizontal Roughing", 3, 5},
    {u"Pencil Trace", 1, 3},
    {u"Plunge Roughing", 7, 6},
    {u"3D Offsets Pocket Machine", 8, 6},
    {u"Profile 3D Offsets Machine", 8, 6},
    {u"Toolpath Project", 7, 7},
    {u"Valley Remachine", 1, 3},
};
constexpr int32_t kLogAsterisks = 35;

void WriteLogLine(int32_t driver, bool ending) {
  const std::u16string line = Path3AxisLogLine(driver, ending);
  if (!line.empty()) (void)LogWrite(line.c_str());  // the log has no failure worth stopping for
}

// Drivers that end the progress display.
bool EndsProgress(int32_t driver) {
  return driver == PATH3AXIS_SPIRAL_FINISH || driver == PATH3AXIS_RADIAL_FINISH ||
         driver == PATH3AXIS_4TH_AXIS_TABLE_ROTATE || driver == PATH3AXIS_TOOLPATH_PROJECT;
}

// The stepover's radius: where the corner meets the taper of a tapered
// tool, else the radius, less the allowance; at 1e-14 or less the top of
// the taper (the radius of an untapered tool), less the allowance when
// fallbackLessAllowance is set.
double StepRadius(const MILLTOOL_t* tool, bool fallbackLessAllowance) {
  constexpr double kTiny = 1e-14;
  const bool tapered = tool->taperAngle > 0.0;
  // For a tapered tool with base radius 0, top radius 6 and allowance 0.5, the first radius is
  // -0.5, so the fallback gives 6, or 5.5 with fallbackLessAllowance set.
  const double radius = (tapered ? tool->taperBaseRadius : tool->radius) - tool->offsetAllowance;
  if (radius > kTiny) return radius;
  const double top = tapered ? tool->fluteTopRadius : tool->radius;
  return fallbackLessAllowance ? top - tool->offsetAllowance : top;
}

constexpr double kStepDownTiny = 1e-14;

// The real level count m of the step-down settings over range; -2 (not
// reported) for an unusable setting.
int32_t StepDownLevelCount(const CUTPARAMS_t* cutParams, double range, double radius, double* count) {
  // The count keeps its fraction, so that the caller gets the exact step back as range / count. A
  // range of 10 with distance 4 gives 2.5; with 50 percent of a radius 5 tool the step is 5 and
  // the count 2.
  switch (cutParams->stepdownType) {
    case ZKTAX_STEPDOWNNUM:
      *count = cutParams->stepdownCount;
      return 0;
    case ZKTAX_STEPDOWNDIST:
      // Written as a negated comparison so that a NaN setting is refused too; "distance < limit"
      // would let it through.
      if (!(cutParams->stepdownDistance >= kStepDownTiny)) return ERR_BAD_ARGUMENT;
      *count = range / cutParams->stepdownDistance;
      return 0;
    case ZKTAX_STEPDOWNPERCENTDIA:
      if (!(cutParams->stepdownPercent >= kStepDownTiny)) return ERR_BAD_ARGUMENT;
      *count = range / (cutParams->stepdownPercent * 2.0 * radius / 100.0);
      return 0;
    default:
      return ERR_BAD_ARGUMENT;
  }
}

using CutLevelsPtr = Owned<CUTLEVELS_t, Path3AxisCutLevelsFree>;

}  // namespace

// An unknown driver gives an empty string, which WriteLogLine takes as nothing to write. The
// blanks can line up the asterisks of both lines: "Starting Clear Flats" is 20 characters plus 3
// blanks, "Ending Clear Flats" is 18 plus 5, so both rows start at column 23.
std::u16string Path3AxisLogLine(int32_t driver, bool ending) {
  if (driver < 0 || driver >= PATH3AXIS_DRIVER_COUNT) return {};
  const DriverLogName& entry = kDriverLogNames[driver];
  std::u16string line = ending ? u"Ending " : u"Starting ";
  line += entry.name;
  line.append(static_cast<size_t>(ending ? entry.endBlanks : entry.startBlanks), u' ');
  line.append(kLogAsterisks, u'*');
  return line;
}

// Takes the top of the taper where StepRadius starts from its base, so the two differ for a
// tapered tool. There is no lower limit: an allowance larger than the radius gives a negative
// result.
double Path3AxisEffectiveRadius(const MILLTOOL_t* tool) {
  if (tool == nullptr) return 0.0;
  return (tool->taperAngle > 0.0 ? tool->fluteTopRadius : tool->radius) - tool->offsetAllowance;
}

int32_t Path3AxisOpen(int32_t driver, CProgressMonitor* monitor, const MACHCTX_t* context,
                      const CUTPARAMS_t* cutParams, const ENGRETPARAMS_t* engageRetract,
                      const CLEARANCEPARAMS_t* clearance, CLS_t* toolpath, PATH3AXISRUN_t* run) {
  // The run record is filled and the starting line logged before the other arguments are checked.
  // A driver can therefore hand the record to Path3AxisClose after a failed open, and the log
  // still gets its matching ending line.
  if (run == nullptr) return ERR_BAD_ARGUMENT;
  *run = PATH3AXISRUN_t{driver, monitor, toolpath, 0.0, 0.0, 0.0};
  WriteLogLine(driver, false);
  if (context == nullptr || cutParams == nullptr || engageRetract == nullptr || clearance == nullptr) {
    return ERR_BAD_ARGUMENT;
  }
  if (monitor != nullptr) (void)monitor->Start();  // its answer means nothing to the core
  if (context->tool == nullptr || context->part == nullptr) return ERR_BAD_ARGUMENT;
  const double inside = cutParams->insideTolerance;
  const double outside = cutParams->outsideTolerance;
  // A tolerance that is not a number passes "both below" (every comparison
  // is false), and a negative inside one can cancel the outside one: both
  // leave refinements that never end.
  if (!std::isfinite(inside) || !std::isfinite(outside) ||
      (inside < PATH3AXIS_MIN_TOLERANCE && outside < PATH3AXIS_MIN_TOLERANCE) || !(inside + outside > 0.0)) {
    ERR_RETURN(ERR_TOO_SMALL);
  }
  // With 0.02 inside and 0.01 outside the mean is 0.015. One tolerance may be 0 as long as the
  // other reaches the minimum; the mean is then half of that other one.
  run->meanTolerance = 0.5 * (inside + outside);
  run->allowance = cutParams->stockAllowance;
  run->toolRadius = Path3AxisEffectiveRadius(context->tool);
  return 0;
}

int32_t Path3AxisPollCancel(CProgressMonitor* monitor) {
  if (monitor != nullptr && monitor->IsCancelled() != 0) ERR_RETURN(ERR_CANCELLED);
  return 0;
}

// Polls for cancellation one last time, and a cancel replaces whatever result came in, success
// included. Any non-zero result, positive ones too, empties the toolpath, so a caller must not
// pass a count or other positive value as success.
int32_t Path3AxisClose(const PATH3AXISRUN_t* run, int32_t result) {
  if (run == nullptr) return result;
  if (Path3AxisPollCancel(run->monitor) < 0) result = ERR_CANCELLED;
  if (result != 0 && run->toolpath != nullptr) (void)ClsClear(run->toolpath);  // always 0
  if (EndsProgress(run->driver)) ProgressFinish();
  WriteLogLine(run->driver, true);
  return result;
}

int32_t CPath3AxisRestore::Add(std::function<void()> undo) {
  try {
    undos_.push_back(std::move(undo));
  } catch (...) {
    // A failed allocation throws before the undo is moved into the list, so it is still callable
    // here. Running it at once means the change it belongs to is reverted even though it was never
    // recorded.
    if (undo) undo();
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  return 0;
}

void CPath3AxisRestore::Run() {
  // Undoes in reverse order of Add, so each step finds the state it was recorded in. An entry
  // leaves the list before it is called, so it can't run twice, and a second Run finds nothing to
  // do.
  while (!undos_.empty()) {
    std::function<void()> undo = std::move(undos_.back());
    undos_.pop_back();
    if (undo) undo();
  }
}

// With a part top of 20, a stock top of 25, part offset 5 and stock offset 3, mode 0 gives 25 + 5
// = 30, mode 1 gives 25 and mode 2 gives 28. Mode 3 takes the absolute height and ignores the
// boxes. An unknown mode is an error and leaves *z at DBL_MAX.
int32_t Path3AxisClearanceHeight(const FRAME_t* frame, const STOCK_t* stock, const GEOM_t* part, double toolRadius,
                                 const CVGEOM_t* curves, const CLEARANCEPARAMS_t* clearance, double* z) {
  if (z == nullptr || clearance == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *z = DBL_MAX;
  BOX_t box;
  BoxInitEmpty(&box);
  if (GeomMeshCount(part) > 0) BoxUnion(&box, &part->box, &box);
  if (curves != nullptr && curves->traces != nullptr) BoxUnion(&box, &curves->box, &box);
  // Still -DBL_MAX when neither meshes nor curves set the box. If no stock raises it either, the
  // offsets don't change it and the final test replaces it by 10.0, as it does for NaN.
  double height = Top(box);
  switch (clearance->mode) {
    case 0:
      if (stock != nullptr) {
        const BOX_t stockBox = StockBox(frame, stock, part);
        BoxUnion(&box, &stockBox, &box);
        height = Top(box);
      }
      height += std::max(clearance->partOffset, clearance->stockOffset);
      break;
    case 1:
      height += clearance->partOffset;
      break;
    case 2:
      if (stock != nullptr) {
        const BOX_t stockBox = StockBox(frame, stock, part);
        // Here the stock's top replaces the height of part and curves even when it is lower; only
        // a stock without a box falls back to them.
        if (BoxIsSet(&stockBox) != 0) height = stockBox.maxZ;
      }
      height += clearance->stockOffset;
      break;
    case 3:
      height = clearance->absoluteZ;
      break;
    default:
      ERR_RETURN(PATH3AXIS_ERR_CLEARANCE_MODE);
  }
  *z = std::fabs(height) >= DBL_MAX || std::isnan(height) ? 10.0 : height;
  return 0;
}

void Path3AxisRaiseToClearance(const CLEARANCEPARAMS_t* clearance, double z, double* height) {
  if (clearance == nullptr || height == nullptr) return;
  // Stays 0 for the absolute mode and for unknown ones, so those raise the height to z itself at
  // most. The height is never lowered: with mode 1, part offset 5 and z 28, a height of 30 becomes
  // 33, while 40 stays.
  double offset = 0.0;
  if (clearance->mode == 0) offset = std::max(clearance->partOffset, clearance->stockOffset);
  if (clearance->mode == 1) offset = clearance->partOffset;
  if (clearance->mode == 2) offset = clearance->stockOffset;
  *height = std::max(*height, z + offset);
}

int32_t Path3AxisStepover(const CUTPARAMS_t* cutParams, const MILLTOOL_t* tool, const BOX_t* box, int32_t ballWidth,
                          double* stepover) {
  if (cutParams == nullptr || tool == nullptr || box == nullptr || stepover == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  constexpr double kTiny = 1e-14;
  constexpr int32_t kStepScallop = 3;
  const double radius = StepRadius(tool, false);
  double step = 0.0;
  switch (cutParams->stepType) {
    case ZKTAX_STEPNUM: {
      const int32_t count = cutParams->stepCount;
      if (count <= 0) ERR_RETURN(PATH3AXIS_ERR_STEPOVER);
      // The passes are spread over the box's Y extent widened by one radius on each side. For an
      // extent of 100 and radius 5 the width is 110: 12 passes have 11 gaps of 10 between them. A
      // single pass has no gap to divide by and takes half the width, 55.
      const double width = box->maxY - box->minY + 2.0 * radius;
      step = count == 1 ? 0.5 * width : width / (count - 1);
      break;
    }
    case ZKTAX_STEPDIST:
      if (!(cutParams->stepDistance > kTiny)) ERR_RETURN(PATH3AXIS_ERR_STEPOVER);
      step = cutParams->stepDistance;
      break;
    case ZKTAX_STEPPERCENTDIA:
      if (!(cutParams->stepPercent > kTiny)) ERR_RETURN(PATH3AXIS_ERR_STEPOVER);
      // The percentage is of the diameter: 40 percent with radius 5 gives a step of 4.
      step = cutParams->stepPercent * 2.0 * radius / 100.0;
      break;
    case kStepScallop: {
      if (!(cutParams->scallopHeight > kTiny)) ERR_RETURN(PATH3AXIS_ERR_STEPOVER);
      const int32_t result = ballWidth == 1 ? MToolGetBallCutWidthAtDepth(cutParams->scallopHeight, tool, &step)
                                            : MToolGetCutWidthAtDepth(cutParams->scallopHeight, tool, &step);
      if (result < 0) ERR_RETURN(PATH3AXIS_ERR_STEPOVER);
      break;
    }
    default: ERR_RETURN(PATH3AXIS_ERR_STEPOVER);
  }
  // A second, coarser limit on the computed step, whatever its type. A distance of 1e-8 passes the
  // check in its case but is refused here, as are NaN and infinite widths; *stepover is not
  // touched on failure.
  if (!(step >= 1e-6) || !std::isfinite(step)) ERR_RETURN(PATH3AXIS_ERR_STEPOVER);
  *stepover = step;
  return 0;
}

// ---- Step-down levels ----------------------------------------------------------

int32_t Path3AxisStepDownLevels(const CUTPARAMS_t* cutParams, double top, double bottom, double toolRadius,
                                CLS_t* toolpath, CUTLEVELS_t** levels) {
  if (cutParams == nullptr || toolpath == nullptr || levels == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // calloc leaves both array pointers null, so the owner can release a half-built record on any
  // early return below. The same null pointers later tell Path3AxisMergeLevelPaths that there are
  // no level paths.
  CutLevelsPtr record(static_cast<CUTLEVELS_t*>(calloc(1, sizeof(CUTLEVELS_t))));
  if (!record) ERR_RETURN(ERR_OUT_OF_MEMORY);
  record->useBottom = cutParams->lowerZOn == 1 ? 1 : 0;
  record->useTop = cutParams->upperZOn == 1 ? 1 : 0;
  record->top = top;
  record->bottom = bottom;
  ArrayPtr userLevels;
  // The upper limit only ever lowers the top; a limit at or above the given top changes nothing.
  // The lower limit below, in contrast, replaces the bottom in either direction.
  if (record->useTop != 0 && top > cutParams->upperZ) {
    // The first level lies just below the operation's top, and the levels
    // after it keep the full step.
    record->top = cutParams->upperZ;
    const double userLevel = cutParams->upperZ - 1e-13;
    ARRAY_t* made = nullptr;
    ERR_PASS(ArrayCreate(sizeof(double), 1, 1, &made));
    userLevels.reset(made);
    ERR_PASS(ArrayAppend(&userLevel, userLevels.get()));
  }
  if (record->useBottom != 0) record->bottom = cutParams->lowerZ;
  // Limits that meet or cross collapse to an empty range at the bottom, and the extra level below
  // the upper limit is dropped because it no longer lies within the range.
  if (record->bottom >= record->top) {
    record->top = record->bottom;
    userLevels.reset();
  }
  record->toolpath = toolpath;
  if (cutParams->multipleStepdownOn != 0) {
    const double range = record->top - record->bottom;
    double count = 0.0;
    if (StepDownLevelCount(cutParams, range, toolRadius, &count) < 0) ERR_RETURN(ERR_BAD_ARGUMENT);
    // A tiny distance passes the check above and gives a count whose
    // conversion to int overflows.
    if (!std::isfinite(count) || count > PATH3AXIS_MAX_STEPDOWN_LEVELS) ERR_RETURN(ERR_BAD_ARGUMENT);
    // Below one full step no levels are made, for example a range of 3 with distance 4, which
    // counts 0.75. The record is still handed out with its limits, and its arrays stay null.
    if (count >= 1.0) {
      // The truncated count only sizes the arrays. With a range of 10 and a count of 2.5 the
      // capacity is 2 and the step passed on is 10 / 2.5 = 4; the loop below follows the number of
      // levels really stored.
      const auto capacity = static_cast<int32_t>(count);
      ERR_PASS(ArrayCreate(sizeof(double), capacity, 25, &record->levels));
      ERR_PASS(TahStepLevels(record->top, record->bottom, range / count, userLevels.get(), record->levels));
      ERR_PASS(PtrArrayCreate(capacity, capacity, &record->levelPaths));
      const FRAME_t& f = toolpath->msys;
      const double origin[3] = {f.origin.x, f.origin.y, f.origin.z};
      const double axes[9] = {f.xAxis.x, f.xAxis.y, f.xAxis.z, f.yAxis.x, f.yAxis.y,
                              f.yAxis.z, f.zAxis.x, f.zAxis.y, f.zAxis.z};
      for (int32_t i = 0; i < ArrayGetCount(record->levels); ++i) {
        CLS_t* made = nullptr;
        // Each level gets its own empty path in the toolpath's coordinate frame, at the same index
        // as its level, so passes can be added level by level and joined in order afterwards.
        ERR_PASS(ClsBuildPrologue(0, u" ", nullptr, nullptr, origin, axes, &made));
        ToolpathPtr levelPath(made);
        // Ownership moves only after the append has succeeded; if it fails, levelPath still
        // destroys the path.
        ERR_PASS(PtrArrayAppend(levelPath.get(), record->levelPaths));
        (void)levelPath.release();  // the pointer array holds it now
      }
    }
  }
  *levels = record.release();
  return 0;
}

int32_t Path3AxisStepDownCount(const CUTPARAMS_t* cutParams, const MILLTOOL_t* tool, double bottom, double top,
                               int32_t* count, double* step) {
  if (cutParams == nullptr || tool == nullptr || count == nullptr || step == nullptr) return ERR_BAD_ARGUMENT;
  // Unlike Path3AxisStepDownLevels, this ignores the upper and lower limits and gives whole
  // levels: a range of 10 with distance 4 gives count 2 and step 4, leaving a remainder of 2 to
  // the caller. By number, the step divides the range evenly, so 4 levels are 2.5 apart.
  const double range = top - bottom;
  double levelStep = 0.0;
  switch (cutParams->stepdownType) {
    case ZKTAX_STEPDOWNNUM:
      if (cutParams->stepdownCount < 1) return ERR_BAD_ARGUMENT;
      *count = cutParams->stepdownCount;
      *step = range / cutParams->stepdownCount;
      return 0;
    case ZKTAX_STEPDOWNDIST:
      if (!(cutParams->stepdownDistance >= kStepDownTiny)) return ERR_BAD_ARGUMENT;
      levelStep = cutParams->stepdownDistance;
      break;
    case ZKTAX_STEPDOWNPERCENTDIA:
      if (!(cutParams->stepdownPercent >= kStepDownTiny)) return ERR_BAD_ARGUMENT;
      levelStep = cutParams->stepdownPercent * 2.0 * StepRadius(tool, true) / 100.0;
      break;
    default:
      return ERR_BAD_ARGUMENT;
  }
  const double levels = std::trunc(range / levelStep);
  // A step of 0, possible when the tool's radius less allowance is 0, makes the quotient infinite
  // or NaN and ends here. The size test keeps the conversion to int32_t defined.
  if (!std::isfinite(levels) || std::fabs(levels) > static_cast<double>(INT32_MAX)) return ERR_BAD_ARGUMENT;
  *count = static_cast<int32_t>(levels);
  *step = levelStep;
  return 0;
}

int32_t Path3AxisCheckStepDown(const CUTPARAMS_t* cutParams) {
  if (cutParams == nullptr) return ERR_BAD_ARGUMENT;
  // Tests the setting alone, with the same limits as Path3AxisStepDownCount, so a driver can
  // refuse it before it knows the range or tool.
  switch (cutParams->stepdownType) {
    case ZKTAX_STEPDOWNNUM: return cutParams->stepdownCount >= 1 ? 0 : ERR_BAD_ARGUMENT;
    case ZKTAX_STEPDOWNDIST: return cutParams->stepdownDistance >= kStepDownTiny ? 0 : ERR_BAD_ARGUMENT;
    case ZKTAX_STEPDOWNPERCENTDIA: return cutParams->stepdownPercent >= kStepDownTiny ? 0 : ERR_BAD_ARGUMENT;
    default: return ERR_BAD_ARGUMENT;
  }
}

void Path3AxisCutLevelsFree(CUTLEVELS_t** levels) {
  if (levels == nullptr || *levels == nullptr) return;
  CUTLEVELS_t* record = *levels;
  ArrayFree(record->levels);
  // The record owns its level paths, so they are destroyed before the array that holds their
  // pointers. The toolpath member is only borrowed and stays with the caller.
  if (record->levelPaths != nullptr) {
    for (int32_t i = 0; i < record->levelPaths->count; ++i) {
      auto* levelPath = static_cast<CLS_t*>(record->levelPaths->items[i]);
      (void)ClsDestroy(&levelPath);  // 0 for a non-null address
    }
    PtrArrayFree(record->levelPaths);
  }
  free(record);
  *levels = nullptr;
}

int32_t Path3AxisMergeLevelPaths(const CUTLEVELS_t* levels) {
  if (levels == nullptr || levels->levelPaths == nullptr) return 0;
  static constexpr int32_t kLevelMarker = CLS_MOTION_ZLEVEL;
  // Levels are appended in index order, each introduced by a level marker. The level paths are
  // only read and remain the record's to free.
  for (int32_t i = 0; i < levels->levelPaths->count; ++i) {
    const auto* levelPath = static_cast<const CLS_t*>(levels->levelPaths->items[i]);
    // A level without a pass: every lower level is empty as well.
    if (levelPath == nullptr || ClsFirstPositionRecord(levelPath) == nullptr) return 0;
    ERR_PASS(ClsAppendCls(&kLevelMarker, levelPath, levels->toolpath));
  }
  return 0;
}

// ---- Pass collector ------------------------------------------------------------

namespace {

// Hands the ring's spare nodes (its cleared vertices included) to the
// collector's spare list.
void ReturnSpareNodes(RING_t* ring, PASSCOLLECTOR_t* collector) {
  // Clearing comes first because it moves the vertices to the ring's spare list, which is then
  // handed over whole. The ring's pointer is nulled at the end, since otherwise two owners would
  // hold the same nodes.
  RingClear(ring);
  if (ring->spare == nullptr) return;
  if (collector->spareNodes == nullptr) {
    collector->spareNodes = ring->spare;
  } else {
    BSNODE_t* spare = collector->spareNodes;
    (void)BsListConcat(ring->spare, &spare);  // 0 for a non-null destination
    collector->spareNodes = static_cast<RINGNODE_t*>(spare);
  }
  ring->spare = nullptr;
}

// A list node with an empty trace for a new collected trace: a reused one,
// or a new one.
int32_t TakeTraceNode(PASSCOLLECTOR_t* collector, TRACELISTNODE_t** node) {
  // Traces in this list were emptied by Path3AxisCollectorReset, so they can be used as they are.
  // Recycling saves creating a ring and a node for each pass.
  if (collector->spareTraces != nullptr) {
    TRACELISTNODE_t* reused = collector->spareTraces;
    (void)BsListRemove(reused, &collector->spareTraces);  // 0: the list holds it
    *node = reused;
    return 0;
  }
  RING_t* made = nullptr;
  ERR_PASS(RingCreate(sizeof(TRACEVERTEX_t), &made));
  RingPtr trace(made);
  ERR_PASS(TraceListNodeCreate(trace.get(), node));
  (void)trace.release();  // the node holds it
  return 0;
}

}  // namespace

int32_t Path3AxisCollectToolPos(PASSCOLLECTOR_t* collector, const TOOLPOS_t* position) {
  if (collector == nullptr || position == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // A position without the found flag adds no vertex but ends the current trace. Found, found,
  // missed, found thus gives two traces, of two vertices and one.
  if ((position->flags & TPOS_FOUND) == 0) {
    collector->inTrace = 0;
    return 0;
  }
  if (collector->inTrace == 0 || collector->traces == nullptr) {
    TRACELISTNODE_t* node = nullptr;
    ERR_PASS(TakeTraceNode(collector, &node));
    node->tag = collector->motionKind;
    // The new trace draws its vertex nodes from the spares of the trace
    // before it, or from the collector's list.
    RING_t* trace = node->trace;
    // The list is circular, so the node before its head is the last one. This must be read before
    // the new node is appended, while the last trace is still the previous one.
    RING_t* previous = collector->traces != nullptr ? BsListPrev(collector->traces)->trace : nullptr;
    RINGNODE_t** spareSource = previous != nullptr && previous->spare != nullptr ? &previous->spare
                                                                                : &collector->spareNodes;
    if (trace->spare == nullptr) {
      trace->spare = *spareSource;
      *spareSource = nullptr;
    }
    BSNODE_t* list = collector->traces;
    (void)BsListAppend(node, &list);  // 0 for a non-null list pointer
    collector->traces = static_cast<TRACELISTNODE_t*>(list);
    collector->inTrace = 1;
  }
  // Appended as a zero vertex and filled in place: zeroing a vertex on the
  // stack for every position doubled the time (path3axis_bench).
  static const TRACEVERTEX_t kZeroVertex{};
  RING_t* trace = BsListPrev(collector->traces)->trace;
  ERR_PASS(RingAppend(trace, &kZeroVertex));
  // The vertex just appended is the last of the ring, reached as the one before the first. It
  // keeps the tip as its point and the contact with its normal as the attached point and vector.
  TRACEVERTEX_t* vertex = TraceNodeVertex(BsListPrev(trace->first));
  TraceVertexSetPoint(vertex, position->tip);
  vertex->pointA = position->contact;
  vertex->vectorA = position->normal;
  return 0;
}

// Adapter for callers that pass positions to a callback with an untyped context; that context must
// point to a PASSCOLLECTOR_t.
int32_t Path3AxisCollectSink(void* collector, TOOLPOS_t* position) {
  return Path3AxisCollectToolPos(static_cast<PASSCOLLECTOR_t*>(collector), position);
}

void Path3AxisCollectorReset(PASSCOLLECTOR_t* collector) {
  if (collector == nullptr) return;
  // Empties the collector but keeps its memory: vertices go to the spare nodes, and each node with
  // its emptied trace to the spare traces. Whatever is still needed from the traces must be taken
  // out before this, because the same nodes come back as new passes.
  while (collector->traces != nullptr) {
    TRACELISTNODE_t* node = collector->traces;
    (void)BsListRemove(node, &collector->traces);  // 0: the list holds it
    if (node->trace != nullptr) {
      ReturnSpareNodes(node->trace, collector);
      // A kept trace starts its next use as a new one.
      TraceAttachmentsFree(&node->trace->attachments);
      node->trace->attribute = 0;
    }
    node->tag = 0;
    BSNODE_t* spare = collector->spareTraces;
    (void)BsListAppend(node, &spare);
    collector->spareTraces = static_cast<TRACELISTNODE_t*>(spare);
  }
  collector->inTrace = 0;
}

void Path3AxisCollectorFree(PASSCOLLECTOR_t* collector) {
  // Releases the contents only; the collector struct stays with its owner. All its lists end up
  // null, so it can collect again afterwards.
  if (collector == nullptr) return;
  (void)TraceListFree(&collector->traces);       // always 0
  (void)TraceListFree(&collector->spareTraces);  // always 0
  // The spare vertex nodes are heap ring nodes with their buffers.
  while (collector->spareNodes != nullptr) {
    RINGNODE_t* node = nullptr;
    (void)BsListPopFirst(&collector->spareNodes, &node);  // 0: the list is not empty
    RingNodeFree(&node);
  }
  collector->inTrace = 0;
}

// ---- Level gaps ------------------------------------------------------------------

void Path3AxisLevelGapAbove(const ZLEVEL_t* levels, const TRACELISTNODE_t* node, double topZ, double minimum,
                            double* gap) {
  if (gap == nullptr) return;
  *gap = minimum;
  if (levels == nullptr || node == nullptr || node->trace == nullptr || node->trace->first == nullptr) return;
  const double startZ = TraceNodeVertex(node->trace->first)->z;
  // Walks the circular list once, from the top level. With levels at 10, 6 and 2, topZ 12 and
  // minimum 1, a trace starting at 6 gets a gap of 4 and one starting at 10 gets 2. A trace that
  // matches no level keeps the minimum set above.
  const ZLEVEL_t* level = levels;
  do {
    if ((level->flags & ZLEVEL_SUB) == 0 && std::fabs(level->z - startZ) <= TAH_LEVEL_TOL) {
      double distance = 0.0;
      // The first level has nothing above it in the list; its prev is the last level, so the
      // distance is taken from topZ instead. It stays 0, and the minimum applies, when topZ isn't
      // above the level.
      if (level == levels) {
        if (topZ > level->z) distance = topZ - level->z;
      } else {
        distance = level->prev->z - level->z;
      }
      *gap = std::max(minimum, distance);
      return;
    }
    level = level->next;
  } while (level != levels);
}
