// The finishing sequence the spiral, radial and parallel finishing drivers
// share after the driver opening (steps 6 to 14 of the finishing frame): the
// machining-region traces trimmed by the avoid regions, the clearance
// plane, the pass spacing, the step-down levels, a region tree filled by
// the driver's pattern, the passes dropped onto the part and sliced into
// the Z bands of the levels, the merge of the level toolpaths and the links,
// approaches and retracts. Each step is a function of its own for drivers
// that deviate; Path3AxisFinishSequence runs them in order.
#pragma once

#include <cstdint>
#include <functional>

#include "path3axis.h"
#include "tah.h"

struct POINTPROJECTOR_t;
struct TRACENEST_t;

// ---- Steps of the sequence -------------------------------------------------------

// Step 6. With a non-empty region list: its avoid curves (TRACENODE_AVOID)
// are taken aside, the other curves become region traces
// (TmRegTraceBuildRegions with flags 2 at the mean tolerance, arcs made
// lines) and are trimmed by the avoid curves (region mode 1, grown by the
// allowance when it exceeds 1e-6). The caller's list gets its avoid curves
// back, in their places. *regions = the new traces (null without a region
// list). 0; -2 null regions address; -79 only avoid curves, or nothing left
// after a successful trim; the trim's code (-26 an avoid curve that does
// not close) and the builders' codes, all reported.
[[nodiscard]] int32_t Path3AxisFinishRegions(double meanTolerance, double allowance, TRACELISTNODE_t** regionCurves,
                                             TRACELISTNODE_t** regions);
// Step 10. *level = a new level at Z 0 taking over *regions (which becomes
// null) as its boundaries, with its nest over them, arranged into a tree
// when nestTree is set. 0; -2 null argument; the builders' codes (*regions
// then unchanged).
[[nodiscard]] int32_t Path3AxisFinishLevelNest(TRACELISTNODE_t** regions, int32_t nestTree, ZLEVEL_t** level);
// Steps 12 and 13: the passes projected and written (a zeroed work record,
// output flag 1) and the level toolpaths merged. 0; the first failure.
[[nodiscard]] int32_t Path3AxisFinishProjectPasses(CProgressMonitor* monitor, MACHCTX_t* context, double clearanceZ,
                                                   const CLEARANCEPARAMS_t* clearance, TRACENEST_t* nest,
                                                   CUTLEVELS_t* levels);
// Step 14: arcs made lines (1e-6), links, first approach and last retract
// added, redundant markers removed. 0; the first failure.
[[nodiscard]] int32_t Path3AxisFinishToolpath(const STOCK_t* stock, MACHCTX_t* context,
                                              const ENGRETPARAMS_t* engageRetract, const CLEARANCEPARAMS_t* clearance,
                                              double clearanceZ, CLS_t* toolpath);

// What the sequence has made so far, handed to the driver's steps.
struct PATH3AXISFINISH_t {
  const PATH3AXISRUN_t* run;
  STOCK_t* stock;
  MACHCTX_t* context;
  CUTPARAMS_t* cutParams;
  TRACELISTNODE_t* regions;  // step 6 on; owned by the sequence until step 10
  double clearanceZ;         // step 7 on
  double spacing;            // step 8 on, as the driver's step sets it
  CUTLEVELS_t* levels;       // step 9 on; owned by the sequence
  ZLEVEL_t* level;           // step 10 on; owned by the sequence
};

// The driver-specific parts. Each returns 0 or a negative code (reported),
// which ends the sequence. Empty functions are skipped.
struct PATH3AXISFINISHSTEPS_t {
  // After step 6 (spiral and radial: arcs made lines once more, the default
  // region when none results).
  std::function<int32_t(PATH3AXISFINISH_t* state)> afterRegions;
  // Step 8: the pass spacing into state->spacing.
  std::function<int32_t(PATH3AXISFINISH_t* state)> spacing;
  // Step 11: the pattern into the pass groups of state->level->nest.
  std::function<int32_t(PATH3AXISFINISH_t* state)> pattern;
  // Between steps 13 and 14 (radial: the links shaped).
  std::function<int32_t(PATH3AXISFINISH_t* state)> afterMerge;
  int32_t nestTree = 1;  // step 10 arranges the nest into a tree
};

// Steps 6 to 14 after Path3AxisOpen succeeded: a cancel is checked after the
// pattern (-20). Everything the sequence makes is freed on return. 0; -2 null
// run, context or toolpath; -79; -20; the first failure of a step.
[[nodiscard]] int32_t Path3AxisFinishSequence(const PATH3AXISRUN_t* run, STOCK_t* stock, MACHCTX_t* context,
                                              CUTPARAMS_t* cutParams, const ENGRETPARAMS_t* engageRetract,
                                              const CLEARANCEPARAMS_t* clearance, TRACELISTNODE_t** regionCurves,
                                              const PATH3AXISFINISHSTEPS_t& steps);

// ---- Level projection ------------------------------------------------------------

// Projects every pass of the region nodes at even depth through a point
// projector and pass collector of its own and writes each pass with
// Path3AxisOutputLevelPasses; *outputMade (may be null) becomes 1. The
// clearance parameters and the work record are not read. 0; -2 null
// context; -20; the first failure (the projector and collector freed).
[[nodiscard]] int32_t Path3AxisProjectNestPasses(CProgressMonitor* monitor, MACHCTX_t* context, double clearanceZ,
                                                 const CLEARANCEPARAMS_t* clearance, TRACENEST_t* nest,
                                                 TOOLPOS_t* work, int32_t* outputMade, CUTLEVELS_t* levels);
// The recursive worker over a sibling list: for every pass the node's motion
// kind (tag) goes to the collector, the projector runs, the collected
// traces are simplified at 0.1 x the mean tolerance and written; then the
// regions inside each island. Group nodes without a trace are skipped. 0
// (nothing without a collector); -2 null projector; -20; the first failure.
[[nodiscard]] int32_t Path3AxisProjectRegionPasses(CProgressMonitor* monitor, TRACENEST_t* nodes,
                                                   POINTPROJECTOR_t* projector, double clearanceZ, TOOLPOS_t* work,
                                                   int32_t* outputMade, PASSCOLLECTOR_t* collector,
                                                   CUTLEVELS_t* levels);
// Writes one projected pass list: raised to the record's bottom (useBottom)
// and clipped above its top (useTop); then, without levels, simplified at
// 0.1 x the mean tolerance into the operation toolpath, else into each
// level's toolpath a copy raised to the level's Z and clipped at the level
// above (levels left empty are skipped). The list may be replaced. The
// motion kind is not read. 0 (nothing for an empty list or without a
// record); the first failure.
[[nodiscard]] int32_t Path3AxisOutputLevelPasses(int32_t motionKind, double meanTolerance, double clearanceZ,
                                                 TRACELISTNODE_t** list, CUTLEVELS_t* levels);
// A point projector and a pass collector over the context, with the tree
// through PathProjectNest (floor, clearance and the pass-through arguments
// as given). 0; -2 null context; PathProjectNest's codes.
[[nodiscard]] int32_t Path3AxisProjectNestByPath(CProgressMonitor* monitor, int32_t floorOn, double floorZ,
                                                 MACHCTX_t* context, double clearanceZ, const void* unusedWork,
                                                 int32_t* written, const void* unused, TRACENEST_t* nest,
                                                 CLS_t* toolpath);

// ---- Parameter dump ---------------------------------------------------------------

// Writes "ZKParameterDebugInfo.txt" (tolerances, cut and step types,
// engage and retract types; CR LF line ends, numbers with '.') and an empty
// "ZKMeshDebugInfo.sla" into the folder (the working folder when null or
// empty). unused is not read. 0, also when the file cannot be opened; -2
// null parameter block.
[[nodiscard]] int32_t Path3AxisDumpParameters(const void* unused, const CUTPARAMS_t* cutParams,
                                              const ENGRETPARAMS_t* engageRetract, const char16_t* folder = nullptr);
