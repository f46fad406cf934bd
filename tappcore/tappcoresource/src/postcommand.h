// Parsed post commands of a toolpath (COOLNT, CUTTER, FEDSET, SPINDL, TEMPRE,
// TLDATA, LOADTL, MODE/UNIT, PARTNO/PARTNM/MOPNM, PPRINT): plain records that
// the posting engine fills from a command's parameter text and hands to the
// variable setters.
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

// CUTTER: the seven values of the command, in the order the setters read them.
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

// FEDSET: the feed of one motion kind; feeds are indexed by PostCmdFeedKind.
enum PostCmdFeedKind : int32_t {
  FEDSET_PLUNGE = 0,
  FEDSET_APPROACH = 1,
  FEDSET_ENGAGE = 2,
  FEDSET_CUT = 3,
  FEDSET_RETRACT = 4,
  FEDSET_DEPART = 5,
  FEDSET_TRANSFER = 6,
  FEDSET_KIND_COUNT = 7,
};

struct FEDSETCMD_t {
  double feeds[FEDSET_KIND_COUNT];
  int32_t reserved;  // always 0
  char16_t unit[POSTCMD_TEXT_SIZE];
};

// Initial values of a record before its command is parsed into it.
void PostCmdInitCoolnt(COOLNTCMD_t* coolant);      // no kind, timing NOW, value 0
void PostCmdInitCutter(CUTTERCMD_t* cutter);       // all 0
void PostCmdInitFedset(FEDSETCMD_t* fedset);       // feeds 0, unit empty
void PostCmdInitLoadtl(LOADTLCMD_t* load);         // state on, timing NEXT, automatic
void PostCmdInitUnit(UNITCMD_t* unit);             // unit 0, timing NEXT
void PostCmdInitPartInfo(PARTINFOCMD_t* info);     // three empty texts
void PostCmdInitText(char16_t* text);              // a PPRINT text: empty
void PostCmdInitSpindl(SPINDLCMD_t* spindle);      // RPM, on, clockwise, speeds 0
void PostCmdInitTempre(TEMPRECMD_t* temperature);  // all 0
void PostCmdInitTldata(TLDATACMD_t* data);         // all 0

// Parsers. A parameter text is a list of words parted by ','; a keyword must
// be the whole word in upper case (blanks make it a number word), and a
// number word is read by its leading number (0 when there is none). Null or
// empty texts leave the record as it is.
void PostCmdParseCoolnt(const char16_t* text, COOLNTCMD_t* coolant);
// valueSlot says what the next number fills (0 tool, 1 length, 2 adjust
// register, 3 radius); the caller starts it at 0.
void PostCmdParseLoadtl(const char16_t* text, LOADTLCMD_t* load, int* valueSlot);
// MODE: the word after UNIT is the unit.
void PostCmdParseUnit(const char16_t* text, UNITCMD_t* unit);
void PostCmdParseSpindl(const char16_t* text, SPINDLCMD_t* spindle);
void PostCmdParseTempre(const char16_t* text, TEMPRECMD_t* temperature);
// Needs at least seven numbers; fewer leave the record unchanged.
void PostCmdParseCutter(const char16_t* text, CUTTERCMD_t* cutter);
// Needs at least five numbers; fewer leave the record unchanged.
void PostCmdParseTldata(const char16_t* text, TLDATACMD_t* data);
// A motion kind, its feed and the unit text; without a known kind only the
// unit text is taken.
void PostCmdParseFedset(const char16_t* text, FEDSETCMD_t* fedset);
// Copies of the text, at most 1023 characters.
void PostCmdParsePartno(const char16_t* text, PARTINFOCMD_t* info);
void PostCmdParsePartnm(const char16_t* text, PARTINFOCMD_t* info);
void PostCmdParseMopnm(const char16_t* text, PARTINFOCMD_t* info);
void PostCmdParsePprint(const char16_t* text, char16_t* pprint);  // pprint: POSTCMD_TEXT_SIZE
