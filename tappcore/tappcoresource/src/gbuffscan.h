// The mesh raster of a g-buffer: into every cell the highest height at which
// a triangle of the part lies over the cell's sample point. Each triangle is
// scanned along the lattice lines of its own box in the direction of its
// longer XY extent, the height interpolated along its edges and along the
// line. The raster writes heights only: no flag, normal or contact (users
// tell empty cells by comparing heights with the empty z).
#pragma once

#include <cstdint>

#include "gbuff.h"

struct GEOM_t;

// Sets every height to the empty z, then rasterises every live, non-vertical
// triangle of every mesh of the part; zmin and zmax become the range of the
// heights stored (DBL_MAX and -DBL_MAX when none), the z base the part box's
// lower z. normals is not used. 0; -2 null part or a buffer without heights;
// the first error of the triangle corners or of the line crossing, which
// stops the raster (heights written so far stay).
[[nodiscard]] int32_t GBuffScanGeom(int32_t normals, GEOM_t* part, GBUFF_t* buffer);
// One triangle into the heights as they are (its box not widened; zmin,
// zmax and z base unchanged). 0; -2 null argument; errors of the crossing.
[[nodiscard]] int32_t GBuffScanTriangle(const POINT3_t* p0, const POINT3_t* p1, const POINT3_t* p2, GBUFF_t* buffer);
