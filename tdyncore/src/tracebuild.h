// Building traces from shapes: lines, arcs and circles given several ways,
// regular polygons, quads, box outlines and rounded quads, polylines through
// point arrays, helices, spirals, and turning a point about an axis.
//
// Every vertex a builder makes is zero but for its position and, for the
// interior vertices of arcs and circles, TRACEVTX_ARC_INTERIOR: an arc is
// three vertices, a full circle four (start, two interior, start again as a
// bit-exact copy). A builder hands its trace (or list node) over only on
// success; on failure nothing is left allocated and *trace is not touched
// (the node builders set *node to null first).
//
// Frames: builders that take a start direction and a normal use X = the unit
// start direction, Z = the unit normal, Y = Z x X; the point at angle a on a
// circle of radius r about centre C is C + r cos(a) X + r sin(a) Y, so
// positive angles turn counter-clockwise about the normal. A start direction
// or normal of 1e-6 or less, or a direction not perpendicular to the normal
// (|cos| above 1e-6), gives no frame: -3 and no trace.
//
// Codes: 0; -2 null or bad argument; -3 no frame; -7 out of memory; the arc
// builders' codes (cvarc.h) are passed on.
#pragma once

#include <cstdint>

#include "array.h"
#include "box.h"
#include "cvarc.h"
#include "frame.h"
#include "trace.h"

// ---- Lines, arcs and circles from points --------------------------------

// Two vertices p0, p1. Points closer than 1e-6 (3D) make no trace: 0 with
// *trace untouched, so callers set it to null first.
[[nodiscard]] int32_t TraceCreateLine(const POINT3_t* p0, const POINT3_t* p1, TRACE_t** trace);
// Three vertices p0, p1 (interior), p2, unchanged and untested.
[[nodiscard]] int32_t TraceCreateArc(const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* p2, TRACE_t** trace);
// The closed circle p0, p1 (interior), p2 (interior), p0.
[[nodiscard]] int32_t TraceCreateCircle3P(const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* p2, TRACE_t** trace);
// The plane arc through three points (CvArcFromThreePoints): p0, an interior
// vertex at the middle of the arc (at the mean height of the three), p2.
[[nodiscard]] int32_t TraceCreateArcThroughPoints(const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* p2,
                                                  TRACE_t** trace);

// ---- Arcs from a centre ----------------------------------------------------

// start, an interior vertex at a quarter of the sweep (not at its half) at
// the arc's radius, end; the arc and its frame from CvArcFromCentreNormal3D
// (normal optional; without it the unit cross product of the radius
// directions). clockwise turns about the opposite of the normal.
[[nodiscard]] int32_t TraceCreateArcFromCentre(int32_t clockwise, const POINT3_t* centre, const POINT3_t* start,
                                               const POINT3_t* end, const POINT3_t* normal, TRACE_t** trace);
// TraceCreateArcFromCentre without a normal.
[[nodiscard]] int32_t TraceCreateArcFromCentrePoints(int32_t clockwise, const POINT3_t* centre, const POINT3_t* start,
                                                     const POINT3_t* end, TRACE_t** trace);
// TraceCreateArcFromCentrePoints counter-clockwise.
[[nodiscard]] int32_t TraceCreateArcFromCentreCCW(const POINT3_t* centre, const POINT3_t* start, const POINT3_t* end,
                                                  TRACE_t** trace);
// Vertices at 0 (the start, recomputed), sweep / 2 (interior) and sweep
// degrees about the normal in the frame X = start - centre; a negative sweep
// turns clockwise. -2 when |sweep| is 360 or more or the radius is below
// 1e-6; -3 no frame.
[[nodiscard]] int32_t TraceCreateArcByAngle(const POINT3_t* centre, const POINT3_t* start, double sweepDegrees,
                                            const POINT3_t* normal, TRACE_t** trace);
// TraceCreateArcByAngle about (0, 0, 1); the start must lie at the centre's
// height.
[[nodiscard]] int32_t TraceCreateArcByAngleXY(const POINT3_t* centre, const POINT3_t* start, double sweepDegrees,
                                              TRACE_t** trace);
// From a record's start angle (expected 0), end angle and radius in a frame
// whose origin is the centre: first vertex at frame angle 0, then one
// interior vertex at (end - start) / 2 and the end, or, for a sweep of 2pi
// within TOL_ANGLE, interior vertices 120 and 240 degrees past the start.
[[nodiscard]] int32_t TraceCreateArcInFrame(const CVARC_t* arc, const FRAME_t* frame, TRACE_t** trace);
// The closed full circle at angles 0, 120 (interior), 240 (interior), 0.
[[nodiscard]] int32_t TraceCreateCircle(const POINT3_t* centre, double radius, const POINT3_t* startDirection,
                                        const POINT3_t* normal, TRACE_t** trace);

// ---- Polygons, quads and point arrays ------------------------------------

// Closed regular polygon inscribed in the circle: count vertices from angle
// 0, then the first again; a count of 0 or less gives the one vertex at 0.
[[nodiscard]] int32_t TraceCreatePolygon(const POINT3_t* centre, double radius, const POINT3_t* startDirection,
                                         const POINT3_t* normal, int32_t count, TRACE_t** trace);
// A new list node holding the closed five-vertex trace through the four
// corners; *status (optional) 0.
[[nodiscard]] int32_t TraceListNodeCreateQuad(const POINT3_t corners[4], TRACELISTNODE_t** node, int32_t* status);
// The closed counter-clockwise rectangle over the box's XY extent at its
// middle height, from (min x, min y). -2 null box.
[[nodiscard]] int32_t TraceListNodeCreateBoxOutline(const BOX_t* box, TRACELISTNODE_t** node);
// A closed rectangle through four corners (taken as a rectangle) with corner
// arcs of radius min(radius, half the shorter of the first two sides); below
// 1e-6 the sharp quad. No two consecutive vertices coincide in XY.
[[nodiscard]] int32_t TraceListNodeCreateRoundedQuad(const POINT3_t corners[4], double radius, TRACELISTNODE_t** node);
// A new node holding the two-vertex trace p0, p1 (any length); *status
// (optional) 0.
[[nodiscard]] int32_t TraceListNodeCreateLine(const POINT3_t* p0, const POINT3_t* p1, TRACELISTNODE_t** node,
                                              int32_t* status);
// A new node holding a one-vertex trace; *status 0 (required).
[[nodiscard]] int32_t TraceListNodeCreatePoint(const POINT3_t* point, TRACELISTNODE_t** node, int32_t* status);
// A new node holding the polyline through the array's points (elements that
// begin with a POINT3_t), each at height *z when z is given. With close set
// and the first and last points more than 1e-14 apart in XY, the first point
// is appended again. An empty array gives an empty trace. *status (optional) 0.
[[nodiscard]] int32_t TraceListNodeCreateFromPoints(int32_t close, const double* z, const ARRAY_t* points,
                                                    TRACELISTNODE_t** node, int32_t* status);

// ---- Helices and spirals ---------------------------------------------------
// Vertices per turn: count = floor(2pi / e) + 1 with the angular step
// e = 2 sqrt(tol r) / r (pi / 10 when r is not above tol), 2pi / count apart.
// -2 when count is not a finite number that fits an int32 (a tolerance of 0
// or below).

// Polyline helix about the vertical through the centre rising pitch a turn;
// every turn starts again at angle 0 (one step short of a complete last
// turn). turns <= 0 gives an empty trace.
[[nodiscard]] int32_t TraceCreateHelix(double tolerance, int32_t turns, double pitch, double radius,
                                       const POINT3_t* centre, int32_t counterClockwise, TRACE_t** trace);
// Flat polyline spiral at height z whose radius shrinks by radiusStep a turn
// (grows for a negative step) from startRadius; the spacing of a turn
// follows its starting radius. A spiral that reaches the centre ends there.
[[nodiscard]] int32_t TraceCreateSpiral(double tolerance, int32_t turns, double startRadius, double radiusStep,
                                        const POINT3_t* centre, double z, int32_t counterClockwise, TRACE_t** trace);

// ---- Point rotation --------------------------------------------------------

// Turns point right-handed by angle about the axis through the origin (any
// length). Nothing changes for an angle of 0 or 2pi (within 1e-14), an axis
// of length within 1e-14 of 0 or a point on the axis.
void TracePointRotateAboutAxis(POINT3_t* point, const POINT3_t* axis, double angle);
