/*
 * Fills Windows time records from the POSIX clock and converts Unix times to file times. A file
 * time is a single 64-bit tick count stored as two 32-bit halves, which WinFileTimeFromUnix splits
 * and WinFileTimeValue joins again.
 */
#include "wintime.h"

#include <ctime>

namespace {
// Seconds from 1 January 1601 to 1 January 1970.
constexpr int64_t kEpochDifference = 11644473600;
}  // namespace

void GetLocalTime(SYSTEMTIME* time) {
  if (!time) return;
  timespec now{};
  // One clock reading supplies both the seconds and the milliseconds, so the two cannot disagree.
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  time->wYear = static_cast<uint16_t>(local.tm_year + 1900);
  time->wMonth = static_cast<uint16_t>(local.tm_mon + 1);
  time->wDayOfWeek = static_cast<uint16_t>(local.tm_wday);
  time->wDay = static_cast<uint16_t>(local.tm_mday);
  time->wHour = static_cast<uint16_t>(local.tm_hour);
  time->wMinute = static_cast<uint16_t>(local.tm_min);
  // A leap second reads as the last second of the minute, as Windows shows it.
  time->wSecond = static_cast<uint16_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
  time->wMilliseconds = static_cast<uint16_t>(now.tv_nsec / 1000000);
}

FILETIME WinFileTimeFromUnix(int64_t seconds, int64_t nanoseconds) {
  // The epoch shift comes before the unsigned cast, so times from 1601 to 1970, negative in Unix
  // seconds, still convert. 0 s and 500 ns give 116444736000000005.
  const uint64_t ticks =
      static_cast<uint64_t>(seconds + kEpochDifference) * 10000000u + static_cast<uint64_t>(nanoseconds / 100);
  return FILETIME{static_cast<uint32_t>(ticks & 0xFFFFFFFFu), static_cast<uint32_t>(ticks >> 32)};
}

uint64_t WinFileTimeValue(const FILETIME& time) {
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}
