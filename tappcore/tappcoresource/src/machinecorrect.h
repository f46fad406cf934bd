// Rotation-centre corrections: a tool position and axis given in a part frame
// turned into machine coordinates for given rotary angles (the position
// follows a turning table; a head's pivot is placed so that the tip lands on
// the path), and back. L is the caller's length: the tool length plus the
// machine's pivotLength for a head.
//
// All work in place. With machineCoordinates 0 the results are expressed in
// the part frame again, and the Undo functions expect their input the same
// way, so that each Undo exactly reverses its Apply. Null machine or frame:
// -9.
#pragma once

#include <cstdint>

#include "frame.h"
#include "machine.h"

// Configuration 0 (table): 0, or -3 when the axis vanishes (nothing changed);
// configuration 1 (head): 1; any other: the configuration value, nothing changed.
[[nodiscard]] int32_t MachineApplyOneAxisRotation(const MACHINE_t* machine, const FRAME_t* partFrame, double L,
                                                  double angle, POINT3_t* position, POINT3_t* axis);
// Nothing unless the type is 2 and the configuration 0 to 3. 0, or -3 when
// the axis vanishes (nothing changed).
[[nodiscard]] int32_t MachineApplyTwoAxisRotation(const MACHINE_t* machine, const FRAME_t* partFrame, double L,
                                                  double angle1, double angle2, POINT3_t* position, POINT3_t* axis);
// The same for a tool axis alone; results as above (0 for configurations
// outside 0 to 3 of the two-axis form).
[[nodiscard]] int32_t MachineApplyOneAxisRotationToAxis(const MACHINE_t* machine, const FRAME_t* partFrame,
                                                        double angle, POINT3_t* axis);
[[nodiscard]] int32_t MachineApplyTwoAxisRotationToAxis(const MACHINE_t* machine, const FRAME_t* partFrame,
                                                        double angle1, double angle2, POINT3_t* axis);
// The exact inverses of the two Apply functions. 0, or -3 (nothing changed);
// what its Apply leaves alone is left alone (the one-axis form then returns
// the configuration value).
[[nodiscard]] int32_t MachineUndoOneAxisRotation(const MACHINE_t* machine, const FRAME_t* partFrame, double angle,
                                                 double L, POINT3_t* position, POINT3_t* axis);
[[nodiscard]] int32_t MachineUndoTwoAxisRotation(const MACHINE_t* machine, const FRAME_t* partFrame, double L,
                                                 double angle1, double angle2, POINT3_t* position, POINT3_t* axis);
// Part frame to machine coordinates, only when machineCoordinates is set.
[[nodiscard]] int32_t MachineToMachineCoordinates(const MACHINE_t* machine, const FRAME_t* partFrame,
                                                  POINT3_t* position, POINT3_t* axis);
// Head-head (type 2, configuration 0): adds the offset between the two axis
// lines, turned by the machine's lastAngle1, less the foot of axis 1.
void MachineApplyHeadOffset(const MACHINE_t* machine, POINT3_t* position);
