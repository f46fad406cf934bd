/*
 * Turns a turning tool into a fixed-size byte record and back, with the byte order and spacing set
 * here and not by the host or the struct. Writing encodes the whole record in a stack buffer and
 * hands it to the stream in one call. Reading fetches a whole record, decodes the fields in stored
 * order, and then rebuilds the derived parts before the caller receives the tool. One cursor walks
 * the buffer, so the order of the calls is the file format.
 */
#include "ttoolarchive.h"

#include <bit>
#include <cstring>
#include <initializer_list>

#include "alloc.h"
#include "error.h"
#include "uid.h"

namespace {

// Comes to 292 bytes, which fill the wide record from 5018 up to 5310.
constexpr size_t kReservedWide = 24 * 8 + 25 * 4;
constexpr size_t kNarrowPrefix = 1 + 4 * 4 + 10 * 8;
constexpr size_t kReservedNarrow = 23 * 8 + 24 * 4;

// The texts and the fields from extra1 to zOffset (narrow: to referenceSide).
constexpr size_t kTextUnits = TTOOL_NAME_LEN + TTOOL_TEXT_LEN + TTOOL_COMMENT_LEN + TTOOL_NOTES_LEN;
// In stored order: id, five integers, coolant, twelve doubles, four integers, 140 bytes in all. A
// field added to the codec must be counted here too, or the size checks below no longer describe
// the record.
constexpr size_t kNumberBytes = 4 + 5 * 4 + 4 + 12 * 8 + 4 * 4;
static_assert(kNumberBytes + 2 * kTextUnits + 8 + kReservedWide == TTOOL_RECORD_BYTES);
static_assert(kNarrowPrefix + kNumberBytes + kTextUnits + kReservedNarrow == TTOOL_NARROW_RECORD_BYTES);

enum class TextLayout { Wide, Narrow };

// A record being encoded or decoded in memory, field by field.
class RecordBytes {
 public:
  explicit RecordBytes(uint8_t* bytes) : bytes_(bytes) {}

  void PutInt32(int32_t value) { PutLittleEndian(static_cast<uint32_t>(value)); }
  void PutDouble(double value) { PutLittleEndian(std::bit_cast<uint64_t>(value)); }
  void PutText(const char16_t* text, int32_t length) {
    for (int32_t i = 0; i < length; ++i) {
      bytes_[at_++] = static_cast<uint8_t>(text[i] & 0xFF);
      bytes_[at_++] = static_cast<uint8_t>(text[i] >> 8);
    }
  }
  void PutZeros(size_t count) {
    std::memset(bytes_ + at_, 0, count);
    at_ += count;
  }

  int32_t GetInt32() { return static_cast<int32_t>(GetLittleEndian<uint32_t>()); }
  double GetDouble() { return std::bit_cast<double>(GetLittleEndian<uint64_t>()); }
  // The last unit is always 0; an 8-bit text is zero-filled behind its end.
  void GetText(TextLayout layout, char16_t* text, int32_t length) {
    bool ended = false;
    for (int32_t i = 0; i < length; ++i) {
      if (layout == TextLayout::Narrow) {
        // Once a zero byte is seen the rest becomes zero, so the bytes 65, 0, 66 give 65, 0, 0.
        // The cursor still crosses the whole field, which keeps the next one aligned.
        ended = ended || bytes_[at_] == 0;
        text[i] = ended ? 0 : static_cast<char16_t>(bytes_[at_]);
        at_ += 1;
      } else {
        text[i] = static_cast<char16_t>(bytes_[at_] | (bytes_[at_ + 1] << 8));
        at_ += 2;
      }
    }
    text[length - 1] = 0;
  }
  void Skip(size_t count) { at_ += count; }
  size_t Position() const { return at_; }

 private:
  template <class Unsigned>
  void PutLittleEndian(Unsigned value) {
    // Lowest byte first, whatever the host's order: 0x0102 as 32 bits is stored as 02 01 00 00.
    for (size_t i = 0; i < sizeof(Unsigned); ++i) bytes_[at_++] = static_cast<uint8_t>(value >> (8 * i));
  }
  template <class Unsigned>
  Unsigned GetLittleEndian() {
    Unsigned value = 0;
    // The byte is widened before the shift, since a double needs shifts of up to 56 bits.
    for (size_t i = 0; i < sizeof(Unsigned); ++i) value |= static_cast<Unsigned>(bytes_[at_++]) << (8 * i);
    return value;
  }

  uint8_t* bytes_;
  size_t at_ = 0;
};

// Must stay in step with Decode, field for field, because the record carries no tags or lengths.
void Encode(const TURNTOOL_t* tool, RecordBytes* out) {
  out->PutInt32(tool->id);
  out->PutText(tool->name, TTOOL_NAME_LEN);
  out->PutText(tool->text, TTOOL_TEXT_LEN);
  for (int32_t value : {tool->extra1, tool->customCode, tool->insertCode, tool->number, tool->extra2}) {
    out->PutInt32(value);
  }
  out->PutText(tool->comment, TTOOL_COMMENT_LEN);
  out->PutInt32(tool->coolant);
  out->PutText(tool->notes, TTOOL_NOTES_LEN);
  for (double value :
       {tool->noseRadius, tool->icSize, tool->thickness, tool->grooveWidth, tool->grooveDepth, tool->width,
        tool->length, tool->threadHeight, tool->insertAngle, tool->rotation, tool->holderAngle, tool->frontAngle}) {
    out->PutDouble(value);
  }
  for (int32_t value : {tool->adjustRegister, tool->cutcomRegister, tool->orientation, tool->referenceSide}) {
    out->PutInt32(value);
  }
  out->PutDouble(tool->zOffset);
  // Brings the cursor to the full record size, which TToolWrite takes as its byte count.
  out->PutZeros(kReservedWide);
}

// The fields from id to referenceSide, common to both layouts.
void Decode(TextLayout layout, RecordBytes* in, TURNTOOL_t* tool) {
  tool->id = in->GetInt32();
  in->GetText(layout, tool->name, TTOOL_NAME_LEN);
  in->GetText(layout, tool->text, TTOOL_TEXT_LEN);
  for (int32_t* value : {&tool->extra1, &tool->customCode, &tool->insertCode, &tool->number, &tool->extra2}) {
    *value = in->GetInt32();
  }
  in->GetText(layout, tool->comment, TTOOL_COMMENT_LEN);
  tool->coolant = in->GetInt32();
  in->GetText(layout, tool->notes, TTOOL_NOTES_LEN);
  for (double* value : {&tool->noseRadius, &tool->icSize, &tool->thickness, &tool->grooveWidth, &tool->grooveDepth,
                        &tool->width, &tool->length, &tool->threadHeight, &tool->insertAngle, &tool->rotation,
                        &tool->holderAngle, &tool->frontAngle}) {
    *value = in->GetDouble();
  }
  for (int32_t* value : {&tool->adjustRegister, &tool->cutcomRegister, &tool->orientation, &tool->referenceSide}) {
    *value = in->GetInt32();
  }
}

// The outline is not stored: the tool is set again from its own values,
// keeping its stored id, which the id counter is raised past.
int32_t Rederive(TURNTOOL_t** tool) {
  TURNTOOL_t* t = *tool;
  const int32_t storedId = t->id;
  // Refused before the id can reach the counter.
  if (storedId > UID_LAST) ERR_RETURN(ERR_BINARY_READ);
  // TToolSet takes depth before width and length before width, unlike the stored order.
  ERR_PASS(TToolSet(t->name, t->noseRadius, t->icSize, t->thickness, t->grooveDepth, t->grooveWidth, t->length,
                    t->width, t->threadHeight, t->frontAngle, t->insertAngle, t->rotation, t->holderAngle,
                    t->orientation, t->referenceSide, t->insertCode, tool));
  // A stored id of 41 passes 42, so tools made later do not share it; negative ids leave the
  // counter alone.
  if (storedId >= 0) UidRaiseNext(storedId + 1);
  // Comes after TToolSet so that the stored id is the one that stays.
  t->id = storedId;
  return 0;
}

int32_t ReadTool(TextLayout layout, FILE* file, TURNTOOL_t** tool) {
  if (file == nullptr || tool == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The size includes the reserved tail, so a full read leaves the stream at the end of the record
  // although the tail is never decoded.
  const size_t size = layout == TextLayout::Wide ? TTOOL_RECORD_BYTES : TTOOL_NARROW_RECORD_BYTES;
  // Sized for the wide record, the larger of the two, so it serves both layouts.
  uint8_t bytes[TTOOL_RECORD_BYTES];
  if (std::fread(bytes, 1, size, file) != size) ERR_RETURN(ERR_BINARY_READ);
  // Zeroed memory is what gives a narrow tool its zOffset of 0, as nothing below sets it for that
  // layout.
  auto* record = static_cast<TURNTOOL_t*>(AllocZeroed(1, sizeof(TURNTOOL_t)));
  if (record == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  RecordBytes in(bytes);
  // Decoding then starts at byte 97 with the id, and the name follows at 101.
  if (layout == TextLayout::Narrow) in.Skip(kNarrowPrefix);
  Decode(layout, &in, record);
  if (layout == TextLayout::Wide) record->zOffset = in.GetDouble();
  const int32_t status = Rederive(&record);
  if (status < 0) {
    TToolFree(&record);
    ERR_PASS(status);
  }
  *tool = record;
  return 0;
}

}  // namespace

int32_t TToolWrite(FILE* file, const TURNTOOL_t* tool) {
  // Tested before the file, so a null tool succeeds even with a null file.
  if (tool == nullptr) return 0;
  if (file == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  uint8_t bytes[TTOOL_RECORD_BYTES];
  RecordBytes out(bytes);
  Encode(tool, &out);
  if (std::fwrite(bytes, 1, out.Position(), file) != out.Position()) {
    ERR_RETURN(ERR_BINARY_WRITE);
  }
  return 0;
}

int32_t TToolRead(double version, FILE* file, TURNTOOL_t** tool) {
  ERR_PASS(ReadTool(TextLayout::Wide, file, tool));
  return 0;
}

int32_t TToolReadNarrow(double version, FILE* file, TURNTOOL_t** tool) {
  ERR_PASS(ReadTool(TextLayout::Narrow, file, tool));
  return 0;
}
