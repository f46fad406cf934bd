#include "uid.h"

#include <atomic>

#include "error.h"

namespace {
std::atomic<int32_t> g_nextUid{0};
}

int32_t UidGetNext() {
  int32_t current = g_nextUid.load(std::memory_order_relaxed);
  // Compare and swap instead of a plain increment, so that a counter at its
  // end stays there instead of wrapping to negative ids.
  do {
    if (current < 0 || current > UID_LAST) ERR_RETURN(ERR_FAILED);
  } while (!g_nextUid.compare_exchange_weak(current, current + 1, std::memory_order_relaxed));
  return current;
}

int32_t UidSetNext(int32_t value) {
  g_nextUid.store(value, std::memory_order_relaxed);
  return value;
}

int32_t UidRaiseNext(int32_t value) {
  int32_t current = g_nextUid.load(std::memory_order_relaxed);
  while (current < value && !g_nextUid.compare_exchange_weak(current, value, std::memory_order_relaxed)) {}
  return current < value ? value : current;
}
