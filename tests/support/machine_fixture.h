// Test helpers for machine records: a release through MachineFree, machines
// of a given arrangement, and forward kinematics written here from the axis
// directions, independent of the solvers.
#pragma once

#include <cstdint>
#include <memory>
#include <random>

#include "machine.h"
#include "owned.h"

// Frees a record with its machine tool (MachineFree) and clears the pointer.
void ReleaseMachine(MACHINE_t** machine);

using MachinePtr = Owned<MACHINE_t, ReleaseMachine>;

// A created machine of the type and configuration with the rotary directions.
MachinePtr MakeMachine(int32_t type, int32_t configuration, POINT3_t direction1, POINT3_t direction2,
                       double nutationDegrees = 0.0);

// v turned right-handed by angle about the unit axis (Rodrigues).
POINT3_t TurnVector(const POINT3_t& axis, double angle, const POINT3_t& v);
// A uniformly random unit vector.
POINT3_t RandomUnit(std::mt19937_64& random);
double Distance(const POINT3_t& a, const POINT3_t& b);

// The tool axis, in machine coordinates, that the angles give on the machine:
//   one rotary head t = R(d1, a1) Z; table R(d1, a1) t = Z;
//   head-head t = R(d1, a1) R(d2', a2) Z (d2' tilted down by the nutation);
//   tables R(d1, a1) R(d2, a2) t = Z;
//   mixed R(dt, at) t = R(dh, ah) Z, the table axis being the vertical one
//   when one is vertical, else axis 1.
POINT3_t ForwardToolAxis(const MACHINE_t& machine, double angle1, double angle2);
