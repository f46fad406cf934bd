// Joining and chaining traces end to end, and closing small end gaps.
#pragma once

#include <cstdint>

#include "trace.h"

// Closes an XY end gap that lies in (1e-14, tol]: with tol at most 1e-6 the
// last vertex takes the first vertex's x, y and z (its other fields stay);
// otherwise a vertex at the first vertex's position (flags and every other
// field 0) is appended. Any other trace, a null or an empty one, is left as
// it is. 0; -7 when the vertex cannot be appended (the trace stays open and
// unchanged).
int32_t TraceCloseGap(double tol, TRACE_t* trace);
