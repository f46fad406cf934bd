// Curve builders: NLib curves from arrays of knots, points and weights, from
// IGES rational B-spline data, by NLib's curve operations on an existing
// curve, by projection onto a plane, and the 3D edge curve of a trim.
//
// Results: 0 or a negative code, failures reported; NLib statuses are passed
// on sign-extended unless a line names a code. New records belong to the
// default stack unless a stack is given.
#pragma once

#include <cstdint>

#include "frame.h"
#include "nlibinterface.h"

// The name both curve builders hand NLib's input check.
inline constexpr char NLIB_FORMULATE_CHECK_NAME[] = "NLIBFormulateNlibCurve";

// A raw NLib curve of the degree from knotCount knots and pointCount points
// (x, y, z each): rational with the weights (homogeneous w·x, w·y, w·z, w),
// else non-rational with w = 1; checked by E_curdef. Storage from the stack
// (default when null). 0; -2 null array or out; -7; -53 the build or the
// check failed (nothing is kept).
[[nodiscard]] int32_t NLIBFormulateNlibCurve(NLIBSTACK_t* stack, int32_t degree, int32_t knotCount,
                                             const double* knots, int32_t pointCount, const double* points,
                                             const double* weights, NCURVE** curve);
// The same from IGES data, periodic data made clamped (N_igspcn, N_igs126);
// weight 1 for every point without weights. 0; -2; -7; -53.
[[nodiscard]] int32_t NLIBCurveFromIgesData(NLIBSTACK_t* stack, int32_t degree, int32_t knotCount, const double* knots,
                                            int32_t pointCount, const double* points, const double* weights,
                                            NCURVE** curve);
// New records from N_curxcd, N_curxcp and N_gprcrr. *result cleared first.
// -2 null record; -9 no NLib curve; -7; the NLib status. A closed curve
// gives NLIBCurveXcd 0 and no result.
[[nodiscard]] int32_t NLIBCurveXcd(const NURBSCURVE_t* curve, double value, int32_t end, NURBSCURVE_t** result);
[[nodiscard]] int32_t NLIBCurveXcp(const NURBSCURVE_t* curve, const POINT3_t* point, int32_t end,
                                   NURBSCURVE_t** result);
[[nodiscard]] int32_t NLIBCurveGprcrr(const NURBSCURVE_t* curve, double a, double b, double c, double d,
                                      NURBSCURVE_t** result);
// N_gprcle's value (0 first) and N_gprpal's parameter and point. -2 null
// record; -9 no NLib curve; the NLib status.
[[nodiscard]] int32_t NLIBCurveGprcle(const NURBSCURVE_t* curve, double x, double a, double b, double* value);
[[nodiscard]] int32_t NLIBCurveGprpal(const NURBSCURVE_t* curve, double a, double b, double* t, const POINT3_t* q,
                                      POINT3_t* point);
// The curve projected along the frame's Z onto its XY plane through its
// origin; a composite part by part into a new composite of as many parts.
// -1 null argument or a record with neither NLib curve nor parts; -7; the
// NLib status.
[[nodiscard]] int32_t NLIBCurveProjectToPlane(const NURBSCURVE_t* curve, const FRAME_t* frame,
                                              NURBSCURVE_t** result);
// The 3D edge curve of a trim: the par-curve's refined 3D polyline on the
// surface as a degree-1 curve in the stack (default when null), wrapped in a
// record of that stack. -2 null argument; the polyline's codes.
[[nodiscard]] int32_t NLIBEdgeCurveFromTrim(double tolerance, const NURBSSURFACE_t* surface,
                                            const NURBSCURVE_t* parCurve, NLIBSTACK_t* stack, NURBSCURVE_t** curve);
