/*
 * Keeps fixed-size records on a stack by moving nodes between two linked lists, used and spare. A
 * push takes a spare node, or allocates one when there is none, fills its buffer and appends it to
 * used; a pop copies the record out and appends the node to spare. The top pointer has to follow
 * the last used node through both.
 */
#include "bsstack.h"

#include <cstring>

#include "alloc.h"
#include "error.h"

namespace {

BSNODE_t** Links(BSSTACKNODE_t** list) { return reinterpret_cast<BSNODE_t**>(list); }

void FreeList(BSSTACKNODE_t** list) {
  // One release per node is enough, because the record buffer lies in the same block.
  BSNODE_t* node = nullptr;
  while (*list != nullptr && BsListPopFirst(Links(list), &node) == 0) AllocFree(node);
}

}  // namespace

int32_t BsStackCreate(int32_t elementSize, BSSTACK_t** out) {
  if (out == nullptr || elementSize < 1) ERR_RETURN(ERR_BAD_ARGUMENT);
  auto* stack = static_cast<BSSTACK_t*>(AllocZeroed(1, sizeof(BSSTACK_t)));
  if (stack == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  stack->elementSize = elementSize;
  *out = stack;
  return 0;
}

void BsStackFree(BSSTACK_t** stack) {
  if (stack == nullptr || *stack == nullptr) return;
  FreeList(&(*stack)->used);
  FreeList(&(*stack)->spare);
  AllocFree(*stack);
  *stack = nullptr;
}

int32_t BsStackCount(const BSSTACK_t* stack) { return stack == nullptr ? 0 : BsListCount(stack->used); }

int32_t BsStackPush(BSSTACK_t* stack, const void* record) {
  if (stack == nullptr || record == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  BSNODE_t* node = nullptr;
  if (stack->spare != nullptr) {
    (void)BsListPopFirst(Links(&stack->spare), &node);  // cannot fail on a non-empty list
  } else {
    // The node and its buffer in one block: the buffer follows the node.
    const size_t size = sizeof(BSSTACKNODE_t) + static_cast<size_t>(stack->elementSize);
    auto* made = static_cast<BSSTACKNODE_t*>(AllocZeroed(1, size));
    if (made == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
    made->record = made + 1;
    node = made;
  }
  auto* typed = static_cast<BSSTACKNODE_t*>(node);
  std::memcpy(typed->record, record, static_cast<size_t>(stack->elementSize));
  (void)BsListAppend(node, Links(&stack->used));
  stack->top = typed;
  return 0;
}

int32_t BsStackPop(BSSTACK_t* stack, void* record) {
  if (stack == nullptr || stack->top == nullptr || record == nullptr) return 0;
  BSSTACKNODE_t* node = stack->top;
  std::memcpy(record, node->record, static_cast<size_t>(stack->elementSize));
  (void)BsListRemove(node, Links(&stack->used));
  (void)BsListAppend(node, Links(&stack->spare));
  // The first node's prev link leads to the last node, so the new top is found without walking the
  // list.
  stack->top = stack->used == nullptr ? nullptr : static_cast<BSSTACKNODE_t*>(stack->used->prev);
  return 1;
}

void BsStackClear(BSSTACK_t* stack) {
  if (stack == nullptr || stack->used == nullptr) return;
  if (stack->spare == nullptr) {
    stack->spare = stack->used;
  } else {
    (void)BsListConcat(stack->used, Links(&stack->spare));
  }
  // The nodes now belong to the spare list; a used pointer left behind would make BsStackFree
  // release them twice.
  stack->used = nullptr;
  stack->top = nullptr;
}
