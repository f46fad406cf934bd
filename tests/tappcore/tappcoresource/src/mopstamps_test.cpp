/*
 * Exercises the operation record as a whole: the stamps repeated in its parameter blocks, its
 * depth range, texts and flags, the creation and update of turning operations, and the defaults
 * and upgrades applied by operation type. Most tests start from Milling, which yields a record
 * with its blocks in place, then set a few fields, call one function and read the fields back.
 * Several calls in a row often work on the same record, so later expectations depend on what
 * earlier calls left in it.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "alloc.h"
#include "bslist.h"
#include "clsmopinfo.h"
#include "mop.h"
#include "mopmachregions.h"
#include "mopsimmetadata.h"
#include "mtool_fixture.h"
#include "tool.h"

namespace {

// The block comes from AllocZeroed, so it must either be handed to a record that frees it or go
// back through AllocFree.
template <class Block>
Block* Zeroed() {
  return static_cast<Block*>(AllocZeroed(1, sizeof(Block)));
}

// Passing null for every block still gives a record with params, clearance, feeds, regions and
// surfaces, which the tests use unchecked. EXPECT is used since ASSERT cannot leave a function
// that returns a value.
MopPtr Milling(int32_t type) {
  MopPtr op;
  EXPECT_EQ(MopCreateMilling(type, u"Op", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, OwnedOut(op)),
            0);
  return op;
}

TEST(MopStamps, RestampWritesOneNewStampIntoEveryCopy) {
  MopPtr op = Milling(1);
  const int32_t first = MopRestamp(op.get());
  const int32_t second = MopRestamp(op.get());
  EXPECT_NE(first, second);
  // The record's own two stamps and those of its blocks must agree after the second call; a block
  // that was passed over would still hold the first stamp.
  for (int32_t copy : {op->stamp, op->toolStamp, op->params->cut.stamp, op->params->engageRetract.stamp,
                       op->clearance->stamp, op->feeds->stamp, op->regions->stamp, op->surfaces->stamp}) {
    EXPECT_EQ(copy, second);
  }
  EXPECT_EQ(MopRestamp(nullptr), -2);
}

TEST(MopStamps, SetStampByClassLeavesOtherClassesBlocks) {
  MopPtr op = Milling(1);
  op->holeParams = Zeroed<HOLEPARAMS_t>();  // not of class 1: left alone
  MopSetStampByClass(op.get(), 4242);
  EXPECT_EQ(op->params->cut.stamp, 4242);
  EXPECT_EQ(op->feeds->stamp, 4242);
  EXPECT_EQ(op->holeParams->stamp, 0);
  // Unlike the call by class, this one reaches the hole block of a milling record as well.
  MopSetStampAll(op.get(), 5151);
  EXPECT_EQ(op->holeParams->stamp, 5151);
  EXPECT_EQ(op->regions->stamp, 5151);
  MopSetStampByClass(nullptr, 1);
  MopSetStampAll(nullptr, 1);
}

TEST(MopStamps, DepthRange) {
  MopPtr holes;
  HOLEPARAMS_t hole{};
  HOLECYCLE_t cycle{};
  ASSERT_EQ(MopCreateHoleMaking(100, u"Drill", nullptr, &hole, &cycle, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, OwnedOut(holes)),
            0);
  // The arguments are top, then bottom: the depth is 10 - 4 = 6, and the top is kept as the
  // offset.
  ASSERT_EQ(MopSetDepthRange(10.0, 4.0, holes.get()), 0);
  EXPECT_EQ(holes->holeParams->depth, 6.0);
  EXPECT_EQ(holes->holeParams->topOffset, 10.0);

  MopPtr milling = Milling(1);
  CUTPARAMS_t& cut = milling->params->cut;
  // The stepdown and upper Z fields get values first, so that the zeros expected below prove they
  // were reset.
  cut.stepdownType = ZKTAX_STEPDOWNNUM;
  cut.stepdownPercent = 30.0;
  cut.upperZOn = 1;
  cut.upperZ = 3.0;
  ASSERT_EQ(MopSetDepthRange(10.0, 4.0, milling.get()), 0);
  EXPECT_EQ(cut.topZ, 10.0);
  EXPECT_EQ(cut.stepdownPercent, 0.0);  // whatever the stepdown type
  EXPECT_EQ(cut.upperZOn, 0);
  EXPECT_EQ(cut.upperZ, 0.0);
  // The whole range of 6 is written as the depth, as the total and as one single step.
  for (double depth : {cut.depth, cut.totalDepth, cut.instanceStepSecond, cut.stepdownDistance}) {
    EXPECT_EQ(depth, 6.0);
  }
  double top = 0;
  double bottom = 0;
  // The bottom comes back as the top 10 less the depth 6.
  ASSERT_EQ(MopGetDepthRange(milling.get(), &top, &bottom), 0);
  EXPECT_EQ(bottom, 4.0);

  MopPtr setup;
  ASSERT_EQ(MopCreateEmpty(250, u"Other", OwnedOut(setup)), 0);
  EXPECT_EQ(MopSetDepthRange(1.0, 0.0, setup.get()), -2);
  // This frees the block that cut refers into, so cut must not be used from here on.
  OpParamsFree(&milling->params);
  EXPECT_EQ(MopSetDepthRange(1.0, 0.0, milling.get()), -2);
  EXPECT_EQ(MopSetDepthRange(1.0, 0.0, nullptr), -2);
}

TEST(MopStamps, ExtraTextsAreCut) {
  MopPtr op = Milling(1);
  const std::u16string text(300, u'a');
  const std::u16string code(40, u'b');
  // A null text leaves its field alone, so each text can be set without disturbing the other.
  MopSetExtraTexts(text.c_str(), nullptr, op.get());
  EXPECT_EQ(std::u16string(op->extraText), std::u16string(256, u'a'));
  MopSetExtraTexts(nullptr, code.c_str(), op.get());
  EXPECT_EQ(std::u16string(op->extraCode), std::u16string(32, u'b'));
  EXPECT_EQ(std::u16string(op->extraText), std::u16string(256, u'a'));
  // The fields are full of old characters here; reading back exactly the short texts shows that a
  // new terminator is written after them.
  MopSetExtraTexts(u"short", u"c", op.get());
  EXPECT_EQ(std::u16string(op->extraText), u"short");
  EXPECT_EQ(std::u16string(op->extraCode), u"c");
}

TEST(MopStamps, ClashAndSimulationFlags) {
  MopPtr op = Milling(1);
  ASSERT_EQ(MopSetClashFlag(op.get(), 0), 0);
  EXPECT_EQ(op->simMeta, nullptr);  // clearing creates nothing
  ASSERT_EQ(MopSetClashFlag(op.get(), 0x100), 0);  // only the low byte counts
  EXPECT_EQ(op->simMeta, nullptr);
  // The first flag that is really set creates the block, with a black colour; 2 is the clash bit
  // and the simulation flag adds bit 0, giving 3.
  ASSERT_EQ(MopSetClashFlag(op.get(), 1), 0);
  ASSERT_NE(op->simMeta, nullptr);
  EXPECT_EQ(op->simMeta->simFlags, 2u);
  EXPECT_EQ(SimMetaGetPackedColor(op->simMeta), 0u);
  ASSERT_EQ(MopSetSimFlag(op.get(), 1), 0);
  EXPECT_EQ(op->simMeta->simFlags, 3u);
  ASSERT_EQ(MopSetClashFlag(op.get(), 0), 0);
  EXPECT_EQ(op->simMeta->simFlags, 1u);
  EXPECT_EQ(MopSetClashFlag(nullptr, 1), -2);
  EXPECT_EQ(MopSetSimFlag(nullptr, 1), -2);
}

TEST(MopStamps, NormalizeIntPair) {
  struct Case {
    int32_t in[2];
    int32_t out[2];
  };
  // A pair with the smaller number first is only swapped, as {3, 4} to {4, 3}. A pair already in
  // order may lose its second number: 7 keeps 3 but drops 5, and equal numbers leave {4, 0}.
  const Case cases[] = {{{2, 5}, {5, 2}}, {{7, 5}, {7, 0}}, {{7, 3}, {7, 3}}, {{3, 4}, {4, 3}}, {{4, 4}, {4, 0}}};
  for (const Case& c : cases) {
    int32_t pair[2] = {c.in[0], c.in[1]};
    MopNormalizeIntPair(pair);
    EXPECT_EQ(pair[0], c.out[0]);
    EXPECT_EQ(pair[1], c.out[1]);
  }
}

TEST(MopStamps, RegionLinksReplaceTheOldOnes) {
  MopPtr op = Milling(1);
  TRACELISTNODE_t* list = nullptr;
  // These addresses are only marks to compare; nothing may follow them.
  TRACE_t* const marks[] = {reinterpret_cast<TRACE_t*>(0x10), reinterpret_cast<TRACE_t*>(0x20)};
  for (TRACE_t* mark : marks) {
    auto* node = Zeroed<TRACELISTNODE_t>();
    // Each node starts as a ring of one, linked to itself, before it is appended.
    node->next = node->prev = node;
    node->trace = mark;
    BsListAppend(node, &list);
  }
  const int32_t before = op->regions->stamp;
  ASSERT_EQ(MopSetRegionLinks(op.get(), list), 0);
  ASSERT_EQ(MopSetRegionLinks(op.get(), list), 0);  // replaces, does not add
  EXPECT_EQ(BsListCount(op->regions->linkedTraces), 2);
  EXPECT_EQ(op->regions->linkedTraces->trace, marks[0]);
  EXPECT_NE(op->regions->stamp, before);
  // The caller still owns its list after MopSetRegionLinks and frees the nodes one by one.
  TRACELISTNODE_t* node = nullptr;
  while (list != nullptr && BsListPopFirst(&list, &node) == 0) AllocFree(node);
  // Without a regions block there is nowhere to put links, so the call fails with -2.
  MopRegionsFree(&op->regions);
  EXPECT_EQ(MopSetRegionLinks(op.get(), nullptr), -2);
  EXPECT_EQ(MopSetRegionLinks(nullptr, nullptr), -2);
}

TEST(MopStamps, TurningOperations) {
  uint8_t profile[928];
  uint8_t settings[312];
  uint8_t move[56] = {};
  // Both patterns avoid zero, so a byte that was not copied stands out against zeroed memory.
  for (size_t i = 0; i < sizeof(profile); ++i) profile[i] = static_cast<uint8_t>(i % 200 + 1);
  for (size_t i = 0; i < sizeof(settings); ++i) settings[i] = static_cast<uint8_t>(i % 100 + 50);
  move[20] = 9;
  FEEDPARAMS_t feeds{};
  feeds.stamp = 31;
  feeds.cutFeed = 250.0;
  MopPtr op;
  // The same move is given first and third with a null between them, to tell the three slots
  // apart.
  ASSERT_EQ(MopCreateTurning(401, u"Face", nullptr, profile, settings, move, nullptr, move, &feeds, nullptr, nullptr,
                             OwnedOut(op)),
            0);
  EXPECT_EQ(MopClassOfType(op->type), MOP_CLASS_TURNING);
  EXPECT_EQ(op->paramSetKind, 5);
  EXPECT_EQ(std::u16string(op->name), u"Face");
  const auto* params = reinterpret_cast<const uint8_t*>(op->turnParams);
  const int32_t stamp = op->stamp;
  EXPECT_EQ(op->turnParams->stamp, stamp);
  EXPECT_EQ(op->turnParams->profileStamp, stamp);
  // The settings take the first 312 bytes and the profile follows: byte 412 holds profile[100] =
  // 101, while byte 100 holds settings[100] = 50.
  EXPECT_EQ(params[312 + 100], profile[100]);
  EXPECT_EQ(params[100], settings[100]);
  // The slot of the null move is stamped as well, although its other bytes stay zero.
  for (const TURNMOVE_t& m : op->turnMoves->moves) EXPECT_EQ(m.stamp, stamp);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(&op->turnMoves->moves[2])[20], 9);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(&op->turnMoves->moves[1])[20], 0);
  EXPECT_EQ(op->feeds->stamp, 31);  // the feeds keep their stamp on creation
  EXPECT_EQ(op->feeds->cutFeed, 250.0);
  EXPECT_EQ(op->regions->stamp, stamp);
  EXPECT_NE(op->simSnapshot, nullptr);

  // Updating a record whose blocks are gone allocates them first.
  TurnParamsFree(&op->turnParams);
  AllocFree(op->turnMoves);
  op->turnMoves = nullptr;
  AllocFree(op->feeds);
  op->feeds = nullptr;
  // The update takes the address of a pointer; op remains the owner.
  MOP_t* raw = op.get();
  ASSERT_EQ(MopSetTurning(402, u"Other", nullptr, profile, nullptr, move, nullptr, nullptr, &feeds, nullptr, nullptr,
                          &raw),
            0);
  // The type 402 and the name passed to the update are ignored: both stay as created.
  EXPECT_EQ(op->type, 401);
  EXPECT_EQ(std::u16string(op->name), u"Face");
  ASSERT_NE(op->turnParams, nullptr);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(op->turnParams)[312 + 5], profile[5]);
  // An update stamps the feeds with the record's new stamp, whereas creation kept their 31.
  EXPECT_EQ(op->feeds->stamp, op->stamp);
  EXPECT_NE(op->stamp, stamp);
  EXPECT_EQ(MopCreateTurning(401, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr),
            -2);
}

TEST(MopStamps, ApplyTypeDefaults) {
  {
    MopPtr op = Milling(102);
    op->params->cut.upperZOn = 1;
    op->params->cut.lowerZOn = 1;
    // The first argument picks the default distance: 2.5 for 1, and 0.25 for 0 below.
    MopApplyTypeDefaults(1, op.get());
    EXPECT_EQ(op->params->cut.upperZOn, 0);
    EXPECT_EQ(op->params->cut.lowerZOn, 0);
    EXPECT_EQ(op->params->cut.stepdownType, 2);
    EXPECT_EQ(op->params->cut.stepdownPercent, 50.0);
    EXPECT_EQ(op->params->cut.stepdownDistance, 2.5);
    MopApplyTypeDefaults(0, op.get());
    EXPECT_EQ(op->params->cut.stepdownDistance, 0.25);
  }
  {
    // Old cut-direction codes: (code, cut type) -> (direction, cut type).
    struct Case {
      int32_t code, cutType, direction, newCutType;
    };
    // Codes 0 to 3 hold two choices: the direction is code / 2, and the remainder becomes the cut
    // type if that was 1, while other cut types become 2. So (3, 1) gives direction 1 and type 1,
    // and (3, 3) gives 1 and 2. Code 4 passes unchanged.
    const Case cases[] = {{0, 1, 0, 0}, {0, 0, 0, 2}, {1, 1, 0, 1}, {1, 5, 0, 2},
                          {2, 1, 1, 0}, {2, 0, 1, 2}, {3, 1, 1, 1}, {3, 3, 1, 2}, {4, 1, 4, 1}};
    for (const Case& c : cases) {
      // Each case needs a fresh record, because the call overwrites the very fields it reads: a
      // converted direction 1 would be taken for old code 1.
      MopPtr op = Milling(10);
      op->params->cut.cutDirection = c.code;
      op->params->cut.cutType = c.cutType;
      MopApplyTypeDefaults(1, op.get());
      EXPECT_EQ(op->params->cut.cutDirection, c.direction) << c.code << " " << c.cutType;
      EXPECT_EQ(op->params->cut.cutType, c.newCutType) << c.code << " " << c.cutType;
    }
  }
  {
    MopPtr op = Milling(40);  // both counts 0: the stepdown distance stays
    CUTPARAMS_t& cut = op->params->cut;
    cut.stepdownDistance = 3.0;
    cut.stepDistance = 2.0;
    MopApplyTypeDefaults(1, op.get());
    // The total is the stepdown distance plus the step distance, 3 + 2, and each part is also kept
    // as an instance step.
    EXPECT_EQ(cut.totalDepth, 5.0);
    EXPECT_EQ(cut.instanceStepSecond, 3.0);
    EXPECT_EQ(cut.instanceStepFirst, 2.0);
    EXPECT_EQ(cut.stepdownDistance, 3.0);
    // The second call works on the fields left by the first and gives 3 / 4 = 0.75.
    cut.stepdownCount = 4;
    MopApplyTypeDefaults(1, op.get());
    EXPECT_EQ(cut.stepdownDistance, 3.0 / 4);  // byte 744 over the count
  }
  {
    MopPtr op = Milling(34);  // without a tool the radius counts as 0
    CUTPARAMS_t& cut = op->params->cut;
    cut.upperZOn = cut.lowerZOn = 1;
    cut.upperZ = 10.0;
    cut.lowerZ = 2.0;
    cut.stepdownType = ZKTAX_STEPDOWNNUM;
    cut.stepdownCount = 4;
    MopApplyTypeDefaults(1, op.get());
    // The range is 10 - 2 = 8, and four steps make 2 each.
    EXPECT_EQ(cut.totalDepth, 8.0);
    EXPECT_EQ(cut.instanceStepSecond, 8.0);
    EXPECT_EQ(cut.stepdownDistance, 2.0);
    cut.stepdownType = ZKTAX_STEPDOWNPERCENTDIA;
    MopApplyTypeDefaults(1, op.get());
    EXPECT_EQ(cut.stepdownDistance, 0.0);
    cut.lowerZOn = 0;
    // The 1.0 is there to be overwritten: with the lower limit off there is no range, and the
    // distance must fall to 0.
    cut.stepdownDistance = 1.0;
    MopApplyTypeDefaults(1, op.get());
    EXPECT_EQ(cut.totalDepth, 0.0);
    EXPECT_EQ(cut.stepdownDistance, 0.0);
  }
  {
    // Engage types of the plain group: 0 sets the flags, 1 and 2 step up.
    MopPtr op = Milling(2);
    ENGRETPARAMS_t& engage = op->params->engageRetract;
    engage.engageClearanceCopy = 1.5;
    MopApplyTypeDefaults(1, op.get());
    EXPECT_EQ(engage.engageClearanceOn, 1);
    EXPECT_EQ(engage.retractLiftOn, 1);
    EXPECT_EQ(engage.engageClearance, 1.5);
    EXPECT_EQ(engage.retractLift, 1.5);
    // The same record is used again, so the flag and the clearance of 1.5 from the first call must
    // be cleared. Only the engage type is set, yet both types end at 3.
    engage.engageType = 2;
    MopApplyTypeDefaults(1, op.get());
    EXPECT_EQ(engage.engageType, 3);
    EXPECT_EQ(engage.retractType, 3);
    EXPECT_EQ(engage.engageClearanceOn, 0);
    EXPECT_EQ(engage.engageClearance, 0.0);
  }
  MopApplyTypeDefaults(1, nullptr);
}

TEST(MopStamps, UpgradeAndFixupAfterLoad) {
  MopPtr op = Milling(102);
  op->params->cut.lowerZOn = 1;
  op->params->cut.stepdownType = 1;
  // Type 102 with a lower limit and stepdown type 1 becomes 104; the fixup after loading below
  // turns it back to 102.
  ASSERT_EQ(MopUpgradeLegacyType(op.get()), 0);
  EXPECT_EQ(op->type, 104);
  // The percentages lie on both sides of 1: 0.5 and 0 are replaced by 100, while exactly 1 is
  // kept.
  op->feeds->feedFactorPercent = 0.5;
  op->feeds->firstCutPercent = 1.0;
  op->feeds->bottomCutPercent = 0.0;
  op->feeds->coolant = 2;
  MopFixupAfterLoad(op.get());
  EXPECT_EQ(op->type, 102);
  EXPECT_EQ(op->feeds->feedFactorPercent, 100.0);
  EXPECT_EQ(op->feeds->firstCutPercent, 1.0);
  EXPECT_EQ(op->feeds->bottomCutPercent, 100.0);
  EXPECT_EQ(op->feeds->coolant, 0);  // no tool

  MopPtr framed;
  ASSERT_EQ(MopCreateEmpty(150, u"Frame", OwnedOut(framed)), 0);
  ASSERT_EQ(MopUpgradeLegacyType(framed.get()), 0);
  // After the upgrade the empty record must have a params block, as the offsets are read from it.
  ASSERT_NE(framed->params, nullptr);
  EXPECT_EQ(framed->params->cut.workOffsetNumber, 54);
  EXPECT_EQ(framed->params->cut.workOffsetIncrement, 1);

  MopPtr pocket = Milling(40);
  // The pattern kind is what moves type 40 to 41.
  pocket->params->cut.patternKind = 2;
  ASSERT_EQ(MopUpgradeLegacyType(pocket.get()), 0);
  EXPECT_EQ(pocket->type, 41);
  EXPECT_EQ(MopUpgradeLegacyType(nullptr), -2);
}

TEST(MopStamps, SmallQueries) {
  // The neighbours 150 and 305 of the refused types are in the second list, to pin the borders.
  for (int32_t type : {101, 151, 152, 300, 301, 302, 303, 304}) EXPECT_EQ(MopTypeIsMachining(type), 0) << type;
  for (int32_t type : {1, 100, 150, 305, 401}) EXPECT_EQ(MopTypeIsMachining(type), 1) << type;
  MopPtr op = Milling(1);
  EXPECT_EQ(MopHasMachFeatures(op.get()), 0);
  EXPECT_EQ(MopHasMachFeatures(nullptr), 0);
  MOPPARAMSNAPSHOT_t snapshot{};
  snapshot.cut.stamp = 5;
  // Any address that is not null counts as features. This one points at the snapshot on the stack,
  // so clearing may drop it but must not free it.
  snapshot.machFeatures = reinterpret_cast<const CMopMachFeatures*>(&snapshot);
  EXPECT_EQ(MopParamSnapshotHasFeatures(&snapshot), 1);
  ASSERT_EQ(MopParamSnapshotClear(&snapshot), 0);
  EXPECT_EQ(snapshot.cut.stamp, 0);
  EXPECT_EQ(MopParamSnapshotHasFeatures(&snapshot), 0);
  EXPECT_EQ(MopParamSnapshotClear(nullptr), -9);
  MOPINFO_t info{};
  // The snapshot and info calls answer null with -9, not with the -2 of the record's setters.
  EXPECT_EQ(MopInfoFill(&info, nullptr), -9);
  op->params->cut.stockAllowance = 0.3;
  ASSERT_EQ(MopInfoFill(&info, op.get()), 0);
  EXPECT_EQ(info.stockAllowance, 0.3);
  EXPECT_EQ(info.opType, 1);
}


TEST(MopStamps, ApplyTypeDefaultsWithAMillTool) {
  MillHolder mill(MillSpec{MILL_FLAT, 10.0, 0.0, 20.0, 50.0, 0.0, 20.0});
  TOOL_t* tool = nullptr;
  ASSERT_EQ(ToolCreate(TOOLKIND_MILL, mill.get(), &tool, nullptr), 0);
  *mill.address() = nullptr;  // the holder owns it now
  MopPtr op = Milling(35);
  // The record only borrows the tool, which the test frees itself.
  op->tool = tool;
  CUTPARAMS_t& cut = op->params->cut;
  cut.upperZOn = cut.lowerZOn = 1;
  cut.upperZ = 4.0;
  cut.stepdownType = ZKTAX_STEPDOWNPERCENTDIA;
  cut.stepdownPercent = 25.0;
  cut.stepType = ZKTAX_STEPDIST;
  cut.stepDistance = 1.5;
  cut.stepCount = 4;
  MopApplyTypeDefaults(1, op.get());
  EXPECT_EQ(cut.stepdownDistance, 2.5);  // 2 x radius 5 x 25 %
  // Four steps of 1.5 span 6.
  EXPECT_EQ(cut.convertedStepover, 1.5);
  EXPECT_EQ(cut.convertedSpan, 6.0);

  // The feeds start without coolant, so the 2 found afterwards can only come from the mill.
  op->feeds->coolant = 0;
  tool->mill->coolant = 2;
  MopFixupAfterLoad(op.get());
  EXPECT_EQ(op->feeds->coolant, 2);  // the tool's coolant
  // The record outlives the tool, so it must let go of it before ToolFree or it would be left with
  // a dangling pointer.
  op->tool = nullptr;
  (void)ToolFree(&tool);
}

}  // namespace
