// The kinematic model of a machine tool as the toolpath records see it: its
// rotary axes and where they sit, their angle ranges and modes, the head's
// pivot and nutation, the machine frame and travel box, and the last rotary
// angles output, which keep consecutive angle queries continuous.
//
// Angles are radians, except the four range limits and nutationAngle, which
// are degrees. The angle conventions are in machineangle.h, the solvers in
// machinesolve.h, the rotation-centre corrections in machinecorrect.h and the
// per-position queries in machinequery.h.
#pragma once

#include <cstdint>
#include <cstdio>
#include <limits>

#include "mathutil.h"
#include "matrix.h"

class CMachineTool;

enum MachineType : int32_t {
  MACHINE_NO_ROTARY = 0,
  MACHINE_ONE_ROTARY = 1,
  MACHINE_TWO_ROTARY = 2,
  MACHINE_HORIZONTAL_FRAME = 3,  // machine Z along world X; no rotary solution
};

// Where the rotary axes sit; the values mean different things by type.
enum RotaryConfiguration : int32_t {
  ROTARY_TABLE = 0,            // type 1: the axis turns the part
  ROTARY_HEAD = 1,             // type 1: the axis turns the tool
  ROTARY_HEAD_HEAD = 0,        // type 2: both turn the tool; axis 1 vertical
  ROTARY_TABLE_TABLE = 1,      // type 2: both turn the part
  ROTARY_TABLE_HEAD = 2,       // type 2: axis 1 turns the part, axis 2 the tool
  ROTARY_TABLE_HEAD_KEEP = 3,  // as 2; the frame-based choice keeps solution 0
};

// How an axis's angles are normalised (machineangle.h); other values act as 0.
enum AngleMode : int32_t {
  ANGLE_MODE_FREE = 0,
  ANGLE_MODE_0_360 = 1,
  ANGLE_MODE_180 = 2,
  ANGLE_MODE_270 = 3,
  ANGLE_MODE_360 = 4,
  ANGLE_MODE_RANGE = 5,  // inside the axis's range in degrees
};

// The solver was given a machine of another type.
constexpr int32_t MACHINE_ERR_WRONG_TYPE = -1100;

// Stands for "no previous angle" in lastAngle1 and lastAngle2.
constexpr double MACHINE_NO_ANGLE = std::numeric_limits<double>::lowest();

// Bytes of the current and of the older machine record.
constexpr int32_t MACHINE_RECORD_SIZE = 244;
constexpr int32_t MACHINE_RECORD_OLD_SIZE = 152;

// The machine coordinate system in world coordinates: rows of axes are the
// machine's X, Y and Z axes.
struct MACHINEFRAME_t {
  POINT3_t origin;
  MATRIX3_t axes;
};

struct MACHINE_t {
  int32_t machineType;      // MachineType
  int32_t integerSetting0;  // stored and copied, not read
  POINT3_t toolChangePoint;
  POINT3_t rotary1Centre;     // a point on the line of the primary axis
  POINT3_t rotary1Direction;  // unit; the solvers recognise +-X, +-Y, +-Z
  POINT3_t rotary2Centre;
  POINT3_t rotary2Direction;
  int32_t rotaryConfiguration;  // RotaryConfiguration
  int32_t machineCoordinates;   // non-zero: queries and corrections answer in machine coordinates
  double pivotLength;           // gauge point of the tool to the pivot of a head
  double lastAngle1;            // radians; MACHINE_NO_ANGLE for none
  int32_t outOfRangeCount;      // last angles stored outside their limits since the reset
  double lastAngle2;
  double rotary1Min, rotary1Max;   // degrees
  double rotary2Min, rotary2Max;   // degrees
  int32_t angleMode1, angleMode2;  // AngleMode
  CMachineTool* machineTool;       // owned; null when none
  POINT3_t travelMin;
  POINT3_t travelMax;
  int32_t integerSetting1;  // stored and copied, not read
  int32_t integerSetting2;  // stored and copied, not read
  MACHINEFRAME_t machineFrame;
  double nutationAngle;  // degrees; tilt of a head-head's second axis, 0 when orthogonal
};

// A new record with the defaults of the type (the type is not checked) into
// *out; travel +-5000 with largeTravel, else +-200. 0, -2 for a null out,
// -7 (with *out null).
[[nodiscard]] int32_t MachineCreate(int32_t largeTravel, int32_t type, MACHINE_t** out);
// A new record read from the current (244-byte) record. 0, or -18 on a short
// read, with the created record left in *out for the caller to free; -7.
[[nodiscard]] int32_t MachineRead(FILE* stream, MACHINE_t** out);
// The same from the older (152-byte) record; the type is stored without the
// type-3 frame.
[[nodiscard]] int32_t MachineReadOld(FILE* stream, MACHINE_t** out);
// Writes the current record. 0, -9 for a null machine, -17 on a short write.
[[nodiscard]] int32_t MachineWrite(FILE* stream, const MACHINE_t* machine);

// Copies every field of source into *destination (created with
// MachineCreate(0, 0) when null) and gives it a copy of source's machine tool
// of its own, attached to it; the destination's own tool is deleted first.
// A tool that cannot be allocated leaves the destination without one. 0; -9
// null source or destination address (not reported); the code of
// MachineCreate.
[[nodiscard]] int32_t MachineCopy(const MACHINE_t* source, MACHINE_t** destination);
// Deletes the record's machine tool and the record; *machine becomes null.
// A null address or record is ignored.
void MachineFree(MACHINE_t** machine);

// *which = 0 when axis 1 is vertical, else 1 when axis 2 is, else -1.
void MachineGetVerticalAxis(const MACHINE_t* machine, int32_t* which);
// The world direction of a one-rotary machine's axis: the machine frame's Y
// row for an axis along Y, else its X row. 0, or -2 (not reported) unless the
// type is 1.
[[nodiscard]] int32_t MachineGetOneAxisDirection(const MACHINE_t* machine, POINT3_t* direction);
// The two rotary directions; a nutating head-head's second direction tilted
// by the nutation angle.
void MachineGetRotaryAxes(const MACHINE_t* machine, POINT3_t* direction1, POINT3_t* direction2);
