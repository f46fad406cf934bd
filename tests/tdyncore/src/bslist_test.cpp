/*
 * Checks a circular, doubly linked list whose links live inside the records themselves. A list is
 * a pointer to its first node, and null is the empty list. Most tests link a few named items,
 * apply one operation and read the ring back as a string of names, while the reader also verifies
 * the backward links. Items on the stack serve where nodes are just relinked; nodes that the list
 * functions are to free come from malloc.
 */
#include "bslist.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "error.h"
#include "error_recorder.h"

namespace {
// The links come from the base, so callbacks that receive a BSNODE_t pointer can cast it back to
// Item.
struct Item : BSNODE_t {
  char name;
  int32_t key;
};

// Five items a..e, each alone; lists are built from them by name.
struct Items {
  Items() {
    for (int i = 0; i < 5; ++i) {
      items_[i].name = static_cast<char>('a' + i);
      items_[i].key = 0;
      // A node outside any list points to itself in both directions, which is also the form of a
      // list with one node.
      items_[i].next = items_[i].prev = &items_[i];
    }
  }

  // Valid for 'a' to 'e'; the name is used directly as an index.
  Item* At(char name) { return &items_[name - 'a']; }

  // Links the named items in the given order and returns the first one, or null for an empty
  // string. A name may appear once, as each item has a single pair of links.
  BSNODE_t* Make(const std::string& names) {
    BSNODE_t* list = nullptr;
    for (char name : names) BsListAppend(At(name), &list);
    return list;
  }

  Item items_[5];
};

// Inherits the items, so each test starts with five unlinked nodes and can call At and Make
// directly.
class NodeListTest : public ::testing::Test, public Items {};

// The names in next order; checks that every prev link mirrors next.
std::string Order(const BSNODE_t* list) {
  std::string names;
  if (list == nullptr) return names;
  const BSNODE_t* node = list;
  // The start node is also the end mark, so the body has to run before the test. The limit of 100
  // names ends the walk if broken links never lead back to the start.
  do {
    EXPECT_EQ(node->next->prev, node);
    names += static_cast<const Item*>(node)->name;
    node = node->next;
  } while (node != list && names.size() < 100);
  return names;
}

bool IsAlone(const BSNODE_t* node) { return node->next == node && node->prev == node; }

// A negative result puts a first. Plain subtraction is enough because the keys are small and
// cannot overflow.
int32_t CompareKeys(BSNODE_t* a, BSNODE_t* b) { return static_cast<Item*>(a)->key - static_cast<Item*>(b)->key; }

// The comparison receives two nodes and nothing else, so the counter has to live outside it.
int g_compareCalls = 0;
int32_t CountingCompare(BSNODE_t* a, BSNODE_t* b) {
  ++g_compareCalls;
  return CompareKeys(a, b);
}
}  // namespace

TEST_F(NodeListTest, AppendBuildsACircle) {
  BSNODE_t* list = nullptr;
  for (char name : std::string("abc")) EXPECT_EQ(BsListAppend(At(name), &list), 0);
  EXPECT_EQ(list, At('a'));
  EXPECT_EQ(list->prev, At('c'));
  EXPECT_EQ(At('c')->next, At('a'));
  EXPECT_EQ(Order(list), "abc");
  // Appending null succeeds and changes nothing: the count below is still 3.
  EXPECT_EQ(BsListAppend(nullptr, &list), 0);
  EXPECT_EQ(BsListCount(list), 3);
  EXPECT_EQ(BsListCount(nullptr), 0);
}

TEST_F(NodeListTest, EditsGiveTheExpectedOrder) {
  struct Case {
    const char* what;
    std::string start;
    // Takes the address of the list pointer, since an edit may give the list another first node or
    // empty it.
    std::function<void(Items&, BSNODE_t**)> edit;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"prepend", "ab", [](Items& t, BSNODE_t** l) { BsListPrepend(t.At('c'), l); }, "cab"},
      {"prepend to empty", "", [](Items& t, BSNODE_t** l) { BsListPrepend(t.At('c'), l); }, "c"},
      {"insert after middle", "abc",
       [](Items& t, BSNODE_t**) {
         // A local pointer marks the position, so the list pointer itself stays on 'a'.
         BSNODE_t* after = t.At('b');
         BsListInsertAfter(t.At('d'), &after);
       },
       "abdc"},
      {"insert after last", "abc",
       [](Items& t, BSNODE_t**) {
         BSNODE_t* after = t.At('c');
         BsListInsertAfter(t.At('d'), &after);
       },
       "abcd"},
      {"insert list after", "ab",
       [](Items& t, BSNODE_t**) {
         // The second ring goes in as a whole between a and b, in its own order, which gives a, c,
         // d, e, b.
         BSNODE_t* other = t.Make("cde");
         BSNODE_t* after = t.At('a');
         BsListInsertListAfter(other, &after);
       },
       "acdeb"},
      {"insert list after null", "", [](Items& t, BSNODE_t** l) { BsListInsertListAfter(t.Make("de"), l); }, "de"},
      {"concat", "ab", [](Items& t, BSNODE_t** l) { BsListConcat(t.Make("cde"), l); }, "abcde"},
      {"concat into empty", "", [](Items& t, BSNODE_t** l) { BsListConcat(t.Make("cd"), l); }, "cd"},
      {"concat null", "ab", [](Items&, BSNODE_t** l) { BsListConcat(nullptr, l); }, "ab"},
      {"remove first", "abc", [](Items& t, BSNODE_t** l) { BsListRemove(t.At('a'), l); }, "bc"},
      {"remove middle", "abc", [](Items& t, BSNODE_t** l) { BsListRemove(t.At('b'), l); }, "ac"},
      {"remove last", "abc", [](Items& t, BSNODE_t** l) { BsListRemove(t.At('c'), l); }, "ab"},
      {"remove only", "a", [](Items& t, BSNODE_t** l) { BsListRemove(t.At('a'), l); }, ""},
      {"remove null", "ab", [](Items&, BSNODE_t** l) { BsListRemove(nullptr, l); }, "ab"},
      {"reverse", "abcd", [](Items&, BSNODE_t** l) { BsListReverse(l); }, "dcba"},
      {"reverse one", "a", [](Items&, BSNODE_t** l) { BsListReverse(l); }, "a"},
      {"reverse empty", "", [](Items&, BSNODE_t** l) { BsListReverse(l); }, ""},
      {"split before middle", "abcde", [](Items& t, BSNODE_t** l) { BsListSplitBefore(t.At('c'), l); }, "ab"},
      {"split before last", "abcde", [](Items& t, BSNODE_t** l) { BsListSplitBefore(t.At('e'), l); }, "abcd"},
      {"split before first", "abcde", [](Items& t, BSNODE_t** l) { BsListSplitBefore(t.At('a'), l); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs its own items, because the edit before it left the nodes linked in other
    // ways.
    Items fresh;
    BSNODE_t* list = fresh.Make(c.start);
    c.edit(fresh, &list);
    EXPECT_EQ(Order(list), c.expected);
  }
}

TEST_F(NodeListTest, RemovedNodesStandAlone) {
  BSNODE_t* list = Make("a");
  // Removing the last remaining node must also clear the list pointer, which would otherwise still
  // lead to a node that has left.
  EXPECT_EQ(BsListRemove(At('a'), &list), 0);
  EXPECT_EQ(list, nullptr);
  EXPECT_TRUE(IsAlone(At('a')));

  list = Make("bcd");
  BSNODE_t* popped = nullptr;
  EXPECT_EQ(BsListPopFirst(&list, &popped), 0);
  EXPECT_EQ(popped, At('b'));
  EXPECT_TRUE(IsAlone(popped));
  EXPECT_EQ(Order(list), "cd");
}

TEST_F(NodeListTest, SplitKeepsTheCutOffCircle) {
  BSNODE_t* list = Make("abcde");
  EXPECT_EQ(BsListSplitBefore(At('c'), &list), 0);
  EXPECT_EQ(Order(list), "ab");
  // The cut-off part is a complete ring of its own: the backward link of c leads to e and no
  // longer to b.
  EXPECT_EQ(Order(At('c')), "cde");

  // The nodes are still linked in the two rings above. Appending overwrites their links, and those
  // rings are not used again.
  list = Make("abc");
  EXPECT_EQ(BsListSplitBefore(At('a'), &list), 0);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(Order(At('a')), "abc");

  list = Make("abc");
  EXPECT_EQ(BsListSplitBefore(At('c'), &list), 0);
  EXPECT_TRUE(IsAlone(At('c')));
}

TEST_F(NodeListTest, EmptyOrMissingListsGiveMinusNine) {
  ScopedErrorRecorder recorder;
  BSNODE_t* list = nullptr;
  BSNODE_t* node = At('a');
  EXPECT_EQ(BsListPopFirst(&list, &node), ERR_NULL_OBJECT);
  // A failed pop leaves the caller's node pointer as it was.
  EXPECT_EQ(node, At('a'));
  EXPECT_EQ(BsListPopFirst(nullptr, &node), ERR_NULL_OBJECT);
  EXPECT_EQ(BsListRemove(At('a'), &list), ERR_NULL_OBJECT);
  EXPECT_EQ(BsListRemove(At('a'), nullptr), ERR_NULL_OBJECT);
  EXPECT_EQ(BsListConcat(At('a'), nullptr), ERR_NULL_OBJECT);
  EXPECT_EQ(BsListSort(CompareKeys, nullptr), ERR_NULL_OBJECT);
  // Six failing calls, each reported exactly once.
  EXPECT_EQ(recorder.Codes(), (std::vector<int32_t>(6, ERR_NULL_OBJECT)));
}

TEST_F(NodeListTest, GetAtCountsFromZeroAndStopsAtTheEnd) {
  BSNODE_t* list = Make("abc");
  const std::vector<std::pair<int32_t, Item*>> cases = {
      {0, At('a')}, {2, At('c')}, {-1, nullptr}, {3, nullptr}, {7, nullptr}};
  for (const auto& [index, expected] : cases) {
    // Starts on a node outside the list, so a null result must really have been written. An index
    // past the end gives null and success: 3 does not wrap round to a, although the nodes form a
    // ring.
    BSNODE_t* node = At('e');
    EXPECT_EQ(BsListGetAt(list, index, &node), 0);
    EXPECT_EQ(node, expected) << index;
  }
  BSNODE_t* node = nullptr;
  BsListGetLast(list, &node);
  EXPECT_EQ(node, At('c'));
  BsListGetLast(nullptr, &node);
  EXPECT_EQ(node, nullptr);
  BsListGetFirst(list, &node);
  EXPECT_EQ(node, At('a'));
}

TEST_F(NodeListTest, SortIsASelectionSortFromBehindTheLastTaken) {
  struct Case {
    std::vector<int32_t> keys;  // of a, b, c, ...
    std::string expected;
  };
  // Each round starts at the node behind the one just taken and keeps the first smallest key. For
  // keys 2, 1, 2, 1 it takes b, then scans c, d, a and takes d, then scans a, c and takes a
  // because c is not smaller, and c comes last. Equal keys can therefore lose their original
  // order.
  const std::vector<Case> cases = {
      {{1, 0, 1}, "bca"},  // equal nodes a and c change places
      {{0, 0, 0, 0}, "abcd"},
      {{3, 2, 1, 0}, "dcba"},
      {{0, 1, 2, 3, 4}, "abcde"},
      {{2, 1, 2, 1}, "bdac"},
      {{1, 1, 0}, "cab"},
      {{1, 1, 0, 1}, "cdab"},
      {{5}, "a"},
  };
  for (const Case& c : cases) {
    Items fresh;
    std::string names;
    for (size_t i = 0; i < c.keys.size(); ++i) {
      names += static_cast<char>('a' + i);
      fresh.items_[i].key = c.keys[i];
    }
    BSNODE_t* list = fresh.Make(names);
    EXPECT_EQ(BsListSort(CompareKeys, &list), 0);
    EXPECT_EQ(Order(list), c.expected) << names;
  }
  BSNODE_t* empty = nullptr;
  EXPECT_EQ(BsListSort(CompareKeys, &empty), 0);
  EXPECT_EQ(empty, nullptr);
}

TEST_F(NodeListTest, SortComparesEveryRemainingNodeIncludingTheStart) {
  BSNODE_t* list = Make("abcd");
  g_compareCalls = 0;
  BsListSort(CountingCompare, &list);
  // Each round also compares the start node with itself, down to the last round with one node
  // left. Skipping that would give 3 + 2 + 1.
  EXPECT_EQ(g_compareCalls, 4 + 3 + 2 + 1);
}

TEST(NodeListHeap, FreeAllAndRemoveIfFreeHeapNodes) {
  auto makeHeapList = [](int count) {
    BSNODE_t* list = nullptr;
    for (int i = 0; i < count; ++i) {
      // No constructor runs on this memory, so the links hold nothing usable until the append sets
      // them.
      auto* item = static_cast<Item*>(malloc(sizeof(Item)));
      item->key = i;
      item->name = static_cast<char>('a' + i);
      BsListAppend(item, &list);
    }
    return list;
  };
  BSNODE_t* list = makeHeapList(4);
  EXPECT_EQ(BsListFreeAll(&list), 0);
  EXPECT_EQ(list, nullptr);
  // Freeing an empty list is allowed and succeeds.
  EXPECT_EQ(BsListFreeAll(&list), 0);

  list = makeHeapList(3);
  // Without a predicate every node is removed.
  EXPECT_EQ(BsListRemoveIf(nullptr, nullptr, &list), 0);
  EXPECT_EQ(list, nullptr);

  list = makeHeapList(5);
  // Static storage lets the lambda below use the string without capturing it, so the lambda can
  // still convert to a plain function pointer. It outlives the test, hence the clear.
  static std::string released;
  released.clear();
  auto isOdd = [](BSNODE_t* node) -> int32_t { return static_cast<Item*>(node)->key % 2; };
  // Receives the address of the node pointer, so it can free the node and reset the pointer. The
  // name has to be read before the free.
  auto release = [](BSNODE_t** node) {
    released += static_cast<Item*>(*node)->name;
    free(*node);
    *node = nullptr;
  };
  EXPECT_EQ(BsListRemoveIf(isOdd, release, &list), 0);
  // Keys 1 and 3 are odd and belong to b and d, which are released in list order.
  EXPECT_EQ(released, "bd");
  EXPECT_EQ(Order(list), "ace");
  BsListFreeAll(&list);
}

TEST(NodeListTyped, DerivedRecordsKeepTheirPointerType) {
  Item a{}, b{};
  a.name = 'a';
  b.name = 'b';
  Item* list = nullptr;
  BsListAppend(&a, &list);
  BsListPrepend(&b, &list);
  EXPECT_EQ(list, &b);
  // With two nodes the ring is so short that next and previous are the same node.
  EXPECT_EQ(BsListNext(list), &a);
  EXPECT_EQ(BsListPrev(list), &a);
  Item* popped = nullptr;
  // An Item pointer can be passed and received without casts at the call.
  EXPECT_EQ(BsListPopFirst(&list, &popped), 0);
  EXPECT_EQ(popped, &b);
  EXPECT_EQ(list, &a);
}
