/*
 * Runs the Win32-style file calls on real files in a scratch directory and checks their effects
 * with POSIX calls and whole-file reads. A handle from CreateFileW ends either in CloseHandle or
 * in WinHandleReleaseFd, which leaves the descriptor to the caller. The file tests each make their
 * own ScratchDir, so they share no state and can run in any order. The clock test needs no files.
 */
#include "winfile.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>

#include "scratch_dir.h"
#include "textconv.h"

TEST(WinFile, OpensFilesAndFoldersOnlyAsAsked) {
  ScratchDir dir;
  WriteBytes(dir.File("a.txt"), "abc");
  HANDLE file = CreateFileW(dir.WideFile("a.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_EQ(CloseHandle(file), 1);

  // Widened byte by byte, which is right only for an ASCII path; the non-ASCII name further down
  // goes through TextConvUtf8ToWide instead.
  const std::u16string folder(dir.Path().begin(), dir.Path().end());
  EXPECT_EQ(CreateFileW(folder.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  HANDLE folderHandle =
      CreateFileW(folder.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(folderHandle, INVALID_HANDLE_VALUE);
  EXPECT_EQ(CloseHandle(folderHandle), 1);

  EXPECT_EQ(CreateFileW(dir.WideFile("missing").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  // CREATE_NEW fails here because a.txt exists.
  EXPECT_EQ(CreateFileW(dir.WideFile("a.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(CloseHandle(INVALID_HANDLE_VALUE), 0);
  EXPECT_EQ(CloseHandle(nullptr), 0);
}

TEST(WinFile, CreateAlwaysTruncatesOpenExistingDoesNot) {
  ScratchDir dir;
  WriteBytes(dir.File("a.txt"), "abc");
  // Opened for writing but never written to, so a change in the contents can come only from the
  // disposition.
  HANDLE h = CreateFileW(dir.WideFile("a.txt").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_EQ(ReadBytes(dir.File("a.txt")), "abc");
  h = CreateFileW(dir.WideFile("a.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  EXPECT_EQ(ReadBytes(dir.File("a.txt")), "");
}

TEST(WinFile, LastWriteTimeIsTheModificationTime) {
  ScratchDir dir;
  WriteBytes(dir.File("a.txt"), "abc");
  // utimensat takes the access time first, then the modification time; the two differ so that
  // swapped outputs would show.
  const timespec times[2] = {{1700000000, 0}, {1710000000, 123456789}};
  ASSERT_EQ(utimensat(AT_FDCWD, dir.File("a.txt").c_str(), times, 0), 0);
  HANDLE h = CreateFileW(dir.WideFile("a.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FILETIME access{}, write{}, creation{};
  ASSERT_EQ(GetFileTime(h, &creation, &access, &write), 1);
  CloseHandle(h);
  // 1601 to 1970 is 11644473600 s; file times count 100 ns.
  EXPECT_EQ(WinFileTimeValue(write), (1710000000ull + 11644473600ull) * 10000000ull + 1234567ull);
  EXPECT_EQ(WinFileTimeValue(access), (1700000000ull + 11644473600ull) * 10000000ull);
  // utimensat can't set a creation time, so the test asks only that it isn't zero.
  EXPECT_GT(WinFileTimeValue(creation), 0u);
  EXPECT_EQ(GetFileTime(INVALID_HANDLE_VALUE, nullptr, nullptr, &write), 0);
}

TEST(WinFile, ReleasedDescriptorStaysOpen) {
  ScratchDir dir;
  WriteBytes(dir.File("a.txt"), "xyz");
  HANDLE h = CreateFileW(dir.WideFile("a.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  const int fd = WinHandleReleaseFd(h);
  ASSERT_GE(fd, 0);
  char buffer[3];
  // Reading all three bytes proves the descriptor outlived its handle; closing it is now the
  // test's job.
  EXPECT_EQ(read(fd, buffer, 3), 3);
  close(fd);
  EXPECT_EQ(WinHandleReleaseFd(INVALID_HANDLE_VALUE), -1);
}

TEST(WinTime, LocalTimeMatchesTheClock) {
  SYSTEMTIME now{};
  const time_t before = time(nullptr);
  GetLocalTime(&now);
  tm local{};
  localtime_r(&before, &local);
  EXPECT_EQ(now.wYear, local.tm_year + 1900);
  // The clock may move on between the two readings, so the finer fields are checked by range only.
  EXPECT_GE(now.wMonth, 1);
  EXPECT_LE(now.wMonth, 12);
  EXPECT_LT(now.wMilliseconds, 1000);
  EXPECT_LE(now.wSecond, 59);
  // Null output must be tolerated; returning at all is the check.
  GetLocalTime(nullptr);
}

TEST(WinFile, UnlinkAndRemoveTakeFilesOnly) {
  ScratchDir dir;
  for (auto remove : {&_wunlink, &_wremove}) {
    const std::string name = dir.File("a b\xC3\xA4.tmp");  // a non-ASCII name reaches the disk as UTF-8
    const std::u16string wide = TextConvUtf8ToWide(name);
    WriteBytes(name, "abc");
    EXPECT_EQ(remove(wide.c_str()), 0);
    EXPECT_NE(access(name.c_str(), F_OK), 0);
    EXPECT_EQ(remove(wide.c_str()), -1);  // gone already

    ASSERT_EQ(mkdir(dir.File("folder").c_str(), 0700), 0);
    // The folder is empty, and POSIX remove() would delete it, so a plain forward to that call
    // would fail here.
    EXPECT_EQ(remove(dir.WideFile("folder").c_str()), -1);
    EXPECT_EQ(access(dir.File("folder").c_str(), F_OK), 0);
    // Clears the folder so that mkdir succeeds again in the second pass.
    ASSERT_EQ(rmdir(dir.File("folder").c_str()), 0);

    EXPECT_EQ(remove(nullptr), -1);
    EXPECT_EQ(remove(u""), -1);
  }
}
