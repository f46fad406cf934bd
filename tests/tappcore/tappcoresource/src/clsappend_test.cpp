/*
 * Checks the functions that build a toolpath's ring of records, by appending at the end or
 * inserting after a cursor, and the circle through three points that supplies arc records. The
 * tests build a small toolpath, call the function, then flatten the ring with RingNodes or
 * RecordTypes and compare record order and payload fields. A successful insert moves its cursor to
 * the new record, so a run of calls chains in order. Failure tests supply bad arguments,
 * degenerate points or a failing allocation and expect the ring unchanged, apart from a colour
 * marker that a paired ByKind append may leave.
 */
#include "clsappend.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "cls_fixture.h"
#include "clsmopinfo.h"
#include "clsmotion.h"
#include "error.h"
#include "error_recorder.h"
#include "vec3.h"

namespace {

const POINT3_t kUp{0, 0, 1};

// Test positions lie on the x axis, so a single number identifies each of them and GotoX can read
// it back.
POINT3_t At(double x) { return {x, 0, 0}; }

// The record must be a CLS_GOTO: the payload type is named here without a look at the record's own
// type.
double GotoX(const CLSToolOp_t* record) { return ClsPayload<CLSGOTO_t>(record)->point.x; }

// MOTION/START followed by GOTOs at x = 1 .. count.
ToolpathPtr StartedToolpath(int count) {
  // The ring holds count + 1 records, because the MOTION/START text comes first and
  // toolpath->records points at it. StartedToolpath(2) gives TEXT, GOTO x = 1, GOTO x = 2. The
  // checks are EXPECT rather than ASSERT because gtest's ASSERT macros return without a value and
  // cannot be used in a function that returns one.
  ToolpathPtr toolpath = NewToolpath();
  EXPECT_GE(ClsAppendText(u"MOTION", u"START", toolpath.get()), 0);
  for (int i = 1; i <= count; ++i) {
    const POINT3_t point = At(i);
    EXPECT_GE(ClsAppendGoto(&point, &kUp, toolpath.get()), 0);
  }
  return toolpath;
}

TEST(ClsAppend, EachAppenderFillsItsRecord) {
  ToolpathPtr toolpath = NewToolpath();
  CLS_t* tp = toolpath.get();
  const POINT3_t p{1, 2, 3};
  const POINT3_t axis{0, 1, 0};
  const POINT3_t machine{4, 5, 6};
  const POINT3_t machineAxis{1, 0, 0};
  // Each of the 13 calls adds one record, so the position of a call in this list is the index used
  // for r[] below. Moving a call means renumbering the payload checks.
  ASSERT_EQ(ClsAppendColorByKind(CLS_KIND_ENGAGE_ALT, tp), 0);
  // A null axis is accepted here, while ClsAppendGotoAxis rejects one with ERR_BAD_ARGUMENT.
  ASSERT_EQ(ClsAppendGotoFlagged(2, &p, nullptr, tp), 0);
  ASSERT_EQ(ClsAppendGotoAxis(&p, &axis, tp), 0);
  ASSERT_EQ(ClsAppendGoto5Ax(&p, &axis, &machine, &machineAxis, 0.5, -1, 1.25, 1, tp), 0);
  ASSERT_EQ(ClsAppendArc(&p, &axis, 2.5, tp, nullptr), 0);
  ASSERT_EQ(ClsAppendHParms(&p, &axis, 3, tp), 0);
  ASSERT_EQ(ClsAppendSParms(&p, &axis, 4, tp), 0);
  ASSERT_EQ(ClsAppendHelix(0.5, 10, tp), 0);
  ASSERT_EQ(ClsAppendSpiral(0.25, 20, tp), 0);
  ASSERT_EQ(ClsAppendFedrat(u"IPM", 40, tp), 0);
  ASSERT_EQ(ClsAppendDwell(1.5, tp), 0);
  ASSERT_EQ(ClsAppendFeedChange(0.6, tp), 0);
  ASSERT_EQ(ClsAppendCycle(110, 1, 14, 5, 20, 60, 1, 0.5, 0.25, 90, tp), 0);
  EXPECT_EQ(RecordTypes(tp),
            (std::vector<int32_t>{CLS_COLOR, CLS_GOTO, CLS_GOTOAXIS, CLS_GOTO5AX, CLS_CIRCLE, CLS_HPARMS, CLS_SPARMS,
                                  CLS_HELIX, CLS_SPIRAL, CLS_FEDRAT, CLS_DWELL, CLS_FEEDCHANGE, CLS_CYCLE}));
  const std::vector<CLSToolOp_t*> r = RingNodes(tp->records);
  EXPECT_EQ(ClsRecordColorCode(r[0]), 98);

  const auto* go = ClsPayload<CLSGOTO_t>(r[1]);
  EXPECT_EQ(go->point.z, 3);
  EXPECT_EQ(go->flags, 2);
  EXPECT_EQ(go->event, 0);

  EXPECT_EQ(ClsPayload<CLSGOTOAXIS_t>(r[2])->axis.y, 1);

  const auto* five = ClsPayload<CLSGOTO5AX_t>(r[3]);
  EXPECT_EQ(five->point.y, 2);
  EXPECT_EQ(five->axis.y, 1);
  EXPECT_EQ(five->machinePoint.z, 6);
  EXPECT_EQ(five->machineAxis.x, 1);
  EXPECT_EQ(five->angle1, 0.5);  // radians, as given
  EXPECT_EQ(five->direction1, -1);
  EXPECT_EQ(five->angle2, 1.25);
  EXPECT_EQ(five->direction2, 1);
  EXPECT_EQ(five->flags, 0);
  EXPECT_EQ(five->altAngle1, 0);

  // CIRCLE, HPARMS and SPARMS are different record types that carry the same payload type, so one
  // cast serves all three. The radii differ (2.5, 3 and 4), and the check after the loop reads the
  // last one.
  for (int i : {4, 5, 6}) {
    const auto* circle = ClsPayload<CLSCIRCLE_t>(r[i]);
    EXPECT_EQ(circle->centre.x, 1);
    EXPECT_EQ(circle->axis.y, 1);
  }
  EXPECT_EQ(ClsPayload<CLSCIRCLE_t>(r[6])->radius, 4);
  // HELIX and SPIRAL share a payload type too: the first argument of the append lands in lead and
  // the second in total. The spiral appended with 0.25 and 20 therefore has lead 0.25.
  EXPECT_EQ(ClsPayload<CLSHELIX_t>(r[7])->total, 10);
  EXPECT_EQ(ClsPayload<CLSHELIX_t>(r[8])->lead, 0.25);

  const auto* fedrat = ClsPayload<CLSFEDRAT_t>(r[9]);
  EXPECT_EQ(fedrat->feed, 40);
  EXPECT_EQ(fedrat->kind, 0);
  EXPECT_EQ(std::u16string(fedrat->unit), u"IPM");
  EXPECT_EQ(ClsPayload<CLSDWELL_t>(r[10])->time, 1.5);
  EXPECT_EQ(ClsPayload<CLSFEEDCHANGE_t>(r[11])->factor, 0.6);

  const auto* cycle = ClsPayload<CLSCYCLE_t>(r[12]);
  EXPECT_EQ(cycle->kind, 110);
  EXPECT_EQ(cycle->tapVariant, 14);
  EXPECT_EQ(cycle->pitch, 20);
  EXPECT_EQ(cycle->orientation, 90);
  // No argument of ClsAppendCycle sets these two, so a new cycle record must start with them
  // cleared.
  EXPECT_EQ(cycle->cycleMark, 0);
  EXPECT_EQ(cycle->motion, nullptr);
}

TEST(ClsAppendRotate, AbsoluteFromTheSettingsOnlyWhenTheyGiveAMode) {
  struct Case {
    CLSROTATESETTINGS_t settings;
    int32_t absolute;
  };
  // Among these cases absolute comes out 0 just for the first, where the second and third fields
  // are both 1. With the second at 0 it is 1, and with the third at 0 it is 1 although the second
  // is still 1, which shows that the third field decides whether the second counts.
  const std::vector<Case> cases = {
      {{0, 1, 1, 30, 0}, 0},
      {{0, 0, 1, 30, 1}, 1},
      {{0, 1, 0, 30, 0}, 1},
  };
  for (const Case& c : cases) {
    ToolpathPtr toolpath = NewToolpath();
    const POINT3_t point{1, 2, 3};
    ASSERT_EQ(ClsAppendRotate(2, &point, &c.settings, toolpath.get()), 0);
    const auto* rotate = ClsPayload<CLSROTATE_t>(toolpath->records);
    EXPECT_EQ(rotate->axis, 2);
    EXPECT_EQ(rotate->point.y, 2);
    EXPECT_EQ(rotate->absolute, c.absolute);
    EXPECT_EQ(rotate->clockwise, c.settings.clockwise);
    EXPECT_EQ(rotate->angle, 30);
  }
  ScopedErrorRecorder errors;
  ToolpathPtr toolpath = NewToolpath();
  EXPECT_EQ(ClsAppendRotate(0, &kUp, nullptr, toolpath.get()), ERR_BAD_ARGUMENT);
}

TEST(ClsAppendRotAxis, ModesNamesAndDirections) {
  ToolpathPtr toolpath = NewToolpath();
  ASSERT_EQ(ClsAppendRotAxis(true, u"B", 30, true, nullptr, 45, false, 64, toolpath.get(), nullptr), 0);
  // A secondary axis is passed although the first argument is false. The name C, the angle 20 and
  // the clockwise flag must all be dropped, which the last three checks of this test confirm.
  ASSERT_EQ(ClsAppendRotAxis(false, nullptr, 10, false, u"C", 20, true, 0, toolpath.get(), nullptr), 0);
  const std::vector<CLSToolOp_t*> r = RingNodes(toolpath->records);
  const auto* two = ClsPayload<CLSROTAXIS_t>(r[0]);
  EXPECT_EQ(two->mode, 1);
  EXPECT_EQ(std::u16string(two->primaryName), u"B");
  EXPECT_EQ(two->primaryAngle, 30);
  EXPECT_EQ(std::u16string(two->primaryDirection), u"CLW");
  EXPECT_EQ(std::u16string(two->secondaryName), u"");  // null name: empty, the rest written
  EXPECT_EQ(two->secondaryAngle, 45);
  EXPECT_EQ(std::u16string(two->secondaryDirection), u"CCLW");
  EXPECT_EQ(two->eventStatus, 64);
  const auto* one = ClsPayload<CLSROTAXIS_t>(r[1]);
  EXPECT_EQ(one->mode, 0);
  EXPECT_EQ(std::u16string(one->primaryName), u"");
  EXPECT_EQ(std::u16string(one->primaryDirection), u"CCLW");
  EXPECT_EQ(std::u16string(one->secondaryName), u"");  // mode 0 writes no secondary
  EXPECT_EQ(one->secondaryAngle, 0);
  EXPECT_EQ(std::u16string(one->secondaryDirection), u"");
}

TEST(ClsAppendRotAxis, WithACursorInsertsAndAdvances) {
  ToolpathPtr toolpath = StartedToolpath(2);
  // The cursor starts on the MOTION/START text, so the new record must land between it and the
  // first GOTO, and the cursor must end on the new record.
  CLSToolOp_t* cursor = toolpath->records;
  ASSERT_EQ(ClsAppendRotAxis(false, u"A", 90, false, nullptr, 0, false, 0, toolpath.get(), &cursor), 0);
  EXPECT_EQ(cursor->type, CLS_ROTAXIS);
  EXPECT_EQ(RecordTypes(toolpath.get()), (std::vector<int32_t>{CLS_TEXT, CLS_ROTAXIS, CLS_GOTO, CLS_GOTO}));
}

// Texts come from users: a longer text is cut to its field, terminator kept,
// and nothing is written past the field.
TEST(ClsAppend, TextsAreCutToTheirFields) {
  // At 3000 characters the text is longer than each field it is copied to. The expected lengths
  // are one less than the field size because the terminator takes the last place: 31 characters of
  // keyword, 1023 of params, 9 of unit.
  const std::u16string longText(3000, u'k');
  ToolpathPtr toolpath = NewToolpath();
  ASSERT_EQ(ClsAppendText(longText.c_str(), longText.c_str(), toolpath.get()), 0);
  ASSERT_EQ(ClsAppendFedrat(longText.c_str(), 10, toolpath.get()), 0);
  ASSERT_EQ(ClsAppendRotAxis(true, longText.c_str(), 1, true, longText.c_str(), 2, true, 0, toolpath.get(), nullptr),
            0);
  const std::vector<CLSToolOp_t*> r = RingNodes(toolpath->records);
  const auto* text = ClsPayload<CLSTEXT_t>(r[0]);
  EXPECT_EQ(std::u16string(text->keyword), longText.substr(0, 31));
  EXPECT_EQ(std::u16string(text->params), longText.substr(0, 1023));
  const auto* fedrat = ClsPayload<CLSFEDRAT_t>(r[1]);
  EXPECT_EQ(std::u16string(fedrat->unit), longText.substr(0, 9));
  const auto* rot = ClsPayload<CLSROTAXIS_t>(r[2]);
  EXPECT_EQ(std::u16string(rot->primaryName), longText.substr(0, 9));
  // The angles and the direction are written to the same payload as the names. If a 3000-character
  // name ran past its field it would overwrite neighbours, so correct values here show that the
  // cut happened in the right place.
  EXPECT_EQ(rot->primaryAngle, 1);
  EXPECT_EQ(std::u16string(rot->primaryDirection), u"CLW");
  EXPECT_EQ(std::u16string(rot->secondaryName), longText.substr(0, 7));
  EXPECT_EQ(rot->secondaryAngle, 2);

  CLSToolOp_t* cursor = toolpath->records;
  ASSERT_EQ(ClsInsertText(longText.c_str(), u"", toolpath.get(), &cursor), 0);
  EXPECT_EQ(std::u16string(ClsPayload<CLSTEXT_t>(cursor)->keyword), longText.substr(0, 31));
  // The insert went after the first record, so the cursor must now be the second one, ahead of the
  // FEDRAT and ROTAXIS records.
  EXPECT_EQ(cursor, BsListNext(toolpath->records));
}

struct DuplicateCase {
  const char* name;
  double offset;  // of the new point from the nearest earlier position
  bool inserted;
};

// Distances up to 1e-14 count as the same point.
TEST(ClsInsertGoto, DuplicateTestAgainstTheNearestEarlierPosition) {
  const std::vector<DuplicateCase> cases = {
      {"same point", 0, false},
      {"1e-14 away", 1e-14, false},
      {"2e-14 away", 2e-14, true},
      {"far away", 1, true},
  };
  for (const DuplicateCase& c : cases) {
    // The earlier position is a GOTOAXIS record, yet the plain insert adds a GOTO. Running both
    // inserts shows that the comparison looks at the position and not at the record type.
    for (bool withAxis : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (withAxis ? " (axis)" : ""));
      // GOTO at 0, then a marker and a text between it and the cursor.
      ToolpathPtr toolpath = NewToolpath();
      const POINT3_t zero = At(0);
      EXPECT_GE(ClsAppendGotoAxis(&zero, &kUp, toolpath.get()), 0);
      EXPECT_GE(ClsAppendColor(CLS_MOTION_CUT, toolpath.get()), 0);
      EXPECT_GE(ClsAppendText(u"PPRINT", u"", toolpath.get()), 0);
      // The list is a ring, so the record before the first one is the last one. The cursor
      // therefore starts on the PPRINT text, and the walk back must pass the text and the colour
      // marker to reach the position at 0.
      CLSToolOp_t* cursor = BsListPrev(toolpath->records);
      CLSToolOp_t* before = cursor;
      const POINT3_t point{0, c.offset, 0};
      const int32_t result = withAxis ? ClsInsertGotoAxis(&point, &kUp, toolpath.get(), &cursor)
                                      : ClsInsertGoto(&point, &kUp, toolpath.get(), &cursor);
      // A skipped duplicate returns 0, the same as an insert. A caller can tell them apart by
      // whether the cursor moved: at an offset of 1e-14 the ring keeps its 3 records, at 2e-14 it
      // has 4.
      EXPECT_EQ(result, 0);
      EXPECT_EQ(RingNodes(toolpath->records).size(), c.inserted ? 4u : 3u);
      EXPECT_EQ(cursor != before, c.inserted);
    }
  }
}

TEST(ClsInsertGoto, TheCursorItselfIsNotCompared) {
  ToolpathPtr toolpath = StartedToolpath(2);  // GOTOs at 1 and 2
  // The cursor is on the GOTO at x = 2 and the new point is also at x = 2. The search for an
  // earlier position begins before the cursor, finds x = 1 and so lets the point in, giving 4
  // records.
  CLSToolOp_t* cursor = BsListPrev(toolpath->records);
  const POINT3_t same = At(2);
  ASSERT_EQ(ClsInsertGoto(&same, &kUp, toolpath.get(), &cursor), 0);
  EXPECT_EQ(RingNodes(toolpath->records).size(), 4u);
  EXPECT_EQ(cursor, BsListPrev(toolpath->records));
}

TEST(ClsInsertGoto, TheWalkStopsAtTheFirstRecordUnlessTheToolpathIsNull) {
  // GOTO 5 (first), text, GOTO 7 (last); the cursor on the text.
  ToolpathPtr toolpath = NewToolpath();
  const POINT3_t five = At(5);
  const POINT3_t seven = At(7);
  EXPECT_GE(ClsAppendGoto(&five, &kUp, toolpath.get()), 0);
  EXPECT_GE(ClsAppendText(u"PPRINT", u"", toolpath.get()), 0);
  EXPECT_GE(ClsAppendGoto(&seven, &kUp, toolpath.get()), 0);
  CLSToolOp_t* text = BsListNext(toolpath->records);

  CLSToolOp_t* cursor = text;
  ASSERT_EQ(ClsInsertGoto(&five, &kUp, toolpath.get(), &cursor), 0);  // the first record is compared
  EXPECT_EQ(cursor, text);

  cursor = toolpath->records;  // on the first record: nothing before it is looked at
  // The last record is also at x = 7, but it lies behind the first one only by way of the ring.
  // With a toolpath given, the walk ends at the first record, so the point is inserted and the
  // ring grows from 3 to 4.
  ASSERT_EQ(ClsInsertGoto(&seven, &kUp, toolpath.get(), &cursor), 0);
  EXPECT_NE(cursor, toolpath->records);
  EXPECT_EQ(RingNodes(toolpath->records).size(), 4u);

  // Without a toolpath the walk goes round the ring: from the first record
  // back to the last one, GOTO 7.
  cursor = toolpath->records;
  // A null toolpath is accepted by this insert, whereas the append functions answer it with
  // ERR_BAD_ARGUMENT. The price is that the walk has no first record at which to stop.
  ASSERT_EQ(ClsInsertGoto(&seven, &kUp, nullptr, &cursor), 0);
  EXPECT_EQ(cursor, toolpath->records);
  EXPECT_EQ(RingNodes(toolpath->records).size(), 4u);
}

TEST(ClsInsertGotoByKind, ADuplicateKeepsTheMarkerAndTheCursorOnIt) {
  ToolpathPtr toolpath = StartedToolpath(1);
  CLSToolOp_t* cursor = BsListPrev(toolpath->records);
  const POINT3_t same = At(1);
  // The marker is inserted first and becomes the cursor. The GOTO at x = 1 now lies before the
  // cursor, so it is compared and the new point is dropped as its duplicate, although a plain
  // ClsInsertGoto from the same starting cursor would not have compared it.
  ASSERT_EQ(ClsInsertGotoByKind(CLS_KIND_RETRACT_ALT, &same, &kUp, toolpath.get(), &cursor), 0);
  EXPECT_EQ(RecordTypes(toolpath.get()), (std::vector<int32_t>{CLS_TEXT, CLS_GOTO, CLS_COLOR}));
  EXPECT_EQ(cursor->type, CLS_COLOR);
  EXPECT_EQ(ClsRecordColorCode(cursor), 115);

  const POINT3_t other = At(3);
  // The position at x = 3 differs from x = 1, so this time both halves of the pair go in. The
  // marker left by the previous call stays, which is why two COLOR records stand next to each
  // other.
  ASSERT_EQ(ClsInsertGotoAxisByKind(CLS_KIND_CUT, &other, &kUp, toolpath.get(), &cursor), 0);
  EXPECT_EQ(RecordTypes(toolpath.get()),
            (std::vector<int32_t>{CLS_TEXT, CLS_GOTO, CLS_COLOR, CLS_COLOR, CLS_GOTOAXIS}));
  EXPECT_EQ(cursor, BsListPrev(toolpath->records));
}

TEST(ClsInsert, ARunOfInsertsBuildsASequenceInOrderAndNeverMovesTheFirstRecord) {
  ToolpathPtr toolpath = StartedToolpath(1);
  CLSToolOp_t* first = toolpath->records;
  CLSToolOp_t* cursor = first;
  const POINT3_t a = At(10);
  const POINT3_t b = At(11);
  const POINT3_t axis{1, 0, 0};
  // Each call relies on the cursor left by the one before. If a call failed to advance it, the
  // next record would land in front of its predecessor and the type list below would come out in a
  // different order.
  ASSERT_EQ(ClsInsertColor(CLS_MOTION_APPROACH, toolpath.get(), &cursor), 0);
  ASSERT_EQ(ClsInsertGotoAfter(&a, &kUp, toolpath.get(), &cursor), 0);
  ASSERT_EQ(ClsInsertGotoAfter(&a, &kUp, toolpath.get(), &cursor), 0);  // no duplicate test
  // This call adds two records, a marker and the GOTO5AX, and must leave the cursor on the second
  // so that the arc follows the motion.
  ASSERT_EQ(ClsInsertGoto5AxByKind(CLS_KIND_CUT, &b, &axis, &b, &axis, 1, 1, 2, -1, toolpath.get(), &cursor), 0);
  ASSERT_EQ(ClsAppendArc(&a, &axis, 1, toolpath.get(), &cursor), 0);
  ASSERT_EQ(ClsInsertColorByKind(CLS_KIND_PLUNGE, toolpath.get(), &cursor), 0);
  EXPECT_EQ(toolpath->records, first);
  EXPECT_EQ(RecordTypes(toolpath.get()), (std::vector<int32_t>{CLS_TEXT, CLS_COLOR, CLS_GOTO, CLS_GOTO, CLS_COLOR,
                                                               CLS_GOTO5AX, CLS_CIRCLE, CLS_COLOR, CLS_GOTO}));
  // Seven records were inserted after the text at index 0, so the cursor is at index 7 and the
  // original GOTO has moved to index 8.
  EXPECT_EQ(cursor, RingNodes(toolpath->records)[7]);
  EXPECT_EQ(ClsRecordColorCode(cursor), 96);
}

// An insert whose cursor holds null would link its record to nothing: it
// allocates and links nothing and returns -2.
TEST(ClsInsert, ANullCursorInsertsNothing) {
  const POINT3_t p = At(1);
  // The callbacks take the toolpath and the cursor address and bind all other arguments, so one
  // loop can put insert functions with different signatures through the same checks. A new insert
  // function needs only an entry here.
  const std::vector<std::pair<const char*, std::function<int32_t(CLS_t*, CLSToolOp_t**)>>> inserts = {
      {"color", [](CLS_t* tp, CLSToolOp_t** c) { return ClsInsertColor(101, tp, c); }},
      {"color by kind", [](CLS_t* tp, CLSToolOp_t** c) { return ClsInsertColorByKind(1, tp, c); }},
      {"goto", [&](CLS_t* tp, CLSToolOp_t** c) { return ClsInsertGoto(&p, &kUp, tp, c); }},
      {"goto after", [&](CLS_t* tp, CLSToolOp_t** c) { return ClsInsertGotoAfter(&p, &kUp, tp, c); }},
      {"goto by kind", [&](CLS_t* tp, CLSToolOp_t** c) { return ClsInsertGotoByKind(1, &p, &kUp, tp, c); }},
      {"goto axis", [&](CLS_t* tp, CLSToolOp_t** c) { return ClsInsertGotoAxis(&p, &kUp, tp, c); }},
      {"goto axis by kind", [&](CLS_t* tp, CLSToolOp_t** c) { return ClsInsertGotoAxisByKind(1, &p, &kUp, tp, c); }},
      {"goto5ax by kind",
       [&](CLS_t* tp, CLSToolOp_t** c) { return ClsInsertGoto5AxByKind(1, &p, &kUp, &p, &kUp, 0, 0, 0, 0, tp, c); }},
      {"text", [](CLS_t* tp, CLSToolOp_t** c) { return ClsInsertText(u"K", u"P", tp, c); }},
      {"arc", [&](CLS_t* tp, CLSToolOp_t** c) { return ClsAppendArc(&p, &kUp, 1, tp, c); }},
      {"rot axis",
       [](CLS_t* tp, CLSToolOp_t** c) { return ClsAppendRotAxis(false, u"A", 1, false, nullptr, 0, false, 0, tp, c); }},
  };
  for (const auto& [name, insert] : inserts) {
    SCOPED_TRACE(name);
    ToolpathPtr toolpath = StartedToolpath(1);
    // The toolpath is cleared and refilled with one record before freeRing is counted. A node
    // taken from freeRing would not show in the allocation counter, so the test compares that
    // ring's size as well as the number of allocations.
    ClsClear(toolpath.get());
    EXPECT_GE(ClsAppendGoto(&p, &kUp, toolpath.get()), 0);
    const size_t spares = RingNodes(toolpath->freeRing).size();
    ScopedErrorRecorder errors;
    CLSToolOp_t* cursor = nullptr;
    AllocCounter counter;
    // The cursor address is valid here but the cursor it holds is null. The second call further
    // down passes no address at all, which is a separate case.
    EXPECT_EQ(insert(toolpath.get(), &cursor), ERR_BAD_ARGUMENT);
    // The arc and rotary-axis appenders take a null cursor address as "append".
    const bool appendsWithoutCursor = (std::string(name) == "arc" || std::string(name) == "rot axis");
    if (!appendsWithoutCursor) {
      EXPECT_EQ(insert(toolpath.get(), nullptr), ERR_BAD_ARGUMENT);
    }
    EXPECT_EQ(counter.Count(), 0);
    EXPECT_EQ(cursor, nullptr);
    EXPECT_EQ(RingNodes(toolpath->freeRing).size(), spares);
    EXPECT_EQ(RingNodes(toolpath->records).size(), 1u);
    EXPECT_EQ(errors.Records().front().code, ERR_BAD_ARGUMENT);
  }
}

TEST(ClsAppend, NullToolpathOrPointIsABadArgument) {
  ScopedErrorRecorder errors;
  const POINT3_t p = At(1);
  EXPECT_EQ(ClsAppendGoto(&p, &kUp, nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(ClsAppendColor(101, nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(ClsAppendText(u"A", u"B", nullptr), ERR_BAD_ARGUMENT);
  ToolpathPtr toolpath = NewToolpath();
  EXPECT_EQ(ClsAppendGoto(nullptr, &kUp, toolpath.get()), ERR_BAD_ARGUMENT);
  EXPECT_EQ(ClsAppendGotoAxis(&p, nullptr, toolpath.get()), ERR_BAD_ARGUMENT);
  EXPECT_EQ(ClsAppendGotoByKind(1, nullptr, &kUp, toolpath.get()), ERR_BAD_ARGUMENT);
  EXPECT_EQ(ClsAppendMopInfoRecord(nullptr, toolpath.get()), ERR_BAD_ARGUMENT);
  EXPECT_EQ(toolpath->records, nullptr);  // not even a ByKind marker
}

// Each appender made to fail at each of its allocations: -7 and the
// toolpath as it was, except that a ByKind pair may keep its marker.
TEST(ClsAppend, OutOfMemoryLinksNothing) {
  const POINT3_t p = At(1);
  const MOPINFO_t info{1, 2, 3, 4};
  const CLSROTATESETTINGS_t settings{0, 0, 0, 10, 0};
  // The allocations field is the number of blocks one call asks for, and the loop fails each in
  // turn. Too low a number would leave later failures untested, and too high a number would let a
  // call succeed and break the ERR_OUT_OF_MEMORY check. The pair field marks appends that write a
  // colour marker before the motion.
  struct Appender {
    const char* name;
    int allocations;
    bool pair;
    std::function<int32_t(CLS_t*)> append;
  };
  const std::vector<Appender> appenders = {
      {"color", 1, false, [](CLS_t* tp) { return ClsAppendColor(101, tp); }},
      {"goto", 1, false, [&](CLS_t* tp) { return ClsAppendGoto(&p, &kUp, tp); }},
      {"goto by kind", 2, true, [&](CLS_t* tp) { return ClsAppendGotoByKind(5, &p, &kUp, tp); }},
      {"goto axis by kind", 3, true, [&](CLS_t* tp) { return ClsAppendGotoAxisByKind(5, &p, &kUp, tp); }},
      {"goto5ax by kind", 3, true,
       [&](CLS_t* tp) { return ClsAppendGoto5AxByKind(5, &p, &kUp, &p, &kUp, 0, 0, 0, 0, tp); }},
      {"text", 2, false, [](CLS_t* tp) { return ClsAppendText(u"A", u"B", tp); }},
      {"cycle", 2, false, [](CLS_t* tp) { return ClsAppendCycle(100, 1, 0, 1, 0, 1, 1, 0, 0, 0, tp); }},
      {"rotate", 1, false, [&](CLS_t* tp) { return ClsAppendRotate(0, &p, &settings, tp); }},
      {"mop info", 2, false, [&](CLS_t* tp) { return ClsAppendMopInfoRecord(&info, tp); }},
  };
  for (const Appender& a : appenders) {
    for (int failing = 1; failing <= a.allocations; ++failing) {
      SCOPED_TRACE(std::string(a.name) + " allocation " + std::to_string(failing));
      ToolpathPtr toolpath = StartedToolpath(1);
      ScopedErrorRecorder errors;
      {
        // The fault is confined to this block, so it has ended before the expected vector is built
        // and the ring is read.
        AllocFault fault(failing);
        EXPECT_EQ(a.append(toolpath.get()), ERR_OUT_OF_MEMORY);
      }
      std::vector<int32_t> expected = {CLS_TEXT, CLS_GOTO};
      // The marker is the first allocation of a pair. When that one fails nothing is linked; when
      // the second or third fails the marker is already in the ring and stays, so TEXT, GOTO,
      // COLOR is expected.
      if (a.pair && failing > 1) expected.push_back(CLS_COLOR);
      EXPECT_EQ(RecordTypes(toolpath.get()), expected);
      EXPECT_EQ(errors.Records().back().code, ERR_OUT_OF_MEMORY);
    }
  }
}

TEST(ClsAppendMopInfoRecord, TheRecordOwnsItsOwnCopy) {
  ToolpathPtr toolpath = NewToolpath();
  MOPINFO_t info{65, 0.5, 0.01, 0.02};
  ASSERT_EQ(ClsAppendMopInfoRecord(&info, toolpath.get()), 0);
  // Changing the caller's struct after the append must not reach the record, so 65 is still
  // expected below.
  info.opType = 1;
  const auto* stored = ClsPayload<MOPINFO_t>(toolpath->records);
  EXPECT_NE(stored, &info);
  EXPECT_EQ(stored->opType, 65);
  EXPECT_EQ(stored->outsideTolerance, 0.02);
}

TEST(ClsInsertApproachAtStart, MarkerAndTwoGotosRightAfterMotionStart) {
  ToolpathPtr toolpath = StartedToolpath(1);
  EXPECT_GE(ClsAppendText(u"PPRINT", u"end", toolpath.get()), 0);
  CLSToolOp_t* last = BsListPrev(toolpath->records);
  // The cursor variable is last, which moves on to the MODE text. The toolpath now has two texts
  // behind the GOTO, so a search that settled on some other text than MOTION/START would put the
  // approach in the wrong place.
  EXPECT_GE(ClsInsertText(u"MODE", u"INCH", toolpath.get(), &last), 0);
  const POINT3_t point{3, 4, -1};
  ASSERT_EQ(ClsInsertApproachAtStart(CLS_KIND_APPROACH, &point, 25, nullptr, toolpath.get()), 0);
  const std::vector<CLSToolOp_t*> r = RingNodes(toolpath->records);
  EXPECT_EQ(RecordTypes(toolpath.get()),
            (std::vector<int32_t>{CLS_TEXT, CLS_COLOR, CLS_GOTO, CLS_GOTO, CLS_GOTO, CLS_TEXT, CLS_TEXT}));
  EXPECT_EQ(ClsRecordColorCode(r[1]), 97);
  // The first GOTO takes x and y from the point and z from the separate height, giving (3, 4, 25).
  // The second is the point itself at z = -1, so the tool arrives over the point and then goes
  // straight down.
  const POINT3_t above = ClsPayload<CLSGOTO_t>(r[2])->point;
  EXPECT_EQ(above.x, 3);
  EXPECT_EQ(above.y, 4);
  EXPECT_EQ(above.z, 25);
  EXPECT_EQ(ClsPayload<CLSGOTO_t>(r[3])->point.z, -1);
  EXPECT_EQ(GotoX(r[4]), 1);
}

TEST(ClsInsertApproachAtStart, WithoutMotionStartOrMemoryNothingIsInserted) {
  const POINT3_t point{3, 4, -1};
  ScopedErrorRecorder errors;
  ToolpathPtr bare = NewToolpath();
  EXPECT_GE(ClsAppendGoto(&point, &kUp, bare.get()), 0);
  // This toolpath has a GOTO but no MOTION/START text, so there is no place to insert after and
  // the call reports a bad argument.
  EXPECT_EQ(ClsInsertApproachAtStart(1, &point, 5, nullptr, bare.get()), ERR_BAD_ARGUMENT);
  EXPECT_EQ(RecordTypes(bare.get()), std::vector<int32_t>{CLS_GOTO});
  // The marker and the two GOTOs go in together or not at all. Even when the third block fails,
  // neither of the first two records may remain, unlike the ByKind appends, which can leave a
  // marker.
  for (int failing = 1; failing <= 3; ++failing) {  // one block per node
    SCOPED_TRACE(failing);
    ToolpathPtr toolpath = StartedToolpath(1);
    {
      AllocFault fault(failing);
      EXPECT_EQ(ClsInsertApproachAtStart(1, &point, 5, nullptr, toolpath.get()), ERR_OUT_OF_MEMORY);
    }
    EXPECT_EQ(RecordTypes(toolpath.get()), (std::vector<int32_t>{CLS_TEXT, CLS_GOTO}));
  }
}

}  // namespace

namespace {

// Counter-clockwise angle from u to v about the unit axis, in [0, 2 pi).
double AngleAbout(const POINT3_t& u, const POINT3_t& v, const POINT3_t& axis) {
  // The cross product along the axis gives the sine and the dot product the cosine, both scaled by
  // the lengths of u and v, which cancel in atan2. For u = (1, 0, 0), v = (0, -1, 0) and axis +Z
  // this is atan2(-1, 0) = -pi/2, which becomes 3 pi/2.
  double angle = std::atan2(MathDot(MathCross(u, v), axis), MathDot(u, v));
  if (angle < 0) angle += 2 * M_PI;
  return angle;
}

// The vector must not have zero length, since the function divides by it.
POINT3_t Unit(const POINT3_t& v) { return MathScale(v, 1.0 / MathLength(v)); }

// Three points on a random circle in space, in counter-clockwise order about
// its normal, the arc from the first through the second to the third.
struct RandomArc {
  POINT3_t centre;
  POINT3_t normal;
  double radius;
  POINT3_t points[3];
};

RandomArc MakeRandomArc(std::mt19937& random) {
  std::uniform_real_distribution<double> coordinate(-100, 100);
  std::uniform_real_distribution<double> unit(-1, 1);
  RandomArc arc{};
  arc.centre = {coordinate(random), coordinate(random), coordinate(random)};
  arc.normal = Unit({unit(random), unit(random), unit(random)});
  // A cross product with a nearly parallel vector would be close to zero and could not be scaled
  // to unit length reliably. Below 0.9 the X axis is far enough from the normal; otherwise the Y
  // axis is, because a unit vector with |x| of 0.9 or more has |y| of at most about 0.44.
  const POINT3_t helper = std::fabs(arc.normal.x) < 0.9 ? POINT3_t{1, 0, 0} : POINT3_t{0, 1, 0};
  const POINT3_t x = Unit(MathCross(helper, arc.normal));
  // The order of the factors makes x, y and the normal right-handed, so growing angles run
  // counter-clockwise about the normal. Swapping them would reverse the direction that the tests
  // rely on.
  const POINT3_t y = MathCross(arc.normal, x);
  arc.radius = std::uniform_real_distribution<double>(0.5, 50)(random);
  // Angles spread so that no two points come close.
  const double start = std::uniform_real_distribution<double>(0, 2 * M_PI)(random);
  // Two steps of at most 2.5 add up to 5, which is less than 2 pi. The third point therefore stays
  // short of the first by at least 1.28 radians, and the order start, middle, end holds.
  const double step1 = std::uniform_real_distribution<double>(0.3, 2.5)(random);
  const double step2 = std::uniform_real_distribution<double>(0.3, 2.5)(random);
  const double angles[3] = {start, start + step1, start + step1 + step2};
  for (int i = 0; i < 3; ++i) {
    const POINT3_t radial = MathAdd(MathScale(x, std::cos(angles[i])), MathScale(y, std::sin(angles[i])));
    arc.points[i] = Vec3AddScaled(arc.centre, arc.radius, radial);
  }
  return arc;
}

TEST(ClsArcFrom3Points, CentreRadiusAndACounterClockwiseAxisOnRandomArcs) {
  std::mt19937 random(30);
  for (int i = 0; i < 500; ++i) {
    SCOPED_TRACE(i);
    RandomArc arc = MakeRandomArc(random);
    const bool reversed = (i % 2 == 1);  // the same circle walked the other way
    // Only the ends are exchanged, the middle point stays. The circle is the same, but the path
    // through the three points now runs clockwise about arc.normal, so the computed axis must
    // point the other way and its dot product with the normal is -1.
    if (reversed) std::swap(arc.points[0], arc.points[2]);
    POINT3_t centre{};
    POINT3_t axis{};
    double radius = 0;
    ASSERT_EQ(ClsArcFrom3Points(&arc.points[0], &arc.points[1], &arc.points[2], &centre, &axis, &radius), 0);
    EXPECT_NEAR(MathDistance(centre, arc.centre), 0, 1e-9);
    EXPECT_NEAR(radius, arc.radius, 1e-9);
    EXPECT_NEAR(MathLength(axis), 1, 1e-12);
    EXPECT_NEAR(MathDot(axis, arc.normal), reversed ? -1 : 1, 1e-9);
    // Counter-clockwise about the axis, the second point comes before the third.
    const POINT3_t u = MathSub(arc.points[0], centre);
    // This tests the direction without using arc.normal: if the axis had the wrong sign, the
    // angles measured from the first point would reach the third before the second.
    EXPECT_LT(AngleAbout(u, MathSub(arc.points[1], centre), axis), AngleAbout(u, MathSub(arc.points[2], centre), axis));
  }
}

TEST(ClsArcFrom3Points, DegenerateInputAppendsNoArc) {
  struct Case {
    const char* name;
    POINT3_t a, b, c;
    int32_t code;
  };
  const std::vector<Case> cases = {
      {"collinear", {0, 0, 0}, {1, 1, 1}, {3, 3, 3}, ERR_COLLINEAR},
      {"turning back on a line", {0, 0, 0}, {2, 0, 0}, {1, 0, 0}, ERR_COLLINEAR},
      {"first two coincide", {1, 2, 3}, {1, 2, 3}, {4, 0, 0}, ERR_DEGENERATE},
      {"last two coincide", {0, 0, 0}, {4, 0, 0}, {4, 0, 0}, ERR_DEGENERATE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedErrorRecorder errors;
    // The outputs start at 9 so that a write before the failure is detected would show up in the
    // checks below.
    POINT3_t centre{9, 9, 9};
    POINT3_t axis{9, 9, 9};
    double radius = 9;
    EXPECT_EQ(ClsArcFrom3Points(&c.a, &c.b, &c.c, &centre, &axis, &radius), c.code);
    EXPECT_EQ(centre.x, 9);
    EXPECT_EQ(radius, 9);
    ToolpathPtr toolpath = StartedToolpath(1);
    CLSToolOp_t* cursor = toolpath->records;
    // The functions that build records must pass on the error code of the circle computation and
    // stop before linking. For the full circle this also covers the GOTO between its two halves.
    EXPECT_EQ(ClsAppendArc3P(&c.a, &c.b, &c.c, toolpath.get()), c.code);
    EXPECT_EQ(ClsInsertArc3P(&c.a, &c.b, &c.c, toolpath.get(), &cursor), c.code);
    EXPECT_EQ(ClsAppendFullCircle(&c.a, &c.b, &c.c, toolpath.get()), c.code);
    EXPECT_EQ(RecordTypes(toolpath.get()), (std::vector<int32_t>{CLS_TEXT, CLS_GOTO}));
    EXPECT_EQ(cursor, toolpath->records);
    EXPECT_EQ(errors.Records().back().code, c.code);
  }
}

TEST(ClsAppendArc3P, AppendsOrInsertsTheArcRecord) {
  const POINT3_t a{1, 0, 0};
  const POINT3_t b{0, 1, 0};
  const POINT3_t c{-1, 0, 0};
  ToolpathPtr toolpath = StartedToolpath(1);
  ASSERT_EQ(ClsAppendArc3P(&a, &b, &c, toolpath.get()), 0);
  CLSToolOp_t* cursor = toolpath->records;
  // The cursor is on the first record, so this arc goes in right after the text while the earlier
  // one stays at the end. Its points run in the opposite order, from (-1, 0, 0) over (0, 1, 0) to
  // (1, 0, 0), hence the axis -Z.
  ASSERT_EQ(ClsInsertArc3P(&c, &b, &a, toolpath.get(), &cursor), 0);  // clockwise seen from above
  EXPECT_EQ(RecordTypes(toolpath.get()), (std::vector<int32_t>{CLS_TEXT, CLS_CIRCLE, CLS_GOTO, CLS_CIRCLE}));
  const auto* inserted = ClsPayload<CLSCIRCLE_t>(cursor);
  const auto* appended = ClsPayload<CLSCIRCLE_t>(BsListPrev(toolpath->records));
  EXPECT_NEAR(appended->axis.z, 1, 1e-12);
  EXPECT_NEAR(inserted->axis.z, -1, 1e-12);
  EXPECT_NEAR(appended->radius, 1, 1e-12);
  EXPECT_NEAR(MathLength(appended->centre), 0, 1e-12);
}

TEST(ClsAppendFullCircle, TwoHalfCirclesAroundThePointOppositeTheStart) {
  std::mt19937 random(31);
  for (int i = 0; i < 200; ++i) {
    SCOPED_TRACE(i);
    const RandomArc arc = MakeRandomArc(random);
    ToolpathPtr toolpath = NewToolpath();
    ASSERT_EQ(ClsAppendFullCircle(&arc.points[0], &arc.points[1], &arc.points[2], toolpath.get()), 0);
    ASSERT_EQ(RecordTypes(toolpath.get()), (std::vector<int32_t>{CLS_CIRCLE, CLS_GOTO, CLS_CIRCLE}));
    const std::vector<CLSToolOp_t*> r = RingNodes(toolpath->records);
    const auto* first = ClsPayload<CLSCIRCLE_t>(r[0]);
    const auto* second = ClsPayload<CLSCIRCLE_t>(r[2]);
    // Both halves describe the same circle about the same axis and differ only in the positions
    // around them, so the payloads are compared byte for byte.
    EXPECT_EQ(std::memcmp(first, second, sizeof *first), 0);
    const POINT3_t opposite = ClsPayload<CLSGOTO_t>(r[1])->point;
    // On the circle, through the centre from the start: a diameter away.
    EXPECT_NEAR(MathDistance(opposite, arc.points[0]), 2 * arc.radius, 1e-9);
    EXPECT_NEAR(MathDistance(Vec3Midpoint(opposite, arc.points[0]), first->centre), 0, 1e-9);
  }
}

TEST(ClsAppendFullCircle, OutOfMemoryAppendsNothing) {
  const POINT3_t a{1, 0, 0};
  const POINT3_t b{0, 1, 0};
  const POINT3_t c{-1, 0, 0};
  // Two blocks for each arc and one for the GOTO make five. A failure at the fifth must also undo
  // or hold back the first arc and the GOTO, so the ring is expected as it was in every round.
  for (int failing = 1; failing <= 5; ++failing) {  // arcs: payload and node; the GOTO: one block
    SCOPED_TRACE(failing);
    ToolpathPtr toolpath = StartedToolpath(1);
    ScopedErrorRecorder errors;
    {
      AllocFault fault(failing);
      EXPECT_EQ(ClsAppendFullCircle(&a, &b, &c, toolpath.get()), ERR_OUT_OF_MEMORY);
    }
    EXPECT_EQ(RecordTypes(toolpath.get()), (std::vector<int32_t>{CLS_TEXT, CLS_GOTO}));
  }
}

}  // namespace
