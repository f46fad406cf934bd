// The tool against one point: the lowest tip height at which a flat disc, a
// ball, a corner-radius end or the cone of a tapered tool, held vertically
// over a query point, touches a mesh vertex or any point a caller passes.
//
// Only x and y of the query place the tool. Every test writes the tip at
// (query x, query y, height), touched 1 on a contact, else 0 with the height
// TPOS_NO_CONTACT_Z. They keep no state, allocate nothing and return 0; -2
// for a null argument.
#pragma once

#include <cstdint>

#include "mathutil.h"
#include "mtool.h"

// A flat disc of the radius at the tip: touches a point within radius + 1e-14
// in plan, the tip at the point's height.
[[nodiscard]] int32_t TPosVertexFlat(const POINT3_t* query, double radius, const POINT3_t* point, POINT3_t* tip,
                                     int32_t* touched);
// A ball of the radius whose lowest point is the tip.
[[nodiscard]] int32_t TPosVertexBall(const POINT3_t* query, double radius, const POINT3_t* point, POINT3_t* tip,
                                     int32_t* touched);
// A corner-radius end: a flat bottom of radius - cornerRadius and the torus
// of the corner around it.
[[nodiscard]] int32_t TPosVertexTorus(const POINT3_t* query, double radius, double cornerRadius, const POINT3_t* point,
                                      POINT3_t* tip, int32_t* touched);
// The cone of a tapered tool: its side from taperBaseRadius at cornerTopHeight
// up to fluteTopRadius, taperHeight higher.
[[nodiscard]] int32_t TPosVertexCone(const POINT3_t* query, const MILLTOOL_t* tool, const POINT3_t* point,
                                     POINT3_t* tip, int32_t* touched);
// The same cone given by its dimensions: the side runs from bottomRadius at
// bottomHeight above the tip to topRadius, coneHeight higher.
[[nodiscard]] int32_t TPosVertexConeSide(const POINT3_t* query, double bottomRadius, double topRadius,
                                         double bottomHeight, double coneHeight, const POINT3_t* point, POINT3_t* tip,
                                         int32_t* touched);
