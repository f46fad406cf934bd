// Records the posting engine refuses: a value that is not a finite number
// (CL written by other programs gives "nan" and "inf", and the readers pass
// them on), or an arc without a radius. Such a record writes no block and
// changes no variable: a block built from it would move the machine to a
// position no one asked for.
#pragma once

#include <cstdio>

#include "tab.h"

struct CLSToolOp_t;
struct CLSTEXT_t;

// True when every number of the record's payload is finite and, for an arc
// (CIRCLE, HPARMS, SPARMS), the radius is above 1e-14. Records without a
// payload of numbers are postable.
bool PostRecordIsPostable(const CLSToolOp_t* record);
// True unless a post command that carries numbers (LOADTL, SPINDL, COOLNT,
// CUTTER, TEMPRE, TOOLPATH_BOUNDS) reads one that is not finite.
bool PostCommandIsPostable(const CLSTEXT_t* command);
// Counts a translation error and tells the listing (when open) that the
// record of that number was not posted.
void PostRefuseRecord(int recordNumber, FILE* listing, POSTVAR_t** index);
