// File helpers: formatted wide output to a stream and the file tests.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "wintime.h"

// Formatted wide output (see wformat.h: "%s" takes a wide text), written one
// byte a character (units above 255 as '?'). Result: characters written, or a
// negative value on failure or for a null stream or format.
int32_t FileWPrintf(FILE* stream, const char16_t* format, ...);

// Narrow formatted output (fprintf in the C locale: "." whatever the process
// locale says). Result: bytes written, or a negative value on failure or for
// a null stream or format.
int32_t FilePrintf(FILE* stream, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The same with the arguments of a variadic caller.
int32_t FileVPrintf(FILE* stream, const char* format, va_list args) __attribute__((format(printf, 2, 0)));

// 1 when the path is not empty and the file opens for reading (it is opened
// and closed again), else 0.
int32_t FileExists(const char16_t* path);

// The same test without the check for an empty path.
int32_t FileCanRead(const char16_t* path);

// Deletes a file that FileExists finds: 0, or -1 when the deletion fails.
// 0 for a file that does not exist.
int32_t FileDelete(const char16_t* path);

// 1 when the file exists and can be opened for writing; its contents stay as they are.
int32_t FileIsWritable(const char16_t* path);

// The last write time of a file or folder. 0; -9 for a null path or output;
// -1 when the file cannot be opened or its times cannot be read.
[[nodiscard]] int32_t FileGetTime(const char16_t* path, FILETIME* lastWrite);

// Creates the folder and every missing parent. Throws
// std::filesystem::filesystem_error ("create_directories(p): invalid argument",
// with the system error code) when it cannot.
void FileCreateDirectories(const char16_t* path);
