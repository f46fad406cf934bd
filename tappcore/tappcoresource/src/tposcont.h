// Tool contact geometry: conversions between the three descriptions of one
// tool-to-part contact of a vertical tool: the tip (the lowest point of the
// tool axis), the contact point on the part and the part's unit normal there
// (pointing out of the part, towards the tool).
//
// A contact lies on the tool at a radial distance rho from the axis, on the
// side opposite to u = n_xy / |n_xy|, and at a height h above the tip:
// tip.xy = contact.xy + rho u, tip.z = contact.z - h. The surfaces of a
// tapered tool are told apart by n.z against taperSin: equal within 1e-14 is
// the circle where the tip shape meets the cone, above it the tip shape,
// below it only the top edge of the cone can touch.
//
// The shapes by type: 1 flat, 2 ball, 3 corner radius, 5, 13, 14 tapered
// with a flat tip (of radius 0 for 13), 6 tapered ball, 7 tapered corner
// radius; type 9 is taken as a flat end of `radius`. Pure functions: no
// state, no allocation; 0, or -2 for a null argument.
#pragma once

#include <cstdint>

#include "mathutil.h"
#include "mtool.h"

// The tip for a contact point and normal; for a type without a shape here
// the tip is the contact point.
[[nodiscard]] int32_t TPosTipFromContact(const MILLTOOL_t* tool, const POINT3_t* contact, const POINT3_t* normal,
                                         POINT3_t* tip);
// tip - contact for every contact with the normal: 1 with TPosTipFromContact's
// tip equal to contact + *offset bit for bit, or 0 for a type without a shape
// here (the tip is the contact itself, *offset zero). For callers placing
// many contacts under one normal.
[[nodiscard]] int32_t TPosTipOffset(const MILLTOOL_t* tool, const POINT3_t* normal, POINT3_t* offset);
// The contact point for a tip and normal, the exact inverse of
// TPosTipFromContact branch by branch; left unwritten for a type without a
// shape here.
[[nodiscard]] int32_t TPosContactFromTip(const MILLTOOL_t* tool, const POINT3_t* tip, const POINT3_t* normal,
                                         POINT3_t* contact);
// The unit normal that the tool's shape implies for a tip and contact point:
// (0, 0, 1) on a flat part and on the underside of a shank wider than the
// cutter (farther than fluteTopRadius + 1e-6 from the axis), horizontal on
// the side of a flat or corner-radius end, towards the centre of a ball or
// corner, the cone's normal on the side of a tapered tool. Left unwritten
// for a type without a shape here.
[[nodiscard]] int32_t TPosContactNormal(const MILLTOOL_t* tool, const POINT3_t* tip, const POINT3_t* contact,
                                        POINT3_t* normal);
// TPosContactNormal's answer for a ball end within its shank: towards the
// ball's centre, a radius above the tip; (0, 0, 1) where that has no
// direction. Inline: the drop-cutter asks it at every position
// (tahfinish_bench).
inline POINT3_t TPosBallContactNormal(double radius, const POINT3_t& tip, const POINT3_t& contact) {
  POINT3_t normal{tip.x - contact.x, tip.y - contact.y, tip.z + radius - contact.z};
  return MathNormalize(&normal) < 0 ? POINT3_t{0, 0, 1} : normal;
}
// TPosContactNormal on the fields of a tool position; kind and element are
// not read.
[[nodiscard]] int32_t TPosContactNormalAt(const MILLTOOL_t* tool, const POINT3_t* tip, const POINT3_t* contact,
                                          int32_t kind, const void* element, POINT3_t* normal);
// The normal of a tapered tool's cone at the contact: (taperCos v, taperSin),
// v the horizontal unit vector from the contact towards the axis.
[[nodiscard]] int32_t TPosConeNormal(const MILLTOOL_t* tool, const POINT3_t* tip, const POINT3_t* contact,
                                     POINT3_t* normal);
// The cone of a tapered tool against the segment a-b by the segment's
// closest approach to the tool axis (not the exact contact of a sloped
// line): touched 1 when that approach lies within (-1e-6, 1.000001) along
// the segment at a distance within [taperBaseRadius - 1e-14, fluteTopRadius
// + 1e-14] of the axis; the contact is the closest point and the tip puts
// the cone's side through it. Otherwise touched 0, the contact (0, 0, 0) and
// the tip at the query's x and y with z TPOS_NO_CONTACT_Z.
[[nodiscard]] int32_t TPosConeOnLine(const POINT3_t* query, const MILLTOOL_t* tool, const POINT3_t* a,
                                     const POINT3_t* b, POINT3_t* contact, POINT3_t* tip, int32_t* touched);
