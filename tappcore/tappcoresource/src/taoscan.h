// Slope areas: the tool is dropped along the rows and columns of a scan
// buffer over the part, every position is classified by the slope test
// (tao.h), and the boundaries between passing and failing positions become
// closed XY traces with the passing area on their right.
#pragma once

#include <cstdint>

#include "array.h"
#include "box.h"
#include "proj.h"
#include "progressmonitor.h"
#include "tao.h"
#include "trace.h"

struct MACHCTX_t;
struct MILLTOOL_t;
struct SBUFF_t;
struct TRACENEST_t;
struct ZLEVEL_t;

// Code of the shallow complement when an offset of the steep boundaries
// leaves nothing.
inline constexpr int32_t TAOSCAN_NOTHING_LEFT = -34;
// Cells of the scan: at least this many along the box's longer side, at
// most this many per tile side.
inline constexpr double TAOSCAN_MIN_CELLS = 100;
inline constexpr int32_t TAOSCAN_MAX_TILE_CELLS = 1000;

// Appends to *areas the closed boundaries (z 0) of the areas whose positions
// pass the test of the mode, the passing area on the right; with regions
// only their parts inside them. SLOPE_SHALLOW scans as SLOPE_STEEP and
// returns the complement of the steep areas (narrowed by the cutter radius,
// then widened by it and one cell) within the scan box, closed by the box's
// rectangle when the ground at the box's rim is shallow. The scan
// buffer is set up anew for every tile. 0; -9 without tool, part or scan
// buffer; -20 cancelled; TAOSCAN_NOTHING_LEFT; the steps' codes (nothing
// appended on failure).
[[nodiscard]] int32_t TaoScanSlopeAreas(CProgressMonitor* progress, int32_t mode, double angle, double zMin,
                                        double zMax, const POINT3_t* direction, ZLEVEL_t* levels,
                                        MACHCTX_t* context, double maxCell, SBUFF_t* sbuff, TRACENEST_t* regions,
                                        TRACELISTNODE_t** areas);

// The cell of the scan over the box: max(e, min(chord of the cutter at
// depth e / 2, maxCell)), made smaller so the longer side holds at least
// TAOSCAN_MIN_CELLS. 0; the chord's codes; -2 for a cell that is no number.
[[nodiscard]] int32_t TaoScanCell(const MACHCTX_t* context, double maxCell, const BOX_t* box, double* cell);
// The raw boundaries over the box, tile by tile, tagged with their cells
// (rounded indices from the box minimum) and joined across tile borders.
// The test's record needs no projector. 0; -20; the steps' codes.
[[nodiscard]] int32_t TaoScanTraceBoundaries(CProgressMonitor* progress, SLOPETEST_t* test, MACHCTX_t* context,
                                             double maxCell, const BOX_t* box, SBUFF_t* sbuff,
                                             TRACELISTNODE_t** list);
// The side of the trace on which the test passes, probed across the
// segments' midpoints from halfWidth left to halfWidth right: 1 right, -1
// left, 0 when no segment decides. The test's projector and positions are
// used. 0; -2; the projector's codes.
[[nodiscard]] int32_t TaoScanTraceSide(SLOPETEST_t* test, double halfWidth, const TRACE_t* trace, int32_t* side);
// Drops the tool from a to b (a and b first take the Z of the first and last
// tips when those have contact) and returns 1 with the tip of the first
// change of the test in *change, 0 without a change, or an error.
[[nodiscard]] int32_t TaoScanFindChange(SLOPETEST_t* test, POINT3_t* a, POINT3_t* b, POINT3_t* change);
// The position taken at a change between two neighbours of which exactly
// one passes: SLOPE_STEEP takes the failing one, other modes the passing one
// when it has contact, else the other.
const TOOLPOS_t* TaoScanChangePosition(const SLOPETEST_t* test, const TOOLPOS_t* a, const TOOLPOS_t* b);

// The probing projector of a slope test over the context's part and its
// position array (capacity and growth 100): one serves every probe of a
// call, each probe clearing the array.
struct TAOSCANPROBE_t {
  ArrayPtr positions;
  ProjectorPtr projector;
};
// Makes the probe and points the test's positions and projector into it.
// 0; -2; the projector's codes.
[[nodiscard]] int32_t TaoScanProbeCreate(MACHCTX_t* context, SLOPETEST_t* test, TAOSCANPROBE_t* probe);
// The smallest area an area boundary must exceed: the larger of (R' / 10)^2
// (R' the tool's tip radius: where the corner arc meets the taper) and five
// square cells.
double TaoScanMinArea(const MILLTOOL_t* tool, double cell);

// Whether the offset of the trace by distance to the side (TRACEOFFSET_LEFT
// or TRACEOFFSET_RIGHT) surely leaves nothing, so needs no offsetting: the
// side is the inside of a closed loop that does not cross itself, and the
// distance exceeds by more than the tolerance half the loop's least width
// across eight directions, x and y among them, evenly spread over half a
// turn (every point the loop encloses has loop points on either side of it
// along each direction, so lies within half that width of the loop).
// 0; -2; the measures' codes.
[[nodiscard]] int32_t TaoScanOffsetVanishes(int32_t side, double distance, double tolerance, const TRACE_t* trace,
                                            bool* vanishes);

// *pruned = a copy of the closed trace without the corners an offset by
// distance to the side (TRACEOFFSET_LEFT or TRACEOFFSET_RIGHT) cannot see:
// corners where the trace turns toward the side (convex corners of the
// region on that side), each replaced by the chord from the last vertex kept
// to its successor while no disc of that radius on the side reaches more
// than the tolerance past the chord (its sagitta). A disc that holds neither
// end of the chord reaches no deeper, so the offset of the copy lies between
// those of the trace at distance and at distance minus the tolerance. An
// arc's middle may go (its ends then are plain corners), its ends only after
// it. Null when no corner goes, for open traces, loops that start or close
// in an arc's middle, and when the copy would cross itself where the trace
// did not; the first vertex and at least four corners stay. 0; -2; -7; the
// measures' codes.
[[nodiscard]] int32_t TaoScanPruneHiddenCorners(int32_t side, double distance, double tolerance, const TRACE_t* trace,
                                                TRACE_t** pruned);

// *thinned = a copy of the steep boundary for the shallow complement's
// offsets, simplified within tol (TraceSimplify), or within lightTol where
// that copy would cross itself and the trace did not. 0; -2; the codes of
// TraceCopy and TraceSelfIntersects.
[[nodiscard]] int32_t TaoScanThinBoundary(double tol, double lightTol, const TRACE_t* trace, TRACE_t** thinned);

// The lattice whose cells tags A and B count: a vertex at (x, y) has tag A
// round((x - minX) / cellX) and tag B round((y - minY) / cellY).
struct TAOSCANLATTICE_t {
  double minX, minY, cellX, cellY;
};
void TaoScanTagVertex(const TAOSCANLATTICE_t* lattice, TRACEVERTEX_t* vertex);

// Flag of a vertex TaoScanInsertVertex made, until the caller sets the
// flags anew (a bit no other vertex flag uses).
inline constexpr int32_t TAOSCAN_VERTEX_INSERTED = 0x1000;

// Callbacks of GBuffTraceInsertCrossings over a slope test (the object):
// the change point across a segment's midpoint (the probe from p3 to p4
// first, then from p1 to p2); the insertion of that point after the node,
// as a copy of the node's vertex flagged TAOSCAN_VERTEX_INSERTED; and the
// change test of two vertices: those of cells that are not neighbours
// (tags A and B), unless one of them was inserted. A segment that cuts a
// corner thus gets one change point: the halves, probed again, could take
// points that lie back along the boundary, and the walk would insert
// without end.
int32_t TaoScanProbePoint(void* test, const POINT3_t* p1, const POINT3_t* p2, const POINT3_t* p3, const POINT3_t* p4,
                          POINT3_t* point);
[[nodiscard]] int32_t TaoScanInsertVertex(void* unused, TRACE_t** ring, const POINT3_t* point, RINGNODE_t* node);
[[nodiscard]] int32_t TaoScanSegmentChanges(void* unused, const TRACEVERTEX_t* a, const TRACEVERTEX_t* b,
                                            int32_t* changed);
