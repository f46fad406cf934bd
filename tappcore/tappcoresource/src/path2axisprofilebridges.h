// Bridges (holding tabs) of profile passes: short stretches of the passes on
// the last levels where the tool lifts over the material, so that the part
// cut out stays attached to the stock. Spots are placed along each boundary
// (at the user's points or evenly), the passes are cut there and each cut
// stretch becomes a ramped or flat tab, or is left out.
#pragma once

#include <cstdint>

#include "mopparams.h"
#include "tah.h"
#include "trace.h"
#include "traceprofile.h"
#include "tracenest.h"

struct MILLTOOL_t;

// Bits of CUTPARAMS_t::bridgeFlags: the value without the keep-apart bit is
// the tab mode.
inline constexpr int32_t P2A_BRIDGE_KEEP_APART = 0x1000;
enum : int32_t {
  P2A_BRIDGE_RAMP = 1,  // a ramp up to the bridge top and down again
  P2A_BRIDGE_FLAT = 2,  // a flat lift to the bridge top
};
// Cleared on kept-curve boundaries once their passes are bridged.
inline constexpr int32_t P2A_BRIDGE_DONE_MARK = 0x1000000;

// Bridges on the passes of every level at most the lowest level (the last of
// the list) + bridge height - 1e-6, with the bridge settings of the cutting
// parameters; the compensation distance is the tool's radius at each
// level's first boundary. The double is not read. 0; -9 null level list; -2
// null parameters or tool; -61 a bridge length, height or distance not
// finite; the first failure of a region (ends the walk).
[[nodiscard]] int32_t Path2AxisBridgesOnLevels(const CUTPARAMS_t* cutParams, const MILLTOOL_t* tool, double unused,
                                               const TRACELISTNODE_t* bridgePoints, ZLEVEL_t* levels);
// Bridges on the pass groups of one region node: spots of length bridge
// length + 2 x compensation on the node's boundary (at the bridge points for
// a kept curve, none for a kept curve without points, else evenly); every
// pass or link whose start lies more than 1e-6 below lowestZ + height gets
// them, in the boundary's order (reversed for a pass running against the
// boundary; a spot over the start of a closed pass is cut first). The group
// lists are replaced only when all are made. 0 (nothing for a null node or
// one without groups); -61 a length, height or distance not finite; the
// cuts' codes.
[[nodiscard]] int32_t Path2AxisBridgesOnRegion(int32_t tabMode, int32_t keepApart, double lowestZ, double unused,
                                               double compensation, int32_t byDistance, int32_t count,
                                               double distance, double length, double height,
                                               const TRACELISTNODE_t* bridgePoints, TRACENEST_t* node);
// Bridges on one trace in space (saw, engrave): tabs of tabHeight at spots of
// length bridge length + 2 x compensation; *result (null first) receives the
// pieces, joined into one trace unless keepApart, and stays null when no
// spot is made or tabHeight is at most 1e-6 (the caller keeps its trace). 0
// (at once for a null or empty trace); -2 null result address; -61 a value
// not finite; the cuts' codes.
[[nodiscard]] int32_t Path2AxisBridgesOnTrace(int32_t tabMode, int32_t keepApart, double compensation,
                                              int32_t byDistance, int32_t count, double distance, double length,
                                              double tabHeight, const TRACELISTNODE_t* bridgePoints,
                                              const TRACE_t* trace, TRACELISTNODE_t** result);
// Cuts one spot (in plan view) out of *pass: the piece before it goes to
// *pieces (tag 130), the stretch under the spot becomes a tab of the mode
// (ramp to / flat at baseZ + tabHeight; another mode leaves it out) and *pass
// becomes the rest behind the spot. A spot over the start of a closed pass
// takes the stretch round the start. Nothing is cut (0) unless the spot's
// ends split the pass into exactly three pieces. 0; -2 null spot, pass
// address or piece list address; the tab builders' codes (*pass and
// *pieces unchanged).
[[nodiscard]] int32_t Path2AxisBridgesCutSpot(int32_t keepApart, const BRIDGESPOT_t* spot, double baseZ,
                                              double tabHeight, int32_t tabMode, TRACE_t** pass,
                                              TRACELISTNODE_t** pieces);
// The same in space: the tab rises by tabHeight above the trace's own heights.
[[nodiscard]] int32_t Path2AxisBridgesCutSpot3D(int32_t keepApart, const BRIDGESPOT_t* spot, double tabHeight,
                                                int32_t tabMode, TRACE_t** trace, TRACELISTNODE_t** pieces);
// Clears P2A_BRIDGE_DONE_MARK on the kept-curve boundaries of every level's
// nest. Null accepted.
void Path2AxisBridgesClearFlag(ZLEVEL_t* levels);
