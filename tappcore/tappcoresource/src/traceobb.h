// Rectangles enclosing a closed outline in XY: turned to the outline's
// narrowest direction or to a given angle, and the rectangle trace itself.
// Angles are radians from +X counter-clockwise, in [0, 2 pi); the half width
// is measured across the angle, the half length along it.
#pragma once

#include <cstdint>

#include "trace.h"

// The narrowest direction of a convex closed trace running counter-
// clockwise: over each segment the width is the farthest vertex from its
// line (a vertex within tolerance of the running width replaces it); a
// segment more than tolerance narrower than the best wins, one within
// tolerance wins only with a smaller angle. The rectangle lies on the left
// of the best segment. All outputs 0 for a null trace. 0; -2 null output.
[[nodiscard]] int32_t TraceObbMinWidth(double tolerance, const TRACE_t* trace, POINT3_t* centre, double* angle,
                                       double* halfWidth, double* halfLength);
// The rectangle of the trace's vertices at the angle: its centre (z 0) and
// half sizes. tolerance is not read. All outputs 0 for a null trace. 0; -2
// null output.
[[nodiscard]] int32_t TraceObbAtAngle(double tolerance, const TRACE_t* trace, double angle, POINT3_t* centre,
                                      double* halfWidth, double* halfLength);
// *rectangle = a new closed counter-clockwise rectangle (first corner
// repeated, vertex fields but the point zero) at the centre's z, its first
// corner at centre - halfAlong u - halfAcross v (u along the angle, v = Z x
// u). 0; -2 null centre or output; the trace's codes (nothing handed out).
[[nodiscard]] int32_t TraceObbRectangle(const POINT3_t* centre, double angle, double halfAcross, double halfAlong,
                                        TRACE_t** rectangle);
