// Block arrays: growable arrays stored as a chain of fixed-size blocks.
// DARRAY_t holds elements of a fixed byte size, DPTRARRAY_t holds pointers it
// does not own. A full array gets one more block and never reallocates, so
// the address of an element stays valid for the array's whole life.
//
// Element i lies in block i / blockSize (0-based, in list order) at position
// i % blockSize. Invariants: 0 <= count <= capacity; capacity is a multiple of
// blockSize; new and cleared blocks are zero-filled, but for the first block
// of an array made by DArrayCreateUnfilled.
//
// Lookup by index walks the block list; to visit every element use
// DArrayGetNext / DArrayPtrGetNext, which step without a walk.
#pragma once

#include <cstdint>
#include <cstring>

#include "bslist.h"

// One block of the circular block list.
struct DARRAYBLOCK_t : BSNODE_t {
  void* data;  // blockSize zeroed elements (or pointer slots)
};

struct DARRAY_t {
  DARRAYBLOCK_t* blocks;  // first block of the circular list, null when none
  uint64_t elementSize;   // bytes per element
  int32_t count;          // elements in use
  int32_t highWater;      // largest count since creation or the last clear
  int32_t capacity;       // blocks x blockSize
  int32_t blockSize;      // elements per block, at least 1
};

struct DPTRARRAY_t {
  DARRAYBLOCK_t* blocks;  // blocks of blockSize pointer slots
  int32_t count;
  int32_t highWater;
  int32_t capacity;
  int32_t blockSize;
};

// Result above 0: the first element sorts after the second. DArraySort passes
// element addresses, DArrayPtrSort the stored pointers.
using DArrayCompare = int32_t (*)(const void* a, const void* b);

// New array with one zeroed block. 0; -2 for a block size below 1, an element
// size of 0 or a null out; -7 (nothing kept). *out is set only on success.
[[nodiscard]] int32_t DArrayCreate(uint64_t elementSize, int32_t blockSize, DARRAY_t** out);
[[nodiscard]] int32_t DArrayPtrCreate(int32_t blockSize, DPTRARRAY_t** out);
// DArrayCreate with the first block not zero-filled: its slots hold what the
// allocator left there until they are appended, for arrays whose readers
// read only the elements appended. The fill is a tenth of the work of a mesh
// offset build's record arrays, each made in one block for the whole mesh
// (path3axisvalley_bench).
[[nodiscard]] int32_t DArrayCreateUnfilled(uint64_t elementSize, int32_t blockSize, DARRAY_t** out);

// Frees every block and the header (not what stored pointers point to);
// *array becomes null; null is ignored.
void DArrayFree(DARRAY_t** array);
void DArrayPtrFree(DPTRARRAY_t** array);

// Copies elementSize bytes from element / stores pointer at position count,
// adding a block first when full. 0; -2 for a null array, element or pointer;
// -7 with the array unchanged.
[[nodiscard]] inline int32_t DArrayAppend(const void* element, DARRAY_t* array);
[[nodiscard]] inline int32_t DArrayPtrAppend(void* pointer, DPTRARRAY_t* array);
// The appends for every case but a free slot in the last block: a full
// array grows, a cleared one finds the slot by walking its blocks, and a
// null argument is reported.
[[nodiscard]] int32_t DArrayAppendOutOfLine(const void* element, DARRAY_t* array);
[[nodiscard]] int32_t DArrayPtrAppendOutOfLine(void* pointer, DPTRARRAY_t* array);

// Appends one zeroed block. 0; -2 null array; -7 with the array unchanged.
[[nodiscard]] int32_t DArrayGrow(DARRAY_t* array);
[[nodiscard]] int32_t DArrayPtrGrow(DPTRARRAY_t* array);

// The address of element index / the pointer stored at index; null for a null
// array or an index outside 0..count-1.
void* DArrayGet(const DARRAY_t* array, int32_t index);
void* DArrayPtrGet(const DPTRARRAY_t* array, int32_t index);

// The address of element / slot index, given the address of element / slot
// index - 1 (ignored for index 0): one step further inside a block, the first
// of the next block when index starts a block. Null when there is no such
// block, for a null array or a negative index.
inline void* DArrayGetNext(const DARRAY_t* array, int32_t index, const void* previous);
inline void** DArrayPtrGetNext(const DPTRARRAY_t* array, int32_t index, void* const* previous);
// The steps for every case but one inside a block: the first element, the
// first of the next block and the refusals.
void* DArrayGetNextOutOfLine(const DARRAY_t* array, int32_t index, const void* previous);
void** DArrayPtrGetNextOutOfLine(const DPTRARRAY_t* array, int32_t index, void* const* previous);

// Stores pointer at index when index is in 0..count-1; otherwise does nothing.
void DArrayPtrSetAt(DPTRARRAY_t* array, int32_t index, void* pointer);

// Zero-fills every block; count and highWater 0; the blocks stay. 0; -2 null.
[[nodiscard]] int32_t DArrayClear(DARRAY_t* array);
[[nodiscard]] int32_t DArrayPtrClear(DPTRARRAY_t* array);

// Bytes held: 32 + per block (blockSize x element size + 24), with 8-byte
// pointer slots; 32 with no block; 0 for a null array.
[[nodiscard]] int64_t DArrayGetMemSize(const DARRAY_t* array);
[[nodiscard]] int64_t DArrayPtrGetMemSize(const DPTRARRAY_t* array);

// Ascending selection sort: among equal elements the earliest is taken first
// (not stable: swaps carry elements past equal ones). 0; -9 null array;
// -2 null compare; -7 from a swap.
[[nodiscard]] int32_t DArraySort(DArrayCompare compare, DARRAY_t* array);
[[nodiscard]] int32_t DArrayPtrSort(DArrayCompare compare, DPTRARRAY_t* array);

// Exchanges elements i and j. 0 at once when i = j; -2 for a null array or
// an index outside 0..count-1; -7 when no swap buffer can be had
// (DArraySwap only).
[[nodiscard]] int32_t DArraySwap(DARRAY_t* array, int32_t i, int32_t j);
[[nodiscard]] int32_t DArrayPtrSwap(DPTRARRAY_t* array, int32_t i, int32_t j);

// The appends and the steps of the common case inline: the offset grid's
// build and the mesh offset lists append over a million elements for the
// cutting tool's context of path3axisvalley_bench, and its valley scans step
// through the grid's cell lists some two million times.
namespace darray_detail {

// Whether GetNext steps from previous to the slot after it in its block.
template <class A>
bool StepsInsideBlock(const A* array, int32_t index, const void* previous) {
  return array != nullptr && array->blocks != nullptr && previous != nullptr && index > 0 &&
         index % array->blockSize != 0;
}

// The free slot after the last element when it lies in the last block, else
// null.
template <class A>
unsigned char* LastBlockSlot(const A* array, size_t slotSize) {
  const int32_t lastStart = array->capacity - array->blockSize;
  if (array->count == array->capacity || array->count < lastStart) return nullptr;
  const auto* last = static_cast<const DARRAYBLOCK_t*>(array->blocks->prev);
  return static_cast<unsigned char*>(last->data) + static_cast<size_t>(array->count - lastStart) * slotSize;
}

template <class A>
void CountAppended(A* array) {
  ++array->count;
  if (array->count > array->highWater) array->highWater = array->count;
}

}  // namespace darray_detail

inline int32_t DArrayAppend(const void* element, DARRAY_t* array) {
  if (array == nullptr || element == nullptr) return DArrayAppendOutOfLine(element, array);
  const auto size = static_cast<size_t>(array->elementSize);
  unsigned char* slot = darray_detail::LastBlockSlot(array, size);
  if (slot == nullptr) return DArrayAppendOutOfLine(element, array);
  std::memcpy(slot, element, size);
  darray_detail::CountAppended(array);
  return 0;
}

inline int32_t DArrayPtrAppend(void* pointer, DPTRARRAY_t* array) {
  if (array == nullptr || pointer == nullptr) return DArrayPtrAppendOutOfLine(pointer, array);
  unsigned char* slot = darray_detail::LastBlockSlot(array, sizeof(void*));
  if (slot == nullptr) return DArrayPtrAppendOutOfLine(pointer, array);
  std::memcpy(slot, &pointer, sizeof(void*));
  darray_detail::CountAppended(array);
  return 0;
}

inline void* DArrayGetNext(const DARRAY_t* array, int32_t index, const void* previous) {
  if (!darray_detail::StepsInsideBlock(array, index, previous)) return DArrayGetNextOutOfLine(array, index, previous);
  return const_cast<unsigned char*>(static_cast<const unsigned char*>(previous) + array->elementSize);
}

inline void** DArrayPtrGetNext(const DPTRARRAY_t* array, int32_t index, void* const* previous) {
  if (!darray_detail::StepsInsideBlock(array, index, previous)) return DArrayPtrGetNextOutOfLine(array, index, previous);
  return const_cast<void**>(previous + 1);
}
