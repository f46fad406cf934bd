// The silhouette of a part: its outline seen from above, the closed loops
// that bound the area in plan where the part has material at any height.
#pragma once

#include <cstdint>

#include "trace.h"

struct GEOM_t;

// The outline loops of the part, all at the Z of the part box's top, into
// *result (the caller's; set first). The part is rasterised at the cell
// (a margin of three cells around its box keeps every loop off the raster's
// edge), the contour between material and none is traced and its crossings
// refined against the triangles. 0; -2 null part, result or a cell that is
// not a positive number; -7 a raster or node that cannot be made or set
// up; -1 a part without triangles, no outline found or the refinement
// failing; the codes of the steps.
[[nodiscard]] int32_t SilhouetteOfPart(double tolerance, GEOM_t* part, double cell, TRACELISTNODE_t** result);
