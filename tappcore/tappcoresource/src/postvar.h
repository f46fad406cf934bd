// The posting handlers' view of the post variables: a variable by its slot,
// its value with a fallback for a missing one, the output states, and the
// number formats of the definition's sections.
#pragma once

#include <cmath>
#include <iterator>
#include <string_view>

#include "mathutil.h"
#include "postslot.h"
#include "tab.h"

struct POSTDEF_t;

// The small ones are inline: the handlers ask them for every coordinate of
// every position.

// The variable of a slot; null for a missing index or variable.
inline POSTVAR_t* PostSlot(POSTVAR_t** index, int slot) { return index != nullptr ? index[slot] : nullptr; }
// True for an index that a build filled (its end-of-block slot is set).
inline bool PostIndexBuilt(POSTVAR_t** index) { return index != nullptr && index[SLOT_EOB] != nullptr; }
// What every handler needs: a definition and a built index.
inline bool PostReady(const POSTDEF_t* def, POSTVAR_t** index) { return def != nullptr && PostIndexBuilt(index); }
// The double value of a slot's variable, or fallback when it is missing.
inline double PostSlotValue(POSTVAR_t** index, int slot, double fallback) {
  const POSTVAR_t* var = PostSlot(index, slot);
  return var != nullptr ? var->DoubleValue : fallback;
}
// SCALE_FOR_UNITS: the factor from toolpath units to output units (1 when missing).
inline double PostUnitScale(POSTVAR_t** index) { return PostSlotValue(index, SLOT_SCALE_FOR_UNITS, 1.0); }
inline std::u16string_view PostVarText(const POSTVAR_t* var) {
  if (var == nullptr) return {};
  return {var->StringValue, std::char_traits<char16_t>::length(var->StringValue)};
}
inline bool PostVarIsPending(const POSTVAR_t* var) { return var != nullptr && var->Info == POSTVAR_INFO_PENDING; }
// Null is skipped.
inline void PostVarMarkPending(POSTVAR_t* var) {
  if (var != nullptr) var->Info = POSTVAR_INFO_PENDING;
}
inline void PostVarMarkDone(POSTVAR_t* var) {
  if (var != nullptr) var->Info = POSTVAR_INFO_DONE;
}
// Sets a text; a null variable is skipped.
void PostVarSetText(POSTVAR_t* var, std::u16string_view text);
// Adds one to an int variable (TRANS_ERROR, TRANS_WARNING); null is skipped.
void PostVarCount(POSTVAR_t* var);

// MOTION_ScaleFactorX, Y or Z for axis 0, 1 or 2, and that coordinate of a point.
double PostAxisScale(const POSTDEF_t& def, int axis);
inline double PostAxisComponent(const POINT3_t& point, int axis) {
  return axis == 0 ? point.x : (axis == 1 ? point.y : point.z);
}

// The tolerance of a change test at n decimals: 10^-(n+1).
inline double PostChangeTolerance(int decimals) {
  // Every coordinate of every position asks: the usual decimals from a table.
  static constexpr double kTolerances[] = {1e-1, 1e-2,  1e-3,  1e-4,  1e-5,  1e-6,  1e-7, 1e-8,
                                           1e-9, 1e-10, 1e-11, 1e-12, 1e-13, 1e-14, 1e-15};
  if (decimals >= 0 && decimals < static_cast<int>(std::size(kTolerances))) return kTolerances[decimals];
  return 0.1 / std::pow(10.0, decimals);
}

// Numbers in the formats of the definition; each rounds nothing (callers
// round first where the format says so). A null variable is skipped.
// Coordinates: MOTION decimals and trailing zeros.
void PostSetMotionNumber(POSTVAR_t* var, double value, const POSTDEF_t& def);
// Gives var the number source was given by a setter above (value, text and
// kind): what the setter gives var for the same value.
void PostVarCopyNumber(POSTVAR_t* var, const POSTVAR_t* source);
// Feeds: FEEDRATE decimals and trailing zeros.
void PostSetFeedNumber(POSTVAR_t* var, double value, const POSTDEF_t& def);
// Rotation feeds: FEEDRATE_Feed decimals and trailing zeros.
void PostSetRotationFeedNumber(POSTVAR_t* var, double value, const POSTDEF_t& def);
// Counts: no decimals forced, no point kept.
void PostSetCountNumber(POSTVAR_t* var, double value, const POSTDEF_t& def);
// Angles with '.' whatever the decimal character: GENERALMOTION decimals and
// the trailing zeros of GENERALMOTION (format A) or of the rotation feed (B).
void PostSetAngleA(POSTVAR_t* var, double value, const POSTDEF_t& def);
void PostSetAngleB(POSTVAR_t* var, double value, const POSTDEF_t& def);

// Block kinds by GENERAL_UseSequencNo: with the end-of-block text
// (BLOCK_SEQ_EOB or BLOCK_EOB) and without it (BLOCK_SEQ or BLOCK_PLAIN).
int PostKindWithEob(const POSTDEF_t& def);
int PostKindWithoutEob(const POSTDEF_t& def);
