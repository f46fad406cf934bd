/*
 * Appends time-stamped lines to a text file whose name is the only shared state, guarded by a
 * mutex. LogWrite takes a copy of that name and passes it to LogWriteToFile, which opens and
 * closes the file for each line. Until LogSetFile stores a name, LogWrite drops its text and still
 * returns 0.
 */
#include "log.h"

#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "file.h"
#include "ustr.h"
#include "winnls.h"

namespace {

std::mutex g_logMutex;
std::u16string g_logFileName;

// Returns a copy, so the lock is released before any file is opened.
std::u16string CurrentLogFile() {
  const std::lock_guard<std::mutex> lock(g_logMutex);
  return g_logFileName;
}

}  // namespace

void LogFormatTimestamp(const SYSTEMTIME& time, char16_t* buffer) {
  if (!buffer) return;
  const int32_t fields[] = {time.wMonth,  time.wDay,    time.wYear,        time.wHour,
                            time.wMinute, time.wSecond, time.wMilliseconds};
  const char16_t separators[] = {u'/', u'/', u'-', u':', u':', u':'};
  char16_t* at = buffer;
  // Seven fields take six separators; each separator overwrites the terminator that UStrLen just
  // found.
  for (size_t i = 0; i < std::size(fields); ++i) {
    UStrFromInt(fields[i], at, 10);
    at += UStrLen(at);
    if (i < std::size(separators)) *at++ = separators[i];
  }
  *at = u'\0';
}

void LogTimestamp(char16_t* buffer) {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  LogFormatTimestamp(now, buffer);
}

int32_t LogWrite(const char16_t* text) { return LogWriteToFile(CurrentLogFile().c_str(), text); }

int32_t LogWriteToFile(const char16_t* path, const char16_t* text) {
  if (!path || !*path) return 0;
  FILE* file = UStrFOpen(path, u"a+");
  if (!file) return 0;
  char16_t stamp[1024];
  LogTimestamp(stamp);
  FileWPrintf(file, u"%s: %s\n", stamp, text ? text : u"");
  std::fclose(file);
  return 0;
}

int32_t LogSetFile(const char16_t* path) {
  std::u16string name(path ? path : u"");
  if (name.size() > static_cast<size_t>(kLogMaxFileName)) name.resize(kLogMaxFileName);
  {
    const std::lock_guard<std::mutex> lock(g_logMutex);
    g_logFileName = name;
  }
  // The name is already stored, so a -1 below, as when no old file exists, still leaves logging
  // on.
  if (name.empty()) return 0;
  // unlink, unlike remove, leaves a folder of that name alone.
  return unlink(WinPathToNative(name.c_str()).c_str()) == 0 ? 0 : -1;
}
