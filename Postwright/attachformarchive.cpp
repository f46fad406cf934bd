/*
 * Saves and restores the records of a CAttachForm as a count followed by fixed-size records.
 * WriteRecord and ReadRecord go through the fields in the same order, so a change to one needs the
 * same change in the other. Reading fills a separate array and replaces the form's records at the
 * end; Prepare must then run before the form can be laid out.
 */
#include "attachformarchive.h"

#include <vector>

#include "archive.h"
#include "error.h"

namespace {

constexpr uint16_t kWideCount = 0xFFFF;

int32_t WriteRect(const AttachRect_t& rect, FILE* stream) {
  for (int32_t value : {rect.left, rect.top, rect.right, rect.bottom}) ERR_PASS(ArchiveWriteInt32(value, stream));
  return 0;
}

int32_t ReadRect(AttachRect_t& rect, FILE* stream) {
  for (int32_t* value : {&rect.left, &rect.top, &rect.right, &rect.bottom}) ERR_PASS(ArchiveReadInt32(value, stream));
  return 0;
}

int32_t WriteRecord(const CAttachData& r, FILE* stream) {
  for (int32_t value : {r.nID, r.nTopKind, r.nLeftKind, r.nRightKind, r.nBottomKind})
    ERR_PASS(ArchiveWriteInt32(value, stream));
  ERR_PASS(WriteRect(r.rcOffset, stream));
  ERR_PASS(WriteRect(r.rcEffOffset, stream));
  ERR_PASS(WriteRect(r.rcFraction, stream));
  // The extra 0 fills a gap: 21 values of 4 bytes make 84, and the filler brings the four 8-byte
  // values to offset 88, a multiple of 8.
  for (int32_t value : {r.nTopCtrl, r.nLeftCtrl, r.nRightCtrl, r.nBottomCtrl, 0})
    ERR_PASS(ArchiveWriteInt32(value, stream));
  for (int i = 0; i < 4; ++i) ERR_PASS(ArchiveWriteInt64(0, stream));
  ERR_PASS(WriteRect(r.rcWork, stream));
  ERR_PASS(WriteRect(r.rcCurrent, stream));
  for (int32_t value : {r.nWidth, r.nHeight, r.nFlags, 0}) ERR_PASS(ArchiveWriteInt32(value, stream));
  return 0;
}

int32_t ReadRecord(CAttachData& r, FILE* stream) {
  for (int32_t* value : {&r.nID, &r.nTopKind, &r.nLeftKind, &r.nRightKind, &r.nBottomKind})
    ERR_PASS(ArchiveReadInt32(value, stream));
  ERR_PASS(ReadRect(r.rcOffset, stream));
  ERR_PASS(ReadRect(r.rcEffOffset, stream));
  ERR_PASS(ReadRect(r.rcFraction, stream));
  int32_t padding = 0;
  for (int32_t* value : {&r.nTopCtrl, &r.nLeftCtrl, &r.nRightCtrl, &r.nBottomCtrl, &padding})
    ERR_PASS(ArchiveReadInt32(value, stream));
  int64_t address = 0;
  for (int i = 0; i < 4; ++i) ERR_PASS(ArchiveReadInt64(&address, stream));
  // The stored values are discarded; Prepare finds the indexes again from the control ids.
  r.pTop = r.pLeft = r.pRight = r.pBottom = -1;
  ERR_PASS(ReadRect(r.rcWork, stream));
  ERR_PASS(ReadRect(r.rcCurrent, stream));
  for (int32_t* value : {&r.nWidth, &r.nHeight, &r.nFlags, &padding}) ERR_PASS(ArchiveReadInt32(value, stream));
  return 0;
}

}  // namespace

int32_t AttachFormWrite(const CAttachForm& form, FILE* stream) {
  const auto count = static_cast<uint32_t>(form.m_aRecords.size());
  // Counts up to 65534 fit the short form. 65535 equals the marker itself, so it must already take
  // the long one.
  if (count < kWideCount) {
    ERR_PASS(ArchiveWriteInt16(static_cast<int16_t>(count), stream));
  } else {
    ERR_PASS(ArchiveWriteInt16(static_cast<int16_t>(kWideCount), stream));
    ERR_PASS(ArchiveWriteUInt32(count, stream));
  }
  for (const CAttachData& record : form.m_aRecords) ERR_PASS(WriteRecord(record, stream));
  return 0;
}

int32_t AttachFormRead(CAttachForm& form, FILE* stream) {
  int16_t shortCount = 0;
  ERR_PASS(ArchiveReadInt16(&shortCount, stream));
  // Goes through uint16_t to avoid sign extension: a count of 40000 arrives as -25536 and would
  // otherwise become a huge 32-bit number.
  uint32_t count = static_cast<uint16_t>(shortCount);
  if (count == kWideCount) ERR_PASS(ArchiveReadUInt32(&count, stream));
  std::vector<CAttachData> records;
  for (uint32_t i = 0; i < count; ++i) {
    CAttachData record;
    ERR_PASS(ReadRecord(record, stream));
    records.push_back(record);
  }
  form.m_aRecords = std::move(records);
  // FindRecord loops up to this count, so it has to follow the array's size.
  form.m_nRecords = static_cast<int32_t>(form.m_aRecords.size());
  form.m_bPrepared = 0;
  return 0;
}
