/*
 * Holds the binary form of an attach form to a byte image built by hand, in both directions.
 * Expected() is that shared image: the first test builds a form that must write to it, the second
 * reads it, writes it again and then reads it cut short. Written() and StreamOf() carry bytes
 * between vectors and temporary streams.
 */
#include "attachformarchive.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "error.h"
#include "error_recorder.h"

namespace {

std::vector<uint8_t> Written(const CAttachForm& form) {
  FILE* stream = tmpfile();
  EXPECT_EQ(AttachFormWrite(form, stream), 0);
  // The position after the write is the byte count, so it is taken before the rewind.
  std::vector<uint8_t> bytes(static_cast<size_t>(ftell(stream)));
  rewind(stream);
  EXPECT_EQ(fread(bytes.data(), 1, bytes.size(), stream), bytes.size());
  fclose(stream);
  return bytes;
}

// The caller closes the stream, which also removes the temporary file.
FILE* StreamOf(const std::vector<uint8_t>& bytes) {
  FILE* stream = tmpfile();
  fwrite(bytes.data(), 1, bytes.size(), stream);
  rewind(stream);
  return stream;
}

// The expected bytes, laid out by hand: count, then the record at its offsets.
std::vector<uint8_t> Expected() {
  std::vector<uint8_t> bytes = {1, 0};
  std::vector<uint8_t> record(ATTACH_RECORD_BYTES, 0);
  auto put = [&](size_t offset, int32_t value) { std::memcpy(&record[offset], &value, 4); };
  put(0, 7);  // nID
  put(4, 1);
  put(8, 2);
  put(12, 0);
  put(16, 4);  // kinds top, left, right, bottom
  put(20, 5);
  // 0x7FFFFFFF marks an offset that no call gave: the form names just left 5 and bottom -3.
  put(24, 0x7FFFFFFF);
  put(28, 0x7FFFFFFF);
  put(32, -3);  // rcOffset l t r b
  put(36, 5);
  put(40, 6);
  put(44, 7);
  put(48, -3);  // rcEffOffset
  put(52, 0);
  put(56, 0);
  put(60, 0);
  put(64, 0);  // rcFraction
  put(68, 0);
  put(72, 9);
  put(76, 0);
  put(80, 9);  // controls t l r b
  // Bytes 84 to 119 keep their zero fill, so the writer must give zeros there.
  put(120, 10);
  put(124, 20);
  put(128, 110);
  put(132, 50);  // rcWork
  put(136, 10);
  put(140, 20);
  put(144, 110);
  put(148, 50);  // rcCurrent
  put(152, 100);
  put(156, 30);
  put(160, 16);  // width, height, flags
  bytes.insert(bytes.end(), record.begin(), record.end());
  return bytes;
}

TEST(AttachFormArchive, RecordLayoutByteForByte) {
  CAttachForm form;
  form.SetControlRect(9, {0, 0, 5, 5});
  form.SetControlRect(7, {10, 20, 110, 50});
  ASSERT_TRUE(form.Attach(7, ATTR_TOP_KIND, ATTACH_FORM, ATTR_LEFT_KIND, ATTACH_ADJACENT, ATTR_LEFT_CONTROL, 9,
                          ATTR_BOTTOM_KIND, ATTACH_ALIGNED, ATTR_BOTTOM_CONTROL, 9, ATTR_LEFT_OFFSET, 5,
                          ATTR_BOTTOM_OFFSET, -3, ATTR_END));
  // Control 9 came first; without it 7 is record 0 and the count 1, though 7 still refers to 9.
  form.Detach(9);
  CAttachData& record = form.m_aRecords[0];
  // Filled by hand, since Prepare fails while control 9 has no record.
  record.rcEffOffset = {5, 6, 7, -3};
  record.rcWork = {10, 20, 110, 50};
  record.nWidth = 100;
  record.nHeight = 30;
  record.nFlags = 16;
  EXPECT_EQ(Written(form), Expected());
}

TEST(AttachFormArchive, ReadBackAndTruncation) {
  CAttachForm form;
  FILE* stream = StreamOf(Expected());
  ASSERT_EQ(AttachFormRead(form, stream), 0);
  fclose(stream);
  ASSERT_EQ(form.m_nRecords, 1);
  EXPECT_EQ(form.m_aRecords[0].nID, 7);
  EXPECT_EQ(form.m_aRecords[0].nLeftCtrl, 9);
  EXPECT_EQ(form.m_aRecords[0].rcOffset.top, ATTACH_OFFSET_NOT_GIVEN);
  EXPECT_EQ(form.m_aRecords[0].pLeft, -1);
  EXPECT_EQ(Written(form), Expected());

  std::vector<uint8_t> shortBytes = Expected();
  // The count still promises one record, whose last byte is gone.
  shortBytes.resize(shortBytes.size() - 1);
  ScopedErrorRecorder errors;
  stream = StreamOf(shortBytes);
  CAttachForm untouched;
  // A record of its own shows that a failed read leaves the form as it was.
  untouched.SetControlRect(3, {1, 2, 3, 4});
  EXPECT_EQ(AttachFormRead(untouched, stream), ERR_BINARY_READ);
  fclose(stream);
  EXPECT_EQ(untouched.m_nRecords, 1);
  EXPECT_EQ(untouched.m_aRecords[0].nID, 3);
  EXPECT_FALSE(errors.Codes().empty());
}

}  // namespace
