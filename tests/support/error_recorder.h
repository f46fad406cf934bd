// Test helper: records every ErrorReport call while it is alive.
#pragma once

#include <cstdint>
#include <vector>

struct ErrorRecord {
  int32_t code;
  const char* sourceFile;
  int32_t line;
};

class ScopedErrorRecorder {
 public:
  ScopedErrorRecorder();
  ~ScopedErrorRecorder();
  ScopedErrorRecorder(const ScopedErrorRecorder&) = delete;
  ScopedErrorRecorder& operator=(const ScopedErrorRecorder&) = delete;

  const std::vector<ErrorRecord>& Records() const;
  std::vector<int32_t> Codes() const;
  void Clear();
};
