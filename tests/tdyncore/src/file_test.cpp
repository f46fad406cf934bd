/*
 * Exercises the file helpers on real files in a scratch folder. Formatted output is read back as
 * raw bytes, while status, deletion, write time and folder creation are compared with what the
 * file system holds. Failing calls are checked by their result and, where a recorder is in place,
 * by the codes it collected. The helpers take UTF-16 paths; the checks reach the same files
 * through narrow ones.
 */
#include "file.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <filesystem>
#include <string>

#include "error.h"
#include "error_recorder.h"
#include "scratch_dir.h"
#include "unprivileged.h"
#include "ustr.h"

namespace {
const std::string kDataDir = std::string(TX_TEST_DATA_DIR) + "/textfile";
// Widens char by char, which is right for ASCII only; a multibyte UTF-8 character would come out
// as several units.
std::u16string Wide(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }
}  // namespace

TEST(FileWPrintf, WritesOneByteACharacterWithCrLfInTextMode) {
  ScratchDir dir;
  FILE* file = UStrFOpen(dir.WideFile("out.txt").c_str(), u"w");
  ASSERT_NE(file, nullptr);
  // The result counts characters before the line end is expanded: 4 for the word, 3 for " = ", 5
  // for "1.500" and 1 for the newline make 13.
  EXPECT_EQ(FileWPrintf(file, u"%s = %.3f\n", u"Caf\u00E9", 1.5), 13);
  EXPECT_EQ(FileWPrintf(file, u"%s %d\n", u"Next", 42), 8);
  // Closing flushes the buffered output; read earlier, the file could still be short.
  std::fclose(file);
  EXPECT_EQ(ReadBytes(dir.File("out.txt")), ReadBytes(kDataDir + "/written_crlf.txt"));
}

TEST(FileWPrintf, UnrepresentableCharactersAndBadArguments) {
  ScratchDir dir;
  FILE* file = UStrFOpen(dir.WideFile("out.bin").c_str(), u"wb");
  ASSERT_NE(file, nullptr);
  // The euro sign and U+0100 each become one '?', so with the x and the newline the count is 4.
  // Binary mode adds no carriage return.
  EXPECT_EQ(FileWPrintf(file, u"\u20AC%s\n", u"\u0100x"), 4);
  EXPECT_LT(FileWPrintf(nullptr, u"x"), 0);
  EXPECT_LT(FileWPrintf(file, nullptr), 0);
  std::fclose(file);
  EXPECT_EQ(ReadBytes(dir.File("out.bin")), "??x\n");
}

TEST(FilePrintf, NarrowOutputWithTheDotUnderAGermanLocaleAndCrLfInTextMode) {
  ScratchDir dir;
  FILE* file = UStrFOpen(dir.WideFile("narrow.txt").c_str(), u"w");
  ASSERT_NE(file, nullptr);
  // Null when the locale is not installed; the output is then checked under the current locale and
  // nothing needs restoring.
  const char* german = std::setlocale(LC_ALL, "de_DE.UTF-8");
  const int32_t written = FilePrintf(file, "GOTO/%f,%d\n", -1.5, 7);
  if (german) std::setlocale(LC_ALL, "C");
  // 5 for "GOTO/", 9 for "-1.500000", 2 for ",7" and 1 for the newline; the file holds 18 bytes
  // because of the added carriage return.
  EXPECT_EQ(written, 17);
  EXPECT_LT(FilePrintf(nullptr, "x"), 0);
  EXPECT_LT(FilePrintf(file, nullptr), 0);
  std::fclose(file);
  EXPECT_EQ(ReadBytes(dir.File("narrow.txt")), "GOTO/-1.500000,7\r\n");
}

TEST(FileTests, ExistsCanReadAndWritable) {
  ScratchDir dir;
  WriteBytes(dir.File("a.txt"), "contents");
  const std::u16string path = dir.WideFile("a.txt");
  EXPECT_EQ(FileExists(path.c_str()), 1);
  EXPECT_EQ(FileCanRead(path.c_str()), 1);
  EXPECT_EQ(FileIsWritable(path.c_str()), 1);
  // The writability test leaves the file as it was.
  EXPECT_EQ(ReadBytes(dir.File("a.txt")), "contents");

  const std::u16string folder = Wide(dir.Path());
  // A folder does exist, but it does not count as a file.
  EXPECT_EQ(FileExists(folder.c_str()), 0);
  EXPECT_EQ(FileIsWritable(folder.c_str()), 0);
  EXPECT_EQ(FileExists(dir.WideFile("none").c_str()), 0);
  EXPECT_EQ(FileIsWritable(dir.WideFile("none").c_str()), 0);
  EXPECT_EQ(FileExists(u""), 0);
  EXPECT_EQ(FileCanRead(u""), 0);
  EXPECT_EQ(FileExists(nullptr), 0);
  EXPECT_EQ(FileCanRead(nullptr), 0);
}

TEST(FileTests, ReadOnlyFileIsNotWritable) {
  ScratchDir dir;
  // Another user needs search permission on the folder to reach the file at all.
  chmod(dir.Path().c_str(), 0755);
  WriteBytes(dir.File("ro.txt"), "x");
  chmod(dir.File("ro.txt").c_str(), 0444);
  const std::u16string path = dir.WideFile("ro.txt");
  // Root may write in spite of mode 0444, so the checks run without its privileges.
  EXPECT_EQ(RunUnprivileged([&] { return FileExists(path.c_str()); }), 1);
  EXPECT_EQ(RunUnprivileged([&] { return FileIsWritable(path.c_str()); }), 0);
  EXPECT_EQ(RunUnprivileged([&] { return UStrFileWritable(path.c_str()); }), 0);
  EXPECT_EQ(ReadBytes(dir.File("ro.txt")), "x");
}

TEST(FileTests, DeleteOnlyWhatExists) {
  ScratchDir dir;
  WriteBytes(dir.File("a.txt"), "x");
  EXPECT_EQ(FileDelete(dir.WideFile("a.txt").c_str()), 0);
  EXPECT_EQ(FileExists(dir.WideFile("a.txt").c_str()), 0);
  // A missing file counts as deleted, and null or a folder also gives 0, so the result does not
  // tell whether anything was removed.
  EXPECT_EQ(FileDelete(dir.WideFile("a.txt").c_str()), 0);
  EXPECT_EQ(FileDelete(nullptr), 0);
  EXPECT_EQ(FileDelete(Wide(dir.Path()).c_str()), 0);
  EXPECT_TRUE(std::filesystem::is_directory(dir.Path()));
}

TEST(FileGetTime, ReportsTheLastWriteOfFilesAndFolders) {
  ScratchDir dir;
  WriteBytes(dir.File("a.txt"), "x");
  // The second entry is the write time. FILETIME counts 100 ns units from 1601, which is
  // 11644473600 s before 1970, so the 500 ns become the final 5.
  const timespec times[2] = {{1600000000, 0}, {1650000000, 500}};
  ASSERT_EQ(utimensat(AT_FDCWD, dir.File("a.txt").c_str(), times, 0), 0);
  ScopedErrorRecorder recorder;
  FILETIME lastWrite{};
  EXPECT_EQ(FileGetTime(dir.WideFile("a.txt").c_str(), &lastWrite), 0);
  EXPECT_EQ(WinFileTimeValue(lastWrite), (1650000000ull + 11644473600ull) * 10000000ull + 5);
  EXPECT_EQ(FileGetTime(Wide(dir.Path()).c_str(), &lastWrite), 0);
  EXPECT_TRUE(recorder.Codes().empty());
}

TEST(FileGetTime, FailuresAreReportedOnce) {
  ScratchDir dir;
  ScopedErrorRecorder recorder;
  FILETIME lastWrite{7, 7};
  EXPECT_EQ(FileGetTime(nullptr, &lastWrite), ERR_NULL_OBJECT);
  EXPECT_EQ(FileGetTime(u"x", nullptr), ERR_NULL_OBJECT);
  EXPECT_EQ(FileGetTime(dir.WideFile("none").c_str(), &lastWrite), -1);
  // One record per failing call, in call order.
  EXPECT_EQ(recorder.Codes(), (std::vector<int32_t>{ERR_NULL_OBJECT, ERR_NULL_OBJECT, ERR_FAILED}));
  EXPECT_EQ(lastWrite.dwLowDateTime, 7u);
}

TEST(FileCreateDirectories, CreatesEveryMissingParent) {
  ScratchDir dir;
  FileCreateDirectories(dir.WideFile("a/b\\c").c_str());
  EXPECT_TRUE(std::filesystem::is_directory(dir.File("a/b/c")));
  // A tree that is already there is no error; an exception here would fail the test.
  FileCreateDirectories(dir.WideFile("a/b/c").c_str());
}

TEST(FileCreateDirectories, ThrowsTheFileSystemError) {
  ScratchDir dir;
  // A regular file stands where a parent folder is needed, so the creation cannot succeed.
  WriteBytes(dir.File("file"), "x");
  try {
    FileCreateDirectories(dir.WideFile("file/sub").c_str());
    FAIL() << "no exception";
  } catch (const std::filesystem::filesystem_error& error) {
    EXPECT_NE(std::string(error.what()).find("create_directories(p): invalid argument"), std::string::npos);
    EXPECT_NE(error.code().value(), 0);
  }
  EXPECT_THROW(FileCreateDirectories(nullptr), std::filesystem::filesystem_error);
}
