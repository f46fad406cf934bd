// Height rasters: CGBuffer, the base of the raster family. A regular XY grid
// of single-precision values (a height, or any scalar a subclass computes per
// node), read back as contour traces at a level (marching squares over the
// cells) and restricted to closed regions by scan conversion. Subclasses
// decide where the values come from and may change how crossings are found:
// they override the virtual operations below and append their own after them.
//
// Indexing, shared by the whole family:
// - Node (row, col) is stored at col + row * cols and lies at
//   (xmin + row * stepX, ymin + col * stepY): rows run along x, columns along y.
// - Cell (row, col) has the corners 0..3 (row, col), (row+1, col),
//   (row+1, col+1), (row, col+1), counter-clockwise; cells exist for rows
//   0..rows-2 and columns 0..cols-2.
// - Side k (1..4) runs from corner k-1 to corner k (side 4 from 3 back to 0);
//   the neighbour across side 1 is (row, col-1), across 2 (row+1, col),
//   across 3 (row, col+1), across 4 (row-1, col).
// - A node outside the raster reads 0 wherever values are fetched for
//   geometry; only EdgeCrossesLevel reads it as -DBL_MAX.
//
// A contour crossing vertex records its cell in tag A (row) and tag B (col),
// and in vector A the side (1..4 as a real), the fraction of the XY distance
// from the side's first corner over the side's XY length and the same
// fraction in 3D (corner values as z).
//
// Failures return negative codes (error.h) and are reported through
// ErrorReport; a raster is used by one thread at a time.
#pragma once

#include <cstdint>

#include "array.h"
#include "box.h"
#include "progressmonitor.h"
#include "ring.h"
#include "trace.h"
#include "tracenest.h"

// The value of a node that holds nothing: the float nearest -3.4e38
// (bit pattern ff7fc99e). Compare node values with this float, not -3.4e38.
inline constexpr float GBUFFER_EMPTY_VALUE = -3.4e38f;

// One boundary segment of a region that spans scanlines (columns, constant
// y); the crossing moves along x from scanline to scanline.
struct SCANCROSSING_t {
  int32_t low;        // first scanline of the segment
  int32_t high;       // the segment is active on scanlines low .. high - 1
  int32_t continues;  // 1 when the vertex past the upper end lies on a higher scanline
  int32_t startRow;   // row index nearest to startX
  double startX;      // x at scanline low: the node x nearest the lower end
  double step;        // x advance per scanline
  double x;           // current x (AdvanceCrossing)
  int32_t row;        // current row index, nearest node to x; -1 left of the raster, rows right of it
};

// What ForEachTriangle hands its visitor for one corner of a kept triangle.
struct GBUFFTRICORNER_t {
  POINT3_t point;        // the corner node, its value as z
  POINT3_t normal;       // unit normal of the corner's triangle
  BOX_t box;             // the raster box with the value range as z range
  POINT3_t centre;       // centre of that box
  double halfDiagonal;   // half its diagonal
  double largestExtent;  // its largest side
  int32_t firstCorner;   // 1 for the first corner of each triangle
};
// The visitor's answer: nonzero keeps results in the corner's entry of the
// work record, 0 clears the entry.
using GBufferTriangleVisit = int32_t (*)(void* userData, const GBUFFTRICORNER_t* corner, int32_t results[2]);

// The work record of ForEachTriangle: two result words per triangle corner,
// six corners per node index, and the raster stamp they were made for.
struct GBUFFTRIWORK_t {
  int32_t (*results)[2];  // cells * 6 entries
  uint32_t stamp;
};

class CGBuffer {
 public:
  // An empty raster (Init).
  CGBuffer();
  CGBuffer(const CGBuffer&) = delete;
  CGBuffer& operator=(const CGBuffer&) = delete;

  // ---- Virtual operations, in the order the family shares ---------------

  // Release.
  virtual ~CGBuffer();
  // Value of a fill source at an XY point; 0.0 here.
  virtual double ValueAt(void* source, const POINT3_t* point);
  // Null source: the empty value; else ValueAt of the source at the node's point.
  virtual double ValueAtCell(void* source, int32_t row, int32_t col);
  // Clears flag bit 0 of the nodes inside each region made from the
  // boundaries (with their islands), the flags reset before every region;
  // every value and box zmin 0. 0; -2 no values or no boundaries; -7; -20;
  // the codes of the region and nesting steps.
  [[nodiscard]] virtual int32_t MarkRegions(TRACELISTNODE_t* boundaries, TRACELISTNODE_t* islands);
  // Every value and box zmin 0, then MarkNestNode for every top-level node.
  // 0; -2 no values; the first failure of MarkNestNode.
  [[nodiscard]] virtual int32_t MarkNestRegions(TRACENEST_t* nest);
  // How the edge between two nodes meets the level: 0 both above or both
  // below (1e-14), 2 both on it, else 1. An override keeps 0 for two nodes
  // inside the raster that both lie above or both below: TraceContours
  // passes over cells whose four corners do without asking IsContourStart.
  virtual int32_t EdgeCrossesLevel(double level, int32_t row1, int32_t col1, int32_t row2, int32_t col2);
  // The contours at the level over every cell, or over the cells within two
  // nodes of the window box, into *traces (set to null first; the caller
  // passes an empty list). 0; -7; -20 (a cancel at the start of a row); the
  // codes of the chaining. On a failure *traces stays null.
  [[nodiscard]] virtual int32_t TraceContours(double level, const BOX_t* window, TRACELISTNODE_t** traces);
  // The contours of CGBuffer::TraceContours over every cell at each of the
  // count levels into traces[i] (each set to null first), the same as one
  // call per level, but the cells a level may cross are found for all levels
  // in one sweep instead of a scan of the raster per level. Not virtual: a
  // subclass that overrides TraceContours calls it per level. 0; -2 null
  // levels or traces with a count; -7; -20; on a failure every traces[i]
  // is null.
  [[nodiscard]] int32_t TraceContoursOfLevels(int32_t count, const double* levels, TRACELISTNODE_t** traces);
  // The point of p1-p2 at the level (an end within 1e-6 of it, the crossing
  // of the line, or the XY midpoint at the level). Always 1.
  virtual int32_t LevelPointOnSegment(double level, const POINT3_t* p1, const POINT3_t* p2, POINT3_t* point);
  // TraceListSimplify at 0.1 * tolerance.
  [[nodiscard]] virtual int32_t SimplifyContours(TRACELISTNODE_t** traces);
  // Moves the crossing vertices of a contour onto the level line of the
  // source by bisecting their sides with ValueAt, down to 0.5 * tolerance. 0.
  [[nodiscard]] virtual int32_t TraceRegion(void* source, double level, TRACE_t* trace);
  // TraceRegion on every trace in order; the first non-zero result.
  [[nodiscard]] virtual int32_t TraceRegions(void* source, double level, TRACELISTNODE_t* traces);
  // Nothing here; 0.
  [[nodiscard]] virtual int32_t FilterRegion(double level, TRACE_t* trace);
  // FilterRegion on every trace in order; the first non-zero result.
  [[nodiscard]] virtual int32_t FilterRegions(double level, TRACELISTNODE_t* traces);
  // Empty; nothing calls it.
  virtual void SpareHook();
  // Called by MarkRegions after each region with the region node and the
  // island regions; empty here.
  virtual void OnRegionMarked(TRACENEST_t* region, TRACELISTNODE_t* islands);
  // 1 when a walk may start in the cell (unvisited, exactly two sides
  // crossed), *side = the last crossed side in the order 1..4; else 0. An
  // override starts no walk in a cell whose corners all lie above or all
  // below the level (see EdgeCrossesLevel).
  virtual int32_t IsContourStart(double level, int32_t row, int32_t col, int32_t* side);
  // 1 with *side = the exit side for the entry side *side; else 0 and
  // *side 0. Marks the cell (see TraceContours).
  virtual int32_t NextCrossedSide(double level, int32_t row, int32_t col, TRACE_t* trace, int32_t* side);
  // 1 with the neighbour cell across *side and *side its entry side; 0 at
  // the raster's edge or for an invalid cell or side.
  virtual int32_t StepToNeighbour(int32_t* row, int32_t* col, int32_t* side);
  // 1 when the crossing vertex of the side was appended to *trace (a null
  // *trace gets a new trace first); 0 for a side outside 1..4 or when out of
  // memory.
  virtual int32_t CrossingPoint(double level, int32_t row, int32_t col, int32_t side, TRACE_t** trace);
  // Whether the raster's class keeps CGBuffer's EdgeCrossesLevel,
  // IsContourStart, NextCrossedSide, StepToNeighbour, CrossingPoint and
  // LevelPointOnSegment: the contour tracing then calls them directly. True
  // for CGBuffer itself only; a subclass that keeps them says so for its own
  // class (typeid), so that its subclasses are asked again.
  virtual bool WalksBaseCells() const;

  // ---- Life cycle ---------------------------------------------------------

  // Every field to its empty state (stamp all bits set, no arrays, empty box,
  // empty value GBUFFER_EMPTY_VALUE, no cancel hook); owns nothing after it.
  void Init();
  // Frees values, visit marks, flags and the work record, then Init.
  void Release();
  // Sizes the raster over the box (corners taken per axis, grown by margin):
  // rows = int(x extent / step[0]) + 1, cols likewise, the far edge snapped
  // back onto the last node; every node empty; a new stamp. The cancel hook
  // stays; everything else starts afresh. 0; -2 a step at most 1e-14 or not
  // finite, an empty or non-finite box; -7 node counts beyond the int range
  // or out of memory (the raster then as it was).
  [[nodiscard]] int32_t Setup(const BOX_t* sourceBox, const POINT3_t* margin, double contourTolerance,
                              const double step[2]);
  // Takes the other raster's box, tolerance, steps, counts, empty value and a
  // copy of its values; a new stamp; this raster's cancel hook stays. 0; -2
  // its steps at most 1e-14 or no values; -7 (the raster then as it was).
  [[nodiscard]] int32_t CopyFrom(const CGBuffer* other);
  // -20 when the cancel hook reports a cancel, else 0.
  [[nodiscard]] int32_t CheckCancel() const;

  // ---- Nodes ----------------------------------------------------------------

  // The node accessors and the visit marks are inline: the contour walk
  // reads them at every crossing, and the library's own calls to them are
  // not inlined (tahfinish_bench).
  bool HasNode(int32_t row, int32_t col) const { return row >= 0 && row < rows && col >= 0 && col < cols; }
  // The node's value; 0 outside the raster.
  double NodeValue(int32_t row, int32_t col) const {
    return HasNode(row, col) ? static_cast<double>(values[col + row * cols]) : 0.0;
  }
  // The node's XY point with its value as z (0 outside the raster).
  void NodePoint(int32_t row, int32_t col, POINT3_t* point) const {
    point->x = box.minX + row * stepX;
    point->y = box.minY + col * stepY;
    point->z = NodeValue(row, col);
  }
  // Ignored outside the raster.
  void SetValue(int32_t row, int32_t col, double value);
  // The first and second corner of side 1..4 of cell (row, col), node values
  // as z (0 outside): 1; 0 for another side, the points untouched.
  int32_t SideCorners(int32_t row, int32_t col, int32_t side, POINT3_t* first, POINT3_t* second) const;
  // 1 when the point lies in the raster's XY box (1e-14 margin).
  int32_t ContainsXY(const POINT3_t* point) const;
  // 1 when box zmin and zmax lie within 1e-14.
  int32_t IsFlat() const;

  // ---- Values ---------------------------------------------------------------

  // value into every node, border into the first and last row and column,
  // box zmin = border.
  void Reset(double value, double border);
  void SetBorderValue(double border);
  void FillValue(double value);
  // value into every node below the empty value or within 1e-6 of it.
  void ReplaceLowValues(double value);
  // Copies cells values in. 0; -2 null words or no values.
  [[nodiscard]] int32_t SetValues(const float* words);
  // *out = a new copy of the values (free with AllocFree). 0; -2 null out or
  // no values; -7.
  [[nodiscard]] int32_t CopyValues(float** out) const;
  // lowest = the least value above the empty value (3.4e38 when none),
  // highest = the greatest value; both the empty value when neither moved.
  void UpdateValueRange();
  // UpdateValueRange, then box zmin = lowest and zmax = highest.
  void ValueRangeToBox();

  // ---- Flags and visit marks ----------------------------------------------

  // Zeroed flags when missing. 0; -7.
  [[nodiscard]] int32_t AllocFlags();
  void FreeFlags();
  void ClearFlags();
  // Sets bit 0 of every flag word to bit (0 or 1).
  void SetAllFlagBit0(int32_t bit);
  // The mark of cell (row, col); 0 outside or without marks.
  int32_t GetVisitMark(int32_t row, int32_t col) const {
    return visitMarks != nullptr && HasNode(row, col) ? visitMarks[col + row * cols] : 0;
  }
  // Ignored outside or without marks.
  void SetVisitMark(int32_t row, int32_t col, int32_t mark) {
    if (visitMarks != nullptr && HasNode(row, col)) visitMarks[col + row * cols] = static_cast<int16_t>(mark);
  }
  int32_t IsVisited(int32_t row, int32_t col) const { return GetVisitMark(row, col) != 0 ? 1 : 0; }

  // ---- Surface sampling -----------------------------------------------------

  // The raster surface under the XY point, taken at the node nearest to it:
  // the point dropped onto the triangle (row, col), (row+1, col),
  // (row+1, col+1), or onto (row+1, col+1), (row, col+1), (row, col) when
  // that plane is vertical. 1 found, 0 none (outside the raster).
  int32_t SurfacePointAt(const POINT3_t* point, POINT3_t* out) const;
  // Surface samples along p-q into samples (an ARRAY_t of TRACEHIT_t,
  // cleared first): the points under p and q and the crossings of the cell
  // edges near the segment, sorted by parameter. 0; -2 bad arguments; the
  // array's codes.
  [[nodiscard]] int32_t SampleSegment(const POINT3_t* p, const POINT3_t* q, ARRAY_t* samples) const;
  // Appends the crossings of p-q with the edges of every cell near it, once
  // per cell that has the edge. 0; -2; the array's codes.
  [[nodiscard]] int32_t SampleCellCrossings(const POINT3_t* p, const POINT3_t* q, ARRAY_t* samples) const;
  // A line between every two neighbouring nodes that both hold a value
  // (DbgDrawLinePlain).
  void DebugDrawGrid() const;

  // ---- Operations without callers in the system ------------------------------

  // Visits the three corners of the two triangles (corners 0, 1, 3 and 2, 3,
  // 1) of every cell, skipping triangles at 0 (flag set) or at the lowest
  // value of a raster that is not flat (flag clear), keeping the visitor's
  // results in the work record. 0; -2 no values or no visitor; -7.
  [[nodiscard]] int32_t ForEachTriangle(int32_t flag, GBufferTriangleVisit visit, void* userData);
  // New arrays of every node's point (row by row) and of six node indices
  // per cell. 0; -2; -7 (both null then).
  [[nodiscard]] int32_t ToMeshArrays(ARRAY_t** points, ARRAY_t** indices) const;
  // *side = +1 when the surface is higher right of the trace at its first
  // usable segment, -1 when higher left, else 0. 0; -2 null argument.
  [[nodiscard]] int32_t TraceHigherSide(const TRACE_t* trace, int32_t* side) const;

  // Every triangle of every MESH_t* of the ring scan-converted into the
  // nodes after Reset(0, 0), keeping the higher z; none is skipped, node
  // ranges by rounding (NodeRangeOf), the box z range not updated. The first
  // argument is not read. 0; -2 no values; errors of MeshTriangleGetVertices.
  [[nodiscard]] int32_t RasterizeMeshes(void* unused, RING_t* meshes);

  // ---- Scan conversion of triangles -------------------------------------------

  // The first and last points where the triangle's edges (those longer than
  // 1e-7 in XY) cross the line of the scanline start-end, within the edge
  // (parameter -1e-14 to 1.00000000000001), z along the edge; *tmin and *tmax
  // their parameters along the scanline (DBL_MAX and -DBL_MAX when none).
  // 0; -2 null argument.
  [[nodiscard]] int32_t TriangleScanlineSpan(const POINT3_t corners[3], const POINT3_t* start, const POINT3_t* end,
                                             double* tmin, double* tmax, POINT3_t* first, POINT3_t* last) const;
  // The nodes along x (axis 0) or y (axis 1) from the first at or above
  // min(p, q) to the last at or below max(p, q) (1e-12 slack), clamped to
  // the raster; *lo > *hi when none lies between.
  void NodeSpan(int32_t axis, double p, double q, int32_t* lo, int32_t* hi) const;
  // Scan-converts one triangle along its longer XY extent: every node of a
  // scanline's span gets the z interpolated along the span when higher.
  // roundedRanges picks the node ranges by rounding (NodeRangeOf) instead of
  // the truncating rules. *zLow and *zHigh widen by every z written.
  void ScanTriangle(const POINT3_t corners[3], int32_t roundedRanges, double* zLow, double* zHigh);

  // ---- Region marking steps -------------------------------------------------

  // Marks the inside of the node's boundary less its children's (islands),
  // and the node under every vertex of these traces. 0 for a null node or one
  // without a boundary; -2 no values; -7; the array's codes.
  [[nodiscard]] int32_t MarkNestNode(TRACENEST_t* node);
  // Appends a crossing per segment of the closed trace that spans
  // scanlines, widening *minCol and *maxCol. Segments reaching beyond the
  // first or last scanline are cut at the raster. 0; the array's codes.
  [[nodiscard]] int32_t AddTraceCrossings(const TRACE_t* trace, ARRAY_t* crossings, int32_t* minCol,
                                          int32_t* maxCol) const;
  // Moves the crossing to scanline column: 1 while it is active there, else 0.
  int32_t AdvanceCrossing(int32_t column, SCANCROSSING_t* crossing) const;
  // Marks the nodes between pairs of crossings on every scanline from minCol
  // to maxCol (ValueAtCell of the region, or flag bit 0 cleared when the
  // raster has flags). 0; -2; -7.
  [[nodiscard]] int32_t FillScanlines(TRACENEST_t* region, ARRAY_t* crossings, int32_t minCol, int32_t maxCol);
  // Order of two crossing pointers by their current row: -1, 0, 1.
  static int CompareCrossingNodes(const void* a, const void* b);
  // x advance per scanline of the segment lower -> upper.
  void ScanStep(const POINT3_t* lower, const POINT3_t* upper, double* step) const;
  // The node index nearest to the coordinate along x (axis 0) or y (axis 1),
  // clamped to the raster.
  int32_t NodeIndexOf(int32_t axis, double coordinate) const;
  // The clamped indices of the smaller and the larger coordinate of p and q.
  void NodeRangeOf(int32_t axis, const POINT3_t* p, const POINT3_t* q, int32_t* first, int32_t* last) const;

  // ---- Fields -----------------------------------------------------------------

  GBUFFTRIWORK_t* triangleWork;  // owned; null until ForEachTriangle
  uint32_t stamp;                // all bits set after Init; UidGetNext when values are built
  double stepX;                  // node spacing along x
  double stepY;                  // node spacing along y
  int32_t rows;                  // nodes along x
  int32_t cols;                  // nodes along y
  int32_t cells;                 // rows * cols
  double tolerance;              // contour tolerance
  float emptyValue;              // value of a node that holds nothing
  BOX_t box;                     // x, y of the first and last node; z as a subclass keeps it
  int16_t* visitMarks;           // one per node index; alive during TraceContours only
  float* values;                 // cells values, owned
  int32_t* flags;                // cells words, owned; bit 0 set: outside the region marked
  double lowest;                 // value range of UpdateValueRange
  double highest;
  CProgressMonitor* cancelHook;  // not owned
};
