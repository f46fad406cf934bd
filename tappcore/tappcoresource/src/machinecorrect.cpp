#include "machinecorrect.h"

#include "cv.h"
#include "error.h"
#include "matrix.h"

namespace {

struct AXES_t {
  POINT3_t x, y, z;
};

AXES_t MachineAxes(const MACHINE_t* machine) {
  AXES_t rows;
  Mat3GetRows(&machine->machineFrame.axes, &rows.x, &rows.y, &rows.z);
  return rows;
}

POINT3_t Combine(const POINT3_t& v, const POINT3_t& x, const POINT3_t& y, const POINT3_t& z) {
  return MathAdd(MathAdd(MathScale(x, v.x), MathScale(y, v.y)), MathScale(z, v.z));
}

POINT3_t Components(const POINT3_t& v, const POINT3_t& x, const POINT3_t& y, const POINT3_t& z) {
  return {MathDot(v, x), MathDot(v, y), MathDot(v, z)};
}

// Part frame -> world -> machine coordinates.
POINT3_t PartToMachineDirection(const MACHINE_t* machine, const FRAME_t* part, const POINT3_t& d) {
  const AXES_t rows = MachineAxes(machine);
  return Components(Combine(d, part->xAxis, part->yAxis, part->zAxis), rows.x, rows.y, rows.z);
}

POINT3_t PartToMachinePoint(const MACHINE_t* machine, const FRAME_t* part, const POINT3_t& p) {
  const POINT3_t world = MathAdd(part->origin, Combine(p, part->xAxis, part->yAxis, part->zAxis));
  const AXES_t rows = MachineAxes(machine);
  return Components(MathSub(world, machine->machineFrame.origin), rows.x, rows.y, rows.z);
}

// Machine coordinates -> world -> part frame.
POINT3_t MachineToPartDirection(const MACHINE_t* machine, const FRAME_t* part, const POINT3_t& m) {
  const AXES_t rows = MachineAxes(machine);
  return Components(Combine(m, rows.x, rows.y, rows.z), part->xAxis, part->yAxis, part->zAxis);
}

POINT3_t MachineToPartPoint(const MACHINE_t* machine, const FRAME_t* part, const POINT3_t& m) {
  const AXES_t rows = MachineAxes(machine);
  const POINT3_t world = MathAdd(machine->machineFrame.origin, Combine(m, rows.x, rows.y, rows.z));
  return Components(MathSub(world, part->origin), part->xAxis, part->yAxis, part->zAxis);
}

// A position and an axis in machine coordinates, turned about one axis line.
struct POSE_t {
  POINT3_t position;
  POINT3_t axis;
};

int32_t TurnAbout(const POINT3_t& centre, const POINT3_t& direction, double angle, POSE_t* pose) {
  MathRotatePointAboutLine(&pose->position, &centre, &direction, angle, &pose->position);
  ERR_PASS(MathRotateDirectionAboutLine(&pose->axis, &centre, &direction, angle, &pose->axis));
  return 0;
}

int32_t TurnAbout1(const MACHINE_t* machine, double angle, POSE_t* pose) {
  ERR_PASS(TurnAbout(machine->rotary1Centre, machine->rotary1Direction, angle, pose));
  return 0;
}

int32_t TurnAbout2(const MACHINE_t* machine, double angle, POSE_t* pose) {
  ERR_PASS(TurnAbout(machine->rotary2Centre, machine->rotary2Direction, angle, pose));
  return 0;
}

POSE_t PoseToMachine(const MACHINE_t* machine, const FRAME_t* part, const POINT3_t& position, const POINT3_t& axis) {
  return {PartToMachinePoint(machine, part, position), PartToMachineDirection(machine, part, axis)};
}

POSE_t PoseToPart(const MACHINE_t* machine, const FRAME_t* part, const POSE_t& pose) {
  return {MachineToPartPoint(machine, part, pose.position), MachineToPartDirection(machine, part, pose.axis)};
}

// The turns of a two-rotary configuration: the tables carry the part, axis 2
// riding on axis 1; a head-head turns nothing here.
int32_t TurnTwoAxis(const MACHINE_t* machine, double angle1, double angle2, POSE_t* pose) {
  const int32_t configuration = machine->rotaryConfiguration;
  if (configuration == ROTARY_TABLE_TABLE) ERR_PASS(TurnAbout2(machine, angle2, pose));
  if (configuration != ROTARY_HEAD_HEAD) ERR_PASS(TurnAbout1(machine, angle1, pose));
  return 0;
}

// The same turns undone in reverse order.
int32_t TurnTwoAxisBack(const MACHINE_t* machine, double angle1, double angle2, POSE_t* pose) {
  const int32_t configuration = machine->rotaryConfiguration;
  if (configuration != ROTARY_HEAD_HEAD) ERR_PASS(TurnAbout1(machine, -angle1, pose));
  if (configuration == ROTARY_TABLE_TABLE) ERR_PASS(TurnAbout2(machine, -angle2, pose));
  return 0;
}

bool IsOneAxisHead(const MACHINE_t* machine) {
  return machine->machineType == MACHINE_ONE_ROTARY && machine->rotaryConfiguration == ROTARY_HEAD;
}

bool IsTwoAxisConfiguration(int32_t configuration) {
  return configuration >= ROTARY_HEAD_HEAD && configuration <= ROTARY_TABLE_HEAD_KEEP;
}

bool IsTwoAxisHead(int32_t configuration) {
  return configuration == ROTARY_HEAD_HEAD || configuration == ROTARY_TABLE_HEAD ||
         configuration == ROTARY_TABLE_HEAD_KEEP;
}

// The one-rotary head's pivot offset L*axis - L*z, z the machine frame's Z row.
POINT3_t OneAxisPivotOffset(const MACHINE_t* machine, double L, const POINT3_t& axis) {
  return MathSub(MathScale(axis, L), MathScale(MachineAxes(machine).z, L));
}

// What MachineApplyHeadOffset adds: l*n' - F1, or nothing.
POINT3_t HeadOffset(const MACHINE_t* machine) {
  if (machine->machineType != MACHINE_TWO_ROTARY || machine->rotaryConfiguration != ROTARY_HEAD_HEAD) {
    return {0, 0, 0};
  }
  const POINT3_t origin{0, 0, 0};
  const POINT3_t end1 = MathAdd(machine->rotary1Centre, machine->rotary1Direction);
  const POINT3_t end2 = MathAdd(machine->rotary2Centre, machine->rotary2Direction);
  POINT3_t foot1, foot2;
  double parameter = 0.0;
  CvProjectPointOnLine3D(&origin, &machine->rotary1Centre, &end1, &foot1, &parameter, nullptr);
  CvProjectPointOnLine3D(&origin, &machine->rotary2Centre, &end2, &foot2, &parameter, nullptr);
  const POINT3_t between = MathSub(foot1, foot2);
  const double length = MathLength(between);
  if (length <= 1e-6) return {0, 0, 0};
  POINT3_t turned = MathScale(between, 1.0 / length);
  MathRotateDirectionAboutLine(&turned, &foot1, &machine->rotary1Direction, machine->lastAngle1, &turned);
  return MathSub(MathScale(turned, length), foot1);
}

}  // namespace

int32_t MachineApplyOneAxisRotation(const MACHINE_t* machine, const FRAME_t* partFrame, double L, double angle,
                                    POINT3_t* position, POINT3_t* axis) {
  if (machine == nullptr || partFrame == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  const int32_t configuration = machine->rotaryConfiguration;
  if (configuration != ROTARY_TABLE && configuration != ROTARY_HEAD) return configuration;
  POSE_t pose = PoseToMachine(machine, partFrame, *position, *axis);
  if (configuration == ROTARY_TABLE) ERR_PASS(TurnAbout1(machine, angle, &pose));
  if (IsOneAxisHead(machine)) {
    // The head's controlled point is the pivot, L above the tip along the
    // tool axis, less the pivot's offset at zero rotation.
    pose.position = MathAdd(pose.position, OneAxisPivotOffset(machine, L, pose.axis));
  }
  if (machine->machineCoordinates == 0) pose = PoseToPart(machine, partFrame, pose);
  *position = pose.position;
  *axis = pose.axis;
  return configuration == ROTARY_TABLE ? 0 : 1;
}

int32_t MachineUndoOneAxisRotation(const MACHINE_t* machine, const FRAME_t* partFrame, double angle, double L,
                                   POINT3_t* position, POINT3_t* axis) {
  if (machine == nullptr || partFrame == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  const int32_t configuration = machine->rotaryConfiguration;
  if (configuration != ROTARY_TABLE && configuration != ROTARY_HEAD) return configuration;
  POSE_t pose{*position, *axis};
  if (machine->machineCoordinates == 0) pose = PoseToMachine(machine, partFrame, pose.position, pose.axis);
  if (IsOneAxisHead(machine)) {
    pose.position = MathSub(pose.position, OneAxisPivotOffset(machine, L, pose.axis));
  }
  if (configuration == ROTARY_TABLE) ERR_PASS(TurnAbout1(machine, -angle, &pose));
  pose = PoseToPart(machine, partFrame, pose);
  *position = pose.position;
  *axis = pose.axis;
  return 0;
}

int32_t MachineApplyTwoAxisRotation(const MACHINE_t* machine, const FRAME_t* partFrame, double L, double angle1,
                                    double angle2, POINT3_t* position, POINT3_t* axis) {
  if (machine == nullptr || partFrame == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  const int32_t configuration = machine->rotaryConfiguration;
  if (machine->machineType != MACHINE_TWO_ROTARY || !IsTwoAxisConfiguration(configuration)) return 0;
  const bool head = IsTwoAxisHead(configuration);
  // From the tip to the pivot, in part-frame terms.
  const POINT3_t start = head ? MathAdd(*position, MathScale(*axis, L)) : *position;
  POSE_t pose = PoseToMachine(machine, partFrame, start, *axis);
  ERR_PASS(TurnTwoAxis(machine, angle1, angle2, &pose));
  if (head) {
    MachineApplyHeadOffset(machine, &pose.position);
    pose.position.z -= L;
  }
  if (machine->machineCoordinates == 0) pose = PoseToPart(machine, partFrame, pose);
  *position = pose.position;
  *axis = pose.axis;
  return 0;
}

int32_t MachineUndoTwoAxisRotation(const MACHINE_t* machine, const FRAME_t* partFrame, double L, double angle1,
                                   double angle2, POINT3_t* position, POINT3_t* axis) {
  if (machine == nullptr || partFrame == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  const int32_t configuration = machine->rotaryConfiguration;
  if (machine->machineType != MACHINE_TWO_ROTARY || !IsTwoAxisConfiguration(configuration)) return 0;
  const bool head = IsTwoAxisHead(configuration);
  POSE_t pose{*position, *axis};
  if (machine->machineCoordinates == 0) pose = PoseToMachine(machine, partFrame, pose.position, pose.axis);
  if (head) {
    pose.position.z += L;
    pose.position = MathSub(pose.position, HeadOffset(machine));
  }
  ERR_PASS(TurnTwoAxisBack(machine, angle1, angle2, &pose));
  pose = PoseToPart(machine, partFrame, pose);
  if (head) pose.position = MathSub(pose.position, MathScale(pose.axis, L));
  *position = pose.position;
  *axis = pose.axis;
  return 0;
}

int32_t MachineApplyOneAxisRotationToAxis(const MACHINE_t* machine, const FRAME_t* partFrame, double angle,
                                          POINT3_t* axis) {
  if (machine == nullptr || partFrame == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  const int32_t configuration = machine->rotaryConfiguration;
  if (configuration != ROTARY_TABLE && configuration != ROTARY_HEAD) return configuration;
  POSE_t pose = PoseToMachine(machine, partFrame, {0, 0, 0}, *axis);
  if (configuration == ROTARY_TABLE) ERR_PASS(TurnAbout1(machine, angle, &pose));
  if (machine->machineCoordinates == 0) pose = PoseToPart(machine, partFrame, pose);
  *axis = pose.axis;
  return configuration == ROTARY_TABLE ? 0 : 1;
}

int32_t MachineApplyTwoAxisRotationToAxis(const MACHINE_t* machine, const FRAME_t* partFrame, double angle1,
                                          double angle2, POINT3_t* axis) {
  if (machine == nullptr || partFrame == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  const int32_t configuration = machine->rotaryConfiguration;
  if (!IsTwoAxisConfiguration(configuration)) return 0;
  POSE_t pose = PoseToMachine(machine, partFrame, {0, 0, 0}, *axis);
  ERR_PASS(TurnTwoAxis(machine, angle1, angle2, &pose));
  if (machine->machineCoordinates == 0) pose = PoseToPart(machine, partFrame, pose);
  *axis = pose.axis;
  return 0;
}

int32_t MachineToMachineCoordinates(const MACHINE_t* machine, const FRAME_t* partFrame, POINT3_t* position,
                                    POINT3_t* axis) {
  if (machine == nullptr || partFrame == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (machine->machineCoordinates == 0) return 0;
  const POSE_t pose = PoseToMachine(machine, partFrame, *position, *axis);
  *position = pose.position;
  *axis = pose.axis;
  return 0;
}

void MachineApplyHeadOffset(const MACHINE_t* machine, POINT3_t* position) {
  *position = MathAdd(*position, HeadOffset(machine));
}
