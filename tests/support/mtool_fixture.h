// Test helpers for mill tools: creating a tool from a compact description
// and owning it for the length of a test.
#pragma once

#include <cstdint>

#include "mtool.h"

// The geometry of MToolCreate; 0 for neck, shank or shoulder asks for the default.
struct MillSpec {
  int32_t type;
  double diameter;
  double cornerRadius;
  double fluteLength;
  double overallLength;
  double taperAngle;
  double shoulderLength;
  double shankDiameter = 0;
  double neckDiameter = 0;
  int32_t recessFlag = 0;
  double recessSize = 0;
};

// MToolCreate with name "Mill", units flag 1, tip angle 0 and auxValue 0.
int32_t CreateMill(const MillSpec& spec, MILLTOOL_t** tool, const TRACE_t* userCurve = nullptr);

// Owns a mill tool and frees it at the end of the scope.
class MillHolder {
 public:
  explicit MillHolder(MILLTOOL_t* tool = nullptr) : tool_(tool) {}
  // Creates the tool (failing the test when creation fails).
  explicit MillHolder(const MillSpec& spec, const TRACE_t* userCurve = nullptr);
  ~MillHolder();
  MillHolder(const MillHolder&) = delete;
  MillHolder& operator=(const MillHolder&) = delete;

  MILLTOOL_t* get() const { return tool_; }
  MILLTOOL_t* operator->() const { return tool_; }
  MILLTOOL_t& operator*() const { return *tool_; }
  MILLTOOL_t** address() { return &tool_; }

 private:
  MILLTOOL_t* tool_;
};
