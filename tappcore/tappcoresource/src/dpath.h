// Drilling paths: the points at which holes are drilled and the orders they
// are drilled in (rows, or nearest neighbour from a corner).
#pragma once

#include <cstdint>

#include "array.h"
#include "machiningfeature.h"
#include "mathutil.h"

// One hole position with its ordering values (elements of an ARRAY_t).
struct DRILLPOINT_t {
  POINT3_t position;  // top of the hole, where the cycle starts
  POINT3_t foot;      // foot on the row line (DPathOrderRows)
  double row;         // row coordinate; DBL_MAX until DPathOrderRows sets it
  double along;       // coordinate along the row direction; DBL_MAX until then
  int32_t mark;       // 0; -1 once the nearest-neighbour order has taken it
  FEATUREPLACEMENT_t* placement;  // hole placement it comes from; null for curve points
};

// How the points are ordered (part of the hole parameters).
struct DRILLORDER_t {
  double rowAngle;  // direction of the rows, degrees from the X axis
  // 0: rows counted from the rightmost (seen along the direction); 1: from
  // the leftmost; other: by signed distance from the line through the origin.
  int32_t rowStart;
  int32_t oneWay;       // 0: every second row reversed; other: all one way
  int32_t orderMethod;  // 1 rows, 2 nearest neighbour, other: as collected
  // Box corner the nearest-neighbour order starts at: 0 lower left, 1 lower
  // right, 2 upper left, 3 upper right (any other: lower left).
  int32_t startCorner;
};

// The point nearest in XY to the corner of the points' XY box (lowest index
// on equal distances): its position and index (either output may be null).
// 0; -1 for a null or empty array (outputs untouched).
[[nodiscard]] int32_t DPathStartPoint(int32_t startCorner, const ARRAY_t* points, POINT3_t* point, int32_t* index);
// Replaces *points by a new array in nearest-neighbour order from the start
// corner: each next point is the untaken one nearest in XY to the last, the
// lowest index winning equal distances. An empty or null array stays. 0; -2
// for a null order or address; -7 (the array then unchanged).
[[nodiscard]] int32_t DPathOrderNearest(const DRILLORDER_t* order, ARRAY_t** points);
// Sets foot, row and along of every point and orders them in place in rows
// (ascending row, points within 5 x TOL_CHORD of a row's first one forming
// the row, each row by ascending along, every second row reversed unless
// one way). 0; -2 for a null order or array; -7.
[[nodiscard]] int32_t DPathOrderRows(const DRILLORDER_t* order, ARRAY_t* points);
// Comparison of two DRILLPOINT_t by row, then along, values within 5 x
// TOL_CHORD counting as equal. It orders no sort reliably (equality within a
// tolerance does not carry over), so the row order does not sort by it.
int DPathCompareRows(const void* a, const void* b);
