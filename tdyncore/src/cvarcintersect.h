// Intersections of circles and arcs with segments, lines, ellipses and each
// other in the XY plane, and the nearest points of two circles.
//
// z is ignored in every test; the z of an output point is stated with each
// routine. t is the parameter on a segment (0 at its first end, 1 at its
// second, not clamped); s and u are parameters on circles and arcs:
//   - circle parameter: the point's angle about the centre / 2pi, in [0, 1);
//   - arc parameter: the fraction of the arc up to the point in its
//     direction of travel (CvArcParamOfAngle, 1 - t for a clockwise arc);
//   - full circle given by three points: over the turn that starts at the
//     record's startAngle (CvArcParamOnFullTurn), so 0 at the first point of
//     a counter-clockwise circle and at the third point of a clockwise one.
//
// Counts: 0 no crossing, 1 one point (touching, or only one crossing inside
// the segment or arc), 2 two points (ordered along the segment, or along the
// first circle or arc), 3 the two circles coincide.
//
// Every failure is reported through ErrorReport and returned; the count and
// the points written before it stay. A three-point form whose points make no
// arc returns the builder's code with count 0.
#pragma once

#include <cstdint>

#include "cvarc.h"
#include "mathutil.h"

// Crossings of segment a0-a1 with the circle about centre: points with the
// centre's z (an end of the segment lying on the circle is taken as it is),
// s the circle parameter. 0; -2.
[[nodiscard]] int32_t CvxIntersectLineCircle(const POINT3_t* a0, const POINT3_t* a1, const POINT3_t* centre,
                                             double radius, POINT3_t* p1, double* t1, double* s1, POINT3_t* p2,
                                             double* t2, double* s2, int32_t* count);
// Crossings of the segment with an arc of the circle; s the arc parameter.
[[nodiscard]] int32_t CvxIntersectLineArc(const POINT3_t* a0, const POINT3_t* a1, const POINT3_t* centre, double radius,
                                          double startAngle, double endAngle, int32_t clockwise, POINT3_t* p1,
                                          double* t1, double* s1, POINT3_t* p2, double* t2, double* s2, int32_t* count);
// The same with the arc from A0 through A1 to A2.
[[nodiscard]] int32_t CvxIntersectLineArcThreePoints(const POINT3_t* a0, const POINT3_t* a1, const POINT3_t* arc0,
                                                     const POINT3_t* arc1, const POINT3_t* arc2, POINT3_t* p1,
                                                     double* t1, double* s1, POINT3_t* p2, double* t2, double* s2,
                                                     int32_t* count);
// The same with the full circle through the three points; s over the full
// turn from the record's startAngle.
[[nodiscard]] int32_t CvxIntersectLineCircleThreePoints(const POINT3_t* a0, const POINT3_t* a1, const POINT3_t* arc0,
                                                        const POINT3_t* arc1, const POINT3_t* arc2, POINT3_t* p1,
                                                        double* t1, double* s1, POINT3_t* p2, double* t2, double* s2,
                                                        int32_t* count);
// CvxIntersectLineArcThreePoints with the arc first: each crossing's arc
// parameter comes first, its segment parameter second.
[[nodiscard]] int32_t CvxIntersectArcLine(const POINT3_t* arc0, const POINT3_t* arc1, const POINT3_t* arc2,
                                          const POINT3_t* a0, const POINT3_t* a1, POINT3_t* p1, double* s1, double* t1,
                                          POINT3_t* p2, double* s2, double* t2, int32_t* count);
// Crossings of two circles, z 0; s on circle 1, u on circle 2; count 3
// (nothing else written) for the same circle.
[[nodiscard]] int32_t CvxIntersectCircles(const POINT3_t* centre1, double radius1, const POINT3_t* centre2,
                                          double radius2, POINT3_t* p1, double* s1, double* u1, POINT3_t* p2,
                                          double* s2, double* u2, int32_t* count);
// Crossings of two arcs, s on the first, u on the second. For arcs of one
// circle (count 3) the ends of their common part, at most two, ordered along
// the first arc; slots without an end stay unwritten.
[[nodiscard]] int32_t CvxIntersectArcs(const POINT3_t* centre1, double radius1, double startAngle1, double endAngle1,
                                       int32_t clockwise1, const POINT3_t* centre2, double radius2, double startAngle2,
                                       double endAngle2, int32_t clockwise2, POINT3_t* p1, double* s1, double* u1,
                                       POINT3_t* p2, double* s2, double* u2, int32_t* count);
// Two arcs given by three points each.
[[nodiscard]] int32_t CvxIntersectArcsThreePoints(const POINT3_t* a0, const POINT3_t* a1, const POINT3_t* a2,
                                                  const POINT3_t* b0, const POINT3_t* b1, const POINT3_t* b2,
                                                  POINT3_t* p1, double* s1, double* u1, POINT3_t* p2, double* s2,
                                                  double* u2, int32_t* count);
// Two full circles given by three points each; parameters over each
// circle's full turn from its record's startAngle.
[[nodiscard]] int32_t CvxIntersectCirclesThreePoints(const POINT3_t* a0, const POINT3_t* a1, const POINT3_t* a2,
                                                     const POINT3_t* b0, const POINT3_t* b1, const POINT3_t* b2,
                                                     POINT3_t* p1, double* s1, double* u1, POINT3_t* p2, double* s2,
                                                     double* u2, int32_t* count);
// Crossings of the unbounded line through a and b with the ellipse about
// centre whose semi-axes are semiAxisY (along its own y axis) and semiAxisX,
// turned by rotation: points with z 0, t on the line (0 at a, 1 at b), e
// the ellipse parameters. With count 1 the second slot is not written; a
// line that misses writes nothing but the count. 0; -2; the errors of the
// ellipse parameter.
[[nodiscard]] int32_t CvxIntersectLineEllipse(const POINT3_t* a, const POINT3_t* b, const POINT3_t* centre,
                                              double semiAxisY, double semiAxisX, double rotation, POINT3_t* p1,
                                              double* t1, double* e1, POINT3_t* p2, double* t2, double* e2,
                                              int32_t* count);
// Nearest points of the plane circles through A0, A1, A2 and B0, B1, B2:
// distance 0 and a crossing where they cross or touch; otherwise the points
// on the line of the centres (for one circle inside the other the distance is
// |rA - rB| - d); concentric circles measure from A0 or B0. tA and tB over
// each circle's full turn from where its travel starts. 0; the builders' and
// the parameters' errors.
[[nodiscard]] int32_t CvCircleCircleNearestPoints(const POINT3_t* a0, const POINT3_t* a1, const POINT3_t* a2,
                                                  const POINT3_t* b0, const POINT3_t* b1, const POINT3_t* b2,
                                                  double* distance, double* tA, POINT3_t* nearestA, double* tB,
                                                  POINT3_t* nearestB);
