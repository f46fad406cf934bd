/*
 * Fills MToolCreate's long argument list from a MillSpec; MillHolder creates a tool this way and
 * frees it when destroyed.
 */
#include "mtool_fixture.h"

#include <gtest/gtest.h>

int32_t CreateMill(const MillSpec& spec, MILLTOOL_t** tool, const TRACE_t* userCurve) {
  return MToolCreate(u"Mill", 1, spec.diameter, spec.cornerRadius, spec.fluteLength, spec.overallLength,
                     spec.taperAngle, 0, spec.recessFlag, spec.recessSize, spec.type, spec.neckDiameter,
                     spec.shankDiameter, spec.shoulderLength, 0, userCurve, tool);
}

MillHolder::MillHolder(const MillSpec& spec, const TRACE_t* userCurve) : tool_(nullptr) {
  EXPECT_EQ(CreateMill(spec, &tool_, userCurve), 0);
}

MillHolder::~MillHolder() {
  // Null when the holder was made empty or creation gave no tool.
  if (tool_ != nullptr) MToolFree(&tool_);
}
