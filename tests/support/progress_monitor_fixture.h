// Test double of CProgressMonitor: counts the calls and answers a cancel from
// a chosen call of IsCancelled on.
#pragma once

#include <cstdint>

#include "progressmonitor.h"

class FakeProgressMonitor final : public CProgressMonitor {
 public:
  // cancelFrom: the 1-based IsCancelled call from which on it answers 1; 0
  // never cancels.
  explicit FakeProgressMonitor(int32_t cancelFrom = 0);

  int32_t Start() override;
  int32_t IsCancelled() override;

  int32_t StartCalls() const { return startCalls_; }
  int32_t CancelQueries() const { return cancelQueries_; }

 private:
  int32_t cancelFrom_;
  int32_t startCalls_ = 0;
  int32_t cancelQueries_ = 0;
};
