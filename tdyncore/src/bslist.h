// Node lists: circular doubly linked lists of records that begin with a
// BSNODE_t link header. A list is known by a pointer to its first node (null
// when empty); first->prev is the last node and a lone node links to itself.
// A node taken out of a list links to itself. Lists never allocate.
#pragma once

#include <concepts>
#include <cstdint>

struct BSNODE_t {
  BSNODE_t* next;
  BSNODE_t* prev;
};

// A record kept in a node list derives from BSNODE_t, so its links come first.
template <class Node>
concept BsListNode = std::derived_from<Node, BSNODE_t>;

// Result above 0: a sorts after b.
using BsListCompare = int32_t (*)(BSNODE_t* a, BSNODE_t* b);
// Nonzero: remove the node.
using BsListTest = int32_t (*)(BSNODE_t* node);
// Takes over a removed node (gets the address of the node pointer).
using BsListRelease = void (*)(BSNODE_t** node);

// Links node in as the last node; a null node is ignored. 0.
int32_t BsListAppend(BSNODE_t* node, BSNODE_t** list);
// Links node in as the new first node; a null node is ignored. 0.
int32_t BsListPrepend(BSNODE_t* node, BSNODE_t** list);
// Links node right behind *after (a null *after becomes the node). 0.
int32_t BsListInsertAfter(BSNODE_t* node, BSNODE_t** after);
// Splices every node of list, in order, right behind *after. 0.
int32_t BsListInsertListAfter(BSNODE_t* list, BSNODE_t** after);
// Appends every node of list behind the last node of *destination. 0; -9 for a
// null destination pointer.
int32_t BsListConcat(BSNODE_t* list, BSNODE_t** destination);
// Unlinks node; the list moves on when it was the first. 0 (also for a null
// node); -9 for a null list pointer or an empty list.
int32_t BsListRemove(BSNODE_t* node, BSNODE_t** list);
// Unlinks the first node into *node. 0; -9 for a null pointer or an empty list.
int32_t BsListPopFirst(BSNODE_t** list, BSNODE_t** node);
// *node = list. 0; -9 for a null output.
int32_t BsListGetFirst(BSNODE_t* list, BSNODE_t** node);
// *node = the last node, null for an empty list. 0; -9 for a null output.
int32_t BsListGetLast(BSNODE_t* list, BSNODE_t** node);
// *node = the node at 0-based index, null when out of range. 0; -9 for a null output.
int32_t BsListGetAt(BSNODE_t* list, int32_t index, BSNODE_t** node);
// Number of nodes, 0 for null.
int32_t BsListCount(const BSNODE_t* list);
// Reverses the order in place; the old last node becomes the first. 0.
int32_t BsListReverse(BSNODE_t** list);
// Ascending selection sort by compare. Each pass starts behind the node taken
// last, so equal nodes need not keep their order (a1 b0 c1 gives b c a).
// 0; -9 for a null list pointer.
int32_t BsListSort(BsListCompare compare, BSNODE_t** list);
// Cuts the list in front of node: at the first node the list becomes null and
// the caller holds the whole circle from node; at the last node the node is
// removed; otherwise node heads the circle of the nodes from it to the old
// last. 0 (also for a null node); -9 for a null list pointer or empty list.
int32_t BsListSplitBefore(BSNODE_t* node, BSNODE_t** list);
// Unlinks every node and frees it with free(): nodes must come from malloc.
// The list becomes null. 0.
int32_t BsListFreeAll(BSNODE_t** list);
// Removes the nodes for which test is nonzero (every node for a null test),
// handing each to release, or to free() without one; the kept nodes keep
// their order. 0; -9 for a null list pointer.
int32_t BsListRemoveIf(BsListTest test, BsListRelease release, BSNODE_t** list);

// The node after / before a node, typed as the caller's record.
template <BsListNode Node>
Node* BsListNext(const Node* node) {
  return static_cast<Node*>(node->next);
}
template <BsListNode Node>
Node* BsListPrev(const Node* node) {
  return static_cast<Node*>(node->prev);
}

// Typed overloads for lists of records derived from BSNODE_t: they run the
// operation on the base links and keep the caller's list pointer typed.
namespace bslist_detail {
template <BsListNode Node, class Operation>
int32_t OnList(Node** list, Operation operation) {
  if (list == nullptr) return operation(static_cast<BSNODE_t**>(nullptr));
  BSNODE_t* head = *list;
  const int32_t result = operation(&head);
  *list = static_cast<Node*>(head);
  return result;
}
template <BsListNode Node, class Operation>
int32_t OnNode(Node** node, Operation operation) {
  if (node == nullptr) return operation(static_cast<BSNODE_t**>(nullptr));
  BSNODE_t* out = *node;
  const int32_t result = operation(&out);
  *node = static_cast<Node*>(out);
  return result;
}
}  // namespace bslist_detail

template <BsListNode Node>
int32_t BsListAppend(Node* node, Node** list) {
  return bslist_detail::OnList(list, [&](BSNODE_t** l) { return BsListAppend(node, l); });
}
template <BsListNode Node>
int32_t BsListPrepend(Node* node, Node** list) {
  return bslist_detail::OnList(list, [&](BSNODE_t** l) { return BsListPrepend(node, l); });
}
template <BsListNode Node>
int32_t BsListInsertAfter(Node* node, Node** after) {
  return bslist_detail::OnList(after, [&](BSNODE_t** a) { return BsListInsertAfter(node, a); });
}
template <BsListNode Node>
int32_t BsListInsertListAfter(Node* list, Node** after) {
  return bslist_detail::OnList(after, [&](BSNODE_t** a) { return BsListInsertListAfter(list, a); });
}
template <BsListNode Node>
int32_t BsListConcat(Node* list, Node** destination) {
  return bslist_detail::OnList(destination, [&](BSNODE_t** d) { return BsListConcat(list, d); });
}
template <BsListNode Node>
int32_t BsListRemove(Node* node, Node** list) {
  return bslist_detail::OnList(list, [&](BSNODE_t** l) { return BsListRemove(node, l); });
}
template <BsListNode Node>
int32_t BsListPopFirst(Node** list, Node** node) {
  return bslist_detail::OnList(list, [&](BSNODE_t** l) {
    return bslist_detail::OnNode(node, [&](BSNODE_t** n) { return BsListPopFirst(l, n); });
  });
}
template <BsListNode Node>
int32_t BsListGetLast(Node* list, Node** node) {
  return bslist_detail::OnNode(node, [&](BSNODE_t** n) { return BsListGetLast(list, n); });
}
template <BsListNode Node>
int32_t BsListGetAt(Node* list, int32_t index, Node** node) {
  return bslist_detail::OnNode(node, [&](BSNODE_t** n) { return BsListGetAt(list, index, n); });
}
template <BsListNode Node>
int32_t BsListReverse(Node** list) {
  return bslist_detail::OnList(list, [&](BSNODE_t** l) { return BsListReverse(l); });
}
template <BsListNode Node>
int32_t BsListSort(BsListCompare compare, Node** list) {
  return bslist_detail::OnList(list, [&](BSNODE_t** l) { return BsListSort(compare, l); });
}
template <BsListNode Node>
int32_t BsListSplitBefore(Node* node, Node** list) {
  return bslist_detail::OnList(list, [&](BSNODE_t** l) { return BsListSplitBefore(node, l); });
}
template <BsListNode Node>
int32_t BsListFreeAll(Node** list) {
  return bslist_detail::OnList(list, [&](BSNODE_t** l) { return BsListFreeAll(l); });
}
template <BsListNode Node>
int32_t BsListRemoveIf(BsListTest test, BsListRelease release, Node** list) {
  return bslist_detail::OnList(list, [&](BSNODE_t** l) { return BsListRemoveIf(test, release, l); });
}
