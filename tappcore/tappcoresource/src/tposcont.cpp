#include "tposcont.h"

#include <cmath>

#include "cv.h"
#include "error.h"
#include "mtoolquery.h"
#include "tposshape.h"
#include "vec3.h"

namespace {

constexpr POINT3_t kUp{0, 0, 1};

// The horizontal unit vector of v; zero when v has no horizontal part.
POINT3_t PlanUnit(const POINT3_t& v) {
  const double length = Vec3LengthXY(v);
  if (length == 0) return POINT3_t{0, 0, 0};
  return POINT3_t{v.x / length, v.y / length, 0};
}

// v made a unit vector, or straight up when it is too short to have a direction.
POINT3_t UnitOrUp(POINT3_t v) { return MathNormalize(&v) < 0 ? kUp : v; }

// The top edge of the cone: fluteTopRadius out, fluteLength up.
POINT3_t ConeTopOffset(const MILLTOOL_t& tool, const POINT3_t& u) {
  return POINT3_t{tool.fluteTopRadius * u.x, tool.fluteTopRadius * u.y, -tool.fluteLength};
}

// The circle where the tip shape of a tapered tool meets the cone.
POINT3_t TangentCircleOffset(const MILLTOOL_t& tool, const POINT3_t& u) {
  return POINT3_t{tool.taperBaseRadius * u.x, tool.taperBaseRadius * u.y, -tool.cornerTopHeight};
}

// A corner of radius rc whose tube centres run at centreRadius from the axis.
POINT3_t CornerOffset(double centreRadius, double rc, const POINT3_t& n, const POINT3_t& u) {
  return POINT3_t{rc * n.x + centreRadius * u.x, rc * n.y + centreRadius * u.y, rc * n.z - rc};
}

// tip - contact for a contact with the normal n; false for a type without a
// shape here. Both conversions take the same branch with the same tests.
bool ContactOffset(const MILLTOOL_t& tool, const POINT3_t& n, POINT3_t* offset) {
  const double planLength = Vec3LengthXY(n);
  const POINT3_t u = PlanUnit(n);
  const double sine = tool.taperSin;
  const bool onTangentCircle = std::fabs(sine - n.z) <= TPOS_LENGTH_TOL;
  const bool aboveCone = n.z > sine;
  *offset = POINT3_t{0, 0, 0};
  switch (tool.type) {
    case MILL_FLAT:
    case MILL_KEYSEAT:
      if (planLength > TPOS_RADIUS_TOL) *offset = MathScale(u, tool.radius);
      return true;
    case MILL_BALL: *offset = CornerOffset(0, tool.radius, n, u); return true;
    case MILL_BULL:
      if (planLength > TPOS_LENGTH_TOL) {
        *offset = CornerOffset(tool.radius - tool.cornerRadius, tool.cornerRadius, n, u);
      }
      return true;
    case MILL_TAPER_FLAT_INPUT:
    case MILL_TAPER_POINT:
    case MILL_TAPER_TIP:
      if (!onTangentCircle && !aboveCone) {
        *offset = ConeTopOffset(tool, u);
      } else if (planLength > TPOS_RADIUS_TOL) {
        *offset = MathScale(u, tool.taperBaseRadius);
      }
      return true;
    case MILL_TAPER_BALL:
      if (onTangentCircle) {
        *offset = TangentCircleOffset(tool, u);
      } else if (aboveCone) {
        *offset = POINT3_t{tool.cornerOuterRadius * n.x, tool.cornerOuterRadius * n.y, (n.z - 1) * tool.cornerRadius};
      } else {
        *offset = ConeTopOffset(tool, u);
      }
      return true;
    case MILL_TAPER_BULL:
      if (onTangentCircle) {
        *offset = TangentCircleOffset(tool, u);
      } else if (!aboveCone) {
        *offset = ConeTopOffset(tool, u);
      } else if (planLength > TPOS_LENGTH_TOL) {
        *offset = CornerOffset(tool.cornerOuterRadius - tool.cornerRadius, tool.cornerRadius, n, u);
      }
      return true;
    default: return false;
  }
}

// The normal towards the centre of a corner whose tube centres run at
// centreRadius, rc above the tip.
POINT3_t CornerNormal(const POINT3_t& tip, const POINT3_t& contact, const POINT3_t& towardsAxis, double centreRadius,
                      double rc) {
  const POINT3_t centre{tip.x - centreRadius * towardsAxis.x, tip.y - centreRadius * towardsAxis.y, tip.z + rc};
  return UnitOrUp(MathSub(centre, contact));
}

POINT3_t ConeNormal(const MILLTOOL_t& tool, const POINT3_t& towardsAxis) {
  return UnitOrUp(POINT3_t{towardsAxis.x, towardsAxis.y, tool.taperSin / tool.taperCos});
}

// The normal by the tool's shape; false for a type without a shape here.
bool ShapeNormal(const MILLTOOL_t& tool, const POINT3_t& tip, const POINT3_t& contact, POINT3_t* normal) {
  const bool within = MToolIsShankWithinCutter(&tool) != 0;
  // A ball within its shank points at its centre: the plan measures below
  // are not taken (every drop of a chain asks its normal: tahfinish_bench).
  if (tool.type == MILL_BALL && within) {
    *normal = TPosBallContactNormal(tool.radius, tip, contact);
    return true;
  }
  const POINT3_t d{tip.x - contact.x, tip.y - contact.y, 0};
  const double b = Vec3LengthXY(d);
  const POINT3_t v = PlanUnit(d);
  if (!within && b > tool.fluteTopRadius + TPOS_RADIUS_TOL) {
    *normal = kUp;
    return true;
  }
  // The side of a flat or corner end, where the contact lies off the axis.
  const auto sideOrUp = [&](double tolerance) { return std::fabs(b - tool.radius) <= tolerance && b > 0 ? v : kUp; };
  const double base = tool.taperBaseRadius;
  const bool onTipShape = std::fabs(b - base) <= TPOS_RADIUS_TOL || b < base;
  switch (tool.type) {
    case MILL_FLAT:
    case MILL_KEYSEAT: *normal = sideOrUp(TPOS_FLAT_SIDE_TOL); return true;
    case MILL_BALL: *normal = TPosBallContactNormal(tool.radius, tip, contact); return true;
    case MILL_BULL: {
      const double flatRadius = tool.radius - tool.cornerRadius;
      if (std::fabs(b - tool.radius) <= TPOS_RADIUS_TOL || b <= flatRadius + TPOS_LENGTH_TOL) {
        *normal = sideOrUp(TPOS_RADIUS_TOL);
      } else {
        *normal = CornerNormal(tip, contact, v, flatRadius, tool.cornerRadius);
      }
      return true;
    }
    case MILL_TAPER_FLAT_INPUT:
    case MILL_TAPER_POINT:
    case MILL_TAPER_TIP: *normal = onTipShape ? kUp : ConeNormal(tool, v); return true;
    case MILL_TAPER_BALL: {
      if (!onTipShape) {
        *normal = ConeNormal(tool, v);
        return true;
      }
      const POINT3_t towardsCentre{d.x, d.y, tool.cornerRadius + tip.z - contact.z};
      *normal = MathLength(towardsCentre) <= TPOS_RADIUS_TOL ? kUp : UnitOrUp(towardsCentre);
      return true;
    }
    case MILL_TAPER_BULL: {
      const double flatRadius = tool.cornerOuterRadius - tool.cornerRadius;
      if (!onTipShape) {
        *normal = ConeNormal(tool, v);
      } else if (b < flatRadius) {
        *normal = kUp;
      } else {
        *normal = CornerNormal(tip, contact, v, flatRadius, tool.cornerRadius);
      }
      return true;
    }
    default: return false;
  }
}

}  // namespace

int32_t TPosTipFromContact(const MILLTOOL_t* tool, const POINT3_t* contact, const POINT3_t* normal, POINT3_t* tip) {
  if (tool == nullptr || contact == nullptr || normal == nullptr || tip == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const POINT3_t c = *contact;
  POINT3_t offset{};
  *tip = ContactOffset(*tool, *normal, &offset) ? MathAdd(c, offset) : c;
  return 0;
}

int32_t TPosTipOffset(const MILLTOOL_t* tool, const POINT3_t* normal, POINT3_t* offset) {
  if (tool == nullptr || normal == nullptr || offset == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  return ContactOffset(*tool, *normal, offset) ? 1 : 0;
}

int32_t TPosContactFromTip(const MILLTOOL_t* tool, const POINT3_t* tip, const POINT3_t* normal, POINT3_t* contact) {
  if (tool == nullptr || tip == nullptr || normal == nullptr || contact == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  POINT3_t offset{};
  if (ContactOffset(*tool, *normal, &offset)) *contact = MathSub(*tip, offset);
  return 0;
}

int32_t TPosContactNormal(const MILLTOOL_t* tool, const POINT3_t* tip, const POINT3_t* contact, POINT3_t* normal) {
  if (tool == nullptr || tip == nullptr || contact == nullptr || normal == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  POINT3_t result{};
  if (ShapeNormal(*tool, *tip, *contact, &result)) *normal = result;
  return 0;
}

int32_t TPosContactNormalAt(const MILLTOOL_t* tool, const POINT3_t* tip, const POINT3_t* contact, int32_t /*kind*/,
                            const void* /*element*/, POINT3_t* normal) {
  ERR_PASS(TPosContactNormal(tool, tip, contact, normal));
  return 0;
}

int32_t TPosConeNormal(const MILLTOOL_t* tool, const POINT3_t* tip, const POINT3_t* contact, POINT3_t* normal) {
  if (tool == nullptr || tip == nullptr || contact == nullptr || normal == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *normal = ConeNormal(*tool, PlanUnit(POINT3_t{tip->x - contact->x, tip->y - contact->y, 0}));
  return 0;
}

int32_t TPosConeOnLine(const POINT3_t* query, const MILLTOOL_t* tool, const POINT3_t* a, const POINT3_t* b,
                       POINT3_t* contact, POINT3_t* tip, int32_t* touched) {
  if (query == nullptr || tool == nullptr || a == nullptr || b == nullptr || contact == nullptr || tip == nullptr ||
      touched == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const POINT3_t q = *query, start = *a, end = *b;
  const POINT3_t axisTop{q.x, q.y, q.z + 1};
  *tip = POINT3_t{q.x, q.y, TPOS_NO_CONTACT_Z};
  *contact = POINT3_t{0, 0, 0};
  *touched = 0;
  if (tool->taperTan <= TPOS_LENGTH_TOL) return 0;

  double distance = 0, tEdge = 0, tAxis = 0;
  POINT3_t onEdge{}, onAxis{};
  int32_t kind = 0;
  CvSegmentSegmentClosest3D(&start, &end, &q, &axisTop, &distance, &tEdge, &onEdge, &tAxis, &onAxis, &kind);
  const bool reachesCone =
      distance >= tool->taperBaseRadius - TPOS_LENGTH_TOL && distance <= tool->fluteTopRadius + TPOS_LENGTH_TOL;
  const bool alongEdge = tEdge > -TPOS_RADIUS_TOL && tEdge < 1.000001;
  if ((kind != 1 && kind != 2) || !reachesCone || !alongEdge) return 0;

  // The side's height at that distance above the cone's start, which lies
  // cornerTopHeight above the tip.
  double rise = distance / tool->taperTan;
  if (tool->taperBaseRadius > TPOS_LENGTH_TOL) rise -= tool->taperBaseRadius / tool->taperTan;
  *contact = onEdge;
  tip->z = onEdge.z - rise - tool->cornerTopHeight;
  *touched = 1;
  return 0;
}
