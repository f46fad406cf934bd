// Hit rings: points where a toolpath's moves meet something (a region's
// border, a range end), each on the record its move starts from. Hits come in
// pairs, an entry and an exit: elements 0 and 1, 2 and 3, and so on.
#pragma once

#include <cstdint>

#include "cls.h"

struct RING_t;
struct TRACELISTNODE_t;

// The element of a hit ring.
struct CLSHIT_t {
  CLSToolOp_t* record;  // a straight move's start position record, or the CIRCLE record
  double x, y, z;       // the hit point, in the toolpath's own coordinates
};

// A ring of CLSHIT_t elements into *out. 0; -2; -7.
[[nodiscard]] int32_t ClsHitRingCreate(RING_t** out);
// Appends a hit on record at point. 0; -2 for a null record, point or ring;
// the ring's code.
[[nodiscard]] int32_t ClsHitAppend(CLSToolOp_t* record, const POINT3_t* point, RING_t* ring);
// The next pair at or after *index (an even position and the element after
// it): records and points copied out (records null first), *index grows by 2.
// 1 with a pair; 0 when none is left (an odd last hit is never returned),
// and for a null ring, marker or index.
int32_t ClsHitNextPair(const RING_t* ring, const void* marker, POINT3_t* first, POINT3_t* second,
                       CLSToolOp_t** firstRecord, CLSToolOp_t** secondRecord, int32_t* index);
// Re-pairs the ring's first two hits P and Q onto whole records: (P, a) when
// a lies after P, else (b, Q) when b lies before Q; the points are the
// records' own. 0; -2 for a null argument, fewer than two hits, or neither
// record found (the ring then empty).
[[nodiscard]] int32_t ClsHitPairReplace(CLS_t* toolpath, RING_t* ring, CLSToolOp_t* before, CLSToolOp_t* after);
// Splits the toolpath's moves at the hits: a hit on a straight move becomes
// a position record of the move's type after its start record (none when it
// lies on that record's point), a run of hits on an arc replaces the arc by
// arcs between GOTO records at the hits. New records carry CLS_FLAG_SPLIT;
// each hit then points at its position record. 0; -2 for a null argument;
// the code of an allocation.
[[nodiscard]] int32_t ClsSplitAtHits(RING_t* ring, CLS_t* toolpath);
// One trace per pair of hits, appended to *list: a line when both lie on one
// record, else the first hit, the positions (an arc by its midpoint, flagged
// TRACEVTX_ARC_INTERIOR) up to the second hit's record, and the second hit;
// mapped from frame (may be null) to world. Pairs without a first record are
// passed over. 0; -2 for a null ring or list; -7; the code of a trace
// operation or arc midpoint (the traces made so far stay in *list).
[[nodiscard]] int32_t ClsHitPairsToTraces(const FRAME_t* frame, const RING_t* ring, TRACELISTNODE_t** list);
