// Dropping traces onto the part: the tool positions along a trace, the
// runs without contact between two contacts bridged, and the tool tips
// handed back as a new trace.
#pragma once

#include <cstdint>

#include "trace.h"

class CProgressMonitor;
struct POINTPROJECTOR_t;
struct TOOLPOS_t;

// Point sink of the point projector: appends a copy of the position to the
// ring (TOOLPOS_t elements). 0; -2 null argument; the ring's codes.
[[nodiscard]] int32_t PathProjectAppendPoint(void* ring, TOOLPOS_t* position);
// In place: every run of positions without contact between two with
// contact gets tips at heights interpolated by XY length along the query
// points, normals blended, TPOS_FOUND set; positions without contact
// before the first and after the last contact are recycled (a ring without
// contact ends empty). Null accepted.
void PathProjectFillGaps(RING_t* positions);
// *trace = a new trace with one zeroed vertex per position, at its tip.
// 0; -2 null ring or output; -7.
[[nodiscard]] int32_t PathProjectPositionsToTrace(const RING_t* positions, TRACE_t** trace);
// Drops the tool along the source trace through the point projector,
// whose sink appends to the ring (emptied first), fills the gaps and
// hands back the tips as a new trace (empty when nothing touched). The
// source is not changed; *out is set only on success. 0; -2 null source,
// projector, ring or output; -20 cancelled; the projector's codes.
[[nodiscard]] int32_t PathProjectTrace(CProgressMonitor* progress, TRACE_t* source, POINTPROJECTOR_t* projector,
                                       RING_t* positions, TRACE_t** out);
