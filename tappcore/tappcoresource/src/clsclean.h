// Clean-up passes that the two-and-a-half-axis strategies run on a fresh
// toolpath (after ClsLinearizeSmallArcs): drop records with NaN coordinates,
// then compact the markers. And the move of all records of one toolpath to
// the end of another. None of them allocates; kept records keep their order.
#pragma once

#include <cstdint>

#include "cls.h"

// Two passes in effect, made in one walk. First: a PAINT record whose
// colour repeats the last PAINT colour goes, and a COLOR record whose code
// repeats the last COLOR code goes, except that a repeated TRANSFER marker
// goes only right after a kept TRANSFER marker. Second: a motion marker
// directly followed (round the ring) by another motion marker goes. Removed
// records are recycled onto the free ring. 0; -9 for a null toolpath.
[[nodiscard]] int32_t ClsCompactMarkers(CLS_t* toolpath);
// Frees GOTO and GOTO5AX records with a NaN coordinate, GOTO-with-axis
// records with one in point or tool axis, and CIRCLE records with a NaN
// radius or centre (infinite values stay). 0; -9 for a null toolpath.
[[nodiscard]] int32_t ClsDropNanRecords(CLS_t* toolpath);
// Whether ClsDropNanRecords would drop the record.
bool ClsHasNanGeometry(const CLSToolOp_t* record);
// Appends every record of source after the last record of target; source's
// ring is then empty (free rings stay). 0 (also for null toolpaths).
[[nodiscard]] int32_t ClsMoveRecords(CLS_t* source, CLS_t* target);
