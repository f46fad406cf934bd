/*
 * Checks the text forms of a toolpath: the listing writer of each record type, the full dump and
 * the simple export. A file holding every keyword is read and each output is compared with a
 * stored golden text. Hand-filled payloads then pin down single lines, including empty units, NaN
 * and characters outside one byte. Output goes through CaptureText, which hands the writers a FILE
 * and returns what they wrote, so the comparisons cover the CR LF line ends too.
 */
#include "clslist.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "cls_fixture.h"
#include "cls_text_fixture.h"
#include "clsappend.h"
#include "clsmotion.h"

namespace {

// Every record through the listing writer of its type; the types without
// one (markers, ROTATE, HPARMS, SPARMS, DWELL, ...) write nothing.
void ListRecords(const CLS_t* toolpath, FILE* file) {
  for (const CLSToolOp_t* record : RingNodes(toolpath->records)) {
    // The payload is untyped and the record type alone tells which struct it holds, so each case
    // must cast to the struct of its own type. Some types share one: SPIRAL uses the HELIX struct
    // and FEDSET the FEDRAT struct.
    const void* payload = record->payload;
    switch (record->type) {
      case CLS_RAPID: ClsListingRapid(file); break;
      case CLS_FEDRAT: ClsListingFedrat(static_cast<const CLSFEDRAT_t*>(payload), file); break;
      case CLS_GOTO: ClsListingGoto(static_cast<const CLSGOTO_t*>(payload), file); break;
      case CLS_CIRCLE: ClsListingCircle(static_cast<const CLSCIRCLE_t*>(payload), file); break;
      case CLS_PAINT: ClsListingPaint(static_cast<const CLSPAINT_t*>(payload), file); break;
      case CLS_TEXT: ClsListingText(static_cast<const CLSTEXT_t*>(payload), file); break;
      case CLS_CYCLE: ClsListingCycle(static_cast<const CLSCYCLE_t*>(payload), file); break;
      case CLS_GOTOAXIS: ClsListingGotoAxis(static_cast<const CLSGOTOAXIS_t*>(payload), file); break;
      case CLS_HELIX: ClsListingHelix(static_cast<const CLSHELIX_t*>(payload), file); break;
      case CLS_SPIRAL: ClsListingSpiral(static_cast<const CLSHELIX_t*>(payload), file); break;
      case CLS_ROTABL: ClsListingRotabl(static_cast<const CLSROTABL_t*>(payload), file); break;
      // This type carries the same payload as ROTABL but is listed under the keyword ROTHED.
      case CLS_RESERVED16: ClsListingRothed(static_cast<const CLSROTABL_t*>(payload), file); break;
      case CLS_FEDSET: ClsListingFedset(static_cast<const CLSFEDRAT_t*>(payload), file); break;
      case CLS_STKBOX: ClsListingStkbox(static_cast<const CLSSTKBOX_t*>(payload), file); break;
      case CLS_TLCHPT: ClsListingTlchpt(static_cast<const CLSTLCHPT_t*>(payload), file); break;
      case CLS_THREAD: ClsListingThread(static_cast<const CLSTHREAD_t*>(payload), file); break;
      // The axis count is fixed at 2 here, which selects the ROT5AXIS form with both angles.
      case CLS_ROTAXIS: ClsListingRotAxisFor(2, static_cast<const CLSROTAXIS_t*>(payload), file); break;
      case CLS_GOTO5AX: ClsListingGoto5Ax(static_cast<const CLSGOTO5AX_t*>(payload), file); break;
      default: break;
    }
  }
}

std::string WithCrLf(const std::string& text) {
  std::string out;
  for (char c : text) {
    // Expects text with bare line feeds; a CR LF already present would become CR CR LF.
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

TEST(ClsListing, EveryKeywordReadAndListedMatchesTheGoldenListing) {
  const std::string cl = DataFile("cls/every_keyword.cl");
  // Stops at once if the data file gives no text, since the comparisons below would say little
  // without input.
  ASSERT_FALSE(cl.empty());
  // Both line endings must read to the same records, so one golden listing serves for both.
  for (const std::string& input : {cl, WithCrLf(cl)}) {
    ToolpathPtr toolpath = ReadClBytes(input);
    ASSERT_NE(toolpath, nullptr);
    EXPECT_EQ(CaptureText([&](FILE* file) { ListRecords(toolpath.get(), file); }), DataFile("cls/every_keyword.lis"));
  }
}

TEST(ClsDump, EveryKeywordReadAndDumpedMatchesTheGoldenDump) {
  ToolpathPtr toolpath = ReadClBytes(DataFile("cls/every_keyword.cl"));
  ASSERT_NE(toolpath, nullptr);
  EXPECT_EQ(CaptureText([&](FILE* file) { EXPECT_EQ(ClsDump(toolpath.get(), file), 0); }),
            DataFile("cls/every_keyword_dump.cl"));
}

TEST(ClsWriteSimpleCl, EveryKeywordReadAndExportedMatchesTheGoldenExport) {
  ToolpathPtr toolpath = ReadClBytes(DataFile("cls/every_keyword.cl"));
  ASSERT_NE(toolpath, nullptr);
  // Its value plays no part in the expectations; the call just needs a valid address to pass as
  // context.
  int context = 0;
  EXPECT_EQ(CaptureText([&](FILE* file) {
              EXPECT_EQ(ClsWriteSimpleCl(nullptr, toolpath.get(), nullptr, 0, &context, file), 0);
            }),
            DataFile("cls/every_keyword_simple.cl"));
}

// Clears every byte, so text fields start as empty strings and numbers as 0. It suits plain
// structs without constructors.
template <class Payload>
Payload Zero() {
  Payload payload;
  std::memset(&payload, 0, sizeof payload);
  return payload;
}

struct ListingCase {
  const char* name;
  std::function<void(FILE*)> write;
  // The exact bytes expected, with CR LF, or an empty string when the writer must stay silent.
  std::string line;
};

TEST(ClsListing, WritersLineForLine) {
  // The feed is always 20, so the cases differ in kind and unit alone.
  auto fedset = [](int32_t kind, const char16_t* unit) {
    CLSFEDRAT_t record = Zero<CLSFEDRAT_t>();
    record.kind = kind;
    record.feed = 20;
    ClsCopyText(record.unit, unit);
    return record;
  };
  CLSGOTO_t nanGoto = Zero<CLSGOTO_t>();
  nanGoto.point = {std::numeric_limits<double>::quiet_NaN(), 2, 3};
  CLSROTABL_t head = Zero<CLSROTABL_t>();
  ClsCopyText(head.axis, u"AAXIS");
  ClsCopyText(head.mode, u"INC");
  head.angle = -12.5;
  ClsCopyText(head.direction, u"CCLW");
  head.fifth = 3;
  CLSROTAXIS_t twoAxes = Zero<CLSROTAXIS_t>();
  twoAxes.mode = 1;
  twoAxes.primaryAngle = 30;
  ClsCopyText(twoAxes.primaryDirection, u"CLW");
  twoAxes.secondaryAngle = 45;
  ClsCopyText(twoAxes.secondaryDirection, u"NONE");
  CLSTHREAD_t thread = Zero<CLSTHREAD_t>();
  thread.style = 2;
  thread.inside = 1;
  thread.hand = -1;
  thread.clockwise = 1;
  // Distinct values show the order of the fields. The expected line goes from 3 to 5, so v4 is not
  // listed, and v10 and v11 come after n1.
  thread.v1 = 1, thread.v2 = 2, thread.v3 = 3, thread.v4 = 4, thread.v5 = 5, thread.v6 = 6;
  thread.v7 = 7, thread.v8 = 8, thread.v9 = 9, thread.v10 = 10, thread.v11 = 11;
  thread.n1 = -3;
  thread.n2 = 12;
  CLSTHREAD_t otherStyle = Zero<CLSTHREAD_t>();
  // Any word for the style is missing from this line, in contrast to SINGLE for style 2. The zero
  // fields give OD and CCLW.
  otherStyle.style = 3;
  otherStyle.hand = 1;
  CLSGOTO5AX_t multi = Zero<CLSGOTO5AX_t>();
  multi.point = {1, 2, 3};
  multi.angle1 = 0.5;
  multi.direction1 = -1;
  multi.angle2 = 0.25;
  multi.direction2 = 1;
  // A value that would stand out in the line if the machine point were written in place of the
  // programmed one.
  multi.machinePoint = {9, 9, 9};
  CLSTEXT_t text = Zero<CLSTEXT_t>();
  ClsCopyText(text.keyword, u"PPRINT");
  // The euro sign lies above 255 and comes out as a question mark; U+00E9 fits and is written as
  // the single byte E9.
  ClsCopyText(text.params, u"\u20AC 5 \u00E9");

  const std::vector<ListingCase> cases = {
      {"FEDSET APPROACH with empty unit",
       [&](FILE* f) {
         // Kind 2 adds the word APPROACH. The comma before the unit stays even when the unit is
         // empty.
         auto r = fedset(2, u"");
         ClsListingFedset(&r, f);
       },
       "FEDSET/ APPROACH,20.000000,\r\n"},
      {"FEDSET unknown kind",
       [&](FILE* f) {
         // An unknown kind drops the word and the space before it, but the line is still written.
         auto r = fedset(9, u"IPM");
         ClsListingFedset(&r, f);
       },
       "FEDSET/20.000000,IPM\r\n"},
      {"FEDRAT empty unit",
       [&](FILE* f) {
         // FEDRAT omits the comma along with an empty unit, unlike FEDSET above.
         auto r = fedset(0, u"");
         ClsListingFedrat(&r, f);
       },
       "FEDRAT/20.000000\r\n"},
      {"NaN GOTO", [&](FILE* f) { ClsListingGoto(&nanGoto, f); }, "GOTO/nan,2.000000,3.000000\r\n"},
      {"ROTHED", [&](FILE* f) { ClsListingRothed(&head, f); }, "ROTHED/AAXIS,INC,-12.500000,CCLW,3.000000\r\n"},
      {"rotation, one axis", [&](FILE* f) { ClsListingRotAxisFor(1, &twoAxes, f); }, "ROT4AXIS/30.000000,CLW\r\n"},
      {"rotation, no axis", [&](FILE* f) { ClsListingRotAxisFor(0, &twoAxes, f); }, "ROT4AXIS/30.000000,CLW\r\n"},
      {"rotation, two axes", [&](FILE* f) { ClsListingRotAxisFor(2, &twoAxes, f); },
       "ROT5AXIS/30.000000,CLW,45.000000,NONE\r\n"},
      {"rotation, three axes", [&](FILE* f) { ClsListingRotAxisFor(3, &twoAxes, f); }, ""},
      {"thread", [&](FILE* f) { ClsListingThread(&thread, f); },
       "CYCLE/THREAD,SINGLE,ID,1.000000,2.000000,3.000000,5.000000,6.000000,7.000000,8.000000,9.000000,"
       "LEFT,CLW,-3,10.000000,11.000000,12\r\n"},
      {"thread of another style", [&](FILE* f) { ClsListingThread(&otherStyle, f); },
       "CYCLE/THREAD,OD,0.000000,0.000000,0.000000,0.000000,0.000000,0.000000,0.000000,0.000000,"
       "RIGHT,CCLW,0,0.000000,0.000000,0\r\n"},
      {"GOTO5AX primary first, angles as stored", [&](FILE* f) { ClsListingGoto5Ax(&multi, f); },
       "GOTO5AX/1.000000,2.000000,3.000000,0.500000,-1,0.250000,1\r\n"},
      {"PAINT", [&](FILE* f) { ClsListingPaint(nullptr, f); }, "\r\n"},
      {"CYCLE", [&](FILE* f) { ClsListingCycle(nullptr, f); }, ""},
      {"text above 255", [&](FILE* f) { ClsListingText(&text, f); }, "PPRINT/? 5 \xE9\r\n"},
  };
  // The case name is printed on a mismatch, since the loop reports every failure from the same
  // line.
  for (const ListingCase& c : cases) EXPECT_EQ(CaptureText(c.write), c.line) << c.name;
}

TEST(ClsListing, NullFileOrPayloadWritesNothing) {
  CLSGOTO_t position = Zero<CLSGOTO_t>();
  // With no file there is no output to compare, so these calls merely have to return.
  ClsListingRapid(nullptr);
  ClsListingGoto(&position, nullptr);
  ClsListingPaint(nullptr, nullptr);
  ClsListingRotAxisFor(1, nullptr, nullptr);
  // ClsListingPaint is left out of this group because it writes a bare line end even for a null
  // payload.
  EXPECT_EQ(CaptureText([](FILE* f) {
              ClsListingGoto(nullptr, f);
              ClsListingText(nullptr, f);
              ClsListingThread(nullptr, f);
              ClsListingGoto5Ax(nullptr, f);
            }),
            "");
}

TEST(ClsDump, SecondaryAngleFirstNanLinesAndNulls) {
  ToolpathPtr toolpath = NewToolpath();
  const POINT3_t tip{1, 2, 3}, axis{0, 0, 1};
  // The dump puts the second angle first, so 0.5, 1 and 0.25, -1 come out as 0.25, -1, 0.5, 1. The
  // listing writer keeps the stored order instead.
  EXPECT_GE(ClsAppendGoto5Ax(&tip, &axis, &tip, &axis, 0.5, 1, 0.25, -1, toolpath.get()), 0);
  const POINT3_t nanPoint{std::nan(""), 0, 0};
  EXPECT_GE(ClsAppendGoto(&nanPoint, nullptr, toolpath.get()), 0);
  CLSToolOp_t* paint = AppendBare(CLS_PAINT, toolpath.get());
  // The record was appended without values, so the colour is set directly in its payload.
  ClsPayload<CLSPAINT_t>(paint)->colour = 6;
  CLSROTATESETTINGS_t settings{0, 0, 1, 15, 0};
  EXPECT_GE(ClsAppendRotate(7, &tip, &settings, toolpath.get()), 0);
  // The feed change has no line in the expected dump; the output ends with the ROTABL line.
  EXPECT_GE(ClsAppendFeedChange(0.5, toolpath.get()), 0);
  EXPECT_EQ(CaptureText([&](FILE* f) { ClsDump(toolpath.get(), f); }),
            "GOTO5AX/1.000000,2.000000,3.000000,0.250000,-1,0.500000,1\r\n"
            "GOTO/nan,0.000000,0.000000\r\n"
            "PAINT/COLOR,6\r\n"
            "ROTABL/INC,15.000000,CCLW\r\n");
  EXPECT_EQ(CaptureText([&](FILE* f) { EXPECT_EQ(ClsDump(nullptr, f), 0); }), "");
  // A null toolpath and a null file both count as nothing to do and return 0, not an error.
  EXPECT_EQ(ClsDump(toolpath.get(), nullptr), 0);
}

TEST(ClsWriteSimpleCl, SequenceFlagMarkersAndNullArguments) {
  ToolpathPtr toolpath = NewToolpath();
  EXPECT_GE(ClsAppendColor(CLS_MOTION_RETRACT, toolpath.get()), 0);
  // A code without a name is still exported, as MARKER/UNKNOWN. The dwell that follows writes
  // nothing.
  EXPECT_GE(ClsAppendColor(203, toolpath.get()), 0);
  EXPECT_GE(ClsAppendDwell(1, toolpath.get()), 0);
  int context = 0;
  EXPECT_EQ(CaptureText([&](FILE* f) { ClsWriteSimpleCl(nullptr, toolpath.get(), nullptr, 1, &context, f); }),
            "MARKER/RETRACT\r\nMARKER/UNKNOWN\r\n");
  // A null context or a null toolpath leaves the output empty, and a null file still returns 0.
  EXPECT_EQ(CaptureText([&](FILE* f) { ClsWriteSimpleCl(nullptr, toolpath.get(), nullptr, 0, nullptr, f); }), "");
  EXPECT_EQ(CaptureText([&](FILE* f) { ClsWriteSimpleCl(nullptr, nullptr, nullptr, 0, &context, f); }), "");
  EXPECT_EQ(ClsWriteSimpleCl(nullptr, toolpath.get(), nullptr, 0, &context, nullptr), 0);
}

}  // namespace
