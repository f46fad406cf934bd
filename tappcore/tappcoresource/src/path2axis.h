// The frame the 2.5-axis operation drivers share: the writers of their Z
// levels (with or without entry and exit moves), the link-check projector,
// wall geometry from curves, pass nodes from traces, the stepover by step
// type and the wavefront pass-throughs.
#pragma once

#include <cstdint>

#include "array.h"
#include "mopparams.h"
#include "pathentryexit.h"
#include "trace.h"
#include "tracenest.h"

class CProgressMonitor;
struct CLS_t;
struct GEOM_t;
struct MACHCTX_t;
struct MILLTOOL_t;
struct PROJECTOR_t;
struct STOCK_t;

// The 2.5-axis drivers (the knife driver runs the engrave driver's frame).
enum Path2AxisDriver : int32_t {
  P2A_POCKET,
  P2A_POCKET_FEATURE,
  P2A_PROFILE_FEATURE,
  P2A_PROFILE,
  P2A_FACE,
  P2A_FACE_TOP,
  P2A_HOLE_POCKETING,
  P2A_HOLE_PROFILING,
  P2A_THREAD_MILLING,
  P2A_TSLOT,
  P2A_SAW,
  P2A_ENGRAVE,
  P2A_REMACHINING,
  P2A_SLOT,
  P2A_VCARVE,
  P2A_VCARVE_MACHINE,
  P2A_VCARVE_MACHINING,
  P2A_DRIVER_COUNT,
};

// What the frame knows of a driver: its diagnostic log lines and the
// operation type its entry/exit block is filled for (0: the driver makes its
// own entry moves).
struct PATH2AXISDRIVER_t {
  const char16_t* startLine;
  const char16_t* endLine;
  int32_t entryExitKind;
};

// The driver's record; null for a value outside the enumeration.
const PATH2AXISDRIVER_t* Path2AxisDriverInfo(int32_t driver);
// Write the driver's start or end line to the diagnostic log (nothing for
// an unknown driver).
void Path2AxisLogStart(int32_t driver);
void Path2AxisLogEnd(int32_t driver);

// The link-check projector of a driver; all five members are null when the
// transfer mode is not skim.
struct LINKPROJECTOR_t {
  MILLTOOL_t* tool;        // the tool copy, owned by the context below
  GEOM_t* wallGeometry;    // owned
  MACHCTX_t* context;      // the driver's own context, owned
  ARRAY_t* positions;      // TOOLPOS_t, owned
  PROJECTOR_t* projector;  // owned
};

// Writes every level of the level lists (one ZLEVEL_t list per region of the
// array, top down; the highest-first order marks each region's last level
// ZLEVEL_LAST) into the toolpath with its entry, overlap and exit moves
// (region by region with regionFirst set, else highest level first; cut mode
// 2 keeps taking levels from the region taken last on equal heights). Types
// 52 and 56 are written as 35, their profile offset less the second
// allowance. The output takes the level lists over: on return (success or
// failure) every list is freed and the array is empty. 0; -9 null level
// array, tool, cutting parameters or block; the moves' and writers' codes.
[[nodiscard]] int32_t Path2AxisOutputLevels(int32_t type, int32_t regionFirst, const MILLTOOL_t* tool,
                                            const CUTPARAMS_t* cutParams, const ENTRYEXIT_t* block, int32_t unusedA,
                                            int32_t unusedB, double clearanceZ, PTRARRAY_t** levels,
                                            const TRACELISTNODE_t* obstacles, CLS_t* toolpath);
// The same without entry and exit moves; in the highest-first order a later
// region wins only when strictly higher and the rest of the chosen region
// always goes back to the front. For types 60 and 61 with finishingMode set
// a level's finishing pass nest (nestCopy, not freed here) follows the level,
// or all levels of its region with finishingAfterAll set. 0; -9 null array.
[[nodiscard]] int32_t Path2AxisOutputLevelsPlain(int32_t type, int32_t regionFirst, int32_t finishingMode,
                                                 int32_t finishingAfterAll, double clearanceZ, PTRARRAY_t** levels,
                                                 CLS_t* toolpath);

// *result = a new link projector: with transfer mode skim a context (the
// caller's, or one of its own on a tool copy shrunk by half the mean
// tolerance over the part or, without mesh and shell, over wall geometry of
// the curves), a TOOLPOS_t array and a projector; else all members null.
// The caller's context stays the caller's. 0; -2 null tool, parameters or
// result; -7; the callees' codes (nothing handed out).
[[nodiscard]] int32_t Path2AxisLinkProjectorCreate(CProgressMonitor* progress, const MILLTOOL_t* tool,
                                                   const CUTPARAMS_t* cutParams,
                                                   const CLEARANCEPARAMS_t* clearanceParams, GEOM_t* part,
                                                   MACHCTX_t* callerContext, TRACELISTNODE_t* curves,
                                                   LINKPROJECTOR_t** result);
// Frees what the record owns and the record; *projector becomes null. Null
// accepted.
void Path2AxisLinkProjectorFree(LINKPROJECTOR_t** projector);

// *geom = (created on first use, source kind 99) the walls of the traces:
// each tessellated trace swept down by 1. 0; -2 null list or output; the
// callees' codes (a geometry made here is freed).
[[nodiscard]] int32_t Path2AxisWallGeomFromTraces(TRACELISTNODE_t* list, GEOM_t** geom);
// The same for the traces of a nest forest (moved out of the nodes into a
// temporary list and kept there: the nodes no longer hold them). -2 null
// forest.
[[nodiscard]] int32_t Path2AxisWallGeomFromNest(TRACENEST_t* forest, GEOM_t** geom);

// *node = a new zeroed, self-linked region node with the traces as passes:
// one group per trace (each group's one node shares the list's trace: clear
// the group nodes' traces before the node is freed, or the list's) or one
// group taking the whole list over. 0; -9 null list or output; -7 (nothing
// handed out, the list untouched).
[[nodiscard]] int32_t Path2AxisPassNodeFromTraces(int32_t oneGroupPerTrace, TRACELISTNODE_t* list, TRACENEST_t** node);

// *step = the step distance (step type 1), or percent x 2 x (r - allowance)
// / 100 (step type 2), r the radius (tapered tools: where the corner meets
// the taper). -61 for another step type, a step at most 1e-14 or one not
// finite; -2 null argument.
[[nodiscard]] int32_t Path2AxisStepoverByType(const CUTPARAMS_t* cutParams, const MILLTOOL_t* tool, double* step);

// TaWavefrontTree and TaWavefrontRegion with the same arguments.
[[nodiscard]] int32_t Path2AxisWavefrontTree(double tol, double z, int32_t counterClockwise, int32_t finalContour,
                                             double step, double liftHeight, double linkFeedPercent,
                                             const double* entryData, const TRACELISTNODE_t* entryTraces,
                                             TRACENEST_t* tree);
[[nodiscard]] int32_t Path2AxisWavefrontRegion(double tol, double z, int32_t counterClockwise, int32_t finalContour,
                                               double step, double liftHeight, double linkFeedPercent,
                                               const double* entryData, const TRACELISTNODE_t* entryTraces,
                                               TRACENEST_t* regionNode, TRACENEST_t* islands,
                                               TRACEGROUP_t** passGroups);

// ---- Set-up, output tail and clean-up of a driver -----------------------------------------

// Which engage and retract types a driver sets aside for its output tail.
enum Path2AxisSetAside : int32_t {
  P2A_SET_ASIDE_NONE = 0,    // the driver leaves the types as they are
  P2A_SET_ASIDE_ENGAGE = 1,  // engage type 0 while a ramp entry is in force (saw, engrave)
  P2A_SET_ASIDE_BOTH = 2,    // both -1 for the output
};

// One run of a driver: what its clean-up restores and frees on every path.
struct PATH2AXISRUN_t {
  int32_t driver;                 // Path2AxisDriver
  ENGRETPARAMS_t* engageRetract;  // may be null
  int32_t savedEngage;
  int32_t savedRetract;
  int32_t setAside;           // Path2AxisSetAside in force
  MACHCTX_t** callerContext;  // taken over: freed and cleared at the end
  CLS_t* toolpath;            // cleared when the run fails
};

// Starts a run: writes the start line, remembers the engage and retract
// types and the caller's context (taken over), and calls the monitor's Start
// when given.
void Path2AxisRunBegin(int32_t driver, CProgressMonitor* progress, ENGRETPARAMS_t* engageRetract,
                       MACHCTX_t** callerContext, CLS_t* toolpath, PATH2AXISRUN_t* run);
// Sets the engage and retract types aside for the output tail (mode a
// Path2AxisSetAside); the end of the run restores them.
void Path2AxisRunSetAside(int32_t mode, PATH2AXISRUN_t* run);
// Ends a run with its result: restores the engage and retract types, frees
// the caller's context and clears the caller's pointer, clears the toolpath
// on a failure, calls ProgressFinish and writes the end line. Returns result.
int32_t Path2AxisRunEnd(int32_t result, PATH2AXISRUN_t* run);

// -20 when the monitor (may be null) says cancelled, else 0.
[[nodiscard]] int32_t Path2AxisCheckCancel(CProgressMonitor* progress);
// *tolerance = the inside tolerance; -33 when it (or, with bothTolerances,
// the outside tolerance) is below 1e-6 or not finite; -2 null argument.
[[nodiscard]] int32_t Path2AxisTolerance(const CUTPARAMS_t* cutParams, int32_t bothTolerances, double* tolerance);
// Copies of the caller's region list: *curves without the marked avoid
// regions and start points, *avoid and *starts those (each null when there is
// none). The caller's list comes back as it went in. 0; -2 null outputs;
// -7 (nothing handed out).
[[nodiscard]] int32_t Path2AxisSplitMarkedCopies(TRACELISTNODE_t* regions, TRACELISTNODE_t** curves,
                                                 TRACELISTNODE_t** avoid, TRACELISTNODE_t** starts);
// Trims the list by the avoid curves (inside flag 1, tolerance t / 4, grown
// by the allowance when it exceeds 1e-6). The trim's failure is passed on
// (-26 an avoid curve that does not close); -79 nothing left.
[[nodiscard]] int32_t Path2AxisTrimAvoid(double tolerance, double allowance, TRACELISTNODE_t* avoid,
                                         TRACELISTNODE_t** list);
// The output tail: links, approach and retract with the engage and retract
// types set aside (run), then arcs no longer than 2t made straight, NaN
// records dropped and markers compacted. 0; the callees' codes.
[[nodiscard]] int32_t Path2AxisOutputTail(double tolerance, STOCK_t* stock, PROJECTOR_t* projector,
                                          const CUTPARAMS_t* cutParams, const CLEARANCEPARAMS_t* clearanceParams,
                                          double clearanceZ, PATH2AXISRUN_t* run);
