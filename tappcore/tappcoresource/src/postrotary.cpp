/*
 * Turns rotary, multi-axis and rotary table records into values of the posting variables
 * (coordinates, angles, directions, axis letter, rotation feed), and splits polar moves into
 * shorter ones. The state between calls lives in the variables: the absolute angles, in output
 * units, and the previous tool axis in the slots from SLOT_PREV_I on. A 4-axis position takes its
 * angle from both and then overwrites them, so positions must come in program order. A rotation
 * record changes the absolute angle but not the stored tool axis; PostTurnPreviousToolAxis brings
 * that axis into line. The subdividing functions use none of these variables and work on the
 * toolpath's record list alone.
 */
#include "postrotary.h"

#include <cmath>
#include <string_view>

#include "cls.h"
#include "cv.h"
#include "error.h"
#include "mathutil.h"
#include "postline.h"
#include "postmotion.h"
#include "postslot.h"
#include "postvar.h"
#include "pwr.h"
#include "ring.h"

namespace {

using View = std::u16string_view;

// Degrees to radians as the rotation records have always been converted;
// the exact factor (MathDegToRad) is used where the other angles are.
constexpr double kDegreesToRadians = 0.017453292519;

double AbsAngle(POSTVAR_t** index) { return PostSlotValue(index, SLOT_ABS_ANGLE, 0); }

// The turn angle B (radians) of a 4-axis position from the previous tool
// axis to the new one about the rotary axis.
double RotaryAngle(const POINT3_t& previousAxis, const POINT3_t& toolAxis, const POINT3_t& rotaryAxis,
                   double previousAngle, const POSTDEF_t& def) {
  // Parallel and opposite axes both give a normal of no length; only the sum tells them apart,
  // being zero when they are opposite. Parallel axes mean no turn, so the previous angle is
  // returned as it is, sign included.
  POINT3_t normal = MathCross(previousAxis, toolAxis);
  const POINT3_t sum = MathAdd(previousAxis, toolAxis);
  const bool reversed = std::fabs(sum.x) <= 1e-14 && std::fabs(sum.y) <= 1e-14 && std::fabs(sum.z) <= 1e-14;
  const double normalLength = MathLength(normal);
  if (normalLength < 1e-14 && !reversed) return previousAngle;
  if (def.GENERALMOTION_RestrictToPositiveAngles == 0) {
    // A reversed axis has no normal: its turn of pi counts as negative.
    const bool hasNormal = normalLength >= 1e-14;
    if (hasNormal) normal = MathScale(normal, 1.0 / normalLength);
    double turn = 0;
    // An axis too short to measure turns by 0.
    (void)MathAngleBetweenVectors(&previousAxis, &toolAxis, hasNormal ? &normal : nullptr, &turn);
    // A normal against the rotary axis raises the angle, one along it lowers it. From (0,0,1) to
    // (0,1,0) about X the cross product is (-1,0,0), its dot product with X is -1, and the angle
    // grows by pi/2. The result is not brought back into one turn, so it can go on growing over
    // many positions.
    return MathDot(normal, rotaryAxis) < 0 && hasNormal ? previousAngle + turn : previousAngle - turn;
  }
  // Angles within 0..2pi, the sign giving the direction of the turn. The
  // position is measured the way the unrestricted rule turns (a tool axis
  // turned about the rotary axis lowers the angle), so both name one
  // position for one tool axis.
  const POINT3_t up{0, 0, 1};
  // Measuring about the negated axis gives the same sense as the unrestricted rule: about X, a
  // tool axis of (0,1,0) lies at pi/2 from (0,0,1).
  const POINT3_t against = MathScale(rotaryAxis, -1.0);
  double target = 0;
  (void)MathAngleBetweenVectors(&up, &toolAxis, &against, &target);
  double from = std::fabs(previousAngle);
  // From zero, a target beyond half a turn is nearer going backwards, so the start counts as a
  // full turn: a target of 3*pi/2 then lies below it and comes out as -3*pi/2.
  if (from <= 1e-14 && target > MATH_PI) from = MATH_TWO_PI;
  if (std::fabs(from - target) <= 1e-14) return previousAngle;
  // A larger angle is a positive turn and a smaller one negative, except across zero between the
  // last and the first quarter. In degrees, 10 to 350 gives -350 and 350 to 10 gives 10, while 200
  // to 100 gives -100 and 100 to 300 gives 300.
  if (target >= from) return from < MATH_PI / 2 && target > 3 * MATH_PI / 2 ? -target : target;
  return from > 3 * MATH_PI / 2 && target < MATH_PI / 2 ? target : -target;
}

View DirectionText(View direction, const POSTDEF_t& def) {
  if (direction == u"CLW") return PostFieldView(def.GENERALMOTION_ClockwiseRotation);
  if (direction == u"CCLW") return PostFieldView(def.GENERALMOTION_CClockwiseRotation);
  return {};
}

// "CLW" and "CCLW" set a direction; other texts leave it.
void SetDirection(int slot, View direction, const POSTDEF_t& def, POSTVAR_t** index) {
  // The test keeps the empty text that DirectionText returns for other words from wiping out the
  // direction in force.
  if (direction == u"CLW" || direction == u"CCLW") PostVarSetText(PostSlot(index, slot), DirectionText(direction, def));
}

// The slots of one rotation: angle, absolute angle and the other solution.
struct AngleSlots {
  int angle;
  int absolute;
  int alternative;
};

constexpr AngleSlots kPrimary{SLOT_ANGLE, SLOT_ABS_ANGLE, SLOT_ANGLE_2};
constexpr AngleSlots kSecondary{SLOT_ANGLE_SECONDARY, SLOT_ABS_ANGLE_SECONDARY, SLOT_ANGLE_2_SECONDARY};

// An angle, and its other solution when given, both already scaled and
// rounded; GENERAL_Mode 1 outputs the angle less the previous absolute angle
// and the other solution less the size of the previous one.
using SetAngleFn = void (*)(POSTVAR_t*, double, const POSTDEF_t&);
void SetAngles(const AngleSlots& slots, double angle, const double* alternative, const POSTDEF_t& def,
               POSTVAR_t** index, SetAngleFn setAngle) {
  const bool incremental = def.GENERAL_Mode == 1;
  POSTVAR_t* absolute = PostSlot(index, slots.absolute);
  // Read before the absolute slot is overwritten below, or an incremental angle would come out as
  // 0. With 30 stored and a new angle of 50, the angle slot gets 20 and the absolute slot 50.
  const double previous = absolute != nullptr ? absolute->DoubleValue : 0.0;
  setAngle(PostSlot(index, slots.angle), incremental ? angle - previous : angle, def);
  setAngle(absolute, angle, def);
  POSTVAR_t* other = PostSlot(index, slots.alternative);
  if (alternative == nullptr || other == nullptr) return;
  const double previousOther = std::fabs(other->DoubleValue);
  setAngle(other, incremental ? *alternative - previousOther : *alternative, def);
}

// One GOTO4AX/GOTO5AX angle (degrees): pending with its other solution when
// it changed by more than 10^-n, or for the first position. 1 when changed.
int SetMultiAxisAngle(const AngleSlots& slots, double degrees, double alternativeDegrees, int positionSeen,
                      const POSTDEF_t& def, POSTVAR_t** index) {
  const double scale = def.GENERALMOTION_ScaleFactor;
  const int decimals = def.GENERALMOTION_NumOfDecimalPlaces;
  const double angle = MathRoundToDecimals(degrees * kDegreesToRadians * scale, decimals);
  // At the resolution of the angle as written, not of the coordinates.
  const double tolerance = PostChangeTolerance(decimals);
  const double previous = PostSlotValue(index, slots.absolute, 0);
  // Compared after rounding, so that a change too small to show does not count: with three
  // decimals and output in degrees, 30.0004 after 30 is still 30. On this return all three slots
  // of the rotation keep their values. Without GENERAL_ModalXYZ the angle is set for every
  // position.
  if (positionSeen != 0 && def.GENERAL_ModalXYZ != 0 && std::fabs(angle - previous) <= tolerance) return 0;
  PostVarMarkPending(PostSlot(index, slots.angle));
  const double alternative = MathRoundToDecimals(MathDegToRad(alternativeDegrees) * scale, decimals);
  SetAngles(slots, angle, &alternative, def, index, PostSetAngleA);
  return 1;
}

View MultiAxisDirection(int direction, const POSTDEF_t& def) {
  if (direction == -1) return PostFieldView(def.GENERALMOTION_ClockwiseRotation);
  if (direction == 1) return PostFieldView(def.GENERALMOTION_CClockwiseRotation);
  return {};
}

// The rotation angles of a ROT4AXIS/ROT5AXIS record: the primary, and with
// both also the secondary and the other solutions. scale turns radians into
// output units.
void SetRotationAngles(const CLSROTAXIS_t& rotation, bool both, double scale, const POSTDEF_t& def, POSTVAR_t** index) {
  const int decimals = def.GENERALMOTION_NumOfDecimalPlaces;
  auto scaled = [&](double radians) { return MathRoundToDecimals(radians * scale, decimals); };
  SetDirection(SLOT_ROTATION_DIR, PostFieldView(rotation.primaryDirection), def, index);
  const double primary = scaled(rotation.primaryAngle * kDegreesToRadians);
  // With a single rotation the other solution is passed as null, so SetAngles leaves the slot of
  // the second angle as it was.
  if (!both) {
    SetAngles(kPrimary, primary, nullptr, def, index, PostSetAngleB);
    return;
  }
  SetDirection(SLOT_ROTATION_DIR_SECONDARY, PostFieldView(rotation.secondaryDirection), def, index);
  const double otherPrimary = scaled(MathDegToRad(rotation.altPrimaryAngle));
  const double otherSecondary = scaled(MathDegToRad(rotation.altSecondaryAngle));
  SetAngles(kPrimary, primary, &otherPrimary, def, index, PostSetAngleB);
  SetAngles(kSecondary, scaled(rotation.secondaryAngle * kDegreesToRadians), &otherSecondary, def, index,
            PostSetAngleB);
}

void SetRotationFeedHigh(const POSTDEF_t& def, POSTVAR_t** index) {
  PostSetRotationFeedNumber(PostSlot(index, SLOT_ROTATION_FEEDVALUE), def.FEEDRATE_HighValue, def);
}

// Releases the records of a list onto the toolpath's free ring.
void RecycleAll(CLSToolOp_t** list, CLS_t* toolpath) {
  CLSToolOp_t* record = nullptr;
  while (*list != nullptr && BsListPopFirst(list, &record) == 0) ClsRecycleRecord(toolpath, &record);
}

// GOTO records for the points of the move from previous to point.
int SubdividedGotos(double tolerance, const POINT3_t& previous, const POINT3_t& point, CLS_t* toolpath,
                    CLSToolOp_t** gotos) {
  RING_t* points = nullptr;
  // The points end with the target of the move, so there is at least one GOTO to take the place of
  // the original record.
  ERR_PASS(PostSubdivideMove(tolerance, &previous, &point, &points));
  int code = 0;
  RINGNODE_t* node = points->first;
  for (int i = RingCount(points); i > 0 && code == 0; --i, node = BsListNext(node)) {
    CLSToolOp_t* record = nullptr;
    code = ClsAllocRecord(CLS_GOTO, toolpath, &record);
    if (code < 0) break;
    ClsPayload<CLSGOTO_t>(record)->point = *static_cast<const POINT3_t*>(node->data);
    BsListAppend(record, gotos);
  }
  RingFree(&points);
  if (code < 0) {
    // On failure the records made so far go back to the toolpath and the list is left empty. The
    // caller still holds the original record and can put it back.
    RecycleAll(gotos, toolpath);
    ERR_RETURN(code);
  }
  return 0;
}

}  // namespace

// Returns how many things the position has to state: the axis values that PostSetAxisValues
// counts, plus one for the angle. The point is first turned onto the rotary axis, then the angle
// is worked out from the stored tool axis and absolute angle, and last the new tool axis is stored
// for the next call. With a missing argument it returns 0 and leaves angleUnchanged alone.
int PostSetRotaryPosition(const CLSGOTOAXIS_t* position, const CLS_t* toolpath, int positionSeen, const POSTDEF_t* def,
                          const POINT3_t* axisPoint, const POINT3_t* axisDirection, int* angleUnchanged,
                          POSTVAR_t** index, const bool* force) {
  if (!PostReady(def, index) || position == nullptr || toolpath == nullptr || axisPoint == nullptr ||
      axisDirection == nullptr)
    return 0;
  int unchanged = 1;
  POINT3_t wrapped{};
  PostWrapPointToRotaryAxis(&position->point, axisPoint, axisDirection, &wrapped);
  const POINT3_t second{position->reserved[0], position->reserved[1], position->reserved[2]};
  const int decimals = def->MOTION_NumOfDecimalPlaces;
  const double unitScale = PostUnitScale(index);
  int count = 0;
  for (int axis = POST_AXIS_X; axis <= POST_AXIS_Z; ++axis) {
    const double scale = PostAxisScale(*def, axis);
    double first = scale * PostAxisComponent(wrapped, axis) * unitScale;
    // The tool offset is added after both scales, so it has to be in output units already; the
    // second position does not get it.
    if (axis == POST_AXIS_Z) first += PostSlotValue(index, SLOT_TOOL_ZOFFSET, 0);
    const double other = scale * PostAxisComponent(second, axis) * unitScale;
    count += PostSetAxisValues(axis, MathRoundToDecimals(first, decimals), MathRoundToDecimals(other, decimals),
                               positionSeen, force, *def, index);
  }

  // Read before the loop further down stores the new tool axis. The slots for I, J and K must
  // follow one another in the order of the axis numbers, since that loop reaches them by adding
  // the axis.
  const POINT3_t previousAxis{PostSlotValue(index, SLOT_PREV_I, 0), PostSlotValue(index, SLOT_PREV_I + 1, 0),
                              PostSlotValue(index, SLOT_PREV_I + 2, 1)};
  const double scale = def->GENERALMOTION_ScaleFactor;
  const double previousAngle = AbsAngle(index);
  // The stored angle is in output units and RotaryAngle works in radians, so it is divided by the
  // scale on the way in and multiplied on the way out. The scale factor must not be 0.
  const double turned = RotaryAngle(previousAxis, position->axis, *axisDirection, previousAngle / scale, *def) * scale;
  const int angleDecimals = def->GENERALMOTION_NumOfDecimalPlaces;
  double output = MathRoundToDecimals(turned, angleDecimals);
  if (std::fabs(output - previousAngle) > PostChangeTolerance(angleDecimals)) unchanged = 0;
  // The first position of a program, and a full one, state the angle even
  // where it did not change.
  if (positionSeen == 0 || (force != nullptr && *force)) unchanged = 0;
  // A turn alone is a move: a groove round the part at one radius.
  if (unchanged == 0) ++count;
  // Only after the comparison above, which needs the absolute value. With 30 stored and a new
  // angle of 45, the angle slot gets 15 and the absolute slot 45.
  if (def->GENERAL_Mode == 1) output -= previousAngle;
  PostSetAngleA(PostSlot(index, SLOT_ANGLE), output, *def);
  PostSetAngleA(PostSlot(index, SLOT_ABS_ANGLE), turned, *def);
  for (int axis = POST_AXIS_X; axis <= POST_AXIS_Z; ++axis) {
    if (POSTVAR_t* var = PostSlot(index, SLOT_PREV_I + axis))
      TabSetDoubleFmtDot(var, PostAxisComponent(position->axis, axis), decimals, def->MOTION_ShowMotionTrailingZeros,
                         decimals, def->GENERAL_OutputPlusSign);
  }
  if (angleUnchanged != nullptr) *angleUnchanged = unchanged;
  return count;
}

int PostSetMultiAxisPosition(const CLSGOTO5AX_t* position, int positionSeen, const POSTDEF_t* def, POSTVAR_t** index,
                             const bool* force) {
  if (!PostReady(def, index) || position == nullptr) return 0;
  // The record is recast as a GOTO, with the machine point in the reserved values, so that
  // PostSetPosition can treat its coordinates like those of a 3-axis move. The two angles are then
  // counted on top.
  CLSGOTO_t tip{};
  tip.point = position->point;
  tip.flags = position->flags;
  tip.event = position->event;
  tip.reserved[0] = position->machinePoint.x;
  tip.reserved[1] = position->machinePoint.y;
  tip.reserved[2] = position->machinePoint.z;
  int count = PostSetPosition(&tip, 1.0, positionSeen, def, index, force);
  if (def->GENERALMOTION_IgnoreRotationDirMacro == 0) {
    // A direction other than -1 or 1 gives an empty text, which is written too and so clears the
    // previous direction. The rotation records differ here: SetDirection leaves the old one.
    PostVarSetText(PostSlot(index, SLOT_ROTATION_DIR), MultiAxisDirection(position->direction1, *def));
    PostVarSetText(PostSlot(index, SLOT_ROTATION_DIR_SECONDARY), MultiAxisDirection(position->direction2, *def));
  }
  count += SetMultiAxisAngle(kPrimary, position->angle1, position->altAngle1, positionSeen, *def, index);
  count += SetMultiAxisAngle(kSecondary, position->angle2, position->altAngle2, positionSeen, *def, index);
  return count;
}

int PostSetRotation(int rotaryAxes, const CLSROTAXIS_t* rotation, const POSTDEF_t* def, POSTVAR_t** index) {
  if (!PostReady(def, index) || rotation == nullptr) return 0;
  // The next position sets the start point again.
  for (int axis = POST_AXIS_X; axis <= POST_AXIS_Z; ++axis) {
    PostVarMarkPending(PostSlot(index, SLOT_START_X + axis));
    PostVarMarkPending(PostSlot(index, SLOT_START_X_WCS + axis));
  }
  // The axis letters stay those of the job (its rotary axis, a rotary
  // table): a rotation turns the axis in force.
  const double scale = std::fabs(def->GENERALMOTION_ScaleFactor);
  // Below two rotary axes the mode is ignored and just the primary angle is set. With two, mode 0
  // sets the primary and mode 1 both; in any other case the angles stay, but the rotation feed is
  // still set and 1 returned.
  if (rotaryAxes < 2 || (rotaryAxes == 2 && rotation->mode == 0)) {
    SetRotationAngles(*rotation, false, scale, *def, index);
  } else if (rotaryAxes == 2 && rotation->mode == 1) {
    SetRotationAngles(*rotation, true, scale, *def, index);
  }
  SetRotationFeedHigh(*def, index);
  return 1;
}

// Differs from PostSetRotation in three ways: the mode alone decides between one and two angles,
// the start point is not marked pending, and the scale keeps its sign. With a scale factor of
// -57.29578 a primary angle of 90 comes out as -90 here and as 90 there.
int PostSetRotationDirect(const CLSROTAXIS_t* rotation, const POSTDEF_t* def, POSTVAR_t** index) {
  if (!PostReady(def, index) || rotation == nullptr) return 0;
  if (rotation->mode == 0 || rotation->mode == 1)
    SetRotationAngles(*rotation, rotation->mode == 1, def->GENERALMOTION_ScaleFactor, *def, index);
  SetRotationFeedHigh(*def, index);
  return 1;
}

namespace {

// Axis letter, direction and angle of a ROTABL record.
void SetRotaryTableAngle(const CLSROTABL_t* table, const POSTDEF_t* def, POSTVAR_t** index) {
  const View axis = PostFieldView(table->axis);
  POSTVAR_t* axisVar = PostSlot(index, SLOT_ROTATION_AXIS);
  if (axis == u"AAXIS") PostVarSetText(axisVar, PostFieldView(def->GENERALMOTION_Aaxis));
  if (axis == u"BAXIS") PostVarSetText(axisVar, PostFieldView(def->GENERALMOTION_Baxis));
  if (axis == u"CAXIS") PostVarSetText(axisVar, PostFieldView(def->GENERALMOTION_Caxis));
  SetDirection(SLOT_ROTATION_DIR, PostFieldView(table->direction), *def, index);
  const double angle = MathRoundToDecimals(table->angle * kDegreesToRadians * std::fabs(def->GENERALMOTION_ScaleFactor),
                                           def->GENERALMOTION_NumOfDecimalPlaces);
  // Taken before the absolute slot is written below, since incremental output needs the old angle.
  // An axis word other than the three above leaves the letter in force.
  const double previous = AbsAngle(index);
  PostSetAngleB(PostSlot(index, SLOT_ANGLE), def->GENERAL_Mode == 1 ? angle - previous : angle, *def);
  PostSetAngleB(PostSlot(index, SLOT_ABS_ANGLE), angle, *def);
}

void SetRotationFeedDot(double feed, const POSTDEF_t* def, POSTVAR_t** index) {
  if (POSTVAR_t* var = PostSlot(index, SLOT_ROTATION_FEEDVALUE)) {
    const int decimals = def->FEEDRATE_FeedNumOfDecimalPlaces;
    TabSetDoubleFmtDot(var, feed, decimals, def->FEEDRATE_FeedShowTrailingZeros, decimals, def->GENERAL_OutputPlusSign);
  }
}

}  // namespace

int PostSetRotaryTable(const CLSROTABL_t* table, const POSTDEF_t* def, POSTVAR_t** index) {
  if (!PostReady(def, index) || table == nullptr) return 0;
  SetRotaryTableAngle(table, def, index);
  SetRotationFeedDot(
      MathRoundToDecimals(table->fifth * def->FEEDRATE_FeedScaleFactor, def->FEEDRATE_FeedNumOfDecimalPlaces), def,
      index);
  return 1;
}

// Sets the angle just as PostSetRotaryTable does but treats the feed differently: a fifth value of
// 0 or less selects the high rotation feed, and a positive one leaves the feed variable untouched
// instead of being written to it.
int PostApplyRotaryTable(const CLSROTABL_t* table, const POSTDEF_t* def, POSTVAR_t** index) {
  if (!PostReady(def, index) || table == nullptr) return 0;
  SetRotaryTableAngle(table, def, index);
  if (table->fifth <= 1e-14) SetRotationFeedDot(def->FEEDRATE_HighValue, def, index);
  return 1;
}

void PostSetRotationAxis(const POINT3_t* axisDirection, const POSTDEF_t* def, POSTVAR_t** index) {
  if (!PostReady(def, index) || axisDirection == nullptr) return;
  POSTVAR_t* axisVar = PostSlot(index, SLOT_ROTATION_AXIS);
  // The match is exact, so a tilted axis or one pointing the negative way leaves the letter in
  // force.
  if (axisDirection->x == 1) {
    PostVarSetText(axisVar, PostFieldView(def->GENERALMOTION_Aaxis));
  } else if (axisDirection->y == 1) {
    PostVarSetText(axisVar, PostFieldView(def->GENERALMOTION_Baxis));
  } else if (axisDirection->z == 1) {
    PostVarSetText(axisVar, PostFieldView(def->GENERALMOTION_Caxis));
  }
}

// To be called once a rotation has written its new absolute angle, with the absolute angle from
// before it in the same output units; the difference is the turn. Without this the next 4-axis
// position would measure from a tool axis the table has already turned away. A scale factor of 0
// or an axis that cannot be normalized changes nothing.
void PostTurnPreviousToolAxis(double previousAngle, const POINT3_t* axisDirection, const POSTDEF_t* def,
                              POSTVAR_t** index) {
  if (!PostReady(def, index) || axisDirection == nullptr || def->GENERALMOTION_ScaleFactor == 0) return;
  POINT3_t axis = *axisDirection;
  if (MathNormalize(&axis) != 0) return;
  double angle = AbsAngle(index);
  double before = previousAngle;
  // Restricted angles give the position by their size, the direction by their sign.
  if (def->GENERALMOTION_RestrictToPositiveAngles != 0) {
    angle = std::fabs(angle);
    before = std::fabs(before);
  }
  // The tool axis turns against the angle: see RotaryAngle.
  const double turn = -(angle - before) / def->GENERALMOTION_ScaleFactor;
  if (turn == 0) return;
  const POINT3_t previous{PostSlotValue(index, SLOT_PREV_I, 0), PostSlotValue(index, SLOT_PREV_I + 1, 0),
                          PostSlotValue(index, SLOT_PREV_I + 2, 1)};
  // Rodrigues' rotation of the previous tool axis about the rotary axis.
  const double cosine = std::cos(turn);
  const double sine = std::sin(turn);
  // For an angle that grew by pi/2 about X, turn is -pi/2: the cosine term vanishes, X cross
  // (0,0,1) is (0,-1,0), and times a sine of -1 the tool axis becomes (0,1,0). That is the move
  // for which RotaryAngle adds pi/2.
  const POINT3_t turned = MathAdd(MathAdd(MathScale(previous, cosine), MathScale(MathCross(axis, previous), sine)),
                                  MathScale(axis, MathDot(axis, previous) * (1 - cosine)));
  const int decimals = def->MOTION_NumOfDecimalPlaces;
  for (int component = POST_AXIS_X; component <= POST_AXIS_Z; ++component) {
    if (POSTVAR_t* var = PostSlot(index, SLOT_PREV_I + component))
      TabSetDoubleFmtDot(var, PostAxisComponent(turned, component), decimals, def->MOTION_ShowMotionTrailingZeros,
                         decimals, def->GENERAL_OutputPlusSign);
  }
}

void PostSetRotationFeedLow(const POSTDEF_t* def, POSTVAR_t** index) {
  if (!PostReady(def, index)) return;
  PostSetRotationFeedNumber(PostSlot(index, SLOT_ROTATION_FEEDVALUE), def->FEEDRATE_LowValue, *def);
}

// Swings the point about the rotary axis until it stands straight above it: the coordinate along
// the axis stays and the distance from the axis becomes the height. With an axis through the
// origin along X, (5,3,4) becomes (5,0,5). Any direction other than +X is handled as Y. The result
// is 1 even for a null argument, when wrapped is not written.
int PostWrapPointToRotaryAxis(const POINT3_t* point, const POINT3_t* axisPoint, const POINT3_t* axisDirection,
                              POINT3_t* wrapped) {
  if (point == nullptr || axisPoint == nullptr || axisDirection == nullptr || wrapped == nullptr) return 1;
  const POINT3_t along = MathAdd(*axisPoint, *axisDirection);
  POINT3_t foot{};
  double t = 0;
  double distance = 0;
  CvProjectPointOnLine3D(point, axisPoint, &along, &foot, &t, &distance);
  if (std::fabs(axisDirection->x - 1) <= 1e-6) {
    *wrapped = {point->x, axisPoint->y, axisPoint->z + distance};
  } else {
    *wrapped = {axisPoint->x, point->y, axisPoint->z + distance};
  }
  return 1;
}

// Moves the records one by one from the toolpath to a second list, replacing each GOTO that has a
// known start by the GOTOs of its split move, and hands that list back at the end. The first GOTO
// after a break is kept whole, as it only gives the start of the next move.
int PostSubdividePolarMoves(double tolerance, CLS_t* toolpath) {
  if (toolpath == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  CLSToolOp_t* handled = nullptr;
  bool havePrevious = false;
  POINT3_t previous{};
  int code = 0;
  CLSToolOp_t* record = nullptr;
  while (toolpath->records != nullptr && BsListPopFirst(&toolpath->records, &record) == 0) {
    if (record->type != CLS_GOTO) {
      // A feed change keeps the move's start; anything else breaks it.
      if (record->type != CLS_FEDRAT) havePrevious = false;
      BsListAppend(record, &handled);
      continue;
    }
    const POINT3_t point = ClsPayload<CLSGOTO_t>(record)->point;
    if (!havePrevious) {
      BsListAppend(record, &handled);
    } else {
      CLSToolOp_t* gotos = nullptr;
      code = SubdividedGotos(tolerance, previous, point, toolpath, &gotos);
      if (code < 0) {
        // The record goes back to the front before the lists are joined below, so after a failure
        // the toolpath still holds all its moves in order, split up to this point.
        BsListPrepend(record, &toolpath->records);
        break;
      }
      BsListConcat(gotos, &handled);
      ClsRecycleRecord(toolpath, &record);
    }
    previous = point;
    havePrevious = true;
  }
  BsListConcat(toolpath->records, &handled);
  toolpath->records = handled;
  if (code < 0) ERR_RETURN(code);
  return 0;
}

// Gives the points of a move in travel order, without the start and with the end last, so the ring
// is never empty on success. It belongs to the caller, who frees it. On failure points is not
// written.
int PostSubdivideMove(double tolerance, const POINT3_t* start, const POINT3_t* end, RING_t** points) {
  if (start == nullptr || end == nullptr || points == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  RING_t* ring = nullptr;
  ERR_PASS(RingCreate(sizeof(POINT3_t), &ring));
  int code = 0;
  const POINT3_t& a = *start;
  const POINT3_t& b = *end;
  // atan of the quotient as the moves have always been compared: x = 0
  // gives an infinite quotient, whose atan is still defined.
  const bool turns = std::fabs(a.z - b.z) <= 1e-6 && std::hypot(b.x - a.x, b.y - a.y) > 1e-6 &&
                     std::fabs(std::atan(a.y / a.x) - std::atan(b.y / b.x)) > 1e-6;
  if (turns) {
    // The chord steps start from the end nearer the origin. When that is the end of the move, the
    // points come out backwards and are reversed. PostSubdivideChord adds neither of its ends, so
    // the target can be appended once for both cases.
    if (a.x * a.x + a.y * a.y < b.x * b.x + b.y * b.y) {
      code = PostSubdivideChord(tolerance, &a, &b, ring);
    } else {
      code = PostSubdivideChord(tolerance, &b, &a, ring);
      RingReverse(ring);
    }
  }
  if (code == 0) code = RingAppend(ring, &b);
  if (code < 0) {
    RingFree(&ring);
    ERR_RETURN(code);
  }
  *points = ring;
  return 0;
}

int PostSubdivideChord(double tolerance, const POINT3_t* start, const POINT3_t* end, RING_t* points) {
  if (start == nullptr || end == nullptr || points == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  POINT3_t from = *start;
  const POINT3_t& to = *end;
  for (;;) {
    const double radius = std::sqrt(from.x * from.x + from.y * from.y);
    // The square of half the chord that stays within tolerance of a circle of this radius, r*r -
    // (r - t)*(r - t). For radius 10 and tolerance 0.01 it is 0.1999, a chord of about 0.894. It
    // is 0 or less for a zero tolerance or a radius up to half the tolerance, and stopping there
    // avoids a step of no length and the root of a negative number.
    const double half = 2 * radius * tolerance - tolerance * tolerance;
    if (half <= 0) return 0;
    const double step = 2 * std::sqrt(half) / MathDistance(from, to);
    // The step is a fraction of the way still left. Once it reaches the end no more points are
    // needed; a remaining distance of 0 gives an infinite step and stops here too.
    if (step + 1e-6 > 1) return 0;
    from = MathAdd(from, MathScale(MathSub(to, from), step));
    ERR_PASS(RingAppend(points, &from));
  }
}

bool PostInPlaneSignsDiffer(const CLSCIRCLE_t* arc, const POINT3_t* vector) {
  if (arc == nullptr || vector == nullptr) return false;
  const POINT3_t& axis = arc->axis;
  const bool iOff = std::fabs(axis.x) > 1e-6;
  const bool jOff = std::fabs(axis.y) > 1e-6;
  const bool kOff = std::fabs(axis.z) > 1e-6;
  // The product of the two components in the arc's plane is negative just when their signs differ:
  // about Z, (3,-2,0) gives -6 and true. A component of 0 gives false. A tilted axis falls through
  // to the XY test at the end.
  if (iOff && !jOff && !kOff) return vector->y * vector->z < 0;
  if (jOff && !iOff && !kOff) return vector->z * vector->x < 0;
  return vector->x * vector->y < 0;
}
