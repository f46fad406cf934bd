/*
 * Checks how a MOPINFO_t is stored in a binary stream and how its create, clear and free calls
 * treat the object. One golden byte array serves several tests: writing must produce it, reading
 * parses it with other version bytes, and the short-read test feeds prefixes of it. The two
 * helpers rewind the stream, so the tests can write and read without minding the position.
 */
#include "clsmopinfo.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "error.h"
#include "error_recorder.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The stored form of {type 301, 0.5, 0.01, -2}, spelled out byte by byte:
// int32 1, int32 301 (0x12D), then the three doubles little-endian.
const Bytes kGolden = {
    0x01, 0x00, 0x00, 0x00,                          // version 1
    0x2D, 0x01, 0x00, 0x00,                          // type 301
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x3F,  // 0.5
    0x7B, 0x14, 0xAE, 0x47, 0xE1, 0x7A, 0x84, 0x3F,  // 0.01
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xC0,  // -2
};

// The int c keeps a 0xFF byte apart from EOF, which an unsigned char could not do.
Bytes ReadAll(FILE* file) {
  std::rewind(file);
  Bytes bytes;
  for (int c; (c = std::fgetc(file)) != EOF;) bytes.push_back(static_cast<unsigned char>(c));
  return bytes;
}

FILE* FileWith(const Bytes& bytes) {
  FILE* file = std::tmpfile();
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::rewind(file);
  return file;
}

TEST(MopInfo, WritesTheStoredFormByteForByte) {
  const MOPINFO_t info{301, 0.5, 0.01, -2};
  FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(MopInfoWrite(&info, file), 0);
  EXPECT_EQ(ReadAll(file), kGolden);
  std::fclose(file);
}

TEST(MopInfo, ReadsAnyVersion) {
  // Just the low byte of the version word changes; all three values, 0 included, must load the
  // same fields.
  for (unsigned char version : {1, 7, 0}) {
    Bytes bytes = kGolden;
    bytes[0] = version;
    FILE* file = FileWith(bytes);
    MOPINFO_t info{};
    EXPECT_EQ(MopInfoRead(&info, file), 0);
    EXPECT_EQ(info.opType, 301);
    EXPECT_EQ(info.stockAllowance, 0.5);
    EXPECT_EQ(info.insideTolerance, 0.01);
    EXPECT_EQ(info.outsideTolerance, -2);
    std::fclose(file);
  }
}

TEST(MopInfo, AShortReadKeepsTheObject) {
  // The full record has 4 + 4 + 3 x 8 = 32 bytes, so the cuts fall before the version, inside it,
  // right after the type and one byte before the end. At 31 the type was readable, yet opType must
  // stay 9: nothing is stored piecemeal.
  for (size_t length : {0, 3, 8, 31}) {
    SCOPED_TRACE(length);
    ScopedErrorRecorder errors;
    FILE* file = FileWith(Bytes(kGolden.begin(), kGolden.begin() + length));
    MOPINFO_t info{9, 1, 2, 3};
    EXPECT_EQ(MopInfoRead(&info, file), ERR_BINARY_READ);
    EXPECT_EQ(info.opType, 9);
    EXPECT_EQ(info.stockAllowance, 1);
    EXPECT_EQ(info.outsideTolerance, 3);
    EXPECT_EQ(errors.Records().back().code, ERR_BINARY_READ);
    std::fclose(file);
  }
}

TEST(MopInfo, NullsAndWriteFailures) {
  ScopedErrorRecorder errors;
  MOPINFO_t info{1, 2, 3, 4};
  EXPECT_EQ(MopInfoWrite(&info, nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(MopInfoRead(&info, nullptr), ERR_BAD_ARGUMENT);
  FILE* file = std::tmpfile();
  EXPECT_EQ(MopInfoWrite(nullptr, file), ERR_BAD_ARGUMENT);
  EXPECT_EQ(MopInfoRead(nullptr, file), ERR_BAD_ARGUMENT);
  std::fclose(file);
  // A stream opened for reading refuses output, which forces the write error without a full disk.
  FILE* readOnly = std::fopen("/dev/null", "r");
  ASSERT_NE(readOnly, nullptr);
  EXPECT_EQ(MopInfoWrite(&info, readOnly), ERR_BINARY_WRITE);
  std::fclose(readOnly);
}

TEST(MopInfo, CreateClearAndFree) {
  MOPINFO_t* info = nullptr;
  ASSERT_EQ(MopInfoCreate(&info), 0);
  EXPECT_EQ(info->opType, 0);
  info->opType = 5;
  info->insideTolerance = 1;
  MopInfoClear(info);
  EXPECT_EQ(info->opType, 0);
  EXPECT_EQ(info->insideTolerance, 0);
  // Freeing sets the caller's pointer to null, so the second call meets a null and must do
  // nothing.
  MopInfoFree(&info);
  EXPECT_EQ(info, nullptr);
  MopInfoFree(&info);
  MopInfoClear(nullptr);
}

}  // namespace
