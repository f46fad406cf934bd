#include "clshit.h"

#include "error.h"
#include "ring.h"

int32_t ClsHitRingCreate(RING_t** out) {
  if (out == nullptr) ERR_RETURN(-2);
  ERR_PASS(RingCreate(static_cast<int32_t>(sizeof(CLSHIT_t)), out));
  return 0;
}

int32_t ClsHitAppend(CLSToolOp_t* record, const POINT3_t* point, RING_t* ring) {
  if (record == nullptr || point == nullptr || ring == nullptr) ERR_RETURN(-2);
  const CLSHIT_t hit{record, point->x, point->y, point->z};
  ERR_PASS(RingAppend(ring, &hit));
  return 0;
}

int32_t ClsHitNextPair(const RING_t* ring, const void* marker, POINT3_t* first, POINT3_t* second,
                       CLSToolOp_t** firstRecord, CLSToolOp_t** secondRecord, int32_t* index) {
  if (firstRecord != nullptr) *firstRecord = nullptr;
  if (secondRecord != nullptr) *secondRecord = nullptr;
  if (marker == nullptr || ring == nullptr || index == nullptr || RingIsEmpty(ring)) return 0;
  const int32_t start = *index < 0 ? 0 : *index + (*index % 2);
  const auto* a = static_cast<const CLSHIT_t*>(RingGetAt(ring, start));
  const auto* b = static_cast<const CLSHIT_t*>(RingGetAt(ring, start + 1));
  if (a == nullptr || b == nullptr) return 0;
  if (first != nullptr) *first = {a->x, a->y, a->z};
  if (second != nullptr) *second = {b->x, b->y, b->z};
  if (firstRecord != nullptr) *firstRecord = a->record;
  if (secondRecord != nullptr) *secondRecord = b->record;
  *index = start + 2;
  return 1;
}
