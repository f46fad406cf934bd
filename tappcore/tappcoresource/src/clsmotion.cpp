/*
 * Translates between motion codes, motion kinds, names and segment attributes. One table, scanned
 * row by row, answers both the kind and the name of a code; the way from kind to code has an array
 * of its own because several codes share a kind. Nothing is kept between calls.
 */
#include "clsmotion.h"

namespace {

struct MotionCodeRow {
  int32_t code;
  const char16_t* name;  // null: listed as "UNKNOWN"
  int32_t kind;
};

constexpr MotionCodeRow MOTION_CODES[] = {
    {96, u"PLUNGE", 8},
    {97, u"APPROACH", 7},
    {98, u"ENGAGE", 4},
    {99, u"DEPART", 9},
    {100, u"TRANSFER", 5},
    {101, u"CUT", 1},
    {102, u"CUT_TRANSITION", 1},
    {103, u"CUT_TRANSITION_REGION", 1},
    {104, u"APPROACH", 7},
    {105, u"APPROACH", 7},
    {106, u"VERTICAL_ENGAGE", 4},
    {107, u"PATHRAMP_ENGAGE", 4},
    {108, u"LINEARRAMP_ENGAGE", 4},
    {109, u"HELIXRAMP_ENGAGE", 4},
    {110, u"HEXTENSION_ENGAGE", 4},
    {111, u"HLINEAR_ENGAGE", 4},
    {112, u"HRADIAL_ENGAGE", 4},
    {113, u"RAMP_ENGAGE", 4},
    {114, u"RADIAL_ENGAGE", 4},
    {115, u"RETRACT", 6},
    {116, u"HLINEAR_RETRACT", 6},
    {117, u"HRADIAL_RETRACT", 6},
    {118, u"DEPARTURE", 9},
    {119, u"DEPARTURE", 9},
    {201, u"ZLEVEL", -1},
    {202, u"FEEDFACTOR_CUT", 10},
    {203, nullptr, 11},
    {204, u"CUT_BOTTOMZ", 15},
    {210, nullptr, 13},
    {211, nullptr, 14},
    {300, u"TURN_APPROACH", 7},
    {301, u"TURN_ENGAGE", 4},
    {302, u"TURN_RETRACT", 6},
    {303, u"TURN_DEPART", 9},
};

// Marker code of kinds 1..15; kinds 2, 3 and 12 share a code with 4, 6 and 1.
constexpr int32_t KIND_CODES[] = {101, 98, 115, 98, 100, 115, 97, 96, 99, 202, 203, 101, 210, 211, 204};

const MotionCodeRow* FindCode(int32_t code) {
  for (const MotionCodeRow& row : MOTION_CODES) {
    if (row.code == code) return &row;
  }
  return nullptr;
}

}  // namespace

int32_t ClsMotionKindToColor(int32_t kind) {
  if (kind < CLS_KIND_CUT || kind > CLS_KIND_CUT_BOTTOMZ) return CLS_MOTION_CUT;
  // Kinds start at 1 and the array at 0: kind 8 reads entry 7 and gives 96. The test above keeps
  // the index within 0 to 14, so a new kind needs an entry as well as a wider bound.
  return KIND_CODES[kind - 1];
}

int32_t ClsColorToMotionKind(int32_t code) {
  const MotionCodeRow* row = FindCode(code);
  return row == nullptr ? -1 : row->kind;
}

int32_t ClsIsCuttingKind(int32_t kind) {
  if (kind == CLS_KIND_CUT || (kind >= CLS_KIND_FEEDFACTOR_CUT && kind <= CLS_KIND_CUT_BOTTOMZ)) return 1;
  if (kind >= CLS_KIND_ENGAGE_ALT && kind <= CLS_KIND_DEPART) return 0;
  return -1;
}

int32_t ClsMotionCodeName(int32_t code, char16_t* buffer) {
  const MotionCodeRow* row = FindCode(code);
  // A row without a name is still a known code: 203 gives "UNKNOWN" and 0 here, yet kind 11 in
  // ClsColorToMotionKind.
  const bool named = (row != nullptr && row->name != nullptr);
  if (buffer != nullptr) {
    const char16_t* text = named ? row->name : u"UNKNOWN";
    int32_t i = 0;
    for (; text[i] != 0; ++i) buffer[i] = text[i];
    buffer[i] = 0;
  }
  return named ? 1 : 0;
}

int32_t ClsSegmentAttrToColor(int32_t attribute, int32_t* code) {
  // The answer for an attribute that no branch below takes, such as 116 or 305.
  int32_t result = CLS_MOTION_CUT;
  if (attribute >= 102 && attribute <= 112) {
    result = attribute;
  } else if (attribute >= 113 && attribute <= 115) {
    // 113 becomes 115 (RETRACT) and 115 becomes 117 (HRADIAL_RETRACT).
    result = attribute + 2;  // the three lead-out attributes
  } else if (attribute == 120 || attribute == 121) {
    // 120 becomes 118 and 121 becomes 119.
    result = attribute - 2;  // the two departures
  } else if (attribute == 131) {
    result = CLS_MOTION_FEEDFACTOR_CUT;
  } else if (attribute == 300 || attribute == 301 || attribute == 303) {
    result = attribute;
  } else if (attribute == 302 || attribute == 306) {
    result = CLS_MOTION_TURN_RETRACT;
  }
  if (code != nullptr) *code = result;
  return 1;
}
