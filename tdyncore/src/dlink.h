// Sentinel lists: a head DLINK_t that is not an element; head.next is the
// first element and head.prev the last; an empty list is a head linked to
// itself. Elements embed a DLINK_t as their first field.
#pragma once

#include <cstdint>

struct DLINK_t {
  DLINK_t* prev;
  DLINK_t* next;
};

// Nonzero: go on with the next element.
using DLinkVisit = int32_t (*)(void* argument, DLINK_t* element);

// prev and next point to the link itself.
void DLinkInit(DLINK_t* link);
// a.next = b, b.prev = a.
void DLinkJoin(DLINK_t* a, DLINK_t* b);
// 1 when the list is empty.
int32_t DLinkIsEmpty(const DLINK_t* head);
// Links link right behind position; returns the link that followed position.
DLINK_t* DLinkInsertAfter(DLINK_t* position, DLINK_t* link);
DLINK_t* DLinkInsertAfterRef(DLINK_t** position, DLINK_t* link);
// Joins the link's neighbours and makes the link point to itself.
void DLinkUnlink(DLINK_t* link);
// link when it is an element (or the head itself), else null.
DLINK_t* DLinkFind(DLINK_t* head, DLINK_t* link);
// Calls visit for the elements in order until one returns 0; returns that
// element, or null when every call returned nonzero.
DLINK_t* DLinkForEach(DLINK_t* head, void* argument, DLinkVisit visit);
// Number of elements.
int64_t DLinkCount(const DLINK_t* head);
// With c = b.prev and d = a.next: a.next = b, b.prev = a, c.next = d,
// d.prev = c. For links of two circles this puts the circle b..c between a and d.
void DLinkSplice(DLINK_t* a, DLINK_t* b);
void DLinkSpliceRef(DLINK_t** a, DLINK_t* b);
// Moves all elements of other, in order, in front of / behind the elements of
// head; other becomes empty. 1 when other was empty (nothing moves), else 0.
int32_t DLinkMoveAllToFront(DLINK_t* head, DLINK_t* other);
int32_t DLinkMoveAllToBack(DLINK_t* head, DLINK_t* other);
