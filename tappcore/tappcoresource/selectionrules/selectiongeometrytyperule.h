// Selection by geometry type: seven byte flags.
//
// Record: flag1 ... flag7, one byte each (from version 1).
#pragma once

#include <cstdint>

#include "selectionrulebase.h"

class CSelectionGeometryTypeRule : public CSelectionRuleBase {
 public:
  static constexpr int32_t FLAG_COUNT = 7;

  CSelectionGeometryTypeRule() = default;

  [[nodiscard]] int32_t GetTypeId() const override { return SELRULE_GEOMETRY_TYPE; }
  // 0; -17 (also for a null file).
  [[nodiscard]] int32_t Write(FILE* file) const override;
  // Nothing below version 1. 0; -18 (also for a null file; the rule as it was).
  [[nodiscard]] int32_t Read(int32_t version, FILE* file) override;
  // 0; -1 for null or a rule of another type.
  [[nodiscard]] int32_t CopyFrom(const CSelectionRuleBase* other) override;

  // Flag 1 to 7; 0 for any other number, which the setter ignores.
  uint8_t GetFlag(int32_t number) const;
  void SetFlag(int32_t number, uint8_t value);

 private:
  uint8_t flags_[FLAG_COUNT] = {};
};
