/*
 * Finds how low a vertical tool can go over the query before it meets a single point. The plan
 * distance between the two decides which part of the shape stands over the point, and the height
 * of that part above the tip is subtracted from the point's z. Out of reach, the tip's z becomes
 * TPOS_NO_CONTACT_Z. The whole-tool drop begins with that answer and then tries the tip shape, the
 * cone and the shank in this order, where a later one replaces an earlier contact only by being
 * higher.
 */
#include "tposvertex.h"

#include <cmath>

#include "error.h"
#include "mtoolquery.h"
#include "tposplane.h"
#include "tposshape.h"
#include "vec3.h"

namespace {

// The answer of every test: the tip over the query at the height, or no contact.
void Answer(const POINT3_t& query, bool touches, double height, POINT3_t* tip, int32_t* touched) {
  *tip = POINT3_t{query.x, query.y, touches ? height : TPOS_NO_CONTACT_Z};
  *touched = touches ? 1 : 0;
}

}  // namespace

int32_t TPosVertexFlat(const POINT3_t* query, double radius, const POINT3_t* point, POINT3_t* tip, int32_t* touched) {
  if (query == nullptr || point == nullptr || tip == nullptr || touched == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const POINT3_t q = *query, p = *point;
  const double distance = Vec3DistanceXY(q, p);
  // The rim counts as inside, with a small allowance for rounding. The disc is level, so the tip
  // takes the point's z wherever under the disc the point lies.
  Answer(q, distance <= radius + TPOS_LENGTH_TOL, p.z, tip, touched);
  return 0;
}

int32_t TPosVertexBall(const POINT3_t* query, double radius, const POINT3_t* point, POINT3_t* tip, int32_t* touched) {
  if (query == nullptr || point == nullptr || tip == nullptr || touched == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The sphere's underside rises with the distance: with radius 5 and a point 3 away the root is
  // 4, so the tip is 5 - 4 = 1 below the point.
  TPosBallOverPoint(*query, radius, *point, tip, touched);
  return 0;
}

int32_t TPosVertexTorus(const POINT3_t* query, double radius, double cornerRadius, const POINT3_t* point, POINT3_t* tip,
                        int32_t* touched) {
  if (query == nullptr || point == nullptr || tip == nullptr || touched == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const POINT3_t q = *query, p = *point;
  const double squared = TPosPlanDistanceSquared(q, p);
  // Compared as squares, so a point out of reach costs no root.
  if (squared > radius * radius + TPOS_LENGTH_TOL) {
    Answer(q, false, 0, tip, touched);
    return 0;
  }
  const double distance = std::fabs(squared) <= TPOS_SQUARED_TOL ? 0.0 : std::sqrt(squared);
  const double flatRadius = radius - cornerRadius;
  // Under the flat bottom, which reaches out to radius - cornerRadius, the tip is level with the
  // point.
  if (distance < flatRadius + TPOS_LENGTH_TOL) {
    Answer(q, true, p.z, tip, touched);
    return 0;
  }
  // The point's plan distance from the circle of tube centres, measured along
  // the ray from the axis through the point.
  const double fromTube = distance - flatRadius;
  // A point just beyond the rim gives a radicand a little below 0: the rim
  // itself touches there, never a NaN.
  double radicand = cornerRadius * cornerRadius - fromTube * fromTube;
  if (radicand < 0) radicand = 0;
  // A radicand at or below the tolerance is used without its root: the root of 1e-14 is 1e-7,
  // which would turn rounding noise at the rim into a visible height.
  const double rise = radicand > TPOS_LENGTH_TOL ? std::sqrt(radicand) : radicand;
  // With radius 5, cornerRadius 2 and a point 4.2 away, fromTube is 1.2, the radicand 4 - 1.44 =
  // 2.56 and the rise 1.6, so the tip is 0.4 below the point.
  Answer(q, true, rise + p.z - cornerRadius, tip, touched);
  return 0;
}

int32_t TPosVertexBallThenTorus(const POINT3_t* query, double radius, double sphereRadius, double outerCornerRadius,
                                double lift, const POINT3_t* point, POINT3_t* tip, int32_t* touched) {
  // Runs first because it also checks the pointers read further down. A point beyond the sphere's
  // radius ends the test as a miss.
  ERR_PASS(TPosVertexBall(query, sphereRadius, point, tip, touched));
  if (*touched != 1) return 0;
  // Where the sphere meets the outer part, in plan from the axis.
  const double flatRadius = radius - outerCornerRadius;
  // Zero when both radii are equal, which the next line must not divide by. For radius 10, corner
  // 2 and sphere 18 the joint is at 8 + 2 * 8 / 16 = 9.
  const double bend = sphereRadius - outerCornerRadius;
  const double blend = bend != 0 ? flatRadius + outerCornerRadius * flatRadius / bend : flatRadius;
  // Up to the joint the sphere's answer, already in the outputs, stands; beyond it the outer part
  // overwrites it.
  if (Vec3DistanceXY(*query, *point) <= blend) return 0;
  if (outerCornerRadius > 0) {
    ERR_PASS(TPosVertexTorus(query, radius, outerCornerRadius, point, tip, touched));
  } else {
    ERR_PASS(TPosVertexFlat(query, radius, point, tip, touched));
  }
  // The outer part sits lift above the tip; the no-contact height must stay exact, so a miss is
  // left alone.
  if (*touched == 1) tip->z -= lift;
  return 0;
}

int32_t TPosVertexConeSide(const POINT3_t* query, double bottomRadius, double topRadius, double bottomHeight,
                           double coneHeight, const POINT3_t* point, POINT3_t* tip, int32_t* touched) {
  if (query == nullptr || point == nullptr || tip == nullptr || touched == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const POINT3_t q = *query, p = *point;
  const double squared = TPosPlanDistanceSquared(q, p);
  const double distance = squared <= TPOS_SQUARED_TOL ? 0.0 : std::sqrt(squared);
  double lift = 0;
  // The circles are matched before the range test so that rounding cannot drop a point lying on
  // them. This also keeps equal radii away from the division below: such a side gives either this
  // case or a miss.
  if (std::fabs(distance - topRadius) <= TPOS_LENGTH_TOL) {
    lift = coneHeight;
  } else if (std::fabs(distance - bottomRadius) <= TPOS_LENGTH_TOL) {
    lift = 0;
  } else if (distance > topRadius || distance < bottomRadius) {
    // Inside the bottom circle there is no side to touch, so that area is a miss here too.
    Answer(q, false, 0, tip, touched);
    return 0;
  } else {
    // Linear along the side: from radius 2 to 6 over a coneHeight of 8, a point 3 away is met (3 -
    // 2) * 8 / 4 = 2 above the bottom circle.
    lift = (distance - bottomRadius) * coneHeight / (topRadius - bottomRadius);
  }
  Answer(q, true, p.z - lift - bottomHeight, tip, touched);
  return 0;
}

int32_t TPosVertexCone(const POINT3_t* query, const MILLTOOL_t* tool, const POINT3_t* point, POINT3_t* tip,
                       int32_t* touched) {
  // Only the tool is checked here, as its fields are read for the call; the side's test checks the
  // other pointers.
  if (tool == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(TPosVertexConeSide(query, tool->taperBaseRadius, tool->fluteTopRadius, tool->cornerTopHeight,
                              tool->taperHeight, point, tip, touched));
  return 0;
}

namespace {

// The cutter's tip shape by type; nothing for 13 and the types without one.
int32_t TipShapeAtPoint(const POINT3_t* query, const MILLTOOL_t& tool, const POINT3_t* point, POINT3_t* tip,
                        int32_t* touched) {
  switch (tool.type) {
    case MILL_FLAT: ERR_PASS(TPosVertexFlat(query, tool.radius, point, tip, touched)); break;
    case MILL_BALL: ERR_PASS(TPosVertexBall(query, tool.radius, point, tip, touched)); break;
    case MILL_BULL: ERR_PASS(TPosVertexTorus(query, tool.radius, tool.cornerRadius, point, tip, touched)); break;
    case MILL_RESERVED:
      ERR_PASS(TPosVertexBallThenTorus(query, tool.radius, tool.cornerRadius, TPosOuterCornerRadius(&tool),
                                       tool.cornerTopHeight, point, tip, touched));
      break;
    case MILL_TAPER_FLAT_INPUT:
    case MILL_TAPER_TIP: ERR_PASS(TPosVertexFlat(query, tool.cornerOuterRadius, point, tip, touched)); break;
    case MILL_TAPER_BALL: ERR_PASS(TPosVertexBall(query, tool.cornerOuterRadius, point, tip, touched)); break;
    case MILL_TAPER_BULL:
      ERR_PASS(TPosVertexTorus(query, tool.cornerOuterRadius, tool.cornerRadius, point, tip, touched));
      break;
    // Nothing is written for these types, so the caller must have set the outputs beforehand.
    default: break;
  }
  return 0;
}

}  // namespace

int32_t TPosDropToVertex(const POINT3_t* query, const MILLTOOL_t* tool, const POINT3_t* point, POINT3_t* tip,
                         int32_t* touched, int32_t* shank) {
  if (query == nullptr || tool == nullptr || point == nullptr || tip == nullptr || touched == nullptr ||
      shank == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const POINT3_t q = *query, p = *point;
  // Needed before the tip shape runs: a type without one leaves this answer in place for the cone
  // and the shank to replace.
  Answer(q, false, 0, tip, touched);
  *shank = 0;
  ERR_PASS(TipShapeAtPoint(&q, *tool, &p, tip, touched));
  if (TPosIsTapered(tool->type)) {
    POINT3_t coneTip{};
    int32_t coneTouched = 0;
    ERR_PASS(TPosVertexCone(&q, tool, &p, &coneTip, &coneTouched));
    // On equal heights the tip shape's result stays.
    if (coneTouched == 1 && (*touched != 1 || coneTip.z > tip->z)) *tip = coneTip, *touched = 1;
  }
  // The shank's underside starts where the shank does, as in the plane and
  // edge tests, so that a tool with a neck is held alike at every element.
  if (MToolIsShankWithinCutter(tool) == 0 && Vec3DistanceXY(q, p) <= tool->shankDiameter / 2 + TPOS_LENGTH_TOL) {
    const double shankZ = p.z - tool->shoulderLength;
    // With no cutter contact the shank's is taken at any height. Otherwise the margin keeps a tie
    // within rounding from being credited to the shank.
    if (*touched != 1 || shankZ > tip->z + TPOS_SHANK_MARGIN) {
      Answer(q, true, shankZ, tip, touched);
      *shank = 1;
    }
  }
  return 0;
}

int32_t TPosDropToVertexAt(const POINT3_t* query, const MILLTOOL_t* tool, const void* /*unused*/, POINT3_t* tip,
                           int32_t* touched, int32_t* shank) {
  // The query serves as the point too, so the plan distance is 0 and the query's z, unused in the
  // other drops, becomes the height of the point.
  ERR_PASS(TPosDropToVertex(query, tool, query, tip, touched, shank));
  return 0;
}
