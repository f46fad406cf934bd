/*
 * Exercises the block-based growing arrays, both the one that holds elements of a chosen size and
 * the one that holds pointers. Tests create an array, append to it, read it back by index or by
 * walking slots, and free it through a pointer to the handle, which becomes null. Along the way
 * they compare header fields, block counts and slot addresses, since growth must link a new block
 * and leave old slots in place. Failure tests arm the allocation hook just before the call that
 * should fail. Return codes are 0 for success, -2 for bad arguments, -7 for failed allocations and
 * -9 for sorting a null array.
 */
#include "darray.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "alloc.h"
#include "alloc_fixture.h"
#include "error_recorder.h"

namespace {

// The key decides the sort order, while the tag tells elements with equal keys apart, so a test
// can see which of them moved.
struct Keyed {
  int32_t key;
  char tag;
};

// Turns the allocation hook off again however a test ends.
DARRAY_t* MakeKeyed(const std::vector<Keyed>& values, int32_t blockSize = 2) {
  DARRAY_t* array = nullptr;
  // The ASSERT macros need a function that returns void, so this helper records failures with
  // EXPECT and still returns the handle. The caller frees the array.
  EXPECT_EQ(DArrayCreate(sizeof(Keyed), blockSize, &array), 0);
  for (const Keyed& value : values) EXPECT_EQ(DArrayAppend(&value, array), 0);
  return array;
}

// Copies the used elements out by index, so the result no longer depends on the array. Slots past
// the count are left out.
std::vector<Keyed> Contents(const DARRAY_t* array) {
  std::vector<Keyed> contents;
  for (int32_t i = 0; i < array->count; ++i) contents.push_back(*static_cast<Keyed*>(DArrayGet(array, i)));
  return contents;
}

std::string Tags(const DARRAY_t* array) {
  std::string tags;
  for (const Keyed& value : Contents(array)) tags += value.tag;
  return tags;
}

// Gives a negative, zero or positive result by subtraction, so the keys must lie close enough
// together for the difference to fit in 32 bits.
int32_t CompareKeys(const void* a, const void* b) {
  return static_cast<const Keyed*>(a)->key - static_cast<const Keyed*>(b)->key;
}

// The pointer sort hands over the stored pointers themselves, not the addresses of their slots.
// The values 3 and 1 therefore compare as 3 - 1 = 2, and nothing is dereferenced.
int32_t ComparePointerValues(const void* a, const void* b) {
  return static_cast<int32_t>(reinterpret_cast<intptr_t>(a) - reinterpret_cast<intptr_t>(b));
}

// Dresses a small number up as a pointer for storing and comparing only. Callers that append start
// from 1, because 0 would be a null pointer and the pointer append refuses null with -2.
void* AsPointer(intptr_t value) { return reinterpret_cast<void*>(value); }

int32_t BlockCount(const DARRAYBLOCK_t* blocks) { return BsListCount(blocks); }

TEST(DArrayCreate, RefusesBadArgumentsAndCleansUpAfterAFailedAllocation) {
  ScopedErrorRecorder recorder;
  AllocHookGuard guard;
  DARRAY_t* array = nullptr;
  DPTRARRAY_t* pointers = nullptr;
  EXPECT_EQ(DArrayCreate(4, 0, &array), -2);
  EXPECT_EQ(DArrayCreate(0, 4, &array), -2);
  EXPECT_EQ(DArrayCreate(4, 4, nullptr), -2);
  EXPECT_EQ(DArrayPtrCreate(0, &pointers), -2);
  EXPECT_EQ(DArrayCreateUnfilled(4, 0, &array), -2);
  EXPECT_EQ(DArrayCreateUnfilled(0, 4, &array), -2);
  EXPECT_EQ(DArrayCreateUnfilled(4, 4, nullptr), -2);
  // Creation makes at least two allocations. Failing the first and then the second covers both the
  // call that has nothing yet and the one that must give back what it already got. The hook is
  // armed again before each call.
  for (int64_t failing : {1, 2}) {
    AllocFailAt(failing);
    EXPECT_EQ(DArrayCreate(4, 4, &array), -7) << failing;
    AllocFailAt(failing);
    EXPECT_EQ(DArrayPtrCreate(4, &pointers), -7) << failing;
    AllocFailAt(failing);
    EXPECT_EQ(DArrayCreateUnfilled(4, 4, &array), -7) << failing;
  }
  // A creation that failed halfway must not hand out a handle, so both are still null after all
  // the attempts.
  EXPECT_EQ(array, nullptr);
  EXPECT_EQ(pointers, nullptr);
  // The recorder keeps codes in the order they were reported: the refused arguments came first,
  // the failed allocations last.
  EXPECT_EQ(recorder.Codes().front(), -2);
  EXPECT_EQ(recorder.Codes().back(), -7);
}

TEST(DArrayAppend, AddressesSurviveGrowthAndCapacityStaysAMultipleOfTheBlock) {
  // A size of 1 needs a new block for each element, while 64 leaves the last block partly used:
  // 200 elements take 4 blocks, a capacity of 256.
  for (int32_t blockSize : {1, 3, 7, 64}) {
    DARRAY_t* array = nullptr;
    ASSERT_EQ(DArrayCreate(sizeof(int64_t), blockSize, &array), 0);
    EXPECT_EQ(array->capacity, blockSize);
    std::vector<int64_t*> addresses;
    for (int64_t i = 0; i < 200; ++i) {
      ASSERT_EQ(DArrayAppend(&i, array), 0);
      addresses.push_back(static_cast<int64_t*>(DArrayGet(array, static_cast<int32_t>(i))));
      EXPECT_EQ(array->capacity % blockSize, 0);
      // Rounds the count up to whole blocks. With blocks of 7 and a count of 8 this is (8 + 6) / 7
      // * 7 = 14.
      EXPECT_EQ(array->capacity, (array->count + blockSize - 1) / blockSize * blockSize);
      EXPECT_EQ(BlockCount(array->blocks), array->capacity / blockSize);
    }
    // Runs after all growth is done, so an address taken early would differ here if growing had
    // moved the elements.
    for (int32_t i = 0; i < 200; ++i) {
      EXPECT_EQ(DArrayGet(array, i), addresses[i]) << blockSize << " " << i;
      EXPECT_EQ(*addresses[i], i);
    }
    EXPECT_EQ(array->highWater, 200);
    DArrayFree(&array);
    EXPECT_EQ(array, nullptr);
  }
}

// An array made without the zero fill has the layout of one made with it
// and holds what is appended, across growth.
TEST(DArrayCreateUnfilled, HoldsWhatIsAppendedAcrossGrowth) {
  DARRAY_t* array = nullptr;
  ASSERT_EQ(DArrayCreateUnfilled(sizeof(Keyed), 3, &array), 0);
  EXPECT_EQ(array->count, 0);
  EXPECT_EQ(array->capacity, 3);
  EXPECT_EQ(array->elementSize, sizeof(Keyed));
  EXPECT_EQ(BlockCount(array->blocks), 1);
  for (int32_t i = 0; i < 7; ++i) {
    const Keyed value{i, static_cast<char>('a' + i)};
    ASSERT_EQ(DArrayAppend(&value, array), 0);
  }
  EXPECT_EQ(Tags(array), "abcdefg");
  EXPECT_EQ(array->capacity, 9);
  // Seven elements in blocks of 3 give a capacity of 9, so index 7 has memory behind it. Lookup
  // goes by the count and still gives null.
  EXPECT_EQ(DArrayGet(array, 7), nullptr);
  DArrayFree(&array);
}

TEST(DArrayAppend, AFullBlockGrowsOnlyAtTheNextAppend) {
  DPTRARRAY_t* array = nullptr;
  ASSERT_EQ(DArrayPtrCreate(4, &array), 0);
  for (intptr_t i = 1; i <= 4; ++i) ASSERT_EQ(DArrayPtrAppend(AsPointer(i), array), 0);
  // Index 0 with no previous slot starts a walk, which yields the address of the slot and not the
  // pointer stored in it.
  void** first = DArrayPtrGetNext(array, 0, nullptr);
  EXPECT_EQ(array->capacity, 4);
  EXPECT_EQ(BlockCount(array->blocks), 1);
  // The fourth append filled the block without growing it. Only this fifth one links a second
  // block, and the first slot keeps its address.
  ASSERT_EQ(DArrayPtrAppend(AsPointer(5), array), 0);
  EXPECT_EQ(array->capacity, 8);
  EXPECT_EQ(BlockCount(array->blocks), 2);
  EXPECT_EQ(DArrayPtrGetNext(array, 0, nullptr), first);
  EXPECT_EQ(*first, AsPointer(1));
  DArrayPtrFree(&array);
}

TEST(DArrayAppend, RefusesNullsAndKeepsTheArrayWhenGrowthFails) {
  ScopedErrorRecorder recorder;
  AllocHookGuard guard;
  // Two elements in a block of 2 leave no free slot, so the next append has to allocate.
  DARRAY_t* array = MakeKeyed({{1, 'a'}, {2, 'b'}});
  DPTRARRAY_t* pointers = nullptr;
  ASSERT_EQ(DArrayPtrCreate(1, &pointers), 0);
  const Keyed value{3, 'c'};
  EXPECT_EQ(DArrayAppend(nullptr, array), -2);
  EXPECT_EQ(DArrayAppend(&value, nullptr), -2);
  EXPECT_EQ(DArrayPtrAppend(nullptr, pointers), -2);
  EXPECT_EQ(DArrayPtrAppend(AsPointer(1), nullptr), -2);
  // Fills the single slot, so that the next pointer append must grow as well.
  ASSERT_EQ(DArrayPtrAppend(AsPointer(1), pointers), 0);

  AllocFailAt(1);
  EXPECT_EQ(DArrayAppend(&value, array), -7);
  AllocFailAt(1);
  EXPECT_EQ(DArrayPtrAppend(AsPointer(2), pointers), -7);
  // A failed growth must leave count, capacity and block list as they were, so the caller can go
  // on using the array.
  EXPECT_EQ(Tags(array), "ab");
  EXPECT_EQ(array->capacity, 2);
  EXPECT_EQ(BlockCount(array->blocks), 1);
  EXPECT_EQ(pointers->count, 1);
  EXPECT_EQ(pointers->capacity, 1);
  EXPECT_EQ(recorder.Codes().back(), -7);
  DArrayFree(&array);
  DArrayPtrFree(&pointers);
}

TEST(DArrayGet, GivesNullOutsideTheUsedElements) {
  DARRAY_t* array = MakeKeyed({{1, 'a'}}, 8);
  DPTRARRAY_t* pointers = nullptr;
  ASSERT_EQ(DArrayPtrCreate(8, &pointers), 0);
  ASSERT_EQ(DArrayPtrAppend(AsPointer(7), pointers), 0);
  // With one element in a block of 8, these are the index below the range, the first unused slot,
  // the last slot of the block and the first index past it.
  for (int32_t index : {-1, 1, 7, 8}) {
    EXPECT_EQ(DArrayGet(array, index), nullptr) << index;
    EXPECT_EQ(DArrayPtrGet(pointers, index), nullptr) << index;
  }
  EXPECT_EQ(DArrayGet(nullptr, 0), nullptr);
  EXPECT_EQ(DArrayPtrGet(nullptr, 0), nullptr);
  EXPECT_EQ(DArrayPtrGet(pointers, 0), AsPointer(7));
  DArrayFree(&array);
  DArrayPtrFree(&pointers);
}

TEST(DArrayGetNext, WalksTheSameSlotsAsLookupAndStopsAfterTheLastBlock) {
  for (int32_t blockSize : {1, 2, 5}) {
    DARRAY_t* array = nullptr;
    DPTRARRAY_t* pointers = nullptr;
    ASSERT_EQ(DArrayCreate(3, blockSize, &array), 0);  // odd element size
    ASSERT_EQ(DArrayPtrCreate(blockSize, &pointers), 0);
    for (int32_t i = 0; i < 23; ++i) {
      const unsigned char bytes[3] = {static_cast<unsigned char>(i), 0, 0};
      ASSERT_EQ(DArrayAppend(bytes, array), 0);
      // Stores i + 1, because the value for i = 0 would be null and be refused.
      ASSERT_EQ(DArrayPtrAppend(AsPointer(i + 1), pointers), 0);
    }
    // The walk has no state inside the array: the caller passes the slot from the call before, and
    // must do so with consecutive indices.
    const void* element = nullptr;
    void** slot = nullptr;
    for (int32_t i = 0; i < 23; ++i) {
      element = DArrayGetNext(array, i, element);
      slot = DArrayPtrGetNext(pointers, i, slot);
      ASSERT_EQ(element, DArrayGet(array, i)) << blockSize << " " << i;
      ASSERT_EQ(*slot, DArrayPtrGet(pointers, i));
    }
    // Past the count but inside the last block there are still slots; past
    // the last block there are none.
    for (int32_t i = 23; i < array->capacity; ++i) element = DArrayGetNext(array, i, element);
    // Of the 23 elements, blocks of 5 leave two spare slots, blocks of 2 leave one and blocks of 1
    // none, in which case these loops do not run.
    for (int32_t i = 23; i < pointers->capacity; ++i) slot = DArrayPtrGetNext(pointers, i, slot);
    EXPECT_EQ(DArrayGetNext(array, array->capacity, element), nullptr);
    EXPECT_EQ(DArrayPtrGetNext(pointers, pointers->capacity, slot), nullptr);
    EXPECT_EQ(DArrayGetNext(nullptr, 0, nullptr), nullptr);
    EXPECT_EQ(DArrayGetNext(array, -1, nullptr), nullptr);
    DArrayFree(&array);
    DArrayPtrFree(&pointers);
  }
}

TEST(DArrayClear, KeepsTheBlocksAndReusesTheFirst) {
  // Five elements in blocks of 2 take three blocks, which is the capacity of 6 that must survive
  // the clear.
  DARRAY_t* array = MakeKeyed({{1, 'a'}, {2, 'b'}, {3, 'c'}, {4, 'd'}, {5, 'e'}}, 2);
  void* first = DArrayGet(array, 0);
  ASSERT_EQ(DArrayClear(array), 0);
  EXPECT_EQ(array->count, 0);
  EXPECT_EQ(array->highWater, 0);
  EXPECT_EQ(array->capacity, 6);
  EXPECT_EQ(BlockCount(array->blocks), 3);
  // Lookup gives null once the count is 0, so the kept slots can only be inspected by walking up
  // to the capacity. They must all have been zeroed.
  const void* element = nullptr;
  for (int32_t i = 0; i < array->capacity; ++i) {
    element = DArrayGetNext(array, i, element);
    const Keyed zero{};
    EXPECT_EQ(std::memcmp(element, &zero, sizeof(zero)), 0) << i;
  }
  const Keyed value{9, 'z'};
  ASSERT_EQ(DArrayAppend(&value, array), 0);
  EXPECT_EQ(DArrayGet(array, 0), first);
  EXPECT_EQ(array->capacity, 6);

  DPTRARRAY_t* pointers = nullptr;
  ASSERT_EQ(DArrayPtrCreate(2, &pointers), 0);
  for (intptr_t i = 1; i <= 3; ++i) ASSERT_EQ(DArrayPtrAppend(AsPointer(i), pointers), 0);
  ASSERT_EQ(DArrayPtrClear(pointers), 0);
  EXPECT_EQ(pointers->count, 0);
  EXPECT_EQ(pointers->capacity, 4);
  EXPECT_EQ(*DArrayPtrGetNext(pointers, 0, nullptr), nullptr);
  ScopedErrorRecorder recorder;
  EXPECT_EQ(DArrayClear(nullptr), -2);
  EXPECT_EQ(DArrayPtrClear(nullptr), -2);
  DArrayFree(&array);
  DArrayPtrFree(&pointers);
}

// After a clear the appends fill the kept blocks again from the first, slot
// by slot in the same places, and grow only past the old capacity: for
// element and pointer arrays, refilled to below, at and past it.
TEST(DArrayClear, RefillingTakesTheSameSlotsInOrder) {
  // Eight elements were stored before, in a capacity of 9. The refills stop below the old count,
  // just at it, and past the capacity, where 11 needs a fourth block and the capacity becomes 12.
  for (const int32_t refill : {5, 7, 8, 11}) {
    std::vector<Keyed> values;
    for (int32_t i = 0; i < 8; ++i) values.push_back({i, static_cast<char>('a' + i)});
    DARRAY_t* array = MakeKeyed(values, 3);
    DPTRARRAY_t* pointers = nullptr;
    ASSERT_EQ(DArrayPtrCreate(3, &pointers), 0);
    for (intptr_t i = 1; i <= 8; ++i) ASSERT_EQ(DArrayPtrAppend(AsPointer(i), pointers), 0);
    std::vector<void*> slots, pointerSlots;
    for (int32_t i = 0; i < 8; ++i) {
      slots.push_back(DArrayGet(array, i));
      // Slot addresses come from the walk, with the last recorded slot handed back as the previous
      // one, because the pointer lookup returns the stored value instead.
      pointerSlots.push_back(
          DArrayPtrGetNext(pointers, i, i == 0 ? nullptr : static_cast<void**>(pointerSlots.back())));
    }
    ASSERT_EQ(DArrayClear(array), 0);
    ASSERT_EQ(DArrayPtrClear(pointers), 0);
    std::string tags;
    for (int32_t i = 0; i < refill; ++i) {
      // Keys from 100 and capital tags differ from the first filling, so an old element left
      // behind would show.
      const Keyed value{100 + i, static_cast<char>('A' + i)};
      ASSERT_EQ(DArrayAppend(&value, array), 0);
      ASSERT_EQ(DArrayPtrAppend(AsPointer(100 + i), pointers), 0);
      tags += value.tag;
    }
    EXPECT_EQ(Tags(array), tags) << refill;
    EXPECT_EQ(array->capacity, refill > 9 ? 12 : 9) << refill;
    EXPECT_EQ(pointers->capacity, refill > 9 ? 12 : 9) << refill;
    void** slot = nullptr;
    for (int32_t i = 0; i < refill; ++i) {
      slot = DArrayPtrGetNext(pointers, i, slot);
      EXPECT_EQ(*slot, AsPointer(100 + i)) << refill << " " << i;
      // Only the first eight addresses were recorded, so later slots are checked for their value
      // alone.
      if (i < 8) {
        EXPECT_EQ(DArrayGet(array, i), slots[static_cast<size_t>(i)]) << refill << " " << i;
        EXPECT_EQ(static_cast<void*>(slot), pointerSlots[static_cast<size_t>(i)]) << refill << " " << i;
      }
    }
    DArrayFree(&array);
    DArrayPtrFree(&pointers);
  }
}

TEST(DArrayGetMemSize, CountsTheHeaderAndEveryBlock) {
  DARRAY_t* array = nullptr;
  ASSERT_EQ(DArrayCreate(12, 10, &array), 0);
  // One block of ten 12-byte elements: 32 + (120 + 24) = 176. Memory counts by capacity, so the
  // size is the same however few elements are used.
  EXPECT_EQ(DArrayGetMemSize(array), 32 + 1 * (10 * 12 + 24));
  const unsigned char element[12] = {};
  for (int32_t i = 0; i < 25; ++i) ASSERT_EQ(DArrayAppend(element, array), 0);
  // 25 elements need three blocks of 10, which gives 32 + 3 * 144 = 464.
  EXPECT_EQ(DArrayGetMemSize(array), 32 + 3 * (10 * 12 + 24));
  DPTRARRAY_t* pointers = nullptr;
  ASSERT_EQ(DArrayPtrCreate(100, &pointers), 0);
  // Growing directly adds a block without an element, so the size covers two blocks while the
  // count is still 0.
  ASSERT_EQ(DArrayPtrGrow(pointers), 0);
  EXPECT_EQ(DArrayPtrGetMemSize(pointers), 32 + 2 * (100 * 8 + 24));
  EXPECT_EQ(DArrayGetMemSize(nullptr), 0);
  EXPECT_EQ(DArrayPtrGetMemSize(nullptr), 0);
  DArrayFree(&array);
  DArrayPtrFree(&pointers);
}

TEST(DArraySort, SelectionSortKeepsTheEarliestOfEqualKeysBest) {
  struct Case {
    std::vector<Keyed> input;
    std::string expectedTags;
  };
  // In the fourth case the first pass finds b as the earliest 0 and swaps it with a, giving b a c
  // d. The second pass swaps a with d, giving b d c a. The third finds c and a equal and moves
  // nothing.
  const std::vector<Case> cases = {
      {{{3, 'a'}, {1, 'b'}, {2, 'c'}}, "bca"},
      {{{5, 'a'}, {5, 'b'}, {5, 'c'}, {5, 'd'}}, "abcd"},  // all equal: nothing moves
      {{{2, 'a'}, {1, 'b'}, {1, 'c'}}, "bca"},             // earliest 1 taken first
      {{{1, 'a'}, {0, 'b'}, {1, 'c'}, {0, 'd'}}, "bdca"},  // not stable: a is carried past c
      {{{4, 'a'}}, "a"},
      {{}, ""},
  };
  for (const Case& c : cases) {
    // Blocks of 3 make the four-element cases sort across a block boundary.
    DARRAY_t* array = MakeKeyed(c.input, 3);
    ASSERT_EQ(DArraySort(CompareKeys, array), 0);
    EXPECT_EQ(Tags(array), c.expectedTags);
    DArrayFree(&array);
  }
}

TEST(DArrayPtrSort, ComparesTheStoredPointers) {
  const std::vector<std::pair<std::vector<intptr_t>, std::vector<intptr_t>>> cases = {
      {{3, 1, 2}, {1, 2, 3}},
      {{9, 8, 7, 6, 5, 4, 3, 2, 1}, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {{2, 2, 1}, {1, 2, 2}},
  };
  for (const auto& [input, expected] : cases) {
    DPTRARRAY_t* array = nullptr;
    ASSERT_EQ(DArrayPtrCreate(2, &array), 0);
    for (intptr_t value : input) ASSERT_EQ(DArrayPtrAppend(AsPointer(value), array), 0);
    ASSERT_EQ(DArrayPtrSort(ComparePointerValues, array), 0);
    std::vector<intptr_t> sorted;
    for (int32_t i = 0; i < array->count; ++i) sorted.push_back(reinterpret_cast<intptr_t>(DArrayPtrGet(array, i)));
    EXPECT_EQ(sorted, expected);
    DArrayPtrFree(&array);
  }
  ScopedErrorRecorder recorder;
  // A null array gives -9 from both sorts, unlike the -2 that the other calls give for null.
  EXPECT_EQ(DArrayPtrSort(ComparePointerValues, nullptr), -9);
  EXPECT_EQ(DArraySort(CompareKeys, nullptr), -9);
}

TEST(DArraySwap, EqualIndicesAreANoOpAndOutOfRangeIsRefused) {
  ScopedErrorRecorder recorder;
  AllocHookGuard guard;
  DARRAY_t* array = MakeKeyed({{1, 'a'}, {2, 'b'}, {3, 'c'}}, 2);
  DPTRARRAY_t* pointers = nullptr;
  ASSERT_EQ(DArrayPtrCreate(2, &pointers), 0);
  for (intptr_t i = 1; i <= 3; ++i) ASSERT_EQ(DArrayPtrAppend(AsPointer(i), pointers), 0);
  struct Case {
    int32_t i, j, expected;
  };
  // There are three elements, so 5 is out of range, yet 5 with 5 succeeds: equal indices are
  // accepted before the range matters. Index 3 is the first one refused.
  for (const Case& c : std::vector<Case>{{1, 1, 0}, {5, 5, 0}, {0, 3, -2}, {-1, 0, -2}, {3, 0, -2}}) {
    AllocFailAt(1);  // equal indices must not even ask for the swap buffer
    EXPECT_EQ(DArraySwap(array, c.i, c.j), c.expected) << c.i << " " << c.j;
    AllocFailAt(0);
    EXPECT_EQ(DArrayPtrSwap(pointers, c.i, c.j), c.expected) << c.i << " " << c.j;
  }
  EXPECT_EQ(Tags(array), "abc");
  // The hook fails a single request. The swap below that reports -7 leaves the order alone, and
  // the same call then succeeds without the hook being touched.
  AllocFailAt(1);
  EXPECT_EQ(DArraySwap(array, 0, 2), -7);
  EXPECT_EQ(Tags(array), "abc");
  EXPECT_EQ(DArraySwap(array, 0, 2), 0);
  EXPECT_EQ(Tags(array), "cba");
  AllocFailAt(1);  // the pointer swap needs no buffer
  EXPECT_EQ(DArrayPtrSwap(pointers, 0, 2), 0);
  EXPECT_EQ(DArrayPtrGet(pointers, 0), AsPointer(3));
  EXPECT_EQ(DArrayPtrGet(pointers, 2), AsPointer(1));
  DArrayFree(&array);
  DArrayPtrFree(&pointers);
}

TEST(DArrayPtrSetAt, StoresOnlyInsideTheUsedSlots) {
  DPTRARRAY_t* pointers = nullptr;
  ASSERT_EQ(DArrayPtrCreate(4, &pointers), 0);
  ASSERT_EQ(DArrayPtrAppend(AsPointer(1), pointers), 0);
  DArrayPtrSetAt(pointers, 0, AsPointer(9));
  // Index 1 lies inside the block but past the count. The call returns nothing, so that it was
  // ignored can only be seen from the count and the slot.
  DArrayPtrSetAt(pointers, 1, AsPointer(8));
  DArrayPtrSetAt(pointers, -1, AsPointer(8));
  DArrayPtrSetAt(nullptr, 0, AsPointer(8));
  EXPECT_EQ(DArrayPtrGet(pointers, 0), AsPointer(9));
  EXPECT_EQ(pointers->count, 1);
  // Walks to slot 1 to see its raw content, since lookup would give null there whatever it held.
  EXPECT_EQ(DArrayPtrGetNext(pointers, 1, DArrayPtrGetNext(pointers, 0, nullptr))[0], nullptr);
  DArrayPtrFree(&pointers);
  DArrayPtrFree(&pointers);  // null after the first free: ignored
  DArrayFree(nullptr);
}

}  // namespace
