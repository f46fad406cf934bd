// Heap allocation of the core, with a fault hook so that tests can make a
// chosen allocation fail and check that nothing half-built is handed out.
#pragma once

#include <cstddef>
#include <cstdint>

#include "owned.h"

// malloc, calloc, realloc and free; the first three return null on failure
// (realloc then keeps the old block) or when the fault hook says so.
void* AllocBytes(size_t size);
void* AllocZeroed(size_t count, size_t size);
void* AllocResize(void* block, size_t size);
void AllocFree(void* block);
// A block of Ts from AllocBytes, AllocZeroed or AllocResize.
template <class T>
using AllocPtr = Owned<T, AllocFree>;
// AllocResize of a held block (T[] holders); false, the block kept as it
// was, when memory runs out.
template <class T>
[[nodiscard]] bool AllocResizeOwned(size_t size, AllocPtr<T>* block) {
  void* resized = AllocResize(block->get(), size);
  if (resized == nullptr) return false;
  (void)block->release();  // AllocResize freed it or handed it back as resized
  block->reset(static_cast<typename AllocPtr<T>::pointer>(resized));
  return true;
}

// Tests: the n-th allocation from now fails (1 = the next one), and every
// later one succeeds again; 0 turns the hook off. Not thread-safe.
void AllocFailAt(int64_t n);

// Tests: how many allocations were asked for since the hook was last set.
int64_t AllocCount();
