// Selection by geometry properties: two byte flags.
#pragma once

#include "selectionrulebase.h"

class CSelectionGeometryPropertiesRule : public CSelectionFlagPairRule {
 public:
  CSelectionGeometryPropertiesRule() = default;
  [[nodiscard]] int32_t GetTypeId() const override { return SELRULE_GEOMETRY_PROPERTIES; }
};
