/*
 * Creates, reads, writes, copies and frees machine records and answers questions about their
 * rotary axes. Creation fills in the defaults that both readers start from, so whatever a stored
 * record lacks keeps its created value. The current reader and the writer go through the same
 * fields in the same order with no tags between them, so a change to one needs the same change in
 * the other. A machine owns its tool: copying duplicates the tool and freeing deletes it.
 */
#include "machine.h"

#include <cmath>
#include <new>

#include "alloc.h"
#include "archive.h"
#include "error.h"
#include "machinetool.h"

namespace {

// Reader and writer share the first two counts. Changing one shifts every later value in records
// already stored.
constexpr int32_t RESERVED_INT_COUNT = 5;
constexpr int32_t RESERVED_TAIL_COUNT = 2;
constexpr int32_t OLD_RESERVED_INT_COUNT = 10;
constexpr int32_t OLD_RESERVED_DOUBLE_COUNT = 10;

// Older records choose the primary axis by number.
constexpr int32_t OLD_AXIS_ALONG_X = 0;
constexpr int32_t OLD_AXIS_ALONG_Y = 1;

// Accepts either sign, so 0.9999995 and -1 both pass while 0.99 does not. For a direction of unit
// length this means it is parallel to that coordinate axis.
bool IsUnitComponent(double component) { return std::fabs(std::fabs(component) - 1.0) <= 1e-6; }

// A stored type above 3, taken as unsigned (so also a negative one), is 0.
int32_t TypeFromRecord(int32_t stored) {
  return static_cast<uint32_t>(stored) > MACHINE_HORIZONTAL_FRAME ? MACHINE_NO_ROTARY : stored;
}

// Angle modes are stored as numbers and truncated toward zero; one that no
// int32 holds (or NaN) would make the cast undefined and acts as mode 0.
int32_t AngleModeFromRecord(double stored) {
  // Both bounds are exclusive because the cast drops the fraction: -2147483648.5 still becomes
  // -2147483648, while 2147483648.0 no longer fits. The test is negated so that NaN, which fails
  // every comparison, also ends here.
  if (!(stored > -2147483649.0 && stored < 2147483648.0)) return ANGLE_MODE_FREE;
  return static_cast<int32_t>(stored);
}

// Reserved values are read and dropped, since the fields behind them are found only by their
// position in the stream.
int32_t SkipInts(int32_t count, FILE* stream) {
  for (int32_t i = 0; i < count; ++i) {
    int32_t ignored = 0;
    ERR_PASS(ArchiveReadInt32(&ignored, stream));
  }
  return 0;
}

int32_t SkipDoubles(int32_t count, FILE* stream) {
  for (int32_t i = 0; i < count; ++i) {
    double ignored = 0.0;
    ERR_PASS(ArchiveReadDouble(&ignored, stream));
  }
  return 0;
}

// The fields after the type, in the order of the current record.
int32_t ReadCurrentFields(MACHINE_t* machine, FILE* stream) {
  ERR_PASS(ArchiveReadPoint(&machine->toolChangePoint, stream));
  ERR_PASS(ArchiveReadPoint(&machine->rotary1Centre, stream));
  ERR_PASS(ArchiveReadPoint(&machine->rotary1Direction, stream));
  ERR_PASS(ArchiveReadPoint(&machine->rotary2Centre, stream));
  ERR_PASS(ArchiveReadPoint(&machine->rotary2Direction, stream));
  ERR_PASS(ArchiveReadInt32(&machine->rotaryConfiguration, stream));
  ERR_PASS(ArchiveReadInt32(&machine->machineCoordinates, stream));
  ERR_PASS(ArchiveReadInt32(&machine->integerSetting0, stream));
  ERR_PASS(ArchiveReadInt32(&machine->integerSetting1, stream));
  ERR_PASS(ArchiveReadInt32(&machine->integerSetting2, stream));
  ERR_PASS(SkipInts(RESERVED_INT_COUNT, stream));
  ERR_PASS(ArchiveReadDouble(&machine->pivotLength, stream));
  ERR_PASS(ArchiveReadDouble(&machine->rotary1Min, stream));
  ERR_PASS(ArchiveReadDouble(&machine->rotary1Max, stream));
  ERR_PASS(ArchiveReadDouble(&machine->rotary2Min, stream));
  ERR_PASS(ArchiveReadDouble(&machine->rotary2Max, stream));
  // The modes are integers in memory but doubles in the record, so they pass through a temporary
  // and the range check.
  double mode = 0.0;
  ERR_PASS(ArchiveReadDouble(&mode, stream));
  machine->angleMode1 = AngleModeFromRecord(mode);
  ERR_PASS(ArchiveReadDouble(&mode, stream));
  machine->angleMode2 = AngleModeFromRecord(mode);
  // Kept whole: a fractional nutation angle must read back as written.
  ERR_PASS(ArchiveReadDouble(&machine->nutationAngle, stream));
  ERR_PASS(SkipDoubles(RESERVED_TAIL_COUNT, stream));
  return 0;
}

}  // namespace

// Stores the type unchecked; the readers pass stored numbers through TypeFromRecord first. *out is
// null after a failed allocation, otherwise the caller owns the machine and releases it with
// MachineFree.
int32_t MachineCreate(int32_t largeTravel, int32_t type, MACHINE_t** out) {
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *out = nullptr;
  // Fields not set below rely on the zeroing: lower rotary limits of 0, no nutation, and a null
  // tool pointer that MachineCopy and MachineFree can test.
  auto* machine = static_cast<MACHINE_t*>(AllocZeroed(1, sizeof(MACHINE_t)));
  if (machine == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  machine->machineType = type;
  machine->rotary1Direction = {1, 0, 0};
  machine->rotary2Direction = {0, 1, 0};
  machine->pivotLength = 10.0;
  machine->rotary1Max = 360.0;
  machine->rotary2Max = 360.0;
  // Half the width of a cube centred on the origin: 200 lets each axis run from -200 to 200.
  const double travel = largeTravel != 0 ? 5000.0 : 200.0;
  machine->travelMin = {-travel, -travel, -travel};
  machine->travelMax = {travel, travel, travel};
  machine->integerSetting1 = 25000;
  machine->integerSetting2 = 1000;
  machine->machineFrame.axes = MATRIX3_t{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
  // Here the frame's X axis is world Y and its Z axis is world X; a right-handed frame then has Y
  // = Z x X = (0, 0, 1).
  if (type == MACHINE_HORIZONTAL_FRAME) {
    const POINT3_t xAxis{0, 1, 0};
    const POINT3_t zAxis{1, 0, 0};
    (void)Mat3FromXZAxes(&xAxis, &zAxis, &machine->machineFrame.axes);  // fixed perpendicular unit axes
  }
  *out = machine;
  return 0;
}

// The type is read before the machine is made because MachineCreate picks the frame by it. A
// failure in the later fields leaves *out pointing at a partly filled machine, which the caller
// still has to free.
int32_t MachineRead(FILE* stream, MACHINE_t** out) {
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  int32_t stored = 0;
  ERR_PASS(ArchiveReadInt32(&stored, stream));
  ERR_PASS(MachineCreate(0, TypeFromRecord(stored), out));
  ERR_PASS(ReadCurrentFields(*out, stream));
  return 0;
}

int32_t MachineReadOld(FILE* stream, MACHINE_t** out) {
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(MachineCreate(0, MACHINE_NO_ROTARY, out));
  MACHINE_t* machine = *out;
  int32_t stored = 0;
  ERR_PASS(ArchiveReadInt32(&stored, stream));
  machine->machineType = TypeFromRecord(stored);
  int32_t axisChoice = 0;
  ERR_PASS(ArchiveReadInt32(&axisChoice, stream));
  // Any other number keeps the direction from MachineCreate, (1, 0, 0).
  if (axisChoice == OLD_AXIS_ALONG_X) machine->rotary1Direction = {1, 0, 0};
  if (axisChoice == OLD_AXIS_ALONG_Y) machine->rotary1Direction = {0, 1, 0};
  ERR_PASS(ArchiveReadPoint(&machine->rotary1Centre, stream));
  ERR_PASS(SkipInts(OLD_RESERVED_INT_COUNT, stream));
  ERR_PASS(SkipDoubles(OLD_RESERVED_DOUBLE_COUNT, stream));
  return 0;
}

// Travel limits, machine frame and tool are not part of the record; after reading they are what
// MachineCreate set.
int32_t MachineWrite(FILE* stream, const MACHINE_t* machine) {
  if (machine == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  ERR_PASS(ArchiveWriteInt32(machine->machineType, stream));
  ERR_PASS(ArchiveWritePoint(machine->toolChangePoint, stream));
  ERR_PASS(ArchiveWritePoint(machine->rotary1Centre, stream));
  ERR_PASS(ArchiveWritePoint(machine->rotary1Direction, stream));
  ERR_PASS(ArchiveWritePoint(machine->rotary2Centre, stream));
  ERR_PASS(ArchiveWritePoint(machine->rotary2Direction, stream));
  ERR_PASS(ArchiveWriteInt32(machine->rotaryConfiguration, stream));
  ERR_PASS(ArchiveWriteInt32(machine->machineCoordinates, stream));
  ERR_PASS(ArchiveWriteInt32(machine->integerSetting0, stream));
  ERR_PASS(ArchiveWriteInt32(machine->integerSetting1, stream));
  ERR_PASS(ArchiveWriteInt32(machine->integerSetting2, stream));
  for (int32_t i = 0; i < RESERVED_INT_COUNT; ++i) ERR_PASS(ArchiveWriteInt32(0, stream));
  ERR_PASS(ArchiveWriteDouble(machine->pivotLength, stream));
  ERR_PASS(ArchiveWriteDouble(machine->rotary1Min, stream));
  ERR_PASS(ArchiveWriteDouble(machine->rotary1Max, stream));
  ERR_PASS(ArchiveWriteDouble(machine->rotary2Min, stream));
  ERR_PASS(ArchiveWriteDouble(machine->rotary2Max, stream));
  // An int32 converts to double exactly, so the truncation on reading gives back the same mode.
  ERR_PASS(ArchiveWriteDouble(machine->angleMode1, stream));
  ERR_PASS(ArchiveWriteDouble(machine->angleMode2, stream));
  ERR_PASS(ArchiveWriteDouble(machine->nutationAngle, stream));
  for (int32_t i = 0; i < RESERVED_TAIL_COUNT; ++i) {
    ERR_PASS(ArchiveWriteDouble(machine->nutationAngle, stream));
  }
  return 0;
}

// *destination must be null, to have a machine made, or point to a valid one, whose contents are
// replaced.
int32_t MachineCopy(const MACHINE_t* source, MACHINE_t** destination) {
  if (source == nullptr || destination == nullptr) return ERR_NULL_OBJECT;
  // Without this, copying a machine onto itself would null its only tool pointer below and lose
  // the tool.
  if (*destination == source) return 0;
  if (*destination == nullptr) ERR_PASS(MachineCreate(0, MACHINE_NO_ROTARY, destination));
  MACHINE_t* target = *destination;
  // The destination's own tool goes, unless it is the source's (a shallow copy).
  if (target->machineTool != nullptr && target->machineTool != source->machineTool) delete target->machineTool;
  *target = *source;
  // Nulled before the new tool is made, so that a failed allocation leaves none.
  target->machineTool = nullptr;
  if (source->machineTool == nullptr) return 0;
  CMachineTool* copy = nullptr;
  try {
    copy = new CMachineTool(*source->machineTool);
  } catch (const std::bad_alloc&) {
    // Still a success: the fields are copied, and a caller that needs the tool must check for
    // null.
    return 0;
  }
  copy->AttachToMachine(target);
  return 0;
}

// The tool goes first because its destructor writes to the record, which must still be allocated
// then.
void MachineFree(MACHINE_t** machine) {
  if (machine == nullptr || *machine == nullptr) return;
  delete (*machine)->machineTool;  // its destructor clears the record's pointer
  AllocFree(*machine);
  *machine = nullptr;
}

// Yields 0 for the first rotary axis, 1 for the second and -1 for neither. The first wins when
// both are vertical, and (0, 0, -1) counts as vertical too.
void MachineGetVerticalAxis(const MACHINE_t* machine, int32_t* which) {
  if (IsUnitComponent(machine->rotary1Direction.z)) {
    *which = 0;
  } else if (IsUnitComponent(machine->rotary2Direction.z)) {
    *which = 1;
  } else {
    *which = -1;
  }
}

// The result is a row of the machine frame, not the stored direction: Y for a rotary axis along
// plus or minus Y, X for anything else. For another machine type *direction stays unchanged.
int32_t MachineGetOneAxisDirection(const MACHINE_t* machine, POINT3_t* direction) {
  // A query, not a failure: callers ask any machine whether it has one axis.
  if (machine->machineType != MACHINE_ONE_ROTARY) return ERR_BAD_ARGUMENT;
  POINT3_t xRow, yRow, zRow;
  Mat3GetRows(&machine->machineFrame.axes, &xRow, &yRow, &zRow);
  *direction = IsUnitComponent(machine->rotary1Direction.y) ? yRow : xRow;
  return 0;
}

void MachineGetRotaryAxes(const MACHINE_t* machine, POINT3_t* direction1, POINT3_t* direction2) {
  *direction1 = machine->rotary1Direction;
  *direction2 = machine->rotary2Direction;
  // Written as a negated comparison so that a NaN angle also leaves the directions as stored.
  if (machine->rotaryConfiguration != ROTARY_HEAD_HEAD || !(std::fabs(machine->nutationAngle) > 1e-14)) {
    return;
  }
  // The normal of the plane through both axes is the turning axis, so the second direction stays
  // in that plane: for (1, 0, 0) and (0, 1, 0) it is (0, 0, 1), and the tilted direction keeps z =
  // 0.
  POINT3_t normal = MathCross(*direction1, *direction2);
  // Parallel axes have no plane to tilt in; the direction stays as given.
  if (MathNormalize(&normal) < 0) return;
  MathRotateVectorAboutAxis(direction2, &normal, MathDegToRad(machine->nutationAngle), direction2);
}
