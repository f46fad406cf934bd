#include "mopparams.h"

#include "alloc.h"
#include "error.h"

namespace {

template <class Block>
int32_t CreateZeroed(Block** out) {
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  auto* block = static_cast<Block*>(AllocZeroed(1, sizeof(Block)));
  if (block == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  *out = block;
  return 0;
}

template <class Block>
void FreeBlock(Block** block) {
  if (block == nullptr || *block == nullptr) return;
  AllocFree(*block);
  *block = nullptr;
}

}  // namespace

int32_t OpParamsCreate(OPPARAMS_t** out) {
  ERR_PASS(CreateZeroed(out));
  return 0;
}

int32_t TurnParamsCreate(TURNPARAMS_t** out) {
  ERR_PASS(CreateZeroed(out));
  return 0;
}

void OpParamsFree(OPPARAMS_t** params) { FreeBlock(params); }

void TurnParamsFree(TURNPARAMS_t** params) { FreeBlock(params); }
