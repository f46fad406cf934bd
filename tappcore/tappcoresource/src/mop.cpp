#include "mop.h"

#include "alloc.h"
#include "clsmopinfo.h"
#include "error.h"
#include "uid.h"

namespace {

// Inclusive ranges of type codes.
struct TypeRange {
  int32_t first;
  int32_t last;
};

constexpr TypeRange TOOLPATH_TYPES[] = {
    {1, 4},   {10, 11}, {20, 23},   {30, 38},   {40, 42},   {45, 47},   {50, 56},   {60, 65},
    {80, 80}, {85, 86}, {102, 103}, {105, 109}, {111, 111}, {121, 123}, {252, 257}, {291, 291},
};
constexpr TypeRange HOLE_MAKING_TYPES[] = {
    {100, 100}, {110, 110}, {120, 120}, {130, 130}, {140, 140},
    {160, 160}, {170, 170}, {180, 180}, {190, 190}, {200, 200},
};
constexpr TypeRange SETUP_TYPES[] = {{101, 101}, {151, 152}, {302, 302}};
constexpr TypeRange INSTANCING_TYPES[] = {{300, 301}, {303, 304}};
constexpr TypeRange TURNING_TYPES[] = {{401, 401}, {404, 409}};

constexpr TypeRange FIXED_AXIS_TYPES[] = {
    {1, 4},   {10, 11},   {20, 23},   {30, 38},   {40, 42},   {45, 47},   {50, 56},   {60, 65},   {80, 80},
    {85, 86}, {100, 101}, {110, 110}, {120, 120}, {130, 130}, {140, 140}, {151, 152}, {291, 291},
};
constexpr TypeRange TOOL_AXIS_TYPES[] = {
    {102, 103}, {105, 109}, {111, 111}, {121, 123}, {160, 160},
    {170, 170}, {180, 180}, {190, 190}, {200, 200}, {252, 257},
};

template <size_t N>
bool InRanges(int32_t type, const TypeRange (&ranges)[N]) {
  for (const TypeRange& range : ranges) {
    if (type >= range.first && type <= range.last) return true;
  }
  return false;
}

}  // namespace

int32_t MopCreateEmpty(int32_t type, const char16_t* name, MOP_t** out) {
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  *out = nullptr;
  auto* op = static_cast<MOP_t*>(AllocZeroed(1, sizeof(MOP_t)));
  if (op == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  ClsCopyText(op->name, name);
  op->type = type;
  op->stamp = UidGetNext();
  *out = op;
  return 0;
}

int32_t MopCreateWithCutParams(int32_t type, const char16_t* name, const CUTPARAMS_t* cutParams, MOP_t** out) {
  ERR_PASS(MopCreateEmpty(type, name, out));
  const int32_t created = OpParamsCreate(&(*out)->params);
  if (created < 0) {
    (void)MopFree(out);  // holds nothing that can fail to free
    ERR_RETURN(created);
  }
  if (cutParams != nullptr) (*out)->params->cut = *cutParams;
  (*out)->params->cut.stamp = (*out)->stamp;
  return 0;
}

int32_t MopFree(MOP_t** op) {
  if (op == nullptr || *op == nullptr) return 0;
  ERR_PASS(ClsDestroy(&(*op)->toolpath));
  OpParamsFree(&(*op)->params);
  TurnParamsFree(&(*op)->turnParams);
  FeedParamsFree(&(*op)->feeds);
  AllocFree(*op);
  *op = nullptr;
  return 0;
}

int32_t MopClassOfType(int32_t type) {
  if (InRanges(type, TOOLPATH_TYPES)) return MOP_CLASS_TOOLPATH;
  if (InRanges(type, HOLE_MAKING_TYPES)) return MOP_CLASS_HOLE_MAKING;
  if (InRanges(type, SETUP_TYPES)) return MOP_CLASS_SETUP;
  if (InRanges(type, INSTANCING_TYPES)) return MOP_CLASS_INSTANCING;
  if (InRanges(type, TURNING_TYPES)) return MOP_CLASS_TURNING;
  return MOP_CLASS_NONE;
}

int32_t MopGetTypeClass(const MOP_t* op) { return op == nullptr ? MOP_CLASS_NONE : MopClassOfType(op->type); }

int32_t MopGetAxisGroup(const MOP_t* op) {
  if (op == nullptr) return -1;
  if (InRanges(op->type, FIXED_AXIS_TYPES)) return 0;
  if (InRanges(op->type, TOOL_AXIS_TYPES)) return 1;
  return -1;
}

int32_t MopGetCoolant(const MOP_t* op) {
  if (op == nullptr || op->feeds == nullptr) return 0;
  return op->feeds->coolant;
}

int32_t MopGetFixtureOffset(const MOP_t* op, int32_t instance, int32_t* number, int32_t* isLast) {
  int32_t localNumber = 0;
  int32_t localLast = 0;
  if (number == nullptr) number = &localNumber;
  if (isLast == nullptr) isLast = &localLast;
  *number = -1;
  *isLast = 0;
  if (op == nullptr || op->params == nullptr) return 0;
  const CUTPARAMS_t& cut = op->params->cut;
  if (cut.workOffsetOn == 0) return 0;
  if (op->type == 300 && cut.instanceCount != 0) {
    *number = cut.workOffsetNumber + instance * cut.workOffsetIncrement;
    *isLast = cut.instanceCount == instance + 1 ? 1 : 0;
    return 1;
  }
  if (op->type == 151 || op->type == 152) {
    *number = cut.workOffsetNumber;
    *isLast = 1;
    return 1;
  }
  return 0;
}

MOPINFO_t* MopInfoFromOperation(MOPINFO_t* info, const MOP_t* op) {
  if (info == nullptr) return nullptr;
  MopInfoClear(info);
  if (op != nullptr) {
    info->opType = op->type;
    if (op->params != nullptr) (void)MopInfoFill(info, op);  // cannot fail with both given
  }
  return info;
}

int32_t MopInfoFill(MOPINFO_t* info, const MOP_t* op) {
  if (info == nullptr || op == nullptr || op->params == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  const CUTPARAMS_t& cut = op->params->cut;
  info->opType = op->type;
  info->stockAllowance = cut.stockAllowance;
  info->insideTolerance = cut.insideTolerance;
  info->outsideTolerance = cut.outsideTolerance;
  return 0;
}
