/*
 * Writes formatted text to C streams and tests, dates, deletes and creates files by UTF-16 path.
 * The tests work by opening the file, so a file that cannot be read counts as absent, also for
 * FileDelete and FileIsWritable, which ask FileExists first. Failures show in three ways: a
 * negative result from the printing functions and FileDelete, a reported code from FileGetTime, an
 * exception from FileCreateDirectories.
 */
#include "file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdarg>
#include <filesystem>
#include <string>
#include <system_error>

#include "error.h"
#include "textconv.h"
#include "ustr.h"
#include "wformat.h"
#include "winfile.h"
#include "winnls.h"

int32_t FileWPrintf(FILE* stream, const char16_t* format, ...) {
  if (!stream || !format) return -1;
  std::u16string text;
  va_list args;
  va_start(args, format);
  const int32_t count = WFormatV(text, format, args);
  va_end(args);
  if (count < 0) return -1;
  const std::string bytes = TextConvWideToBytes(text);
  // After a short write some bytes may already be in the stream although the result is -1.
  if (std::fwrite(bytes.data(), 1, bytes.size(), stream) != bytes.size()) return -1;
  return count;
}

int32_t FilePrintf(FILE* stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int32_t written = FileVPrintf(stream, format, args);
  va_end(args);
  return written;
}

int32_t FileVPrintf(FILE* stream, const char* format, va_list args) {
  if (!stream || !format) return -1;
  // Must live until vfprintf returns: under a locale with a decimal comma 1.5 would come out as
  // 1,5.
  TextConvCLocaleScope cLocale;
  const int written = std::vfprintf(stream, format, args);
  return written < 0 ? -1 : written;
}

int32_t FileExists(const char16_t* path) {
  if (!path || !*path) return 0;
  return FileCanRead(path);
}

int32_t FileCanRead(const char16_t* path) {
  FILE* file = UStrFOpen(path, u"r");
  if (!file) return 0;
  std::fclose(file);
  return 1;
}

int32_t FileDelete(const char16_t* path) {
  if (!FileExists(path)) return 0;
  return unlink(WinPathToNative(path).c_str()) == 0 ? 0 : -1;
}

int32_t FileIsWritable(const char16_t* path) {
  if (!FileExists(path)) return 0;
  // Opened for writing without truncation, so the contents stay as they are.
  const int fd = open(WinPathToNative(path).c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  close(fd);
  return 1;
}

int32_t FileGetTime(const char16_t* path, FILETIME* lastWrite) {
  if (!path || !lastWrite) ERR_RETURN(ERR_NULL_OBJECT);
  // Windows semantics open a folder only with FILE_FLAG_BACKUP_SEMANTICS; the share flags let
  // others keep reading, writing or deleting it.
  HANDLE handle = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) ERR_RETURN(ERR_FAILED);
  FILETIME written{};
  const BOOL ok = GetFileTime(handle, nullptr, nullptr, &written);
  // Closed before ok is tested, so both outcomes release the handle.
  CloseHandle(handle);
  if (!ok) ERR_RETURN(ERR_FAILED);
  *lastWrite = written;
  return 0;
}

void FileCreateDirectories(const char16_t* path) {
  const std::string native = WinPathToNative(path);
  // The preset error makes an empty native path throw; for other paths it is cleared and
  // create_directories decides. A folder that already exists is no error.
  std::error_code error = std::make_error_code(std::errc::invalid_argument);
  if (!native.empty()) {
    error.clear();
    std::filesystem::create_directories(native, error);
  }
  if (error) throw std::filesystem::filesystem_error("create_directories(p): invalid argument", native, error);
}
