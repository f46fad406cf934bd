#include "mopsetup.h"

#include "alloc.h"
#include "error.h"
#include "ring.h"
#include "uid.h"

int32_t SetupCreate(SETUP_t** out) {
  if (out == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  auto* setup = static_cast<SETUP_t*>(AllocZeroed(1, sizeof(SETUP_t)));
  if (setup == nullptr) ERR_RETURN(ERR_OUT_OF_MEMORY);
  setup->frame.xAxis.x = 1.0;
  setup->frame.yAxis.y = 1.0;
  setup->frame.zAxis.z = 1.0;
  setup->stamp = UidGetNext();
  *out = setup;
  return 0;
}

void SetupFree(SETUP_t** setup) {
  if (setup == nullptr || *setup == nullptr) return;
  RingFree(&(*setup)->operations);
  AllocFree(*setup);
  *setup = nullptr;
}
