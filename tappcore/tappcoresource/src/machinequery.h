// The rotary-angle queries the toolpath records make for each tool position:
// both solutions for a tool orientation, the choice of one (nearest to the
// last angles, or keeping the tool frame's X direction, and fitting the axis
// limits), continuity with the last angles, which the queries move forward,
// and the tool axis for a pair of angles. Radians.
//
// Tool axes point from the tip into the spindle and are given in a part
// frame. Callers that only probe save the last angles and put them back.
#pragma once

#include <cstdint>

#include "frame.h"
#include "machine.h"

// Each non-null output 0, then the machine's last angles (when it is given).
void MachineGetLastAngles(const MACHINE_t* machine, double* angle1, double* angle2);
// Stores the last angles; MACHINE_NO_ANGLE resets outOfRangeCount, an angle
// outside its axis's limits adds one to it (axis 1 for types 1 and 2, axis 2
// for type 2). Nothing for a null machine.
void MachineSetLastAngles(MACHINE_t* machine, double angle1, double angle2);
void MachineSetLastAngle1(MACHINE_t* machine, double angle1);
void MachineSetLastAngle2(MACHINE_t* machine, double angle2);

// Both solutions of MachineSolveRotaryAxes wrapped by the axes' modes. 0, or
// the solver's code.
[[nodiscard]] int32_t MachineGetRotaryAngles(const FRAME_t* toolFrame, const MACHINE_t* machine, int32_t* kind1,
                                             int32_t* kind2, double axis1[2], double axis2[2]);
// Frame-based choice with the range fall-back: the solution whose turned
// machine frame comes closest to the tool frame; when its angles do not fit
// the ranges and the other solution's do, the other. fail1/fail2 (may be null)
// tell whether the first choice's angles failed. The solutions tried are left
// normalised. 0, -9 for a null frame or machine.
[[nodiscard]] int32_t MachineChooseRotarySolution(const FRAME_t* toolFrame, const MACHINE_t* machine, double axis1[2],
                                                  double axis2[2], int32_t* chosen, int32_t* fail1, int32_t* fail2);
// The solution whose turned machine frame lies closest to the tool frame about
// the tool axis; solution 0 for configuration 3 and above.
void MachineChooseByFrame(const FRAME_t* toolFrame, const MACHINE_t* machine, const double axis1[2],
                          const double axis2[2], int32_t* chosen);
// The solution nearest to the last angles on the circle; solution 0 on ties
// and when one of its angles equals the last angle while solution 1's does not.
void MachineChooseNearestSolution(const MACHINE_t* machine, double last1, double last2, const double axis1[2],
                                  const double axis2[2], int32_t* chosen);
// As MachineChooseNearestSolution; when the tool axis lies on a vertical
// rotary axis (all four angles 0, last angles known) that axis keeps its last
// angle in both solutions.
void MachineChooseNearestRotarySolution(const MACHINE_t* machine, double last1, double last2, double axis1[2],
                                        double axis2[2], int32_t* chosen);

// One rotary axis: the angle for the tool axis, aligned to the last angle,
// normalised (*fail 1 when the range cannot take it) and stored as the last
// angle; with machineCoordinates, position and toolAxis become machine
// coordinates. 0, -9 for a null machine or frame; -2 for a tool axis without
// a direction (zero or not finite) and the solver's codes (-1 for an
// arrangement no solver covers), with the last angles left as they were.
[[nodiscard]] int32_t MachineGetOneAxisAngle(MACHINE_t* machine, POINT3_t* toolAxis, const FRAME_t* partFrame,
                                             double* angle, double pivotLength, POINT3_t* position, int32_t* fail);
// Two rotary axes: both candidates aligned, the nearest chosen, unwound and
// normalised (the other taken when only it fits; fail[] tell which angle of
// the kept one failed) and stored as the last angles, where the chosen pair is
// read back; with machineCoordinates, position and toolAxis become machine
// coordinates. 0, -9 for a null machine or frame; -2 and the solver's codes as
// for one axis, the last angles and the outputs left as they were.
[[nodiscard]] int32_t MachineGetTwoAxisAngles(MACHINE_t* machine, POINT3_t* toolAxis, const FRAME_t* partFrame,
                                              double axis1[2], double axis2[2], double pivotLength, POINT3_t* position,
                                              int32_t fail[2]);
// The solve and align steps of the two queries alone. 0, -9, and the codes
// of the queries' first step.
[[nodiscard]] int32_t MachineSolveOneAxisAligned(const MACHINE_t* machine, const POINT3_t* toolAxis,
                                                 const FRAME_t* partFrame, double* angle);
[[nodiscard]] int32_t MachineSolveTwoAxisAligned(const MACHINE_t* machine, const POINT3_t* toolAxis,
                                                 const FRAME_t* partFrame, double axis1[2], double axis2[2]);
// The tool axis, in the part frame, that the angles give. 0, or -3 for a
// vanishing axis, for types 1 and 2; the type value for the others (Z).
[[nodiscard]] int32_t MachineGetToolAxis(const MACHINE_t* machine, const FRAME_t* partFrame, double angle1,
                                         double angle2, POINT3_t* toolAxis);
