// Node lists of tool records (mills, drills, turning tools, holders): every
// node owns the record in one pointer field; the lists share these walks.
// Nodes come from AllocZeroed, so BsListFreeAll may free them.
#pragma once

#include <algorithm>
#include <cstdint>

#include "alloc.h"
#include "bslist.h"
#include "error.h"

// Appends a new node whose field holds record (owned by the list from then
// on). 0; -2 null record or list pointer; -7 (the record stays the caller's).
template <BsListNode Node, class Record>
int32_t ToolNodesAppend(Record* record, Record* Node::*field, Node** list) {
  if (record == nullptr || list == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  auto* node = static_cast<Node*>(AllocZeroed(1, sizeof(Node)));
  if (node == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  node->*field = record;
  BsListAppend(node, list);
  return 0;
}

// Hands the address of every node's field to freeRecord, then frees the
// nodes; *list becomes null. A null list or list pointer is left alone. 0.
template <BsListNode Node, class Record, class FreeRecord>
int32_t ToolNodesFree(Record* Node::*field, FreeRecord freeRecord, Node** list) {
  if (list == nullptr || *list == nullptr) return 0;
  Node* node = *list;
  do {
    freeRecord(&(node->*field));
    node = BsListNext(node);
  } while (node != *list);
  BsListFreeAll(list);
  return 0;
}

// The largest idOf(record) of the nodes that hold a record; -1 for none.
template <BsListNode Node, class Record, class IdOf>
int32_t ToolNodesMaxId(const Node* list, Record* Node::*field, IdOf idOf) {
  int32_t maxId = -1;
  bool found = false;
  if (list == nullptr) return maxId;
  const Node* node = list;
  do {
    if (node->*field != nullptr) {
      maxId = found ? std::max(maxId, idOf(node->*field)) : idOf(node->*field);
      found = true;
    }
    node = BsListNext(node);
  } while (node != list);
  return maxId;
}
