// Selection by geometry sizes: two byte flags and four limits, and an
// extension of a flag and two limits that only the extended record holds.
//
// Plain record: byte flagA, byte flagB, double limit1, limit2, limit3 (26
// bytes, version 1); from version 2 also double limit4 (34 bytes); always
// written with limit4. Extended record: int32 extended version (1), the
// plain record with limit4, byte extFlag, double extLimit1, extLimit2 (55
// bytes); the extras are read when the extended version is at least 1.
#pragma once

#include <cstdint>

#include "selectionrulebase.h"

class CSelectionGeometrySizesRule : public CSelectionRuleBase {
 public:
  static constexpr int32_t LIMIT_COUNT = 4;
  static constexpr int32_t EXT_LIMIT_COUNT = 2;

  CSelectionGeometrySizesRule() = default;

  [[nodiscard]] int32_t GetTypeId() const override { return SELRULE_GEOMETRY_SIZES; }
  // 0; -17 (also for a null file).
  [[nodiscard]] int32_t Write(FILE* file) const override;
  [[nodiscard]] int32_t WriteExtended(FILE* file) const override;
  // Nothing below version 1. 0; -18 (also for a null file). A failed read
  // leaves the rule as it was.
  [[nodiscard]] int32_t Read(int32_t version, FILE* file) override;
  // 0; -9 for a null file; -18.
  [[nodiscard]] int32_t ReadExtended(FILE* file) override;
  // 0; -1 for null or a rule of another type.
  [[nodiscard]] int32_t CopyFrom(const CSelectionRuleBase* other) override;

  uint8_t GetFlagA() const { return flagA_; }
  void SetFlagA(uint8_t value) { flagA_ = value; }
  uint8_t GetFlagB() const { return flagB_; }
  void SetFlagB(uint8_t value) { flagB_ = value; }
  // Limit 1 to 4; 0 for any other number, which the setter ignores.
  double GetLimit(int32_t number) const;
  void SetLimit(int32_t number, double value);
  uint8_t GetExtFlag() const { return extFlag_; }
  void SetExtFlag(uint8_t value) { extFlag_ = value; }
  // Extended limit 1 or 2; 0 for any other number, which the setter ignores.
  double GetExtLimit(int32_t number) const;
  void SetExtLimit(int32_t number, double value);

 private:
  struct Plain {
    uint8_t flagA = 0;
    uint8_t flagB = 0;
    double limits[LIMIT_COUNT] = {};
  };
  [[nodiscard]] static int32_t ReadPlain(int32_t version, FILE* file, Plain* plain);

  uint8_t flagA_ = 0;
  uint8_t flagB_ = 0;
  double limits_[LIMIT_COUNT] = {};
  uint8_t extFlag_ = 0;
  double extLimits_[EXT_LIMIT_COUNT] = {};
};
