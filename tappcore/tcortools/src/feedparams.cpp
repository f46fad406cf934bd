/*
 * Allocates a zeroed feeds-and-speeds block and frees it, clearing the caller's pointer so that a
 * repeated free through it does nothing.
 */
#include "feedparams.h"

#include "alloc.h"
#include "error.h"

int32_t FeedParamsCreate(FEEDPARAMS_t** out) {
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  auto* feeds = static_cast<FEEDPARAMS_t*>(AllocZeroed(1, sizeof(FEEDPARAMS_t)));
  if (feeds == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  *out = feeds;
  return 0;
}

void FeedParamsFree(FEEDPARAMS_t** feeds) {
  if (feeds == nullptr || *feeds == nullptr) return;
  AllocFree(*feeds);
  *feeds = nullptr;
}
