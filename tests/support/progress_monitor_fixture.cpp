/*
 * Counts Start and IsCancelled calls and lets the number of queries alone decide when cancelling
 * begins.
 */
#include "progress_monitor_fixture.h"

FakeProgressMonitor::FakeProgressMonitor(int32_t cancelFrom) : cancelFrom_(cancelFrom) {}

int32_t FakeProgressMonitor::Start() {
  ++startCalls_;
  return 0;
}

int32_t FakeProgressMonitor::IsCancelled() {
  ++cancelQueries_;
  // The current query is already counted: with cancelFrom 3, two calls answer 0 and the third
  // answers 1.
  return cancelFrom_ > 0 && cancelQueries_ >= cancelFrom_ ? 1 : 0;
}
