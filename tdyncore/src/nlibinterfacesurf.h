// Surfaces and curves built from analytic data and IGES entities: the
// bilinear patch, cone, cylinder, sphere and torus, the plane over a box,
// curves and surfaces from plain arrays, IGES rational B-spline curves
// (type 126), tabulated cylinders (122), surfaces of revolution (120), ruled
// surfaces (118) and the Coons patch of four traces; and the natural outer
// loop of an untrimmed face, with the one-edge loop and the face allocation.
//
// Results: 0 or a negative code, failures reported; NLib statuses are passed
// on as NLIBStatusCode gives them. Angles handed to NLib are degrees; the
// cone's half-angle is in radians. Surfaces that are kept without a caller's
// stack take their storage from the default stack.
#pragma once

#include <cstdint>

#include "array.h"
#include "box.h"
#include "mathutil.h"
#include "nlibinterface.h"
#include "topoedit.h"
#include "trace.h"

// Lengths at or below this count as none (axes, radii, heights).
inline constexpr double NLIB_LENGTH_ZERO = 1e-14;
// Chord tolerance of the natural loop's edges when the table cannot be read.
inline constexpr double NLIB_NATURAL_CHORD_DEFAULT = 0.001;

// ---- Analytic and general surfaces ----

// Two unit axes x, y with x × y along the axis: x = axis × aux, y = axis × x,
// aux the Y axis unless the axis's x is within 1e-10 of 0 (then the X axis).
// Outputs cleared first. 0; -2 null argument or axis of 1e-14 or less; -13 a
// result of 1e-14 or less.
[[nodiscard]] int32_t MathPerpendicularAxes(const POINT3_t* axis, POINT3_t* x, POINT3_t* y);
// The bilinear patch through the corners in cyclic order (P1 at (0, 0), P2
// at (1, 0), P3 at (1, 1), P4 at (0, 1)) put into the record's surface slot;
// no other field changes. Storage from the default stack. 0; -2 null
// argument; the NLib status.
[[nodiscard]] int32_t NLIBSurfaceBilinear(const POINT3_t* p1, const POINT3_t* p2, const POINT3_t* p3,
                                          const POINT3_t* p4, NURBSSURFACE_t* surface);
// The cone about the axis through the origin, starting on the reference
// direction x (y = axis × x), base radius r at the origin and radius
// r - h tan(halfAngle) at the height: a new record, flags from the surface.
// *out cleared first. 0; -2 null argument (stack included); -7; -53.
[[nodiscard]] int32_t NLIBSurfaceCone(NLIBSTACK_t* stack, const POINT3_t* origin, const POINT3_t* axis,
                                      const POINT3_t* xDirection, double radius, double height, double halfAngle,
                                      NURBSSURFACE_t** out);
// The same with both radii r.
[[nodiscard]] int32_t NLIBSurfaceCylinder(NLIBSTACK_t* stack, const POINT3_t* origin, const POINT3_t* axis,
                                          const POINT3_t* xDirection, double radius, double height,
                                          NURBSSURFACE_t** out);
// The full sphere (axis +Z, U round it, V from the south pole to the north
// pole); its record has every flag 0. 0; -2; -7; -53.
[[nodiscard]] int32_t NLIBSurfaceSphere(NLIBSTACK_t* stack, const POINT3_t* centre, double radius,
                                        NURBSSURFACE_t** out);
// The full torus about the axis, tube radius r round the circle of radius R.
// 0; -2; -13 (MathPerpendicularAxes); -7; -53.
[[nodiscard]] int32_t NLIBSurfaceTorus(NLIBSTACK_t* stack, const POINT3_t* centre, const POINT3_t* axis,
                                       double majorRadius, double minorRadius, NURBSSURFACE_t** out);
// The degree-1 patch over the box's XY extent at zmin, its corner (xmax,
// ymax) at zmax (a plane for a flat box). The two middle arguments are not
// used; *out is not cleared first. 0; -2 null stack, box or out; -7; -53.
[[nodiscard]] int32_t NLIBSurfacePlaneFromBox(NLIBSTACK_t* stack, const void* unused1, const void* unused2,
                                              const BOX_t* box, NURBSSURFACE_t** out);
// A curve record from arrays: points of three doubles, weighted when the
// rational flag is set; knots copied. Flags from the arguments, dimension 0,
// owning stack the stack. 0; -2 null stack, array or out, or a count or
// degree below 1; -9 no storage; -7.
[[nodiscard]] int32_t NLIBCurveFromArrays(NLIBSTACK_t* stack, int32_t degree, int32_t knotCount, const double* knots,
                                          int32_t pointCount, const double* points, const double* weights,
                                          int32_t closed, int32_t periodic, int32_t rational, NURBSCURVE_t** out);
// A surface record from arrays, the U index running fastest; the
// coordinates are stored as given (not multiplied by the weights), w the
// weight. Flags from the arguments. 0; -2; -9; -7.
[[nodiscard]] int32_t NLIBSurfaceFromArrays(NLIBSTACK_t* stack, int32_t degreeU, int32_t degreeV, int32_t uKnotCount,
                                            const double* uKnots, int32_t vKnotCount, const double* vKnots,
                                            int32_t uCount, int32_t vCount, const double* points,
                                            const double* weights, const int32_t closed[2], const int32_t periodic[2],
                                            int32_t rational, NURBSSURFACE_t** out);

// ---- Natural loops and IGES entities ----

// The outer loop (type 1) along the four sides of the surface's domain,
// counter-clockwise in (u, v) from (umin, vmin): degree-1 par-curves in the
// stack (default when null), 3D edge curves from their polylines on the
// surface at TOL_CHORD, corner vertices taken from the shell where one lies
// there already, else created in it. *loop cleared first. 0; -2 null surface
// record, no NLib surface, null shell or out; the codes of the steps (what
// was made is released).
[[nodiscard]] int32_t NLIBFaceNaturalLoop(NLIBSTACK_t* stack, const NURBSSURFACE_t* surface, SHELL_t* shell,
                                          SHELLLOOP_t** loop);
// A loop of one edge on the edge curve between new vertices at its ends and
// one trim on the par-curve. 0; -2 a missing record, NLib curve or out; the
// codes of the steps.
[[nodiscard]] int32_t NLIBLoopFromCurvePair(NURBSCURVE_t* parCurve, NURBSCURVE_t* edgeCurve, SHELL_t* shell,
                                            SHELLLOOP_t** loop);
// A zeroed face with default display attributes. 0; -2 null out; -7.
[[nodiscard]] int32_t NLIBFaceAlloc(SHELLFACE_t** face);

// The IGES type-126 data of n points (POINT3_t) of degree p: periodic data
// gets points 1 .. p - 1 again (weight 1) and knots spaced 1 / (n - 1) from
// -p / (n - 1); clamped data p + 1 zeros, k / (n - p), p + 1 ones. Weights
// (doubles) are read only when rational, n of them. The vectors are filled.
// 0; -2 null points, too few points for the degree, or fewer weights.
[[nodiscard]] int32_t NLIBIges126Arrays(int32_t degree, int32_t periodic, int32_t rational, const ARRAY_t* points,
                                        const ARRAY_t* weights, double** knots, double** weightsOut,
                                        NPOINT** pointsOut, int32_t* highestControl, NLIBSTACK_t* stack);
// The type-126 curve of the points in the default stack, over knots p to
// K + 1, its homogeneous points weighted; z kept 0 exactly when every point
// has z = 0; dimension 3 when U_iscur3, else 2; periodic and rational flags
// from the arguments. 0 and *out null for null points; -2 as above or null
// out; -7; the NLib status (nothing kept).
[[nodiscard]] int32_t NLIBCurveIges126(int32_t degree, int32_t periodic, int32_t rational, const ARRAY_t* points,
                                       const ARRAY_t* weights, int32_t unused, NURBSCURVE_t** out);
// The tabulated cylinder of the directrix towards the generatrix end, into
// the record's surface slot (default stack). 0; -2 null argument or no NLib
// curve; the NLib status.
[[nodiscard]] int32_t NLIBSurfaceIges122(const NURBSCURVE_t* directrix, const POINT3_t* generatrixEnd,
                                         NURBSSURFACE_t* surface);
// The surface of revolution of the generatrix about the line through the two
// axis points from the start to the end angle (degrees). 0; -2; the status.
[[nodiscard]] int32_t NLIBSurfaceIges120(const NURBSCURVE_t* generatrix, double startAngle, double endAngle,
                                         const POINT3_t* axisStart, const POINT3_t* axisEnd,
                                         NURBSSURFACE_t* surface);
// The ruled surface between the two traces (each made a polyline at
// TOL_CHORD). 0; -9 null trace; -2 null surface; the status.
[[nodiscard]] int32_t NLIBSurfaceIges118(const TRACE_t* first, const TRACE_t* second, NURBSSURFACE_t* surface);
// The Coons patch bounded by four traces, in any order and direction, that
// meet end to end. 0; -9 null list; -2 not exactly four traces or null
// surface; the status.
[[nodiscard]] int32_t NLIBSurfaceCoons(TRACELISTNODE_t* list, NURBSSURFACE_t* surface);
