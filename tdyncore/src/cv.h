// Small questions of curve geometry: sides, collinearity, projections onto
// lines and segments, closest points of segments and lines, and the
// parameter of a point on a circular arc. 2D functions use x and y only
// unless stated. t runs from 0 at a (or the first point) to 1 at b.
#pragma once

#include <cstdint>

#include "mathutil.h"

// side 1 when c lies left of the XY line a->b, -1 right, 0 on it or when b
// or c lies within squared XY distance 1e-14 of a. Returns 0.
int32_t CvPointSide2D(const POINT3_t* a, const POINT3_t* b, const POINT3_t* c, int32_t* side);
// The same from the sine of the XY angle between a->b and a->c, with tol
// bounding both the lengths and the sine. Returns 0.
int32_t CvPointSideTol2D(double tol, const POINT3_t* a, const POINT3_t* b, const POINT3_t* c, int32_t* side);
// flag 1 when p0->p1 and p1->p2 run along one line (turning back counts);
// 0, or -3 when two consecutive points coincide.
[[nodiscard]] int32_t CvPointsCollinear(const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* p2, int32_t* flag);

// Unclamped projection onto the line through a and b (XY: foot z from a);
// when a and b coincide the foot is their midpoint and t = 0. dist may be
// null. Returns 0.
int32_t CvProjectPointOnLine2D(const POINT3_t* pt, const POINT3_t* a, const POINT3_t* b, POINT3_t* foot, double* t,
                               double* dist);
int32_t CvProjectPointOnLine3D(const POINT3_t* pt, const POINT3_t* a, const POINT3_t* b, POINT3_t* foot, double* t,
                               double* dist);
// The projection clamped to the segment: t >= 0.99999999999999 gives b and
// t = 1, t <= 1e-14 gives a and t = 0. dist may be null. Returns 0.
int32_t CvClosestPointOnSegment2D(const POINT3_t* pt, const POINT3_t* a, const POINT3_t* b, POINT3_t* foot, double* t,
                                  double* dist);
int32_t CvClosestPointOnSegment3D(const POINT3_t* pt, const POINT3_t* a, const POINT3_t* b, POINT3_t* foot, double* t,
                                  double* dist);
// A segment made ready for many closest-point queries in space: its
// difference and length are worked out once.
struct CVSEGMENT3_t {
  POINT3_t a, b;
  POINT3_t ab;    // b - a
  double length;  // of ab
};
// Inline: the simplification prepares a chord for nearly every vertex it
// looks at, and the call cost a third of the preparing (traceclean_bench,
// path2axis_pattern_bench).
inline CVSEGMENT3_t CvSegment3D(const POINT3_t* a, const POINT3_t* b) {
  const POINT3_t ab = MathSub(*b, *a);
  return {*a, *b, ab, MathLength(ab)};
}
// CvClosestPointOnSegment3D(pt, &segment->a, &segment->b, ...), bit for bit.
void CvClosestPointOnSegment3DPrepared(const POINT3_t* pt, const CVSEGMENT3_t* segment, POINT3_t* foot, double* t,
                                       double* dist);
// The parameter from which the clamped projection is the segment's end b.
inline constexpr double CV_SEGMENT_END_PARAMETER = 0.99999999999999;
// The distance of CvClosestPointOnSegment3DPrepared alone, bit for bit:
// inline, without the foot, as the simplification measures nearly every
// vertex it removes so (traceclean_bench, path2axis_pattern_bench).
inline double CvDistanceToSegment3DPrepared(const POINT3_t& pt, const CVSEGMENT3_t& segment) {
  // A segment of no length projects onto its midpoint at parameter 0,
  // which is clamped to a.
  if (!(segment.length > MATH_ZERO)) return MathDistance(pt, segment.a);
  const double along = MathDot(MathSub(pt, segment.a), segment.ab) / segment.length;
  const double parameter = along / segment.length;
  if (parameter >= CV_SEGMENT_END_PARAMETER) return MathDistance(pt, segment.b);
  if (parameter <= MATH_ZERO) return MathDistance(pt, segment.a);
  const POINT3_t foot{segment.a.x + parameter * segment.ab.x, segment.a.y + parameter * segment.ab.y,
                      segment.a.z + parameter * segment.ab.z};
  return MathDistance(pt, foot);
}

// The smallest XY distance between two segments among their four end points
// projected onto the other segment; ties keep the earlier candidate and
// crossing segments are not detected.
void CvClosestPointsOfEnds(const POINT3_t* a0, const POINT3_t* a1, const POINT3_t* b0, const POINT3_t* b1, double* dist,
                           double* tA, POINT3_t* pA, double* tB, POINT3_t* pB);
// Closest points of the lines carried by two segments (parameters not
// clamped). kind 0 for a segment shorter than 1e-14, 1 parallel (points at
// the starts) or meeting, 2 skew.
void CvSegmentSegmentClosest3D(const POINT3_t* a0, const POINT3_t* a1, const POINT3_t* b0, const POINT3_t* b1,
                               double* dist, double* tA, POINT3_t* pA, double* tB, POINT3_t* pB, int32_t* kind);
// Closest points of two lines, each six doubles (two points). Returns the
// distance, or -3 with nothing written when a line's two points coincide.
double CvLineLineClosest3D(const double lineA[6], const double lineB[6], POINT3_t* pA, POINT3_t* pB, double* dist);
// Closest points of the line through point along dir and the segment s0-s1.
// found 1 with the results; 0 and nothing else written when the line or the
// segment is degenerate.
void CvLineSegmentClosest3D(const POINT3_t* point, const POINT3_t* dir, const POINT3_t* s0, const POINT3_t* s1,
                            double* dist, POINT3_t* pOnLine, double* t, POINT3_t* pOnSeg, int32_t* found);
// Distance between the line through p along d1 and the line through q along
// d2 (|q - p| for parallel lines). Returns 0.
int32_t CvLineLineDistance3D(const POINT3_t* p, const POINT3_t* d1, const POINT3_t* q, const POINT3_t* d2,
                             double* dist);

// Parameter t of a point on the arc of the given centre, rotation and radius
// in XY between startAngle and endAngle (1 - t when reversed). The point is
// moved into the arc's frame in place. The angle comes from the point's
// height over the arc's x axis alone. Returns 0; -3 for an arc without
// sweep; -2 when that height exceeds the radius by more than TOL_POINT (no
// point of the circle has it; point and t are then untouched).
[[nodiscard]] int32_t CvArcParameterOfPoint(const POINT3_t* center, double rotation, double radius, double startAngle,
                                            double endAngle, int32_t reversed, POINT3_t* point, double* t);
