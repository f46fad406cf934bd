/*
 * Keeps circular doubly linked lists whose head pointer is held by the caller. The last node is
 * first->prev, so both ends are reached without a walk. Inserting and joining go through
 * SpliceAfter unless the target is empty, and removal goes through Unlink, so the circle stays
 * closed in both directions. Membership is not checked: the caller must pass a node together with
 * the list that holds it.
 */
#include "bslist.h"

#include <cstdlib>

#include "error.h"

namespace {
void MakeAlone(BSNODE_t* node) {
  node->next = node;
  node->prev = node;
}

// Joins the circle of node's neighbours without node, and leaves node alone.
void Unlink(BSNODE_t* node) {
  node->prev->next = node->next;
  node->next->prev = node->prev;
  MakeAlone(node);
}

// Splices the circle that starts at first in right behind position.
void SpliceAfter(BSNODE_t* position, BSNODE_t* first) {
  // Both ends are read before any link is written, because the writes replace them. Placing the
  // circle x, y behind a in a, b gives a, x, y, b. The two circles must be separate.
  BSNODE_t* last = first->prev;
  BSNODE_t* following = position->next;
  position->next = first;
  first->prev = position;
  last->next = following;
  following->prev = last;
}
}  // namespace

int32_t BsListAppend(BSNODE_t* node, BSNODE_t** list) {
  if (node == nullptr) return 0;
  if (*list == nullptr) {
    MakeAlone(node);
    *list = node;
    return 0;
  }
  // A local copy takes the insert, so the caller's head stays where it is.
  BSNODE_t* last = (*list)->prev;
  BsListInsertAfter(node, &last);
  return 0;
}

int32_t BsListPrepend(BSNODE_t* node, BSNODE_t** list) {
  if (node == nullptr) return 0;
  // In a circle the place behind the last node is also the place before the first, so only the
  // head has to move afterwards.
  BsListAppend(node, list);
  *list = node;
  return 0;
}

int32_t BsListInsertAfter(BSNODE_t* node, BSNODE_t** after) {
  if (node == nullptr) return 0;
  // Old links are dropped without telling the old neighbours, so the node must already be out of
  // any other list.
  MakeAlone(node);
  if (*after == nullptr) {
    *after = node;
    return 0;
  }
  SpliceAfter(*after, node);
  return 0;
}

int32_t BsListInsertListAfter(BSNODE_t* list, BSNODE_t** after) {
  if (list == nullptr) return 0;
  if (*after == nullptr) {
    *after = list;
    return 0;
  }
  SpliceAfter(*after, list);
  return 0;
}

int32_t BsListConcat(BSNODE_t* list, BSNODE_t** destination) {
  if (destination == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (list == nullptr) return 0;
  if (*destination == nullptr) {
    *destination = list;
    return 0;
  }
  SpliceAfter((*destination)->prev, list);
  return 0;
}

int32_t BsListRemove(BSNODE_t* node, BSNODE_t** list) {
  if (node == nullptr) return 0;
  if (list == nullptr || *list == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  // The head moves before Unlink, which makes node->next point back at node.
  if (*list == node) *list = (node->next == node) ? nullptr : node->next;
  Unlink(node);
  return 0;
}

int32_t BsListPopFirst(BSNODE_t** list, BSNODE_t** node) {
  if (list == nullptr || *list == nullptr || node == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  BSNODE_t* first = *list;
  BsListRemove(first, list);
  *node = first;
  return 0;
}

int32_t BsListGetFirst(BSNODE_t* list, BSNODE_t** node) {
  if (node == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  *node = list;
  return 0;
}

int32_t BsListGetLast(BSNODE_t* list, BSNODE_t** node) {
  if (node == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  *node = (list == nullptr) ? nullptr : list->prev;
  return 0;
}

int32_t BsListGetAt(BSNODE_t* list, int32_t index, BSNODE_t** node) {
  if (node == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  *node = nullptr;
  if (list == nullptr || index < 0) return 0;
  BSNODE_t* current = list;
  for (int32_t i = 0; i < index; ++i) {
    current = current->next;
    // Back at the head means the index is too large: with three nodes, index 3 gives null, not the
    // first node again.
    if (current == list) return 0;
  }
  *node = current;
  return 0;
}

int32_t BsListCount(const BSNODE_t* list) {
  if (list == nullptr) return 0;
  int32_t count = 0;
  const BSNODE_t* node = list;
  do {
    ++count;
    node = node->next;
  } while (node != list);
  return count;
}

int32_t BsListReverse(BSNODE_t** list) {
  if (list == nullptr || *list == nullptr) return 0;
  BSNODE_t* first = *list;
  BSNODE_t* node = first;
  do {
    BSNODE_t* oldNext = node->next;
    node->next = node->prev;
    node->prev = oldNext;
    node = oldNext;
  } while (node != first);
  *list = first->next;
  return 0;
}

int32_t BsListSort(BsListCompare compare, BSNODE_t** list) {
  if (list == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  BSNODE_t* sorted = nullptr;
  BSNODE_t* start = *list;
  while (start != nullptr) {
    BSNODE_t* candidate = start;
    BSNODE_t* node = start;
    do {
      // Only a strictly smaller node replaces the candidate, so among equals the first one met in
      // this walk is taken.
      if (compare(candidate, node) > 0) candidate = node;
      node = node->next;
    } while (node != start);
    // The next walk starts behind the node taken, which is what decides the
    // order of equal nodes.
    start = (candidate->next == candidate) ? nullptr : candidate->next;
    Unlink(candidate);
    BsListAppend(candidate, &sorted);
  }
  *list = sorted;
  return 0;
}

int32_t BsListSplitBefore(BSNODE_t* node, BSNODE_t** list) {
  if (node == nullptr) return 0;
  if (list == nullptr || *list == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  BSNODE_t* first = *list;
  BSNODE_t* last = first->prev;
  // The circle is left whole here, since every node belongs to the part the caller now holds.
  if (node == first) {
    *list = nullptr;
    return 0;
  }
  if (node == last) return BsListRemove(node, list);
  // Two circles are closed from one: cutting a, b, c, d at c links b with a and d with c.
  BSNODE_t* beforeNode = node->prev;
  beforeNode->next = first;
  first->prev = beforeNode;
  node->prev = last;
  last->next = node;
  return 0;
}

int32_t BsListFreeAll(BSNODE_t** list) {
  if (list == nullptr) return 0;
  BSNODE_t* node = nullptr;
  while (*list != nullptr) {
    // Unlinking first means the links of freed memory are never read.
    BsListPopFirst(list, &node);
    free(node);
  }
  return 0;
}

int32_t BsListRemoveIf(BsListTest test, BsListRelease release, BSNODE_t** list) {
  if (list == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  BSNODE_t* kept = nullptr;
  BSNODE_t* node = nullptr;
  while (*list != nullptr) {
    // Each node is alone before test or release sees it, so release may destroy it without harming
    // the nodes still waiting in the list.
    BsListPopFirst(list, &node);
    if (test != nullptr && test(node) == 0) {
      BsListAppend(node, &kept);
    } else if (release != nullptr) {
      release(&node);
    } else {
      free(node);
    }
  }
  *list = kept;
  return 0;
}
