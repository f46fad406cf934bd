// Set-ups: a group of machining operations under one coordinate frame and one
// rotary position of the machine. The CL text of a set-up starts with its
// name and frame and the rotary positioning its type asks for.
#pragma once

#include <cstdint>
#include <cstdio>

#include "frame.h"
#include "machine.h"
#include "mop.h"
#include "owned.h"

struct RING_t;
struct CUTSIMSNAPSHOT_t;
class CSelectionRules;

struct SETUP_t {
  int32_t stamp;  // change stamp (UidGetNext)
  char16_t name[MOP_NAME_SIZE];
  int32_t setupType;  // 0 or 1: which rotary positioning the CL text writes
  char16_t comment[MOP_COMMENT_SIZE];
  RING_t* operations;  // ring of MOP_t pointers; the ring is owned, the operations are not
  FRAME_t frame;       // the set-up's coordinate system (CL "MSYS/")
  CUTSIMSNAPSHOT_t* simSnapshot;
  int32_t rotaryDirection;  // 1 turns clockwise ("CLW"), other values counter-clockwise
  int32_t rotaryFromFrame;  // 1: the rotary angle comes from the frame; 0: rotaryAngle is used
  double rotaryAngle;       // degrees
  int32_t extraValue;       // stored and read back, no other use
  uint32_t flags;
  int32_t markStamp;  // the set-up counts as marked while markStamp is above stamp
};

// A zeroed set-up with the identity frame and a new stamp into *out.
// 0; -2 for a null address; -7 (*out untouched).
[[nodiscard]] int32_t SetupCreate(SETUP_t** out);
// Frees the operations ring (not the operations) and the set-up; *setup =
// null. Null allowed.
void SetupFree(SETUP_t** setup);
using SetupPtr = Owned<SETUP_t, SetupFree>;

// ---- Set-up and pattern operations --------------------------------------------------------------
// Set-up operations (101, 151, 152) and instancing operations (300 to 304)
// cut nothing: they change where the following operations are machined. An
// instance transform is a frame that maps the part to the instance's place,
// p -> origin + p.x xAxis + p.y yAxis + p.z zAxis.

// *count = 1 first. 101: the rotary set-up's count when it is enabled and
// not 0 (result 1, else 0); 300: the number of instances when work offsets
// are on and it is not 0; 301: (nx + 1)(ny + 1) rectangular (a zero factor
// left out), extra instances + 1 circular; 303: 1; 304: extra instances + 1.
// 1 for types 300 to 304 (and 101 as said), else 0 (also for null).
int32_t MopGetInstanceCount(const MOP_t* op, int32_t* count);
// The transform of an instance (from 0) into *frame. 101: the turn by
// instance x angle step (negated when reversed) about the machine's rotary
// line; 300, 303: the identity; 301: the grid offset or the turn about the
// vertical line through the centre by total angle / max(extra + 1, 1) x i,
// expressed in machineRotation when the pattern follows the rotation; 304:
// the turn by instance x angle step about the rotary line (identity for 0).
// 0; -2 for other types, null arguments, a missing block or a 101 without
// an enabled rotary set-up of non-zero count; -1 for a turned pattern
// without machineRotation.
[[nodiscard]] int32_t MopGetInstanceTransform(const MACHINE_t* machine, const MOP_t* op, int32_t instance,
                                              FRAME_t* frame, const FRAME_t* machineRotation);
// The origin of a type 151 or 152 set-up. 0; -2 for other types and null.
[[nodiscard]] int32_t MopGetSetupOrigin(const MOP_t* op, POINT3_t* point);
// Turns frameA (frameB when the set-up is enabled) about the machine's
// rotary line by minus the angle step (plus when reversed) into *out. 0; -2
// for a null argument or a machine without one rotary axis; the code of
// FrameRotateAboutLine.
[[nodiscard]] int32_t MopRotateFrameByRotarySetup(const MACHINE_t* machine, const ROTARYSETUP_t* rotary,
                                                  const FRAME_t* frameA, const FRAME_t* frameB, FRAME_t* out);
// The shift along the tool axis the simulation adds: always 0.0. 0.
int32_t MopGetAxisShift(const MOP_t* op, double* shift);

// ---- Set-up records -----------------------------------------------------------------------------
// One set-up as a record of a binary stream the caller opened and
// positioned: int32 and f64 little-endian, texts as whole UTF-16 arrays,
// reserves of 0x30 bytes. The operations are not part of the record.
//   full (3,272 bytes): stamp, name, setupType, comment, the frame's axes X,
//     Y, Z, its origin, rotaryDirection, rotaryAngle, rotaryFromFrame,
//     extraValue, markStamp (stamp + 1 when above stamp), reserve 576;
//   short (1,126 bytes): stamp, name, setupType, reserve 600;
//   narrow short (867 bytes, read only): the name one byte a character.
inline constexpr int32_t SETUP_RECORD_BYTES = 3272;
inline constexpr int32_t SETUP_SHORT_RECORD_BYTES = 1126;
inline constexpr int32_t SETUP_NARROW_RECORD_BYTES = 867;

// 0; -2 for a null set-up or a stream that cannot be used; -17 at the first
// short write (what was written stays).
[[nodiscard]] int32_t SetupWrite(FILE* file, const SETUP_t* setup);
[[nodiscard]] int32_t SetupWriteShort(FILE* file, const SETUP_t* setup);
[[nodiscard]] int32_t SetupWriteShortRecord(FILE* file, const SETUP_t* setup);
// A new set-up (identity frame, a new snapshot record) into *out. The full
// reader replaces a frame that is not right-handed by the identity and reads
// a markStamp above stamp + 1 as stamp. 0; -2 for a null stream or out; -7;
// -18; the snapshot's code. On failure *out is untouched.
[[nodiscard]] int32_t SetupRead(FILE* file, SETUP_t** out);
[[nodiscard]] int32_t SetupReadShort(FILE* file, SETUP_t** out);
[[nodiscard]] int32_t SetupReadShortRecord(FILE* file, SETUP_t** out);
[[nodiscard]] int32_t SetupReadShortNarrow(FILE* file, SETUP_t** out);
// The flag block: int32 2, then bits 2 and 1 of flags as int32 0 or 1; read
// as the operation flag block. 0; -9 for a null file or set-up; -17 / -18.
[[nodiscard]] int32_t SetupWriteFlagBlock(FILE* file, const SETUP_t* setup);
[[nodiscard]] int32_t SetupReadFlagBlock(FILE* file, SETUP_t* setup);

// 1 when the set-up is given and stamp is below markStamp, else 0.
int32_t SetupIsMarked(const SETUP_t* setup);
// 1 for a null or empty ring of set-ups or when no set-up holds an
// operation, else 0.
int32_t MopSetupsHaveNoOperations(const RING_t* setups);
// 1 when an operation of a set-up of the ring, or a child of one, has a
// non-empty rule set, else 0.
int32_t MopSetupsHaveSelectionRules(const RING_t* setups);
// Gives every operation of every set-up, and every child of those, its own
// copy of rules in place of the set it had. Null entries are passed over.
// 0; -2 for a null ring, null or empty rules; -7 (the operations done so far
// keep their new rules).
[[nodiscard]] int32_t SetupListApplySelectionRules(RING_t* setups, const CSelectionRules* rules);
