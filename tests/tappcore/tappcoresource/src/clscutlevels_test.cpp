/*
 * Checks how a toolpath is divided into cutting levels and how each level gets a ZLEVEL marker in
 * front. Records are collected into a list, split into blocks at the motion markers, grouped into
 * levels by the lowest z of the CUT blocks, and written back as a new ring. Apply runs the whole
 * chain and returns a code, while the single steps throw CZelbrikException with a code inside.
 * AppendPass and PassRecords supply matching input and expectation for the tests that compare
 * whole toolpaths.
 */
#include "clscutlevels.h"

#include <gtest/gtest.h>

#include <vector>

#include "cls_fixture.h"
#include "clsappend.h"
#include "clsmotion.h"
#include "error.h"
#include "error_recorder.h"

namespace {

using Modifier = CCutLevelsToolpathModifier;
using clsshape::ExpectRecords;
using clsshape::Go;
using clsshape::Marker;
using clsshape::Rec;

constexpr int32_t TRANSFER = CLS_MOTION_TRANSFER;
constexpr int32_t CUT = CLS_MOTION_CUT;
constexpr int32_t RETRACT = CLS_MOTION_RETRACT;
constexpr int32_t ZLEVEL = CLS_MOTION_ZLEVEL;

// One pass: transfer to above the start, cut along +X at z, retract.
void AppendPass(ToolpathBuilder& builder, double y, double z) {
  builder.Color(TRANSFER).Goto(0, y, 10).Color(CUT).Goto(0, y, z).Goto(5, y, z).Color(RETRACT).Goto(5, y, 10);
}

// Has to mirror AppendPass record for record. A pass is 7 records, with the RETRACT marker at
// index 5, and the tests rely on both numbers when they slice or count.
std::vector<Rec> PassRecords(double y, double z) {
  return {Marker(TRANSFER), Go(0, y, 10), Marker(CUT), Go(0, y, z), Go(5, y, z), Marker(RETRACT), Go(5, y, 10)};
}

std::vector<Rec> Concat(std::initializer_list<std::vector<Rec>> parts) {
  std::vector<Rec> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Removal has to come first: a ZLEVEL marker does not open a block but joins the current one, so
// Apply alone would carry old markers along beside the new ones. If removal fails, its code is
// returned and Apply does not run.
int32_t Remark(CLS_t* toolpath) {
  const int32_t removed = Modifier::RemoveLevelMarkers(toolpath);
  return removed != 0 ? removed : Modifier::Apply(toolpath);
}

// The 100 / 101 at 5 / 115, twice at 5, then at 3 fixture.
ToolpathPtr TwoLevels() {
  ToolpathBuilder builder;
  AppendPass(builder, 0, 5);
  AppendPass(builder, 1, 5);
  AppendPass(builder, 2, 3);
  return builder.Take();
}

TEST(ClsCutLevels, EachLevelGetsOneMarkerBeforeItsLeadIn) {
  ToolpathPtr tp = TwoLevels();
  const CLSToolOp_t* firstRecord = tp->records;
  const int32_t id = tp->id;
  ASSERT_EQ(Modifier::Apply(tp.get()), 0);
  // The second cut at 5 stays in the first level; the second level begins
  // with the RETRACT after it.
  const std::vector<Rec> first = PassRecords(0, 5);
  // A level ends with its last CUT block, and whatever follows is the lead-in of the next. The
  // second pass is therefore cut after 5 records, and its RETRACT marker and goto go to the level
  // at 3.
  const std::vector<Rec> second = PassRecords(1, 5);
  const std::vector<Rec> third = PassRecords(2, 3);
  ExpectRecords(tp.get(), Concat({{Marker(ZLEVEL)},
                                  first,
                                  std::vector<Rec>(second.begin(), second.begin() + 5),
                                  {Marker(ZLEVEL)},
                                  std::vector<Rec>(second.begin() + 5, second.end()),
                                  third}));
  EXPECT_EQ(tp->id, id);
  EXPECT_NE(tp->records, firstRecord);  // the rebuilt ring replaced the old one
}

TEST(ClsCutLevels, RunningBothStepsAgainGivesTheSameToolpath) {
  // Markers of an earlier run, at the front, inside and at the end.
  ToolpathBuilder builder;
  builder.Color(ZLEVEL).Color(ZLEVEL);
  AppendPass(builder, 0, 5);
  builder.Color(ZLEVEL);
  AppendPass(builder, 1, 5);
  AppendPass(builder, 2, 3);
  builder.Color(ZLEVEL);
  ToolpathPtr tp = builder.Take();
  ToolpathPtr clean = TwoLevels();

  ASSERT_EQ(Remark(tp.get()), 0);
  ASSERT_EQ(Remark(clean.get()), 0);
  ExpectSameRecords(tp.get(), clean.get());
  ASSERT_EQ(Remark(tp.get()), 0);
  ExpectSameRecords(tp.get(), clean.get());
  // Three passes of 7 records and two level markers.
  EXPECT_EQ(RingNodes(tp->records).size(), 23u);
}

TEST(ClsCutLevels, RemoveLevelMarkersTakesEveryMarkerToTheFreeRing) {
  ToolpathPtr tp = ToolpathBuilder()
                       .Color(ZLEVEL)
                       .Color(ZLEVEL)
                       .Goto(0, 0, 0)
                       .Color(ZLEVEL)
                       .Color(ZLEVEL)
                       .Goto(1, 0, 0)
                       .Color(ZLEVEL)
                       .Take();
  ASSERT_EQ(Modifier::RemoveLevelMarkers(tp.get()), 0);
  ExpectRecords(tp.get(), {Go(0, 0, 0), Go(1, 0, 0)});
  // The removed markers leave the record ring but stay with the toolpath in its free ring. The
  // fixture has them in pairs and at both ends, so the head of the ring has to move as well.
  EXPECT_EQ(RingNodes(tp->freeRing).size(), 5u);

  ToolpathPtr onlyMarkers = ToolpathBuilder().Color(ZLEVEL).Color(ZLEVEL).Take();
  ASSERT_EQ(Modifier::RemoveLevelMarkers(onlyMarkers.get()), 0);
  EXPECT_EQ(onlyMarkers->records, nullptr);
  ToolpathPtr empty = NewToolpath();
  EXPECT_EQ(Modifier::RemoveLevelMarkers(empty.get()), 0);

  ScopedErrorRecorder errors;
  EXPECT_EQ(Modifier::RemoveLevelMarkers(nullptr), ERR_NULL_OBJECT);
  EXPECT_EQ(Modifier::Apply(nullptr), ERR_NULL_OBJECT);
  EXPECT_EQ(errors.Codes(), (std::vector<int32_t>{ERR_NULL_OBJECT, ERR_NULL_OBJECT}));
}

TEST(ClsCutLevels, BlocksOpenAtMarkersOfAnotherMotionCode) {
  // A repeated CUT, a ZLEVEL and a 202 marker join the current block; the
  // first block has code 100 even when a CUT marker opens the toolpath.
  ToolpathPtr tp = ToolpathBuilder()
                       .Color(CUT)
                       .Goto(0, 0, 1)
                       .Color(RETRACT)
                       .Color(CUT)
                       .Color(CUT)
                       .Color(ZLEVEL)
                       .Color(CLS_MOTION_FEEDFACTOR_CUT)
                       .Goto(1, 0, 0)
                       .Color(CLS_MOTION_TURN_APPROACH)
                       .Color(CLS_MOTION_CUT_TRANSITION)
                       .Take();
  const ClsRecordList records = Modifier::CollectRecords(tp.get());
  const std::vector<CLSMOTIONBLOCK_t> blocks = Modifier::SplitMotionBlocks(records);
  std::vector<int32_t> codes;
  std::vector<size_t> sizes;
  for (const CLSMOTIONBLOCK_t& block : blocks) {
    codes.push_back(block.code);
    sizes.push_back(block.records.size());
  }
  EXPECT_EQ(codes, (std::vector<int32_t>{TRANSFER, RETRACT, CUT, CLS_MOTION_TURN_APPROACH, CLS_MOTION_CUT_TRANSITION}));
  // The ten records fall into blocks of 2, 1, 5, 1 and 1. The 5 are both CUT markers, the ZLEVEL,
  // the 202 marker and the goto, since neither a repeated code nor those two markers opens a
  // block.
  EXPECT_EQ(sizes, (std::vector<size_t>{2, 1, 5, 1, 1}));
  EXPECT_EQ(Modifier::JoinBlocks(blocks), records);
  EXPECT_DOUBLE_EQ(Modifier::BlockLowestZ(blocks[2]), 0.0);
  EXPECT_TRUE(Modifier::SplitMotionBlocks({}).empty());
}

TEST(ClsCutLevels, BlockFailuresCarryTheirCodes) {
  ToolpathPtr tp = ToolpathBuilder().Color(CUT).Text(u"A", u"").Take();
  const CLSMOTIONBLOCK_t noPosition{CUT, Modifier::CollectRecords(tp.get())};
  const CLSMOTIONBLOCK_t transfer{TRANSFER, {}};
  const CLSMOTIONBLOCK_t nullEntry{CUT, {nullptr}};
  // A CUT block without a position, a block that is not CUT, and a null record each have their own
  // code, which is why the loop catches the exception instead of only expecting a throw.
  const std::vector<std::pair<const CLSMOTIONBLOCK_t*, int32_t>> cases = {
      {&noPosition, ERR_FAILED}, {&transfer, ERR_BAD_ARGUMENT}, {&nullEntry, ERR_NULL_OBJECT}};
  for (const auto& [block, code] : cases) {
    try {
      (void)Modifier::BlockLowestZ(*block);
      ADD_FAILURE() << "no exception for " << code;
    } catch (const Modifier::CZelbrikException& failure) {
      EXPECT_EQ(failure.code, code);
    }
  }
  EXPECT_THROW((void)Modifier::SplitMotionBlocks({tp->records, nullptr}), Modifier::CZelbrikException);
  EXPECT_THROW((void)Modifier::CollectRecords(nullptr), Modifier::CZelbrikException);
}

TEST(ClsCutLevels, CutsWithoutPositionsStartNoLevel) {
  // The CUT block of texts alone is passed over: one level for both cuts.
  ToolpathBuilder builder;
  AppendPass(builder, 0, 5);
  builder.Color(CUT).Text(u"PPRINT", u"X").Color(RETRACT);
  AppendPass(builder, 1, 5);
  ToolpathPtr tp = builder.Take();
  // BlockLowestZ would throw for the text-only CUT block, so grouping has to pass over it rather
  // than fail. Its records are kept: the one level holds all 7 + 3 + 7.
  const std::vector<CLSCUTLEVEL_t> levels = Modifier::GroupLevels(Modifier::CollectRecords(tp.get()));
  ASSERT_EQ(levels.size(), 1u);
  EXPECT_EQ(levels[0].z, 5.0);
  EXPECT_EQ(levels[0].records.size(), RingNodes(tp->records).size());
}

TEST(ClsCutLevels, AToolpathWithoutCutBlocksStaysAsItIs) {
  // A leading CUT marker lies in block 0 (code 100): no CUT block at all.
  ToolpathPtr tp = ToolpathBuilder().Color(CUT).Goto(0, 0, 0).Goto(1, 0, 0).Take();
  const CLSToolOp_t* firstRecord = tp->records;
  ASSERT_EQ(Modifier::Apply(tp.get()), 0);
  // The same head record shows that the ring was not rebuilt, unlike a run that finds levels.
  EXPECT_EQ(tp->records, firstRecord);
  ExpectRecords(tp.get(), {Marker(CUT), Go(0, 0, 0), Go(1, 0, 0)});
  ToolpathPtr empty = NewToolpath();
  EXPECT_EQ(Modifier::Apply(empty.get()), 0);
  EXPECT_EQ(empty->records, nullptr);
}

TEST(ClsCutLevels, LevelsOfOneHeightMergeAndANewHeightOpensALevel) {
  ToolpathBuilder builder;
  AppendPass(builder, 0, 5);
  AppendPass(builder, 1, 3);
  AppendPass(builder, 2, 3);
  AppendPass(builder, 3, 1);
  ToolpathPtr tp = builder.Take();
  const std::vector<CLSCUTLEVEL_t> levels = Modifier::GroupLevels(Modifier::CollectRecords(tp.get()));
  ASSERT_EQ(levels.size(), 3u);
  EXPECT_EQ(levels[0].z, 5.0);
  EXPECT_EQ(levels[1].z, 3.0);
  EXPECT_EQ(levels[2].z, 1.0);
  // The first level stops after its CUT block, 5 records in. The second takes the 2 retract
  // records left over, the whole second pass and 5 records of the third, 14 in all; the last gets
  // 2 + 7. Together that is 28, four passes with nothing lost or doubled.
  EXPECT_EQ(levels[0].records.size(), 5u);
  EXPECT_EQ(levels[1].records.size(), 2u + 7u + 5u);
  EXPECT_EQ(levels[2].records.size(), 2u + 7u);
}

TEST(ClsCutLevels, OutOfMemoryLeavesTheToolpathUntouched) {
  ToolpathPtr original = TwoLevels();
  // Fails the first allocation, then the second and so on, until Apply succeeds because it needs
  // fewer than failAt. Each round builds a fresh toolpath before the fault is set, so only
  // allocations inside Apply are counted, and the fault ends before the comparison.
  for (int64_t failAt = 1; failAt < 200; ++failAt) {
    ToolpathPtr tp = TwoLevels();
    int32_t result = 0;
    {
      ScopedErrorRecorder errors;
      AllocFault fault(failAt);
      result = Modifier::Apply(tp.get());
    }
    if (result == 0) break;
    EXPECT_EQ(result, ERR_OUT_OF_MEMORY) << failAt;
    ExpectSameRecords(tp.get(), original.get());
  }
}

TEST(ClsCreateFromRecords, CopiesTheRecordsIntoAZeroToolpath) {
  ToolpathPtr source = ToolpathBuilder().Goto(1, 2, 3).Color(CUT).Text(u"A", u"B").Take();
  source->toolRadius = 4;
  const ClsRecordList records = Modifier::CollectRecords(source.get());
  CLS_t* created = nullptr;
  // The new ring follows the order of the list, not of the source: the text comes first, then the
  // goto. Fields such as toolRadius are not taken over, and each payload is a copy of its own.
  ASSERT_EQ(ClsCreateFromRecords({records[2], records[0]}, &created), 0);
  ToolpathPtr copy(created);
  EXPECT_EQ(copy->id, 0);
  EXPECT_EQ(copy->toolRadius, 0);
  ASSERT_EQ(RingNodes(copy->records).size(), 2u);
  EXPECT_EQ(copy->records->type, CLS_TEXT);
  EXPECT_NE(copy->records->payload, records[2]->payload);
  EXPECT_EQ(RecordPoint(BsListNext(copy->records)).y, 2);

  CLS_t* none = nullptr;
  try {
    (void)ClsCreateFromRecords({records[0], nullptr}, &none);
    ADD_FAILURE() << "no exception";
  } catch (const Modifier::CZelbrikException& failure) {
    EXPECT_EQ(failure.code, ERR_NULL_OBJECT);
  }
  // The output pointer stays null when a later entry fails, so the caller has nothing to free.
  EXPECT_EQ(none, nullptr);
  EXPECT_THROW((void)ClsCreateFromRecords(records, nullptr), Modifier::CZelbrikException);
}

}  // namespace
