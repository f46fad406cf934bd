/*
 * Implements growable arrays for two records, one with elements of a size chosen at run time and
 * one with pointers. The templates in the unnamed namespace work on raw slots and reach the record
 * through Layout; the exported functions add the argument checks that differ between the two and
 * pass the call on. Whatever enlarges a buffer goes through Reserve, and a successful resize may
 * move the buffer, so slot addresses taken earlier are stale afterwards. The count is raised only
 * once the new bytes are in place, and slots given up are zeroed, except by ArrayTruncateUninit.
 */
#include "array.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "alloc.h"
#include "error.h"

namespace {

// The two records differ only in where the buffer lives and how wide a slot
// is; the slot operations below are written once over this view.
template <class A>
struct Layout;

// The slot width is known only at run time here, so it is read from the record on each call.
template <>
struct Layout<ARRAY_t> {
  static unsigned char* Bytes(const ARRAY_t* array) { return static_cast<unsigned char*>(array->data); }
  static size_t SlotSize(const ARRAY_t* array) { return static_cast<size_t>(array->elementSize); }
  static void SetBuffer(ARRAY_t* array, void* buffer) { array->data = buffer; }
};

// The slot width is the size of a pointer; the slot operations move the pointers about as plain
// bytes and never follow them.
template <>
struct Layout<PTRARRAY_t> {
  static unsigned char* Bytes(const PTRARRAY_t* array) { return reinterpret_cast<unsigned char*>(array->items); }
  static size_t SlotSize(const PTRARRAY_t*) { return sizeof(void*); }
  static void SetBuffer(PTRARRAY_t* array, void* buffer) { array->items = static_cast<void**>(buffer); }
};

// Address of a slot, without a bounds check. The index is widened before the multiplication, so
// with a 64-bit size_t slot 600,000,000 of 8-byte elements correctly lies at byte 4,800,000,000,
// which 32 bits could not hold.
template <class A>
unsigned char* Slot(const A* array, int64_t index) {
  return Layout<A>::Bytes(array) + static_cast<size_t>(index) * Layout<A>::SlotSize(array);
}

template <class A>
size_t SlotBytes(const A* array, int64_t slots) {
  return static_cast<size_t>(slots) * Layout<A>::SlotSize(array);
}

// Zeroes slots [first, first + slots); an empty range touches nothing, not even a null buffer.
template <class A>
void ZeroSlots(A* array, int64_t first, int64_t slots) {
  if (slots > 0) std::memset(Slot(array, first), 0, SlotBytes(array, slots));
}

// Returns an empty pointer instead of throwing when memory runs out, so that callers can report an
// error code.
std::unique_ptr<unsigned char[]> NewScratch(size_t bytes) {
  return std::unique_ptr<unsigned char[]>(new (std::nothrow) unsigned char[bytes]);
}

// Exchanges two slots through scratch, which must hold at least bytes bytes. The slots must be
// different ones, because memcpy does not allow overlapping ranges.
void SwapSlots(unsigned char* a, unsigned char* b, size_t bytes, unsigned char* scratch) {
  std::memcpy(scratch, a, bytes);
  std::memcpy(a, b, bytes);
  std::memcpy(b, scratch, bytes);
}

// Raises the capacity to exactly the requested number of slots and never lowers it; a null array
// or a smaller request counts as success. The parameter has 64 bits so that callers can add
// without overflow and leave the range check to this function.
template <class A>
int32_t Reserve(A* array, int64_t slots) {
  if (array == nullptr || slots <= array->capacity) return 0;
  if (slots > INT32_MAX) ERR_RETURN(ERR_OUT_OF_MEMORY);
  // realloc keeps the old buffer on failure, so the array stays as it was.
  void* buffer = AllocResize(Layout<A>::Bytes(array), SlotBytes(array, slots));
  // The record still points to the old buffer here, so returning early leaves it usable.
  if (buffer == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  Layout<A>::SetBuffer(array, buffer);
  // The old capacity marks where the new slots begin, so it is saved before being overwritten:
  // growing from 10 to 15 zeroes slots 10 to 14.
  const int32_t oldCapacity = array->capacity;
  array->capacity = static_cast<int32_t>(slots);
  ZeroSlots(array, oldCapacity, slots - oldCapacity);
  return 0;
}

// Makes room for one more slot, by growBy slots at a time.
template <class A>
int32_t GrowForOne(A* array) {
  if (array->count < array->capacity) return 0;
  // The field can be written directly by callers, so a step below 1 is replaced here as well as at
  // creation; a step of 0 would add no room.
  const int32_t step = array->growBy >= 1 ? array->growBy : ARRAY_DEFAULT_GROW_BY;
  ERR_PASS(Reserve(array, static_cast<int64_t>(array->capacity) + step));
  return 0;
}

// Takes a freshly written slot into use. The high-water mark follows the count upwards only;
// removing elements does not lower it, clearing does.
template <class A>
void CountOneMore(A* array) {
  ++array->count;
  if (array->count > array->highWater) array->highWater = array->count;
}

// Inserts the slot's bytes at index (0..count); the bytes must not lie in the array's buffer.
template <class A>
int32_t InsertSlot(A* array, const void* slot, int32_t index) {
  // Growth comes first because it may move the buffer; the slot addresses below are formed
  // afterwards.
  ERR_PASS(GrowForOne(array));
  // Shifts the tail up by one to open a gap. With 5 elements and index 2, slots 2 to 4 move to 3
  // to 5; memmove is needed because the ranges overlap. At index == count there is no tail to
  // move.
  if (index < array->count) {
    std::memmove(Slot(array, index + 1), Slot(array, index), SlotBytes(array, array->count - index));
  }
  std::memcpy(Slot(array, index), slot, Layout<A>::SlotSize(array));
  CountOneMore(array);
  return 0;
}

template <class A>
bool IsUsedIndex(const A* array, int32_t index) {
  return index >= 0 && index < array->count;
}

// Wipes the whole capacity rather than just the used slots, so that leftovers behind the count go
// too. The buffer itself is kept.
template <class A>
int32_t Clear(A* array) {
  if (array == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ZeroSlots(array, 0, array->capacity);
  array->count = 0;
  array->highWater = 0;
  return 0;
}

template <class A>
int32_t RemoveAt(A* array, int32_t index) {
  if (array == nullptr || !IsUsedIndex(array, index)) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Number of elements after the removed one. With 5 elements and index 1 it is 3: slots 2 to 4
  // move down to 1 to 3, and the stale duplicate in slot 4 is zeroed.
  const int32_t behind = array->count - index - 1;
  if (behind > 0) std::memmove(Slot(array, index), Slot(array, index + 1), SlotBytes(array, behind));
  ZeroSlots(array, array->count - 1, 1);
  --array->count;
  return 0;
}

template <class A>
int32_t RemoveFirst(A* array, int32_t lastIndex) {
  if (array == nullptr || !IsUsedIndex(array, lastIndex)) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Removing everything also resets the high-water mark, which a partial removal leaves alone.
  if (lastIndex == array->count - 1) return Clear(array);
  const int32_t removed = lastIndex + 1;
  const int32_t kept = array->count - removed;
  std::memmove(Slot(array, 0), Slot(array, removed), SlotBytes(array, kept));
  // The range from kept to the old count is exactly removed slots long. With 5 elements and
  // lastIndex 1, slots 2 to 4 move to 0 to 2, then slots 3 and 4 are zeroed, while count still
  // holds the old value.
  ZeroSlots(array, kept, removed);
  array->count = kept;
  return 0;
}

template <class A>
int32_t Truncate(A* array, int32_t newCount, bool zero = true) {
  if (array == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Truncating to the current count has nothing to drop; it is not a failure.
  if (newCount == array->count) return 0;
  // Can only shorten: a negative count or one above the current count is refused.
  if (!IsUsedIndex(array, newCount)) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (zero) ZeroSlots(array, newCount, array->count - newCount);
  array->count = newCount;
  return 0;
}

template <class A>
int32_t ShrinkToFit(A* array) {
  if (array == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // An empty array keeps one slot so that it keeps a buffer for later appends.
  const int32_t slots = array->count > 0 ? array->count : 1;
  // There is nothing to give back here. Reserve does something only for an empty record of
  // capacity 0, which gets its one slot.
  if (slots >= array->capacity) {
    ERR_PASS(Reserve(array, slots));
    return 0;
  }
  // Resizing down keeps the used slots, since slots is at least count. The new address must be
  // stored even when shrinking, because the block may move.
  void* buffer = AllocResize(Layout<A>::Bytes(array), SlotBytes(array, slots));
  if (buffer == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  Layout<A>::SetBuffer(array, buffer);
  array->capacity = slots;
  return 0;
}

// Copies source's slots behind those of destination and empties source, which keeps its buffer,
// capacity and high-water mark. Both must have the same slot size; this template does not check
// it, ArrayMoveAppend does.
template <class A>
int32_t MoveAppend(A* destination, A* source) {
  if (destination == nullptr || source == nullptr || destination == source) ERR_RETURN(ERR_BAD_ARGUMENT);
  // The sum is formed in 64 bits, so two large counts cannot wrap round; Reserve refuses a total
  // above INT32_MAX. Growth is to the exact total, not in growBy steps, and happens before either
  // array is changed.
  const int64_t total = static_cast<int64_t>(destination->count) + source->count;
  if (total >= destination->capacity) ERR_PASS(Reserve(destination, total));
  if (source->count > 0) {
    std::memcpy(Slot(destination, destination->count), Slot(source, 0), SlotBytes(source, source->count));
  }
  // For a pointer array this leaves each pointer in destination alone, so the two arrays do not
  // both refer to the same items.
  ZeroSlots(source, 0, source->count);
  destination->count = static_cast<int32_t>(total);
  if (destination->count > destination->highWater) destination->highWater = destination->count;
  source->count = 0;
  return 0;
}

template <class A>
int32_t Reverse(A* array) {
  if (array == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (array->count < 2) return 0;
  const size_t bytes = Layout<A>::SlotSize(array);
  auto scratch = NewScratch(bytes);
  if (!scratch) ERR_RETURN(ERR_OUT_OF_MEMORY);
  // Swaps from both ends towards the middle. With 5 elements, 0 goes with 4 and 1 with 3, while
  // slot 2 stays; the two slots are therefore never the same one.
  for (int32_t i = 0; i < array->count / 2; ++i) {
    SwapSlots(Slot(array, i), Slot(array, array->count - 1 - i), bytes, scratch.get());
  }
  return 0;
}

template <class A>
int32_t Swap(A* array, int32_t i, int32_t j) {
  if (array == nullptr || !IsUsedIndex(array, i) || !IsUsedIndex(array, j)) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Beyond saving work, this keeps SwapSlots from copying a slot onto itself.
  if (i == j) return 0;
  const size_t bytes = Layout<A>::SlotSize(array);
  auto scratch = NewScratch(bytes);
  if (!scratch) ERR_RETURN(ERR_OUT_OF_MEMORY);
  SwapSlots(Slot(array, i), Slot(array, j), bytes, scratch.get());
  return 0;
}

// The comparator receives slot addresses. For a pointer array that is the address of a pointer, so
// it must dereference once more to reach the item.
template <class A>
int32_t Sort(A* array, ArrayCompare compare) {
  if (array == nullptr || compare == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (array->count > 1) {
    std::qsort(Layout<A>::Bytes(array), static_cast<size_t>(array->count), Layout<A>::SlotSize(array), compare);
  }
  return 0;
}

// Shared by both ways of creating an element array. The record is always zeroed, which sets count
// and highWater to 0; zeroed decides only about the buffer.
int32_t CreateArray(int32_t elementSize, int32_t capacity, int32_t growBy, bool zeroed, ARRAY_t** out) {
  if (elementSize < 1 || capacity < 1 || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  auto* array = static_cast<ARRAY_t*>(AllocZeroed(1, sizeof(ARRAY_t)));
  if (array == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  const size_t slotSize = static_cast<size_t>(elementSize);
  const size_t slots = static_cast<size_t>(capacity);
  array->data = zeroed ? AllocZeroed(slots, slotSize) : AllocBytes(slots * slotSize);
  // The record is released by hand because nothing else refers to it yet, and out is left
  // untouched.
  if (array->data == nullptr) {
    std::free(array);
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  array->elementSize = elementSize;
  array->capacity = capacity;
  array->growBy = growBy >= 1 ? growBy : ARRAY_DEFAULT_GROW_BY;
  *out = array;
  return 0;
}

// A copy of an element that lies in the array's own buffer, which growing or
// shifting would move under the caller's pointer.
int32_t DetachFromBuffer(const ARRAY_t* array, const void*& element, std::unique_ptr<unsigned char[]>& holder) {
  // Addresses are compared as integers, because ordering pointers into unrelated objects with <
  // has no defined result in C++.
  const auto address = reinterpret_cast<uintptr_t>(element);
  const auto begin = reinterpret_cast<uintptr_t>(array->data);
  // The range covers the whole capacity, as a pointer into a free slot would be left dangling by a
  // move just the same.
  const auto end = begin + SlotBytes(array, array->capacity);
  if (array->data == nullptr || address < begin || address >= end) return 0;
  // The holder belongs to the caller and must live until the insert has finished, because element
  // is redirected into it. For an element outside the buffer the holder stays empty and element is
  // unchanged.
  holder = NewScratch(Layout<ARRAY_t>::SlotSize(array));
  if (!holder) ERR_RETURN(ERR_OUT_OF_MEMORY);
  std::memcpy(holder.get(), element, Layout<ARRAY_t>::SlotSize(array));
  element = holder.get();
  return 0;
}

}  // namespace

int32_t ArrayCreate(int32_t elementSize, int32_t capacity, int32_t growBy, ARRAY_t** out) {
  return CreateArray(elementSize, capacity, growBy, true, out);
}

int32_t ArrayCreateUninit(int32_t elementSize, int32_t capacity, int32_t growBy, ARRAY_t** out) {
  return CreateArray(elementSize, capacity, growBy, false, out);
}

int32_t PtrArrayCreate(int32_t capacity, int32_t growBy, PTRARRAY_t** out) {
  if (capacity < 1 || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  auto* array = static_cast<PTRARRAY_t*>(AllocZeroed(1, sizeof(PTRARRAY_t)));
  if (array == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  array->items = static_cast<void**>(AllocZeroed(static_cast<size_t>(capacity), sizeof(void*)));
  if (array->items == nullptr) {
    std::free(array);
    ERR_RETURN(ERR_OUT_OF_MEMORY);
  }
  array->capacity = capacity;
  array->growBy = growBy >= 1 ? growBy : ARRAY_DEFAULT_GROW_BY;
  *out = array;
  return 0;
}

// Frees the buffer before the record that holds its address. Both are released with std::free, so
// their memory has to come from the malloc family.
void ArrayFree(ARRAY_t* array) {
  if (array == nullptr) return;
  std::free(array->data);
  std::free(array);
}

void PtrArrayFree(PTRARRAY_t* array) {
  if (array == nullptr) return;
  std::free(array->items);
  std::free(array);
}

int32_t ArrayGetCount(const ARRAY_t* array) { return array != nullptr ? array->count : 0; }
int32_t PtrArrayGetCount(const PTRARRAY_t* array) { return array != nullptr ? array->count : 0; }

// Widened before multiplying, since capacity times element size can exceed 32 bits.
int64_t ArrayGetCapacityBytes(const ARRAY_t* array) {
  return array != nullptr ? static_cast<int64_t>(array->capacity) * array->elementSize : 0;
}

int64_t ArrayGetUsedBytes(const ARRAY_t* array) {
  return array != nullptr ? static_cast<int64_t>(array->count) * array->elementSize : 0;
}

int32_t ArrayAppend(const void* element, ARRAY_t* array) {
  if (array == nullptr || element == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // With room left nothing moves: the element is copied straight into the
  // first free slot (memmove, as it may itself lie in the buffer). Hot
  // loops append far more often than they grow. An element written in that
  // slot already (the tip segments' slicing does so) is not copied onto itself.
  if (array->count < array->capacity) {
    void* slot = Slot(array, array->count);
    if (slot != element) std::memmove(slot, element, Layout<ARRAY_t>::SlotSize(array));
    CountOneMore(array);
    return 0;
  }
  // The array is full, so the slower path copies the element aside if it lies in the buffer, then
  // grows.
  return ArrayInsertAt(element, array->count, array);
}

int32_t ArrayAppendMany(const void* elements, int32_t count, ARRAY_t* array) {
  if (array == nullptr || count < 0 || (elements == nullptr && count > 0)) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (count == 0) return 0;
  // Growing would free elements taken from the buffer itself.
  const auto* from = static_cast<const unsigned char*>(elements);
  const unsigned char* buffer = Layout<ARRAY_t>::Bytes(array);
  // Refused even when there is room and nothing would move, so the outcome does not depend on how
  // full the array happens to be.
  if (buffer != nullptr && from >= buffer && from < buffer + SlotBytes(array, array->capacity)) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const int64_t total = static_cast<int64_t>(array->count) + count;
  if (total > array->capacity) {
    const int64_t step = array->growBy >= 1 ? array->growBy : ARRAY_DEFAULT_GROW_BY;
    // Rounds the shortfall up to whole steps. With capacity 10, step 5 and a total of 17, (7 + 4)
    // / 5 gives 2 steps and a capacity of 20.
    const int64_t steps = (total - array->capacity + step - 1) / step;
    ERR_PASS(Reserve(array, array->capacity + steps * step));
  }
  std::memcpy(Slot(array, array->count), elements, SlotBytes(array, count));
  array->count = static_cast<int32_t>(total);
  if (array->count > array->highWater) array->highWater = array->count;
  return 0;
}

int32_t PtrArrayAppend(void* item, PTRARRAY_t* array) {
  if (array == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (array->items == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (array->count < array->capacity) {
    array->items[array->count] = item;
    CountOneMore(array);
    return 0;
  }
  // The slot's content is the pointer itself, so the address of the parameter is passed. It is a
  // local variable outside the buffer and needs no detaching.
  ERR_PASS(InsertSlot(array, &item, array->count));
  return 0;
}

int32_t ArrayInsertAt(const void* element, int32_t index, ARRAY_t* array) {
  if (array == nullptr || element == nullptr || index < 0 || index > array->count) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  // Declared at function level so that the copy outlives InsertSlot, which reads element after the
  // buffer may have moved.
  std::unique_ptr<unsigned char[]> holder;
  ERR_PASS(DetachFromBuffer(array, element, holder));
  ERR_PASS(InsertSlot(array, element, index));
  return 0;
}

// Unlike PtrArrayAppend, a null item is refused here.
int32_t PtrArrayInsertAt(void* item, int32_t index, PTRARRAY_t* array) {
  if (array == nullptr || item == nullptr || index < 0 || index > array->count) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  ERR_PASS(InsertSlot(array, &item, index));
  return 0;
}

int32_t ArraySetAt(int32_t index, const void* element, ARRAY_t* array) {
  if (array == nullptr || element == nullptr || !IsUsedIndex(array, index)) ERR_RETURN(ERR_BAD_ARGUMENT);
  // memmove: the element may be a slot of this very array.
  std::memmove(Slot(array, index), element, Layout<ARRAY_t>::SlotSize(array));
  return 0;
}

// Null is accepted as an item. The pointer previously in the slot is overwritten without being
// freed.
int32_t PtrArraySetAt(int32_t index, void* item, PTRARRAY_t* array) {
  if (array == nullptr || !IsUsedIndex(array, index)) ERR_RETURN(ERR_BAD_ARGUMENT);
  array->items[index] = item;
  return 0;
}

int32_t ArrayRemoveAt(ARRAY_t* array, int32_t index) { return RemoveAt(array, index); }
int32_t PtrArrayRemoveAt(PTRARRAY_t* array, int32_t index) { return RemoveAt(array, index); }
int32_t ArrayRemoveFirst(ARRAY_t* array, int32_t lastIndex) { return RemoveFirst(array, lastIndex); }
int32_t PtrArrayRemoveFirst(PTRARRAY_t* array, int32_t lastIndex) { return RemoveFirst(array, lastIndex); }
int32_t ArrayTruncate(ARRAY_t* array, int32_t newCount) { return Truncate(array, newCount); }
int32_t ArrayTruncateUninit(ARRAY_t* array, int32_t newCount) { return Truncate(array, newCount, false); }
int32_t PtrArrayTruncate(PTRARRAY_t* array, int32_t newCount) { return Truncate(array, newCount); }
int32_t ArrayClear(ARRAY_t* array) { return Clear(array); }
int32_t PtrArrayClear(PTRARRAY_t* array) { return Clear(array); }
int32_t ArrayReserve(ARRAY_t* array, int32_t n) { return Reserve(array, n); }
int32_t PtrArrayReserve(PTRARRAY_t* array, int32_t n) { return Reserve(array, n); }
int32_t ArrayShrinkToFit(ARRAY_t* array) { return ShrinkToFit(array); }
int32_t PtrArrayShrinkToFit(PTRARRAY_t* array) { return ShrinkToFit(array); }

int32_t ArrayCopy(const ARRAY_t* array, ARRAY_t** out) {
  if (array == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  ARRAY_t* copy = nullptr;
  // The copy gets a capacity of at least 1, as ArrayCreate refuses 0. Its buffer starts zeroed, so
  // the slots behind the copied elements are zero even if those of the original are not.
  ERR_PASS(ArrayCreate(array->elementSize, array->capacity > 0 ? array->capacity : 1, array->growBy, &copy));
  if (array->count > 0) std::memcpy(copy->data, array->data, SlotBytes(array, array->count));
  copy->count = array->count;
  copy->highWater = array->highWater;
  *out = copy;
  return 0;
}

int32_t PtrArrayCopy(const PTRARRAY_t* array, PTRARRAY_t** out) {
  if (array == nullptr || out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  PTRARRAY_t* copy = nullptr;
  ERR_PASS(PtrArrayCreate(array->capacity > 0 ? array->capacity : 1, array->growBy, &copy));
  // Both arrays now refer to the same items; whoever frees them must do so only once.
  if (array->count > 0) std::memcpy(copy->items, array->items, SlotBytes(array, array->count));
  copy->count = array->count;
  copy->highWater = array->highWater;
  *out = copy;
  return 0;
}

int32_t ArrayMoveAppend(ARRAY_t* destination, ARRAY_t* source) {
  // Slots are copied as raw bytes, so differing widths would misplace every element. Null
  // arguments fall through to MoveAppend, which reports them.
  if (destination != nullptr && source != nullptr && destination->elementSize != source->elementSize) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  return MoveAppend(destination, source);
}

int32_t PtrArrayMoveAppend(PTRARRAY_t* destination, PTRARRAY_t* source) { return MoveAppend(destination, source); }
int32_t ArrayReverse(ARRAY_t* array) { return Reverse(array); }
int32_t PtrArrayReverse(PTRARRAY_t* array) { return Reverse(array); }
int32_t ArraySwap(ARRAY_t* array, int32_t i, int32_t j) { return Swap(array, i, j); }
int32_t PtrArraySwap(PTRARRAY_t* array, int32_t i, int32_t j) { return Swap(array, i, j); }
int32_t ArraySort(ARRAY_t* array, ArrayCompare compare) { return Sort(array, compare); }
int32_t PtrArraySort(PTRARRAY_t* array, ArrayCompare compare) { return Sort(array, compare); }
