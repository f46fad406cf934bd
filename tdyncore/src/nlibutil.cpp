#include "nlibutil.h"

#include "error.h"

namespace {
NBLOCK* LastBlock(NBLOCK* block) {
  while (block->next != nullptr) block = block->next;
  return block;
}
}  // namespace

int32_t NLIBStackMerge(NLIBSTACK_t* source, NLIBSTACK_t* destination) {
  if (source == nullptr || destination == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (source == destination) return 0;
  for (int32_t i = 0; i < NSTACK_LISTS; ++i) {
    auto* moved = static_cast<NBLOCK*>(source->heads[i]);
    if (moved == nullptr) continue;
    if (destination->heads[i] == nullptr) {
      destination->heads[i] = moved;
    } else {
      LastBlock(static_cast<NBLOCK*>(destination->heads[i]))->next = moved;
    }
    source->heads[i] = nullptr;
  }
  return 0;
}

int32_t NLIBStackWalk(const NLIBSTACK_t* stack) {
  if (stack == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  for (void* head : stack->heads) {
    if (head != nullptr) LastBlock(static_cast<NBLOCK*>(head));
  }
  return 0;
}
