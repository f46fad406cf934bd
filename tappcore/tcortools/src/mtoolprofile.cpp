#include "mtoolprofile.h"

#include <algorithm>
#include <cmath>

#include "error.h"
#include "tooloutline.h"
#include "tracemeasure.h"
#include "tracepolyline.h"
#include "traceseg.h"
#include "tracetransform.h"

namespace {

constexpr double kSmall = 1e-6;
constexpr double kZero = 1e-14;
constexpr double kHalfRoot2 = 0.70710678118654752440;
constexpr double kHalfPi = MATH_PI / 2;
// From this taper on, the fixed 45° point no longer lies on a tapered ball's arc.
constexpr double kBallBisectorAngle = 45.0;
constexpr double kUserPlanarTolerance = 1e-6;

// The sizes every builder reads.
struct ProfileSizes {
  double overall;   // L
  double shoulder;  // Ls = min(L, shoulderLength)
  double flute;     // Lf = min(Ls, fluteLength)
  double shankRadius;
  double cosTaper;
  double sinTaper;
  double corner;  // ρ
};

ProfileSizes SizesOf(const MILLTOOL_t* tool) {
  ProfileSizes sizes{};
  sizes.overall = tool->overallLength;
  sizes.shoulder = std::min(tool->overallLength, tool->shoulderLength);
  sizes.flute = std::min(sizes.shoulder, tool->fluteLength);
  sizes.shankRadius = tool->shankDiameter / 2;
  const double angle = MathDegToRad(tool->taperAngle);
  sizes.cosTaper = std::cos(angle);
  sizes.sinTaper = std::sin(angle);
  sizes.corner = tool->cornerRadius;
  return sizes;
}

// Top, shank and shoulder step down to the part of radius neckRadius below
// the shoulder; the step faces down when the shank is the wider.
void AddHead(const ProfileSizes& s, double neckRadius, bool shankIsWider, TOOLOUTLINE_t* outline) {
  ToolOutlineAddHead(outline, s.overall, s.shankRadius, s.shoulder, neckRadius, shankIsWider);
}

void AddHeadAndFluteTop(const ProfileSizes& s, double neckRadius, TOOLOUTLINE_t* outline) {
  AddHead(s, neckRadius, s.shankRadius >= neckRadius, outline);
  ToolOutlineAdd(outline, -neckRadius, s.flute, TOOLNORMAL_OUT, TRACEVTX_FLUTE_TOP);
}

// The outline becomes the exact profile, and a copy of it, its arcs
// replaced by lines when it has any, the profile.
int32_t BuildOutline(const TOOLOUTLINE_t& outline, bool hasArcs, double tolerance, TRACE_t** profile,
                     TRACE_t** exactProfile) {
  TracePtr trace;
  ERR_PASS(ToolOutlineToTrace(&outline, OwnedOut(trace)));
  TracePtr exact;
  ERR_PASS(TraceCopy(trace.get(), OwnedOut(exact)));
  if (hasArcs) ERR_PASS(TraceArcsToLinesInPlace(tolerance, trace.get()));
  *profile = trace.release();
  *exactProfile = exact.release();
  return 0;
}

// Types 2 and 6: the side (vertical or tapered) ends in a ball on the axis.
int32_t MToolProfileBall(const MILLTOOL_t* tool, double tolerance, TRACE_t** profile, TRACE_t** exactProfile) {
  const ProfileSizes s = SizesOf(tool);
  const double rho = s.corner;
  TOOLOUTLINE_t outline{};
  AddHeadAndFluteTop(s, tool->fluteTopRadius, &outline);
  ToolOutlineAdd(&outline, -rho * s.cosTaper, rho - rho * s.sinTaper, {-s.cosTaper, -s.sinTaper});
  if (tool->taperAngle < kBallBisectorAngle) {
    ToolOutlineAdd(&outline, -rho * kHalfRoot2, rho - rho * kHalfRoot2, {-kHalfRoot2, -kHalfRoot2},
                   TRACEVTX_ARC_INTERIOR);
  } else {
    // Steep tapers: the bisector of the arc's end directions.
    const TOOLNORMAL_t mid = ToolOutlineUnitNormal(-s.cosTaper, -(1 + s.sinTaper));
    ToolOutlineAdd(&outline, rho * mid.x, rho + rho * mid.z, mid, TRACEVTX_ARC_INTERIOR);
  }
  ToolOutlineAdd(&outline, 0, 0, TOOLNORMAL_DOWN);
  ERR_PASS(BuildOutline(outline, true, tolerance, profile, exactProfile));
  return 0;
}

// Types 3 and 7: a corner arc whose centre lies at radius centreRadius.
int32_t MToolProfileCorner(const MILLTOOL_t* tool, double centreRadius, double tolerance, TRACE_t** profile,
                           TRACE_t** exactProfile) {
  const ProfileSizes s = SizesOf(tool);
  const double rho = s.corner;
  const double c = centreRadius;
  TOOLOUTLINE_t outline{};
  AddHeadAndFluteTop(s, tool->fluteTopRadius, &outline);
  ToolOutlineAdd(&outline, -c - rho * s.cosTaper, rho - rho * s.sinTaper, {-s.cosTaper, -s.sinTaper});
  if (tool->recessFlag == 0) {
    const TOOLNORMAL_t mid = ToolOutlineUnitNormal(-s.cosTaper, -(1 + s.sinTaper));
    ToolOutlineAdd(&outline, -c + rho * mid.x, rho + rho * mid.z, mid, TRACEVTX_ARC_INTERIOR);
    ToolOutlineAdd(&outline, -c, 0, TOOLNORMAL_DOWN);
    ToolOutlineAdd(&outline, 0, 0, TOOLNORMAL_DOWN);
  } else {
    // The arc runs past the bottom of the corner circle up to its inner
    // point; the centre of the tip lies flat at height ρ.
    ToolOutlineAdd(&outline, -c, 0, TOOLNORMAL_DOWN, TRACEVTX_ARC_INTERIOR);
    ToolOutlineAdd(&outline, -c + rho, rho, TOOLNORMAL_IN);
    ToolOutlineAdd(&outline, -c + rho, rho, TOOLNORMAL_DOWN);
    ToolOutlineAdd(&outline, 0, rho, TOOLNORMAL_DOWN);
  }
  ERR_PASS(BuildOutline(outline, true, tolerance, profile, exactProfile));
  return 0;
}

// Types 1, 5, 8, 13, 14: straight or tapered side, flat or pointed tip.
int32_t MToolProfileStraight(const MILLTOOL_t* tool, TRACE_t** profile, TRACE_t** exactProfile) {
  const ProfileSizes s = SizesOf(tool);
  const double a = tool->taperBaseRadius;
  TOOLOUTLINE_t outline{};
  AddHeadAndFluteTop(s, tool->fluteTopRadius, &outline);
  ToolOutlineAdd(&outline, -a, 0, TOOLNORMAL_OUT);
  ToolOutlineAdd(&outline, -a, 0, TOOLNORMAL_DOWN);
  if (tool->recessFlag == 0) {
    ToolOutlineAdd(&outline, 0, 0, TOOLNORMAL_DOWN);
  } else {
    const double w = tool->recessSize;
    ToolOutlineAdd(&outline, -(a - w), 0, TOOLNORMAL_DOWN);
    ToolOutlineAdd(&outline, -(a - w), 0, TOOLNORMAL_IN);
    ToolOutlineAdd(&outline, -(a - w), w, TOOLNORMAL_IN);
    ToolOutlineAdd(&outline, -(a - w), w, TOOLNORMAL_DOWN);
    ToolOutlineAdd(&outline, 0, w, TOOLNORMAL_DOWN);
  }
  ERR_PASS(BuildOutline(outline, false, 0, profile, exactProfile));
  return 0;
}

// Type 9: a disc of the tool's radius under a thinner neck.
int32_t MToolProfileKeyseat(const MILLTOOL_t* tool, TRACE_t** profile, TRACE_t** exactProfile) {
  const ProfileSizes s = SizesOf(tool);
  const double neckRadius = tool->neckDiameter / 2;
  const double a = tool->taperBaseRadius;
  TOOLOUTLINE_t outline{};
  AddHeadAndFluteTop(s, neckRadius, &outline);
  ToolOutlineAdd(&outline, -neckRadius, s.flute, TOOLNORMAL_UP);
  ToolOutlineAdd(&outline, -a, s.flute, TOOLNORMAL_UP);
  ToolOutlineAdd(&outline, -a, s.flute, TOOLNORMAL_OUT);
  ToolOutlineAdd(&outline, -a, 0, TOOLNORMAL_OUT);
  ToolOutlineAdd(&outline, -a, 0, TOOLNORMAL_DOWN);
  ToolOutlineAdd(&outline, 0, 0, TOOLNORMAL_DOWN);
  ERR_PASS(BuildOutline(outline, false, 0, profile, exactProfile));
  return 0;
}

// Type 10: the side widens downwards to a rounded lower edge.
int32_t MToolProfileDovetail(const MILLTOOL_t* tool, double tolerance, TRACE_t** profile, TRACE_t** exactProfile) {
  const ProfileSizes s = SizesOf(tool);
  const double rho = s.corner;
  const double r = tool->taperBaseRadius;
  const double top = MToolDovetailTopRadius(rho, r, s.flute, tool->taperAngle);
  if (top < kZero) ERR_RETURN(ERR_FAILED);
  const TOOLNORMAL_t side{-s.cosTaper, s.sinTaper};
  TOOLOUTLINE_t outline{};
  AddHeadAndFluteTop(s, top, &outline);
  ToolOutlineAdd(&outline, -top, s.flute, side);
  ToolOutlineAdd(&outline, -r - rho * s.cosTaper, rho + rho * s.sinTaper, side);
  if (rho > kSmall) {
    ToolOutlineAdd(&outline, -r - rho * kHalfRoot2, rho - rho * kHalfRoot2, {-kHalfRoot2, -kHalfRoot2},
                   TRACEVTX_ARC_INTERIOR);
  }
  ToolOutlineAdd(&outline, -r, 0, TOOLNORMAL_DOWN);
  ToolOutlineAdd(&outline, 0, 0, TOOLNORMAL_DOWN);
  ERR_PASS(BuildOutline(outline, true, tolerance, profile, exactProfile));
  return 0;
}

// Type 15: a concave quarter of radius ρ between the body and the tip.
int32_t MToolProfileConcave(const MILLTOOL_t* tool, double tolerance, TRACE_t** profile, TRACE_t** exactProfile) {
  const ProfileSizes s = SizesOf(tool);
  const double r = tool->radius;
  const double rho = s.corner;
  const double rise = std::min(rho, s.flute);
  const double across = std::sqrt(rho * rho - rise * rise);
  const double body = r + rho - across;
  TOOLOUTLINE_t outline{};
  AddHead(s, body, s.shankRadius >= r, &outline);
  ToolOutlineAdd(&outline, -body, rise, TOOLNORMAL_OUT, TRACEVTX_FLUTE_TOP);
  ToolOutlineAdd(&outline, -body, rise, {across / rho, rise / rho});
  const TOOLNORMAL_t mid = ToolOutlineUnitNormal((1 + across / rho) / 2, (rise / rho) / 2);
  ToolOutlineAdd(&outline, -(r + rho) + rho * mid.x, rho * mid.z, mid, TRACEVTX_ARC_INTERIOR);
  ToolOutlineAdd(&outline, -r, 0, TOOLNORMAL_OUT);
  ToolOutlineAdd(&outline, -r, 0, TOOLNORMAL_DOWN, TRACEVTX_FLUTE_TOP);
  ToolOutlineAdd(&outline, 0, 0, TOOLNORMAL_DOWN);
  ERR_PASS(BuildOutline(outline, true, tolerance, profile, exactProfile));
  return 0;
}

// Lollipop ball section of radius r centred at height r on the axis.
void AddLollipopBall(double r, double neckRadius, double flute, TOOLOUTLINE_t* outline) {
  const double phi = std::asin(neckRadius / r);
  const double joint = r + r * std::cos(phi);
  const bool fluteBelowJoint = flute < joint + kSmall;
  ToolOutlineAdd(outline, -neckRadius, joint, TOOLNORMAL_OUT, fluteBelowJoint ? 0 : TRACEVTX_FLUTE_TOP);
  ToolOutlineAdd(outline, -neckRadius, joint, ToolOutlineUnitNormal(-neckRadius, joint - r));
  if (!fluteBelowJoint) {
    ToolOutlineAdd(outline, -r, r, TOOLNORMAL_OUT, TRACEVTX_ARC_INTERIOR);
    return;
  }
  const double alpha = std::asin((flute - r) / r);
  const double beta = (kHalfPi - alpha + phi) / 2;
  const double gamma = (alpha + kHalfPi) / 2;
  ToolOutlineAdd(outline, -r * std::sin(beta), r + r * std::cos(beta), {-r * std::sin(beta), r * std::cos(beta)},
                 TRACEVTX_ARC_INTERIOR);
  ToolOutlineAdd(outline, -r * std::cos(alpha), r + r * std::sin(alpha), {-r * std::cos(alpha), r * std::sin(alpha)},
                 TRACEVTX_FLUTE_TOP);
  ToolOutlineAdd(outline, -r * std::sin(gamma), r - r * std::cos(gamma), {-r * std::sin(gamma), -r * std::cos(gamma)},
                 TRACEVTX_ARC_INTERIOR);
}

// Lollipop torus section: a circle of radius rho centred at (-(r - rho), rho).
void AddLollipopTorus(double r, double rho, double neckRadius, double flute, TOOLOUTLINE_t* outline) {
  const double c = r - rho;
  double joint = 0;
  double jointAngle = 0;  // of the joint from the top of the section circle
  if (neckRadius < c + kSmall) {
    joint = 2 * rho;
    ToolOutlineAdd(outline, -c, joint, TOOLNORMAL_OUT, flute >= joint + kSmall ? TRACEVTX_FLUTE_TOP : 0);
    ToolOutlineAdd(outline, -c, joint, TOOLNORMAL_UP);
  } else if (neckRadius > c + kSmall) {
    jointAngle = std::asin((neckRadius - c) / rho);
    joint = rho + rho * std::cos(jointAngle);
    ToolOutlineAdd(outline, -neckRadius, joint, TOOLNORMAL_OUT, flute >= joint + kSmall ? TRACEVTX_FLUTE_TOP : 0);
    ToolOutlineAdd(outline, -neckRadius, joint, ToolOutlineUnitNormal(-(neckRadius - c), joint - rho));
  } else {
    return;  // a neck exactly at the section's edge meets nothing
  }
  if (flute < joint + kSmall) {
    // The interior vertex halfway between the joint and the flute point, as
    // on the ball: halfway from the top alone may lie above the joint.
    const double alpha = std::asin((flute - rho) / rho);
    const double beta = (kHalfPi - alpha + jointAngle) / 2;
    const double gamma = (alpha + kHalfPi) / 2;
    ToolOutlineAdd(outline, -c - rho * std::sin(beta), rho + rho * std::cos(beta),
                   {-rho * std::sin(beta), rho * std::cos(beta)}, TRACEVTX_ARC_INTERIOR);
    ToolOutlineAdd(outline, -c - rho * std::cos(alpha), rho + rho * std::sin(alpha),
                   {-rho * std::cos(alpha), rho * std::sin(alpha)}, TRACEVTX_FLUTE_TOP);
    ToolOutlineAdd(outline, -c - rho * std::sin(gamma), rho - rho * std::cos(gamma),
                   {-rho * std::sin(gamma), -rho * std::cos(gamma)}, TRACEVTX_ARC_INTERIOR);
  } else {
    ToolOutlineAdd(outline, -r, rho, TOOLNORMAL_OUT, TRACEVTX_ARC_INTERIOR);
  }
  ToolOutlineAdd(outline, -c, 0, TOOLNORMAL_DOWN);
}

// Type 11: a ball or torus on a thinner neck.
int32_t MToolProfileLollipop(const MILLTOOL_t* tool, double tolerance, TRACE_t** profile, TRACE_t** exactProfile) {
  const ProfileSizes s = SizesOf(tool);
  const double r = tool->taperBaseRadius;
  const double rho = s.corner;
  const double neckRadius = tool->neckDiameter / 2;
  TOOLOUTLINE_t outline{};
  AddHead(s, neckRadius, s.shankRadius >= neckRadius, &outline);
  if (std::fabs(rho - r) <= kSmall) {
    AddLollipopBall(r, neckRadius, s.flute, &outline);
  } else if (rho < r - kSmall) {
    AddLollipopTorus(r, rho, neckRadius, s.flute, &outline);
  }
  ToolOutlineAdd(&outline, 0, 0, TOOLNORMAL_DOWN);
  ERR_PASS(BuildOutline(outline, true, tolerance, profile, exactProfile));
  return 0;
}

// *oriented = a copy of the user's curve that runs upwards (start not above end).
int32_t OrientUserCurve(const TRACE_t* userCurve, TRACE_t** oriented) {
  TracePtr copy;
  ERR_PASS(TraceCopy(userCurve, OwnedOut(copy)));
  if (TraceIsClosed(copy.get())) ERR_RETURN(ERR_MISSING_RECORD);
  const TRACEVERTEX_t* first = TraceNodeVertex(copy->first);
  const TRACEVERTEX_t* last = TraceNodeVertex(BsListPrev(copy->first));
  if (first->y > last->y) RingReverse(copy.get());
  *oriented = copy.release();
  return 0;
}

// The curve moved so that its lower end is the origin, radius along -X, and
// reversed to run from its upper end down. -1 when it is not planar.
int32_t UserCurveFromTop(const TRACE_t* oriented, TRACE_t** fromTop) {
  TracePtr copy;
  ERR_PASS(TraceCopy(oriented, OwnedOut(copy)));
  int32_t planar = 0;
  POINT3_t normal{};
  ERR_PASS(TraceIsPlanar(kUserPlanarTolerance, copy.get(), &planar, &normal));
  if (!planar) ERR_RETURN(ERR_FAILED);
  const POINT3_t start = TraceVertexPoint(TraceNodeVertex(copy->first));
  TraceForEachVertex(copy.get(), [&](TRACEVERTEX_t& vertex) {
    vertex.x = -(vertex.x - start.x);
    vertex.y = vertex.y - start.y;
    vertex.z = -(vertex.z - start.z);
  });
  RingReverse(copy.get());
  *fromTop = copy.release();
  return 0;
}

// A new trace of the curve's segments, each vertex with the outward normal
// (the negated XY left normal) of its segment.
int32_t AppendWithOutwardNormals(const TRACE_t* curve, TRACE_t** outline) {
  TracePtr built;
  RINGNODE_t* cursor = nullptr;
  TRACESEG_t seg{};
  while (TraceNextSegment(curve, &cursor, &seg)) {
    POINT3_t startNormal{};
    POINT3_t endNormal{};
    TraceSegGetFrames(&seg, &startNormal, &endNormal, nullptr, nullptr);
    const POINT3_t startOut = MathScale(startNormal, -1);
    const POINT3_t endOut = MathScale(endNormal, -1);
    ERR_PASS(TraceSegAppendWithVectors(&seg, &startOut, &endOut, OwnedOut(built)));
  }
  *outline = built.release();
  return 0;
}

// Type 12: the outline from the user's curve, drawn with radius along its X
// axis and height along its Y axis.
int32_t MToolProfileUser(const TRACE_t* userCurve, double tolerance, TRACE_t** profile, TRACE_t** exactProfile) {
  if (userCurve == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  TracePtr oriented;
  ERR_PASS(OrientUserCurve(userCurve, OwnedOut(oriented)));
  TracePtr fromTop;
  ERR_PASS(UserCurveFromTop(oriented.get(), OwnedOut(fromTop)));
  TracePtr outline;
  ERR_PASS(AppendWithOutwardNormals(fromTop.get(), OwnedOut(outline)));
  if (outline != nullptr) {
    // (x, y, z) -> (x, -z, y): the drawing's Y axis becomes the height.
    const FRAME_t profilePlane{{0, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, -1, 0}};
    TraceTransform(1, &profilePlane, outline.get());
    TraceNodeVertex(outline->first)->flags |= TRACEVTX_FLUTE_TOP;
    ERR_PASS(TraceArcsToLinesInPlace(tolerance, outline.get()));
  }
  *profile = outline.release();
  *exactProfile = oriented.release();
  return 0;
}

}  // namespace

double MToolDovetailTopRadius(double cornerRadius, double radius, double fluteLength, double taperAngle) {
  const double angle = MathDegToRad(taperAngle);
  const double top = radius - fluteLength / std::tan(angle);
  if (cornerRadius < kSmall) return top;
  return top + cornerRadius * (1 + std::cos(angle)) / std::sin(angle);
}

int32_t MToolBuildProfile(double tolerance, const TRACE_t* userCurve, MILLTOOL_t* tool) {
  if (tool == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TRACE_t* profile = nullptr;
  TRACE_t* exactProfile = nullptr;
  int32_t status = 0;
  switch (tool->type) {
    case MILL_BALL:
    case MILL_TAPER_BALL: status = MToolProfileBall(tool, tolerance, &profile, &exactProfile); break;
    case MILL_FLAT:
    case MILL_TAPER_FLAT_INPUT:
    case MILL_STRAIGHT:
    case MILL_TAPER_POINT:
    case MILL_TAPER_TIP: status = MToolProfileStraight(tool, &profile, &exactProfile); break;
    case MILL_BULL:
      status = MToolProfileCorner(tool, tool->radius - tool->cornerRadius, tolerance, &profile, &exactProfile);
      break;
    case MILL_TAPER_BULL: status = MToolProfileCorner(tool, tool->radius, tolerance, &profile, &exactProfile); break;
    case MILL_KEYSEAT: status = MToolProfileKeyseat(tool, &profile, &exactProfile); break;
    case MILL_DOVETAIL: status = MToolProfileDovetail(tool, tolerance, &profile, &exactProfile); break;
    case MILL_LOLLIPOP: status = MToolProfileLollipop(tool, tolerance, &profile, &exactProfile); break;
    case MILL_USER_PROFILE:
      if (userCurve == nullptr) return 0;  // no curve yet: the tool has no outline
      status = MToolProfileUser(userCurve, tolerance, &profile, &exactProfile);
      break;
    case MILL_CONCAVE_RADIUS: status = MToolProfileConcave(tool, tolerance, &profile, &exactProfile); break;
    default: return 0;
  }
  ERR_PASS(status);
  tool->profile = profile;
  tool->exactProfile = exactProfile;
  return 0;
}
