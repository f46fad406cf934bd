/*
 * Checks that turning tool records survive the trip through their binary forms: a wide one of 5310
 * bytes that is read and written, and a narrow one of 2952 bytes that is read here. Records are
 * built from Fields by Encode or EncodeNarrow and handed to a reader as a FILE*, and the resulting
 * tool is compared with the same Fields. Written output goes the other way, through Decode, which
 * checks the layout by absolute offsets. The failure tests hold the readers to returning an error
 * code and leaving the caller's pointer as it was.
 */
#include "ttoolarchive.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "cls_fixture.h"
#include "error.h"
#include "error_recorder.h"
#include "record_bytes.h"
#include "uid.h"

namespace {

// ---- The record as the offset table describes it -----------------------------------

struct Fields {
  int32_t id = 0;
  std::u16string name, text;
  int32_t extra1 = 0, customCode = 0, insertCode = 0, number = 0, extra2 = 0;
  std::u16string comment;
  int32_t coolant = 0;
  std::u16string notes;
  // noseRadius, icSize, thickness, grooveWidth, grooveDepth, width, length,
  // threadHeight, insertAngle, rotation, holderAngle, frontAngle
  double sizes[12] = {};
  int32_t adjust = 0, cutcom = 0, orientation = 0, side = 0;
  double zOffset = 0;
};

// Appends the fields without padding, so the order of these lines is the layout. The id takes 4
// bytes and the name 129 two-byte units, or 258 bytes, which puts the text at 4 + 258 = 262.
// Moving or resizing one field shifts all that follow it away from the offsets in Decode.
std::string Encode(const Fields& f) {
  std::string out;
  PutInt32(out, f.id);
  PutText(out, f.name, 129);
  PutText(out, f.text, 1024);
  for (int32_t v : {f.extra1, f.customCode, f.insertCode, f.number, f.extra2}) PutInt32(out, v);
  PutText(out, f.comment, 258);
  PutInt32(out, f.coolant);
  PutText(out, f.notes, 1024);
  for (double v : f.sizes) PutDouble(out, v);
  for (int32_t v : {f.adjust, f.cutcom, f.orientation, f.side}) PutInt32(out, v);
  PutDouble(out, f.zOffset);
  for (int i = 0; i < 24; ++i) PutDouble(out, 2.5);  // reserved: skipped, whatever they hold
  for (int i = 0; i < 25; ++i) PutInt32(out, 3);
  return out;
}

// A text unit takes one byte here instead of two, and the reserved block follows the side
// directly, with no zOffset between them. The parts add up to 97 + 4 + 129 + 1024 + 20 + 258 + 4 +
// 1024 + 96 + 16 + 184 + 96 = 2952 bytes.
std::string EncodeNarrow(const Fields& f) {
  std::string out(97, '\x5a');  // the old prefix, skipped
  PutInt32(out, f.id);
  PutText(out, f.name, 129, true);
  PutText(out, f.text, 1024, true);
  for (int32_t v : {f.extra1, f.customCode, f.insertCode, f.number, f.extra2}) PutInt32(out, v);
  PutText(out, f.comment, 258, true);
  PutInt32(out, f.coolant);
  PutText(out, f.notes, 1024, true);
  for (double v : f.sizes) PutDouble(out, v);
  for (int32_t v : {f.adjust, f.cutcom, f.orientation, f.side}) PutInt32(out, v);
  for (int i = 0; i < 23; ++i) PutDouble(out, 2.5);
  for (int i = 0; i < 24; ++i) PutInt32(out, 3);
  return out;
}

// Uses fixed offsets instead of walking along the record, so a field written with the wrong size
// shows up as wrong values in the fields behind it.
Fields Decode(const std::string& b) {
  Fields f;
  f.id = Int32At(b, 0);
  f.name = TextAt(b, 4, 129);
  f.text = TextAt(b, 262, 1024);
  f.extra1 = Int32At(b, 2310);
  f.customCode = Int32At(b, 2314);
  f.insertCode = Int32At(b, 2318);
  f.number = Int32At(b, 2322);
  f.extra2 = Int32At(b, 2326);
  f.comment = TextAt(b, 2330, 258);
  f.coolant = Int32At(b, 2846);
  f.notes = TextAt(b, 2850, 1024);
  // Twelve doubles from 4898 on: the last starts at 4898 + 88 = 4986 and ends at 4994, where the
  // adjust register begins.
  for (size_t i = 0; i < 12; ++i) f.sizes[i] = DoubleAt(b, 4898 + 8 * i);
  f.adjust = Int32At(b, 4994);
  f.cutcom = Int32At(b, 4998);
  f.orientation = Int32At(b, 5002);
  f.side = Int32At(b, 5006);
  f.zOffset = DoubleAt(b, 5010);
  // The reserved tail is 24 * 8 + 25 * 4 = 292 bytes. The writer must fill it with zeros, whatever
  // the record it came from held there.
  EXPECT_EQ(b.substr(5018), std::string(292, '\0'));
  return f;
}

// A groove insert as stored, every field distinct.
Fields StoredGroove() {
  Fields f;
  f.id = 70707;
  // The last character lies outside ASCII but still fits one byte, so the narrow record can carry
  // it too.
  f.name = u"Einstich 3mm \u00fc";
  f.text = u"text";
  f.extra1 = 1;
  f.customCode = 2;
  f.insertCode = TTOOL_GROOVE;
  f.number = 14;
  f.extra2 = 5;
  f.comment = u"comment";
  f.coolant = 3;
  f.notes = u"notes";
  // r 0 (sharp), ic, thickness, W, H1, X2, H2, thread, angle, rotation, holder, front
  const double sizes[12] = {0, 6.35, 4.5, 3, 5, 8, 12, 0.5, 35, 2, 15, 7};
  std::copy(std::begin(sizes), std::end(sizes), f.sizes);
  f.adjust = 11;
  f.cutcom = 12;
  f.orientation = 2;
  f.side = 1;
  f.zOffset = -1.5;
  return f;
}

// The texts are compared as terminated strings, so a reader that left out a terminator would fail
// here as well. Without a stored zOffset the tool must hold 0, not a leftover value.
void ExpectFields(const TURNTOOL_t* t, const Fields& f, bool withZOffset) {
  EXPECT_EQ(t->id, f.id);
  EXPECT_EQ(std::u16string(t->name), f.name);
  EXPECT_EQ(std::u16string(t->text), f.text);
  EXPECT_EQ(t->extra1, f.extra1);
  EXPECT_EQ(t->customCode, f.customCode);
  EXPECT_EQ(t->insertCode, f.insertCode);
  EXPECT_EQ(t->number, f.number);
  EXPECT_EQ(t->extra2, f.extra2);
  EXPECT_EQ(std::u16string(t->comment), f.comment);
  EXPECT_EQ(t->coolant, f.coolant);
  EXPECT_EQ(std::u16string(t->notes), f.notes);
  const double sizes[12] = {t->noseRadius,  t->icSize,   t->thickness,   t->grooveWidth,
                            t->grooveDepth, t->width,    t->length,      t->threadHeight,
                            t->insertAngle, t->rotation, t->holderAngle, t->frontAngle};
  for (size_t i = 0; i < 12; ++i) EXPECT_EQ(sizes[i], f.sizes[i]) << i;
  EXPECT_EQ(t->adjustRegister, f.adjust);
  EXPECT_EQ(t->cutcomRegister, f.cutcom);
  EXPECT_EQ(t->orientation, f.orientation);
  EXPECT_EQ(t->referenceSide, f.side);
  EXPECT_EQ(t->zOffset, withZOffset ? f.zOffset : 0);
}

using Reader = int32_t (*)(double, FILE*, TURNTOOL_t**);

int32_t ReadBytes(Reader reader, const std::string& bytes, TURNTOOL_t** tool) {
  return ReadFromBytes(bytes, [&](FILE* file) { return reader(0, file, tool); });
}

std::string Written(const TURNTOOL_t* tool) {
  // Starts as a failure, so the check below passes only if the callback's result really arrived.
  int32_t status = -1;
  std::string bytes = BytesWritten([&](FILE* file) { return TToolWrite(file, tool); }, &status);
  EXPECT_EQ(status, 0);
  return bytes;
}

TEST(TurningRecord, RecordReadsBackKeepsItsIdAndWritesTheSameBytes) {
  const Fields stored = StoredGroove();
  const std::string bytes = Encode(stored);
  ASSERT_EQ(bytes.size(), 5310u);
  TURNTOOL_t* tool = nullptr;
  ASSERT_EQ(ReadBytes(TToolRead, bytes, &tool), 0);
  ExpectFields(tool, stored, true);
  EXPECT_EQ(RingCount(tool->outline), 7);  // rebuilt from the values read
  EXPECT_EQ(tool->referenceX, 1.5);        // centre of the 3 mm groove
  // Reading must move the id counter past the loaded id, or a tool created later could be given
  // 70707 again.
  EXPECT_GT(UidGetNext(), stored.id);

  const std::string written = Written(tool);
  ASSERT_EQ(written.size(), 5310u);
  // Only the first 5018 bytes can match the input: Encode fills the reserved tail with 2.5 and 3,
  // while the writer puts zeros there.
  EXPECT_EQ(written.substr(0, 5018), bytes.substr(0, 5018));
  const Fields decoded = Decode(written);
  EXPECT_EQ(decoded.zOffset, -1.5);
  TURNTOOL_t* again = nullptr;
  ASSERT_EQ(ReadBytes(TToolRead, written, &again), 0);
  // From the second generation on the whole record is stable, the reserved tail included, because
  // it already came from the writer.
  EXPECT_EQ(Written(again), written);
  EXPECT_EQ(TToolIsEqualFull(again, tool), 1);
  TToolFree(&again);
  TToolFree(&tool);
}

TEST(TurningRecord, NarrowRecordHasNoZOffset) {
  const Fields stored = StoredGroove();
  const std::string bytes = EncodeNarrow(stored);
  ASSERT_EQ(bytes.size(), 2952u);
  TURNTOOL_t* tool = nullptr;
  ASSERT_EQ(ReadBytes(TToolReadNarrow, bytes, &tool), 0);
  ExpectFields(tool, stored, false);
  EXPECT_NE(tool->outline, nullptr);
  TToolFree(&tool);
}

TEST(TurningRecord, TextsWithoutTerminatorEndAtTheField) {
  Fields f = StoredGroove();
  // 129 units fill the name field to its end and leave no room for a terminator. The reader has to
  // give up the last unit for one, so 128 characters remain; the notes keep 1023 of 1024 in the
  // same way.
  f.name = std::u16string(129, u'n');
  f.notes = std::u16string(1024, u'x');
  for (bool narrow : {false, true}) {
    TURNTOOL_t* tool = nullptr;
    ASSERT_EQ(ReadBytes(narrow ? TToolReadNarrow : TToolRead, narrow ? EncodeNarrow(f) : Encode(f), &tool), 0);
    EXPECT_EQ(std::u16string(tool->name), std::u16string(128, u'n'));
    EXPECT_EQ(std::u16string(tool->notes), std::u16string(1023, u'x'));
    TToolFree(&tool);
  }
}

TEST(TurningRecord, FailuresHandOutNothing) {
  struct Case {
    const char* what;
    Reader reader;
    std::string bytes;
    int32_t code;
  };
  Fields unknown = StoredGroove();
  unknown.insertCode = 39;
  Fields corrupt = StoredGroove();
  // The counter cannot move past INT32_MAX, so such an id is reported as a read error even though
  // all the bytes are there.
  corrupt.id = INT32_MAX;
  const std::string wide = Encode(StoredGroove());
  const std::string narrow = EncodeNarrow(StoredGroove());
  // Both short records lack just their last byte, which lies in the reserved block. Those bytes
  // are skipped but must still be present.
  const Case cases[] = {
      {"empty", TToolRead, "", ERR_BINARY_READ},
      {"short", TToolRead, wide.substr(0, 5309), ERR_BINARY_READ},
      {"narrow short", TToolReadNarrow, narrow.substr(0, 2951), ERR_BINARY_READ},
      {"narrow empty", TToolReadNarrow, "", ERR_BINARY_READ},
      {"unknown code", TToolRead, Encode(unknown), ERR_NULL_OBJECT},
      {"corrupt id", TToolRead, Encode(corrupt), ERR_BINARY_READ},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScopedErrorRecorder recorder;
    // An address no reader would hand out. It tells an untouched pointer from one that was set to
    // null on failure, and it is compared but never dereferenced.
    TURNTOOL_t* sentinel = reinterpret_cast<TURNTOOL_t*>(0x10);
    EXPECT_EQ(ReadBytes(c.reader, c.bytes, &sentinel), c.code);
    EXPECT_EQ(sentinel, reinterpret_cast<TURNTOOL_t*>(0x10));
    EXPECT_EQ(recorder.Codes().back(), c.code);
  }
  ScopedErrorRecorder recorder;
  TURNTOOL_t* tool = nullptr;
  for (Reader reader : {TToolRead, TToolReadNarrow}) {
    EXPECT_EQ(reader(0, nullptr, &tool), ERR_BAD_ARGUMENT);
    {
      // The inner block ends the fault before the next reader runs, so each reader meets its own
      // failing allocation.
      AllocFault fault(1);
      EXPECT_EQ(ReadBytes(reader, reader == TToolRead ? wide : narrow, &tool), ERR_OUT_OF_MEMORY);
    }
    EXPECT_EQ(tool, nullptr);
  }
  // An archive redirect does not stand for the file of this record.
  ScopedMemoryArchive archive(wide);
  // The installed archive holds a complete valid record, so a reader that fell back to it would
  // return 0 instead of refusing the null file.
  EXPECT_EQ(TToolRead(0, nullptr, &tool), ERR_BAD_ARGUMENT);
}

// A groove of no depth and no height holds no nose radius: the record is
// refused before the rounding starts, however large the radius (it once took
// seconds and gigabytes to fail).
TEST(TurningRecord, ANoseRadiusTheInsertCannotHoldIsRefused) {
  // The radii run from merely too large up to infinity, so the refusal has to hold for a value
  // that is not finite too.
  for (double radius : {100.0, 1000.0, 1e300, HUGE_VAL}) {
    for (Reader reader : {TToolRead, TToolReadNarrow}) {
      SCOPED_TRACE(radius);
      Fields flat = StoredGroove();
      flat.sizes[0] = radius;
      flat.sizes[2] = 0;  // thickness
      flat.sizes[4] = 0;  // depth
      flat.sizes[6] = 0;  // length
      ScopedErrorRecorder recorder;
      TURNTOOL_t* tool = nullptr;
      EXPECT_EQ(ReadBytes(reader, reader == TToolRead ? Encode(flat) : EncodeNarrow(flat), &tool), ERR_FAILED);
      EXPECT_EQ(tool, nullptr);
    }
  }
}

TEST(TurningRecord, WritesGoToTheFileItself) {
  TURNTOOL_t* tool = nullptr;
  ASSERT_EQ(ReadBytes(TToolRead, Encode(StoredGroove()), &tool), 0);
  ScopedErrorRecorder recorder;
  EXPECT_EQ(TToolWrite(nullptr, tool), ERR_BAD_ARGUMENT);
  // A null tool must be refused before the first byte goes out, so that no partial record is left
  // in the file.
  EXPECT_EQ(BytesWritten([](FILE* f) { return TToolWrite(f, nullptr); }), "");
  FILE* full = std::fopen("/dev/full", "wb");
  ASSERT_NE(full, nullptr);
  // Without a buffer the device's refusal reaches the write call itself. With one, the bytes could
  // wait in memory and the error would appear only at the flush or in fclose.
  std::setvbuf(full, nullptr, _IONBF, 0);
  EXPECT_EQ(TToolWrite(full, tool), ERR_BINARY_WRITE);
  std::fclose(full);
  {
    ScopedMemoryArchive archive;
    // With an archive installed the whole record still lands in the file and the archive stays
    // empty.
    EXPECT_EQ(Written(tool).size(), 5310u);
    EXPECT_TRUE(archive.Contents().empty());
  }
  TToolFree(&tool);
}

}  // namespace
