#include "alloc.h"

#include <atomic>
#include <cstdlib>

namespace {
// Atomic: faces are meshed on several threads, and every allocation counts.
std::atomic<int64_t> failAt{0};
std::atomic<int64_t> counted{0};

// True when this allocation is the one the hook is set to fail.
bool FaultNow() {
  const int64_t n = counted.fetch_add(1, std::memory_order_relaxed) + 1;
  int64_t at = failAt.load(std::memory_order_relaxed);
  if (at <= 0 || n != at) return false;
  return failAt.compare_exchange_strong(at, 0, std::memory_order_relaxed);
}
}  // namespace

void* AllocBytes(size_t size) { return FaultNow() ? nullptr : std::malloc(size); }

void* AllocZeroed(size_t count, size_t size) { return FaultNow() ? nullptr : std::calloc(count, size); }

void* AllocResize(void* block, size_t size) { return FaultNow() ? nullptr : std::realloc(block, size); }

void AllocFree(void* block) { std::free(block); }

void AllocFailAt(int64_t n) {
  failAt.store(n, std::memory_order_relaxed);
  counted.store(0, std::memory_order_relaxed);
}

int64_t AllocCount() { return counted.load(std::memory_order_relaxed); }
