// Cut levels of the Z-level machining: the level record and its list, the
// heights of the levels, copies of trace lists, and trace pieces by vertex
// side flags.
//
// A level list is circular and doubly linked: a list is a pointer to its
// first node, the first node's prev is the last node, a lone node links to
// itself. A new level is allocated zeroed, linked to itself, with only z set.
#pragma once

#include <cstdint>

#include "array.h"
#include "traceclosest.h"
#include "trace.h"
#include "tracenest.h"

struct GEOM_t;

// Bits of ZLEVEL_t::flags.
enum ZLevelFlag : int32_t {
  ZLEVEL_FLAT = 0x1,  // extra level at a flat area (set by the horizontal scan)
  ZLEVEL_LAST = 0x2,  // last level of its region (set by the 2.5-axis level output)
  ZLEVEL_SUB = 0x8,   // hung later under the subLevels of the next full level
};

struct ZLEVEL_t {
  ZLEVEL_t* next;
  ZLEVEL_t* prev;
  double z;                       // height of the level
  TRACELISTNODE_t* boundaries;    // region boundaries at this level; owned
  TRACENEST_t* nest;              // region tree over boundaries; nodes owned, traces not
  TRACENEST_t* nestCopy;          // region nodes holding copies of the boundaries; freed by who fills it
  TRACELISTNODE_t* altBoundaries;  // second boundary list of the horizontal scan; owned
  TRACELISTNODE_t* extraTraces;   // further traces; owned
  ZLEVEL_t* subLevels;            // level list hung under this level; owned
  int32_t flags;                  // ZLevelFlag bits
  double offsetDistance;          // 2.5-axis pockets: how far the passes keep from the boundaries
};

// Level heights compare within this; user levels and region tops merge
// within their own distances below.
inline constexpr double TAH_LEVEL_TOL = 1e-6;
// The double just below 1e-5: the lift of a user level above the height it
// was given, and of a flat level above its flat.
inline constexpr double TAH_LEVEL_LIFT = 9.999999999999999e-06;
// More levels than this from one range is a bad step, not a plan.
inline constexpr int32_t TAH_MAX_LEVELS = 100000;

// qsort comparator of two doubles for top-down order: -1 when *a is the
// greater, 1 when smaller, 0 when equal.
int TahCompareLevelsDescending(const void* a, const void* b);

// *level = a new zeroed level linked to itself at height z. 0; -2 null
// output; -7.
[[nodiscard]] int32_t TahLevelCreate(double z, ZLEVEL_t** level);
// Appends one new level per height of the array, in array order, behind the
// last level of *levels; on a failure nothing is appended. 0; -2 null
// heights or list pointer; -7.
[[nodiscard]] int32_t TahLevelListAppendHeights(const ARRAY_t* heights, ZLEVEL_t** levels);

// Links level (linked to itself) in as the last level of *levels.
void TahLevelListAppend(ZLEVEL_t* level, ZLEVEL_t** levels);
// Links every level of list, in order, behind the last level of *levels.
void TahLevelListConcat(ZLEVEL_t* list, ZLEVEL_t** levels);
// Unlinks level from *levels (moving *levels on when it was the first); the
// level is left linked to itself.
void TahLevelListRemove(ZLEVEL_t* level, ZLEVEL_t** levels);
// Number of levels; 0 for null.
int32_t TahLevelListCount(const ZLEVEL_t* levels);

// ---- Level lists ------------------------------------------------------------
// The makers append their levels top down behind the levels already in the
// list; on a failure nothing is appended. A range of depth d cut with step s
// has no level for s = 0, else trunc(ceil(d / s)) levels spaced d / count
// (none for a negative count). userLevels (doubles, may be null) is rewritten
// with the lifted values.

// Two ranges from top; |d - s| <= TAH_LEVEL_LIFT counts one level. Without
// any range level the top is the one level. A user level within 1e-6 of a
// height replaces it lifted by userLift (nothing with lift 0), else is added
// lifted. 0; -2 null list pointer, a count that is not finite or above
// TAH_MAX_LEVELS; -7.
[[nodiscard]] int32_t TahCutLevels(double userLift, double top, double depth1, double step1, double depth2,
                                   double step2, ARRAY_t* userLevels, ZLEVEL_t** levels);
// The same with nothing below floor (the rough range's last level clamps to
// it, the finish range stops), user levels below the floor dropped, and the
// floor as the one level when no height was made. Codes as TahCutLevels.
[[nodiscard]] int32_t TahCutLevelsAboveFloor(double userLift, double top, double depth1, double step1,
                                             double depth2, double step2, double floor, ARRAY_t* userLevels,
                                             ZLEVEL_t** levels);
// Frees every level with its boundaries, extra and alternative traces, its
// nest (nodes only: the traces are the boundaries') and its sub-levels; not
// nestCopy. *levels becomes null; null accepted.
void TahLevelListFree(ZLEVEL_t** levels);
// Frees what every level owns (as TahLevelListFree) and keeps the nodes with
// z, flags and nestCopy; the freed members become null.
void TahLevelListClear(ZLEVEL_t* levels);
// Frees the levels without boundaries that follow the first level with
// boundaries; the first node always stays. A list without boundaries stays
// as it is.
void TahLevelListPruneEmpty(ZLEVEL_t* levels);

// ---- Height arrays (doubles) --------------------------------------------------

// Even steps from top down to bottom into heights (emptied first): without
// user levels the step is shortened to divide the range; user levels (top
// down) between two steps are taken and the stepping goes on from them. The
// bottom always ends it; top is a height only when top, bottom and step all
// coincide. 0; -2 null heights, a step not above 0 while top lies above
// bottom, more than TAH_MAX_LEVELS steps; array codes (heights freed of
// what was added).
[[nodiscard]] int32_t TahStepLevels(double top, double bottom, double step, const ARRAY_t* userLevels,
                                    ARRAY_t* heights);
// Appends the start heights of the islands of every region of the list, and
// of the islands of the regions inside them, each unless one within 0.001
// is there, then sorts top down. Islands whose start cannot be read are
// passed over with what lies inside them. 0; -2 null heights; array codes.
[[nodiscard]] int32_t TahCollectRegionLevels(TRACENEST_t* regions, ARRAY_t* heights);
// Heights (emptied first, top down) of the horizontal flat areas of the
// part's meshes lying more than tol below top: the flat's highest z +
// allowance + TAH_LEVEL_LIFT, merged within tol. *flatBoundaries (may be
// null) receives the flat boundary traces, else they are freed. 0; -2 null
// part or heights; the codes of the flat boundaries.
[[nodiscard]] int32_t TahFlatLevels(double tol, const GEOM_t* part, double top, double allowance, ARRAY_t* heights,
                                    TRACELISTNODE_t** flatBoundaries);
// Distinct start heights + offset of the traces (merged within 0.001),
// into heights (emptied first), top down. 0; -2 null heights; array codes.
[[nodiscard]] int32_t TahTraceListLevels(TRACELISTNODE_t* list, double offset, ARRAY_t* heights);

// ---- Copies of trace lists --------------------------------------------------
// Copies are TraceCopy's (vertices and motion code, no attachments), in new
// nodes with zero per-node data. On a failure nothing is handed out and the
// output stays as it was.

// *copy = copies of every trace of list. context is not read. 0; -2 null
// list or output; the copy's codes.
[[nodiscard]] int32_t TahCopyTraceList(TRACELISTNODE_t* list, void* context, TRACELISTNODE_t** copy);
// *copy = copies of the traces whose start z is at least level->z - 1e-14;
// traces without a readable start are passed over. 0; -2 null list or
// output; -9 null level; the copy's codes.
[[nodiscard]] int32_t TahTraceListCopyAtOrAbove(TRACELISTNODE_t* list, const ZLEVEL_t* level,
                                                TRACELISTNODE_t** copy);
// *copy = a new trace with copies of the vertex records (no motion code, no
// attachments); *copy is null first. 0; -2 null trace or output; -7.
[[nodiscard]] int32_t TahTraceCopyElements(const TRACE_t* trace, TRACE_t** copy);

// ---- Trace pieces by side flags ---------------------------------------------

// Keeps what touches material: a trace with no open-side (TRACEVTX_SIDE2)
// and no bare split (TRACEVTX_SPLIT without a side) vertex is copied whole
// (*whole = 1); one with open-side vertices only gives nothing; any other is
// split into its side-1 runs (TahTraceRunsWithFlag). 0; -2 null trace (from
// the copy) or outputs; -7.
[[nodiscard]] int32_t TahSplitTraceByFlags(const TRACE_t* trace, TRACELISTNODE_t** list, int32_t* whole);
// Appends the runs of segments with an end vertex carrying a bit of mask;
// with two or more traces in the list afterwards, runs meeting end to start
// within TOL_CHORD are chained over the whole list (traces that were there
// before included), so a run across a closed trace's start is one piece.
// 0; -2 null trace or list pointer; -7.
[[nodiscard]] int32_t TahTraceRunsWithFlag(int32_t mask, const TRACE_t* trace, TRACELISTNODE_t** list);
// *piece = the part of the trace from a to b (direction 1) or from a back to
// b (any other direction), its ends at the positions. 0; -2 null trace,
// positions or output; -7.
[[nodiscard]] int32_t TahTraceBetweenPositions(int32_t direction, const TRACE_t* trace, const TRACEPOS_t* a,
                                               const TRACEPOS_t* b, TRACE_t** piece);
// Restarts a trace closed in XY at the position (an open trace stays).
// 0; -2 null trace or position; -7.
[[nodiscard]] int32_t TahTraceStartAtPosition(const TRACEPOS_t* position, TRACE_t* trace);
// The first vertex carrying TRACEVTX_SPLIT whose predecessor does not, with
// its node in *node; null (and *node null) when there is none.
TRACEVERTEX_t* TahFindSplitRunStart(const TRACE_t* trace, RINGNODE_t** node);
// Walks from *first to p for the first change of the side flags of the
// vertices without TRACEVTX_SPLIT (a split vertex counts when it lies 1e-6
// or more from p and the next plain vertex differs); *change = that node, p
// when nothing changes; *sides = the flags last seen (-1 before any).
void TahFindSideChange(RINGNODE_t* p, RINGNODE_t** first, RINGNODE_t** change, int32_t* sides);
// Inserts a copy of the vertex after node. 0; RingInsertAfter's codes.
[[nodiscard]] int32_t TahRingInsertAfter(RING_t* ring, const TRACEVERTEX_t* vertex, RINGNODE_t* node);

// ---- Levels below a probed bottom -------------------------------------------------

struct GBUFF_t;
struct MACHCTX_t;
struct PROJECTOR_t;

// Levels from top down to the lowest height the buffer holds inside the
// region (no bottom without a buffer): a rough range of roughStep down to
// finishDepth above the bottom, then the finish range; when the bottom lies
// less than 1e-6 below the top, the top is the one level. User levels merge
// as TahCutLevels's but a matching height always takes the lifted value;
// the heights are sorted top down and appended. 0; -2 a bottom that is not
// finite, a count that is not finite or above TAH_MAX_LEVELS, a roughStep
// not above 0 with a rough depth (1e-6 or more) to cut, null list pointer;
// the probe's codes; -7.
[[nodiscard]] int32_t TahCutLevelsBelowGBuffer(double userLift, double top, double roughStep, double finishDepth,
                                               double finishStep, ARRAY_t* userLevels, const TRACENEST_t* region,
                                               GBUFF_t* buffer, ZLEVEL_t** levels);
// The same down to the part height probed inside the region
// (TahProbeHeightInNest; no bottom without region or context).
[[nodiscard]] int32_t TahCutLevelsBelowPart(double userLift, double top, double roughStep, double finishDepth,
                                            double finishStep, ARRAY_t* userLevels, const TRACENEST_t* region,
                                            MACHCTX_t* context, ZLEVEL_t** levels);
// Levels down to the part height probed sideDistance beside the first
// boundary trace (else the part's lowest z; no bottom without list, context
// or part); the finish range starts at the top when there is no rough
// range. No user levels, no sorting. positions is the projector's output.
// 0; -2 as above and the probe's codes; -7.
[[nodiscard]] int32_t TahCutLevelsBelowTrace(double sideDistance, double top, double roughStep, double finishDepth,
                                             double finishStep, TRACELISTNODE_t* boundaries, MACHCTX_t* context,
                                             PROJECTOR_t* projector, ARRAY_t* positions, ZLEVEL_t** levels);
// *z = the tool tip dropped just inside the closed trace at the middle of
// its longest segment (2 r + 2 x the tolerance sum in), or the part's lowest
// z without contact; DBL_MAX first. 0; -2 null trace or z, missing context
// or part; the drop's codes.
[[nodiscard]] int32_t TahProbeHeightInsideTrace(const TRACE_t* trace, MACHCTX_t* context, double* z);
// The lowest TahProbeHeightInsideTrace of the region's boundary and of the
// regions down the chain of first islands. A null node leaves *z as it is.
// 0; -2 null z; the probe's codes.
[[nodiscard]] int32_t TahProbeHeightInNest(const TRACENEST_t* region, MACHCTX_t* context, double* z);
// *z = the lowest tool tip (or the part's lowest z where nothing is met)
// along a probe across the trace's longest segment, centred sideDistance to
// its left; DBL_MAX first and kept for a trace without a segment. 0; -2 null
// argument, missing context or part, a longest segment shorter than 1e-6;
// the projector's codes.
[[nodiscard]] int32_t TahProbeHeightBesideTrace(double sideDistance, const TRACE_t* trace, PROJECTOR_t* projector,
                                                ARRAY_t* positions, double* z);

// ---- Level contours over a height buffer --------------------------------------

struct BOX_t;
struct CLS_t;

// Option bits of TahContourLevels.
enum TahContourOption : int32_t {
  TAHCONTOUR_SKIP_DONE = 0x1,     // corners flagged GBUFF_CELL_SHARP give no crossing toward a corner without height
  TAHCONTOUR_SKIP_MARKED = 0x10,  // corners flagged GBUFF_CELL_MARK_A count as outside
};

// What the contour callbacks read.
struct CONTOURLEVEL_t {
  int32_t skipDone;     // TAHCONTOUR_SKIP_DONE of the caller's options
  int32_t skipMarked;   // TAHCONTOUR_SKIP_MARKED of the caller's options (0x10 or 0)
  double z;             // the level being traced
  ARRAY_t* positions;   // TOOLPOS_t work array of the projector
  PROJECTOR_t* projector;
  GBUFF_t* gbuff;       // the buffer traced; the classifying emitter's second buffer
};

// Skip tests over cell (i, j) with context a const double* level z: 1 when
// all four corner heights lie below z - 1e-6 (above z + 1e-6), else 0.
int32_t TahCellBelowLevel(void* z, GBUFF_t* buffer, int32_t i, int32_t j);
int32_t TahCellAboveLevel(void* z, GBUFF_t* buffer, int32_t i, int32_t j);
// Edge test (context a CONTOURLEVEL_t): 1 when the level crosses the cell
// side from corner (i1, j1) to corner (i2, j2); a corner without height
// counts as below the level, two excluded corners never cross.
int32_t TahContourEdgeCrosses(void* record, GBUFF_t* buffer, int32_t i1, int32_t j1, int32_t i2, int32_t j2);
// Emitter (context a CONTOURLEVEL_t): appends the middle of the cell side
// (1..4) at the level, flags TRACEVTX_SIDE1, tags (i, j), point A the
// vertex, making the trace when null. 1; 0 for a bad side or a failure.
int32_t TahContourEmitSideMid(void* record, GBUFF_t* buffer, int32_t i, int32_t j, int32_t side, TRACE_t** trace);
// The same, classified against the record's buffer: below the highest
// height of the two nearest cells of the side there, flags 1 and their
// tags; else flags 2 and tags (i, j).
int32_t TahContourEmitSideClassified(void* record, GBUFF_t* buffer, int32_t i, int32_t j, int32_t side,
                                     TRACE_t** trace);
// Vertex test of the contour simplification: always 1.
int32_t TahAcceptVertex(void* data, const TRACEVERTEX_t* candidate, const TRACEVERTEX_t* previous,
                        const TRACEVERTEX_t* next);

// Writes the contours of every level (top down) of the buffer's heights to
// the toolpath through PathOutputTraceList at the clearance height: levels
// above the window's Z range are skipped, the first below it ends the run,
// as does the first level without contour after one with contours. mode 0
// reverses every level's contours, 1 keeps them, 2 alternates from
// reversed; each level starts near the previous level's starts. The
// buffer's GBUFF_CELL_MARK_B bits are cleared on every exit. 0; -9 missing
// context, tool, part or buffer; -2 missing levels; -20 aborted through the
// progress pump; the steps' codes.
[[nodiscard]] int32_t TahContourLevels(int32_t options, const BOX_t* window, int32_t mode, double clearanceZ,
                                       MACHCTX_t* context, GBUFF_t* buffer, ZLEVEL_t* levels, CLS_t* toolpath);
// The same over the cells inside the region (outer loop minus islands),
// with the region's XY box as window; GBUFF_CELL_OUTSIDE is cleared on
// every exit. -9 also for a missing region.
[[nodiscard]] int32_t TahContourLevelsInRegion(int32_t options, const TRACENEST_t* region, int32_t mode,
                                               double clearanceZ, MACHCTX_t* context, GBUFF_t* buffer,
                                               ZLEVEL_t* levels, CLS_t* toolpath);
// Reverses each trace that turns with its point A on the right at its first
// deciding vertex; then, with keepDirection 0, every trace. 0.
int32_t TahOrientTracesByPointA(int32_t keepDirection, TRACELISTNODE_t* list);
// Restarts every closed trace of the list where the plane through one of
// the start points normal to its direction meets it nearest (XY), the new
// start at height z. 0; the plane test's and restart's codes.
[[nodiscard]] int32_t TahAlignStartsToPrevious(double z, const ARRAY_t* startPoints, const ARRAY_t* startDirections,
                                               TRACELISTNODE_t* list);
// Restarts every trace of a list of two or more on the plane through a
// vertex of the first trace (normal along its segment) that meets the other
// traces nearest in sum. 0; the plane test's and restart's codes.
[[nodiscard]] int32_t TahAlignTraceStarts(TRACELISTNODE_t* list);
