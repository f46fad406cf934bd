/*
 * Turns engage and retract settings into point lists, checks them against the part and writes them
 * into the toolpath as records. A build step shapes the lead and an optional vertical stretch, a
 * settle step tests both and may swing them about the vertical through the pass point, and a write
 * step emits motion markers and points. Point lists run from the pass outward, so the engage
 * writer walks them backwards. The projector's position array is scratch space for the side probe
 * and the gouge test, which overwrite each other's contents. A remaining gouge turns the lead into
 * plain vertical moves.
 */
#include "pathoutputleads.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "array.h"
#include "clsappend.h"
#include "clsarc.h"
#include "clsmotion.h"
#include "clspath.h"
#include "clsquery.h"
#include "cv.h"
#include "dbgdraw.h"
#include "error.h"
#include "matrix.h"
#include "mopparams.h"
#include "pathoutput.h"
#include "proj.h"
#include "tahcutpattern.h"
#include "tpos.h"
#include "trace.h"

namespace {

// Sizes below this build no lead.
constexpr double kLeastLeadSize = 1e-6;
// |(|d.z| - 1)| within this: a vertical direction.
constexpr double kVerticalDirection = 1e-6;
// Vectors and offsets not longer than this have no direction.
constexpr double kNoDirection = 1e-14;
// Stretches of this length or less are not built.
constexpr double kLeastStretch = 0.001;
// Heights within this are one (the plunge to a lead's far end).
constexpr double kSameHeight = 1e-6;
// The last retract's type-0 lift counts above this.
constexpr double kLeastFinalLift = 1e-6;
// Ramps along a trace need an angle and a depth above this.
constexpr double kLeastRamp = 1e-6;
// The swings of a gouging lead: +5 degrees, then -10 (5 degrees to the other side).
constexpr double kFirstSwing = 0.08726646259971647;
constexpr double kSecondSwing = -0.17453292519943295;
// sin 45 = cos 45.
constexpr double kDiagonal = 0.7071067811865476;
// Colour of the lower-side probe's debug line.
constexpr int32_t kProbeColour = 4;

const POINT3_t kUp{0.0, 0.0, 1.0};

// Reads d.z directly, so d must have unit length: (3, 0, 1) would count as vertical.
bool IsVertical(const POINT3_t& d) { return std::fabs(std::fabs(d.z) - 1.0) <= kVerticalDirection; }
// Separate from IsVertical because a direction of no length has z 0 and is not caught there.
bool HasNoXY(const POINT3_t& d) { return std::hypot(d.x, d.y) <= kNoDirection; }
// A null array counts as empty. Points and LastPoint need an array for which this has returned at
// least 1.
int32_t Count(const ARRAY_t* points) { return points == nullptr ? 0 : points->count; }
const POINT3_t* Points(const ARRAY_t* points) { return static_cast<const POINT3_t*>(points->data); }
POINT3_t LastPoint(const ARRAY_t* points) { return Points(points)[points->count - 1]; }

// A vector too short to have a direction comes back unchanged instead of being divided by almost
// nothing. The result is therefore not always of unit length, and callers that depend on one test
// for this case first.
POINT3_t Normalized(const POINT3_t& v) {
  const double length = MathLength(v);
  return length > kNoDirection ? MathScale(v, 1.0 / length) : v;
}

// The old points go first, and a failed append leaves the array partly filled.
[[nodiscard]] int32_t FillArray(const std::vector<POINT3_t>& points, ARRAY_t* array) {
  ArrayClear(array);
  for (const POINT3_t& p : points) ERR_PASS(ArrayAppend(&p, array));
  return 0;
}

// The positions array a projector appends to; null when it does not.
ARRAY_t* ProjectorPositions(PROJECTOR_t* projector) {
  // The output pointer is a position array only under this callback, so the callback is checked
  // before the cast.
  if (projector == nullptr || projector->point != ProjAppendToolPos) return nullptr;
  return static_cast<ARRAY_t*>(projector->output);
}

// The unit side normal of d in XY: left (side 0) or right (1).
POINT3_t SideNormal(const POINT3_t& d, int32_t side) {
  // Z is dropped, so the normal stays level for a sloping pass. For d = (0.6, 0, -0.8) the left
  // normal is (0, 1, 0) and the right one (0, -1, 0).
  const POINT3_t left{-d.y, d.x, 0.0};
  return Normalized(side == 0 ? left : MathScale(left, -1.0));
}

// A projector outranks the caller's side, since its probe sees the part. With neither of them the
// answer is 1, the right.
[[nodiscard]] int32_t ChooseSide(const POINT3_t& p, const POINT3_t& d, PROJECTOR_t* projector, const int32_t* side,
                                 ARRAY_t* positions, int32_t* chosen) {
  if (projector != nullptr) {
    ERR_PASS(PathOutputLowerSide(&p, &d, projector, positions, chosen));
  } else {
    *chosen = side != nullptr ? *side : 1;
  }
  return 0;
}

// The arc point over the middle of the piece p-q on the circle about
// centre of the radius.
POINT3_t ArcPointOver(const POINT3_t& centre, double radius, const POINT3_t& p, const POINT3_t& q) {
  // With the centre at the origin, radius 1, p = (1, 0, 0) and q = (0, 1, 0), the middle (0.5,
  // 0.5, 0) is pushed out to (0.707, 0.707, 0). The points must not lie opposite each other: the
  // middle would be the centre, which gives no direction.
  const POINT3_t middle = MathScale(MathAdd(p, q), 0.5);
  return MathAdd(centre, MathScale(Normalized(MathSub(middle, centre)), radius));
}

}  // namespace

// Halves each piece until its arc point lies less than the tolerance from the chord. A quarter arc
// of radius 10 that starts as two pieces has a distance of 0.76, then 0.19, then 0.048. With a
// tolerance of 0.1 it ends as eight pieces, if the point limit allows that many.
void PathOutputRefineArc(const POINT3_t& centre, double radius, double tolerance, bool inPlan,
                         std::vector<POINT3_t>* points) {
  // No splitting could ever satisfy a tolerance of 0, so the given points are kept. A NaN
  // tolerance ends here too.
  if (!(tolerance > 0.0)) return;
  size_t i = 0;
  // The limit bounds the work for very small tolerances. Once it is reached, the remaining pieces
  // stay as coarse as they are.
  while (i + 1 < points->size() && points->size() < static_cast<size_t>(PATHOUTPUT_ARC_POINT_LIMIT)) {
    const POINT3_t p = (*points)[i];
    const POINT3_t q = (*points)[i + 1];
    const POINT3_t a = ArcPointOver(centre, radius, p, q);
    POINT3_t foot{};
    double t = 0.0;
    double distance = 0.0;
    // In plan only XY counts, so a difference in height between the points does not cause extra
    // splits.
    if (inPlan) {
      (void)CvProjectPointOnLine2D(&a, &p, &q, &foot, &t, &distance);  // always 0
      distance = std::fabs(distance);
    } else {
      (void)CvProjectPointOnLine3D(&a, &p, &q, &foot, &t, &distance);  // always 0
    }
    // The index advances only past a piece that is fine enough. After an insertion the first half
    // is tested again. The negated form lets a NaN distance count as fine, so it cannot split on
    // and on.
    if (!(distance >= tolerance)) {
      ++i;
      continue;
    }
    points->insert(points->begin() + static_cast<std::ptrdiff_t>(i) + 1, a);
  }
}

// ---- Lead geometry -------------------------------------------------------------

int32_t PathOutputRampLeadPoint(int32_t forward, const POINT3_t* p, const POINT3_t* d, double h, double angleDegrees,
                                double length, POINT3_t* pointAbove, POINT3_t* leadEnd) {
  // Null arguments read as "not built", since this function returns a flag and not an error code.
  if (p == nullptr || d == nullptr || pointAbove == nullptr || leadEnd == nullptr) return 0;
  *leadEnd = *p;
  *pointAbove = {p->x, p->y, h};
  // The outputs were set to the point and the place above it before this test, so a caller may use
  // them even when no ramp is built. A vertical direction has no heading for the ramp to follow.
  if (!(length >= kLeastLeadSize) || IsVertical(*d)) return 0;
  // The slope of the pass is dropped, so the ramp angle is measured from the horizontal and not
  // from the cut.
  POINT3_t horizontal{d->x, d->y, 0.0};
  // An engage comes from behind the start, so its ramp runs against the direction of travel.
  if (forward == 0) horizontal = MathScale(horizontal, -1.0);
  horizontal = Normalized(horizontal);
  // This order of the cross product makes a positive angle climb. A heading of (1, 0, 0) gives the
  // axis (0, -1, 0); a retract ramp of 30 degrees and length 10 then ends at (8.66, 0, 5) from p.
  const POINT3_t axis = Normalized(MathCross(horizontal, kUp));
  POINT3_t along{};
  (void)MathRotateVectorAboutAxis(&horizontal, &axis, MathDegToRad(angleDegrees), &along);  // always 0
  *leadEnd = MathAdd(*p, MathScale(along, length));
  *pointAbove = {leadEnd->x, leadEnd->y, std::max(h, leadEnd->z)};
  return 1;
}

// Builds an arc that leaves p along the pass and curls upward until it runs vertically. For a
// level direction (1, 0, 0), a retract and a radius of 5 from the origin, the centre is (0, 0, 5)
// and the far end (5, 0, 5). A pass climbing at 30 degrees needs only 60 degrees of arc.
int32_t PathOutputVerticalArcLead(int32_t forward, double chordTolerance, const POINT3_t* p, const POINT3_t* d,
                                  double h, double radius, POINT3_t* pointAbove, ARRAY_t* lead) {
  if (p == nullptr || d == nullptr || pointAbove == nullptr || lead == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ArrayClear(lead);
  *pointAbove = {p->x, p->y, h};
  // An unbuilt arc leaves an empty lead and the point above p at h, which the stretch and the
  // writers accept.
  if (!(radius >= kLeastLeadSize) || IsVertical(*d)) return 0;
  const POINT3_t along = forward == 0 ? MathScale(*d, -1.0) : *d;
  const POINT3_t side = MathCross(along, kUp);
  if (MathLength(side) <= kNoDirection) return 0;
  // This vector is square to the direction and lies in the vertical plane through it. A centre
  // along it makes the arc tangent to the pass at p, also when the pass slopes.
  const POINT3_t up = MathCross(Normalized(side), along);
  if (MathLength(up) <= kNoDirection) return 0;
  const POINT3_t centre = MathAdd(*p, MathScale(Normalized(up), radius));
  // The far end lies level with the centre, where the arc's tangent is vertical. The height must
  // therefore be removed from the direction before it is scaled.
  const POINT3_t planAlong = Normalized({along.x, along.y, 0.0});
  const POINT3_t far = MathAdd(centre, MathScale(planAlong, radius));
  // The first split is made by hand, so the refinement starts from two pieces even when the whole
  // sweep is well over a quarter turn.
  std::vector<POINT3_t> arc{*p, ArcPointOver(centre, radius, *p, far), far};
  // Measured in space, because this arc stands upright and its plan view is a straight line.
  PathOutputRefineArc(centre, radius, chordTolerance, false, &arc);
  ERR_PASS(FillArray(arc, lead));
  *pointAbove = {far.x, far.y, std::max(far.z, h)};
  return 0;
}

// Drops the tool along a short segment to each side of p and picks the side with the lower tip.
// With tips at 3 on the left and 1 on the right the answer is 1, the right. A side without contact
// keeps -DBL_MAX and wins as the lowest.
int32_t PathOutputLowerSide(const POINT3_t* p, const POINT3_t* d, PROJECTOR_t* projector, ARRAY_t* positions,
                            int32_t* side) {
  if (p == nullptr || d == nullptr || projector == nullptr || projector->context == nullptr || positions == nullptr ||
      side == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  // The probe reaches as far as the two tolerances together, scaled by the XY length of d, so a
  // steep direction probes closer to p.
  const double reach = projector->context->insideTolerance + projector->context->outsideTolerance;
  const POINT3_t normal{-d->y * reach, d->x * reach, 0.0};
  double tips[2] = {-DBL_MAX, -DBL_MAX};
  TOOLPOS_t leftFound{};
  bool leftHasContact = false;
  for (int32_t probe = 0; probe < 2; ++probe) {
    POINT3_t from = *p;
    POINT3_t to = probe == 0 ? MathAdd(*p, normal) : MathSub(*p, normal);
    if (probe == 1) DbgDrawLine(kProbeColour, &from, &to);
    // Each probe needs an empty array, since the projector appends and the search below would
    // otherwise meet contacts of the other side.
    ArrayClear(positions);
    ERR_PASS(ProjectorSetSegment(&from, &to, projector));
    ERR_PASS(ProjectorCompute(projector));
    const auto* all = static_cast<const TOOLPOS_t*>(positions->data);
    // Searched from the back, so the last position found on the segment decides for this side.
    for (int32_t i = positions->count - 1; i >= 0; --i) {
      if ((all[i].flags & TPOS_FOUND) == 0) continue;
      tips[probe] = all[i].tip.z;
      if (probe == 0) {
        leftFound = all[i];
        leftHasContact = true;
      }
      break;
    }
  }
  // The contact flag matters when neither side touches: both tips are then -DBL_MAX and so level,
  // but there is no contact to read. The comparison in the other branch then yields 0, the left.
  if (std::fabs(tips[0] - tips[1]) <= kSameHeight && leftHasContact) {
    // Level on both sides: away from the side the left contact lies on.
    const double toward =
        (leftFound.contact.x - leftFound.tip.x) * normal.x + (leftFound.contact.y - leftFound.tip.y) * normal.y;
    *side = toward < 0.0 ? 1 : 0;
  } else {
    *side = tips[0] > tips[1] ? 1 : 0;
  }
  return 0;
}

// Returns 1 for a built line, 0 for none and a negative code on failure, so callers must sort out
// the failure before they use the value as a flag.
int32_t PathOutputSideLineLead(int32_t forward, const void* unused, const POINT3_t* p, const POINT3_t* d,
                               PROJECTOR_t* projector, const int32_t* side, ARRAY_t* positions, double h, double length,
                               POINT3_t* pointAbove, POINT3_t* leadEnd) {
  (void)unused;
  if (p == nullptr || d == nullptr || pointAbove == nullptr || leadEnd == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *leadEnd = *p;
  *pointAbove = {p->x, p->y, h};
  // A direction without an XY part (a pass of one vertex) has no side.
  if (!(length >= kLeastLeadSize) || IsVertical(*d) || HasNoXY(*d)) return 0;
  // The side is chosen only after the size and direction tests, so no probe is run for a lead that
  // will not be built.
  int32_t chosen = 1;
  ERR_PASS(ChooseSide(*p, *d, projector, side, positions, &chosen));
  const POINT3_t normal = SideNormal(*d, chosen);
  // Equal parts along the pass and to the side make the 45 degrees. A retract to the right with d
  // = (1, 0, 0) and length 10 ends at (7.07, -7.07, 0) from p.
  const POINT3_t along = forward == 0 ? MathScale(*d, -1.0) : *d;
  *leadEnd = MathAdd(*p, MathAdd(MathScale(along, kDiagonal * length), MathScale(normal, kDiagonal * length)));
  *pointAbove = {leadEnd->x, leadEnd->y, h};
  return 1;
}

// Builds a quarter arc in plan that is tangent to the pass at p and ends square to it on the
// chosen side. For a retract to the left with d = (1, 0, 0) and radius 5 from the origin, the
// centre is (0, 5, 0), the middle (3.54, 1.46, 0) and the far end (5, 5, 0).
int32_t PathOutputSideArcLead(int32_t forward, double chordTolerance, const void* unused, const POINT3_t* p,
                              const POINT3_t* d, PROJECTOR_t* projector, const int32_t* side, ARRAY_t* positions,
                              double h, double radius, POINT3_t* pointAbove, ARRAY_t* lead) {
  (void)unused;
  if (p == nullptr || d == nullptr || pointAbove == nullptr || lead == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ArrayClear(lead);
  *pointAbove = {p->x, p->y, h};
  if (!(radius >= kLeastLeadSize) || IsVertical(*d) || HasNoXY(*d)) return 0;
  int32_t chosen = 1;
  ERR_PASS(ChooseSide(*p, *d, projector, side, positions, &chosen));
  const POINT3_t normal = SideNormal(*d, chosen);
  const POINT3_t along = forward == 0 ? MathScale(*d, -1.0) : *d;
  const POINT3_t centre = MathAdd(*p, MathScale(normal, radius));
  const POINT3_t far = MathAdd(centre, MathScale(along, radius));
  // Seen from the centre, p lies along the reversed normal and the far end along the pass. Their
  // sum points at the middle of the arc.
  const POINT3_t middle = MathAdd(centre, MathScale(Normalized(MathScale(MathSub(along, normal), 0.5)), radius));
  std::vector<POINT3_t> arc{*p, middle, far};
  // Refined in plan, since the radius of this lead belongs to its XY shape.
  PathOutputRefineArc(centre, radius, chordTolerance, true, &arc);
  ERR_PASS(FillArray(arc, lead));
  *pointAbove = {far.x, far.y, h};
  return 0;
}

namespace {

// Shared by the engage and retract stretches, which differ only in their switch and length. The
// stretch is written base first, top second.
[[nodiscard]] int32_t BuildStretch(int32_t on, double length, const POINT3_t* p, const ARRAY_t* lead, double* h,
                                   POINT3_t* pointAbove, ARRAY_t* stretch) {
  if (p == nullptr || h == nullptr || pointAbove == nullptr || stretch == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ArrayClear(stretch);
  // Returning here keeps the height and the point above that the lead builder set. Only an exact 1
  // switches the stretch on.
  if (on != 1 || !(length > kLeastStretch)) return 0;
  // Starts at the lead's far end so the two join. A straight engage or retract passes no lead and
  // starts at the pass point.
  const POINT3_t base = Count(lead) > 0 ? LastPoint(lead) : *p;
  const POINT3_t top{base.x, base.y, base.z + length};
  ERR_PASS(ArrayAppend(&base, stretch));
  ERR_PASS(ArrayAppend(&top, stretch));
  *pointAbove = {base.x, base.y, *h};
  // A stretch from Z 8 with length 5 tops out at 13. With *h at 10, both *h and the point above
  // rise to 13, so the traverse never runs below the stretch.
  if (top.z > *h) {
    *h = top.z;
    pointAbove->z = top.z;
  }
  return 0;
}

}  // namespace

int32_t PathOutputEngageClearanceSegment(const ENGRETPARAMS_t* params, const POINT3_t* p, const ARRAY_t* lead,
                                         double* h, POINT3_t* pointAbove, ARRAY_t* stretch) {
  if (params == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(BuildStretch(params->engageClearanceOn, params->engageClearance, p, lead, h, pointAbove, stretch));
  return 0;
}

int32_t PathOutputRetractLiftSegment(const ENGRETPARAMS_t* params, const POINT3_t* p, const ARRAY_t* lead, double* h,
                                     POINT3_t* pointAbove, ARRAY_t* stretch) {
  if (params == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(BuildStretch(params->retractLiftOn, params->retractLift, p, lead, h, pointAbove, stretch));
  return 0;
}

// Emptiness is the only criterion here. Whether a swing can move the points at all is not looked
// at.
int32_t PathOutputLeadNeedsSwing(const ARRAY_t* lead, const ARRAY_t* stretch) {
  return Count(lead) > 0 || Count(stretch) > 0 ? 1 : 0;
}

// Turns the points in place about the vertical through the centre and keeps their Z. Points
// straight above the centre do not move, so a purely vertical lead is the same after a swing.
// Repeated calls add up.
void PathOutputSwingPoints(const POINT3_t* centre, double angle, ARRAY_t* points) {
  if (centre == nullptr || points == nullptr) return;
  auto* all = static_cast<POINT3_t*>(points->data);
  const double c = std::cos(angle);
  const double s = std::sin(angle);
  for (int32_t i = 0; i < points->count; ++i) {
    const POINT3_t offset = MathSub(all[i], *centre);
    // The pivot is normally the first point of the list. Skipping it keeps the joint to the pass
    // free of rounding.
    if (MathLength(offset) < kNoDirection) continue;
    all[i] = {centre->x + c * offset.x - s * offset.y, centre->y + s * offset.x + c * offset.y, all[i].z};
  }
}

// ---- Gouge test and swings ----------------------------------------------------

namespace {

// *gouges = 1 when the first or (when that is free) the second polyline
// gouges; empty ones have nothing to test.
[[nodiscard]] int32_t PartsGouge(int32_t skipNearStart, const ARRAY_t* first, const ARRAY_t* second,
                                 PROJECTOR_t* projector, ARRAY_t* positions, bool* gouges) {
  *gouges = false;
  // Stops at the first part that gouges, which saves the second test. The projector's positions
  // then belong to the part tested last.
  for (const ARRAY_t* part : {first, second}) {
    if (Count(part) == 0) continue;
    int32_t result = 1;
    ERR_PASS(PathOutputLinkGouges(skipNearStart, part, projector, positions, &result));
    if (result != 0) {
      *gouges = true;
      return 0;
    }
  }
  return 0;
}

// Tests the parts and swings them (and the point above, when given) about
// the vertical through centre while they gouge; *plain when a gouge remains.
[[nodiscard]] int32_t SettleParts(int32_t skipNearStart, PROJECTOR_t* projector, const POINT3_t& centre, ARRAY_t* first,
                                  ARRAY_t* second, POINT3_t* pointAbove, int32_t* plain) {
  *plain = Count(first) == 0 && Count(second) == 0 ? 1 : 0;
  // Empty parts are plain at once. Without a projector the parts are accepted as built, with
  // *plain at 0.
  if (*plain != 0 || projector == nullptr) return 0;
  ARRAY_t* positions = ProjectorPositions(projector);
  if (positions == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  bool gouges = false;
  ERR_PASS(PartsGouge(skipNearStart, first, second, projector, positions, &gouges));
  if (!gouges) return 0;
  if (PathOutputLeadNeedsSwing(first, second) != 0) {
    // The swings work on the already turned points: +5 degrees, then -10 from there, which is -5
    // from the original. The first position free of gouges is kept. If none is, the points stay at
    // -5 degrees, which does no harm because the plain moves do not use them.
    for (const double angle : {kFirstSwing, kSecondSwing}) {
      for (ARRAY_t* part : {first, second}) {
        if (part != nullptr) PathOutputSwingPoints(&centre, angle, part);
      }
      // Only the engage passes this point. Without the same turn, the traverse would end beside
      // the swung lead and the plunge would run at a slant.
      if (pointAbove != nullptr) {
        // The point above stays above the far end it was made for.
        const POINT3_t top = *pointAbove;
        const double c = std::cos(angle);
        const double s = std::sin(angle);
        const POINT3_t offset = MathSub(top, centre);
        if (MathLength(offset) >= kNoDirection) {
          *pointAbove = {centre.x + c * offset.x - s * offset.y, centre.y + s * offset.x + c * offset.y, top.z};
        }
      }
      ERR_PASS(PartsGouge(skipNearStart, first, second, projector, positions, &gouges));
      if (!gouges) return 0;
    }
  }
  *plain = 1;
  return 0;
}

[[nodiscard]] int32_t InsertPoint(const POINT3_t& point, CLS_t* toolpath, CLSToolOp_t** cursor) {
  ERR_PASS(ClsInsertGoto(&point, nullptr, toolpath, cursor));
  return 0;
}

}  // namespace

int32_t PathOutputSettleEngageMoves(int32_t skipNearStart, PROJECTOR_t* projector, POINT3_t* pointAbove,
                                    ARRAY_t* approach, ARRAY_t* engage, int32_t* plain) {
  if (pointAbove == nullptr || plain == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The first point of the engage part is the pass start, so a swing keeps the lead attached to
  // the cut. The approach serves as pivot only when there is no engage part.
  const ARRAY_t* pivot = Count(engage) > 0 ? engage : approach;
  const POINT3_t centre = Count(pivot) > 0 ? Points(pivot)[0] : *pointAbove;
  // The engage part is tested before the approach. A gouge in either swings both, so they stay
  // joined.
  ERR_PASS(SettleParts(skipNearStart, projector, centre, engage, approach, pointAbove, plain));
  return 0;
}

int32_t PathOutputSettleRetractMoves(int32_t skipNearStart, PROJECTOR_t* projector, ARRAY_t* lead, ARRAY_t* lift,
                                     int32_t* plain) {
  if (plain == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const ARRAY_t* pivot = Count(lead) > 0 ? lead : lift;
  // The origin is only a filler: with both lists empty the settle step returns before it uses the
  // centre.
  const POINT3_t centre = Count(pivot) > 0 ? Points(pivot)[0] : POINT3_t{0.0, 0.0, 0.0};
  // No point above is passed, because the retract writer works it out anew from the last point it
  // writes.
  ERR_PASS(SettleParts(skipNearStart, projector, centre, lift, lead, nullptr, plain));
  return 0;
}

int32_t PathOutputWriteEngageMoves(int32_t plain, const ENGRETPARAMS_t* params, const POINT3_t* start,
                                   POINT3_t* pointAbove, const ARRAY_t* approach, const ARRAY_t* engage,
                                   CLSToolOp_t** cursor, CLS_t* toolpath) {
  // Index 2 makes Z the height.
  return PathOutputWriteEngageMovesAlong(2, plain, params, start, pointAbove, approach, engage, cursor, toolpath);
}

// Writes the traverse, the plunge to the far end, the approach and the engage part, in that order.
// The approach or the engage part may be missing; when both are, the plain form is used.
int32_t PathOutputWriteEngageMovesAlong(int32_t index, int32_t plain, const ENGRETPARAMS_t* params,
                                        const POINT3_t* start, POINT3_t* pointAbove, const ARRAY_t* approach,
                                        const ARRAY_t* engage, CLSToolOp_t** cursor, CLS_t* toolpath) {
  if (params == nullptr || start == nullptr || pointAbove == nullptr || cursor == nullptr || toolpath == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  // In the plain form the point above goes back over the pass start and keeps only its height. A
  // place left by a rejected lead or swing is dropped that way.
  if (plain != 0 || (Count(approach) == 0 && Count(engage) == 0)) {
    *pointAbove = PathOutputWithCoord(*start, index, PathOutputCoord(*pointAbove, index));
    ERR_PASS(ClsInsertGotoByKind(CLS_KIND_TRANSFER, pointAbove, nullptr, toolpath, cursor));
    ERR_PASS(ClsInsertGotoByKind(CLS_KIND_PLUNGE, start, nullptr, toolpath, cursor));
    return 0;
  }
  ERR_PASS(ClsInsertGotoByKind(CLS_KIND_TRANSFER, pointAbove, nullptr, toolpath, cursor));
  // The outermost point of the whole lead: the approach's top when there is one, else the engage
  // part's last point.
  const POINT3_t farEnd = Count(approach) > 0 ? LastPoint(approach) : LastPoint(engage);
  // With the traverse at 20 and the far end at 12 a plunge is written. Once the stretch has raised
  // the traverse to its own top, the two heights agree and the plunge would have no length.
  if (std::fabs(PathOutputCoord(*pointAbove, index) - PathOutputCoord(farEnd, index)) > kSameHeight) {
    ERR_PASS(ClsInsertGotoByKind(CLS_KIND_PLUNGE, &farEnd, nullptr, toolpath, cursor));
  } else if (Count(approach) == 0) {
    // Without it a traverse straight into ENGAGE would read as a
    // provisional link (RETRACT, TRANSFER, ENGAGE) to the link finder.
    ERR_PASS(ClsInsertColorByKind(CLS_KIND_PLUNGE, toolpath, cursor));
  }
  if (Count(approach) > 0) {
    ERR_PASS(ClsInsertColorByKind(CLS_KIND_APPROACH, toolpath, cursor));
    // The list runs from the part outward, so it is written backwards to bring the tool down.
    for (int32_t i = approach->count - 1; i >= 0; --i) ERR_PASS(InsertPoint(Points(approach)[i], toolpath, cursor));
  }
  if (Count(engage) > 0) {
    ERR_PASS(ClsInsertColorByKind(CLS_KIND_ENGAGE, toolpath, cursor));
    // Every type other than the ramp gets the radial code, including a straight engage.
    const int32_t code = params->engageType == PATHOUTPUT_LEAD_RAMP ? CLS_MOTION_RAMP_ENGAGE : CLS_MOTION_RADIAL_ENGAGE;
    ERR_PASS(ClsInsertColor(code, toolpath, cursor));
    // Ends with the list's first point, the pass start, from which the cut goes on.
    for (int32_t i = engage->count - 1; i >= 0; --i) ERR_PASS(InsertPoint(Points(engage)[i], toolpath, cursor));
  }
  return 0;
}

int32_t PathOutputWriteRetractMoves(int32_t plain, const POINT3_t* end, POINT3_t* pointAbove, const ARRAY_t* lead,
                                    const ARRAY_t* lift, CLSToolOp_t** cursor, CLS_t* toolpath) {
  return PathOutputWriteRetractMovesAlong(2, plain, end, pointAbove, lead, lift, cursor, toolpath);
}

// Writes the lead, the lift and a final traverse, each from the part outward and so in list order.
int32_t PathOutputWriteRetractMovesAlong(int32_t index, int32_t plain, const POINT3_t* end, POINT3_t* pointAbove,
                                         const ARRAY_t* lead, const ARRAY_t* lift, CLSToolOp_t** cursor,
                                         CLS_t* toolpath) {
  if (end == nullptr || pointAbove == nullptr || cursor == nullptr || toolpath == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  // The plain form ends straight above the pass end. The retract marker comes after the marker of
  // the motion kind and applies to the single point that follows.
  if (plain != 0 || (Count(lead) == 0 && Count(lift) == 0)) {
    *pointAbove = PathOutputWithCoord(*end, index, PathOutputCoord(*pointAbove, index));
    ERR_PASS(ClsInsertColorByKind(CLS_KIND_TRANSFER, toolpath, cursor));
    ERR_PASS(ClsInsertColor(CLS_MOTION_RETRACT, toolpath, cursor));
    ERR_PASS(InsertPoint(*pointAbove, toolpath, cursor));
    return 0;
  }
  // Follows the last point written, so the closing traverse rises straight from it, also after a
  // swing. With a last height of 12 and a requested 10 it stays at 12, so the traverse never moves
  // down.
  POINT3_t last = *end;
  if (Count(lead) > 0) {
    ERR_PASS(ClsInsertColorByKind(CLS_KIND_RETRACT, toolpath, cursor));
    ERR_PASS(ClsInsertColor(CLS_MOTION_RETRACT, toolpath, cursor));
    for (int32_t i = 0; i < lead->count; ++i) ERR_PASS(InsertPoint(Points(lead)[i], toolpath, cursor));
    last = LastPoint(lead);
  }
  if (Count(lift) > 0) {
    ERR_PASS(ClsInsertColorByKind(CLS_KIND_DEPART, toolpath, cursor));
    for (int32_t i = 0; i < lift->count; ++i) ERR_PASS(InsertPoint(Points(lift)[i], toolpath, cursor));
    last = LastPoint(lift);
  }
  *pointAbove =
      PathOutputWithCoord(last, index, std::max(PathOutputCoord(last, index), PathOutputCoord(*pointAbove, index)));
  ERR_PASS(ClsInsertGotoByKind(CLS_KIND_TRANSFER, pointAbove, nullptr, toolpath, cursor));
  return 0;
}

// Settles and then writes. The lists may have been swung and the point above moved when this
// returns, so callers should not reuse them as the unswung lead.
int32_t PathOutputInsertEngageMoves(int32_t skipNearStart, PROJECTOR_t* projector, const ENGRETPARAMS_t* params,
                                    const POINT3_t* start, POINT3_t* pointAbove, ARRAY_t* approach, ARRAY_t* engage,
                                    CLSToolOp_t** cursor, CLS_t* toolpath) {
  int32_t plain = 1;
  ERR_PASS(PathOutputSettleEngageMoves(skipNearStart, projector, pointAbove, approach, engage, &plain));
  ERR_PASS(PathOutputWriteEngageMoves(plain, params, start, pointAbove, approach, engage, cursor, toolpath));
  return 0;
}

int32_t PathOutputInsertRetractMoves(int32_t skipNearStart, PROJECTOR_t* projector, const ENGRETPARAMS_t* params,
                                     const POINT3_t* end, POINT3_t* pointAbove, ARRAY_t* lead, ARRAY_t* lift,
                                     CLSToolOp_t** cursor, CLS_t* toolpath) {
  // The parameters are not used beyond this test. It keeps the contract the same as for the
  // engage.
  if (params == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  int32_t plain = 1;
  ERR_PASS(PathOutputSettleRetractMoves(skipNearStart, projector, lead, lift, &plain));
  ERR_PASS(PathOutputWriteRetractMoves(plain, end, pointAbove, lead, lift, cursor, toolpath));
  return 0;
}

// ---- The first approach and the last retract -------------------------------------

namespace {

// The point arrays of one lead: the lead and its stretch.
struct LeadArrays {
  ArrayPtr lead;
  ArrayPtr stretch;
};

// Each array goes to its owner before the next is created, so a failure of the second creation
// still frees the first.
[[nodiscard]] int32_t LeadArraysCreate(LeadArrays* arrays) {
  ARRAY_t* lead = nullptr;
  ERR_PASS(ArrayCreate(sizeof(POINT3_t), 20, 20, &lead));
  arrays->lead.reset(lead);
  ARRAY_t* stretch = nullptr;
  ERR_PASS(ArrayCreate(sizeof(POINT3_t), 20, 20, &stretch));
  arrays->stretch.reset(stretch);
  return 0;
}

// Clears first, so an unbuilt lead is seen as empty by the stretch builder and the writers.
[[nodiscard]] int32_t SetSegment(const POINT3_t& from, const POINT3_t& to, bool built, ARRAY_t* lead) {
  ArrayClear(lead);
  if (!built) return 0;
  ERR_PASS(ArrayAppend(&from, lead));
  ERR_PASS(ArrayAppend(&to, lead));
  return 0;
}

}  // namespace

// Shapes the engage without touching the toolpath. *h goes in as the clearance height and may come
// back higher after a stretch. *useWriter false means that a traverse to the point above and a
// plunge are enough.
int32_t PathOutputBuildEngage(double tol2, PROJECTOR_t* projector, const int32_t* side, const ENGRETPARAMS_t* params,
                              const POINT3_t& start, const POINT3_t& direction, double* h, POINT3_t* pointAbove,
                              ARRAY_t* lead, ARRAY_t* stretch, bool* useWriter) {
  ArrayClear(lead);
  ArrayClear(stretch);
  *pointAbove = {start.x, start.y, *h};
  *useWriter = true;
  ARRAY_t* positions = ProjectorPositions(projector);
  // The side probe and the gouge test both read positions back, so a projector that does not
  // collect them is refused for every type, before any shape is built.
  if (projector != nullptr && positions == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  switch (params->engageType) {
    case PATHOUTPUT_LEAD_STRAIGHT:
      if (params->engageClearanceOn != 1) {
        *useWriter = false;
        return 0;
      }
      // The stretch above the start is the engage part itself.
      ERR_PASS(PathOutputEngageClearanceSegment(params, &start, nullptr, h, pointAbove, lead));
      return 0;
    case PATHOUTPUT_LEAD_RAMP: {
      POINT3_t far{};
      const int32_t built = PathOutputRampLeadPoint(0, &start, &direction, *h, params->engageRampAngle,
                                                    params->engageRampLength, pointAbove, &far);
      ERR_PASS(SetSegment(start, far, built != 0, lead));
      // Follows the lead, because the stretch starts at the lead's last point. The 45 degree line
      // and the side arc have no stretch and leave that list empty.
      ERR_PASS(PathOutputEngageClearanceSegment(params, &start, lead, h, pointAbove, stretch));
      return 0;
    }
    case PATHOUTPUT_LEAD_RADIAL:
      ERR_PASS(PathOutputVerticalArcLead(0, tol2, &start, &direction, *h, params->engageArcRadius, pointAbove, lead));
      ERR_PASS(PathOutputEngageClearanceSegment(params, &start, lead, h, pointAbove, stretch));
      return 0;
    case PATHOUTPUT_LEAD_LINE45: {
      POINT3_t far{};
      const int32_t built = PathOutputSideLineLead(0, nullptr, &start, &direction, projector, side, positions, *h,
                                                   params->engageLineLength, pointAbove, &far);
      // The value is both status and flag. A negative code leaves here, while 0 and 1 go on to
      // decide whether the segment is filled.
      ERR_PASS(built);
      ERR_PASS(SetSegment(start, far, built != 0, lead));
      return 0;
    }
    case PATHOUTPUT_LEAD_SIDE_ARC:
      ERR_PASS(PathOutputSideArcLead(0, tol2, nullptr, &start, &direction, projector, side, positions, *h,
                                     params->engageArcRadius, pointAbove, lead));
      return 0;
    default: *useWriter = false; return 0;
  }
}

// Mirror of PathOutputBuildEngage with the leads laid along the direction of travel. The caller
// supplies the least lift that counts for a straight retract.
int32_t PathOutputBuildRetract(double tol2, PROJECTOR_t* projector, const int32_t* side, const ENGRETPARAMS_t* params,
                               double liftLeast, const POINT3_t& end, const POINT3_t& direction, double* h,
                               POINT3_t* pointAbove, ARRAY_t* lead, ARRAY_t* lift, bool* useWriter) {
  ArrayClear(lead);
  ArrayClear(lift);
  *pointAbove = {end.x, end.y, *h};
  *useWriter = true;
  ARRAY_t* positions = ProjectorPositions(projector);
  if (projector != nullptr && positions == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  switch (params->retractType) {
    case PATHOUTPUT_LEAD_STRAIGHT:
      // The absolute value is tested, so a negative lift gets past this point. The stretch builder
      // then makes nothing of it, and the writer falls back to its plain retract.
      if (params->retractLiftOn != 1 || !(std::fabs(params->retractLift) > liftLeast)) {
        *useWriter = false;
        return 0;
      }
      // Goes into the lift list and not the lead, so the writer marks it as a departure. The
      // straight engage uses the lead list instead.
      ERR_PASS(PathOutputRetractLiftSegment(params, &end, nullptr, h, pointAbove, lift));
      return 0;
    case PATHOUTPUT_LEAD_RAMP: {
      POINT3_t far{};
      const int32_t built = PathOutputRampLeadPoint(1, &end, &direction, *h, params->retractRampAngle,
                                                    params->retractRampLength, pointAbove, &far);
      ERR_PASS(SetSegment(end, far, built != 0, lead));
      ERR_PASS(PathOutputRetractLiftSegment(params, &end, lead, h, pointAbove, lift));
      return 0;
    }
    case PATHOUTPUT_LEAD_RADIAL:
      ERR_PASS(PathOutputVerticalArcLead(1, tol2, &end, &direction, *h, params->retractArcRadius, pointAbove, lead));
      ERR_PASS(PathOutputRetractLiftSegment(params, &end, lead, h, pointAbove, lift));
      return 0;
    case PATHOUTPUT_LEAD_LINE45: {
      POINT3_t far{};
      const int32_t built = PathOutputSideLineLead(1, nullptr, &end, &direction, projector, side, positions, *h,
                                                   params->retractLineLength, pointAbove, &far);
      ERR_PASS(built);
      ERR_PASS(SetSegment(end, far, built != 0, lead));
      return 0;
    }
    case PATHOUTPUT_LEAD_SIDE_ARC:
      ERR_PASS(PathOutputSideArcLead(1, tol2, nullptr, &end, &direction, projector, side, positions, *h,
                                     params->retractSideArcRadius, pointAbove, lead));
      return 0;
    default: *useWriter = false; return 0;
  }
}

namespace {

// The approach after the linearisation above clearanceZ, or, for a toolpath
// surveyed by the caller, without it and after the caller's motion start.
int32_t InsertApproach(double tol2, PROJECTOR_t* projector, const int32_t* side, const ENGRETPARAMS_t* params,
                       double clearanceZ, bool surveyed, CLSToolOp_t* motionStart, CLS_t* toolpath) {
  if (toolpath == nullptr || toolpath->records == nullptr || params == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  LeadArrays arrays;
  ERR_PASS(LeadArraysCreate(&arrays));
  // Must come before the start point is read, as it may change the records. A surveyed toolpath
  // skips it.
  if (!surveyed) ERR_PASS(ClsLinearizeArcsAboveZ(clearanceZ, toolpath));
  POINT3_t start{};
  POINT3_t direction{};
  ERR_PASS(ClsGetStartPoint(toolpath, nullptr, &start, &direction));
  // A null start, whether found here or handed in, ends the function without an insertion and
  // without an error.
  CLSToolOp_t* cursor = surveyed ? motionStart : ClsFindMotionStart(toolpath);
  if (cursor == nullptr) return 0;
  // A working copy: the build step may raise it, while the caller's clearance stays the same.
  double h = clearanceZ;
  POINT3_t pointAbove{};
  bool useWriter = false;
  ERR_PASS(PathOutputBuildEngage(tol2, projector, side, params, start, direction, &h, &pointAbove, arrays.lead.get(),
                                 arrays.stretch.get(), &useWriter));
  if (!useWriter) {
    ERR_PASS(ClsInsertGotoByKind(CLS_KIND_TRANSFER, &pointAbove, nullptr, toolpath, &cursor));
    ERR_PASS(ClsInsertGotoByKind(CLS_KIND_PLUNGE, &start, nullptr, toolpath, &cursor));
    return 0;
  }
  // The stretch is passed as the approach and the lead as the engage part. The 1 lets the gouge
  // test skip the stretch near the start, where the lead touches the cut.
  ERR_PASS(PathOutputInsertEngageMoves(1, projector, params, &start, &pointAbove, arrays.stretch.get(),
                                       arrays.lead.get(), &cursor, toolpath));
  return 0;
}

// Builds the last retract from the end point and its direction and appends it behind the existing
// records.
int32_t AppendRetract(double tol2, PROJECTOR_t* projector, const int32_t* side, const ENGRETPARAMS_t* params,
                      double clearanceZ, bool surveyed, CLS_t* toolpath) {
  if (toolpath == nullptr || toolpath->records == nullptr || params == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  LeadArrays arrays;
  ERR_PASS(LeadArraysCreate(&arrays));
  if (!surveyed) ERR_PASS(ClsLinearizeArcsAboveZ(clearanceZ, toolpath));
  POINT3_t end{};
  POINT3_t direction{};
  ERR_PASS(ClsGetEndPoint(toolpath, nullptr, &end, &direction));
  // The record before the list's head is the last one, so the new moves follow the whole toolpath.
  CLSToolOp_t* cursor = BsListPrev(toolpath->records);
  double h = clearanceZ;
  POINT3_t pointAbove{};
  bool useWriter = false;
  ERR_PASS(PathOutputBuildRetract(tol2, projector, side, params, kLeastFinalLift, end, direction, &h, &pointAbove,
                                  arrays.lead.get(), arrays.stretch.get(), &useWriter));
  // Nothing comes after the last retract, so one traverse to the clearance height completes it.
  if (!useWriter) {
    ERR_PASS(ClsInsertGotoByKind(CLS_KIND_TRANSFER, &pointAbove, nullptr, toolpath, &cursor));
    return 0;
  }
  // A straight retract tests its lift from the pass end itself.
  const int32_t skip = params->retractType == PATHOUTPUT_LEAD_STRAIGHT ? 0 : 1;
  ERR_PASS(PathOutputInsertRetractMoves(skip, projector, params, &end, &pointAbove, arrays.lead.get(),
                                        arrays.stretch.get(), &cursor, toolpath));
  return 0;
}

}  // namespace

int32_t PathOutputInsertApproach(double tol2, PROJECTOR_t* projector, const int32_t* side, const ENGRETPARAMS_t* params,
                                 double clearanceZ, CLS_t* toolpath) {
  ERR_PASS(InsertApproach(tol2, projector, side, params, clearanceZ, false, nullptr, toolpath));
  return 0;
}

// For callers that have surveyed the toolpath: arcs are not linearised here and the given motion
// start is used, so it must belong to this toolpath's current records.
int32_t PathOutputInsertApproachLow(double tol2, PROJECTOR_t* projector, const int32_t* side,
                                    const ENGRETPARAMS_t* params, double clearanceZ, CLSToolOp_t* motionStart,
                                    CLS_t* toolpath) {
  ERR_PASS(InsertApproach(tol2, projector, side, params, clearanceZ, true, motionStart, toolpath));
  return 0;
}

int32_t PathOutputAppendRetract(double tol2, PROJECTOR_t* projector, const int32_t* side, const ENGRETPARAMS_t* params,
                                double clearanceZ, CLS_t* toolpath) {
  ERR_PASS(AppendRetract(tol2, projector, side, params, clearanceZ, false, toolpath));
  return 0;
}

// Skips the linearisation like its approach counterpart. The end is still looked up here, so no
// record has to be passed.
int32_t PathOutputAppendRetractLow(double tol2, PROJECTOR_t* projector, const int32_t* side,
                                   const ENGRETPARAMS_t* params, double clearanceZ, CLS_t* toolpath) {
  ERR_PASS(AppendRetract(tol2, projector, side, params, clearanceZ, true, toolpath));
  return 0;
}

// Lets the trace code build a ramp that follows the pass, then writes it through the ordinary
// trace output, marked as a path ramp.
int32_t PathOutputRampAlongTrace(double chordTolerance, double angleDegrees, double depth, double clipZ,
                                 const POINT3_t* end, const TRACE_t* trace, CLS_t* toolpath) {
  // Both limits guard the division below, where an angle of 0 would give an endless ramp. The
  // negated form also refuses NaN.
  if (!(angleDegrees > kLeastRamp) || !(depth > kLeastRamp)) ERR_RETURN(ERR_FAILED);
  if (toolpath == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const double angle = MathDegToRad(angleDegrees);
  TRACE_t* ramp = nullptr;
  // The length handed over is measured along the slope: a depth of 5 at 30 degrees gives 5 / 0.5 =
  // 10.
  ERR_PASS(TahRampAlongTrace(chordTolerance, clipZ, end, trace, 1, depth / std::sin(angle), angle, &ramp));
  // No ramp is a valid outcome: nothing is written and the result is 0.
  if (ramp == nullptr) return 0;
  // Owned at once, so the ramp is freed if creating the node fails.
  TracePtr owned(ramp);
  TRACELISTNODE_t* node = nullptr;
  ERR_PASS(TraceListNodeCreate(ramp, &node));
  // Released only after the node exists. Earlier, a failure would lose the ramp; without the
  // release it would be freed twice.
  owned.release();  // the node holds it now
  TraceListPtr list(node);
  node->tag = CLS_MOTION_PATHRAMP_ENGAGE;
  ERR_PASS(PathOutputTraceList(clipZ, node, toolpath));
  return 0;
}
