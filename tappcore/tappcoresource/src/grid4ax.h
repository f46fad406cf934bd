// Frame-plane bucket grids: the kernel's GRID_t laid in the XY plane of a
// coordinate frame and filled with mesh triangles only, so that a projector
// whose tool axis is not the world Z axis finds the triangles near a point.
//
// The grid's x and y are the frame coordinates u = (P - O) . X and
// v = (P - O) . Y. Cell (iu, iv) sits at index iv + iu x nv; the bounds are
// the box asked for grown by one cell on every side. Every cell has a
// triangle list (GRID_ITEM_TRIANGLE) of MESHTRI_t pointers the grid never
// owns; free the grid with GridFree before the mesh goes.
//
// A grid's owner is the triangle array (a DPTRARRAY_t of MESHTRI_t pointers)
// it was sized for, or null. It is kept in the grid's geom field and only
// compared by address: it is never read through the grid.
#pragma once

#include <cstdint>

#include "box.h"
#include "darray.h"
#include "frame.h"
#include "grid.h"
#include "mathutil.h"
#include "ring.h"

struct MESHTRI_t;

// A grid over the frame box (minimum and maximum u, v, z): the cell is raised
// so that at most 100 cells span the box along u, then along v; the bounds
// grow by one cell; z range of the box. Each cell's list holds blocks of the
// owner's triangle count / cells (20..100; 100 without an owner). Null box:
// 0 with *grid unchanged. 0; -2 null out, a box empty or not finite in u or
// v, or no positive cell; -7 (nothing made).
[[nodiscard]] int32_t Grid4axCreate(DPTRARRAY_t* owner, const BOX_t* box, double cell, GRID_t** grid);
// Keeps or rebuilds *grid: with none, Grid4axCreate. An existing grid is
// only emptied (new stamp) when the box is reduced to a point (no u, v or z
// extent above 1e-14), the owner is the same and the cell is not larger than
// the grid's; it then keeps its old bounds. Otherwise it is freed and made
// anew (null when that fails). Null box: 0 with *grid unchanged. 0; -2 null
// holder; the errors of Grid4axCreate.
[[nodiscard]] int32_t Grid4axUpdate(DPTRARRAY_t* owner, const BOX_t* box, double cell, GRID_t** grid);
// Grid4axUpdate over the frame box of the segment from start to end (its u
// and v extent, z 0..0). -2 null frame or point; the errors of Grid4axUpdate.
[[nodiscard]] int32_t Grid4axUpdateForSegment(const FRAME_t* frame, DPTRARRAY_t* owner, const POINT3_t* start,
                                              const POINT3_t* end, double cell, GRID_t** grid);

// Appends the triangle to the cells under its frame box widened by the
// chord tolerance and one cell on every side, clipped to the grid. A null
// grid or triangle, a removed triangle or one whose edges share no vertex
// adds nothing. 0; -2 null frame or a grid without triangle lists; -7.
[[nodiscard]] int32_t Grid4axAddTriangle(const FRAME_t* frame, GRID_t* grid, MESHTRI_t* triangle);
// Grid4axAddTriangle for every triangle of the array not flagged removed,
// in array order; the first failure stops it. Null grid or array: 0.
[[nodiscard]] int32_t Grid4axAddTriangles(const FRAME_t* frame, DPTRARRAY_t* triangles, GRID_t* grid);

// Appends to the ring (elements: one pointer) the address of every cell
// within radius, plus the chord tolerance and one cell, of the point's frame
// coordinates, iu outer and iv inner. A point beyond the grid still yields
// the border cells nearest to it. Null grid: 0, nothing appended. 0; -2 null
// point, frame or ring, or a ring of another element size; -7.
[[nodiscard]] int32_t Grid4axCellsNear(const POINT3_t* point, double radius, const FRAME_t* frame, GRID_t* grid,
                                       RING_t* cells);
