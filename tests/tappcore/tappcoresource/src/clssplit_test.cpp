/*
 * Checks how a toolpath is cut into pieces at its MOPNM records, merged into groups by operation
 * name, and repeated with an offset. Splitting and grouping take the source through the address of
 * its pointer, so the tests release it from its smart pointer first and then free the results
 * themselves. Repeating works in place, and the toolpath stays with its owner.
 */
#include "clssplit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "array.h"
#include "cls_fixture.h"
#include "clsappend.h"
#include "error_recorder.h"

namespace {

using clsshape::ExpectRecords;
using clsshape::Go;
using clsshape::GoAxis;
using clsshape::Marker;
using clsshape::Other;

// The index is not checked here, so the tests assert the piece count before they call this.
CLS_t* Piece(PTRARRAY_t* pieces, int32_t i) { return static_cast<CLS_t*>(pieces->items[i]); }

// Destroys the toolpaths before the array that holds their pointers, since freeing the array first
// would leave no way to reach them. The caller's pointer is passed by value and is not reset, so
// it must not be read afterwards.
void FreeAll(PTRARRAY_t* pieces) {
  for (int32_t i = 0; i < PtrArrayGetCount(pieces); ++i) {
    CLS_t* piece = Piece(pieces, i);
    ClsDestroy(&piece);
  }
  PtrArrayFree(pieces);
}

TEST(ClsSplitAtMopNames, OnePiecePerOperationNamedAfterTheSource) {
  ToolpathPtr tp = ToolpathBuilder()
                       .Goto(9, 9, 9)  // R1
                       .Text(u"MOPNM", u"ROUGH")
                       .Goto(1, 0, 0)
                       .Goto(2, 0, 0)
                       .Text(u"MOPNM", u"FINISH")
                       .Goto(4, 0, 0)
                       .Take();
  ClsCopyText(tp->name, u"job");
  tp->id = 77;
  CLS_t* source = tp.release();
  PTRARRAY_t* pieces = nullptr;
  ASSERT_EQ(ClsSplitAtMopNames(&source, &pieces), 0);
  EXPECT_EQ(source, nullptr);
  ASSERT_EQ(PtrArrayGetCount(pieces), 2);
  // A MOPNM record opens its piece, so the GOTO to (9, 9, 9) ahead of the first name lands in
  // neither piece.
  ExpectRecords(Piece(pieces, 0), {Other(CLS_TEXT), Go(1, 0, 0), Go(2, 0, 0)});
  ExpectRecords(Piece(pieces, 1), {Other(CLS_TEXT), Go(4, 0, 0)});
  EXPECT_EQ(std::u16string(Piece(pieces, 0)->name), u"job0");
  EXPECT_EQ(std::u16string(Piece(pieces, 1)->name), u"job1");
  EXPECT_EQ(Piece(pieces, 1)->id, 77);
  FreeAll(pieces);
}

TEST(ClsSplitAtMopNames, WithoutMopNameTheToolpathIsTheOnlyPiece) {
  ToolpathPtr tp = ToolpathBuilder().Goto(1, 0, 0).Goto(2, 0, 0).Take();
  CLS_t* source = tp.release();
  // Kept aside because the call may change source. The comparison below shows that the very same
  // toolpath comes back, not a copy.
  CLS_t* const original = source;
  PTRARRAY_t* pieces = nullptr;
  ASSERT_EQ(ClsSplitAtMopNames(&source, &pieces), 0);
  ASSERT_EQ(PtrArrayGetCount(pieces), 1);
  EXPECT_EQ(Piece(pieces, 0), original);
  ExpectRecords(Piece(pieces, 0), {Go(1, 0, 0), Go(2, 0, 0)});
  FreeAll(pieces);
  ScopedErrorRecorder errors;
  CLS_t* none = nullptr;
  // A null toolpath behind a valid address gives -9, a null address gives -2.
  EXPECT_EQ(ClsSplitAtMopNames(&none, &pieces), -9);
  EXPECT_EQ(ClsSplitAtMopNames(nullptr, &pieces), -2);
}

TEST(ClsGroupByMopName, ConsecutivePiecesOfOneOperationMerge) {
  ToolpathPtr tp = ToolpathBuilder()
                       .Text(u"MOPNM", u"A")
                       .Goto(0, 0, 0)
                       .Goto(1, 0, 0)
                       .Text(u"MOPNM", u"A")
                       .Goto(2, 0, 0)
                       .Text(u"MOPNM", u"B")
                       .Goto(3, 0, 0)
                       .Take();
  CLS_t* source = tp.release();
  PTRARRAY_t* names = nullptr;
  PTRARRAY_t* groups = nullptr;
  ASSERT_EQ(ClsGroupByMopName(&source, &names, &groups), 0);
  ASSERT_EQ(PtrArrayGetCount(groups), 2);
  EXPECT_EQ(std::u16string(static_cast<char16_t*>(names->items[0])), u"A");
  EXPECT_EQ(std::u16string(static_cast<char16_t*>(names->items[1])), u"B");
  // The second A piece ends at x = 2, so finding that point last in group 0 shows it was joined on
  // behind the first A piece.
  const std::vector<POINT3_t> merged = PositionPoints(static_cast<CLS_t*>(groups->items[0]));
  ASSERT_FALSE(merged.empty());
  EXPECT_EQ(merged.back().x, 2);
  ClsFreeGroups(&names, &groups);
  EXPECT_EQ(names, nullptr);
}

TEST(ClsRepeatWithOffset, EachCopyShiftedAndEnteredTheTailLast) {
  ToolpathPtr tp = ToolpathBuilder().Goto(0, 0, 0).Goto(5, 0, 0).Text(u"END", u"").Take();
  const POINT3_t offset{10, 0, 0};
  ASSERT_EQ(ClsRepeatWithOffset(2, &offset, tp.get()), 0);
  // A count of 2 adds two copies behind the original. Copy n is entered at the first point shifted
  // by n x 10, through markers 100, 98 and 101, so the second copy starts at 20 and ends at 5 + 20
  // = 25. The END text stays behind the last copy.
  ExpectRecords(tp.get(), {Go(0, 0, 0), Go(5, 0, 0), Marker(100), Go(10, 0, 0), Marker(98), Go(10, 0, 0), Marker(101),
                           Go(10, 0, 0), Go(15, 0, 0), Marker(100), Go(20, 0, 0), Marker(98), Go(20, 0, 0), Marker(101),
                           Go(20, 0, 0), Go(25, 0, 0), Other(CLS_TEXT)});
}

TEST(ClsRepeatWithOffset, ArcCentresShiftFiveAxisPositionsDoNot) {
  ToolpathBuilder b;
  b.GotoAxis({0, 0, 0}, {0, 0, 1}).Arc({1, 0, 0}, {0, 0, 1}, 1).Goto5Ax({2, 0, 0}, {0, 0, 1});
  ToolpathPtr tp = b.Take();
  const POINT3_t offset{0, 10, 0};
  ASSERT_EQ(ClsRepeatWithOffset(1, &offset, tp.get()), 0);
  std::vector<CLSToolOp_t*> nodes = RingNodes(tp->records);
  // Three source records, then five entry records at indexes 3 to 7 and the three copies at 8 to
  // 10.
  ASSERT_EQ(nodes.size(), 3u + 8u);
  EXPECT_EQ(ClsPositionPoint(nodes[4])->y, 10);  // the entered GOTO with axis
  EXPECT_EQ(ClsPayload<CLSCIRCLE_t>(nodes[9])->centre.y, 10);
  EXPECT_EQ(ClsPositionPoint(nodes[10])->y, 0);  // GOTO5AX copied unshifted
}

TEST(ClsRepeatWithOffset, AFailureKeepsTheToolpathAsItWas) {
  ToolpathPtr tp = ToolpathBuilder().Goto(0, 0, 0).Goto(5, 0, 0).Text(u"END", u"").Take();
  const POINT3_t offset{10, 0, 0};
  ScopedErrorRecorder errors;
  {
    // The fault lives in this block alone, so the checks and the builder below run without it.
    AllocFault fault(5);
    EXPECT_EQ(ClsRepeatWithOffset(2, &offset, tp.get()), -7);
  }
  // The result must hold no part of a copy, and END must still be last.
  ExpectRecords(tp.get(), {Go(0, 0, 0), Go(5, 0, 0), Other(CLS_TEXT)});
  ToolpathPtr none = ToolpathBuilder().Text(u"A", u"").Take();
  EXPECT_EQ(ClsRepeatWithOffset(1, &offset, none.get()), -2);
}

}  // namespace
