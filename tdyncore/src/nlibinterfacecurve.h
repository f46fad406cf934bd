// Operations on single curve records: reversing and rotating a curve with
// its stroked polyline, boxes (optionally in a frame), ends, tangents and
// nearest points, parameter snapping on surfaces, straightness and
// planarity, control point and weight edits, and new curves by degree
// change, fitting, splitting and simplification.
//
// Results: 0 or a negative code; -2 null record or argument, -9 a record
// without NLib curve (or without curve and parts where parts count), -7 no
// storage, unless a line says otherwise. NLib statuses pass through
// NLIBStatusCode. New curves are wrapped in the default stack unless a line
// says otherwise.
//
// The extension, approximation and combination of curves call NLib
// operations that the stand-in library does not offer (nlib.h): they always
// fail, with the codes their lines give for a failed call.
#pragma once

#include <cstdint>

#include "box.h"
#include "frame.h"
#include "nlibinterface.h"

// In place by N_currev; the stroked polyline, when present, reversed too.
// -1 NLib failed; -9 no NLib curve (a composite included).
[[nodiscard]] int32_t NLIBCurveReverse(NURBSCURVE_t* curve);
// Turned right-handed by angle (radians) about the axis through the point:
// the NLib curve, every part of a composite (the first failing part's code
// is returned) and the polyline. The direction need not be a unit vector.
// -2 null argument or a zero direction; -9 neither curve nor parts; -1 NLib
// failed; TraceRotate's codes.
[[nodiscard]] int32_t NLIBCurveRotate(const POINT3_t* direction, const POINT3_t* point, double angle,
                                      NURBSCURVE_t* curve);
// The curve's box, or the union of its parts' boxes. With a frame both
// corners become (d·X, d·Y, d·Z) for d = corner - origin, not re-sorted.
[[nodiscard]] int32_t NLIBCurveGetBox(const FRAME_t* frame, const NURBSCURVE_t* curve, BOX_t* box);
// 1 when both starts and both ends lie within distance (not tried
// reversed); 0 otherwise, also for null records or failing end queries.
int32_t NLIBCurvesSameEnds(const NURBSCURVE_t* a, const NURBSCURVE_t* b, double distance);
// Point and unit tangent at t; a composite asks the first part whose range
// holds t within 1e-14. -53 NLib failed; -1 no part holds t.
[[nodiscard]] int32_t NLIBCurveTangentAt(const NURBSCURVE_t* curve, double t, POINT3_t* point, POINT3_t* tangent);
// The nearest point of the curve and its parameter (Newton from the best of
// the start, middle and end). The range's codes; NLib's status.
[[nodiscard]] int32_t NLIBCurveClosestPoint(const POINT3_t* point, const NURBSCURVE_t* curve, POINT3_t* nearest,
                                            double* t);
// (u, v) of a par-curve at t and the surface point there (snapped into the
// surface's range when NLib refuses it first). -1 t outside the knots;
// -53 the surface failed twice.
[[nodiscard]] int32_t NLIBParamCurvePointOnSurface(const NCURVE* parCurve, const NSURF* surface, double t, double* u,
                                                   double* v, POINT3_t* point);
// 1 when every control point lies within the tolerance of the line of the
// first and last, and those lie more than 1e-6 apart; 0 otherwise (also
// without NLib curve); -2 null record.
int32_t NLIBCurveIsLine(const NURBSCURVE_t* curve, double tolerance);
// *planar 1 with a point and unit normal of the plane when every control
// point lies within the tolerance of one plane; outputs zeroed on failure.
[[nodiscard]] int32_t NLIBCurveIsPlanar(const NURBSCURVE_t* curve, double tolerance, POINT3_t* point, POINT3_t* normal,
                                        int32_t* planar);
// Stored x, y, z of every point whose weight differs from 1 by more than
// 1e-14 multiplied by it (direction non-zero) or divided by it (direction 0,
// |w| > 1e-14). Nothing for a non-rational curve.
[[nodiscard]] int32_t NLIBCurveApplyWeights(NURBSCURVE_t* curve, int32_t direction);
// Every stored z (plane 0), y (1) or x (2) becomes 2·p - c with p the point's
// coordinate; another plane number changes nothing. The stored (weighted)
// values are mirrored as they stand.
[[nodiscard]] int32_t NLIBCurveMirror(int32_t plane, const POINT3_t* point, NURBSCURVE_t* curve);
// Stored x, y, z and w of point i, or only w. -2 also for no NLib curve or a
// bad index.
[[nodiscard]] int32_t NLIBCurveSetControlPoint(NURBSCURVE_t* curve, int32_t i, const POINT3_t* point, double weight);
[[nodiscard]] int32_t NLIBCurveSetWeight(NURBSCURVE_t* curve, int32_t i, double weight);
// A new curve of the target degree: raised exactly, or lowered one step at a
// time within 0.01. -1 null curve or out, or a target of 0 or less; -2 the
// target is the degree; -9 no NLib curve; -53 NLib refused.
[[nodiscard]] int32_t NLIBCurveChangeDegree(const NURBSCURVE_t* curve, int32_t target, NURBSCURVE_t** out);
// The curve of the degree through count points (x, y, z each) with
// chord-length parameters, in the stack (default when null). The two
// options are not used. -2 null points or out, fewer than two points; -53
// NLib refused (a repeated point among them).
[[nodiscard]] int32_t NLIBCurveFitPoints(NLIBSTACK_t* stack, int32_t degree, int32_t count, const double* points,
                                         int32_t option1, int32_t option2, NURBSCURVE_t** out);
// The same curve with every knot removed that the tolerance allows; -6 when
// none could go.
[[nodiscard]] int32_t NLIBCurveSimplify(const NURBSCURVE_t* curve, double tolerance, NURBSCURVE_t** out);
// The two pieces before and after the parameter, which lies inside the range.
[[nodiscard]] int32_t NLIBCurveSplit(const NURBSCURVE_t* curve, double parameter, NURBSCURVE_t** first,
                                     NURBSCURVE_t** second);
// Not offered by the library: -53, returned without a report as the
// approximation's line asks.
[[nodiscard]] int32_t NLIBCurveApproximate(const NURBSCURVE_t* curve, const POINT3_t* vector, double value,
                                           double tolerance, NURBSCURVE_t** out);
// Not offered by the library: -53.
[[nodiscard]] int32_t NLIBCurveCombine(const NURBSCURVE_t* a, const NURBSCURVE_t* b, double factorA, double factorB,
                                       NURBSCURVE_t** out);
[[nodiscard]] int32_t NLIBCurveExt(const NURBSCURVE_t* curve, int32_t option, double value, NCURVE* result);

// A record of display information, 1028 bytes.
struct NLIBINFORECORD_t {
  int16_t kind;
  uint8_t flag;
  int32_t value;
  char16_t name[254];
  char16_t text[254];
  int32_t extra;
};
static_assert(sizeof(NLIBINFORECORD_t) == 1028);

// A new copy; each text copied up to its terminator (at most 253 units, the
// copy always terminated). -2 null record or out; -7.
[[nodiscard]] int32_t NLIBInfoRecordCopy(const NLIBINFORECORD_t* record, NLIBINFORECORD_t** copy);
