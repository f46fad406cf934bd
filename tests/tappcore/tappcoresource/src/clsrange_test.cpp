/*
 * Checks searches and walks over part of a toolpath's record ring, given as a range of toolpath,
 * first record, last record and cursor. Most search tests pass a predicate that logs what it is
 * asked about, so they check which records are visited and in what order, not just the result. The
 * walk tests use GOTOs with simple coordinates, so that the lengths can be added up by hand. The
 * rest covers the predicates themselves, lookups by type or keyword, runs of equal keys, the order
 * of crossings and the codes for a reversed motion.
 */
#include "clsrange.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "cls_fixture.h"
#include "clsappend.h"
#include "clscutlevels.h"
#include "clsmotion.h"
#include "error.h"
#include "error_recorder.h"
#include "tracecross.h"

namespace {

// A predicate that counts the records it is asked about.
struct CountingPredicate {
  std::vector<const CLSToolOp_t*>* asked;
  bool answer;
  bool operator()(const CLSToolOp_t* record) const {
    asked->push_back(record);
    return answer;
  }
};

// Six GOTOs along +X at x = 0, 1, 2, 3, 4, 5 after a text record.
struct LineFixture {
  ToolpathPtr toolpath = ToolpathBuilder()
                             .Text(u"MOTION", u"START")
                             .Goto(0, 0, 0)
                             .Goto(1, 0, 0)
                             .Goto(2, 0, 0)
                             .Goto(3, 0, 0)
                             .Goto(4, 0, 0)
                             .Goto(5, 0, 0)
                             .Take();
  // Members are initialised in the order they are declared, so this must stay below toolpath,
  // whose records it reads.
  std::vector<CLSToolOp_t*> nodes = RingNodes(toolpath->records);
  CLSRANGE_t Whole(int cursor) { return ClsRangeOfToolpath(toolpath.get(), nodes[cursor]); }
};

TEST(ClsRangeSearch, BoundedSearchesStopAtTheirEndsWithoutTestingTheCursor) {
  LineFixture f;
  std::vector<const CLSToolOp_t*> asked;
  // It always answers false, so a search runs to its natural end and the log shows the whole path.
  // Where it is passed as both match and stop, an empty log proves that neither was called.
  // Elsewhere ClsNever is the stop, so that each visited record is logged once.
  const CountingPredicate never{&asked, false};

  // A cursor on last: nothing is tested.
  EXPECT_EQ(ClsRangeFindNext(f.Whole(6), never, never), nullptr);
  EXPECT_TRUE(asked.empty());
  // A cursor on first, backward: nothing is tested.
  EXPECT_EQ(ClsRangeFindPrev(f.Whole(0), never), nullptr);
  EXPECT_TRUE(asked.empty());

  // From the middle: forward up to last, backward down to first.
  EXPECT_EQ(ClsRangeFindNext(f.Whole(3), never, ClsNever), nullptr);
  EXPECT_EQ(asked, (std::vector<const CLSToolOp_t*>{f.nodes[4], f.nodes[5], f.nodes[6]}));
  asked.clear();
  EXPECT_EQ(ClsRangeFindPrev(f.Whole(3), never), nullptr);
  EXPECT_EQ(asked, (std::vector<const CLSToolOp_t*>{f.nodes[2], f.nodes[1], f.nodes[0]}));

  // A narrower range bounds the search.
  asked.clear();
  // The fields are toolpath, first, last and cursor. With the cursor between its two neighbours,
  // each direction tests just one record and does not leave the range.
  const CLSRANGE_t middle{f.toolpath.get(), f.nodes[2], f.nodes[4], f.nodes[3]};
  EXPECT_EQ(ClsRangeFindNext(middle, never, ClsNever), nullptr);
  EXPECT_EQ(ClsRangeFindPrev(middle, never), nullptr);
  EXPECT_EQ(asked, (std::vector<const CLSToolOp_t*>{f.nodes[4], f.nodes[2]}));
}

TEST(ClsRangeSearch, UnboundedSearchGoesOnceRoundAndNeverTestsTheCursor) {
  LineFixture f;
  std::vector<const CLSToolOp_t*> asked;
  const CountingPredicate never{&asked, false};
  // A null toolpath makes the range unbounded, so first and last no longer stop the search. From
  // node 4 it runs over the end to node 0 and stops before it reaches node 4 again, after six of
  // the seven records.
  const CLSRANGE_t unbounded{nullptr, f.nodes[0], f.nodes[6], f.nodes[4]};
  EXPECT_EQ(ClsRangeFindNext(unbounded, never, ClsNever), nullptr);
  EXPECT_EQ(asked,
            (std::vector<const CLSToolOp_t*>{f.nodes[5], f.nodes[6], f.nodes[0], f.nodes[1], f.nodes[2], f.nodes[3]}));
  asked.clear();
  EXPECT_EQ(ClsRangeFindPrev(unbounded, never), nullptr);
  EXPECT_EQ(asked.size(), 6u);
  // The same without a last record: unbounded too, so the search goes round.
  const CLSRANGE_t noLast{f.toolpath.get(), f.nodes[0], nullptr, f.nodes[6]};
  EXPECT_EQ(ClsRangeFindNext(noLast, ClsIsGoto, ClsNever), f.nodes[1]);
  // A null cursor gives null even though the range has its ends.
  EXPECT_EQ(ClsRangeFindNext({f.toolpath.get(), f.nodes[0], f.nodes[6], nullptr}, ClsIsGoto, ClsNever), nullptr);
}

TEST(ClsRangeSearch, MatchIsAskedBeforeStop) {
  ToolpathPtr tp = ToolpathBuilder()
                       .Goto(0, 0, 0)
                       .Color(CLS_MOTION_CUT)
                       .Goto(1, 0, 0)
                       .Color(CLS_MOTION_RETRACT)
                       .Goto(1, 0, 5)
                       .Take();
  const std::vector<CLSToolOp_t*> n = RingNodes(tp->records);
  const CLSRANGE_t range = ClsRangeOfToolpath(tp.get(), n[0]);
  // The CUT marker at node 1 is no stop for this predicate, so the search gets past it to node 2.
  EXPECT_EQ(ClsRangeFindNext(range, ClsIsGoto, ClsIsTransferOrRetractMarker), n[2]);
  // From node 2 the RETRACT marker at node 3 ends the search before the GOTO at node 4 is reached.
  EXPECT_EQ(ClsRangeFindNext({tp.get(), n[0], n[4], n[2]}, ClsIsGoto, ClsIsTransferOrRetractMarker), nullptr);
  // A record that is both match and stop is a match.
  EXPECT_EQ(ClsRangeFindNext(range, ClsIsCutMarker, ClsIsCutMarker), n[1]);
  // The position lookups take no stop predicate, so the same RETRACT marker does not hold them
  // back.
  EXPECT_EQ(ClsRangeNextPosition({tp.get(), n[0], n[4], n[2]}), n[4]);
  EXPECT_EQ(ClsRangePrevPosition({tp.get(), n[0], n[4], n[2]}), n[0]);
}

// ClsRangeFindFirst starts at the range's first record, tests it, and ends before last. The cursor
// has no part in it: it lies outside the range in the first call and is null in two others.
// ClsFindBetween likewise tests its start and leaves out its end.
TEST(ClsRangeSearch, FindFirstNeverTestsLastAndFindBetweenTestsTheStartOnly) {
  LineFixture f;
  std::vector<const CLSToolOp_t*> asked;
  const CountingPredicate never{&asked, false};
  EXPECT_EQ(ClsRangeFindFirst({f.toolpath.get(), f.nodes[2], f.nodes[4], f.nodes[0]}, never), nullptr);
  EXPECT_EQ(asked, (std::vector<const CLSToolOp_t*>{f.nodes[2], f.nodes[3]}));
  // With first equal to last there is nothing left to test, although that record is a GOTO and
  // would match.
  EXPECT_EQ(ClsRangeFindFirst({f.toolpath.get(), f.nodes[2], f.nodes[2], f.nodes[2]}, ClsIsGoto), nullptr);
  EXPECT_EQ(ClsRangeFindFirst({f.toolpath.get(), f.nodes[0], f.nodes[3], nullptr}, ClsIsGoto), f.nodes[1]);
  EXPECT_EQ(ClsRangeFindFirst({f.toolpath.get(), nullptr, f.nodes[3], nullptr}, ClsIsGoto), nullptr);

  asked.clear();
  // The end lies before the start, so the walk passes over the end of the ring: nodes 5, 6 and 0.
  EXPECT_EQ(ClsFindBetween(f.nodes[5], f.nodes[1], never), nullptr);
  EXPECT_EQ(asked, (std::vector<const CLSToolOp_t*>{f.nodes[5], f.nodes[6], f.nodes[0]}));
  EXPECT_EQ(ClsFindBetween(f.nodes[1], f.nodes[1], ClsIsGoto), nullptr);
  // A stop record off the walk: one turn, then null.
  asked.clear();
  ToolpathPtr other = ToolpathBuilder().Goto(0, 0, 0).Take();
  EXPECT_EQ(ClsFindBetween(f.nodes[0], other->records, never), nullptr);
  // The stop record belongs to another ring and cannot be met. The walk therefore ends when it is
  // back at its start, after testing all seven records.
  EXPECT_EQ(asked.size(), 7u);
  EXPECT_EQ(ClsFindBetween(nullptr, f.nodes[1], ClsIsGoto), nullptr);
}

// The predicate refers to the variable instead of copying its value, so assigning to type or
// wanted changes what an existing predicate matches. The variable must live at least as long as
// the predicate.
TEST(ClsRangePredicate, BoundPredicatesReadTheirVariableAtEachCall) {
  LineFixture f;
  int32_t type = CLS_TEXT;
  const ClsRecordPredicate isType = ClsIsType(type);
  const CLSRANGE_t whole = f.Whole(6);
  // From the last node backwards the only text record is node 0. After the change to CLS_GOTO the
  // nearest match is node 5.
  EXPECT_EQ(ClsRangeFindPrev(whole, isType), f.nodes[0]);
  type = CLS_GOTO;
  EXPECT_EQ(ClsRangeFindPrev(whole, isType), f.nodes[5]);

  CLSToolOp_t* wanted = f.nodes[2];
  const ClsRecordPredicate isRecord = ClsIsRecord(wanted);
  EXPECT_EQ(ClsRangeFindFirst(whole, isRecord), f.nodes[2]);
  wanted = f.nodes[4];
  EXPECT_EQ(ClsRangeFindFirst(whole, isRecord), f.nodes[4]);
  // A null wanted record matches nothing, and the search ends normally.
  wanted = nullptr;
  EXPECT_EQ(ClsRangeFindFirst(whole, isRecord), nullptr);
}

TEST(ClsRangePredicate, FixedPredicatesByTypeAndCode) {
  ToolpathPtr tp = ToolpathBuilder()
                       .Goto(0, 0, 0)
                       .Arc({0, 0, 0}, {0, 0, 1}, 1)
                       .GotoAxis({1, 0, 0}, {0, 0, 1})
                       .Goto5Ax({1, 1, 0}, {0, 0, 1})
                       .Take();
  EXPECT_GE(ClsAppendRotAxis(true, nullptr, 10, false, nullptr, 0, false, 0, tp.get(), nullptr), 0);
  // The colour records take the indices 5 to 15 in the order of this list, so 96 is at 5, 101 at
  // 10 and 201 at 15. The lists in the cases below use these indices and must be renumbered if a
  // record is added before them.
  for (int32_t code : {96, 97, 98, 99, 100, 101, 105, 106, 114, 115, 201}) EXPECT_GE(ClsAppendColor(code, tp.get()), 0);
  const std::vector<CLSToolOp_t*> n = RingNodes(tp->records);
  struct Case {
    bool (*predicate)(const CLSToolOp_t*);
    std::vector<int> trueAt;
  };
  // Each case lists all the indices where its predicate is true, so a wrong true fails as well as
  // a missing one. The codes 99 and 105 at indices 8 and 11 match none of these predicates.
  const std::vector<Case> cases = {
      {ClsIsPosition, {0, 2, 3}},
      {ClsIsGoto, {0}},
      {ClsIsGotoOrCircle, {0, 1}},
      {ClsIsRotAxisRecord, {4}},
      {ClsIsCutMarker, {10}},
      {ClsIsCutEntryMarker, {5, 6, 7, 10, 12, 13}},
      {ClsIsTransferOrRetractMarker, {9, 14}},
      {ClsIsZLevelMarker, {15}},
      {ClsNever, {}},
  };
  for (size_t c = 0; c < cases.size(); ++c) {
    std::vector<int> trueAt;
    for (size_t i = 0; i < n.size(); ++i) {
      if (cases[c].predicate(n[i])) trueAt.push_back(static_cast<int>(i));
    }
    EXPECT_EQ(trueAt, cases[c].trueAt) << "predicate " << c;
    // The Z level predicate throws for a null record and would end the test here. Its behaviour is
    // checked in the next test.
    if (cases[c].predicate != ClsIsZLevelMarker) {
      EXPECT_FALSE(cases[c].predicate(nullptr)) << "predicate " << c;
    }
  }
  EXPECT_TRUE(ClsIsCutCode(101));
  EXPECT_FALSE(ClsIsCutCode(201));
}

TEST(ClsRangePredicate, ZLevelTestThrowsForANullRecordThroughASearch) {
  // A try block is used because the code inside the exception is checked too, and EXPECT_THROW
  // looks only at the type.
  try {
    (void)ClsIsZLevelMarker(nullptr);
    FAIL() << "no exception";
  } catch (const CCutLevelsToolpathModifier::CZelbrikException& failure) {
    EXPECT_EQ(failure.code, ERR_NULL_OBJECT);
  }
  // A predicate that throws lets the exception pass the search.
  LineFixture f;
  // The search has to accept a lambda as a predicate and must not catch what it throws.
  const ClsRecordPredicate throwing = [](const CLSToolOp_t*) -> bool {
    throw CCutLevelsToolpathModifier::CZelbrikException{-7};
  };
  EXPECT_THROW((void)ClsRangeFindNext(f.Whole(0), throwing, ClsNever), CCutLevelsToolpathModifier::CZelbrikException);
}

TEST(ClsRangeWalk, TheSmallestWalkStepsOverRepeatedGotos) {
  // 0: GOTO a, 1: GOTO a, 2: GOTO a, 3: GOTO b, 4: GOTO c, 5: text, 6: GOTO c
  ToolpathPtr tp = ToolpathBuilder()
                       .Goto(0, 0, 0)
                       .Goto(0, 0, 0)
                       .Goto(0, 0, 0)
                       .Goto(1, 0, 0)
                       .Goto(2, 0, 0)
                       .Text(u"A", u"")
                       .Goto(2, 0, 0)
                       .Take();
  const std::vector<CLSToolOp_t*> n = RingNodes(tp->records);
  // The walks start at a cursor, and the index given here is that cursor.
  auto at = [&](int i) { return ClsRangeOfToolpath(tp.get(), n[i]); };
  // The walk returns the farthest GOTO whose summed distance stays within the limit. With 1e-14
  // only moves of no length fit, so it goes from node 0 to the last copy of the same point.
  EXPECT_EQ(ClsRangeWalkForward(at(0), 1e-14), n[2]);
  EXPECT_EQ(ClsRangeWalkForward(at(2), 1e-14), n[2]);
  // The text at node 5 is passed over, and the GOTO behind it at the same point still counts.
  EXPECT_EQ(ClsRangeWalkForward(at(4), 1e-14), n[6]);
  EXPECT_EQ(ClsRangeWalkBack(at(2), 1e-14), n[0]);
  EXPECT_EQ(ClsRangeWalkBack(at(3), 1e-14), n[3]);
  EXPECT_EQ(ClsRangeWalkBack(at(6), 1e-14), n[4]);
  // Longer walks add the moves up.
  EXPECT_EQ(ClsRangeWalkForward(at(0), 1.5), n[3]);
  // The limit itself is included: node 4 is reached at exactly 2, and node 6 adds nothing to that.
  EXPECT_EQ(ClsRangeWalkForward(at(0), 2.0), n[6]);
  EXPECT_EQ(ClsRangeWalkBack(at(6), 1.0), n[3]);
  // A cursor that is no GOTO, or a range without its end, walks nowhere.
  EXPECT_EQ(ClsRangeWalkForward(at(5), 1.0), nullptr);
  EXPECT_EQ(ClsRangeWalkForward({tp.get(), n[0], nullptr, n[0]}, 1.0), nullptr);
  EXPECT_EQ(ClsRangeWalkBack({tp.get(), nullptr, n[6], n[6]}, 1.0), nullptr);
}

// The result is the first position whose summed length is strictly greater than the amount asked
// for. A negative distance searches backwards and a positive one forwards, and the length found is
// written back with the same sign. The GotoAxis record counts as a position on the way.
TEST(ClsRangeWalk, FindAtDistanceSignsTheLengthByDirection) {
  // Moves of 2, 2 and 2 before the cursor, an arc of length pi after it.
  ToolpathPtr tp = ToolpathBuilder()
                       .Goto(0, 0, 0)
                       .Goto(2, 0, 0)
                       .GotoAxis({4, 0, 0}, {0, 0, 1})
                       .Goto(6, 0, 0)
                       .Arc({7, 0, 0}, {0, 0, 1}, 1)
                       .Goto(8, 0, 0)
                       .Take();
  const std::vector<CLSToolOp_t*> n = RingNodes(tp->records);
  const CLSRANGE_t at3 = ClsRangeOfToolpath(tp.get(), n[3]);
  double distance = -5;
  EXPECT_EQ(ClsRangeFindAtDistance(at3, &distance), n[0]);
  // The sums going back are 2, 4 and 6, and only 6 is beyond 5.
  EXPECT_DOUBLE_EQ(distance, -6);
  distance = -2;  // not beyond 2: the position after it
  EXPECT_EQ(ClsRangeFindAtDistance(at3, &distance), n[1]);
  EXPECT_DOUBLE_EQ(distance, -4);
  distance = 1;
  EXPECT_EQ(ClsRangeFindAtDistance(at3, &distance), n[5]);
  // The arc runs from x = 6 to x = 8 round (7, 0, 0) with radius 1. That is a half circle of
  // length pi, not the straight distance of 2.
  EXPECT_NEAR(distance, 3.141592653589793, 1e-12);
  distance = 4;
  EXPECT_EQ(ClsRangeFindAtDistance(at3, &distance), nullptr);
  // Nothing lies more than 4 ahead, since the path ends at pi. On a null result the caller's
  // distance stays as it was.
  EXPECT_EQ(distance, 4);
  distance = -6;
  // Node 0 is exactly 6 away, which is not beyond 6, so this finds nothing.
  EXPECT_EQ(ClsRangeFindAtDistance(at3, &distance), nullptr);
  EXPECT_EQ(ClsRangeFindAtDistance(ClsRangeOfToolpath(tp.get(), n[2]), &distance), nullptr);
}

TEST(ClsRangeWalk, ShortMovesEndWhereAMoveIsLongerThanTheLimit) {
  // x: 0, 10, 10.1, 10.2 (cursor), 10.3, 20
  ToolpathPtr tp = ToolpathBuilder()
                       .Goto(0, 0, 0)
                       .Goto(10, 0, 0)
                       .Goto(10.1, 0, 0)
                       .Goto(10.2, 0, 0)
                       .Goto(10.3, 0, 0)
                       .Goto(20, 0, 0)
                       .Take();
  const std::vector<CLSToolOp_t*> n = RingNodes(tp->records);
  CLSToolOp_t* back = nullptr;
  CLSToolOp_t* forward = nullptr;
  double length = -1;
  // Each single move is compared with 0.5. Backwards the two moves of 0.1 pass and the move of 10
  // stops the walk at node 1. Forwards one move passes and the one of 9.7 stops it. The length
  // covers both sides: 0.2 + 0.1 = 0.3.
  ASSERT_EQ(ClsRangeShortMoves(ClsRangeOfToolpath(tp.get(), n[3]), 0.5, &back, &forward, &length), 0);
  EXPECT_EQ(back, n[1]);
  EXPECT_EQ(forward, n[4]);
  EXPECT_NEAR(length, 0.3, 1e-12);
  // Every move short: the walks end at the range's ends.
  ASSERT_EQ(ClsRangeShortMoves(ClsRangeOfToolpath(tp.get(), n[3]), 20, &back, &forward, &length), 0);
  EXPECT_EQ(back, n[0]);
  EXPECT_EQ(forward, n[5]);
  EXPECT_NEAR(length, 20, 1e-12);
  // Within a limit each side stops once the total passes it.
  ASSERT_EQ(ClsRangeShortMovesWithin(ClsRangeOfToolpath(tp.get(), n[3]), 20, 1, &back, &forward, &length), 0);
  // Walking the whole range would give 20. A length between 1 and 20 shows that the walks ended
  // early, but not before the total had passed 1.
  EXPECT_GT(length, 1);
  EXPECT_LT(length, 20);
  // No position before the first: the back walk stays at the cursor.
  ASSERT_EQ(ClsRangeShortMoves(ClsRangeOfToolpath(tp.get(), n[0]), 0.5, &back, &forward, &length), 0);
  EXPECT_EQ(back, n[0]);
  EXPECT_EQ(forward, n[0]);

  ScopedErrorRecorder errors;
  const CLSRANGE_t range = ClsRangeOfToolpath(tp.get(), n[3]);
  EXPECT_EQ(ClsRangeShortMoves(range, 1e-15, &back, &forward, &length), ERR_BAD_ARGUMENT);
  EXPECT_EQ(ClsRangeShortMoves(range, 1, nullptr, &forward, &length), ERR_BAD_ARGUMENT);
  EXPECT_EQ(ClsRangeShortMoves({tp.get(), n[0], n[5], nullptr}, 1, &back, &forward, &length), ERR_BAD_ARGUMENT);
  ASSERT_FALSE(errors.Codes().empty());
  // The number of reports is left open, but each of them must carry the same code.
  for (int32_t code : errors.Codes()) EXPECT_EQ(code, ERR_BAD_ARGUMENT);
}

// The direction is the cosine and sine of the nearest rotation's angle: 90 degrees gives (0, 1)
// and 180 degrees gives (-1, 0). Before the first rotation the angle counts as zero, which gives X
// = 1.
TEST(ClsRangeLookup, NearestRotationGivesTheBladeDirection) {
  ToolpathPtr tp = ToolpathBuilder().Goto(0, 0, 0).Take();
  EXPECT_GE(ClsAppendRotAxis(true, nullptr, 90, false, nullptr, 0, false, 0, tp.get(), nullptr), 0);
  EXPECT_GE(ClsAppendColor(CLS_MOTION_CUT, tp.get()), 0);
  EXPECT_GE(ClsAppendRotAxis(true, nullptr, 180, false, nullptr, 0, false, 0, tp.get(), nullptr), 0);
  const POINT3_t point{1, 0, 0};
  EXPECT_GE(ClsAppendGoto(&point, nullptr, tp.get()), 0);
  const std::vector<CLSToolOp_t*> n = RingNodes(tp->records);
  POINT3_t direction{};
  ASSERT_EQ(ClsRotAxisDirection(tp.get(), n[2], &direction), 0);
  // The cosine of 90 degrees is not exactly zero in floating point, hence the tolerance.
  EXPECT_NEAR(direction.x, 0, 1e-15);
  EXPECT_NEAR(direction.y, 1, 1e-15);
  ASSERT_EQ(ClsRotAxisDirection(tp.get(), n[4], &direction), 0);
  EXPECT_NEAR(direction.x, -1, 1e-15);
  ASSERT_EQ(ClsRotAxisDirection(tp.get(), n[0], &direction), 0);
  EXPECT_EQ(direction.x, 1);
  EXPECT_EQ(ClsPrevRecordOfType(tp.get(), n[4], CLS_ROTAXIS), n[3]);
  EXPECT_EQ(ClsPrevRecordOfType(tp.get(), n[4], CLS_COLOR), n[2]);
  // The record asked at is left out and the search does not go round, so the GOTO at node 0 finds
  // no other.
  EXPECT_EQ(ClsPrevRecordOfType(tp.get(), n[0], CLS_GOTO), nullptr);

  ScopedErrorRecorder errors;
  EXPECT_EQ(ClsRotAxisDirection(nullptr, n[2], &direction), ERR_NULL_OBJECT);
  EXPECT_EQ(ClsRotAxisDirection(tp.get(), nullptr, &direction), ERR_NULL_OBJECT);
  CLSToolOp_t* bare = AppendBare(CLS_ROTAXIS, tp.get());
  // The record stays in the ring without its payload, so it is the nearest rotation for the GOTO
  // appended next. The lookup must report an error instead of going on to the rotation of 180
  // degrees.
  ClsReleaseRecordPayload(bare);
  EXPECT_GE(ClsAppendGoto(&point, nullptr, tp.get()), 0);
  EXPECT_EQ(ClsRotAxisDirection(tp.get(), BsListPrev(tp->records), &direction), ERR_NULL_OBJECT);
}

TEST(ClsRangeLookup, TextRecordByKeywordFromAStart) {
  ToolpathPtr tp =
      ToolpathBuilder().Text(u"COOLANT", u"ON").Goto(0, 0, 0).Text(u"SPINDL", u"").Text(u"COOLANT", u"OFF").Take();
  const std::vector<CLSToolOp_t*> n = RingNodes(tp->records);
  // A null start means the search begins at the first record.
  EXPECT_EQ(ClsFindTextRecord(tp.get(), nullptr, u"COOLANT"), n[0]);
  EXPECT_EQ(ClsFindTextRecord(tp.get(), n[1], u"COOLANT"), n[3]);
  // The whole keyword is compared, so the beginning of one does not match.
  EXPECT_EQ(ClsFindTextRecord(tp.get(), n[1], u"COOL"), nullptr);
  EXPECT_EQ(ClsFindTextRecord(nullptr, nullptr, u"COOLANT"), nullptr);
}

TEST(ClsRangeList, RunsOfEqualKeysOneAfterAnother) {
  const int32_t keys[] = {4, 4, 7, 4, 4, 4};
  // The vector has its full size before the nodes are linked. Growing it later would move them and
  // break the ring's pointers.
  std::vector<CLSRUNNODE_t> nodes(6);
  CLSRUNNODE_t* list = nullptr;
  for (size_t i = 0; i < nodes.size(); ++i) {
    nodes[i].item = &keys[i];
    BsListAppend(&nodes[i], &list);
  }
  // The count carries the position from one call to the next, so it has to start at zero and must
  // not be changed between calls.
  int32_t count = 0;
  CLSRUNNODE_t* first = nullptr;
  CLSRUNNODE_t* last = nullptr;
  std::vector<std::pair<CLSRUNNODE_t*, CLSRUNNODE_t*>> runs;
  while (ClsRingNextRun(list, &first, &last, &count) == 1) runs.emplace_back(first, last);
  // Only neighbours are joined: the two groups of key 4 stay separate because 7 stands between
  // them. A run of one node has the same first and last.
  EXPECT_EQ(runs, (std::vector<std::pair<CLSRUNNODE_t*, CLSRUNNODE_t*>>{
                      {&nodes[0], &nodes[1]}, {&nodes[2], &nodes[2]}, {&nodes[3], &nodes[5]}}));
  // At the end all six nodes have been counted, and the call that returns 0 has also set first to
  // null.
  EXPECT_EQ(count, 6);
  EXPECT_EQ(first, nullptr);
  EXPECT_EQ(ClsRingNextRun(nullptr, &first, &last, &count), 0);
}

TEST(ClsRangeList, CrossingsSortByTheirParameterAlongTheMove) {
  TRACECROSS_t a{};
  TRACECROSS_t b{};
  a.hitA.t = 0.25;
  b.hitA.t = 0.5;
  // The crossing's second hit has no influence on the order, which depends on hitA.t alone.
  b.hitB.t = 0.0;
  EXPECT_EQ(ClsCompareCrossings(&a, &b), -1);
  EXPECT_EQ(ClsCompareCrossings(&b, &a), 1);
  EXPECT_EQ(ClsCompareCrossings(&a, &a), 0);
}

// Reversing twice does not always lead back to the start: kind 8 becomes 6 and then 4, and code 97
// becomes 99 and then 115. Values without an entry of their own fall back to kind 1 and to code
// 101.
TEST(ClsRangeReverse, MotionRunBackwards) {
  const std::vector<std::pair<int32_t, int32_t>> kinds = {{2, 3}, {3, 2},   {4, 6}, {5, 5},  {6, 4},  {7, 9}, {8, 6},
                                                          {9, 7}, {10, 10}, {1, 1}, {11, 1}, {15, 1}, {-1, 1}};
  for (const auto& [in, out] : kinds) EXPECT_EQ(ClsReverseMotionKind(in), out) << in;
  const std::vector<std::pair<int32_t, int32_t>> codes = {{96, 100},  {97, 99},   {98, 115},  {99, 115},  {100, 100},
                                                          {115, 98},  {201, 201}, {202, 202}, {203, 203}, {204, 204},
                                                          {101, 101}, {300, 101}, {106, 101}, {0, 101}};
  for (const auto& [in, out] : codes) EXPECT_EQ(ClsReverseMotionCode(in), out) << in;
}

}  // namespace
