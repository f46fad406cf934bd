/*
 * Collects reported errors in a per-thread list while a ScopedErrorRecorder is alive. The list is
 * shared by the recorders of a thread, and construction and destruction both clear it, so they
 * must not be nested.
 */
#include "error_recorder.h"

#include "error.h"

namespace {
thread_local std::vector<ErrorRecord> t_records;

void Record(int32_t code, const char* sourceFile, int32_t line) { t_records.push_back({code, sourceFile, line}); }
}  // namespace

ScopedErrorRecorder::ScopedErrorRecorder() {
  t_records.clear();
  ErrorSetRecorder(&Record);
}

ScopedErrorRecorder::~ScopedErrorRecorder() {
  ErrorSetRecorder(nullptr);
  t_records.clear();
}

const std::vector<ErrorRecord>& ScopedErrorRecorder::Records() const { return t_records; }

std::vector<int32_t> ScopedErrorRecorder::Codes() const {
  std::vector<int32_t> codes;
  for (const ErrorRecord& r : t_records) codes.push_back(r.code);
  return codes;
}

void ScopedErrorRecorder::Clear() { t_records.clear(); }
