/*
 * Finds how low a vertical tool can go over the query before it meets an unbounded plane, in
 * closed form. A shape turns the unit normal into a plan offset from the axis to its contact,
 * reads the plane's height there and subtracts how far that spot of the shape sits above the tip.
 * The drop of a whole cutter runs the tip shape first and then, for the tapered types, the cone,
 * and keeps the higher tip. Vertical planes are sorted out before a height is taken, since the
 * height divides by the normal's z. The shank's disc is a separate entry that the cutter's drop
 * does not consult.
 */
#include "tposplane.h"

#include <cmath>

#include "error.h"
#include "tposshape.h"
#include "vec3.h"

namespace {

// Turning the normal leaves the plane and its heights as they are, but the shapes' offsets and
// their (n.z - 1) terms need z positive: a ball on a level plane with z -1 would come out two
// radii too low.
POINT3_t Upward(const POINT3_t& normal) { return normal.z < 0 ? MathScale(normal, -1.0) : normal; }

// The height of the plane over (x, y).
double PlaneHeight(const POINT3_t& p0, const POINT3_t& n, double x, double y) {
  // Solves n · (p - p0) = 0 for z, so n.z must not be 0. With n = (0.6, 0, 0.8) and p0 at the
  // origin, x = -1 gives 0.6 * 1 / 0.8 = 0.75: the plane rises against the normal's horizontal
  // part.
  return p0.z + (n.x * (p0.x - x) + n.y * (p0.y - y)) / n.z;
}

// The point of the plane at the plan offset (dx, dy) from the query.
POINT3_t PlanePointAt(const POINT3_t& query, double dx, double dy, const POINT3_t& p0, const POINT3_t& n) {
  POINT3_t point{query.x + dx, query.y + dy, 0};
  point.z = PlaneHeight(p0, n, point.x, point.y);
  return point;
}

// A vertical plane: no contact, and only the tip's z is written.
void NoContact(const POINT3_t& query, POINT3_t* tip, int32_t* touched) {
  // This is the query's own z, not TPOS_NO_CONTACT_Z as in the vertex tests, so a caller must look
  // at touched before it compares heights.
  tip->z = query.z;
  *touched = 0;
}

void Touch(const POINT3_t& query, const POINT3_t& contactPoint, double tipZ, POINT3_t* contact, POINT3_t* tip,
           int32_t* touched) {
  *contact = contactPoint;
  *tip = POINT3_t{query.x, query.y, tipZ};
  *touched = 1;
}

// The flat disc on an upward normal.
void FlatOnUpwardPlane(const POINT3_t& q, double radius, const POINT3_t& p0, const POINT3_t& n, POINT3_t* contact,
                       POINT3_t* tip, int32_t* touched) {
  if (std::fabs(n.z) <= TPOS_VERTICAL_NZ) return NoContact(q, tip, touched);
  const double planLength = Vec3LengthXY(n);
  // A level plane has no uphill direction and would divide by a zero plan length below; the
  // contact is put on the axis.
  if (planLength <= TPOS_LENGTH_TOL) return Touch(q, POINT3_t{q.x, q.y, p0.z}, p0.z, contact, tip, touched);
  // The disc rests on its rim where the plane rises, against the normal's
  // horizontal direction.
  const double scale = -radius / planLength;
  // Dividing by the plan length makes the offset exactly one radius long. For n = (0.6, 0, 0.8)
  // and radius 5 it is (-5, 0), where a plane through the origin stands at 3.75, which is also the
  // tip.
  const POINT3_t point = PlanePointAt(q, scale * n.x, scale * n.y, p0, n);
  Touch(q, point, point.z, contact, tip, touched);
}

// The torus of tube radius cornerRadius around the circle of centreRadius,
// on a plane that is neither vertical nor horizontal.
void TorusOnSlopedPlane(const POINT3_t& q, double centreRadius, double cornerRadius, const POINT3_t& p0,
                        const POINT3_t& n, POINT3_t* contact, POINT3_t* tip, int32_t* touched) {
  const double planLength = Vec3LengthXY(n);
  // First out to the tube centre on the uphill side, then cornerRadius along the normal to the
  // tube's surface. With n = (0.6, 0, 0.8), centreRadius 3 and cornerRadius 2 that is -3 - 1.2 =
  // -4.2 in x.
  const double toCentre = -centreRadius / planLength;
  const double dx = toCentre * n.x - cornerRadius * n.x, dy = toCentre * n.y - cornerRadius * n.y;
  const POINT3_t point = PlanePointAt(q, dx, dy, p0, n);
  // The tube centre is cornerRadius above the tip and the contact n.z * cornerRadius below that
  // centre. In the example the plane stands at 3.15 over the contact, so the tip is 3.15 - 0.2 * 2
  // = 2.75.
  Touch(q, point, point.z + (n.z - 1) * cornerRadius, contact, tip, touched);
}

// The cutter's tip shape by type; *tested false for a type without one.
int32_t TipShapeOnPlane(const POINT3_t* query, const MILLTOOL_t& tool, const POINT3_t* p0, const POINT3_t* normal,
                        POINT3_t* contact, POINT3_t* tip, int32_t* touched, bool* tested) {
  *tested = true;
  switch (tool.type) {
    case MILL_FLAT: ERR_PASS(TPosFlatOnPlane(query, tool.radius, p0, normal, contact, tip, touched)); break;
    case MILL_BALL: ERR_PASS(TPosBallOnPlane(query, tool.radius, p0, normal, contact, tip, touched)); break;
    case MILL_BULL:
      ERR_PASS(TPosCornerOnPlane(query, tool.radius, tool.cornerRadius, p0, normal, contact, tip, touched));
      break;
    // Here cornerRadius holds the sphere's radius and cornerTopHeight the lift of the outer part.
    case MILL_RESERVED:
      ERR_PASS(TPosSphereBottomOnPlane(query, tool.radius, tool.cornerRadius, TPosOuterCornerRadius(&tool),
                                       tool.cornerTopHeight, p0, normal, contact, tip, touched));
      break;
    // The tapered types take their tip's size from cornerOuterRadius; tool.radius plays no part in
    // them.
    case MILL_TAPER_FLAT_INPUT:
    case MILL_TAPER_TIP:
      ERR_PASS(TPosFlatOnPlane(query, tool.cornerOuterRadius, p0, normal, contact, tip, touched));
      break;
    case MILL_TAPER_BALL:
      ERR_PASS(TPosBallOnPlane(query, tool.cornerOuterRadius, p0, normal, contact, tip, touched));
      break;
    case MILL_TAPER_BULL:
      ERR_PASS(TPosCornerOnPlane(query, tool.cornerOuterRadius, tool.cornerRadius, p0, normal, contact, tip, touched));
      break;
    default: *tested = false; break;
  }
  return 0;
}

// The top radius comes before the bottom radius in this call, the reverse of TPosVertexConeSide.
// The normal must already point up, because the cone test compares its z with sign.
int32_t ConeOfToolOnPlane(const POINT3_t& q, const MILLTOOL_t& tool, const POINT3_t& p0, const POINT3_t& up,
                          POINT3_t* contact, POINT3_t* tip, int32_t* touched) {
  ERR_PASS(TPosConeOnPlane(&q, tool.cornerTopHeight, tool.fluteTopRadius, tool.taperBaseRadius, tool.taperTan,
                           tool.taperHeight, &p0, &up, contact, tip, touched));
  return 0;
}

}  // namespace

int32_t TPosFlatOnPlane(const POINT3_t* query, double radius, const POINT3_t* p0, const POINT3_t* normal,
                        POINT3_t* contact, POINT3_t* tip, int32_t* touched) {
  if (query == nullptr || p0 == nullptr || normal == nullptr || contact == nullptr || tip == nullptr ||
      touched == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  FlatOnUpwardPlane(*query, radius, *p0, Upward(*normal), contact, tip, touched);
  return 0;
}

int32_t TPosBallOnPlane(const POINT3_t* query, double radius, const POINT3_t* p0, const POINT3_t* normal,
                        POINT3_t* contact, POINT3_t* tip, int32_t* touched) {
  if (query == nullptr || p0 == nullptr || normal == nullptr || contact == nullptr || tip == nullptr ||
      touched == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const POINT3_t q = *query, origin = *p0, n = Upward(*normal);
  // The ball needs no case for a level plane, as its offset does not divide by the plan length: a
  // normal (0, 0, 1) gives offset 0 and the tip at the plane's height.
  if (std::fabs(n.z) <= TPOS_LENGTH_TOL) {
    NoContact(q, tip, touched);
    return 0;
  }
  const POINT3_t point = PlanePointAt(q, -radius * n.x, -radius * n.y, origin, n);
  // With radius 5 and n = (0.6, 0, 0.8) the contact is 3 out, at height 2.25 on a plane through
  // the origin, and the tip at 2.25 - 0.2 * 5 = 1.25.
  Touch(q, point, point.z + (n.z - 1) * radius, contact, tip, touched);
  return 0;
}

int32_t TPosCornerOnPlane(const POINT3_t* query, double radius, double cornerRadius, const POINT3_t* p0,
                          const POINT3_t* normal, POINT3_t* contact, POINT3_t* tip, int32_t* touched) {
  if (query == nullptr || p0 == nullptr || normal == nullptr || contact == nullptr || tip == nullptr ||
      touched == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const POINT3_t q = *query, origin = *p0, n = Upward(*normal);
  if (std::fabs(n.z) <= TPOS_VERTICAL_NZ) {
    NoContact(q, tip, touched);
    return 0;
  }
  // Only a plane whose normal has no horizontal part is horizontal: a
  // tolerance on n.z alone would take slopes of 1e-3 rad as level and put
  // the tip off by that much times the distance from p0.
  if (Vec3LengthXY(n) <= TPOS_LENGTH_TOL) {
    Touch(q, POINT3_t{q.x, q.y, origin.z}, origin.z, contact, tip, touched);
    return 0;
  }
  // The two limits agree with the simpler shapes: cornerRadius 0 gives the flat disc's rim,
  // cornerRadius equal to radius gives the ball.
  TorusOnSlopedPlane(q, radius - cornerRadius, cornerRadius, origin, n, contact, tip, touched);
  return 0;
}

int32_t TPosTorusOnPlane(const POINT3_t* query, double centreRadius, double cornerRadius, const POINT3_t* p0,
                         const POINT3_t* normal, POINT3_t* contact, POINT3_t* tip, int32_t* touched) {
  if (query == nullptr || p0 == nullptr || normal == nullptr || contact == nullptr || tip == nullptr ||
      touched == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const POINT3_t q = *query, origin = *p0, n = *normal;
  // A vertical plane has no height to divide by.
  const double planSquared = n.x * n.x + n.y * n.y;
  // The second condition guards the division by the plan length. A level plane would rest on the
  // flat bottom, which is not part of this shape.
  if (std::fabs(n.z) <= TPOS_VERTICAL_NZ || planSquared < TPOS_SQUARED_TOL) {
    NoContact(q, tip, touched);
    return 0;
  }
  TorusOnSlopedPlane(q, centreRadius, cornerRadius, origin, n, contact, tip, touched);
  return 0;
}

int32_t TPosConeOnPlane(const POINT3_t* query, double bottomHeight, double topRadius, double bottomRadius,
                        double taperTan, double coneHeight, const POINT3_t* p0, const POINT3_t* normal,
                        POINT3_t* contact, POINT3_t* tip, int32_t* touched) {
  if (query == nullptr || p0 == nullptr || normal == nullptr || contact == nullptr || tip == nullptr ||
      touched == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const POINT3_t q = *query, origin = *p0, n = *normal;
  if (std::fabs(n.z) <= TPOS_VERTICAL_NZ) {
    NoContact(q, tip, touched);
    return 0;
  }
  // Horizontal only without a horizontal part, as for the corner.
  if (Vec3LengthXY(n) <= TPOS_LENGTH_TOL) {
    // A level plane meets the bottom circle first, and that circle is bottomHeight above the tip.
    Touch(q, POINT3_t{q.x, q.y, origin.z}, origin.z - bottomHeight, contact, tip, touched);
    return 0;
  }
  // The z of the side's unit normal, from the tangent of its angle to the axis: taperTan 0.75
  // gives 0.75 / 1.25 = 0.6, so a plane with n.z 0.5 goes to the top circle and one with 0.8 to
  // the bottom circle. A plane parallel to the side touches both circles at the same tip height,
  // so the switch makes no jump.
  const double sine = taperTan / std::sqrt(taperTan * taperTan + 1);
  if (n.z < sine - TPOS_VERTICAL_NZ) {
    // Steeper than the side: the top circle touches.
    FlatOnUpwardPlane(q, topRadius, origin, Upward(n), contact, tip, touched);
    // No look at touched is needed: the disc test uses the same limit for vertical planes, already
    // passed above, so it has found a contact here.
    tip->z -= bottomHeight + coneHeight;
  } else {
    FlatOnUpwardPlane(q, bottomRadius, origin, Upward(n), contact, tip, touched);
    tip->z -= bottomHeight;
  }
  return 0;
}

int32_t TPosSphereBottomOnPlane(const POINT3_t* query, double radius, double sphereRadius, double outerCornerRadius,
                                double lift, const POINT3_t* p0, const POINT3_t* normal, POINT3_t* contact,
                                POINT3_t* tip, int32_t* touched) {
  if (query == nullptr || p0 == nullptr || normal == nullptr || contact == nullptr || tip == nullptr ||
      touched == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const POINT3_t q = *query, origin = *p0, n = Upward(*normal);
  // Leaves the tip as if the outer part began at the tip itself; the lift is taken off by the
  // caller, and only after a contact.
  const auto outerPart = [&]() -> int32_t {
    if (outerCornerRadius > 0) {
      ERR_PASS(TPosCornerOnPlane(&q, radius, outerCornerRadius, &origin, &n, contact, tip, touched));
    } else {
      ERR_PASS(TPosFlatOnPlane(&q, radius, &origin, &n, contact, tip, touched));
    }
    return 0;
  };
  // The sphere's height would divide by n.z. The outer part's own limit is wider than this one, so
  // it reports the miss and no lift applies.
  if (std::fabs(n.z) <= TPOS_LENGTH_TOL) {
    ERR_PASS(outerPart());
    return 0;
  }
  const POINT3_t point = PlanePointAt(q, -sphereRadius * n.x, -sphereRadius * n.y, origin, n);
  // Where the sphere meets the outer corner, in plan from the axis.
  const double flatRadius = radius - outerCornerRadius;
  // The corner's tube touches the sphere from inside, so the joint lies on the line through both
  // centres. With radius 5, corner 1 and sphere 9 that is 4 + 1 * 4 / 8 = 4.5. Without a corner
  // the sphere runs out to the full radius.
  const double blend = outerCornerRadius > 0
                           ? flatRadius + outerCornerRadius * flatRadius / (sphereRadius - outerCornerRadius)
                           : flatRadius;
  // The left side is the plan distance of the sphere's contact from the axis; past the joint that
  // point is not on the tool.
  if (sphereRadius * Vec3LengthXY(n) <= blend) {
    Touch(q, point, point.z + (n.z - 1) * sphereRadius, contact, tip, touched);
    return 0;
  }
  ERR_PASS(outerPart());
  // The outer part sits lift above the tip. After a miss the z is the query's and stays untouched.
  if (*touched == 1) tip->z -= lift;
  return 0;
}

int32_t TPosDropToPlane(const POINT3_t* query, const MILLTOOL_t* tool, const POINT3_t* p0, const POINT3_t* normal,
                        POINT3_t* contact, POINT3_t* tip, int32_t* touched) {
  if (query == nullptr || tool == nullptr || p0 == nullptr || normal == nullptr || contact == nullptr ||
      tip == nullptr || touched == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const POINT3_t q = *query, origin = *p0, up = Upward(*normal);
  *touched = -1;
  // A type with nothing but a cone writes straight to the caller's outputs, as there is no tip
  // result to compare.
  if (tool->type == MILL_TAPER_POINT) {
    ERR_PASS(ConeOfToolOnPlane(q, *tool, origin, up, contact, tip, touched));
    return 0;
  }
  bool tested = false;
  ERR_PASS(TipShapeOnPlane(&q, *tool, &origin, &up, contact, tip, touched, &tested));
  // An unknown type leaves here with touched still -1, distinct from the 0 of a vertical plane.
  if (!tested || !TPosIsTapered(tool->type)) return 0;

  POINT3_t coneContact{}, coneTip{};
  int32_t coneTouched = 0;
  // The cone gets its own outputs so that the tip shape's result survives until the two are
  // compared.
  ERR_PASS(ConeOfToolOnPlane(q, *tool, origin, up, &coneContact, &coneTip, &coneTouched));
  // The heights count only when both touched, since a miss leaves the query's z in the tip. On a
  // tie the tip shape's contact stays.
  if (coneTouched == 1 && (*touched != 1 || coneTip.z > tip->z)) {
    *contact = coneContact, *tip = coneTip, *touched = 1;
  }
  return 0;
}

int32_t TPosDropShankToPlane(const POINT3_t* query, const MILLTOOL_t* tool, const POINT3_t* p0, const POINT3_t* normal,
                             POINT3_t* contact, POINT3_t* tip, int32_t* touched) {
  if (query == nullptr || tool == nullptr || p0 == nullptr || normal == nullptr || contact == nullptr ||
      tip == nullptr || touched == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const POINT3_t q = *query;
  *touched = -1;
  POINT3_t diskContact{}, diskTip = q;
  int32_t diskTouched = 0;
  // The disc writes to locals because a miss there sets touched to 0 and the tip's z, while this
  // function promises -1 and untouched outputs.
  ERR_PASS(TPosFlatOnPlane(&q, tool->shankDiameter / 2, p0, normal, &diskContact, &diskTip, &diskTouched));
  if (diskTouched != 1) return 0;
  *contact = diskContact;
  *tip = POINT3_t{q.x, q.y, diskTip.z - tool->shoulderLength};
  *touched = 1;
  return 0;
}
