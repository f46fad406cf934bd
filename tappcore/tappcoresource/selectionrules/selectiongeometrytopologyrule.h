// Selection by geometry topology: two byte flags.
#pragma once

#include "selectionrulebase.h"

class CSelectionGeometryTopologyRule : public CSelectionFlagPairRule {
 public:
  CSelectionGeometryTopologyRule() = default;
  [[nodiscard]] int32_t GetTypeId() const override { return SELRULE_GEOMETRY_TOPOLOGY; }
};
