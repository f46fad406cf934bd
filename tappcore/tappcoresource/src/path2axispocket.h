// Pocketing patterns of the 2.5-axis pocket drivers: where a region's passes
// begin when the user gave start points.
#pragma once

#include <cstdint>

#include "trace.h"
#include "tracenest.h"

// The first start point of the list lying inside the node's region (inside
// its loop, outside its islands, or on one of them), lowered or raised to
// the Z of the start of the node's boundary, then Path2AxisPocketLeadFromStart.
// Nothing (0) for a null node or list, a node without boundary, or no start
// point inside. 0; the lead's codes.
[[nodiscard]] int32_t Path2AxisPocketStartAtNode(int32_t cutMode, const TRACELISTNODE_t* starts, TRACENEST_t* node);
// Puts a lead from the start point to the start s of the node's first pass
// in front of that pass, in its pass group: the straight line when it
// crosses neither the boundary nor an island, else a path inside the region
// (TraceStartPathInRegion, reversed for a nonzero cut mode), else nothing.
// Nothing when the node has no pass, or the start lies within 1e-6 of s in
// XY. The passes keep their order. 0; -2 null start; the builders' codes
// (nothing added then).
[[nodiscard]] int32_t Path2AxisPocketLeadFromStart(int32_t cutMode, const POINT3_t* start, TRACENEST_t* node);
