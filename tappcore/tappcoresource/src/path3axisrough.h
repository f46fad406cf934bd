// Three-axis roughing: the area-clearing cores that clear flat levels region
// by region, the region-ordered roughing of the main levels, and the
// horizontal roughing, clear-flats and three-axis pocket drivers.
//
// The cores neither log nor start the monitor: the drivers do, and hand
// them the clearance Z. The flat-level cores write region by region and end
// the progress reporting; the region-ordered core writes only after every
// region is cleared and leaves both the toolpath and the progress to its
// driver.
#pragma once

#include <cstdint>

#include "mopparams.h"
#include "tah.h"
#include "trace.h"
#include "tracenest.h"

class CProgressMonitor;
struct ARRAY_t;
struct BOX_t;
struct CLS_t;
struct MACHCTX_t;
struct MILLTOOL_t;
struct PROJECTOR_t;
struct SBUFF_t;
struct STOCK_t;

// The environment variable whose value beginning with "1" selects
// Path3AxisClearFlatLevelsAlt in the roughing drivers; read at every call.
inline constexpr char16_t PATH3AXIS_CLEARFLATS_ENV[] = u"TOLVANEX_CLEARFLATS_2014";
// Flat levels are cleared this far below where the level scan put them.
inline constexpr double PATH3AXIS_FLAT_DROP = 9.999999999999999e-06;
// Entry types that add entry moves (ramp, zigzag ramp, helix).
inline constexpr int32_t PATH3AXIS_ENTRY_RAMP = 2;
inline constexpr int32_t PATH3AXIS_ENTRY_ZIGZAG = 7;
inline constexpr int32_t PATH3AXIS_ENTRY_HELIX = 8;
// Horizontal engage type that adds engages beside open sides.
inline constexpr int32_t PATH3AXIS_HORIZONTAL_ENGAGE = 6;
// Group marker code of every region's passes.
inline constexpr int32_t PATH3AXIS_REGION_MARKER = 201;
// Clear flats found no flat level.
inline constexpr int32_t PATH3AXIS_ERR_NO_FLATS = -52;
// Horizontal roughing without region curves and without part context or scan buffer.
inline constexpr int32_t PATH3AXIS_ERR_NO_REGION_SOURCE = -80;

// *level (freed first) = a new level at z over the region traces of
// *regions (taken over; *regions becomes null): its boundaries are copies
// of the nested regions' loops and of the islands reaching up to z, its
// nest built over them. 0; -2 null argument; the builders' codes (the
// traces are freed then).
[[nodiscard]] int32_t Path3AxisRegionLevelAt(double z, TRACELISTNODE_t** regions, ZLEVEL_t** level);
// 1 when the variable selecting the alternative flat-level core is set to a
// value beginning with "1", else 0.
int32_t Path3AxisUseAltClearFlats();
// The entry type the cores use: the engage parameters' pocket entry type
// when it is 2, 7 or 8, else 0 (no entries). 0 for null.
int32_t Path3AxisRoughEntryType(const ENGRETPARAMS_t* engageRetract);

// The flats stepover: flats step type 1 the flats step distance, 2 that
// percent of the diameter of the tool's radius where the corner meets the
// taper (else its radius) less the allowance, or the top-of-taper radius
// when that leaves nothing. box and ballWidth are not read. 0; -2 null
// argument; -61 another step type, a setting not above 1e-14, or a result
// below 1e-6 (*stepover written all the same).
[[nodiscard]] int32_t Path3AxisFlatsStepover(const CUTPARAMS_t* cutParams, const MILLTOOL_t* tool, const BOX_t* box,
                                             int32_t ballWidth, double* stepover);
// Draws every trace of every pass group of the sibling list, and of the
// regions inside their islands, through the debug drawing sink in colour 7.
// Returns 0; nothing without a sink.
int32_t Path3AxisDrawNestPasses(TRACENEST_t* regions);

// The standard flat-level core: the flat regions of every level (s-buffer
// slices; shifted down by a tool allowance above 1e-6 when shiftFlag is
// set), each region cleared by the pocket pattern (or, with flatsMode 1 and
// a boundary flagged TRACEVTX_SIDE2, by the flats pattern), given entries,
// horizontal engages and rounded links, and written before the next region
// is taken. Ends the progress reporting. 0; -2 missing argument; -33; -61;
// -20 on a cancel or abort; the services' codes. A nonzero result empties
// the toolpath.
[[nodiscard]] int32_t Path3AxisClearFlatLevels(CProgressMonitor* monitor, TRACENEST_t* region, int32_t shiftFlag,
                                               int32_t flatsMode, double maxCell, const CUTPARAMS_t* cutParams,
                                               const ENGRETPARAMS_t* engageRetract, const STOCK_t* stock,
                                               MACHCTX_t* context, SBUFF_t* sbuff, double clearanceZ,
                                               ZLEVEL_t* levels, CLS_t* toolpath);
// The alternative core: flat-area regions from the height raster, no shift,
// no flats branch, pocket patterns 0 to 2 only (others write nothing and
// succeed). Codes as the standard core.
[[nodiscard]] int32_t Path3AxisClearFlatLevelsAlt(CProgressMonitor* monitor, TRACENEST_t* region, double maxCell,
                                                  const CUTPARAMS_t* cutParams, const ENGRETPARAMS_t* engageRetract,
                                                  const STOCK_t* stock, MACHCTX_t* context, double clearanceZ,
                                                  ZLEVEL_t* levels, CLS_t* toolpath);

// Clears one region node of the main levels into its pass sets and pass
// groups (nothing is written): the flats pattern when flatsFlag is set, else
// the pocket pattern (2 a spiral here), start point, entries with the ramp
// height given, horizontal engages and rounded links. 0; -2 null region,
// projector or position array; -33; -61; -20; the services' codes.
[[nodiscard]] int32_t Path3AxisRoughRegion(CProgressMonitor* monitor, int32_t flatsFlag, int32_t entryType,
                                           double rampHeight, double clearanceZ, const CUTPARAMS_t* cutParams,
                                           const ENGRETPARAMS_t* engageRetract, const STOCK_t* stock,
                                           PROJECTOR_t* projector, ARRAY_t* positions, ARRAY_t* engages,
                                           const TRACELISTNODE_t* starts, TRACENEST_t* region);
// The main levels (*levels, made by the caller) filled with the roughing
// regions, every region put in one order (level by level, or depth first
// with a nonzero region order), cleared with its ramp height (raised to the
// height of the level above for entries), sub-level regions after their
// main region, then all written in that order. Neither empties the toolpath
// nor ends the progress. 0; -33; -9 no level list; -20; the services' codes.
[[nodiscard]] int32_t Path3AxisRoughLevels(CProgressMonitor* monitor, TRACENEST_t* region, int32_t secondFlag,
                                           double maxCell, const CUTPARAMS_t* cutParams,
                                           const ENGRETPARAMS_t* engageRetract, const STOCK_t* stock,
                                           MACHCTX_t* secondContext, SBUFF_t* secondSbuff, MACHCTX_t* context,
                                           SBUFF_t* sbuff, double clearanceZ, const TRACELISTNODE_t* starts,
                                           ZLEVEL_t** levels, CLS_t* toolpath);

// ---- Drivers -----------------------------------------------------------------

// Horizontal roughing: the main levels region by region, then the flat
// levels, links and leads. The engage parameters' engage and retract
// fields are overwritten for the links and stay so. 0; -2 missing second
// scan buffer, second context, tool or part; -2 (reported) region curves
// without a part context; -33; -79; -80; -20; the services' codes. A
// nonzero result empties the toolpath.
[[nodiscard]] int32_t Path3AxisHorizontalRoughing(CProgressMonitor* monitor, int32_t secondFlag, MILLTOOL_t* tool,
                                                  STOCK_t* stock, double maxCell, MACHCTX_t* context,
                                                  SBUFF_t* sbuff, MACHCTX_t* secondContext, SBUFF_t* secondSbuff,
                                                  CUTPARAMS_t* cutParams, ENGRETPARAMS_t* engageRetract,
                                                  const CLEARANCEPARAMS_t* clearance,
                                                  TRACELISTNODE_t** regionCurves, CLS_t* toolpath);
// Clear flats: only the flat levels, each region node with its whole
// subtree. Takes the avoid curves out of the caller's list. 0; -2; -33;
// -52 no flat level; -79; -20; the services' codes.
[[nodiscard]] int32_t Path3AxisClearFlats(CProgressMonitor* monitor, MILLTOOL_t* tool, STOCK_t* stock,
                                          double maxCell, MACHCTX_t* context, SBUFF_t* sbuff,
                                          CUTPARAMS_t* cutParams, ENGRETPARAMS_t* engageRetract,
                                          const CLEARANCEPARAMS_t* clearance, TRACELISTNODE_t** regionCurves,
                                          CLS_t* toolpath);
// The three-axis pocket machine: the regions pocketed as a 2D pattern at
// one Z and dropped onto the part through the step-down levels. unused is
// not read. 0; -2; -33; -61 (also for the pass-count step type, which has
// no width here); -79; -20; the services' codes (the link step's when no
// pass was made).
[[nodiscard]] int32_t Path3AxisPocketMachine(CProgressMonitor* monitor, STOCK_t* stock, MACHCTX_t* context,
                                             void* unused, CUTPARAMS_t* cutParams, ENGRETPARAMS_t* engageRetract,
                                             const CLEARANCEPARAMS_t* clearance, TRACELISTNODE_t** regionCurves,
                                             CLS_t* toolpath);
