// Contact boundaries over grid cells: the test that decides whether two tool
// contacts at neighbouring places lie on two surfaces that meet between them
// (TafSurfacesMeet, used by the crossing rules of tafscan.h), and the
// g-buffer counterpart of the scan-buffer crossing records: the crossing on
// one side of a g-buffer cell, the same meeting test on two cells, and the
// side-keeping insert, join and orientation of traces of CELLCROSSING_t.
//
// A crossing record has two sides (A from the earlier, B from the later
// position along the dropped segment). Two records agree in their sides
// when the dot product of their side vectors (contact B - contact A) is not
// negative; every insert and join swaps a record's sides where they disagree.
#pragma once

#include <cstdint>

#include "array.h"
#include "mathutil.h"
#include "ring.h"
#include "trace.h"

struct GBUFF_t;
struct PROJECTOR_t;
struct TOOLPOS_t;

// One side of a grid-cell crossing: where and on what the tool touches.
struct CELLCROSSINGSIDE_t {
  POINT3_t contact;
  POINT3_t normal;
  void* element;  // the touched MESHTRI_t, MESHEDGE_t or MESHVERTEX_t
  int32_t kind;   // TPosContactKind
};

// A crossing of a contact boundary over a g-buffer cell side (a ring element).
struct CELLCROSSING_t {
  int32_t flags;
  double x, y, z;  // the lower tool tip of the boundary pair
  CELLCROSSINGSIDE_t sideA;
  CELLCROSSINGSIDE_t sideB;
};

// The projector of the cell-side operations and the position array its
// point function (ProjAppendToolPos) fills; neither owned.
struct TAFCELLPROJ_t {
  ARRAY_t* positions;
  PROJECTOR_t* projector;
};

// 1 when the tool touching at tip a (unit normal na) and at tip b (nb)
// touches two surfaces that meet between them: a valley or a step, or two
// flat levels more than 0.005 apart; 0 for coincident tips (1e-14), nearly
// parallel normals otherwise (dot above 0.99), and a ridge (each normal
// facing away from the other tip).
int32_t TafSurfacesMeet(const POINT3_t* ta, const POINT3_t* na, const POINT3_t* tb, const POINT3_t* nb);

// 1 when a found class-2/class-3 pair (either order) has a's tip higher
// than b's, 0 for such a pair otherwise, -1 when a and b are no such pair.
int32_t TafPairHigherFirst(const TOOLPOS_t* a, const TOOLPOS_t* b);
// 1 when the position's contact is an edge flagged MESH_EDGE_SHARP, or a
// vertex with such an edge; else 0 (also for null).
int32_t TafContactOnMarkedEdge(const TOOLPOS_t* position);

// Drops the tool from start to end (z ignored) and counts the consecutive
// found pairs of classes 2 and 3; the record keeps the last one (tip: the
// lower, side A the earlier position's contact, side B the later's). 0 when
// the projection fails or for a null argument.
int32_t TafCellProjectSide(TAFCELLPROJ_t* pair, const POINT3_t* start, const POINT3_t* end, CELLCROSSING_t* record);
// The crossing on side 1..4 of cell (column, row) (sides counter-clockwise
// from the bottom): 1 when exactly one boundary pair lies along the side and
// its record was appended to *trace (created when null, sides aligned to
// its last record); 0 otherwise. A side with several pairs marks the cell
// (edge-mark bits 0x60) so that no later side test enters it; a cell whose
// edge marks exceed 0x40 is refused.
int32_t TafCellSideCrossing(TAFCELLPROJ_t* pair, GBUFF_t* gbuff, int32_t column, int32_t row, int32_t side,
                            RING_t** trace);
// TafSurfacesMeet on the lower-left sample points of two cells with their
// stored normals; 0 when both cells lie outside, either has no contact
// height, or the buffer has no normals.
int32_t TafCellPairMeets(void* ignored, const GBUFF_t* gbuff, int32_t column, int32_t row, int32_t column2,
                         int32_t row2);
// Inserts the record after node, its sides first aligned to the node's. 0;
// -2 null argument; the ring's error.
[[nodiscard]] int32_t TafCellInsertVertex(void* ignored, RING_t* ring, CELLCROSSING_t* record, RINGNODE_t* node);
// Moves every record of *a to the end of *b (*a becomes null), first
// swapping the sides of all of b when b's last and a's first disagree. 0;
// -2 when b has no records or a none; the ring's error.
[[nodiscard]] int32_t TafCellJoinTraces(RING_t** a, RING_t** b);
// flag 1 when m lies more than *tolerance (3D) from the segment a-b. 0; -2 null.
[[nodiscard]] int32_t TafCellVertexOffChord(const double* tolerance, const CELLCROSSING_t* a, const CELLCROSSING_t* b,
                                            const CELLCROSSING_t* m, int32_t* flag);
// Reverses every trace of CELLCROSSING_t records whose side A lies on the
// right of travel less than side B, then reverses it and swaps its sides
// when side A lies lower (or level within 0.001 a record while the trace
// descends). Always 0.
int32_t TafOrientTraceSides(TRACELISTNODE_t* list);
// With C the cell's lower-left sample point at its height: the XY distance
// from point to C when direction is shorter than 1e-14, else (C - point) .
// direction. Always 0.
int32_t TafGBuffCellDistance(const POINT3_t* point, const GBUFF_t* gbuff, int32_t column, int32_t row,
                             const POINT3_t* direction, double* distance);
