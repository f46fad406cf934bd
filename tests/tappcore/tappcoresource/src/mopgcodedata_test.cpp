/*
 * Checks the binary form of a G-code text with its stamp: what is written, what is read back and
 * which records are refused. Record builds bytes by hand, so the writer is held against a separate
 * encoding and the reader also meets input with a false count or version. Further tests cover the
 * stamps of created, copied and assigned texts, and long texts from a pipe.
 */
#include "mopgcodedata.h"

#include <gtest/gtest.h>

#include <string>

#include "error.h"
#include "error_recorder.h"
#include "record_bytes.h"
#include "uid.h"

namespace {

// int32 version; int32 stamp; int64 n; n units.
std::string Record(int32_t version, int32_t stamp, const std::u16string& units, int64_t count) {
  std::string bytes;
  PutInt32(bytes, version);
  PutInt32(bytes, stamp);
  PutInt64(bytes, count);
  // The cast keeps the bits of units above 0x7FFF, such as the surrogate halves of U+1F600.
  for (const char16_t unit : units) PutInt16(bytes, static_cast<int16_t>(unit));
  return bytes;
}

int32_t ReadInto(MOPGCODE_t* gcode, const std::string& bytes) {
  return ReadFromBytes(bytes, [&](FILE* file) { return GcodeDataRead(gcode, file); });
}

}  // namespace

TEST(GcodeData, EmptyTextIsOneTerminator) {
  MOPGCODE_t gcode;
  gcode.stamp = 77;
  const std::string written = BytesWritten([&](FILE* file) { return GcodeDataWrite(&gcode, file); });
  EXPECT_EQ(written, Record(1, 77, std::u16string(1, u'\0'), 1));

  MOPGCODE_t read;
  // The old text shows that reading replaces the content, even with an empty text.
  read.text = u"old";
  ASSERT_EQ(ReadInto(&read, written), 0);
  EXPECT_EQ(read.text, u"");
  EXPECT_EQ(read.stamp, 77);
}

TEST(GcodeData, TextRoundTripsWithItsStamp) {
  MOPGCODE_t gcode;
  gcode.text = u"G0 X1\nG1 Z-2 F\u00E9\U0001F600";
  gcode.stamp = 123456;
  const std::string written = BytesWritten([&](FILE* file) { return GcodeDataWrite(&gcode, file); });
  // The count includes the terminator and is in UTF-16 units: the text has 17, two of them for the
  // last character, so 18 is written.
  EXPECT_EQ(written, Record(1, 123456, gcode.text + u'\0', static_cast<int64_t>(gcode.text.size()) + 1));
  MOPGCODE_t read;
  ASSERT_EQ(ReadInto(&read, written), 0);
  EXPECT_EQ(read.text, gcode.text);
  EXPECT_EQ(read.stamp, gcode.stamp);
  EXPECT_EQ(BytesWritten([&](FILE* file) { return GcodeDataWrite(&read, file); }), written);
  // A loaded stamp is never handed out again.
  EXPECT_GT(UidGetNext(), 123456);
}

TEST(GcodeData, TextEndsAtTheFirstZeroOrTheCount) {
  MOPGCODE_t read;
  // The length 5 is passed explicitly, since a string built from the pointer alone would end at
  // the zero.
  ASSERT_EQ(ReadInto(&read, Record(1, 5, std::u16string(u"ab\0cd", 5), 5)), 0);
  EXPECT_EQ(read.text, u"ab");
  ASSERT_EQ(ReadInto(&read, Record(1, 5, u"abc", 3)), 0);  // no terminator among the n read
  EXPECT_EQ(read.text, u"abc");
  ASSERT_EQ(ReadInto(&read, Record(1, 5, u"", 0)), 0);
  EXPECT_EQ(read.text, u"");
}

TEST(GcodeData, BadRecordsChangeNothing) {
  struct Case {
    std::string bytes;
    int32_t code;
  };
  const std::string good = Record(1, 5, u"abc", 4);
  // The cuts at 3, 7 and 15 bytes each end one byte short of the version, the stamp and the count.
  // INT64_MAX / 2 + 1 is 2^62, which at two bytes a unit makes 2^63, one more than an int64 holds.
  const Case cases[] = {
      {Record(2, 5, u"abc", 4), ERR_FAILED},
      {Record(1, 5, u"abc", -1), ERR_BINARY_READ},
      {Record(1, 5, u"abc", 5), ERR_BINARY_READ},                 // more units than the stream holds
      {Record(1, 5, u"abc", INT64_MAX), ERR_BINARY_READ},         // cannot fit at all
      {Record(1, 5, u"abc", INT64_MAX / 2 + 1), ERR_BINARY_READ},  // its byte size overflows
      {good.substr(0, 3), ERR_BINARY_READ},
      {good.substr(0, 7), ERR_BINARY_READ},
      {good.substr(0, 15), ERR_BINARY_READ},
      {good.substr(0, good.size() - 1), ERR_BINARY_READ},
  };
  for (const Case& c : cases) {
    ScopedErrorRecorder errors;
    MOPGCODE_t read;
    read.text = u"kept";
    read.stamp = 9;
    EXPECT_EQ(ReadInto(&read, c.bytes), c.code);
    EXPECT_EQ(read.text, u"kept");
    EXPECT_EQ(read.stamp, 9);
    ASSERT_FALSE(errors.Records().empty());
    EXPECT_EQ(errors.Records().back().code, c.code);
  }
  MOPGCODE_t gcode;
  EXPECT_EQ(GcodeDataRead(&gcode, nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(GcodeDataReadBody(&gcode, nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(GcodeDataWrite(&gcode, nullptr), ERR_BAD_ARGUMENT);
  // The record for "ab" takes 22 bytes, so these capacities end before the version, inside the
  // stamp, inside the count and right before the text.
  for (size_t capacity : {0, 5, 12, 16}) {
    gcode.text = u"ab";
    ScopedMemoryArchive archive({}, capacity);
    EXPECT_EQ(GcodeDataWrite(&gcode, nullptr), ERR_BINARY_WRITE);
  }
}

TEST(GcodeData, StampsOfInitCopyAndAssign) {
  MOPGCODE_t* first = nullptr;
  ASSERT_EQ(GcodeDataCreate(&first), 0);
  EXPECT_EQ(first->text, u"");
  first->text = u"M3";
  MOPGCODE_t copy;
  GcodeDataCopyInit(&copy, first);
  EXPECT_EQ(copy.text, u"M3");
  EXPECT_EQ(copy.stamp, first->stamp);

  MOPGCODE_t target;
  GcodeDataInit(&target);
  // An assigned text counts as changed, so its stamp must exceed both old ones, while CopyInit
  // above keeps the stamp of its source.
  const int32_t before = std::max(target.stamp, first->stamp);
  GcodeDataAssign(&target, first);
  EXPECT_EQ(target.text, u"M3");
  EXPECT_GT(target.stamp, before);
  GcodeDataAssign(&target, &target);  // onto itself: the text stays, the stamp is new
  EXPECT_EQ(target.text, u"M3");
  GcodeDataFree(&first);
  EXPECT_EQ(first, nullptr);
  // Freeing a pointer that is already null is allowed.
  GcodeDataFree(&first);
}

TEST(GcodeData, LongTextsFromAPipe) {
  // Longer than a read chunk: a pipe cannot tell its size, so the text grows as it arrives.
  MOPGCODE_t gcode;
  // Each line adds six units, so the loop stops after 16667 lines with 100002 units.
  for (int line = 0; gcode.text.size() < 100000; ++line) gcode.text += u"G1 X" + std::u16string(1, u'0' + line % 10) + u"\n";
  gcode.stamp = 4;
  const std::string written = BytesWritten([&](FILE* file) { return GcodeDataWrite(&gcode, file); });
  MOPGCODE_t read;
  ASSERT_EQ(ReadFromPipe(written, [&](FILE* file) { return GcodeDataRead(&read, file); }), 0);
  EXPECT_EQ(read.text, gcode.text);
  ScopedErrorRecorder errors;
  MOPGCODE_t shortRead;
  // Only the terminator is cut off. The whole text arrives, yet the read fails and hands out none
  // of it.
  EXPECT_EQ(ReadFromPipe(written.substr(0, written.size() - 2), [&](FILE* file) { return GcodeDataRead(&shortRead, file); }),
            ERR_BINARY_READ);
  EXPECT_EQ(shortRead.text, u"");
}
