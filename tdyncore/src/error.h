// Error codes and the process-wide error-report hook of the core.
#pragma once

#include <cstdint>

// Shared failure codes; modules add codes of their own below these.
enum ErrorCode : int32_t {
  ERR_OK = 0,
  ERR_FAILED = -1,        // generic failure, not found, version not supported
  ERR_BAD_ARGUMENT = -2,  // null record, index or size out of range
  ERR_DEGENERATE = -3,    // degenerate geometry; definition older than current
  ERR_NOT_PERPENDICULAR = -4,
  ERR_OUT_OF_MEMORY = -7,
  ERR_FILE_OPEN = -8,
  ERR_NULL_OBJECT = -9,  // null object or empty list
  ERR_COLLINEAR = -12,
  ERR_TEXT_WRITE = -16,
  ERR_BINARY_WRITE = -17,
  ERR_BINARY_READ = -18,
  ERR_MISSING_RECORD = -19,  // missing vertex or record
  ERR_CANCELLED = -20,
  ERR_Z_RANGE = -23,
  ERR_TRACE_OPEN = -26,
  ERR_TOO_SMALL = -33,  // value below 1e-6
};

// Called on every failing path with the code, the source file and the line.
// It does nothing unless a recorder is installed (tests install one).
void ErrorReport(int32_t code, const char* sourceFile, int32_t line);

using ErrorRecorder = void (*)(int32_t code, const char* sourceFile, int32_t line);

// Installs a recorder for ErrorReport (null removes it); returns the previous one.
ErrorRecorder ErrorSetRecorder(ErrorRecorder recorder);

// Report a failure detected here and return its code.
#define ERR_RETURN(code)                       \
  do {                                         \
    const int32_t errCode_ = (code);           \
    ErrorReport(errCode_, __FILE__, __LINE__); \
    return errCode_;                           \
  } while (0)

// Pass a callee's failure on unchanged (reporting it here too).
#define ERR_PASS(expr)                           \
  do {                                           \
    const int32_t errCode_ = (expr);             \
    if (errCode_ < 0) {                          \
      ErrorReport(errCode_, __FILE__, __LINE__); \
      return errCode_;                           \
    }                                            \
  } while (0)
