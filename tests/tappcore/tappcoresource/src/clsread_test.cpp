/*
 * Feeds CL text to the reader as byte strings and checks the records, frame, names and tool values
 * that come out. Most tests go through ReadClBytes, then hand the toolpath to ExpectRecords, which
 * walks the record ring and compares each payload byte for byte with one built by the small
 * helpers at the top. Because of that exact comparison, the helpers zero a payload before filling
 * it and cut text to its field as the reader does. Later tests fail allocations one after another,
 * read randomly damaged text and pass the results on to the writers. The last ones open a file by
 * name and fill in the headers of split pieces.
 */
#include "clsread.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "cls_fixture.h"
#include "cls_text_fixture.h"
#include "clsappend.h"
#include "clslist.h"
#include "clsmotion.h"
#include "clsquery.h"
#include "error.h"
#include "error_recorder.h"
#include "scratch_dir.h"

namespace {

// A record as the reader must make it: its type and its whole payload, every
// field the line does not set zero.
struct Expected {
  // Decides how ExpectRecords compares: a CLS_COLOR record is judged by colorCode alone, while for
  // other types the payload string must be as long as ClsPayloadSize says for this type.
  int32_t type;
  std::string payload;  // empty for the types without a payload block
  int32_t colorCode = 0;
};

// Builds the payload in place and copies out its raw bytes. The string is made with an explicit
// length, since a payload is full of zero bytes that would otherwise end it early.
template <class Payload>
Expected Make(int32_t type, const std::function<void(Payload&)>& fill) {
  Payload payload;
  // The zeroing covers padding as well as fields. Without it, stray bytes between fields would
  // make equal payloads compare as different.
  std::memset(&payload, 0, sizeof payload);
  fill(payload);
  return {type, std::string(reinterpret_cast<const char*>(&payload), sizeof payload)};
}

Expected Goto(double x, double y, double z) {
  return Make<CLSGOTO_t>(CLS_GOTO, [&](CLSGOTO_t& p) { p.point = {x, y, z}; });
}
Expected GotoAxis(double x, double y, double z, double i, double j, double k) {
  return Make<CLSGOTOAXIS_t>(CLS_GOTOAXIS, [&](CLSGOTOAXIS_t& p) {
    p.point = {x, y, z};
    p.axis = {i, j, k};
  });
}
Expected Rapid() { return {CLS_RAPID, ""}; }
Expected Color(int32_t code) { return {CLS_COLOR, "", code}; }
// Serves both CLS_FEDRAT and CLS_FEDSET, which share one payload. For CLS_FEDRAT the expected kind
// is 0; for CLS_FEDSET it runs from 1 for PLUNGE to 7 for TRANSFER.
Expected Fedrat(int32_t type, double feed, int32_t kind, const char16_t* unit) {
  return Make<CLSFEDRAT_t>(type, [&](CLSFEDRAT_t& p) {
    p.feed = feed;
    p.kind = kind;
    ClsCopyText(p.unit, unit);
  });
}
// Both strings may be given longer than their fields only if ClsCopyText cuts them like the
// reader; the table spells out the cut form instead, such as the 31 characters kept of a
// 36-character keyword.
Expected Text(const char16_t* keyword, const char16_t* params) {
  return Make<CLSTEXT_t>(CLS_TEXT, [&](CLSTEXT_t& p) {
    ClsCopyText(p.keyword, keyword);
    ClsCopyText(p.params, params);
  });
}
Expected Arc(int32_t type, double cx, double cy, double cz, double i, double j, double k, double r) {
  return Make<CLSCIRCLE_t>(type, [&](CLSCIRCLE_t& p) {
    p.centre = {cx, cy, cz};
    p.axis = {i, j, k};
    p.radius = r;
  });
}
// The position is fixed at 1,2,3, so each multi-axis line in the table that makes a record has to
// start with these values. flags is 0 for GOTO4AX and 1 for GOTO5AX; a direction is 1 for CCLW, -1
// for CLW and 0 for NONE.
Expected MultiAxis(int32_t flags, double a1, int32_t d1, double a2, int32_t d2) {
  return Make<CLSGOTO5AX_t>(CLS_GOTO5AX, [&](CLSGOTO5AX_t& p) {
    p.flags = flags;
    p.point = {1, 2, 3};
    p.angle1 = a1;
    p.direction1 = d1;
    p.angle2 = a2;
    p.direction2 = d2;
  });
}
Expected Rotabl(const char16_t* axis, const char16_t* mode, double angle, const char16_t* direction, double fifth) {
  return Make<CLSROTABL_t>(CLS_ROTABL, [&](CLSROTABL_t& p) {
    ClsCopyText(p.axis, axis);
    ClsCopyText(p.mode, mode);
    p.angle = angle;
    ClsCopyText(p.direction, direction);
    p.fifth = fifth;
  });
}
// mode is 0 for ROT4AXIS and 1 for ROT5AXIS. The directions stay words here, unlike in a
// multi-axis position, where they become signs.
Expected RotAxis(int32_t mode, double a1, const char16_t* d1, double a2, const char16_t* d2) {
  return Make<CLSROTAXIS_t>(CLS_ROTAXIS, [&](CLSROTAXIS_t& p) {
    p.mode = mode;
    p.primaryAngle = a1;
    ClsCopyText(p.primaryDirection, d1);
    p.secondaryAngle = a2;
    ClsCopyText(p.secondaryDirection, d2);
  });
}
// axis is 1 for BAXIS, 2 for CAXIS and 0 for a name such as QAXIS. absolute and clockwise are
// flags, so INCR and CCLW show up as 0.
Expected Rotate(int32_t axis, int32_t absolute, double angle, int32_t clockwise) {
  return Make<CLSROTATE_t>(CLS_ROTATE, [&](CLSROTATE_t& p) {
    p.axis = axis;
    p.absolute = absolute;
    p.angle = angle;
    p.clockwise = clockwise;
  });
}
Expected Helix(int32_t type, double lead, double total) {
  return Make<CLSHELIX_t>(type, [&](CLSHELIX_t& p) {
    p.lead = lead;
    p.total = total;
  });
}
// A cycle read from a cycle line: variant -1 and the cycle mark unless set.
Expected Cycle(
    int32_t kind, int32_t variant, int32_t tapVariant, double depth,
    const std::function<void(CLSCYCLE_t&)>& extra = [](CLSCYCLE_t&) {}) {
  // The line CYCLE/OFF cannot use this helper: its record is zero throughout, cycle mark included,
  // so the table builds it with Make directly.
  return Make<CLSCYCLE_t>(CLS_CYCLE, [&](CLSCYCLE_t& p) {
    p.kind = kind;
    p.variant = variant;
    p.tapVariant = tapVariant;
    p.depth = depth;
    p.cycleMark = 1;
    // Runs last, so that a case can add fields such as feed or clearance and could also replace a
    // value set above.
    extra(p);
  });
}
Expected Thread(const std::function<void(CLSTHREAD_t&)>& fill) { return Make<CLSTHREAD_t>(CLS_THREAD, fill); }

// Offsets of the 8-byte words in which two payloads differ.
std::string Differences(const std::string& a, const std::string& b) {
  std::string out;
  // Steps by whole words, so a difference is reported at the start of its word: payloads that
  // differ in bytes 8 and 17 give " @8 @16". A shorter last word is fine, as compare stops at the
  // end of the string. Bytes beyond the shorter payload are not looked at, and ExpectRecords pads
  // to equal length first.
  for (size_t at = 0; at < a.size() && at < b.size(); at += 8) {
    if (a.compare(at, 8, b, at, 8) != 0) out += " @" + std::to_string(at);
  }
  return out;
}

// Compares the ring with the expected list in order, count first. A failed ASSERT here leaves only
// this function, so the calling test goes on with its next statement.
void ExpectRecords(const CLS_t* toolpath, const std::vector<Expected>& expected, const std::string& line) {
  const std::vector<CLSToolOp_t*> records = RingNodes(toolpath->records);
  ASSERT_EQ(records.size(), expected.size()) << line;
  for (size_t i = 0; i < records.size(); ++i) {
    const CLSToolOp_t* record = records[i];
    ASSERT_EQ(record->type, expected[i].type) << line << " record " << i;
    // The colour code is not part of a payload, so it is read through ClsRecordColorCode and the
    // byte comparison is skipped.
    if (record->type == CLS_COLOR) {
      EXPECT_EQ(ClsRecordColorCode(record), expected[i].colorCode) << line;
      continue;
    }
    // Compares the full size that belongs to the type, not the size of this record's own block,
    // which can be smaller for text.
    ASSERT_EQ(ClsPayloadSize(record->type), expected[i].payload.size()) << line;
    // A text record's block ends after its text: the rest of the field is zero.
    const size_t size = ClsRecordPayloadSize(record);
    // A record without a block has no payload bytes to compare.
    if (size == 0) continue;
    std::string actual(static_cast<const char*>(record->payload), size);
    // Padding restores the zeros that a short text block leaves out. For COOLNT/FLOOD the block
    // ends 12 bytes into params, and the rest of the expected payload has to be zero for the two
    // to match.
    actual.resize(expected[i].payload.size(), '\0');
    EXPECT_TRUE(actual == expected[i].payload)
        << line << " record " << i << " differs at" << Differences(actual, expected[i].payload);
  }
}

// An empty record list is a real expectation: the line must be read with success and leave nothing
// behind.
struct LineCase {
  std::string text;
  std::vector<Expected> records;
};

TEST(ClsReadClText, EveryLineFormMakesItsRecord) {
  // The countersink diameter is 2 * depth * tan(half the angle), here 2 * 0.25 * tan(45 degrees),
  // about 0.5. It is computed rather than written as 0.5 because payloads are compared bit by bit
  // and the rounded tangent need not be exactly 1.
  const double csinkDiameter = 2.0 * 0.25 * std::tan(90.0 * 0.5 * 3.141592653589793 / 180.0);
  const std::vector<LineCase> cases = {
      // Positions: three values, six or more, anything else nothing; empty fields collapse.
      {"GOTO/1,2,3", {Goto(1, 2, 3)}},
      {"GOTO/1,2,3,0,0,1", {GotoAxis(1, 2, 3, 0, 0, 1)}},
      {"GOTO/1,2,3,0,0,1,9", {GotoAxis(1, 2, 3, 0, 0, 1)}},
      {"GOTO/1,,2,3", {Goto(1, 2, 3)}},
      {"GOTO/1,2,3,0", {}},
      {"GOTO/1,2,3,0,0", {}},
      {"GOTO/1,2", {}},
      {"GOTO/ 1.5e1, -.5 ,X", {Goto(15, -0.5, 0)}},
      {"RAPID", {Rapid()}},
      // Feeds: a first value that reads as 0 is the unit.
      {"FEDRAT/IPM,12.5", {Fedrat(CLS_FEDRAT, 12.5, 0, u"IPM")}},
      {"FEDRAT/12.5", {Fedrat(CLS_FEDRAT, 12.5, 0, u"")}},
      {"FEDRAT/MMPM", {Fedrat(CLS_FEDRAT, 0, 0, u"MMPM")}},
      {"FEDRAT/0", {Fedrat(CLS_FEDRAT, 0, 0, u"0")}},
      {"FEDRAT/MILLIMETREPERMIN,7", {Fedrat(CLS_FEDRAT, 7, 0, u"MILLIMETR")}},
      {"FEDRAT", {}},
      {"FEDSET/PLUNGE,1,IPM", {Fedrat(CLS_FEDSET, 1, 1, u"IPM")}},
      {"FEDSET/APPROACH,2,IPM", {Fedrat(CLS_FEDSET, 2, 2, u"IPM")}},
      {"FEDSET/ENGAGE,3,IPM", {Fedrat(CLS_FEDSET, 3, 3, u"IPM")}},
      {"FEDSET/CUT,20,IPM", {Fedrat(CLS_FEDSET, 20, 4, u"IPM")}},
      {"FEDSET/RETRACT,5,MMPM", {Fedrat(CLS_FEDSET, 5, 5, u"MMPM")}},
      {"FEDSET/DEPART,6,IPR", {Fedrat(CLS_FEDSET, 6, 6, u"IPR")}},
      {"FEDSET/TRANSFER,7,MMPR", {Fedrat(CLS_FEDSET, 7, 7, u"MMPR")}},
      {"FEDSET/SLOW,20,IPM", {}},
      {"FEDSET/CUT,20", {}},
      {"FEDSET", {}},
      {"TLCHPT/1,2,3",
       {Make<CLSTLCHPT_t>(CLS_TLCHPT,
                          [](CLSTLCHPT_t& p) {
                            p.point = {1, 2, 3};
                          })}},
      {"TLCHPT/1,2", {}},
      {"STKBOX/0,0,-5,10,20,0",
       {Make<CLSSTKBOX_t>(CLS_STKBOX,
                          [](CLSSTKBOX_t& p) {
                            // The six values are taken as two corners in the order written; they
                            // are not sorted into a lower and an upper one.
                            p.corner1 = {0, 0, -5};
                            p.corner2 = {10, 20, 0};
                          })}},
      {"STKBOX/0,0,-5,10,20", {}},
      // PAINT colours become motion markers.
      {"PAINT/COLOR,5", {Color(98)}},
      {"PAINT/COLOR,2", {Color(97)}},
      {"PAINT/COLOR,7", {Color(115)}},
      {"PAINT/COLOR,42", {Color(101)}},
      {"PAINT/RED,5", {}},
      {"PAINT/COLOR", {}},
      {"PAINT", {}},
      // Multi-axis positions keep their angles as written.
      {"GOTO4AX/1,2,3,30,CCLW", {MultiAxis(0, 30, 1, 0, 0)}},
      {"GOTO4AX/1,2,3,30", {}},
      {"GOTO5AX/1,2,3,30,CLW,45,NONE", {MultiAxis(1, 30, -1, 45, 0)}},
      {"GOTO5AX/1,2,3,30,CLW,45", {}},
      {"CIRCLE/1,2,3,0,0,1,5", {Arc(CLS_CIRCLE, 1, 2, 3, 0, 0, 1, 5)}},
      {"HPARMS/1,2,3,0,0,-1,5", {Arc(CLS_HPARMS, 1, 2, 3, 0, 0, -1, 5)}},
      {"SPARMS/1,2,3,1,0,0,2", {Arc(CLS_SPARMS, 1, 2, 3, 1, 0, 0, 2)}},
      {"CIRCLE/1,2,3,0,0,1", {}},
      // Rotary lines: what is present is set, the words cut to their fields.
      {"ROTABL/AAXIS,ABS,30,CLW,7", {Rotabl(u"AAXIS", u"ABS", 30, u"CLW", 7)}},
      {"ROTABL/BAXIS", {Rotabl(u"BAXIS", u"", 0, u"", 0)}},
      {"ROTABL", {Rotabl(u"", u"", 0, u"", 0)}},
      {"ROTABL/LONGAXISWORD,INCREMENTAL,5,COUNTERCLOCKWISE", {Rotabl(u"LONGAXI", u"INCREME", 5, u"COUNTER", 0)}},
      {"ROT4AXIS/30,CLW", {RotAxis(0, 30, u"CLW", 0, u"")}},
      {"ROT4AXIS", {RotAxis(0, 0, u"", 0, u"")}},
      {"ROT5AXIS/30,CLW,45,CCLW,0", {RotAxis(1, 30, u"CLW", 45, u"CCLW")}},
      {"ROT5AXIS/30", {RotAxis(1, 30, u"", 0, u"")}},
      {"ROTATE/X,BAXIS,ABSOL,30,CLW", {Rotate(1, 1, 30, 1)}},
      {"ROTATE/X,CAXIS,INCR,15,CCLW", {Rotate(2, 0, 15, 0)}},
      {"ROTATE/X,QAXIS,ABSOL,5,CLW", {Rotate(0, 1, 5, 1)}},
      {"ROTATE/X,BAXIS,ABSOL,30", {}},
      {"HELIX/0.1,2", {Helix(CLS_HELIX, 0.1, 2)}},
      {"HELIX/0.1", {}},
      {"HELIX/0.1,2,3", {}},
      {"SPIRAL/0.2,4", {Helix(CLS_SPIRAL, 0.2, 4)}},
      {"DWELL/1.5", {Make<CLSDWELL_t>(CLS_DWELL, [](CLSDWELL_t& p) { p.time = 1.5; })}},
      {"DWELL", {}},
      // Cycles.
      {"CYCLE/OFF", {Make<CLSCYCLE_t>(CLS_CYCLE, [](CLSCYCLE_t&) {})}},
      {"CYCLE/ON", {Text(u"CYCLE", u"ON")}},
      {"CYCLE", {}},
      {"CYCLE/DRILL,0.5,IPM,10,CLEAR,0.1,DWELL,0",
       {Cycle(100, 1, 0, 0.5,
              [](CLSCYCLE_t& c) {
                // The number after IPM is the feed and the one after CLEAR the clearance. DWELL,0
                // needs no line, since dwell is already zero. A drill line with no variant word
                // gives variant 1.
                c.feed = 10;
                c.clearance = 0.1;
              })}},
      {"CYCLE/DRILL,DEEP,1,IPM,10,CLEAR,0.1,INCR,0.25,DWELL,2",
       {Cycle(100, 2, 0, 1,
              [](CLSCYCLE_t& c) {
                // Here DEEP takes the place before the depth and selects variant 2, so the depth
                // is the value 1 that follows it.
                c.feed = 10;
                c.clearance = 0.1;
                c.increment = 0.25;
                c.dwell = 2;
              })}},
      {"CYCLE/DRILL,BRKCHP,1", {Cycle(100, 4, 0, 1)}},
      {"CYCLE/DRILL,UD1,1", {Cycle(100, 11, 0, 1)}},
      {"CYCLE/DRILL,UD2,1", {Cycle(100, 12, 0, 1)}},
      {"CYCLE/DRILL,UD3,1", {Cycle(100, 20, 0, 1)}},
      {"CYCLE/DRILL,UD4,1", {Cycle(100, 21, 0, 1)}},
      {"CYCLE/DRILL,CSINK,90,0.25,IPM,10",
       {Cycle(100, 3, 0, 0.25,
              [&](CLSCYCLE_t& c) {
                // With CSINK two numbers come before the unit: 90 is the angle and 0.25 the depth.
                // A line that stops after the angle makes no record.
                c.csinkAngle = 90;
                c.csinkDiameter = csinkDiameter;
                c.feed = 10;
              })}},
      {"CYCLE/TAP,RIGHT,0.5,TPI,20,CLEAR,0.1,DWELL,0",
       {Cycle(110, 9, 0, 0.5,
              [](CLSCYCLE_t& c) {
                // For a tap the number after TPI goes to pitch, not to feed. RIGHT gives variant 9
                // and LEFT variant 10, while UD words go to tapVariant instead.
                c.pitch = 20;
                c.clearance = 0.1;
              })}},
      {"CYCLE/TAP,UD2,LEFT,0.5,TPI,20", {Cycle(110, 10, 15, 0.5, [](CLSCYCLE_t& c) { c.pitch = 20; })}},
      {"CYCLE/TAP,UD3,RIGHT,1", {Cycle(110, 9, 22, 1)}},
      {"CYCLE/TAP,UD1,SIDEWAYS,0.5", {Cycle(110, -1, 14, 0.5)}},
      {"CYCLE/TAP,FOO,IPM,3", {Cycle(110, -1, 0, 0, [](CLSCYCLE_t& c) { c.feed = 3; })}},
      {"CYCLE/PECK TAPPING,RIGHT,0.5,TPI,20,CLEAR,0.1,DWELL,0",
       {Cycle(110, 9, 24, 0.5,
              [](CLSCYCLE_t& c) {
                // PECK TAPPING has the same kind, 110, as TAP and differs from it only in
                // tapVariant, which is 24.
                c.pitch = 20;
                c.clearance = 0.1;
              })}},
      {"CYCLE/PECK TAPPING,LEFT,2", {Cycle(110, 10, 24, 2)}},
      {"CYCLE/BORE,NODRAG,1,IPM,5,CLEAR,0.2,DWELL,0,ORIENT,90",
       {Cycle(120, 6, 0, 1,
              [](CLSCYCLE_t& c) {
                // NODRAG gives variant 6. The ORIENT value is the only one in these cases that
                // sets orientation.
                c.feed = 5;
                c.clearance = 0.2;
                c.orientation = 90;
              })}},
      {"CYCLE/BORE,DRAG,1", {Cycle(120, 5, 0, 1)}},
      {"CYCLE/BORE,MANUAL,1", {Cycle(120, 7, 0, 1)}},
      {"CYCLE/BORE,UD2,1", {Cycle(120, 19, 0, 1)}},
      {"CYCLE/BORE,SIDEWAYS,1", {Cycle(120, -1, 0, 0)}},
      {"CYCLE/BORE,BACK,UD1,0.5,IPM,10", {Cycle(130, 16, 0, 0.5, [](CLSCYCLE_t& c) { c.feed = 10; })}},
      {"CYCLE/BORE,BACK,0.75,IPM,10", {Cycle(130, 8, 0, 0.75, [](CLSCYCLE_t& c) { c.feed = 10; })}},
      {"CYCLE/REAM,0.5,IPM,10", {Cycle(-1, -1, 0, 0, [](CLSCYCLE_t& c) { c.feed = 10; })}},
      {"CYCLE/DRILL,0.5,IPM,10,CLEAR", {Cycle(100, 1, 0, 0.5, [](CLSCYCLE_t& c) { c.feed = 10; })}},
      {"CYCLE/DRILL,0.5,COLOUR,3,IPM,10", {Cycle(100, 1, 0, 0.5, [](CLSCYCLE_t& c) { c.feed = 10; })}},
      // Cycles cut short make nothing.
      {"CYCLE/DRILL", {}},
      {"CYCLE/DRILL,DEEP", {}},
      {"CYCLE/DRILL,CSINK,90", {}},
      {"CYCLE/TAP,RIGHT", {}},
      {"CYCLE/TAP,UD1", {}},
      {"CYCLE/TAP,UD1,RIGHT", {}},
      {"CYCLE/BORE,BACK", {}},
      {"CYCLE/BORE,BACK,UD2", {}},
      {"CYCLE/PECK TAPPING,RIGHT", {}},
      {"CYCLE/REAM", {}},
      // Thread cycles.
      {"CYCLE/THREAD,BOXCYCLE,ID,1,2,3,4,5,6,7,8,9,LEFT,CLW,3,10,11,4", {Thread([](CLSTHREAD_t& t) {
         // The nine numbers after ID go to v1 to v9 in order. LEFT then gives hand -1 and CLW
         // gives clockwise 1, and the last four, 3,10,11,4, go to n1, v10, v11 and n2. With any of
         // them absent, as in the cut lines below, there is no record.
         t.style = 1;
         t.inside = 1;
         t.v1 = 1, t.v2 = 2, t.v3 = 3, t.v4 = 4, t.v5 = 5, t.v6 = 6, t.v7 = 7, t.v8 = 8, t.v9 = 9;
         t.hand = -1;
         t.clockwise = 1;
         t.n1 = 3;
         t.v10 = 10;
         t.v11 = 11;
         t.n2 = 4;
       })}},
      {"CYCLE/THREAD,G76DOUBLEBLOCK,OD,1,2,3,4,5,6,7,8,9,RIGHT,CCLW,3,10,11,4", {Thread([](CLSTHREAD_t& t) {
         // OD and CCLW are the zero values of inside and clockwise, so they do not appear here.
         t.style = 3;
         t.v1 = 1, t.v2 = 2, t.v3 = 3, t.v4 = 4, t.v5 = 5, t.v6 = 6, t.v7 = 7, t.v8 = 8, t.v9 = 9;
         t.hand = 1;
         t.n1 = 3;
         t.v10 = 10;
         t.v11 = 11;
         t.n2 = 4;
       })}},
      {"CYCLE/THREAD,SINGLEBLOCK,OD,0,0,0,0,0,0,0,0,0,RIGHT,CCLW,0,0,0,0", {Thread([](CLSTHREAD_t& t) {
         // Zero is accepted for each number: the line is judged by how many values it has, not by
         // what they are.
         t.style = 2;
         t.hand = 1;
       })}},
      {"CYCLE/THREAD,END", {Text(u"THREAD", u"END")}},
      {"CYCLE/THREAD", {}},
      {"CYCLE/THREAD,AUTOMATIC,OD,1,2", {}},
      {"CYCLE/THREAD,AUTOMATIC,OD,1,2,3,4,5,6,7,8,9,RIGHT", {}},
      {"CYCLE/THREAD,AUTOMATIC,OD,1,2,3,4,5,6,7,8,9,RIGHT,CCLW,3,10,11", {}},
      // Everything else is a text record of its keyword and the rest of the line.
      {"COOLNT/FLOOD", {Text(u"COOLNT", u"FLOOD")}},
      {"PPRINT/ two  blanks, a comma", {Text(u"PPRINT", u" two  blanks, a comma")}},
      {"SPINDL,RPM,1200", {Text(u"SPINDL", u"RPM,1200")}},
      {" GOTO/1,2,3", {Text(u" GOTO", u"1,2,3")}},
      {"goto/1,2,3", {Text(u"goto", u"1,2,3")}},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/X", {Text(u"ABCDEFGHIJKLMNOPQRSTUVWXYZ01234", u"X")}},
      {"FINI", {}},
      {"LOADTL/", {}},
      {"", {}},
      {"/,,/", {}},
  };
  for (const LineCase& c : cases) {
    // Starts at a value other than 0, so that the check for success cannot pass if the result is
    // never set.
    int32_t result = -99;
    ToolpathPtr toolpath = ReadClBytes(c.text + "\n", &result);
    // Success is required for lines that make no record too: a short or unknown line is skipped or
    // kept as text and never fails the read.
    ASSERT_EQ(result, 0) << c.text;
    ASSERT_NE(toolpath, nullptr) << c.text;
    ExpectRecords(toolpath.get(), c.records, c.text);
  }
}

bool IsIdentity(const FRAME_t& frame) { return FrameIsIdentity(&frame) == 1; }

TEST(ClsReadClText, NewToolpathHasIdZeroIdentityFrameAndNoTool) {
  ToolpathPtr toolpath = ReadClBytes("GOTO/1,2,3\n");
  ASSERT_NE(toolpath, nullptr);
  EXPECT_EQ(toolpath->id, 0);
  EXPECT_TRUE(IsIdentity(toolpath->msys));
  EXPECT_EQ(toolpath->name[0], 0);
  EXPECT_EQ(toolpath->toolName[0], 0);
  EXPECT_EQ(toolpath->toolRadius, 0);
}

TEST(ClsReadClText, MsysSetsTheFrameWithZFromXCrossYAndKeepsATextRecord) {
  // The first nine values are the origin, the x axis 0,1,0 and the y axis -1,0,0. The z axis comes
  // from their cross product, 0*0 - 1*(-1) = 1, and the written 9,9,9 is dropped. The second line
  // has too few values, so it neither changes the frame nor adds a record.
  ToolpathPtr toolpath = ReadClBytes("MSYS/0,0,0,0,1,0,-1,0,0,9,9,9\nMSYS/1,2\n");
  ASSERT_NE(toolpath, nullptr);
  const FRAME_t& msys = toolpath->msys;
  EXPECT_EQ(msys.xAxis.y, 1);
  EXPECT_EQ(msys.yAxis.x, -1);
  EXPECT_EQ(msys.zAxis.x, 0);
  EXPECT_EQ(msys.zAxis.y, 0);
  EXPECT_EQ(msys.zAxis.z, 1);
  // The text is written anew from the frame with six decimals, not copied from the line, which is
  // why it ends in the computed 0,0,1.
  ExpectRecords(toolpath.get(),
                {Text(u"MSYS",
                      u"0.000000,0.000000,0.000000,0.000000,1.000000,0.000000,-1.000000,0.000000,"
                      u"0.000000,0.000000,0.000000,1.000000")},
                "MSYS");
}

TEST(ClsReadClText, MsysAxesAreNotNormalised) {
  // The axes 2,0,0 and 0,3,0 keep their lengths, so the z axis is 2 * 3 = 6 long. Scaling any axis
  // to length one would change all that is checked below.
  ToolpathPtr toolpath = ReadClBytes("MSYS/5,6,7,2,0,0,0,3,0,0,0,0\n");
  ASSERT_NE(toolpath, nullptr);
  EXPECT_EQ(toolpath->msys.origin.z, 7);
  EXPECT_EQ(toolpath->msys.xAxis.x, 2);
  EXPECT_EQ(toolpath->msys.zAxis.z, 6);
}

TEST(ClsReadClText, CutterSetsTheToolValuesAndKeepsTheLineAsText) {
  // The first value is halved into the radius, 0.5 to 0.25, and the fifth to seventh become tip
  // angle, taper angle and length. The second line has six values, one too few, so it must leave
  // the tool values alone and make no record.
  ToolpathPtr toolpath = ReadClBytes("CUTTER/0.5,0.1,0,0,10,20,3\nCUTTER/1,2,3,4,5,6\n");
  ASSERT_NE(toolpath, nullptr);
  EXPECT_EQ(toolpath->toolRadius, 0.25);
  EXPECT_EQ(toolpath->cornerRadius, 0.1);
  EXPECT_EQ(toolpath->tipAngle, 10);
  EXPECT_EQ(toolpath->taperAngle, 20);
  EXPECT_EQ(toolpath->toolLength, 3);
  ExpectRecords(toolpath.get(), {Text(u"CUTTER", u"0.5,0.1,0,0,10,20,3")}, "CUTTER");
}

// After a TOOL line the reader skips blanks and line ends and takes one word, not one line. The
// text after its slash, up to a comma, is the name; a tool name is taken only when TOOL comes
// next. The word is used up even if it names nothing, so NOSLASH does not turn into a text record.
TEST(ClsReadClText, ToolReadsTheNextWordOfTheStream) {
  struct Case {
    std::string text;
    std::u16string name;
    std::u16string toolName;
    std::vector<Expected> records;
  };
  // Longer than the fields they go into: 255 of the 300 characters and 128 of the 200 are kept,
  // with the end mark still in place.
  const std::u16string longName(300, u'N');
  const std::u16string longTool(200, u'T');
  const std::vector<Case> cases = {
      {"TOOL\nX/POCKET1,TOOL,EM10\nGOTO/1,2,3\n", u"POCKET1", u"EM10", {Goto(1, 2, 3)}},
      {"TOOL/\n\n  X/POCKET1,TOOL\nRAPID\n", u"POCKET1", u"", {Rapid()}},
      {"TOOL\nX/POCKET1,HOLDER,EM10\n", u"POCKET1", u"", {}},
      // The word ends at the blank; the rest of its line is read as a line.
      {"TOOL\nX/OP GOTO/1,2,3\n", u"OP", u"", {Text(u" GOTO", u"1,2,3")}},
      {"TOOL\nNOSLASH\nRAPID\n", u"", u"", {Rapid()}},
      {"TOOL\nX/\nRAPID\n", u"", u"", {Rapid()}},
      {"TOOL\nX/" + std::string(300, 'N') + ",TOOL," + std::string(200, 'T') + "\n",
       longName.substr(0, 255),
       longTool.substr(0, 128),
       {}},
      // The end of the stream before the word ends reading with success.
      {"RAPID\nTOOL\n  \n", u"", u"", {Rapid()}},
  };
  for (const Case& c : cases) {
    int32_t result = -99;
    ToolpathPtr toolpath = ReadClBytes(c.text, &result);
    ASSERT_EQ(result, 0) << c.text;
    ASSERT_NE(toolpath, nullptr);
    EXPECT_EQ(std::u16string(toolpath->name), c.name) << c.text;
    EXPECT_EQ(std::u16string(toolpath->toolName), c.toolName) << c.text;
    ExpectRecords(toolpath.get(), c.records, c.text);
  }
}

TEST(ClsReadClText, LineEndsBlankLinesHighBytesAndACutLastLine) {
  // The literal is split after \xDF because a hex escape takes as many hex digits as follow it,
  // and the next letter is an e. Each high byte becomes the character of the same number, so \xFC
  // reads as U+00FC, and the last line counts although no line end follows.
  const std::string text =
      "GOTO/1,2,3\r\n\r\n\nPPRINT/Gr\xFC\xDF"
      "e \x80\xFF\r\nGOTO/4,5,6";
  ToolpathPtr toolpath = ReadClBytes(text);
  ASSERT_NE(toolpath, nullptr);
  ExpectRecords(toolpath.get(), {Goto(1, 2, 3), Text(u"PPRINT", u"Gr\u00FC\u00DFe \u0080\u00FF"), Goto(4, 5, 6)},
                "mixed");
}

// A text record takes the room of its text, not of the longest text (a file
// of short unknown lines once took 544 times its size); so do its copies,
// which stay whole records that compare as the originals.
TEST(ClsReadClText, TextRecordsTakeTheRoomOfTheirText) {
  const std::string longParams(1500, 'p');
  ToolpathPtr toolpath = ReadClBytes("A/B\nPPRINT/ \nCOOLNT/FLOOD\nUNKNOWNWORD/" + longParams + "\nGOTO/1,2,3\n");
  ASSERT_NE(toolpath, nullptr);
  const std::vector<CLSToolOp_t*> records = RingNodes(toolpath->records);
  ASSERT_EQ(records.size(), 5u);
  const size_t textStart = offsetof(CLSTEXT_t, params);
  // Two bytes per character plus the end mark: "B" and " " take 4 bytes, "FLOOD" takes 6 * 2 = 12.
  // The 1500 characters are cut to 1023, which with the end mark fill the whole field.
  const size_t expectedBytes[] = {textStart + 4, textStart + 4, textStart + 12, sizeof(CLSTEXT_t)};
  CLS_t* copied = nullptr;
  // The copy is checked along with the source, since ClsCopy could otherwise keep the text right
  // but give each record a full block.
  ASSERT_EQ(ClsCopy(toolpath.get(), &copied), 0);
  ToolpathPtr copy(copied);
  const std::vector<CLSToolOp_t*> copies = RingNodes(copy->records);
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    for (const CLSToolOp_t* record : {records[i], copies[i]}) {
      ASSERT_EQ(record->type, CLS_TEXT);
      EXPECT_EQ(ClsRecordPayloadSize(record), expectedBytes[i]);
      // Allocators round a request up, so a little slack is allowed; it is far less than a full
      // params field.
      EXPECT_LE(malloc_usable_size(record->payload), expectedBytes[i] + 24);
    }
  }
  EXPECT_EQ(std::u16string(ClsPayload<CLSTEXT_t>(copies[3])->params), std::u16string(1023, u'p'));
  ExpectSameRecords(toolpath.get(), copy.get());

  // A copy into a record of a full block, and from one.
  CLSToolOp_t* full = nullptr;
  // ClsAllocRecord gives a text record its full block, unlike the short blocks made by the reader.
  // Both copy directions are tried because the two blocks differ in size.
  ASSERT_EQ(ClsAllocRecord(CLS_TEXT, nullptr, &full), 0);
  ASSERT_EQ(ClsCopyPayload(records[1], full), 0);
  EXPECT_EQ(std::u16string(ClsPayload<CLSTEXT_t>(full)->keyword), u"PPRINT");
  CLSToolOp_t* fullSource = nullptr;
  ASSERT_EQ(ClsAllocRecord(CLS_TEXT, nullptr, &fullSource), 0);
  ASSERT_EQ(ClsTextSet(ClsPayload<CLSTEXT_t>(fullSource), u"SPINDL", u"RPM,1000"), 0);
  // The target had room for "B" only, so the copy must replace or enlarge its block. This changes
  // the toolpath's own first record and therefore has to come after the comparison with the copy.
  ASSERT_EQ(ClsCopyPayload(fullSource, records[0]), 0);
  EXPECT_EQ(std::u16string(ClsPayload<CLSTEXT_t>(records[0])->params), u"RPM,1000");
  // "RPM,1000" has 8 characters, so with the end mark it takes 9 * 2 = 18 bytes: the new block is
  // again only as large as its text.
  EXPECT_EQ(ClsRecordPayloadSize(records[0]), textStart + 18);
  // These two records are in no toolpath, so they are freed by hand; the others go with their
  // toolpaths.
  ClsFreeRecord(&full);
  ClsFreeRecord(&fullSource);
}

TEST(ClsReadClText, ALongLineIsReadWholeAndCutToItsField) {
  // The rest of a long comment must not become a statement of its own.
  const std::string comment = std::string(1100, 'x') + "GOTO/1,2,3";
  ToolpathPtr toolpath = ReadClBytes("PPRINT/" + comment + "\nRAPID\n");
  ASSERT_NE(toolpath, nullptr);
  const std::u16string kept(comment.begin(), comment.begin() + 1023);
  ExpectRecords(toolpath.get(), {Text(u"PPRINT", kept.c_str()), Rapid()}, "long line");

  // A number has no field to be cut to: the 5000 zeros must all be read for the first value to
  // come out as 1.
  const std::string longGoto = "GOTO/" + std::string(5000, '0') + "1,2,3\n";
  toolpath = ReadClBytes(longGoto);
  ASSERT_NE(toolpath, nullptr);
  ExpectRecords(toolpath.get(), {Goto(1, 2, 3)}, "long GOTO");
}

TEST(ClsReadClText, NullArgumentsGiveMinusTwo) {
  ScopedErrorRecorder errors;
  // A pointer that is not null, so that the check below shows the call clears its output even when
  // it fails. It is never followed.
  CLS_t* toolpath = reinterpret_cast<CLS_t*>(1);
  EXPECT_EQ(ClsReadClText(nullptr, &toolpath), ERR_BAD_ARGUMENT);
  EXPECT_EQ(toolpath, nullptr);
  // A real stream, so that the missing output is the only bad argument of the second call.
  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(ClsReadClText(file, nullptr), ERR_BAD_ARGUMENT);
  std::fclose(file);
  // Exactly one entry for each failing call; a second report from a deeper level would break this.
  EXPECT_EQ(errors.Codes(), (std::vector<int32_t>{ERR_BAD_ARGUMENT, ERR_BAD_ARGUMENT}));
}

TEST(ClsReadClText, EmptyStreamGivesAnEmptyToolpath) {
  int32_t result = -99;
  ToolpathPtr toolpath = ReadClBytes("", &result);
  EXPECT_EQ(result, 0);
  ASSERT_NE(toolpath, nullptr);
  EXPECT_EQ(toolpath->records, nullptr);
}

TEST(ClsReadClText, OutOfMemoryAtEveryAllocationLeavesNothing) {
  const std::string text = DataFile("cls/every_keyword.cl");
  ASSERT_FALSE(text.empty());
  // Adds a long line and a long word after TOOL, so that failures also fall into the reading of
  // text much longer than usual.
  const std::string longLine = "PPRINT/" + std::string(3000, 'c') + "\nTOOL\nX/" + std::string(2000, 'w') + "\n";
  for (const std::string& input : {text, longLine}) {
    bool succeeded = false;
    // Each round moves the failing allocation one further, until a read needs fewer than n and
    // succeeds. The upper bound only keeps a reader that never succeeds from looping forever; the
    // check after the loop then reports it.
    for (int64_t n = 1; !succeeded && n < 5000; ++n) {
      ScopedErrorRecorder errors;
      int32_t result = -99;
      ToolpathPtr toolpath;
      {
        // The fault lives only in this block. The checks below allocate too, and must not be the
        // ones to fail.
        AllocFault fault(n);
        toolpath = ReadClBytes(input, &result);
      }
      if (result == 0) {
        succeeded = true;
        ASSERT_NE(toolpath, nullptr);
      } else {
        ASSERT_EQ(result, ERR_OUT_OF_MEMORY) << n;
        // A failed read hands out no half-built toolpath, and the last recorded error names the
        // cause.
        EXPECT_EQ(toolpath, nullptr);
        ASSERT_FALSE(errors.Codes().empty());
        EXPECT_EQ(errors.Codes().back(), ERR_OUT_OF_MEMORY);
      }
    }
    EXPECT_TRUE(succeeded);
  }
}

// One random edit of a CL text: a line dropped, doubled or cut short, a byte
// changed to any value, bytes inserted, or the text cut anywhere.
std::string Mutate(const std::string& text, std::mt19937& random) {
  // Besides giving the next edit something to work on, this keeps text.size() - 1 below from
  // wrapping around.
  if (text.empty()) return "GOTO/1,2,3\n";
  // The limit is included, so a position in the text needs size - 1.
  auto pick = [&](size_t limit) { return std::uniform_int_distribution<size_t>(0, limit)(random); };
  const size_t at = pick(text.size() - 1);
  // Finds the line around the chosen byte: in "RAPID\nGOTO/1,2,3\n" position 8 gives start 6 and
  // end 17, line end included. If the byte is itself a line end, start and end meet just after it
  // and the line is empty, so dropping, doubling or cutting it changes nothing.
  const size_t lineStart = text.rfind('\n', at) == std::string::npos ? 0 : text.rfind('\n', at) + 1;
  // The minimum covers a last line with no line end: find then returns npos, and the line ends
  // with the text.
  const size_t lineEnd = std::min(text.find('\n', at), text.size() - 1) + 1;
  const std::string line = text.substr(lineStart, lineEnd - lineStart);
  std::string out = text;
  switch (pick(5)) {
    case 0: out.erase(lineStart, lineEnd - lineStart); break;
    case 1: out.insert(lineStart, line); break;
    // Removes from the chosen byte up to the line end, which stays: position 8 in the example
    // above turns the second line into "GO".
    case 2: out.erase(at, lineEnd - at - 1); break;
    case 3: out[at] = static_cast<char>(pick(255)); break;
    case 4:
      // Inserts up to 8 bytes. The literal has 7 characters, so index 7 picks its end mark and
      // zero bytes get in as well.
      for (size_t n = pick(8); n > 0; --n) out.insert(out.begin() + static_cast<long>(at), ",/\r\n0X-"[pick(7)]);
      break;
    default: out.resize(at); break;
  }
  return out;
}

// Lists and dumps every record, so that the writers meet what the reader made.
void WriteEverything(const CLS_t* toolpath, FILE* sink) {
  for (const CLSToolOp_t* record : RingNodes(toolpath->records)) {
    const void* payload = record->payload;
    switch (record->type) {
      case CLS_FEDRAT: ClsListingFedrat(static_cast<const CLSFEDRAT_t*>(payload), sink); break;
      case CLS_FEDSET: ClsListingFedset(static_cast<const CLSFEDRAT_t*>(payload), sink); break;
      case CLS_TEXT: ClsListingText(static_cast<const CLSTEXT_t*>(payload), sink); break;
      case CLS_ROTABL: ClsListingRotabl(static_cast<const CLSROTABL_t*>(payload), sink); break;
      case CLS_ROTAXIS: ClsListingRotAxis(static_cast<const CLSROTAXIS_t*>(payload), sink); break;
      case CLS_THREAD: ClsListingThread(static_cast<const CLSTHREAD_t*>(payload), sink); break;
      case CLS_GOTO5AX: ClsListingGoto5Ax(static_cast<const CLSGOTO5AX_t*>(payload), sink); break;
      default: break;
    }
  }
  ClsDump(toolpath, sink);
  int context = 0;
  ClsWriteSimpleCl(nullptr, toolpath, nullptr, 0, &context, sink);
}

TEST(ClsReadClText, SeededMutationsOfTheFixturesReadWithoutHarm) {
  const std::string fixtures[] = {
      DataFile("cls/every_keyword.cl"),
      "TOOL\nX/OP,TOOL,T1\nCYCLE/TAP,UD1,LEFT,1,TPI,20\nCYCLE/BORE,BACK,UD2,1,IPM,5,ORIENT,90\n"
      "CYCLE/DRILL,CSINK,90,0.25,IPM,10\nCYCLE/THREAD,BOXCYCLE,ID,1,2,3,4,5,6,7,8,9,LEFT,CLW,3,10,11,4\n"
      "ROTABL/AAXIS,ABS,30,CLW,7\nROT5AXIS/30,CLW,45,CCLW,0\nPPRINT/" +
          std::string(1500, 'p') + "\n",
  };
  // A fixed seed makes the run repeatable, so the copy number in a failure message is enough to
  // find the same text again.
  std::mt19937 random(20240533);
  FILE* sink = std::fopen("/dev/null", "w");
  ASSERT_NE(sink, nullptr);
  // Even copies start from the first fixture and odd ones from the second, with one to four edits
  // in a row: copy 6 takes the first and gets 1 + 6 % 4 = 3.
  for (int copy = 0; copy < 3000; ++copy) {
    std::string text = fixtures[copy % 2];
    for (int edits = 1 + copy % 4; edits > 0; --edits) text = Mutate(text, random);
    int32_t result = -99;
    ToolpathPtr toolpath = ReadClBytes(text, &result);
    // However damaged, a text must still read with success. What it holds is not checked; the
    // writers only have to get through it.
    ASSERT_EQ(result, 0) << "copy " << copy;
    ASSERT_NE(toolpath, nullptr);
    WriteEverything(toolpath.get(), sink);
  }
  std::fclose(sink);
}

TEST(ClsOpenClText, ReadsAFileByItsUtf8NameAndGivesNullForAMissingOne) {
  ScratchDir dir;
  const std::string name = "b\xC3\xA4nder.cl";  // UTF-8 of "bänder.cl"
  WriteBytes(dir.File(name), "GOTO/1,2,3\r\nRAPID\r\n");
  // The name is joined directly to what WideFile returns for an empty name, so that has to end in
  // a separator. The opener must turn U+00E4 into the two bytes C3 A4 to find the file written
  // above.
  const std::u16string wideName = dir.WideFile("") + u"b\u00E4nder.cl";
  ToolpathPtr toolpath(ClsOpenClText(wideName.c_str()));
  ASSERT_NE(toolpath, nullptr);
  ExpectRecords(toolpath.get(), {Goto(1, 2, 3), Rapid()}, "file");
  EXPECT_EQ(ClsOpenClText(dir.WideFile("missing.cl").c_str()), nullptr);
  EXPECT_EQ(ClsOpenClText(nullptr), nullptr);
}

// LOADTL comes first, so a search for the MSYS record has to go past another text record. The
// checks are EXPECT, because ASSERT cannot be used in a function that returns a value.
ToolpathPtr PieceWith(const std::vector<std::u16string>& msysTexts) {
  ToolpathPtr piece = NewToolpath();
  EXPECT_GE(ClsAppendText(u"LOADTL", u"1", piece.get()), 0);
  for (const std::u16string& text : msysTexts) EXPECT_GE(ClsAppendText(u"MSYS", text.c_str(), piece.get()), 0);
  return piece;
}

TEST(ClsSetPieceHeaders, NamesIdsAndFramesFromTheFirstMsysRecord) {
  ToolpathPtr parent = NewToolpath();
  ClsCopyText(parent->name, u"OP");
  parent->id = 77;
  parent->stamp = 5;
  std::vector<ToolpathPtr> pieces;
  // Two MSYS records in one piece: the frame must come from the first, with origin 1,2,3, and not
  // from the one that starts with 9,9,9.
  pieces.push_back(PieceWith({u"1,2,3,0,1,0,-1,0,0,0,0,1", u"9,9,9,1,0,0,0,1,0,0,0,1"}));
  pieces.push_back(PieceWith({}));
  pieces.push_back(PieceWith({u"1,2,3"}));
  pieces[1]->msys.origin.x = 4;  // overwritten by the identity
  PTRARRAY_t* array = nullptr;
  ASSERT_EQ(PtrArrayCreate(4, 0, &array), 0);
  for (ToolpathPtr& piece : pieces) EXPECT_GE(PtrArrayAppend(piece.get(), array), 0);
  // Each piece gets the parent's name followed by its position in the array, along with the
  // parent's id and stamp.
  EXPECT_EQ(ClsSetPieceHeaders(parent.get(), array), 0);
  // Frees the array but not the pieces, which belong to their ToolpathPtrs and are read below.
  PtrArrayFree(array);

  const std::u16string names[] = {u"OP0", u"OP1", u"OP2"};
  for (size_t i = 0; i < pieces.size(); ++i) {
    EXPECT_EQ(std::u16string(pieces[i]->name), names[i]);
    EXPECT_EQ(pieces[i]->id, 77);
    EXPECT_EQ(pieces[i]->stamp, 5);
  }
  const FRAME_t& first = pieces[0]->msys;
  EXPECT_EQ(first.origin.x, 1);
  EXPECT_EQ(first.origin.z, 3);
  EXPECT_EQ(first.xAxis.y, 1);
  EXPECT_EQ(first.yAxis.x, -1);
  EXPECT_TRUE(IsIdentity(pieces[1]->msys));
  EXPECT_TRUE(IsIdentity(pieces[2]->msys));  // fewer than twelve values
  // With no parent and no array there is nothing to do, and that counts as success.
  EXPECT_EQ(ClsSetPieceHeaders(nullptr, nullptr), 0);
}

TEST(ClsSetPieceHeaders, ALongNameIsCutToTheField) {
  ToolpathPtr parent = NewToolpath();
  // 255 characters fill the name field, so there is no room for the added 0. The piece must end up
  // with the parent's name unchanged, not with an overrun or an error.
  const std::u16string longName(255, u'P');
  ClsCopyText(parent->name, longName.c_str());
  ToolpathPtr piece = NewToolpath();
  PTRARRAY_t* array = nullptr;
  ASSERT_EQ(PtrArrayCreate(1, 0, &array), 0);
  EXPECT_GE(PtrArrayAppend(piece.get(), array), 0);
  EXPECT_EQ(ClsSetPieceHeaders(parent.get(), array), 0);
  PtrArrayFree(array);
  EXPECT_EQ(std::u16string(piece->name), longName);
}

}  // namespace
