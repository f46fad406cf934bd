/*
 * Searches and measures stretches of a toolpath's record ring: the next or previous match, the
 * record at a path distance, the reach of short moves around a cursor. A CLSRANGE_t carries the
 * toolpath, both end records and the cursor; it is passed by value, so moving the cursor inside a
 * walk leaves the caller's range alone. ClsRangeFindNext and ClsRangeFindPrev do the stepping for
 * the predicates defined near the end, while the distance walks add up ClsPathLength from one GOTO
 * to the next. The short-move search combines both kinds. Separate helpers reverse motion kinds
 * and codes, order crossings and split a keyed ring into runs.
 */
#include "clsrange.h"

#include <climits>
#include <limits>

#include "clscutlevels.h"
#include "clsmotion.h"
#include "clspath.h"
#include "error.h"
#include "matrix.h"
#include "tracecross.h"
#include "ustr.h"

namespace {

// Walks longer than this step off repeated GOTOs only.
constexpr double SAME_PLACE = 1e-14;

// Without a toolpath or a last record the ends of the range are ignored, and the Find functions go
// once round the ring from the cursor.
bool IsBounded(const CLSRANGE_t& range) { return range.toolpath != nullptr && range.last != nullptr; }

bool IsColor(const CLSToolOp_t* record, int32_t code) {
  return record != nullptr && record->type == CLS_COLOR && ClsRecordColorCode(record) == code;
}

bool IsGotoOrAxis(const CLSToolOp_t* record) {
  return record != nullptr && (record->type == CLS_GOTO || record->type == CLS_GOTOAXIS);
}

// One walk of ClsRangeWalkForward / ClsRangeWalkBack: candidates are the
// GOTOs from the cursor towards end (included); the path is always measured
// from the earlier record to the later.
CLSToolOp_t* WalkGotos(CLSToolOp_t* cursor, CLSToolOp_t* end, bool forward, double distance) {
  CLSToolOp_t* result = cursor;
  double sum = 0.0;
  CLSToolOp_t* record = cursor;
  while (record != end) {
    record = forward ? BsListNext(record) : BsListPrev(record);
    // Back at the cursor, the walk has gone round without meeting end; without this test it would
    // not stop for an end that is not on the ring.
    if (record == cursor) break;
    if (record->type != CLS_GOTO) continue;
    sum += forward ? ClsPathLength(result, record) : ClsPathLength(record, result);
    if (sum > distance) break;
    result = record;
  }
  return result;
}

// The GOTO at the far end of the run of GOTOs at record's place: the walk
// by the smallest distance, or record itself when there is no walk.
CLSToolOp_t* RunEnd(CLSRANGE_t range, CLSToolOp_t* record, bool forward) {
  range.cursor = record;
  CLSToolOp_t* end = forward ? ClsRangeWalkForward(range, SAME_PLACE) : ClsRangeWalkBack(range, SAME_PLACE);
  return end;
}

// One side of ClsRangeShortMoves: from the run at the cursor, over the
// position runs whose moves are no longer than distance, while the total
// stays within limit.
CLSToolOp_t* ShortMovesOneSide(CLSRANGE_t range, double distance, double limit, bool forward, double* length) {
  CLSToolOp_t* start = range.cursor;
  CLSToolOp_t* p = RunEnd(range, start, forward);
  if (p == nullptr) return start;
  // Moves the cursor of this function's own copy of the range to the given record, finds the next
  // position on the chosen side and goes on to the far end of its run, so that repeated GOTOs at
  // one place count as a single stop.
  auto nextRunEnd = [&](CLSToolOp_t* from) -> CLSToolOp_t* {
    range.cursor = from;
    CLSToolOp_t* position = forward ? ClsRangeNextPosition(range) : ClsRangePrevPosition(range);
    return position == nullptr ? nullptr : RunEnd(range, position, forward);
  };
  CLSToolOp_t* g = nextRunEnd(p);
  if (g == nullptr) return start;
  // The total is tested before a move is added, so the last accepted move may carry it past limit.
  // With distance 2, limit 5 and moves of 2 each, the total goes 2, 4, 6 and the walk then ends at
  // the third stop.
  while (*length <= limit) {
    const double move = forward ? ClsPathLength(p, g) : ClsPathLength(g, p);
    // One long move ends this side even when much of the limit is left; p is the last stop reached
    // by short moves alone.
    if (move > distance) return p;
    *length += move;
    p = g;
    g = nextRunEnd(p);
    if (g == nullptr) return p;
  }
  return p;
}

// Nodes without an item share the key INT32_MIN, so neighbours of that kind fall into one run.
int32_t KeyOf(const CLSRUNNODE_t* node) { return node->item != nullptr ? *node->item : INT32_MIN; }

}  // namespace

// The last record is found as the predecessor of the first. A null or empty toolpath leaves both
// ends null, which makes the range unbounded for the Find functions.
CLSRANGE_t ClsRangeOfToolpath(CLS_t* toolpath, CLSToolOp_t* cursor) {
  CLSToolOp_t* first = toolpath != nullptr ? toolpath->records : nullptr;
  return {toolpath, first, first != nullptr ? BsListPrev(first) : nullptr, cursor};
}

// The cursor itself is not tested; the search begins at its successor. In a bounded range last is
// still tested, because end is the record after it, and a cursor already on last gives null. The
// comparison with cursor ends the loop when the cursor lies outside the range and end is not met.
CLSToolOp_t* ClsRangeFindNext(CLSRANGE_t range, const ClsRecordPredicate& match, const ClsRecordPredicate& stop) {
  CLSToolOp_t* cursor = range.cursor;
  if (cursor == nullptr) return nullptr;
  const bool bounded = IsBounded(range);
  if (bounded && cursor == range.last) return nullptr;
  CLSToolOp_t* end = bounded ? BsListNext(range.last) : cursor;
  for (CLSToolOp_t* record = BsListNext(cursor); record != end && record != cursor; record = BsListNext(record)) {
    // match comes before stop, so a record that satisfies both is returned.
    if (match(record)) return record;
    if (stop(record)) return nullptr;
  }
  return nullptr;
}

CLSToolOp_t* ClsRangeFindPrev(CLSRANGE_t range, const ClsRecordPredicate& match) {
  CLSToolOp_t* cursor = range.cursor;
  if (cursor == nullptr) return nullptr;
  // The backward search also needs first, since that is the end it walks to; without it the walk
  // goes round the ring to the cursor.
  const bool bounded = IsBounded(range) && range.first != nullptr;
  if (bounded && cursor == range.first) return nullptr;
  CLSToolOp_t* end = bounded ? BsListPrev(range.first) : cursor;
  for (CLSToolOp_t* record = BsListPrev(cursor); record != end && record != cursor; record = BsListPrev(record)) {
    if (match(record)) return record;
  }
  return nullptr;
}

CLSToolOp_t* ClsRangeFindFirst(CLSRANGE_t range, const ClsRecordPredicate& match) {
  if (range.first == nullptr || range.last == nullptr) return nullptr;
  return ClsFindBetween(range.first, range.last, match);
}

CLSToolOp_t* ClsFindBetween(CLSToolOp_t* start, CLSToolOp_t* stop, const ClsRecordPredicate& match) {
  if (start == nullptr || stop == nullptr) return nullptr;
  CLSToolOp_t* record = start;
  while (record != stop) {
    if (match(record)) return record;
    record = BsListNext(record);
    // Being back at start means stop is not on this ring; the walk gives up here and does not
    // circle on.
    if (record == start) return nullptr;
  }
  return nullptr;
}

CLSToolOp_t* ClsRangeNextPosition(CLSRANGE_t range) { return ClsRangeFindNext(range, ClsIsPosition, ClsNever); }

CLSToolOp_t* ClsRangePrevPosition(CLSRANGE_t range) { return ClsRangeFindPrev(range, ClsIsPosition); }

// The result is the farthest GOTO whose path from the cursor is no longer than distance. With
// GOTOs at x = 0, 1 and 3 on a line and distance 2, the sums are 1 and 3, so the one at x = 1 is
// returned. A cursor that is not a GOTO gives null.
CLSToolOp_t* ClsRangeWalkForward(CLSRANGE_t range, double distance) {
  if (range.cursor == nullptr || range.last == nullptr || range.cursor->type != CLS_GOTO) return nullptr;
  return WalkGotos(range.cursor, range.last, true, distance);
}

CLSToolOp_t* ClsRangeWalkBack(CLSRANGE_t range, double distance) {
  if (range.cursor == nullptr || range.first == nullptr || range.cursor->type != CLS_GOTO) return nullptr;
  return WalkGotos(range.cursor, range.first, false, distance);
}

// The sign of *distance chooses the direction, with 0 counting as forward. The first GOTO or
// GOTOAXIS whose path length exceeds the wanted value is returned, and *distance becomes the
// length really covered, with the same sign. For stops 3 and 5 along the path, a wanted 4 returns
// the second and writes 5; a stop at exactly 4 would be passed over. A null result leaves
// *distance as it was.
CLSToolOp_t* ClsRangeFindAtDistance(CLSRANGE_t range, double* distance) {
  CLSToolOp_t* cursor = range.cursor;
  if (distance == nullptr || cursor == nullptr || range.first == nullptr || range.last == nullptr ||
      cursor->type != CLS_GOTO) {
    return nullptr;
  }
  const bool forward = *distance >= 0.0;
  const double wanted = forward ? *distance : -*distance;
  CLSToolOp_t* end = forward ? range.last : range.first;
  CLSToolOp_t* previous = cursor;
  double sum = 0.0;
  for (CLSToolOp_t* record = cursor; record != end;) {
    record = forward ? BsListNext(record) : BsListPrev(record);
    if (record == cursor) break;
    if (!IsGotoOrAxis(record)) continue;
    sum += forward ? ClsPathLength(previous, record) : ClsPathLength(record, previous);
    previous = record;
    if (wanted < sum) {
      *distance = forward ? sum : -sum;
      return record;
    }
  }
  return nullptr;
}

int32_t ClsRangeShortMoves(CLSRANGE_t range, double distance, CLSToolOp_t** back, CLSToolOp_t** forward,
                           double* length) {
  ERR_PASS(ClsRangeShortMovesWithin(range, distance, std::numeric_limits<double>::infinity(), back, forward, length));
  return 0;
}

// Both sides add to the same *length, and the backward side runs first, so the forward side has
// only what is left of limit. A distance below SAME_PLACE is refused, as moves that small already
// count as standing still. On a refused argument none of the outputs is written.
int32_t ClsRangeShortMovesWithin(CLSRANGE_t range, double distance, double limit, CLSToolOp_t** back,
                                 CLSToolOp_t** forward, double* length) {
  if (range.cursor == nullptr || range.first == nullptr || range.last == nullptr || distance < SAME_PLACE ||
      back == nullptr || forward == nullptr || length == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  *length = 0.0;
  *back = ShortMovesOneSide(range, distance, limit, false, length);
  *forward = ShortMovesOneSide(range, distance, limit, true, length);
  return 0;
}

// record itself is not tested. With a null toolpath the range is unbounded, and the search goes
// back round the ring as far as record.
CLSToolOp_t* ClsPrevRecordOfType(CLS_t* toolpath, CLSToolOp_t* record, int32_t type) {
  return ClsRangeFindPrev(ClsRangeOfToolpath(toolpath, record), ClsIsType(type));
}

// Turns the X axis about Z by the primary angle of the nearest rotation record before record,
// converted from degrees: 90 becomes pi / 2. The plain X axis is stored first, so it is the answer
// when no rotation precedes record, and it is also what remains there when the rotation has no
// payload.
int32_t ClsRotAxisDirection(CLS_t* toolpath, CLSToolOp_t* record, POINT3_t* direction) {
  if (toolpath == nullptr || record == nullptr || direction == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  *direction = {1.0, 0.0, 0.0};
  const CLSToolOp_t* rotation = ClsRangeFindPrev(ClsRangeOfToolpath(toolpath, record), ClsIsRotAxisRecord);
  if (rotation == nullptr) return 0;
  if (rotation->payload == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  const double angle = ClsPayload<CLSROTAXIS_t>(rotation)->primaryAngle * MATH_PI / 180.0;
  const POINT3_t xAxis{1.0, 0.0, 0.0};
  const POINT3_t zAxis{0.0, 0.0, 1.0};
  (void)MathRotateVectorAboutAxis(&xAxis, &zAxis, angle, direction);  // always 0
  return 0;
}

CLSToolOp_t* ClsFindTextRecord(CLS_t* toolpath, CLSToolOp_t* start, const char16_t* keyword) {
  if (toolpath == nullptr || toolpath->records == nullptr || keyword == nullptr) return nullptr;
  // start must be a record of this toolpath: the walk ends only on a match or on coming round to
  // the first record. Starting in the middle leaves the records before start unsearched.
  CLSToolOp_t* record = start != nullptr ? start : toolpath->records;
  do {
    if (record->type == CLS_TEXT && record->payload != nullptr &&
        UStrCmp(ClsPayload<CLSTEXT_t>(record)->keyword, keyword) == 0) {
      return record;
    }
    record = BsListNext(record);
  } while (record != toolpath->records);
  return nullptr;
}

// Hands out one run of equal neighbouring keys per call. *count is the number of nodes already
// handed out, so the caller begins with 0 and passes it back unchanged. Keys 5, 5, 7 give the two
// fives with *count 2, then the seven with *count 3, then 0 with null ends. A run is not joined
// across the ring's start: 5, 7, 5 gives three runs.
int32_t ClsRingNextRun(CLSRUNNODE_t* list, CLSRUNNODE_t** first, CLSRUNNODE_t** last, int32_t* count) {
  if (first != nullptr) *first = nullptr;
  if (last != nullptr) *last = nullptr;
  if (list == nullptr || first == nullptr || last == nullptr || count == nullptr) return 0;
  CLSRUNNODE_t* node = list;
  int32_t index = 0;
  do {
    // Nodes of earlier calls are only counted past. From the first new node on, index and *count
    // rise together, so this stays true for the rest of the walk.
    if (index >= *count) {
      if (*first == nullptr) {
        *first = node;
      } else if (KeyOf(node) != KeyOf(*first)) {
        return 1;
      }
      *last = node;
      ++*count;
    }
    ++index;
    node = BsListNext(node);
  } while (node != list);
  return *first != nullptr ? 1 : 0;
}

// Has the form qsort expects. The values are compared and not subtracted, because a difference
// such as 0.2 - 0.7 would be cut to 0 as an int and pass for equal.
int ClsCompareCrossings(const void* a, const void* b) {
  const double ta = static_cast<const TRACECROSS_t*>(a)->hitA.t;
  const double tb = static_cast<const TRACECROSS_t*>(b)->hitA.t;
  if (ta < tb) return -1;
  if (ta > tb) return 1;
  return 0;
}

// Gives the kind a motion has when the path is run backwards. Applying it twice does not always
// restore the kind: a plunge becomes a retract, and a retract becomes an engage.
int32_t ClsReverseMotionKind(int32_t kind) {
  switch (kind) {
    case CLS_KIND_ENGAGE_ALT: return CLS_KIND_RETRACT_ALT;
    case CLS_KIND_RETRACT_ALT: return CLS_KIND_ENGAGE_ALT;
    case CLS_KIND_ENGAGE: return CLS_KIND_RETRACT;
    case CLS_KIND_TRANSFER: return CLS_KIND_TRANSFER;
    case CLS_KIND_RETRACT: return CLS_KIND_ENGAGE;
    case CLS_KIND_APPROACH: return CLS_KIND_DEPART;
    case CLS_KIND_PLUNGE: return CLS_KIND_RETRACT;
    case CLS_KIND_DEPART: return CLS_KIND_APPROACH;
    case CLS_KIND_FEEDFACTOR_CUT: return CLS_KIND_FEEDFACTOR_CUT;
    default: return CLS_KIND_CUT;
  }
}

// The table for marker codes differs from the one for kinds: a plunge becomes a transfer here but
// a retract there, so the two cannot stand in for each other. Codes without a case become a plain
// cut.
int32_t ClsReverseMotionCode(int32_t code) {
  switch (code) {
    case CLS_MOTION_PLUNGE: return CLS_MOTION_TRANSFER;
    case CLS_MOTION_APPROACH: return CLS_MOTION_DEPART;
    case CLS_MOTION_ENGAGE:
    case CLS_MOTION_DEPART: return CLS_MOTION_RETRACT;
    case CLS_MOTION_TRANSFER: return CLS_MOTION_TRANSFER;
    case CLS_MOTION_RETRACT: return CLS_MOTION_ENGAGE;
    case CLS_MOTION_ZLEVEL:
    case CLS_MOTION_FEEDFACTOR_CUT:
    case CLS_MOTION_CUT_203:
    case CLS_MOTION_CUT_BOTTOMZ: return code;
    default: return CLS_MOTION_CUT;
  }
}

bool ClsIsPosition(const CLSToolOp_t* record) { return record != nullptr && ClsIsPositionType(record->type); }

bool ClsIsGoto(const CLSToolOp_t* record) { return record != nullptr && record->type == CLS_GOTO; }

bool ClsIsGotoOrCircle(const CLSToolOp_t* record) {
  return record != nullptr && (record->type == CLS_GOTO || record->type == CLS_CIRCLE);
}

bool ClsIsCutMarker(const CLSToolOp_t* record) { return IsColor(record, CLS_MOTION_CUT); }

bool ClsIsCutEntryMarker(const CLSToolOp_t* record) {
  if (record == nullptr || record->type != CLS_COLOR) return false;
  const int32_t code = ClsRecordColorCode(record);
  // The range test takes in each code from vertical to radial engage, so it depends on the numeric
  // order of those constants.
  return code == CLS_MOTION_PLUNGE || code == CLS_MOTION_APPROACH || code == CLS_MOTION_ENGAGE ||
         code == CLS_MOTION_CUT || (code >= CLS_MOTION_VERTICAL_ENGAGE && code <= CLS_MOTION_RADIAL_ENGAGE);
}

bool ClsIsTransferOrRetractMarker(const CLSToolOp_t* record) {
  return IsColor(record, CLS_MOTION_TRANSFER) || IsColor(record, CLS_MOTION_RETRACT);
}

bool ClsIsZLevelMarker(const CLSToolOp_t* record) {
  // Unlike the other predicates, which answer false for null, this one throws, so a caller that
  // may pass null has to catch the exception.
  if (record == nullptr) throw CCutLevelsToolpathModifier::CZelbrikException{ERR_NULL_OBJECT};
  return IsColor(record, CLS_MOTION_ZLEVEL);
}

bool ClsIsRotAxisRecord(const CLSToolOp_t* record) { return record != nullptr && record->type == CLS_ROTAXIS; }

// Serves as the stop test for searches that should end only at a match or at the end of the range.
bool ClsNever(const CLSToolOp_t*) { return false; }

// The predicate keeps the address of type, not its value. The variable must outlive the predicate,
// and a later change to it changes what is matched. ClsPrevRecordOfType meets this because its
// parameter lives until the search returns.
ClsRecordPredicate ClsIsType(const int32_t& type) {
  const int32_t* bound = &type;
  return [bound](const CLSToolOp_t* record) { return record != nullptr && record->type == *bound; };
}

// Bound by address in the same way: the pointer variable is read anew at each test, so the
// predicate follows it when it is set to another record. While it is null nothing matches.
ClsRecordPredicate ClsIsRecord(CLSToolOp_t* const& record) {
  CLSToolOp_t* const* bound = &record;
  return [bound](const CLSToolOp_t* candidate) { return candidate != nullptr && candidate == *bound; };
}

bool ClsIsCutCode(int32_t code) { return code == CLS_MOTION_CUT; }
