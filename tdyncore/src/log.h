// The diagnostic log: time-stamped lines appended to a text file, written only
// once a log file has been named.
#pragma once

#include <cstdint>

#include "wintime.h"

// Longest log file name kept; longer names are cut.
constexpr int32_t kLogMaxFileName = 1023;

// Writes the current local time as "month/day/year-hour:minute:second:millisecond",
// plain decimal numbers ("3/7/2024-9:5:3:12"). The buffer holds 48 characters.
void LogTimestamp(char16_t* buffer);

// The same text for a given time.
void LogFormatTimestamp(const SYSTEMTIME& time, char16_t* buffer);

// Appends "<time stamp>: <text>" and a line end to the log file; nothing while
// no file is named or when it cannot be opened. Result 0.
int32_t LogWrite(const char16_t* text);

// The same line appended to the given file. Result 0.
int32_t LogWriteToFile(const char16_t* path, const char16_t* text);

// Names the log file and deletes an existing file of that name, so that the log
// starts empty. Result: 0 for an empty name, else 0 when a file was deleted and
// -1 when there was none or it could not be deleted.
int32_t LogSetFile(const char16_t* path);
