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

class CProgressMonitor;
struct ARRAY_t;
struct MACHCTX_t;
struct PROJECTOR_t;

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

// ---- Valley cross sections ----------------------------------------------------------
//
// A cross section (cross pass) runs from P to Q, the tool tips touching the
// two side contacts of a valley station, over the tool positions dropped
// along the line between them. Its vertices carry positions only.

// The context of the probes and of the link refinement (on the caller's stack).
struct TAFPROBECTX_t {
  double tolerance;        // mean of the inside and outside tolerance
  double probeDistance;    // how far TafProbeAlong probes
  POINT3_t segmentStart;   // the segment last probed or tested
  POINT3_t segmentEnd;
  ARRAY_t* positions;      // TOOLPOS_t filled by the projector, not owned
  PROJECTOR_t* projector;  // appends to positions, not owned
};

// The callback of TafProbeAlong: nonzero with a point in the record's position.
using TafProbeAlongFn = int32_t (*)(TAFPROBECTX_t* context, const POINT3_t* a, const POINT3_t* b,
                               TRACEVERTEX_t* vertex);

// *pass = the cross pass from P to Q over the dropped positions (tolerance
// t): gaps filled at the lower neighbour height, the start and end found
// near P and Q (snapped to their heights within 0.1 t, P and Q added within
// 2 t, the crossing of their height taken farther off), end spikes trimmed.
// The positions' gaps are filled in place. *pass null first; 0 and no pass
// for null positions; -2 when no position was found; -7.
[[nodiscard]] int32_t TafCrossPass(double tolerance, const POINT3_t* p, const POINT3_t* q, ARRAY_t* positions,
                                   TRACE_t** pass);
// The earlier variant: the start snapped within 0.5 t and P added within t;
// the pass ends at the first position found walking back from the last
// that lies on Q or has Q between it and its successor, and Q is never
// added. Codes as TafCrossPass. No caller.
[[nodiscard]] int32_t TafCrossPassFirstFound(double tolerance, const POINT3_t* p, const POINT3_t* q,
                                             ARRAY_t* positions, TRACE_t** pass);
// Drops the tool along a-b; the first place where the dropped path reaches
// the mid height of the context's segment goes into the record's position
// (its height that mid height): 1, else 0 (also when the projector fails,
// which is reported).
int32_t TafMidHeightCrossing(TAFPROBECTX_t* context, const POINT3_t* a, const POINT3_t* b, TRACEVERTEX_t* vertex);
// TafMidHeightCrossing, or the midpoint of a and b when it finds nothing. 1.
int32_t TafProbeCrossingPoint(TAFPROBECTX_t* context, const POINT3_t* a, const POINT3_t* b, TRACEVERTEX_t* vertex);
// The crossing callback of the link refinement (GBuffSurfaceFn): the same
// over the last two probe points (the probe across the link); the first
// two are not read. 1.
int32_t TafLinkCrossingPoint(void* context, const POINT3_t* unused1, const POINT3_t* unused2, const POINT3_t* a,
                             const POINT3_t* b, POINT3_t* point);
// Probes from the vertex by distance along the unit direction (the context's
// segment set to that probe) and moves the vertex's x and y to the point the
// callback returns. The callback's result.
int32_t TafProbeAlong(double distance, TRACEVERTEX_t* vertex, const POINT3_t* direction, TAFPROBECTX_t* context,
                      TafProbeAlongFn probe);

// *list = two traces of tool tips along the sides of the contact trace (A,
// then B), one per point at the step along it: the tips touching the side
// contacts (raised by the stock allowance), moved on steep sides to where
// the dropped tool crosses their height, smoothed (kept as they are when
// the smoothing fails). 0 and no list for a null trace; -2 null context or
// list, or a step not above 0; -7; the callees' codes (nothing handed out).
// No caller.
[[nodiscard]] int32_t TafSideTipTracesProbed(double probeDistance, const TRACE_t* trace, MACHCTX_t* context,
                                             double step, TRACELISTNODE_t** list);

// ---- Valley and curve finishing cores -------------------------------------------------

// Walks the valley trace from the record's point by the step (steep
// segments count longer, up to step / verticalStep times; near-vertical
// ones nothing): the first call (*cursor null) gives the first vertex, later
// calls the next point (and every vertex with keepVertices), then the last
// vertex; 1 with the point (position, sides and normals) in the record, 0
// when the trace is used up or null. -2 for a step not above 0 or a
// vertical step below 0 or either not finite.
[[nodiscard]] int32_t TafWalkSides(const TRACE_t* trace, const MILLTOOL_t* tool, double step, double verticalStep,
                                   int32_t keepVertices, RINGNODE_t** cursor, TRACEVERTEX_t* record);
// Replaces *trace by a copy whose consecutive side contacts lie at most the
// step apart in XY (inserted vertices: position and sides interpolated, the
// rest zero). 0 (also for a null trace); -2 for a step not above 0 or not
// finite, or more vertices than an int holds; -7 (the trace stays).
[[nodiscard]] int32_t TafDensifySides(const void* unused, double step, TRACE_t** trace);
// *differ = 1 when a section is needed between sections a and b (tolerance
// t, spacing s, radius r). The cached lengths and heights are computed when
// negative. 0.
int32_t TafPassesDiffer(double tolerance, double spacing, double radius, const TRACE_t* a, double* lengthA,
                        double* lowA, double* highA, const TRACE_t* b, double* lengthB, double* lowB, double* highB,
                        int32_t* differ);
// Drops the interior sections of the group (5 or more) that repeat both
// neighbours within 2 x tolerance. 0; TraceLength's codes.
[[nodiscard]] int32_t TafThinPasses(double tolerance, TRACEGROUP_t* group);
// One group of cross sections per valley trace, at the step along the
// valley: pass type 1 every section reversed, 2 zigzag with links that keep
// clear of the part, other values as built. The dropped positions go
// through the caller's array. *groups null first. 0; -2 for a step or
// length not above 0 or not finite; -20; -7; callee codes.
[[nodiscard]] int32_t TafValleyCrossPasses(CProgressMonitor* monitor, const MILLTOOL_t* tool, int32_t passType,
                                           double length, double unused, const TRACELISTNODE_t* valleys,
                                           MACHCTX_t* context, ARRAY_t* positions, double step,
                                           TRACEGROUP_t** groups);
// State callback of the zigzag link refinement (GBuffStateFn): *changed 1
// when the tool dropped along a-b rises more than 2 x tolerance above the
// straight line a-b. Stores a-b as the context's segment. The projector's codes.
[[nodiscard]] int32_t TafLinkGougeState(void* context, const TRACEVERTEX_t* a, const TRACEVERTEX_t* b,
                                        int32_t* changed);
// Insert callback of the link refinement (GBuffInsertFn): a vertex at the
// point after the node. The ring's codes.
[[nodiscard]] int32_t TafLinkInsertPoint(void* unused, TRACE_t** ring, const POINT3_t* point, RINGNODE_t* node);
// The toolpath mesh of every valley trace of more than 2 vertices: dense
// cross sections (at most spacing q apart where q > 0) with sections added
// where neighbours differ and, with thin set, repeated ones dropped. *groups
// null first. 0 (also for no traces); -2 for a length not above 0 or not
// finite; -20; -7; callee codes.
[[nodiscard]] int32_t TafValleyToolpathMesh(CProgressMonitor* monitor, const MILLTOOL_t* tool, double length,
                                            double unused, const TRACELISTNODE_t* valleys, MACHCTX_t* context,
                                            ARRAY_t* positions, double spacing, int32_t thin,
                                            TRACEGROUP_t** groups);
// Passes across every curve at the step along it (at step, 2 step, ... and
// its last vertex), halfWidth to the left (side nonzero) or right, and to
// the other side too with bothSides; zigzag joins each curve's passes into
// one trace, alternating. *out null first; 0 for a null list; -2 for a step
// not above 0 or not finite; -7.
[[nodiscard]] int32_t TafCurveCrossPasses(int32_t zigzag, int32_t side, int32_t bothSides, double halfWidth,
                                          double step, const TRACELISTNODE_t* curves, TRACELISTNODE_t** out);
