/*
 * Checks how drill records and lists of them are stored, against a model of the byte layout kept
 * apart from the archive code. Encode turns a Fields value into the bytes of a chosen version and
 * text width, the readers turn those into a DRILLTOOL_t, and Decode takes the output of DToolWrite
 * apart again. The record carries no version, so the one given to a reader must match the one
 * given to Encode. Truncated or damaged input and a failed allocation must leave the caller's
 * output pointer as it was.
 */
#include "dtoolarchive.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "alloc.h"
#include "cls_fixture.h"
#include "error.h"
#include "error_recorder.h"
#include "record_bytes.h"
#include "uid.h"

namespace {

// ---- The record as the offset table describes it -------------------------------

struct Fields {
  int32_t id = 0;
  std::u16string name;
  int32_t type = 0;
  double radius = 0, cornerRadius = 0, fluteLength = 0, overallLength = 0, sideAngle = 0, tipAngle = 0, tipCode = 0;
  int32_t units = 0, numFlutes = 0, customCode = 0;
  std::u16string comment;
  int32_t number = 0, adjust = 0, cutcom = 0;
  double zOffset = 0;
  std::u16string notes;
  int32_t unitsAgain = 0;
  double neck = 0;
  int32_t coolant = 0;
  double pilot = 0, aux = 0, shank = 0, shoulder = 0;
};

// Records grow by version: notes exist from 4 on, and everything after them from 5 on. With wide
// text that gives 870, 2918 and 3250 bytes for versions 3, 4 and 5. Texts fill a fixed capacity,
// so offsets do not depend on the length of a name.
std::string Encode(const Fields& f, double version, bool narrow) {
  std::string out;
  PutInt32(out, f.id);
  PutText(out, f.name, 129, narrow);
  PutInt32(out, f.type);
  for (double v : {f.radius, f.cornerRadius, f.fluteLength, f.overallLength, f.sideAngle, f.tipAngle, f.tipCode}) {
    PutDouble(out, v);
  }
  for (int32_t v : {f.units, f.numFlutes, f.customCode}) PutInt32(out, v);
  PutText(out, f.comment, 258, narrow);
  for (int32_t v : {f.number, f.adjust, f.cutcom}) PutInt32(out, v);
  PutDouble(out, f.zOffset);
  if (version >= 4) PutText(out, f.notes, 1024, narrow);
  if (version >= 5) {
    PutInt32(out, f.unitsAgain);
    PutDouble(out, f.neck);
    PutInt32(out, f.coolant);
    for (double v : {f.pilot, f.aux, f.shank, f.shoulder}) PutDouble(out, v);
    // Reserved values a reader must skip, whatever they hold.
    for (int i = 0; i < 23; ++i) PutDouble(out, 1.5);
    // With the 23 doubles this makes 23 * 8 + 25 * 4 = 284 reserved bytes, from offset 2966 to the
    // end at 3250.
    for (int i = 0; i < 25; ++i) PutInt32(out, 7);
  }
  return out;
}

// Takes only wide records of version 5 or later, because the offsets are absolute. A text of n
// units fills 2 * n bytes: the name starts at 4, so the type lies at 4 + 2 * 129 = 262.
Fields Decode(const std::string& b) {
  Fields f;
  f.id = Int32At(b, 0);
  f.name = TextAt(b, 4, 129);
  f.type = Int32At(b, 262);
  f.radius = DoubleAt(b, 266);
  f.cornerRadius = DoubleAt(b, 274);
  f.fluteLength = DoubleAt(b, 282);
  f.overallLength = DoubleAt(b, 290);
  f.sideAngle = DoubleAt(b, 298);
  f.tipAngle = DoubleAt(b, 306);
  f.tipCode = DoubleAt(b, 314);
  f.units = Int32At(b, 322);
  f.numFlutes = Int32At(b, 326);
  f.customCode = Int32At(b, 330);
  f.comment = TextAt(b, 334, 258);
  f.number = Int32At(b, 850);
  f.adjust = Int32At(b, 854);
  f.cutcom = Int32At(b, 858);
  f.zOffset = DoubleAt(b, 862);
  f.notes = TextAt(b, 870, 1024);
  f.unitsAgain = Int32At(b, 2918);
  f.neck = DoubleAt(b, 2922);
  f.coolant = Int32At(b, 2930);
  f.pilot = DoubleAt(b, 2934);
  f.aux = DoubleAt(b, 2942);
  f.shank = DoubleAt(b, 2950);
  f.shoulder = DoubleAt(b, 2958);
  // Output of Encode would fail here, as it fills the tail with 1.5 and 7. The check is nonfatal,
  // so the fields are still returned.
  EXPECT_EQ(b.substr(2966), std::string(284, '\0'));
  return f;
}

// A necked drill as a current program stores it, every field distinct.
Fields StoredNecked() {
  Fields f;
  f.id = 5150;
  // U+00D8 fits in eight bits, which lets the same name pass through narrow records.
  f.name = u"Bohrer \u00d812";
  f.type = DRILL_NECKED;
  f.radius = 6;
  f.cornerRadius = 0.25;
  f.fluteLength = 30;
  f.overallLength = 90;
  f.sideAngle = 3;
  f.tipAngle = 0;
  f.tipCode = 0;
  f.units = 2;
  f.numFlutes = 2;
  f.customCode = 11;
  f.comment = u"comment";
  f.number = 8;
  f.adjust = 18;
  f.cutcom = 28;
  f.zOffset = 1.25;
  f.notes = u"notes";
  f.unitsAgain = 2;
  f.neck = 10;
  f.coolant = 1;
  f.pilot = 0;
  f.aux = 4.5;
  // Shank 14 and shoulder 40 differ from the defaults 2 * 6 = 12 and flute length 30, so a value
  // read can be told from one filled in.
  f.shank = 14;
  f.shoulder = 40;
  return f;
}

void ExpectStored(const DRILLTOOL_t* d, const Fields& f) {
  EXPECT_EQ(d->id, f.id);
  EXPECT_EQ(std::u16string(d->name), f.name);
  EXPECT_EQ(d->type, f.type);
  EXPECT_EQ(d->radius, f.radius);
  EXPECT_EQ(d->fluteLength, f.fluteLength);
  EXPECT_EQ(d->overallLength, f.overallLength);
  EXPECT_EQ(d->sideAngle, f.sideAngle);
  EXPECT_EQ(d->tipAngle, f.tipAngle);
  EXPECT_EQ(d->tipCode, f.tipCode);
  EXPECT_EQ(d->numFlutes, f.numFlutes);
  EXPECT_EQ(d->customCode, f.customCode);
  EXPECT_EQ(std::u16string(d->comment), f.comment);
  EXPECT_EQ(d->number, f.number);
  EXPECT_EQ(d->adjustRegister, f.adjust);
  EXPECT_EQ(d->cutcomRegister, f.cutcom);
  EXPECT_EQ(d->zOffset, f.zOffset);
}

using Reader = int32_t (*)(DToolArchiveVersion, FILE*, DRILLTOOL_t**);

int32_t ReadBytes(Reader reader, const std::string& bytes, double version, DRILLTOOL_t** drill) {
  return ReadFromBytes(bytes, [&](FILE* file) { return reader(version, file, drill); });
}

// Starting status at -1 makes a write that never sets a result fail the check.
std::string Written(const DRILLTOOL_t* drill) {
  int32_t status = -1;
  std::string bytes = BytesWritten([&](FILE* file) { return DToolWrite(file, drill); }, &status);
  EXPECT_EQ(status, 0);
  return bytes;
}

TEST(DrillRecord, CurrentRecordReadsBackAndWritesTheSameBytes) {
  const Fields stored = StoredNecked();
  const std::string bytes = Encode(stored, 7, false);
  ASSERT_EQ(bytes.size(), 3250u);
  DRILLTOOL_t* drill = nullptr;
  ASSERT_EQ(ReadBytes(DToolRead, bytes, 7, &drill), 0);
  ExpectStored(drill, stored);
  EXPECT_EQ(drill->units, 2);
  EXPECT_EQ(drill->cornerRadius, 0.25);  // kept by the re-derivation
  EXPECT_EQ(drill->neckDiameter, 10);
  EXPECT_EQ(drill->coolant, 1);
  EXPECT_EQ(drill->auxValue, 4.5);
  EXPECT_EQ(drill->shankDiameter, 14);
  EXPECT_EQ(drill->shoulderLength, 40);
  EXPECT_EQ(std::u16string(drill->notes), u"notes");
  EXPECT_EQ(RingCount(drill->profile), 14);  // the necked outline is rebuilt
  // Reading id 5150 has to push the id counter past it, or a drill created later could get an id
  // already in use.
  EXPECT_GT(UidGetNext(), stored.id);

  const std::string written = Written(drill);
  ASSERT_EQ(written.size(), 3250u);
  Fields expected = stored;
  const Fields decoded = Decode(written);
  EXPECT_EQ(decoded.id, expected.id);
  EXPECT_EQ(decoded.name, expected.name);
  EXPECT_EQ(decoded.units, 2);
  EXPECT_EQ(decoded.unitsAgain, 2);
  EXPECT_EQ(decoded.shank, 14);
  EXPECT_EQ(decoded.shoulder, 40);
  EXPECT_EQ(decoded.notes, u"notes");
  // The reserved values read are written back as zeros; all else as read.
  EXPECT_EQ(written.substr(0, 2966), bytes.substr(0, 2966));

  // The reserved tail is zero by now, so this second round trip must match in all 3250 bytes.
  DRILLTOOL_t* again = nullptr;
  ASSERT_EQ(ReadBytes(DToolRead, written, 7, &again), 0);
  EXPECT_EQ(Written(again), written);
  EXPECT_EQ(DToolIsEqual(again, drill), 1);
  DToolFree(&again);
  DToolFree(&drill);
}

TEST(DrillRecord, CreatedDrillWritesEveryFieldAtItsOffset) {
  DRILLTOOL_t* drill = nullptr;
  // Diameter 8 is stored as radius 4, and the neck comes out as 8, the diameter.
  ASSERT_EQ(DToolCreate(u"Spiral", 1, 8, 25, 80, 135, 0, 0, 0, 10, 35, 4, 2.5, &drill), 0);
  drill->number = 3;
  drill->numFlutes = 2;
  drill->coolant = 4;
  drill->zOffset = -2;
  drill->customCode = 6;
  const Fields f = Decode(Written(drill));
  EXPECT_EQ(f.id, drill->id);
  EXPECT_EQ(f.name, u"Spiral");
  EXPECT_EQ(f.type, DRILL_POINTED);
  EXPECT_EQ(f.radius, 4);
  EXPECT_EQ(f.fluteLength, 25);
  EXPECT_EQ(f.overallLength, 80);
  EXPECT_EQ(f.sideAngle, 4);
  EXPECT_EQ(f.tipAngle, 135);
  EXPECT_EQ(f.units, 1);
  EXPECT_EQ(f.unitsAgain, 1);
  EXPECT_EQ(f.numFlutes, 2);
  EXPECT_EQ(f.customCode, 6);
  EXPECT_EQ(f.number, 3);
  EXPECT_EQ(f.zOffset, -2);
  EXPECT_EQ(f.coolant, 4);
  EXPECT_EQ(f.aux, 2.5);
  EXPECT_EQ(f.shank, 10);
  EXPECT_EQ(f.shoulder, 35);
  EXPECT_EQ(f.neck, 8);
  DToolFree(&drill);
  int32_t status = -1;
  // Writing no drill succeeds and leaves no bytes, unlike a null list, which still writes its
  // count of 0.
  EXPECT_EQ(BytesWritten([](FILE* file) { return DToolWrite(file, nullptr); }, &status), "");
  EXPECT_EQ(status, 0);
}

// The three readers on old records: texts, upgrades and their order.
TEST(DrillRecord, ReadersDifferInTextsAndUpgrades) {
  Fields old = StoredNecked();
  old.type = 12;  // old code of the necked drill
  old.units = 2;
  struct Case {
    const char* what;
    Reader reader;
    bool narrow;
    double version;
    int32_t type;
    int32_t units;
    double shank;     // read, or its default 2·radius
    double shoulder;  // read, or its default the flute length
  };
  // The upgrading readers turn type 12 into 22 and units 2 into 1 at version 4, but leave both
  // alone from version 5. Records before 5 hold no shank or shoulder, so 12 and 30 are derived. At
  // version 5 the wide reader derives them too, although the record holds 14 and 40, whereas the
  // narrow reader takes the stored values.
  const Case cases[] = {
      {"wide 4", DToolRead, false, 4, 22, 1, 12, 30},
      {"wide 5", DToolRead, false, 5, 12, 2, 12, 30},
      {"wide 7", DToolRead, false, 7, 12, 2, 14, 40},
      {"narrow 4", DToolReadNarrow, true, 4, 22, 1, 12, 30},
      {"narrow 5", DToolReadNarrow, true, 5, 12, 2, 14, 40},
      {"narrow 4 kept", DToolReadNarrowNoUpgrade, true, 4, 12, 2, 12, 30},
      {"narrow 3 kept", DToolReadNarrowNoUpgrade, true, 3, 12, 2, 12, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DRILLTOOL_t* drill = nullptr;
    ASSERT_EQ(ReadBytes(c.reader, Encode(old, c.version, c.narrow), c.version, &drill), 0);
    EXPECT_EQ(drill->type, c.type);
    EXPECT_EQ(drill->units, c.units);
    EXPECT_EQ(drill->shankDiameter, c.shank);
    EXPECT_EQ(drill->shoulderLength, c.shoulder);
    EXPECT_EQ(drill->id, old.id);
    EXPECT_EQ(std::u16string(drill->name), old.name);  // 8-bit texts hold these characters
    EXPECT_EQ(std::u16string(drill->notes), c.version >= 4 ? old.notes : u"");
    // The outline is not part of the record, so a reader has to rebuild it, also for a type code
    // left at 12.
    EXPECT_NE(drill->profile, nullptr);
    DToolFree(&drill);
  }
}

TEST(DrillRecord, NullFilesShortReadsAndCorruptIdsHandOutNothing) {
  for (Reader reader : {DToolRead, DToolReadNarrow, DToolReadNarrowNoUpgrade}) {
    const std::string record = Encode(StoredNecked(), 7, reader != DToolRead);
    ScopedErrorRecorder recorder;
    // An address that is never dereferenced. It has to come back unchanged, which shows that a
    // failing reader does not even set its output to null.
    DRILLTOOL_t* sentinel = reinterpret_cast<DRILLTOOL_t*>(0x8);
    EXPECT_EQ(reader(7, nullptr, &sentinel), ERR_BAD_ARGUMENT);
    EXPECT_EQ(sentinel, reinterpret_cast<DRILLTOOL_t*>(0x8));
    // Cuts at 0 and 3 hit the id, 100 falls in the name, and the last one drops a single reserved
    // byte: the tail is skipped but must be present.
    for (size_t cut : {size_t{0}, size_t{3}, size_t{100}, record.size() / 2, record.size() - 1}) {
      SCOPED_TRACE(cut);
      EXPECT_EQ(ReadBytes(reader, record.substr(0, cut), 7, &sentinel), ERR_BINARY_READ);
      EXPECT_EQ(sentinel, reinterpret_cast<DRILLTOOL_t*>(0x8));
    }
  }
  const std::string bytes = Encode(StoredNecked(), 7, false);
  Fields corrupt = StoredNecked();
  // No larger 32-bit id could follow this one, so it counts as corrupt data and not as a bad
  // argument.
  corrupt.id = INT32_MAX;
  DRILLTOOL_t* drill = nullptr;
  ScopedErrorRecorder recorder;
  EXPECT_EQ(ReadBytes(DToolRead, Encode(corrupt, 7, false), 7, &drill), ERR_BINARY_READ);
  EXPECT_EQ(drill, nullptr);
  Fields bad = StoredNecked();
  bad.fluteLength = 100;  // beyond the length: the re-derivation refuses it
  EXPECT_EQ(ReadBytes(DToolRead, Encode(bad, 7, false), 7, &drill), ERR_BAD_ARGUMENT);
  EXPECT_EQ(drill, nullptr);
  {
    AllocFault fault(1);
    EXPECT_EQ(ReadBytes(DToolRead, bytes, 7, &drill), ERR_OUT_OF_MEMORY);
  }
  EXPECT_EQ(drill, nullptr);
}

TEST(DrillRecord, ShortWritesFail) {
  DRILLTOOL_t* drill = nullptr;
  ASSERT_EQ(DToolCreate(u"d", 1, 8, 25, 80, 135, 0, 0, 0, 0, 30, 0, 0, &drill), 0);
  // Bytes 261 and 2917 are the last of the name and of the notes, and 3249 is the last of the
  // record, so these capacities each fall one byte short.
  for (size_t capacity : {size_t{0}, size_t{261}, size_t{2917}, size_t{3249}}) {
    ScopedErrorRecorder recorder;
    ScopedMemoryArchive archive({}, capacity);
    // A null file is accepted while a ScopedMemoryArchive is alive. Once the loop has destroyed
    // it, the same call is a bad argument.
    EXPECT_EQ(DToolWrite(nullptr, drill), ERR_BINARY_WRITE) << capacity;
  }
  ScopedErrorRecorder recorder;
  EXPECT_EQ(DToolWrite(nullptr, drill), ERR_BAD_ARGUMENT);
  DToolFree(&drill);
}

// ---- Lists ---------------------------------------------------------------------------

TEST(DrillList, CountsOnlyNodesThatHoldADrill) {
  DRILLTOOLNODE_t* list = nullptr;
  for (double diameter : {6.0, 8.0}) {
    DRILLTOOL_t* drill = nullptr;
    ASSERT_EQ(DToolCreate(u"d", 1, diameter, 25, 80, 118, 0, 0, 0, 0, 30, 0, 0, &drill), 0);
    ASSERT_EQ(DToolListAppend(drill, &list), 0);
  }
  auto* empty = static_cast<DRILLTOOLNODE_t*>(AllocZeroed(1, sizeof(DRILLTOOLNODE_t)));
  BsListInsertAfter(empty, &list);  // between the two drills
  int32_t status = -1;
  const std::string bytes = BytesWritten([&](FILE* f) { return DToolListWrite(f, list); }, &status);
  ASSERT_EQ(status, 0);
  // Four bytes of count and two records make 6504. The empty node adds no bytes and is not
  // counted, which keeps the count in step with the records that follow.
  ASSERT_EQ(bytes.size(), 4u + 2 * 3250u);
  EXPECT_EQ(Int32At(bytes, 0), 2);

  DRILLTOOLNODE_t* read = nullptr;
  ASSERT_EQ(ReadFromBytes(bytes, [&](FILE* f) { return DToolListRead(7, f, &read); }), 0);
  ASSERT_EQ(BsListCount(read), 2);
  EXPECT_EQ(read->drill->radius, 3);
  EXPECT_EQ(BsListNext(read)->drill->radius, 4);
  EXPECT_EQ(DToolListGetMaxId(read), DToolListGetMaxId(list));
  ScopedErrorRecorder recorder;  // the empty node is reported when freed
  DToolListFree(&read);
  DToolListFree(&list);
  EXPECT_EQ(BytesWritten([](FILE* f) { return DToolListWrite(f, nullptr); }), std::string(4, '\0'));
}

TEST(DrillList, ReadFailuresLeaveTheList) {
  // The first record is whole and the second stops after 500 bytes, so one drill has been read
  // when the failure comes. It must not be handed out as a partial list.
  std::string two;
  PutInt32(two, 2);
  two += Encode(StoredNecked(), 7, false);
  two += Encode(StoredNecked(), 7, false).substr(0, 500);
  struct Case {
    const char* what;
    std::string bytes;
    int32_t code;
  };
  std::string zero;
  PutInt32(zero, 0);
  std::string negative;
  PutInt32(negative, -3);
  // A missing or short count gives ERR_BINARY_WRITE, a short record ERR_BINARY_READ. Zero and
  // negative counts both succeed with an empty list.
  const Case cases[] = {
      {"no count", "", ERR_BINARY_WRITE},
      {"short count", "\x01\x00", ERR_BINARY_WRITE},
      {"second record short", two, ERR_BINARY_READ},
      {"count 0", zero, 0},
      {"negative count", negative, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedErrorRecorder recorder;
    DRILLTOOLNODE_t* list = nullptr;
    EXPECT_EQ(ReadFromBytes(c.bytes, [&](FILE* f) { return DToolListRead(7, f, &list); }), c.code);
    EXPECT_EQ(list, nullptr);
  }
  ScopedErrorRecorder recorder;
  DRILLTOOLNODE_t* list = nullptr;
  EXPECT_EQ(DToolListRead(7, nullptr, &list), ERR_BAD_ARGUMENT);
  EXPECT_EQ(DToolListWrite(nullptr, list), ERR_BAD_ARGUMENT);
}

}  // namespace
