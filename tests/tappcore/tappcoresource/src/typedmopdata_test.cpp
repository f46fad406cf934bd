#include "typedmopdata.h"

#include <gtest/gtest.h>

#include <bit>
#include <memory>
#include <string>

#include "error.h"
#include "error_recorder.h"
#include "record_bytes.h"

namespace {

std::string Record(int32_t version, int32_t s1, int32_t s2, int32_t s3, uint32_t s4Low, int32_t s5) {
  std::string bytes;
  for (int32_t value : {version, s1, s2, s3, static_cast<int32_t>(s4Low), s5}) PutInt32(bytes, value);
  return bytes;
}

int32_t ReadInto(CTypedMOpData* data, const std::string& bytes) {
  return ReadFromBytes(bytes, [&](FILE* file) { return data->Read(file); });
}

}  // namespace

TEST(HoleMakingData, DefaultsAndTheirTwentyFourBytes) {
  const CHoleMakingMOpData data;
  EXPECT_EQ(data.GetTypeId(), 1);
  EXPECT_EQ(data.setting1, 1);
  EXPECT_TRUE(data.setting2);
  EXPECT_EQ(data.setting3, 3);
  EXPECT_EQ(data.setting4, 3.0);
  EXPECT_FALSE(data.setting5);
  // 3.0 is 0x4008000000000000: its low half is 0.
  EXPECT_EQ(BytesWritten([&](FILE* file) { return data.Write(file); }), Record(1, 1, 1, 3, 0, 0));

  CHoleMakingMOpData read;
  ASSERT_EQ(ReadInto(&read, Record(1, 1, 1, 3, 0, 0)), 0);
  EXPECT_EQ(read.setting4, 3.0);
}

TEST(HoleMakingData, SettingFourKeepsItsHighHalf) {
  CHoleMakingMOpData data;
  data.setting1 = -7;
  data.setting2 = false;
  data.setting3 = 40000;
  data.setting4 = 0.1;  // 0x3FB999999999999A
  data.setting5 = true;
  const std::string written = BytesWritten([&](FILE* file) { return data.Write(file); });
  EXPECT_EQ(written, Record(1, -7, 0, 40000, 0x9999999Au, 1));

  CHoleMakingMOpData read;  // high half of 3.0
  ASSERT_EQ(ReadInto(&read, written), 0);
  EXPECT_EQ(read.setting1, -7);
  EXPECT_FALSE(read.setting2);
  EXPECT_EQ(read.setting3, 40000);
  EXPECT_EQ(std::bit_cast<uint64_t>(read.setting4), 0x400800009999999Aull);
  EXPECT_TRUE(read.setting5);
  EXPECT_EQ(BytesWritten([&](FILE* file) { return read.Write(file); }), written);

  CHoleMakingMOpData same;
  same.setting4 = 0.1;
  ASSERT_EQ(ReadInto(&same, written), 0);
  EXPECT_EQ(same.setting4, 0.1);
}

TEST(HoleMakingData, FlagsComeFromTheLowByte) {
  CHoleMakingMOpData read;
  ASSERT_EQ(ReadInto(&read, Record(1, 1, 0x100, 3, 0, 0x2)), 0);
  EXPECT_FALSE(read.setting2);
  EXPECT_TRUE(read.setting5);
}

TEST(HoleMakingData, BadRecordsChangeNothing) {
  const std::string good = Record(1, 5, 0, 6, 7, 1);
  for (const std::string& bytes : {Record(2, 5, 0, 6, 7, 1), Record(0, 5, 0, 6, 7, 1), good.substr(0, 3),
                                   good.substr(0, 4), good.substr(0, 20), good.substr(0, 23)}) {
    ScopedErrorRecorder errors;
    CHoleMakingMOpData read;
    EXPECT_EQ(ReadInto(&read, bytes), ERR_BINARY_READ);
    EXPECT_EQ(read.setting1, 1);
    EXPECT_TRUE(read.setting2);
    EXPECT_EQ(read.setting3, 3);
    EXPECT_EQ(read.setting4, 3.0);
    EXPECT_FALSE(errors.Records().empty());
  }
  // Version 2 is refused after its four bytes alone.
  FILE* file = FileWith(Record(2, 5, 0, 6, 7, 1));
  CHoleMakingMOpData read;
  EXPECT_EQ(read.Read(file), ERR_BINARY_READ);
  EXPECT_EQ(std::ftell(file), 4);
  std::fclose(file);

  EXPECT_EQ(read.Read(nullptr), ERR_FILE_OPEN);
  EXPECT_EQ(read.Write(nullptr), ERR_FILE_OPEN);
  for (size_t capacity : {0, 4, 16, 23}) {
    ScopedMemoryArchive archive({}, capacity);
    EXPECT_EQ(read.Write(nullptr), ERR_BINARY_WRITE);
  }
}

TEST(HoleMakingData, CloneIsAnIndependentCopy) {
  CHoleMakingMOpData data;
  data.setting3 = 11;
  data.setting4 = -2.5;
  std::unique_ptr<CTypedMOpData> clone(data.Clone());
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->GetTypeId(), 1);
  auto* copy = dynamic_cast<CHoleMakingMOpData*>(clone.get());
  ASSERT_NE(copy, nullptr);
  data.setting3 = 0;
  EXPECT_EQ(copy->setting3, 11);
  EXPECT_EQ(copy->setting4, -2.5);
}
