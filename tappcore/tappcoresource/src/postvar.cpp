#include "postvar.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "mathutil.h"
#include "postexpand.h"
#include "postslot.h"
#include "pwr.h"

bool PostIndexBuilt(POSTVAR_t** index) { return index != nullptr && index[SLOT_EOB] != nullptr; }

bool PostReady(const POSTDEF_t* def, POSTVAR_t** index) {
  return def != nullptr && PostIndexBuilt(index);
}

double PostAxisScale(const POSTDEF_t& def, int axis) {
  const double scales[3] = {def.MOTION_ScaleFactorX, def.MOTION_ScaleFactorY,
                            def.MOTION_ScaleFactorZ};
  return scales[axis];
}

double PostAxisComponent(const POINT3_t& point, int axis) {
  const double components[3] = {point.x, point.y, point.z};
  return components[axis];
}

double PostSlotValue(POSTVAR_t** index, int slot, double fallback) {
  const POSTVAR_t* var = PostSlot(index, slot);
  return var != nullptr ? var->DoubleValue : fallback;
}

double PostUnitScale(POSTVAR_t** index) { return PostSlotValue(index, SLOT_SCALE_FOR_UNITS, 1.0); }

std::u16string_view PostVarText(const POSTVAR_t* var) {
  if (var == nullptr) return {};
  return {var->StringValue, std::char_traits<char16_t>::length(var->StringValue)};
}

bool PostVarIsPending(const POSTVAR_t* var) {
  return var != nullptr && var->Info == POSTVAR_INFO_PENDING;
}

void PostVarMarkPending(POSTVAR_t* var) {
  if (var != nullptr) var->Info = POSTVAR_INFO_PENDING;
}

void PostVarMarkDone(POSTVAR_t* var) {
  if (var != nullptr) var->Info = POSTVAR_INFO_DONE;
}

void PostVarSetText(POSTVAR_t* var, std::u16string_view text) {
  if (var == nullptr) return;
  const size_t length = std::min<size_t>(text.size(), TAB_TEXT_MAX);
  std::copy(text.begin(), text.begin() + length, var->StringValue);
  var->StringValue[length] = 0;
  var->Type = POSTVAR_STRING;
}

void PostVarCount(POSTVAR_t* var) {
  if (var != nullptr) TabSetInt(var, var->IntValue + 1);
}

double PostChangeTolerance(int decimals) {
  // Every coordinate of every position asks: the usual decimals from a table.
  static constexpr double kTolerances[] = {1e-1, 1e-2,  1e-3,  1e-4,  1e-5,  1e-6,  1e-7, 1e-8,
                                           1e-9, 1e-10, 1e-11, 1e-12, 1e-13, 1e-14, 1e-15};
  if (decimals >= 0 && decimals < static_cast<int>(std::size(kTolerances)))
    return kTolerances[decimals];
  return 0.1 / std::pow(10.0, decimals);
}

void PostSetMotionNumber(POSTVAR_t* var, double value, const POSTDEF_t& def) {
  if (var == nullptr) return;
  const int decimals = def.MOTION_NumOfDecimalPlaces;
  TabSetDoubleFmt(var, value, decimals, def.MOTION_ShowMotionTrailingZeros, decimals,
                  def.GENERAL_OutputPlusSign);
}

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
  TabSetDoubleFmt(var, value, decimals, def.FEEDRATE_ShowTrailingZeros, decimals,
                  def.GENERAL_OutputPlusSign);
}

void PostSetRotationFeedNumber(POSTVAR_t* var, double value, const POSTDEF_t& def) {
  if (var == nullptr) return;
  const int decimals = def.FEEDRATE_FeedNumOfDecimalPlaces;
  TabSetDoubleFmt(var, value, decimals, def.FEEDRATE_FeedShowTrailingZeros, decimals,
                  def.GENERAL_OutputPlusSign);
}

void PostSetCountNumber(POSTVAR_t* var, double value, const POSTDEF_t& def) {
  if (var != nullptr) TabSetDoubleFmt(var, value, 0, 0, 0, def.GENERAL_OutputPlusSign);
}

void PostSetAngleA(POSTVAR_t* var, double value, const POSTDEF_t& def) {
  if (var == nullptr) return;
  const int decimals = def.GENERALMOTION_NumOfDecimalPlaces;
  TabSetDoubleFmtDot(var, value, decimals, def.GENERALMOTION_ShowTrailingZeros, decimals,
                     def.GENERAL_OutputPlusSign);
}

void PostSetAngleB(POSTVAR_t* var, double value, const POSTDEF_t& def) {
  if (var == nullptr) return;
  const int decimals = def.GENERALMOTION_NumOfDecimalPlaces;
  TabSetDoubleFmtDot(var, value, decimals, def.FEEDRATE_FeedShowTrailingZeros, decimals,
                     def.GENERAL_OutputPlusSign);
}

int PostKindWithEob(const POSTDEF_t& def) {
  return def.GENERAL_UseSequencNo != 0 ? BLOCK_SEQ_EOB : BLOCK_EOB;
}

int PostKindWithoutEob(const POSTDEF_t& def) {
  return def.GENERAL_UseSequencNo != 0 ? BLOCK_SEQ : BLOCK_PLAIN;
}
