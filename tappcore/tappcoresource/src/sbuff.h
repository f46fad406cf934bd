// The s-buffer: an XY lattice over a box with one ring of crossing records
// per lattice line, recording where a tool positioned along the line changes
// its state. Column line i lies at x = box.minX + i cellX, row line j at
// y = box.minY + j cellY.
//
// The caller allocates the record zero-filled; the s-buffer owns everything
// it points to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>

#include "array.h"
#include "box.h"
#include "mathutil.h"
#include "progressmonitor.h"
#include "ring.h"
#include "trace.h"

struct BSSTACK_t;
struct GBUFF_t;
struct MACHCTX_t;
struct MEMPOOL_t;
struct MILLTOOL_t;
struct PROJECTOR_t;
struct TOOLPOS_t;
struct TRACENEST_t;

struct SBUFF_t {
  BOX_t box;                        // XY extent of the lattice (z: of the crossings once pruned)
  double cellX;                     // cell size in X
  double cellY;                     // cell size in Y (the set-ups store one size in both)
  int32_t nx;                       // column lines
  int32_t ny;                       // row lines
  double tolerance;                 // half the sum of the context's inside and outside tolerances
  BSSTACK_t* workStack;             // 144-byte tool positions of the stepping drop-cutter
  ARRAY_t* candidates;              // candidate records, capacity 500, growth 100
  ARRAY_t* tipSegments;             // tip segment records, capacity 500, growth 100
  ARRAY_t* positions;               // tool positions handed to the add callbacks
  PTRARRAY_t* columnRings;          // RING_t* of column line i, 160-byte crossing records
  PTRARRAY_t* rowRings;             // RING_t* of row line j
  PTRARRAY_t* columnBoundaryRings;  // made only when the set-up is asked for them
  PTRARRAY_t* rowBoundaryRings;
  RINGNODE_t* spareNodes;  // spare list of temporary rings when there is no pool
  MEMPOOL_t* pool;         // holds every ring and record of the lattice
};

// ---- Crossing records ------------------------------------------------------

// Kind word of a crossing record: the s-buffer sets only SBUFF_X_64, the
// callers' add callbacks the others.
enum SBuffCrossKind : int32_t {
  SBUFF_X_32 = 32,
  SBUFF_X_64 = 64,  // within or on the tube of a boundary trace
  SBUFF_X_128 = 128,
  SBUFF_X_256 = 256,
  SBUFF_X_512 = 512,
};

// Mark word of a crossing record (callers may store other small values).
enum SBuffMark : int32_t {
  SBUFF_MARK_ON_TUBE = 128,  // on a tube's surface (within 1e-11 of the radius)
  SBUFF_X_DELETE = 1024,     // removed by SBuffResetMarks
  // Inserted where a profile crosses a tube; not SBUFF_X_DELETE, so it stays.
  SBUFF_MARK_TUBE_CROSSING = SBUFF_X_DELETE + SBUFF_MARK_ON_TUBE,
};

// One crossing record, laid out as a TRACEVERTEX_t so that a line's ring is
// also a trace: the records in ring order form the tool-tip profile along the
// line.
struct SBUFFCROSS_t {
  int32_t kind;       // SBuffCrossKind or 0
  POINT3_t position;  // as a rule the tool tip
  int32_t ix, iy;     // cell whose edge the record lies on
  POINT3_t pointA;    // pending column records: the far node's tip
  POINT3_t pointB;    // measured rings: x planar length, y 3D length;
                      // pending column records: the near node's contact
  POINT3_t normal;    // contact normal, unit length with a contact
  POINT3_t vectorB;   // the callers'; pending column records: the far node's contact
  int32_t mark;       // SBuffMark or 0; pending column records: which nodes have contact
  int32_t unused;     // never read or written by the s-buffer
  TRACE_t* boundaryTrace;     // the trace in or on whose tube the record lies
  RINGNODE_t* boundaryNode;   // node where that boundary segment starts
};
static_assert(sizeof(SBUFFCROSS_t) == sizeof(TRACEVERTEX_t));
static_assert(offsetof(SBUFFCROSS_t, position) == offsetof(TRACEVERTEX_t, x));
static_assert(offsetof(SBUFFCROSS_t, ix) == offsetof(TRACEVERTEX_t, tagA));
static_assert(offsetof(SBUFFCROSS_t, normal) == offsetof(TRACEVERTEX_t, vectorA));
static_assert(offsetof(SBUFFCROSS_t, mark) == offsetof(TRACEVERTEX_t, marker));
static_assert(offsetof(SBUFFCROSS_t, boundaryTrace) == offsetof(TRACEVERTEX_t, reserve));

// Set-up flag: also make the column and row boundary rings.
inline constexpr int32_t SBUFF_SETUP_BOUNDARY_RINGS = 0x1;

// ---- Set-up and clean-up ---------------------------------------------------
// Every ring loop runs over columns 0 .. nx - 1 and rows 0 .. ny - 1,
// skipping missing arrays and null entries.

// Lays the lattice over the box: nx = MathRound(width / cell) + 1, ny
// likewise; releases the old pool (and every old record), makes the pool
// "SBUFF MemPool" of nx ny 1368 1.1 bytes a block, empties or makes the work
// structures and fills the ring arrays with empty rings (max(old, new) of
// them). -2 for a null s-buffer, context, part or tool (in this order), a
// cell that is not a positive number or a lattice whose counts do not fit;
// -7 when the pool cannot be made (every ring array entry is then null: the
// record may still be used, and must be freed); errors of the containers.
[[nodiscard]] int32_t SBuffSetup(int32_t flags, MACHCTX_t* context, double cell, const BOX_t* box, SBUFF_t* sbuff);
// The same with a cell of at most the cutter's chord width at the mean
// tolerance (a cell above five widths is divided by five instead) and at
// least 200 cells along the longer side; counts by truncation. Also passes
// on the error of the chord width.
[[nodiscard]] int32_t SBuffSetupByCutterWidth(int32_t flags, MACHCTX_t* context, double cell, const BOX_t* box,
                                              SBUFF_t* sbuff);
// Releases the pool and everything the record points to, then the record
// (AllocFree); *sbuff becomes null. 0; -2 null address or record.
int32_t SBuffFree(SBUFF_t** sbuff);

// Multiplies *step by a factor from 0.1 to 4.0 chosen by the longer side of
// the box, in bands of the unit (25.4 when metric is non-zero, else 1).
// Nothing for null arguments or a side that is not a number.
void SBuffScaleStepBySize(int32_t metric, const BOX_t* box, double* step);
// 1 when the query points of a and b lie in one lattice cell (a lattice line
// within 1e-6 counts as crossed), else 0 (also for null arguments).
int32_t SBuffSegmentInOneCell(const SBUFF_t* sbuff, const TOOLPOS_t* a, const TOOLPOS_t* b);
// SBuffSegmentInOneCell as a projector filter, the s-buffer as filter object.
int32_t SBuffSegmentInOneCellFilter(void* sbuff, const TOOLPOS_t* a, const TOOLPOS_t* b);

// Zeroes mark, boundary trace and node of every record and removes those
// whose mark was exactly SBUFF_X_DELETE. 0; -2.
int32_t SBuffResetMarks(SBUFF_t* sbuff);
// Zeroes mark, boundary trace and node of every record. 0; -2.
int32_t SBuffClearMarks(SBUFF_t* sbuff);
// Removes every record whose normal is shorter than 0.99 and sets the box's
// z range to that of all records visited (removed ones included; DBL_MAX and
// -DBL_MAX without records). 0; -2.
int32_t SBuffPruneCrossings(SBUFF_t* sbuff);
// Visits every column and row ring, changing nothing. 0; -2.
int32_t SBuffWalkRings(const SBUFF_t* sbuff);

// Debug drawings through the debug-drawing hook.
// Column rings then row rings as traces in colour 7. 0; -2.
int32_t SBuffDebugDrawCrossings(const SBUFF_t* sbuff);
// Positions of the boundary rings' records in the colour of their kind
// (32: 7, 64: 4, 128: 6, 256: 2, 512: 3; other kinds not drawn). 0; -2.
int32_t SBuffDebugDrawBoundaryCrossings(const SBUFF_t* sbuff);
// Positions of the kind-64 records of the column and row rings in colour 3. 0; -2.
int32_t SBuffDebugDrawBoundaryPoints(const SBUFF_t* sbuff);
// The outline of cell (ix, iy) at z 0: bottom, right, top, left. Nothing for null.
void SBuffDebugDrawCell(int32_t color, const SBUFF_t* sbuff, int32_t ix, int32_t iy);
void SBuffDebugDrawCellPlain(const SBUFF_t* sbuff, int32_t ix, int32_t iy);

// ---- Grid projection -------------------------------------------------------
// The tool is positioned at every lattice node; where classify reports a
// change between two neighbouring nodes the edge between them is refined
// and add turns the positions into crossing records of that line's ring.
// Node (i, j) lies at (minX + i cellX, minY + j cellY); nodes beyond the box
// (by more than 1e-6) are not positioned. A non-zero callback result stops
// the projection with that code. Records appended before an error stay.
//
// The column rings must be empty when SBuffProjectGrid or one of its two
// variants starts: the column pass takes every record in them as a pending
// change found by the row pass. Row rings may hold records (they are
// appended to). Cancel is asked once per row and per column (-20).

// Non-zero when the state changes between the nodes a and b (a first along its line).
using SBuffClassifyFn = int32_t (*)(const TOOLPOS_t* a, const TOOLPOS_t* b, void* classifyObject);
// Appends the records of the cell edge from node (ix, iy); positions
// (ARRAY_t of TOOLPOS_t) run from that node to its neighbour.
using SBuffAddFn = int32_t (*)(int32_t ix, int32_t iy, ARRAY_t* positions, void* addObject, RING_t* ring);
// Fills the record array (160-byte records) from the positions of one line.
using SBuffBuildFn = int32_t (*)(void* buildObject, ARRAY_t* records);
// 0 removes the record; lower and upper are the tool at its edge's nodes.
using SBuffKeepFn = int32_t (*)(void* keepObject, const TOOLPOS_t* lower, const TOOLPOS_t* upper,
                                SBUFFCROSS_t* record);

// Row pass with refinement at a quarter of the tolerance sum, changes across
// rows kept as pending column records, then one column pass; the column
// edges take the row pass's node heights at their ends. A node without
// contact has its tip at (x, y, 0). 0; -2 null context or s-buffer or a
// missing callback; -20; errors of the projector, containers and callbacks.
[[nodiscard]] int32_t SBuffProjectGrid(CProgressMonitor* progress, MACHCTX_t* context, SBUFF_t* sbuff,
                                       SBuffClassifyFn classify, void* classifyObject, SBuffAddFn add,
                                       void* addObject);
// SBuffProjectGrid refining a classified edge only between positions where
// refineWhere (classify's form, called with refineObject) answers non-zero;
// elsewhere the coarse positions stand. A null refineWhere refines
// everywhere.
[[nodiscard]] int32_t SBuffProjectGridRefiningWhere(CProgressMonitor* progress, MACHCTX_t* context, SBUFF_t* sbuff,
                                                    SBuffClassifyFn classify, void* classifyObject, SBuffAddFn add,
                                                    void* addObject, SBuffClassifyFn refineWhere,
                                                    void* refineObject);
// Fills positions (empty on entry) with the tool positions of a grid edge
// from node a to node b, both positioned by the line's candidates and
// delivered first and last, placing any others between them through the
// projector (ProjectorToolAtQuery). 0, a negative error, or
// SBUFF_REFINE_STEPPED to leave the edge to the stepping drop-cutter.
using SBuffRefineFn = int32_t (*)(PROJECTOR_t* projector, const TOOLPOS_t* a, const TOOLPOS_t* b,
                                  ARRAY_t* positions, void* refineObject);
inline constexpr int32_t SBUFF_REFINE_STEPPED = 1;
// A node's band [first, end) of the classify's own ordered values (levels,
// say): an edge whose two nodes' bands joined hold none is taken as
// unchanged without a call to classify, so a band must hold every value
// the classify could find between that node and any other.
struct SBUFFBAND_t {
  int32_t first;
  int32_t end;
};
using SBuffBandFn = SBUFFBAND_t (*)(const TOOLPOS_t* node, void* bandObject);
// SBuffProjectGridRefiningWhere with every classified edge handed first to
// refineEdge (with edgeObject), the column edges' ends carrying the row
// pass's heights: where the row pass found contact at both, its nodes
// (height, contact, found flag, the tip at the column's query point) stand
// for the column's drops, and an edge refineEdge leaves is handed to it
// again with the column's own positions; the edges it leaves are refined
// as there. With band (and bandObject), the row pass classifies only the
// edges whose nodes' bands meet and keeps the bands of the row before, not
// its nodes, for the rest.
[[nodiscard]] int32_t SBuffProjectGridRefinedBy(CProgressMonitor* progress, MACHCTX_t* context, SBUFF_t* sbuff,
                                                SBuffClassifyFn classify, void* classifyObject, SBuffAddFn add,
                                                void* addObject, SBuffClassifyFn refineWhere, void* refineObject,
                                                SBuffRefineFn refineEdge, void* edgeObject,
                                                SBuffBandFn band = nullptr, void* bandObject = nullptr);
// Without the cell filter and the height adoption, refinement at half the
// tolerance sum; pending records carry only ix and iy.
[[nodiscard]] int32_t SBuffProjectGridUnfiltered(CProgressMonitor* progress, MACHCTX_t* context, SBUFF_t* sbuff,
                                                 SBuffClassifyFn classify, void* classifyObject, SBuffAddFn add,
                                                 void* addObject);
// SBuffProjectGridUnfiltered with the cell filter, over the rows the region
// (boundary and islands) touches: nodes outside its spans are not positioned
// (no contact, tip z -DBL_MAX); refinement only within a span.
[[nodiscard]] int32_t SBuffProjectGridInRegions(CProgressMonitor* progress, MACHCTX_t* context, SBUFF_t* sbuff,
                                                const TRACENEST_t* region, SBuffClassifyFn classify,
                                                void* classifyObject, SBuffAddFn add, void* addObject);
// Runs the caller's projector along every row, then every column, and
// appends the records its build function makes of each line (ix, iy derived
// from their positions). Cancel is asked on every tenth line only. 0; -2
// null projector, projector context, record array, s-buffer or build; -20;
// errors passed on.
[[nodiscard]] int32_t SBuffProjectLines(CProgressMonitor* progress, PROJECTOR_t* projector, ARRAY_t* records,
                                        SBUFF_t* sbuff, SBuffBuildFn build, void* buildObject);
// Whether a line's drop is refined between positions a and b: non-zero to
// refine (proj.h's ProjClassifyFn).
using SBuffRefineWhereFn = int32_t (*)(void* classifier, const TOOLPOS_t* a, const TOOLPOS_t* b);
// SBuffProjectLines refining each line only between positions where
// refineWhere answers non-zero (ProjectorComputeWhere); a null refineWhere
// refines everywhere.
[[nodiscard]] int32_t SBuffProjectLinesRefiningWhere(CProgressMonitor* progress, PROJECTOR_t* projector,
                                                     ARRAY_t* records, SBUFF_t* sbuff, SBuffBuildFn build,
                                                     void* buildObject, void* classifier,
                                                     SBuffRefineWhereFn refineWhere);
// The tool stamped over the g-buffer at every node (SBuffToolOnGBuff); a
// change gives add with just the two nodes, rows and columns in one pass. 0;
// -2 null g-buffer, context, tool, s-buffer or callback; -20; -7.
[[nodiscard]] int32_t SBuffProjectGBuff(CProgressMonitor* progress, MACHCTX_t* context, GBUFF_t* gbuff, SBUFF_t* sbuff,
                                        SBuffClassifyFn classify, void* classifyObject, SBuffAddFn add,
                                        void* addObject);
// SBuffProjectGBuff over the rows and spans of the region.
[[nodiscard]] int32_t SBuffProjectGBuffInRegions(CProgressMonitor* progress, MACHCTX_t* context, GBUFF_t* gbuff,
                                                 SBUFF_t* sbuff, const TRACENEST_t* region,
                                                 SBuffClassifyFn classify, void* classifyObject, SBuffAddFn add,
                                                 void* addObject);
// The tool's footprint: a (2n + 1)^2 float raster (n = int(radius / cell),
// row-major, the tip at the centre) of the tool surface's height above the
// tip at each cell offset, less the tool's allowance; SBUFF_FOOTPRINT_NONE
// outside the radius. The caller frees *raster (AllocFree). 0; -2 null
// argument, a cell that is not a positive number or a raster too large to
// index; -7; the drop's error.
[[nodiscard]] int32_t SBuffToolFootprint(const MILLTOOL_t* tool, double cell, float** raster, int32_t* side);
// -DBL_MAX stored as a float: beyond the float range, minus infinity.
inline constexpr float SBUFF_FOOTPRINT_NONE = -std::numeric_limits<float>::infinity();
// The tool tip over the g-buffer at the XY point from the footprint, sampling
// every second g-buffer cell under it: tip z -DBL_MAX and TPOS_FOUND clear
// when no sampled cell holds a height. column and row are not read.
void SBuffToolOnGBuff(int32_t column, int32_t row, const POINT3_t* point, const float* raster, int32_t side,
                      const GBUFF_t* gbuff, TOOLPOS_t* position);

// ---- Boundary traces and profile queries -----------------------------------
// The rings hold tool-tip profiles along the lattice lines.

// Marks the profile vertices within or on the tube of radius r around each
// line segment of the traces (both ends within the box's z range): kind 64
// and the trace, on the tube also mark 128 and the segment's start node; a
// profile segment entering or leaving a tube gets records (kind 64, mark
// 1152) inserted at the crossings. Only lines near a segment are visited.
// 0 (also for a null list); -2 null s-buffer; -20 (asked once per trace;
// marks made stay); -7.
[[nodiscard]] int32_t SBuffAddBoundaryTraces(CProgressMonitor* progress, SBUFF_t* sbuff, TRACELISTNODE_t* list,
                                             double radius);
// The profile point nearest to the point, from the two column lines and the
// two row lines around it (a blend between the lines in plan); on equal
// distances the row lines win. Outputs start as (0, 0, 0) and DBL_MAX and
// stay so without a candidate. 0; -9 null s-buffer; -2 null point or output.
[[nodiscard]] int32_t SBuffClosestProfilePoint(const POINT3_t* point, const SBUFF_t* sbuff, POINT3_t* nearest,
                                               double* distance);
// Positions the tool again at both nodes of every record's edge (over the
// context's offset grid) and removes the records keep answers 0 for. 0; -2
// null argument, a context without part, tool or offset grid (collider
// strategy), an s-buffer not set up; errors of the chain and the drop.
[[nodiscard]] int32_t SBuffRecheckCrossings(MACHCTX_t* context, SBuffKeepFn keep, void* keepObject, SBUFF_t* sbuff);

// Running lengths along every ring: point B x the planar, y the 3D length
// from the first record. 0; -2.
int32_t SBuffMeasureRings(SBUFF_t* sbuff);
// The point at a 3D length of a measured ring (not closed): 0, the point
// untouched when no segment brackets the length; -2 null address or point.
[[nodiscard]] int32_t SBuffRingPointAtLength(RING_t** ring, double length, POINT3_t* point);
// The same at a planar length, with the 3D length there (-DBL_MAX until
// found). -6 when no segment brackets the length or the ring is empty; -2.
[[nodiscard]] int32_t SBuffRingPointAtPlanarLength(RING_t** ring, double planarLength, POINT3_t* point,
                                                   double* length);
// weight a + (1 - weight) b of the two rings' points at the length. 0; -2.
[[nodiscard]] int32_t SBuffBlendRingsAtLength(RING_t** ringA, RING_t** ringB, double length, double weight,
                                              POINT3_t* point);
// The same at a planar length, 3D length blended too (-DBL_MAX until
// found). 0; -2; -6 passed on.
[[nodiscard]] int32_t SBuffBlendRingsAtPlanarLength(RING_t** ringA, RING_t** ringB, double planarLength, double weight,
                                                    POINT3_t* point, double* length);
// Keeps a ring sorted by iy: the record replaces the one of its row, or goes
// before the first of a higher row, or last. 0; -2 null argument; -7.
[[nodiscard]] int32_t SBuffRingInsertByRow(RING_t* ring, const SBUFFCROSS_t* record);
