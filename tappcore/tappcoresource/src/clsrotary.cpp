/*
 * Solves the rotary table angles of a set-up frame or a tool axis and puts them out as CL text
 * lines, as toolpath records or as plain results. A set-up goes through one of two solve helpers,
 * which fetch both solutions, pick the one to use and compare it with the machine's last angles to
 * get the turning direction. The GOTO writers solve each tool axis themselves and also carry the
 * point through the machine's rotation. Those last angles are state shared by the calls: the
 * one-axis solve and the GOTO writers replace them, so the order in which positions are written
 * affects the directions and angles that follow. Line writers and angle queries return an
 * out-of-range code after handing out the angles, whereas the append functions store it in the
 * record's status and return 0.
 */
#include "clsrotary.h"

#include <cmath>

#include "clsgrammar.h"
#include "clsline.h"
#include "clsquery.h"
#include "error.h"
#include "machineangle.h"
#include "machinecorrect.h"
#include "machinequery.h"
#include "matrix.h"
#include "mop.h"
#include "sawtool.h"
#include "tool.h"
#include "ustr.h"
#include "vec3.h"

namespace {

constexpr double RAD_TO_DEG = 180.0 / 3.141592653589793;
constexpr double SAME_ANGLE = 1e-14;  // a solution pair matching the record's angles
constexpr double ZERO_ANGLE = 1e-14;  // a blade angle that turns nothing

double Degrees(double radians) { return radians * RAD_TO_DEG; }

// The word of a direction code in a line: nothing for a code outside -1..1.
const char16_t* LineDirectionWord(int32_t direction) {
  // The range test comes first, so the word is looked up for -1, 0 and 1 only. A code of 2 leaves
  // the field empty, while the commas around it still go out because they belong to the line
  // format.
  return direction >= -1 && direction <= 1 ? ClsDirectionWord(direction) : u"";
}

// The axis letter word of a letter index with its comma; nothing for others.
std::u16string AxisLetterWord(int32_t letter) {
  // The comma is joined to the word here and not written in the format, so an unknown letter drops
  // both and the angle follows directly.
  const char16_t* word = ClsRotaryAxisWord(letter);
  return word != nullptr ? std::u16string(word) + u"," : std::u16string();
}

template <class Value>
void Put(Value* out, Value value) {
  // Makes a result optional: ClsTwoAxisAnglesBrief, for instance, passes null for both directions.
  if (out != nullptr) *out = value;
}

// Angles in radians. Either member can hold MACHINE_NO_ANGLE in place of an angle, so test for
// that before calculating with it, as the GOTO writers do.
struct LastAngles {
  double primary;
  double secondary;
};

LastAngles GetLast(const MACHINE_t* machine) {
  LastAngles last{};
  MachineGetLastAngles(machine, &last.primary, &last.secondary);
  return last;
}

// The solver code of the first choice's out-of-range flags, then the tilt test.
int32_t TwoAxisCode(const MACHINE_t* machine, int32_t fail1, int32_t fail2, const POINT3_t& toolAxis) {
  // The double failure has to be tested first, since each single test below would also match it
  // and hide the other axis.
  if (fail1 != 0 && fail2 != 0) return CLS_ERR_BOTH_OUT_OF_RANGE;
  if (fail1 != 0) return CLS_ERR_PRIMARY_OUT_OF_RANGE;
  if (fail2 != 0) return CLS_ERR_SECONDARY_OUT_OF_RANGE;
  // Reached only when both angles are in range, so a range failure takes precedence over the tilt
  // limit.
  if (MachineIsTiltBeyondLimit(machine->rotaryConfiguration, machine->nutationAngle, &toolAxis) != 0) {
    return CLS_ERR_BEYOND_TILT_LIMIT;
  }
  return 0;
}

// Turns a solver code into the bits kept in a record's eventStatus. The tilt limit shares the
// secondary axis bit, so the two cases can't be told apart from the record afterwards. Other
// codes, 0 included, give no bits.
int32_t StatusFlags(int32_t code) {
  switch (code) {
    case CLS_ERR_BOTH_OUT_OF_RANGE: return CLS_ROT_STATUS_PRIMARY | CLS_ROT_STATUS_SECONDARY;
    case CLS_ERR_PRIMARY_OUT_OF_RANGE: return CLS_ROT_STATUS_PRIMARY;
    case CLS_ERR_SECONDARY_OUT_OF_RANGE:
    case CLS_ERR_BEYOND_TILT_LIMIT: return CLS_ROT_STATUS_SECONDARY;
    default: return 0;
  }
}

// The one-axis set-up angle: the first solution in range, else the second
// when only it fits. The direction from the last angle; (angle, 0) stored.
struct OneAxisSetup {
  double angle;
  int32_t direction;
  // Speaks of the first solution alone: it is also true when that one missed the range and angle
  // was then taken from the second.
  bool firstFailed;
};

int32_t SolveOneAxisSetup(MACHINE_t* machine, const FRAME_t* frame, OneAxisSetup* out) {
  if (machine == nullptr || frame == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  int32_t letter1 = 0, letter2 = 0;
  double primary[2] = {}, secondary[2] = {};
  ERR_PASS(MachineGetRotaryAngles(frame, machine, &letter1, &letter2, primary, secondary));
  double angle = primary[0];
  const bool firstFailed =
      MachineNormalizeAngle(machine->angleMode1, machine->rotary1Min, machine->rotary1Max, &angle) != 0;
  if (firstFailed) {
    // Normalised in a copy, so that a second solution which doesn't fit either leaves angle at the
    // first one.
    double second = primary[1];
    if (MachineNormalizeAngle(machine->angleMode1, machine->rotary1Min, machine->rotary1Max, &second) == 0) {
      angle = second;
    }
  }
  int32_t direction = 0, unused = 0;
  // The direction is that of the move from the old angle to the new one, so the last angle must be
  // read here, before the next call overwrites it.
  MachineCompareAngles(machine, GetLast(machine).primary, 0.0, angle, 0.0, &direction, &unused);
  MachineSetLastAngles(machine, angle, 0.0);
  *out = {angle, direction, firstFailed};
  return 0;
}

// The two-axis set-up solve: both solutions, the chosen pair with its
// directions, the solver code.
struct TwoAxisSetup {
  int32_t letter1;
  int32_t letter2;
  double primary[2];
  double secondary[2];
  // Index into both arrays. primary[chosen] and secondary[chosen] form one solution, so never
  // combine an angle of one pair with an angle of the other.
  int32_t chosen;
  int32_t direction1;
  int32_t direction2;
  // 0 or the code from TwoAxisCode. The solve itself returns 0 even when this is set, so each
  // caller has to look at it.
  int32_t code;
};

int32_t SolveTwoAxisSetup(const MACHINE_t* machine, const FRAME_t* frame, FILE* solutionsFile, TwoAxisSetup* out) {
  if (machine == nullptr || frame == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  // Filled locally and copied to *out as the last step, so a call that fails leaves the caller's
  // struct as it was.
  TwoAxisSetup s{};
  ERR_PASS(MachineGetRotaryAngles(frame, machine, &s.letter1, &s.letter2, s.primary, s.secondary));
  // The raw solutions go out before the chooser normalises them.
  ClsLineWriter lines(solutionsFile);
  const std::u16string word1 = AxisLetterWord(s.letter1);
  const std::u16string word2 = AxisLetterWord(s.letter2);
  for (int32_t i = 0; i < 2; ++i) {
    lines.Put(i == 0 ? u"5AXANGS0/%s%f,%s%f\n" : u"5AXANGS1/%s%f,%s%f\n",
              {word1, Degrees(s.primary[i]), word2, Degrees(s.secondary[i])});
  }
  int32_t fail1 = 0, fail2 = 0;
  ERR_PASS(MachineChooseRotarySolution(frame, machine, s.primary, s.secondary, &s.chosen, &fail1, &fail2));
  // The last angles are only read here. A caller that wants the next solve to continue from this
  // one must store them itself, as ClsSawRotAxisAngles does.
  const LastAngles last = GetLast(machine);
  MachineCompareAngles(machine, last.primary, last.secondary, s.primary[s.chosen], s.secondary[s.chosen], &s.direction1,
                       &s.direction2);
  // The Z axis of the set-up frame serves as the tool axis for the tilt test.
  s.code = TwoAxisCode(machine, fail1, fail2, frame->zAxis);
  // A failed write of the solution lines ends the call before *out is set, so the caller gets no
  // angles and the write error comes before any range code.
  ERR_PASS(lines.Status());
  *out = s;
  return 0;
}

// A rotation record with its payload filled by fill, linked at the end.
template <class Fill>
int32_t AppendRotation(CLS_t* toolpath, Fill fill) {
  // fill gets the payload before the record is linked and can't report an error, so whatever may
  // fail has to be done before this call.
  if (toolpath == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  CLSToolOp_t* node = nullptr;
  ERR_PASS(ClsAllocRecord(CLS_ROTAXIS, toolpath, &node));
  fill(*ClsPayload<CLSROTAXIS_t>(node));
  BsListAppend(node, &toolpath->records);
  return 0;
}

// Links a lone record after *cursor, or makes it the first record of an
// empty toolpath when the cursor holds null.
int32_t LinkAfterCursor(CLSToolOp_t* node, CLS_t* toolpath, CLSToolOp_t** cursor) {
  // A null cursor names no place in a list that already has records, so it is accepted for an
  // empty toolpath only.
  if (*cursor == nullptr) {
    if (toolpath->records != nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
    toolpath->records = node;
  } else {
    BsListInsertAfter(node, cursor);
  }
  *cursor = node;
  return 0;
}

// type and Payload must belong together, as CLS_ROTATE and CLSROTATE_t do. The cursor ends on the
// new record, so repeated calls with the same cursor insert records in call order.
template <class Payload, class Fill>
int32_t InsertRecord(int32_t type, CLS_t* toolpath, CLSToolOp_t** cursor, Fill fill) {
  if (toolpath == nullptr || cursor == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // LinkAfterCursor makes the same test, but by then the record is allocated. Refusing here keeps
  // a bad cursor from leaving a record that no list holds.
  if (*cursor == nullptr && toolpath->records != nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  CLSToolOp_t* node = nullptr;
  ERR_PASS(ClsAllocRecord(type, toolpath, &node));
  fill(*ClsPayload<Payload>(node));
  ERR_PASS(LinkAfterCursor(node, toolpath, cursor));
  return 0;
}

// The frame of a tool axis: origin 0, Z along the axis. False for an axis not
// longer than 1e-6.
bool ToolAxisFrame(const POINT3_t& axis, FRAME_t* frame) {
  MATRIX3_t rows{};
  // *frame is not touched on this path, so callers may use it only after a true result.
  if (Mat3FromZAxis(&axis, &rows) != 0) return false;
  *frame = FRAME_t{};
  Mat3GetRows(&rows, &frame->xAxis, &frame->yAxis, &frame->zAxis);
  return true;
}

// code & (code - 1) clears the lowest set bit, so nothing remains when there was just one: 8 & 7
// is 0, but 12 & 11 is 8. The lower bound is needed because 0 would otherwise pass the bit test.
bool IsSingleFlag(int32_t code) { return code >= 1 && code <= 512 && (code & (code - 1)) == 0; }

}  // namespace

int32_t ClsOneAxisAngle(const MACHINE_t* machine, const FRAME_t* frame, double* angle) {
  if (machine == nullptr || frame == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  int32_t letter1 = 0, letter2 = 0;
  double primary[2] = {}, secondary[2] = {};
  ERR_PASS(MachineGetRotaryAngles(frame, machine, &letter1, &letter2, primary, secondary));
  // Takes the first solution only and leaves the last angles alone, unlike SolveOneAxisSetup,
  // which tries the second one and stores its result.
  double value = primary[0];
  const int32_t failed = MachineNormalizeAngle(machine->angleMode1, machine->rotary1Min, machine->rotary1Max, &value);
  // Handed out before the range failure is returned, so the caller has the angle in both cases.
  Put(angle, value);
  if (failed != 0) ERR_RETURN(CLS_ERR_PRIMARY_OUT_OF_RANGE);
  return 0;
}

int32_t ClsTwoAxisAngles(const MACHINE_t* machine, const FRAME_t* frame, double* angle1, double* angle2,
                         int32_t* direction1, int32_t* direction2) {
  TwoAxisSetup s{};
  ERR_PASS(SolveTwoAxisSetup(machine, frame, nullptr, &s));
  // All four results are delivered before s.code is returned, so an out-of-range code still comes
  // with usable output. If the solve itself fails, none of them is written.
  Put(angle1, s.primary[s.chosen]);
  Put(angle2, s.secondary[s.chosen]);
  Put(direction1, s.direction1);
  Put(direction2, s.direction2);
  if (s.code != 0) ERR_RETURN(s.code);
  return 0;
}

int32_t ClsTwoAxisAnglesBrief(const MACHINE_t* machine, const FRAME_t* frame, double* angle1, double* angle2) {
  ERR_PASS(ClsTwoAxisAngles(machine, frame, angle1, angle2, nullptr, nullptr));
  return 0;
}

int32_t ClsAppendFrameRot4Axis(MACHINE_t* machine, const FRAME_t* frame, double* angle, CLS_t* toolpath) {
  // Tested before the solve, because the solve replaces the machine's last angles and would do so
  // for a record that can't be made.
  if (toolpath == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  OneAxisSetup setup{};
  ERR_PASS(SolveOneAxisSetup(machine, frame, &setup));
  Put(angle, setup.angle);
  ERR_PASS(AppendRotation(toolpath, [&](CLSROTAXIS_t& rotation) {
    // Mode 0 goes with a single angle; ClsAppendFrameRot5Axis sets 1 and fills the secondary and
    // alternative angles too.
    rotation.mode = 0;
    rotation.primaryAngle = Degrees(setup.angle);
    ClsCopyText(rotation.primaryDirection, ClsDirectionWord(setup.direction));
    // The range failure is kept in the record and the call still returns 0. ClsWriteRot4AxisLine
    // returns it as a code instead.
    rotation.eventStatus = setup.firstFailed ? CLS_ROT_STATUS_PRIMARY : 0;
  }));
  return 0;
}

int32_t ClsWriteRot4AxisLine(FILE* file, MACHINE_t* machine, const FRAME_t* frame, double* angle) {
  OneAxisSetup setup{};
  ERR_PASS(SolveOneAxisSetup(machine, frame, &setup));
  Put(angle, setup.angle);
  ClsLineWriter out(file);
  out.Put(u"ROT4AXIS/%f,%s\n", {Degrees(setup.angle), LineDirectionWord(setup.direction)});
  ERR_PASS(out.Status());
  // Returned only after the line is out and the last angle is stored, so this code doesn't mean
  // that the line is missing.
  if (setup.firstFailed) ERR_RETURN(CLS_ERR_PRIMARY_OUT_OF_RANGE);
  return 0;
}

int32_t ClsAppendFrameRot5Axis(MACHINE_t* machine, const FRAME_t* frame, double* angle1, double* angle2,
                               CLS_t* toolpath) {
  if (toolpath == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  TwoAxisSetup s{};
  ERR_PASS(SolveTwoAxisSetup(machine, frame, nullptr, &s));
  // There are just two solutions, so the one not chosen goes into the record's alternative angles.
  const int32_t other = s.chosen == 0 ? 1 : 0;
  Put(angle1, s.primary[s.chosen]);
  Put(angle2, s.secondary[s.chosen]);
  ERR_PASS(AppendRotation(toolpath, [&](CLSROTAXIS_t& rotation) {
    rotation.mode = 1;
    rotation.primaryAngle = Degrees(s.primary[s.chosen]);
    ClsCopyText(rotation.primaryDirection, ClsDirectionWord(s.direction1));
    rotation.secondaryAngle = Degrees(s.secondary[s.chosen]);
    ClsCopyText(rotation.secondaryDirection, ClsDirectionWord(s.direction2));
    rotation.altPrimaryAngle = Degrees(s.primary[other]);
    rotation.altSecondaryAngle = Degrees(s.secondary[other]);
    rotation.eventStatus = StatusFlags(s.code);
  }));
  return 0;
}

int32_t ClsWriteRot5AxisLines(FILE* file, MACHINE_t* machine, const FRAME_t* frame, double* angle1, double* angle2) {
  TwoAxisSetup s{};
  // The file is passed on to the solve, which puts the 5AXANGS0 and 5AXANGS1 lines ahead of the
  // ROT5AXIS line.
  ERR_PASS(SolveTwoAxisSetup(machine, frame, file, &s));
  Put(angle1, s.primary[s.chosen]);
  Put(angle2, s.secondary[s.chosen]);
  ClsLineWriter out(file);
  out.Put(u"ROT5AXIS/%f,%s,%f,%s\n", {Degrees(s.primary[s.chosen]), ClsDirectionWord(s.direction1),
                                      Degrees(s.secondary[s.chosen]), ClsDirectionWord(s.direction2)});
  ERR_PASS(out.Status());
  if (s.code != 0) ERR_RETURN(s.code);
  return 0;
}

int32_t ClsWriteGoto4AxLine(FILE* file, MACHINE_t* machine, const POINT3_t* toolAxis, const FRAME_t* msys,
                            double* angle, double pivotLength, POINT3_t* point) {
  if (machine == nullptr || toolAxis == nullptr || msys == nullptr || point == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  const LastAngles last = GetLast(machine);
  // A tool axis without direction turns nothing: the axis stays where it was.
  double value = last.primary == MACHINE_NO_ANGLE ? 0.0 : last.primary;
  int32_t direction = 0;
  int32_t code = 0;
  FRAME_t axisFrame{};
  // The tool axis is given in the MSYS frame and has to be turned into world directions before the
  // machine solve.
  if (ToolAxisFrame(Vec3FrameVectorToWorld(*msys, *toolAxis), &axisFrame)) {
    int32_t letter1 = 0, letter2 = 0;
    double primary[2] = {}, secondary[2] = {};
    ERR_PASS(MachineGetRotaryAngles(&axisFrame, machine, &letter1, &letter2, primary, secondary));
    value = primary[0];
    // Unwinding against the last angle comes before the range test, so the normaliser has the
    // final say on the value that is stored and written.
    MachineUnwindAngle(last.primary, &value);
    if (MachineNormalizeAngle(machine->angleMode1, machine->rotary1Min, machine->rotary1Max, &value) != 0) {
      code = CLS_ERR_PRIMARY_OUT_OF_RANGE;
    }
    int32_t unused = 0;
    MachineCompareAngles(machine, last.primary, 0.0, value, 0.0, &direction, &unused);
    // Stored even when the angle is out of range, so the next position continues from the angle
    // that was really written.
    MachineSetLastAngles(machine, value, 0.0);
  } else {
    // Not an early exit: the point is still rotated with the held angle and the line is written
    // with direction 0. The last angles stay as they are and the code is returned at the end.
    code = ERR_DEGENERATE;
  }
  // A copy, since the rotation takes the axis for writing and the caller's is const. The point is
  // the caller's own, so the line shows the coordinates that the rotation leaves in it.
  POINT3_t axis = *toolAxis;
  (void)MachineApplyOneAxisRotation(machine, msys, pivotLength, value, point, &axis);  // its codes are not failures
  Put(angle, value);
  // Without a file the call still updates the angle, the point and the last angles, so it can be
  // used for the calculation alone.
  if (file != nullptr) {
    ClsLineWriter out(file);
    out.Put(u"GOTO4AX/%f,%f,%f,%f,%s\n", {point->x, point->y, point->z, Degrees(value), LineDirectionWord(direction)});
    ERR_PASS(out.Status());
  }
  if (code != 0) ERR_RETURN(code);
  return 0;
}

int32_t ClsWriteGoto5AxLine(FILE* file, MACHINE_t* machine, const POINT3_t* toolAxis, const FRAME_t* msys,
                            double primary[2], double secondary[2], double pivotLength, POINT3_t* point) {
  if (machine == nullptr || toolAxis == nullptr || msys == nullptr || primary == nullptr || secondary == nullptr ||
      point == nullptr) {
    ERR_RETURN(ERR_NULL_OBJECT);
  }
  const LastAngles last = GetLast(machine);
  // The held angles are what goes out when the tool axis has no direction; primary and secondary
  // then keep the caller's contents.
  double angle1 = last.primary == MACHINE_NO_ANGLE ? 0.0 : last.primary;
  double angle2 = last.secondary == MACHINE_NO_ANGLE ? 0.0 : last.secondary;
  int32_t direction1 = 0, direction2 = 0;
  int32_t code = 0;
  FRAME_t axisFrame{};
  if (ToolAxisFrame(*toolAxis, &axisFrame)) {
    int32_t letter1 = 0, letter2 = 0;
    // Both solutions land in the caller's arrays. The unwinding and normalising below change the
    // chosen pair there and leave the other pair alone.
    ERR_PASS(MachineGetRotaryAngles(&axisFrame, machine, &letter1, &letter2, primary, secondary));
    int32_t chosen = 0;
    MachineChooseNearestRotarySolution(machine, last.primary, last.secondary, primary, secondary, &chosen);
    MachineUnwindAngle(last.primary, &primary[chosen]);
    MachineUnwindAngle(last.secondary, &secondary[chosen]);
    // Each axis has its own angle mode and limits, and both are tested even if the first fails, so
    // that TwoAxisCode can report the double failure.
    const int32_t fail1 =
        MachineNormalizeAngle(machine->angleMode1, machine->rotary1Min, machine->rotary1Max, &primary[chosen]);
    const int32_t fail2 =
        MachineNormalizeAngle(machine->angleMode2, machine->rotary2Min, machine->rotary2Max, &secondary[chosen]);
    angle1 = primary[chosen];
    angle2 = secondary[chosen];
    MachineCompareAngles(machine, last.primary, last.secondary, angle1, angle2, &direction1, &direction2);
    MachineSetLastAngles(machine, angle1, angle2);
    code = TwoAxisCode(machine, fail1, fail2, axisFrame.zAxis);
  } else {
    code = ERR_DEGENERATE;
  }
  // With machineCoordinates at 0 the point is written just as the caller gave it, next to the
  // solved angles.
  if (machine->machineCoordinates != 0) {
    POINT3_t axis = *toolAxis;
    (void)MachineApplyTwoAxisRotation(machine, msys, pivotLength, angle1, angle2, point, &axis);  // not failures
  }
  if (file != nullptr) {
    ClsLineWriter out(file);
    out.Put(u"GOTO5AX/%f,%f,%f,%f,%s,%f,%s\n",
            {point->x, point->y, point->z, Degrees(angle1), LineDirectionWord(direction1), Degrees(angle2),
             LineDirectionWord(direction2)});
    ERR_PASS(out.Status());
  }
  if (code != 0) ERR_RETURN(code);
  return 0;
}

int32_t ClsInsertRotate(int32_t axis, const POINT3_t* point, const CLSROTATESETTINGS_t* settings, CLS_t* toolpath,
                        CLSToolOp_t** cursor) {
  if (point == nullptr || settings == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(InsertRecord<CLSROTATE_t>(CLS_ROTATE, toolpath, cursor, [&](CLSROTATE_t& rotate) {
    rotate.axis = axis;
    rotate.point = *point;
    // RotateAngle in clsrml.cpp takes a record that isn't absolute as angle 0, so this flag is
    // what makes the angle count there. An angle of 30 with clockwise set comes out as -30.
    rotate.absolute = 1;
    rotate.clockwise = settings->clockwise;
    rotate.angle = settings->angle;
  }));
  return 0;
}

int32_t ClsInsertGoto5Ax(const POINT3_t* tip, const POINT3_t* toolAxis, const POINT3_t* machinePoint,
                         const POINT3_t* machineAxis, double angle1, int32_t direction1, double angle2,
                         int32_t direction2, CLS_t* toolpath, CLSToolOp_t** cursor) {
  if (tip == nullptr || toolAxis == nullptr || machinePoint == nullptr || machineAxis == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  // The angles are stored as given. WriteGoto5Ax in clsrml.cpp converts angle1 from radians to
  // degrees, so radians are expected here. The alternative angles are not set by this call.
  ERR_PASS(InsertRecord<CLSGOTO5AX_t>(CLS_GOTO5AX, toolpath, cursor, [&](CLSGOTO5AX_t& position) {
    position.point = *tip;
    position.axis = *toolAxis;
    position.machinePoint = *machinePoint;
    position.machineAxis = *machineAxis;
    position.angle1 = angle1;
    position.direction1 = direction1;
    position.angle2 = angle2;
    position.direction2 = direction2;
  }));
  return 0;
}

int32_t ClsSawRotAxisAngles(const MOP_t* operation, const CLSToolOp_t* record, MACHINE_t* machine, double* angle1,
                            double* angle2) {
  if (operation == nullptr || record == nullptr || machine == nullptr || angle1 == nullptr || angle2 == nullptr) {
    ERR_RETURN(ERR_NULL_OBJECT);
  }
  if (record->type != CLS_ROTAXIS || record->payload == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  const CLSROTAXIS_t& rotation = *ClsPayload<CLSROTAXIS_t>(record);
  const TOOL_t* tool = operation->tool;
  // Null for an operation without a tool, for another kind of tool and for a specific tool that is
  // no CSawTool. The defaults below, -90 degrees of tilt and no blade angle, then apply.
  const auto* saw =
      tool != nullptr && tool->kind == TOOLKIND_SPECIFIC ? dynamic_cast<const CSawTool*>(tool->specific) : nullptr;
  const double tilt = MathDegToRad(saw != nullptr ? saw->GetTiltAngle() : -90.0);
  const double blade = MathDegToRad(saw != nullptr ? saw->GetBladeAngle() : 0.0);
  const POINT3_t origin{0.0, 0.0, 0.0};
  const POINT3_t xAxis{1.0, 0.0, 0.0};
  const POINT3_t zAxis{0.0, 0.0, 1.0};
  FRAME_t identity{};
  // FRAME_t{} is all zeros, so the three diagonal components are enough to make it the identity.
  identity.xAxis.x = identity.yAxis.y = identity.zAxis.z = 1.0;
  FRAME_t tilted{};
  ERR_PASS(FrameRotateAboutLine(&identity, &origin, &xAxis, tilt, &tilted));
  // A blade angle this close to 0 would only give the tilted frame again, so the solve is skipped
  // and the caller's last angles steer the choice.
  if (std::fabs(blade) > ZERO_ANGLE) {
    FRAME_t bladeFrame{};
    ERR_PASS(FrameRotateAboutLine(&tilted, &origin, &zAxis, blade, &bladeFrame));
    // Only its last angles matter: they steer the choice of the record's solve.
    (void)ClsTwoAxisAnglesBrief(machine, &bladeFrame, angle1, angle2);
    MachineSetLastAngles(machine, *angle1, *angle2);
  }
  // The record holds degrees, as ClsAppendFrameRot4Axis writes them, and the frame rotation takes
  // radians. A record of 30 with CCLW becomes a turn of -30 degrees about Z.
  double turn = MathDegToRad(rotation.primaryAngle);
  if (UStrCmp(rotation.primaryDirection, u"CCLW") == 0) turn = -turn;
  FRAME_t turned{};
  ERR_PASS(FrameRotateAboutLine(&tilted, &origin, &zAxis, turn, &turned));
  const int32_t code = ClsTwoAxisAnglesBrief(machine, &turned, angle1, angle2);
  // Stored before the code is passed on, so an out-of-range solution also becomes the starting
  // point for the next solve.
  MachineSetLastAngles(machine, *angle1, *angle2);
  ERR_PASS(code);
  return 0;
}

int32_t ClsTransformGoto5Ax(MACHINE_t* machine, const FRAME_t* transform, const FRAME_t* msys, double pivotLength,
                            CLSGOTO5AX_t* position) {
  if (machine == nullptr || transform == nullptr || msys == nullptr || position == nullptr) {
    ERR_RETURN(ERR_NULL_OBJECT);
  }
  // Points take the frame's origin along while axes are only turned, hence the two different
  // calls.
  position->point = Vec3FramePointToWorld(*transform, position->point);
  position->machinePoint = Vec3FramePointToWorld(*transform, position->machinePoint);
  position->axis = Vec3FrameVectorToWorld(*transform, position->axis);
  position->machineAxis = Vec3FrameVectorToWorld(*transform, position->machineAxis);
  // Without one or two rotary axes there is nothing to solve, so the record keeps its angles and
  // only its geometry moves.
  if (machine->machineType != MACHINE_ONE_ROTARY && machine->machineType != MACHINE_TWO_ROTARY) return 0;
  // Restored field by field, so that the out-of-range count stays as it was too.
  const double saved1 = machine->lastAngle1;
  const double saved2 = machine->lastAngle2;
  const int32_t savedCount = machine->outOfRangeCount;
  // Copies, because the solve takes both for writing, and the record must keep the transformed tip
  // and axis.
  POINT3_t tip = position->point;
  POINT3_t axis = position->axis;
  double primary[2] = {}, secondary[2] = {};
  int32_t solved = 0;
  if (machine->machineType == MACHINE_TWO_ROTARY) {
    int32_t fail[2] = {};
    solved = MachineGetTwoAxisAngles(machine, &axis, msys, primary, secondary, pivotLength, &tip, fail);
  } else {
    int32_t fail = 0;
    solved = MachineGetOneAxisAngle(machine, &axis, msys, &primary[0], pivotLength, &tip, &fail);
  }
  // Has to be read before the restore below, which overwrites the solved angles.
  const double solved1 = machine->lastAngle1;
  const double solved2 = machine->lastAngle2;
  machine->lastAngle1 = saved1;
  machine->lastAngle2 = saved2;
  machine->outOfRangeCount = savedCount;
  // Checked only after the restore, so the machine is put back on failure too. The record then has
  // its new geometry but still the old angles.
  ERR_PASS(solved);
  position->angle1 = solved1;
  position->angle2 = solved2;
  if (machine->machineType == MACHINE_TWO_ROTARY) {
    // Finds which pair was used, so that the other becomes the alternative. With primary {0.5,
    // 2.0} and pair 0 matching on both axes, altAngle1 becomes 2.0; without a match, pair 0 is the
    // alternative.
    const bool isPair0 = std::fabs(position->angle1 - primary[0]) <= SAME_ANGLE &&
                         std::fabs(position->angle2 - secondary[0]) <= SAME_ANGLE;
    position->altAngle1 = isPair0 ? primary[1] : primary[0];
    position->altAngle2 = isPair0 ? secondary[1] : secondary[0];
  }
  return 0;
}

bool ClsRecordGetEvent(const CLSToolOp_t* record, int32_t* code) {
  if (record == nullptr) return false;
  const int32_t event = ClsRecordEventCode(record);
  if (!IsSingleFlag(event)) return true;
  // *code is written only for a single flag from 1 to 512. For a null record, 0 or a mix such as
  // 12 it keeps its old value, so set it before the call.
  if (code != nullptr) *code = event;
  return false;
}
