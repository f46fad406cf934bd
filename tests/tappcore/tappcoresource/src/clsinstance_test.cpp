/*
 * Checks the functions that repeat a toolpath section inside the same toolpath, as a grid in X and
 * Y or as levels in Z, and the one that moves a record to the free ring. Short results are
 * compared record by record. For longer ones Texts collects the captions and CopyStarts the entry
 * points, finding each linked copy by the colour markers of its entry link. Failing calls are
 * followed by a check that the toolpath still holds its old records.
 */
#include "clsinstance.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cls_fixture.h"
#include "clsappend.h"
#include "error_recorder.h"

namespace {

using clsshape::ExpectRecords;
using clsshape::Go;
using clsshape::Marker;
using clsshape::Other;

// Takes the params of each text record, not its keyword. The strings are copied, so the result
// does not depend on the toolpath staying alive.
std::vector<std::u16string> Texts(const CLS_t* toolpath) {
  std::vector<std::u16string> texts;
  for (CLSToolOp_t* record : RingNodes(toolpath->records)) {
    if (record->type == CLS_TEXT) texts.push_back(ClsPayload<CLSTEXT_t>(record)->params);
  }
  return texts;
}

// Each copy's first cutting position (the third position of its entry link).
std::vector<POINT3_t> CopyStarts(const CLS_t* toolpath) {
  std::vector<POINT3_t> starts;
  std::vector<CLSToolOp_t*> nodes = RingNodes(toolpath->records);
  for (size_t i = 0; i + 1 < nodes.size(); ++i) {
    // An entry link reads 100, GOTO, 98, GOTO, 101, GOTO. Looking for 98 two records before 101
    // tells a link from a 101 that belongs to the section itself. The test i >= 4 leaves room for
    // the link's start and comes before nodes[i - 2], where a smaller unsigned index would wrap
    // around.
    if (nodes[i]->type == CLS_COLOR && ClsRecordColorCode(nodes[i]) == 101 && i >= 4 &&
        nodes[i - 2]->type == CLS_COLOR && ClsRecordColorCode(nodes[i - 2]) == 98) {
      starts.push_back(*ClsPositionPoint(nodes[i + 1]));
    }
  }
  return starts;
}

ToolpathPtr Section() {
  return ToolpathBuilder().Text(u"MOTION", u"START").Goto(0, 0, 0).Goto(1, 0, 0).Text(u"END", u"").Take();
}

TEST(ClsInstanceGrid, LinkedCopiesRowByRowWithTheirNumbers) {
  ToolpathPtr tp = Section();
  // Three columns by two rows make six instances. The section itself is the first, so five copies
  // are added, captioned 2 to 6.
  ASSERT_EQ(ClsInstanceGrid(50, 0, 3, 2, 10, 20, tp.get()), 0);
  EXPECT_EQ(Texts(tp.get()), (std::vector<std::u16string>{u"START", u"INSTANCE # 2", u"INSTANCE # 3", u"INSTANCE # 4",
                                                          u"INSTANCE # 5", u"INSTANCE # 6", u""}));
  const std::vector<POINT3_t> starts = CopyStarts(tp.get());
  // X runs first: the rest of the row at y 0, then the whole row at y 20, whose first copy is back
  // at x 0.
  const std::vector<POINT3_t> expected = {{10, 0, 0}, {20, 0, 0}, {0, 20, 0}, {10, 20, 0}, {20, 20, 0}};
  ASSERT_EQ(starts.size(), expected.size());
  for (size_t i = 0; i < starts.size(); ++i) {
    EXPECT_EQ(starts[i].x, expected[i].x);
    EXPECT_EQ(starts[i].y, expected[i].y);
  }
}

TEST(ClsInstanceGrid, ALinkedCopyIsEnteredFromTheClearanceBeforeTheTail) {
  ToolpathPtr tp = Section();
  ASSERT_EQ(ClsInstanceGrid(50, 0, 2, 1, 10, 0, tp.get()), 0);
  // The copy is shifted by 10 in X. Its link comes in at the clearance height 50, goes down to the
  // first point and names that point again after marker 101, where the copied moves begin. The
  // closing text stays last.
  ExpectRecords(tp.get(), {Other(CLS_TEXT), Go(0, 0, 0), Go(1, 0, 0), Other(CLS_TEXT), Marker(100), Go(10, 0, 50),
                           Marker(98), Go(10, 0, 0), Marker(101), Go(10, 0, 0), Go(11, 0, 0), Other(CLS_TEXT)});
}

TEST(ClsInstanceGrid, PlainCopiesColumnByColumn) {
  ToolpathPtr tp = ToolpathBuilder().Goto(0, 0, 0).Take();
  ASSERT_EQ(ClsInstanceGrid(50, 1, 3, 2, 10, 20, tp.get()), 0);
  // In this mode there are no captions and no links, and Y runs first: both rows at x 0, then at x
  // 10, then at x 20.
  ExpectRecords(tp.get(), {Go(0, 0, 0), Go(0, 20, 0), Go(10, 0, 0), Go(10, 20, 0), Go(20, 0, 0), Go(20, 20, 0)});
}

TEST(ClsInstanceGrid, OneColumnAndOneRowChangeNothing) {
  // A single cell is the section itself, so neither mode has a copy to add.
  for (int32_t plain : {0, 1}) {
    ToolpathPtr tp = Section();
    ASSERT_EQ(ClsInstanceGrid(50, plain, 1, 1, 10, 20, tp.get()), 0);
    ExpectRecords(tp.get(), {Other(CLS_TEXT), Go(0, 0, 0), Go(1, 0, 0), Other(CLS_TEXT)});
  }
}

TEST(ClsInstanceGrid, FiveAxisPositionsAreCopiedUnshiftedAndTheLinkWaitsForAGoto) {
  ToolpathPtr tp = ToolpathBuilder().Goto5Ax({0, 0, 0}, {0, 0, 1}).Goto(1, 0, 0).Take();
  ASSERT_EQ(ClsInstanceGrid(50, 0, 2, 1, 10, 0, tp.get()), 0);
  std::vector<CLSToolOp_t*> nodes = RingNodes(tp->records);
  // Two original records, one caption, the copied five-axis record, then five link records and the
  // shifted GOTO. The five-axis record at index 3 stays at x 0, and the link begins only after it,
  // at index 4.
  ASSERT_EQ(nodes.size(), 2u + 1u + 1u + 6u);
  EXPECT_EQ(nodes[3]->type, CLS_GOTO5AX);
  EXPECT_EQ(ClsPositionPoint(nodes[3])->x, 0);
  EXPECT_EQ(ClsRecordColorCode(nodes[4]), 100);
  EXPECT_EQ(ClsPositionPoint(nodes[9])->x, 11);
}

TEST(ClsInstanceGrid, AFailureLeavesTheToolpathAsItWas) {
  ToolpathPtr tp = Section();
  ScopedErrorRecorder errors;
  {
    // The failure comes while copies are being made, so the later check proves that none of them
    // is left in the toolpath.
    AllocFault fault(6);
    EXPECT_EQ(ClsInstanceGrid(50, 0, 3, 2, 10, 20, tp.get()), -7);
  }
  ExpectRecords(tp.get(), {Other(CLS_TEXT), Go(0, 0, 0), Go(1, 0, 0), Other(CLS_TEXT)});
  ToolpathPtr none = ToolpathBuilder().Text(u"A", u"").Take();
  // Without a position there is nothing to repeat, which is an error; a null toolpath counts as
  // success.
  EXPECT_EQ(ClsInstanceGrid(50, 0, 2, 1, 10, 0, none.get()), -2);
  EXPECT_EQ(ClsInstanceGrid(50, 0, 2, 1, 10, 0, nullptr), 0);
}

// Unlike Section, this one has markers 100 and 101 of its own, which the copies repeat.
ToolpathPtr ZSection() {
  return ToolpathBuilder()
      .Text(u"MOTION", u"START")
      .Color(100)
      .Goto(0, 0, 0)
      .Color(101)
      .Goto(1, 0, 0)
      .Text(u"END", u"")
      .Take();
}

// The Z of every CUT entry position (each copy's first point) and of the section.
std::vector<double> LevelZ(const CLS_t* toolpath) {
  std::vector<double> zs;
  for (const POINT3_t& p : CopyStarts(toolpath)) zs.push_back(p.z);
  return zs;
}

TEST(ClsInstanceZLevels, CopiesRunFromTheTopDown) {
  struct Case {
    double step;
    std::vector<double> copies;  // entry heights in order
    bool sectionFirst;
  };
  // Three levels lie at 0, 2 and 4, or at 0, -2 and -4. Going from the top down puts the section,
  // at z 0, last for the positive step and first for the negative one.
  for (const Case& c : {Case{2, {4, 2}, false}, Case{-2, {-2, -4}, true}}) {
    SCOPED_TRACE(c.step);
    ToolpathPtr tp = ZSection();
    ASSERT_EQ(ClsInstanceZLevels(10, 3, c.step, tp.get()), 0);
    EXPECT_EQ(LevelZ(tp.get()), c.copies);
    std::vector<CLSToolOp_t*> nodes = RingNodes(tp->records);
    EXPECT_EQ(nodes.back()->type, CLS_TEXT);  // the tail stays last
    EXPECT_EQ(std::u16string(ClsPayload<CLSTEXT_t>(nodes.back())->keyword), u"END");
    // The section's own first GOTO, unlinked, at Z 0.
    size_t section = 0;
    // No copy has a point at z 0 with either step, so this can only find the section's own GOTO.
    for (size_t i = 0; i < nodes.size(); ++i) {
      if (nodes[i]->type == CLS_GOTO && ClsPositionPoint(nodes[i])->z == 0 && ClsPositionPoint(nodes[i])->x == 0) {
        section = i;
      }
    }
    const size_t firstCopy = nodes.size();
    size_t firstEntry = firstCopy;
    for (size_t i = 0; i < nodes.size(); ++i) {
      // Marker 98 occurs only in entry links here, so the first one shows where the first copy
      // begins.
      if (nodes[i]->type == CLS_COLOR && ClsRecordColorCode(nodes[i]) == 98) {
        firstEntry = i;
        break;
      }
    }
    // Comparing the two indices tells whether the section stands before or after the copies.
    EXPECT_EQ(section < firstEntry, c.sectionFirst);
    size_t zInstances = 0;
    for (const std::u16string& text : Texts(tp.get())) zInstances += text == u"Z INSTANCE";
    // One caption for each level, the section's own included. The loop adds a bool, 0 or 1, for
    // each text.
    EXPECT_EQ(zInstances, 3u);
  }
}

TEST(ClsInstanceZLevels, ACopyIsLeftThroughRetractAndTransfer) {
  ToolpathPtr tp = ZSection();
  // Two levels with step 2: the copy at z 2 runs first, then the section at z 0. After its last
  // cut the copy goes through marker 115 up to the clearance 10, and marker 100 ends it.
  ASSERT_EQ(ClsInstanceZLevels(10, 2, 2, tp.get()), 0);
  // The copy repeats the marks, is entered from the clearance and left back to it.
  ExpectRecords(tp.get(), {Other(CLS_TEXT), Marker(100),  Other(CLS_TEXT), Marker(201),     Marker(100), Go(0, 0, 10),
                           Marker(98),      Go(0, 0, 2),  Marker(101),     Go(0, 0, 2),     Marker(101), Go(1, 0, 2),
                           Marker(115),     Go(1, 0, 10), Marker(100),     Other(CLS_TEXT), Marker(201), Go(0, 0, 0),
                           Marker(101),     Go(1, 0, 0),  Other(CLS_TEXT)});
}

TEST(ClsInstanceZLevels, EntryStartsAtTheHigherOfClearanceAndPoint) {
  ToolpathPtr tp = ZSection();
  // The clearance 1 lies below the copy's level at z 2. The link then starts at 2, so the tool
  // never begins below the point it is about to enter.
  ASSERT_EQ(ClsInstanceZLevels(1, 2, 2, tp.get()), 0);
  std::vector<CLSToolOp_t*> nodes = RingNodes(tp->records);
  ASSERT_EQ(nodes[5]->type, CLS_GOTO);
  EXPECT_EQ(ClsPositionPoint(nodes[5])->z, 2);
}

TEST(ClsInstanceZLevels, OneLevelMarksOnlyAndBadInputChangesNothing) {
  ToolpathPtr tp = ZSection();
  // A single level needs no copy, but the section still gets its caption and marker 201.
  ASSERT_EQ(ClsInstanceZLevels(10, 1, 2, tp.get()), 0);
  ExpectRecords(tp.get(), {Other(CLS_TEXT), Marker(100), Other(CLS_TEXT), Marker(201), Go(0, 0, 0), Marker(101),
                           Go(1, 0, 0), Other(CLS_TEXT)});
  ScopedErrorRecorder errors;
  ToolpathPtr same = ZSection();
  // Zero levels are refused, and so is a bare GOTO without the texts around it. Both toolpaths are
  // compared afterwards to show that nothing was inserted before the refusal.
  EXPECT_EQ(ClsInstanceZLevels(10, 0, 2, same.get()), -2);
  ToolpathPtr noStart = ToolpathBuilder().Goto(0, 0, 0).Take();
  EXPECT_EQ(ClsInstanceZLevels(10, 3, 2, noStart.get()), -2);
  ExpectRecords(same.get(), {Other(CLS_TEXT), Marker(100), Go(0, 0, 0), Marker(101), Go(1, 0, 0), Other(CLS_TEXT)});
  ExpectRecords(noStart.get(), {Go(0, 0, 0)});
}

TEST(ClsUnlinkRecordToFree, TheRecordGoesToTheFreeRing) {
  ToolpathPtr tp = ToolpathBuilder().Goto(0, 0, 0).Goto(1, 0, 0).Take();
  CLSToolOp_t* record = tp->records;
  // The record unlinked is the first one, so the toolpath's head must move on to the next. The
  // caller's pointer is cleared, while the record itself is kept in the free ring rather than
  // released.
  ASSERT_EQ(ClsUnlinkRecordToFree(tp.get(), &record), 0);
  EXPECT_EQ(record, nullptr);
  ExpectRecords(tp.get(), {Go(1, 0, 0)});
  EXPECT_EQ(RingNodes(tp->freeRing).size(), 1u);
}

}  // namespace
