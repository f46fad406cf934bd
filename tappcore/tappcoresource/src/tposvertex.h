// The tool against one point: the lowest tip height at which a flat disc, a
// ball, a corner-radius end or the cone of a tapered tool, held vertically
// over a query point, touches a mesh vertex or any point a caller passes, and
// the whole tool (cutter by type and a wider shank) composed of them.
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

// Type 4: a sphere of sphereRadius whose lowest point is the tip; beyond the
// plan distance where it meets the outer part, that part (a corner of
// outerCornerRadius within radius, or a flat end of radius when that is not
// positive) lowered by lift. No contact when the sphere does not reach.
[[nodiscard]] int32_t TPosVertexBallThenTorus(const POINT3_t* query, double radius, double sphereRadius,
                                              double outerCornerRadius, double lift, const POINT3_t* point,
                                              POINT3_t* tip, int32_t* touched);

// The whole tool against the point: the cutter by type (1 flat, 2 ball, 3
// corner radius, 4 sphere and outer part; 5 and 14 a flat tip, 6 a ball, 7 a
// corner of cornerOuterRadius, then the cone, taken when the tip shape missed
// or when higher; 13 the cone alone; other types no cutter contact), then, for
// every type, a shank wider than the cutter as a flat disc at shoulderLength:
// it wins when the cutter missed or when higher by more than 1e-14 (*shank
// 1). 0; -2 null argument.
[[nodiscard]] int32_t TPosDropToVertex(const POINT3_t* query, const MILLTOOL_t* tool, const POINT3_t* point,
                                       POINT3_t* tip, int32_t* touched, int32_t* shank);
// TPosDropToVertex against the query point itself; the third argument is not read.
[[nodiscard]] int32_t TPosDropToVertexAt(const POINT3_t* query, const MILLTOOL_t* tool, const void* unused,
                                         POINT3_t* tip, int32_t* touched, int32_t* shank);
