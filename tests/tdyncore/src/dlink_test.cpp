/*
 * Checks the circular doubly linked list by building rings from a few named elements and reading
 * their order back as a string such as "bac". A ring has no null end: an empty head links to
 * itself, and each test starts with two empty heads and self-linked elements.
 */
#include "dlink.h"

#include <gtest/gtest.h>

#include <string>

namespace {
struct Element {
  // Has to stay the first member, because Of casts the address of a link straight to its Element.
  DLINK_t link;
  char name;
};

Element* Of(DLINK_t* link) { return reinterpret_cast<Element*>(link); }

// Element names from head.next on; checks that prev mirrors next.
std::string Order(DLINK_t* head) {
  std::string names;
  // The cap of 100 names ends the walk when a broken ring never comes back to the head.
  for (DLINK_t* link = head->next; link != head && names.size() < 100; link = link->next) {
    EXPECT_EQ(link->next->prev, link);
    names += Of(link)->name;
  }
  return names;
}

class DLinkTest : public ::testing::Test {
 protected:
  DLinkTest() {
    DLinkInit(&head_);
    DLinkInit(&other_);
    for (int i = 0; i < 6; ++i) {
      elements_[i].name = static_cast<char>('a' + i);
      DLinkInit(&elements_[i].link);
    }
  }
  DLINK_t* At(char name) { return &elements_[name - 'a'].link; }
  void Fill(DLINK_t* head, const std::string& names) {
    // Inserting after head->prev appends, so the ring keeps the order of the string.
    for (char name : names) DLinkInsertAfter(head->prev, At(name));
  }

  DLINK_t head_;
  DLINK_t other_;
  Element elements_[6];
};
}  // namespace

TEST_F(DLinkTest, InsertUnlinkAndCount) {
  EXPECT_EQ(DLinkIsEmpty(&head_), 1);
  EXPECT_EQ(DLinkCount(&head_), 0);
  EXPECT_EQ(DLinkInsertAfter(&head_, At('a')), &head_);
  // The result is the link that followed the position before: the head for the first insertion,
  // 'a' for this one.
  EXPECT_EQ(DLinkInsertAfter(&head_, At('b')), At('a'));
  DLINK_t* position = At('a');
  EXPECT_EQ(DLinkInsertAfterRef(&position, At('c')), &head_);
  EXPECT_EQ(Order(&head_), "bac");
  EXPECT_EQ(DLinkIsEmpty(&head_), 0);
  EXPECT_EQ(DLinkCount(&head_), 3);
  DLinkUnlink(At('a'));
  EXPECT_EQ(Order(&head_), "bc");
  EXPECT_EQ(At('a')->next, At('a'));
  EXPECT_EQ(At('a')->prev, At('a'));
}

TEST_F(DLinkTest, FindAndForEach) {
  Fill(&head_, "abc");
  EXPECT_EQ(DLinkFind(&head_, At('b')), At('b'));
  EXPECT_EQ(DLinkFind(&head_, At('e')), nullptr);
  // The head itself is a match too, so a non-null result need not be an element.
  EXPECT_EQ(DLinkFind(&head_, &head_), &head_);

  std::string visited;
  // Returning 0 stops the walk and makes that element the result, so 'c' is not visited.
  auto untilB = [](void* argument, DLINK_t* element) -> int32_t {
    *static_cast<std::string*>(argument) += Of(element)->name;
    return Of(element)->name == 'b' ? 0 : 1;
  };
  EXPECT_EQ(DLinkForEach(&head_, &visited, untilB), At('b'));
  EXPECT_EQ(visited, "ab");
  auto always = [](void*, DLINK_t*) -> int32_t { return 1; };
  EXPECT_EQ(DLinkForEach(&head_, nullptr, always), nullptr);
}

TEST_F(DLinkTest, MoveAllToFrontAndBack) {
  Fill(&head_, "ab");
  // An empty source gives 1 and leaves the target alone; a real move gives 0 and empties the
  // source.
  EXPECT_EQ(DLinkMoveAllToFront(&head_, &other_), 1);
  EXPECT_EQ(DLinkMoveAllToBack(&head_, &other_), 1);
  EXPECT_EQ(Order(&head_), "ab");

  Fill(&other_, "cd");
  EXPECT_EQ(DLinkMoveAllToFront(&head_, &other_), 0);
  EXPECT_EQ(Order(&head_), "cdab");
  EXPECT_EQ(DLinkIsEmpty(&other_), 1);

  DLinkUnlink(At('c'));
  DLinkUnlink(At('d'));
  Fill(&other_, "ef");
  EXPECT_EQ(DLinkMoveAllToBack(&head_, &other_), 0);
  EXPECT_EQ(Order(&head_), "abef");
  EXPECT_EQ(DLinkIsEmpty(&other_), 1);
}

TEST_F(DLinkTest, SpliceJoinsTwoCircles) {
  Fill(&head_, "ab");
  // A headless circle c-d-e.
  DLinkJoin(At('c'), At('d'));
  DLinkJoin(At('d'), At('e'));
  DLinkJoin(At('e'), At('c'));
  DLINK_t* a = At('a');
  // The two links exchange successors: a->b and e->c become a->c and e->b.
  DLinkSpliceRef(&a, At('c'));
  EXPECT_EQ(Order(&head_), "acdeb");
  // Splicing a to the link behind the circle cuts the circle out again.
  DLinkSplice(At('a'), At('b'));
  EXPECT_EQ(Order(&head_), "ab");
  EXPECT_EQ(At('e')->next, At('c'));
}
