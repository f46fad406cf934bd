/*
 * Checks that milling-tool records keep their binary layout when written, and that older versions
 * and the 8-bit layout still load with the right defaults and upgrades. A test fills a Fields
 * value, Encode turns it into bytes for a version and layout, ReadFrom passes those through a
 * temporary stream to the reader, and ExpectStoredFieldsOf compares the resulting tool. In the
 * other direction Written captures what the writer produces and Decode picks it apart by fixed
 * offsets. Since Encode and Decode share no code with the reader and writer, a layout change on
 * one side shows up as a mismatch. The later tests cover failures, redirected streams and whole
 * lists, which are a count followed by records.
 */
#include "mtoolarchive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "alloc.h"
#include "archive.h"
#include "error.h"
#include "error_recorder.h"
#include "mtool_fixture.h"
#include "record_bytes.h"
#include "trace_fixture.h"
#include "uid.h"

namespace {

// ---- The record as the offset table describes it ---------------------------------
// Written and read here from the table alone, not through the production code.

struct Fields {
  int32_t id = 0;
  std::u16string name;
  int32_t type = 0;
  double radius = 0, cornerRadius = 0, fluteLength = 0, overallLength = 0, taperAngle = 0, tipAngle = 0;
  int32_t number = 0, numFlutes = 0, customCode = 0;
  std::u16string comment;
  int32_t units = 0, adjustRegister = 0, cutcomRegister = 0;
  double zOffset = 0;
  int32_t recessFlag = 0;
  double recessSize = 0;
  std::u16string notes;
  double neckDiameter = 0;
  int32_t coolant = 0;
  double auxValue = 0, shankDiameter = 0, shoulderLength = 0;
  std::u16string userProfileText;
  std::vector<POINT3_t> curve;  // type 12: the stored trace
  // Runs parallel to curve by index. It may be shorter, in which case Encode stores 0 for the
  // points without a flag.
  std::vector<int32_t> curveFlags;
};

// Offsets of a record of version 5 or later.
enum Offset : size_t {
  kId = 0,
  kName = 4,
  // Texts take their full field in 16-bit units whatever their length: the name starts at 4 and
  // fills 129 * 2 = 258 bytes, so the type sits at 262. None of these offsets after the name fit
  // the 8-bit layout, where texts take half the space.
  kType = 262,
  kRadius = 266,
  kCornerRadius = 274,
  kFluteLength = 282,
  kOverallLength = 290,
  kTaperAngle = 298,
  kTipAngle = 306,
  kNumber = 314,
  kNumFlutes = 318,
  kCustomCode = 322,
  kComment = 326,
  kUnits = 842,
  kAdjust = 846,
  kCutcom = 850,
  kZOffset = 854,
  kRecessFlag = 862,
  kRecessSize = 866,
  kNotes = 874,
  kNeck = 2922,
  kCoolant = 2930,
  kAux = 2934,
  kShank = 2942,
  kShoulder = 2950,
  kReservedDoubles = 2958,
  kReservedInts = 3134,
  kRecordEnd = 3234,
  // Equal to kRecordEnd because the user profile section, when there is one, follows the fixed
  // part directly. Its text takes 1024 * 2 bytes, which puts the point count at 3234 + 2048 =
  // 5282.
  kUserText = 3234,
  kUserTrace = 5282,
};

// The record of a given version in either layout.
std::string Encode(const Fields& f, double version, bool narrow = false) {
  std::string out;
  PutInt32(out, f.id);
  PutText(out, f.name, 129, narrow);
  PutInt32(out, f.type);
  for (double v : {f.radius, f.cornerRadius, f.fluteLength, f.overallLength, f.taperAngle, f.tipAngle}) {
    PutDouble(out, v);
  }
  for (int32_t v : {f.number, f.numFlutes, f.customCode}) PutInt32(out, v);
  PutText(out, f.comment, 258, narrow);
  if (version >= 2.5) {
    for (int32_t v : {f.units, f.adjustRegister, f.cutcomRegister}) PutInt32(out, v);
    PutDouble(out, f.zOffset);
  }
  if (version >= 4) {
    PutInt32(out, f.recessFlag);
    PutDouble(out, f.recessSize);
    PutText(out, f.notes, 1024, narrow);
  }
  if (version >= 5) {
    PutDouble(out, f.neckDiameter);
    PutInt32(out, f.coolant);
    for (double v : {f.auxValue, f.shankDiameter, f.shoulderLength}) PutDouble(out, v);
    // The reserved block of 22 doubles and 25 ints is 276 bytes, which carries the record from
    // 2958 to 3234.
    out.append(22 * 8 + 25 * 4, '\0');
    if (f.type == MILL_USER_PROFILE) {
      PutText(out, f.userProfileText, 1024, narrow);
      PutInt32(out, static_cast<int32_t>(f.curve.size()));
      for (size_t i = 0; i < f.curve.size(); ++i) {
        PutDouble(out, f.curve[i].x);
        PutDouble(out, f.curve[i].y);
        PutDouble(out, f.curve[i].z);
        PutInt32(out, i < f.curveFlags.size() ? f.curveFlags[i] : 0);
      }
    }
  }
  return out;
}

// A 16-bit record of version 5 or later, read at the table's offsets.
Fields Decode(const std::string& b) {
  // Only for records with the version 5 blocks and 16-bit texts. A shorter input fails the test
  // and returns default fields, because EXPECT does not stop the function and the reads below need
  // the full fixed part.
  Fields f;
  EXPECT_GE(b.size(), static_cast<size_t>(kRecordEnd));
  if (b.size() < kRecordEnd) return f;
  f.id = Int32At(b, kId);
  f.name = TextAt(b, kName, 129);
  f.type = Int32At(b, kType);
  f.radius = DoubleAt(b, kRadius);
  f.cornerRadius = DoubleAt(b, kCornerRadius);
  f.fluteLength = DoubleAt(b, kFluteLength);
  f.overallLength = DoubleAt(b, kOverallLength);
  f.taperAngle = DoubleAt(b, kTaperAngle);
  f.tipAngle = DoubleAt(b, kTipAngle);
  f.number = Int32At(b, kNumber);
  f.numFlutes = Int32At(b, kNumFlutes);
  f.customCode = Int32At(b, kCustomCode);
  f.comment = TextAt(b, kComment, 258);
  f.units = Int32At(b, kUnits);
  f.adjustRegister = Int32At(b, kAdjust);
  f.cutcomRegister = Int32At(b, kCutcom);
  f.zOffset = DoubleAt(b, kZOffset);
  f.recessFlag = Int32At(b, kRecessFlag);
  f.recessSize = DoubleAt(b, kRecessSize);
  f.notes = TextAt(b, kNotes, 1024);
  f.neckDiameter = DoubleAt(b, kNeck);
  f.coolant = Int32At(b, kCoolant);
  f.auxValue = DoubleAt(b, kAux);
  f.shankDiameter = DoubleAt(b, kShank);
  f.shoulderLength = DoubleAt(b, kShoulder);
  // The reserved block must come out as zeros, so a writer that leaves stray memory in it fails
  // here even though no named field is affected.
  EXPECT_EQ(b.substr(kReservedDoubles, kRecordEnd - kReservedDoubles),
            std::string(kRecordEnd - kReservedDoubles, '\0'));
  // The curve is decoded only if its count is present. The count itself is taken as it stands, so
  // callers that expect a curve compare the total size first.
  if (f.type == MILL_USER_PROFILE && b.size() >= kUserTrace + 4) {
    f.userProfileText = TextAt(b, kUserText, 1024);
    const int32_t count = Int32At(b, kUserTrace);
    for (int32_t i = 0; i < count; ++i) {
      // A point is three doubles and an int flag, 28 bytes. Point 2 therefore starts at 5282 + 4 +
      // 2 * 28 = 5342 and its flag is at 5366.
      const size_t at = kUserTrace + 4 + 28 * static_cast<size_t>(i);
      f.curve.push_back({DoubleAt(b, at), DoubleAt(b, at + 8), DoubleAt(b, at + 16)});
      f.curveFlags.push_back(Int32At(b, at + 24));
    }
  }
  return f;
}

// Doubles are compared exactly, since the record carries their full binary value. The user profile
// text and the curve are not compared here; tests that use them check them separately.
void ExpectStoredFieldsOf(const MILLTOOL_t* tool, const Fields& f) {
  EXPECT_EQ(f.id, tool->id);
  EXPECT_EQ(f.name, std::u16string(tool->name));
  EXPECT_EQ(f.type, tool->type);
  EXPECT_EQ(f.radius, tool->radius);
  EXPECT_EQ(f.cornerRadius, tool->cornerRadius);
  EXPECT_EQ(f.fluteLength, tool->fluteLength);
  EXPECT_EQ(f.overallLength, tool->overallLength);
  EXPECT_EQ(f.taperAngle, tool->taperAngle);
  EXPECT_EQ(f.tipAngle, tool->tipAngle);
  EXPECT_EQ(f.number, tool->number);
  EXPECT_EQ(f.numFlutes, tool->numFlutes);
  EXPECT_EQ(f.customCode, tool->customCode);
  EXPECT_EQ(f.comment, std::u16string(tool->comment));
  EXPECT_EQ(f.units, tool->units);
  EXPECT_EQ(f.adjustRegister, tool->adjustRegister);
  EXPECT_EQ(f.cutcomRegister, tool->cutcomRegister);
  EXPECT_EQ(f.zOffset, tool->zOffset);
  EXPECT_EQ(f.recessFlag, tool->recessFlag);
  EXPECT_EQ(f.recessSize, tool->recessSize);
  EXPECT_EQ(f.notes, std::u16string(tool->notes));
  EXPECT_EQ(f.neckDiameter, tool->neckDiameter);
  EXPECT_EQ(f.coolant, tool->coolant);
  EXPECT_EQ(f.auxValue, tool->auxValue);
  EXPECT_EQ(f.shankDiameter, tool->shankDiameter);
  EXPECT_EQ(f.shoulderLength, tool->shoulderLength);
}

// ---- Streams ---------------------------------------------------------------------

std::string Written(const MILLTOOL_t* tool) {
  FILE* file = std::tmpfile();
  // EXPECT is used because the ASSERT macros need a function returning void. A failed write is
  // reported and the bytes that did arrive are still returned.
  EXPECT_EQ(MToolWrite(file, tool), 0);
  std::string bytes = ReadAll(file);
  std::fclose(file);
  return bytes;
}

// Reads one record from bytes (16-bit or 8-bit layout).
int32_t ReadFrom(const std::string& bytes, double version, bool narrow, MILLTOOL_t** tool) {
  // The stream is closed whether or not the read succeeds, and the status goes back unchecked so
  // that failure tests can use this helper too. What the reader did to the tool pointer is left
  // for the caller to inspect.
  FILE* file = FileWith(bytes);
  const int32_t status = narrow ? MToolReadNarrow(version, file, tool) : MToolRead(version, file, tool);
  std::fclose(file);
  return status;
}

// A bull nose as an older program stored it, every field distinct.
Fields StoredBull() {
  Fields f;
  f.id = 4711;
  f.name = u"Torus D10 R1";
  f.type = MILL_BULL;
  f.radius = 5;
  f.cornerRadius = 1;
  f.fluteLength = 20;
  f.overallLength = 60;
  f.tipAngle = 118;
  f.number = 7;
  f.numFlutes = 4;
  f.customCode = 9;
  // The umlaut lies outside ASCII but still fits in one byte, so the same text can be expected
  // from both layouts.
  f.comment = u"Schlichten \u00e4";
  f.units = 1;
  f.adjustRegister = 3;
  f.cutcomRegister = 4;
  f.zOffset = 0.5;
  f.notes = u"line one\nline two";
  // Neck 8, shank 12 and shoulder 30 differ on purpose from the defaults a reader derives, 10, 10
  // and 20. A value that was replaced can thus be told from one that was read.
  f.neckDiameter = 8;
  f.coolant = 2;
  f.auxValue = 1.5;
  f.shankDiameter = 12;
  f.shoulderLength = 30;
  return f;
}

// ---- The writer -----------------------------------------------------------------------

TEST(MToolWrite, FieldsAtTheTableOffsets) {
  MillHolder tool({MILL_FLAT, 10, 1, 20, 60, 0, 30, 12, 8, 1, 0.5});
  tool->number = 7;
  tool->numFlutes = 4;
  tool->customCode = -9;
  tool->adjustRegister = 11;
  tool->cutcomRegister = 12;
  tool->zOffset = 1.25;
  tool->coolant = 2;
  tool->tipAngle = 118;
  // 257 characters plus the terminator fill the 258 places of the comment exactly, so a writer
  // that cut one character too early would be noticed.
  std::u16string comment(257, u'\u00e9');
  std::copy(comment.begin(), comment.end(), tool->comment);
  tool->comment[257] = 0;
  // The carriage return, line feed and euro sign must survive unchanged. The euro sign does not
  // fit in one byte, which shows that the writer stores 16-bit units.
  const std::u16string notes = u"first\r\nsecond \u20ac";
  std::copy(notes.begin(), notes.end(), tool->notes);
  const std::string bytes = Written(tool.get());
  // ASSERT stops the test before decoding at wrong offsets. A tool that is not a user profile ends
  // at 3234 bytes, with no empty text or zero count after it.
  ASSERT_EQ(bytes.size(), static_cast<size_t>(kRecordEnd));
  Fields f = Decode(bytes);
  EXPECT_EQ(f.comment, comment);
  EXPECT_EQ(f.notes, notes);
  ExpectStoredFieldsOf(tool.get(), f);
}

TEST(MToolWrite, UserProfileAddsItsTextAndCurve) {
  // Five points, of which the third is marked as lying inside an arc. The flag has to travel with
  // its point, or the arc would come back as plain corners.
  TRACE_t* curve = TraceFromPoints({{0, 0, 0}, {4, 0, 0}, {4.5, 0.2, 0}, {5, 1, 0}, {5, 20, 0}},
                                   {0, 0, TRACEVTX_ARC_INTERIOR, 0, 0});
  MillHolder tool({MILL_USER_PROFILE, 10, 0, 20, 20, 0, 0}, curve);
  const std::u16string text = u"Profil 7";
  std::copy(text.begin(), text.end(), tool->userProfileText);
  const std::string bytes = Written(tool.get());
  // 5282 + 4 for the count + 5 * 28 for the points gives 5426 bytes.
  ASSERT_EQ(bytes.size(), static_cast<size_t>(kUserTrace) + 4 + 5 * 28);
  const Fields f = Decode(bytes);
  EXPECT_EQ(f.userProfileText, text);
  ASSERT_EQ(f.curve.size(), 5u);
  EXPECT_EQ(f.curve[2].x, 4.5);
  EXPECT_EQ(f.curve[2].y, 0.2);
  EXPECT_EQ(f.curveFlags[2], TRACEVTX_ARC_INTERIOR);
  RingFree(&curve);
}

// A null tool counts as success and leaves the stream empty, whereas a null stream is an argument
// error and a stream that refuses the bytes is a write error.
TEST(MToolWrite, NullToolWritesNothingAndShortWritesFail) {
  FILE* file = std::tmpfile();
  EXPECT_EQ(MToolWrite(file, nullptr), 0);
  EXPECT_EQ(ReadAll(file), "");
  std::fclose(file);
  // A stream opened for reading takes no bytes.
  MillHolder tool({MILL_FLAT, 10, 0, 20, 60, 0, 30});
  ScopedErrorRecorder recorder;
  FILE* readOnly = std::fopen("/dev/null", "r");
  ASSERT_NE(readOnly, nullptr);
  EXPECT_EQ(MToolWrite(readOnly, tool.get()), ERR_BINARY_WRITE);
  std::fclose(readOnly);
  EXPECT_EQ(MToolWrite(nullptr, tool.get()), ERR_BAD_ARGUMENT);
}

// ---- Reading every version in both layouts -----------------------------------------

struct VersionCase {
  double version;
  bool narrow;
  // What the reader makes of StoredBull(): sizes the version lacks get their
  // defaults, upgraded records lose their shank and shoulder, old narrow
  // records their coolant and take a neck of twice the radius.
  int32_t units;
  bool notes;
  double neck;
  int32_t coolant;
  double aux;
  double shank;
  double shoulder;
};

// Runs the same stored tool through each version and layout listed and compares it with what that
// combination should yield. For example, 16-bit version 6 keeps the stored neck of 8 but replaces
// shank 12 and shoulder 30 by twice the radius, 10, and the flute length, 20, while 16-bit version
// 5 keeps all three.
TEST(MToolRead, EveryVersionInBothLayouts) {
  const std::vector<VersionCase> cases = {
      {2.5, false, 1, false, 10, 0, 0, 10, 20}, {4, false, 1, true, 10, 0, 0, 10, 20},
      {5, false, 1, true, 8, 2, 1.5, 12, 30},   {6, false, 1, true, 8, 2, 1.5, 10, 20},
      {7, false, 1, true, 8, 2, 1.5, 12, 30},   {2.5, true, 1, false, 10, 0, 0, 10, 20},
      {4, true, 1, true, 10, 0, 0, 10, 20},     {5, true, 1, true, 8, 2, 1.5, 10, 20},
      {6, true, 1, true, 8, 2, 1.5, 10, 20},    {7, true, 1, true, 8, 2, 1.5, 12, 30},
      {2.0, true, 2, false, 10, 0, 0, 10, 20},
  };
  const Fields stored = StoredBull();
  for (const VersionCase& c : cases) {
    SCOPED_TRACE(std::string(c.narrow ? "8-bit" : "16-bit") + " version " + std::to_string(c.version));
    MillHolder tool;
    ASSERT_EQ(ReadFrom(Encode(stored, c.version, c.narrow), c.version, c.narrow, tool.address()), 0);
    Fields expected = stored;
    expected.units = c.units;
    // Records before version 2.5 end after the comment, so the registers and the offset are
    // expected as 0 even though the stored fields hold 3, 4 and 0.5.
    if (c.version < 2.5) expected.adjustRegister = expected.cutcomRegister = 0;
    if (c.version < 2.5) expected.zOffset = 0;
    if (!c.notes) expected.notes.clear();
    expected.neckDiameter = c.neck;
    expected.coolant = c.coolant;
    expected.auxValue = c.aux;
    expected.shankDiameter = c.shank;
    expected.shoulderLength = c.shoulder;
    ExpectStoredFieldsOf(tool.get(), expected);
    // Rebuilt: the profile and the derived values.
    EXPECT_NE(tool->profile, nullptr);
    // This bull nose has no taper, so the radius at the top of the flutes equals the stored radius
    // of 5.
    EXPECT_EQ(tool->fluteTopRadius, 5);

    // Write, read back, write again: the same bytes, at the offsets of the table.
    const std::string first = Written(tool.get());
    ExpectStoredFieldsOf(tool.get(), Decode(first));
    MillHolder again;
    // The writer's output is read as version 7 whatever version came in. Read as version 6, the
    // geometry would be upgraded a second time.
    ASSERT_EQ(ReadFrom(first, 7, false, again.address()), 0);
    EXPECT_EQ(Written(again.get()), first);
    if (c.version == 7 && !c.narrow) {
      // Here nothing is defaulted or upgraded, so reading and writing must give back the input
      // byte for byte.
      EXPECT_EQ(first, Encode(stored, 7));
    }
  }
}

// Older records hold the radius of tapered and dovetail mills in another sense, and the reader
// converts it. The tapered bull goes from 1 + cos 10° to 1 by losing its corner radius times cos
// 10°, the tapered ball from 1 to 0, and the dovetail from radius 6 and taper 30 to 5 and 60.
TEST(MToolRead, UpgradesGeometryStoredBeforeVersionSeven) {
  const double c10 = std::cos(10 * M_PI / 180);
  struct Case {
    const char* label;
    Fields stored;
    double version;
    bool narrow;
    int32_t type;
    double radius;
    double taperAngle;
  };
  Fields taperedBull;
  taperedBull.type = MILL_TAPER_BULL;
  taperedBull.radius = 1 + c10;  // stored then at the taper's base
  taperedBull.cornerRadius = 1;
  taperedBull.fluteLength = 20;
  taperedBull.overallLength = 60;
  taperedBull.taperAngle = 10;
  Fields taperedBall = taperedBull;
  taperedBall.type = MILL_TAPER_BALL;
  taperedBall.radius = 1;
  Fields dovetail;
  dovetail.type = MILL_DOVETAIL;
  dovetail.radius = 6;
  dovetail.cornerRadius = 1;
  dovetail.fluteLength = 3;
  dovetail.overallLength = 60;
  dovetail.taperAngle = 30;
  // Already holds the converted radius of 1, for the versions that are read unchanged. A
  // conversion applied by mistake would bring it to 1 - cos 10°, about 0.015, far outside the
  // tolerance.
  Fields currentBull = taperedBull;
  currentBull.radius = 1;
  const std::vector<Case> cases = {
      {"tapered bull, 16-bit 6", taperedBull, 6, false, MILL_TAPER_BULL, 1, 10},
      {"tapered bull, 8-bit 5", taperedBull, 5, true, MILL_TAPER_BULL, 1, 10},
      {"tapered bull, 8-bit 2", taperedBull, 2, true, MILL_TAPER_BULL, 1, 10},
      {"tapered ball, 16-bit 6", taperedBall, 6, false, MILL_TAPER_BALL, 0, 10},
      {"dovetail, 16-bit 6", dovetail, 6, false, MILL_DOVETAIL, 5, 60},
      {"dovetail, 8-bit 4", dovetail, 4, true, MILL_DOVETAIL, 5, 60},
      // The 16-bit reader upgrades version 6 only.
      {"tapered bull, 16-bit 5", currentBull, 5, false, MILL_TAPER_BULL, 1, 10},
      {"tapered bull, 16-bit 7", currentBull, 7, false, MILL_TAPER_BULL, 1, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    MillHolder tool;
    ASSERT_EQ(ReadFrom(Encode(c.stored, c.version, c.narrow), c.version, c.narrow, tool.address()), 0);
    EXPECT_EQ(tool->type, c.type);
    // The converted radius goes through a cosine and a subtraction and may be off in the last
    // digits, hence the tolerance. The taper angles come out exact.
    EXPECT_NEAR(tool->radius, c.radius, 1e-12);
    EXPECT_EQ(tool->taperAngle, c.taperAngle);
  }
}

TEST(MToolRead, UserProfileRoundTrip) {
  Fields stored;
  stored.id = 77;
  stored.type = MILL_USER_PROFILE;
  stored.radius = 5;
  stored.fluteLength = 20;
  stored.overallLength = 20;
  stored.units = 2;
  stored.userProfileText = u"Formfr\u00e4ser";
  stored.curve = {{0, 0, 0}, {4, 0, 0}, {4.5, 0.2, 0}, {5, 1, 0}, {5, 20, 0}, {0, 20, 0}};
  stored.curveFlags = {0, 0, TRACEVTX_ARC_INTERIOR, 0, 0, 0};
  for (double version : {5.0, 6.0, 7.0}) {
    SCOPED_TRACE(version);
    MillHolder tool;
    ASSERT_EQ(ReadFrom(Encode(stored, version), version, false, tool.address()), 0);
    EXPECT_EQ(std::u16string(tool->userProfileText), stored.userProfileText);
    ASSERT_NE(tool->profile, nullptr);
    // The exact profile keeps all six stored points, including the one inside the arc.
    EXPECT_EQ(RingCount(tool->exactProfile), 6);
    const std::string first = Written(tool.get());
    const Fields f = Decode(first);
    EXPECT_EQ(f.curveFlags, stored.curveFlags);
    MillHolder again;
    ASSERT_EQ(ReadFrom(first, 7, false, again.address()), 0);
    EXPECT_EQ(Written(again.get()), first);
  }
  // Before version 5 a user profile has no curve: the tool has no outline
  // (and its flutes must be shorter than the tool).
  stored.fluteLength = 10;
  MillHolder old;
  ASSERT_EQ(ReadFrom(Encode(stored, 4), 4, false, old.address()), 0);
  // The read itself succeeds: a missing outline is a valid state for such an old tool, so code
  // using the profile has to allow for null.
  EXPECT_EQ(old->profile, nullptr);
}

TEST(MToolRead, TheStoredIdIsKeptAndTheCounterPassesIt) {
  Fields stored = StoredBull();
  // Places the stored id far ahead of the counter, so that the tool could not have received it as
  // the next free id.
  stored.id = UidSetNext(UidGetNext()) + 100000;
  MillHolder tool;
  ASSERT_EQ(ReadFrom(Encode(stored, 7), 7, false, tool.address()), 0);
  EXPECT_EQ(tool->id, stored.id);
  // New ids must start beyond the one just loaded, or a tool created later could share it.
  EXPECT_GT(UidGetNext(), stored.id);
}

TEST(MToolRead, TextsWithoutTerminatorEndAtTheField) {
  Fields stored = StoredBull();
  // Both texts fill their fields with no zero at the end. The tool keeps one character less, 128
  // of 129 and 257 of 258, because the last place has to hold the terminator.
  stored.name = std::u16string(129, u'A');
  stored.comment = std::u16string(258, u'\u00e9');
  for (bool narrow : {false, true}) {
    MillHolder tool;
    ASSERT_EQ(ReadFrom(Encode(stored, 7, narrow), 7, narrow, tool.address()), 0);
    EXPECT_EQ(std::u16string(tool->name), std::u16string(128, u'A'));
    // One byte a character: 0xE9 widens to U+00E9.
    EXPECT_EQ(std::u16string(tool->comment), std::u16string(257, u'\u00e9'));
  }
}

TEST(MToolRead, ShortRecordsFailAndHandOutNothing) {
  const Fields stored = StoredBull();
  Fields user = stored;
  user.type = MILL_USER_PROFILE;
  user.curve = {{0, 0, 0}, {5, 0, 0}, {5, 20, 0}};
  const std::string full = Encode(stored, 7);
  const std::string fullUser = Encode(user, 7);
  struct Case {
    std::string bytes;
    double version;
    bool narrow;
  };
  // Most cuts fall one byte before a boundary: 261 in the name, 841 in the comment, 3233 in the
  // fixed part, 861 in a version 2.5 record. In the 8-bit version 4 record the notes begin at byte
  // 487, so 500 ends inside them. The last two cases break off in the user text and in the final
  // point's flag.
  const std::vector<Case> cases = {
      {"", 7, false},
      {full.substr(0, 3), 7, false},
      {full.substr(0, 261), 7, false},
      {full.substr(0, 841), 7, false},
      {full.substr(0, 2000), 7, false},
      {full.substr(0, 3233), 7, false},
      {Encode(stored, 2.5).substr(0, 861), 2.5, false},
      {Encode(stored, 4, true).substr(0, 500), 4, true},
      {fullUser.substr(0, kUserText + 100), 7, false},
      {fullUser.substr(0, fullUser.size() - 1), 7, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    ScopedErrorRecorder recorder;
    // The pointer starts at a dummy tool instead of null, so the test can tell an untouched output
    // from one that was cleared. On failure the reader must leave it alone.
    MILLTOOL_t sentinel{};
    MILLTOOL_t* tool = &sentinel;
    EXPECT_EQ(ReadFrom(c.bytes, c.version, c.narrow, &tool), ERR_BINARY_READ);
    EXPECT_EQ(tool, &sentinel);
    EXPECT_EQ(recorder.Codes().back(), ERR_BINARY_READ);
  }
  // A record of version 2.5 is complete at 862 bytes.
  MillHolder tool;
  EXPECT_EQ(ReadFrom(Encode(stored, 2.5), 2.5, false, tool.address()), 0);
}

TEST(MToolRead, NullFileIsRefused) {
  ScopedErrorRecorder recorder;
  MILLTOOL_t sentinel{};
  MILLTOOL_t* tool = &sentinel;
  EXPECT_EQ(MToolRead(7, nullptr, &tool), ERR_BAD_ARGUMENT);
  EXPECT_EQ(MToolReadNarrow(7, nullptr, &tool), ERR_BAD_ARGUMENT);
  EXPECT_EQ(tool, &sentinel);
  FILE* file = FileWith(Encode(StoredBull(), 7));
  EXPECT_EQ(MToolRead(7, file, nullptr), ERR_BAD_ARGUMENT);
  std::fclose(file);
  // Without this check the loop below would pass even if no error had been recorded.
  ASSERT_FALSE(recorder.Codes().empty());
  for (int32_t code : recorder.Codes()) EXPECT_EQ(code, ERR_BAD_ARGUMENT);
}

// An archive in memory standing in for the stream.
class MemoryRedirect : public CStreamRedirect {
 public:
  // Installs itself as the redirect for its whole lifetime, and the destructor removes whatever
  // redirect is set. Two instances should therefore not overlap.
  explicit MemoryRedirect(std::string bytes) : bytes_(std::move(bytes)) { ArchiveSetRedirect(this); }
  ~MemoryRedirect() override { ArchiveSetRedirect(nullptr); }
  int32_t Seek(int32_t offset, int32_t whence) override {
    const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? position_ : bytes_.size();
    position_ = static_cast<size_t>(base + offset);
    return 0;
  }
  int32_t Tell() override { return static_cast<int32_t>(position_); }
  size_t Read(void* buffer, size_t size, size_t count) override {
    // Only whole items are delivered, as with fread: with 10 bytes left, a request for two items
    // of 8 returns 1 and moves on by 8. A position past the end counts as nothing left, which
    // keeps the subtraction from wrapping around.
    const size_t items = std::min(count, (bytes_.size() - std::min(position_, bytes_.size())) / size);
    std::memcpy(buffer, bytes_.data() + position_, items * size);
    position_ += items * size;
    return items;
  }
  size_t Write(const void* buffer, size_t size, size_t count) override {
    bytes_.append(static_cast<const char*>(buffer), size * count);
    return count;
  }
  const std::string& Contents() const { return bytes_; }

 private:
  std::string bytes_;
  size_t position_ = 0;
};

TEST(MToolRead, ARedirectedArchiveNeedsNoFile) {
  const std::string bytes = Encode(StoredBull(), 7);
  MillHolder tool;
  {
    // The inner block ends this redirect before the one for writing is installed. Both calls get a
    // null file, which is accepted only while a redirect is in place.
    MemoryRedirect memory(bytes);
    ASSERT_EQ(MToolRead(7, nullptr, tool.address()), 0);
  }
  MemoryRedirect out("");
  ASSERT_EQ(MToolWrite(nullptr, tool.get()), 0);
  EXPECT_EQ(out.Contents(), bytes);
}

TEST(MToolRead, FailedAllocationsHandOutNothing) {
  const std::string bytes = Encode(StoredBull(), 7);
  // Fails the first allocation, then the second, and so on, with a fresh stream each round. The
  // loop ends when a read succeeds, which means failAt has passed the last allocation the reader
  // makes. The limit of 10000 stops a reader that never gets through.
  for (int64_t failAt = 1;; ++failAt) {
    MILLTOOL_t* tool = nullptr;
    FILE* file = FileWith(bytes);
    // Armed after the stream is built and disarmed before it is closed, so the failure can only
    // strike inside the reader.
    AllocFailAt(failAt);
    const int32_t status = MToolRead(7, file, &tool);
    AllocFailAt(0);
    std::fclose(file);
    if (status == 0) {
      MToolFree(&tool);
      break;
    }
    EXPECT_EQ(status, ERR_OUT_OF_MEMORY) << failAt;
    EXPECT_EQ(tool, nullptr);
    ASSERT_LT(failAt, 10000);
  }
}

TEST(MToolRead, BadStoredGeometryIsRefused) {
  // The record has its full length, so the refusal comes from the zero overall length and is an
  // argument error instead of a read error.
  Fields stored = StoredBull();
  stored.overallLength = 0;
  ScopedErrorRecorder recorder;
  MILLTOOL_t* tool = nullptr;
  EXPECT_EQ(ReadFrom(Encode(stored, 7), 7, false, &tool), ERR_BAD_ARGUMENT);
  EXPECT_EQ(tool, nullptr);
}

// ---- Mill lists -------------------------------------------------------------------------

TEST(MToolList, WriteAndReadBack) {
  MILLTOOLNODE_t* list = nullptr;
  for (const MillSpec& spec : {MillSpec{MILL_FLAT, 10, 1, 20, 60, 0, 30}, MillSpec{MILL_FLAT, 2, 0, 20, 60, 10, 30}}) {
    MILLTOOL_t* tool = nullptr;
    ASSERT_EQ(CreateMill(spec, &tool), 0);
    ASSERT_EQ(MToolListAppend(tool, &list), 0);
  }
  // A node without a tool writes no record and is not counted.
  auto* empty = static_cast<MILLTOOLNODE_t*>(AllocZeroed(1, sizeof(MILLTOOLNODE_t)));
  // A list node is linked in a ring, so a single node has to point at itself in both directions
  // before it is appended.
  empty->next = empty->prev = empty;
  BsListAppend(empty, &list);
  FILE* file = std::tmpfile();
  ASSERT_EQ(MToolListWrite(file, list), 0);
  const std::string bytes = ReadAll(file);
  std::fclose(file);
  // The count takes 4 bytes and two records take 2 * 3234, together 6472. The third node leaves no
  // trace in the stream, and a count of 3 would make a reader look for a record that is not there.
  ASSERT_EQ(bytes.size(), 4u + 2 * kRecordEnd);
  EXPECT_EQ(Int32At(bytes, 0), 2);

  MILLTOOLNODE_t* read = nullptr;
  file = FileWith(bytes);
  ASSERT_EQ(MToolListRead(7, file, &read), 0);
  std::fclose(file);
  ASSERT_EQ(BsListCount(read), 2);
  EXPECT_EQ(MToolIsEqual(read->tool, list->tool), 1);
  // The id is checked on its own, besides the comparison of the tools.
  EXPECT_EQ(read->tool->id, list->tool->id);
  EXPECT_EQ(MToolIsEqual(BsListNext(read)->tool, BsListNext(list)->tool), 1);
  MToolListFree(&read);
  {
    ScopedErrorRecorder recorder;  // the empty node reports when freed
    MToolListFree(&list);
  }
}

// Starts from a list that already holds one tool. Reading appends all the records or none: when
// the second of two is missing, the first is complete but the list still has one node.
TEST(MToolList, CountsAndFailures) {
  const std::string record = Encode(StoredBull(), 7);
  std::string two;
  PutInt32(two, 2);
  struct Case {
    const char* label;
    std::string bytes;
    int32_t status;
    int32_t count;  // nodes appended to a list of one
  };
  std::string zero;
  PutInt32(zero, 0);
  std::string negative;
  PutInt32(negative, -3);
  const std::vector<Case> cases = {
      {"count 0 reads nothing", zero, 0, 1},
      {"negative count reads nothing", negative, 0, 1},
      {"no count", "", ERR_BINARY_WRITE, 1},
      {"count cut short", "\x02\x00", ERR_BINARY_WRITE, 1},
      {"second record missing", two + record, ERR_BINARY_READ, 1},
      {"two records appended", two + record + record, 0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ScopedErrorRecorder recorder;
    MILLTOOLNODE_t* list = nullptr;
    MILLTOOL_t* first = nullptr;
    ASSERT_EQ(CreateMill({MILL_FLAT, 10, 0, 20, 60, 0, 30}, &first), 0);
    ASSERT_EQ(MToolListAppend(first, &list), 0);
    FILE* file = FileWith(c.bytes);
    EXPECT_EQ(MToolListRead(7, file, &list), c.status);
    std::fclose(file);
    EXPECT_EQ(BsListCount(list), c.count);
    // The old head must stay in front, so new tools go behind it and a failed read does not
    // disturb it.
    EXPECT_EQ(list->tool, first);
    if (c.status < 0) {
      EXPECT_EQ(recorder.Codes().back(), c.status);
    }
    MToolListFree(&list);
  }
  ScopedErrorRecorder recorder;
  MILLTOOLNODE_t* list = nullptr;
  EXPECT_EQ(MToolListRead(7, nullptr, &list), ERR_BAD_ARGUMENT);
  // The list is still null here, so a missing stream is refused even when there is nothing to
  // write.
  EXPECT_EQ(MToolListWrite(nullptr, list), ERR_BAD_ARGUMENT);
}

TEST(MToolList, NarrowListOfOldRecords) {
  // The tool-list archive reads its mills in the 8-bit layout at version 2.0.
  Fields stored = StoredBull();
  stored.comment = u"Grob \u00fc";
  std::string bytes;
  PutInt32(bytes, 2);
  // At version 2.0 an 8-bit record is 4 + 129 + 4 + 48 + 12 + 258 = 455 bytes. Records carry no
  // length of their own, so a wrong version or layout would make the second one start at the wrong
  // byte.
  bytes += Encode(stored, 2.0, true);
  stored.id += 1;
  stored.type = MILL_TAPER_BALL;
  stored.radius = 2;  // upgraded away
  stored.cornerRadius = 2;
  stored.taperAngle = 10;
  bytes += Encode(stored, 2.0, true);
  FILE* file = FileWith(bytes);
  MILLTOOLNODE_t* list = nullptr;
  ASSERT_EQ(MToolListReadNarrow(2.0, file, &list), 0);
  std::fclose(file);
  ASSERT_EQ(BsListCount(list), 2);
  EXPECT_EQ(std::u16string(list->tool->comment), u"Grob \u00fc");
  EXPECT_EQ(list->tool->neckDiameter, 10);
  EXPECT_EQ(list->tool->units, 2);
  const MILLTOOL_t* ball = BsListNext(list)->tool;
  EXPECT_EQ(ball->type, MILL_TAPER_BALL);
  // Radius and corner radius are both 2, and the conversion takes a tapered ball's radius to 0.
  // The first tool is a plain bull nose and goes through the same read without that change.
  EXPECT_EQ(ball->radius, 0);
  EXPECT_EQ(ball->id, stored.id);
  MToolListFree(&list);
}

}  // namespace
