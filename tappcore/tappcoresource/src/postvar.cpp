/*
 * Puts texts and numbers into post variables in the formats the posting definition asks for. Each
 * number setter takes its decimals and trailing-zero rule from one section of the definition,
 * apart from counts, which have none. Values with the sign bit set take a detour through
 * SetNegativeNumber, so that a result printing as zero carries no minus. The setters change a
 * variable's value, text and type but not its pending state in Info, which callers mark
 * separately.
 */
#include "postvar.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#include "mathutil.h"
#include "postexpand.h"
#include "postslot.h"
#include "pwr.h"

// The axis indexes the array unchecked, so it must be 0, 1 or 2.
double PostAxisScale(const POSTDEF_t& def, int axis) {
  const double scales[3] = {def.MOTION_ScaleFactorX, def.MOTION_ScaleFactorY, def.MOTION_ScaleFactorZ};
  return scales[axis];
}

void PostVarSetText(POSTVAR_t* var, std::u16string_view text) {
  if (var == nullptr) return;
  // A longer text is cut to TAB_TEXT_MAX characters; the terminator goes after them, so
  // StringValue needs room for one more.
  const size_t length = std::min<size_t>(text.size(), TAB_TEXT_MAX);
  std::copy(text.begin(), text.begin() + length, var->StringValue);
  var->StringValue[length] = 0;
  var->Type = POSTVAR_STRING;
}

void PostVarCount(POSTVAR_t* var) {
  if (var != nullptr) TabSetInt(var, var->IntValue + 1);
}

namespace {

// A number that prints as zero is written without a sign: a negative scale
// or a value below the last decimal must not give "-0". The value is kept.
void DropSignOfZero(POSTVAR_t* var) {
  char16_t* text = var->StringValue;
  if (text[0] != u'-') return;
  // One other character, such as a nonzero digit, keeps the sign: "-0.000" becomes "0.000", while
  // "-0.001" stays.
  for (const char16_t* at = text + 1; *at != 0; ++at) {
    if (*at != u'0' && *at != u'.' && *at != TabGetDecimalChar()) return;
  }
  // The length still counts the minus, so moving that many characters from the second one on
  // brings the terminator along. The ranges overlap, hence memmove.
  std::memmove(text, text + 1, PostVarText(var).size() * sizeof(char16_t));
}

// A number below zero: formatted, then written without a sign when it
// prints as zero. Kept out of line so that the setters below reach the
// formatting of the other numbers (most coordinates) by a plain jump
// (postloop_bench).
[[gnu::noinline]] void SetNegativeNumber(POSTVAR_t* var, double value, int decimals, int keepZeros, int plus,
                                         bool dot) {
  if (dot) {
    TabSetDoubleFmtDot(var, value, decimals, keepZeros, decimals, plus);
  } else {
    TabSetDoubleFmt(var, value, decimals, keepZeros, decimals, plus);
  }
  DropSignOfZero(var);
}

}  // namespace

void PostSetMotionNumber(POSTVAR_t* var, double value, const POSTDEF_t& def) {
  if (var == nullptr) return;
  const int decimals = def.MOTION_NumOfDecimalPlaces;
  // signbit also catches -0.0, which a test for value < 0 would let through to the plain path.
  if (std::signbit(value))
    return SetNegativeNumber(var, value, decimals, def.MOTION_ShowMotionTrailingZeros, def.GENERAL_OutputPlusSign,
                             false);
  TabSetDoubleFmt(var, value, decimals, def.MOTION_ShowMotionTrailingZeros, decimals, def.GENERAL_OutputPlusSign);
}

// Copies the finished text instead of formatting again. Info is left alone, so var keeps its own
// pending or done state.
void PostVarCopyNumber(POSTVAR_t* var, const POSTVAR_t* source) {
  if (var == nullptr || source == nullptr || var == source) return;
  var->DoubleValue = source->DoubleValue;
  const size_t length = PostVarText(source).size();
  std::copy(source->StringValue, source->StringValue + length + 1, var->StringValue);
  var->Type = source->Type;
}

void PostSetFeedNumber(POSTVAR_t* var, double value, const POSTDEF_t& def) {
  if (var == nullptr) return;
  const int decimals = def.FEEDRATE_NumOfDecimalPlaces;
  if (std::signbit(value))
    return SetNegativeNumber(var, value, decimals, def.FEEDRATE_ShowTrailingZeros, def.GENERAL_OutputPlusSign, false);
  TabSetDoubleFmt(var, value, decimals, def.FEEDRATE_ShowTrailingZeros, decimals, def.GENERAL_OutputPlusSign);
}

void PostSetRotationFeedNumber(POSTVAR_t* var, double value, const POSTDEF_t& def) {
  if (var == nullptr) return;
  const int decimals = def.FEEDRATE_FeedNumOfDecimalPlaces;
  if (std::signbit(value))
    return SetNegativeNumber(var, value, decimals, def.FEEDRATE_FeedShowTrailingZeros, def.GENERAL_OutputPlusSign,
                             false);
  TabSetDoubleFmt(var, value, decimals, def.FEEDRATE_FeedShowTrailingZeros, decimals, def.GENERAL_OutputPlusSign);
}

void PostSetCountNumber(POSTVAR_t* var, double value, const POSTDEF_t& def) {
  if (var != nullptr) TabSetDoubleFmt(var, value, 0, 0, 0, def.GENERAL_OutputPlusSign);
}

void PostSetAngleA(POSTVAR_t* var, double value, const POSTDEF_t& def) {
  if (var == nullptr) return;
  const int decimals = def.GENERALMOTION_NumOfDecimalPlaces;
  if (std::signbit(value))
    return SetNegativeNumber(var, value, decimals, def.GENERALMOTION_ShowTrailingZeros, def.GENERAL_OutputPlusSign,
                             true);
  TabSetDoubleFmtDot(var, value, decimals, def.GENERALMOTION_ShowTrailingZeros, decimals, def.GENERAL_OutputPlusSign);
}

// Differs from PostSetAngleA only in whose trailing-zero setting applies; the decimals are those
// of GENERALMOTION in both.
void PostSetAngleB(POSTVAR_t* var, double value, const POSTDEF_t& def) {
  if (var == nullptr) return;
  const int decimals = def.GENERALMOTION_NumOfDecimalPlaces;
  if (std::signbit(value))
    return SetNegativeNumber(var, value, decimals, def.FEEDRATE_FeedShowTrailingZeros, def.GENERAL_OutputPlusSign,
                             true);
  TabSetDoubleFmtDot(var, value, decimals, def.FEEDRATE_FeedShowTrailingZeros, decimals, def.GENERAL_OutputPlusSign);
}

int PostKindWithEob(const POSTDEF_t& def) { return def.GENERAL_UseSequencNo != 0 ? BLOCK_SEQ_EOB : BLOCK_EOB; }

int PostKindWithoutEob(const POSTDEF_t& def) { return def.GENERAL_UseSequencNo != 0 ? BLOCK_SEQ : BLOCK_PLAIN; }
