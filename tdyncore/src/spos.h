// The height of the part straight below an XY point, without a tool: the
// highest point where the vertical line through it meets a triangle of the
// part, searched over the triangle lists of a grid built with
// GRID_ITEM_TRIANGLE. The query claims triangles through the visit marks of
// the grid's part, like the drop-cutter: two queries on one part never run at
// once.
#pragma once

#include <cstdint>

#include "mathutil.h"

struct GRID_t;

// (point x, point y, height) into *out and *found 1 when a triangle lies
// under the point (within 1e-6 in plan), else *found 0. A vertical face or
// a sliver of area below 1e-6 is never met. 0; -2 null grid, point, out or
// found, or a grid without a part; failures of the grid and the triangles.
[[nodiscard]] int32_t SPosAtPoint(const POINT3_t* point, const GRID_t* grid, POINT3_t* out, int32_t* found);
// The search over the cells i0..i1 x j0..j1 (columns outer) with the key the
// part's visit counter holds: a triangle under the point higher than *best
// replaces it and *out. window is the plan box (xmin, xmax, ymin, ymax) that
// a triangle must meet. 0; -2 null argument or a grid without a part;
// failures of the triangles.
[[nodiscard]] int32_t SPosScanCells(const GRID_t* grid, int32_t i0, int32_t i1, int32_t j0, int32_t j1,
                                    const POINT3_t* point, const double window[4], POINT3_t* out, double* best);
