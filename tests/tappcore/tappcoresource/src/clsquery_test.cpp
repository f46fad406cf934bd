/*
 * Checks the read-only lookups on a toolpath's record ring, such as positions, feed mode, markers,
 * coolant and event codes, together with a few small setters and the freeing of single records.
 * The tests build a short toolpath, take its nodes as a vector in ring order and compare each
 * answer with the node at a known index. The recurring question is where a walk ends: some lookups
 * stop at the ends of the toolpath, others go round the ring, and some count the record asked at
 * while others leave it out. Empty and null input must give neutral values without an error
 * report.
 */
#include "clsquery.h"

#include <gtest/gtest.h>

#include <vector>

#include "cls_fixture.h"
#include "bslist.h"
#include "clsappend.h"
#include "clsmotion.h"
#include "error.h"
#include "error_recorder.h"

namespace {

// The nodes 1, 3 and 4 are positions of three different record types, and all of them count.
// FEDRAT and RAPID both set a feed mode, so the last such record is node 5.
TEST(ClsQuery, PositionLookupsStopAtTheEnds) {
  ToolpathPtr tp = ToolpathBuilder()
                       .Text(u"MOTION", u"START")
                       .Goto(1, 0, 0)
                       .Fedrat(100)
                       .GotoAxis({2, 0, 0}, {0, 0, 1})
                       .Goto5Ax({3, 0, 0}, {0, 0, 1})
                       .Rapid()
                       .Text(u"END", u"")
                       .Take();
  const std::vector<CLSToolOp_t*> n = RingNodes(tp->records);
  EXPECT_EQ(ClsFirstPositionRecord(tp.get()), n[1]);
  EXPECT_EQ(ClsLastPositionRecord(tp.get()), n[4]);
  EXPECT_EQ(ClsNextPositionRecord(tp.get(), n[1]), n[3]);
  EXPECT_EQ(ClsNextPositionRecord(tp.get(), n[4]), nullptr);  // no going round
  EXPECT_EQ(ClsPrevPositionRecord(tp.get(), n[3]), n[1]);
  EXPECT_EQ(ClsPrevPositionRecord(tp.get(), n[1]), nullptr);
  // Without the toolpath the walk goes round the ring.
  EXPECT_EQ(ClsNextPositionRecord(nullptr, n[4]), n[1]);
  EXPECT_EQ(ClsPrevPositionRecord(nullptr, n[1]), n[4]);
  EXPECT_EQ(ClsLastRecordOfType(CLS_FEDRAT, tp.get()), n[2]);
  EXPECT_EQ(ClsLastFeedModeRecord(tp.get()), n[5]);
  EXPECT_EQ(ClsFindMotionStart(tp.get()), n[0]);
  // MOTION START is the head of the ring here. The answer is null and not the END record that
  // precedes it round the ring.
  EXPECT_EQ(ClsRecordBeforeMotionStart(tp.get()), nullptr);
}

// The memo's search agrees with the whole search while a toolpath grows at
// its end, record by record, and searches it all when its record is gone.
TEST(ClsQuery, FeedModeMemoAgreesWithTheWholeSearch) {
  ToolpathPtr source = ToolpathBuilder()
                           .Goto(1, 0, 0)
                           .Fedrat(100)
                           .Goto(2, 0, 0)
                           .Rapid()
                           .Rapid()
                           .Goto(3, 0, 0)
                           .Fedrat(200)
                           .Text(u"END", u"")
                           .Take();
  ToolpathPtr grown = NewToolpath();
  // A memo with all fields zero is the starting state, and an empty toolpath leaves the answer
  // null.
  CLSFEEDMEMO_t memo{};
  EXPECT_EQ(ClsLastFeedModeRecordMemo(grown.get(), &memo), nullptr);
  // RingNodes returns a separate vector, so unlinking records does not disturb the loop. The
  // records themselves move from one ring to the other, so each has one owner at a time and the
  // pointers stay comparable.
  for (CLSToolOp_t* record : RingNodes(source->records)) {
    ASSERT_EQ(BsListRemove(record, &source->records), 0);
    ASSERT_EQ(BsListAppend(record, &grown->records), 0);
    EXPECT_EQ(ClsLastFeedModeRecordMemo(grown.get(), &memo), ClsLastFeedModeRecord(grown.get()));
    // Asked again with nothing appended.
    EXPECT_EQ(ClsLastFeedModeRecordMemo(grown.get(), &memo), ClsLastFeedModeRecord(grown.get()));
  }
  const std::vector<CLSToolOp_t*> n = RingNodes(grown->records);
  EXPECT_EQ(memo.feedMode, n[6]);
  // A memo of another toolpath: its record is never met, the whole is searched.
  ToolpathPtr other = ToolpathBuilder().Goto(0, 0, 0).Take();
  CLSFEEDMEMO_t foreign{other->records, nullptr};
  EXPECT_EQ(ClsLastFeedModeRecordMemo(grown.get(), &foreign), n[6]);
  EXPECT_EQ(ClsLastFeedModeRecordMemo(grown.get(), nullptr), n[6]);
  // The same memo has just answered n[6] for the grown toolpath. Asked about the other one, which
  // holds a single GOTO, it must not repeat that record.
  EXPECT_EQ(ClsLastFeedModeRecordMemo(other.get(), &foreign), nullptr);
}

// Lookups that return a record give null, codes give -1 and the event question gives false. The
// recorder spans all the calls, so a single report anywhere fails the last check.
TEST(ClsQuery, NullAndEmptyGiveNeutralResultsWithoutReport) {
  ScopedErrorRecorder errors;
  ToolpathPtr empty = NewToolpath();
  for (const CLS_t* tp : {static_cast<const CLS_t*>(nullptr), static_cast<const CLS_t*>(empty.get())}) {
    EXPECT_EQ(ClsFirstPositionRecord(tp), nullptr);
    EXPECT_EQ(ClsLastPositionRecord(tp), nullptr);
    EXPECT_EQ(ClsLastRecordOfType(CLS_GOTO, tp), nullptr);
    EXPECT_EQ(ClsLastFeedModeRecord(tp), nullptr);
    CLSFEEDMEMO_t memo{};
    EXPECT_EQ(ClsLastFeedModeRecordMemo(tp, &memo), nullptr);
    EXPECT_EQ(ClsFirstColorCode(tp), -1);
    EXPECT_EQ(ClsLastColorCode(tp), -1);
    EXPECT_EQ(ClsLastMotionKind(tp), -1);
    EXPECT_EQ(ClsColorCodeAt(tp, nullptr), -1);
    EXPECT_EQ(ClsMotionMarkerAt(tp, nullptr), nullptr);
    EXPECT_EQ(ClsFindMotionStart(tp), nullptr);
    EXPECT_EQ(ClsRecordBeforeMotionStart(tp), nullptr);
    EXPECT_FALSE(ClsHasEvent1Or512(tp));
  }
  // Null and empty differ here: a null toolpath gives 0, the same code as the word NONE, while an
  // empty one gives -1 for nothing found.
  EXPECT_EQ(ClsCoolantBefore(nullptr, nullptr), 0);
  EXPECT_EQ(ClsCoolantBefore(empty.get(), nullptr), -1);
  EXPECT_EQ(ClsNextPositionRecord(empty.get(), nullptr), nullptr);
  EXPECT_EQ(ClsMsysAxisCode(nullptr), -1);
  EXPECT_TRUE(errors.Codes().empty());
}

// A record's colour code is that of the nearest marker at or before it, but its motion kind comes
// from the nearest marker that has a kind. At node 3 the code is therefore ZLEVEL, while the kind
// still comes from the APPROACH marker at node 0.
TEST(ClsQuery, MarkersInForce) {
  ToolpathPtr tp = ToolpathBuilder()
                       .Color(CLS_MOTION_APPROACH)
                       .Goto(0, 0, 1)
                       .Color(CLS_MOTION_ZLEVEL)
                       .Goto(0, 0, 0)
                       .Color(CLS_MOTION_CUT)
                       .Goto(1, 0, 0)
                       .Color(CLS_MOTION_ZLEVEL)
                       .Goto(2, 0, 0)
                       .Take();
  const std::vector<CLSToolOp_t*> n = RingNodes(tp->records);
  EXPECT_EQ(ClsFirstColorCode(tp.get()), CLS_MOTION_APPROACH);
  EXPECT_EQ(ClsLastColorCode(tp.get()), CLS_MOTION_ZLEVEL);
  EXPECT_EQ(ClsLastMotionKind(tp.get()), CLS_KIND_CUT);  // ZLEVEL has no kind
  EXPECT_EQ(ClsColorCodeAt(tp.get(), n[3]), CLS_MOTION_ZLEVEL);
  EXPECT_EQ(ClsMotionKindAt(tp.get(), n[3]), CLS_KIND_APPROACH);
  EXPECT_EQ(ClsMotionMarkerAt(tp.get(), n[4]), n[4]);  // the record itself counts
  EXPECT_EQ(ClsMotionKindAt(tp.get(), n[7]), CLS_KIND_CUT);
}

TEST(ClsQuery, RecordBeforeMotionStart) {
  ToolpathPtr tp = ToolpathBuilder().Text(u"PARTNO", u"A").Text(u"MOTION", u"START").Take();
  EXPECT_EQ(ClsRecordBeforeMotionStart(tp.get()), tp->records);
  // The keyword alone is not enough: MOTION with STOP is not taken for the start.
  ToolpathPtr other = ToolpathBuilder().Text(u"MOTION", u"STOP").Take();
  EXPECT_EQ(ClsFindMotionStart(other.get()), nullptr);
}

// The search walks backwards from the given record and accepts only known words. From node 3 it
// passes ON at node 2 and finds MIST at node 0.
TEST(ClsQuery, CoolantBeforeARecord) {
  ToolpathPtr tp = ToolpathBuilder()
                       .Text(u"COOLANT", u"MIST")
                       .Goto(0, 0, 0)
                       .Text(u"COOLANT", u"ON")  // not one of the words: passed over
                       .Goto(1, 0, 0)
                       .Text(u"COOLANT", u"FLOOD")
                       .Take();
  const std::vector<CLSToolOp_t*> n = RingNodes(tp->records);
  EXPECT_EQ(ClsCoolantBefore(tp.get(), n[3]), CLS_COOLANT_MIST);
  // Never the record asked at: before the FLOOD record it is still MIST.
  EXPECT_EQ(ClsCoolantBefore(tp.get(), n[4]), CLS_COOLANT_MIST);
  // At the first record the walk goes round from the last, the first excluded.
  EXPECT_EQ(ClsCoolantBefore(tp.get(), n[0]), CLS_COOLANT_FLOOD);
  ToolpathPtr lone = ToolpathBuilder().Text(u"COOLANT", u"AIR").Take();
  // With one record in the ring the walk comes straight back to the excluded record, so nothing is
  // found.
  EXPECT_EQ(ClsCoolantBefore(lone.get(), lone->records), -1);
  // The position in this array is the expected code, from NONE as 0 to AIR as 4, so the order must
  // not change.
  const char16_t* words[] = {u"NONE", u"FLOOD", u"MIST", u"THROUGH", u"AIR"};
  for (int32_t i = 0; i < 5; ++i) {
    ToolpathPtr one = ToolpathBuilder().Text(u"COOLANT", words[i]).Goto(0, 0, 0).Take();
    EXPECT_EQ(ClsCoolantBefore(one.get(), BsListNext(one->records)), i);
  }
}

// The two tables are not inverses of each other. Kind 2 gives colour 5, which leads back to kind
// 4, and kind 3 gives colour 7, which leads back to kind 6. Values outside the tables fall back to
// kind 1 and to colour 3.
TEST(ClsQuery, PaintColourTables) {
  const int32_t colourToKind[][2] = {{2, 7}, {3, 1}, {4, 5}, {5, 4}, {6, 8}, {7, 6}, {8, 9}, {0, 1}, {9, 1}, {-1, 1}};
  for (const auto& row : colourToKind) EXPECT_EQ(ClsPaintColorToMotionKind(row[0]), row[1]) << row[0];
  const int32_t kindToColour[][2] = {{2, 5}, {4, 5}, {3, 7}, {6, 7},  {5, 4}, {7, 2},
                                     {8, 6}, {9, 8}, {1, 3}, {10, 3}, {-1, 3}};
  for (const auto& row : kindToColour) EXPECT_EQ(ClsMotionKindToPaintColor(row[0]), row[1]) << row[0];
}

TEST(ClsQuery, EventCodesByType) {
  ToolpathPtr tp = ToolpathBuilder().Goto(0, 0, 0).GotoAxis({0, 0, 0}, {0, 0, 1}).Take();
  const POINT3_t up{0, 0, 1};
  // The append functions report success with any value from zero up, so the checks use GE and not
  // equality with zero.
  EXPECT_GE(ClsAppendArc(&up, &up, 1, tp.get(), nullptr), 0);
  EXPECT_GE(ClsAppendCycle(100, 1, 0, 1, 0, 1, 1, 0, 0, 0, tp.get()), 0);
  EXPECT_GE(ClsAppendRotAxis(false, u"A", 10, true, nullptr, 0, false, 0, tp.get(), nullptr), 0);
  EXPECT_GE(ClsAppendFedrat(u"MMPM", 1, tp.get()), 0);
  // The nodes are collected after the last append, so the indices below follow the order of the
  // calls.
  const std::vector<CLSToolOp_t*> n = RingNodes(tp->records);
  ClsPayload<CLSGOTO_t>(n[0])->event = 11;
  ClsPayload<CLSGOTOAXIS_t>(n[1])->event = 12;
  ClsPayload<CLSCIRCLE_t>(n[2])->event = 13;
  ClsPayload<CLSCYCLE_t>(n[3])->event = 14;
  // A rotation keeps its code in eventStatus, where the other records here use event. The FEDRAT
  // record at the end has no code set and must give 0.
  ClsPayload<CLSROTAXIS_t>(n[4])->eventStatus = 15;
  const int32_t expected[] = {11, 12, 13, 14, 15, 0};
  for (size_t i = 0; i < n.size(); ++i) EXPECT_EQ(ClsRecordEventCode(n[i]), expected[i]) << i;
  EXPECT_FALSE(ClsHasEvent1Or512(tp.get()));
  // None of the codes 11 to 15 counts for this question, so changing one record to 512 is enough
  // to turn the answer.
  ClsPayload<CLSCIRCLE_t>(n[2])->event = 512;
  EXPECT_TRUE(ClsHasEvent1Or512(tp.get()));
  n[2]->flags |= CLS_FLAG_NO_EVENT;  // hidden from the event queries
  EXPECT_EQ(ClsRecordEventCode(n[2]), 0);
  EXPECT_FALSE(ClsHasEvent1Or512(tp.get()));
  EXPECT_EQ(ClsRecordEventCode(nullptr), 0);
}

TEST(ClsQuery, SmallHelpers) {
  ScopedErrorRecorder errors;
  CLSTEXT_t text{};
  EXPECT_EQ(ClsTextSet(&text, u"SPINDL", u"ON,CLW"), 0);
  EXPECT_EQ(std::u16string(text.keyword), u"SPINDL");
  EXPECT_EQ(std::u16string(text.params), u"ON,CLW");
  EXPECT_EQ(ClsTextSet(nullptr, u"A", u"B"), ERR_NULL_OBJECT);
  // The list holds exactly one code, so the successful call before reported nothing and the null
  // target was reported once.
  EXPECT_EQ(errors.Codes(), std::vector<int32_t>{ERR_NULL_OBJECT});

  ToolpathPtr tp = NewToolpath();
  const POINT3_t origin{0, 0, 0};
  CLSROTATESETTINGS_t settings{};
  EXPECT_GE(ClsAppendRotate(0, &origin, &settings, tp.get()), 0);
  EXPECT_GE(ClsAppendRotate(1, &origin, &settings, tp.get()), 0);
  // Only the first of the two ROTATE records changes. The later call with 2 leaves the field at 1,
  // and a null toolpath is accepted.
  ClsSetRotateDirection(1, tp.get());
  EXPECT_EQ(ClsPayload<CLSROTATE_t>(tp->records)->clockwise, 1);
  EXPECT_EQ(ClsPayload<CLSROTATE_t>(BsListNext(tp->records))->clockwise, 0);
  ClsSetRotateDirection(2, tp.get());
  EXPECT_EQ(ClsPayload<CLSROTATE_t>(tp->records)->clockwise, 1);
  ClsSetRotateDirection(0, nullptr);

  // The code is 301 for a Z axis equal to (0, 0, 1) within a very small tolerance, and 302
  // otherwise. A deviation of 1e-15 is still accepted, but 1e-13 in Y is already too much.
  const POINT3_t axes[][1] = {{{0, 0, 1}}, {{0, 0, -1}}, {{0, 1e-13, 1}}, {{0, 0, 1 + 1e-15}}};
  const int32_t codes[] = {301, 302, 302, 301};
  for (int i = 0; i < 4; ++i) {
    tp->msys.zAxis = axes[i][0];
    EXPECT_EQ(ClsMsysAxisCode(tp.get()), codes[i]) << i;
  }
}

TEST(ClsFreeRecord, FreesLoneRecordsByType) {
  // Every type of the fixture, freed one by one off the ring; LSan checks.
  ToolpathPtr tp = NewToolpath();
  BuildEveryType(tp.get(), 1);
  CLSToolOp_t* record = nullptr;
  while (tp->records != nullptr) {
    // The record is taken off the ring before it is freed, so the ring never links to freed
    // memory.
    BsListPopFirst(&tp->records, &record);
    ClsFreeRecord(&record);
    EXPECT_EQ(record, nullptr);
  }
  // Both forms of nothing are accepted: a null address, and the address of a pointer that the loop
  // has left null.
  ClsFreeRecord(nullptr);
  ClsFreeRecord(&record);
}

// The shallow free leaves a cycle's expanded motion to its other owner but
// frees every payload block itself.
TEST(ClsFreeRecord, ShallowFreeKeepsTheNestedMotion) {
  ToolpathPtr tp = NewToolpath();
  BuildEveryType(tp.get(), 1);
  CLS_t* motion = nullptr;
  CLSToolOp_t* record = nullptr;
  while (tp->records != nullptr) {
    BsListPopFirst(&tp->records, &record);
    // The pointer must be saved before the shallow free, because the cycle's payload that holds it
    // is gone afterwards.
    if (record->type == CLS_CYCLE) motion = ClsPayload<CLSCYCLE_t>(record)->motion;
    ClsFreeRecordShallow(&record);
    EXPECT_EQ(record, nullptr);
  }
  // This also fails if the fixture made no cycle, in which case the checks below would have
  // nothing to look at.
  ASSERT_NE(motion, nullptr);
  EXPECT_NE(motion->records, nullptr);
  // The test is now the only owner of the motion, so it has to destroy it.
  ClsDestroy(&motion);
}

}  // namespace
