/*
 * Round-trips the simulation record of an operation, a colour and a word of flags, and checks its
 * flag setters, its two stored versions and its error codes. Record lays out the expected bytes by
 * hand, so the reader behind ReadInto and the writer under BytesWritten are each held to that
 * layout and not merely to one another. Failed reads must leave the target as it was.
 */
#include "mopsimmetadata.h"

#include <gtest/gtest.h>

#include <string>

#include "error.h"
#include "error_recorder.h"
#include "record_bytes.h"

namespace {

// Version 2: int32 2, r, g, b, int32 flags.
std::string Record(int32_t version, uint8_t r, uint8_t g, uint8_t b, uint32_t flags) {
  // A version 2 record has 4 + 3 + 4 = 11 bytes; any other version stops after the colour at 7.
  std::string bytes;
  PutInt32(bytes, version);
  PutByte(bytes, r);
  PutByte(bytes, g);
  PutByte(bytes, b);
  if (version == 2) PutInt32(bytes, static_cast<int32_t>(flags));
  return bytes;
}

// The target is the caller's, so values put in it beforehand show what a read leaves alone.
int32_t ReadInto(MOPSIMMETA_t* meta, const std::string& bytes) {
  return ReadFromBytes(bytes, [&](FILE* file) { return SimMetaRead(meta, file); });
}

}  // namespace

TEST(SimMeta, FlagsAreTwoIndependentBits) {
  MOPSIMMETA_t meta{};
  SimMetaSetFlag(&meta, false);  // a clear bit stays clear
  EXPECT_EQ(meta.simFlags, 0u);
  SimMetaSetClash(&meta, true);
  SimMetaSetFlag(&meta, true);
  EXPECT_EQ(meta.simFlags, 3u);
  EXPECT_TRUE(SimMetaGetFlag(&meta));
  EXPECT_TRUE(SimMetaGetClash(&meta));
  SimMetaSetFlag(&meta, false);
  EXPECT_EQ(meta.simFlags, SIMMETA_CLASH);

  const COLOR_t red{200, 10, 1};
  SimMetaInit(&meta, &red, true);  // bit 0 from the flag, the clash bit kept
  EXPECT_EQ(meta.simFlags, 3u);
  // Red is the lowest byte: 200 + 2560 + 65536 = 68296.
  EXPECT_EQ(SimMetaGetPackedColor(&meta), 200u + 10u * 256u + 1u * 65536u);
  EXPECT_EQ(SimMetaGetPackedColor(nullptr), 0u);

  MOPSIMMETA_t copy{};
  SimMetaCopy(&copy, &meta);
  EXPECT_EQ(copy.simFlags, 3u);
  EXPECT_EQ(copy.color.r, 200);
  SimMetaClear(&copy);
  EXPECT_EQ(copy.simFlags, 0u);
  EXPECT_EQ(SimMetaGetPackedColor(&copy), 0u);
  EXPECT_FALSE(SimMetaGetFlag(nullptr));
}

TEST(SimMeta, WritesVersionTwoAndReadsItBack) {
  // Bit 31 lies outside the two named flags and makes the stored int32 negative; it must survive
  // the trip too.
  MOPSIMMETA_t meta{{12, 34, 56}, 0x80000003u};
  int32_t status = -100;
  const std::string written = BytesWritten([&](FILE* file) { return SimMetaWrite(&meta, file); }, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(written, Record(2, 12, 34, 56, 0x80000003u));

  MOPSIMMETA_t read{};
  ASSERT_EQ(ReadInto(&read, written), 0);
  EXPECT_EQ(read.simFlags, 0x80000003u);
  EXPECT_EQ(SimMetaGetPackedColor(&read), SimMetaGetPackedColor(&meta));
  EXPECT_EQ(BytesWritten([&](FILE* file) { return SimMetaWrite(&read, file); }), written);
}

TEST(SimMeta, VersionOneKeepsTheFlags) {
  // Flags start at 2 because version 1 stores none: a reader that zeroed them would fail here.
  MOPSIMMETA_t meta{{1, 2, 3}, 2};
  ASSERT_EQ(ReadInto(&meta, Record(1, 7, 8, 9, 0)), 0);
  EXPECT_EQ(meta.simFlags, 2u);
  EXPECT_EQ(meta.color.r, 7);
  EXPECT_EQ(meta.color.b, 9);
}

TEST(SimMeta, BadRecordsChangeNothing) {
  const std::string good = Record(2, 12, 34, 56, 1);
  struct Case {
    std::string bytes;
    int32_t code;
  };
  // The cuts fall inside the version (2), before the blue byte (6) and one byte short of the
  // flags' end (10).
  const Case cases[] = {
      {Record(3, 12, 34, 56, 1), ERR_FAILED},  {Record(0, 12, 34, 56, 1), ERR_FAILED},
      {good.substr(0, 2), ERR_BINARY_READ},    {good.substr(0, 6), ERR_BINARY_READ},
      {good.substr(0, 10), ERR_BINARY_READ},   {Record(1, 1, 2, 3, 0).substr(0, 6), ERR_BINARY_READ},
  };
  for (const Case& c : cases) {
    ScopedErrorRecorder errors;
    MOPSIMMETA_t meta{{4, 5, 6}, 2};
    EXPECT_EQ(ReadInto(&meta, c.bytes), c.code);
    EXPECT_EQ(meta.color.r, 4);
    EXPECT_EQ(meta.color.b, 6);
    EXPECT_EQ(meta.simFlags, 2u);
    ASSERT_FALSE(errors.Records().empty());
    EXPECT_EQ(errors.Records().back().code, c.code);
  }
  MOPSIMMETA_t meta{};
  EXPECT_EQ(SimMetaRead(&meta, nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(SimMetaReadBody(&meta, nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(SimMetaReadColor(&meta, nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(SimMetaWrite(&meta, nullptr), ERR_BAD_ARGUMENT);
}

TEST(SimMeta, AShortWriteFails) {
  const MOPSIMMETA_t meta{{1, 2, 3}, 1};
  for (size_t capacity : {0, 3, 6, 10}) {
    // While this archive lives, a null file is no bad argument: the write goes to the archive and
    // fails when its capacity runs out, even at 10 of 11 bytes.
    ScopedMemoryArchive archive({}, capacity);
    EXPECT_EQ(SimMetaWrite(&meta, nullptr), ERR_BINARY_WRITE);
  }
}

TEST(SimMeta, CreateAndFree) {
  SimMetaPtr meta;
  ASSERT_EQ(SimMetaCreate(OwnedOut(meta)), 0);
  EXPECT_EQ(meta->simFlags, 0u);
  EXPECT_EQ(SimMetaCreate(nullptr), ERR_BAD_ARGUMENT);
  // Freeing through a pointer that is already null must do nothing.
  MOPSIMMETA_t* none = nullptr;
  SimMetaFree(&none);
}
