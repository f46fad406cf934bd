// Spatial bucket grids: square XY cells over the items of a part geometry,
// each cell with one pointer list per item kind. A grid owns its lists, never
// the items. A grid of one column of n cells without box or kinds serves as a
// hash table of points (GridCreateHashBuckets, GridHashPoint).
#pragma once

#include <cstdint>

#include "darray.h"
#include "mathutil.h"

struct GEOM_t;

// Item kinds; a grid, a build request and a query name any union of them.
enum GridItemKind : int32_t {
  GRID_ITEM_VERTEX = 0x1,              // MESHVERTEX_t, cell list vertices
  GRID_ITEM_EDGE = 0x10,               // MESHEDGE_t, edges
  GRID_ITEM_TRIANGLE = 0x100,          // MESHTRI_t, triangles
  GRID_ITEM_OFFSET_TRIANGLE = 0x1000,  // OFFSETTRI_t, offsetTriangles
  GRID_ITEM_OFFSET_EDGE = 0x10000,     // OFFSETEDGE_t, offsetEdges
  GRID_ITEM_OFFSET_CIRCLE = 0x100000,  // OFFSETCIRCLE_t, offsetCircles
};

// One cell: a list per item kind, each null until created.
struct GRIDCELL_t {
  DPTRARRAY_t* vertices;
  DPTRARRAY_t* edges;
  DPTRARRAY_t* triangles;
  DPTRARRAY_t* offsetTriangles;
  DPTRARRAY_t* offsetEdges;
  DPTRARRAY_t* offsetCircles;
};

struct GRID_t {
  uint32_t stamp;                 // UidGetNext at creation and at every clear
  int32_t kinds;                  // GridItemKind bits whose lists the cells have
  GEOM_t* geom;                   // geometry built for, not owned; null without one
  double cell;                    // edge length of the square cells
  double xMin, xMax, yMin, yMax;  // the requested box grown by one cell
  double zMin, zMax;              // Z range of the items accepted
  int32_t nx, ny;                 // cells along X and along Y
  GRIDCELL_t* cells;              // cell (i, j) at index i * ny + j
};

// Hash buckets: a grid of 1 x n cells without lists, box, kinds or geometry,
// with a fresh stamp; bucket k is the vertices list of cell k, made by the
// user on first use. 0; -2 for n below 1 or a null out; -7 (nothing made).
int32_t GridCreateHashBuckets(int32_t n, GRID_t** out);

// Bucket of a point among n: each coordinate narrowed to a float (a float
// within 1e-14 of zero counts as +0) and, with X, Y, Z their bit patterns,
// (X / 13 + Y / 11 + Z / 7) mod 2^32, then mod n. 0 for n below 1.
int32_t GridHashPoint(int32_t n, const POINT3_t* point);

// Frees every cell's lists, the cells and the grid (not the items); *grid
// becomes null. Null is accepted.
void GridFree(GRID_t** grid);
