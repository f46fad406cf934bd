// Axis-aligned boxes: building, widening, tests, splitting, transforming,
// clipping a line to the XY rectangle, a ray hit and the separating-axis
// test of two oriented boxes. Bounds are inclusive throughout.
#pragma once

#include <cstdint>

#include "mathutil.h"
#include "matrix.h"

// Empty while the minimum holds +DBL_MAX and the maximum -DBL_MAX.
struct BOX_t {
  double minX, minY, minZ;
  double maxX, maxY, maxZ;
};

// BoxSplitAt: the split coordinate lies outside the box.
constexpr int32_t BOX_ERR_SPLIT_OUTSIDE = -42;

void BoxInitEmpty(BOX_t* box);
// 0 while any minimum is +DBL_MAX or any maximum -DBL_MAX, else 1.
int32_t BoxIsSet(const BOX_t* box);
void BoxCopy(const BOX_t* src, BOX_t* dst);
// The box spanned by two corner points; returns 0.
int32_t CvBoxFromTwoPoints(const POINT3_t* p, const POINT3_t* q, BOX_t* box);
// Widens the box to hold the point (an empty box becomes the point).
void BoxAddPoint(const POINT3_t* point, BOX_t* box);
// The smallest box holding both; out may be a or b.
void BoxUnion(const BOX_t* a, const BOX_t* b, BOX_t* out);
// min -= d and max += d per axis (a negative d shrinks).
void BoxGrowByVector(BOX_t* box, const POINT3_t* d);
void BoxGrowBy(BOX_t* box, double amount);
// Sizes along Y, X and Z, in that order. 0, or -2 when an output is null.
[[nodiscard]] int32_t BoxGetExtents(const BOX_t* box, double* sizeY, double* sizeX, double* sizeZ);

// Tests writing flag 1 or 0; each returns 0.
int32_t BoxOverlap(const BOX_t* a, const BOX_t* b, int32_t* flag);
int32_t BoxOverlap2D(const BOX_t* a, const BOX_t* b, int32_t* flag);
int32_t BoxContainsPoint(const POINT3_t* point, const BOX_t* box, int32_t* flag);
int32_t BoxContainsPoint2D(const POINT3_t* point, const BOX_t* box, int32_t* flag);
int32_t BoxContainsPointTol(const POINT3_t* point, const BOX_t* box, double tol, int32_t* flag);
int32_t BoxInsideBox(const BOX_t* inner, const BOX_t* outer, int32_t* flag);
int32_t BoxInsideBox2D(const BOX_t* inner, const BOX_t* outer, int32_t* flag);
int32_t BoxInsideBoxTol(const BOX_t* inner, const BOX_t* outer, double tol, int32_t* flag);
// 1 when the min corners and the max corners each lie within distance tol.
int32_t BoxEqualTol(const BOX_t* a, const BOX_t* b, double tol);

// Splits the box at the point's coordinate on axis 0, 1 or 2 into low and
// high. 0; -2 for another axis; BOX_ERR_SPLIT_OUTSIDE when the coordinate
// lies outside the box; low and high untouched on failure.
[[nodiscard]] int32_t BoxSplitAt(const POINT3_t* point, int32_t axis, const BOX_t* box, BOX_t* low, BOX_t* high);
// The box of the image of box under x' = m x + offset (m by rows); out may
// be box.
void BoxTransform(const BOX_t* box, const MATRIX3_t* m, const POINT3_t* offset, BOX_t* out);

// Where the unbounded line through s0 and s1 crosses the boundary of the
// box's XY rectangle: count 0 to 2 points with their parameters on s0-s1
// (a corner counts once). Returns 0.
int32_t BoxClipSegment2D(const BOX_t* box, const POINT3_t* s0, const POINT3_t* s1, POINT3_t* p1, double* t1,
                         POINT3_t* p2, double* t2, int32_t* count);
// Where the ray from origin along dir first enters the box: hit 1 with the
// point (the origin itself when inside), hit 0 with point untouched.
void BoxRayHit(const BOX_t* box, const POINT3_t* origin, const POINT3_t* dir, int32_t* hit, POINT3_t* point);
// The largest distance of a corner of the box, grown by margin, from the
// ray's line; 0 for a null box.
void BoxMaxDistanceToRay(const BOX_t* box, const POINT3_t* margin, const POINT3_t* rayOrigin, const POINT3_t* rayDir,
                         double* dist);
// Separating-axis test of box A (centred at the origin, axes along x, y, z,
// half sizes halfA) and box B (centred at t, axes the columns of rot, half
// sizes halfB), each test widened by 1e-6: the number 1 to 15 of the first
// separating axis found, 0 when the boxes overlap.
int32_t BoxObbDisjoint(const MATRIX3_t* rot, const POINT3_t* t, const POINT3_t* halfA, const POINT3_t* halfB);
