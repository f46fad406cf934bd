// Level lists of the horizontal strategies: the regular levels from the
// operation's step-down settings and the levels at the part's flat areas,
// and the reshaping of a level list (intermediate levels, an offset, flat
// levels merged into the stepping).
//
// Every list made here is top down; its levels have empty lists except a
// flat level, which may hold the flat's boundary traces. A failing call
// frees what it was building and sets no output.
#pragma once

#include <cstdint>

#include "array.h"
#include "frame.h"
#include "mopparams.h"
#include "mtool.h"
#include "tah.h"

struct GEOM_t;

// Count of levels and step-down ranges whose step or count is at most this are empty.
inline constexpr double TAHSCAN_ZERO_COUNT = 1e-14;

// The regular levels (*levels) between the top (the Z range's highest z +
// max(allowance, 0), or the user's top) and the bottom (lowest z or the
// user's), the first one step below the top and the last at the bottom;
// *step (may be null) their spacing; with *flatLevels given and the
// flat-levels flag set, the flat levels (ZLEVEL_FLAT, holding the flat's
// boundaries) too, the top then raised by 2 x tol. The Z range comes from
// boxGeometry when given, else from part; the flats from part (else
// boxGeometry). frame is not read. The outputs are cleared on entry.
// 0; -2 null params, levels or tool, no geometry, an unknown step-down
// type, a negative count, a zero count without flat levels, a count that is
// not finite or above TAH_MAX_LEVELS; -23 bottom above top; -7; the codes of
// the flat levels.
[[nodiscard]] int32_t TahScanLevels(const FRAME_t* frame, double tol, const CUTPARAMS_t* params,
                                    const GEOM_t* boxGeometry, const GEOM_t* part, const MILLTOOL_t* tool,
                                    double allowance, ZLEVEL_t** levels, double* step, ZLEVEL_t** flatLevels);
// Puts n - 1 levels (ZLEVEL_SUB), n = trunc(100 / percent + 0.5), in front of
// every level, evenly dividing its gap to the level above (step for the
// first): the list stays top down. Nothing for a null or empty list or a
// percent outside 0.0001 to 99.9999. 0; -2 a step or count that is not
// finite, more than TAH_MAX_LEVELS new levels; -7 (list unchanged).
[[nodiscard]] int32_t TahAddIntermediateLevels(double percent, double step, ZLEVEL_t** levels);
// Adds dz to every level's z. 0; -2 null list.
[[nodiscard]] int32_t TahOffsetLevels(double dz, ZLEVEL_t* levels);
// Levels from top down to bottom by step, the stepping restarting at every
// flat height (flatHeights: descending doubles, may be null) met, which gets
// a ZLEVEL_FLAT level; without flats the step is evened out over the range.
// heightsOut (cleared) receives every height given a level. New levels are
// appended to *levels. 0; -2 null heightsOut or list pointer, a step not
// above 0 while top lies above bottom, more than TAH_MAX_LEVELS steps; -7.
[[nodiscard]] int32_t TahMergeFlatLevels(double top, double bottom, double step, const ARRAY_t* flatHeights,
                                         ARRAY_t* heightsOut, ZLEVEL_t** levels);
// The Z range of boxGeometry as TahScanLevels, cut by TahCutLevels in
// (top - bottom) / n steps with the start heights of traces (+ 1e-6) as user
// levels; appended to *levels. 0; -2 null geometry, tool, params or list
// pointer, an unknown step-down type, a count not above 0, not finite or
// above TAH_MAX_LEVELS; -23; the codes of the cut levels.
[[nodiscard]] int32_t TahCutLevelsFromParams(const CUTPARAMS_t* params, const GEOM_t* boxGeometry,
                                             TRACELISTNODE_t* traces, const MILLTOOL_t* tool, double allowance,
                                             ZLEVEL_t** levels);
// One plain level per distinct start height of the traces (merged within
// 0.001), top down, appended to *levels. 0; -2 null traces or list pointer.
[[nodiscard]] int32_t TahLevelsFromTraceHeights(TRACELISTNODE_t* traces, ZLEVEL_t** levels);
