/*
 * Holds the recorder in an atomic pointer, loaded once per report so that the null test and call
 * agree.
 */
#include "error.h"

#include <atomic>

namespace {
std::atomic<ErrorRecorder> g_recorder{nullptr};
}

void ErrorReport(int32_t code, const char* sourceFile, int32_t line) {
  if (ErrorRecorder recorder = g_recorder.load(std::memory_order_relaxed)) {
    recorder(code, sourceFile, line);
  }
}

ErrorRecorder ErrorSetRecorder(ErrorRecorder recorder) { return g_recorder.exchange(recorder); }
