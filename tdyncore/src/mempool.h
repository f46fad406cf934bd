// Memory pool: a named arena from which many small records are carved and
// which is released only as a whole (reset or destroy). Carving is a pointer
// bump in the newest block; when no block has room a new block is taken from
// the heap. Pieces are aligned to MEMPOOL_ALIGN bytes so pooled records may
// hold doubles and pointers. No lock: a pool belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dlink.h"

inline constexpr size_t MEMPOOL_ALIGN = 8;
inline constexpr size_t MEMPOOL_NAME_LENGTH = 31;

struct MEMBLOCK_t {
  DLINK_t links;  // in the pool's block list
  char* start;    // first byte of the block's data
  char* cursor;   // next free byte, a multiple of MEMPOOL_ALIGN
  char* end;      // one past the last byte
};

// One heap allocation: this record, then the first block's data.
struct MEMPOOL_t {
  char name[MEMPOOL_NAME_LENGTH + 1];
  uint64_t totalBytes;  // bytes taken from the heap: creation size plus further blocks
  uint64_t blockSize;   // size of further blocks, at least 1
  DLINK_t blocks;       // newest block first, the first block last
  MEMBLOCK_t firstBlock;
};

// The new pool of size bytes (record included), or null when size is below
// sizeof(MEMPOOL_t) or the heap refuses. A blockSize of 0 is taken as 1.
MEMPOOL_t* MemPoolCreate(const char* name, uint64_t size, uint64_t blockSize);
// Stores blockSize (0 taken as 1) and at most 31 characters of name (empty for null).
void MemPoolSetName(MEMPOOL_t* pool, const char* name, uint64_t blockSize);
// Releases every block and the pool; *pool becomes null. Null is ignored.
void MemPoolDestroy(MEMPOOL_t** pool);
// Releases every block but the first and empties the first; everything carved
// before is invalid afterwards.
void MemPoolReset(MEMPOOL_t* pool);
// n bytes (rounded up to MEMPOOL_ALIGN), or null when the heap refuses.
void* MemPoolAlloc(MEMPOOL_t* pool, uint64_t n);
// count * size bytes; null also when the product overflows.
void* MemPoolAllocArray(MEMPOOL_t* pool, uint64_t count, uint64_t size);
void* MemPoolAllocBytes(MEMPOOL_t* pool, uint64_t n);
// As MemPoolAllocArray, zeroed.
void* MemPoolCalloc(MEMPOOL_t* pool, uint64_t count, uint64_t size);
void* MemPoolAllocZeroed(MEMPOOL_t* pool, uint64_t n);
const char* MemPoolGetName(const MEMPOOL_t* pool);
uint64_t MemPoolGetTotalBytes(const MEMPOOL_t* pool);
// sizeof(MEMPOOL_t), plus sizeof(MEMBLOCK_t) for every further block, plus the
// bytes carved from every block.
uint64_t MemPoolGetUsedBytes(const MEMPOOL_t* pool);
// Carves n bytes (rounded up to MEMPOOL_ALIGN) from one block; null when they
// do not fit.
void* MemBlockAlloc(MEMBLOCK_t* block, uint64_t n);
// Tries every block from the newest to the oldest, then adds a block of
// blockSize bytes, or of the smallest multiple of blockSize above
// n + sizeof(MEMBLOCK_t) + MEMPOOL_ALIGN when blockSize is smaller than that.
void* MemPoolAllocSlow(MEMPOOL_t* pool, uint64_t n);
// A new block of size bytes (record included), linked in as the newest; null
// when the heap refuses.
MEMBLOCK_t* MemPoolNewBlock(MEMPOOL_t* pool, uint64_t size);
// The only calls to the heap: all pool memory passes through them.
void* MemPoolSysAlloc(uint64_t size);
void MemPoolSysFree(void* pointer);
