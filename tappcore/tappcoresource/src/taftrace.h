// Operations on the two sides of contact traces (see tafscan.h): the closed
// contact-band loops between the sides, the traces of tool tips touching
// one side, their joining and closing by end tips, the repair of swapped
// sides, orientation by height, the clamping of side contacts high above
// the tip, and the cutting of contact traces into steep and flat runs.
//
// Vertex flags written here are whole values of the flags field:
// TAFTRACE_SIDE_TIP_END on the end vertices of a side tip trace (the spike
// test keeps them), and the caller's value on the vertices where
// TafJoinNearEnds or TafCloseNearEnds joined or closed traces.
//
// Every list handed out is new and owned by the caller (TraceListFree).
#pragma once

#include <cstdint>

#include "mtool.h"
#include "ring.h"
#include "trace.h"

// Flags of the first and last vertex of a side tip trace.
inline constexpr int32_t TAFTRACE_SIDE_TIP_END = 15;
// The spike limit of the band loops and side tip traces: the XY cosine of
// the angle between the two arms above which a vertex is a spike tip.
inline constexpr double TAFTRACE_SPIKE_COSINE = 0.99;

// Debug switches (0: nothing is drawn). Nothing in the system sets them;
// set, the operation clears the debug display and draws its input and
// result through the drawing hooks. They never change a result.
extern int32_t tafTraceDebugBands;     // TafSideTraces
extern int32_t tafTraceDebugSideTips;  // TafSideTipTraces
extern int32_t tafTraceDebugJoins;     // TafJoinNearEnds, TafCloseNearEnds
extern int32_t tafTraceDebugSides;     // TafFixContactSides
extern int32_t tafTraceDebugSlopes;    // TafSlopeRuns

// ---- Contact-side traces ----------------------------------------------------

// *loop = the closed band loop of the trace: the point A of every vertex
// first to last, the point B of every vertex last to first, and the first
// again (only the positions set). A null or empty trace gives null and 0;
// -7 (nothing returned).
[[nodiscard]] int32_t TafSideBandLoop(const TRACE_t* trace, TRACE_t** loop);
// TraceSimplifyTest (cosineLimit: the address of a double): 1 when the
// vertex is the tip of a spike, the XY dot product of its unit arms to the
// neighbours (arms not above 1e-6 long are taken as they are) above the
// limit; 0 for a vertex flagged TAFTRACE_SIDE_TIP_END and for null.
int32_t TafSpikeVertex(void* cosineLimit, const TRACEVERTEX_t* vertex, const TRACEVERTEX_t* previous,
                       const TRACEVERTEX_t* next);
// *bands = the band loops of every trace in list order, spikes removed,
// split at their self-crossings into loops (the pieces joined again by the
// leftmost turn at each crossing), each closed and counter-clockwise; loops
// without area are dropped. *bands is null
// first; a null or empty list gives 0 and no list. 0; -7; callees' errors
// (everything built freed, *bands null).
[[nodiscard]] int32_t TafSideTraces(const TRACELISTNODE_t* list, TRACELISTNODE_t** bands);
// *tips = two traces of tool tips, one per side: the side that lies on the
// left of more line segments (by (vectorA x vectorB) . segment, side B on a
// tie) first to last, then the other last to first. A vertex holds the
// side's contact as point A and normal as vector A, the tip placed there
// (with the tool's stock allowance) as position, the flags
// TAFTRACE_SIDE_TIP_END on the end vertices (else the source's), and in
// vector B's x -1 on interior vertices and, on the end vertices, 1: the id
// of the contact trace within the call. A null trace or one without
// vertices gives 0 and no list. 0; -7; ring and tip errors (list freed).
[[nodiscard]] int32_t TafSideTipTraces(const MILLTOOL_t* tool, const TRACE_t* trace, TRACELISTNODE_t** tips);
// TafSideTipTraces on every trace in list order, each pair cleared of
// spikes; the end vertices carry the trace's index in the list plus 1 as
// its id. Same results and failure rule.
[[nodiscard]] int32_t TafSideTipTraceList(const MILLTOOL_t* tool, const TRACELISTNODE_t* list,
                                          TRACELISTNODE_t** tips);
// Closes every open trace (ends apart by more than 1e-14 in XY) whose end
// tips (from point A and vector A) lie less than distance apart in 3D: both
// end vertices get flags, the first vertex is repeated, *closed becomes 1
// (never cleared). 0; -2 null list address or empty list; callees' errors.
[[nodiscard]] int32_t TafCloseNearEnds(double distance, const MILLTOOL_t* tool, int32_t flags, int32_t* closed,
                                       TRACELISTNODE_t** list);
// Joins open traces end to start by their end tips: the trace whose start
// tip is nearest (3D, the first of equals) to an open trace's end tip, if
// nearer than distance, is appended (its node freed), or closes the trace
// when it is the trace itself; the two vertices get flags. Repeats from
// the head until nothing joins. *joined is cleared, then 1 after a join.
// 0; -2 null list address or empty list; callees' errors.
[[nodiscard]] int32_t TafJoinNearEnds(double distance, const MILLTOOL_t* tool, int32_t flags, int32_t* joined,
                                      TRACELISTNODE_t** list);
// Swaps the sides of every vertex from the first one whose sides crossed
// over with respect to its predecessor (the side segments cross in XY, a
// vertical step exchanged them, or the normals match crosswise) to the end
// of its trace. An open trace is checked from its second vertex; a closed
// one from its first, against the start of its last segment at least the
// chord tolerance long (none: the trace is left). Always 0 (null allowed).
int32_t TafFixContactSides(TRACELISTNODE_t* list);
// Mode 0 reverses the traces of list that fall (start more than 1e-6
// above the end), mode 1 those that rise; then lists A and B are oriented
// by their sides (TafOrientTracesBySides) and, with reverse 1, reversed.
// unused is not read. 0 or the first error.
[[nodiscard]] int32_t TafOrientTracesByZ(double unused, int32_t mode, int32_t reverse, TRACELISTNODE_t* list,
                                         TRACELISTNODE_t* listA, TRACELISTNODE_t* listB);
// Every side contact lying at least limit above its vertex gets a
// horizontal normal (a normal without XY part left) and the contact
// recomputed from the tip. unused is not read. Always 0 (null allowed).
int32_t TafClampSideContacts(const void* unused, const MILLTOOL_t* tool, double limit, TRACELISTNODE_t* list);
// Recomputes both normals of every vertex from the tool, the position and
// the side's contact. 0; the first error of the normal.
[[nodiscard]] int32_t TafSideNormals(const MILLTOOL_t* tool, TRACE_t* trace);
// Removes an end vertex whose segment is shorter than distance while a side
// contact moves more than 5 times that length along it, at the start and
// then at the end of every trace. 0; a ring error.
[[nodiscard]] int32_t TafTrimJumpingEnds(double distance, TRACELISTNODE_t* list);
// Debug drawing only: lines between the side-A contacts and between the
// side-B contacts of consecutive CELLCROSSING_t records of the ring.
void TafDebugDrawCrossingSides(const RING_t* crossings);

// ---- Slope runs ----------------------------------------------------------------
// The slope of a segment: the angle in degrees between its 3D direction and
// its horizontal direction (90 for a vertical one). Steep: at least the
// limit.

// Appends to *list a new trace of the vertices from first to last of the
// source; when extension exceeds 1e-6 and the piece is longer than minimum
// (below 1e-6: twice the extension), it is extended along the source by
// the extension at each end that is not the source's own end, the last
// vertex interpolated (normals from the tool). Nothing for a null source
// or one of at most one vertex. 0; -7; ring errors.
[[nodiscard]] int32_t TafExtractPiece(const MILLTOOL_t* tool, double extension, double minimum, const TRACE_t* source,
                                      RINGNODE_t* first, RINGNODE_t* last, TRACELISTNODE_t** list);
// Cuts the node's trace into steep and flat runs (runs not longer than the
// minimum steep or flat length merge into the next run; a steep run turning
// between rising and falling is cut there when longer than the minimum) and
// appends them, extended, to *steep and *flat. -2 null node; 0 without a
// trace; a trace of at most one vertex is freed (node's trace null), 0.
[[nodiscard]] int32_t TafSlopeRuns(double angleLimit, const MILLTOOL_t* tool, double extension, double minSteep,
                                   double minFlat, TRACELISTNODE_t* node, TRACELISTNODE_t** steep,
                                   TRACELISTNODE_t** flat);
// Replaces the list by the flat runs of its traces (no merging, no
// extension). 0 or the first error: the pieces made are freed and the list
// keeps the traces not yet cut.
[[nodiscard]] int32_t TafSplitTracesBySlope(double angleLimit, const MILLTOOL_t* tool, TRACELISTNODE_t** list);
// Consumes *input into steep and flat runs; pieces longer than 5 tolerance
// and shorter than their minimum are offered to the other kind's list
// (joined end to start within 1e-6) and otherwise go to *shortPieces
// (steep ones first), which is then chained end to start. 0 or the first
// error (the pieces already appended stay with the caller).
[[nodiscard]] int32_t TafFilterTracesByLength(double tolerance, const MILLTOOL_t* tool, double angleLimit,
                                              double minSteep, double minFlat, double extension,
                                              TRACELISTNODE_t** input, TRACELISTNODE_t** steep,
                                              TRACELISTNODE_t** flat, TRACELISTNODE_t** shortPieces);
