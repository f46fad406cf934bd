/*
 * Pins the byte layout of the operation parameter blocks and the behaviour of the functions that
 * fill them. The layout tests walk the field tables, or take a copy, turn chosen entries back into
 * reserved bytes and ask MopParamsNextFreeOffset where they would go, comparing the answer with
 * offsetof. The tests of defaults, packed options and feeds start from a block with known bytes,
 * call one function and look at both written and untouched fields. No test hands state to another,
 * as each builds its own copy.
 */
#include "mopparams.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "error.h"

namespace {

// A setting placed in a parameter block: its name, where it sits, its size.
struct PlacedField {
  // Has to be spelled as in the field table, because the entry is found by comparing strings; a
  // name that matches nothing frees no bytes, and the rule then gives another slot.
  const char* name;
  size_t offset;
  int32_t size;
};

// The settings were placed by the next-free-slot rule in their order: with
// all of them taken out of the table, each one in turn is where the rule puts
// it once the ones before it are back in.
void ExpectPlacedByTheRule(std::vector<MOPPARAMFIELD_t> table, int32_t blockSize,
                           const std::vector<PlacedField>& placed) {
  // The table comes in by value, so kinds can be changed here. Every listed setting is freed
  // before the first question, since an early setting must see the bytes of the later ones as
  // open. Settings that are not listed stay in place and keep their bytes blocked.
  for (MOPPARAMFIELD_t& field : table) {
    for (const PlacedField& p : placed) {
      if (std::strcmp(field.name, p.name) == 0) field.kind = MOPFIELD_RESERVED;
    }
  }
  // The order of the list matters: the rule takes the lowest fitting offset, so swapping two
  // settings of one size would swap the slots they are expected in.
  for (const PlacedField& p : placed) {
    const int32_t offset = MopParamsNextFreeOffset(table.data(), static_cast<int32_t>(table.size()), blockSize, p.size);
    // When no slot is left the rule gives -1, which as a size_t becomes a huge number and so
    // cannot equal an offset inside the block.
    EXPECT_EQ(static_cast<size_t>(offset), p.offset) << p.name;
    for (MOPPARAMFIELD_t& field : table) {
      // The entry is closed at its own place in the table, not at the offset just computed, so one
      // wrong setting does not shift the questions after it. The kind follows from the size alone:
      // 8 bytes become a double, anything else an int32.
      if (std::strcmp(field.name, p.name) == 0) field.kind = p.size == 8 ? MOPFIELD_DOUBLE : MOPFIELD_INT32;
    }
  }
}

// Gives a fresh copy on each call, so a test can change kinds without touching the shared constant
// table.
std::vector<MOPPARAMFIELD_t> CutTable() {
  return {std::begin(CUTPARAMS_t_FIELD_TABLE), std::end(CUTPARAMS_t_FIELD_TABLE)};
}

// Every table: entries sorted, inside the block and not overlapping; the
// tables made from a field list tile their struct exactly, and a name
// appears once per block.
TEST(MopParams, FieldTablesLieInsideTheirBlocksWithoutOverlap) {
  for (const MOPPARAMBLOCK_t& block : MOP_PARAM_BLOCKS) {
    SCOPED_TRACE(block.name);
    // First byte after the previous entry. It starts again at 0 for each block, so an entry whose
    // offset is below it is either out of order or overlapping.
    int32_t end = 0;
    std::set<std::string> names;
    for (int32_t i = 0; i < block.fieldCount; ++i) {
      const MOPPARAMFIELD_t& field = block.fields[i];
      SCOPED_TRACE(field.offset);
      EXPECT_GE(field.offset, end) << "overlaps the entry before it";
      EXPECT_GT(field.size, 0);
      EXPECT_LE(field.offset + field.size, block.size);
      // Eight is the largest alignment asked for: a 4-byte entry needs a multiple of 4, while 8
      // bytes and a longer slot both need a multiple of 8.
      const int32_t align = field.size >= 8 ? 8 : field.size;
      // Entries of other kinds, reserved bytes among them, may start at any offset, so alignment
      // is asked only of these three.
      if (field.kind == MOPFIELD_INT32 || field.kind == MOPFIELD_DOUBLE || field.kind == MOPFIELD_SLOT) {
        EXPECT_EQ(field.offset % align, 0) << "misaligned";
      }
      // Entries without a name are left out of the uniqueness check, as several of them may stand
      // in one block.
      if (field.name[0] != '\0') {
        EXPECT_TRUE(names.insert(field.name).second) << field.name;
      }
      end = field.offset + field.size;
    }
  }
  // The loop above lets a gap between two entries pass, since it only refuses one that starts too
  // early. The cut table is therefore also checked for covering its 1288 bytes exactly.
  EXPECT_TRUE(MopFieldsTile(CUTPARAMS_t_FIELD_TABLE, std::size(CUTPARAMS_t_FIELD_TABLE), 1288));
}

// These sizes are part of the stored layout: a member added without taking its bytes out of a
// reserved run would change a size here and move whatever follows the block.
TEST(MopParams, BlockSizesAndPlacesWithinTheOperationBlock) {
  EXPECT_EQ(sizeof(CUTPARAMS_t), 1288u);
  EXPECT_EQ(sizeof(ENGRETPARAMS_t), 992u);
  EXPECT_EQ(sizeof(SURFACEGROUPSIMAGE_t), 968u);
  EXPECT_EQ(sizeof(HOLEPARAMS_t), 416u);
  EXPECT_EQ(sizeof(HOLECYCLE_t), 328u);
  EXPECT_EQ(sizeof(TURNPARAMS_t), 1240u);
  EXPECT_EQ(sizeof(TURNMOVES_t), 168u);
  EXPECT_EQ(sizeof(CLEARANCEPARAMS_t), 440u);
  EXPECT_EQ(sizeof(FEEDPARAMS_t), 632u);
  EXPECT_EQ(sizeof(ROTARYSETUP_t), 32u);
  // Byte offsets a reader of the whole 3248-byte image relies on.
  EXPECT_EQ(offsetof(OPPARAMS_t, cut) + offsetof(CUTPARAMS_t, topZ), 992u + 1056u);
  // The places follow from the sizes above: 992 + 1288 = 2280 is where the surface groups start,
  // and 2280 + 968 = 3248 is the end of the whole image.
  EXPECT_EQ(offsetof(OPPARAMS_t, surfaceGroups) + offsetof(SURFACEGROUPSIMAGE_t, stamp), 2280u + 32u);
  // Records are 232 bytes apart: 40 + 232 = 272, and the last one ends at 736 + 232 = 968, the
  // size of the block.
  const size_t groupRecords[] = {40, 272, 504, 736};
  for (int i = 0; i < SURFACE_GROUP_COUNT; ++i) {
    const size_t record = offsetof(SURFACEGROUPSIMAGE_t, records) + i * sizeof(SURFACEGROUPRECORD_t);
    EXPECT_EQ(record, groupRecords[i]);
    // The group slot fills the last 8 bytes of its record, so its end is the start of the next
    // record.
    EXPECT_EQ(record + offsetof(SURFACEGROUPRECORD_t, groupSlot) + 8, groupRecords[i] + 232);
  }
  EXPECT_EQ(offsetof(TURNMOVES_t, moves) + 2 * sizeof(TURNMOVE_t), 112u);
}

// The rule for placing a new field: lowest aligned offset wholly inside
// reserved bytes.
TEST(MopParams, NextFreeOffsetFollowsTheReservedBytes) {
  struct Row {
    const MOPPARAMFIELD_t* table;
    int32_t count;
    int32_t blockSize;
    int32_t fieldSize;
    // Holds -1 where no aligned run of reserved bytes is long enough, or where the size asked for
    // is not usable.
    int32_t expected;
  };
  // The rotary rows show why size matters: 4 bytes fit at 12, but no reserved run of that 32-byte
  // block holds 8 aligned bytes. The cut block likewise has 4 bytes left at 1268 and no room for
  // 8. A size of 0 is answered with -1 rather than with the first free byte. Placing a new setting
  // in one of these blocks changes the expected numbers here.
  const Row rows[] = {
      {CUTPARAMS_t_FIELD_TABLE, static_cast<int32_t>(std::size(CUTPARAMS_t_FIELD_TABLE)), 1288, 4, 1268},
      {CUTPARAMS_t_FIELD_TABLE, static_cast<int32_t>(std::size(CUTPARAMS_t_FIELD_TABLE)), 1288, 8, -1},
      {HOLECYCLE_t_FIELD_TABLE, static_cast<int32_t>(std::size(HOLECYCLE_t_FIELD_TABLE)), 328, 8, 32},
      {TURNPARAMS_t_FIELD_TABLE, static_cast<int32_t>(std::size(TURNPARAMS_t_FIELD_TABLE)), 1240, 8, 176},
      {ROTARYSETUP_t_FIELD_TABLE, static_cast<int32_t>(std::size(ROTARYSETUP_t_FIELD_TABLE)), 32, 8, -1},
      {ROTARYSETUP_t_FIELD_TABLE, static_cast<int32_t>(std::size(ROTARYSETUP_t_FIELD_TABLE)), 32, 4, 12},
      {CUTPARAMS_t_FIELD_TABLE, static_cast<int32_t>(std::size(CUTPARAMS_t_FIELD_TABLE)), 1288, 0, -1},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(MopParamsNextFreeOffset(row.table, row.count, row.blockSize, row.fieldSize), row.expected)
        << row.fieldSize;
  }
}

// The curve drivers' settings took the slots the rule gave: the raster
// switches first, then the pattern width.
TEST(MopParams, CurveSettingsSitWhereTheRulePutThem) {
  // Works on a copy, with both settings freed at once, so that neither blocks the other's slot.
  std::vector<MOPPARAMFIELD_t> table(std::begin(CUTPARAMS_t_FIELD_TABLE), std::end(CUTPARAMS_t_FIELD_TABLE));
  for (MOPPARAMFIELD_t& field : table) {
    if (std::strcmp(field.name, "rasterSwitches") == 0 || std::strcmp(field.name, "patternWidth") == 0) {
      field.kind = MOPFIELD_RESERVED;
    }
  }
  const int32_t count = static_cast<int32_t>(table.size());
  EXPECT_EQ(MopParamsNextFreeOffset(table.data(), count, 1288, 4),
            static_cast<int32_t>(offsetof(CUTPARAMS_t, rasterSwitches)));
  // The switches are not put back before this second question, unlike in ExpectPlacedByTheRule.
  // The answer thus also shows that their 4 bytes do not open an earlier slot for an 8-byte field.
  EXPECT_EQ(MopParamsNextFreeOffset(table.data(), count, 1288, 8),
            static_cast<int32_t>(offsetof(CUTPARAMS_t, patternWidth)));
}

// The cycle's clearance of the drilling path took the slot the rule gave.
TEST(MopParams, TheCycleClearanceSitsWhereTheRulePutIt) {
  std::vector<MOPPARAMFIELD_t> table(std::begin(HOLECYCLE_t_FIELD_TABLE), std::end(HOLECYCLE_t_FIELD_TABLE));
  for (MOPPARAMFIELD_t& field : table) {
    if (std::strcmp(field.name, "clearance") == 0) field.kind = MOPFIELD_RESERVED;
  }
  // With the clearance in place the same question gives 32, as in the rows of the free-offset
  // test; with its 8 bytes freed the lowest slot moves down to 24.
  EXPECT_EQ(MopParamsNextFreeOffset(table.data(), static_cast<int32_t>(table.size()), 328, 8),
            static_cast<int32_t>(offsetof(HOLECYCLE_t, clearance)));
  EXPECT_EQ(offsetof(HOLECYCLE_t, clearance), 24u);
}

// The level settings of the horizontal strategies were placed by that rule,
// one after the other in their order: each took the slot the rule gave once
// the ones before it were in.
TEST(MopParams, LevelSettingsSitWhereTheRulePutThem) {
  // Three 4-byte switches come before the 8-byte percentage. The percentage needs a multiple of 8,
  // so it may have to pass over a 4-byte hole that a switch could still use.
  ExpectPlacedByTheRule(CutTable(), 1288,
                        {{"flatLevelsOn", offsetof(CUTPARAMS_t, flatLevelsOn), 4},
                         {"intermediateLevelsOn", offsetof(CUTPARAMS_t, intermediateLevelsOn), 4},
                         {"flatPocketingOn", offsetof(CUTPARAMS_t, flatPocketingOn), 4},
                         {"intermediateStepPercent", offsetof(CUTPARAMS_t, intermediateStepPercent), 8}});
  // The rule check compares the table with the struct, and both could move together without a
  // failure. The fixed numbers catch that, because blocks already stored depend on the offsets.
  EXPECT_EQ(offsetof(CUTPARAMS_t, flatLevelsOn), 4u);
  EXPECT_EQ(offsetof(CUTPARAMS_t, intermediateStepPercent), 112u);
}

// The settings of the feature-based pocket and its finishing passes were
// placed by that rule in their order.
TEST(MopParams, PocketSettingsSitWhereTheRulePutThem) {
  // Sizes of 4 and 8 are mixed, so a 4-byte setting can land below an 8-byte one listed before it,
  // in a hole the larger one could not use. The list must therefore keep the order of placing and
  // not be sorted by offset.
  ExpectPlacedByTheRule(CutTable(), 1288,
                        {{"regionLevelsOn", offsetof(CUTPARAMS_t, regionLevelsOn), 4},
                         {"finalAllowance", offsetof(CUTPARAMS_t, finalAllowance), 8},
                         {"cornerFilletOn", offsetof(CUTPARAMS_t, cornerFilletOn), 4},
                         {"holeFlag", offsetof(CUTPARAMS_t, holeFlag), 4},
                         {"finishAtLastLevel", offsetof(CUTPARAMS_t, finishAtLastLevel), 4},
                         {"finishAfterAllLevels", offsetof(CUTPARAMS_t, finishAfterAllLevels), 4},
                         {"finishingStepDistance", offsetof(CUTPARAMS_t, finishingStepDistance), 8},
                         {"finishingStepPercent", offsetof(CUTPARAMS_t, finishingStepPercent), 8}});
  // 780 is a multiple of 4 but not of 8, so this slot could take a 4-byte switch but could not
  // start a double.
  EXPECT_EQ(offsetof(CUTPARAMS_t, regionLevelsOn), 780u);
  EXPECT_EQ(offsetof(CUTPARAMS_t, finishAfterAllLevels), 844u);
  EXPECT_EQ(offsetof(CUTPARAMS_t, finishingStepPercent), 944u);
}

// The profile and bridge settings were placed by that rule in their order:
// each took the slot the rule gave once the ones before it were in.
TEST(MopParams, ProfileSettingsSitWhereTheRulePutThem) {
  // The longest list of the cut block. A new setting belongs at the end of its list, after it has
  // been placed; put in the middle, it would be offered a slot that an entry below it holds.
  ExpectPlacedByTheRule(CutTable(), 1288,
                        {{"bridgeFlags", offsetof(CUTPARAMS_t, bridgeFlags), 4},
                         {"bridgeHeight", offsetof(CUTPARAMS_t, bridgeHeight), 8},
                         {"bridgeLength", offsetof(CUTPARAMS_t, bridgeLength), 8},
                         {"bridgeByDistance", offsetof(CUTPARAMS_t, bridgeByDistance), 4},
                         {"bridgeCount", offsetof(CUTPARAMS_t, bridgeCount), 4},
                         {"bridgeDistance", offsetof(CUTPARAMS_t, bridgeDistance), 8},
                         {"orientToMaterial", offsetof(CUTPARAMS_t, orientToMaterial), 4},
                         {"lateralStep", offsetof(CUTPARAMS_t, lateralStep), 8},
                         {"passCount", offsetof(CUTPARAMS_t, passCount), 4},
                         {"startMode", offsetof(CUTPARAMS_t, startMode), 4},
                         {"chamferMode", offsetof(CUTPARAMS_t, chamferMode), 4},
                         {"chamferExtraDepth", offsetof(CUTPARAMS_t, chamferExtraDepth), 8},
                         {"mergeProfilesOn", offsetof(CUTPARAMS_t, mergeProfilesOn), 4},
                         {"roughWidth", offsetof(CUTPARAMS_t, roughWidth), 8},
                         {"roughStep", offsetof(CUTPARAMS_t, roughStep), 8},
                         {"finishWidth", offsetof(CUTPARAMS_t, finishWidth), 8},
                         {"finishStep", offsetof(CUTPARAMS_t, finishStep), 8},
                         {"profileFeatureDepth", offsetof(CUTPARAMS_t, profileFeatureDepth), 8}});
}

// The facing settings were placed by that rule in their order.
TEST(MopParams, FaceSettingsSitWhereTheRulePutThem) {
  // The seven 4-byte settings fill 1240 up to 1268. The first double cannot start at 1268, as that
  // is no multiple of 8, so the two extensions go to 1272 and 1280. The 4 bytes left at 1268 are
  // the free slot the cut row of the free-offset test expects.
  ExpectPlacedByTheRule(CutTable(), 1288,
                        {{"facePattern", offsetof(CUTPARAMS_t, facePattern), 4},
                         {"faceTheStock", offsetof(CUTPARAMS_t, faceTheStock), 4},
                         {"lineDirection", offsetof(CUTPARAMS_t, lineDirection), 4},
                         {"narrowestOn", offsetof(CUTPARAMS_t, narrowestOn), 4},
                         {"topFromStock", offsetof(CUTPARAMS_t, topFromStock), 4},
                         {"bottomFromPart", offsetof(CUTPARAMS_t, bottomFromPart), 4},
                         {"lineOption", offsetof(CUTPARAMS_t, lineOption), 4},
                         {"extensionAlong", offsetof(CUTPARAMS_t, extensionAlong), 8},
                         {"extensionAcross", offsetof(CUTPARAMS_t, extensionAcross), 8}});
  EXPECT_EQ(offsetof(CUTPARAMS_t, facePattern), 1240u);
  EXPECT_EQ(offsetof(CUTPARAMS_t, extensionAcross), 1280u);
}

// The roughing settings (cut and engage blocks) were placed by that rule in
// their order, each in the slot the rule gave once the ones before it were in.
TEST(MopParams, RoughingSettingsSitWhereTheRulePutThem) {
  // Here a double comes first and takes the lowest aligned 8 bytes; the 4-byte settings after it
  // may still fill smaller holes below.
  ExpectPlacedByTheRule(CutTable(), 1288,
                        {{"cellFactor", offsetof(CUTPARAMS_t, cellFactor), 8},
                         {"flatsSeparately", offsetof(CUTPARAMS_t, flatsSeparately), 4},
                         {"regionOrder", offsetof(CUTPARAMS_t, regionOrder), 4},
                         {"flatsPattern", offsetof(CUTPARAMS_t, flatsPattern), 4},
                         {"flatsCutDirection", offsetof(CUTPARAMS_t, flatsCutDirection), 4},
                         {"flatsCutMethod", offsetof(CUTPARAMS_t, flatsCutMethod), 4},
                         {"flatsBoundaryPassOn", offsetof(CUTPARAMS_t, flatsBoundaryPassOn), 4},
                         {"flatsStepType", offsetof(CUTPARAMS_t, flatsStepType), 4},
                         {"flatsPatternAngle", offsetof(CUTPARAMS_t, flatsPatternAngle), 8},
                         {"flatsStepDistance", offsetof(CUTPARAMS_t, flatsStepDistance), 8},
                         {"flatsStepPercent", offsetof(CUTPARAMS_t, flatsStepPercent), 8}});
  // The engage block is a separate struct with its own table and size, so its settings are
  // replayed on their own and do not compete with those of the cut block.
  ExpectPlacedByTheRule({std::begin(ENGRETPARAMS_t_FIELD_TABLE), std::end(ENGRETPARAMS_t_FIELD_TABLE)}, 992,
                        {{"entryClearance", offsetof(ENGRETPARAMS_t, entryClearance), 8},
                         {"linkOption", offsetof(ENGRETPARAMS_t, linkOption), 4},
                         {"exitClearance", offsetof(ENGRETPARAMS_t, exitClearance), 8},
                         {"horizontalEngageType", offsetof(ENGRETPARAMS_t, horizontalEngageType), 4},
                         {"horizontalEngageDistance", offsetof(ENGRETPARAMS_t, horizontalEngageDistance), 8},
                         {"levelClearance", offsetof(ENGRETPARAMS_t, levelClearance), 8}});
  // The two copies the roughing drivers write sit in the places their blocks always had for them.
  EXPECT_EQ(offsetof(ENGRETPARAMS_t, engageClearanceCopy), 8u);
  EXPECT_EQ(offsetof(ENGRETPARAMS_t, retractLiftCopy), 80u);
}

// The turning settings were placed by the same rule, tolerance to taper step
// in their order, after the stamp.
TEST(MopParams, TurningSettingsSitWhereTheRulePutThem) {
  // With the whole list in place the next free 8 bytes are at 176, as the free-offset test
  // expects. Since the rule takes the lowest slot first, each setting listed here lies below 176.
  ExpectPlacedByTheRule({std::begin(TURNPARAMS_t_FIELD_TABLE), std::end(TURNPARAMS_t_FIELD_TABLE)}, 1240,
                        {{"tolerance", offsetof(TURNPARAMS_t, tolerance), 8},
                         {"lineStyle", offsetof(TURNPARAMS_t, lineStyle), 4},
                         {"linkFlag", offsetof(TURNPARAMS_t, linkFlag), 4},
                         {"directionType", offsetof(TURNPARAMS_t, directionType), 4},
                         {"orderFlag", offsetof(TURNPARAMS_t, orderFlag), 4},
                         {"stockMode", offsetof(TURNPARAMS_t, stockMode), 4},
                         {"stockLimit", offsetof(TURNPARAMS_t, stockLimit), 8},
                         {"limitMode", offsetof(TURNPARAMS_t, limitMode), 4},
                         {"limitDistance", offsetof(TURNPARAMS_t, limitDistance), 8},
                         {"passStepMode", offsetof(TURNPARAMS_t, passStepMode), 4},
                         {"passCount", offsetof(TURNPARAMS_t, passCount), 4},
                         {"passDistance", offsetof(TURNPARAMS_t, passDistance), 8},
                         {"patternValue", offsetof(TURNPARAMS_t, patternValue), 4},
                         {"lineAngle", offsetof(TURNPARAMS_t, lineAngle), 8},
                         {"grooveStepMode", offsetof(TURNPARAMS_t, grooveStepMode), 4},
                         {"grooveCount", offsetof(TURNPARAMS_t, grooveCount), 4},
                         {"grooveStepPercent", offsetof(TURNPARAMS_t, grooveStepPercent), 8},
                         {"grooveStepDistance", offsetof(TURNPARAMS_t, grooveStepDistance), 8},
                         {"firstPlungeStep", offsetof(TURNPARAMS_t, firstPlungeStep), 8},
                         {"plungeStep", offsetof(TURNPARAMS_t, plungeStep), 8},
                         {"sideSign", offsetof(TURNPARAMS_t, sideSign), 4},
                         {"insertSideMode", offsetof(TURNPARAMS_t, insertSideMode), 4},
                         {"includedAngle", offsetof(TURNPARAMS_t, includedAngle), 8},
                         {"depthValue", offsetof(TURNPARAMS_t, depthValue), 8},
                         {"taperLength", offsetof(TURNPARAMS_t, taperLength), 8},
                         {"taperAngle", offsetof(TURNPARAMS_t, taperAngle), 8},
                         {"taperStep", offsetof(TURNPARAMS_t, taperStep), 8}});
  // The places the settings were given before them stay.
  EXPECT_EQ(offsetof(TURNPARAMS_t, profileStamp), 312u);
  // Neither this field nor the stamp above is in the list, so the replay treats their bytes as
  // taken and only these fixed numbers hold them.
  EXPECT_EQ(offsetof(TURNPARAMS_t, lengthPerTurn), 760u);
}

// One row for each unit system. The remaining defaults are the same for both and are checked
// directly in the test.
struct DefaultsRow {
  int32_t metric;
  double tolerance;
  double step;
  double stepdown;
  double scallop;
  // Expected in the field taken424, which carries its byte offset in its name.
  double byte424;
};

TEST(MopParams, CutDefaultsInBothUnits) {
  // The two sets are chosen separately and are not conversions of each other: the tolerance
  // differs by a factor of 10, the step distance by 12. A change to one row does not call for a
  // scaled change to the other.
  const DefaultsRow rows[] = {
      {1, 0.1, 3.0, 6.0, 1.0, 0.2},
      {0, 0.01, 0.25, 0.5, 0.1, 0.02},
  };
  for (const DefaultsRow& row : rows) {
    SCOPED_TRACE(row.metric);
    CUTPARAMS_t cut;
    // Fills the block with a byte that no default produces, so a zero the function wrote can be
    // told from a field it left alone, which still reads 0xA5A5A5A5.
    std::memset(&cut, 0xA5, sizeof(cut));
    CutParamsSetDefaults(row.metric, &cut);
    EXPECT_EQ(cut.stamp, 0);
    EXPECT_EQ(cut.insideTolerance, row.tolerance);
    EXPECT_EQ(cut.outsideTolerance, row.tolerance);
    EXPECT_EQ(cut.stepDistance, row.step);
    EXPECT_EQ(cut.stepdownDistance, row.stepdown);
    // Compared with a tolerance of a few units in the last place, while the plain EXPECT_EQ lines
    // ask for the exact double.
    EXPECT_DOUBLE_EQ(cut.scallopHeight, row.scallop);
    EXPECT_EQ(cut.taken424, row.byte424);
    // Asks for the very double this product gives. The product is rounded once more than the
    // literal in the next line, so that comparison allows for the last digits.
    EXPECT_EQ(cut.taken432, 0.1 * 1.4142135623730951);
    EXPECT_DOUBLE_EQ(cut.taken432, 0.14142135623730951);
    EXPECT_EQ(cut.packedOptions, 0u);
    EXPECT_EQ(cut.lowerZOn, 0);
    EXPECT_EQ(cut.lowerZ, -DBL_MAX);
    // The two steps start at opposite ends of the double range, so neither holds a usable distance
    // until a caller sets it.
    EXPECT_EQ(cut.instanceStepFirst, -DBL_MAX);
    EXPECT_EQ(cut.instanceStepSecond, DBL_MAX);
    EXPECT_EQ(cut.stepType, ZKTAX_STEPPERCENTDIA);
    EXPECT_EQ(cut.stepdownType, ZKTAX_STEPDOWNPERCENTDIA);
    EXPECT_EQ(cut.stepCount, 5);
    EXPECT_EQ(cut.taken40, 1.0);
    EXPECT_EQ(cut.taken760, 360.0);
    // From byte 380 on nothing but the table's values remains.
    EXPECT_EQ(cut.roundLinks, 0);
    EXPECT_EQ(cut.topZ, 0.0);
    EXPECT_EQ(cut.levelSelection, 0);
    EXPECT_EQ(cut.patternWidth, 0.0);
    EXPECT_EQ(cut.flatSlopeAngle, 0.0);
    EXPECT_EQ(cut.boundaryPassOn, 0);
    // The one field checked in this upper part whose default is not zero.
    EXPECT_EQ(cut.regionFirst, 1);
    EXPECT_EQ(cut.flatsSeparately, 0);
    EXPECT_EQ(cut.flatsStepPercent, 0.0);
    EXPECT_EQ(cut.featureSectionDepth, 0.0);
    EXPECT_EQ(cut.runExtension, 0.0);
    EXPECT_EQ(cut.secondSideSwitch, 0);
    EXPECT_EQ(cut.holeFlag, 0);
    EXPECT_EQ(cut.finalAllowance, 0.0);
    EXPECT_EQ(cut.finishAfterAllLevels, 0);
    EXPECT_EQ(cut.previousToolTaper, 0.0);
    EXPECT_EQ(cut.slotWidth, 0.0);
    EXPECT_EQ(cut.bridgeFlags, 0);
    EXPECT_EQ(cut.bridgeDistance, 0.0);
    EXPECT_EQ(cut.tslotSideStepPercent, 0.0);
    EXPECT_EQ(cut.headExtension, 0.0);
    EXPECT_EQ(cut.cornerAngle, 0.0);
    EXPECT_EQ(cut.facePattern, 0);
    EXPECT_EQ(cut.extensionAcross, 0.0);
    // Reserved bytes are cleared too, so a setting placed there later reads as 0 in a block that
    // was filled with defaults before the setting existed.
    EXPECT_EQ(cut.reserved1268[3], 0);
    // Below 380 bytes no default names are kept.
    EXPECT_EQ(cut.freeSideLinks, static_cast<int32_t>(0xA5A5A5A5));
    EXPECT_EQ(cut.rasterSwitches, static_cast<int32_t>(0xA5A5A5A5));
    // Written although its neighbours are not. The switches and levels around it keep whatever the
    // block held, so a caller who needs them defined has to clear the block before asking for
    // defaults.
    EXPECT_EQ(cut.rasterOptions, 0);
    EXPECT_EQ(cut.flatLevelsOn, static_cast<int32_t>(0xA5A5A5A5));
    EXPECT_EQ(cut.taken168, static_cast<int32_t>(0xA5A5A5A5));
  }
}

TEST(MopParams, PackedOptionsKeepTheOtherBits) {
  CUTPARAMS_t cut{};
  // The top four bits belong to none of the three options and must survive each setter.
  cut.packedOptions = 0xF000u;
  CutParamsSetOption0(&cut, 3);
  CutParamsSetOption1(&cut, 2);
  CutParamsSetOption2(&cut, 0x1F);  // only the low four bits are stored
  // Each option has four bits: 3 goes to bits 0 to 3, 2 to bits 4 to 7 and 0x1F, cut to 0xF, to
  // bits 8 to 11. With the old 0xF000 that makes 0xF000 + 0xF00 + 0x20 + 0x3 = 0xFF23.
  EXPECT_EQ(cut.packedOptions, 0xFF23u);
  EXPECT_EQ(CutParamsGetOption0(&cut), 3u);
  EXPECT_EQ(CutParamsGetOption1(&cut), 2u);
  EXPECT_EQ(CutParamsGetOption2(&cut), 0xFu);
  // Setting 0 shows that the old bits are cleared before the new ones go in; merely adding bits
  // would leave the 2 in place.
  CutParamsSetOption1(&cut, 0);
  EXPECT_EQ(cut.packedOptions, 0xFF03u);
  EXPECT_EQ(CutParamsGetOption0(nullptr), 0u);
  // A setter given no block does nothing, and the getter above answers 0, so callers need no check
  // of their own.
  CutParamsSetOption0(nullptr, 1);

  CutParamsSetCornerMinA(&cut, 10);
  CutParamsSetCornerMaxA(&cut, 20);
  CutParamsSetCornerMinB(&cut, 30);
  CutParamsSetCornerMaxB(&cut, 40);
  CutParamsSetCornerSize(&cut, 1.5);
  CutParamsSetCornerValue(&cut, 2.5);
  // The stored values are read by byte offset rather than through the getters, since a setter and
  // getter that agreed on a wrong place would otherwise pass.
  const auto* bytes = reinterpret_cast<const uint8_t*>(&cut);
  const struct {
    size_t offset;
    double value;
  } corners[] = {{176, 10}, {184, 20}, {232, 30}, {240, 40}, {800, 1.5}, {808, 2.5}};
  for (const auto& corner : corners) {
    double stored = 0;
    // Copied out with memcpy, because reading a double through a byte pointer would break the
    // aliasing rules.
    std::memcpy(&stored, bytes + corner.offset, sizeof(stored));
    EXPECT_EQ(stored, corner.value) << corner.offset;
  }
  EXPECT_EQ(CutParamsGetCornerMaxB(&cut), 40.0);
  EXPECT_EQ(CutParamsGetCornerSize(&cut), 1.5);
  EXPECT_EQ(CutParamsGetCornerValue(nullptr), 0.0);
}

TEST(MopParams, FeedsFromAToolsFeedBlock) {
  FEEDPARAMS_t tool;
  auto* toolBytes = reinterpret_cast<uint8_t*>(&tool);
  // Gives neighbouring bytes different values, for example 57 at byte 8, and repeats only after
  // 256 bytes, so a copy from a slightly wrong place shows.
  for (size_t i = 0; i < sizeof(tool); ++i) toolBytes[i] = static_cast<uint8_t>(i * 7 + 1);
  tool.stamp = 77;
  tool.spindleSpeed = -1200;
  tool.maxSpindleSpeed = 5000;  // not carried: both speeds get the spindle speed
  tool.plungeFeed = 100;
  tool.transferFeed = 700;
  tool.transferAtRapid = 1;
  // Set on the tool but expected as 0 in the result: the turning direction travels in the sign of
  // the speed, here -1200, and not in this flag.
  tool.spindleCcw = 1;
  tool.coolant = 3;
  tool.feedFactorPercent = 40;
  // Ten characters and the terminator at 2 bytes each make 22.
  std::memcpy(tool.text1, u"Tool feeds", 22);

  FEEDPARAMS_t feeds;
  // A zeroed target makes an uncarried field read as 0, while most bytes of the tool's pattern are
  // not 0.
  std::memset(&feeds, 0, sizeof(feeds));
  feeds.coolant = 2;
  // Three percentages start out differently: 55 is kept, the 0.5 below becomes 100, and the bottom
  // cut, left at 0, becomes 100 as well. The tool's own factor of 40 does not come through.
  feeds.firstCutPercent = 55;
  feeds.feedFactorPercent = 0.5;
  ASSERT_EQ(FeedParamsFromToolData(&tool, &feeds), 0);
  EXPECT_EQ(feeds.stamp, 77);
  EXPECT_EQ(feeds.spindleSpeed, -1200);
  EXPECT_EQ(feeds.maxSpindleSpeed, -1200);
  EXPECT_EQ(feeds.plungeFeed, 100);
  EXPECT_EQ(feeds.transferFeed, 700);
  EXPECT_EQ(feeds.transferAtRapid, 1);
  EXPECT_EQ(feeds.spindleCcw, 0);
  EXPECT_EQ(feeds.coolant, 2);  // the operation keeps its coolant
  EXPECT_EQ(feeds.feedFactorPercent, 100.0);
  EXPECT_EQ(feeds.firstCutPercent, 55.0);
  EXPECT_EQ(feeds.bottomCutPercent, 100.0);
  EXPECT_EQ(std::u16string(feeds.text1), u"Tool feeds");
  const auto* feedBytes = reinterpret_cast<const uint8_t*>(&feeds);
  // Samples bytes across the block that have no named check here, to show that the values between
  // the named ones are carried too.
  for (const size_t at : {8, 80, 248, 272, 344, 360, 368}) EXPECT_EQ(feedBytes[at], toolBytes[at]) << at;
  EXPECT_EQ(feeds.cssFlag, 0);  // not carried
  EXPECT_EQ(feedBytes[4], 0);

  // A missing block on either side is refused with an error code, so the result has to be checked
  // before the feeds are used.
  EXPECT_EQ(FeedParamsFromToolData(nullptr, &feeds), ERR_BAD_ARGUMENT);
  EXPECT_EQ(FeedParamsFromToolData(&tool, nullptr), ERR_BAD_ARGUMENT);
}

}  // namespace
