// Block stacks: last-in first-out stacks of fixed-size records copied in and
// out by value. A popped node waits in a spare list and the next push reuses
// it, so a stack pushed and popped many times allocates only as many nodes
// as it ever held at once; only BsStackFree releases memory.
#pragma once

#include <cstdint>

#include "bslist.h"
#include "owned.h"

// A node: the links, then its own record buffer of elementSize bytes
// (allocated with the node, zero-filled, living as long as the node).
struct BSSTACKNODE_t : BSNODE_t {
  void* record;
};

struct BSSTACK_t {
  BSSTACKNODE_t* used;   // nodes holding the records, oldest first; null when empty
  BSSTACKNODE_t* spare;  // popped nodes waiting for reuse, earliest released first
  int32_t elementSize;   // bytes of one record, at least 1
  BSSTACKNODE_t* top;    // the last node of used: the next pop; null exactly when empty
};

// A new empty stack. 0; -2 element size below 1; -7. Nothing stored on failure.
[[nodiscard]] int32_t BsStackCreate(int32_t elementSize, BSSTACK_t** out);
// Frees every node of the used and the spare list and the stack; *stack
// becomes null. A null address or stack does nothing.
void BsStackFree(BSSTACK_t** stack);
using BsStackPtr = Owned<BSSTACK_t, BsStackFree>;
// Records on the stack (spare nodes not counted); 0 for null.
int32_t BsStackCount(const BSSTACK_t* stack);
// Copies the record onto the stack, reusing the first spare node. 0; -2 null
// stack or record; -7 (the stack unchanged).
[[nodiscard]] int32_t BsStackPush(BSSTACK_t* stack, const void* record);
// 1 and the top record copied into *record (its node to the end of the spare
// list); 0 with *record untouched when the stack is empty or null.
int32_t BsStackPop(BSSTACK_t* stack, void* record);
// Moves every used node, in order, to the end of the spare list. Nothing for
// an empty or null stack.
void BsStackClear(BSSTACK_t* stack);
