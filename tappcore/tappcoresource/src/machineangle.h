// Angle conventions of the rotary axes: snapping near quarter turns, wrapping,
// normalising by an axis's angle mode, aligning and unwinding against the
// previous angle, turning directions and the reach of a nutating head.
// Radians, except the range limits, which are degrees.
#pragma once

#include <cstdint>

#include "machine.h"

// Snaps to exact quarter turns within 1e-6 and wraps by at most one turn:
// into [0, 2pi) when positive is non-zero, else into (-pi, pi].
void MachineSnapAngle(int32_t positive, double* angle);
// Wraps into [0, 2pi] by whole turns. A non-finite angle is left as it is
// (reported, -2).
void MachineWrapAngle(double* angle);
// a becomes 2pi - a (0 within 1e-12 of a full turn): the same turn about the
// opposite axis.
void MachineMirrorAngle(double* angle);
// Brings the angle into the interval of the mode (minDegrees..maxDegrees for
// ANGLE_MODE_RANGE). 0, or 1 when the range cannot take it (the angle is then
// unchanged). A non-finite angle or range is left unchanged (reported; 1 for
// ANGLE_MODE_RANGE, else 0).
int32_t MachineNormalizeAngle(int32_t mode, double minDegrees, double maxDegrees, double* angle);
// 1 when the angle lies within the mode's limits widened by 1e-6, else 0.
int32_t MachineIsAngleInRange(int32_t mode, double minDegrees, double maxDegrees, double angle);
// Continues the reference without a jump when the angle lies within a quarter
// turn of it; otherwise only wraps into [0, 2pi]. A reference at or below
// -3.4e38 means none.
void MachineAlignAngle(double reference, double* angle);
// The equivalent angle reached from the reference by the shorter turn;
// unchanged when the reference is MACHINE_NO_ANGLE.
void MachineUnwindAngle(double reference, double* angle);
// Wraps both candidates of each axis by that axis's mode: mode 0 unchanged,
// modes 2 and 3 into (-pi, pi], the others into [0, 2pi).
void MachineWrapSolutions(const MACHINE_t* machine, double axis1[2], double axis2[2]);
// Turning direction of each axis from prev to next: 1 positive, -1 negative,
// 0 within 1e-6. Axis 1 treats 0 and 2pi as one position.
void MachineCompareAngles(const MACHINE_t* machine, double prev1, double prev2, double next1, double next2,
                          int32_t* direction1, int32_t* direction2);
// 1 when a nutating head-head (configuration 0) cannot tilt that far down to
// the tool axis, else 0.
int32_t MachineIsTiltBeyondLimit(int32_t configuration, double nutationDegrees, const POINT3_t* toolAxis);
