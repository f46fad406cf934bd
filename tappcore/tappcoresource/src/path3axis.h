// The frame the three-axis operation drivers share: the driver opening
// (argument checks, monitor start, tolerances) and end sequence (cancel poll,
// empty toolpath on failure, progress end, log line), the clearance plane,
// the stepover, the step-down levels that slice finishing passes into Z
// bands, the pass collector and the merge of the level toolpaths. The
// clearance plane and its raise serve the 2.5-axis drivers and the drilling
// path as well.
//
// A driver is written as
//   PATH3AXISRUN_t run;
//   int32_t result = Path3AxisOpen(PATH3AXIS_SPIRAL_FINISH, monitor, ..., &run);
//   if (result == 0) result = Steps(...);   // its owners free on return
//   return Path3AxisClose(&run, result);
// so that what the steps make is freed before the toolpath is emptied, and
// every exit after the start line runs the end sequence.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "frame.h"
#include "mopparams.h"

struct STOCK_t;
struct GEOM_t;
struct CVGEOM_t;
struct MILLTOOL_t;
struct BOX_t;
struct CLS_t;
struct ARRAY_t;
struct PTRARRAY_t;
struct MACHCTX_t;
struct TOOLPOS_t;
struct TRACELISTNODE_t;
struct RINGNODE_t;
struct ZLEVEL_t;
class CProgressMonitor;

// ---- Driver opening and end sequence ----------------------------------------

// The three-axis drivers, in the order of their log names.
enum Path3AxisDriver : int32_t {
  PATH3AXIS_POCKET_MACHINE = 0,
  PATH3AXIS_BETWEEN_2_CURVES,
  PATH3AXIS_CLEAR_FLATS,
  PATH3AXIS_CURVE_FINISH,
  PATH3AXIS_CONTOUR_FINISH_FLAT,
  PATH3AXIS_CONTOUR_HILL,
  PATH3AXIS_CONTOUR_FINISH,
  PATH3AXIS_RADIAL_FINISH,
  PATH3AXIS_SPIRAL_FINISH,
  PATH3AXIS_4TH_AXIS_TABLE_ROTATE,
  PATH3AXIS_CONTACT_BOUNDARIES_REGIONS,
  PATH3AXIS_HORIZONTAL_FINISH,
  PATH3AXIS_HORIZONTAL_FINISH_HILL,
  PATH3AXIS_HORIZONTAL_ROUGHING,
  PATH3AXIS_PENCIL_TRACE,
  PATH3AXIS_PLUNGE_ROUGHING,
  PATH3AXIS_3D_OFFSETS_POCKET_MACHINE,
  PATH3AXIS_PROFILE_3D_OFFSETS_MACHINE,
  PATH3AXIS_TOOLPATH_PROJECT,
  PATH3AXIS_VALLEY_REMACHINE,
  PATH3AXIS_DRIVER_COUNT
};

// The opening's tolerance check: both below this, or a sum not above 0.
inline constexpr double PATH3AXIS_MIN_TOLERANCE = 1e-6;

// What the opening works out for the rest of a driver call.
struct PATH3AXISRUN_t {
  int32_t driver;              // Path3AxisDriver
  CProgressMonitor* monitor;   // may be null
  CLS_t* toolpath;             // the operation's, filled by the driver; not owned
  double meanTolerance;        // mean of inside and outside tolerance
  double allowance;            // stock allowance of the cut parameters
  double toolRadius;           // effective radius (see Path3AxisEffectiveRadius)
};

// The start ("Starting") or end ("Ending") line of a driver: the word, a
// blank, the log name, the driver's blanks and 35 asterisks. Empty for a
// driver outside the table.
std::u16string Path3AxisLogLine(int32_t driver, bool ending);
// The top-of-taper radius of a tapered tool (else its radius) less the
// offset allowance: the radius of the operation's own tool. 0 for null.
double Path3AxisEffectiveRadius(const MILLTOOL_t* tool);

// Opening steps 1 to 5: the start line; -2 (not reported) for a null context
// or parameter block; the monitor's Start; -2 (not reported) for a context
// without tool or part; -33 (reported) for a tolerance that is not finite,
// both below 1e-6, or a sum not above 0. *run is filled in any case (null
// run: -2, and no line is written). Follow with Path3AxisClose.
[[nodiscard]] int32_t Path3AxisOpen(int32_t driver, CProgressMonitor* monitor, const MACHCTX_t* context,
                                    const CUTPARAMS_t* cutParams, const ENGRETPARAMS_t* engageRetract,
                                    const CLEARANCEPARAMS_t* clearance, CLS_t* toolpath, PATH3AXISRUN_t* run);
// The end sequence: a cancel answered by the monitor makes the result -20
// (also after a success); a nonzero result empties the toolpath; the
// spiral, radial, 4th-axis and toolpath-projection drivers end the progress
// display; the end line. Returns the result.
[[nodiscard]] int32_t Path3AxisClose(const PATH3AXISRUN_t* run, int32_t result);
// -20 (reported) when a monitor is given and answers a cancel, else 0.
[[nodiscard]] int32_t Path3AxisPollCancel(CProgressMonitor* monitor);

// Undoes temporary changes to the caller's world (a floor mesh added, hole
// caps, a part translation, saved engage types) on every way out, latest
// first. Undo actions must not throw.
class CPath3AxisRestore {
 public:
  CPath3AxisRestore() = default;
  ~CPath3AxisRestore() { Run(); }
  CPath3AxisRestore(const CPath3AxisRestore&) = delete;
  CPath3AxisRestore& operator=(const CPath3AxisRestore&) = delete;
  // Registers an undo; -7 when it cannot be kept (then it is run at once).
  [[nodiscard]] int32_t Add(std::function<void()> undo);
  // Runs the undos now, latest first; later calls do nothing.
  void Run();

 private:
  std::vector<std::function<void()>> undos_;
};

// Path3AxisClearanceHeight: a clearance mode other than 0 to 3.
inline constexpr int32_t PATH3AXIS_ERR_CLEARANCE_MODE = -60;
// Path3AxisStepover: a bad or non-positive step parameter, or a step below 1e-6.
inline constexpr int32_t PATH3AXIS_ERR_STEPOVER = -61;

// The Z of the clearance plane by the clearance mode: 0 the top of the part,
// curve and stock boxes plus the larger of the part and stock offsets; 1 the
// top of the part and curve boxes plus the part offset; 2 the stock top (the
// part and curve top without a stock box) plus the stock offset; 3 the
// absolute Z. The stock box is taken in the toolpath frame (in world
// coordinates when the stock's modelValid is 2). 10 when nothing bounds the
// plane. toolRadius is not read. 0; -2 for null clearance parameters or
// out; -60 for another mode (*z then the largest double).
[[nodiscard]] int32_t Path3AxisClearanceHeight(const FRAME_t* frame, const STOCK_t* stock, const GEOM_t* part,
                                               double toolRadius, const CVGEOM_t* curves,
                                               const CLEARANCEPARAMS_t* clearance, double* z);
// Raises *height to at least z plus the offset of the mode (0 the larger
// of part and stock offset, 1 the part offset, 2 the stock offset, other
// modes none). Nothing for a null argument.
void Path3AxisRaiseToClearance(const CLEARANCEPARAMS_t* clearance, double z, double* height);

// The distance between neighbouring passes by the cut parameters' step
// type: a pass count across the box's Y extent widened by the tool
// diameter, a distance, a percentage of the diameter or a scallop height
// (the cut width at that depth, of the tool's own shape, or of a ball of its
// radius when ballWidth is 1). The radius is the tool's (where the corner
// meets the taper for a tapered tool) less its offset allowance, or the
// radius at the top of the flutes when that leaves nothing. 0; -2 for a
// null argument; -61.
[[nodiscard]] int32_t Path3AxisStepover(const CUTPARAMS_t* cutParams, const MILLTOOL_t* tool, const BOX_t* box,
                                        int32_t ballWidth, double* stepover);

// ---- Step-down levels --------------------------------------------------------

// The step-down record of a finishing operation; owns levels, levelPaths
// and every level toolpath.
struct CUTLEVELS_t {
  int32_t useTop;       // the operation's own top limits the levels
  double top;           // upper end of the level range
  int32_t useBottom;    // the operation's own bottom limits the levels
  double bottom;        // lower end of the level range
  ARRAY_t* levels;      // level Z values (doubles) top down; null when not sliced
  PTRARRAY_t* levelPaths;  // one CLS_t per level, same order; null when not sliced
  CLS_t* toolpath;      // the operation's toolpath; not owned
};

// More levels than this from one setting is a bad setting, not a plan.
inline constexpr double PATH3AXIS_MAX_STEPDOWN_LEVELS = 1000000.0;

// Builds the step-down record from the cut parameters over top to bottom
// (the operation's top and bottom Z take over where their switches are 1;
// a top cut down by the operation's gets a user level 1e-13 below it).
// Without the multiple step-down switch or with fewer than one level the
// record has no levels. Every level gets an empty toolpath named " " in
// the operation toolpath's MSYS frame. 0; -2 (reported) for a null
// argument, an unknown step-down type, a distance or percentage below
// 1e-14, or a level count that is not finite or above 1,000,000; -7; the
// level and toolpath builders' codes. On failure *levels is not set and
// nothing is left allocated.
[[nodiscard]] int32_t Path3AxisStepDownLevels(const CUTPARAMS_t* cutParams, double top, double bottom,
                                              double toolRadius, CLS_t* toolpath, CUTLEVELS_t** levels);
// The number of step-down levels over bottom to top and their step, without
// a record. 0; -2 (not reported) for a null argument, an unusable setting
// or a count that does not fit an int.
[[nodiscard]] int32_t Path3AxisStepDownCount(const CUTPARAMS_t* cutParams, const MILLTOOL_t* tool, double bottom,
                                             double top, int32_t* count, double* step);
// 0 when the step-down settings are usable, else -2 (not reported).
[[nodiscard]] int32_t Path3AxisCheckStepDown(const CUTPARAMS_t* cutParams);
// Frees the record with its levels and level toolpaths; *levels becomes
// null. Null accepted.
void Path3AxisCutLevelsFree(CUTLEVELS_t** levels);
// Appends the level toolpaths in order to the operation toolpath, each
// behind a ZLEVEL (201) marker; the first level without a position ends the
// merge. 0 (also for a null record); the append's code.
[[nodiscard]] int32_t Path3AxisMergeLevelPaths(const CUTLEVELS_t* levels);

// ---- Pass collector ------------------------------------------------------------

// Sink state of a pass projection. Zero it before use; free it with
// Path3AxisCollectorFree.
struct PASSCOLLECTOR_t {
  int32_t inTrace;              // the next found position extends the last trace
  int32_t motionKind;           // tag of every trace started
  TRACELISTNODE_t* traces;      // the collected traces; owned
  RINGNODE_t* spareNodes;       // spare vertex nodes of all collected traces; owned
  TRACELISTNODE_t* spareTraces; // emptied nodes with their empty traces, reused; owned
};

// The sink of the point projector: a position without contact ends the
// current trace; a found one becomes a vertex (tip, point A the contact,
// vector A the normal) of the current trace or of a new one. 0; -2 null
// argument; -7.
[[nodiscard]] int32_t Path3AxisCollectToolPos(PASSCOLLECTOR_t* collector, const TOOLPOS_t* position);
// Adapter of Path3AxisCollectToolPos to the point projector's sink type.
[[nodiscard]] int32_t Path3AxisCollectSink(void* collector, TOOLPOS_t* position);
// Empties the collected traces into the spare lists and clears inTrace.
void Path3AxisCollectorReset(PASSCOLLECTOR_t* collector);
// Frees the collected traces and the spare lists.
void Path3AxisCollectorFree(PASSCOLLECTOR_t* collector);

// The distance from the level whose Z equals the trace's start Z (within
// 1e-6; levels flagged 8 skipped) up to the level before it (for the first
// level up to topZ when that lies above), at least minimum; minimum when no
// level matches. Nothing for a null gap.
void Path3AxisLevelGapAbove(const ZLEVEL_t* levels, const TRACELISTNODE_t* node, double topZ, double minimum,
                            double* gap);
