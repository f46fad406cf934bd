// Node lists of tool records (mills, drills, turning tools, holders): every
// node owns the record in one pointer field; the lists share these walks.
// Nodes come from AllocZeroed, so BsListFreeAll may free them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "alloc.h"
#include "archive.h"
#include "bslist.h"
#include "error.h"
#include "owned.h"
#include "trace.h"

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

// The list archive: the count of the nodes that hold a record, then each of
// those records by write(file, record). Only they are counted, as the count
// must match the records or the list cannot be read back. 0; -2 null file;
// -17 short write of the count; write's codes.
template <BsListNode Node, class Record, class Write>
[[nodiscard]] int32_t ToolNodesWrite(FILE* file, const Node* list, Record* Node::*field, Write write) {
  if (!ArchiveStreamUsable(file)) ERR_RETURN(ERR_BAD_ARGUMENT);
  int32_t count = 0;
  TraceListForEach(list, [&](const Node* node) {
    if (node->*field != nullptr) ++count;
  });
  ERR_PASS(ArchiveWriteInt32(count, file));
  ERR_PASS(TraceListForEach(list, [&](const Node* node) -> int32_t {
    if (node->*field != nullptr) ERR_PASS(write(file, node->*field));
    return 0;
  }));
  return 0;
}

// Reads the list archive: a count, then that many records by
// read(&record), appended in order (append(record, &list)) to a new list that
// goes to the end of *list. A count below 1 reads nothing. 0; -2 null file
// or list pointer; -17 short read of the count; read's and append's codes
// (nothing appended then: what was read is freed).
template <class RecordPtr, class ListPtr, class Read, class Append>
[[nodiscard]] int32_t ToolNodesRead(FILE* file, Read read, Append append, typename ListPtr::pointer* list) {
  if (list == nullptr || !ArchiveStreamUsable(file)) ERR_RETURN(ERR_BAD_ARGUMENT);
  int32_t count = 0;
  ERR_PASS(ArchiveReadListCount(&count, file));
  ListPtr records;
  for (int32_t i = 0; i < count; ++i) {
    RecordPtr record;
    ERR_PASS(read(OwnedOut(record)));
    ERR_PASS(append(record.get(), OwnedOut(records)));
    (void)record.release();  // the list's now
  }
  if (records != nullptr) BsListConcat(records.release(), list);
  return 0;
}
