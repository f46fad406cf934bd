// Small services over a whole toolpath: its machining time, the inverse-time
// feed number of a move, the cutting run of a Z level, counts and membership,
// the end hits of a hit ring and the collision marks of the cut simulation.
#pragma once

#include <cstdint>

#include "cls.h"

struct MOP_t;
struct RING_t;

// Minutes the toolpath takes at the operation's feeds (every feed is per
// minute; turning feeds per revolution are scaled by the spindle speed). The
// feed in force changes at PAINT COLOR records, COLOR markers and FEDRAT
// records; a FEDRAT in the other unit than metric says is converted.
// *minutes = 0 first. 0; -2 for a null toolpath, operation or out; the arc
// sampler's code (the time then stays 0).
[[nodiscard]] int32_t ClsMachiningTime(int32_t metric, const MOP_t* operation, const CLS_t* toolpath, double* minutes);
// feed / distance from the toolpath's last position to point (1 / minutes of
// the move); fallback for a move or feed of at most 1e-6, a null or empty
// toolpath (reported -2) and one without a position (reported -19).
double ClsInverseTimeFeed(const CLS_t* toolpath, const POINT3_t* point, double feed, double fallback);
// *marker = the n-th ZLEVEL marker (from 0); *end = the last record of its
// cutting run (records under code 101 up to the next ZLEVEL marker, stopping
// at the first GOTO whose Z leaves the run's first Z), or the toolpath's last
// record when none qualifies. 0 (an empty toolpath: both null); -2 for a null
// argument; -19 when there are fewer than n + 1 ZLEVEL markers.
[[nodiscard]] int32_t ClsFindZLevelCutEnd(const CLS_t* toolpath, int32_t n, CLSToolOp_t** marker, CLSToolOp_t** end);
// The GOTO, CIRCLE, GOTO with axis and GOTO5AX records; 0 for null.
int32_t ClsCountMotionRecords(const CLS_t* toolpath);
// 1 when record is on the toolpath's record ring, else 0 (also for null).
int32_t ClsContainsRecord(CLS_t* toolpath, const CLSToolOp_t* record);
// Makes the toolpath's first and last positions the ends of the hit ring, or
// takes them off when they already are (same record, point within 1e-14):
// applied twice the ring is as before. 0 (also without positions); -9 for a
// null toolpath, a null or empty ring; the ring's code.
[[nodiscard]] int32_t ClsToggleEndHits(const CLS_t* toolpath, RING_t* ring);
// OR the collision bit 1 / 512 into the record's event word (positions,
// arcs, cycles; other types are left alone) and draw a new change stamp into
// *stamp. Nothing happens when either pointer is null.
void ClsMarkRecordEvent1(int32_t* stamp, CLSToolOp_t* record);
void ClsMarkRecordEvent512(int32_t* stamp, CLSToolOp_t* record);
// *value = max(|a|, |b|) and *point the first position's point when that
// value is below 100000; else *value stays the largest double. 0; -2 for a
// null argument.
[[nodiscard]] int32_t ClsFirstPositionWithLimit(const CLS_t* toolpath, int32_t a, int32_t b, POINT3_t* point,
                                                double* value);
