// The base of the geometry selection rules: criteria by which geometry is
// picked for an operation. Every rule is stored, copied and carried through
// its record; no code here evaluates one.
//
// Rule records carry no version of their own: the enclosing rule-set record
// hands its version to them. The plain record is read with that version;
// from version 3 on the set stores each rule's extended record.
#pragma once

#include <cstdint>
#include <cstdio>

#include "error.h"

// Type ids of the rules; there is no rule of id 7.
enum SelectionRuleType : int32_t {
  SELRULE_NONE = 0,
  SELRULE_GEOMETRY_TYPE = 1,
  SELRULE_GEOMETRY_SIZES = 2,
  SELRULE_GEOMETRY_PROPERTIES = 3,
  SELRULE_GEOMETRY_TOPOLOGY = 4,
  SELRULE_LAYERS = 5,
  SELRULE_COLORS = 6,
  SELRULE_FEATURES = 8,
};

// The rule-set version from which the extended records are stored.
inline constexpr int32_t SELRULE_EXTENDED_VERSION = 3;

class CSelectionRuleBase {
 public:
  virtual ~CSelectionRuleBase() = default;
  CSelectionRuleBase(const CSelectionRuleBase&) = delete;
  CSelectionRuleBase& operator=(const CSelectionRuleBase&) = delete;

  [[nodiscard]] virtual int32_t GetTypeId() const { return SELRULE_NONE; }
  // The plain record; the base writes nothing.
  [[nodiscard]] virtual int32_t Write(FILE* file) const { return 0; }
  // The extended record; the plain one unless a rule has more.
  [[nodiscard]] virtual int32_t WriteExtended(FILE* file) const { return Write(file); }
  // The plain record of the rule-set version; the base reads nothing.
  [[nodiscard]] virtual int32_t Read(int32_t version, FILE* file) { return 0; }
  // The extended record: the plain one read with version 3 unless a rule has more.
  [[nodiscard]] virtual int32_t ReadExtended(FILE* file) { return Read(SELRULE_EXTENDED_VERSION, file); }
  // Takes the fields of another rule of the same type. 0; -1 for null.
  [[nodiscard]] virtual int32_t CopyFrom(const CSelectionRuleBase* other) {
    if (other == nullptr) ERR_RETURN(ERR_FAILED);
    return 0;
  }

 protected:
  CSelectionRuleBase() = default;
};

// The shape of the rules that hold two byte flags (properties, topology).
// Record: flag1, flag2, one byte each (from version 1).
class CSelectionFlagPairRule : public CSelectionRuleBase {
 public:
  // 0; -17 (also for a null file).
  [[nodiscard]] int32_t Write(FILE* file) const override;
  // Nothing below version 1. 0; -18 (also for a null file; the rule as it was).
  [[nodiscard]] int32_t Read(int32_t version, FILE* file) override;
  // 0; -1 for null or a rule of another type id.
  [[nodiscard]] int32_t CopyFrom(const CSelectionRuleBase* other) override;

  uint8_t GetFlag1() const { return flag1_; }
  void SetFlag1(uint8_t value) { flag1_ = value; }
  uint8_t GetFlag2() const { return flag2_; }
  void SetFlag2(uint8_t value) { flag2_ = value; }

 protected:
  CSelectionFlagPairRule() = default;

 private:
  uint8_t flag1_ = 0;
  uint8_t flag2_ = 0;
};
