// Scan conversion of closed 2D boundaries into spans of s-buffer cells, and
// the crossings of lines with the capsules around boundary segments.
//
// Scan conversion: every boundary segment whose ends fall into different
// rows becomes an edge record of the table; per scanline the edges active
// there are stepped to it, sorted by their current cell and paired into
// inside spans by the even-odd rule. The row direction steps x along the rows
// (scanlines are rows, cells are columns); the column direction is the same
// with x and y exchanged.
//
// A row of a y value is MathRound((y - minY) / cellY) clamped to the grid,
// likewise a column of x. An edge starts at the snapped column of its lower
// end, x = start column x cellX + minX, and advances by
// ((cellX + cellY) / 2) x dx / |dy| per scanline: with the equal cells of the
// s-buffer set-ups that is one row's advance along the segment.
#pragma once

#include <cstdint>

#include "array.h"
#include "mathutil.h"
#include "sbuff.h"
#include "trace.h"
#include "tracenest.h"

// One boundary segment that crosses at least one scanline.
struct SBUFFSCANEDGE_t {
  int32_t firstScanline;  // scanline of its lower end; active from here
  int32_t lastScanline;   // scanline of its upper end; no longer active there
  int32_t startCell;      // cell of its lower end across the scanlines
  double step;            // advance of the crossing coordinate per scanline
  double crossing;        // crossing coordinate: x for rows, y for columns
  int32_t currentCell;    // cell of the crossing on the last active scanline
};

struct SBUFFSCAN_t {
  int32_t firstRow, lastRow;        // row range of the last row table; first > last: none
  int32_t firstColumn, lastColumn;  // column range of the last column table
  ARRAY_t* edges;                   // SBUFFSCANEDGE_t, capacity 100, growth 100
  PTRARRAY_t* active;               // edges active on the last scanline, by current cell
  int32_t spanCursor;               // position of the next span's first edge in active
  // Speed only (sbuffscan2d_bench, row spans): edge indices by first
  // scanline, so that a scanline's active list follows from the previous
  // one's without a walk over the whole table.
  ARRAY_t* startOrder;      // int32_t edge indices; built on the first active build of a table
  int32_t startOrderBuilt;  // 1 when startOrder belongs to the current table
  int32_t startCursor;      // first startOrder entry whose edge starts after activeScanline
  int32_t activeScanline;   // scanline of the last active build
  int32_t activeValid;      // 1 when active and activeScanline belong to the current table
};

// New zeroed scan record with its two arrays. 0; -2 null out; -7 (nothing made).
[[nodiscard]] int32_t SBuffScanCreate(SBUFFSCAN_t** scan);
// Frees the arrays and the record; *scan becomes null. Null is accepted.
void SBuffScanFree(SBUFFSCAN_t** scan);

// Edge table of the region's boundary and of its direct children's traces
// (deeper loops are not visited). The range of rows the edges touch goes to
// the outputs (each may be null) and to the scan record; no edge gives
// first row ny - 1 > last row 0. A missing or empty boundary changes
// nothing. 0; -2 null region, s-buffer or scan; -7 (the table then empty).
[[nodiscard]] int32_t SBuffScanRowsOfRegion(const TRACENEST_t* region, const SBUFF_t* sbuff, SBUFFSCAN_t* scan,
                                            int32_t* firstRow, int32_t* lastRow);
// The same over every trace of the list in order; traces that have no vertex
// at all change nothing. -2 null list, s-buffer or scan.
[[nodiscard]] int32_t SBuffScanRowsOfTraces(TRACELISTNODE_t* list, const SBUFF_t* sbuff, SBUFFSCAN_t* scan,
                                            int32_t* firstRow, int32_t* lastRow);
// The column table of the region (scanlines are columns, cells rows).
[[nodiscard]] int32_t SBuffScanColumnsOfRegion(const TRACENEST_t* region, const SBUFF_t* sbuff, SBUFFSCAN_t* scan,
                                               int32_t* firstColumn, int32_t* lastColumn);

// Builds the sorted active list of a scanline and resets the span cursor.
// An edge is active from its first scanline up to, not including, its last:
// on its first its crossing restarts at its start cell, on every later one
// it advances by one step. Call for consecutive scanlines in increasing
// order from the first of the range. Equal cells keep table order. 0; -2
// null s-buffer or scan; -7.
[[nodiscard]] int32_t SBuffScanRowActive(int32_t scanline, const SBUFF_t* sbuff, SBUFFSCAN_t* scan);
[[nodiscard]] int32_t SBuffScanColumnActive(int32_t scanline, const SBUFF_t* sbuff, SBUFFSCAN_t* scan);

// The next inside span of the scanline: the current cells of active edges
// (0, 1), then (2, 3) ...; an odd last edge is never used. 1 with a span;
// 0 when they are exhausted (the cursor starts again); -2 null argument.
[[nodiscard]] int32_t SBuffScanNextRowSpan(SBUFFSCAN_t* scan, int32_t* fromCell, int32_t* toCell);
[[nodiscard]] int32_t SBuffScanNextColumnSpan(SBUFFSCAN_t* scan, int32_t* fromCell, int32_t* toCell);

// *cell = the rounded index of the value along axis 0 (x, columns) or 1 (y,
// rows), clamped to the grid. Returns the cell count of that axis, one less
// when the index was clamped at the top; -2 null argument or another axis.
[[nodiscard]] int32_t SBuffCellOfCoord(int32_t axis, const SBUFF_t* sbuff, double value, int32_t* cell);

// Capsules: the points within radius r of the segment from O to O + a. Lines
// run from p0 (parameter 0) to p1 (parameter 1); lines shorter than 1e-14
// cross nothing. Results with one crossing give it in both outputs unless
// stated; outputs are left as they were when nothing crosses, unless stated.
// Every function returns -2 for a null argument.

// State of a point against the capsule around start..end: 1 on its surface
// (distance within 1e-11 of r), 2 inside, 0 outside. Returns the state and
// writes it; *distance = the distance to the segment, -1.7976931348623157e308
// outside.
[[nodiscard]] int32_t SBuffPointInCapsule(const POINT3_t* point, const POINT3_t* start, const POINT3_t* end,
                                          double radius, double* distance, int32_t* state);
// Crossings (0, 1 or 2, smaller parameter first) of the line with the side
// of the cylinder of radius r around O..O + a, between its end planes. A
// line parallel to the axis crosses only when it lies on the side (within
// 1e-14); it then gives the parameters of the two end planes.
[[nodiscard]] int32_t SBuffLineCylinderCrossings(const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* origin,
                                                 const POINT3_t* axis, double radius, double* s1, double* s2);
// Crossings of the line with the half of the sphere (centre, r) on the side
// of direction (not necessarily unit); a tangent (|discriminant| <= 1e-14)
// is one crossing.
[[nodiscard]] int32_t SBuffLineHemisphereCrossings(const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* centre,
                                                   const POINT3_t* direction, double radius, double* s1, double* s2);
// The parameter interval of the line inside the capsule, not clamped, ends
// within 1e-11 of 0 or 1 snapped to them: 0 when it misses the capsule, 1
// when the ends lie within 1e-6 of each other, else 2.
[[nodiscard]] int32_t SBuffLineCapsuleInterval(const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* origin,
                                               const POINT3_t* axis, double radius, double* sMin, double* sMax);
// Crossings of the segment [0, 1] with the capsule's surface, from the
// line's interval (ends snapped as above):
// - 0 when the line misses the capsule: *s1 = 1.7976931348623157e308,
//   *s2 = -1.7976931348623157e308;
// - 0 when neither end lies in [0, 1] (the segment wholly inside or wholly
//   outside): *s1 = -1.7976931348623157e308, *s2 = 1.7976931348623157e308;
// - 1 when one end lies in [0, 1], or both within 1e-6 of each other:
//   *s1 = that end (the lower of the two), *s2 = 1.7976931348623157e308;
// - 2 when both do: *s1 < *s2.
[[nodiscard]] int32_t SBuffSegmentCapsuleCrossings(const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* origin,
                                                   const POINT3_t* axis, double radius, double* s1, double* s2);
