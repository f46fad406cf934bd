// Parsed post commands of a toolpath (COOLNT, CUTTER, SPINDL, TEMPRE, TLDATA,
// LOADTL, MODE/UNIT, PARTNO/PARTNM/MOPNM): plain records that the posting
// engine fills and hands to the variable setters.
#pragma once

#include <cstdint>

constexpr int POSTCMD_TEXT_SIZE = 1024;

enum PostCmdCoolantKind : int32_t {
  COOLNT_NONE = 0,
  COOLNT_MIST = 1,
  COOLNT_FLOOD = 2,
  COOLNT_THRU = 3,
  COOLNT_TAP = 4,
  COOLNT_ON = 5,
  COOLNT_OFF = 6,
  COOLNT_AIR = 7,
};

// Timing words shared by COOLNT, LOADTL and MODE.
enum PostCmdTiming : int32_t {
  POSTCMD_NEXT = 7,
  POSTCMD_NOW = 8,
};

struct COOLNTCMD_t {
  int32_t kind;    // PostCmdCoolantKind
  int32_t timing;  // PostCmdTiming; NOW after initialisation
  double value;
};

struct CUTTERCMD_t {
  double radius;  // half the first CUTTER value
  double second;
  double third;
  double fourth;
  double sixth;
  double fifth;
  double height;  // the seventh CUTTER value, used as the tool length
  double reserved[5];
};

enum PostCmdSpindleDirection : int32_t {
  SPINDL_CLW = 5,
  SPINDL_CCLW = 6,
};

enum PostCmdSpindleSpeedType : int32_t {
  SPINDL_RPM = 10,
  SPINDL_CSS = 11,
};

struct SPINDLCMD_t {
  int32_t mode;   // 7 RPM, 8 CSS or SFM, 9 SMM
  int32_t state;  // 1 on, 2 off, 3 lock
  double lockValue;
  double offValue;
  double speed;       // revolutions or surface speed
  double maxSpeed;    // MAXRPM
  int32_t direction;  // PostCmdSpindleDirection; CLW after initialisation
  double directionValue;
  double rangeValue;
  int32_t speedType;  // PostCmdSpindleSpeedType; RPM after initialisation
};

enum PostCmdTemperatureMode : int32_t {
  TEMPRE_SET = 1,
  TEMPRE_WAIT = 2,
};

enum PostCmdTemperatureTarget : int32_t {
  TEMPRE_BED = 1,
  TEMPRE_EXTRUDER = 2,
};

struct TEMPRECMD_t {
  double temperature;
  int32_t mode;    // PostCmdTemperatureMode, 0 none
  int32_t target;  // PostCmdTemperatureTarget, 0 none
};

struct TLDATACMD_t {
  int32_t first;
  int32_t fluteCount;
  int32_t adjustRegister;  // length-adjust register
  int32_t cutcomRegister;  // cutter-compensation register
  double zOffset;
};

struct LOADTLCMD_t {
  int32_t toolNumber;
  double length;           // LENGTH
  int32_t adjustRegister;  // ADJUST
  double reserved;
  int32_t state;   // 1 on, 2 OFF
  int32_t timing;  // PostCmdTiming; NEXT after initialisation
  int32_t manual;  // 2 automatic, 1 MANUAL
  double radius;
  double previousRadius;
};

enum PostCmdUnit : int32_t {
  UNIT_INCH = 1,
  UNIT_MM = 4,
};

struct UNITCMD_t {
  int32_t unit;    // PostCmdUnit
  int32_t timing;  // PostCmdTiming; NEXT after initialisation
};

struct PARTINFOCMD_t {
  char16_t partNumber[POSTCMD_TEXT_SIZE];     // PARTNO
  char16_t partName[POSTCMD_TEXT_SIZE];       // PARTNM: the path of the part file
  char16_t operationName[POSTCMD_TEXT_SIZE];  // MOPNM
};
