// The parameter blocks of a machining operation. Operation files store them
// byte for byte, so their layouts are fixed: each field sits at its byte
// offset and the bytes between the named fields are kept as they are read
// (the operation drivers give them their meaning). Every block begins with a
// change stamp and is zeroed when made.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mathutil.h"

// Cut parameters (1288 bytes).
struct CUTPARAMS_t {
  int32_t stamp;
  uint8_t reserved4[4];
  double insideTolerance;
  double outsideTolerance;
  double stockAllowance;
  uint8_t reserved32[16];
  int32_t workOffsetOn;  // set-ups 151, 152 and work-offset instances 300
  uint8_t reserved52[228];
  int32_t patternKind;  // pocket pattern; 301: 0 rectangular, 1 circular; 302: the machine-control code
  uint8_t reserved284[632];
  int32_t workOffsetNumber;     // 151, 152: the number; 300: the first number
  int32_t workOffsetIncrement;  // 300: added per instance
  int32_t instanceCount;        // 300: number of instances
  uint8_t reserved928[48];
  POINT3_t setupOrigin;  // 151, 152
  uint8_t reserved1000[288];
};

static_assert(sizeof(CUTPARAMS_t) == 1288);
static_assert(offsetof(CUTPARAMS_t, insideTolerance) == 8);
static_assert(offsetof(CUTPARAMS_t, outsideTolerance) == 16);
static_assert(offsetof(CUTPARAMS_t, stockAllowance) == 24);
static_assert(offsetof(CUTPARAMS_t, workOffsetOn) == 48);
static_assert(offsetof(CUTPARAMS_t, patternKind) == 280);
static_assert(offsetof(CUTPARAMS_t, workOffsetNumber) == 916);
static_assert(offsetof(CUTPARAMS_t, workOffsetIncrement) == 920);
static_assert(offsetof(CUTPARAMS_t, instanceCount) == 924);
static_assert(offsetof(CUTPARAMS_t, setupOrigin) == 976);

// The parameter block of milling, set-up and instancing operations (3248
// bytes): engage and retract moves, cut parameters, surface groups.
struct OPPARAMS_t {
  uint8_t engageRetract[992];  // its stamp in the first four bytes
  CUTPARAMS_t cut;
  uint8_t surfaceGroups[968];
};

static_assert(sizeof(OPPARAMS_t) == 3248);
static_assert(offsetof(OPPARAMS_t, cut) == 992);
static_assert(offsetof(OPPARAMS_t, surfaceGroups) == 2280);

// The parameter block of turning operations (1240 bytes): a settings part
// of 312 bytes and a profile part of 928 bytes, each with its stamp.
struct TURNPARAMS_t {
  int32_t stamp;
  uint8_t reserved4[308];
  int32_t profileStamp;
  uint8_t reserved316[48];
  int32_t referenceType;  // the insert's reference point: 0, 1 or 2
  uint8_t reserved368[392];
  double lengthPerTurn;  // type 408: the length per full turn of the part
  uint8_t reserved768[472];
};

static_assert(sizeof(TURNPARAMS_t) == 1240);
static_assert(offsetof(TURNPARAMS_t, profileStamp) == 312);
static_assert(offsetof(TURNPARAMS_t, referenceType) == 364);
static_assert(offsetof(TURNPARAMS_t, lengthPerTurn) == 760);

// A new zeroed block into *out. 0; -2 for a null address; -7 (*out untouched).
[[nodiscard]] int32_t OpParamsCreate(OPPARAMS_t** out);
[[nodiscard]] int32_t TurnParamsCreate(TURNPARAMS_t** out);
// Frees the block and clears the pointer; null allowed.
void OpParamsFree(OPPARAMS_t** params);
void TurnParamsFree(TURNPARAMS_t** params);
