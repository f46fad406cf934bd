/*
 * Tests how definitions from older versions are brought up to date, both through PwrRead and by
 * calling single upgrade steps on a filled definition. The reading tests write a small file into a
 * scratch folder, read it into a PostDefHolder and compare lists and fields. The version number in
 * the file decides which steps run: the older versions used here return -3, while 16 and 17 return
 * 1 and leave the checked fields at their defaults. Further tests cover the filter for rotary
 * variables and the rewriting of a whole folder.
 */
#include "pwrupgrade.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "array.h"
#include "pwr_fixture.h"
#include "pwrfile.h"
#include "scratch_dir.h"

namespace {

const std::string kHeader = "//This file is Tolvanex Post-Processor Macro File\r\n";

// Hands back PwrRead's own code, so a test can tell an upgraded file (-3) from a current one (1).
// Each call overwrites the same file, which lets one test read two versions in turn.
int ReadText(const ScratchDir& dir, const std::string& bytes, POSTDEF_t* postDef) {
  WriteBytes(dir.File("in.spm"), kHeader + bytes);
  return PwrRead(dir.WideFile("in.spm").c_str(), 0, postDef);
}

// Order 4 gives Z, X, Y and circle format 1 gives I, J, K. The prefix N lands on the linear block
// but not on the arcs.
TEST(PwrUpgrade, Version1BuildsMotionBlocks) {
  ScratchDir dir;
  PostDefHolder postDef;
  ASSERT_EQ(ReadText(dir,
                     "INFORMATION_Version = 1.0\r\nMOTION_Order = 4\r\nMOTION_BlockPrefix = N\r\n"
                     "CIRCLE_Format = 1\r\nGENERAL_ModalGCode = 1\r\nMOTION_RapidBlockStart\r\nG00\r\n"
                     "MOTION_RapidBlockEnd\r\n",
                     postDef.postDef),
            -3);
  EXPECT_EQ(PwrLines(postDef->MOTION_LinearBlock), LineList{u"N[G_CODE][NEXT_Z][NEXT_X][NEXT_Y]"});
  // One list entry holds both lines: the line break is part of its text.
  const LineList arc{u"[CIR_PLANE]\r\n[G_CODE][NEXT_Z][NEXT_X][NEXT_Y][NEXT_I][NEXT_J][NEXT_K]"};
  EXPECT_EQ(PwrLines(postDef->CIRCLE_BlockXY), arc);
  EXPECT_EQ(PwrLines(postDef->CIRCLE_BlockZX), arc);
  EXPECT_EQ(PwrLines(postDef->CIRCLE_BlockYZ), arc);
  // The built block is appended after the G00 line from the file instead of replacing it.
  EXPECT_EQ(PwrLines(postDef->MOTION_RapidBlock), (LineList{u"G00", u"[G_CODE][NEXT_Z]\r\n[NEXT_X][NEXT_Y]"}));
  // The upgrade leaves the stored version number as it was read.
  EXPECT_EQ(postDef->INFORMATION_Version, 1.0);
}

TEST(PwrUpgrade, MotionBlockVariants) {
  struct Case {
    int order, format, modal;
    std::u16string linear, arcTail, rapid;
  };
  // Order 0 is X, Y, Z and 5 is Z, Y, X; 9 yields no axes in the linear and arc blocks, while the
  // rapid block ignores the order. Format 0 writes I, J, K and R, 1 drops R, and 2 writes R alone.
  const std::vector<Case> cases = {
      {0, 0, 0, u"[G_CODE][NEXT_X][NEXT_Y][NEXT_Z]", u"[NEXT_X][NEXT_Y][NEXT_Z][NEXT_I][NEXT_J][NEXT_K][NEXT_R]",
       u"[G_CODE][NEXT_Z]\r\n[G_CODE][NEXT_X][NEXT_Y]"},
      {5, 2, 1, u"[G_CODE][NEXT_Z][NEXT_Y][NEXT_X]", u"[NEXT_Z][NEXT_Y][NEXT_X][NEXT_R]",
       u"[G_CODE][NEXT_Z]\r\n[NEXT_X][NEXT_Y]"},
      {9, 1, 1, u"[G_CODE]", u"[NEXT_I][NEXT_J][NEXT_K]", u"[G_CODE][NEXT_Z]\r\n[NEXT_X][NEXT_Y]"},
  };
  for (const Case& c : cases) {
    PostDefHolder postDef;
    postDef->MOTION_Order = c.order;
    postDef->CIRCLE_Format = c.format;
    postDef->GENERAL_ModalGCode = c.modal;
    ASSERT_EQ(PwrUpgradeMotionBlocks(postDef.postDef), 0);
    EXPECT_EQ(PwrLines(postDef->MOTION_LinearBlock), LineList{c.linear});
    EXPECT_EQ(PwrLines(postDef->CIRCLE_BlockZX), LineList{u"[CIR_PLANE]\r\n[G_CODE]" + c.arcTail});
    EXPECT_EQ(PwrLines(postDef->MOTION_RapidBlock), LineList{c.rapid});
  }
}

TEST(PwrUpgrade, Version3BuildsSetupBlocks) {
  ScratchDir dir;
  PostDefHolder postDef;
  const std::string file =
      "GENERALMOTION_LinearBlockStart\r\nG01[DELIMITER][ROTATION_AXIS][ANGLE_SECONDARY][ANGLE]\r\n\r\n"
      "GENERALMOTION_LinearBlockEnd\r\nSETUP_Setup0BlockStart\r\nold\r\nSETUP_Setup0BlockEnd\r\n";
  // At 3.0 the general line replaces "old" in the first setup block and goes into the second
  // without its secondary angle. The blank line in the file yields no entry.
  ASSERT_EQ(ReadText(dir, "INFORMATION_Version = 3.0\r\n" + file, postDef.postDef), -3);
  EXPECT_EQ(PwrLines(postDef->SETUP_Setup0Block), LineList{u"G01[DELIMITER][ROTATION_AXIS][ANGLE_SECONDARY][ANGLE]"});
  EXPECT_EQ(PwrLines(postDef->SETUP_Setup1Block), LineList{u"G01[DELIMITER][ROTATION_AXIS][ANGLE]"});
  EXPECT_TRUE(PwrLines(postDef->MOTION_LinearBlock).empty());

  // Reading into the same definition must also drop earlier contents: the second setup block held
  // a line a moment ago and has to end up empty.
  ASSERT_EQ(ReadText(dir, "INFORMATION_Version = 3.5\r\n" + file, postDef.postDef), -3);
  EXPECT_EQ(PwrLines(postDef->SETUP_Setup0Block), LineList{u"old"});
  EXPECT_TRUE(PwrLines(postDef->SETUP_Setup1Block).empty());
}

TEST(PwrUpgrade, CoolantAndCutEndStepsByVersion) {
  struct Case {
    const char* version;  // null: no version line
    int result;
    bool coolantCopied, cutEndCopied, motionBuilt;
  };
  // The coolant step applies at 13.0 but no longer at 14.5, the cut end step still at 15.0 but not
  // at 16. A file without a version line goes through all three steps.
  const std::vector<Case> cases = {
      {"13.0", -3, true, true, false},    {"14.5", -3, false, true, false}, {"15.0", -3, false, true, false},
      {"16.000", 1, false, false, false}, {"17", 1, false, false, false},   {nullptr, -3, true, true, true},
  };
  ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version ? c.version : "none");
    PostDefHolder postDef;
    std::string text = "MISCELLANEOUS_CoolantOff = M77\r\nMOTION_OutputCutMacroBeforePlunge = 1\r\n";
    // The version line follows the values, so the outcome must not depend on the version being
    // known first.
    if (c.version != nullptr) text += std::string("INFORMATION_Version = ") + c.version + "\r\n";
    EXPECT_EQ(ReadText(dir, text, postDef.postDef), c.result);
    const std::u16string off = c.coolantCopied ? u"M77" : u"M09";
    EXPECT_EQ(std::u16string(postDef->MISCELLANEOUS_CoolantMistOff), off);
    EXPECT_EQ(std::u16string(postDef->MISCELLANEOUS_CoolantFloodOff), off);
    EXPECT_EQ(std::u16string(postDef->MISCELLANEOUS_CoolantTapOff), off);
    EXPECT_EQ(std::u16string(postDef->MISCELLANEOUS_CoolantThruOff), c.coolantCopied ? u"M77" : u"M55");
    EXPECT_EQ(std::u16string(postDef->MISCELLANEOUS_CoolantAirOff), u"M38");
    EXPECT_EQ(postDef->MOTION_OutputCutEndMacroAfterRetract, c.cutEndCopied ? 1 : 0);
    EXPECT_EQ(postDef->MOTION_LinearBlock->count, c.motionBuilt ? 1 : 0);
  }
}

TEST(PwrUpgrade, DirectStepsAcceptNull) {
  PwrUpgradeCoolantOff(nullptr);
  PwrUpgradeCutEndMacro(nullptr);
  PwrFilterRotaryVariables(nullptr);
  // These two steps have a result, so null must come back as a negative code; the three above need
  // only return.
  EXPECT_LT(PwrUpgradeMotionBlocks(nullptr), 0);
  EXPECT_LT(PwrUpgradeSetupBlocks(nullptr), 0);
}

TEST(PwrUpgrade, SetupBlocksCreateMissingLists) {
  PostDefHolder postDef;
  // Freed before the pointer is cleared so the list does not leak. The step then has to create the
  // list itself. The length 9 is 1 + 7 + 1 for A, [ANGLE] and B.
  PtrArrayFree(postDef->SETUP_Setup1Block);
  postDef->SETUP_Setup1Block = nullptr;
  ASSERT_EQ(PwrListAppendCopy(postDef->GENERALMOTION_LinearBlock, u"A[ANGLE]B", 9), 0);
  ASSERT_EQ(PwrUpgradeSetupBlocks(postDef.postDef), 0);
  ASSERT_NE(postDef->SETUP_Setup1Block, nullptr);
  EXPECT_EQ(PwrLines(postDef->SETUP_Setup1Block), LineList{u"A[ANGLE]B"});
}

TEST(PwrFilterRotaryVariables, KeepsPrimaryNamesAndAllOtherText) {
  // A variable runs from a [ to the next ], so a[b[c]d] loses [b[c] and leaves ad]. An unclosed [
  // stays. After the empty pair [] the [X] survives, though the next row removes it.
  const std::vector<std::pair<std::u16string, std::u16string>> cases = {
      {u"G01[DELIMITER][ROTATION_AXIS][ANGLE_SECONDARY][ANGLE]", u"G01[DELIMITER][ROTATION_AXIS][ANGLE]"},
      {u"G01 X[NEXT_X] F100", u"G01 X F100"},
      {u"M11", u"M11"},
      {u"", u""},
      {u"[ROTATION_DIR][ROTATION_DIR_SECONDARY][ANGLE_2][ANGLE_2_SECONDARY][FEEDRATE_CODE][ROTATION_FEEDVALUE]",
       u"[ROTATION_DIR][ANGLE_2][FEEDRATE_CODE][ROTATION_FEEDVALUE]"},
      {u"A[ABS_ANGLE_SECONDARY]B[]C[X]", u"AB[]C[X]"},
      {u"A[X] [ANGLE", u"A [ANGLE"},
      {u"a[b[c]d]", u"ad]"},
  };
  for (const auto& [input, expected] : cases) {
    // The filter edits the text in place, and the zero-filled buffer supplies the terminator.
    std::vector<char16_t> buffer(PWR_FILTER_BUFFER_SIZE);
    std::copy(input.begin(), input.end(), buffer.begin());
    PwrFilterRotaryVariables(buffer.data());
    EXPECT_EQ(std::u16string(buffer.data()), expected) << std::string(input.begin(), input.end());
  }
}

TEST(PwrResaveFolder, RewritesDefinitionsOnly) {
  ScratchDir dir;
  const std::string oldDefinition = kHeader + "INFORMATION_Version = 12.000\r\nGENERAL_Increment = 7\r\n";
  const std::string notDefinition = "just some text\r\nINFORMATION_Version = 12.000\r\n";
  // The first two must be rewritten, so the case of the extension does not matter. The others each
  // miss one condition: notes.spm the header line, other.txt the extension.
  WriteBytes(dir.File("old.spm"), oldDefinition);
  WriteBytes(dir.File("UPPER.SPM"), oldDefinition);
  WriteBytes(dir.File("notes.spm"), notDefinition);
  WriteBytes(dir.File("other.txt"), oldDefinition);
  PwrResaveFolder(std::u16string(dir.Path().begin(), dir.Path().end()).c_str());
  for (const char* name : {"old.spm", "UPPER.SPM"}) {
    SCOPED_TRACE(name);
    const std::string bytes = ReadBytes(dir.File(name));
    EXPECT_NE(bytes.find("\r\nINFORMATION_Version = 16.000\r\n"), std::string::npos);
    EXPECT_NE(bytes.find("\r\nGENERAL_Increment = 7\r\n"), std::string::npos);
  }
  EXPECT_EQ(ReadBytes(dir.File("notes.spm")), notDefinition);
  EXPECT_EQ(ReadBytes(dir.File("other.txt")), oldDefinition);
  PwrResaveFolder(dir.WideFile("missing").c_str());
  PwrResaveFolder(nullptr);
}

}  // namespace
