// The binary toolpath archive against fixtures written from the layout
// tables by tests/data/clsarchive/make_fixtures.py, independent of the writer.
#include "clsarchive.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "cls_fixture.h"
#include "cls_text_fixture.h"
#include "clsappend.h"
#include "clsmopinfo.h"
#include "clsmotion.h"
#include "clsquery.h"
#include "error.h"
#include "error_recorder.h"
#include "record_bytes.h"

namespace {

using Reader = int32_t (*)(FILE*, CLS_t**);

// Quarter turn about z with an origin away from zero, so a reader that leaves a default frame, or
// mixes up the order of the axes, fails the comparison. The older fixtures and the nested reader
// are checked against the same frame.
const FRAME_t kMsys{{10, 20, 30}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}};
// 30 times 10 gives 300 units, more than the 257 that come back from a version 5 archive, so the
// last text record exercises the cut.
const std::u16string kLongParams = [] {
  std::u16string text;
  for (int i = 0; i < 30; ++i) text += u"0123456789";
  return text;
}();

// An empty fixture has to fail here: the truncation test loops over the size of the bytes and
// would otherwise pass without a single read.
std::string Fixture(const std::string& name) {
  const std::string bytes = DataFile("clsarchive/" + name);
  EXPECT_FALSE(bytes.empty()) << name;
  return bytes;
}

// Copies up to the first zero unit, so comparisons are by content and whatever follows the
// terminator in the field goes unnoticed. The field must be terminated.
std::u16string Text(const char16_t* field) { return std::u16string(field); }

// What the writer puts into memory; *status gets its result.
std::string Written(const CLS_t* toolpath, int32_t* status = nullptr) {
  // While this object lives it takes the place of the stream, which is why the null FILE* below is
  // accepted. Without it the same call returns ERR_BAD_ARGUMENT.
  ScopedMemoryArchive memory;
  const int32_t result = ClsWriteArchive(toolpath, nullptr);
  if (status != nullptr) *status = result;
  return memory.Contents();
}

// Reads the bytes from memory with the reader; *status gets its result.
ToolpathPtr ReadBytes(Reader read, const std::string& bytes, int32_t* status = nullptr) {
  ScopedMemoryArchive memory(bytes);
  CLS_t* toolpath = nullptr;
  const int32_t result = read(nullptr, &toolpath);
  if (status != nullptr) *status = result;
  // On a failed read the pointer is still null, because the readers leave their out argument
  // untouched, so the owner returned here is empty.
  return ToolpathPtr(toolpath);
}

// A bad status is recorded without stopping the test, so the result can be null; tests that go on
// to dereference it should assert on it first.
ToolpathPtr ReadOk(Reader read, const std::string& bytes) {
  int32_t status = -1;
  ToolpathPtr toolpath = ReadBytes(read, bytes, &status);
  EXPECT_EQ(status, 0);
  return toolpath;
}

// The caller picks the payload type and nothing here compares it with the record's type. Check
// RecordTypes before using an index, as the tests below do, or the payload is read as the wrong
// struct.
template <class Payload>
Payload& At(const CLS_t* toolpath, size_t index) {
  return *ClsPayload<Payload>(RingNodes(toolpath->records).at(index));
}

int32_t CodeAt(const CLS_t* toolpath, size_t index) {
  return ClsRecordColorCode(RingNodes(toolpath->records).at(index));
}

void ExpectText(const CLS_t* toolpath, size_t index, const std::u16string& keyword, const std::u16string& params) {
  const CLSTEXT_t& text = At<CLSTEXT_t>(toolpath, index);
  EXPECT_EQ(Text(text.keyword), keyword) << "record " << index;
  EXPECT_EQ(Text(text.params), params) << "record " << index;
}

// Exact comparison is intended: the coordinates are stored as doubles and must come back
// unchanged, not merely close.
void ExpectPoint(const POINT3_t& p, double x, double y, double z) {
  EXPECT_EQ(p.x, x);
  EXPECT_EQ(p.y, y);
  EXPECT_EQ(p.z, z);
}

// Compares bytes, which is stricter than comparing numbers: 0.0 and -0.0 would count as different.
void ExpectFrame(const FRAME_t& a, const FRAME_t& b) { EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0); }

// ---- The toolpath of v5.bin, built record by record ----

CLSToolOp_t* Last(CLS_t* toolpath) { return BsListPrev(toolpath->records); }

void AppendGoto5Ax(const POINT3_t& tip, int32_t event, const POINT3_t& axis, double a1, int32_t d1, double a2,
                   int32_t d2, double alt1, double alt2, const POINT3_t& machine, const POINT3_t& machineAxis,
                   int32_t flags, CLS_t* toolpath) {
  EXPECT_GE(ClsAppendGoto5Ax(&tip, &axis, &machine, &machineAxis, a1, d1, a2, d2, toolpath), 0);
  // The appender has no arguments for the event, flags and alternative angles, so they are set in
  // the payload afterwards. Last finds the new record as the predecessor of the ring's head, which
  // works only on a ring that is not empty.
  auto* p = ClsPayload<CLSGOTO5AX_t>(Last(toolpath));
  p->event = event;
  p->flags = flags;
  p->altAngle1 = alt1;
  p->altAngle2 = alt2;
}

// Returns an owning raw pointer: the caller must hang it on a cycle record or wrap it in a
// ToolpathPtr. It holds six records, of which a nested archive stores four.
CLS_t* NestedMotion() {
  CLS_t* nested = nullptr;
  EXPECT_GE(ClsCreate(&nested), 0);
  const POINT3_t hole{1, 2, -5}, below{1, 2, -6}, deeper{1, 2, -7}, z{0, 0, 1};
  EXPECT_GE(ClsAppendGotoFlagged(2, &hole, nullptr, nested), 0);
  // This text and the feed rate at the end are there to be left out: the nested writer must
  // neither store them nor include them in its count.
  EXPECT_GE(ClsAppendText(u"X", u"Y", nested), 0);
  EXPECT_GE(ClsAppendColor(CLS_MOTION_CUT, nested), 0);
  EXPECT_GE(ClsAppendGotoAxis(&below, &z, nested), 0);
  ClsPayload<CLSGOTOAXIS_t>(Last(nested))->event = 1;
  AppendGoto5Ax(deeper, 0, z, 0.5, 1, 0, 0, 0, 0, deeper, z, 0, nested);
  EXPECT_GE(ClsAppendFedrat(u"IPM", 5, nested), 0);
  return nested;
}

// The toolpath that make_fixtures.py stores as v5.bin, with values in every
// field the archive does not store and records of every type it leaves out.
ToolpathPtr ReferenceToolpath() {
  ToolpathPtr owner = NewToolpath();
  CLS_t* tp = owner.get();
  tp->id = 4711;
  tp->stamp = 815;
  ClsCopyText(tp->name, u"Tasche \u00c4\u20ac 1");
  tp->msys = kMsys;
  ClsCopyText(tp->toolName, u"EM10 R1");
  tp->toolRadius = 5;
  tp->cornerRadius = 1;
  tp->toolLength = 25;
  tp->taperAngle = 2.5;
  tp->tipAngle = 118;
  // From here to reserved the header values have no place in the archive. They are nonzero so that
  // ExpectHeaderRoundTrip can tell a reader that zeroes them from one that was merely given zeros.
  tp->extraToolValue = 7;
  tp->rotaryAxisDir = {1, 0, 0};
  tp->rotaryAxisPoint = {0, 5, 5};
  tp->reserved = 3;

  const POINT3_t z{0, 0, 1};
  EXPECT_GE(ClsAppendText(u"MODE", u"UNIT,1", tp), 0);
  // This marker is not written. The one found after reading is made by the reader and sits before
  // the first motion record, here after the colour record instead of in second place.
  EXPECT_GE(ClsAppendText(u"MOTION", u"START", tp), 0);
  AppendBare(CLS_RAPID, tp);
  EXPECT_GE(ClsAppendFedrat(u"MMPM", 250.5, tp), 0);
  ClsPayload<CLSFEDRAT_t>(Last(tp))->kind = 3;
  EXPECT_GE(ClsAppendColor(CLS_MOTION_TRANSFER, tp), 0);
  const POINT3_t first{1.5, -2.25, 3};
  EXPECT_GE(ClsAppendGotoFlagged(2, &first, nullptr, tp), 0);
  // The event is stored, while the reserved bytes and the record's own flags set next are not. All
  // three are nonzero, so a writer that mixed them up would change the expected bytes.
  ClsPayload<CLSGOTO_t>(Last(tp))->event = 4;
  ClsPayload<CLSGOTO_t>(Last(tp))->reserved[0] = 9;
  Last(tp)->flags = CLS_FLAG_SPLIT;
  const POINT3_t centre{0, 0, -1};
  EXPECT_GE(ClsAppendArc(&centre, &z, 2.5, tp, nullptr), 0);
  // ClearUnstoredFields keeps this value but zeroes the event, so after a round trip 0.125 is
  // expected back and the 8 is not.
  ClsPayload<CLSCIRCLE_t>(Last(tp))->reserved = 0.125;
  ClsPayload<CLSCIRCLE_t>(Last(tp))->event = 8;
  auto* paint = ClsPayload<CLSPAINT_t>(AppendBare(CLS_PAINT, tp));
  ClsCopyText(paint->keyword, u"COLOR");
  // A PAINT record is stored as a colour record: colour 5 reads back as CLS_MOTION_ENGAGE, and the
  // keyword and text are lost.
  paint->colour = 5;
  ClsCopyText(paint->text, u"ENGAGE");
  EXPECT_GE(ClsAppendCycle(100, 2, 13, 10, 0.5, 300, 2, 1, 0.5, 45, tp), 0);
  auto* drill = ClsPayload<CLSCYCLE_t>(Last(tp));
  // The record takes over the nested toolpath; no other owner is kept here, so it must not be
  // freed separately.
  drill->motion = NestedMotion();
  drill->cycleMark = 1;
  drill->csinkAngle = 90;
  drill->event = 2;
  // A cycle without nested motion: its nested archive is just a count of 0, which must read back
  // as a null pointer and not as an empty toolpath.
  EXPECT_GE(ClsAppendCycle(110, 13, 13, 4, 20, 50, 1, 0, 0, 0, tp), 0);
  const POINT3_t rotatePoint{1, 2, 3};
  const CLSROTATESETTINGS_t settings{0, 1, 1, 90, 1};
  EXPECT_GE(ClsAppendRotate(1, &rotatePoint, &settings, tp), 0);
  const POINT3_t axisPoint{4, 5, 6}, tilted{0, 0.6, 0.8};
  EXPECT_GE(ClsAppendGotoAxis(&axisPoint, &tilted, tp), 0);
  ClsPayload<CLSGOTOAXIS_t>(Last(tp))->flags = 16;
  ClsPayload<CLSGOTOAXIS_t>(Last(tp))->event = 16;
  EXPECT_GE(ClsAppendHelix(1.5, 10, tp), 0);
  EXPECT_GE(ClsAppendSpiral(2, 20, tp), 0);
  const POINT3_t hCentre{1, 1, 0}, sCentre{2, 2, 0}, down{0, 0, -1};
  EXPECT_GE(ClsAppendHParms(&hCentre, &z, 3, tp), 0);
  EXPECT_GE(ClsAppendSParms(&sCentre, &down, 4, tp), 0);
  // The flag after each angle sets the direction: true for A reads back as CLW, false for C as
  // CCLW. The 32 comes back as eventStatus.
  EXPECT_GE(ClsAppendRotAxis(true, u"A", 30, true, u"C", 45, false, 32, tp, nullptr), 0);
  ClsPayload<CLSROTAXIS_t>(Last(tp))->altPrimaryAngle = 1;
  ClsPayload<CLSROTAXIS_t>(Last(tp))->altSecondaryAngle = 2;
  AppendGoto5Ax({7, 8, 9}, 64, z, 0.5, -1, 0.25, 1, 0.1, 0.2, {17, 18, 19}, {0, 1, 0}, 1, tp);
  EXPECT_GE(ClsAppendFeedChange(0.5, tp), 0);
  const MOPINFO_t info{65, 0.1, 0.01, 0.02};
  EXPECT_GE(ClsAppendMopInfoRecord(&info, tp), 0);
  // A MOPINFO record without a payload is stored too, and must come back with a null payload
  // instead of a zeroed one.
  AppendBare(CLS_MOPINFO, tp);
  // These nine types have no version 5 layout and must vanish from both the bytes and the count.
  // The ring holds 32 records; without these nine and the MOTION/START marker, 22 are written.
  for (int32_t type : {CLS_FEDSET, CLS_STKBOX, CLS_TLCHPT, CLS_DWELL, CLS_THREAD, CLS_ROTABL, CLS_RESERVED16,
                       CLS_EXTRUSION, static_cast<ClsRecordType>(99)}) {
    AppendBare(type, tp);
  }
  EXPECT_GE(ClsAppendText(u"PPRINT", kLongParams.c_str(), tp), 0);
  // Direction 2 is neither -1 nor 1, so it is stored as unknown and reads back as 0.
  AppendGoto5Ax({0, 0, 0}, 0, {1, 0, 0}, 0, 2, 0, 0, 0, 0, {0, 0, 0}, {1, 0, 0}, 0, tp);
  return owner;
}

// ---- Writing ----

TEST(ClsWriteArchive, WritesVersion5ByteForByte) {
  ToolpathPtr reference = ReferenceToolpath();
  const std::string expected = Fixture("v5.bin");
  int32_t status = -1;
  EXPECT_EQ(Written(reference.get(), &status), expected);
  EXPECT_EQ(status, 0);
  // The header is 918 bytes long and the count fills its last four, starting at 914.
  EXPECT_EQ(Int32At(expected, 914), 22);  // the records written, not those of the ring
  // A plain file gets the same bytes, and the stream ends after the archive.
  EXPECT_EQ(BytesWritten([&](FILE* file) {
              // The count is filled in after the records, so the writer has to return to the end
              // of the archive. The position check catches one that leaves the stream just behind
              // the count, where the caller's next write would overwrite records.
              const int32_t result = ClsWriteArchive(reference.get(), file);
              EXPECT_EQ(ftell(file), static_cast<long>(expected.size()));
              return result;
            }),
            expected);
  EXPECT_EQ(ClsGetArchiveVersion(), 5);
}

TEST(ClsWriteArchive, AnEmptyToolpathIsTheHeaderWithCountZero) {
  ToolpathPtr empty = NewToolpath();
  const std::string bytes = Written(empty.get());
  ASSERT_EQ(bytes.size(), 918u);
  EXPECT_EQ(Int32At(bytes, 914), 0);
  ToolpathPtr read = ReadOk(ClsReadArchiveV5, bytes);
  // No records means a null ring head, not a ring with a placeholder in it.
  EXPECT_EQ(read->records, nullptr);
  EXPECT_EQ(read->id, empty->id);
}

TEST(ClsWriteArchive, NothingToWriteAndUnusableStreams) {
  ScopedErrorRecorder recorder;
  // A null toolpath is nothing to write and succeeds even without a stream. The remaining calls up
  // to the memory archive fail because neither a file nor a redirect is there.
  EXPECT_EQ(ClsWriteArchive(nullptr, nullptr), 0);
  ToolpathPtr empty = NewToolpath();
  EXPECT_EQ(ClsWriteArchive(empty.get(), nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(ClsWriteNestedArchive(nullptr, nullptr), ERR_BAD_ARGUMENT);
  CLS_t* out = nullptr;
  EXPECT_EQ(ClsReadArchiveV5(nullptr, &out), ERR_BAD_ARGUMENT);
  EXPECT_EQ(ClsReadLegacyV1Raw(nullptr, &out), ERR_BAD_ARGUMENT);
  EXPECT_EQ(out, nullptr);
  // With a usable stream in place, the null out pointer is the only argument left that can cause
  // the error in the next call.
  ScopedMemoryArchive memory(Fixture("v5.bin"));
  EXPECT_EQ(ClsReadArchiveV5(nullptr, nullptr), ERR_BAD_ARGUMENT);
}

// A write that runs short stops with -17 wherever it is; the count stays 0,
// so the caller discards the file.
TEST(ClsWriteArchive, ShortWritesFailWithTheCountUnpatched) {
  ToolpathPtr reference = ReferenceToolpath();
  const size_t size = Fixture("v5.bin").size();
  // Steps through each byte of the 918-byte header and the first records, then in sevens to save
  // time. Seven shares no factor with 4 or 8, so the later cuts still fall at varying places
  // inside the fields.
  for (size_t capacity = 0; capacity < size; capacity += capacity < 1000 ? 1 : 7) {
    ScopedErrorRecorder recorder;
    ScopedMemoryArchive memory({}, capacity);
    ASSERT_EQ(ClsWriteArchive(reference.get(), nullptr), ERR_BINARY_WRITE) << capacity;
    // Below 918 bytes the count itself did not fit, so there is no whole number to look at.
    if (memory.Contents().size() >= 918) {
      EXPECT_EQ(Int32At(memory.Contents(), 914), 0) << capacity;
    }
    EXPECT_EQ(recorder.Codes().back(), ERR_BINARY_WRITE);
  }
}

TEST(ClsWriteNestedArchive, WritesCountAndMotionRecordsOnly) {
  CLS_t* nested = NestedMotion();
  // Takes ownership before the first ASSERT, so a failed one does not leak the nested toolpath.
  ToolpathPtr owner(nested);
  ScopedMemoryArchive memory;
  ASSERT_EQ(ClsWriteNestedArchive(nullptr, nested), 0);
  const std::string bytes = memory.Contents();
  ASSERT_EQ(Int32At(bytes, 0), 4);
  // The count, then four records, each with a four-byte type number in front of its fields. A GOTO
  // has 32 bytes: three doubles and two integers. The total is 4 + 36 + 8 + 60 + 208 = 316.
  EXPECT_EQ(bytes.size(), 4 + (4 + 32) + (4 + 4) + (4 + 56) + (4 + 204));
  // A null nested toolpath is valid here, unlike a missing stream: it adds only a zero count
  // behind the first archive.
  ASSERT_EQ(ClsWriteNestedArchive(nullptr, nullptr), 0);
  ASSERT_EQ(memory.Contents().size(), bytes.size() + 4);
  EXPECT_EQ(Int32At(memory.Contents(), bytes.size()), 0);
}

// ---- Reading back what was written ----

void ClearUnstoredFields(CLSToolOp_t* record) {
  // Must be kept in step with the version 5 layout. A stored field cleared here makes the round
  // trip fail, and so does an unstored field that is left alone whenever the source has a value in
  // it.
  switch (record->type) {
    case CLS_FEDRAT: {
      auto* p = ClsPayload<CLSFEDRAT_t>(record);
      p->kind = 0;
      // The field holds ten units but the layout stores eight, so the last two cannot survive.
      p->unit[8] = p->unit[9] = 0;
      break;
    }
    case CLS_GOTO: std::memset(ClsPayload<CLSGOTO_t>(record)->reserved, 0, sizeof(CLSGOTO_t::reserved)); break;
    case CLS_GOTOAXIS:
      std::memset(ClsPayload<CLSGOTOAXIS_t>(record)->reserved, 0, sizeof(CLSGOTOAXIS_t::reserved));
      break;
    case CLS_CIRCLE:
    case CLS_HPARMS:
    case CLS_SPARMS: ClsPayload<CLSCIRCLE_t>(record)->event = 0; break;
    case CLS_ROTATE: ClsPayload<CLSROTATE_t>(record)->clockwise = 0; break;
    case CLS_GOTO5AX: {  // a direction other than -1 and 1 is stored as "none"
      auto* p = ClsPayload<CLSGOTO5AX_t>(record);
      for (int32_t* direction : {&p->direction1, &p->direction2}) {
        if (*direction != -1 && *direction != 1) *direction = 0;
      }
      break;
    }
    case CLS_TEXT: {  // the block ends after the text's terminator
      char16_t* params = ClsPayload<CLSTEXT_t>(record)->params;
      const size_t length = std::char_traits<char16_t>::length(params);
      // For the 300-unit text this zeroes units 257 to 299 and leaves 257 readable ones. A text of
      // exactly 257 units needs no change.
      if (length > 257) std::fill(params + 257, params + length, 0);
      break;
    }
    case CLS_ROTAXIS: {
      auto* p = ClsPayload<CLSROTAXIS_t>(record);
      p->mode = 0;
      p->primaryName[8] = p->primaryName[9] = 0;
      p->altPrimaryAngle = p->altSecondaryAngle = 0;
      break;
    }
    case CLS_CYCLE: {
      auto* p = ClsPayload<CLSCYCLE_t>(record);
      p->cycleMark = p->cycleMarkHigh = 0;
      p->csinkAngle = p->csinkDiameter = 0;
      p->event = 0;
      break;
    }
    default: break;
  }
  // The flags of the record itself, such as CLS_FLAG_SPLIT, are not stored for any type, so this
  // stands outside the switch.
  record->flags = 0;
}

// What a write and a read give back of a toolpath, by the layout tables: the
// types without a layout and the MOTION/START markers gone, PAINT records
// turned into the markers of their colours, the fields not stored zero, one
// MOTION/START marker before the first motion record. Nested toolpaths keep
// their motion records.
ToolpathPtr ExpectedAfterReading(const CLS_t* written) {
  // Works on a copy, so the toolpath that was written stays intact for the header comparison.
  CLS_t* copy = nullptr;
  EXPECT_GE(ClsCopy(written, &copy), 0);
  ToolpathPtr expected(copy);
  // The copied ring is detached and each record is then either moved back to the new list or
  // freed, so that new records can be put in between in order.
  CLSToolOp_t* ring = expected->records;
  expected->records = nullptr;
  bool started = false;
  // RingNodes collects the nodes before the loop starts, which is what allows the body to unlink
  // and free them.
  for (CLSToolOp_t* record : RingNodes(ring)) {
    BsListRemove(record, &ring);
    const int32_t type = record->type;
    // Cycles and colour records do not count as motion here: neither makes the reader put in a
    // MOTION/START marker.
    const bool motion = type == CLS_GOTO || type == CLS_CIRCLE || type == CLS_PAINT || type == CLS_GOTOAXIS ||
                        type == CLS_HELIX || type == CLS_SPIRAL || type == CLS_HPARMS || type == CLS_SPARMS ||
                        type == CLS_GOTO5AX;
    // The range covers type numbers 1 to 14, including PAINT, which is stored in the form of a
    // colour record.
    const bool stored = (type >= CLS_RAPID && type <= CLS_SPARMS) || type == CLS_ROTAXIS || type == CLS_GOTO5AX ||
                        type == CLS_FEEDCHANGE || type == CLS_MOPINFO;
    const bool marker = type == CLS_TEXT && Text(ClsPayload<CLSTEXT_t>(record)->keyword) == u"MOTION" &&
                        Text(ClsPayload<CLSTEXT_t>(record)->params) == u"START";
    if (!stored || marker) {
      ClsFreeRecord(&record);
      continue;
    }
    // Comes before the PAINT branch because a PAINT record counts as motion: the marker has to
    // precede the colour record it turns into.
    if (motion && !started) {
      EXPECT_GE(ClsAppendText(u"MOTION", u"START", expected.get()), 0);
      started = true;
    }
    if (type == CLS_PAINT) {
      const int32_t colour = ClsPayload<CLSPAINT_t>(record)->colour;
      ClsFreeRecord(&record);
      EXPECT_GE(ClsAppendColor(ClsMotionKindToColor(ClsPaintColorToMotionKind(colour)), expected.get()), 0);
      continue;
    }
    ClearUnstoredFields(record);
    if (type == CLS_CYCLE && ClsPayload<CLSCYCLE_t>(record)->motion != nullptr) {
      // Removing the first record changes the head of the ring, so the nested toolpath's own
      // records pointer is passed to BsListRemove and not a copy of it.
      CLS_t*& nested = ClsPayload<CLSCYCLE_t>(record)->motion;
      for (CLSToolOp_t* inner : RingNodes(nested->records)) {
        // The four types a nested archive keeps. Of the six records of NestedMotion, the text and
        // the feed rate go.
        if (inner->type != CLS_GOTO && inner->type != CLS_GOTOAXIS && inner->type != CLS_GOTO5AX &&
            inner->type != CLS_COLOR) {
          BsListRemove(inner, &nested->records);
          ClsFreeRecord(&inner);
        } else {
          ClearUnstoredFields(inner);
        }
      }
    }
    BsListAppend(record, &expected->records);
  }
  return expected;
}

void ExpectHeaderRoundTrip(const CLS_t* written, const CLS_t* read) {
  EXPECT_EQ(read->id, written->id);
  EXPECT_EQ(read->stamp, written->stamp);
  EXPECT_EQ(Text(read->name), Text(written->name));
  EXPECT_EQ(Text(read->toolName), Text(written->toolName));
  ExpectFrame(read->msys, written->msys);
  EXPECT_EQ(read->toolRadius, written->toolRadius);
  EXPECT_EQ(read->cornerRadius, written->cornerRadius);
  EXPECT_EQ(read->toolLength, written->toolLength);
  EXPECT_EQ(read->taperAngle, written->taperAngle);
  EXPECT_EQ(read->tipAngle, written->tipAngle);
  // Not stored: zero after reading.
  EXPECT_EQ(read->extraToolValue, 0);
  ExpectPoint(read->rotaryAxisDir, 0, 0, 0);
  ExpectPoint(read->rotaryAxisPoint, 0, 0, 0);
  EXPECT_EQ(read->reserved, 0);
  EXPECT_EQ(read->freeRing, nullptr);
}

TEST(ClsReadArchiveV5, GivesBackTheToolpathButForWhatIsNotStored) {
  for (bool everyType : {false, true}) {
    SCOPED_TRACE(everyType ? "one record of each type" : "the reference toolpath");
    ToolpathPtr written = everyType ? NewToolpath() : ReferenceToolpath();
    // The second round covers types and values the reference toolpath may not combine, without a
    // fixture behind it.
    if (everyType) BuildEveryType(written.get(), 3);
    ToolpathPtr read = ReadOk(ClsReadArchiveV5, Written(written.get()));
    ASSERT_NE(read, nullptr);
    ExpectHeaderRoundTrip(written.get(), read.get());
    ToolpathPtr expected = ExpectedAfterReading(written.get());
    ExpectSameRecords(expected.get(), read.get());
  }
}

TEST(ClsReadArchiveV5, ReadsTheFixtureFieldByField) {
  ToolpathPtr tp = ReadOk(ClsReadArchiveV5, Fixture("v5.bin"));
  ASSERT_NE(tp, nullptr);
  // 23 records from 22 stored ones: the reader adds the text record at index 4, before the first
  // GOTO. Later indices in this test count that marker, so one more record ahead of them shifts
  // them all.
  EXPECT_EQ(RecordTypes(tp.get()),
            (std::vector<int32_t>{6, 1, 2, 8, 6, 3, 4, 8, 7, 7, 9, 10, 11, 12, 13, 14, 22, 23, 25, 26, 26, 6, 23}));
  EXPECT_EQ(Text(tp->name), u"Tasche \u00c4\u20ac 1");
  ExpectText(tp.get(), 4, u"MOTION", u"START");
  // Text records take the room of their text, as the appenders make them.
  EXPECT_EQ(ClsRecordPayloadSize(RingNodes(tp->records)[0]), offsetof(CLSTEXT_t, params) + 7 * sizeof(char16_t));
  EXPECT_EQ(CodeAt(tp.get(), 7), CLS_MOTION_ENGAGE);  // PAINT colour 5
  const CLSGOTO_t& first = At<CLSGOTO_t>(tp.get(), 5);
  EXPECT_EQ(first.flags, 2);
  EXPECT_EQ(first.event, 4);
  const CLSCYCLE_t& drill = At<CLSCYCLE_t>(tp.get(), 8);
  EXPECT_EQ(drill.tapVariant, 13);
  EXPECT_EQ(drill.orientation, 45);
  ASSERT_NE(drill.motion, nullptr);
  EXPECT_EQ(RecordTypes(drill.motion), (std::vector<int32_t>{3, 8, 10, 23}));
  // A nested archive holds only a count and records, so the frame has to come from the parent
  // toolpath.
  ExpectFrame(drill.motion->msys, kMsys);
  // The nested toolpath must have an id of its own and not share the parent's.
  EXPECT_NE(drill.motion->id, tp->id);
  EXPECT_EQ(At<CLSCYCLE_t>(tp.get(), 9).motion, nullptr);
  const CLSROTAXIS_t& rotation = At<CLSROTAXIS_t>(tp.get(), 16);
  EXPECT_EQ(Text(rotation.primaryName), u"A");
  EXPECT_EQ(Text(rotation.primaryDirection), u"CLW");
  EXPECT_EQ(Text(rotation.secondaryDirection), u"CCLW");
  EXPECT_EQ(rotation.eventStatus, 32);
  const CLSGOTO5AX_t& five = At<CLSGOTO5AX_t>(tp.get(), 17);
  EXPECT_EQ(five.direction1, -1);
  EXPECT_EQ(five.direction2, 1);
  EXPECT_EQ(five.flags, 1);
  ExpectPoint(five.machinePoint, 17, 18, 19);
  const CLSGOTO5AX_t& unknownDirection = At<CLSGOTO5AX_t>(tp.get(), 22);
  EXPECT_EQ(unknownDirection.direction1, 0);  // stored "U" for 2
  EXPECT_EQ(ClsPayload<MOPINFO_t>(RingNodes(tp->records)[19])->opType, 65);
  EXPECT_EQ(RingNodes(tp->records)[20]->payload, nullptr);
  // Ties the cut to the source text: the first 257 of its 300 units must arrive unchanged.
  EXPECT_EQ(Text(At<CLSTEXT_t>(tp.get(), 21).params), kLongParams.substr(0, 257));
}

// ---- Older layouts ----

std::vector<int32_t> Types(std::initializer_list<int32_t> types) { return types; }

// The older fixtures share these header values. Only the two names vary, because their width and
// encoding differ between the layouts.
void ExpectOldHeader(const CLS_t* tp, const std::u16string& name, const std::u16string& toolName) {
  EXPECT_EQ(tp->id, 12);
  EXPECT_EQ(tp->stamp, 3);
  EXPECT_EQ(Text(tp->name), name);
  EXPECT_EQ(Text(tp->toolName), toolName);
  ExpectFrame(tp->msys, kMsys);
  EXPECT_EQ(tp->toolRadius, 5);
  EXPECT_EQ(tp->tipAngle, 118);
}

// The records the version-1 fixtures share (the narrow one without its
// GOTO4AX/GOTO5AX record, which that layout does not know).
void ExpectVersion1Records(const CLS_t* tp, bool withGoto5Ax) {
  std::vector<int32_t> types{6, 1, 2, 6, 3, 10, 4, 8, 7, 9, 11, 12, 13, 14, 25};
  // Inserted before the last entry, so the GOTO5AX record has index 14 and the feed change moves
  // from 14 to 15. That is why the feed change is looked up below by the size of the list.
  if (withGoto5Ax) types.insert(types.end() - 1, 23);
  // ASSERT_EQ leaves only this helper, not the test that called it; it keeps the lookups below
  // from using indices that do not exist.
  ASSERT_EQ(RecordTypes(tp), types);
  ExpectText(tp, 0, u"COOLNT", u"FLOOD");
  EXPECT_EQ(Text(At<CLSFEDRAT_t>(tp, 2).unit), u"IPM");
  ExpectText(tp, 3, u"MOTION", u"START");
  const CLSGOTO_t& go = At<CLSGOTO_t>(tp, 4);
  ExpectPoint(go.point, 1, 2, 3);
  EXPECT_EQ(go.flags, 0);
  EXPECT_EQ(CodeAt(tp, 7), CLS_MOTION_PLUNGE);  // PAINT colour 6
  const CLSCYCLE_t& cycle = At<CLSCYCLE_t>(tp, 8);
  EXPECT_EQ(cycle.kind, 100);
  EXPECT_EQ(cycle.tapVariant, 0);
  EXPECT_EQ(cycle.feed, 200);
  EXPECT_EQ(cycle.motion, nullptr);
  EXPECT_EQ(At<CLSROTATE_t>(tp, 9).angle, 45);
  EXPECT_EQ(At<CLSFEEDCHANGE_t>(tp, types.size() - 1).factor, 0.75);
}

TEST(ClsReadArchive, Version1) {
  const std::string bytes = Fixture("v1.bin");
  for (int32_t version : {1, 0, 6, -3}) {  // every version without a reader of its own
    // A new memory archive for each version, since the previous read has used up the bytes.
    ScopedMemoryArchive memory(bytes);
    CLS_t* read = nullptr;
    ASSERT_EQ(ClsReadArchive(nullptr, version, &read), 0) << version;
    ToolpathPtr owner(read);
    ExpectOldHeader(read, u"Alt", u"T32");
    ExpectVersion1Records(read, true);
  }
  ToolpathPtr tp = ReadOk(ClsReadArchiveV1, bytes);
  const CLSGOTO5AX_t& five = At<CLSGOTO5AX_t>(tp.get(), 14);
  EXPECT_EQ(five.event, 4);
  EXPECT_EQ(five.flags, 0);
  EXPECT_EQ(five.angle1, 30);
  EXPECT_EQ(five.direction1, -1);
}

TEST(ClsReadArchive, Version2) {
  ToolpathPtr tp = ReadOk(ClsReadArchiveV2, Fixture("v2.bin"));
  // Types lets a braced list stand inside the macro: without the parentheses of a call the
  // preprocessor would split it at its commas.
  ASSERT_EQ(RecordTypes(tp.get()), Types({6, 8, 6, 3, 10, 7, 23}));
  ExpectOldHeader(tp.get(), u"Alt", u"T32");
  ExpectText(tp.get(), 0, u"COOLNT", u"FLOOD");
  EXPECT_EQ(At<CLSGOTO_t>(tp.get(), 3).flags, 2);
  EXPECT_EQ(At<CLSGOTO_t>(tp.get(), 3).event, 8);
  EXPECT_EQ(At<CLSGOTOAXIS_t>(tp.get(), 4).flags, 16);
  const CLSCYCLE_t& cycle = At<CLSCYCLE_t>(tp.get(), 5);
  EXPECT_EQ(cycle.variant, 2);
  EXPECT_EQ(cycle.tapVariant, 0);
  EXPECT_EQ(cycle.increment, 0.5);
  ASSERT_NE(cycle.motion, nullptr);
  EXPECT_EQ(RecordTypes(cycle.motion), Types({3, 8}));
  EXPECT_EQ(ClsRecordColorCode(BsListPrev(cycle.motion->records)), CLS_MOTION_PLUNGE);
  const CLSGOTO5AX_t& five = At<CLSGOTO5AX_t>(tp.get(), 6);
  EXPECT_EQ(five.event, 8);  // the later of the two
  EXPECT_EQ(five.flags, 1);
  EXPECT_EQ(five.direction1, 1);
  EXPECT_EQ(five.direction2, -1);
  EXPECT_EQ(five.altAngle2, 2);
}

TEST(ClsReadArchive, Version3And4) {
  ToolpathPtr v3 = ReadOk(ClsReadArchiveV3, Fixture("v3.bin"));
  // The cycle and the rotary axis record stand before the MOTION/START marker, since only the GOTO
  // at the end counts as motion.
  ASSERT_EQ(RecordTypes(v3.get()), Types({6, 7, 22, 6, 3}));
  ExpectOldHeader(v3.get(), u"Alt", u"T32");
  ExpectText(v3.get(), 0, u"SPINDL", u"RPM,1200");
  const CLSCYCLE_t& tap = At<CLSCYCLE_t>(v3.get(), 1);
  EXPECT_EQ(tap.tapVariant, 14);
  ASSERT_NE(tap.motion, nullptr);
  EXPECT_EQ(At<CLSGOTO_t>(tap.motion, 0).flags, 2);
  const CLSROTAXIS_t& rotation = At<CLSROTAXIS_t>(v3.get(), 2);
  EXPECT_EQ(Text(rotation.primaryName), u"B");
  EXPECT_EQ(rotation.primaryAngle, -15);
  EXPECT_EQ(Text(rotation.secondaryDirection), u"NONE");
  EXPECT_EQ(rotation.eventStatus, 64);
  ToolpathPtr v4 = ReadOk(ClsReadArchiveV4, Fixture("v4.bin"));
  ASSERT_EQ(RecordTypes(v4.get()), Types({6, 6, 3}));
  // The tool name has 40 units and must arrive whole.
  ExpectOldHeader(v4.get(), u"Alt", u"A tool name longer than thirty-two units");
  ExpectText(v4.get(), 0, u"LOADTL", u"7");
  // Read with the version 5 reader the MOP-info type number takes the next
  // record's bytes as its flag: the version is the caller's to know.
  int32_t status = 0;
  ReadBytes(ClsReadArchiveV5, Fixture("v4.bin"), &status);
  EXPECT_EQ(status, ERR_BINARY_READ);
}

TEST(ClsReadLegacyV1, NarrowTextsReadOneByteACharacter) {
  ToolpathPtr tp = ReadOk(ClsReadLegacyV1, Fixture("narrow_v1.bin"));
  ASSERT_NE(tp, nullptr);
  ExpectOldHeader(tp.get(), u"M\u00fchle \u00c4", u"Fr\u00e4ser");
  ExpectVersion1Records(tp.get(), false);
}

TEST(ClsReadLegacyEarly, KeepsPaintDwellAndTextsWithLengths) {
  ToolpathPtr tp = ReadOk(ClsReadLegacyEarly, Fixture("early.bin"));
  ASSERT_NE(tp, nullptr);
  // Unlike the numbered versions, this reader keeps PAINT (5) and DWELL (20) as records of their
  // own type. The marker is still put before the first motion record, which here is the PAINT.
  ASSERT_EQ(RecordTypes(tp.get()), Types({1, 2, 6, 6, 5, 3, 4, 7, 8, 9, 10, 11, 12, 20, 25, 6, 6, 3}));
  EXPECT_EQ(Text(tp->name), u"Fr\u00fch");
  EXPECT_EQ(Text(At<CLSFEDRAT_t>(tp.get(), 1).unit), u"MMPM");
  ExpectText(tp.get(), 2, u"LOADTL", u"3");
  ExpectText(tp.get(), 3, u"MOTION", u"START");  // before the PAINT record
  const CLSPAINT_t& paint = At<CLSPAINT_t>(tp.get(), 4);
  EXPECT_EQ(Text(paint.keyword), u"COLOR");
  EXPECT_EQ(paint.colour, 3);
  EXPECT_EQ(Text(paint.text), u"CUT");
  EXPECT_EQ(CodeAt(tp.get(), 8), CLS_MOTION_RETRACT);
  EXPECT_EQ(At<CLSROTATE_t>(tp.get(), 9).absolute, 1);
  EXPECT_EQ(At<CLSDWELL_t>(tp.get(), 13).time, 2.5);
  ExpectText(tp.get(), 15, u"LOADTL", u"12");
  ExpectText(tp.get(), 16, std::u16string(31, u'K'), u"ABCDE");  // cut to the field; ended at its length
  ExpectPoint(At<CLSGOTO_t>(tp.get(), 17).point, 9, 9, 9);
}

// Texts with stored lengths: lengths past the stream and negative ones fail.
TEST(ClsReadLegacyEarly, TextLengthsNeverRunAhead) {
  const std::string early = Fixture("early.bin");
  // The first 432 bytes are this layout's header up to its count. The count of 1 added next
  // announces the single text record built in the loop.
  std::string head = early.substr(0, 432);
  PutInt32(head, 1);
  for (int32_t keywordLength : {INT32_MAX, 1000, -1}) {
    std::string bytes = head;
    // Type number -6 introduces a text with stored lengths. Only seven bytes of keyword follow, so
    // 1000 and INT32_MAX run past the end, and -1 must not be taken for a huge unsigned length.
    PutInt32(bytes, -6);
    PutInt32(bytes, keywordLength);
    bytes += "KEYWORD";
    ScopedErrorRecorder recorder;
    int32_t status = 0;
    ReadBytes(ClsReadLegacyEarly, bytes, &status);
    EXPECT_EQ(status, ERR_BINARY_READ) << keywordLength;
  }
}

TEST(ClsReadLegacyV1Raw, CopiesTheBytesOfSixteenBitTexts) {
  const std::string bytes = Fixture("raw_v1.bin");
  auto check = [](const CLS_t* tp) {
    ASSERT_EQ(RecordTypes(tp), Types({6, 2, 6, 8, 3}));
    EXPECT_EQ(Text(tp->name), u"Raw \u20ac name");
    // 32 bytes are 16 units, and the text fills them all, so the terminator has to come from the
    // reader.
    EXPECT_EQ(Text(tp->toolName), u"Tool 16 units lo");  // 32 bytes
    ExpectText(tp, 0, u"SPINDL", u"RPM,1200");
    EXPECT_EQ(Text(At<CLSFEDRAT_t>(tp, 1).unit), u"IPM");
    EXPECT_EQ(CodeAt(tp, 3), CLS_MOTION_RETRACT);
  };
  ToolpathPtr through = ReadOk(ClsReadStreamV1Raw, bytes);
  check(through.get());
  // The plain-file reader reads the file even while a redirect stands for
  // the archives, and leaves the redirect in place.
  FILE* file = FileWith(bytes + "tail");
  // Holds bytes that are no archive, so a reader that followed the redirect would fail instead of
  // passing by chance.
  ScopedMemoryArchive other(std::string("not this"));
  CLS_t* read = nullptr;
  ASSERT_EQ(ClsReadLegacyV1Raw(file, &read), 0);
  ToolpathPtr owner(read);
  check(read);
  EXPECT_EQ(ArchiveGetRedirect(), &other);
  char tail[5] = {};
  EXPECT_EQ(std::fread(tail, 1, 4, file), 4u);
  EXPECT_STREQ(tail, "tail");
  std::fclose(file);
}

// A text that fills its field in the stream still ends inside the field.
TEST(ClsReadArchiveV5, TextsThatFillTheirFieldsEndInsideThem) {
  ToolpathPtr tp = ReadOk(ClsReadArchiveV5, Fixture("full_texts.bin"));
  ASSERT_NE(tp, nullptr);
  // Where the texts are as wide as the field, one unit goes to the terminator: 255 for the name,
  // 31 for the keyword. The feed unit and the primary axis name keep all eight, because their
  // fields have room for ten.
  EXPECT_EQ(Text(tp->name), std::u16string(255, u'N'));
  EXPECT_EQ(Text(tp->toolName), std::u16string(128, u'T'));
  ExpectText(tp.get(), 0, std::u16string(31, u'K'), std::u16string(257, u'P'));
  EXPECT_EQ(Text(At<CLSFEDRAT_t>(tp.get(), 1).unit), u"UUUUUUUU");  // 8 units in a field of 10
  const CLSROTAXIS_t& rotation = At<CLSROTAXIS_t>(tp.get(), 2);
  EXPECT_EQ(Text(rotation.primaryName), u"ABCDEFGH");
  EXPECT_EQ(Text(rotation.primaryDirection), u"IJKLMNO");
  EXPECT_EQ(Text(rotation.secondaryName), u"QRSTUVW");
  EXPECT_EQ(Text(rotation.secondaryDirection), u"YZabcde");
}

// ---- Bad input ----

struct Layout {
  const char* fixture;
  Reader read;
};
// An entry here puts a layout through both the truncation and the stream position test. The raw
// layout is listed with its stream reader, because ClsReadLegacyV1Raw reads the plain file and
// ignores the memory archive.
const Layout kLayouts[] = {
    {"v1.bin", ClsReadArchiveV1},      {"v2.bin", ClsReadArchiveV2},       {"v3.bin", ClsReadArchiveV3},
    {"v4.bin", ClsReadArchiveV4},      {"v5.bin", ClsReadArchiveV5},       {"narrow_v1.bin", ClsReadLegacyV1},
    {"early.bin", ClsReadLegacyEarly}, {"raw_v1.bin", ClsReadStreamV1Raw},
};

// Cut short anywhere, an archive hands out nothing and leaks nothing.
TEST(ClsReadArchive, TruncationAtEveryOffsetFails) {
  for (const Layout& layout : kLayouts) {
    const std::string bytes = Fixture(layout.fixture);
    // Stops one byte short of the full size, since the complete archive has to succeed.
    for (size_t size = 0; size < bytes.size(); ++size) {
      ScopedErrorRecorder recorder;
      ScopedMemoryArchive memory(bytes.substr(0, size));
      // An address that is never dereferenced. Starting from null could not tell an untouched out
      // argument from one that was set to null.
      CLS_t* sentinel = reinterpret_cast<CLS_t*>(&memory);
      CLS_t* out = sentinel;
      ASSERT_EQ(layout.read(nullptr, &out), ERR_BINARY_READ) << layout.fixture << " cut at " << size;
      ASSERT_EQ(out, sentinel);
    }
  }
}

// Every layout leaves the stream just after its archive.
TEST(ClsReadArchive, LeavesTheStreamAfterTheArchive) {
  for (const Layout& layout : kLayouts) {
    std::string bytes = Fixture(layout.fixture);
    // A number placed directly behind the archive: it reads back intact only if the layout
    // consumed exactly its own bytes.
    PutInt32(bytes, 0x5EED);
    ScopedMemoryArchive memory(bytes);
    CLS_t* out = nullptr;
    ASSERT_EQ(layout.read(nullptr, &out), 0) << layout.fixture;
    ToolpathPtr owner(out);
    int32_t next = 0;
    ASSERT_EQ(ArchiveReadInt32(&next, nullptr), 0);
    EXPECT_EQ(next, 0x5EED) << layout.fixture;
  }
}

TEST(ClsReadArchiveV5, OutOfMemoryHandsOutNothing) {
  const std::string bytes = Fixture("v5.bin");
  int64_t failures = 0;
  // Makes the first allocation fail, then the second, and so on. Once n exceeds the number of
  // allocations in a read, the read succeeds and the loop ends.
  for (int64_t n = 1;; ++n) {
    ScopedErrorRecorder recorder;
    ScopedMemoryArchive memory(bytes);
    CLS_t* out = nullptr;
    int32_t status = 0;
    {
      // The fault covers the read alone; the inner scope ends it before the owner and the
      // assertions, which may allocate themselves.
      AllocFault fault(n);
      status = ClsReadArchiveV5(nullptr, &out);
    }
    ToolpathPtr owner(out);
    if (status == 0) break;
    ASSERT_EQ(status, ERR_OUT_OF_MEMORY) << n;
    ASSERT_EQ(out, nullptr);
    ++failures;
  }
  // Guards the test itself: if the fault never reached the reader's allocations, the first round
  // would succeed and the loop would prove nothing.
  EXPECT_GT(failures, 40);
}

std::string HeaderWithCount(int32_t count) {
  std::string bytes = Written(NewToolpath().get());
  // Cuts off the written count, the last four bytes of the 918, so that the wanted one can take
  // its place.
  bytes.resize(914);
  PutInt32(bytes, count);
  return bytes;
}

// Writes a whole version 5 GOTO record of 36 bytes: the type number, three doubles, and two
// integers for flags and event.
void PutGoto(std::string& bytes, double x) {
  PutInt32(bytes, CLS_GOTO);
  for (double v : {x, 0.0, 0.0}) PutDouble(bytes, v);
  PutInt32(bytes, 0);
  PutInt32(bytes, 0);
}

TEST(ClsReadArchiveV5, CountsAndUnknownTypes) {
  // A count of zero or less means no records and is not an error.
  for (int32_t count : {0, -1, INT32_MIN}) {
    std::string bytes = HeaderWithCount(count);
    PutGoto(bytes, 1);  // not counted, not read
    ToolpathPtr tp = ReadOk(ClsReadArchiveV5, bytes);
    EXPECT_EQ(tp->records, nullptr) << count;
  }
  // A huge count runs short at the end of the stream.
  std::string huge = HeaderWithCount(INT32_MAX);
  PutGoto(huge, 1);
  ScopedErrorRecorder recorder;
  int32_t status = 0;
  ReadBytes(ClsReadArchiveV5, huge, &status);
  EXPECT_EQ(status, ERR_BINARY_READ);
  // An unknown type number reads nothing more: the next record follows it.
  std::string unknown = HeaderWithCount(4);
  PutGoto(unknown, 1);
  // DWELL is a known record type but has no version 5 layout, so it is passed over just like 99.
  for (int32_t type : {99, static_cast<int>(CLS_DWELL)}) PutInt32(unknown, type);
  PutGoto(unknown, 2);
  ToolpathPtr tp = ReadOk(ClsReadArchiveV5, unknown);
  // Two GOTO records, and the marker the reader puts before the first.
  EXPECT_EQ(RecordTypes(tp.get()), Types({6, 3, 3}));
}

TEST(ClsReadArchiveV5, OneMotionStartBeforeTheFirstMotionRecord) {
  struct Case {
    const char* what;
    ToolpathPtr toolpath;
    std::vector<int32_t> types;
  };
  // Markers in the source are dropped wherever they stand, and a single one is set before the
  // first motion record. A colour record does not trigger it, a PAINT does, and a toolpath without
  // motion gets none.
  Case cases[] = {
      {"after the prologue",
       ToolpathBuilder().Text(u"MODE", u"UNIT,1").Text(u"MOTION", u"START").Goto(0, 0, 1).Take(),
       {6, 6, 3}},
      {"several, elsewhere",
       ToolpathBuilder().Text(u"MOTION", u"START").Rapid().Color(100).Goto(0, 0, 1).Text(u"MOTION", u"START").Take(),
       {1, 8, 6, 3}},
      {"before a PAINT", ToolpathBuilder().Fedrat(5).Paint(3).Goto(0, 0, 1).Take(), {2, 6, 8, 3}},
      {"prologue only", ToolpathBuilder().Text(u"MODE", u"UNIT,1").Rapid().Fedrat(5).Color(101).Take(), {6, 1, 2, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ToolpathPtr read = ReadOk(ClsReadArchiveV5, Written(c.toolpath.get()));
    EXPECT_EQ(RecordTypes(read.get()), c.types);
  }
}

TEST(ClsReadNestedArchive, CountsAndTheParentsFrame) {
  std::string bytes;
  PutInt32(bytes, 0);
  ScopedMemoryArchive zero(bytes);
  // Starts out non-null, so the check below shows that the reader itself sets the pointer to null
  // for a count of 0.
  CLS_t* nested = reinterpret_cast<CLS_t*>(&zero);
  ASSERT_EQ(ClsReadNestedArchive(nullptr, &kMsys, &nested), 0);
  EXPECT_EQ(nested, nullptr);
  std::string negative;
  PutInt32(negative, -2);
  ScopedMemoryArchive memory(negative);
  ASSERT_EQ(ClsReadNestedArchive(nullptr, &kMsys, &nested), 0);
  ToolpathPtr owner(nested);
  // A negative count differs from 0: it yields an empty toolpath with the parent's frame instead
  // of a null pointer.
  ASSERT_NE(nested, nullptr);
  EXPECT_EQ(nested->records, nullptr);
  ExpectFrame(nested->msys, kMsys);
}

}  // namespace
