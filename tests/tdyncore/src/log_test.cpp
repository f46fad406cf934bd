/*
 * Runs the logger against real files in a scratch folder and reads the bytes back. LogSetFile sets
 * the name that later LogWrite calls use, so that name is shared state between tests, while
 * LogWriteToFile is given its file on each call. The timestamp tests touch no file.
 */
#include "log.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <regex>
#include <string>

#include "scratch_dir.h"
#include "ustr.h"

namespace {
std::string Narrow(const char16_t* text) {
  std::string out;
  for (; *text; ++text) out.push_back(static_cast<char>(*text));
  return out;
}

class LogTest : public ::testing::Test {
 protected:
  // The log name outlives a test, so it is reset here, while dir_ still exists.
  void TearDown() override { LogSetFile(u""); }
  ScratchDir dir_;
};

const std::regex kLine(R"(\d{1,2}/\d{1,2}/\d{4}-\d{1,2}:\d{1,2}:\d{1,2}:\d{1,3}: )");
}  // namespace

TEST(LogTimestamp, PlainNumbersWithoutLeadingZeros) {
  // SYSTEMTIME keeps the day of the week between month and day: in {2024, 3, 4, 7, ...} the 4 is
  // Thursday, and the text must read 3/7.
  const struct {
    SYSTEMTIME time;
    const char16_t* text;
  } cases[] = {
      {{2024, 3, 4, 7, 9, 5, 3, 12}, u"3/7/2024-9:5:3:12"},
      {{2025, 1, 3, 1, 0, 0, 0, 0}, u"1/1/2025-0:0:0:0"},
      {{1999, 12, 5, 31, 23, 59, 59, 999}, u"12/31/1999-23:59:59:999"},
  };
  for (const auto& c : cases) {
    char16_t buffer[48];
    LogFormatTimestamp(c.time, buffer);
    EXPECT_EQ(std::u16string(buffer), c.text);
  }
  char16_t now[48];
  LogTimestamp(now);
  // kLine ends in the separator of a log line, which the bare timestamp lacks, so it is added for
  // the full match.
  EXPECT_TRUE(std::regex_match(Narrow(now) + ": ", kLine)) << Narrow(now);
}

TEST_F(LogTest, WritesNothingWithoutAFileName) {
  EXPECT_EQ(LogSetFile(u""), 0);
  EXPECT_EQ(LogWrite(u"lost"), 0);
  EXPECT_EQ(LogWriteToFile(nullptr, u"lost"), 0);
  EXPECT_EQ(LogWriteToFile(u"", u"lost"), 0);
}

TEST_F(LogTest, SetFileStartsTheLogEmpty) {
  WriteBytes(dir_.File("run.log"), "old contents\n");
  EXPECT_EQ(LogSetFile(dir_.WideFile("run.log").c_str()), 0);
  EXPECT_EQ(ReadBytes(dir_.File("run.log")), "");
  EXPECT_EQ(LogWrite(u"Start Z-level \u00FC"), 0);
  EXPECT_EQ(LogWrite(u"End"), 0);
  const std::string contents = ReadBytes(dir_.File("run.log"));
  // The letter U+00FC must arrive as the single byte 0xFC, and lines end in CR LF.
  const std::regex expected(R"((\S+): Start Z-level \xFC\r\n(\S+): End\r\n)");
  EXPECT_TRUE(std::regex_match(contents, expected)) << contents;
  // No file to delete gives -1, and the name is set all the same.
  EXPECT_EQ(LogSetFile(dir_.WideFile("other.log").c_str()), -1);
  EXPECT_EQ(LogWrite(u"x"), 0);
  EXPECT_FALSE(ReadBytes(dir_.File("other.log")).empty());
}

TEST_F(LogTest, WriteToFileAppendsAndIgnoresUnopenableFiles) {
  EXPECT_EQ(LogWriteToFile(dir_.WideFile("a.log").c_str(), u"one"), 0);
  // Null text still adds a line, hence two line ends below.
  EXPECT_EQ(LogWriteToFile(dir_.WideFile("a.log").c_str(), nullptr), 0);
  const std::string contents = ReadBytes(dir_.File("a.log"));
  EXPECT_EQ(std::count(contents.begin(), contents.end(), '\n'), 2);
  EXPECT_NE(contents.find(": one\r\n"), std::string::npos);
  EXPECT_EQ(LogWriteToFile(dir_.WideFile("missing/a.log").c_str(), u"x"), 0);
}

TEST_F(LogTest, OverlongFileNamesAreCut) {
  const std::u16string name = dir_.WideFile("") + std::u16string(1100, u'n');
  EXPECT_EQ(LogSetFile(name.c_str()), -1);
  EXPECT_EQ(LogWrite(u"x"), 0);  // the cut name cannot be made: nothing happens
}

TEST_F(LogTest, SetFileNeverDeletesAFolder) {
  const std::string folder = dir_.File("sub");
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  EXPECT_EQ(LogSetFile(dir_.WideFile("sub").c_str()), -1);
  struct stat info {};
  EXPECT_EQ(stat(folder.c_str(), &info), 0);
  EXPECT_EQ(LogWrite(u"x"), 0);
}
