// Set-ups: a group of machining operations under one coordinate frame and one
// rotary position of the machine. The CL text of a set-up starts with its
// name and frame and the rotary positioning its type asks for.
#pragma once

#include <cstdint>

#include "frame.h"
#include "mop.h"
#include "owned.h"

struct RING_t;
struct CUTSIMSNAPSHOT_t;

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
