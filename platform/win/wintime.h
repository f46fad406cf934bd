// Stand-ins for the Windows time records and the local clock.
#pragma once

#include <cstdint>

struct SYSTEMTIME {
  uint16_t wYear;
  uint16_t wMonth;      // 1..12
  uint16_t wDayOfWeek;  // 0 Sunday
  uint16_t wDay;
  uint16_t wHour;
  uint16_t wMinute;
  uint16_t wSecond;
  uint16_t wMilliseconds;
};

// 100-nanosecond intervals since 1 January 1601 (UTC), split in two halves.
struct FILETIME {
  uint32_t dwLowDateTime;
  uint32_t dwHighDateTime;
};

// The current local time to the millisecond.
void GetLocalTime(SYSTEMTIME* time);

// A POSIX time (seconds and nanoseconds since 1970, UTC) as a file time.
FILETIME WinFileTimeFromUnix(int64_t seconds, int64_t nanoseconds);

// The file time as one 64-bit count.
uint64_t WinFileTimeValue(const FILETIME& time);
