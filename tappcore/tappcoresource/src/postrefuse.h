// Records the posting engine refuses: a value that is not a finite number
// (CL written by other programs gives "nan" and "inf", and the readers pass
// them on), or an arc without a radius. Such a record writes no block and
// changes no variable: a block built from it would move the machine to a
// position no one asked for.
#pragma once

#include <cstdint>
#include <cstdio>

#include "cls.h"
#include "tab.h"

// True when every number of a payload of that record type is finite and,
// for an arc (CIRCLE, HPARMS, SPARMS), the radius is above 1e-14. Payloads
// without numbers, and a null payload, are postable.
bool PostPayloadIsPostable(int32_t type, const void* payload);

// The same for a record. Inline, with GOTO records (most records of a run)
// tested in one sum of v - v, which is 0 only when every v is finite
// (postloop_bench).
inline bool PostRecordIsPostable(const CLSToolOp_t* record) {
  if (record == nullptr || record->payload == nullptr || record->type == CLS_COLOR) return true;
  if (record->type != CLS_GOTO) return PostPayloadIsPostable(record->type, record->payload);
  const auto* p = static_cast<const CLSGOTO_t*>(record->payload);
  const double zero = (p->point.x - p->point.x) + (p->point.y - p->point.y) + (p->point.z - p->point.z) +
                      (p->reserved[0] - p->reserved[0]) + (p->reserved[1] - p->reserved[1]) +
                      (p->reserved[2] - p->reserved[2]);
  return zero == 0;
}
// True unless a post command that carries numbers (LOADTL, SPINDL, COOLNT,
// CUTTER, TEMPRE, TOOLPATH_BOUNDS) reads one that is not finite.
bool PostCommandIsPostable(const CLSTEXT_t* command);
// Counts a translation error and tells the listing (when open) that the
// record of that number was not posted.
void PostRefuseRecord(int recordNumber, FILE* listing, POSTVAR_t** index);
