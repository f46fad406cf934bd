// Stretches of one toolpath's record ring: a range with a cursor, searches
// forward and backward from the cursor with predicates on a record, walks
// along the path by distance, the fixed predicates the modifiers pass in, a
// few list helpers and the tables that run motion backwards.
//
// A range is bounded when its toolpath and its last record are both given;
// otherwise the searches go round the whole ring and stop only when they come
// back to the cursor. Nothing here allocates records; the searches report
// nothing and answer null.
#pragma once

#include <cstdint>
#include <functional>

#include "cls.h"

// Passed by value: a search moves the cursor of its own copy only.
struct CLSRANGE_t {
  CLS_t* toolpath;      // null makes the range unbounded
  CLSToolOp_t* first;   // inclusive
  CLSToolOp_t* last;    // inclusive for the cursor searches (not for ClsRangeFindFirst)
  CLSToolOp_t* cursor;  // current record
};

// A test of one record, held by value; a bound predicate (ClsIsType,
// ClsIsRecord) reads its caller's variable at every call.
using ClsRecordPredicate = std::function<bool(const CLSToolOp_t*)>;

// The whole toolpath as a range: its first record, the one before it, and
// the cursor (null parts for a null or empty toolpath).
CLSRANGE_t ClsRangeOfToolpath(CLS_t* toolpath, CLSToolOp_t* cursor);

// Searches. Next: the first record after the cursor that matches; a record
// for which stop holds ends the search with null (match is asked first).
CLSToolOp_t* ClsRangeFindNext(CLSRANGE_t range, const ClsRecordPredicate& match, const ClsRecordPredicate& stop);
// The first record before the cursor that matches.
CLSToolOp_t* ClsRangeFindPrev(CLSRANGE_t range, const ClsRecordPredicate& match);
// The first record of [first, last) that matches: last itself is never tested.
CLSToolOp_t* ClsRangeFindFirst(CLSRANGE_t range, const ClsRecordPredicate& match);
// The first record from start (tested) up to stop (not tested) that matches.
CLSToolOp_t* ClsFindBetween(CLSToolOp_t* start, CLSToolOp_t* stop, const ClsRecordPredicate& match);
// The next / previous position record (GOTO, GOTO with axis, GOTO5AX).
CLSToolOp_t* ClsRangeNextPosition(CLSRANGE_t range);
CLSToolOp_t* ClsRangePrevPosition(CLSRANGE_t range);

// Walks from a GOTO cursor over the following (preceding) GOTOs while the
// path length from the cursor stays within distance: the last GOTO reached.
// With 1e-14 they step over GOTOs that repeat the cursor's point. Null for a
// cursor that is no GOTO, or without last (first).
CLSToolOp_t* ClsRangeWalkForward(CLSRANGE_t range, double distance);
CLSToolOp_t* ClsRangeWalkBack(CLSRANGE_t range, double distance);
// From a GOTO cursor, backward for *distance < 0, else forward: the first
// GOTO or GOTO with axis whose path length from the cursor exceeds
// |*distance|; *distance becomes that length, negative backward. Null (and
// *distance unchanged) when the range ends first.
CLSToolOp_t* ClsRangeFindAtDistance(CLSRANGE_t range, double* distance);
// The moves no longer than distance on both sides of the cursor: *back and
// *forward the GOTOs where they end, *length their total. 0; -2 for a range
// without cursor, first or last, a distance below 1e-14 or a null output.
[[nodiscard]] int32_t ClsRangeShortMoves(CLSRANGE_t range, double distance, CLSToolOp_t** back, CLSToolOp_t** forward,
                                         double* length);
// The same, but each side stops once the total passes limit (the outputs
// are then those of the walk so far): for callers that only ask whether the
// total stays within limit.
[[nodiscard]] int32_t ClsRangeShortMovesWithin(CLSRANGE_t range, double distance, double limit, CLSToolOp_t** back,
                                               CLSToolOp_t** forward, double* length);

// The nearest record of the type before record (none before the first record).
CLSToolOp_t* ClsPrevRecordOfType(CLS_t* toolpath, CLSToolOp_t* record, int32_t type);
// The direction (cos a, sin a, 0) of the primary angle a of the nearest
// rotation record before record; (1, 0, 0) when there is none. 0; -9 for a
// null toolpath, record or output, or a rotation record without payload.
[[nodiscard]] int32_t ClsRotAxisDirection(CLS_t* toolpath, CLSToolOp_t* record, POINT3_t* direction);
// The first TEXT record from start (null: the first record) up to the end of
// the ring whose keyword equals keyword; null when none.
CLSToolOp_t* ClsFindTextRecord(CLS_t* toolpath, CLSToolOp_t* start, const char16_t* keyword);

// A node of a list of keyed items; the item's first word is its key.
struct CLSRUNNODE_t : BSNODE_t {
  const int32_t* item;
};
// The next run of nodes with one key, from the node *count places after the
// list's first: *first and *last its ends, *count past it. 1 when a run was
// found, else 0 (outputs null).
int32_t ClsRingNextRun(CLSRUNNODE_t* list, CLSRUNNODE_t** first, CLSRUNNODE_t** last, int32_t* count);
// Order of two TRACECROSS_t by their parameter along the toolpath move (the
// first hit's): -1, 0 or 1. Fits ArraySort.
int ClsCompareCrossings(const void* a, const void* b);

// The motion kind and code of a move run backwards.
int32_t ClsReverseMotionKind(int32_t kind);
int32_t ClsReverseMotionCode(int32_t code);

// Predicates. A null record satisfies none, except that ClsIsZLevelMarker
// throws the cut-levels modifier's exception with -9 for it.
bool ClsIsPosition(const CLSToolOp_t* record);                 // GOTO, GOTO with axis, GOTO5AX
bool ClsIsGoto(const CLSToolOp_t* record);                     // GOTO
bool ClsIsGotoOrCircle(const CLSToolOp_t* record);             // GOTO or CIRCLE
bool ClsIsCutMarker(const CLSToolOp_t* record);                // COLOR 101
bool ClsIsCutEntryMarker(const CLSToolOp_t* record);           // COLOR 96, 97, 98, 101, 106..114
bool ClsIsTransferOrRetractMarker(const CLSToolOp_t* record);  // COLOR 100 or 115
bool ClsIsZLevelMarker(const CLSToolOp_t* record);             // COLOR 201
bool ClsIsRotAxisRecord(const CLSToolOp_t* record);            // type 22
bool ClsNever(const CLSToolOp_t* record);
// Bound to the caller's variable, read at each call.
ClsRecordPredicate ClsIsType(const int32_t& type);
ClsRecordPredicate ClsIsRecord(CLSToolOp_t* const& record);
// A temporary would be gone before the predicate reads it.
ClsRecordPredicate ClsIsType(const int32_t&& type) = delete;
ClsRecordPredicate ClsIsRecord(CLSToolOp_t* const&& record) = delete;
// A motion code (not a record) equal to CUT.
bool ClsIsCutCode(int32_t code);
