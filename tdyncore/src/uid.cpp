#include "uid.h"

#include <atomic>

namespace {
std::atomic<int32_t> g_nextUid{0};
}

int32_t UidGetNext() { return g_nextUid.fetch_add(1, std::memory_order_relaxed); }

int32_t UidSetNext(int32_t value) {
  g_nextUid.store(value, std::memory_order_relaxed);
  return value;
}

int32_t UidRaiseNext(int32_t value) {
  int32_t current = g_nextUid.load(std::memory_order_relaxed);
  while (current < value && !g_nextUid.compare_exchange_weak(current, value, std::memory_order_relaxed)) {}
  return current < value ? value : current;
}
