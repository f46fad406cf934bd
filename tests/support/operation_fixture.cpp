/*
 * Builds tools, operations and set-ups from a few values and returns them in owning handles. Each
 * tool maker creates the record of its kind, fills in the remaining fields and passes it to Hold,
 * which wraps it in a generic tool. Creation failures are recorded with EXPECT rather than ASSERT,
 * because ASSERT cannot be used in functions that return a value; callers may therefore receive a
 * null handle and should check it.
 */
#include "operation_fixture.h"

#include <gtest/gtest.h>

#include "cls.h"
#include "dtool.h"
#include "mtool.h"
#include "sawtool.h"
#include "ttool.h"

namespace {

// The kind must match the record's real type, since void* hides a mismatch from the compiler. If
// ToolCreate leaves tool null, the handle is empty.
ToolPtr Hold(int32_t kind, void* record) {
  TOOL_t* tool = nullptr;
  EXPECT_EQ(ToolCreate(kind, record, &tool, nullptr), 0);
  return ToolPtr(tool);
}

}  // namespace

ToolPtr MakeMillTool(const MillValues& v) {
  MILLTOOL_t* mill = nullptr;
  // MILL_FLAT is passed whatever the corner radius, so a bull-nose mill differs from a flat one
  // only in that value. The flute length goes in twice.
  EXPECT_EQ(MToolCreate(u"Mill", 1, v.diameter, v.cornerRadius, v.fluteLength, v.overallLength, v.taperAngle,
                        v.tipAngle, 0, 0, MILL_FLAT, 0, 0, v.fluteLength, 0, nullptr, &mill),
            0);
  // EXPECT_EQ does not stop the function, so this guards the field writes below.
  if (mill == nullptr) return nullptr;
  mill->number = v.number;
  mill->numFlutes = v.flutes;
  mill->adjustRegister = v.adjustRegister;
  mill->cutcomRegister = v.cutcomRegister;
  mill->zOffset = v.zOffset;
  ClsCopyText(mill->comment, v.comment);
  return Hold(TOOLKIND_MILL, mill);
}

ToolPtr MakeDrillTool(const DrillValues& v) {
  DRILLTOOL_t* drill = nullptr;
  EXPECT_EQ(DToolCreate(u"Drill", 1, v.diameter, v.fluteLength, v.overallLength, v.tipAngle, 0, 0, 0, 0, v.fluteLength,
                        v.sideAngle, 0, &drill),
            0);
  if (drill == nullptr) return nullptr;
  drill->number = v.number;
  drill->numFlutes = v.flutes;
  drill->adjustRegister = v.adjustRegister;
  drill->cutcomRegister = v.cutcomRegister;
  drill->zOffset = v.zOffset;
  ClsCopyText(drill->comment, v.comment);
  return Hold(TOOLKIND_DRILL, drill);
}

ToolPtr MakeTurnTool(const TurnValues& v) {
  TURNTOOL_t* turn = nullptr;
  EXPECT_EQ(
      TToolCreate(u"Insert", v.noseRadius, 12, 4, 0, 0, 0, 0, 0, 0, v.insertAngle, 0, 0, 0, 0, TTOOL_ROUND, &turn), 0);
  if (turn == nullptr) return nullptr;
  turn->number = v.number;
  turn->adjustRegister = v.adjustRegister;
  turn->cutcomRegister = v.cutcomRegister;
  turn->zOffset = v.zOffset;
  ClsCopyText(turn->comment, v.comment);
  return Hold(TOOLKIND_TURN, turn);
}

ToolPtr MakeSawTool(double radius, double length, int32_t number, double tiltAngle, double bladeAngle) {
  auto* saw = new CSawTool();
  saw->SetRadius(radius);
  saw->SetLength(length);
  saw->SetToolNumber(number);
  saw->SetTiltAngle(tiltAngle);
  saw->SetBladeAngle(bladeAngle);
  // The cast must come before the conversion to void*: a base subobject may lie at another address
  // than the whole object, and void* can only be cast back to the type it was made from.
  return Hold(TOOLKIND_SPECIFIC, static_cast<CSpecificTool*>(saw));
}

MopPtr MakeOperation(int32_t type, const char16_t* name, bool withFeeds, bool withParams) {
  MOP_t* op = nullptr;
  // Both creators fill the same pointer; feeds are added separately below, so the two switches
  // combine freely.
  EXPECT_EQ(withParams ? MopCreateWithCutParams(type, name, nullptr, &op) : MopCreateEmpty(type, name, &op), 0);
  if (op != nullptr && withFeeds) {
    EXPECT_EQ(FeedParamsCreate(&op->feeds), 0);
  }
  return MopPtr(op);
}

SetupPtr MakeSetup(const char16_t* name, int32_t setupType, const FRAME_t& frame) {
  SETUP_t* setup = nullptr;
  EXPECT_EQ(SetupCreate(&setup), 0);
  if (setup == nullptr) return nullptr;
  ClsCopyText(setup->name, name);
  setup->setupType = setupType;
  // Copies the frame, so the caller's may go out of scope.
  setup->frame = frame;
  return SetupPtr(setup);
}
