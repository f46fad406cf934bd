// Convex hull of a geometry's mesh corners seen from above, by the monotone
// chain method. Every corner of every live triangle takes part, repeats
// included; the points are ordered by exact x then y, and points on a hull
// edge drop out. The hull is a new closed trace in the XY plane (z 0, all
// other vertex fields zero), counter-clockwise, its first point repeated at
// its end.
#pragma once

#include <cstdint>

#include "trace.h"

struct GEOM_t;

// *hull = the hull of the geometry's triangle corners; null when it has none.
// context is not read. *hull is null first. 0; -2 null geometry or hull
// pointer; the trace append's codes (nothing handed out).
[[nodiscard]] int32_t GeomConvexHull2D(const void* context, const GEOM_t* geom, TRACE_t** hull);
