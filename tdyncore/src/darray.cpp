#include "darray.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>

#include "alloc.h"
#include "error.h"

namespace {

// A block is one allocation: its list node, then its elements. The elements
// start at an offset aligned for any type, so that GetNext can step back from
// a block's first element to its node without walking the list.
constexpr size_t kBlockHeader =
    (sizeof(DARRAYBLOCK_t) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) * alignof(std::max_align_t);

// The sizes GetMemSize reports for the header and for each block's node.
constexpr int64_t kHeaderMemSize = 32;
constexpr int64_t kBlockMemSize = 24;

size_t SlotSize(const DARRAY_t* array) { return static_cast<size_t>(array->elementSize); }
size_t SlotSize(const DPTRARRAY_t*) { return sizeof(void*); }

// What the compare function of a sort receives for a slot.
const void* CompareKey(const DARRAY_t*, const void* slot) { return slot; }
const void* CompareKey(const DPTRARRAY_t*, const void* slot) { return *static_cast<void* const*>(slot); }

template <class A>
size_t BlockBytes(const A* array) {
  return static_cast<size_t>(array->blockSize) * SlotSize(array);
}

template <class A>
int32_t BlockCount(const A* array) {
  return array->capacity / array->blockSize;
}

// Null when the block would not fit in memory. Its slots are zero-filled
// unless `filled` is false.
template <class A>
DARRAYBLOCK_t* NewBlock(const A* array, bool filled) {
  if (SlotSize(array) > (SIZE_MAX - kBlockHeader) / static_cast<size_t>(array->blockSize)) {
    return nullptr;
  }
  const size_t bytes = kBlockHeader + BlockBytes(array);
  void* raw = filled ? AllocZeroed(1, bytes) : AllocBytes(bytes);
  if (raw == nullptr) return nullptr;
  auto* block = new (raw) DARRAYBLOCK_t{};
  block->data = static_cast<unsigned char*>(raw) + kBlockHeader;
  return block;
}

template <class A>
int32_t Grow(A* array, bool filled = true) {
  if (array == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The capacity is a 32-bit count: a block that would overflow it cannot be had.
  if (array->capacity > INT32_MAX - array->blockSize) ERR_RETURN(ERR_OUT_OF_MEMORY);
  DARRAYBLOCK_t* block = NewBlock(array, filled);
  if (block == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  BsListAppend(block, &array->blocks);
  array->capacity += array->blockSize;
  return 0;
}

template <class A>
int32_t Create(const A& prototype, A** out, bool filled = true) {
  if (out == nullptr || prototype.blockSize < 1) ERR_RETURN(ERR_BAD_ARGUMENT);
  auto* array = static_cast<A*>(AllocZeroed(1, sizeof(A)));
  if (array == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  *array = prototype;
  const int32_t grown = Grow(array, filled);
  if (grown < 0) {
    AllocFree(array);
    ERR_RETURN(grown);
  }
  *out = array;
  return 0;
}

template <class A>
void Free(A** array) {
  if (array == nullptr || *array == nullptr) return;
  BsListFreeAll(&(*array)->blocks);
  AllocFree(*array);
  *array = nullptr;
}

// The block at a 0-based position, walked from whichever end is nearer; null
// past the last block.
template <class A>
DARRAYBLOCK_t* BlockAt(const A* array, int32_t blockIndex) {
  const int32_t blockCount = BlockCount(array);
  if (array->blocks == nullptr || blockIndex < 0 || blockIndex >= blockCount) return nullptr;
  DARRAYBLOCK_t* block = array->blocks;
  if (blockIndex <= blockCount / 2) {
    for (int32_t i = 0; i < blockIndex; ++i) block = BsListNext(block);
  } else {
    for (int32_t i = blockCount; i > blockIndex; --i) block = BsListPrev(block);
  }
  return block;
}

// Address of slot index (below capacity), found by walking the blocks.
template <class A>
unsigned char* SlotAt(const A* array, int32_t index) {
  DARRAYBLOCK_t* block = BlockAt(array, index / array->blockSize);
  if (block == nullptr) return nullptr;
  return static_cast<unsigned char*>(block->data) + static_cast<size_t>(index % array->blockSize) * SlotSize(array);
}

template <class A>
unsigned char* UsedSlot(const A* array, int32_t index) {
  if (array == nullptr || index < 0 || index >= array->count) return nullptr;
  return SlotAt(array, index);
}

// The slot of the next append (below capacity). But after a clear it lies
// in the last block, the one before the first on the circular list: found
// there without dividing by the block size (the offset grid's build appends
// about a million pointers, path3axisvalley_bench).
template <class A>
unsigned char* AppendSlot(const A* array) {
  const int32_t lastStart = array->capacity - array->blockSize;
  if (array->count < lastStart) return SlotAt(array, array->count);
  const DARRAYBLOCK_t* last = BsListPrev(array->blocks);
  return static_cast<unsigned char*>(last->data) + static_cast<size_t>(array->count - lastStart) * SlotSize(array);
}

template <class A>
int32_t Append(const void* element, A* array) {
  if (array->count == array->capacity) ERR_PASS(Grow(array));
  std::memcpy(AppendSlot(array), element, SlotSize(array));
  ++array->count;
  if (array->count > array->highWater) array->highWater = array->count;
  return 0;
}

template <class A>
void* Next(const A* array, int32_t index, const void* previous) {
  if (array == nullptr || array->blocks == nullptr || index < 0) return nullptr;
  if (index == 0) return array->blocks->data;
  if (previous == nullptr) return nullptr;
  auto* previousSlot = static_cast<const unsigned char*>(previous);
  const size_t slotSize = SlotSize(array);
  if (index % array->blockSize != 0) return const_cast<unsigned char*>(previousSlot + slotSize);
  // previous is the last slot of its block; that block's node lies in front
  // of its first slot.
  const unsigned char* firstSlot = previousSlot - static_cast<size_t>(array->blockSize - 1) * slotSize;
  auto* block = reinterpret_cast<const DARRAYBLOCK_t*>(firstSlot - kBlockHeader);
  if (block->next == array->blocks) return nullptr;
  return static_cast<DARRAYBLOCK_t*>(block->next)->data;
}

template <class A>
int32_t Clear(A* array) {
  if (array == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  DARRAYBLOCK_t* block = array->blocks;
  for (int32_t i = 0; i < BlockCount(array); ++i, block = BsListNext(block)) {
    std::memset(block->data, 0, BlockBytes(array));
  }
  array->count = 0;
  array->highWater = 0;
  return 0;
}

template <class A>
int64_t MemSize(const A* array) {
  if (array == nullptr) return 0;
  const int64_t perBlock = static_cast<int64_t>(BlockBytes(array)) + kBlockMemSize;
  return kHeaderMemSize + static_cast<int64_t>(BlockCount(array)) * perBlock;
}

int32_t SwapSlots(const DARRAY_t* array, unsigned char* a, unsigned char* b) {
  const size_t bytes = SlotSize(array);
  void* scratch = AllocBytes(bytes);
  if (scratch == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  std::memcpy(scratch, a, bytes);
  std::memcpy(a, b, bytes);
  std::memcpy(b, scratch, bytes);
  AllocFree(scratch);
  return 0;
}

int32_t SwapSlots(const DPTRARRAY_t*, unsigned char* a, unsigned char* b) {
  auto* slotA = reinterpret_cast<void**>(a);
  auto* slotB = reinterpret_cast<void**>(b);
  void* kept = *slotA;
  *slotA = *slotB;
  *slotB = kept;
  return 0;
}

template <class A>
int32_t Swap(A* array, int32_t i, int32_t j) {
  if (array == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (i == j) return 0;
  unsigned char* a = UsedSlot(array, i);
  unsigned char* b = UsedSlot(array, j);
  if (a == nullptr || b == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(SwapSlots(array, a, b));
  return 0;
}

// Selection sort; a best is replaced only by an element that sorts strictly
// before it, so among equal elements the earliest is taken.
template <class A>
int32_t Sort(DArrayCompare compare, A* array) {
  if (array == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (compare == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  for (int32_t i = 0; i + 1 < array->count; ++i) {
    unsigned char* first = SlotAt(array, i);
    unsigned char* best = first;
    auto* slot = first;
    for (int32_t j = i + 1; j < array->count; ++j) {
      slot = static_cast<unsigned char*>(Next(array, j, slot));
      if (compare(CompareKey(array, best), CompareKey(array, slot)) > 0) best = slot;
    }
    if (best != first) ERR_PASS(SwapSlots(array, first, best));
  }
  return 0;
}

}  // namespace

int32_t DArrayCreate(uint64_t elementSize, int32_t blockSize, DARRAY_t** out) {
  if (elementSize == 0) ERR_RETURN(ERR_BAD_ARGUMENT);
  DARRAY_t prototype{};
  prototype.elementSize = elementSize;
  prototype.blockSize = blockSize;
  ERR_PASS(Create(prototype, out));
  return 0;
}

int32_t DArrayCreateUnfilled(uint64_t elementSize, int32_t blockSize, DARRAY_t** out) {
  if (elementSize == 0) ERR_RETURN(ERR_BAD_ARGUMENT);
  DARRAY_t prototype{};
  prototype.elementSize = elementSize;
  prototype.blockSize = blockSize;
  ERR_PASS(Create(prototype, out, false));
  return 0;
}

int32_t DArrayPtrCreate(int32_t blockSize, DPTRARRAY_t** out) {
  DPTRARRAY_t prototype{};
  prototype.blockSize = blockSize;
  ERR_PASS(Create(prototype, out));
  return 0;
}

void DArrayFree(DARRAY_t** array) { Free(array); }
void DArrayPtrFree(DPTRARRAY_t** array) { Free(array); }

int32_t DArrayAppendOutOfLine(const void* element, DARRAY_t* array) {
  if (array == nullptr || element == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(Append(element, array));
  return 0;
}

int32_t DArrayPtrAppendOutOfLine(void* pointer, DPTRARRAY_t* array) {
  if (array == nullptr || pointer == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ERR_PASS(Append(&pointer, array));
  return 0;
}

int32_t DArrayGrow(DARRAY_t* array) {
  ERR_PASS(Grow(array));
  return 0;
}

int32_t DArrayPtrGrow(DPTRARRAY_t* array) {
  ERR_PASS(Grow(array));
  return 0;
}

void* DArrayGet(const DARRAY_t* array, int32_t index) { return UsedSlot(array, index); }

void* DArrayPtrGet(const DPTRARRAY_t* array, int32_t index) {
  unsigned char* slot = UsedSlot(array, index);
  return slot == nullptr ? nullptr : *reinterpret_cast<void**>(slot);
}

void* DArrayGetNextOutOfLine(const DARRAY_t* array, int32_t index, const void* previous) {
  return Next(array, index, previous);
}

void** DArrayPtrGetNextOutOfLine(const DPTRARRAY_t* array, int32_t index, void* const* previous) {
  return static_cast<void**>(Next(array, index, previous));
}

void DArrayPtrSetAt(DPTRARRAY_t* array, int32_t index, void* pointer) {
  unsigned char* slot = UsedSlot(array, index);
  if (slot != nullptr) *reinterpret_cast<void**>(slot) = pointer;
}

int32_t DArrayClear(DARRAY_t* array) {
  ERR_PASS(Clear(array));
  return 0;
}

int32_t DArrayPtrClear(DPTRARRAY_t* array) {
  ERR_PASS(Clear(array));
  return 0;
}

int64_t DArrayGetMemSize(const DARRAY_t* array) { return MemSize(array); }
int64_t DArrayPtrGetMemSize(const DPTRARRAY_t* array) { return MemSize(array); }

int32_t DArraySort(DArrayCompare compare, DARRAY_t* array) {
  ERR_PASS(Sort(compare, array));
  return 0;
}

int32_t DArrayPtrSort(DArrayCompare compare, DPTRARRAY_t* array) {
  ERR_PASS(Sort(compare, array));
  return 0;
}

int32_t DArraySwap(DARRAY_t* array, int32_t i, int32_t j) {
  ERR_PASS(Swap(array, i, j));
  return 0;
}

int32_t DArrayPtrSwap(DPTRARRAY_t* array, int32_t i, int32_t j) {
  ERR_PASS(Swap(array, i, j));
  return 0;
}
