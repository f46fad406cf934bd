// Where a toolpath meets other geometry: its end positions, its crossings
// with a closed trace in a plane of the caller's projection or with nested
// regions in a frame, the hits of a caller's segment test, the end motions of
// a range of records, and splitting its moves where they cross a trace.
// Hits go into a ring of CLSHIT_t (clshit.h), points in the toolpath's own
// coordinates, each on its move's start record (an arc: the CIRCLE record);
// the hits of a move come in the order of travel.
#pragma once

#include <cstdint>

#include "cls.h"

struct RING_t;
struct TRACELISTNODE_t;
using TRACE_t = RING_t;

// Projects a world point into the plane of a trace (x and y are used).
using ClsProjectPoint = void (*)(const POINT3_t* world, void* context, POINT3_t* out);
// Tests a segment (world points): nonzero when hit, with the hit point
// (world) and its parameter along the segment.
using ClsSegmentTest = int32_t (*)(const POINT3_t* start, const POINT3_t* end, POINT3_t* hit, double* t, void* context);

// Appends the first and the last position (one position: twice). 0; -9 for a
// null toolpath; -2 for a null ring.
[[nodiscard]] int32_t ClsCollectEndPoints(const CLS_t* toolpath, RING_t* ring);
// Clears the ring; the first position when inside or on the trace, every
// crossing of the moves (arcs sampled) with the trace, the last position when
// inside or on it. 0 (also for a null toolpath); the trace operations' or
// the ring's codes.
[[nodiscard]] int32_t ClsCollectTraceCrossings(TRACE_t* trace, const CLS_t* toolpath, void* context,
                                               ClsProjectPoint project, RING_t* ring);
// Clears the ring; the crossings of the straight moves (arcs as chords) with
// the regions the traces (world) bound, taken into the frame's local
// coordinates for the search and back after it, and the end positions inside
// material or on a boundary. *firstIndex (when 0) gets the index of the
// first crossing move's start record. 0 (also for a null toolpath); -2 for
// a null frame or ring; the codes of the trace operations.
[[nodiscard]] int32_t ClsCollectRegionCrossings(const FRAME_t* frame, TRACELISTNODE_t* traces, const CLS_t* toolpath,
                                                RING_t* ring, int32_t* firstIndex);
// Appends the first and the last motion (GOTO, CIRCLE, GOTO with axis) among
// the records first .. first + count - 1, an arc by its start or end
// position. Nothing for a range outside the toolpath. 0; -2 for a null
// toolpath; the ring's code.
[[nodiscard]] int32_t ClsCollectRangeEnds(const CLS_t* toolpath, int32_t first, int32_t count, RING_t* ring);
// Clears the ring; tests each move and arc sample (world points) and
// appends every hit twice (an arc: its earliest); after an arc its chord is
// tested too. 0 (also for a null toolpath); the sampling's or ring's codes.
[[nodiscard]] int32_t ClsCollectCallbackHits(const CLS_t* toolpath, void* context, ClsSegmentTest test, RING_t* ring);
// Inserts a GOTO (flag CLS_FLAG_SPLIT) at every crossing of a straight move
// (arcs as chords; points read as world points) with the trace (world),
// mapped into the frame for the search and back after it. 0 (also for a
// null toolpath); -2 for a null frame; the codes of the trace operations or
// an allocation (records inserted so far stay).
[[nodiscard]] int32_t ClsSplitAtTraceCrossings(const FRAME_t* frame, TRACE_t* trace, CLS_t* toolpath);
