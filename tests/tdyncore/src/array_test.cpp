/*
 * Exercises a C-style growable array in two forms: one that stores elements of a fixed byte size
 * by value, and one that stores plain pointers. Tests build their arrays through MakeInts or
 * MakePtrs, act on them through the C functions, then compare the counters and often the whole
 * buffer, because spare slots are part of the contract: they normally read as zero. The counters
 * are count (used slots), capacity (allocated slots) and highWater, which rises with count but
 * stays up after most removals. Failure tests also keep a ScopedErrorRecorder alive and compare
 * the codes it collected, in order, with the calls that should have failed.
 */
#include "array.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "error.h"
#include "error_recorder.h"

// Huge requests must come back as null so that the out-of-memory paths can be
// tested under AddressSanitizer too.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

using Array = ArrayPtr;
using PtrArray = PtrArrayPtr;

// Goes through ArrayCreate and single appends, so count and highWater both start at the number of
// values, and capacity may already have grown. The checks are EXPECT rather than ASSERT because
// ASSERT returns without a value, which does not compile in a function that returns one.
Array MakeInts(const std::vector<int>& values, int32_t capacity = 5, int32_t growBy = 0) {
  ARRAY_t* array = nullptr;
  EXPECT_EQ(ArrayCreate(sizeof(int), capacity, growBy, &array), 0);
  for (int value : values) EXPECT_EQ(ArrayAppend(&value, array), 0);
  return Array(array);
}

// Null items are allowed here, since appending takes them. The array holds the addresses alone, so
// the pointed-to variables must outlive any test step that reads through them.
PtrArray MakePtrs(const std::vector<void*>& items, int32_t capacity = 5, int32_t growBy = 0) {
  PTRARRAY_t* array = nullptr;
  EXPECT_EQ(PtrArrayCreate(capacity, growBy, &array), 0);
  for (void* item : items) EXPECT_EQ(PtrArrayAppend(item, array), 0);
  return PtrArray(array);
}

const int* Ints(const ARRAY_t* array) { return static_cast<const int*>(array->data); }

// Stops at count, so it says nothing about the spare slots; use AllSlots where zeroing or stray
// writes matter.
std::vector<int> Used(const ARRAY_t* array) { return std::vector<int>(Ints(array), Ints(array) + array->count); }

// The whole buffer, used slots and spare ones, to see that nothing moved.
std::vector<int> AllSlots(const ARRAY_t* array) { return std::vector<int>(Ints(array), Ints(array) + array->capacity); }

std::vector<void*> AllSlots(const PTRARRAY_t* array) {
  return std::vector<void*>(array->items, array->items + array->capacity);
}

// Bundles the three counters so that one EXPECT_EQ covers them together; an operation that gets
// count right but disturbs capacity or highWater still fails. The order in the braces is count,
// capacity, highWater.
struct Counters {
  int32_t count, capacity, highWater;
  bool operator==(const Counters&) const = default;
};
Counters CountersOf(const ARRAY_t* a) { return {a->count, a->capacity, a->highWater}; }
Counters CountersOf(const PTRARRAY_t* a) { return {a->count, a->capacity, a->highWater}; }

// Subtracting the two comparisons gives -1, 0 or 1 without the overflow that x - y could hit with
// operands far apart. For 3 and 5 it is 0 - 1 = -1.
int CompareInts(const void* a, const void* b) {
  const int x = *static_cast<const int*>(a);
  const int y = *static_cast<const int*>(b);
  return (x > y) - (x < y);
}

}  // namespace

TEST(ArrayCreate, SetsCountersAndDefaultGrowth) {
  // Zero and negative steps both fall back to a step of 5, while the pointer array further down
  // keeps its explicit 7.
  for (int32_t growBy : {0, -3}) {
    Array array = MakeInts({}, 4, growBy);
    EXPECT_EQ(array->growBy, 5);
    EXPECT_EQ(array->elementSize, static_cast<int32_t>(sizeof(int)));
    EXPECT_EQ(CountersOf(array.get()), (Counters{0, 4, 0}));
    EXPECT_EQ(AllSlots(array.get()), std::vector<int>(4, 0));
  }
  PtrArray pointers = MakePtrs({}, 3, 7);
  EXPECT_EQ(pointers->growBy, 7);
  EXPECT_EQ(AllSlots(pointers.get()), std::vector<void*>(3, nullptr));

  // Only the counters are checked, as the slots of an uninitialised array have no defined content
  // to compare. This array stays a raw pointer, so it is freed by hand.
  ARRAY_t* uninit = nullptr;
  ASSERT_EQ(ArrayCreateUninit(24, 2, 1, &uninit), 0);
  EXPECT_EQ(CountersOf(uninit), (Counters{0, 2, 0}));
  ArrayFree(uninit);
}

TEST(ArrayCreate, BadSizesAndOutOfMemoryLeaveOutAlone) {
  ScopedErrorRecorder recorder;
  // A made-up address that is never dereferenced. If a failing create wrote anything to its out
  // parameter, even null, the comparison at the end would show it.
  ARRAY_t* const untouched = reinterpret_cast<ARRAY_t*>(0x1234);
  ARRAY_t* out = untouched;
  EXPECT_EQ(ArrayCreate(4, 0, 5, &out), ERR_BAD_ARGUMENT);
  EXPECT_EQ(ArrayCreate(0, 5, 5, &out), ERR_BAD_ARGUMENT);
  EXPECT_EQ(ArrayCreateUninit(-1, 5, 5, &out), ERR_BAD_ARGUMENT);
  // One mebibyte times 2147483647 slots is about 2 pebibytes, so the byte size must be worked out
  // in more than 32 bits, and the allocation then has to fail rather than come back too small.
  EXPECT_EQ(ArrayCreate(1 << 20, INT32_MAX, 5, &out), ERR_OUT_OF_MEMORY);
  EXPECT_EQ(ArrayCreateUninit(1 << 20, INT32_MAX, 5, &out), ERR_OUT_OF_MEMORY);
  EXPECT_EQ(out, untouched);
  EXPECT_EQ(ArrayCreate(4, 5, 5, nullptr), ERR_BAD_ARGUMENT);

  PTRARRAY_t* const untouchedPtrs = reinterpret_cast<PTRARRAY_t*>(0x1234);
  PTRARRAY_t* ptrs = untouchedPtrs;
  EXPECT_EQ(PtrArrayCreate(0, 5, &ptrs), ERR_BAD_ARGUMENT);
  EXPECT_EQ(PtrArrayCreate(5, 5, nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(ptrs, untouchedPtrs);
  // Eight failing calls, eight codes in call order: three bad sizes, two failed allocations, then
  // the null out pointer, the zero capacity and the null out pointer of the pointer array.
  EXPECT_EQ(recorder.Codes(),
            (std::vector<int32_t>{ERR_BAD_ARGUMENT, ERR_BAD_ARGUMENT, ERR_BAD_ARGUMENT, ERR_OUT_OF_MEMORY,
                                  ERR_OUT_OF_MEMORY, ERR_BAD_ARGUMENT, ERR_BAD_ARGUMENT, ERR_BAD_ARGUMENT}));
}

// The getters return 0 for null and the free functions accept it, so callers need no check of
// their own before these calls.
TEST(ArrayAccess, NullArraysCountAsEmpty) {
  EXPECT_EQ(ArrayGetCount(nullptr), 0);
  EXPECT_EQ(PtrArrayGetCount(nullptr), 0);
  EXPECT_EQ(ArrayGetCapacityBytes(nullptr), 0);
  EXPECT_EQ(ArrayGetUsedBytes(nullptr), 0);
  ArrayFree(nullptr);
  PtrArrayFree(nullptr);

  Array array = MakeInts({1, 2, 3}, 5);
  EXPECT_EQ(ArrayGetCount(array.get()), 3);
  // The first byte count follows capacity and the second follows count: 5 slots of 4 bytes against
  // 3 used ones.
  EXPECT_EQ(ArrayGetCapacityBytes(array.get()), 5 * 4);
  EXPECT_EQ(ArrayGetUsedBytes(array.get()), 3 * 4);
}

TEST(ArrayAppend, GrowsByTheStepOnlyWhenFull) {
  struct Case {
    int32_t capacity, growBy, appends, expectedCapacity;
  };
  // Capacity grows by whole steps and only when an append finds no free slot. With {5, 3, 9, 11}
  // the sixth append raises 5 to 8 and the ninth raises 8 to 11; with {5, 0, 5, 5} the fifth
  // append still fits, so nothing grows.
  const std::vector<Case> cases = {
      {5, 0, 5, 5}, {5, 0, 6, 10}, {5, 3, 6, 8}, {5, 3, 9, 11}, {1, 1, 4, 4}, {2, 100, 3, 102},
  };
  for (const Case& c : cases) {
    std::vector<int> values(c.appends);
    // Values start at 1, so a stored element can't be mistaken for a zeroed spare slot.
    for (int i = 0; i < c.appends; ++i) values[i] = i + 1;
    Array array = MakeInts(values, c.capacity, c.growBy);
    EXPECT_EQ(CountersOf(array.get()), (Counters{c.appends, c.expectedCapacity, c.appends}));
    EXPECT_EQ(Used(array.get()), values);
    std::vector<int> expected = values;
    expected.resize(c.expectedCapacity, 0);
    EXPECT_EQ(AllSlots(array.get()), expected);  // grown slots are zero
  }
}

TEST(ArrayAppend, RejectsNullAndAcceptsItsOwnSlots) {
  ScopedErrorRecorder recorder;
  // Capacity 1 with step 1 keeps the array full after every append, so the next one must grow the
  // buffer.
  Array array = MakeInts({7}, 1, 1);
  int value = 1;
  EXPECT_EQ(ArrayAppend(nullptr, array.get()), ERR_BAD_ARGUMENT);
  EXPECT_EQ(ArrayAppend(&value, nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(recorder.Codes(), (std::vector<int32_t>{ERR_BAD_ARGUMENT, ERR_BAD_ARGUMENT}));

  // The element lies in the buffer that each append reallocates.
  for (int i = 0; i < 6; ++i) ASSERT_EQ(ArrayAppend(Ints(array.get()) + array->count - 1, array.get()), 0);
  EXPECT_EQ(Used(array.get()), std::vector<int>(7, 7));
  // The array is full at 7 of 7 slots, so this insert has to grow the buffer and also shift the
  // elements up, and either can move the source before it is copied.
  ASSERT_EQ(ArrayInsertAt(Ints(array.get()) + 2, 0, array.get()), 0);
  EXPECT_EQ(array->count, 8);
}

// A block append ends as the same single appends would: elements, counters
// (the capacity grown by whole steps) and zeroed spare slots.
TEST(ArrayAppendMany, EndsAsSingleAppendsWould) {
  struct Case {
    int32_t capacity, growBy, before, appended;
  };
  // The row {5, 3, 4, 9} needs 13 slots, so capacity goes 5, 8, 11, 14 and not straight to 13.
  // Likewise {2, 100, 1, 250} needs 251 and ends at 302. The first row appends an empty block,
  // which must succeed and change nothing.
  const std::vector<Case> cases = {
      {5, 0, 0, 0}, {5, 0, 2, 3}, {5, 0, 2, 4}, {5, 3, 5, 1}, {5, 3, 4, 9}, {1, 1, 1, 6}, {2, 100, 1, 250},
  };
  for (const Case& c : cases) {
    std::vector<int> first(c.before), more(c.appended);
    for (int i = 0; i < c.before; ++i) first[i] = i + 1;
    // Starting at 100 keeps the block distinct from the first elements in rows with few of those,
    // so a misplaced copy shows.
    for (int i = 0; i < c.appended; ++i) more[i] = 100 + i;
    Array single = MakeInts(first, c.capacity, c.growBy);
    for (int value : more) ASSERT_EQ(ArrayAppend(&value, single.get()), 0);
    Array block = MakeInts(first, c.capacity, c.growBy);
    ASSERT_EQ(ArrayAppendMany(more.data(), c.appended, block.get()), 0);
    EXPECT_EQ(CountersOf(block.get()), CountersOf(single.get())) << c.before << " + " << c.appended;
    EXPECT_EQ(AllSlots(block.get()), AllSlots(single.get())) << c.before << " + " << c.appended;
  }
}

TEST(ArrayAppendMany, RefusesBadArgumentsAndItsOwnSlots) {
  ScopedErrorRecorder recorder;
  // Three values in four slots leave index 3 as a spare slot, used below as a source inside the
  // buffer but past count.
  Array array = MakeInts({1, 2, 3}, 4, 1);
  const int values[2] = {8, 9};
  EXPECT_EQ(ArrayAppendMany(values, 2, nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(ArrayAppendMany(values, -1, array.get()), ERR_BAD_ARGUMENT);
  EXPECT_EQ(ArrayAppendMany(nullptr, 1, array.get()), ERR_BAD_ARGUMENT);
  // Growing would free what is being copied, a spare slot included.
  EXPECT_EQ(ArrayAppendMany(Ints(array.get()), 2, array.get()), ERR_BAD_ARGUMENT);
  // One element would fit without growing, yet the call is refused: the test is whether the source
  // lies in the buffer, not whether this append would reallocate.
  EXPECT_EQ(ArrayAppendMany(Ints(array.get()) + 3, 1, array.get()), ERR_BAD_ARGUMENT);
  EXPECT_EQ(recorder.Codes(), std::vector<int32_t>(5, ERR_BAD_ARGUMENT));
  // A null source is fine when there is nothing to copy, which an empty vector's data() may well
  // pass.
  EXPECT_EQ(ArrayAppendMany(nullptr, 0, array.get()), 0);
  EXPECT_EQ(Used(array.get()), (std::vector<int>{1, 2, 3}));
}

// Appends into room left take their own path: the element may be one of the
// array's slots, and the high-water mark must follow only past its old value.
TEST(ArrayAppend, IntoRoomLeftCopiesOwnSlotsAndKeepsTheHighWater) {
  Array array = MakeInts({1, 2, 3}, 8);
  ASSERT_EQ(ArrayTruncate(array.get(), 2), 0);  // highWater stays 3
  // Count goes from 2 back to 3, which only equals the old mark, so highWater must not move. The
  // copied element is slot 0, the value 1.
  ASSERT_EQ(ArrayAppend(Ints(array.get()), array.get()), 0);
  EXPECT_EQ(CountersOf(array.get()), (Counters{3, 8, 3}));
  ASSERT_EQ(ArrayAppend(Ints(array.get()) + 2, array.get()), 0);
  // The free slot it lands on, appended as itself: zero.
  ASSERT_EQ(ArrayAppend(Ints(array.get()) + array->count, array.get()), 0);
  // Two more appends take count to 5, past the old mark of 3, and highWater follows it.
  EXPECT_EQ(CountersOf(array.get()), (Counters{5, 8, 5}));
  EXPECT_EQ(AllSlots(array.get()), (std::vector<int>{1, 2, 1, 1, 0, 0, 0, 0}));
  // A value written into the free slot first and appended from there, as
  // the tip segments' slicing does: kept and counted.
  int* next = static_cast<int*>(array->data) + array->count;
  *next = 42;
  ASSERT_EQ(ArrayAppend(next, array.get()), 0);
  EXPECT_EQ(CountersOf(array.get()), (Counters{6, 8, 6}));
  EXPECT_EQ(AllSlots(array.get()), (std::vector<int>{1, 2, 1, 1, 0, 42, 0, 0}));

  int a = 0, b = 0;
  PtrArray ptrs = MakePtrs({&a, &b}, 4);
  // The pointer array gets the same check: the mark is 2 after the setup, the first append brings
  // count back to 2 and the second lifts both to 3.
  ASSERT_EQ(PtrArrayTruncate(ptrs.get(), 1), 0);
  ASSERT_EQ(PtrArrayAppend(&b, ptrs.get()), 0);
  ASSERT_EQ(PtrArrayAppend(nullptr, ptrs.get()), 0);
  EXPECT_EQ(CountersOf(ptrs.get()), (Counters{3, 4, 3}));
  EXPECT_EQ(ptrs->items[1], &b);
  EXPECT_EQ(ptrs->items[2], nullptr);
}

TEST(ArrayInsertAt, AtEveryPositionAndOutside) {
  // Index 3 equals count and is allowed: it inserts at the end. The array starts full at 3, so
  // each insert also grows it by the default step, to 8.
  for (int32_t index = 0; index <= 3; ++index) {
    Array array = MakeInts({10, 20, 30}, 3, 0);
    int value = 99;
    ASSERT_EQ(ArrayInsertAt(&value, index, array.get()), 0);
    std::vector<int> expected = {10, 20, 30};
    expected.insert(expected.begin() + index, 99);
    EXPECT_EQ(Used(array.get()), expected) << "index " << index;
    EXPECT_EQ(CountersOf(array.get()), (Counters{4, 8, 4}));
  }
  ScopedErrorRecorder recorder;
  Array array = MakeInts({10, 20, 30});
  const std::vector<int> before = AllSlots(array.get());
  int value = 99;
  // Index 4 lies within the capacity of 5 but past count, and accepting it would leave an unset
  // gap at index 3.
  EXPECT_EQ(ArrayInsertAt(&value, 4, array.get()), ERR_BAD_ARGUMENT);
  EXPECT_EQ(ArrayInsertAt(&value, -1, array.get()), ERR_BAD_ARGUMENT);
  EXPECT_EQ(ArrayInsertAt(nullptr, 0, array.get()), ERR_BAD_ARGUMENT);
  EXPECT_EQ(ArrayInsertAt(&value, 0, nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(AllSlots(array.get()), before);
  EXPECT_EQ(recorder.Codes().size(), 4u);
}

TEST(ArraySetAt, OverwritesUsedSlotsOnly) {
  Array array = MakeInts({1, 2, 3});
  int value = 8;
  EXPECT_EQ(ArraySetAt(2, &value, array.get()), 0);
  // The source is the very slot being written, which must leave its value as it was.
  EXPECT_EQ(ArraySetAt(0, Ints(array.get()) + 0, array.get()), 0);
  EXPECT_EQ(Used(array.get()), (std::vector<int>{1, 2, 8}));
  // Index 3 is a spare slot inside the buffer, so the limit is count and not capacity; 5 is the
  // first index past the buffer.
  for (int32_t bad : {3, -1, 5}) EXPECT_EQ(ArraySetAt(bad, &value, array.get()), -2) << bad;
  EXPECT_EQ(ArraySetAt(0, nullptr, array.get()), ERR_BAD_ARGUMENT);
  EXPECT_EQ(ArraySetAt(0, &value, nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(AllSlots(array.get()), (std::vector<int>{1, 2, 8, 0, 0}));
}

TEST(ArrayRemove, RemoveAtKeepsOrderAndHighWater) {
  Array array = MakeInts({1, 2, 3, 4});
  EXPECT_EQ(ArrayRemoveAt(array.get(), 1), 0);
  // The later elements close the gap and the slot left over at the end is zeroed, so the old 4
  // doesn't linger as a duplicate in index 3.
  EXPECT_EQ(AllSlots(array.get()), (std::vector<int>{1, 3, 4, 0, 0}));
  EXPECT_EQ(CountersOf(array.get()), (Counters{3, 5, 4}));
  EXPECT_EQ(ArrayRemoveAt(array.get(), 2), 0);
  EXPECT_EQ(ArrayRemoveAt(array.get(), 0), 0);
  EXPECT_EQ(AllSlots(array.get()), (std::vector<int>{3, 0, 0, 0, 0}));
  EXPECT_EQ(CountersOf(array.get()), (Counters{1, 5, 4}));
}

TEST(ArrayRemove, RemoveFirst) {
  Array array = MakeInts({'A', 'B', 'C', 'D'});
  // The argument is the index of the last element to go, not how many: 1 removes both A and B.
  EXPECT_EQ(ArrayRemoveFirst(array.get(), 1), 0);
  EXPECT_EQ(AllSlots(array.get()), (std::vector<int>{'C', 'D', 0, 0, 0}));
  EXPECT_EQ(CountersOf(array.get()), (Counters{2, 5, 4}));

  Array whole = MakeInts({'A', 'B', 'C', 'D'});
  EXPECT_EQ(ArrayRemoveFirst(whole.get(), 3), 0);
  EXPECT_EQ(AllSlots(whole.get()), std::vector<int>(5, 0));
  // Removing everything this way resets highWater to 0, whereas a partial removal keeps it at 4.
  // Truncating to 0 differs again and keeps the mark.
  EXPECT_EQ(CountersOf(whole.get()), (Counters{0, 5, 0}));
}

TEST(ArrayRemove, TruncateZeroesTheDroppedSlots) {
  Array array = MakeInts({1, 2, 3, 4});
  EXPECT_EQ(ArrayTruncate(array.get(), 4), 0);  // nothing to drop
  EXPECT_EQ(Used(array.get()), (std::vector<int>{1, 2, 3, 4}));
  // The argument is the number of elements to keep, so a value equal to count is valid and drops
  // nothing.
  EXPECT_EQ(ArrayTruncate(array.get(), 1), 0);
  EXPECT_EQ(AllSlots(array.get()), (std::vector<int>{1, 0, 0, 0, 0}));
  EXPECT_EQ(CountersOf(array.get()), (Counters{1, 5, 4}));
  EXPECT_EQ(ArrayTruncate(array.get(), 0), 0);
  EXPECT_EQ(CountersOf(array.get()), (Counters{0, 5, 4}));
}

// The uninitialised truncation drops the slots as ArrayTruncate does but
// leaves their bytes: appends after it still write whole elements.
TEST(ArrayRemove, TruncateUninitLeavesTheDroppedSlots) {
  Array array = MakeInts({1, 2, 3, 4});
  EXPECT_EQ(ArrayTruncateUninit(array.get(), 4), 0);  // nothing to drop
  EXPECT_EQ(ArrayTruncateUninit(array.get(), 1), 0);
  // The old 2, 3 and 4 are still in the buffer but no longer counted. The append that follows must
  // overwrite slot 1 rather than rely on it being zero.
  EXPECT_EQ(AllSlots(array.get()), (std::vector<int>{1, 2, 3, 4, 0}));
  EXPECT_EQ(CountersOf(array.get()), (Counters{1, 5, 4}));
  const int seven = 7;
  ASSERT_EQ(ArrayAppend(&seven, array.get()), 0);
  EXPECT_EQ(Used(array.get()), (std::vector<int>{1, 7}));
  EXPECT_EQ(ArrayTruncateUninit(array.get(), 0), 0);
  EXPECT_EQ(CountersOf(array.get()), (Counters{0, 5, 4}));
}

// Removal with a bad index reports -2 and changes nothing: a caller must be
// able to tell that nothing was removed.
TEST(ArrayRemove, BadIndexFailsAndChangesNothing) {
  using Removal = int32_t (*)(ARRAY_t*, int32_t);
  using PtrRemoval = int32_t (*)(PTRARRAY_t*, int32_t);
  // Pairs a removal on the value array with its pointer counterpart, so both are held to the same
  // refusals.
  struct Case {
    const char* name;
    Removal remove;
    PtrRemoval removePtr;
    std::vector<int32_t> badIndexes;  // for an array of three
  };
  // Index 3 is bad for the removals, whose last valid index is 2, but not for truncation, where 3
  // means keep all; its first bad value is 4.
  const std::vector<Case> cases = {
      {"remove at", ArrayRemoveAt, PtrArrayRemoveAt, {3, -1, 4, INT32_MIN}},
      {"remove first", ArrayRemoveFirst, PtrArrayRemoveFirst, {3, -1, 100}},
      {"truncate", ArrayTruncate, PtrArrayTruncate, {4, -1, INT32_MAX}},
      {"truncate uninit", ArrayTruncateUninit, PtrArrayTruncate, {4, -1, INT32_MAX}},
  };
  int a = 0, b = 0, c = 0;
  for (const Case& cs : cases) {
    for (int32_t bad : cs.badIndexes) {
      // A fresh recorder and fresh arrays for each index mean the two codes compared below can
      // only come from this pair of calls.
      ScopedErrorRecorder recorder;
      Array array = MakeInts({1, 2, 3});
      PtrArray ptrs = MakePtrs({&a, &b, &c});
      const std::vector<int> before = AllSlots(array.get());
      const std::vector<void*> ptrsBefore = AllSlots(ptrs.get());
      // Compared with the literal number, so the value callers see is pinned and not just the name
      // of a code.
      EXPECT_EQ(cs.remove(array.get(), bad), -2) << cs.name << " " << bad;
      EXPECT_EQ(cs.removePtr(ptrs.get(), bad), -2) << cs.name << " " << bad;
      EXPECT_EQ(AllSlots(array.get()), before) << cs.name << " " << bad;
      EXPECT_EQ(AllSlots(ptrs.get()), ptrsBefore) << cs.name << " " << bad;
      EXPECT_EQ(CountersOf(array.get()), (Counters{3, 5, 3}));
      EXPECT_EQ(CountersOf(ptrs.get()), (Counters{3, 5, 3}));
      EXPECT_EQ(recorder.Codes(), (std::vector<int32_t>{ERR_BAD_ARGUMENT, ERR_BAD_ARGUMENT}));
    }
    EXPECT_EQ(cs.remove(nullptr, 0), -2) << cs.name;
    EXPECT_EQ(cs.removePtr(nullptr, 0), -2) << cs.name;
  }
  Array empty = MakeInts({});
  // Index 0 is valid only if there is an element there, so an empty array has no valid index for
  // either removal.
  EXPECT_EQ(ArrayRemoveAt(empty.get(), 0), ERR_BAD_ARGUMENT);
  EXPECT_EQ(ArrayRemoveFirst(empty.get(), 0), ERR_BAD_ARGUMENT);
}

TEST(ArrayClear, ZeroesEverySlotAndKeepsTheBuffer) {
  // Six values outgrow the default capacity of 5, so the buffer has 10 slots when it is cleared.
  Array array = MakeInts({1, 2, 3, 4, 5, 6});
  void* buffer = array->data;
  EXPECT_EQ(ArrayClear(array.get()), 0);
  EXPECT_EQ(array->data, buffer);
  // Clearing resets highWater as well, unlike ArrayTruncate to 0, and keeps the capacity so the
  // array can be refilled without allocating.
  EXPECT_EQ(CountersOf(array.get()), (Counters{0, 10, 0}));
  EXPECT_EQ(AllSlots(array.get()), std::vector<int>(10, 0));
  EXPECT_EQ(ArrayClear(nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(PtrArrayClear(nullptr), ERR_BAD_ARGUMENT);
}

TEST(ArrayReserve, RaisesOnlyAndFailsCleanly) {
  // Reserving on null reports success, unlike clearing or shrinking, which refuse it.
  EXPECT_EQ(ArrayReserve(nullptr, 10), 0);
  EXPECT_EQ(PtrArrayReserve(nullptr, 10), 0);
  Array array = MakeInts({1, 2});
  EXPECT_EQ(ArrayReserve(array.get(), 3), 0);
  EXPECT_EQ(array->capacity, 5);
  // Reserve sets the capacity to exactly what was asked: 12, where growing by steps of 5 would
  // give 15.
  EXPECT_EQ(ArrayReserve(array.get(), 12), 0);
  EXPECT_EQ(array->capacity, 12);
  std::vector<int> expected(12, 0);
  expected[0] = 1, expected[1] = 2;
  EXPECT_EQ(AllSlots(array.get()), expected);

  ScopedErrorRecorder recorder;
  ARRAY_t* wide = nullptr;
  // With elements of one mebibyte, the reserve below asks for about 2 pebibytes. When that fails,
  // the old buffer and capacity must still be in place, or the array would lose its contents.
  ASSERT_EQ(ArrayCreate(1 << 20, 1, 0, &wide), 0);
  Array guard(wide);
  void* buffer = wide->data;
  EXPECT_EQ(ArrayReserve(wide, INT32_MAX), ERR_OUT_OF_MEMORY);
  EXPECT_EQ(wide->data, buffer);
  EXPECT_EQ(wide->capacity, 1);
  EXPECT_EQ(recorder.Codes().front(), ERR_OUT_OF_MEMORY);
}

TEST(ArrayShrinkToFit, FitsCountAndEmptyStaysUsable) {
  Array array = MakeInts({1, 2, 3, 4, 5, 6});
  EXPECT_EQ(ArrayShrinkToFit(array.get()), 0);
  EXPECT_EQ(CountersOf(array.get()), (Counters{6, 6, 6}));
  EXPECT_EQ(Used(array.get()), (std::vector<int>{1, 2, 3, 4, 5, 6}));

  Array empty = MakeInts({}, 8);
  // Shrinking an array with no elements must leave it able to grow again, which the two appends
  // after it prove.
  EXPECT_EQ(ArrayShrinkToFit(empty.get()), 0);
  int value = 4;
  EXPECT_EQ(ArrayAppend(&value, empty.get()), 0);
  EXPECT_EQ(ArrayAppend(&value, empty.get()), 0);
  EXPECT_EQ(Used(empty.get()), (std::vector<int>{4, 4}));

  PtrArray ptrs = MakePtrs({}, 8);
  EXPECT_EQ(PtrArrayShrinkToFit(ptrs.get()), 0);
  EXPECT_EQ(PtrArrayAppend(&value, ptrs.get()), 0);
  EXPECT_EQ(ptrs->items[0], &value);
  EXPECT_EQ(ArrayShrinkToFit(nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(PtrArrayShrinkToFit(nullptr), ERR_BAD_ARGUMENT);
}

TEST(ArrayCopy, IsIndependentAndKeepsTheCounters) {
  Array array = MakeInts({1, 2, 3, 4, 5, 6}, 4, 2);
  // Count is now 5 while highWater stays 6, so a copy that derived the mark from count would be
  // caught.
  ASSERT_EQ(ArrayRemoveAt(array.get(), 0), 0);
  ARRAY_t* copy = nullptr;
  ASSERT_EQ(ArrayCopy(array.get(), &copy), 0);
  Array guard(copy);
  EXPECT_NE(copy->data, array->data);
  EXPECT_EQ(CountersOf(copy), CountersOf(array.get()));
  EXPECT_EQ(copy->growBy, 2);
  EXPECT_EQ(AllSlots(copy), AllSlots(array.get()));
  // Writing to the copy must not reach the original, whose first element is still 2 after the
  // removal above.
  int value = 0;
  ASSERT_EQ(ArraySetAt(0, &value, copy), 0);
  EXPECT_EQ(Ints(array.get())[0], 2);

  int a = 1, b = 2;
  PtrArray ptrs = MakePtrs({&a, nullptr, &b});
  PTRARRAY_t* ptrCopy = nullptr;
  ASSERT_EQ(PtrArrayCopy(ptrs.get(), &ptrCopy), 0);
  PtrArray ptrGuard(ptrCopy);
  // The copy holds the same addresses, null included: the slots are duplicated, not what they
  // point to.
  EXPECT_EQ(AllSlots(ptrCopy), AllSlots(ptrs.get()));

  EXPECT_EQ(ArrayCopy(nullptr, &copy), ERR_BAD_ARGUMENT);
  EXPECT_EQ(PtrArrayCopy(nullptr, &ptrCopy), ERR_BAD_ARGUMENT);
  // A failed copy leaves the out parameter as it was, so the pointer still matches the one held by
  // the guard.
  EXPECT_EQ(copy, guard.get());
}

TEST(ArrayMoveAppend, MovesEverythingAndEmptiesTheSource) {
  Array destination = MakeInts({1, 2, 3}, 4, 1);
  Array source = MakeInts({4, 5, 6, 7});
  ASSERT_EQ(ArrayRemoveAt(source.get(), 3), 0);  // highWater 4, count 3
  EXPECT_EQ(ArrayMoveAppend(destination.get(), source.get()), 0);
  EXPECT_EQ(Used(destination.get()), (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(CountersOf(destination.get()), (Counters{6, 6, 6}));  // raised to the sum exactly
  // The source loses its elements but keeps its buffer and its mark of 4, so it can be filled
  // again.
  EXPECT_EQ(CountersOf(source.get()), (Counters{0, 5, 4}));
  EXPECT_EQ(AllSlots(source.get()), std::vector<int>(5, 0));

  EXPECT_EQ(ArrayMoveAppend(destination.get(), source.get()), 0);  // empty source
  EXPECT_EQ(destination->count, 6);
}

TEST(ArrayMoveAppend, MismatchesAndSelfMoveChangeNothing) {
  ScopedErrorRecorder recorder;
  Array ints = MakeInts({1, 2});
  ARRAY_t* doubles = nullptr;
  ASSERT_EQ(ArrayCreate(sizeof(double), 4, 0, &doubles), 0);
  Array guard(doubles);
  const double value = 2.5;
  ASSERT_EQ(ArrayAppend(&value, doubles), 0);
  // An int takes 4 bytes and a double 8, so copying slots across would garble them; differing
  // element sizes are refused.
  EXPECT_EQ(ArrayMoveAppend(ints.get(), doubles), ERR_BAD_ARGUMENT);
  EXPECT_EQ(ArrayMoveAppend(ints.get(), nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(ArrayMoveAppend(nullptr, ints.get()), ERR_BAD_ARGUMENT);
  // Moving an array onto itself would empty it.
  EXPECT_EQ(ArrayMoveAppend(ints.get(), ints.get()), ERR_BAD_ARGUMENT);
  EXPECT_EQ(Used(ints.get()), (std::vector<int>{1, 2}));
  EXPECT_EQ(doubles->count, 1);

  int a = 0;
  PtrArray ptrs = MakePtrs({&a});
  EXPECT_EQ(PtrArrayMoveAppend(ptrs.get(), ptrs.get()), ERR_BAD_ARGUMENT);
  EXPECT_EQ(ptrs->count, 1);
  EXPECT_EQ(recorder.Codes(), std::vector<int32_t>(5, ERR_BAD_ARGUMENT));
}

TEST(ArrayReverseAndSwap, Orders) {
  const std::vector<std::vector<int>> cases = {{}, {1}, {1, 2}, {1, 2, 3}, {1, 2, 3, 4, 5, 6}};
  for (const std::vector<int>& values : cases) {
    Array array = MakeInts(values);
    EXPECT_EQ(ArrayReverse(array.get()), 0);
    EXPECT_EQ(Used(array.get()), std::vector<int>(values.rbegin(), values.rend()));
  }
  Array array = MakeInts({1, 2, 3});
  EXPECT_EQ(ArraySwap(array.get(), 0, 2), 0);
  EXPECT_EQ(ArraySwap(array.get(), 1, 1), 0);
  EXPECT_EQ(Used(array.get()), (std::vector<int>{3, 2, 1}));
  // One past the end is tried on each side in turn, since checking just one of the two indexes
  // would miss the other; then a negative one.
  for (auto [i, j] : {std::pair{0, 3}, std::pair{3, 0}, std::pair{-1, 0}}) {
    EXPECT_EQ(ArraySwap(array.get(), i, j), ERR_BAD_ARGUMENT);
  }
  EXPECT_EQ(Used(array.get()), (std::vector<int>{3, 2, 1}));
  EXPECT_EQ(ArrayReverse(nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(ArraySwap(nullptr, 0, 0), ERR_BAD_ARGUMENT);

  int a = 0, b = 0, c = 0;
  PtrArray ptrs = MakePtrs({&a, &b, &c});
  EXPECT_EQ(PtrArrayReverse(ptrs.get()), 0);
  EXPECT_EQ(PtrArraySwap(ptrs.get(), 0, 1), 0);
  // Reversing gives c, b, a, and swapping the first two gives b, c, a. The two spare slots stay
  // null, so only used slots took part.
  EXPECT_EQ(AllSlots(ptrs.get()), (std::vector<void*>{&b, &c, &a, nullptr, nullptr}));
}

// Sorting is not stable: only the order of the keys is checked, and that no
// element was lost or duplicated.
TEST(ArraySort, OrdersByKeyOnRandomInput) {
  // The key is what gets sorted; the id is unique per element, so it can tell apart elements with
  // equal keys.
  struct Keyed {
    int key;
    int id;
  };
  // The fixed seed repeats the same input on every run with a given standard library. Only 21
  // different keys for 500 elements guarantee many ties.
  std::mt19937 random(103);
  std::uniform_int_distribution<int> keys(0, 20);
  ARRAY_t* array = nullptr;
  ASSERT_EQ(ArrayCreate(sizeof(Keyed), 3, 0, &array), 0);
  Array guard(array);
  for (int id = 0; id < 500; ++id) {
    const Keyed element{keys(random), id};
    ASSERT_EQ(ArrayAppend(&element, array), 0);
  }
  // Captures nothing, so it converts to the plain function pointer that a C interface takes.
  auto byKey = [](const void* a, const void* b) {
    return CompareInts(&static_cast<const Keyed*>(a)->key, &static_cast<const Keyed*>(b)->key);
  };
  EXPECT_EQ(ArraySort(array, byKey), 0);
  const Keyed* sorted = static_cast<const Keyed*>(array->data);
  std::vector<int> ids;
  for (int i = 0; i < array->count; ++i) {
    if (i > 0) {
      EXPECT_LE(sorted[i - 1].key, sorted[i].key);
    }
    ids.push_back(sorted[i].id);
  }
  // Once sorted, the ids must read 0 to 499 again; a lost or doubled element would break the run
  // at some index.
  std::sort(ids.begin(), ids.end());
  for (int i = 0; i < 500; ++i) ASSERT_EQ(ids[i], i);
  EXPECT_EQ(ArraySort(nullptr, byKey), ERR_BAD_ARGUMENT);
  EXPECT_EQ(ArraySort(array, nullptr), ERR_BAD_ARGUMENT);
}

TEST(ArraySort, PointersByWhatTheyPointTo) {
  int values[] = {5, 1, 4, 1, 3};
  PtrArray ptrs = MakePtrs({&values[0], &values[1], &values[2], &values[3], &values[4]});
  // The comparator receives the address of a slot, not the item in it. One dereference gives the
  // stored pointer, which CompareInts then reads as an int.
  auto byValue = [](const void* a, const void* b) {
    return CompareInts(*static_cast<int* const*>(a), *static_cast<int* const*>(b));
  };
  EXPECT_EQ(PtrArraySort(ptrs.get(), byValue), 0);
  std::vector<int> seen;
  for (int i = 0; i < ptrs->count; ++i) seen.push_back(*static_cast<int*>(ptrs->items[i]));
  EXPECT_EQ(seen, (std::vector<int>{1, 1, 3, 4, 5}));
  EXPECT_EQ(PtrArraySort(nullptr, byValue), ERR_BAD_ARGUMENT);
}

TEST(PtrArray, NullItemsAppendButDoNotInsert) {
  ScopedErrorRecorder recorder;
  int a = 1, b = 2;
  // Capacity 2 is already full, so the append below grows it by the default step to 7.
  PtrArray ptrs = MakePtrs({&a, nullptr}, 2, 0);
  EXPECT_EQ(PtrArrayAppend(&b, ptrs.get()), 0);
  EXPECT_EQ(CountersOf(ptrs.get()), (Counters{3, 7, 3}));
  EXPECT_EQ(PtrArrayInsertAt(nullptr, 0, ptrs.get()), ERR_BAD_ARGUMENT);
  EXPECT_EQ(PtrArrayInsertAt(&b, 4, ptrs.get()), ERR_BAD_ARGUMENT);
  EXPECT_EQ(PtrArrayInsertAt(&b, 0, ptrs.get()), 0);
  // Index 4 was refused a moment ago with count 3; after the insert at the front count is 4, so
  // the same index now means the end.
  EXPECT_EQ(PtrArrayInsertAt(&a, 4, ptrs.get()), 0);
  EXPECT_EQ(std::vector<void*>(ptrs->items, ptrs->items + ptrs->count), (std::vector<void*>{&b, &a, nullptr, &b, &a}));
  EXPECT_EQ(PtrArraySetAt(2, &a, ptrs.get()), 0);
  EXPECT_EQ(PtrArraySetAt(5, &a, ptrs.get()), ERR_BAD_ARGUMENT);
  EXPECT_EQ(ptrs->items[2], &a);
  EXPECT_EQ(PtrArrayAppend(&a, nullptr), ERR_BAD_ARGUMENT);
  EXPECT_EQ(recorder.Codes(),
            (std::vector<int32_t>{ERR_BAD_ARGUMENT, ERR_BAD_ARGUMENT, ERR_BAD_ARGUMENT, ERR_BAD_ARGUMENT}));

  // A zeroed struct has no item buffer. That is reported with a different code from a null array
  // pointer, so callers can tell the two apart.
  PTRARRAY_t bare{};
  EXPECT_EQ(PtrArrayAppend(&a, &bare), ERR_NULL_OBJECT);
}

TEST(PtrArray, RemovalsAndMove) {
  int a = 0, b = 0, c = 0, d = 0;
  PtrArray ptrs = MakePtrs({&a, &b, &c, &d});
  EXPECT_EQ(PtrArrayRemoveAt(ptrs.get(), 0), 0);
  EXPECT_EQ(AllSlots(ptrs.get()), (std::vector<void*>{&b, &c, &d, nullptr, nullptr}));
  // Index 0 removes just the first item, b, and leaves c and d; truncating to 1 then drops d.
  EXPECT_EQ(PtrArrayRemoveFirst(ptrs.get(), 0), 0);
  EXPECT_EQ(PtrArrayTruncate(ptrs.get(), 1), 0);
  EXPECT_EQ(AllSlots(ptrs.get()), (std::vector<void*>{&c, nullptr, nullptr, nullptr, nullptr}));
  EXPECT_EQ(CountersOf(ptrs.get()), (Counters{1, 5, 4}));

  PtrArray more = MakePtrs({&a, &b, &d, &a, &b}, 5);
  EXPECT_EQ(PtrArrayMoveAppend(ptrs.get(), more.get()), 0);
  // One item plus five needs 6 slots and capacity becomes exactly 6, where a step of 5 would have
  // made it 10.
  EXPECT_EQ(CountersOf(ptrs.get()), (Counters{6, 6, 6}));
  EXPECT_EQ(CountersOf(more.get()), (Counters{0, 5, 5}));
  EXPECT_EQ(ptrs->items[5], &b);
  EXPECT_EQ(PtrArrayClear(ptrs.get()), 0);
  EXPECT_EQ(AllSlots(ptrs.get()), std::vector<void*>(6, nullptr));
}
