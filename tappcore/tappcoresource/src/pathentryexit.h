// Entry and exit moves of the 2.5-axis passes: the entry/exit block of an
// operation, filled from its engage and retract settings, and the approach,
// entry, overlap, exit and departure moves added to every pass group of a
// region node. A move that runs into material or comes closer than the pass
// itself to the boundaries or the obstacles is dropped, not an error.
//
// Moves are trace-list nodes of the pass group; the node's tag holds the
// motion kind (102 link, 104/105 approach, 107-109 ramp, zigzag and helix
// entry, 111/112 lead-in, 114/115 lead-out, 120/121 departure) and its
// compensation field the cutter compensation code (205/206 on the approach,
// 207 on the departure, 208/209 on the link after a ramp).
#pragma once

#include <cstdint>

#include "mopparams.h"
#include "trace.h"
#include "traceclosest.h"
#include "tracenest.h"

// Entry kinds, approach kinds, exit kinds and departure kinds of ENTRYEXIT_t.
enum : int32_t {
  ENTRY_NONE = 0,
  ENTRY_RAMP = 2,
  ENTRY_ZIGZAG = 3,
  ENTRY_HELIX = 4,
  ENTRY_LINE = 5,
  ENTRY_ARC = 6,
};
enum : int32_t { APPROACH_NONE = 0, APPROACH_VERTICAL = 1, APPROACH_ANGLED = 2 };
enum : int32_t {
  EXIT_NONE = 0,
  EXIT_LINE = 2,
  EXIT_ARC = 3,
  EXIT_FREE_LINE = 4,
  EXIT_FREE_ARC = 5,
};
enum : int32_t { DEPARTURE_NONE = 0, DEPARTURE_VERTICAL = 1, DEPARTURE_ANGLED = 2 };

// Motion kinds of the moves (TRACELISTNODE_t::tag).
enum : int32_t {
  MOVE_LINK = 102,
  MOVE_APPROACH_ANGLED = 104,
  MOVE_APPROACH_VERTICAL = 105,
  MOVE_RAMP = 107,
  MOVE_ZIGZAG = 108,
  MOVE_HELIX = 109,
  MOVE_LEAD_IN_LINE = 111,
  MOVE_LEAD_IN_ARC = 112,
  MOVE_LEAD_OUT_LINE = 114,
  MOVE_LEAD_OUT_ARC = 115,
  MOVE_PREPARED_RAMP = 119,  // a pass bringing its own ramp as its first trace's attachment
  MOVE_DEPARTURE_ANGLED = 120,
  MOVE_DEPARTURE_VERTICAL = 121,
};

// Compensation codes of the moves (TRACELISTNODE_t::compensation).
enum : int32_t {
  CUTCOM_LEFT = 205,
  CUTCOM_RIGHT = 206,
  CUTCOM_OFF = 207,
  CUTCOM_KEEP_A = 208,
  CUTCOM_KEEP_B = 209,
};

// Values copied for the pocket kinds; not read by the moves.
struct ENTRYEXITCOPY_t {
  int32_t value;
  double values[4];
};

// The entry/exit block of one operation; every field starts at zero.
struct ENTRYEXIT_t {
  int32_t entryKind;            // ENTRY_*
  double pocketApproachHeight;  // copy of the pocket approach height; not read by the moves
  double zigzagLength;
  double rampAngle;  // degrees
  double rampHeight;
  double helixDiameter;
  double leadInRadius;
  double leadInLength;
  double leadInAngle;    // degrees
  int32_t approachKind;  // APPROACH_*
  double approachHeight;
  double approachAngle;  // degrees
  double approachLength;
  int32_t exitKind;  // EXIT_*
  double leadOutLength;
  double leadOutAngle;  // degrees
  double leadOutRadius;
  int32_t departureKind;  // DEPARTURE_*
  double departureAngle;  // degrees
  double departureLength;
  double departureHeight;
  int32_t everyLevel;  // non-zero: every level of a region gets its full entry and exit
  ENTRYEXITCOPY_t pocketCopy;
  double overlapLength;
  double entryHeight;  // line and arc lead-ins descend from this height above the pass
  double exitLift;     // line and arc lead-outs rise by this
};

// Fills the zeroed block for the operation type: 34, 55, 62 pocket kinds; 35
// and 36 profile kinds (35 with overlap); 40 and 41 the third layout; any
// other type leaves it zero. 0; -9 null parameters or block.
[[nodiscard]] int32_t PathEntryExitFromParams(int32_t type, const ENGRETPARAMS_t* params, ENTRYEXIT_t* block);

// The level boundaries' facts and segments gathered once for the conflict
// tests of a walk over the pass groups (built by the walks; opaque).
struct ENTRYEXITBOUNDS_t;

// What every move operation of a level is given.
struct ENTRYEXITARGS_t {
  double tolerance;
  int32_t* entryState;  // may be null; a set state gives the next ramp of a compensated left cut the uncut loop
  int32_t type;         // operation type (52 and 56 already mapped to 35 by the level output)
  int32_t cutMode;
  int32_t cutDirection;  // 1 = left
  int32_t compensation;  // non-zero: compensation codes on the moves
  int32_t check;         // non-zero: conflict tests (1 from every caller)
  double clearanceZ;
  double depthStep;  // of the level (0 for the first)
  const ENTRYEXIT_t* block;
  const TRACELISTNODE_t* boundaries;  // region boundaries of the level
  const TRACELISTNODE_t* obstacles;   // may be null
  double offsetDistance;              // how far the passes keep from the boundaries
  double toolRadius;
  ENTRYEXITBOUNDS_t* bounds;  // the walk's, where the tests keep what they find; null: they walk the loops
};

// The local frame at the start (or, reversed, the end) of a pass.
struct ENTRYEXITFRAME_t {
  int32_t set;  // 0 when the pass has no horizontal direction there: no lead and no free-side move from it
  POINT3_t position;
  POINT3_t tangent;  // horizontal, unit; reversed at the end of a pass
  POINT3_t normal;   // side normal, towards the free side
  POINT3_t binormal;
};

// Approach, entry, overlap, exit and departure for every pass group of the
// node that has a trace list. The suppression of a second ramp from the end
// of the previous one lives for one call. 0; -9 null node or block; the
// first failing group's code.
[[nodiscard]] int32_t PathEntryExitPassGroups(double tolerance, int32_t* entryState, int32_t type, int32_t cutMode,
                                              int32_t cutDirection, int32_t compensation, int32_t check,
                                              double clearanceZ, double depthStep, int32_t unused,
                                              const ENTRYEXIT_t* block, const TRACELISTNODE_t* boundaries,
                                              const TRACELISTNODE_t* obstacles, double offsetDistance,
                                              double toolRadius, TRACENEST_t* node);
// Entry and approach only.
[[nodiscard]] int32_t PathEntryExitEntryOnly(double tolerance, int32_t* entryState, int32_t type, int32_t cutMode,
                                             int32_t cutDirection, int32_t compensation, int32_t check,
                                             double clearanceZ, double depthStep, int32_t unused,
                                             const ENTRYEXIT_t* block, const TRACELISTNODE_t* boundaries,
                                             const TRACELISTNODE_t* obstacles, double offsetDistance, double toolRadius,
                                             TRACENEST_t* node);
// Overlap, exit and departure only.
[[nodiscard]] int32_t PathEntryExitExitOnly(double tolerance, int32_t* entryState, int32_t type, int32_t cutMode,
                                            int32_t cutDirection, int32_t compensation, int32_t check,
                                            double clearanceZ, int32_t unused, const ENTRYEXIT_t* block,
                                            const TRACELISTNODE_t* boundaries, const TRACELISTNODE_t* obstacles,
                                            double offsetDistance, double toolRadius, TRACENEST_t* node);

// ---- Inner operations -----------------------------------------------------------

// Ramp memory of one PathEntryExitPassGroups call.
struct ENTRYEXITRAMPS_t {
  int32_t tried;         // ramp entries reached so far
  POINT3_t previousEnd;  // end of the last ramp trace
};

// The frame at the start (atEnd 0) or end (atEnd 1) of the group's passes:
// the side normal points from the region boundary (node's loop, else the
// nearest level boundary) to the pass; where the pass lies on the boundary,
// the boundary's left normal for types 35, 52, 56, 61, a probe for the
// others. frame->set stays 0 without a horizontal direction. 0; -9 null
// group, arguments or frame.
[[nodiscard]] int32_t PathEntryExitLocalFrame(int32_t atEnd, const ENTRYEXITARGS_t* args, const TRACENEST_t* node,
                                              const TRACEGROUP_t* group, ENTRYEXITFRAME_t* frame);
// The entry move of the group (ramp, zigzag, helix, line or arc lead-in);
// *leadIn = 1 when a line or arc lead-in was added, *frame the start frame.
[[nodiscard]] int32_t PathEntryExitAddEntry(const ENTRYEXITARGS_t* args, ENTRYEXITRAMPS_t* ramps, TRACENEST_t* node,
                                            TRACEGROUP_t* group, ENTRYEXITFRAME_t* frame, int32_t* leadIn);
// The approach before the first move of the group.
[[nodiscard]] int32_t PathEntryExitAddApproach(const ENTRYEXITARGS_t* args, const TRACENEST_t* node,
                                               const ENTRYEXITFRAME_t* leadFrame, int32_t leadIn, TRACEGROUP_t* group);
// The overlap past the start of a closed last pass and the exit move;
// *exitMade = 1 when an exit was added, *frame the end frame.
[[nodiscard]] int32_t PathEntryExitAddOverlapAndExit(const ENTRYEXITARGS_t* args, TRACENEST_t* node,
                                                     TRACEGROUP_t* group, ENTRYEXITFRAME_t* frame, int32_t* exitMade);
// The departure after the last move of the group.
[[nodiscard]] int32_t PathEntryExitAddDeparture(const ENTRYEXITARGS_t* args, const TRACENEST_t* node,
                                                const ENTRYEXITFRAME_t* exitFrame, int32_t exitMade,
                                                TRACEGROUP_t* group);
// *direction = the horizontal unit direction into the free part of the
// region at position. 0; -9 null node, position or direction; the
// location's codes.
[[nodiscard]] int32_t PathEntryExitFreeSideDirection(const TRACENEST_t* node, const POINT3_t* position,
                                                     POINT3_t* direction);
// *point = the point at length along the trace from its start, *position its
// place on the trace. 0; -2 length beyond the trace; -9 null argument.
[[nodiscard]] int32_t PathEntryExitPointAtLength(const TRACE_t* trace, double length, POINT3_t* point,
                                                 TRACEPOS_t* position);
// *hit = 1 when the move ends in material of a trace of the list (traces
// with a vertex flagged 0x2 left out; open ones as their outline at
// outlineDistance) or comes closer than clearance to one. 0; -9 null move
// or hit; the outline's codes.
[[nodiscard]] int32_t PathEntryExitConflicts(const TRACE_t* move, const TRACELISTNODE_t* list, double clearance,
                                             double outlineDistance, double tolerance, int32_t* hit);
// 1 when the move ends inside a closed obstacle or touches one.
int32_t PathEntryExitHitsTraces(const TRACE_t* move, const TRACELISTNODE_t* obstacles);
// 1 when the move's end lies in material of the trace: inside it, or with
// orientation inside a clockwise or outside a counter-clockwise trace.
int32_t PathEntryExitEndInMaterial(const TRACE_t* move, const TRACE_t* trace, int32_t useOrientation);
// *outline = the closed outline of an open trace at distance. 0; -2
// distance at most 1e-6 or a closed trace; -79 null trace or no closed
// outline; -9 null output.
[[nodiscard]] int32_t PathEntryExitOpenOutline(const TRACE_t* trace, double distance, double tolerance,
                                               TRACE_t** outline);
