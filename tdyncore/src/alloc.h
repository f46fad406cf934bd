// Heap allocation of the core, with a fault hook so that tests can make a
// chosen allocation fail and check that nothing half-built is handed out.
#pragma once

#include <cstddef>
#include <cstdint>

// malloc, calloc, realloc and free; the first three return null on failure
// (realloc then keeps the old block) or when the fault hook says so.
void* AllocBytes(size_t size);
void* AllocZeroed(size_t count, size_t size);
void* AllocResize(void* block, size_t size);
void AllocFree(void* block);

// Tests: the n-th allocation from now fails (1 = the next one), and every
// later one succeeds again; 0 turns the hook off. Not thread-safe.
void AllocFailAt(int64_t n);

// Tests: how many allocations were asked for since the hook was last set.
int64_t AllocCount();
