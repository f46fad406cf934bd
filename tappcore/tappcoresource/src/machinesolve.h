// Inverse kinematics of the machine record: the rotary angles that bring the
// machine's tool axis onto a tool orientation. Two rotary axes give two
// solutions, solution 0 and solution 1, both returned.
//
// Conventions, with R(d, a) the right-handed turn about the direction d and
// Z the machine Z axis, the tool axis t pointing from the tip into the
// spindle, in machine coordinates:
//   one rotary, head:      t = R(d1, a1) Z
//   one rotary, table:     R(d1, a1) t = Z
//   two rotary, head-head: t = R(d1, a1) R(d2', a2) Z, d2' the nutated d2
//   two rotary, tables:    R(d1, a1) R(d2, a2) t = Z
//   two rotary, mixed:     R(d1, a1) t = R(d2, a2) Z (the vertical axis on
//                          the table when one of the two is vertical)
// Radians throughout. The solvers do not normalise t.
#pragma once

#include <cstdint>

#include "frame.h"
#include "machine.h"

// Both solutions for the tool frame (its Z axis the tool axis, its X axis the
// tool's X direction, world coordinates). kind1/kind2: 0, 1, 2 for an axis
// along +-X, +-Y, +-Z. Types 0 and 3 give zero angles and 0. -9 for a null
// frame or machine; the codes of the solvers below.
[[nodiscard]] int32_t MachineSolveRotaryAxes(const FRAME_t* toolFrame, const MACHINE_t* machine, int32_t* kind1,
                                             int32_t* kind2, double axis1[2], double axis2[2]);
// The one-rotary angle for a tool axis in machine coordinates. 0; -9 for a
// null machine, -1100 unless the type is 1, -1 (angle 0) for a configuration
// other than table (0) and head (1).
[[nodiscard]] int32_t MachineSolveOneAxis(const MACHINE_t* machine, const POINT3_t* toolAxis, double* angle);
// Both two-rotary solutions. 0; -9, -1100 unless the type is 2, -2 for two
// axes parallel in the same sense; -1 (angles 0) for an arrangement that no
// solver covers: a head-head whose axis 1 is not vertical, two table axes
// other than X-Y, Y-X or horizontal-vertical, mixed axes other than X-Y, Y-X,
// Z-X, X-Z, Z-Y, Y-Z, or a configuration above 3.
[[nodiscard]] int32_t MachineSolveTwoAxes(const MACHINE_t* machine, const POINT3_t* toolAxis, const POINT3_t* toolX,
                                          int32_t* kind1, int32_t* kind2, double axis1[2], double axis2[2]);

// The one-rotary formulas alone, in [0, 2pi).
void MachineSolveOneAxisHead(const MACHINE_t* machine, const POINT3_t* toolAxis, double* angle);
void MachineSolveOneAxisTable(const MACHINE_t* machine, const POINT3_t* toolAxis, double* angle);

// Canonical mixed solvers, solution 0 or 1, angles in [0, 2pi):
// XY: t = R(X, -angle1) R(Y, angle2) Z; ZX: R(Z, angle1) t = R(X, angle2) Z.
void MachineSolveXY(int32_t solution, const POINT3_t* toolAxis, double* angle1, double* angle2);
void MachineSolveZX(int32_t solution, const POINT3_t* toolAxis, double* angle1, double* angle2);
// Mixed arrangements Y-X and Z-Y (or Y-Z) through the canonical solvers on the
// tool axis turned by -pi/2 about Z; toolX is not used.
void MachineSolveMixedYX(const MACHINE_t* machine, int32_t solution, const POINT3_t* toolAxis, const POINT3_t* toolX,
                         double* angle1, double* angle2);
void MachineSolveMixedZY(const MACHINE_t* machine, int32_t solution, const POINT3_t* toolAxis, const POINT3_t* toolX,
                         double* angle1, double* angle2);
// Stand-alone forms of two mixed branches: X-Y (else taken as Y-X with the
// angles swapped) and Z-X / X-Z, axis 1 vertical when |d1.z| is exactly 1.
void MachineSolveMixedXYArrangement(const MACHINE_t* machine, int32_t solution, const POINT3_t* toolAxis,
                                    const POINT3_t* toolX, double* angle1, double* angle2);
void MachineSolveMixedZXArrangement(const MACHINE_t* machine, int32_t solution, const POINT3_t* toolAxis,
                                    const POINT3_t* toolX, double* angle1, double* angle2);

// Head-head solvers (axis 1 vertical): axis 2 along +-X (or anything not
// along Y), and along +-Y. A vertical tool turns the head to the tool's X
// direction.
void MachineSolveHeadHeadZX(const MACHINE_t* machine, int32_t solution, const POINT3_t* toolAxis, const POINT3_t* toolX,
                            double* angle1, double* angle2);
void MachineSolveHeadHeadZY(const MACHINE_t* machine, int32_t solution, const POINT3_t* toolAxis, const POINT3_t* toolX,
                            double* angle1, double* angle2);
// t = R(Z, turn) R(X, tilt) Z, both in [0, 2pi).
void MachineSolveHeadHeadOrthogonal(int32_t solution, const POINT3_t* toolAxis, double* turn, double* tilt);
// t = R(Z, turn) R(a, nutation) Z with a = X tilted down by nutationDegrees;
// a tool axis beyond the head's reach gets the nutation turn pi (solution 0)
// or -pi (solution 1). The values may be 2pi, -pi or negative.
void MachineSolveNutatingHead(int32_t solution, const POINT3_t* toolAxis, double nutationDegrees, double* turn,
                              double* nutation);
// The two centres, on the nutating axis through pivot (angle phi from it), of
// the circles through tip0 and target. 0, or the code of an axis frame that
// cannot be built (-3, -4).
[[nodiscard]] int32_t MachineNutationCircleCentres(const POINT3_t* pivot, const POINT3_t* tip0, const POINT3_t* target,
                                                   double phi, POINT3_t* centre0, POINT3_t* centre1);
// For a vertical tool on a two-rotary machine: the turn that lines the head
// up with toolX (from +X for solution 0, from -X for solution 1).
void MachineHeadSingularTurn(const MACHINE_t* machine, int32_t solution, const POINT3_t* toolAxis,
                             const POINT3_t* toolX, double* turn);

// Table-table solvers, angles in [0, 2pi): R(axis 1) R(axis 2) t = Z.
void MachineSolveTableXY(int32_t solution, const POINT3_t* toolAxis, const POINT3_t* toolX, double* angleX,
                         double* angleY);
void MachineSolveTableYX(int32_t solution, const POINT3_t* toolAxis, const POINT3_t* toolX, double* angleY,
                         double* angleX);
void MachineSolveTableXZ(int32_t solution, const POINT3_t* toolAxis, double* angleX, double* angleZ);
// The table-table branches by arrangement, with the signs of d1 and d2 and
// without the final wrap into (-pi, pi].
void MachineSolveTableXYArrangement(const MACHINE_t* machine, int32_t solution, const POINT3_t* toolAxis,
                                    const POINT3_t* toolX, double* angle1, double* angle2);
void MachineSolveTableYXArrangement(const MACHINE_t* machine, int32_t solution, const POINT3_t* toolAxis,
                                    const POINT3_t* toolX, double* angle1, double* angle2);
void MachineSolveTableXZArrangement(const MACHINE_t* machine, int32_t solution, const POINT3_t* toolAxis,
                                    const POINT3_t* toolX, double* angle1, double* angle2);
void MachineSolveTableYZArrangement(const MACHINE_t* machine, int32_t solution, const POINT3_t* toolAxis,
                                    const POINT3_t* toolX, double* angle1, double* angle2);
