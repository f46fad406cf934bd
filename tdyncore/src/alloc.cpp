#include "alloc.h"

#include <cstdlib>

namespace {
int64_t failAt = 0;
int64_t counted = 0;

// True when this allocation is the one the hook is set to fail.
bool FaultNow() {
  ++counted;
  if (failAt <= 0 || counted != failAt) return false;
  failAt = 0;
  return true;
}
}  // namespace

void* AllocBytes(size_t size) { return FaultNow() ? nullptr : std::malloc(size); }

void* AllocZeroed(size_t count, size_t size) { return FaultNow() ? nullptr : std::calloc(count, size); }

void* AllocResize(void* block, size_t size) { return FaultNow() ? nullptr : std::realloc(block, size); }

void AllocFree(void* block) { std::free(block); }

void AllocFailAt(int64_t n) {
  failAt = n;
  counted = 0;
}

int64_t AllocCount() { return counted; }
