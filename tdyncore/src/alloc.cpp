#include "alloc.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {
// The ordinal of the allocation the hook fails, 0 when the hook is off.
std::atomic<int64_t> failAt{0};
// Allocations since the hook was last set. While it is armed they are counted
// in one place, where the ordinal is decided; otherwise each of the first
// kCountSlots threads counts in a slot of its own: the face threads allocate
// at a high rate, and one shared counter would have them queue for its cache
// line.
std::atomic<int64_t> countedArmed{0};
struct alignas(64) CountSlot {
  std::atomic<int64_t> count{0};
};
constexpr int32_t kCountSlots = 64;
CountSlot countSlots[kCountSlots];
// Threads started after the first kCountSlots share this one.
CountSlot sharedSlot;
std::atomic<int64_t> nextCountSlot{0};

// The calling thread's count; own when no other thread ever writes it.
struct ThreadCounter {
  std::atomic<int64_t>* count;
  bool own;
};

ThreadCounter& Counter() {
  thread_local ThreadCounter counter = [] {
    const int64_t index = nextCountSlot.fetch_add(1, std::memory_order_relaxed);
    if (index < kCountSlots) return ThreadCounter{&countSlots[index].count, true};
    return ThreadCounter{&sharedSlot.count, false};
  }();
  return counter;
}

// A slot of the thread's own is counted up with a plain load and store: a
// locked add on every allocation took 5 % of the hole drivers' time
// (path2axis_holes_bench).
void CountOne() {
  const ThreadCounter& counter = Counter();
  if (counter.own) {
    counter.count->store(counter.count->load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  } else {
    counter.count->fetch_add(1, std::memory_order_relaxed);
  }
}

// True when this allocation is the one the hook is set to fail.
bool FaultNow() {
  int64_t at = failAt.load(std::memory_order_relaxed);
  if (at <= 0) {
    CountOne();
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
  sharedSlot.count.store(0, std::memory_order_relaxed);
  countedArmed.store(0, std::memory_order_relaxed);
  failAt.store(n, std::memory_order_relaxed);
}

int64_t AllocCount() {
  int64_t count = countedArmed.load(std::memory_order_relaxed);
  for (const CountSlot& slot : countSlots) count += slot.count.load(std::memory_order_relaxed);
  return count + sharedSlot.count.load(std::memory_order_relaxed);
}
