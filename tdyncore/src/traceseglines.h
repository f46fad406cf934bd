// The forward segment walk with lines taken in place: in the hottest walks
// (areas, orientations, lengths, segment tables, simplification) a call of
// TraceNextSegment for every line cost as much as the work done on the line
// (BM_TraceFacingPasses, bench/tracefacing_bench.cpp).
#pragma once

#include <cstdint>

#include "bslist.h"
#include "trace.h"
#include "traceseg.h"

// TraceNextSegment(trace, cursor, seg), the same segment written the same
// way, for a trace and seg that are not null. Where *cursor is set and a
// line follows it, the line is delivered here; anything else goes to
// TraceNextSegment.
inline int32_t TraceNextSegmentLinesInPlace(const TRACE_t* trace, RINGNODE_t** cursor, TRACESEG_t* seg) {
  RINGNODE_t* const start = *cursor;
  if (start != nullptr && trace->first != nullptr && start != BsListPrev(trace->first)) {
    RINGNODE_t* const next = BsListNext(start);
    if (next != start && next->data != nullptr && (TraceNodeVertex(next)->flags & TRACEVTX_ARC_INTERIOR) == 0) {
      seg->kind = TRACESEG_LINE;
      seg->index += 1;
      seg->startNode = start;
      seg->endNode = next;
      seg->vtx0 = TraceNodeVertex(start);
      seg->vtx1 = TraceNodeVertex(next);
      *cursor = next;
      return 1;
    }
  }
  return TraceNextSegment(trace, cursor, seg);
}
