// G-buffers: a regular lattice of height samples over an axis-aligned XY
// rectangle, with optional per-cell layers (contact normal and point) and one
// flag word per cell. The heights are tool-tip heights of a mill dropped onto
// the part, the part's own surface heights (mesh raster, gbuffscan.h),
// the tool's shape stamped over another g-buffer, or heights built directly.
//
// Cell (i, j) has the sample point (xmin + i dx, ymin + j dy); in every
// per-cell array its entry is j + i ny (all Y samples of one X index lie
// together). The flag helpers walk capacity words, not nx ny.
//
// The stock archive and the contour tracer read this record field by field:
// keep the order and meaning of the fields.
//
// Ownership: the record owns its layers, its flag array and the display
// triangle arrays; part, tool and source buffer belong to the caller. The
// creator allocates the record zeroed, calls GBuffInit and frees it with
// GBuffFree. After a failed set-up the buffer is cleared and its layers field
// is GBUFF_LAYERS_INVALID, so that the next update rebuilds it.
#pragma once

#include <cstdint>

#include "array.h"
#include "box.h"
#include "mathutil.h"
#include "mtool.h"
#include "trace.h"

struct BSSTACK_t;
struct GEOM_t;
struct GRID_t;
struct MACHCTX_t;
struct TPOSCELLS_t;
struct TRACENEST_t;

// How the heights were made (GBUFF_t::source).
enum GBuffSource : int32_t {
  GBUFF_SRC_TOOL_ON_PART = 0,   // tool-tip heights of the drop-cutter over the part
  GBUFF_SRC_TOOL_ON_GBUFF = 1,  // the tool's shape stamped over a source g-buffer
  GBUFF_SRC_PART = 2,           // mesh raster: the highest triangle height per cell
  GBUFF_SRC_STOCK = 3,          // stock height map built directly
  GBUFF_SRC_NONE = 4,           // sized and cleared but not filled
};

// Bits of the layers field and of the layers argument of every set-up.
enum GBuffLayer : uint32_t {
  GBUFF_LAYER_Z = 0x1,           // float height
  GBUFF_LAYER_NORMAL = 0x10,     // three doubles: contact normal, (0, 0, 1) without contact
  GBUFF_LAYER_AUX = 0x10000,     // 12 zeroed bytes (GBuffSetupPartRaster only)
  GBUFF_LAYER_EXTRA = 0x100000,  // three doubles: contact point, (0, 0, empty z) without contact
};
// A layers argument of exactly this value sizes the lattice only.
inline constexpr uint32_t GBUFF_LAYER_SIZE_ONLY = 0x100;
// The layers field of a buffer whose last set-up failed: equals no request.
inline constexpr uint32_t GBUFF_LAYERS_INVALID = 0xffffffffu;

// Bits of a cell's flag word.
enum GBuffCellFlag : int32_t {
  GBUFF_CELL_SHARP = 0x1,      // the tool's contact lies on a sharp edge or its vertex
  GBUFF_CELL_MARK_A = 0x2,     // contour tracer's cell tests
  GBUFF_CELL_MARK_B = 0x4,     // second mark of the contour tracer
  GBUFF_CELL_OUTSIDE = 0x8,    // outside the 2D region last scan-filled
  GBUFF_CELL_HAS_Z = 0x10,     // the height comes from a contact
  GBUFF_CELL_TRACED = 0x1fe0,  // mask of the contour tracer's edge marks
};

// The rectangle of the set-ups, in the order of a buffer's extent fields.
struct GBUFFRANGE_t {
  double xmin, xmax, ymin, ymax, zmin, zmax;
};

struct GBUFF_t {
  uint32_t stamp;      // UidGetNext at the last rebuild or clear
  int32_t source;      // GBuffSource
  uint32_t layers;     // GBuffLayer bits asked for; GBUFF_LAYERS_INVALID after a failure
  float* z;            // height of every cell
  POINT3_t* normals;   // contact normal per cell
  POINT3_t* contacts;  // contact point per cell
  double xmin, xmax, ymin, ymax;
  double zmin, zmax;  // lowest and highest height stored by the last fill
  double cell;        // nominal cell size
  double dx, dy;      // spacing of the sample points
  int32_t nx, ny;     // sample points along X and along Y
  int32_t capacity;   // cells the per-cell arrays hold (at least nx ny)
  double tolerance;
  // GRID_t of the part's offset items (tool fills) or GEOM_t (raster through
  // an update); not owned. partIsGeom below says which.
  void* part;
  PTRARRAY_t* displayTriangles;  // cached display triangles, owned
  void* displayTriangleBlock;    // their records, owned (AllocFree)
  int32_t* flags;                // GBuffCellFlag word per cell
  int32_t displayStep;           // 1 after GBuffInit
  int32_t displayLevel;          // 3 after GBuffInit
  int32_t displayCount;          // 0 after GBuffInit
  double zBase;                  // floor height
  double emptyZ;                 // height of cells without contact
  GBUFF_t* sourceBuffer;         // not owned
  void* displayData;             // owned by the textured display, not freed here
  const MILLTOOL_t* tool;        // not owned
  uint64_t spare;
  uint8_t* aux;  // 12 bytes per cell, owned
  // Scan-line structures (GBuffSetupScanLines), all owned.
  BSSTACK_t* scanStack;     // TOOLPOS_t records
  ARRAY_t* scanItems;       // TPOSCAND_t
  ARRAY_t* scanTipSegs;     // TIPSEG_t
  ARRAY_t* scanPositions;   // TOOLPOS_t
  PTRARRAY_t* columnRings;  // a TRACE_t per X index
  PTRARRAY_t* rowRings;     // a TRACE_t per Y index
  // 1 when part is the GEOM_t of a raster fill, 0 for a GRID_t: the change
  // stamp GBuffIsStale compares lies in a different place in each.
  int32_t partIsGeom;
};

// The extent fields of a buffer as a range.
inline GBUFFRANGE_t GBuffExtents(const GBUFF_t* buffer) {
  return GBUFFRANGE_t{buffer->xmin, buffer->xmax, buffer->ymin, buffer->ymax, buffer->zmin, buffer->zmax};
}
// The per-cell index of cell (i, j).
inline int64_t GBuffIndex(const GBUFF_t* buffer, int32_t i, int32_t j) {
  return static_cast<int64_t>(j) + static_cast<int64_t>(i) * buffer->ny;
}
// A height as stored: beyond the float range the infinity of its sign (the
// conversion itself is undefined there), NaN stays NaN.
float GBuffHeightToFloat(double value);

// ---- Record ----------------------------------------------------------------

// Clears layers, extents, sizes, part, display triangles, flags, display
// count, z base, empty z, tool, spare and aux; display step 1, level 3.
// Stamp, source, source buffer, display data and scan fields stay.
void GBuffInit(GBUFF_t* buffer);
// Zeroed flag array of capacity words when there is none. 0; -2; -7.
[[nodiscard]] int32_t GBuffAllocCellFlags(GBUFF_t* buffer);
// Zeroes capacity entries of z, normals, contacts and flags; new stamp. 0; -2.
[[nodiscard]] int32_t GBuffClear(GBUFF_t* buffer);
// Frees every owned array (scan-line structures included) and the record;
// *buffer becomes null. Null accepted. Always 0.
int32_t GBuffFree(GBUFF_t** buffer);

// ---- Set-ups ---------------------------------------------------------------

// An exact lattice over the range (the corners are sample points) filled
// with tool-tip heights (tool and part grid) or the part grid's surface
// heights (no tool). 0; -2 null buffer, cell <= 1e-14, fewer than 2 points
// an axis, spacings differing by more than 1e-14, a tool without part grid;
// -7; errors of the fill.
[[nodiscard]] int32_t GBuffSetupFromBox(uint32_t layers, GRID_t* partGrid, const MILLTOOL_t* tool,
                                        const GBUFFRANGE_t* range, double cell, double tolerance, GBUFF_t* buffer);
// Nothing when GBuffIsStale says current; else re-sized over the range grown
// by two cells and filled: tool and part grid (no source buffer) tool-tip
// heights; a part GEOM_t without tool or with a source buffer a mesh raster;
// a tool and a source buffer without part the tool over that buffer;
// otherwise GBUFF_SRC_NONE with all heights 0. 0; -2; -7; errors of the fill.
[[nodiscard]] int32_t GBuffUpdate(uint32_t layers, void* part, const MILLTOOL_t* tool, const GBUFFRANGE_t* range,
                                  double emptyZ, double cell, double tolerance, GBUFF_t* sourceBuffer, GBUFF_t* buffer);
// As GBuffUpdate, the lattice origin aligned to the cell lattice of the
// reference range; a tool with a part always fills tool-tip heights; zmin
// and zmax are taken over all heights, empty ones included.
[[nodiscard]] int32_t GBuffUpdateAligned(uint32_t layers, void* part, const MILLTOOL_t* tool, double cell,
                                         const GBUFFRANGE_t* range, const GBUFFRANGE_t* reference, double emptyZ,
                                         double tolerance, GBUFF_t* sourceBuffer, GBUFF_t* buffer);
// Sizes the buffer over the range (no growth) and rasterises the part's
// meshes; unchanged when layers, cell, tolerance, empty z and rectangle are
// the same and it holds no part, tool or source buffer. 0; -2; -7; errors of
// the raster.
[[nodiscard]] int32_t GBuffSetupPartRaster(uint32_t layers, GEOM_t* part, const GBUFFRANGE_t* range, double emptyZ,
                                           double cell, double tolerance, GBUFF_t* buffer);
// 1 when the buffer must be rebuilt for these arguments, else 0 (exact
// comparisons; a part, tool or source buffer stamped after the buffer counts
// as changed). range: its first four values.
int32_t GBuffIsStale(uint32_t layers, const void* part, const MILLTOOL_t* tool, const GBUFFRANGE_t* range,
                     double emptyZ, double tolerance, double cell, const GBUFF_t* sourceBuffer, const GBUFF_t* buffer);

// Moves extents, z base and heights (in float) by the vector; empty z,
// flags and other layers stay. Null ignored.
void GBuffTranslate(GBUFF_t* buffer, const POINT3_t* vector);
// (xmin, ymin, zmin, xmax, ymax, zmax). Null ignored.
void GBuffRangesToBox(const GBUFFRANGE_t* extents, BOX_t* box);
// Per axis the smaller and the larger of the box's values. Null ignored.
void GBuffBoxToRanges(const BOX_t* box, GBUFFRANGE_t* extents);

// ---- Flag helpers (capacity words) -------------------------------------------

// A buffer without flags is left alone. 0; -2 null buffer.
[[nodiscard]] int32_t GBuffClearMarkA(GBUFF_t* buffer);
// 0; -2 null buffer or flag array.
[[nodiscard]] int32_t GBuffClearMarkB(GBUFF_t* buffer);
[[nodiscard]] int32_t GBuffSetMarkA(GBUFF_t* buffer);
// 0; -2 null buffer.
[[nodiscard]] int32_t GBuffClearCellFlags(GBUFF_t* buffer);
[[nodiscard]] int32_t GBuffClearTraceMarks(GBUFF_t* buffer);
// Sets (bit 0 of on is 1) or clears GBUFF_CELL_OUTSIDE everywhere; a buffer
// without flags is left alone. 0; -2 null buffer.
[[nodiscard]] int32_t GBuffSetOutside(int32_t on, GBUFF_t* buffer);
// ArrayAppend, its failure reported here.
[[nodiscard]] int32_t GBuffArrayAppend(ARRAY_t* array, const void* element);

// ---- Tool-tip fills ------------------------------------------------------------

// Every cell, column by column, through one cell chain along the column
// line. A cancel through the progress pump stops between columns with 0 and
// marks the buffer GBUFF_LAYERS_INVALID. 0; -2 null buffer, part grid or
// tool; errors of the chain, the collectors and the drop-cutter.
[[nodiscard]] int32_t GBuffFillByTool(uint32_t layers, GBUFF_t* buffer);
// Drops the tool at the sample point of cell (i, j) over the chain prepared
// for its column and writes the cell. 0; errors of TPosAtPoint.
[[nodiscard]] int32_t GBuffFillCell(uint32_t layers, GBUFF_t* buffer, GEOM_t* part, const TPOSCELLS_t* cells, int32_t i,
                                    int32_t j);
// Re-fill column i, or cell (i, j), from offset triangles and edges only.
// 0 for indices outside the lattice; errors as GBuffFillByTool.
[[nodiscard]] int32_t GBuffFillColumn(uint32_t layers, GBUFF_t* buffer, int32_t i);
[[nodiscard]] int32_t GBuffFillOneCell(uint32_t layers, GBUFF_t* buffer, int32_t i, int32_t j);
// Turns the stored heights into the tool tip's height above them less the
// offset: without maxDepth every cell (below -minDepth the empty z); with it
// only cells the tip stays more than offset above, which get traced mark
// 0x20, and *maxDepth the largest. Cancel as GBuffFillByTool. 0; errors as
// GBuffFillByTool.
[[nodiscard]] int32_t GBuffFillDepthByTool(double minDepth, double offset, double* maxDepth, GBUFF_t* buffer);
// *buffer = a new buffer of tool-tip heights (z only) of the context's tool
// over the boundary's XY box grown by R + 10 cell, where tol is the mean of
// the context's tolerances, R the tool's (top) radius and the cell
// max(tol, sqrt(R^2 - (R - tol)^2)); empty z 10 cells below the part. A
// context without offset grid (collider strategy) gives an unfilled buffer
// (GBUFF_SRC_NONE). 0; -2 null argument, a tolerance not above 0 or above
// 2 R (no cell size); -7; errors of GBuffUpdate (nothing handed out).
[[nodiscard]] int32_t GBuffCreateForContext(const TRACE_t* boundary, const MACHCTX_t* context, GBUFF_t** buffer);
// A (2n + 1)^2 float kernel, n = int(radius / cell), row k (X offset k - n)
// by column l: the tip height over a point at that plan offset plus the
// tool's allowance, -3.4e38 beyond the radius. The caller frees *kernel with
// AllocFree. 0; -2 null argument or no positive cell; -7; errors of
// TPosDropToVertex.
[[nodiscard]] int32_t GBuffToolKernel(const MILLTOOL_t* tool, double radius, double cell, float** kernel,
                                      int32_t* side);
// Fills the target (sized already) with the tool stamped over every
// non-empty cell of the source. On failure the target is cleared and marked
// GBUFF_LAYERS_INVALID. 0; -2 null argument or a buffer without heights; -7;
// errors of the kernel.
[[nodiscard]] int32_t GBuffFillToolOverGBuff(const MILLTOOL_t* tool, const GBUFF_t* source, GBUFF_t* target);

// ---- Queries and diagnostics -----------------------------------------------------

// 1 with *inside 1 when every cell near the point is inside the scan-filled
// region, 1 with *inside 0 when every one is outside or the point is off the
// lattice (reported as notice 1), 0 when they are mixed (*inside not
// written); 0 also for a null argument or a buffer without flags.
int32_t GBuffClassifyNearPoint(const GBUFF_t* buffer, const POINT3_t* point, int32_t* inside);
// The highest height of the cells sampled one cell apart along the segment
// and of their neighbours across it; samples outside the lattice are
// skipped. 0; -2 null argument, no positive cell, a segment shorter than
// 1e-6 on both axes (*maximum -DBL_MAX).
[[nodiscard]] int32_t GBuffMaxAlongSegment(const POINT3_t* p0, const POINT3_t* p1, const GBUFF_t* buffer,
                                           double* maximum);
// out's height (i, j) = the mean of a's and b's over a's lattice. 0; -1 a
// null buffer (not reported); -2 lattices of different nx or ny, or a buffer
// without heights.
[[nodiscard]] int32_t GBuffAverage(const GBUFF_t* a, const GBUFF_t* b, GBUFF_t* out);
// out[j + i ny] = the smallest distance from the cell's point (x, y,
// height) to the triangles of the part-grid cell under it (3.4e38 when none,
// also for a point outside the grid). 0; -2 null argument; errors of
// GridBuild and of the distance.
[[nodiscard]] int32_t GBuffTriangleDistances(double cell, GEOM_t* part, const GBUFF_t* buffer, float* out);
// "Spike Detected at section %d and pos %d\n" on standard output for every
// cell whose both Y neighbours lie more than threshold above it (all three
// with GBUFF_CELL_HAS_Z).
void GBuffReportSpikes(const GBUFF_t* buffer, double threshold);
// Debug lines along Y (all columns, or column i) and along X between
// neighbouring cells with GBUFF_CELL_HAS_Z; a debug point at every cell
// (colour 3 above the empty z, else 4).
void GBuffDbgDrawColumns(const GBUFF_t* buffer);
void GBuffDbgDrawColumn(const GBUFF_t* buffer, int32_t i);
void GBuffDbgDrawRows(const GBUFF_t* buffer);
void GBuffDbgDrawPoints(const GBUFF_t* buffer);

// ---- Stock height maps and other builders ------------------------------------------
//
// Each builder hands out a new buffer through *out (written only on success;
// the caller frees it with GBuffFree). The z base is the stock's floor and
// cells outside the material stand at it. The box, region and trace-list
// stocks make nx and ny odd (n = m + (m mod 2s) + 1 with m = int(extent /
// cell) + 1 and s the display step), so that the lattice is whole display
// blocks; xmax and ymax stay as computed, so the last points may lie beyond.

// Height map of the part's meshes (highest triangle per cell, through
// GBuffSetupPartRaster) over the box's XY (null: the part's box grown by two
// cells and uneven cell fractions), with the border cells at the z base.
// 0; -2 null part or out, cell <= 1e-14; -7; errors of the raster.
[[nodiscard]] int32_t GBuffCreatePartRaster(uint32_t layers, GEOM_t* part, double cell, const BOX_t* box,
                                            GBUFF_t** out);
// Height map of the part grown by offset in every direction: the tip
// heights of a ball of that radius (offset lists of its own, at the
// tolerance) raised by the radius, the floor at the part's lower z. The
// meshes' offset-list fields are restored and the stock's lists and grid
// freed before it returns, so a machining context on the part stays intact;
// the buffer keeps neither part nor tool. 0; -2 null part or out, cell <=
// 1e-14; -7; errors of the tool, offsets, grid and fill.
[[nodiscard]] int32_t GBuffCreateOffsetStock(GEOM_t* part, double offset, double tolerance, double cell, GBUFF_t** out);
// The same with a flag array and the triangle cache set up (step 1, level 3).
[[nodiscard]] int32_t GBuffCreateOffsetStockDisplay(GEOM_t* part, double offset, double tolerance, double cell,
                                                    GBUFF_t** out);
// A box of the box's upper z + margins.z over its XY grown by the margins
// (the lattice starts one cell before it); no flag array. 0; -2 null box or
// out, cell <= 1e-14; -7.
[[nodiscard]] int32_t GBuffCreateBoxStock(const BOX_t* box, const POINT3_t* margins, double tolerance, double cell,
                                          GBUFF_t** out);
// The same with a flag array and the triangle cache set up.
[[nodiscard]] int32_t GBuffCreateBoxStockDisplay(const BOX_t* box, const POINT3_t* margins, double tolerance,
                                                 double cell, GBUFF_t** out);
// The box's upper z inside the regions of the first forest (intersected
// with those of the second when given), its lower z elsewhere, on a lattice
// centred on the box. 0; -2 null box or out, cell <= 1e-14; -7; errors of
// the scan fill.
[[nodiscard]] int32_t GBuffCreateRegionStock(double cell, const TRACENEST_t* first, const TRACENEST_t* second,
                                             const BOX_t* box, GBUFF_t** out);
// The box's upper z inside the closed traces (even-odd), its lower z
// elsewhere, over the box grown by two cells. 0; -2; -7; errors of the scan fill.
[[nodiscard]] int32_t GBuffCreateTraceListStock(double cell, const TRACELISTNODE_t* list, const BOX_t* box,
                                                GBUFF_t** out);
// Heights 0 on int(lengthX / cell) + 1 by int(lengthY / cell) + 1 points
// over the box grown by the margins, with flags. unusedA and unusedB are not
// read. 0; -2 null box or out, cell <= 1e-14, a negative length; -7.
[[nodiscard]] int32_t GBuffCreateFlat(const BOX_t* box, const POINT3_t* margins, double tolerance, double cell,
                                      double unusedA, double unusedB, double lengthX, double lengthY, GBUFF_t** out);
// Prepares the scan-line structures (stack, arrays, one ring per X and per
// Y index; existing rings are kept) and sizes the lattice over the box with
// at least 100 cells along its longer side; allocates no layer and keeps the
// stamp. 0; -2 null context, box or buffer, a context without part or tool,
// cell <= 1e-14; -7.
[[nodiscard]] int32_t GBuffSetupScanLines(const MACHCTX_t* context, double cell, const BOX_t* box, GBUFF_t* buffer);
