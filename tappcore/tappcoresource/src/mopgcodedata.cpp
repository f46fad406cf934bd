/*
 * Keeps an operation's G-code text in memory and moves it to and from a binary stream, each UTF-16
 * unit as two bytes, low byte first. GcodeDataRead checks the version and then leaves the rest to
 * GcodeDataReadBody, which can also be called alone on a stream positioned at a body. The stamp
 * marks a state of the text: initialising and assigning draw a new one, while GcodeDataCopyInit
 * and the readers take over the one that comes with the text. Reading gathers the text in a local
 * string and changes the object only once all the bytes have arrived.
 */
#include "mopgcodedata.h"

#include <algorithm>
#include <new>

#include "archive.h"
#include "error.h"
#include "uid.h"

namespace {

constexpr int32_t GCODE_VERSION = 1;
// Units read at a time where the stream cannot tell its size (a pipe): the
// text grows with what arrives, never by the stored count alone.
constexpr int64_t GCODE_CHUNK_UNITS = 32 * 1024;

}  // namespace

int32_t GcodeDataCreate(MOPGCODE_t** gcode) {
  if (gcode == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  auto* created = new (std::nothrow) MOPGCODE_t;
  if (created == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  GcodeDataInit(created);
  *gcode = created;
  return 0;
}

void GcodeDataFree(MOPGCODE_t** gcode) {
  if (gcode == nullptr) return;
  delete *gcode;
  *gcode = nullptr;
}

void GcodeDataInit(MOPGCODE_t* gcode) {
  if (gcode == nullptr) return;
  gcode->text.clear();
  gcode->stamp = UidGetNext();
}

void GcodeDataCopyInit(MOPGCODE_t* gcode, const MOPGCODE_t* source) {
  if (gcode == nullptr || source == nullptr || gcode == source) return;
  gcode->text = source->text;
  gcode->stamp = source->stamp;
}

void GcodeDataAssign(MOPGCODE_t* destination, const MOPGCODE_t* source) {
  if (destination == nullptr || source == nullptr) return;
  // Assigning an object to itself skips the text copy but still draws a new stamp below.
  if (destination != source) destination->text = source->text;
  destination->stamp = UidGetNext();
}

int32_t GcodeDataWrite(const MOPGCODE_t* gcode, FILE* file) {
  if (gcode == nullptr || !ArchiveStreamUsable(file)) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(ArchiveWriteInt32(GCODE_VERSION, file));
  ERR_PASS(ArchiveWriteInt32(gcode->stamp, file));
  const std::u16string& text = gcode->text;
  // The stored count includes the terminating 0: a text of 3 characters gives a count of 4 and 8
  // bytes.
  ERR_PASS(ArchiveWriteInt64(static_cast<int64_t>(text.size()) + 1, file));
  std::string bytes;
  try {
    // resize fills with zero bytes, so the loop below need not write the terminator.
    bytes.resize((text.size() + 1) * 2);
  } catch (const std::bad_alloc&) {
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  for (size_t i = 0; i < text.size(); ++i) {
    bytes[2 * i] = static_cast<char>(text[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<char>(text[i] >> 8);
  }
  ERR_PASS(ArchiveWriteBytes(bytes.data(), bytes.size(), file));  // the terminator's two zeros included
  return 0;
}

int32_t GcodeDataRead(MOPGCODE_t* gcode, FILE* file) {
  if (gcode == nullptr || !ArchiveStreamUsable(file)) ERR_RETURN(ERR_BAD_ARGUMENT);
  int32_t version = 0;
  ERR_PASS(ArchiveReadInt32(&version, file));
  if (version != GCODE_VERSION) ERR_RETURN(ERR_FAILED);
  ERR_PASS(GcodeDataReadBody(gcode, file));
  return 0;
}

int32_t GcodeDataReadBody(MOPGCODE_t* gcode, FILE* file) {
  if (gcode == nullptr || !ArchiveStreamUsable(file)) ERR_RETURN(ERR_BAD_ARGUMENT);
  int32_t stamp = 0;
  ERR_PASS(ArchiveReadUid(&stamp, file));
  int64_t count = 0;
  ERR_PASS(ArchiveReadInt64(&count, file));
  int64_t remaining = ARCHIVE_BYTES_UNKNOWN;
  ERR_PASS(ArchiveRemainingBytes(file, &remaining));
  // The upper bound keeps count * 2 from overflowing int64 in the next check.
  if (count < 0 || count > INT64_MAX / 2) ERR_RETURN(ERR_BINARY_READ);
  ERR_PASS(ArchiveCheckBytesLeft(remaining, count * 2));
  std::u16string units;
  std::string chunk;
  try {
    for (int64_t done = 0; done < count;) {
      // A count of 70000 is read in steps of 32768, 32768 and 4464 units.
      const auto step = static_cast<size_t>(std::min(count - done, GCODE_CHUNK_UNITS));
      chunk.resize(step * 2);
      ERR_PASS(ArchiveReadBytes(chunk.data(), chunk.size(), file));
      for (size_t i = 0; i < step; ++i) {
        // Without the cast a signed char would be sign-extended: the bytes E9 00 would give FFE9
        // instead of 00E9.
        const auto low = static_cast<uint8_t>(chunk[2 * i]);
        const auto high = static_cast<uint8_t>(chunk[2 * i + 1]);
        units.push_back(static_cast<char16_t>(low | (high << 8)));
      }
      done += static_cast<int64_t>(step);
    }
  } catch (const std::bad_alloc&) {
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  // Without a 0 find returns npos, the largest size_t, and min keeps the full length; for the
  // units A, B, 0, C it gives 2.
  units.resize(std::min(units.size(), units.find(u'\0')));
  gcode->text = std::move(units);
  gcode->stamp = stamp;
  return 0;
}
