#include "tposvertex.h"

#include <cmath>

#include "error.h"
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
  Answer(q, distance <= radius + TPOS_LENGTH_TOL, p.z, tip, touched);
  return 0;
}

int32_t TPosVertexBall(const POINT3_t* query, double radius, const POINT3_t* point, POINT3_t* tip, int32_t* touched) {
  if (query == nullptr || point == nullptr || tip == nullptr || touched == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const POINT3_t q = *query, p = *point;
  const double radicand = radius * radius - TPosPlanDistanceSquared(q, p);
  if (radicand > TPOS_SQUARED_TOL) {
    Answer(q, true, p.z - (radius - std::sqrt(radicand)), tip, touched);
  } else {
    // On the equator (within rounding) or beyond it.
    Answer(q, std::fabs(radicand) <= TPOS_SQUARED_TOL, p.z - radius, tip, touched);
  }
  return 0;
}

int32_t TPosVertexTorus(const POINT3_t* query, double radius, double cornerRadius, const POINT3_t* point, POINT3_t* tip,
                        int32_t* touched) {
  if (query == nullptr || point == nullptr || tip == nullptr || touched == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const POINT3_t q = *query, p = *point;
  const double squared = TPosPlanDistanceSquared(q, p);
  if (squared > radius * radius + TPOS_LENGTH_TOL) {
    Answer(q, false, 0, tip, touched);
    return 0;
  }
  const double distance = std::fabs(squared) <= TPOS_SQUARED_TOL ? 0.0 : std::sqrt(squared);
  const double flatRadius = radius - cornerRadius;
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
  const double rise = radicand > TPOS_LENGTH_TOL ? std::sqrt(radicand) : radicand;
  Answer(q, true, rise + p.z - cornerRadius, tip, touched);
  return 0;
}

int32_t TPosVertexConeSide(const POINT3_t* query, double bottomRadius, double topRadius, double bottomHeight,
                           double coneHeight, const POINT3_t* point, POINT3_t* tip, int32_t* touched) {
  if (query == nullptr || point == nullptr || tip == nullptr || touched == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const POINT3_t q = *query, p = *point;
  const double squared = TPosPlanDistanceSquared(q, p);
  const double distance = squared <= TPOS_SQUARED_TOL ? 0.0 : std::sqrt(squared);
  double lift = 0;
  if (std::fabs(distance - topRadius) <= TPOS_LENGTH_TOL) {
    lift = coneHeight;
  } else if (std::fabs(distance - bottomRadius) <= TPOS_LENGTH_TOL) {
    lift = 0;
  } else if (distance > topRadius || distance < bottomRadius) {
    Answer(q, false, 0, tip, touched);
    return 0;
  } else {
    lift = (distance - bottomRadius) * coneHeight / (topRadius - bottomRadius);
  }
  Answer(q, true, p.z - lift - bottomHeight, tip, touched);
  return 0;
}

int32_t TPosVertexCone(const POINT3_t* query, const MILLTOOL_t* tool, const POINT3_t* point, POINT3_t* tip,
                       int32_t* touched) {
  if (tool == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(TPosVertexConeSide(query, tool->taperBaseRadius, tool->fluteTopRadius, tool->cornerTopHeight,
                              tool->taperHeight, point, tip, touched));
  return 0;
}
