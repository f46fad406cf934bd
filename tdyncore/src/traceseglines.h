// The forward segment walk with lines taken in place: in the hottest walks
// (areas, orientations, lengths, segment tables, simplification) a call of
// TraceNextSegment for every line cost as much as the work done on the line
// (BM_TraceFacingPasses, bench/tracefacing_bench.cpp); and the test of a
// line for length such walks make.
#pragma once

#include <cmath>
#include <cstdint>

#include "bslist.h"
#include "trace.h"
#include "traceseg.h"

// Whether the segment after start is a line that
// TraceNextSegmentLinesInPlace delivers in place: start is set and not the
// trace's last node, and the vertex after it is no arc's interior.
inline bool TraceLineFollowsInPlace(const TRACE_t* trace, const RINGNODE_t* start) {
  if (start == nullptr || trace->first == nullptr || start == BsListPrev(trace->first)) return false;
  const RINGNODE_t* const next = BsListNext(start);
  return next != start && next->data != nullptr && (TraceNodeVertex(next)->flags & TRACEVTX_ARC_INTERIOR) == 0;
}

// TraceNextSegment(trace, cursor, seg), the same segment written the same
// way, for a trace and seg that are not null. Where *cursor is set and a
// line follows it, the line is delivered here; anything else goes to
// TraceNextSegment.
inline int32_t TraceNextSegmentLinesInPlace(const TRACE_t* trace, RINGNODE_t** cursor, TRACESEG_t* seg) {
  RINGNODE_t* const start = *cursor;
  if (!TraceLineFollowsInPlace(trace, start)) return TraceNextSegment(trace, cursor, seg);
  RINGNODE_t* const next = BsListNext(start);
  seg->kind = TRACESEG_LINE;
  seg->index += 1;
  seg->startNode = start;
  seg->endNode = next;
  seg->vtx0 = TraceNodeVertex(start);
  seg->vtx1 = TraceNodeVertex(next);
  *cursor = next;
  return 1;
}

// MathEqual(MathDistance(a, b), 0.0) of two points (of the records' points
// for the vertices), without the root where x alone sets them apart: the distance is at least the x
// difference (the rounded root of its rounded square gives it back), and
// twice the limit leaves room for the other terms' rounding. Walks that
// test every line for length spare the root for nearly every one
// (path2axis_pattern_bench).
inline bool TracePointsCoincide(const POINT3_t& a, const POINT3_t& b) {
  if (std::fabs(b.x - a.x) > 2.0 * MATH_ZERO) return false;
  return MathEqual(MathDistance(a, b), 0.0) != 0;
}
inline bool TraceVerticesCoincide(const TRACEVERTEX_t& a, const TRACEVERTEX_t& b) {
  return TracePointsCoincide(TraceVertexPoint(&a), TraceVertexPoint(&b));
}
