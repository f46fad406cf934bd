#include "alloc.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {
// The ordinal of the allocation the hook fails, 0 when the hook is off.
std::atomic<int64_t> failAt{0};
// Allocations since the hook was last set. While it is armed they are counted
// in one place, where the ordinal is decided; otherwise each thread counts in
// a slot of its own: the face threads allocate at a high rate, and one shared
// counter would have them queue for its cache line.
std::atomic<int64_t> countedArmed{0};
struct alignas(64) CountSlot {
  std::atomic<int64_t> count{0};
};
constexpr int32_t kCountSlots = 64;
CountSlot countSlots[kCountSlots];
std::atomic<int32_t> nextCountSlot{0};

std::atomic<int64_t>& ThreadCount() {
  thread_local std::atomic<int64_t>& count =
      countSlots[nextCountSlot.fetch_add(1, std::memory_order_relaxed) % kCountSlots].count;
  return count;
}

// True when this allocation is the one the hook is set to fail.
bool FaultNow() {
  int64_t at = failAt.load(std::memory_order_relaxed);
  if (at <= 0) {
    ThreadCount().fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  const int64_t n = countedArmed.fetch_add(1, std::memory_order_relaxed) + 1;
  if (n != at) return false;
  return failAt.compare_exchange_strong(at, 0, std::memory_order_relaxed);
}
}  // namespace

void* AllocBytes(size_t size) { return FaultNow() ? nullptr : std::malloc(size); }

// Up to this size a zeroed block comes from malloc and is cleared here: malloc
// serves small blocks from the thread's own cache, where calloc always goes
// to the arena under its lock (rings allocate a small node per point).
constexpr size_t kSmallZeroed = 512;

void* AllocZeroed(size_t count, size_t size) {
  if (FaultNow()) return nullptr;
  if (size != 0 && count <= kSmallZeroed / size) {
    void* block = std::malloc(count * size);
    if (block == nullptr) return nullptr;
    // GCC fuses a malloc followed by a zero fill into calloc, which undoes
    // the point above; the empty asm hides where the block came from.
    asm("" : "+r"(block));
    std::memset(block, 0, count * size);
    return block;
  }
  return std::calloc(count, size);
}

void* AllocResize(void* block, size_t size) { return FaultNow() ? nullptr : std::realloc(block, size); }

void AllocFree(void* block) { std::free(block); }

void AllocFailAt(int64_t n) {
  for (CountSlot& slot : countSlots) slot.count.store(0, std::memory_order_relaxed);
  countedArmed.store(0, std::memory_order_relaxed);
  failAt.store(n, std::memory_order_relaxed);
}

int64_t AllocCount() {
  int64_t count = countedArmed.load(std::memory_order_relaxed);
  for (const CountSlot& slot : countSlots) count += slot.count.load(std::memory_order_relaxed);
  return count;
}
