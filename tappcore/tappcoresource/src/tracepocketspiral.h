// Offset spiral pocketing: the nested offset loops of a region (its pass
// sets, TRACENEST_t::subTree) cut as one continuous path. The outermost loop
// is cut whole; each step from a loop O to the loop I inside it is one turn
// that starts where the cut of O ended and blends, over one turn of the ring
// offset outward from I by step - tolerance, into I; the innermost loop is
// cut whole again. Where a loop holds several inner loops the path returns
// to it after each of them and, when asked, travels along it to the next.
//
// The path is the region's passGroups: every trace a copy with motion code
// CUT; a trace starting within 5 x tolerance (XY) of the path's end is
// appended to the last trace, any other starts a new group. A loop cut
// whole on a path already begun starts at its point nearest to the path's
// end; a loop or turn starting farther than 5 x tolerance but within 1.5
// step-overs of it is reached by a straight link that crosses no wall, so
// the path stays in one group. nestFlags TRACEPOCKETING_JOINED marks a loop
// put into the path.
#pragma once

#include <cstdint>

#include "trace.h"
#include "tracenest.h"

// Every region of the list and, recursively, the regions inside their
// islands (TracePocketSpiralNode). 0; -2 step or tolerance not above 0 or a
// tolerance not below the step; the first failure.
[[nodiscard]] int32_t TracePocketSpiralTree(int32_t outsideIn, int32_t travelAlongParent, double tolerance,
                                            double step, TRACENEST_t* regions);
// For every pass set of the node: its top loop, then the spiral of the loops
// inside it (TracePocketSpiralJoin); with outsideIn 0 each pass set's own
// groups are reversed once (the traces, their order and the groups' order),
// so every pass set runs inside-out. 0; -9 null node; -2 as above; the
// first failure (the path built so far stays).
[[nodiscard]] int32_t TracePocketSpiralNode(int32_t outsideIn, int32_t travelAlongParent, double tolerance,
                                            double step, TRACENEST_t* region);
// The spiral of one pass-set node and everything inside it. 0 (also for a
// null node); -2 a return asked for without a path end; the steps' codes.
[[nodiscard]] int32_t TracePocketSpiralJoin(double tolerance, int32_t travelAlongParent, double step,
                                            TRACENEST_t* passSet, TRACENEST_t* region);
// One spiral turn from the outer loop into the inner loop, appended to the
// region's path; where the turn's ring leaves the region it is clipped to it
// (nothing left, or a turn that would cross a wall: the inner loop is cut
// plainly and marked joined). 0 (nothing for a missing
// node or loop); -2 bad step or tolerance; the clip's other codes and the
// steps' codes.
[[nodiscard]] int32_t TracePocketSpiralTransition(double tolerance, double step, TRACENEST_t* outer,
                                                  TRACENEST_t* inner, TRACENEST_t* region);
// Clips the closed ring to the region (boundary less islands): the largest
// loop left replaces *ring, keeping its orientation and starting near its
// old start. 0; -1 nothing left (*ring unchanged); -2 a missing region,
// boundary or ring; the steps' codes.
[[nodiscard]] int32_t TracePocketSpiralClipRing(double tolerance, TRACENEST_t* region, TRACE_t** ring);
// Appends a CUT copy of the trace to the path: joined to the last trace when
// it starts within 5 x joinBase (XY) of its end, else as a new group. 0; -9
// null trace; -2 null groups; -7.
[[nodiscard]] int32_t TracePocketSpiralAppendPass(double joinBase, const TRACE_t* trace, TRACEGROUP_t** groups);
// TracePocketSpiralAppendPass for every trace of the list in order.
[[nodiscard]] int32_t TracePocketSpiralAppendList(double joinBase, const TRACELISTNODE_t* list, TRACEGROUP_t** groups);
// *point = the end of the last trace of the last group. 0; -2 no group, no
// trace or null point.
[[nodiscard]] int32_t TracePocketSpiralPathEnd(const TRACEGROUP_t* groups, POINT3_t* point);
// 1 when no vertex carries TRACEVTX_SIDE1 (TRACEVTX_SIDE2), else 0 (also
// for a null trace).
int32_t TracePocketSpiralHasNoSide1(const TRACE_t* trace);
int32_t TracePocketSpiralHasNoSide2(const TRACE_t* trace);
