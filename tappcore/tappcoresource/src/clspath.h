// Geometry along a toolpath: where it starts and ends and in which direction
// it travels there, the next link (retract, transfer, engage) and the next
// cut transition between two cuts, the path length between two records and
// the midpoint of an arc. The link builders of the operations ask these.
//
// Two points are distinct when they lie more than 1e-14 apart; a direction is
// the unit difference of two distinct points.
#pragma once

#include <cstdint>

#include "cls.h"

// The first position record and the direction to the first position
// distinct from it (records within 1e-14 of each other are passed over, the
// later one taken). Outputs may be null. 0; -2 for a null or empty toolpath
// (outputs untouched); -19 without a position record (direction (0, 0, 0)).
[[nodiscard]] int32_t ClsGetStartPoint(const CLS_t* toolpath, POINT3_t** pointer, POINT3_t* point, POINT3_t* direction);
// The same from the end: the last position and the direction of travel into it.
[[nodiscard]] int32_t ClsGetEndPoint(const CLS_t* toolpath, POINT3_t** pointer, POINT3_t* point, POINT3_t* direction);

// From *cursor (null: the first record) forward: the next RETRACT, TRANSFER...,
// ENGAGE sequence of motion markers, closed by a marker of another kind than
// engage or retract (a marker of any other kind, a second RETRACT included,
// cancels a held RETRACT before the ENGAGE). Found (result 1): the cut end,
// the last position before the RETRACT marker, as a pointer into its payload,
// a copy and the arrival direction; the cut start, the first position after
// the ENGAGE marker, with its departure direction (null pointer, zero point
// and direction where there is no such position); *cursor on the closing
// marker; the RETRACT marker and the cut-start record. Else 0 and nothing
// but the two record outputs (null) is written. Point outputs may be null.
int32_t ClsFindNextLink(const CLS_t* toolpath, POINT3_t** cutEndPointer, POINT3_t* cutEnd, POINT3_t* arrival,
                        POINT3_t** cutStartPointer, POINT3_t* cutStart, POINT3_t* departure, CLSToolOp_t** cursor,
                        CLSToolOp_t** retractMarker, CLSToolOp_t** cutStartRecord);
// The same for a span from a CUT_TRANSITION (102, 103) marker to the next
// COLOR marker of any other code: the position before the span with its
// arrival direction, the one after it with its departure direction, the
// span's first and closing marker; *cursor goes to the record after the
// closing marker (the closing marker itself when it is the last record, so
// that a loop over the spans ends). 1 when found, else 0.
int32_t ClsFindNextTransition(const CLS_t* toolpath, POINT3_t** spanStartPointer, POINT3_t* spanStart,
                              POINT3_t* arrival, POINT3_t** nextCutPointer, POINT3_t* nextCut, POINT3_t* departure,
                              CLSToolOp_t** cursor, CLSToolOp_t** firstMarker, CLSToolOp_t** closingMarker);

// Length of the motion from `from` to `to` (both included), walking forward:
// straight moves between GOTO and GOTO-with-axis records, and each CIRCLE
// record's arc length between the positions around it (the straight chain
// restarts at the next such position after an arc). 0 for a null argument.
double ClsPathLength(const CLSToolOp_t* from, const CLSToolOp_t* to);
// The midpoint of a CIRCLE record between the GOTO records around it (round
// the ring), in the plane of the centre. 0; -2 for a null argument or a
// record that is no arc record; -1 when a GOTO is missing; -3 for an axis
// shorter than 1e-6 or an end on the axis.
[[nodiscard]] int32_t ClsArcMidpoint(const CLSToolOp_t* arc, POINT3_t* midpoint);
