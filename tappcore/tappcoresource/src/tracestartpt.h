// Start points of an operation: traces whose start is where the tool is to
// begin in a region.
#pragma once

#include <cstdint>

#include "mathutil.h"
#include "trace.h"
#include "tracenest.h"

// Walks the list in order; 1 with *point = the start (x, y, z) of the first
// trace whose start lies inside the region (inside its loop and outside its
// islands) or on one of these loops; 0 when none does or for a null list,
// region or point. Traces whose start cannot be read are skipped. Reports
// nothing.
int32_t TraceStartFirstInside(const TRACELISTNODE_t* list, const TRACENEST_t* region, POINT3_t* point);
