/*
 * Computes the tool axis that two rotary angles give on a machine, as a reference for testing the
 * solvers. ForwardToolAxis starts from +Z and applies one TurnVector for each rotary axis, with
 * the angle's sign kept for heads and reversed for tables. Angles are in radians, but the nutation
 * is in degrees. The other helpers make machines and random directions.
 */
#include "machine_fixture.h"

#include <cmath>

void ReleaseMachine(MACHINE_t** machine) { MachineFree(machine); }

MachinePtr MakeMachine(int32_t type, int32_t configuration, POINT3_t direction1, POINT3_t direction2,
                       double nutationDegrees) {
  MACHINE_t* machine = nullptr;
  // A failed creation gives an empty holder, so callers can test the result.
  if (MachineCreate(0, type, &machine) != 0) return MachinePtr();
  machine->rotaryConfiguration = configuration;
  machine->rotary1Direction = direction1;
  machine->rotary2Direction = direction2;
  machine->nutationAngle = nutationDegrees;
  return MachinePtr(machine);
}

// Adds v cos, (k x v) sin and k (k.v)(1 - cos). This holds only for a k of length 1. A quarter
// turn about Z takes (1, 0, 0) to (0, 1, 0).
POINT3_t TurnVector(const POINT3_t& k, double angle, const POINT3_t& v) {
  const double c = std::cos(angle), s = std::sin(angle);
  const POINT3_t cross{k.y * v.z - k.z * v.y, k.z * v.x - k.x * v.z, k.x * v.y - k.y * v.x};
  const double along = (k.x * v.x + k.y * v.y + k.z * v.z) * (1.0 - c);
  return {v.x * c + cross.x * s + k.x * along, v.y * c + cross.y * s + k.y * along,
          v.z * c + cross.z * s + k.z * along};
}

// Three independent normal values favour no direction, so scaling them to length 1 spreads the
// vectors evenly over the sphere.
POINT3_t RandomUnit(std::mt19937_64& random) {
  std::normal_distribution<double> normal(0.0, 1.0);
  for (;;) {
    const POINT3_t v{normal(random), normal(random), normal(random)};
    const double length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    // Very short draws are thrown away, since dividing by a length near zero would spoil the
    // direction.
    if (length > 1e-3) return {v.x / length, v.y / length, v.z / length};
  }
}

double Distance(const POINT3_t& a, const POINT3_t& b) {
  return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

namespace {

constexpr POINT3_t kZ{0, 0, 1};

bool IsVertical(const POINT3_t& d) { return std::fabs(std::fabs(d.z) - 1.0) <= 1e-9; }

// The second head axis tilted down out of the horizontal by the nutation.
POINT3_t Nutated(const POINT3_t& d2, double nutationDegrees) {
  // With a horizontal unit d2 the result is a unit vector too: (1, 0, 0) at 45 degrees gives about
  // (0.707, 0, -0.707).
  const double n = nutationDegrees * M_PI / 180.0;
  return {d2.x * std::cos(n), d2.y * std::cos(n), -std::sin(n)};
}

}  // namespace

POINT3_t ForwardToolAxis(const MACHINE_t& m, double a1, double a2) {
  const POINT3_t& d1 = m.rotary1Direction;
  const POINT3_t& d2 = m.rotary2Direction;
  if (m.machineType == MACHINE_ONE_ROTARY) {
    // A table turns the part, so seen from the part the tool turns the other way.
    return TurnVector(d1, m.rotaryConfiguration == ROTARY_HEAD ? a1 : -a1, kZ);
  }
  switch (m.rotaryConfiguration) {
    case ROTARY_HEAD_HEAD: return TurnVector(d1, a1, TurnVector(Nutated(d2, m.nutationAngle), a2, kZ));
    // Solving R(d1, a1) R(d2, a2) t = Z for t reverses both the order and the signs, so the turn
    // about d1 is applied first.
    case ROTARY_TABLE_TABLE: return TurnVector(d2, -a2, TurnVector(d1, -a1, kZ));
    default: {
      // Axis 2 is the table only when it alone is vertical. With both or neither vertical, axis 1
      // is. Each angle stays with its own axis.
      const bool tableIsAxis2 = IsVertical(d2) && !IsVertical(d1);
      const POINT3_t& table = tableIsAxis2 ? d2 : d1;
      const POINT3_t& head = tableIsAxis2 ? d1 : d2;
      return TurnVector(table, -(tableIsAxis2 ? a2 : a1), TurnVector(head, tableIsAxis2 ? a1 : a2, kZ));
    }
  }
}
