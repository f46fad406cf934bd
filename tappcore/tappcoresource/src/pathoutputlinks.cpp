/*
 * Replaces the provisional moves between cuts in a CLS toolpath, either with transfers through a
 * clearance or skim height plus lead moves, or with ramped or arced transitions. The two link
 * loops work alike: a finder walks the records from a search position kept between calls and
 * copies out the link's ends, the old records are discarded, and new ones go in at the cursor this
 * yields. Height and gouge checks share one projector, whose output array is passed along with it.
 * The toolpath is edited in place, so an error return leaves the links handled earlier already
 * replaced.
 */
#include "pathoutputlinks.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <vector>

#include "array.h"
#include "box.h"
#include "clsappend.h"
#include "clsextents.h"
#include "clsmotion.h"
#include "clspath.h"
#include "error.h"
#include "mopparams.h"
#include "pathoutput.h"
#include "pathoutputleads.h"
#include "proj.h"
#include "tpos.h"

// A tapered tool counts with its base radius, any other with its plain radius. Without a tool the
// result is 0, which in ProbeSkim makes the reach 0 and so rules out direct links.
double PathOutputEffectiveRadius(const MILLTOOL_t* tool) {
  if (tool == nullptr) return 0.0;
  return tool->taperAngle > 0.0 ? tool->taperBaseRadius : tool->radius;
}

// Any nonzero skimDistance wins, even a negative one. Otherwise the larger tolerance by magnitude
// is the gap: inside 0.01 and outside -0.03 give 0.03.
double PathOutputSkimOffset(const CLEARANCEPARAMS_t* clearance, const MACHCTX_t* context) {
  if (clearance->skimDistance != 0.0) return clearance->skimDistance;
  return std::max(std::fabs(context->insideTolerance), std::fabs(context->outsideTolerance));
}

namespace {

// The part counts as below an end within this.
constexpr double kBelowEnd = 1e-6;
// Ends of the traverse this close (XY) to the link's ends need no probe of their own.
constexpr double kSamePlace = 1e-9;
// Blends need directions and a span of at least this.
constexpr double kLeastBlend = 1e-6;
// The clearance of a finished toolpath lies this many tol2 above its top.
constexpr double kClearanceAboveTop = 5.0;

double DistanceXY(const POINT3_t& a, const POINT3_t& b) { return std::hypot(b.x - a.x, b.y - a.y); }
int32_t Count(const ARRAY_t* points) { return points == nullptr ? 0 : points->count; }
const POINT3_t* Points(const ARRAY_t* points) { return static_cast<const POINT3_t*>(points->data); }
// Needs a non-null array with at least one point; unlike Count, neither this nor Points checks.
// The point is returned by value, so it outlives a later clearing of the array.
POINT3_t LastPoint(const ARRAY_t* points) { return Points(points)[points->count - 1]; }

// Yields the array the projector appends to, but only if its callback is ProjAppendToolPos. With
// another callback the type behind output is unknown, so the cast would be wrong and null is
// returned instead.
ARRAY_t* ProjectorPositions(PROJECTOR_t* projector) {
  if (projector == nullptr || projector->point != ProjAppendToolPos) return nullptr;
  return static_cast<ARRAY_t*>(projector->output);
}

[[nodiscard]] int32_t NewPoints(ArrayPtr* array) {
  ARRAY_t* made = nullptr;
  ERR_PASS(ArrayCreate(sizeof(POINT3_t), 20, 20, &made));
  array->reset(made);
  return 0;
}

[[nodiscard]] int32_t FillArray(const std::vector<POINT3_t>& points, ARRAY_t* array) {
  ArrayClear(array);
  for (const POINT3_t& p : points) ERR_PASS(ArrayAppend(&p, array));
  return 0;
}

// The work arrays of one link.
struct LinkArrays {
  // These arrays are made once per PathOutputInsertLinks call and reused for each link, so their
  // contents mean something only while one link is being built and written.
  ArrayPtr retractLead;
  ArrayPtr retractLift;
  ArrayPtr engageLead;
  ArrayPtr engageStretch;
};

[[nodiscard]] int32_t LinkArraysCreate(LinkArrays* arrays) {
  ERR_PASS(NewPoints(&arrays->retractLead));
  ERR_PASS(NewPoints(&arrays->retractLift));
  ERR_PASS(NewPoints(&arrays->engageLead));
  ERR_PASS(NewPoints(&arrays->engageStretch));
  return 0;
}

// One provisional link as the finder returns it.
struct LinkEnds {
  POINT3_t end;             // E, the cut end
  POINT3_t endDirection;    // dE
  POINT3_t start;           // S, the next start
  POINT3_t startDirection;  // dS
};

// Joins two close ends without leads or a climb to link height, keeping sideways motion at the
// higher end's level. From z 2 to z 5 it writes one transfer straight up to 5 above E, and the
// next start record, still in the toolpath, supplies the move to S. From z 5 to z 2 it crosses at
// 5 and then plunges to S. Equal heights take the second path.
[[nodiscard]] int32_t InsertDirectLink(const LinkEnds& ends, CLSToolOp_t** cursor, CLS_t* toolpath) {
  const POINT3_t& e = ends.end;
  const POINT3_t& s = ends.start;
  if (s.z > e.z) {
    const POINT3_t up{e.x, e.y, s.z};
    ERR_PASS(ClsInsertGotoByKind(CLS_KIND_TRANSFER, &up, nullptr, toolpath, cursor));
    return 0;
  }
  const POINT3_t across{s.x, s.y, e.z};
  ERR_PASS(ClsInsertGotoByKind(CLS_KIND_TRANSFER, &across, nullptr, toolpath, cursor));
  ERR_PASS(ClsInsertGotoByKind(CLS_KIND_PLUNGE, &s, nullptr, toolpath, cursor));
  return 0;
}

// What the skim probe decided for one link.
struct SkimHeight {
  // When direct or failed is set, height stays 0 and must not be used.
  bool direct = false;
  bool failed = false;
  double height = 0.0;
};

// Finds the greatest height along the straight line between the ends and derives the link height
// from it. A failed probe is not passed on as an error: it sets failed and returns 0, so one bad
// link does not stop the rest. The projector and its context must not be null.
[[nodiscard]] int32_t ProbeSkim(const LinkEnds& ends, PROJECTOR_t* projector, ARRAY_t* positions, double offset,
                                bool directLinks, SkimHeight* skim) {
  const POINT3_t& e = ends.end;
  const POINT3_t& s = ends.start;
  double highest = -DBL_MAX;
  const int32_t status = PathOutputMaxHeightAlong(&s, &e, nullptr, projector, positions, 0.0, &highest);
  if (status < 0) {
    // Reported; the link then goes through the clearance height.
    ErrorReport(status, __FILE__, __LINE__);
    skim->failed = true;
    return 0;
  }
  // The part must lie below both ends, not just the higher one, before a direct link is
  // considered.
  if (highest < s.z + kBelowEnd && highest < e.z + kBelowEnd) {
    // A direct link is allowed only where the ends are closer in XY than the tool's effective
    // diameter: with radius 3, a gap of 5.9 qualifies and 6 does not.
    const double reach = 2.0 * PathOutputEffectiveRadius(projector->context->tool);
    if (directLinks && DistanceXY(e, s) < reach) {
      skim->direct = true;
      return 0;
    }
    skim->height = std::max(s.z, e.z) + offset;
    return 0;
  }
  // The offset is added to the part's height here, not to the ends. With ends at 4 and 6 and
  // offset 0.5, a part height of 5 gives max(5.5, 6) = 6, a height of 8 gives 8.5, while a height
  // of 3 takes the branch above and gives 6.5.
  skim->height = std::max(highest + offset, std::max(s.z, e.z));
  return 0;
}

// Replaces one link whose records between the retract marker (*cursor)
// and the next start are gone. *h is the running link height.
[[nodiscard]] int32_t InsertOneLink(double tol2, PROJECTOR_t* projector, ARRAY_t* positions,
                                    const ENGRETPARAMS_t* params, const CLEARANCEPARAMS_t* clearance, double clearanceZ,
                                    bool skim, bool directLinks, const LinkEnds& ends, LinkArrays* arrays, double* h,
                                    CLSToolOp_t** cursor, CLS_t* toolpath) {
  double linkHeight = *h;
  double offset = 0.0;
  // Set only if a skim height was really measured. After a failed probe the link already runs at
  // clearanceZ, so the second probe further down is skipped.
  bool probed = false;
  if (skim) {
    offset = PathOutputSkimOffset(clearance, projector->context);
    SkimHeight decided;
    ERR_PASS(ProbeSkim(ends, projector, positions, offset, directLinks, &decided));
    if (decided.direct) {
      ERR_PASS(InsertDirectLink(ends, cursor, toolpath));
      return 0;
    }
    linkHeight = decided.failed ? clearanceZ : decided.height;
    probed = !decided.failed;
  }

  // The leads are settled before anything is written: their XY does not
  // depend on the link height, and in skim mode the traverse between their
  // far ends needs its own probe.
  POINT3_t retractAbove{};
  bool retractWriter = false;
  // linkHeight goes by pointer to this builder and then to the engage builder, so a change made by
  // the first is seen by the second, and the final value feeds the running height at the end.
  ERR_PASS(PathOutputBuildRetract(tol2, projector, nullptr, params, -DBL_MAX, ends.end, ends.endDirection, &linkHeight,
                                  &retractAbove, arrays->retractLead.get(), arrays->retractLift.get(), &retractWriter));
  POINT3_t engageAbove{};
  bool engageWriter = false;
  ERR_PASS(PathOutputBuildEngage(tol2, projector, nullptr, params, ends.start, ends.startDirection, &linkHeight,
                                 &engageAbove, arrays->engageLead.get(), arrays->engageStretch.get(), &engageWriter));
  // Plain is the default; the settle call can turn it to 0, and only then do the built lead points
  // decide where the traverse begins. The engage side works the same way.
  int32_t retractPlain = 1;
  if (retractWriter) {
    ERR_PASS(PathOutputSettleRetractMoves(1, projector, arrays->retractLead.get(), arrays->retractLift.get(),
                                          &retractPlain));
  }
  int32_t engagePlain = 1;
  if (engageWriter) {
    ERR_PASS(PathOutputSettleEngageMoves(1, projector, &engageAbove, arrays->engageStretch.get(),
                                         arrays->engageLead.get(), &engagePlain));
  }

  if (probed) {
    POINT3_t from = ends.end;
    // The retract's far end is the last lift point, or the last lead point if there is no lift.
    // With a plain retract the traverse starts straight above the cut end, so that end's XY
    // serves.
    if (retractWriter && retractPlain == 0) {
      from = Count(arrays->retractLift.get()) > 0 ? LastPoint(arrays->retractLift.get())
                                                  : LastPoint(arrays->retractLead.get());
    }
    const POINT3_t to = engageWriter && engagePlain == 0 ? engageAbove : ends.start;
    // If both far ends sit over the link's own ends, the first probe already covered this line and
    // its height stands.
    if (DistanceXY(from, ends.end) > kSamePlace || DistanceXY(to, ends.start) > kSamePlace) {
      // A rapid traverse between the leads' far ends may pass a rise beside
      // the straight link.
      double highest = -DBL_MAX;
      const int32_t status = PathOutputMaxHeightAlong(&from, &to, nullptr, projector, positions, 0.0, &highest);
      double needed = highest + offset;
      if (status < 0) {
        ErrorReport(status, __FILE__, __LINE__);
        needed = clearanceZ;
      }
      // The second probe may only raise the heights. With a link at 6.5, a rise of 7 under the
      // traverse and offset 0.5, both upper points go to 7.5; a rise of 5 changes nothing.
      linkHeight = std::max(linkHeight, needed);
      retractAbove.z = std::max(retractAbove.z, needed);
      engageAbove.z = std::max(engageAbove.z, needed);
    }
  }

  if (retractWriter) {
    ERR_PASS(PathOutputWriteRetractMoves(retractPlain, &ends.end, &retractAbove, arrays->retractLead.get(),
                                         arrays->retractLift.get(), cursor, toolpath));
  } else {
    // Without a retract writer the tool goes to retractAbove in a single transfer.
    ERR_PASS(ClsInsertGotoByKind(CLS_KIND_TRANSFER, &retractAbove, nullptr, toolpath, cursor));
  }
  if (engageWriter) {
    ERR_PASS(PathOutputWriteEngageMoves(engagePlain, params, &ends.start, &engageAbove, arrays->engageStretch.get(),
                                        arrays->engageLead.get(), cursor, toolpath));
  } else {
    // Without an engage writer the tool crosses to engageAbove first and plunges to the start
    // afterwards; the order keeps the crossing at link height.
    ERR_PASS(ClsInsertGotoByKind(CLS_KIND_TRANSFER, &engageAbove, nullptr, toolpath, cursor));
    ERR_PASS(ClsInsertGotoByKind(CLS_KIND_PLUNGE, &ends.start, nullptr, toolpath, cursor));
  }
  // Skim mode computes every link's height afresh.
  if (!skim) *h = std::max(*h, linkHeight);
  return 0;
}

}  // namespace

// Rewrites each link the finder reports. A null projector is accepted and forces clearance mode; a
// projector that is given must have a context and append to a position array, or the call fails
// before anything is changed. directLinks has an effect in skim mode only.
int32_t PathOutputInsertLinks(double tol2, const void* unused, PROJECTOR_t* projector, const ENGRETPARAMS_t* params,
                              const CLEARANCEPARAMS_t* clearance, double clearanceZ, int32_t directLinks,
                              CLS_t* toolpath) {
  (void)unused;
  if (toolpath == nullptr || toolpath->records == nullptr || params == nullptr || clearance == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  ARRAY_t* positions = ProjectorPositions(projector);
  if (projector != nullptr && (positions == nullptr || projector->context == nullptr)) ERR_RETURN(ERR_BAD_ARGUMENT);
  LinkArrays arrays;
  ERR_PASS(LinkArraysCreate(&arrays));
  const bool skim = clearance->transferMode == 1 && projector != nullptr;
  double h = clearanceZ;
  // Carries the finder's place from one call to the next; resetting it inside the loop would
  // restart the walk.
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
    // The ends were copied into ends before this, so they stay valid once the records between
    // marker and start are gone. cursor then tells the insert calls where to write.
    ClsDiscardRange(retractMarker, startRecord, toolpath, &cursor);
    ERR_PASS(InsertOneLink(tol2, projector, positions, params, clearance, clearanceZ, skim, directLinks != 0, ends,
                           &arrays, &h, &cursor, toolpath));
  }
  return 0;
}

// Completes a toolpath in one go: links first, then the approach, then the final retract, all with
// the same clearance height. A toolpath without records or without extents is refused with
// PATHOUTPUT_ERR_NO_EXTENTS.
int32_t PathOutputAddLinksAndLeads(const STOCK_t* stock, MACHCTX_t* context, const ENGRETPARAMS_t* params,
                                   const CLEARANCEPARAMS_t* clearance, double clearanceZ, CLS_t* toolpath) {
  (void)stock;
  if (toolpath == nullptr || context == nullptr || params == nullptr || clearance == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  if (toolpath->records == nullptr) ERR_RETURN(PATHOUTPUT_ERR_NO_EXTENTS);
  ARRAY_t* made = nullptr;
  ERR_PASS(ArrayCreate(sizeof(TOOLPOS_t), 500, 500, &made));
  ArrayPtr positions(made);
  PROJECTOR_t* projector = nullptr;
  ERR_PASS(ProjectorCreate(context, nullptr, nullptr, positions.get(), ProjAppendToolPos, nullptr, &projector));
  // Declared after positions, so it is destroyed first; the projector holds a pointer to that
  // array and must not outlive it.
  ProjectorPtr ownedProjector(projector);
  BOX_t box{};
  BoxInitEmpty(&box);
  // Measured before links are inserted, so the box reflects the toolpath as it was passed in.
  ERR_PASS(ClsGetExtents(0, toolpath, &box));
  if (BoxIsSet(&box) == 0) ERR_RETURN(PATHOUTPUT_ERR_NO_EXTENTS);
  const double tol2 = 2.0 * (context->insideTolerance + context->outsideTolerance);
  // A clearance below the toolpath's top is lifted above it. With both tolerances 0.01, tol2 is
  // 0.04, so a top of 12 and a clearance of 10 give 12 + 5 * 0.04 = 12.2. The parameter is a copy,
  // so the caller's value does not change.
  if (box.maxZ > clearanceZ) clearanceZ = box.maxZ + kClearanceAboveTop * tol2;
  ERR_PASS(PathOutputInsertLinks(tol2, nullptr, projector, params, clearance, clearanceZ, 1, toolpath));
  ERR_PASS(PathOutputInsertApproach(tol2, projector, nullptr, params, clearanceZ, toolpath));
  ERR_PASS(PathOutputAppendRetract(tol2, projector, nullptr, params, clearanceZ, toolpath));
  return 0;
}

// ---- Shaped links between finishing passes -----------------------------------------

int32_t PathOutputInsertTransitionPoints(const ARRAY_t* points, CLSToolOp_t** cursor, CLS_t* toolpath) {
  if (points == nullptr || points->count == 0 || cursor == nullptr || *cursor == nullptr || toolpath == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  ERR_PASS(ClsInsertColor(CLS_MOTION_CUT_TRANSITION, toolpath, cursor));
  for (int32_t i = 0; i < points->count; ++i) ERR_PASS(ClsInsertGoto(&Points(points)[i], nullptr, toolpath, cursor));
  return 0;
}

// Builds a half circle with a to b as its diameter, bulging along the average of the two
// directions. For a (0,0,10), b (10,0,10) and both directions straight up, the centre is (5,0,10),
// the radius 5 and the top (5,0,15). Where no arc can be formed, result is left empty and the
// return is still 0, so callers must check the count.
int32_t PathOutputBlendArc(double tolerance, const POINT3_t* a, const POINT3_t* directionA, const POINT3_t* b,
                           const POINT3_t* directionB, ARRAY_t* result) {
  if (a == nullptr || directionA == nullptr || b == nullptr || directionB == nullptr || result == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  ArrayClear(result);
  const double lengthA = MathLength(*directionA);
  const double lengthB = MathLength(*directionB);
  const double span = MathDistance(*a, *b);
  // Written as negated comparisons so that a NaN length also ends here.
  if (!(lengthA >= kLeastBlend) || !(lengthB >= kLeastBlend) || !(span >= kLeastBlend)) return 0;
  // Both directions are scaled to unit length first, so a long ramp on one side does not pull the
  // bulge its way.
  const POINT3_t mean =
      MathScale(MathAdd(MathScale(*directionA, 1.0 / lengthA), MathScale(*directionB, 1.0 / lengthB)), 0.5);
  const double meanLength = MathLength(mean);
  // Opposite directions cancel out and leave no side for the arc to bulge to.
  if (!(meanLength >= kLeastBlend)) return 0;
  const POINT3_t centre = MathScale(MathAdd(*a, *b), 0.5);
  const double radius = span / 2.0;
  const POINT3_t top = MathAdd(centre, MathScale(mean, radius / meanLength));
  // Three points fix the arc's ends and its side; the refinement then works from them to the
  // tolerance.
  std::vector<POINT3_t> arc{*a, top, *b};
  PathOutputRefineArc(centre, radius, tolerance, false, &arc);
  ERR_PASS(FillArray(arc, result));
  return 0;
}

namespace {

void AppendAll(const ARRAY_t* points, std::vector<POINT3_t>* link) {
  for (int32_t i = 0; i < Count(points); ++i) link->push_back(Points(points)[i]);
}

// The ramped (shape 1) or arced (shape 2) link from the cut end to the next start.
[[nodiscard]] int32_t BuildShapedLink(const ENGRETPARAMS_t* params, double tolerance, double clearanceZ,
                                      const POINT3_t& end, const POINT3_t& endDirection, const POINT3_t& start,
                                      const POINT3_t& startDirection, ARRAY_t* first, ARRAY_t* second, ARRAY_t* blend,
                                      std::vector<POINT3_t>* link) {
  link->clear();
  // The array still holds the previous link's blend, and not every path below refills it, so stale
  // points would otherwise be added to this link.
  ArrayClear(blend);
  POINT3_t above{};
  if (params->linkShape == 1) {
    POINT3_t rampOut{};
    POINT3_t rampIn{};
    (void)PathOutputRampLeadPoint(1, &end, &endDirection, clearanceZ, params->linkRampAngle, params->linkRampLength,
                                  &above, &rampOut);  // unbuilt ramps end where they start
    (void)PathOutputRampLeadPoint(0, &start, &startDirection, clearanceZ, params->linkRampAngle, params->linkRampLength,
                                  &above, &rampIn);
    // Both directions run from the cut outwards, the second one against the direction of travel.
    // That way two rising ramps both point up and the arc bulges upwards. An unbuilt ramp gives a
    // zero direction and therefore no blend.
    if (params->linkBlend != 0) {
      const POINT3_t outDirection = MathSub(rampOut, end);
      const POINT3_t inDirection = MathSub(rampIn, start);
      ERR_PASS(PathOutputBlendArc(tolerance, &rampOut, &outDirection, &rampIn, &inDirection, blend));
    }
    link->push_back(end);
    link->push_back(rampOut);
    AppendAll(blend, link);
    link->push_back(rampIn);
    link->push_back(start);
    return 0;
  }
  ERR_PASS(
      PathOutputVerticalArcLead(1, tolerance, &end, &endDirection, clearanceZ, params->linkArcRadius, &above, first));
  ERR_PASS(PathOutputVerticalArcLead(0, tolerance, &start, &startDirection, clearanceZ, params->linkArcRadius, &above,
                                     second));
  // Each direction comes from a lead's last two points, so a shorter lead rules out the blend and
  // the leads are joined by a straight move.
  if (params->linkBlend != 0 && Count(first) >= 2 && Count(second) >= 2) {
    const POINT3_t outEnd = LastPoint(first);
    const POINT3_t inEnd = LastPoint(second);
    const POINT3_t outDirection = MathSub(outEnd, Points(first)[first->count - 2]);
    const POINT3_t inDirection = MathSub(inEnd, Points(second)[second->count - 2]);
    ERR_PASS(PathOutputBlendArc(tolerance, &outEnd, &outDirection, &inEnd, &inDirection, blend));
  }
  AppendAll(first, link);
  AppendAll(blend, link);
  // The second lead was built from the next start outwards, so it is added backwards to make the
  // link end at that start.
  for (int32_t i = Count(second) - 1; i >= 0; --i) link->push_back(Points(second)[i]);
  return 0;
}

}  // namespace

// Tries a ramped or arced link for each transition and uses it only if it passes the gouge check.
// Any linkShape other than 1 or 2 leaves the toolpath as it is and counts as success.
int32_t PathOutputShapeLinks(const STOCK_t* stock, MACHCTX_t* context, const ENGRETPARAMS_t* params, double clearanceZ,
                             CLS_t* toolpath) {
  (void)stock;
  if (toolpath == nullptr || toolpath->records == nullptr || context == nullptr || params == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  if (params->linkShape != 1 && params->linkShape != 2) return 0;
  ARRAY_t* made = nullptr;
  ERR_PASS(ArrayCreate(sizeof(TOOLPOS_t), 500, 500, &made));
  ArrayPtr positions(made);
  ArrayPtr first;
  ArrayPtr second;
  ArrayPtr blend;
  ArrayPtr linkPoints;
  ERR_PASS(NewPoints(&first));
  ERR_PASS(NewPoints(&second));
  ERR_PASS(NewPoints(&blend));
  ERR_PASS(NewPoints(&linkPoints));
  PROJECTOR_t* projector = nullptr;
  ERR_PASS(ProjectorCreate(context, nullptr, nullptr, positions.get(), ProjAppendToolPos, nullptr, &projector));
  ProjectorPtr ownedProjector(projector);
  // The mean of the two tolerances, far tighter than the tol2 used for links and leads: 0.01 and
  // 0.03 give 0.02 here but 0.08 there.
  const double tolerance = (context->insideTolerance + context->outsideTolerance) / 2.0;

  CLSToolOp_t* search = nullptr;
  std::vector<POINT3_t> link;
  for (;;) {
    POINT3_t end{};
    POINT3_t endDirection{};
    POINT3_t start{};
    POINT3_t startDirection{};
    CLSToolOp_t* firstMarker = nullptr;
    CLSToolOp_t* closingMarker = nullptr;
    if (ClsFindNextTransition(toolpath, nullptr, &end, &endDirection, nullptr, &start, &startDirection, &search,
                              &firstMarker, &closingMarker) == 0) {
      break;
    }
    ERR_PASS(BuildShapedLink(params, tolerance, clearanceZ, end, endDirection, start, startDirection, first.get(),
                             second.get(), blend.get(), &link));
    // Arc leads may yield too few points to form a move; the existing transition is then kept.
    if (link.size() < 2) continue;
    ERR_PASS(FillArray(link, linkPoints.get()));
    // Starts as gouging, so a link is accepted only if the check explicitly clears it.
    int32_t gouges = 1;
    ERR_PASS(PathOutputLinkGouges(0, linkPoints.get(), projector, positions.get(), &gouges));
    if (gouges != 0) continue;  // the span stays as it was
    CLSToolOp_t* cursor = nullptr;
    // Records are discarded only after the new link is built and checked, because a rejected link
    // needs the old ones.
    ClsDiscardRange(firstMarker, closingMarker, toolpath, &cursor);
    ERR_PASS(PathOutputInsertTransitionPoints(linkPoints.get(), &cursor, toolpath));
  }
  return 0;
}
