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
#include "sbuff.h"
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

// ---- Level trace utilities ----------------------------------------------------

struct MACHCTX_t;
struct PROJECTOR_t;
struct SBUFF_t;
struct TOOLPOS_t;

// *side = +1 when the material (the higher tool tip) lies to the right of the
// trace, -1 to the left, 0 when no segment decides. From the longest XY
// segment on, each segment's middle is probed across by a drop from d to its
// left to d to its right (d at least 3 x the chord tolerance); arcs are
// tessellated first. 0; -2 null argument; the projector's errors.
[[nodiscard]] int32_t TahProbeMaterialSide(double d, PROJECTOR_t* projector, ARRAY_t* positions,
                                           const TRACE_t* trace, int32_t* side);
// Reverses every trace whose material lies on its left, so that material
// lies on the right; with reverseAll every trace is reversed afterwards
// (material on the left). Undecided traces keep their direction. 0; -2 null
// projector or positions; the probe's errors (traces done so far stay).
[[nodiscard]] int32_t TahOrientTracesToMaterial(int32_t reverseAll, double d, ARRAY_t* positions,
                                                PROJECTOR_t* projector, TRACELISTNODE_t* list);
// Refills the row and column boundary rings of the s-buffer with the points
// where consecutive records of the row and column rings reach height z
// (from below or starting on it, within 1e-14), each tagged with its line
// and the cell side along the line that holds it (the lower record's when
// that side holds it). A point equal to the ring's last one within 1e-14 is
// not added again. 0; -2 null s-buffer or rings; -7.
[[nodiscard]] int32_t TahSBuffCollectLevelCrossings(double z, SBUFF_t* sbuff);
// Frees the traces without a wall vertex (TRACEVTX_SIDE1) whose start lies
// more than 1e-6 below the tool tip dropped just ahead of it along the start
// direction (10 x the mean tolerance): they would start in the air. 0; -2
// null list; -9 null context; the projector's errors.
[[nodiscard]] int32_t TahDropTracesAboveStart(MACHCTX_t* context, TRACELISTNODE_t** traces);
// Removes from both buffers the boundary-ring records whose grid index (the
// column in row rings, the row in column rings) also occurs in the other
// buffer's ring of that line. 0; -2 a missing buffer or rings, or differing
// line counts.
[[nodiscard]] int32_t TahSBuffRemoveCommonCrossings(SBUFF_t* a, SBUFF_t* b);
// Projector filters over two positions with the query point (POINT3_t) as
// filter object: 1 when both touch and the query lies below both tips, else
// 0; and 0 when either touches and the query lies below both tips, else 1.
int32_t TahPositionsBothAbove(void* query, const TOOLPOS_t* a, const TOOLPOS_t* b);
int32_t TahPositionsNotBothAbove(void* query, const TOOLPOS_t* a, const TOOLPOS_t* b);

// ---- Level contour repair -------------------------------------------------------

// Context of TahLevelCrossingOnSegment.
struct CORNERPROBE_t {
  double z;                 // the level
  ARRAY_t* positions;       // TOOLPOS_t output of the projector
  PROJECTOR_t* projector;
  // Non-zero: the drop is refined only between positions whose tips meet or
  // bracket the level (a position without contact counts as a tip at z - 1).
  int32_t bracketedOnly;
};
// Looks along a to b for a crossing of the level; 1 with out filled, else 0.
using TahCrossingFn = int32_t (*)(void* context, const POINT3_t* a, const POINT3_t* b, TRACEVERTEX_t* out);

// Puts back the sharp left-turn corners that a raster of this cell cut off
// with a short chamfer, where the drop-cutter confirms them. Vertices are
// inserted in place. 0; -2 null list or projector.
[[nodiscard]] int32_t TahRestoreSharpCorners(double cell, ARRAY_t* positions, PROJECTOR_t* projector,
                                             TRACELISTNODE_t* list);
// TahRestoreSharpCorners whose probes refine their drop only between
// positions whose tips meet or bracket the level (bracketedOnly): the same
// corners where the tip path crosses the level at most once between two
// such positions; a stretch whose ends lie on one side of the level is not
// searched for a crossing and back.
[[nodiscard]] int32_t TahRestoreSharpCornersBracketed(double cell, ARRAY_t* positions, PROJECTOR_t* projector,
                                                      TRACELISTNODE_t* list);
// Of unit plan vectors u and v, the counter-clockwise angle from u to v in
// [0, 2 pi) as MathAngleBetweenVectors gives it about +Z: 1 when it exceeds
// pi (a right turn), else 0.
[[nodiscard]] int32_t TahTurnsRight(const POINT3_t* u, const POINT3_t* v);
// 1 when that angle lies within the corner turns TahRestoreSharpCorners
// restores (5 to 120 degrees), else 0.
[[nodiscard]] int32_t TahCornerTurn(const POINT3_t* u, const POINT3_t* v);
// 1 when TahCornerTurn is sure to give 0 for the unit vectors along the plan
// vectors a and b (of any length), told from their plan products without
// making them unit: a clear right turn, or a left one clearly under 5 or
// over 120 degrees. 0 otherwise (near a bound, or lengths whose products
// may underflow or overflow).
[[nodiscard]] int32_t TahSurelyNoCornerTurn(const POINT3_t* a, const POINT3_t* b);
// The corner between the ray from p1 along dirIn and the ray from p2 along
// dirOutRev, confirmed when the level crossing found by the callback beyond
// it lies within tolSum (*found 1, *corner at p1's height). 0 (also not
// confirmed, *found 0); -6 no usable corner (reported); -2 null argument.
[[nodiscard]] int32_t TahCornerPointFromNeighbours(double tolSum, double cell, const POINT3_t* p1,
                                                   const POINT3_t* dirIn, const POINT3_t* p2,
                                                   const POINT3_t* dirOutRev, void* context, TahCrossingFn crossing,
                                                   int32_t* found, POINT3_t* corner);
// The crossing callback of TahRestoreSharpCorners; context is a CORNERPROBE_t.
// Of the crossings of the level by the tool tip along a to b, the one nearest
// the middle: 1 with out (x, y, the level, pointA the contact); else 0 (also
// on a projector failure).
int32_t TahLevelCrossingOnSegment(void* context, const POINT3_t* a, const POINT3_t* b, TRACEVERTEX_t* out);
// *crosses = 1 when two non-adjacent segments meet (the closing pair of a
// trace closed in XY excepted). 0; -2 null argument.
[[nodiscard]] int32_t TahTraceSelfIntersects(const TRACE_t* trace, int32_t* crosses);
// Replaces self-crossing traces by their pieces, rejoins all at 1e-6 by the
// largest turn, and drops small traces when two or more result.
// *hadCrossings (may be null) 1 when a trace crossed itself. 0; -2 null
// list address; the steps' codes.
[[nodiscard]] int32_t TahSplitSelfCrossingTraces(double minLength, double minArea, TRACELISTNODE_t** list,
                                                 int32_t* hadCrossings);
// Replaces each self-crossing trace by its untangled form and rejoins the
// list. 0; -2 null list address; the steps' codes.
[[nodiscard]] int32_t TahUntangleTraces(TRACELISTNODE_t** list);
// Sets every vertex's flags to TRACEVTX_SIDE1 where the tool meets material
// more than 2 x the mean tolerance above the trace's start height right
// beside it, else TRACEVTX_SIDE2. Vertices within 1e-6 of all others stay as
// they are. 0; -2 null projector, positions or trace; the projector's errors.
[[nodiscard]] int32_t TahMarkWallVertices(PROJECTOR_t* projector, ARRAY_t* positions, TRACE_t* trace);
// *out = a new closed trace: the wall runs (side 1) of the trace kept, the
// open runs (side 2) offset to the left by distance. Null for a trace that
// is wall everywhere. 0; -1 an offset that falls apart into several pieces
// (nothing handed out); -2 null trace or output; the offset's codes. The
// trace is not changed.
[[nodiscard]] int32_t TahOffsetFreeRuns(double tol, double distance, const TRACE_t* trace, TRACE_t** out);
// Lengthens an open trace by length at both ends along its end tangents; the
// two new end vertices carry only TRACEVTX_EXTENSION. 0; -2 null trace or a
// trace without a segment of length; -7.
[[nodiscard]] int32_t TahExtendOpenTrace(double length, TRACE_t* trace);

// ---- Level contours through the s-buffer ------------------------------------------

class CProgressMonitor;
struct BOX_t;

// The request of the level slicing, handed to the s-buffer callbacks.
struct LEVELSLICE_t {
  int32_t mode;      // 1 every level; 2 the main levels (ZLEVEL_SUB skipped by the chaining)
  ZLEVEL_t* levels;  // top down
  // The level heights in ascending order for the classify test (filled by
  // TahSliceLevelsBySBuff; without them the test scans the list).
  const double* sortedHeights;
  int32_t sortedCount;
};

// Slices the tool-tip surface over the context's part at every level: the
// contours are appended to the levels' boundaries. The cell is max(meanTol,
// min(chord width at meanTol x cellFactor, maxCell)), at least 100 cells along
// the longer box side; tiles of at most about 1000 cells per side. The
// s-buffer stays set up with the last tile (its line rings hold no edge
// records: the slicing keeps its own). 0; -9 missing context, tool,
// part, s-buffer or request; -2 a box without XY extent (1e-6) or a cell not above 0
// (before any set-up); -20 cancelled (earlier levels keep their chains);
// the steps' errors (what is done stays for the caller to free).
[[nodiscard]] int32_t TahSliceLevelsBySBuff(CProgressMonitor* progress, double maxCell, double cellFactor,
                                            const BOX_t* box, MACHCTX_t* context, SBUFF_t* sbuff,
                                            LEVELSLICE_t* request, ZLEVEL_t* levels);
// Classify callback: 1 when the grid edge between the positions crosses a
// level of the request (object), else 0.
int32_t TahSBuffEdgeCrossesLevel(const TOOLPOS_t* a, const TOOLPOS_t* b, void* request);
// Band callback of the same request: the node's band of its sorted
// heights, apart from another node's wherever their edge crosses no level
// (every band meets all others without sorted heights).
SBUFFBAND_t TahSBuffLevelBand(const TOOLPOS_t* node, void* request);
// Add callback: the positions along the edge from node (column, row) as
// crossing records of the ring. 0; -2 null argument; -7.
int32_t TahSBuffAddEdgePositions(int32_t column, int32_t row, ARRAY_t* positions, void* request, RING_t* ring);
// Chains the level crossings of the current tile into every selected
// level's boundaries (ZLEVEL_SUB levels only with allLevels). 0; -9 missing
// context, s-buffer or levels; -20; the steps' errors.
[[nodiscard]] int32_t TahSBuffLevelChains(CProgressMonitor* progress, int32_t allLevels, double meanTol,
                                          double joinTol, MACHCTX_t* context, SBUFF_t* sbuff, ZLEVEL_t* levels);
// Joins the chains of all tiles: vertices re-indexed over the whole box,
// open chains joined in up to three widening rounds and closed when nearly
// closed. 0; -9; -20; the steps' errors.
[[nodiscard]] int32_t TahSBuffJoinLevelChains(CProgressMonitor* progress, int32_t allLevels, double meanTol,
                                              double cell, double joinTol, const BOX_t* box, MACHCTX_t* context,
                                              SBUFF_t* sbuff, ZLEVEL_t* levels);
// Moves the traces of length 1e-6 or less from *list to the end of *zero.
// Always 0.
int32_t TahSplitOffZeroLength(TRACELISTNODE_t** list, TRACELISTNODE_t** zero);
// Puts records on the lattice border at height z into every row and column
// ring (first and last grid index) where none lies there. 0; -2 null
// s-buffer; -7.
[[nodiscard]] int32_t TahSBuffAddBorderRecords(double z, SBUFF_t* sbuff);
// Moves the end vertices of open traces onto the nearest vertex within 2
// grid steps (tags) of any trace. 0; -2 null list.
[[nodiscard]] int32_t TahSnapOpenEndsToNeighbours(TRACELISTNODE_t* list);
