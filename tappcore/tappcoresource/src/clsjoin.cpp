/*
 * Copies motion from one record ring to the end of another, builds the link moves between the
 * pieces, and splits moves to change the feed. Both joins share AppendJoined, which walks the
 * source and calls a link function chosen by the caller, so a new kind of link needs only a new
 * function and its context. Feed changes come as a pair of operations: insertion marks the nodes
 * it adds with CLS_FLAG_SPLIT, and removal relies on that flag to tell them from other positions.
 * Joins and links leave earlier appends in place on a failure, while a split allocates all its
 * nodes before it touches the ring.
 */
#include "clsjoin.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "clsappend.h"
#include "clsarc.h"
#include "clsmotion.h"
#include "clsquery.h"
#include "cv.h"
#include "error.h"
#include "matrix.h"
#include "vec3.h"

namespace {

constexpr double SAME_POSITION = 1e-6;         // a link or move of no length
constexpr double SAME_DIRECTION = 1e-14;       // radial directions that agree
constexpr double NO_TURN = 1e-6;               // a rotary link without intermediate positions
constexpr double TOOL_CHANGE_DISTANCE = 1e-6;  // nine times the tool-change point's distance
// Ten equal steps give nine intermediate positions; the tenth would be the clearance point above
// the target, which is appended separately.
constexpr int32_t ROTARY_LINK_STEPS = 10;

// Tests the payload as well, so callers can read the position without another check. GOTO4AX and
// GOTO5AX records do not count here.
bool IsGotoOrAxis(const CLSToolOp_t* record) {
  return (record->type == CLS_GOTO || record->type == CLS_GOTOAXIS) && record->payload != nullptr;
}

int32_t AppendBareRecord(int32_t type, CLS_t* toolpath) {
  CLSToolOp_t* node = nullptr;
  ERR_PASS(ClsAllocRecord(type, toolpath, &node));
  BsListAppend(node, &toolpath->records);
  return 0;
}

// The clone is made for the target and the source is only read, which keeps its ring unchanged.
int32_t AppendCopy(const CLSToolOp_t* record, CLS_t* target) {
  CLSToolOp_t* copy = nullptr;
  ERR_PASS(ClsCloneRecord(record, target, &copy));
  BsListAppend(copy, &target->records);
  return 0;
}

// How the first copied GOTO is linked to the target's last position.
using LinkFn = int32_t (*)(const void* context, const CLSToolOp_t* first, const POINT3_t& from, CLS_t* target);

// Ignores the context, so null may be passed. From z 5 to z 2 the height is 5: the transfer stays
// level and the engage goes down 3.
int32_t ThreeAxisLink(const void*, const CLSToolOp_t* first, const POINT3_t& from, CLS_t* target) {
  const POINT3_t& to = *ClsPositionPoint(first);
  ERR_PASS(ClsLinkMove(&from, &to, std::max(to.z, from.z), target));
  return 0;
}

// Borrows the caller's pointers, so it is valid only while the join that received it runs.
struct RotaryLine {
  const POINT3_t* point;
  const POINT3_t* direction;
  double clearance;
};

// The context must be a RotaryLine. A first GOTO without tool axis gets the plain link instead.
int32_t RotaryLink(const void* context, const CLSToolOp_t* first, const POINT3_t& from, CLS_t* target) {
  if (first->type != CLS_GOTOAXIS) {
    ERR_PASS(ThreeAxisLink(context, first, from, target));
    return 0;
  }
  const auto* line = static_cast<const RotaryLine*>(context);
  ERR_PASS(ClsRotaryLinkMove(line->point, line->direction, line->clearance, &from, ClsPositionPoint(first), target));
  return 0;
}

int32_t AppendJoined(const int32_t* code, const CLS_t* source, CLS_t* target, LinkFn link, const void* context) {
  if (source == nullptr) return 0;
  if (target == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const CLSToolOp_t* first = ClsFirstPositionRecord(source);
  const CLSToolOp_t* last = ClsLastPositionRecord(source);
  if (first == nullptr || last == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const CLSToolOp_t* targetLast = ClsLastPositionRecord(target);
  const bool hasFrom = targetLast != nullptr;
  // Taken by value before anything is appended, so the link starts where the target ended before
  // this join.
  const POINT3_t from = hasFrom ? *ClsPositionPoint(targetLast) : POINT3_t{};
  bool linked = false;
  // The walk has no end test of its own: it stops after copying last, which lets a source with a
  // single position be copied once.
  for (const CLSToolOp_t* record = first;; record = BsListNext(record)) {
    if (!linked && IsGotoOrAxis(record)) {
      if (code != nullptr) ERR_PASS(ClsAppendColor(*code, target));
      if (hasFrom) ERR_PASS(link(context, record, from, target));
      // Restores the cutting state, since a link ends under an ENGAGE marker. The record copied
      // next repeats the link's end point.
      ERR_PASS(ClsAppendColor(CLS_MOTION_CUT, target));
      linked = true;
    } else if (!linked && code != nullptr) {
      ERR_PASS(ClsAppendColor(*code, target));
    }
    ERR_PASS(AppendCopy(record, target));
    if (record == last) break;
  }
  return 0;
}

// A zero-filled GOTO or GOTO with tool axis, flagged, not linked.
int32_t NewSplitGoto(const POINT3_t& point, CLS_t* toolpath, CLSToolOp_t** out) {
  // The node is not in the ring yet; until the caller inserts it, the caller must free it on a
  // failure.
  ERR_PASS(ClsAllocRecord(CLS_GOTO, toolpath, out));
  ClsPayload<CLSGOTO_t>(*out)->point = point;
  (*out)->flags |= CLS_FLAG_SPLIT;
  return 0;
}

// The split point of a move from start about an arc, or -2 when the distance
// lies outside the arc.
int32_t ArcSplitPoint(const CLSCIRCLE_t& arc, const POINT3_t& start, const POINT3_t& end, double distance,
                      POINT3_t* point) {
  // Written as a negation so that a NaN radius fails too; the radius is a divisor below.
  if (!(arc.radius > MATH_ZERO)) ERR_RETURN(ERR_DEGENERATE);
  if (!(distance >= 0.0) || distance > ClsArcLength(&arc, &start, &end)) ERR_RETURN(ERR_BAD_ARGUMENT);
  POINT3_t axis = arc.axis;
  ERR_PASS(MathNormalize(&axis));
  // Arc length over radius is the angle in radians: a distance of 5 on a radius of 10 turns start
  // by 0.5 about the axis.
  MathRotatePointAboutLine(&start, &arc.centre, &axis, distance / arc.radius, point);
  return 0;
}

int32_t LineSplitPoint(const POINT3_t& start, const POINT3_t& end, double distance, POINT3_t* point) {
  const POINT3_t along = MathSub(end, start);
  const double length = MathLength(along);
  // A distance above 0 that passes this test implies a length above 0, so the division below is
  // sound. On a move of length 10, a distance of 4 scales the vector by 0.4.
  if (!(distance >= 0.0) || distance > length) ERR_RETURN(ERR_BAD_ARGUMENT);
  *point = distance > 0.0 ? Vec3AddScaled(start, distance / length, along) : start;
  return 0;
}

// Unlinks first, then recycles. Only the local pointer is handed over, so the caller's copy must
// not be used afterwards.
void RemoveRecord(CLSToolOp_t* record, CLS_t* toolpath) {
  BsListRemove(record, &toolpath->records);
  (void)ClsRecycleRecord(toolpath, &record);  // both given: it cannot fail
}

// The position record nearest before record, down to the first record.
CLSToolOp_t* PositionBefore(const CLS_t* toolpath, const CLSToolOp_t* record) {
  // In a ring the head's predecessor is the tail, so searching on from here would find a position
  // at the toolpath's end.
  if (record == toolpath->records) return nullptr;
  return ClsFindBackward(toolpath, BsListPrev(record), [](const CLSToolOp_t* r) { return ClsIsPositionRecord(r); });
}

// The last flagged CIRCLE between record and the next position record.
CLSToolOp_t* SplitArcAfter(const CLS_t* toolpath, CLSToolOp_t* record) {
  CLSToolOp_t* found = nullptr;
  for (CLSToolOp_t* node = BsListNext(record); node != toolpath->records && !ClsIsPositionRecord(node);
       node = BsListNext(node)) {
    if (node->type == CLS_CIRCLE && (node->flags & CLS_FLAG_SPLIT) != 0) found = node;
  }
  return found;
}

}  // namespace

int32_t ClsAppendCls(const int32_t* code, const CLS_t* source, CLS_t* target) {
  ERR_PASS(AppendJoined(code, source, target, ThreeAxisLink, nullptr));
  return 0;
}

int32_t ClsAppendClsRotary(const int32_t* code, const POINT3_t* axisPoint, const POINT3_t* axisDirection,
                           double clearance, const CLS_t* source, CLS_t* target) {
  // Checked before the source, so a null axis fails even where a null source alone would return 0.
  if (axisPoint == nullptr || axisDirection == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const RotaryLine line{axisPoint, axisDirection, clearance};
  ERR_PASS(AppendJoined(code, source, target, RotaryLink, &line));
  return 0;
}

int32_t ClsLinkMove(const POINT3_t* from, const POINT3_t* to, double height, CLS_t* toolpath) {
  if (from == nullptr || to == nullptr || toolpath == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Only X and Y count: for points one above the other nothing is appended, and in a join the
  // copied GOTO itself makes the vertical move.
  if (Vec3DistanceXY(*from, *to) <= SAME_POSITION) return 0;
  const POINT3_t above{from->x, from->y, height};
  const POINT3_t over{to->x, to->y, height};
  ERR_PASS(ClsAppendColor(CLS_MOTION_RETRACT, toolpath));
  ERR_PASS(ClsAppendGoto(&above, nullptr, toolpath));
  ERR_PASS(ClsAppendColor(CLS_MOTION_TRANSFER, toolpath));
  ERR_PASS(ClsAppendGoto(&over, nullptr, toolpath));
  ERR_PASS(ClsAppendColor(CLS_MOTION_ENGAGE, toolpath));
  ERR_PASS(ClsAppendGoto(to, nullptr, toolpath));
  return 0;
}

int32_t ClsAppendGotoIfMoved(POINT3_t* current, const POINT3_t* target, CLS_t* toolpath) {
  if (current == nullptr || target == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (toolpath != nullptr && MathDistance(*current, *target) > SAME_POSITION) {
    ERR_PASS(ClsAppendGoto(target, nullptr, toolpath));
  }
  *current = *target;
  return 0;
}

int32_t ClsAppendToolChangeMove(const MACHINE_t* machine, CLS_t* toolpath) {
  if (machine == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  const POINT3_t& point = machine->toolChangePoint;
  if (MathPointIsZero(&point) != 0 || toolpath == nullptr) return 0;
  ERR_PASS(AppendBareRecord(CLS_RAPID, toolpath));
  // A point 1e-7 from the origin gives 9e-7 and so gets the RAPID record without a GOTO.
  if (9.0 * MathLength(point) > TOOL_CHANGE_DISTANCE) ERR_PASS(ClsAppendGoto(&point, nullptr, toolpath));
  return 0;
}

int32_t ClsRotaryLinkMove(const POINT3_t* axisPoint, const POINT3_t* axisDirection, double clearance,
                          const POINT3_t* from, const POINT3_t* to, CLS_t* toolpath) {
  if (axisPoint == nullptr || axisDirection == nullptr || from == nullptr || to == nullptr || toolpath == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  POINT3_t direction = *axisDirection;
  ERR_PASS(MathNormalize(&direction));
  // The projection takes the line as two points, so a second one is made a unit along the axis.
  const POINT3_t alongAxis = MathAdd(*axisPoint, direction);
  POINT3_t fromFoot{}, toFoot{};
  double parameter = 0.0;
  CvProjectPointOnLine3D(from, axisPoint, &alongAxis, &fromFoot, &parameter, nullptr);
  CvProjectPointOnLine3D(to, axisPoint, &alongAxis, &toFoot, &parameter, nullptr);
  // A point on the axis has no radial direction to retract along.
  POINT3_t fromRadial = MathSub(*from, fromFoot);
  POINT3_t toRadial = MathSub(*to, toFoot);
  // Both radials are normalized before the first append, so a point on the axis fails with the
  // toolpath untouched.
  ERR_PASS(MathNormalize(&fromRadial));
  ERR_PASS(MathNormalize(&toRadial));
  // Near the axis, two points within 1e-6 can still face different ways, so the radial directions
  // must agree as well.
  if (MathDistance(*from, *to) <= SAME_POSITION && std::fabs(MathDot(fromRadial, toRadial) - 1.0) <= SAME_DIRECTION) {
    return 0;
  }
  // The clearance is measured from the axis, not added to the point's radius: with 50, a point at
  // radius 30 retracts to radius 50.
  const POINT3_t fromClear = Vec3AddScaled(fromFoot, clearance, fromRadial);
  ERR_PASS(ClsAppendColor(CLS_MOTION_RETRACT, toolpath));
  ERR_PASS(ClsAppendGotoAxis(&fromClear, &fromRadial, toolpath));

  double turn = 0.0;
  (void)MathAngleBetweenVectors(&fromRadial, &toRadial, &direction, &turn);  // both are unit vectors
  POINT3_t turnAxis = direction;
  // A turn of 270 degrees about the axis becomes 90 degrees about the reversed axis.
  if (turn > MATH_PI) {
    turnAxis = MathScale(direction, -1.0);
    turn = MATH_TWO_PI - turn;
  }
  if (turn > NO_TURN) {
    const double step = turn / ROTARY_LINK_STEPS;
    MATRIX3_t rotation{};
    Mat3RotationCosSin(std::cos(step), std::sin(step), &turnAxis, &rotation);
    POINT3_t feetStep = MathSub(toFoot, fromFoot);
    const double feetDistance = MathLength(feetStep);
    // When the feet coincide the vector stays unscaled, which avoids a division by zero.
    if (feetDistance > SAME_POSITION) feetStep = MathScale(feetStep, 1.0 / feetDistance);
    ERR_PASS(ClsAppendColor(CLS_MOTION_TRANSFER, toolpath));
    POINT3_t radial = fromRadial;
    // Turn and axial travel advance together, tracing a helix. For 90 degrees and feet 20 apart,
    // step 3 lies at 27 degrees and 6 along.
    for (int32_t i = 1; i < ROTARY_LINK_STEPS; ++i) {
      radial = Mat3Apply(rotation, radial);
      const double along = feetDistance * i / ROTARY_LINK_STEPS;
      const POINT3_t point = Vec3AddScaled(Vec3AddScaled(fromFoot, along, feetStep), clearance, radial);
      ERR_PASS(ClsAppendGotoAxis(&point, &radial, toolpath));
    }
  }
  // Computed from the target's own radial, so rounding gathered by the repeated rotation does not
  // reach the end of the link.
  const POINT3_t toClear = Vec3AddScaled(toFoot, clearance, toRadial);
  ERR_PASS(ClsAppendGotoAxis(&toClear, &toRadial, toolpath));
  ERR_PASS(ClsAppendColor(CLS_MOTION_ENGAGE, toolpath));
  ERR_PASS(ClsAppendGotoAxis(to, &toRadial, toolpath));
  return 0;
}

int32_t ClsInsertFeedChangeAt(CLSToolOp_t* record, double distance, double factor, CLS_t* toolpath) {
  if (toolpath == nullptr || record == nullptr || !IsGotoOrAxis(record)) ERR_RETURN(ERR_BAD_ARGUMENT);
  CLSToolOp_t* end = nullptr;
  CLSToolOp_t* last = nullptr;  // the move's last CIRCLE or FEED CHANGE
  for (CLSToolOp_t* node = BsListNext(record); node != toolpath->records; node = BsListNext(node)) {
    if (IsGotoOrAxis(node)) {
      end = node;
      break;
    }
    // Keeps the latest of the two kinds. After an earlier straight split the FEED CHANGE follows
    // its GOTO, and a new split of the rest must go behind it to leave that factor in force first.
    if ((node->type == CLS_CIRCLE || node->type == CLS_FEEDCHANGE) && node->payload != nullptr) last = node;
  }
  if (end == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const POINT3_t& start = *ClsPositionPoint(record);
  const POINT3_t& finish = *ClsPositionPoint(end);
  const bool onArc = last != nullptr && last->type == CLS_CIRCLE;
  POINT3_t split{};
  if (onArc) {
    ERR_PASS(ArcSplitPoint(*ClsPayload<CLSCIRCLE_t>(last), start, finish, distance, &split));
  } else {
    ERR_PASS(LineSplitPoint(start, finish, distance, &split));
  }
  // Every node first, so that a failure leaves the toolpath as it was.
  CLSToolOp_t* splitGoto = nullptr;
  CLSToolOp_t* change = nullptr;
  CLSToolOp_t* rest = nullptr;
  int32_t made = NewSplitGoto(split, toolpath, &splitGoto);
  if (made >= 0) made = ClsAllocRecord(CLS_FEEDCHANGE, toolpath, &change);
  if (made >= 0 && onArc) made = ClsCloneRecord(last, toolpath, &rest);
  // The copied CIRCLE is made last, so on a failure only the two earlier nodes can need freeing.
  if (made < 0) {
    ClsFreeRecord(&splitGoto);
    ClsFreeRecord(&change);
    ERR_RETURN(made);
  }
  ClsPayload<CLSFEEDCHANGE_t>(change)->factor = factor;
  // Inserted in order from here, an arc move A, CIRCLE, B becomes A, CIRCLE, split GOTO, FEED
  // CHANGE, CIRCLE copy, B; a straight move A, B becomes A, split GOTO, FEED CHANGE, B.
  CLSToolOp_t* cursor = last != nullptr ? last : record;
  BsListInsertAfter(splitGoto, &cursor);
  cursor = splitGoto;
  BsListInsertAfter(change, &cursor);
  cursor = change;
  if (rest != nullptr) {
    rest->flags |= CLS_FLAG_SPLIT;
    BsListInsertAfter(rest, &cursor);
  }
  return 0;
}

int32_t ClsRemoveFeedChanges(CLS_t* toolpath) {
  if (toolpath == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Collected before anything is removed, because removal changes the links and possibly the head
  // that the walk depends on.
  std::vector<CLSToolOp_t*> changes;
  if (toolpath->records == nullptr) return 0;
  CLSToolOp_t* node = toolpath->records;
  do {
    if (node->type == CLS_FEEDCHANGE) changes.push_back(node);
    node = BsListNext(node);
  } while (node != toolpath->records);
  for (CLSToolOp_t* change : changes) {
    CLSToolOp_t* splitGoto = PositionBefore(toolpath, change);
    if (splitGoto != nullptr && (splitGoto->flags & CLS_FLAG_SPLIT) != 0) {
      // Both searches start from the FEED CHANGE, so it has to stay in the ring until its split
      // GOTO and arc copy are gone.
      CLSToolOp_t* rest = SplitArcAfter(toolpath, change);
      if (rest != nullptr) RemoveRecord(rest, toolpath);
      RemoveRecord(splitGoto, toolpath);
    }
    RemoveRecord(change, toolpath);
  }
  return 0;
}
