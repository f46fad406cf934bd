/*
 * Links passes and writes first approaches and last retracts for a tool axis along X, Y or Z, and
 * swaps lifts for vertical moves. The lead functions turn points into local coordinates whose last
 * component is the height, call the Z builders, and turn the results back. Callers build a lead,
 * then its stretch on the lead's far end, and then hand both to the settle and write steps. The
 * height h travels through these steps by pointer, because a stretch may raise it. Every edit goes
 * through a cursor into the toolpath's record list, so points and neighbours are read before
 * records are removed.
 */
#include "pathoutputaxis.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "array.h"
#include "box.h"
#include "bslist.h"
#include "clsappend.h"
#include "clsarc.h"
#include "clshit.h"
#include "clsmotion.h"
#include "clspath.h"
#include "clsquery.h"
#include "error.h"
#include "mopparams.h"
#include "pathoutputleads.h"
#include "pathoutputlinks.h"
#include "proj.h"
#include "tpos.h"

namespace {

// A component not 0 within this names the axis (PathOutputAxisIndex).
constexpr double kAxisComponent = 1e-14;
// |component| equal to 1 within this names the axis of the highest contact.
constexpr double kUnitComponent = 5e-7;
// The part counts as short of a link's end within this.
constexpr double kBelowEnd = 1e-6;
// Stretches of this length or less are not built.
constexpr double kLeastStretch = 0.001;
// The last retract's type-0 lift counts above this.
constexpr double kLeastFinalLift = 1e-6;


// Coordinates turned cyclically (so right-handed still) that put the
// axis's coordinate last, where the Z lead builders look for "up".
POINT3_t ToLocal(const POINT3_t& p, int32_t index) {
  // With index 0 the point (1, 2, 3) becomes (2, 3, 1), so X stands last as the height. With index
  // 1 it becomes (3, 1, 2). Index 2 needs no turn.
  if (index == 0) return {p.y, p.z, p.x};
  if (index == 1) return {p.z, p.x, p.y};
  return p;
}
// Exact inverse of ToLocal for the same index: with index 0 the local (2, 3, 1) gives (1, 2, 3)
// again. A change to one of the two needs the matching change in the other.
POINT3_t ToWorld(const POINT3_t& l, int32_t index) {
  if (index == 0) return {l.z, l.x, l.y};
  if (index == 1) return {l.y, l.z, l.x};
  return l;
}

// A null array counts as empty, so optional leads need no test of their own. Points and LastPoint
// have no such guard: call them only after Count has shown at least one point.
int32_t Count(const ARRAY_t* points) { return points == nullptr ? 0 : points->count; }
POINT3_t* Points(const ARRAY_t* points) { return static_cast<POINT3_t*>(points->data); }
POINT3_t LastPoint(const ARRAY_t* points) { return Points(points)[points->count - 1]; }

// The projector's output can be read as an array of tool positions only while its callback is
// ProjAppendToolPos. With another callback the result is null and the cast is not made.
ARRAY_t* ProjectorPositions(PROJECTOR_t* projector) {
  if (projector == nullptr || projector->point != ProjAppendToolPos) return nullptr;
  return static_cast<ARRAY_t*>(projector->output);
}

// The owner takes the array only after the creation succeeded, so a failure leaves the owner as it
// was.
[[nodiscard]] int32_t NewPoints(ArrayPtr* array) {
  ARRAY_t* made = nullptr;
  ERR_PASS(ArrayCreate(sizeof(POINT3_t), 20, 20, &made));
  array->reset(made);
  return 0;
}

// The array is cleared even when nothing was built. An empty lead is how the later steps learn
// that there is none, so points of an earlier use must not stay behind.
[[nodiscard]] int32_t SetSegment(const POINT3_t& from, const POINT3_t& to, bool built, ARRAY_t* lead) {
  ArrayClear(lead);
  if (!built) return 0;
  ERR_PASS(ArrayAppend(&from, lead));
  ERR_PASS(ArrayAppend(&to, lead));
  return 0;
}

// Builds the two-point stretch, base first and top second, and puts the point above over its base.
// With index 0, a base at X 5, a length of 2 and *h of 6, the top is at X 7, so *h and the point
// above rise to 7. With *h of 10 both stay at 10.
[[nodiscard]] int32_t BuildStretch(int32_t index, int32_t on, double length, const POINT3_t* p, const ARRAY_t* lead,
                                   double* h, POINT3_t* pointAbove, ARRAY_t* stretch) {
  if (p == nullptr || h == nullptr || pointAbove == nullptr || stretch == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ArrayClear(stretch);
  // A switched-off or too short stretch leaves *h and *pointAbove alone, so the values of the lead
  // builder stay valid. Written as a negated comparison, the test also turns away a NaN length.
  if (on != 1 || !(length > kLeastStretch)) return 0;
  // Lead arrays run from the pass outward, so the last point is the far end and the stretch
  // continues the lead without a gap.
  const POINT3_t base = Count(lead) > 0 ? LastPoint(lead) : *p;
  const POINT3_t top = PathOutputWithCoord(base, index, PathOutputCoord(base, index) + length);
  ERR_PASS(ArrayAppend(&base, stretch));
  ERR_PASS(ArrayAppend(&top, stretch));
  *pointAbove = PathOutputWithCoord(base, index, *h);
  // The traverse height may never lie below the stretch's top, or the tool would have to climb
  // again to reach the stretch.
  if (PathOutputCoord(top, index) > *h) {
    *h = PathOutputCoord(top, index);
    *pointAbove = PathOutputWithCoord(*pointAbove, index, *h);
  }
  return 0;
}

}  // namespace

// The order of the tests decides for an oblique axis: (0.1, 0, 0.99) gives 0 although it is mostly
// Z. The sign plays no part, so an axis and its opposite share an index.
int32_t PathOutputAxisIndex(const POINT3_t* axis) {
  if (axis == nullptr) return 2;
  if (std::fabs(axis->x) > kAxisComponent) return 0;
  if (std::fabs(axis->y) > kAxisComponent) return 1;
  return 2;
}

// Runs the projector over the segment and reduces the found tips to one coordinate. The result is
// a plain coordinate, not a signed height, so callers with a negative axis must turn the sign
// themselves. If the projector's output is not a position list, the result is the same as for no
// contact.
int32_t PathOutputMaxHeightAlongAxis(const POINT3_t* start, const POINT3_t* end, const STOCK_t* stock,
                                     PROJECTOR_t* projector, const ARRAY_t* positions, double skimDistance,
                                     const POINT3_t* axis, double* height) {
  (void)stock;
  (void)positions;
  (void)skimDistance;
  if (projector == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (start == nullptr || end == nullptr || axis == nullptr || height == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Unlike PathOutputAxisIndex this asks for a component of length 1, so an oblique axis falls
  // back to Z here.
  int32_t index = 2;
  if (std::fabs(std::fabs(axis->x) - 1.0) <= kUnitComponent) {
    index = 0;
  } else if (std::fabs(std::fabs(axis->y) - 1.0) <= kUnitComponent) {
    index = 1;
  }
  // One negative component is enough, even when it is not the one that chose the index. Outward
  // then means a falling coordinate, so the outermost contact is the smallest value.
  const bool smallest = axis->x < 0.0 || axis->y < 0.0 || axis->z < 0.0;
  ARRAY_t* found = ProjectorPositions(projector);
  // The projector appends to this array, so contacts of an earlier segment would otherwise enter
  // the result.
  if (found != nullptr) ArrayClear(found);
  // The projector gets the addresses of local copies, so the caller's points cannot change.
  POINT3_t from = *start;
  POINT3_t to = *end;
  ERR_PASS(ProjectorSetSegment(&from, &to, projector));
  ERR_PASS(ProjectorCompute(projector));
  // The start value loses against every real contact. It also survives as the answer when nothing
  // is found, which SkimPlaneX relies on.
  double result = smallest ? DBL_MAX : -DBL_MAX;
  if (found != nullptr) {
    const auto* all = static_cast<const TOOLPOS_t*>(found->data);
    for (int32_t i = 0; i < found->count; ++i) {
      // A position without the found flag holds no contact and must not take part in the minimum
      // or maximum.
      if ((all[i].flags & TPOS_FOUND) == 0) continue;
      const double value = PathOutputCoord(all[i].tip, index);
      result = smallest ? std::min(result, value) : std::max(result, value);
    }
  }
  *height = result;
  return 0;
}

// Places the plane on the side the next pass starts from. For a box from X 0 to 50 and a direction
// with X 0.3, the plane is X = 0 with the axis pointing to -X; for X -0.3 it is X = 50 with +X. A
// direction without an X part counts as the first case.
int32_t PathOutputClearancePlaneX(const POINT3_t* direction, const BOX_t* box, double* height, POINT3_t* axis) {
  if (direction == nullptr || height == nullptr || axis == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const bool towardMinimum = direction->x >= 0.0;
  *axis = {towardMinimum ? -1.0 : 1.0, 0.0, 0.0};
  *height = 0.0;
  // A null or unset box has no limits to read, so the plane stays at the 0 set above while the
  // axis still follows the direction.
  if (box != nullptr && BoxIsSet(box) != 0) *height = towardMinimum ? box->minX : box->maxX;
  return 0;
}

namespace {

// One provisional link as the finder returns it.
struct LinkEnds {
  POINT3_t end;             // E, the cut end
  POINT3_t endDirection;    // dE
  POINT3_t start;           // S, the next start
  POINT3_t startDirection;  // dS
};

// The skim plane of one link along X: *plane its X, or *direct for a
// direct link. A failed probe is reported and leaves the box's plane.
[[nodiscard]] int32_t SkimPlaneX(const LinkEnds& ends, PROJECTOR_t* projector, const CLEARANCEPARAMS_t* clearance,
                                 const POINT3_t& axis, bool directLinks, double* plane, bool* direct) {
  *direct = false;
  // Multiplying an X by this sign gives a height that grows away from the part for both axis
  // directions. One set of comparisons then serves both, and the result is turned back with the
  // same sign.
  const double sign = axis.x < 0.0 ? -1.0 : 1.0;
  double extreme = 0.0;
  const int32_t status =
      PathOutputMaxHeightAlongAxis(&ends.start, &ends.end, nullptr, projector, nullptr, 0.0, &axis, &extreme);
  // The failure is reported but not passed on. The caller has already filled the plane from the
  // box, so the link is still written, through that plane.
  if (status < 0) {
    ErrorReport(status, __FILE__, __LINE__);
    return 0;
  }
  const double offset = PathOutputSkimOffset(clearance, projector->context);
  const double startHeight = sign * ends.start.x;
  const double endHeight = sign * ends.end.x;
  const double partHeight = sign * extreme;
  // Take ends at heights 10 and 12 and an offset of 3. A part at 5 is short of both, so the plane
  // lies at 12 + 3 = 15; a part at 11 gives max(11 + 3, 12) = 14. For an axis along -X the latter
  // becomes X = -14. No contact yields -DBL_MAX here for either sign and so counts as short of
  // both ends.
  if (partHeight < startHeight + kBelowEnd && partHeight < endHeight + kBelowEnd) {
    // The distance is taken in YZ only, since for an axis along X the difference in X is height.
    const double apart = std::hypot(ends.start.y - ends.end.y, ends.start.z - ends.end.z);
    if (directLinks && apart < 2.0 * PathOutputEffectiveRadius(projector->context->tool)) {
      *direct = true;
      return 0;
    }
    *plane = sign * (std::max(startHeight, endHeight) + offset);
    return 0;
  }
  *plane = sign * std::max(partHeight + offset, std::max(startHeight, endHeight));
  return 0;
}

// A direct link along X: out along the axis to the start's height, and a
// plunge when the start lies nearer the part than the cut end.
[[nodiscard]] int32_t InsertDirectLinkX(const LinkEnds& ends, const POINT3_t& axis, CLSToolOp_t** cursor,
                                        CLS_t* toolpath) {
  const double sign = axis.x < 0.0 ? -1.0 : 1.0;
  const POINT3_t& e = ends.end;
  const POINT3_t& s = ends.start;
  // Heights are compared, not X values, so the choice holds for both axis directions. With heights
  // 5 at the end and 8 at the start, one move out to 8 over the cut end is written, and the
  // crossing is left to the start record that follows.
  if (sign * s.x > sign * e.x) {
    const POINT3_t out{s.x, e.y, e.z};
    ERR_PASS(ClsInsertGotoByKind(CLS_KIND_TRANSFER, &out, nullptr, toolpath, cursor));
    return 0;
  }
  // With heights 5 at the end and 3 at the start, the tool crosses at 5 first and then plunges to
  // 3, so the crossing stays at the outer of the two heights.
  const POINT3_t across{e.x, s.y, s.z};
  ERR_PASS(ClsInsertGotoByKind(CLS_KIND_TRANSFER, &across, nullptr, toolpath, cursor));
  ERR_PASS(ClsInsertGotoByKind(CLS_KIND_PLUNGE, &s, nullptr, toolpath, cursor));
  return 0;
}

}  // namespace

// Each turn finds one provisional link, removes its records, picks a plane and writes the new
// moves at the gap. A failing step ends the loop at once, and links already replaced stay
// replaced.
int32_t PathOutputInsertLinksAxisX(const void* unusedA, const void* unusedB, PROJECTOR_t* projector,
                                   const void* unusedC, const CLEARANCEPARAMS_t* clearance, const BOX_t* box,
                                   int32_t directLinks, CLS_t* toolpath) {
  (void)unusedA;
  (void)unusedB;
  (void)unusedC;
  if (toolpath == nullptr || toolpath->records == nullptr || clearance == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The skim probe reads contacts back from the projector's output and the tool from its context,
  // so a projector lacking either is refused before the toolpath is touched.
  if (projector != nullptr && (ProjectorPositions(projector) == nullptr || projector->context == nullptr)) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const bool skim = clearance->transferMode == 1 && projector != nullptr;
  // Kept outside the loop, because the finder continues from it. Resetting it on each turn would
  // start the search over.
  CLSToolOp_t* search = nullptr;
  for (;;) {
    LinkEnds ends{};
    CLSToolOp_t* retractMarker = nullptr;
    CLSToolOp_t* startRecord = nullptr;
    if (ClsFindNextLink(toolpath, nullptr, &ends.end, &ends.endDirection, nullptr, &ends.start, &ends.startDirection,
                        &search, &retractMarker, &startRecord) == 0) {
      break;
    }
    if (startRecord == nullptr) continue;  // an engage without a next position: nothing to enter
    CLSToolOp_t* cursor = nullptr;
    // The ends were copied into the struct by the finder, so they outlive the removed records. The
    // cursor comes back at the gap, and each insertion below continues from it.
    ClsDiscardRange(retractMarker, startRecord, toolpath, &cursor);
    double plane = 0.0;
    POINT3_t axis{};
    // This must come before the skim step, which needs the axis and falls back on this plane when
    // its probe fails.
    ERR_PASS(PathOutputClearancePlaneX(&ends.startDirection, box, &plane, &axis));
    if (skim) {
      bool direct = false;
      ERR_PASS(SkimPlaneX(ends, projector, clearance, axis, directLinks != 0, &plane, &direct));
      if (direct) {
        ERR_PASS(InsertDirectLinkX(ends, axis, &cursor, toolpath));
        continue;
      }
    }
    // Both points lie on the plane and keep the YZ of their own end: straight out, across within
    // the plane, then straight in. For a plane at X -5, an end at (0, 1, 2) leaves through (-5, 1,
    // 2).
    const POINT3_t out{plane, ends.end.y, ends.end.z};
    const POINT3_t in{plane, ends.start.y, ends.start.z};
    ERR_PASS(ClsInsertGotoByKind(CLS_KIND_TRANSFER, &out, nullptr, toolpath, &cursor));
    ERR_PASS(ClsInsertGotoByKind(CLS_KIND_TRANSFER, &in, nullptr, toolpath, &cursor));
    ERR_PASS(ClsInsertGotoByKind(CLS_KIND_PLUNGE, &ends.start, nullptr, toolpath, &cursor));
  }
  return 0;
}

// Each pair is handled in a fixed order: read everything needed from the records, remove those
// between, then write the retract and after it the engage at the same cursor.
int32_t PathOutputReplaceLiftsCore(double tol2, PROJECTOR_t* projector, const ENGRETPARAMS_t* params, double height,
                                   const RING_t* pairs, CLS_t* toolpath, int32_t* result) {
  (void)tol2;  // the vertical moves need no chord tolerance
  if (toolpath == nullptr || toolpath->records == nullptr || params == nullptr || result == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  *result = 0;
  // This array stays empty and stands for the missing lead of the retract and the missing approach
  // of the engage. The vertical move is passed as the lift and as the engage part.
  ArrayPtr none;
  ArrayPtr vertical;
  ERR_PASS(NewPoints(&none));
  ERR_PASS(NewPoints(&vertical));
  int32_t index = 0;
  CLSToolOp_t* first = nullptr;
  CLSToolOp_t* second = nullptr;
  while (ClsHitNextPair(pairs, toolpath, nullptr, nullptr, &first, &second, &index) != 0) {
    // Both ends must carry a position, since their points are read below. Other pairs are skipped
    // and leave *result as it is.
    if (first == nullptr || second == nullptr || !ClsIsPositionRecord(first) || !ClsIsPositionRecord(second)) continue;
    const bool atStart = first == ClsFirstPositionRecord(toolpath);
    const bool atEnd = second == ClsLastPositionRecord(toolpath);
    // Read before the removal and written again after the engage. Without that marker the cutting
    // moves that follow would run on under the engage's motion kind.
    int32_t kind = ClsMotionKindAt(toolpath, first);
    if (kind < 0) kind = CLS_KIND_CUT;
    const POINT3_t from = *ClsPositionPoint(first);
    const POINT3_t to = *ClsPositionPoint(second);
    CLSToolOp_t* cursor = nullptr;
    ClsDiscardRange(first, second, toolpath, &cursor);
    *result = 1;
    // Before the first position there is no cut to lift from, so only the engage is written.
    if (!atStart) {
      // The height is never taken below the point itself. With a height of 20, a point at Z 5
      // lifts to 20, while one at Z 25 gets a top at 25 and a move of no length.
      POINT3_t top{from.x, from.y, std::max(height, from.z)};
      ArrayClear(vertical.get());
      ERR_PASS(ArrayAppend(&from, vertical.get()));
      ERR_PASS(ArrayAppend(&top, vertical.get()));
      ArrayClear(none.get());
      // The 0 means that the gouge test skips nothing near the start. A swing about the vertical
      // cannot move a vertical lift, so one that gouges ends as the plain retract.
      ERR_PASS(PathOutputInsertRetractMoves(0, projector, params, &from, &top, none.get(), vertical.get(), &cursor,
                                            toolpath));
    }
    if (!atEnd) {
      POINT3_t top{to.x, to.y, std::max(height, to.z)};
      ArrayClear(vertical.get());
      // The points go in from the part upward although the tool comes down, because the engage
      // writer writes its arrays backwards.
      ERR_PASS(ArrayAppend(&to, vertical.get()));
      ERR_PASS(ArrayAppend(&top, vertical.get()));
      ArrayClear(none.get());
      ERR_PASS(PathOutputInsertEngageMoves(0, projector, params, &to, &top, none.get(), vertical.get(), &cursor,
                                           toolpath));
      ERR_PASS(ClsInsertColorByKind(kind, toolpath, &cursor));
    }
  }
  return 0;
}

// Sets up the projector and its position array, then leaves the work to the core.
int32_t PathOutputReplaceLifts(MACHCTX_t* context, const ENGRETPARAMS_t* params, double height, const RING_t* pairs,
                               CLS_t* toolpath, int32_t* result) {
  if (toolpath == nullptr || toolpath->records == nullptr || params == nullptr || result == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  ARRAY_t* made = nullptr;
  ERR_PASS(ArrayCreate(sizeof(TOOLPOS_t), 500, 500, &made));
  // Declared before the projector's owner and so destroyed after it. The projector holds a pointer
  // to this array, and the order of the two declarations keeps that pointer valid.
  ArrayPtr positions(made);
  ProjectorPtr ownedProjector;
  double tol2 = 0.0;
  // Without a context the projector stays null, and the vertical moves are then written without a
  // test against the part.
  if (context != nullptr) {
    PROJECTOR_t* projector = nullptr;
    ERR_PASS(ProjectorCreate(context, nullptr, nullptr, positions.get(), ProjAppendToolPos, nullptr, &projector));
    ownedProjector.reset(projector);
    tol2 = 2.0 * (context->insideTolerance + context->outsideTolerance);
  }
  ERR_PASS(PathOutputReplaceLiftsCore(tol2, ownedProjector.get(), params, height, pairs, toolpath, result));
  return 0;
}

// ---- Leads along a tool axis ---------------------------------------------------

int32_t PathOutputRampLeadPointAxis(const POINT3_t* axis, int32_t forward, const POINT3_t* p, const POINT3_t* d,
                                    double h, double angleDegrees, double length, POINT3_t* pointAbove,
                                    POINT3_t* leadEnd) {
  // The return value tells whether a ramp was built, not a status, so a null argument reads as not
  // built and leaves the outputs untouched.
  if (p == nullptr || d == nullptr || pointAbove == nullptr || leadEnd == nullptr) return 0;
  const int32_t index = PathOutputAxisIndex(axis);
  const POINT3_t localP = ToLocal(*p, index);
  const POINT3_t localD = ToLocal(*d, index);
  POINT3_t localAbove{};
  POINT3_t localEnd{};
  // The height h needs no turn, as it already is the local Z. The outputs are turned back even
  // when no ramp was built, since the builder then still sets them to the point and the place
  // above it.
  const int32_t built =
      PathOutputRampLeadPoint(forward, &localP, &localD, h, angleDegrees, length, &localAbove, &localEnd);
  *pointAbove = ToWorld(localAbove, index);
  *leadEnd = ToWorld(localEnd, index);
  return built;
}

int32_t PathOutputVerticalArcLeadAxis(const POINT3_t* axis, int32_t forward, double chordTolerance, const POINT3_t* p,
                                      const POINT3_t* d, double h, double radius, POINT3_t* pointAbove,
                                      ARRAY_t* lead) {
  if (p == nullptr || d == nullptr || pointAbove == nullptr || lead == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const int32_t index = PathOutputAxisIndex(axis);
  const POINT3_t localP = ToLocal(*p, index);
  const POINT3_t localD = ToLocal(*d, index);
  POINT3_t localAbove{};
  ERR_PASS(PathOutputVerticalArcLead(forward, chordTolerance, &localP, &localD, h, radius, &localAbove, lead));
  // The builder filled the array with local points, so each is turned back in place. The lead must
  // not be used between the two steps.
  for (int32_t i = 0; i < lead->count; ++i) Points(lead)[i] = ToWorld(Points(lead)[i], index);
  *pointAbove = ToWorld(localAbove, index);
  return 0;
}

int32_t PathOutputEngageClearanceSegmentAxis(const POINT3_t* axis, const ENGRETPARAMS_t* params, const POINT3_t* p,
                                             const ARRAY_t* lead, double* h, POINT3_t* pointAbove,
                                             ARRAY_t* stretch) {
  if (params == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Index, switch and length are all that differ from the Z version. The parameters are read here,
  // so the null test has to come first.
  ERR_PASS(BuildStretch(PathOutputAxisIndex(axis), params->engageClearanceOn, params->engageClearance, p, lead, h,
                        pointAbove, stretch));
  return 0;
}

int32_t PathOutputRetractLiftSegmentAxis(const POINT3_t* axis, const ENGRETPARAMS_t* params, const POINT3_t* p,
                                         const ARRAY_t* lead, double* h, POINT3_t* pointAbove, ARRAY_t* stretch) {
  if (params == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(BuildStretch(PathOutputAxisIndex(axis), params->retractLiftOn, params->retractLift, p, lead, h, pointAbove,
                        stretch));
  return 0;
}

int32_t PathOutputInsertEngageMovesAxis(const POINT3_t* axis, int32_t skipNearStart, PROJECTOR_t* projector,
                                        const ENGRETPARAMS_t* params, const POINT3_t* start, POINT3_t* pointAbove,
                                        ARRAY_t* approach, ARRAY_t* engage, CLSToolOp_t** cursor, CLS_t* toolpath) {
  if (axis == nullptr || params == nullptr || start == nullptr || pointAbove == nullptr || cursor == nullptr ||
      toolpath == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const int32_t index = PathOutputAxisIndex(axis);
  int32_t plain = 1;
  // For an axis along X or Y the projector is withheld, so the settle step neither tests nor
  // swings. It then reports plain only when both arrays are empty.
  ERR_PASS(PathOutputSettleEngageMoves(skipNearStart, index == 2 ? projector : nullptr, pointAbove, approach, engage,
                                       &plain));
  ERR_PASS(
      PathOutputWriteEngageMovesAlong(index, plain, params, start, pointAbove, approach, engage, cursor, toolpath));
  return 0;
}

int32_t PathOutputInsertRetractMovesAxis(const POINT3_t* axis, int32_t skipNearStart, PROJECTOR_t* projector,
                                         const ENGRETPARAMS_t* params, const POINT3_t* end, POINT3_t* pointAbove,
                                         ARRAY_t* lead, ARRAY_t* lift, CLSToolOp_t** cursor, CLS_t* toolpath) {
  if (axis == nullptr || params == nullptr || end == nullptr || pointAbove == nullptr || cursor == nullptr ||
      toolpath == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const int32_t index = PathOutputAxisIndex(axis);
  int32_t plain = 1;
  // As for the engage, the projector is passed only for Z. The point above is left out because the
  // writer derives it from the last point written.
  ERR_PASS(PathOutputSettleRetractMoves(skipNearStart, index == 2 ? projector : nullptr, lead, lift, &plain));
  ERR_PASS(PathOutputWriteRetractMovesAlong(index, plain, end, pointAbove, lead, lift, cursor, toolpath));
  return 0;
}

namespace {

// The two point arrays of one lead.
struct LeadArrays {
  ArrayPtr lead;
  ArrayPtr stretch;
};

[[nodiscard]] int32_t LeadArraysCreate(LeadArrays* arrays) {
  ERR_PASS(NewPoints(&arrays->lead));
  ERR_PASS(NewPoints(&arrays->stretch));
  return 0;
}

}  // namespace

// Builds the lead outward from the pass start and inserts it after the motion start. Types outside
// the switch's cases get a traverse and a plunge.
int32_t PathOutputInsertApproachAxis(const POINT3_t* axis, double tol2, PROJECTOR_t* projector,
                                     const ENGRETPARAMS_t* params, double clearance, CLS_t* toolpath) {
  if (axis == nullptr || toolpath == nullptr || toolpath->records == nullptr || params == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const int32_t index = PathOutputAxisIndex(axis);
  LeadArrays arrays;
  ERR_PASS(LeadArraysCreate(&arrays));
  // Arcs rising above the clearance are a matter of Z only.
  if (index == 2) ERR_PASS(ClsLinearizeArcsAboveZ(clearance, toolpath));
  POINT3_t start{};
  POINT3_t direction{};
  // Read after the linearisation, which may change the records that the start point and direction
  // come from.
  ERR_PASS(ClsGetStartPoint(toolpath, nullptr, &start, &direction));
  CLSToolOp_t* cursor = ClsFindMotionStart(toolpath);
  // Without a motion start there is no place to insert, and the toolpath keeps its records with a
  // result of 0.
  if (cursor == nullptr) return 0;
  double h = clearance;
  // Used as it stands by the types that build nothing. The other builders move it over the far end
  // of their lead.
  POINT3_t pointAbove = PathOutputWithCoord(start, index, h);
  ARRAY_t* lead = arrays.lead.get();
  ARRAY_t* stretch = arrays.stretch.get();
  bool useWriter = true;
  switch (params->engageType) {
    case PATHOUTPUT_LEAD_STRAIGHT:
      useWriter = params->engageClearanceOn == 1;
      // The stretch above the start is the engage part itself.
      if (useWriter) ERR_PASS(PathOutputEngageClearanceSegmentAxis(axis, params, &start, nullptr, &h, &pointAbove, lead));
      break;
    case PATHOUTPUT_LEAD_RAMP: {
      POINT3_t far{};
      const int32_t built = PathOutputRampLeadPointAxis(axis, 0, &start, &direction, h, params->engageRampAngle,
                                                        params->engageRampLength, &pointAbove, &far);
      // An unbuilt ramp, for instance under a vertical direction, leaves the lead empty, and the
      // stretch then begins at the pass start itself.
      ERR_PASS(SetSegment(start, far, built != 0, lead));
      ERR_PASS(PathOutputEngageClearanceSegmentAxis(axis, params, &start, lead, &h, &pointAbove, stretch));
      break;
    }
    case PATHOUTPUT_LEAD_RADIAL:
      ERR_PASS(PathOutputVerticalArcLeadAxis(axis, 0, tol2, &start, &direction, h, params->engageArcRadius,
                                             &pointAbove, lead));
      ERR_PASS(PathOutputEngageClearanceSegmentAxis(axis, params, &start, lead, &h, &pointAbove, stretch));
      break;
    default: useWriter = false; break;
  }
  if (!useWriter) {
    ERR_PASS(ClsInsertGotoByKind(CLS_KIND_TRANSFER, &pointAbove, nullptr, toolpath, &cursor));
    ERR_PASS(ClsInsertGotoByKind(CLS_KIND_PLUNGE, &start, nullptr, toolpath, &cursor));
    return 0;
  }
  // The stretch goes in as the approach and the lead as the engage, because the tool comes down
  // the stretch first.
  ERR_PASS(PathOutputInsertEngageMovesAxis(axis, 1, projector, params, &start, &pointAbove, stretch, lead, &cursor,
                                           toolpath));
  return 0;
}

// Counterpart of PathOutputInsertApproachAxis at the other end of the toolpath: leads follow the
// direction of travel, and the new moves go behind the last record.
int32_t PathOutputAppendRetractAxis(const POINT3_t* axis, double tol2, PROJECTOR_t* projector,
                                    const ENGRETPARAMS_t* params, double clearance, CLS_t* toolpath) {
  if (axis == nullptr || toolpath == nullptr || toolpath->records == nullptr || params == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const int32_t index = PathOutputAxisIndex(axis);
  LeadArrays arrays;
  ERR_PASS(LeadArraysCreate(&arrays));
  if (index == 2) ERR_PASS(ClsLinearizeArcsAboveZ(clearance, toolpath));
  POINT3_t end{};
  POINT3_t direction{};
  ERR_PASS(ClsGetEndPoint(toolpath, nullptr, &end, &direction));
  // The record before the list's head is the last one, so insertion after it appends.
  CLSToolOp_t* cursor = BsListPrev(toolpath->records);
  double h = clearance;
  POINT3_t pointAbove = PathOutputWithCoord(end, index, h);
  ARRAY_t* lead = arrays.lead.get();
  ARRAY_t* lift = arrays.stretch.get();
  bool useWriter = true;
  switch (params->retractType) {
    case PATHOUTPUT_LEAD_STRAIGHT:
      // This limit is lower than the one for building a stretch. A lift of 0.0005 passes here but
      // builds nothing, and the writer then writes its plain retract instead of the bare traverse
      // below.
      useWriter = params->retractLiftOn == 1 && std::fabs(params->retractLift) > kLeastFinalLift;
      if (useWriter) ERR_PASS(PathOutputRetractLiftSegmentAxis(axis, params, &end, nullptr, &h, &pointAbove, lift));
      break;
    case PATHOUTPUT_LEAD_RAMP: {
      POINT3_t far{};
      const int32_t built = PathOutputRampLeadPointAxis(axis, 1, &end, &direction, h, params->retractRampAngle,
                                                        params->retractRampLength, &pointAbove, &far);
      ERR_PASS(SetSegment(end, far, built != 0, lead));
      ERR_PASS(PathOutputRetractLiftSegmentAxis(axis, params, &end, lead, &h, &pointAbove, lift));
      break;
    }
    case PATHOUTPUT_LEAD_RADIAL:
      ERR_PASS(PathOutputVerticalArcLeadAxis(axis, 1, tol2, &end, &direction, h, params->retractArcRadius, &pointAbove,
                                             lead));
      ERR_PASS(PathOutputRetractLiftSegmentAxis(axis, params, &end, lead, &h, &pointAbove, lift));
      break;
    default: useWriter = false; break;
  }
  // Only a traverse is needed, since nothing follows that would call for a plunge.
  if (!useWriter) {
    ERR_PASS(ClsInsertGotoByKind(CLS_KIND_TRANSFER, &pointAbove, nullptr, toolpath, &cursor));
    return 0;
  }
  // A straight retract tests its lift from the pass end itself.
  const int32_t skip = params->retractType == PATHOUTPUT_LEAD_STRAIGHT ? 0 : 1;
  ERR_PASS(PathOutputInsertRetractMovesAxis(axis, skip, projector, params, &end, &pointAbove, lead, lift, &cursor,
                                            toolpath));
  return 0;
}
