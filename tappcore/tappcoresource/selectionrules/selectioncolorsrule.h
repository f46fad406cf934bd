// Selection by colour: an option and a list of colours, no two equal.
//
// Record (from version 2): int32 option; int32 count; per colour three
// bytes r, g, b.
#pragma once

#include <cstdint>
#include <vector>

#include "color.h"
#include "selectionrulebase.h"

class CSelectionColorsRule : public CSelectionRuleBase {
 public:
  CSelectionColorsRule() = default;

  [[nodiscard]] int32_t GetTypeId() const override { return SELRULE_COLORS; }
  // 0; -1 for a null file; -17.
  [[nodiscard]] int32_t Write(FILE* file) const override;
  // Sets the option and adds the colours read to the present ones; nothing
  // below version 2. 0; -1 for a null file or a colour already in the list;
  // -18 (also for a count beyond the stream). A failed read leaves the rule as it was.
  [[nodiscard]] int32_t Read(int32_t version, FILE* file) override;
  // Replaces the option and the colours by the other's. 0; -1 for null or a
  // rule of another type; copied onto itself the rule stays as it is.
  [[nodiscard]] int32_t CopyFrom(const CSelectionRuleBase* other) override;

  int32_t GetOption() const { return option_; }
  void SetOption(int32_t value) { option_ = value; }
  // -1 when an equal colour is in the list already; else appends it, 0 (-7).
  [[nodiscard]] int32_t AddColor(uint8_t r, uint8_t g, uint8_t b);
  // -1 when the list is empty; else removes every equal colour, 0.
  [[nodiscard]] int32_t RemoveColor(uint8_t r, uint8_t g, uint8_t b);
  void ClearColors() { colors_.clear(); }
  const std::vector<COLOR_t>& GetColors() const { return colors_; }

 private:
  // Appends to list unless an equal colour is there. 0; -1; -7.
  [[nodiscard]] static int32_t AddTo(std::vector<COLOR_t>* list, COLOR_t color);

  int32_t option_ = 0;
  std::vector<COLOR_t> colors_;
};
