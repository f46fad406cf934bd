// Selection by layer name: a list of names.
//
// Record: int32 count; per name 129 UTF-16 units: the name, a 0 and zeros up
// to 129 (from version 1). A name longer than 128 characters is cut to 128
// when written; a name read ends at its first 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "selectionrulebase.h"

class CSelectionLayersRule : public CSelectionRuleBase {
 public:
  // Units of a stored name, its terminator included.
  static constexpr int32_t NAME_UNITS = 129;

  CSelectionLayersRule() = default;

  [[nodiscard]] int32_t GetTypeId() const override { return SELRULE_LAYERS; }
  // 0; -17 (also for a null file).
  [[nodiscard]] int32_t Write(FILE* file) const override;
  // Appends the names read after the present ones; nothing below version 1.
  // A count beyond the stream is -18 before anything is allocated.
  // 0; -18 (also for a null file; the list as it was).
  [[nodiscard]] int32_t Read(int32_t version, FILE* file) override;
  // Replaces the names by the other's (none when it has none).
  // 0; -1 for null or a rule of another type.
  [[nodiscard]] int32_t CopyFrom(const CSelectionRuleBase* other) override;

  // Appends a name. 0; -7.
  [[nodiscard]] int32_t AddLayer(std::u16string_view name);
  void ClearLayers() { layers_.clear(); }
  const std::vector<std::u16string>& GetLayers() const { return layers_; }

 private:
  std::vector<std::u16string> layers_;
};
