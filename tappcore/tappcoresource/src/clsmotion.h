// Motion codes and motion kinds: a CLS_COLOR marker carries a motion code
// that classifies every move up to the next marker; generators think in the
// smaller set of motion kinds. Pure table look-ups.
#pragma once

#include <cstdint>

enum ClsMotionCode : int32_t {
  CLS_MOTION_PLUNGE = 96,
  CLS_MOTION_APPROACH = 97,
  CLS_MOTION_ENGAGE = 98,
  CLS_MOTION_DEPART = 99,
  CLS_MOTION_TRANSFER = 100,
  CLS_MOTION_CUT = 101,
  CLS_MOTION_CUT_TRANSITION = 102,
  CLS_MOTION_CUT_TRANSITION_REGION = 103,
  CLS_MOTION_APPROACH_104 = 104,
  CLS_MOTION_APPROACH_105 = 105,
  CLS_MOTION_VERTICAL_ENGAGE = 106,
  CLS_MOTION_PATHRAMP_ENGAGE = 107,
  CLS_MOTION_LINEARRAMP_ENGAGE = 108,
  CLS_MOTION_HELIXRAMP_ENGAGE = 109,
  CLS_MOTION_HEXTENSION_ENGAGE = 110,
  CLS_MOTION_HLINEAR_ENGAGE = 111,
  CLS_MOTION_HRADIAL_ENGAGE = 112,
  CLS_MOTION_RAMP_ENGAGE = 113,
  CLS_MOTION_RADIAL_ENGAGE = 114,
  CLS_MOTION_RETRACT = 115,
  CLS_MOTION_HLINEAR_RETRACT = 116,
  CLS_MOTION_HRADIAL_RETRACT = 117,
  CLS_MOTION_DEPARTURE = 118,
  CLS_MOTION_DEPARTURE_119 = 119,
  CLS_MOTION_ZLEVEL = 201,  // group marker, not a motion
  CLS_MOTION_FEEDFACTOR_CUT = 202,
  CLS_MOTION_CUT_203 = 203,
  CLS_MOTION_CUT_BOTTOMZ = 204,
  CLS_MOTION_CUT_210 = 210,
  CLS_MOTION_CUT_211 = 211,
  CLS_MOTION_TURN_APPROACH = 300,
  CLS_MOTION_TURN_ENGAGE = 301,
  CLS_MOTION_TURN_RETRACT = 302,
  CLS_MOTION_TURN_DEPART = 303,
};

enum ClsMotionKind : int32_t {
  CLS_KIND_CUT = 1,
  CLS_KIND_ENGAGE_ALT = 2,
  CLS_KIND_RETRACT_ALT = 3,
  CLS_KIND_ENGAGE = 4,
  CLS_KIND_TRANSFER = 5,
  CLS_KIND_RETRACT = 6,
  CLS_KIND_APPROACH = 7,
  CLS_KIND_PLUNGE = 8,
  CLS_KIND_DEPART = 9,
  CLS_KIND_FEEDFACTOR_CUT = 10,
  CLS_KIND_CUT_11 = 11,
  CLS_KIND_CUT_12 = 12,
  CLS_KIND_CUT_13 = 13,
  CLS_KIND_CUT_14 = 14,
  CLS_KIND_CUT_BOTTOMZ = 15,
};

// Room ClsMotionCodeName needs: the longest text and its terminator.
constexpr int CLS_MOTION_NAME_SIZE = 22;

// The marker code of a kind; 101 for any value outside 2..15 (1 and 12 too).
int32_t ClsMotionKindToColor(int32_t kind);
// The kind of a code; -1 for 201 and every value that is no motion code.
int32_t ClsColorToMotionKind(int32_t code);
// 1 for the cutting kinds 1 and 10..15, 0 for 2..9, -1 for anything else.
int32_t ClsIsCuttingKind(int32_t kind);
// Writes the code's text ("UNKNOWN" for codes without one: 203, 210, 211 and
// non-codes) into buffer (CLS_MOTION_NAME_SIZE units; null skips the write).
// 1 when the code has a text, else 0.
int32_t ClsMotionCodeName(int32_t code, char16_t* buffer);
// The motion code of a path segment attribute into *code (null skips); 1.
int32_t ClsSegmentAttrToColor(int32_t attribute, int32_t* code);
