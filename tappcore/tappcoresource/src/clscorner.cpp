/*
 * Finds the sharp corners along a toolpath range and lowers the feed around them, and supplies the
 * arc geometry and feed values for such work. The corners are collected first, in path order, each
 * judged by the angle between the move that arrives and the move that leaves, with an arc counted
 * by its tangent. Only then do feed changes go in, at set path distances before and after a
 * corner. GOTOs repeated at one place are treated as a single stop, which is why the searches keep
 * stepping to the end of a run.
 */
#include "clscorner.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "clsarc.h"
#include "clsjoin.h"
#include "clsmotion.h"
#include "clspath.h"
#include "clsquery.h"
#include "clstransform.h"
#include "cvarc.h"
#include "dbgdraw.h"
#include "error.h"
#include "matrix.h"
#include "ring.h"
#include "tracebuild.h"
#include "tracemeasure.h"
#include "vec3.h"

namespace {

constexpr double SAME_PLACE = 1e-14;   // walks step over repeated GOTOs by this
constexpr double SHARP_MARGIN = 0.1;   // degrees added to the largest corner angle
constexpr double SHORT_VECTOR = 1e-6;  // a start this near the centre has no quarter turn
constexpr double SMALLEST_OFFSET = 1e-6;
constexpr double SMALLEST_RATIO = 0.001;  // a percentage ratio at most this counts as none
constexpr double FULL_FEED = 1.0;

bool IsGotoOrAxis(const CLSToolOp_t* record) {
  return record != nullptr && (record->type == CLS_GOTO || record->type == CLS_GOTOAXIS);
}

bool IsCircle(const CLSToolOp_t* record) {
  return record != nullptr && record->type == CLS_CIRCLE && record->payload != nullptr;
}

CLSRANGE_t At(CLSRANGE_t range, CLSToolOp_t* cursor) {
  range.cursor = cursor;
  return range;
}

// The last (forward) or first (backward) GOTO of the run at record's place;
// record itself when it is no GOTO.
CLSToolOp_t* RunEnd(const CLSRANGE_t& range, CLSToolOp_t* record, bool forward) {
  CLSToolOp_t* end =
      forward ? ClsRangeWalkForward(At(range, record), SAME_PLACE) : ClsRangeWalkBack(At(range, record), SAME_PLACE);
  // When the walk finds nothing the record stands for its own run, so callers need no null test.
  return end != nullptr ? end : record;
}

// The nearest GOTO or CIRCLE from record towards end (tested last); null
// when the walk reaches end without one.
CLSToolOp_t* NearestMove(CLSToolOp_t* record, const CLSToolOp_t* end, bool forward) {
  const CLSToolOp_t* start = record;
  for (;;) {
    if (ClsIsGotoOrCircle(record)) return record;
    // The end is tested after the record itself, so a move lying on the end still counts. The test
    // against start below stops the walk after one round when the end is not met.
    if (record == end) return nullptr;
    record = forward ? BsListNext(record) : BsListPrev(record);
    if (record == start) return nullptr;
  }
}

// One corner direction: towards the corner (into) or away from it.
int32_t MoveDirection(const CLSToolOp_t* corner, const CLSRANGE_t& range, bool into, POINT3_t* direction) {
  const CLSToolOp_t* end = into ? range.first : range.last;
  // A corner on the range's edge has no move on that side; stepping past it would leave the range
  // and go on round the ring.
  if (corner == end) ERR_RETURN(ERR_FAILED);
  CLSToolOp_t* move = NearestMove(into ? BsListPrev(corner) : BsListNext(corner), end, !into);
  if (move == nullptr) ERR_RETURN(ERR_FAILED);
  if (move->type == CLS_CIRCLE) {
    // An arc before the corner reaches it along its end tangent, and an arc after it leaves along
    // its start tangent. The line to a neighbouring GOTO would give the chord instead.
    ERR_PASS(into ? ClsArcTangents(move, nullptr, direction) : ClsArcTangents(move, direction, nullptr));
  } else {
    const POINT3_t& there = *ClsPositionPoint(move);
    const POINT3_t& here = *ClsPositionPoint(corner);
    *direction = into ? MathSub(here, there) : MathSub(there, here);
  }
  ERR_PASS(MathNormalize(direction));
  return 0;
}

int32_t CornerDirections(CLSRANGE_t range, const CLSCORNERTEST_t& test, POINT3_t* in, POINT3_t* out) {
  CLSToolOp_t* cursor = range.cursor;
  if (cursor == nullptr || cursor->type != CLS_GOTO || (in == nullptr && out == nullptr)) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  CLSToolOp_t* backRun = ClsRangeWalkBack(range, SAME_PLACE);
  CLSToolOp_t* forwardRun = ClsRangeWalkForward(range, SAME_PLACE);
  // At either edge of the range that side is not measured: its output stays zero and the call
  // still succeeds.
  const bool measureIn = in != nullptr && backRun != nullptr && backRun != range.first;
  const bool measureOut = out != nullptr && forwardRun != nullptr && forwardRun != range.last;
  if (in != nullptr) *in = {};
  if (out != nullptr) *out = {};
  // The walks stop once the total is too large: on a finely divided curve
  // they would otherwise cross it whole at every point
  // (bench/clscorner_bench.cpp).
  double length = 0.0;
  CLSToolOp_t* back = nullptr;
  CLSToolOp_t* forward = nullptr;
  ERR_PASS(ClsRangeShortMovesWithin(range, test.shortMoveLength, test.largestShortTotal, &back, &forward, &length));
  if (length > test.largestShortTotal) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Short moves on both sides: a finely divided curve, not a corner.
  if (back != backRun && forward != forwardRun) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Measured from back and forward rather than from the cursor, so short moves on one side of the
  // corner do not set its direction.
  if (measureIn) ERR_PASS(MoveDirection(back, range, true, in));
  if (measureOut) ERR_PASS(MoveDirection(forward, range, false, out));
  return 0;
}

bool IsPositionOrAxis(const CLSToolOp_t* record) { return IsGotoOrAxis(record); }

// The position at which the run of the first distinct position after
// record ends; null when it reaches the range's last record.
CLSToolOp_t* NextDistinctRun(const CLSRANGE_t& range, CLSToolOp_t* record) {
  CLSToolOp_t* next = ClsRangeFindNext(At(range, record), IsPositionOrAxis, ClsNever);
  if (next == nullptr || next == range.last) return nullptr;
  // RunEnd serves only this test. What is returned is the first record of the run, and the caller
  // steps to its end itself.
  if (RunEnd(range, next, true) == range.last) return nullptr;
  return next;
}

// True when target lies in (from, to].
bool Reaches(const CLSToolOp_t* from, const CLSToolOp_t* to, const CLSToolOp_t* target) {
  // The record from is not tested, and to must be reachable going forward, or the loop would not
  // end.
  for (const CLSToolOp_t* record = from; record != to;) {
    record = BsListNext(record);
    if (record == target) return true;
  }
  return false;
}

// A feed change the distance along the move after record; out of memory is
// the only failure that counts.
int32_t InsertFeedChange(CLSToolOp_t* record, double distance, double factor, CLS_t* toolpath) {
  const int32_t inserted = ClsInsertFeedChangeAt(record, distance, factor, toolpath);
  if (inserted == ERR_OUT_OF_MEMORY) ERR_RETURN(inserted);
  return 0;
}

int32_t ReduceBefore(const CLSRANGE_t& range, CLSToolOp_t* corner, const CLSCORNERFEED_t& parameters) {
  // A negative distance searches backwards, and the variable comes back holding the distance of
  // the record found. With distanceBefore 5 and a record 8 back, the change goes 8 - 5 = 3 along
  // the move after it, which is 5 ahead of the corner. When no record lies that far back there is
  // no reduction.
  double distance = -parameters.distanceBefore;
  CLSToolOp_t* start = ClsRangeFindAtDistance(At(range, corner), &distance);
  if (start == nullptr) return 0;
  ERR_PASS(InsertFeedChange(start, std::fabs(std::fabs(distance) - parameters.distanceBefore), parameters.feedFactor,
                            range.toolpath));
  return 0;
}

int32_t RestoreAfter(const CLSRANGE_t& range, CLSToolOp_t* corner, const CLSCORNERFEED_t& parameters) {
  double distance = parameters.distanceAfter;
  CLSToolOp_t* reached = ClsRangeFindAtDistance(At(range, corner), &distance);
  if (reached == nullptr || range.toolpath == nullptr) return 0;
  // Back to the first GOTO of the run, as a repeated one would have a move of no length before it.
  CLSToolOp_t* arrival = ClsRangeWalkBack(At(range, reached), SAME_PLACE);
  if (arrival == nullptr) return 0;
  // Searched over the whole toolpath, not just the range.
  CLSToolOp_t* start = ClsRangeFindPrev(ClsRangeOfToolpath(range.toolpath, arrival), ClsIsPosition);
  if (start == nullptr) return 0;
  const double moveLength = ClsPathLength(start, arrival);
  // The insertion is measured from the start of the move, so the overshoot is taken off its
  // length. With distanceAfter 5, an arrival 8 past the corner and a move of length 6, the
  // overshoot is 3 and the change goes 6 - 3 = 3 after start, which is 5 past the corner.
  ERR_PASS(InsertFeedChange(start, moveLength - std::fabs(std::fabs(distance) - parameters.distanceAfter), FULL_FEED,
                            range.toolpath));
  return 0;
}

// The pointer to member lets the three public ratios share one rule. The sign is dropped: 50 and
// -50 both give 0.5. A value outside the limits means full feed, so 150 gives 1, and so does 0.05,
// whose ratio of 0.0005 is too small.
double PercentRatio(const MOP_t* operation, const FEEDPARAMS_t* feeds, double FEEDPARAMS_t::*percentage) {
  if (feeds == nullptr || operation == nullptr || MopClassOfType(operation->type) != MOP_CLASS_TOOLPATH) {
    return FULL_FEED;
  }
  const double ratio = std::fabs(feeds->*percentage) / 100.0;
  return ratio > SMALLEST_RATIO && ratio <= 1.0 ? ratio : FULL_FEED;
}

}  // namespace

int32_t ClsReduceFeedAtCorners(CLSRANGE_t range, const CLSCORNERFEED_t* parameters) {
  if (parameters == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (!parameters->enabled) return 0;
  // Collected before anything is inserted, so that the new feed records play no part in the corner
  // search.
  const std::vector<CLSToolOp_t*> corners = ClsCollectSharpCorners(range, parameters->test);
  bool reduce = true;
  // With corners at path lengths 0, 3 and 50 and a smallest gap of 10, the feed drops before the
  // first and stays low through the second, as 3 is within the gap. It is restored after the
  // second, then drops and is restored again around the third.
  for (size_t i = 0; i < corners.size(); ++i) {
    if (reduce) ERR_PASS(ReduceBefore(range, corners[i], *parameters));
    // A next corner within the gap keeps the reduction running through both.
    reduce = i + 1 == corners.size() || ClsPathLength(corners[i], corners[i + 1]) > parameters->smallestGap;
    if (reduce) ERR_PASS(RestoreAfter(range, corners[i], *parameters));
  }
  return 0;
}

std::vector<CLSToolOp_t*> ClsCollectSharpCorners(CLSRANGE_t range, const CLSCORNERTEST_t& test) {
  std::vector<CLSToolOp_t*> corners;
  CLSToolOp_t* first = ClsRangeFindFirst(range, IsPositionOrAxis);
  // The first and last positions are no corners, having a move on one side only, so the search
  // needs a distinct position between them. For GOTOs at A, A, B, B, C it starts at the first B,
  // stops at C and tests only the second B.
  if (first == nullptr || RunEnd(range, first, true) == range.last) return corners;
  CLSToolOp_t* second = NextDistinctRun(range, RunEnd(range, first, true));
  if (second == nullptr) return corners;
  CLSToolOp_t* lastPosition =
      IsPositionOrAxis(range.last) ? range.last : ClsRangeFindPrev(At(range, range.last), IsPositionOrAxis);
  if (lastPosition == nullptr) return corners;
  CLSToolOp_t* lastRun = RunEnd(range, lastPosition, false);
  if (lastRun == second) return corners;
  for (CLSToolOp_t* record = second; record != lastRun && record != range.last;) {
    if (record->type != CLS_GOTO) {
      record = BsListNext(record);
      continue;
    }
    // The last GOTO of the run stands for the corner, so the record after it begins the move away.
    CLSToolOp_t* corner = RunEnd(range, record, true);
    // A run that takes in the start of the last position belongs to the path's end and is not
    // tested.
    if (Reaches(record, corner, lastRun)) break;
    if (ClsIsSharpCorner(At(range, corner), test)) corners.push_back(corner);
    if (corner == range.last) break;
    record = BsListNext(corner);
  }
  return corners;
}

int32_t ClsCornerDirections(CLSRANGE_t range, const CLSCORNERTEST_t& test, POINT3_t* in, POINT3_t* out) {
  ERR_PASS(CornerDirections(range, test, in, out));
  return 0;
}

double ClsCornerAngle(CLSRANGE_t range, const CLSCORNERTEST_t& test) {
  POINT3_t in{}, out{};
  if (CornerDirections(range, test, &in, &out) < 0) return 0.0;
  // The minus sign makes this the angle between the two legs: straight on gives 180, a
  // right-angled turn 90 and a reversal 0. The clamp matters because rounding can take the product
  // of unit vectors just past 1, where acos gives NaN.
  const double cosine = std::clamp(-MathDot(in, out), -1.0, 1.0);
  return MathRadToDeg(std::acos(cosine));
}

bool ClsIsSharpCorner(CLSRANGE_t range, const CLSCORNERTEST_t& test) {
  // Smaller angles are sharper. With a largest angle of 90, a corner measured at 90.05 still
  // counts and one at 90.2 does not.
  return ClsCornerAngle(range, test) <= test.largestAngle + SHARP_MARGIN;
}

int32_t ClsArcTangents(const CLSToolOp_t* arc, POINT3_t* startTangent, POINT3_t* endTangent) {
  if (startTangent != nullptr) *startTangent = {};
  if (endTangent != nullptr) *endTangent = {};
  if (!IsCircle(arc)) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (startTangent == nullptr && endTangent == nullptr) return 0;
  // A CIRCLE record holds no end points; they are the nearest positions before and after it.
  const CLSToolOp_t* start = ClsFindRound(arc, false, IsGotoOrAxis);
  const CLSToolOp_t* end = ClsFindRound(arc, true, IsGotoOrAxis);
  if (start == nullptr || end == nullptr) ERR_RETURN(ERR_FAILED);
  const CLSCIRCLE_t* circle = ClsPayload<CLSCIRCLE_t>(arc);
  POINT3_t axis = circle->axis;
  ERR_PASS(MathNormalize(&axis));
  auto tangentAt = [&](const CLSToolOp_t* position, POINT3_t* tangent) -> int32_t {
    // The tangent is the radius turned a quarter about the axis, so the axis sets the sense of
    // travel. With centre (0, 0, 0), axis +Z and start (5, 0, 0) the start tangent is (0, 1, 0).
    const POINT3_t radial = MathSub(*ClsPositionPoint(position), circle->centre);
    (void)MathRotateVectorAboutAxis(&radial, &axis, 0.5 * MATH_PI, tangent);  // always 0
    return MathNormalize(tangent);
  };
  if (startTangent != nullptr) ERR_PASS(tangentAt(start, startTangent));
  if (endTangent != nullptr) ERR_PASS(tangentAt(end, endTangent));
  return 0;
}

double ClsCircleLength(const CLSToolOp_t* record) {
  if (!IsCircle(record)) return 0.0;
  const CLSToolOp_t* start = ClsFindRound(record, false, IsGotoOrAxis);
  const CLSToolOp_t* end = ClsFindRound(record, true, IsGotoOrAxis);
  // Without a position on both sides the arc has no length to measure, and the result is the same
  // 0 as for a record that is no arc.
  if (start == nullptr || end == nullptr) return 0.0;
  return ClsArcLength(ClsPayload<CLSCIRCLE_t>(record), ClsPositionPoint(start), ClsPositionPoint(end));
}

// Has the signature of ClsCircleLength, so it fits wherever that function does when arcs are to
// count for nothing.
double ClsZeroLength(const CLSToolOp_t*) { return 0.0; }

int32_t ClsArcMidpointAndSweep(const POINT3_t* start, const POINT3_t* end, const POINT3_t* centre, const POINT3_t* axis,
                               POINT3_t* midpoint, double* sweep) {
  if (start == nullptr || end == nullptr || centre == nullptr || axis == nullptr || midpoint == nullptr ||
      sweep == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const CLSCIRCLE_t arc{*centre, *axis, 0.0, 0.0, 0};
  CLSARCFRAME_t measured{};
  ERR_PASS(ClsArcMeasure(&arc, start, end, &measured));
  *sweep = measured.sweep == 0.0 ? MATH_TWO_PI : measured.sweep;
  // A sweep of zero means that start and end coincide, and is taken as a full circle. Half the
  // sweep turns the start's in-plane vector u: (5, 0) becomes (0, 5) for a half circle and (-5, 0)
  // for a full one.
  const double half = 0.5 * *sweep;
  const POINT3_t& u = measured.u;
  const double cosine = std::cos(half);
  const double sine = std::sin(half);
  *midpoint = ClsArcFramePoint(&arc, &measured.frame, u.x * cosine - u.y * sine, u.x * sine + u.y * cosine);
  return 0;
}

int32_t ClsArcTangentsByTrace(const POINT3_t* start, const POINT3_t* end, const POINT3_t* centre, const POINT3_t* axis,
                              POINT3_t* midpoint, POINT3_t* startTangent, POINT3_t* endTangent) {
  // A negative colour turns the drawing off.
  ERR_PASS(ClsArcTangentsByTraceDrawn(-1, start, end, centre, axis, midpoint, startTangent, endTangent));
  return 0;
}

int32_t ClsArcTangentsByTraceDrawn(int32_t colour, const POINT3_t* start, const POINT3_t* end, const POINT3_t* centre,
                                   const POINT3_t* axis, POINT3_t* midpoint, POINT3_t* startTangent,
                                   POINT3_t* endTangent) {
  if (startTangent == nullptr || endTangent == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  double sweep = 0.0;
  ERR_PASS(ClsArcMidpointAndSweep(start, end, centre, axis, midpoint, &sweep));
  TRACE_t* trace = nullptr;
  // The start and end alone would leave open which way round the arc goes; the midpoint settles
  // it.
  const int32_t created = TraceCreateArc(start, midpoint, end, &trace);
  if (created < 0) ERR_RETURN(created);
  if (trace == nullptr) ERR_RETURN(ERR_FAILED);
  if (colour >= 0) DbgDrawTraceIfAny(colour, trace);
  POINT3_t point{};
  int32_t status = TraceGetEnds(0, trace, &point, startTangent);
  if (status >= 0) status = TraceGetEnds(1, trace, &point, endTangent);
  // Freed before the status is looked at, so that a failed reading does not leak the trace.
  RingFree(&trace);
  if (status < 0) ERR_RETURN(status);
  return 0;
}

int32_t ClsCircleMidpoint(const POINT3_t* start, const POINT3_t* end, const CLSCIRCLE_t* arc, POINT3_t* midpoint) {
  if (start == nullptr || end == nullptr || arc == nullptr || midpoint == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  CVARC_t measured{};
  FRAME_t frame{};
  const int32_t framed = CvArcFromCentre3D(0, &arc->centre, start, end, &measured, &frame);
  // When the centre, start and end lie on one line, as for a half circle, they define no plane,
  // and the arc's axis has to supply it. With axis +Z and the start at (5, 0, 0) from the centre,
  // the cross product points to +Y, halfway along the half circle.
  if (framed == ERR_COLLINEAR) {
    const POINT3_t radial = MathSub(*start, arc->centre);
    // A start on the centre has no direction to turn.
    if (MathLength(radial) <= SHORT_VECTOR) ERR_RETURN(ERR_FAILED);
    POINT3_t quarter = MathCross(arc->axis, radial);
    ERR_PASS(MathNormalize(&quarter));
    *midpoint = Vec3AddScaled(arc->centre, arc->radius, quarter);
    return 0;
  }
  if (framed < 0) ERR_RETURN(framed);
  // Half the sweep is used as an angle from the frame's X axis, which relies on that axis pointing
  // at the start. The distance from the centre is the record's radius, not one measured from the
  // points.
  const double half = 0.5 * (measured.endAngle - measured.startAngle);
  const POINT3_t inPlane = MathAdd(MathScale(frame.xAxis, std::cos(half) * arc->radius),
                                   MathScale(frame.yAxis, std::sin(half) * arc->radius));
  *midpoint = MathAdd(frame.origin, inPlane);
  return 0;
}

double ClsFeedForMotionCode(int32_t code, const FEEDPARAMS_t* feeds) {
  if (feeds == nullptr) return 0.0;
  switch (ClsColorToMotionKind(code)) {
    case CLS_KIND_ENGAGE: return feeds->engageFeed;
    case CLS_KIND_TRANSFER: return feeds->transferFeed;
    case CLS_KIND_RETRACT: return feeds->retractFeed;
    case CLS_KIND_APPROACH: return feeds->approachFeed;
    case CLS_KIND_PLUNGE: return feeds->plungeFeed;
    case CLS_KIND_DEPART: return feeds->departFeed;
    // Unlike the percentage ratios below, these have no limits: a cut feed of 1000 gives 500 at 50
    // percent, 1500 at 150 and 0 at 0.
    case CLS_KIND_FEEDFACTOR_CUT: return feeds->cutFeed * std::fabs(feeds->feedFactorPercent) / 100.0;
    case CLS_KIND_CUT_BOTTOMZ: return feeds->cutFeed * std::fabs(feeds->bottomCutPercent) / 100.0;
    // A code that is no motion marker also lands here and gets the cut feed.
    default: return feeds->cutFeed;
  }
}

double ClsFeedPercentRatio1(const MOP_t* operation, const FEEDPARAMS_t* feeds) {
  return PercentRatio(operation, feeds, &FEEDPARAMS_t::firstCutPercent);
}

double ClsFeedPercentRatio2(const MOP_t* operation, const FEEDPARAMS_t* feeds) {
  return PercentRatio(operation, feeds, &FEEDPARAMS_t::feedFactorPercent);
}

double ClsFeedPercentRatio3(const MOP_t* operation, const FEEDPARAMS_t* feeds) {
  return PercentRatio(operation, feeds, &FEEDPARAMS_t::bottomCutPercent);
}

void ClsOffsetAlongMsysZ(double distance, CLS_t* toolpath) {
  // An offset of at most 1e-6 either way does nothing at all: the change to world coordinates is
  // left out too.
  if (toolpath == nullptr || std::fabs(distance) <= SMALLEST_OFFSET) return;
  const POINT3_t down{0.0, 0.0, -distance};
  (void)ClsTranslate(toolpath, &down);  // fails only for a null vector
  // Copied before the change to world coordinates, so the last shift follows the axis as it stood,
  // whatever that step does to the toolpath's msys.
  const POINT3_t zAxis = toolpath->msys.zAxis;
  (void)ClsMsysToWorld(toolpath);  // fails only for a null toolpath
  const POINT3_t along = MathScale(zAxis, distance);
  (void)ClsTranslate(toolpath, &along);
}
