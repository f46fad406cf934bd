// Containment of Z-level passes and level regions in the machining regions.
#pragma once

#include <cstdint>

#include "trace.h"
#include "tracenest.h"

// Keeps the traces of *traces whose middle point (half their length) lies
// inside the forest's material or on a boundary, and frees the others with
// their nodes; no trace is split. The first argument is not read. A null
// forest, list or empty list: 0, nothing changed. 0; the locate's codes
// (the list then holds the traces kept so far and those not yet tested).
[[nodiscard]] int32_t TahKeepTracesInNest(double unused, const TRACENEST_t* forest, TRACELISTNODE_t** traces);

struct ARRAY_t;
struct MACHCTX_t;
struct PROJECTOR_t;
struct TOOLPOS_t;
struct ZLEVEL_t;
class CProgressMonitor;

// Every operation below takes a list by the address of its first node and
// replaces it by the kept pieces (dropped pieces freed). A null region,
// forest, level or list, or an empty list, returns 0 and changes nothing.
// On a failure the list holds the pieces kept so far and those not yet
// tested.

// Vertex flags written on the kept pieces (whole words, keeping the
// TRACEVTX_ARC_INTERIOR bit).
enum TahClipFlag : int32_t {
  TAHCLIP_PIECE = 0x1,     // a piece of a clipped pass or contour
  TAHCLIP_CONTOUR_EDGE = 0x2,  // region boundary joined into a contour loop
  TAHCLIP_LEVEL_EDGE = 0x8,    // region boundary joined into a level loop (TRACEVTX_HOLD_LINE)
};

// Splits the traces at the region's loops (set to the height) and keeps the
// pieces whose middle lies inside the region (outer loop minus its direct
// islands) or on its boundary. 0; the split's and locate's codes.
[[nodiscard]] int32_t TahClipTracesToRegion(double height, const TRACENEST_t* region, TRACELISTNODE_t** traces);
// Contours clipped to the region and closed along its boundary: kept
// contour pieces get flags 1, boundary pieces 2; joined loops made only of
// boundary are dropped, the others set to the height. 0; the steps' codes.
[[nodiscard]] int32_t TahClipContoursToRegion(double height, const TRACENEST_t* region, TRACELISTNODE_t** traces);
// The level's boundaries become the loops of the intersection of its
// material with the region (regionOnly: the region node's outer loop and
// direct islands; else the whole forest). A level without boundaries takes
// copies of the region's loops at its height. A nest built over the
// boundaries is released first. 0; the steps' codes.
[[nodiscard]] int32_t TahIntersectLevelWithRegion(int32_t regionOnly, const TRACENEST_t* region, ZLEVEL_t* level);
// The same against the whole forest for every level with boundaries.
[[nodiscard]] int32_t TahIntersectLevelsWithNest(const TRACENEST_t* forest, ZLEVEL_t* levels);
// Level loops clipped to the region and closed along its boundary (flag 8);
// gaps up to 0.001 closed, open traces dropped; a loop of region boundary
// alone stays only when TahProbeLeftOfTraceStart finds material at the
// height (projector and positions given). 0; the steps' codes.
[[nodiscard]] int32_t TahClipLevelLoopsToRegion(double height, const TRACENEST_t* region, PROJECTOR_t* projector,
                                                ARRAY_t* positions, TRACELISTNODE_t** loops);
// Keeps the pieces of the traces inside the material of the loops' nesting
// (the loops are split at the crossings too). 0; the steps' codes.
[[nodiscard]] int32_t TahClipTraceListToLoops(TRACELISTNODE_t** loops, TRACELISTNODE_t** traces);
// The loops become the loops of the intersection of their material with
// the forest's. 0; the steps' codes.
[[nodiscard]] int32_t TahIntersectLoopsWithNest(const TRACENEST_t* forest, TRACELISTNODE_t** loops);
// *material = 1 when the tool dropped just left of the trace's start (the
// mean tolerance away) touches with its tip at or above the height, else 0.
// Projector errors are reported and leave 0. Always 0.
int32_t TahProbeLeftOfTraceStart(double height, const TRACE_t* trace, PROJECTOR_t* projector, ARRAY_t* positions,
                                 int32_t* material);
// Frees the traces of which a run of vertices flagged 8 (trimmed at both
// ends by 10 x the larger tolerance plus a positive allowance) would lift
// the dropped tool more than 1e-6 above the height. 0; -9 missing context;
// the projection's codes; -20 cancelled.
[[nodiscard]] int32_t TahDropTracesAboveLevel(CProgressMonitor* progress, double height, MACHCTX_t* context,
                                              TRACELISTNODE_t** traces);
// Keeps the traces whose projection onto the part is not empty (some point
// touches). 0; -9 missing context; the projection's codes; -20 cancelled.
[[nodiscard]] int32_t TahKeepTracesTouchingPart(CProgressMonitor* progress, MACHCTX_t* context,
                                                TRACELISTNODE_t** traces);
// Gives every node of the forest (pre-order) a copy of its trace and
// appends the copies to *copies, which owns them; the traces the nodes held
// are left to their owner. 0; -7; the copy's codes.
[[nodiscard]] int32_t TahNestDetachTraceCopies(TRACENEST_t* forest, TRACELISTNODE_t** copies);
// Point sink appending the position to the ring (RING_t of TOOLPOS_t).
// 0; -2; the ring's codes.
[[nodiscard]] int32_t TahProjectionSinkAppend(void* ring, TOOLPOS_t* position);

// *where = 1 when the middle (half the length) of the piece lies inside the
// forest's material, -1 on a boundary, 0 outside; 1 for an empty piece.
// 0; -2 null argument; the locate's codes.
[[nodiscard]] int32_t TahPieceWhere(const TRACE_t* piece, const TRACENEST_t* forest, int32_t* where);
