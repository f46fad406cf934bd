/*
 * Keeps circular doubly linked lists whose edits come down to DLinkJoin and DLinkInit. A circle
 * has no ends, so inserting and unlinking need no special case there. Walks stop on coming back to
 * the head, so a head needs DLinkInit before use. Links are neither allocated nor freed here.
 */
#include "dlink.h"

void DLinkInit(DLINK_t* link) {
  link->prev = link;
  link->next = link;
}

void DLinkJoin(DLINK_t* a, DLINK_t* b) {
  a->next = b;
  b->prev = a;
}

int32_t DLinkIsEmpty(const DLINK_t* head) { return head->next == head ? 1 : 0; }

DLINK_t* DLinkInsertAfter(DLINK_t* position, DLINK_t* link) {
  // Read before the first join overwrites position->next.
  DLINK_t* following = position->next;
  DLinkJoin(position, link);
  DLinkJoin(link, following);
  return following;
}

DLINK_t* DLinkInsertAfterRef(DLINK_t** position, DLINK_t* link) { return DLinkInsertAfter(*position, link); }

void DLinkUnlink(DLINK_t* link) {
  DLinkJoin(link->prev, link->next);
  // A second unlink then only joins the link to itself and leaves its old neighbours alone.
  DLinkInit(link);
}

DLINK_t* DLinkFind(DLINK_t* head, DLINK_t* link) {
  if (link == head) return head;
  for (DLINK_t* element = head->next; element != head; element = element->next) {
    if (element == link) return link;
  }
  return nullptr;
}

DLINK_t* DLinkForEach(DLINK_t* head, void* argument, DLinkVisit visit) {
  for (DLINK_t* element = head->next; element != head;) {
    DLINK_t* following = element->next;  // the callback may unlink the element
    if (visit(argument, element) == 0) return element;
    element = following;
  }
  return nullptr;
}

int64_t DLinkCount(const DLINK_t* head) {
  int64_t count = 0;
  for (const DLINK_t* element = head->next; element != head; element = element->next) ++count;
  return count;
}

// On links of one circle the same joins split it: a, d, c, b becomes a, b and d, c.
void DLinkSplice(DLINK_t* a, DLINK_t* b) {
  DLINK_t* c = b->prev;
  DLINK_t* d = a->next;
  DLinkJoin(a, b);
  DLinkJoin(c, d);
}

void DLinkSpliceRef(DLINK_t** a, DLINK_t* b) { DLinkSplice(*a, b); }

namespace {
// Puts the elements of other between before and after, and empties other.
void MoveAllBetween(DLINK_t* before, DLINK_t* after, DLINK_t* other) {
  // other must not be empty: first and last would be its head, which would then be linked in as an
  // element.
  DLINK_t* first = other->next;
  DLINK_t* last = other->prev;
  DLinkJoin(before, first);
  DLinkJoin(last, after);
  DLinkInit(other);
}
}  // namespace

int32_t DLinkMoveAllToFront(DLINK_t* head, DLINK_t* other) {
  if (DLinkIsEmpty(other)) return 1;
  MoveAllBetween(head, head->next, other);
  return 0;
}

int32_t DLinkMoveAllToBack(DLINK_t* head, DLINK_t* other) {
  if (DLinkIsEmpty(other)) return 1;
  MoveAllBetween(head->prev, head, other);
  return 0;
}
