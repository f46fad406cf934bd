// Stand-ins for the Windows file handle calls, written on POSIX. POSIX does not
// lock files against other programs, so every file is shared as Windows'
// FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE would allow.
#pragma once

#include <cstdint>

#include "wintime.h"

using HANDLE = void*;
using DWORD = uint32_t;
using BOOL = int;

inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(-1);

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;

constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD FILE_SHARE_DELETE = 0x4;

constexpr DWORD CREATE_NEW = 1;
constexpr DWORD CREATE_ALWAYS = 2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD OPEN_ALWAYS = 4;
constexpr DWORD TRUNCATE_EXISTING = 5;

constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000u;  // needed to open a folder

// Opens or creates a file (a folder only with FILE_FLAG_BACKUP_SEMANTICS);
// INVALID_HANDLE_VALUE on failure. The security and template arguments are ignored.
HANDLE CreateFileW(const char16_t* path, DWORD access, DWORD shareMode, void* security, DWORD creation, DWORD flags,
                   HANDLE templateFile);

// Closes a handle from CreateFileW; 0 for an invalid handle.
BOOL CloseHandle(HANDLE handle);

// Reads the creation, last access and last write times; a null output is
// skipped. The creation time is the birth time where the file system keeps one,
// else the last status change. Result 1, or 0 on failure.
BOOL GetFileTime(HANDLE handle, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite);

// Hands the file descriptor of a handle over to the caller (who closes it) and
// frees the handle; -1 for an invalid handle.
int WinHandleReleaseFd(HANDLE handle);

// Remove the file at the path (as the other calls here take it: UTF-8, '\\'
// read as '/'). Only files: a folder is refused, as on Windows. 0, or -1 with
// errno set (EINVAL for a null or empty path).
int _wunlink(const char16_t* path);
int _wremove(const char16_t* path);
