// The posting handlers' view of the post variables: a variable by its slot,
// its value with a fallback for a missing one, the output states, and the
// number formats of the definition's sections.
#pragma once

#include <string_view>

#include "tab.h"

struct POINT3_t;
struct POSTDEF_t;

// The variable of a slot; null for a missing index or variable.
inline POSTVAR_t* PostSlot(POSTVAR_t** index, int slot) {
  return index != nullptr ? index[slot] : nullptr;
}
// True for an index that a build filled (its end-of-block slot is set).
bool PostIndexBuilt(POSTVAR_t** index);
// What every handler needs: a definition and a built index.
bool PostReady(const POSTDEF_t* def, POSTVAR_t** index);
// The double value of a slot's variable, or fallback when it is missing.
double PostSlotValue(POSTVAR_t** index, int slot, double fallback);
// SCALE_FOR_UNITS: the factor from toolpath units to output units (1 when missing).
double PostUnitScale(POSTVAR_t** index);
std::u16string_view PostVarText(const POSTVAR_t* var);
bool PostVarIsPending(const POSTVAR_t* var);
// Null is skipped.
void PostVarMarkPending(POSTVAR_t* var);
void PostVarMarkDone(POSTVAR_t* var);
// Sets a text; a null variable is skipped.
void PostVarSetText(POSTVAR_t* var, std::u16string_view text);
// Adds one to an int variable (TRANS_ERROR, TRANS_WARNING); null is skipped.
void PostVarCount(POSTVAR_t* var);

// MOTION_ScaleFactorX, Y or Z for axis 0, 1 or 2, and that coordinate of a point.
double PostAxisScale(const POSTDEF_t& def, int axis);
double PostAxisComponent(const POINT3_t& point, int axis);

// The tolerance of a change test at n decimals: 10^-(n+1).
double PostChangeTolerance(int decimals);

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
