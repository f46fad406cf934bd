// Contact-boundary crossings and contact traces. A contact trace is a
// TRACE_t whose vertices hold the tool tip as position and, for each of the
// two surfaces the tool touches at once, the contact point (point A, point
// B) and the unit contact normal (vector A, vector B). A crossing record is
// such a vertex for one place where a dropped line passes the boundary; tag
// A is its grid column and tag B its row.
//
// Two records agree in their sides when the dot product of their side
// vectors (point B - point A) is not negative. Every insert and join swaps
// the sides (points and vectors) of the incoming records where they
// disagree, so that side A stays on one surface along a whole trace.
//
// This module classifies the tool positions of one dropped line into
// crossing records (by tool shape), probes single crossings, joins the
// pieces of boundary traces at junction cells and by their best matching
// ends, and re-measures and refines contact traces against the part.
#pragma once

#include <cstdint>

#include "array.h"
#include "mathutil.h"
#include "progressmonitor.h"
#include "ring.h"
#include "trace.h"

struct BOX_t;
struct TRACENEST_t;
struct SBUFF_t;

struct MACHCTX_t;
struct PROJECTOR_t;
struct TOOLPOS_t;

// The probing context shared by the classification, the probes and the
// callbacks of the boundary scan (zeroed before use; nothing owned).
struct TAFSCANCTX_t {
  double tolerance;       // mean of the machining context's inside and outside tolerances
  double cell;            // the grid cell
  double angleLimit;      // degrees; 180 filters crossings by straightness only
  ARRAY_t* positions;     // TOOLPOS_t that the projector's point function fills
  PROJECTOR_t* projector; // its machining context gives the tool and the tolerances
  ARRAY_t* crossings;     // TRACEVERTEX_t crossing records of the last classification
};

// ---- Classification of one dropped line --------------------------------
//
// The positions of ctx->positions, in order along the line, are paired as
// (i, i + 1) for i from 1 to count - 3, so lines of fewer than 4 positions
// give nothing. Crossing records are appended to crossings with their flags
// 0 and tags 0. Each returns 0; -2 (reported) for a null context or array,
// no projector or a projector without machining context; -7 when an append
// fails (the records appended before stay).

// By tool type: ball (2, 6), flat (1, 5) and corner radius (3, 7); other
// types give no crossing.
[[nodiscard]] int32_t TafScanClassifyCrossings(TAFSCANCTX_t* ctx, ARRAY_t* crossings);
// Ball: where the contacts of a pair lie on surfaces that meet between them.
[[nodiscard]] int32_t TafScanClassifyBall(TAFSCANCTX_t* ctx, ARRAY_t* crossings);
// Corner radius: where the tip path forms a valley at a boundary pair (or a
// step of more than 0.001 between two flat levels).
[[nodiscard]] int32_t TafScanClassifyCorner(TAFSCANCTX_t* ctx, ARRAY_t* crossings);
// Flat end: the corner rule, compacted again.
[[nodiscard]] int32_t TafScanClassifyFlat(TAFSCANCTX_t* ctx, ARRAY_t* crossings);
// The corner rule behind the context checks.
[[nodiscard]] int32_t TafScanClassifyCornerChecked(TAFSCANCTX_t* ctx, ARRAY_t* crossings);
// Marks (flags -1) the records whose flags hold a position index where the
// tip path runs straight through (within 0.1 t of the chord of 2t arms)
// with sides agreeing above 0.8, or bends less sharply than the angle
// limit (degrees).
void TafScanFilterCrossings(double tolerance, double angleLimit, const ARRAY_t* positions, ARRAY_t* crossings);
// Removes the marked records, keeping the order; returns the count kept.
int32_t TafScanCompactCrossings(ARRAY_t* crossings);
// From index downwards (Backward) or upwards (Forward), the first position
// whose tip lies at least 1e-6 from the position's tip: the unit direction
// to it and its distance; the farthest examined when none does; distance 0
// when index lies outside the array.
void TafDirectionBackward(const ARRAY_t* positions, const TOOLPOS_t* position, int32_t index, void* ignored,
                          POINT3_t* direction, double* distance);
void TafDirectionForward(const ARRAY_t* positions, const TOOLPOS_t* position, int32_t index, void* ignored,
                         POINT3_t* direction, double* distance);

// ---- Callbacks of the pair-wise grid scans ----------------------------------

// 1 when both positions are found and their surfaces meet (TafSurfacesMeet).
int32_t TafScanPairMeets(const TOOLPOS_t* a, const TOOLPOS_t* b);
// Where a ball's fine scan line is refined between positions a and b
// (sbuff.h's SBuffRefineWhereFn, skip a TAFRIDGESKIP_t): 0 across a ridge
// (the surfaces do not meet and the normals turn by more than about 8
// degrees) when the tips lie closer in XY than the skip's gap, else 1.
struct TAFRIDGESKIP_t {
  double maxGapSquared;
};
// The gap for a ball of the radius: r sin of that turn.
TAFRIDGESKIP_t TafRidgeSkipOfBall(double radius);
int32_t TafRefineOffRidges(void* skip, const TOOLPOS_t* a, const TOOLPOS_t* b);
// A record (tags column and row) for every consecutive found class-2/3 pair
// of the positions, appended to ring. 0; -2 null; the ring's error.
[[nodiscard]] int32_t TafScanAddPairCrossings(int32_t column, int32_t row, const ARRAY_t* positions, void* ignored,
                                              RING_t* ring);
// A record for every run of four found positions whose tips bend down by
// the context's mean tolerance or more across the middle pair.
[[nodiscard]] int32_t TafScanAddSlopeCrossings(int32_t column, int32_t row, const ARRAY_t* positions,
                                               const MACHCTX_t* context, RING_t* ring);
// 1 when b's normal is vertical and a's is not; with a vertical normal at
// a, when the tips differ in height by more than 0.001; otherwise when the
// query points lie more than twice as far apart in XY as the tips.
int32_t TafScanPositionsDiffer(const POINT3_t* tipA, const POINT3_t* queryA, const POINT3_t* normalA,
                               const POINT3_t* tipB, const POINT3_t* queryB, const POINT3_t* normalB);

// ---- Contact-trace primitives ---------------------------------------------

// Probe callback of the joining: (context, line point a, line point b,
// probe start, probe end, record out); 1 found, 0 none, negative an error.
using TafProbeFn = int32_t (*)(TAFSCANCTX_t* ctx, const POINT3_t* a, const POINT3_t* b, const POINT3_t* start,
                               const POINT3_t* end, TRACEVERTEX_t* record);
// Insert callback: adds the record after the node of the trace.
using TafInsertFn = int32_t (*)(void* object, TRACE_t* trace, TRACEVERTEX_t* record, RINGNODE_t* node);

// Moves every vertex of *a to the end of *b (*a becomes null), first
// swapping the sides of every vertex of b when b's last and a's first
// disagree. 0; -2 when b or a has no vertices; the ring's error.
[[nodiscard]] int32_t TafJoinTracesKeepSides(TRACE_t** a, TRACE_t** b);
// Drops the tool from start to end, classifies the positions (the result
// is not looked at) and copies into *record the crossing nearest in XY to
// the line a-b. 1 when there was a crossing, else 0 (record unchanged),
// also when the projection fails or an argument is null.
int32_t TafScanProbeCrossing(TAFSCANCTX_t* ctx, const POINT3_t* a, const POINT3_t* b, const POINT3_t* start,
                             const POINT3_t* end, TRACEVERTEX_t* record);
// Aligns the record's sides to the node's vertex and inserts it after the
// node. 0; -2 null; the ring's error.
[[nodiscard]] int32_t TafInsertVertexAfter(void* ignored, TRACE_t* trace, TRACEVERTEX_t* record, RINGNODE_t* node);
// flag 1 when m's position lies more than *tolerance (3D) from the segment
// between a's and b's. 0; -2 null.
[[nodiscard]] int32_t TafVertexOffChord(const double* tolerance, const TRACEVERTEX_t* a, const TRACEVERTEX_t* b,
                                        const TRACEVERTEX_t* m, int32_t* flag);
// -1 when side A (side B with useSideB) lies on the left of travel at more
// segments (at least 0.001 long) than on the right, else 1 (also for null).
// Always 0.
int32_t TafTraceSideDirection(int32_t useSideB, const TRACE_t* trace, int32_t* direction);

// ---- Joining boundary pieces ------------------------------------------------

// A cell where the chain tracer met more than one further crossing.
struct TAFJUNCTION_t {
  int32_t column;
  int32_t row;
  double x, y;     // the cell's lower-left corner
  double reserved; // 0
  int32_t count;   // crossings on its sides, the entering one included
};

// A trace end lying in a junction cell.
struct TAFENDREC_t {
  int32_t column;
  int32_t row;
  int32_t count;  // the trace's vertex count; -1 once the end was joined
  double x, y, z;
  double tangent[3];  // unit, pointing out of the trace
  double vectorA[3];
  double vectorB[3];
  // 0 for a vertical tangent, else half a cell (a cell with the coarse flag).
  double extension;
};

// Joins the ends that meet in the same junction cell with parallel sides,
// then extends every open end by probing ahead of it along the boundary.
// The probe object's tolerance is read (a tenth of it widens probes); its
// projector's context gives the inside tolerance within which a lowered
// end copy may be added. 0; -9 empty list; errors of the callbacks, arrays
// and end queries (the joins and extensions made so far kept). A null
// junction array skips the joining only.
[[nodiscard]] int32_t TafJoinAtJunctions(double cell, int32_t coarse, ARRAY_t* junctions, TAFSCANCTX_t* probeObject,
                                         TafProbeFn probe, void* insertObject, TafInsertFn insert,
                                         TRACEVERTEX_t* work, TRACELISTNODE_t** list);
// Joins pairs of end records of the same cell lying within distance (XY)
// with parallel sides, closing a trace whose two ends meet. 0; ring errors.
[[nodiscard]] int32_t TafJoinJunctionEnds(double distance, ARRAY_t* ends, TRACELISTNODE_t** list);
// Joins open traces pairwise by their best matching ends (mode 0 parallel
// sides, 1 side shapes). 0; -2 null or empty list; -20 cancelled (joins so
// far kept); callees' errors.
[[nodiscard]] int32_t TafJoinOpenTraces(CProgressMonitor* progress, int32_t mode, double tolerance,
                                        TRACELISTNODE_t** list);
// The best pairing of an end of a with an end of b: case 0 last-first, 1
// last-last, 2 first-first, 3 first-last, -1 none; its 3D distance (1e10
// none), score and value (common z in mode 1, 1 in mode 0). Always 0.
int32_t TafBestEndJoin(TRACE_t** a, TRACE_t** b, int32_t mode, double tolerance, int32_t* joinCase,
                       double* distance, int32_t* score, double* value);
// flag 1 when A1.A2 and B1.B2 are both at least 0.9, or A1.B2 and B1.A2.
int32_t TafSidesParallel(const POINT3_t* a1, const POINT3_t* b1, const POINT3_t* a2, const POINT3_t* b2,
                         int32_t* flag);
// Compares the side normals of two ends: score 0 no match, else 1 slope, 2
// wall, 3 flat by the common normal's z; minimum score 3 when a normal is
// nearly vertical, else 1. Always 0.
int32_t TafSidesMatch(const POINT3_t* a1, const POINT3_t* b1, const POINT3_t* a2, const POINT3_t* b2,
                      int32_t* minScore, int32_t* score, double* commonZ);

// ---- Joining and splitting variants --------------------------------------------

// The XY-nearest pairing of the ends of a and b: case 0 end(a)-start(b), 1
// end(a)-end(b), 2 start(a)-start(b), 3 start(a)-end(b) (-1 and 1e5 when
// none lies nearer than 1e5), the two points and their distance. 0; -2 null.
[[nodiscard]] int32_t TafNearestEndPair(const TRACE_t* a, const TRACE_t* b, POINT3_t* pointA, POINT3_t* pointB,
                                        int32_t* joinCase, double* distance);
// 1 when the trace is closed, or has more than 2 vertices whose end tags
// (column and row) differ by at most 3 in sum and whose end chord (longer
// than 1e-6) runs against its start tangent; else 0.
int32_t TafTraceIsEffectivelyClosed(const TRACE_t* trace);
// Moves every closed or effectively closed trace of *source, snapped closed
// within 1e-6, to the end of *closed; the others keep their order. 0; -2 null.
[[nodiscard]] int32_t TafSplitClosedTraces(TRACELISTNODE_t** source, TRACELISTNODE_t** closed);
// Joins each trace with the single other open trace whose nearest end lies
// within tolerance (XY) at either of its ends; effectively closed traces
// are snapped closed and kept. 0; -2 null list; join errors.
[[nodiscard]] int32_t TafJoinNearTraces(double tolerance, TRACELISTNODE_t** list);
// For each source (all consumed): when exactly one open trace of *list has
// an end within tolerance (3D) of the source's start, the source is joined
// to it at its nearer end; otherwise (none, two or more) the source is
// dropped and the list stays. 0; -2 null or empty list; join errors.
[[nodiscard]] int32_t TafGatherTracesAtStarts(double tolerance, TRACELISTNODE_t** sources, TRACELISTNODE_t** list);
// The cost of joining two traces at the given nearest end points of the pair
// (lower joins first). 0 or a failure code, which stops the joining.
using TafJoinCost = int32_t (*)(void* object, const POINT3_t* a, const POINT3_t* b, double* cost);
// Joins through a graph of the traces' ends merged within tolerance (XY):
// an edge repeating another between the same two ends is dropped (freed);
// then at every end where more than one trace ends, the pair of lowest cost
// is joined (a lone pair without asking) until at most one is left. Loops
// stay as they are. 0; -2 null or empty list; graph, cost and join errors
// (the joins made so far kept).
[[nodiscard]] int32_t TafJoinTracesByGraph(double tolerance, void* costObject, TafJoinCost cost,
                                           TRACELISTNODE_t** list);
// The turn at v between the XY directions to p and to q: kind 0 when either
// is shorter than 1e-6 or the angle is at most 2 degrees, 2 above 170, else 1.
void TafVertexTurnKind(const TRACEVERTEX_t* v, const TRACEVERTEX_t* p, const TRACEVERTEX_t* q, int32_t* kind);
// 1 when region chain a is to come before chain b. With ia and ib the
// innermost nests of the chains (first children), and each of the pairs
// (ia, a) and (ib, b) ordered so that the first's XY box does not lie inside
// the second's: 1 when ia lies inside b and neither is clockwise, else when
// ib lies inside a and both are clockwise, else when the higher start of ia
// and a lies below the higher start of ib and b; else 0 (also for null).
int32_t TafNestChainPrecedes(const TRACENEST_t* a, const TRACENEST_t* b);
// Debug drawing only: the vertices of other traces within 2 grid cells (by
// their column and row tags) of each open trace's ends, as points in colour 4.
void TafDebugDrawNearEnds(const TRACELISTNODE_t* list);
// Debug drawing only: the traces in colour 2, then each inner vertex that
// turns (kind 1 of TafVertexTurnKind) as a point in colour 4 and each that
// folds back or sits on a null segment (kind 0) in colour 6.
void TafDebugDrawTurns(const TAFSCANCTX_t* ctx, const TRACELISTNODE_t* list);

// ---- Contact updates and refinement -----------------------------------------

// Re-measures the side contacts of every vertex by a probe across the
// trace; removes vertices whose probe finds nothing or whose contacts
// jumped, and spikes. No position moves. 0 (also for a null list); -2 no
// context or projector; -7.
[[nodiscard]] int32_t TafUpdateTraceContacts(MACHCTX_t* context, TRACELISTNODE_t* list);
// Inserts vertices where the contacts of neighbours lie farther apart than
// the ball width (TafRefineContactTrace on every trace). 0 (also for a null
// list); -2; the first failure.
[[nodiscard]] int32_t TafProjectTraceList(MACHCTX_t* context, double maxCell, TRACELISTNODE_t* list);
// The refinement of one trace. A pair stops being refined once its
// positions lie within the tolerance of each other or after 20 insertions
// between its two original vertices. 0; -2 null; insert errors.
[[nodiscard]] int32_t TafRefineContactTrace(double ballWidth, TAFSCANCTX_t* ctx, double maxCell, TRACE_t* trace);
// flag 1 when the contact offset of side A (when asked), else of side B,
// turns by more than 9.5 degrees (and less than 180) from a to b.
void TafSideContactsTurn(const TRACEVERTEX_t* a, const TRACEVERTEX_t* b, int32_t testSideA, int32_t testSideB,
                         int32_t* flag);
// TraceSimplifyTest: 1 when position, point A and point B each lie within
// *(double*)tolerance of those of both neighbours; else 0 (also for null).
int32_t TafVertexRedundant(void* tolerance, const TRACEVERTEX_t* vertex, const TRACEVERTEX_t* previous,
                           const TRACEVERTEX_t* next);
// Reverses every trace whose higher side lies on the left of travel at more
// segments than on the right. 0 (also for null).
int32_t TafOrientTracesBySides(TRACELISTNODE_t* list);

// ---- The boundary scan ----------------------------------------------------------
//
// The contact boundaries of the context's tool over the part: the tool is
// dropped along every row and column of a grid over the box (tiles of at
// most TAFSCAN_MAX_TILE_CELLS cells a side, one s-buffer set up again for
// each), the crossings of neighbouring cells are chained, the chains are
// joined at junction cells and by their ends, cleaned, oriented (the side
// of greater contact heights on the right of travel), given the corners
// that their chains cut across a grid cell (where the sides change between
// two vertices), refined and ordered by nearest start. Tags A and B of every vertex hold its grid column and
// row in the scanned box.

// Debug switch of the scan (0: nothing drawn; nothing in the system sets
// it): junction cells, turning vertices and the result go to the drawing
// hooks. It never changes a result.
extern int32_t tafScanDebugJunctions;

// Fewest cells along the longer side of the box.
inline constexpr int32_t TAFSCAN_MIN_CELLS = 100;
// Most cells along a side of one tile.
inline constexpr int32_t TAFSCAN_MAX_TILE_CELLS = 1000;
// From this many traces on, the pairwise joining of open traces is skipped.
inline constexpr int32_t TAFSCAN_JOIN_TRACE_LIMIT = 7000;
// No boundary found.
inline constexpr int32_t TAFSCAN_ERR_NO_BOUNDARY = -34;

// Appends the boundary traces over the part (or over the region's box,
// clipped to the region node and its islands) to *list. coarse 1 keeps the
// projector's step at the tolerance and chains open traces after the
// joining (0: a tenth, no chaining); angleLimit in degrees (below 1e-6 or
// above 180: 180); joinMode as TafJoinOpenTraces; keepOrientation 0
// reverses every trace; traces not longer than minLength go. 0; 0 and
// nothing done for a null context or one without tool; -9 no part or null
// s-buffer; -34 no boundary (also none inside the region); -20 cancelled;
// -7 a grid too large to count; callees' errors. On failure *list is
// unchanged.
[[nodiscard]] int32_t TafScanBoundaries(CProgressMonitor* progress, MACHCTX_t* context, double minLength,
                                        int32_t coarse, double angleLimit, int32_t joinMode, int32_t keepOrientation,
                                        double maxCell, SBUFF_t* sbuff, const TRACENEST_t* region,
                                        TRACELISTNODE_t** list);
// The scan proper over *box, which is grown by fractions of the cell (the
// grid's origin) and left so. *list receives the traces (its former
// content is not looked at). 0; -9 null context or s-buffer; -34; -20; -7.
[[nodiscard]] int32_t TafScanBoundariesCore(CProgressMonitor* progress, double maxCell, double cellScale, BOX_t* box,
                                            int32_t coarse, double minLength, double angleLimit, int32_t joinMode,
                                            MACHCTX_t* context, SBUFF_t* sbuff, TRACELISTNODE_t** list);
// A plainer scan (pair-wise grid classification, plain chains, joining and
// simplification only). ignored is not read. Same codes as the core.
[[nodiscard]] int32_t TafScanBoundariesPlain(CProgressMonitor* progress, double maxCell, double cellScale,
                                             const BOX_t* box, int32_t ignored, MACHCTX_t* context, SBUFF_t* sbuff,
                                             TRACELISTNODE_t** list);
// Match callback of the chain tracer: *distance = the smallest XY distance
// from the line a-b of a crossing found by dropping the tool across the
// middle of a-b over a cell each way (DBL_MAX when none or a-b is shorter
// than 1e-14). 0 or the classification's error.
[[nodiscard]] int32_t TafScanMatchCrossings(TAFSCANCTX_t* ctx, const POINT3_t* a, const POINT3_t* b,
                                            double* distance);
// Vertex callback of the chain tracer: moves the crossing of the node out
// of its ring to the end of *trace (made when null), its sides first
// aligned to the trace's last vertex. 0; -2; ring errors.
[[nodiscard]] int32_t TafScanAddChainVertex(void* ignored, RING_t* ring, RINGNODE_t* node, TRACE_t** trace);
// Orders the list by chaining each trace to the one whose start lies
// nearest in XY to its end (the first of equals), starting with the first.
// 0; -2 null or empty list; end errors (the list unchanged).
[[nodiscard]] int32_t TafOrderByNearestStart(TRACELISTNODE_t** list);

// ---- Re-seating on a height buffer and grouping across levels -------------------

struct GBUFF_t;
struct ZLEVEL_t;

// What the re-seating of one trace reads: the probing context (tolerance,
// projector and its positions), the tool-tip height buffer with its
// contact points (GBUFF_LAYER_EXTRA) and the tool's tip radius.
struct TAFRESEATCTX_t {
  TAFSCANCTX_t* scan;
  const GBUFF_t* buffer;
  double tipRadius;
};

// Re-seats every trace of the list on contacts found through a tool-tip
// height buffer (an alternative to TafUpdateTraceContacts): the traces are
// resampled (TafWalkSides, steps R / 5 and R / 10, R the tip radius) over
// a buffer of the part's tool-tip heights (cell g / 7, g / 12 or g / 24
// with g = e / 2 + R by the chord a tolerance e deep, doubled below 5 x the
// tolerance, at least the longer side of the traces' box / 503), then
// TafResampleTraceByCells. 0 (also for a null list); -2 no context, tool
// or part grid, or a tip radius not above 1e-6 (nothing allocated, the
// traces as they were); -7; the first failure (traces done stay done).
[[nodiscard]] int32_t TafResampleContactsByHeightBuffer(MACHCTX_t* context, TRACELISTNODE_t* list);
// Replaces *trace by a trace of the re-seated vertices: for each vertex the
// buffer cell nearest it across the trace (walking the cells within R of
// it), then a probe across that cell (TafProbeNearestContact); a found tip
// becomes a vertex with the tip as position and, as vector A, the normal
// the tool's shape implies between the tip and the old position (all other
// fields zero). Vertices without a find, at a neighbour closer than 1e-14
// or with a near-vertical tangent are dropped. 0 (also for a null trace);
// -2 null context parts; -7; the probe's codes (the trace as it was).
[[nodiscard]] int32_t TafResampleTraceByCells(const TAFRESEATCTX_t* ctx, TRACE_t** trace);
// Drops the tool from start to end and takes, of the found positions whose
// contact lies within 4 x the tolerance of the best contact distance to
// position so far, the one whose tip lies nearest position (a much nearer
// contact, by 3 x the tolerance or 5 x within it, wins in any case): its
// tip, contact as point A and normal as vector A go into *record. 1 found,
// 0 none (record unchanged); negative: the projector's codes.
[[nodiscard]] int32_t TafProbeNearestContact(TAFSCANCTX_t* ctx, const POINT3_t* position, const POINT3_t* start,
                                             const POINT3_t* end, TRACEVERTEX_t* record);

// Groups the contact traces of the levels (each level's boundary list) into
// chains down the levels, open traces first, then closed ones: a group
// node per trace, linked to a node of the previous level (open ones by
// their bands, TafLinkOpenTracesByBand; closed ones by containment,
// TahChainLevelNests) as its child, or, when unlinked and starting within
// levelTolerance of its level's z, a new group head. Open traces leave
// their levels and are owned by their nodes in *openGroups (an unplaced
// one goes back to its level); closed ones stay in their levels and the
// nodes of *closedGroups only refer to them (release them with
// TraceNestListRelease). 0; -9 null output; -7; the linking's codes (the
// groups made so far kept).
[[nodiscard]] int32_t TafGroupTracesAcrossLevels(double bandDistance, double levelTolerance, double offsetTolerance,
                                                 ZLEVEL_t* levels, TRACENEST_t** closedGroups,
                                                 TRACENEST_t** openGroups);
// Hangs each node of *levelNodes under the longest group node whose band
// relates to it (TafTraceBandRelation 1 or 2, either way round); a group
// node left with several children keeps the one nearest its own length,
// the others go back to *levelNodes. unused is not read. 0; -9 null list
// address; the relation's codes.
[[nodiscard]] int32_t TafLinkOpenTracesByBand(double bandDistance, double unused, double offsetTolerance,
                                              TRACENEST_t** levelNodes, TRACENEST_t** groupNodes);
// *relation: 2 when b's trace lies inside a band of a's trace (its offsets
// by bandDistance on both sides, chained and closed), 1 when it crosses
// one, else 0. 0; -2 null argument; the offsets' codes.
[[nodiscard]] int32_t TafTraceBandRelation(double bandDistance, double offsetTolerance, const TRACENEST_t* a,
                                           const TRACENEST_t* b, int32_t* relation);
// BsListSort orderings: 1 when a's trace has the larger XY area (absolute),
// resp. the larger length; else 0.
int32_t TafCompareByArea(BSNODE_t* a, BSNODE_t* b);
int32_t TafCompareByLength(BSNODE_t* a, BSNODE_t* b);

// ---- Gap bridging of one-sided tip traces -----------------------------------
//
// Where one-sided tip traces were joined or closed, the two vertices that
// met carry a key in their flag word and no contact was traced between
// them. The bridging probes around each keyed gap for places where the tool
// really touches the part and inserts them (flag word the key, position the
// tip, point A the contact, vector A the normal, the rest zero) until
// neighbours lie within half the step; a straight gap is filled with the
// tool positions dropped along it. The end vertices' source tags sit in
// vector B's x.

struct MILLTOOL_t;

// Insertions into one gap, after which it stays open.
inline constexpr int32_t TAFBRIDGE_MAX_INSERTS = 20;

// Bridges every trace of the list in order: the tip tool's tips touch the
// traces' contacts, the contact tool gives the contacts of new vertices. 0
// (also for a null list); -2 null context or tool, or a step not above 0 or
// not finite; the first failure of a trace (reported; its insertions kept).
[[nodiscard]] int32_t TafBridgeTraceGaps(MACHCTX_t* context, const MILLTOOL_t* tipTool,
                                         const MILLTOOL_t* contactTool, int32_t key, double step,
                                         TRACELISTNODE_t* list);
// One trace, the pair from its last vertex back to the first examined last.
// ballWidth is not read. 0; -2 null argument; a tip that cannot be computed
// or a vertex that cannot be inserted.
[[nodiscard]] int32_t TafBridgeGapsOfTrace(double ballWidth, TAFSCANCTX_t* ctx, const MILLTOOL_t* tipTool,
                                           const MILLTOOL_t* contactTool, int32_t key, double step, TRACE_t* trace);
// Drops the tool along the probe and looks for where the tips cross the
// mean height of a and b (level switch 1) or the sphere of radius offset
// round the centre (level switch cleared when the probe lies wholly above or
// below that height). 1 with the new vertex's position, point A and vector A
// filled, else 0 (also when the projection cannot run).
int32_t TafBridgeProbeCrossing(TAFSCANCTX_t* ctx, int32_t* level, const TRACEVERTEX_t* a, const TRACEVERTEX_t* b,
                               const POINT3_t* start, const POINT3_t* end, const POINT3_t* centre, double offset,
                               const MILLTOOL_t* contactTool, TRACEVERTEX_t* vertex);
// Drops the tool along the probe and takes the point of the first run of
// contacting positions nearest (plan view) to the segment a-b, when it lies
// within its segment of the run. 1 with the new vertex, else 0. level,
// centre and offset are not read.
int32_t TafBridgeProbeNearestRun(TAFSCANCTX_t* ctx, int32_t* level, const TRACEVERTEX_t* a, const TRACEVERTEX_t* b,
                                 const POINT3_t* start, const POINT3_t* end, const POINT3_t* centre, double offset,
                                 const MILLTOOL_t* contactTool, TRACEVERTEX_t* vertex);
// Appends one trace per run of consecutive contacting positions: position
// the tip, point A the contact, vector A the normal. 0; -2 null argument; -7.
[[nodiscard]] int32_t TafPositionRunsToTraces(const ARRAY_t* positions, TRACELISTNODE_t** list);
// Drops the tool along a-b and inserts after *after, in order, a vertex for
// every contacting position but the first and last of the segment (flag
// word that of work, the rest as TafBridgeGapsOfTrace makes them); *after
// ends on the last vertex inserted. 0 (nothing when the projection cannot
// run); -2 null argument; the ring's codes.
[[nodiscard]] int32_t TafFillGapByProjection(TAFSCANCTX_t* ctx, const TRACEVERTEX_t* a, const TRACEVERTEX_t* b,
                                             TRACEVERTEX_t* work, RINGNODE_t** after, TRACE_t* trace);
