/*
 * Translates between the numeric codes of CL records and the minor words of a CL line, using small
 * constant tables searched front to back in either direction. A code without an entry gives null
 * from the search, and an unknown word gives a number the calling function picks from outside the
 * codes of its table. Cycle sub-kinds take two steps, first the table for the cycle kind and then
 * the word, because one word can have different codes under different kinds.
 */
#include "clsgrammar.h"

#include <cmath>
#include <limits>
#include <span>

#include "ustr.h"

namespace {

struct Word {
  int32_t code;
  const char16_t* text;
};

// The text returned is a literal with static lifetime, so it can be kept and must not be freed.
const char16_t* WordOf(std::span<const Word> words, int32_t code) {
  for (const Word& word : words) {
    if (word.code == code) return word.text;
  }
  return nullptr;
}

int32_t CodeOf(std::span<const Word> words, const char16_t* text, int32_t otherwise) {
  // Answers null like an unknown word, before the loop would hand it to UStrCmp.
  if (text == nullptr) return otherwise;
  for (const Word& word : words) {
    if (UStrCmp(word.text, text) == 0) return word.code;
  }
  return otherwise;
}

constexpr Word kDirections[] = {{1, u"CCLW"}, {-1, u"CLW"}};

constexpr Word kFedsetKinds[] = {{1, u"PLUNGE"},  {2, u"APPROACH"}, {3, u"ENGAGE"},  {4, u"CUT"},
                                 {5, u"RETRACT"}, {6, u"DEPART"},   {7, u"TRANSFER"}};

constexpr Word kRotaryAxes[] = {{0, u"AAXIS"}, {1, u"BAXIS"}, {2, u"CAXIS"}};

constexpr Word kCycleKinds[] = {{CLS_CYCLE_DRILL, u"DRILL"}, {CLS_CYCLE_TAP, u"TAP"}, {CLS_CYCLE_BORE, u"BORE"}};

constexpr Word kDrillVariants[] = {{CLS_VARIANT_DEEP, u"DEEP"},     {CLS_VARIANT_CSINK, u"CSINK"},
                                   {CLS_VARIANT_BRKCHP, u"BRKCHP"}, {CLS_VARIANT_DRILL_UD1, u"UD1"},
                                   {CLS_VARIANT_DRILL_UD2, u"UD2"}, {CLS_VARIANT_DRILL_UD3, u"UD3"},
                                   {CLS_VARIANT_DRILL_UD4, u"UD4"}};

constexpr Word kBoreVariants[] = {{CLS_VARIANT_DRAG, u"DRAG"},     {CLS_VARIANT_NODRAG, u"NODRAG"},
                                  {CLS_VARIANT_MANUAL, u"MANUAL"}, {CLS_VARIANT_BACK, u"BACK"},
                                  {CLS_VARIANT_BORE_UD1, u"UD1"},  {CLS_VARIANT_BORE_UD2, u"UD2"}};

constexpr Word kBackBoreVariants[] = {{CLS_VARIANT_BACKBORE_UD1, u"UD1"}, {CLS_VARIANT_BACKBORE_UD2, u"UD2"}};

// Holds only the hand of a tapping cycle. The tap kind is a separate code with its own table
// below, so UD1 looked up as a sub-kind of tapping gives -1.
constexpr Word kTapHands[] = {{CLS_VARIANT_RIGHT, u"RIGHT"}, {CLS_VARIANT_LEFT, u"LEFT"}};

constexpr Word kTapUserVariants[] = {
    {CLS_TAP_UD1, u"UD1"}, {CLS_TAP_UD2, u"UD2"}, {CLS_TAP_UD3, u"UD3"}, {CLS_TAP_UD4, u"UD4"}};

// UD1 shows why the kind must be known first: it is 11 for drilling, 16 for back boring and 18 for
// boring. Any other kind gets an empty span, on which both searches fall through to their
// not-found result.
std::span<const Word> VariantWords(int32_t kind) {
  switch (kind) {
    case CLS_CYCLE_DRILL: return kDrillVariants;
    case CLS_CYCLE_TAP: return kTapHands;
    case CLS_CYCLE_BORE: return kBoreVariants;
    case CLS_CYCLE_BACKBORE: return kBackBoreVariants;
    default: return {};
  }
}

}  // namespace

int32_t ClsDirectionOfWord(const char16_t* word) { return CodeOf(kDirections, word, 0); }

const char16_t* ClsDirectionWord(int32_t direction) {
  const char16_t* word = WordOf(kDirections, direction);
  return word != nullptr ? word : u"NONE";
}

// Takes a flag, not a direction code: 1 gives CLW here but CCLW in ClsDirectionWord.
const char16_t* ClsTurnWord(int32_t clockwise) { return clockwise != 0 ? u"CLW" : u"CCLW"; }

const char16_t* ClsFeedUnitWord(int32_t metric, int32_t perRevolution) {
  if (metric != 0) return perRevolution != 0 ? u"MMPR" : u"MMPM";
  return perRevolution != 0 ? u"IPR" : u"IPM";
}

const char16_t* ClsFedsetKindWord(int32_t kind) { return WordOf(kFedsetKinds, kind); }
int32_t ClsFedsetKindOfWord(const char16_t* word) { return CodeOf(kFedsetKinds, word, 0); }

const char16_t* ClsRotaryAxisWord(int32_t axis) { return WordOf(kRotaryAxes, axis); }
// An unknown word cannot give 0 here, since 0 is AAXIS.
int32_t ClsRotaryAxisOfWord(const char16_t* word) { return CodeOf(kRotaryAxes, word, -1); }

// Back boring stays out of the table so that BORE has one entry; reading BORE back therefore gives
// 120, not 130.
const char16_t* ClsCycleKindWord(int32_t kind) {
  return kind == CLS_CYCLE_BACKBORE ? u"BORE" : WordOf(kCycleKinds, kind);
}
int32_t ClsCycleKindOfWord(const char16_t* word) { return CodeOf(kCycleKinds, word, -1); }

const char16_t* ClsCycleVariantWord(int32_t kind, int32_t variant) { return WordOf(VariantWords(kind), variant); }
int32_t ClsCycleVariantOfWord(int32_t kind, const char16_t* word) { return CodeOf(VariantWords(kind), word, -1); }

const char16_t* ClsTapVariantWord(int32_t tapVariant) {
  return tapVariant == CLS_TAP_PECK ? u"PECK TAPPING" : WordOf(kTapUserVariants, tapVariant);
}
int32_t ClsTapVariantOfWord(const char16_t* word) { return CodeOf(kTapUserVariants, word, -1); }

int32_t ClsTruncatedInt(double value) {
  // NaN would fail both comparisons below and reach the cast, which is undefined for it.
  if (std::isnan(value)) return 0;
  // Both limits are exact as doubles: 2147483647.5 is caught here, while 2147483646.9 reaches the
  // cast and gives 2147483646.
  if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}
