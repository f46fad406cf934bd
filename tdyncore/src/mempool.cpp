/*
 * Serves small requests by moving a cursor through blocks kept in a list, newest first.
 * MemPoolAlloc tries the front block and hands over to the slow path, which searches the other
 * blocks and at last links in a new one. Array and zeroed requests end in the same carving step,
 * MemBlockAlloc. Single pieces cannot be given back: a reset drops the further blocks and rewinds
 * the first, which lies inside the pool's own allocation and is freed with it.
 */
#include "mempool.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace {
// Half the 64-bit range, so that adding the rounding, the block record and the slack to an
// accepted request cannot wrap round to a small number.
constexpr uint64_t kMaxRequest = std::numeric_limits<uint64_t>::max() / 2;

// Relies on the alignment being a power of two: 13 + 7 = 20, and clearing the low three bits gives
// 16. 0 stays 0.
uint64_t RoundUp(uint64_t n) { return (n + MEMPOOL_ALIGN - 1) & ~uint64_t{MEMPOOL_ALIGN - 1}; }

char* AlignedCursor(char* start) {
  const auto address = reinterpret_cast<uintptr_t>(start);
  return start + (RoundUp(address) - address);
}

// Valid because links is the first member of MEMBLOCK_t. The pool's list head is not part of a
// block and must not be passed.
MEMBLOCK_t* BlockOf(DLINK_t* link) { return reinterpret_cast<MEMBLOCK_t*>(link); }

void SetUpBlock(MEMBLOCK_t* block, char* start, char* end) {
  DLinkInit(&block->links);
  block->start = start;
  block->end = end;
  block->cursor = AlignedCursor(start);
}

// A block for a request of n bytes; the record and the alignment slack come on top.
uint64_t GrowthBlockSize(uint64_t blockSize, uint64_t n) {
  const uint64_t need = n + sizeof(MEMBLOCK_t) + MEMPOOL_ALIGN;
  if (blockSize >= need) return blockSize;
  // With a blockSize of 100 and a need of 250 this gives (2 + 1) * 100 = 300.
  return (need / blockSize + 1) * blockSize;
}
}  // namespace

void* MemPoolSysAlloc(uint64_t size) { return malloc(size); }

void MemPoolSysFree(void* pointer) { free(pointer); }

MEMPOOL_t* MemPoolCreate(const char* name, uint64_t size, uint64_t blockSize) {
  if (size < sizeof(MEMPOOL_t)) return nullptr;
  auto* pool = static_cast<MEMPOOL_t*>(MemPoolSysAlloc(size));
  if (pool == nullptr) return nullptr;
  memset(pool, 0, sizeof(MEMPOOL_t));
  DLinkInit(&pool->blocks);
  char* data = reinterpret_cast<char*>(pool);
  SetUpBlock(&pool->firstBlock, data + sizeof(MEMPOOL_t), data + size);
  DLinkInsertAfter(&pool->blocks, &pool->firstBlock.links);
  MemPoolSetName(pool, name, blockSize);
  pool->totalBytes = size;
  return pool;
}

void MemPoolSetName(MEMPOOL_t* pool, const char* name, uint64_t blockSize) {
  // A block size of 0 would make the growth step divide by zero.
  pool->blockSize = (blockSize == 0) ? 1 : blockSize;
  memset(pool->name, 0, sizeof(pool->name));
  if (name != nullptr) strncpy(pool->name, name, MEMPOOL_NAME_LENGTH);
}

void MemPoolReset(MEMPOOL_t* pool) {
  while (pool->blocks.next != &pool->firstBlock.links) {
    DLINK_t* newest = pool->blocks.next;
    DLinkUnlink(newest);
    // The links open the record, so end minus their address is the size the block was allocated
    // with. It must be read before the block is freed.
    pool->totalBytes -= static_cast<uint64_t>(BlockOf(newest)->end - reinterpret_cast<char*>(newest));
    MemPoolSysFree(newest);
  }
  pool->firstBlock.cursor = AlignedCursor(pool->firstBlock.start);
}

void MemPoolDestroy(MEMPOOL_t** pool) {
  if (pool == nullptr || *pool == nullptr) return;
  MemPoolReset(*pool);
  MemPoolSysFree(*pool);
  *pool = nullptr;
}

void* MemBlockAlloc(MEMBLOCK_t* block, uint64_t n) {
  if (n > kMaxRequest) return nullptr;
  const uint64_t rounded = RoundUp(n);
  // Aligning the start can carry the cursor past the end of a tiny block; the unsigned difference
  // below would then look like a huge free space.
  if (block->cursor > block->end) return nullptr;
  if (static_cast<uint64_t>(block->end - block->cursor) < rounded) return nullptr;
  char* result = block->cursor;
  block->cursor += rounded;
  return result;
}

void* MemPoolAlloc(MEMPOOL_t* pool, uint64_t n) {
  if (void* piece = MemBlockAlloc(BlockOf(pool->blocks.next), n)) return piece;
  return MemPoolAllocSlow(pool, n);
}

void* MemPoolAllocSlow(MEMPOOL_t* pool, uint64_t n) {
  if (n > kMaxRequest) return nullptr;
  for (DLINK_t* link = pool->blocks.next; link != &pool->blocks; link = link->next) {
    if (void* piece = MemBlockAlloc(BlockOf(link), n)) return piece;
  }
  MEMBLOCK_t* block = MemPoolNewBlock(pool, GrowthBlockSize(pool->blockSize, n));
  return (block == nullptr) ? nullptr : MemBlockAlloc(block, n);
}

MEMBLOCK_t* MemPoolNewBlock(MEMPOOL_t* pool, uint64_t size) {
  if (size < sizeof(MEMBLOCK_t)) return nullptr;
  auto* block = static_cast<MEMBLOCK_t*>(MemPoolSysAlloc(size));
  if (block == nullptr) return nullptr;
  char* data = reinterpret_cast<char*>(block);
  SetUpBlock(block, data + sizeof(MEMBLOCK_t), data + size);
  DLinkInsertAfter(&pool->blocks, &block->links);
  pool->totalBytes += size;
  return block;
}

void* MemPoolAllocArray(MEMPOOL_t* pool, uint64_t count, uint64_t size) {
  uint64_t bytes = 0;
  if (__builtin_mul_overflow(count, size, &bytes)) return nullptr;
  return MemPoolAlloc(pool, bytes);
}

void* MemPoolAllocBytes(MEMPOOL_t* pool, uint64_t n) { return MemPoolAllocArray(pool, 1, n); }

void* MemPoolCalloc(MEMPOOL_t* pool, uint64_t count, uint64_t size) {
  void* piece = MemPoolAllocArray(pool, count, size);
  // The product cannot wrap here, since a wrapping one has already given null. Clearing is needed
  // because a reset pool hands out used memory again.
  if (piece != nullptr) memset(piece, 0, count * size);
  return piece;
}

void* MemPoolAllocZeroed(MEMPOOL_t* pool, uint64_t n) { return MemPoolCalloc(pool, 1, n); }

const char* MemPoolGetName(const MEMPOOL_t* pool) { return pool->name; }

uint64_t MemPoolGetTotalBytes(const MEMPOOL_t* pool) { return pool->totalBytes; }

uint64_t MemPoolGetUsedBytes(const MEMPOOL_t* pool) {
  uint64_t used = sizeof(MEMPOOL_t);
  for (const DLINK_t* link = pool->blocks.next; link != &pool->blocks; link = link->next) {
    const MEMBLOCK_t* block = reinterpret_cast<const MEMBLOCK_t*>(link);
    if (block != &pool->firstBlock) used += sizeof(MEMBLOCK_t);
    used += static_cast<uint64_t>(block->cursor - block->start);
  }
  return used;
}
