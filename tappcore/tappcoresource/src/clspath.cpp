/*
 * Reads positions, motion markers and arcs from a toolpath's record ring without changing any
 * record. The end queries walk inwards from the first or last record; the link and transition
 * searches first recognise a whole marker sequence and only then look outwards from its markers
 * for positions. What they find travels as a PathEnd to WriteEnd, so a pointer output refers to
 * the record's own payload and is good only while that record exists. A loop over links or
 * transitions hands the same cursor back in and must end on result 0, which leaves the cursor
 * where it was.
 */
#include "clspath.h"

#include <cmath>

#include "clsarc.h"
#include "clscorner.h"
#include "clsmotion.h"
#include "clsquery.h"
#include "error.h"

namespace {

// Also the guard in front of each division by a length: only a longer difference is normalised, so
// coinciding positions never divide by zero.
constexpr double DISTINCT = 1e-14;

// A position found by the end and link searches.
struct PathEnd {
  // Null means that no position was found; WriteEnd tests this before it reads a point.
  CLSToolOp_t* record = nullptr;
  // Of unit length only once a distinct neighbour was found.
  POINT3_t direction{0.0, 0.0, 0.0};
};

// The payload is tested here because callers read the point of an accepted record without a
// further check.
bool IsStraightMove(const CLSToolOp_t* record) {
  return (record->type == CLS_GOTO || record->type == CLS_GOTOAXIS) && record->payload != nullptr;
}

// Narrower than IsStraightMove: the arc midpoint passes over GOTO records with an axis, while the
// path length accepts them as arc ends.
bool IsGoto(const CLSToolOp_t* record) { return record->type == CLS_GOTO && record->payload != nullptr; }

// Walks the positions from `from` forward to the last record (or backward to
// the first): the first one is the candidate, later ones coinciding with it
// take its place, and the first distinct one gives the direction of travel
// (from it towards the candidate when walking backward) and ends the walk.
// Without a distinct one the direction is the last difference as it is.
PathEnd WalkToDistinct(const CLS_t* toolpath, const CLSToolOp_t* from, bool forward) {
  PathEnd end;
  // Returning true ends the walk. Going forward over x = 0, 0, 5, the second record becomes the
  // candidate, and the third gives the difference (5, 0, 0), scaled to (1, 0, 0).
  auto visit = [&](CLSToolOp_t* record) {
    if (!ClsIsPositionRecord(record)) return false;
    if (end.record == nullptr) {
      end.record = record;
      return false;
    }
    const POINT3_t& candidate = *ClsPositionPoint(end.record);
    const POINT3_t& here = *ClsPositionPoint(record);
    // Stored before the length test, so a path whose positions all coincide ends with this raw
    // difference instead of a unit vector.
    end.direction = forward ? MathSub(here, candidate) : MathSub(candidate, here);
    const double length = MathLength(end.direction);
    if (length > DISTINCT) {
      end.direction = MathScale(end.direction, 1.0 / length);
      return true;
    }
    // The next comparison is made with this later record, not with the first one found.
    end.record = record;
    return false;
  };
  if (forward) {
    ClsFindForward(toolpath, from, visit);
  } else {
    ClsFindBackward(toolpath, from, visit);
  }
  return end;
}

// The nearest position at or before / after the marker, with the direction
// of travel into it / out of it from its nearest distinct neighbour; later
// coinciding positions are passed over, never taken.
PathEnd PositionBefore(const CLS_t* toolpath, const CLSToolOp_t* marker) {
  PathEnd end;
  end.record = ClsFindBackward(toolpath, marker, ClsIsPositionRecord);
  // The first record has nothing before it; its predecessor in the ring is the last record, and
  // going on from there would take the end of the path for the way in. The direction stays zero.
  if (end.record == nullptr || end.record == toolpath->records) return end;
  const POINT3_t& cutEnd = *ClsPositionPoint(end.record);
  ClsFindBackward(toolpath, BsListPrev(end.record), [&](const CLSToolOp_t* record) {
    if (!ClsIsPositionRecord(record)) return false;
    const POINT3_t difference = MathSub(cutEnd, *ClsPositionPoint(record));
    const double length = MathLength(difference);
    // Written as a negated comparison so that a length that is not a number is passed over as
    // well.
    if (!(length > DISTINCT)) return false;
    end.direction = MathScale(difference, 1.0 / length);
    return true;
  });
  return end;
}

PathEnd PositionAfter(const CLS_t* toolpath, const CLSToolOp_t* marker) {
  PathEnd end;
  end.record = ClsFindForward(toolpath, marker, ClsIsPositionRecord);
  // The mirror case: after the last record the ring returns to the first, which does not follow
  // the cut.
  if (end.record == nullptr || BsListNext(end.record) == toolpath->records) return end;
  const POINT3_t& cutStart = *ClsPositionPoint(end.record);
  ClsFindForward(toolpath, BsListNext(end.record), [&](const CLSToolOp_t* record) {
    if (!ClsIsPositionRecord(record)) return false;
    const POINT3_t difference = MathSub(*ClsPositionPoint(record), cutStart);
    const double length = MathLength(difference);
    if (!(length > DISTINCT)) return false;
    end.direction = MathScale(difference, 1.0 / length);
    return true;
  });
  return end;
}

// Writes a found end; a missing one as a null pointer and zero vectors.
void WriteEnd(const PathEnd& end, POINT3_t** pointer, POINT3_t* point, POINT3_t* direction) {
  if (pointer != nullptr) *pointer = end.record != nullptr ? ClsPositionPoint(end.record) : nullptr;
  if (point != nullptr) {
    *point = end.record != nullptr ? *ClsPositionPoint(end.record) : POINT3_t{0.0, 0.0, 0.0};
  }
  if (direction != nullptr) *direction = end.direction;
}

int32_t GetEnd(const CLS_t* toolpath, bool atStart, POINT3_t** pointer, POINT3_t* point, POINT3_t* direction) {
  if (toolpath == nullptr || toolpath->records == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  // Cleared after the argument check and before the search, so a path without positions yields a
  // zero direction while the pointer and point outputs keep their old values.
  if (direction != nullptr) *direction = {0.0, 0.0, 0.0};
  // The predecessor of the first record is the last one, so no separate tail pointer is needed.
  const CLSToolOp_t* from = atStart ? toolpath->records : BsListPrev(toolpath->records);
  const PathEnd end = WalkToDistinct(toolpath, from, atStart);
  if (end.record == nullptr) ERR_RETURN(ERR_MISSING_RECORD);
  WriteEnd(end, pointer, point, direction);
  return 0;
}

// A null cursor argument and a cursor holding null both mean the first record. A cursor that is
// set must belong to this toolpath's ring.
CLSToolOp_t* StartOfWalk(const CLS_t* toolpath, CLSToolOp_t* const* cursor) {
  return (cursor != nullptr && *cursor != nullptr) ? *cursor : toolpath->records;
}

// Both codes count as the same state, so a change from one to the other does not close a span.
bool IsTransitionCode(int32_t code) {
  return code == CLS_MOTION_CUT_TRANSITION || code == CLS_MOTION_CUT_TRANSITION_REGION;
}

}  // namespace

int32_t ClsGetStartPoint(const CLS_t* toolpath, POINT3_t** pointer, POINT3_t* point, POINT3_t* direction) {
  ERR_PASS(GetEnd(toolpath, true, pointer, point, direction));
  return 0;
}

int32_t ClsGetEndPoint(const CLS_t* toolpath, POINT3_t** pointer, POINT3_t* point, POINT3_t* direction) {
  ERR_PASS(GetEnd(toolpath, false, pointer, point, direction));
  return 0;
}

// Works as a small state machine: retract and engage are null until their markers are held, and
// closing ends the walk. RETRACT, TRANSFER, ENGAGE and then a cutting marker give a link; RETRACT,
// a cutting marker and then ENGAGE give none, because the retract was dropped.
int32_t ClsFindNextLink(const CLS_t* toolpath, POINT3_t** cutEndPointer, POINT3_t* cutEnd, POINT3_t* arrival,
                        POINT3_t** cutStartPointer, POINT3_t* cutStart, POINT3_t* departure, CLSToolOp_t** cursor,
                        CLSToolOp_t** retractMarker, CLSToolOp_t** cutStartRecord) {
  if (retractMarker != nullptr) *retractMarker = nullptr;
  if (cutStartRecord != nullptr) *cutStartRecord = nullptr;
  if (toolpath == nullptr || toolpath->records == nullptr) return 0;
  CLSToolOp_t* retract = nullptr;
  CLSToolOp_t* engage = nullptr;
  CLSToolOp_t* closing = nullptr;
  CLSToolOp_t* record = StartOfWalk(toolpath, cursor);
  for (;;) {
    if (record->type == CLS_COLOR) {
      const int32_t kind = ClsColorToMotionKind(ClsRecordColorCode(record));
      if (retract == nullptr) {
        if (kind == CLS_KIND_RETRACT) retract = record;
      } else if (engage == nullptr) {
        // A transfer keeps the held retract; anything else drops it without
        // starting a new sequence itself.
        if (kind == CLS_KIND_ENGAGE) {
          // The first ENGAGE is kept; later ones do not replace it, so the cut start is the first
          // position after this marker.
          engage = record;
        } else if (kind != CLS_KIND_TRANSFER) {
          retract = nullptr;
        }
      } else if (kind != CLS_KIND_ENGAGE && kind != CLS_KIND_RETRACT) {
        closing = record;
        break;
      }
    }
    record = BsListNext(record);
    // Back at the first record the sequence is still open, so a link without a closing marker is
    // not reported.
    if (record == nullptr || record == toolpath->records) return 0;
  }
  const PathEnd end = PositionBefore(toolpath, retract);
  const PathEnd start = PositionAfter(toolpath, engage);
  WriteEnd(end, cutEndPointer, cutEnd, arrival);
  WriteEnd(start, cutStartPointer, cutStart, departure);
  // The next call examines this marker again, which is harmless: it is no RETRACT and so cannot
  // begin a sequence.
  if (cursor != nullptr) *cursor = closing;
  if (retractMarker != nullptr) *retractMarker = retract;
  if (cutStartRecord != nullptr) *cutStartRecord = start.record;
  return 1;
}

int32_t ClsFindNextTransition(const CLS_t* toolpath, POINT3_t** spanStartPointer, POINT3_t* spanStart,
                              POINT3_t* arrival, POINT3_t** nextCutPointer, POINT3_t* nextCut, POINT3_t* departure,
                              CLSToolOp_t** cursor, CLSToolOp_t** firstMarker, CLSToolOp_t** closingMarker) {
  if (firstMarker != nullptr) *firstMarker = nullptr;
  if (closingMarker != nullptr) *closingMarker = nullptr;
  if (toolpath == nullptr || toolpath->records == nullptr) return 0;
  CLSToolOp_t* first = nullptr;
  CLSToolOp_t* closing = nullptr;
  CLSToolOp_t* record = StartOfWalk(toolpath, cursor);
  for (;;) {
    if (record->type == CLS_COLOR) {
      const bool transition = IsTransitionCode(ClsRecordColorCode(record));
      if (first == nullptr && transition) {
        // Further transition markers leave this one in place, so a run of them forms one span
        // measured from its first marker.
        first = record;
      } else if (first != nullptr && !transition) {
        closing = record;
        break;
      }
    }
    record = BsListNext(record);
    if (record == nullptr || record == toolpath->records) return 0;
  }
  WriteEnd(PositionBefore(toolpath, first), spanStartPointer, spanStart, arrival);
  // The search starts from the closing marker, so positions inside the span are never taken for
  // the next cut.
  WriteEnd(PositionAfter(toolpath, closing), nextCutPointer, nextCut, departure);
  if (cursor != nullptr) {
    // Going round to the first record would find the first span again.
    CLSToolOp_t* after = BsListNext(closing);
    *cursor = (after == toolpath->records) ? closing : after;
  }
  if (firstMarker != nullptr) *firstMarker = first;
  if (closingMarker != nullptr) *closingMarker = closing;
  return 1;
}

double ClsPathLength(const CLSToolOp_t* from, const CLSToolOp_t* to) {
  if (from == nullptr || to == nullptr) return 0.0;
  double length = 0.0;
  // Null means that no straight stretch is open, as at the start and after an arc; the next
  // position then only opens one and adds nothing.
  const POINT3_t* previous = nullptr;
  const CLSToolOp_t* record = from;
  for (;;) {
    if (IsStraightMove(record)) {
      const POINT3_t* point = ClsPositionPoint(record);
      if (previous != nullptr) length += MathDistance(*previous, *point);
      previous = point;
    } else if (record->type == CLS_CIRCLE && record->payload != nullptr) {
      // The arc's ends are looked for round the whole ring, so an arc that is itself `from` or
      // `to` still counts in full. For GOTO (0,0,0), GOTO (3,4,0), an arc, GOTO P and GOTO Q the
      // sum is 5, the arc length and the distance from P to Q.
      const CLSToolOp_t* start = ClsFindRound(record, false, IsStraightMove);
      const CLSToolOp_t* end = ClsFindRound(record, true, IsStraightMove);
      if (start != nullptr && end != nullptr) {
        length += ClsArcLength(ClsPayload<CLSCIRCLE_t>(record), ClsPositionPoint(start), ClsPositionPoint(end));
      }
      // The arc covers the way to its end position: no straight length there.
      previous = nullptr;
    }
    // Tested after the record was measured, which is what includes `to` in the length.
    if (record == to) break;
    record = BsListNext(record);
    // Ends the walk after one round when `to` is not in the same ring.
    if (record == from) break;
  }
  return length;
}

int32_t ClsArcMidpoint(const CLSToolOp_t* arc, POINT3_t* midpoint) {
  // The type is tested before the payload is read as a circle.
  if (arc == nullptr || midpoint == nullptr || arc->type != CLS_CIRCLE || arc->payload == nullptr) {
    ERR_RETURN(ERR_BAD_ARGUMENT);
  }
  const CLSToolOp_t* start = ClsFindRound(arc, false, IsGoto);
  const CLSToolOp_t* end = ClsFindRound(arc, true, IsGoto);
  if (start == nullptr || end == nullptr) ERR_RETURN(ERR_FAILED);
  const CLSCIRCLE_t* payload = ClsPayload<CLSCIRCLE_t>(arc);
  // The helper delivers the sweep along with the midpoint; it is not needed here.
  double sweep = 0.0;
  ERR_PASS(ClsArcMidpointAndSweep(ClsPositionPoint(start), ClsPositionPoint(end), &payload->centre, &payload->axis,
                                  midpoint, &sweep));
  return 0;
}
