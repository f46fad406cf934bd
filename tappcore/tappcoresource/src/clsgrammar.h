// The line grammar of CL text, shared by its reader and its writers (the
// operation CL, the listing lines, the record texts, the dump).
//
// A line is a major word, "/", parameters separated by single commas and a
// line end; a major word without parameters stands alone. Real numbers are
// written with "%f" (fixed point, six decimals, no exponent) and integers
// with "%d", always in the C locale. The minor words below are the only
// spellings the system writes; the look-ups compare case-sensitively.
#pragma once

#include <cstdint>
#include <string_view>

// Cycle kinds of a CYCLE record.
enum ClsCycleKind : int32_t {
  CLS_CYCLE_OFF = 0,  // ends a cycle when posting
  CLS_CYCLE_DRILL = 100,
  CLS_CYCLE_TAP = 110,
  CLS_CYCLE_BORE = 120,
  CLS_CYCLE_BACKBORE = 130,
};

// Sub-kinds (the variant field) of the cycle kinds.
enum ClsCycleVariant : int32_t {
  CLS_VARIANT_NONE = -1,
  CLS_VARIANT_DRILL = 1,
  CLS_VARIANT_DEEP = 2,
  CLS_VARIANT_CSINK = 3,
  CLS_VARIANT_BRKCHP = 4,
  CLS_VARIANT_DRAG = 5,
  CLS_VARIANT_NODRAG = 6,
  CLS_VARIANT_MANUAL = 7,
  CLS_VARIANT_BACK = 8,
  CLS_VARIANT_RIGHT = 9,
  CLS_VARIANT_LEFT = 10,
  CLS_VARIANT_DRILL_UD1 = 11,
  CLS_VARIANT_DRILL_UD2 = 12,
  CLS_VARIANT_BACKBORE_UD1 = 16,
  CLS_VARIANT_BACKBORE_UD2 = 17,
  CLS_VARIANT_BORE_UD1 = 18,
  CLS_VARIANT_BORE_UD2 = 19,
  CLS_VARIANT_DRILL_UD3 = 20,
  CLS_VARIANT_DRILL_UD4 = 21,
};

// Tap kinds (the tap variant field) of a tapping cycle.
enum ClsTapVariant : int32_t {
  CLS_TAP_PLAIN = 13,
  CLS_TAP_UD1 = 14,
  CLS_TAP_UD2 = 15,
  CLS_TAP_UD3 = 22,
  CLS_TAP_UD4 = 23,
  CLS_TAP_PECK = 24,
};

// Rotary direction codes of multi-axis positions: "CCLW" 1, "CLW" -1, any
// other word 0; code to word gives "NONE" for every other code.
int32_t ClsDirectionOfWord(const char16_t* word);
const char16_t* ClsDirectionWord(int32_t direction);
// "CLW" for a nonzero clockwise flag, else "CCLW".
const char16_t* ClsTurnWord(int32_t clockwise);

// Feed unit word: "IPM", "IPR", "MMPM" or "MMPR".
const char16_t* ClsFeedUnitWord(int32_t metric, int32_t perRevolution);

// FEDSET kind words, 1 "PLUNGE" .. 7 "TRANSFER": null for any other kind, 0
// for any other word.
const char16_t* ClsFedsetKindWord(int32_t kind);
int32_t ClsFedsetKindOfWord(const char16_t* word);

// Rotary table axis words, 0 "AAXIS", 1 "BAXIS", 2 "CAXIS": null for any
// other index, -1 for any other word.
const char16_t* ClsRotaryAxisWord(int32_t axis);
int32_t ClsRotaryAxisOfWord(const char16_t* word);

// Cycle kind words "DRILL", "TAP", "BORE" (130 is "BORE" then "BACK"): null
// for other kinds, -1 for other words.
const char16_t* ClsCycleKindWord(int32_t kind);
int32_t ClsCycleKindOfWord(const char16_t* word);
// The sub-kind word of a cycle kind: drilling DEEP, CSINK, BRKCHP, UD1..UD4;
// boring DRAG, NODRAG, MANUAL, BACK, UD1, UD2; back boring UD1, UD2; tapping
// RIGHT, LEFT. Null when the kind has no word for it (the plain drill
// among them); the reverse gives -1 for a word the kind does not know.
const char16_t* ClsCycleVariantWord(int32_t kind, int32_t variant);
int32_t ClsCycleVariantOfWord(int32_t kind, const char16_t* word);
// Tap kind words: UD1..UD4 and "PECK TAPPING", which stands in the place of
// "TAP"; null for other tap kinds (the plain TAP among them). The reverse
// knows the UD words that follow "TAP" only: -1 for any other word.
const char16_t* ClsTapVariantWord(int32_t tapVariant);
int32_t ClsTapVariantOfWord(const char16_t* word);

// A double truncated toward 0 as a C cast does, without its undefined cases:
// NaN gives 0 and values beyond the int range the range's ends.
int32_t ClsTruncatedInt(double value);

// A stored text of a record field as the lines write it, unchanged: up to
// its terminator, never past the field's end.
template <int Size>
std::u16string_view ClsFieldText(const char16_t (&field)[Size]) {
  size_t length = 0;
  while (length < Size && field[length] != 0) ++length;
  return {field, length};
}
