/*
 * Tests the archive functions, which move fixed little-endian fields through a FILE* or, while one
 * is installed, through a redirect that takes the stream's place. MemoryRedirect plays that part
 * with a byte vector and an optional size limit, and ScopedRedirect installs it for the length of
 * a scope, so most tests can pass a null stream. The cases cover plain fields, GUIDs, texts,
 * stored sizes and short streams, where a failed read must leave its target unchanged. The Uid
 * tests cover the id counter, which loaded ids raise; since its value outlives a test, each one
 * sets it before relying on it.
 */
#include "archive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "error.h"
#include "alloc.h"
#include "error_recorder.h"
#include "record_bytes.h"
#include "uid.h"

namespace {
using Bytes = std::vector<uint8_t>;

// An archive in memory, standing for the one stream being read or written;
// it takes at most `capacity` bytes.
class MemoryRedirect : public CStreamRedirect {
 public:
  // The limit counts from the start of the stream, not per call: with a capacity of 10, a double
  // that would start at byte 8 is refused.
  explicit MemoryRedirect(Bytes bytes = {}, size_t capacity = SIZE_MAX)
      : bytes_(std::move(bytes)), capacity_(capacity) {}
  // A target before the start fails and leaves the position where it was. One behind the end is
  // accepted: reads there give nothing, and a write fills the gap with zeros through the resize.
  int32_t Seek(int32_t offset, int32_t whence) override {
    const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? position_ : bytes_.size();
    if (base + offset < 0) return -1;
    position_ = static_cast<size_t>(base + offset);
    return 0;
  }
  int32_t Tell() override { return static_cast<int32_t>(position_); }
  size_t Read(void* buffer, size_t size, size_t count) override {
    // The sizes are unsigned, so subtracting a position behind the end would wrap to a huge count;
    // the test makes it 0 instead.
    const size_t available = position_ < bytes_.size() ? bytes_.size() - position_ : 0;
    // Like fread, this hands out whole items only: 20 bytes asked for as 3 items of 8 give 2
    // items, and the position moves by 16.
    const size_t items = std::min(count, available / size);
    // Leaving here keeps memcpy away from the data pointer of an empty vector, which may be null,
    // and from a position behind the end.
    if (items == 0) return 0;
    memcpy(buffer, bytes_.data() + position_, items * size);
    position_ += items * size;
    return items;
  }
  size_t Write(const void* buffer, size_t size, size_t count) override {
    const size_t room = position_ < capacity_ ? capacity_ - position_ : 0;
    const size_t items = std::min(count, room / size);
    if (items == 0) return 0;
    // The vector only grows. Going back to overwrite an earlier field, as WriteSample does with
    // its count, keeps the bytes behind it.
    if (bytes_.size() < position_ + items * size) bytes_.resize(position_ + items * size);
    memcpy(bytes_.data() + position_, buffer, items * size);
    position_ += items * size;
    return items;
  }
  const Bytes& Contents() const { return bytes_; }

 private:
  Bytes bytes_;
  size_t capacity_;
  // Reading and writing share this one position, so a test that writes and then reads has to seek
  // back to the start in between.
  size_t position_ = 0;
};

// Installs a redirect for one test and always takes it out again.
class ScopedRedirect {
 public:
  // The destructor installs null, not the redirect that was there before, so these scopes must not
  // be nested. Declare it after the redirect it installs: locals go in reverse order, and the
  // redirect is then taken out before it is destroyed.
  explicit ScopedRedirect(CStreamRedirect* redirect) { ArchiveSetRedirect(redirect); }
  ~ScopedRedirect() { ArchiveSetRedirect(nullptr); }
};

// The record every test writes: a count filled in afterwards, then fields.
int32_t WriteSample(FILE* stream) {
  // The count's place is remembered, not assumed to be 0, so the record could start anywhere in a
  // stream.
  const int32_t placeholderAt = ArchiveTell(stream);
  ERR_PASS(ArchiveWriteInt32(0, stream));
  ERR_PASS(ArchiveWriteInt32(0x01020304, stream));
  ERR_PASS(ArchiveWriteDouble(1.5, stream));
  ERR_PASS(ArchiveWriteInt16(-2, stream));
  ERR_PASS(ArchiveWriteUInt8(7, stream));
  ERR_PASS(ArchiveWriteInt64(-3, stream));
  ERR_PASS(ArchiveWriteUInt32(0xfffffffeu, stream));
  const int32_t endAt = ArchiveTell(stream);
  if (ArchiveSeek(stream, placeholderAt, SEEK_SET) != 0) return -1;
  // Six is the number of fields written after the count. The seek that follows returns to the end,
  // so the stream is left behind the record and not in its middle.
  ERR_PASS(ArchiveWriteInt32(6, stream));
  if (ArchiveSeek(stream, endAt, SEEK_SET) != 0) return -1;
  return 0;
}

// Made by hand from the little-endian layout, not by the writer.
const Bytes kSampleBytes = {
    0x06, 0x00, 0x00, 0x00,                          // count 6
    0x04, 0x03, 0x02, 0x01,                          // 0x01020304
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xf8, 0x3f,  // 1.5
    0xfe, 0xff,                                      // -2
    0x07,                                            // 7
    0xfd, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,  // -3
    0xfe, 0xff, 0xff, 0xff,                          // 0xfffffffe
};

// Reads the fields in the order WriteSample wrote them. The stream carries no types or names, so
// one read of the wrong width would shift every later value.
void ExpectSampleReadsBack(FILE* stream) {
  int32_t count = 0, word = 0;
  double real = 0;
  int16_t half = 0;
  uint8_t byte = 0;
  int64_t wide = 0;
  uint32_t unsignedWord = 0;
  EXPECT_EQ(ArchiveReadInt32(&count, stream), 0);
  EXPECT_EQ(ArchiveReadInt32(&word, stream), 0);
  EXPECT_EQ(ArchiveReadDouble(&real, stream), 0);
  EXPECT_EQ(ArchiveReadInt16(&half, stream), 0);
  EXPECT_EQ(ArchiveReadUInt8(&byte, stream), 0);
  EXPECT_EQ(ArchiveReadInt64(&wide, stream), 0);
  EXPECT_EQ(ArchiveReadUInt32(&unsignedWord, stream), 0);
  EXPECT_EQ(count, 6);
  EXPECT_EQ(word, 0x01020304);
  EXPECT_EQ(real, 1.5);
  EXPECT_EQ(half, -2);
  EXPECT_EQ(byte, 7);
  EXPECT_EQ(wide, -3);
  EXPECT_EQ(unsignedWord, 0xfffffffeu);
}

// The flush and the seek to the end come first because the size is taken from the position there.
// The stream is left at its end, so a caller that wants to read it again has to rewind.
Bytes FileContents(FILE* stream) {
  fflush(stream);
  fseek(stream, 0, SEEK_END);
  Bytes bytes(static_cast<size_t>(ftell(stream)));
  rewind(stream);
  EXPECT_EQ(fread(bytes.data(), 1, bytes.size(), stream), bytes.size());
  return bytes;
}
TEST(Archive, GuidFieldsGoLittleEndianOneByOne) {
  // The first three parts are numbers and are stored low byte first, so 0x0506 becomes 06 05. The
  // last eight bytes are an array and keep their order. No byte is zero, so the string literal
  // below is not cut short.
  const GUID guid{0x01020304u, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
  const std::string bytes = BytesWritten([&](FILE* file) { return ArchiveWriteGuid(guid, file); });
  EXPECT_EQ(bytes, std::string("\x04\x03\x02\x01\x06\x05\x08\x07\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10"));
  GUID read{};
  ASSERT_EQ(ReadFromBytes(bytes, [&](FILE* file) { return ArchiveReadGuid(&read, file); }), 0);
  EXPECT_TRUE(GuidEqual(read, guid));
  GUID kept = guid;
  // One byte is missing, at the very end, and yet the target must keep its old value: no part of a
  // GUID that was read only partly may show.
  EXPECT_EQ(ReadFromBytes(bytes.substr(0, 15), [&](FILE* file) { return ArchiveReadGuid(&kept, file); }),
            ERR_BINARY_READ);
  EXPECT_TRUE(GuidEqual(kept, guid));
}

// Stored counts and byte sizes are held against what the stream holds before
// anything is allocated; a pipe, which cannot tell, grows a byte string as
// its bytes arrive.
TEST(Archive, StoredSizesAreBoundedByTheStream) {
  const std::string ten(10, 'x');
  auto check = [&](int64_t count, int64_t entryBytes) {
    return ReadFromBytes(ten, [&](FILE* file) { return ArchiveCheckCount(file, count, entryBytes); });
  };
  // Ten bytes hold exactly 5 entries of 2. Six would need 12 and are refused, while a negative
  // count passes this check, so a caller has to deal with its sign itself.
  EXPECT_EQ(check(5, 2), 0);
  EXPECT_EQ(check(6, 2), ERR_BINARY_READ);
  EXPECT_EQ(check(-6, 2), 0);
  EXPECT_EQ(check(INT32_MAX, 96), ERR_BINARY_READ);
  // 64-bit counts whose byte total would not fit in 64 bits.
  EXPECT_EQ(check(INT64_C(1) << 60, 36), ERR_BINARY_READ);
  // In 64 bits INT64_MAX * 2 wraps to -2, which would look smaller than the 10 bytes there are.
  // The bound must therefore not rest on the plain product.
  EXPECT_EQ(check(INT64_MAX, 2), ERR_BINARY_READ);
  EXPECT_EQ(check(10, 1), 0);
  EXPECT_EQ(check(3, 0), 0);
  // A pipe has no size to compare with, so even a huge count passes. The short read is then found
  // only when the entries themselves are read.
  EXPECT_EQ(ReadFromPipe(ten, [&](FILE* file) { return ArchiveCheckCount(file, INT32_MAX, 96); }), 0);

  struct Case {
    int32_t size;
    bool pipe;
    int32_t status;
  };
  const Case cases[] = {{10, false, 0}, {10, true, 0}, {0, false, 0}, {11, false, ERR_BINARY_READ},
                        {11, true, ERR_BINARY_READ}, {-1, false, ERR_BINARY_READ}, {INT32_MAX, false, ERR_BINARY_READ}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    uint8_t sentinel = 0;
    // Points at a local, so the test can tell an output left alone on failure from one set to
    // null, which is the result for size 0.
    uint8_t* bytes = &sentinel;
    const int64_t before = AllocCount();
    auto read = [&](FILE* file) { return ArchiveReadByteString(c.size, file, &bytes); };
    EXPECT_EQ(c.pipe ? ReadFromPipe(ten, read) : ReadFromBytes(ten, read), c.status);
    if (c.status < 0) {
      EXPECT_EQ(bytes, &sentinel);
      // For a file the size is refused before any memory is taken. A pipe is left out because its
      // buffer grows as bytes arrive, so allocations before the failure are expected.
      if (!c.pipe) {
        EXPECT_EQ(AllocCount(), before);
      }
    } else if (c.size == 0) {
      EXPECT_EQ(bytes, nullptr);
    } else {
      EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), c.size), ten);
      // A successful read hands the block over to the caller, who releases it with AllocFree.
      AllocFree(bytes);
    }
  }
}

}  // namespace

TEST(Archive, FieldsGoToAFileLittleEndian) {
  FILE* stream = tmpfile();
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(WriteSample(stream), 0);
  // Compared with bytes laid out by hand, since a writer and a reader that shared the same wrong
  // byte order would still agree with each other.
  EXPECT_EQ(FileContents(stream), kSampleBytes);
  rewind(stream);
  ExpectSampleReadsBack(stream);
  fclose(stream);
}

TEST(Archive, ARedirectTakesAllTrafficAndTheStreamIsNotTouched) {
  MemoryRedirect memory;
  {
    ScopedRedirect installed(&memory);
    EXPECT_EQ(ArchiveGetRedirect(), &memory);
    // Every call gets a null stream, so the write can succeed only if nothing reaches for the
    // stream, seeking and telling included.
    ASSERT_EQ(WriteSample(nullptr), 0);
  }
  EXPECT_EQ(ArchiveGetRedirect(), nullptr);
  EXPECT_EQ(memory.Contents(), kSampleBytes);

  MemoryRedirect reading(kSampleBytes);
  ScopedRedirect installed(&reading);
  ExpectSampleReadsBack(nullptr);
}

TEST(Archive, WriteHandsTheCallersArgumentsToTheRedirect) {
  struct Recording : MemoryRedirect {
    size_t Write(const void* buffer, size_t size, size_t count) override {
      seenBuffer = buffer;
      seenSize = size;
      seenCount = count;
      return count;
    }
    const void* seenBuffer = nullptr;
    size_t seenSize = 0, seenCount = 0;
  } recording;
  ScopedRedirect installed(&recording);
  const double values[3] = {1, 2, 3};
  FILE* never = reinterpret_cast<FILE*>(&recording);  // would crash if used
  // Size and count must arrive as 8 and 3. Merging them into one block of 24 bytes would change
  // what a short write reports, because results count whole items.
  EXPECT_EQ(ArchiveWrite(values, sizeof(double), 3, never), 3u);
  EXPECT_EQ(recording.seenBuffer, values);
  EXPECT_EQ(recording.seenSize, sizeof(double));
  EXPECT_EQ(recording.seenCount, 3u);
}

TEST(Archive, ShortReadsCountWholeItemsAndFail) {
  char twenty[20] = {};
  FILE* stream = fmemopen(twenty, sizeof(twenty), "rb");
  ASSERT_NE(stream, nullptr);
  double items[3];
  // Twenty bytes are two and a half doubles, and the half is not counted.
  EXPECT_EQ(ArchiveRead(items, 8, 3, stream), 2u);
  fclose(stream);

  const Bytes cases[] = {{}, {0x01}, {0x01, 0x02, 0x03}};
  for (const Bytes& bytes : cases) {
    ScopedErrorRecorder recorder;
    MemoryRedirect memory(bytes);
    ScopedRedirect installed(&memory);
    int32_t value = 99;
    // The literal pins the number itself, so renumbering the error codes would fail here even if
    // their names stayed the same.
    EXPECT_EQ(ArchiveReadInt32(&value, nullptr), -18) << bytes.size();
    EXPECT_EQ(value, 99);
    EXPECT_EQ(recorder.Codes().front(), ERR_BINARY_READ);
  }
  MemoryRedirect empty;
  ScopedRedirect installed(&empty);
  double real = 4;
  EXPECT_EQ(ArchiveReadDouble(&real, nullptr), ERR_BINARY_READ);
  EXPECT_EQ(real, 4);
}

TEST(Archive, ShortWritesFail) {
  // The record takes 31 bytes, and each limit stops it elsewhere: 0 and 3 in the count, 10 in the
  // double that starts at byte 8, and 27 just before the last field, with everything ahead of it
  // written in full.
  for (size_t capacity : {0u, 3u, 10u, 27u}) {
    ScopedErrorRecorder recorder;
    MemoryRedirect memory({}, capacity);
    ScopedRedirect installed(&memory);
    EXPECT_EQ(WriteSample(nullptr), -17) << capacity;
    EXPECT_EQ(recorder.Codes().front(), ERR_BINARY_WRITE);
  }
  FILE* full = fopen("/dev/full", "wb");
  // The device exists only on some systems, so this part is skipped where it cannot be opened.
  if (full != nullptr) {
    setvbuf(full, nullptr, _IONBF, 0);
    EXPECT_EQ(ArchiveWriteInt32(1, full), ERR_BINARY_WRITE);
    fclose(full);
  }
}

TEST(Archive, SeekAndTellPassThrough) {
  FILE* stream = tmpfile();
  ASSERT_EQ(ArchiveWriteBytes("abcdef", 6, stream), 0);
  EXPECT_EQ(ArchiveTell(stream), 6);
  EXPECT_EQ(ArchiveSeek(stream, -2, SEEK_END), 0);
  EXPECT_EQ(ArchiveTell(stream), 4);
  // A seek to before the start has to report its failure through the result.
  EXPECT_NE(ArchiveSeek(stream, -100, SEEK_SET), 0);
  char two[2];
  EXPECT_EQ(ArchiveSeek(stream, 1, SEEK_SET), 0);
  EXPECT_EQ(ArchiveReadBytes(two, 2, stream), 0);
  EXPECT_EQ(std::string(two, 2), "bc");
  fclose(stream);
}

// Texts of fields longer than one buffer chunk, with and without a
// terminator, in both layouts.
TEST(Archive, TextFieldsEndAtTheirTerminatorOrTheField) {
  struct Case {
    const char* what;
    ArchiveText layout;
    Bytes stored;  // the field as stored
    std::u16string text;
  };
  const int32_t length = 700;
  Bytes wide(2 * length, 0);
  // Every second unit has a high byte of 1: unit 0 is 0x0061 and unit 1 is 0x0162. A reader that
  // dropped or swapped bytes would be noticed, and no unit is zero, so nothing ends the text
  // early.
  for (int32_t i = 0; i < length; ++i) wide[2 * i] = 'a' + i % 26, wide[2 * i + 1] = i % 2;
  Bytes narrowEnded(length, 'q');
  narrowEnded[3] = 0;  // bytes behind the end are not taken over
  Bytes narrowFull(length, 0xE4);
  std::u16string wideText;
  // Stops one unit short of the field, because the last of the 700 units has to become the
  // terminator.
  for (int32_t i = 0; i < length - 1; ++i) {
    wideText.push_back(static_cast<char16_t>(('a' + i % 26) | ((i % 2) << 8)));
  }
  const Case cases[] = {
      {"wide without terminator", ArchiveText::Wide, wide, wideText},
      {"narrow ended", ArchiveText::Narrow, narrowEnded, u"qqq"},
      {"narrow without terminator", ArchiveText::Narrow, narrowFull, std::u16string(length - 1, u'\u00e4')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryRedirect memory(c.stored);
    ScopedRedirect installed(&memory);
    std::vector<char16_t> text(length, u'#');
    ASSERT_EQ(ArchiveReadText(c.layout, text.data(), length, nullptr), 0);
    EXPECT_EQ(std::u16string(text.data()), c.text);
    EXPECT_EQ(text[length - 1], 0);
    if (c.layout == ArchiveText::Narrow) {
      // The narrow reader clears the rest of the field, so neither the '#' filling nor the stored
      // bytes behind the terminator may be left.
      EXPECT_TRUE(std::all_of(text.begin() + c.text.size(), text.end(), [](char16_t u) { return u == 0; }));
    }
  }
  MemoryRedirect memory;
  ScopedRedirect installed(&memory);
  ASSERT_EQ(ArchiveWriteWideText(wideText.c_str(), length, nullptr), 0);
  ASSERT_EQ(ArchiveWriteZeros(1000, nullptr), 0);
  Bytes expected = wide;
  expected[2 * (length - 1)] = 0;  // the text's terminator
  expected[2 * (length - 1) + 1] = 0;
  expected.resize(expected.size() + 1000, 0);
  EXPECT_EQ(memory.Contents(), expected);
  EXPECT_GE(ArchiveSeek(nullptr, 0, SEEK_SET), 0);
  // The stream holds 2 * 700 + 1000 = 2400 bytes, and skipping 2399 leaves one. The skip of 2
  // below then fails although part of it is there.
  ASSERT_EQ(ArchiveSkipBytes(2 * length + 999, nullptr), 0);
  ScopedErrorRecorder recorder;
  EXPECT_EQ(ArchiveSkipBytes(2, nullptr), ERR_BINARY_READ);
}

// A stored text narrower or wider than its field: what fits stays, the rest
// is read past, and the field always ends inside itself.
TEST(Archive, TextFieldsKeepWhatFitsAndStayInStep) {
  struct Case {
    const char* what;
    bool narrow;
    std::string stored;  // one character a unit
    int32_t fieldLength;
    std::u16string text;
  };
  const Case cases[] = {
      {"wide, shorter than the field", false, "ABCDEFGH", 10, u"ABCDEFGH"},
      {"wide, filling the field", false, "ABCDEFGH", 8, u"ABCDEFG"},
      {"wide, wider than the field", false, "ABCDEFGHIJK", 4, u"ABC"},
      {"narrow, ended inside", true, std::string("LOADTL\0xyz", 10), 32, u"LOADTL"},
      {"narrow, wider than the field", true, "ABCDEFGHIJK", 4, u"ABC"},
      {"narrow, nothing stored", true, "", 3, u""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes stored;
    for (char ch : c.stored) {
      stored.push_back(static_cast<uint8_t>(ch));
      if (!c.narrow) stored.push_back(0);
    }
    // This marker shows that exactly the stored length was consumed. Eleven wide units read into a
    // field of 4 keep 3 characters, but all 22 bytes must be passed or the next read would start
    // inside the text.
    stored.push_back(0x5A);  // the next field
    MemoryRedirect memory(stored);
    ScopedRedirect installed(&memory);
    std::vector<char16_t> field(c.fieldLength, u'#');
    const int32_t storedLength = static_cast<int32_t>(c.stored.size());
    ASSERT_EQ(c.narrow ? ArchiveReadNarrowField(field.data(), c.fieldLength, storedLength, nullptr)
                       : ArchiveReadWideField(field.data(), c.fieldLength, storedLength, nullptr),
              0);
    EXPECT_EQ(std::u16string(field.data()), c.text);
    EXPECT_TRUE(std::all_of(field.begin() + c.text.size(), field.end(), [](char16_t u) { return u == 0; }));
    uint8_t next = 0;
    ASSERT_EQ(ArchiveReadUInt8(&next, nullptr), 0);
    EXPECT_EQ(next, 0x5A);
  }
  ScopedErrorRecorder recorder;
  // Two wide units need 4 bytes and only 3 are there.
  MemoryRedirect shortStream(Bytes{'A', 0, 'B'});
  ScopedRedirect installed(&shortStream);
  char16_t field[4];
  EXPECT_EQ(ArchiveReadWideField(field, 4, 2, nullptr), ERR_BINARY_READ);
  EXPECT_EQ(ArchiveReadNarrowField(field, 4, -1, nullptr), ERR_BAD_ARGUMENT);
  // A field of length 0 has no room even for the terminator, so it is refused as an argument error
  // rather than a read error.
  EXPECT_EQ(ArchiveReadNarrowField(field, 0, 1, nullptr), ERR_BAD_ARGUMENT);
}

// A list count read short answers -17, as the list readers always have.
TEST(Archive, ShortListCountIsAWriteCode) {
  // The first four bytes make a count with its top bit set, which must come through unmasked. The
  // single byte left over makes the second read fall short.
  MemoryRedirect memory(Bytes{0x05, 0x00, 0x00, 0x80, 0x01});
  ScopedRedirect installed(&memory);
  int32_t count = 7;
  ASSERT_EQ(ArchiveReadListCount(&count, nullptr), 0);
  EXPECT_EQ(count, static_cast<int32_t>(0x80000005u));
  ScopedErrorRecorder recorder;
  count = 7;
  EXPECT_EQ(ArchiveReadListCount(&count, nullptr), ERR_BINARY_WRITE);
  EXPECT_EQ(count, 7);
  EXPECT_EQ(recorder.Codes(), std::vector<int32_t>{ERR_BINARY_WRITE});
  EXPECT_TRUE(ArchiveStreamUsable(nullptr));  // the redirect stands for the stream
}

TEST(Uid, CounterGivesConsecutiveIds) {
  EXPECT_EQ(UidSetNext(0), 0);
  EXPECT_EQ(UidGetNext(), 0);
  EXPECT_EQ(UidGetNext(), 1);
  EXPECT_EQ(UidGetNext(), 2);
  // Raising gives the larger of the two values, so the counter never moves back: 9 raised to 5
  // stays 9, and 2 raised to 5 becomes 5.
  const struct {
    int32_t counter, raiseTo, result;
  } cases[] = {{9, 5, 9}, {2, 5, 5}, {5, 5, 5}, {-4, -7, -4}, {-4, 3, 3}};
  for (const auto& c : cases) {
    UidSetNext(c.counter);
    EXPECT_EQ(UidRaiseNext(c.raiseTo), c.result) << c.counter << " " << c.raiseTo;
    // A counter set below 0 hands out no id: ids are never negative.
    EXPECT_EQ(UidGetNext(), c.result < 0 ? ERR_FAILED : c.result);
  }
}

// At its end the counter refuses instead of repeating the last id or wrapping.
TEST(Uid, CounterNeverRepeatsOrWrapsAtItsEnd) {
  ScopedErrorRecorder errors;
  UidSetNext(UID_LAST - 1);
  EXPECT_EQ(UidGetNext(), UID_LAST - 1);
  EXPECT_EQ(UidGetNext(), UID_LAST);
  EXPECT_TRUE(errors.Codes().empty());
  EXPECT_EQ(UidGetNext(), ERR_FAILED);
  EXPECT_EQ(UidGetNext(), ERR_FAILED);
  EXPECT_EQ(errors.Codes(), (std::vector<int32_t>{ERR_FAILED, ERR_FAILED}));
  // Raising to 0 changes nothing and so shows where the counter stands. It stopped one past
  // UID_LAST, and the two refused calls did not move it.
  EXPECT_EQ(UidRaiseNext(0), INT32_MAX);
  // The counter is shared by the whole process, so an exhausted one would make later calls for an
  // id fail.
  UidSetNext(0);
}

// An id the counter cannot pass is corrupt; the largest id it can pass is read.
TEST(Uid, LoadedIdTheCounterCannotPassIsRefused) {
  MemoryRedirect memory;
  ScopedRedirect installed(&memory);
  for (int32_t id : {INT32_MAX, UID_LAST}) ASSERT_EQ(ArchiveWriteInt32(id, nullptr), 0);
  EXPECT_GE(ArchiveSeek(nullptr, 0, SEEK_SET), 0);
  UidSetNext(5);
  ScopedErrorRecorder errors;
  int32_t id = 17;
  EXPECT_EQ(ArchiveReadUid(&id, nullptr), ERR_BINARY_READ);
  EXPECT_EQ(id, 17);
  ASSERT_FALSE(errors.Codes().empty());
  EXPECT_EQ(errors.Codes()[0], ERR_BINARY_READ);
  EXPECT_EQ(UidGetNext(), 5) << "the refused id leaves the counter alone";
  errors.Clear();
  // Accepting UID_LAST puts the counter at its end, so the next request has no id left to give.
  EXPECT_EQ(ArchiveReadUid(&id, nullptr), 0);
  EXPECT_EQ(id, UID_LAST);
  EXPECT_EQ(UidGetNext(), ERR_FAILED) << "every id up to the loaded one counts as taken";
  UidSetNext(0);
}

TEST(Uid, ThreadsNeverShareAnId) {
  UidSetNext(100);
  constexpr int kThreads = 4, kEach = 5000;
  std::vector<std::vector<int32_t>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&ids, t] {
      // Each thread appends to a list of its own, and the outer vector is sized beforehand, so the
      // counter is the only thing the threads share.
      for (int i = 0; i < kEach; ++i) ids[t].push_back(UidGetNext());
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<int32_t> distinct;
  for (const auto& list : ids) distinct.insert(list.begin(), list.end());
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads * kEach));
  // Together with the set's size this proves there are no gaps either: 20000 ids from 100 on end
  // at 20099, so the next one is 20100.
  EXPECT_EQ(UidGetNext(), 100 + kThreads * kEach);
}

TEST(Uid, LoadedIdsRaiseTheCounter) {
  MemoryRedirect memory;
  {
    ScopedRedirect installed(&memory);
    // Only 41 lies above the counter's 3 and raises it, to 42. The 7 and the -1 are read as they
    // stand and leave it there.
    for (int32_t id : {41, 7, -1}) ASSERT_EQ(ArchiveWriteInt32(id, nullptr), 0);
    EXPECT_GE(ArchiveSeek(nullptr, 0, SEEK_SET), 0);
    UidSetNext(3);
    int32_t id = 0;
    ASSERT_EQ(ArchiveReadUid(&id, nullptr), 0);
    EXPECT_EQ(id, 41);
    ASSERT_EQ(ArchiveReadUid(&id, nullptr), 0);
    ASSERT_EQ(ArchiveReadUid(&id, nullptr), 0);
    EXPECT_EQ(id, -1);
    EXPECT_EQ(ArchiveReadUid(&id, nullptr), ERR_BINARY_READ);
  }
  EXPECT_EQ(UidGetNext(), 42);
}
