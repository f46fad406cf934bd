// The kit's input on its integer grid: arcs to chords, snapping, and the
// repair of sites that meet other than at shared end points.
#pragma once

#include <cstdint>

#include "vronikitdata.h"

// Builds the grid from the input box, and the point, segment and arc tables
// and the report of the context's state from its input. 0; -1 when no site
// is left or crossings remain after repair (report.unresolved); -7 out of
// memory. The tables are replaced only on success.
int32_t VroniSnapInput(VRONICONTEXT_t* context, double arcTolerance);

// Grid centred on the box whose scale maps its larger half side to nearly
// 2^31 (scale 1 for an empty or single-point box).
VroniGrid VroniGridFromBox(double minX, double minY, double maxX, double maxY);
