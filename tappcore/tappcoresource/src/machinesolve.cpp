/*
 * Turns a tool orientation into rotary-axis angles. The tool frame's Z and X directions are first
 * expressed in the machine's axes, then a solver is picked by machine type, rotary configuration
 * and axis directions. The canonical solvers work about the positive coordinate axes, with
 * solution 0 or 1 naming the two ways to reach an orientation; wrappers adapt the input for a Y
 * axis and mirror the angles of axes pointing the negative way. Heads turn Z onto the tool axis,
 * tables turn the tool axis onto Z, and mixed machines share the motion. The machine is only read,
 * but head-head results also depend on the point tolerance preset.
 */
#include "machinesolve.h"

#include <cmath>

#include "error.h"
#include "machineangle.h"
#include "matrix.h"

namespace {

constexpr double HALF_PI = MATH_PI / 2.0;
constexpr POINT3_t UNIT_X{1, 0, 0};
constexpr POINT3_t UNIT_Y{0, 1, 0};
constexpr POINT3_t UNIT_Z{0, 0, 1};
constexpr POINT3_t MINUS_X{-1, 0, 0};
constexpr POINT3_t MINUS_Y{0, -1, 0};
constexpr POINT3_t MINUS_Z{0, 0, -1};

// The turn about w that carries u onto v, in [0, 2pi); 0 for a vector too
// short to have a direction.
double AngleFromTo(const POINT3_t& u, const POINT3_t& v, const POINT3_t& w) {
  double angle = 0.0;
  (void)MathAngleBetweenVectors(&u, &v, &w, &angle);
  return angle;
}

// A(u -> v | w) before its snap to 0 within 1e-6. A solver that turns the
// tool axis by its first angle to find the second turns it by this one: the
// snapped angle would leave an axis just off a coordinate plane off the plane
// by more than the second angle's test allows, and lose the solution.
double ExactAngleFromTo(const POINT3_t& u, const POINT3_t& v, const POINT3_t& w) {
  const double lengthU = MathLength(u), lengthV = MathLength(v);
  // The negated comparisons turn away NaN lengths as well as short ones.
  if (!(lengthU > MATH_SHORTEST) || !(lengthV > MATH_SHORTEST)) return 0.0;
  const POINT3_t unitU = MathScale(u, 1.0 / lengthU), unitV = MathScale(v, 1.0 / lengthV);
  const POINT3_t cross = MathCross(unitU, unitV);
  // The length of the cross product has no sign, so w supplies it: from X to -Y about Z the cross
  // is (0,0,-1), the sine becomes -1, atan2 gives -90 degrees and the wrap below makes it 270.
  double sine = MathLength(cross);
  if (MathDot(cross, w) < -MATH_ZERO) sine = -sine;
  const double angle = std::atan2(sine, MathDot(unitU, unitV));
  return angle < 0.0 ? angle + MATH_TWO_PI : angle;
}

// Whether a tool axis turned by a solver's first angle lies in the plane its
// second angle turns in, to the angles' snapping tolerance; when it does, it
// is put exactly into the plane (the component across it dropped), so that
// the second angle is taken in the plane.
bool IntoPlane(POINT3_t* v, double POINT3_t::*across) {
  // Negated so that a NaN component is refused too. The vector is changed only on success, which
  // leaves a refused one as it came.
  if (!(std::fabs((*v).*across) <= MATH_SHORTEST)) return false;
  (*v).*across = 0.0;
  (void)MathNormalize(v);  // the vector has a direction: only one component was dropped
  return true;
}

POINT3_t Turned(const POINT3_t& axis, double angle, const POINT3_t& v) {
  POINT3_t out;
  MathRotateVectorAboutAxis(&v, &axis, angle, &out);
  return out;
}

// The first turn of a two-angle solver: *angle, about axis, carries p (the
// tool axis t seen across axis) onto target; *turned is t turned by it (or by
// its opposite) into the plane across the component `across`. False when t
// cannot be brought into that plane.
bool TurnIntoPlane(const POINT3_t& t, const POINT3_t& p, const POINT3_t& target, const POINT3_t& axis,
                   double POINT3_t::*across, double* angle, POINT3_t* turned) {
  *angle = AngleFromTo(p, target, axis);
  // The angle handed back is the snapped one, while the vector is turned by the unsnapped one, so
  // the plane test does not suffer from the snap.
  const double exact = ExactAngleFromTo(p, target, axis);
  *turned = Turned(axis, exact, t);
  // When p has no direction both turns are 0, and t passes only if it already lies in the plane
  // within the tolerance.
  if (IntoPlane(turned, across)) return true;
  *turned = Turned(axis, -exact, t);
  return IntoPlane(turned, across);
}

// A failed normalisation leaves the vector as it was, as the solvers expect.
POINT3_t Normalized(POINT3_t v) {
  (void)MathNormalize(&v);
  return v;
}

double SnapPositive(double angle) {
  MachineSnapAngle(1, &angle);
  return angle;
}

double SnapSigned(double angle) {
  MachineSnapAngle(0, &angle);
  return angle;
}

// A turn about a reversed axis is the same turn with its sense reversed. The solvers assume
// positive directions, so callers pass the sign of the matching direction component once the angle
// is final.
void MirrorIf(bool negative, double* angle) {
  if (negative) MachineMirrorAngle(angle);
}

// Accepts both senses of an axis; the sign is dealt with later by MirrorIf. The error is of second
// order in the tilt: with a tolerance of 1e-6, a unit direction may lean about 1.4e-3 radians off
// the coordinate axis and still count as along it.
bool IsUnitWithin(double component, double tolerance) { return std::fabs(std::fabs(component) - 1.0) <= tolerance; }

// Tolerance of the head-head solvers: follows the point tolerance preset.
double HeadTolerance() {
  // A point tolerance of 1e-6 makes the result 1e-4, which the head-head solvers compare with
  // components of the tool axis.
  double pointTolerance = 1e-6;
  MathGetTolerance(TOL_POINT, &pointTolerance);
  return 100.0 * pointTolerance;
}

// The tool axis turned by -pi/2 about Z: an axis along Y then serves as one
// along X (and one along X as one along -Y).
POINT3_t QuarterTurnBack(const POINT3_t& t) { return Turned(UNIT_Z, -HALF_PI, t); }

// Either sense of X, Y or Z gives 0, 1 or 2. An inclined direction, such as that of a nutating
// axis, matches none and gets the caller's fallback.
int32_t AxisKind(const POINT3_t& direction, int32_t fallback) {
  if (IsUnitWithin(direction.x, 1e-6)) return 0;
  if (IsUnitWithin(direction.y, 1e-6)) return 1;
  if (IsUnitWithin(direction.z, 1e-6)) return 2;
  return fallback;
}

// A vector's components along the rows of the machine frame's axes.
POINT3_t InMachineAxes(const MACHINE_t* machine, const POINT3_t& v) {
  // Only the axes of the machine frame are used and not its origin, because v is a direction.
  POINT3_t xRow, yRow, zRow;
  Mat3GetRows(&machine->machineFrame.axes, &xRow, &yRow, &zRow);
  return {MathDot(v, xRow), MathDot(v, yRow), MathDot(v, zRow)};
}

// Mixed branch with one vertical axis: the canonical Z-X solver on t (already
// turned for a Y axis), the signs of both directions, and the angles put in
// axis order.
void SolveVerticalHorizontal(const MACHINE_t* machine, int32_t solution, const POINT3_t& t, bool horizontalAlongY,
                             bool axis1Horizontal, double* angle1, double* angle2) {
  // The canonical solver always gives the Z angle first, whichever machine axis is the vertical
  // one. The angles are therefore kept by role until the signs are applied, and only then put in
  // axis order.
  double aboutZ = 0.0, aboutHorizontal = 0.0;
  MachineSolveZX(solution, &t, &aboutZ, &aboutHorizontal);
  const POINT3_t& vertical = axis1Horizontal ? machine->rotary2Direction : machine->rotary1Direction;
  const POINT3_t& horizontal = axis1Horizontal ? machine->rotary1Direction : machine->rotary2Direction;
  MirrorIf(vertical.z < 0, &aboutZ);
  // With a Y axis, t came in quarter-turned and the X angle found stands for the turn about Y, so
  // the sign must be read from the y component.
  MirrorIf((horizontalAlongY ? horizontal.y : horizontal.x) < 0, &aboutHorizontal);
  *angle1 = axis1Horizontal ? aboutHorizontal : aboutZ;
  *angle2 = axis1Horizontal ? aboutZ : aboutHorizontal;
}

// Needs axis 1 along Z, in either sense; any other direction fails before an angle is written.
int32_t SolveHeadHead(const MACHINE_t* machine, const POINT3_t& t, const POINT3_t& x, double axis1[2],
                      double axis2[2]) {
  if (!IsUnitWithin(machine->rotary1Direction.z, 1e-6)) ERR_RETURN(ERR_FAILED);
  // Every axis 2 not along Y goes to the ZX solver, an inclined one included; the nutation angle
  // is then what tells that solver about the inclination.
  const bool alongY = IsUnitWithin(machine->rotary2Direction.y, 1e-6);
  for (int32_t i = 0; i < 2; ++i) {
    if (alongY) {
      MachineSolveHeadHeadZY(machine, i, &t, &x, &axis1[i], &axis2[i]);
    } else {
      MachineSolveHeadHeadZX(machine, i, &t, &x, &axis1[i], &axis2[i]);
    }
  }
  return 0;
}

using ArrangementSolver = void (*)(const MACHINE_t*, int32_t, const POINT3_t*, const POINT3_t*, double*, double*);

// Gives nullptr when no table solver covers the pair, which the caller turns into an error. Axis 1
// must be horizontal in every supported arrangement.
ArrangementSolver TableArrangement(const MACHINE_t* machine) {
  const POINT3_t& d1 = machine->rotary1Direction;
  const POINT3_t& d2 = machine->rotary2Direction;
  const bool horizontal1 = std::fabs(d1.z) <= 1e-6;
  if (horizontal1 && IsUnitWithin(d2.z, 1e-6)) {
    return IsUnitWithin(d1.y, 1e-6) ? MachineSolveTableYZArrangement : MachineSolveTableXZArrangement;
  }
  // With both axes horizontal, one must lie along X and the other along Y. The order matters,
  // because the two solvers turn the tool axis about their axes in opposite order.
  if (!horizontal1 || !(std::fabs(d2.z) <= 1e-6)) return nullptr;
  if (IsUnitWithin(d1.x, 1e-6) && IsUnitWithin(d2.y, 1e-6)) return MachineSolveTableXYArrangement;
  if (IsUnitWithin(d1.y, 1e-6) && IsUnitWithin(d2.x, 1e-6)) return MachineSolveTableYXArrangement;
  return nullptr;
}

int32_t SolveTableTable(const MACHINE_t* machine, const POINT3_t& t, const POINT3_t& x, double axis1[2],
                        double axis2[2]) {
  const ArrangementSolver solver = TableArrangement(machine);
  if (solver == nullptr) ERR_RETURN(ERR_FAILED);
  for (int32_t i = 0; i < 2; ++i) {
    solver(machine, i, &t, &x, &axis1[i], &axis2[i]);
    // The snap comes after the solver has mirrored for the axis directions, so it acts on the
    // final angles.
    axis1[i] = SnapSigned(axis1[i]);
    axis2[i] = SnapSigned(axis2[i]);
  }
  return 0;
}

// x is not used here; the parameter keeps the signature that ArrangementSolver needs.
void SolveMixedXY(const MACHINE_t* machine, int32_t solution, const POINT3_t* t, const POINT3_t* x, double* angle1,
                  double* angle2) {
  MachineSolveXY(solution, t, angle1, angle2);
  MirrorIf(machine->rotary1Direction.x < 0, angle1);
  MirrorIf(machine->rotary2Direction.y < 0, angle2);
}

void SolveMixedZX(const MACHINE_t* machine, int32_t solution, const POINT3_t* t, const POINT3_t* x, double* angle1,
                  double* angle2) {
  // MixedArrangement sends only Z-X and X-Z pairs here, so an axis 1 that is not vertical must be
  // the X axis.
  const bool axis1Horizontal = !IsUnitWithin(machine->rotary1Direction.z, MATH_ZERO);
  SolveVerticalHorizontal(machine, solution, *t, false, axis1Horizontal, angle1, angle2);
}

// Axis 1 on the table, axis 2 on the head; recognised to 1e-14.
ArrangementSolver MixedArrangement(const MACHINE_t* machine) {
  const POINT3_t& d1 = machine->rotary1Direction;
  const POINT3_t& d2 = machine->rotary2Direction;
  // This is much stricter than the 1e-6 of the table and head-head tests: an axis leaning by 1e-6
  // radians has a component about 5e-13 short of 1 and is not recognised, which ends in an error
  // from SolveTableHead.
  const bool x1 = IsUnitWithin(d1.x, MATH_ZERO), y1 = IsUnitWithin(d1.y, MATH_ZERO);
  const bool z1 = IsUnitWithin(d1.z, MATH_ZERO);
  const bool x2 = IsUnitWithin(d2.x, MATH_ZERO), y2 = IsUnitWithin(d2.y, MATH_ZERO);
  const bool z2 = IsUnitWithin(d2.z, MATH_ZERO);
  if (x1 && y2) return SolveMixedXY;
  if (y1 && x2) return MachineSolveMixedYX;
  if ((z1 && x2) || (x1 && z2)) return SolveMixedZX;
  if ((z1 && y2) || (y1 && z2)) return MachineSolveMixedZY;
  return nullptr;
}

int32_t SolveTableHead(const MACHINE_t* machine, const POINT3_t& t, const POINT3_t& x, double axis1[2],
                       double axis2[2]) {
  const ArrangementSolver solver = MixedArrangement(machine);
  if (solver == nullptr) ERR_RETURN(ERR_FAILED);
  for (int32_t i = 0; i < 2; ++i) solver(machine, i, &t, &x, &axis1[i], &axis2[i]);
  for (int32_t i = 0; i < 2; ++i) {
    axis1[i] = SnapSigned(axis1[i]);
    axis2[i] = SnapSigned(axis2[i]);
  }
  return 0;
}

}  // namespace

int32_t MachineSolveRotaryAxes(const FRAME_t* toolFrame, const MACHINE_t* machine, int32_t* kind1, int32_t* kind2,
                               double axis1[2], double axis2[2]) {
  *kind1 = 0;
  *kind2 = 1;
  // Written before the checks below, so the outputs hold defined values on each error return.
  axis1[0] = axis1[1] = axis2[0] = axis2[1] = 0.0;
  if (toolFrame == nullptr || machine == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  // A machine of another type has no rotary angle to solve: this counts as success, with all
  // angles 0.
  if (machine->machineType != MACHINE_ONE_ROTARY && machine->machineType != MACHINE_TWO_ROTARY) return 0;
  const POINT3_t t = InMachineAxes(machine, toolFrame->zAxis);
  const POINT3_t x = InMachineAxes(machine, toolFrame->xAxis);
  if (machine->machineType == MACHINE_ONE_ROTARY) {
    // One axis has a single solution: only axis1[0] is filled, and the other entries stay 0.
    ERR_PASS(MachineSolveOneAxis(machine, &t, &axis1[0]));
  } else {
    ERR_PASS(MachineSolveTwoAxes(machine, &t, &x, kind1, kind2, axis1, axis2));
  }
  return 0;
}

int32_t MachineSolveOneAxis(const MACHINE_t* machine, const POINT3_t* toolAxis, double* angle) {
  *angle = 0.0;
  if (machine == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (machine->machineType != MACHINE_ONE_ROTARY) ERR_RETURN(MACHINE_ERR_WRONG_TYPE);
  switch (machine->rotaryConfiguration) {
    case ROTARY_HEAD: MachineSolveOneAxisHead(machine, toolAxis, angle); return 0;
    case ROTARY_TABLE: MachineSolveOneAxisTable(machine, toolAxis, angle); return 0;
    default:
      // An angle of 0 would be posted as if it were the answer.
      ERR_RETURN(ERR_FAILED);
  }
}

// A head carries the tool, so its turn must take Z onto the tool axis. For an axis along X and a
// tool axis of (0, -0.5, 0.866), AngleFromTo gives 30 degrees.
void MachineSolveOneAxisHead(const MACHINE_t* machine, const POINT3_t* toolAxis, double* angle) {
  *angle = SnapPositive(AngleFromTo(UNIT_Z, *toolAxis, machine->rotary1Direction));
}

// A table carries the part, so its turn must bring the tool axis back onto Z, the opposite of the
// head's turn. The tool axis that needs 30 degrees on a head gives 330 here.
void MachineSolveOneAxisTable(const MACHINE_t* machine, const POINT3_t* toolAxis, double* angle) {
  *angle = SnapPositive(AngleFromTo(*toolAxis, UNIT_Z, machine->rotary1Direction));
}

int32_t MachineSolveTwoAxes(const MACHINE_t* machine, const POINT3_t* toolAxis, const POINT3_t* toolX, int32_t* kind1,
                            int32_t* kind2, double axis1[2], double axis2[2]) {
  *kind1 = 0;
  *kind2 = 1;
  axis1[0] = axis1[1] = axis2[0] = axis2[1] = 0.0;
  if (machine == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (machine->machineType != MACHINE_TWO_ROTARY) ERR_RETURN(MACHINE_ERR_WRONG_TYPE);
  const POINT3_t& d1 = machine->rotary1Direction;
  const POINT3_t& d2 = machine->rotary2Direction;
  // Two axes with the same direction act as one, since their turns simply add up, and cannot reach
  // a general tool orientation.
  if (std::fabs(MathDot(d1, d2) - 1.0) <= 1e-6) ERR_RETURN(ERR_BAD_ARGUMENT);
  *kind1 = AxisKind(d1, 0);
  *kind2 = AxisKind(d2, 1);
  switch (machine->rotaryConfiguration) {
    case ROTARY_HEAD_HEAD: ERR_PASS(SolveHeadHead(machine, *toolAxis, *toolX, axis1, axis2)); return 0;
    case ROTARY_TABLE_TABLE: ERR_PASS(SolveTableTable(machine, *toolAxis, *toolX, axis1, axis2)); return 0;
    // Both table-head configurations have the same geometry here and share one solver.
    case ROTARY_TABLE_HEAD:
    case ROTARY_TABLE_HEAD_KEEP: ERR_PASS(SolveTableHead(machine, *toolAxis, *toolX, axis1, axis2)); return 0;
    default: ERR_RETURN(ERR_FAILED);
  }
}

// Axis X turns the table and axis Y the head: the first angle brings the tool axis into the XZ
// plane, the second turns Z onto it there. Solution 1 adds a half turn about X and makes up for it
// about Y. For (0.6, 0, 0.8), solution 0 gives 0 and 36.87 degrees, solution 1 gives 180 and
// 143.13.
void MachineSolveXY(int32_t solution, const POINT3_t* toolAxis, double* angle1, double* angle2) {
  const POINT3_t& t = *toolAxis;
  double a1 = 0.0, a2 = 0.0;
  // Along Z both axes stay at 0 or a half turn. For an upward tool axis solution 1 turns both, as
  // two half turns cancel; for a downward one exactly one axis must turn.
  if (std::fabs(t.x) < MATH_ZERO && std::fabs(t.y) < MATH_ZERO) {
    if (t.z > 0) {
      a1 = a2 = solution == 0 ? 0.0 : MATH_PI;
    } else {
      a1 = solution == 0 ? MATH_PI : 0.0;
      a2 = solution == 0 ? 0.0 : MATH_PI;
    }
  } else if (std::fabs(t.x) < MATH_ZERO) {
    // The tool axis already lies in the YZ plane, so the turn about X alone takes it to Z, or to
    // -Z, which a half turn about Y then matches.
    a1 = AngleFromTo(t, solution == 0 ? UNIT_Z : MINUS_Z, UNIT_X);
    a2 = solution == 0 ? 0.0 : MATH_PI;
  } else if (std::fabs(t.y) < MATH_ZERO) {
    a1 = solution == 0 ? 0.0 : MATH_PI;
    a2 = AngleFromTo(UNIT_Z, solution == 0 ? t : Turned(UNIT_X, MATH_PI, t), UNIT_Y);
  } else {
    // A tool axis within the snapping tolerance of X leaves p without a
    // direction: no first turn, and the second is taken in the XZ plane.
    const POINT3_t p = Normalized({0, t.y, t.z});
    POINT3_t v;
    if (TurnIntoPlane(t, p, solution == 0 ? UNIT_Z : MINUS_Z, UNIT_X, &POINT3_t::y, &a1, &v)) {
      a2 = AngleFromTo(UNIT_Z, v, UNIT_Y);
    }
  }
  *angle1 = SnapPositive(a1);
  *angle2 = SnapPositive(a2);
}

// The first angle turns the tool axis about Z into the YZ plane, the second turns Z onto it about
// X. For (0.6, 0, 0.8), solution 0 turns by 90 degrees to (0, 0.6, 0.8) and tilts by 323.13, while
// solution 1 turns by -90 and tilts by 36.87.
void MachineSolveZX(int32_t solution, const POINT3_t* toolAxis, double* angle1, double* angle2) {
  const POINT3_t& t = *toolAxis;
  double a1 = 0.0, a2 = 0.0;
  // A turn about Z leaves a vertical tool axis where it is, so the first angle is arbitrary; it
  // stays 0 and both solutions are the same.
  if (std::fabs(t.x) < MATH_ZERO && std::fabs(t.y) < MATH_ZERO) {
    a2 = t.z > 0 ? 0.0 : MATH_PI;
  } else if (std::fabs(t.x) < MATH_ZERO) {
    a1 = solution == 0 ? 0.0 : MATH_PI;
    a2 = AngleFromTo(UNIT_Z, solution == 0 ? t : Turned(UNIT_Z, MATH_PI, t), UNIT_X);
  } else if (std::fabs(t.y) < MATH_ZERO) {
    // The negative quarter turn is used as it is for the rotation below and goes through
    // SnapPositive only at the end.
    a1 = solution == 0 ? HALF_PI : -HALF_PI;
    a2 = AngleFromTo(UNIT_Z, Turned(UNIT_Z, a1, t), UNIT_X);
  } else {
    POINT3_t p{t.x, t.y, 0};
    if (MathLength(p) > MATH_ZERO) {
      p = MathScale(p, 1.0 / MathLength(p));
      const POINT3_t target = solution == 0 ? UNIT_Y : MINUS_Y;
      a1 = AngleFromTo(p, target, UNIT_Z);
      // The reported first angle may have been snapped to 0, so the tool axis is turned by the
      // exact one here.
      a2 = AngleFromTo(UNIT_Z, Turned(UNIT_Z, ExactAngleFromTo(p, target, UNIT_Z), t), UNIT_X);
    }
  }
  *angle1 = SnapPositive(a1);
  *angle2 = SnapPositive(a2);
}

// The quarter turn lets a Y-X machine use the X-Y solver. toolX is not used and only keeps the
// common solver signature.
void MachineSolveMixedYX(const MACHINE_t* machine, int32_t solution, const POINT3_t* toolAxis, const POINT3_t* toolX,
                         double* angle1, double* angle2) {
  const POINT3_t turned = QuarterTurnBack(*toolAxis);
  MachineSolveXY(solution, &turned, angle1, angle2);
  // The quarter turn maps the X axis onto -Y.
  MachineMirrorAngle(angle2);
  MirrorIf(machine->rotary1Direction.y < 0, angle1);
  // For an axis 2 along -X this is a second mirroring, which undoes the first: the quarter turn
  // carries -X onto +Y, the very axis the solver worked about.
  MirrorIf(machine->rotary2Direction.x < 0, angle2);
}

void MachineSolveMixedZY(const MACHINE_t* machine, int32_t solution, const POINT3_t* toolAxis, const POINT3_t* toolX,
                         double* angle1, double* angle2) {
  // A turn about Z is unaffected by the quarter turn, so only the horizontal axis needs its
  // direction read differently, and the flag passed as true sees to that.
  const bool axis1Horizontal = IsUnitWithin(machine->rotary1Direction.y, MATH_ZERO);
  SolveVerticalHorizontal(machine, solution, QuarterTurnBack(*toolAxis), true, axis1Horizontal, angle1, angle2);
}

void MachineSolveMixedXYArrangement(const MACHINE_t* machine, int32_t solution, const POINT3_t* toolAxis,
                                    const POINT3_t* toolX, double* angle1, double* angle2) {
  const POINT3_t& d1 = machine->rotary1Direction;
  const POINT3_t& d2 = machine->rotary2Direction;
  MachineSolveXY(solution, toolAxis, angle1, angle2);
  if (std::fabs(d1.x) == 1.0) {
    MirrorIf(d1.x < 0, angle1);
    MirrorIf(d2.y < 0, angle2);
    return;
  }
  // The solver returns the X angle first. The swap must precede the mirroring, so that each angle
  // meets the sign of its own axis.
  const double aboutX = *angle1;
  *angle1 = *angle2;
  *angle2 = aboutX;
  MirrorIf(d1.y < 0, angle1);
  MirrorIf(d2.x < 0, angle2);
}

void MachineSolveMixedZXArrangement(const MACHINE_t* machine, int32_t solution, const POINT3_t* toolAxis,
                                    const POINT3_t* toolX, double* angle1, double* angle2) {
  const bool axis1Horizontal = !(std::fabs(machine->rotary1Direction.z) == 1.0);
  SolveVerticalHorizontal(machine, solution, *toolAxis, false, axis1Horizontal, angle1, angle2);
}

void MachineSolveHeadHeadZX(const MACHINE_t* machine, int32_t solution, const POINT3_t* toolAxis, const POINT3_t* toolX,
                            double* angle1, double* angle2) {
  double turn = 0.0, tilt = 0.0;
  // Without nutation the second axis is horizontal and plain cross products suffice; otherwise the
  // tip moves on an inclined circle and the nutating solver is needed.
  if (std::fabs(machine->nutationAngle) <= 1e-6) {
    MachineSolveHeadHeadOrthogonal(solution, toolAxis, &turn, &tilt);
  } else {
    MachineSolveNutatingHead(solution, toolAxis, machine->nutationAngle, &turn, &tilt);
  }
  // Must come before the mirroring: it overwrites the turn for a vertical tool axis, and done
  // later it would lose the sign of axis 1.
  MachineHeadSingularTurn(machine, solution, toolAxis, toolX, &turn);
  MirrorIf(machine->rotary1Direction.z < 0, &turn);
  MirrorIf(machine->rotary2Direction.x < 0, &tilt);
  *angle1 = turn;
  *angle2 = tilt;
}

void MachineSolveHeadHeadZY(const MACHINE_t* machine, int32_t solution, const POINT3_t* toolAxis, const POINT3_t* toolX,
                            double* angle1, double* angle2) {
  const POINT3_t turned = QuarterTurnBack(*toolAxis);
  double turn = 0.0, tilt = 0.0;
  if (std::fabs(machine->nutationAngle) <= 1e-6) {
    MachineSolveHeadHeadOrthogonal(solution, &turned, &turn, &tilt);
  } else {
    MachineSolveNutatingHead(solution, &turned, machine->nutationAngle, &turn, &tilt);
  }
  // toolX goes in without the quarter turn given to the tool axis, because this turn is measured
  // from the machine's own X direction, whichever way the tilt axis lies.
  MachineHeadSingularTurn(machine, solution, &turned, toolX, &turn);
  MirrorIf(machine->rotary1Direction.z < 0, &turn);
  MirrorIf(machine->rotary2Direction.y < 0, &tilt);
  *angle1 = turn;
  *angle2 = tilt;
}

// Finds the turn about Z that sets the X tilt axis square to the tool axis, and the tilt about it
// that takes Z onto the tool axis. Solution 1 uses the opposite tilt axis. For (0.6, 0, 0.8),
// solution 0 turns by 90 degrees and tilts by 36.87; solution 1 turns by -90 and tilts by 323.13,
// before snapping.
void MachineSolveHeadHeadOrthogonal(int32_t solution, const POINT3_t* toolAxis, double* turn, double* tilt) {
  const POINT3_t& t = *toolAxis;
  const double h = HeadTolerance();
  *turn = 0.0;
  *tilt = 0.0;
  if (std::fabs(t.x) < h) {
    // An upward tool axis needs no tilt and leaves the turn free: both stay 0 here, and
    // MachineHeadSingularTurn then sets the turn from the tool's X direction.
    if (std::fabs(t.y) < h && std::fabs(t.z - 1.0) <= h) return;
    const POINT3_t p = Normalized({0, t.y, t.z});
    *turn = solution == 0 ? 0.0 : MATH_PI;
    *tilt = AngleFromTo(UNIT_Z, p, solution == 0 ? UNIT_X : MINUS_X);
  } else if (std::fabs(t.y) < h) {
    const POINT3_t p = Normalized({t.x, 0, t.z});
    *tilt = AngleFromTo(UNIT_Z, p, solution == 0 ? UNIT_Y : MINUS_Y);
    // Tries the quarter turn: w is the direction the head reaches with the tilt and +90 degrees.
    // If that is not the tool axis, the head must face the other way.
    const POINT3_t w = Turned(UNIT_Z, HALF_PI, Turned(UNIT_X, *tilt, UNIT_Z));
    *turn = std::fabs(MathDot(w, p) - 1.0) <= MATH_ZERO ? HALF_PI : -HALF_PI;
  } else {
    // A nearly horizontal tool axis is flattened, which makes its tilt a full quarter turn.
    const POINT3_t p = std::fabs(t.z) < h ? Normalized({t.x, t.y, 0}) : t;
    // The tilt axis must be horizontal and square to the tool axis, which is what the cross
    // product with Z gives. Both components across Z are at least h here, so it has a direction.
    POINT3_t n = MathCross(UNIT_Z, p);
    if (solution != 0) n = MathScale(n, -1.0);
    n = Normalized(n);
    *tilt = AngleFromTo(UNIT_Z, p, n);
    *turn = AngleFromTo(UNIT_X, n, UNIT_Z);
  }
  *turn = SnapPositive(*turn);
  *tilt = SnapPositive(*tilt);
}

// Follows the tool tip on a unit sphere about the pivot. Tips reached by nutation alone lie on a
// circle around the nutating axis; the solver finds the circle through the start tip and the
// wanted tip, reads the nutation from it, and then finds the head turn. The two possible circles
// give the two solutions.
void MachineSolveNutatingHead(int32_t solution, const POINT3_t* toolAxis, double nutationDegrees, double* turn,
                              double* nutation) {
  const POINT3_t& t = *toolAxis;
  const double h = HeadTolerance();
  // The angle between the nutating axis and the downward start tip. A nutation of 45 degrees gives
  // 45 and the axis (0.707, 0, -0.707), whose half turn swings the tip from (0, 0, -1) to (1, 0,
  // 0), a horizontal tool.
  const double phi = HALF_PI - nutationDegrees * MATH_PI / 180.0;
  const POINT3_t nutatingAxis{std::sin(phi), 0, -std::cos(phi)};
  if (std::fabs(t.x) < h && std::fabs(t.y) < h && std::fabs(t.z - 1.0) <= h) {
    *turn = *nutation = solution == 0 ? 0.0 : MATH_TWO_PI;
    return;
  }
  const POINT3_t pivot{0, 0, 0};
  const POINT3_t tip0{0, 0, -1};
  // The tool axis points from the tip into the spindle, so the tip lies at its opposite.
  const POINT3_t target = MathScale(t, -1.0);
  bool beyondReach = MachineIsTiltBeyondLimit(ROTARY_HEAD_HEAD, nutationDegrees, &t) != 0;
  POINT3_t centre0{}, centre1{};
  // Centres that cannot be found are a pair of tips the head cannot join:
  // taken as beyond reach rather than solved with centres never set.
  if (!beyondReach && (MachineNutationCircleCentres(&pivot, &tip0, &target, phi, &centre0, &centre1) < 0 ||
                       MathPointsWithinDistance(1e-6, &centre0, &centre1))) {
    beyondReach = true;
  }
  double nutationTurn = 0.0;
  if (beyondReach) {
    // A half turn swings the tip as far from its start as the head allows, so it stands in for an
    // orientation that cannot be reached. Coinciding centres come here as well: the two circles
    // merge when the tips lie diametrically opposite on them.
    nutationTurn = solution == 0 ? MATH_PI : -MATH_PI;
  } else {
    const POINT3_t& centre = solution == 0 ? centre0 : centre1;
    // For an inclination below 90 degrees, u points from the circle's centre back to the pivot,
    // against the nutating axis. The angle from the target to the start tip about u is thus the
    // turn from start to target about the axis itself.
    const POINT3_t u = Normalized(MathSub(pivot, centre));
    const POINT3_t q = Normalized(MathSub(tip0, centre));
    const POINT3_t r = Normalized(MathSub(target, centre));
    nutationTurn = AngleFromTo(r, q, u);
  }
  const POINT3_t w = Turned(nutatingAxis, nutationTurn, tip0);
  // Nutation fixes the height of the tip; the head turn then carries its horizontal direction onto
  // that of the target.
  double headTurn = AngleFromTo({w.x, w.y, 0}, {-t.x, -t.y, 0}, UNIT_Z);
  // The exact comparison is sound because -MATH_PI can only be the value assigned above:
  // AngleFromTo gives no negative angles. Solution 1 then has both angles a full turn below those
  // of solution 0.
  if (nutationTurn == -MATH_PI && solution == 1) headTurn -= MATH_TWO_PI;
  *turn = headTurn;
  *nutation = nutationTurn;
}

// Finds the centres of the two circles, at distance cos(phi) from the pivot, that pass through
// both tips. The tips must lie at distance 1 from the pivot, as cos(phi) is used unscaled.
int32_t MachineNutationCircleCentres(const POINT3_t* pivot, const POINT3_t* tip0, const POINT3_t* target, double phi,
                                     POINT3_t* centre0, POINT3_t* centre1) {
  // At 90 degrees the tips move on great circles, whose centre is the pivot.
  if (std::fabs(phi - HALF_PI) <= MATH_ZERO) {
    *centre0 = *centre1 = *pivot;
    return 0;
  }
  // With no angle between axis and tip the circle shrinks to the start tip.
  if (std::fabs(phi) <= MATH_ZERO || std::fabs(phi - MATH_TWO_PI) <= MATH_ZERO) {
    *centre0 = *centre1 = *tip0;
    return 0;
  }
  const POINT3_t mid = MathAdd(*pivot, MathScale(MathAdd(*tip0, *target), 0.5));
  const double r = MathDistance(mid, *pivot);
  const double cosPhi2 = std::cos(phi) * std::cos(phi);
  const double h2 = r * r - cosPhi2;
  // The midpoint is itself cos(phi) away from the pivot: the tips are diametrically opposite and
  // there is just one circle.
  if (std::fabs(h2) < MATH_ZERO) {
    *centre0 = *centre1 = mid;
    return 0;
  }
  // Tips on both sides of the pivot leave no direction from the midpoint.
  if (!(r > MATH_ZERO)) ERR_RETURN(ERR_DEGENERATE);
  const POINT3_t e1 = MathScale(MathSub(*pivot, mid), 1.0 / r);
  // Points from the midpoint to the start tip. With e1 it spans the plane of the pivot and both
  // tips, so e3 is that plane's normal, and the two centres lie on either side of it.
  const POINT3_t e2 = Normalized(MathSub(MathAdd(*pivot, *tip0), mid));
  const POINT3_t e3 = MathCross(e1, e2);
  MATRIX3_t frame;
  ERR_PASS(Mat3FromThreeAxes(&e3, &e1, &e2, &frame));
  // How far the centres' foot lies from the midpoint towards the pivot. For phi at 45 degrees and
  // tips 60 degrees apart, r*r is 0.75 and h2 is 0.25, so y is 0.289 and b is 0.408; the centres
  // are then 0.707 from the pivot, as cos(phi) demands.
  const double y = (r * r - cosPhi2) / r;
  // For tips too far apart h2 is negative and b becomes 0. The centres then coincide, which
  // MachineSolveNutatingHead takes as beyond reach.
  const double b = h2 - y * y > MATH_ZERO ? std::sqrt(h2 - y * y) : 0.0;
  const POINT3_t onAxis = MathAdd(mid, MathScale(e1, y));
  *centre0 = MathAdd(onAxis, MathScale(e3, b));
  *centre1 = MathSub(onAxis, MathScale(e3, b));
  return 0;
}

void MachineHeadSingularTurn(const MACHINE_t* machine, int32_t solution, const POINT3_t* toolAxis,
                             const POINT3_t* toolX, double* turn) {
  if (machine == nullptr || turn == nullptr || machine->machineType != MACHINE_TWO_ROTARY) return;
  const POINT3_t& t = *toolAxis;
  const double h = HeadTolerance();
  // With a vertical tool axis the turn does not affect the orientation, so it is free to follow
  // the tool's X direction. Solution 1 measures from -X and so differs by a half turn. For other
  // tool axes the turn is left alone.
  if (std::fabs(t.x) <= h && std::fabs(t.y) <= h && IsUnitWithin(t.z, h)) {
    *turn = AngleFromTo(solution == 0 ? UNIT_X : MINUS_X, *toolX, t);
  }
}

// Turns the tool axis about Y into the YZ plane first, then about X onto Z. Solution 1 takes it
// through the lower half of that plane and needs the X table turned further.
void MachineSolveTableXY(int32_t solution, const POINT3_t* toolAxis, const POINT3_t* toolX, double* angleX,
                         double* angleY) {
  const POINT3_t& t = *toolAxis;
  double aX = 0.0, aY = 0.0;
  if (std::fabs(t.x) <= MATH_ZERO && std::fabs(t.y) <= MATH_ZERO) {
    // Along +-Z the Y table stays at 0 or a half turn: turning it to the tool's
    // X direction would tip the tool axis off Z.
    const bool up = std::fabs(t.z - 1.0) <= MATH_ZERO;
    // Up with solution 0 needs no turn, and down with solution 1 is already brought up by the half
    // turn about Y. In the other two cases X must add a half turn.
    aX = (solution == 0) == up ? 0.0 : MATH_PI;
    aY = solution == 0 ? 0.0 : MATH_PI;
  } else if (std::fabs(t.x) <= MATH_ZERO) {
    aX = AngleFromTo(solution == 0 ? t : Turned(UNIT_Y, MATH_PI, t), UNIT_Z, UNIT_X);
    // In the YZ plane the Y table is free only for an axis along +-Y; anywhere
    // else it must stay at the turn the X angle was found for.
    if (std::fabs(t.z) <= MATH_ZERO) {
      aY = AngleFromTo(*toolX, UNIT_X, t);
    } else {
      aY = solution == 0 ? 0.0 : MATH_PI;
    }
  } else if (std::fabs(t.y) <= MATH_ZERO) {
    if (solution == 0) {
      aY = AngleFromTo(Normalized({t.x, 0, t.z}), UNIT_Z, UNIT_Y);
    } else {
      aX = MATH_PI;
      // The half turn about X comes after the Y turn. Taking it first reverses the sense of the Y
      // turn, hence the angle about -Y: for (0.6, 0, 0.8) it is 143.13 degrees, which brings the
      // tool axis to -Z, and the half turn then brings it to Z.
      aY = AngleFromTo(Turned(UNIT_X, MATH_PI, t), UNIT_Z, MINUS_Y);
    }
  } else {
    const POINT3_t p = Normalized({t.x, 0, t.z});
    POINT3_t v;
    if (TurnIntoPlane(t, p, solution == 0 ? UNIT_Z : MINUS_Z, UNIT_Y, &POINT3_t::x, &aY, &v)) {
      aX = AngleFromTo(v, UNIT_Z, UNIT_X);
    }
    // Checks the result by trying it: the X angle is kept only if it, or its opposite, really
    // brings v onto Z; otherwise it falls back to 0.
    if (std::fabs(Turned(UNIT_X, aX, v).z - 1.0) > MATH_ZERO && std::fabs(Turned(UNIT_X, -aX, v).z - 1.0) > MATH_ZERO) {
      aX = 0.0;
    }
  }
  *angleX = SnapPositive(aX);
  *angleY = SnapPositive(aY);
}

// The counterpart of MachineSolveTableXY with the roles exchanged: the turn about X comes first
// and brings the tool axis into the XZ plane, then the turn about Y takes it onto Z.
void MachineSolveTableYX(int32_t solution, const POINT3_t* toolAxis, const POINT3_t* toolX, double* angleY,
                         double* angleX) {
  const POINT3_t& t = *toolAxis;
  double aY = 0.0, aX = 0.0;
  if (std::fabs(t.y) <= MATH_ZERO && std::fabs(t.x) <= MATH_ZERO) {
    const bool up = std::fabs(t.z - 1.0) <= MATH_ZERO;
    aY = (solution == 0) == up ? 0.0 : MATH_PI;
    aX = solution == 0 ? 0.0 : MATH_PI;
  } else if (std::fabs(t.y) <= MATH_ZERO) {
    aX = solution == 0 ? 0.0 : MATH_PI;
    aY = AngleFromTo(solution == 0 ? t : Turned(UNIT_X, MATH_PI, t), UNIT_Z, UNIT_Y);
  } else if (std::fabs(t.x) <= MATH_ZERO) {
    if (solution == 0) {
      aX = AngleFromTo(Normalized({0, t.y, t.z}), UNIT_Z, UNIT_X);
    } else {
      aY = MATH_PI;
      // As in the X-Y case, moving the half turn to the front reverses the other turn. For (0,
      // 0.6, 0.8) solution 0 gives 36.87 degrees about X, and solution 1 gives 216.87 with Y at
      // 180.
      aX = AngleFromTo(Turned(UNIT_Y, MATH_PI, t), UNIT_Z, MINUS_X);
    }
  } else {
    const POINT3_t p = Normalized({0, t.y, t.z});
    POINT3_t v;
    if (TurnIntoPlane(t, p, solution == 0 ? UNIT_Z : MINUS_Z, UNIT_X, &POINT3_t::y, &aX, &v)) {
      aY = AngleFromTo(v, UNIT_Z, UNIT_Y);
    }
    if (std::fabs(Turned(UNIT_Y, aY, v).z - 1.0) > MATH_ZERO && std::fabs(Turned(UNIT_Y, -aY, v).z - 1.0) > MATH_ZERO) {
      aY = 0.0;
    }
  }
  *angleY = SnapPositive(aY);
  *angleX = SnapPositive(aX);
}

// The turn about Z comes first and brings the tool axis into the YZ plane, then the tilt about X
// takes it onto Z. For (0.6, 0, 0.8), solution 0 gives 90 degrees about Z and 36.87 about X, and
// solution 1 gives -90 and 323.13, before snapping.
void MachineSolveTableXZ(int32_t solution, const POINT3_t* toolAxis, double* angleX, double* angleZ) {
  const POINT3_t& t = *toolAxis;
  double aX = 0.0, aZ = 0.0;
  if (std::fabs(t.x) <= MATH_ZERO && std::fabs(t.y) <= MATH_ZERO) {
    // A downward tool axis needs the tilting table half turned.
    aX = t.z < 0 ? MATH_PI : 0.0;
    // The turn about Z has no effect on a vertical tool axis; the half turn just keeps the two
    // solutions apart.
    aZ = solution == 0 ? 0.0 : MATH_PI;
  } else if (std::fabs(t.x) <= MATH_ZERO) {
    aZ = solution == 0 ? 0.0 : MATH_PI;
    aX = AngleFromTo(solution == 0 ? t : Turned(UNIT_Z, MATH_PI, t), UNIT_Z, UNIT_X);
  } else if (std::fabs(t.y) <= MATH_ZERO) {
    aZ = solution == 0 ? HALF_PI : -HALF_PI;
    aX = AngleFromTo(Turned(UNIT_Z, aZ, t), UNIT_Z, UNIT_X);
  } else {
    const POINT3_t p = Normalized({t.x, t.y, 0});
    const POINT3_t target = solution == 0 ? UNIT_Y : MINUS_Y;
    aZ = AngleFromTo(p, target, UNIT_Z);
    const POINT3_t v = Turned(UNIT_Z, ExactAngleFromTo(p, target, UNIT_Z), t);
    aX = AngleFromTo(v, UNIT_Z, UNIT_X);
    // The same trial as in the other table solvers: a tilt that reaches Z in neither sense is
    // dropped to 0.
    if (std::fabs(Turned(UNIT_X, aX, v).z - 1.0) > MATH_ZERO && std::fabs(Turned(UNIT_X, -aX, v).z - 1.0) > MATH_ZERO) {
      aX = 0.0;
    }
  }
  *angleX = SnapPositive(aX);
  *angleZ = SnapPositive(aZ);
}

void MachineSolveTableXYArrangement(const MACHINE_t* machine, int32_t solution, const POINT3_t* toolAxis,
                                    const POINT3_t* toolX, double* angle1, double* angle2) {
  MachineSolveTableXY(solution, toolAxis, toolX, angle1, angle2);
  MirrorIf(machine->rotary1Direction.x < 0, angle1);
  MirrorIf(machine->rotary2Direction.y < 0, angle2);
}

void MachineSolveTableYXArrangement(const MACHINE_t* machine, int32_t solution, const POINT3_t* toolAxis,
                                    const POINT3_t* toolX, double* angle1, double* angle2) {
  // This solver returns the Y angle first, which already matches axis 1 along Y, so no swap is
  // needed before the mirroring.
  MachineSolveTableYX(solution, toolAxis, toolX, angle1, angle2);
  MirrorIf(machine->rotary1Direction.y < 0, angle1);
  MirrorIf(machine->rotary2Direction.x < 0, angle2);
}

void MachineSolveTableXZArrangement(const MACHINE_t* machine, int32_t solution, const POINT3_t* toolAxis,
                                    const POINT3_t* toolX, double* angle1, double* angle2) {
  MachineSolveTableXZ(solution, toolAxis, angle1, angle2);
  MirrorIf(machine->rotary1Direction.x < 0, angle1);
  MirrorIf(machine->rotary2Direction.z < 0, angle2);
}

void MachineSolveTableYZArrangement(const MACHINE_t* machine, int32_t solution, const POINT3_t* toolAxis,
                                    const POINT3_t* toolX, double* angle1, double* angle2) {
  // The quarter turn puts the Y table where the solver expects its X table and leaves turns about
  // Z unchanged; the sign of axis 1 is then read from its y component.
  const POINT3_t turned = QuarterTurnBack(*toolAxis);
  MachineSolveTableXZ(solution, &turned, angle1, angle2);
  MirrorIf(machine->rotary1Direction.y < 0, angle1);
  MirrorIf(machine->rotary2Direction.z < 0, angle2);
}
