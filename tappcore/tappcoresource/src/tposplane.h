// The tool against a plane: a cutting tool held vertically over a query
// point dropped onto the plane of one mesh triangle (the face test of the
// drop-cutter), and the single-shape tests the edge tests reuse.
//
// The plane is given by a point p0 on it and its unit normal. Only x and y
// of the query place the tool. Outputs: the contact point on the plane, the
// tip (at the query's x and y) and touched: 1 contact, 0 none, -1 no result.
// A vertical plane (|n.z| <= 5e-7; 1e-14 for the ball) gives touched 0 and
// writes only tip.z, the query's z. The flat, ball, corner and
// spherical-bottom tests turn a downward normal up first (the caller's vector
// is not changed); the cone test takes the normal as passed.
// All tests are closed-form, keep no state and return 0; -2 for a null argument.
#pragma once

#include <cstdint>

#include "mathutil.h"
#include "mtool.h"

// The tool's cutter by type: 1 flat, 2 ball, 3 corner radius, 4 spherical
// bottom; 5, 6, 7, 14 their tip shape of cornerOuterRadius and then the
// cone, which wins only when strictly higher; 13 the cone alone. Any other
// type leaves touched at -1 and writes nothing else.
[[nodiscard]] int32_t TPosDropToPlane(const POINT3_t* query, const MILLTOOL_t* tool, const POINT3_t* p0,
                                      const POINT3_t* normal, POINT3_t* contact, POINT3_t* tip, int32_t* touched);
// The bottom disc of the shank (radius shankDiameter / 2) at shoulderLength
// above the tip: touched 1, or -1 with nothing written for a vertical plane.
[[nodiscard]] int32_t TPosDropShankToPlane(const POINT3_t* query, const MILLTOOL_t* tool, const POINT3_t* p0,
                                           const POINT3_t* normal, POINT3_t* contact, POINT3_t* tip, int32_t* touched);

// A flat disc of the radius at the tip.
[[nodiscard]] int32_t TPosFlatOnPlane(const POINT3_t* query, double radius, const POINT3_t* p0, const POINT3_t* normal,
                                      POINT3_t* contact, POINT3_t* tip, int32_t* touched);
// A ball of the radius whose lowest point is the tip.
[[nodiscard]] int32_t TPosBallOnPlane(const POINT3_t* query, double radius, const POINT3_t* p0, const POINT3_t* normal,
                                      POINT3_t* contact, POINT3_t* tip, int32_t* touched);
// A corner-radius end: the torus of tube radius cornerRadius around the
// circle of radius - cornerRadius, with its flat bottom.
[[nodiscard]] int32_t TPosCornerOnPlane(const POINT3_t* query, double radius, double cornerRadius, const POINT3_t* p0,
                                        const POINT3_t* normal, POINT3_t* contact, POINT3_t* tip, int32_t* touched);
// The torus alone with the radius of its tube centres given: no turning of
// the normal, no contact for a horizontal plane (|n_xy|^2 < 1e-28) or a
// vertical one.
[[nodiscard]] int32_t TPosTorusOnPlane(const POINT3_t* query, double centreRadius, double cornerRadius,
                                       const POINT3_t* p0, const POINT3_t* normal, POINT3_t* contact, POINT3_t* tip,
                                       int32_t* touched);
// The cone of a tapered tool: its side from bottomRadius at bottomHeight
// above the tip to topRadius, coneHeight higher. A plane steeper than the
// side rests on the top circle, any other on the bottom circle.
[[nodiscard]] int32_t TPosConeOnPlane(const POINT3_t* query, double bottomHeight, double topRadius, double bottomRadius,
                                      double taperTan, double coneHeight, const POINT3_t* p0, const POINT3_t* normal,
                                      POINT3_t* contact, POINT3_t* tip, int32_t* touched);
// Type 4: a sphere of sphereRadius whose lowest point is the tip, out to the
// plan distance where it meets the outer part; beyond it the outer part
// (corner radius outerCornerRadius, or a flat end when that is 0) of radius
// `radius`, lifted by `lift`.
[[nodiscard]] int32_t TPosSphereBottomOnPlane(const POINT3_t* query, double radius, double sphereRadius,
                                              double outerCornerRadius, double lift, const POINT3_t* p0,
                                              const POINT3_t* normal, POINT3_t* contact, POINT3_t* tip,
                                              int32_t* touched);

// The radius of type 4's outer corner: the record has no field for it and
// every builder leaves it 0.
inline double TPosOuterCornerRadius(const MILLTOOL_t* /*tool*/) { return 0.0; }
