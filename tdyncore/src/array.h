// Growable arrays: ARRAY_t holds fixed-size elements copied in by value,
// PTRARRAY_t holds pointers it does not own.
//
// Callers read the fields directly: element i of an ARRAY_t lies at byte
// i * elementSize of data, item i of a PTRARRAY_t is items[i]. The field order
// and the 32-bit counters are part of the interface.
//
// Invariants: 0 <= count <= capacity; slots from count on are zero (null) except
// after ArrayCreateUninit; highWater >= count.
#pragma once

#include <cstdint>

#include "owned.h"

struct ARRAY_t {
  void* data;           // capacity * elementSize bytes, owned
  int32_t elementSize;  // bytes per element, at least 1
  int32_t count;        // elements in use
  int32_t capacity;     // elements the buffer holds
  int32_t highWater;    // largest count since creation or the last clear
  int32_t growBy;       // slots added when an append or insert finds the array full
};

struct PTRARRAY_t {
  void** items;  // capacity pointers, owned; what they point to is not
  int32_t count;
  int32_t capacity;
  int32_t highWater;
  int32_t growBy;
};

// Element comparator for the sorts: receives pointers to two slots.
using ArrayCompare = int (*)(const void* a, const void* b);

inline constexpr int32_t ARRAY_DEFAULT_GROW_BY = 5;

// Creation: -2 when elementSize or capacity is below 1 or out is null, -7 when
// out of memory; out is set only on success. growBy below 1 means 5.
int32_t ArrayCreate(int32_t elementSize, int32_t capacity, int32_t growBy, ARRAY_t** out);
int32_t ArrayCreateUninit(int32_t elementSize, int32_t capacity, int32_t growBy, ARRAY_t** out);  // buffer not zeroed
[[nodiscard]] int32_t PtrArrayCreate(int32_t capacity, int32_t growBy, PTRARRAY_t** out);

// Free the buffer and the record (null accepted); the caller's pointer is left,
// the items of a pointer array are not freed.
void ArrayFree(ARRAY_t* array);
void PtrArrayFree(PTRARRAY_t* array);
using ArrayPtr = Owned<ARRAY_t, ArrayFree>;
using PtrArrayPtr = Owned<PTRARRAY_t, PtrArrayFree>;

// Counters; 0 for null.
int32_t ArrayGetCount(const ARRAY_t* array);
int32_t PtrArrayGetCount(const PTRARRAY_t* array);
int64_t ArrayGetCapacityBytes(const ARRAY_t* array);
int64_t ArrayGetUsedBytes(const ARRAY_t* array);

// Append a copy of elementSize bytes / the item (null allowed); grows by growBy when full.
[[nodiscard]] int32_t ArrayAppend(const void* element, ARRAY_t* array);
[[nodiscard]] int32_t PtrArrayAppend(void* item, PTRARRAY_t* array);  // -9 for an array without a buffer
// Appends copies of count elements in one block, growing by growBy steps as
// count single appends would. -2 for a null array, a negative count, null
// elements with a count or elements inside the array's buffer; -7 (array
// unchanged).
[[nodiscard]] int32_t ArrayAppendMany(const void* elements, int32_t count, ARRAY_t* array);
// Insert at 0..count (count appends); -2 for a bad index or a null element/item.
[[nodiscard]] int32_t ArrayInsertAt(const void* element, int32_t index, ARRAY_t* array);
[[nodiscard]] int32_t PtrArrayInsertAt(void* item, int32_t index, PTRARRAY_t* array);
// Overwrite slot 0..count-1.
[[nodiscard]] int32_t ArraySetAt(int32_t index, const void* element, ARRAY_t* array);
[[nodiscard]] int32_t PtrArraySetAt(int32_t index, void* item, PTRARRAY_t* array);

// Removal keeps the order of the rest; -2 and the array unchanged for a null
// array or an index outside the used slots.
[[nodiscard]] int32_t ArrayRemoveAt(ARRAY_t* array, int32_t index);
[[nodiscard]] int32_t PtrArrayRemoveAt(PTRARRAY_t* array, int32_t index);
// Removes slots 0..lastIndex; removing all clears the array.
[[nodiscard]] int32_t ArrayRemoveFirst(ARRAY_t* array, int32_t lastIndex);
[[nodiscard]] int32_t PtrArrayRemoveFirst(PTRARRAY_t* array, int32_t lastIndex);
// Drops the slots from newCount on; newCount equal to count does nothing.
[[nodiscard]] int32_t ArrayTruncate(ARRAY_t* array, int32_t newCount);
[[nodiscard]] int32_t PtrArrayTruncate(PTRARRAY_t* array, int32_t newCount);
// As ArrayTruncate, the dropped slots left as they are: only for an array
// from ArrayCreateUninit, whose free slots no one reads.
[[nodiscard]] int32_t ArrayTruncateUninit(ARRAY_t* array, int32_t newCount);
// Zeroes every slot; count and highWater 0, capacity kept.
int32_t ArrayClear(ARRAY_t* array);
int32_t PtrArrayClear(PTRARRAY_t* array);

// Raise the capacity to n (new slots zeroed); 0 for null or when it already
// holds n, -7 when out of memory (array unchanged).
[[nodiscard]] int32_t ArrayReserve(ARRAY_t* array, int32_t n);
[[nodiscard]] int32_t PtrArrayReserve(PTRARRAY_t* array, int32_t n);
// Capacity becomes count (one slot for an empty array, so it stays usable).
[[nodiscard]] int32_t ArrayShrinkToFit(ARRAY_t* array);
[[nodiscard]] int32_t PtrArrayShrinkToFit(PTRARRAY_t* array);

// New array with the same elementSize, capacity, growBy, elements, count and highWater.
[[nodiscard]] int32_t ArrayCopy(const ARRAY_t* array, ARRAY_t** out);
[[nodiscard]] int32_t PtrArrayCopy(const PTRARRAY_t* array, PTRARRAY_t** out);  // the pointers, not what they point to
// Moves all elements of source behind those of destination; source ends empty.
// -2 for null, the same array twice or different element sizes; -7.
[[nodiscard]] int32_t ArrayMoveAppend(ARRAY_t* destination, ARRAY_t* source);
int32_t PtrArrayMoveAppend(PTRARRAY_t* destination, PTRARRAY_t* source);

int32_t ArrayReverse(ARRAY_t* array);
int32_t PtrArrayReverse(PTRARRAY_t* array);
// Exchange slots i and j (0..count-1); -7 when the temporary cannot be allocated.
int32_t ArraySwap(ARRAY_t* array, int32_t i, int32_t j);
int32_t PtrArraySwap(PTRARRAY_t* array, int32_t i, int32_t j);
// Quicksort: not stable, equal elements come out in any order. -2 for null.
int32_t ArraySort(ARRAY_t* array, ArrayCompare compare);
int32_t PtrArraySort(PTRARRAY_t* array, ArrayCompare compare);
