// Test helper: the allocator's fault hook (AllocFailAt) is process-wide, and
// the later tests of a program would fail where it points. A test that arms
// it holds this guard, which turns the hook off on every way out, an
// assertion that ends the test early included.
#pragma once

#include "alloc.h"

struct AllocHookGuard {
  AllocHookGuard() = default;
  ~AllocHookGuard() { AllocFailAt(0); }
  AllocHookGuard(const AllocHookGuard&) = delete;
  AllocHookGuard& operator=(const AllocHookGuard&) = delete;
};
