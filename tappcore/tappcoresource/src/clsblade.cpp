/*
 * Edits saw and knife toolpaths cut by cut, going round a ring of records from one CUT marker to
 * the next and finding the GOTOs of a cut by searches that start at a range's cursor. The saw
 * passes insert records in place, a rotation ahead of a cut or a lift at a turn inside it, so a
 * failure part-way leaves the earlier insertions standing. The knife pass works on a copy split
 * into ranges and trades rings with the toolpath only at the end.
 */
#include "clsblade.h"

#include <cmath>
#include <memory>
#include <utility>

#include "clsappend.h"
#include "clsarc.h"
#include "clsmotion.h"
#include "error.h"
#include "mathutil.h"

namespace {

constexpr double DISTINCT_POINT = 1e-6;  // a cut's second GOTO lies farther than this from its first
constexpr double SHORT_STEP = 1e-6;      // an XY step this short keeps the direction
constexpr double NO_TURN = 1e-9;         // degrees from 0 or 360
constexpr double DEFAULT_CHORD = 0.001;  // when the kernel's chord tolerance cannot be read
constexpr double HALF_TURN = 180.0;
constexpr double QUARTER_TURN = 90.0;
constexpr double FULL_TURN = 360.0;

// The range comes by value, so setting the cursor here leaves the caller's range as it was.
CLSRANGE_t At(CLSRANGE_t range, CLSToolOp_t* cursor) {
  range.cursor = cursor;
  return range;
}

bool IsColor(const CLSToolOp_t* record, int32_t code) {
  return record->type == CLS_COLOR && ClsRecordColorCode(record) == code;
}

// The next CUT marker after cursor; at the start of the walk (cursor on the
// first record) the first record itself counts, so that a toolpath opened by
// a CUT marker does not lose its first cut.
CLSToolOp_t* NextCutMarker(const CLSRANGE_t& whole, CLSToolOp_t* cursor) {
  if (cursor == whole.first && ClsIsCutMarker(cursor)) return cursor;
  return ClsRangeFindNext(At(whole, cursor), ClsIsCutMarker, ClsNever);
}

// The next GOTO of the cut after record; null at its TRANSFER / RETRACT.
CLSToolOp_t* NextCutGoto(const CLSRANGE_t& range, CLSToolOp_t* record) {
  return ClsRangeFindNext(At(range, record), ClsIsGoto, ClsIsTransferOrRetractMarker);
}

// The direction of the cut's first move from start: to the first later GOTO
// of the cut more than 1e-6 away. -3 (not reported: the caller tries the
// next GOTO) when there is none.
int32_t FirstMoveDirection(const CLSRANGE_t& range, CLSToolOp_t* start, POINT3_t* direction) {
  const POINT3_t& from = *ClsPositionPoint(start);
  for (CLSToolOp_t* next = NextCutGoto(range, start); next != nullptr; next = NextCutGoto(range, next)) {
    // Steps are measured from start, not from GOTO to GOTO, so tiny steps add up: with GOTOs at x
    // = 0, 5e-7 and 1.2e-6 the second is passed over and the third gives (1, 0, 0).
    const POINT3_t step = MathSub(*ClsPositionPoint(next), from);
    if (MathLength(step) > DISTINCT_POINT) {
      *direction = step;
      return MathNormalize(direction);
    }
  }
  return ERR_DEGENERATE;
}

// RETRACT, up to the height, PLUNGE, back down and CUT after the corner.
int32_t InsertLift(CLSToolOp_t* corner, double height, CLS_t* toolpath) {
  const POINT3_t point = *ClsPositionPoint(corner);
  const POINT3_t above{point.x, point.y, height};
  // Each insertion moves cursor onto the new record, so the calls stand in path order. For a
  // corner at (5, 5, -2) and height 10 the GOTOs are (5, 5, 10) and (5, 5, -2), and the cut
  // resumes where it stopped.
  CLSToolOp_t* cursor = corner;
  ERR_PASS(ClsInsertColor(CLS_MOTION_RETRACT, toolpath, &cursor));
  ERR_PASS(ClsInsertGoto(&above, nullptr, toolpath, &cursor));
  ERR_PASS(ClsInsertColor(CLS_MOTION_PLUNGE, toolpath, &cursor));
  ERR_PASS(ClsInsertGoto(&point, nullptr, toolpath, &cursor));
  ERR_PASS(ClsInsertColor(CLS_MOTION_CUT, toolpath, &cursor));
  return 0;
}

// Lifts at every turn between the GOTOs of the cut from start on.
int32_t LiftCut(const CLSRANGE_t& range, CLSToolOp_t* start, POINT3_t direction, double height) {
  // Turns are judged in XY alone: a step that changes only Z has no length here and leaves the
  // direction as it was.
  direction.z = 0.0;
  CLSToolOp_t* previous = start;
  for (CLSToolOp_t* next = NextCutGoto(range, previous); next != nullptr; next = NextCutGoto(range, previous)) {
    POINT3_t step = MathSub(*ClsPositionPoint(next), *ClsPositionPoint(previous));
    step.z = 0.0;
    if (MathLength(step) > SHORT_STEP) {
      ERR_PASS(MathNormalize(&step));
      double angle = 0.0;
      ERR_PASS(MathAngleBetweenVectors2D(&direction, &step, nullptr, nullptr, &angle));
      // A straight run can come out just above 0 or just below 360, so both ends count as no turn.
      // Steps (10, 0) and then (0, 10) do turn, and the lift goes in after the point between them.
      // As next was found before the insertion, the walk carries on behind the new GOTOs.
      if (angle > NO_TURN && angle < FULL_TURN - NO_TURN) ERR_PASS(InsertLift(previous, height, range.toolpath));
      direction = step;
    }
    previous = next;
  }
  return 0;
}

// Pairs the records of two rings in order from their first records.
void MapRecords(const CLS_t* copy, const CLS_t* toolpath, ClsRecordMap* map) {
  const CLSToolOp_t* copied = copy->records;
  const CLSToolOp_t* original = toolpath->records;
  if (copied == nullptr || original == nullptr) return;
  do {
    // Records are paired by place alone, so both rings must hold the same records in the same
    // order, as they do straight after the copy. An entry already in the map is kept.
    map->emplace(copied, original);
    copied = BsListNext(copied);
    original = BsListNext(original);
  } while (copied != copy->records && original != toolpath->records);
}

}  // namespace

int32_t ClsCutDirection(CLSRANGE_t range, POINT3_t* direction) {
  if (direction == nullptr || range.cursor == nullptr || range.first == nullptr || range.last == nullptr) {
    ERR_RETURN(ERR_NULL_OBJECT);
  }
  *direction = {};
  CLSToolOp_t* marker = ClsRangeFindNext(range, ClsIsCutMarker, ClsNever);
  if (marker == nullptr) ERR_RETURN(CLS_ERR_RECORD_MISSING);
  CLSToolOp_t* first = NextCutGoto(range, marker);
  if (first == nullptr) ERR_RETURN(CLS_ERR_RECORD_MISSING);
  POINT3_t found{};
  // Measured into a local, so that a failure leaves the caller's direction at zero.
  const int32_t measured = FirstMoveDirection(range, first, &found);
  if (measured < 0) ERR_RETURN(measured);
  *direction = found;
  return 0;
}

int32_t ClsFindCutStartGoto(CLSRANGE_t range, CLSToolOp_t** start) {
  if (start == nullptr || range.cursor == nullptr || range.first == nullptr || range.last == nullptr) {
    ERR_RETURN(ERR_NULL_OBJECT);
  }
  // Three searches: back to the marker that ended the previous cut, forward to the first entry
  // marker, back to the GOTO before it. In TRANSFER, GOTO A, GOTO B, entry marker, GOTO C, CUT
  // this gives B; going straight back from CUT would give C.
  CLSToolOp_t* linkEnd = ClsRangeFindPrev(range, ClsIsTransferOrRetractMarker);
  if (linkEnd == nullptr) ERR_RETURN(CLS_ERR_RECORD_MISSING);
  CLSToolOp_t* entry = ClsRangeFindNext(At(range, linkEnd), ClsIsCutEntryMarker, ClsNever);
  if (entry == nullptr) ERR_RETURN(CLS_ERR_RECORD_MISSING);
  CLSToolOp_t* found = ClsRangeFindPrev(At(range, entry), ClsIsGoto);
  if (found == nullptr) ERR_RETURN(CLS_ERR_RECORD_MISSING);
  *start = found;
  return 0;
}

int32_t ClsInsertBladeRotation(const POINT3_t* direction, CLS_t* toolpath, bool clockwise, CLSToolOp_t** cursor,
                               const POINT3_t* reference) {
  const POINT3_t xAxis{1.0, 0.0, 0.0};
  double angle = 0.0;
  // The angle runs from the reference to the direction, so the order of the two matters. The
  // clockwise flag goes into the record as given; the angle is not converted to suit it.
  ERR_PASS(MathAngleBetweenVectors2D(reference != nullptr ? reference : &xAxis, direction, nullptr, nullptr, &angle));
  ERR_PASS(ClsAppendRotAxis(true, nullptr, angle, clockwise, nullptr, 0.0, false, 0, toolpath, cursor));
  return 0;
}

double ClsFoldBladeAngle(double angle) {
  // The test is strict, so 90 and 270 stay as they are. 170 becomes -10 and then 350; 200 becomes
  // 20. At most one full turn is added, so the input is expected in [0, 360).
  const double folded = std::fabs(angle - HALF_TURN) < QUARTER_TURN ? angle - HALF_TURN : angle;
  return folded < 0.0 ? folded + FULL_TURN : folded;
}

int32_t ClsOrientBlade(CLS_t* toolpath, double referenceAngle) {
  if (toolpath == nullptr || toolpath->records == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  const double radians = referenceAngle * MATH_PI / 180.0;
  // With a reference angle of 90 degrees this is +Y, and a cut along +X then gets a rotation of
  // 270.
  const POINT3_t reference{std::cos(radians), std::sin(radians), 0.0};
  const CLSRANGE_t whole = ClsRangeOfToolpath(toolpath, toolpath->records);
  int32_t result = 0;
  for (CLSToolOp_t* cursor = toolpath->records;;) {
    CLSToolOp_t* marker = NextCutMarker(whole, cursor);
    if (marker == nullptr) break;
    CLSToolOp_t* start = nullptr;
    if (ClsFindCutStartGoto(At(whole, marker), &start) < 0) {
      // The result is kept while the loop goes on; a later cut that succeeds does not reset it.
      result = CLS_ERR_RECORD_MISSING;
      ErrorReport(result, __FILE__, __LINE__);
    } else {
      // The record ahead of start serves twice: the direction search begins there, in front of the
      // cut's marker, and the rotation is inserted after it, which puts it directly before start.
      CLSToolOp_t* before = BsListPrev(start);
      POINT3_t direction{};
      const int32_t measured = ClsCutDirection(At(whole, before), &direction);
      if (measured == CLS_ERR_RECORD_MISSING) {
        // A cut without a GOTO is passed over: the cuts after it still need their turn.
        result = measured;
        ErrorReport(result, __FILE__, __LINE__);
      } else if (measured == 0) {
        ERR_PASS(ClsInsertBladeRotation(&direction, toolpath, false, &before, &reference));
      } else if (measured != ERR_DEGENERATE) {
        ERR_RETURN(measured);
      }
    }
    cursor = BsListNext(marker);
    // After a marker at the ring's end the cursor is back on the first record, where NextCutMarker
    // would accept an opening CUT marker again and the loop would not end.
    if (cursor == toolpath->records) break;
  }
  return result;
}

int32_t ClsLiftAtTurns(CLS_t* toolpath, double height) {
  if (toolpath == nullptr || toolpath->records == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  const CLSRANGE_t whole = ClsRangeOfToolpath(toolpath, toolpath->records);
  for (CLSToolOp_t* cursor = toolpath->records;;) {
    CLSToolOp_t* marker = NextCutMarker(whole, cursor);
    if (marker == nullptr) break;
    POINT3_t direction{};
    CLSToolOp_t* start = NextCutGoto(whole, marker);
    // A GOTO with no later one far enough away gives way to the next. With x = 0, 8e-7 and -8e-7
    // nothing lies beyond 1e-6 from the first, but the third is 1.6e-6 from the second.
    for (; start != nullptr; start = NextCutGoto(whole, start)) {
      const int32_t measured = FirstMoveDirection(whole, start, &direction);
      if (measured == 0) break;
      if (measured != ERR_DEGENERATE) ERR_RETURN(measured);
    }
    if (start != nullptr) ERR_PASS(LiftCut(whole, start, direction, height));
    // The walk also meets the CUT markers that LiftCut has just inserted. The stretch behind such
    // a marker ends at the RETRACT of the next lift, and its turns have been dealt with already.
    cursor = BsListNext(marker);
    if (cursor == toolpath->records) break;
  }
  return 0;
}

int32_t ClsCopyWithRecordMap(const CLS_t* toolpath, CLS_t** copy, ClsRecordMap* map) {
  if (toolpath == nullptr || copy == nullptr || toolpath->records == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  ERR_PASS(ClsCopy(toolpath, copy));
  // The copy's records are the keys, so work done on the copy can look up the original of a
  // record.
  if (map != nullptr) MapRecords(*copy, toolpath, map);
  return 0;
}

int32_t ClsCollectCutRanges(CLS_t* toolpath, std::vector<CLSRANGE_t>* ranges) {
  if (toolpath == nullptr || ranges == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  CLSToolOp_t* first = toolpath->records;
  if (first == nullptr) return 0;
  CLSToolOp_t* ringLast = BsListPrev(first);
  for (CLSToolOp_t* start = first;;) {
    const CLSRANGE_t range{toolpath, start, ringLast, start};
    CLSToolOp_t* marker = ClsRangeFindNext(range, ClsIsCutMarker, ClsNever);
    CLSToolOp_t* end =
        marker != nullptr ? ClsRangeFindNext(At(range, marker), ClsIsTransferOrRetractMarker, ClsNever) : nullptr;
    // A cut that no TRANSFER or RETRACT closes gets no range.
    if (end == nullptr) break;
    CLSToolOp_t* after = ClsRangeFindNext(At(range, end), ClsIsGotoOrCircle, ClsNever);
    // Ranges are added to the list, which is not cleared first. The move after the marker closes
    // this range and the next one starts behind it, so no record belongs to two ranges.
    ranges->push_back({toolpath, start, after != nullptr ? after : ringLast, end});
    if (after == nullptr) break;
    start = BsListNext(after);
    if (start == first) break;
  }
  return 0;
}

// Walks the range once through four stages. GOTO A, GOTO B, PLUNGE, GOTO C, CUT, GOTO D, CIRCLE,
// GOTO E, RETRACT, GOTO F gives approach B, plunge C, cut records D, CIRCLE and E, last cut E and
// exit F. Without a PLUNGE marker the walk stays in the first stage and only the approach is set.
CLSCUTSEGMENT_t ClsAnalyseCutRange(const CLSRANGE_t& range) {
  CLSCUTSEGMENT_t segment{};
  enum class Stage { Approach, Plunge, Cut, Exit } stage = Stage::Approach;
  if (range.first == nullptr || range.last == nullptr) return segment;
  for (CLSToolOp_t* record = range.first;; record = BsListNext(record)) {
    switch (stage) {
      case Stage::Approach:
        if (record->type == CLS_GOTO) segment.approach = record;
        if (IsColor(record, CLS_MOTION_PLUNGE)) stage = Stage::Plunge;
        break;
      case Stage::Plunge:
        if (record->type == CLS_GOTO) {
          segment.plunge = record;
          stage = Stage::Cut;
        }
        break;
      case Stage::Cut:
        if (ClsIsGotoOrCircle(record)) {
          segment.cutRecords.push_back(record);
          segment.lastCut = record;
        }
        if (ClsIsTransferOrRetractMarker(record)) stage = Stage::Exit;
        break;
      case Stage::Exit:
        // Only a GOTO is an exit: a range that ends on a CIRCLE leaves it null.
        if (record->type == CLS_GOTO) {
          segment.exit = record;
          return segment;
        }
        break;
    }
    if (record == range.last || BsListNext(record) == range.first) break;
  }
  return segment;
}

int32_t ClsOrientKnife(CLS_t* toolpath, bool linearise, const KNIFEPARAMS_t* params) {
  if (toolpath == nullptr || toolpath->records == nullptr) ERR_RETURN(ERR_NULL_OBJECT);
  if (params == nullptr) ERR_RETURN(ERR_BAD_ARGUMENT);
  if (linearise) {
    double tolerance = DEFAULT_CHORD;
    if (MathGetTolerance(TOL_CHORD, &tolerance) < 0) tolerance = DEFAULT_CHORD;
    // This has to come before the copy, so that the copy and the map hold the GOTOs made from the
    // arcs.
    ERR_PASS(ClsLinearizeArcsFiltered(tolerance, &toolpath, 0));
  }
  ClsRecordMap map;
  CLS_t* copied = nullptr;
  ERR_PASS(ClsCopyWithRecordMap(toolpath, &copied, &map));
  ToolpathPtr copy(copied);
  std::vector<CLSRANGE_t> ranges;
  ERR_PASS(ClsCollectCutRanges(copy.get(), &ranges));
  // Without a cut there is nothing to turn: the toolpath keeps its records.
  if (ranges.empty()) return 0;
  POINT3_t direction{};
  for (const CLSRANGE_t& range : ranges) {
    // One vector is passed for both directions and lives across the loop, so what one cut leaves
    // in it is there for the next; the first cut starts from zero.
    ERR_PASS(ClsOrientKnifeLevel(params, range, map, copy.get(), &direction, &direction));
  }
  // Taking the copy's ring cannot fail half-way as a copy back could.
  std::swap(toolpath->records, copy->records);
  return 0;
}
