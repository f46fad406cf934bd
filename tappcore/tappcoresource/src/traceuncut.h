// Uncut regions between a pass loop and the loops one step inside it: the
// material inside the loop's offset by the tool radius and outside the inner
// loops' offsets, as closed counter-clockwise loops (a region with holes is
// one loop, each hole joined through a zero-width slit). Also the markers
// that record such regions on a pass-set tree (a point where one tool
// footprint covers the region, else the region's outline) and the splice
// that joins a loop into a pass.
//
// An open trace stands for its there-and-back outline: the trace followed by
// its reverse, whose right offset is the outline around it.
//
// simplifyTol is read through its address; null and 0 mean no
// simplification. Every failure is reported and passed on; the working
// lists are freed and nothing is stored.
#pragma once

#include <cstdint>

#include "trace.h"
#include "tracenest.h"

// ---- Regions ---------------------------------------------------------------

// *regions = a new list of the uncut regions between pass P and its inner
// loops Q (null when there are none). P and Q are left as they were. 0 with
// nothing stored for a null P; -2 null regions; the steps' codes.
[[nodiscard]] int32_t TraceUncutPassRegions(double r, const double* simplifyTol, const TRACE_t* pass,
                                            const TRACELISTNODE_t* inner, TRACELISTNODE_t** regions);
// The uncut regions of one offset loop A against the offset list B, appended
// to *out. side 1: A encloses B (regions counter-clockwise); 0: A lies inside
// a loop of B. 0; -9 null loop; -2 null out; the steps' codes.
[[nodiscard]] int32_t TraceUncutLoopRegions(int32_t side, const double* simplifyTol, const TRACE_t* loop,
                                            const TRACELISTNODE_t* offsets, TRACELISTNODE_t** out);
// Joins split pieces into closed faces (1e-6, smallest turn), drops faces of
// area up to max(TOL_CHORD^2, 1e-6), frees those of the unwanted turn
// (clockwise for side 1, counter-clockwise for side 0) and appends the
// others to *out, reversed when reverse is set and side is 0. *pieces is
// consumed. 0; -9 null pieces pointer; -2 null out; the steps' codes.
[[nodiscard]] int32_t TraceUncutPiecesToRegions(int32_t side, int32_t reverse, const double* simplifyTol,
                                                TRACELISTNODE_t** pieces, TRACELISTNODE_t** out);
// *classOut = 0 when the trace lies inside (or on) a loop of the list, 1 when
// a loop of the list lies inside (or on) the trace, 2 when neither. 0; -2
// null trace or output; the containment's codes.
[[nodiscard]] int32_t TraceUncutClassifyAgainstList(const TRACE_t* trace, const TRACELISTNODE_t* list,
                                                    int32_t* classOut);

// ---- Splices ---------------------------------------------------------------

// Makes pass P run, at parameter passParam of its segment starting at
// *passNode, straight to loopPoint (parameter loopParam of the loop segment
// starting at *loopNode), once around the loop and back. Parameters within
// 1e-14 of a segment end splice at that vertex; a line of 1e-6 or less takes
// nothing; an arc is cut into two arcs. The loop is left started at the
// point and reversed. 0; -9 null pass; -2 null node pointers or loop; the
// codes of the restart and the insertions.
[[nodiscard]] int32_t TraceUncutSpliceLoop(double passParam, double loopParam, const POINT3_t* loopPoint,
                                           RINGNODE_t** passNode, RINGNODE_t** loopNode, TRACE_t* loop,
                                           TRACE_t* pass);
// The insertion step: after node N of the pass, a copy of N's record at the
// loop point, the loop from there in its own direction, and the copy again.
// 0; -9 null pass; -2 null node, point or loop; the codes of the restart and
// the insertions.
[[nodiscard]] int32_t TraceUncutSpliceLoopAtNode(RINGNODE_t* node, double loopParam, const POINT3_t* loopPoint,
                                                 RINGNODE_t** loopNode, TRACE_t* loop, TRACE_t* pass);

// ---- Markers ---------------------------------------------------------------

// Records an uncut region of the loop of node: a point marker (a one-vertex
// trace at the centre of the region's enclosing circle, the region loop
// freed) when the tool radius r reaches the circle's radius, else the region
// loop itself. With toChild set and children present it goes to the child
// nearest to it (the first of equally near ones), else to the node; into
// cleanupPasses, as a node tagged CLS_MOTION_ZLEVEL. *region is taken over
// on success (null after). 0; -9 null node or region; -26 open region; -7.
[[nodiscard]] int32_t TraceUncutAddMarker(int32_t toChild, double r, TRACE_t** region, TRACENEST_t* node);
// Marks the uncut regions of every loop with children in a pass-set forest,
// at every depth. 0; -9 null forest; the steps' codes (markers placed so far
// stay).
[[nodiscard]] int32_t TraceUncutMarkTree(int32_t toChild, double r, const double* simplifyTol, TRACENEST_t* forest);
// An enclosing circle of a closed trace in XY (one widening pass from the
// larger pair of axis extremes; not the least one), centre at z 0. A trace
// of at most two vertices leaves the outputs as they were. 0; -9 null trace;
// -2 null output; -26 open trace.
[[nodiscard]] int32_t TraceUncutBoundingCircle(const TRACE_t* trace, double* radius, POINT3_t* centre);

// ---- Boundary passes, entry start and corner spikes --------------------------

struct MILLTOOL_t;

// Appends the passes of the region's loop (split by side flags,
// TahSplitTraceByFlags, each piece with the loop's motion code) and of every
// island (one new group per island, nodes tagged CUT). reverse 1 reverses
// every piece. With startPoint the region's pieces continue the last group
// (TracePocketingAddPass, the first piece started nearest the point when it
// is closed) and the point ends at the last piece's end; without it they
// form one new group. 0; -2 neither region nor islands, or null groups; -7;
// the split's and restart's codes.
[[nodiscard]] int32_t TraceUncutAddBoundaryPasses(int32_t reverse, POINT3_t* startPoint, TRACENEST_t* region,
                                                  TRACENEST_t* islands, TRACEGROUP_t** groups);
// *result = the loop of the trace's left offset by distance nearest (XY) to
// the point (the first of equally near ones), started at its point nearest
// to it; what *result held is not freed (the caller may still own it), the
// other loops are. 0; -9 null result or *result; -2 no offset loop or null
// point; the offset's codes.
[[nodiscard]] int32_t TraceUncutOffsetStartNear(double distance, const POINT3_t* point, const TRACE_t* trace,
                                                TRACE_t** result);
// For every region node whose trace starts at or above zLimit - 1e-6:
// spikes (TraceUncutCornerSpikes, angles 0 to pi/2) at zSpike on the traces
// of its top pass-set loops, length + r(z0 - zLimit) - r(z0 - zSpike) with r
// the tool radius at a height above the tip. 0; -9 null forest; the tool's
// and insertions' codes.
[[nodiscard]] int32_t TraceUncutTreeCornerSpikes(const MILLTOOL_t* tool, double zSpike, double zLimit, double length,
                                                 TRACENEST_t* forest);
// At every corner of the trace (its closing corner too when closed) whose
// angle between the reversed incoming tangent and the outgoing left normal
// lies in [minAngle, maxAngle]: an out-and-back spike C, S, C with S at
// height zSpike, length x |C - M| away from M = C + (u + n) / 2. Segments
// shorter than 1e-6 are passed over; corners not turning in XY get none.
// 0; -9 null trace; -7.
[[nodiscard]] int32_t TraceUncutCornerSpikes(double zSpike, double length, double minAngle, double maxAngle,
                                             TRACE_t* trace);
