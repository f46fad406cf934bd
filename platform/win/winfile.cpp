/*
 * Maps Windows-style file handles onto POSIX descriptors. CreateFileW wraps an open descriptor in
 * a heap record whose address is the handle, and the other handle calls get the record back
 * through AsHandle. A handle must end in exactly one of CloseHandle, which closes the descriptor,
 * or WinHandleReleaseFd, which passes it on; both free the record. The removal calls work on paths
 * alone.
 */
#include "winfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "winnls.h"

namespace {

struct WinHandle_t {
  int fd;
};

WinHandle_t* AsHandle(HANDLE handle) {
  if (!handle || handle == INVALID_HANDLE_VALUE) return nullptr;
  return static_cast<WinHandle_t*>(handle);
}

int OpenFlags(DWORD access, DWORD creation) {
  int flags = O_CLOEXEC;
  if ((access & GENERIC_READ) && (access & GENERIC_WRITE)) {
    flags |= O_RDWR;
  } else if (access & GENERIC_WRITE) {
    flags |= O_WRONLY;
  } else {
    flags |= O_RDONLY;
  }
  // The creation values are an enumeration, not bits, so one case applies. The -1 for an unknown
  // value makes CreateFileW fail before it touches the file system.
  switch (creation) {
    case CREATE_NEW: return flags | O_CREAT | O_EXCL;
    case CREATE_ALWAYS: return flags | O_CREAT | O_TRUNC;
    case OPEN_ALWAYS: return flags | O_CREAT;
    case TRUNCATE_EXISTING: return flags | O_TRUNC;
    case OPEN_EXISTING: return flags;
    default: return -1;
  }
}

FILETIME FromTimespec(const statx_timestamp& t) { return WinFileTimeFromUnix(t.tv_sec, t.tv_nsec); }

}  // namespace

HANDLE CreateFileW(const char16_t* path, DWORD access, DWORD shareMode, void* security, DWORD creation, DWORD flags,
                   HANDLE templateFile) {
  const std::string native = WinPathToNative(path);
  const int openFlags = OpenFlags(access, creation);
  if (native.empty() || openFlags == -1) return INVALID_HANDLE_VALUE;
  const int fd = open(native.c_str(), openFlags, 0666);
  if (fd < 0) return INVALID_HANDLE_VALUE;
  struct stat info {};
  // The check runs on the open descriptor, not the path, so it describes the very object that was
  // opened.
  const bool isFolder = fstat(fd, &info) == 0 && S_ISDIR(info.st_mode);
  if (isFolder && !(flags & FILE_FLAG_BACKUP_SEMANTICS)) {
    close(fd);
    errno = EISDIR;
    return INVALID_HANDLE_VALUE;
  }
  return new WinHandle_t{fd};
}

BOOL CloseHandle(HANDLE handle) {
  WinHandle_t* h = AsHandle(handle);
  if (!h) return 0;
  const int result = close(h->fd);
  // The record is freed even when close reports an error, so the handle is dead after either
  // result.
  delete h;
  return result == 0 ? 1 : 0;
}

BOOL GetFileTime(HANDLE handle, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite) {
  WinHandle_t* h = AsHandle(handle);
  if (!h) return 0;
  struct statx info {};
  if (statx(h->fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &info) != 0) return 0;
  // stx_mask tells whether the file system really supplied a birth time; without that bit
  // stx_btime holds no usable value.
  if (creation) *creation = FromTimespec((info.stx_mask & STATX_BTIME) ? info.stx_btime : info.stx_ctime);
  if (lastAccess) *lastAccess = FromTimespec(info.stx_atime);
  if (lastWrite) *lastWrite = FromTimespec(info.stx_mtime);
  return 1;
}

int WinHandleReleaseFd(HANDLE handle) {
  WinHandle_t* h = AsHandle(handle);
  if (!h) return -1;
  const int fd = h->fd;
  // Frees only the record; the descriptor stays open for the caller.
  delete h;
  return fd;
}

int _wunlink(const char16_t* path) {
  const std::string native = WinPathToNative(path);
  if (native.empty()) {
    errno = EINVAL;
    return -1;
  }
  // unlink refuses folders (EISDIR), where remove would take an empty one.
  return unlink(native.c_str()) == 0 ? 0 : -1;
}

int _wremove(const char16_t* path) { return _wunlink(path); }
