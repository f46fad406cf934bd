/*
 * Turns a tool axis given in a part frame into angles for one or two rotary axes, and angles back
 * into a tool axis. A query rotates the axis into world space, has the solver return two candidate
 * angle pairs, aligns both with the last angles held in the machine record, then picks one and
 * brings it into the axis limits. The two MachineGet...Angle(s) queries that take a writable
 * machine store their result as the new last angles, so each call depends on the one before it.
 * Out-of-range angles are reported through fail flags, not through the return code.
 */
#include "machinequery.h"

#include <algorithm>
#include <cmath>

#include "error.h"
#include "machineangle.h"
#include "machinecorrect.h"
#include "machinesolve.h"
#include "matrix.h"

namespace {

// Last angles beyond this are not angles but the no-angle value.
constexpr double KNOWN_ANGLE_BELOW = 3.4e38;
// In radians, about 0.06 degrees.
constexpr double NEAREST_SAME_ANGLE = 0.001;

double SnapPositive(double angle) {
  MachineSnapAngle(1, &angle);
  return angle;
}

// The shorter way round between two angles in [0, 2pi).
double CircleDistance(double a, double b) {
  // Both inputs lie in one turn, so d is below 2 pi and the result is at most pi: 0.1 and 6.2
  // differ by 6.1, but the way across zero is only 0.18.
  const double d = std::fabs(a - b);
  return std::min(d, MATH_TWO_PI - d);
}

// A frame at the origin whose Z axis is the world direction of the part-frame
// tool axis. -2 for an axis without a direction (zero, too short or not
// finite): solving it would post a made-up orientation.
int32_t ToolFrame(const POINT3_t& toolAxis, const FRAME_t* partFrame, FRAME_t* frame) {
  // The components weigh the part frame's axes. The frame's origin stays out because a direction
  // does not move with it.
  const POINT3_t world =
      MathAdd(MathAdd(MathScale(partFrame->xAxis, toolAxis.x), MathScale(partFrame->yAxis, toolAxis.y)),
              MathScale(partFrame->zAxis, toolAxis.z));
  if (!std::isfinite(world.x) || !std::isfinite(world.y) || !std::isfinite(world.z)) ERR_RETURN(ERR_BAD_ARGUMENT);
  MATRIX3_t axes;
  // The tool axis settles only Z; the X and Y directions are whatever Mat3FromZAxis picks.
  if (Mat3FromZAxis(&world, &axes) != 0) ERR_RETURN(ERR_BAD_ARGUMENT);
  *frame = FRAME_t{};
  Mat3GetRows(&axes, &frame->xAxis, &frame->yAxis, &frame->zAxis);
  return 0;
}

// Normalises both angles of solution i by their axes; the two results.
void NormalizeSolution(const MACHINE_t* machine, int32_t i, double axis1[2], double axis2[2], int32_t* fail1,
                       int32_t* fail2) {
  *fail1 = MachineNormalizeAngle(machine->angleMode1, machine->rotary1Min, machine->rotary1Max, &axis1[i]);
  *fail2 = MachineNormalizeAngle(machine->angleMode2, machine->rotary2Min, machine->rotary2Max, &axis2[i]);
}

// Frame-based score of one solution; false when the configuration has no rule.
bool FrameScore(const FRAME_t* toolFrame, const MACHINE_t* machine, double angle1, double angle2, double* score) {
  // A head turns the tool by the angle itself, while a table turns the part, which tilts the tool
  // the opposite way relative to it. For a table and head machine, angles 0.5 and 0.2 become turns
  // of -0.5 and 0.2.
  double turn1 = 0.0, turn2 = 0.0;
  switch (machine->rotaryConfiguration) {
    case ROTARY_HEAD_HEAD:
      turn1 = angle1;
      turn2 = angle2;
      break;
    case ROTARY_TABLE_TABLE:
      turn1 = -angle1;
      turn2 = -angle2;
      break;
    case ROTARY_TABLE_HEAD:
      turn1 = -angle1;
      turn2 = angle2;
      break;
    default: return false;
  }
  FRAME_t turned{machine->machineFrame.origin, {}, {}, {}};
  Mat3GetRows(&machine->machineFrame.axes, &turned.xAxis, &turned.yAxis, &turned.zAxis);
  // Both lines are used as stored in the machine record, not moved by the other axis. Rotary 2
  // therefore has to turn first and rotary 1 second; swapping them would give another orientation.
  // MachineGetToolAxis keeps the same order.
  if (FrameRotateAboutLine(&turned, &machine->rotary2Centre, &machine->rotary2Direction, turn2, &turned) < 0 ||
      FrameRotateAboutLine(&turned, &machine->rotary1Centre, &machine->rotary1Direction, turn1, &turned) < 0) {
    return false;
  }
  double xTurn = 0.0, yTurn = 0.0;
  // An axis too short to measure scores a turn of 0.
  (void)MathAngleBetweenVectors(&toolFrame->xAxis, &turned.xAxis, &toolFrame->zAxis, &xTurn);
  (void)MathAngleBetweenVectors(&toolFrame->yAxis, &turned.yAxis, &toolFrame->zAxis, &yTurn);
  *score = SnapPositive(xTurn) + SnapPositive(yTurn);
  return true;
}

// Solve and align: the first steps of both queries. A tool axis without a
// direction or an arrangement no solver covers is passed on, the last angles
// untouched.
int32_t SolveAligned(const MACHINE_t* machine, const POINT3_t& toolAxis, const FRAME_t* partFrame, double axis1[2],
                     double axis2[2]) {
  FRAME_t toolFrame;
  ERR_PASS(ToolFrame(toolAxis, partFrame, &toolFrame));
  int32_t kind1 = 0, kind2 = 0;
  // The solver writes to locals, so the caller's arrays keep their contents when it fails.
  double solved1[2], solved2[2];
  ERR_PASS(MachineSolveRotaryAxes(&toolFrame, machine, &kind1, &kind2, solved1, solved2));
  for (int32_t i = 0; i < 2; ++i) {
    axis1[i] = solved1[i];
    axis2[i] = solved2[i];
    // Both candidates are aligned with the same last angles, so they can be compared with the
    // previous position on equal terms.
    MachineAlignAngle(machine->lastAngle1, &axis1[i]);
    MachineAlignAngle(machine->lastAngle2, &axis2[i]);
  }
  return 0;
}

}  // namespace

// The outputs are zeroed before the machine is checked, so a null machine yields 0 and 0. Either
// output may be null.
void MachineGetLastAngles(const MACHINE_t* machine, double* angle1, double* angle2) {
  if (angle1 != nullptr) *angle1 = 0.0;
  if (angle2 != nullptr) *angle2 = 0.0;
  if (machine == nullptr) return;
  if (angle1 != nullptr) *angle1 = machine->lastAngle1;
  if (angle2 != nullptr) *angle2 = machine->lastAngle2;
}

// The angle is stored even when it is out of range; that only raises the count. Passing exactly
// MACHINE_NO_ANGLE clears the count.
void MachineSetLastAngle1(MACHINE_t* machine, double angle1) {
  if (machine == nullptr) return;
  machine->lastAngle1 = angle1;
  if (angle1 == MACHINE_NO_ANGLE) {
    machine->outOfRangeCount = 0;
  } else if ((machine->machineType == MACHINE_ONE_ROTARY || machine->machineType == MACHINE_TWO_ROTARY) &&
             MachineIsAngleInRange(machine->angleMode1, machine->rotary1Min, machine->rotary1Max, angle1) == 0) {
    ++machine->outOfRangeCount;
  }
}

// Counts only on a machine with two rotary axes, so the 0 that MachineGetOneAxisAngle stores here
// on a one-rotary machine never raises the count.
void MachineSetLastAngle2(MACHINE_t* machine, double angle2) {
  if (machine == nullptr) return;
  machine->lastAngle2 = angle2;
  if (angle2 == MACHINE_NO_ANGLE) {
    machine->outOfRangeCount = 0;
  } else if (machine->machineType == MACHINE_TWO_ROTARY &&
             MachineIsAngleInRange(machine->angleMode2, machine->rotary2Min, machine->rotary2Max, angle2) == 0) {
    ++machine->outOfRangeCount;
  }
}

// Two angles out of range add 2 to the count. The second call comes last, so a no-angle value for
// axis 2 also clears what axis 1 has just added.
void MachineSetLastAngles(MACHINE_t* machine, double angle1, double angle2) {
  MachineSetLastAngle1(machine, angle1);
  MachineSetLastAngle2(machine, angle2);
}

// Gives both raw solutions, wrapped but neither aligned with the last angles here nor chosen
// between.
int32_t MachineGetRotaryAngles(const FRAME_t* toolFrame, const MACHINE_t* machine, int32_t* kind1, int32_t* kind2,
                               double axis1[2], double axis2[2]) {
  ERR_PASS(MachineSolveRotaryAxes(toolFrame, machine, kind1, kind2, axis1, axis2));
  MachineWrapSolutions(machine, axis1, axis2);
  return 0;
}

void MachineChooseByFrame(const FRAME_t* toolFrame, const MACHINE_t* machine, const double axis1[2],
                          const double axis2[2], int32_t* chosen) {
  *chosen = 0;
  if (toolFrame == nullptr || machine == nullptr) return;
  // A score must be below a full turn to win: with 6.5 and 7.0 solution 0 stands, as it does on a
  // tie or when no score can be made.
  double best = MATH_TWO_PI;
  for (int32_t i = 0; i < 2; ++i) {
    double score = 0.0;
    if (!FrameScore(toolFrame, machine, axis1[i], axis2[i], &score)) continue;
    if (score < best) {
      *chosen = i;
      best = score;
    }
  }
}

int32_t MachineChooseRotarySolution(const FRAME_t* toolFrame, const MACHINE_t* machine, double axis1[2],
                                    double axis2[2], int32_t* chosen, int32_t* fail1, int32_t* fail2) {
  *chosen = 0;
  if (toolFrame == nullptr || machine == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  int32_t first = 0;
  MachineChooseByFrame(toolFrame, machine, axis1, axis2, &first);
  int32_t firstFail1 = 0, firstFail2 = 0;
  // Normalising works in place. The other solution is touched only if this one does not fit.
  NormalizeSolution(machine, first, axis1, axis2, &firstFail1, &firstFail2);
  *chosen = first;
  if (firstFail1 != 0 || firstFail2 != 0) {
    const int32_t other = first == 1 ? 0 : 1;
    int32_t otherFail1 = 0, otherFail2 = 0;
    NormalizeSolution(machine, other, axis1, axis2, &otherFail1, &otherFail2);
    // The switch needs both angles of the other solution in range; otherwise the first choice
    // stands.
    if (otherFail1 == 0 && otherFail2 == 0) *chosen = other;
  }
  // The flags describe the first choice: callers report its angles as out of range.
  if (fail1 != nullptr) *fail1 = firstFail1;
  if (fail2 != nullptr) *fail2 = firstFail2;
  return 0;
}

void MachineChooseNearestSolution(const MACHINE_t* machine, double last1, double last2, const double axis1[2],
                                  const double axis2[2], int32_t* chosen) {
  *chosen = 0;
  const double l1 = SnapPositive(last1);
  const double l2 = SnapPositive(last2);
  const double s1[2] = {SnapPositive(axis1[0]), SnapPositive(axis1[1])};
  const double s2[2] = {SnapPositive(axis2[0]), SnapPositive(axis2[1])};
  double cost0 = 0.0, cost1 = 0.0;
  // When only solution 0 keeps axis 1 in place, both costs stay 0 and solution 0 wins. When both
  // keep it, axis 2 alone decides.
  if (std::fabs(l1 - s1[0]) <= NEAREST_SAME_ANGLE) {
    if (std::fabs(l1 - s1[1]) <= NEAREST_SAME_ANGLE) {
      cost0 = CircleDistance(l2, s2[0]);
      cost1 = CircleDistance(l2, s2[1]);
    }
  } else if (std::fabs(l2 - s2[0]) <= NEAREST_SAME_ANGLE) {
    if (std::fabs(l2 - s2[1]) <= NEAREST_SAME_ANGLE) {
      cost0 = CircleDistance(l1, s1[0]);
      cost1 = CircleDistance(l1, s1[1]);
    }
  } else {
    // With last angles (0.1, 0) and candidates (6.2, 1.0) and (1.0, 0.5), the costs are 0.18 + 1.0
    // = 1.18 and 0.9 + 0.5 = 1.4, so solution 0 wins although 6.2 looks far from 0.1.
    cost0 = CircleDistance(l1, s1[0]) + CircleDistance(l2, s2[0]);
    cost1 = CircleDistance(l1, s1[1]) + CircleDistance(l2, s2[1]);
  }
  // The margin keeps rounding noise from flipping between equally near solutions; a tie goes to
  // solution 0.
  if (cost1 < cost0 - 1e-6) *chosen = 1;
}

void MachineChooseNearestRotarySolution(const MACHINE_t* machine, double last1, double last2, double axis1[2],
                                        double axis2[2], int32_t* chosen) {
  *chosen = 0;
  // Both last angles must be real ones, or the no-angle value would be copied into the result
  // below.
  const bool lastKnown = std::fabs(last1) < KNOWN_ANGLE_BELOW && std::fabs(last2) < KNOWN_ANGLE_BELOW;
  const double sum = std::fabs(axis1[0]) + std::fabs(axis1[1]) + std::fabs(axis2[0]) + std::fabs(axis2[1]);
  if (machine != nullptr && lastKnown && sum <= MATH_ZERO) {
    // The tool lies on a vertical rotary axis, whose angle the solver left
    // free at 0: that axis keeps its turn.
    if (std::fabs(std::fabs(machine->rotary1Direction.z) - 1.0) <= 1e-6) {
      // Both candidates get the same angle, so index 0 is as good as 1. Rotary 1 is tested first:
      // if both axes are vertical, it takes its last angle and rotary 2 stays near 0.
      axis1[0] = axis1[1] = last1;
      return;
    }
    if (std::fabs(std::fabs(machine->rotary2Direction.z) - 1.0) <= 1e-6) {
      axis2[0] = axis2[1] = last2;
      return;
    }
  }
  MachineChooseNearestSolution(machine, last1, last2, axis1, axis2, chosen);
}

int32_t MachineGetOneAxisAngle(MACHINE_t* machine, POINT3_t* toolAxis, const FRAME_t* partFrame, double* angle,
                               double pivotLength, POINT3_t* position, int32_t* fail) {
  if (machine == nullptr || partFrame == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  double aligned = 0.0;
  ERR_PASS(MachineSolveOneAxisAligned(machine, toolAxis, partFrame, &aligned));
  *fail = MachineNormalizeAngle(machine->angleMode1, machine->rotary1Min, machine->rotary1Max, &aligned);
  if (machine->machineCoordinates != 0) {
    // Runs before the angle is stored, so a failure here leaves the last angles and *angle as they
    // were, though *fail is already set.
    ERR_PASS(MachineApplyOneAxisRotation(machine, partFrame, pivotLength, aligned, position, toolAxis));
  }
  MachineSetLastAngles(machine, aligned, 0.0);
  *angle = aligned;
  return 0;
}

int32_t MachineGetTwoAxisAngles(MACHINE_t* machine, POINT3_t* toolAxis, const FRAME_t* partFrame, double axis1[2],
                                double axis2[2], double pivotLength, POINT3_t* position, int32_t fail[2]) {
  if (machine == nullptr || partFrame == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  ERR_PASS(SolveAligned(machine, *toolAxis, partFrame, axis1, axis2));
  int32_t chosen = 0;
  MachineChooseNearestRotarySolution(machine, machine->lastAngle1, machine->lastAngle2, axis1, axis2, &chosen);
  // Must precede MachineSetLastAngles, since it needs the previous angles. Only the chosen
  // candidate is unwound.
  MachineUnwindAngle(machine->lastAngle1, &axis1[chosen]);
  MachineUnwindAngle(machine->lastAngle2, &axis2[chosen]);
  NormalizeSolution(machine, chosen, axis1, axis2, &fail[0], &fail[1]);
  if (fail[0] != 0 || fail[1] != 0) {
    const int32_t other = chosen == 1 ? 0 : 1;
    NormalizeSolution(machine, other, axis1, axis2, &fail[0], &fail[1]);
    if (fail[0] == 0 && fail[1] == 0) chosen = other;
  }
  // The chosen index is not returned: axis1 and axis2 still hold both candidates, and the chosen
  // pair is found in the machine's last angles. They are stored before the rotation below, so they
  // stay changed even if it fails.
  MachineSetLastAngles(machine, axis1[chosen], axis2[chosen]);
  if (machine->machineCoordinates != 0) {
    ERR_PASS(MachineApplyTwoAxisRotation(machine, partFrame, pivotLength, machine->lastAngle1, machine->lastAngle2,
                                         position, toolAxis));
  }
  return 0;
}

// Returns the first solution's axis 1 angle, not checked against the limits; the second solution
// is dropped. *angle is 0 on failure.
int32_t MachineSolveOneAxisAligned(const MACHINE_t* machine, const POINT3_t* toolAxis, const FRAME_t* partFrame,
                                   double* angle) {
  *angle = 0.0;
  if (machine == nullptr || partFrame == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  double axis1[2] = {0, 0}, axis2[2] = {0, 0};
  ERR_PASS(SolveAligned(machine, *toolAxis, partFrame, axis1, axis2));
  *angle = axis1[0];
  return 0;
}

// Hands back both aligned pairs without choosing, normalising or storing anything.
int32_t MachineSolveTwoAxisAligned(const MACHINE_t* machine, const POINT3_t* toolAxis, const FRAME_t* partFrame,
                                   double axis1[2], double axis2[2]) {
  if (machine == nullptr || partFrame == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  ERR_PASS(SolveAligned(machine, *toolAxis, partFrame, axis1, axis2));
  return 0;
}

int32_t MachineGetToolAxis(const MACHINE_t* machine, const FRAME_t* partFrame, double angle1, double angle2,
                           POINT3_t* toolAxis) {
  if (machine == nullptr || partFrame == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  const int32_t type = machine->machineType;
  if (type != MACHINE_ONE_ROTARY && type != MACHINE_TWO_ROTARY) {
    *toolAxis = {0, 0, 1};
    // Without rotary axes the tool stays on Z, and the return value is the machine type itself,
    // not 0.
    return type;
  }
  // Starts from the unturned tool along Z of the machine frame. Rotary 2 turns it first, then
  // rotary 1, each about its stored line.
  POINT3_t axis{0, 0, 1};
  if (type == MACHINE_TWO_ROTARY) {
    ERR_PASS(MathRotateDirectionAboutLine(&axis, &machine->rotary2Centre, &machine->rotary2Direction, angle2, &axis));
  }
  ERR_PASS(MathRotateDirectionAboutLine(&axis, &machine->rotary1Centre, &machine->rotary1Direction, angle1, &axis));
  POINT3_t xRow, yRow, zRow;
  Mat3GetRows(&machine->machineFrame.axes, &xRow, &yRow, &zRow);
  // From machine frame to world, then by dot products into the part frame, which reverses
  // ToolFrame's mapping for perpendicular unit axes. With part X = (0, 1, 0) and part Y = (-1, 0,
  // 0), world (1, 0, 0) becomes (0, -1, 0).
  const POINT3_t world = MathAdd(MathAdd(MathScale(xRow, axis.x), MathScale(yRow, axis.y)), MathScale(zRow, axis.z));
  *toolAxis = {MathDot(world, partFrame->xAxis), MathDot(world, partFrame->yAxis), MathDot(world, partFrame->zAxis)};
  return 0;
}
