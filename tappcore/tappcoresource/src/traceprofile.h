// Profile passes of boundary traces and the tests they share with the entry
// moves and the pocketing links.
#pragma once

#include <cstdint>

#include "trace.h"

struct MILLTOOL_t;

// 1 when trace a comes closer than distance to trace b in plan view (its
// half-length point or its end point, tested only for |distance| > 1e-6) or
// crosses it (crossings within 1e-6 of the free ends do not count), else 0.
// A crossing count that fails counts as a conflict.
int32_t TraceProfileConflicts(double distance, const TRACE_t* a, const TRACE_t* b);

// Restarts a closed trace: at its point nearest to the nearest start point
// of startPoints (the starts of its traces, compared in space) closer than
// distance (strictly); when none is, and longestSegment is set, at the
// middle of its longest segment (the first of equal ones). Nothing for an
// open trace, or without start points and flag. 0; -9 null trace; the
// restart's codes.
[[nodiscard]] int32_t TraceProfileSetStart(const TRACELISTNODE_t* startPoints, double distance, int32_t longestSegment,
                                           TRACE_t* trace);

// *out = the compensation distance of a profile of the trace at level z: the
// tool's cutting radius at the height of the trace's start above the level,
// plus extra; extra alone when compensation equals -1 within 1e-14 (no tool
// radius enters, and the tool is not asked). *out is written only on
// success. 0; -2 null trace or output; -19 a trace without vertices; the
// radius query's codes (-2 for tool types without a radius).
[[nodiscard]] int32_t TraceProfileOffsetAtDepth(const TRACE_t* trace, const MILLTOOL_t* tool, double z, double extra,
                                                double compensation, double* out);

// ---- Lead moves of a pass group -----------------------------------------------

struct ENGRETPARAMS_t;
struct TRACENEST_t;

// Adds lead moves to every pass group of the node that holds traces, the
// node's trace being the boundary they keep away from: a lead-in before the
// first trace (engage type 4 a line of the lead-in length turned by the
// lead-in angle, tag 111; 5 a quarter circle of the lead-in arc radius
// tangent to the pass, on the side away from the boundary, tag 112), a
// lead-out after the last (retract types 4 and 5 with the lead-out values,
// tags 114 and 115) and, with extension mode 3 (approachType), a straight
// extension before the lead-in (tag 104) and after the lead-out (tag 120),
// turned by minus the extension angles. Leads are flat at the height of the
// pass end they meet; a pass end without a direction of 1e-6 gets none.
// With conflictCheck set a lead that comes closer to the boundary than the
// pass end it meets, or crosses it, is left out. 0 (also for a null node,
// block or groups); -7; the builders' codes (the leads added so far stay).
[[nodiscard]] int32_t TraceProfileAddLeads(int32_t conflictCheck, const ENGRETPARAMS_t* engageRetract,
                                           const void* unused, TRACENEST_t* node);
