// Test helpers for machining operations as the CL writers see them: owning
// handles for tools, operations and set-ups, and tools of each kind made
// from the few values the toolpath records read.
#pragma once

#include <cstdint>
#include <memory>

#include "mop.h"
#include "mopsetup.h"
#include "tool.h"


// A flat or bull-nose mill of the diameter, corner radius, flute and overall
// length and taper angle; the tip angle, number, flutes, registers, Z
// offset and comment as given.
struct MillValues {
  double diameter = 10;
  double cornerRadius = 0;
  double fluteLength = 20;
  double overallLength = 50;
  double taperAngle = 0;
  double tipAngle = 0;
  int32_t number = 1;
  int32_t flutes = 2;
  int32_t adjustRegister = 0;
  int32_t cutcomRegister = 0;
  double zOffset = 0;
  const char16_t* comment = u"";
};
ToolPtr MakeMillTool(const MillValues& values);

struct DrillValues {
  double diameter = 8;
  double fluteLength = 25;
  double overallLength = 80;
  double tipAngle = 118;
  double sideAngle = 0;
  int32_t number = 2;
  int32_t flutes = 2;
  int32_t adjustRegister = 0;
  int32_t cutcomRegister = 0;
  double zOffset = 0;
  const char16_t* comment = u"";
};
ToolPtr MakeDrillTool(const DrillValues& values);

// A round insert of the nose radius, with the insert angle, number,
// registers, Z offset and comment.
struct TurnValues {
  double noseRadius = 0.8;
  double insertAngle = 55;
  int32_t number = 3;
  int32_t adjustRegister = 0;
  int32_t cutcomRegister = 0;
  double zOffset = 0;
  const char16_t* comment = u"";
};
ToolPtr MakeTurnTool(const TurnValues& values);

// A saw of the blade radius and length with tilt and blade angles (degrees).
ToolPtr MakeSawTool(double radius, double length, int32_t number, double tiltAngle, double bladeAngle);

// An operation of the type and name; with feeds when withFeeds, and a zeroed
// parameter block when withParams.
MopPtr MakeOperation(int32_t type, const char16_t* name, bool withFeeds, bool withParams);

SetupPtr MakeSetup(const char16_t* name, int32_t setupType, const FRAME_t& frame);
